// The module-4 flash: single SPI commands through the flash controller's
// command register, 32 bits at a time through its data register, on one
// fixed 1 MB part.
#include <cstring>

#include "sdk/oxa/adapters/module4/dunmo_i.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Upper bound for each polling loop in this file. With the 1 microsecond delay per pass, a loop
// that never sees its condition runs for at least 10,000,000 microseconds, about ten seconds,
// before it gives up.
constexpr std::uint32_t kWaitPasses = 10000000;
// Upper bound on the status-register writes in PrepareFlashForWrite(). Each of the eight rounds
// may itself wait for the full kWaitPasses.
constexpr std::uint32_t kFifoPasses = 8;
constexpr std::uint32_t kBusy = 0x1;
// Two bits are tested together: the FIFO counts as empty only when bit 1 is set and bit 2 is
// clear, so a value of 0x6 or 0x0 under this mask does not pass.
constexpr std::uint32_t kFifoMask = 0x6;
constexpr std::uint32_t kFifoEmpty = 0x2;
constexpr std::uint8_t kWriteStatus = 0x01;
constexpr std::uint8_t kReadStatus = 0x05;
constexpr std::uint8_t kWriteEnable = 0x06;
constexpr const char kPartName[] = "Numonyx M25P080";

// The status of the register read is dropped and value starts at 0. A read that delivers nothing
// therefore looks idle to WaitCommandIdle(), but not empty to FifoEmptySeen(), which needs bit 1
// set.
std::uint32_t ReadCommandRegister(OXA_ADAPTER_HANDLE handle) {
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(handle, DUNMO_REG_FLASH_COMMAND, &value);
  return value;
}

// Returns a reference into the adapter's own record, so the opcodes and sizes follow whatever
// FlashInfo holds at the time of the call. The handle must belong to an existing record; that is
// not checked here.
const OXA_FLASH_PART_ENTRY& Part(OXA_ADAPTER_HANDLE handle) {
  return OxaGetAdapterStructure(handle)->FlashInfo.AppliedPart;
}

// Waits for the controller to finish passing a command on, which is not the same as the flash
// having finished it. A program or erase continues inside the part afterwards, and
// WaitFlashReady() waits for that.
OXA_STATUS WaitCommandIdle(OXA_ADAPTER_HANDLE handle) {
  for (std::uint32_t pass = 0; pass < kWaitPasses; ++pass) {
    if ((ReadCommandRegister(handle) & kBusy) == 0) return OXA_SUCCESS;
    OxaDelayMicroseconds(1);
  }
  OxaDebugPrint(DUNMO_DEBUG_FLASH, "Flash command register busy timeout. Fatal flash controller error\n");
  return DUNMO_OXA_TIMEOUT;
}

// Waits for the end of a program or erase: the part's write-in-progress bit.
OXA_STATUS WaitFlashReady(OXA_ADAPTER_HANDLE handle) {
  for (std::uint32_t pass = 0; pass < kWaitPasses; ++pass) {
    // The status has to be requested again in each pass, because the data register only holds the
    // answer to the last command. A command that fails is not final: the loop delays and tries
    // again until the passes run out.
    if (_OxaDunmoIssueFlashCommand(handle, kReadStatus, 0) == OXA_SUCCESS) {
      std::uint32_t status = 0;
      (void)OxaReadMacRegister32(handle, DUNMO_REG_FLASH_DATA, &status);
      // Bit 0 of a serial flash's status register is 1 while a program or erase is running, so
      // only a clear bit ends the wait.
      if ((status & 1) == 0) return OXA_SUCCESS;
    }
    OxaDelayMicroseconds(1);
  }
  OxaDebugPrint(DUNMO_DEBUG_FLASH, "Flash command is in progress. Fatal flash controller error\n");
  return DUNMO_OXA_TIMEOUT;
}

// A serial flash drops its write-enable latch after each program, erase or status write. This must
// therefore be sent directly before every such command, not once for a whole image.
OXA_STATUS WriteEnable(OXA_ADAPTER_HANDLE handle) {
  const OXA_STATUS status = _OxaDunmoIssueFlashCommand(handle, kWriteEnable, 0);
  if (status != OXA_SUCCESS) OxaDebugPrint(DUNMO_DEBUG_FLASH, "Failed to enable flash for write\n");
  return status;
}

