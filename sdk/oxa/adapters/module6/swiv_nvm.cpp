// The switch family's NVM modules. Device-side routines read the NVM afresh
// through the adapter layer's flash operations; image-side routines take
// every position from the image and check it against the image's length.
#include "sdk/oxa/adapters/module6/swiv_nvm.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "sdk/oxa/adapters/module6/swiv_flash.h"
#include "sdk/oxa/adapters/module6/swiv_i.h"
#include "sdk/oxa/src/devicenvm_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

constexpr std::uint32_t kSwivNvmDebug = 0x80000;
// Pointers are stored high byte first: bytes 01 20 00 give 0x012000.
std::uint32_t SwivGet24(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
}

// Erased flash reads as all ones, so 0xFFFFFF counts as unset just as 0 does.
bool SwivPointerEmpty(std::uint32_t p) { return p == 0 || p == 0xFFFFFF; }

// A whole device module read into a buffer of its size.
OXA_STATUS SwivReadWholeModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::vector<std::uint8_t>* bytes) {
  std::uint32_t size = 0;
  OXA_STATUS status = _OxaSwivGetFlashModuleSize(handle, id, &size);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kSwivNvmDebug, "Error reading module size.\n");
    return status;
  }
  // The buffer takes the module's full size, so the checksum code can use the vector's size as its
  // length.
  bytes->assign(size, 0xFF);
  status = _OxaSwivReadFlashModule(handle, id, 0, bytes->data(), size);
  if (status != OXA_SUCCESS) OxaDebugPrint(kSwivNvmDebug, "Failed to read NVM Module %d.\n", static_cast<int>(id));
  return status;
}

}  // namespace

// ---------------------------------------------------------------------------
// Layout.

BOOLEAN _OxaSwivIsFlashModuleSupported(OXA_ADAPTER_HANDLE /*handle*/, OXA_FLASH_MODULE_ID id) {
  // The active-bank id counts as supported here, yet the read and write routines turn it away
  // themselves.
  return (id >= SWIV_MODULE_BASE && id <= SWIV_MODULE_BANK_A) || id == SWIV_MODULE_ACTIVE_BANK ? TRUE : FALSE;
}

// Gives the place of a module's pointer inside the Base Configuration, not the module's own place.
// Each record is a size byte followed by a three-byte pointer: for the MAC module the size is at
// 12 and the pointer at 13 to 15.
OXA_STATUS _OxaSwivGetFlashModulePointerOffset(OXA_ADAPTER_HANDLE /*handle*/, OXA_FLASH_MODULE_ID module,
                                               std::uint32_t* offset) {
  if (offset == nullptr) return OXA_INVALID_PARAMETER;
  switch (module) {
    case SWIV_MODULE_BASE: *offset = 0; return OXA_SUCCESS;
    case SWIV_MODULE_MAC: *offset = 13; return OXA_SUCCESS;
    case SWIV_MODULE_24: *offset = 17; return OXA_SUCCESS;
    case SWIV_MODULE_BANK_B: *offset = 25; return OXA_SUCCESS;
    case SWIV_MODULE_BANK_A: *offset = 21; return OXA_SUCCESS;
    default: return OXA_INVALID_PARAMETER;
  }
}

// The 0 for other ids is no real position, so callers settle the Base Configuration and reject
// unknown ids before they ask.
std::uint32_t _OxaSwivGetModuleSizeByteOffset(OXA_FLASH_MODULE_ID id) {
  switch (id) {
    case SWIV_MODULE_MAC: return 12;
    case SWIV_MODULE_24: return 16;
    case SWIV_MODULE_BANK_B: return 24;
    case SWIV_MODULE_BANK_A: return 20;
    default: return 0;
  }
}

// Both banks give 126, which is an offset in the Base Configuration: their checksum is kept there
// and not in the bank itself.
std::uint32_t _OxaSwivGetModuleChecksumOffset(OXA_FLASH_MODULE_ID id) {
  switch (id) {
    case SWIV_MODULE_BASE:
    case SWIV_MODULE_BANK_B:
    case SWIV_MODULE_BANK_A: return 126;
    case SWIV_MODULE_MAC: return 4094;
    case SWIV_MODULE_24: return 4;
    default: return 0;
  }
}

