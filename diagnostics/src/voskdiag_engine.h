// The generic traffic engines: the lock-step transmit/receive test (plain and
// with transmit offloads), the transmit/receive loop with its two worker
// threads, the transmit, receive, link and fixed-speed tests, the packet-data
// test that runs until stopped, and a pool of per-thread records for runs
// with one thread per queue. Families put these routines into a node's
// test-function table; the runner and the public tests call them there.
//
// Each engine works on one opened node and one parameter record, builds its
// frames with the packet generator into buffers of 16384 bytes plus
// VOSK_PACKET_BUFFER_TRAILER_ROOM, and reaches the adapter only through the
// adapter layer. A stop flag is the caller's signed 32-bit word that becomes 1
// when the test is to stop; the engines and their threads read it, and the
// counters the two workers share, with relaxed atomic accesses.
#pragma once
#include <cstdint>

#include "diagnostics/src/voskapi.h"
#include "sdk/oxa/src/oxatypes.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

// Attempts and poll time of one lock-step round.
inline constexpr std::uint32_t VOSK_LOCK_STEP_ATTEMPTS = 500;
// Missing packets the offload lock-step tolerates with ContinueOnMissingPacket.
inline constexpr std::uint32_t VOSK_OFFLOAD_LOCK_STEP_MISSING_LIMIT = 10;

// The record handed to a worker thread; cleared before use. Transmit workers
// use the transmit part, the receive worker the receive part.
struct VOSK_THREAD_CONTEXT {
  VOSK_ADAPTER_NODE* Node;
  VOSK_TXRX_PARAMETERS* Parameters;
  // Transmit side.
  std::uint64_t RemainingCount;           // packets still to send (0xFFFFFFFF: no limit)
  std::uint64_t BatchSize;                // same-packet engine: descriptors per batch
  std::uint8_t* PacketBuffer;
  const std::uint8_t* Destination;
  std::uint16_t CustomPayloadLength;
  const std::uint8_t* CustomPayloadData;
  // Receive side.
  const std::uint8_t* ExpectedPacket;
  std::uint16_t ExpectedLength;
  std::uint8_t* ReceiveBuffer;
  std::uint32_t ReceivedLength;
  // Both.
  std::int32_t* Stop;
  OXA_STATUS Result;
  OXA_THREAD Thread;
};

// ---- Lock-step engines ----

// Sends one packet, waits for its transmit confirmation, polls for one
// received packet and (VerifyReceiveData) compares it with the packet sent,
// then repeats until PacketsToSend went out and PacketsToReceive came in, or
// the stop flag is 1. Hands over to the offload variant when offload
// verification applies. 0 when the last round passed; 0xC86B7014 for a
// missing packet, 0x486B701A for a corrupted one, 0xC86A2008 without link, 1
// without a node, or the transmit's failure.
OXA_STATUS _VoskGenericTestTransmitAndReceiveLockStep(VOSK_ADAPTER_NODE* node,
                                                      VOSK_TXRX_PARAMETERS* parameters,
                                                      const std::uint8_t* destination,
                                                      std::uint16_t length,
                                                      const std::uint8_t* data, std::int32_t* stop);
// The lock-step with the transmit offloads the adapter has enabled: the
// expected packet holds the lengths and checksums the hardware inserts, and a
// segmented transmit expects one packet per segment. With
// ContinueOnMissingPacket up to 10 missing packets are tolerated.
OXA_STATUS _VoskGenericTestTransmitAndReceiveLockStepWithTxOffload(
    VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters, const std::uint8_t* destination,
    std::uint16_t length, const std::uint8_t* data, std::int32_t* stop);
// Resets the node's statistics and runs the lock-step with the default
// record: 1008-byte frames of random sizes 100-1024, verified, each transmit
// confirmed; an unlimited count continues after verify errors; payload kind 1
// makes the data random. The link settings are not used. 1 when the record
// cannot be allocated.
OXA_STATUS _VoskRunDefaultLockStep(VOSK_ADAPTER_NODE* node, std::uint32_t packets_to_send,
                                   VOSK_LINK_SETTINGS* link_settings, std::uint16_t length,
                                   const std::uint8_t* data, std::uint32_t packet_format,
                                   const std::uint8_t* destination, std::int32_t* stop);
// Starts the adapter with both units, looks for a responder and runs the
// default lock-step against it (against a zero address when none answered).
OXA_STATUS _VoskGenericTestSenderLockStep(VOSK_ADAPTER_NODE* node, std::uint32_t packets_to_send,
                                          VOSK_LINK_SETTINGS* link_settings, std::uint16_t length,
                                          const std::uint8_t* data, std::uint32_t packet_format,
                                          std::int32_t* stop);

// ---- Loops ----

// Transmits and receives side by side without waiting for each echo; with
// Threads above 1 on one transmit and one receive worker, which run until the
// caller stops them (the caller's stop flag is set to 1 at the end). Payload
// kind 1 sets GenerateRandomPayloadData in the caller's record.
OXA_STATUS _VoskTransmitAndReceiveLoop(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                       const std::uint8_t* destination, std::uint16_t length,
                                       const std::uint8_t* data, std::int32_t* stop);
