// Generic flash access paths, bulk reads and verification.
#include "sdk/oxa/src/oxaflashaccess.h"

#include <algorithm>

#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/oxaflashid.h"
#include "sdk/oxa/src/oxaflashio_i.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxalibrary.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Reaches the flash by three routes, namely a mapped memory window, the serial pins and the base
// driver's requests, and builds bulk reads and image comparisons on them. The window covers the
// flash size only; where a chip is larger, the window reader and the whole-flash comparer fetch
// the rest over the pins. Long jobs run under flash ownership, and the chunked loops give it up
// briefly between chunks, so each reacquire has to be tested before work goes on. The comparers
// read through the public adapter calls, stop at the first differing byte and store its offset for
// the caller.
constexpr const char kSourceFile[] = "oxaflashaccess";
// Counted in loop steps, not in bytes: the byte loops pause after 4096 bytes, the dword loop of
// the base driver read after 4096 dwords, which is 16 KB.
constexpr std::uint32_t kOwnershipChunk = 4096;

// Callers may pass a null callback all the way down; this is the one place that tests it.
void Report(OXA_FLASH_PROGRESS_CALLBACK progress, std::uint32_t percent) {
  if (progress != nullptr) progress(percent);
}

// Gives null for a handle that fails validation, so each caller has to test the result before it
// touches FlashInfo.
OXA_ADAPTER_STRUCTURE* ValidRecord(OXA_ADAPTER_HANDLE handle) {
  return _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
}

// Window read of `width` bytes: handle, out, window, limit and alignment checks.
template <typename T>
OXA_STATUS WindowRead(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, T* value) {
  OXA_ADAPTER_STRUCTURE* record = ValidRecord(handle);
  if (record == nullptr) return flashio::kInvalidHandle;
  // Null while the flash is not mapped. The accessors then answer with a parameter error and do
  // not switch to another route; that choice is left to the bulk readers.
  volatile std::uint8_t* window = record->FlashInfo.MappedWindow;
  std::uint32_t limit = 0;
  // The sum is taken in 64 bits because a 32-bit one could wrap: offset 0xFFFFFFFE plus 4 would
  // become 2 and pass the limit. The last valid 4-byte offset of a 0x1000-byte flash is 0xFFC, as
  // 0xFFC + 4 equals the limit.
  if (value == nullptr || window == nullptr || OxaGetFlashSize(handle, &limit) != OXA_SUCCESS ||
      std::uint64_t{offset} + sizeof(T) > limit) {
    return OXA_INVALID_PARAMETER;
  }
  // Four-byte reads need an offset that is a multiple of 4. Two-byte reads may start at an odd
  // offset as long as both bytes share a dword: offset 5 takes bytes 5 and 6 of the dword at 4,
  // while offset 7 would need byte 8 and is refused.
  if constexpr (sizeof(T) == 4) {
    if ((offset & 3) != 0) return flashio::kFlashIndexBad;
    *value = OxaReadMappedMemory32(window + offset);
  } else if constexpr (sizeof(T) == 2) {
    if ((offset & 3) == 3) return flashio::kFlashIndexBad;  // would cross a dword
    *value = OxaReadMappedMemory16(window + offset);
  } else {
    *value = OxaReadMappedMemory8(window + offset);
  }
  return OXA_SUCCESS;
}

template <typename T>
OXA_STATUS WindowWrite(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, T value) {
  // Same handle, window and limit checks as the read, in the same order, so a refused write
  // touches neither the window nor the delay.
  OXA_ADAPTER_STRUCTURE* record = ValidRecord(handle);
  if (record == nullptr) return flashio::kInvalidHandle;
  volatile std::uint8_t* window = record->FlashInfo.MappedWindow;
  std::uint32_t limit = 0;
  if (window == nullptr || OxaGetFlashSize(handle, &limit) != OXA_SUCCESS ||
      std::uint64_t{offset} + sizeof(T) > limit) {
    return OXA_INVALID_PARAMETER;
  }
  // Paid on each single access whatever its width, so 1000 byte writes spend at least 2 ms here
  // while 250 dword writes for the same data spend 0.5 ms.
  OxaDelayMicroseconds(2);
  if constexpr (sizeof(T) == 4) {
    OxaWriteMappedMemory32(window + offset, value);
  } else if constexpr (sizeof(T) == 2) {
    OxaWriteMappedMemory16(window + offset, value);
  } else {
    OxaWriteMappedMemory8(window + offset, value);
  }
  return OXA_SUCCESS;
}

// Runs one window access under read or write ownership unless that kind is held already.
template <typename Access>
OXA_STATUS WithOwnership(OXA_ADAPTER_HANDLE handle, bool write, Access access) {
  OXA_ADAPTER_STRUCTURE* record = ValidRecord(handle);
  if (record == nullptr) return flashio::kInvalidHandle;
  // Read and write ownership are tracked by separate marks, and only the mark of the requested
  // kind counts: a write under read ownership still goes through the acquire below.
  const bool held = write ? record->FlashInfo.WriteOwnershipHeld != 0 : record->FlashInfo.ReadOwnershipHeld != 0;
  // Ownership that the caller already holds is neither acquired again nor released here, so a
  // longer sequence of accesses keeps it from start to end.
  if (held) return access();
  const OXA_STATUS acquired = OxaAcquireFlashOwnership(handle, write ? TRUE : FALSE);
  if (acquired != OXA_SUCCESS) return acquired;
  // The status of the access is kept across the release, whose own result is dropped, so the
  // caller learns how the access went.
  const OXA_STATUS status = access();
  (void)OxaReleaseFlashOwnership(handle);
  return status;
}

