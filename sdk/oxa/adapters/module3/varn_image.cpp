// NVM image writes of the 10G module. Before a new image reaches the device,
// the words that belong to this adapter (its MAC addresses, the pointers to
// the flash modules already in its flash, the flash size code) are copied
// from the device into the image. Every image offset is checked against the
// image's word count: an image is outside input.
#include "sdk/oxa/adapters/module3/varn_image.h"

#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/adapters/module3/varn_type.h"
#include "sdk/oxa/src/deviceapi_status_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

constexpr const char kSource[] = "varn_image.cpp";
constexpr const char kEepromSource[] = "varn_eeprom";
constexpr std::uint32_t kEepromMask = 0x40000;
constexpr std::uint32_t kEepromErrorMask = 0x840000;
constexpr std::uint32_t kEntryMask = 0x10000;

// The order of these values matters: tests such as mac_type >= kFrandle and mac_type >= kMendo
// select whole ranges of controllers, so a new type must be given a number that falls into the
// right ranges.
constexpr std::uint64_t kSulvek = 0x30001;
constexpr std::uint64_t kFrandle = 0x30002;
constexpr std::uint64_t kYarvel = 0x30003;
constexpr std::uint64_t kMendo = 0x30004;
constexpr std::uint64_t kMendoEmX = 0x30005;
constexpr std::uint64_t kMendoEmA = 0x30006;

// Word addresses, not byte addresses, in the NVM. Apart from the Mendo swap word, these words hold
// the address of a further block, to be followed only when the value is a usable pointer.
constexpr std::uint32_t kWordConfigPointer = 6;
constexpr std::uint32_t kWordLanCore0 = 9;
constexpr std::uint32_t kWordLanCore1 = 10;
constexpr std::uint32_t kWordSan2 = 39;
constexpr std::uint32_t kWordSan = 40;
constexpr std::uint32_t kWordPortCopies = 55;
constexpr std::uint32_t kWordLanSwapMendo = 1;
// Bits 8 to 10 of word 0, the one part of that word that is carried over from the device into an
// image.
constexpr std::uint16_t kFlashSizeCodeMask = 0x0700;
constexpr OXA_STATUS kFlashImageBad = 0xC86A2010;

// Only the low 32 bits are compared with the constants above; the upper half of what OxaGetMacType
// returns is dropped.
std::uint64_t MacType(OXA_ADAPTER_HANDLE handle) { return OxaGetMacType(handle) & 0xFFFFFFFFu; }

// Both 0 and 0xFFFF mean that no block is present; 0xFFFF is also what erased flash reads as.
bool IsPointer(std::uint32_t word) { return word != 0 && word != 0xFFFF; }

// The function number is in bits 13 to 15 of the location word: 0x2000 gives function 1.
std::uint32_t PciFunction(OXA_ADAPTER_HANDLE handle) {
  return (OxaGetAdapterStructure(handle)->DeviceLocation.LocationWord >> 13) & 7u;
}

// A device word; any failure is an unreadable NVM.
OXA_STATUS DeviceWord(OXA_ADAPTER_HANDLE handle, std::uint32_t address, std::uint16_t* value) {
  *value = 0;
  // The detailed status is folded into one code here. Callers that need the original status use
  // OxaReadEeprom16 directly, as ReadDeviceAddress does.
  return OxaReadEeprom16(handle, address, value) == OXA_SUCCESS ? OXA_SUCCESS : OXA_STATUS_EEPROM_READ_FAILED;
}

// An image word, when the image holds it.
bool ImageWord(const std::uint16_t* image, std::uint32_t words, std::uint32_t address, std::uint16_t* value) {
  if (image == nullptr || address >= words) return false;
  *value = image[address];
  return true;
}

// A write past the end of the image is dropped without a report, so a block that runs over the end
// is copied only as far as it fits.
void SetImageWord(std::uint16_t* image, std::uint32_t words, std::uint32_t address, std::uint16_t value) {
  if (address < words) image[address] = value;
}

// Word addresses of the alternate address's three words, bytes 0-1, 2-3, 4-5.
void AlternatePositions(std::uint64_t mac_type, std::uint32_t offset, std::uint32_t position[3]) {
  // Mendo does not keep the three words in a row. With offset 0x104, bytes 0-1 are at 0x107, bytes
  // 2-3 at 0x104 and bytes 4-5 at 0x105; word 0x106 is not part of the address.
  if (mac_type == kMendo) {
    position[0] = offset + 3;
    position[1] = offset;
    position[2] = offset + 1;
  } else {
    position[0] = offset;
    position[1] = offset + 1;
    position[2] = offset + 2;
  }
}

// The lower-numbered byte goes into the low half of the word: bytes 0x00, 0x1B become 0x1B00.
// BytesOf is the exact inverse, and the two must change together or addresses come back with
// swapped bytes.
std::uint16_t WordOf(const std::uint8_t* address, std::uint32_t pair) {
  return static_cast<std::uint16_t>(address[2 * pair] | address[2 * pair + 1] << 8);
}

void BytesOf(std::uint16_t word, std::uint8_t* address, std::uint32_t pair) {
  address[2 * pair] = static_cast<std::uint8_t>(word);
  address[2 * pair + 1] = static_cast<std::uint8_t>(word >> 8);
}

// Three device words from first on into six address bytes.
OXA_STATUS ReadDeviceAddress(OXA_ADAPTER_HANDLE handle, std::uint32_t first, std::uint8_t* address) {
  for (std::uint32_t k = 0; k < 3; ++k) {
    std::uint16_t word = 0;
    const OXA_STATUS status = OxaReadEeprom16(handle, first + k, &word);
    // On failure the bytes already stored stay in the caller's buffer, so its contents count only
    // after OXA_SUCCESS.
    if (status != OXA_SUCCESS) return status;
    BytesOf(word, address, k);
  }
  return OXA_SUCCESS;
}

