// Flash access through the firmware's host interface (Mendo parts without a
// flash window). Every request is sent by the hardware code's host-interface
// command, which holds the firmware management semaphore around it; flash
// ownership is taken per request unless the caller already holds it.
#include "sdk/oxa/adapters/module3/varn_flash_hi.h"

#include "sdk/oxa/adapters/module3/varn_common.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/adapters/module3/varn_osdep.h"
#include "sdk/oxa/adapters/module3/varn_type.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// Three request loops (read, write, erase) share one pattern: check the byte range against the
// flash size, build a request in one heap block, send it, then test the reply that comes back in
// that same block. The accessors for 1, 2 and 4 bytes and the whole-image read are thin layers
// over the read and write loops. The region write calls the adapter's erase entry first and then
// the write loop, since the write loop does no erase of its own. The loops stop at the first
// failed request, so a failure can leave earlier chunks or sectors already changed.
constexpr const char kSource[] = "varn_flash_hi.cpp";
constexpr std::uint32_t kEntryMask = 0x10000;
constexpr std::uint32_t kErrorMask = 0x80000;
constexpr std::uint32_t kRegionMask = 0x880000;
// Must hold the 12 header bytes plus a full 1024-byte chunk, 1036 bytes in all; Set and Get do no
// bounds check against it.
constexpr std::uint32_t kRequestBytes = VARN_HI_MAX_BLOCK_BYTES;  // 1792
constexpr std::uint32_t kHeaderBytes = 12;
constexpr std::uint32_t kReadTimeoutMs = 500;
constexpr std::uint32_t kWriteTimeoutMs = 500;
constexpr std::uint32_t kEraseTimeoutMs = 1000;
// An erase request fills bytes 0 to 8; 12 is the next whole dword, and the three spare bytes stay
// zero from Fill(0).
constexpr std::uint32_t kEraseRequestBytes = 12;
constexpr std::uint32_t kReleasesPerPause = 10;
constexpr std::uint32_t kWritePauseMs = 8;
constexpr std::uint32_t kErasePauseMs = 10;
constexpr std::uint32_t kBigEraseSectors = 3;

// A request block: dwords as the transport sends them, bytes in wire order.
struct Request {
  std::uint32_t* words = nullptr;

  bool Allocate() {
    words = static_cast<std::uint32_t*>(OxaAllocateMemory(kRequestBytes, kSource, __LINE__));
    return words != nullptr;
  }
  ~Request() { OxaFreeMemory(words, kSource, __LINE__); }

  // Byte i sits in dword i / 4 at bit 8 * (i % 4), lowest byte first, whatever the host's byte
  // order. Byte 6, for example, is bits 16 to 23 of words[1].
  std::uint8_t Get(std::uint32_t i) const { return static_cast<std::uint8_t>(words[i / 4] >> (8 * (i % 4))); }
  void Set(std::uint32_t i, std::uint8_t v) {
    const std::uint32_t shift = 8 * (i % 4);
    words[i / 4] = (words[i / 4] & ~(0xFFu << shift)) | (std::uint32_t{v} << shift);
  }
  // Multiplying by 0x01010101 copies the byte into all four lanes of a dword: 0xFF gives
  // 0xFFFFFFFF. It also wipes the previous reply, which lies in the same block, before the next
  // request is built.
  void Fill(std::uint8_t v) {
    for (std::uint32_t i = 0; i < kRequestBytes / 4; ++i) words[i] = v * 0x01010101u;
  }
  // Command, big-endian payload length and the 0xFF marker.
  void Header(std::uint8_t command, std::uint32_t payload) {
    Set(0, command);
    Set(1, static_cast<std::uint8_t>(payload >> 8));
    Set(2, static_cast<std::uint8_t>(payload));
    Set(3, 0xFF);
  }
  // Addresses and counts go most significant byte first, unlike the flash data, which is copied in
  // buffer order.
  void Be32(std::uint32_t at, std::uint32_t v) {
    for (std::uint32_t k = 0; k < 4; ++k) Set(at + k, static_cast<std::uint8_t>(v >> (24 - 8 * k)));
  }
  void Be16(std::uint32_t at, std::uint32_t v) {
    Set(at, static_cast<std::uint8_t>(v >> 8));
    Set(at + 1, static_cast<std::uint8_t>(v));
  }
};

