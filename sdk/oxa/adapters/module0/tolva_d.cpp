// The 1G family's diagnostics entry: the test-function table of a 1G node,
// chosen by MAC type id, media, PHY type, offload capabilities and flash
// protection mode, and the family's small slot routines (firmware-interface
// test, counters, family context, default link settings, test link speed,
// test counters and the list of supported tests).
//
// Slots whose routines belong to the family's larger tests are left empty
// until those tests exist; the library answers 0xC86A0003 for them.
#include "sdk/oxa/adapters/module0/tolva_d.h"
#include "sdk/oxa/adapters/module0/tolva_d_checks.h"

#include <cstring>

#include "diagnostics/src/voskapi_hooks.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskdiag_bcn.h"
#include "diagnostics/src/voskdiag_blast.h"
#include "diagnostics/src/voskdiag_engine.h"
#include "diagnostics/src/voskdiag_eee.h"
#include "diagnostics/src/voskdiag_flash_security.h"
#include "diagnostics/src/voskdiag_ipsec.h"
#include "diagnostics/src/voskdiag_multiqueue.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "diagnostics/src/voskdiag_registers.h"
#include "diagnostics/src/voskdiag_responder.h"
#include "diagnostics/src/voskdiag_rss.h"
#include "diagnostics/src/voskdiag_rx_filters.h"
#include "diagnostics/src/voskdiag_rx_offload.h"
#include "diagnostics/src/voskdiag_sctp.h"
#include "diagnostics/src/voskdiag_timesync.h"
#include "diagnostics/src/voskdiag_vlan.h"
#include "diagnostics/src/voskdiag_wakeup.h"
#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/tolva_cable.h"
#include "sdk/oxa/adapters/module0/tolva_d_loopback.h"
#include "sdk/oxa/adapters/module0/tolva_d_qav.h"
#include "sdk/oxa/adapters/module0/tolva_flash.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/adapters/module0/tolva_i_led.h"
#include "sdk/oxa/adapters/module0/tolva_i_loopback.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicefilter_i.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Passed with __LINE__ to the free and allocate calls in _VoskTolvaAllocateFamilyContext.
constexpr const char kSource[] = "tolva_d.cpp";

// Positions in the 1G statistics block (u64 counters; 0 and 1 are the
// module's failure counts, k >= 2 the family record's Statistics[k - 2]).
constexpr std::uint32_t kCrcErrors = 0;              // 0x4000
constexpr std::uint32_t kMissedPackets = 4;          // 0x4010
// A position is not a register offset divided by four: 0x4010 happens to sit at 4, but 0x4074
// would give 29 and sits at 26. New positions must be taken from the block layout, not computed
// from the register.
constexpr std::uint32_t kGoodPacketsReceived = 26;   // 0x4074
// Read through FamilyCounter, so it lands on Statistics[38]; the transmit total at 41 lands on
// Statistics[39].
constexpr std::uint32_t kTotalOctetsReceived = 40;   // 0x40C0/0x40C4
constexpr std::uint32_t kTotalOctetsTransmitted = 41;  // 0x40C8/0x40CC

// Registers.
constexpr std::uint32_t kCtrl = 0x0;
constexpr std::uint32_t kHicr = 0x8F00;
constexpr std::uint32_t kHicrEnabled = 0x1;
// Cleared before a forced value is put in. The mask also covers the whole speed field 0x300, so an
// earlier speed cannot mix with the new one: 0x1841 plus 0x300 gives 0x1B41.
constexpr std::uint32_t kCtrlSpeedBits = 0x1B41;     // FD, SLU, speed 100, FRCSPD, FRCDPLX
constexpr std::uint32_t kCtrlForced10 = 0x1841;
constexpr std::uint32_t kCtrlForced100 = 0x1941;
constexpr std::uint32_t kPhyControl = 0;
// Bit 15 of the standard PHY control register. Both forced values below carry it, and the second
// write of _VoskTolvaSetTestLinkSpeed takes it out again.
constexpr std::uint16_t kPhyReset = 0x8000;
// Reset plus full duplex (0x0100), with the autonegotiation bit 0x1000 and the speed bits clear,
// which selects 10 Mb/s.
constexpr std::uint16_t kPhyForced10 = 0x8100;
// The 10 Mb/s value plus 0x2000, the bit that selects 100 Mb/s.
constexpr std::uint16_t kPhyForced100 = 0xA100;
constexpr std::uint32_t kPhySettleMs = 10;

// Link settings.
constexpr std::uint32_t kAdvertised = 0x2F;          // 10/100 half and full, 1000 full
// The common value 0x2F with bit 0x80 added; only ZORPA gets it, in
// _VoskTolvaGetDefaultLinkSettings.
constexpr std::uint32_t kAdvertisedZorpa = 0xAF;
constexpr std::uint32_t kForcedTopSpeed = 0x8000;
constexpr std::uint32_t kPhyLoopback = 2;

// Offload capability bits.
constexpr std::uint32_t kOffloadTimesyncModes = 0x8010000;

// Hardware MAC type of the wobra10 LAN (OXA id 52).
constexpr std::int32_t kHardwareWobra10 = 21;

