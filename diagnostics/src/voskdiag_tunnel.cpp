// Tunnel filtering and offload tests.
#include "diagnostics/src/voskdiag_tunnel.h"

#include <cstring>
#include <span>

#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_traffic.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "diagnostics/src/voskdiag_support.h"
#include "diagnostics/src/voskpacket_generate.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// Tests tunnelled frames on an adapter, for NVGRE and for VXLAN: whether each frame arrives on the
// receive queue its filter selects, and whether checksums are inserted on transmit and judged on
// receive. The public functions pick a constant table of presets and texts; RunFiltering and
// RunOffload own the buffers, while Filter and OffloadPass drive the adapter. In both, the adapter
// start, the link reset, the link wait and any VXLAN port registration precede the first frame.
// The caller's objects carry the state: PacketFormat in the parameters and TestState in the node
// are overwritten along the way.
constexpr const char* kSourceFile = "voskdiag_tunnel";
constexpr std::uint32_t kDebugTest = 0x100000;
constexpr std::uint32_t kDebugFailure = 0x900000;
constexpr std::uint32_t kDebugQueue = 0x20;
// The receive buffer is cleared over this whole size before each frame's poll, while the poll is
// told only VOSK_PACKET_BUFFER_SIZE, so the trailer room does not count as space for a frame.
constexpr std::uint32_t kBufferSize = VOSK_PACKET_BUFFER_SIZE + VOSK_PACKET_BUFFER_TRAILER_ROOM;
constexpr std::uint32_t kTunnelQueue = 1;
constexpr std::uint32_t kFilteringPackets = 500;
constexpr std::uint16_t kVxlanPort = 1023;
// Preset of the fourth packet, the one PacketOf expects on queue 0.
constexpr std::uint32_t kPlainPreset = 6;
constexpr std::uint32_t kTransmitOptions = 1;

// The tunnel presets (TCP, UDP, SCTP inside) of each test, and its texts.
struct TunnelKind {
  // Indexed by the number PacketOf returns. Its 3 stands for the plain packet, which has no entry
  // here and is built from kPlainPreset.
  std::uint32_t presets[3];
  bool vxlan;
  const char* starting;
  const char* missing;
  // Handed to OxaDebugPrint as the format itself with the status as the single argument, so it
  // must hold exactly one %d. The other two texts are printed through %s.
  const char* exiting;
};
constexpr TunnelKind kNvgre{{13, 14, 15}, false, "Starting NVGRE filtering test\n",
                            "No packet received in NVGRE filtering test.\n",
                            "Exiting NVGRE filtering test with status %d.\n"};
constexpr TunnelKind kVxlan{{16, 17, 18}, true, "Starting VXLAN filtering test\n",
                            "No packet received in VXLAN filtering test.\n",
                            "Exiting VXLAN filtering test with status %d.\n"};

OXA_STATUS NoSpace() { return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x0002, "Not enough space"); }
OXA_STATUS NoLink() { return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x2008, "Adapter has no link"); }
OXA_STATUS NotSent() { return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x700C, "Packet was not sent"); }
// Also the value a poll's status is compared with, to tell a frame that did not arrive from other
// receive failures, so it has to stay the code the poll reports.
OXA_STATUS NotReceived() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x7014, "Expected packet was not received");
}
// The severity is informational, not error, yet the value differs from OXA_SUCCESS. Callers must
// therefore compare with OXA_SUCCESS; a test for the error severity would take this failure for a
// pass.
OXA_STATUS FailedValidation() {
  return OxaMakeCode(OXA_SEVERITY_INFORMATIONAL, OXA_FACILITY_DIAGNOSTICS, 0x701A, "Packet failed validation");
}
OXA_STATUS HwConfiguration() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x7024, "Hw configuration failure");
}

// The empty text stands in for a null description, since the result is printed through %s.
const char* Text(OXA_STATUS status) {
  const char* text = OxaGetStatusCodeDescription(status);
  return text != nullptr ? text : "";
}

// An operation the adapter family does not implement counts as nothing to do, so the tests go on
// without it; other non-success codes are failures.
bool Tolerated(OXA_STATUS status) { return status == OXA_SUCCESS || status == OXA_STATUS_NOT_IMPLEMENTED; }

