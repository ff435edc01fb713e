// Module-by-module NVM updates of the Yarvel and Mendo parts. A module is
// written into the free provisioning area (module 29) first; Yarvel then
// exchanges the two Shadow RAM pointers, the Mendo firmware authenticates
// the module and switches itself. The Shadow RAM is written with the
// adapter's own MAC addresses and module pointers kept.
#include "sdk/oxa/adapters/module3/varn_update.h"

#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/adapters/module3/varn_image.h"
#include "sdk/oxa/adapters/module3/varn_common.h"
#include "sdk/oxa/adapters/module3/varn_mendo.h"
#include "sdk/oxa/adapters/module3/varn_osdep.h"
#include "sdk/oxa/adapters/module3/varn_yarvel.h"
#include "sdk/oxa/src/devicefilter_i.h"
#include "sdk/oxa/src/devicenvm_i.h"
#include "sdk/oxa/src/oxaflashaccess.h"
#include "sdk/oxa/src/oxaflashwrite.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

constexpr const char kSource[] = "varn_update.cpp";
constexpr std::uint32_t kEntryMask = 0x10000;
constexpr std::uint32_t kFlashMask = 0x80000;
// Two debug bits at once, 0x80000 and 0x40000, so the message belongs to the flash category as
// well as to a second one.
constexpr std::uint32_t kEepromPortionMask = 0xC0000;

constexpr OXA_STATUS kModuleNotSupported = 0xC86A201F;
constexpr OXA_STATUS kFlashMissing = 0xC86A200D;
constexpr OXA_STATUS kImageBad = 0xC86A2010;
constexpr OXA_STATUS kAllocationFailed = 0xC86A2013;
constexpr OXA_STATUS kResourceUnavailable = 0xC86A2014;
constexpr OXA_STATUS kFlashWriteFailed = 0xC86A2051;
constexpr OXA_STATUS kFlashReadFailed = 0xC86A2052;
// Not treated as an error during an update or a validation: the image simply carries nothing for
// that module, and the device's copy is left as it is.
constexpr OXA_STATUS kEmptyModulePointer = 0xC86A2036;
constexpr OXA_STATUS kCorruptedPointers = 0xC86A2038;

constexpr OXA_FLASH_MODULE_ID kOptionRom = 7;
constexpr OXA_FLASH_MODULE_ID kPhyFirmware = 9;
constexpr OXA_FLASH_MODULE_ID kFirmware = 20;
constexpr OXA_FLASH_MODULE_ID kHeaderless = 21;
constexpr OXA_FLASH_MODULE_ID kFreeArea = 29;
// Ends the walk at 26, below the free area's id 29, so the provisioning area is never handled as
// if it were a module of the image.
constexpr OXA_FLASH_MODULE_ID kLastImageModule = 26;

constexpr std::uint32_t kWordFreeAreaPointer = 64;
constexpr std::uint32_t kWordFreeAreaSize = 65;
constexpr std::uint32_t kWordPhyVersion = 25;
constexpr std::uint32_t kPhyVersionByte = 1534;
// The option ROM's header is found by counting back from the module's end, while the other modules
// that are checked have it at their start.
constexpr std::uint32_t kOptionRomHeaderFromEnd = 660;

constexpr std::uint8_t kHiApply = 0x34;
constexpr std::uint8_t kHiActivate = 0x38;
constexpr std::uint8_t kHiUpdateBehavior = 0x39;
constexpr std::uint32_t kHiLongTimeoutMs = 5000;
// With a delay of 1 ms after each poll, the firmware gets about 200 ms to show that it has
// switched.
constexpr std::uint32_t kActivationPolls = 200;
constexpr std::uint32_t kActivationSettleMs = 1000;

// A module's bytes inside an image, checked to lie inside it.
OXA_STATUS LocateModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint8_t* image,
                        std::uint32_t length, std::uint8_t** module, std::uint32_t* size) {
  *module = nullptr;
  *size = 0;
  // Both outputs are cleared beforehand, so a failed lookup does not leave the caller with a stale
  // pointer or size.
  const OXA_STATUS status = OxaGetModuleFromComboImage(handle, id, image, length, module, size);
  if (status != OXA_SUCCESS) return status;
  // The order matters: the null and lower-bound tests come before the subtraction, so the distance
  // is not negative. The sum is formed in 64 bits because a 32-bit one can wrap: offset 0x100 with
  // size 0xFFFFFF80 would give 0x80 and pass as inside.
  if (*module == nullptr || *module < image || static_cast<std::uint64_t>(*module - image) + *size > length) {
    return kImageBad;
  }
  return OXA_SUCCESS;
}

// The bytes of a module as 16-bit words, low byte first.
std::uint16_t* WordsOf(const std::uint8_t* bytes, std::uint32_t words) {
  // Two spare bytes keep the request above zero even for a module without words. The caller owns
  // the buffer and releases it with OxaFreeMemory.
  auto* out = static_cast<std::uint16_t*>(OxaAllocateMemory(words * 2 + 2, kSource, __LINE__));
  if (out == nullptr) return nullptr;
  for (std::uint32_t i = 0; i < words; ++i) {
    // Bytes 0x34 0x12 become 0x1234 whatever the byte order of the host. Callers pass size / 2, so
    // an odd last byte is not converted.
    out[i] = static_cast<std::uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  }
  return out;
}

using ModuleWriter = OXA_STATUS (*)(OXA_ADAPTER_HANDLE, OXA_FLASH_MODULE_ID, std::uint8_t*, std::uint32_t*);

