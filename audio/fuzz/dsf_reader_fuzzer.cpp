// libFuzzer target: the DSF reader on arbitrary bytes. The input is given the
// DSF magic so the fuzzer spends its time inside the header and block logic.

#include <cstddef>
#include <cstdint>

#include "dsd_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    exercise(data, size, "DSD ");
    return 0;
}