// Registers the VXLAN UDP port: the family's UDP tunnel, and where it has
// none or took it, the port register as well.
OXA_STATUS RegisterVxlanPort(OXA_ADAPTER_HANDLE handle, std::uint8_t* index) {
  // Because both steps accept OXA_STATUS_NOT_IMPLEMENTED, the result is success even where the
  // family offers neither of them. The index goes back to the caller, which passes it to
  // OxaDelUdpTunnel when the test ends.
  const OXA_STATUS added = OxaAddUdpTunnel(handle, kVxlanPort, 0, index);
  if (!Tolerated(added)) {
    OxaDebugPrint(kDebugFailure, " OxaAddUdpTunnel: Failed to configure UDP tunnel");
    return HwConfiguration();
  }
  if (!Tolerated(_OxaConfigureVxlanUdpPortHandle(handle, kVxlanPort))) {
    OxaDebugPrint(kDebugFailure, " _OxaConfigureVxlanUdpPortHandle: Failed to configure UDP port for VXLAN");
    return HwConfiguration();
  }
  return OXA_SUCCESS;
}

// Packet i of the loop: its buffer (0-2 the tunnel packets, 3 the plain
// one) and the queue it must arrive on.
std::uint32_t PacketOf(std::uint32_t i, std::uint32_t* queue) {
  *queue = kTunnelQueue;
  // The order of the checks settles the overlaps: 35 divides by 7 and 5 and gives packet 0, 15
  // gives packet 1, 9 gives packet 2, and 1 gives the plain packet on queue 0. Over 500 packets
  // this makes 72, 85, 114 and 229 of the four kinds, mixed so that the expected queue keeps
  // changing.
  if (i % 7 == 0) return 0;
  if (i % 5 == 0) return 1;
  if (i % 3 == 0) return 2;
  *queue = 0;
  return 3;
}

// A filtering test once its buffers exist, the filters were set and the
// packets built: the start, the link, the filters and the VXLAN port, the
// packet loop and its clean-up. A failure before the loop returns at once.
OXA_STATUS Filter(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters, VOSK_LINK_SETTINGS* settings,
                  std::int32_t* stop, const TunnelKind& kind, std::uint8_t* const* packets,
                  const std::uint32_t* lengths, std::uint8_t* received) {
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  (void)OxaSetTxDescriptorType(handle, 1);
  (void)OxaSetRxDescriptorType(handle, 1);
  (void)OxaSetCurrentTxQueue(handle, 0);
  (void)OxaSetCurrentRxQueue(handle, 0);
  OXA_STATUS status = _VoskStartAdapterForTest(node, parameters, settings, true);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugFailure, "Failed to start adapter for test.\n");
    return status;
  }
  status = _VoskResetLinkForTest(node, settings);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugFailure, "Failed to reset link for test: code 0x%08x - %s\n", status, Text(status));
    return status;
  }
  // TestState is 2 while the test waits for the link, 1 while frames are running and 0 once the
  // test is over.
  node->TestState = 2;
  if (!_VoskWaitForLink(node, stop, 0, parameters->IgnoreLinkStatus)) {
    OxaDebugPrint(kDebugFailure, "Failed to get link\n");
    return NoLink();
  }
  // RunFiltering has already set these filters once, before the packets were built. They are set
  // again here, after the adapter start and link reset, and must be in place before the first
  // tunnel frame leaves, as the loop expects those frames on kTunnelQueue from its first turn.
  status = VoskSetTunnelFilters(node, kTunnelQueue, parameters);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugFailure, "Failed to configure filters.\n");
    return status;
  }
  std::uint8_t tunnel_index = 0;
  if (kind.vxlan) {
    status = RegisterVxlanPort(handle, &tunnel_index);
    if (status != OXA_SUCCESS) return status;
  }

  OxaDebugPrint(kDebugTest, "%s", kind.starting);
  node->TestState = 1;
  // Read once before the loop, so all frames leave through the same transmit queue while the
  // receive queue changes from frame to frame.
  const std::uint32_t transmit_queue = OxaGetCurrentTxQueue(handle);
  OXA_STATUS result = OXA_SUCCESS;
  for (std::uint32_t i = 0; i < kFilteringPackets; ++i) {
    std::uint32_t queue = 0;
    const std::uint32_t p = PacketOf(i, &queue);
    // The expected queue has to agree in three places: the parameters, the adapter's current
    // receive queue and the argument of the poll below. The parameters keep the last packet's
    // queue after the test.
    parameters->RxQueueNumber = queue;
    (void)OxaSetCurrentRxQueue(handle, queue);
    std::uint32_t rx_status = 0;
    std::uint32_t options = kTransmitOptions;
    if (_VoskSendOnePacket(node, parameters, transmit_queue, packets[p], lengths[p], &options) != OXA_SUCCESS) {
      OxaDebugPrint(kDebugFailure, "Failed to send packet.\n");
      result = NotSent();
      break;
    }
    // Clearing the buffer keeps bytes of the previous frame from passing for part of the new one.
    std::memset(received, 0, kBufferSize);
    std::uint32_t length = VOSK_PACKET_BUFFER_SIZE;
    const OXA_STATUS got = _VoskPollForAndReceivePacket(node, parameters, queue, received, &length, stop, &rx_status);
    if (got == OXA_SUCCESS) {
      OxaDebugPrint(kDebugQueue, "Packet received in queue %d\n", queue);
      continue;
    }
    result = got;
    // A frame missing from its queue is looked for once more on queue 0, to tell a filter that did
    // not match from a frame that was lost. Finding it there only adds a message: the result stays
    // "not received". If the second poll fails as well, its status becomes the result.
    if (got == NotReceived()) {
      OxaDebugPrint(kDebugFailure, "%s", kind.missing);
      // The length is passed by address and may have been changed by the first poll, so the full
      // capacity is put back.
      length = VOSK_PACKET_BUFFER_SIZE;
      const OXA_STATUS fallback = _VoskPollForAndReceivePacket(node, parameters, 0, received, &length, stop, &rx_status);
      if (fallback == OXA_SUCCESS) {
        OxaDebugPrint(kDebugFailure, "Received in default queue instead.\n");
      } else {
        result = fallback;
      }
    }
    break;
  }

  (void)VoskResetTunnelFilters(node, kTunnelQueue, parameters);
  if (kind.vxlan && !Tolerated(OxaDelUdpTunnel(handle, tunnel_index))) return HwConfiguration();
  // Queues 0 and kTunnelQueue are both released, since the loop received on both.
  for (std::uint32_t q = 0; q <= kTunnelQueue; ++q) {
    (void)OxaFreeReceiveResourcesPerQueue(handle, q);
    (void)OxaDisableRxQueue(handle, q);
  }
  (void)OxaSetOffloadMode(handle, 0);
  (void)OxaStopAdapter(handle);
  return result;
}

