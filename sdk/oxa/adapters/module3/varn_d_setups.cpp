// The 10G family's halves of the library's feature tests: the PF-to-VF
// mailbox check, the 5-tuple filter set the library's 5-tuple test steers
// by, and the Skimmet filter set of the library's tunnel filter tests.
#include <cstdint>
#include <cstring>

#include "diagnostics/src/voskdiag_rx_filters.h"
#include "sdk/oxa/adapters/module3/varn_d.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/adapters/module3/varn_i_offload.h"
#include "sdk/oxa/adapters/module3/varn_mbx.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicefilter_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// Supplies a mailbox round trip and two filter set-ups. The mailbox check judges by the word read
// back, while the set-ups ask the adapter how many filters it has, fill one entry for each and
// install the whole table in one call. The 5-tuple set-up works in the caller's settings, so its
// results stay visible there; the Skimmet set-up builds a temporary table and also changes the
// caller's offload setting.
constexpr const char* kSource = "varn_d_setups.cpp";

constexpr std::uint32_t kMailboxMessage = 0xDEADBEEF;
constexpr std::uint32_t kMailboxBufferWords = 68 / 4;

constexpr std::uint32_t kTupleFilterKind = 1;
// The 16-bit field of the 5-tuple settings (bytes 2-3) and its value.
constexpr std::uint32_t kTupleFieldOffset = 2;
constexpr std::uint16_t kTupleFieldValue = 7;
// Compare mask by priority 1 to 7.
constexpr std::uint8_t kTupleMaskByPriority[8] = {0, 16, 15, 13, 14, 12, 4, 0};
constexpr std::uint32_t kTupleProtocols = 3;

// Receive offload bit that switches the Skimmet steering on.
constexpr std::uint32_t kSkimmetOffload = 0x2000000;
constexpr std::uint8_t kSkimmetFlowKind = 13;
constexpr std::uint32_t kSkimmetTunnelMarker = 0x400000;

}  // namespace

OXA_STATUS _VoskVarnTestIovMailbox(VOSK_ADAPTER_NODE* node, VOSK_ADAPTER_NODE** vfs, std::int32_t* stop) {
  (void)vfs;
  (void)stop;
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  OxaDebugPrint(VARN_DIAG_DEBUG_ENTRY, "Entering %s\n", "_VoskVarnTestIovMailbox");
  // A null hw skips both mailbox calls; the received word then stays zero and the comparison below
  // fails the test.
  VARN_HW* hw = _OxaVarnHw(node->AdapterHandle);
  std::uint32_t message[kMailboxBufferWords] = {kMailboxMessage};
  // Zeroed so that a read that delivers nothing cannot match the message, and the failure log
  // shows 0x00000000.
  std::uint32_t received[kMailboxBufferWords] = {};
  OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, " Sending message 0xDEADBEEF from PF to VF0\n");
  // What came back decides, not what the mailbox calls answered.
  if (hw != nullptr) (void)varn_write_mbx(hw, message, 1, 0);
  OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, " Receiving message on VF\n");
  if (hw != nullptr) (void)varn_read_mbx(hw, received, 1, 0);
  if (received[0] == kMailboxMessage) {
    OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, " Mail sent successfully\n");
    return OXA_SUCCESS;
  }
  OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE,
                " Message was not correct. Received nothing or 0x%08x instead of 0xDEADBEEF\n", received[0]);
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x7014, "Expected packet was not received");
}

