// Flash identification and the bit-banged serial interface.
#include "sdk/oxa/src/oxaflashid.h"

#include "sdk/oxa/src/oxa_flash_manufacturer_code.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/oxaflashio_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

constexpr const char kSourceFile[] = "oxaflashid";

OXA_ADAPTER_HANDLE HandleOf(OXA_ADAPTER_STRUCTURE* record) { return _OxaAdapterHandleFromStructure(record); }

// Callers of this helper get no status. The preset 0 is what they see when a read fails without
// storing anything.
std::uint32_t ReadRegister(OXA_ADAPTER_STRUCTURE* record, std::uint32_t offset) {
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(HandleOf(record), offset, &value);
  return value;
}

void WriteRegister(OXA_ADAPTER_STRUCTURE* record, std::uint32_t offset, std::uint32_t value) {
  (void)OxaWriteMacRegister32(HandleOf(record), offset, value);
}

// Read-modify-write of one register: clears `clear`, then sets `set`.
void ModifyRegister(OXA_ADAPTER_STRUCTURE* record, std::uint32_t offset, std::uint32_t clear, std::uint32_t set) {
  // Set wins where both masks overlap, so a line can pass its mask as clear and choose its level
  // through set alone, in a single write. With register 0x0F, clear 0x04 and set 0 the result is
  // 0x0B; every bit outside the two masks goes back as it was read.
  WriteRegister(record, offset, (ReadRegister(record, offset) & ~clear) | set);
}

// One command of the legacy read-out: opcode, the given number of zero address bytes, 16-bit answer.
std::uint16_t LegacyIdCommand(OXA_ADAPTER_STRUCTURE* record, std::uint8_t opcode, int address_bytes) {
  // The falling select starts a new command and the rising one ends it, so each identification
  // attempt begins from a clean command state even if the part ignored the previous opcode.
  _OxaSerialFlashSetChipSelect(record, 0);
  _OxaSerialFlashShiftOutByte(record, opcode);
  for (int i = 0; i < address_bytes; ++i) _OxaSerialFlashShiftOutByte(record, 0x00);
  const std::uint16_t id = _OxaSerialFlashReadId16(record);
  _OxaSerialFlashSetChipSelect(record, 1);
  return id;
}

}  // namespace

// ---------------------------------------------------------------------------
// Line primitives.

void _OxaSerialFlashRaiseClock(OXA_ADAPTER_STRUCTURE* record) {
  const OXA_FLASH_INFO& f = record->FlashInfo;
  ModifyRegister(record, f.ControlRegister, 0, f.ClockMask);
  // The delay after each clock edge stretches both halves of the cycle, so one bit takes at least
  // 2 us.
  OxaDelayMicroseconds(1);
}

void _OxaSerialFlashLowerClock(OXA_ADAPTER_STRUCTURE* record) {
  const OXA_FLASH_INFO& f = record->FlashInfo;
  ModifyRegister(record, f.ControlRegister, f.ClockMask, 0);
  OxaDelayMicroseconds(1);
}

void _OxaSerialFlashSetDataIn(OXA_ADAPTER_STRUCTURE* record, std::uint8_t bit) {
  const OXA_FLASH_INFO& f = record->FlashInfo;
  ModifyRegister(record, f.DataRegister, f.DataInMask, bit != 0 ? f.DataInMask : 0);
}

std::uint8_t _OxaSerialFlashGetDataOut(OXA_ADAPTER_STRUCTURE* record) {
  const OXA_FLASH_INFO& f = record->FlashInfo;
  // The mask is applied in register position, before the shift. The byte readers keep only bit 0
  // of the result.
  return static_cast<std::uint8_t>((ReadRegister(record, f.DataRegister) & f.DataOutMask) >> f.DataOutShift);
}

void _OxaSerialFlashSetChipSelect(OXA_ADAPTER_STRUCTURE* record, std::uint8_t level) {
  const OXA_FLASH_INFO& f = record->FlashInfo;
  ModifyRegister(record, f.ControlRegister, f.ChipSelectMask, level != 0 ? f.ChipSelectMask : 0);
}