// NVM word 0x10: both bits 0xC set on a QUINDLE-ready image.
constexpr std::uint32_t kQuindleWord = 0x10;
// Both bits must be set: a word of 0x1C qualifies, while 0x8 or 0x4 alone does not.
constexpr std::uint16_t kQuindleBits = 0xC;

// Flash protection mode in which the NVM cannot be tested.
constexpr std::uint32_t kFlashProtected = 2;

// Link-mode codes by name.
std::uint32_t LinkModeCode(std::uint32_t code, const char* name) { return OxaRegisterLinkModeName(code, name); }

// The routines below compare this id by range as well as by equality, so they depend on the
// numeric order of the TOLVA_OXA_MAC_* constants. A new id affects each >= and <= test it falls
// under.
std::uint64_t MacId(const VOSK_ADAPTER_NODE* node) { return OxaGetMacType(node->AdapterHandle); }

std::uint32_t Media(const VOSK_ADAPTER_NODE* node) { return OxaGetMediaType(node->AdapterHandle); }

// The block position k of the family record (null record: 0).
std::uint64_t FamilyCounter(const TOLVA_FAMILY_RECORD* family, std::uint32_t k) {
  // The record must not be null here, since each branch reads through it; both callers turn a null
  // record away first. Example: k = 40 skips the two failure counts and returns Statistics[38].
  if (k == 0) return family->FirstFailureCount;
  if (k == 1) return family->SecondFailureCount;
  return family->Statistics[k - 2];
}

// The answer of _VoskTolvaGetTestCounters when the node has no family context.
OXA_STATUS ResourceAllocationFailed() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x2013, "Resource allocation failed");
}
// The answer of _VoskTolvaGetSupportedTests when more ids apply than the caller's array can take.
OXA_STATUS NotEnoughSpace() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x0002, "Not enough space");
}

using IdList = VoskTestIdList;

// Registered with the module hooks when the program starts.
const bool kAttachRegistered = (_VoskSetFamilyAttach(0, _VoskTolvaFillTestFunctionTable), true);

}  // namespace

