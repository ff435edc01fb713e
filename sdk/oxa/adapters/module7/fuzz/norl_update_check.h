// The check the 100G update fuzz target runs on one input: the input taken
// as an NVM image for an update of the adapter, its PFA checksum recomputed
// in place and the image validated against the device. Nothing may read or
// write outside the image; recomputing the checksum twice must give the same
// image; a validation may pass only for an image that holds the signed modules.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_flash_write.h"
#include "sdk/oxa/src/devicenvm_i.h"
#include "sdk/oxa/src/oxaflash.h"

struct NorlUpdateCheckResult {
  const char* failure = nullptr;  // null: the check held
  bool checksum_updated = false;
  bool validated = false;
};

inline NorlUpdateCheckResult CheckNorlUpdateImage(OXA_ADAPTER_HANDLE handle, const std::uint8_t* data,
                                                  std::size_t size) {
  NorlUpdateCheckResult result;
  if (size > 0x1000000) return result;
  // An exact-size copy, so that a read past the image is a read past the allocation.
  std::vector<std::uint8_t> image(data, data + size);
  const auto length = static_cast<std::uint32_t>(size);
  std::uint8_t* at = image.empty() ? nullptr : image.data();
  if (_OxaNorlUpdateChecksumInBuffer(handle, at, length) == OXA_SUCCESS) {
    result.checksum_updated = true;
    const std::vector<std::uint8_t> once = image;
    if (_OxaNorlUpdateChecksumInBuffer(handle, at, length) != OXA_SUCCESS || image != once) {
      result.failure = "a second checksum update changed the image or failed";
      return result;
    }
  }
  if (at != nullptr && OxaValidateImageForUpdate(handle, ~0u, at, length) == OXA_SUCCESS) {
    result.validated = true;
    std::uint8_t* module = nullptr;
    std::uint32_t module_size = 0;
    if (OxaGetModuleFromComboImage(handle, 14, at, length, &module, &module_size) != OXA_SUCCESS) {
      result.failure = "an image without an NVM module was validated";
    }
  }
  return result;
}
