// Packet primitives of the diagnostics engines.
#include "diagnostics/src/voskdiag_packet_io.h"

#include <atomic>
#include <cstring>

#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskpacket_generate.h"
#include "diagnostics/src/voskpacket_sctp.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicefilter_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/oxa.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Sends, receives and checks single packets for the test engines, and prepares adapters for them.
// A send goes out on the given queue, is counted, and then moves the adapter to its next test
// queue; a receive polls the queue, reads frames until one passes the address check, and counts
// it. Comparing contents is a separate step that callers make, and it leaves the last mismatch in
// the node. Statistics and per-queue records live in the node and are raised atomically because
// several threads may work on it. The round-robin queue positions are shared by the whole process.
// Family-specific work goes through the node's slots, with a status of not implemented where a
// slot is empty.
constexpr const char* kSourceFile = "voskdiag_packet_io";

// Debug masks of the primitives' lines.
constexpr std::uint32_t kDebugTraffic = 0x20;
constexpr std::uint32_t kDebugLinkState = 0x2000;

// The one receive status that is worth a second try; see _VoskPollForAndReceivePacket.
constexpr OXA_STATUS kResourceUnavailable = 0xC86A2014;
constexpr std::uint32_t kConfirmTimeoutMs = 500;
constexpr std::uint32_t kReceiveWaitMs = 200;
// Sets both the pause between two looks at a queue and, with it, the number of looks in a wait.
constexpr std::uint32_t kPollStepMicroseconds = 5;

// 1G MAC types (module 0) with their own rules here.
constexpr std::uint64_t kPembrixMacType = OxaMakeMacType(0, 68);
constexpr std::uint64_t kSibbelMacType = OxaMakeMacType(0, 69);
constexpr std::uint64_t kStelp2MacType = OxaMakeMacType(0, 54);
constexpr std::uint32_t kPembrixLengthUnit = 128;

// Bytes 14-35 of a diagnostic test packet: four zero bytes and the text.
constexpr std::uint32_t kSignatureOffset = 14;
constexpr std::uint32_t kSignatureLength = 22;
constexpr std::uint8_t kSignature[kSignatureLength] = {0, 0, 0, 0, 'A', 'D', 'A', 'P', 'T', 'E', 'R',
                                                      ' ', 'D', 'I', 'A', 'G', 'N', 'O', 'S', 'T',
                                                      'I', 'C'};

constexpr std::uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr std::uint8_t kBridgeGroup[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x00};
constexpr std::uint32_t kBridgeBufferSize = 2048;
// Used when the caller of the bridge wait passes 0 milliseconds.
constexpr std::uint32_t kBridgeDefaultWaitMs = 90000;

// The process-wide round-robin queue indexes.
std::uint32_t g_tx_queue_index = 0;
// All nodes advance the same position, so with two adapters in round robin each of them sees only
// some of the steps.
std::uint32_t g_rx_queue_index = 0;

// Counters and flags other threads read or write are touched atomically.
void Bump(std::uint64_t& counter) {
  // Relaxed order is enough for a tally: no increment is lost, but a reader may not conclude from
  // the count that other data is already visible.
  std::atomic_ref<std::uint64_t>(counter).fetch_add(1, std::memory_order_relaxed);
}

// index + 1, or 0 after the last of count queues; one atomic step.
std::uint32_t AdvanceIndex(std::uint32_t& index, std::uint32_t count) {
  // With 4 queues the index runs 1, 2, 3, 0. The comparison is "at least count" rather than
  // "equal", because the index may come from an adapter with more queues: 7 with a count of 4 goes
  // to 0.
  std::atomic_ref<std::uint32_t> word(index);
  std::uint32_t current = word.load(std::memory_order_relaxed);
  std::uint32_t next = 0;
  do {
    // When another thread changed the word first, the failed exchange reloads current, and the
    // next value is worked out again from it.
    next = current + 1 >= count ? 0 : current + 1;
  } while (!word.compare_exchange_weak(current, next, std::memory_order_relaxed));
  return next;
}

// Callers treat this status apart from the others: the per-queue worker takes it as silence on the
// queue, not as a bad frame.
OXA_STATUS NotReceived() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x7014,
                     "Expected packet was not received");
}
OXA_STATUS FailedValidation() {
  return OxaMakeCode(OXA_SEVERITY_INFORMATIONAL, OXA_FACILITY_DIAGNOSTICS, 0x701A,
                     "Packet failed validation");
}
OXA_STATUS AdapterNotReady() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x600C, "Adapter not ready");
}

// The thread state of a queue, or null when the node has none for it.
VOSK_THREAD_STATE* QueueState(VOSK_ADAPTER_NODE* node, std::uint32_t queue) {
  // A node may have no records, or fewer than the adapter has queues, so each caller must handle
  // null.
  if (node->ThreadStates == nullptr || queue >= node->ThreadStateCount) return nullptr;
  return &node->ThreadStates[queue];
}

