// The 10/100 Microwire EEPROM, bit by bit through the EEPROM control CSR: size
// detection, word read and write, image write, the 0xBABA checksum, the
// manageability CRC, the NVM version string and the MAC address.
#include <cstdio>

#include "sdk/oxa/adapters/module1/pernik_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

// Drives the serial EEPROM by toggling the clock, select and data lines of one control CSR, with a
// delay after each edge. Read and write commands are built from the same steps: Prepare and
// Standby open a command, ShiftOut sends the start bit, opcode, address and data, and Cleanup
// deselects the part. The address length follows from EepromSize in the family record, which
// WorkingSize fills on first use, so size detection has to come before the first word access.
// Checksum, image write and MAC address read sit on top of these word operations.
constexpr const char kSource[] = "pernik_eeprom.cpp";
constexpr std::uint32_t kDebugEeprom = 0x40000;

// EEPROM control lines.
constexpr std::uint8_t kClock = 0x01;
// Chip select: a command begins when this line rises and ends when it falls.
constexpr std::uint8_t kSelect = 0x02;
// Data towards the EEPROM, sampled by the part when the clock rises.
constexpr std::uint8_t kDataIn = 0x04;
// Data from the EEPROM: read data during a read, and ready or busy after a write.
constexpr std::uint8_t kDataOut = 0x08;

// The 16-bit sum of the whole EEPROM, checksum word included, has to come to this value.
constexpr std::uint16_t kChecksumTotal = 0xBABA;
constexpr std::uint32_t kCrcWord = 0xF7;
constexpr std::uint32_t kCrcFirstByte = 128;

std::uint8_t ReadControl(OXA_ADAPTER_HANDLE handle) { return _OxaPernikCsrRead8(handle, PERNIK_CSR_EEPROM_CONTROL); }
// A plain write of the whole byte, so callers read the register first and change just their own
// lines.
void WriteControl(OXA_ADAPTER_HANDLE handle, std::uint8_t value) {
  _OxaPernikCsrWrite8(handle, PERNIK_CSR_EEPROM_CONTROL, value);
}

// The mask 0xF2 drops clock, data in and data out (0x01, 0x04, 0x08) and keeps select and the
// upper four bits, so a command starts with the clock low.
void Prepare(OXA_ADAPTER_HANDLE handle) { WriteControl(handle, static_cast<std::uint8_t>(ReadControl(handle) & 0xF2)); }

// Drops select for 10 microseconds and raises it again, which ends the previous command and makes
// the part wait for a new start bit. The value is read once, so the other lines come back as they
// were.
void Standby(OXA_ADAPTER_HANDLE handle) {
  const std::uint8_t value = ReadControl(handle);
  WriteControl(handle, static_cast<std::uint8_t>(value & ~kSelect));
  OxaDelayMicroseconds(10);
  WriteControl(handle, static_cast<std::uint8_t>(value | kSelect));
}

void RaiseClock(OXA_ADAPTER_HANDLE handle) {
  WriteControl(handle, static_cast<std::uint8_t>(ReadControl(handle) | kClock));
  OxaDelayMicroseconds(5);
}

void LowerClock(OXA_ADAPTER_HANDLE handle) {
  WriteControl(handle, static_cast<std::uint8_t>(ReadControl(handle) & ~kClock));
  OxaDelayMicroseconds(5);
}

// One full clock pulse, leaving the clock low as the next bit needs it.
void Clock(OXA_ADAPTER_HANDLE handle) {
  RaiseClock(handle);
  LowerClock(handle);
}

// Sends the low `bits` bits of value, highest first; bits has to lie between 1 and 16. The value
// is first moved up so that its top bit sits at 0x8000: 6 in 3 bits becomes 0xC000 and goes out as
// 1, 1, 0.
void ShiftOut(OXA_ADAPTER_HANDLE handle, std::uint32_t value, std::uint32_t bits) {
  value <<= 16 - bits;
  for (std::uint32_t i = 0; i < bits; ++i) {
    std::uint8_t control = static_cast<std::uint8_t>(ReadControl(handle) & ~kDataIn);
    if ((value & 0x8000) != 0) control |= kDataIn;
    // Data in has to be stable before the clock rises, hence the write and delay ahead of the
    // pulse.
    WriteControl(handle, control);
    OxaDelayMicroseconds(5);
    Clock(handle);
    value <<= 1;
  }
}

