// The preserved-field area (PFA) of the 100G adapter's Shadow RAM: TLV
// searches in a buffer, on the device and in images, the PFA checksum of an
// image, and the MAC addresses the PFA holds (where each kind and index
// lies, reading them, copying the device's into an image).
#include <cstring>

#include "sdk/oxa/adapters/module7/norl_eeprom.h"
#include "sdk/oxa/adapters/module7/norl_flash.h"
#include "sdk/oxa/adapters/module7/norl_flash_write.h"
#include "sdk/oxa/adapters/module7/norl_i.h"
#include "sdk/oxa/adapters/module7/norl_mac.h"
#include "sdk/oxa/adapters/module7/norl_nvm.h"
#include "sdk/oxa/adapters/module7/norl_osdep.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

constexpr const char kSource[] = "norl_pfa.cpp";
constexpr std::uint32_t kMask = NORL_DEBUG_EEPROM;
// This Shadow RAM word holds the word offset at which the PFA starts.
constexpr std::uint16_t kPfaPointerWord = 0x40;
constexpr std::uint16_t kPfaChecksumTlv = 0x3F;
constexpr std::uint16_t kSerialMacPointerWord = 7;
constexpr OXA_STATUS kFeatureNotSupported = 0xC86A2026;
// The chunk size is passed to the firmware read as 16 bits, so this value has to stay below 65536.
constexpr std::uint32_t kReadChunkBytes = 4096;

bool PointerNotSet(std::uint16_t pointer) { return pointer == 0 || pointer == 0x7FFF || pointer == 0xFFFF; }
// With both values refused, a usable length is 1 to 0xFFFE words, and the byte count 2 * length
// fits easily in 32 bits.
bool LengthNotSet(std::uint16_t length) { return length == 0 || length == 0xFFFF; }

// Describes how one kind of MAC address is laid out in its PFA submodule.
struct MacKind {
  std::uint16_t tlv;
  // Distance in words from one address to the next. An address itself takes three words, so a
  // value of 4 leaves one word after each.
  std::uint32_t words;
  // Highest index accepted, itself included: 20 means 21 addresses.
  std::uint32_t last_index;
  // Set for kinds that exist only on adapters whose family reports a nonzero i2c_topology_mode.
  bool needs_i2c;
};

// Several kinds share one submodule, for example 0, 3 and 4. Kind 6 has no row because
// _OxaNorlReadMacAddressByIndex serves it by a separate call; for it and unknown kinds the result
// is false and out is left as it was.
bool KindOf(std::uint32_t kind, MacKind* out) {
  switch (kind) {
    case 0:
    case 3:
    case 4:
      *out = {0x10F, 4, 20, false};
      return true;
    case 1:
      *out = {0x28, 3, 7, true};
      return true;
    case 2:
    case 7:
      *out = {0x110, 3, 31, false};
      return true;
    case 5:
      *out = {0x133, 4, 0, false};
      return true;
    case 8:
      *out = {0x39, 3, 7, true};
      return true;
    case 9:
      *out = {0x11E, 3, 59, false};
      return true;
    default:
      return false;
  }
}

