// SCTP CRC offload tests.
#include "diagnostics/src/voskdiag_sctp.h"

#include <cstring>

#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskapi_traffic.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "diagnostics/src/voskdiag_support.h"
#include "diagnostics/src/voskpacket_checksum.h"
#include "diagnostics/src/voskpacket_generate.h"
#include "diagnostics/src/voskpacket_tags.h"
#include "diagnostics/src/voskpacket_util.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// Sends generated SCTP frames, takes them back on receive queue 0 and lets the adapter family's
// check judge the CRC offload. Both public tests go through RunTest, which starts the adapter,
// picks the packet format, runs up to 100 frames per pass and then cleans up. OnePacket takes a
// single frame through build, send, receive and verdict, and a Run carries the buffers, the
// descriptor and the link-layer length from one frame to the next. The first status other than
// success ends the sending.
constexpr const char* kSourceFile = "voskdiag_sctp";
constexpr std::uint32_t kDebugTest = 0x100000;
constexpr std::uint32_t kDebugFailure = 0x900000;
constexpr std::uint32_t kBufferSize = VOSK_PACKET_BUFFER_SIZE + VOSK_PACKET_BUFFER_TRAILER_ROOM;
// A marker inside OnePacket only: it is turned into Failed() before returning, so RunTest sees
// 0x486B701A for a frame that did not come back.
constexpr OXA_STATUS kNotReceived = 0xC86B7014;
constexpr std::uint32_t kPackets = 100;
constexpr std::uint32_t kReceiveQueue = 0;
constexpr std::uint32_t kReceiveWaitMs = 200;
constexpr std::uint32_t kCtsl2 = 0x10000000;
constexpr std::uint32_t kSia = 0x40000000;
constexpr std::uint64_t kCtsl2Format = 0xFF310001;
constexpr std::uint64_t kSiaFormat = 0xFF340001;
constexpr std::uint64_t kPlainFormat = 0xFF0C0001;
constexpr std::uint32_t kEthernetLength = 14;
// Added to the link-layer length, this gives the first byte of the SCTP checksum: 20 bytes of IPv4
// header without options, 4 of ports, 4 of verification tag. In an untagged frame that is byte 14
// + 28 = 42.
constexpr std::uint32_t kChecksumBehindIp = 28;  // IPv4 header, then the SCTP ports and tag
// The adapter layer copies a whole write-back, 32 bytes where the family's
// advanced descriptors are that wide; the check reads the first 16.
constexpr std::uint32_t kDescriptorRoom = 32;

enum class Kind { kTransmit, kReceive };

// The severity is informational, but the code is not zero, so a comparison with OXA_SUCCESS still
// treats it as a failure and the packet loop ends.
OXA_STATUS Failed() {
  return OxaMakeCode(OXA_SEVERITY_INFORMATIONAL, OXA_FACILITY_DIAGNOSTICS, 0x701A, "Packet failed validation");
}
OXA_STATUS NoSpace() { return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x0002, "Not enough space"); }
OXA_STATUS NotImplemented() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x0003, "Not Implemented");
}

std::uint8_t* Allocate(std::int32_t line) { return _VoskAllocateFrameBuffer(kSourceFile, line); }

void Free(std::uint8_t* p, std::int32_t line) { _VoskFreeFrameBuffer(p, kSourceFile, line); }

// RunTest owns both buffers and frees them. The descriptor is overwritten by each receive, so the
// check must run before another frame is taken.
struct Run {
  VOSK_ADAPTER_NODE* node;
  VOSK_TXRX_PARAMETERS* parameters;
  std::int32_t* stop;
  Kind kind;
  std::uint8_t* sent;
  std::uint8_t* received;
  std::uint8_t descriptor[kDescriptorRoom];
  // Starts as the plain 14-byte Ethernet header and is measured again after each frame when a tag
  // preset is in use. Only the corruption in receive pass 1 reads it, and pass 0 has updated it by
  // then.
  std::uint32_t link_layer;  // bytes in front of the IPv4 header
};

