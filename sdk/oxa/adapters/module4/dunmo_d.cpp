// The module-4 family's diagnostics entry: the test-function table of a
// module-4 node, the family's small slot routines, its EEPROM test (the
// section-2 checksum, then the five section signatures) and the lane-status
// check of the port's SerDes.
#include "sdk/oxa/adapters/module4/dunmo_d.h"

#include "diagnostics/src/voskapi_hooks.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskdiag_blast.h"
#include "diagnostics/src/voskdiag_engine.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "diagnostics/src/voskdiag_responder.h"
#include "sdk/oxa/adapters/module4/dunmo_d_traffic.h"
#include "sdk/oxa/adapters/module4/dunmo_i.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

constexpr const char kSource[] = "dunmo_d.cpp";
constexpr std::uint32_t kPhyLoopbackMode = 2;
constexpr std::uint32_t kExternalLoopbackMode = 4;
// Test number 6 is also the first one _VoskDunmoGetSupportedTests adds for an adapter with
// Is10GbPhy set.
constexpr std::uint32_t kTestPhyLoopback = 6;
// Sections are numbered from 1, so the signature loop runs from 1 up to and including this value.
constexpr std::uint32_t kEepromSections = 5;
// Lane registers of port 0; the other port's are 0x200 higher.
constexpr std::uint32_t kLaneRegister = 0x280C;
constexpr std::uint32_t kLaneStatusRegister = 0x2800;
// One bit for each of four lanes, and the check needs all four set.
constexpr std::uint32_t kLanesUp = 0xF;
// Covers bits 16 to 19 and bits 24 to 27, two groups of four that must all be set together.
constexpr std::uint32_t kLanesAligned = 0x0F0F0000;

OXA_STATUS EepromTestFailed() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x8006, "EEPROM test failed");
}

// Gives null for a null node and otherwise passes on what the lookup returns, so callers test the
// result before reading adapter fields.
const DUNMO_ADAPTER* Family(const VOSK_ADAPTER_NODE* node) {
  return node != nullptr ? _OxaDunmoAdapter(node->AdapterHandle) : nullptr;
}

// Registered with the module hooks when the program starts.
const bool kAttachRegistered = (_VoskSetFamilyAttach(4, _VoskDunmoInstallTests), true);

}  // namespace

// Fills the node's slots with a mix of shared generic routines and this family's own. The node is
// dereferenced here, so it must not be null.
OXA_STATUS _VoskDunmoInstallTests(VOSK_ADAPTER_NODE* node) {
  (void)kAttachRegistered;
  OxaDebugPrint(DUNMO_DIAG_DEBUG_ENTRY, "Entering %s\n", __func__);
  VoskSetSlot<VOSK_SLOT_TestSender>(node, _VoskGenericTestSender);
  VoskSetSlot<VOSK_SLOT_TestTransmit>(node, _VoskGenericTestTransmit);
  VoskSetSlot<VOSK_SLOT_TestCustomBlastTransmit>(node, _VoskGenericTestCustomBlastTransmit);
  VoskSetSlot<VOSK_SLOT_TestReceive>(node, _VoskGenericTestReceive);
  VoskSetSlot<VOSK_SLOT_TestFixedSpeedTransmit>(node, _VoskGenericTestFixedSpeedTransmit);
  VoskSetSlot<VOSK_SLOT_TestFixedSpeedReceive>(node, _VoskGenericTestFixedSpeedReceive);
  VoskSetSlot<VOSK_SLOT_TestTransmitAndReceive>(node, _VoskGenericTestTransmitAndReceive);
  VoskSetSlot<VOSK_SLOT_TestEeprom>(node, _VoskDunmoTestEeprom);
  VoskSetSlot<VOSK_SLOT_UpdateThroughput>(node, _VoskGenericUpdateThroughput);
  VoskSetSlot<VOSK_SLOT_TestTransmitAndReceiveUntilStopped>(node, _VoskGenericTestTransmitAndReceiveUntilStopped);
  VoskSetSlot<VOSK_SLOT_TestTransmitAndReceiveLockStep>(node, _VoskGenericTestTransmitAndReceiveLockStep);
  VoskSetSlot<VOSK_SLOT_TestResponder>(node, _VoskGenericTestResponder);
  VoskSetSlot<VOSK_SLOT_GetSupportedTests>(node, _VoskDunmoGetSupportedTests);
  VoskSetSlot<VOSK_SLOT_PreconfiguredLoopbackTest>(node, _VoskDunmoPreconfiguredLoopback);
  // Installed only when bit 31 of InitFlags is set; otherwise this function leaves the slot as it
  // found it.
  if ((node->InitFlags & 0x80000000u) != 0) VoskSetSlot<VOSK_SLOT_TestPhyLoopback>(node, _VoskDunmoTestPhyLoopback);
  VoskSetSlot<VOSK_SLOT_ExternalLoopbackTest>(node, _VoskDunmoExternalLoopbackTest);
  VoskSetSlot<VOSK_SLOT_Loopback>(node, _VoskDunmoLoopback);
  VoskSetSlot<VOSK_SLOT_TransmitAndReceiveSamePacket>(node, _VoskDunmoTransmitAndReceiveSamePacket);
  VoskSetSlot<VOSK_SLOT_TransmitSamePacket>(node, _VoskGenericTransmitSamePacket);
  VoskSetSlot<VOSK_SLOT_SelectDefaultLoopbackMode>(node, _VoskDunmoSelectDefaultLoopbackMode);
  VoskSetSlot<VOSK_SLOT_CreateFamilyContext>(node, _VoskDunmoAllocateFamilyContext);
  VoskSetSlot<VOSK_SLOT_UpdateSentPacketCount>(node, _VoskDunmoUpdatePacketCounters);
  VoskSetSlot<VOSK_SLOT_GetReceiveByteCount>(node, _VoskDunmoGetReceiveCounter);
  VoskSetSlot<VOSK_SLOT_GetTransmitByteCount>(node, _VoskDunmoGetTransmitCounter);
  return OXA_SUCCESS;
}

