// The switch family's diagnostics entry: the test-function table of a switch
// node, the family's small slot routines, the supported-test list and the
// statistics summary read from the family's counters record.
#include "sdk/oxa/adapters/module6/swiv_d.h"

#include "diagnostics/src/voskapi_hooks.h"
#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskdiag_blast.h"
#include "diagnostics/src/voskdiag_engine.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "diagnostics/src/voskdiag_responder.h"
#include "diagnostics/src/voskdiag_rss.h"
#include "diagnostics/src/voskdiag_rx_filters.h"
#include "diagnostics/src/voskdiag_rx_offload.h"
#include "diagnostics/src/voskdiag_vlan.h"
#include "sdk/oxa/adapters/module6/swiv_d_loopback.h"
#include "sdk/oxa/adapters/module6/swiv_d_msix.h"
#include "sdk/oxa/adapters/module6/swiv_d_regs.h"
#include "sdk/oxa/adapters/module6/swiv_d_rxcsum.h"
#include "sdk/oxa/adapters/module6/swiv_i.h"
#include "sdk/oxa/adapters/module6/swiv_type.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// Connects the switch family to the diagnostics engine and supplies the short routines behind many
// of its slots. A constant set at program start registers the attach routine for family 6; that
// routine then fills a node's table with the family's own routines and the library's generic ones.
// The counter slots ask the adapter to refresh its counters and then read the live per-queue
// record. The statistics summary works instead from a copy placed in the node's family context, so
// that context has to be allocated first. The flash test stands apart and reads the adapter's
// flash directly.
constexpr const char kSource[] = "swiv_d.cpp";
// Position of register 0x3804 among the global counters (0x3800-0x3807).
constexpr std::uint32_t kSummaryGlobalCounter = 4;
constexpr std::uint32_t kFlashTest = 63;
constexpr std::uint32_t kFlashFailure = 0x900000;
// Base Configuration module bytes: the active bank's pointer, the bank
// selector, bank A's and bank B's pointers (three bytes each).
constexpr std::uint32_t kActivePointer = 1;
constexpr std::uint32_t kBankSelect = 11;
constexpr std::uint32_t kBankAPointer = 21;
constexpr std::uint32_t kBankBPointer = 25;
// A 32-bit read takes in one byte more than a three-byte pointer holds. The mask drops the top
// byte, so 0x12345678 is compared as 0x345678.
constexpr std::uint32_t kPointerMask = 0x00FFFFFF;

// Checksum and pointer failures share this code; only the debug text tells them apart.
OXA_STATUS FlashTestFailed() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x8015, "The flash test failed");
}

// Its severity is informational, but it still differs from OXA_SUCCESS, so the summary's callers
// can tell that no counters were copied.
OXA_STATUS OperatorTermination() {
  return OxaMakeCode(OXA_SEVERITY_INFORMATIONAL, OXA_FACILITY_DIAGNOSTICS, 0x6004, "Operator termination");
}

// The queue's counters in the family module's live record; null without one.
const swiv_queue_counters* LiveQueue(const VOSK_ADAPTER_NODE* node, std::uint32_t queue) {
  const SWIV_ADAPTER_CONTEXT* swiv = _OxaSwivContext(node->AdapterHandle);
  // The range test keeps a queue number from the adapter inside the q array; callers treat null as
  // having no counters.
  if (swiv == nullptr || queue >= SWIV_MAX_QUEUES) return nullptr;
  // This points into the live context and not at a copy, so the counts are as fresh as the last
  // counter update.
  return &swiv->stats.q[queue];
}

// Registered with the module hooks when the program starts.
const bool kAttachRegistered = (_VoskSetFamilyAttach(6, _VoskSwivFillTestFunctionTable), true);

}  // namespace

