// Feeds arbitrary bytes to the plug-in's decoding of the hub's "items" and
// run replies. Besides not crashing: a reply either decodes or fails with the
// decoding error (never another exception), and what decodes survives being
// written back and decoded again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "CorvaneControlModels.h"

namespace {

using namespace corvane::controls;

void check(bool condition) {
  if (!condition) std::abort();
}

nlohmann::json plain(const nlohmann::ordered_json& encoded) {
  return nlohmann::json::parse(encoded.dump());
}

void listReply(std::string_view body) {
  CorvaneControlListResponse list;
  try {
    list = decodeListReply(body);
  } catch (const CorvaneControlDecodingError& error) {
    check(std::string_view(error.what()).size() > 0);
    return;
  }
  const CorvaneControlListResponse again = decodeListResponse(plain(encode(list)));
  check(again.status == list.status && again.message == list.message);
  check(again.data.has_value() == list.data.has_value());
  if (list.data) {
    check(again.data->items == list.data->items);
    for (const CorvaneControlItem& item : list.data->items) {
      check(decodeItem(plain(encode(item))) == item);
      check(hashValue(decodeItem(plain(encode(item)))) == hashValue(item));
    }
  }
}

void runReply(std::string_view body) {
  CorvaneControlRunResponse run;
  try {
    run = decodeRunReply(body);
  } catch (const CorvaneControlDecodingError& error) {
    check(std::string_view(error.what()).size() > 0);
    return;
  }
  const CorvaneControlRunResponse again = decodeRunResponse(plain(encode(run)));
  check(again.status == run.status && again.message == run.message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  listReply(body);
  runReply(body);
  return 0;
}
