// Flash software interface.
#include "sdk/oxa/src/oxaflashswi.h"

#include <algorithm>

#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/oxaflashio_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

constexpr const char kSourceFile[] = "oxaflashswi";
// With a 1 us delay after each poll, a device that never becomes ready holds the caller for at
// least about ten seconds.
constexpr std::uint32_t kReadyPolls = 10'000'000;
// The byte count register takes at most 4095, so the largest whole-dword read is 1023 * 4 = 4092
// bytes; 1024 dwords would be 4096 and _OxaFlswSetByteCount would refuse it.
constexpr std::uint32_t kReadChunkWords = 1023;
// 64 dwords make 256 bytes of data for one write command.
constexpr std::uint32_t kWriteChunkWords = 64;
// Bytes erased under one flash ownership: four sectors of 4 KB, after which
// OxaFlswEraseFlashRegion releases the flash for a moment.
constexpr std::uint32_t kEraseBlock = 16 * 1024;

void Report(OXA_FLASH_PROGRESS_CALLBACK progress, std::uint32_t percent) {
  if (progress != nullptr) progress(percent);
}

// Null means the handle was refused, and the callers turn that into kInvalidHandle. The file name
// and line handed on are those of this helper, the same for each caller.
OXA_ADAPTER_STRUCTURE* ValidRecord(OXA_ADAPTER_HANDLE handle) {
  return _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
}

// Flash size and the check that [offset, offset + length) lies within it.
OXA_STATUS CheckRange(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t length,
                      std::uint32_t* flash_size) {
  const OXA_STATUS status = OxaGetFlashSize(handle, flash_size);
  if (status != OXA_SUCCESS) return status;
  // The sum is formed in 64 bits, so an offset of 0xFFFFFFFF with a length of 2 is refused instead
  // of wrapping round to 1. A range that ends exactly at the flash size passes.
  return std::uint64_t{offset} + length > *flash_size ? OXA_INVALID_PARAMETER : OXA_SUCCESS;
}

// Reads length bytes (whole dwords) from offset, handing each dword to store(index, value).
template <typename Store>
OXA_STATUS ReadDwords(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t length,
                      OXA_FLASH_PROGRESS_CALLBACK progress, Store store) {
  OxaDebugPrint(flashio::kDebugEntry, "Entering _OxaFlswReadFlashData\n");
  std::uint32_t flash_size = 0;
  OXA_STATUS status = OxaGetFlashSize(handle, &flash_size);
  if (status != OXA_SUCCESS) return status;
  // Only the length must be a multiple of four; the offset is not checked for alignment. A length
  // of 0 passes, skips the loop below and gives success without reaching the division by total.
  if (length % 4 != 0 || std::uint64_t{offset} + length > flash_size) return OXA_INVALID_PARAMETER;
  status = _OxaFlswWaitForReady(handle, nullptr);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(flashio::kDebugEntry, "Flash not ready!\n");
    return status;
  }
  // The record is used without a null check here, so a caller must have validated the handle
  // first, as both bulk read routines do.
  const OXA_FLASH_INFO& f = OxaGetAdapterStructure(handle)->FlashInfo;
  const std::uint32_t total = length / 4;
  std::uint32_t remaining = total;
  std::uint32_t index = 0;
  while (index < total) {
    const std::uint32_t words = std::min(kReadChunkWords, total - index);
    // The byte count has to be in place before the command is issued, since the command itself
    // carries only opcode and address.
    status = _OxaFlswSetByteCount(handle, words * 4);
    if (status == OXA_SUCCESS) status = _OxaFlswIssueCommand(handle, OXA_FLSW_OPCODE_READ, offset);
    // One command serves the whole chunk: each read of the data register yields the next dword.
    // The offset moves along with the index, so it already holds the start address of the next
    // chunk when the loop ends.
    for (std::uint32_t w = 0; w < words && status == OXA_SUCCESS; ++w, ++index, offset += 4) {
      // The wait is repeated for each dword, because the data register may be read only once the
      // device reports that dword ready.
      status = _OxaFlswWaitForReady(handle, nullptr);
      std::uint32_t value = 0;
      if (status == OXA_SUCCESS) status = OxaReadMacRegister32(handle, f.SwDataRegister, &value);
      if (status == OXA_SUCCESS) store(index, value);
    }
    if (status != OXA_SUCCESS) return status;
    // The percentage covers the chunks finished before this one. With 2000 dwords the callback
    // gets 0 after the first chunk and 1023 * 100 / 2000 = 51 after the second.
    Report(progress, (total - remaining) * 100 / total);
    if (index < total) remaining -= kReadChunkWords;
  }
  return OXA_SUCCESS;
}

}  // namespace

