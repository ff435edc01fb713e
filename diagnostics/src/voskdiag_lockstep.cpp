/*
 * Runs a transmit and receive test on one adapter, a step at a time: send, wait for the frame to
 * come back, compare it with what was sent, go on. Both engines build the frame into one buffer,
 * keep it for later steps unless the parameters ask for a fresh one, and receive into a second
 * buffer. The link is waited for before anything is allocated. The node's statistics hold the
 * totals that end a run with real limits, and the status of the last step decides whether the run
 * returns success.
 */
#include "diagnostics/src/voskdiag_lockstep.h"

#include <cstring>

#include "diagnostics/src/voskapi_traffic.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "diagnostics/src/voskdiag_words.h"
#include "diagnostics/src/voskpacket_generate.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/oxa.h"

namespace {

using vosk_words::Add;
using vosk_words::Load;
using vosk_words::Stopped;

constexpr std::uint32_t kMask = 0x10;
constexpr std::uint32_t kFailureMask = 0x800000;
// Both buffers get the trailer room behind the largest frame, while a receive is offered just
// kReceiveCapacity bytes, so a full-length receive still ends inside the allocation.
constexpr std::uint32_t kBufferBytes = VOSK_PACKET_BUFFER_SIZE + VOSK_PACKET_BUFFER_TRAILER_ROOM;
constexpr std::uint32_t kReceiveCapacity = VOSK_PACKET_BUFFER_SIZE;
constexpr std::uint64_t kUnlimited = 0xFFFFFFFFu;
constexpr std::uint32_t kConfirmTimeoutMs = 500;
constexpr std::uint32_t kReceivePollMs = 200;
constexpr std::uint32_t kDefaultPacingUs = 2;
constexpr OXA_STATUS kNoLink = 0xC86A2008;
// The loops compare statuses with these two whole values, while NotReceived and FailedValidation
// build them from severity, facility and the low 16 bits 0x7014 and 0x701A. The two sides must be
// changed together, or the branches for a missing and a damaged frame stop matching.
constexpr OXA_STATUS kNotReceivedCode = 0xC86B7014;
constexpr OXA_STATUS kFailedValidationCode = 0x486B701A;

OXA_STATUS NotReceived() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x7014, "Expected packet was not received");
}
OXA_STATUS FailedValidation() {
  return OxaMakeCode(OXA_SEVERITY_INFORMATIONAL, OXA_FACILITY_DIAGNOSTICS, 0x701A, "Packet failed validation");
}

// A null description becomes an empty string, since the result goes straight to a %s conversion,
// where a null pointer is undefined.
const char* Text(OXA_STATUS status) {
  const char* text = OxaGetStatusCodeDescription(status);
  return text != nullptr ? text : "";
}

std::uint8_t* AllocateBuffer() {
  auto* buffer = static_cast<std::uint8_t*>(OxaAllocateMemory(kBufferBytes, __FILE__, __LINE__));
  if (buffer != nullptr) std::memset(buffer, 0, kBufferBytes);
  return buffer;
}
void FreeBuffer(std::uint8_t*& buffer) {
  if (buffer != nullptr) OxaFreeMemory(buffer, __FILE__, __LINE__);
  buffer = nullptr;
}

// Both 0 and 0xFFFFFFFF stand for no limit, so a run does not end on such a count.
bool IsRealCount(std::uint64_t count) { return count != 0 && count != kUnlimited; }

void LogOpening(const char* entry, const VOSK_TXRX_PARAMETERS* p) {
  (void)OxaDebugPrint(kMask, "%s", entry);
  (void)OxaDebugPrint(kMask, "This routine performs tx/rx in lock-step. This means\n");
  (void)OxaDebugPrint(kMask, "we TX one packet, poll for write-back to show packet is transmitted,\n");
  (void)OxaDebugPrint(kMask, "we poll hardware for a packet to receive, and we receive the packet\n");
  if (p->VerifyReceiveData != 0)
    (void)OxaDebugPrint(kMask, "Then we byte compare the sent to the received packet.\n");
}