// Collects 16 bits, highest first, sampling data out while the clock is high.
std::uint16_t ShiftIn(OXA_ADAPTER_HANDLE handle) {
  std::uint16_t word = 0;
  for (int i = 0; i < 16; ++i) {
    RaiseClock(handle);
    word = static_cast<std::uint16_t>(word << 1 | ((ReadControl(handle) & kDataOut) != 0 ? 1 : 0));
    OxaDelayMicroseconds(5);
    LowerClock(handle);
  }
  return word;
}

// True once the part shows ready on data out.
bool WaitReady(OXA_ADAPTER_HANDLE handle) {
  // A new select after a write makes the part report its state on data out. The loop then polls up
  // to 200000 times with 10 microseconds between reads, about two seconds in all.
  Standby(handle);
  for (std::uint32_t i = 0; i < 200000; ++i) {
    OxaDelayMicroseconds(5);
    if ((ReadControl(handle) & kDataOut) != 0) return true;
    OxaDelayMicroseconds(5);
  }
  return false;
}

// Clears select and data in (mask 0xF9), then gives one clock with the part deselected so that it
// finishes the command.
void Cleanup(OXA_ADAPTER_HANDLE handle) {
  WriteControl(handle, static_cast<std::uint8_t>(ReadControl(handle) & 0xF9));
  Clock(handle);
}

// A 64-word part takes 6 address bits; other sizes are addressed with 8. A wrong count would shift
// the data bits against the clock.
std::uint32_t AddressBits(const PERNIK_ADAPTER* adapter) { return adapter->EepromSize == 64 ? 6 : 8; }

// The size the word operations and the checksum work with: the detected one,
// detected now when the open did not (the detection only reads).
std::uint32_t WorkingSize(OXA_ADAPTER_HANDLE handle, PERNIK_ADAPTER* adapter) {
  if (adapter->EepromSize == 0) adapter->EepromSize = static_cast<std::uint16_t>(_OxaPernikDetectEepromSize(handle));
  return adapter->EepromSize;
}

OXA_STATUS ReadWord(OXA_ADAPTER_HANDLE handle, PERNIK_ADAPTER* adapter, std::uint32_t offset, std::uint16_t* value) {
  // Detection returns at least 2, so the subtraction cannot wrap below zero.
  if (offset > WorkingSize(handle, adapter) - 1) return OXA_STATUS_EEPROM_INDEX_OUT_OF_RANGE;
  const std::uint32_t bits = AddressBits(adapter);
  Prepare(handle);
  Standby(handle);
  // Start bit 1 and opcode 10, the Microwire read command.
  ShiftOut(handle, 6, 3);
  ShiftOut(handle, offset, bits);
  (void)ReadControl(handle);
  std::uint16_t word = 0;
  for (int i = 0; i < 16; ++i) {
    WriteControl(handle, static_cast<std::uint8_t>(ReadControl(handle) | kClock));
    OxaDelayMicroseconds(5);
    word = static_cast<std::uint16_t>(word << 1 | ((ReadControl(handle) & kDataOut) != 0 ? 1 : 0));
    OxaDelayMicroseconds(5);
    WriteControl(handle, static_cast<std::uint8_t>(ReadControl(handle) & ~kClock));
    OxaDelayMicroseconds(5);
  }
  Cleanup(handle);
  *value = word;
  return OXA_SUCCESS;
}

// Programs one word in three commands: write enable, write, write disable. Each needs its own
// select pulse, which Standby or WaitReady gives.
OXA_STATUS WriteWord(OXA_ADAPTER_HANDLE handle, PERNIK_ADAPTER* adapter, std::uint32_t offset, std::uint16_t value) {
  if (offset > WorkingSize(handle, adapter) - 1) return OXA_STATUS_EEPROM_INDEX_OUT_OF_RANGE;
  const std::uint32_t bits = AddressBits(adapter);
  Prepare(handle);
  Standby(handle);
  // Write enable is start bit, opcode 00 and an address beginning with 11. With 6 address bits
  // this sends 0x130 in 9 bits, with 8 it sends 0x4C0 in 11 bits.
  ShiftOut(handle, 0x13u << (bits - 2), bits + 3);
  Standby(handle);
  (void)WaitReady(handle);
  // Start bit 1 and opcode 01, the write command, followed by address and data.
  ShiftOut(handle, 5, 3);
  ShiftOut(handle, offset, bits);
  ShiftOut(handle, value, 16);
  // A part that never shows ready did not program the word; writes are
  // disabled again either way.
  const bool ready = WaitReady(handle);
  Standby(handle);
  // Write disable is opcode 00 with an address beginning with 00; the lower address bits do not
  // matter.
  ShiftOut(handle, bits == 6 ? 0x10F : 0x43C, bits + 3);
  (void)WaitReady(handle);
  Cleanup(handle);
  if (!ready) {
    OxaDebugPrint(kDebugEeprom | 0x800000, "EEPROM word %u never became ready after the write\n", offset);
    return OXA_STATUS_EEPROM_WRITE_FAILURE;
  }
  return OXA_SUCCESS;
}