// Writes all three words; the first failure is the answer, so that an
// address of which any word did not take is never reported as written.
OXA_STATUS WriteDeviceAddress(OXA_ADAPTER_HANDLE handle, std::uint32_t first, const std::uint8_t* address) {
  OXA_STATUS status = OXA_SUCCESS;
  for (std::uint32_t k = 0; k < 3; ++k) {
    const OXA_STATUS written = OxaWriteEeprom16(handle, first + k, WordOf(address, k));
    if (status == OXA_SUCCESS) status = written;
  }
  return status;
}

// The word holding the LAN-swap flag and the flag's mask for the MAC type.
bool LanSwapWord(OXA_ADAPTER_HANDLE handle, std::uint16_t* word, std::uint16_t* mask) {
  const std::uint64_t mac_type = MacType(handle);
  std::uint16_t pointer = 0;
  // From Mendo on the flag is in a fixed word; below that it is in the sixth word of the block
  // named by the configuration pointer, which takes one more read.
  if (mac_type >= kMendo) {
    *mask = 0x8000;
    return OxaReadEeprom16(handle, kWordLanSwapMendo, word) == OXA_SUCCESS;
  }
  *mask = mac_type == kSulvek ? 0x400 : 0x8;
  if (OxaReadEeprom16(handle, kWordConfigPointer, &pointer) != OXA_SUCCESS) return false;
  return OxaReadEeprom16(handle, pointer + 5u, word) == OXA_SUCCESS;
}

// Holds for two Sulvek device ids only; _OxaVarnGetPortNumber then consults the configuration word
// instead of applying the plain LAN swap.
bool IsPortRuleSulvek(OXA_ADAPTER_HANDLE handle) {
  const std::uint16_t device = OxaGetAdapterStructure(handle)->DeviceId;
  return MacType(handle) == kSulvek &&
         (device == VARN_DEV_ID_SULVEK_OTHER_MEDIA_A || device == VARN_DEV_ID_SULVEK_OTHER_MEDIA_B);
}

// The LAN core pointer word of this port.
std::uint32_t LanCoreWord(OXA_ADAPTER_HANDLE handle) {
  return _OxaVarnGetPortNumber(handle) != 0 ? kWordLanCore1 : kWordLanCore0;
}

// Releases the data buffers as well as the array itself. Count must cover all records that own a
// buffer, not just those still in use.
void FreeBlocks(VARN_PROTECTED_BLOCK* blocks, std::uint32_t count) {
  if (blocks == nullptr) return;
  for (std::uint32_t i = 0; i < count; ++i) {
    OxaFreeMemory(blocks[i].data, kSource, __LINE__);
    blocks[i].data = nullptr;
  }
  OxaFreeMemory(blocks, kSource, __LINE__);
}

// Keeps the current blocks that the new image also has, with the same size.
OXA_STATUS MergeProtectedBlocks(OXA_ADAPTER_HANDLE handle, VARN_PROTECTED_BLOCK* blocks, std::uint16_t* count,
                                std::uint16_t* image, std::uint32_t words) {
  VARN_HW* hw = _OxaVarnHw(handle);
  std::uint16_t new_count = 0;
  // A first call without an array fetches only the number of blocks; the second call, further
  // down, fills the array allocated for that number. An image without protected blocks skips the
  // allocation, and then no current block is kept.
  if (varn_get_protected_blocks(hw, nullptr, &new_count, 0xFFFFFFFFu, image, words) != VARN_SUCCESS) {
    return OXA_STATUS_NOT_IMPLEMENTED;
  }
  OXA_STATUS status = OXA_SUCCESS;
  VARN_PROTECTED_BLOCK* fresh = nullptr;
  if (new_count != 0) {
    fresh = static_cast<VARN_PROTECTED_BLOCK*>(
        OxaAllocateMemory(new_count * static_cast<std::uint32_t>(sizeof(VARN_PROTECTED_BLOCK)), kSource, __LINE__));
    if (fresh == nullptr) return OXA_STATUS_BUFFER_TOO_SMALL;
    if (varn_get_protected_blocks(hw, fresh, &new_count, 0xFFFFFFFFu, image, words) != VARN_SUCCESS) {
      OxaDebugPrint(kEepromMask, "Error: Cannot read new EEPROM blocks!\n");
      status = OXA_STATUS_EEPROM_READ_FAILED;
    }
  }
  std::uint16_t kept = 0;
  for (std::uint16_t i = 0; status == OXA_SUCCESS && i < *count; ++i) {
    const VARN_PROTECTED_BLOCK* match = nullptr;
    for (std::uint16_t j = 0; j < new_count; ++j) {
      if (fresh[j].word_offset == blocks[i].word_offset) match = &fresh[j];
    }
    if (match == nullptr) continue;
    // A block of the same place but another size cannot take over the old contents, so the whole
    // merge fails rather than losing configuration data.
    if (match->size != blocks[i].size) {
      status = VARN_OXA_MERGE_FAILED;
      break;
    }
    // Packs the kept records towards the front of the same array. This works in place because kept
    // is never larger than i, so no record is overwritten before it has been looked at.
    blocks[kept++] = blocks[i];
  }
  if (status == OXA_SUCCESS) {
    *count = kept;
  } else {
    OxaDebugPrint(kEepromMask, "Cannot merge config data with new EEPROM image!\n");
  }
  OxaFreeMemory(fresh, kSource, __LINE__);
  return status;
}

}  // namespace

BOOLEAN _OxaVarnIsLanSwapped(OXA_ADAPTER_HANDLE handle) {
  std::uint16_t word = 0;
  std::uint16_t mask = 0;
  // An unreadable swap word counts as not swapped, so callers cannot tell a failed read from a
  // cleared flag.
  if (!LanSwapWord(handle, &word, &mask)) return FALSE;
  return (word & mask) != 0 ? TRUE : FALSE;
}

