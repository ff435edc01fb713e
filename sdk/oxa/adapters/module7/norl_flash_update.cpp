// Whole-image updates of the 100G adapter module: the image's signed
// modules checked against the device's (signed-header fields and the
// anti-rollback security revision), the modules written one by one into
// their inactive copies, activated together and started by an EMP reset;
// verification against an image, raising the minimum security revision, and
// the early-firmware workaround. Every offset and size taken from an image
// is bounded by the image.
#include <cstring>

#include "sdk/oxa/adapters/module7/norl_common.h"
#include "sdk/oxa/adapters/module7/norl_eeprom.h"
#include "sdk/oxa/adapters/module7/norl_flash.h"
#include "sdk/oxa/adapters/module7/norl_flash_write.h"
#include "sdk/oxa/adapters/module7/norl_i.h"
#include "sdk/oxa/adapters/module7/norl_i_status.h"
#include "sdk/oxa/adapters/module7/norl_nvm.h"
#include "sdk/oxa/adapters/module7/norl_osdep.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/devicenvm_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/oxaflashaccess.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// Passed together with the line number to each allocation and free in this file.
constexpr const char kSource[] = "norl_flash_update.cpp";
constexpr std::uint32_t kMask = NORL_DEBUG_FLASH;
constexpr std::uint32_t kOrom = 7;
constexpr std::uint32_t kNetlist = 13;
constexpr std::uint32_t kNvm = 14;
// Highest module id walked by the update, verify and validation loops, and so also the size the
// callers of UpdateList give their arrays.
constexpr std::uint32_t kLastListedModule = 26;
constexpr std::uint16_t kMinSecRevTlv = 0x130;
// Smallest record the code can use: word 0 holds the valid bits, words 1 and 2 the NVM revision,
// words 3 and 4 the revision used for the other signed modules, low word first.
constexpr std::uint32_t kMinSecRevWords = 5;
// In modules other than the NVM the signed header sits near the end, this many bytes before it; in
// the NVM module it starts at byte 0.
constexpr std::uint32_t kOromHeaderFromEnd = 660;
// The same revision field counted straight from the end of the module: 660 - 40 = 620. It must
// change together with the two offsets it comes from.
constexpr std::uint32_t kOromRevisionFromEnd = 620;
constexpr std::uint32_t kHeaderRevision = 40;
// Reaches the end of the furthest field in kFields, the 2-byte device id at 644: 644 + 2 = 646. A
// field added beyond that needs a larger span, or the bounds check during validation no longer
// covers it.
constexpr std::uint32_t kHeaderSpan = 646;  // header and the device id after it
// Recovery mode value for which the modules are written but neither activated nor started by a
// reset.
constexpr std::uint32_t kRecoveryNoActivation = 5;
// Byte offset inside the NVM module at which its Shadow RAM words begin.
constexpr std::uint32_t kWorkaroundShadowRamStart = 704;
constexpr char kEarlyFirmware[] = "FW:1.7 API:1.3 DBG";
constexpr std::uint32_t kFirmwareText = 64;

// One header field to compare between image and device. The check bit selects it, the offset
// counts from the start of the header, and the width must not exceed the 260-byte buffer that
// validation reads the device's bytes into.
struct HeaderField {
  std::uint32_t check;
  std::uint32_t offset;
  std::uint32_t width;
  // Both texts are format strings taking the status and then the module id, in that order.
  const char* read_failure;
  const char* mismatch;
};

// The security revision has no mismatch text because it is compared by order, not for equality,
// and leaves the generic comparison before that text would be used. Every other entry needs one.
constexpr HeaderField kFields[] = {
    {NORL_CHECK_MODULE_ID, 60, 4, "ERROR 0x%X: Could not read LAD ModuleID for module %d\n",
     "ERROR 0x%X: LAD ModuleID for module %d do not match\n"},
    {NORL_CHECK_MODULE_SIZE, 24, 4, "ERROR 0x%X: Could not read Module Size for module %d\n",
     "ERROR 0x%X: Module Size for module %d do not match\n"},
    {NORL_CHECK_SECURITY_REVISION, kHeaderRevision, 4, "ERROR 0x%X: Could not read module %d Security Revision\n",
     nullptr},
    {NORL_CHECK_DEVICE_ID, 644, 2, "ERROR 0x%X: Could not read DeviceID for module %d\n",
     "ERROR 0x%X: Device ID for module %d do not match\n"},
    {NORL_CHECK_PUBLIC_KEY, 128, 260, "ERROR 0x%X: Could not read module %d RSA Private Key\n",
     "ERROR 0x%X: RSA Private Key for module %d do not match\n"},
};

