// Public adapter API for an outside PHY's flash and EEPROM.
#include "sdk/oxa/src/devicephy_i.h"

#include <cstring>

#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {
// Gives callers access to the flash and EEPROM of an outside PHY by checking the request and then
// calling the matching entry of the adapter's operation table. Byte and image accesses run through
// ForwardChecked, which asks for the memory's size first; that lookup starts detection while the
// record does not yet show the memory as detected. The 16-bit and 32-bit flash accesses and the
// erases go to their entries without a size lookup. Flash ownership is a flag in the adapter
// record, shared by the acquire and release functions; the access functions here do not consult
// it.
constexpr const char kSourceFile[] = "devicephy_i";
constexpr std::uint32_t kOwnershipDebugMask = 0x80000;
constexpr std::uint32_t kPhyMemoryDebugMask = 0x80180;

constexpr const char kFlashRangeMessage[] = "Specified offset is not in range of FLASH.\n";
constexpr const char kEepromRangeMessage[] = "Specified offset is not in range of EEPROM.\n";
constexpr const char kBufferTooSmallMessage[] = "Buffer is too small to fit image.\n";
// The EEPROM image write reports with the flash's text.
constexpr const char kMemoryTooSmallMessage[] = "Flash size is too small to fit image.\n";

// Invalid handle answered with 1 instead of 0xC86A2001.
constexpr OXA_FORWARD_ANSWERS<OXA_STATUS> kAnswers = {
    OXA_INVALID_PARAMETER, OXA_INVALID_PARAMETER, OXA_STATUS_NOT_IMPLEMENTED};

// Selects both the size lookup and the range message in CheckRange.
enum class Memory { kFlash, kEeprom };

// Tells CheckRange how to read its value argument: an offset for the first two kinds, a byte count
// for the two image kinds.
enum class Check {
  kRead,         // offset above the size refused
  kWrite,        // offset at or above the size refused
  kReadImage,    // buffer smaller than the memory refused
  kWriteImage,   // memory smaller than the image refused
};

// The size test of one access; 0 when the operation may be called.
OXA_STATUS CheckRange(OXA_ADAPTER_HANDLE handle, Memory memory, Check check, std::uint32_t value) {
  // The lookup may run the family's detection routine, so even a refused access can reach the
  // hardware entry for detection.
  std::uint32_t size = 0;
  const OXA_STATUS status = memory == Memory::kFlash ? OxaGetPhyFlashSize(handle, &size)
                                                     : OxaGetPhyEepromSize(handle, &size);
  // A failed lookup ends the access with its own status. A family that fills a read entry but no
  // detection entry therefore answers "not implemented" here while the memory is undetected.
  if (status != OXA_SUCCESS) return status;
  const char* message = nullptr;
  switch (check) {
    case Check::kRead:
      if (value > size) message = memory == Memory::kFlash ? kFlashRangeMessage : kEepromRangeMessage;
      break;
    case Check::kWrite:
      // With a size of 0x1000, offset 0xFFF passes and 0x1000 is refused. A size of 0 refuses
      // every write.
      if (value >= size) {
        message = memory == Memory::kFlash ? kFlashRangeMessage : kEepromRangeMessage;
      }
      break;
    case Check::kReadImage:
      // The buffer must hold the whole memory: for a size of 4096, a buffer of 4095 bytes is
      // refused and one of 4096 passes.
      if (value < size) message = kBufferTooSmallMessage;
      break;
    case Check::kWriteImage:
      // An image shorter than the memory is accepted; only a longer one is refused.
      if (size < value) message = kMemoryTooSmallMessage;
      break;
  }
  // The message doubles as the verdict: a case that finds nothing wrong leaves it null.
  if (message == nullptr) return OXA_SUCCESS;
  OxaDebugPrint(kPhyMemoryDebugMask, "%s", message);
  return OXA_INVALID_PARAMETER;
}

