// Public adapter API: the adapter's EEPROM (the Shadow RAM on the families that
// keep it in front of the flash). Each function checks the handle and its
// arguments and calls its operation entry; erasing and the PBA number fall back
// to generic methods when the family leaves their entry empty.
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {
constexpr const char kSourceFile[] = "device_i";

const char* StatusText(OXA_STATUS status) {
  const char* text = OxaGetStatusCodeDescription(status);
  return text != nullptr ? text : "";
}

// True when the status comes from the family's operation rather than from the
// handle, argument or empty-entry checks in front of it.
bool ReachedOperation(OXA_ADAPTER_HANDLE handle, auto entry_present, bool arguments_valid) {
  return _OxaIsAdapterHandleValid(handle, kSourceFile, __LINE__) && arguments_valid &&
         entry_present;
}
}  // namespace

OXA_STATUS OxaGetEepromSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* words) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::GetEepromSize>(
      handle, kSourceFile, __LINE__, words != nullptr, words);
}

OXA_STATUS OxaCalculateEepromSizeWord(OXA_ADAPTER_HANDLE handle, std::uint16_t* size_word) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::CalculateEepromSizeWord>(
      handle, kSourceFile, __LINE__, size_word != nullptr, size_word);
}

OXA_STATUS OxaUpdateEepromSizeWord(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                   std::uint32_t words, std::uint32_t option) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::UpdateEepromSizeWord>(
      handle, kSourceFile, __LINE__, true, image, words, option);
}

OXA_STATUS OxaVerifyEepromSizeWord(OXA_ADAPTER_HANDLE handle) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::VerifyEepromSizeWord>(handle, kSourceFile,
                                                                              __LINE__, true);
}

BOOLEAN OxaIsEepromPresent(OXA_ADAPTER_HANDLE handle) {
  static constexpr OXA_FORWARD_ANSWERS<BOOLEAN> answers = {FALSE, FALSE, FALSE};
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::IsEepromPresent>(
      answers, handle, kSourceFile, __LINE__, true);
}

OXA_STATUS OxaReadEeprom16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t* value) {
  const auto routine = _OxaGetAdapterOperation<&OXA_ADAPTER_OPERATIONS::ReadEeprom16>(
      handle, kSourceFile, __LINE__);
  const OXA_STATUS status = _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::ReadEeprom16>(
      handle, kSourceFile, __LINE__, value != nullptr, offset, value);
  if (status == OXA_SUCCESS) {
    OxaDebugPrint(OXA_DEBUG_EEPROM, "Read 0x%04x from word 0x%04x\n", *value, offset);
  } else if (ReachedOperation(handle, routine != nullptr, value != nullptr)) {
    OxaDebugPrint(OXA_DEBUG_EEPROM, "Read from word %d failed code %08x %s\n",
                  static_cast<int>(offset), status, StatusText(status));
  }
  return status;
}

OXA_STATUS OxaReadEepromBuffer16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                 std::uint32_t words, std::uint16_t* buffer) {
  const bool valid = buffer != nullptr && words != 0;
  const auto routine = _OxaGetAdapterOperation<&OXA_ADAPTER_OPERATIONS::ReadEepromBuffer16>(
      handle, kSourceFile, __LINE__);
  const OXA_STATUS status = _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::ReadEepromBuffer16>(
      handle, kSourceFile, __LINE__, valid, offset, words, buffer);
  if (status == OXA_SUCCESS) {
    OxaDebugPrint(OXA_DEBUG_EEPROM, "Read %04d words from offset 0x%04x\n", static_cast<int>(words),
                  offset);
  } else if (ReachedOperation(handle, routine != nullptr, valid)) {
    OxaDebugPrint(OXA_DEBUG_EEPROM, "Read from offset 0x%04x failed code %08x %s", offset, status,
                  StatusText(status));
  }
  return status;
}

