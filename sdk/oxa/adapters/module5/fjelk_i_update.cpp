/*
 * Writes, checks and converts the flash contents of an adapter, from a single module up to a whole
 * combined image. The whole-image entry works out from image and device which of four update kinds
 * applies and hands over to the flat writer, the structured writer or a layout transition that
 * ends in one of those two. The single-module update paths, over the admin queue or through the
 * operating system's driver, erase first and then write in chunks. The family record links the
 * steps: layout_transition tells a writer that it runs inside a transition, and
 * required_reset_level tells the flat writer which restart to ask for. Flash ownership and the
 * tools admin queue are taken and given back around the work, so early exits must keep those pairs
 * intact.
 */
#include "sdk/oxa/adapters/module5/fjelk_i_update.h"

#include <cstring>

#include "sdk/oxa/adapters/module5/fjelk_adminq.h"
#include "sdk/oxa/adapters/module5/fjelk_common.h"
#include "sdk/oxa/adapters/module5/fjelk_eeprom.h"
#include "sdk/oxa/adapters/module5/fjelk_flash.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/fjelk_i_basedriver.h"
#include "sdk/oxa/adapters/module5/fjelk_nvm.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/devicenvm_i.h"
#include "sdk/oxa/src/oxaflashaccess.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxalibrary.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

#if __has_include("sdk/oxa/adapters/module5/fjelk_i_preserve.h")
#include "sdk/oxa/adapters/module5/fjelk_i_preserve.h"
// Turns on the configuration-preserving calls in WriteShadowRamModule and in both layout
// transitions; they are declared by the header just included.
#define FJELK_HAVE_PRESERVATION 1
#else
// Without the header those calls are compiled out. WriteShadowRamModule then hands the image's
// words on unchanged except for the ETrack id, whatever the configuration and feature options say.
#define FJELK_HAVE_PRESERVATION 0
#endif

namespace {

constexpr char kSourceFile[] = "fjelk_i_update.cpp";
// The most data one update command carries, and also the unit of a pointer word whose top bit is
// set (see _OxaFjelkTransitionToFlatNvm).
constexpr std::uint32_t kChunk = 4096;
// Tries per chunk while the admin queue answers "not ready": 160 times 50 ms gives a busy device 8
// seconds.
constexpr std::uint32_t kBusyAttempts = 160;
constexpr std::uint32_t kBusyWaitMs = 50;
constexpr std::uint64_t kEraseEventMs = 80000;
constexpr std::uint16_t kOpErase = 0x0702;
constexpr std::uint16_t kOpUpdate = 0x0703;
constexpr std::uint32_t kRearrangeBudgetMs = 180000;
constexpr std::uint32_t kRearrangeAttempts = 3;
// Signed-module header: where it lies and the fields compared.
constexpr std::uint32_t kHeaderBytes = 644;
constexpr std::uint32_t kPeImageModule = 8;
// The 644 header bytes plus the 16-byte tail behind them. In a module of 10000 bytes the header
// therefore starts at 9340.
constexpr std::uint32_t kHeaderBeforeEnd = 660;
constexpr std::uint32_t kFieldModuleSize = 24;
constexpr std::uint32_t kFieldSecurityRevision = 40;
constexpr std::uint32_t kFieldLadModuleId = 60;
constexpr std::uint32_t kFieldKey = 128;
// The longest of the compared fields, and so also the size of the buffer that device fields are
// read into during validation. A longer field in the table there needs a larger value here.
constexpr std::uint32_t kKeyBytes = 260;
// Counted from the header's start like the other fields, but it lies just past the 644 header
// bytes.
constexpr std::uint32_t kFieldDeviceId = 644;
// Shadow RAM words of an image the transitions use.
constexpr std::uint32_t kWordControl = 0;
constexpr std::uint32_t kWordTfw = 16;
constexpr std::uint32_t kWordEtrackLow = 45;
constexpr std::uint32_t kWordEtrackHigh = 46;
constexpr std::uint32_t kWordNvmPointer = 66;
constexpr std::uint16_t kControlFlat = 0x1000;
// While this bit is set in the device's control word, _OxaFjelkSwitchNvmBank rewrites module 14 to
// get rid of it.
constexpr std::uint16_t kControlSecondCopy = 0x20;
// Tested in word 16 of an image. A flat image that has it set makes the device change its NVM bank
// before the regular write.
constexpr std::uint16_t kTfwMarker = 0x8000;

OXA_ADAPTER_STRUCTURE* Record(OXA_ADAPTER_HANDLE handle) { return OxaGetAdapterStructure(handle); }

bool IsRoskim(OXA_ADAPTER_HANDLE handle) { return Record(handle)->MacType == FJELK_OXA_MAC_ROSKIM; }

// The callback is optional. The null test sits here so that the update steps can report without
// one of their own.
void Progress(OXA_FLASH_PROGRESS_CALLBACK progress, std::uint32_t percent) {
  if (progress != nullptr) progress(percent);
}

// Built from single bytes, so p needs no alignment and the host's byte order plays no part: 0xFA
// 0x10 gives 0x10FA.
std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// The bytes 0x12 0x34 0x56 0x78 give 0x78563412. The top byte is made unsigned before its shift,
// because a value of 0x80 or more moved up by 24 bits would run into the sign bit of an int.
std::uint32_t Le32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void LogFunctionError(const char* function, OXA_STATUS status) {
  OxaDebugPrint(FJELK_DEBUG_FLASH, "Function %s returned error 0x%X - %s\n", function, status,
                OxaGetStatusCodeDescription(status));
}

// The image's Shadow RAM (its valid bank, wholly inside the image).
OXA_STATUS ImageShadowRam(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t length,
                          std::uint8_t** words, std::uint32_t* bytes) {
  // Module id 0 stands for the Shadow RAM, here as in the structured writer. The size comes back
  // in bytes, while the callers think in 16-bit words; SrWord bridges the two.
  return _OxaFjelkGetModuleFromComboImage(handle, 0, image, length, words, bytes);
}

// A word of an image's Shadow RAM; false when it lies beyond it.
bool SrWord(const std::uint8_t* sr, std::uint32_t sr_bytes, std::uint32_t word, std::uint16_t* value) {
  // Word 66 occupies bytes 132 and 133, so sr_bytes must be at least 134. The sum is done in 64
  // bits, so a huge word number cannot wrap into range. On failure *value stays as it was, which
  // _OxaFjelkIsAdaptiveNvmEnabled uses for its defaults.
  if (static_cast<std::uint64_t>(word) * 2 + 2 > sr_bytes) return false;
  *value = Le16(sr + 2 * word);
  return true;
}

// Where a module's signed header begins inside the module; false when the
// module is too small to hold it. The EMP and PE images carry it at their
// start (where the signature check finds it too), the others before a
// 16-byte tail at their end.
bool HeaderStart(OXA_FLASH_MODULE_ID id, std::uint32_t module_size, std::uint32_t* start) {
  if (id == FJELK_EMP_MODULE_ID || id == kPeImageModule) {
    // Two bytes more than the header, because the device id at offset 644 is read as well; 646
    // bytes is the smallest module accepted here.
    if (module_size < kHeaderBytes + 2) return false;
    *start = 0;
    return true;
  }
  // Keeps the subtraction below from wrapping. A module of exactly 660 bytes gives a start of 0.
  if (module_size < kHeaderBeforeEnd) return false;
  *start = module_size - kHeaderBeforeEnd;
  return true;
}

// Releases flash ownership the module write took and logs how long it waited.
void EndWrite(OXA_ADAPTER_HANDLE handle, std::uint32_t waited_ms) {
  // The chunk loop runs to this point whether it succeeded or failed, so ownership is given back
  // in both cases. A wait of zero is not logged.
  if (waited_ms != 0) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Device was busy for %d ms while updating module.\n", waited_ms);
  }
  (void)OxaReleaseFlashOwnership(handle);
}

// The firmware was replaced by the EMP image just written: wait for its
// reset and bring the admin queue, the tools admin queue and the adapter back.
OXA_STATUS RecoverFromEmpReset(OXA_ADAPTER_HANDLE handle) {
  // Every step that fails ends the recovery with FJELK_OXA_RESET_FAILED. The order matters: first
  // the firmware must be back, then the admin queue, then the tools queue that rides on it, and
  // last the adapter is started.
  OxaDebugPrint(FJELK_DEBUG_FLASH, "EMP Image Update: EMPR reset start\n");
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  const bool driverless = _OxaIsDriverlessMode() != 0;
  // The recorded ownership is dropped directly, with no release command, since the firmware has
  // been reset in the meantime.
  record->FlashInfo.ReadOwnershipHeld = 0;
  record->FlashInfo.WriteOwnershipHeld = 0;
  if (_OxaFjelkWaitForEmpResetCompletion(handle) != OXA_SUCCESS) return FJELK_OXA_RESET_FAILED;
  // Saved before the queue goes down, because the count is set to zero further on.
  const std::int32_t references = family->tools_aq_references;
  // In driverless mode neither the shutdown nor the new initialization of the admin queue is done
  // here.
  if (!driverless && OxaShutdownAdminQ(handle) != OXA_SUCCESS) return FJELK_OXA_RESET_FAILED;
  family->hw.adapter_stopped = false;
  if (family->aq_initialized && !driverless &&
      OxaInitializeAdminQ(handle, family->hw.aq.num_arq_entries) != OXA_SUCCESS) {
    return FJELK_OXA_RESET_FAILED;
  }
  if (references >= 1) {
    // The tools queue is taken anew from a count of zero, then the old count is put back so that
    // the holders further up can still release in pairs. With two holders the count goes 2, 0, one
    // acquire, and 2 again.
    family->tools_aq_references = 0;
    if (_OxaFjelkAcquireToolsAq(handle, 1) != OXA_SUCCESS) return FJELK_OXA_RESET_FAILED;
    family->tools_aq_references = references;
  }
  // Queue positions from before the reset are dropped before the adapter is started again.
  family->current_tx_queue = 0;
  family->current_rx_queue = 0;
  (void)_OxaResetTransmitBuffers(record);
  return OxaStartAdapter(handle) == OXA_SUCCESS ? OXA_SUCCESS : FJELK_OXA_RESET_FAILED;
}

}  // namespace

BOOLEAN _OxaFjelkNvmSemaphoreNeedsRenewal(std::uint64_t deadline, std::uint32_t timer) {
  // The timer is 32 bits wide; the deadline is kept wider. Their difference
  // modulo 2^32, read as signed, is the time left (negative once passed).
  const auto left = static_cast<std::int32_t>(static_cast<std::uint32_t>(deadline) - timer);
  // With the deadline at 0x100000010 and the timer at 0xFFFFFFF0, the low 32 bits give 0x10 -
  // 0xFFFFFFF0 = 0x20 ticks left, so a wrap of the timer does no harm. This holds while the two
  // are less than 2^31 ticks apart. A deadline already passed gives a negative number and asks for
  // renewal too.
  return left < static_cast<std::int32_t>(FJELK_SEMAPHORE_RENEW_TICKS) ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------
// Single modules

OXA_STATUS _OxaFjelkUpdateFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                      std::uint32_t offset, std::uint8_t* data, std::uint32_t size) {
  // Level 2 is the one the flat writer calls full preservation.
  return _OxaFjelkUpdateFlashModuleEx(handle, id, 2, offset, data, size);
}

