// The check of the Jebro firmware module's section lookup for fuzzing and
// seed replay: the input bytes, as a word buffer of exactly their length,
// are looked up for every section type; a section found must lie, header and
// payload, inside the buffer, and its payload words are read (an address
// checker catches any word outside).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "sdk/oxa/adapters/module5/fjelk_jebro.h"

struct JebroSectionsCheckResult {
  const char* failure = nullptr;  // null when every lookup held
  unsigned found = 0;             // sections the lookup accepted
};

inline JebroSectionsCheckResult CheckJebroSections(const std::uint8_t* data, std::size_t size) {
  JebroSectionsCheckResult result;
  const std::size_t count = size / 2;
  std::unique_ptr<std::uint16_t[]> words(new std::uint16_t[count == 0 ? 1 : count]);
  if (count != 0) std::memcpy(words.get(), data, count * 2);
  const std::uint16_t* begin = count == 0 ? nullptr : words.get();
  for (std::uint32_t type = 0; type <= 4; ++type) {
    const std::uint16_t* payload = nullptr;
    std::uint32_t n = 0;
    if (!_OxaFjelkJebroGetUcodeModuleFromBuffer(begin, count, type, &payload, &n)) continue;
    if (type < 1 || type > 3) return {"a type other than 1-3 was accepted", result.found};
    const std::size_t header = type == 3 ? 2 : 3;
    if (payload < begin + header || payload > begin + count || n > static_cast<std::size_t>(begin + count - payload))
      return {"the section lies outside the buffer", result.found};
    if (payload[-static_cast<std::ptrdiff_t>(header)] != n + header)
      return {"the payload length is not the section's length less its header", result.found};
    volatile std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < n; ++i) sum = sum + payload[i];
    ++result.found;
  }
  return result;
}