// Every packet and receive buffer of a test (each 16,384 + 12 bytes, zeroed);
// false when any of them could not be had.
bool AllocateBuffers(std::span<std::uint8_t*> buffers) {
  // The loop goes on after a failed allocation, so that each slot has been assigned before the
  // caller hands the whole array to FreeBuffers, which it does on success and on failure alike.
  bool allocated = true;
  for (std::uint8_t*& b : buffers) {
    b = _VoskAllocateFrameBuffer(kSourceFile, __LINE__);
    allocated = allocated && b != nullptr;
  }
  return allocated;
}

void FreeBuffers(std::span<std::uint8_t*> buffers) {
  for (std::uint8_t* b : buffers) _VoskFreeFrameBuffer(b, kSourceFile, __LINE__);
}

OXA_STATUS RunFiltering(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters, VOSK_LINK_SETTINGS* settings,
                        std::int32_t* stop, const TunnelKind& kind) {
  if (node == nullptr || parameters == nullptr) return OXA_INVALID_PARAMETER;
  // Slots 0 to 2 hold the tunnel packets, slot 3 the plain one and slot 4 the received frame.
  // PacketOf's numbers index the first four.
  std::uint8_t* buffers[5] = {};
  const bool allocated = AllocateBuffers(buffers);
  OXA_STATUS result = OXA_SUCCESS;
  if (!allocated) {
    OxaDebugPrint(kDebugFailure, "Failed to allocate memory for received packets filters.\n");
    result = NoSpace();
  } else {
    result = VoskSetTunnelFilters(node, kTunnelQueue, parameters);
    if (result != OXA_SUCCESS) {
      OxaDebugPrint(kDebugFailure, "Failed to configure filters.\n");
    } else {
      // Each packet goes out with the length it was built with.
      std::uint32_t lengths[4] = {};
      // Only the low 16 bits of the caller's format survive; the preset goes into bits 16 to 23.
      // With low bits of 1, preset 13 gives 0xFF0D0001 and the plain preset 6 gives 0xFF060001.
      const std::uint32_t low = static_cast<std::uint32_t>(parameters->PacketFormat & 0xFFFF);
      for (std::uint32_t p = 0; p < 4; ++p) {
        const std::uint32_t preset = p < 3 ? kind.presets[p] : kPlainPreset;
        parameters->PacketFormat = 0xFF000000u | preset << 16 | low;
        // The packets are built once, before the adapter is started, and sent again and again from
        // the same buffers, so the loop in Filter needs no generator call.
        lengths[p] = VoskGeneratePacket(node, parameters, nullptr, 0, nullptr, buffers[p]);
      }
      result = Filter(node, parameters, settings, stop, kind, buffers, lengths, buffers[4]);
    }
  }
  OxaDebugPrint(kDebugTest, kind.exiting, result);
  FreeBuffers(buffers);
  node->TestState = 0;
  return result;
}

