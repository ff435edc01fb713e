// The one C++ type of every slot of the test-function table. A routine put in
// a slot has exactly that slot's type (indirect calls are type-checked), and
// every caller reads the slot through VoskSlot<S>, every filler writes it
// through VoskSetSlot<S>, so the cast between the table's untyped pointer and
// the slot's type is made in one place.
//
// Common argument conventions: the node comes first; a stop flag is a pointer
// to a signed 32-bit word the caller sets to 1 to stop the test; destination
// MAC addresses and payloads are byte pointers (null: broadcast or none); a
// 64-bit value handed through carries a family's own pointer where a family
// needs one.
#pragma once
#include <cstdint>
#include <type_traits>
#include <utility>

#include "diagnostics/src/voskapi.h"

// Records of other parts of the library, defined with them.
struct VOSK_STATISTICS_SUMMARY;
struct VOSK_IEEE_STATISTICS;
struct VOSK_CABLE_QUALITY;
struct VOSK_TIME_SYNC_TEST_PARAMETERS;

// The family loopback engine: (parameters, link settings, u16, u64, stop).
typedef OXA_STATUS (*VOSK_SLOT_TYPE_Loopback)(VOSK_ADAPTER_NODE*, VOSK_TXRX_PARAMETERS*,
                                              VOSK_LINK_SETTINGS*, std::uint16_t,
                                              std::uint64_t, std::int32_t*);
// Same-packet transmit (and receive): (parameters, destination, custom
// payload length, custom payload, stop).
typedef OXA_STATUS (*VOSK_SLOT_TYPE_SamePacket)(VOSK_ADAPTER_NODE*, VOSK_TXRX_PARAMETERS*,
                                                std::uint8_t*, std::uint16_t, std::uint8_t*,
                                                std::int32_t*);
// Blast of the preloaded ring: (parameters, destination, u64 passed on).
typedef OXA_STATUS (*VOSK_SLOT_TYPE_CustomBlastTransmit)(VOSK_ADAPTER_NODE*,
                                                         VOSK_TXRX_PARAMETERS*, std::uint8_t*,
                                                         std::uint64_t);
// (32-bit link value, parameters).
typedef OXA_STATUS (*VOSK_SLOT_TYPE_SetLinkSpeed)(VOSK_ADAPTER_NODE*, std::uint32_t,
                                                  VOSK_TXRX_PARAMETERS*);
// (parameters): the hardware's sent-packet count into PacketsSent.
typedef OXA_STATUS (*VOSK_SLOT_TYPE_UpdateSentPacketCount)(VOSK_ADAPTER_NODE*,
                                                           VOSK_TXRX_PARAMETERS*);
// () — also the type of every slot that takes nothing after the node.
typedef OXA_STATUS (*VOSK_SLOT_TYPE_NodeOnly)(VOSK_ADAPTER_NODE*);
// (link settings out).
typedef OXA_STATUS (*VOSK_SLOT_TYPE_GetDefaultLinkSettings)(VOSK_ADAPTER_NODE*,
                                                            VOSK_LINK_SETTINGS*);
// (six-counter block out).
typedef OXA_STATUS (*VOSK_SLOT_TYPE_GetHardwareStatistics)(VOSK_ADAPTER_NODE*,
                                                           VOSK_IEEE_STATISTICS*);
// (u32, byte).
typedef OXA_STATUS (*VOSK_SLOT_TYPE_Reserved9)(VOSK_ADAPTER_NODE*, std::uint32_t, std::uint8_t);
// Receive-checksum status: (parameters, stop, out byte 1 good / 0 bad).
typedef OXA_STATUS (*VOSK_SLOT_TYPE_ReceivePacket)(VOSK_ADAPTER_NODE*, VOSK_TXRX_PARAMETERS*,
                                                   std::int32_t*, std::uint8_t*);
// (init flags).
typedef OXA_STATUS (*VOSK_SLOT_TYPE_SelectDefaultLoopbackMode)(VOSK_ADAPTER_NODE*,
                                                               std::uint32_t);
// (array of the two virtual-function nodes, stop).
typedef OXA_STATUS (*VOSK_SLOT_TYPE_TestIovMailbox)(VOSK_ADAPTER_NODE*, VOSK_ADAPTER_NODE**,
                                                    std::int32_t*);
