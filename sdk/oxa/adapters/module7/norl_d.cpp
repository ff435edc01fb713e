// The 100G family's diagnostics entry: the test-function table of a 100G
// node and the family's small slot routines (default loopback mode and link
// settings, the family context, octet and packet counters, the statistics
// summary and the list of supported tests).
#include "sdk/oxa/adapters/module7/norl_d.h"

#include <cstring>

#include "diagnostics/src/voskapi_hooks.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskdiag_blast.h"
#include "diagnostics/src/voskdiag_engine.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "diagnostics/src/voskdiag_responder.h"
#include "sdk/oxa/adapters/module7/norl_i.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// Passed with the line number to the allocator, so the family context can be traced to this place.
constexpr const char kSource[] = "norl_d.cpp";
constexpr std::uint32_t kMacLoopback = 1;

// Positions in the 100G statistics record (u64 counters).
constexpr std::uint32_t kPortReceivedPackets[] = {1, 2, 3};
// Three counters added together by Sum to give one packet total, like the receive group above.
constexpr std::uint32_t kPortTransmittedPackets[] = {7, 8, 9};
constexpr std::uint32_t kPortCrcErrors = 15;
constexpr std::uint32_t kPortErrorBytes = 17;
constexpr std::uint32_t kVsiReceivedOctets = 87;
constexpr std::uint32_t kVsiReceivedPackets[] = {88, 89, 90};
constexpr std::uint32_t kVsiReceiveDiscards = 91;
constexpr std::uint32_t kVsiTransmittedOctets = 93;
// The highest position used here. The record has 808 / 8 = 101 entries, so 96 still fits; a new
// position must stay below 101 or the summary reads past its buffer.
constexpr std::uint32_t kVsiTransmittedPackets[] = {94, 95, 96};

// N comes from the array itself, so a position list can grow without a separate length. Positions
// are not range-checked and counters must not be null. With {94, 95, 96} holding 10, 2 and 1 the
// result is 13.
template <std::size_t N>
std::uint64_t Sum(const std::uint64_t* counters, const std::uint32_t (&positions)[N]) {
  std::uint64_t sum = 0;
  for (std::uint32_t p : positions) sum += counters[p];
  return sum;
}

// The adapter module's copy of the statistics record (null: no family record).
const std::uint64_t* ModuleCounters(const VOSK_ADAPTER_NODE* node) {
  // Hands out a pointer into the module's own record rather than a snapshot, so two reads through
  // it may see different moments. Callers must handle null.
  const NORL_FAMILY_RECORD* family = _OxaNorlFamily(node->AdapterHandle);
  return family != nullptr ? family->statistics : nullptr;
}

using IdList = VoskTestIdList;

// Registered with the module hooks when the program starts.
const bool kAttachRegistered = (_VoskSetFamilyAttach(7, _VoskNorlFillTestFunctionTable), true);

}  // namespace