// Gives ownership up for 5 ms between chunks of work.
OXA_STATUS PauseOwnership(OXA_ADAPTER_HANDLE handle, BOOLEAN write) {
  (void)OxaReleaseFlashOwnership(handle);
  OxaDelayMilliseconds(5);
  // The reacquire can fail when the flash is not available again; the caller must then stop
  // without a release, since it owns nothing at that point.
  return OxaAcquireFlashOwnership(handle, write);
}

// The base driver's flash request for one access of `width` bytes.
template <typename T>
OXA_STATUS BaseDriverFlashAccess(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, T* value, bool write) {
  // Checks come before any request is sent: handle, then range against the flash size, then the
  // same alignment rules as for window reads, here applied to writes as well.
  if (ValidRecord(handle) == nullptr) return flashio::kInvalidHandle;
  std::uint32_t flash_size = 0;
  const OXA_STATUS sized = OxaGetFlashSize(handle, &flash_size);
  if (sized != OXA_SUCCESS) return sized;
  if (std::uint64_t{offset} + sizeof(T) > flash_size) return OXA_INVALID_PARAMETER;
  if (sizeof(T) == 2 && (offset & 3) == 3) return flashio::kFlashIndexBad;
  if (sizeof(T) == 4 && (offset & 3) != 0) return flashio::kFlashIndexBad;
  // A family that cannot tell its base offset is served with 0, so the offset goes out unchanged.
  // With a base of 0x2000, offset 0x100 becomes 0x2100; the range test above uses the offset
  // without the base.
  std::uint32_t base = 0;
  if (OxaGetBaseDriverFlashOffset(handle, &base) != OXA_SUCCESS) base = 0;
  if (write) return _OxaBaseDriverWriteFlash(handle, 0, 0, 0, offset + base, value, sizeof(T));
  return _OxaBaseDriverReadFlash(handle, 0, offset + base, value, sizeof(T));
}

// Acquire that treats a family without ownership operation as success.
OXA_STATUS AcquireOptional(OXA_ADAPTER_HANDLE handle, BOOLEAN write) {
  // Lets the loops below run unowned on families without the operation. Their later releases are
  // unconditional and ignore the result, so they need not remember which case applied.
  const OXA_STATUS status = OxaAcquireFlashOwnership(handle, write);
  return status == flashio::kNotImplemented ? OXA_SUCCESS : status;
}

}  // namespace

// ---------------------------------------------------------------------------
// Window.

OXA_STATUS OxaMemReadFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value) {
  // The type of the out pointer selects the access width and with it the alignment rule, so
  // changing that type in a signature also changes the checks.
  return WindowRead(handle, offset, value);
}
OXA_STATUS OxaMemReadFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t* value) {
  return WindowRead(handle, offset, value);
}
OXA_STATUS OxaMemReadFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* value) {
  return WindowRead(handle, offset, value);
}
// The width follows from the type of the value. The plain variants take no ownership themselves;
// callers that need it hold it already or use the WithSemaphore variants.
OXA_STATUS OxaMemWriteFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value) {
  return WindowWrite(handle, offset, value);
}
OXA_STATUS OxaMemWriteFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t value) {
  return WindowWrite(handle, offset, value);
}
OXA_STATUS OxaMemWriteFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t value) {
  return WindowWrite(handle, offset, value);
}

OXA_STATUS OxaMemReadFlash32WithSemaphore(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value) {
  // The access runs inside the lambda while ownership is held, so its range and alignment checks
  // happen after the acquire; a bad offset still costs one acquire and release.
  return WithOwnership(handle, false, [&] { return WindowRead(handle, offset, value); });
}
OXA_STATUS OxaMemReadFlash16WithSemaphore(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t* value) {
  return WithOwnership(handle, false, [&] { return WindowRead(handle, offset, value); });
}
OXA_STATUS OxaMemReadFlash8WithSemaphore(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* value) {
  return WithOwnership(handle, false, [&] { return WindowRead(handle, offset, value); });
}
OXA_STATUS OxaMemWriteFlash32WithSemaphore(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value) {
  // Under read ownership alone, the write acquire first gives up the read mark, and the release
  // afterwards leaves the caller with neither kind. A sequence that goes on reading has to acquire
  // again.
  return WithOwnership(handle, true, [&] { return WindowWrite(handle, offset, value); });
}
OXA_STATUS OxaMemWriteFlash16WithSemaphore(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t value) {
  return WithOwnership(handle, true, [&] { return WindowWrite(handle, offset, value); });
}
OXA_STATUS OxaMemWriteFlash8WithSemaphore(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t value) {
  return WithOwnership(handle, true, [&] { return WindowWrite(handle, offset, value); });
}