// Gives the LAN port behind this PCI function. Outside the two special Sulvek devices this is the
// function number itself, or its opposite when the LAN ports are swapped.
std::uint32_t _OxaVarnGetPortNumber(OXA_ADAPTER_HANDLE handle) {
  const std::uint32_t function = PciFunction(handle);
  if (IsPortRuleSulvek(handle)) {
    // Only function 0 needs the NVM; other functions are answered without a read.
    if (function != 0) return function;
    std::uint16_t pointer = 0;
    std::uint16_t word = 0;
    if (OxaReadEeprom16(handle, kWordConfigPointer, &pointer) != OXA_SUCCESS ||
        OxaReadEeprom16(handle, pointer + 5u, &word) != OXA_SUCCESS) {
      return function;
    }
    const bool swapped = _OxaVarnIsLanSwapped(handle) == TRUE;
    return (!swapped && (word & 0x400) != 0 && (word & 1) == 0) ? 1u : function;
  }
  if (_OxaVarnIsLanSwapped(handle) != TRUE) return function;
  // With swapped ports function 0 is port 1, and a nonzero function is port 0.
  return function == 0 ? 1u : 0u;
}

// Finds the first word of the alternate address block. A null image selects the device and its NVM
// size as the limit, words being ignored; otherwise the image and its word count are used. The
// answer OXA_STATUS_ADAPTER_FEATURE_UNSUPPORTED means that there is no such address, which
// _OxaVarnPreserveMacAddresses does not treat as an error.
OXA_STATUS _OxaVarnGetAlternateMacOffset(OXA_ADAPTER_HANDLE handle, const std::uint16_t* image,
                                         std::uint32_t words, std::uint32_t* offset) {
  std::uint32_t limit = 0;
  std::uint16_t pointer = 0;
  if (image != nullptr) {
    if (words <= kWordConfigPointer) return VARN_OXA_CONFIGURATION_FAILED;
    pointer = image[kWordConfigPointer];
    limit = words;
  } else {
    OXA_STATUS status = OxaGetEepromSize(handle, &limit);
    if (status != OXA_SUCCESS) return status;
    status = DeviceWord(handle, kWordConfigPointer, &pointer);
    if (status != OXA_SUCCESS) return status;
  }
  const std::uint64_t mac_type = MacType(handle);
  std::uint32_t at = 0;
  // The distance from the configuration block depends on the MAC type: a pointer of 0x100 gives
  // 0x111 on Frandle and Yarvel, and 0x104 on Mendo.
  if (mac_type == kFrandle || mac_type == kYarvel) {
    at = pointer + 17u;
  } else if (mac_type == kMendo) {
    at = pointer + 4u;
  } else {
    return OXA_STATUS_ADAPTER_FEATURE_UNSUPPORTED;
  }
  // No alternate address: an empty pointer, or one whose address words do
  // not all lie inside the NVM or image.
  const std::uint64_t last = std::uint64_t{at} + (mac_type == kMendo ? 3u : 2u);
  // The last word needed is at + 2, or at + 3 on Mendo because of its scattered layout. For
  // Frandle with pointer 0x100 that is 0x113, so the limit must be at least 0x114.
  if (!IsPointer(pointer) || pointer >= limit || last >= limit) {
    return OXA_STATUS_ADAPTER_FEATURE_UNSUPPORTED;
  }
  *offset = at;
  return OXA_SUCCESS;
}

// Reads from the image when one is given, else from the device, and puts the words back in address
// order through AlternatePositions. The buffer must hold six bytes and may be partly filled on
// failure.
OXA_STATUS _OxaVarnReadAlternateMacAddress(OXA_ADAPTER_HANDLE handle, const std::uint16_t* image,
                                           std::uint32_t words, std::uint8_t* address) {
  std::uint32_t offset = 0;
  const OXA_STATUS status = _OxaVarnGetAlternateMacOffset(handle, image, words, &offset);
  if (status != OXA_SUCCESS) return status;
  std::uint32_t position[3];
  AlternatePositions(MacType(handle), offset, position);
  for (std::uint32_t k = 0; k < 3; ++k) {
    std::uint16_t word = 0;
    if (image != nullptr) {
      if (!ImageWord(image, words, position[k], &word)) return OXA_STATUS_EEPROM_INDEX_OUT_OF_RANGE;
    } else {
      const OXA_STATUS read = OxaReadEeprom16(handle, position[k], &word);
      if (read != OXA_SUCCESS) return read;
    }
    BytesOf(word, address, k);
  }
  return OXA_SUCCESS;
}

// The image pointer also chooses the target: with null the words go straight into the device's
// NVM. The first failed device write ends the loop, so the words before it may already be changed.
OXA_STATUS _OxaVarnWriteAlternateMacAddress(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                            std::uint32_t words, const std::uint8_t* address) {
  std::uint32_t offset = 0;
  const OXA_STATUS status = _OxaVarnGetAlternateMacOffset(handle, image, words, &offset);
  if (status != OXA_SUCCESS) return status;
  std::uint32_t position[3];
  AlternatePositions(MacType(handle), offset, position);
  for (std::uint32_t k = 0; k < 3; ++k) {
    if (image != nullptr) {
      if (position[k] >= words) return OXA_STATUS_EEPROM_INDEX_OUT_OF_RANGE;
      image[position[k]] = WordOf(address, k);
    } else {
      const OXA_STATUS write = OxaWriteEeprom16(handle, position[k], WordOf(address, k));
      if (write != OXA_SUCCESS) return write;
    }
  }
  return OXA_SUCCESS;
}

