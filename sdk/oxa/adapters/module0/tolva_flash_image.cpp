// Whole NVM images on Pembrix and Zorpa: the whole-flash erase through the
// flash software interface, the whole-image writer, the guarded region
// writer of secured flash, the shared-image writers that move the free
// provisioning area to update the firmware (or the Zorpa secured module), and
// the verification of the flash against an image file.
#include <cstring>

#include "sdk/oxa/adapters/module0/tolva_flash_module.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sdk/oxa/src/oxaflashswi.h"
#include "sdk/oxa/src/oxaflashwrite.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// Erases, writes and verifies NVM images for two parts, Pembrix and Zorpa, which share most of the
// code through small helpers that pick the part's own module routine. A plain image is written
// from offset 0 after an optional erase. A shared image goes module by module: the firmware-class
// module is moved through the free area, and the Shadow RAM bank is written last with the device's
// own free-area words put back. The pointer words in the Shadow RAM tie the steps together, so
// their order matters. Verification first plans what it will compare and checks that the image
// holds it, then compares the bank, the option ROM and the module.
const char kSourceFile[] = "tolva_flash_image.cpp";

constexpr OXA_STATUS kIndexBad = 0xC86A200F;
constexpr OXA_STATUS kImageBad = 0xC86A2010;
constexpr OXA_STATUS kNoMemory = 0xC86A2013;
constexpr OXA_STATUS kRegionProtected = 0xC86A2035;
// Given by the combo-image routines for a module the image does not hold. Callers differ in what
// they make of it: Pembrix skips the option ROM or firmware, Zorpa fails.
constexpr OXA_STATUS kRegionEmpty = 0xC86A2036;
constexpr OXA_STATUS kFlashTooSmall = 0xC86A203F;
constexpr OXA_STATUS kFlashReadFailed = 0xC86A2052;
constexpr OXA_STATUS kModuleUpdateFailed = 0xC86A2FFF;

constexpr std::uint32_t kDebugFlash = OXA_DEBUG_FLASH;
// Also the lowest offset a guarded write may start at, since the Shadow RAM banks lie below it. A
// firmware or free-area pointer to this offset means the option ROM's place is taken.
constexpr std::uint32_t kOptionRomOffset = 0x2000;
constexpr std::uint32_t kRegFwsm = 0x5B54;
// When clear, the whole-flash erase skips its first attempt and goes straight to the one that
// changes register 0x12044.
constexpr std::uint32_t kFwsmValid = 1u << 15;
constexpr std::uint32_t kRegFlswExtra = 0x12044;
constexpr std::uint32_t kFlswExtraBit = 1u << 19;
constexpr std::uint32_t kFlswEraseAll = 0x3000000;
// Word index inside the firmware-class module, not inside the Shadow RAM.
constexpr std::uint32_t kMdnsSizeWord = 0x29;
// Only this much of the image's head is passed when the secured module's size is looked up, or the
// whole image when it is shorter.
constexpr std::uint32_t kSecuredSizeSpan = 2048;
constexpr std::uint32_t kSecuredOffsetSpan = 4096;

bool Valid(OXA_ADAPTER_HANDLE handle) { return _OxaIsAdapterHandleValid(handle, kSourceFile, __LINE__) != FALSE; }

// Callers may pass no callback, so progress goes through here instead of being called directly.
void Report(OXA_FLASH_PROGRESS_CALLBACK progress, std::uint32_t percent) {
  if (progress != nullptr) progress(percent);
}

bool IsPembrix(TOLVA_MODULE_PART part) { return part == TOLVA_PART_PEMBRIX; }

// Asks the device where the module lies now; OffsetFromBuffer asks the same of an image.
// MoveThroughFreeArea needs both to compare the two layouts.
OXA_STATUS ModuleOffset(OXA_ADAPTER_HANDLE handle, TOLVA_MODULE_PART part, OXA_FLASH_MODULE_ID id,
                        std::uint32_t* offset) {
  return IsPembrix(part) ? _OxaPembrixGetFlashModuleOffset(handle, id, offset)
                         : _OxaZorpaGetFlashModuleOffset(handle, id, offset);
}

OXA_STATUS ModuleSize(OXA_ADAPTER_HANDLE handle, TOLVA_MODULE_PART part, OXA_FLASH_MODULE_ID id,
                      std::uint32_t* size) {
  return IsPembrix(part) ? _OxaPembrixGetFlashModuleSize(handle, id, size)
                         : _OxaZorpaGetFlashModuleSize(handle, id, size);
}

OXA_STATUS OffsetFromBuffer(OXA_ADAPTER_HANDLE handle, TOLVA_MODULE_PART part, OXA_FLASH_MODULE_ID id,
                            const std::uint8_t* image, std::uint32_t length, std::uint32_t* offset) {
  return IsPembrix(part) ? _OxaPembrixGetFlashModuleOffsetFromBuffer(handle, id, image, length, offset)
                         : _OxaZorpaGetFlashModuleOffsetFromBuffer(handle, id, image, length, offset);
}

OXA_STATUS SizeFromBuffer(OXA_ADAPTER_HANDLE handle, TOLVA_MODULE_PART part, OXA_FLASH_MODULE_ID id,
                          std::uint8_t* image, std::uint32_t length, std::uint32_t* size) {
  // The size routines want 16-bit words, so the image is only viewed differently here; the length
  // is passed on unchanged.
  auto* words = reinterpret_cast<std::uint16_t*>(image);
  return IsPembrix(part) ? _OxaPembrixGetFlashModuleSizeFromBuffer(handle, id, words, length, size)
                         : _OxaZorpaGetFlashModuleSizeFromBuffer(handle, id, words, length, size);
}

// Finds a module inside a combo image and gives its start and size. The callers here do not free
// the pointer they get.
OXA_STATUS FromCombo(OXA_ADAPTER_HANDLE handle, TOLVA_MODULE_PART part, std::uint32_t id, std::uint8_t* image,
                     std::uint32_t length, std::uint8_t** module, std::uint32_t* size) {
  return IsPembrix(part) ? _OxaPembrixGetModuleFromComboImage(handle, id, image, length, module, size)
                         : _OxaZorpaGetModuleFromComboImage(handle, id, image, length, module, size);
}