// Handle (1), argument (1), size test, then the entry.
template <auto Entry, typename... Args>
OXA_STATUS ForwardChecked(OXA_ADAPTER_HANDLE handle, std::int32_t line, bool arguments_valid,
                          Memory memory, Check check, std::uint32_t checked_value, Args... args) {
  // The handle is tested before anything is read through it, and bad arguments are refused before
  // the size lookup can start a detection. The line comes from the public function, since __LINE__
  // written here would be the same for all callers.
  if (!_OxaIsAdapterHandleValid(handle, kSourceFile, line) || !arguments_valid) {
    return OXA_INVALID_PARAMETER;
  }
  const OXA_STATUS status = CheckRange(handle, memory, check, checked_value);
  if (status != OXA_SUCCESS) return status;
  // The argument flag is passed as true because the arguments were already tested above.
  // checked_value is not forwarded; callers repeat it in args where the entry needs it.
  return _OxaForwardOperationWith<Entry>(kAnswers, handle, kSourceFile, line, true, args...);
}

// Detection on first use; the record's description is copied out in any case.
template <auto Entry, typename Info>
OXA_STATUS DetectOnce(OXA_ADAPTER_HANDLE handle, std::int32_t line, Info OXA_ADAPTER_STRUCTURE::*field,
                      Info* info) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, line);
  if (record == nullptr || info == nullptr) return OXA_INVALID_PARAMETER;
  OXA_STATUS status = OXA_SUCCESS;
  // Nothing here sets Detected, so the detection routine is called again on later requests until
  // the record holds 1.
  if ((record->*field).Detected != 1) {
    const auto detect = _OxaGetOperation<Entry>(record->Operations);
    // The routine receives only the handle, so its findings come back through the record, not
    // through an argument.
    status = detect == nullptr ? OXA_STATUS_NOT_IMPLEMENTED : detect(handle);
  }
  // After a failed or missing detection the caller still receives what the record holds, so the
  // status must be checked before the description is used. Only a bad handle or a null info leaves
  // the caller's structure untouched.
  std::memcpy(info, &(record->*field), sizeof(Info));
  return status;
}
}  // namespace

// ---------------------------------------------------------------------------
// Ownership.

OXA_STATUS OxaAcquirePhyFlashOwnership(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  // Ownership is a flag, not a count: a second acquire succeeds without calling the entry, and a
  // single release then ends it for both.
  if (record->PhyFlashInfo.Owned != 0) {
    OxaDebugPrint(kOwnershipDebugMask, "Warning! Trying to reacquire PHY FLASH ownership!\n");
    return OXA_SUCCESS;
  }
  const OXA_STATUS status = _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::AcquirePhyFlashOwnership>(
      handle, kSourceFile, __LINE__, true);
  // The flag is set only on success, so a failed acquire can be tried again and a release after it
  // does not reach the entry.
  if (status == OXA_SUCCESS) record->PhyFlashInfo.Owned = 1;
  return status;
}

#if OXA_PHY_OWNERSHIP_EX
// Built only with the extra table entry, since the entry it names does not exist in the standard
// table.
OXA_STATUS OxaAcquirePhyFlashOwnershipEx(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  // Both acquire functions share this flag. If ownership was taken by the plain acquire, this call
  // succeeds without running the Ex entry, so the kind acquired first stays in force until
  // release.
  if (record->PhyFlashInfo.Owned != 0) {
    OxaDebugPrint(kOwnershipDebugMask, "Warning! Trying to reacquire PHY FLASH ownership!\n");
    return OXA_SUCCESS;
  }
  const OXA_STATUS status = _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::AcquirePhyFlashOwnershipEx>(
      handle, kSourceFile, __LINE__, true);
  if (status == OXA_SUCCESS) record->PhyFlashInfo.Owned = 1;
  return status;
}
#endif