// Transmits until PacketsToSend went out or the stop flag is 1; failed
// transmits are logged and skipped. 0, or 0xC86A2008 without link.
OXA_STATUS _VoskTransmit(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                         const std::uint8_t* destination, std::uint16_t length,
                         const std::uint8_t* data, std::int32_t* stop);
// Receives and validates until the stop flag is 1 or (VerifyReceiveData,
// without ContinueAfterVerifyError) a packet fails validation.
OXA_STATUS _VoskReceive(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                        std::uint16_t length, const std::uint8_t* data, std::int32_t* stop);

// ---- Generic tests (test-function table routines) ----

// Starts the adapter and waits for link: 0, or 0xC86B8007.
OXA_STATUS _VoskGenericTestLink(VOSK_ADAPTER_NODE* node, std::int32_t* stop);
// Enables the transmitter and runs slot TransmitSamePacket when the packet
// can be reused, else _VoskTransmit. The link settings are not used.
OXA_STATUS _VoskGenericTestTransmit(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                    VOSK_LINK_SETTINGS* link_settings,
                                    const std::uint8_t* destination, std::uint16_t length,
                                    const std::uint8_t* data, std::int32_t* stop);
// Starts the adapter, enables receive and runs _VoskReceive.
OXA_STATUS _VoskGenericTestReceive(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                   VOSK_LINK_SETTINGS* link_settings, std::uint16_t length,
                                   const std::uint8_t* data, std::int32_t* stop);
// Fixed-speed pair. The state flag is the caller's stop flag and progress
// word: 3 waiting for link, 4 running, 1 at the end. The adapter is stopped
// afterwards.
OXA_STATUS _VoskGenericTestFixedSpeedTransmit(VOSK_ADAPTER_NODE* node,
                                              VOSK_LINK_SETTINGS* link_settings,
                                              VOSK_TXRX_PARAMETERS* parameters,
                                              std::int32_t* state);
OXA_STATUS _VoskGenericTestFixedSpeedReceive(VOSK_ADAPTER_NODE* node,
                                             VOSK_LINK_SETTINGS* link_settings,
                                             VOSK_TXRX_PARAMETERS* parameters, std::int32_t* state);
// Calls slot TransmitAndReceiveSamePacket with broadcast as the default
// destination. The link settings are not used.
OXA_STATUS _VoskGenericTestTransmitAndReceive(VOSK_ADAPTER_NODE* node,
                                              VOSK_TXRX_PARAMETERS* parameters,
                                              VOSK_LINK_SETTINGS* link_settings,
                                              const std::uint8_t* destination, std::uint16_t length,
                                              const std::uint8_t* data, std::int32_t* stop);
// Sends random-sized frames of a counting payload and checks every frame
// that comes back against the pattern, until stopped. The caller's record
// gets PacketFormat 0xFFFFFFFFFF010000 and GenerateRandomPacketSize; the
// destination (6 bytes) is filled with broadcast.
OXA_STATUS _VoskGenericTestTransmitAndReceiveUntilStopped(VOSK_ADAPTER_NODE* node,
                                                          VOSK_TXRX_PARAMETERS* parameters,
                                                          std::uint8_t* destination,
                                                          std::int32_t* stop);

// ---- Worker threads (start routines for OxaCreateThread; the parameter is
// a VOSK_THREAD_CONTEXT) ----
std::uint32_t _VoskLoopTransmitThread(void* context);
std::uint32_t _VoskReceiveThread(void* context);

// ---- Thread pool ----

// A record of the pool: the node first, the thread's record after it.
struct VOSK_POOL_THREAD_CONTEXT {
  VOSK_ADAPTER_NODE* Node;
  OXA_THREAD Thread;
  std::uint32_t Index;                    // the thread's state in the node's ThreadStates
  OXA_STATUS Result;
};

// count pool records and count thread states for the node (each with a copy
// of the node's header stack); the spin lock is initialised. Null, with
// nothing left allocated, when memory is short or count is 0.
VOSK_POOL_THREAD_CONTEXT* _VoskAllocateThreadContexts(VOSK_ADAPTER_NODE* node,
                                                      OXA_SPIN_LOCK* lock, std::uint32_t count);
// Starts one thread per record and waits for all of them (50 ms polls),
// refreshing the node's totals.
void _VoskRunThreads(OXA_THREAD_START start, VOSK_POOL_THREAD_CONTEXT* contexts,
                     std::uint32_t count);
// The node's PacketsSent and PacketsReceived become the sums over the first
// count thread states; its verification errors become 0.
void _VoskSumThreadCounters(VOSK_ADAPTER_NODE* node, std::uint32_t count);
// Frees the thread states (the node's pointer becomes null) and the records.
void _VoskFreeThreadContexts(VOSK_ADAPTER_NODE* node, VOSK_POOL_THREAD_CONTEXT* contexts,
                             std::uint32_t count);