OXA_STATUS Update(OXA_ADAPTER_HANDLE handle, TOLVA_MODULE_PART part, OXA_FLASH_MODULE_ID id, std::uint8_t* image,
                  std::uint32_t size) {
  return IsPembrix(part) ? _OxaPembrixUpdateFlashModule(handle, id, 0, image, size)
                         : _OxaZorpaUpdateFlashModule(handle, id, 0, image, size);
}

}  // namespace

// ---------------------------------------------------------------------------
// Whole-flash erase.

OXA_STATUS _OxaPembrixEraseFlashImage(OXA_ADAPTER_HANDLE handle) {
  // Works in up to three stages: an erase command through the flash software interface, a second
  // one after a register change, and finally bit-banging. A command that is refused, or a flash
  // that is not ready, skips the second stage.
  if (!Valid(handle)) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  OxaDebugPrint(0x90000, "Entering _OxaPembrixEraseFlashmage\n");
  std::uint32_t fwsm = 0;
  (void)OxaReadMacRegister32(handle, kRegFwsm, &fwsm);
  bool failed = false;
  bool retry = true;
  // Nothing is marked as failed here, so control falls through to the second attempt.
  if ((fwsm & kFwsmValid) == 0) {
    OxaDebugPrint(kDebugFlash, "Firmware is corrupted!.\n");
  } else if (_OxaFlswWaitForReady(handle, nullptr) != OXA_SUCCESS) {
    OxaDebugPrint(kDebugFlash, "Flash not ready!\n");
    // Marking the failure suppresses the second attempt, so bit-banging is next.
    failed = true;
  } else if (_OxaFlswIssueCommand(handle, kFlswEraseAll, 0) != OXA_SUCCESS) {
    OxaDebugPrint(kDebugFlash, "Command not valid!\n");
    failed = true;
  } else if (_OxaFlswWaitForReady(handle, nullptr) == OXA_SUCCESS) {
    OxaDebugPrint(kDebugFlash, "Flash erased successfully.\n");
    return OXA_SUCCESS;
  } else {
    // The failure mark stays clear, because a command that was accepted but did not finish is
    // worth repeating.
    OxaDebugPrint(kDebugFlash, "Flash erase timed out Retrying.\n");
  }
  if (failed) retry = false;
  if (retry) {
    // Only bit 19 of the register is cleared and the other bits are written back as read, before
    // the erase command is issued again.
    std::uint32_t value = 0;
    (void)OxaReadMacRegister32(handle, kRegFlswExtra, &value);
    (void)OxaWriteMacRegister32(handle, kRegFlswExtra, value & ~kFlswExtraBit);
    if (_OxaFlswIssueCommand(handle, kFlswEraseAll, 0) != OXA_SUCCESS) {
      OxaDebugPrint(kDebugFlash, "Command not valid!\n");
      failed = true;
    } else if (_OxaFlswWaitForReady(handle, nullptr) != OXA_SUCCESS) {
      OxaDebugPrint(kDebugFlash, "Flash erase timed out.\n");
      failed = true;
    } else {
      return OXA_SUCCESS;
    }
  }
  OxaDebugPrint(kDebugFlash, "Erase operation failed using FLSW! Trying to erase using Bit-banging\n");
  // The last resort decides the result: its status is returned whatever the earlier attempts gave.
  return _OxaSerialFlashEraseImage(handle);
}

// ---------------------------------------------------------------------------
// Whole-image writer.

OXA_STATUS _OxaPembrixWriteFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t length,
                                      std::uint32_t options, OXA_FLASH_PROGRESS_CALLBACK progress) {
  if (!Valid(handle)) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  OxaDebugPrint(0x10000, "Entering _OxaPembrixWriteFlashImage\n");
  std::uint32_t flash_size = 0;
  // The size is needed for the length check, so without it nothing is erased.
  OXA_STATUS status = OxaGetFlashSize(handle, &flash_size);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugFlash, "Flash size cannot be defined\n");
    return status;
  }
  // Checked ahead of the erase, so an image that is refused leaves the flash as it was.
  if (image == nullptr || length == 0 || length > flash_size) {
    OxaDebugPrint(kDebugFlash, "Flash image doesn't fit flash device\n");
    return kImageBad;
  }
  // Bit 1 of the options is the caller's agreement that the MAC address is overwritten; without it
  // the call ends here.
  if ((options & 2) == 0) {
    OxaDebugPrint(kDebugFlash, "MAC address preservation not supported.\n");
    return OXA_STATUS_NOT_IMPLEMENTED;
  }
  // Bit 0 leaves out the erase: options 2 erases and writes, options 3 only writes.
  if ((options & 1) == 0) {
    status = OxaEraseFlashImage(handle);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kDebugFlash, "Flash region cannot be erased\n");
      return status;
    }
  }
  // Writes from offset 0. When this fails after the erase, the old content is already gone.
  status = _OxaFlswWriteFlashData(handle, 0, length, image, progress);
  if (status != OXA_SUCCESS) OxaDebugPrint(kDebugFlash, "Flash region cannot be written\n");
  return status;
}

OXA_STATUS _OxaPembrixWriteFlashImageNoPreserve(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t length,
                                                OXA_FLASH_PROGRESS_CALLBACK progress) {
  // Option value 2 accepts the loss of the MAC address and keeps the erase.
  return _OxaPembrixWriteFlashImage(handle, image, length, 2, progress);
}

// ---------------------------------------------------------------------------
// Protected-region guard and the guarded region writer.

