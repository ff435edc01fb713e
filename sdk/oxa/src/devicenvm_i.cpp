// NVM configuration, FEC, PHY-ID NVM, pipeline package and firmware activation.
#include "sdk/oxa/src/devicenvm_i.h"

#include "sdk/oxa/src/deviceapi_status_i.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {
// Implements the public adapter calls for NVM, FEC, PHY firmware, pipeline package and firmware
// activation as thin wrappers over the adapter's operation table. A typical call hands its table
// entry, its source position and one argument-validity flag to a shared forwarder; wrappers whose
// error answers differ from the default also pass an answer set. PHY-ID NVM calls first go through
// a support test that depends on the firmware's recovery mode. Two pieces of state live in the
// adapter record and are handled here directly: the mode word and the PHY-interface ownership
// flag. Ownership calls touch the operation table only when that flag would change.
constexpr const char kSourceFile[] = "devicenvm_i";
// Debug class of the two messages in OxaIsPhyIdNvmSupported; the forwarded calls pass a source
// name and line instead.
constexpr std::uint32_t kPhyIdNvmDebugMask = 0x80000;

// Invalid handle answered with 1 instead of 0xC86A2001.
constexpr OXA_FORWARD_ANSWERS<OXA_STATUS> kInvalidHandleIsBadArgument = {
    OXA_INVALID_PARAMETER, OXA_INVALID_PARAMETER, OXA_STATUS_NOT_IMPLEMENTED};
// Missing argument answered like an invalid handle.
constexpr OXA_FORWARD_ANSWERS<OXA_STATUS> kBadArgumentIsInvalidHandle = {
    OXA_STATUS_INVALID_ADAPTER_HANDLE, OXA_STATUS_INVALID_ADAPTER_HANDLE,
    OXA_STATUS_NOT_IMPLEMENTED};

// Handle check, then the PHY-ID NVM support test, then the convention.
template <auto Entry, typename... Args>
OXA_STATUS ForwardPhyIdNvm(OXA_ADAPTER_HANDLE handle, std::int32_t line, bool arguments_valid,
                           Args... args) {
  // Tested before the support query because OxaIsPhyIdNvmSupported also gives FALSE for an invalid
  // handle. Without this step a bad handle would be answered 0xC86A0007 instead of 0xC86A2001.
  if (!_OxaIsAdapterHandleValid(handle, kSourceFile, line)) {
    return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  }
  // Runs on each accessor call, so the recovery mode is queried anew each time and nothing is
  // cached. This one answer covers firmware in recovery, a recovery mode that can't be read, a
  // family without the support entry, and a family that says no.
  if (!OxaIsPhyIdNvmSupported(handle)) return OXA_STATUS_NOT_SUPPORTED_IN_CURRENT_MODE;
  // The argument flag is looked at only from here on. A null buffer on an adapter without PHY-ID
  // NVM is therefore answered 0xC86A0007, not as a bad argument. The line is the public function's
  // own, so the position passed on names the caller and not this template.
  return _OxaForwardOperation<Entry>(handle, kSourceFile, line, arguments_valid, args...);
}
}  // namespace

// ---------------------------------------------------------------------------
// NVM configuration.

BOOLEAN OxaIsNvmConfigurationSupported(OXA_ADAPTER_HANDLE handle) {
  // The return type is BOOLEAN, so a status code such as 0xC86A2001 would read as true. With FALSE
  // in all three places, a caller can't tell a bad handle or an empty table entry from a family
  // that answers no.
  static constexpr OXA_FORWARD_ANSWERS<BOOLEAN> answers = {FALSE, FALSE, FALSE};
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::IsNvmConfigurationSupported>(
      answers, handle, kSourceFile, __LINE__, true);
}