// Updates one module over the admin queue. The tools queue is held from the size query to the end,
// and every failure after its acquisition is carried in status, so that the one exit releases the
// queue and frees the merge buffer. A new step in between must not return early.
OXA_STATUS _OxaFjelkUpdateFlashModuleEx(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                        std::uint32_t preservation, std::uint32_t offset,
                                        std::uint8_t* data, std::uint32_t size) {
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Entering %s\n", "_OxaFjelkUpdateFlashModuleEx");
  // The Shadow RAM is not written this way; the structured writer sends module 0 through
  // WriteShadowRamModule.
  if (id == 0) return OXA_INVALID_PARAMETER;
  if (!OxaIsFlashModuleSupported(handle, id)) return FJELK_OXA_MODULE_NOT_SUPPORTED;
  if (id == 37 && offset != 0) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "%s: Error - Partial update of RO Update Module not supported\n",
                  "_OxaFjelkUpdateFlashModuleEx");
    return FJELK_OXA_NOT_SUPPORTED_IN_MODE;
  }
  if (data == nullptr || size == 0) return OXA_INVALID_PARAMETER;
  if (_OxaFjelkAcquireToolsAq(handle, 1) != OXA_SUCCESS) return FJELK_OXA_RESOURCE_UNAVAILABLE;
  std::uint8_t* merged = nullptr;
  std::uint32_t module_size = 0;
  OXA_STATUS status = OXA_SUCCESS;
  // The end of the range is summed in 64 bits. Offset 0x1000 with size 0xFFFFF800 comes to
  // 0x100000800 and is refused; in 32 bits it would wrap to 0x800 and look as if it fitted.
  if (_OxaFjelkGetFlashModuleSize(handle, id, &module_size) != OXA_SUCCESS) {
    status = FJELK_OXA_FLASH_NOT_PRESENT;
  } else if (offset >= module_size || static_cast<std::uint64_t>(offset) + size > module_size) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "%s: Error - Requested Offset+BufferSize overlaps module size 0x%X\n",
                  "_OxaFjelkUpdateFlashModuleEx", module_size);
    status = FJELK_OXA_FLASH_IMAGE_BAD;
  }
  std::uint8_t* write_data = data;
  std::uint32_t write_size = size;
  if (status == OXA_SUCCESS && offset != 0) {
    // A partial update writes the whole module: what the flash holds with
    // the caller's bytes merged in.
    merged = static_cast<std::uint8_t*>(OxaAllocateMemory(module_size, kSourceFile, __LINE__));
    if (merged == nullptr) {
      status = FJELK_OXA_ALLOCATION_FAILED;
    } else {
      // The buffer starts out like erased flash, all ones, until the read fills it.
      std::memset(merged, 0xFF, module_size);
      if (_OxaFjelkReadFlashModule(handle, id, 0, merged, module_size) != OXA_SUCCESS) {
        status = FJELK_OXA_FLASH_READ_FAILED;
      } else {
        // The range check above guarantees that offset + size stays inside the merged buffer.
        std::memcpy(merged + offset, data, size);
        write_data = merged;
        write_size = module_size;
      }
    }
  }
  // The size check, the range check and the read-back stand above the erase, because a failure
  // after it can leave the module without its old contents.
  if (status == OXA_SUCCESS && _OxaFjelkEraseFlashModule(handle, id) != OXA_SUCCESS) {
    status = FJELK_OXA_ERASE_FAILED;
  }
  // Whatever the writer returns, a failed EMP reset included, leaves here as
  // FJELK_OXA_FLASH_WRITE_FAILED. The precise code appears in the writer's own log line only.
  if (status == OXA_SUCCESS &&
      _OxaFjelkWriteFlashModule(handle, id, preservation, write_data, write_size) != OXA_SUCCESS) {
    status = FJELK_OXA_FLASH_WRITE_FAILED;
  }
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "%s: Error 0x%X - %s. NVM Module (%d) update failed.\n",
                  "_OxaFjelkUpdateFlashModuleEx", status, OxaGetStatusCodeDescription(status), id);
  }
  (void)_OxaFjelkReleaseToolsAq(handle);
  // For a whole-module update merged is still null when this call is reached.
  OxaFreeMemory(merged, kSourceFile, __LINE__);
  return status;
}

// Erases the area a module lives in, not just the module: the command gets the area's pointer, and
// the module's own only where the module is an area itself. Other modules sharing the area are
// therefore hit as well. Failures are logged with their own code but all come back as
// FJELK_OXA_ERASE_FAILED.
OXA_STATUS _OxaFjelkEraseFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id) {
  OXA_STATUS status = OXA_SUCCESS;
  std::uint32_t area = 0;
  std::uint32_t pointer = 0;
  bool owned = false;
  if (id == 0 || !OxaIsFlashModuleSupported(handle, id)) {
    status = FJELK_OXA_MODULE_NOT_SUPPORTED;
  } else if (_OxaFjelkGetFlashModuleFpa(handle, id, &area) != OXA_SUCCESS) {
    // An FPA area id has no area of its own.
    status = OXA_INVALID_PARAMETER;
  } else if (area == id) {
    // The NVM module and the flat layout's Option ROM are areas of their own.
    status = _OxaFjelkGetFlashModulePointer(handle, id, &pointer);
  } else {
    status = _OxaFjelkGetFlashModulePointer(handle, area, &pointer);
  }
  if (status == OXA_SUCCESS) {
    status = OxaAcquireFlashOwnership(handle, TRUE);
    // Remembers that ownership was really obtained, so that a failed acquire is not followed by a
    // release.
    owned = status == OXA_SUCCESS;
  }
  // The event call with opcode 0 and no waiting time runs before the command, and its result is
  // dropped. The event of the erase itself is awaited only once the command has been accepted.
  if (status == OXA_SUCCESS) {
    (void)_OxaFjelkWaitForAqEvent(handle, 0, 0, nullptr, 0);
    if (fjelk_aq_erase_nvm(_OxaFjelkHw(handle), static_cast<std::uint8_t>(pointer), 0, 0xFFFF, true,
                           nullptr) != FJELK_SUCCESS) {
      status = FJELK_OXA_FLASH_WRITE_FAILED;
    } else {
      // An accepted command does not mean a finished erase; the kOpErase event reports that.
      // Ownership is kept until the event arrives or the 80 seconds are over.
      status = _OxaFjelkWaitForAqEvent(handle, kOpErase, kEraseEventMs, nullptr, 0);
    }
  }
  if (owned) (void)OxaReleaseFlashOwnership(handle);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: _OxaFjelkEraseFlashModule returned %x\n", status);
    return FJELK_OXA_ERASE_FAILED;
  }
  return OXA_SUCCESS;
}

// Sends a module in chunks over the admin queue and waits for each chunk to complete before the
// next one goes out. module_pointer addresses the commands, while completion_pointer, that of the
// enclosing area, goes to the completion wait. Nothing is erased here: the caller has to do that
// first, as _OxaFjelkUpdateFlashModuleEx does.
OXA_STATUS _OxaFjelkWriteFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                     std::uint32_t preservation, std::uint8_t* data,
                                     std::uint32_t length) {
  if (data == nullptr || length == 0) return OXA_INVALID_PARAMETER;
  OXA_STATUS status = OXA_SUCCESS;
  std::uint32_t module_size = 0;
  std::uint32_t module_pointer = 0;
  std::uint32_t completion_pointer = 0;
  if (!OxaIsFlashModuleSupported(handle, id)) {
    status = FJELK_OXA_MODULE_NOT_SUPPORTED;
  } else if (_OxaFjelkGetFlashModuleSize(handle, id, &module_size) != OXA_SUCCESS) {
    status = FJELK_OXA_FLASH_NOT_PRESENT;
  } else if (module_size < length) {
    status = FJELK_OXA_FLASH_IMAGE_BAD;
  }
  // For id 0 the lookups are skipped and both pointers stay 0.
  if (status == OXA_SUCCESS && id != 0) {
    std::uint32_t area = 0;
    if (id == 37) {
      // No pointer is looked up for module 37; its commands carry the fixed value 1, as they do in
      // CheckDriverlessWrite.
      module_pointer = 1;
    } else if (_OxaFjelkGetFlashModulePointer(handle, id, &module_pointer) != OXA_SUCCESS) {
      status = FJELK_OXA_RESOURCE_UNAVAILABLE;
    }
    if (status == OXA_SUCCESS) {
      if (_OxaFjelkGetFlashModuleFpa(handle, id, &area) != OXA_SUCCESS) {
        status = FJELK_OXA_RESOURCE_UNAVAILABLE;
      } else if (area == id) {
        // A module that is an area of its own completes under the same pointer it is written by.
        completion_pointer = module_pointer;
      } else if (_OxaFjelkGetFlashModulePointer(handle, area, &completion_pointer) != OXA_SUCCESS) {
        status = FJELK_OXA_RESOURCE_UNAVAILABLE;
      }
    }
  }
  if (status == OXA_SUCCESS && OxaAcquireFlashOwnership(handle, TRUE) != OXA_SUCCESS) {
    status = FJELK_OXA_ALLOCATION_FAILED;
  }
  // Acquiring ownership is the last of the preparations, so on this early return there is nothing
  // to give back.
  if (status != OXA_SUCCESS) {
    LogFunctionError("_OxaFjelkWriteFlashModule", status);
    return status;
  }

  FJELK_HW* hw = _OxaFjelkHw(handle);
  std::uint32_t waited_ms = 0;
  // With a length of 10000, done takes the values 0, 4096 and 8192, the chunks are 4096, 4096 and
  // 1808 bytes long, and last is set for the third one only.
  for (std::uint32_t done = 0; done < length && status == OXA_SUCCESS;) {
    const std::uint32_t chunk_length = length - done < kChunk ? length - done : kChunk;
    const bool last = done + chunk_length == length;
    FJELK_STATUS sc = FJELK_SUCCESS;
    // Only the answer "not ready" leads to another try; any other one leaves this loop. When all
    // 160 tries are used up, sc still holds FJELK_ERR_NOT_READY and turns into a write failure
    // below.
    for (std::uint32_t attempt = 0; attempt < kBusyAttempts; ++attempt) {
      std::uint32_t timer = 0;
      (void)OxaReadMacRegister32(handle, FJELK_GLVFGEN_TIMER, &timer);
      // Checked before each try and not just once per chunk, because waiting for a busy device
      // uses up the semaphore's time as well. Renewing means a release followed by a new acquire.
      if (_OxaFjelkNvmSemaphoreNeedsRenewal(hw->nvm.hw_semaphore_timeout, timer)) {
        (void)OxaReleaseFlashOwnership(handle);
        if (OxaAcquireFlashOwnership(handle, TRUE) != OXA_SUCCESS) {
          OxaDebugPrint(FJELK_DEBUG_FLASH, "Can't reacquire NVM semaphore for NVM update.\n");
          status = FJELK_OXA_FLASH_WRITE_FAILED;
          break;
        }
      }
      (void)_OxaFjelkWaitForAqEvent(handle, 0, 0, nullptr, 0);
      sc = fjelk_aq_update_nvm(hw, static_cast<std::uint8_t>(module_pointer), done,
                               static_cast<std::uint16_t>(chunk_length), data + done, last,
                               static_cast<std::uint8_t>(preservation), nullptr);
      if (sc != FJELK_ERR_NOT_READY) break;
      OxaDelayMilliseconds(kBusyWaitMs);
      waited_ms += kBusyWaitMs;
    }
    // Catches a failed renewal, whose break left only the inner loop. On the first try sc is still
    // FJELK_SUCCESS at that point, and without this test the code below would wait for the
    // completion of a chunk that was never sent.
    if (status != OXA_SUCCESS) break;
    if (sc == FJELK_ERR_ADMIN_QUEUE_CRITICAL_ERROR) {
      status = FJELK_OXA_AQ_CRITICAL_ERROR;
    } else if (sc != FJELK_SUCCESS) {
      status = FJELK_OXA_FLASH_WRITE_FAILED;
    } else if (_OxaFjelkWaitForNvmUpdateCompletion(handle, id, static_cast<std::uint8_t>(completion_pointer),
                                                   done, static_cast<std::uint16_t>(chunk_length)) != OXA_SUCCESS) {
      status = FJELK_OXA_UPDATE_TIMEOUT;
    }
    // Moves on after a failure too; the status test in the loop's condition then ends the loop.
    done += chunk_length;
  }
  // Ownership goes back before the EMP recovery starts, since that clears the ownership flags
  // itself.
  EndWrite(handle, waited_ms);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: _OxaFjelkWriteFlashModule returned %x\n", status);
  } else if (id == FJELK_EMP_MODULE_ID) {
    // This module makes the firmware reset, so success is reported only when the queues and the
    // adapter are back.
    status = RecoverFromEmpReset(handle);
  }
  if (status != OXA_SUCCESS) LogFunctionError("_OxaFjelkWriteFlashModule", status);
  return status;
}