// Writes data at an offset of a module: the whole module, read back and
// merged when the offset is not 0.
OXA_STATUS UpdateModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint32_t offset,
                        std::uint8_t* data, std::uint32_t length, ModuleWriter writer) {
  if (!OxaIsFlashModuleSupported(handle, id)) return kModuleNotSupported;
  std::uint32_t size = 0;
  if (OxaGetFlashModuleSize(handle, id, &size) != OXA_SUCCESS) {
    OxaDebugPrint(kFlashMask, "Error reading module size.\n");
    return kFlashMissing;
  }
  // offset is compared first, so size - offset cannot wrap, and the length is never added to the
  // offset, where it could overflow. With size 0x1000 and offset 0xF00, a length of 0x100 just
  // fits and 0x101 is refused. A module of size 0 refuses everything.
  if (offset >= size || length > size - offset) {
    OxaDebugPrint(kFlashMask, "Error: Requested Offset+BufferSize overlaps module size.\n");
    return kImageBad;
  }
  // At offset 0 the data goes to the writer as it stands, with its own length and without a merge,
  // so it should be the complete module. Null data is left to the writer here; the merge path
  // tests for it itself because it reads the bytes.
  if (offset == 0) {
    std::uint32_t written = length;
    if (writer(handle, id, data, &written) != OXA_SUCCESS) {
      OxaDebugPrint(kFlashMask, "Error writing module %d.\n", id);
      return kFlashWriteFailed;
    }
    return OXA_SUCCESS;
  }
  if (data == nullptr) return OXA_INVALID_PARAMETER;
  // The writers place data at the start of their target area, so a part of a module cannot be
  // written alone. The whole module is rebuilt in memory first.
  auto* merged = static_cast<std::uint8_t*>(OxaAllocateMemory(size, kSource, __LINE__));
  if (merged == nullptr) return kAllocationFailed;
  // 0xFF is the value of erased flash, so a byte that the read does not fill in looks unwritten
  // rather than random.
  for (std::uint32_t i = 0; i < size; ++i) merged[i] = 0xFF;
  OXA_STATUS status = OXA_SUCCESS;
  if (OxaReadFlashModule(handle, id, 0, merged, size) != OXA_SUCCESS) {
    OxaDebugPrint(kFlashMask, "Error reading module %d.\n", id);
    status = kFlashReadFailed;
  } else {
    // The range test above ensures that offset + i stays below size, the length of the merged
    // buffer.
    for (std::uint32_t i = 0; i < length; ++i) merged[offset + i] = data[i];
    // The writer gets the full module size, not the caller's length, since the buffer now holds
    // the entire module.
    std::uint32_t written = size;
    if (writer(handle, id, merged, &written) != OXA_SUCCESS) {
      OxaDebugPrint(kFlashMask, "Error writing module %d.\n", id);
      status = kFlashWriteFailed;
    }
  }
  OxaFreeMemory(merged, kSource, __LINE__);
  return status;
}

// The supported module ids among 1 .. 26, in order.
std::uint32_t ImageModules(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID* ids) {
  std::uint32_t count = 0;
  // Starts at 1 because id 0 is the Shadow RAM, which the shared-image functions write separately.
  // ids must have room for 26 entries, as the caller's array does.
  for (OXA_FLASH_MODULE_ID id = 1; id <= kLastImageModule; ++id) {
    if (OxaIsFlashModuleSupported(handle, id)) ids[count++] = id;
  }
  return count;
}

// Writes every module of the image that the adapter supports. *failed_id
// is the id being handled when a failure stopped the walk.
OXA_STATUS WriteImageModules(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t length,
                             std::uint32_t flags, OXA_FLASH_PROGRESS_CALLBACK progress, ModuleWriter writer,
                             bool mendo, OXA_FLASH_MODULE_ID* failed_id) {
  OXA_FLASH_MODULE_ID ids[kLastImageModule];
  const std::uint32_t count = ImageModules(handle, ids);
  if (progress != nullptr) progress(0);
  for (std::uint32_t j = 0; j < count; ++j) {
    // The id is recorded before any work on it, so it is right on each failure path. After a
    // successful walk it merely holds the last id, and with no supported modules it is not written
    // at all.
    const OXA_FLASH_MODULE_ID id = ids[j];
    *failed_id = id;
    // A skipped option ROM still counts as a finished step, so the progress reaches 100 either
    // way.
    if (!(id == kOptionRom && (flags & VARN_IMAGE_SKIP_OPTION_ROM) != 0)) {
      std::uint8_t* module = nullptr;
      std::uint32_t size = 0;
      const OXA_STATUS located = LocateModule(handle, id, image, length, &module, &size);
      if (located == kEmptyModulePointer) {
        OxaDebugPrint(kFlashMask, "Warning: Empty module pointer %x\n", id);
      } else if (located != OXA_SUCCESS) {
        OxaDebugPrint(kFlashMask, "Error: Problem updating module %x\n", id);
        // The two families report differently. The Mendo caller receives the plain status and adds
        // the module id itself, while for Yarvel this value goes back unchanged.
        return mendo ? located : kImageBad;
      } else {
        const OXA_STATUS updated = UpdateModule(handle, id, 0, module, size, writer);
        if (updated != OXA_SUCCESS) {
          OxaDebugPrint(kFlashMask, "Error: Problem updating module %x\n", id);
          return mendo ? updated : (VARN_OXA_MODULE_FAILED | id);
        }
      }
    }
    // Whole percentages, rounded down: three modules give 33, 66 and 100. The last step is exactly
    // 100, and the loop body does not run when count is 0, so there is no division by zero.
    if (progress != nullptr) progress((j + 1) * 100 / count);
  }
  return OXA_SUCCESS;
}