// ---------------------------------------------------------------------------
// Bits and bytes.

void _OxaSerialFlashClockOutBit(OXA_ADAPTER_STRUCTURE* record, std::uint8_t bit) {
  // The data line has to be settled before the clock rises, because the part samples it on that
  // edge. Ending with the clock low leaves the bus ready for the next bit.
  _OxaSerialFlashSetDataIn(record, bit);
  _OxaSerialFlashRaiseClock(record);
  _OxaSerialFlashLowerClock(record);
}

std::uint8_t _OxaSerialFlashClockInBit(OXA_ADAPTER_STRUCTURE* record) {
  _OxaSerialFlashRaiseClock(record);
  _OxaSerialFlashLowerClock(record);
  // Sampled after the falling edge, on which the part puts out its next bit. The bit returned is
  // therefore the one following the bit that was on the line at entry.
  return _OxaSerialFlashGetDataOut(record);
}

void _OxaSerialFlashShiftOutByte(OXA_ADAPTER_STRUCTURE* record, std::uint8_t value) {
  // Most significant bit first: 0x05 goes out as 0,0,0,0,0,1,0,1.
  for (int bit = 7; bit >= 0; --bit) _OxaSerialFlashClockOutBit(record, static_cast<std::uint8_t>((value >> bit) & 1));
}

