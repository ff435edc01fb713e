/*
 * Sends test frames and checks what comes back, in lock-step, in free-running loops or with worker
 * threads. The generic tests prepare the adapter, set TestState and hand over to an engine, which
 * selects queues, sends and receives until a count is reached, an error ends it or the caller's
 * stop word is set. The lock-step and loop engines build a frame once and reuse it unless the
 * parameters ask for new content. Counters in node->Statistics are shared by engines and workers,
 * and several loops end on them. Pool contexts are allocated, run and freed in that order.
 */
#include "diagnostics/src/voskdiag_engine.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskapi_traffic.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskdiag_lockstep.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "diagnostics/src/voskdiag_responder.h"
#include "diagnostics/src/voskdiag_support.h"
#include "diagnostics/src/voskdiag_vlan.h"
#include "diagnostics/src/voskdiag_words.h"
#include "diagnostics/src/voskpacket.h"
#include "diagnostics/src/voskpacket_checksum.h"
#include "diagnostics/src/voskpacket_generate.h"
#include "diagnostics/src/voskpacket_order.h"
#include "diagnostics/src/voskpacket_payload.h"
#include "diagnostics/src/voskpacket_segment.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/oxa.h"
#include "sdk/oxa/src/strings.h"

namespace {

using vosk_words::Add;
using vosk_words::Load;
using vosk_words::SetStop;
using vosk_words::Stopped;
using vosk_words::Store;

// Debug masks of the engines' messages.
constexpr std::uint32_t kEntryMask = 0x10000;
constexpr std::uint32_t kEngineMask = 0x10;
constexpr std::uint32_t kFailureMask = 0x800000;

// The trailer room lies behind the packet buffer proper. Receives are told kReceiveCapacity, which
// leaves that room out, so received data ends before it.
constexpr std::uint32_t kBufferBytes = VOSK_PACKET_BUFFER_SIZE + VOSK_PACKET_BUFFER_TRAILER_ROOM;
constexpr std::uint32_t kReceiveCapacity = VOSK_PACKET_BUFFER_SIZE;
constexpr std::uint64_t kUnlimited = 0xFFFFFFFFu;
constexpr std::uint32_t kSegmentBufferBytes = 18252;
// Room for 32 lengths of 32 bits each.
constexpr std::uint32_t kSegmentLengthsBytes = 128;
constexpr std::uint32_t kTcpHeaderType = 36;
constexpr std::uint32_t kMaximumHeaderRecords = 8;
constexpr std::uint32_t kSegmentationOffload = 0x2000;
constexpr std::uint32_t kThreadPollMs = 100;
constexpr std::uint32_t kPoolPollMs = 50;

constexpr std::uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Gives 0xC86B7014, the value of kNotReceivedCode. The engines create the status here but compare
// with the constant, so the two have to be changed together.
OXA_STATUS NotReceived() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x7014,
                     "Expected packet was not received");
}
// Informational severity puts 01 in the top two bits where an error has 11, hence 0x486B701A here
// against 0xC86B7014 above. kFailedValidationCode has to stay equal to this result.
OXA_STATUS FailedValidation() {
  return OxaMakeCode(OXA_SEVERITY_INFORMATIONAL, OXA_FACILITY_DIAGNOSTICS, 0x701A,
                     "Packet failed validation");
}
constexpr OXA_STATUS kNoLink = 0xC86A2008;
constexpr OXA_STATUS kResourceUnavailable = 0xC86A2014;
constexpr OXA_STATUS kNoReceivePending = 0xC86A2023;
constexpr OXA_STATUS kOutOfMemory = 0xC86A0002;
constexpr OXA_STATUS kNotReceivedCode = 0xC86B7014;
constexpr OXA_STATUS kFailedValidationCode = 0x486B701A;
constexpr OXA_STATUS kFailedVlanCode = 0x486B7020;

// The text goes to a %s in the debug messages, so a null description is turned into an empty
// string.
const char* Text(OXA_STATUS status) {
  const char* text = OxaGetStatusCodeDescription(status);
  return text != nullptr ? text : "";
}


// Returns null without memory, otherwise a buffer of zeros. Callers own it and give it back
// through FreeBuffer.
std::uint8_t* AllocateBuffer(std::uint32_t bytes = kBufferBytes) {
  auto* buffer = static_cast<std::uint8_t*>(OxaAllocateMemory(bytes, __FILE__, __LINE__));
  if (buffer != nullptr) std::memset(buffer, 0, bytes);
  return buffer;
}
// Takes the pointer by reference and clears it, so a second call on the same variable does
// nothing, and a buffer that was never allocated can be passed too.
void FreeBuffer(std::uint8_t*& buffer) {
  if (buffer != nullptr) OxaFreeMemory(buffer, __FILE__, __LINE__);
  buffer = nullptr;
}

// Both 0 and 0xFFFFFFFF mean that there is no count to reach. A loop that tests this then goes on
// until the stop word is set or an error breaks it.
bool IsRealCount(std::uint64_t count) { return count != 0 && count != kUnlimited; }

// One of the four random settings is enough to make the loops build a new frame each round.
bool RandomFrames(const VOSK_TXRX_PARAMETERS* p) {
  return p->GenerateRandomPacketData != 0 || p->GenerateRandomPayloadData != 0 ||
         p->GenerateRandomPacketSize != 0 || p->GenerateRandomPayloadSize != 0;
}

// The current queue is read from the adapter at each use and not cached, because the engines
// select queues anew as they go from packet to packet.
std::uint32_t CurrentTxQueue(VOSK_ADAPTER_NODE* node) { return OxaGetCurrentTxQueue(node->AdapterHandle); }
std::uint32_t CurrentRxQueue(VOSK_ADAPTER_NODE* node) { return OxaGetCurrentRxQueue(node->AdapterHandle); }

