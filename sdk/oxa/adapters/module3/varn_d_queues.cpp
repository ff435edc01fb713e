// The 10G family's receive-queue and traffic-class tests: the DCE arbiter
// test of Frandle and later sends one tagged packet per traffic class and
// expects it on that class's receive queue (16 x class).
#include <cstring>

#include "diagnostics/src/voskapi_traffic.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "diagnostics/src/voskdiag_support.h"
#include "diagnostics/src/voskpacket.h"
#include "diagnostics/src/voskpacket_build.h"
#include "sdk/oxa/adapters/module3/varn_d.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// Sends tagged frames to the adapter's own address, one per traffic class, and checks that each
// arrives on the receive queue of its class. The test starts the adapter, switches the packet
// buffers to the multi-class layout and learns from that call how many classes to cover; small
// helpers build the frame and work out the transmit queue. Two heap buffers, one for the outgoing
// and one for the incoming frame, serve the whole run. The buffer layout is switched back at the
// end whether or not the test passed.
constexpr const char kQueuesSource[] = "varn_d_queues.cpp";
constexpr std::uint32_t kQueuesBufferBytes = 0x4000;
constexpr std::uint64_t kQueuesDceFormat = 0xFF190001;
constexpr std::uint32_t kQueuesDcePasses = 500;
// Tag control word of the frame header: bits 15:13 the VLAN priority.
constexpr std::size_t kQueuesTagControlOffset = 14;
constexpr std::uint16_t kQueuesPriorityBits = 0xE000;
constexpr unsigned kQueuesPriorityShift = 13;
// The classes whose transmit queue the test selects; a ninth and later class
// goes out on the queue last used.
constexpr std::uint32_t kQueuesSelectableClasses = 8;
constexpr std::uint32_t kQueuesRxQueuesPerClass = 16;

OXA_STATUS QueuesNotReceived() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x7014, "Expected packet was not received");
}
OXA_STATUS QueuesFailedValidation() {
  return OxaMakeCode(OXA_SEVERITY_INFORMATIONAL, OXA_FACILITY_DIAGNOSTICS, 0x701A, "Packet failed validation");
}
OXA_STATUS QueuesNoSpace() { return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x0002, "Not enough space"); }

std::uint8_t* QueuesAllocate(std::int32_t line) {
  return static_cast<std::uint8_t*>(OxaAllocateMemory(kQueuesBufferBytes, kQueuesSource, line));
}
// Accepts null, so the test can free both buffers on every path, even when nothing was allocated.
void QueuesFree(std::uint8_t* p, std::int32_t line) {
  if (p != nullptr) OxaFreeMemory(p, kQueuesSource, line);
}

// The transmit queue of traffic class t in the multi-class layout.
std::uint32_t QueuesDceTxQueue(std::uint32_t t) { return t <= 1 ? 32 * t : t <= 3 ? 16 * t + 32 : 8 * t + 64; }

// One frame header with priority t addressed to the node, built into packet.
std::uint16_t QueuesBuildTagged(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters, std::uint32_t t,
                                std::uint8_t* packet) {
  (void)_VoskClearPacketHeaders(node);
  VOSK_PACKET_HEADER* header = _VoskAddPacketHeader(node, VOSK_HEADER_ETHERNET_VLAN);
  if (header != nullptr) {
    std::uint16_t tag = 0;
    std::memcpy(&tag, header->Header + kQueuesTagControlOffset, sizeof tag);
    // Keeps the low 13 bits of the tag and puts t in the top three. For t = 5 the shifted value is
    // 0xA000; for t = 8 it is 0x10000, which the mask cuts to 0, so priorities repeat after eight
    // classes.
    tag = static_cast<std::uint16_t>((tag & ~kQueuesPriorityBits) | ((t << kQueuesPriorityShift) & kQueuesPriorityBits));
    std::memcpy(header->Header + kQueuesTagControlOffset, &tag, sizeof tag);
    std::memcpy(header->Header, node->MacAddress, 6);
  }
  return _VoskBuildPacket(node, parameters, nullptr, 0, packet);
}

}  // namespace

