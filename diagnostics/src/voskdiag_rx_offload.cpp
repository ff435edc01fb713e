// Receive checksum and DCE arbiter tests.
#include "diagnostics/src/voskdiag_rx_offload.h"

#include <cstring>

#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskapi_traffic.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "diagnostics/src/voskdiag_support.h"
#include "diagnostics/src/voskpacket.h"
#include "diagnostics/src/voskpacket_build.h"
#include "diagnostics/src/voskpacket_checksum.h"
#include "diagnostics/src/voskpacket_generate.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// Checks how the adapter judges IPv4 header checksums on receive, and whether it steers tagged
// frames by priority to the right queue. The checksum test sends good frames, then spoiled ones,
// and takes the verdict on each from the adapter family's receive slot. The arbiter test switches
// the packet buffers to several classes, sends one frame per class in each cycle and polls the
// queue computed for that class. Both start the adapter themselves and work through the node and
// the caller's parameters, so neither can run beside other traffic on the same node.
constexpr const char* kSourceFile = "voskdiag_rx_offload";
constexpr std::uint32_t kDebugTest = 0x100000;
constexpr std::uint32_t kDebugFailure = 0x800000;
constexpr std::uint32_t kDebugDceFailure = 0x900000;
constexpr std::uint32_t kBufferSize = VOSK_PACKET_BUFFER_SIZE + VOSK_PACKET_BUFFER_TRAILER_ROOM;
constexpr OXA_STATUS kNotReceived = 0xC86B7014;
// The value Failed() builds. Its severity is informational, not error, but it is non-zero, so a
// comparison with OXA_SUCCESS still catches it.
constexpr OXA_STATUS kFailedValidation = 0x486B701A;
constexpr std::uint32_t kCorruptedChecksumFlag = 0x10;
constexpr std::uint64_t kDceFormat = 0xFF190001;
// Each cycle sends one frame per class, so four classes make 2000 frames.
constexpr std::uint32_t kDceCycles = 500;
constexpr std::uint16_t kPriorityBits = 0x6000;  // bits 13-14 of the tag control word
constexpr unsigned kPriorityShift = 13;
// Six bytes of destination, six of source and two of tag type come before the tag control word.
constexpr std::size_t kTagControlOffset = 14;

OXA_STATUS Failed() {
  return OxaMakeCode(OXA_SEVERITY_INFORMATIONAL, OXA_FACILITY_DIAGNOSTICS, 0x701A, "Packet failed validation");
}
OXA_STATUS NoSpace() { return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x0002, "Not enough space"); }
OXA_STATUS NotImplemented() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x0003, "Not Implemented");
}

std::uint8_t* Allocate(std::int32_t line) { return _VoskAllocateFrameBuffer(kSourceFile, line); }

void Free(std::uint8_t* p, std::int32_t line) { _VoskFreeFrameBuffer(p, kSourceFile, line); }

// One phase of the receive checksum test: PacketsToSend frames, good ones
// (phase 0) or with the second byte of their IPv4 header checksum raised by
// one (phase 1); the first frame that fails ends the phase.
OXA_STATUS ChecksumPhase(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters, std::int32_t* stop,
                         std::uint32_t phase, std::uint8_t* frame, std::uint32_t* send_flags) {
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  // Looked up once for the phase. If the family has no such slot, the first frame ends the phase
  // with NotImplemented().
  const auto status_slot = VoskSlot<VOSK_SLOT_ReceivePacket>(node);
  OXA_STATUS result = OXA_SUCCESS;
  // With PacketsToSend at zero the phase sends nothing and returns success.
  for (std::uint64_t n = 0; n < parameters->PacketsToSend; ++n) {
    // Builds the frame anew each round, so the byte raised in one round is not raised again in the
    // next.
    const std::uint16_t length = _VoskGeneratePacket(node, parameters, node->MacAddress, 0, nullptr, frame);
    if (phase == 1) {
      // Used as the checksum's offset in the frame, with 0 meaning there is none to spoil. In an
      // untagged Ethernet frame it is 14 + 10 = 24, so byte 25 is raised. The cast to eight bits
      // turns 0xFF into 0x00, which still differs from the correct value.
      std::uint16_t field = 0;
      (void)_VoskComputeIpv4HeaderChecksum(node, frame, &field);
      // Only a field inside the frame is touched.
      if (field != 0 && std::uint32_t{field} + 1 < length) frame[field + 1] = static_cast<std::uint8_t>(frame[field + 1] + 1);
      *send_flags |= kCorruptedChecksumFlag;
    }
    (void)_VoskSendOnePacket(node, parameters, OxaGetCurrentTxQueue(handle), frame, length, send_flags);
    // Cleared for each frame, so a good verdict cannot carry over from the one before; in phase 0
    // a verdict left unwritten counts as a failure.
    std::uint8_t good = 0;
    result = status_slot != nullptr ? status_slot(node, parameters, stop, &good) : NotImplemented();
    if (result == kNotReceived) {
      OxaDebugPrint(kDebugFailure, "No packet received in IPV4 checksum test.\n");
      break;
    }
    if (result == kFailedValidation) {
      OxaDebugPrint(kDebugFailure, "IPv4 checksum test failed to set IPCS in RX descriptor.\n");
      break;
    }
    // Other failures, including a missing slot, end the phase without a message of their own.
    if (result != OXA_SUCCESS) break;
    // Receiving the frame is not enough: here the status is success, but the adapter called a
    // correct checksum bad. Phase 1 makes the opposite check below.
    if (phase == 0 && good == 0) {
      result = Failed();
      OxaDebugPrint(kDebugFailure, "IPv4 valid checksum set IPE bit in RX descriptor incorrectly.\n");
      break;
    }
    if (phase == 1 && good == 1) {
      result = Failed();
      OxaDebugPrint(kDebugFailure, "IPv4 invalid checksum test failed to set IPE bit in RX descriptor correctly.\n");
      break;
    }
  }
  return result;
}

}  // namespace