// Polls the command/status register until the ready bit is set and the running bit is clear. The
// other routines call it before a command, to let an earlier cycle finish, and again around each
// data transfer.
OXA_STATUS _OxaFlswWaitForReady(OXA_ADAPTER_HANDLE handle, std::uint8_t* flag) {
  OXA_ADAPTER_STRUCTURE* record = ValidRecord(handle);
  if (record == nullptr) return flashio::kInvalidHandle;
  for (std::uint32_t poll = 0; poll < kReadyPolls; ++poll) {
    // Starting from 0 on each poll means that a register read which stores nothing counts as not
    // ready and cannot reuse the bits of the poll before.
    std::uint32_t value = 0;
    (void)OxaReadMacRegister32(handle, record->FlashInfo.SwControlRegister, &value);
    const bool running = (value & OXA_FLSW_CYCLE_RUNNING) != 0;
    if (flag != nullptr) *flag = (value & OXA_FLSW_FLAG) != 0 && !running ? 1 : 0;
    // Ready alone is not enough: 0x60000000 has bit 30 set but bit 29 still running, so polling
    // goes on. 0x40000000 ends the wait with flag 0, and 0xC0000000 ends it with flag 1.
    if ((value & OXA_FLSW_READY) != 0 && !running) return OXA_SUCCESS;
    OxaDelayMicroseconds(1);
  }
  return flashio::kTimeout;
}