namespace {

// Decides in favour of protection: when the module's offset or size cannot be read, the answer is
// true and the write is refused. Both parts guard module 20.
bool IsWriteToProtectedRegion(OXA_ADAPTER_HANDLE handle, TOLVA_MODULE_PART part, std::uint32_t offset,
                              std::uint32_t size) {
  // The Shadow RAM banks.
  if (offset < kOptionRomOffset) return true;
  std::uint32_t start = 0;
  std::uint32_t module_size = 0;
  if (ModuleOffset(handle, part, 20, &start) != OXA_SUCCESS) {
    OxaDebugPrint(kDebugFlash, "Error reading FLASH module offset");
    return true;
  }
  if (ModuleSize(handle, part, 20, &module_size) != OXA_SUCCESS) {
    OxaDebugPrint(kDebugFlash, "Error reading FLASH module size");
    return true;
  }
  // Computed in 64 bits, so an offset near the top of the range cannot wrap and slip past the
  // comparison.
  const std::uint64_t module_end = std::uint64_t{start} + module_size;  // exclusive
  const std::uint64_t write_end = std::uint64_t{offset} + size;          // exclusive
  OxaDebugPrint(kDebugFlash, "Protected module Start 0x%x, End 0x%x\n", start,
                static_cast<std::uint32_t>(module_end - 1));
  OxaDebugPrint(kDebugFlash, "Tried to write from 0x%x to 0x%x\n", offset, static_cast<std::uint32_t>(write_end - 1));
  // Both ends are exclusive. With the module at 0x10000 and 0x8000 bytes long, a write of 0x1000
  // bytes at 0xF000 ends at 0x10000 and is allowed; one byte more is refused.
  if (write_end <= start || offset >= module_end) return false;
  OxaDebugPrint(kDebugFlash, "Tried to write to protected region!\n");
  return true;
}

OXA_STATUS WriteRegion(OXA_ADAPTER_HANDLE handle, TOLVA_MODULE_PART part, std::uint8_t* data, std::uint32_t size,
                       std::uint32_t offset, OXA_FLASH_PROGRESS_CALLBACK progress) {
  if (!Valid(handle)) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  // The guard takes offset before size, while this function and the writer below take size before
  // offset.
  if (IsWriteToProtectedRegion(handle, part, offset, size)) {
    OxaDebugPrint(kDebugFlash, "ERROR: Trying to write to protected region\n");
    return kRegionProtected;
  }
  return _OxaFlswWriteFlashRegion(handle, data, size, offset, progress);
}

}  // namespace

bool _OxaPembrixIsWriteToProtectedRegion(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t size) {
  return IsWriteToProtectedRegion(handle, TOLVA_PART_PEMBRIX, offset, size);
}

bool _OxaZorpaIsWriteToProtectedRegion(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t size) {
  return IsWriteToProtectedRegion(handle, TOLVA_PART_ZORPA, offset, size);
}

OXA_STATUS _OxaPembrixWriteFlashRegion(OXA_ADAPTER_HANDLE handle, std::uint8_t* data, std::uint32_t size,
                                       std::uint32_t offset, OXA_FLASH_PROGRESS_CALLBACK progress) {
  return WriteRegion(handle, TOLVA_PART_PEMBRIX, data, size, offset, progress);
}

OXA_STATUS _OxaZorpaWriteFlashRegion(OXA_ADAPTER_HANDLE handle, std::uint8_t* data, std::uint32_t size,
                                     std::uint32_t offset, OXA_FLASH_PROGRESS_CALLBACK progress) {
  return WriteRegion(handle, TOLVA_PART_ZORPA, data, size, offset, progress);
}

// ---------------------------------------------------------------------------
// Protected images: the firmware-class module moves through the free area.

namespace {

// Steps shared by both parts: place the new module (id 20 or 35) of the combo
// image where it does not overlap the running one, hand it to the hardware
// through the free area, and move the free area to the place left over.
OXA_STATUS MoveThroughFreeArea(OXA_ADAPTER_HANDLE handle, TOLVA_MODULE_PART part, OXA_FLASH_MODULE_ID id,
                               std::uint8_t* image, std::uint32_t length, std::uint8_t* module, std::uint32_t s) {
  std::uint32_t d = 0;
  // Where the running module lies on the device. The new one must not overlap it, because that
  // copy stays in use until the update is done.
  OXA_STATUS status = ModuleOffset(handle, part, id, &d);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugFlash, "Could not get flash module offset.\n");
    return status;
  }
  std::uint32_t image_module = 0;
  std::uint32_t image_fpa = 0;
  status = OffsetFromBuffer(handle, part, id, image, length, &image_module);
  if (status == OXA_SUCCESS) status = OffsetFromBuffer(handle, part, 29, image, length, &image_fpa);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugFlash, "Could not get flash module offset from buffer.\n");
    return status;
  }
  // The lower of the image's two places. The new module and the free area are laid out from here
  // whichever of them the image puts first.
  const std::uint32_t l = image_module < image_fpa ? image_module : image_fpa;
  std::uint64_t n = l;
  // The new module may go to the image's place only when it cannot overlap
  // the running one.
  bool fits = d >= l && d - l >= s;
  std::uint32_t e = 0;
  // The running module's size matters only when the new one does not fit below it, so it is read
  // just for this case.
  if (!fits) {
    status = ModuleSize(handle, part, id, &e);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kDebugFlash, "Could not get flash module size.\n");
      return status;
    }
    // The other way to fit: the running module ends at or before l.
    fits = d < l && l >= std::uint64_t{d} + e;
  }
  if (!fits) {
    // The first end leaves room for the free area at l, the second clears the running module; the
    // larger satisfies both. With l and d both 0x20000 and both sizes 0x10000, each end is
    // 0x30000, so the new module goes there and the free area takes 0x20000.
    const std::uint64_t a = std::uint64_t{l} + s;
    const std::uint64_t b = std::uint64_t{d} + e;
    n = a > b ? a : b;
    std::uint32_t flash_size = 0;
    status = OxaGetFlashSize(handle, &flash_size);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kDebugFlash, "Could not get correct flash size\n");
      return status;
    }
    std::uint16_t mdns = 0;
    std::uint64_t end = n + s;
    // A missing or empty mDNS size is only logged, and the space check goes on without it.
    if (_OxaTolvaImageWord(module, s, kMdnsSizeWord, &mdns) == OXA_SUCCESS && !_OxaTolvaIsWordEmpty(mdns)) {
      end += mdns;
    } else {
      OxaDebugPrint(kDebugFlash, "mDNS size is incorrect\n");
    }
    // Tested before a pointer is written, so a flash that is too small keeps its Shadow RAM
    // unchanged.
    if (end > flash_size) {
      OxaDebugPrint(kDebugFlash, "Flash device too small\n");
      return kFlashTooSmall;
    }
  }
  // Pembrix keeps the free-area pointer in a fixed word, while Zorpa has to be asked for the
  // word's number.
  std::uint16_t fpa_word = TOLVA_WORD_FPA_POINTER;
  if (!IsPembrix(part)) {
    status = _OxaZorpaGetOptionRomPointer(handle, 29, &fpa_word);
    if (status != OXA_SUCCESS) return status;
  }
  OxaDebugPrint(kDebugFlash, "New FW pointer: %x\n", static_cast<std::uint32_t>(n));
  // The free area is pointed at the chosen place first, because the update below delivers the
  // module through it. Pointers count 4 KB units with the top bit set as a flag: 0x30000 becomes
  // 0x8030.
  status = OxaWriteEeprom16(handle, fpa_word, static_cast<std::uint16_t>((n >> 12) | 0x8000));
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugFlash, "New FPA pointer write failed.\n");
    return status;
  }
  status = Update(handle, part, id, module, s);
  // From here on an early return leaves the free-area pointer at its new value.
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugFlash, "Error: Problem updating module %x\n", static_cast<std::uint32_t>(id));
    return status;
  }
  // The free area gets the place left over: behind the new module when that went to l, otherwise l
  // itself. With l 0x20000 and s 0x10000, a module at 0x20000 puts the free area at 0x30000, and a
  // module at 0x30000 puts it at 0x20000.
  const std::uint64_t f = l == n ? std::uint64_t{l} + s : l;
  OxaDebugPrint(kDebugFlash, "New FPA pointer: %x\n", static_cast<std::uint32_t>(f));
  status = OxaWriteEeprom16(handle, fpa_word, static_cast<std::uint16_t>((f >> 12) | 0x8000));
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugFlash, "Writing FPA pointer failed.\n");
    return status;
  }
  // The free area becomes as large as the new module, in 4 KB units: 0x10000 bytes are stored as
  // 0x10.
  status = OxaWriteEeprom16(handle, TOLVA_WORD_FPA_SIZE, static_cast<std::uint16_t>(s >> 12));
  if (status != OXA_SUCCESS) OxaDebugPrint(kDebugFlash, "Writing new FPA size failed.\n");
  return status;
}

}  // namespace