// Copies the device's addresses into the image, block by block, following the pointers of each
// side separately because the same block may lie at different places in the two. The image must
// not be null: the alternate address step would then write to the device. An error can leave the
// image partly changed.
OXA_STATUS _OxaVarnPreserveMacAddresses(OXA_ADAPTER_HANDLE handle, std::uint16_t* image, std::uint32_t words) {
  const std::uint64_t mac_type = MacType(handle);
  // A device block that does not lie inside the device's NVM is no block.
  std::uint32_t device_words = 0;
  OXA_STATUS status = OxaGetEepromSize(handle, &device_words);
  if (status != OXA_SUCCESS) return OXA_STATUS_EEPROM_READ_FAILED;
  // LAN addresses of both ports.
  for (std::uint32_t pointer_word : {kWordLanCore0, kWordLanCore1}) {
    std::uint16_t image_pointer = 0;
    // An image without a block for this port has no place for the address, so the port is passed
    // over and this is not an error.
    if (!ImageWord(image, words, pointer_word, &image_pointer) || !IsPointer(image_pointer)) continue;
    std::uint16_t device_pointer = 0;
    status = DeviceWord(handle, pointer_word, &device_pointer);
    if (status != OXA_SUCCESS) return status;
    if (!IsPointer(device_pointer) || device_pointer + 3u >= device_words) continue;
    // The address starts one word after the pointer. With a device pointer of 0x200 and an image
    // pointer of 0x300, words 0x201 to 0x203 go to 0x301 to 0x303.
    for (std::uint32_t k = 1; k <= 3; ++k) {
      std::uint16_t word = 0;
      status = DeviceWord(handle, device_pointer + k, &word);
      if (status != OXA_SUCCESS) return status;
      SetImageWord(image, words, image_pointer + k, word);
    }
  }
  // Per-port copies are left blank for the firmware to refill.
  std::uint16_t copies = 0;
  if (mac_type >= kFrandle && ImageWord(image, words, kWordPortCopies, &copies) && IsPointer(copies)) {
    // Six words are two copies of three words, the slots that _OxaVarnWriteMacAddressToEeprom
    // fills at distance 3.
    for (std::uint32_t k = 0; k < 6; ++k) SetImageWord(image, words, copies + k, 0xFFFF);
  }
  // The alternate address, when the device has one and the image has room for it.
  if (mac_type == kFrandle || mac_type == kYarvel || mac_type == kMendo) {
    std::uint8_t address[6] = {};
    status = _OxaVarnReadAlternateMacAddress(handle, nullptr, 0, address);
    // Three outcomes are told apart: an address is copied, a missing one is passed over, and any
    // other status ends the work, since the device's address could not be determined. The copy's
    // own status is dropped because an image may have no room for it.
    if (status == OXA_SUCCESS) {
      (void)_OxaVarnWriteAlternateMacAddress(handle, image, words, address);
    } else if (status != OXA_STATUS_ADAPTER_FEATURE_UNSUPPORTED) {
      return OXA_STATUS_EEPROM_READ_FAILED;
    }
  }
  // SAN address block.
  std::uint16_t image_san = 0;
  if (mac_type >= kFrandle && ImageWord(image, words, kWordSan, &image_san) && IsPointer(image_san)) {
    std::uint16_t device_san = 0;
    status = DeviceWord(handle, kWordSan, &device_san);
    if (status != OXA_SUCCESS) return status;
    if (IsPointer(device_san) && device_san + 5u < device_words) {
      // Six words are taken from the pointer on, without skipping a first word as the LAN blocks
      // do; the bounds check above therefore reaches to device_san + 5.
      for (std::uint32_t k = 0; k < 6; ++k) {
        std::uint16_t word = 0;
        status = DeviceWord(handle, device_san + k, &word);
        if (status != OXA_SUCCESS) return status;
        SetImageWord(image, words, image_san + k, word);
      }
    }
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaVarnPreserveNvmPointerWords(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                           std::uint32_t words) {
  const OXA_EEPROM_INFO* info = OxaGetEepromInformation(handle);
  // For other kinds of NVM, or without any information, there is nothing to carry over and the
  // image stays as it is.
  if (info == nullptr || info->Kind != 2) return OXA_SUCCESS;
  const std::uint64_t mac_type = MacType(handle);
  // Four places are exactly enough: Yarvel uses 62, 15, 4 and 5, Mendo up to two module offsets
  // plus 4 and 5. Another entry needs a larger array.
  std::uint32_t list[4];
  std::uint32_t count = 0;
  if (mac_type == kYarvel) {
    list[count++] = 62;
    list[count++] = 15;
  } else if (mac_type >= kMendo) {
    // Modules 29 (free area) and 20 (firmware). The free-area size word
    // after the first stays the image's.
    for (OXA_FLASH_MODULE_ID id : {static_cast<OXA_FLASH_MODULE_ID>(29), static_cast<OXA_FLASH_MODULE_ID>(20)}) {
      std::uint32_t offset = 0;
      // A module whose pointer offset is not found is left out, and the image keeps its own words
      // for it.
      if (OxaGetFlashModulePointerOffset(handle, id, &offset) == OXA_SUCCESS) list[count++] = offset;
    }
  }
  if (mac_type != kMendoEmX && mac_type != kMendoEmA) list[count++] = 4;
  list[count++] = 5;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (list[i] >= words) continue;
    std::uint16_t word = 0;
    const OXA_STATUS status = DeviceWord(handle, list[i], &word);
    if (status != OXA_SUCCESS) return status;
    // Only usable device pointers replace the image's words. Where the device holds 0 or 0xFFFF,
    // the image's value stands.
    if (IsPointer(word)) image[list[i]] = word;
  }
  if (words >= 1) {
    std::uint16_t word = 0;
    const OXA_STATUS status = DeviceWord(handle, 0, &word);
    if (status != OXA_SUCCESS) return status;
    // Swaps in the size code and leaves the other bits to the image: 0x2A40 in the image and
    // 0x0441 on the device give 0x2C40.
    image[0] = static_cast<std::uint16_t>((image[0] & ~kFlashSizeCodeMask) | (word & kFlashSizeCodeMask));
  }
  return OXA_SUCCESS;
}

// Prepares the image in place, writes it as one buffer where that is possible, falls back to
// single words and finally renews the checksums. The caller's image is changed by this. When
// current is given it must hold as many words as are written, since it is compared index by index.
OXA_STATUS _OxaVarnWriteSharedEepromImage(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                          std::uint32_t words, BOOLEAN keep_image_mac,
                                          std::uint32_t keep_image_pointers, std::uint16_t* current) {
  if (!_OxaIsAdapterHandleValid(handle, kEepromSource, __LINE__)) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (image == nullptr) return OXA_STATUS_EEPROM_IMAGE_BAD;
  std::uint32_t size = 0;
  OXA_STATUS status = OxaGetEepromSize(handle, &size);
  if (status != OXA_SUCCESS) return status;
  // Every device word the preservation needs is read before anything is written.
  if (!keep_image_mac) {
    status = _OxaVarnPreserveMacAddresses(handle, image, words);
    if (status != OXA_SUCCESS) return status;
  }
  // The device's module pointers and flash size code go into the image on
  // every path, the secured parts' word-by-word one included: the modules in
  // its flash must stay reachable whatever the image names.
  if (keep_image_pointers == 0) {
    status = _OxaVarnPreserveNvmPointerWords(handle, image, words);
    if (status != OXA_SUCCESS) return status;
  }
  const std::uint64_t mac_type = MacType(handle);
  std::uint32_t n = words;
  // These two types with protection mode 0 do not try the buffer write. The status set here only
  // steers them into the word loop and is reset there.
  if ((mac_type == kMendoEmX || mac_type == kMendoEmA) && OxaGetFlashProtectionMode(handle) == 0) {
    status = OXA_STATUS_FEATURE_NOT_ENABLED;
  } else {
    // The buffer write covers no more than the NVM holds, so the rest of a longer image is left
    // out. An image shorter than the NVM leaves the words behind it unchanged.
    n = words < size ? words : size;
    (void)OxaUpdateEepromSizeWord(handle, image, n, 0);
    status = OxaWriteEepromBuffer16(handle, 0, n, image);
  }
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kEepromMask, "Writing EEPOM buffer did ont succeed, trying write by word\n");
    status = OXA_SUCCESS;
    for (std::uint32_t i = 0; i < n; ++i) {
      // Words that current already shows with the wanted value are skipped, which saves write
      // cycles; without current every word is written.
      if (current != nullptr && current[i] == image[i]) continue;
      status = OxaWriteEeprom16(handle, i, image[i]);
      if (status != OXA_SUCCESS) {
        OxaDebugPrint(kEepromErrorMask, "Writing EEPOM word failed, terminating the loop.\n");
        break;
      }
    }
  }
  // An image that did not land whole gets no checksum: a fresh checksum over
  // a mix of old and new words would pass it off as valid. The failure is
  // the answer, and writing the image again repairs it.
  if (status != OXA_SUCCESS) return status;
  return OxaUpdateAllEepromChecksums(handle);
}