// Entering a routine in the table does not run it. The family context, for one, exists only after
// the CreateFamilyContext slot has been called.
OXA_STATUS _VoskSwivFillTestFunctionTable(VOSK_ADAPTER_NODE* node) {
  (void)kAttachRegistered;
  OxaDebugPrint(SWIV_DIAG_DEBUG_ENTRY, "Entering %s\n", __func__);
  // The family's own routines.
  VoskSetSlot<VOSK_SLOT_Loopback>(node, _VoskSwivLoopback);
  VoskSetSlot<VOSK_SLOT_TestLoopback>(node, _VoskSwivTestLoopback);
  VoskSetSlot<VOSK_SLOT_TestSwitchLoopback>(node, _VoskSwivTestSwitchLoopback);
  VoskSetSlot<VOSK_SLOT_PreconfiguredLoopbackTest>(node, _VoskSwivRunPreconfiguredLoopback);
  VoskSetSlot<VOSK_SLOT_TestPushMode>(node, _VoskSwivTestPushMode);
  VoskSetSlot<VOSK_SLOT_TestFlash>(node, _VoskSwivTestFlash);
  VoskSetSlot<VOSK_SLOT_TestAdapterRegisters>(node, _VoskSwivTestAdapterRegisters);
  // The per-packet receive slot gets the family's checksum check, while the checksum test itself,
  // set further down, is the generic one.
  VoskSetSlot<VOSK_SLOT_ReceivePacket>(node, _VoskSwivCheckRxChecksumOffload);
  VoskSetSlot<VOSK_SLOT_GetStatisticsSummary>(node, _VoskSwivGetStatisticsSummary);
  VoskSetSlot<VOSK_SLOT_GetSupportedTests>(node, _VoskSwivGetSupportedTests);
  VoskSetSlot<VOSK_SLOT_SelectDefaultLoopbackMode>(node, _VoskSwivSelectDefaultLoopbackMode);
  VoskSetSlot<VOSK_SLOT_CreateFamilyContext>(node, _VoskSwivAllocateFamilyContext);
  VoskSetSlot<VOSK_SLOT_GetDefaultLinkSettings>(node, _VoskSwivGetDefaultLinkSettings);
  VoskSetSlot<VOSK_SLOT_UpdateSentPacketCount>(node, _VoskSwivUpdatePacketCounters);
  VoskSetSlot<VOSK_SLOT_GetTransmitByteCount>(node, _VoskSwivGetTransmitCounter);
  VoskSetSlot<VOSK_SLOT_GetReceiveByteCount>(node, _VoskSwivGetReceiveCounter);
  VoskSetSlot<VOSK_SLOT_TestAdapterMsixInterrupts>(node, _VoskSwivTestMsiXInterrupts);
  // The library's generic routines.
  VoskSetSlot<VOSK_SLOT_TransmitAndReceiveSamePacket>(node, _VoskGenericTransmitAndReceiveSamePacket);
  VoskSetSlot<VOSK_SLOT_TransmitSamePacket>(node, _VoskGenericTransmitSamePacket);
  VoskSetSlot<VOSK_SLOT_CustomBlastTransmit>(node, _VoskCustomBlastTransmit);
  VoskSetSlot<VOSK_SLOT_TestLink>(node, _VoskGenericTestLink);
  VoskSetSlot<VOSK_SLOT_TestTransmit>(node, _VoskGenericTestTransmit);
  VoskSetSlot<VOSK_SLOT_TestCustomBlastTransmit>(node, _VoskGenericTestCustomBlastTransmit);
  VoskSetSlot<VOSK_SLOT_TestReceive>(node, _VoskGenericTestReceive);
  VoskSetSlot<VOSK_SLOT_TestFixedSpeedTransmit>(node, _VoskGenericTestFixedSpeedTransmit);
  VoskSetSlot<VOSK_SLOT_TestFixedSpeedReceive>(node, _VoskGenericTestFixedSpeedReceive);
  VoskSetSlot<VOSK_SLOT_TestTransmitAndReceive>(node, _VoskGenericTestTransmitAndReceive);
  VoskSetSlot<VOSK_SLOT_TestSender>(node, _VoskGenericTestSender);
  VoskSetSlot<VOSK_SLOT_TestResponder>(node, _VoskGenericTestResponder);
  VoskSetSlot<VOSK_SLOT_TestTransmitAndReceiveLockStep>(node, _VoskGenericTestTransmitAndReceiveLockStep);
  VoskSetSlot<VOSK_SLOT_TestTransmitAndReceiveUntilStopped>(node, _VoskGenericTestTransmitAndReceiveUntilStopped);
  VoskSetSlot<VOSK_SLOT_TestTxChecksumOffload>(node, _VoskGenericTestTxChecksumOffload);
  VoskSetSlot<VOSK_SLOT_TestVlan>(node, _VoskGenericTestVlan);
  VoskSetSlot<VOSK_SLOT_TestRxChecksumOffload>(node, _VoskGenericTestRxChecksumOffload);
  VoskSetSlot<VOSK_SLOT_TestRxFilters>(node, _VoskGenericTestRxFilters);
  VoskSetSlot<VOSK_SLOT_TestRssOffload>(node, _VoskGenericTestRssOffload);
  VoskSetSlot<VOSK_SLOT_UpdateThroughput>(node, _VoskGenericUpdateThroughput);
  return OXA_SUCCESS;
}