// Revision-0 Pembrix MACs send only lengths of whole 128-byte units, at least one.
bool RoundsLength(VOSK_ADAPTER_NODE* node) {
  const std::uint64_t mac_type = OxaGetMacType(node->AdapterHandle);
  if (mac_type != kPembrixMacType && mac_type != kSibbelMacType) return false;
  // Offset 8 of a PCI configuration header is the revision ID.
  return node->DeviceData.ConfigurationHeader[8] == 0;
}
// Lengths below one unit grow to 128 and others are cut down: 100 becomes 128, 300 becomes 256,
// and 256 stays. The packet buffer must therefore hold at least 128 bytes even for a shorter
// packet, and the tail of a longer one is not sent.
std::uint32_t RoundedLength(std::uint32_t length) {
  if (length < kPembrixLengthUnit) return kPembrixLengthUnit;
  return length - length % kPembrixLengthUnit;
}

void LogAddress(const char* format, const std::uint8_t* a) {
  (void)OxaDebugPrint(kDebugTraffic, format, a[0], a[1], a[2], a[3], a[4], a[5]);
}

// Turns a percentage into a stride over the bytes by integer division: 100 gives 1, 50 gives 2, 30
// gives 3. Values from 51 to 99 also give 1, so they check each byte. Zero or more than 100 counts
// as 100, which also keeps the division valid.
bool Compare(VOSK_ADAPTER_NODE* node, const std::uint8_t* first, std::uint32_t first_length,
             const std::uint8_t* second, std::uint32_t second_length,
             std::uint32_t verify_percentage, std::uint32_t start) {
  if (verify_percentage == 0 || verify_percentage > 100) verify_percentage = 100;
  return _VoskCompareAndStorePackets(node, first, first_length, second, second_length, start,
                                     100 / verify_percentage, VOSK_DEBUG_FAILURE);
}

}  // namespace

// Walks both packets from start in strides and stops at the first difference. Only the length they
// have in common is compared, so different lengths alone are not a mismatch, and a start at or
// past that length passes with nothing compared.
bool _VoskCompareAndStorePackets(VOSK_ADAPTER_NODE* node, const std::uint8_t* first, std::uint32_t first_length,
                                 const std::uint8_t* second, std::uint32_t second_length, std::uint32_t start,
                                 std::uint32_t step, std::uint32_t debug_mask) {
  if (node == nullptr || first == nullptr || second == nullptr) return false;
  const std::uint32_t size = first_length < second_length ? first_length : second_length;
  // A stride of zero would keep the loop below on the same byte forever.
  if (step == 0) step = 1;
  std::uint32_t offset = start;
  while (offset < size && first[offset] == second[offset]) offset += step;
  VOSK_CORRUPTED_PACKET& store = node->CorruptedPacket;
  if (offset >= size) {
    Bump(node->Statistics.VerificationSuccesses);
    // Only the flag is cleared; the bytes of an older mismatch stay in the store, so they mean
    // something only while Stored is 1.
    store.Stored = 0;
    return true;
  }
  (void)OxaDebugPrint(debug_mask, "Packet fails check\n");
  Bump(node->Statistics.VerificationErrors);
  store.Stored = 1;
  // Offset and size describe the whole comparison and may lie beyond the stored copies when the
  // packets are larger than the store.
  store.BadOffset = offset;
  store.ComparedSize = size;
  (void)OxaDebugPrint(debug_mask, "Corrupted packet stored. Bad offset %d\n", offset);
  // The copies never run past the store, whatever the lengths.
  const std::uint32_t kept = size < VOSK_CORRUPTED_PACKET_SIZE ? size : VOSK_CORRUPTED_PACKET_SIZE;
  // Both copies are cleared first, so a short packet is followed by zeros and not by the rest of
  // an earlier one.
  std::memset(store.ReceivedPacket, 0, sizeof store.ReceivedPacket);
  std::memset(store.ExpectedPacket, 0, sizeof store.ExpectedPacket);
  std::memcpy(store.ReceivedPacket, first, kept);
  std::memcpy(store.ExpectedPacket, second, kept);
  (void)OxaDebugPrint(debug_mask, "Compare size %d\n", size);
  return false;
}