// The PFA's words, read from the image, the word source (blank flash) or
// the firmware's Shadow RAM. The caller frees them.
OXA_STATUS CopyPfa(OXA_ADAPTER_HANDLE handle, std::uint16_t pointer, std::uint16_t length, std::uint16_t* image,
                   std::uint32_t count, std::uint16_t** out) {
  auto* words = static_cast<std::uint16_t*>(OxaAllocateMemory(2u * length, kSource, __LINE__));
  if (words == nullptr) return NORL_OXA_BUFFER_TOO_SMALL;
  OXA_STATUS status = OXA_SUCCESS;
  // An image or a blank flash is read word by word. Otherwise the firmware is asked for large
  // blocks, which needs an open access bracket.
  if (image != nullptr || OxaGetFlashProtectionMode(handle) == NORL_FLASH_BLANK) {
    for (std::uint32_t i = 0; i < length && status == OXA_SUCCESS; ++i) {
      status = _OxaNorlReadNvmWord(handle, pointer + i, &words[i], image, count);
    }
  } else {
    NORL_ACCESS_BRACKET bracket{};
    status = _OxaNorlOpenAccessBracket(handle, FALSE, &bracket);
    if (status == OXA_SUCCESS) {
      // The firmware's bytes land directly in the word buffer and are turned into words in place
      // afterwards.
      auto* bytes = reinterpret_cast<std::uint8_t*>(words);
      const std::uint32_t total = 2u * length;
      for (std::uint32_t done = 0; done < total && status == OXA_SUCCESS;) {
        const std::uint32_t chunk = total - done < kReadChunkBytes ? total - done : kReadChunkBytes;
        // The firmware read takes byte offsets, hence the doubled pointer. The flag after the
        // buffer is true only for the last chunk: 3000 words are 6000 bytes, read as 4096 and then
        // 1904 with the flag set.
        if (norl_aq_read_nvm(_OxaNorlHw(handle), 0, 2u * pointer + done, static_cast<std::uint16_t>(chunk),
                             bytes + done, done + chunk >= total, true, nullptr) != NORL_SUCCESS) {
          status = NORL_OXA_FLASH_READ_FAILED;
        }
        done += chunk;
      }
      for (std::uint32_t i = 0; i < length; ++i) {
        // Both bytes are read before the word over them is stored, so the conversion works in
        // place. Words are low byte first whatever the host's byte order.
        words[i] = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
      }
      // Reached after a failed read too, so an opened bracket is closed on both outcomes.
      _OxaNorlCloseAccessBracket(handle, &bracket);
    }
  }
  // The buffer is released here on failure and out is set only on success, so a caller frees
  // nothing when it gets an error.
  if (status != OXA_SUCCESS) {
    OxaFreeMemory(words, kSource, __LINE__);
    return status;
  }
  *out = words;
  return OXA_SUCCESS;
}

}  // namespace

// ---- PFA ----

OXA_STATUS _OxaNorlFindPfaSubmoduleOffsetInBuffer(OXA_ADAPTER_HANDLE, std::uint16_t type, std::uint16_t* pfa,
                                                  std::uint16_t length, std::uint16_t* offset) {
  OxaDebugPrint(kMask, "Entering %s SubmoduleId %X.\n", "_OxaNorlFindPfaSubmoduleOffsetInBuffer", type);
  // The offset given back counts words from the start of the PFA and points at the submodule's
  // data, so the word before it is the submodule's length. Callers rely on that when they read
  // offset - 1.
  if (offset == nullptr) return OXA_INVALID_PARAMETER;
  *offset = 0;
  if (pfa == nullptr || length == 0) return OXA_INVALID_PARAMETER;
  // Each TLV: type, length, data; it belongs to the PFA when its length
  // word does, and counts only when its data ends inside the PFA.
  std::uint32_t at = 1;
  // The search starts at word 1 because word 0 is the PFA's own length. For {7, 0x10, 1, 0xAA,
  // 0x3F, 1, 0x1234} and type 0x3F it looks at words 1 and 4 and returns 6. Each step moves on by
  // at least two words, so a zero length can't stall it.
  while (at + 1 < length) {
    const std::uint32_t data = at + 2;
    const std::uint32_t words = pfa[at + 1];
    if (pfa[at] == type) {
      // A matching submodule that runs past the end fails the search at once; later entries of the
      // same type aren't tried. Data that ends exactly at length is accepted.
      if (data + words > length) return NORL_OXA_EEPROM_IMAGE_BAD;
      *offset = static_cast<std::uint16_t>(data);
      return OXA_SUCCESS;
    }
    at = data + words;
  }
  return NORL_OXA_EEPROM_IMAGE_BAD;
}