// Starts one flash cycle by writing opcode and address as a single word, then reads the same
// register back to see whether the device took it. For a read or write the byte count must be set
// beforehand; a sector erase is issued without one.
OXA_STATUS _OxaFlswIssueCommand(OXA_ADAPTER_HANDLE handle, std::uint32_t opcode, std::uint32_t address) {
  OXA_ADAPTER_STRUCTURE* record = ValidRecord(handle);
  if (record == nullptr) return flashio::kInvalidHandle;
  // These limits keep the two fields from overlapping when they are combined: erasing the sector
  // at 0x3000 writes 0x02003000. The highest address that can be reached is 0xFFFFFF, the last
  // byte of 16 MB.
  if (address > 0xFFFFFF || (opcode & ~0x0F000000u) != 0) return OXA_INVALID_PARAMETER;
  const std::uint32_t control = record->FlashInfo.SwControlRegister;
  (void)OxaWriteMacRegister32(handle, control, opcode | address);
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(handle, control, &value);
  // A refused command gives the same status as a bad argument, so only the debug output tells the
  // two apart.
  if ((value & OXA_FLSW_ACCEPTED) == 0) {
    OxaDebugPrint(flashio::kDebugFlash, "Hardware rejected opcode=%x, addr=%x\n", opcode, address);
    return OXA_INVALID_PARAMETER;
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFlswSetByteCount(OXA_ADAPTER_HANDLE handle, std::uint32_t count) {
  OXA_ADAPTER_STRUCTURE* record = ValidRecord(handle);
  if (record == nullptr) return flashio::kInvalidHandle;
  if (count > OXA_FLSW_MAXIMUM_COUNT) return OXA_INVALID_PARAMETER;
  return OxaWriteMacRegister32(handle, record->FlashInfo.SwCountRegister, count);
}

// The sequence is wait, set count, issue command, wait, fetch data. If a step before the fetch
// fails, *value is left as it was.
OXA_STATUS _OxaFlswReadFlash(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t width,
                             std::uint32_t* value) {
  OXA_ADAPTER_STRUCTURE* record = ValidRecord(handle);
  if (record == nullptr) return flashio::kInvalidHandle;
  std::uint32_t flash_size = 0;
  OXA_STATUS status = CheckRange(handle, offset, width, &flash_size);
  if (status == OXA_INVALID_PARAMETER) OxaDebugPrint(flashio::kDebugFlash, "Error: Trying to write beyond Flash Size");
  if (status != OXA_SUCCESS) return status;
  // A width of 0 can pass the range check above, so it has to be refused separately.
  if (width == 0 || width > 4 || value == nullptr) return OXA_INVALID_PARAMETER;
  status = _OxaFlswWaitForReady(handle, nullptr);
  if (status != OXA_SUCCESS) return status;
  status = _OxaFlswSetByteCount(handle, width);
  if (status == OXA_SUCCESS) status = _OxaFlswIssueCommand(handle, OXA_FLSW_OPCODE_READ, offset);
  if (status == OXA_SUCCESS) status = _OxaFlswWaitForReady(handle, nullptr);
  if (status != OXA_SUCCESS) return status;
  return OxaReadMacRegister32(handle, record->FlashInfo.SwDataRegister, value);
}

// Follows the same sequence as the single read, but holds flash ownership from before the count is
// set until the data has been written and the cycle is over.
OXA_STATUS _OxaFlswWriteFlash(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t width,
                              std::uint32_t value) {
  OXA_ADAPTER_STRUCTURE* record = ValidRecord(handle);
  if (record == nullptr) return flashio::kInvalidHandle;
  std::uint32_t flash_size = 0;
  OXA_STATUS status = CheckRange(handle, offset, width, &flash_size);
  if (status == OXA_INVALID_PARAMETER) OxaDebugPrint(flashio::kDebugFlash, "Error: Trying to write beyond Flash Size");
  if (status != OXA_SUCCESS) return status;
  if (width == 0 || width > 4) return OXA_INVALID_PARAMETER;
  status = _OxaFlswWaitForReady(handle, nullptr);
  if (status != OXA_SUCCESS) return status;
  status = OxaAcquireFlashOwnership(handle, TRUE);
  if (status != OXA_SUCCESS) return status;
  status = _OxaFlswSetByteCount(handle, width);
  if (status == OXA_SUCCESS) status = _OxaFlswIssueCommand(handle, OXA_FLSW_OPCODE_WRITE, offset);
  // The device must be ready to take data before the data register is written; the wait after that
  // write keeps ownership until the cycle has ended.
  if (status == OXA_SUCCESS) status = _OxaFlswWaitForReady(handle, nullptr);
  if (status == OXA_SUCCESS) status = OxaWriteMacRegister32(handle, record->FlashInfo.SwDataRegister, value);
  if (status == OXA_SUCCESS) status = _OxaFlswWaitForReady(handle, nullptr);
  (void)OxaReleaseFlashOwnership(handle);
  // Once ownership is taken, each path passes through the release. Its result is dropped so that
  // the status of the first failing step reaches the caller.
  return status;
}

OXA_STATUS _OxaFlswReadFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* value) {
  // The null check must be made here, because _OxaFlswReadFlash is given the address of a local
  // and would not notice. A bad handle still takes precedence over the null pointer.
  if (value == nullptr) return ValidRecord(handle) == nullptr ? flashio::kInvalidHandle : OXA_INVALID_PARAMETER;
  // The local starts at 0 and is copied out whatever the status, so a failure before the data
  // register is read sets *value to 0.
  std::uint32_t data = 0;
  const OXA_STATUS status = _OxaFlswReadFlash(handle, offset, 1, &data);
  *value = static_cast<std::uint8_t>(data);
  return status;
}

OXA_STATUS _OxaFlswReadFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t* value) {
  if (value == nullptr) return ValidRecord(handle) == nullptr ? flashio::kInvalidHandle : OXA_INVALID_PARAMETER;
  std::uint32_t data = 0;
  const OXA_STATUS status = _OxaFlswReadFlash(handle, offset, 2, &data);
  *value = static_cast<std::uint16_t>(data);
  return status;
}

// The pointer is passed straight through, so unlike the 8 and 16 bit forms this one leaves *value
// alone when a step before the data fetch fails.
OXA_STATUS _OxaFlswReadFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value) {
  return _OxaFlswReadFlash(handle, offset, 4, value);
}

OXA_STATUS _OxaFlswWriteFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t value) {
  return _OxaFlswWriteFlash(handle, offset, 1, value);
}
OXA_STATUS _OxaFlswWriteFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t value) {
  return _OxaFlswWriteFlash(handle, offset, 2, value);
}
OXA_STATUS _OxaFlswWriteFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value) {
  return _OxaFlswWriteFlash(handle, offset, 4, value);
}

// Stores each dword as a host integer; _OxaFlswReadFlashImage writes separate bytes instead.
OXA_STATUS _OxaFlswReadFlashData(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t length,
                                 std::uint32_t* buffer, OXA_FLASH_PROGRESS_CALLBACK progress) {
  if (ValidRecord(handle) == nullptr) return flashio::kInvalidHandle;
  if (buffer == nullptr) return OXA_INVALID_PARAMETER;
  return ReadDwords(handle, offset, length, progress,
                    [buffer](std::uint32_t index, std::uint32_t value) { buffer[index] = value; });
}