bool FifoEmptySeen(OXA_ADAPTER_HANDLE handle) {
  for (std::uint32_t pass = 0; pass < kWaitPasses; ++pass) {
    if ((ReadCommandRegister(handle) & kFifoMask) == kFifoEmpty) return true;
    OxaDelayMicroseconds(1);
  }
  return false;
}

// Before every programmed buffer: an empty FIFO, after status-register
// writes when it is not empty at first (the status register is then cleared:
// no block protection).
OXA_STATUS PrepareFlashForWrite(OXA_ADAPTER_HANDLE handle) {
  // Counts the rounds in which the FIFO was not seen empty. Its final value picks the outcome: 0
  // means nothing had to be done, 1 to 7 means it emptied after that many status writes, and 8
  // means it never did.
  std::uint32_t pass = 0;
  for (; pass < kFifoPasses; ++pass) {
    if (FifoEmptySeen(handle)) break;
    OXA_STATUS status = WriteEnable(handle);
    if (status != OXA_SUCCESS) return status;
    status = _OxaDunmoIssueFlashCommand(handle, kWriteStatus, 0);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(DUNMO_DEBUG_FLASH, "Failed to write flash status register\n");
      return status;
    }
  }
  if (pass == kFifoPasses) {
    OxaDebugPrint(DUNMO_DEBUG_FLASH, "Flash FIFO is not empty. Fatal flash controller error\n");
    return DUNMO_OXA_FLASH_FIFO_NOT_EMPTY;
  }
  if (pass == 0) return OXA_SUCCESS;
  (void)OxaWriteMacRegister32(handle, DUNMO_REG_FLASH_DATA, 0);
  // The last status write of the loop may still be running inside the part, and a busy part
  // ignores a new write enable. It has to finish before the final status write is sent.
  OXA_STATUS status = WaitFlashReady(handle);
  if (status != OXA_SUCCESS) return status;
  status = WriteEnable(handle);
  if (status != OXA_SUCCESS) return status;
  return _OxaDunmoIssueFlashCommand(handle, kWriteStatus, 0);
}

// Reads count dwords from the dword at offset on into bytes, keeping only
// the first length bytes (the tail of a length that is not a multiple of four).
OXA_STATUS ReadFlashBuffer(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t count,
                           std::uint8_t* bytes, std::uint32_t length) {
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t value = 0;
    // The mask keeps the address within 24 bits and rounds it down to a dword, so offset 0x1006
    // starts reading at 0x1004. The bytes still go to the start of the buffer.
    const OXA_STATUS status = _OxaDunmoReadFlash32(handle, (offset & 0xFFFFFC) + 4 * i, &value);
    if (status != OXA_SUCCESS) return status;
    const std::uint32_t at = 4 * i;
    // The subtraction is unsigned, so at must stay below length; the dword count from InPasses()
    // ensures that. For length 10 there are 3 dwords: the first two copy 4 bytes each and the
    // third, at 8, copies 2.
    std::memcpy(bytes + at, &value, length - at < 4 ? length - at : 4);
  }
  return OXA_SUCCESS;
}