// Writes the image's Shadow RAM words with the adapter's MAC addresses
// (unless the flags keep the image's) and module pointers kept.
OXA_STATUS WriteShadowRamPortion(OXA_ADAPTER_HANDLE handle, std::uint16_t* words, std::uint32_t count,
                                 std::uint32_t flags) {
  OxaDebugPrint(kEepromPortionMask, "Writing EEPROM portion of shared flash image.\n");
  // TRUE means that the MAC addresses in words are written as they are; FALSE keeps the adapter's.
  return OxaWriteSharedEepromImage(handle, words, count, (flags & VARN_IMAGE_KEEP_IMAGE_MAC) != 0 ? TRUE : FALSE,
                                   0, nullptr);
}

// A host-interface request of the Mendo firmware: header as the flash
// requests have it, an optional payload byte.
VARN_STATUS SendFirmwareRequest(VARN_HW* hw, std::uint8_t command, std::uint32_t payload_length,
                                std::uint8_t payload, std::uint32_t length, std::uint32_t timeout_ms,
                                std::uint32_t reply[2]) {
  // Byte 0 is the command, byte 1 the high and byte 2 the low part of the payload length, and byte
  // 3 is 0xFF. Command 0x34 with one payload byte gives 0xFF010034. The same two words carry the
  // request out and the answer back, so the request is gone after the call.
  reply[0] = command | (payload_length >> 8 & 0xFF) << 8 | (payload_length & 0xFF) << 16 | 0xFFu << 24;
  reply[1] = payload;
  return varn_host_interface_command(hw, reply, length, timeout_ms, true);
}

std::uint8_t ReplyByte(const std::uint32_t reply[2], std::uint32_t index) {
  // Valid for index 0 to 7. Index 2 is bits 16 to 23 of the first word, and index 4 is the lowest
  // byte of the second, the first byte after the header. Shifting gives the same result on either
  // host byte order.
  return static_cast<std::uint8_t>(reply[index / 4] >> (8 * (index % 4)));
}

// Sets or clears the image-update lock bit of the synchronisation register,
// which changes only under the register's semaphore. was_set: the bit was
// already set. False when the semaphore was not granted.
bool SetUpdateLock(VARN_HW* hw, bool set, bool* was_set) {
  // When this fails, *was_set is not written, so callers must look at the return value first.
  if (varn_get_swfw_sync_semaphore(hw) != VARN_SUCCESS) return false;
  const std::uint32_t sync = varn_reg(hw, VARN_REG_SWFW_SYNC);
  // The read and the write below happen under one hold of the semaphore. Otherwise two updaters
  // could both see the bit clear and both believe they had taken it.
  const std::uint32_t value = varn_rd32(hw, sync);
  *was_set = (value & VARN_IMAGE_UPDATE_LOCK) != 0;
  // A bit that is already set belongs to another updater, so nothing is written and the caller
  // learns of it through was_set.
  if (set && !*was_set) varn_wr32(hw, sync, value | VARN_IMAGE_UPDATE_LOCK);
  // Clearing does not ask who set the bit. Call it only after having taken the lock oneself, or
  // another updater's lock is removed.
  if (!set) varn_wr32(hw, sync, value & ~VARN_IMAGE_UPDATE_LOCK);
  varn_release_swfw_sync_semaphore(hw);
  return true;
}

// The 32-bit little-endian field of a module header.
std::uint32_t Le32(const std::uint8_t* bytes) {
  // The top byte is widened to unsigned before the shift, as a value of 0x80 or more would
  // otherwise be shifted into the sign bit of an int. Bytes 01 02 03 04 give 0x04030201.
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

}  // namespace

// ---- Yarvel ----

