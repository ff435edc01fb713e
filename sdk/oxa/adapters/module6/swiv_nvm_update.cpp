// The switch family's NVM image update and verification. An update keeps the
// device's module layout, active-bank selection and MAC addresses, never
// writes the bank in use, and moves the active bank only after its module is
// written whole.
#include <cstring>
#include <vector>

#include "sdk/oxa/adapters/module6/swiv_flash.h"
#include "sdk/oxa/adapters/module6/swiv_i.h"
#include "sdk/oxa/adapters/module6/swiv_nvm.h"
#include "sdk/oxa/src/devicenvm_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

constexpr std::uint32_t kSwivUpdateDebug = 0x80000;
// The ranges cover bytes 8-79 and 92-123 of the MAC module. SwivSkippedInVerify leaves out the
// same bytes, so a change here needs the same change there, or a correct update would fail
// verification.
constexpr std::uint32_t kSwivUpdateMacRanges[2][2] = {{8, 9}, {92, 4}};  // first byte, 8-byte entries

// Stores the low 24 bits, high byte first, as the module pointers are kept: 0x012000 becomes 01 20
// 00. Bits 24-31 of the value are dropped.
void SwivPut24Be(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 16);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v);
}

// Tells which bytes may differ between image and device after a good update: checksums, which are
// computed anew, the MAC addresses, which stay the device's, and the active-bank selection. The
// index counts from the start of the module, not of the image.
bool SwivSkippedInVerify(std::uint32_t id, std::uint32_t i) {
  switch (id) {
    case SWIV_MODULE_BASE:
      return i == 126 || i == 127 || i == 1 || i == 2 || i == 3 || i == SWIV_NVM_BANK_BYTE;
    case SWIV_MODULE_BANK_B:
      return i == 126 || i == 127;
    case SWIV_MODULE_MAC:
      return i == 4094 || i == 4095 || (i >= 8 && i < 80) || (i >= 92 && i < 124);
    case SWIV_MODULE_24:
      return i == 4 || i == 5;
    default:
      return false;
  }
}

}  // namespace

// Replaces the layout fields of a Base Configuration buffer with the device's own, so that writing
// it cannot point the device at places where its modules do not lie. Flash is only read here. On a
// failure the buffer may already be partly changed and must not be written.
OXA_STATUS _OxaSwivPreserveModulePointers(OXA_ADAPTER_HANDLE handle, std::uint8_t* base) {
  std::uint8_t device_bank = 0;
  OXA_STATUS status = OxaReadFlash8(handle, SWIV_NVM_BANK_BYTE, &device_bank);
  if (status != OXA_SUCCESS) return status;
  // Bit 0 comes from the device and the other seven from the buffer: 0x40 in the buffer and 0x01
  // on the device give 0x41.
  base[SWIV_NVM_BANK_BYTE] = static_cast<std::uint8_t>((base[SWIV_NVM_BANK_BYTE] & ~1u) | (device_bank & 1u));
  // Both banks are included, not just the one in use, since the bank update finds the idle bank
  // through its pointer.
  for (OXA_FLASH_MODULE_ID id : {SWIV_MODULE_MAC, SWIV_MODULE_24, SWIV_MODULE_BANK_A, SWIV_MODULE_BANK_B}) {
    std::uint32_t offset = 0;
    status = _OxaSwivGetFlashModuleOffset(handle, id, &offset);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kSwivUpdateDebug, "Failed to obtain module offset for module %d\n", static_cast<int>(id));
      return status;
    }
    std::uint32_t at = 0;
    status = _OxaSwivGetFlashModulePointerOffset(handle, id, &at);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kSwivUpdateDebug, "Failed to obtain module pointer for module %d\n", static_cast<int>(id));
      return status;
    }
    SwivPut24Be(base + at, offset);
  }
  // Bytes 1-3 hold the address of the active bank and have to agree with bit 0 of byte 11, which
  // was also taken from the device.
  for (std::uint32_t i = 1; i <= 3; ++i) {
    status = OxaReadFlash8(handle, i, &base[i]);
    if (status != OXA_SUCCESS) return status;
  }
  return OXA_SUCCESS;
}