// Programs count dwords of bytes at the dword at offset on; bytes past length
// are sent as 0xFF, which leaves the erased bits as they are.
OXA_STATUS WriteFlashBuffer(OXA_ADAPTER_HANDLE handle, const std::uint8_t* bytes, std::uint32_t length,
                            std::uint32_t offset, std::uint32_t count) {
  // Runs once per buffer, so InPasses() causes it once per pass and not once per dword.
  OXA_STATUS status = PrepareFlashForWrite(handle);
  if (status != OXA_SUCCESS) return status;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Starting from all ones supplies the padding: with two bytes left, AA BB, the four bytes sent
    // are AA BB FF FF. Programming can only turn ones into zeros, so the area must have been
    // erased beforehand.
    std::uint32_t value = 0xFFFFFFFF;
    const std::uint32_t at = 4 * i;
    std::memcpy(&value, bytes + at, length - at < 4 ? length - at : 4);
    (void)OxaWriteMacRegister32(handle, DUNMO_REG_FLASH_DATA, value);
    // The data register is already loaded at this point, and the write enable carries no data of
    // its own. The program command that follows takes the loaded dword, after which the part must
    // be ready again before the next round overwrites the register.
    status = WriteEnable(handle);
    if (status != OXA_SUCCESS) return status;
    status = _OxaDunmoIssueFlashCommand(handle, Part(handle).program, (offset & 0xFFFFFC) + at);
    if (status != OXA_SUCCESS) return status;
    status = WaitFlashReady(handle);
    if (status != OXA_SUCCESS) return status;
  }
  return OXA_SUCCESS;
}

// Moves length bytes from offset 0 in at most 100 passes, a progress call
// after each (0 to 99 for 100 passes). move(dword index, dwords) does one
// pass. A length that is not a multiple of four takes one dword more for its
// last bytes.
template <typename Move>
OXA_STATUS InPasses(std::uint32_t length, OXA_FLASH_PROGRESS_CALLBACK progress, Move move) {
  const std::uint32_t dwords = length / 4 + (length % 4 != 0 ? 1 : 0);
  // Whole dwords per pass, rounded down. Below 100 dwords this is 0, which switches to one dword
  // per pass and as many passes as there are dwords; a length of 0 makes no pass and succeeds
  // without a progress call.
  const std::uint32_t chunk = dwords / 100;
  const std::uint32_t passes = chunk >= 1 ? 100 : dwords;
  std::uint32_t done = 0;
  for (std::uint32_t pass = 0; pass < passes; ++pass) {
    // The last pass takes everything the rounding left over. For 1002 bytes there are 251 dwords
    // and a chunk of 2: 99 passes move 198 dwords and the last one moves 53.
    const std::uint32_t take = chunk >= 1 ? (pass + 1 == passes ? dwords - done : chunk) : 1;
    const OXA_STATUS status = move(done, take);
    if (status != OXA_SUCCESS) return status;
    done += take;
    // Counts up to 99 at the last pass, whatever the number of passes: with 10 dwords the calls
    // report 90 to 99. A failed pass returns before its progress call.
    if (progress != nullptr) progress((100 - (passes - pass)) & 0xFF);
  }
  return OXA_SUCCESS;
}

OXA_STATUS EraseFlashSectors(OXA_ADAPTER_HANDLE handle, std::uint32_t length, std::uint8_t opcode,
                             std::uint32_t size) {
  OxaDebugPrint(DUNMO_DEBUG_FLASH, "Entering _OxaDunmoEraseFlashSectors...\n");
  // Rounds up, so a partly used last sector is erased whole. With a sector size of 0x10000, a
  // length of 0x10001 gives 2 sectors. The size must not be zero.
  const std::uint32_t sectors = (length + size - 1) / size;
  OXA_STATUS result = DUNMO_OXA_TIMEOUT;
  for (std::uint32_t i = 0; i < sectors; ++i) {
    OxaDebugPrint(DUNMO_DEBUG_FLASH, "Erasing Sector cmd(%x) range %d-%d\n", opcode, i * size, (i + 1) * size);
    result = WriteEnable(handle);
    if (result != OXA_SUCCESS) return result;
    // Any address inside a sector selects it, and i * size is its first byte. Erasing runs upwards
    // from offset 0 and stops at the first failure, leaving the earlier sectors erased.
    result = _OxaDunmoIssueFlashCommand(handle, opcode, i * size);
    if (result != OXA_SUCCESS) {
      OxaDebugPrint(DUNMO_DEBUG_FLASH, "Failed to erase Sector range %d-%d\n", i * size, (i + 1) * size);
      return result;
    }
    result = WaitFlashReady(handle);
    if (result != OXA_SUCCESS) return result;
  }
  return result;
}

}  // namespace

