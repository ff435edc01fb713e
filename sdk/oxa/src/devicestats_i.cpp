// Public adapter API: statistics, packet buffer, capabilities, receive
// addresses, VLAN, queue pools, virtual functions and other modes.
#include "sdk/oxa/src/devicestats_i.h"

#include <cstring>

namespace {
// Forwards public adapter calls for statistics, packet buffer, capabilities, addresses and modes
// to the operation table of the adapter behind the handle. Every function names one table member
// and passes the handle, its source position, the result of its own argument check and the
// arguments to the shared forwarder. An answer set decides what comes back when the operation
// cannot be called: its three values stand for an invalid handle, a failed argument check and an
// empty table entry, in that order. A few functions also preset or clear the caller's outputs
// around the call. The file keeps constants only, so no state passes from one call to the next
// here.
constexpr const char kSourceFile[] = "devicestats_i";

// The shared status answers, for functions that need no special case. In this file
// OxaSetLineLoopback names this set.
constexpr OXA_FORWARD_ANSWERS<OXA_STATUS> kStatus = OXA_STATUS_FORWARD_ANSWERS;
// Invalid handle answered with 1 instead of 0xC86A2001.
constexpr OXA_FORWARD_ANSWERS<OXA_STATUS> kInvalidHandleIsBadArgument = {
    OXA_INVALID_PARAMETER, OXA_INVALID_PARAMETER, OXA_STATUS_NOT_IMPLEMENTED};
// Invalid handle answered with 0 (success).
constexpr OXA_FORWARD_ANSWERS<OXA_STATUS> kInvalidHandleIsSuccess = {
    OXA_SUCCESS, OXA_INVALID_PARAMETER, OXA_STATUS_NOT_IMPLEMENTED};
// For counts and sizes. A result of 0 can mean an invalid handle, a missing operation or a true
// zero, so callers cannot tell these apart by the value.
constexpr OXA_FORWARD_ANSWERS<std::uint32_t> kZeroCount = {0, 0, 0};
// For yes/no queries: whatever prevents the call reads as FALSE, the same as a negative answer
// from the family.
constexpr OXA_FORWARD_ANSWERS<BOOLEAN> kFalse = {FALSE, FALSE, FALSE};
// Counts whose empty entry is reported as the status value itself.
constexpr OXA_FORWARD_ANSWERS<std::uint32_t> kZeroOrNotImplemented = {0, 0,
                                                                      OXA_STATUS_NOT_IMPLEMENTED};
}  // namespace

// ---------------------------------------------------------------------------
// Statistics and packet buffer.

OXA_STATUS OxaGetAdapterStatistics(OXA_ADAPTER_HANDLE handle, void* buffer, std::uint32_t size) {
  // Only the buffer pointer is checked here. The size goes on as given, even 0, so judging whether
  // it fits is left to the family's operation.
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::GetAdapterStatistics>(
      handle, kSourceFile, __LINE__, buffer != nullptr, buffer, size);
}

OXA_STATUS OxaClearAdapterStatistics(OXA_ADAPTER_HANDLE handle) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::ClearAdapterStatistics>(handle, kSourceFile,
                                                                                __LINE__, true);
}

OXA_STATUS OxaUpdatePacketCounters(OXA_ADAPTER_HANDLE handle, std::uint8_t first,
                                   std::uint8_t second) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::UpdatePacketCounters>(
      handle, kSourceFile, __LINE__, true, first, second);
}

// Returns a count, not a status: 0 also comes back when nothing could be asked, so it does not
// prove that there were no failures.
std::uint32_t OxaGetHwStatFailures(OXA_ADAPTER_HANDLE handle) {
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetHwStatFailures>(
      kZeroCount, handle, kSourceFile, __LINE__, true);
}

BOOLEAN OxaReservedStatisticsQuery(OXA_ADAPTER_HANDLE handle) {
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::ReservedStatisticsQuery>(
      kFalse, handle, kSourceFile, __LINE__, true);
}