OXA_STATUS OxaWriteEeprom16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint16_t value) {
  const auto routine = _OxaGetAdapterOperation<&OXA_ADAPTER_OPERATIONS::WriteEeprom16>(
      handle, kSourceFile, __LINE__);
  const OXA_STATUS status = _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::WriteEeprom16>(
      handle, kSourceFile, __LINE__, true, offset, value);
  if (status == OXA_SUCCESS) {
    OxaDebugPrint(OXA_DEBUG_EEPROM, "Wrote 0x%04x to word %d\n", value, static_cast<int>(offset));
  } else if (ReachedOperation(handle, routine != nullptr, true)) {
    OxaDebugPrint(OXA_DEBUG_EEPROM, "Write to word %d failed code %08x %s\n",
                  static_cast<int>(offset), status, StatusText(status));
  }
  return status;
}

OXA_STATUS OxaWriteEepromBuffer16(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                  std::uint32_t words, std::uint16_t* buffer) {
  const bool valid = buffer != nullptr && words != 0;
  const auto routine = _OxaGetAdapterOperation<&OXA_ADAPTER_OPERATIONS::WriteEepromBuffer16>(
      handle, kSourceFile, __LINE__);
  const OXA_STATUS status = _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::WriteEepromBuffer16>(
      handle, kSourceFile, __LINE__, valid, offset, words, buffer);
  if (status == OXA_SUCCESS) {
    OxaDebugPrint(OXA_DEBUG_EEPROM, "Writen buffer of %04d words from offset 0x%04x\n",
                  static_cast<int>(words), offset);
  } else if (ReachedOperation(handle, routine != nullptr, valid)) {
    OxaDebugPrint(OXA_DEBUG_EEPROM, "Write buffer from offset 0x%04x failed code %08x %s", offset,
                  status, StatusText(status));
  }
  return status;
}

OXA_STATUS OxaUpdateEepromChecksum(OXA_ADAPTER_HANDLE handle) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::UpdateEepromChecksum>(handle, kSourceFile,
                                                                              __LINE__, true);
}

OXA_STATUS OxaVerifyEepromChecksum(OXA_ADAPTER_HANDLE handle) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::VerifyEepromChecksum>(handle, kSourceFile,
                                                                              __LINE__, true);
}

OXA_STATUS OxaCalculateEepromChecksum(OXA_ADAPTER_HANDLE handle, std::uint16_t* checksum) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::CalculateEepromChecksum>(
      handle, kSourceFile, __LINE__, checksum != nullptr, checksum);
}

OXA_STATUS OxaUpdateManageabilityChecksums(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                           std::uint32_t words) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::UpdateManageabilityChecksums>(
      handle, kSourceFile, __LINE__, true, image, words, BOOLEAN{TRUE});
}

OXA_STATUS OxaUpdateManageabilityChecksumsInImage(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                                  std::uint32_t words) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::UpdateManageabilityChecksums>(
      handle, kSourceFile, __LINE__, true, image, words, BOOLEAN{FALSE});
}

OXA_STATUS OxaUpdateAllEepromChecksums(OXA_ADAPTER_HANDLE handle) {
  (void)OxaUpdateManageabilityChecksums(handle, nullptr, 0);
  return OxaUpdateEepromChecksum(handle);
}

std::uint32_t OxaQueryEepromImage(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                  std::uint32_t words) {
  static constexpr OXA_FORWARD_ANSWERS<std::uint32_t> answers = {0, 0, 0};
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::QueryEepromImage>(
      answers, handle, kSourceFile, __LINE__, true, image, words);
}

OXA_STATUS OxaWriteEepromImage(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                               std::uint32_t words, BOOLEAN option, std::uint16_t* word_buffer) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::WriteEepromImage>(
      handle, kSourceFile, __LINE__, image != nullptr, image, words, option, word_buffer);
}

OXA_STATUS OxaWriteEepromImageKeepConfig(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                         std::uint32_t words, BOOLEAN option,
                                         std::uint16_t* second, std::uint32_t second_count,
                                         void* records, std::uint32_t record_count) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::WriteEepromImageKeepConfig>(
      handle, kSourceFile, __LINE__, image != nullptr, image, words, option, second, second_count,
      records, record_count);
}