OXA_STATUS _OxaPembrixWriteProtectedFlashImageEx(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t length,
                                                 std::uint32_t options, OXA_FLASH_PROGRESS_CALLBACK progress) {
  if (!Valid(handle)) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (image == nullptr || length == 0) return kImageBad;
  Report(progress, 0);
  // Tells whether the option ROM is settled, by being written or by being skipped. If it is still
  // false after the firmware move, the option ROM found below is written then.
  bool orom_done = false;
  std::uint8_t* orom = nullptr;
  std::uint32_t orom_size = 0;
  // Option bit 2, or a device without module 7 support, leaves the option ROM out; progress moves
  // on as if it had been done.
  if (!_OxaPembrixIsFlashModuleSupported(handle, 7) || (options & 4) != 0) {
    orom_done = true;
    Report(progress, 30);
  } else {
    OXA_STATUS status = _OxaPembrixGetModuleFromComboImage(handle, 7, image, length, &orom, &orom_size);
    // An image without an option ROM is no error here, and the firmware is still updated.
    if (status == kRegionEmpty) {
      OxaDebugPrint(kDebugFlash, "Warning: Empty module pointer %x\n", 7u);
      orom_done = true;
      Report(progress, 30);
    } else if (status != OXA_SUCCESS) {
      OxaDebugPrint(kDebugFlash, "Error: Problem getting module %x from combo image\n", 7u);
      return status;
    } else {
      std::uint32_t device_size = 0;
      status = _OxaPembrixGetFlashModuleSize(handle, 7, &device_size);
      if (status != OXA_SUCCESS) {
        OxaDebugPrint(kDebugFlash, "Error: Could not get module size: %x\n", 7u);
        return status;
      }
      // Written at once only when it fits into the present area. One that is larger, say 0x18000
      // bytes against 0x10000, waits until MoveThroughFreeArea has rearranged the layout.
      if (device_size >= orom_size) {
        status = _OxaPembrixUpdateFlashModule(handle, 7, 0, orom, orom_size);
        if (status != OXA_SUCCESS) {
          OxaDebugPrint(kDebugFlash, "Error: Problem updating module %x\n", 7u);
          return status;
        }
        Report(progress, 30);
        orom_done = true;
      }
    }
  }
  std::uint8_t* fw = nullptr;
  std::uint32_t fw_size = 0;
  OXA_STATUS status = _OxaPembrixGetModuleFromComboImage(handle, 20, image, length, &fw, &fw_size);
  // An image without a firmware module is accepted here, whereas the Zorpa counterpart treats an
  // empty secured module as a failure.
  if (status == kRegionEmpty) {
    OxaDebugPrint(kDebugFlash, "Warning: Empty module pointer %x\n", 0x14u);
    return OXA_SUCCESS;
  }
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugFlash, "Error: Problem getting module %x from combo image\n", 0x14u);
    return status;
  }
  status = MoveThroughFreeArea(handle, TOLVA_PART_PEMBRIX, 20, image, length, fw, fw_size);
  if (status != OXA_SUCCESS) return status;
  // Reports 40 rather than 70 while the larger option ROM is still to be written.
  Report(progress, orom_done ? 70 : 40);
  // Reached with work left only when the image's option ROM is larger than the device's area, and
  // then after the firmware has moved.
  if (!orom_done) {
    status = _OxaPembrixUpdateFlashModule(handle, 7, 0, orom, orom_size);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kDebugFlash, "Error: Problem updating module %x\n", 7u);
      return status;
    }
    Report(progress, 70);
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaZorpaWriteProtectedFlashImageEx(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t length,
                                               std::uint32_t options, OXA_FLASH_PROGRESS_CALLBACK progress) {
  (void)options;
  if (!Valid(handle)) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (image == nullptr || length == 0) return kImageBad;
  Report(progress, 0);
  std::uint32_t image_size = 0;
  std::uint32_t device_size = 0;
  // Limits the lookup to the head of the image, and to the image's real length when that is
  // shorter.
  const std::uint32_t span = length < kSecuredSizeSpan ? length : kSecuredSizeSpan;
  OXA_STATUS status = SizeFromBuffer(handle, TOLVA_PART_ZORPA, 35, image, span, &image_size);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugFlash, "Could not get secured module size from buffer.\n");
    return status;
  }
  status = _OxaZorpaGetFlashModuleSize(handle, 35, &device_size);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugFlash, "Error: Could not get module size: %x\n", 0x23u);
    return status;
  }
  // The secured module can only be replaced by one of equal size. This is checked before the first
  // write, so a mismatch leaves the device as it was.
  if (image_size != device_size) {
    OxaDebugPrint(kDebugFlash,
                  "Error: Secured module size from buffer does not match Current secured module size\n");
    return kIndexBad;
  }
  Report(progress, 30);
  std::uint8_t* secured = nullptr;
  std::uint32_t secured_size = 0;
  status = _OxaZorpaGetModuleFromComboImage(handle, 35, image, length, &secured, &secured_size);
  // Here a missing module means there is nothing to update with, so the call fails instead of
  // reporting success.
  if (status == kRegionEmpty) {
    OxaDebugPrint(kDebugFlash, "Warning: Empty module pointer %x\n", 0x23u);
    return kModuleUpdateFailed;
  }
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugFlash, "Error: Problem getting module %x from combo image\n", 0x23u);
    return status;
  }
  // Takes the same path as the Pembrix firmware, with module 35 in place of 20.
  status = MoveThroughFreeArea(handle, TOLVA_PART_ZORPA, 35, image, length, secured, secured_size);
  if (status != OXA_SUCCESS) return status;
  Report(progress, 70);
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Shared images: the protected part, then the Shadow RAM keeping the device's
// free-area words.