OXA_STATUS _OxaYarvelWriteFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint8_t* data,
                                      std::uint32_t* length) {
  OXA_STATUS status = OXA_SUCCESS;
  if (!OxaIsFlashModuleSupported(handle, id) || data == nullptr || length == nullptr) return OXA_INVALID_PARAMETER;
  // The option ROM and the PHY firmware are written in place. Other modules go to the free area,
  // so their old copy stays in use until the pointers are exchanged.
  const OXA_FLASH_MODULE_ID target = id == kOptionRom || id == kPhyFirmware ? id : kFreeArea;
  std::uint32_t target_offset = 0;
  std::uint32_t target_size = 0;
  if (OxaGetFlashModuleOffset(handle, target, &target_offset) != OXA_SUCCESS) {
    status = kResourceUnavailable;
  } else if (OxaGetFlashModuleSize(handle, target, &target_size) != OXA_SUCCESS) {
    status = kImageBad;
  } else if (*length > target_size) {
    OxaDebugPrint(kFlashMask, "Module too big for provisioning area.\n");
    status = VARN_OXA_AREA_TOO_SMALL;
  }
  if (status == OXA_SUCCESS) {
    OxaDebugPrint(kFlashMask, "Writing new image to free area\n");
    // No pointer has changed at this point. If the write to the free area fails, the device still
    // names the old, untouched copy.
    if (OxaWriteFlashRegion(handle, data, *length, target_offset, nullptr) != OXA_SUCCESS) status = kFlashWriteFailed;
  }
  // The option ROM was written in place and id 0 takes no part in the exchange, so neither needs
  // new pointers.
  if (status == OXA_SUCCESS && id != kOptionRom && id != 0) {
    // The module's pointer and the free area's pointer change places: the
    // module now names the fresh copy, the free area the old one.
    std::uint32_t module_word = 0;
    std::uint32_t target_word = 0;
    std::uint16_t module_pointer = 0;
    std::uint16_t target_pointer = 0;
    // Both pointers are read before either is written, since the first write destroys a value the
    // second needs. With the module at 0x100 and the free area at 0x300, they end as 0x300 and
    // 0x100. For the PHY firmware both names mean the same word, so the exchange changes nothing.
    // The checksums come last because they must cover the new pointers.
    if (OxaGetFlashModulePointerOffset(handle, id, &module_word) != OXA_SUCCESS ||
        OxaGetFlashModulePointerOffset(handle, target, &target_word) != OXA_SUCCESS ||
        OxaReadEeprom16(handle, module_word, &module_pointer) != OXA_SUCCESS ||
        OxaReadEeprom16(handle, target_word, &target_pointer) != OXA_SUCCESS) {
      status = OXA_STATUS_EEPROM_READ_FAILED;
    } else if (OxaWriteEeprom16(handle, module_word, target_pointer) != OXA_SUCCESS ||
               OxaWriteEeprom16(handle, target_word, module_pointer) != OXA_SUCCESS) {
      status = OXA_STATUS_EEPROM_WRITE_FAILURE;
    } else if (OxaUpdateAllEepromChecksums(handle) != OXA_SUCCESS) {
      status = OXA_STATUS_MANAGEABILITY_CRC_FAILED;
    }
  }
  // The reload result is dropped on purpose of the cast: the module is already stored, and a
  // failed reload does not turn the update into a failure.
  if (status == OXA_SUCCESS && id == kPhyFirmware) (void)OxaReloadNvm(handle);
  if (status != OXA_SUCCESS) OxaDebugPrint(kFlashMask, "Error: _OxaYarvelWriteFlashModule returned %x\n", status);
  return status;
}

OXA_STATUS _OxaYarvelUpdateFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint32_t offset,
                                       std::uint8_t* data, std::uint32_t length) {
  const OXA_STATUS status = UpdateModule(handle, id, offset, data, length, _OxaYarvelWriteFlashModule);
  if (status != OXA_SUCCESS) OxaDebugPrint(kFlashMask, "Error: _OxaYarvelUpdateFlashModule returned %x\n", status);
  return status;
}

OXA_STATUS _OxaYarvelWriteProtectedFlashImageEx(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                                std::uint32_t length, std::uint32_t flags,
                                                OXA_FLASH_PROGRESS_CALLBACK progress) {
  OXA_FLASH_MODULE_ID failed = 0;
  // For Yarvel the walk already puts the id into the status when a module cannot be written, so
  // failed is needed here only to satisfy the call.
  const OXA_STATUS status =
      WriteImageModules(handle, image, length, flags, progress, _OxaYarvelWriteFlashModule, false, &failed);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kFlashMask, "Error: _OxaYarvelWriteProtectedFlashImageEx returned %x\n", status);
  }
  return status;
}

OXA_STATUS _OxaYarvelWriteSharedFlashImageEx(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                             std::uint32_t length, std::uint32_t flags,
                                             OXA_FLASH_PROGRESS_CALLBACK progress) {
  std::uint32_t firmware_offset = 0;
  // With corrupted pointers the places of the modules cannot be found, so the module-by-module way
  // is closed and the whole image is written instead. Other errors from this query do not stop the
  // update here; they show up when a module is written.
  if (OxaGetFlashModuleOffset(handle, kFirmware, &firmware_offset) == kCorruptedPointers) {
    return OxaGenericWriteSharedFlashImage(handle, image, length, progress);
  }
  if (image == nullptr) return OXA_INVALID_PARAMETER;
  // The modules go first. The Shadow RAM words follow only if all of them succeeded, so a failed
  // module leaves the rest of the device's settings as they were.
  OXA_STATUS status = _OxaYarvelWriteProtectedFlashImageEx(handle, image, length, flags, progress);
  std::uint16_t* words = nullptr;
  if (status == OXA_SUCCESS) {
    std::uint8_t* shadow = nullptr;
    std::uint32_t size = 0;
    if (LocateModule(handle, OXA_FLASH_MODULE_SHADOW_RAM, image, length, &shadow, &size) != OXA_SUCCESS) {
      OxaDebugPrint(kFlashMask, "Error: Problem updating module %x\n", 0);
      status = kImageBad;
    } else if ((words = WordsOf(shadow, size / 2)) == nullptr) {
      status = kAllocationFailed;
    } else if (WriteShadowRamPortion(handle, words, size / 2, flags) != OXA_SUCCESS) {
      OxaDebugPrint(kFlashMask, "Error: Problem updating module %x\n", 0);
      status = OXA_STATUS_EEPROM_WRITE_FAILURE;
    }
  }
  if (status != OXA_SUCCESS) OxaDebugPrint(kFlashMask, "Error: _OxaYarvelWriteSharedFlashImageEx returned %x\n", status);
  OxaFreeMemory(words, kSource, __LINE__);
  return status;
}

// ---- Mendo parts ----

std::uint8_t _OxaMendoGetFirmwareModuleCode(OXA_FLASH_MODULE_ID id) {
  // Translates the SDK's module ids into the codes that the apply command expects; the PHY
  // firmware, id 9, becomes 5. An id without an entry gives 0.
  switch (id) {
    case 0: return 0xFF;
    case kOptionRom: return 0xFE;
    case kPhyFirmware: return 5;
    case 12: return 6;
    case kFirmware: return 1;
    case kHeaderless: return 4;
    default: return 0;
  }
}

