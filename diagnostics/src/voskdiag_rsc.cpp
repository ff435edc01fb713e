// RSC offload test.
#include "diagnostics/src/voskdiag_rsc.h"

#include <cstring>

#include "diagnostics/src/voskapi_traffic.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "diagnostics/src/voskdiag_support.h"
#include "diagnostics/src/voskpacket_generate.h"
#include "diagnostics/src/voskpacket_segment.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Three packets, told apart by one source address byte, are cut into segments, sent interleaved to
// the node's own address, then read back and compared with the uncut originals. Each RscFlow
// carries one packet through the test: the build step fills it, the send loop advances its offset,
// and the receive loop uses its packet as the reference. The ready flag keeps the order: the first
// failure clears it, which skips the later phases but not the cleanup at the end.
constexpr const char* kSourceFile = "voskdiag_rsc";
constexpr std::uint32_t kDebugTest = 0x100000;
constexpr std::uint32_t kDebugFailure = 0x900000;
constexpr std::uint32_t kFlows = 3;
constexpr std::uint32_t kLengthsBytes = 128;        // u32 lengths of up to 32 segments
constexpr std::uint32_t kDescriptorBytes = 16;
// The match starts at this offset, so the byte at offset 29 that sets the flows apart plays no
// part in it.
constexpr std::uint32_t kCompareFrom = 55;
// In an untagged Ethernet frame the IPv4 header starts at 14 and its source address at 14 + 12 =
// 26, so the last address byte is at 29.
constexpr std::uint32_t kSourceAddressLastByte = 29;
constexpr std::uint32_t kThrottle = 5;
constexpr std::uint32_t kWaitMs = 1000;
// Must equal the code that Failed() builds, because the receive loop ends by comparing the result
// with this value.
constexpr OXA_STATUS kFailedValidation = 0x486B701A;

OXA_STATUS Failed() {
  return OxaMakeCode(OXA_SEVERITY_INFORMATIONAL, OXA_FACILITY_DIAGNOSTICS, 0x701A, "Packet failed validation");
}
OXA_STATUS NotCoalesced() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x7023, "Expected RSC packets but none received");
}
OXA_STATUS NotReceived() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x7014, "Expected packet was not received");
}
OXA_STATUS NoSpace() { return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x0002, "Not enough space"); }

// One flow: the whole packet, its segments laid end to end, their lengths.
struct RscFlow {
  std::uint8_t* packet = nullptr;       // a frame buffer of the packet generator's size
  std::uint8_t* segments = nullptr;     // VOSK_SEGMENT_BUFFER_SIZE bytes
  std::uint32_t* lengths = nullptr;     // VOSK_SEGMENT_COUNT_MAXIMUM entries
  std::uint32_t length = 0;
  std::uint32_t count = 0;
  std::uint32_t sent_offset = 0;
};

// Runs twice on a flow whose allocation failed, once in AllocateFlow and once in the final
// cleanup. The reset to an empty RscFlow keeps the second run from freeing the same pointers
// again.
void FreeFlow(RscFlow& flow) {
  _VoskFreeFrameBuffer(flow.packet, kSourceFile, __LINE__);
  OxaFreeMemory(flow.segments, kSourceFile, __LINE__);
  OxaFreeMemory(flow.lengths, kSourceFile, __LINE__);
  flow = RscFlow{};
}

// Gives all three buffers or none: a partial success is undone here, so after true no pointer
// needs a further check.
bool AllocateFlow(RscFlow& flow) {
  flow.packet = _VoskAllocateFrameBuffer(kSourceFile, __LINE__);
  flow.segments = static_cast<std::uint8_t*>(OxaAllocateMemory(VOSK_SEGMENT_BUFFER_SIZE, kSourceFile, __LINE__));
  flow.lengths = static_cast<std::uint32_t*>(OxaAllocateMemory(kLengthsBytes, kSourceFile, __LINE__));
  if (flow.packet != nullptr && flow.segments != nullptr && flow.lengths != nullptr) return true;
  FreeFlow(flow);
  return false;
}

std::uint32_t FirstWord(const std::uint8_t* d) {
  return std::uint32_t{d[0]} | std::uint32_t{d[1]} << 8 | std::uint32_t{d[2]} << 16 | std::uint32_t{d[3]} << 24;
}

}  // namespace

bool _VoskIsRscDescriptor(const std::uint8_t* descriptor) {
  // A first word of 0x00040000 leaves 0x40000 under the mask, a count of 2 in bits 17-20, so the
  // packet is coalesced. 0x0001FFFF leaves 0 and is not.
  return descriptor != nullptr && (FirstWord(descriptor) & VOSK_RSC_COUNT_MASK) != 0;
}