// The usual entry: passing 0 for keep_image_pointers has the device's pointers and flash size code
// replace those of the image.
OXA_STATUS _OxaVarnWriteEepromImage(OXA_ADAPTER_HANDLE handle, std::uint16_t* image, std::uint32_t words,
                                    BOOLEAN keep_image_mac, std::uint16_t* current) {
  return _OxaVarnWriteSharedEepromImage(handle, image, words, keep_image_mac, 0, current);
}

// Builds the image in memory instead of on the device. The addresses are still read from the
// device, but the module pointers stay those of the image and no checksum is renewed. The source
// image is changed as well as the target.
OXA_STATUS _OxaVarnWriteEepromImageToBuffer(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                            std::uint32_t words, std::uint32_t keep_image_mac,
                                            std::uint16_t* target, std::uint32_t target_words) {
  if (handle == nullptr) return OXA_INVALID_PARAMETER;
  if (image == nullptr || target == nullptr) return OXA_STATUS_EEPROM_IMAGE_BAD;
  // Only the low byte counts as the flag, so 0x100 is the same as 0 and the device's addresses are
  // still copied in.
  if ((keep_image_mac & 0xFF) == 0) {
    const OXA_STATUS status = _OxaVarnPreserveMacAddresses(handle, image, words);
    if (status != OXA_SUCCESS) return status;
  }
  // The shorter of the two buffers sets the length; target words beyond it keep their contents.
  const std::uint32_t n = words < target_words ? words : target_words;
  (void)OxaUpdateEepromSizeWord(handle, image, n, 0);
  for (std::uint32_t i = 0; i < n; ++i) target[i] = image[i];
  return OXA_SUCCESS;
}

// Carries the protected blocks of the current contents into the new image and then, if write is 1,
// writes it. The steps are: list the blocks, drop those the new image lacks, read their contents
// from current, and put them into the image. Blocks passed in by the caller are freed here on
// every path, together with their data, so the caller must not use them afterwards.
OXA_STATUS OxaVarnWriteEepromImageKeepConfig(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                             std::uint32_t words, BOOLEAN write,
                                             std::uint16_t* current, std::uint32_t class_mask,
                                             void* caller_blocks, std::uint32_t caller_count) {
  OxaDebugPrint(kEntryMask, "Entering OxaVarnWriteEepromImageKeepConfig\n");
  auto* blocks = static_cast<VARN_PROTECTED_BLOCK*>(caller_blocks);
  std::uint16_t count = static_cast<std::uint16_t>(caller_blocks != nullptr ? caller_count : 0);
  // The merge can lower count, so the original number of records is remembered separately for
  // FreeBlocks.
  std::uint32_t allocated = count;  // records whose buffers are freed at the end
  if (image == nullptr) {
    FreeBlocks(blocks, allocated);
    return OXA_STATUS_EEPROM_IMAGE_BAD;
  }
  VARN_HW* hw = _OxaVarnHw(handle);
  OXA_STATUS status = OXA_SUCCESS;
  // Listing and merging happen only when the caller brought no blocks; a caller's list is used as
  // it is, without a comparison with the new image.
  if (blocks == nullptr) {
    if (varn_get_protected_blocks(hw, nullptr, &count, class_mask, current, words) != VARN_SUCCESS) {
      return OXA_STATUS_NOT_IMPLEMENTED;
    }
    if (count != 0) {
      blocks = static_cast<VARN_PROTECTED_BLOCK*>(
          OxaAllocateMemory(count * static_cast<std::uint32_t>(sizeof(VARN_PROTECTED_BLOCK)), kSource, __LINE__));
      if (blocks == nullptr) return OXA_STATUS_BUFFER_TOO_SMALL;
      allocated = count;
      if (varn_get_protected_blocks(hw, blocks, &count, class_mask, current, words) != VARN_SUCCESS) {
        OxaDebugPrint(kEepromMask, "Error: Cannot read current EEPROM blocks!\n");
        status = OXA_STATUS_EEPROM_READ_FAILED;
      }
      if (status == OXA_SUCCESS) {
        status = MergeProtectedBlocks(handle, blocks, &count, image, words);
        if (status != OXA_SUCCESS) OxaDebugPrint(kEepromMask, "Cannot merge config data with new EEPROM image!\n");
      }
    }
  }
  // A separate pass clears all data pointers before the first allocation, so that if a later
  // allocation fails, the records not yet reached hold null.
  for (std::uint16_t i = 0; status == OXA_SUCCESS && i < count; ++i) blocks[i].data = nullptr;
  for (std::uint16_t i = 0; status == OXA_SUCCESS && i < count; ++i) {
    // Sizes are counted in words, so the buffer takes twice as many bytes. A block of size 0 may
    // get a null buffer without that being a failure.
    blocks[i].data = static_cast<std::uint16_t*>(OxaAllocateMemory(blocks[i].size * 2, kSource, __LINE__));
    if (blocks[i].data == nullptr && blocks[i].size != 0) status = OXA_STATUS_BUFFER_TOO_SMALL;
  }
  if (status == OXA_SUCCESS && count != 0) {
    if (varn_read_protected_blocks(hw, blocks, count, current, words) != VARN_SUCCESS) {
      OxaDebugPrint(kEepromMask, "Error: Cannot read current EEPROM blocks content!\n");
      status = OXA_STATUS_EEPROM_READ_FAILED;
    } else if (varn_write_protected_blocks(hw, blocks, count, image, words) != VARN_SUCCESS) {
      OxaDebugPrint(kEepromMask, "Error: Cannot write current EEPROM blocks content!\n");
      status = OXA_STATUS_EEPROM_READ_FAILED;
    }
  }
  // With write other than 1 the merged image is only left in the caller's buffer and the device is
  // not written.
  if (status == OXA_SUCCESS && write == 1) status = OxaWriteEepromImage(handle, image, words, TRUE, current);
  FreeBlocks(blocks, allocated);
  return status;
}

