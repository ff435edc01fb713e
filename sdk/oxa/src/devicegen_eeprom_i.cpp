// EEPROM helpers shared by the families' EEPROM code: size detection by a
// mirrored test pattern, word access to an image or the device, and the check
// bytes of the manageability areas. Everything goes through the public EEPROM
// and flash functions, so it works for every family that fills them.
#include <array>

#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {
// Finds out how many words an EEPROM holds and computes, checks or rewrites the check values
// stored in it. Word access goes to the caller's image when one is given and to the device
// otherwise, so the same code serves both. The check code comes in pairs: a calculate function
// walks one area and hands back its value, and the check partner calls it, then compares the
// result with the stored word or, when update is 1, writes it. Where an area is found through a
// pointer word, 0 means nothing to check and 0xFFFF is reported as a read failure.
constexpr const char kSourceFile[] = "devicegen_i";

// Size detection starts from the largest EEPROM the families know.
constexpr std::uint32_t kLargestEepromWords = 32768;
constexpr std::uint16_t kSizePattern = 0xA5A5;

// Smallest sizes the check-byte areas need.
constexpr std::uint32_t kManageabilityMinimumWords = 511;
constexpr std::uint32_t kSectionMinimumWords = 511;
constexpr std::uint32_t kAsf1MinimumWords = 256;
constexpr std::uint32_t kAsf2MinimumWords = 496;
// An odd count, so the last word of the area gives only its low byte to the CRC.
constexpr std::uint32_t kAsf1Bytes = 367;
constexpr std::uint32_t kAsf2PointerWord = 0xF8;
constexpr std::uint32_t kAsf2FixedFirst = 256;
// This bound is inclusive: the fixed part runs over words 256 to 400, which is 145 words.
constexpr std::uint32_t kAsf2FixedLast = 400;
// The checksum word sits directly behind these words and is not part of the sum.
constexpr std::uint32_t kAsf2AreaWords = 92;

