// The 10/100 family's diagnostics entry: the test-function table of a 10/100
// node and the family's small slot routines (default loopback mode, modem and
// PHY-state checks, EEPROM test, test counters, octet and packet counters,
// family context, default link settings and the list of supported tests).
#include "sdk/oxa/adapters/module1/pernik_d.h"

#include <cstring>

#include "diagnostics/src/voskapi_hooks.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskdiag_engine.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "diagnostics/src/voskdiag_registers.h"
#include "diagnostics/src/voskdiag_responder.h"
#include "sdk/oxa/adapters/module0/tolva_cable.h"
#include "sdk/oxa/adapters/module1/pernik_i.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// Connects the 10/100 family to the diagnostics engine by filling a node's slot table with test
// routines. The fill routine is registered with the module hooks at program start; once it has run
// on a node, tests are reached through that node's slots. Some slots get shared generic routines
// and others the family's own, while the cable slots depend on the MAC type. The small routines
// here work on the node's LoopbackMode, FamilyContext and Statistics, and take byte and packet
// counts from the family's adapter record.
constexpr const char kSource[] = "pernik_d.cpp";

// These three values are what node->LoopbackMode holds; _VoskPernikSelectDefaultLoopbackMode
// chooses among them.
constexpr std::uint32_t kMacLoopback = 1;
constexpr std::uint32_t kPhyLoopback = 2;
constexpr std::uint32_t kTcvrLoopback = 3;

// Positions in the 184-byte statistics record (u64 counters).
constexpr std::uint32_t kTransmitGoodFrames = 0;
// Positions count 8-byte values, so 9 is byte offset 72. The 184-byte record has room for 23
// counters, which makes 22 the highest valid position.
constexpr std::uint32_t kReceiveGoodFrames = 9;
constexpr std::uint32_t kReceiveCrcErrors = 10;
constexpr std::uint32_t kReceiveOverruns = 13;

// NVM word 0x0A bit 0: a modem is on the board.
constexpr std::uint32_t kModemWord = 0x0A;
constexpr std::uint16_t kModemPresent = 0x1;

// General status byte: link and speed state in bits 5:4.
constexpr std::uint32_t kGeneralStatus = 0x1D;

// MAC types with the register-driven cable routines.
constexpr std::uint64_t kMacCableFirst = 0x1000F;
constexpr std::uint64_t kMacCableSecond = 0x10010;

std::uint64_t MacType(const VOSK_ADAPTER_NODE* node) { return OxaGetMacType(node->AdapterHandle); }

// Callers test the result for null before reading counters through it.
const PERNIK_ADAPTER* Family(const VOSK_ADAPTER_NODE* node) {
  return static_cast<const PERNIK_ADAPTER*>(OxaGetFamilyAdapterStructure(node->AdapterHandle));
}

// Registered with the module hooks when the program starts.
const bool kAttachRegistered = (_VoskSetFamilyAttach(1, _VoskPernikFillTestFunctionTable), true);

}  // namespace