OXA_STATUS _OxaNorlFindPfaSubmoduleInBuffer(OXA_ADAPTER_HANDLE handle, std::uint16_t type, std::uint16_t* pfa,
                                            std::uint16_t length, std::uint16_t** data,
                                            std::uint32_t* data_length) {
  if (type == 0xFFFF || data_length == nullptr) {
    OxaDebugPrint(kMask, "Invalid argument\n");
    return OXA_INVALID_PARAMETER;
  }
  if (pfa == nullptr || length == 0) {
    OxaDebugPrint(kMask, "PFA buffer not provided\n");
    return OXA_INVALID_PARAMETER;
  }
  std::uint16_t offset = 0;
  const OXA_STATUS status = OxaFindPfaSubmoduleOffsetInBuffer(handle, type, pfa, length, &offset);
  if (status != OXA_SUCCESS) return status;
  // The caller gets a pointer into its own PFA buffer, not a copy, so it is good only as long as
  // that buffer. Passing null for data asks for the length alone.
  if (data != nullptr) *data = pfa + offset;
  *data_length = pfa[offset - 1];
  return OXA_SUCCESS;
}

// Reads the PFA's length and, when copy is given, its words. The buffer must hold the full length,
// so callers ask once with a null copy to learn the size and then again with a buffer. The PFA
// pointer itself isn't returned.
OXA_STATUS _OxaNorlGetPfaOffsetAndSize(OXA_ADAPTER_HANDLE handle, std::uint16_t* image, std::uint32_t count,
                                       std::uint16_t* length, std::uint16_t* copy) {
  if (length == nullptr) return OXA_INVALID_PARAMETER;
  std::uint16_t pointer = 0;
  OXA_STATUS status = _OxaNorlReadNvmWord(handle, kPfaPointerWord, &pointer, image, count);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kMask, "Can't read PFA offset\n");
    return status;
  }
  if (PointerNotSet(pointer)) {
    OxaDebugPrint(kMask, "ERROR: PFA pointer is not set\n");
    return NORL_OXA_EEPROM_IMAGE_BAD;
  }
  std::uint16_t words = 0;
  status = _OxaNorlReadNvmWord(handle, pointer, &words, image, count);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kMask, "Can't read PFA offset\n");
    return status;
  }
  if (LengthNotSet(words)) {
    OxaDebugPrint(kMask, "ERROR: PFA size is not set\n");
    return NORL_OXA_EEPROM_IMAGE_BAD;
  }
  if (copy != nullptr) {
    // The copy begins at the pointer, so copy[0] is the length word and submodule offsets apply to
    // it directly. After a failure part of the buffer may already be filled.
    for (std::uint32_t i = 0; i < words; ++i) {
      status = _OxaNorlReadNvmWord(handle, pointer + i, &copy[i], image, count);
      if (status != OXA_SUCCESS) return status;
    }
  }
  *length = words;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaNorlGetPfaSubmoduleOffset(OXA_ADAPTER_HANDLE handle, std::uint32_t type, std::uint16_t* image,
                                         std::uint32_t count, std::uint32_t* offset) {
  if (offset == nullptr) return OXA_INVALID_PARAMETER;
  std::uint16_t pointer = 0;
  std::uint16_t length = 0;
  OXA_STATUS status = _OxaNorlReadNvmWord(handle, kPfaPointerWord, &pointer, image, count);
  // The length is read only through a usable pointer. An unset pointer leaves the status at
  // success here and gets its own error below, apart from a real read failure.
  if (status == OXA_SUCCESS && !PointerNotSet(pointer)) {
    status = _OxaNorlReadNvmWord(handle, pointer, &length, image, count);
  }
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kMask, "Can't read PFA offset from device.\n");
    return status;
  }
  if (PointerNotSet(pointer)) {
    OxaDebugPrint(kMask, "ERROR: PFA pointer is not set\n");
    return NORL_OXA_EEPROM_IMAGE_BAD;
  }
  if (LengthNotSet(length)) {
    OxaDebugPrint(kMask, "ERROR: PFA size is not set\n");
    return NORL_OXA_EEPROM_IMAGE_BAD;
  }
  std::uint16_t* pfa = nullptr;
  status = CopyPfa(handle, pointer, length, image, count, &pfa);
  if (status != OXA_SUCCESS) return status;
  std::uint16_t data = 0;
  // The search result is relative to the PFA, so the pointer is added to make it a Shadow RAM word
  // offset: a PFA at 0x1000 with data at 6 gives 0x1006.
  status = OxaFindPfaSubmoduleOffsetInBuffer(handle, static_cast<std::uint16_t>(type), pfa, length, &data);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kMask, "There is no such section in PFA. \n");
  } else {
    *offset = static_cast<std::uint32_t>(pointer) + data;
  }
  OxaFreeMemory(pfa, kSource, __LINE__);
  return status;
}