OXA_STATUS OxaMemReadFlashImageWithSemaphore(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer, std::uint32_t* size,
                                             OXA_FLASH_PROGRESS_CALLBACK progress) {
  OxaDebugPrint(flashio::kDebugFlash, "Entering OxaMemReadFlashImageWithSemaphore\n");
  OXA_ADAPTER_STRUCTURE* record = ValidRecord(handle);
  // An invalid handle and an unmapped flash give the same parameter error here, unlike in
  // OxaMemReadFlashData, which reads over the pins when there is no window.
  if (record == nullptr || record->FlashInfo.MappedWindow == nullptr) {
    OxaDebugPrint(flashio::kDebugFlash, "Flash not mapped!");
    return OXA_INVALID_PARAMETER;
  }
  if (size == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t flash_size = 0;
  const OXA_STATUS sized = OxaGetFlashSize(handle, &flash_size);
  if (sized != OXA_SUCCESS) return sized;
  const std::uint32_t chip_size = record->FlashInfo.ChipSize;
  // Doubles as a size query: with a null buffer the needed size is stored and the too-small status
  // returned. With a flash size of 1000, an input of 900 comes back as 1000.
  if (buffer == nullptr || *size < flash_size) {
    *size = flash_size;
    return flashio::kBufferTooSmall;
  }
  // A size between flash size and chip size is accepted and read in full. With 1000 and 1500, a
  // size of 1200 reads 200 bytes past the window, while 2000 is refused and replaced by 1500.
  if (*size > chip_size) {
    *size = chip_size;
    return OXA_INVALID_PARAMETER;
  }
  return OxaMemReadFlashData(handle, 0, *size, buffer, progress);
}

OXA_STATUS OxaMemReadFlashData(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t length,
                               std::uint8_t* buffer, OXA_FLASH_PROGRESS_CALLBACK progress) {
  OxaDebugPrint(flashio::kDebugFlash, "Entering OxaMemReadFlashData\n");
  OXA_ADAPTER_STRUCTURE* record = ValidRecord(handle);
  if (record == nullptr) {
    OxaDebugPrint(flashio::kDebugFlash, "Invalid adapter handle!");
    return flashio::kInvalidHandle;
  }
  // Kept in 64 bits so that a large offset plus length cannot wrap below the chip size and pass
  // the test.
  const std::uint64_t end = std::uint64_t{offset} + length;
  // The bound is the chip size, not the flash size, because the part behind the window can still
  // be read over the pins.
  if (buffer == nullptr || end > record->FlashInfo.ChipSize) {
    OxaDebugPrint(flashio::kDebugFlash, "Trying to read beyond flash size!");
    return OXA_INVALID_PARAMETER;
  }
  std::uint32_t flash_size = 0;
  OXA_STATUS status = OxaGetFlashSize(handle, &flash_size);
  if (status != OXA_SUCCESS) return status;
  // The zero test keeps an empty read from dividing by zero, and the 64-bit product keeps large
  // reads from overflowing before the division.
  const auto percent_of = [length](std::uint64_t done) {
    return length == 0 ? 0u : static_cast<std::uint32_t>(done * 100 / length);
  };
  if (record->FlashInfo.MappedWindow == nullptr) {
    OxaDebugPrint(flashio::kDebugFlash, "Flash not mapped! Using bit-banging.");
    return _OxaSerialFlashReadFlashData(handle, length, buffer, offset, progress, percent_of(offset));
  }

  // Taken once for the whole window part, which is why the loop uses the plain byte read and not
  // the WithSemaphore one.
  status = OxaAcquireFlashOwnership(handle, FALSE);
  if (status != OXA_SUCCESS) return status;
  // Splits the range at the end of the window. With a flash size of 1000, offset 900 and length
  // 300, the loop reads 900 to 999 and leaves 200 bytes for the pins; with offset 1100 the loop
  // does not run at all.
  const std::uint64_t window_end = std::min<std::uint64_t>(end, flash_size);
  std::uint32_t done = 0;
  for (std::uint64_t position = offset; position < window_end; ++position, ++done) {
    // The test on zero avoids giving ownership up right after it was taken. For a read of 10000
    // bytes, the first pause comes at 4096 and reports 40 percent.
    if (done != 0 && done % kOwnershipChunk == 0) {
      Report(progress, percent_of(done));
      status = PauseOwnership(handle, FALSE);
      // Returns without a release, as the pause has already given ownership up and did not get it
      // back.
      if (status != OXA_SUCCESS) {
        OxaDebugPrint(flashio::kDebugFlashError, "Lost flash access!\n");
        return status;
      }
    }
    status = OxaMemReadFlash8(handle, static_cast<std::uint32_t>(position), &buffer[done]);
    if (status != OXA_SUCCESS) break;
  }
  (void)OxaReleaseFlashOwnership(handle);
  if (status != OXA_SUCCESS) return status;

  // The part of the range beyond the window is only reachable over the pins.
  const std::uint64_t tail_start = std::max<std::uint64_t>(offset, flash_size);
  // Continues the example above: the tail starts at 1000, skip is 100, so 200 bytes land at buffer
  // + 100 and progress goes on from 33 percent. When the range starts behind the window, skip is 0
  // and the tail is the whole range.
  if (tail_start < end) {
    const auto skip = static_cast<std::uint32_t>(tail_start - offset);
    status = _OxaSerialFlashReadFlashData(handle, static_cast<std::uint32_t>(end - tail_start), buffer + skip,
                                          static_cast<std::uint32_t>(tail_start), progress, percent_of(skip));
  }
  return status;
}

// ---------------------------------------------------------------------------
// Serial pins.

OXA_STATUS _OxaSerialFlashReadFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* value) {
  // One complete read command per byte: chip select goes low, opcode and address are shifted out,
  // one byte is shifted in, and chip select goes high to end the command. The pre- and post-access
  // calls enclose the whole exchange and must stay paired.
  OXA_ADAPTER_STRUCTURE* record = ValidRecord(handle);
  if (record == nullptr) return flashio::kInvalidHandle;
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  *value = 0;
  _OxaSerialFlashPreAccess(record);
  _OxaSerialFlashSetChipSelect(record, 0);
  _OxaSerialFlashShiftOutByte(record, flashio::kRead);
  _OxaSerialFlashShiftOutAddress(record, offset);
  *value = _OxaSerialFlashShiftInFirstByte(record);
  _OxaSerialFlashSetChipSelect(record, 1);
  _OxaSerialFlashPostAccess(record);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaSerialFlashReadFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t* value) {
  // Keeps the order of the checks used elsewhere: an invalid handle is reported ahead of a null
  // out pointer.
  if (value == nullptr) return ValidRecord(handle) == nullptr ? flashio::kInvalidHandle : OXA_INVALID_PARAMETER;
  std::uint8_t low = 0;
  std::uint8_t high = 0;
  (void)_OxaSerialFlashReadFlash8(handle, offset, &low);
  // With a local out variable, the byte read can fail on the handle only, and both calls test the
  // same handle, so the second status speaks for both. Bytes 0x34 and 0x12 at rising offsets
  // combine to 0x1234.
  const OXA_STATUS status = _OxaSerialFlashReadFlash8(handle, offset + 1, &high);
  *value = static_cast<std::uint16_t>(high << 8 | low);
  return status;
}