OXA_STATUS _OxaSerialFlashShiftOutDataByte(OXA_ADAPTER_STRUCTURE* record, std::uint8_t value) {
  if (record == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  _OxaSerialFlashShiftOutByte(record, value);
  return OXA_SUCCESS;
}

// Sends a 24-bit address, high byte first: 0x012345 goes out as 0x01, 0x23, 0x45. Bits 24 to 31
// are dropped.
void _OxaSerialFlashShiftOutAddress(OXA_ADAPTER_STRUCTURE* record, std::uint32_t address) {
  _OxaSerialFlashShiftOutByte(record, static_cast<std::uint8_t>(address >> 16));
  _OxaSerialFlashShiftOutByte(record, static_cast<std::uint8_t>(address >> 8));
  _OxaSerialFlashShiftOutByte(record, static_cast<std::uint8_t>(address));
}

std::uint8_t _OxaSerialFlashShiftInFirstByte(OXA_ADAPTER_STRUCTURE* record) {
  // The falling edge that ended the last command bit already put the answer's top bit on the line,
  // so it is read without a clock and only seven clocks follow. Clocking first would lose that bit
  // and shift the whole answer by one.
  std::uint8_t value = _OxaSerialFlashGetDataOut(record) & 1;
  for (int i = 0; i < 7; ++i) value = static_cast<std::uint8_t>((value << 1) | (_OxaSerialFlashClockInBit(record) & 1));
  return value;
}

std::uint8_t _OxaSerialFlashShiftInByte(OXA_ADAPTER_STRUCTURE* record) {
  std::uint8_t value = 0;
  // For the second and later bytes of an answer: the line still shows the last bit of the previous
  // byte, so all eight bits need a clock of their own.
  for (int i = 0; i < 8; ++i) value = static_cast<std::uint8_t>((value << 1) | (_OxaSerialFlashClockInBit(record) & 1));
  return value;
}

// The first byte on the wire becomes the high half, giving the same manufacturer-high layout as
// the other id readers: 0xBF then 0x25 gives 0xBF25.
std::uint16_t _OxaSerialFlashReadId16(OXA_ADAPTER_STRUCTURE* record) {
  const std::uint8_t high = _OxaSerialFlashShiftInFirstByte(record);
  const std::uint8_t low = _OxaSerialFlashShiftInByte(record);
  return static_cast<std::uint16_t>(high << 8 | low);
}

// The hooks are optional. Commands that use them call this before the first select and the post
// hook after the last one.
void _OxaSerialFlashPreAccess(OXA_ADAPTER_STRUCTURE* record) {
  if (record->FlashInfo.PreAccessHook != nullptr) record->FlashInfo.PreAccessHook(record);
}

void _OxaSerialFlashPostAccess(OXA_ADAPTER_STRUCTURE* record) {
  if (record->FlashInfo.PostAccessHook != nullptr) record->FlashInfo.PostAccessHook(record);
}

// ---------------------------------------------------------------------------
// Serial commands.

void _OxaSerialFlashWriteEnable(OXA_ADAPTER_STRUCTURE* record) {
  // Sent twice: a part that missed the first one still ends up write-enabled.
  for (int i = 0; i < 2; ++i) {
    // The part accepts the enable when select rises, so each opcode needs its own select frame.
    _OxaSerialFlashSetChipSelect(record, 0);
    _OxaSerialFlashShiftOutByte(record, flashio::kWriteEnable);
    _OxaSerialFlashSetChipSelect(record, 1);
  }
}

// Reads the status once, without polling and without running the access hooks.
std::uint8_t _OxaSerialFlashReadStatusRegister(OXA_ADAPTER_STRUCTURE* record) {
  _OxaSerialFlashSetChipSelect(record, 0);
  _OxaSerialFlashShiftOutByte(record, flashio::kReadStatus);
  const std::uint8_t status = _OxaSerialFlashShiftInFirstByte(record);
  _OxaSerialFlashSetChipSelect(record, 1);
  return status;
}

// Only the value 1 clears the protection; any other value, 0 included, sets it. The function
// returns as soon as the command is sent, so the caller has to allow for the part's write time.
OXA_STATUS _OxaSerialFlashWriteStatusRegister(OXA_ADAPTER_HANDLE handle, std::uint8_t unprotect) {
  OxaDebugPrint(flashio::kDebugEntryInit,
                "Entering _OxaSerialFlashWriteStatusRegister - writing status register\n");
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  _OxaSerialFlashPreAccess(record);
  _OxaSerialFlashSetChipSelect(record, 0);
  // The enabling opcode depends on the strategy of the applied part, so AppliedPart must be filled
  // in before this is called.
  _OxaSerialFlashShiftOutByte(record, record->FlashInfo.AppliedPart.strategy == OXA_FLASH_STRATEGY_WORD_PROGRAM
                                          ? flashio::kEnableWriteStatus
                                          : flashio::kWriteEnable);
  _OxaSerialFlashSetChipSelect(record, 1);
  _OxaSerialFlashSetChipSelect(record, 0);
  _OxaSerialFlashShiftOutByte(record, flashio::kWriteStatus);
  // 0x02: every block-protection bit clear; 0xBE: all of them set, status register locked.
  _OxaSerialFlashShiftOutByte(record, unprotect == 1 ? 0x02 : 0xBE);
  _OxaSerialFlashSetChipSelect(record, 1);
  _OxaSerialFlashPostAccess(record);
  return OXA_SUCCESS;
}

void _OxaSerialFlashUnprotect(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr || record->FlashInfo.AppliedPart.unprotect != 1) return;
  // Goes through the operation table so that a family can supply its own status write. A missing
  // operation is skipped, and the delay still runs.
  const auto write_status = _OxaGetOperation<&OXA_ADAPTER_OPERATIONS::WriteFlashStatusRegister>(record->Operations);
  if (write_status != nullptr) (void)write_status(handle, 1);
  // Gives the part time to finish its internal status write, since completion is not polled.
  OxaDelayMilliseconds(10);
}

// ---------------------------------------------------------------------------
// Identification.