// The product is taken in 64 bits because done * 100 passes 32 bits once done exceeds about 42 MB.
// A zero count gives 100 instead of a division by zero.
std::uint32_t Percent(std::uint32_t done, std::uint32_t count) {
  return count == 0 ? 100u : static_cast<std::uint32_t>(std::uint64_t{done} * 100 / count);
}

// The flash size, or its failure.
OXA_STATUS FlashSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size) {
  *size = 0;
  return OxaGetFlashSize(handle, size);
}

}  // namespace

OXA_STATUS _OxaVarnHostIfReadFlashData(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                       std::uint32_t count, std::uint8_t* buffer,
                                       OXA_FLASH_PROGRESS_CALLBACK progress) {
  OxaDebugPrint(kEntryMask, "Entering _OxaVarnHostIfReadFlashData\n");
  std::uint32_t flash_size = 0;
  OXA_STATUS status = FlashSize(handle, &flash_size);
  if (status != OXA_SUCCESS) return status;
  // The sum is taken in 64 bits so that it cannot wrap: offset 0xFFFFFFFC plus 8 would be 4 in 32
  // bits and pass. Once this holds, offset + done in the loop stays within 32 bits. As the chunk
  // limit is itself a multiple of 4, every chunk is whole dwords.
  if ((count & 3) != 0 || std::uint64_t{offset} + count > flash_size) return OXA_INVALID_PARAMETER;
  if (buffer == nullptr && count != 0) return OXA_INVALID_PARAMETER;
  Request request;
  if (!request.Allocate()) return OXA_STATUS_BUFFER_TOO_SMALL;
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  VARN_HW* hw = _OxaVarnHw(handle);
  for (std::uint32_t done = 0; done < count;) {
    request.Fill(0xFF);
    const std::uint32_t chunk = count - done < VARN_HI_FLASH_CHUNK ? count - done : VARN_HI_FLASH_CHUNK;
    request.Header(VARN_HI_FLASH_READ, 6);
    request.Be32(4, offset + done);
    request.Be16(8, chunk);
    request.Be16(10, 0);
    // Remembers whether this request took the ownership itself, so that ownership held by the
    // caller is never released here.
    bool taken = false;
    if (!record->FlashInfo.ReadOwnershipHeld) {
      status = OxaAcquireFlashOwnership(handle, FALSE);
      if (status != OXA_SUCCESS) {
        OxaDebugPrint(kErrorMask, "Failed to obtain flash ownership!\n");
        return status;
      }
      taken = true;
    }
    // The whole block is passed, not just the 12 request bytes, because the reply with up to 1024
    // data bytes is written back into it.
    const VARN_STATUS sent = varn_host_interface_command(hw, request.words, kRequestBytes, kReadTimeoutMs, true);
    // Released before the reply is tested, so the failure return below does not leave the flash
    // owned.
    if (taken) OxaReleaseFlashOwnership(handle);
    // The reply must be a read reply whose length (the bytes after its
    // first dword) covers the chunk: else part of the chunk would be the
    // request's filling, not flash data.
    const std::uint32_t said = ((std::uint32_t{request.Get(2)} << 3) & 0xF00u) | request.Get(1);
    if (sent != VARN_SUCCESS || (request.Get(2) & 0x0F) != 1 || request.Get(0) != VARN_HI_FLASH_READ ||
        said < kHeaderBytes - 4 + chunk) {
      OxaDebugPrint(kErrorMask, "Failed to read offset 0x%X, breaking!\n", offset);
      return VARN_OXA_FLASH_READ_FAILED;
    }
    for (std::uint32_t k = 0; k < chunk; ++k) buffer[done + k] = request.Get(kHeaderBytes + k);
    // done does not yet include this chunk, so a 4096-byte read reports 0, 25, 50 and 75.
    if (progress != nullptr) progress(Percent(done, count));
    done += chunk;
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaVarnHostIfWriteFlashData(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                        std::uint32_t count, const std::uint8_t* buffer,
                                        OXA_FLASH_PROGRESS_CALLBACK progress) {
  std::uint32_t flash_size = 0;
  OXA_STATUS status = FlashSize(handle, &flash_size);
  if (status != OXA_SUCCESS) return status;
  // Unlike the read, any byte count is accepted; the padding of the last chunk below makes that
  // possible.
  if (std::uint64_t{offset} + count > flash_size) return OXA_INVALID_PARAMETER;
  if (buffer == nullptr && count != 0) return OXA_INVALID_PARAMETER;
  Request request;
  if (!request.Allocate()) return OXA_STATUS_BUFFER_TOO_SMALL;
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  VARN_HW* hw = _OxaVarnHw(handle);
  std::uint32_t releases = 0;
  for (std::uint32_t done = 0; done < count;) {
    request.Fill(0xFF);
    const std::uint32_t chunk = count - done < VARN_HI_FLASH_CHUNK ? count - done : VARN_HI_FLASH_CHUNK;
    const std::uint32_t address = offset + done;
    request.Header(VARN_HI_FLASH_WRITE, chunk + 8);
    request.Be32(4, address);
    request.Be16(8, chunk);
    request.Be16(10, 0);
    for (std::uint32_t k = 0; k < chunk; ++k) request.Set(kHeaderBytes + k, buffer[done + k]);
    bool taken = false;
    // Ownership is taken for each chunk and given back in between, unless the caller holds write
    // ownership for the whole job.
    if (!record->FlashInfo.WriteOwnershipHeld) {
      status = OxaAcquireFlashOwnership(handle, TRUE);
      if (status != OXA_SUCCESS) return status;
      taken = true;
    }
    // The transport moves whole dwords: a chunk that does not end on one is
    // padded with 0xFF after its data (the byte count says what is written).
    const std::uint32_t length = (chunk + kHeaderBytes + 3) & ~3u;
    const VARN_STATUS sent = varn_host_interface_command(hw, request.words, length, kWriteTimeoutMs, true);
    if (taken) {
      OxaReleaseFlashOwnership(handle);
      // After every tenth release the loop sleeps 8 ms with the flash free. When the caller holds
      // the ownership nothing is released, so there is no pause.
      if (++releases % kReleasesPerPause == 0) varn_msec_delay(kWritePauseMs);
    }
    // The whole status byte must be 1 here, whereas the read masks its upper bits because they
    // carry length.
    if (sent != VARN_SUCCESS || request.Get(2) != 1) {
      OxaDebugPrint(kErrorMask, "Failed to write sector 0x%X, breaking!\n", address);
      return VARN_OXA_FLASH_WRITE_FAILED;
    }
    if (progress != nullptr) progress(Percent(done, count));
    done += chunk;
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaVarnHostIfEraseFlashRegion(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                          std::uint32_t size) {
  OxaDebugPrint(kEntryMask, "Entering _OxaVarnHostIfEraseFlashRegion\n");
  std::uint32_t flash_size = 0;
  OXA_STATUS status = FlashSize(handle, &flash_size);
  if (status != OXA_SUCCESS) return status;
  // Every sector the range touches, so that no byte of it stays unerased.
  const std::uint64_t first = offset & ~std::uint64_t{VARN_HI_FLASH_SECTOR - 1};
  const std::uint64_t end =
      (std::uint64_t{offset} + size + VARN_HI_FLASH_SECTOR - 1) & ~std::uint64_t{VARN_HI_FLASH_SECTOR - 1};
  if (end > flash_size) {
    OxaDebugPrint(kErrorMask, "Region offset: %08x + Region Size: %08x exceeded FlashSize: %08x\n", offset,
                  size, flash_size);
    return OXA_INVALID_PARAMETER;
  }
  Request request;
  if (!request.Allocate()) return OXA_STATUS_BUFFER_TOO_SMALL;
  VARN_HW* hw = _OxaVarnHw(handle);
  for (std::uint64_t address = first; address < end;) {
    // Three sectors go in one request only while more than three remain. Seven sectors are sent as
    // 3, 3, 1, and five as 3, 1, 1.
    const std::uint32_t sectors = end - address > kBigEraseSectors * VARN_HI_FLASH_SECTOR ? kBigEraseSectors : 1u;
    request.Fill(0);
    // The payload of 5 is the four address bytes plus the sector count in byte 8.
    request.Header(VARN_HI_FLASH_ERASE, 5);
    request.Be32(4, static_cast<std::uint32_t>(address));
    request.Set(8, static_cast<std::uint8_t>(sectors));
    OxaAcquireFlashOwnership(handle, TRUE);
    const VARN_STATUS sent = varn_host_interface_command(hw, request.words, kEraseRequestBytes, kEraseTimeoutMs, true);
    OxaReleaseFlashOwnership(handle);
    if (sent != VARN_SUCCESS || request.Get(2) != 1) {
      OxaDebugPrint(kErrorMask, "Failed to erase region 0x%X, breaking!\n", static_cast<std::uint32_t>(address));
      return VARN_OXA_FLASH_WRITE_FAILED;
    }
    address += std::uint64_t{sectors} * VARN_HI_FLASH_SECTOR;
    // The pause falls only between requests, not after the last one.
    if (address < end) varn_msec_delay(kErasePauseMs);
  }
  return OXA_SUCCESS;
}

// Assembles the value from bytes, lowest address in the low byte, so the result does not depend on
// the host's byte order. On failure *value is left untouched.
OXA_STATUS _OxaVarnHostIfReadFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                     std::uint32_t* value) {
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  std::uint8_t bytes[4] = {};
  const OXA_STATUS status = _OxaVarnHostIfReadFlashData(handle, offset, 4, bytes, nullptr);
  if (status != OXA_SUCCESS) return status;
  *value = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  return OXA_SUCCESS;
}

// Fetches a dword and keeps its low half, because the read loop accepts only multiples of 4. The
// range check therefore applies to four bytes from the offset.
OXA_STATUS _OxaVarnHostIfReadFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                     std::uint16_t* value) {
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t dword = 0;
  const OXA_STATUS status = _OxaVarnHostIfReadFlash32(handle, offset, &dword);
  if (status == OXA_SUCCESS) *value = static_cast<std::uint16_t>(dword);
  return status;
}

OXA_STATUS _OxaVarnHostIfReadFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                    std::uint8_t* value) {
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t dword = 0;
  const OXA_STATUS status = _OxaVarnHostIfReadFlash32(handle, offset, &dword);
  if (status == OXA_SUCCESS) *value = static_cast<std::uint8_t>(dword);
  return status;
}

// Splits the value low byte first, the mirror of the dword read, so a value written here reads
// back the same. The target bytes must already be erased.
OXA_STATUS _OxaVarnHostIfWriteFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                      std::uint32_t value) {
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                 static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  return _OxaVarnHostIfWriteFlashData(handle, offset, 4, bytes, nullptr);
}