namespace {

// Updates the protected modules first and the Shadow RAM bank after them. When the modules fail,
// the bank is not written.
OXA_STATUS WriteShared(OXA_ADAPTER_HANDLE handle, TOLVA_MODULE_PART part, std::uint8_t* image, std::uint32_t length,
                       std::uint32_t options, OXA_FLASH_PROGRESS_CALLBACK progress) {
  if (!Valid(handle)) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  OXA_STATUS status = IsPembrix(part) ? _OxaPembrixWriteProtectedFlashImageEx(handle, image, length, options, progress)
                                      : _OxaZorpaWriteProtectedFlashImageEx(handle, image, length, options, progress);
  if (status != OXA_SUCCESS) return status;
  std::uint8_t* bank = nullptr;
  std::uint32_t bank_size = 0;
  // Module 0 is the image's Shadow RAM bank.
  status = FromCombo(handle, part, 0, image, length, &bank, &bank_size);
  // By now the modules have been written; without a bank in the image the call ends with the
  // empty-region status.
  if (status == kRegionEmpty) {
    OxaDebugPrint(kDebugFlash, "Warning: Empty module pointer %x\n", 0u);
    return status;
  }
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugFlash, "Error: Problem updating module %x\n", 0u);
    return status;
  }
  // The bank size is in bytes and the EEPROM writer takes words, so an odd last byte is dropped.
  const std::uint32_t count = bank_size / 2;
  auto* words = static_cast<std::uint16_t*>(OxaAllocateMemory(count * 2, kSourceFile, __LINE__));
  if (words == nullptr) return kNoMemory;
  // Copied into a buffer of its own, low byte first, so bytes 34 12 become 0x1234. The caller's
  // image stays unchanged when words are replaced below.
  for (std::uint32_t i = 0; i < count; ++i) {
    words[i] = static_cast<std::uint16_t>(bank[2 * i] | (bank[2 * i + 1] << 8));
  }
  // The device's current values replace the image's, because the move has just written the new
  // free-area size, and on Pembrix the pointer too. Writing the image's words would undo that.
  for (std::uint32_t word : {TOLVA_WORD_FPA_POINTER, TOLVA_WORD_FPA_SIZE}) {
    // A bank too short to contain the word has nothing to replace, and the test keeps the index
    // inside the buffer.
    if (word < count) {
      status = OxaReadEeprom16(handle, word, &words[word]);
      // Leaves the loop rather than the function, so the buffer is still freed below.
      if (status != OXA_SUCCESS) break;
    }
  }
  if (status == OXA_SUCCESS) {
    OxaDebugPrint(0xC0000, "Writing EEPROM portion of shared flash image.\n");
    // Option bit 1 is handed on as the writer's flag; the other bits play no part in this step.
    status = OxaWriteEepromImage(handle, words, count, (options & 2) != 0 ? TRUE : FALSE, nullptr);
  }
  // Reached on success and failure alike, since nothing returns between the allocation and this
  // line.
  OxaFreeMemory(words, kSourceFile, __LINE__);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugFlash, "Error: Problem updating module %x\n", 0u);
    return status;
  }
  Report(progress, 100);
  return OXA_SUCCESS;
}

}  // namespace

OXA_STATUS _OxaPembrixWriteSharedFlashImageEx(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t length,
                                              std::uint32_t options, OXA_FLASH_PROGRESS_CALLBACK progress) {
  const OXA_STATUS status = WriteShared(handle, TOLVA_PART_PEMBRIX, image, length, options, progress);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugFlash, "Error: _OxaPembrixWriteSharedFlashImageEx returned %x\n", status);
  }
  return status;
}