OXA_STATUS _OxaFlswReadFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer, std::uint32_t* size,
                                  OXA_FLASH_PROGRESS_CALLBACK progress) {
  OxaDebugPrint(flashio::kDebugFlash, "Entering _OxaFlswReadFlashImage\n");
  if (ValidRecord(handle) == nullptr) return flashio::kInvalidHandle;
  if (size == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t flash_size = 0;
  const OXA_STATUS sized = OxaGetFlashSize(handle, &flash_size);
  if (sized != OXA_SUCCESS) return sized;
  // A caller can learn the size needed by passing a null buffer: *size then receives the flash
  // size and nothing is read.
  if (buffer == nullptr || *size < flash_size) {
    *size = flash_size;
    return flashio::kBufferTooSmall;
  }
  return ReadDwords(handle, 0, *size, progress, [buffer](std::uint32_t index, std::uint32_t value) {
    // The lowest byte goes first whatever the byte order of the host: 0x44332211 is stored as 11
    // 22 33 44.
    for (int i = 0; i < 4; ++i) buffer[index * 4 + i] = static_cast<std::uint8_t>(value >> (8 * i));
  });
}

// Issues no erase of its own; _OxaFlswWriteFlashRegion erases first and then calls it. A failure
// stops the write at once and leaves what was already written in place.
OXA_STATUS _OxaFlswWriteFlashData(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t length,
                                  const std::uint8_t* data, OXA_FLASH_PROGRESS_CALLBACK progress) {
  OxaDebugPrint(flashio::kDebugEntry, "Entering _OxaFlswWriteFlashData\n");
  OXA_ADAPTER_STRUCTURE* record = ValidRecord(handle);
  if (record == nullptr) return flashio::kInvalidHandle;
  if (data == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t flash_size = 0;
  OXA_STATUS status = CheckRange(handle, offset, length, &flash_size);
  if (status != OXA_SUCCESS) return status;
  status = _OxaFlswWaitForReady(handle, nullptr);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(flashio::kDebugEntry, "Flash not ready!\n");
    return status;
  }
  // A length of 262 gives 65 dwords, sent as commands of 64 and 1, and leaves bytes 260 and 261
  // for the tail loop. A length below 4 goes through the tail loop alone.
  const std::uint32_t total = length / 4;
  std::uint32_t remaining = total;
  std::uint32_t index = 0;
  while (index < total) {
    const std::uint32_t words = std::min(kWriteChunkWords, total - index);
    status = _OxaFlswSetByteCount(handle, words * 4);
    if (status == OXA_SUCCESS) status = _OxaFlswIssueCommand(handle, OXA_FLSW_OPCODE_WRITE, offset + index * 4);
    if (status == OXA_SUCCESS) status = _OxaFlswWaitForReady(handle, nullptr);
    // Ownership is taken and released for each chunk, so the flash is not held for the whole
    // length of a long write.
    if (status == OXA_SUCCESS) status = OxaAcquireFlashOwnership(handle, TRUE);
    if (status != OXA_SUCCESS) return status;
    for (std::uint32_t w = 0; w < words && status == OXA_SUCCESS; ++w, ++index) {
      const std::uint8_t* p = data + index * 4;
      // Builds the dword with the lowest byte first, the inverse of what _OxaFlswReadFlashImage
      // does, so an image read there can be written back unchanged.
      const std::uint32_t value = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                  static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
      status = OxaWriteMacRegister32(handle, record->FlashInfo.SwDataRegister, value);
      if (status == OXA_SUCCESS) status = _OxaFlswWaitForReady(handle, nullptr);
    }
    (void)OxaReleaseFlashOwnership(handle);
    if (status != OXA_SUCCESS) return status;
    Report(progress, (total - remaining) * 100 / total);
    if (index < total) remaining -= kWriteChunkWords;
  }
  const std::uint32_t tail = length % 4;
  if (tail == 0) return OXA_SUCCESS;
  for (std::uint32_t i = total * 4; i < length && status == OXA_SUCCESS; ++i) {
    status = OxaWriteFlash8(handle, offset + i, data[i]);
  }
  Report(progress, 100);
  return status;
}

OXA_STATUS _OxaFlswWriteFlashRegion(OXA_ADAPTER_HANDLE handle, std::uint8_t* data, std::uint32_t length,
                                    std::uint32_t offset, OXA_FLASH_PROGRESS_CALLBACK progress) {
  OxaDebugPrint(flashio::kDebugEntry, "Entering _OxaFlswWriteFlashRegion\n");
  std::uint32_t flash_size = 0;
  OXA_STATUS status = OxaGetFlashSize(handle, &flash_size);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(flashio::kDebugFlashError, "Flash size cannot be defined\n");
    return status;
  }
  // Checked before the erase, so an image that cannot be written costs no flash contents. A length
  // of 0 is refused here, although _OxaFlswWriteFlashData would accept it.
  if (data == nullptr || length == 0 || std::uint64_t{offset} + length > flash_size) {
    OxaDebugPrint(flashio::kDebugFlashError, "Flash image doesn't fit flash device\n");
    return flashio::kFlashImageBad;
  }
  status = OxaEraseFlashRegion(handle, offset, length);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(flashio::kDebugFlashError, "Flash region cannot be erased\n");
    return status;
  }
  // By now the old contents are gone, so a failure here leaves the region erased or partly
  // written.
  status = _OxaFlswWriteFlashData(handle, offset, length, data, progress);
  if (status != OXA_SUCCESS) OxaDebugPrint(flashio::kDebugFlashError, "Flash region cannot be written\n");
  return status;
}

