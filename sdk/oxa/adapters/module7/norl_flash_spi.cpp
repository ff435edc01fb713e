// Direct flash access of the 100G adapter module through the SPI registers.
#include "sdk/oxa/adapters/module7/norl_flash_spi.h"

#include <cstring>

#include "sdk/oxa/adapters/module7/norl_common_phy.h"
#include "sdk/oxa/adapters/module7/norl_flash.h"
#include "sdk/oxa/adapters/module7/norl_flash_write.h"
#include "sdk/oxa/adapters/module7/norl_i.h"
#include "sdk/oxa/adapters/module7/norl_osdep.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

constexpr const char kSource[] = "norl_flash_spi.cpp";
constexpr std::uint32_t kFlashMask = NORL_DEBUG_FLASH;

// Same bit value as kResultError but read from another register: this one is polled in
// NORL_SPI_COMMAND, the error bit in NORL_SPI_RESULT.
constexpr std::uint32_t kBusy = 0x80000000u;
constexpr std::uint32_t kResultError = 0x80000000u;
constexpr std::uint32_t kResultMismatch = 0x40000000u;
constexpr std::uint32_t kOperationRead = 0x11000;
constexpr std::uint32_t kOperationWrite = 0x21000;
constexpr std::uint32_t kOperationErase = 0x41000;
// Bit 31 of both commands is the bit _OxaNorlSpiWaitReady polls. The dword count is merged in at
// bit 8, so a 4-byte read is sent as 0x80000103 and an 8-byte read as 0x80000203.
constexpr std::uint32_t kCommandRead = 0x80000003u;  // | dwords << 8
constexpr std::uint32_t kCommandWrite = 0xC0000003u;
constexpr std::uint32_t kEraseCount = 16;
// Counts the first try, so a transfer is repeated at most three times.
constexpr std::uint32_t kAttempts = 4;
constexpr std::uint32_t kWaitLimitUs = 500000;
constexpr std::uint32_t kDefaultIntervalUs = 10000;
// In bytes of image offset.
constexpr std::uint32_t kProgressStep = 10000;

// Shadow RAM words the checksum walk steps over.
constexpr std::uint32_t kChecksumByte = 0x7E;
// Word indexes, doubled before use as byte offsets: 0x2F is read at byte 0x5E of the bank and 0x3E
// at byte 0x7C. kChecksumByte is already a byte offset.
constexpr std::uint32_t kVpdPointerWord = 0x2F;
constexpr std::uint32_t kAltAutoLoadPointerWord = 0x3E;
constexpr std::uint32_t kSkippedAreaBytes = 1024;
// The Shadow RAM words that are summed, plus the checksum word, come to this value modulo 0x10000.
constexpr std::uint16_t kChecksumBase = 0xBABA;

// The read status is dropped, so callers see only the value; it starts at 0 so that a read that
// stores nothing does not return an indeterminate number.
std::uint32_t Reg(OXA_ADAPTER_HANDLE handle, std::uint32_t offset) {
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(handle, offset, &value);
  return value;
}

void SetReg(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value) {
  (void)OxaWriteMacRegister32(handle, offset, value);
}

// A transfer the SPI unit can carry: a whole number of dwords, at most one
// page, inside one page.
bool TransferFits(std::uint32_t offset, std::uint32_t length) {
  // The offset is reduced to its place in the page before the length is added, so an 8-byte
  // transfer that starts 4 bytes before a page end is refused although its length is acceptable. A
  // length of 0 passes.
  return length <= NORL_SPI_PAGE && length % 4 == 0 && (offset % NORL_SPI_PAGE) + length <= NORL_SPI_PAGE;
}

// Bits 7 and 6 must read 01. An erased word, 0xFFFF, masks to 0xC0 and a zero word to 0, so
// neither counts as a valid bank.
bool BankValid(std::uint16_t control) { return (control & 0xC0) == 0x40; }

// Takes write ownership unless it is held; taken tells whether it was taken here.
OXA_STATUS TakeOwnership(OXA_ADAPTER_HANDLE handle, bool* taken) {
  *taken = false;
  // With ownership already held, taken stays false and the outer holder keeps the duty to release.
  // This lets an erase run inside an image write without giving ownership away early.
  if (_OxaNorlFamily(handle)->flash_ownership_held) return OXA_SUCCESS;
  const OXA_STATUS status = OxaAcquireFlashOwnership(handle, TRUE);
  // Taken follows the family's held flag and not just the status, so the caller releases only what
  // is recorded as held.
  if (status == OXA_SUCCESS) *taken = _OxaNorlFamily(handle)->flash_ownership_held != 0;
  return status;
}

}  // namespace