OXA_STATUS _OxaZorpaWriteSharedFlashImageEx(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t length,
                                            std::uint32_t options, OXA_FLASH_PROGRESS_CALLBACK progress) {
  const OXA_STATUS status = WriteShared(handle, TOLVA_PART_ZORPA, image, length, options, progress);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugFlash, "Error: _OxaZorpaWriteSharedFlashImageEx returned %x\n", status);
  }
  return status;
}

OXA_STATUS _OxaPembrixSaveMacAddress(OXA_ADAPTER_HANDLE handle, std::uint8_t* address, BOOLEAN copy) {
  std::uint8_t mac[6] = {};
  const OXA_STATUS status = OxaReadMacAddressFromEeprom(handle, 0, mac);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(0x880000, "MAC Address cannot be saved\n");
    return status;
  }
  // Start out true, and each byte can only turn them false, so one that is still true means all
  // six bytes match its pattern.
  bool zeros = true;
  bool ones = true;
  for (std::uint8_t byte : mac) {
    zeros = zeros && byte == 0;
    ones = ones && byte == 0xFF;
  }
  // An address of all zeros or all ones counts as unset and is not copied. The status is success
  // all the same, so the caller cannot tell from it whether the buffer was filled.
  if (!zeros && !ones && copy && address != nullptr) std::memcpy(address, mac, sizeof(mac));
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Verification.

namespace {

// Word numbers inside the Shadow RAM bank whose content may differ without failing verification.
// Each covers two bytes: 0x10 stands for bytes 0x20 and 0x21.
constexpr std::uint16_t kPembrixSkipped[] = {0x00, 0x01, 0x02, 0x10, 0x11, 0x12, 0x30,
                                             0x31, 0x3F, 0x40, 0x41, 0x37, 0x0A};
constexpr std::uint16_t kZorpaSkipped[] = {0x00, 0x01, 0x02, 0x03, 0x08, 0x09, 0x0D, 0x0E, 0x10, 0x11, 0x12, 0x17,
                                           0x20, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x2A, 0x2B, 0x2C, 0x2D,
                                           0x2F, 0x30, 0x31, 0x34, 0x35, 0x37, 0x38, 0x39, 0x3A, 0x3C, 0x3D, 0x3F,
                                           0x40, 0x41, 0x44, 0x45, 0x46, 0x47, 0x48, 0x4A, 0x50, 0x51};
// Breaks the build when a word is added or removed without changing the count here.
static_assert(std::size(kPembrixSkipped) == 13 && std::size(kZorpaSkipped) == 46);

constexpr std::uint32_t kPointerAreaBytes = 1024;
constexpr std::uint32_t kMacAreaBytes = 6;

// The same content may lie at different offsets in flash and image, for instance after a firmware
// move, so both are kept with one common size.
struct Span {
  std::uint32_t flash;  // flash offset
  std::uint32_t image;  // image offset
  std::uint32_t size;
};

// Takes a byte index counted from the start of the bank, while p and q are word pointers. With p
// 0x100 bytes 0x200 to 0x5FF are skipped, and with q 0x180 bytes 0x300 to 0x305. A pointer of
// 0xFFFF marks an area that does not exist.
bool Skipped(TOLVA_MODULE_PART part, std::uint32_t i, std::uint16_t p, std::uint16_t q) {
  const std::uint32_t word = i / 2;
  if (IsPembrix(part)) {
    for (std::uint16_t w : kPembrixSkipped) {
      if (w == word) return true;
    }
  } else {
    for (std::uint16_t w : kZorpaSkipped) {
      if (w == word) return true;
    }
  }
  if (p != 0xFFFF && i >= 2u * p && i < 2u * p + kPointerAreaBytes) return true;
  return q != 0xFFFF && i >= 2u * q && i < 2u * q + kMacAreaBytes;
}

void Progress(OXA_FLASH_PROGRESS_CALLBACK progress, std::uint64_t at, std::uint32_t image_size) {
  // The size test also guards the division below.
  if (progress == nullptr || image_size == 0) return;
  // The position is a flash offset and may lie beyond the image's length, hence the cap at 100.
  // The product is formed in 64 bits, so multiplying by 100 cannot overflow.
  const std::uint64_t percent = at * 100 / image_size;
  progress(static_cast<std::uint32_t>(percent > 100 ? 100 : percent));
}

bool Inside(const Span& span, std::uint32_t image_size) {
  // Checks the image side only; flash offsets are left to the read calls. The 64-bit sum cannot
  // wrap.
  return std::uint64_t{span.image} + span.size <= image_size;
}

// Compares a module's bytes: a read error gives 0xC86A2052, a difference 1.
OXA_STATUS CompareSpan(OXA_ADAPTER_HANDLE handle, const Span& span, const std::uint8_t* image,
                       std::uint32_t image_size, std::uint32_t* failing, OXA_FLASH_PROGRESS_CALLBACK progress) {
  // A span of size 0 compares nothing and succeeds, which an empty option ROM relies on.
  for (std::uint32_t i = 0; i < span.size; ++i) {
    const std::uint32_t at = span.flash + i;
    // Tied to the flash offset rather than the loop count, so reports come at round offsets and
    // may jump between spans.
    if (at % 1000 == 0) Progress(progress, at, image_size);
    std::uint8_t value = 0;
    if (OxaReadFlash8(handle, at, &value) != OXA_SUCCESS) {
      OxaDebugPrint(kDebugFlash, "Flash read error at offset 0x%x\n", at);
      *failing = at;
      return kFlashReadFailed;
    }
    // The index has no check of its own; VerifyFlash has tested the span with Inside before
    // calling.
    if (value != image[span.image + i]) {
      OxaDebugPrint(kDebugFlash, "Flash verify error at offset 0x%x\n", at);
      *failing = at;
      return OXA_INVALID_PARAMETER;
    }
  }
  return OXA_SUCCESS;
}

// What follows the Shadow RAM comparison, worked out before anything is
// compared so that an image too short for any of it is refused first.
struct Plan {
  Span orom{};
  // Stays false when another module occupies the option ROM's place, and the comparison is then
  // left out.
  bool compare_orom = false;
  // Recorded here but reported only after the bank has been compared, so a difference in the bank
  // is reported first.
  bool orom_size_differs = false;
  Span module{};
  // Set by ZorpaPlan only; Pembrix compares its firmware at the device's size.
  bool module_size_differs = false;
};

OXA_STATUS PembrixPlan(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t image_size,
                       std::uint32_t* failing, Plan* plan) {
  std::uint16_t fpa = 0;
  std::uint16_t fw = 0;
  // Both pointers are needed, since either one can show that the option ROM's place is in use.
  for (std::uint32_t word : {TOLVA_WORD_FPA_POINTER, TOLVA_WORD_FW_POINTER}) {
    std::uint16_t value = 0;
    if (OxaReadEeprom16(handle, word, &value) != OXA_SUCCESS) {
      OxaDebugPrint(kDebugFlash, "Eeprom read error at offset 0x%x\n", word);
      *failing = word;
      return kFlashReadFailed;
    }
    // An erased word cannot be decoded to an offset. The failing value is then the word number,
    // not a byte offset as in the comparisons.
    if (value == 0xFFFF) {
      OxaDebugPrint(kDebugFlash, "Shadow RAM FW pointer corrupted!\n");
      *failing = word;
      return kFlashReadFailed;
    }
    (word == TOLVA_WORD_FPA_POINTER ? fpa : fw) = value;
  }
  const std::uint32_t fpa_offset = _OxaTolvaDecodePointer(fpa);
  const std::uint32_t fw_offset = _OxaTolvaDecodePointer(fw);
  OXA_STATUS status = OXA_SUCCESS;
  // With the free area or the firmware at this offset there is no option ROM, and the plan keeps
  // its defaults for it.
  if (fpa_offset == kOptionRomOffset || fw_offset == kOptionRomOffset) {
    OxaDebugPrint(kDebugFlash, "Option ROM not present in Flash ");
  } else {
    std::uint32_t device_orom = 0;
    std::uint32_t image_orom = 0;
    status = _OxaPembrixGetFlashModuleSize(handle, 7, &device_orom);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kDebugFlash, "Error reading flash module size!\n");
      return status;
    }
    status = SizeFromBuffer(handle, TOLVA_PART_PEMBRIX, 7, image, image_size, &image_orom);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kDebugFlash, "Error reading flash module size from buffer!\n");
      return status;
    }
    plan->orom = {kOptionRomOffset, kOptionRomOffset, image_orom};
    // An image without an option ROM gives an empty span that compares as equal. Otherwise the
    // sizes must match: 0x18000 in the image against 0x10000 on the device is recorded as a
    // difference.
    plan->compare_orom = image_orom == 0 || image_orom == device_orom;
    plan->orom_size_differs = !plan->compare_orom;
  }
  std::uint16_t image_fw = 0;
  // The image's own firmware pointer is needed because the device's module may have been moved to
  // another place than the image gives it.
  status = _OxaTolvaImageWord(image, image_size, TOLVA_WORD_FW_POINTER, &image_fw);
  if (status != OXA_SUCCESS) return status;
  std::uint32_t fw_size = 0;
  status = _OxaPembrixGetFlashModuleSize(handle, 20, &fw_size);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugFlash, "Error reading FLASH FW module size");
    return status;
  }
  // The flash side follows the device's pointer and the image side the image's, so one module is
  // compared across two layouts.
  plan->module = {fw_offset, _OxaTolvaDecodePointer(image_fw), fw_size};
  return OXA_SUCCESS;
}