// ---------------------------------------------------------------------------
// Single modules through the operating system's driver

namespace {

// Idle waits of the driverless write: before the update and after a middle
// chunk (4 s in 20 ms steps), and for the whole module (180 s in 100 ms steps).
constexpr std::uint32_t kDriverReadyMs = 4000;
constexpr std::uint32_t kDriverReadyPollUs = 20000;
constexpr std::uint32_t kDriverCommitMs = 180000;
constexpr std::uint32_t kDriverCommitPollUs = 100000;
constexpr std::uint32_t kDriverBusyRetryUs = 100000;
// 180 seconds in microseconds. At 100 ms each that allows 1800 repeats after the first try.
constexpr std::uint32_t kDriverBusyBudgetUs = 180000000;
// Spent only when the wait for the EMP reset fails, before the driver is asked whether it is idle.
constexpr std::uint32_t kEmpResetGraceMs = 5000;
constexpr std::uint16_t kDriverDescriptorRoom = 64;

// What the driver can take as one module write: the whole module, nothing
// partial; the pointer word the chunks are addressed to.
OXA_STATUS CheckDriverlessWrite(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id, BOOLEAN partial,
                                const std::uint8_t* data, std::uint32_t size, std::uint8_t* pointer) {
  // Runs twice in a driverless update, once before the erase and once more in the writer, which
  // can also be called on its own. *pointer is set on success only.
  if (id == 0 || data == nullptr) return OXA_INVALID_PARAMETER;
  if (!OxaIsFlashModuleSupported(handle, id)) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Flash Module %d is not supported by this device.\n", id);
    return FJELK_OXA_MODULE_NOT_SUPPORTED;
  }
  // At this point partial matters for module 37 alone. For the other modules
  // _OxaFjelkBaseDriverUpdateFlashModuleEx turns a partial write down itself.
  if (id == 37 && partial) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Partial write of RO Update Module to Flash not supported.\n");
    return FJELK_OXA_NOT_SUPPORTED_IN_MODE;
  }
  std::uint32_t module_size = 0;
  if (OxaGetFlashModuleSize(handle, id, &module_size) != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Can not retrieve module size.\n");
    return FJELK_OXA_FLASH_NOT_PRESENT;
  }
  // Stricter than the admin-queue writer, which also takes data shorter than the module.
  if (size != module_size) {
    OxaDebugPrint(FJELK_DEBUG_FLASH,
                  "Error: Data buffer wrong size or buffer doesn't exist, buffer address %X buffer size: %X, "
                  "module size %X.\n",
                  static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(data)), size, module_size);
    return FJELK_OXA_FLASH_IMAGE_BAD;
  }
  std::uint32_t word = 1;
  if (id != 37 && _OxaFjelkGetFlashModulePointer(handle, id, &word) != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Can not get module pointer.\n");
    return FJELK_OXA_RESOURCE_UNAVAILABLE;
  }
  *pointer = static_cast<std::uint8_t>(word);
  return OXA_SUCCESS;
}

// One chunk to the driver, repeated every 100 ms while it answers busy.
OXA_STATUS SendDriverChunk(OXA_ADAPTER_HANDLE handle, std::uint32_t kind, std::uint32_t preservation,
                           std::uint8_t pointer, std::uint32_t offset, const std::uint8_t* data,
                           std::uint32_t length) {
  const auto& requests = _OxaFjelkBaseDriverRequests();
  OXA_STATUS status = requests.write_flash(handle, kind, preservation, pointer, offset, data, length);
  // The budget counts the pauses, not the time spent in the calls. If the driver is still busy at
  // the end, FJELK_OXA_DRIVER_BUSY is returned, and the caller treats it like any other failure.
  for (std::uint32_t waited_us = 0; status == FJELK_OXA_DRIVER_BUSY && waited_us < kDriverBusyBudgetUs;
       waited_us += kDriverBusyRetryUs) {
    OxaDelayMicroseconds(kDriverBusyRetryUs);
    status = requests.write_flash(handle, kind, preservation, pointer, offset, data, length);
  }
  return status;
}

}  // namespace

OXA_STATUS _OxaFjelkBaseDriverUpdateFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                                std::uint32_t offset, std::uint8_t* data, std::uint32_t size) {
  // The same default as on the admin-queue path: level 2, full preservation.
  return _OxaFjelkBaseDriverUpdateFlashModuleEx(handle, id, 2, offset, data, size);
}

// The driver's counterpart of _OxaFjelkUpdateFlashModuleEx: wait until the driver is idle, check,
// erase, write. It refuses an offset where the other one merges. For id 0 the check and the erase
// are skipped and the writer turns the id down, so an idle driver still yields
// FJELK_OXA_FLASH_WRITE_FAILED with nothing erased or written.
OXA_STATUS _OxaFjelkBaseDriverUpdateFlashModuleEx(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                                  std::uint32_t preservation, std::uint32_t offset,
                                                  std::uint8_t* data, std::uint32_t size) {
  OXA_STATUS status = _OxaFjelkBaseDriverWaitForIdle(handle, kDriverReadyMs, kDriverReadyPollUs);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH,
                  "Waiting for driver readiness failed, probably driver is not supporting extended "
                  "communication.\n");
  }
  const BOOLEAN partial = offset != 0 ? TRUE : FALSE;
  // A write the driver would refuse is refused before the erase, so the
  // module is never left erased without its new contents. The driver writes
  // whole modules only: data meant for an offset would land at the start.
  std::uint8_t pointer = 0;
  // The pointer obtained here is not used further; the check is run for its verdict, and the
  // writer looks the pointer up again.
  if (status == OXA_SUCCESS && id != 0 &&
      (CheckDriverlessWrite(handle, id, partial, data, size, &pointer) != OXA_SUCCESS || partial)) {
    status = FJELK_OXA_FLASH_WRITE_FAILED;
  }
  if (status == OXA_SUCCESS && id != 0) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Erasing FPA for module 0x%X.\n", id);
    if (_OxaFjelkBaseDriverEraseFlashModule(handle, id) != OXA_SUCCESS) status = FJELK_OXA_ERASE_FAILED;
  }
  if (status == OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Writing module 0x%X.\n", id);
    if (_OxaFjelkBaseDriverWriteFlashModule(handle, id, preservation, partial, data, size) != OXA_SUCCESS) {
      status = FJELK_OXA_FLASH_WRITE_FAILED;
    }
  }
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "%s: Error 0x%X - %s. NVM Module (%d) update failed.\n",
                  "_OxaFjelkBaseDriverUpdateFlashModuleEx", status, OxaGetStatusCodeDescription(status), id);
  }
  return status;
}

// Sends the module through the driver and then waits for the driver to become idle, which is taken
// as the end of the whole update. It does not erase. After the EMP module the stored firmware
// version is read again, and after module 14 the required reset level is fetched.
OXA_STATUS _OxaFjelkBaseDriverWriteFlashModule(OXA_ADAPTER_HANDLE handle, OXA_FLASH_MODULE_ID id,
                                               std::uint32_t preservation, BOOLEAN partial,
                                               std::uint8_t* data, std::uint32_t size) {
  std::uint8_t pointer = 0;
  OXA_STATUS status = CheckDriverlessWrite(handle, id, partial, data, size, &pointer);
  if (status != OXA_SUCCESS) {
    LogFunctionError("_OxaFjelkBaseDriverWriteFlashModule", status);
    return status;
  }
  // Any level other than 1 or 2 is sent as 0, which the flat writer uses for no preservation.
  const std::uint32_t level = preservation == 1 || preservation == 2 ? preservation : 0;
  // Rounded up: 10000 bytes give (10000 + 4095) / 4096 = 3 chunks, and 8192 bytes give exactly 2.
  const std::uint32_t chunks = (size + kChunk - 1) / kChunk;
  for (std::uint32_t i = 0; i < chunks && status == OXA_SUCCESS; ++i) {
    const std::uint32_t offset = i * kChunk;
    const std::uint32_t length = size - offset < kChunk ? size - offset : kChunk;
    // With three chunks the kinds are 0, 1 and 2, for the first, a middle and the last one.
    const bool last = i + 1 == chunks;
    // A module of one chunk is sent as the last one: only that ends the update.
    const std::uint32_t kind = last ? 2 : (i == 0 ? 0 : 1);
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Write offset: 0x%X, data size %d.\n", offset, length);
    // The driver's busy answers have been sat out inside this call, so any error here is final:
    // the update is cancelled at the driver and status ends the loop.
    if (SendDriverChunk(handle, kind, level, pointer, offset, data + offset, length) != OXA_SUCCESS) {
      (void)_OxaFjelkBaseDriverCancelFlashUpdate(handle, id);
      OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Can not write Flash %d, offset: %d.\n", id, offset);
      status = FJELK_OXA_FLASH_WRITE_FAILED;
    } else if (kind == 1) {
      // After a middle chunk the driver may be idle or still writing, and both let the next chunk
      // go. There is no wait here after the first chunk, and the last one is covered by the longer
      // wait below the loop.
      const OXA_STATUS idle = _OxaFjelkBaseDriverWaitForIdle(handle, kDriverReadyMs, kDriverReadyPollUs);
      if (idle != OXA_SUCCESS && idle != FJELK_OXA_DRIVER_FLASH_WRITING) status = FJELK_OXA_FLASH_WRITE_FAILED;
    }
  }
  if (status == OXA_SUCCESS) {
    if (id == FJELK_EMP_MODULE_ID) {
      // A failed reset wait is not yet an error. The firmware gets 5 more seconds, and the idle
      // wait that follows decides about the result.
      if (_OxaFjelkWaitForEmpResetCompletion(handle) != OXA_SUCCESS) {
        OxaDelayMilliseconds(kEmpResetGraceMs);
      } else {
        OxaDebugPrint(FJELK_DEBUG_FLASH, "EMP reset is finished.\n");
      }
    }
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Waiting for update module 0x%X completion.\n", id);
    const OXA_STATUS idle = _OxaFjelkBaseDriverWaitForIdle(handle, kDriverCommitMs, kDriverCommitPollUs);
    if (idle == FJELK_OXA_TIMEOUT) {
      OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Waiting for completion timeout.\n");
      // For the EMP module a driver that does not become idle is put down to the reset. Other
      // modules pass the timeout on as it is.
      status = id == FJELK_EMP_MODULE_ID ? FJELK_OXA_RESET_FAILED : idle;
    } else if (idle != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Can't finish waiting for completion - error 0x%X occus.\n", idle);
      status = id == FJELK_EMP_MODULE_ID ? FJELK_OXA_RESET_FAILED : FJELK_OXA_FLASH_WRITE_FAILED;
    } else if (id == FJELK_EMP_MODULE_ID) {
      // New firmware is running now, so the version numbers kept in hw->aq are out of date. A
      // failed query is only logged, and the hardware flags are set afterwards either way.
      FJELK_HW* hw = _OxaFjelkHw(handle);
      if (fjelk_aq_get_firmware_version(hw, &hw->aq.fw_maj_ver, &hw->aq.fw_min_ver, &hw->aq.fw_build,
                                        &hw->aq.api_maj_ver, &hw->aq.api_min_ver, nullptr) != FJELK_SUCCESS) {
        OxaDebugPrint(FJELK_DEBUG_FLASH, "Failed to fetch firmware version in base driver mode\n");
      }
      fjelk_set_hw_flags(hw);
    }
  }
  if (status == OXA_SUCCESS && id == 14) {
    FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
    // Cleared first, so that an unreadable answer leaves no demand behind from an earlier write.
    family->required_reset_level = 0;
    std::uint8_t answer[kDriverDescriptorRoom] = {};
    std::uint16_t room = kDriverDescriptorRoom;
    if (_OxaFjelkBaseDriverGetDescriptor(handle, kOpUpdate, FJELK_BASE_DRIVER_AWAITED_OPCODE, answer, &room) !=
        OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_FLASH, "Can't read required reset level.\n");
    } else {
      // Byte 16 of the answer decides: 0 becomes level 1, 1 becomes level 2, anything else becomes
      // 0. The flat writer turns level 1 into a power cycle request and level 2 into a reboot
      // request.
      family->required_reset_level = answer[16] == 0 ? 1 : (answer[16] == 1 ? 2 : 0);
    }
  }
  if (status != OXA_SUCCESS) LogFunctionError("_OxaFjelkBaseDriverWriteFlashModule", status);
  return status;
}