// Fills the slots of one node; the node's adapter handle must already be set, because the MAC type
// is read through it. Naming kAttachRegistered here merely counts as a use of the constant, whose
// initialiser does the registration.
OXA_STATUS _VoskPernikFillTestFunctionTable(VOSK_ADAPTER_NODE* node) {
  (void)kAttachRegistered;
  const std::uint64_t m = MacType(node);
  VoskSetSlot<VOSK_SLOT_TestPhyLoopback>(node, _VoskPernikTestPhyLoopback);
  VoskSetSlot<VOSK_SLOT_TestMacLoopback>(node, _VoskPernikTestMacLoopback);
  VoskSetSlot<VOSK_SLOT_SelectDefaultLoopbackMode>(node, _VoskPernikSelectDefaultLoopbackMode);
  VoskSetSlot<VOSK_SLOT_TestAdapterRegisters>(node, _VoskPernikTestAdapterRegisters);
  VoskSetSlot<VOSK_SLOT_TestAdapterInterrupt>(node, _VoskPernikTestAdapterInterrupt);
  VoskSetSlot<VOSK_SLOT_UpdateThroughput>(node, _VoskGenericUpdateThroughput);
  VoskSetSlot<VOSK_SLOT_TestLink>(node, _VoskGenericTestLink);
  VoskSetSlot<VOSK_SLOT_TestSender>(node, _VoskGenericTestSender);
  VoskSetSlot<VOSK_SLOT_TestTransmit>(node, _VoskGenericTestTransmit);
  VoskSetSlot<VOSK_SLOT_TestReceive>(node, _VoskGenericTestReceive);
  VoskSetSlot<VOSK_SLOT_TestFixedSpeedTransmit>(node, _VoskGenericTestFixedSpeedTransmit);
  VoskSetSlot<VOSK_SLOT_TestFixedSpeedReceive>(node, _VoskGenericTestFixedSpeedReceive);
  VoskSetSlot<VOSK_SLOT_TestTransmitAndReceive>(node, _VoskGenericTestTransmitAndReceive);
  // The plain and the extended preconfigured slot share one routine, so a change to it affects
  // both.
  VoskSetSlot<VOSK_SLOT_PreconfiguredLoopbackTest>(node, _VoskPernikPreconfiguredLoopbackTest);
  VoskSetSlot<VOSK_SLOT_PreconfiguredExtendedLoopbackTest>(node, _VoskPernikPreconfiguredLoopbackTest);
  VoskSetSlot<VOSK_SLOT_GetHardwareStatistics>(node, _VoskPernikGetTestCounters);
  VoskSetSlot<VOSK_SLOT_TransmitSamePacket>(node, _VoskTransmit);
  VoskSetSlot<VOSK_SLOT_TestModem>(node, _VoskPernikTestModem);
  VoskSetSlot<VOSK_SLOT_TestTransmitAndReceiveLockStep>(node, _VoskGenericTestTransmitAndReceiveLockStep);
  VoskSetSlot<VOSK_SLOT_TestResponder>(node, _VoskGenericTestResponder);
  VoskSetSlot<VOSK_SLOT_TestEeprom>(node, _VoskPernikTestEeprom);
  VoskSetSlot<VOSK_SLOT_GetReceiveByteCount>(node, _VoskPernikGetReceiveCounter);
  VoskSetSlot<VOSK_SLOT_GetTransmitByteCount>(node, _VoskPernikGetTransmitCounter);
  VoskSetSlot<VOSK_SLOT_GetSupportedTests>(node, _VoskPernikGetSupportedTests);
  VoskSetSlot<VOSK_SLOT_IsLinkModeActive>(node, _VoskPernikCheckPhyState);
  // On other MAC types the two cable slots are not touched. _VoskPernikGetSupportedTests uses the
  // same condition to list test 13, so the two have to be changed together.
  if (m == kMacCableFirst || m == kMacCableSecond) {
    VoskSetSlot<VOSK_SLOT_GetCableQuality>(node, _VoskFastEthernetGetCableQuality);
    VoskSetSlot<VOSK_SLOT_TdrTest>(node, _VoskFastEthernetTestTdr);
  }
  VoskSetSlot<VOSK_SLOT_Loopback>(node, _VoskPernikLoopback);
  VoskSetSlot<VOSK_SLOT_ExternalLoopbackTest>(node, _VoskPernikExternalLoopbackTest);
  VoskSetSlot<VOSK_SLOT_TransmitAndReceiveSamePacket>(node, _VoskTransmitAndReceiveLoop);
  VoskSetSlot<VOSK_SLOT_CreateFamilyContext>(node, _VoskPernikAllocateFamilyContext);
  VoskSetSlot<VOSK_SLOT_GetDefaultLinkSettings>(node, _VoskPernikGetDefaultLinkSettings);
  VoskSetSlot<VOSK_SLOT_UpdateSentPacketCount>(node, _VoskPernikUpdatePacketCounters);
  return OXA_SUCCESS;
}

// A PHY id that cannot be read counts as having PHY loopback, so a copper adapter then gets the
// PHY mode by default.
bool _VoskPernikHasNoPhyLoopback(VOSK_ADAPTER_NODE* node) {
  std::uint32_t id = 0;
  if (OxaGetPhyId(node->AdapterHandle, &id) != OXA_SUCCESS) return false;
  return id == PERNIK_DIAG_PHY_ID_NO_LOOPBACK_FIRST || id == PERNIK_DIAG_PHY_ID_NO_LOOPBACK_SECOND;
}

