// Forwarding functions of the private operation table: adapter-side functions
// check the PF handle, VF-side functions reach the table of the adapter their
// VF belongs to, and three functions take the given adapter's table at once.
#include "sdk/oxa/src/device_priv_i.h"

#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {
// Passed together with a line number to both the handle checks and the allocation below, so those
// calls carry the place in this file they came from.
constexpr const char kSourceFile[] = "device_priv_i";

// The private table of an adapter handle, unchecked beyond null.
const OXA_PRIVATE_OPERATIONS* PrivateTable(OXA_ADAPTER_HANDLE handle) {
  // Null has to be caught before the adapter structure is dereferenced. A null result can
  // therefore mean either a null handle or an adapter whose PrivateOperations pointer is null;
  // callers that must tell the two apart test the handle first.
  if (handle == nullptr) return nullptr;
  return OxaGetAdapterStructure(handle)->PrivateOperations;
}

// Adapter side: handle, then arguments (both 0xC86A2001), then the entry.
template <auto Entry, typename... Args>
OXA_STATUS ForwardAdapter(OXA_ADAPTER_HANDLE handle, std::int32_t line, bool arguments_valid,
                          Args... args) {
  // The handle check comes first, so it runs even when the arguments are already known to be bad.
  // A valid handle with a null message buffer ends here with the same status as a bad handle, and
  // the table is not read.
  if (!_OxaIsAdapterHandleValid(handle, kSourceFile, line) || !arguments_valid) {
    return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  }
  // Two separate gaps give "not implemented": the adapter has no private table, or the table has
  // no routine in this slot. The table must be tested before it is dereferenced for the lookup.
  const OXA_PRIVATE_OPERATIONS* table = PrivateTable(handle);
  if (table == nullptr) return OXA_STATUS_NOT_IMPLEMENTED;
  const auto routine = _OxaGetOperation<Entry>(*table);
  if (routine == nullptr) return OXA_STATUS_NOT_IMPLEMENTED;
  // Entry is named by the caller while Args is deduced from the wrapper's parameters, so their
  // order and types must suit the signature of the table slot. The routine's status goes back
  // unchanged.
  return routine(handle, args...);
}

// VF side: the VF handle must name an open adapter; its table serves the call.
template <auto Entry, typename... Args>
OXA_STATUS ForwardVf(OXA_VF_HANDLE* vf, std::int32_t line, bool arguments_valid, Args... args) {
  // The order matters: vf must be known to be non-null before its AdapterHandle is read. Unlike in
  // ForwardAdapter, bad arguments end the test before the handle check is called.
  if (vf == nullptr || !arguments_valid ||
      !_OxaIsAdapterHandleValid(vf->AdapterHandle, kSourceFile, line)) {
    return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  }
  const OXA_PRIVATE_OPERATIONS* table = PrivateTable(vf->AdapterHandle);
  if (table == nullptr) return OXA_STATUS_NOT_IMPLEMENTED;
  const auto routine = _OxaGetOperation<Entry>(*table);
  if (routine == nullptr) return OXA_STATUS_NOT_IMPLEMENTED;
  // The routine receives the VF handle, not the adapter handle that selected the table. Nothing
  // here touches vf after the call returns.
  return routine(vf, args...);
}

// Without a handle check: the given adapter's table.
template <auto Entry>
OxaOperationType<Entry> UncheckedEntry(OXA_ADAPTER_HANDLE handle) {
  // Null covers both a missing table and an empty slot, and a null handle would also end up as
  // null. The callers below reject a null handle beforehand, so that they can report it as an
  // invalid handle instead of as "not implemented".
  const OXA_PRIVATE_OPERATIONS* table = PrivateTable(handle);
  if (table == nullptr) return nullptr;
  return _OxaGetOperation<Entry>(*table);
}
}  // namespace

// ---------------------------------------------------------------------------
// Adapter side.

