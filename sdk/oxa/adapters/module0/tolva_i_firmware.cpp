// What a 1G adapter's NVM and firmware report: the part-number (PBA) string,
// the firmware version text of the controllers with manageability firmware,
// the firmware status, and the firmware load of the controllers with
// on-chip firmware.
#include <cstdint>
#include <cstring>

#include "sdk/oxa/adapters/module0/ombel_api.h"
#include "sdk/oxa/adapters/module0/ombel_manage.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/adapters/module0/tolva_i_ops.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// Answers questions about the adapter's identity and firmware by turning results of the ombel
// hardware code and of the Oxa register, NVM and flash calls into OXA status codes. The two
// version routines work by following pointers: one or two NVM words lead to the place where the
// revision lies, and the value found there is split into bytes and printed. Both print into a
// buffer that the caller must make at least TOLVA_FIRMWARE_VERSION_TEXT_SIZE characters long, as
// no size is passed in. Nothing is cached here between calls.
constexpr char kSourceFile[] = "tolva_i";

constexpr std::uint32_t kDebugNvmMessages = 0x840000;
constexpr std::uint32_t kDebugFlashMessages = 0x880000;
constexpr std::uint32_t kDebugFirmware = 0x80000;

constexpr OXA_STATUS kFlashNotPresent = 0xC86A200D;
constexpr OXA_STATUS kResourceNotMapped = 0xC86A0005;
constexpr OXA_STATUS kFirmwareLoadFailed = 0xC86A201C;

constexpr std::uint32_t kNoFlash = 2;  // flash protection mode of a flashless part
constexpr std::uint32_t kPbaDigitsSize = 11;  // ten digits and the terminator

constexpr std::uint32_t kFirmwareStatusRegister = 0x5B54;
// Bit 15, value 0x8000; _OxaPembrixGetFirmwareStatus tests this bit alone.
constexpr std::uint32_t kFirmwareValid = 1u << 15;

constexpr std::uint32_t kFirmwarePointerWord = 0x51;
constexpr std::uint32_t kBankPointerWord = 0x10;
constexpr std::uint32_t kFlashSectorBytes = 4096;
constexpr std::uint32_t kFirmwareRevisionOffset = 0x290;

bool IsFlashless(OXA_ADAPTER_HANDLE handle) { return OxaGetFlashProtectionMode(handle) == kNoFlash; }

// One NVM word; a failure is logged and returned.
OXA_STATUS ReadWord(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t* value) {
  const OXA_STATUS status = OxaReadEeprom16(handle, offset, value);
  if (status != OXA_SUCCESS) (void)OxaDebugPrint(kDebugNvmMessages, "Failed to read EEPROM.");
  return status;
}

}  // namespace

