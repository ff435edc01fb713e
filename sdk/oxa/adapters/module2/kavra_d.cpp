// The first 10G family's diagnostics entry: the test-function table of a
// first-10G node and the family's small slot routines (default loopback mode
// and link settings, the family context, octet and packet counters, the test
// counters and the list of supported tests).
#include "sdk/oxa/adapters/module2/kavra_d.h"

#include <cstring>

#include "diagnostics/src/voskapi_hooks.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskdiag_blast.h"
#include "diagnostics/src/voskdiag_engine.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "diagnostics/src/voskdiag_responder.h"
#include "sdk/oxa/adapters/module2/kavra_i.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// Supplies the diagnostics routines of one adapter family and installs them in a node's function
// table, next to generic routines shared with other code. The fill routine is registered under
// family number 2 during static initialization and later sets the slots of the node it is given.
// The byte-count slots read statistics into the node's family context, so the slot that allocates
// it has to run before they can report anything but zero. The test counters use a temporary buffer
// in a second, longer layout, which is indexed differently.
constexpr const char kSource[] = "kavra_d.cpp";
constexpr std::uint32_t kMacLoopback = 1;

// Statistics registers the slots read.
constexpr std::uint32_t kReceivedOctets = 0x2008;     // with 0x200C its high half
constexpr std::uint32_t kRegisterBeforeCrc = 0x2060;  // the CRC errors are the field after it
constexpr std::uint32_t kMissedPackets = 0x2080;
constexpr std::uint32_t kTransmittedPackets = 0x2100;
constexpr std::uint32_t kTransmittedOctets = 0x2140;  // with 0x2144 its high half

// Index of a statistics register in register order (the 480-byte form).
std::uint32_t RegisterIndex(std::uint32_t reg) {
  for (std::uint32_t i = 0; i < PRASK_STAT_REGISTERS; ++i)
    if (prask_stat_register(i) == reg) return i;
  // Not found gives an index one past the last register, so only registers known to be in the
  // table may be passed.
  return PRASK_STAT_REGISTERS;
}

// Index of a statistics register's counter in the 336-byte form.
std::uint32_t CounterIndex(std::uint32_t reg) { return prask_stat_counter(RegisterIndex(reg), nullptr); }

// One counter of the 336-byte form, read fresh into the family context.
OXA_STATUS ContextCounter(VOSK_ADAPTER_NODE* node, std::uint32_t reg, std::uint64_t* value) {
  // The context is a scratch buffer shared by the byte-count slots: each call refreshes all of it
  // and picks out one value. Its size, 336 bytes, also selects the layout, which is why the index
  // must come from CounterIndex and not from RegisterIndex.
  if (node == nullptr || value == nullptr) return OXA_INVALID_PARAMETER;
  auto* context = static_cast<std::uint64_t*>(node->FamilyContext);
  *value = 0;
  // A node without a context is not an error: the caller gets success and a count of 0.
  if (context == nullptr) return OXA_SUCCESS;
  (void)OxaGetAdapterStatistics(node->AdapterHandle, context, KAVRA_DIAG_CONTEXT_BYTES);
  *value = context[CounterIndex(reg)];
  // The status of the refresh is not passed on; success here means that the arguments were valid.
  return OXA_SUCCESS;
}

// Registered with the module hooks when the program starts.
const bool kAttachRegistered = (_VoskSetFamilyAttach(2, _VoskKavraFillTestFunctionTable), true);

}  // namespace

// Columns are offset, read mask, write mask, count. For the row at 0x0120, a pattern of 0x5A5A5A5A
// is written as 0x000A5A5A and expected back as 0x000A5A00, since the low seven bits are not
// compared. A count of 128 covers consecutive registers: the row at 0x0200 runs up to 0x03FC, just
// below the next row's 0x0400.
const KAVRA_DIAG_PATTERN_ROW kKavraDiagPatternTable[KAVRA_DIAG_PATTERN_ROWS] = {
    {0x0138, 0x0000FFFF, 0xFFFFFFFF, 1},   {0x0118, 0xFFFFFFF0, 0xFFFFFFFF, 1},
    {0x011C, 0xFFFFFFFF, 0xFFFFFFFF, 1},   {0x0120, 0x000FFF80, 0x000FFFFF, 1},
    {0x0128, 0x0000FFFF, 0x0000FFFF, 1},   {0x0130, 0x0000FFFF, 0x0000FFFF, 1},
    {0x0200, 0xFFFFFFFF, 0xFFFFFFFF, 128}, {0x0400, 0xFFFFFFFF, 0xFFFFFFFF, 128},
    {0x0110, 0x0000FFF8, 0x0000FFF8, 1},   {0x0108, 0x8000FFF8, 0x8000FFF8, 1},
    {0x0608, 0xFFFFFFF0, 0xFFFFFFFF, 1},   {0x060C, 0xFFFFFFFF, 0xFFFFFFFF, 1},
    {0x0610, 0x000FFF80, 0x000FFFFF, 1},   {0x0618, 0x0000FFFF, 0x0000FFFF, 1},
    {0x0620, 0x0000FFFF, 0x0000FFFF, 1},   {0x0628, 0x0000FFFF, 0x0000FFFF, 1},
    {0x0640, 0x0000FFFF, 0x0000FFFF, 1},
};

