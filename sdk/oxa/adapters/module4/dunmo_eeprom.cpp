// The module-4 EEPROM: word access through the controller registers 0x20 and
// 0x24, the section layout read from the EEPROM itself, the section-2
// checksum and the section signatures, image writes that keep the adapter's
// MAC address, and the MAC address.
#include <cstring>

#include "sdk/oxa/adapters/module4/dunmo_i.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Gives word access to the EEPROM by a command and data register pair, and builds layout,
// checksum, signature, image and MAC address handling on it. Section starts are worked out once
// from header words and kept in the adapter structure, where the bounds check and the section
// offsets find them. Reads and writes depend on that layout for the EEPROM size, while the layout
// itself is obtained through reads, so the order inside the parser matters. The higher operations
// go through the general Oxa calls instead of calling the module-4 word routines directly.
constexpr std::uint32_t kPollPasses = 100000;
// With 100000 passes of 10 microseconds, a command that never finishes is given up after at least
// one second.
constexpr std::uint32_t kPollMicroseconds = 10;

// Reads the stored start without parsing, so the layout must have been parsed before.
std::uint16_t Section2(const DUNMO_ADAPTER* dunmo) { return dunmo->EepromSectionStart[1]; }

// Waits until the command bit reads clear; the last value read goes to last.
bool WaitCommandDone(OXA_ADAPTER_HANDLE handle, std::uint32_t bit, std::uint32_t* last) {
  for (std::uint32_t pass = 0; pass < kPollPasses; ++pass) {
    // The delay comes before the read, so even a command that finishes at once costs one interval.
    OxaDelayMicroseconds(kPollMicroseconds);
    (void)OxaReadMacRegister32(handle, DUNMO_REG_EEPROM_COMMAND, last);
    if ((*last & bit) == 0) return true;
  }
  return false;
}

// Parses the layout first because the size used in the bounds check is set there. Callers must
// already have checked dunmo for null.
OXA_STATUS CheckWord(OXA_ADAPTER_HANDLE handle, DUNMO_ADAPTER* dunmo, std::uint32_t word) {
  const OXA_STATUS status = _OxaDunmoParseEepromLayout(handle);
  if (status != OXA_SUCCESS) return status;
  // Valid words run from 0 to EepromSize - 1.
  if (word >= dunmo->EepromSize) {
    OxaDebugPrint(DUNMO_DEBUG_EEPROM, "Invalid word offset: 0x%x\n", word);
    return DUNMO_OXA_INVALID_EEPROM_WORD;
  }
  return OXA_SUCCESS;
}

// Copies the device's three MAC words into the image (words inside it only).
void WriteMacAddressToImage(OXA_ADAPTER_HANDLE handle, std::uint16_t* image, std::uint32_t words) {
  const std::uint16_t first = _OxaDunmoGetEepromSectionStartOffset(handle, 2) + DUNMO_S2_MAC;
  for (std::uint32_t i = 0; i < 3; ++i) {
    const std::uint32_t at = first + i;
    // An image too short to reach the address is left without it, and no word is written past its
    // end.
    if (at >= words) continue;
    std::uint16_t value = 0;
    // If the device word cannot be read, the image keeps its own.
    if (OxaReadEeprom16(handle, at, &value) == OXA_SUCCESS) image[at] = value;
  }
}

}  // namespace