// Copies the device's MAC addresses into the image in place and renews the MAC module's checksum
// there. The image's own pointer says where to write, the device's pointer where to read; the two
// may differ. At least 16 bytes are needed because the pointer sits in bytes 13-15.
OXA_STATUS _OxaSwivPreserveMacAddresses(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t length) {
  if (image == nullptr || length < 16) {
    OxaDebugPrint(kSwivUpdateDebug, "Module pointer points outside Buffer size boundry.\n");
    return SWIV_OXA_FLASH_IMAGE_BAD;
  }
  const std::uint32_t in_image = std::uint32_t{image[13]} << 16 | std::uint32_t{image[14]} << 8 | image[15];
  // Offset 0 belongs to the Base Configuration module, so a zero pointer can only mean that the
  // image has no MAC module.
  if (in_image == 0) {
    OxaDebugPrint(kSwivUpdateDebug, "Pointer for module %d is empty\n", 23);
    return SWIV_OXA_FLASH_REGION_EMPTY;
  }
  std::uint32_t size = 0;
  OXA_STATUS status = _OxaSwivGetFlashModuleSize(handle, SWIV_MODULE_MAC, &size);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kSwivUpdateDebug, "Error reading module size.\n");
    return status;
  }
  // The sum is formed in 64 bits so that a large size cannot wrap past the test. The size is the
  // one the device reports, not one taken from the image.
  if (std::uint64_t{in_image} + size > length) {
    OxaDebugPrint(kSwivUpdateDebug, "Module pointer points outside Buffer size boundry.\n");
    return SWIV_OXA_FLASH_IMAGE_BAD;
  }
  // The device's own MAC module, found by the device's own pointer.
  std::uint32_t on_device = 0;
  status = _OxaSwivGetFlashModuleOffset(handle, SWIV_MODULE_MAC, &on_device);
  if (status != OXA_SUCCESS) return status;
  for (const auto& range : kSwivUpdateMacRanges) {
    for (std::uint32_t k = 0; k < range[1]; ++k) {
      // Entries start at 8, 16 and so on to 72, then at 92, 100, 108 and 116. Each is read as two
      // 32-bit words.
      const std::uint32_t at = range[0] + 8 * k;
      for (std::uint32_t half = 0; half < 8; half += 4) {
        std::uint32_t v = 0;
        status = OxaReadFlash32(handle, on_device + at + half, &v);
        if (status != OXA_SUCCESS) return status;
        // The word is unpacked lowest byte first: 0x44332211 is stored as 11 22 33 44.
        for (int b = 0; b < 4; ++b) image[in_image + at + half + b] = static_cast<std::uint8_t>(v >> (8 * b));
      }
    }
  }
  // This has to follow the copy, as the image's stored checksum was made over the addresses just
  // replaced. The result goes into the module's last two bytes, low byte first.
  std::uint16_t checksum = 0;
  status = _OxaSwivCalculateModuleChecksum(handle, SWIV_MODULE_MAC, image + in_image, size, &checksum);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kSwivUpdateDebug, "Failed to calculate module checksum.\n");
    return status;
  }
  image[in_image + 4094] = static_cast<std::uint8_t>(checksum);
  image[in_image + 4095] = static_cast<std::uint8_t>(checksum >> 8);
  return OXA_SUCCESS;
}

// Switches banks by reading the whole Base Configuration module, changing the selection bit and
// the active-bank address in memory, and writing all 4096 bytes back. Both fields change in one
// region write, and an error before that write leaves the flash as it was.
OXA_STATUS _OxaSwivSetActiveBank(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id) {
  std::vector<std::uint8_t> base(SWIV_NVM_UNIT);
  OXA_STATUS status = _OxaSwivReadFlashModule(handle, SWIV_MODULE_BASE, 0, base.data(), SWIV_NVM_UNIT);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kSwivUpdateDebug, "Failed to read Base Configuration Module.\n");
    return status;
  }
  // Every id other than bank A takes the bank B branch, so callers must pass one of the two banks.
  if (id == SWIV_MODULE_BANK_A) {
    base[SWIV_NVM_BANK_BYTE] &= static_cast<std::uint8_t>(~1u);
  } else {
    base[SWIV_NVM_BANK_BYTE] |= 1;
  }
  std::uint32_t offset = 0;
  status = _OxaSwivGetFlashModuleOffset(handle, id, &offset);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kSwivUpdateDebug, "Failed to change active bank address.\n");
    return status;
  }
  // The address goes into bytes 1-3; byte 0 is not part of it and keeps its value.
  SwivPut24Be(base.data() + 1, offset);
  status = OxaWriteFlashRegion(handle, base.data(), SWIV_NVM_UNIT, 0, nullptr);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kSwivUpdateDebug, "Failed to write Base Configuration Module with new pointers.\n");
  }
  return status;
}