OXA_STATUS _VoskDunmoAllocateFamilyContext(VOSK_ADAPTER_NODE* node) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  // A failed allocation leaves the context null; nothing here reads it.
  node->FamilyContext = OxaAllocateMemory(DUNMO_DIAG_CONTEXT_BYTES, kSource, __LINE__);
  return OXA_SUCCESS;
}

OXA_STATUS _VoskDunmoSelectDefaultLoopbackMode(VOSK_ADAPTER_NODE* node, std::uint32_t init_flags) {
  // The cast turns bit 31 into the sign, so 0x7FFFFFFF returns here with LoopbackMode untouched,
  // while 0x80000000 is negative and goes on to choose a mode.
  if (static_cast<std::int32_t>(init_flags) >= 0) return OXA_SUCCESS;
  // PHY loopback (2) is preferred; external loopback (4) is the fallback when test 6 is not
  // supported.
  node->LoopbackMode = VoskIsTestSupported(node, kTestPhyLoopback) ? kPhyLoopbackMode : kExternalLoopbackMode;
  return OXA_SUCCESS;
}

OXA_STATUS _VoskDunmoUpdatePacketCounters(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters) {
  (void)parameters;
  (void)OxaUpdatePacketCounters(node->AdapterHandle, 1, 0);
  // The counters are refreshed before this read, and the refresh result is ignored, so a failed
  // refresh still reports whatever the adapter structure holds.
  const DUNMO_ADAPTER* dunmo = Family(node);
  // The adapter's total replaces PacketsSent instead of being added to it, so repeated calls do
  // not count packets twice. Without a family adapter the old value stays.
  if (dunmo != nullptr) node->Statistics.PacketsSent = dunmo->Statistics.Counter[DUNMO_DIAG_TRANSMITTED_PACKETS];
  return OXA_SUCCESS;
}

// Reads the stored counter without refreshing it, so the value is as recent as the last statistics
// update. A missing family adapter gives 0 and still reports success.
OXA_STATUS _VoskDunmoGetReceiveCounter(VOSK_ADAPTER_NODE* node, std::uint64_t* value) {
  const DUNMO_ADAPTER* dunmo = Family(node);
  *value = dunmo != nullptr ? dunmo->Statistics.Counter[DUNMO_DIAG_RECEIVED_OCTETS] : 0;
  return OXA_SUCCESS;
}

// Works like the receive counter: no refresh, and 0 with success when there is no family adapter.
OXA_STATUS _VoskDunmoGetTransmitCounter(VOSK_ADAPTER_NODE* node, std::uint64_t* value) {
  const DUNMO_ADAPTER* dunmo = Family(node);
  *value = dunmo != nullptr ? dunmo->Statistics.Counter[DUNMO_DIAG_TRANSMITTED_OCTETS] : 0;
  return OXA_SUCCESS;
}

