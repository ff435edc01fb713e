// Multi-queue test routines: the Plaxen set-up and the per-queue worker.
#include "diagnostics/src/voskdiag_multiqueue.h"

#include <cstring>

#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "diagnostics/src/voskdiag_support.h"
#include "diagnostics/src/voskdiag_vlan.h"
#include "diagnostics/src/voskdiag_words.h"
#include "diagnostics/src/voskpacket_generate.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/oxa.h"

namespace {

using vosk_words::Add;
using vosk_words::Load;
using vosk_words::Stopped;

// Runs lock-step traffic on one receive queue per worker thread and switches Plaxen on or off for
// an adapter. A worker looks up its queue's record in the node, builds a frame in the record's
// transmit buffer, sends it, and lets ReceiveStep look for it before the next send. The outcome of
// that step and the record's two counters decide whether the loop goes on. Workers share the node,
// its statistics and the parameters, while buffers, counters and queue address belong to the
// record, so two workers must not serve the same queue. The stop word is read before each new
// send.
constexpr std::uint32_t kMask = 0x20;
constexpr std::uint32_t kFailureMask = 0x900000;
constexpr std::uint32_t kReceiveCapacity = VOSK_PACKET_BUFFER_SIZE;
// Bounds how many rejected frames one step reads past while it looks for its own.
constexpr std::uint32_t kRetryLimit = 500;
constexpr std::uint64_t kUnlimited = 0xFFFFFFFFu;
constexpr std::uint32_t kCrcErrorBit = 1u << 1;
constexpr std::uint32_t kAddressBytes = 6;
constexpr OXA_STATUS kNotReceived = 0xC86B7014;
constexpr OXA_STATUS kVlanTagFailure = 0x486B7020;

OXA_STATUS FailedValidation() {
  return OxaMakeCode(OXA_SEVERITY_INFORMATIONAL, OXA_FACILITY_DIAGNOSTICS, 0x701A, "Packet failed validation");
}

const char* Text(OXA_STATUS status) {
  const char* text = OxaGetStatusCodeDescription(status);
  return text != nullptr ? text : "";
}

// Both 0 and 0xFFFFFFFF stand for no limit, so neither may be compared with a counter as a target.
bool IsRealCount(std::uint64_t count) { return count != 0 && count != kUnlimited; }

// The node's record of the queue; null when the node holds none for it.
VOSK_THREAD_STATE* QueueRecord(VOSK_ADAPTER_NODE* node, std::uint32_t queue) {
  if (node->ThreadStates == nullptr || queue >= node->ThreadStateCount) return nullptr;
  return &node->ThreadStates[queue];
}

// The send primitive counts every send into the first record (unless the
// family counts them); a worker of another queue moves its own send to its
// record, so each worker counts what it sent.
void CountSendOnQueue(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters, VOSK_THREAD_STATE* own) {
  VOSK_THREAD_STATE* first = &node->ThreadStates[0];
  if (own == first) return;
  const bool family_counts =
      parameters->UseVoskHardwareStats != 0 && VoskSlot<VOSK_SLOT_UpdateSentPacketCount>(node) != nullptr;
  // The send has already raised the first record, so one is taken back there before it is added
  // here. With the family's own counting, this code leaves the first record alone.
  if (!family_counts) Add(first->SentCount, -1);
  Add(own->SentCount, 1);
}

// Receive attempts of one step: the step's status (0 accepted, or an
// expected VLAN drop).
OXA_STATUS ReceiveStep(VOSK_TXRX_THREAD_CONTEXT* c, VOSK_THREAD_STATE* record, std::uint32_t tx_options,
                       std::uint32_t vlan_id, std::uint16_t sent_length) {
  VOSK_ADAPTER_NODE* node = c->Node;
  VOSK_TXRX_PARAMETERS* p = c->Parameters;
  // The tag check needs both settings; with just one of them on, the receive status is used as it
  // came.
  const bool vlan_checks = p->VlanFilteringEnabled != 0 && p->VlanStrippingEnabled != 0;
  OXA_STATUS step = OXA_SUCCESS;
  // Clearing once per step keeps the previous step's frame from being mistaken for a new one.
  std::memset(record->ReceiveBuffer, 0, sizeof record->ReceiveBuffer);
  for (std::uint32_t i = 0; i < kRetryLimit && step == OXA_SUCCESS; ++i) {
    std::uint32_t length = kReceiveCapacity;  // every receive starts from the full capacity
    std::uint32_t rx_flags = 0;
    OXA_STATUS status = _VoskPollForAndReceivePacket(node, p, c->QueueIndex, record->ReceiveBuffer, &length,
                                                     c->StopFlag, &rx_flags);
    if (vlan_checks) {
      const OXA_STATUS received = status;
      // The validator gets the receive status as well, because for a disabled id a missing frame
      // is the right outcome and becomes success. The status from before the call is kept to tell
      // that case from a frame that did arrive.
      status = _VoskValidateReceivedVlanTag(node, p, tx_options, rx_flags, vlan_id, status);
      // A wrong tag ends the step at once, without trying further frames.
      if (status == kVlanTagFailure) return status;
      // A disabled id rightly lost: nothing came, nothing to compare.
      if (received == kNotReceived && status == OXA_SUCCESS) return OXA_SUCCESS;
    }
    if (status == kNotReceived) {
      (void)OxaDebugPrint(kMask, "_VoskGenericTransmitReceiveThread - RxResources = 0, timed out retry %d of %d\n",
                          static_cast<int>(i), static_cast<int>(kRetryLimit));
      // Nothing on the first attempt means the frame is missing. Nothing on a later attempt means
      // that at least one frame came and was rejected, which is reported as corruption instead.
      if (i == 0) {
        (void)OxaDebugPrint(kMask,
                            "Expected packet is not received. No data corruption occurred, but packet is missing\n");
        return status;
      }
      (void)OxaDebugPrint(kMask, "Incrementing packet validation error count\n");
      // Counts one error for the whole step, however many frames were rejected before the queue
      // ran dry. A mismatch followed by silence gives +1 in the compare, -1 below and +1 here, so
      // 1 in total.
      Add(node->Statistics.VerificationErrors, 1);
      step = FailedValidation();
      if (p->ContinueAfterVerifyError == 0) return step;
      // The step is no longer success, so the loop condition ends the attempts here.
      continue;
    }
    bool accepted = status == OXA_SUCCESS;
    if (accepted && p->StopOnDescWbError != 0 && (rx_flags & kCrcErrorBit) != 0) {
      (void)OxaDebugPrint(kFailureMask, "Descriptor write-back shows a CRC error! Stopping the loop\n");
      accepted = false;
    }
    if (accepted && p->VerifyReceiveData != 0 &&
        !_VoskComparePackets(node, record->TransmitBuffer, sent_length, record->ReceiveBuffer, length,
                             p->PacketVerifyPercentage)) {
      // The failed compare has already raised this counter in _VoskCompareAndStorePackets. It is
      // taken back because the frame may be a stranger's and the right one may still be waiting.
      Add(node->Statistics.VerificationErrors, -1);
      accepted = false;
    }
    if (accepted) return OXA_SUCCESS;
    (void)OxaDebugPrint(kMask, "Corrupted packet #%d or it wasnt ours we sent, MyPacket = %d\n",
                        static_cast<int>(Load(record->ReceivedCount)), static_cast<int>(Load(record->SentCount)));
    (void)OxaDebugPrint(kMask, "The packet may have arrived from an external source.\n");
    (void)OxaDebugPrint(kMask, "We'll attempt to receive again to see if other packets are pending.\n");
  }
  return step;
}

}  // namespace

