// The 10G adapter module's EEPROM entries and EEPROM settings logic.
#include "sdk/oxa/adapters/module3/varn_eeprom.h"

#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_common.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

constexpr const char kSource[] = "varn_eeprom";

// Single-word access answers this for an offset at or past the size; the buffer functions answer
// OXA_INVALID_PARAMETER for the same mistake.
constexpr OXA_STATUS kIndexOutOfRange = 0xC86A200A;
// Shared by two outcomes: the checksum calculation failed, or manual detection found no working
// address width.
constexpr OXA_STATUS kImageBad = 0xC86A200B;
constexpr OXA_STATUS kSizeIncorrect = 0xC86A201B;

constexpr std::uint32_t kDebugEepromEntry = 0x50000;
constexpr std::uint32_t kDebugEepromInit = 0x50200;
constexpr std::uint32_t kDebugEepromCheck = 0x40200;
constexpr std::uint32_t kDebugEepromFailure = 0x840200;

// Starting size and upper bound for manual detection. It still fits the 16-bit size_words field,
// and the last word is then 0x7FFF.
constexpr std::uint32_t kLargestWords = 0x8000;
constexpr std::uint32_t kSmallModeWords = 256;
constexpr std::uint16_t kTrialPattern = 0xA5A5;

constexpr std::uint32_t kVersionWordMendo = 24;
constexpr std::uint32_t kVersionWordLow = 41;
constexpr std::uint32_t kVersionWordHigh = 42;
constexpr std::uint32_t kETrackLow = 45;
constexpr std::uint32_t kETrackHigh = 46;
// The version string function formats with this limit and has no length parameter, so its callers
// must supply a buffer of at least 64 characters.
constexpr std::uint32_t kVersionTextSize = 64;

OXA_ADAPTER_HANDLE Handle(OXA_ADAPTER_STRUCTURE* record) { return reinterpret_cast<OXA_ADAPTER_HANDLE>(record); }
OXA_ADAPTER_STRUCTURE* Record(OXA_ADAPTER_HANDLE handle) { return OxaGetAdapterStructure(handle); }
VARN_ADAPTER* Family(OXA_ADAPTER_STRUCTURE* record) { return static_cast<VARN_ADAPTER*>(record->FamilyRecord); }
VARN_HW* Hw(OXA_ADAPTER_STRUCTURE* record) { return &Family(record)->Hw; }
// Comparisons use the low 32 bits alone; whatever the upper half of MacType holds does not affect
// the choice of part.
std::uint64_t MacType(OXA_ADAPTER_STRUCTURE* record) { return record->MacType & 0xFFFFFFFFu; }

// Sulvek and Frandle keep the NVM in a serial EEPROM; the others in the
// Shadow RAM in front of the flash.
bool IsSerialEepromPart(OXA_ADAPTER_STRUCTURE* record) { return MacType(record) < VARN_OXA_MAC_YARVEL; }
// Strictly greater: Yarvel itself is neither a serial EEPROM part nor a Mendo part, so code that
// tells the three apart needs both tests or a direct comparison.
bool IsMendoPart(OXA_ADAPTER_STRUCTURE* record) { return MacType(record) > VARN_OXA_MAC_YARVEL; }

// Only "not implemented" keeps its identity; any other hardware status becomes a plain read
// failure.
OXA_STATUS ReadFailure(VARN_STATUS status) {
  return status == VARN_NOT_IMPLEMENTED ? VARN_OXA_NOT_IMPLEMENTED : VARN_OXA_EEPROM_READ_FAILED;
}

// Runs the settings logic with trial writes allowed when a write access
// finds it still undecided.
void SettleBeforeWrite(OXA_ADAPTER_STRUCTURE* record) {
  // FamilyFlag2 is set once a working addressing mode has been determined, so from then on writes
  // skip this step and no further trial is made.
  if ((record->InitFlags & VARN_INIT_EEPROM) == 0 || record->EepromInfo.FamilyFlag2 != 0) return;
  VARN_ADAPTER* family = Family(record);
  const std::uint32_t type = family->Hw.eeprom.type;
  // The pending flag is left by an earlier call that was not allowed to write. The type is tested
  // as well, since a write may be the very first access. The result is dropped because the
  // caller's own range check or write reports the failure.
  if (family->Nvm.EepromDetectionPending || type == VARN_EEPROM_UNKNOWN || type == VARN_EEPROM_NONE) {
    (void)_OxaVarnSetEepromSettings(record, true);
  }
}