OXA_STATUS OxaReadNvmDefaultConfiguration(OXA_ADAPTER_HANDLE handle, std::uint32_t selector,
                                          void* buffer, std::uint16_t count,
                                          std::uint16_t* out) {
  // Both pointers are required, while selector and count go on to the family's entry as given; a
  // count of 0 isn't refused here.
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::ReadNvmDefaultConfiguration>(
      handle, kSourceFile, __LINE__, buffer != nullptr && out != nullptr, selector, buffer, count,
      out);
}

OXA_STATUS OxaWriteNvmConfiguration(OXA_ADAPTER_HANDLE handle, void* buffer, std::uint16_t first,
                                    std::uint16_t second) {
  // Uses the answer set in which a null buffer and a bad handle look alike, so 0xC86A2001 from
  // this call doesn't prove that the handle is bad. The read calls of this group use the default
  // answers.
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::WriteNvmConfiguration>(
      kBadArgumentIsInvalidHandle, handle, kSourceFile, __LINE__, buffer != nullptr, buffer, first,
      second);
}

OXA_STATUS OxaWriteNvmFeatureConfig(OXA_ADAPTER_HANDLE handle, void* buffer, std::uint16_t first,
                                    std::uint16_t second) {
  // Same answers as OxaWriteNvmConfiguration; keep the two alike, since callers see the same
  // contract for both.
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::WriteNvmFeatureConfig>(
      kBadArgumentIsInvalidHandle, handle, kSourceFile, __LINE__, buffer != nullptr, buffer, first,
      second);
}

OXA_STATUS OxaReadNvmConfiguration(OXA_ADAPTER_HANDLE handle, std::uint32_t selector,
                                   void* buffer, std::uint16_t count, std::uint16_t* out) {
  // Differs from OxaReadNvmDefaultConfiguration only in the table entry it selects; the argument
  // test and the answers are the same.
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::ReadNvmConfiguration>(
      handle, kSourceFile, __LINE__, buffer != nullptr && out != nullptr, selector, buffer, count,
      out);
}

// ---------------------------------------------------------------------------
// PEP number, PHY firmware, images and security revision.

OXA_STATUS OxaGetStoredPepNumber(OXA_ADAPTER_HANDLE handle, std::uint8_t* pep) {
  // A null pep and a bad handle both give 1, so the caller can't tell them apart by status.
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetStoredPepNumber>(
      kInvalidHandleIsBadArgument, handle, kSourceFile, __LINE__, pep != nullptr, pep);
}

OXA_STATUS OxaGetPepNumber(OXA_ADAPTER_HANDLE handle, std::uint8_t* pep) {
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetPepNumber>(
      kInvalidHandleIsBadArgument, handle, kSourceFile, __LINE__, pep != nullptr, pep);
}

OXA_STATUS OxaUploadPhyFirmwareModule(OXA_ADAPTER_HANDLE handle, std::uint32_t module,
                                      std::uint8_t* image, std::uint32_t size,
                                      OXA_FLASH_PROGRESS_CALLBACK progress) {
  // An empty image is refused along with a null one: a valid pointer with size 0 gives 1. The
  // progress callback isn't part of the test, so a null callback reaches the family's entry.
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::UploadPhyFirmwareModule>(
      kInvalidHandleIsBadArgument, handle, kSourceFile, __LINE__, image != nullptr && size != 0,
      module, image, size, progress);
}

OXA_STATUS OxaPhyFirmwareModuleRequest(OXA_ADAPTER_HANDLE handle, std::uint32_t request,
                                       void* first, void* second) {
  // Both pointers must be given whatever the request value is, even when a request would need only
  // one of them.
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::PhyFirmwareModuleRequest>(
      kInvalidHandleIsBadArgument, handle, kSourceFile, __LINE__,
      first != nullptr && second != nullptr, request, first, second);
}

OXA_STATUS OxaValidateImageForUpdate(OXA_ADAPTER_HANDLE handle, std::uint32_t kind,
                                     std::uint8_t* image, std::uint32_t size) {
  // Only the pointer is tested. Unlike OxaUploadPhyFirmwareModule, a size of 0 is passed on for
  // the family's entry to judge.
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::ValidateImageForUpdate>(
      handle, kSourceFile, __LINE__, image != nullptr, kind, image, size);
}