OXA_STATUS Checksum(OXA_ADAPTER_HANDLE handle, PERNIK_ADAPTER* adapter, std::uint16_t* checksum) {
  const std::uint32_t size = WorkingSize(handle, adapter);
  std::uint16_t sum = 0;
  // Stops before the last word, which holds the checksum itself. If the others add up to 0xC000,
  // the result is 0xBABA - 0xC000 = 0xFABA in 16 bits.
  for (std::uint32_t i = 0; i + 1 < size; ++i) {
    std::uint16_t word = 0;
    const OXA_STATUS status = ReadWord(handle, adapter, i, &word);
    if (status != OXA_SUCCESS) return status;
    sum = static_cast<std::uint16_t>(sum + word);
  }
  *checksum = static_cast<std::uint16_t>(kChecksumTotal - sum);
  return OXA_SUCCESS;
}

}  // namespace

// Finds the size in words by sending a read command and then address bits one at a time, doubling
// size for each. The part pulls data out low once it has its full address, so 6 bits give 64 and 8
// bits give 256.
std::uint32_t _OxaPernikDetectEepromSize(OXA_ADAPTER_HANDLE handle) {
  std::uint32_t size = 1;
  Prepare(handle);
  Standby(handle);
  ShiftOut(handle, 6, 3);
  std::uint8_t control = ReadControl(handle);
  do {
    size *= 2;
    control = static_cast<std::uint8_t>((control & ~kDataIn) | kDataOut);
    WriteControl(handle, control);
    OxaDelayMicroseconds(5);
    Clock(handle);
    control = ReadControl(handle);
    // Bounds the loop when data out stays high: the ninth bit would make 512, and the result is
    // held at 256.
    if (size > 256) {
      size = 256;
      break;
    }
  } while ((control & kDataOut) != 0);
  (void)ShiftIn(handle);
  Cleanup(handle);
  return size;
}

OXA_STATUS _OxaPernikGetEepromSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size) {
  if (size == nullptr) return OXA_INVALID_PARAMETER;
  *size = _OxaPernikDetectEepromSize(handle);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaPernikReadEeprom16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t* value) {
  PERNIK_ADAPTER* adapter = _OxaPernikAdapter(handle);
  if (adapter == nullptr || value == nullptr) return OXA_INVALID_PARAMETER;
  return ReadWord(handle, adapter, offset, value);
}

OXA_STATUS _OxaPernikWriteEeprom16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t value) {
  PERNIK_ADAPTER* adapter = _OxaPernikAdapter(handle);
  if (adapter == nullptr) return OXA_INVALID_PARAMETER;
  return WriteWord(handle, adapter, offset, value);
}

OXA_STATUS _OxaPernikCalculateEepromChecksum(OXA_ADAPTER_HANDLE handle, std::uint16_t* checksum) {
  PERNIK_ADAPTER* adapter = _OxaPernikAdapter(handle);
  if (adapter == nullptr || checksum == nullptr) return OXA_INVALID_PARAMETER;
  return Checksum(handle, adapter, checksum);
}

OXA_STATUS _OxaPernikUpdateEepromChecksum(OXA_ADAPTER_HANDLE handle) {
  PERNIK_ADAPTER* adapter = _OxaPernikAdapter(handle);
  if (adapter == nullptr) return OXA_INVALID_PARAMETER;
  std::uint16_t checksum = 0;
  const OXA_STATUS status = Checksum(handle, adapter, &checksum);
  if (status != OXA_SUCCESS) return status;
  // The last word makes the sum complete; it is left alone when a word could not be read.
  return WriteWord(handle, adapter, WorkingSize(handle, adapter) - 1, checksum);
}