// Finds where a module starts in flash. The Base Configuration is fixed at 0; the others go
// through its pointers, read from the device on each call. On failure the caller's offset is left
// as it was.
OXA_STATUS _OxaSwivGetFlashModuleOffset(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint32_t* offset) {
  if (offset == nullptr) return OXA_INVALID_PARAMETER;
  if (id == SWIV_MODULE_BASE) {
    *offset = 0;
    return OXA_SUCCESS;
  }
  std::uint32_t at = 0;
  if (id < SWIV_MODULE_MAC || id > SWIV_MODULE_BANK_A ||
      _OxaSwivGetFlashModulePointerOffset(handle, id, &at) != OXA_SUCCESS) {
    OxaDebugPrint(kSwivNvmDebug, "Error: Unknown module %d\n", static_cast<int>(id));
    return OXA_INVALID_PARAMETER;
  }
  std::uint8_t b[3] = {};
  // The pointer sits at an odd offset such as 13 and is three bytes long, so it is gathered byte
  // by byte.
  for (std::uint32_t i = 0; i < 3; ++i) {
    const OXA_STATUS status = OxaReadFlash8(handle, at + i, &b[i]);
    if (status != OXA_SUCCESS) return status;
  }
  const std::uint32_t pointer = SwivGet24(b);
  // An empty pointer has a status of its own, so a caller can tell an absent module from a failed
  // read.
  if (SwivPointerEmpty(pointer)) {
    OxaDebugPrint(kSwivNvmDebug, "Pointer for module %d is empty\n", static_cast<int>(id));
    return SWIV_OXA_FLASH_REGION_EMPTY;
  }
  *offset = pointer;
  return OXA_SUCCESS;
}

// Sizes are stored as a count of units: a byte of 3 means 3 * SWIV_NVM_UNIT bytes. The Base
// Configuration is one unit and needs no flash read.
OXA_STATUS _OxaSwivGetFlashModuleSize(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint32_t* size) {
  if (size == nullptr) return OXA_INVALID_PARAMETER;
  if (id == SWIV_MODULE_BASE) {
    *size = SWIV_NVM_UNIT;
    return OXA_SUCCESS;
  }
  if (id < SWIV_MODULE_MAC || id > SWIV_MODULE_BANK_A) return OXA_INVALID_PARAMETER;
  std::uint8_t units = 0;
  const OXA_STATUS status = OxaReadFlash8(handle, _OxaSwivGetModuleSizeByteOffset(id), &units);
  if (status != OXA_SUCCESS) return status;
  // A count of 0 or 0xFF is taken as corrupt, 0xFF being what an erased byte reads as.
  if (units == 0 || units == 0xFF) {
    OxaDebugPrint(kSwivNvmDebug, "Module %d size corrupted!\n", static_cast<int>(id));
    return SWIV_OXA_POINTERS_CORRUPTED;
  }
  *size = std::uint32_t{units} * SWIV_NVM_UNIT;
  return OXA_SUCCESS;
}

bool _OxaSwivIsBankAActive(OXA_ADAPTER_HANDLE handle) {
  std::uint8_t b = 0;
  (void)OxaReadFlash8(handle, SWIV_NVM_BANK_BYTE, &b);
  // Only bit 0 decides: 0xFE selects bank A and 0xFF bank B.
  return (b & 1) == 0;
}

// The image-side twin of the size routine above: it reads the same size byte, but from the image's
// own Base Configuration, so the answer describes the image and not the device.
OXA_STATUS _OxaSwivGetFlashModuleSizeFromBuffer(OXA_ADAPTER_HANDLE /*handle*/, OXA_FLASH_MODULE_ID id,
                                                std::uint16_t* image, std::uint32_t length, std::uint32_t* size) {
  if (size == nullptr) return OXA_INVALID_PARAMETER;
  if (id == SWIV_MODULE_BASE) {
    *size = SWIV_NVM_UNIT;
    return OXA_SUCCESS;
  }
  if (id < SWIV_MODULE_MAC || id > SWIV_MODULE_BANK_A) return OXA_INVALID_PARAMETER;
  // The size byte lies in the first unit, so an image without a whole one cannot be asked.
  if (image == nullptr || length < SWIV_NVM_UNIT) return SWIV_OXA_RESOURCE_UNAVAILABLE;
  // The image comes as 16-bit words while the table offsets count bytes, hence the cast before
  // indexing.
  const std::uint8_t units = reinterpret_cast<const std::uint8_t*>(image)[_OxaSwivGetModuleSizeByteOffset(id)];
  if (units == 0 || units == 0xFF) {
    OxaDebugPrint(kSwivNvmDebug, "Module size value in Base Configuration module is corrupted!\n");
    return SWIV_OXA_POINTERS_CORRUPTED;
  }
  *size = std::uint32_t{units} * SWIV_NVM_UNIT;
  return OXA_SUCCESS;
}