// Waits for a worker thread to end, polling every interval milliseconds of
// the SDK's clock; the caller's thread also yields real time so the workers
// get the processor.
void WaitForThread(const OXA_THREAD& thread, std::uint32_t interval_ms) {
  // Only TRUE keeps the wait going; any other answer is taken as an ended thread.
  while (OxaIsThreadRunning(&thread) == TRUE) {
    OxaDelayMilliseconds(interval_ms);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// The destination of the next frame when the parameters ask for several:
// the base address and the ones derived from it in turn.
void CycleDestination(const VOSK_TXRX_PARAMETERS* p, const std::uint8_t* base, std::uint32_t& index,
                      std::uint8_t* frame, std::uint16_t length) {
  // With one address or none the frame keeps the destination it was built with.
  if (p->NumberOfDestinationAddresses <= 1) return;
  std::uint8_t derived[6] = {};
  const std::uint8_t* from = base != nullptr ? base : kBroadcast;
  // Only the destination in the finished frame is rewritten, so a reused frame can go to several
  // stations without being built again. When no address can be derived, the frame keeps the one it
  // has.
  if (OxaDeriveMacAddress(from, index, derived) == OXA_SUCCESS)
    (void)_VoskSetPacketDestination(derived, frame, length);
  // Steps on even after a failed derivation. With 3 addresses the index runs 0, 1, 2, 0.
  index = (index + 1) % p->NumberOfDestinationAddresses;
}

void LogCorruptedPacket(VOSK_ADAPTER_NODE* node, std::uint64_t my_packet, OXA_STATUS status) {
  (void)OxaDebugPrint(kEngineMask, "Corrupted packet #%d or it wasnt ours we sent, MyPacket = %d\n",
                      static_cast<int>(Load(node->Statistics.PacketsReceived)), static_cast<int>(my_packet));
  (void)OxaDebugPrint(kEngineMask, "The packet may have arrived from an external source.\n");
  (void)OxaDebugPrint(kEngineMask, "We'll attempt to receive again to see if other packets are pending.\n");
  (void)OxaDebugPrint(kEngineMask, "Status = %x.\n", status);
}

void LogLockStepExplanation(const char* first, const VOSK_TXRX_PARAMETERS* p) {
  (void)OxaDebugPrint(kEngineMask, "%s", first);
  (void)OxaDebugPrint(kEngineMask, "This routine performs tx/rx in lock-step. This means\n");
  (void)OxaDebugPrint(kEngineMask, "we TX one packet, poll for write-back to show packet is transmitted,\n");
  (void)OxaDebugPrint(kEngineMask, "we poll hardware for a packet to receive, and we receive the packet\n");
  if (p->VerifyReceiveData != 0)
    (void)OxaDebugPrint(kEngineMask, "Then we byte compare the sent to the received packet.\n");
}

}  // namespace

// ---- Lock-step ----

OXA_STATUS _VoskGenericTestTransmitAndReceiveLockStep(VOSK_ADAPTER_NODE* node,
                                                      VOSK_TXRX_PARAMETERS* parameters,
                                                      std::uint8_t* destination,
                                                      std::uint16_t length,
                                                      std::uint64_t data, std::int32_t* stop) {
  // Stands as the answer of a run that ends before a receive has set another status, for example
  // when the stop word is already set on entry.
  OXA_STATUS result = NotReceived();
  (void)OxaDebugPrint(kEntryMask, "Entering %s\n", __func__);
  if (node == nullptr || parameters == nullptr) {
    (void)OxaDebugPrint(kFailureMask, "Invalid adapter node so test cannot be run\n");
    return 1;
  }
  // Offload verification is tested first, so it wins over a burst size when both are asked for.
  // Both hand-overs happen before the link wait and the buffers, which leaves nothing to undo
  // here.
  if (_VoskIsVerifyOffloadEnabled(node, parameters))
    return _VoskGenericTestTransmitAndReceiveLockStepWithTxOffload(node, parameters, destination, length,
                                                                   data, stop);
  // A burst size asks for the burst lock-step.
  if (parameters->BytesPerTransmit != 0)
    return _VoskGenericTestTransmitAndReceiveLockStepEx(node, parameters, destination, length, data, stop);
  _VoskDumpTxrxParameters(parameters);
  LogLockStepExplanation("Entering _VoskGenericTestTransmitAndReceiveLockStep\n", parameters);
  if (!_VoskWaitForLink(node, stop, 0, parameters->IgnoreLinkStatus)) {
    (void)OxaDebugPrint(kFailureMask, "Quitting because no valid link or loopback state.\n");
    return kNoLink;
  }
  _VoskDetermineAndRunTxRxCallback(node);
  node->TestState = 7;
  VOSK_NODE_STATISTICS& stats = node->Statistics;
  // Without a real receive count the receive side is done from the start, and the send count alone
  // ends the loop. Without a real send count transmit_done stays false, so even a reached receive
  // count does not end it.
  bool receive_done = !IsRealCount(parameters->PacketsToReceive);
  bool receive_done_logged = false;
  std::uint8_t* transmit = AllocateBuffer();
  std::uint8_t* receive = AllocateBuffer();
  // PacketsToSend is measured from this value: with 40 packets already counted and a target of
  // 100, the loop ends at 140. PacketsReceived is compared as it stands, with no start value taken
  // off.
  const std::uint64_t start_count = Load(stats.PacketsSent);
  // Declared outside the loop, as is vlan_id, so each call of _VoskGetNextVlanId is given the
  // flags and the id that the round before left.
  std::uint32_t tx_flags = VOSK_TX_FLAGS_DEFAULT;
  std::uint32_t vlan_id = 0;
  std::uint32_t packet_number = 0;
  std::uint32_t flow_number = 0;
  std::uint16_t transmit_length = 0;
  bool built = false;
  bool attempted = false;       // a round got as far as its receive attempts
  OXA_STATUS attempt_status = OXA_SUCCESS;
  bool transmit_failed = false;

  while (!Stopped(stop) && transmit != nullptr && receive != nullptr) {
    _VoskDetermineAndRunTxRxCallback(node);
    // One frame serves every round unless random content or offloads call for a new one.
    // packet_number and flow_number therefore count builds, not sends.
    if (!built || parameters->GenerateRandomPacketData != 0 || parameters->GenerateRandomPacketSize != 0 ||
        parameters->GenerateRandomPayloadData != 0 || parameters->EnableOffloads != 0) {
      (void)_VosKsetIpSec(node, parameters, packet_number++);
      (void)_VoskGenerateFlowPacket(node, parameters, flow_number++);
      // data carries the address of the caller's payload as an integer and is turned back into a
      // pointer here.
      transmit_length = _VoskGeneratePacket(node, parameters, destination, length,
                                            reinterpret_cast<const std::uint8_t*>(data), transmit);
      built = true;
    }
    (void)_VoskGetNextVlanId(node, parameters, &tx_flags, &vlan_id);
    // Has to come before the flush and the queue reads below, which work on the selected queues.
    // The flush then drops what still waits there; without it an old packet could be taken for the
    // echo of this frame.
    _VoskSelectTestQueues(node, parameters, true);
    (void)OxaFlushRxQueue(node->AdapterHandle, CurrentRxQueue(node));
    const std::uint32_t tx_queue = CurrentTxQueue(node);
    const OXA_STATUS sent = _VoskSendOnePacket(node, parameters, tx_queue, transmit, transmit_length, &tx_flags);
    // A failed send ends the whole run without a retry, and nothing is received for that round.
    if (sent != OXA_SUCCESS) {
      (void)OxaDebugPrint(kFailureMask, "OxaTransmitDataAndConfirm on queue %d failed code %08x, %s\n",
                          static_cast<int>(tx_queue), sent, Text(sent));
      result = sent;
      transmit_failed = true;
      break;
    }
    // Wipes the echo of the last round, so that a short packet cannot match on bytes left over
    // from a longer one.
    std::memset(receive, 0, kBufferBytes);
    attempted = true;
    attempt_status = OXA_SUCCESS;
    // The first packet to arrive may be a stray one, so up to VOSK_LOCK_STEP_ATTEMPTS packets are
    // looked at. The loop goes on only while attempt_status is success, which is how a mismatch
    // asks for another try; a packet that passes leaves through the break.
    for (std::uint32_t attempt = 0; attempt < VOSK_LOCK_STEP_ATTEMPTS && attempt_status == OXA_SUCCESS;
         ++attempt) {
      // Goes in as the capacity and comes back as the packet's length, so it has to be set again
      // for each attempt.
      std::uint32_t received_length = kReceiveCapacity;
      std::uint32_t rx_flags = 0;
      OXA_STATUS status = _VoskPollForAndReceivePacket(node, parameters, CurrentRxQueue(node), receive,
                                                       &received_length, stop, &rx_flags);
      if (status == OXA_SUCCESS) {
        // The echo's VLAN tag against the id it was sent with.
        status = _VoskValidateReceivedVlanTag(node, parameters, tx_flags, rx_flags, vlan_id, OXA_SUCCESS);
        result = status;
      }
      if (status == kNotReceivedCode) {
        (void)OxaDebugPrint(kEngineMask, "RxResources = 0, timed out retry %d of %d\n", static_cast<int>(attempt),
                            static_cast<int>(VOSK_LOCK_STEP_ATTEMPTS));
        // A time-out on the first attempt means that nothing came back. On a later attempt a
        // packet did arrive but did not pass, so the round becomes a failed validation, and the
        // error that was taken back at the mismatch is now counted for good.
        if (attempt == 0) {
          (void)OxaDebugPrint(kEngineMask,
                              "Expected packet is not received. No data corruption occurred, but packet is missing\n");
          attempt_status = status;
          result = status;
        } else {
          (void)OxaDebugPrint(kEngineMask, "Incrementing packet validation error count\n");
          attempt_status = FailedValidation();
          result = attempt_status;
          Add(stats.VerificationErrors, 1);
        }
        break;
      }
      // The packet passes so far.
      bool passes = true;
      if (parameters->StopOnDescWbError != 0 && (rx_flags & VOSK_RX_FLAG_CRC_ERROR) != 0) {
        (void)OxaDebugPrint(kFailureMask, "Descriptor write-back shows a CRC error! Stopping the loop\n");
        // The round stops here: the packet counts as corrupted.
        status = FailedValidation();
        passes = false;
      } else if (parameters->VerifyReceiveData != 0 &&
                 !_VoskComparePackets(node, receive, received_length, transmit, transmit_length,
                                      parameters->PacketVerifyPercentage)) {
        // Maybe not ours: take back the error the compare counted and try the
        // next waiting packet.
        Add(stats.VerificationErrors, -1);
        // Turning the failure back into success keeps the attempt loop running; on the last
        // attempt the failure stands. If there were 3 attempts, indexes 0 and 1 would try again
        // and index 2 would fail.
        if (status == kFailedValidationCode && attempt + 1 < VOSK_LOCK_STEP_ATTEMPTS) status = OXA_SUCCESS;
        passes = false;
      }
      attempt_status = status;
      if (passes) break;
      LogCorruptedPacket(node, 1, status);
    }
    if (attempt_status == kNotReceivedCode) {
      (void)OxaDebugPrint(kEngineMask, "Expected packet not received, total rx packets so far: %d\n",
                          static_cast<int>(Load(stats.PacketsReceived)));
      // result was already set when the attempt timed out, so this break needs no assignment.
      if (parameters->ContinueOnMissingPacket == 0) break;
    } else if (attempt_status == kFailedValidationCode || attempt_status == kFailedVlanCode) {
      (void)OxaDebugPrint(kEngineMask, "Breaking due to corrupted packet\n");
      // With the continue setting on, the round is given up and the next frame is sent; the error
      // count keeps the trace of it.
      if (parameters->ContinueAfterVerifyError == 0) {
        result = attempt_status;
        break;
      }
    }
    if (!receive_done && Load(stats.PacketsReceived) >= parameters->PacketsToReceive) {
      receive_done = true;
      if (!receive_done_logged)
        (void)OxaDebugPrint(kEngineMask, "RxDone - PacketsSent = %d/%d\n", static_cast<int>(Load(stats.PacketsReceived)),
                            static_cast<int>(parameters->PacketsToReceive));
      receive_done_logged = true;
    }
    const bool transmit_done =
        IsRealCount(parameters->PacketsToSend) && Load(stats.PacketsSent) - start_count >= parameters->PacketsToSend;
    if (transmit_done && receive_done) break;
  }
  // A failed transmit keeps its status; a run that never got to a receive
  // attempt (stopped at once, or no buffers) has verified nothing.
  if (!transmit_failed && attempted && attempt_status == OXA_SUCCESS) result = OXA_SUCCESS;
  FreeBuffer(transmit);
  FreeBuffer(receive);
  (void)OxaDebugPrint(kEngineMask, "_VoskGenericTransmitAndReceiveLockStep Finish stats:\n");
  (void)OxaDebugPrint(kEngineMask, "   PacketsSent: %d\n", static_cast<int>(Load(stats.PacketsSent)));
  (void)OxaDebugPrint(kEngineMask, "   PacketsReceived: %d\n", static_cast<int>(Load(stats.PacketsReceived)));
  (void)OxaDebugPrint(kEngineMask, "   PacketsToSend: %d\n", static_cast<int>(parameters->PacketsToSend));
  (void)OxaDebugPrint(kEngineMask, "   Verification Success: %d\n", static_cast<int>(Load(stats.VerificationSuccesses)));
  (void)OxaDebugPrint(kEngineMask, "   Verification Errors: %d\n", static_cast<int>(Load(stats.VerificationErrors)));
  (void)OxaDebugPrint(kEngineMask, "   Returning code 0x%08x - %s\n", result, Text(result));
  return result;
}

// Sends frames that the hardware completes or splits, and compares the echo with a copy computed
// in software beforehand. Without segmentation one echo is checked against the whole copy; with
// it, each arriving packet is checked against the next segment in order. A null node or null
// parameters give 1.
OXA_STATUS _VoskGenericTestTransmitAndReceiveLockStepWithTxOffload(
    VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters, std::uint8_t* destination,
    std::uint16_t length, std::uint64_t data, std::int32_t* stop) {
  OXA_STATUS result = NotReceived();
  (void)OxaDebugPrint(kEntryMask, "Entering %s\n", __func__);
  if (node == nullptr || parameters == nullptr) {
    (void)OxaDebugPrint(kFailureMask, "Invalid adapter node so test cannot be run\n");
    return 1;
  }
  LogLockStepExplanation("Entering _VoskGenericTestTransmitAndReceiveLockStepWithTxOffload\n", parameters);
  _VoskDumpTxrxParameters(parameters);
  if (!_VoskWaitForLink(node, stop, 0, parameters->IgnoreLinkStatus)) {
    (void)OxaDebugPrint(kFailureMask, "Quitting because no valid link or loopback state.\n");
    return kNoLink;
  }
  _VoskDetermineAndRunTxRxCallback(node);
  node->TestState = 7;
  VOSK_NODE_STATISTICS& stats = node->Statistics;
  // Read once before the loop. It decides whether the two segment buffers exist, so a change of
  // the offloads during the run has no effect on them.
  const bool segmentation = (OxaGetEnabledOffloads(node->AdapterHandle) & kSegmentationOffload) != 0;
  std::uint8_t* transmit = AllocateBuffer();
  std::uint8_t* expected = AllocateBuffer();
  std::uint8_t* receive = AllocateBuffer();
  std::uint8_t* segments = segmentation ? AllocateBuffer(kSegmentBufferBytes) : nullptr;
  std::uint32_t* segment_lengths =
      segmentation ? reinterpret_cast<std::uint32_t*>(AllocateBuffer(kSegmentLengthsBytes)) : nullptr;
  // Can be called at any stage because FreeBuffer skips null. segment_lengths is not a byte
  // pointer, so it goes through a local variable and is then cleared by hand.
  auto free_all = [&] {
    FreeBuffer(transmit);
    FreeBuffer(expected);
    FreeBuffer(receive);
    FreeBuffer(segments);
    auto* lengths = reinterpret_cast<std::uint8_t*>(segment_lengths);
    FreeBuffer(lengths);
    segment_lengths = nullptr;
  };
  // All buffers or none: whatever was allocated is released again. The segment buffers are
  // required only when segmentation is on, since they are null on purpose otherwise.
  if (transmit == nullptr || expected == nullptr || receive == nullptr ||
      (segmentation && (segments == nullptr || segment_lengths == nullptr))) {
    free_all();
    return kOutOfMemory;
  }
  bool receive_done = !IsRealCount(parameters->PacketsToReceive);
  bool receive_done_logged = false;
  std::uint32_t packet_number = 0;
  std::uint16_t transmit_length = 0;
  std::uint32_t expected_length = 0;
  std::uint32_t segment_count = 0;
  std::uint32_t missing = 0;
  bool built = false;
  bool attempted = false;
  bool transmit_failed = false;
  OXA_STATUS attempt_status = OXA_SUCCESS;

  while (!Stopped(stop)) {
    _VoskDetermineAndRunTxRxCallback(node);
    if (!built || parameters->GenerateRandomPacketData != 0 || parameters->GenerateRandomPacketSize != 0 ||
        parameters->GenerateRandomPayloadData != 0) {
      (void)_VosKsetIpSec(node, parameters, packet_number++);
      transmit_length = _VoskBuildPacketOfFormat(node, parameters, destination, length,
                                                 reinterpret_cast<const std::uint8_t*>(data), transmit);
      // Copies the whole buffer and not just the frame, so the bytes behind the frame also agree
      // before the software changes the copy.
      std::memcpy(expected, transmit, kBufferBytes);
      expected_length = transmit_length;
      // The expected copy holds what the hardware inserts: lengths and
      // checksums computed as for a frame without offload marks.
      VOSK_PACKET_HEADER_STACK* stack = node->PacketHeaderStack;
      // Without a header stack the count is 0, the recompute below is skipped and the expected
      // frame stays an exact copy of the sent one.
      std::uint32_t records = stack != nullptr ? _VoskGetHeaderCount(stack) : 0;
      // Limits the walk over the header records to 8.
      if (records > kMaximumHeaderRecords) records = kMaximumHeaderRecords;
      // Clears the mark in the node's own header records, not in a copy of them, and only in TCP
      // records. It has to happen before the recompute, which reads the node's records.
      for (std::uint32_t i = 0; i < records; ++i)
        if (stack->Headers[i].HeaderType == kTcpHeaderType) stack->Headers[i].OffloadKind = 0;
      // The recompute runs between two byte order conversions, so the three calls have to stay in
      // this order. expected_length is passed by address, which lets the recompute adjust it.
      if (records != 0) {
        (void)_VoskConvertPacketHeaderByteOrder(node, records, expected);
        (void)_VoskRecomputePacketChecksums(node, records, 0, expected, &expected_length);
        (void)_VoskConvertPacketByteOrder(node, records, expected);
      }
      segment_count = 0;
      // When the frame cannot be split, segment_count goes back to 0 and the echo is compared with
      // the whole expected frame.
      if (segmentation &&
          _VoskPrepareTxOffloadContext(node, expected, expected_length, segments, segment_lengths,
                                       &segment_count) != OXA_SUCCESS)
        segment_count = 0;
      built = true;
    }
    // Segments still to come in this round. It starts from segment_count each time because the
    // segments are reused along with the frame; 0 means that one unsplit packet is expected.
    std::uint32_t still_expected = segment_count;
    (void)OxaFlushRxQueue(node->AdapterHandle, CurrentRxQueue(node));
    std::uint32_t tx_flags = VOSK_TX_FLAGS_DEFAULT;
    const OXA_STATUS sent =
        _VoskSendOnePacket(node, parameters, CurrentTxQueue(node), transmit, transmit_length, &tx_flags);
    if (sent != OXA_SUCCESS) {
      (void)OxaDebugPrint(kFailureMask, "OxaTransmitDataAndConfirm failed code %08x, %s\n", sent, Text(sent));
      result = sent;
      transmit_failed = true;
      break;
    }
    attempted = true;
    attempt_status = OXA_SUCCESS;
    for (std::uint32_t attempt = 0; attempt < VOSK_LOCK_STEP_ATTEMPTS && attempt_status == OXA_SUCCESS;
         ++attempt) {
      if (_VoskPollForReceiveResources(node, CurrentRxQueue(node), 200, stop) == 0) {
        (void)OxaDebugPrint(kEngineMask,
                            "_VoskGenericTestTransmitAndReceiveLockStepWithTxOffload - RxResources = 0, timed out retry %d or %d\n",
                            static_cast<int>(attempt), static_cast<int>(VOSK_LOCK_STEP_ATTEMPTS));
        // On the first attempt nothing has come back at all, which is a missing packet. Later
        // attempts follow a packet that was already taken, so a time-out there is a failed
        // validation and counts as an error.
        if (attempt == 0) {
          (void)OxaDebugPrint(kEngineMask,
                              "Expected packet is not received. No data corruption occurred, but packet is missing\n");
          attempt_status = NotReceived();
          break;
        }
        (void)OxaDebugPrint(kEngineMask, "Incrementing packet validation error count\n");
        attempt_status = FailedValidation();
        Add(stats.VerificationErrors, 1);
        if (parameters->ContinueAfterVerifyError == 0) break;
      }
      std::uint32_t received_length = kReceiveCapacity;
      std::uint32_t rx_flags = 0;
      const OXA_STATUS got = OxaReceiveDataOnQueue(node->AdapterHandle, CurrentRxQueue(node), receive,
                                                   &received_length, &rx_flags);
      bool good = false;
      bool addressed = false;
      if (got != OXA_SUCCESS) {
        (void)OxaDebugPrint(kEngineMask, "OxaReceiveData failed with %x - %s\n", got, Text(got));
      } else {
        // The two MAC addresses fill the first 12 bytes (6 + 6), so a shorter packet is refused
        // before they are looked at.
        addressed = received_length >= 12 && _VoskCheckPacketAddresses(node, receive, parameters);
        good = addressed;
        if (!addressed) (void)OxaDebugPrint(kEngineMask, "Packet is not destined for me or header is corrupted\n");
        if (good && parameters->StopOnDescWbError != 0 && (rx_flags & VOSK_RX_FLAG_CRC_ERROR) != 0) {
          (void)OxaDebugPrint(kFailureMask, "Descriptor write-back shows a CRC error! Stopping the loop\n");
          // Setting attempt_status ends the attempts after this packet. A mismatch below leaves it
          // at success instead, so that the next packet is tried.
          attempt_status = FailedValidation();
          good = false;
        }
        if (good && parameters->VerifyReceiveData != 0) {
          bool same = false;
          if (segment_count != 0) {
            // Segments lie back to back, so the offset is the sum of the lengths before this one.
            // With lengths 1514, 1514 and 600 and one segment still expected, index is 2 and
            // offset is 3028.
            const std::uint32_t index = segment_count - still_expected;
            std::uint32_t offset = 0;
            for (std::uint32_t i = 0; i < index; ++i) offset += segment_lengths[i];
            same = _VoskComparePacketsSampled(node, receive, received_length, segments + offset,
                                              segment_lengths[index], parameters->PacketVerifyPercentage);
          } else {
            same = _VoskComparePackets(node, receive, received_length, expected, expected_length,
                                       parameters->PacketVerifyPercentage);
          }
          if (!same) {
            // Takes back the error that the compare counted, since the packet may not be ours. If
            // no better one follows, the time-out branch above counts it.
            Add(stats.VerificationErrors, -1);
            good = false;
          }
        }
      }
      if (good) {
        Add(stats.PacketsReceived, 1);
        // The last segment completes the round, and so does the only packet when there are no
        // segments. An earlier segment lowers the count and uses up one attempt.
        if (still_expected <= 1) break;
        --still_expected;
        continue;
      }
      LogCorruptedPacket(node, addressed ? 1 : 0, attempt_status);
    }
    if (attempt_status == kNotReceivedCode) {
      (void)OxaDebugPrint(kEngineMask, "Expected packet not received, total rx packets so far: %d\n",
                          static_cast<int>(Load(stats.PacketsReceived)));
      if (parameters->ContinueOnMissingPacket == 0) {
        result = attempt_status;
        break;
      }
      // missing runs over the whole test and is not cleared by a good round. The run gives up in
      // the round that takes it above VOSK_OFFLOAD_LOCK_STEP_MISSING_LIMIT, even though it was
      // told to continue on missing packets.
      if (++missing > VOSK_OFFLOAD_LOCK_STEP_MISSING_LIMIT) {
        result = attempt_status;
        break;
      }
    } else if (attempt_status == kFailedValidationCode) {
      (void)OxaDebugPrint(kEngineMask, "   Returning code 0x%08x - %s\n", attempt_status, Text(attempt_status));
      (void)OxaDebugPrint(kEngineMask, "Breaking due to corrupted packet\n");
      if (parameters->ContinueAfterVerifyError == 0) {
        result = attempt_status;
        break;
      }
    }
    if (!receive_done && Load(stats.PacketsReceived) >= parameters->PacketsToReceive) {
      receive_done = true;
      if (!receive_done_logged)
        (void)OxaDebugPrint(kEngineMask, "RxDone - PacketsSent = %d/%d\n", static_cast<int>(Load(stats.PacketsReceived)),
                            static_cast<int>(parameters->PacketsToReceive));
      receive_done_logged = true;
    }
    // The counter is compared as it stands, with no start value taken off, so it should be at 0 on
    // entry if PacketsToSend is to mean this run alone; _VoskRunDefaultLockStep resets it for
    // that.
    const bool transmit_done =
        IsRealCount(parameters->PacketsToSend) && Load(stats.PacketsSent) >= parameters->PacketsToSend;
    if (transmit_done && receive_done) break;
  }
  if (!transmit_failed && attempted && attempt_status == OXA_SUCCESS) result = OXA_SUCCESS;
  free_all();
  (void)OxaDebugPrint(kEngineMask, "_VoskGenericTestTransmitAndReceiveLockStepWithTxOffload Finish stats:\n");
  (void)OxaDebugPrint(kEngineMask, "   PacketsSent = %d\n", static_cast<int>(Load(stats.PacketsSent)));
  (void)OxaDebugPrint(kEngineMask, "   PacketsToSend: %d\n", static_cast<int>(parameters->PacketsToSend));
  (void)OxaDebugPrint(kEngineMask, "   PacketsReceived: %d\n", static_cast<int>(Load(stats.PacketsReceived)));
  (void)OxaDebugPrint(kEngineMask, "   Verification Errors: %d\n", static_cast<int>(Load(stats.VerificationErrors)));
  (void)OxaDebugPrint(kEngineMask, "   Returning code 0x%08x - %s\n", result, Text(result));
  return result;
}

// Runs the lock-step with a parameter block of its own: every packet verified in full, sizes drawn
// between 100 and 1024 bytes, each transmit confirmed. The block belongs to this function and is
// freed before it returns. Gives 1 without a block or a node. Nothing here starts the adapter;
// that is left to the caller.
OXA_STATUS _VoskRunDefaultLockStep(VOSK_ADAPTER_NODE* node, std::uint32_t packets_to_send,
                                   VOSK_LINK_SETTINGS* link_settings, std::uint16_t length,
                                   std::uint64_t data, std::uint32_t packet_format,
                                   std::uint8_t* destination, std::int32_t* stop) {
  (void)link_settings;
  (void)VoskResetAdapterStatistics(node);
  VOSK_TXRX_PARAMETERS* p = VoskAllocateTxrxParameters(0);
  if (p == nullptr) return 1;
  p->AcceptBroadcastPackets = 0;
  p->PacketSize = 1008;
  p->PacketsToSend = packets_to_send;
  p->TxPacketPacingDisabled = 0;
  p->VerifyReceiveData = 1;
  p->ClearStatsCounts = 1;
  p->PacketVerifyPercentage = 100;
  p->PacketFormat = packet_format;
  p->GenerateRandomPacketSize = 1;
  p->MinRandomPacketSize = 100;
  p->MaxRandomPacketSize = 1024;
  p->ConfirmEveryTransmit = 1;
  // A run without a real count would otherwise end at its first bad packet, since the default is
  // to stop there.
  if (packets_to_send == 0 || packets_to_send == kUnlimited) p->ContinueAfterVerifyError = 1;
  // Only the low 16 bits are tested: 0xFF020001 gives 1 and turns random data on, 0xFF020002 gives
  // 2 and does not.
  if ((packet_format & 0xFFFFu) == 1) {
    p->GenerateRandomPacketData = 1;
    p->GenerateRandomPayloadData = 1;
  }
  OXA_STATUS result = 1;
  if (node != nullptr) {
    // Holds until the plain or offload lock-step has link and sets 7.
    node->TestState = 5;
    result = _VoskGenericTestTransmitAndReceiveLockStep(node, p, destination, length, data, stop);
  }
  OxaFreeMemory(p, __FILE__, __LINE__);
  return result;
}

// Looks for a responder and then runs the default lock-step against its address. The adapter and
// both units are switched on first, because the search and the run depend on a working link. Gives
// 1 without a node.
OXA_STATUS _VoskGenericTestSenderLockStep(VOSK_ADAPTER_NODE* node, std::uint32_t packets_to_send,
                                          VOSK_LINK_SETTINGS* link_settings, std::uint16_t length,
                                          std::uint64_t data, std::uint32_t packet_format,
                                          std::int32_t* stop) {
  if (node == nullptr) return 1;
  (void)OxaStartAdapter(node->AdapterHandle);
  (void)OxaSetTransmitUnit(node->AdapterHandle, TRUE);
  (void)OxaSetReceiveUnit(node->AdapterHandle, TRUE);
  node->TestState = 3;
  std::uint8_t responder[6] = {};
  // A failed search does not end the test: TestState stays at 3 and the run goes on with the
  // address as it stands, which starts as zeros.
  if (_VoskFindResponder(node, responder, link_settings, stop) == OXA_SUCCESS) node->TestState = 4;
  return _VoskRunDefaultLockStep(node, packets_to_send, link_settings, length, data, packet_format, responder,
                                 stop);
}

// ---- Loops and their workers ----

std::uint32_t _VoskLoopTransmitThread(void* argument) {
  // The context and its buffers belong to the creator of the thread, who has to keep them alive
  // until the thread has ended.
  auto* context = static_cast<VOSK_THREAD_CONTEXT*>(argument);
  VOSK_ADAPTER_NODE* node = context->Node;
  VOSK_TXRX_PARAMETERS* p = context->Parameters;
  std::uint32_t packet_number = 0;
  std::uint32_t destination_index = 0;
  std::uint16_t frame_length = 0;
  bool built = false;
  OXA_STATUS status = OXA_SUCCESS;
  while (!Stopped(context->Stop) && context->PacketBuffer != nullptr) {
    // Queues are selected twice a round, with false before the frame is built and with true before
    // it is sent. CurrentTxQueue below reads the outcome of the second call.
    _VoskSelectTestQueues(node, p, false);
    if (!built || RandomFrames(p)) {
      (void)_VosKsetIpSec(node, p, packet_number++);
      frame_length = _VoskGeneratePacket(node, p, context->Destination, context->CustomPayloadLength,
                                         context->CustomPayloadData, context->PacketBuffer);
      built = true;
    }
    _VoskSelectTestQueues(node, p, true);
    CycleDestination(p, context->Destination, destination_index, context->PacketBuffer, frame_length);
    std::uint32_t tx_flags = VOSK_TX_FLAGS_DEFAULT;
    status = _VoskSendOnePacket(node, p, CurrentTxQueue(node), context->PacketBuffer, frame_length, &tx_flags);
    if (status != OXA_SUCCESS)
      (void)OxaDebugPrint(kFailureMask, "OxaTransmitDataAndConfirm failed code %08x, %s\n", status, Text(status));
    // RemainingCount is not counted down. It is the target for the shared PacketsSent counter, so
    // packets counted elsewhere on this node bring the end nearer.
    if (IsRealCount(context->RemainingCount) && Load(node->Statistics.PacketsSent) >= context->RemainingCount) break;
  }
  // Holds the status of the last send only: a failure followed by a good send leaves success here.
  // The thread's own return value is 0 in every case.
  context->Result = status;
  return 0;
}

// Runs until the stop word is set or a packet fails validation; it has no packet count of its own.
// A failure is reported through context->Result and does not set the stop word, so a transmit
// worker that shares the word goes on.
std::uint32_t _VoskReceiveThread(void* argument) {
  auto* context = static_cast<VOSK_THREAD_CONTEXT*>(argument);
  VOSK_ADAPTER_NODE* node = context->Node;
  VOSK_TXRX_PARAMETERS* p = context->Parameters;
  while (!Stopped(context->Stop)) {
    if (p->VerifyReceiveData != 0 && context->ReceiveBuffer != nullptr) {
      std::uint32_t received = kReceiveCapacity;
      std::uint32_t flags = 0;
      // An empty queue and a real read error are treated alike: the worker gives up its time slice
      // and asks again. A status other than success is not kept.
      if (OxaReceiveData(node->AdapterHandle, context->ReceiveBuffer, &received, &flags) != OXA_SUCCESS) {
        std::this_thread::yield();
        continue;
      }
      context->ReceivedLength = received;
      if (!_VoskValidateReceivedPacket(node, p, context->ReceiveBuffer, received, context->ExpectedPacket,
                                       context->ExpectedLength) &&
          p->ContinueAfterVerifyError == 0) {
        // Only the first failure is reported, because the worker ends with it. With
        // ContinueAfterVerifyError on, Result stays at success.
        context->Result = FailedValidation();
        break;
      }
    } else {
      // Without verification no data is fetched; each packet taken is just counted in
      // ValidPacketsReceived.
      std::uint32_t flags = 0;
      if (OxaReceiveData(node->AdapterHandle, nullptr, nullptr, &flags) == OXA_SUCCESS)
        Add(node->Statistics.ValidPacketsReceived, 1);
      else
        std::this_thread::yield();
    }
  }
  return 0;
}

// Sends and receives without pairing a packet with its echo. With Threads above 1 one transmit and
// one receive worker run, however large the number is; otherwise the caller's thread sends one
// frame and tries one receive in each round.
OXA_STATUS _VoskTransmitAndReceiveLoop(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                       std::uint8_t* destination, std::uint16_t length,
                                       std::uint8_t* data, std::int32_t* stop) {
  if (node == nullptr || parameters == nullptr) return 1;
  // Changes the caller's parameters, and the setting stays on after the return.
  if ((parameters->PacketFormat & 0xFFFFu) == 1) parameters->GenerateRandomPayloadData = 1;
  if (!_VoskWaitForLink(node, stop, 0, parameters->IgnoreLinkStatus)) return kNoLink;
  // The send count is compared with the shared counter, so without this reset the packets of
  // earlier runs count toward it.
  if (parameters->ClearStatsCounts != 0) (void)VoskResetAdapterStatistics(node);
  std::uint8_t* receive = AllocateBuffer();
  std::uint8_t* transmit = AllocateBuffer();
  std::uint8_t* expected = nullptr;
  std::uint16_t expected_length = 0;
  if (parameters->VerifyReceiveData != 0) {
    expected = AllocateBuffer();
    if (expected != nullptr) {
      (void)_VosKsetIpSec(node, parameters, 0);
      // The expected frame is built with number 0, just like the first transmitted one, and is not
      // rebuilt later in the run.
      expected_length = _VoskGeneratePacket(node, parameters, destination, length, data, expected);
    }
  }
  _VoskDetermineAndRunTxRxCallback(node);
  node->TestState = 7;
  OXA_STATUS result = OXA_SUCCESS;
  if (parameters->Threads > 1) {
    // Both contexts live on this stack and the workers hold their addresses, so the function must
    // not return before the two waits below are over.
    VOSK_THREAD_CONTEXT tx{};
    tx.Node = node;
    tx.Parameters = parameters;
    tx.RemainingCount = parameters->PacketsToSend;
    tx.PacketBuffer = transmit;
    tx.CustomPayloadLength = length;
    tx.CustomPayloadData = data;
    tx.Destination = destination;
    tx.Stop = stop;
    VOSK_THREAD_CONTEXT rx{};
    rx.Node = node;
    rx.Parameters = parameters;
    rx.ExpectedPacket = expected;
    rx.ExpectedLength = expected_length;
    rx.ReceiveBuffer = receive;
    rx.Stop = stop;
    if (transmit != nullptr && receive != nullptr &&
        OxaCreateThread(_VoskLoopTransmitThread, &tx, &tx.Thread) == OXA_SUCCESS && tx.Thread.handle != nullptr) {
      // Without a receive worker the transmit worker still runs by itself, and rx.Result stays at
      // success.
      if (OxaCreateThread(_VoskReceiveThread, &rx, &rx.Thread) != OXA_SUCCESS) rx.Thread.handle = nullptr;
      WaitForThread(tx.Thread, kThreadPollMs);
      (void)OxaDebugPrint(kEngineMask, "Thread %d ended\n", 0);
      WaitForThread(rx.Thread, kThreadPollMs);
      (void)OxaDebugPrint(kEngineMask, "Thread %d ended\n", 1);
    }
    SetStop(stop);
    // A failed validation outranks the status of the last send.
    result = rx.Result != OXA_SUCCESS ? rx.Result : tx.Result;
  } else {
    OXA_STATUS last_send = OXA_SUCCESS;
    OXA_STATUS last_receive = OXA_SUCCESS;
    std::uint32_t packet_number = 0;
    std::uint32_t destination_index = 0;
    std::uint16_t frame_length = 0;
    bool built = false;
    while (!Stopped(stop) && transmit != nullptr && receive != nullptr) {
      // Same reuse rule as in the transmit worker: built once, then again only for random frames.
      if (!built || RandomFrames(parameters)) {
        (void)_VosKsetIpSec(node, parameters, packet_number++);
        frame_length = _VoskGeneratePacket(node, parameters, destination, length, data, transmit);
        built = true;
      }
      _VoskSelectTestQueues(node, parameters, true);
      CycleDestination(parameters, destination, destination_index, transmit, frame_length);
      std::uint32_t tx_flags = VOSK_TX_FLAGS_DEFAULT;
      last_send = _VoskSendOnePacket(node, parameters, CurrentTxQueue(node), transmit, frame_length, &tx_flags);
      if (last_send != OXA_SUCCESS)
        (void)OxaDebugPrint(kFailureMask, "_VoskSendOnePacket failed code %08x, %s\n", last_send, Text(last_send));
      _VoskSelectTestQueues(node, parameters, false);
      std::uint32_t received = kReceiveCapacity;
      std::uint32_t flags = 0;
      // One receive is tried after each send. It may find nothing or an older packet, which is why
      // an empty queue is not an error at the end.
      last_receive = OxaReceiveData(node->AdapterHandle, receive, &received, &flags);
      // The validation stands first in the condition so that it runs for each received packet,
      // even with verification off and expected null. Moving the VerifyReceiveData test ahead of
      // it would skip those calls.
      if (last_receive == OXA_SUCCESS &&
          !_VoskValidateReceivedPacket(node, parameters, receive, received, expected, expected_length) &&
          parameters->VerifyReceiveData != 0 && parameters->ContinueAfterVerifyError == 0) {
        result = FailedValidation();
        break;
      }
      if (IsRealCount(parameters->PacketsToSend) && Load(node->Statistics.PacketsSent) >= parameters->PacketsToSend)
        break;
      _VoskDetermineAndRunTxRxCallback(node);
    }
    // Only the last status of each direction is looked at. Running out of transmit resources is no
    // failure, nor is an empty receive queue below, and a failed send is reported ahead of a
    // failed receive.
    if (result == OXA_SUCCESS && !(last_send == OXA_SUCCESS || last_send == kResourceUnavailable))
      result = last_send;
    if (result == OXA_SUCCESS && !(last_receive == OXA_SUCCESS || last_receive == kNoReceivePending ||
                                   last_receive == kResourceUnavailable))
      result = last_receive;
  }
  FreeBuffer(receive);
  FreeBuffer(transmit);
  FreeBuffer(expected);
  return result;
}

// Sends without looking at what comes back. Failed sends are logged and the loop goes on, so the
// result is 0 except for missing arguments (1) and missing link (0xC86A2008).
OXA_STATUS _VoskTransmit(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                         std::uint8_t* destination, std::uint16_t length,
                         std::uint8_t* data, std::int32_t* stop) {
  if (node == nullptr || parameters == nullptr) return 1;
  (void)OxaDebugPrint(kEngineMask, "Entering _VoskTransmit. Polling for link\n");
  if (!_VoskWaitForLink(node, stop, 0, parameters->IgnoreLinkStatus)) {
    (void)OxaDebugPrint(kFailureMask, "_VoskTransmit: Quitting because no link.\n");
    return kNoLink;
  }
  (void)OxaDebugPrint(kEngineMask, "Adapter has link\n");
  if (parameters->ClearStatsCounts != 0) (void)VoskResetAdapterStatistics(node);
  std::uint8_t* transmit = AllocateBuffer();
  _VoskDetermineAndRunTxRxCallback(node);
  (void)OxaDebugPrint(kEngineMask, "Starting tx loop\n");
  std::uint32_t packet_number = 0;
  std::uint16_t frame_length = 0;
  bool built = false;
  while (!Stopped(stop) && transmit != nullptr) {
    if (!built || RandomFrames(parameters)) {
      (void)_VosKsetIpSec(node, parameters, packet_number++);
      frame_length = _VoskGeneratePacket(node, parameters, destination, length, data, transmit);
      built = true;
    }
    _VoskSelectTestQueues(node, parameters, true);
    // Read once after the selection, so that the send and the message of a failure name the same
    // queue.
    const std::uint32_t queue = CurrentTxQueue(node);
    std::uint32_t tx_flags = VOSK_TX_FLAGS_DEFAULT;
    const OXA_STATUS sent = _VoskSendOnePacket(node, parameters, queue, transmit, frame_length, &tx_flags);
    if (sent != OXA_SUCCESS)
      (void)OxaDebugPrint(kFailureMask, "OxaTransmitDataAndConfirm on queue %d failed code %08x, %s\n",
                          static_cast<int>(queue), sent, Text(sent));
    if (IsRealCount(parameters->PacketsToSend) && Load(node->Statistics.PacketsSent) >= parameters->PacketsToSend)
      break;
    _VoskDetermineAndRunTxRxCallback(node);
  }
  FreeBuffer(transmit);
  return OXA_SUCCESS;
}

// Receives until the stop word is set or a packet fails validation. PacketsToReceive is not looked
// at, so ending a run without errors is up to whoever holds the stop word.
OXA_STATUS _VoskReceive(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters, std::uint16_t length,
                        std::uint8_t* data, std::int32_t* stop) {
  if (node == nullptr || parameters == nullptr) return 1;
  if (!_VoskWaitForLink(node, stop, 0, parameters->IgnoreLinkStatus)) {
    (void)OxaDebugPrint(kFailureMask, "_VoskReceive: Quitting because no link.\n");
    return kNoLink;
  }
  // Destination that the expected frame is built with: 0xAA in all six bytes, not the address of
  // this adapter.
  static constexpr std::uint8_t kAnyStation[6] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  std::uint8_t* receive = AllocateBuffer();
  std::uint8_t* expected = nullptr;
  std::uint16_t expected_length = 0;
  if (parameters->VerifyReceiveData != 0) {
    expected = AllocateBuffer();
    if (expected != nullptr)
      expected_length = _VoskGeneratePacket(node, parameters, kAnyStation, length, data, expected);
  }
  OXA_STATUS result = OXA_SUCCESS;
  OXA_STATUS last_receive = OXA_SUCCESS;
  while (!Stopped(stop) && receive != nullptr) {
    _VoskDetermineAndRunTxRxCallback(node);
    _VoskSelectTestQueues(node, parameters, false);
    std::uint32_t received = kReceiveCapacity;
    std::uint32_t flags = 0;
    last_receive = OxaReceiveData(node->AdapterHandle, receive, &received, &flags);
    // Validation comes first here too, so it sees each received packet whether or not the result
    // may end the run.
    if (last_receive == OXA_SUCCESS &&
        !_VoskValidateReceivedPacket(node, parameters, receive, received, expected, expected_length) &&
        parameters->VerifyReceiveData != 0 && parameters->ContinueAfterVerifyError == 0) {
      result = FailedValidation();
      break;
    }
  }
  // An empty queue is the usual state when the stop comes, so it does not turn into an error.
  if (result == OXA_SUCCESS && !(last_receive == OXA_SUCCESS || last_receive == kNoReceivePending ||
                                 last_receive == kResourceUnavailable))
    result = last_receive;
  FreeBuffer(receive);
  FreeBuffer(expected);
  return result;
}

// ---- Generic tests ----

OXA_STATUS _VoskGenericTestLink(VOSK_ADAPTER_NODE* node, std::int32_t* stop) {
  if (node == nullptr) return 1;
  (void)OxaStartAdapter(node->AdapterHandle);
  node->TestState = 2;
  // The last argument is 0 where the engines pass IgnoreLinkStatus, so no parameter can waive the
  // link here. Failure gives 0xC86B8007.
  if (!_VoskWaitForLink(node, stop, 0, 0))
    return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x8007, "Link test failed");
  return OXA_SUCCESS;
}

