// The public loopback and traffic tests of the diagnostics library and the
// services they share: the parameter dump, the link wait, the thread count,
// multi-queue receive, register scripts and the reset loop. Each test prepares
// the adapter, marks the node busy around one call of its test-function slot
// and hands the slot's answer back (a missing slot answers 0xC86A0003).
//
// A stop flag is a pointer to a signed 32-bit word that another thread or a
// timer callback sets to 1; tests read it with relaxed atomic loads.
#pragma once
#include <cstdint>

#include "diagnostics/src/voskapi.h"
#include "sdk/oxa/src/devicequeue_i.h"

// Debug mask of the parameter dump.
inline constexpr std::uint32_t VOSK_DEBUG_PARAMETERS = 0x18;

// The link wait's default time-out (milliseconds) for a time-out of 0.
inline constexpr std::uint32_t VOSK_DEFAULT_LINK_TIMEOUT_MS = 20000;

// ---- Parameters ----

// Prints every field of the record but the descriptor fields and the
// protocol-information area to the debug log (mask 0x18), one line a field.
void _VoskDumpTxrxParameters(const VOSK_TXRX_PARAMETERS* parameters);

// The worker threads a threaded transmit/receive test uses: 1 unless
// EnableThreadedTxrx is on and Threads exceeds 1, then Threads bounded by the
// logical processors and the adapter's transmit and receive queues.
std::uint32_t VoskGetTxrxThreadCount(OXA_ADAPTER_HANDLE* handle,
                                     const VOSK_TXRX_PARAMETERS* parameters);

// The calendar time in seconds, also stored through seconds when given.
std::uint64_t VoskGetTime(std::uint64_t* seconds);

// ---- Link wait ----

// True once the link is valid or a loopback is active; with ignore_link set,
// after a fixed 5000 ms pause. A family's WaitForLink slot answers instead
// when filled. Polls every 100 ms (running the node's due progress callback)
// until link, stop or timeout_ms (0: 20000) have passed; a true answer is
// followed by a 1000 ms settle. All waits use the SDK's clock.
bool _VoskWaitForLink(VOSK_ADAPTER_NODE* node, std::int32_t* stop, std::uint32_t timeout_ms,
                      std::uint8_t ignore_link);
// _VoskWaitForLink with the link status not ignored; false for a null node.
bool VoskWaitForLink(VOSK_ADAPTER_NODE* node, std::int32_t* stop, std::uint32_t timeout_ms);

// ---- Loopback tests ----
// (node, parameters, link settings or null, u16 and packet passed on, stop
// flag): clear the stop flag, reset the adapter unless DontResetAdapter,
// select the parameters' queues, clear the statistics with ClearStatsCounts
// and call the slot under TestState 1. With VerifyReceiveData a counted
// verification error turns the answer into 0x486B701A. 1 without node or
// parameters.
OXA_STATUS VoskTestPhyLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                               VOSK_LINK_SETTINGS* link_settings, std::uint16_t length,
                               std::uint8_t* packet, std::int32_t* stop);
OXA_STATUS VoskTestMacLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                               VOSK_LINK_SETTINGS* link_settings, std::uint16_t length,
                               std::uint8_t* packet, std::int32_t* stop);
OXA_STATUS VoskTestPcsPhyLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                  VOSK_LINK_SETTINGS* link_settings, std::uint16_t length,
                                  std::uint8_t* packet, std::int32_t* stop);
OXA_STATUS VoskTestSwitchLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                  VOSK_LINK_SETTINGS* link_settings, std::uint16_t length,
                                  std::uint8_t* packet, std::int32_t* stop);
OXA_STATUS VoskTestTcvrLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                VOSK_LINK_SETTINGS* link_settings, std::uint16_t length,
                                std::uint8_t* packet, std::int32_t* stop);
// As above; the slot TestLoopback gets the loopback mode last: that of the
// link settings when given, else the node's.
OXA_STATUS VoskTestLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                            VOSK_LINK_SETTINGS* link_settings, std::uint16_t length,
                            std::uint64_t argument, std::int32_t* stop);