// On entry count holds the capacity of ids, and on return the number of tests. For example, a 10Gb
// PHY with PhyType other than 1 and a readable non-empty flash yields 6, 17, 63, 1 and 12; with
// room for 3, the caller gets a count of 5 and OXA_STATUS_BUFFER_TOO_SMALL.
OXA_STATUS _VoskDunmoGetSupportedTests(VOSK_ADAPTER_NODE* node, std::uint32_t* count, std::uint32_t* ids) {
  if (node == nullptr || count == nullptr) return OXA_INVALID_PARAMETER;
  // With null ids the capacity is 0 and the incoming count is not read, so a caller can ask for
  // the size first.
  VoskTestIdList list{ids, ids != nullptr ? *count : 0, 0};
  const DUNMO_ADAPTER* dunmo = Family(node);
  if (dunmo != nullptr && dunmo->Is10GbPhy) {
    list.Add(6);
    list.Add(17);
  }
  // Tested separately from Is10GbPhy, so an adapter can offer 8 with or without 6 and 17.
  if (dunmo != nullptr && dunmo->PhyType == 1) list.Add(8);
  OXA_FLASH_INFO flash{};
  // A failed flash query or a zero size just leaves 63 out; it does not fail the call.
  if (OxaGetFlashInfoStructure(node->AdapterHandle, &flash) == OXA_SUCCESS && flash.FlashSize != 0) list.Add(63);
  // Tests 1 and 12 have no condition, so the list is never empty, even without a family adapter.
  list.Add(1);
  list.Add(12);
  *count = list.count;
  // The count has already been stored at this point, so the caller learns the needed size even
  // when the buffer was too small.
  return list.count > list.capacity ? OXA_STATUS_BUFFER_TOO_SMALL : OXA_SUCCESS;
}

OXA_STATUS _VoskDunmoTestEeprom(VOSK_ADAPTER_NODE* node) {
  OxaDebugPrint(DUNMO_DIAG_DEBUG_ENTRY, "Entering %s\n", __func__);
  // Checksum and signature failures both return this one code; the lower-level status is dropped,
  // and only the debug output tells the two apart.
  const OXA_STATUS failed = EepromTestFailed();
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  OxaDebugPrint(DUNMO_DIAG_DEBUG_PROGRESS, "Verifying EEPROM Checksum\n");
  if (_OxaDunmoVerifyEepromChecksum(handle) != OXA_SUCCESS) return failed;
  OxaDebugPrint(DUNMO_DIAG_DEBUG_PROGRESS, "EEPROM Checksum check passed\n");
  OxaDebugPrint(DUNMO_DIAG_DEBUG_PROGRESS, "Validating EEPROM signature\n");
  // Runs only after the checksum has passed, and the first bad section ends the test, so later
  // sections are not checked.
  for (std::uint32_t section = 1; section <= kEepromSections; ++section) {
    if (_OxaDunmoVerifyEepromSignature(handle, section) != OXA_SUCCESS) {
      OxaDebugPrint(DUNMO_DIAG_DEBUG_FAILURE, "EEPROM Signature check failed\n");
      return failed;
    }
  }
  OxaDebugPrint(DUNMO_DIAG_DEBUG_PROGRESS, "EEPROM Signature check passed\n");
  return OXA_SUCCESS;
}

// FALSE covers a missing family adapter and a failed register read as well as lanes that are down,
// so it does not prove a link fault.
BOOLEAN _VoskDunmoCheckLaneStatus(VOSK_ADAPTER_NODE* node) {
  const DUNMO_ADAPTER* dunmo = Family(node);
  if (dunmo == nullptr) return FALSE;
  // Any non-zero port number selects the second register set: the lane register becomes 0x2A0C and
  // the status register 0x2A00.
  const std::uint32_t port = dunmo->PortNumber == 0 ? 0 : 0x200;
  std::uint32_t lanes = 0;
  if (OxaReadIndirectRegister(node->AdapterHandle, kLaneRegister + port, &lanes) != OXA_SUCCESS) return FALSE;
  // Other bits are masked off; a low nibble of 0x7 means one lane is missing, and the status
  // register is then not read.
  if ((lanes & kLanesUp) != kLanesUp) return FALSE;
  std::uint32_t status = 0;
  if (OxaReadIndirectRegister(node->AdapterHandle, kLaneStatusRegister + port, &status) != OXA_SUCCESS) return FALSE;
  // Comparing with the whole mask demands every bit: 0x0F0E0000 gives FALSE, while 0x1F0F0001
  // gives TRUE because its extra bits are ignored.
  return (status & kLanesAligned) == kLanesAligned ? TRUE : FALSE;
}
