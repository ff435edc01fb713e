// NVM feature configuration of MendoEM_a: the (id, value) list the firmware
// reads, from the device and from an image buffer, written into an image, and
// carried over from the device into a new image; configuration data sent to
// the firmware; the immediate-field write; and the switch of an open adapter
// to direct register access to its flash.
#include <cstring>

#include "sdk/oxa/adapters/module3/varn_common.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/hwbus_i.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

#include "sdk/oxa/adapters/module3/varn_flash.h"

namespace {

// Copies firmware feature settings between the device's NVM, callers' item lists and image
// buffers, where an item is four bytes: id, then value, high byte first. The device and image
// readers follow the same two-call pattern, in which a first call without a list reports the
// needed item count. _OxaVarnPreserveFeatureConfig chains them with the image writer to carry
// device values into a new image. Separate from that path are a command that hands configuration
// data to the firmware, a write of one immediate field, and a routine that remaps an open
// adapter's registers and flash and sets up its operations again.
constexpr const char kSource[] = "varn_i";

constexpr std::uint32_t kFeaturePointerWord = 0x49;
constexpr std::uint32_t kImmediatePointerWord = 0x4E;
constexpr std::uint16_t kEndOfList = 0xFFFF;
// Twelve bytes, the header's length, above 0x15800, so the payload directly follows the header.
constexpr std::uint32_t kHostDataRegister = 0x1580C;
constexpr std::uint32_t kHostHeaderBytes = 12;
// Dwords of the host-interface RAM, the header's three included.
constexpr std::uint32_t kHostRamDwords = 448;
constexpr std::uint32_t kHostTimeoutMs = 500;
constexpr std::uint8_t kConfigurationCommand = 0x3A;

constexpr OXA_STATUS kNoArea = VARN_OXA_FEATURE_NOT_ENABLED;

// Where the area starts for a pointer word; false when there is no area.
bool AreaStart(std::uint16_t pointer, std::uint32_t* start) {
  // Covers both 0xFFFF and 0x7FFF. With bit 15 set the other bits count units of 2048 words, so
  // 0x8003 starts at word 6144; with it clear the pointer is the word offset itself, so 0x0300
  // starts at word 768.
  if ((pointer & 0x7FFF) == 0x7FFF) return false;
  *start = (pointer & 0x8000) != 0 ? (pointer & 0x7FFFu) * 2048u : pointer;
  return true;
}

// Converts the words after the length word into items until n items or an
// end-of-list id; returns the number converted.
std::uint32_t ConvertItems(const std::uint16_t* words, std::uint32_t n, std::uint8_t* items) {
  // words must hold 2 * n entries and items 4 * n bytes. The id word 0x1234 with value word 0x0005
  // becomes the bytes 12 34 00 05, independent of the host's byte order.
  std::uint32_t k = 0;
  for (; k < n; ++k) {
    const std::uint16_t id = words[2 * k];
    if (id == kEndOfList) break;
    const std::uint16_t value = words[2 * k + 1];
    items[4 * k] = static_cast<std::uint8_t>(id >> 8);
    items[4 * k + 1] = static_cast<std::uint8_t>(id);
    items[4 * k + 2] = static_cast<std::uint8_t>(value >> 8);
    items[4 * k + 3] = static_cast<std::uint8_t>(value);
  }
  return k;
}

// The reverse of the id part of ConvertItems: bytes 12 34 give 0x1234 again.
std::uint16_t ItemId(const std::uint8_t* items, std::uint32_t k) {
  return static_cast<std::uint16_t>((items[4 * k] << 8) | items[4 * k + 1]);
}

// The area of an image: its start and its item count n = L / 2.
OXA_STATUS ImageArea(const std::uint16_t* image, std::uint64_t image_words, std::uint32_t* start,
                     std::uint16_t* length) {
  // The pointer word itself must lie inside the image, so the shortest one accepted has 0x4A
  // words. Only the start and the length word are checked here; callers check that the items fit.
  if (image == nullptr || image_words <= kFeaturePointerWord) return VARN_OXA_IMAGE_MISMATCH;
  if (!AreaStart(image[kFeaturePointerWord], start)) return kNoArea;
  if (*start >= image_words) return VARN_OXA_IMAGE_MISMATCH;
  *length = image[*start];
  return OXA_SUCCESS;
}

}  // namespace

