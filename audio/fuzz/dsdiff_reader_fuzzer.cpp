// libFuzzer target: the DSDIFF reader on arbitrary bytes. The input is given the
// DSDIFF magic so the fuzzer spends its time inside the chunk walk and block logic.

#include <cstddef>
#include <cstdint>

#include "dsd_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    exercise(data, size, "FRM8");
    return 0;
}