// Fills the node's slots by MAC id, media, PHY type and capabilities. The initialiser of
// kAttachRegistered hands this function to the module hooks during static initialisation. The node
// must already carry its adapter handle, because the adapter structure is read straight away.
// Where a condition fails, the slot is not written and keeps what it held before. Order matters
// for TestEeprom, which is set for all types first and emptied again at the end for parts that
// have no testable NVM.
OXA_STATUS _VoskTolvaFillTestFunctionTable(VOSK_ADAPTER_NODE* node) {
  (void)kAttachRegistered;
  OxaDebugPrint(TOLVA_DIAG_DEBUG_ENTRY, "Entering %s\n", __func__);
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  OXA_ADAPTER_STRUCTURE* adapter = OxaGetAdapterStructure(handle);
  const std::uint64_t m = MacId(node);
  // The media (read only for an adapter opened for transmit and receive)
  // and the PHY type choose the transceiver-loopback, cable and PHY power
  // slots, whose routines come with their tests; the PHY parameters are
  // made ready all the same.
  if ((adapter->InitFlags & TOLVA_INIT_TXRX) != 0) _OxaTolvaInitPhyParamsIfNeeded(adapter);

  // Rows 1-6: the loopbacks, the default loopback mode and the mailbox. The
  // media counts only for an adapter opened for transmit and receive.
  const std::uint32_t media = (adapter->InitFlags & TOLVA_INIT_TXRX) != 0 ? Media(node) : OXA_MEDIA_TYPE_UNKNOWN;
  // Slots without a condition around them are filled for every MAC type, so a routine placed there
  // has to cope with each type itself.
  VoskSetSlot<VOSK_SLOT_TestLoopback>(node, _VoskTolvaTestLoopback);                                    // 1
  VoskSetSlot<VOSK_SLOT_TestPhyLoopback>(node, _VoskTolvaTestPhyLoopback);                              // 2
  VoskSetSlot<VOSK_SLOT_SelectDefaultLoopbackMode>(node, _VoskTolvaSelectDefaultLoopbackMode);          // 3
  VoskSetSlot<VOSK_SLOT_TestIovMailbox>(node, _VoskTolvaTestIovMailbox);                                // 4
  if (media != OXA_MEDIA_TYPE_COPPER) {                                                                 // 5
    // An adapter opened without TOLVA_INIT_TXRX carries the unknown media type here, which is not
    // copper, so it gets this slot too. PLINDE is served by the PHY loopback routine instead of
    // the transceiver one.
    VoskSetSlot<VOSK_SLOT_TestTcvrLoopback>(
        node, m == TOLVA_OXA_MAC_PLINDE ? _VoskTolvaTestPhyLoopback : _VoskTolvaTestTcvrLoopback);
  }
  // SORVO is the one type left without this slot. The list of supported tests uses narrower rules
  // for its loopback ids, so a filled slot does not mean that a test is listed.
  if (m != TOLVA_OXA_MAC_SORVO) VoskSetSlot<VOSK_SLOT_TestMacLoopback>(node, _VoskTolvaTestMacLoopback);  // 6
  // The circuit-breaker test of rows 8 and 9 comes with its test.
  if (m >= TOLVA_OXA_MAC_HOSMI) {                                                                       // 7, 8
    // From HOSMI on, the register test compares reset values after a device reset and does not
    // write *failed_offset. Callers cannot rely on that output for these types.
    VoskSetSlot<VOSK_SLOT_TestAdapterRegisters>(node, _VoskHosmiTestAdapterRegisters);
    VoskSetSlot<VOSK_SLOT_TestCircuitBreaker>(node, _VoskTolvaTestCircuitBreaker);
  } else {
    // Below HOSMI, the pattern test is used, which does report the failing row's offset, or
    // 0xFFFFFFFF when every row passed.
    VoskSetSlot<VOSK_SLOT_TestAdapterRegisters>(node, _VoskTolvaTestAdapterRegisters);
  }
  // Gives the types of this range the routine that types from HOSMI on received above. A filled
  // slot does not promise the hardware block: the routine answers 0xC86B8014 where there is none.
  if (m >= TOLVA_OXA_MAC_WOBRA8 && m <= TOLVA_OXA_MAC_HINDRAK3)                                        // 9
    VoskSetSlot<VOSK_SLOT_TestCircuitBreaker>(node, _VoskTolvaTestCircuitBreaker);
  VoskSetSlot<VOSK_SLOT_TestAdapterInterrupt>(node, _VoskTolvaTestAdapterInterrupt);                    // 10
  VoskSetSlot<VOSK_SLOT_TestAdapterMsixInterrupts>(node, _VoskTolvaTestMsixInterrupts);                // 11
  VoskSetSlot<VOSK_SLOT_TestFifo>(node, _VoskGenericTestFifo);                                          // 12
  VoskSetSlot<VOSK_SLOT_UpdateThroughput>(node, _VoskGenericUpdateThroughput);                          // 13
  VoskSetSlot<VOSK_SLOT_TestLink>(node, _VoskGenericTestLink);
  VoskSetSlot<VOSK_SLOT_TestSender>(node, _VoskGenericTestSender);
  VoskSetSlot<VOSK_SLOT_TestTransmit>(node, _VoskGenericTestTransmit);
  VoskSetSlot<VOSK_SLOT_TestReceive>(node, _VoskGenericTestReceive);
  VoskSetSlot<VOSK_SLOT_TestFixedSpeedTransmit>(node, _VoskGenericTestFixedSpeedTransmit);
  VoskSetSlot<VOSK_SLOT_TestFixedSpeedReceive>(node, _VoskGenericTestFixedSpeedReceive);
  VoskSetSlot<VOSK_SLOT_TestTransmitAndReceive>(node, _VoskGenericTestTransmitAndReceive);
  VoskSetSlot<VOSK_SLOT_TestFirmwareInterface>(node, _VoskTolvaTestFirmwareInterface);                  // 14
  VoskSetSlot<VOSK_SLOT_PreconfiguredLoopbackTest>(node, _VoskTolvaPreconfiguredLoopbackTest);          // 15
  VoskSetSlot<VOSK_SLOT_PreconfiguredExtendedLoopbackTest>(node, _VoskTolvaPreconfiguredTsoLoopbackTest);
  VoskSetSlot<VOSK_SLOT_TestRxChecksumOffload>(node, _VoskGenericTestRxChecksumOffload);                // 16
  VoskSetSlot<VOSK_SLOT_ReceivePacket>(node, _VoskTolvaCheckRxChecksumOffload);
  VoskSetSlot<VOSK_SLOT_TestTxChecksumOffload>(node, _VoskGenericTestTxChecksumOffload);
  // An upper bound, unlike most MAC conditions here: types after GASPO do not get this slot.
  if (m <= TOLVA_OXA_MAC_GASPO) VoskSetSlot<VOSK_SLOT_TestPlaxen>(node, _VoskGenericTestPlaxen);        // 17
  VoskSetSlot<VOSK_SLOT_TestTavroth>(node, _VoskGenericTestTavroth);                                    // 18
  VoskSetSlot<VOSK_SLOT_TestIpSec>(node, _VoskGenericTestIpSec);
  VoskSetSlot<VOSK_SLOT_TestIpSecWithTso>(node, _VoskGenericTestIpSecWithTso);
  VoskSetSlot<VOSK_SLOT_TestDceArbiter>(node, _VoskGenericTestDceArbiter);
  VoskSetSlot<VOSK_SLOT_TestTimeSync>(node, _VoskGenericTestTimeSync);
  VoskSetSlot<VOSK_SLOT_TestTransmitAndReceiveUntilStopped>(node, _VoskGenericTestTransmitAndReceiveUntilStopped);
  VoskSetSlot<VOSK_SLOT_TestTransmitAndReceiveLockStep>(node, _VoskGenericTestTransmitAndReceiveLockStep);
  // The mask holds two bits, 0x8000000 and 0x10000, passed in one call, and the master and slave
  // slots are filled together or not at all.
  if (OxaIsOffloadSupported(handle, kOffloadTimesyncModes)) {                                           // 19
    VoskSetSlot<VOSK_SLOT_TestTimesyncMasterMode>(node, _VoskGenericTestTimesyncMasterMode);
    VoskSetSlot<VOSK_SLOT_TestTimesyncSlaveMode>(node, _VoskGenericTestTimesyncSlaveMode);
  }
  VoskSetSlot<VOSK_SLOT_TestResponder>(node, _VoskGenericTestResponder);                                // 20
  // Set for every type here and taken back in the last step of this function, so that step must
  // stay after this line.
  VoskSetSlot<VOSK_SLOT_TestEeprom>(node, _VoskTolvaTestEeprom);
  VoskSetSlot<VOSK_SLOT_GetReceiveByteCount>(node, _VoskTolvaGetReceiveCounter);                        // 21
  VoskSetSlot<VOSK_SLOT_GetTransmitByteCount>(node, _VoskTolvaGetTransmitCounter);
  VoskSetSlot<VOSK_SLOT_GetSupportedTests>(node, _VoskTolvaGetSupportedTests);
  VoskSetSlot<VOSK_SLOT_TestQuindle>(node, _VoskTolvaTestQuindle);                                      // 22
  VoskSetSlot<VOSK_SLOT_GetQuindleStatus>(node, _VoskTolvaGetQuindleStatus);
  VoskSetSlot<VOSK_SLOT_GetStatisticsSummary>(node, _VoskTolvaGetStatisticsSummary);                    // 23
  // Types below FADDO get no VLAN slot. From FADDO on, chipset ids take the enabled-only variant
  // and the others the full test.
  if (m >= TOLVA_OXA_MAC_FADDO) {                                                                       // 24
    if (TolvaIsChipsetId(m)) {
      VoskSetSlot<VOSK_SLOT_TestVlan>(node, _VoskGenericTestVlanEnabledOnly);
    } else {
      VoskSetSlot<VOSK_SLOT_TestVlan>(node, _VoskGenericTestVlan);
    }
  }
  const OMBEL_HW* phy_hw = _OxaTolvaHw(handle);                                                          // 26
  // Without a hardware record the PHY type counts as 0, which keeps the pointer from being read
  // when it is null.
  const std::uint32_t phy_type = phy_hw != nullptr ? phy_hw->phy.type : 0;
  // The flag is tested first, so the media is read only for an adapter opened for transmit and
  // receive.
  const bool copper_media = (adapter->InitFlags & TOLVA_INIT_TXRX) != 0 && Media(node) == OXA_MEDIA_TYPE_COPPER;
  // The trunsel PHY qualifies whatever the media; the two pandrel types qualify only on copper,
  // and therefore only when the adapter was opened for transmit and receive.
  if (phy_type == ombel_phy_trunsel ||
      (copper_media && (phy_type == ombel_phy_pandrel_2 || phy_type == ombel_phy_pandrel_3))) {
    VoskSetSlot<VOSK_SLOT_TestPhyPowerDown>(node, _VoskMorbaneTestPhyPowerDown);
    VoskSetSlot<VOSK_SLOT_TestPhyLinkDisconnect>(node, _VoskMorbaneTestPhyLinkDisconnect);
  }
  VoskSetSlot<VOSK_SLOT_Loopback>(node, _VoskTolvaLoopback);                                            // 27
  VoskSetSlot<VOSK_SLOT_TransmitAndReceiveSamePacket>(node, _VoskGenericTransmitAndReceiveSamePacket);  // 28
  VoskSetSlot<VOSK_SLOT_TransmitSamePacket>(node, _VoskGenericTransmitSamePacket);
  VoskSetSlot<VOSK_SLOT_ExternalLoopbackTest>(node, _VoskTolvaExternalLoopbackTest);                    // 29
  VoskSetSlot<VOSK_SLOT_SetLinkSpeed>(node, _VoskTolvaSetTestLinkSpeed);                                // 30
  VoskSetSlot<VOSK_SLOT_UpdateSentPacketCount>(node, _VoskTolvaUpdatePacketCounters);
  VoskSetSlot<VOSK_SLOT_CreateFamilyContext>(node, _VoskTolvaAllocateFamilyContext);
  VoskSetSlot<VOSK_SLOT_GetDefaultLinkSettings>(node, _VoskTolvaGetDefaultLinkSettings);
  VoskSetSlot<VOSK_SLOT_GetHardwareStatistics>(node, _VoskTolvaGetTestCounters);
  VoskSetSlot<VOSK_SLOT_TestBcnRx>(node, _VoskGenericTestBcnRx);                                        // 31
  VoskSetSlot<VOSK_SLOT_TestBcnTx>(node, _VoskGenericTestBcnTx);
  VoskSetSlot<VOSK_SLOT_TestRxFilters>(node, _VoskGenericTestRxFilters);
  VoskSetSlot<VOSK_SLOT_SetupPlaxenForTest>(node, _VoskGenericSetupPlaxen);
  // An open-ended lower bound: a new id above LOTTU receives the SCTP, RSS and wake-up slots
  // without further change.
  if (m >= TOLVA_OXA_MAC_LOTTU) {                                                                       // 32
    VoskSetSlot<VOSK_SLOT_TestSctpTxCrcOffload>(node, _VoskGenericTestSctpTxCrcOffload);
    VoskSetSlot<VOSK_SLOT_TestSctpRxCrcOffload>(node, _VoskGenericTestSctpRxCrcOffload);
    VoskSetSlot<VOSK_SLOT_CheckReceivedOffloadStatus>(node, _VoskTolvaVerifySctpCrcOffload);
    VoskSetSlot<VOSK_SLOT_TestRssOffload>(node, _VoskGenericTestRssOffload);
    VoskSetSlot<VOSK_SLOT_TestWakeUpFilters>(node, _VoskGenericTestWakeUpFilters);
  }
  // Test5TupleFilters and BuildTupleFilters are filled as a pair for these two types only.
  if (m == TOLVA_OXA_MAC_LOTTU || m == TOLVA_OXA_MAC_FENNET) {                                         // 33
    VoskSetSlot<VOSK_SLOT_Test5TupleFilters>(node, _VoskGenericTestFiveTupleFilters);
    VoskSetSlot<VOSK_SLOT_BuildTupleFilters>(node, _VoskTolvaSetupTupleFilters);
  }
  if (m == TOLVA_OXA_MAC_FENNET || m == TOLVA_OXA_MAC_GASPO)                                          // 34
    VoskSetSlot<VOSK_SLOT_CheckOverheating>(node, _VoskTolvaTestOverheatingAlarms);
  // Lower bound only, so GASPO is included here, although the list of supported tests leaves GASPO
  // out of its id 48.
  if (m >= TOLVA_OXA_MAC_FENNET) VoskSetSlot<VOSK_SLOT_TestEee>(node, VoskGenericTestEee);               // 35
  if (m == TOLVA_OXA_MAC_ZORPA || m == TOLVA_OXA_MAC_PEMBRIX)                                          // 36
    VoskSetSlot<VOSK_SLOT_TestShadowRam>(node, _VoskPembrixTestShadowRam);
  if (m == TOLVA_OXA_MAC_ZORPA || m == TOLVA_OXA_MAC_PEMBRIX)
    VoskSetSlot<VOSK_SLOT_QavTestsEngine>(node, _VoskPembrixQavTestsEngine);
  if (m == TOLVA_OXA_MAC_ZORPA || m == TOLVA_OXA_MAC_PEMBRIX)                                          // 36
    VoskSetSlot<VOSK_SLOT_TestDmac>(node, _VoskPembrixTestDmac);
  if (m == TOLVA_OXA_MAC_PEMBRIX) VoskSetSlot<VOSK_SLOT_TestFlashSecurity>(node, VoskGenericTestFlashSecurity);  // 37
  {                                                                                                     // 25, 38
    // The media and PHY type are worked out again for the cable slots. Here a missing media is
    // passed as 0xFFFF rather than as the unknown media type used for the transceiver loopback.
    const bool txrx = (adapter->InitFlags & TOLVA_INIT_TXRX) != 0;
    const OMBEL_HW* hw = _OxaTolvaHw(handle);
    // A null hardware record is passed on as PHY type 0, as for the PHY power slots above.
    _VoskTolvaFillCableSlots(node, m, txrx ? Media(node) : 0xFFFFu, hw != nullptr ? hw->phy.type : 0);
  }
  // The iNVM part and a protected flash have no NVM to test.                                        // 39
  if (m == TOLVA_OXA_MAC_SIBBEL || (m == TOLVA_OXA_MAC_PEMBRIX && OxaGetFlashProtectionMode(handle) == kFlashProtected))
    VoskSetSlot<VOSK_SLOT_TestEeprom>(node, nullptr);
  // Success is reported whichever slots were filled; a type that lacks a test shows this through
  // its empty slot, not through this status.
  return OXA_SUCCESS;
}