std::uint8_t _OxaMendoReadUpdateBehavior(OXA_ADAPTER_HANDLE handle) {
  VARN_HW* hw = _OxaVarnHw(handle);
  std::uint32_t request[2] = {};
  std::uint8_t status_byte = 0;
  const VARN_STATUS sent = SendFirmwareRequest(hw, kHiUpdateBehavior, 0, 0, 8, kHiLongTimeoutMs, request);
  if (sent != VARN_SUCCESS || varn_get_hi_status(hw, &status_byte) != VARN_SUCCESS) {
    OxaDebugPrint(kFlashMask, "Unable to read Update Behavior 0x%02x\n", status_byte);
    // The answer for a failed query is 1, and the validation accepts an older security revision
    // only on 3. An unreadable setting therefore keeps the refusal in force.
    return 1;
  }
  // Byte 4 is the first byte after the four-byte header, where the firmware's answer to this
  // request lies.
  return ReplyByte(request, 4);
}

OXA_STATUS _OxaMendoApplyFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id) {
  VARN_HW* hw = _OxaVarnHw(handle);
  // Flash ownership is held while the firmware authenticates the module from flash. It is given
  // back before the result is examined, so the failure paths below have nothing to release.
  OXA_STATUS status = OxaAcquireFlashOwnership(handle, TRUE);
  if (status != OXA_SUCCESS) return status;
  std::uint32_t request[2] = {};
  const VARN_STATUS sent =
      SendFirmwareRequest(hw, kHiApply, 1, _OxaMendoGetFirmwareModuleCode(id), 8, kHiLongTimeoutMs, request);
  OxaReleaseFlashOwnership(handle);
  // A refused module is never activated.
  if (sent != VARN_SUCCESS || ReplyByte(request, 2) != 1) {
    OxaDebugPrint(kFlashMask, "Error authenticating module 0x%02x\n", id);
    return VARN_OXA_AUTHENTICATION_FAILED;
  }
  // Other modules are finished once they are authenticated. Only the firmware module has to be
  // activated as well.
  if (id != kFirmware) return OXA_SUCCESS;
  // The counter is read before the activation is sent. Read afterwards, it might already include
  // the step being waited for, and the loop would run into its timeout.
  const std::uint32_t before = varn_rd32(hw, VARN_FW_PROGRESS_COUNTER);
  std::uint32_t activate[2] = {};
  // Only the four header bytes are sent and the timeout is 0, so success here means that the
  // request went out. Whether the switch happened is learned from the counter below.
  if (SendFirmwareRequest(hw, kHiActivate, 0, 0, 4, 0, activate) != VARN_SUCCESS) return VARN_OXA_AUTHENTICATION_FAILED;
  for (std::uint32_t poll = 0; poll < kActivationPolls; ++poll) {
    if (varn_rd32(hw, VARN_FW_PROGRESS_COUNTER) > before) {
      OxaDebugPrint(kFlashMask, "Succesfully applied FW update\n");
      // The counter moves before the new firmware is ready for further requests, so the caller is
      // held back for one more second.
      varn_msec_delay(kActivationSettleMs);
      return OXA_SUCCESS;
    }
    varn_msec_delay(1);
  }
  return VARN_OXA_AUTHENTICATION_TIMEOUT;
}

