// Fuzz target for the hexadecimal word reader: the input is the text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "console/src/fuzz/hex_words_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const hex_words_check::Result result = hex_words_check::Check(data, size);
  if (result.failure != nullptr) {
    std::fprintf(stderr, "hex words check failed: %s\n", result.failure);
    std::abort();
  }
  return 0;
}