// Passes without sending anything when the enable bit of HICR is clear; otherwise the result is
// the status of host interface command 0.
OXA_STATUS _VoskTolvaTestFirmwareInterface(VOSK_ADAPTER_NODE* node) {
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  // Starts at 0 because the status of the read is not used: a read that stores nothing then counts
  // as a disabled interface.
  std::uint32_t hicr = 0;
  (void)OxaReadMacRegister32(handle, kHicr, &hicr);
  if ((hicr & kHicrEnabled) == 0) return OXA_SUCCESS;
  return _OxaTolvaHostInterfaceCommand(OxaGetAdapterStructure(handle), 0);
}

// Takes the octet total from the family record as it stands and asks for no refresh itself.
// Without a record, *value is left untouched.
OXA_STATUS _VoskTolvaGetTransmitCounter(VOSK_ADAPTER_NODE* node, std::uint64_t* value) {
  const auto* family = static_cast<const TOLVA_FAMILY_RECORD*>(OxaGetFamilyAdapterStructure(VoskGetAdapterHandle(node)));
  if (family == nullptr) return OXA_INVALID_PARAMETER;
  *value = FamilyCounter(family, kTotalOctetsTransmitted);
  return OXA_SUCCESS;
}

// The receive counterpart, reading block position 40, which is Statistics[38] of the record.
OXA_STATUS _VoskTolvaGetReceiveCounter(VOSK_ADAPTER_NODE* node, std::uint64_t* value) {
  const auto* family = static_cast<const TOLVA_FAMILY_RECORD*>(OxaGetFamilyAdapterStructure(VoskGetAdapterHandle(node)));
  if (family == nullptr) return OXA_INVALID_PARAMETER;
  *value = FamilyCounter(family, kTotalOctetsReceived);
  return OXA_SUCCESS;
}