const char* ModuleName(std::uint32_t id) {
  switch (id) {
    case kOrom:
      return " (OROM)";
    case kNetlist:
      return " (NETLIST)";
    case kNvm:
      return " (NVM)";
    default:
      return "";
  }
}

std::uint32_t Get32(const std::uint8_t* p) {
  // Little-endian: the bytes 04 03 02 01 give 0x01020304. The top byte is widened to unsigned
  // first, since shifting a promoted int by 24 could run into the sign bit.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The supported modules from 1 to 26, in order.
std::uint32_t UpdateList(OXA_ADAPTER_HANDLE handle, std::uint32_t* list) {
  // The list must have room for kLastListedModule entries, as no limit is passed in. Module 0 is
  // left out here, although validation does look at it.
  std::uint32_t count = 0;
  for (std::uint32_t id = 1; id <= kLastListedModule; ++id) {
    if (OxaIsFlashModuleSupported(handle, OXA_FLASH_MODULE_ID(id))) list[count++] = id;
  }
  return count;
}

// Where the modules of an image start: a type-1 image keeps its first 4096 bytes out.
std::uint32_t ImageStart(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t size) {
  std::uint32_t start = 0;
  // A failed lookup or a start beyond the image falls back to 0, so for a non-empty image size -
  // start stays above zero and callers can subtract without wrapping. Verification does not use
  // this fallback and reports an error instead.
  if (_OxaNorlGetFlashVerifyStartOffset(handle, image, size, &start) != OXA_SUCCESS || start >= size) return 0;
  return start;
}

// The minimum security revision record (TLV 0x130) of the device; the caller frees it.
OXA_STATUS ReadMinSecRev(OXA_ADAPTER_HANDLE handle, std::uint16_t** record, std::uint32_t* offset,
                         std::uint16_t* length) {
  // The offset counts 16-bit words; the code that writes the record back doubles it to get bytes.
  // On the early error returns the record pointer is left as the caller set it, so callers must
  // start it at null.
  OXA_STATUS status = OxaGetPfaSubmoduleOffset(handle, kMinSecRevTlv, nullptr, 0, offset);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kMask, "ERROR 0x%X: Could not read TLV offset for ID 0x%X \n", status, kMinSecRevTlv);
    return status;
  }
  // With no buffer given, the call is used only to learn the record's length in words, which sizes
  // the allocation below.
  status = OxaReadPfaSubmodule(handle, kMinSecRevTlv, nullptr, 0, length);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kMask, "ERROR 0x%X: Could not read TLV size for ID 0x%X \n", status, kMinSecRevTlv);
    return status;
  }
  // A shorter record would make the fixed reads of words 0 to 4 run past the allocation.
  if (*length < kMinSecRevWords) {
    OxaDebugPrint(kMask, "ERROR: Incorrect TlvSize for ID 0x%X\n", kMinSecRevTlv);
    return NORL_OXA_MIN_SEC_REV_UNCHANGED;
  }
  *record = static_cast<std::uint16_t*>(OxaAllocateMemory(2u * *length, kSource, __LINE__));
  if (*record == nullptr) {
    OxaDebugPrint(kMask, "ERROR: Could not allocate memory for TLV ID 0x%X \n", kMinSecRevTlv);
    return NORL_OXA_ALLOCATION_FAILED;
  }
  status = OxaReadEepromBuffer16(handle, *offset, *length, *record);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kMask, "ERROR 0x%X: Could not read TLV value for ID 0x%X \n", status, kMinSecRevTlv);
    // Freed and cleared here, so a caller that frees a non-null record after a failure does not
    // free it twice.
    OxaFreeMemory(*record, kSource, __LINE__);
    *record = nullptr;
  }
  return status;
}

}  // namespace