OXA_STATUS OxaUpdateMinimalSecurityRevision(OXA_ADAPTER_HANDLE handle, std::uint32_t value) {
  // There is no pointer to test, so the argument flag is fixed to true and the value's range is
  // left to the family's entry.
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::UpdateMinimalSecurityRevision>(
      handle, kSourceFile, __LINE__, true, value);
}

// ---------------------------------------------------------------------------
// Adapter mode.

OXA_STATUS OxaGetAdapterMode(OXA_ADAPTER_HANDLE handle, std::uint32_t* mode) {
  const OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  // Must come before the record is read below. It also sets the order of answers: a bad handle
  // with a null mode gives 0xC86A2001, not 1.
  if (!_OxaIsAdapterHandleSignatureValid(record, kSourceFile, __LINE__)) {
    return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  }
  if (mode == nullptr) return OXA_INVALID_PARAMETER;
  *mode = record->AdapterMode;
  return OXA_SUCCESS;
}

OXA_STATUS OxaSetAdapterMode(OXA_ADAPTER_HANDLE handle, std::uint32_t mode) {
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  if (!_OxaIsAdapterHandleSignatureValid(record, kSourceFile, __LINE__)) {
    return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  }
  // The gap at 2 is deliberate in this test: mode 2 gives 1 and leaves the stored word as it was,
  // as does 4 or above. A new mode has to be added here as well as to the constants in the header.
  if (mode != OXA_ADAPTER_MODE_0 && mode != OXA_ADAPTER_MODE_1 && mode != OXA_ADAPTER_MODE_3) {
    return OXA_INVALID_PARAMETER;
  }
  // Only the record changes; no table entry is called, so the adapter itself isn't told by this
  // function.
  record->AdapterMode = mode;
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// FEC.

OXA_STATUS OxaGetPhyFecMode(OXA_ADAPTER_HANDLE handle, std::uint8_t first, std::uint8_t second,
                            std::uint32_t* mode) {
  // A null mode follows the default answers here, whereas OxaGetFecMode answers it like a bad
  // handle.
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::GetPhyFecMode>(
      handle, kSourceFile, __LINE__, mode != nullptr, first, second, mode);
}

OXA_STATUS OxaSetPhyFecMode(OXA_ADAPTER_HANDLE handle, std::uint8_t first, std::uint8_t second,
                            std::uint32_t mode) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::SetPhyFecMode>(
      handle, kSourceFile, __LINE__, true, first, second, mode);
}

OXA_STATUS OxaGetFecCapabilities(OXA_ADAPTER_HANDLE handle, std::uint32_t* capabilities) {
  // The null-output answer is 0xC86A2001, so callers that retry or reopen on that status should
  // first check their own pointer.
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetFecCapabilities>(
      kBadArgumentIsInvalidHandle, handle, kSourceFile, __LINE__, capabilities != nullptr,
      capabilities);
}

OXA_STATUS OxaGetFecMode(OXA_ADAPTER_HANDLE handle, std::uint32_t* mode) {
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetFecMode>(
      kBadArgumentIsInvalidHandle, handle, kSourceFile, __LINE__, mode != nullptr, mode);
}

OXA_STATUS OxaSetFecMode(OXA_ADAPTER_HANDLE handle, std::uint32_t mode) {
  // The mode isn't compared with OxaGetFecCapabilities here; the family's entry receives it as
  // given.
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::SetFecMode>(handle, kSourceFile, __LINE__,
                                                                    true, mode);
}

// ---------------------------------------------------------------------------
// PHY-ID NVM.

