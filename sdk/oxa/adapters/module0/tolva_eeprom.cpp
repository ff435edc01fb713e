// 1G EEPROM words, the main checksum, the detection of the EEPROM kind and
// size, the size word with the Faddo firmware-patch path, and the erase.
// The words themselves go through the 1G hardware code's NVM operations,
// which the detection may re-point by rewriting the NVM description.
#include "sdk/oxa/adapters/module0/tolva_eeprom.h"

#include "sdk/oxa/adapters/module0/ombel_api.h"
#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/tolva_flash.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

constexpr const char kSource[] = "tolva_eeprom.cpp";

constexpr std::uint32_t kMaskEeprom = 0x40000;
constexpr std::uint32_t kMaskInit = 0x200;
constexpr std::uint32_t kMaskEntryInit = 0x10200;
// Combines kMaskEntryInit with kMaskEeprom, so function-entry traces of the detection appear under
// the same bits as its other messages.
constexpr std::uint32_t kMaskEntryEepromInit = 0x50200;
constexpr std::uint32_t kMaskEepromInit = 0x40200;
constexpr std::uint32_t kMaskReset = 0x800;
// Debug-mask level before any push.
constexpr std::uint32_t kNotPushed = 0xFFFFFFFF;

constexpr OXA_STATUS kTimeoutError = 0xC86A0004;
constexpr OXA_STATUS kSizeIncorrect = 0xC86A201B;
constexpr OXA_STATUS kSizeWriteFailed = 0xC86A201D;

// While this bit is clear in InitFlags the size query answers 0 words and starts no detection.
constexpr std::uint32_t kInitEeprom = 0x20000000;

constexpr std::uint32_t kRegEecd = 0x10;
constexpr std::uint32_t kRegEerd = 0x14;
constexpr std::uint32_t kRegCtrlExt = 0x18;
constexpr std::uint32_t kRegSwsm = 0x5B50;
constexpr std::uint32_t kRegFwsm = 0x5B54;
constexpr std::uint32_t kRegHicr = 0x8F00;

constexpr std::uint32_t kEecdPresent = 0x100;     // EEPROM present and valid; Faddo: word 0x12 locked
constexpr std::uint32_t kEecdSpi = 0x2000;
constexpr std::uint32_t kEecdAccessBit18 = 0x40000;
constexpr std::uint32_t kEecdAddressSizeShift = 15;
// A two-bit field at bits 15 and 16. The code below treats value 1 as 8-bit addressing and value 2
// as 16-bit addressing.
constexpr std::uint32_t kEecdAddressSizeMask = 0x3u << kEecdAddressSizeShift;

constexpr std::uint16_t kChecksumWord = 0x3F;
// Words 0 to 0x3F, checksum included, must add up to this value modulo 65536.
constexpr std::uint16_t kChecksumSum = 0xBABA;
constexpr std::uint16_t kSizeWord = 0x12;
constexpr std::uint16_t kSizeWordBrenlo = 0x0F;
// Written by the access trial. Any value works as long as it differs from what the word already
// holds, which the trial makes sure of.
constexpr std::uint16_t kTrialPattern = 0xA5A5;
// 32768 words still fit the 16-bit word count of the NVM description; the next power of two would
// wrap to 0 there.
constexpr std::uint32_t kLargestWords = 0x8000;

constexpr std::uint16_t kPatchPointerWord = 0xF8;
constexpr std::uint16_t kPatchStart = 0x200;
constexpr std::uint16_t kPatchWords[] = {
    0x0078, 0x00AD, 0x0040, 0x0001, 0x0811, 0x080B, 0x3006, 0x0101, 0x3E04, 0x100E, 0xFE14, 0x619F,
    0x3E80, 0x2FDC, 0x3000, 0x2FAF, 0xFFFE, 0x402D, 0xFE12, 0x601F, 0x5B80, 0x2FAF, 0xFFFC, 0x402D,
    0xFE3F, 0x601F, 0x5A00, 0x2FAF, 0x89FE, 0x080D, 0x7A10, 0x67E0, 0x89FC, 0x082D, 0x0381, 0x2000,
    0x7C00, 0x6040, 0xC3FF, 0xFFFF, 0xFC00, 0x6000, 0x3C00, 0x0000, 0x0400, 0x6800, 0x1000, 0x1820,
    0x81FC, 0x108D, 0xFE12, 0x601F, 0x6180, 0x2FAF, 0x4780, 0x2FAF, 0xFE14, 0x619F, 0x7500, 0x27DC,
    0x4E49, 0x0249, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000};
constexpr std::uint32_t kPatchWordCount = sizeof(kPatchWords) / sizeof(kPatchWords[0]);
// The address range 0x200-0x243, the save buffer and the minimum size all follow from this count,
// so an accidental change to the table stops the build.
static_assert(kPatchWordCount == 68);
// The patch must fit below the EEPROM's end: more than 0x244 words.
constexpr std::uint32_t kPatchMinimumWords = kPatchStart + kPatchWordCount;

// The handle is the record's own address, so converting between them is a cast and needs no
// lookup.
OXA_ADAPTER_HANDLE Handle(OXA_ADAPTER_STRUCTURE* record) { return reinterpret_cast<OXA_ADAPTER_HANDLE>(record); }
// Callers pass their own __LINE__, so the lookup is given the place of the call and not this
// helper's.
OXA_ADAPTER_STRUCTURE* Valid(OXA_ADAPTER_HANDLE handle, std::int32_t line) {
  return _OxaGetValidAdapterStructure(handle, kSource, line);
}
// Only the low 16 bits of MacType identify the controller family; all id ranges in these functions
// are compared against this value.
std::uint32_t MacId(const OXA_ADAPTER_STRUCTURE* record) {
  return static_cast<std::uint32_t>(record->MacType & 0xFFFFu);
}
OMBEL_HW* Hw(OXA_ADAPTER_STRUCTURE* record) { return _OxaTolvaHw(Handle(record)); }

std::uint32_t ReadRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t offset) {
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(handle, offset, &value);
  return value;
}
// Reads first and ors the bits in, so that the other bits of the register keep their values.
void SetRegisterBits(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t bits) {
  (void)OxaWriteMacRegister32(handle, offset, ReadRegister(handle, offset) | bits);
}