// Must run before any diagnostics slot of the node is called through the table. It cannot fail.
// Each slot constant is a template argument, so a routine is tied to its slot at compile time.
OXA_STATUS _VoskKavraFillTestFunctionTable(VOSK_ADAPTER_NODE* node) {
  (void)kAttachRegistered;
  VoskSetSlot<VOSK_SLOT_TestMacLoopback>(node, _VoskKavraTestMacLoopback);
  VoskSetSlot<VOSK_SLOT_TestAdapterInterrupt>(node, _VoskKavraTestAdapterInterrupt);
  VoskSetSlot<VOSK_SLOT_TestAdapterRegisters>(node, _VoskKavraTestAdapterRegisters);
  VoskSetSlot<VOSK_SLOT_UpdateThroughput>(node, _VoskGenericUpdateThroughput);
  VoskSetSlot<VOSK_SLOT_SelectDefaultLoopbackMode>(node, _VoskKavraSelectDefaultLoopbackMode);
  VoskSetSlot<VOSK_SLOT_TestEeprom>(node, _VoskKavraTestEeprom);
  VoskSetSlot<VOSK_SLOT_TestLink>(node, _VoskGenericTestLink);
  VoskSetSlot<VOSK_SLOT_TestSender>(node, _VoskGenericTestSender);
  VoskSetSlot<VOSK_SLOT_TestTransmit>(node, _VoskGenericTestTransmit);
  VoskSetSlot<VOSK_SLOT_TestReceive>(node, _VoskGenericTestReceive);
  VoskSetSlot<VOSK_SLOT_TestResponder>(node, _VoskGenericTestResponder);
  VoskSetSlot<VOSK_SLOT_TestTransmitAndReceive>(node, _VoskGenericTestTransmitAndReceive);
  VoskSetSlot<VOSK_SLOT_TestTransmitAndReceiveUntilStopped>(node, _VoskGenericTestTransmitAndReceiveUntilStopped);
  VoskSetSlot<VOSK_SLOT_TestTransmitAndReceiveLockStep>(node, _VoskGenericTestTransmitAndReceiveLockStep);
  // The two byte-count slots depend on the context made by the CreateFamilyContext slot set
  // further down; the order of the assignments here does not matter, the order of the later calls
  // does.
  VoskSetSlot<VOSK_SLOT_GetReceiveByteCount>(node, _VoskKavraGetReceiveCounter);
  VoskSetSlot<VOSK_SLOT_GetTransmitByteCount>(node, _VoskKavraGetTransmitCounter);
  VoskSetSlot<VOSK_SLOT_GetSupportedTests>(node, _VoskKavraGetSupportedTests);
  VoskSetSlot<VOSK_SLOT_Loopback>(node, _VoskKavraLoopback);
  VoskSetSlot<VOSK_SLOT_TransmitAndReceiveSamePacket>(node, _VoskGenericTransmitAndReceiveSamePacket);
  VoskSetSlot<VOSK_SLOT_TransmitSamePacket>(node, _VoskGenericTransmitSamePacket);
  VoskSetSlot<VOSK_SLOT_UpdateSentPacketCount>(node, _VoskKavraUpdatePacketCounters);
  VoskSetSlot<VOSK_SLOT_CreateFamilyContext>(node, _VoskKavraAllocateFamilyContext);
  VoskSetSlot<VOSK_SLOT_GetDefaultLinkSettings>(node, _VoskKavraGetDefaultLinkSettings);
  VoskSetSlot<VOSK_SLOT_GetHardwareStatistics>(node, _VoskKavraGetTestCounters);
  return OXA_SUCCESS;
}

// Always picks MAC loopback, whatever the flags say. The node must not be null.
OXA_STATUS _VoskKavraSelectDefaultLoopbackMode(VOSK_ADAPTER_NODE* node, std::uint32_t init_flags) {
  (void)init_flags;
  node->LoopbackMode = kMacLoopback;
  return OXA_SUCCESS;
}