// Each kind of address has its own place and path: LAN follows this port's core pointer and skips
// one word, SAN is left to the varn library, the alternate address goes through its own reader,
// and the port copies lie in a table of three-word entries.
OXA_STATUS _OxaVarnReadMacAddressFromEeprom(OXA_ADAPTER_HANDLE handle, std::uint32_t kind,
                                            std::uint8_t* address) {
  if (address == nullptr) return OXA_INVALID_PARAMETER;
  std::uint16_t pointer = 0;
  OXA_STATUS status = OXA_SUCCESS;
  switch (kind) {
    case VARN_MAC_KIND_LAN:
      status = OxaReadEeprom16(handle, LanCoreWord(handle), &pointer);
      if (status != OXA_SUCCESS) return status;
      return ReadDeviceAddress(handle, pointer + 1u, address);
    case VARN_MAC_KIND_SAN:
      return varn_get_san_mac_addr(_OxaVarnHw(handle), address) == VARN_SUCCESS ? OXA_SUCCESS
                                                                         : OXA_STATUS_ADAPTER_FEATURE_UNSUPPORTED;
    case VARN_MAC_KIND_ALTERNATE:
      return _OxaVarnReadAlternateMacAddress(handle, nullptr, 0, address);
    case VARN_MAC_KIND_PORT_COPY:
      status = OxaReadEeprom16(handle, kWordPortCopies, &pointer);
      if (status != OXA_SUCCESS) return status;
      // The table is indexed by PCI function: function 0 reads the first three words, other
      // functions the next three.
      return ReadDeviceAddress(handle, pointer + (PciFunction(handle) != 0 ? 3u : 0u), address);
    default:
      return OXA_STATUS_ADAPTER_FEATURE_UNSUPPORTED;
  }
}

OXA_STATUS _OxaVarnWriteMacAddressToEeprom(OXA_ADAPTER_HANDLE handle, std::uint32_t kind,
                                           std::uint8_t* address) {
  if (address == nullptr) return OXA_INVALID_PARAMETER;
  const std::uint64_t mac_type = MacType(handle);
  std::uint16_t pointer = 0;
  // The SAN address is stored in two places, and the second is attempted even when the first
  // failed. The first failure is what the caller gets; an absent second block is no failure.
  if (kind == VARN_MAC_KIND_SAN) {
    OXA_STATUS result = OXA_SUCCESS;
    if (varn_set_san_mac_addr(_OxaVarnHw(handle), address) != VARN_SUCCESS) result = OXA_STATUS_ADAPTER_FEATURE_UNSUPPORTED;
    if (OxaReadEeprom16(handle, kWordSan2, &pointer) == OXA_SUCCESS && IsPointer(pointer)) {
      const OXA_STATUS status =
          WriteDeviceAddress(handle, pointer + (PciFunction(handle) == 1 ? 4u : 1u), address);
      if (result == OXA_SUCCESS) result = status;
    }
    return result;
  }
  if (kind == VARN_MAC_KIND_LAN) {
    OXA_STATUS status = OxaReadEeprom16(handle, LanCoreWord(handle), &pointer);
    if (status != OXA_SUCCESS) return status;
    // This write decides the result. The alternate address and the port copy below are further
    // copies, and their failures are not reported.
    status = WriteDeviceAddress(handle, pointer + 1u, address);
    const std::uint32_t port = _OxaVarnGetPortNumber(handle);
    // On Frandle the alternate address follows port 0, and only after the main address has been
    // written completely.
    if (mac_type == kFrandle && status == OXA_SUCCESS && port == 0) {
      (void)_OxaVarnWriteAlternateMacAddress(handle, nullptr, 0, address);
    }
    if (mac_type == kSulvek) return status;
    std::uint16_t copies = 0;
    if (OxaReadEeprom16(handle, kWordPortCopies, &copies) == OXA_SUCCESS && IsPointer(copies)) {
      // Turns the port back into the PCI function, by which the copies are read. With swapped
      // ports function 0 is port 1 and gets slot 0; function 1 is port 0 and gets slot 1, at
      // copies + 3.
      const std::uint32_t slot = _OxaVarnIsLanSwapped(handle) == TRUE ? (port != 1 ? 1u : 0u) : port;
      (void)WriteDeviceAddress(handle, copies + 3u * slot, address);
    }
    return status;
  }
  if (kind == VARN_MAC_KIND_ALTERNATE) return _OxaVarnWriteAlternateMacAddress(handle, nullptr, 0, address);
  return OXA_STATUS_ADAPTER_FEATURE_UNSUPPORTED;
}