OXA_STATUS _VoskPernikSelectDefaultLoopbackMode(VOSK_ADAPTER_NODE* node, std::uint32_t init_flags) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  // The sign test looks at bit 31 of the flags: 0x80000000 turns negative and a mode is chosen,
  // while 0x00000001 leaves LoopbackMode as it was and still reports success.
  if (static_cast<std::int32_t>(init_flags) >= 0) return OXA_SUCCESS;
  // The media type is asked first, so an adapter that is not copper gets transceiver loopback
  // whatever its PHY id is.
  if (OxaGetMediaType(node->AdapterHandle) != OXA_MEDIA_TYPE_COPPER) {
    node->LoopbackMode = kTcvrLoopback;
  } else if (_VoskPernikHasNoPhyLoopback(node)) {
    node->LoopbackMode = kMacLoopback;
  } else {
    node->LoopbackMode = kPhyLoopback;
  }
  return OXA_SUCCESS;
}

// A failed EEPROM read gives the same answer as a clear modem bit: no modem.
OXA_STATUS _VoskPernikTestModem(VOSK_ADAPTER_NODE* node) {
  std::uint16_t word = 0;
  if (OxaReadEeprom16(node->AdapterHandle, kModemWord, &word) == OXA_SUCCESS && (word & kModemPresent) != 0)
    return OXA_SUCCESS;
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x800D, "Adapter has no modem");
}

// The result is TRUE or FALSE carried in the status type, not a success code. Only state codes 1
// and 3 are known; others give FALSE.
OXA_STATUS _VoskPernikCheckPhyState(VOSK_ADAPTER_NODE* node, std::uint32_t state_code) {
  std::uint8_t status = 0;
  (void)OxaReadMacRegister8(node->AdapterHandle, kGeneralStatus, &status);
  // A status byte of 0x20 gives state 2, which matches code 1, and 0x30 gives state 3, which
  // matches code 3.
  const std::uint32_t state = (status >> 4) & 0x3;
  if (state_code == 1) return state == 2 ? TRUE : FALSE;
  if (state_code == 3) return state == 3 ? TRUE : FALSE;
  return FALSE;
}

OXA_STATUS _VoskPernikTestEeprom(VOSK_ADAPTER_NODE* node) {
  std::uint32_t words = 0;
  (void)OxaGetEepromSize(node->AdapterHandle, &words);
  // The generic test is given one less than the reported word count, so 64 words become 63.
  return _VoskGenericTestEeprom(&node->AdapterHandle, static_cast<std::uint16_t>(words - 1));
}

// Reads the whole statistics record into a temporary buffer and passes on three receive counters.
// The counters are stored even when the read reports an error, so the returned status decides
// whether they mean anything.
OXA_STATUS _VoskPernikGetTestCounters(VOSK_ADAPTER_NODE* node, VOSK_IEEE_STATISTICS* counters) {
  auto* record = static_cast<std::uint64_t*>(OxaAllocateMemory(PERNIK_DIAG_CONTEXT_BYTES, kSource, __LINE__));
  if (record == nullptr)
    return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x2013, "Resource allocation failed");
  // Zeroed so that a counter the read does not fill in comes out as 0 instead of stale memory.
  std::memset(record, 0, PERNIK_DIAG_CONTEXT_BYTES);
  const OXA_STATUS status = OxaGetAdapterStatistics(node->AdapterHandle, record, PERNIK_DIAG_CONTEXT_BYTES);
  counters->Counters[0] = record[kReceiveGoodFrames];
  counters->Counters[1] = record[kReceiveCrcErrors];
  counters->Counters[2] = record[kReceiveOverruns];
  OxaFreeMemory(record, kSource, __LINE__);
  return status;
}