// Each entry is the CRC of one byte with the polynomial 0x07, top bit first, so that later a byte
// costs a single lookup. Entry 1, for example, is shifted seven times to 0x80, and the eighth step
// turns it into 0x07.
constexpr std::array<std::uint8_t, 256> MakeCrc8Table() {
  std::array<std::uint8_t, 256> table{};
  for (std::uint32_t byte = 0; byte < 256; ++byte) {
    std::uint8_t crc = static_cast<std::uint8_t>(byte);
    for (int bit = 0; bit < 8; ++bit) {
      // The polynomial is applied only when a 1 leaves at the top; the cast then drops that ninth
      // bit.
      crc = static_cast<std::uint8_t>((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
    }
    table[byte] = crc;
  }
  return table;
}
constexpr std::array<std::uint8_t, 256> kCrc8Table = MakeCrc8Table();

std::uint8_t Crc8Byte(std::uint8_t crc, std::uint8_t byte) { return kCrc8Table[crc ^ byte]; }
// The low byte goes in before the high byte, which is the order the bytes have in a little-endian
// image. Swapping the two calls would change every word-based check value.
std::uint8_t Crc8Word(std::uint8_t crc, std::uint16_t word) {
  crc = Crc8Byte(crc, static_cast<std::uint8_t>(word & 0xFF));
  return Crc8Byte(crc, static_cast<std::uint8_t>(word >> 8));
}
// Exchanges the two bytes, so 0x1234 becomes 0x3412; applying it twice gives the word back.
std::uint16_t Swap16(std::uint16_t word) {
  return static_cast<std::uint16_t>((word << 8) | (word >> 8));
}

// The size the areas are checked against: the image's word count, else the EEPROM's.
std::uint32_t SizeUsed(OXA_ADAPTER_HANDLE handle, const std::uint16_t* image, std::uint32_t words) {
  // Starting from 0 means that a size query which fills in nothing ends in a size of 0, which
  // fails the callers' minimum checks.
  std::uint32_t eeprom_words = 0;
  (void)OxaGetEepromSize(handle, &eeprom_words);
  return image != nullptr ? words : eeprom_words;
}

// A word of the image or the device; a failed read leaves the value as it was.
std::uint16_t WordOrLast(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint16_t* image,
                         std::uint32_t words, std::uint16_t last) {
  // The area loops pass the previous word as last, so an unreadable word is counted as a repeat of
  // the one before it and the walk goes on.
  std::uint16_t value = last;
  (void)_OxaGenericGetEepromWord(handle, index, image, words, &value);
  return value;
}
}  // namespace

// The result can be passed back in as crc to continue over a further block of bytes. A null
// pointer or a count of 0 gives crc back unchanged.
std::uint8_t _OxaCrc8(std::uint8_t crc, const std::uint8_t* bytes, std::size_t count) {
  if (bytes == nullptr) return crc;
  for (std::size_t index = 0; index < count; ++index) crc = Crc8Byte(crc, bytes[index]);
  return crc;
}

OXA_STATUS _OxaGenericGetEepromWord(OXA_ADAPTER_HANDLE handle, std::uint32_t index,
                                    std::uint16_t* image, std::uint32_t words, std::uint16_t* value) {
  // For the device, words is ignored, and both the index and the value pointer are left to the
  // device read.
  if (image == nullptr) return OxaReadEeprom16(handle, index, value);
  // The index is tested before the value pointer, so a call that is wrong in both ways reports the
  // index.
  if (index >= words) return OXA_STATUS_EEPROM_INDEX_OUT_OF_RANGE;
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  *value = image[index];
  return OXA_SUCCESS;
}

OXA_STATUS _OxaGenericSetEepromWord(OXA_ADAPTER_HANDLE handle, std::uint32_t index,
                                    std::uint16_t* image, std::uint32_t words, std::uint16_t value) {
  // With an image only the caller's memory changes; without one the word goes to the device.
  if (image == nullptr) return OxaWriteEeprom16(handle, index, value);
  if (index >= words) return OXA_STATUS_EEPROM_INDEX_OUT_OF_RANGE;
  image[index] = value;
  return OXA_SUCCESS;
}

// Relies on a smaller EEPROM ignoring the upper address bits, so that a word written at the
// assumed top also shows up at lower indexes. Sizes from 32768 down to 128 words are assumed in
// turn until one fits the probes. The adapter's recorded size is changed along the way and holds
// the answer at the end.
OXA_STATUS _OxaGenericDetectEepromSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size) {
  OxaDebugPrint(OXA_DEBUG_EEPROM | OXA_DEBUG_ENTRY | OXA_DEBUG_ADAPTER_INIT,
                "Entering _OxaGenericDetectEepromSize\n");
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (size == nullptr) return OXA_INVALID_PARAMETER;

  std::uint32_t assumed = kLargestEepromWords;
  for (;;) {
    OxaDebugPrint(OXA_DEBUG_EEPROM, "Testing for a %d word EEPROM\n", static_cast<int>(assumed));
    // The family's word access accepts indexes below the recorded size.
    record->EepromInfo.SizeInWords = assumed;
    // The test overwrites a word in use, so its old value is kept for writing back after the
    // probes.
    std::uint16_t saved = 0;
    (void)OxaReadEeprom16(handle, assumed - 1, &saved);
    (void)OxaWriteEeprom16(handle, assumed - 1, kSizePattern);
    // The pattern shows up again at every mirror of the top word; the first
    // place it does not is below the real size.
    for (std::uint32_t probe = assumed; probe > 31; probe /= 2) {
      std::uint16_t value = 0;
      (void)OxaReadEeprom16(handle, probe - 1, &value);
      // The first probe reads the very word just written; a mismatch there gives twice the assumed
      // size, which sends the outer loop on to a smaller one. With 256 real words the pattern is
      // seen at 32767, 16383 and so on down to 255, but not at 127, so probe is 128 and the size
      // 256.
      if (value != kSizePattern) {
        record->EepromInfo.SizeInWords = 2 * probe;
        OxaDebugPrint(OXA_DEBUG_EEPROM, "Size is %d word\n", static_cast<int>(2 * probe));
        break;
      }
    }
    (void)OxaWriteEeprom16(handle, record->EepromInfo.SizeInWords - 1, saved);
    // A size within the assumption is accepted. This also covers the case where every probe saw
    // the pattern and the recorded size still equals the assumed one.
    if (record->EepromInfo.SizeInWords <= assumed) break;
    assumed /= 2;
    if (assumed <= 64) break;
  }
  *size = record->EepromInfo.SizeInWords;
  return OXA_SUCCESS;
}