// SCTP CRC check: (16-byte receive descriptor, expected CRC, received frame,
// expect-CRC-error byte).
typedef OXA_STATUS (*VOSK_SLOT_TYPE_CheckReceivedOffloadStatus)(VOSK_ADAPTER_NODE*,
                                                                std::uint8_t*, std::uint32_t,
                                                                std::uint8_t*, std::uint8_t);
// (5-tuple settings with room for the filters).
typedef OXA_STATUS (*VOSK_SLOT_TYPE_BuildTupleFilters)(VOSK_ADAPTER_NODE*,
                                                       OXA_TUPLE_FILTER_SETTINGS*);
// (out addresses in use, out pools, out queues per pool, out queue-index
// flag, enable).
typedef OXA_STATUS (*VOSK_SLOT_TYPE_SetupPlaxenForTest)(VOSK_ADAPTER_NODE*, std::uint32_t*,
                                                        std::uint32_t*, std::uint32_t*,
                                                        std::uint32_t*, std::uint32_t);
// (parameters, link settings, u16, u64, stop, loopback mode).
typedef OXA_STATUS (*VOSK_SLOT_TYPE_TestLoopback)(VOSK_ADAPTER_NODE*, VOSK_TXRX_PARAMETERS*,
                                                  VOSK_LINK_SETTINGS*, std::uint16_t,
                                                  std::uint64_t, std::int32_t*, std::uint32_t);
// The named loopbacks: (parameters, link settings, u16, packet or null, stop).
typedef OXA_STATUS (*VOSK_SLOT_TYPE_NamedLoopback)(VOSK_ADAPTER_NODE*, VOSK_TXRX_PARAMETERS*,
                                                   VOSK_LINK_SETTINGS*, std::uint16_t,
                                                   std::uint8_t*, std::int32_t*);
// (register-test argument, stop).
typedef OXA_STATUS (*VOSK_SLOT_TYPE_TestAdapterRegisters)(VOSK_ADAPTER_NODE*, std::uint32_t*,
                                                          std::int32_t*);
// (stop) — also the type of every slot that takes only the stop flag.
typedef OXA_STATUS (*VOSK_SLOT_TYPE_StopOnly)(VOSK_ADAPTER_NODE*, std::int32_t*);
// (parameters, link settings, destination, u16 length, data, stop).
typedef OXA_STATUS (*VOSK_SLOT_TYPE_TestTransmit)(VOSK_ADAPTER_NODE*, VOSK_TXRX_PARAMETERS*,
                                                  VOSK_LINK_SETTINGS*, std::uint8_t*,
                                                  std::uint16_t, std::uint8_t*, std::int32_t*);
// (parameters, link settings, destination, payload file name, stop).
typedef OXA_STATUS (*VOSK_SLOT_TYPE_TestCustomBlastTransmit)(VOSK_ADAPTER_NODE*,
                                                             VOSK_TXRX_PARAMETERS*,
                                                             VOSK_LINK_SETTINGS*, std::uint8_t*,
                                                             const char*, std::int32_t*);
// (parameters, link settings, u16, u64, stop).
typedef OXA_STATUS (*VOSK_SLOT_TYPE_TestReceive)(VOSK_ADAPTER_NODE*, VOSK_TXRX_PARAMETERS*,
                                                 VOSK_LINK_SETTINGS*, std::uint16_t,
                                                 std::uint64_t, std::int32_t*);
// The fixed-speed pair: (link settings, parameters, stop).
typedef OXA_STATUS (*VOSK_SLOT_TYPE_FixedSpeed)(VOSK_ADAPTER_NODE*, VOSK_LINK_SETTINGS*,
                                                VOSK_TXRX_PARAMETERS*, std::int32_t*);
// (u32 PacketsToSend, link settings, custom payload length, custom payload
// carried as u64, stop).
typedef OXA_STATUS (*VOSK_SLOT_TYPE_TestSender)(VOSK_ADAPTER_NODE*, std::uint32_t,
                                                VOSK_LINK_SETTINGS*, std::uint16_t,
                                                std::uint64_t, std::int32_t*);