OXA_STATUS OxaWriteSharedEepromImage(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                     std::uint32_t words, BOOLEAN option, std::uint32_t flags,
                                     std::uint16_t* word_buffer) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::WriteSharedEepromImage>(
      handle, kSourceFile, __LINE__, image != nullptr, image, words, option, flags, word_buffer);
}

OXA_STATUS OxaManuallyDetectEeprom(OXA_ADAPTER_HANDLE handle) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::ManuallyDetectEeprom>(handle, kSourceFile,
                                                                              __LINE__, true);
}

OXA_STATUS OxaEraseEepromImage(OXA_ADAPTER_HANDLE handle) {
  OXA_STATUS status = _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::EraseEepromImage>(
      handle, kSourceFile, __LINE__, true);
  if (status != OXA_STATUS_NOT_IMPLEMENTED) return status;

  std::uint32_t words = 0;
  (void)OxaGetEepromSize(handle, &words);
  OxaDebugPrint(OXA_DEBUG_EEPROM, "Erasing EEPROM generically\n");
  for (std::uint32_t offset = 0; offset < words; ++offset) {
    status = OxaWriteEeprom16(handle, offset, 0xFFFF);
  }
  return status;
}

OXA_STATUS OxaReadPbaNumber(OXA_ADAPTER_HANDLE handle, std::uint32_t* number) {
  const OXA_STATUS status = _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::ReadPbaNumber>(
      handle, kSourceFile, __LINE__, number != nullptr, number);
  if (status != OXA_STATUS_NOT_IMPLEMENTED) return status;

  std::uint16_t word = 0;
  const OXA_STATUS first = OxaReadEeprom16(handle, 8, &word);
  *number = static_cast<std::uint32_t>(word) << 16;
  word = 0;
  (void)OxaReadEeprom16(handle, 9, &word);
  *number |= word;
  return first;
}

OXA_STATUS OxaReadPbaString(OXA_ADAPTER_HANDLE handle, char* buffer, std::uint32_t size) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::ReadPbaString>(
      handle, kSourceFile, __LINE__, buffer != nullptr, buffer, size);
}

OXA_STATUS OxaReadETrackId(OXA_ADAPTER_HANDLE handle, std::uint32_t* id) {
  const auto routine = _OxaGetAdapterOperation<&OXA_ADAPTER_OPERATIONS::ReadETrackId>(
      handle, kSourceFile, __LINE__);
  const OXA_STATUS status = _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::ReadETrackId>(
      handle, kSourceFile, __LINE__, id != nullptr, id);
  if (status == OXA_SUCCESS) {
    OxaDebugPrint(OXA_DEBUG_EEPROM, "Read ETrackId: 0x%08x\n", *id);
  } else if (ReachedOperation(handle, routine != nullptr, id != nullptr)) {
    OxaDebugPrint(OXA_DEBUG_EEPROM, "Read ETrackId failed code %08x %s\n", status,
                  StatusText(status));
  }
  return status;
}

OXA_STATUS OxaWriteETrackId(OXA_ADAPTER_HANDLE handle, std::uint32_t id) {
  const auto routine = _OxaGetAdapterOperation<&OXA_ADAPTER_OPERATIONS::WriteETrackId>(
      handle, kSourceFile, __LINE__);
  const OXA_STATUS status = _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::WriteETrackId>(
      handle, kSourceFile, __LINE__, true, id);
  if (status == OXA_SUCCESS) {
    OxaDebugPrint(OXA_DEBUG_EEPROM, "Wrote ETrackId 0x%08X\n", id);
  } else if (ReachedOperation(handle, routine != nullptr, true)) {
    OxaDebugPrint(OXA_DEBUG_EEPROM, "Write ETrackId failed code %08X %s\n", status,
                  StatusText(status));
  }
  return status;
}

OXA_EEPROM_INFO* OxaGetEepromInformation(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (record == nullptr) return nullptr;
  if (record->EepromInfo.SizeInWords == 0) {
    std::uint32_t words = 0;
    (void)OxaGetEepromSize(handle, &words);
  }
  return &record->EepromInfo;
}