// The result is inverted from what the name suggests: TRUE means the unit was still busy when the
// limit ran out, FALSE means it is ready. Callers therefore treat TRUE as the error.
BOOLEAN _OxaNorlSpiWaitReady(OXA_ADAPTER_HANDLE handle, std::uint32_t limit, std::uint32_t interval) {
  // Zero selects the default for either argument; with both defaults the wait is at most 50 pauses
  // of 10000 microseconds.
  if (limit == 0) limit = kWaitLimitUs;
  if (interval == 0) interval = kDefaultIntervalUs;
  // Adds up the requested pauses, not measured time. It is 64 bits wide so that a limit near the
  // 32-bit maximum cannot be missed through wraparound.
  std::uint64_t spent = 0;
  while (Reg(handle, NORL_SPI_COMMAND) & kBusy) {
    OxaDelayMicroseconds(interval);
    spent += interval;
    if (spent >= limit) return TRUE;
  }
  return FALSE;
}

// Runs one read command for the whole length and repeats it when the result register reports an
// error or a size mismatch. A busy timeout ends the call at once, without another attempt. The
// buffer is filled only after a good result, so it is untouched on failure.
OXA_STATUS _OxaNorlSpiReadDwords(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* buffer,
                                 std::uint8_t length) {
  if (buffer == nullptr || !TransferFits(offset, length)) return OXA_INVALID_PARAMETER;
  OXA_STATUS status = OXA_SUCCESS;
  for (std::uint32_t attempt = 1; attempt <= kAttempts; ++attempt) {
    if (_OxaNorlSpiWaitReady(handle, kWaitLimitUs, 50)) {
      OxaDebugPrint(kFlashMask, "ERROR: Flash is busy. Read did not succeed.\n");
      return NORL_OXA_RESOURCE_UNAVAILABLE;
    }
    // Operation, address and count are loaded before the command, because the command write
    // carries the bit that the following wait polls and so sets the transfer going.
    SetReg(handle, NORL_SPI_OPERATION, kOperationRead);
    SetReg(handle, NORL_SPI_ADDRESS, offset);
    SetReg(handle, NORL_SPI_COUNT, length);
    SetReg(handle, NORL_SPI_COMMAND, kCommandRead | (static_cast<std::uint32_t>(length / 4) << 8));
    if (_OxaNorlSpiWaitReady(handle, kWaitLimitUs, 100)) {
      OxaDebugPrint(kFlashMask, "ERROR: Flash is busy. Read flash dword failed (Offset: 0x%X).\n", offset);
      return NORL_OXA_FLASH_READ_FAILED;
    }
    const std::uint32_t result = Reg(handle, NORL_SPI_RESULT);
    // Cleared on each attempt, so that a failure from an earlier attempt does not outlive a later
    // success.
    status = OXA_SUCCESS;
    if (result & kResultMismatch) {
      OxaDebugPrint(kFlashMask,
                    "ERROR: Read flash dword failed, expected data size mismatch (Offset: 0x%X).\n", offset);
      status = NORL_OXA_FLASH_READ_FAILED;
    }
    if (result & kResultError) {
      OxaDebugPrint(kFlashMask, "ERROR: Read flash dword failed (Offset: 0x%X).\n", offset);
      status = NORL_OXA_FLASH_READ_FAILED;
    }
    if (status == OXA_SUCCESS) break;
    if (attempt == kAttempts) OxaDebugPrint(kFlashMask, "Maximum read trials achieved\n");
  }
  if (status != OXA_SUCCESS) return status;
  // Each read of the same data register yields the next dword, so exactly length / 4 reads are
  // made. Bytes are stored low first: 0x44332211 becomes 11 22 33 44 in the buffer, whatever the
  // host's byte order.
  for (std::uint32_t i = 0; i < length; i += 4) {
    const std::uint32_t dword = Reg(handle, NORL_SPI_READ_DATA);
    for (std::uint32_t b = 0; b < 4; ++b) buffer[i + b] = static_cast<std::uint8_t>(dword >> (8 * b));
  }
  return OXA_SUCCESS;
}