OXA_STATUS _VoskSwivAllocateFamilyContext(VOSK_ADAPTER_NODE* node) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  // A failed allocation leaves the context null; the summary then declines.
  void* context = OxaAllocateMemory(SWIV_DIAG_CONTEXT_BYTES, kSource, __LINE__);
  // Cleared so that the counters do not hold leftover memory before the first statistics copy.
  if (context != nullptr) OxaSetMappedMemory(context, 0, SWIV_DIAG_CONTEXT_BYTES);
  node->FamilyContext = context;
  // Success is returned without a context too, so the other tests can still run. Code that uses
  // FamilyContext has to test it for null, as the summary and the loopback engine do.
  return OXA_SUCCESS;
}

OXA_STATUS _VoskSwivSelectDefaultLoopbackMode(VOSK_ADAPTER_NODE* node, std::uint32_t init_flags) {
  (void)init_flags;
  // This mode counts when a loopback run is given no link settings, as in the preconfigured run.
  // init_flags has no influence on it.
  node->LoopbackMode = SWIV_DIAG_SWITCH_LOOPBACK;
  return OXA_SUCCESS;
}

OXA_STATUS _VoskSwivGetDefaultLinkSettings(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings) {
  (void)OxaGetLinkSettings(node->AdapterHandle, settings);
  return OXA_SUCCESS;
}

OXA_STATUS _VoskSwivUpdatePacketCounters(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters) {
  (void)parameters;
  (void)OxaUpdatePacketCounters(node->AdapterHandle, 1, 0);
  // Read after the refresh just above, which asks for the transmit side only; the record would
  // otherwise show the totals of an earlier update.
  const swiv_queue_counters* q = LiveQueue(node, OxaGetCurrentTxQueue(node->AdapterHandle));
  // This is the running total of the selected transmit queue, not a sum over queues. Without a
  // live record PacketsSent keeps its old value, so a loop that watches it sees no progress
  // instead of a fall to zero.
  if (q != nullptr) node->Statistics.PacketsSent = q->tx_packets.count;
  return OXA_SUCCESS;
}

OXA_STATUS _VoskSwivGetTransmitCounter(VOSK_ADAPTER_NODE* node, std::uint64_t* value) {
  (void)OxaUpdatePacketCounters(node->AdapterHandle, 1, 0);
  // The byte count follows whichever transmit queue is selected at the time of the call, so two
  // readings can be compared only if the selection did not change between them. Without a record
  // the value is 0.
  const swiv_queue_counters* q = LiveQueue(node, OxaGetCurrentTxQueue(node->AdapterHandle));
  *value = q != nullptr ? q->tx_bytes.count : 0;
  return OXA_SUCCESS;
}

OXA_STATUS _VoskSwivGetReceiveCounter(VOSK_ADAPTER_NODE* node, std::uint64_t* value) {
  (void)OxaUpdatePacketCounters(node->AdapterHandle, 0, 1);
  // Mirrors the transmit counter: the flags 0 and 1 ask for a refresh of the receive side, and the
  // selected receive queue supplies the bytes.
  const swiv_queue_counters* q = LiveQueue(node, OxaGetCurrentRxQueue(node->AdapterHandle));
  *value = q != nullptr ? q->rx_bytes.count : 0;
  return OXA_SUCCESS;
}

