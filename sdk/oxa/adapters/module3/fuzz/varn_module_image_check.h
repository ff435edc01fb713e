// The check behind the 10G module image fuzz target (and its seed replay
// test): the adapter module's routines that take an outside image buffer
// run on arbitrary bytes: module lookup and module sizes in a combo image,
// the CRC-8 section walk over an image, the feature-configuration reader and
// the image-to-buffer write. They must stay inside the buffers they are
// given (the sanitizers watch) and leave the caller's target alone beyond
// the words they were told to copy.
//
// Input: byte 0 picks the MAC type (low 3 bits) and the keep-MAC flag
// (bit 4), byte 1 the module id, byte 2 the target size; the rest is the image.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "sdk/oxa/adapters/module3/varn_flash.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/adapters/module3/varn_image.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxaflash.h"

namespace varn_module_fuzz {

struct Device {
  std::vector<std::uint16_t> nvm;   // the device's NVM words
  std::vector<std::uint8_t> flash;  // the device's flash
};

inline Device*& Current() {
  static Device* device = nullptr;
  return device;
}

inline OXA_STATUS EepromSize(OXA_ADAPTER_HANDLE, std::uint32_t* words) {
  *words = static_cast<std::uint32_t>(Current()->nvm.size());
  return OXA_SUCCESS;
}
inline OXA_STATUS ReadWord(OXA_ADAPTER_HANDLE, std::uint32_t address, std::uint16_t* value) {
  if (address >= Current()->nvm.size()) return 0xC86A200A;
  *value = Current()->nvm[address];
  return OXA_SUCCESS;
}
inline OXA_STATUS WriteWord(OXA_ADAPTER_HANDLE, std::uint32_t address, std::uint16_t value) {
  if (address >= Current()->nvm.size()) return 0xC86A200A;
  Current()->nvm[address] = value;
  return OXA_SUCCESS;
}
inline OXA_STATUS FlashSize(OXA_ADAPTER_HANDLE, std::uint32_t* size) {
  *size = static_cast<std::uint32_t>(Current()->flash.size());
  return OXA_SUCCESS;
}
inline OXA_STATUS FlashWord(OXA_ADAPTER_HANDLE, std::uint32_t offset, std::uint16_t* value) {
  const auto& flash = Current()->flash;
  if (std::uint64_t{offset} + 2 > flash.size()) return 1;
  *value = static_cast<std::uint16_t>(flash[offset] | flash[offset + 1] << 8);
  return OXA_SUCCESS;
}
inline OXA_STATUS SizeWord(OXA_ADAPTER_HANDLE, std::uint16_t*, std::uint32_t, std::uint32_t) { return OXA_SUCCESS; }
inline OXA_STATUS PointerWord(OXA_ADAPTER_HANDLE, OXA_FLASH_MODULE_ID id, std::uint32_t* offset) {
  if (id != 20 && id != 29) return 0xC86A201F;
  *offset = id == 20 ? 58 : 64;
  return OXA_SUCCESS;
}

// Null when every routine kept to its buffers; otherwise what went wrong.
inline const char* CheckModuleImage(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return nullptr;
  const std::uint64_t mac_type = 0x30001 + (data[0] & 7u) % 6u;
  const bool keep_mac = (data[0] & 0x10) != 0;
  const std::uint32_t id = data[1] % 38u;
  const auto length = static_cast<std::uint32_t>(size - 3);
  // Exact-size copies: a read past the end is a sanitizer report.
  std::unique_ptr<std::uint8_t[]> image(new std::uint8_t[length]);
  std::memcpy(image.get(), data + 3, length);

  // Module sizes and lookup in a combo image, for every layout.
  for (VarnNvmLayout layout : {VarnNvmLayout::kYarvel, VarnNvmLayout::kMendo, VarnNvmLayout::kMendoem}) {
    std::uint32_t module_size = 0;
    const OXA_STATUS sized = _OxaVarnImageModuleSize(layout, id, image.get(), length, &module_size);
    const std::uint32_t wanted = sized == OXA_SUCCESS ? module_size : 0x40000;
    const std::uint8_t* module = nullptr;
    std::uint32_t found = 0;
    if (_OxaVarnFindModuleInImage(layout, id, image.get(), length, wanted, &module, &found) == OXA_SUCCESS) {
      if (module == nullptr || module < image.get() ||
          static_cast<std::uint64_t>(module - image.get()) + found > length) {
        return "module lookup: module outside the image";
      }
    }
  }

  // An adapter record whose device NVM and flash are the image's own bytes.
  Device device;
  const std::uint32_t words = length / 2;
  device.nvm.assign(words < 0x800 ? words : 0x800, 0);
  for (std::uint32_t i = 0; i < device.nvm.size(); ++i) {
    device.nvm[i] = static_cast<std::uint16_t>(image[2 * i] | image[2 * i + 1] << 8);
  }
  device.flash.assign(image.get(), image.get() + length);
  Current() = &device;
  OXA_DEVICE_LOCATION location{};
  location.LocationWord = 0x00000700;
  OXA_ADAPTER_STRUCTURE* record = nullptr;
  if (_OxaAllocateAdapterStructure(&location, &record) != OXA_SUCCESS || record == nullptr) {
    Current() = nullptr;
    return nullptr;
  }
  VARN_ADAPTER family{};
  record->MacType = mac_type;
  record->FamilyRecord = &family;
  record->FlashInfo.JedecId = 0xEF14;
  record->EepromInfo.SizeInWords = static_cast<std::uint32_t>(device.nvm.size());
  record->EepromInfo.Kind = mac_type >= 0x30003 ? 2 : 1;
  using O = OXA_ADAPTER_OPERATIONS;
  _OxaSetOperation<&O::GetEepromSize>(record->Operations, EepromSize);
  _OxaSetOperation<&O::ReadEeprom16>(record->Operations, ReadWord);
  _OxaSetOperation<&O::WriteEeprom16>(record->Operations, WriteWord);
  _OxaSetOperation<&O::GetFlashSize>(record->Operations, FlashSize);
  _OxaSetOperation<&O::ReadFlash16>(record->Operations, FlashWord);
  _OxaSetOperation<&O::UpdateEepromSizeWord>(record->Operations, SizeWord);
  _OxaSetOperation<&O::GetFlashModulePointerOffset>(record->Operations, PointerWord);
  OXA_ADAPTER_HANDLE handle = _OxaAdapterHandleFromStructure(record);
  const char* failure = nullptr;

  std::unique_ptr<std::uint16_t[]> image_words(new std::uint16_t[words]);
  for (std::uint32_t i = 0; i < words; ++i) {
    image_words[i] = static_cast<std::uint16_t>(image[2 * i] | image[2 * i + 1] << 8);
  }
  // CRC-8 walk: write the section bytes, then verify them.
  (void)_OxaVarnUpdateManageabilityChecksums(handle, image_words.get(), words, TRUE);
  (void)_OxaVarnUpdateManageabilityChecksums(handle, image_words.get(), words, FALSE);

  // Feature configuration from the image.
  std::uint32_t count = 0;
  if (_OxaVarnReadNvmConfigFromBuffer(handle, image_words.get(), words, nullptr, &count) == 0xC86A0002 &&
      count <= 0x10000) {
    std::vector<std::uint8_t> items(std::size_t{count} * VARN_FEATURE_ITEM_BYTES + 4, 0xA5);
    std::uint32_t room = count;
    if (_OxaVarnReadNvmConfigFromBuffer(handle, image_words.get(), words, items.data(), &room) == OXA_SUCCESS &&
        room > count) {
      failure = "feature configuration: more items than room";
    }
    for (std::size_t k = std::size_t{count} * VARN_FEATURE_ITEM_BYTES; failure == nullptr && k < items.size(); ++k) {
      if (items[k] != 0xA5) failure = "feature configuration: written past the items";
    }
  }

  // Image into a buffer of a size of the input's choosing, guarded at its end.
  const std::uint32_t target_words = data[2] * 16u;
  std::vector<std::uint16_t> target(std::size_t{target_words} + 8, 0x5A5A);
  (void)_OxaVarnWriteEepromImageToBuffer(handle, image_words.get(), words, keep_mac ? 1 : 0, target.data(),
                                         target_words);
  const std::uint32_t copied = words < target_words ? words : target_words;
  for (std::size_t k = copied; failure == nullptr && k < target.size(); ++k) {
    if (target[k] != 0x5A5A) failure = "image to buffer: written past the words it copies";
  }

  record->FamilyRecord = nullptr;
  (void)_OxaFreeAdapterStructure(record);
  Current() = nullptr;
  return failure;
}

}  // namespace varn_module_fuzz