// Chooses between the fast same-packet routine from the adapter's slot table and the _VoskTransmit
// loop, which can build a new frame for each send. A null destination becomes broadcast. It may
// also switch on random packet data in the caller's parameters.
OXA_STATUS _VoskGenericTestTransmit(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                    VOSK_LINK_SETTINGS* link_settings,
                                    std::uint8_t* destination, std::uint16_t length,
                                    std::uint8_t* data, std::int32_t* stop) {
  (void)link_settings;
  if (node == nullptr || parameters == nullptr) return 1;
  (void)OxaDebugPrint(kEngineMask, "_VoskGenericTestTransmit: starting the adapter\n");
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  const OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  // Starts the adapter only when its record says that it is stopped, so a running one is not
  // started a second time.
  if (record != nullptr && record->Stopped != 0) (void)OxaStartAdapter(handle);
  (void)OxaDebugPrint(kEngineMask, "_VoskGenericTestTransmit: enabling the transmitter\n");
  (void)OxaSetTransmitUnit(handle, TRUE);
  std::uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  if (destination == nullptr) destination = broadcast;
  (void)OxaSetOffloadMode(handle, parameters->EnableOffloads);
  // Has to come before the choice below. Both formats end in 0001, so they miss the first test,
  // and the random setting made here is what sends them to _VoskTransmit.
  if (parameters->PacketFormat == 0xFFFFFFFFFF020001ull || parameters->PacketFormat == 0xFFFFFFFFFF010001ull)
    parameters->GenerateRandomPacketData = 1;
  node->TestState = 5;
  const VOSK_SLOT_TYPE_SamePacket same_packet = VoskSlot<VOSK_SLOT_TransmitSamePacket>(node);
  const std::uint32_t offloads = parameters->EnableOffloads;
  OXA_STATUS result = OXA_SUCCESS;
  bool use_slot = false;
  // Formats whose low 16 bits are 2 go to the slot routine whatever the random settings,
  // descriptors and offloads are.
  if ((parameters->PacketFormat & 0xFFFFu) == 2) {
    (void)OxaDebugPrint(kEngineMask, "Using _VoskTransmitSamePacket for speed. Fast Random.\n");
    use_slot = true;
  } else if (parameters->GenerateRandomPacketData == 0 && parameters->GenerateRandomPacketSize == 0 &&
             OxaGetTxDescriptorType(handle) == 0 && parameters->UseCustomTxDescriptors == 0 &&
             (offloads == 0 || (offloads & 0x70000000u) != 0)) {
    (void)OxaDebugPrint(kEngineMask, "Using _VoskTransmitSamePacket for speed.\n");
    use_slot = true;
  } else {
    (void)OxaDebugPrint(kEngineMask, "Random packet or Random size. Using _VoskTransmit\n");
    result = _VoskTransmit(node, parameters, destination, length, data, stop);
  }
  // An empty slot gives OXA_STATUS_NOT_IMPLEMENTED; there is no fall-back to _VoskTransmit.
  if (use_slot) result = same_packet != nullptr ? same_packet(node, parameters, destination, length, data, stop)
                                                : OXA_STATUS_NOT_IMPLEMENTED;
  OxaDelayMilliseconds(2);
  return result;
}