// Reached through the hook registered above for family 7. It sets just the slots listed and leaves
// the rest of the node's table as it was. Shared generic routines are mixed with this family's
// own.
OXA_STATUS _VoskNorlFillTestFunctionTable(VOSK_ADAPTER_NODE* node) {
  (void)kAttachRegistered;
  VoskSetSlot<VOSK_SLOT_TransmitAndReceiveSamePacket>(node, _VoskGenericTransmitAndReceiveSamePacket);
  VoskSetSlot<VOSK_SLOT_TransmitSamePacket>(node, _VoskGenericTransmitSamePacket);
  VoskSetSlot<VOSK_SLOT_UpdateSentPacketCount>(node, _VoskNorlUpdatePacketCounters);
  // This slot has to run before GetStatisticsSummary, which reads the hardware counters into the
  // buffer allocated here.
  VoskSetSlot<VOSK_SLOT_CreateFamilyContext>(node, _VoskNorlAllocateFamilyContext);
  VoskSetSlot<VOSK_SLOT_GetDefaultLinkSettings>(node, _VoskNorlGetDefaultLinkSettings);
  VoskSetSlot<VOSK_SLOT_SelectDefaultLoopbackMode>(node, _VoskNorlSelectDefaultLoopbackMode);
  VoskSetSlot<VOSK_SLOT_TestAdapterRegisters>(node, _VoskNorlTestAdapterRegisters);
  VoskSetSlot<VOSK_SLOT_TestLink>(node, _VoskGenericTestLink);
  VoskSetSlot<VOSK_SLOT_TestTransmit>(node, _VoskGenericTestTransmit);
  VoskSetSlot<VOSK_SLOT_TestReceive>(node, _VoskGenericTestReceive);
  VoskSetSlot<VOSK_SLOT_TestTransmitAndReceive>(node, _VoskGenericTestTransmitAndReceive);
  VoskSetSlot<VOSK_SLOT_TestResponder>(node, _VoskGenericTestResponder);
  VoskSetSlot<VOSK_SLOT_TestEeprom>(node, _VoskNorlTestEeprom);
  VoskSetSlot<VOSK_SLOT_TestTransmitAndReceiveLockStep>(node, _VoskGenericTestTransmitAndReceiveLockStep);
  VoskSetSlot<VOSK_SLOT_UpdateThroughput>(node, _VoskGenericUpdateThroughput);
  VoskSetSlot<VOSK_SLOT_GetTransmitByteCount>(node, _VoskNorlGetTransmitCounter);
  VoskSetSlot<VOSK_SLOT_GetReceiveByteCount>(node, _VoskNorlGetReceiveCounter);
  VoskSetSlot<VOSK_SLOT_GetSupportedTests>(node, _VoskNorlGetSupportedTests);
  VoskSetSlot<VOSK_SLOT_GetStatisticsSummary>(node, _VoskNorlGetStatisticsSummary);
  VoskSetSlot<VOSK_SLOT_TestMacLoopback>(node, _VoskNorlTestMacLoopback);
  VoskSetSlot<VOSK_SLOT_ExternalLoopbackTest>(node, _VoskNorlExternalLoopbackTest);
  VoskSetSlot<VOSK_SLOT_TestTimeToLink>(node, _VoskNorlTestTimeToLink);
  return OXA_SUCCESS;
}

// On entry *count is the capacity of ids, on return the number of tests. With the driver there are
// six ids, without it four. A capacity of 4 with the driver therefore returns
// OXA_STATUS_BUFFER_TOO_SMALL and *count 6, so the caller can retry with enough room.
OXA_STATUS _VoskNorlGetSupportedTests(VOSK_ADAPTER_NODE* node, std::uint32_t* count, std::uint32_t* ids) {
  if (node == nullptr || count == nullptr) return OXA_INVALID_PARAMETER;
  // A null ids means capacity 0: the incoming *count is not read and the call serves as a size
  // query.
  IdList list{ids, ids != nullptr ? *count : 0, 0};
  list.Add(3);
  list.Add(1);
  // The loopback tests need the kernel driver's memory and interrupts.
  if (!OxaIsDriverlessMode()) {
    list.Add(5);
    list.Add(8);
  }
  list.Add(12);
  list.Add(11);
  *count = list.count;
  return list.count > list.capacity ? OXA_STATUS_BUFFER_TOO_SMALL : OXA_SUCCESS;
}

// Only records the mode in the node; no adapter call is made here.
OXA_STATUS _VoskNorlSelectDefaultLoopbackMode(VOSK_ADAPTER_NODE* node, std::uint32_t init_flags) {
  (void)init_flags;
  node->LoopbackMode = kMacLoopback;
  return OXA_SUCCESS;
}

OXA_STATUS _VoskNorlGetDefaultLinkSettings(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings) {
  std::memset(settings, 0, sizeof *settings);
  // Must follow the memset, which would otherwise wipe the size. Fields not set below stay zero.
  settings->Size = sizeof *settings;
  settings->AutoNegotiation = 1;
  settings->FlowControl = 0;
  settings->ForcedSpeedDuplex = 0xFFFF;
  settings->LoopbackMode = 0;
  settings->Reserved[0] = 1;
  std::uint32_t speeds = 0;
  if (OxaGetLinkCapabilities(node->AdapterHandle, &speeds) != OXA_SUCCESS) {
    // Drops whatever the failed call may have left in speeds. The failure is only logged: the
    // caller gets OXA_SUCCESS with no advertised speeds.
    speeds = 0;
    OxaDebugPrint(NORL_DIAG_DEBUG_DEFAULTS, "ERROR: Could not get default AN Link Speed.\n");
  }
  settings->AdvertisedSpeedDuplex = speeds;
  return OXA_SUCCESS;
}

