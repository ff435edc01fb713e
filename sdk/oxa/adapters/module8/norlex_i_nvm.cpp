// The norlex adapter module's Shadow RAM operations and NVM completion wait.
#include "sdk/oxa/adapters/module8/norlex_i_nvm.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "sdk/oxa/adapters/module8/norlex_adminq.h"
#include "sdk/oxa/adapters/module8/norlex_common.h"
#include "sdk/oxa/adapters/module8/norlex_nvm.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

constexpr const char kSource[] = "norlex_i_nvm.cpp";

constexpr std::uint32_t kEntryMask = 0x50000;
constexpr std::uint32_t kImageEntryMask = 0x10000;
constexpr std::uint32_t kMessageMask = 0x40000;
constexpr std::uint32_t kQueueErrorMask = 0xC0000;
constexpr std::uint32_t kConfirmMask = 0x880000;

constexpr OXA_STATUS kBufferTooSmall = 0xC86A0002;
constexpr OXA_STATUS kAqCommandFailed = 0xC86A0A02;
constexpr OXA_STATUS kEepromWriteFailed = 0xC86A200C;
constexpr OXA_STATUS kResourceUnavailable = 0xC86A2014;
constexpr OXA_STATUS kEepromReadFailed = 0xC86A2029;
constexpr OXA_STATUS kChecksumFailed = 0xC86A202A;
constexpr OXA_STATUS kReadOnlyWord = 0xC86A203E;
constexpr OXA_STATUS kFlashWriteFailed = 0xC86A2051;

// Firmware return code of a refused write to a read-only word.
constexpr std::uint32_t kRcReadOnly = 1;

constexpr std::uint32_t kBlockWords = NORLEX_SR_SECTOR_SIZE_IN_WORDS;
constexpr std::uint32_t kPollMsec = 2;
constexpr std::uint32_t kNoWorkMsec = 100;
constexpr std::uint32_t kVersionStringSize = 64;

constexpr const char kNotInitialised[] =
    "ERROR: Access to the Shadow RAM (aka EEPROM) was not initialized. Use the proper init "
    "level.\n";

constexpr std::uint16_t kPointerWords[] = {
    0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x16,
    0x17, 0x27, 0x28, 0x2F, 0x30, 0x31, 0x37, 0x38, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E,
    0x40, 0x41, 0x42, 0x44, 0x46, 0x48, 0x49, 0x4B, 0x4D, 0x4E, 0x50};
static_assert(std::size(kPointerWords) == 37);

NORLEX_HW* Hw(OXA_ADAPTER_HANDLE handle) { return _OxaNorlexHw(handle); }

void Enter(const char* name) { OxaDebugPrint(kEntryMask, "Entering %s.\n", name); }

bool ShadowRamOpened(OXA_ADAPTER_HANDLE handle) {
  return (OxaGetAdapterStructure(handle)->InitFlags & NORLEX_INIT_EEPROM) != 0;
}

bool MatchesUpdate(const NORL_AQ_DESC& desc, std::uint32_t module, std::uint32_t offset,
                   std::uint32_t length) {
  return desc.opcode == NORLEX_AQC_OPC_NVM_UPDATE && norl_desc_get8(&desc, 17) == module &&
         norl_desc_get32(&desc, 20) == offset && norl_desc_get16(&desc, 18) == length;
}

// Events already waiting belong to earlier commands (a completion that came
// after its write gave up waiting, for one): they are taken off the receive
// queue before an update is sent, so that the wait after it sees only its
// own.
void DropWaitingEvents(NORLEX_HW* hw) {
  for (std::uint32_t k = 0; k < hw->adminq.rq.count; ++k) {
    NORL_RQ_EVENT_INFO event{};
    if (norlex_clean_rq_elem(hw, &hw->adminq, &event, nullptr) == NORL_ERR_AQ_NO_WORK) break;
  }
}

}  // namespace