// count is in items of four bytes, not in bytes: capacity on entry, number of items on return. No
// area and an empty area both give the "not enabled" status.
OXA_STATUS _OxaVarnReadNvmConfig(OXA_ADAPTER_HANDLE handle, std::uint8_t* items, std::uint32_t* count) {
  OxaDebugPrint(VARN_DEBUG_ENTRY, "Entering _OxaVarnReadNvmConfig\n");
  if (count == nullptr) return OXA_INVALID_PARAMETER;
  std::uint16_t pointer = 0;
  OXA_STATUS status = OxaReadEeprom16(handle, kFeaturePointerWord, &pointer);
  if (status != OXA_SUCCESS) return status;
  std::uint32_t start = 0;
  if (!AreaStart(pointer, &start)) return kNoArea;
  std::uint16_t length = 0;
  status = OxaReadEeprom16(handle, start, &length);
  if (status != OXA_SUCCESS) return status;
  // The length word counts words and an item takes two, so a length of 7 gives 3 items and the odd
  // word is never converted.
  const std::uint32_t n = length / 2u;
  if (n == 0) {
    OxaDebugPrint(VARN_DEBUG_EEPROM, "No preservation of Feature Configuration on device.\n");
    return kNoArea;
  }
  // The size query: count receives n even when a list was passed but is too short, so the caller
  // can allocate n * 4 bytes and call again.
  if (items == nullptr || *count < n) {
    *count = n;
    return VARN_OXA_BUFFER_TOO_SMALL;
  }
  auto* words = static_cast<std::uint16_t*>(OxaAllocateMemory(length * 2u, kSource, __LINE__));
  if (words == nullptr) return VARN_OXA_ALLOCATION_FAILED;
  status = OxaReadEepromBuffer16(handle, start + 1, length, words);
  // count may end up below n when an end-of-list id comes first, so use the returned value and not
  // the one from the size query.
  if (status == OXA_SUCCESS) *count = ConvertItems(words, n, items);
  OxaFreeMemory(words, kSource, __LINE__);
  return status;
}