// One frame built, sent, received and judged; pass is test 40's pass (0 for
// test 33).
OXA_STATUS OnePacket(Run& r, std::uint32_t pass) {
  OXA_ADAPTER_HANDLE handle = r.node->AdapterHandle;
  const bool transmit = r.kind == Kind::kTransmit;
  if (transmit) {
    std::memset(r.sent, 0, kBufferSize);
    std::memset(r.received, 0, kBufferSize);
  }
  const std::uint16_t length = _VoskGeneratePacket(r.node, r.parameters, nullptr, 0, nullptr, r.sent);
  if (length == 0) {
    OxaDebugPrint(kDebugFailure, "SCTP Tx Packet was not created. Aborting.\n");
    return Failed();
  }
  std::uint32_t expected_crc = 0;
  if (transmit) {
    // The CRC over a copy: the frame sent keeps what the generator put there.
    std::uint8_t* copy = r.received;
    // The receive buffer is idle until the poll below, so it serves as scratch space here; the
    // copied bytes are cleared once the CRC is known.
    std::memcpy(copy, r.sent, length);
    std::uint16_t field = 0;
    expected_crc = _VoskComputeSctpCrc(r.node, copy, &field, length, 1);
    std::memset(copy, 0, length);
    OxaDebugPrint(kDebugTest, "\nExpectedChecksum = 0x%08X\n", expected_crc);
  } else if (pass == 1 && r.link_layer + kChecksumBehindIp < length) {
    // Adding one changes the byte whatever it held, since 0xFF wraps to 0x00, so the checksum is
    // sure to differ from the one built. The length test before it keeps the write inside the
    // frame.
    std::uint8_t& b = r.sent[r.link_layer + kChecksumBehindIp];
    b = static_cast<std::uint8_t>(b + 1);
  }
  r.node->TestState = 5;
  std::uint32_t options = 1;
  (void)_VoskSendOnePacket(r.node, r.parameters, OxaGetCurrentTxQueue(handle), r.sent, length, &options);
  _VoskDumpPacket(r.sent, length);
  r.node->TestState = 6;
  std::memset(r.received, 0, kBufferSize);
  const std::uint32_t waiting = _VoskPollForReceiveResources(r.node, kReceiveQueue, kReceiveWaitMs, r.stop);
  OXA_STATUS packet = kNotReceived;
  if (waiting == 0) OxaDebugPrint(kDebugTest, transmit ? "No Packet in SCTP CRC offload test\n" : "No packet received \n");
  // Other traffic may be waiting too, so frames are taken off the queue until one carries the
  // expected addresses. With 3 waiting and the second matching, the third is left on the queue.
  for (std::uint32_t j = 0; j < waiting; ++j) {
    // Every receive starts from the full capacity.
    std::uint32_t received_length = VOSK_PACKET_BUFFER_SIZE;
    std::uint32_t status = 0;
    const OXA_STATUS got = OxaReceiveDataAndDescriptorOnQueue(handle, kReceiveQueue, r.received, &received_length,
                                                              &status, r.descriptor);
    std::uint32_t w[4];
    std::memcpy(w, r.descriptor, sizeof w);
    OxaDebugPrint(kDebugTest,
                  transmit ? "\nRxDescriptor: LowPart = %08X, %08X, HighPart = %08X, %08X\n"
                           : "RxDescriptor: LowPart = %08X, %08X, HighPart = %08X, %08X\n",
                  w[1], w[0], w[3], w[2]);
    // A failed receive abandons the frames still waiting and counts as nothing received.
    if (got != OXA_SUCCESS) {
      if (!transmit) OxaDebugPrint(kDebugTest, "No packet received \n");
      packet = kNotReceived;
      break;
    }
    // The two MAC addresses take 6 bytes each, so a frame under 12 bytes is passed over without
    // comparing them.
    if (received_length >= 12 &&
        _VoskCheckPacketAddressesOnQueue(r.node, r.received, r.parameters, kReceiveQueue)) {
      OxaDebugPrint(kDebugTest, "Received Packet: \n");
      _VoskDumpPacket(r.received, received_length);
      packet = OXA_SUCCESS;
      break;
    }
  }
  if (packet == kNotReceived) {
    if (transmit) OxaDebugPrint(kDebugFailure, "No packet received in SCTP Tx checksum offload test.\n");
    return Failed();
  }
  const auto check = VoskSlot<VOSK_SLOT_CheckReceivedOffloadStatus>(r.node);
  if (check == nullptr) return NotImplemented();
  // In the receive test expected_crc is still 0, and pass tells the check which verdict is right:
  // 0 for the checksum as built, 1 for the raised byte.
  return check(r.node, r.descriptor, expected_crc, r.received, static_cast<std::uint8_t>(pass));
}