OXA_STATUS _VoskGenericTestRscOffload(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                      VOSK_LINK_SETTINGS* linkSettings, std::int32_t* stop) {
  (void)stop;  // the fixed wait has no cancellation point
  if (node == nullptr || parameters == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  OXA_STATUS result = 1;
  OxaDebugPrint(kDebugTest, "Starting RSC Offload Test.\n");
  node->TestState = 1;
  (void)OxaReadAdapterMacAddress(handle, node->MacAddress);
  (void)OxaSetTxDescriptorType(handle, 0);
  (void)OxaSetRxDescriptorType(handle, 1);
  RscFlow flows[kFlows];
  bool ready = true;
  OXA_STATUS status = _VoskStartAdapterForTest(node, parameters, linkSettings, true);
  if (status != OXA_SUCCESS) {
    result = status;
    ready = false;
  }
  std::uint32_t total = 0;
  for (std::uint32_t k = 0; ready && k < kFlows; ++k) {
    if (!AllocateFlow(flows[k])) {
      result = NoSpace();
      ready = false;
      break;
    }
    RscFlow& flow = flows[k];
    flow.length = _VoskBuildPacketOfFormat(node, parameters, node->MacAddress, 0, nullptr, flow.packet);
    // Done before segmentation, so that the segments are cut from a packet that already has its
    // own address. Flows 0, 1 and 2 get the values 2, 3 and 4.
    if (flow.length > kSourceAddressLastByte) flow.packet[kSourceAddressLastByte] = static_cast<std::uint8_t>(k + 2);
    result = _VoskPrepareTxOffloadContext(node, flow.packet, flow.length, flow.segments, flow.lengths, &flow.count);
    if (result != OXA_SUCCESS) ready = false;
    total += flow.count;
  }
  if (ready) OxaDebugPrint(kDebugTest, "RSC Offload: Sending packet segments. %d Segments created\n", total);

  // Segment j of every flow in turn, as many rounds as flow 0 has segments.
  for (std::uint32_t j = 0; ready && j < flows[0].count; ++j) {
    node->TestState = 5;
    for (RscFlow& flow : flows) {
      if (j >= flow.count) continue;
      // The segments lie end to end, so each one starts where the previous one ended: lengths
      // 1000, 1000 and 400 give offsets 0, 1000 and 2000.
      if (j > 0) flow.sent_offset += flow.lengths[j - 1];
      std::uint32_t flags = 1;
      status = _VoskSendOnePacket(node, parameters, OxaGetCurrentTxQueue(handle), flow.segments + flow.sent_offset,
                                  flow.lengths[j], &flags);
      if (status != OXA_SUCCESS) {
        OxaDebugPrint(kDebugTest, "RSC Offload: Transmit failed, exiting.\n");
        OxaDebugPrint(kDebugFailure, "RSC Offload: Unable to transmit.\n");
        result = status;
        // The break leaves only the current round; clearing ready also ends the outer loop and
        // skips the receive phase.
        ready = false;
        break;
      }
    }
  }

  if (ready) {
    (void)OxaSetInterruptThrottleRate(handle, 0, kThrottle);
    // The waiting packets are counted once, after this delay, so a packet that arrives later is
    // not read.
    OxaDelayMilliseconds(kWaitMs);
    std::uint8_t* received = _VoskAllocateFrameBuffer(kSourceFile, __LINE__);
    const std::uint32_t queue = OxaGetCurrentRxQueue(handle);
    std::uint32_t waiting = 0;
    (void)OxaGetReceiveResourceCountOnQueue(handle, queue, &waiting);
    if (waiting == 0 || received == nullptr) {
      result = NotReceived();
      OxaDebugPrint(kDebugTest,
                    "RSC Offload: No Packets Received or memory not allocated for receive buffer.\n");
    } else {
      OxaDebugPrint(kDebugTest, "RSC Offload: Transmit complete, receiving packets.\n");
      node->TestState = 6;
      // Every packet read overwrites the result, so the last one decides, except that a mismatch
      // ends the loop at once and stands.
      for (std::uint32_t n = 0; n < waiting && result != kFailedValidation; ++n) {
        std::uint8_t descriptor[kDescriptorBytes] = {};
        // Every receive may take the whole capacity: a short packet must not
        // cut the coalesced one after it.
        std::uint32_t length = VOSK_RSC_RECEIVE_CAPACITY;
        std::uint32_t flags = 0;
        status = OxaReceiveDataAndDescriptorOnQueue(handle, queue, received, &length, &flags, descriptor);
        OxaDebugPrint(kDebugTest, "Descriptor value: %08X'%08X\n", FirstWord(descriptor + 4), FirstWord(descriptor));
        if (status != OXA_SUCCESS) {
          result = status;
          continue;
        }
        // Keeps the comparison within the capacity that was offered, whatever length the receive
        // call reports.
        if (length > VOSK_RSC_RECEIVE_CAPACITY) length = VOSK_RSC_RECEIVE_CAPACITY;
        if (!_VoskIsRscDescriptor(descriptor)) {
          result = NotCoalesced();
          OxaDebugPrint(kDebugTest, "RSC Offload: Packet received was not an RSC packet.\n");
          continue;
        }
        bool matched = false;
        // The order in which the flows come back is not assumed, so a packet may match any of the
        // three.
        for (const RscFlow& flow : flows) {
          if (_VoskComparePacketsFromOffset(node, received, length, flow.packet, flow.length, kCompareFrom)) {
            matched = true;
            break;
          }
        }
        if (matched) {
          result = OXA_SUCCESS;
          OxaDebugPrint(kDebugTest, "RSC Offload: Received RSC packet validated against source. PASS!\n");
        } else {
          result = Failed();
          OxaDebugPrint(kDebugTest, "RSC Offload: Received RSC packet did not match source packet as expected.\n");
        }
      }
    }
    _VoskFreeFrameBuffer(received, kSourceFile, __LINE__);
  }

  for (RscFlow& flow : flows) FreeFlow(flow);
  (void)OxaSetOffloadMode(handle, 0);
  (void)OxaSetInterruptThrottleRate(handle, 0, 0);
  (void)OxaStopAdapter(handle);
  OxaDebugPrint(kDebugTest, "Exiting RSC Offload test with status %d.\n", result);
  return result;
}