OXA_STATUS _OxaVarnHostIfWriteFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                      std::uint16_t value) {
  const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
  return _OxaVarnHostIfWriteFlashData(handle, offset, 2, bytes, nullptr);
}

OXA_STATUS _OxaVarnHostIfWriteFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                     std::uint8_t value) {
  return _OxaVarnHostIfWriteFlashData(handle, offset, 1, &value, nullptr);
}

// Meant for two calls: with a null or short buffer it stores the needed size in *length, and the
// second call reads. On the reading path *length stays as the caller passed it, even when it is
// larger than the flash.
OXA_STATUS _OxaVarnHostIfReadFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer,
                                        std::uint32_t* length,
                                        OXA_FLASH_PROGRESS_CALLBACK progress) {
  OxaDebugPrint(kErrorMask, "Entering _OxaVarnHostIfReadFlashImage\n");
  if (length == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t flash_size = 0;
  const OXA_STATUS status = FlashSize(handle, &flash_size);
  if (status != OXA_SUCCESS) return status;
  if (buffer != nullptr && *length >= flash_size) {
    return _OxaVarnHostIfReadFlashData(handle, 0, flash_size, buffer, progress);
  }
  *length = flash_size;
  return OXA_STATUS_BUFFER_TOO_SMALL;
}

OXA_STATUS _OxaVarnHostIfWriteFlashRegion(OXA_ADAPTER_HANDLE handle, std::uint8_t* data,
                                          std::uint32_t length, std::uint32_t offset,
                                          OXA_FLASH_PROGRESS_CALLBACK progress) {
  OxaDebugPrint(kEntryMask, "Entering _OxaVarnHostIfWriteFlashRegion\n");
  std::uint32_t flash_size = 0;
  OXA_STATUS status = FlashSize(handle, &flash_size);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kRegionMask, "Flash size cannot be defined\n");
    return status;
  }
  // An empty region is refused here, although the write loop would accept a zero count and do
  // nothing.
  if (data == nullptr || length == 0 || std::uint64_t{offset} + length > flash_size) {
    OxaDebugPrint(kRegionMask, "Flash image doesn't fit flash device\n");
    return VARN_OXA_FLASH_IMAGE_BAD;
  }
  // The erase comes first because programming can only add to erased flash. If the write then
  // fails, the old contents are already gone.
  status = OxaEraseFlashRegion(handle, offset, length);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kRegionMask, "Flash region cannot be erased\n");
    return status;
  }
  status = _OxaVarnHostIfWriteFlashData(handle, offset, length, data, progress);
  if (status != OXA_SUCCESS) OxaDebugPrint(kRegionMask, "Flash region cannot be written\n");
  return status;
}