OXA_STATUS _OxaPernikWriteEepromImage(OXA_ADAPTER_HANDLE handle, std::uint16_t* image, std::uint32_t words,
                                      BOOLEAN write_mac, std::uint16_t* current) {
  if (_OxaGetValidAdapterStructure(handle, kSource, __LINE__) == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (image == nullptr) return OXA_STATUS_EEPROM_IMAGE_BAD;
  std::uint32_t size = 0;
  (void)OxaGetEepromSize(handle, &size);
  // Words 0 to 2 hold the MAC address, so without write_mac the board keeps its own and writing
  // starts at word 3.
  const std::uint32_t first = write_mac ? 0 : 3;
  const std::uint32_t count = words < size ? words : size;
  for (std::uint32_t i = first; i < count; ++i) {
    // With a copy of the present contents, equal words are skipped, which saves a slow program
    // cycle for each; current then needs at least count words.
    if (current != nullptr && current[i] == image[i]) continue;
    (void)OxaWriteEeprom16(handle, i, image[i]);
  }
  // Kept MAC words can make the checksum inside the image wrong for this board, so it is worked
  // out again from the part.
  return OxaUpdateAllEepromChecksums(handle);
}

std::uint32_t _OxaPernikGetManageabilityCrcType(OXA_ADAPTER_HANDLE handle, std::uint16_t* image, std::uint32_t words) {
  (void)image;
  (void)words;
  PERNIK_ADAPTER* adapter = _OxaPernikAdapter(handle);
  return adapter != nullptr && adapter->DeviceClass >= 5 ? 1 : 0;
}

OXA_STATUS _OxaPernikUpdateManageabilityChecksums(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                                  std::uint32_t words, BOOLEAN update) {
  // Classes below 5 carry no such CRC, and for them there is nothing to do.
  if (_OxaPernikGetManageabilityCrcType(handle, image, words) != 1) return OXA_SUCCESS;
  return _OxaGenericCheckAsf1Crc(handle, image, words, kCrcWord, kCrcFirstByte, update);
}

OXA_STATUS _OxaPernikGetNvmVersionString(OXA_ADAPTER_HANDLE handle, char* buffer) {
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  if (record == nullptr || buffer == nullptr) return OXA_INVALID_PARAMETER;
  PERNIK_DEVICE_ID_ROW row{};
  (void)_OxaPernikFindDeviceIdEntry(record->DeviceId, &row);
  std::uint16_t word8 = 0;
  std::uint16_t word9 = 0;
  OXA_STATUS status = OxaReadEeprom16(handle, 8, &word8);
  if (status == OXA_SUCCESS) status = OxaReadEeprom16(handle, 9, &word9);
  if (status != OXA_SUCCESS) return status;
  // An id not in the table leaves the row zeroed, so it counts as class 0 and has no version. Two
  // blank words (0xFFFF) mean none was programmed.
  if (row.Class < 6 || (word8 == 0xFFFF && word9 == 0xFFFF)) return OXA_STATUS_NOT_IMPLEMENTED;
  // The top nibble, middle byte and low nibble of word 8, in decimal: 0x3125 gives "3.18.5". The
  // buffer has to hold 64 bytes.
  std::snprintf(buffer, 64, "%d.%d.%d", word8 >> 12, (word8 >> 4) & 0xFF, word8 & 0xF);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaPernikReadAdapterMacAddress(OXA_ADAPTER_HANDLE handle, std::uint8_t* address) {
  PERNIK_ADAPTER* adapter = _OxaPernikAdapter(handle);
  if (address == nullptr || adapter == nullptr) return OXA_INVALID_PARAMETER;
  for (std::uint32_t i = 0; i < 6; i += 2) {
    std::uint16_t word = 0;
    (void)ReadWord(handle, adapter, i / 2, &word);
    OxaDebugPrint(PERNIK_DEBUG_LINK, "%d) offset = %d, EepromWord = %04X\n", i, i / 2, word);
    // The low byte of each word comes first in the address: word 0 = 0x1A02 gives the bytes 02 and
    // 1A.
    address[i] = static_cast<std::uint8_t>(word);
    address[i + 1] = static_cast<std::uint8_t>(word >> 8);
  }
  OxaDebugPrint(PERNIK_DEBUG_LINK, "_OxaPernikReadAdapterMacAddress: MacAddress = %02X-%02X-%02X-%02X-%02X-%02X\n",
                address[0], address[1], address[2], address[3], address[4], address[5]);
  return OXA_SUCCESS;
}