// Zero needs its own test: 0 & (0 - 1) is 0 and would pass as a power of two.
bool IsPowerOfTwo(std::uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// Rounds down, and gives 0 for both 0 and 1. The size word code calls it only after checking for a
// power of two, where the result is exact.
std::uint32_t Log2(std::uint32_t value) {
  std::uint32_t n = 0;
  while (value > 1) {
    value >>= 1;
    ++n;
  }
  return n;
}

}  // namespace

// ---------------------------------------------------------------------------
// Size and word access

OXA_STATUS _OxaVarnGetEepromSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* words) {
  if (words == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  // Without EEPROM initialisation the size is 0 and the call still succeeds. The range checks of
  // the read and write functions then refuse every offset.
  if ((record->InitFlags & VARN_INIT_EEPROM) == 0) {
    *words = 0;
    return OXA_SUCCESS;
  }
  // Until detection has settled the mode, the record is refreshed from the hardware structure on
  // each call; afterwards the stored size is returned as it is.
  if (record->EepromInfo.FamilyFlag2 == 0) {
    _OxaVarnFillEepromInfo(record);
    const std::uint32_t type = Hw(record)->eeprom.type;
    // Passing false keeps a size query free of trial writes. If detection would need them it is
    // only marked as pending, and the size reported meanwhile can be 0.
    if (type == VARN_EEPROM_UNKNOWN || type == VARN_EEPROM_NONE) (void)_OxaVarnSetEepromSettings(record, false);
  }
  *words = record->EepromInfo.SizeInWords;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaVarnReadEeprom16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t* value) {
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t size = 0;
  (void)OxaGetEepromSize(handle, &size);
  // This must come before the cast to 16 bits: offset 0x10005 would otherwise be cut to 5 and
  // quietly read the wrong word.
  if (offset >= size) return kIndexOutOfRange;
  if (varn_read_eeprom(Hw(Record(handle)), static_cast<std::uint16_t>(offset), value) != VARN_SUCCESS) {
    return VARN_OXA_EEPROM_READ_FAILED;
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaVarnWriteEeprom16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t value) {
  // Settling comes before the size query. With detection still pending the size may be 0, and the
  // range check would then refuse a write that detection could have made possible.
  SettleBeforeWrite(Record(handle));
  std::uint32_t size = 0;
  (void)OxaGetEepromSize(handle, &size);
  if (offset >= size) return kIndexOutOfRange;
  if (varn_write_eeprom(Hw(Record(handle)), static_cast<std::uint16_t>(offset), value) != VARN_SUCCESS) {
    return VARN_OXA_EEPROM_WRITE_FAILED;
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaVarnReadEepromBuffer16(OXA_ADAPTER_HANDLE handle, std::uint32_t first, std::uint32_t count,
                                      std::uint16_t* buffer) {
  std::uint32_t size = 0;
  (void)OxaGetEepromSize(handle, &size);
  // The last word is computed in 64 bits so that a huge first plus count cannot wrap to a small
  // number. With 256 words, first 250 and count 6 end at word 255 and pass; count 7 ends at 256
  // and is refused.
  if (count == 0 || buffer == nullptr || std::uint64_t{first} + count - 1 >= size) return OXA_INVALID_PARAMETER;
  const VARN_STATUS status = varn_read_eeprom_buffer(Hw(Record(handle)), static_cast<std::uint16_t>(first),
                                                     static_cast<std::uint16_t>(count), buffer);
  return status == VARN_SUCCESS ? OXA_SUCCESS : ReadFailure(status);
}

OXA_STATUS _OxaVarnWriteEepromBuffer16(OXA_ADAPTER_HANDLE handle, std::uint32_t first, std::uint32_t count,
                                       std::uint16_t* buffer) {
  SettleBeforeWrite(Record(handle));
  std::uint32_t size = 0;
  (void)OxaGetEepromSize(handle, &size);
  // Same bounds rule as the buffer read, applied to the size as it stands after settling. Nothing
  // is written when part of the range lies outside.
  if (count == 0 || buffer == nullptr || std::uint64_t{first} + count - 1 >= size) return OXA_INVALID_PARAMETER;
  const VARN_STATUS status = varn_write_eeprom_buffer(Hw(Record(handle)), static_cast<std::uint16_t>(first),
                                                      static_cast<std::uint16_t>(count), buffer);
  // The hardware code's -37 tells that the words landed by another road.
  if (status == VARN_SUCCESS || status == -37) return OXA_SUCCESS;
  return status == VARN_NOT_IMPLEMENTED ? VARN_OXA_NOT_IMPLEMENTED : VARN_OXA_EEPROM_WRITE_FAILED;
}

// ---------------------------------------------------------------------------
// Checksum

OXA_STATUS _OxaVarnUpdateEepromChecksum(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(kDebugEepromEntry, "Entering _OxaVarnUpdateEepromChecksum to update checksum in EEPROM\n");
  SettleBeforeWrite(Record(handle));
  // The hardware code both computes and stores the checksum; every kind of failure is reported as
  // a write failure.
  if (varn_update_eeprom_checksum(Hw(Record(handle))) != VARN_SUCCESS) return VARN_OXA_EEPROM_WRITE_FAILED;
  return OXA_SUCCESS;
}

// The value comes back through the hardware code's validation, so a stored checksum that does not
// validate gives kImageBad rather than success with a differing number.
OXA_STATUS _OxaVarnCalculateEepromChecksum(OXA_ADAPTER_HANDLE handle, std::uint16_t* checksum) {
  if (varn_validate_eeprom_checksum(Hw(Record(handle)), checksum) != VARN_SUCCESS) return kImageBad;
  return OXA_SUCCESS;
}

// Passes nullptr because only the verdict matters. A mismatch and a failed read both come back as
// VARN_OXA_EEPROM_READ_FAILED, so callers cannot tell them apart by the status.
OXA_STATUS _OxaVarnVerifyEepromChecksum(OXA_ADAPTER_HANDLE handle) {
  if (varn_validate_eeprom_checksum(Hw(Record(handle)), nullptr) != VARN_SUCCESS) return VARN_OXA_EEPROM_READ_FAILED;
  return OXA_SUCCESS;
}

// A failed read also counts as invalid, since anything but VARN_SUCCESS gives FALSE.
BOOLEAN _OxaVarnIsEepromChecksumValid(OXA_ADAPTER_HANDLE handle) {
  return varn_validate_eeprom_checksum(Hw(Record(handle)), nullptr) == VARN_SUCCESS ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------
// Size word (Sulvek, Frandle)

OXA_STATUS _OxaVarnComputeEepromSizeWord(OXA_ADAPTER_STRUCTURE* record, std::uint16_t* size_word,
                                         const std::uint16_t* image, std::uint32_t image_words) {
  if (size_word == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = Handle(record);
  std::uint16_t word0 = 0;
  // A caller's image supplies word 0 when present; otherwise it is read from the device. Either
  // way only the size field is replaced and the other bits of the word are carried over.
  if (image != nullptr && image_words != 0) {
    word0 = image[0];
  } else {
    const OXA_STATUS status = OxaReadEeprom16(handle, 0, &word0);
    if (status != OXA_SUCCESS) return status;
  }
  // The size is the device's even when an image is given; image_words only tells whether the image
  // has a word 0 to read.
  std::uint32_t words = 0;
  (void)OxaGetEepromSize(handle, &words);
  // The field holds log2(words) - 6 of a power of two of at least 64 words.
  if (words < 64 || !IsPowerOfTwo(words)) return kSizeIncorrect;
  // The field sits in bits 8 to 11. For 256 words, log2 is 8 and the field 2, so a word 0 of
  // 0x1534 becomes 0x1234; for 0x8000 words the field is 9.
  const std::uint16_t field = static_cast<std::uint16_t>((Log2(words) - 6) & 0xF);
  *size_word = static_cast<std::uint16_t>((word0 & ~0x0F00u) | (field << 8));
  return OXA_SUCCESS;
}

OXA_STATUS _OxaVarnCalculateEepromSizeWord(OXA_ADAPTER_HANDLE handle, std::uint16_t* size_word) {
  OxaDebugPrint(kDebugEepromEntry,
                "Entering _OxaVarnCalculateEepromSizeWord to calculate the EEPROM size value to be written to "
                "the EEPROM\n");
  return _OxaVarnComputeEepromSizeWord(Record(handle), size_word, nullptr, 0);
}

OXA_STATUS _OxaVarnUpdateEepromSizeWordEx(OXA_ADAPTER_HANDLE handle, std::uint16_t* image, std::uint32_t words,
                                          std::uint8_t* changed) {
  // Cleared before anything can return, so on a failure or an early success the caller reads "not
  // changed".
  if (changed != nullptr) *changed = 0;
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  const bool use_image = image != nullptr && words != 0;
  // With an image, only the caller's memory is modified, so no trial writes to the device are
  // warranted. This also has to precede the Kind test, because settling can change Kind.
  if (!use_image) SettleBeforeWrite(record);
  // The size word is maintained only for SPI parts; for any other kind this is a success with
  // nothing touched.
  if (record->EepromInfo.Kind != VARN_EEPROM_SPI) return OXA_SUCCESS;
  OxaDebugPrint(kDebugEepromEntry,
                "Entering _OxaVarnUpdateEepromSizeWord to update the EEPROM size in the EEPROM\n");
  std::uint16_t computed = 0;
  OXA_STATUS status = _OxaVarnComputeEepromSizeWord(record, &computed, image, words);
  if (status != OXA_SUCCESS) return status;
  std::uint16_t current = 0;
  if (use_image) {
    current = image[0];
  } else {
    status = OxaReadEeprom16(handle, 0, &current);
    if (status != OXA_SUCCESS) return status;
  }
  // An already correct word is left alone, which spares the device a write and keeps *changed at
  // 0.
  if (current == computed) return OXA_SUCCESS;
  if (use_image) {
    image[0] = computed;
  } else {
    status = OxaWriteEeprom16(handle, 0, computed);
    if (status != OXA_SUCCESS) return status;
  }
  // Reached only after the new word is in the image or its write has succeeded. No checksum update
  // is made here; that is a separate step for the caller.
  if (changed != nullptr) *changed = 1;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaVarnUpdateEepromSizeWord(OXA_ADAPTER_HANDLE handle, std::uint16_t* image, std::uint32_t words,
                                        std::uint32_t option) {
  (void)option;
  return _OxaVarnUpdateEepromSizeWordEx(handle, image, words, nullptr);
}

OXA_STATUS _OxaVarnVerifyEepromSizeWord(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  // Parts without an SPI EEPROM pass unchecked, matching the update function, which leaves them
  // alone too.
  if (record->EepromInfo.Kind != VARN_EEPROM_SPI) return OXA_SUCCESS;
  OxaDebugPrint(kDebugEepromEntry,
                "Entering _OxaVarnVerifyEepromSizeWord to verify the EEPROM size is set correctly in the EEPROM\n");
  std::uint16_t computed = 0;
  OXA_STATUS status = OxaCalculateEepromSizeWord(handle, &computed);
  if (status != OXA_SUCCESS) return status;
  std::uint16_t current = 0;
  status = OxaReadEeprom16(handle, 0, &current);
  if (status != OXA_SUCCESS) return status;
  // A mismatch gives the same status as a device size that cannot be encoded at all, such as one
  // that is not a power of two.
  return current == computed ? OXA_SUCCESS : kSizeIncorrect;
}

// ---------------------------------------------------------------------------
// Version string, ETrack id, small slots

OXA_STATUS _OxaVarnGetNvmVersionString(OXA_ADAPTER_HANDLE handle, char* text) {
  if (handle == nullptr || text == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  std::uint16_t low = 0;
  std::uint16_t high = 0;
  // Words 41 and 42 are read on every part, so a failure here ends the call even where the text is
  // built from word 24 alone.
  OXA_STATUS status = OxaReadEeprom16(handle, kVersionWordLow, &low);
  if (status != OXA_SUCCESS) return status;
  status = OxaReadEeprom16(handle, kVersionWordHigh, &high);
  if (status != OXA_SUCCESS) return status;
  // Serial EEPROM parts show both words in full: 0x0012 and 0x0034 give "0012.0034".
  if (IsSerialEepromPart(record)) {
    (void)OxaPrintStringFormattedSafe(text, kVersionTextSize, "%04x.%04x", low, high);
    return OXA_SUCCESS;
  }
  std::uint16_t v = 0;
  status = OxaReadEeprom16(handle, kVersionWordMendo, &v);
  if (status != OXA_SUCCESS) return status;
  // Yarvel splits word 24 into three groups: 0x4123 gives "4.12.3". The later parts print the top
  // digit and the low byte, so the same word gives "4.23" and bits 8 to 11 do not appear.
  if (MacType(record) == VARN_OXA_MAC_YARVEL) {
    (void)OxaPrintStringFormattedSafe(text, kVersionTextSize, "%.1x.%02x.%.1x", v >> 12, (v >> 4) & 0xFF, v & 0xF);
  } else {
    (void)OxaPrintStringFormattedSafe(text, kVersionTextSize, "%.1x.%02x", v >> 12, v & 0xFF);
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaVarnReadETrackId(OXA_ADAPTER_HANDLE handle, std::uint32_t* id) {
  // Zeroed first, so the id reads as 0 if the hardware code fills nothing in. The function itself
  // has no failure answer.
  VARN_NVM_VERSION version{};
  varn_get_nvm_version(Hw(Record(handle)), &version);
  if (id != nullptr) *id = version.etrack_id;
  return OXA_SUCCESS;
}

// Both halves, then the checksum (and on the Shadow RAM parts the commit
// that comes with it): the id is in the NVM only when all three succeeded,
// and the first failure is the answer.
OXA_STATUS _OxaVarnWriteETrackId(OXA_ADAPTER_HANDLE handle, std::uint32_t id) {
  // An id of 0x80001234 puts 0x1234 in word 45 and 0x8000 in word 46. Nothing is rolled back: if
  // the second write fails, the new low half stays beside the old high half, with the checksum not
  // updated.
  OXA_STATUS status = OxaWriteEeprom16(handle, kETrackLow, static_cast<std::uint16_t>(id & 0xFFFF));
  if (status == OXA_SUCCESS) status = OxaWriteEeprom16(handle, kETrackHigh, static_cast<std::uint16_t>(id >> 16));
  if (status == OXA_SUCCESS) status = OxaUpdateEepromChecksum(handle);
  return status;
}

std::uint32_t _OxaVarnQueryEepromImage(OXA_ADAPTER_HANDLE handle, std::uint16_t* image, std::uint32_t words) {
  (void)handle;
  (void)image;
  (void)words;
  // A fixed answer that depends on none of the arguments; neither the image nor the adapter is
  // touched.
  return 2;
}

BOOLEAN _OxaVarnIsNvmWordListed(OXA_ADAPTER_HANDLE handle, std::uint32_t offset) {
  (void)handle;
  // Both ends of the range count, so words 3 and 15 are listed while 2 and 16 are not. The answer
  // is the same for every adapter.
  return (offset >= 3 && offset <= 15) || offset == 43 ? TRUE : FALSE;
}

OXA_STATUS _OxaVarnPrivateOperation26(std::uint32_t* value) {
  if (value != nullptr) *value = 0;
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Settings logic

void _OxaVarnFillEepromInfo(OXA_ADAPTER_STRUCTURE* record) {
  OxaDebugPrint(kDebugEepromInit, "Entering _OxaVarnFillEepromInfo\n");
  const VARN_HW* hw = Hw(record);
  OXA_EEPROM_INFO& info = record->EepromInfo;
  // The copy runs one way, from the hardware structure to the record, so a change made only in the
  // record is overwritten by the next call. FamilyFlag2 is not touched here and survives a
  // refresh.
  switch (hw->eeprom.type) {
    case VARN_EEPROM_SPI:
      info.Kind = VARN_EEPROM_SPI;
      info.FamilyFlag1 = 1;
      info.Sized = 1;
      info.SizeInWords = hw->eeprom.size_words;
      info.AddressBits = hw->eeprom.address_bits;
      break;
    case VARN_EEPROM_FLASH:
      info.Kind = VARN_EEPROM_FLASH;
      info.FamilyFlag1 = 1;
      info.Sized = 1;
      info.SizeInWords = hw->eeprom.size_words;
      break;
    // Unknown and none are both recorded as no EEPROM with size 0, which makes the range checks
    // refuse all word access.
    default:
      info.Kind = VARN_EEPROM_NONE;
      info.FamilyFlag1 = 0;
      info.SizeInWords = 0;
      info.AddressBits = hw->eeprom.address_bits;
      break;
  }
}

namespace {

// One checksum check of the stored settings, logged.
bool CheckStoredChecksum(OXA_ADAPTER_STRUCTURE* record) {
  OxaDebugPrint(kDebugEepromCheck, "Verifying EEPROM checksum\n");
  std::uint16_t checksum = 0;
  const bool correct = _OxaVarnCalculateEepromChecksum(Handle(record), &checksum) == OXA_SUCCESS;
  OxaDebugPrint(kDebugEepromCheck, "Checksum is %s\n", correct ? "Correct" : "Incorrect");
  return correct;
}

// Both copies must change together: the hardware code works from its own, and
// _OxaVarnFillEepromInfo would copy a stale width back over the record.
void SetAddressBits(OXA_ADAPTER_STRUCTURE* record, std::uint16_t bits) {
  record->EepromInfo.AddressBits = bits;
  Hw(record)->eeprom.address_bits = bits;
}

}  // namespace

// Not a pure query: when the checksum validates only with the other address width, that width
// stays in force for later access.
BOOLEAN _OxaVarnAreStoredSettingsWorkable(OXA_ADAPTER_STRUCTURE* record) {
  OxaDebugPrint(kDebugEepromCheck, "Entering _OxaVarnAreStoredSettingsWorkable\n");
  _OxaVarnFillEepromInfo(record);
  // Flash on these parts is accepted without any checksum check. Yarvel is not included and goes
  // through the check below.
  if (IsMendoPart(record) && record->EepromInfo.Kind == VARN_EEPROM_FLASH) return TRUE;
  if (CheckStoredChecksum(record)) return TRUE;
  // The other address width; when that does not validate either, the width
  // the hardware code took from EEC stays.
  const std::uint16_t original = Hw(record)->eeprom.address_bits;
  // Width 8 is retried as 16, and anything else as 8, so there is one alternative to try and no
  // loop.
  SetAddressBits(record, original == 8 ? 16 : 8);
  if (CheckStoredChecksum(record)) return TRUE;
  SetAddressBits(record, original);
  return FALSE;
}

OXA_STATUS _OxaVarnSetEepromSettings(OXA_ADAPTER_STRUCTURE* record, bool may_write) {
  VARN_ADAPTER* family = Family(record);
  VARN_HW* hw = &family->Hw;
  _OxaVarnFillEepromInfo(record);
  OxaDebugPrint(kDebugEepromCheck, "Setting shared code EEPROM settings..\n");
  (void)varn_init_eeprom_params(hw);
  hw->eeprom.semaphore_delay_ms = 0;
  // No usable type was found, so there is nothing to validate. Without permission to write, the
  // work is marked pending and the call succeeds, leaving the first write access to finish it.
  if (hw->eeprom.type == VARN_EEPROM_NONE) {
    OxaDebugPrint(kDebugEepromCheck,
                  "Manually detecting EEPROM settings because EEPROM image and EEC is invalid\n");
    if (!may_write) {
      family->Nvm.EepromDetectionPending = true;
      return OXA_SUCCESS;
    }
    return _OxaVarnManuallyDetectEeprom(Handle(record));
  }
  OxaDebugPrint(kDebugEepromCheck, "Shared code settings seem to work - bypassing manual EEPROM detection.\n");
  // The hardware code may have just changed type, size or width, so the record is refreshed before
  // the settings are judged.
  _OxaVarnFillEepromInfo(record);
  OxaDebugPrint(kDebugEepromCheck, "Validating EEPROM settings work\n");
  if (_OxaVarnAreStoredSettingsWorkable(record)) {
    // The delay was set to 0 before the checks and becomes 10 only on this path, once the settings
    // have been accepted.
    hw->eeprom.semaphore_delay_ms = 10;
    family->Nvm.EepromDetectionPending = false;
    return OXA_SUCCESS;
  }
  // Trying address widths makes sense only for a serial EEPROM. The other parts keep the hardware
  // code's settings, and a bad checksum is not reported as an error from here.
  if (!IsSerialEepromPart(record)) return OXA_SUCCESS;
  OxaDebugPrint(kDebugEepromCheck,
                "Manually detecting EEPROM settings because EEPROM image validation failed.\n");
  if (!may_write) {
    // Reads never write: the trial writes wait for the first write access.
    family->Nvm.EepromDetectionPending = true;
    return OXA_SUCCESS;
  }
  return _OxaVarnManuallyDetectEeprom(Handle(record));
}

void _OxaVarnSetEepromMode(OXA_ADAPTER_STRUCTURE* record, std::uint16_t address_bits) {
  OxaDebugPrint(kDebugEepromInit, "Entering _OxaVarnSetEepromMode\n");
  OxaDebugPrint(kDebugEepromInit, "Setting SPI %d bit address EEPROM\n", address_bits);
  VARN_HW* hw = Hw(record);
  // Width 16 assumes the largest size, and any other value gets 256 words. This is an assumption
  // for the trial; _OxaVarnManuallyDetectEeprom measures the size afterwards.
  const std::uint32_t words = address_bits == 16 ? kLargestWords : kSmallModeWords;
  record->EepromInfo.Kind = VARN_EEPROM_SPI;
  hw->eeprom.type = VARN_EEPROM_SPI;
  record->EepromInfo.AddressBits = address_bits;
  hw->eeprom.address_bits = address_bits;
  record->EepromInfo.SizeInWords = words;
  hw->eeprom.size_words = static_cast<std::uint16_t>(words);
}

std::uint32_t _OxaVarnDoesEepromAccessWork(OXA_ADAPTER_STRUCTURE* record) {
  OxaDebugPrint(kDebugEepromInit,
                "Entering _OxaVarnDoesEepromAccessWork to test EEPROM settings by trial and error\n");
  VARN_HW* hw = Hw(record);
  // The last word of the assumed size is used: 0x7FFF in 16-bit mode, 0xFF in 8-bit mode.
  // size_words must not be 0 here, or the subtraction would wrap to 0xFFFF; _OxaVarnSetEepromMode
  // guarantees that.
  const std::uint16_t last = static_cast<std::uint16_t>(hw->eeprom.size_words - 1);
  OxaDebugPrint(kDebugEepromInit, "Reading word 0x%x from EEPROM to save it off.\n", last);
  std::uint16_t saved = 0;
  (void)varn_read_eeprom(hw, last, &saved);
  OxaDebugPrint(kDebugEepromInit, "Writing 0x%x to word 0x%x in EEPROM\n", kTrialPattern, last);
  (void)varn_write_eeprom(hw, last, kTrialPattern);
  // The read and write results are ignored and the comparison alone decides. Starting from 0,
  // which differs from the pattern, makes a read that delivers nothing count as a failed trial.
  std::uint16_t back = 0;
  (void)varn_read_eeprom(hw, last, &back);
  OxaDebugPrint(kDebugEepromInit, "Read 0x%x from word 0x%x in EEPROM\n", back, last);
  // The saved word goes back in either case: a failed trial must not leave
  // the pattern in whatever word the part took it for.
  (void)varn_write_eeprom(hw, last, saved);
  if (back == kTrialPattern) {
    OxaDebugPrint(kDebugEepromInit, "Current settings work. EEPROM detection succeeded\n");
    return 1;
  }
  OxaDebugPrint(kDebugEepromInit, "Current settings do not work. EEPROM detection not yet complete.\n");
  return 0;
}

OXA_STATUS _OxaVarnDetermineEepromType(OXA_ADAPTER_STRUCTURE* record) {
  OxaDebugPrint(kDebugEepromInit, "Entering _OxaVarnDetermineEepromType\n");
  VARN_HW* hw = Hw(record);
  // The stored settings come first because checking them writes nothing; the trials that write to
  // the device follow only when this fails.
  if (_OxaVarnAreStoredSettingsWorkable(record)) {
    // A valid checksum with the type still none means access works but the mode was never set.
    // Without this step the next refresh would record no EEPROM and size 0.
    if (hw->eeprom.type == VARN_EEPROM_NONE) _OxaVarnSetEepromMode(record, hw->eeprom.address_bits);
    OxaDebugPrint(kDebugEepromInit, "Initial settings for EEPROM addressing works, usiing %d bit addressing.\n",
                  hw->eeprom.address_bits);
    // This marks the mode as settled, which stops later size queries and writes from running the
    // settings logic again.
    record->EepromInfo.FamilyFlag2 = 1;
    return OXA_SUCCESS;
  }
  _OxaVarnSetEepromMode(record, 16);
  if (_OxaVarnDoesEepromAccessWork(record) != 0) {
    OxaDebugPrint(kDebugEepromInit, "Manually detected working 16 bit addressing mode.\n");
    record->EepromInfo.FamilyFlag2 = 1;
    return OXA_SUCCESS;
  }
  // The second trial starts by replacing every setting of the failed 16-bit one, size included, so
  // its test word moves from 0x7FFF to 0xFF.
  _OxaVarnSetEepromMode(record, 8);
  if (_OxaVarnDoesEepromAccessWork(record) != 0) {
    OxaDebugPrint(kDebugEepromInit, "Manually detected working 8 bit addressing mode.\n");
    record->EepromInfo.FamilyFlag2 = 1;
    return OXA_SUCCESS;
  }
  OxaDebugPrint(kDebugEepromFailure,
                "EEPROM addressing mode manual detection not succeeded. No working addressing mode.\n");
  return kImageBad;
}

OXA_STATUS _OxaVarnManuallyDetectEeprom(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(kDebugEepromInit, "Entering _OxaVarnManuallyDetectEeprom\n");
  // The handle is checked before Record uses it, since this function can be called with a handle
  // directly and not only from the settings logic.
  if (!_OxaIsAdapterHandleValid(handle, kSource, __LINE__)) return VARN_OXA_INVALID_HANDLE;
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  VARN_ADAPTER* family = Family(record);
  family->Hw.eeprom.size_words = static_cast<std::uint16_t>(kLargestWords);
  (void)_OxaVarnDetermineEepromType(record);
  OXA_STATUS status = OXA_SUCCESS;
  // The returned status was dropped above; FamilyFlag2 is what tells whether a mode was found.
  if (record->EepromInfo.FamilyFlag2 != 0) {
    family->Nvm.EepromDetectionPending = false;
    std::uint32_t detected = 0;
    (void)_OxaGenericDetectEepromSize(handle, &detected);
    // A size of 0 or one above 0x8000 falls back to the largest. This also protects the 16-bit
    // cast: 0x10000 would be cut to 0.
    if (detected == 0 || detected > kLargestWords) detected = kLargestWords;
    family->Hw.eeprom.size_words = static_cast<std::uint16_t>(detected);
  } else {
    OxaDebugPrint(kDebugEepromInit, "Unable to detect EEPROM\n");
    status = kImageBad;
  }
  // Needed after the size has been stored in the hardware structure, because the record still
  // holds the size assumed for the trial. It runs after a failure too, so both copies agree.
  _OxaVarnFillEepromInfo(record);
  return status;
}