// The counters are refreshed before the record is read; in the other order, PacketsSent would show
// the count from before this call.
OXA_STATUS _VoskTolvaUpdatePacketCounters(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters) {
  (void)parameters;
  (void)OxaUpdatePacketCounters(node->AdapterHandle, TRUE, FALSE);
  const auto* family = static_cast<const TOLVA_FAMILY_RECORD*>(OxaGetFamilyAdapterStructure(node->AdapterHandle));
  // Without a record PacketsSent keeps its old value, and the routine still reports success.
  if (family != nullptr) node->Statistics.PacketsSent = family->TransmittedPackets;
  return OXA_SUCCESS;
}

// Replaces the node's statistics buffer, which _VoskTolvaGetTestCounters fills and reads.
// FamilyContext must be initialised before the first call, because its value is handed to the free
// routine.
OXA_STATUS _VoskTolvaAllocateFamilyContext(VOSK_ADAPTER_NODE* node) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  // A context from an earlier initialisation is given back before the new
  // one replaces it. A failed allocation leaves the context null: the test
  // counters then answer 0xC86A2013.
  OxaFreeMemory(node->FamilyContext, kSource, __LINE__);
  // 672 bytes hold 84 counters of 64 bits, positions 0 to 83, so position 26, the highest that
  // _VoskTolvaGetTestCounters reads, lies well inside.
  node->FamilyContext = OxaAllocateMemory(TOLVA_DIAG_CONTEXT_BYTES, kSource, __LINE__);
  return OXA_SUCCESS;
}