void _OxaDunmoSetFlashPartInfo(OXA_ADAPTER_STRUCTURE* record) {
  // MacType must already be set in the record, otherwise nothing is filled in. The details are
  // fixed values; no identification command is sent to the part.
  if (record->MacType != DUNMO_OXA_MAC_TYPE) return;
  OXA_FLASH_INFO& info = record->FlashInfo;
  info.JedecId = DUNMO_FLASH_JEDEC_ID;
  info.FlashSize = DUNMO_FLASH_SIZE;
  info.ChipSize = DUNMO_FLASH_SIZE;
  info.Identified = TRUE;
  OXA_FLASH_PART_ENTRY& part = info.AppliedPart;
  part.id = DUNMO_FLASH_JEDEC_ID;
  part.size = DUNMO_FLASH_SIZE;
  // Zero here and in small_erase marks that there is no small-sector erase; image writes use the
  // large one.
  part.small_sector = 0;
  part.large_sector = DUNMO_FLASH_SECTOR;
  part.name = kPartName;
  part.strategy = static_cast<OXA_FLASH_WRITE_STRATEGY>(0);
  part.chip_erase = 0xC7;
  part.small_erase = 0;
  part.large_erase = 0xD8;
  part.read = 0x0B;
  part.program = 0x02;
  // Recorded for users of the part entry. WriteEnable() above sends its own constant of the same
  // value, so a change here alone would not alter the commands this file issues.
  part.write_enable = 0x06;
  part.unprotect = 0;
}

OXA_STATUS _OxaDunmoIssueFlashCommand(OXA_ADAPTER_HANDLE handle, std::uint8_t opcode, std::uint32_t address) {
  switch (opcode) {
    case 0x01: case 0x02: case 0x05: case 0x06: case 0x0B: case 0xC7: case 0xD8:
      break;
    default:
      // Refused before the controller is touched.
      return DUNMO_OXA_FLASH_BAD_OPCODE;
  }
  // One wait before and one after: the first keeps a running command from being overwritten, the
  // second lets callers use the data register as soon as this returns. The command word has the
  // opcode in its top byte and a 24-bit address below it, so 0xD8 at 0x20000 is written as
  // 0xD8020000.
  OXA_STATUS status = WaitCommandIdle(handle);
  if (status != OXA_SUCCESS) return status;
  (void)OxaWriteMacRegister32(handle, DUNMO_REG_FLASH_COMMAND,
                              static_cast<std::uint32_t>(opcode) << 24 | (address & 0xFFFFFF));
  return WaitCommandIdle(handle);
}

OXA_STATUS _OxaDunmoGetFlashSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size) {
  if (size == nullptr) return OXA_INVALID_PARAMETER;
  *size = Part(handle).size;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaDunmoGetFlashId(OXA_ADAPTER_HANDLE handle, std::uint16_t* id) {
  if (id == nullptr) return OXA_INVALID_PARAMETER;
  *id = OxaGetAdapterStructure(handle)->FlashInfo.JedecId;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaDunmoGetFlashName(OXA_ADAPTER_HANDLE handle, char* buffer, std::uint32_t* length) {
  const char* name = Part(handle).name;
  if (name == nullptr || buffer == nullptr || length == nullptr) return OXA_INVALID_PARAMETER;
  const auto name_length = static_cast<std::uint32_t>(std::strlen(name));
  // When the buffer is too small, the caller gets the length of the name back, not counting the
  // terminating zero, and the buffer is left untouched.
  if (*length < name_length) {
    *length = name_length;
    return DUNMO_OXA_BUFFER_TOO_SMALL;
  }
  const std::uint32_t copied = name_length < *length ? name_length : *length - 1;
  std::memcpy(buffer, name, copied);
  buffer[copied] = '\0';
  return OXA_SUCCESS;
}

OXA_STATUS _OxaDunmoReadFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value) {
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  // The data register is read even when the command failed, so value is overwritten in either case
  // and means something only if the returned status is OXA_SUCCESS.
  const OXA_STATUS status = _OxaDunmoIssueFlashCommand(handle, Part(handle).read, offset);
  (void)OxaReadMacRegister32(handle, DUNMO_REG_FLASH_DATA, value);
  return status;
}

// The controller moves the four bytes from the byte address on: the bytes at
// the offset are the low half and the low byte of what it read.
OXA_STATUS _OxaDunmoReadFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t* value) {
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t dword = 0;
  const OXA_STATUS status = _OxaDunmoReadFlash32(handle, offset, &dword);
  *value = static_cast<std::uint16_t>(dword);
  return status;
}