// ---------------------------------------------------------------------------
// Whole images

OXA_STATUS _OxaFjelkWriteSharedFlashImageEx(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                            std::uint32_t length, std::uint32_t options,
                                            OXA_FLASH_PROGRESS_CALLBACK progress) {
  // Entry point for a whole image. After the tools queue is taken there is a single exit, which
  // puts the guard register back and releases the queue, so a new branch has to set status and
  // break, never return. FJELK_OXA_POWER_CYCLE_NEEDED and FJELK_OXA_REBOOT_NEEDED can come back
  // from a flat write that went well.
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Entering %s\n", "_OxaFjelkWriteSharedFlashImageEx");
  if (image == nullptr) return OXA_INVALID_PARAMETER;
  if (length < FJELK_MIN_IMAGE_SIZE) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Incorrect image size (image to small).\n");
    return FJELK_OXA_FLASH_IMAGE_BAD;
  }
  OXA_STATUS status = _OxaFjelkAcquireToolsAq(handle, 1);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Can't acquire tool AQ.\n");
    return status;
  }
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  // The register's old value is kept here and written back at the end. Both writes go over the
  // admin queue, so they have to stay between acquiring and releasing the tools queue.
  std::uint32_t guard = 0;
  (void)OxaReadMacRegister32(handle, FJELK_UPDATE_GUARD_REGISTER, &guard);
  (void)_OxaFjelkWriteMacRegister32ViaAq(handle, FJELK_UPDATE_GUARD_REGISTER, FJELK_UPDATE_GUARD_VALUE);

  std::uint32_t type = 0;
  std::uint32_t recovery = 0;
  status = _OxaFjelkGetRequiredUpdateType(handle, &type, image, length);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Can't retrieve required update type.\n");
  } else {
    status = OxaGetFirmwareRecoveryMode(handle, &recovery);
    if (status != OXA_SUCCESS) OxaDebugPrint(FJELK_DEBUG_FLASH, "Can't get reocovery mode type.\n");
  }
  if (status == OXA_SUCCESS) {
    if (recovery != 0) {
      OxaDebugPrint(FJELK_DEBUG_FLASH,
                    "Recovery mode detected, skipping preservation, preserved fields could be corrupted.\n");
      options |= FJELK_IMAGE_OPT_RECOVERY;
    }
    switch (type) {
      case FJELK_UPDATE_FLAT: {
        // Cleared for a regular update, so that the writer does not take this call for the end of
        // a transition.
        family->layout_transition = 0;
        std::uint8_t* sr = nullptr;
        std::uint32_t sr_bytes = 0;
        std::uint16_t word16 = 0;
        status = ImageShadowRam(handle, image, length, &sr, &sr_bytes);
        if (status != OXA_SUCCESS || !SrWord(sr, sr_bytes, kWordTfw, &word16)) {
          OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Both SR basic banks are invalid.\n");
          if (status == OXA_SUCCESS) status = FJELK_OXA_FLASH_IMAGE_BAD;
          break;
        }
        // A marked image needs the device off the second NVM copy first. The switch does nothing
        // if the device's second-copy bit is already clear.
        if (word16 & kTfwMarker) {
          status = _OxaFjelkSwitchNvmBank(handle);
          if (status != OXA_SUCCESS) {
            OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: can't switch NVM banks for transition to structured.\n");
            break;
          }
          Progress(progress, 5);
        }
        status = _OxaFjelkWriteFlatFlashImage(handle, image, length, options, progress);
        break;
      }
      case FJELK_UPDATE_STRUCTURED:
        family->layout_transition = 0;
        status = _OxaFjelkWriteStructuredFlashImage(handle, image, length, options, progress);
        break;
      case FJELK_UPDATE_TO_FLAT:
        // Read by the flat writer at the end of the transition, where it reverses the order of the
        // two modules.
        family->layout_transition = 1;
        status = _OxaFjelkTransitionToFlatNvm(handle, image, length, options, progress);
        break;
      case FJELK_UPDATE_TO_STRUCTURED:
        // In this direction the flag makes the structured writer leave out its validation.
        family->layout_transition = 1;
        status = _OxaFjelkTransitionToStructuredNvm(handle, image, length, options, progress);
        break;
      default:
        OxaDebugPrint(FJELK_DEBUG_FLASH, "Not supported update type.\n");
        status = FJELK_OXA_NOT_SUPPORTED_IN_MODE;
        break;
    }
  }
  // A transition that fails before its writer runs leaves the flag set. Without this line a later
  // direct call of a writer would be treated as part of a transition.
  family->layout_transition = 0;
  (void)_OxaFjelkWriteMacRegister32ViaAq(handle, FJELK_UPDATE_GUARD_REGISTER, guard);
  (void)_OxaFjelkReleaseToolsAq(handle);
  return status;
}

OXA_STATUS _OxaFjelkWriteFlatFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                        std::uint32_t length, std::uint32_t options,
                                        OXA_FLASH_PROGRESS_CALLBACK progress) {
  // Writes modules 7 and 14 of a flat image, through the driver or over the admin queue. When both
  // writes went well but the device needs a restart, the result is a restart code and not
  // OXA_SUCCESS, so callers have to tell those two codes from real failures.
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Entering %s\n", "_OxaFjelkWriteFlatFlashImage");
  OXA_STATUS status = _OxaFjelkAcquireToolsAq(handle, 1);
  if (status != OXA_SUCCESS) return status;
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  OXA_FLASH_MODULE_ID modules[2] = {7, 14};
  // Inside a transition module 14 goes first, otherwise module 7 does. The flag is cleared on use
  // and so counts for one image write only.
  if (family->layout_transition) {
    family->layout_transition = 0;
    modules[0] = 14;
    modules[1] = 7;
  }
  const std::uint32_t keep = options & (FJELK_IMAGE_OPT_NO_SR_CONFIG | FJELK_IMAGE_OPT_NO_FEATURES |
                                        FJELK_IMAGE_OPT_NO_MAC);
  // The three "do not keep" options shrink to one level for the device: none set gives 2, all
  // three set give 0, and any mixture, such as FJELK_IMAGE_OPT_NO_MAC alone, gives 1.
  std::uint32_t level = 1;
  if (keep == 0) {
    level = 2;
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Full preservation selected\n");
  } else if (keep == (FJELK_IMAGE_OPT_NO_SR_CONFIG | FJELK_IMAGE_OPT_NO_FEATURES |
                      FJELK_IMAGE_OPT_NO_MAC)) {
    level = 0;
    OxaDebugPrint(FJELK_DEBUG_FLASH, "No preservation selected.\n");
  } else {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Partial preservation selected.\n");
  }
  // The reset level answers this update's NVM-module write only.
  family->required_reset_level = 0;
  const bool driverless = _OxaFjelkIsBaseDriverMode(handle) != 0;
  for (std::uint32_t i = 0; i < 2 && status == OXA_SUCCESS; ++i) {
    const OXA_FLASH_MODULE_ID id = modules[i];
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Updating module 0x%X.\n", id);
    std::uint8_t* module = nullptr;
    std::uint32_t size = 0;
    status = _OxaFjelkGetModuleFromComboImage(handle, id, image, length, &module, &size);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR 0x%X: Cannot get module %d from image\n", status, id);
      break;
    }
    // A skipped Option ROM must still be found in the image, because the lookup above runs first,
    // and it still counts towards the progress.
    if (!(id == 7 && (options & FJELK_IMAGE_OPT_SKIP_OPTION_ROM))) {
      status = driverless ? _OxaFjelkBaseDriverUpdateFlashModuleEx(handle, id, level, 0, module, size)
                          : _OxaFjelkUpdateFlashModuleEx(handle, id, level, 0, module, size);
      if (status != OXA_SUCCESS) {
        OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR 0x%X: Failed updating module %d\n", status, id);
        break;
      }
    }
    // Reports 50 after the first module and 100 after the second.
    Progress(progress, (i + 1) * 100 / 2);
  }
  // The restart codes replace a success only; a failed write keeps its own status.
  if (status == OXA_SUCCESS) {
    if (family->required_reset_level == 1) status = FJELK_OXA_POWER_CYCLE_NEEDED;
    if (family->required_reset_level == 2) status = FJELK_OXA_REBOOT_NEEDED;
  }
  (void)_OxaFjelkReleaseToolsAq(handle);
  return status;
}