OXA_STATUS _OxaNorlexOpenNvm(NORLEX_HW* hw) {
  const NORL_STATUS status = norlex_init_nvm(hw);
  if (status == NORL_SUCCESS) return OXA_SUCCESS;
  if (status == NORL_ERR_NVM_BLANK_MODE) {
    OxaDebugPrint(kMessageMask, "NVM is blank: Shadow RAM access without firmware ownership\n");
    return OXA_SUCCESS;
  }
  OxaDebugPrint(kMessageMask, "ERROR: Failed to initialize the NVM (status %d)\n", status);
  return NORLEX_OXA_ADAPTER_INIT_FAILED;
}

void _OxaNorlexSetupNvmOperations(OXA_ADAPTER_STRUCTURE* record, std::uint32_t init_flags) {
  using O = OXA_ADAPTER_OPERATIONS;
  OXA_ADAPTER_OPERATIONS& ops = record->Operations;
  if (init_flags & NORLEX_INIT_EEPROM) {
    _OxaSetOperation<&O::GetEepromSize>(ops, _OxaNorlexGetShadowRamSize);
    _OxaSetOperation<&O::GetNvmVersionString>(ops, _OxaNorlexGetNvmVersionString);
    _OxaSetOperation<&O::IsNvmWordListed>(ops, _OxaNorlexIsShadowRamPointerWord);
    _OxaSetOperation<&O::ReadETrackId>(ops, _OxaNorlexReadETrackId);
    _OxaSetOperation<&O::WriteETrackId>(ops, _OxaNorlexWriteETrackId);
    _OxaSetOperation<&O::ReadPbaString>(ops, _OxaNorlexReadPbaString);
    _OxaSetOperation<&O::WriteEeprom16>(ops, _OxaNorlexWriteShadowRam16);
    _OxaSetOperation<&O::ReadEeprom16>(ops, _OxaNorlexReadShadowRam16);
    _OxaSetOperation<&O::ReadEepromBuffer16>(ops, _OxaNorlexReadShadowRamBuffer16);
    _OxaSetOperation<&O::UpdateEepromChecksum>(ops, _OxaNorlexUpdateShadowRamSwChecksum);
    _OxaSetOperation<&O::VerifyEepromChecksum>(ops, _OxaNorlexVerifyShadowRamSwChecksum);
    _OxaSetOperation<&O::CalculateEepromChecksum>(ops, _OxaNorlexCalculateShadowRamSwChecksum);
    _OxaSetOperation<&O::WriteEepromImage>(ops, _OxaNorlexWriteShadowRamImage);
    _OxaSetOperation<&O::WriteSharedEepromImage>(ops, _OxaNorlexWriteSharedShadowRamImage);
    // Every operation above brackets its firmware commands with flash
    // ownership; without this pair the adapter layer would refuse them all.
    _OxaSetOperation<&O::AcquireFlashOwnership>(ops, _OxaNorlexAcquireFlashOwnership);
    _OxaSetOperation<&O::ReleaseFlashOwnership>(ops, _OxaNorlexReleaseFlashOwnership);
  }
  _OxaSetOperation<&O::GetFlashProtectionMode>(ops, _OxaNorlexGetFlashProtectionMode);
}

void _OxaNorlexSetupNvmOperations(OXA_ADAPTER_HANDLE handle, std::uint32_t init_flags) {
  _OxaNorlexSetupNvmOperations(OxaGetAdapterStructure(handle), init_flags);
}

// ---------------------------------------------------------------------------
// Size, version, ETrack id, PBA