OXA_STATUS OxaFlswEraseFlashRegion(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t size) {
  OxaDebugPrint(flashio::kDebugEntry, "Entering OxaFlswEraseFlashRegion\n");
  if (ValidRecord(handle) == nullptr) return flashio::kInvalidHandle;
  std::uint32_t flash_size = 0;
  OXA_STATUS status = OxaGetFlashSize(handle, &flash_size);
  if (status != OXA_SUCCESS) return status;
  // Every sector the region touches, its last byte included.
  const std::uint64_t start = offset / OXA_FLSW_SECTOR_SIZE * std::uint64_t{OXA_FLSW_SECTOR_SIZE};
  // The end is rounded up and the start down: offset 0x1800 with size 0x1000 gives 0x1000 to
  // 0x3000, so two sectors are erased, including the bytes in them outside the region. The 64-bit
  // sums cannot wrap.
  const std::uint64_t end = (std::uint64_t{offset} + size + OXA_FLSW_SECTOR_SIZE - 1) / OXA_FLSW_SECTOR_SIZE *
                            OXA_FLSW_SECTOR_SIZE;
  // The rounded end is compared, not offset + size, so the last sector touched must lie wholly
  // within the flash.
  if (end > flash_size) {
    OxaDebugPrint(flashio::kDebugFlash, "Region offset: %08x + Region Size: %08x exceeded FlashSize: %08x\n", offset,
                  size, flash_size);
    return OXA_INVALID_PARAMETER;
  }
  status = _OxaFlswWaitForReady(handle, nullptr);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(flashio::kDebugFlash, "Flash not ready!\n");
    return status;
  }
  for (std::uint64_t block = start; block < end && status == OXA_SUCCESS; block += kEraseBlock) {
    status = OxaAcquireFlashOwnership(handle, TRUE);
    if (status != OXA_SUCCESS) return status;
    // Blocks are counted from the first sector, not from a 16 KB boundary, and the last one may be
    // short: 0x1000 to 0x8000 is erased as 0x1000 to 0x5000 and 0x5000 to 0x8000.
    const std::uint64_t block_end = std::min(block + kEraseBlock, end);
    for (std::uint64_t sector = block; sector < block_end; sector += OXA_FLSW_SECTOR_SIZE) {
      const auto address = static_cast<std::uint32_t>(sector);
      status = _OxaFlswIssueCommand(handle, OXA_FLSW_OPCODE_ERASE_SECTOR, address);
      if (status != OXA_SUCCESS) {
        OxaDebugPrint(flashio::kDebugFlash, "Cannot erase sector %08x\n", address);
        // Leaves only the sector loop, so ownership is still released below; the failed status
        // then ends the outer loop.
        break;
      }
      status = _OxaFlswWaitForReady(handle, nullptr);
      if (status != OXA_SUCCESS) {
        OxaDebugPrint(flashio::kDebugFlash, "Sector erase timed out for sector %08x\n", address);
        break;
      }
    }
    (void)OxaReleaseFlashOwnership(handle);
    // The pause falls after the release and only when another block follows, so this routine
    // leaves the flash unowned for 10 ms between blocks.
    if (status == OXA_SUCCESS && block + kEraseBlock < end) OxaDelayMilliseconds(10);
  }
  return status;
}

// The handle is not looked up, so even an invalid one gives success.
OXA_STATUS _OxaNullFlashWriteEnable(OXA_ADAPTER_HANDLE /*handle*/) { return OXA_SUCCESS; }
OXA_STATUS _OxaNullFlashWriteDisable(OXA_ADAPTER_HANDLE /*handle*/) { return OXA_SUCCESS; }