OXA_STATUS _OxaMendoWriteFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint8_t* data,
                                     std::uint32_t* length) {
  VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  // On these platforms the PHY firmware is left alone and reported as done, so that an image
  // update carries on with the next module. This comes before the argument tests.
  if (family != nullptr && family->SpecialPlatform != 0 && id == kPhyFirmware) return OXA_SUCCESS;
  if (!OxaIsFlashModuleSupported(handle, id) || data == nullptr || length == nullptr) return OXA_INVALID_PARAMETER;
  VARN_HW* hw = _OxaVarnHw(handle);
  OXA_STATUS status = OXA_SUCCESS;
  std::uint32_t area_offset = 0;
  std::uint32_t area_size = 0;
  std::uint16_t* saved = nullptr;
  std::uint32_t saved_words = 0;
  // Unlike on Yarvel, each module takes the way through the free area here, the option ROM and the
  // PHY firmware included, because the firmware has to authenticate it first.
  if (OxaGetFlashModuleOffset(handle, kFreeArea, &area_offset) != OXA_SUCCESS) {
    status = kResourceUnavailable;
  } else if (OxaGetFlashModuleSize(handle, kFreeArea, &area_size) != OXA_SUCCESS) {
    status = kFlashMissing;
  } else if (*length > area_size) {
    OxaDebugPrint(kFlashMask, "Module too big for provisioning area.\n");
    status = VARN_OXA_AREA_TOO_SMALL;
  }
  if (status == OXA_SUCCESS) {
    OxaDebugPrint(kFlashMask, "Upgrading NVM module - redirecting writes to 1st free area\n");
    if (id == kFirmware) {
      // The firmware rewrites Shadow RAM words while it switches; the
      // adapter's own words are written back afterwards.
      status = OxaGetEepromSize(handle, &saved_words);
      if (status == OXA_SUCCESS) {
        saved = static_cast<std::uint16_t*>(OxaAllocateMemory(saved_words * 2 + 2, kSource, __LINE__));
        // The words are read before the flash is touched. If they cannot be saved, the update
        // stops with the device unchanged.
        status = saved == nullptr ? OXA_STATUS_BUFFER_TOO_SMALL : OxaReadEepromBuffer16(handle, 0, saved_words, saved);
      }
    }
  }
  if (status == OXA_SUCCESS) {
    OxaDebugPrint(kFlashMask, "Writing new image to free area\n");
    bool held_elsewhere = false;
    // When the bit was already set, the branch leaves without clearing it, since it protects
    // someone else's update.
    if (!SetUpdateLock(hw, true, &held_elsewhere) || held_elsewhere) {
      OxaDebugPrint(kFlashMask, "Another image update in progress, wait until it's finished and retry\n");
      status = VARN_OXA_UPDATE_IN_PROGRESS;
    } else {
      const OXA_STATUS written = OxaWriteFlashRegion(handle, data, *length, area_offset, nullptr);
      (void)SetUpdateLock(hw, false, &held_elsewhere);
      // The lock has been dropped by now whether or not the write succeeded, so a failed write
      // does not block later updates. It covers the write alone and is not held while the module
      // is applied.
      if (written != OXA_SUCCESS) status = kFlashWriteFailed;
    }
  }
  // Until this call the new copy merely lies in the free area. The firmware puts it in use, so a
  // failed write must not get here.
  if (status == OXA_SUCCESS) status = _OxaMendoApplyFlashModule(handle, id);
  if (status == OXA_SUCCESS && id == kFirmware) {
    OxaDebugPrint(kFlashMask, "Reverting MAC Address and RW words\n");
    // TRUE writes the MAC addresses as they stand in the buffer, which is right because these
    // words came from the adapter itself.
    status = OxaWriteSharedEepromImage(handle, saved, saved_words, TRUE, 0, nullptr);
  }
  if (status == OXA_SUCCESS && id == kPhyFirmware) {
    // The PHY firmware version lies big-endian at bytes 1534-1535 of the module.
    if (*length >= kPhyVersionByte + 2) {
      // Bytes 0x04 0x01 give 0x0401. A module shorter than 1536 bytes does not contain the field,
      // and the version word then keeps its old value.
      const auto version = static_cast<std::uint16_t>(data[kPhyVersionByte] << 8 | data[kPhyVersionByte + 1]);
      status = OxaWriteEeprom16(handle, kWordPhyVersion, version);
    }
    if (status == OXA_SUCCESS) (void)OxaReloadNvm(handle);
  }
  if (status != OXA_SUCCESS) OxaDebugPrint(kFlashMask, "Error: _OxaMendoWriteFlashModule returned %x\n", status);
  OxaFreeMemory(saved, kSource, __LINE__);
  return status;
}

OXA_STATUS _OxaMendoUpdateFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, std::uint32_t offset,
                                      std::uint8_t* data, std::uint32_t length) {
  const OXA_STATUS status = UpdateModule(handle, id, offset, data, length, _OxaMendoWriteFlashModule);
  if (status != OXA_SUCCESS) OxaDebugPrint(kFlashMask, "Error: _OxaMendoUpdateFlashModule returned %x\n", status);
  return status;
}

OXA_STATUS _OxaMendoWriteProtectedFlashImageEx(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                               std::uint32_t length, std::uint32_t flags,
                                               OXA_FLASH_PROGRESS_CALLBACK progress) {
  OXA_FLASH_MODULE_ID failed = 0;
  const OXA_STATUS status =
      WriteImageModules(handle, image, length, flags, progress, _OxaMendoWriteFlashModule, true, &failed);
  if (status == OXA_SUCCESS) return OXA_SUCCESS;
  OxaDebugPrint(kFlashMask, "Error: _OxaMendoWriteProtectedFlashImageEx returned %x\n", status);
  // The detailed status appears only in the debug output. The caller gets the general code with
  // the module id in its low byte, so a failure at module 9 ends in 0x09 if the code's own low
  // byte is 0.
  return VARN_OXA_MODULE_FAILED | (failed & 0xFF);
}

OXA_STATUS _OxaMendoWriteProtectedFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                             std::uint32_t length, OXA_FLASH_PROGRESS_CALLBACK progress) {
  // Flags of 0 mean that the option ROM is written too.
  return _OxaMendoWriteProtectedFlashImageEx(handle, image, length, 0, progress);
}