// Compares the signed header of each supported, signed module in the image with the same module on
// the device, limited to the fields selected in checks. The first difference or failed read ends
// the run and its status is returned. Nothing is written to the flash.
OXA_STATUS _OxaNorlValidateImageForUpdate(OXA_ADAPTER_HANDLE handle, std::uint32_t checks, std::uint8_t* image,
                                          std::uint32_t size) {
  OxaDebugPrint(kMask, "Entering %s\n", "_OxaNorlValidateImageForUpdate");
  if (image == nullptr || size == 0) return OXA_INVALID_PARAMETER;
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  bool taken = false;
  // Ownership may already be held by an outer operation. It is taken only when it is not, and the
  // taken flag makes sure that only what was acquired here is released at the end.
  if (!family->flash_ownership_held) {
    const OXA_STATUS status = OxaAcquireFlashOwnership(handle, TRUE);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kMask, "ERROR: Failed to acquire flash ownership\n");
      return status;
    }
    taken = true;
  }
  std::uint16_t* record = nullptr;
  std::uint32_t record_offset = 0;
  std::uint16_t record_length = 0;
  // A failure here is not returned at once: the loop below tests the status and does not start, so
  // the cleanup at the end still runs. The record is needed even when the security revision is not
  // among the checks.
  OXA_STATUS status = ReadMinSecRev(handle, &record, &record_offset, &record_length);
  const std::uint32_t start = ImageStart(handle, image, size);
  const bool recovery = _OxaNorlIsInRecoveryMode(handle) != FALSE;
  bool stop = false;
  std::uint8_t device[260];
  for (std::uint32_t id = 0; id <= kLastListedModule && status == OXA_SUCCESS && !stop; ++id) {
    const auto module_id = OXA_FLASH_MODULE_ID(id);
    if (!OxaIsFlashModuleSupported(handle, module_id) || !OxaIsFlashModuleSigned(handle, module_id)) continue;
    // The OROM is validated only on request; the update clears this bit when it is told to leave
    // the OROM alone.
    if (id == kOrom && (checks & NORL_CHECK_OROM) == 0) continue;
    std::uint8_t* module = nullptr;
    std::uint32_t module_size = 0;
    status = OxaGetModuleFromComboImage(handle, id, image + start, size - start, &module, &module_size);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kMask, "ERROR 0x%X: Cannot get module %d from image\n", status, id);
      break;
    }
    // The header (and the device id after it) must lie inside the image's module.
    const std::uint32_t header = id == kNvm ? 0 : module_size - kOromHeaderFromEnd;
    // For a module shorter than 660 bytes the unsigned subtraction above has wrapped, so this test
    // must come before any use of header. A 1000-byte OROM has its header at 340, leaving 660
    // bytes, enough for the 646 needed; an NVM module only has to be 646 bytes long itself.
    if (module_size < kHeaderSpan || (id != kNvm && module_size < kOromHeaderFromEnd) ||
        module_size - header < kHeaderSpan) {
      status = NORL_OXA_FLASH_IMAGE_MISMATCH;
      break;
    }
    for (const HeaderField& field : kFields) {
      if ((checks & field.check) == 0) continue;
      status = OxaReadFlashModule(handle, module_id, header + field.offset, device, field.width);
      if (status != OXA_SUCCESS) {
        OxaDebugPrint(kMask, field.read_failure, status, id);
        break;
      }
      const std::uint8_t* mine = module + header + field.offset;
      // All fields but the security revision must match byte for byte. The revision may differ, as
      // long as the image's is not the lower one.
      if (field.check != NORL_CHECK_SECURITY_REVISION) {
        if (std::memcmp(mine, device, field.width) != 0) {
          status = NORL_OXA_FLASH_IMAGE_MISMATCH;
          OxaDebugPrint(kMask, field.mismatch, status, id);
          break;
        }
        continue;
      }
      // Bit 0 and words 1 and 2 of the record belong to the NVM; bit 1 and words 3 and 4 serve
      // every other signed module.
      const std::uint32_t valid_bit = id == kNvm ? 0x1 : 0x2;
      const std::uint32_t at = id == kNvm ? 1 : 3;
      std::uint32_t device_revision = Get32(device);
      // A valid recorded minimum replaces the revision from the device's header. With 5 recorded
      // and 7 in the header, an image at revision 6 passes; without the valid bit it would be
      // refused.
      if (record[0] & valid_bit) {
        OxaDebugPrint(kMask, "Image Security Revision will be compared with MinSecRev as it's valid\n");
        device_revision = record[at] | (static_cast<std::uint32_t>(record[at + 1]) << 16);
      } else {
        OxaDebugPrint(kMask, "Image Security Revision will be compared with Security Revision from VODRUM header\n");
      }
      const std::uint32_t image_revision = Get32(mine);
      // In recovery mode the revisions are compared without refreshing the capabilities first. The
      // rule is the same on both paths: a lower revision is refused, an equal one accepted.
      if (recovery) {
        if (image_revision < device_revision) {
          OxaDebugPrint(kMask, "Image Security Revision - %d is lower than Security Revision on device - %d \n",
                        image_revision, device_revision);
          status = NORL_OXA_LOWER_SECURITY_REVISION;
          stop = true;
          break;
        }
        continue;
      }
      // Outside recovery mode a failed refresh ends the validation with its own status, before the
      // revisions are compared.
      status = _OxaNorlRefreshCapabilities(handle);
      if (status != OXA_SUCCESS) break;
      if (image_revision < device_revision) {
        status = NORL_OXA_LOWER_SECURITY_REVISION;
        OxaDebugPrint(kMask, "ERROR 0x%X: Module %d has Security Revision lower than on device\n", status, id);
        break;
      }
      OxaDebugPrint(kMask, "FW enables sec_rev check\n");
    }
  }
  // Reached on success and on failure alike. The release status is dropped so that the result of
  // the validation is what the caller gets.
  if (taken) {
    (void)OxaReleaseFlashOwnership(handle);
    OxaDebugPrint(kMask, "Releasing FLASH ownership\n");
  }
  if (record != nullptr) OxaFreeMemory(record, kSource, __LINE__);
  return status;
}