// Enabling goes in a fixed order: the adapter's address count, then the tables built from it, then
// the capabilities read back. A failure in the table set-up returns before the pool outputs are
// touched.
OXA_STATUS _VoskGenericSetupPlaxen(VOSK_ADAPTER_NODE* node, std::uint32_t* addressCount, std::uint32_t* poolCount,
                                   std::uint32_t* poolStride, std::uint32_t* strided, std::uint32_t enable) {
  if (node == nullptr || addressCount == nullptr || poolCount == nullptr || poolStride == nullptr ||
      strided == nullptr)
    return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  // Any value other than 1 takes the disable path, and *addressCount must then still hold the
  // count from enabling.
  if (enable != 1) return _VoskSetupReceiveAddresses(&handle, nullptr, *addressCount, 0);
  *addressCount = OxaGetReceiveAddressCount(handle);
  const OXA_STATUS status = _VoskSetupReceiveAddresses(&handle, nullptr, *addressCount, 1);
  if (status != OXA_SUCCESS) return status;
  // The capability call fills a single byte, which is widened into the caller's 32-bit output
  // afterwards.
  std::uint8_t flag = 0;
  const OXA_STATUS read = OxaGetPlaxenCapabilities(handle, poolCount, poolStride, &flag);
  *strided = flag;
  return read;
}