OXA_STATUS _VoskVarnSetupTupleFilters(VOSK_ADAPTER_NODE* node, OXA_TUPLE_FILTER_SETTINGS* settings) {
  if (node == nullptr || settings == nullptr) return OXA_INVALID_PARAMETER;
  OxaDebugPrint(VARN_DIAG_DEBUG_ENTRY, "Entering %s\n", "_VoskVarnSetupTupleFilters");
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  const std::uint32_t count = OxaGetFilterCount(handle, kTupleFilterKind);
  const std::uint32_t queues = OxaGetRxQueueCount(handle);
  std::memcpy(settings->Settings + kTupleFieldOffset, &kTupleFieldValue, sizeof kTupleFieldValue);
  // A null filter array is accepted only when the adapter reports no filters; otherwise the array
  // must hold count entries.
  if (count != 0 && settings->Filters == nullptr) return OXA_INVALID_PARAMETER;
  bool default_set[kTupleProtocols] = {};
  for (std::uint32_t i = 0; i < count; ++i) {
    VARN_TUPLE_ENTRY e;
    // The entry is copied out, changed and copied back, so fields not set here keep the caller's
    // values.
    std::memcpy(&e, &settings->Filters[i], sizeof e);
    // Priorities run 1 to 7 and start again: i = 6 gets 7 and i = 7 gets 1. Slot 0 of the mask
    // table is therefore never used.
    const std::uint32_t priority = i % 7 + 1;
    e.Priority = static_cast<std::uint8_t>(priority);
    e.Mask = kTupleMaskByPriority[priority];
    // The offset of 256 keeps the two address ranges apart for up to 256 filters: i = 0 gives 1
    // and 257. The ports below use the same numbers the other way round.
    e.FirstAddress = i + 1;
    e.SecondAddress = i + 257;
    e.SecondPort = static_cast<std::uint16_t>(i + 1);
    e.FirstPort = static_cast<std::uint16_t>(i + 257);
    std::uint32_t protocol = i % 3;
    // Priority 2 alternates between protocols 2 and 1: i = 1 gives 2, and i = 8 gives 1 although 8
    // % 3 is 2. Priority 1 is fixed to protocol 0 below.
    if (priority == 2) protocol = (i % 2 == 1) ? 2 : 1;
    if (priority == 1) protocol = 0;
    e.Protocol = static_cast<std::uint8_t>(protocol);
    // Without receive queues the filters keep the queue they had and stay off.
    if (queues != 0) {
      e.Queue = static_cast<std::uint8_t>(i % queues);
      e.Enable = 1;
    }
    // The first priority-2 filter of a protocol also sets that protocol's default queue. With 16
    // queues, i = 1 stores queue 1 for protocol 2 and i = 8 stores queue 8 for protocol 1;
    // protocol 0 does not occur at this priority.
    if (priority == 2 && !default_set[protocol]) {
      // Widened to 32 bits because the default-queue slots are four bytes apart and the copy fills
      // a whole slot.
      const std::uint32_t queue = e.Queue;
      std::memcpy(settings->Settings + VOSK_TUPLE_SETTINGS_DEFAULT_QUEUES + 4 * protocol, &queue, sizeof queue);
      default_set[protocol] = true;
    }
    std::memcpy(&settings->Filters[i], &e, sizeof e);
  }
  settings->Settings[VARN_TUPLE_CLEAR_ALL_BYTE] = 1;
  return OxaSetTupleFilters(handle, settings, TRUE);
}

OXA_STATUS _VoskVarnSetupSkimmetFilters(VOSK_ADAPTER_NODE* node, std::uint32_t queue,
                                        VOSK_TXRX_PARAMETERS* parameters) {
  if (node == nullptr || parameters == nullptr) return OXA_INVALID_PARAMETER;
  OxaDebugPrint(VARN_DIAG_DEBUG_ENTRY, "Entering %s\n", "_VoskVarnSetupSkimmetFilters");
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  const std::uint32_t count = OxaGetFilterCount(handle, OXA_FILTER_KIND_SKIMMET);
  // Returned before the caller's parameters are changed. The value 1 also stands for a failed
  // installation below, while a failed allocation has its own status.
  if (count == 0) return 1;
  // Replaces any offload bits the caller had set rather than adding to them.
  parameters->EnableOffloads = kSkimmetOffload;
  const std::uint32_t bytes = count * static_cast<std::uint32_t>(sizeof(VARN_SKIMMET_ENTRY));
  auto* entries = static_cast<VARN_SKIMMET_ENTRY*>(OxaAllocateMemory(bytes, kSource, __LINE__));
  if (entries == nullptr) {
    OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, "Failed to allocate memory for Skimmet filters.\n");
    return OXA_STATUS_BUFFER_TOO_SMALL;
  }
  std::memset(entries, 0, bytes);
  // Filter 0 steers the tunnelled flow to the caller's queue; every other
  // filter is removed (its fields stay zero).
  VARN_SKIMMET_ENTRY& first = entries[0];
  first.FlowKind = kSkimmetFlowKind;
  first.TunnelByte = 0;
  first.TunnelWord = 0;
  first.TunnelDword = 0;
  // Only the low eight bits of the queue number are kept, so the caller's queue must be below 256.
  first.Queue = static_cast<std::uint8_t>(queue);
  first.Unused3 = 1;  // the entry's flag byte
  first.Action = 0;
  first.TunnelMode = kSkimmetTunnelMarker;
  for (std::uint32_t i = 1; i < count; ++i) entries[i].Action = 1;

  OXA_SKIMMET_SETTINGS settings;
  std::memset(&settings, 0, sizeof settings);
  settings.Filters = reinterpret_cast<OXA_SKIMMET_FLOW*>(entries);
  settings.PerfectMatchMode = 1;
  settings.ReinitializeTables = 1;
  settings.SelectionMode = 0;
  const OXA_STATUS installed = OxaSetSkimmetFilters(handle, &settings, 1);
  // The settings still point at this table, so it is freed only after the install call has
  // returned, whether that succeeded or not.
  OxaFreeMemory(entries, kSource, __LINE__);
  return installed == OXA_SUCCESS ? OXA_SUCCESS : 1;
}