// Validates the image, writes its modules in ascending id order, then activates them with one
// request and resets the adapter. An error returns at once, so after a failed module write no
// activation is requested. A return asking for a reboot or power cycle comes after all steps
// succeeded and is not a failed update.
OXA_STATUS _OxaNorlWriteSharedFlashImageEx(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t size,
                                           std::uint32_t flags, OXA_FLASH_PROGRESS_CALLBACK progress) {
  OxaDebugPrint(kMask, "Entering %s\n", "_OxaNorlWriteSharedFlashImageEx");
  if (image == nullptr || size < NORL_IMAGE_MIN_SIZE || size > NORL_IMAGE_MAX_SIZE) {
    OxaDebugPrint(kMask, "Incorrect image size.\n");
    return NORL_OXA_FLASH_IMAGE_MISMATCH;
  }
  OXA_STATUS status = OXA_SUCCESS;
  if ((flags & NORL_UPDATE_NO_VALIDATION) == 0) {
    // Starts from all checks and removes only the OROM one, so a skipped OROM cannot cause the
    // image to be refused.
    const std::uint32_t checks = (flags & NORL_UPDATE_SKIP_OROM) ? ~NORL_CHECK_OROM : ~0u;
    status = _OxaNorlValidateImageForUpdate(handle, checks, image, size);
    if (status != OXA_SUCCESS) return status;
  }
  // Done even when validation is switched off by the flags, and before the first module is
  // written.
  status = _OxaNorlCheckRollback(handle, flags);
  if (status != OXA_SUCCESS) return status;
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  std::uint32_t list[kLastListedModule];
  const std::uint32_t listed = UpdateList(handle, list);
  // Cleared before any module is written, so that the value tested at the end does not come from
  // an earlier update.
  family->required_reset = 0;
  const std::uint32_t start = ImageStart(handle, image, size);
  const bool recovery = _OxaNorlIsInRecoveryMode(handle) != FALSE;
  bool workaround = false;
  for (std::uint32_t k = 0; k < listed; ++k) {
    const std::uint32_t id = list[k];
    // The conditions for leaving out the OROM and the netlist are repeated where the activation
    // bits are collected. Keep both places alike, or a module that was not written would be
    // activated.
    if (id == kOrom && ((flags & NORL_UPDATE_SKIP_OROM) || recovery)) continue;
    if (id == kNetlist && (flags & NORL_UPDATE_SKIP_NETLIST)) continue;
    OxaDebugPrint(kMask, "Updating module 0x%X%s.\n", id, ModuleName(id));
    std::uint8_t* module = nullptr;
    std::uint32_t module_size = 0;
    status = OxaGetModuleFromComboImage(handle, id, image + start, size - start, &module, &module_size);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kMask, "ERROR 0x%X: Cannot get module %d from image\n", status, id);
      return status;
    }
    if (id == kNvm && (flags & NORL_UPDATE_EARLY_FW_WORKAROUND)) {
      char text[kFirmwareText] = {};
      status = OxaGetFirmwareVersion(handle, text);
      if (status != OXA_SUCCESS) return status;
      // The terminator is left out of the length, so this is a prefix match: a version text that
      // goes on after these characters also counts as early firmware.
      if (std::strncmp(text, kEarlyFirmware, sizeof kEarlyFirmware - 1) == 0) {
        OxaDebugPrint(kMask, "MEBBLE FW version alpha 2 or alpha 2.1 or TOMVIK alpha detected");
        workaround = true;
        // The changed flags stay in force for the write of this module, for modules with higher
        // ids and for the activation.
        flags = (flags & ~NORL_UPDATE_EARLY_FW_WORKAROUND) | NORL_UPDATE_MODE_0;
        // Patches the module's bytes in place, so it has to run before the module is written
        // below.
        status = _OxaNorlApplyUpdateWorkaround(handle, module, module_size);
        if (status != OXA_SUCCESS) return status;
      }
    }
    status = _OxaNorlUpdateFlashModuleEx(handle, OXA_FLASH_MODULE_ID(id), 0, module, module_size, flags);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kMask, "ERROR 0x%X: Failed updating module %d\n", status, id);
      return status;
    }
    // Progress counts positions in the list, not modules written. With modules 7, 13 and 14 listed
    // the reports are 33, 66 and 100; if the OROM is skipped, the first one is 66.
    if (progress != nullptr) progress((k + 1) * 100 / listed);
  }
  // The workaround replaced words in the Shadow RAM part of the module, so the software checksum
  // is brought up to date once all modules are written and before anything is activated.
  if (workaround) {
    status = _OxaNorlUpdateShadowRamSwChecksum(handle);
    if (status != OXA_SUCCESS) return status;
  }
  std::uint32_t mode = 0;
  status = OxaGetFirmwareRecoveryMode(handle, &mode);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kMask, "Can't get reocovery mode type.\n");
    return status;
  }
  if (mode == kRecoveryNoActivation) {
    OxaDebugPrint(kMask, "Recovery mode detected, skipping activation.\n");
  } else {
    // Collects one bit for each of the three modules that can be activated, so that they switch
    // over in a single request instead of one after another.
    std::uint32_t activate = 0;
    for (std::uint32_t k = 0; k < listed; ++k) {
      if (list[k] == kNvm) activate |= NORL_UPDATE_ACTIVATE_NVM;
      if (list[k] == kOrom && !(flags & NORL_UPDATE_SKIP_OROM) && !recovery) activate |= NORL_UPDATE_ACTIVATE_OROM;
      if (list[k] == kNetlist && !(flags & NORL_UPDATE_SKIP_NETLIST)) activate |= NORL_UPDATE_ACTIVATE_NETLIST;
    }
    // With no bit collected there is nothing to switch to, and the reset is left out as well.
    if (activate != 0) {
      flags |= activate;
      status = _OxaNorlWriteActivate(handle, flags);
      if (status != OXA_SUCCESS) {
        OxaDebugPrint(kMask, "Write activate function failed with error 0x%x\n", status);
        return status;
      }
      // The caller can hold back the reset; the modules are then activated, but this function does
      // not start the new firmware.
      if ((flags & NORL_UPDATE_NO_FW_RESET) == 0) {
        status = OxaResetAdapterEx(handle, 9);
        if (status != OXA_SUCCESS) {
          OxaDebugPrint(kMask, "Activate new firmware cmd failed with error 0x%x\n", status);
          return status;
        }
      }
    }
  }
  // Power cycle and reboot are reported through the return value, even when activation was skipped
  // for recovery.
  if (family->required_reset == NORL_REQUIRED_RESET_POR) return NORL_OXA_POWER_CYCLE_NEEDED;
  if (family->required_reset == NORL_REQUIRED_RESET_PERST) return NORL_OXA_REBOOT_NEEDED;
  return OXA_SUCCESS;
}