OXA_STATUS _OxaSerialFlashReadFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value) {
  if (value == nullptr) return ValidRecord(handle) == nullptr ? flashio::kInvalidHandle : OXA_INVALID_PARAMETER;
  std::uint16_t low = 0;
  std::uint16_t high = 0;
  (void)_OxaSerialFlashReadFlash16(handle, offset, &low);
  // Built from two 16-bit reads and therefore four separate read commands; there is no alignment
  // rule here, as each byte is addressed on its own. The lower offset gives the less significant
  // half.
  const OXA_STATUS status = _OxaSerialFlashReadFlash16(handle, offset + 2, &high);
  *value = static_cast<std::uint32_t>(high) << 16 | low;
  return status;
}

OXA_STATUS _OxaSerialFlashWriteFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t value) {
  OXA_ADAPTER_STRUCTURE* record = ValidRecord(handle);
  if (record == nullptr) return flashio::kInvalidHandle;
  _OxaSerialFlashSetChipSelect(record, 0);
  _OxaSerialFlashShiftOutByte(record, flashio::kPageProgram);
  _OxaSerialFlashShiftOutAddress(record, offset);
  _OxaSerialFlashShiftOutByte(record, value);
  _OxaSerialFlashSetChipSelect(record, 1);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaSerialFlashWriteFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t value) {
  (void)_OxaSerialFlashWriteFlash8(handle, offset, static_cast<std::uint8_t>(value));
  return _OxaSerialFlashWriteFlash8(handle, offset + 1, static_cast<std::uint8_t>(value >> 8));
}

// Splits down to single bytes, least significant first: 0x11223344 is sent as 0x44, 0x33, 0x22,
// 0x11 for rising offsets, matching the order in which the reads combine them.
OXA_STATUS _OxaSerialFlashWriteFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value) {
  (void)_OxaSerialFlashWriteFlash16(handle, offset, static_cast<std::uint16_t>(value));
  return _OxaSerialFlashWriteFlash16(handle, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

// Reads the whole range with one command: chip select stays low, so the flash moves on to the next
// address by itself and the address is sent only once. The range is not checked against any size
// here; callers have to bound it. start_percent is the share of the job that the caller has
// already done.
OXA_STATUS _OxaSerialFlashReadFlashData(OXA_ADAPTER_HANDLE handle, std::uint32_t length, std::uint8_t* buffer,
                                        std::uint32_t offset, OXA_FLASH_PROGRESS_CALLBACK progress,
                                        std::uint32_t start_percent) {
  OXA_ADAPTER_STRUCTURE* record = ValidRecord(handle);
  if (record == nullptr) return flashio::kInvalidHandle;
  if (buffer == nullptr) return OXA_INVALID_PARAMETER;
  _OxaSerialFlashPreAccess(record);
  _OxaSerialFlashSetChipSelect(record, 0);
  _OxaSerialFlashShiftOutByte(record, flashio::kRead);
  _OxaSerialFlashShiftOutAddress(record, offset);
  for (std::uint32_t i = 0; i < length; ++i) {
    // Scales the remaining share onto this read: from 33 percent with 200 bytes, i = 50 reports 33
    // + 50 * 67 / 200 = 49. The division is not reached for a length of 0, and the end of the
    // range is not reported, so a caller that wants a final 100 has to send it.
    if (i % 50 == 0) Report(progress, start_percent + static_cast<std::uint32_t>(
                                                          std::uint64_t{i} * (100 - start_percent) / length));
    // The first byte after the address has its own shift routine; the rest of the stream uses the
    // plain one. Only i == 0 may take the first.
    buffer[i] = i == 0 ? _OxaSerialFlashShiftInFirstByte(record) : _OxaSerialFlashShiftInByte(record);
  }
  _OxaSerialFlashSetChipSelect(record, 1);
  _OxaSerialFlashPostAccess(record);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaSerialFlashReadFlashImage(OXA_ADAPTER_HANDLE handle, std::uint32_t length, std::uint8_t* buffer) {
  // Passes no callback and starts at flash offset 0; the length is the caller's to choose, up to
  // what the chip holds.
  return _OxaSerialFlashReadFlashData(handle, length, buffer, 0, nullptr, 0);
}

// ---------------------------------------------------------------------------
// Base driver.

OXA_STATUS _OxaBaseDriverReadMacRegister32(OXA_ADAPTER_HANDLE /*handle*/, std::uint32_t /*offset*/,
                                           std::uint32_t* /*value*/) {
  // Register access has no base driver path: the arguments are ignored and the not-supported
  // status is returned, with nothing stored in the out value.
  return OxaBaseDriverNotSupported();
}

OXA_STATUS _OxaBaseDriverWriteMacRegister32(OXA_ADAPTER_HANDLE /*handle*/, std::uint32_t /*offset*/,
                                            std::uint32_t /*value*/) {
  return OxaBaseDriverNotSupported();
}

// Reads and writes share one helper that is told the direction by its last argument; the pointer
// type sets the number of bytes requested.
OXA_STATUS _OxaViaBaseDriverReadFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* value) {
  return BaseDriverFlashAccess(handle, offset, value, false);
}
OXA_STATUS _OxaViaBaseDriverReadFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t* value) {
  return BaseDriverFlashAccess(handle, offset, value, false);
}
OXA_STATUS _OxaViaBaseDriverReadFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value) {
  return BaseDriverFlashAccess(handle, offset, value, false);
}
OXA_STATUS _OxaViaBaseDriverWriteFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t value) {
  // Passes the address of the by-value parameter, which is valid only until this function returns.
  return BaseDriverFlashAccess(handle, offset, &value, true);
}
OXA_STATUS _OxaViaBaseDriverWriteFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t value) {
  return BaseDriverFlashAccess(handle, offset, &value, true);
}
OXA_STATUS _OxaViaBaseDriverWriteFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value) {
  return BaseDriverFlashAccess(handle, offset, &value, true);
}

