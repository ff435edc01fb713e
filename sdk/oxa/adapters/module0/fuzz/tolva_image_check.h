// The check behind the Pembrix/Zorpa image fuzz target (and its seed replay
// test): the image parsers of the flash-module code (pointer words, the
// Shadow RAM bank rule, module offsets and sizes from an image, module
// extraction from a combo image) run on arbitrary bytes. Whatever they
// answer must lie inside the image they were given: a module handed back
// is touched at both ends, so the sanitizers catch one that does not.
//
// Input: byte 0 bit 0 picks Zorpa, bits 1-2 the flash size (64 KB, 1 MB,
// 2 MB, none), bit 3 makes the device's word 0x4A unreadable, bit 4 the
// device's module offset; bytes 1-2 the device's word 0x4A, bytes 3-5 the
// device's module offset; the rest is the image.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sdk/oxa/adapters/module0/tolva_flash_module.h"

namespace tolva_fuzz {

struct CheckResult {
  const char* failure = nullptr;
};

inline constexpr std::size_t kHeaderBytes = 6;

inline TOLVA_IMAGE_FACTS FactsFrom(const std::uint8_t* data) {
  static constexpr std::uint32_t kFlashSizes[] = {0x10000, 0x100000, 0x200000, 0};
  TOLVA_IMAGE_FACTS facts{};
  facts.Part = (data[0] & 1) != 0 ? TOLVA_PART_ZORPA : TOLVA_PART_PEMBRIX;
  facts.FlashSize = kFlashSizes[(data[0] >> 1) & 3];
  facts.Word4AStatus = (data[0] & 8) != 0 ? 0xC86A200A : OXA_SUCCESS;
  facts.Word4A = static_cast<std::uint16_t>(data[1] | (data[2] << 8));
  facts.DeviceModuleStatus = (data[0] & 0x10) != 0 ? 0xC86A2038 : OXA_SUCCESS;
  facts.DeviceModuleOffset = static_cast<std::uint32_t>(data[3] | (data[4] << 8) | (data[5] << 16));
  return facts;
}

inline CheckResult CheckImage(const std::uint8_t* data, std::size_t size) {
  CheckResult result;
  if (size < kHeaderBytes) return result;
  const TOLVA_IMAGE_FACTS facts = FactsFrom(data);
  // An exact-size heap copy, so a read past the end is caught.
  std::vector<std::uint8_t> image(data + kHeaderBytes, data + size);
  const auto length = static_cast<std::uint32_t>(image.size());
  std::uint8_t* base = image.empty() ? nullptr : image.data();
  if (base == nullptr) return result;

  std::uint32_t bank = 0;
  if (_OxaTolvaImageShadowRamBank(base, length, &bank) == OXA_SUCCESS) {
    if (bank != 0 && bank != TOLVA_SHADOW_RAM_BANK_BYTES) return {"bank offset is neither bank"};
    if (bank + 0x25u >= length || (base[bank + 0x25] & 0xC0) != 0x40) return {"bank taken without its mark"};
    if (bank != 0 && length > 0x25 && (base[0x25] & 0xC0) == 0x40) return {"valid bank 0 passed over"};
  }
  for (std::uint32_t word : {0x10u, 0x40u, 0x41u, 0x4Au, 0x7F0u}) {
    std::uint16_t value = 0;
    if (_OxaTolvaImageWord(base, length, word, &value) == OXA_SUCCESS && 2ull * word + 2 > length) {
      return {"word read beyond the image"};
    }
  }
  for (OXA_FLASH_MODULE_ID id = 0; id <= 37; ++id) {
    std::uint32_t offset = 0;
    std::uint32_t module_size = 0;
    (void)_OxaTolvaImageModuleOffset(facts, id, base, length, &offset);
    (void)_OxaTolvaImageModuleSize(facts, id, base, length, &module_size);
    std::uint8_t* module = nullptr;
    std::uint32_t got = 0xFFFFFFFF;
    const OXA_STATUS status = _OxaTolvaImageModuleFromCombo(facts, id, base, length, &module, &got);
    // An empty module comes with its place when the device gave it, and
    // without one when the image's own pointer was empty.
    if (status == OXA_SUCCESS || (status == 0xC86A2036 && module != nullptr)) {
      if (module == nullptr) return {"module pointer missing"};
      if (module < base || static_cast<std::uint64_t>(module - base) + got > length) {
        return {"module reaches past the image"};
      }
      if (id == 0 && length < 8192) return {"Shadow RAM module from a short image"};
      volatile std::uint8_t touch = 0;
      if (got != 0) touch = static_cast<std::uint8_t>(module[0] ^ module[got - 1]);
      (void)touch;
    } else if (status != OXA_INVALID_PARAMETER && status != 0xC86A2036 && module != nullptr) {
      return {"failure left a module pointer"};
    }
  }
  return result;
}

}  // namespace tolva_fuzz