// Finds a module inside a combined image and returns a pointer into that image. Nothing is copied,
// so the image must outlive the result.
OXA_STATUS _OxaSwivGetModuleFromComboImage(OXA_ADAPTER_HANDLE handle, std::uint32_t id, std::uint8_t* image,
                                           std::uint32_t length, std::uint8_t** module,
                                           std::uint32_t* module_length) {
  if (image == nullptr || module == nullptr || module_length == nullptr || id < SWIV_MODULE_BASE ||
      id > SWIV_MODULE_BANK_A) {
    return OXA_INVALID_PARAMETER;
  }
  OXA_STATUS status = OXA_SUCCESS;
  if (length < SWIV_NVM_UNIT) {
    OxaDebugPrint(kSwivNvmDebug, "Given image is too small!\n");
    status = SWIV_OXA_FLASH_IMAGE_BAD;
  }
  std::uint32_t size = 0;
  if (status == OXA_SUCCESS) {
    status = _OxaSwivGetFlashModuleSizeFromBuffer(handle, id, reinterpret_cast<std::uint16_t*>(image), length, &size);
    if (status != OXA_SUCCESS) OxaDebugPrint(kSwivNvmDebug, "Failed to get module %d from buffer!\n", static_cast<int>(id));
  }
  // The Base Configuration opens the image, so no pointer is followed for it.
  if (status == OXA_SUCCESS && id == SWIV_MODULE_BASE) {
    *module = image;
    *module_length = size;
    return OXA_SUCCESS;
  }
  if (status == OXA_SUCCESS) {
    std::uint32_t at = 0;
    (void)_OxaSwivGetFlashModulePointerOffset(handle, id, &at);
    // The pointer bytes belong to the first unit, which the length check above has shown to be
    // present.
    const std::uint32_t pointer = SwivGet24(image + at);
    // Here the length is set to 0 but the module pointer is left alone, so callers must go by the
    // status or the length.
    if (SwivPointerEmpty(pointer)) {
      *module_length = 0;
      OxaDebugPrint(kSwivNvmDebug, "Pointer for module %d is empty\n", static_cast<int>(id));
      status = SWIV_OXA_FLASH_REGION_EMPTY;
    } else if (std::uint64_t{pointer} + size <= length) {
      *module = image + pointer;
      *module_length = size;
      return OXA_SUCCESS;
    } else if (id == SWIV_MODULE_BANK_B && pointer < length) {
      // A bank B cut short by the image's end is taken as far as it goes.
      *module = image + pointer;
      *module_length = length - pointer;
      return OXA_SUCCESS;
    } else {
      *module_length = 0;
      OxaDebugPrint(kSwivNvmDebug, "Corrupted image detected! ModuleOffset + ModuleSize exceeds buffer size\n");
      status = SWIV_OXA_FLASH_IMAGE_BAD;
    }
  }
  // Just the failures arrive here; each success has returned from its own branch.
  OxaDebugPrint(kSwivNvmDebug, "Error: _OxaSwivGetModuleFromComboImage returned %x\n", status);
  return status;
}