OXA_STATUS _OxaNorlexGetShadowRamSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size) {
  Enter("_OxaNorlexGetShadowRamSize");
  if (size == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  if (!ShadowRamOpened(handle)) {
    OxaDebugPrint(kMessageMask, kNotInitialised);
    *size = 0;
    return OXA_SUCCESS;
  }
  *size = Hw(handle)->nvm.sr_words;
  record->EepromInfo.SizeInWords = *size;
  record->EepromInfo.Kind = 2;
  record->EepromInfo.FamilyFlag1 = 1;
  record->EepromInfo.Sized = 1;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaNorlexGetNvmVersionString(OXA_ADAPTER_HANDLE handle, char* buffer) {
  Enter("_OxaNorlexGetNvmVersionString");
  if (buffer == nullptr) return OXA_INVALID_PARAMETER;
  std::uint16_t hi = 0;
  std::uint16_t lo = 0;
  OXA_STATUS status = OxaReadEeprom16(handle, NORLEX_SR_NVM_VERSION_HI, &hi);
  if (status != OXA_SUCCESS) return status;
  status = OxaReadEeprom16(handle, NORLEX_SR_NVM_VERSION_LO, &lo);
  if (status != OXA_SUCCESS) return status;
  std::snprintf(buffer, kVersionStringSize, "%.1x.%02x MAP%.1x.%02x", (hi >> 12) & 0xFu, hi & 0xFFu,
                (lo >> 12) & 0xFu, lo & 0xFFu);
  return OXA_SUCCESS;
}

BOOLEAN _OxaNorlexIsShadowRamPointerWord(OXA_ADAPTER_HANDLE, std::uint32_t offset) {
  return std::find(std::begin(kPointerWords), std::end(kPointerWords), offset) !=
                 std::end(kPointerWords)
             ? TRUE
             : FALSE;
}

OXA_STATUS _OxaNorlexReadETrackId(OXA_ADAPTER_HANDLE handle, std::uint32_t* id) {
  Enter("_OxaNorlexReadETrackId");
  if (id == nullptr) return OXA_INVALID_PARAMETER;
  std::uint16_t lo = 0;
  std::uint16_t hi = 0;
  OXA_STATUS status = OxaReadEeprom16(handle, NORLEX_SR_NVM_EETRACK_LO, &lo);
  if (status != OXA_SUCCESS) return status;
  status = OxaReadEeprom16(handle, NORLEX_SR_NVM_EETRACK_HI, &hi);
  if (status != OXA_SUCCESS) return status;
  *id = (static_cast<std::uint32_t>(hi) << 16) | lo;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaNorlexWriteETrackId(OXA_ADAPTER_HANDLE handle, std::uint32_t id) {
  Enter("_OxaNorlexWriteETrackId");
  OXA_STATUS status =
      OxaWriteEeprom16(handle, NORLEX_SR_NVM_EETRACK_LO, static_cast<std::uint16_t>(id));
  if (status != OXA_SUCCESS) return status;
  status = OxaWriteEeprom16(handle, NORLEX_SR_NVM_EETRACK_HI, static_cast<std::uint16_t>(id >> 16));
  if (status != OXA_SUCCESS) return status;
  return OxaUpdateEepromChecksum(handle);
}

OXA_STATUS _OxaNorlexReadPbaString(OXA_ADAPTER_HANDLE handle, char* buffer, std::uint32_t size) {
  Enter("_OxaNorlexReadPbaString");
  if (norlex_read_pba_string(Hw(handle), reinterpret_cast<std::uint8_t*>(buffer), size) !=
      NORL_SUCCESS) {
    OxaDebugPrint(kMessageMask, "ERROR: Failed to read Part Number string.\n");
    return kEepromReadFailed;
  }
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Word and run reads

OXA_STATUS _OxaNorlexReadShadowRam16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                     std::uint16_t* value) {
  Enter("_OxaNorlexReadShadowRam16");
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t size = 0;
  OXA_STATUS status = _OxaNorlexGetShadowRamSize(handle, &size);
  if (status != OXA_SUCCESS) return status;
  if (offset >= size) {
    OxaDebugPrint(kMessageMask, "ERROR: Offset is beyond Shadow RAM limit.\n");
    return OXA_INVALID_PARAMETER;
  }
  status = OxaAcquireFlashOwnership(handle, FALSE);
  if (status != OXA_SUCCESS) return status;
  if (__norlex_read_sr_word(Hw(handle), static_cast<std::uint16_t>(offset), value) !=
      NORL_SUCCESS) {
    OxaDebugPrint(kMessageMask, "ERROR: Failed to read the Shadow RAM word 0x%x\n", offset);
    status = kEepromReadFailed;
  }
  (void)OxaReleaseFlashOwnership(handle);
  return status;
}

OXA_STATUS _OxaNorlexReadShadowRamBuffer16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                           std::uint32_t count, std::uint16_t* buffer) {
  Enter("_OxaNorlexReadShadowRamBuffer16");
  std::uint32_t size = 0;
  OXA_STATUS status = OxaGetEepromSize(handle, &size);
  if (status != OXA_SUCCESS) return status;
  if (buffer == nullptr || count == 0 ||
      static_cast<std::uint64_t>(offset) + count - 1 >= size) {
    return OXA_INVALID_PARAMETER;
  }
  status = OxaAcquireFlashOwnership(handle, FALSE);
  if (status != OXA_SUCCESS) return status;
  // The size is a 16-bit count, so the run fits the hardware code's counts.
  std::uint16_t words = static_cast<std::uint16_t>(count);
  if (norlex_read_sr_buf(Hw(handle), static_cast<std::uint16_t>(offset), &words, buffer) !=
      NORL_SUCCESS) {
    status = kEepromReadFailed;
  }
  (void)OxaReleaseFlashOwnership(handle);
  return status;
}

// ---------------------------------------------------------------------------
// Writes and checksum

OXA_STATUS _OxaNorlexWriteShadowRam16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                      std::uint16_t value) {
  Enter("_OxaNorlexWriteShadowRam16");
  std::uint32_t size = 0;
  OXA_STATUS status = _OxaNorlexGetShadowRamSize(handle, &size);
  if (status != OXA_SUCCESS) return status;
  if (offset >= size) {
    OxaDebugPrint(kMessageMask, "ERROR: Incorect word offset \n");
    return OXA_INVALID_PARAMETER;
  }
  status = OxaAcquireFlashOwnership(handle, TRUE);
  if (status != OXA_SUCCESS) return status;
  NORLEX_HW* hw = Hw(handle);
  DropWaitingEvents(hw);
  if (__norlex_write_sr_word(hw, offset, &value) == NORL_SUCCESS) {
    status = _OxaNorlexWaitForNvmUpdateCompletion(handle, NORLEX_SR_MODULE_ID, 2 * offset, 2);
  } else if (hw->adminq.sq_last_status == kRcReadOnly) {
    OxaDebugPrint(kMessageMask, "ERROR: Failed to write the Shadow RAM RO word 0x%x\n", offset);
    status = kReadOnlyWord;
  } else {
    OxaDebugPrint(kMessageMask, "ERROR: Failed to write the Shadow RAM word 0x%x\n", offset);
    status = kEepromWriteFailed;
  }
  (void)OxaReleaseFlashOwnership(handle);
  return status;
}

OXA_STATUS _OxaNorlexUpdateShadowRamSwChecksum(OXA_ADAPTER_HANDLE handle) {
  Enter("_OxaNorlexUpdateShadowRamSwChecksum");
  OXA_STATUS status = OxaAcquireFlashOwnership(handle, TRUE);
  if (status != OXA_SUCCESS) return status;
  DropWaitingEvents(Hw(handle));
  if (norlex_update_sr_checksum(Hw(handle)) != NORL_SUCCESS) {
    OxaDebugPrint(kMessageMask, "ERROR: Failed to update checksum\n");
    // The Shadow RAM keeps a checksum that may not match it: a failure.
    status = kEepromWriteFailed;
  } else {
    status = _OxaNorlexWaitForNvmUpdateCompletion(handle, NORLEX_SR_MODULE_ID,
                                                  2 * NORLEX_SR_SW_CHECKSUM_WORD, 2);
  }
  (void)OxaReleaseFlashOwnership(handle);
  return status;
}

OXA_STATUS _OxaNorlexCalculateShadowRamSwChecksum(OXA_ADAPTER_HANDLE handle,
                                                  std::uint16_t* checksum) {
  Enter("_OxaNorlexCalculateShadowRamSwChecksum");
  if (checksum == nullptr) return OXA_INVALID_PARAMETER;
  OXA_STATUS status = OxaAcquireFlashOwnership(handle, FALSE);
  if (status != OXA_SUCCESS) return status;
  const NORL_STATUS computed = norlex_calc_sr_checksum(Hw(handle), checksum);
  (void)OxaReleaseFlashOwnership(handle);
  return computed == NORL_SUCCESS ? OXA_SUCCESS : kChecksumFailed;
}

OXA_STATUS _OxaNorlexVerifyShadowRamSwChecksum(OXA_ADAPTER_HANDLE handle) {
  Enter("_OxaNorlexVerifyShadowRamSwChecksum");
  OXA_STATUS status = OxaAcquireFlashOwnership(handle, FALSE);
  if (status != OXA_SUCCESS) return status;
  if (norlex_validate_sr_checksum(Hw(handle), nullptr) != NORL_SUCCESS) status = kChecksumFailed;
  (void)OxaReleaseFlashOwnership(handle);
  return status;
}

OXA_STATUS _OxaNorlexWriteShadowRamImage(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                         std::uint32_t count, BOOLEAN keep,
                                         std::uint16_t* previous) {
  OxaDebugPrint(kImageEntryMask, "Entering %s.\n", "_OxaNorlexWriteShadowRamImage");
  return OxaWriteSharedEepromImage(handle, image, count, keep, 0, previous);
}

OXA_STATUS _OxaNorlexWriteSharedShadowRamImage(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                               std::uint32_t count, BOOLEAN keep,
                                               std::uint32_t ignored, std::uint16_t* previous) {
  Enter("_OxaNorlexWriteSharedShadowRamImage");
  // This family writes the image as given: there is no configuration to keep.
  (void)keep;
  (void)ignored;
  if (image == nullptr) return OXA_INVALID_PARAMETER;
  auto* block = static_cast<std::uint8_t*>(OxaAllocateMemory(2 * kBlockWords, kSource, __LINE__));
  if (block == nullptr) return kBufferTooSmall;
  auto done = [&](OXA_STATUS status) {
    OxaFreeMemory(block, kSource, __LINE__);
    return status;
  };
  if (!ShadowRamOpened(handle)) {
    // The text begins with a percent sign; it is printed as text, never read
    // as a conversion.
    OxaDebugPrint(kMessageMask, "%%%s", kNotInitialised);
    return done(kResourceUnavailable);
  }
  std::uint32_t size = 0;
  OXA_STATUS status = OxaGetEepromSize(handle, &size);
  if (status != OXA_SUCCESS) return done(status);
  count = std::min(count, size);

  NORLEX_HW* hw = Hw(handle);
  OXA_STATUS failure = OXA_SUCCESS;
  for (std::uint32_t base = 0; base < count && failure == OXA_SUCCESS; base += kBlockWords) {
    const std::uint32_t words = std::min(kBlockWords, count - base);
    for (std::uint32_t i = 0; i < words; ++i) {
      block[2 * i] = static_cast<std::uint8_t>(image[base + i]);
      block[2 * i + 1] = static_cast<std::uint8_t>(image[base + i] >> 8);
    }
    if (OxaAcquireFlashOwnership(handle, TRUE) != OXA_SUCCESS) {
      failure = kFlashWriteFailed;
      break;
    }
    DropWaitingEvents(hw);
    if (norlex_aq_update_nvm(hw, NORLEX_SR_MODULE_ID, 2 * base,
                             static_cast<std::uint16_t>(2 * words), block, false,
                             nullptr) == NORL_SUCCESS) {
      failure = _OxaNorlexWaitForNvmUpdateCompletion(handle, NORLEX_SR_MODULE_ID, 2 * base,
                                                     2 * words);
      (void)OxaReleaseFlashOwnership(handle);
      continue;
    }
    // The firmware refused the block (a read-only word in it, for one): the
    // words go one at a time and read-only ones stay as they are.
    (void)OxaReleaseFlashOwnership(handle);
    for (std::uint32_t w = base; w < base + words; ++w) {
      if (previous != nullptr && previous[w] == image[w]) continue;
      const OXA_STATUS written = _OxaNorlexWriteShadowRam16(handle, w, image[w]);
      if (written != OXA_SUCCESS && written != kReadOnlyWord) {
        failure = written;
        break;
      }
    }
  }
  // A Shadow RAM left half-written keeps its old checksum and is not
  // committed: a fresh checksum would make the partial image look sound,
  // while without it the old image stays in force and a rerun repairs.
  if (failure != OXA_SUCCESS) return done(failure);
  return done(OxaUpdateEepromChecksum(handle));
}

std::uint32_t _OxaNorlexGetFlashProtectionMode(OXA_ADAPTER_HANDLE handle) {
  Enter("_OxaNorlexGetFlashProtectionMode");
  return Hw(handle)->nvm.blank_nvm_mode ? NORLEX_FLASH_BLANK : NORLEX_FLASH_PROTECTED;
}

// ---------------------------------------------------------------------------
// Flash ownership: the NVM resource for the length of one operation

OXA_STATUS _OxaNorlexAcquireFlashOwnership(OXA_ADAPTER_HANDLE handle, BOOLEAN write) {
  Enter("_OxaNorlexAcquireFlashOwnership");
  NORLEX_HW* hw = Hw(handle);
  if (hw->nvm_owned) return OXA_SUCCESS;
  // A blank NVM has no firmware owner to ask.
  if (hw->nvm.blank_nvm_mode) return OXA_SUCCESS;
  const NORL_STATUS status =
      norlex_acquire_res(hw, NORLEX_NVM_RES_ID, write ? NORLEX_RES_WRITE : NORLEX_RES_READ);
  if (status != NORL_SUCCESS) {
    OxaDebugPrint(kMessageMask, "ERROR: Failed to acquire flash ownership (status %d)\n", status);
    return kResourceUnavailable;
  }
  hw->nvm_owned = 1;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaNorlexReleaseFlashOwnership(OXA_ADAPTER_HANDLE handle) {
  Enter("_OxaNorlexReleaseFlashOwnership");
  NORLEX_HW* hw = Hw(handle);
  if (!hw->nvm_owned) return OXA_SUCCESS;
  norlex_release_res(hw, NORLEX_NVM_RES_ID);
  hw->nvm_owned = 0;
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Completion of an NVM update

OXA_STATUS _OxaNorlexWaitForNvmUpdateCompletion(OXA_ADAPTER_HANDLE handle, std::uint32_t module,
                                                std::uint32_t offset, std::uint32_t length) {
  NORLEX_HW* hw = Hw(handle);
  OXA_STATUS result = kAqCommandFailed;
  std::uint32_t elapsed = 0;
  bool wait = true;
  // Every poll counts at least its 2 ms, also one that starts at once after
  // a pending event: a queue that keeps failing or keeps delivering other
  // events still ends the wait at the limit.
  while (elapsed < NORLEX_NVM_COMPLETION_LIMIT_MS) {
    if (wait) OxaDelayMilliseconds(kPollMsec);
    elapsed += kPollMsec;
    NORL_RQ_EVENT_INFO event{};
    std::uint16_t pending = 0;
    const NORL_STATUS status = norlex_clean_rq_elem(hw, &hw->adminq, &event, &pending);
    if (status == NORL_SUCCESS) {
      if (MatchesUpdate(event.desc, module, offset, length)) {
        result = OXA_SUCCESS;
        break;
      }
    } else if (status == NORL_ERR_AQ_NO_WORK) {
      OxaDelayMilliseconds(kNoWorkMsec);
      elapsed += kNoWorkMsec;
    } else {
      OxaDebugPrint(kQueueErrorMask, "ERROR: SC error %d on CQ (CQ retval: 0x%X) \n", status,
                    hw->adminq.rq_last_status);
      // The firmware reported this very update as failed: nothing more will come.
      if (status == NORL_ERR_AQ_ERROR && MatchesUpdate(event.desc, module, offset, length)) break;
    }
    wait = pending == 0;
  }
  if (result != OXA_SUCCESS) {
    OxaDebugPrint(kConfirmMask, "ERROR: Failed to confirm CQ NVM cmd 0x%X - %s\n", result,
                  OxaGetStatusCodeDescription(result));
  }
  return result;
}