// Plans the secured module alone; the option ROM fields keep their defaults, so none is compared.
OXA_STATUS ZorpaPlan(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t image_size, Plan* plan) {
  std::uint32_t device_offset = 0;
  std::uint32_t image_offset = 0;
  std::uint32_t device_size = 0;
  std::uint32_t image_module_size = 0;
  OXA_STATUS status = _OxaZorpaGetFlashModuleOffset(handle, 35, &device_offset);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugFlash, "Could not get flash module offset from NVM on platform.\n");
    return status;
  }
  // Passes no more than the head of the image, and for a short image no more than its real length.
  const std::uint32_t offset_span = image_size < kSecuredOffsetSpan ? image_size : kSecuredOffsetSpan;
  status = _OxaZorpaGetFlashModuleOffsetFromBuffer(handle, 35, image, offset_span, &image_offset);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugFlash, "Could not get secured module offset from buffer.\n");
    return status;
  }
  status = _OxaZorpaGetFlashModuleSize(handle, 35, &device_size);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugFlash, "Error reading FLASH secured module size");
    return status;
  }
  const std::uint32_t size_span = image_size < kSecuredSizeSpan ? image_size : kSecuredSizeSpan;
  status = SizeFromBuffer(handle, TOLVA_PART_ZORPA, 35, image, size_span, &image_module_size);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugFlash, "Could not get secured module size from buffer.\n");
    return status;
  }
  plan->module = {device_offset, image_offset, device_size};
  // Only noted here; the Shadow RAM bank is still compared before the mismatch ends the run.
  plan->module_size_differs = device_size != image_module_size;
  return OXA_SUCCESS;
}