OXA_STATUS _OxaNorlReadPfaSubmodule(OXA_ADAPTER_HANDLE handle, std::uint32_t type, std::uint16_t* image,
                                    std::uint32_t count, std::uint16_t* value) {
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t offset = 0;
  const OXA_STATUS status = OxaGetPfaSubmoduleOffset(handle, type, image, count, &offset);
  if (status != OXA_SUCCESS) return status;
  // The value read is the submodule's length word, which lies just before its data, and not the
  // data itself. With data at 0x1006 it is word 0x1005.
  return _OxaNorlReadNvmWord(handle, offset - 1, value, image, count);
}

// Recomputes the PFA checksum of module 0 in a combo image. The work is done on word copies of the
// module and its PFA; only the two checksum bytes are written back.
OXA_STATUS _OxaNorlUpdateChecksumInBuffer(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t size) {
  std::uint8_t* module = nullptr;
  std::uint32_t module_size = 0;
  OXA_STATUS status = _OxaNorlGetModuleFromComboImage(handle, 0, image, size, &module, &module_size);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kMask, "ERROR: Failed to get active ShadowRam\n");
    return status;
  }
  const std::uint32_t count = module_size / 2;
  auto* words = static_cast<std::uint16_t*>(OxaAllocateMemory(2u * count, kSource, __LINE__));
  if (words == nullptr) return NORL_OXA_BUFFER_TOO_SMALL;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Words are built from bytes, low byte first, so neither the alignment of the module nor the
    // host's byte order matters.
    words[i] = static_cast<std::uint16_t>(module[2 * i] | (module[2 * i + 1] << 8));
  }
  std::uint16_t* pfa = nullptr;
  std::uint16_t length = 0;
  // This first call only learns the length; the second, below, fills a buffer of that size.
  status = _OxaNorlGetPfaOffsetAndSize(handle, words, count, &length, nullptr);
  if (status != OXA_SUCCESS) OxaDebugPrint(kMask, "ERROR: Failed to get PFA size\n");
  if (status == OXA_SUCCESS) {
    pfa = static_cast<std::uint16_t*>(OxaAllocateMemory(2u * length, kSource, __LINE__));
    status = pfa == nullptr ? NORL_OXA_BUFFER_TOO_SMALL : _OxaNorlGetPfaOffsetAndSize(handle, words, count, &length, pfa);
    if (status != OXA_SUCCESS) OxaDebugPrint(kMask, "ERROR: Failed to read PFA module\n");
  }
  // The pointer is fetched again because the helper doesn't return it. The count test keeps the
  // index inside a module too short to have word 0x40.
  const std::uint16_t pointer = count > kPfaPointerWord ? words[kPfaPointerWord] : 0;
  if (status == OXA_SUCCESS && PointerNotSet(pointer)) {
    OxaDebugPrint(kMask, "ERROR: PFA pointer is not set\n");
    status = NORL_OXA_EEPROM_IMAGE_BAD;
  }
  std::uint16_t at = 0;
  if (status == OXA_SUCCESS) {
    status = OxaFindPfaSubmoduleOffsetInBuffer(handle, kPfaChecksumTlv, pfa, length, &at);
    if (status != OXA_SUCCESS) OxaDebugPrint(kMask, "ERROR: Failed to get Checksum offset\n");
  }
  if (status == OXA_SUCCESS) {
    std::uint16_t sum = 0;
    // Every PFA word is added, its length word and the submodule headers included, except the
    // checksum word itself. The sum wraps at 16 bits: 0xFFF0 plus 0x20 gives 0x10.
    for (std::uint32_t i = 0; i < length; ++i) {
      if (i != at) sum = static_cast<std::uint16_t>(sum + pfa[i]);
    }
    // With this value stored, all PFA words together add up to NORL_SR_SW_CHECKSUM_BASE modulo
    // 65536.
    const auto checksum = static_cast<std::uint16_t>(NORL_SR_SW_CHECKSUM_BASE - sum);
    // The PFA was read through the image's word count, so its words lie inside the module.
    const std::uint32_t byte = 2u * (static_cast<std::uint32_t>(pointer) + at);
    // The result goes into the module's bytes, since the word copy is about to be freed. For a PFA
    // at 0x1000 and checksum data at 6, the low byte goes to byte 0x200C and the high byte to
    // 0x200D.
    module[byte] = static_cast<std::uint8_t>(checksum);
    module[byte + 1] = static_cast<std::uint8_t>(checksum >> 8);
    OxaDebugPrint(kMask, "Calculated checksum 0x%X \n", checksum);
  }
  if (pfa != nullptr) OxaFreeMemory(pfa, kSource, __LINE__);
  OxaFreeMemory(words, kSource, __LINE__);
  return status;
}