OXA_STATUS _OxaVarnReadNvmConfigFromBuffer(OXA_ADAPTER_HANDLE, const std::uint16_t* image, std::uint64_t image_words,
                                           std::uint8_t* items, std::uint32_t* count) {
  OxaDebugPrint(VARN_DEBUG_ENTRY, "Entering _OxaVarnReadNvmConfigFromBuffer\n");
  if (count == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t start = 0;
  std::uint16_t length = 0;
  const OXA_STATUS status = ImageArea(image, image_words, &start, &length);
  if (status != OXA_SUCCESS) return status;
  if (length < 2) {
    OxaDebugPrint(VARN_DEBUG_EEPROM, "No preservation of Feature Configuration in the image.\n");
    return kNoArea;
  }
  // The length check above has ruled out 0 and 1, so n is at least 1 here, as in the device
  // reader.
  const std::uint32_t n = length / 2u;
  if (items == nullptr || *count < n) {
    *count = n;
    return VARN_OXA_BUFFER_TOO_SMALL;
  }
  // The length word plus 2 * n item words must fit: start 100 with 3 items needs 107 words. The
  // 64-bit sum cannot wrap. A size query returns before this check, so its count says nothing
  // about whether the items fit.
  if (std::uint64_t{start} + 2u * n + 1u > image_words) return VARN_OXA_IMAGE_MISMATCH;
  *count = ConvertItems(image + start + 1, n, items);
  return OXA_SUCCESS;
}

// Overwrites existing item slots from the first one on. The length word stays as it is and no end
// mark is written, so the area can neither grow nor shrink.
OXA_STATUS _OxaVarnWriteNvmConfigToBuffer(OXA_ADAPTER_HANDLE, std::uint16_t* image, std::uint64_t image_words,
                                          const std::uint8_t* items, std::uint32_t count) {
  OxaDebugPrint(VARN_DEBUG_ENTRY, "Entering _OxaVarnWriteNvmConfigToBuffer\n");
  std::uint32_t start = 0;
  std::uint16_t length = 0;
  const OXA_STATUS status = ImageArea(image, image_words, &start, &length);
  if (status != OXA_SUCCESS) return status;
  const std::uint32_t n = length / 2u;
  if (std::uint64_t{start} + 2u * n + 1u > image_words) return VARN_OXA_IMAGE_MISMATCH;
  if (items == nullptr && count != 0) return OXA_INVALID_PARAMETER;
  // Surplus items are dropped without an error; with fewer items than slots, the remaining slots
  // keep their content.
  const std::uint32_t written = count < n ? count : n;
  for (std::uint32_t k = 0; k < written; ++k) {
    image[start + 1 + 2 * k] = ItemId(items, k);
    image[start + 2 + 2 * k] = static_cast<std::uint16_t>((items[4 * k + 2] << 8) | items[4 * k + 3]);
  }
  return OXA_SUCCESS;
}

// Values move over by id: with device items 1=5, 2=7 and image items 2=0, 3=9 the image ends up
// with 2=7, 3=9. An id found only on the device is not added, and one found only in the image
// keeps its value. No checksum is recomputed here.
OXA_STATUS _OxaVarnPreserveFeatureConfig(OXA_ADAPTER_HANDLE handle, std::uint16_t* image, std::uint64_t image_words) {
  OxaDebugPrint(VARN_DEBUG_ENTRY, "Entering _OxaVarnPreserveFeatureConfig\n");
  std::uint32_t device_count = 0;
  OXA_STATUS status = _OxaVarnReadNvmConfig(handle, nullptr, &device_count);
  // With no list passed, "too small" is the answer that means there are items. Anything else, such
  // as no area on the device, goes back to the caller with the image unchanged.
  if (status != VARN_OXA_BUFFER_TOO_SMALL) return status;
  auto* device_items = static_cast<std::uint8_t*>(OxaAllocateMemory(device_count * 4u, kSource, __LINE__));
  if (device_items == nullptr) return VARN_OXA_ALLOCATION_FAILED;
  std::uint8_t* image_items = nullptr;
  status = _OxaVarnReadNvmConfig(handle, device_items, &device_count);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(VARN_DEBUG_EEPROM, "Error: Cannot read ANVM Feature Configuration from device.\n");
  } else {
    std::uint32_t image_count = 0;
    status = _OxaVarnReadNvmConfigFromBuffer(handle, image, image_words, nullptr, &image_count);
    // An image without an area yields another status, which skips the merge and is returned;
    // image_items then stays null.
    if (status == VARN_OXA_BUFFER_TOO_SMALL) {
      image_items = static_cast<std::uint8_t*>(OxaAllocateMemory(image_count * 4u, kSource, __LINE__));
      status = image_items == nullptr
                   ? VARN_OXA_ALLOCATION_FAILED
                   : _OxaVarnReadNvmConfigFromBuffer(handle, image, image_words, image_items, &image_count);
      if (status != OXA_SUCCESS && image_items != nullptr) {
        OxaDebugPrint(VARN_DEBUG_EEPROM, "Error: Cannot read ANVM Feature Configuration from image.\n");
      }
    }
    if (status == OXA_SUCCESS) {
      for (std::uint32_t d = 0; d < device_count; ++d) {
        // The break means that of equal ids in the image only the first is updated. If the device
        // lists an id twice, the later value wins.
        for (std::uint32_t i = 0; i < image_count; ++i) {
          if (ItemId(image_items, i) != ItemId(device_items, d)) continue;
          // Copies the two value bytes at offset 2 of an item; both lists use the same byte order,
          // so no conversion is needed.
          std::memcpy(image_items + 4 * i + 2, device_items + 4 * d + 2, 2);
          break;
        }
      }
      status = _OxaVarnWriteNvmConfigToBuffer(handle, image, image_words, image_items, image_count);
      if (status != OXA_SUCCESS) {
        OxaDebugPrint(VARN_DEBUG_EEPROM, "Error: Feature Configuration preservation failed.\n");
      }
    }
  }
  // The single exit for all paths after the first allocation, so both lists are released whether
  // the merge succeeded or not.
  OxaFreeMemory(device_items, kSource, __LINE__);
  if (image_items != nullptr) OxaFreeMemory(image_items, kSource, __LINE__);
  return status;
}

