// The packet primitives of the diagnostics engines: send one packet on a
// queue, wait for and receive packets, check a received frame's addresses,
// compare it with the frame sent, check its data CRC, count it, choose the
// next test queue, tell whether the link (or a loopback) is usable, prepare
// an adapter for a test, run the progress callback and keep the throughput
// figures. They work on an opened adapter node and a test parameter record
// and reach the hardware only through the adapter layer.
//
// A stop flag is a pointer to a signed 32-bit word that another thread sets
// to 1 to stop a test; it is read with relaxed atomic loads.
#pragma once
#include <cstdint>

#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskapi_runner.h"
#include "sdk/oxa/src/oxatypes.h"

// Transmit flags word: default 1; VLAN stepping sets bit 2 and the VLAN id in
// bits 16-31.
inline constexpr std::uint32_t VOSK_TX_FLAGS_DEFAULT = 1;
// Receive flags word, filled by the adapter layer's receive operations.
inline constexpr std::uint32_t VOSK_RX_FLAG_END_OF_PACKET = 0x1;
inline constexpr std::uint32_t VOSK_RX_FLAG_CRC_ERROR = 0x2;

// Round-robin value of TxQueueNumber / RxQueueNumber.
inline constexpr std::uint32_t VOSK_QUEUE_ROUND_ROBIN = 0xFFFFFFFF;
// PacketFormat from which diagnostic packets carry a data CRC at bytes 44-47.
inline constexpr std::uint64_t VOSK_DATA_CRC_PACKET_FORMAT = 0xFFFFFFFFFF020000ull;

// Sends one packet on the queue and counts it. tx_flags (optional) is copied
// into the transmit flags word handed to the adapter layer (default 1). A
// failing transmit is returned and nothing is counted; after a success the
// call waits the pacing time unless pacing is disabled.
OXA_STATUS _VoskSendOnePacket(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                              std::uint32_t queue, std::uint8_t* packet, std::uint32_t length,
                              std::uint32_t* tx_flags);

// The number of received packets waiting on the queue, polled in 5 us steps
// for up to milliseconds; 0 when none arrived in time. The stop flag is not
// consulted.
std::uint32_t _VoskPollForReceiveResources(VOSK_ADAPTER_NODE* node, std::uint32_t queue,
                                           std::uint32_t milliseconds, std::int32_t* stop);

// Waits up to 200 ms for a packet on the queue and receives packets into the
// buffer (its capacity in *length, each receive from that full capacity) until
// one is addressed to this node: 0, *length cut to the received length. 0xC86B7014
// when nothing came or the receive failed; 0x486B701A when every packet
// received was for another station. rx_flags (optional) gets the receive flags.
OXA_STATUS _VoskPollForAndReceivePacket(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                        std::uint32_t queue, std::uint8_t* buffer,
                                        std::uint32_t* length, std::int32_t* stop,
                                        std::uint32_t* rx_flags);

// Whether the frame (at least 12 bytes) is addressed to this node on the
// queue: its MAC (or the queue's), the receive-address table, broadcast when
// AcceptBroadcastPackets is set; then the expected-source restriction.
bool _VoskCheckPacketAddressesOnQueue(VOSK_ADAPTER_NODE* node, const std::uint8_t* frame,
                                      VOSK_TXRX_PARAMETERS* parameters, std::uint32_t queue);
// The same for queue 0.
bool _VoskCheckPacketAddresses(VOSK_ADAPTER_NODE* node, const std::uint8_t* frame,
                               VOSK_TXRX_PARAMETERS* parameters);

// Byte compares over the shorter length, every (100 / percentage)-th byte
// (percentage 0 or above 100: every byte): _VoskComparePackets from byte 44,
// _VoskComparePacketsSampled from byte 0. Count VerificationSuccesses or
// VerificationErrors; a mismatch stores the pair in the node's
// corrupted-packet record (first buffer as ReceivedPacket).
bool _VoskComparePackets(VOSK_ADAPTER_NODE* node, const std::uint8_t* first,
                         std::uint32_t first_length, const std::uint8_t* second,
                         std::uint32_t second_length, std::uint32_t verify_percentage);
bool _VoskComparePacketsSampled(VOSK_ADAPTER_NODE* node, const std::uint8_t* first,
                                std::uint32_t first_length, const std::uint8_t* second,
                                std::uint32_t second_length, std::uint32_t verify_percentage);