// Starts the adapter with its receiver on, leaves the transmitter as it is and hands over to
// _VoskReceive. data is the address of the expected payload as an integer.
OXA_STATUS _VoskGenericTestReceive(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                   VOSK_LINK_SETTINGS* link_settings, std::uint16_t length,
                                   std::uint64_t data, std::int32_t* stop) {
  (void)link_settings;
  if (node == nullptr || parameters == nullptr) return 1;
  (void)OxaStartAdapter(node->AdapterHandle);
  (void)OxaSetReceiveUnit(node->AdapterHandle, TRUE);
  (void)OxaSetOffloadMode(node->AdapterHandle, parameters->EnableOffloads);
  node->TestState = 6;
  return _VoskReceive(node, parameters, length, reinterpret_cast<std::uint8_t*>(data), stop);
}

namespace {
// Another thread may write the state word while a test polls it, so it is read and written
// atomically. Relaxed order is enough as long as no other data is handed over through the word.
std::int32_t LoadState(std::int32_t* state) {
  return std::atomic_ref<std::int32_t>(*state).load(std::memory_order_relaxed);
}
void StoreState(std::int32_t* state, std::int32_t value) {
  std::atomic_ref<std::int32_t>(*state).store(value, std::memory_order_relaxed);
}
}  // namespace