// (parameters, link settings, stop) — also the type of every feature test.
typedef OXA_STATUS (*VOSK_SLOT_TYPE_Feature)(VOSK_ADAPTER_NODE*, VOSK_TXRX_PARAMETERS*,
                                             VOSK_LINK_SETTINGS*, std::int32_t*);
// (time-sync record, stop).
typedef OXA_STATUS (*VOSK_SLOT_TYPE_Timesync)(VOSK_ADAPTER_NODE*,
                                              VOSK_TIME_SYNC_TEST_PARAMETERS*, std::int32_t*);
// (parameters, destination, u16, u64, stop).
typedef OXA_STATUS (*VOSK_SLOT_TYPE_LockStep)(VOSK_ADAPTER_NODE*, VOSK_TXRX_PARAMETERS*,
                                              std::uint8_t*, std::uint16_t, std::uint64_t,
                                              std::int32_t*);
// (parameters, u64, stop).
typedef OXA_STATUS (*VOSK_SLOT_TYPE_UntilStopped)(VOSK_ADAPTER_NODE*, VOSK_TXRX_PARAMETERS*,
                                                  std::uint64_t, std::int32_t*);
// (u32 argument, stop).
typedef OXA_STATUS (*VOSK_SLOT_TYPE_TestIpSecurity)(VOSK_ADAPTER_NODE*, std::uint32_t,
                                                    std::int32_t*);
// (mode): the low byte of the result answers.
typedef OXA_STATUS (*VOSK_SLOT_TYPE_IsLinkModeActive)(VOSK_ADAPTER_NODE*, std::uint32_t);
// (out quality, out per-pair record, u64 the entry passes as 0).
typedef OXA_STATUS (*VOSK_SLOT_TYPE_GetCableQuality)(VOSK_ADAPTER_NODE*, std::int32_t*,
                                                     VOSK_CABLE_QUALITY*, std::uint64_t);
// (three outputs).
typedef OXA_STATUS (*VOSK_SLOT_TYPE_GetQuindleStatus)(VOSK_ADAPTER_NODE*, std::uint32_t*,
                                                      std::uint32_t*, std::uint32_t*);
// Preconfigured loopbacks: (0 MAC / 1 PHY, stop).
typedef OXA_STATUS (*VOSK_SLOT_TYPE_Preconfigured)(VOSK_ADAPTER_NODE*, std::uint32_t,
                                                   std::int32_t*);
// (byte value).
typedef OXA_STATUS (*VOSK_SLOT_TYPE_TestPhyLinkDisconnect)(VOSK_ADAPTER_NODE*, std::uint8_t);
// BCN receive: (parameters, pass number, stop).
typedef OXA_STATUS (*VOSK_SLOT_TYPE_TestBcnRx)(VOSK_ADAPTER_NODE*, VOSK_TXRX_PARAMETERS*,
                                               std::uint32_t, std::int32_t*);
// (out byte count).
typedef OXA_STATUS (*VOSK_SLOT_TYPE_ByteCount)(VOSK_ADAPTER_NODE*, std::uint64_t*);
// (in/out count, ids out).
typedef OXA_STATUS (*VOSK_SLOT_TYPE_GetSupportedTests)(VOSK_ADAPTER_NODE*, std::uint32_t*,
                                                       std::uint32_t*);
// (request: one u32 packet count per link speed, u64, stop).
typedef OXA_STATUS (*VOSK_SLOT_TYPE_ExternalLoopbackTest)(VOSK_ADAPTER_NODE*, std::uint32_t*,
                                                          std::uint64_t, std::int32_t*);
// (u64 argument carrying the family's pointer, stop): TDR and EEE.
typedef OXA_STATUS (*VOSK_SLOT_TYPE_ValueAndStop)(VOSK_ADAPTER_NODE*, std::uint64_t,
                                                  std::int32_t*);
// (stop, time-out ms, ignore-link byte) -> TRUE when the link is valid.
typedef BOOLEAN (*VOSK_SLOT_TYPE_WaitForLink)(VOSK_ADAPTER_NODE*, std::int32_t*, std::uint32_t,
                                              std::uint8_t);
// (pointer, never null).
typedef OXA_STATUS (*VOSK_SLOT_TYPE_MemoryTest)(VOSK_ADAPTER_NODE*, std::uint32_t*);
// (QAV test number 51-54, argument, stop).
typedef OXA_STATUS (*VOSK_SLOT_TYPE_QavTestsEngine)(VOSK_ADAPTER_NODE*, std::uint32_t,
                                                    std::uint32_t, std::int32_t*);