// Programs at most one page. Only the SPI error bit leads to another attempt; a busy timeout or a
// size mismatch returns immediately. Nothing is erased here, so the target must already be erased,
// as _OxaNorlSpiWriteFlashSector arranges.
OXA_STATUS _OxaNorlSpiWriteDwords(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, const std::uint8_t* data,
                                  std::uint8_t length) {
  if (data == nullptr || !TransferFits(offset, length)) return OXA_INVALID_PARAMETER;
  OxaDebugPrint(kFlashMask, "Write flash: offset 0x%X, size %dB.\n", offset, static_cast<int>(length));
  OXA_STATUS status = OXA_SUCCESS;
  for (std::uint32_t attempt = 1; attempt <= kAttempts; ++attempt) {
    if (_OxaNorlSpiWaitReady(handle, kWaitLimitUs, 100)) {
      OxaDebugPrint(kFlashMask, "ERROR: Write flash not started - flash is busy.\n");
      return NORL_OXA_RESOURCE_UNAVAILABLE;
    }
    SetReg(handle, NORL_SPI_OPERATION, kOperationWrite);
    SetReg(handle, NORL_SPI_ADDRESS, offset);
    SetReg(handle, NORL_SPI_COUNT, length);
    // The data goes in before the command and is loaded again on each attempt. Dwords are
    // assembled from single bytes, so the source needs no alignment and the byte order matches the
    // reader's.
    for (std::uint32_t i = 0; i < length; i += 4) {
      const std::uint32_t dword = static_cast<std::uint32_t>(data[i]) | (static_cast<std::uint32_t>(data[i + 1]) << 8) |
                                  (static_cast<std::uint32_t>(data[i + 2]) << 16) |
                                  (static_cast<std::uint32_t>(data[i + 3]) << 24);
      SetReg(handle, NORL_SPI_WRITE_DATA, dword);
    }
    SetReg(handle, NORL_SPI_COMMAND, kCommandWrite);
    if (_OxaNorlSpiWaitReady(handle, kWaitLimitUs, 50)) {
      OxaDebugPrint(kFlashMask, "ERROR: Write flash failed - flash is busy. Index = %lu\n",
                    static_cast<unsigned long>(attempt));
      return NORL_OXA_FLASH_WRITE_FAILED;
    }
    const std::uint32_t result = Reg(handle, NORL_SPI_RESULT);
    // Tested before the error bit, so a result with both bits set also fails without a retry.
    if (result & kResultMismatch) {
      OxaDebugPrint(kFlashMask, "ERROR: Write flash failed - expected data size mismatch. Index = %lu\n",
                    static_cast<unsigned long>(attempt));
      return NORL_OXA_FLASH_WRITE_FAILED;
    }
    if (!(result & kResultError)) return OXA_SUCCESS;
    OxaDebugPrint(kFlashMask, "ERROR: Write flash failed - error on SPI. Index = %lu\n",
                  static_cast<unsigned long>(attempt));
    status = NORL_OXA_FLASH_WRITE_FAILED;
  }
  OxaDebugPrint(kFlashMask, "Maximum write trials achieved\n");
  return status;
}

// Splits the value low byte first, the order _OxaNorlSpiReadFlash32 puts back together: 0x11223344
// is passed on as 44 33 22 11.
OXA_STATUS _OxaNorlSpiWriteFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t data) {
  std::uint8_t bytes[4];
  for (std::uint32_t b = 0; b < 4; ++b) bytes[b] = static_cast<std::uint8_t>(data >> (8 * b));
  return _OxaNorlSpiWriteDwords(handle, offset, bytes, 4);
}

// Erases the 4096-byte sector with this index, not the one at this byte offset. An error bit in
// the result leads to another attempt; a timeout or a failed size query ends the call.
OXA_STATUS _OxaNorlSpiEraseSector(OXA_ADAPTER_HANDLE handle, std::uint32_t sector) {
  OXA_STATUS status = OXA_SUCCESS;
  // Computed in 64 bits so that the range check sees the true address. In 32 bits, sector 0x100000
  // would wrap to address 0, pass the check and erase the first sector.
  const std::uint64_t address = static_cast<std::uint64_t>(sector) * NORL_FLASH_SECTOR_SIZE;
  for (std::uint32_t attempt = 1; attempt <= kAttempts; ++attempt) {
    std::uint32_t size = 0;
    status = _OxaNorlSpiGetFlashSize(handle, &size);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kFlashMask, "ERROR: Get flash size failed.\n");
      return status;
    }
    // With a flash of 0x800000 bytes the last sector accepted is 0x7FF, at 0x7FF000; sector 0x800
    // starts right at the end and is refused.
    if (address >= size) {
      OxaDebugPrint(kFlashMask, "ERROR: Offset out of flash size.\n");
      return OXA_INVALID_PARAMETER;
    }
    if (_OxaNorlSpiWaitReady(handle, kWaitLimitUs, 50)) {
      OxaDebugPrint(kFlashMask, "ERROR: Flash is busy. Erase did not succeed.\n");
      return NORL_OXA_FLASH_NOT_ERASED;
    }
    SetReg(handle, NORL_SPI_OPERATION, kOperationErase);
    SetReg(handle, NORL_SPI_ADDRESS, static_cast<std::uint32_t>(address));
    SetReg(handle, NORL_SPI_COUNT, kEraseCount);
    SetReg(handle, NORL_SPI_COMMAND, kCommandWrite);
    if (_OxaNorlSpiWaitReady(handle, kWaitLimitUs, 50)) {
      OxaDebugPrint(kFlashMask,
                    "ERROR: Flash is busy. Erase failed in the middle of operation (Offset: 0x%X).\n",
                    static_cast<std::uint32_t>(address));
      return NORL_OXA_FLASH_NOT_ERASED;
    }
    if (!(Reg(handle, NORL_SPI_RESULT) & kResultError)) return OXA_SUCCESS;
    OxaDebugPrint(kFlashMask, "ERROR: Erase flash sector failed, try one more time (Offset: 0x%X).\n",
                  static_cast<std::uint32_t>(address));
    status = NORL_OXA_FLASH_NOT_ERASED;
  }
  OxaDebugPrint(kFlashMask, "Maximum erase trials achieved\n");
  return status;
}