OXA_STATUS OxaReservedStatisticsOperation1(OXA_ADAPTER_HANDLE handle) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::ReservedStatisticsOperation1>(
      handle, kSourceFile, __LINE__, true);
}

OXA_STATUS OxaReservedStatisticsOperation2(OXA_ADAPTER_HANDLE handle) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::ReservedStatisticsOperation2>(
      handle, kSourceFile, __LINE__, true);
}

std::uint32_t OxaGetFifoSize(OXA_ADAPTER_HANDLE handle) {
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetFifoSize>(kZeroCount, handle,
                                                                        kSourceFile, __LINE__, true);
}

OXA_STATUS OxaReadFifo(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint32_t* value) {
  // With this answer set a null value pointer and an invalid handle both give 1. A missing
  // operation stays distinct as OXA_STATUS_NOT_IMPLEMENTED.
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::ReadFifo>(
      kInvalidHandleIsBadArgument, handle, kSourceFile, __LINE__, value != nullptr, index, value);
}

OXA_STATUS OxaReadFifoEx(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint32_t selector,
                         std::uint32_t* value) {
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::ReadFifoEx>(
      kInvalidHandleIsBadArgument, handle, kSourceFile, __LINE__, value != nullptr, index,
      selector, value);
}

OXA_STATUS OxaWriteFifo(OXA_ADAPTER_HANDLE handle, std::uint32_t index, std::uint32_t value) {
  // The value is passed by copy, so there is no pointer to check and the argument condition is
  // constantly true. A result of 1 from the forwarder therefore points to the handle.
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::WriteFifo>(
      kInvalidHandleIsBadArgument, handle, kSourceFile, __LINE__, true, index, value);
}

OXA_STATUS OxaGetFifoRange(OXA_ADAPTER_HANDLE handle, std::uint32_t selector,
                           std::uint32_t* first, std::uint32_t* second) {
  // Both outputs are required: if either one is null, the answer is 1 and the range is not asked
  // for.
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetFifoRange>(
      kInvalidHandleIsBadArgument, handle, kSourceFile, __LINE__,
      first != nullptr && second != nullptr, selector, first, second);
}

std::uint32_t OxaGetPacketBufferMemorySize(OXA_ADAPTER_HANDLE handle) {
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetPacketBufferMemorySize>(
      kZeroCount, handle, kSourceFile, __LINE__, true);
}

OXA_STATUS OxaGetPacketBufferMemoryRange(OXA_ADAPTER_HANDLE handle, std::uint32_t selector,
                                         std::uint32_t* start, std::uint32_t* end) {
  // Start and end must both be given. The selector is not checked here, so its valid range is up
  // to the family's operation.
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::GetPacketBufferMemoryRange>(
      handle, kSourceFile, __LINE__, start != nullptr && end != nullptr, selector, start, end);
}

OXA_STATUS OxaReadPacketBufferMemory32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                       std::uint32_t* value) {
  // Only a missing operation is reported as an error. Because an invalid handle and a null pointer
  // also answer success, a caller that must know whether a value arrived has to check both before
  // the call.
  static constexpr OXA_FORWARD_ANSWERS<OXA_STATUS> answers = {OXA_SUCCESS, OXA_SUCCESS,
                                                              OXA_STATUS_NOT_IMPLEMENTED};
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::ReadPacketBufferMemory32>(
      answers, handle, kSourceFile, __LINE__, value != nullptr, offset, value);
}

// ---------------------------------------------------------------------------
// Interrupts and capabilities.