OXA_STATUS _OxaDunmoReadFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* value) {
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t dword = 0;
  const OXA_STATUS status = _OxaDunmoReadFlash32(handle, offset, &dword);
  *value = static_cast<std::uint8_t>(dword);
  return status;
}

OXA_STATUS _OxaDunmoReadFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer, std::uint32_t* length,
                                   OXA_FLASH_PROGRESS_CALLBACK progress) {
  OxaDebugPrint(DUNMO_DEBUG_FLASH, "Entering _OxaDunmoReadFlashImage ...\n");
  if (_OxaDunmoAdapter(handle) == nullptr) return DUNMO_OXA_INVALID_HANDLE;
  if (length == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t size = 0;
  (void)OxaGetFlashSize(handle, &size);
  // A null buffer thus works as a size query: the caller receives the flash size and
  // DUNMO_OXA_BUFFER_TOO_SMALL, and can call again with enough room.
  if (buffer == nullptr || *length < size) {
    *length = size;
    return DUNMO_OXA_BUFFER_TOO_SMALL;
  }
  const std::uint32_t total = *length;
  return InPasses(total, progress, [&](std::uint32_t first, std::uint32_t take) {
    // The remaining length is passed on instead of the size of the pass, so only the very last
    // dword of the image can be cut short.
    return ReadFlashBuffer(handle, 4 * first, take, buffer + 4 * first, total - 4 * first);
  });
}

OXA_STATUS _OxaDunmoWriteFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t length,
                                    OXA_FLASH_PROGRESS_CALLBACK progress) {
  OxaDebugPrint(DUNMO_DEBUG_FLASH, "Entering _OxaDunmoWriteFlashImage...\n");
  if (_OxaDunmoAdapter(handle) == nullptr) return DUNMO_OXA_INVALID_HANDLE;
  std::uint32_t size = 0;
  (void)OxaGetFlashSize(handle, &size);
  if (image == nullptr || length > size) return DUNMO_OXA_FLASH_BAD_IMAGE;
  const OXA_FLASH_INFO& info = OxaGetAdapterStructure(handle)->FlashInfo;
  const OXA_FLASH_PART_ENTRY& part = info.AppliedPart;
  // An unidentified part is still accepted if it has a large erase opcode and sector size and the
  // image is longer than its small sector. The sector size matters because EraseFlashSectors()
  // divides by it.
  if (!info.Identified && (part.large_erase == 0 || part.large_sector == 0 || length <= part.small_sector))
    return DUNMO_OXA_FLASH_NOT_IDENTIFIED;
  // All sectors the image touches are erased before the first dword is programmed. A failure later
  // on leaves the flash partly written, with the old contents gone.
  OXA_STATUS status = EraseFlashSectors(handle, length, part.large_erase, part.large_sector);
  if (status != OXA_SUCCESS) return status;
  return InPasses(length, progress, [&](std::uint32_t first, std::uint32_t take) {
    return WriteFlashBuffer(handle, image + 4 * first, length - 4 * first, 4 * first, take);
  });
}

OXA_STATUS _OxaDunmoEraseEntireFlashImage(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(DUNMO_DEBUG_FLASH, "Entering _OxaDunmoEraseEntireFlashImage ...\n");
  OXA_STATUS status = WriteEnable(handle);
  if (status != OXA_SUCCESS) return status;
  // The chip-erase command takes no address, so 0 only fills the field. No size is checked: the
  // whole part is cleared, not just the area of an image.
  status = _OxaDunmoIssueFlashCommand(handle, Part(handle).chip_erase, 0);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(DUNMO_DEBUG_FLASH, "Failed to erase entire flash\n");
    return status;
  }
  return WaitFlashReady(handle);
}