// state is both progress report and stop word: 3 while waiting for link, 4 while sending, 1 at the
// end. A caller ends the run by writing 1 to it, which the link wait is given as well.
OXA_STATUS _VoskGenericTestFixedSpeedTransmit(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* link_settings,
                                              VOSK_TXRX_PARAMETERS* parameters, std::int32_t* state) {
  if (node == nullptr || parameters == nullptr || state == nullptr) return 1;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  (void)OxaStartAdapter(handle);
  (void)VoskResetAdapterStatistics(node);
  OXA_LINK_STATE link{};
  (void)OxaResetLink(handle, link_settings, &link);
  (void)OxaSetTransmitUnit(handle, TRUE);
  StoreState(state, 3);
  OXA_STATUS result = OXA_SUCCESS;
  std::uint8_t* buffer = nullptr;
  if (VoskWaitForLink(node, state, 0)) {
    StoreState(state, 4);
    buffer = AllocateBuffer();
  } else {
    // Without link the buffer stays null, which skips the send loop, but the delays and the stop
    // of the adapter below still take place.
    StoreState(state, 1);
    result = kNoLink;
  }
  OxaDelayMilliseconds(5000);
  // The count is taken literally: 0 sends nothing, and 0xFFFFFFFF is a number like any other and
  // not a sign for no limit. A new frame is generated for each send.
  for (std::uint64_t i = 0; buffer != nullptr && i < parameters->PacketsToSend && LoadState(state) != 1; ++i) {
    (void)VoskGeneratePacket(node, parameters, kBroadcast, 0, nullptr, buffer);
    // Waits at most 10 times 2 ms, so 20 ms in all, for more than 2 free descriptors, and then
    // sends regardless.
    for (int wait = 0; wait < 10; ++wait) {
      std::uint32_t resources = 0;
      if (OxaGetTransmitResourceCount(handle, &resources) == OXA_SUCCESS && resources > 2) break;
      OxaDelayMilliseconds(2);
    }
    const OXA_STATUS sent = OxaTransmitDataAndConfirm(handle, buffer, parameters->PacketSize, 1000, nullptr);
    if (sent != OXA_SUCCESS) {
      (void)OxaDebugPrint(kFailureMask, "OxaTransmitDataAndConfirm Failed code %x - %s\n", sent, Text(sent));
      result = sent;
      break;
    }
    (void)_VoskCountTransmittedPacket(node, parameters);
    OxaDelayMicroseconds(parameters->PacketPacingMicrosecondValue);
  }
  FreeBuffer(buffer);
  OxaDelayMilliseconds(1000);
  (void)OxaStopAdapter(handle);
  // Written on every path past the argument check and after the adapter has stopped, so a caller
  // that polls the word can also learn from it that the test is over.
  StoreState(state, 1);
  return result;
}

