// Flash identification and the bit-banged serial interface. The family fills
// the location fields of the flash description (OXA_FLASH_INFO) and then asks
// for the part to be identified: its id is read over the serial pins, looked up
// in the part table and the row copied into the description. Parallel parts
// are identified through the family's byte-wide flash operations.
//
// The serial interface sits on four line primitives driven through 32-bit
// read-modify-write cycles of the MAC register operations: chip select, clock
// (each edge followed by a 1 us wait), data towards the part and data from the
// part. The part answers in mode 0: the first bit of an answer is already on
// the line when the last command bit has been clocked out, so it is sampled
// without a clock pulse and every further bit is clocked in.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxaflashinfo.h"
#include "sdk/oxa/src/oxaflashparts.h"

// The family's status-register writer (unprotect flag 1: all block protection off).
OXA_OPERATION_SIGNATURE(WriteFlashStatusRegister, OXA_STATUS, std::uint8_t);

// Identification by serial read-out: 0, or 0xC86A200D with the JEDEC id (also
// that of the applied copy) set to 0xFDFD.
[[nodiscard]] OXA_STATUS _OxaIdentifyFlashPart(OXA_ADAPTER_STRUCTURE* record);
// Copies the row into the description with the chip size; 1 for an absent record or row.
OXA_STATUS _OxaApplyFlashPartInfo(OXA_ADAPTER_STRUCTURE* record, const OXA_FLASH_PART_ENTRY* row,
                                  std::uint32_t chip_size);
// Identification of a parallel part through the family's flash byte operations.
[[nodiscard]] OXA_STATUS _OxaGetFlashIdAndSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size,
                                               std::uint16_t* id);
// Size of a parallel part; 0 (with a log line) when the id is not one of them.
std::uint32_t _OxaGetParallelFlashSize(std::uint16_t id);

// The two read-out methods: true with the row, the id and the chip size.
bool _OxaSerialFlashReadJedecId(OXA_ADAPTER_STRUCTURE* record, std::uint32_t* size, std::uint16_t* id,
                                const OXA_FLASH_PART_ENTRY** row);
bool _OxaSerialFlashReadLegacyId(OXA_ADAPTER_STRUCTURE* record, std::uint32_t* size, std::uint16_t* id,
                                 const OXA_FLASH_PART_ENTRY** row);

// Line primitives.
void _OxaSerialFlashRaiseClock(OXA_ADAPTER_STRUCTURE* record);
void _OxaSerialFlashLowerClock(OXA_ADAPTER_STRUCTURE* record);
void _OxaSerialFlashSetDataIn(OXA_ADAPTER_STRUCTURE* record, std::uint8_t bit);
std::uint8_t _OxaSerialFlashGetDataOut(OXA_ADAPTER_STRUCTURE* record);
// 0 selects the part, 1 deselects it.
void _OxaSerialFlashSetChipSelect(OXA_ADAPTER_STRUCTURE* record, std::uint8_t level);
// Bits and bytes.
void _OxaSerialFlashClockOutBit(OXA_ADAPTER_STRUCTURE* record, std::uint8_t bit);
std::uint8_t _OxaSerialFlashClockInBit(OXA_ADAPTER_STRUCTURE* record);
void _OxaSerialFlashShiftOutByte(OXA_ADAPTER_STRUCTURE* record, std::uint8_t value);
// The same with a status: 0xC86A2001 when the record is absent.
OXA_STATUS _OxaSerialFlashShiftOutDataByte(OXA_ADAPTER_STRUCTURE* record, std::uint8_t value);
// 24-bit address, most significant bit first.
void _OxaSerialFlashShiftOutAddress(OXA_ADAPTER_STRUCTURE* record, std::uint32_t address);
// First byte of an answer: its top bit is on the line already, 7 bits are clocked in.
std::uint8_t _OxaSerialFlashShiftInFirstByte(OXA_ADAPTER_STRUCTURE* record);
// Any further byte of an answer: 8 clocked bits.
std::uint8_t _OxaSerialFlashShiftInByte(OXA_ADAPTER_STRUCTURE* record);
// First answer byte, then a clocked byte; the first is the high byte.
std::uint16_t _OxaSerialFlashReadId16(OXA_ADAPTER_STRUCTURE* record);
// The family's hooks around a transaction, when present.
void _OxaSerialFlashPreAccess(OXA_ADAPTER_STRUCTURE* record);
void _OxaSerialFlashPostAccess(OXA_ADAPTER_STRUCTURE* record);

// Serial commands.
void _OxaSerialFlashWriteEnable(OXA_ADAPTER_STRUCTURE* record);
std::uint8_t _OxaSerialFlashReadStatusRegister(OXA_ADAPTER_STRUCTURE* record);
OXA_STATUS _OxaSerialFlashWriteStatusRegister(OXA_ADAPTER_HANDLE handle, std::uint8_t unprotect);
void _OxaSerialFlashUnprotect(OXA_ADAPTER_HANDLE handle);
