// Runs an NVM image held in memory, as the integrity tool's DEBUG_FILE option
// and the image functions of the 100G module receive it, through the
// module's image operations of an open 100G adapter, and checks what must
// hold for any image: every module handed out lies wholly inside the image,
// its size agrees with the size read from the buffer, and nothing reads
// outside the image (the sanitizers see that). Shared by the fuzz target and
// the seed replay.
//
// Input: byte 0 bit 0 takes the rest of the input as the image itself, of
// whatever length; otherwise bit 1 puts the payload into the second Shadow
// RAM bank (offset 0x10000), bytes 1-3 (little endian) give the image length
// in 4 KB units (up to 16 MB) and the payload is laid at its offset in an
// image filled with 0xFF, which is never shorter than the payload.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_flash.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/oxaflashaccess.h"

struct NorlImageCheckResult {
  const char* failure;       // null when every check held
  std::uint32_t modules;     // modules found in the image
  std::uint32_t image_size;  // bytes of the image built from the input
};

inline std::vector<std::uint8_t> NorlImageFromInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return {};
  if ((data[0] & 1) != 0) return std::vector<std::uint8_t>(data + 1, data + size);
  if (size < 4) return std::vector<std::uint8_t>(size, 0xFF);
  const std::size_t at = (data[0] & 2) != 0 ? 0x10000 : 0;
  const std::size_t units = (static_cast<std::size_t>(data[1]) | static_cast<std::size_t>(data[2]) << 8 |
                             static_cast<std::size_t>(data[3]) << 16) & 0xFFF;
  const std::size_t payload = size - 4;
  std::vector<std::uint8_t> image(std::max(units * 4096, at + payload), 0xFF);
  if (payload != 0) std::memcpy(image.data() + at, data + 4, payload);
  return image;
}

inline NorlImageCheckResult CheckNorlImage(OXA_ADAPTER_HANDLE handle, const std::uint8_t* data, std::size_t size) {
  NorlImageCheckResult result{nullptr, 0, 0};
  const std::vector<std::uint8_t> image = NorlImageFromInput(data, size);
  result.image_size = static_cast<std::uint32_t>(image.size());
  // An exact-size copy: a read past the image's end is a read past the allocation.
  std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[std::max<std::size_t>(image.size(), 1)]);
  if (!image.empty()) std::memcpy(exact.get(), image.data(), image.size());
  std::uint8_t* base = exact.get();
  const auto length = static_cast<std::uint32_t>(image.size());

  std::uint32_t bank = 0;
  (void)_OxaNorlGetShadowRamValidBankOffsetFromImage(handle, base, length, &bank);
  std::uint32_t type = 0;
  (void)OxaGetFlashImageType(handle, base, length, &type);
  std::uint32_t start = 0;
  (void)_OxaNorlGetFlashVerifyStartOffset(handle, base, length, &start);
  volatile std::uint8_t sink = 0;
  for (std::uint32_t id = 0; id <= 38; ++id) {
    std::uint32_t from_buffer = 0;
    const OXA_STATUS sized = OxaGetFlashModuleSizeFromBuffer(handle, id, reinterpret_cast<std::uint16_t*>(base),
                                                             length, &from_buffer);
    std::uint32_t offset = 0;
    (void)_OxaNorlGetFlashModuleOffsetFromImage(handle, base, length, id, &offset);
    std::uint8_t* module = nullptr;
    std::uint32_t module_size = 0;
    if (OxaGetModuleFromComboImage(handle, id, base, length, &module, &module_size) != OXA_SUCCESS) continue;
    if (module == nullptr || module < base || module > base + length ||
        static_cast<std::uint64_t>(module - base) + module_size > length) {
      result.failure = "a module handed out runs past the image";
      return result;
    }
    if (sized != OXA_SUCCESS || from_buffer != module_size) {
      result.failure = "the module's size differs from the size read from the buffer";
      return result;
    }
    if (module_size != 0) sink = static_cast<std::uint8_t>(sink + module[0] + module[module_size - 1]);
    ++result.modules;
  }
  return result;
}