// Takes packets off the adapter and counts them without looking at their content. It goes to state
// 4 at once and does not wait for link. The run ends when state becomes 1, written either by the
// caller or here when the receive count is reached.
OXA_STATUS _VoskGenericTestFixedSpeedReceive(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* link_settings,
                                             VOSK_TXRX_PARAMETERS* parameters, std::int32_t* state) {
  if (node == nullptr || parameters == nullptr || state == nullptr) return 1;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  (void)OxaStartAdapter(handle);
  (void)VoskResetAdapterStatistics(node);
  OXA_LINK_STATE link{};
  (void)OxaResetLink(handle, link_settings, &link);
  (void)OxaSetReceiveUnit(handle, TRUE);
  StoreState(state, 4);
  OXA_STATUS last = OXA_SUCCESS;
  while (LoadState(state) != 1) {
    std::uint32_t waiting = 0;
    // A failed query counts as nothing waiting, so the loop yields below and asks again.
    if (OxaGetReceiveResourceCount(handle, &waiting) != OXA_SUCCESS) waiting = 0;
    for (std::uint32_t i = 0; i < waiting && LoadState(state) != 1; ++i) {
      last = OxaReceiveData(handle, nullptr, nullptr, nullptr);
      // A failed read still uses up one of the waiting packets, so the inner loop comes to an end
      // and the count is asked for anew.
      if (last != OXA_SUCCESS) continue;
      Add(node->Statistics.PacketsReceived, 1);
      // Tested after the counter is raised, so a target of 0 ends the run with the first packet.
      // Setting the state stops both loops.
      if (Load(node->Statistics.PacketsReceived) >= parameters->PacketsToReceive) StoreState(state, 1);
    }
    if (waiting == 0) std::this_thread::yield();
  }
  OxaDelayMilliseconds(1000);
  (void)OxaStopAdapter(handle);
  // The status of the last read, not that of the first failed one.
  return last;
}