// Reads part of a module, with offset counted from the module's start. Requests running past the
// module's end are shortened, while an offset at or beyond the end is refused.
OXA_STATUS _OxaSwivReadFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint32_t offset,
                                   std::uint8_t* buffer, std::uint32_t length) {
  if (buffer == nullptr || !_OxaSwivIsFlashModuleSupported(handle, id) || id == SWIV_MODULE_ACTIVE_BANK) {
    return OXA_INVALID_PARAMETER;
  }
  std::uint32_t size = 0;
  OXA_STATUS status = _OxaSwivGetFlashModuleSize(handle, id, &size);
  // A size that cannot be read is reported as an invalid parameter as well, so the original status
  // does not reach the caller.
  if (status != OXA_SUCCESS || offset >= size) return OXA_INVALID_PARAMETER;
  // Fills the whole requested length before it is cut, so the bytes beyond the module's end come
  // back as 0xFF, like erased flash.
  std::memset(buffer, 0xFF, length);
  // The subtraction cannot go below zero, since offset < size was checked above. For a module of
  // 0x1000 bytes, a request for 0x200 at 0xF00 is cut to 0x100.
  if (length > size - offset) {
    length = size - offset;
    OxaDebugPrint(kSwivNvmDebug, "Warning: Requested Offset+BufferSize overlaps module size.\nRead size reduced to %d\n",
                  static_cast<int>(length));
  }
  std::uint32_t module_offset = 0;
  status = _OxaSwivGetFlashModuleOffset(handle, id, &module_offset);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kSwivNvmDebug, "Failed to obtain module offset for module %d\n", static_cast<int>(id));
  } else {
    OxaDebugPrint(kSwivNvmDebug, "Requested to read Module=%d of size=0x%X from offset=0x%X\n", static_cast<int>(id),
                  size, module_offset);
    std::uint32_t flash_size = 0;
    // The module's pointer and size come from flash contents, so the region is also held against
    // the real flash size. The sum is taken in 64 bits so that it cannot wrap.
    if (OxaGetFlashSize(handle, &flash_size) != OXA_SUCCESS ||
        std::uint64_t{module_offset} + offset + length > flash_size) {
      OxaDebugPrint(kSwivNvmDebug, "Error: Requested read region overlaps flash size!\n");
      status = OXA_INVALID_PARAMETER;
    } else if (length != 0) {
      // The flash read takes its length through a pointer, so it gets a copy. A request for 0
      // bytes skips the read and succeeds.
      std::uint32_t n = length;
      status = _OxaSwivReadFlashData(handle, module_offset + offset, buffer, &n, nullptr);
    }
  }
  if (status != OXA_SUCCESS) OxaDebugPrint(kSwivNvmDebug, "Error: _OxaSwivReadFlashModule returned %x\n", status);
  return status;
}

// Writes a module from its start. The offset, its sector alignment and the size are all checked
// before the flash is touched, so a refused request changes nothing.
OXA_STATUS _OxaSwivWriteFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint8_t* buffer,
                                    std::uint32_t length) {
  if (buffer == nullptr || !_OxaSwivIsFlashModuleSupported(handle, id) || id == SWIV_MODULE_ACTIVE_BANK) {
    return OXA_INVALID_PARAMETER;
  }
  std::uint32_t module_offset = 0;
  std::uint32_t size = 0;
  OXA_STATUS status = _OxaSwivGetFlashModuleOffset(handle, id, &module_offset);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kSwivNvmDebug, "ERROR: Could not get flash module offset.\n");
  } else if ((module_offset % SWIV_FLASH_SECTOR) != 0) {
    // The erase takes whole sectors: it would take a neighbour's bytes.
    OxaDebugPrint(kSwivNvmDebug, "Module %d at 0x%x does not start a sector.\n", static_cast<int>(id), module_offset);
    status = SWIV_OXA_POINTERS_CORRUPTED;
  } else if ((status = _OxaSwivGetFlashModuleSize(handle, id, &size)) == OXA_SUCCESS) {
    // A shorter buffer is accepted, and just its own length is handed to the write.
    if (length > size) {
      OxaDebugPrint(kSwivNvmDebug, "Module too big for module area.\n");
      status = SWIV_OXA_IMAGE_TOO_LARGE;
    } else {
      OxaDebugPrint(kSwivNvmDebug, "Upgrading NVM module %d\n", static_cast<int>(id));
      status = OxaWriteFlashRegion(handle, buffer, length, module_offset, nullptr);
    }
  }
  if (status != OXA_SUCCESS) OxaDebugPrint(kSwivNvmDebug, "Error: _OxaSwivWriteFlashModule returned %x\n", status);
  return status;
}

// ---------------------------------------------------------------------------
// Checksums.