OXA_STATUS OxaGetMsixCapability(OXA_ADAPTER_HANDLE handle, std::int32_t* first,
                                std::uint64_t* second, std::int32_t* third, std::int32_t* fourth,
                                std::uint8_t* enabled) {
  // All five outputs are checked together because the clearing step below writes through every one
  // of them without testing again.
  const bool outputs_given = first != nullptr && second != nullptr && third != nullptr &&
                             fourth != nullptr && enabled != nullptr;
  const OXA_STATUS status = _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetMsixCapability>(
      kInvalidHandleIsBadArgument, handle, kSourceFile, __LINE__, outputs_given, first, second,
      third, fourth, enabled);
  // A null output has already been answered with 1, so this status implies that all five pointers
  // can be written. It can come from an empty table entry or from the family's operation itself;
  // in both cases the caller reads zeros instead of leftover values. Other failures leave the
  // outputs as they are.
  if (status == OXA_STATUS_NOT_IMPLEMENTED) {
    *first = 0;
    *second = 0;
    *third = 0;
    *fourth = 0;
    *enabled = 0;
  }
  return status;
}

OXA_STATUS OxaGetMsiCapability(OXA_ADAPTER_HANDLE handle, std::int32_t* value,
                               std::uint8_t* enabled) {
  // Tested ahead of the forwarder so that null outputs give 1 whatever the handle is, and so that
  // the clearing below can write through both pointers. The forwarder's own argument condition can
  // then be constantly true.
  if (value == nullptr || enabled == nullptr) return OXA_INVALID_PARAMETER;
  const OXA_STATUS status = _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::GetMsiCapability>(
      handle, kSourceFile, __LINE__, true, value, enabled);
  // Turns "no such operation" into a readable result of value 0 and not enabled, while the status
  // returned still says that the operation is missing.
  if (status == OXA_STATUS_NOT_IMPLEMENTED) {
    *value = 0;
    *enabled = 0;
  }
  return status;
}

std::uint32_t OxaGetInterruptCauseMask(OXA_ADAPTER_HANDLE handle) {
  // A missing operation shows up as the mask value 0xC86A0003, which has bits 0 and 1 and several
  // high bits set. Compare the result with OXA_STATUS_NOT_IMPLEMENTED before testing single bits.
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetInterruptCauseMask>(
      kZeroOrNotImplemented, handle, kSourceFile, __LINE__, true);
}

OXA_STATUS OxaGetDeviceParameterRecord(OXA_ADAPTER_HANDLE handle, void* record) {
  // The handle is validated here as well as in the forwarder, because the record is cleared before
  // the forwarder runs. Without this test an invalid handle would still wipe the caller's record,
  // and a null record would reach memset.
  if (!_OxaIsAdapterHandleValid(handle, kSourceFile, __LINE__) || record == nullptr) {
    return OXA_INVALID_PARAMETER;
  }
  // The caller's record must have room for all 40 bytes, since its size is not passed in. Fields
  // that the family does not fill then read as 0, and with an empty table entry the whole record
  // stays 0.
  std::memset(record, 0, OXA_DEVICE_PARAMETER_RECORD_SIZE);
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetDeviceParameterRecord>(
      kInvalidHandleIsBadArgument, handle, kSourceFile, __LINE__, true, record);
}

OXA_STATUS OxaReadPcieExtendedConfigValue(OXA_ADAPTER_HANDLE handle, std::uint32_t* value) {
  // The two failed checks differ: a null value gives 1, but an invalid handle gives 0. Success
  // alone therefore does not show that the value was written.
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::ReadPcieExtendedConfigValue>(
      kInvalidHandleIsSuccess, handle, kSourceFile, __LINE__, value != nullptr, value);
}

// ---------------------------------------------------------------------------
// Receive addresses, VLAN, pools and virtual functions.

std::uint32_t OxaGetReceiveAddressCount(OXA_ADAPTER_HANDLE handle) {
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetReceiveAddressCount>(
      kZeroCount, handle, kSourceFile, __LINE__, true);
}

OXA_STATUS OxaSetReceiveAddress(OXA_ADAPTER_HANDLE handle, std::uint8_t* mac_address,
                                std::uint32_t index) {
  // The index is not compared with OxaGetReceiveAddressCount here; it reaches the family's
  // operation unchanged.
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::SetReceiveAddress>(
      kInvalidHandleIsBadArgument, handle, kSourceFile, __LINE__, mac_address != nullptr,
      mac_address, index);
}