// Reads the dword around the byte and picks the byte out of it: offset 0x1006 reads the dword at
// 0x1004 and returns bytes[2]. The value is left alone on failure.
OXA_STATUS _OxaNorlSpiReadFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* value) {
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  std::uint8_t bytes[4];
  const OXA_STATUS status = _OxaNorlSpiReadDwords(handle, offset & ~3u, bytes, 4);
  if (status == OXA_SUCCESS) *value = bytes[offset & 3u];
  return status;
}

OXA_STATUS _OxaNorlSpiReadFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t* value) {
  // An even offset keeps both bytes of the word inside one dword, so a single read is enough.
  if (value == nullptr || (offset & 1u) != 0) return OXA_INVALID_PARAMETER;
  std::uint8_t bytes[4];
  const OXA_STATUS status = _OxaNorlSpiReadDwords(handle, offset & ~3u, bytes, 4);
  if (status == OXA_SUCCESS) {
    // Either 0 or 2, the half of the dword that holds the word; offset 0x1006 gives 2 and so
    // combines bytes 2 and 3.
    const std::uint32_t at = offset & 2u;
    *value = static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
  }
  return status;
}

OXA_STATUS _OxaNorlSpiReadFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value) {
  if (value == nullptr || (offset & 3u) != 0) return OXA_INVALID_PARAMETER;
  std::uint8_t bytes[4];
  const OXA_STATUS status = _OxaNorlSpiReadDwords(handle, offset, bytes, 4);
  if (status == OXA_SUCCESS) {
    *value = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
             (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
  }
  return status;
}

// Fills the buffer byte by byte through OxaReadFlash8 and not through the dword reader here. On
// entry length is the buffer's capacity, on success the bytes read; after a failure it is
// unchanged, though part of the buffer may be filled.
OXA_STATUS _OxaNorlSpiReadFlashSector(OXA_ADAPTER_HANDLE handle, std::uint32_t sector, std::uint8_t* buffer,
                                      std::uint32_t* length) {
  if (buffer == nullptr || length == nullptr) {
    OxaDebugPrint(kFlashMask, "ERROR: Invalid argument\n");
    return OXA_INVALID_PARAMETER;
  }
  if (*length < NORL_FLASH_SECTOR_SIZE) {
    OxaDebugPrint(kFlashMask, "ERROR: buf too small\n");
    return NORL_OXA_FLASH_READ_FAILED;
  }
  const std::uint64_t address = static_cast<std::uint64_t>(sector) * NORL_FLASH_SECTOR_SIZE;
  // The sector's last byte must be addressable in 32 bits. Sector 0xFFFFF ends exactly at
  // 0x100000000 and passes; sector 0x100000 is refused before the cast below could wrap it.
  if (address + NORL_FLASH_SECTOR_SIZE > 0x100000000ull) return OXA_INVALID_PARAMETER;
  for (std::uint32_t i = 0; i < NORL_FLASH_SECTOR_SIZE; ++i) {
    const OXA_STATUS status = OxaReadFlash8(handle, static_cast<std::uint32_t>(address) + i, &buffer[i]);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kFlashMask, "ERROR: flash read failed");
      return status;
    }
  }
  *length = NORL_FLASH_SECTOR_SIZE;
  return OXA_SUCCESS;
}