OXA_STATUS _OxaMendoWriteSharedFlashImageEx(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                            std::uint32_t length, std::uint32_t flags,
                                            OXA_FLASH_PROGRESS_CALLBACK progress) {
  OXA_STATUS status = OXA_SUCCESS;
  // The image is checked here only when the protection mode is 0 and the caller did not ask to
  // skip it. All flag bits are set, so each check is requested, and a refusal comes before the
  // first write.
  if (OxaGetFlashProtectionMode(handle) == 0 && (flags & VARN_IMAGE_SKIP_VALIDATION) == 0) {
    status = OxaValidateImageForUpdate(handle, 0xFFFFFFFFu, image, length);
    if (status != OXA_SUCCESS) return status;
  }
  std::uint8_t* shadow = nullptr;
  std::uint32_t size = 0;
  std::uint16_t* words = nullptr;
  status = LocateModule(handle, OXA_FLASH_MODULE_SHADOW_RAM, image, length, &shadow, &size);
  const std::uint32_t word_count = size / 2;
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kFlashMask, "Error: Problem updating module %x\n", 0);
  } else if ((words = WordsOf(shadow, word_count)) == nullptr) {
    status = kAllocationFailed;
  }
  // The free area's pointer and size stay the device's until the modules
  // are in; the firmware may move them while it applies.
  for (int pass = 0; status == OXA_SUCCESS && pass < 2; ++pass) {
    // The first pass writes the Shadow RAM words, the second writes the modules and then the words
    // once more. The order is thus words, modules, words, and a failure at any step ends the loop.
    if (pass == 1) {
      status = _OxaMendoWriteProtectedFlashImageEx(handle, image, length, flags, progress);
      if (status != OXA_SUCCESS) break;
    }
    for (std::uint32_t word : {kWordFreeAreaPointer, kWordFreeAreaSize}) {
      // An image with fewer than 66 words lacks one or both of these entries, and writing to them
      // would go past the buffer.
      if (word >= word_count) continue;
      // The device's value replaces the image's in the buffer. Reading it anew in the second pass
      // picks up a free area that moved while the modules were applied.
      if (OxaReadEeprom16(handle, word, &words[word]) != OXA_SUCCESS) status = OXA_STATUS_EEPROM_READ_FAILED;
    }
    if (status == OXA_SUCCESS) {
      status = WriteShadowRamPortion(handle, words, word_count, flags);
      if (status != OXA_SUCCESS) OxaDebugPrint(kFlashMask, "Error: Problem updating module %x\n", 0);
    }
  }
  if (status != OXA_SUCCESS) OxaDebugPrint(kFlashMask, "Error: _OxaMendoWriteSharedFlashImageEx returned %x\n", status);
  OxaFreeMemory(words, kSource, __LINE__);
  return status;
}

OXA_STATUS _OxaMendoValidateImageForUpdate(OXA_ADAPTER_HANDLE handle, std::uint32_t flags, std::uint8_t* image,
                                           std::uint32_t length) {
  OxaDebugPrint(kEntryMask, "Entering %s\n", "_OxaMendoValidateImageForUpdate");
  if (image == nullptr) return OXA_INVALID_PARAMETER;
  OXA_STATUS status = OXA_SUCCESS;
  std::uint8_t* module = nullptr;
  std::uint32_t size = 0;
  if ((flags & VARN_VALIDATE_FREE_AREA_SIZE) != 0) {
    std::uint32_t pointer_word = 0;
    std::uint16_t device_size = 0;
    // Confirms that the image has a Shadow RAM. The comparison below does not use the pointer
    // found but counts from the start of the image.
    status = LocateModule(handle, OXA_FLASH_MODULE_SHADOW_RAM, image, length, &module, &size);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kFlashMask, "ERROR 0x%X: Cannot get module %d from image\n", status, 0);
    } else if ((status = OxaGetFlashModulePointerOffset(handle, kFreeArea, &pointer_word)) != OXA_SUCCESS) {
      OxaDebugPrint(kFlashMask, "ERROR 0x%X: Cannot get FPA module %d pointer offset\n", status, kFreeArea);
    } else if ((status = OxaReadEeprom16(handle, pointer_word + 1, &device_size)) != OXA_SUCCESS) {
      OxaDebugPrint(kFlashMask, "ERROR 0x%X: Cannot get FPA module %d size\n", status, kFreeArea);
    } else {
      // The size stands one word after the pointer. For pointer word 64 that is word 65, or bytes
      // 130 and 131 of the image.
      const std::uint64_t at = (std::uint64_t{pointer_word} + 1) * 2;
      const bool inside = at + 2 <= length;
      // The bounds test comes first, so a short image is reported as a mismatch without being read
      // past its end.
      if (!inside || (image[at] | image[at + 1] << 8) != device_size) {
        status = kImageBad;
        OxaDebugPrint(kFlashMask, "ERROR 0x%X: FPA Module %d size mismatch\n", status, kFreeArea);
      }
    }
  }
  // Sized for the longest field in the table below, 260 bytes. A longer field needs a larger
  // buffer.
  std::uint8_t device[260];
  for (OXA_FLASH_MODULE_ID id = 1; status == OXA_SUCCESS && id <= kLastImageModule; ++id) {
    if (!OxaIsFlashModuleSupported(handle, id)) continue;
    const OXA_STATUS located = LocateModule(handle, id, image, length, &module, &size);
    if (located == kEmptyModulePointer) continue;
    if (located != OXA_SUCCESS) {
      OxaDebugPrint(kFlashMask, "ERROR 0x%X: Cannot get module %d from image\n", located, id);
      status = located;
      break;
    }
    // This module has no header to compare. The test comes after the lookup, so its bytes must
    // still lie inside the image.
    if (id == kHeaderless) continue;
    std::uint32_t header = 0;
    if (id == kOptionRom) {
      // Without this test the subtraction below would wrap for a short module and give a huge
      // header position. For a size of 65536 the header begins at 64876, and its field at offset
      // 60 lies at 64936.
      if (size < kOptionRomHeaderFromEnd) {
        OxaDebugPrint(kFlashMask, "ERROR 0x%X: Cannot get module %d from image\n", kImageBad, id);
        status = kImageBad;
        break;
      }
      header = size - kOptionRomHeaderFromEnd;
    }
    // Each check: flag, field offset, bytes, and its two messages.
    struct Field {
      std::uint32_t flag;
      std::uint32_t offset;
      std::uint32_t bytes;
      const char* unread;
      const char* mismatch;
    };
    static constexpr Field kFields[] = {
        {VARN_VALIDATE_MODULE_ID, 60, 4, "ERROR 0x%X: Could not read LAD ModuleID for module %d\n",
         "ERROR 0x%X: LAD ModuleID for module %d do not match\n"},
        {VARN_VALIDATE_MODULE_SIZE, 24, 4, "ERROR 0x%X: Could not read Module Size for module %d\n",
         "ERROR 0x%X: Module Size for module %d do not match\n"},
        {VARN_VALIDATE_SECURITY_REVISION, 40, 4, "ERROR 0x%X: Could not read module %d Security Revision\n",
         "ERROR 0x%X: Module %d has Security Revision lower than one in running NVM\n"},
        {VARN_VALIDATE_DEVICE_ID, 644, 2, "ERROR 0x%X: Could not read DeviceID for module %d\n",
         "ERROR 0x%X: Device ID for module %d do not match\n"},
        {VARN_VALIDATE_KEY, 128, 260, "ERROR 0x%X: Could not read module %d RSA Private Key\n",
         "ERROR 0x%X: RSA Private Key for module %d do not match\n"},
    };
    for (const Field& field : kFields) {
      if ((flags & field.flag) == 0) continue;
      const std::uint32_t at = header + field.offset;
      // The same position is used in the device's module and in the image's, so for the option
      // ROM, whose header depends on the size, two modules of different length do not line up and
      // the comparison fails.
      const OXA_STATUS read = OxaReadFlashModule(handle, id, at, device, field.bytes);
      if (read != OXA_SUCCESS) {
        OxaDebugPrint(kFlashMask, field.unread, read, id);
        // The field's place comes from the image: one the device's module
        // cannot hold is a mismatch of the image, not a caller's fault.
        status = read == OXA_INVALID_PARAMETER ? kImageBad : read;
        break;
      }
      // An image module too short for the field cannot match.
      const bool inside = std::uint64_t{at} + field.bytes <= size;
      bool differs = !inside;
      // When the field is not inside the image module, the loop does not start and differs is
      // already true, so no byte beyond the module is read.
      for (std::uint32_t k = 0; inside && k < field.bytes; ++k) differs = differs || module[at + k] != device[k];
      if (field.flag == VARN_VALIDATE_SECURITY_REVISION) {
        // The revision is compared by order and not for equality: a newer or equal one passes. If
        // the image has 2 and the device 3, it is refused unless the update behavior reads 3. The
        // firmware is asked last, so the request is sent only for a lower revision.
        if (inside && Le32(&module[at]) < Le32(device) && _OxaMendoReadUpdateBehavior(handle) != 3) {
          status = VARN_OXA_LOWER_SECURITY_REVISION;
        } else if (!inside) {
          status = kImageBad;
        }
      } else if (differs) {
        status = kImageBad;
      }
      if (status != OXA_SUCCESS) {
        OxaDebugPrint(kFlashMask, field.mismatch, status, id);
        // Leaves the field loop only. The loop over the modules then stops because its condition
        // tests status.
        break;
      }
    }
  }
  return status;
}