// Picks one of three ways to send: the caller's descriptor template, an optional context
// descriptor followed by an ordinary send, or the ordinary send alone. Counting, queue selection
// and pacing follow only after a successful send.
OXA_STATUS _VoskSendOnePacket(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                              std::uint32_t queue, std::uint8_t* packet, std::uint32_t length,
                              std::uint32_t* tx_flags) {
  if (node == nullptr || parameters == nullptr || packet == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  std::uint32_t flags = tx_flags != nullptr ? *tx_flags : VOSK_TX_FLAGS_DEFAULT;
  const bool rounds = RoundsLength(node);
  // Done before the descriptor branch, so that both the ordinary send and a template without a
  // length use the rounded value.
  if (rounds) length = RoundedLength(length);

  OXA_STATUS status = OXA_SUCCESS;
  bool sent = false;
  if (parameters->UseCustomTxDescriptors != 0) {
    // The 16 descriptor bytes are copied into two words just to see whether they are all zero,
    // which means there is no context descriptor to send.
    std::uint64_t context[2];
    std::memcpy(context, parameters->TxContextDescriptor, sizeof context);
    if (context[0] != 0 || context[1] != 0) {
      // The context descriptor has to be on the queue ahead of the data it applies to. If it
      // fails, no data is sent.
      status = OxaTransmitDescriptorOnQueue(handle, queue, parameters->TxContextDescriptor);
      if (status != OXA_SUCCESS) return status;
    }
    std::uint64_t& data = parameters->TxDataDescriptorTemplate;
    if (data != 0) {
      // The low 16 bits of the template are a length that takes the place of the caller's; zero
      // there keeps the caller's length and leaves the template as it is. The packet buffer must
      // hold as many bytes as the template says.
      if ((data & 0xFFFF) != 0) {
        std::uint32_t templated = static_cast<std::uint32_t>(data & 0xFFFF);
        if (rounds) templated = RoundedLength(templated);
        // This writes through a reference into the caller's parameters, so the rounded length
        // stays for later sends. On a rounding MAC a template length of 300 becomes 256, and the
        // upper 48 bits are kept.
        data = (data & ~0xFFFFull) | (templated & 0xFFFF);
        length = templated;
      }
      // The 16-byte data descriptor: the argument (its address words), then the template.
      if (parameters->ConfirmEveryTransmit != 0)
        status = OxaTransmitDataAndDescriptorOnQueueAndConfirm(handle, queue, packet, length,
                                                               kConfirmTimeoutMs, flags,
                                                               &parameters->TxDescriptorArgument);
      else
        status = OxaTransmitDataAndDescriptorOnQueue(handle, queue, packet, length, flags,
                                                     &parameters->TxDescriptorArgument);
      // Keeps the ordinary send below from sending the packet again. It stays false when the
      // template is zero, so a context descriptor alone is still followed by an ordinary send.
      sent = true;
    }
  }
  if (!sent) {
    // Confirming waits up to 500 ms for the packet to complete; otherwise the call's status does
    // not come from such a wait.
    if (parameters->ConfirmEveryTransmit != 0)
      status = OxaTransmitDataOnQueueAndConfirm(handle, queue, packet, length, kConfirmTimeoutMs,
                                                &flags);
    else
      status = OxaTransmitDataOnQueue(handle, queue, packet, length, &flags);
  }
  if (status != OXA_SUCCESS) return status;

  (void)_VoskCountTransmittedPacket(node, parameters);
  // Moves the adapter's current transmit queue for whoever sends on it next; this packet has
  // already gone out on the queue passed in.
  if (node->ThreadStates != nullptr) _VoskSelectTestQueues(node, parameters, true);
  // Pacing is on unless it is disabled, and a value of 0 means 2 microseconds, not no delay.
  if (parameters->TxPacketPacingDisabled == 0)
    OxaDelayMicroseconds(parameters->PacketPacingMicrosecondValue != 0
                             ? parameters->PacketPacingMicrosecondValue
                             : 2);
  return OXA_SUCCESS;
}

// Returns the first nonzero count it sees, or 0 when the time is up. Zero milliseconds gives zero
// rounds, so the queue is not looked at even once.
std::uint32_t _VoskPollForReceiveResources(VOSK_ADAPTER_NODE* node, std::uint32_t queue,
                                           std::uint32_t milliseconds, std::int32_t* stop) {
  (void)stop;
  if (node == nullptr) return 0;
  // For 200 ms this is 200 * 1000 / 5 = 40000 rounds. The product is formed in 64 bits so that
  // long waits do not wrap. The time spent in the calls comes on top, so the wait is at least as
  // long as asked.
  const std::uint64_t rounds =
      static_cast<std::uint64_t>(milliseconds) * 1000 / kPollStepMicroseconds;
  for (std::uint64_t round = 0; round < rounds; ++round) {
    std::uint32_t count = 0;
    // A failed query is handled like an empty queue and polling goes on.
    if (OxaGetReceiveResourceCountOnQueue(node->AdapterHandle, queue, &count) == OXA_SUCCESS &&
        count != 0)
      return count;
    // Keeps the node's callback running during long waits; other queues leave it to the poller of
    // queue 0.
    if (queue == 0) _VoskDetermineAndRunTxRxCallback(node);
    OxaDelayMicroseconds(kPollStepMicroseconds);
  }
  return 0;
}

// Waits for the queue to have something and then reads frames until one passes the address check
// or the queue is empty. *length is the buffer's capacity on entry and the frame's length on
// success; on failure it is left alone, though the buffer may hold a rejected frame.
OXA_STATUS _VoskPollForAndReceivePacket(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                        std::uint32_t queue, std::uint8_t* buffer,
                                        std::uint32_t* length, std::int32_t* stop,
                                        std::uint32_t* rx_flags) {
  if (node == nullptr || parameters == nullptr || buffer == nullptr || length == nullptr)
    return OXA_INVALID_PARAMETER;
  // The status for an empty queue. It changes to failed validation once a frame has been rejected,
  // so the caller can tell silence from foreign traffic.
  OXA_STATUS result = NotReceived();
  if (_VoskPollForReceiveResources(node, queue, kReceiveWaitMs, stop) == 0) {
    (void)OxaDebugPrint(kDebugTraffic,
                        "_VoskPollForAndReceivePacket on Queue %X: RxResources = 0, receive timed "
                        "out\n",
                        queue);
    return result;
  }
  const std::uint32_t capacity = *length;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  for (;;) {
    std::uint32_t waiting = 0;
    // Only frames already waiting are drained here; the long wait is not repeated after a rejected
    // frame.
    if (OxaGetReceiveResourceCountOnQueue(handle, queue, &waiting) != OXA_SUCCESS || waiting == 0)
      return result;
    // The whole capacity is cleared so that a short frame is not followed by bytes of the frame
    // read before it.
    std::memset(buffer, 0, capacity);
    std::uint32_t received = capacity;
    std::uint32_t flags = 0;
    OXA_STATUS status = OxaReceiveDataOnQueue(handle, queue, buffer, &received, &flags);
    // One more try after a microsecond. The length and flags are set again first, because the
    // failed call may have changed them.
    if (status == kResourceUnavailable) {
      OxaDelayMicroseconds(1);
      received = capacity;
      flags = 0;
      status = OxaReceiveDataOnQueue(handle, queue, buffer, &received, &flags);
    }
    // Filled in for rejected frames too, so after a failure the caller sees the flags of the last
    // read.
    if (rx_flags != nullptr) *rx_flags = flags;
    // Any read error is reported as not received, whatever the driver's own code was.
    if (status != OXA_SUCCESS) return NotReceived();
    // Keeps the reported length within the buffer, so later compares and checks do not read past
    // it.
    if (received > capacity) received = capacity;

    // A frame too short to hold both addresses is nobody's.
    if (received >= 12 && _VoskCheckPacketAddressesOnQueue(node, buffer, parameters, queue)) {
      VOSK_THREAD_STATE* state = QueueState(node, queue);
      // A frame is counted in one place: the queue's record if there is one, otherwise the node's
      // statistics.
      Bump(state != nullptr ? state->ReceivedCount : node->Statistics.PacketsReceived);
      if (received < *length) *length = received;
      return OXA_SUCCESS;
    }
    (void)OxaDebugPrint(kDebugTraffic,
                        "Packet is not destined for me or header is corrupted.  Queue = %X\n",
                        queue);
    LogAddress("Dest: %2.2x:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x\n", buffer);
    if (VOSK_THREAD_STATE* state = QueueState(node, queue))
      LogAddress("Expected: %2.2x:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x\n", state->MacAddress);
    result = FailedValidation();
  }
}

// Decides whether a frame belongs to this queue, by destination first and then, if asked for, by
// source. It reads bytes 0 to 11 without knowing the length, so the caller must make sure that 12
// bytes are there.
bool _VoskCheckPacketAddressesOnQueue(VOSK_ADAPTER_NODE* node, const std::uint8_t* frame,
                                      VOSK_TXRX_PARAMETERS* parameters, std::uint32_t queue) {
  if (node == nullptr || frame == nullptr || parameters == nullptr) return false;
  std::uint8_t destination[6];
  std::memcpy(destination, frame, 6);
  const VOSK_THREAD_STATE* state = QueueState(node, queue);
  // The adapter's own address is good on any queue, the record's address only on its queue. Both
  // are tested before the receive-address lookup, which is needed only when neither matches.
  bool accepted = std::memcmp(destination, node->MacAddress, 6) == 0 ||
                  (state != nullptr && std::memcmp(destination, state->MacAddress, 6) == 0);
  if (!accepted) {
    if (parameters->AcceptBroadcastPackets == 0) {
      // The adapter's receive-address table has the last word, so extra addresses programmed for
      // this queue are accepted as well.
      accepted = OxaFindReceiveAddress(node->AdapterHandle, destination, queue) != 0;
    } else if (std::memcmp(destination, kBroadcast, 6) == 0) {
      accepted = true;
    } else {
      (void)OxaDebugPrint(kDebugTraffic, "Allow broadcast is true, packet is not broadcast.\n");
      // Allowing broadcast only adds to what is accepted; other destinations still go through the
      // table.
      accepted = OxaFindReceiveAddress(node->AdapterHandle, destination, queue) != 0;
    }
    if (!accepted) {
      const std::uint8_t* s = frame + 6;
      (void)OxaDebugPrint(kDebugTraffic,
                          "Dest Address: 0x%02x-0x%02x-0x%02x-0x%02x-0x%02x-0x%02x Source "
                          "Address: 0x%02x-0x%02x-0x%02x-0x%02x-0x%02x-0x%02x\n",
                          destination[0], destination[1], destination[2], destination[3],
                          destination[4], destination[5], s[0], s[1], s[2], s[3], s[4], s[5]);
      const std::uint8_t* m = node->MacAddress;
      (void)OxaDebugPrint(kDebugTraffic,
                          "Expected    Packet header: 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x\n",
                          m[0], m[1], m[2], m[3], m[4], m[5]);
      return false;
    }
  }
  static constexpr std::uint8_t kNoAddress[6] = {};
  const std::uint8_t* expected = parameters->ExpectedSourceAddress;
  // The source rule needs both the switch and an address that is not all zeros; with a zero
  // address frames from any source pass.
  if (parameters->RestrictToExpectedSource != 0 && std::memcmp(expected, kNoAddress, 6) != 0 &&
      std::memcmp(frame + 6, expected, 6) != 0) {
    const std::uint8_t* s = frame + 6;
    (void)OxaDebugPrint(kDebugTraffic, "Packet rejected because from an unknown source\n");
    (void)OxaDebugPrint(kDebugTraffic,
                        "Source Address: 0x%02x-0x%02x-0x%02x-0x%02x-0x%02x-0x%02x Expected "
                        "Address: 0x%02x-0x%02x-0x%02x-0x%02x-0x%02x-0x%02x\n",
                        s[0], s[1], s[2], s[3], s[4], s[5], expected[0], expected[1], expected[2],
                        expected[3], expected[4], expected[5]);
    return false;
  }
  return true;
}

bool _VoskCheckPacketAddresses(VOSK_ADAPTER_NODE* node, const std::uint8_t* frame,
                               VOSK_TXRX_PARAMETERS* parameters) {
  return _VoskCheckPacketAddressesOnQueue(node, frame, parameters, 0);
}

// Starts at byte 44, so differences in the first 44 bytes do not fail the packet.
bool _VoskComparePackets(VOSK_ADAPTER_NODE* node, const std::uint8_t* first,
                         std::uint32_t first_length, const std::uint8_t* second,
                         std::uint32_t second_length, std::uint32_t verify_percentage) {
  return Compare(node, first, first_length, second, second_length, verify_percentage, 44);
}

// Starts at byte 0, so the frame headers are compared too, unlike in _VoskComparePackets. Which
// bytes are looked at depends on the percentage: 25 takes bytes 0, 4, 8 and so on.
bool _VoskComparePacketsSampled(VOSK_ADAPTER_NODE* node, const std::uint8_t* first,
                                std::uint32_t first_length, const std::uint8_t* second,
                                std::uint32_t second_length, std::uint32_t verify_percentage) {
  return Compare(node, first, first_length, second, second_length, verify_percentage, 0);
}

// Full refers to the stride of one byte; the first 44 bytes are still left out.
bool _VoskComparePacketsFull(VOSK_ADAPTER_NODE* node, std::uint64_t packet_format,
                             const std::uint8_t* received, std::uint32_t length,
                             const std::uint8_t* expected, std::uint32_t expected_length) {
  (void)packet_format;
  return _VoskComparePackets(node, received, length, expected, expected_length, 100);
}

bool _VoskCheckPacketDataCrc(VOSK_ADAPTER_NODE* node, std::uint64_t packet_format,
                             const std::uint8_t* frame, std::uint32_t length,
                             const std::uint8_t* crc_frame) {
  // Lower formats carry no data CRC, so they pass without touching either CRC counter.
  if (packet_format < VOSK_DATA_CRC_PACKET_FORMAT) return true;
  if (node == nullptr) return false;
  constexpr std::uint32_t kField = VOSK_DIAGNOSTIC_CRC_OFFSET;
  bool passed = false;
  // The whole 4-byte field must lie inside the frame. A shorter or null frame leaves passed at
  // false and is counted as a CRC error, and the length subtraction below cannot wrap.
  if (frame != nullptr && crc_frame != nullptr && length >= kField + 4) {
    // The generator computes the CRC while the field is still zero.
    static constexpr std::uint8_t kZeroField[4] = {};
    // The CRC runs over three pieces: the bytes before the field, four zeros in its place, and the
    // bytes after it. This gives the value without changing the received frame.
    std::uint32_t crc = _VoskCrc32Update(VoskCrc32Table, 0xFFFFFFFFu, frame, kField);
    crc = _VoskCrc32Update(VoskCrc32Table, crc, kZeroField, 4);
    crc = ~_VoskCrc32Update(VoskCrc32Table, crc, frame + kField + 4, length - kField - 4);
    // The stored value is read with its highest byte first: 12 34 56 78 gives 0x12345678. It may
    // come from a different buffer than the data; _VoskValidateReceivedPacket passes the same
    // frame for both.
    const std::uint8_t* f = crc_frame + kField;
    const std::uint32_t stored = static_cast<std::uint32_t>(f[0]) << 24 |
                                 static_cast<std::uint32_t>(f[1]) << 16 |
                                 static_cast<std::uint32_t>(f[2]) << 8 | f[3];
    passed = crc == stored;
  }
  Bump(passed ? node->Statistics.DataCrcPasses : node->Statistics.DataCrcErrors);
  return passed;
}

// Each check runs only when its parameter asks for it, and with neither of them the frame counts
// as valid. Each call that gets past the null test raises PacketsReceived and exactly one of the
// valid and invalid counters.
bool _VoskValidateReceivedPacket(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                 const std::uint8_t* received, std::uint32_t length,
                                 const std::uint8_t* expected, std::uint32_t expected_length) {
  if (node == nullptr || parameters == nullptr) return false;
  Bump(node->Statistics.PacketsReceived);
  bool result = true;
  if (parameters->VerifyReceiveData != 0 && expected != nullptr)
    result = _VoskComparePacketsFull(node, parameters->PacketFormat, received, length, expected,
                                     expected_length);
  // Skipped after a failed compare, so one bad frame is not counted as a CRC error as well.
  if (parameters->VerifyPacketDataCrc != 0 && result)
    result = _VoskCheckPacketDataCrc(node, parameters->PacketFormat, received, length, received);
  Bump(result ? node->Statistics.ValidPacketsReceived : node->Statistics.InvalidPacketsReceived);
  return result;
}

// The family's slot comes first when hardware statistics are asked for. What it returns is final,
// unless it reports not implemented, in which case the software counters below are used.
OXA_STATUS _VoskCountTransmittedPacket(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  if (parameters != nullptr && parameters->UseVoskHardwareStats != 0) {
    if (auto slot = VoskSlot<VOSK_SLOT_UpdateSentPacketCount>(node)) {
      const OXA_STATUS status = slot(node, parameters);
      if (status != OXA_STATUS_NOT_IMPLEMENTED) return status;
    }
  }
  // Goes to the first record whatever queue was used, since the queue is not known here. A worker
  // of another queue moves its send to its own record afterwards.
  if (node->ThreadStates != nullptr) Bump(node->ThreadStates[0].SentCount);
  Bump(node->Statistics.PacketsSent);
  return OXA_SUCCESS;
}

// Sets the adapter's current transmit or receive queue: either the fixed number from the
// parameters or the next one in the shared round robin.
void _VoskSelectTestQueues(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                           bool transmit) {
  if (node == nullptr || parameters == nullptr) return;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  if (transmit) {
    if (parameters->TxQueueNumber == VOSK_QUEUE_ROUND_ROBIN) {
      const std::uint32_t count = OxaGetTxQueueCount(handle);
      // An adapter that reports no transmit queues keeps its current one, and the shared index
      // does not move.
      if (count == 0) return;
      (void)OxaSetCurrentTxQueue(handle, AdvanceIndex(g_tx_queue_index, count));
    } else if (OxaGetCurrentTxQueue(handle) != parameters->TxQueueNumber) {
      (void)OxaSetCurrentTxQueue(handle, parameters->TxQueueNumber);
    }
    return;
  }
  if (parameters->RxQueueNumber != VOSK_QUEUE_ROUND_ROBIN) {
    (void)OxaSetCurrentRxQueue(handle, parameters->RxQueueNumber);
    return;
  }
  const std::uint32_t count = OxaGetRxQueueCount(handle);
  // Tries each queue at most once and skips disabled ones. With 4 queues, only queue 2 enabled and
  // the index at 2, it tries 3, 0, 1 and 2 and settles on 2 again. If none is enabled, the current
  // queue stays.
  for (std::uint32_t tried = 0; tried < count; ++tried) {
    const std::uint32_t index = AdvanceIndex(g_rx_queue_index, count);
    if (OxaIsQueueEnabled(handle, index, FALSE) != 0) {
      (void)OxaSetCurrentRxQueue(handle, index);
      return;
    }
  }
}

// Refreshes the node's link state as a side effect, so later readers of LinkState see the values
// found here.
bool _VoskCheckForValidLinkState(VOSK_ADAPTER_NODE* node) {
  if (node == nullptr) return false;
  OXA_LINK_STATE& state = node->LinkState;
  // The structure's size is set ahead of the query, as in _VoskStartAdapterForTest.
  state.Size = sizeof state;
  (void)OxaGetLinkState(node->AdapterHandle, &state);
  const std::uint32_t mode = state.LoopbackMode;
  // Without a link, traffic is still possible in loopback modes 1 to 3 and 5 to 7; mode 4 needs an
  // established link.
  const bool valid = state.LinkEstablished != 0 ||
                     (mode >= 1 && mode <= 7 && mode != 4);
  (void)OxaDebugPrint(kDebugLinkState,
                      "_VoskCheckForValidLinkState - link: %s, speed: 0x%x, loopback: 0x%x, "
                      "returning %s\n",
                      state.LinkEstablished != 0 ? "TRUE" : "FALSE", state.LinkSpeedDuplex, mode,
                      valid ? "TRUE" : "FALSE");
  return valid;
}

// Brings the adapter up in a fixed order: reset or start, link, offloads, link state, units. Most
// failures are only logged or ignored and the remaining steps still run; past the null test, only
// a failed offload setting shows in the result.
OXA_STATUS _VoskStartAdapterForTest(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                    VOSK_LINK_SETTINGS* link_settings, bool enable_units) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  if (parameters != nullptr &&
      (parameters->GenerateRandomPacketData != 0 || parameters->GenerateRandomPayloadData != 0))
    _VoskShuffleRandomTable(node, false);

  // DontStartAdapter has an effect only together with DontResetAdapter; without the latter the
  // adapter is reset anyway. Null parameters mean a reset.
  if (parameters == nullptr || parameters->DontResetAdapter == 0) {
    (void)OxaDebugPrint(kDebugTraffic, "_VoskStartAdapterForTest: Resetting adapter\n");
    if (OxaResetAdapter(handle) != OXA_SUCCESS)
      (void)OxaDebugPrint(kDebugTraffic, "_VoskStartAdapterForTest: Can't reset adapter\n");
  } else if (parameters->DontStartAdapter != 0) {
    (void)OxaDebugPrint(kDebugTraffic,
                        "_VoskStartAdapterForTest: Skipping adapter reset and start\n");
  } else {
    (void)OxaDebugPrint(kDebugTraffic, "_VoskStartAdapterForTest: Starting adapter\n");
    if (OxaStartAdapter(handle) != OXA_SUCCESS)
      (void)OxaDebugPrint(kDebugTraffic, "_VoskStartAdapterForTest: Can't start adapter\n");
  }

  if (link_settings != nullptr) {
    (void)OxaDebugPrint(kDebugTraffic, "_VoskStartAdapterForTest: Resetting link\n");
    (void)OxaResetLink(handle, link_settings, nullptr);
  } else {
    (void)OxaDebugPrint(kDebugTraffic, "_VoskStartAdapterForTest: Skipping link reset\n");
  }

  // Remembered instead of returned at once, so that the link state is still read and the units are
  // still enabled.
  bool offload_failed = false;
  if (parameters != nullptr)
    offload_failed = OxaSetOffloadMode(handle, parameters->EnableOffloads) != OXA_SUCCESS;

  // Read again after the reset and link steps, because the state held from before no longer has to
  // be true.
  std::memset(&node->LinkState, 0, sizeof node->LinkState);
  node->LinkState.Size = sizeof node->LinkState;
  (void)OxaGetLinkState(handle, &node->LinkState);

  if (enable_units) {
    (void)OxaSetTransmitUnit(handle, TRUE);
    (void)OxaSetReceiveUnit(handle, TRUE);
  }
  if (parameters != nullptr && parameters->DisableK1 != 0 && OxaGetMacType(handle) == kStelp2MacType)
    (void)OxaSetK1Mode(handle, FALSE);
  return offload_failed ? 1 : OXA_SUCCESS;
}