OXA_STATUS _OxaVarnGetMacAddressOffset(OXA_ADAPTER_HANDLE handle, std::uint32_t kind, std::uint32_t* out,
                                       std::uint32_t unused) {
  (void)unused;
  if (out == nullptr) return OXA_INVALID_PARAMETER;
  if (kind != VARN_MAC_KIND_ALTERNATE) return OXA_STATUS_ADAPTER_FEATURE_UNSUPPORTED;
  // What arrives in out is the alternate address itself, six bytes, so out must point to room for
  // at least two 32-bit words.
  return _OxaVarnReadAlternateMacAddress(handle, nullptr, 0, reinterpret_cast<std::uint8_t*>(out));
}

// ---- manageability and firmware section checksums ----

namespace {

constexpr std::uint32_t kWordFirmwarePointer = 15;
constexpr std::uint32_t kBankWords = 2048;
// Entry numbers relative to the firmware base that are checked on Sulvek, Frandle and Yarvel; the
// numbers between them are passed over.
constexpr std::uint32_t kOlderEntries[] = {0, 5, 6, 7, 8, 10};
constexpr std::uint32_t kYarvelModuleEntry = 6;

// Word address of the firmware area that a firmware pointer names.
std::uint32_t FirmwareBase(std::uint16_t pointer) {
  // With bit 15 set the rest counts in units of 2048 words: 0x8003 gives 3 * 2048 = 6144. Without
  // it the pointer is already a word address.
  return (pointer & 0x8000) != 0 ? (pointer & 0x7FFFu) * kBankWords : pointer;
}

// Where a section of the Yarvel module entry lies: a Shadow RAM bank or
// image (words), or the device (words null).
struct SectionHolder {
  std::uint16_t* words = nullptr;
  std::uint32_t count = 0;
};

OXA_STATUS HolderWord(OXA_ADAPTER_HANDLE handle, const SectionHolder& holder, std::uint32_t address,
                      std::uint16_t* value) {
  // Lets the CRC code read a section the same way from the device or from memory. Only the memory
  // case is checked against count; for the device the status of the read is passed on.
  if (holder.words == nullptr) return OxaReadEeprom16(handle, address, value);
  if (address >= holder.count) return OXA_STATUS_EEPROM_INDEX_OUT_OF_RANGE;
  *value = holder.words[address];
  return OXA_SUCCESS;
}

// The pointer word of the Yarvel module entry: from the area when one is
// given, else from the device, or its flash beyond the EEPROM.
OXA_STATUS YarvelPointerWord(OXA_ADAPTER_HANDLE handle, const std::uint16_t* area, std::uint32_t area_words,
                             std::uint32_t address, std::uint16_t* pointer) {
  if (area != nullptr) {
    if (address >= area_words) return OXA_STATUS_MANAGEABILITY_CRC_FAILED;
    *pointer = area[address];
    return OXA_SUCCESS;
  }
  std::uint32_t eeprom_words = 0;
  (void)OxaGetEepromSize(handle, &eeprom_words);
  // Addresses beyond the EEPROM are read from flash, which is addressed in bytes, hence the
  // doubling. A failed size query leaves 0, which sends the address to the flash branch.
  if (address < eeprom_words) {
    return OxaReadEeprom16(handle, address, pointer) == OXA_SUCCESS ? OXA_SUCCESS
                                                                    : OXA_STATUS_MANAGEABILITY_CRC_FAILED;
  }
  std::uint32_t flash_size = 0;
  (void)OxaGetFlashSize(handle, &flash_size);
  // The last byte needed is address * 2 + 1. The sum is formed in 64 bits, since doubling a large
  // address in 32 bits could wrap and pass the test. An unknown flash size of 0 refuses every
  // address.
  if (std::uint64_t{address} * 2 + 2 > flash_size) return OXA_INVALID_PARAMETER;
  return OxaReadFlash16(handle, address * 2, pointer) == OXA_SUCCESS ? OXA_SUCCESS
                                                                     : OXA_STATUS_MANAGEABILITY_CRC_FAILED;
}

// The manageability check of the Yarvel module entry: the pointer lies in
// the firmware area, the section it names in the Shadow RAM.
OXA_STATUS YarvelCheckModuleCrc(OXA_ADAPTER_HANDLE handle, const std::uint16_t* area, std::uint32_t area_words,
                                std::uint32_t pointer_address, const SectionHolder& holder, bool update) {
  std::uint16_t pointer = 0;
  OXA_STATUS status = YarvelPointerWord(handle, area, area_words, pointer_address, &pointer);
  if (status != OXA_SUCCESS) return status;
  // No section to check counts as success, while an erased pointer is an error; elsewhere in these
  // checks both are treated as no pointer.
  if (pointer == 0) return OXA_SUCCESS;
  if (pointer == 0xFFFF) return OXA_STATUS_EEPROM_READ_FAILED;
  std::uint16_t first = 0;
  if (HolderWord(handle, holder, pointer, &first) != OXA_SUCCESS) return OXA_STATUS_EEPROM_READ_FAILED;
  // The low byte of the first word is the section's length in words, counting that word itself;
  // the high byte is the stored CRC.
  const std::uint32_t length = first & 0xFFu;
  std::uint8_t crc = 0;
  for (std::uint32_t k = 0; k < length; ++k) {
    std::uint16_t word = first;
    if (k != 0 && HolderWord(handle, holder, pointer + k, &word) != OXA_SUCCESS) {
      return OXA_STATUS_MANAGEABILITY_CRC_FAILED;
    }
    // The CRC byte itself (high byte of the first word) counts as 0.
    if (k == 0) word &= 0xFF;
    // The CRC runs over the low byte of each word first. With a length of 0 the loop does not run
    // and the CRC stays 0.
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8)};
    crc = _OxaCrc8(crc, bytes, 2);
  }
  if (!update) return crc == (first >> 8) ? OXA_SUCCESS : OXA_STATUS_MANAGEABILITY_CRC_INVALID;
  // The length byte is kept and only the CRC byte replaced: CRC 0xAB with length 0x10 is stored as
  // 0xAB10. Since the CRC byte was counted as 0, storing it does not change the result of a later
  // check.
  const auto stored = static_cast<std::uint16_t>(crc << 8 | (first & 0xFF));
  if (holder.words != nullptr) {
    holder.words[pointer] = stored;
    return OXA_SUCCESS;
  }
  return OxaWriteEeprom16(handle, pointer, stored) == OXA_SUCCESS ? OXA_SUCCESS : OXA_STATUS_EEPROM_WRITE_FAILURE;
}

}  // namespace

