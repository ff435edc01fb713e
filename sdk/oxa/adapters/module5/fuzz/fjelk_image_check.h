// Runs an NVM image file, as the integrity tool's DEBUG_FILE option hands it
// to the 40G module, through the module's image routines on a real adapter
// of either class, and checks what must hold for any image: every module
// handed out lies wholly inside the image, and nothing reads outside it.
// Shared by the fuzz target and the seed replay.
//
// Input: byte 0 bit 0 chooses the class (0 Dervosk, 1 Roskim), bit 1 puts the
// payload into the second Shadow RAM bank (offset 0x10000); bytes 1-3 (little
// endian) give the image length in 4 KB units (up to 16 MB, so images have
// the sizes of real flashes); the rest is the payload, laid at its offset in
// an image filled with 0xFF. An image is never shorter than its payload.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "sdk/oxa/adapters/module5/fjelk_flash.h"
#include "sdk/oxa/adapters/module5/fuzz/fjelk_fuzz_rig.h"

struct FjelkImageCheckResult {
  const char* failure;       // null when every check held
  std::uint32_t modules;     // modules found in the image
  std::uint32_t image_size;  // bytes of the image built from the input
};

inline std::vector<std::uint8_t> FjelkImageFromInput(const std::uint8_t* data, std::size_t size, bool* roskim) {
  *roskim = size > 0 && (data[0] & 1) != 0;
  if (size < 4) return std::vector<std::uint8_t>(size, 0xFF);
  const std::size_t at = (data[0] & 2) != 0 ? 0x10000 : 0;
  const std::size_t units = (static_cast<std::size_t>(data[1]) | static_cast<std::size_t>(data[2]) << 8 |
                             static_cast<std::size_t>(data[3]) << 16) & 0xFFF;
  const std::size_t payload = size - 4;
  std::vector<std::uint8_t> image(std::max(units * 4096, at + payload), 0xFF);
  if (payload != 0) std::memcpy(image.data() + at, data + 4, payload);
  return image;
}

inline FjelkImageCheckResult CheckFjelkImage(fjelk_fuzz::Rig& rig, const std::uint8_t* data, std::size_t size) {
  FjelkImageCheckResult result{nullptr, 0, 0};
  bool roskim = false;
  std::vector<std::uint8_t> image = FjelkImageFromInput(data, size, &roskim);
  result.image_size = static_cast<std::uint32_t>(image.size());
  const auto function = roskim ? fjelk_fuzz::Rig::kRoskim : fjelk_fuzz::Rig::kDervosk;
  if (rig.handle(function) == nullptr && rig.Open(function) != OXA_SUCCESS) {
    result.failure = "the adapter did not open";
    return result;
  }
  OXA_ADAPTER_HANDLE handle = rig.handle(function);
  // An exact-size copy: a read past the image's end is a read past the allocation.
  std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[std::max<std::size_t>(image.size(), 1)]);
  if (!image.empty()) std::memcpy(exact.get(), image.data(), image.size());
  std::uint8_t* base = exact.get();
  const auto length = static_cast<std::uint32_t>(image.size());

  const BOOLEAN flat = _OxaFjelkIsFlatNvm(handle, base, length);
  if (!roskim && flat) {
    result.failure = "a Dervosk-class image is never flat";
    return result;
  }
  std::uint32_t from_buffer = 0;
  for (OXA_FLASH_MODULE_ID id : {14u, 29u, 30u, 31u, 32u, 33u}) {
    (void)_OxaFjelkGetFlashModuleSizeFromBuffer(handle, id, reinterpret_cast<std::uint16_t*>(base), length,
                                                &from_buffer);
  }
  volatile std::uint8_t sink = 0;
  for (std::uint32_t id = 0; id <= 37; ++id) {
    std::uint8_t* module = nullptr;
    std::uint32_t module_size = 0;
    const OXA_STATUS status = _OxaFjelkGetModuleFromComboImage(handle, id, base, length, &module, &module_size);
    if (status != OXA_SUCCESS) continue;
    if (module == nullptr || module < base || module > base + length ||
        static_cast<std::uint64_t>(module - base) + module_size > length) {
      result.failure = "a module handed out runs past the image";
      return result;
    }
    if (module_size != 0) sink = static_cast<std::uint8_t>(sink + module[0] + module[module_size - 1]);
    ++result.modules;
  }
  (void)sink;
  return result;
}