namespace {

// Writes the image's Shadow RAM through the Shadow RAM image writer, with the
// device's configuration carried into it as the options ask. The image's
// ETrack id names the whole new build, so the Shadow RAM keeps the device's
// own until every module is written: *etrack receives the image's id and
// *deferred tells whether it still has to be written.
OXA_STATUS WriteShadowRamModule(OXA_ADAPTER_HANDLE handle, const std::uint8_t* module,
                                std::uint32_t size, std::uint32_t options,
                                OXA_FLASH_PROGRESS_CALLBACK progress, std::uint32_t* etrack,
                                bool* deferred) {
  Progress(progress, 5);
  // size is in bytes and the buffers are in 16-bit words, so 8192 bytes make 4096 words.
  const std::uint32_t words = size / 2;
  auto* image_words = static_cast<std::uint16_t*>(OxaAllocateMemory(words * 2, kSourceFile, __LINE__));
  auto* device_words = static_cast<std::uint16_t*>(OxaAllocateMemory(words * 2, kSourceFile, __LINE__));
  OXA_STATUS status = OXA_SUCCESS;
  if (image_words == nullptr || device_words == nullptr) status = FJELK_OXA_ALLOCATION_FAILED;
  if (status == OXA_SUCCESS) {
    // Works on a copy, so the preservation and ETrack changes below do not alter the caller's
    // image.
    for (std::uint32_t i = 0; i < words; ++i) image_words[i] = Le16(module + 2 * i);
#if FJELK_HAVE_PRESERVATION
    if (!(options & FJELK_IMAGE_OPT_NO_SR_CONFIG)) {
      status = _OxaFjelkPreserveMfpConfiguration(handle, image_words, words);
      if (status != OXA_SUCCESS) OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR: Can not update image to write");
    }
    if (status == OXA_SUCCESS && !(options & FJELK_IMAGE_OPT_NO_FEATURES)) {
      status = _OxaFjelkPreserveFeatureConfig(handle, image_words, words);
      if (status == 0xC86A0005) status = OXA_SUCCESS;  // feature not enabled in the hardware
      if (status != OXA_SUCCESS) {
        OxaDebugPrint(FJELK_DEBUG_FLASH,
                      "ERROR: Can not update image to write (preserve Feature Configuration)");
      }
    }
#endif
  }
  // The device's present words serve twice: they supply the ETrack id that is kept for now, and
  // they are handed to the image writer next to the new ones.
  if (status == OXA_SUCCESS) status = OxaReadEepromBuffer16(handle, 0, words, device_words);
  // Word 45 is the low half and word 46 the high half: 0x1234 and 0x8000 give the id 0x80001234.
  // If the Shadow RAM is too short to hold word 46, the outputs keep the caller's values, 0 and
  // false, and no id is written later.
  if (status == OXA_SUCCESS && words > kWordEtrackHigh) {
    *etrack = image_words[kWordEtrackLow] | static_cast<std::uint32_t>(image_words[kWordEtrackHigh]) << 16;
    *deferred = image_words[kWordEtrackLow] != device_words[kWordEtrackLow] ||
                image_words[kWordEtrackHigh] != device_words[kWordEtrackHigh];
    image_words[kWordEtrackLow] = device_words[kWordEtrackLow];
    image_words[kWordEtrackHigh] = device_words[kWordEtrackHigh];
  }
  if (status == OXA_SUCCESS) {
    status = OxaWriteEepromImage(handle, image_words, words,
                                 (options & FJELK_IMAGE_OPT_NO_MAC) ? TRUE : FALSE, device_words);
  }
  OxaFreeMemory(image_words, kSourceFile, __LINE__);
  OxaFreeMemory(device_words, kSourceFile, __LINE__);
  return status;
}

}  // namespace

OXA_STATUS _OxaFjelkWriteStructuredFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                              std::uint32_t length, std::uint32_t options,
                                              OXA_FLASH_PROGRESS_CALLBACK progress) {
  // Updates the supported modules with ids 0 to 26 in rising order, so the Shadow RAM goes first
  // and only its ETrack id is left for the very end. The first failure stops the update, and
  // modules written before it stay written.
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Entering %s\n", "_OxaFjelkWriteStructuredFlashImage");
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  bool validate = true;
  // The flag turns validation off for this one call and is used up here;
  // FJELK_IMAGE_OPT_NO_VALIDATION does the same on request.
  if (family->layout_transition) {
    family->layout_transition = 0;
    validate = false;
  }
  if (options & FJELK_IMAGE_OPT_NO_VALIDATION) validate = false;
  OXA_STATUS status = OXA_SUCCESS;
  if (validate) {
    status = _OxaFjelkValidateImageForUpdate(handle, FJELK_VALIDATE_ALL, image, length);
    if (status != OXA_SUCCESS) return status;
  }
  // Stands before the module loop because it may have to install EMP firmware first, so that the
  // loop runs on firmware that supports Adaptive NVM.
  status = _OxaFjelkPreUpdateEmpImage(handle, image, length);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH,
                  "ERROR 0x%X: Cannot pre-update EMP Image to enable support for Adaptive NVM.\n", status);
    return status;
  }
  OXA_FLASH_MODULE_ID ids[27] = {};
  std::uint32_t count = 0;
  std::uint32_t etrack = 0;
  bool etrack_deferred = false;
  for (OXA_FLASH_MODULE_ID id = 0; id <= 26; ++id)
    if (OxaIsFlashModuleSupported(handle, id)) ids[count++] = id;
  // With five supported modules the progress goes 20, 40, 60, 80, 100. Dividing by count is
  // possible only inside this loop, where count is at least 1.
  for (std::uint32_t k = 0; k < count && status == OXA_SUCCESS; ++k) {
    const OXA_FLASH_MODULE_ID id = ids[k];
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Updating module 0x%X.\n", id);
    std::uint8_t* module = nullptr;
    std::uint32_t size = 0;
    const OXA_STATUS found = _OxaFjelkGetModuleFromComboImage(handle, id, image, length, &module, &size);
    if (found != OXA_SUCCESS) {
      // Module 12 may be missing, as images without Adaptive NVM carry no Metadata module. Any
      // other supported module that cannot be found ends the update.
      if (id == 12) {
        OxaDebugPrint(FJELK_DEBUG_FLASH, "WARNING: None-ANVM image skipping Metadata module update.\n");
        Progress(progress, (k + 1) * 100 / count);
        continue;
      }
      OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR 0x%X: Cannot get module %d from image\n", found, id);
      status = found;
      break;
    }
    OXA_STATUS written = OXA_SUCCESS;
    if (id == 0) {
      written = WriteShadowRamModule(handle, module, size, options, progress, &etrack, &etrack_deferred);
    } else if (!(id == 7 && (options & FJELK_IMAGE_OPT_SKIP_OPTION_ROM))) {
      written = OxaUpdateFlashModule(handle, id, module, size);
    }
    if (written != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR 0x%X: Failed updating module %d\n", written, id);
      // The id is put into the code so that the caller can see which module failed: module 9
      // returns FJELK_OXA_MODULE_UPDATE_FAILED | 9. For the Shadow RAM the id is 0 and the bare
      // code comes back.
      status = FJELK_OXA_MODULE_UPDATE_FAILED | id;
      break;
    }
    Progress(progress, (k + 1) * 100 / count);
  }
  // Roskim adapters skip the OEM step. On the others a missing implementation counts as success,
  // while a real failure also keeps the new ETrack id from being written.
  if (status == OXA_SUCCESS && !IsRoskim(handle)) {
    status = OxaOemPostUpdate(handle);
    if (status == OXA_STATUS_NOT_IMPLEMENTED) {
      OxaDebugPrint(FJELK_DEBUG_FLASH, "OEM post update is not implemented.\n");
      status = OXA_SUCCESS;
    } else if (status != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR: Can't run OEM post update flow\n");
    }
  }
  // The last step: only now does the ETrack id claim the new build. Its
  // writer puts the old id back when it cannot commit the new one.
  if (status == OXA_SUCCESS && etrack_deferred) {
    const OXA_STATUS written = OxaWriteETrackId(handle, etrack);
    if (written != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR 0x%X: Failed updating module %d\n", written, 0);
      // The same code as for a failed module 0, as the ETrack id is part of the Shadow RAM.
      status = FJELK_OXA_MODULE_UPDATE_FAILED;
    }
  }
  return status;
}

OXA_STATUS _OxaFjelkPreUpdateEmpImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                      std::uint32_t length) {
  // Decides whether the EMP firmware has to be written once ahead of the regular update. Three
  // things must hold: the device id in the image's area is 0x154B, its LAD module id is 1, and its
  // version equals that of the running firmware. If one does not, the function returns success
  // without writing. Errors come only from finding the area, reading the running version or doing
  // the write.
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Entering %s\n", "_OxaFjelkPreUpdateEmpImage");
  std::uint32_t area = 0;
  OXA_STATUS status = _OxaFjelkGetFlashModuleFpa(handle, FJELK_EMP_MODULE_ID, &area);
  std::uint8_t* module = nullptr;
  std::uint32_t size = 0;
  if (status == OXA_SUCCESS) status = _OxaFjelkGetModuleFromComboImage(handle, area, image, length, &module, &size);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR 0x%X: Cannot get ShadowRAM module from image\n", status);
    return status;
  }
  // Fields past the area's end are not there: nothing to pre-update.
  if (size < FJELK_EMP_VERSION_OFFSET + 4 || size < kFieldDeviceId + 2) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Double Update not applicable - DID not equal to 0x154B\n");
    return OXA_SUCCESS;
  }
  if (Le16(module + kFieldDeviceId) != 0x154B) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Double Update not applicable - DID not equal to 0x154B\n");
    return OXA_SUCCESS;
  }
  // Only the low 30 bits count, so 0x80000001 passes as 1 too.
  if ((Le32(module + kFieldLadModuleId) & 0x3FFFFFFF) != 1) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Double Update not applicable - LAN Module ID not equal to 0x1\n");
    return OXA_SUCCESS;
  }
  const std::uint32_t raw = Le32(module + FJELK_EMP_VERSION_OFFSET);
  // The halves are swapped into the order _OxaFjelkGetFwVersion is compared in: 0x00050006 becomes
  // 0x00060005.
  const std::uint32_t transition_version = (raw << 16) | (raw >> 16);
  std::uint32_t running = 0;
  status = _OxaFjelkGetFwVersion(handle, &running);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR 0x%X: Could not read FW Version for module EMP Image\n", status);
    return status;
  }
  // A different version is no error; the regular update goes on without this extra step.
  if (transition_version != running) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "WARNING: transition FW version do not match running FW version.\n");
    return OXA_SUCCESS;
  }
  OxaDebugPrint(FJELK_DEBUG_FLASH,
                "Upgrading from NVM Image without Adaptive NVM support to one with this support enabled.\n");
  status = _OxaFjelkGetModuleFromComboImage(handle, area, image, length, &module, &size);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR 0x%X: Cannot get module %d from image\n", status, area);
    return status;
  }
  status = OxaUpdateFlashModule(handle, FJELK_EMP_MODULE_ID, module, size);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR 0x%X: Cannot pre-update (DCR185) EMP Image.\n", status);
  }
  return status;
}