OXA_STATUS _VoskSwivGetSupportedTests(VOSK_ADAPTER_NODE* node, std::uint32_t* capacity, std::uint32_t* ids) {
  if (node == nullptr || capacity == nullptr) return OXA_INVALID_PARAMETER;
  // A null ids array counts as no room at all, whatever *capacity says. A caller can thus ask for
  // the size first, get OXA_STATUS_BUFFER_TOO_SMALL with the full count, and call again with a
  // large enough array.
  VoskTestIdList list{ids, ids != nullptr ? *capacity : 0, 0};
  // Register, TX and RX checksum, TSO, loopback, switch loopback, MSI-X,
  // RSS, VLAN, push-mode transmit, link.
  for (std::uint32_t id : {3u, 20u, 21u, 19u, 17u, 56u, 44u, 41u, 22u, 61u, 11u}) list.Add(id);
  const SWIV_ADAPTER_CONTEXT* swiv = _OxaSwivContext(node->AdapterHandle);
  // A node without a family module context still gets its list, just without the flash test.
  if (swiv != nullptr && swiv->bar4_enabled == 1) list.Add(kFlashTest);
  *capacity = list.count;
  // list.capacity still holds the room the caller gave, since *capacity has already been
  // overwritten: 12 tests with room for 11 report a short buffer.
  return list.count > list.capacity ? OXA_STATUS_BUFFER_TOO_SMALL : OXA_SUCCESS;
}

OXA_STATUS _VoskSwivGetStatisticsSummary(VOSK_ADAPTER_NODE* node, VOSK_STATISTICS_SUMMARY* summary) {
  if (node == nullptr || summary == nullptr) return OXA_INVALID_PARAMETER;
  // The queue loop below adds to these fields, so they must start at zero. Clearing them this
  // early also means that a declined summary leaves zeros and not old figures.
  OxaSetMappedMemory(summary, 0, sizeof *summary);
  // The context is raw memory that holds one swiv_counters record. SWIV_DIAG_CONTEXT_BYTES has to
  // cover that whole type, or the loop would read past the allocation; change both together.
  auto* counters = static_cast<swiv_counters*>(node->FamilyContext);
  // Without a context (its allocation failed) there is nothing to copy into.
  if (counters == nullptr ||
      OxaGetAdapterStatistics(node->AdapterHandle, counters, SWIV_DIAG_CONTEXT_BYTES) != OXA_SUCCESS)
    return OperatorTermination();
  // All queues up to SWIV_MAX_QUEUES are added up, unlike the counter slots above, which report
  // only the selected queue.
  for (std::uint32_t q = 0; q < SWIV_MAX_QUEUES; ++q) {
    summary->TotalPacketsTransmitted += counters->q[q].tx_packets.count;
    summary->TotalPacketsReceived += counters->q[q].rx_packets.count;
    summary->FamilyCounter += counters->q[q].rx_extra.count;
  }
  summary->ReceiveCrcErrors = counters->global[kSummaryGlobalCounter].count;
  return OXA_SUCCESS;
}

OXA_STATUS _VoskSwivTestFlash(VOSK_ADAPTER_NODE* node) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  // The checksums come first, because pointers taken from a damaged image would prove nothing.
  if (OxaVerifyEepromChecksum(handle) != OXA_SUCCESS) {
    OxaDebugPrint(kFlashFailure, "Flash test failed because checksums were incorrect\n");
    return FlashTestFailed();
  }
  std::uint8_t select = 0;
  std::uint32_t active = 0;
  std::uint32_t bank_a = 0;
  std::uint32_t bank_b = 0;
  // A read that fails leaves its value unknown: the test cannot pass on it.
  if (OxaReadFlash8(handle, kBankSelect, &select) != OXA_SUCCESS ||
      OxaReadFlash32(handle, kActivePointer, &active) != OXA_SUCCESS ||
      OxaReadFlash32(handle, kBankAPointer, &bank_a) != OXA_SUCCESS ||
      OxaReadFlash32(handle, kBankBPointer, &bank_b) != OXA_SUCCESS) {
    OxaDebugPrint(kFlashFailure, "Flash test failed because pointers were incorrect\n");
    return FlashTestFailed();
  }
  // Only bit 0 of the selector matters: 0x02 still expects bank A's pointer, and 0x03 expects bank
  // B's.
  const std::uint32_t expected = (select & 1) != 0 ? bank_b : bank_a;
  if ((active & kPointerMask) != (expected & kPointerMask)) {
    OxaDebugPrint(kFlashFailure, "Flash test failed because pointers were incorrect\n");
    return FlashTestFailed();
  }
  return OXA_SUCCESS;
}