bool _OxaSerialFlashReadJedecId(OXA_ADAPTER_STRUCTURE* record, std::uint32_t* size, std::uint16_t* id,
                                const OXA_FLASH_PART_ENTRY** row) {
  _OxaSerialFlashPreAccess(record);
  _OxaSerialFlashSetChipSelect(record, 0);
  _OxaSerialFlashShiftOutByte(record, flashio::kReadJedecId);
  const std::uint8_t manufacturer = _OxaSerialFlashShiftInFirstByte(record);
  const std::uint8_t memory_type = _OxaSerialFlashShiftInByte(record);
  const std::uint8_t capacity = _OxaSerialFlashShiftInByte(record);
  _OxaSerialFlashSetChipSelect(record, 1);
  _OxaSerialFlashPostAccess(record);

  *id = static_cast<std::uint16_t>(manufacturer << 8 | memory_type);
  // The lookup takes the id by pointer, so the checks below use the id as it stands afterwards.
  bool found = _OxaFindFlashPart(id, row);
  // Two family rows share their id with smaller parts told apart by the capacity byte.
  if (found && *id == 0x2020) {
    // The id is narrowed by capacity and looked up again so that row matches the new id. Answer
    // bytes 0x20, 0x20, 0x11 give 0x2020 first, then 0x20FD. A capacity outside 0x10 to 0x17 keeps
    // 0x2020.
    if (capacity == 0x10) {
      *id = 0x20FC;
    } else if (capacity == 0x11) {
      *id = 0x20FD;
    } else if (capacity >= 0x12 && capacity <= 0x17) {
      *id = 0x20FE;
    }
    found = _OxaFindFlashPart(id, row);
  }
  if (found && *id == 0x2080 && capacity == 0x15) {
    *id = 0x20FB;
    found = _OxaFindFlashPart(id, row);
  }
  // Leaves before row is dereferenced; size stays untouched on failure, while id has already been
  // overwritten.
  if (!found) return false;
  *size = (*row)->size;
  // A zero size in the table means the capacity byte decides. Normally it is a power of two, so
  // 0x15 gives 2097152 bytes; for manufacturer 0x1F it counts 128 KiB units, so 8 gives 1048576
  // bytes.
  if (*size == 0) {
    if (manufacturer == 0x1F) {
      *size = static_cast<std::uint32_t>(capacity) * 131072u;
    } else {
      *size = capacity < 32 ? 1u << capacity : 0;  // a capacity byte past 2^31 bytes gives no size
    }
  }
  return true;
}

bool _OxaSerialFlashReadLegacyId(OXA_ADAPTER_STRUCTURE* record, std::uint32_t* size, std::uint16_t* id,
                                 const OXA_FLASH_PART_ENTRY** row) {
  _OxaSerialFlashPreAccess(record);
  *id = LegacyIdCommand(record, flashio::kReadId90, 3);
  // The read-out commands are tried in turn, and a later one is sent only if the answer so far
  // matches no table row.
  bool found = _OxaFindFlashPart(id, row);
  if (!found) {
    *id = LegacyIdCommand(record, flashio::kReadIdAb, 3);
    found = _OxaFindFlashPart(id, row);
  }
  if (!found) {
    *id = LegacyIdCommand(record, flashio::kReadId15, 0);
    _OxaSerialFlashPostAccess(record);
    found = _OxaFindFlashPart(id, row);
  }
  _OxaSerialFlashPostAccess(record);
  // These answers carry no capacity byte, so the size comes from the table row alone.
  if (found) *size = (*row)->size;
  return found;
}