// The pointer word leads to a region whose first word has the check byte on top and the length in
// words, itself included, below: 0x5A10 means 16 words and a stored check byte of 0x5A. When
// region_start comes back as 0 or 0xFFFF the result is still success, but crc is not written, so
// callers must look at region_start first.
OXA_STATUS _OxaGenericCalculateManageabilityCrc(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                                std::uint32_t words, std::uint32_t pointer_index,
                                                std::uint8_t* crc, std::uint16_t* region_start) {
  std::uint32_t eeprom_words = 0;
  (void)OxaGetEepromSize(handle, &eeprom_words);
  const std::uint32_t size_used = image != nullptr ? words : eeprom_words;
  if (size_used < kManageabilityMinimumWords || crc == nullptr || region_start == nullptr) {
    return OXA_INVALID_PARAMETER;
  }
  std::uint16_t start = 0;
  if (image != nullptr || pointer_index < eeprom_words) {
    if (_OxaGenericGetEepromWord(handle, pointer_index, image, words, &start) != OXA_SUCCESS) {
      return OXA_STATUS_MANAGEABILITY_CRC_FAILED;
    }
  } else {
    // The pointer lies beyond the EEPROM: it is read from the flash.
    std::uint32_t flash_size = 0;
    (void)OxaGetFlashSize(handle, &flash_size);
    if (pointer_index >= flash_size) return OXA_INVALID_PARAMETER;
    // The flash is addressed in bytes, hence the doubled word index.
    if (OxaReadFlash16(handle, 2 * pointer_index, &start) != OXA_SUCCESS) {
      return OXA_STATUS_MANAGEABILITY_CRC_FAILED;
    }
    // A pointer read from the flash that leads outside the EEPROM is treated like 0, as no region.
    if (start >= size_used) start = 0;
  }
  *region_start = start;
  if (start == 0 || start == 0xFFFF) return OXA_SUCCESS;

  std::uint16_t header = 0;
  if (_OxaGenericGetEepromWord(handle, start, image, words, &header) != OXA_SUCCESS) {
    return OXA_STATUS_MANAGEABILITY_CRC_FAILED;
  }
  const std::uint32_t length = header & 0xFF;
  std::uint8_t value = 0;
  std::uint16_t word = header;
  for (std::uint32_t offset = 0; offset < length; ++offset) {
    word = WordOrLast(handle, start + offset, image, words, word);
    // The check byte itself (high byte of the first word) counts as 0.
    value = Crc8Word(value, offset == 0 ? static_cast<std::uint16_t>(word & 0xFF) : word);
  }
  *crc = value;
  return OXA_SUCCESS;
}