// Writes one module and brings the selection and checksum into line with it. Each stage runs only
// while status is still success, so the first failure skips the rest and reaches the final log
// line. The order is fixed: write the module, switch the bank, then compute the checksum.
OXA_STATUS _OxaSwivUpdateFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint32_t offset,
                                     std::uint8_t* buffer, std::uint32_t length) {
  OXA_STATUS status = OXA_SUCCESS;
  std::vector<std::uint8_t> merged;
  std::uint8_t* data = buffer;
  std::uint32_t size = 0;
  if (id < SWIV_MODULE_BASE || id > SWIV_MODULE_BANK_A || buffer == nullptr) {
    OxaDebugPrint(kSwivUpdateDebug, "Error: Not supported module: %d.\n", static_cast<int>(id));
    return OXA_INVALID_PARAMETER;
  }
  // The bank in use is refused, because a write that broke off would leave the device without a
  // whole active bank.
  const bool bank_a = _OxaSwivIsBankAActive(handle);
  if ((id == SWIV_MODULE_BANK_A && bank_a) || (id == SWIV_MODULE_BANK_B && !bank_a)) {
    OxaDebugPrint(kSwivUpdateDebug, "Error: Trying to overwrite active bank.\n");
    status = SWIV_OXA_FLASH_WRITE_FAILED;
  }
  if (status == OXA_SUCCESS) {
    status = _OxaSwivGetFlashModuleSize(handle, id, &size);
    if (status != OXA_SUCCESS) OxaDebugPrint(kSwivUpdateDebug, "Error reading module size.\n");
  }
  // Subtracting after the offset test avoids the wrap that offset + length could have. With size
  // 4096 and offset 4000, a length of 96 passes and 97 is refused.
  if (status == OXA_SUCCESS && (offset >= size || length > size - offset)) {
    OxaDebugPrint(kSwivUpdateDebug, "Error: Requested Offset+BufferSize overlaps module size.\n");
    status = SWIV_OXA_FLASH_IMAGE_BAD;
  }
  // A write that starts inside the module is turned into a whole-module write: the present content
  // is read, the new bytes are laid over it and length becomes the module size. If the read fails,
  // the merge still happens in memory, but status keeps it from being written.
  if (status == OXA_SUCCESS && offset > 0) {
    merged.assign(size, 0xFF);
    status = _OxaSwivReadFlashModule(handle, id, 0, merged.data(), size);
    if (status != OXA_SUCCESS) OxaDebugPrint(kSwivUpdateDebug, "Error reading module %d.\n", static_cast<int>(id));
    std::memcpy(merged.data() + offset, buffer, length);
    data = merged.data();
    length = size;
  }
  // With offset 0, data is the caller's own buffer, so the device's pointers are put straight into
  // it. A caller that still needs its original pointers has to pass a copy.
  if (status == OXA_SUCCESS && id == SWIV_MODULE_BASE) {
    status = _OxaSwivPreserveModulePointers(handle, data);
    if (status != OXA_SUCCESS) OxaDebugPrint(kSwivUpdateDebug, "Could not preserve modules pointers.\n");
  }
  if (status == OXA_SUCCESS) {
    status = _OxaSwivWriteFlashModule(handle, id, data, length);
    if (status != OXA_SUCCESS) OxaDebugPrint(kSwivUpdateDebug, "Error writing module %d.\n", static_cast<int>(id));
  }
  // The switch waits for a successful write, so after a failed one the device keeps using the old
  // bank.
  if (status == OXA_SUCCESS && (id == SWIV_MODULE_BANK_A || id == SWIV_MODULE_BANK_B)) {
    status = _OxaSwivSetActiveBank(handle, id);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kSwivUpdateDebug, "Error switching active module to %d.\n", static_cast<int>(id));
    }
  }
  // The combined checksum covers Base Configuration bytes and the active bank, both of which the
  // switch has just changed; computed earlier, it would describe the old bank.
  if (status == OXA_SUCCESS) {
    status = _OxaSwivUpdateFlashModuleChecksum(handle, id);
    if (status != OXA_SUCCESS) OxaDebugPrint(kSwivUpdateDebug, "Error updating module %d checksum.\n", static_cast<int>(id));
  }
  if (status != OXA_SUCCESS) OxaDebugPrint(kSwivUpdateDebug, "Error: _OxaSwivUpdateFlashModule returned %x\n", status);
  return status;
}