OXA_STATUS _OxaIdentifyFlashPart(OXA_ADAPTER_STRUCTURE* record) {
  if (record == nullptr) return flashio::kFlashDoesNotExist;
  std::uint32_t size = 0;
  std::uint16_t id = 0;
  const OXA_FLASH_PART_ENTRY* row = nullptr;
  bool found = _OxaSerialFlashReadJedecId(record, &size, &id, &row);
  // The legacy commands are a fallback, sent only when the JEDEC answer matches no known part.
  if (!found) found = _OxaSerialFlashReadLegacyId(record, &size, &id, &row);
  if (!found) {
    // Both id fields get the marker, so code looking at either one sees that no part was found.
    record->FlashInfo.JedecId = OXA_FLASH_ID_NOT_FOUND;
    record->FlashInfo.AppliedPart.id = OXA_FLASH_ID_NOT_FOUND;
    return flashio::kFlashDoesNotExist;
  }
  (void)_OxaApplyFlashPartInfo(record, row, size);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaApplyFlashPartInfo(OXA_ADAPTER_STRUCTURE* record, const OXA_FLASH_PART_ENTRY* row,
                                  std::uint32_t chip_size) {
  if (record == nullptr || row == nullptr) return OXA_INVALID_PARAMETER;
  OXA_FLASH_INFO& f = record->FlashInfo;
  f.JedecId = row->id;
  f.ChipSize = chip_size;
  f.Identified = 1;
  f.AppliedPart = *row;
  // The copied row may hold size 0, so the resolved chip size replaces it; the shared table itself
  // is not changed.
  f.AppliedPart.size = chip_size;
  // Must come after AppliedPart is filled: the unprotect step tests its unprotect flag, and the
  // status write picks its enabling opcode from its strategy.
  if (row->unprotect == 1) _OxaSerialFlashUnprotect(HandleOf(record));
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Parallel parts.

OXA_STATUS _OxaGetFlashIdAndSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size, std::uint16_t* id) {
  OxaDebugPrint(flashio::kDebugEntryInit,
                "Entering _OxaGetFlashIdAndSize - Issuing Parallel Flash ID Command\n");
  if (size == nullptr || id == nullptr) return OXA_INVALID_PARAMETER;
  (void)OxaFlashWriteEnable(handle);
  (void)OxaWriteFlash8(handle, 0x5555, 0xAA);
  (void)OxaWriteFlash8(handle, 0x2AAA, 0x55);
  (void)OxaWriteFlash8(handle, 0x5555, 0x90);
  // The three writes above switch the part to identification mode; the pause lets it take effect
  // before the reads, which then return manufacturer at offset 0 and device at offset 1 instead of
  // stored data.
  OxaDelayMicroseconds(10);
  std::uint8_t manufacturer = 0;
  std::uint8_t device = 0;
  (void)OxaReadFlash8(handle, 0, &manufacturer);
  (void)OxaReadFlash8(handle, 1, &device);
  *id = static_cast<std::uint16_t>(manufacturer << 8 | device);
  (void)OxaWriteFlash8(handle, 0x5555, 0xAA);
  (void)OxaWriteFlash8(handle, 0x2AAA, 0x55);
  (void)OxaWriteFlash8(handle, 0x5555, 0xF0);
  // The 0xF0 command returns the part to normal array reads, and this pause lets that finish
  // before write access is turned off.
  OxaDelayMicroseconds(10);
  (void)OxaFlashWriteDisable(handle);
  *size = _OxaGetParallelFlashSize(*id);
  // Success does not mean the part is known: an unlisted id is still returned, with size 0. Bytes
  // 0xBF and 0xD7 give id 0xBFD7 and 524288 bytes.
  return OXA_SUCCESS;
}

std::uint32_t _OxaGetParallelFlashSize(std::uint16_t id) {
  // The manufacturer code sits in the high byte, so or-ing in a device code forms a complete id
  // for the table.
  constexpr std::uint16_t kMaker = static_cast<std::uint16_t>(OXA_MAKER_FLASH_MANUFACTURER_CODE << 8);
  struct SizeRow {
    std::uint32_t size;
    std::uint16_t ids[8];
  };
  // Unused id slots hold 0, which is no part's id.
  static constexpr SizeRow kSizes[] = {
      {32 * 1024, {0x1FDC, 0x31B9}},
      {64 * 1024, {0x1F03, 0x1F3D, 0x2002, 0x2027, 0x31B8, 0xBF3D, 0xBFB4, 0xBFD4}},
      {128 * 1024, {0x1F05, 0x1F17, 0x1F35, 0x31B4, 0xBFD5, kMaker | 0xB4}},
      {256 * 1024, {0x012A, 0x1F07, 0x1FBA, 0x31BD, 0xBFD6, kMaker | 0xBD}},
      {512 * 1024, {0x1F13, 0xBFD7}},
      {0xFA0000, {0xEF70}},
  };
  // Without this guard, id 0 would match the zero padding of the first row and report 32 KiB.
  if (id != 0) {
    for (const SizeRow& row : kSizes) {
      for (std::uint16_t listed : row.ids) {
        if (listed == id) return row.size;
      }
    }
  }
  OxaDebugPrint(flashio::kDebugFlash, "Flash ID 0x%04x not recognized\n", id);
  return 0;
}