// Sets TestState, fills in broadcast for a null destination and leaves the rest to
// VoskTestTransmitAndReceiveSamePacket. Nothing here starts the adapter or enables its units.
OXA_STATUS _VoskGenericTestTransmitAndReceive(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                              VOSK_LINK_SETTINGS* link_settings,
                                              std::uint8_t* destination, std::uint16_t length,
                                              std::uint8_t* data, std::int32_t* stop) {
  if (node == nullptr) return 1;
  std::uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  if (destination == nullptr) destination = broadcast;
  node->TestState = 7;
  (void)link_settings;
  return VoskTestTransmitAndReceiveSamePacket(node, parameters, destination, length, data, stop);
}

// Sends frames of random size and checks the payload of what arrives against a counting pattern,
// until the stop word is set or a payload is wrong. destination_buffer is an address as an
// integer; when it is not 0, the six bytes there are overwritten with the broadcast address.
// PacketFormat and GenerateRandomPacketSize are changed in the caller's parameters and stay
// changed.
OXA_STATUS _VoskGenericTestTransmitAndReceiveUntilStopped(VOSK_ADAPTER_NODE* node,
                                                          VOSK_TXRX_PARAMETERS* parameters,
                                                          std::uint64_t destination_buffer, std::int32_t* stop) {
  if (node == nullptr || parameters == nullptr) return 1;
  auto* destination = reinterpret_cast<std::uint8_t*>(destination_buffer);
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  if (OxaStartAdapter(handle) != OXA_SUCCESS) return 1;
  (void)OxaSetTransmitUnit(handle, TRUE);
  (void)OxaSetReceiveUnit(handle, TRUE);
  if (!_VoskWaitForLink(node, stop, 0, parameters->IgnoreLinkStatus)) return 1;
  std::uint8_t* transmit = AllocateBuffer();
  std::uint8_t* receive = AllocateBuffer();
  std::uint8_t* pattern = AllocateBuffer();
  // FreeBuffer skips null, so all three can be passed whichever of them failed.
  if (transmit == nullptr || receive == nullptr || pattern == nullptr) {
    FreeBuffer(transmit);
    FreeBuffer(receive);
    FreeBuffer(pattern);
    return kOutOfMemory;
  }
  parameters->PacketFormat = 0xFFFFFFFFFF010000ull;
  parameters->GenerateRandomPacketSize = 1;
  if (destination != nullptr) std::memcpy(destination, kBroadcast, 6);
  // The payload counts up from 0 behind the 14-byte Ethernet header and wraps at 256: pattern[14]
  // is 0, pattern[269] is 255 and pattern[270] is 0 again.
  for (std::uint32_t i = 14; i < VOSK_PACKET_BUFFER_SIZE; ++i) pattern[i] = static_cast<std::uint8_t>(i - 14);
  _VoskDetermineAndRunTxRxCallback(node);
  node->TestState = 7;
  OXA_STATUS result = 1;
  OXA_STATUS last_send = 1;
  OXA_STATUS last_receive = 1;
  while (!Stopped(stop)) {
    std::memset(receive, 0, kBufferBytes);
    const std::uint16_t frame_length = _VoskGeneratePacket(node, parameters, destination, 0, nullptr, transmit);
    _VoskSelectTestQueues(node, parameters, true);
    const std::uint32_t queue = CurrentTxQueue(node);
    std::uint32_t tx_flags = VOSK_TX_FLAGS_DEFAULT;
    last_send = _VoskSendOnePacket(node, parameters, queue, transmit, frame_length, &tx_flags);
    if (last_send != OXA_SUCCESS)
      (void)OxaDebugPrint(kFailureMask, "OxaTransmitDataAndConfirm on queue %d failed code %08x, %s\n",
                          static_cast<int>(queue), last_send, Text(last_send));
    std::uint32_t waiting = 0;
    // Asks before it reads, so a round does not wait for its echo; a late one is picked up in a
    // later round.
    if (OxaGetReceiveResourceCount(handle, &waiting) == OXA_SUCCESS && waiting != 0) {
      _VoskSelectTestQueues(node, parameters, false);
      std::uint32_t received = kReceiveCapacity;
      std::uint32_t flags = 0;
      last_receive = OxaReceiveData(handle, receive, &received, &flags);
      if (last_receive == OXA_SUCCESS) {
        Add(node->Statistics.PacketsReceived, 1);
        // The length field names the payload; only what arrived is looked at.
        std::uint32_t payload = received >= 14 ? (std::uint32_t{receive[12]} << 8 | receive[13]) : 0;
        // Bytes 12 and 13 are read high byte first, so 0x03 0xE8 names 1000 bytes. If just 60
        // bytes arrived, the value is cut to 46; with fewer than 14 bytes it is 0.
        if (payload > received - (received >= 14 ? 14 : received)) payload = received >= 14 ? received - 14 : 0;
        if (!_VoskComparePackets(node, pattern, VOSK_PACKET_BUFFER_SIZE, receive, payload, 100)) {
          for (std::uint32_t i = 0; i < payload; ++i) {
            if (i % 8 == 0) (void)OxaDebugPrint(kFailureMask, "\n    ");
            (void)OxaDebugPrint(kFailureMask, "%02X ", receive[14 + i]);
          }
          (void)OxaDebugPrint(kFailureMask, "\n-- END OF RX PACKET DATA---\n");
          result = 1;
          break;
        }
      }
    } else {
      result = NotReceived();
    }
    _VoskDetermineAndRunTxRxCallback(node);
  }
  if (result != 1 && (last_send == OXA_SUCCESS || last_receive == OXA_SUCCESS)) result = OXA_SUCCESS;
  FreeBuffer(transmit);
  FreeBuffer(receive);
  FreeBuffer(pattern);
  return result;
}