// ---- MAC addresses ----

OXA_STATUS _OxaNorlGetMacAddressOffset(OXA_ADAPTER_HANDLE handle, std::uint32_t kind, std::uint32_t index,
                                       std::uint32_t* offset, std::uint32_t* third, std::uint16_t* image,
                                       std::uint32_t count) {
  OxaDebugPrint(kMask, "Entering %s Type %X Index %X.\n", "_OxaNorlGetMacAddressOffset", kind, index);
  // Gives the word offset of an address's first word and, when third is not null, that of its
  // third word. A null image means the device is read.
  if (offset == nullptr) return OXA_INVALID_PARAMETER;
  MacKind row{};
  if (kind > 9 || !KindOf(kind, &row)) {
    OxaDebugPrint(kMask, "ERROR: Invalid MAC address type\n");
    return OXA_INVALID_PARAMETER;
  }
  if (index > row.last_index) {
    OxaDebugPrint(kMask, "ERROR: Invalid MAC address index\n");
    return OXA_INVALID_PARAMETER;
  }
  const bool i2c = _OxaNorlFamily(handle)->i2c_topology_mode != 0;
  if (row.needs_i2c && !i2c) return kFeatureNotSupported;
  // With i2c topology the serial address isn't looked up in the PFA. Word 7 leads to a block whose
  // words 5 and 6 are added to give the address's position: 0x2000 and 0x10 give 0x2010.
  if (kind == 5 && i2c) {
    std::uint16_t pointer = 0;
    OXA_STATUS status = _OxaNorlReadNvmWord(handle, kSerialMacPointerWord, &pointer, image, count);
    if (status != OXA_SUCCESS) return status;
    if (PointerNotSet(pointer)) {
      OxaDebugPrint(kMask, "ERROR: PCI serial MAC address pointer is not set\n");
      return NORL_OXA_EEPROM_IMAGE_BAD;
    }
    std::uint16_t a = 0;
    std::uint16_t b = 0;
    status = _OxaNorlReadNvmWord(handle, pointer + 5u, &a, image, count);
    if (status == OXA_SUCCESS) status = _OxaNorlReadNvmWord(handle, pointer + 6u, &b, image, count);
    if (status != OXA_SUCCESS) return status;
    const auto at = static_cast<std::uint16_t>(a + b);
    // The bound is the image's word count or, when reading the device, the size the EEPROM
    // reports.
    std::uint32_t limit = count;
    if (image == nullptr) {
      status = OxaGetEepromSize(handle, &limit);
      if (status != OXA_SUCCESS) return status;
    }
    if (at > limit) return NORL_OXA_EEPROM_IMAGE_BAD;
    *offset = at;
    if (third != nullptr) *third = at + 2u;
    return OXA_SUCCESS;
  }
  std::uint16_t pointer = 0;
  std::uint16_t length = 0;
  OXA_STATUS status = _OxaNorlReadNvmWord(handle, kPfaPointerWord, &pointer, image, count);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kMask, "Can't read PFA offset from device.\n");
    return status;
  }
  if (PointerNotSet(pointer)) {
    OxaDebugPrint(kMask, "ERROR: PFA pointer is not set\n");
    return NORL_OXA_EEPROM_IMAGE_BAD;
  }
  status = _OxaNorlReadNvmWord(handle, pointer, &length, image, count);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kMask, "Can't read PFA offset from device.\n");
    return status;
  }
  if (LengthNotSet(length)) return NORL_OXA_EEPROM_IMAGE_BAD;
  std::uint16_t* pfa = nullptr;
  status = CopyPfa(handle, pointer, length, image, count, &pfa);
  if (status != OXA_SUCCESS) return status;
  std::uint16_t data = 0;
  status = OxaFindPfaSubmoduleOffsetInBuffer(handle, row.tlv, pfa, length, &data);
  // A zero offset counts as not found; without that test the length check below would index before
  // the buffer.
  if (status != OXA_SUCCESS || data == 0) {
    OxaDebugPrint(kMask, "PFA has no submodule 0x%X.\n", row.tlv);
    if (status == OXA_SUCCESS) status = NORL_OXA_EEPROM_IMAGE_BAD;
  } else if (pfa[data - 1] < (index + 1) * row.words) {
    // The submodule must hold the entries up to and including this index. For index 2 with a
    // distance of 4 words, its length has to be at least 12.
    OxaDebugPrint(kMask, "%s Offset not inside submodule.\n", "_OxaNorlGetMacAddressOffset");
    status = NORL_OXA_EEPROM_IMAGE_BAD;
  } else {
    *offset = static_cast<std::uint32_t>(pointer) + data + index * row.words;
    // For a PFA at 0x1000, data at 6, index 2 and a distance of 4 words, offset is 0x100E and
    // third is 0x1010.
    if (third != nullptr) *third = *offset + 2;
  }
  OxaFreeMemory(pfa, kSource, __LINE__);
  return status;
}

