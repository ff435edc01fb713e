// libFuzzer target of the signed module header parser and manifest check.
#include <cstddef>
#include <cstdint>

#include "sigcheck/fuzz/header_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (quil_fuzz::RunHeaderInput(data, size) == 0xFFFFFFFFu) {
        __builtin_trap();
    }
    return 0;
}