// Can be called twice: first with a null ids to learn the count, then with an array of that size.
// Without flash the first call gives 6 and the buffer-too-small status.
OXA_STATUS _VoskKavraGetSupportedTests(VOSK_ADAPTER_NODE* node, std::uint32_t* count, std::uint32_t* ids) {
  if (node == nullptr || count == nullptr) return OXA_INVALID_PARAMETER;
  // *count is read as the capacity only when an array is given, so a pure size query may pass it
  // uninitialized.
  VoskTestIdList list{ids, ids != nullptr ? *count : 0, 0};
  for (std::uint32_t id : {1u, 3u, 4u, 12u, 5u, 11u}) list.Add(id);
  OXA_FLASH_INFO flash;
  std::memset(&flash, 0, sizeof flash);
  // Test 63 is offered only if the flash query succeeds and reports a nonzero address. It then
  // becomes the seventh id, so an array of 6 is too small on such an adapter.
  if (OxaGetFlashInfoStructure(node->AdapterHandle, &flash) == OXA_SUCCESS && flash.FlashAddress != 0) list.Add(63);
  *count = list.count;
  // The count runs on past the capacity, so on this failure *count already holds the size needed.
  return list.count > list.capacity ? OXA_STATUS_BUFFER_TOO_SMALL : OXA_SUCCESS;
}

// Returns octets, not packets; a null argument is refused by ContextCounter.
OXA_STATUS _VoskKavraGetTransmitCounter(VOSK_ADAPTER_NODE* node, std::uint64_t* value) {
  return ContextCounter(node, kTransmittedOctets, value);
}

OXA_STATUS _VoskKavraGetReceiveCounter(VOSK_ADAPTER_NODE* node, std::uint64_t* value) {
  return ContextCounter(node, kReceivedOctets, value);
}

// The counters are refreshed first, then the sent-packet total is taken from the hardware
// structure itself, so this slot works without a family context.
OXA_STATUS _VoskKavraUpdatePacketCounters(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters) {
  (void)parameters;
  (void)OxaUpdatePacketCounters(node->AdapterHandle, 1, 0);
  const PRASK_HW* hw = _OxaKavraHw(node->AdapterHandle);
  // stats_b has the same order as the 336-byte form, so CounterIndex applies. Without a hardware
  // structure the previous PacketsSent stays and the call still succeeds.
  if (hw != nullptr) node->Statistics.PacketsSent = hw->stats_b[CounterIndex(kTransmittedPackets)];
  return OXA_SUCCESS;
}

OXA_STATUS _VoskKavraAllocateFamilyContext(VOSK_ADAPTER_NODE* node) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  void* context = OxaAllocateMemory(KAVRA_DIAG_CONTEXT_BYTES, kSource, __LINE__);
  // Zeroed so that a counter reads 0 until a refresh has filled it.
  if (context != nullptr) std::memset(context, 0, KAVRA_DIAG_CONTEXT_BYTES);
  node->FamilyContext = context;
  // A failed allocation is also reported as success: the null context stored above makes the
  // byte-count slots return 0 instead of failing.
  return OXA_SUCCESS;
}

// Overwrites the whole structure, which must not be null. These defaults leave loopback off (0),
// unlike the loopback mode 1 that the node gets for its tests.
OXA_STATUS _VoskKavraGetDefaultLinkSettings(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings) {
  (void)node;
  std::memset(settings, 0, sizeof *settings);
  settings->Size = sizeof *settings;
  settings->AutoNegotiation = 1;
  settings->AdvertisedSpeedDuplex = KAVRA_ADVERTISED_10G;
  settings->FlowControl = 1;
  settings->ForcedSpeedDuplex = 0;
  settings->LoopbackMode = 0;
  return OXA_SUCCESS;
}

// Uses its own 480-byte buffer, leaving the family context untouched. This form is in register
// order, hence RegisterIndex without the counter mapping.
OXA_STATUS _VoskKavraGetTestCounters(VOSK_ADAPTER_NODE* node, VOSK_IEEE_STATISTICS* counters) {
  auto* s = static_cast<std::uint64_t*>(OxaAllocateMemory(KAVRA_DIAG_STATISTICS_BYTES, kSource, __LINE__));
  if (s == nullptr) return OXA_STATUS_RESOURCE_ALLOCATION_FAILED;
  std::memset(s, 0, KAVRA_DIAG_STATISTICS_BYTES);
  const OXA_STATUS status = OxaGetAdapterStatistics(node->AdapterHandle, s, KAVRA_DIAG_STATISTICS_BYTES);
  // The first counter is filled from the received-octets register.
  counters->Counters[0] = s[RegisterIndex(kReceivedOctets)];
  // The CRC count has no constant of its own; it is found as the entry directly after register
  // 0x2060, which holds only in register order.
  counters->Counters[1] = s[RegisterIndex(kRegisterBeforeCrc) + 1];
  counters->Counters[2] = s[RegisterIndex(kMissedPackets)];
  OxaFreeMemory(s, kSource, __LINE__);
  // The status is kept until the buffer is freed. The three counters are written even when the
  // statistics call failed, so the caller must check the status before using them.
  return status;
}