// Checks the image's stored checksums for the Base Configuration module, joined with bank A, and
// for module 24. The MAC module and bank B are not checked here. The image is only read, and the
// first problem ends the check.
OXA_STATUS _OxaSwivValidateNvmImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t length) {
  if (image == nullptr || length <= SWIV_NVM_BANK_BYTE) return SWIV_OXA_FLASH_IMAGE_BAD;
  // The combined checksum below is always formed with bank A, which would be the wrong bank for an
  // image that selects B.
  if ((image[SWIV_NVM_BANK_BYTE] & 1) != 0) {
    OxaDebugPrint(kSwivUpdateDebug, "Error: Images with active bank B are not supported\n");
    return SWIV_OXA_FLASH_IMAGE_BAD;
  }
  for (OXA_FLASH_MODULE_ID id : {SWIV_MODULE_BASE, SWIV_MODULE_24}) {
    std::uint8_t* module = nullptr;
    std::uint32_t module_length = 0;
    OXA_STATUS status = _OxaSwivGetModuleFromComboImage(handle, id, image, length, &module, &module_length);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kSwivUpdateDebug, "Error: Problem getting module %x from file\n", id);
      return status;
    }
    std::uint16_t checksum = 0;
    status = _OxaSwivCalculateModuleChecksum(handle, id, module, module_length, &checksum);
    // The Base Configuration checksum also covers the bank. With byte sums 0x1000 and 0x2000 the
    // parts are 0xCABA and 0xDABA; adding them and 0x4546 gives 0xEABA in 16 bits, which is 0xBABA
    // + 0x3000.
    if (status == OXA_SUCCESS && id == SWIV_MODULE_BASE) {
      std::uint8_t* bank = nullptr;
      std::uint32_t bank_length = 0;
      status = _OxaSwivGetModuleFromComboImage(handle, SWIV_MODULE_BANK_A, image, length, &bank, &bank_length);
      std::uint16_t bank_checksum = 0;
      if (status == OXA_SUCCESS) {
        status = _OxaSwivCalculateModuleChecksum(handle, SWIV_MODULE_BANK_A, bank, bank_length, &bank_checksum);
      }
      // After a failure this sum has no meaning, but the status test that follows returns before
      // it is compared.
      checksum = static_cast<std::uint16_t>(checksum + bank_checksum + SWIV_NVM_CHECKSUM_JOIN);
    }
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kSwivUpdateDebug, "Failed to calculate checksum.\n");
      return status;
    }
    const std::uint32_t at = _OxaSwivGetModuleChecksumOffset(id);
    // Checksums are stored low byte first, unlike the big-endian module pointers.
    const std::uint16_t stored = static_cast<std::uint16_t>(module[at] | module[at + 1] << 8);
    if (stored != checksum) {
      OxaDebugPrint(kSwivUpdateDebug, "Module %x checksum verification in NVM file failed.\n", id);
      return SWIV_OXA_FLASH_IMAGE_BAD;
    }
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaSwivValidateImageForUpdate(OXA_ADAPTER_HANDLE handle, std::uint32_t /*flags*/, std::uint8_t* image,
                                          std::uint32_t length) {
  return _OxaSwivValidateNvmImage(handle, image, length);
}

