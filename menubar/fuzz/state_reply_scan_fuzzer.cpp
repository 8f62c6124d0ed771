// Holds the scan of the state reply against QJsonDocument on arbitrary bytes:
// whatever the scan accepts, QJsonDocument reads the same way (the stripped
// body with each room's devices put back is the whole document, and each
// device's outline says what the device holds); whatever QJsonDocument
// refuses, the scan refuses. Each input is tried as the whole reply and as the
// value of a member inside a device, where the scan reads on its own.
#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "../tests/support/hub_state_reply_scan_check.h"
#include "hub/state_reply_scan.h"

namespace {

void check(const QByteArray& body)
{
    const std::string mismatch = corvane::menubar::testing::stateReplyScanMismatch(
        body, corvane::menubar::scanStateReply(body));
    if (!mismatch.empty()) {
        std::fprintf(stderr, "%s\n", mismatch.c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    check(input);
    check(R"({"status":true,"data":{"rooms":[{"id":"r","devices":[{"id":"d","x":)" + input + "}]}]}}");
    return 0;
}