OXA_STATUS OxaPrivEnableQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                              std::uint32_t direction) {
  // __LINE__ is expanded here rather than in the template, so the handle check is given the line
  // of this wrapper and not one shared by all forwarders.
  return ForwardAdapter<&OXA_PRIVATE_OPERATIONS::EnableQueue>(handle, __LINE__, true, queue,
                                                              direction);
}

OXA_STATUS OxaPrivDisableQueue(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                               std::uint32_t direction) {
  return ForwardAdapter<&OXA_PRIVATE_OPERATIONS::DisableQueue>(handle, __LINE__, true, queue,
                                                               direction);
}

OXA_STATUS OxaPfReceiveMessageFromVf(OXA_ADAPTER_HANDLE handle, void* buffer,
                                     std::uint16_t* length) {
  // The buffer test is evaluated here but acted on inside ForwardAdapter, after the handle check.
  // The length pointer is passed on without a test.
  return ForwardAdapter<&OXA_PRIVATE_OPERATIONS::PfReceiveMessageFromVf>(
      handle, __LINE__, buffer != nullptr, buffer, length);
}

OXA_STATUS OxaPfSendMessageToVf(OXA_ADAPTER_HANDLE handle, std::uint32_t vf_number, void* buffer,
                                std::uint16_t length) {
  return ForwardAdapter<&OXA_PRIVATE_OPERATIONS::PfSendMessageToVf>(
      handle, __LINE__, buffer != nullptr, vf_number, buffer, length);
}