// _VoskComparePackets with percentage 100.
bool _VoskComparePacketsFull(VOSK_ADAPTER_NODE* node, std::uint64_t packet_format,
                             const std::uint8_t* received, std::uint32_t length,
                             const std::uint8_t* expected, std::uint32_t expected_length);

// Below PacketFormat 0xFFFFFFFFFF020000: true, nothing counted. Else the
// CRC-32 of the frame with bytes 44-47 taken as zero is compared with the
// big-endian field at bytes 44-47 of crc_frame (the same frame in the
// engines' calls); DataCrcPasses or DataCrcErrors counts up. A frame shorter
// than 48 bytes fails.
// The compare behind the packet compares: byte by byte from start, every
// step-th byte, over the shorter length. Counts the node's verification
// successes or errors and keeps the last failing pair in CorruptedPacket
// (its lines under debug_mask).
bool _VoskCompareAndStorePackets(VOSK_ADAPTER_NODE* node, const std::uint8_t* first, std::uint32_t first_length,
                                 const std::uint8_t* second, std::uint32_t second_length, std::uint32_t start,
                                 std::uint32_t step, std::uint32_t debug_mask);
bool _VoskCheckPacketDataCrc(VOSK_ADAPTER_NODE* node, std::uint64_t packet_format,
                             const std::uint8_t* frame, std::uint32_t length,
                             const std::uint8_t* crc_frame);

// Counts a received packet, compares it with the expected one (when
// VerifyReceiveData and one is given), checks its data CRC (VerifyPacketDataCrc)
// and counts it valid or invalid.
bool _VoskValidateReceivedPacket(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                 const std::uint8_t* received, std::uint32_t length,
                                 const std::uint8_t* expected, std::uint32_t expected_length);

// Counts a sent packet: through the family's UpdateSentPacketCount slot with
// UseVoskHardwareStats (its status, unless it is absent or 0xC86A0003), else
// into the first thread state and PacketsSent (0).
OXA_STATUS _VoskCountTransmittedPacket(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters);

// Selects the next transmit (transmit true) or receive queue: round robin over
// the adapter's queues (receive: enabled queues only) with the process-wide
// indexes, else the parameters' fixed queue.
void _VoskSelectTestQueues(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                           bool transmit);

// Refreshes the node's link state: true with link up, or in loopback mode 1,
// 2, 3, 5, 6 or 7.
bool _VoskCheckForValidLinkState(VOSK_ADAPTER_NODE* node);

// Prepares the adapter: reshuffle the random table (random data), reset or
// start it (DontResetAdapter / DontStartAdapter), reset the link with the
// settings, set the offload mode, refresh the link state, enable the units
// when asked, K1 off on request. 1 when setting the offload mode failed, else 0.
OXA_STATUS _VoskStartAdapterForTest(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                    VOSK_LINK_SETTINGS* link_settings, bool enable_units);

// Clears the record and lets the family's GetDefaultLinkSettings fill it;
// 1 for a missing node or record, 0xC86A0003 without such a routine.
OXA_STATUS _VoskGetTestLinkSettings(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* link_settings);

// Runs the registered progress callback when its interval has passed.
void _VoskDetermineAndRunTxRxCallback(VOSK_ADAPTER_NODE* node);

// Updates the node's throughput figures from the family's byte counters;
// always 0 (the UpdateThroughput slot routine).
OXA_STATUS _VoskGenericUpdateThroughput(VOSK_ADAPTER_NODE* node);

// Whether the frame (at least 36 bytes) carries the test-packet signature at
// bytes 14-35.
bool _VoskIsResponderReply(const std::uint8_t* frame);

// Resets the adapter, enables receive and waits (milliseconds, 90000 when 0)
// for a frame to 01-80-C2-00-00-00, which sets *found. 1 for a missing
// argument, 0xC86A0002 without memory, 0xC86B600C when the adapter is not
// ready, else 0.
OXA_STATUS _VoskWaitForBridgeGroupPacket(OXA_ADAPTER_HANDLE* handle, std::uint32_t milliseconds,
                                         bool* found, std::int32_t* stop);

// Thin calls of test-table slots 0 Loopback and 4 SetLinkSpeed: 1 for a null
// node, 0xC86A0003 when the slot is empty, else the slot's status.
OXA_STATUS _VoskInvokeLoopbackTest(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                   VOSK_LINK_SETTINGS* link_settings, std::uint16_t value,
                                   std::uint64_t argument, std::int32_t* stop);
OXA_STATUS _VoskCallSetLinkSpeed(VOSK_ADAPTER_NODE* node, std::uint32_t value,
                                 VOSK_TXRX_PARAMETERS* parameters);