BOOLEAN OxaIsPhyIdNvmSupported(OXA_ADAPTER_HANDLE handle) {
  // The record is needed later for its operation table, so the handle is resolved here instead of
  // through the forwarder.
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr) {
    OxaDebugPrint(kPhyIdNvmDebugMask,
                  "Invalid adapter handle passed to OxaIsPhyIdNvmSupported function.\n");
    return FALSE;
  }
  std::uint32_t recovery_mode = 0;
  // The status is tested before the value is used. On failure recovery_mode could still hold its
  // initial 0, which would read as normal operation, so an unreadable mode counts as not
  // supported.
  if (OxaGetFirmwareRecoveryMode(handle, &recovery_mode) != OXA_SUCCESS) {
    OxaDebugPrint(kPhyIdNvmDebugMask, "Can't get reocovery mode type.\n");
    return FALSE;
  }
  // Any nonzero recovery mode ends the test before the family's entry is called, and no message is
  // printed for it.
  if (recovery_mode != 0) return FALSE;
  // The entry is fetched and called directly. A table without it means FALSE, so a family that has
  // no PHY-ID NVM can leave it empty.
  const auto routine =
      _OxaGetOperation<&OXA_ADAPTER_OPERATIONS::IsPhyIdNvmSupported>(record->Operations);
  return routine == nullptr ? FALSE : routine(handle);
}

OXA_STATUS OxaWritePhyIdNvm8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t value) {
  // Passes true because offset and value are plain numbers; the offset's range isn't checked here.
  return ForwardPhyIdNvm<&OXA_ADAPTER_OPERATIONS::WritePhyIdNvm8>(handle, __LINE__, true, offset,
                                                                  value);
}

OXA_STATUS OxaReadPhyIdNvm8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* value) {
  return ForwardPhyIdNvm<&OXA_ADAPTER_OPERATIONS::ReadPhyIdNvm8>(handle, __LINE__,
                                                                 value != nullptr, offset, value);
}

OXA_STATUS OxaWritePhyIdNvmImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                 std::uint32_t size, OXA_FLASH_PROGRESS_CALLBACK progress) {
  // A size of 0 and a null progress callback both pass this test; only the image pointer is
  // required.
  return ForwardPhyIdNvm<&OXA_ADAPTER_OPERATIONS::WritePhyIdNvmImage>(
      handle, __LINE__, image != nullptr, image, size, progress);
}

OXA_STATUS OxaReadPhyIdNvmImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer,
                                std::uint32_t size, OXA_FLASH_PROGRESS_CALLBACK progress) {
  return ForwardPhyIdNvm<&OXA_ADAPTER_OPERATIONS::ReadPhyIdNvmImage>(
      handle, __LINE__, buffer != nullptr, buffer, size, progress);
}

// ---------------------------------------------------------------------------
// PHY-interface ownership and base-driver flash reads.

OXA_STATUS OxaAcquirePhyInterfaceOwnership(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  // Ownership is a flag, not a count. Two acquires followed by one release leave the interface
  // free, so nested users must not each release it.
  if (record->PhyInterfaceOwned == 1) return OXA_SUCCESS;
  const OXA_STATUS status =
      _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::AcquirePhyInterfaceOwnership>(
          handle, kSourceFile, __LINE__, true);
  // Set only after success: a failed acquire leaves the flag as it was, so the next call tries the
  // hardware path again instead of reporting success.
  if (status == OXA_SUCCESS) record->PhyInterfaceOwned = 1;
  return status;
}

OXA_STATUS OxaReleasePhyInterfaceOwnership(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  // A release without a prior acquire succeeds without calling the family's entry, which lets
  // cleanup paths call this unconditionally.
  if (record->PhyInterfaceOwned == 0) return OXA_SUCCESS;
  const OXA_STATUS status =
      _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::ReleasePhyInterfaceOwnership>(
          handle, kSourceFile, __LINE__, true);
  // After a failed release the flag stays set, so a repeated release still reaches the family's
  // entry, while an acquire in between returns success at once.
  if (status == OXA_SUCCESS) record->PhyInterfaceOwned = 0;
  return status;
}