// Builds the VF handle that the VF-side functions take, then lets the adapter's routine finish the
// setup. The handle is stored first and checked afterwards, inside ForwardAdapter.
OXA_STATUS OxaVfInitializeAdapter(OXA_ADAPTER_HANDLE handle, std::uint32_t vf_number,
                                  OXA_VF_HANDLE** vf, std::uint32_t option) {
  if (vf == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  auto* created =
      static_cast<OXA_VF_HANDLE*>(OxaAllocateMemory(sizeof(OXA_VF_HANDLE), kSourceFile, __LINE__));
  *vf = created;
  // The result was stored in *vf before this test, so after a failed allocation the caller finds
  // null there along with the error status.
  if (created == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  // Both fields are filled before the routine runs, so it sees a defined VF handle. AdapterHandle
  // is what ForwardVf later reads to find the operation table, so it must stay set while the VF
  // handle is in use.
  created->PrivateData = nullptr;
  created->AdapterHandle = handle;
  // Passes the caller's pointer-to-pointer, not the new block, so the routine reaches the VF
  // handle through *vf and is able to replace it.
  return ForwardAdapter<&OXA_PRIVATE_OPERATIONS::VfInitializeAdapter>(handle, __LINE__, true,
                                                                      vf_number, vf, option);
}

// ---------------------------------------------------------------------------
// VF side.

OXA_STATUS OxaVfReleaseAdapter(OXA_VF_HANDLE* vf) {
  // Frees nothing itself; whatever is released is up to the adapter's routine.
  return ForwardVf<&OXA_PRIVATE_OPERATIONS::VfReleaseAdapter>(vf, __LINE__, true);
}

OXA_STATUS OxaVfInitializeAdminQ(OXA_VF_HANDLE* vf, std::uint32_t setting) {
  return ForwardVf<&OXA_PRIVATE_OPERATIONS::VfInitializeAdminQ>(vf, __LINE__, true, setting);
}

OXA_STATUS OxaVfShutdownAdminQ(OXA_VF_HANDLE* vf) {
  return ForwardVf<&OXA_PRIVATE_OPERATIONS::VfShutdownAdminQ>(vf, __LINE__, true);
}

OXA_STATUS OxaVfReservedOperation6(OXA_VF_HANDLE* vf, std::uint64_t first, std::uint32_t second,
                                   std::uint64_t third, std::int32_t fourth, std::int32_t fifth) {
  return ForwardVf<&OXA_PRIVATE_OPERATIONS::Unnamed6>(vf, __LINE__, true, first, second, third,
                                                      fourth, fifth);
}

OXA_STATUS OxaVfReservedOperation7(OXA_VF_HANDLE* vf) {
  return ForwardVf<&OXA_PRIVATE_OPERATIONS::Unnamed7>(vf, __LINE__, true);
}

OXA_STATUS OxaVfSendMessageToPf(OXA_VF_HANDLE* vf, void* buffer, std::uint16_t length) {
  // With a null buffer, ForwardVf returns the invalid-handle status without checking the adapter
  // handle or reading the table.
  return ForwardVf<&OXA_PRIVATE_OPERATIONS::VfSendMessageToPf>(vf, __LINE__, buffer != nullptr,
                                                               buffer, length);
}

OXA_STATUS OxaVfReceiveMessageFromPf(OXA_VF_HANDLE* vf, void* buffer, std::uint16_t* length) {
  return ForwardVf<&OXA_PRIVATE_OPERATIONS::VfReceiveMessageFromPf>(
      vf, __LINE__, buffer != nullptr, buffer, length);
}

// Passing true means no argument test is made here, so a null queue pointer would reach the
// routine.
OXA_STATUS OxaVfGetCurrentTxQueue(OXA_VF_HANDLE* vf, std::uint32_t* queue) {
  return ForwardVf<&OXA_PRIVATE_OPERATIONS::VfGetCurrentTxQueue>(vf, __LINE__, true, queue);
}

OXA_STATUS OxaVfGetCurrentRxQueue(OXA_VF_HANDLE* vf, std::uint32_t* queue) {
  return ForwardVf<&OXA_PRIVATE_OPERATIONS::VfGetCurrentRxQueue>(vf, __LINE__, true, queue);
}

// The last argument is 64 bits wide here but a 32-bit signed value in OxaVfReservedOperation6; the
// two argument lists are otherwise alike, so take care not to swap the slots.
OXA_STATUS OxaVfReservedOperation14(OXA_VF_HANDLE* vf, std::uint64_t first, std::uint32_t second,
                                    std::uint64_t third, std::int32_t fourth,
                                    std::uint64_t fifth) {
  return ForwardVf<&OXA_PRIVATE_OPERATIONS::Unnamed14>(vf, __LINE__, true, first, second, third,
                                                       fourth, fifth);
}

OXA_STATUS OxaVfReservedOperation15(OXA_VF_HANDLE* vf) {
  return ForwardVf<&OXA_PRIVATE_OPERATIONS::Unnamed15>(vf, __LINE__, true);
}

// Uses its own slot, separate from the EnableQueue slot behind OxaPrivEnableQueue, because the
// routine takes a VF handle where that one takes an adapter handle.
OXA_STATUS OxaVfEnableQueue(OXA_VF_HANDLE* vf, std::uint32_t queue, std::uint32_t direction) {
  return ForwardVf<&OXA_PRIVATE_OPERATIONS::VfEnableQueue>(vf, __LINE__, true, queue, direction);
}

OXA_STATUS OxaVfDisableQueue(OXA_VF_HANDLE* vf, std::uint32_t queue, std::uint32_t direction) {
  return ForwardVf<&OXA_PRIVATE_OPERATIONS::VfDisableQueue>(vf, __LINE__, true, queue, direction);
}

OXA_STATUS OxaVfAllocateTransmitResources(OXA_VF_HANDLE* vf, std::uint32_t first,
                                          std::uint32_t second) {
  return ForwardVf<&OXA_PRIVATE_OPERATIONS::VfAllocateTransmitResources>(vf, __LINE__, true,
                                                                         first, second);
}

// Has a table slot of its own: the call without a queue number does not loop over this one, and an
// adapter may fill either slot without the other.
OXA_STATUS OxaVfAllocateTransmitResourcesPerQueue(OXA_VF_HANDLE* vf, std::uint32_t queue,
                                                  std::uint64_t value, std::uint32_t count) {
  return ForwardVf<&OXA_PRIVATE_OPERATIONS::VfAllocateTransmitResourcesPerQueue>(
      vf, __LINE__, true, queue, value, count);
}

OXA_STATUS OxaVfAllocateReceiveResources(OXA_VF_HANDLE* vf, std::uint32_t first,
                                         std::uint32_t second) {
  return ForwardVf<&OXA_PRIVATE_OPERATIONS::VfAllocateReceiveResources>(vf, __LINE__, true, first,
                                                                        second);
}

OXA_STATUS OxaVfAllocateReceiveResourcesPerQueue(OXA_VF_HANDLE* vf, std::uint32_t queue,
                                                 std::uint64_t value, std::uint32_t count) {
  return ForwardVf<&OXA_PRIVATE_OPERATIONS::VfAllocateReceiveResourcesPerQueue>(
      vf, __LINE__, true, queue, value, count);
}

OXA_STATUS OxaVfFreeTransmitResources(OXA_VF_HANDLE* vf) {
  return ForwardVf<&OXA_PRIVATE_OPERATIONS::VfFreeTransmitResources>(vf, __LINE__, true);
}

OXA_STATUS OxaVfFreeTransmitResourcesPerQueue(OXA_VF_HANDLE* vf, std::uint32_t queue) {
  return ForwardVf<&OXA_PRIVATE_OPERATIONS::VfFreeTransmitResourcesPerQueue>(vf, __LINE__, true,
                                                                             queue);
}

OXA_STATUS OxaVfFreeReceiveResources(OXA_VF_HANDLE* vf) {
  return ForwardVf<&OXA_PRIVATE_OPERATIONS::VfFreeReceiveResources>(vf, __LINE__, true);
}

OXA_STATUS OxaVfFreeReceiveResourcesPerQueue(OXA_VF_HANDLE* vf, std::uint32_t queue) {
  return ForwardVf<&OXA_PRIVATE_OPERATIONS::VfFreeReceiveResourcesPerQueue>(vf, __LINE__, true,
                                                                            queue);
}

// ---------------------------------------------------------------------------
// Without a handle check.

OXA_STATUS OxaPrivReservedQuery26(OXA_ADAPTER_HANDLE handle, std::uint32_t* value) {
  if (handle == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  const auto routine = UncheckedEntry<&OXA_PRIVATE_OPERATIONS::Unnamed26>(handle);
  if (routine == nullptr) return OXA_STATUS_NOT_IMPLEMENTED;
  // The handle serves just to select the table; the routine itself is given nothing but the value
  // pointer.
  return routine(value);
}

OXA_STATUS OxaPreserveFeatureConfiguration(OXA_ADAPTER_HANDLE handle, std::uint16_t* image,
                                           std::uint32_t image_size) {
  if (handle == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  // The null test above is the only handle test made here; _OxaIsAdapterHandleValid is not called,
  // so the caller must pass a handle whose adapter structure can be read.
  const auto routine = UncheckedEntry<&OXA_PRIVATE_OPERATIONS::PreserveFeatureConfiguration>(handle);
  if (routine == nullptr) return OXA_STATUS_NOT_IMPLEMENTED;
  return routine(handle, image, image_size);
}

OXA_STATUS OxaWritePhyNvrCommand(OXA_ADAPTER_HANDLE handle, std::uint8_t* data,
                                 std::uint32_t length, std::uint32_t offset) {
  if (handle == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  const auto routine = UncheckedEntry<&OXA_PRIVATE_OPERATIONS::WritePhyNvrCommand>(handle);
  // Starting from "not implemented" lets an absent routine and a routine that returns this status
  // take the same path to the fallback.
  OXA_STATUS status = OXA_STATUS_NOT_IMPLEMENTED;
  if (routine != nullptr) status = routine(handle, data, length, offset);
  // Success and every other error end the call here, so a write that the routine tried and failed
  // is not repeated by the fallback. The fallback gets the same data, length and offset.
  if (status != OXA_STATUS_NOT_IMPLEMENTED) return status;
  return _OxaAquantiaWritePhyFlashPage(handle, data, length, offset);
}