OXA_STATUS _OxaFjelkIsAdaptiveNvmEnabled(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                         std::uint32_t length, std::uint8_t* image_has,
                                         std::uint8_t* device_has) {
  // Answers separately for the image and the device. The three words are looked at only if the map
  // version is above 0x2023; otherwise their defaults stand and the answer is 0. Both outputs are
  // written on success only, so callers must not read them after an error.
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Entering %s\n", "_OxaFjelkIsAdaptiveNvmEnabled");
  if (image_has == nullptr || device_has == nullptr) return OXA_INVALID_PARAMETER;
  std::uint8_t* sr = nullptr;
  std::uint32_t sr_bytes = 0;
  OXA_STATUS status = ImageShadowRam(handle, image, length, &sr, &sr_bytes);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR 0x%X: Cannot get ShadowRAM module from image\n", status);
    return status;
  }
  static constexpr std::uint32_t kAdaptiveWords[] = {77, 73, 78};
  auto adaptive = [](const std::uint16_t (&words)[3]) {
    // A word whose low 15 bits are all ones counts as empty, so 0x7FFF and 0xFFFF both do. One
    // empty word of the three is enough for a no.
    for (std::uint16_t w : words)
      if ((w & 0x7FFF) == 0x7FFF) return false;
    return true;
  };
  // The defaults count as empty, so a word beyond the image's Shadow RAM, which SrWord leaves
  // untouched, leads to a no as well.
  std::uint16_t image_words[3] = {0xFFFF, 0xFFFF, 0xFFFF};
  std::uint16_t w41 = 0, w34 = 0, w33 = 0;
  (void)SrWord(sr, sr_bytes, 41, &w41);
  std::uint32_t image_map = w41;
  if (w41 == 0xFAFA) {
    (void)SrWord(sr, sr_bytes, 34, &w34);
    (void)SrWord(sr, sr_bytes, 33, &w33);
    // With 0xFAFA in word 41 the version is spread over two others: 0x0002 in word 34 and 0x0024
    // in word 33 give 0x2000 | 0x24 = 0x2024, just above the limit.
    image_map = (static_cast<std::uint32_t>(w34) << 12) | (w33 & 0xFF);
  }
  if (image_map > 0x2023) {
    for (std::uint32_t i = 0; i < 3; ++i) (void)SrWord(sr, sr_bytes, kAdaptiveWords[i], &image_words[i]);
  }
  std::uint32_t device_map = 0;
  status = _OxaFjelkGetNvmMapVersion(handle, &device_map, nullptr, nullptr, 0);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR 0x%X: Failed to get NVM map version\n", status);
    return status;
  }
  std::uint16_t device_words[3] = {0xFFFF, 0xFFFF, 0xFFFF};
  if (device_map > 0x2023) {
    for (std::uint32_t i = 0; i < 3; ++i) {
      // A failed read is treated as an empty word and does not end the function.
      if (OxaReadEeprom16(handle, kAdaptiveWords[i], &device_words[i]) != OXA_SUCCESS) device_words[i] = 0xFFFF;
    }
  }
  *image_has = adaptive(image_words) ? 1 : 0;
  *device_has = adaptive(device_words) ? 1 : 0;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkValidateImageForUpdate(OXA_ADAPTER_HANDLE handle, std::uint32_t checks,
                                           std::uint8_t* image, std::uint32_t length) {
  // Compares the image with the device and writes nothing. checks selects the tests, and the first
  // one that fails ends the function, so success means that all selected tests passed. The area
  // sizes come first, then the header fields of the signed modules.
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Entering %s\n", "_OxaFjelkValidateImageForUpdate");
  if (image == nullptr) return OXA_INVALID_PARAMETER;
  OXA_STATUS status = OXA_SUCCESS;
  if (checks & FJELK_VALIDATE_AREA_SIZES) {
    std::uint8_t* sr = nullptr;
    std::uint32_t sr_bytes = 0;
    status = ImageShadowRam(handle, image, length, &sr, &sr_bytes);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR 0x%X: Cannot get module %d from image\n", status, 0);
      return status;
    }
    for (OXA_FLASH_MODULE_ID area : {29u, 30u, 33u}) {
      if (!OxaIsFlashModuleSupported(handle, area)) continue;
      std::uint32_t pointer = 0;
      status = _OxaFjelkGetFlashModulePointer(handle, area, &pointer);
      if (status != OXA_SUCCESS) {
        OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR 0x%X: Cannot get FPA module %d pointer offset\n", status, area);
        return status;
      }
      std::uint16_t device_size = 0;
      // The size word of an area directly follows its pointer word, so a pointer at word 66 means
      // a size at word 67. The image is read at the same word number as the device.
      status = OxaReadEeprom16(handle, pointer + 1, &device_size);
      if (status != OXA_SUCCESS) {
        OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR 0x%X: Cannot get FPA module %d size\n", status, area);
        return status;
      }
      std::uint16_t image_size = 0;
      // A size word lying beyond the image's Shadow RAM counts as a mismatch.
      if (!SrWord(sr, sr_bytes, pointer + 1, &image_size) || image_size != device_size) {
        OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR 0x%X: FPA Module %d size mismatch\n", FJELK_OXA_FLASH_IMAGE_BAD,
                      area);
        return FJELK_OXA_FLASH_IMAGE_BAD;
      }
    }
  }
  // Even when no header test is selected, each supported signed module has to be found in the
  // image.
  for (OXA_FLASH_MODULE_ID id = 0; id <= 26; ++id) {
    if (!OxaIsFlashModuleSupported(handle, id) || !OxaIsFlashModuleSigned(handle, id)) continue;
    std::uint8_t* module = nullptr;
    std::uint32_t size = 0;
    status = _OxaFjelkGetModuleFromComboImage(handle, id, image, length, &module, &size);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR 0x%X: Cannot get module %d from image\n", status, id);
      return status;
    }
    // The header lies at the same place in the device's module: its size
    // comes from the device, its fields from both.
    std::uint32_t device_size = 0;
    std::uint32_t image_start = 0;
    std::uint32_t device_start = 0;
    // Each side gets its own start, because the two sizes can differ. For a header near the end,
    // an image module of 9000 bytes has it at 8340 and a device module of 10000 bytes at 9340. A
    // header that does not fit matters only once a field is really tested.
    const bool image_header = HeaderStart(id, size, &image_start);
    const bool device_header = OxaGetFlashModuleSize(handle, id, &device_size) == OXA_SUCCESS &&
                               HeaderStart(id, device_size, &device_start);
    // One row per comparable field. Both texts are format strings that take a status and then a
    // module id. The security revision has no mismatch text, because its own branch below deals
    // with a difference.
    struct Field {
      std::uint32_t flag;
      std::uint32_t offset;
      std::uint32_t bytes;
      const char* read_error;
      const char* mismatch;
    };
    static constexpr Field kFields[] = {
        {FJELK_VALIDATE_MODULE_ID, kFieldLadModuleId, 4, "ERROR 0x%X: Could not read LAD ModuleID for module %d\n",
         "ERROR 0x%X: LAD ModuleID for module %d do not match\n"},
        {FJELK_VALIDATE_MODULE_SIZE, kFieldModuleSize, 4, "ERROR 0x%X: Could not read Module Size for module %d\n",
         "ERROR 0x%X: Module Size for module %d do not match\n"},
        {FJELK_VALIDATE_SECURITY_REVISION, kFieldSecurityRevision, 4,
         "ERROR 0x%X: Could not read module %d Security Revision\n", nullptr},
        {FJELK_VALIDATE_DEVICE_ID, kFieldDeviceId, 2, "ERROR 0x%X: Could not read DeviceID for module %d\n",
         "ERROR 0x%X: Device ID for module %d do not match\n"},
        {FJELK_VALIDATE_KEY, kFieldKey, kKeyBytes, "ERROR 0x%X: Could not read module %d RSA Private Key\n",
         "ERROR 0x%X: RSA Private Key for module %d do not match\n"},
    };
    for (const Field& field : kFields) {
      if (!(checks & field.flag)) continue;
      std::uint8_t device_bytes[kKeyBytes] = {};
      // The status reported when the header or the field does not fit into the device's module and
      // no read is tried.
      OXA_STATUS read = FJELK_OXA_FLASH_IMAGE_BAD;
      if (device_header && static_cast<std::uint64_t>(device_start) + field.offset + field.bytes <= device_size) {
        read = OxaReadFlashModule(handle, id, device_start + field.offset, device_bytes, field.bytes);
      }
      if (read != OXA_SUCCESS) {
        OxaDebugPrint(FJELK_DEBUG_FLASH, field.read_error, read, id);
        return read;
      }
      // The image's field must lie inside the image's module.
      if (!image_header || static_cast<std::uint64_t>(image_start) + field.offset + field.bytes > size) {
        OxaDebugPrint(FJELK_DEBUG_FLASH, field.read_error, FJELK_OXA_FLASH_IMAGE_BAD, id);
        return FJELK_OXA_FLASH_IMAGE_BAD;
      }
      const std::uint8_t* image_field = module + image_start + field.offset;
      // The one field compared by order and not for equality. Image revision 3 against device
      // revision 5 is refused unless the firmware has the check disabled, while 5 against 3
      // passes. The capabilities are read first because the disabled flag comes from them.
      if (field.flag == FJELK_VALIDATE_SECURITY_REVISION) {
        status = _OxaFjelkDiscoverCapabilities(handle, TRUE);
        if (status != OXA_SUCCESS) return status;
        const std::uint32_t image_value = Le32(image_field);
        const std::uint32_t device_value = Le32(device_bytes);
        const bool check_disabled = _OxaFjelkHw(handle)->dev_caps.sec_rev_disabled;
        if (image_value < device_value) {
          if (!check_disabled) {
            OxaDebugPrint(FJELK_DEBUG_FLASH,
                          "ERROR 0x%X: Module %d has Security Revision lower than one in running NVM\n",
                          FJELK_OXA_LOWER_SECURITY_REVISION, id);
            return FJELK_OXA_LOWER_SECURITY_REVISION;
          }
          OxaDebugPrint(FJELK_DEBUG_FLASH, "NvmImageFieleValue<NvmValue\n, %d, %d", image_value, device_value);
        }
        OxaDebugPrint(FJELK_DEBUG_FLASH, check_disabled ? "FW disables sec_rev check\n" : "FW enables sec_rev check\n");
        continue;
      }
      // All other fields must match byte for byte.
      if (std::memcmp(image_field, device_bytes, field.bytes) != 0) {
        OxaDebugPrint(FJELK_DEBUG_FLASH, field.mismatch, FJELK_OXA_FLASH_IMAGE_BAD, id);
        return FJELK_OXA_FLASH_IMAGE_BAD;
      }
    }
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkVerifyNvm(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t length,
                              std::uint32_t* failed_module, std::uint32_t* difference_offset,
                              OXA_FLASH_PROGRESS_CALLBACK progress) {
  // Compares image and flash module by module and stops at the first difference. Ids start at 1,
  // so the Shadow RAM is not compared here. *failed_module is set only when the comparison of a
  // module fails, not for errors before it.
  OXA_STATUS status = _OxaFjelkAcquireToolsAq(handle, 1);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "%s: Error: Unable to acquire admin queue \n", "_OxaFjelkVerifyNvm");
    return status;
  }
  std::uint32_t map = 0;
  status = _OxaFjelkGetNvmMapVersion(handle, &map, nullptr, nullptr, 0);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "ERROR: Failed to get NVM map version\n");
    (void)_OxaFjelkReleaseToolsAq(handle);
    return status;
  }
  OXA_FLASH_MODULE_ID ids[26] = {};
  std::uint32_t count = 0;
  // Modules 5 and 6 take part from map version 0x2011 on and for exactly 0x1016; with 0x1017 they
  // are left out.
  const bool with_5_6 = map >= 0x2011 || map == 0x1016;
  for (OXA_FLASH_MODULE_ID id = 1; id <= 26; ++id) {
    if ((id == 5 || id == 6) && !with_5_6) continue;
    if (OxaIsFlashModuleSupported(handle, id)) ids[count++] = id;
  }
  for (std::uint32_t j = 0; j < count; ++j) {
    const OXA_FLASH_MODULE_ID id = ids[j];
    // If neither side has Adaptive NVM, module 12 is passed over and counted as done. If only one
    // side has it, that alone is a mismatch and the contents are not compared.
    if (id == 12) {
      std::uint8_t image_has = 0;
      std::uint8_t device_has = 0;
      status = _OxaFjelkIsAdaptiveNvmEnabled(handle, image, length, &image_has, &device_has);
      // Leaves by break, because the tools queue is released after the loop.
      if (status != OXA_SUCCESS) break;
      if (!image_has && !device_has) {
        Progress(progress, (j + 1) * 100 / count);
        continue;
      }
      if (image_has != device_has) {
        status = FJELK_OXA_FLASH_IMAGE_BAD;
        OxaDebugPrint(FJELK_DEBUG_FLASH, "%s: Error 0x%X - Adaptive NVM is not supported in both Image and Flash\n",
                      "_OxaFjelkVerifyNvm", status);
        break;
      }
    }
    status = _OxaGenericVerifyNvmModule(handle, image, length, id, difference_offset, nullptr);
    if (status != OXA_SUCCESS) {
      if (failed_module != nullptr) *failed_module = id;
      OxaDebugPrint(FJELK_DEBUG_FLASH, "%s: Error 0x%X - module %d verification failed\n", "_OxaFjelkVerifyNvm",
                    status, id);
      break;
    }
    Progress(progress, (j + 1) * 100 / count);
  }
  (void)_OxaFjelkReleaseToolsAq(handle);
  return status;
}

