// Runs an NVM image, as an update tool hands it to the switch module, through
// the module's image routines on an open PEP, and checks what must hold for
// any image: every module handed out lies wholly inside the image, the MAC
// preservation changes nothing outside the image's MAC module, verification
// names offsets inside the module, and nothing reads outside the image (the
// image is a heap block of exactly its size, so the address sanitizer sees
// any read past it). Shared by the fuzz target and the seed replay.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sdk/oxa/adapters/module6/swiv_flash.h"
#include "sdk/oxa/adapters/module6/swiv_nvm.h"

struct SwivImageCheckResult {
  const char* failure;    // null when every check held
  std::uint32_t modules;  // modules found in the image
};

inline SwivImageCheckResult CheckSwivImage(OXA_ADAPTER_HANDLE handle, const std::uint8_t* data, std::size_t size) {
  SwivImageCheckResult r{nullptr, 0};
  const std::uint32_t length = static_cast<std::uint32_t>(size);
  std::vector<std::uint8_t> image(data, data + size);
  std::uint8_t* const begin = image.data();
  for (std::uint32_t id = SWIV_MODULE_BASE; id <= SWIV_MODULE_BANK_A; ++id) {
    std::uint8_t* module = nullptr;
    std::uint32_t module_length = 0;
    if (_OxaSwivGetModuleFromComboImage(handle, id, begin, length, &module, &module_length) != OXA_SUCCESS) continue;
    if (module < begin || module + module_length > begin + size) {
      r.failure = "a module handed out lies outside the image";
      return r;
    }
    ++r.modules;
    std::uint32_t module_size = 0;
    (void)_OxaSwivGetFlashModuleSizeFromBuffer(handle, id, reinterpret_cast<std::uint16_t*>(begin), length,
                                               &module_size);
  }
  (void)_OxaSwivValidateNvmImage(handle, begin, length);
  // The preservation writes the device's MAC bytes and a checksum into the
  // image's MAC module, found by the image's pointer and sized as the
  // device's: nothing else may change.
  std::vector<std::uint8_t> copy = image;
  if (_OxaSwivPreserveMacAddresses(handle, copy.data(), length) == OXA_SUCCESS) {
    std::uint32_t device_size = 0;
    (void)_OxaSwivGetFlashModuleSize(handle, SWIV_MODULE_MAC, &device_size);
    const std::uint32_t at = size >= 16 ? std::uint32_t{image[13]} << 16 | std::uint32_t{image[14]} << 8 | image[15] : 0;
    // The bytes before the module and after it, compared whole (the image
    // is up to 64 KB and checked on every input).
    const std::size_t module_begin = std::min<std::size_t>(at, size);
    const std::size_t module_end = std::min<std::size_t>(std::size_t{at} + device_size, size);
    if (size != 0 && (std::memcmp(copy.data(), image.data(), module_begin) != 0 ||
                      std::memcmp(copy.data() + module_end, image.data() + module_end, size - module_end) != 0)) {
      r.failure = "the MAC preservation changed a byte outside the image's MAC module";
      return r;
    }
  }
  for (std::uint32_t id : {22u, 23u, 24u, 25u, 26u, 28u}) {
    std::uint32_t offset = 0xFFFFFFFF;
    if (_OxaSwivVerifyNvmModule(handle, begin, length, id, &offset, nullptr) == SWIV_OXA_FLASH_IMAGE_BAD &&
        offset != 0xFFFFFFFF && offset >= size) {
      r.failure = "verification named an offset past the image";
      return r;
    }
  }
  return r;
}