// ---- Thread pool ----

VOSK_POOL_THREAD_CONTEXT* _VoskAllocateThreadContexts(VOSK_ADAPTER_NODE* node, OXA_SPIN_LOCK* lock,
                                                      std::uint32_t count) {
  (void)OxaDebugPrint(kEngineMask, "Allocating %d thread contexts\n", static_cast<int>(count));
  // Returns null here before anything is allocated or the lock is touched.
  if (node == nullptr || count == 0) return nullptr;
  auto* contexts = static_cast<VOSK_POOL_THREAD_CONTEXT*>(
      OxaAllocateMemory(count * static_cast<std::uint32_t>(sizeof(VOSK_POOL_THREAD_CONTEXT)), __FILE__, __LINE__));
  // The contexts go back to the caller while the states stay with the node;
  // _VoskFreeThreadContexts releases both.
  auto* states = static_cast<VOSK_THREAD_STATE*>(
      OxaAllocateMemory(count * static_cast<std::uint32_t>(sizeof(VOSK_THREAD_STATE)), __FILE__, __LINE__));
  // Each state needs a copy of the header stack, so a node without one fails in the same way as
  // missing memory. Whichever array was allocated is released again.
  if (contexts == nullptr || states == nullptr || node->PacketHeaderStack == nullptr) {
    if (contexts != nullptr) OxaFreeMemory(contexts, __FILE__, __LINE__);
    if (states != nullptr) OxaFreeMemory(states, __FILE__, __LINE__);
    return nullptr;
  }
  std::memset(contexts, 0, count * sizeof(VOSK_POOL_THREAD_CONTEXT));
  std::memset(states, 0, count * sizeof(VOSK_THREAD_STATE));
  for (std::uint32_t i = 0; i < count; ++i) {
    // Each state gets its own copy, so a thread can change headers without disturbing the node's
    // stack or another thread's.
    std::memcpy(&states[i].HeaderStack, node->PacketHeaderStack, sizeof(VOSK_PACKET_HEADER_STACK));
    contexts[i].Node = node;
    contexts[i].Index = i;
  }
  // An older pointer is replaced and not freed, so an earlier set has to be released before a new
  // one is allocated on the same node.
  node->ThreadStates = states;
  node->ThreadStateCount = count;
  // Reached only on success: after a null return the lock has not been initialized.
  OxaInitializeSpinLock(lock);
  return contexts;
}

// Rebuilds the node's totals from the per-thread counts, so repeated calls do not count twice:
// threads with 10, 20 and 30 sent give 60 each time. VerificationErrors is only set to 0, as no
// per-thread value is added to it. Without thread states all three counters end at 0.
void _VoskSumThreadCounters(VOSK_ADAPTER_NODE* node, std::uint32_t count) {
  if (node == nullptr) return;
  VOSK_NODE_STATISTICS& stats = node->Statistics;
  Store(stats.PacketsSent, 0);
  Store(stats.PacketsReceived, 0);
  Store(stats.VerificationErrors, 0);
  if (node->ThreadStates == nullptr) return;
  // Keeps the sum inside the states array when more threads are named than were allocated.
  if (count > node->ThreadStateCount) count = node->ThreadStateCount;
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    sent += Load(node->ThreadStates[i].SentCount);
    received += Load(node->ThreadStates[i].ReceivedCount);
  }
  Store(stats.PacketsSent, sent);
  Store(stats.PacketsReceived, received);
}

// Starts one thread per context and blocks until they have all ended. It sets no stop word, so the
// start routine needs its own way to finish.
void _VoskRunThreads(OXA_THREAD_START start, VOSK_POOL_THREAD_CONTEXT* contexts, std::uint32_t count) {
  (void)OxaDebugPrint(kEngineMask, "Creating %d threads\n", static_cast<int>(count));
  if (start == nullptr || contexts == nullptr || count == 0) return;
  // A thread that cannot be created does not hold up the others; its handle is cleared, and the
  // run goes on with fewer threads.
  for (std::uint32_t i = 0; i < count; ++i)
    if (OxaCreateThread(start, &contexts[i], &contexts[i].Thread) != OXA_SUCCESS) contexts[i].Thread.handle = nullptr;
  // The totals go to the node of the first context, so all contexts should belong to that node.
  VOSK_ADAPTER_NODE* node = contexts[0].Node;
  for (std::uint32_t i = 0; i < count; ++i) {
    while (OxaIsThreadRunning(&contexts[i].Thread) == TRUE) {
      OxaDelayMilliseconds(kPoolPollMs);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      // Threads are waited for in index order, so the totals are refreshed during the run only
      // after threads 0 and 1 have ended.
      if (i >= 2) _VoskSumThreadCounters(node, count);
    }
  }
  // Runs after the last thread has ended and so gives the final counts, also for runs of one or
  // two threads, which get no refresh above.
  _VoskSumThreadCounters(node, count);
}

// To be called after _VoskRunThreads has returned, because running threads still use both arrays.
// Either pointer may be null. The caller's own contexts pointer is not cleared and must not be
// used afterwards.
void _VoskFreeThreadContexts(VOSK_ADAPTER_NODE* node, VOSK_POOL_THREAD_CONTEXT* contexts, std::uint32_t count) {
  (void)count;
  (void)OxaDebugPrint(kEngineMask, "Freeing thread contexts\n");
  if (node != nullptr && node->ThreadStates != nullptr) {
    OxaFreeMemory(node->ThreadStates, __FILE__, __LINE__);
    // Cleared so that _VoskSumThreadCounters, which tests this pointer, does not read freed memory
    // and a second call here does not free it again.
    node->ThreadStates = nullptr;
    node->ThreadStateCount = 0;
  }
  if (contexts != nullptr) OxaFreeMemory(contexts, __FILE__, __LINE__);
}