OXA_STATUS _OxaVarnBaseDriverReadFlashImage(OXA_ADAPTER_HANDLE handle, std::uint32_t* buffer, std::uint32_t* size,
                                            OXA_FLASH_PROGRESS_CALLBACK progress) {
  OxaDebugPrint(flashio::kDebugFlash, "Entering _OxaVarnBaseDriverReadFlashImage\n");
  if (size == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t chip_size = 0;
  (void)OxaGetFlashChipSize(handle, &chip_size);
  // Tested before the handle: for an invalid one the chip size stays 0, so any nonzero size is set
  // to 0 and refused here.
  if (*size > chip_size) {
    *size = chip_size;
    return OXA_INVALID_PARAMETER;
  }
  // Unlike the window variant, a null buffer is a plain error here and not a way to ask for the
  // size.
  if (ValidRecord(handle) == nullptr || buffer == nullptr) {
    OxaDebugPrint(flashio::kDebugFlash, "Invalid adapter handle!");
    return OXA_INVALID_PARAMETER;
  }
  std::uint32_t flash_size = 0;
  const OXA_STATUS status = OxaGetFlashSize(handle, &flash_size);
  if (status != OXA_SUCCESS) return status;
  if (*size < flash_size) {
    *size = flash_size;
    return flashio::kBufferTooSmall;
  }
  return _OxaVarnBaseDriverReadFlashData(handle, 0, *size, buffer, progress);
}

OXA_STATUS _OxaVarnBaseDriverReadFlashData(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t length,
                                           std::uint32_t* buffer, OXA_FLASH_PROGRESS_CALLBACK progress) {
  OxaDebugPrint(flashio::kDebugFlash, "Entering _OxaVarnBaseDriverReadFlashData\n");
  OXA_ADAPTER_STRUCTURE* record = ValidRecord(handle);
  if (record == nullptr) {
    OxaDebugPrint(flashio::kDebugFlash, "Invalid adapter handle!");
    return OXA_INVALID_PARAMETER;
  }
  if (buffer == nullptr || std::uint64_t{offset} + length > record->FlashInfo.ChipSize) {
    OxaDebugPrint(flashio::kDebugFlash, "Trying to read beyond flash size!");
    return OXA_INVALID_PARAMETER;
  }
  std::uint32_t flash_size = 0;
  OXA_STATUS status = OxaGetFlashSize(handle, &flash_size);
  if (status != OXA_SUCCESS) return status;
  // Unlike the window reader, this path has no second route behind the flash size, so the range is
  // cut there: with a flash size of 1000, offset 900 and length 300 become a length of 100. The
  // call still succeeds, and the caller is not told of the shorter length.
  if (std::uint64_t{offset} + length > flash_size) {
    // Has to come before the subtraction below, which would wrap for an offset past the flash
    // size.
    if (offset >= flash_size) {
      OxaDebugPrint(flashio::kDebugFlash, "FlashSize lower then offset");
      return flashio::kFlashIndexBad;
    }
    OxaDebugPrint(flashio::kDebugFlash, "FlashSize %x", flash_size);
    length = flash_size - offset;
  }
  status = AcquireOptional(handle, FALSE);
  if (status != OXA_SUCCESS) return status;
  // Rounds up to whole dwords: a length of 10 gives 3 reads and fills 12 bytes, so the buffer
  // needs room for the rounded size.
  const std::uint32_t words = (length + 3) / 4;
  for (std::uint32_t word = 0; word < words; ++word) {
    if (word != 0 && word % kOwnershipChunk == 0) {
      // The factor 400 is 4 bytes per dword times 100 percent: for 65536 bytes, dword 4096 reports
      // 25.
      Report(progress, static_cast<std::uint32_t>(std::uint64_t{word} * 400 / length));
      (void)OxaReleaseFlashOwnership(handle);
      OxaDelayMilliseconds(5);
      status = AcquireOptional(handle, FALSE);
      // Ownership was given up above and not regained, so this exit must skip the release at the
      // end.
      if (status != OXA_SUCCESS) {
        OxaDebugPrint(flashio::kDebugFlashError, "Lost flash access!\n");
        return status;
      }
    }
    status = OxaReadFlash32(handle, offset + word * 4, &buffer[word]);
    if (status != OXA_SUCCESS) break;
  }
  (void)OxaReleaseFlashOwnership(handle);
  return status;
}

// ---------------------------------------------------------------------------
// Verification and image type.

OXA_STATUS _OxaVerifyFlashImageBytes(OXA_ADAPTER_HANDLE handle, std::uint32_t /*unused*/, std::uint8_t* image,
                                     std::uint32_t length, std::uint32_t* mismatch_offset,
                                     OXA_FLASH_PROGRESS_CALLBACK progress) {
  std::uint32_t flash_size = 0;
  std::uint32_t chip_size = 0;
  OXA_STATUS status = OxaGetFlashSize(handle, &flash_size);
  if (status != OXA_SUCCESS) return status;
  status = OxaGetFlashChipSize(handle, &chip_size);
  if (status != OXA_SUCCESS) return status;
  // Demands an image of exactly the flash size; _OxaGenericVerifyFlash is the variant that takes
  // shorter images and ones reaching past the window.
  if (length != flash_size || image == nullptr) {
    OxaDebugPrint(flashio::kDebugFlashError, "There is a mismatch between flash and file sizes\n");
    return OXA_INVALID_PARAMETER;
  }
  status = AcquireOptional(handle, FALSE);
  if (status != OXA_SUCCESS) return status;
  // Every byte of the image is compared, the last ones included.
  for (std::uint32_t i = 0; i < length; ++i) {
    // Pausing and progress run on different steps: ownership is given up every 4096 bytes, the
    // callback is called every 1000.
    if (i != 0 && i % kOwnershipChunk == 0) {
      (void)OxaReleaseFlashOwnership(handle);
      OxaDelayMilliseconds(5);
      status = AcquireOptional(handle, FALSE);
      // Nothing is owned at this point, hence the return in place of a break to the release below.
      if (status != OXA_SUCCESS) {
        OxaDebugPrint(flashio::kDebugFlashError, "Lost flash access!\n");
        return status;
      }
    }
    if (i % 1000 == 0) Report(progress, static_cast<std::uint32_t>(std::uint64_t{i} * 100 / length));
    std::uint8_t value = 0;
    // A failed read stores its offset just as a difference does; only the status tells the two
    // apart. The out pointer is optional here.
    if (OxaReadFlash8(handle, i, &value) != OXA_SUCCESS) {
      if (mismatch_offset != nullptr) *mismatch_offset = i;
      status = flashio::kFlashReadFailed;
      break;
    }
    if (value != image[i]) {
      if (mismatch_offset != nullptr) *mismatch_offset = i;
      status = flashio::kFlashImageBad;
      break;
    }
  }
  (void)OxaReleaseFlashOwnership(handle);
  return status;
}

namespace {
constexpr OXA_STATUS kFlashTooSmallForImage = 0xC86A203F;
// The same code that the public header gives for reading a module the family does not support.
constexpr OXA_STATUS kModuleNotSupported = 0xC86A201F;
constexpr OXA_STATUS kModuleSizeMismatch = 0xC86A201B;

// An empty total counts as finished and gives 100, which also avoids the division by zero. The
// 64-bit arguments matter: done * 100 would overflow 32 bits from about 43 million bytes on.
std::uint32_t Percent(std::uint64_t done, std::uint64_t total) {
  return total != 0 ? static_cast<std::uint32_t>(done * 100 / total) : 100;
}
}  // namespace

// Compares in two stages: up to the flash size byte by byte through OxaReadFlash8 under read
// ownership, then the rest of the image from a buffer filled over the serial pins. The second
// stage runs only when the first found no difference.
OXA_STATUS _OxaGenericVerifyFlash(OXA_ADAPTER_HANDLE handle, std::uint32_t start_offset,
                                  std::uint8_t* image, std::uint32_t length,
                                  std::uint32_t* mismatch_offset,
                                  OXA_FLASH_PROGRESS_CALLBACK progress) {
  if (ValidRecord(handle) == nullptr) return flashio::kInvalidHandle;
  if (image == nullptr || mismatch_offset == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t window_size = 0;
  std::uint32_t chip_size = 0;
  OXA_STATUS status = OxaGetFlashSize(handle, &window_size);
  if (status != OXA_SUCCESS) return status;
  status = OxaGetFlashChipSize(handle, &chip_size);
  if (status != OXA_SUCCESS) return status;
  // The image may be shorter than the chip but not longer; the flash size only decides where the
  // second stage starts.
  if (length > chip_size) return kFlashTooSmallForImage;

  std::uint32_t family_offset = 0;
  const auto start_query = _OxaGetOperation<&OXA_ADAPTER_OPERATIONS::GetFlashVerifyStartOffset>(
      OxaGetAdapterStructure(handle)->Operations);
  // An empty entry and the not-implemented answer both mean that the family asks for no skip; any
  // other failure ends the verification before flash is read.
  if (start_query != nullptr) {
    status = start_query(handle, image, length, &family_offset);
    if (status != OXA_SUCCESS && status != flashio::kNotImplemented) return status;
  }
  // Both offsets only skip a leading part: every byte from the start to the
  // end of the image is compared.
  const std::uint64_t start = std::uint64_t{family_offset} + start_offset;

  const OXA_STATUS owned = OxaAcquireFlashOwnership(handle, FALSE);
  // A family without ownership support is read unowned. The acquire result is kept because only a
  // successful one may be followed by the release.
  if (owned != OXA_SUCCESS && owned != flashio::kNotImplemented) return owned;
  status = OXA_SUCCESS;
  // The start is limited to the image length before the cast, so a 64-bit sum cannot be cut to a
  // small offset. A start at or past the end of the image leaves nothing to compare and counts as
  // success.
  std::uint32_t i = static_cast<std::uint32_t>(std::min<std::uint64_t>(start, length));
  // Holds ownership for the whole stage, without the pauses of _OxaVerifyFlashImageBytes.
  for (; i < length && i < window_size; ++i) {
    if (i % 1000 == 0) Report(progress, Percent(i, length));
    std::uint8_t value = 0;
    if (OxaReadFlash8(handle, i, &value) != OXA_SUCCESS) {
      *mismatch_offset = i;
      status = flashio::kFlashReadFailed;
      break;
    }
    if (value != image[i]) {
      *mismatch_offset = i;
      status = flashio::kFlashImageBad;
      break;
    }
  }
  if (owned == OXA_SUCCESS) (void)OxaReleaseFlashOwnership(handle);
  if (status != OXA_SUCCESS) return status;

  if (length > window_size) {
    // The part beyond the window, read over the serial pins without ownership.
    const std::uint32_t tail = length - window_size;
    auto* buffer = static_cast<std::uint8_t*>(OxaAllocateMemory(tail, kSourceFile, __LINE__));
    if (buffer == nullptr) return flashio::kResourceAllocationFailed;
    // A failed bulk read does not tell how far it got, so the start of the tail is stored as the
    // error offset.
    if (_OxaSerialFlashReadFlashData(handle, tail, buffer, window_size, progress,
                                     Percent(window_size, length)) != OXA_SUCCESS) {
      *mismatch_offset = window_size;
      status = flashio::kFlashReadFailed;
    }
    // The buffer begins at the flash size while the image index is absolute. With a flash size of
    // 1000, a length of 1500 and a start of 1200, the tail is 500 bytes and the first comparison
    // is buffer[200] against image[1200]. A failed read skips the loop through the status test.
    for (std::uint64_t at = std::max<std::uint64_t>(start, window_size);
         status == OXA_SUCCESS && at < length; ++at) {
      if (buffer[at - window_size] != image[at]) {
        *mismatch_offset = static_cast<std::uint32_t>(at);
        status = flashio::kFlashImageBad;
      }
    }
    // Reached after a failed read and a difference as well, so the allocation has a single exit.
    OxaFreeMemory(buffer, kSourceFile, __LINE__);
  }
  // The loops report only positions before the end, so the final 100 is sent here, and only on
  // success.
  if (status == OXA_SUCCESS) Report(progress, 100);
  return status;
}

OXA_STATUS _OxaGenericVerifyNvmModule(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                      std::uint32_t length, OXA_FLASH_MODULE_ID module,
                                      std::uint32_t* mismatch_offset,
                                      OXA_FLASH_PROGRESS_CALLBACK progress) {
  static constexpr const char kName[] = "_OxaGenericVerifyNvmModule";
  // Only a null handle is caught here; further validation is left to the adapter calls that
  // follow. The mismatch pointer is required, unlike in _OxaVerifyFlashImageBytes.
  if (handle == nullptr || image == nullptr || mismatch_offset == nullptr || length == 0) {
    OxaDebugPrint(flashio::kDebugFlash, "%s: Error: Invalid parameter\n", kName);
    return OXA_INVALID_PARAMETER;
  }
  if (!OxaIsFlashModuleSupported(handle, module)) {
    OxaDebugPrint(flashio::kDebugFlash, "%s: Error: Module %d is not supported\n", kName,
                  static_cast<int>(module));
    return kModuleNotSupported;
  }
  std::uint32_t flash_module_size = 0;
  OXA_STATUS status = OxaGetFlashModuleSize(handle, module, &flash_module_size);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(flashio::kDebugFlash, "Error: Unable to get module size\n");
    return status;
  }
  std::uint8_t* image_module = nullptr;
  std::uint32_t image_module_size = 0;
  status = OxaGetModuleFromComboImage(handle, module, image, length, &image_module,
                                      &image_module_size);
  // An empty module pointer gets its own exit because OxaGenericVerifyNvm treats this status as a
  // warning and goes on with the next module.
  if (status == flashio::kFlashRegionEmpty) {
    OxaDebugPrint(flashio::kDebugFlash, "%s: Error 0x%X - Empty module %d pointer\n", kName,
                  status, static_cast<int>(module));
    return status;
  }
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(flashio::kDebugFlash,
                  "%s: Error 0x%X - Problem getting module %d from combo image\n", kName, status,
                  static_cast<int>(module));
    return status;
  }
  // An image module smaller than the one in flash is accepted, and only its own bytes are
  // compared: 300 bytes against a 400-byte flash module leave the last 100 unread. A larger one
  // could not fit.
  if (flash_module_size < image_module_size) {
    OxaDebugPrint(flashio::kDebugFlash,
                  "%s: Error: Mismatch between sizes of module %d in flash (%d bytes) and file (%d bytes)\n",
                  kName, static_cast<int>(module), static_cast<int>(flash_module_size),
                  static_cast<int>(image_module_size));
    return kModuleSizeMismatch;
  }
  if (image_module_size == 0 || image_module == nullptr) return OXA_SUCCESS;   // nothing to compare
  auto* from_flash =
      static_cast<std::uint8_t*>(OxaAllocateMemory(image_module_size, kSourceFile, __LINE__));
  if (from_flash == nullptr) {
    OxaDebugPrint(flashio::kDebugFlash, "%s: Error: Unable to allocate ModuleBufferFromFlash memory\n",
                  kName);
    return flashio::kResourceAllocationFailed;
  }
  status = OxaReadFlashModule(handle, module, 0, from_flash, image_module_size);
  // The mismatch offset is left untouched when the read fails; the status alone reports it.
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(flashio::kDebugFlash, "%s: Error 0x%X - read module %d failed\n", kName, status,
                  static_cast<int>(module));
  } else {
    // Aims at about ten reports and keeps the step from becoming 0 for tiny modules. For 25 bytes
    // the step is 2, giving twelve reports from 8 up to 96 percent; 100 appears only when the size
    // is a multiple of the step.
    const std::uint32_t step = image_module_size < 10 ? 1 : image_module_size / 10;
    for (std::uint32_t offset = 0; offset < image_module_size; ++offset) {
      // The stored offset counts from the start of the module, not from the start of the flash or
      // the image.
      if (from_flash[offset] != image_module[offset]) {
        *mismatch_offset = offset;
        status = flashio::kFlashImageBad;
        OxaDebugPrint(flashio::kDebugFlash,
                      "%s: Error 0x%X - module %d verification failed on offset 0x%X\n", kName,
                      status, static_cast<int>(module), offset);
        break;
      }
      if ((offset + 1) % step == 0) {
        Report(progress, static_cast<std::uint8_t>(Percent(offset + 1, image_module_size)));
      }
    }
  }
  OxaFreeMemory(from_flash, kSourceFile, __LINE__);
  return status;
}