OXA_STATUS _OxaVarnWriteNvmConfiguration(OXA_ADAPTER_HANDLE handle, const void* data, std::uint16_t length,
                                         std::uint16_t unused, std::uint8_t kind) {
  (void)unused;
  OxaDebugPrint(VARN_DEBUG_ENTRY, "Entering _OxaVarnWriteNvmConfiguration\n");
  VARN_HW* hw = _OxaVarnHw(handle);
  if (!_OxaIsAdapterHandleValid(handle, kSource, __LINE__) || hw == nullptr) return VARN_OXA_INVALID_HANDLE;
  if (data == nullptr) return OXA_INVALID_PARAMETER;
  // The data goes into the host-interface RAM after the header: only the
  // words the data fills, and never past the RAM's end (the registers after
  // it hold the interface's control and the NVM's own registers).
  const std::uint32_t words = (length + 3u) / 4u;
  // Leaves 448 - 3 = 445 dwords, so at most 1780 bytes of data are accepted.
  if (words > kHostRamDwords - kHostHeaderBytes / 4) return OXA_INVALID_PARAMETER;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // The payload goes in before the command is issued, so the data is in place when the firmware
  // gets the header.
  for (std::uint32_t i = 0; i < words; ++i) {
    std::uint32_t word = 0;
    // Packs bytes with the lowest address in the low bits. A length of 5 gives two words, the
    // second holding byte 4 and zeros, and nothing is read past the end of data.
    for (std::uint32_t b = 0; b < 4 && 4 * i + b < length; ++b) word |= std::uint32_t{bytes[4 * i + b]} << (8 * b);
    (void)OxaWriteMacRegister32(handle, kHostDataRegister + 4 * i, word);
  }
  std::uint8_t header[kHostHeaderBytes] = {};
  // Both lengths go out high byte first, this one with the header included: 300 bytes of data give
  // 312, bytes 01 38, in header[1] and header[2], and 01 2C in header[8] and header[9].
  const std::uint32_t total = length + kHostHeaderBytes;
  header[0] = kConfigurationCommand;
  header[1] = static_cast<std::uint8_t>(total >> 8);
  header[2] = static_cast<std::uint8_t>(total);
  header[3] = 0xFF;
  header[4] = kind;
  header[8] = static_cast<std::uint8_t>(length >> 8);
  header[9] = static_cast<std::uint8_t>(length);
  std::uint32_t buffer[kHostHeaderBytes / 4] = {};
  // The header is built as bytes and copied into dwords, which keeps its byte order and gives the
  // command call an aligned buffer.
  std::memcpy(buffer, header, sizeof header);
  VARN_STATUS status = varn_host_interface_command(hw, buffer, kHostHeaderBytes, kHostTimeoutMs, false);
  // Issuing the command and the status asked for afterwards must both succeed; either failure
  // becomes the same write error.
  if (status == VARN_SUCCESS) status = varn_get_hi_status(hw, nullptr);
  if (status != VARN_SUCCESS) {
    OxaDebugPrint(VARN_DEBUG_FLASH, "Failed to write byte 0x%X, breaking!\n", 0u);
    return VARN_OXA_NVM_WRITE_FAILED;
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaVarnWriteImmediateField(OXA_ADAPTER_HANDLE handle, std::uint16_t id, std::uint16_t value,
                                       std::uint16_t* image, std::uint32_t image_words) {
  OxaDebugPrint(VARN_DEBUG_ENTRY, "Entering _OxaVarnWriteImmediateField\n");
  std::uint16_t pointer = 0;
  // The list is looked up on the device even when an image is given.
  OXA_STATUS status = OxaReadEeprom16(handle, kImmediatePointerWord, &pointer);
  if (status != OXA_SUCCESS) return status;
  if (pointer == 0xFFFF || pointer == 0x7FFF) {
    OxaDebugPrint(VARN_DEBUG_EEPROM, "ERROR: Invalid Immediate Field module pointer\n");
    return VARN_OXA_NOT_FOUND;
  }
  std::uint16_t n = 0;
  status = OxaReadEeprom16(handle, pointer, &n);
  if (status != OXA_SUCCESS) return status;
  // The length word n counts words, and id and value alternate after it. With pointer 0x200 the
  // second pair has k = 2: id at 0x203, value at 0x204. The first matching id ends the search.
  for (std::uint32_t k = 0; k < n; k += 2) {
    std::uint16_t word = 0;
    status = OxaReadEeprom16(handle, pointer + 1 + k, &word);
    if (status != OXA_SUCCESS) return status;
    if (word != id) continue;
    const std::uint32_t index = pointer + 2 + k;
    // The index comes from the device's list, so the image must have this list at the same place.
    // Given an image, the device is not written.
    if (image != nullptr) {
      if (index >= image_words) return VARN_OXA_IMAGE_MISMATCH;
      image[index] = value;
      return OXA_SUCCESS;
    }
    return OxaWriteEeprom16(handle, index, value);
  }
  OxaDebugPrint(VARN_DEBUG_EEPROM, "ERROR: Did not found requested Immediate Field ID (0x%X)\n", id);
  return VARN_OXA_NOT_FOUND;
}

OXA_STATUS _OxaVarnForceAccessToFlashByRegisters(OXA_ADAPTER_HANDLE handle, std::uint32_t init_flags) {
  OxaDebugPrint(VARN_DEBUG_ENTRY_INIT, "Entering _OxaVarnForceAccessToFlashByRegisters\n");
  if (handle == nullptr) {
    OxaDebugPrint(VARN_DEBUG_INIT, "Returning early, parameter invalid\n");
    return OXA_INVALID_PARAMETER;
  }
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  OXA_DEVICE_INFO info{};
  if (OxaGetDeviceInformation(&record->DeviceLocation, &info) != OXA_SUCCESS) {
    OxaDebugPrint(VARN_DEBUG_INIT, "OxaGetDeviceInformation error\n");
  }
  // The old flash window has to go before the registers and the flash are mapped anew, as the
  // record keeps one set of addresses.
  _OxaVarnUnmapFlash(record);
  OxaEnableUserMapping();
  _OxaVarnMapRegisters(record, &info, &record->RegisterWindowAddress, &record->RegisterWindowPhysicalAddress);
  if (VARN_HW* hw = _OxaVarnHw(handle); hw != nullptr) {
    // The hardware structure holds its own copy of the register address and would otherwise still
    // point at the earlier mapping.
    hw->register_base = reinterpret_cast<void*>(record->RegisterWindowAddress);
  }
  OXA_STATUS result = OXA_SUCCESS;
  // A failure here is logged but does not end the routine; identifying the flash next decides the
  // result.
  const OXA_STATUS stored = _OxaVarnStoreFlashAddress(record, &info);
  if (stored != OXA_SUCCESS) OxaDebugPrint(VARN_DEBUG_INIT, "_OxaVarnStoreFlashAddress failed 0x%X\n", stored);
  result = _OxaVarnMapAndIdFlash(record);
  if (result != OXA_SUCCESS) OxaDebugPrint(VARN_DEBUG_INIT, "_OxaVarnMapAndIdFlash\n");
  // The operations are set up again only for a flash that was identified, with
  // VARN_INIT_REGISTER_PATH masked out of the caller's flags. For MAC types above
  // VARN_OXA_MAC_YARVEL the flash operations are installed afterwards, so that the general setup
  // does not overwrite them.
  if (result == OXA_SUCCESS) {
    (void)_OxaVarnSetupFunctionPointers(record, init_flags & ~VARN_INIT_REGISTER_PATH);
    if (record->MacType > VARN_OXA_MAC_YARVEL) _OxaVarnInstallFlashOperations(record);
  }
  OxaDebugPrint(VARN_DEBUG_ENTRY_INIT, "_OxaReInitializeAdapter returning %x\n", result);
  return result;
}
