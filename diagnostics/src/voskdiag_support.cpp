// Support routines of the feature and offload tests.
#include "diagnostics/src/voskdiag_support.h"

#include <atomic>
#include <cstring>

#include "diagnostics/src/voskapi_traffic.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/oxa.h"

namespace {

// Helpers shared by the feature and offload tests: link reset, IPsec association choice, frame
// comparison, a receive loop over several queues, and frame buffers. They are independent of each
// other and keep no state in this file; those that touch the adapter reach it through the handle
// in the node. The multi-queue loop is the long-running one: it returns when the caller's stop
// word becomes 1 or when there is no link or no queue to serve.
constexpr std::uint32_t kDebugIpSec = 0x100000;
constexpr std::uint32_t kDebugMultiQueue = 0x20;
constexpr std::uint32_t kDebugCompare = 0x900000;

constexpr OXA_STATUS kNoLink = 0xC86A2008;
constexpr std::uint32_t kIpSecOffload = 0x8000;
// Replaces everything above the low 16 bits of the packet format, which are kept: 0xFF0C0001
// becomes 0xFF210001.
constexpr std::uint64_t kIpSecPacketFormat = 0xFF210000;
// Transmit checksum and segmentation offloads.
constexpr std::uint32_t kVerifiedOffloads = 0x2005;
constexpr std::uint32_t kForcedSpeedDuplex = 0x8000;

// The atomic add loses no count if another thread updates or reads the counter through an atomic
// as well. Relaxed order is enough because no other data depends on the value.
void Bump(std::uint64_t& counter) {
  std::atomic_ref<std::uint64_t>(counter).fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

OXA_STATUS _VoskResetLinkForTest(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* link_settings) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  OXA_STATUS status = OXA_SUCCESS;
  if (link_settings != nullptr) {
    status = OxaResetLink(node->AdapterHandle, link_settings, nullptr);
  } else {
    // Without settings from the caller the reset can only restore the node's loopback mode, so a
    // node that is not in loopback is refused before the link is touched.
    if (node->LoopbackMode == 0) return OXA_STATUS_NOT_IMPLEMENTED;
    VOSK_LINK_SETTINGS settings;
    std::memset(&settings, 0, sizeof settings);
    settings.ForcedSpeedDuplex = kForcedSpeedDuplex;
    settings.LoopbackMode = node->LoopbackMode;
    status = OxaResetLink(node->AdapterHandle, &settings, nullptr);
  }
  // The tests wait for link themselves afterwards.
  return status == kNoLink ? OXA_SUCCESS : status;
}

OXA_STATUS _VosKsetIpSec(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                         std::uint32_t packet_number) {
  // Null arguments, like an adapter without the offload, mean there is nothing to select, so
  // success is returned; no path here reports an error.
  if (node == nullptr || parameters == nullptr) return OXA_SUCCESS;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  if ((OxaGetEnabledOffloads(handle) & kIpSecOffload) == 0) return OXA_SUCCESS;
  const std::uint32_t used = OxaGetIpSecRxSaIndex(handle);
  if (used != 0) {
    (void)OxaDebugPrint(kDebugIpSec, "UsedSaCount in _VosKsetIpSec = %d\n", used);
    // The adapter layer takes the index as a byte.
    const auto index = static_cast<std::uint8_t>(packet_number % used);
    // Only filled by the call and not read afterwards; the call is made for the selection.
    OXA_IPSEC_SA_ENTRY entry;
    (void)OxaSelectIpSecSa(handle, index, reinterpret_cast<std::uint8_t*>(&entry));
    (void)OxaDebugPrint(kDebugIpSec, "_VosKsetIpSec selected security association %d\n", index);
  }
  // The adapter's enabled offloads decided whether to get this far; the format changes only if the
  // test's own parameters ask for the offload too.
  if ((parameters->EnableOffloads & kIpSecOffload) != 0)
    parameters->PacketFormat = kIpSecPacketFormat | (parameters->PacketFormat & 0xFFFF);
  return OXA_SUCCESS;
}

bool _VoskComparePacketsFromOffset(VOSK_ADAPTER_NODE* node, const std::uint8_t* sent,
                                   std::uint32_t sent_length, const std::uint8_t* received,
                                   std::uint32_t received_length, std::uint32_t start_offset) {
  return _VoskCompareAndStorePackets(node, sent, sent_length, received, received_length, start_offset, 1,
                                     kDebugCompare);
}

bool _VoskIsVerifyOffloadEnabled(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters) {
  if (node == nullptr || parameters == nullptr) return false;
  // Any one of the offload bits is enough, but VerifyReceiveData must be exactly 1.
  return parameters->VerifyReceiveData == 1 &&
         (OxaGetEnabledOffloads(node->AdapterHandle) & kVerifiedOffloads) != 0;
}

OXA_STATUS _VoskGenericMultiQueueReceive(VOSK_ADAPTER_NODE* node, std::int32_t* stop) {
  if (node == nullptr || stop == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  // Only the queues that have a record in the node take part.
  std::uint32_t count = OxaGetRxQueueCount(handle);
  // With no queue records the count becomes 0, so the receive loop below is skipped and the result
  // stays success if there is link.
  if (node->RxQueues == nullptr) count = 0;
  if (count > node->RxQueueCount) count = node->RxQueueCount;
  (void)OxaDebugPrint(kDebugIpSec, "Entering _VoskGenericMultiQueueReceive\n");
  (void)OxaSetReceiveUnit(handle, TRUE);

  OXA_STATUS result = OXA_SUCCESS;
  if (!_VoskWaitForLink(node, stop, 0, 0)) {
    // The missing link does not return at once: the receive resources are still freed and the
    // current queues set back to 0 below.
    result = kNoLink;
    (void)OxaDebugPrint(kDebugMultiQueue,
                        "_VoskGenericMultiQueueReceive quitting due to no link\n");
  } else {
    for (std::uint32_t q = 0; q < count; ++q)
      if (node->RxQueues[q].Enabled != 0) (void)OxaSetCurrentRxQueue(handle, q);
    std::atomic_ref<std::int32_t> stop_word(*stop);
    // Visits the queues in a circle, 0, 1, 2, 0 for a count of 3; continue also runs the step, so
    // a skipped queue does not hold up the others. The stop word is read once per queue visit, so
    // packets already counted as waiting are drained first.
    for (std::uint32_t q = 0; count != 0 && stop_word.load(std::memory_order_relaxed) != 1;
         q = q + 1 < count ? q + 1 : 0) {
      VOSK_RX_QUEUE_ENTRY& entry = node->RxQueues[q];
      if (entry.Enabled == 0) {
        (void)OxaDebugPrint(kDebugMultiQueue,
                            "Skipping receive on queue %d - it's not marked in use\n", q);
        continue;
      }
      (void)OxaDebugPrint(kDebugMultiQueue, "Attempting receive on queue %d\n", q);
      std::uint32_t waiting = 0;
      if (OxaGetReceiveResourceCountOnQueue(handle, q, &waiting) != OXA_SUCCESS || waiting == 0)
        continue;
      (void)OxaDebugPrint(kDebugMultiQueue, "Queue %d has %d packets\n", q, waiting);
      // The count was taken before draining, so packets arriving meanwhile are left for the next
      // round and a busy queue cannot starve the others.
      for (std::uint32_t packet = 0; packet < waiting; ++packet) {
        // A null buffer drops the packet: only its count is kept.
        result = OxaReceiveDataOnQueue(handle, q, nullptr, nullptr, nullptr);
        if (result == OXA_SUCCESS)
          Bump(entry.ReceivedCount);
        else
          (void)OxaDebugPrint(kDebugMultiQueue,
                              "Queue %d, packet %d failed OxaReceiveData code 0x%08x\n", q,
                              packet, result);
      }
    }
  }
  (void)OxaFreeReceiveResources(handle);
  (void)OxaSetCurrentTxQueue(handle, 0);
  (void)OxaSetCurrentRxQueue(handle, 0);
  // The status of the latest receive, not of the first failure: a later success replaces an
  // earlier error.
  return result;
}

// The buffer is zeroed and has trailer room beyond VOSK_PACKET_BUFFER_SIZE, so receives should be
// given that constant as capacity, not the full size. Null when memory runs out; otherwise the
// caller owns it.
std::uint8_t* _VoskAllocateFrameBuffer(const char* file, std::int32_t line) {
  constexpr std::uint32_t size = VOSK_PACKET_BUFFER_SIZE + VOSK_PACKET_BUFFER_TRAILER_ROOM;
  auto* buffer = static_cast<std::uint8_t*>(OxaAllocateMemory(size, file, line));
  if (buffer != nullptr) std::memset(buffer, 0, size);
  return buffer;
}

// Null is accepted so that a caller can free all its buffers after only some allocations
// succeeded.
void _VoskFreeFrameBuffer(std::uint8_t* buffer, const char* file, std::int32_t line) {
  if (buffer != nullptr) OxaFreeMemory(buffer, file, line);
}