// Each pass sends one frame and waits for it, so at most one frame of this worker is normally
// outstanding. The thread's return value carries nothing; the outcome goes into the context's
// Result, which is written on each way out except for a null context.
std::uint32_t _VoskGenericTransmitReceiveThread(void* context) {
  auto* c = static_cast<VOSK_TXRX_THREAD_CONTEXT*>(context);
  if (c == nullptr) return 0;
  // Stays in place until a send succeeds, so a run that sent nothing ends with this value.
  OXA_STATUS step = OXA_INVALID_PARAMETER;
  std::uint32_t tx_options = VOSK_TX_FLAGS_DEFAULT;
  std::uint32_t vlan_id = 0;
  (void)OxaDebugPrint(kMask, "Starting Thread.  Context ptr => %p\n", context);
  VOSK_ADAPTER_NODE* node = c->Node;
  VOSK_TXRX_PARAMETERS* p = c->Parameters;
  // The worker's buffers and counters are its queue's record: none, nothing runs.
  VOSK_THREAD_STATE* record =
      node != nullptr && p != nullptr && c->BaseAddress != nullptr ? QueueRecord(node, c->QueueIndex) : nullptr;
  if (record == nullptr) {
    c->Result = step;
    return 0;
  }
  // Without a real receive count the receive side starts out as done and the send count alone ends
  // the run.
  bool receive_done = !IsRealCount(p->PacketsToReceive);
  // In a loopback the queue's address is the frames' destination; on a
  // line the frames go to the base address from the queue's address.
  const bool looped = node->LoopbackMode >= 1 && node->LoopbackMode <= 4;
  std::uint8_t queue_address[kAddressBytes] = {};
  (void)OxaDeriveMacAddress(looped ? c->BaseAddress : node->MacAddress, c->QueueIndex, queue_address);
  // The address check in _VoskPollForAndReceivePacket accepts frames for the record's address, so
  // it has to be stored before the first receive.
  std::memcpy(record->MacAddress, queue_address, kAddressBytes);
  const std::uint8_t* destination = looped ? queue_address : c->BaseAddress;
  std::uint32_t frame_counter = 0;
  std::uint16_t length = 0;
  bool built = false;
  while (!Stopped(c->StopFlag)) {
    // Only the worker of queue 0 runs the node's callback, so several workers do not call it at
    // the same time.
    if (c->QueueIndex == 0) _VoskDetermineAndRunTxRxCallback(node);
    // A fixed frame is built once and sent again on each pass; any of the random settings forces a
    // new one.
    if (!built || p->GenerateRandomPacketData != 0 || p->GenerateRandomPacketSize != 0 ||
        p->GenerateRandomPayloadData != 0) {
      (void)_VosKsetIpSec(node, p, frame_counter);
      ++frame_counter;
      length = _VoskGeneratePacket(node, p, destination, c->DataLength, c->Data, record->TransmitBuffer);
      // Bytes 6 to 11 are the Ethernet source address; on a line they are replaced with the
      // queue's own address after the generator has filled the frame.
      if (!looped) std::memcpy(record->TransmitBuffer + kAddressBytes, queue_address, kAddressBytes);
      built = true;
    }
    (void)_VoskGetNextVlanId(node, p, &tx_options, &vlan_id);
    // ReceiveStep has to judge the tag by the flags chosen for this frame, so the send gets a
    // copy.
    std::uint32_t options = tx_options;
    const OXA_STATUS sent = _VoskSendOnePacket(node, p, c->QueueIndex, record->TransmitBuffer, length, &options);
    // A failed send ends the loop without changing the step, so Result keeps the status of the
    // step before it.
    if (sent != OXA_SUCCESS) {
      (void)OxaDebugPrint(kFailureMask, "OxaTransmitDataAndConfirm failed code %08x, %s\n", sent, Text(sent));
      break;
    }
    CountSendOnQueue(node, p, record);
    step = ReceiveStep(c, record, tx_options, vlan_id, length);
    if (step == kNotReceived) {
      (void)OxaDebugPrint(kMask, "Expected packet not received, total rx packets so far: %d\n",
                          static_cast<int>(Load(record->ReceivedCount)));
      if (p->ContinueOnMissingPacket == 0) break;
    } else if (step == FailedValidation()) {
      (void)OxaDebugPrint(kMask, "Breaking due to corrupted packet\n");
      if (p->ContinueAfterVerifyError == 0) break;
    }
    // RX-done and TX-done on this queue's record.
    const std::uint64_t received = Load(record->ReceivedCount);
    if (IsRealCount(p->PacketsToReceive) && !receive_done && received >= p->PacketsToReceive) {
      (void)OxaDebugPrint(kMask, "RxDone - PacketsSent = %d/%d\n", static_cast<int>(received),
                          static_cast<int>(p->PacketsToReceive));
      receive_done = true;
    }
    // Both sides must be done. With 10 to send and 12 to receive, the worker goes on sending after
    // the tenth frame until 12 have arrived. Without a real send count this stays false, and the
    // run ends by the stop word or a failure.
    const bool transmit_done = IsRealCount(p->PacketsToSend) && Load(record->SentCount) >= p->PacketsToSend;
    if (transmit_done && receive_done) break;
  }
  c->Result = step;
  return 0;
}