OXA_STATUS OxaGetReceiveAddress(OXA_ADAPTER_HANDLE handle, std::uint32_t index,
                                std::uint8_t* mac_address, std::uint32_t* first,
                                std::uint32_t* second) {
  // Only the address buffer is required. The other two outputs are passed on without a check, so a
  // null one reaches the family's operation as null.
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetReceiveAddress>(
      kInvalidHandleIsBadArgument, handle, kSourceFile, __LINE__, mac_address != nullptr, index,
      mac_address, first, second);
}

BOOLEAN OxaFindReceiveAddress(OXA_ADAPTER_HANDLE handle, std::uint8_t* mac_address,
                              std::uint32_t pool) {
  // FALSE covers an invalid handle, a null address and a missing operation as well as an address
  // that was not found.
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::FindReceiveAddress>(
      kFalse, handle, kSourceFile, __LINE__, mac_address != nullptr, mac_address, pool);
}

OXA_STATUS OxaSetPromiscuousMode(OXA_ADAPTER_HANDLE handle, std::uint32_t mode) {
  // An invalid handle counts as success here, but an adapter without the operation still answers
  // OXA_STATUS_NOT_IMPLEMENTED.
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::SetPromiscuousMode>(
      kInvalidHandleIsSuccess, handle, kSourceFile, __LINE__, true, mode);
}

OXA_STATUS OxaSetAdapterMacAddress(OXA_ADAPTER_HANDLE handle, std::uint32_t selector,
                                   std::uint8_t* mac_address) {
  // A null address gives 1 while an invalid handle gives 0, so a caller cannot take 0 as proof
  // that the address was set.
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::SetAdapterMacAddress>(
      kInvalidHandleIsSuccess, handle, kSourceFile, __LINE__, mac_address != nullptr, selector,
      mac_address);
}

BOOLEAN OxaSetVlanFilterTableEntry(OXA_ADAPTER_HANDLE handle, std::uint32_t entry) {
  // The result is a BOOLEAN, not an OXA_STATUS: FALSE is the failing side here, whereas 0 as a
  // status means success.
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::SetVlanFilterTableEntry>(
      kFalse, handle, kSourceFile, __LINE__, true, entry);
}

OXA_STATUS OxaEnableVlanFiltering(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) {
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::EnableVlanFiltering>(
      kInvalidHandleIsBadArgument, handle, kSourceFile, __LINE__, true, enable);
}

OXA_STATUS OxaEnablePlaxen(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) {
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::EnablePlaxen>(
      kInvalidHandleIsBadArgument, handle, kSourceFile, __LINE__, true, enable);
}

OXA_STATUS OxaGetPlaxenCapabilities(OXA_ADAPTER_HANDLE handle, std::uint32_t* pools,
                                    std::uint32_t* queues, std::uint8_t* flag) {
  // The defaults are written before the handle is looked at, so they hold even if the call goes no
  // further: one pool, one queue and a flag of 1. Moving them after the call would overwrite what
  // the family reported. Each pointer is optional and is skipped when null.
  if (pools != nullptr) *pools = 1;
  if (queues != nullptr) *queues = 1;
  if (flag != nullptr) *flag = 1;
  // All three answers are success because the defaults above already form a usable result. The
  // status thus does not tell whether the family supplied the numbers.
  static constexpr OXA_FORWARD_ANSWERS<OXA_STATUS> answers = {OXA_SUCCESS, OXA_SUCCESS,
                                                              OXA_SUCCESS};
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetPlaxenCapabilities>(
      answers, handle, kSourceFile, __LINE__, true, pools, queues, flag);
}

OXA_STATUS OxaEnableVirtualDevices(OXA_ADAPTER_HANDLE handle, std::uint32_t count,
                                   BOOLEAN enable) {
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::EnableVirtualDevices>(
      kInvalidHandleIsBadArgument, handle, kSourceFile, __LINE__, true, count, enable);
}