// Compares the listed modules of the device with the image and stops at the first that fails. In
// that case module_id, if given, receives the failing module; on success it is left untouched.
OXA_STATUS _OxaNorlVerifyNvm(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t size,
                             std::uint32_t* module_id, std::uint32_t* mismatch,
                             OXA_FLASH_PROGRESS_CALLBACK progress) {
  if (image == nullptr || size == 0) return OXA_INVALID_PARAMETER;
  OXA_STATUS status = _OxaNorlAcquireToolsAq(handle);
  if (status != OXA_SUCCESS) return status;
  std::uint32_t start = 0;
  status = _OxaNorlGetFlashVerifyStartOffset(handle, image, size, &start);
  // An error here rather than a fallback to 0, because a wrong start would compare the device with
  // the wrong bytes.
  if (status == OXA_SUCCESS && start >= size) status = NORL_OXA_FLASH_IMAGE_MISMATCH;
  std::uint32_t list[kLastListedModule];
  // On an earlier error the count is 0, so the loop is passed over and the tools queue is still
  // released below.
  const std::uint32_t listed = status == OXA_SUCCESS ? UpdateList(handle, list) : 0;
  for (std::uint32_t k = 0; k < listed; ++k) {
    status = _OxaGenericVerifyNvmModule(handle, image + start, size - start, list[k], mismatch, nullptr);
    if (status != OXA_SUCCESS) {
      if (module_id != nullptr) *module_id = list[k];
      OxaDebugPrint(kMask, "ERROR: module %d verification failed 0x%X\n", list[k], status);
      break;
    }
    if (progress != nullptr) progress((k + 1) * 100 / listed);
  }
  (void)_OxaNorlReleaseToolsAq(handle);
  return status;
}