OXA_STATUS _OxaSwivGetChecksumAreaSize(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint32_t* size) {
  if (id == SWIV_MODULE_BASE) {
    *size = 126;
    return OXA_SUCCESS;
  }
  if (id >= SWIV_MODULE_MAC && id <= SWIV_MODULE_BANK_A) return _OxaSwivGetFlashModuleSize(handle, id, size);
  return SWIV_OXA_MODULE_NOT_FOR_DEVICE;
}

// Sums the module's bytes into 16 bits and adds a fixed base. The area's size is read from the
// device, so the bytes must be laid out like the module the device describes, and a shorter buffer
// is refused.
OXA_STATUS _OxaSwivCalculateModuleChecksum(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                           const std::uint8_t* bytes, std::uint32_t length, std::uint16_t* checksum) {
  if (bytes == nullptr || checksum == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t area = 0;
  const OXA_STATUS status = _OxaSwivGetChecksumAreaSize(handle, id, &area);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kSwivNvmDebug, "Could not get checksum area size.\n");
    return status;
  }
  if (length < area) {
    OxaDebugPrint(kSwivNvmDebug, "Buffer too small.\n");
    return SWIV_OXA_FLASH_IMAGE_BAD;
  }
  const std::uint32_t skip = _OxaSwivGetModuleChecksumOffset(id);
  // A bank has no checksum word of its own: offset 126 there is ordinary content and must be
  // counted. The MAC module and module 24 do hold theirs inside the summed area, so it is left
  // out.
  const bool own_word = id != SWIV_MODULE_BANK_A && id != SWIV_MODULE_BANK_B;
  std::uint16_t sum = 0;
  for (std::uint32_t i = 0; i < area; ++i) {
    if (own_word && (i == skip || i == skip + 1)) continue;
    // The sum wraps at 16 bits: 0xFFFF plus a byte of 2 gives 0x0001.
    sum = static_cast<std::uint16_t>(sum + bytes[i]);
  }
  *checksum = static_cast<std::uint16_t>(sum + SWIV_NVM_CHECKSUM_BASE);
  return OXA_SUCCESS;
}

// Computes a checksum from what is in flash now; it does not read the stored word for comparison.
// The Base Configuration and a bank share one checksum, so asking for either reads both modules.
OXA_STATUS _OxaSwivGetModuleChecksum(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint16_t* checksum) {
  if (checksum == nullptr) return OXA_INVALID_PARAMETER;
  const auto one = [handle](OXA_FLASH_MODULE_ID m, std::uint16_t* out) {
    std::vector<std::uint8_t> bytes;
    OXA_STATUS status = SwivReadWholeModule(handle, m, &bytes);
    if (status != OXA_SUCCESS) return status;
    status = _OxaSwivCalculateModuleChecksum(handle, m, bytes.data(), static_cast<std::uint32_t>(bytes.size()), out);
    if (status != OXA_SUCCESS) OxaDebugPrint(kSwivNvmDebug, "Failed to calculate checksum.\n");
    return status;
  };
  std::uint16_t own = 0;
  OXA_STATUS status = one(id, &own);
  if (status != OXA_SUCCESS) return status;
  // Zero stands for no partner, which is how the MAC module and module 24 end up with their own
  // sum alone.
  OXA_FLASH_MODULE_ID partner = 0;
  // The Base Configuration is joined with whichever bank is active, so the result depends on the
  // bank byte in flash. A bank asked for by id is joined with the Base Configuration whether or
  // not it is active.
  if (id == SWIV_MODULE_BASE) partner = _OxaSwivIsBankAActive(handle) ? SWIV_MODULE_BANK_A : SWIV_MODULE_BANK_B;
  if (id == SWIV_MODULE_BANK_A || id == SWIV_MODULE_BANK_B) partner = SWIV_MODULE_BASE;
  if (partner != 0) {
    std::uint16_t other = 0;
    status = one(partner, &other);
    if (status != OXA_SUCCESS) return status;
    // Both sums already include SWIV_NVM_CHECKSUM_BASE; the joining constant is added once on top,
    // again modulo 0x10000.
    own = static_cast<std::uint16_t>(own + other + SWIV_NVM_CHECKSUM_JOIN);
  }
  *checksum = own;
  return OXA_SUCCESS;
}