// Updates the device module by module, from 22 to 26, stopping at the first error; modules already
// written stay written. The image is changed in place when MAC addresses are preserved. Progress
// starts at 0 and reaches the final 100 only on success.
OXA_STATUS _OxaSwivWriteSharedFlashImageEx(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t length,
                                           std::uint32_t flags, OXA_FLASH_PROGRESS_CALLBACK progress) {
  if (progress != nullptr) progress(0);
  OXA_STATUS status = OXA_SUCCESS;
  if ((flags & SWIV_IMAGE_NO_VALIDATION) == 0) {
    status = OxaValidateImageForUpdate(handle, 0, image, length);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kSwivUpdateDebug, "Error: NVM image file verification failed\n");
    }
  }
  for (OXA_FLASH_MODULE_ID id = SWIV_MODULE_BASE; status == OXA_SUCCESS && id <= SWIV_MODULE_BANK_A; ++id) {
    if ((flags & SWIV_IMAGE_SKIP_MODULE_24) != 0 && id == SWIV_MODULE_24) {
      OxaDebugPrint(kSwivUpdateDebug, "Skipping update of module %x\n", id);
      continue;
    }
    // The selection is read again for each module because a bank update moves it. Starting on A,
    // bank B is written and made active, which frees A to be written next; starting on B, only A
    // is written. Both ways end on bank A, the one _OxaSwivVerifyNvm requires.
    const bool bank_a = _OxaSwivIsBankAActive(handle);
    if ((id == SWIV_MODULE_BANK_A && bank_a) || (id == SWIV_MODULE_BANK_B && !bank_a)) continue;
    // The addresses must be in the image before the module is taken from it and written, or the
    // device would lose its own.
    if (id == SWIV_MODULE_MAC && (flags & SWIV_IMAGE_KEEP_IMAGE_MACS) == 0) {
      status = _OxaSwivPreserveMacAddresses(handle, image, length);
      if (status != OXA_SUCCESS) {
        OxaDebugPrint(kSwivUpdateDebug, "Error: Problem preserving mac addresses\n");
        break;
      }
    }
    std::uint8_t* module = nullptr;
    std::uint32_t module_length = 0;
    status = _OxaSwivGetModuleFromComboImage(handle, id, image, length, &module, &module_length);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kSwivUpdateDebug, "Error: Problem getting module %x from file\n", id);
      break;
    }
    // The module update puts the device's pointers into the Base
    // Configuration bytes it is given; the image's own must stay, as the
    // later modules are found in the image by them.
    std::vector<std::uint8_t> base_copy;
    if (id == SWIV_MODULE_BASE) {
      base_copy.assign(module, module + module_length);
      module = base_copy.data();
    }
    status = OxaUpdateFlashModule(handle, id, module, module_length);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kSwivUpdateDebug, "Error: Problem updating module %x\n", id);
      break;
    }
    // Modules 22 to 26 report 20, 40, 60, 80 and 100 percent. A skipped module reports nothing, so
    // the values can jump.
    if (progress != nullptr) progress((id - 21) * 100 / 5);
  }
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kSwivUpdateDebug, "Error: _OxaSwivWriteSharedFlashImageEx returned %x\n", status);
  } else if (progress != nullptr) {
    progress(100);
  }
  return status;
}

OXA_STATUS _OxaSwivWriteFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t length,
                                   OXA_FLASH_PROGRESS_CALLBACK progress) {
  // With no flags set, the device's MAC addresses are kept and the region writer gets no request
  // to leave out its erase.
  return _OxaSwivWriteFlashImageEx(handle, image, length, 0, progress);
}

// Writes the image as one region from flash offset 0, so the image's own pointers and bank
// selection replace the device's. That differs from the module-by-module writer, which keeps them.
// Nothing is validated here.
OXA_STATUS _OxaSwivWriteFlashImageEx(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t length,
                                     std::uint32_t flags, OXA_FLASH_PROGRESS_CALLBACK progress) {
  OxaDebugPrint(SWIV_DEBUG_MODULE_ENTRY, "Entering %s\n", "_OxaSwivWriteFlashImageEx");
  OXA_STATUS status = OXA_SUCCESS;
  // This must come before the erase, since the addresses are read from the flash that is about to
  // be cleared.
  if ((flags & SWIV_IMAGE_KEEP_IMAGE_MACS) == 0) {
    status = _OxaSwivPreserveMacAddresses(handle, image, length);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(SWIV_DEBUG_FLASH_ERROR, "Preserve MAC addresses failed!");
      return status;
    }
  }
  // A failed erase ends the write: programming over it cannot give the image.
  status = OxaEraseFlashImage(handle);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kSwivUpdateDebug, "Flash could not be erased\n");
    return status;
  }
  // Only the no-erase bit is passed on; the other flags concern the image writers.
  status = OxaWriteFlashRegionEx(handle, image, length, 0, flags & SWIV_IMAGE_NO_ERASE, progress);
  if (status != OXA_SUCCESS) return status;
  // The checksum is renewed on the device after the whole image is in place, and its status
  // becomes the result of the write.
  return _OxaSwivUpdateEepromChecksum(handle);
}