OXA_STATUS _OxaMendoPrepareImageShadowRam(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t length) {
  std::uint8_t* shadow = nullptr;
  std::uint32_t size = 0;
  OXA_STATUS status = LocateModule(handle, OXA_FLASH_MODULE_SHADOW_RAM, image, length, &shadow, &size);
  if (status != OXA_SUCCESS) return status;
  const std::uint32_t count = size / 2;
  std::uint16_t* words = WordsOf(shadow, count);
  if (words == nullptr) return kAllocationFailed;
  // The adapter's addresses go in before the checksum is calculated, as the sum has to match the
  // words that will really be stored.
  status = _OxaVarnPreserveMacAddresses(handle, words, count);
  if (status == OXA_SUCCESS) {
    const std::int32_t checksum = varn_calc_checksum_Mendo(_OxaVarnHw(handle), words, count);
    // A negative result is an error and not a checksum, so it is tested before being cut to 16
    // bits.
    if (checksum < 0) {
      status = kImageBad;
    } else {
      words[63] = static_cast<std::uint16_t>(checksum);
      // The caller's image is changed in place, low byte first, so 0x1234 is stored as 34 12. This
      // happens only after the steps above succeeded; on a failure the image keeps its content.
      for (std::uint32_t i = 0; i < count; ++i) {
        shadow[2 * i] = static_cast<std::uint8_t>(words[i]);
        shadow[2 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
      }
    }
  }
  OxaFreeMemory(words, kSource, __LINE__);
  return status;
}

OXA_STATUS _OxaMendoWriteFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t length,
                                    OXA_FLASH_PROGRESS_CALLBACK progress) {
  // The image buffer must be writable and afterwards holds this adapter's addresses. Start from a
  // fresh copy of the image for another adapter.
  const OXA_STATUS status = _OxaMendoPrepareImageShadowRam(handle, image, length);
  if (status != OXA_SUCCESS) return status;
  return OxaGenericWriteFlashImage(handle, image, length, progress);
}

OXA_STATUS _OxaMendoVerifyFlash(OXA_ADAPTER_HANDLE handle, std::uint32_t start_offset, std::uint8_t* image,
                                std::uint32_t length, std::uint32_t* mismatch_offset,
                                OXA_FLASH_PROGRESS_CALLBACK progress) {
  // The image is prepared just as for writing. Without this, the adapter's own MAC addresses and
  // the checksum that follows from them would be reported as mismatches. The caller's buffer is
  // changed here too, although the flash is only read.
  const OXA_STATUS status = _OxaMendoPrepareImageShadowRam(handle, image, length);
  if (status != OXA_SUCCESS) return status;
  return _OxaGenericVerifyFlash(handle, start_offset, image, length, mismatch_offset, progress);
}