// (queue, parameters).
typedef OXA_STATUS (*VOSK_SLOT_TYPE_TunnelFilters)(VOSK_ADAPTER_NODE*, std::uint32_t,
                                                   VOSK_TXRX_PARAMETERS*);
// (summary out).
typedef OXA_STATUS (*VOSK_SLOT_TYPE_GetStatisticsSummary)(VOSK_ADAPTER_NODE*,
                                                          VOSK_STATISTICS_SUMMARY*);
// (link settings, stop, out verdict).
typedef OXA_STATUS (*VOSK_SLOT_TYPE_TestTimeToLink)(VOSK_ADAPTER_NODE*, VOSK_LINK_SETTINGS*,
                                                    std::int32_t*, OXA_STATUS*);

// The type of each slot, by position.
template <VOSK_TEST_SLOT S>
struct VoskSlotTraits;

#define VOSK_SLOT_HAS_TYPE(slot, type_name)            \
  template <>                                           \
  struct VoskSlotTraits<VOSK_SLOT_##slot> {             \
    typedef VOSK_SLOT_TYPE_##type_name Type;            \
  }

VOSK_SLOT_HAS_TYPE(Loopback, Loopback);
VOSK_SLOT_HAS_TYPE(TransmitAndReceiveSamePacket, SamePacket);
VOSK_SLOT_HAS_TYPE(TransmitSamePacket, SamePacket);
VOSK_SLOT_HAS_TYPE(CustomBlastTransmit, CustomBlastTransmit);
VOSK_SLOT_HAS_TYPE(SetLinkSpeed, SetLinkSpeed);
VOSK_SLOT_HAS_TYPE(UpdateSentPacketCount, UpdateSentPacketCount);
VOSK_SLOT_HAS_TYPE(CreateFamilyContext, NodeOnly);
VOSK_SLOT_HAS_TYPE(GetDefaultLinkSettings, GetDefaultLinkSettings);
VOSK_SLOT_HAS_TYPE(GetHardwareStatistics, GetHardwareStatistics);
VOSK_SLOT_HAS_TYPE(Reserved9, Reserved9);
VOSK_SLOT_HAS_TYPE(ReceivePacket, ReceivePacket);
VOSK_SLOT_HAS_TYPE(SelectDefaultLoopbackMode, SelectDefaultLoopbackMode);
VOSK_SLOT_HAS_TYPE(TestIovMailbox, TestIovMailbox);
VOSK_SLOT_HAS_TYPE(CheckReceivedOffloadStatus, CheckReceivedOffloadStatus);
VOSK_SLOT_HAS_TYPE(BuildTupleFilters, BuildTupleFilters);
VOSK_SLOT_HAS_TYPE(SetupPlaxenForTest, SetupPlaxenForTest);
VOSK_SLOT_HAS_TYPE(TestLoopback, TestLoopback);
VOSK_SLOT_HAS_TYPE(TestPhyLoopback, NamedLoopback);
VOSK_SLOT_HAS_TYPE(TestPcsPhyLoopback, NamedLoopback);
VOSK_SLOT_HAS_TYPE(TestMacLoopback, NamedLoopback);
VOSK_SLOT_HAS_TYPE(TestSwitchLoopback, NamedLoopback);
VOSK_SLOT_HAS_TYPE(TestTcvrLoopback, NamedLoopback);
VOSK_SLOT_HAS_TYPE(TestAdapterRegisters, TestAdapterRegisters);
VOSK_SLOT_HAS_TYPE(TestAdapterInterrupt, NodeOnly);
VOSK_SLOT_HAS_TYPE(TestFifo, StopOnly);
VOSK_SLOT_HAS_TYPE(TestLink, StopOnly);
VOSK_SLOT_HAS_TYPE(TestTransmit, TestTransmit);
VOSK_SLOT_HAS_TYPE(TestCustomBlastTransmit, TestCustomBlastTransmit);
VOSK_SLOT_HAS_TYPE(TestReceive, TestReceive);
VOSK_SLOT_HAS_TYPE(TestFixedSpeedTransmit, FixedSpeed);
VOSK_SLOT_HAS_TYPE(TestFixedSpeedReceive, FixedSpeed);
VOSK_SLOT_HAS_TYPE(TestTransmitAndReceive, TestTransmit);
VOSK_SLOT_HAS_TYPE(TestSender, TestSender);
VOSK_SLOT_HAS_TYPE(TestResponder, Feature);
VOSK_SLOT_HAS_TYPE(TestEeprom, NodeOnly);
VOSK_SLOT_HAS_TYPE(TestTimesyncMasterMode, Timesync);
VOSK_SLOT_HAS_TYPE(TestTimesyncSlaveMode, Timesync);
VOSK_SLOT_HAS_TYPE(TestTransmitAndReceiveLockStep, LockStep);
VOSK_SLOT_HAS_TYPE(TestTransmitAndReceiveUntilStopped, UntilStopped);
VOSK_SLOT_HAS_TYPE(TestIpSecurity, TestIpSecurity);
VOSK_SLOT_HAS_TYPE(TestModem, NodeOnly);
VOSK_SLOT_HAS_TYPE(IsLinkModeActive, IsLinkModeActive);
VOSK_SLOT_HAS_TYPE(GetCableQuality, GetCableQuality);
VOSK_SLOT_HAS_TYPE(TestFirmwareInterface, NodeOnly);
VOSK_SLOT_HAS_TYPE(TestQuindle, NodeOnly);
VOSK_SLOT_HAS_TYPE(GetQuindleStatus, GetQuindleStatus);
VOSK_SLOT_HAS_TYPE(PreconfiguredLoopbackTest, Preconfigured);
VOSK_SLOT_HAS_TYPE(PreconfiguredExtendedLoopbackTest, Preconfigured);
VOSK_SLOT_HAS_TYPE(TestCircuitBreaker, NodeOnly);
VOSK_SLOT_HAS_TYPE(TestTxChecksumOffload, Feature);
VOSK_SLOT_HAS_TYPE(TestVlan, Feature);
VOSK_SLOT_HAS_TYPE(TestPortVlan, Feature);
VOSK_SLOT_HAS_TYPE(TestPlaxen, Feature);
VOSK_SLOT_HAS_TYPE(TestDceArbiter, Feature);
VOSK_SLOT_HAS_TYPE(TestMultipleRxQueues, Feature);
VOSK_SLOT_HAS_TYPE(TestRxChecksumOffload, Feature);
VOSK_SLOT_HAS_TYPE(TestNfsPacketType, Feature);
VOSK_SLOT_HAS_TYPE(TestPhyPowerDown, NodeOnly);
VOSK_SLOT_HAS_TYPE(TestPhyLinkDisconnect, TestPhyLinkDisconnect);
VOSK_SLOT_HAS_TYPE(TestTavroth, Feature);
VOSK_SLOT_HAS_TYPE(TestIpSec, Feature);
VOSK_SLOT_HAS_TYPE(TestIpSecWithTso, Feature);
VOSK_SLOT_HAS_TYPE(Reserved62, NodeOnly);
VOSK_SLOT_HAS_TYPE(TestBcnRx, TestBcnRx);
VOSK_SLOT_HAS_TYPE(TestBcnTx, Feature);
VOSK_SLOT_HAS_TYPE(TestIov, StopOnly);
VOSK_SLOT_HAS_TYPE(TestTimeSync, Feature);
VOSK_SLOT_HAS_TYPE(TestWakeUpFilters, Feature);
VOSK_SLOT_HAS_TYPE(TestSctpTxCrcOffload, Feature);
VOSK_SLOT_HAS_TYPE(TestSctpRxCrcOffload, Feature);
VOSK_SLOT_HAS_TYPE(TestRxFilters, StopOnly);
VOSK_SLOT_HAS_TYPE(TestRscOffload, Feature);
VOSK_SLOT_HAS_TYPE(TestFcoeCrcOffload, Feature);
VOSK_SLOT_HAS_TYPE(TestFlashSecurity, NodeOnly);
VOSK_SLOT_HAS_TYPE(TestNvmAutoload, StopOnly);
VOSK_SLOT_HAS_TYPE(UpdateThroughput, NodeOnly);
VOSK_SLOT_HAS_TYPE(GetTransmitByteCount, ByteCount);
VOSK_SLOT_HAS_TYPE(GetReceiveByteCount, ByteCount);
VOSK_SLOT_HAS_TYPE(GetSupportedTests, GetSupportedTests);
VOSK_SLOT_HAS_TYPE(ExternalLoopbackTest, ExternalLoopbackTest);
VOSK_SLOT_HAS_TYPE(TdrTest, ValueAndStop);
VOSK_SLOT_HAS_TYPE(WaitForLink, WaitForLink);
VOSK_SLOT_HAS_TYPE(CheckFanStatus, NodeOnly);
VOSK_SLOT_HAS_TYPE(Test5TupleFilters, Feature);
VOSK_SLOT_HAS_TYPE(TestRssOffload, Feature);
VOSK_SLOT_HAS_TYPE(TestFcoe, Feature);
VOSK_SLOT_HAS_TYPE(TestAdapterMsixInterrupts, NodeOnly);
VOSK_SLOT_HAS_TYPE(TestSkimmetFilters, Feature);
VOSK_SLOT_HAS_TYPE(TestNvgreFiltering, Feature);
VOSK_SLOT_HAS_TYPE(TestNvgreOffload, Feature);
VOSK_SLOT_HAS_TYPE(TestVxlanFiltering, Feature);
VOSK_SLOT_HAS_TYPE(TestVxlanOffload, Feature);
VOSK_SLOT_HAS_TYPE(TestMemoryShorts, MemoryTest);
VOSK_SLOT_HAS_TYPE(TestEcc, MemoryTest);
VOSK_SLOT_HAS_TYPE(CheckOverheating, NodeOnly);
VOSK_SLOT_HAS_TYPE(CheckThermalAlarms, NodeOnly);
VOSK_SLOT_HAS_TYPE(TestEee, ValueAndStop);
VOSK_SLOT_HAS_TYPE(PreconfiguredPeBasicTest, NodeOnly);
VOSK_SLOT_HAS_TYPE(PreconfiguredIwarpLoopbackTest, NodeOnly);
VOSK_SLOT_HAS_TYPE(TestShadowRam, NodeOnly);
VOSK_SLOT_HAS_TYPE(TestDmac, NodeOnly);
VOSK_SLOT_HAS_TYPE(QavTestsEngine, QavTestsEngine);
VOSK_SLOT_HAS_TYPE(TestPushMode, StopOnly);
VOSK_SLOT_HAS_TYPE(TestFlash, NodeOnly);
VOSK_SLOT_HAS_TYPE(ConfigureFiltersForTunneledPackets, TunnelFilters);
VOSK_SLOT_HAS_TYPE(ResetFiltersForTunneledPackets, TunnelFilters);
VOSK_SLOT_HAS_TYPE(GetStatisticsSummary, GetStatisticsSummary);
VOSK_SLOT_HAS_TYPE(TestTimeToLink, TestTimeToLink);