// Compares one module of the image with the device and stops at the first byte that differs, apart
// from those SwivSkippedInVerify allows. The failing offset counts from the start of the module
// and is set only for such a difference, not when a lookup or read fails.
OXA_STATUS _OxaSwivVerifyNvmModule(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t length,
                                   std::uint32_t id, std::uint32_t* failing_offset,
                                   OXA_FLASH_PROGRESS_CALLBACK /*progress*/) {
  const char* const me = "_OxaSwivVerifyNvmModule";
  // The alias is resolved first because the size, image and skip lookups below need a real bank
  // id.
  if (id == SWIV_MODULE_ACTIVE_BANK) {
    const bool bank_a = _OxaSwivIsBankAActive(handle);
    id = bank_a ? SWIV_MODULE_BANK_A : SWIV_MODULE_BANK_B;
    OxaDebugPrint(kSwivUpdateDebug, "%s: Warning - verification will be done on currently active module Bank %s\n", me,
                  bank_a ? "A" : "B");
  }
  std::uint32_t size = 0;
  OXA_STATUS status = _OxaSwivGetFlashModuleSize(handle, id, &size);
  if (status != OXA_SUCCESS) return status;
  std::vector<std::uint8_t> device(size, 0xFF);
  std::uint8_t* module = nullptr;
  std::uint32_t module_length = 0;
  status = _OxaSwivGetModuleFromComboImage(handle, id, image, length, &module, &module_length);
  // An empty module is logged as a warning, yet its status is still returned, so a caller that
  // tests for success sees a failure.
  if (status == SWIV_OXA_FLASH_REGION_EMPTY) {
    OxaDebugPrint(kSwivUpdateDebug, "%s: Warning 0x%X - Module %d is empty\n", me, status, static_cast<int>(id));
    return status;
  }
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kSwivUpdateDebug, "%s: Error 0x%X - get module %d form NVM Image failed\n", me, status,
                  static_cast<int>(id));
    return status;
  }
  // This bound also keeps the comparison inside the device buffer, which holds size bytes. A
  // smaller image module passes, and the device bytes beyond it are not compared.
  if (module_length > size) {
    OxaDebugPrint(kSwivUpdateDebug,
                  "%s: Error: Mismatch between sizes of module %d in flash (%d bytes) and file (%d bytes)\n", me,
                  static_cast<int>(id), static_cast<int>(size), static_cast<int>(module_length));
    return SWIV_OXA_EEPROM_SIZE_WRONG;
  }
  status = _OxaSwivReadFlashModule(handle, id, 0, device.data(), size);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kSwivUpdateDebug, "%s: Error 0x%X - read module %d failed\n", me, status, static_cast<int>(id));
    return status;
  }
  for (std::uint32_t i = 0; i < module_length; ++i) {
    if (SwivSkippedInVerify(id, i) || module[i] == device[i]) continue;
    if (failing_offset != nullptr) *failing_offset = i;
    OxaDebugPrint(kSwivUpdateDebug, "%s: Error 0x%X - module %d verification failed on offset 0x%X\n", me,
                  SWIV_OXA_FLASH_IMAGE_BAD, static_cast<int>(id), i);
    return SWIV_OXA_FLASH_IMAGE_BAD;
  }
  return OXA_SUCCESS;
}

// Verifies the Base Configuration module, the MAC module, module 24 and bank A in that order, and
// ends at the first failure with its module id. Bank B is passed over.
OXA_STATUS _OxaSwivVerifyNvm(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t length,
                             std::uint32_t* failing_module, std::uint32_t* failing_offset,
                             OXA_FLASH_PROGRESS_CALLBACK progress) {
  const char* const me = "_OxaSwivVerifyNvm";
  for (OXA_FLASH_MODULE_ID id = SWIV_MODULE_BASE; id <= SWIV_MODULE_BANK_A; ++id) {
    if (id == SWIV_MODULE_BANK_B) continue;
    // The test comes only when bank A's turn is reached, so differences in the earlier modules are
    // reported first. This return leaves both failing outputs unset.
    if (id == SWIV_MODULE_BANK_A && !_OxaSwivIsBankAActive(handle)) {
      OxaDebugPrint(kSwivUpdateDebug, "%s: Bank B cannot be active on properly configured device\n", me);
      return SWIV_OXA_FLASH_IMAGE_BAD;
    }
    const OXA_STATUS status = _OxaSwivVerifyNvmModule(handle, image, length, id, failing_offset, nullptr);
    if (status != OXA_SUCCESS) {
      if (failing_module != nullptr) *failing_module = id;
      OxaDebugPrint(kSwivUpdateDebug, "%s: Error 0x%X - module %d verification failed\n", me, status,
                    static_cast<int>(id));
      return status;
    }
    if (progress != nullptr) progress((id - 21) * 100 / 5);
  }
  return OXA_SUCCESS;
}