// ---------------------------------------------------------------------------
// Offload tests

constexpr std::uint32_t kOffloadPackets = 100;
constexpr std::uint32_t kOffloadPasses = 2;
constexpr std::uint32_t kChecksumErrors = 0x60;    // the receive flags' L4 and IP checksum errors
constexpr std::uint32_t kIpChecksumError = 0x40;

// The tunnel presets of each offload test (TCP, UDP, SCTP inside) and its texts.
struct OffloadKind {
  // Indexed by the number OffloadPacketOf returns, so the order TCP, UDP, SCTP must match the one
  // used there.
  std::uint32_t presets[3];
  bool vxlan;
  const char* missing;
  const char* exiting;
};
constexpr OffloadKind kNvgreOffload{{13, 14, 15}, false, "No packet received in NVGRE offload test.\n",
                                    "Exiting NVGRE offload test with status %d.\n"};
constexpr OffloadKind kVxlanOffload{{16, 17, 18}, true, "No packet received in VXLAN offload test.\n",
                                    "Exiting VXLAN offload test with status %d.\n"};

// Packet i of a pass: its packet kind (0 TCP, 1 UDP, 2 SCTP) and the offloads
// that insert its checksums.
std::uint32_t OffloadPacketOf(std::uint32_t i, std::uint32_t* mask) {
  // Multiples of 5 win over multiples of 3, so frame 15 is TCP, frame 9 is UDP and frame 7 is
  // SCTP. A pass of 100 frames holds 20 TCP, 27 UDP and 53 SCTP frames.
  if (i % 5 == 0) {
    *mask = 0x5;  // IPv4 header and TCP checksums
    return 0;
  }
  if (i % 3 != 0) {
    *mask = 0x200001;  // IPv4 header checksum and SCTP CRC
    return 2;
  }
  *mask = 0x9;  // IPv4 header and UDP checksums
  return 1;
}

// One pass (0: the frames leave without inserted checksums and must come back
// with both checksum errors; 1: inserted, and back without either): the
// start, the link, the VXLAN port, 100 frames and the pass's clean-up.
OXA_STATUS OffloadPass(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters, VOSK_LINK_SETTINGS* settings,
                       std::int32_t* stop, const OffloadKind& kind, std::uint32_t pass,
                       std::uint8_t* const* packets, std::uint8_t* received) {
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  (void)OxaSetTxDescriptorType(handle, 1);
  (void)OxaSetRxDescriptorType(handle, 1);
  (void)OxaSetCurrentTxQueue(handle, 0);
  (void)OxaSetCurrentRxQueue(handle, 0);
  (void)_VoskStartAdapterForTest(node, parameters, settings, true);
  OXA_STATUS status = _VoskResetLinkForTest(node, settings);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugFailure, "Failed to reset link for test: code 0x%08x - %s\n", status, Text(status));
    return status;
  }
  node->TestState = 2;
  if (!_VoskWaitForLink(node, stop, 0, parameters->IgnoreLinkStatus)) {
    OxaDebugPrint(kDebugFailure, "Failed to get link\n");
    return NoLink();
  }
  (void)OxaReadAdapterMacAddress(handle, node->MacAddress);
  node->TestState = 1;
  std::uint8_t tunnel_index = 0;
  if (kind.vxlan) {
    status = RegisterVxlanPort(handle, &tunnel_index);
    if (status != OXA_SUCCESS) return status;
  }

  const std::uint32_t low = static_cast<std::uint32_t>(parameters->PacketFormat & 0xFFFF);
  OXA_STATUS result = OXA_SUCCESS;
  for (std::uint32_t i = 0; i < kOffloadPackets; ++i) {
    std::uint32_t mask = 0;
    const std::uint32_t p = OffloadPacketOf(i, &mask);
    (void)OxaSetOffloadMode(handle, mask);
    // The format is composed as in RunFiltering, but for each frame anew, because the offload mask
    // changes with the packet kind and has to be set before the frame is built.
    parameters->PacketFormat = 0xFF000000u | kind.presets[p] << 16 | low;
    const std::uint32_t length = _VoskBuildPacketOfFormat(node, parameters, nullptr, 0, nullptr, packets[p]);
    // The frame is built with the offload mode set in both passes. Pass 0 clears the mode only
    // now, between build and send, so that nothing fills in the checksums; the next turn sets it
    // again.
    if (pass == 0) (void)OxaSetOffloadMode(handle, 0);
    std::uint32_t rx_status = 0;
    std::uint32_t options = kTransmitOptions;
    if (_VoskSendOnePacket(node, parameters, OxaGetCurrentTxQueue(handle), packets[p], length, &options) !=
        OXA_SUCCESS) {
      OxaDebugPrint(kDebugFailure, "Failed to send packet.\n");
      result = NotSent();
      break;
    }
    std::memset(received, 0, kBufferSize);
    std::uint32_t received_length = VOSK_PACKET_BUFFER_SIZE;
    result = _VoskPollForAndReceivePacket(node, parameters, OxaGetCurrentRxQueue(handle), received,
                                          &received_length, stop, &rx_status);
    if (result == NotReceived()) {
      OxaDebugPrint(kDebugFailure, "%s", kind.missing);
      break;
    }
    // Any other failed receive stays the result until the next one; its
    // status word is judged all the same. The packet builder computes an
    // SCTP CRC itself, so in pass 0 only the IPv4 error is owed for SCTP.
    const std::uint32_t owed = p == 2 ? kIpChecksumError : kChecksumErrors;
    // All owed bits must be present. A TCP frame that comes back with 0x40 fails, because 0x40 &
    // 0x60 is not 0x60, while the same 0x40 is enough for SCTP.
    if (pass == 0 && (rx_status & owed) != owed) {
      OxaDebugPrint(kDebugFailure, "Rx offload failed - no checksum corruption detected.\n");
      result = FailedValidation();
      break;
    }
    // Here a single one of the two error bits is enough to fail, for SCTP too, since the adapter
    // was asked to insert the checksums.
    if (pass != 0 && (rx_status & kChecksumErrors) != 0) {
      OxaDebugPrint(kDebugFailure, "Tx offload failed - checksum corruption detected.\n");
      result = FailedValidation();
      break;
    }
  }

  node->TestState = 0;
  (void)OxaFreeReceiveResourcesPerQueue(handle, 0);
  (void)OxaDisableRxQueue(handle, 0);
  (void)OxaSetOffloadMode(handle, 0);
  if (result != OXA_SUCCESS) return result;
  if (kind.vxlan && !Tolerated(OxaDelUdpTunnel(handle, tunnel_index))) return HwConfiguration();
  return OXA_SUCCESS;
}