OXA_STATUS RunTest(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters, VOSK_LINK_SETTINGS* linkSettings,
                   std::int32_t* stop, Kind kind) {
  if (node == nullptr || parameters == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  Run r{node, parameters, stop, kind, nullptr, nullptr, {}, kEthernetLength};
  if (kind == Kind::kTransmit) OxaDebugPrint(kDebugTest, "Starting SCTP TX CRC offload (Checksum insertion) test.\n");
  (void)_VoskStartAdapterForTest(node, parameters, linkSettings, true);
  (void)OxaSetTxDescriptorType(handle, 1);
  (void)OxaSetRxDescriptorType(handle, 1);
  (void)_VoskResetLinkForTest(node, linkSettings);
  (void)_VoskWaitForLink(node, stop, 0, parameters->IgnoreLinkStatus);
  (void)OxaReadAdapterMacAddress(handle, node->MacAddress);
  if (kind == Kind::kReceive) OxaDebugPrint(kDebugTest, "Starting SCTP RX CRC offload test.\n");
  node->TestState = 1;
  r.sent = Allocate(__LINE__);
  r.received = Allocate(__LINE__);
  OXA_STATUS result = OXA_SUCCESS;
  // One allocation can fail without the other. The error falls through to the common cleanup,
  // where _VoskFreeFrameBuffer accepts null, so the adapter started above is still stopped.
  if (r.sent == nullptr || r.received == nullptr) {
    OxaDebugPrint(kDebugFailure, "Not enough space for TxPacket or RxBuffer.\n");
    result = NoSpace();
  } else {
    const std::uint32_t offloads = parameters->EnableOffloads;
    std::uint32_t tag = 0;
    // If both bits are set, kCtsl2 wins. The chosen format is written into the caller's parameters
    // and is not restored afterwards.
    if ((offloads & kCtsl2) != 0) {
      parameters->PacketFormat = kCtsl2Format;
      tag = kCtsl2;
    } else if ((offloads & kSia) != 0) {
      parameters->PacketFormat = kSiaFormat;
      tag = kSia;
    } else {
      parameters->PacketFormat = kPlainFormat;
    }
    const std::uint32_t passes = kind == Kind::kTransmit ? 1 : 2;
    for (std::uint32_t pass = 0; pass < passes; ++pass) {
      if (kind == Kind::kReceive) OxaDebugPrint(kDebugTest, "Testing SCTP RX CRC offload: Test Pass - %d.\n", pass);
      // Both passes share result, so a failure in pass 0 keeps pass 1 from sending anything; only
      // the pass's debug line still appears.
      for (std::uint32_t i = 0; i < kPackets && result == OXA_SUCCESS; ++i) {
        // The tag presets' link layer is known once a frame was built.
        result = OnePacket(r, pass);
        if (tag != 0) r.link_layer = _VoskGetTagHeaderLength(node, tag);
      }
    }
  }
  (void)OxaSetOffloadMode(handle, 0);
  Free(r.sent, __LINE__);
  Free(r.received, __LINE__);
  (void)OxaStopAdapter(handle);
  return result;
}

}  // namespace

OXA_STATUS _VoskGenericTestSctpTxCrcOffload(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                            VOSK_LINK_SETTINGS* linkSettings, std::int32_t* stop) {
  return RunTest(node, parameters, linkSettings, stop, Kind::kTransmit);
}

OXA_STATUS _VoskGenericTestSctpRxCrcOffload(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                            VOSK_LINK_SETTINGS* linkSettings, std::int32_t* stop) {
  return RunTest(node, parameters, linkSettings, stop, Kind::kReceive);
}