// Gathers pointers, bank choice and plan first, then compares the bank, the option ROM and the
// module in that order, stopping at the first difference.
OXA_STATUS VerifyFlash(OXA_ADAPTER_HANDLE handle, TOLVA_MODULE_PART part, std::uint8_t* image,
                       std::uint32_t image_size, std::uint32_t* failing, OXA_FLASH_PROGRESS_CALLBACK progress) {
  if (!Valid(handle)) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (image == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t unused = 0;
  // Gives the helpers a valid target, so that they can store the failing offset without testing
  // for null.
  if (failing == nullptr) failing = &unused;
  // Shadow RAM words 0x2F and 0x37 point at areas the comparison skips.
  std::uint16_t p = 0;
  std::uint16_t q = 0;
  // Both are word pointers that Skipped turns into byte ranges inside the bank.
  for (std::uint32_t word : {0x2Fu, 0x37u}) {
    if (OxaReadEeprom16(handle, word, word == 0x2F ? &p : &q) != OXA_SUCCESS) {
      OxaDebugPrint(kDebugFlash, "Flash read error at offset 0x%x\n", word);
      *failing = word;
      return kFlashReadFailed;
    }
  }
  std::uint32_t bank_size = 0;
  OXA_STATUS status = ModuleSize(handle, part, 0, &bank_size);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugFlash, "Error reading flash Shadow Ram module siz\n");
    return status;
  }
  std::uint16_t bank_word = 0;
  // Byte 0x24 is word 0x12 of the first bank, whose top two bits tell whether that bank is the
  // valid one.
  if (OxaReadFlash16(handle, 0x24, &bank_word) != OXA_SUCCESS) {
    *failing = 0x24;
    return kFlashReadFailed;
  }
  // The pattern 01 marks the first bank as valid: 0x4000 shifted right by 14 is 1, so the bank
  // starts at 0. Any other value selects the second bank, which follows directly after it.
  const std::uint32_t device_bank = (bank_word >> 14) == 1 ? 0 : bank_size;
  // The same test on the image. Byte 0x25 is the high byte of that word, so the mask 0xC0 covers
  // the same two bits, and the length test keeps the read inside the image.
  const std::uint32_t image_bank = image_size > 0x25 && (image[0x25] & 0xC0) == 0x40 ? 0 : bank_size;
  Plan plan;
  status = IsPembrix(part) ? PembrixPlan(handle, image, image_size, failing, &plan)
                           : ZorpaPlan(handle, image, image_size, &plan);
  if (status != OXA_SUCCESS) return status;
  // The image must hold everything that is compared.
  const Span bank{device_bank, image_bank, bank_size};
  // The module's range is left out when a size difference is already known, because the run then
  // ends before the module is compared. Passing here is what allows the loops below to index the
  // image unchecked.
  if (!Inside(bank, image_size) || (plan.compare_orom && !Inside(plan.orom, image_size)) ||
      (!plan.orom_size_differs && !plan.module_size_differs && !Inside(plan.module, image_size))) {
    OxaDebugPrint(kDebugFlash, "Flash image is smaller than the regions it is compared in\n");
    return kImageBad;
  }
  for (std::uint32_t i = 0; i < bank_size; ++i) {
    if (i % 1000 == 0) Progress(progress, i, image_size);
    // Given the index within the bank, not the flash offset, so the skip list works the same for
    // either bank.
    if (Skipped(part, i, p, q)) continue;
    std::uint8_t value = 0;
    const std::uint32_t at = device_bank + i;
    if (OxaReadFlash8(handle, at, &value) != OXA_SUCCESS) {
      OxaDebugPrint(kDebugFlash, "Flash read error at offset 0x%x\n", at);
      *failing = at;
      return kFlashReadFailed;
    }
    // A difference in the bank gives the read-failure status, while CompareSpan gives
    // OXA_INVALID_PARAMETER. The failing offset includes the start of the device's bank.
    if (value != image[image_bank + i]) {
      OxaDebugPrint(kDebugFlash, "Flash verify error at offset 0x%x\n", at);
      *failing = at;
      return kFlashReadFailed;
    }
  }
  // Size differences end the run here without comparing content, and the failing offset is the
  // start of the option ROM.
  if (plan.orom_size_differs) {
    *failing = kOptionRomOffset;
    OxaDebugPrint(kDebugFlash, "Option ROM in file has different size than Option ROM in NVM!\n");
    return OXA_INVALID_PARAMETER;
  }
  if (plan.compare_orom) {
    status = CompareSpan(handle, plan.orom, image, image_size, failing, progress);
    if (status != OXA_SUCCESS) return status;
  }
  // The failing offset is not set in this case, since no single byte is at fault.
  if (plan.module_size_differs) {
    OxaDebugPrint(kDebugFlash, "Secured module in Platform NVM is defferent from the NVM on the file.\n");
    return OXA_INVALID_PARAMETER;
  }
  status = CompareSpan(handle, plan.module, image, image_size, failing, progress);
  if (status != OXA_SUCCESS) return status;
  // Sent only after everything has matched, because the reports above follow flash offsets and
  // need not end at 100.
  Report(progress, 100);
  return OXA_SUCCESS;
}

}  // namespace

OXA_STATUS _OxaPembrixVerifyFlash(OXA_ADAPTER_HANDLE handle, std::uint32_t ignored, std::uint8_t* image,
                                  std::uint32_t image_size, std::uint32_t* failing_offset,
                                  OXA_FLASH_PROGRESS_CALLBACK progress) {
  (void)ignored;
  return VerifyFlash(handle, TOLVA_PART_PEMBRIX, image, image_size, failing_offset, progress);
}

OXA_STATUS _OxaPembrixVerifyNvm(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t image_size,
                                std::uint32_t* ignored, std::uint32_t* failing_offset,
                                OXA_FLASH_PROGRESS_CALLBACK progress) {
  (void)ignored;
  // Nothing is stored through the ignored pointer, so callers must not expect a result there.
  return _OxaPembrixVerifyFlash(handle, 0, image, image_size, failing_offset, progress);
}

OXA_STATUS _OxaZorpaVerifyFlash(OXA_ADAPTER_HANDLE handle, std::uint32_t ignored, std::uint8_t* image,
                                std::uint32_t image_size, std::uint32_t* failing_offset,
                                OXA_FLASH_PROGRESS_CALLBACK progress) {
  (void)ignored;
  return VerifyFlash(handle, TOLVA_PART_ZORPA, image, image_size, failing_offset, progress);
}

OXA_STATUS _OxaZorpaVerifyNvm(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t image_size,
                              std::uint32_t* ignored, std::uint32_t* failing_offset,
                              OXA_FLASH_PROGRESS_CALLBACK progress) {
  (void)ignored;
  // Reorders the arguments for the Zorpa verification; here too the ignored pointer is left
  // unwritten.
  return _OxaZorpaVerifyFlash(handle, 0, image, image_size, failing_offset, progress);
}