OXA_STATUS OxaReadFlashThroughBaseDriver(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer,
                                         std::uint32_t* size) {
  // The size is passed by pointer, so it has to be non-null as well as the buffer; the number it
  // points to isn't examined here.
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::ReadFlashThroughBaseDriver>(
      handle, kSourceFile, __LINE__, buffer != nullptr && size != nullptr, buffer, size);
}

// ---------------------------------------------------------------------------
// Pipeline package and firmware activation.

OXA_STATUS OxaWriteGanthePackage(OXA_ADAPTER_HANDLE handle, std::uint8_t* package,
                                 std::uint32_t size) {
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::WriteGanthePackage>(
      kInvalidHandleIsBadArgument, handle, kSourceFile, __LINE__, package != nullptr, package,
      size);
}

OXA_STATUS OxaReadGanthePackageSelected(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer,
                                        std::uint32_t size) {
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::ReadGanthePackageSelected>(
      kInvalidHandleIsBadArgument, handle, kSourceFile, __LINE__, buffer != nullptr, buffer, size);
}

OXA_STATUS OxaGetGanthePackageInfo(OXA_ADAPTER_HANDLE handle, void* info) {
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetGanthePackageInfo>(
      kInvalidHandleIsBadArgument, handle, kSourceFile, __LINE__, info != nullptr, info);
}

OXA_STATUS OxaGetGanthePackageInfoFromBuffer(OXA_ADAPTER_HANDLE handle, std::uint8_t* package,
                                             std::uint32_t size, void* info) {
  // The package is in the caller's memory, yet a valid handle is still required, because the
  // routine that parses it comes from that adapter's operation table.
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetGanthePackageInfoFromBuffer>(
      kInvalidHandleIsBadArgument, handle, kSourceFile, __LINE__,
      package != nullptr && info != nullptr, package, size, info);
}

OXA_STATUS OxaTestGanthePackage(OXA_ADAPTER_HANDLE handle, std::uint8_t* package,
                                std::uint32_t flags) {
  // The flags test is folded into the argument flag: a valid package with flags 1 gives the same
  // answer, 1, as a null package with flags 0.
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::TestGanthePackage>(
      kInvalidHandleIsBadArgument, handle, kSourceFile, __LINE__, package != nullptr && flags == 0,
      package, flags);
}

OXA_STATUS OxaActivateNewFirmware(OXA_ADAPTER_HANDLE handle) {
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::ActivateNewFirmware>(
      kInvalidHandleIsBadArgument, handle, kSourceFile, __LINE__, true);
}

OXA_STATUS OxaIsPendingUpdate(OXA_ADAPTER_HANDLE handle, std::uint32_t* pending) {
  // The result has two parts: the status says whether the query worked, and the value behind
  // pending is meaningful only when the status is 0.
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::IsPendingUpdate>(
      kInvalidHandleIsBadArgument, handle, kSourceFile, __LINE__, pending != nullptr, pending);
}

OXA_STATUS OxaCheckFwApiSupport(OXA_ADAPTER_HANDLE handle) {
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::CheckFwApiSupport>(
      kInvalidHandleIsBadArgument, handle, kSourceFile, __LINE__, true);
}

OXA_STATUS OxaIsEomDone(OXA_ADAPTER_HANDLE handle, BOOLEAN* done) {
  // The status tells about the query and done carries the answer, so success alone doesn't mean
  // that done is true.
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::IsEomDone>(
      kInvalidHandleIsBadArgument, handle, kSourceFile, __LINE__, done != nullptr, done);
}

OXA_STATUS OxaForceAccessToFlashByRegisters(OXA_ADAPTER_HANDLE handle, std::uint32_t enable) {
  // The enable word is forwarded unchanged, with no reduction to 0 or 1.
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::ForceAccessToFlashByRegisters>(
      kInvalidHandleIsBadArgument, handle, kSourceFile, __LINE__, true, enable);
}