// Preconfigured loopbacks (node, stop flag): 1 for a null node or stop flag,
// or a stop flag already at 1 (nothing touched).
OXA_STATUS VoskTestPreconfiguredMacLoopback(VOSK_ADAPTER_NODE* node, std::int32_t* stop);
OXA_STATUS VoskTestPreconfiguredPhyLoopback(VOSK_ADAPTER_NODE* node, std::int32_t* stop);
OXA_STATUS VoskTestPreconfiguredSwitchLoopback(VOSK_ADAPTER_NODE* node, std::int32_t* stop);
OXA_STATUS VoskTestPreconfiguredPcsPhyLoopback(VOSK_ADAPTER_NODE* node, std::int32_t* stop);
OXA_STATUS VoskTestPreconfiguredExtendedMacLoopback(VOSK_ADAPTER_NODE* node, std::int32_t* stop);
OXA_STATUS VoskTestPreconfiguredExtendedPhyLoopback(VOSK_ADAPTER_NODE* node, std::int32_t* stop);
// By the node's LoopbackMode: 2 or 3 PHY, 6 switch, else MAC when test 5 is
// supported, else 0xC86A0003.
OXA_STATUS VoskTestLoopbackByMode(VOSK_ADAPTER_NODE* node, std::int32_t* stop);
// By the node's LoopbackMode: 2 or 3 extended PHY, else extended MAC when
// test 5 is supported, else 0xC86A0003.
OXA_STATUS VoskTestExtendedLoopback(VOSK_ADAPTER_NODE* node, std::int32_t* stop);
// The loopback with segmentation offload and transmit descriptor type 1; the
// enabled offloads are restored afterwards.
OXA_STATUS VoskTestPreconfiguredTso(VOSK_ADAPTER_NODE* node, std::int32_t* stop);

// ---- Traffic tests ----
// Unless said otherwise: the stop flag is cleared first when given, a null
// node gives 1, and the slot runs under TestState 1.
OXA_STATUS VoskTestTransmit(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                            VOSK_LINK_SETTINGS* link_settings, std::uint8_t* destination,
                            std::uint16_t length, std::uint8_t* data, std::int32_t* stop);
OXA_STATUS VoskTestCustomBlastTransmit(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                       VOSK_LINK_SETTINGS* link_settings,
                                       std::uint8_t* destination, const char* file_name,
                                       std::int32_t* stop);
OXA_STATUS VoskTestReceive(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                           VOSK_LINK_SETTINGS* link_settings, std::uint16_t length,
                           std::uint64_t argument, std::int32_t* stop);
OXA_STATUS VoskTestTransmitAndReceive(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                      VOSK_LINK_SETTINGS* link_settings,
                                      std::uint8_t* destination, std::uint16_t length,
                                      std::uint8_t* data, std::int32_t* stop);
// The stop flag is not cleared.
OXA_STATUS VoskTestTransmitAndReceiveLockStep(VOSK_ADAPTER_NODE* node,
                                              VOSK_TXRX_PARAMETERS* parameters,
                                              std::uint8_t* destination,
                                              std::uint16_t length, std::uint64_t argument,
                                              std::int32_t* stop);
OXA_STATUS VoskTestTransmitAndReceiveUntilStopped(VOSK_ADAPTER_NODE* node,
                                                  VOSK_TXRX_PARAMETERS* parameters,
                                                  std::uint64_t argument, std::int32_t* stop);
// The stop flag is not cleared and the test state is left alone.
OXA_STATUS VoskTestTransmitAndReceiveSamePacket(VOSK_ADAPTER_NODE* node,
                                                VOSK_TXRX_PARAMETERS* parameters,
                                                std::uint8_t* destination, std::uint16_t length,
                                                std::uint8_t* data, std::int32_t* stop);
OXA_STATUS VoskTestSender(VOSK_ADAPTER_NODE* node, std::uint32_t packets_to_send,
                          VOSK_LINK_SETTINGS* link_settings, std::uint16_t length,
                          std::uint64_t argument, std::int32_t* stop);
OXA_STATUS VoskTestResponder(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                             VOSK_LINK_SETTINGS* link_settings, std::int32_t* stop);
// The lock-step repeated while it misses packets and ContinueOnMissingPacket
// is on; 0xC86A2008 without link; 0 when stopped.
OXA_STATUS VoskTestLockStepUntilReceived(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                         VOSK_LINK_SETTINGS* link_settings,
                                         std::uint8_t* destination, std::uint16_t length,
                                         std::uint64_t argument, std::int32_t* stop);

// Fixed-speed pair: the speed bit chooses the link settings and pacing.
OXA_STATUS VoskTestFixedSpeedTransmit(VOSK_ADAPTER_NODE* node, std::uint32_t speed,
                                      std::uint64_t packet_count, std::int32_t* stop);
OXA_STATUS VoskTestFixedSpeedReceive(VOSK_ADAPTER_NODE* node, std::uint32_t speed,
                                     std::uint64_t packet_count, std::int32_t* stop);

// ---- Peer pair and responder services ----
struct VOSK_IEEE_STATISTICS;
// The peer transmitter and receiver at the speed bit (link settings read
// from the adapter, auto-negotiation on, no loopback).
OXA_STATUS VoskPeerTransmitOnRequest(VOSK_ADAPTER_NODE* node, std::uint32_t speed,
                                     std::int32_t* stop);
OXA_STATUS VoskPeerReceiveAndCollect(VOSK_ADAPTER_NODE* node, std::uint32_t speed,
                                     std::uint64_t packet_count, std::int32_t* stop,
                                     VOSK_IEEE_STATISTICS* statistics);