// Takes the byte total from the family's software statistics without refreshing them first. With
// no family record it returns 1 and leaves *value untouched; the receive counterpart does the
// same.
OXA_STATUS _VoskPernikGetTransmitCounter(VOSK_ADAPTER_NODE* node, std::uint64_t* value) {
  const PERNIK_ADAPTER* family = Family(node);
  if (family == nullptr) return 1;
  *value = family->Statistics.Counter[PERNIK_STAT_TX_BYTES];
  return OXA_SUCCESS;
}

OXA_STATUS _VoskPernikGetReceiveCounter(VOSK_ADAPTER_NODE* node, std::uint64_t* value) {
  const PERNIK_ADAPTER* family = Family(node);
  if (family == nullptr) return 1;
  *value = family->Statistics.Counter[PERNIK_STAT_RX_BYTES];
  return OXA_SUCCESS;
}

// The refresh has to come before the read, or PacketsSent would show the totals of the previous
// update.
OXA_STATUS _VoskPernikUpdatePacketCounters(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters) {
  (void)parameters;
  (void)OxaUpdatePacketCounters(node->AdapterHandle, TRUE, FALSE);
  const PERNIK_ADAPTER* family = Family(node);
  // The total is assigned, not added, so repeated calls do not count packets twice. Without a
  // family record the old value stays.
  if (family != nullptr) node->Statistics.PacketsSent = family->Statistics.Counter[kTransmitGoodFrames];
  return OXA_SUCCESS;
}

// FamilyContext is freed before it is replaced, so it must never hold an uninitialised value on
// the first call.
OXA_STATUS _VoskPernikAllocateFamilyContext(VOSK_ADAPTER_NODE* node) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  // A context of an earlier initialisation is given back first.
  OxaFreeMemory(node->FamilyContext, kSource, __LINE__);
  node->FamilyContext = OxaAllocateMemory(PERNIK_DIAG_CONTEXT_BYTES, kSource, __LINE__);
  if (node->FamilyContext != nullptr) std::memset(node->FamilyContext, 0, PERNIK_DIAG_CONTEXT_BYTES);
  return OXA_SUCCESS;
}

// Gives the same settings for every node. The structure is cleared first, so fields not named
// below are zero.
OXA_STATUS _VoskPernikGetDefaultLinkSettings(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings) {
  (void)node;
  std::memset(settings, 0, sizeof *settings);
  settings->Size = sizeof *settings;
  settings->AutoNegotiation = 1;
  settings->AdvertisedSpeedDuplex = 15;
  settings->FlowControl = 1;
  settings->ForcedSpeedDuplex = 0;
  settings->LoopbackMode = 0;
  return OXA_SUCCESS;
}

// Reports the test ids in ids and their number in *count, which on entry holds the capacity of
// ids. With a null ids the capacity is taken as 0, so the call yields the needed count together
// with the not-enough-space code.
OXA_STATUS _VoskPernikGetSupportedTests(VOSK_ADAPTER_NODE* node, std::uint32_t* count, std::uint32_t* ids) {
  if (node == nullptr || count == nullptr) return OXA_INVALID_PARAMETER;
  VoskTestIdList list{ids, ids != nullptr ? *count : 0, 0};
  // These eight ids plus 15 and 8 below are always listed. Flash adds 63 and the cable MAC types
  // add 13, so the total runs from 10 to 12.
  for (std::uint32_t id : {1u, 3u, 4u, 12u, 6u, 5u, 18u, 11u}) list.Add(id);
  OXA_FLASH_INFO flash{};
  // The flash test is listed only when the flash information can be read and carries a non-zero
  // address.
  if (OxaGetFlashInfoStructure(node->AdapterHandle, &flash) == OXA_SUCCESS && flash.FlashAddress != 0) list.Add(63);
  list.Add(15);
  list.Add(8);
  const std::uint64_t m = MacType(node);
  if (m == kMacCableFirst || m == kMacCableSecond) list.Add(13);
  *count = list.count;
  // The comparison relies on Add counting ids beyond the capacity. An adapter with flash but no
  // cable test needs 11 entries, so a capacity of 10 fails here and *count tells the caller to
  // retry with 11.
  return list.count > list.capacity
             ? OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x0002, "Not enough space")
             : OXA_SUCCESS;
}