// Computes a module's checksum and stores it in flash. The stored word is not part of the sum, so
// writing it leaves the sum unchanged and a second run gives the same value.
OXA_STATUS _OxaSwivUpdateFlashModuleChecksum(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id) {
  if (id < SWIV_MODULE_BASE || id > SWIV_MODULE_BANK_A) return OXA_INVALID_PARAMETER;
  std::uint16_t checksum = 0;
  OXA_STATUS status = _OxaSwivGetModuleChecksum(handle, id, &checksum);
  if (status != OXA_SUCCESS) return status;
  // A bank's checksum goes into the Base Configuration, so that is the module to read, patch and
  // write back.
  const OXA_FLASH_MODULE_ID holder = id == SWIV_MODULE_MAC || id == SWIV_MODULE_24 ? id : SWIV_MODULE_BASE;
  std::vector<std::uint8_t> bytes;
  // The whole module is read first because the write below puts back a full unit: the bytes around
  // the checksum have to be restored with it.
  status = SwivReadWholeModule(handle, holder, &bytes);
  if (status != OXA_SUCCESS) return status;
  const std::uint32_t at = _OxaSwivGetModuleChecksumOffset(holder);
  // Stored low byte first: 0x1234 puts 0x34 at the offset and 0x12 after it.
  bytes[at] = static_cast<std::uint8_t>(checksum);
  bytes[at + 1] = static_cast<std::uint8_t>(checksum >> 8);
  if (id == SWIV_MODULE_BANK_A || id == SWIV_MODULE_BANK_B) {
    status = _OxaSwivWriteFlashModule(handle, SWIV_MODULE_BASE, bytes.data(), SWIV_NVM_UNIT);
  } else {
    std::uint32_t offset = 0;
    status = _OxaSwivGetFlashModuleOffset(handle, holder, &offset);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kSwivNvmDebug, "Failed to get flash module %d offset.\n", static_cast<int>(id));
      return status;
    }
    // Just the first unit is written back, however many units the module has.
    status = OxaWriteFlashRegion(handle, bytes.data(), SWIV_NVM_UNIT, offset, nullptr);
  }
  if (status != OXA_SUCCESS) OxaDebugPrint(kSwivNvmDebug, "Failed to write module %d checksum.\n", static_cast<int>(id));
  return status;
}

OXA_STATUS _OxaSwivUpdateEepromChecksum(OXA_ADAPTER_HANDLE handle) {
  // The banks need no entry of their own, because the Base Configuration's checksum takes in the
  // active one. A failure ends the loop, and modules handled before it keep their new checksums.
  for (OXA_FLASH_MODULE_ID id : {SWIV_MODULE_BASE, SWIV_MODULE_MAC, SWIV_MODULE_24}) {
    const OXA_STATUS status = _OxaSwivUpdateFlashModuleChecksum(handle, id);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kSwivNvmDebug, "Error updating module %d checksum.\n", static_cast<int>(id));
      return status;
    }
  }
  return OXA_SUCCESS;
}

// Recomputes each checksum and compares it with the stored word, stopping at the first error or
// mismatch. A mismatch on the Base Configuration can also come from the active bank, whose bytes
// are in the same sum.
OXA_STATUS _OxaSwivVerifyEepromChecksum(OXA_ADAPTER_HANDLE handle) {
  for (OXA_FLASH_MODULE_ID id : {SWIV_MODULE_BASE, SWIV_MODULE_MAC, SWIV_MODULE_24}) {
    std::uint16_t computed = 0;
    OXA_STATUS status = _OxaSwivGetModuleChecksum(handle, id, &computed);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kSwivNvmDebug, "Error getting module %d checksum.\n", static_cast<int>(id));
      return status;
    }
    std::uint32_t offset = 0;
    status = _OxaSwivGetFlashModuleOffset(handle, id, &offset);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kSwivNvmDebug, "Error getting module %d offset.\n", static_cast<int>(id));
      return status;
    }
    std::uint16_t stored = 0;
    // The checksum offset counts from the module's start, so the module's flash offset is added to
    // reach the stored word.
    status = OxaReadFlash16(handle, offset + _OxaSwivGetModuleChecksumOffset(id), &stored);
    if (status != OXA_SUCCESS) return status;
    if (stored != computed) {
      OxaDebugPrint(kSwivNvmDebug, "Checksum verification for module %d failed.\n", static_cast<int>(id));
      return SWIV_OXA_FLASH_IMAGE_BAD;
    }
  }
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// ETrackId and version.