// Raises the recorded minimum security revisions to those of the modules now on the device. The
// record is changed in memory first and written once for both modules; if either step fails,
// nothing is written.
OXA_STATUS _OxaNorlUpdateMinimalSecurityRevision(OXA_ADAPTER_HANDLE handle, std::uint32_t flags) {
  // Each flag is the bit numbered by its module id: 1 << 14 is 0x4000 for the NVM, 1 << 7 is 0x80
  // for the OROM.
  constexpr std::uint32_t kNvmFlag = 0x4000;
  constexpr std::uint32_t kOromFlag = 0x80;
  if (flags & ~(kNvmFlag | kOromFlag)) {
    OxaDebugPrint(kMask, "Modules passed to function as an argument are not supported \n");
    return OXA_INVALID_PARAMETER;
  }
  if (flags == 0) {
    OxaDebugPrint(kMask, "Any of supported modules weren't passed to function as an argument\n");
    return OXA_INVALID_PARAMETER;
  }
  // The tools queue is taken before the flash ownership and released after it. Every return past
  // this point has to give the queue back.
  OXA_STATUS status = _OxaNorlAcquireToolsAq(handle);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kMask, "ERROR: Could not acquire Tools Q \n");
    return status;
  }
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  bool taken = false;
  if (!family->flash_ownership_held) {
    status = OxaAcquireFlashOwnership(handle, TRUE);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kMask, "ERROR: Failed to acquire flash ownership\n");
      (void)_OxaNorlReleaseToolsAq(handle);
      return status;
    }
    taken = true;
  }
  std::uint16_t* record = nullptr;
  std::uint32_t offset = 0;
  std::uint16_t length = 0;
  status = ReadMinSecRev(handle, &record, &offset, &length);
  bool changed = false;
  // Works on the captured status, record and changed, and may be called only while status is
  // success, since the record is null otherwise. A failed read leaves its error in status, which
  // blocks the later steps.
  auto raise = [&](std::uint32_t id, std::uint32_t at_module, std::uint32_t bit, std::uint32_t word) {
    std::uint8_t bytes[4] = {};
    status = OxaReadFlashModule(handle, OXA_FLASH_MODULE_ID(id), at_module, bytes, 4);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kMask, "ERROR 0x%X: Could not read module %d Security Revision\n", status, id);
      return;
    }
    const std::uint32_t revision = Get32(bytes);
    const std::uint32_t current = record[word] | (static_cast<std::uint32_t>(record[word + 1]) << 16);
    // Equal counts too: a record already holding revision 3, but without its valid bit, gets the
    // bit set and is written back. A device revision below the recorded one changes nothing, so
    // the minimum is never lowered.
    if (revision >= current) {
      OxaDebugPrint(kMask, "MinSecRev will be updated for module %d\n", id);
      record[0] = static_cast<std::uint16_t>(record[0] | bit);
      // Low word first: revision 0x00010002 is stored as 0x0002 and then 0x0001, matching how
      // validation puts it together.
      record[word] = static_cast<std::uint16_t>(revision);
      record[word + 1] = static_cast<std::uint16_t>(revision >> 16);
      changed = true;
    }
  };
  if (status == OXA_SUCCESS && (flags & kNvmFlag)) raise(kNvm, kHeaderRevision, 0x1, 1);
  if (status == OXA_SUCCESS && (flags & kOromFlag)) {
    std::uint32_t size = 0;
    // The OROM header is found from the end of the module, so the size on the device is needed
    // first. The test below keeps the subtraction from wrapping for a module under 620 bytes.
    status = _OxaNorlGetFlashModuleSize(handle, OXA_FLASH_MODULE_ID(kOrom), &size);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kMask, "ERROR 0x%X: Could not read module %d size\n", status, kOrom);
    } else if (size < kOromRevisionFromEnd) {
      status = NORL_OXA_FLASH_INDEX_BAD;
    } else {
      raise(kOrom, size - kOromRevisionFromEnd, 0x2, 3);
    }
  }
  if (status == OXA_SUCCESS && changed) {
    // The words are laid out as little-endian bytes, independent of the host's byte order. The
    // whole record is sent, including words that were not changed.
    auto* bytes = static_cast<std::uint8_t*>(OxaAllocateMemory(2u * length, kSource, __LINE__));
    if (bytes == nullptr) {
      status = NORL_OXA_ALLOCATION_FAILED;
    } else {
      for (std::uint32_t i = 0; i < length; ++i) {
        bytes[2 * i] = static_cast<std::uint8_t>(record[i]);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(record[i] >> 8);
      }
      // This command takes its offset and length in bytes, hence the doubling: a record at word
      // 0x100 with 5 words goes to byte 0x200 with length 10.
      const NORL_STATUS sent = norl_aq_update_nvm(&family->hw, 0, 2 * offset, static_cast<std::uint16_t>(2 * length),
                                                  bytes, false, true, 0, nullptr);
      OxaFreeMemory(bytes, kSource, __LINE__);
      if (sent != NORL_SUCCESS) {
        OxaDebugPrint(kMask, "Admin Queue command failed: %s (%s)\n", _OxaNorlGetStatusString(sent),
                      _OxaNorlGetLastAqErrorString(handle));
        status = NORL_OXA_AQ_COMMAND_FAILED;
      } else {
        // Needed because the record just written is part of the EEPROM contents; done only after
        // the write succeeded.
        status = OxaUpdateEepromChecksum(handle);
        if (status != OXA_SUCCESS) OxaDebugPrint(kMask, "ERROR: Failed to update checksum \n");
      }
    }
  } else if (status == OXA_SUCCESS) {
    // All requested modules were read, but their revisions are below the recorded ones. The caller
    // gets a status of its own for this, not success.
    OxaDebugPrint(kMask, "Sec Rev won't be updated for any module\n");
    status = NORL_OXA_MIN_SEC_REV_UNCHANGED;
  }
  if (record != nullptr) OxaFreeMemory(record, kSource, __LINE__);
  if (taken) {
    (void)OxaReleaseFlashOwnership(handle);
    OxaDebugPrint(kMask, "Releasing FLASH ownership\n");
  }
  (void)_OxaNorlReleaseToolsAq(handle);
  OxaDebugPrint(kMask, "Releasing Tools Q\n");
  return status;
}