// The settings are cleared before the slot is looked up, so without a slot the caller gets zeros
// along with not implemented.
OXA_STATUS _VoskGetTestLinkSettings(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* link_settings) {
  if (node == nullptr || link_settings == nullptr) return OXA_INVALID_PARAMETER;
  std::memset(link_settings, 0, sizeof *link_settings);
  auto slot = VoskSlot<VOSK_SLOT_GetDefaultLinkSettings>(node);
  if (slot == nullptr) return OXA_STATUS_NOT_IMPLEMENTED;
  return slot(node, link_settings);
}

// Called from the polling loops, so it returns quickly until the interval has passed. With an
// interval of 100 it does nothing at 99 ms and runs the callback at 100 ms.
void _VoskDetermineAndRunTxRxCallback(VOSK_ADAPTER_NODE* node) {
  if (node == nullptr) return;
  // A zero rate would make the division below fail.
  const std::uint64_t per_millisecond = OxaGetTimeStampsPerMillisecond();
  if (per_millisecond == 0) {
    (void)OxaDebugPrint(kDebugTraffic,
                        "_VoskDetermineAndRunTxRxCallback: Oxa returned 0 "
                        "TimestampsPerMicrosecond\n");
    return;
  }
  // An interval of 0 turns the callback off even when one is set.
  if (node->CallbackInterval == 0 || node->Callback == nullptr) return;
  const std::uint64_t now = OxaGetTimeStamp();
  const auto elapsed =
      static_cast<std::int32_t>((now - node->CallbackTimestamp) / per_millisecond);
  if (static_cast<std::int64_t>(elapsed) < static_cast<std::int64_t>(node->CallbackInterval))
    return;
  node->Callback(node->CallbackContext);
  // The time is taken after the callback returns, so its own running time does not count towards
  // the next interval.
  node->CallbackTimestamp = OxaGetTimeStamp();
}