OXA_STATUS _OxaNorlReadMacAddressByIndex(OXA_ADAPTER_HANDLE handle, std::uint32_t kind, std::uint32_t* out,
                                         std::uint32_t index) {
  if (out == nullptr) return OXA_INVALID_PARAMETER;
  // Six bytes are written through this pointer, so out needs room for two 32-bit values even
  // though its type names one.
  auto* bytes = reinterpret_cast<std::uint8_t*>(out);
  if (kind == 6) return _OxaNorlReadAltRamMacAddress(handle, bytes);
  NORL_ACCESS_BRACKET bracket{};
  const bool blank = OxaGetFlashProtectionMode(handle) == NORL_FLASH_BLANK;
  // The bracket is held over the lookup and the three word reads. CopyPfa opens another one inside
  // it, so brackets have to nest. Blank flash is read without any.
  OXA_STATUS status = blank ? OXA_SUCCESS : _OxaNorlOpenAccessBracket(handle, FALSE, &bracket);
  if (status != OXA_SUCCESS) return status;
  std::uint32_t offset = 0;
  status = _OxaNorlGetMacAddressOffset(handle, kind, index, &offset, nullptr, nullptr, 0);
  std::uint8_t raw[6] = {};
  for (std::uint32_t w = 0; w < 3 && status == OXA_SUCCESS; ++w) {
    std::uint16_t word = 0;
    status = _OxaNorlReadNvmWord(handle, offset + w, &word, nullptr, 0);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kMask, "Failed to read Shadow RAM\n");
      break;
    }
    // The low byte comes first: a word of 0x2211 gives the bytes 0x11 and 0x22.
    raw[2 * w] = static_cast<std::uint8_t>(word);
    raw[2 * w + 1] = static_cast<std::uint8_t>(word >> 8);
  }
  if (status == OXA_SUCCESS) {
    // The serial address is stored back to front, so stored bytes 11 22 33 44 55 66 are returned
    // as 66 55 44 33 22 11. The output is touched only when all three words were read.
    for (std::uint32_t i = 0; i < 6; ++i) bytes[i] = kind == 5 ? raw[5 - i] : raw[i];
  }
  if (!blank) _OxaNorlCloseAccessBracket(handle, &bracket);
  return status;
}