OXA_STATUS _OxaSwivReadETrackId(OXA_ADAPTER_HANDLE handle, std::uint32_t* value) {
  OxaDebugPrint(SWIV_DEBUG_MODULE_ENTRY, "Entering %s\n", "_OxaSwivReadETrackId");
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  const OXA_STATUS status = OxaReadFlash32(handle, SWIV_NVM_ETRACK_OFFSET, value);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kSwivNvmDebug, "%s: Error reading ETrackId: 0x%08x\n", "_OxaSwivReadETrackId", status);
    *value = SWIV_NVM_ETRACK_UNREAD;
  }
  return status;
}

// Chooses between programming the id in place and rewriting the sector, depending on which bits
// have to change.
OXA_STATUS _OxaSwivWriteETrackId(OXA_ADAPTER_HANDLE handle, std::uint32_t value) {
  const char* const me = "_OxaSwivWriteETrackId";
  OxaDebugPrint(SWIV_DEBUG_MODULE_ENTRY, "Entering %s\n", me);
  std::uint32_t old = 0;
  OXA_STATUS status = OxaReadFlash32(handle, SWIV_NVM_ETRACK_OFFSET, &old);
  // True when the new value needs no bit that is now 0. From 0x80001234, writing 0x80001230 only
  // clears a bit, while 0x80001235 has to raise bit 0 and takes the other branch.
  if (status == OXA_SUCCESS && (old & value) == value) {
    // Programming only clears bits: in place.
    status = OxaWriteFlash32(handle, SWIV_NVM_ETRACK_OFFSET, value);
  } else if (status == OXA_SUCCESS) {
    // Bits to raise: the Base Configuration sector is erased and rewritten.
    std::vector<std::uint8_t> base(SWIV_NVM_UNIT);
    std::uint32_t length = SWIV_NVM_UNIT;
    // The sector's other contents must be in memory before the erase. If this read fails, nothing
    // is written and the flash stays as it was.
    status = _OxaSwivReadFlashData(handle, 0, base.data(), &length, nullptr);
    if (status == OXA_SUCCESS) {
      // The id is laid down low byte first: 0x80001235 becomes 35 12 00 80.
      for (int i = 0; i < 4; ++i) base[SWIV_NVM_ETRACK_OFFSET + i] = static_cast<std::uint8_t>(value >> (8 * i));
      status = OxaWriteFlashRegion(handle, base.data(), SWIV_NVM_UNIT, 0, nullptr);
    }
  }
  if (status != OXA_SUCCESS) OxaDebugPrint(kSwivNvmDebug, "%s: Error writing ETrackId: 0x%08x\n", me, status);
  return status;
}

// Builds the version text from the word at offset 4. The caller's buffer must hold 64 bytes, the
// limit given to snprintf; on a failed read the text is left untouched.
OXA_STATUS _OxaSwivGetNvmVersionString(OXA_ADAPTER_HANDLE handle, char* text) {
  if (text == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t word = 0;
  const OXA_STATUS status = OxaReadFlash32(handle, 4, &word);
  if (status != OXA_SUCCESS) return status;
  const unsigned b5 = (word >> 8) & 0xFF;
  const unsigned b6 = (word >> 16) & 0xFF;
  const unsigned b7 = word >> 24;
  // The middle bytes are printed out of order, and just the low digit of b5 is used: the word
  // 0x30021500 gives 02.30.5.
  std::snprintf(text, 64, "%.02x.%02x.%.01x", b6, b7, b5 & 0x0F);
  return OXA_SUCCESS;
}

// The id has a fixed place, so no pointer is followed and no adapter handle is needed.
OXA_STATUS _OxaSwivGetETrackIdOffset(std::uint32_t* offset) {
  if (offset == nullptr) return OXA_INVALID_PARAMETER;
  *offset = SWIV_NVM_ETRACK_OFFSET;
  return OXA_SUCCESS;
}