// On input *size is the room in buffer. It is changed only when TOLVA_OXA_BUFFER_TOO_SMALL is
// returned, so a caller can allocate that much and call again.
OXA_STATUS _OxaTolvaReadPbaStringSized(OXA_ADAPTER_HANDLE handle, char* buffer, std::uint32_t* size) {
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  if (!_OxaIsAdapterHandleValid(handle, kSourceFile, __LINE__) || hw == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  if (size == nullptr) return OXA_INVALID_PARAMETER;
  const std::uint64_t id = _OxaTolvaMacId(handle);
  // These parts are answered with the fixed text and success, before the NVM is touched. For the
  // second id this depends on the flash protection mode, so the same controller reads its NVM when
  // a flash is fitted.
  if (id == TOLVA_OXA_MAC_SIBBEL || (id == TOLVA_OXA_MAC_PEMBRIX && IsFlashless(handle))) {
    (void)OxaStringCopy(buffer, *size, "N/A", 3);
    return OXA_SUCCESS;
  }
  const OMBEL_STATUS result = ombel_read_pba_string(hw, reinterpret_cast<std::uint8_t*>(buffer), *size);
  switch (result) {
    case OMBEL_SUCCESS:
      return OXA_SUCCESS;
    case 17:
    case OMBEL_ERR_NO_SPACE: {
      // The caller learns the size the whole string needs.
      std::uint32_t needed = 0;
      *size = ombel_read_pba_length(hw, &needed) == OMBEL_SUCCESS && needed != 0 ? needed : kPbaDigitsSize;
      // When the length cannot be read or comes back as zero, *size becomes 11 instead, so the
      // caller is never told to retry with an empty buffer.
      return TOLVA_OXA_BUFFER_TOO_SMALL;
    }
    case 14:
    case OMBEL_NOT_IMPLEMENTED:
      return TOLVA_OXA_NOT_IMPLEMENTED;
    default:
      return OXA_STATUS_EEPROM_READ_FAILED;
  }
}

// Takes the size by value, so the needed length is lost with in_out; a caller that wants to retry
// with a larger buffer has to use the sized form.
OXA_STATUS _OxaTolvaReadPbaString(OXA_ADAPTER_HANDLE handle, char* buffer, std::uint32_t size) {
  std::uint32_t in_out = size;
  return _OxaTolvaReadPbaStringSized(handle, buffer, &in_out);
}

// Word 0x51 gives a pointer, the word after that pointer's target gives the block, and words 5, 6
// and 7 of the block hold date, year and revision. A date word of 0x0C1F, a year word of 0x07E5
// and a revision word of 0x0105 print as "DATE:12-31-2021 REV:1.5". A failure before the revision
// word returns with buffer unwritten.
OXA_STATUS _OxaTolvaGetFirmwareVersion(OXA_ADAPTER_HANDLE handle, char* buffer) {
  if (!_OxaIsAdapterHandleValid(handle, kSourceFile, __LINE__)) return TOLVA_OXA_INVALID_HANDLE;
  if (buffer == nullptr) return OXA_INVALID_PARAMETER;
  std::uint16_t pointer = 0;
  std::uint16_t block = 0;
  std::uint16_t date = 0;
  std::uint16_t year = 0;
  std::uint16_t revision = 0;
  OXA_STATUS status = ReadWord(handle, kFirmwarePointerWord, &pointer);
  if (status != OXA_SUCCESS) return status;
  // The sum is formed in 32 bits, so a pointer of 0xFFFF asks for word 0x10000 and does not wrap
  // round to word 0.
  status = ReadWord(handle, pointer + 1u, &block);
  if (status != OXA_SUCCESS) return status;
  status = ReadWord(handle, block + 5u, &date);
  if (status != OXA_SUCCESS) return status;
  status = ReadWord(handle, block + 6u, &year);
  if (status != OXA_SUCCESS) return status;
  // A failed revision word is reported, but the text is still written.
  status = ReadWord(handle, block + 7u, &revision);
  (void)OxaPrintStringFormattedSafe(buffer, TOLVA_FIRMWARE_VERSION_TEXT_SIZE, "DATE:%d-%d-%d REV:%d.%d", date >> 8,
                                    date & 0xFF, static_cast<int>(year), revision >> 8, revision & 0xFF);
  return status;
}

OXA_STATUS _OxaTolvaPembrixGetFirmwareVersion(OXA_ADAPTER_HANDLE handle, char* buffer) {
  if (!_OxaIsAdapterHandleValid(handle, kSourceFile, __LINE__)) return TOLVA_OXA_INVALID_HANDLE;
  if (buffer == nullptr) return OXA_INVALID_PARAMETER;
  // The revision lies in the flash itself, so a flashless part is turned away before the bank word
  // is used to build a flash offset.
  if (IsFlashless(handle)) {
    (void)OxaDebugPrint(kDebugNvmMessages, "Flash not present");
    return kFlashNotPresent;
  }
  std::uint16_t bank = 0;
  OXA_STATUS status = OxaReadEeprom16(handle, kBankPointerWord, &bank);
  if (status != OXA_SUCCESS) {
    (void)OxaDebugPrint(kDebugNvmMessages, "Error reading EEPROM");
    return status;
  }
  std::uint16_t revision = 0;
  // The low 15 bits of the bank word count 4096-byte sectors and bit 15 is masked off. A bank word
  // of 0x8003 gives sector 3, so the offset is 0x3000 + 0x290 = 0x3290. The largest result still
  // fits in 32 bits.
  const std::uint32_t offset = (bank & 0x7FFFu) * kFlashSectorBytes + kFirmwareRevisionOffset;
  status = OxaReadFlash16(handle, offset, &revision);
  if (status != OXA_SUCCESS) {
    (void)OxaDebugPrint(kDebugFlashMessages, "Error reading FLASH");
    return status;
  }
  (void)OxaPrintStringFormattedSafe(buffer, TOLVA_FIRMWARE_VERSION_TEXT_SIZE, "REV:%d.%d", revision >> 8,
                                    revision & 0xFF);
  return OXA_SUCCESS;
}

// The return value only says whether the register could be read. Firmware reported as corrupted
// still returns OXA_SUCCESS with *status set to 1, so callers must check both. On failure *status
// is left as it was.
OXA_STATUS _OxaPembrixGetFirmwareStatus(OXA_ADAPTER_HANDLE handle, std::uint32_t* status) {
  OXA_STATUS result = OXA_INVALID_PARAMETER;
  if (status != nullptr) {
    std::uint32_t value = 0;
    result = OxaReadMacRegister32(handle, kFirmwareStatusRegister, &value);
    if (result == OXA_SUCCESS) {
      if ((value & kFirmwareValid) != 0) {
        (void)OxaDebugPrint(kDebugFirmware, "Firmware is valid.\n");
        *status = 0;
      } else {
        (void)OxaDebugPrint(kDebugFirmware, "Firmware is corrupted!.\n");
        *status = 1;
      }
    }
  }
  if (result != OXA_SUCCESS) {
    (void)OxaDebugPrint(kDebugFirmware, "Error: _OxaPembrixGetFirmwareStatus returned %x\n", result);
  }
  return result;
}

OXA_STATUS _OxaTolvaLoadFirmware(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t size) {
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  if (hw == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  // The hardware code reads the image as 32-bit words: give it an aligned
  // copy when the size is one it accepts (it refuses the others unread).
  std::uint32_t* words = nullptr;
  // With any other image or size, words stays null and the hardware code supplies the error. A
  // size of 4098, for example, is not a multiple of 4, so nothing is allocated or copied.
  if (image != nullptr && size != 0 && size % 4 == 0 && size <= OMBEL_FW_IMAGE_MAX_BYTES) {
    words = static_cast<std::uint32_t*>(OxaAllocateMemory(size, kSourceFile, __LINE__));
    if (words == nullptr) return TOLVA_OXA_ALLOCATION_FAILED;
    std::memcpy(words, image, size);
  }
  const OMBEL_STATUS result = ombel_load_firmware(hw, words, size);
  // The copy is needed only during the load, so it is released before the result is examined and
  // every outcome below shares this one release.
  OxaFreeMemory(words, kSourceFile, __LINE__);
  switch (result) {
    case OMBEL_SUCCESS: return OXA_SUCCESS;
    case OMBEL_ERR_INVALID_ARGUMENT: return OXA_INVALID_PARAMETER;
    case OMBEL_ERR_CONFIG: return kResourceNotMapped;
    default: return kFirmwareLoadFailed;
  }
}