// Turns the growth of the family's byte counters since the previous call into rates. Without the
// slots the byte counts stay as they are, and the rates come out as 0 once two samples have seen
// the same counts.
OXA_STATUS _VoskGenericUpdateThroughput(VOSK_ADAPTER_NODE* node) {
  if (node == nullptr) return OXA_SUCCESS;
  VOSK_NODE_STATISTICS& s = node->Statistics;
  s.SampleTimestamp = OxaGetTimeStamp();
  if (auto slot = VoskSlot<VOSK_SLOT_GetTransmitByteCount>(node))
    (void)slot(node, &s.TransmittedBytes);
  if (auto slot = VoskSlot<VOSK_SLOT_GetReceiveByteCount>(node))
    (void)slot(node, &s.ReceivedBytes);
  // Cleared ahead of the early return, so two calls with the same time stamp report a total of 0
  // and do not divide by zero.
  s.TotalMbitsPerSecond = 0;
  if (s.SampleTimestamp == s.PreviousSampleTimestamp) return OXA_SUCCESS;

  const float per_millisecond = static_cast<float>(OxaGetTimeStampsPerMillisecond());
  const float elapsed = static_cast<float>(s.SampleTimestamp - s.PreviousSampleTimestamp);
  // Bits per second of a byte difference; a counter that went back (a reset)
  // counts as nothing, and the rate never overflows the 64-bit figure.
  auto bits_per_second = [&](std::uint64_t now, std::uint64_t before) -> std::uint64_t {
    if (now <= before) return 0;
    // Stamps per second divided by elapsed stamps scales the bytes to one second. For 1,000,000
    // bytes in 500 ms that is 2,000,000 bytes, so 16,000,000 bits per second and 15 in the Mbit
    // figure.
    const float bytes = static_cast<float>(now - before) * per_millisecond * 1000.0f / elapsed;
    constexpr float kLimit = 2.0e18f;
    // Written as a negated less-than so that a NaN ends up here too. Eight times 2.0e18 is 1.6e19,
    // which still fits below the 64-bit limit of about 1.8e19.
    if (!(bytes < kLimit)) return static_cast<std::uint64_t>(kLimit) * 8;
    return static_cast<std::uint64_t>(bytes) * 8;
  };
  s.TransmitBitsPerSecond = bits_per_second(s.TransmittedBytes, s.PreviousTransmittedBytes);
  s.ReceiveBitsPerSecond = bits_per_second(s.ReceivedBytes, s.PreviousReceivedBytes);
  // A megabit is 2^20 bits here, and the fraction is dropped from each direction before the total
  // is added up.
  s.TransmitMbitsPerSecond = s.TransmitBitsPerSecond / (1u << 20);
  s.ReceiveMbitsPerSecond = s.ReceiveBitsPerSecond / (1u << 20);
  s.TotalMbitsPerSecond = s.TransmitMbitsPerSecond + s.ReceiveMbitsPerSecond;
  // The previous values are replaced only after the rates have been worked out from them.
  s.PreviousSampleTimestamp = s.SampleTimestamp;
  s.PreviousTransmittedBytes = s.TransmittedBytes;
  s.PreviousReceivedBytes = s.ReceivedBytes;
  return OXA_SUCCESS;
}