OXA_STATUS _VoskNorlAllocateFamilyContext(VOSK_ADAPTER_NODE* node) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  // A failed allocation leaves the context null: the summary then fails.
  node->FamilyContext = OxaAllocateMemory(NORL_DIAG_CONTEXT_BYTES, kSource, __LINE__);
  return OXA_SUCCESS;
}

// A result of 0 can mean either no traffic or no family record, since the status is OXA_SUCCESS in
// both cases.
OXA_STATUS _VoskNorlGetTransmitCounter(VOSK_ADAPTER_NODE* node, std::uint64_t* value) {
  const std::uint64_t* counters = ModuleCounters(node);
  *value = counters != nullptr ? counters[kVsiTransmittedOctets] : 0;
  return OXA_SUCCESS;
}

OXA_STATUS _VoskNorlGetReceiveCounter(VOSK_ADAPTER_NODE* node, std::uint64_t* value) {
  const std::uint64_t* counters = ModuleCounters(node);
  *value = counters != nullptr ? counters[kVsiReceivedOctets] : 0;
  return OXA_SUCCESS;
}

// The result of the update call is ignored, so after a failure the count comes from whatever the
// record holds.
OXA_STATUS _VoskNorlUpdatePacketCounters(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters) {
  (void)parameters;
  (void)OxaUpdatePacketCounters(node->AdapterHandle, 1, 0);
  const std::uint64_t* counters = ModuleCounters(node);
  // Assigned, not added, so repeated calls do not count packets twice. Without a record the
  // previous PacketsSent stays.
  if (counters != nullptr) node->Statistics.PacketsSent = Sum(counters, kVsiTransmittedPackets);
  return OXA_SUCCESS;
}

// Works on a copy read into the family context, not on the module's record, so all fields come
// from one read. The buffer belongs to the node and is overwritten by each call.
OXA_STATUS _VoskNorlGetStatisticsSummary(VOSK_ADAPTER_NODE* node, VOSK_STATISTICS_SUMMARY* summary) {
  if (node == nullptr || summary == nullptr) return OXA_INVALID_PARAMETER;
  // Cleared before anything can fail, so a caller that gets the unavailable code sees zeros, not
  // old numbers.
  std::memset(summary, 0, sizeof *summary);
  auto* counters = static_cast<std::uint64_t*>(node->FamilyContext);
  // Shared by both failures below: no context buffer, and a failed statistics read.
  const OXA_STATUS unavailable =
      OxaMakeCode(OXA_SEVERITY_INFORMATIONAL, OXA_FACILITY_DIAGNOSTICS, 0x6004, "Operator termination");
  if (counters == nullptr) {
    OxaDebugPrint(NORL_DIAG_DEBUG_SUMMARY, "Error: Couldn't get pointer to Hw Statistics \n");
    return unavailable;
  }
  // The length must match the allocation in _VoskNorlAllocateFamilyContext; both use
  // NORL_DIAG_CONTEXT_BYTES.
  if (OxaGetAdapterStatistics(node->AdapterHandle, counters, NORL_DIAG_CONTEXT_BYTES) != OXA_SUCCESS) {
    return unavailable;
  }
  summary->FamilyCounter = counters[kVsiReceiveDiscards];
  summary->ReceiveCrcErrors = counters[kPortCrcErrors];
  summary->ReceiveErrorBytes = counters[kPortErrorBytes];
  // The good counts use the port positions and the totals below the VSI positions. They are
  // separate counters, so nothing here ensures that good is at most total.
  summary->GoodPacketsReceived = Sum(counters, kPortReceivedPackets);
  summary->GoodPacketsTransmitted = Sum(counters, kPortTransmittedPackets);
  summary->TotalPacketsReceived = Sum(counters, kVsiReceivedPackets);
  summary->TotalPacketsTransmitted = Sum(counters, kVsiTransmittedPackets);
  return OXA_SUCCESS;
}