// A null list with a count asks for the number of virtual functions only: the
// adapter list and the selection screen size their arrays that way.
OXA_STATUS OxaGetVirtualDeviceList(OXA_ADAPTER_HANDLE handle, OXA_DEVICE_LOCATION* list,
                                   std::uint32_t* count) {
  // Only count is required. Adding list to this condition would make the size query with a null
  // list answer 1 instead of the number.
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetVirtualDeviceList>(
      kInvalidHandleIsBadArgument, handle, kSourceFile, __LINE__, count != nullptr, list, count);
}

std::uint32_t OxaGetNumOfSupportedVfs(OXA_ADAPTER_HANDLE handle) {
  // Check for OXA_STATUS_NOT_IMPLEMENTED before using the result as a count: taken as a number,
  // 0xC86A0003 is 3362390019 and would make a huge array size or loop limit.
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::GetNumOfSupportedVfs>(
      kZeroOrNotImplemented, handle, kSourceFile, __LINE__, true);
}

OXA_STATUS OxaWriteMailboxMessage(OXA_ADAPTER_HANDLE handle, void* message) {
  // The message has no length argument, so only its presence is checked; its layout is a matter
  // between the caller and the family's operation.
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::WriteMailboxMessage>(
      kInvalidHandleIsBadArgument, handle, kSourceFile, __LINE__, message != nullptr, message);
}

OXA_STATUS OxaReadMailboxMessage(OXA_ADAPTER_HANDLE handle, void* message) {
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::ReadMailboxMessage>(
      kInvalidHandleIsBadArgument, handle, kSourceFile, __LINE__, message != nullptr, message);
}

// ---------------------------------------------------------------------------
// Other modes.

OXA_STATUS OxaSetStoreBadPacket(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) {
  // Every case in which the operation cannot be called answers success, so adapters without this
  // mode cause no error. A result of 0 does not confirm that the mode changed.
  static constexpr OXA_FORWARD_ANSWERS<OXA_STATUS> answers = {OXA_SUCCESS, OXA_SUCCESS,
                                                              OXA_SUCCESS};
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::SetStoreBadPacket>(
      answers, handle, kSourceFile, __LINE__, true, enable);
}

OXA_STATUS OxaSetLineLoopback(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) {
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::SetLineLoopback>(
      kStatus, handle, kSourceFile, __LINE__, true, enable);
}

OXA_STATUS OxaSetupBcnFilter(OXA_ADAPTER_HANDLE handle, std::uint8_t first, std::uint8_t second,
                             std::uint16_t third, std::uint32_t fourth) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::SetupBcnFilter>(
      handle, kSourceFile, __LINE__, true, first, second, third, fourth);
}

OXA_STATUS OxaSetFcoeMode(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::SetFcoeMode>(handle, kSourceFile, __LINE__,
                                                                     true, enable);
}

OXA_STATUS OxaVerifyTimeSyncTimestamps(OXA_ADAPTER_HANDLE handle) {
  // An invalid handle answers 0, the same as success, so 0 is proof of a verification only when
  // the handle is known to be valid.
  return _OxaForwardOperationWith<&OXA_ADAPTER_OPERATIONS::VerifyTimeSyncTimestamps>(
      kInvalidHandleIsSuccess, handle, kSourceFile, __LINE__, true);
}

OXA_STATUS OxaGetConfigurationByteMap(OXA_ADAPTER_HANDLE handle, std::uint8_t* map,
                                      std::uint32_t* length) {
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::GetConfigurationByteMap>(
      handle, kSourceFile, __LINE__, true, map, length);
}

OXA_STATUS OxaSetConfigurationByteMap(OXA_ADAPTER_HANDLE handle, std::uint8_t* map,
                                      std::uint32_t* length) {
  // The length goes by pointer when setting too, in the same form as in
  // OxaGetConfigurationByteMap, and both pointers reach the operation as given. The argument
  // condition is constantly true, so it never stops the call.
  return _OxaForwardOperation<&OXA_ADAPTER_OPERATIONS::SetConfigurationByteMap>(
      handle, kSourceFile, __LINE__, true, map, length);
}