// One command frame to the responder; 1 without node or destination, or for
// more than 70 data bytes.
OXA_STATUS VoskSendResponderCommand(VOSK_ADAPTER_NODE* node, std::uint8_t* destination,
                                    std::uint32_t command, std::uint8_t* data, std::uint32_t size);
// Starts the adapter with both units and looks for a responder; 0 when found.
OXA_STATUS VoskFindResponder(VOSK_ADAPTER_NODE* node, std::uint8_t* responder,
                             VOSK_LINK_SETTINGS* link_settings, std::int32_t* stop);

// ---- Network tests (a responder on the link partner) ----
OXA_STATUS VoskTestNetwork(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* link_settings,
                           std::uint32_t packet_count, std::uint8_t retry, std::int32_t* stop);
OXA_STATUS VoskTestNetworkWithRetries(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* link_settings,
                                      std::int32_t* stop);
OXA_STATUS VoskTestNetworkMultiSpeed(VOSK_ADAPTER_NODE* node, std::uint32_t packet_count,
                                     std::uint8_t retry, std::int32_t* stop);

// Waits (timeout_ms, 0: 90000) for a frame to the bridge group address
// 01-80-C2-00-00-00, setting *found when one came.
OXA_STATUS VoskWaitForBridgeGroupPacket(OXA_ADAPTER_HANDLE* handle, std::uint32_t timeout_ms,
                                        bool* found, std::int32_t* stop);

// The sender/responder test between two nodes of this process.
OXA_STATUS VoskTestDualAdapterSenderResponder(VOSK_ADAPTER_NODE* node, VOSK_ADAPTER_NODE* peer,
                                              VOSK_TXRX_PARAMETERS* parameters,
                                              VOSK_LINK_SETTINGS* link_settings,
                                              std::uint32_t length, std::uint64_t data,
                                              std::int32_t* stop);
// The peer sender/responder test with a node opened at the peer's location.
OXA_STATUS VoskTestPeerSenderResponder(VOSK_ADAPTER_NODE* node, OXA_DEVICE_LOCATION* peer_location,
                                       std::int32_t* stop);
// The multi-adapter engines over the multi-adapter list; 0xC86B600E when it
// is empty.
OXA_STATUS VoskTestMultipleAdapterTxRx(VOSK_TXRX_PARAMETERS* parameters,
                                       VOSK_LINK_SETTINGS* link_settings, std::uint32_t length,
                                       std::uint64_t data, std::int32_t* stop);
OXA_STATUS VoskTestMultipleAdapterExternalLoopback(VOSK_TXRX_PARAMETERS* parameters,
                                                   std::uint32_t link_value, std::int32_t* stop);

// ---- Multi-queue receive ----
// 0xFFFFFFFE clears every queue, 0xFFFFFFFF enables every queue, else one.
OXA_STATUS VoskEnableMultiQueueReceive(VOSK_ADAPTER_NODE* node, std::uint32_t queue);
// The queue's record; null for a null node or a queue out of range.
VOSK_RX_QUEUE_ENTRY* VoskGetRxQueueRecord(VOSK_ADAPTER_NODE* node, std::uint32_t queue);

// Receives on the enabled queues until stopped, after a link reset with the
// settings and cleared statistics; 1 without node, queue records or stop
// flag, or when no queue is enabled.
OXA_STATUS VoskMultiQueueReceive(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* link_settings,
                                 std::int32_t* stop);

// ---- Register scripts ----
// Parses the script file into the node's script (replacing the one it held);
// 0xC86B8016 when the file cannot be opened; the failing line into *line.
OXA_STATUS VoskLoadRegisterScript(VOSK_ADAPTER_NODE* node, const char* path, std::uint32_t* line);
// Runs the node's parsed script; the failing offset, value read and line.
OXA_STATUS VoskExecuteRegisterScript(VOSK_ADAPTER_NODE* node, std::uint32_t* offset,
                                     std::uint32_t* value, std::uint32_t* line);
// Loads, then runs when loading succeeded.
OXA_STATUS VoskRunRegisterScript(VOSK_ADAPTER_NODE* node, const char* path, std::uint32_t* offset,
                                 std::uint32_t* value, std::uint32_t* line);

struct VOSK_REGISTER_TEST_ENTRY;
// The register-table test; 1 without handle pointer or table.
OXA_STATUS VoskTestRegisterTable(OXA_ADAPTER_HANDLE* handle, VOSK_REGISTER_TEST_ENTRY* table,
                                 std::uint32_t rows, std::int32_t* stop);

// ---- Services ----
// Resets the adapter again and again, counting, until the stop flag is 1.
OXA_STATUS VoskResetAdapterUntilStopped(OXA_ADAPTER_HANDLE* handle, std::int32_t* stop,
                                        std::uint32_t* count);