OXA_STATUS OxaGenericVerifyNvm(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                               std::uint32_t length, std::uint32_t* failed_module,
                               std::uint32_t* error_offset, OXA_FLASH_PROGRESS_CALLBACK progress) {
  static constexpr const char kName[] = "OxaGenericVerifyNvm";
  constexpr OXA_FLASH_MODULE_ID kFirstModule = 1;
  constexpr OXA_FLASH_MODULE_ID kLastModule = 26;
  constexpr OXA_FLASH_MODULE_ID kSkippedModule = 21;
  // Collects the supported modules first, so that the count is known before the first progress
  // report. The ids 1 to 26 without 21 give at most 25 entries, which fit the array.
  OXA_FLASH_MODULE_ID modules[kLastModule] = {};
  std::uint32_t count = 0;
  for (OXA_FLASH_MODULE_ID id = kFirstModule; id <= kLastModule; ++id) {
    if (id != kSkippedModule && OxaIsFlashModuleSupported(handle, id)) modules[count++] = id;
  }
  OXA_STATUS status = OXA_SUCCESS;
  for (std::uint32_t k = 0; k < count; ++k) {
    std::uint32_t size = 0;
    status = OxaGetFlashModuleSize(handle, modules[k], &size);
    // A failed size query ends the run before any module is named as failed.
    if (status != OXA_SUCCESS) return status;
    // Gets no callback, since its percentages run from 0 to 100 for each module and would make the
    // overall progress jump back.
    status = _OxaGenericVerifyNvmModule(handle, image, length, modules[k], error_offset, nullptr);
    // Counts modules, not bytes, and includes empty and failed ones: with four modules the
    // callback hears 25, 50, 75 and 100.
    Report(progress, Percent(k + 1, count));
    if (status == flashio::kFlashRegionEmpty) {
      OxaDebugPrint(flashio::kDebugFlash, "%s: Warning 0x%X - Empty module %d pointer\n", kName,
                    status, static_cast<int>(modules[k]));
      continue;
    }
    // Stops at the first failing module; error_offset then belongs to the module named here, and
    // later modules are not examined.
    if (status != OXA_SUCCESS) {
      if (failed_module != nullptr) *failed_module = modules[k];
      OxaDebugPrint(flashio::kDebugFlash, "%s: Error 0x%X - module %d verification failed\n", kName,
                    status, static_cast<int>(modules[k]));
      break;
    }
  }
  return status;
}

OXA_STATUS OxaGetFlashImageType(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t size,
                                std::uint32_t* type) {
  // The handle is not validated (only a null one is refused): callers pass records being opened.
  if (handle == nullptr) return flashio::kInvalidHandle;
  const auto query = _OxaGetOperation<&OXA_ADAPTER_OPERATIONS::GetFlashImageType>(OxaGetAdapterStructure(handle)->Operations);
  // Tested after the handle, as the operation table is reached through it. The operation itself
  // gets the image, its size and the out pointer, but no handle, and these arguments are passed on
  // unchecked.
  if (query == nullptr) return flashio::kNotImplemented;
  return query(image, size, type);
}