// Carries three PFA submodules of the device over into the image's NVM module, so that writing the
// module keeps the device's values for them. The module is edited in place; on an error it may
// already hold some of the copied data, and the update then stops before writing it.
OXA_STATUS _OxaNorlApplyUpdateWorkaround(OXA_ADAPTER_HANDLE handle, std::uint8_t* module, std::uint32_t length) {
  if (module == nullptr || length == 0) {
    OxaDebugPrint(kMask, "Invalid argument");
    return OXA_INVALID_PARAMETER;
  }
  if (length <= kWorkaroundShadowRamStart) return NORL_OXA_EEPROM_IMAGE_BAD;
  // The module's Shadow RAM part, as words.
  const std::uint32_t count = (length - kWorkaroundShadowRamStart) / 2;
  // A word copy of the Shadow RAM part, used only for lookups. A module of 1704 bytes gives (1704
  // - 704) / 2 = 500 words.
  auto* image = static_cast<std::uint16_t*>(OxaAllocateMemory(2u * count, kSource, __LINE__));
  if (image == nullptr) return NORL_OXA_BUFFER_TOO_SMALL;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* p = module + kWorkaroundShadowRamStart + 2 * i;
    image[i] = static_cast<std::uint16_t>(p[0] | (p[1] << 8));
  }
  std::uint16_t device_length = 0;
  std::uint16_t image_length = 0;
  std::uint16_t* device_pfa = nullptr;
  std::uint16_t* image_pfa = nullptr;
  // Called twice for each side: first without a buffer to learn the length, then with one of that
  // size to read the contents. A null image selects the device, a non-null one the copy made
  // above.
  OXA_STATUS status = _OxaNorlGetPfaOffsetAndSize(handle, nullptr, 0, &device_length, nullptr);
  if (status == OXA_SUCCESS) {
    device_pfa = static_cast<std::uint16_t*>(OxaAllocateMemory(2u * device_length, kSource, __LINE__));
    status = device_pfa == nullptr ? NORL_OXA_BUFFER_TOO_SMALL
                                   : _OxaNorlGetPfaOffsetAndSize(handle, nullptr, 0, &device_length, device_pfa);
  }
  if (status == OXA_SUCCESS) status = _OxaNorlGetPfaOffsetAndSize(handle, image, count, &image_length, nullptr);
  if (status == OXA_SUCCESS) {
    image_pfa = static_cast<std::uint16_t*>(OxaAllocateMemory(2u * image_length, kSource, __LINE__));
    status = image_pfa == nullptr ? NORL_OXA_BUFFER_TOO_SMALL
                                  : _OxaNorlGetPfaOffsetAndSize(handle, image, count, &image_length, image_pfa);
  }
  for (std::uint16_t type : {std::uint16_t{0x10F}, std::uint16_t{0x28}, std::uint16_t{0x39}}) {
    if (status != OXA_SUCCESS) break;
    std::uint16_t* device_data = nullptr;
    std::uint32_t device_words = 0;
    std::uint32_t image_words = 0;
    status = _OxaNorlFindPfaSubmoduleInBuffer(handle, type, device_pfa, device_length, &device_data, &device_words);
    if (status == OXA_SUCCESS) {
      status = _OxaNorlFindPfaSubmoduleInBuffer(handle, type, image_pfa, image_length, nullptr, &image_words);
    }
    if (status != OXA_SUCCESS) break;
    if (device_words == 0 || image_words == 0) break;
    std::uint32_t offset = 0;
    // The data is overwritten where it lies, so both submodules must have the same length; a
    // longer one would run into whatever follows it in the image.
    if (device_words != image_words) {
      status = NORL_OXA_EEPROM_IMAGE_BAD;
      break;
    }
    status = _OxaNorlGetPfaSubmoduleOffset(handle, type, image, count, &offset);
    if (status != OXA_SUCCESS) break;
    // Computed in 64 bits so that a large offset cannot wrap past the test. Offset 100 with 20
    // words ends at byte 120 * 2 + 704 = 944, which must not exceed the module's length.
    if ((static_cast<std::uint64_t>(offset) + device_words) * 2 + kWorkaroundShadowRamStart > length) {
      status = NORL_OXA_EEPROM_IMAGE_BAD;
      break;
    }
    for (std::uint32_t i = 0; i < device_words; ++i) {
      // Written to the module's bytes, not to the word copy, so the lookups for the following
      // types still see the image as it came.
      std::uint8_t* p = module + kWorkaroundShadowRamStart + 2 * (offset + i);
      p[0] = static_cast<std::uint8_t>(device_data[i]);
      p[1] = static_cast<std::uint8_t>(device_data[i] >> 8);
    }
  }
  // The two PFA buffers stay null if an earlier step failed; the word copy always exists here, so
  // it is freed without a test.
  if (device_pfa != nullptr) OxaFreeMemory(device_pfa, kSource, __LINE__);
  if (image_pfa != nullptr) OxaFreeMemory(image_pfa, kSource, __LINE__);
  OxaFreeMemory(image, kSource, __LINE__);
  return status;
}