// RX-done once the received count reaches a real limit (logged once), TX-done
// once the sent count does; true when both are done.
bool CountsReached(VOSK_ADAPTER_NODE* node, const VOSK_TXRX_PARAMETERS* p, bool& receive_done) {
  const VOSK_NODE_STATISTICS& stats = node->Statistics;
  const std::uint64_t received = Load(const_cast<std::uint64_t&>(stats.PacketsReceived));
  if (IsRealCount(p->PacketsToReceive) && !receive_done && received >= p->PacketsToReceive) {
    (void)OxaDebugPrint(kMask, "RxDone - PacketsSent = %d/%d\n", static_cast<int>(received),
                        static_cast<int>(p->PacketsToReceive));
    receive_done = true;
  }
  // Without a real send limit this stays false, and reaching the receive limit alone does not end
  // the run. With PacketsToSend 100 and PacketsToReceive 0 the caller starts with receive_done
  // true, so the function returns true once 100 frames are counted as sent.
  const bool transmit_done =
      IsRealCount(p->PacketsToSend) && Load(const_cast<std::uint64_t&>(stats.PacketsSent)) >= p->PacketsToSend;
  return transmit_done && receive_done;
}

}  // namespace

OXA_STATUS _VoskGenericTestTransmitAndReceiveLockStepWithMngTolerance(
    VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters, std::uint8_t* destination,
    std::uint16_t length, std::uint64_t data, std::int32_t* stop) {
  // The starting value is an error so that a run in which no step takes place, because stop is
  // already set or a buffer is lacking, does not return success.
  OXA_STATUS result = NotReceived();
  if (parameters != nullptr) _VoskDumpTxrxParameters(parameters);
  if (node == nullptr || parameters == nullptr) {
    (void)OxaDebugPrint(kFailureMask, "Invalid adapter node so test cannot be run\n");
    return OXA_INVALID_PARAMETER;
  }
  LogOpening("Entering _VoskGenericTestTransmitAndReceiveLockStepWithMngTolerance\n", parameters);
  // The wait comes before the buffers are allocated, so the early return has nothing to free.
  if (!_VoskWaitForLink(node, stop, 0, parameters->IgnoreLinkStatus)) {
    (void)OxaDebugPrint(kFailureMask, "Quitting because no valid link or loopback state.\n");
    return kNoLink;
  }
  VOSK_NODE_STATISTICS& stats = node->Statistics;
  _VoskDetermineAndRunTxRxCallback(node);
  node->TestState = 7;
  bool receive_done = !IsRealCount(parameters->PacketsToReceive);
  // A failed allocation has no return of its own: the loop condition is false at once, FreeBuffer
  // releases whichever buffer exists, and the not-received code is returned.
  std::uint8_t* transmit = AllocateBuffer();
  std::uint8_t* receive = AllocateBuffer();
  _VoskDetermineAndRunTxRxCallback(node);
  node->TestState = 7;
  std::uint16_t frame_length = 0;
  bool built = false;
  // No step has run yet: nothing passed.
  OXA_STATUS step_status = NotReceived();

  while (!Stopped(stop) && transmit != nullptr && receive != nullptr) {
    _VoskDetermineAndRunTxRxCallback(node);
    // The frame built in the first step is sent again unchanged unless random content, random size
    // or offloads call for a new one. It is also the reference for the comparison after the
    // receive.
    if (!built || parameters->GenerateRandomPacketData != 0 || parameters->GenerateRandomPacketSize != 0 ||
        parameters->GenerateRandomPayloadData != 0 || parameters->EnableOffloads != 0) {
      frame_length = _VoskGeneratePacket(node, parameters, destination, length,
                                         reinterpret_cast<const std::uint8_t*>(data), transmit);
      built = true;
    }
    // The queues are selected first because the current transmit and receive queue numbers are
    // read from the adapter handle afterwards.
    _VoskSelectTestQueues(node, parameters, true);
    const std::uint32_t tx_queue = OxaGetCurrentTxQueue(node->AdapterHandle);
    std::uint32_t options = VOSK_TX_FLAGS_DEFAULT;
    const OXA_STATUS sent = _VoskSendOnePacket(node, parameters, tx_queue, transmit, frame_length, &options);
    if (sent != OXA_SUCCESS) {
      (void)OxaDebugPrint(kFailureMask, "OxaTransmitDataAndConfirm on queue %d failed code %08x, %s\n",
                          static_cast<int>(tx_queue), sent, Text(sent));
      result = sent;
      step_status = sent;
      break;
    }
    // Clearing keeps bytes of the previous step's frame, which may be identical to the one
    // expected now, from making a short or empty receive look right.
    std::memset(receive, 0, kBufferBytes);
    std::uint32_t received_length = kReceiveCapacity;
    OXA_STATUS status = _VoskPollForAndReceivePacket(node, parameters, OxaGetCurrentRxQueue(node->AdapterHandle),
                                                     receive, &received_length, stop, nullptr);
    if (status == kNotReceivedCode) {
      (void)OxaDebugPrint(kMask, "Expected packet is not received. No data corruption occurred, but packet is missing\n");
      result = status;
      step_status = status;
      if (parameters->ContinueOnMissingPacket == 0) break;
    } else {
      // Here the code comes from the poll and is turned into success, so a foreign frame neither
      // fails the step nor gets compared. The same code set after the comparison means that a
      // frame which passed the poll differs from the one sent, and that does fail the step.
      if (status == kFailedValidationCode) {
        // Not for this node, or its header was damaged: likely the
        // manageability firmware's traffic.
        (void)OxaDebugPrint(kMask, "Unexpected packet detected, possibly MNG packet. Ignoring\n");
        status = OXA_SUCCESS;
      } else if (status == OXA_SUCCESS && parameters->VerifyReceiveData != 0 &&
                 !_VoskComparePackets(node, receive, received_length, transmit, frame_length,
                                      parameters->PacketVerifyPercentage)) {
        (void)OxaDebugPrint(kMask, "Corrupted packet #%d detected\n", static_cast<int>(Load(stats.PacketsReceived)));
        status = FailedValidation();
        result = status;
      }
      step_status = status;
      if (status == kFailedValidationCode) {
        (void)OxaDebugPrint(kMask, "Breaking due to corrupted packet\n");
        if (parameters->ContinueAfterVerifyError == 0) break;
      }
    }
    if (CountsReached(node, parameters, receive_done)) break;
  }
  // The last step decides. If the run continued past a missing or damaged frame and the final step
  // passed, the earlier code in result is replaced by success; the messages logged on the way
  // still show it.
  if (step_status == OXA_SUCCESS) result = OXA_SUCCESS;
  FreeBuffer(transmit);
  FreeBuffer(receive);
  (void)OxaDebugPrint(kMask, "_VoskGenericTestTransmitAndReceiveLockStepWithMngTolerance Finish stats:\n");
  (void)OxaDebugPrint(kMask, "   PacketsSent: %d\n", static_cast<int>(Load(stats.PacketsSent)));
  (void)OxaDebugPrint(kMask, "   PacketsReceived: %d\n", static_cast<int>(Load(stats.PacketsReceived)));
  (void)OxaDebugPrint(kMask, "   PacketsToSend: %d\n", static_cast<int>(parameters->PacketsToSend));
  (void)OxaDebugPrint(kMask, "   Verification Success: %d\n", static_cast<int>(Load(stats.VerificationSuccesses)));
  (void)OxaDebugPrint(kMask, "   Verification Errors: %d\n", static_cast<int>(Load(stats.VerificationErrors)));
  (void)OxaDebugPrint(kMask, "   Returning code 0x%08x - %s\n", result, Text(result));
  return result;
}