// The result comes from the buffer switch, the allocation or the first failing poll; the statuses
// of the start, link and cleanup calls are dropped.
OXA_STATUS _VoskVarnTestDceArbiter(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                   VOSK_LINK_SETTINGS* link_settings, std::int32_t* stop) {
  if (node == nullptr || parameters == nullptr) return OXA_INVALID_PARAMETER;
  const OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  (void)_VoskStartAdapterForTest(node, parameters, link_settings, true);
  parameters->PacketFormat = kQueuesDceFormat;
  parameters->ConfirmEveryTransmit = 1;
  std::uint32_t classes = 0;
  OXA_STATUS result = OxaConfigurePacketBuffers(handle, TRUE, &classes);
  std::uint8_t* packet = nullptr;
  std::uint8_t* received = nullptr;
  // Kept apart from result, which may later hold a test failure while the cleanup still needs to
  // know that the buffer switch succeeded.
  const bool set_up = result == OXA_SUCCESS;
  if (set_up) {
    OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, "Running DCE Arbiter test\n");
    (void)_VoskResetLinkForTest(node, link_settings);
    (void)_VoskWaitForLink(node, stop, 0, parameters->IgnoreLinkStatus);
    (void)OxaReadAdapterMacAddress(handle, node->MacAddress);
    packet = QueuesAllocate(__LINE__);
    received = QueuesAllocate(__LINE__);
    if (packet == nullptr || received == nullptr) result = QueuesNoSpace();
  }
  // A failed buffer switch or allocation leaves result other than success, so the loops never run
  // with a null buffer.
  for (std::uint32_t pass = 0; pass < kQueuesDcePasses && result == OXA_SUCCESS; ++pass) {
    for (std::uint32_t t = 0; t < classes && result == OXA_SUCCESS; ++t) {
      const std::uint16_t length = QueuesBuildTagged(node, parameters, t, packet);
      // Classes 0 to 7 select transmit queues 0, 32, 64, 80, 96, 104, 112 and 120: steps of 32,
      // then 16, then 8.
      if (t < kQueuesSelectableClasses) (void)OxaSetCurrentTxQueue(handle, QueuesDceTxQueue(t));
      const OXA_STATUS sent = _VoskSendOnePacket(node, parameters, OxaGetCurrentTxQueue(handle), packet, length, nullptr);
      // A failed send is logged but does not end the pass; the poll below decides the outcome.
      if (sent != OXA_SUCCESS) OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, "Unable to transmit error 0x%d.\n", sent);
      (void)_VoskClearPacketHeaders(node);
      // The buffer is reused, so bytes of an earlier class's frame are wiped first.
      std::memset(received, 0, kQueuesBufferBytes);
      const std::uint32_t queue = kQueuesRxQueuesPerClass * t;
      (void)OxaSetCurrentRxQueue(handle, queue);
      std::uint32_t received_length = kQueuesBufferBytes;
      const OXA_STATUS status =
          _VoskPollForAndReceivePacket(node, parameters, queue, received, &received_length, stop, nullptr);
      // A missing frame reaches the caller as a validation failure. The break leaves the class
      // loop, and the changed result then ends the pass loop.
      if (status == QueuesNotReceived()) {
        OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, "Packet was not received on expected queue in DCE arbiter test.\n");
        result = QueuesFailedValidation();
        break;
      }
      OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, "Packet WAS received on expected queue in DCE arbiter test.\n");
      result = status;
    }
  }
  QueuesFree(packet, __LINE__);
  QueuesFree(received, __LINE__);
  if (set_up) {
    (void)OxaSetTransmitUnit(handle, FALSE);
    (void)OxaSetReceiveUnit(handle, FALSE);
    (void)OxaStopAdapter(handle);
  }
  // The switch back needs a count to write to, or it is refused.
  std::uint32_t single = 0;
  (void)OxaConfigurePacketBuffers(handle, FALSE, &single);
  return result;
}