// Ids 30 and 31 keep the size in word 0x0F, the other families in word 0x12. The field's position
// within the word differs too, see _OxaTolvaComputeEepromSizeWord.
std::uint16_t EepromSizeWordIndex(std::uint32_t id) {
  return (id == 30 || id == 31) ? kSizeWordBrenlo : kSizeWord;
}

// The number of right shifts that bring the value down to 1 (0 for 0).
std::uint32_t Log2(std::uint32_t value) {
  std::uint32_t n = 0;
  // Values that are not powers of two round down: 256 gives 8, and so does 300.
  while (value > 1) {
    value >>= 1;
    ++n;
  }
  return n;
}

// SPI and Microwire EEPROMs: words read back from the part itself.
bool IsEepromPart(const OMBEL_HW* hw) {
  return hw->nvm.type == OMBEL_NVM_SPI || hw->nvm.type == OMBEL_NVM_MICROWIRE;
}

// For these families the size word is believed only when its bit 4 is set as well;
// _OxaTolvaDetectSpiEepromSize applies the test.
bool NeedsHepBit4(std::uint32_t id) { return id == 40 || id == 60 || id == 62 || id >= 64; }

}  // namespace

// ---------------------------------------------------------------------------
// Word access and checksum

OXA_STATUS _OxaTolvaReadEeprom16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t* value) {
  OXA_ADAPTER_STRUCTURE* record = Valid(handle, __LINE__);
  if (record == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  const std::uint32_t id = MacId(record);
  if (id >= 65 && id <= 67) SetRegisterBits(handle, kRegEecd, kEecdAccessBit18);
  // The size starts at 0, so if it can't be obtained every offset counts as out of range and the
  // part is not touched.
  std::uint32_t size = 0;
  (void)OxaGetEepromSize(handle, &size);
  OXA_STATUS status = OXA_SUCCESS;
  if (value == nullptr) {
    status = OXA_INVALID_PARAMETER;
  } else if (offset >= size) {
    status = OXA_STATUS_EEPROM_INDEX_OUT_OF_RANGE;
  } else {
    // The hardware code's result is passed on as it is, unlike in the write, which maps failures
    // to one EEPROM status. Callers should test for success and not for a particular error.
    status = static_cast<OXA_STATUS>(ombel_read_nvm(Hw(record), static_cast<std::uint16_t>(offset), 1, value));
  }
  // The pause follows every request made with a valid handle, refused ones included, and so also
  // spaces out the words of a buffer read.
  OxaDelayMicroseconds(100);
  return status;
}

OXA_STATUS _OxaTolvaReadEepromBuffer16(OXA_ADAPTER_HANDLE handle, std::uint32_t first, std::uint32_t count,
                                       std::uint16_t* buffer) {
  if (Valid(handle, __LINE__) == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (buffer == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t size = 0;
  (void)OxaGetEepromSize(handle, &size);
  // The start must lie inside the part, but the end need not. With 64 words, first 60 and count
  // 10, words 60 to 63 are read, the last six buffer entries stay untouched and the result is
  // success.
  if (first >= size) return OXA_INVALID_PARAMETER;
  // A request that runs past the end is cut short without error.
  for (std::uint32_t i = 0; i < count && first + i < size; ++i) {
    // Stops at the first word that fails; the entries before it have already been filled.
    const OXA_STATUS status = _OxaTolvaReadEeprom16(handle, first + i, &buffer[i]);
    if (status != OXA_SUCCESS) return status;
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaWriteEeprom16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t value) {
  OXA_ADAPTER_STRUCTURE* record = Valid(handle, __LINE__);
  if (record == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (MacId(record) == 65) SetRegisterBits(handle, kRegEecd, kEecdAccessBit18);
  std::uint32_t size = 0;
  (void)OxaGetEepromSize(handle, &size);
  if (offset >= size) return OXA_STATUS_EEPROM_INDEX_OUT_OF_RANGE;
  OMBEL_HW* hw = Hw(record);
  const auto word = static_cast<std::uint16_t>(offset);
  // The hardware code takes a pointer and may change the word, so it gets a copy, and the
  // read-back is compared with that copy instead of the caller's value.
  std::uint16_t data = value;
  OXA_STATUS status =
      ombel_write_nvm(hw, word, 1, &data) != OMBEL_SUCCESS ? OXA_STATUS_EEPROM_WRITE_FAILURE : OXA_SUCCESS;
  // One read of the same word lets the part settle. An EEPROM answers from
  // its array, so the word it holds must be the one written (as the write
  // adjusted it): a word the part did not program is a failed write.
  std::uint16_t back = 0;
  const bool read = ombel_read_nvm(hw, word, 1, &back) == OMBEL_SUCCESS;
  // For the flash kinds the read-back is made but its outcome ignored, since it need not show what
  // the flash itself holds.
  if (status == OXA_SUCCESS && IsEepromPart(hw) && (!read || back != data)) status = OXA_STATUS_EEPROM_WRITE_FAILURE;
  OxaDelayMicroseconds(100);
  return status;
}

// Adjusts individual words for some families first and computes the checksum last. The words
// touched here, 0x03, 0x11, 0x12, 0x15 and 0x19, all lie below 0x3F and are part of the sum, so a
// change made after the checksum would invalidate it.
OXA_STATUS _OxaTolvaUpdateEepromChecksum(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = Valid(handle, __LINE__);
  if (record == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  const std::uint32_t id = MacId(record);

  // The chipset LAN controllers keep a "valid image" bit that the update sets.
  if (id >= 50 && id <= 59) {
    // Ids 55 to 59 keep the bit in word 0x03, bit 0; ids 50 to 54 in word 0x19, bit 6. It is ored
    // in, so the rest of the word survives.
    const std::uint32_t word = id >= 55 ? 0x03 : 0x19;
    const std::uint16_t bit = id >= 55 ? 0x0001 : 0x0040;
    std::uint16_t value = 0;
    (void)OxaReadEeprom16(handle, word, &value);
    (void)OxaWriteEeprom16(handle, word, static_cast<std::uint16_t>(value | bit));
  }

  // Cuvat with its EEPROM emulated in flash: the flash-opcode words must
  // match the part that was identified.
  if (id == 31) {
    OxaDebugPrint(kMaskEeprom, "Checking and updating Cuvat flash OpCodes\n");
    OXA_FLASH_INFO flash = {};
    (void)OxaGetFlashInfoStructure(handle, &flash);
    const OXA_EEPROM_INFO* info = OxaGetEepromInformation(handle);
    // Kind 2 is what the detection records for an EEPROM emulated in flash. With a real EEPROM
    // there are no flash opcodes to match.
    if (info != nullptr && info->Kind == 2) {
      std::uint16_t value = 0;
      (void)OxaReadEeprom16(handle, 0x11, &value);
      // The high byte is the sector-erase opcode and the low byte is kept. With a stored word of
      // 0x2012 and a part whose small_erase is 0xD8, the word becomes 0xD812.
      if ((value >> 8) != flash.AppliedPart.small_erase) {
        value = static_cast<std::uint16_t>((value & 0x00FF) | (flash.AppliedPart.small_erase << 8));
        (void)OxaWriteEeprom16(handle, 0x11, value);
        OxaDebugPrint(kMaskEeprom, "  Fixing word 11h, was incorrect sector erase opcode.\n");
      }
      (void)OxaReadEeprom16(handle, 0x12, &value);
      // Bits 2 and 3 encode the erase size: 0 for 256-byte sectors, 0x4 for 4096-byte ones. Other
      // sector sizes leave the field alone.
      const std::uint16_t field = value & 0x000C;
      if (flash.AppliedPart.small_sector == 256 && field != 0) {
        value = static_cast<std::uint16_t>(value & ~0x000C);
        (void)OxaWriteEeprom16(handle, 0x12, value);
        OxaDebugPrint(kMaskEeprom, "  Fixing word 12h, was incorrect sector erase size.\n");
      } else if (flash.AppliedPart.small_sector == 4096 && field != 0x0004) {
        value = static_cast<std::uint16_t>((value & ~0x000C) | 0x0004);
        (void)OxaWriteEeprom16(handle, 0x12, value);
        OxaDebugPrint(kMaskEeprom, "  Fixing word 12h, was incorrect sector erase size.\n");
      }
      // Works on the value as corrected above, so both corrections survive. With 4096-byte
      // sectors, 0x000C first becomes 0x0004 and then 0x0084.
      if ((value & 0x0080) == 0) {
        value = static_cast<std::uint16_t>(value | 0x0080);
        (void)OxaWriteEeprom16(handle, 0x12, value);
        OxaDebugPrint(kMaskEeprom, "  Fixing word 12h, setting FLOP loaded from NVM.\n");
      }
      (void)OxaReadEeprom16(handle, 0x15, &value);
      if ((value & 0x0080) != 0) {
        (void)OxaWriteEeprom16(handle, 0x15, static_cast<std::uint16_t>(value & ~0x0080));
        OxaDebugPrint(kMaskEeprom, "  Fixing word 15h, disabling HW NVM ID.\n");
      }
    }
  }

  OMBEL_HW* hw = Hw(record);
  // Each later check runs only while the status is still success, so a failed update is not probed
  // further; all failures end in the same write-failure status.
  OXA_STATUS status = ombel_update_nvm_checksum(hw) != OMBEL_SUCCESS ? OXA_STATUS_EEPROM_WRITE_FAILURE : OXA_SUCCESS;
  // The end of a flash update does not say the part took it; an EEPROM's
  // checksum word is checked where the part keeps it.
  if (status == OXA_SUCCESS && _OxaTolvaVerifyMiraboCommit(record) != OXA_SUCCESS)
    status = OXA_STATUS_EEPROM_WRITE_FAILURE;
  if (status == OXA_SUCCESS && IsEepromPart(hw) && ombel_validate_nvm_checksum(hw) != OMBEL_SUCCESS)
    status = OXA_STATUS_EEPROM_WRITE_FAILURE;
  std::uint16_t word0 = 0;
  (void)ombel_read_nvm(hw, 0, 1, &word0);
  return status;
}

// Relies on the hardware code's own validation, whereas _OxaTolvaIsEepromChecksumValid adds up the
// words itself.
OXA_STATUS _OxaTolvaVerifyEepromChecksum(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  if (record == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  return ombel_validate_nvm_checksum(Hw(record)) == OMBEL_SUCCESS ? OXA_SUCCESS : OXA_STATUS_EEPROM_READ_FAILED;
}

OXA_STATUS _OxaTolvaCalculateEepromChecksum(OXA_ADAPTER_HANDLE handle, std::uint16_t* checksum) {
  if (Valid(handle, __LINE__) == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (checksum == nullptr) return OXA_INVALID_PARAMETER;
  // The 16-bit sum wraps on purpose, as does the subtraction. A sum of 0x1234 gives 0xA886, and a
  // sum of 0xC000 gives 0xFABA.
  std::uint16_t sum = 0;
  // The checksum word itself is left out, so the result does not depend on what is stored there
  // now.
  for (std::uint32_t word = 0; word < kChecksumWord; ++word) {
    std::uint16_t value = 0;
    (void)OxaReadEeprom16(handle, word, &value);
    sum = static_cast<std::uint16_t>(sum + value);
  }
  *checksum = static_cast<std::uint16_t>(kChecksumSum - sum);
  return OXA_SUCCESS;
}

BOOLEAN _OxaTolvaIsEepromChecksumValid(OXA_ADAPTER_HANDLE handle) {
  std::uint16_t stored = 0;
  std::uint16_t computed = 0;
  (void)OxaReadEeprom16(handle, kChecksumWord, &stored);
  (void)_OxaTolvaCalculateEepromChecksum(handle, &computed);
  // Blank contents do not pass: if all words read 0, the computed value is 0xBABA against a stored
  // 0; if all read 0xFFFF, it is 0xBAF9 against 0xFFFF.
  return stored == computed ? 1 : 0;
}

BOOLEAN _OxaTolvaIsEepromPresent(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = Valid(handle, __LINE__);
  // Only id 20 is answered from the register. For other families 0 means that the question does
  // not apply, not that the EEPROM is missing.
  if (record == nullptr || MacId(record) != 20) return 0;
  return (ReadRegister(handle, kRegEecd) & kEecdPresent) != 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Detection and sizing

OXA_STATUS _OxaTolvaGetEepromSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* words) {
  OXA_ADAPTER_STRUCTURE* record = Valid(handle, __LINE__);
  if (record == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (words == nullptr) return OXA_INVALID_PARAMETER;
  // Without the EEPROM initialisation flag the answer is a successful 0, so the bounds checks of
  // the word functions refuse all access.
  if ((record->InitFlags & kInitEeprom) == 0) {
    *words = 0;
    return OXA_SUCCESS;
  }
  if (record->EepromInfo.Sized == 0) {
    // Marked first: the flash identification below may ask for the size
    // again, and must not start a second detection.
    record->EepromInfo.Sized = 1;
    // The level keeps its marker unless the push stores something, and only then is a pop made.
    // This keeps pushes and pops paired.
    std::uint32_t level = kNotPushed;
    (void)OxaPushDebugPrintMask(kMaskEeprom, kMaskInit, &level, 1);
    const std::uint32_t id = MacId(record);
    // For ids 50 to 59 the flash is mapped and identified before the detection, unless the device
    // belongs to the group excluded here.
    if (id >= 50 && id <= 59 && !OmbelDeviceInGroup(TOLVA_DEVICES_NO_EARLY_FLASH_ID, record->DeviceId)) {
      (void)_OxaTolvaMapAndIdFlash(record);
    }
    // Stored settings are acceptable on this path; the trial of settings runs only if they prove
    // unworkable.
    _OxaTolvaDetectAndIdEeprom(record, 0);
    if (level != kNotPushed) (void)OxaPopDebugPrintMask(0, level);
  }
  *words = record->EepromInfo.SizeInWords;
  return OXA_SUCCESS;
}

// Runs the detection again even when a size is already known, and goes past the first check of the
// stored settings. The result is left in the record for the next size query.
OXA_STATUS _OxaTolvaManuallyDetectEeprom(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = Valid(handle, __LINE__);
  if (record == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  _OxaTolvaDetectAndIdEeprom(record, 1);
  return OXA_SUCCESS;
}

void _OxaTolvaDetectAndIdEeprom(OXA_ADAPTER_STRUCTURE* record, BOOLEAN force) {
  OxaDebugPrint(kMaskEntryInit, "Entering _OxaTolvaDetectAndIdEeprom\n");
  std::uint32_t level = kNotPushed;
  (void)OxaPushDebugPrintMask(kMaskInit, 0x40040, &level, 1);
  // Must come first: the switch below goes by the NVM type this call fills in, and it resets
  // whatever an earlier trial had left there.
  _OxaTolvaInitNvmParams(record);
  OMBEL_HW* hw = Hw(record);
  OXA_EEPROM_INFO& info = record->EepromInfo;
  switch (hw->nvm.type) {
    case OMBEL_NVM_FLASH:
    case OMBEL_NVM_CHIPSET_FLASH:
      info.Sized = 1;
      info.FamilyFlag1 = 1;
      info.SizeInWords = hw->nvm.word_count;
      // The size comes from the NVM description, with no probing. The outcome of the validation
      // below is ignored, so a bad checksum does not stop the image from being used.
      info.Kind = 2;
      (void)ombel_validate_nvm_checksum(hw);
      OxaDebugPrint(kMaskInit, "Detected emulated eeprom type.\n");
      break;
    // Kind 3 with 0 words stands for no NVM. It is still marked as sized below, so the detection
    // is not repeated at every query.
    case OMBEL_NVM_NONE:
      info.FamilyFlag1 = 0;
      info.Kind = 3;
      info.SizeInWords = 0;
      break;
    default:
      info.Sized = 1;
      info.FamilyFlag1 = 1;
      // The order matters: when forced, the check is skipped altogether. Otherwise the check
      // itself loads the settings into the record, so a positive answer leaves nothing more to do.
      if (force != 0 || _OxaTolvaAreStoredSettingsWorkable(record) == 0) {
        _OxaTolvaDetermineEepromType(record);
        // Only SPI parts need their size found. For Microwire _OxaTolvaSetEepromType has already
        // set it from the address width.
        if (info.Kind == 1) {
          OxaDebugPrint(kMaskInit, "SPI EEPROM Detected\n");
          _OxaTolvaDetectSpiEepromSize(record);
        } else {
          OxaDebugPrint(kMaskInit, "Non-SPI EEPROM Detected. Skipping size detection.\n");
        }
      }
      OxaDebugPrint(kMaskInit, "EepromSize: %d\n", static_cast<int>(info.SizeInWords));
      info.FamilyFlag1 = 1;
      break;
  }
  // Set for every kind, so a forced detection on a record never sized before also counts as done.
  info.Sized = 1;
  if (level != kNotPushed) (void)OxaPopDebugPrintMask(0, level);
}

void _OxaTolvaInitNvmParams(OXA_ADAPTER_STRUCTURE* record) {
  OMBEL_HW* hw = Hw(record);
  (void)ombel_init_nvm_params(hw);
  // The register is changed after the parameter init and only in bit 3, which is cleared for this
  // MAC type and those above it.
  if (hw->mac.type >= OMBEL_MAC_STELP_HINDRAK) {
    const OXA_ADAPTER_HANDLE handle = Handle(record);
    (void)OxaWriteMacRegister32(handle, kRegCtrlExt, ReadRegister(handle, kRegCtrlExt) & ~0x8u);
  }
}

void _OxaTolvaLoadEepromSettings(OXA_ADAPTER_STRUCTURE* record) {
  const OMBEL_HW* hw = Hw(record);
  OXA_EEPROM_INFO& info = record->EepromInfo;
  // Kind is 0 for Microwire, 2 for flash and 1 for everything else. The detection calls this only
  // for types outside its flash and none cases, so there 1 amounts to SPI.
  info.Kind = hw->nvm.type == OMBEL_NVM_MICROWIRE ? 0u : (hw->nvm.type == OMBEL_NVM_FLASH ? 2u : 1u);
  info.AddressBits = hw->nvm.address_bits;
  _OxaTolvaFamily(Handle(record))->Eeprom.PageSize = hw->nvm.page_size;
  info.SizeInWords = hw->nvm.word_count;
}

// Tries the settings in the NVM description and, if the checksum is wrong, the other address
// width. It has side effects: the record, and after a second try the NVM description too, keep the
// settings tried last, whether or not they worked.
BOOLEAN _OxaTolvaAreStoredSettingsWorkable(OXA_ADAPTER_STRUCTURE* record) {
  OxaDebugPrint(kMaskEntryEepromInit, "Entering _OxaTolvaAreStoredSettingsWorkable\n");
  const OXA_ADAPTER_HANDLE handle = Handle(record);
  const std::uint32_t id = MacId(record);
  // When the hardware reports no valid EEPROM, the answer is given before anything is loaded or
  // read. Ids below 20 and id 52 are not asked.
  if (id >= 20 && id != 52 && (ReadRegister(handle, kRegEecd) & kEecdPresent) == 0) {
    OxaDebugPrint(kMaskEepromInit,
                  "HW does not believe EEPROM is present and valid. Flagging settings as unworkable.\n");
    return 0;
  }
  // Must precede the checksum, whose word reads are bounded by the size loaded here.
  _OxaTolvaLoadEepromSettings(record);
  // Ids below 11 are accepted without looking at the contents.
  if (id < 11) return 1;
  OxaDebugPrint(kMaskEepromInit, "Verifying EEPROM checksum\n");
  BOOLEAN valid = _OxaTolvaIsEepromChecksumValid(handle);
  OxaDebugPrint(kMaskEepromInit, "Checksum is %s\n", valid != 0 ? "Correct" : "Incorrect");
  if (valid != 0) return 1;

  // The other address width may be the right one.
  OMBEL_HW* hw = Hw(record);
  OXA_EEPROM_INFO& info = record->EepromInfo;
  // A width of 8 is swapped for 16; 16, or any other width, for 8. The page size follows: 32 for
  // 16 bits and 8 for 8 bits.
  const std::uint16_t width = info.AddressBits == 8 ? 16 : 8;
  const std::uint16_t page = width == 16 ? 32 : 8;
  OxaDebugPrint(kMaskEepromInit, "Trying %d bit EEPROM addressing\n", static_cast<int>(width));
  info.AddressBits = width;
  _OxaTolvaFamily(handle)->Eeprom.PageSize = page;
  // The record and the NVM description must agree: the reads go by the description, while later
  // steps consult the record.
  hw->nvm.address_bits = width;
  hw->nvm.page_size = page;
  OxaDebugPrint(kMaskEepromInit, "Verifying EEPROM checksum\n");
  valid = _OxaTolvaIsEepromChecksumValid(handle);
  OxaDebugPrint(kMaskEepromInit, "Checksum is %s\n", valid != 0 ? "Correct" : "Incorrect");
  return valid;
}

void _OxaTolvaDetermineEepromType(OXA_ADAPTER_STRUCTURE* record) {
  OxaDebugPrint(kMaskEntryEepromInit,
                "Entering _OxaTolvaDetermineEepromType - current EEPROM settings were not workable\n");
  const std::uint32_t id = MacId(record);
  // Ids 30 and 31 start from SPI with 16 address bits. The check that follows reloads the record
  // from the NVM description, which is where this setting has to be for it to count.
  if (id == 30 || id == 31) _OxaTolvaSetEepromType(record, 1, 16);
  if (_OxaTolvaAreStoredSettingsWorkable(record) == 0) {
    struct Trial {
      std::uint32_t kind;
      std::uint16_t bits;
      bool only_below_20;
    };
    // Tried from top to bottom until one works; Microwire is limited to ids below 20. If none
    // works, the last one set remains in force: SPI with 8 address bits and 256 words.
    static constexpr Trial kTrials[] = {{0, 6, true}, {0, 8, true}, {1, 16, false}, {1, 8, false}};
    for (const Trial& trial : kTrials) {
      if (trial.only_below_20 && id >= 20) continue;
      _OxaTolvaSetEepromType(record, trial.kind, trial.bits);
      // The trial writes to the part, which is why it is used only after the read-only checksum
      // tests have failed.
      if (_OxaTolvaDoesEepromAccessWork(record) != 0) break;
    }
  }
  record->EepromInfo.FamilyFlag2 = 1;
}

// Writes the same choice to the NVM description, which drives the access, and to the record, which
// other code reads. For SPI only the description gets a word count here; the record's size is
// filled in by _OxaTolvaDetectSpiEepromSize.
void _OxaTolvaSetEepromType(OXA_ADAPTER_STRUCTURE* record, std::uint32_t kind, std::uint16_t address_bits) {
  OMBEL_HW* hw = Hw(record);
  OXA_EEPROM_INFO& info = record->EepromInfo;
  TOLVA_EEPROM_STATE& state = _OxaTolvaFamily(Handle(record))->Eeprom;
  if (kind == 0) {
    OxaDebugPrint(kMaskEepromInit, "Setting Microwire %d bit address EEPROM\n", static_cast<int>(address_bits));
    hw->nvm.type = OMBEL_NVM_MICROWIRE;
    hw->nvm.opcode_bits = 3;
    hw->nvm.delay_us = 50;
    hw->nvm.address_bits = address_bits;
    info.Kind = 0;
    info.AddressBits = address_bits;
    // The word count follows from the address width: 6 bits reach 64 words and 8 bits reach 256.
    const std::uint16_t words = address_bits == 6 ? 64 : 256;
    info.SizeInWords = words;
    hw->nvm.word_count = words;
    return;
  }
  OxaDebugPrint(kMaskEepromInit, "Setting SPI %d bit address EEPROM\n", static_cast<int>(address_bits));
  hw->nvm.delay_us = 1;
  hw->nvm.type = OMBEL_NVM_SPI;
  hw->nvm.address_bits = address_bits;
  info.Kind = 1;
  info.AddressBits = address_bits;
  // Has to follow the assignment of AddressBits, because the function takes the width from the
  // record.
  _OxaTolvaUpdateEecdAddressSize(record);
  if (address_bits == 16) {
    hw->nvm.page_size = 32;
    hw->nvm.opcode_bits = 8;
    // A provisional size that gives the access trial a last word to test, 0x3FFF. The real size is
    // determined later.
    hw->nvm.word_count = 0x4000;
  } else {
    hw->nvm.address_bits = 8;
    info.AddressBits = 8;
    hw->nvm.page_size = 8;
    hw->nvm.word_count = 256;
  }
  state.PageSize = hw->nvm.page_size;
}

void _OxaTolvaUpdateEecdAddressSize(OXA_ADAPTER_STRUCTURE* record) {
  const std::uint32_t id = MacId(record);
  // Ids 64-67 use EECD bits 15-17 as error flags: they are left alone.
  const bool applies = (id >= 30 && id <= 40) || id >= 68 || (id >= 60 && id < 64);
  if (!applies) return;
  OxaDebugPrint(kMaskReset, "Updating the EECD register for EEPROM type\n");
  const OXA_ADAPTER_HANDLE handle = Handle(record);
  const std::uint32_t eecd = ReadRegister(handle, kRegEecd);
  const std::uint32_t field = (eecd & kEecdAddressSizeMask) >> kEecdAddressSizeShift;
  const std::uint16_t width = record->EepromInfo.AddressBits;
  // The register is rewritten only when it contradicts the width: field 1 with 16 bits becomes 2,
  // field 2 with 8 bits becomes 1. Values 0 and 3 are left as they are.
  if (field == 1 && width != 8) {
    (void)OxaWriteMacRegister32(handle, kRegEecd, (eecd & ~kEecdAddressSizeMask) | (2u << kEecdAddressSizeShift));
  } else if (field == 2 && width != 16) {
    (void)OxaWriteMacRegister32(handle, kRegEecd, (eecd & ~kEecdAddressSizeMask) | (1u << kEecdAddressSizeShift));
  }
}

// Judges the current settings by writing a word and reading it back. The word is the last one the
// settings claim to reach, for example 63 when the count is 64.
BOOLEAN _OxaTolvaDoesEepromAccessWork(OXA_ADAPTER_STRUCTURE* record) {
  OMBEL_HW* hw = Hw(record);
  const auto word = static_cast<std::uint16_t>(hw->nvm.word_count - 1u);
  OxaDebugPrint(kMaskEntryEepromInit,
                "Entering _OxaTolvaDoesEepromAccessWork to test EEPROM settings by trial and error\n");
  OxaDebugPrint(kMaskEepromInit, "Reading word 0x%x from EEPROM to save it off.\n", word);
  std::uint16_t saved = 0;
  (void)ombel_read_nvm(hw, word, 1, &saved);
  // The pattern must differ from the present contents, otherwise a part that ignored the write
  // would seem to work. If the word already holds 0xA5A5, then 0xA5A4 is written.
  std::uint16_t pattern = saved == kTrialPattern ? static_cast<std::uint16_t>(kTrialPattern - 1) : kTrialPattern;
  OxaDebugPrint(kMaskEepromInit, "Writing 0x%x to word 0x%x in EEPROM\n", pattern, word);
  (void)ombel_write_nvm(hw, word, 1, &pattern);
  std::uint16_t value = 0;
  (void)ombel_read_nvm(hw, word, 1, &value);
  OxaDebugPrint(kMaskEepromInit, "Read 0x%x from word 0x%x in EEPROM\n", value, word);
  const bool works = value == pattern;
  if (works) {
    OxaDebugPrint(kMaskEepromInit, "Current settings work. EEPROM detection succeeded\n");
  } else {
    OxaDebugPrint(kMaskEepromInit, "Current settings do not work. EEPROM detection not yet complete.\n");
  }
  // The pattern went out under these settings: the saved word goes back the
  // same way whether or not they proved right, so a word the pattern reached
  // is not left overwritten.
  (void)ombel_write_nvm(hw, word, 1, &saved);
  return works ? 1 : 0;
}

// Takes the size from word 0x12 if that word looks valid, and otherwise measures it. Either way
// the record ends up with at most 0x8000 words.
void _OxaTolvaDetectSpiEepromSize(OXA_ADAPTER_STRUCTURE* record) {
  OMBEL_HW* hw = Hw(record);
  const std::uint32_t id = MacId(record);
  std::uint16_t word = 0;
  const bool read = ombel_read_nvm(hw, kSizeWord, 1, &word) == OMBEL_SUCCESS;
  // The word is believed when the read succeeded, its top two bits are 01 and its low four bits
  // are not all zero. An erased 0xFFFF has 11 at the top and is refused.
  bool trusted = read && (word & 0xC000) == 0x4000 && (word & 0x000F) != 0;
  if (NeedsHepBit4(id) && (word & 0x0010) == 0) trusted = false;
  std::uint32_t size = 0;
  if (trusted) {
    // The field in bits 10-13 is the power of two less 6. For 0x6412 it is 9, so the size is 1
    // shifted by 15, or 32768 words.
    size = 1u << (((word >> 10) & 0xFu) + 6u);
    OxaDebugPrint(kMaskEepromInit, "HEPSize different than 0000, took the EEPROM size from word 0x12\n");
  } else {
    // The count is opened to the maximum first, so that the probe is not held to the provisional
    // size, and afterwards narrowed to what was found.
    hw->nvm.word_count = static_cast<std::uint16_t>(kLargestWords);
    (void)_OxaGenericDetectEepromSize(Handle(record), &size);
    hw->nvm.word_count = static_cast<std::uint16_t>(size > kLargestWords ? kLargestWords : size);
  }
  // Field values above 9 would give more than 32768 words; 15, for example, gives 2097152. They
  // are cut to the limit.
  if (size > kLargestWords) size = kLargestWords;
  record->EepromInfo.SizeInWords = size;
}

// Reads one word through the EERD register, bypassing the NVM operations. The address goes in from
// bit 2 with bit 0 as start, so word 0x12 is requested with 0x49; bit 1 then signals completion
// and the upper half carries the data.
OXA_STATUS _OxaTolvaReadEepromWordEerd(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t* value) {
  if (Valid(handle, __LINE__) == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t size = 0;
  (void)OxaGetEepromSize(handle, &size);
  if (offset >= size) return OXA_STATUS_EEPROM_INDEX_OUT_OF_RANGE;
  (void)OxaWriteMacRegister32(handle, kRegEerd, (offset << 2) | 1u);
  // At most 10000 polls 5 microseconds apart, so about 50 ms plus the time of the register reads.
  // On a timeout the caller's value stays unchanged.
  for (std::uint32_t i = 0; i < 10000; ++i) {
    const std::uint32_t eerd = ReadRegister(handle, kRegEerd);
    if ((eerd & 0x2u) != 0) {
      *value = static_cast<std::uint16_t>(eerd >> 16);
      return OXA_SUCCESS;
    }
    OxaDelayMicroseconds(5);
  }
  return kTimeoutError;
}

// ---------------------------------------------------------------------------
// Size word, firmware-patch write, erase

OXA_STATUS _OxaTolvaComputeEepromSizeWord(OXA_ADAPTER_HANDLE handle, std::uint16_t* value,
                                          const std::uint16_t* image, std::uint32_t image_words) {
  // Finds the size of the part and puts it into the size field of the existing word, keeping the
  // other bits. The word comes from the image when that reaches far enough, otherwise from the
  // part.
  OXA_ADAPTER_STRUCTURE* record = Valid(handle, __LINE__);
  if (record == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  const OXA_EEPROM_INFO* info = OxaGetEepromInformation(handle);
  // For anything but SPI this is a success that leaves the caller's value untouched, so callers
  // must initialise it or check the kind beforehand.
  if (info == nullptr || info->Kind != 1) return OXA_SUCCESS;
  (void)_OxaTolvaManuallyDetectEeprom(handle);
  std::uint32_t size = 0;
  OXA_STATUS status = OxaGetEepromSize(handle, &size);
  if (status != OXA_SUCCESS) return status;

  const std::uint32_t id = MacId(record);
  std::uint32_t field = Log2(size);
  // The field is the power of two less 6, and 0 for 64 words or fewer: 256 words give 2 and 32768
  // give 9. Ids below 20 store one less, so 256 words give 1.
  field = field > 6 ? field - 6 : 0;
  if (id < 20 && field != 0) --field;

  const std::uint16_t index = EepromSizeWordIndex(id);
  std::uint16_t word = 0;
  if (image != nullptr && index < image_words) {
    word = image[index];
  } else {
    status = OxaReadEeprom16(handle, index, &word);
    if (status != OXA_SUCCESS) return status;
  }
  if (id == 30 || id == 31) {
    word = static_cast<std::uint16_t>((word & ~0x0F00u) | ((field & 0xFu) << 8));
  } else if (id >= 20) {
    // With 32768 words, 0x4012 becomes 0x6412, the form from which _OxaTolvaDetectSpiEepromSize
    // reads 32768 back.
    word = static_cast<std::uint16_t>((word & ~0x3C00u) | ((field & 0xFu) << 10));
  } else {
    // Older ids have a three-bit field at bits 10-12, and bit 9 tells 16-bit addressing. For 16384
    // words and 16 address bits the field is 7 and the four bits together are 0x1E00.
    word = static_cast<std::uint16_t>((word & ~0x1E00u) | ((field & 0x7u) << 10));
    if (record->EepromInfo.AddressBits == 16) word = static_cast<std::uint16_t>(word | 0x0200);
  }
  *value = word;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaCalculateEepromSizeWord(OXA_ADAPTER_HANDLE handle, std::uint16_t* value) {
  return _OxaTolvaComputeEepromSizeWord(handle, value, nullptr, 0);
}

OXA_STATUS _OxaTolvaUpdateEepromSizeWord(OXA_ADAPTER_HANDLE handle, std::uint16_t* image, std::uint32_t words,
                                         std::uint32_t option) {
  (void)option;
  return _OxaTolvaUpdateEepromSizeWordEx(handle, image, words, nullptr);
}

OXA_STATUS _OxaTolvaUpdateEepromSizeWordEx(OXA_ADAPTER_HANDLE handle, std::uint16_t* image, std::uint32_t words,
                                           std::uint8_t* changed) {
  // Cleared before any check, so the flag is 0 on every path that fails or finds nothing to
  // change.
  if (changed != nullptr) *changed = 0;
  OXA_ADAPTER_STRUCTURE* record = Valid(handle, __LINE__);
  if (record == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  const OXA_EEPROM_INFO* info = OxaGetEepromInformation(handle);
  if (info == nullptr || info->Kind != 1) return OXA_SUCCESS;

  std::uint16_t computed = 0;
  OXA_STATUS status = _OxaTolvaComputeEepromSizeWord(handle, &computed, image, words);
  if (status != OXA_SUCCESS) return status;
  const std::uint32_t id = MacId(record);
  const std::uint16_t index = EepromSizeWordIndex(id);
  // The same condition as in _OxaTolvaComputeEepromSizeWord, so the old and the computed word come
  // from the same source and differ only in the size field.
  const bool in_image = image != nullptr && index < words;
  std::uint16_t stored = 0;
  if (in_image) {
    stored = image[index];
  } else {
    status = OxaReadEeprom16(handle, index, &stored);
    if (status != OXA_SUCCESS) return status;
  }
  if (stored == computed) return OXA_SUCCESS;

  OxaDebugPrint(kMaskEeprom, "Word 12h = 0x%04x. Need to write 0x%04x\n", stored, computed);
  // With an image that holds the word, only the image is corrected; the part gets it when the
  // caller writes the image.
  if (in_image) {
    image[index] = computed;
  } else if (id == 20) {
    std::uint32_t size = 0;
    (void)OxaGetEepromSize(handle, &size);
    status = _OxaTolvaWriteSizeWordWithFwPatch(handle, computed, size);
  } else {
    status = OxaWriteEeprom16(handle, index, computed);
  }
  if (status == OXA_SUCCESS && changed != nullptr) *changed = 1;
  return status;
}

OXA_STATUS _OxaTolvaVerifyEepromSizeWord(OXA_ADAPTER_HANDLE handle) {
  if (Valid(handle, __LINE__) == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  std::uint32_t eecd = 0;
  OXA_STATUS status = OxaReadMacRegister32(handle, kRegEecd, &eecd);
  if (status != OXA_SUCCESS) return status;
  // With this EECD bit clear there is no size word to check, and the answer is success without any
  // EEPROM read.
  if ((eecd & kEecdSpi) == 0) return OXA_SUCCESS;
  std::uint16_t computed = 0;
  status = _OxaTolvaComputeEepromSizeWord(handle, &computed, nullptr, 0);
  if (status != OXA_SUCCESS) return status;
  std::uint16_t stored = 0;
  status = OxaReadEeprom16(handle, kSizeWord, &stored);
  if (status != OXA_SUCCESS) return status;
  return stored != computed ? kSizeIncorrect : OXA_SUCCESS;
}

// The three variants without effect report success and leave their arguments alone, so a caller
// gets no computed word from this one.
OXA_STATUS _OxaTolvaCalculateEepromSizeWordNoOp(OXA_ADAPTER_HANDLE, std::uint16_t*) { return OXA_SUCCESS; }
OXA_STATUS _OxaTolvaUpdateEepromSizeWordNoOp(OXA_ADAPTER_HANDLE, std::uint16_t*, std::uint32_t, std::uint32_t) {
  return OXA_SUCCESS;
}
OXA_STATUS _OxaTolvaVerifyEepromSizeWordNoOp(OXA_ADAPTER_HANDLE) { return OXA_SUCCESS; }

// Writes word 0x12 directly if it is unlocked. If it is locked, patch code is placed in the
// EEPROM, the firmware is made to run it, and the borrowed area is restored. Word 0x3F carries the
// value and is not restored here, so the checksum has to be renewed afterwards.
OXA_STATUS _OxaTolvaWriteSizeWordWithFwPatch(OXA_ADAPTER_HANDLE handle, std::uint16_t value,
                                             std::uint32_t eeprom_words) {
  if (Valid(handle, __LINE__) == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  std::uint16_t current = 0;
  // An equal word ends the call at once, which spares the part the whole patch sequence.
  if (OxaReadEeprom16(handle, kSizeWord, &current) == OXA_SUCCESS && current == value) return OXA_SUCCESS;
  if ((ReadRegister(handle, kRegEecd) & kEecdPresent) == 0) return OxaWriteEeprom16(handle, kSizeWord, value);

  OxaDebugPrint(kMaskEeprom, "Word 12h is locked, must unlock\n");
  // The limit is 0x244, or 580 words: a part of 512 words is refused and one of 1024 accepted. The
  // test comes before the first write, so a refusal changes nothing.
  if (eeprom_words <= kPatchMinimumWords) {
    OxaDebugPrint(kMaskEeprom,
                  "Cannot update word 12h with FW patch because EEPROM is not large enough to write patch data. "
                  "Size = %d words\n",
                  static_cast<int>(eeprom_words));
    return OXA_STATUS_EEPROM_INDEX_OUT_OF_RANGE;
  }

  // The firmware runs the patch from words 0x200-0x243 (started through word
  // 0xF8) and takes the new size word from word 0x3F.
  std::uint16_t kept[kPatchWordCount] = {};
  // Each word is saved just before it is overwritten, because the patch area may hold live data.
  for (std::uint32_t i = 0; i < kPatchWordCount; ++i) {
    (void)OxaReadEeprom16(handle, kPatchStart + i, &kept[i]);
    (void)OxaWriteEeprom16(handle, kPatchStart + i, kPatchWords[i]);
  }
  // The pointer is redirected only after the whole patch is in place, so it never leads to a
  // half-written one.
  std::uint16_t kept_pointer = 0;
  (void)OxaReadEeprom16(handle, kPatchPointerWord, &kept_pointer);
  (void)OxaWriteEeprom16(handle, kPatchPointerWord, kPatchStart);
  (void)OxaWriteEeprom16(handle, kChecksumWord, value);

  SetRegisterBits(handle, kRegSwsm, 0x4);
  (void)OxaWriteMacRegister32(handle, kRegHicr, 0xC0);
  // Gives the firmware time to start. Without the wait, the first poll could find the semaphore
  // bit still clear and take that for completion.
  OxaDelayMicroseconds(500);

  bool released = false;
  // Bit 0 of FWSM clear means the firmware is done. It gets 100 polls 20 ms apart, about 2
  // seconds.
  for (std::uint32_t i = 0; i < 100; ++i) {
    if ((ReadRegister(handle, kRegFwsm) & 0x1u) == 0) {
      released = true;
      break;
    }
    OxaDelayMilliseconds(20);
  }
  if (!released) OxaDebugPrint(kMaskEeprom, "FW did not release semaphore!\n");

  // The words the patch borrowed go back whether or not the firmware answered.
  (void)OxaWriteEeprom16(handle, kPatchPointerWord, kept_pointer);
  for (std::uint32_t i = 0; i < kPatchWordCount; ++i) (void)OxaWriteEeprom16(handle, kPatchStart + i, kept[i]);
  return released ? OXA_SUCCESS : kSizeWriteFailed;
}

OXA_STATUS _OxaTolvaEraseEepromImage(OXA_ADAPTER_HANDLE handle) {
  if (Valid(handle, __LINE__) == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  std::uint32_t size = 0;
  (void)OxaGetEepromSize(handle, &size);
  OxaDebugPrint(kMaskEeprom, "Erasing Nelbo EEPROM image\n");
  OXA_STATUS status = OXA_SUCCESS;
  // Going upwards suits the patch used at word 0x12: the words it borrows, 0x3F, 0xF8 and 0x200
  // onwards, lie higher, so what it leaves or restores there is erased later in the same loop.
  for (std::uint32_t word = 0; word < size; ++word) {
    // The size word is set to 0xFFEF, with bit 4 clear. Its top bits are 11, so the next detection
    // does not believe it and measures the size instead.
    status = word == kSizeWord ? _OxaTolvaWriteSizeWordWithFwPatch(handle, 0xFFEF, size)
                               : OxaWriteEeprom16(handle, word, 0xFFFF);
  }
  (void)_OxaTolvaReloadEeprom(handle);
  return status;
}

// Sets bit 13 of CTRL_EXT and allows 100 ms for the reload. It reports success without checking
// that the reload took place.
OXA_STATUS _OxaTolvaReloadEeprom(OXA_ADAPTER_HANDLE handle) {
  SetRegisterBits(handle, kRegCtrlExt, 0x2000);
  OxaDelayMilliseconds(100);
  return OXA_SUCCESS;
}