OXA_STATUS _VoskGenericTestTransmitAndReceiveLockStepEx(VOSK_ADAPTER_NODE* node,
                                                        VOSK_TXRX_PARAMETERS* parameters,
                                                        std::uint8_t* destination,
                                                        std::uint16_t length, std::uint64_t data,
                                                        std::int32_t* stop) {
  OXA_STATUS result = NotReceived();
  if (parameters != nullptr) _VoskDumpTxrxParameters(parameters);
  if (node == nullptr || parameters == nullptr) {
    (void)OxaDebugPrint(kFailureMask, "Invalid adapter node so test cannot be run\n");
    return OXA_INVALID_PARAMETER;
  }
  LogOpening("Entering _VoskGenericTestTransmitAndReceiveLockStepEx\n", parameters);
  if (!_VoskWaitForLink(node, stop, 0, parameters->IgnoreLinkStatus)) {
    (void)OxaDebugPrint(kFailureMask, "Quitting because no valid link or loopback state.\n");
    return kNoLink;
  }
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  VOSK_NODE_STATISTICS& stats = node->Statistics;
  bool receive_done = !IsRealCount(parameters->PacketsToReceive);
  std::uint8_t* transmit = AllocateBuffer();
  std::uint8_t* receive = AllocateBuffer();
  _VoskDetermineAndRunTxRxCallback(node);
  node->TestState = 7;
  std::uint16_t frame_length = 0;
  bool built = false;
  // Lives across steps, so the more-frames bit cleared for the last frame of one burst has to be
  // set again at the start of the next.
  std::uint32_t options = VOSK_TX_FLAGS_DEFAULT;
  OXA_STATUS step_status = NotReceived();
  // Signed, because the burst loops subtract a whole frame length and may go below zero in the
  // last round.
  const std::int64_t burst_bytes = static_cast<std::int64_t>(parameters->BytesPerTransmit);

  while (!Stopped(stop) && transmit != nullptr && receive != nullptr) {
    if (!built || parameters->GenerateRandomPacketData != 0 || parameters->GenerateRandomPacketSize != 0 ||
        parameters->GenerateRandomPayloadData != 0) {
      frame_length = _VoskGeneratePacket(node, parameters, destination, length,
                                         reinterpret_cast<const std::uint8_t*>(data), transmit);
      built = true;
    }
    _VoskSelectTestQueues(node, parameters, true);
    // A frame of length 0 would never use up the burst: it is sent once.
    const std::int64_t step = frame_length != 0 ? frame_length : burst_bytes;

    // The burst: every frame but the last tells the adapter more follow.
    std::int64_t remaining = burst_bytes;
    // With BytesPerTransmit 4000 and a frame of 1514 bytes, remaining goes 4000, 2486, 972. In the
    // third round 972 is not above 1514, so the bit is cleared and that frame closes the burst;
    // remaining falls to -542 and the loop ends after three copies. With BytesPerTransmit 0 one
    // frame is still sent, because the loop tests after the send.
    options |= VOSK_TX_OPTION_MORE_FRAMES;
    OXA_STATUS sent = OXA_SUCCESS;
    do {
      if (remaining <= frame_length) options &= ~VOSK_TX_OPTION_MORE_FRAMES;
      sent = parameters->ConfirmEveryTransmit != 0
                 ? OxaTransmitDataAndConfirm(handle, transmit, frame_length, kConfirmTimeoutMs, &options)
                 : OxaTransmitData(handle, transmit, frame_length, &options);
      if (sent != OXA_SUCCESS) break;
      (void)_VoskCountTransmittedPacket(node, parameters);
      remaining -= step;
    } while (remaining > 0);
    if (sent != OXA_SUCCESS) {
      (void)OxaDebugPrint(kFailureMask, "OxaTransmitDataAndConfirm failed code %08x, %s\n", sent, Text(sent));
      result = sent;
      step_status = sent;
      break;
    }

    std::memset(receive, 0, kBufferBytes);
    if (parameters->TxPacketPacingDisabled == 0)
      OxaDelayMicroseconds(parameters->PacketPacingMicrosecondValue != 0
                               ? static_cast<std::uint32_t>(parameters->PacketPacingMicrosecondValue)
                               : kDefaultPacingUs);
    OXA_STATUS status = OXA_SUCCESS;
    bool accepted = true;
    // A refused frame leads to another attempt, since the right one may be queued behind it. An
    // accepted burst leaves through the break at the end of the body, and a status other than
    // success stops the loop through its condition.
    for (std::uint32_t attempt = 0; attempt < VOSK_BURST_RECEIVE_ATTEMPTS && status == OXA_SUCCESS; ++attempt) {
      const std::uint32_t waiting =
          _VoskPollForReceiveResources(node, OxaGetCurrentRxQueue(handle), kReceivePollMs, stop);
      if (waiting == 0) {
        (void)OxaDebugPrint(kMask,
                            "_VoskGenericTestTransmitAndReceiveLockStepEx - RxResources = 0, timed out retry %d of %d\n",
                            static_cast<int>(attempt), static_cast<int>(VOSK_BURST_RECEIVE_ATTEMPTS));
        // Nothing at the first attempt means that no frame came at all. Nothing at a later one
        // means that frames did come but were refused, because acceptance would have ended the
        // loop, so that case is reported as failed validation.
        if (attempt == 0) {
          (void)OxaDebugPrint(kMask,
                              "Expected packet is not received. No data corruption occurred, but packet is missing\n");
          status = NotReceived();
          result = status;
          break;
        }
        (void)OxaDebugPrint(kMask, "Incrementing packet validation error count\n");
        // The errors of refused frames are taken back further down, so the step as a whole adds
        // its one error here.
        Add(stats.VerificationErrors, 1);
        status = FailedValidation();
        result = status;
        if (parameters->ContinueAfterVerifyError == 0) break;
      }
      // The burst's receive: each receive starts from the full capacity; a
      // failed receive counts nothing and ends the burst.
      std::int64_t left = burst_bytes;
      // Counts by the length sent, in the same steps as the transmit loop, and so expects as many
      // frames as were sent: three for 4000 bytes and 1514-byte frames.
      do {
        std::uint32_t received_length = kReceiveCapacity;
        const OXA_STATUS got = OxaReceiveData(handle, receive, &received_length, nullptr);
        if (got != OXA_SUCCESS) {
          (void)OxaDebugPrint(kMask, "OxaReceiveData failed with %x - %s\n", got, Text(got));
          status = got;
          accepted = false;
          break;
        }
        if (received_length > kReceiveCapacity) received_length = kReceiveCapacity;
        // Twelve bytes are the destination and source address of an Ethernet frame; a shorter one
        // cannot be judged by its addresses and is refused.
        const bool mine = received_length >= 12 && _VoskCheckPacketAddresses(node, receive, parameters);
        if (!mine) (void)OxaDebugPrint(kMask, "Packet is not destined for me or header is corrupted\n");
        accepted = mine;
        if (parameters->VerifyReceiveData != 0 && mine) {
          accepted = _VoskComparePackets(node, receive, received_length, transmit, frame_length,
                                         parameters->PacketVerifyPercentage);
          // Perhaps not ours: the error the compare counted is taken back.
          if (!accepted) Add(stats.VerificationErrors, -1);
        }
        if (accepted) {
          Add(stats.PacketsReceived, 1);
        } else {
          (void)OxaDebugPrint(kMask, "Corrupted packet #%d or it wasnt ours we sent, MyPacket = %d\n",
                              static_cast<int>(Load(stats.PacketsReceived)), mine ? 1 : 0);
          (void)OxaDebugPrint(kMask, "The packet may have arrived from an external source.\n");
          (void)OxaDebugPrint(kMask, "We'll attempt to receive again to see if other packets are pending.\n");
        }
        left -= step;
      } while (accepted && left > 0);
      if (accepted) break;
    }
    step_status = status;
    if (status == kNotReceivedCode) {
      (void)OxaDebugPrint(kMask, "Expected packet not received, total rx packets so far: %d\n",
                          static_cast<int>(Load(stats.PacketsReceived)));
      if (parameters->ContinueAfterVerifyError == 0) break;
    } else if (status == kFailedValidationCode) {
      (void)OxaDebugPrint(kMask, "Breaking due to corrupted packet\n");
      if (parameters->ContinueAfterVerifyError == 0) break;
    }
    if (CountsReached(node, parameters, receive_done)) break;
  }
  // As in the other engine, a last step that passed outweighs codes kept from earlier ones.
  if (step_status == OXA_SUCCESS) result = OXA_SUCCESS;
  FreeBuffer(transmit);
  FreeBuffer(receive);
  (void)OxaDebugPrint(kMask, "_VoskGenericTransmitAndReceiveLockStepEx Finish stats:\n");
  (void)OxaDebugPrint(kMask, "   PacketsSent = %d\n", static_cast<int>(Load(stats.PacketsSent)));
  (void)OxaDebugPrint(kMask, "   PacketsToSend: %d\n", static_cast<int>(parameters->PacketsToSend));
  (void)OxaDebugPrint(kMask, "   PacketsReceived: %d\n", static_cast<int>(Load(stats.PacketsReceived)));
  (void)OxaDebugPrint(kMask, "   Verification Errors: %d\n", static_cast<int>(Load(stats.VerificationErrors)));
  (void)OxaDebugPrint(kMask, "   Returning code 0x%08x - %s\n", result, Text(result));
  return result;
}