OXA_STATUS _OxaDunmoParseEepromLayout(OXA_ADAPTER_HANDLE handle) {
  DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  if (dunmo == nullptr) return DUNMO_OXA_INVALID_HANDLE;
  if (dunmo->EepromLayoutParsed) return OXA_SUCCESS;
  // Set before the first read, together with the size below. A read made from here that checks its
  // word against the layout then finds the layout marked as parsed and does not start the parser
  // again.
  dunmo->EepromLayoutParsed = 1;
  dunmo->EepromSize = DUNMO_EEPROM_WORDS;
  std::uint16_t* start = dunmo->EepromSectionStart;
  // A failed read leaves the word read before it in the computation.
  std::uint16_t word = 0;
  // A start that is already nonzero is kept; the loop and the fifth start follow the same rule.
  if (start[0] == 0) {
    (void)OxaReadEeprom16(handle, 0, &word);
    // The low seven bits count records of four words, bit 7 doubles the count, and one word comes
    // before them. A first word of 0x0083 means 3 records doubled to 6, so the first section
    // starts at 4 * 6 + 1 = 25.
    std::uint32_t records = word & 0x7F;
    if (word & 0x80) records *= 2;
    start[0] = static_cast<std::uint16_t>(4 * records + 1);
  }
  std::uint32_t sum = 0;
  for (std::uint32_t k = 1; k < 4; ++k) {
    if (start[k] != 0) continue;
    (void)OxaReadEeprom16(handle, static_cast<std::uint16_t>(start[k - 1] + 1), &word);
    // The low byte is the section length in units of four words, the high byte the number of
    // further copies. With a previous start of 25 and a header word of 0x0102, the next start is
    // 25 + 4 * 2 * 2 = 41.
    const std::uint32_t length = word & 0xFF;
    const std::uint32_t copies = word >> 8;
    start[k] = static_cast<std::uint16_t>(start[k - 1] + 4 * length * (copies + 1));
    // Adds one copy's length only: 8 words in the example above, although the section takes up 16.
    sum += 4 * length;
  }
  // The fifth start adds the four header lengths, not the fourth section's size.
  if (start[4] == 0) {
    (void)OxaReadEeprom16(handle, static_cast<std::uint16_t>(start[3] + 1), &word);
    sum += 4 * (word & 0xFFu);
    // With header lengths of 2, 3, 4 and 5 the sum is 4 * 14 = 56, so the fifth start lies 56
    // words after the fourth.
    start[4] = static_cast<std::uint16_t>(start[3] + sum);
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaDunmoGetEepromSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* words) {
  OxaDebugPrint(DUNMO_DEBUG_EEPROM, "Entering function _OxaDunmoGetEepromSize ...\n");
  DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  if (dunmo == nullptr || words == nullptr) return OXA_INVALID_PARAMETER;
  // The size is still 0 only if nothing has parsed the layout yet.
  if (dunmo->EepromSize == 0) (void)_OxaDunmoParseEepromLayout(handle);
  *words = dunmo->EepromSize;
  return OXA_SUCCESS;
}

// The command register takes the word number and the read bit in one write. The caller's value is
// written only on success.
OXA_STATUS _OxaDunmoReadEeprom16(OXA_ADAPTER_HANDLE handle, std::uint32_t word, std::uint16_t* value) {
  OxaDebugPrint(DUNMO_DEBUG_EEPROM, "Entering function _OxaDunmoReadEeprom16 ...\n");
  DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  if (dunmo == nullptr || value == nullptr) return OXA_INVALID_PARAMETER;
  const OXA_STATUS status = CheckWord(handle, dunmo, word);
  if (status != OXA_SUCCESS) return status;
  (void)OxaWriteMacRegister32(handle, DUNMO_REG_EEPROM_COMMAND, word | DUNMO_EEPROM_READ);
  std::uint32_t command = 0;
  if (!WaitCommandDone(handle, DUNMO_EEPROM_READ, &command)) {
    OxaDebugPrint(DUNMO_DEBUG_EEPROM, "Eeprom command is in progress, Read Command: 0x%x\n", command);
    return DUNMO_OXA_TIMEOUT;
  }
  // The data register is read only after the read bit has cleared; before that the command is
  // still running.
  std::uint32_t data = 0;
  (void)OxaReadMacRegister32(handle, DUNMO_REG_EEPROM_DATA, &data);
  *value = static_cast<std::uint16_t>(data);
  return OXA_SUCCESS;
}

// The value goes into the data register before the command, because the command write is what
// starts the operation on that data.
OXA_STATUS _OxaDunmoWriteEeprom16(OXA_ADAPTER_HANDLE handle, std::uint32_t word, std::uint16_t value) {
  OxaDebugPrint(DUNMO_DEBUG_EEPROM, "Entering function _OxaDunmoWriteEeprom16 ...\n");
  DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  if (dunmo == nullptr) return OXA_INVALID_PARAMETER;
  const OXA_STATUS status = CheckWord(handle, dunmo, word);
  if (status != OXA_SUCCESS) return status;
  (void)OxaWriteMacRegister32(handle, DUNMO_REG_EEPROM_DATA, value);
  (void)OxaWriteMacRegister32(handle, DUNMO_REG_EEPROM_COMMAND, word | DUNMO_EEPROM_WRITE);
  std::uint32_t command = 0;
  if (!WaitCommandDone(handle, DUNMO_EEPROM_WRITE, &command)) {
    OxaDebugPrint(DUNMO_DEBUG_EEPROM, "Eeprom command is in progress, Read Command: 0x%x\n", command);
    return DUNMO_OXA_TIMEOUT;
  }
  return OXA_SUCCESS;
}

// Sections are numbered from 1, so section 2 is entry 1 of the table. The result is a word offset,
// and 0 stands for a missing adapter or a section out of range.
std::uint16_t _OxaDunmoGetEepromSectionStartOffset(OXA_ADAPTER_HANDLE handle, std::uint32_t section) {
  DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  if (dunmo == nullptr || section < 1 || section > DUNMO_SECTION_COUNT) return 0;
  (void)_OxaDunmoParseEepromLayout(handle);
  return dunmo->EepromSectionStart[section - 1];
}

OXA_STATUS _OxaDunmoCalculateEepromSwChecksum(OXA_ADAPTER_HANDLE handle, std::uint16_t* checksum) {
  OxaDebugPrint(DUNMO_DEBUG_EEPROM, "Entering function _OxaDunmoCalculateEepromSwChecksum ...\n");
  const std::uint16_t first = _OxaDunmoGetEepromSectionStartOffset(handle, 2);
  std::uint16_t sum = 0;
  OXA_STATUS status = OXA_SUCCESS;
  // Adds the words from the section start up to, but not including, the checksum word, so the
  // stored checksum does not affect the sum. The addition wraps at 16 bits: 0xFFFF plus 0x0002
  // gives 0x0001.
  for (std::uint32_t i = 0; i < DUNMO_S2_CHECKSUM; ++i) {
    std::uint16_t word = 0;
    status = OxaReadEeprom16(handle, static_cast<std::uint16_t>(first + i), &word);
    if (status != OXA_SUCCESS) break;
    sum = static_cast<std::uint16_t>(sum + word);
  }
  // Also written after a failed read, when it holds only a partial sum, so the status has to be
  // checked before the sum is used.
  if (checksum != nullptr) *checksum = sum;
  return status;
}

OXA_STATUS _OxaDunmoUpdateEepromSwChecksum(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(DUNMO_DEBUG_EEPROM, "Entering function _OxaDunmoUpdateEepromSwChecksum ...\n");
  // The signature is put in place before the sum is taken, so the checksum is worked out over the
  // section as it will stay.
  const std::uint16_t first = _OxaDunmoGetEepromSectionStartOffset(handle, 2);
  (void)OxaWriteEeprom16(handle, static_cast<std::uint16_t>(first + 2), DUNMO_SECTION_SIGNATURES[1]);
  std::uint16_t word = 0;
  // Only the status of this read is used: if the EEPROM cannot be read, no checksum is written.
  OXA_STATUS status = OxaReadEeprom16(handle, 0, &word);
  if (status != OXA_SUCCESS) return status;
  std::uint16_t sum = 0;
  status = OxaCalculateEepromChecksum(handle, &sum);
  // A sum that could not be read whole is not written as the checksum.
  if (status != OXA_SUCCESS) return status;
  return OxaWriteEeprom16(handle, static_cast<std::uint16_t>(first + DUNMO_S2_CHECKSUM), sum);
}

OXA_STATUS _OxaDunmoVerifyEepromChecksum(OXA_ADAPTER_HANDLE handle) {
  std::uint16_t word = 0;
  // Serves as a check that the EEPROM answers at all; the value is not used. Read failures and a
  // wrong checksum return different statuses.
  if (OxaReadEeprom16(handle, 0, &word) != OXA_SUCCESS) return DUNMO_OXA_EEPROM_UNREADABLE;
  std::uint16_t sum = 0;
  if (OxaCalculateEepromChecksum(handle, &sum) != OXA_SUCCESS) return DUNMO_OXA_EEPROM_UNREADABLE;
  const std::uint16_t first = _OxaDunmoGetEepromSectionStartOffset(handle, 2);
  std::uint16_t stored = 0;
  if (OxaReadEeprom16(handle, static_cast<std::uint16_t>(first + DUNMO_S2_CHECKSUM), &stored) != OXA_SUCCESS)
    return DUNMO_OXA_EEPROM_UNREADABLE;
  return stored == sum ? OXA_SUCCESS : DUNMO_OXA_BAD_CHECKSUM;
}

OXA_STATUS _OxaDunmoVerifyEepromSignature(OXA_ADAPTER_HANDLE handle, std::uint32_t section) {
  const std::uint16_t expected =
      section >= 1 && section <= DUNMO_SECTION_COUNT ? DUNMO_SECTION_SIGNATURES[section - 1] : 0;
  const std::uint16_t start = _OxaDunmoGetEepromSectionStartOffset(handle, section);
  std::uint16_t word = 0;
  // The signature is the third word of a section. A failed read and a mismatch return the same
  // status.
  if (OxaReadEeprom16(handle, static_cast<std::uint16_t>(start + 2), &word) != OXA_SUCCESS)
    return DUNMO_OXA_BAD_SIGNATURE;
  return word == expected ? OXA_SUCCESS : DUNMO_OXA_BAD_SIGNATURE;
}

OXA_STATUS _OxaDunmoWriteEepromImage(OXA_ADAPTER_HANDLE handle, std::uint16_t* image, std::uint32_t words,
                                     BOOLEAN use_image_mac, std::uint16_t* current) {
  OxaDebugPrint(DUNMO_DEBUG_EEPROM, "Entering function _OxaDunmoWriteEepromImage\n");
  if (image == nullptr) return DUNMO_OXA_BAD_SIGNATURE;
  // Changes the caller's image, not a copy, and has to come before the loop so that the device's
  // own address is what gets compared and written.
  if (!use_image_mac) WriteMacAddressToImage(handle, image, words);
  std::uint32_t size = 0;
  (void)OxaGetEepromSize(handle, &size);
  // Image words beyond the end of the EEPROM are ignored, and a short image leaves the rest of the
  // EEPROM as it was.
  const std::uint32_t count = words < size ? words : size;
  for (std::uint32_t i = 0; i < count; ++i) {
    // The caller's copy of the present contents, if given, saves writing words that already match.
    // It must hold at least count words.
    if (current != nullptr && current[i] == image[i]) continue;
    const OXA_STATUS status = OxaWriteEeprom16(handle, i, image[i]);
    // A word the EEPROM did not take fails the image.
    if (status != OXA_SUCCESS) return status;
  }
  // Done last, because the sum is read back from the device and must cover the words just written.
  return OxaUpdateEepromChecksum(handle);
}

OXA_STATUS _OxaDunmoWriteEepromImageToBuffer(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                             std::uint32_t image_words, std::uint32_t use_image_mac,
                                             std::uint16_t* buffer, std::uint32_t buffer_words) {
  OxaDebugPrint(DUNMO_DEBUG_EEPROM, "Entering function _OxaDunmoWriteEepromImageToBuffer ...\n");
  if (handle == nullptr) return OXA_INVALID_PARAMETER;
  if (image == nullptr || buffer == nullptr) return DUNMO_OXA_BAD_SIGNATURE;
  // Reads the address from the device, so an adapter is needed even though nothing is written to
  // the EEPROM. The image itself is changed, not just the buffer.
  if (!use_image_mac) WriteMacAddressToImage(handle, image, image_words);
  // Copies no more than either side holds; buffer words past the end of the image keep their
  // contents. The two areas must not overlap.
  const std::uint32_t count = buffer_words < image_words ? buffer_words : image_words;
  std::memcpy(buffer, image, count * sizeof(std::uint16_t));
  return OXA_SUCCESS;
}

OXA_STATUS _OxaDunmoWriteMacAddressToEeprom(OXA_ADAPTER_HANDLE handle, std::uint32_t kind, std::uint8_t* mac) {
  OxaDebugPrint(DUNMO_DEBUG_EEPROM, "Entering function _OxaDunmoWriteMacAddressToEeprom ...\n");
  if (kind != 0) return DUNMO_OXA_INVALID_MAC_KIND;
  if (mac == nullptr) return OXA_INVALID_PARAMETER;
  const std::uint16_t first = _OxaDunmoGetEepromSectionStartOffset(handle, 2) + DUNMO_S2_MAC;
  OXA_STATUS status = OXA_SUCCESS;
  for (std::uint32_t i = 0; i < 3; ++i) {
    // The first byte of each pair goes into the high half of the word, so the bytes 0x12 and 0x34
    // are stored as 0x1234. The read routine below splits words the same way.
    status = OxaWriteEeprom16(handle, static_cast<std::uint16_t>(first + i),
                              static_cast<std::uint16_t>(mac[2 * i] << 8 | mac[2 * i + 1]));
  }
  return status;
}

OXA_STATUS _OxaDunmoReadAdapterMacAddress(OXA_ADAPTER_HANDLE handle, std::uint8_t* mac) {
  OxaDebugPrint(DUNMO_DEBUG_EEPROM, "Entering function _OxaDunmoReadAdapterMacAddress ...\n");
  const DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  if (dunmo == nullptr || mac == nullptr) return OXA_INVALID_PARAMETER;
  // Besides checking that section 2 is really there, this call makes sure the layout is parsed,
  // which Section2 below relies on.
  if (_OxaDunmoVerifyEepromSignature(handle, 2) != OXA_SUCCESS) return DUNMO_OXA_BAD_SIGNATURE;
  const std::uint16_t first = static_cast<std::uint16_t>(Section2(dunmo) + DUNMO_S2_MAC);
  // Collected locally, so the caller's buffer stays unchanged if one of the reads fails.
  std::uint8_t read[6] = {};
  for (std::uint32_t i = 0; i < 3; ++i) {
    std::uint16_t word = 0;
    const OXA_STATUS status = OxaReadEeprom16(handle, static_cast<std::uint16_t>(first + i), &word);
    if (status != OXA_SUCCESS) return status;
    read[2 * i] = static_cast<std::uint8_t>(word >> 8);
    read[2 * i + 1] = static_cast<std::uint8_t>(word);
  }
  // Both ports share one address in the EEPROM: port 1 answers with the
  // last byte one higher (no carry).
  read[5] = static_cast<std::uint8_t>(read[5] + dunmo->PortNumber);
  std::memcpy(mac, read, sizeof read);
  return OXA_SUCCESS;
}