// Ends ownership taken by either acquire function, through the same entry.
OXA_STATUS OxaReleasePhyFlashOwnership(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  // Releasing what is not held counts as success, so cleanup code may call this without tracking
  // whether the acquire worked.
  if (record->PhyFlashInfo.Owned == 0) {
    OxaDebugPrint(kOwnershipDebugMask,
                  "Warning! Trying to release FLASH ownership that was not acquired!\n");
    return OXA_SUCCESS;
  }
  const OXA_STATUS status = _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::ReleasePhyFlashOwnership>(
      handle, kSourceFile, __LINE__, true);
  // A failed release keeps the flag, so the next call reaches the entry again instead of stopping
  // at the warning.
  if (status == OXA_SUCCESS) record->PhyFlashInfo.Owned = 0;
  return status;
}

// ---------------------------------------------------------------------------
// Detection and sizes.

OXA_STATUS OxaGetPhyFlashInfo(OXA_ADAPTER_HANDLE handle, OXA_PHY_FLASH_INFO* info) {
  return DetectOnce<&OXA_ADAPTER_OPERATIONS::DetectPhyFlash>(
      handle, __LINE__, &OXA_ADAPTER_STRUCTURE::PhyFlashInfo, info);
}

OXA_STATUS OxaGetPhyFlashSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size) {
  if (size == nullptr) return OXA_INVALID_PARAMETER;
  // Zeroed first because a bad handle returns before anything is copied; the caller then gets size
  // 0 along with the error.
  OXA_PHY_FLASH_INFO info = {};
  const OXA_STATUS status = OxaGetPhyFlashInfo(handle, &info);
  *size = info.Size;
  return status;
}

// The EEPROM counterpart of OxaGetPhyFlashInfo: despite its name it runs the detection entry only
// while the record is not marked detected.
OXA_STATUS OxaDetectPhyEeprom(OXA_ADAPTER_HANDLE handle, OXA_PHY_EEPROM_INFO* info) {
  return DetectOnce<&OXA_ADAPTER_OPERATIONS::DetectPhyEeprom>(
      handle, __LINE__, &OXA_ADAPTER_STRUCTURE::PhyEepromInfo, info);
}

OXA_STATUS OxaGetPhyEepromSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size) {
  if (size == nullptr) return OXA_INVALID_PARAMETER;
  // Zeroed for the same reason as in OxaGetPhyFlashSize: the size is written even when the call
  // fails.
  OXA_PHY_EEPROM_INFO info = {};
  const OXA_STATUS status = OxaDetectPhyEeprom(handle, &info);
  *size = info.Size;
  return status;
}

// ---------------------------------------------------------------------------
// PHY flash access.

OXA_STATUS OxaReadPhyFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* value) {
  // The offset appears twice: once as the value to test against the size, once as the entry's own
  // argument.
  return ForwardChecked<&OXA_ADAPTER_OPERATIONS::ReadPhyFlash8>(
      handle, __LINE__, value != nullptr, Memory::kFlash, Check::kRead, offset, offset, value);
}

OXA_STATUS OxaReadPhyFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                             std::uint16_t* value) {
  // Calls the entry without CheckRange, so no detection runs first and the offset is handed on as
  // given. A null value pointer is reported through the argument flag.
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::ReadPhyFlash16>(
      kAnswers, handle, kSourceFile, __LINE__, value != nullptr, offset, value);
}

OXA_STATUS OxaReadPhyFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                             std::uint32_t* value) {
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::ReadPhyFlash32>(
      kAnswers, handle, kSourceFile, __LINE__, value != nullptr, offset, value);
}

OXA_STATUS OxaWritePhyFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t value) {
  return ForwardChecked<&OXA_ADAPTER_OPERATIONS::WritePhyFlash8>(
      handle, __LINE__, true, Memory::kFlash, Check::kWrite, offset, offset, value);
}

OXA_STATUS OxaWritePhyFlash16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                              std::uint16_t value) {
  // The value is passed by copy, so there is no pointer to test and the argument flag is simply
  // true.
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::WritePhyFlash16>(
      kAnswers, handle, kSourceFile, __LINE__, true, offset, value);
}