// Checks the section checksums, or rewrites them when update is exactly 1. Depending on image, the
// work is done on the device, on an EEPROM image or, for Yarvel, on a whole flash image. The first
// failing section ends the call, so in an update the sections before it may already be rewritten.
OXA_STATUS _OxaVarnUpdateManageabilityChecksums(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                                std::uint32_t words, BOOLEAN update) {
  const std::uint64_t mac_type = MacType(handle);
  const bool write = update == 1;
  std::uint16_t* area = image;
  std::uint32_t area_words = words;
  std::uint32_t base = 0;
  SectionHolder holder;
  // More words than one bank mark the image as a whole flash image. It must then hold both banks,
  // because either of them may be the valid one.
  if (mac_type == kYarvel && image != nullptr && words > kBankWords) {
    // A whole flash image: the valid Shadow RAM bank names the firmware area.
    if (words < 2 * kBankWords) return OXA_STATUS_EEPROM_IMAGE_BAD;
    std::uint32_t bank = 0;
    // A bank is valid when bits 6 and 7 of its first word read 01. Bank 0 wins if both are valid.
    if ((image[0] & 0xC0) == 0x40) {
      bank = 0;
    } else if ((image[kBankWords] & 0xC0) == 0x40) {
      bank = kBankWords;
    } else {
      return OXA_STATUS_EEPROM_IMAGE_BAD;
    }
    const std::uint16_t pointer = image[bank + kWordFirmwarePointer];
    // Inside a flash image the firmware pointer must be in the 2048-word form; a plain word
    // address is refused.
    if (!IsPointer(pointer) || (pointer & 0x8000) == 0) return OXA_STATUS_EEPROM_IMAGE_BAD;
    const std::uint32_t first = FirmwareBase(pointer);
    const std::uint32_t span = ((image[bank] >> 8) & 7u) == 4 ? 0x10000u : 0x20000u;
    // The first comparison protects the subtraction from wrapping. With pointer 0x8002 and size
    // code 4, first is 4096 and the image needs at least 4096 + 65536 = 69632 words.
    if (first > words || words - first < span) return kFlashImageBad;
    // The area now begins at the firmware itself, so base stays 0 and entries are counted from its
    // start. The section named by the module entry is in the bank, which is why the holder points
    // there.
    area = image + first;
    area_words = span;
    holder.words = image + bank;
    holder.count = kBankWords;
  } else {
    std::uint16_t pointer = 0;
    if (image != nullptr) {
      if (words <= kWordFirmwarePointer) return OXA_STATUS_EEPROM_INDEX_OUT_OF_RANGE;
      pointer = image[kWordFirmwarePointer];
      holder.words = image;
      holder.count = words;
    } else {
      const OXA_STATUS status = OxaReadEeprom16(handle, kWordFirmwarePointer, &pointer);
      if (status != OXA_SUCCESS) return status;
    }
    // An NVM or image without firmware has no sections to check, which is a success.
    if (!IsPointer(pointer)) return OXA_SUCCESS;
    base = FirmwareBase(pointer);
  }

  if (mac_type >= kSulvek && mac_type <= kYarvel) {
    for (std::uint32_t entry : kOlderEntries) {
      const OXA_STATUS status =
          mac_type == kYarvel && entry == kYarvelModuleEntry
              ? YarvelCheckModuleCrc(handle, area, area_words, base + entry, holder, write)
              : _OxaGenericCheckManageabilityCrc(handle, area, area_words, base + entry, write ? 1 : 0);
      if (status != OXA_SUCCESS) return status;
    }
    return OXA_SUCCESS;
  }
  // MAC types outside the known range have no checksums handled here and succeed without a check.
  if (mac_type < kMendo || mac_type > kMendoEmA) return OXA_SUCCESS;
  // Entry 0 is the section at the base; entries 1 .. last hold offsets of
  // further sections, read from the device.
  const std::uint32_t last = mac_type == kMendo ? 7u : 8u;
  std::uint32_t start[9];
  bool present[9] = {};
  start[0] = base;
  present[0] = true;
  // All offsets are read before the first section is checked, so a failed read ends the call
  // before any checksum is rewritten.
  for (std::uint32_t entry = 1; entry <= last; ++entry) {
    std::uint16_t value = 0;
    const OXA_STATUS status = OxaReadEeprom16(handle, base + entry, &value);
    if (status != OXA_SUCCESS) return status;
    present[entry] = IsPointer(value);
    // An offset counts from the word that holds it: base 0x1800, entry 2 and value 0x40 give
    // 0x1842.
    start[entry] = base + entry + value;
  }
  for (std::uint32_t entry = 0; entry <= last; ++entry) {
    if (!present[entry]) continue;
    const OXA_STATUS status =
        _OxaGenericCheckFirmwareCrc(handle, area, area_words, start[entry] & 0xFFFFu, write ? 1 : 0);
    if (status != OXA_SUCCESS) return status;
  }
  return OXA_SUCCESS;
}