OXA_STATUS _VoskGenericTestRxChecksumOffload(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                             VOSK_LINK_SETTINGS* linkSettings, std::int32_t* stop) {
  if (node == nullptr || parameters == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  // The caller can keep the adapter's present state by setting DontResetAdapter; the start and
  // link steps below run either way.
  if (parameters->DontResetAdapter == 0) (void)OxaResetAdapter(handle);
  (void)OxaSetRxDescriptorType(handle, 0);
  (void)OxaStartAdapter(handle);
  (void)_VoskResetLinkForTest(node, linkSettings);
  (void)_VoskWaitForLink(node, stop, 0, parameters->IgnoreLinkStatus);
  (void)OxaReadAdapterMacAddress(handle, node->MacAddress);
  (void)OxaSetTransmitUnit(handle, TRUE);
  (void)OxaSetReceiveUnit(handle, TRUE);
  (void)OxaSetPromiscuousMode(handle, 0);
  (void)OxaFlushRxQueue(handle, OxaGetCurrentRxQueue(handle));

  OXA_STATUS result = OXA_SUCCESS;
  std::uint8_t* frame = Allocate(__LINE__);
  // The adapter is already running here, so a failed allocation goes on to the shared shutdown
  // instead of returning.
  if (frame == nullptr) {
    result = NoSpace();
  } else {
    OxaDebugPrint(kDebugTest,
                  "Starting RX checksum offload test to see if valid/invalid checksums are identified correctly.\n");
    (void)OxaSetOffloadMode(handle, parameters->EnableOffloads);
    node->TestState = 7;
    // Shared by both phases. Phase 1 adds the corrupted-checksum flag and nothing clears it, so
    // the good frames have to go first.
    std::uint32_t send_flags = 1;
    result = ChecksumPhase(node, parameters, stop, 0, frame, &send_flags);
    // Runs only if good frames were accepted; otherwise a bad verdict on a spoiled frame would
    // prove nothing.
    if (result == OXA_SUCCESS) result = ChecksumPhase(node, parameters, stop, 1, frame, &send_flags);
  }

  (void)OxaSetTransmitUnit(handle, FALSE);
  (void)OxaSetReceiveUnit(handle, FALSE);
  VOSK_LINK_SETTINGS defaults{};
  (void)_VoskGetTestLinkSettings(node, &defaults);
  // Must follow the call that fills the settings, or that call could overwrite it. The link is
  // then reset with loopback off.
  defaults.LoopbackMode = 0;
  (void)OxaResetLink(handle, &defaults, nullptr);
  (void)OxaSetOffloadMode(handle, 0);
  (void)OxaStopAdapter(handle);
  Free(frame, __LINE__);
  return result;
}

OXA_STATUS _VoskGenericTestDceArbiter(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                      VOSK_LINK_SETTINGS* linkSettings, std::int32_t* stop) {
  if (node == nullptr || parameters == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  (void)_VoskStartAdapterForTest(node, parameters, linkSettings, true);
  // This format and the queue choice below replace the caller's values and are not put back.
  parameters->PacketFormat = kDceFormat;
  parameters->TxQueueNumber = VOSK_QUEUE_ROUND_ROBIN;
  // Set by the buffer configuration. It is both the number of frames in a cycle and the distance
  // between the queues they are expected on.
  std::uint32_t classes = 0;
  OXA_STATUS result = OxaConfigurePacketBuffers(handle, TRUE, &classes);
  std::uint8_t* sent = nullptr;
  std::uint8_t* received = nullptr;
  if (result == OXA_SUCCESS) {
    OxaDebugPrint(kDebugTest, "Running DCE Arbiter test\n");
    (void)_VoskResetLinkForTest(node, linkSettings);
    (void)_VoskWaitForLink(node, stop, 0, parameters->IgnoreLinkStatus);
    (void)OxaReadAdapterMacAddress(handle, node->MacAddress);
    sent = Allocate(__LINE__);
    received = Allocate(__LINE__);
    if (sent == nullptr || received == nullptr) result = NoSpace();
  }
  // Records are indexed by queue only below the count the adapter has.
  const std::uint32_t rx_queues = OxaGetRxQueueCount(handle);
  for (std::uint32_t cycle = 0; result == OXA_SUCCESS && cycle < kDceCycles; ++cycle) {
    for (std::uint32_t j = 0; j < classes; ++j) {
      (void)_VoskClearPacketHeaders(node);
      // The header list belongs to the node, so it is cleared before this header is added and
      // again after the send. Leftover headers would otherwise end up in the next frame.
      VOSK_PACKET_HEADER* header = _VoskAddPacketHeader(node, VOSK_HEADER_ETHERNET_VLAN);
      if (header != nullptr) {
        // Replaces only the two priority bits and keeps the rest of the word. For j = 2 a word of
        // 0x6001 becomes 0x0001 | 0x4000 = 0x4001. It goes through memcpy because the header is a
        // byte array.
        std::uint16_t tag = 0;
        std::memcpy(&tag, header->Header + kTagControlOffset, sizeof tag);
        tag = static_cast<std::uint16_t>((tag & ~kPriorityBits) | (j << kPriorityShift));
        std::memcpy(header->Header + kTagControlOffset, &tag, sizeof tag);
        // The first six bytes are the destination, so the frame is addressed to the node itself.
        std::memcpy(header->Header, node->MacAddress, 6);
      }
      const std::uint16_t length = _VoskBuildPacket(node, parameters, nullptr, 0, sent);
      // Has to come before the send, which reads the current transmit queue as its argument.
      _VoskSelectTestQueues(node, parameters, true);
      std::uint32_t flags = 1;
      (void)_VoskSendOnePacket(node, parameters, OxaGetCurrentTxQueue(handle), sent, length, &flags);
      (void)_VoskClearPacketHeaders(node);
      std::memset(received, 0, kBufferSize);
      std::uint32_t received_length = VOSK_PACKET_BUFFER_SIZE;
      // With four classes the frames are expected on queues 0, 4, 8 and 12.
      const std::uint32_t queue = j * classes;
      // Preset so that a queue the adapter does not have counts as a lost frame. With four classes
      // and eight receive queues, j = 2 gives queue 8, which is not polled and fails the test.
      OXA_STATUS status = kNotReceived;
      if (queue < rx_queues) {
        (void)OxaSetCurrentRxQueue(handle, queue);
        status = _VoskPollForAndReceivePacket(node, parameters, queue, received, &received_length, stop, nullptr);
      }
      if (status == kNotReceived) {
        // A lost frame is reported as failed validation, not as the polled status, and the
        // non-zero result also ends the outer loop.
        result = Failed();
        OxaDebugPrint(kDebugDceFailure, "Packet was not received on expected queue in DCE arbiter test.\n");
        break;
      }
      result = status;
    }
  }
  if (sent != nullptr && received != nullptr) {
    (void)OxaSetTransmitUnit(handle, FALSE);
    (void)OxaSetReceiveUnit(handle, FALSE);
    (void)OxaStopAdapter(handle);
  }
  // The switch back needs a count to write to, or the family refuses it and
  // the adapter stays in its multi-class layout.
  std::uint32_t single = 0;
  (void)OxaConfigurePacketBuffers(handle, FALSE, &single);
  Free(sent, __LINE__);
  Free(received, __LINE__);
  return result;
}