#undef VOSK_SLOT_HAS_TYPE

namespace vosk_slots_detail {
template <std::size_t... I>
constexpr bool AllSlotsTyped(std::index_sequence<I...>) {
  return (std::is_pointer_v<typename VoskSlotTraits<static_cast<VOSK_TEST_SLOT>(I)>::Type> &&
          ...);
}
}  // namespace vosk_slots_detail
static_assert(vosk_slots_detail::AllSlotsTyped(
                  std::make_index_sequence<VOSK_TEST_FUNCTION_COUNT>{}),
              "every slot of the test-function table has its one type");

template <VOSK_TEST_SLOT S>
using VoskSlotType = typename VoskSlotTraits<S>::Type;

// The slot's routine in its own type; null when the slot is empty.
template <VOSK_TEST_SLOT S>
inline VoskSlotType<S> VoskSlot(const VOSK_ADAPTER_NODE* node) {
  return reinterpret_cast<VoskSlotType<S>>(node->TestFunctions.Slots[S]);
}

// Puts a routine of the slot's own type into the slot (null empties it).
template <VOSK_TEST_SLOT S>
inline void VoskSetSlot(VOSK_ADAPTER_NODE* node, VoskSlotType<S> routine) {
  node->TestFunctions.Slots[S] = reinterpret_cast<VOSK_TEST_FUNCTION>(routine);
}