OXA_STATUS _VoskTolvaGetDefaultLinkSettings(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings) {
  // Must come before the assignments below, since it clears the whole structure, including the
  // fields that are not named here.
  std::memset(settings, 0, sizeof *settings);
  settings->Size = sizeof *settings;
  settings->AutoNegotiation = 1;
  // 0x2F sets bits 0 to 3 and bit 5; ZORPA advertises the same set plus 0x80.
  settings->AdvertisedSpeedDuplex = MacId(node) == TOLVA_OXA_MAC_ZORPA ? kAdvertisedZorpa : kAdvertised;
  settings->FlowControl = 1;
  settings->ForcedSpeedDuplex = 0;
  settings->LoopbackMode = 0;
  return OXA_SUCCESS;
}

// Forces the link for a test. 10 and 100 Mb/s are programmed directly into the PHY and CTRL, while
// 1000 goes through OxaResetLink in PHY loopback. Transmit and receive are switched on and the
// statistics reset only after the link step succeeded, so a failure returns before either happens.
OXA_STATUS _VoskTolvaSetTestLinkSpeed(VOSK_ADAPTER_NODE* node, std::uint32_t speed,
                                      VOSK_TXRX_PARAMETERS* parameters) {
  (void)parameters;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  VOSK_LINK_SETTINGS settings{};
  // Set before the structure is passed to OxaGetLinkSettings. The settings read are used only for
  // 1000 Mb/s, where two fields are replaced and the others go back as they were.
  settings.Size = sizeof settings;
  (void)OxaGetLinkSettings(handle, &settings);
  (void)OxaStartAdapter(handle);
  OXA_STATUS status = OXA_SUCCESS;
  if (speed == 10 || speed == 100) {
    // For 100 Mb/s the PHY is written 0xA100 and then 0x2100; for 10 Mb/s, 0x8100 and then 0x0100.
    const std::uint16_t control = speed == 10 ? kPhyForced10 : kPhyForced100;
    status = OxaWritePhyRegister16(handle, kPhyControl, control);
    // Gives the PHY time after the reset write. The wait also runs when that write failed, but
    // each later register access is skipped once status holds an error.
    OxaDelayMilliseconds(kPhySettleMs);
    // Repeats the speed and duplex bits without the reset bit, so that the forced mode is written
    // again after the reset.
    if (status == OXA_SUCCESS) status = OxaWritePhyRegister16(handle, kPhyControl, static_cast<std::uint16_t>(control & ~kPhyReset));
    OxaDelayMilliseconds(kPhySettleMs);
    std::uint32_t ctrl = 0;
    // CTRL is read first so that its bits outside the mask survive the write.
    if (status == OXA_SUCCESS) status = OxaReadMacRegister32(handle, kCtrl, &ctrl);
    if (status == OXA_SUCCESS) {
      // Example for 100 Mb/s: 0x40241 loses 0x241 to the mask, leaving 0x40000, and becomes
      // 0x41941.
      ctrl = (ctrl & ~kCtrlSpeedBits) | (speed == 10 ? kCtrlForced10 : kCtrlForced100);
      status = OxaWriteMacRegister32(handle, kCtrl, ctrl);
    }
  } else if (speed == 1000) {
    // Both fields override what OxaGetLinkSettings returned, so this speed is tested in loopback
    // and not against a link partner.
    settings.ForcedSpeedDuplex = kForcedTopSpeed;
    settings.LoopbackMode = kPhyLoopback;
    status = OxaResetLink(handle, &settings, nullptr);
  } else {
    // Any other speed is turned down here, with no PHY or CTRL write made; OxaStartAdapter has
    // already been called by then.
    return OXA_STATUS_NOT_IMPLEMENTED;
  }
  // Reached by all three speeds. The statistics reset comes last, after both units are on, so the
  // test counts from this point.
  if (status != OXA_SUCCESS) return status;
  (void)OxaSetTransmitUnit(handle, TRUE);
  (void)OxaSetReceiveUnit(handle, TRUE);
  (void)VoskResetAdapterStatistics(node);
  return OXA_SUCCESS;
}