// Replaces a whole sector: erase first, then page by page. The old contents are gone once the
// erase succeeds, so a caller that changes a few bytes must read the sector beforehand, as
// _OxaNorlSpiUpdateChecksum does.
OXA_STATUS _OxaNorlSpiWriteFlashSector(OXA_ADAPTER_HANDLE handle, std::uint32_t sector, const std::uint8_t* data,
                                       std::uint32_t length) {
  // A longer buffer is accepted, but only its first 4096 bytes are written.
  if (data == nullptr || length < NORL_FLASH_SECTOR_SIZE) {
    OxaDebugPrint(kFlashMask, "ERROR: InvalidParameter\n");
    return OXA_INVALID_PARAMETER;
  }
  // This product can wrap for a huge sector number, yet the wrapped address is not written to:
  // _OxaNorlSpiEraseSector checks the 64-bit address and its refusal ends the call first.
  const std::uint32_t address = sector * NORL_FLASH_SECTOR_SIZE;
  OXA_STATUS status = _OxaNorlSpiEraseSector(handle, sector);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kFlashMask, "ERROR: failed to erase sector: 0x%X\n", address);
    return status;
  }
  for (std::uint32_t at = 0; at < NORL_FLASH_SECTOR_SIZE; at += NORL_SPI_PAGE) {
    status = _OxaNorlSpiWriteDwords(handle, address + at, data + at, NORL_SPI_PAGE);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kFlashMask, "ERROR: failed to write sector: 0x%X, byte: 0x%X\n", address, at);
      return status;
    }
  }
  return OXA_SUCCESS;
}

// Erases sector by sector and stops at the first failure, leaving the later sectors as they were.
// Ownership is given back on failure too, but only if it was taken here.
OXA_STATUS _OxaNorlSpiEraseFlashImage(OXA_ADAPTER_HANDLE handle) {
  bool taken = false;
  OXA_STATUS status = TakeOwnership(handle, &taken);
  if (status != OXA_SUCCESS) return status;
  std::uint32_t size = 0;
  status = OxaGetFlashSize(handle, &size);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kFlashMask, "ERROR: Get flash size failed.\n");
  } else {
    OxaDebugPrint(kFlashMask, "Flash erase started.\n");
    // Whole sectors only: 0x800000 bytes give 2048 sectors, 0 to 0x7FF.
    for (std::uint32_t sector = 0; sector < size / NORL_FLASH_SECTOR_SIZE; ++sector) {
      status = _OxaNorlSpiEraseSector(handle, sector);
      if (status != OXA_SUCCESS) break;
    }
    OxaDebugPrint(kFlashMask, "Flash erase done.\n");
  }
  if (taken) (void)OxaReleaseFlashOwnership(handle);
  return status;
}

// Flags of 0 mean the flash is erased first and, if it is not blank at its start, the device's MAC
// addresses are written into the caller's image buffer.
OXA_STATUS _OxaNorlSpiWriteFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t size,
                                      OXA_FLASH_PROGRESS_CALLBACK progress) {
  return _OxaNorlSpiWriteFlashImageEx(handle, image, size, 0, progress);
}

namespace {

// Carries the device's MAC addresses into the image's Shadow RAM and mends
// the image's preserved-field checksum.
OXA_STATUS PreserveMacAddresses(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t size) {
  OxaDebugPrint(kFlashMask, "Valid image found in flash - preserve MAC addresses\n");
  std::uint8_t* shadow_ram = nullptr;
  std::uint32_t shadow_ram_size = 0;
  // Yields a pointer into the image itself, so the address update below changes the caller's
  // buffer in place. Success with a null pointer is turned into an error of its own.
  OXA_STATUS status = _OxaNorlGetModuleFromComboImage(handle, 0, image, size, &shadow_ram, &shadow_ram_size);
  if (status != OXA_SUCCESS || shadow_ram == nullptr) {
    OxaDebugPrint(kFlashMask, "ERROR: Problem getting SR module pointer\n");
    return status != OXA_SUCCESS ? status : OXA_INVALID_PARAMETER;
  }
  // The Shadow RAM module lies at byte 0 or 0x10000 of the image: word aligned as the image is.
  status = _OxaNorlWriteMacAddressToImage(handle, reinterpret_cast<std::uint16_t*>(shadow_ram), shadow_ram_size / 2);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kFlashMask, "ERROR: Can not update image to write");
    return status;
  }
  // Comes after the addresses are in place, since a checksum taken earlier would describe the
  // replaced bytes. It is given the whole image, not the Shadow RAM pointer.
  status = _OxaNorlUpdateChecksumInBuffer(handle, image, size);
  if (status != OXA_SUCCESS) OxaDebugPrint(kFlashMask, "ERROR: Can not update checksum in image");
  return status;
}

// The pages that hold the control words of the two Shadow RAM banks: written
// last, so that until every other page is written neither bank is marked
// valid, and a write that stops part-way leaves a blank flash (which a
// rerun writes again) rather than a valid bank naming modules not written.
bool HoldsBankMark(std::uint32_t offset) { return offset == 0 || offset == NORL_SR_BANK_SIZE; }