// Reads bytes 14 to 35, and no length is passed in, so the caller must have at least 36 readable
// bytes.
bool _VoskIsResponderReply(const std::uint8_t* frame) {
  return frame != nullptr &&
         std::memcmp(frame + kSignatureOffset, kSignature, kSignatureLength) == 0;
}

// Resets the adapter and listens until a frame for the bridge group address arrives, the time runs
// out or the stop word becomes 1. All three return success; only *found tells them apart.
OXA_STATUS _VoskWaitForBridgeGroupPacket(OXA_ADAPTER_HANDLE* handle, std::uint32_t milliseconds,
                                         bool* found, std::int32_t* stop) {
  if (handle == nullptr || found == nullptr || stop == nullptr) return OXA_INVALID_PARAMETER;
  std::atomic_ref<std::int32_t> stop_word(*stop);
  // Clears the stop word on entry, so only a stop set after this point ends the wait.
  stop_word.store(0, std::memory_order_relaxed);
  *found = false;
  auto* buffer = static_cast<std::uint8_t*>(OxaAllocateMemory(kBridgeBufferSize, kSourceFile, __LINE__));
  if (buffer == nullptr)
    return OXA_STATUS_BUFFER_TOO_SMALL;
  if (OxaResetAdapter(*handle) != OXA_SUCCESS || OxaSetReceiveUnit(*handle, TRUE) != OXA_SUCCESS) {
    // The buffer belongs to this function and has to be freed on each way out after the
    // allocation.
    OxaFreeMemory(buffer, kSourceFile, __LINE__);
    return AdapterNotReady();
  }
  const std::uint32_t limit = milliseconds != 0 ? milliseconds : kBridgeDefaultWaitMs;
  const std::uint64_t per_millisecond = OxaGetTimeStampsPerMillisecond();
  const std::uint64_t start = OxaGetTimeStamp();
  for (std::uint32_t round = 0; stop_word.load(std::memory_order_relaxed) != 1; ++round) {
    // The clock decides; without one, each round counts as a millisecond.
    const std::uint64_t waited =
        per_millisecond != 0 ? (OxaGetTimeStamp() - start) / per_millisecond : round;
    if (waited >= limit) break;
    // The receive call overwrites the size, so each round hands it the full capacity again.
    std::uint32_t size = kBridgeBufferSize;
    std::uint32_t flags = 0;
    // At least 6 bytes must have arrived before the destination address is compared.
    if (OxaReceiveData(*handle, buffer, &size, &flags) == OXA_SUCCESS && size >= 6 &&
        std::memcmp(buffer, kBridgeGroup, 6) == 0) {
      *found = true;
      break;
    }
    OxaDelayMilliseconds(1);
  }
  OxaFreeMemory(buffer, kSourceFile, __LINE__);
  return OXA_SUCCESS;
}

// The family's slot does the whole test, and its status is passed on unchanged.
OXA_STATUS _VoskInvokeLoopbackTest(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                   VOSK_LINK_SETTINGS* link_settings, std::uint16_t value,
                                   std::uint64_t argument, std::int32_t* stop) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  auto slot = VoskSlot<VOSK_SLOT_Loopback>(node);
  if (slot == nullptr) return OXA_STATUS_NOT_IMPLEMENTED;
  return slot(node, parameters, link_settings, value, argument, stop);
}

// The order of the arguments changes on the way: the slot takes the value before the parameters,
// as this function does, and a null parameters pointer is passed on untested.
OXA_STATUS _VoskCallSetLinkSpeed(VOSK_ADAPTER_NODE* node, std::uint32_t value,
                                 VOSK_TXRX_PARAMETERS* parameters) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  auto slot = VoskSlot<VOSK_SLOT_SetLinkSpeed>(node);
  if (slot == nullptr) return OXA_STATUS_NOT_IMPLEMENTED;
  return slot(node, value, parameters);
}