// ---------------------------------------------------------------------------
// Layout transitions and bank switching

OXA_STATUS _OxaFjelkGetRequiredUpdateType(OXA_ADAPTER_HANDLE handle, std::uint32_t* type,
                                          std::uint8_t* image, std::uint32_t length) {
  // Decides from three facts: the image's layout, the device's layout and whether transition
  // firmware is running. Different layouts call for a transition towards the image's. Equal
  // layouts with transition firmware still running point to a transition that broke off after the
  // rearrangement, which is then resumed. Equal layouts without it mean a regular update.
  if (type == nullptr || image == nullptr) return OXA_INVALID_PARAMETER;
  // Adapters of this type are treated as structured, and the image's contents are not looked at.
  if (Record(handle)->MacType == FJELK_OXA_MAC_DERVOSK) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Structured NVM detected. Transition is not required.\n");
    *type = FJELK_UPDATE_STRUCTURED;
    return OXA_SUCCESS;
  }
  *type = 0;
  // The image's control word (its valid bank) tells its layout.
  std::uint8_t* sr = nullptr;
  std::uint32_t sr_bytes = 0;
  std::uint16_t control = 0;
  std::uint16_t word16 = 0;
  if (ImageShadowRam(handle, image, length, &sr, &sr_bytes) != OXA_SUCCESS ||
      !SrWord(sr, sr_bytes, kWordControl, &control)) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Can't read NVM structure version from image.\n");
    return FJELK_OXA_FLASH_IMAGE_BAD;
  }
  const bool image_flat = _OxaFjelkIsFlatNvm(handle, image, length) != 0;
  std::uint16_t device_control = 0;
  if (OxaReadEeprom16(handle, kWordControl, &device_control) != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Can't read NVM structure version from device.\n");
    return OXA_STATUS_EEPROM_READ_FAILED;
  }
  const bool device_flat = (device_control & kControlFlat) != 0;
  const bool tfw = _OxaFjelkIsTransitionFwAvailable(handle) != 0;
  if (!SrWord(sr, sr_bytes, kWordTfw, &word16)) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Both SR basic banks are invalid.\n");
    return FJELK_OXA_FLASH_IMAGE_BAD;
  }
  const bool marker = (word16 & kTfwMarker) != 0;
  if (image_flat && !device_flat) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Transition from structured to flat is required.\n");
    *type = FJELK_UPDATE_TO_FLAT;
  } else if (!image_flat && device_flat) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Transition from flat to structured is required.\n");
    *type = FJELK_UPDATE_TO_STRUCTURED;
  } else if (image_flat) {
    // Both sides are flat here. Transition firmware together with a marked image means that the
    // device is on its way to structured, so a flat write is refused; without the marker the
    // running firmware is taken to belong to an unfinished change to flat.
    if (tfw && marker) {
      OxaDebugPrint(FJELK_DEBUG_FLASH, "TFW to structured NVM is running, can't perform regular flat update.\n");
      return FJELK_OXA_FLASH_IMAGE_BAD;
    }
    if (tfw) {
      OxaDebugPrint(FJELK_DEBUG_FLASH,
                    "Transition from structured to flat is required - continure breaked update.\n");
      *type = FJELK_UPDATE_TO_FLAT;
    } else {
      *type = FJELK_UPDATE_FLAT;
    }
  } else if (tfw) {
    // The device's flat bit is already clear in this case, so _OxaFjelkTransitionToStructuredNvm
    // will skip the rearrangement and go on with the remaining steps.
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Transition from flat to structured is required - continure breaked update.\n");
    *type = FJELK_UPDATE_TO_STRUCTURED;
  } else {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Structured NVM detected. Transition is not required.\n");
    *type = FJELK_UPDATE_STRUCTURED;
  }
  return OXA_SUCCESS;
}

// Finds out by trying: if the firmware accepts the progress query, it is taken for transition
// firmware, and the percentage is thrown away. Not getting the tools queue also gives 0, so a 0
// does not prove that the firmware is absent.
std::uint8_t _OxaFjelkIsTransitionFwAvailable(OXA_ADAPTER_HANDLE handle) {
  if (_OxaFjelkAcquireToolsAq(handle, 1) != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Error: Can not acquire Tools AQ.\n");
    return 0;
  }
  std::uint8_t progress = 0;
  std::uint8_t available = 0;
  if (fjelk_aq_nvm_progress(_OxaFjelkHw(handle), &progress, nullptr) == FJELK_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Transition FW is availavle.\n");
    available = 1;
  } else {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Transition FW is not availavle.\n");
  }
  (void)_OxaFjelkReleaseToolsAq(handle);
  return available;
}

OXA_STATUS _OxaFjelkTransitionToFlatNvm(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                        std::uint32_t length, std::uint32_t options,
                                        OXA_FLASH_PROGRESS_CALLBACK progress) {
  // Takes a device to the flat layout in five steps: load the transition firmware, rearrange the
  // flash, carry fields over, write the flat image, compare the ETrack ids. The first two are
  // skipped when they are already done, so a transition that broke off can be started again.
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Entering %s\n", "_OxaFjelkTransitionToFlatNvm");
  if (image == nullptr) return OXA_INVALID_PARAMETER;
  OXA_STATUS status = OXA_SUCCESS;
  if (!_OxaFjelkIsTransitionFwAvailable(handle)) {
    // The transition firmware sits in the image where NVM bank 2 begins.
    std::uint32_t nvm_size = 0;
    std::uint8_t* sr = nullptr;
    std::uint32_t sr_bytes = 0;
    std::uint16_t pointer = 0;
    if (_OxaFjelkGetFlashModuleSizeFromBuffer(handle, 14, reinterpret_cast<std::uint16_t*>(image), length,
                                              &nvm_size) != OXA_SUCCESS ||
        ImageShadowRam(handle, image, length, &sr, &sr_bytes) != OXA_SUCCESS ||
        !SrWord(sr, sr_bytes, kWordNvmPointer, &pointer)) {
      OxaDebugPrint(FJELK_DEBUG_FLASH, "Can't read NVM bank module size from image.\n");
      return FJELK_OXA_FLASH_IMAGE_BAD;
    }
    // A pointer with its top bit set counts in units of 4096 bytes: 0x8010 means 0x10 * 0x1000 =
    // 0x10000. Without that bit the word is used as it stands. With an NVM size of 0x80000 the
    // transition firmware then starts at 0x90000.
    const std::uint64_t tfw_offset =
        ((pointer & 0x8000) ? static_cast<std::uint64_t>(pointer & 0x7FFF) * kChunk : pointer) +
        static_cast<std::uint64_t>(nvm_size);
    std::uint32_t emp_size = 0;
    status = _OxaFjelkGetFlashModuleSize(handle, FJELK_EMP_MODULE_ID, &emp_size);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_FLASH, "Can't read EMP image module size.\n");
      return status;
    }
    // emp_size comes from the device, and that many bytes are taken out of the image, so the whole
    // range has to lie inside it. The 64-bit offset keeps the sum from wrapping.
    if (tfw_offset > length || tfw_offset + emp_size > length) {
      OxaDebugPrint(FJELK_DEBUG_FLASH, "NVM bank 2 is beyond NVM size.\n");
      return FJELK_OXA_FLASH_IMAGE_BAD;
    }
    // Writing the EMP module resets the firmware, and the rearrangement below needs the transition
    // firmware to be the one running.
    status = OxaUpdateFlashModule(handle, FJELK_EMP_MODULE_ID, image + tfw_offset, emp_size);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_FLASH, "Can't write transition FW during transition to flat NVM.\n");
      return status;
    }
  } else {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Transition to flat FW is already loaded.\n");
  }
  Progress(progress, 5);
  std::uint16_t control = 0;
  // A failed read counts as not flat, so the rearrangement is then attempted.
  const bool device_flat = OxaReadEeprom16(handle, kWordControl, &control) == OXA_SUCCESS && (control & kControlFlat);
  if (!device_flat) {
    status = _OxaFjelkRearrangeFlash(handle, FJELK_REARRANGE_TO_FLAT);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_FLASH, "Flash rearrangement failed.\n");
      return status;
    }
  }
  Progress(progress, 10);
  // Taken here for the field preservation and the image write; each return below has to release it
  // first.
  status = OxaAcquireFlashOwnership(handle, TRUE);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Can't acquire flash ownership for write.\n");
    return status;
  }
#if FJELK_HAVE_PRESERVATION
  status = _OxaFjelkPreserveFieldsInTransitionToFlat(handle, options, reinterpret_cast<std::uint16_t*>(image),
                                                     length / 2);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Can't create PFA during transition to flat.\n");
    (void)OxaReleaseFlashOwnership(handle);
    return status;
  }