OXA_STATUS OxaWritePhyFlash32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                              std::uint32_t value) {
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::WritePhyFlash32>(
      kAnswers, handle, kSourceFile, __LINE__, true, offset, value);
}

OXA_STATUS OxaReadPhyFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer,
                                std::uint32_t buffer_size, OXA_FLASH_PROGRESS_CALLBACK progress) {
  // buffer_size serves as the tested value and is also passed on, so the entry receives the full
  // buffer length, which may exceed the memory's size.
  return ForwardChecked<&OXA_ADAPTER_OPERATIONS::ReadPhyFlashImage>(
      handle, __LINE__, buffer != nullptr, Memory::kFlash, Check::kReadImage, buffer_size, buffer,
      buffer_size, progress);
}

OXA_STATUS OxaWritePhyFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                 std::uint32_t image_size, BOOLEAN option,
                                 OXA_FLASH_PROGRESS_CALLBACK progress) {
  // option and progress are handed to the entry untouched; a null progress is not refused here.
  return ForwardChecked<&OXA_ADAPTER_OPERATIONS::WritePhyFlashImage>(
      handle, __LINE__, image != nullptr, Memory::kFlash, Check::kWriteImage, image_size, image,
      image_size, option, progress);
}

OXA_STATUS OxaErasePhyFlash(OXA_ADAPTER_HANDLE handle) {
  // Uses kAnswers like the read and write functions, so a bad handle gives OXA_INVALID_PARAMETER,
  // unlike the ownership functions.
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::ErasePhyFlash>(kAnswers, handle,
                                                                          kSourceFile, __LINE__, true);
}

// ---------------------------------------------------------------------------
// PHY EEPROM access.

OXA_STATUS OxaReadPhyEeprom8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                             std::uint8_t* value) {
  return ForwardChecked<&OXA_ADAPTER_OPERATIONS::ReadPhyEeprom8>(
      handle, __LINE__, value != nullptr, Memory::kEeprom, Check::kRead, offset, offset, value);
}

OXA_STATUS OxaWritePhyEeprom8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                              std::uint8_t value) {
  // The limit is the EEPROM's own size, looked up separately from the flash size.
  return ForwardChecked<&OXA_ADAPTER_OPERATIONS::WritePhyEeprom8>(
      handle, __LINE__, true, Memory::kEeprom, Check::kWrite, offset, offset, value);
}

OXA_STATUS OxaReadPhyEepromImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer,
                                 std::uint32_t buffer_size, OXA_FLASH_PROGRESS_CALLBACK progress) {
  return ForwardChecked<&OXA_ADAPTER_OPERATIONS::ReadPhyEepromImage>(
      handle, __LINE__, buffer != nullptr, Memory::kEeprom, Check::kReadImage, buffer_size, buffer,
      buffer_size, progress);
}

OXA_STATUS OxaWritePhyEepromImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                  std::uint32_t image_size, BOOLEAN option,
                                  OXA_FLASH_PROGRESS_CALLBACK progress) {
  // An image larger than the EEPROM is refused before the entry is called, so nothing is written
  // by it.
  return ForwardChecked<&OXA_ADAPTER_OPERATIONS::WritePhyEepromImage>(
      handle, __LINE__, image != nullptr, Memory::kEeprom, Check::kWriteImage, image_size, image,
      image_size, option, progress);
}

OXA_STATUS OxaErasePhyEeprom(OXA_ADAPTER_HANDLE handle) {
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::ErasePhyEeprom>(
      kAnswers, handle, kSourceFile, __LINE__, true);
}

std::uint32_t OxaGetExternalPhyWord(OXA_ADAPTER_HANDLE handle) {
  const OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  // A result of 0 may mean an invalid handle or a stored word of 0; the caller cannot tell them
  // apart from the result.
  return record == nullptr ? 0 : record->ExternalPhyWord;
}
