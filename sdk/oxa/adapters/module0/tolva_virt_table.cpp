// The operation table of a Jarnel virtual function, and the SR-IOV rows of
// the Jarnel physical function. Slots no row names keep what the adapter
// layer left in them (empty).
#include "sdk/oxa/adapters/module0/tolva_i_fifo.h"
#include "sdk/oxa/adapters/module0/tolva_i_filter.h"
#include "sdk/oxa/adapters/module0/tolva_i_ops.h"
#include "sdk/oxa/adapters/module0/tolva_txrx.h"
#include "sdk/oxa/adapters/module0/tolva_virt.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"

namespace {

using O = OXA_ADAPTER_OPERATIONS;

// Turns a slot and its routine into a plain function taking the operations structure. The slots
// have different signatures, but all instances of Put share the type void (*)(O&), so they fit in
// one array. The routine's type is derived from the slot, so a routine that does not fit its slot
// fails to compile instead of being called wrongly at run time.
template <auto Entry, OxaOperationType<Entry> Routine>
void Put(O& ops) {
  _OxaSetOperation<Entry>(ops, Routine);
}

using Installer = void (*)(O&);

// Mixes three kinds of routine: those written for the VF, those of the physical function that work
// on the VF's own records, and generic ones. Before putting a physical function routine in a slot,
// check that it uses no register which exists only in the parent. The rows with nullptr differ
// from rows left out: they pass null for their slot, while a slot without a row is not touched. No
// slot is named twice, so the grouping is just for the reader.
constexpr Installer kVirtualFunctionRows[] = {
    // Life cycle.
    &Put<&O::InitializeAdapter, _OxaTolvaVirtInitializeAdapter>,
    &Put<&O::ReleaseAdapter, _OxaTolvaVirtReleaseAdapter>,
    &Put<&O::StartAdapter, _OxaTolvaVirtStartAdapter>,
    &Put<&O::StopAdapter, _OxaTolvaVirtStopAdapter>,
    &Put<&O::ResetAdapter, _OxaTolvaVirtResetAdapter>,
    // Registers and the MSI-X window.
    &Put<&O::GetRegisterSetAddress, _OxaTolvaGetRegisterSetAddress>,
    &Put<&O::ReadMacRegister32, _OxaTolvaVirtReadMacRegister32>,
    &Put<&O::WriteMacRegister32, _OxaTolvaVirtWriteMacRegister32>,
    &Put<&O::ReadMsixBarRegister32, _OxaGenericReadSecondWindowRegister32>,
    &Put<&O::WriteMsixBarRegister32, _OxaGenericWriteSecondWindowRegister32>,
    &Put<&O::GetMsixBarSize, _OxaTolvaVirtGetMsixBarSize>,
    // Rings: the physical function's ring code over the VF's own queue
    // records and register window.
    &Put<&O::AllocateTransmitResources, _OxaTolvaAllocateTransmitResources>,
    &Put<&O::AllocateReceiveResources, _OxaTolvaAllocateReceiveResourcesDefault>,
    &Put<&O::FreeTransmitResources, _OxaTolvaFreeTransmitResources>,
    &Put<&O::FreeReceiveResources, _OxaTolvaFreeReceiveResources>,
    &Put<&O::TransmitData, _OxaTolvaTransmitData>,
    &Put<&O::TransmitDataAndConfirm, _OxaTolvaTransmitDataAndConfirm>,
    &Put<&O::TransmitDescriptorOnQueue, _OxaTolvaTransmitDescriptorOnQueue>,
    &Put<&O::ReceiveData, _OxaTolvaReceiveData>,
    &Put<&O::ReceiveDataAndDescriptorOnQueue, OxaTolvaReceiveDataAndDescriptor>,
    &Put<&O::GetReceiveResourceCount, _OxaTolvaGetReceiveResourceCount>,
    &Put<&O::TransmitDataAndDescriptorOnQueue, _OxaTolvaTransmitDataAndDescriptorOnQueue>,
    &Put<&O::GetRxDescriptorType, _OxaTolvaGetRxDescriptorType>,
    &Put<&O::GetTxDescriptorType, _OxaTolvaGetTxDescriptorType>,
    &Put<&O::SetResourceCalculationMethod, _OxaTolvaSetResourceCalculationMethod>,
    &Put<&O::GetResourceCalculationMethod, _OxaTolvaGetResourceCalculationMethods>,
    &Put<&O::GetReceiveQueueRecord, _OxaTolvaGetReceiveQueueRecord>,
    &Put<&O::GetReceiveQueueRecordOnQueue, _OxaTolvaGetReceiveQueueRecordOnQueue>,
    &Put<&O::GetTransmitQueueRecord, _OxaTolvaGetTransmitQueueRecord>,
    &Put<&O::GetTransmitQueueRecordOnQueue, _OxaTolvaGetTransmitQueueRecordOnQueue>,
    &Put<&O::GetNextTransmitDescriptor, _OxaTolvaGetNextTransmitDescriptor>,
    &Put<&O::GetNextReceiveDescriptor, _OxaTolvaGetNextReceiveBuffer>,
    &Put<&O::ReturnReceiveDescriptor, _OxaTolvaReturnNextReceiveDescriptor>,
    &Put<&O::SetCurrentTxQueue, _OxaTolvaSetCurrentTxQueue>,
    &Put<&O::SetCurrentRxQueue, _OxaTolvaSetCurrentRxQueue>,
    &Put<&O::GetCurrentTxQueue, _OxaTolvaGetCurrentTxQueue>,
    &Put<&O::GetCurrentRxQueue, _OxaTolvaGetCurrentRxQueue>,
    &Put<&O::GetTxQueueCount, _OxaTolvaGetTxQueueCount>,
    &Put<&O::GetRxQueueCount, _OxaTolvaGetRxQueueCount>,
    &Put<&O::GetTransmitDescriptorCount, _OxaTolvaGetTransmitDescriptorCount>,
    &Put<&O::GetReceiveDescriptorCount, _OxaTolvaGetReceiveDescriptorCount>,
    &Put<&O::LoadPackets, _OxaTolvaLoadPackets>,
    &Put<&O::TransmitPackets, _OxaTolvaTransmitPackets>,
    &Put<&O::GetTransmitDescriptorCountOnQueue, _OxaTolvaGetTransmitDescriptorCountOnQueue>,
    // Units and descriptor formats.
    &Put<&O::SetTransmitUnit, _OxaTolvaVirtSetTransmitUnit>,
    &Put<&O::SetReceiveUnit, _OxaTolvaVirtSetReceiveUnit>,
    &Put<&O::SetInterrupts, _OxaTolvaVirtSetInterrupts>,
    &Put<&O::GetTransmitResourceCount, _OxaGenericGetTransmitResourceCountOnQueue>,
    &Put<&O::SetRxDescriptorType, _OxaTolvaVirtSetRxDescriptorType>,
    &Put<&O::SetTxDescriptorType, _OxaTolvaVirtSetTxDescriptorType>,
    // Link, media and address from the parent.
    &Put<&O::ResetLink, _OxaTolvaVirtResetLink>,
    &Put<&O::GetLinkState, _OxaTolvaVirtGetLinkState>,
    &Put<&O::GetLinkSettings, _OxaTolvaGetLinkSettings>,
    &Put<&O::GetLinkCapabilities, _OxaTolvaVirtGetLinkCapabilities>,
    &Put<&O::IsLinkStatusChanged, _OxaTolvaVirtIsLinkStatusChanged>,
    &Put<&O::ReadAdapterMacAddress, _OxaTolvaVirtReadAdapterMacAddress>,
    &Put<&O::GetMediaType, _OxaTolvaVirtGetMediaType>,
    // Counters, queues, offloads, mailbox.
    &Put<&O::GetAdapterStatistics, _OxaTolvaVirtGetAdapterStatistics>,
    &Put<&O::ClearAdapterStatistics, _OxaTolvaClearAdapterStatistics>,
    &Put<&O::UpdatePacketCounters, _OxaTolvaVirtUpdatePacketCounters>,
    &Put<&O::IsQueueEnabled, _OxaTolvaVirtIsQueueEnabled>,
    &Put<&O::GetMaximumFrameSize, _OxaTolvaVirtGetMaximumFrameSizeSlot>,
    &Put<&O::SetupSupportedOffloads, _OxaTolvaVirtSetSupportedOffloads>,
    &Put<&O::SetOffloadMode, _OxaTolvaSetOffloadMode>,
    &Put<&O::GetInterruptCauseMask, _OxaTolvaVirtGetInterruptCauseMask>,
    &Put<&O::WriteMailboxMessage, _OxaTolvaVirtWriteMailboxMessage>,
    &Put<&O::ReadMailboxMessage, _OxaTolvaVirtReadMailboxMessage>,
    &Put<&O::GetAdapterModuleNumber, _OxaTolvaVirtGetAdapterModuleNumber>,
    // A VF has no MSI capabilities and no VLAN filter of its own.
    &Put<&O::GetMsixCapability, nullptr>,
    &Put<&O::GetMsiCapability, nullptr>,
    &Put<&O::SetVlanFilterTableEntry, nullptr>,
    &Put<&O::EnableVlanFiltering, nullptr>,
};

// Adds to the physical function's table what it needs to manage VFs. The two mailbox slots also
// appear in the VF table with other routines, because the two ends of the mailbox are driven
// differently. An adapter structure should therefore get one of the two tables; with both, the
// mailbox slots would hold the routines of whichever ran last.
constexpr Installer kSriovRows[] = {
    &Put<&O::EnableVirtualDevices, _OxaTolvaEnableVirtualDevices>,
    &Put<&O::GetVirtualDeviceList, _OxaTolvaGetVirtualDeviceList>,
    &Put<&O::GetNumOfSupportedVfs, _OxaTolvaGetNumOfSupportedVfs>,
    &Put<&O::ReadPcieExtendedConfigValue, _OxaTolvaReadNumVfsRegister>,
    &Put<&O::WriteMailboxMessage, _OxaTolvaWriteMailboxMessage>,
    &Put<&O::ReadMailboxMessage, _OxaTolvaReadMailboxMessage>,
};

}  // namespace

// Does not look at the MAC type, so the caller must already know that the adapter is a VF. It has
// to run after the step that fills in default operations, since a later fill would replace these
// routines.
void _OxaTolvaVirtSetupFunctionPointers(OXA_ADAPTER_STRUCTURE* adapter) {
  // A null adapter is ignored without a report, as the function has no status to return.
  if (adapter == nullptr) return;
  // Calling a row performs one installation into this adapter's own Operations, so other adapters
  // keep their tables.
  for (Installer row : kVirtualFunctionRows) row(adapter->Operations);
}

// Overlays a few slots on a table that is otherwise set up elsewhere, leaving the remaining
// operations of the physical function as they were.
void _OxaTolvaSetupSriovFunctionPointers(OXA_ADAPTER_STRUCTURE* adapter) {
  // MacType must be set before this call: with another type, or one not yet filled in, the
  // function returns silently and the SR-IOV slots keep their former content. The null test stands
  // first because the second test reads through the pointer.
  if (adapter == nullptr || adapter->MacType != TOLVA_OXA_MAC_JARNEL) return;
  // The rows run without a further test, so either all of the SR-IOV slots are installed or, after
  // the early return above, none.
  for (Installer row : kSriovRows) row(adapter->Operations);
}