#endif
  Progress(progress, 15);
  // When called from the whole-image entry, layout_transition is still set, so this writes module
  // 14 before module 7.
  const OXA_STATUS written = _OxaFjelkWriteFlatFlashImage(handle, image, length, options, progress);
  // The two restart codes mean that the image was written. They are kept in written and handed on
  // at the end.
  if (written != OXA_SUCCESS && written != FJELK_OXA_POWER_CYCLE_NEEDED && written != FJELK_OXA_REBOOT_NEEDED) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Can't write flat NVM during transition to flat.\n");
    (void)OxaReleaseFlashOwnership(handle);
    return written;
  }
  std::uint32_t device_etrack = 0;
  // A write without errors is not enough: the device must also report the image's ETrack id, or
  // the transition counts as failed.
  status = OxaReadETrackId(handle, &device_etrack);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Can't read ETrack ID from device.\n");
  } else {
    // The ETrack id sits in words 45 and 46 at the very start of the image.
    const std::uint32_t image_etrack = Le16(image + 2 * kWordEtrackLow) |
                                       (static_cast<std::uint32_t>(Le16(image + 2 * kWordEtrackHigh)) << 16);
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Device Etrack ID %#X, Image Etrack ID %#X.\n", device_etrack, image_etrack);
    if (device_etrack != image_etrack) {
      OxaDebugPrint(FJELK_DEBUG_FLASH, "Device Etrack Id doesn't mach with image ETrack Id - update failed.\n");
      status = FJELK_OXA_FLASH_WRITE_FAILED;
    }
  }
  (void)OxaReleaseFlashOwnership(handle);
  // A failed ETrack check outranks a restart request; otherwise the writer's own result, request
  // or plain success, goes to the caller.
  return status != OXA_SUCCESS ? status : written;
}

OXA_STATUS _OxaFjelkTransitionToStructuredNvm(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                              std::uint32_t length, std::uint32_t options,
                                              OXA_FLASH_PROGRESS_CALLBACK progress) {
  // Unlike the opposite direction this one does not load the transition firmware: it must already
  // be running, or the image is refused before anything is changed.
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Entering %s\n", "_OxaFjelkTransitionToStructuredNvm");
  if (image == nullptr) return OXA_INVALID_PARAMETER;
  if (!_OxaFjelkIsTransitionFwAvailable(handle)) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Error. TFW is not loaded, transition can't be completed.\n");
    return FJELK_OXA_FLASH_IMAGE_BAD;
  }
  OXA_STATUS status = OXA_SUCCESS;
  std::uint16_t control = 0;
  const bool device_flat = OxaReadEeprom16(handle, kWordControl, &control) == OXA_SUCCESS && (control & kControlFlat);
  // Not needed again once the flat bit is clear, as after an earlier run that stopped behind the
  // rearrangement.
  if (device_flat) {
    status = _OxaFjelkRearrangeFlash(handle, FJELK_REARRANGE_TO_STRUCTURED);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_FLASH, "Flash rearrangement failed in transition to structured NVM.\n");
      return status;
    }
  }
#if FJELK_HAVE_PRESERVATION
  status = _OxaFjelkPreserveFieldsInTransitionToStructured(handle, options, reinterpret_cast<std::uint16_t*>(image),
                                                           length / 2);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Preservation faild in transition to structured NVM.\n");
    return status;
  }
#endif
  // Adds fixed option bits to those of the caller. If layout_transition is set, as it is when
  // coming from the whole-image entry, the writer also leaves out its validation.
  status = _OxaFjelkWriteStructuredFlashImage(handle, image, length, options | 0x8000000A, progress);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH,
                  "Structured to structured update failed during transition to structured NVM.\n");
  }
  return status;
}

OXA_STATUS _OxaFjelkSwitchNvmBank(OXA_ADAPTER_HANDLE handle) {
  // Gets the device off the second NVM copy by writing module 14 back to itself: the bank is read
  // whole, sent through the normal update, and the control word is read again. If the second-copy
  // bit is clear from the start, nothing is written and the result is success.
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Entering %s\n", "_OxaFjelkSwitchNvmBank");
  OXA_STATUS status = OXA_SUCCESS;
  std::uint8_t* bank = nullptr;
  std::uint16_t control = 0;
  std::uint32_t size = 0;
  if (OxaReadEeprom16(handle, kWordControl, &control) != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Can't read NVM control word from device.\n");
    status = OXA_STATUS_EEPROM_READ_FAILED;
  } else if (!(control & kControlSecondCopy)) {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Correct NVM bank, we can procede with transition.\n");
  } else {
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Switching NVM banks.\n");
    // Each link of this chain runs only if the ones before it succeeded, and status holds the code
    // of the one that failed. The buffer is freed at the common exit, so no link may return by
    // itself.
    if ((status = _OxaFjelkGetFlashModuleSize(handle, 14, &size)) != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_FLASH, "Can't read NVM bank size.\n");
    } else if ((bank = static_cast<std::uint8_t*>(OxaAllocateMemory(size, kSourceFile, __LINE__))) == nullptr) {
      OxaDebugPrint(FJELK_DEBUG_FLASH, "Can't allocate memory for NVM bank.\n");
      status = FJELK_OXA_ALLOCATION_FAILED;
    } else if ((status = _OxaFjelkReadFlashModule(handle, 14, 0, bank, size)) != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_FLASH, "Can't read NVM bank.\n");
    } else if ((status = OxaUpdateFlashModule(handle, 14, bank, size)) != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_FLASH, "NVM bank update failed.\n");
    } else if (OxaReadEeprom16(handle, kWordControl, &control) != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_FLASH, "Can't read NVM control word from device.\n");
      status = OXA_STATUS_EEPROM_READ_FAILED;
    } else if (control & kControlSecondCopy) {
      // The update succeeded, but the bit is still set, so the device has not changed banks and
      // the transition must not go on.
      OxaDebugPrint(FJELK_DEBUG_FLASH, "NVM bank, is still incorrect, can't continue transition.\n");
      status = FJELK_OXA_FLASH_WRITE_FAILED;
    } else {
      OxaDebugPrint(FJELK_DEBUG_FLASH, "Correct NVM bank, switching bank succeeded.\n");
    }
  }
  OxaFreeMemory(bank, kSourceFile, __LINE__);
  OxaDebugPrint(OXA_DEBUG_ENTRY, "Exiting %s - status 0x%08X\n", "_OxaFjelkSwitchNvmBank", status);
  return status;
}

// Starts the rearrangement and polls until it ends, with up to three attempts. Ownership is held
// during an attempt and given back between two of them. Failing to get ownership or a refused
// command ends the function at once; only an operation that was started and then failed or ran out
// of time is tried again.
OXA_STATUS _OxaFjelkRearrangeFlash(OXA_ADAPTER_HANDLE handle, std::uint8_t direction) {
  FJELK_HW* hw = _OxaFjelkHw(handle);
  const bool driverless = _OxaFjelkIsBaseDriverMode(handle) != 0;
  std::uint32_t elapsed_ms = 0;
  OXA_STATUS result = OXA_SUCCESS;
  bool owned = false;
  for (std::uint32_t attempt = 0; attempt < kRearrangeAttempts; ++attempt) {
    result = _OxaFjelkAcquireFlashOwnership(handle, TRUE);
    if (result != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_FLASH, "Can't acquire flash ownership for write.\n");
      break;
    }
    // Tells the exit whether a release is still due. A break after this point leaves ownership
    // held, while an attempt that fails at the bottom of the loop has already given it back.
    owned = true;
    if (fjelk_aq_rearrange_nvm(hw, direction, nullptr) != FJELK_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_FLASH, "Error during execution of rearrangement command.\n");
      result = FJELK_OXA_FLASH_WRITE_FAILED;
      break;
    }
    // The result that stands if the time runs out while the operation is still pending.
    result = FJELK_OXA_UPDATE_TIMEOUT;
    do {
      OXA_STATUS answer = OXA_SUCCESS;
      if (driverless) {
        answer = _OxaFjelkBaseDriverReadStatus(handle);
      } else {
        OxaDelayMilliseconds(2);
        answer = _OxaFjelkWaitForAqEvent(handle, kOpUpdate, 0, nullptr, 0);
      }
      // The driver and the event queue each have their own code for "not finished yet". Any other
      // answer, success or error, ends the polling and becomes the result.
      const OXA_STATUS pending = driverless ? FJELK_OXA_DRIVER_BUSY : FJELK_OXA_NO_RECEIVE_PENDING;
      if (answer != pending) {
        result = answer;
        break;
      }
      OxaDelayMilliseconds(100);
      // Only these 100 ms pauses are counted, and they add up over all attempts: 1800 of them use
      // up the 180 seconds, and a later attempt gets no fresh budget.
      elapsed_ms += 100;
      std::uint8_t percent = 0;
      if (fjelk_aq_nvm_progress(hw, &percent, nullptr) == FJELK_SUCCESS) {
        OxaDebugPrint(FJELK_DEBUG_FLASH, "Flash rearrangemet progress: %d%%.\n", percent);
      } else {
        OxaDebugPrint(0x800000, "Can't read rearrangemet progress.\n");
      }
    } while (elapsed_ms < kRearrangeBudgetMs);
    if (result == OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DEBUG_FLASH, "Flash rearrangement finished successfully.\n");
      break;
    }
    // Logs 2 attempts left after the first failure and 0 after the third.
    OxaDebugPrint(FJELK_DEBUG_FLASH, "Flash rearrangement failed, %d attempts left.\n",
                  kRearrangeAttempts - 1 - attempt);
    (void)_OxaFjelkReleaseFlashOwnership(handle);
    owned = false;
    OxaDelayMilliseconds(2000);
  }
  if (owned) (void)_OxaFjelkReleaseFlashOwnership(handle);
  return result;
}

// ---------------------------------------------------------------------------
// Operation table

void _OxaFjelkSetupUpdateOperations(OXA_ADAPTER_STRUCTURE* record, std::uint32_t init_flags) {
  (void)init_flags;
  // Puts the functions above into the adapter's operation table. The choice rests on the flags
  // stored in the record, not on the init_flags parameter, and on the two mode queries, so the
  // record's flags must be filled in before this is called.
  OXA_ADAPTER_HANDLE handle = _OxaAdapterHandleFromStructure(record);
  OXA_ADAPTER_OPERATIONS& ops = record->Operations;
  using O = OXA_ADAPTER_OPERATIONS;
  const std::uint32_t flags = record->InitFlags;
  const bool flash = (flags & FJELK_INIT_FLASH) != 0;
  const bool eeprom = (flags & FJELK_INIT_EEPROM) != 0;
  const bool blank = _OxaFjelkIsBlankFlashMode(handle) != 0;
  const bool base_driver = _OxaFjelkIsBaseDriverMode(handle) != 0;
  if (flash && !blank) {
    _OxaSetOperation<&O::UpdateFlashModule>(ops, _OxaFjelkUpdateFlashModule);
  }
  // Blank-flash mode writes images raw; the blank-flash code installs that.
  if (flash && (!blank || base_driver)) {
    _OxaSetOperation<&O::WriteSharedFlashImageEx>(ops, _OxaFjelkWriteSharedFlashImageEx);
  }
  // Verification needs flash access outside blank-flash mode, or base driver mode with either
  // flash or EEPROM access. EEPROM access alone, without base driver mode, does not install it.
  if ((flash && !blank) || ((eeprom || flash) && base_driver)) {
    _OxaSetOperation<&O::VerifyNvm>(ops, _OxaFjelkVerifyNvm);
    _OxaSetOperation<&O::VerifyNvmModule>(ops, _OxaGenericVerifyNvmModule);
  }
  // Installed whatever the flags and modes are.
  _OxaSetOperation<&O::ValidateImageForUpdate>(ops, _OxaFjelkValidateImageForUpdate);
}