// Writes the page of the image that starts at offset. The offset must be below size, which both
// loops in WriteChunks ensure; otherwise size - offset would wrap.
OXA_STATUS WriteChunk(OXA_ADAPTER_HANDLE handle, const std::uint8_t* image, std::uint32_t size, std::uint32_t offset) {
  // The last chunk of an image that is not a whole number of pages is padded as erased flash.
  std::uint8_t chunk[NORL_SPI_PAGE];
  std::memset(chunk, 0xFF, sizeof chunk);
  // With 20 bytes of image left, 20 are copied and the rest of the page stays 0xFF.
  const std::uint32_t take = size - offset < NORL_SPI_PAGE ? size - offset : NORL_SPI_PAGE;
  std::memcpy(chunk, image + offset, take);
  // A page of nothing but 0xFF is skipped, as erased flash already reads that way. This holds only
  // if the flash was erased before, so it rests on the erase step or on NORL_SPI_IMAGE_ERASED
  // being true.
  bool erased = true;
  for (std::uint8_t b : chunk) erased = erased && b == 0xFF;
  if (erased) return OXA_SUCCESS;
  const OXA_STATUS status = _OxaNorlSpiWriteDwords(handle, offset, chunk, NORL_SPI_PAGE);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kFlashMask, "ERROR: Flash write failed on offset 0x%X (Status: 0x%X).\n", offset, status);
  }
  return status;
}

OXA_STATUS WriteChunks(OXA_ADAPTER_HANDLE handle, const std::uint8_t* image, std::uint32_t size,
                       OXA_FLASH_PROGRESS_CALLBACK progress) {
  OxaDebugPrint(kFlashMask, "Flash write started.\n");
  for (std::uint32_t offset = 0; offset < size; offset += NORL_SPI_PAGE) {
    // Page offsets are tested, so a report comes only where an offset is a multiple of both the
    // page size and 10000, not at each 10000 bytes. Offset 0 reports 0 percent.
    if (progress != nullptr && offset % kProgressStep == 0) {
      // Widened before multiplying, because offset * 100 passes 32 bits once the offset exceeds
      // about 42.9 million. Offset 4000000 of 8000000 reports 50.
      progress(static_cast<std::uint8_t>(static_cast<std::uint64_t>(offset) * 100 / size));
    }
    if (HoldsBankMark(offset)) continue;
    const OXA_STATUS status = WriteChunk(handle, image, size, offset);
    if (status != OXA_SUCCESS) return status;
  }
  // The second bank's page goes first and page 0 last. An image that ends at or before 0x10000 has
  // no second bank page and skips that pass.
  for (const std::uint32_t offset : {NORL_SR_BANK_SIZE, 0u}) {
    if (offset >= size) continue;
    const OXA_STATUS status = WriteChunk(handle, image, size, offset);
    if (status != OXA_SUCCESS) return status;
  }
  OxaDebugPrint(kFlashMask, "Flash write done.\n");
  // Reported only once both bank pages are down, so a caller that sees 100 knows the write
  // succeeded.
  if (progress != nullptr) progress(100);
  return OXA_SUCCESS;
}

}  // namespace