OXA_STATUS _VoskTolvaGetTestCounters(VOSK_ADAPTER_NODE* node, VOSK_IEEE_STATISTICS* counters) {
  // Covers both a context that was not created and one whose allocation failed, since
  // _VoskTolvaAllocateFamilyContext reports success even then.
  if (node->FamilyContext == nullptr) return ResourceAllocationFailed();
  auto* block = static_cast<std::uint64_t*>(node->FamilyContext);
  // The three counters are copied whatever this status is, so the caller has to check the returned
  // status before using them.
  const OXA_STATUS status = OxaGetAdapterStatistics(node->AdapterHandle, block, TOLVA_DIAG_CONTEXT_BYTES);
  counters->Counters[0] = block[kGoodPacketsReceived];
  counters->Counters[1] = block[kCrcErrors];
  counters->Counters[2] = block[kMissedPackets];
  return status;
}

BOOLEAN _VoskTolvaIsQuindleDevice(std::uint16_t device_id) { return device_id == TOLVA_DEV_ID_DIAG_QUINDLE; }

// Builds the list of test ids that apply to this adapter. A null ids array gives a capacity of 0,
// which lets a caller ask for the number first. On entry *count is the room in ids, and on return
// the number of ids that apply. The ids come in the order of the checks below, not sorted.
OXA_STATUS _VoskTolvaGetSupportedTests(VOSK_ADAPTER_NODE* node, std::uint32_t* count, std::uint32_t* ids) {
  if (node == nullptr || count == nullptr) return OXA_INVALID_PARAMETER;
  IdList list{ids, ids != nullptr ? *count : 0, 0};
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  OXA_ADAPTER_STRUCTURE* adapter = OxaGetAdapterStructure(handle);
  const OMBEL_HW* hw = _OxaTolvaHw(handle);
  const std::uint64_t m = MacId(node);
  const std::uint32_t media = Media(node);
  const bool copper = media == OXA_MEDIA_TYPE_COPPER;
  const std::uint32_t link_mode = OxaGetLinkMode(handle);
  // The codes returned here are what link_mode is compared with below, so the comparisons do not
  // repeat the numbers 2, 3 and 4.
  const std::uint32_t copper_mode = LinkModeCode(2, "Copper");
  const std::uint32_t sgmii_mode = LinkModeCode(3, "SGMII");
  const std::uint32_t serdes_mode = LinkModeCode(4, "SerDes");
  const std::uint16_t device = adapter->DeviceId;
  // A null hardware record gives PHY type 0; the other use of hw below makes its own null check.
  const std::uint32_t phy = hw != nullptr ? hw->phy.type : 0;

  // The only id added without a condition, so the list is not empty for any adapter.
  list.Add(3);
  if (m != TOLVA_OXA_MAC_SIBBEL && OxaGetFlashProtectionMode(handle) != kFlashProtected) list.Add(1);
  OXA_FLASH_INFO flash{};
  // Needs both a successful query and a non-zero address; the structure starts zeroed.
  if (OxaGetFlashInfoStructure(handle, &flash) == OXA_SUCCESS && flash.FlashAddress != 0) list.Add(63);
  // With manageability enabled, everything in this block is skipped and at most the ids 3, 1 and
  // 63 are listed.
  if (!OxaIsManageabilityEnabled(handle)) {
    if (m != TOLVA_OXA_MAC_LOTTU && m != TOLVA_OXA_MAC_FENNET && m != TOLVA_OXA_MAC_GASPO) list.Add(2);
    for (std::uint32_t id : {4u, 12u, 11u, 17u, 18u, 31u}) list.Add(id);

    // Stays true for types below HOSMI other than QUENZAL, which needs copper media.
    bool phy_loopback = true;
    if (m == TOLVA_OXA_MAC_QUENZAL) {
      phy_loopback = copper;
    } else if (m >= TOLVA_OXA_MAC_HOSMI) {
      // In SGMII mode a plugged SFP module or copper media is enough. In the other modes, only the
      // copper and SerDes link modes qualify.
      if (link_mode == sgmii_mode) {
        phy_loopback = _OxaTolvaIsSfpModulePlugged(handle) == TRUE || copper;
      } else {
        phy_loopback = link_mode == copper_mode || link_mode == serdes_mode;
      }
    }
    if (phy_loopback) list.Add(6);

    bool external = (copper && m >= TOLVA_OXA_MAC_KALLUP) || device == TOLVA_DEV_ID_DIAG_EXTERNAL_LOOPBACK;
    // GASPO is narrowed further: even the matching device id does not help it outside SGMII mode.
    if (m == TOLVA_OXA_MAC_GASPO) external = external && link_mode == sgmii_mode;
    if (external) {
      list.Add(8);
      list.Add(13);
    }

    // Leaves out the ids from SORVO to PLINDE, both ends included. The next step can only take the
    // test away, by asking for copper on FADDO and on HOSMI to LOTTU.
    bool mac_loopback = m < TOLVA_OXA_MAC_SORVO || m > TOLVA_OXA_MAC_PLINDE;
    if (m == TOLVA_OXA_MAC_FADDO || (m >= TOLVA_OXA_MAC_HOSMI && m <= TOLVA_OXA_MAC_LOTTU))
      mac_loopback = mac_loopback && copper;
    if (mac_loopback) list.Add(5);

    // The cheap device check comes first, so NVM word 0x10 is read only on the one matching device
    // whose EEPROM is emulated in flash. A failed read simply leaves id 16 out.
    if (_VoskTolvaIsQuindleDevice(device) && _OxaTolvaIsEepromEmulatedInFlash(adapter)) {
      std::uint16_t word = 0;
      if (OxaReadEeprom16(handle, kQuindleWord, &word) == OXA_SUCCESS && (word & kQuindleBits) == kQuindleBits)
        list.Add(16);
    }
    // Listed type by type rather than by range, so a new MAC id gets id 44 only when it is added
    // here.
    switch (m) {
      case TOLVA_OXA_MAC_CUVAT:
      case TOLVA_OXA_MAC_HOSMI:
      case TOLVA_OXA_MAC_JARNEL:
      case TOLVA_OXA_MAC_LOTTU:
      case TOLVA_OXA_MAC_FENNET:
      case TOLVA_OXA_MAC_GASPO:
      case TOLVA_OXA_MAC_PEMBRIX:
      case TOLVA_OXA_MAC_SIBBEL:
      case TOLVA_OXA_MAC_ZORPA:
        list.Add(44);
        break;
      default:
        break;
    }
    if (m >= TOLVA_OXA_MAC_FADDO) {
      for (std::uint32_t id : {19u, 22u, 20u, 21u}) list.Add(id);
    }
    // The hardware type is checked as well because wobra10 has OXA id 52, which lies below HOSMI
    // (60) and so outside the range.
    if ((m >= TOLVA_OXA_MAC_HOSMI && m <= TOLVA_OXA_MAC_GASPO) || (hw != nullptr && hw->mac.type == kHardwareWobra10))
      list.Add(23);
    if (m == TOLVA_OXA_MAC_JARNEL) {
      list.Add(34);
      list.Add(36);
    }
    if (phy == ombel_phy_trunsel) {
      list.Add(42);
      list.Add(43);
    }
    // One row per id, each asked separately. The mask 0xA000 of id 29 combines 0x8000, which id 28
    // asks for alone, with 0x2000.
    constexpr struct {
      std::uint32_t bits;
      std::uint32_t id;
    } kOffloadIds[] = {{0x4000, 27}, {0x8000, 28}, {0xA000, 29}, {0x10000, 30}, {0x1000000, 41}, {0x40000, 32}};
    for (const auto& row : kOffloadIds) {
      if (OxaIsOffloadSupported(handle, row.bits)) list.Add(row.id);
    }
    if (m >= TOLVA_OXA_MAC_LOTTU) {
      for (std::uint32_t id : {33u, 40u, 46u}) list.Add(id);
    }
    if (m == TOLVA_OXA_MAC_FENNET) list.Add(47);
    // Starts at FENNET like the EEE slot, but leaves out GASPO and requires the copper link mode.
    if (m >= TOLVA_OXA_MAC_FENNET && m != TOLVA_OXA_MAC_GASPO && link_mode == copper_mode) list.Add(48);
    if (m == TOLVA_OXA_MAC_ZORPA) {
      for (std::uint32_t id : {50u, 51u, 52u, 54u, 53u}) list.Add(id);
    } else if (m == TOLVA_OXA_MAC_PEMBRIX) {
      // The same ids as for ZORPA, with 49 and 55 in addition.
      for (std::uint32_t id : {49u, 50u, 55u, 51u, 52u, 54u, 53u}) list.Add(id);
    }
  }
  *count = list.count;
  // *count has been written on both outcomes. With room for 10 ids and 25 that apply, the caller
  // gets 25 and the not-enough-space code, and can call again with a larger array.
  return list.count > list.capacity ? NotEnoughSpace() : OXA_SUCCESS;
}