// Only an update of exactly 1 writes; any other value compares.
OXA_STATUS _OxaGenericCheckManageabilityCrc(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                            std::uint32_t words, std::uint32_t pointer_index,
                                            std::uint8_t update) {
  std::uint8_t crc = 0;
  std::uint16_t start = 0;
  if (_OxaGenericCalculateManageabilityCrc(handle, image, words, pointer_index, &crc, &start) !=
      OXA_SUCCESS) {
    return OXA_STATUS_MANAGEABILITY_CRC_FAILED;
  }
  if (start == 0) return OXA_SUCCESS;
  if (start == 0xFFFF) return OXA_STATUS_EEPROM_READ_FAILED;
  std::uint16_t header = 0;
  if (_OxaGenericGetEepromWord(handle, start, image, words, &header) != OXA_SUCCESS) {
    return OXA_STATUS_EEPROM_READ_FAILED;
  }
  if (update == 1) {
    // The low byte has to survive because it is the region's length. The new check byte does not
    // alter the CRC, since the calculation counts it as 0.
    const auto stored = static_cast<std::uint16_t>((crc << 8) | (header & 0xFF));
    if (_OxaGenericSetEepromWord(handle, start, image, words, stored) != OXA_SUCCESS) {
      return OXA_STATUS_EEPROM_WRITE_FAILURE;
    }
    return OXA_SUCCESS;
  }
  return crc == (header >> 8) ? OXA_SUCCESS : OXA_STATUS_MANAGEABILITY_CRC_INVALID;
}