// Works in a fixed order: ownership, PHY debug mode if needed, size check, MAC addresses, erase,
// write. Each step runs only while the status is still good, and control falls through to the
// shared cleanup at the end. The image may be modified, so the buffer must be writable.
OXA_STATUS _OxaNorlSpiWriteFlashImageEx(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t size,
                                        std::uint32_t flags, OXA_FLASH_PROGRESS_CALLBACK progress) {
  if (image == nullptr || size == 0) return OXA_INVALID_PARAMETER;
  bool taken = false;
  OXA_STATUS status = TakeOwnership(handle, &taken);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kFlashMask, "ERROR: Failed to acquire flash ownership\n");
    return status;
  }
  // Set only when this call switched the mode on, so the cleanup leaves a mode it did not set
  // alone.
  bool phy_debug = false;
  std::uint32_t firmware = 0;
  status = OxaGetFirmwareStatus(handle, &firmware);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kFlashMask, "ERROR: Cannot read FW status\n");
  } else if (firmware == 0) {
    status = _OxaNorlSetPhyDebugMode(handle, TRUE, TRUE);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kFlashMask, "ERROR: Cannot read FW status\n");
    } else {
      phy_debug = true;
    }
  }
  // An image larger than the flash would be written past its end.
  std::uint32_t flash_size = 0;
  // Done before the erase, so an image that is too large is refused with the flash contents
  // intact.
  if (status == OXA_SUCCESS) {
    status = OxaGetFlashSize(handle, &flash_size);
    if (status == OXA_SUCCESS && size > flash_size) {
      OxaDebugPrint(kFlashMask, "ERROR: Image size 0x%X exceeds flash size 0x%X\n", size, flash_size);
      status = OXA_INVALID_PARAMETER;
    }
  }
  if (status == OXA_SUCCESS) {
    // ANDing keeps 0xFF only if all ten bytes are 0xFF; a single 0x50 among them makes the result
    // 0x50. A start that is all 0xFF is taken as blank, with no addresses to carry over.
    std::uint8_t all = 0xFF;
    for (std::uint32_t i = 0; i < 10 && status == OXA_SUCCESS; ++i) {
      std::uint8_t byte = 0;
      status = OxaReadFlash8(handle, i, &byte);
      all &= byte;
    }
    // Must precede the erase, while the old contents are still in flash. A failure here also stops
    // the call before anything is erased.
    if (status == OXA_SUCCESS && all != 0xFF && !(flags & NORL_SPI_IMAGE_KEEP_IMAGE_MACS)) {
      status = PreserveMacAddresses(handle, image, size);
    }
  }
  // With NORL_SPI_IMAGE_ERASED the caller vouches that the flash is already erased, which
  // WriteChunk relies on when it skips 0xFF pages.
  if (status == OXA_SUCCESS && !(flags & NORL_SPI_IMAGE_ERASED)) {
    status = OxaEraseFlashImage(handle);
    if (status != OXA_SUCCESS) OxaDebugPrint(kFlashMask, "ERROR: Flash erase failed\n");
  }
  if (status == OXA_SUCCESS) status = WriteChunks(handle, image, size, progress);
  // Reached on success and on every failure after ownership was obtained. The results are dropped
  // so that the status of the write itself is returned.
  if (taken) (void)OxaReleaseFlashOwnership(handle);
  if (phy_debug) (void)_OxaNorlSetPhyDebugMode(handle, FALSE, FALSE);
  return status;
}

// Reads the control word at the start of each bank through the SPI registers and accepts the
// answer only if exactly one is valid. The offset is not written on failure.
OXA_STATUS _OxaNorlSpiGetShadowRamValidBankOffset(OXA_ADAPTER_HANDLE handle, std::uint32_t* offset) {
  if (offset == nullptr) {
    OxaDebugPrint(kFlashMask, "ERROR: Invalid parameter\n");
    return OXA_INVALID_PARAMETER;
  }
  std::uint16_t bank_a = 0;
  OXA_STATUS status = _OxaNorlSpiReadFlash16(handle, 0, &bank_a);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kFlashMask, "ERROR: Flash read failed\n");
    return status;
  }
  std::uint16_t bank_b = 0;
  status = _OxaNorlSpiReadFlash16(handle, NORL_SR_BANK_SIZE, &bank_b);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kFlashMask, "ERROR: flash read failed\n");
    return status;
  }
  const bool a = BankValid(bank_a);
  const bool b = BankValid(bank_b);
  // For example, 0x0040 in the first bank and 0xFFFF in the second give offset 0. If both or
  // neither are valid there is no ground for choosing, so the call fails.
  if (a != b) {
    *offset = a ? 0 : NORL_SR_BANK_SIZE;
    return OXA_SUCCESS;
  }
  OxaDebugPrint(kFlashMask, "ERROR: both banks marked %s\n", a ? "valid" : "not valid");
  return NORL_OXA_FLASH_INDEX_BAD;
}

// Sums the valid bank's 16-bit words straight from flash, leaving out the checksum word and two
// 1024-byte areas found through pointers in the bank. Nothing is written to flash;
// _OxaNorlSpiUpdateChecksum stores the result.
OXA_STATUS _OxaNorlSpiCalculateChecksum(OXA_ADAPTER_HANDLE handle, std::uint16_t* checksum) {
  if (checksum == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t words = 0;
  OXA_STATUS status = OxaGetEepromSize(handle, &words);
  if (status != OXA_SUCCESS) return status;
  // The size arrives in words; the walk and the pointer checks work in bytes.
  const std::uint32_t size = words * 2;
  std::uint32_t bank = 0;
  status = _OxaNorlSpiGetShadowRamValidBankOffset(handle, &bank);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kFlashMask, "Failed to get Shadow RAM pointer\n");
    return status;
  }
  std::uint16_t pointer = 0;
  status = _OxaNorlSpiReadFlash16(handle, bank + 2 * kVpdPointerWord, &pointer);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kFlashMask, "Failed to get VPD pointer\n");
    return status;
  }
  // The pointers count words from the start of the bank: 0x4000 stands for byte 0x8000, and the
  // bank offset is added only during the walk.
  const std::uint32_t vpd = 2u * pointer;
  status = _OxaNorlSpiReadFlash16(handle, bank + 2 * kAltAutoLoadPointerWord, &pointer);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kFlashMask, "Failed to get PCIe ALT Auto-Load pointer\n");
    return status;
  }
  const std::uint32_t alternate = 2u * pointer;
  // Each area must lie inside the Shadow RAM; one that ends right at its end does.
  if (vpd + kSkippedAreaBytes > size || alternate + kSkippedAreaBytes > size) {
    return NORL_OXA_SR_POINTERS_CORRUPTED;
  }
  // Wraps modulo 0x10000 by design, as does the final subtraction: a sum of 0x1234 gives 0xA886,
  // and a sum of 0xC000 gives 0xFABA.
  std::uint16_t sum = 0;
  std::uint32_t o = bank;
  while (o < bank + size) {
    if (o == bank + kChecksumByte) {
      o += 2;
      continue;
    }
    // An area is skipped when the walk lands exactly on its start. Doubled pointers are even, in
    // line with the 2-byte steps. If both pointers are equal the area is skipped once.
    if (o == bank + vpd || o == bank + alternate) {
      o += kSkippedAreaBytes;
      continue;
    }
    std::uint16_t word = 0;
    status = _OxaNorlSpiReadFlash16(handle, o, &word);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kFlashMask, "Failed to read flash at offset: %x\n", o);
      return status;
    }
    sum = static_cast<std::uint16_t>(sum + word);
    o += 2;
  }
  *checksum = static_cast<std::uint16_t>(kChecksumBase - sum);
  return OXA_SUCCESS;
}