OXA_STATUS RunOffload(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters, VOSK_LINK_SETTINGS* settings,
                      std::int32_t* stop, const OffloadKind& kind) {
  if (node == nullptr || parameters == nullptr) return OXA_INVALID_PARAMETER;
  // Slots 0 to 2 hold one packet of each kind, rebuilt for each frame sent, and slot 3 the
  // received frame.
  std::uint8_t* buffers[4] = {};
  const bool allocated = AllocateBuffers(buffers);
  OXA_STATUS result = OXA_SUCCESS;
  if (!allocated) {
    OxaDebugPrint(kDebugFailure, "Failed to allocate memory for received packets filters.\n");
    result = NoSpace();
  } else {
    // Pass 1 runs only if pass 0 succeeded: without proof that missing checksums are noticed, a
    // pass free of errors would show nothing. The adapter is started by each pass but stopped
    // once, after the last one, whether it succeeded or failed.
    for (std::uint32_t pass = 0; pass < kOffloadPasses && result == OXA_SUCCESS; ++pass)
      result = OffloadPass(node, parameters, settings, stop, kind, pass, buffers, buffers[3]);
    (void)OxaStopAdapter(node->AdapterHandle);
  }
  OxaDebugPrint(kDebugTest, kind.exiting, result);
  FreeBuffers(buffers);
  node->TestState = 0;
  return result;
}

}  // namespace

OXA_STATUS _VoskGenericTestNvgreOffload(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                        VOSK_LINK_SETTINGS* linkSettings, std::int32_t* stop) {
  return RunOffload(node, parameters, linkSettings, stop, kNvgreOffload);
}

OXA_STATUS _VoskGenericTestVxlanOffload(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                        VOSK_LINK_SETTINGS* linkSettings, std::int32_t* stop) {
  return RunOffload(node, parameters, linkSettings, stop, kVxlanOffload);
}

OXA_STATUS _VoskGenericTestNvgreFiltering(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                          VOSK_LINK_SETTINGS* linkSettings, std::int32_t* stop) {
  return RunFiltering(node, parameters, linkSettings, stop, kNvgre);
}

OXA_STATUS _VoskGenericTestVxlanFiltering(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                          VOSK_LINK_SETTINGS* linkSettings, std::int32_t* stop) {
  return RunFiltering(node, parameters, linkSettings, stop, kVxlan);
}