OXA_STATUS _OxaNorlWriteMacAddressToImageByIndex(OXA_ADAPTER_HANDLE handle, std::uint32_t kind,
                                                 std::uint32_t index, std::uint16_t* image, std::uint32_t count) {
  std::uint32_t offset = 0;
  // The position comes from the image, whose PFA may be laid out differently from the device's;
  // the address itself is taken from the device below.
  OXA_STATUS status = _OxaNorlGetMacAddressOffset(handle, kind, index, &offset, nullptr, image, count);
  if (status != OXA_SUCCESS) return status;
  // An offset with one of the unset values means there is no place for this address, which counts
  // as success with nothing written.
  if (offset == 0 || offset == 0x7FFF || offset == 0xFFFF) return OXA_SUCCESS;
  // The image is outside input: its address must lie wholly inside it.
  if (static_cast<std::uint64_t>(offset) + 3 > count) return NORL_OXA_EEPROM_IMAGE_BAD;
  // Eight bytes, because the buffer is handed over as 32-bit values; only the first six are used.
  std::uint8_t address[8] = {};
  status = OxaGetMacAddressOffset(handle, kind, reinterpret_cast<std::uint32_t*>(address), index);
  if (status != OXA_SUCCESS) return status;
  // A serial address is kept in the order the firmware path stores it, so
  // that reading it back gives the same address.
  std::uint8_t stored[6];
  for (std::uint32_t i = 0; i < 6; ++i) stored[i] = kind == 5 ? address[5 - i] : address[i];
  for (std::uint32_t w = 0; w < 3; ++w) {
    // Packs the bytes low byte first, matching how _OxaNorlReadMacAddressByIndex takes words
    // apart.
    image[offset + w] = static_cast<std::uint16_t>(stored[2 * w] | (stored[2 * w + 1] << 8));
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaNorlWriteMacAddressToImage(OXA_ADAPTER_HANDLE handle, std::uint16_t* image, std::uint32_t count) {
  // The serial address goes first, and a failure here ends the call before any other address is
  // written.
  OXA_STATUS status = _OxaNorlWriteMacAddressToImageByIndex(handle, 5, 0, image, count);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kMask, "Error: Failed to preserve PCIe Serial MAC Address.\n");
    return status;
  }
  const struct {
    std::uint32_t kind;
    // A count, not a last index. Each stays within the limit KindOf sets: 8 of 21 for kind 4, 32
    // of 32 for kind 7 and 20 of 60 for kind 9.
    std::uint32_t indexes;
    const char* failure;
  } kinds[] = {{4, 8, "Error: Failed to preserve Port/PF/LAN MAC Address.\n"},
               {7, 32, "Error: Failed to preserve MNG MAC Address.\n"},
               {9, 20, "Error: Failed to preserve HLP MAC Address.\n"}};
  for (const auto& k : kinds) {
    for (std::uint32_t i = 0; i < k.indexes; ++i) {
      status = _OxaNorlWriteMacAddressToImageByIndex(handle, k.kind, i, image, count);
      if (status != OXA_SUCCESS) {
        OxaDebugPrint(kMask, "%s", k.failure);
        break;
      }
    }
  }
  return status;
}