// Recomputes the checksum and stores it by rewriting the sector that holds it, because flash is
// erased in whole sectors. The old checksum word does not affect the new one, since the
// calculation steps over it. No flash ownership is taken here.
OXA_STATUS _OxaNorlSpiUpdateChecksum(OXA_ADAPTER_HANDLE handle) {
  std::uint32_t bank = 0;
  OXA_STATUS status = _OxaNorlSpiGetShadowRamValidBankOffset(handle, &bank);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kFlashMask, "ERROR: Failed to get ShadowRam pointer\n");
    return status;
  }
  std::uint16_t checksum = 0;
  status = _OxaNorlSpiCalculateChecksum(handle, &checksum);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kFlashMask, "ERROR: Failed calculate checksum\n");
    return status;
  }
  // For the second bank this is 0x1007E, which lies in sector 16 at byte 0x7E.
  const std::uint32_t address = bank + kChecksumByte;
  const std::uint32_t sector = address / NORL_FLASH_SECTOR_SIZE;
  std::uint8_t data[NORL_FLASH_SECTOR_SIZE];
  std::uint32_t length = sizeof data;
  status = _OxaNorlSpiReadFlashSector(handle, sector, data, &length);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kFlashMask, "ERROR: Failed to read flash sector\n");
    return status;
  }
  const std::uint32_t at = (address % NORL_FLASH_SECTOR_SIZE) & ~1u;
  // Low byte first, the order in which _OxaNorlSpiReadFlash16 reads a word back.
  data[at] = static_cast<std::uint8_t>(checksum);
  data[at + 1] = static_cast<std::uint8_t>(checksum >> 8);
  status = _OxaNorlSpiWriteFlashSector(handle, sector, data, sizeof data);
  if (status != OXA_SUCCESS) OxaDebugPrint(kFlashMask, "ERROR: Failed to write new checksum\n");
  return status;
}

// Sends one admin queue command for the handle's port while holding the tools queue, which is
// released whether or not the command succeeds. _OxaNorlSpiWriteFlashImageEx calls it with TRUE,
// TRUE before writing and FALSE, FALSE afterwards.
OXA_STATUS _OxaNorlSetPhyDebugMode(OXA_ADAPTER_HANDLE handle, BOOLEAN enable, BOOLEAN full) {
  if (!_OxaIsAdapterHandleValid(handle, kSource, __LINE__)) return OXA_INVALID_PARAMETER;
  OXA_STATUS status = _OxaNorlAcquireToolsAq(handle);
  if (status != OXA_SUCCESS) return status;
  // Full outranks enable: full == 1 sends NORL_PHY_DEBUG_FULL even if enable is FALSE. Enable
  // alone sends NORL_PHY_DEBUG_ON, and neither sends 0, which is how the mode is switched off.
  const std::uint8_t flags = full == 1 ? NORL_PHY_DEBUG_FULL : enable == 1 ? NORL_PHY_DEBUG_ON : 0;
  const std::uint8_t port = static_cast<std::uint8_t>(OxaGetPortNumber(handle));
  if (norl_aq_set_phy_debug(_OxaNorlHw(handle), port, flags, 0, nullptr) != NORL_SUCCESS) {
    status = NORL_OXA_AQ_COMMAND_FAILED;
  }
  (void)_OxaNorlReleaseToolsAq(handle);
  return status;
}