// A section starts with its length, then the check word, then the data, and the length counts data
// words only. With start 0x100 and length 3 the CRC covers words 0x102 to 0x104. As with the
// manageability region, crc stays unwritten when section_start is 0 or 0xFFFF.
OXA_STATUS _OxaGenericCalculateSectionCrc(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                          std::uint32_t words, std::uint32_t pointer_index,
                                          std::uint8_t* crc, std::uint16_t* section_start) {
  const std::uint32_t size_used = SizeUsed(handle, image, words);
  if (size_used < kSectionMinimumWords || crc == nullptr || section_start == nullptr) {
    return OXA_INVALID_PARAMETER;
  }
  std::uint16_t start = 0;
  if (_OxaGenericGetEepromWord(handle, pointer_index, image, words, &start) != OXA_SUCCESS) {
    return OXA_STATUS_MANAGEABILITY_CRC_FAILED;
  }
  *section_start = start;
  if (start == 0 || start == 0xFFFF) return OXA_SUCCESS;
  std::uint16_t length = 0;
  if (_OxaGenericGetEepromWord(handle, start, image, words, &length) != OXA_SUCCESS) {
    return OXA_STATUS_MANAGEABILITY_CRC_FAILED;
  }
  std::uint8_t value = 0;
  std::uint16_t word = 0;
  for (std::uint32_t offset = 0; offset < length; ++offset) {
    word = WordOrLast(handle, start + 2 + offset, image, words, word);
    value = Crc8Word(value, word);
  }
  *crc = value;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaGenericCheckSectionCrc(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                      std::uint32_t words, std::uint32_t pointer_index,
                                      std::uint8_t update) {
  std::uint8_t crc = 0;
  std::uint16_t start = 0;
  if (_OxaGenericCalculateSectionCrc(handle, image, words, pointer_index, &crc, &start) !=
      OXA_SUCCESS) {
    return OXA_STATUS_MANAGEABILITY_CRC_FAILED;
  }
  if (start == 0) return OXA_SUCCESS;
  if (start == 0xFFFF) return OXA_STATUS_EEPROM_READ_FAILED;
  if (update == 1) {
    // The whole check word is replaced, leaving its high byte 0; the comparison below likewise
    // accepts only a high byte of 0.
    if (_OxaGenericSetEepromWord(handle, start + 1u, image, words, crc) != OXA_SUCCESS) {
      return OXA_STATUS_EEPROM_WRITE_FAILURE;
    }
    return OXA_SUCCESS;
  }
  std::uint16_t stored = 0;
  if (_OxaGenericGetEepromWord(handle, start + 1u, image, words, &stored) != OXA_SUCCESS) {
    return OXA_STATUS_EEPROM_READ_FAILED;
  }
  return stored == crc ? OXA_SUCCESS : OXA_STATUS_MANAGEABILITY_CRC_INVALID;
}

// Unlike the other areas this one is given by a byte position and has a fixed length. start_byte
// is expected to be even, because each step fetches the whole word at byte / 2.
OXA_STATUS _OxaGenericCalculateAsf1Crc(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                       std::uint32_t words, std::uint32_t start_byte,
                                       std::uint8_t* crc) {
  if (SizeUsed(handle, image, words) < kAsf1MinimumWords || crc == nullptr) {
    return OXA_INVALID_PARAMETER;
  }
  const std::uint32_t end = start_byte + kAsf1Bytes;
  std::uint8_t value = 0;
  std::uint16_t word = 0;
  for (std::uint32_t byte = start_byte; byte < end; byte += 2) {
    word = WordOrLast(handle, byte / 2, image, words, word);
    value = Crc8Byte(value, static_cast<std::uint8_t>(word & 0xFF));
    // From start_byte 0 the end is 367: the last step is byte 366, word 183, and its high byte
    // lies outside the area.
    if (byte + 1 != end) value = Crc8Byte(value, static_cast<std::uint8_t>(word >> 8));
  }
  *crc = value;
  return OXA_SUCCESS;
}

// The check byte is the high byte of check_word; an update keeps the low byte. Errors from the
// steps are passed on as they are, not folded into one code.
OXA_STATUS _OxaGenericCheckAsf1Crc(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                   std::uint32_t words, std::uint16_t check_word,
                                   std::uint32_t start_byte, std::uint8_t update) {
  std::uint16_t stored = 0;
  OXA_STATUS status = _OxaGenericGetEepromWord(handle, check_word, image, words, &stored);
  if (status != OXA_SUCCESS) return status;
  std::uint8_t crc = 0;
  status = _OxaGenericCalculateAsf1Crc(handle, image, words, start_byte, &crc);
  if (status != OXA_SUCCESS) return status;
  if (update == 1) {
    return _OxaGenericSetEepromWord(handle, check_word, image, words,
                                    static_cast<std::uint16_t>((crc << 8) | (stored & 0xFF)));
  }
  return crc == (stored >> 8) ? OXA_SUCCESS : OXA_STATUS_ASF1_CRC_INVALID;
}

// Adds up the fixed words and the 92 words at area_index, each with its bytes swapped, in 16 bits
// with overflow dropped. The negated sum is returned, so that sum and checksum together give 0: a
// sum of 0x1234 yields 0xEDCC.
OXA_STATUS _OxaGenericCalculateAsf2Checksum(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                            std::uint32_t words, std::uint32_t area_index,
                                            std::uint16_t* checksum) {
  if (SizeUsed(handle, image, words) < kAsf2MinimumWords || checksum == nullptr) {
    return OXA_INVALID_PARAMETER;
  }
  std::uint16_t sum = 0;
  std::uint16_t word = 0;
  for (std::uint32_t index = kAsf2FixedFirst; index <= kAsf2FixedLast; ++index) {
    word = WordOrLast(handle, index, image, words, word);
    sum = static_cast<std::uint16_t>(sum + Swap16(word));
  }
  for (std::uint32_t index = area_index; index < area_index + kAsf2AreaWords; ++index) {
    word = WordOrLast(handle, index, image, words, word);
    sum = static_cast<std::uint16_t>(sum + Swap16(word));
  }
  *checksum = static_cast<std::uint16_t>(0 - sum);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaGenericCheckAsf2Checksum(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                        std::uint32_t words, std::uint32_t /*unused1*/,
                                        std::uint32_t /*unused2*/, std::uint8_t update) {
  std::uint16_t pointer_word = 0;
  if (_OxaGenericGetEepromWord(handle, kAsf2PointerWord, image, words, &pointer_word) !=
      OXA_SUCCESS) {
    return OXA_STATUS_EEPROM_READ_FAILED;
  }
  // Both special values read the same in either byte order, so they can be tested before the swap.
  if (pointer_word == 0) return OXA_SUCCESS;
  if (pointer_word == 0xFFFF) return OXA_STATUS_EEPROM_READ_FAILED;
  // The pointer is stored with its bytes swapped: 0xA001 means area 0x01A0, word 416, with the
  // checksum at word 508.
  const std::uint32_t area = Swap16(pointer_word);
  if (SizeUsed(handle, image, words) < area + kAsf2AreaWords) {
    return OXA_STATUS_EEPROM_INDEX_OUT_OF_RANGE;
  }
  std::uint16_t checksum = 0;
  if (_OxaGenericCalculateAsf2Checksum(handle, image, words, area, &checksum) != OXA_SUCCESS) {
    return OXA_STATUS_MANAGEABILITY_CRC_FAILED;
  }
  // The checksum is stored swapped like the words it covers, so both the write and the comparison
  // use this form.
  const std::uint16_t stored_form = Swap16(checksum);
  if (update == 1) {
    return _OxaGenericSetEepromWord(handle, area + kAsf2AreaWords, image, words, stored_form);
  }
  std::uint16_t stored = 0;
  (void)_OxaGenericGetEepromWord(handle, area + kAsf2AreaWords, image, words, &stored);
  return stored == stored_form ? OXA_SUCCESS : OXA_STATUS_ASF2_CHECKSUM_INVALID;
}

// The first word of the region is its length, and that word is itself part of the CRC. With
// region_start 0x400 and length 0x20 the CRC covers words 0x400 to 0x41F, and region_end is 0x420,
// where the check word lies. Unlike the other walks, this one stops at the first failed read.
OXA_STATUS _OxaGenericCalculateFirmwareCrc(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                           std::uint32_t words, std::uint32_t region_start,
                                           std::uint8_t* crc, std::uint16_t* region_end) {
  if (SizeUsed(handle, image, words) < region_start || crc == nullptr || region_end == nullptr) {
    return OXA_INVALID_PARAMETER;
  }
  std::uint16_t length = 0;
  OXA_STATUS status = _OxaGenericGetEepromWord(handle, region_start, image, words, &length);
  if (status != OXA_SUCCESS) return status;
  std::uint8_t value = 0;
  for (std::uint32_t offset = 0; offset < length; ++offset) {
    std::uint16_t word = 0;
    status = _OxaGenericGetEepromWord(handle, region_start + offset, image, words, &word);
    if (status != OXA_SUCCESS) return status;
    value = Crc8Word(value, word);
  }
  *crc = value;
  *region_end = static_cast<std::uint16_t>(region_start + length);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaGenericCheckFirmwareCrc(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                       std::uint32_t words, std::uint32_t region_start,
                                       std::uint8_t update) {
  std::uint8_t crc = 0;
  std::uint16_t end = 0;
  if (_OxaGenericCalculateFirmwareCrc(handle, image, words, region_start, &crc, &end) !=
      OXA_SUCCESS) {
    return OXA_STATUS_MANAGEABILITY_CRC_FAILED;
  }
  if (end == 0) return OXA_SUCCESS;
  if (end == 0xFFFF) return OXA_STATUS_EEPROM_READ_FAILED;
  std::uint16_t stored = 0;
  if (_OxaGenericGetEepromWord(handle, end, image, words, &stored) != OXA_SUCCESS) {
    return OXA_STATUS_EEPROM_READ_FAILED;
  }
  // The check byte fills the high half and the low half must be 0, so a CRC of 0x3C is stored as
  // 0x3C00.
  const auto expected = static_cast<std::uint16_t>(crc << 8);
  if (update == 1) {
    if (_OxaGenericSetEepromWord(handle, end, image, words, expected) != OXA_SUCCESS) {
      return OXA_STATUS_EEPROM_WRITE_FAILURE;
    }
    return OXA_SUCCESS;
  }
  return stored == expected ? OXA_SUCCESS : OXA_STATUS_FIRMWARE_CRC_FAILED;
}
