// tshark judges the frames the packet library builds on a node of the default
// simulated machine: each test writes all its frames into one capture file
// with the machine's capture writer and reads it back with one tshark run,
// every checksum check on. A frame passes when tshark decodes the expected
// protocols, finds every sum it checks good and reports no warning or error
// (no bad checksum, malformed frame or length fault). Each verdict is tied to
// its case name.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "diagnostics/src/tests/packet_node_fixture.h"
#include "diagnostics/src/tests/packet_txrx_node.h"
#include "diagnostics/src/tests/packet_wire_reference.h"
#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskpacket.h"
#include "diagnostics/src/voskpacket_build.h"
#include "diagnostics/src/voskpacket_generate.h"
#include "diagnostics/src/voskpacket_sctp.h"
#include "diagnostics/src/voskpacket_segment.h"
#include "diagnostics/src/voskpacket_tags.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sim/pcap_writer.h"
#include "sim/tests/tshark_check.h"

namespace packet_tshark {
namespace {

using packet_wire::Little32;
using packet_wire::Crc32;

constexpr std::size_t kBufferSize = VOSK_PACKET_BUILD_MAXIMUM + VOSK_PACKET_BUILD_TRAILER_ROOM;

// One built frame and what tshark must find in it.
struct Judged {
  std::string name;
  std::vector<std::uint8_t> bytes;
  std::string protocols;                // frame.protocols must start with this
  std::vector<std::string> expected;    // the values of the test's fields, in order
};

// Writes the frames into the capture file and lets tshark judge them all in
// one run: each must carry the expected protocols and field values and no
// problem.
void ExpectTsharkAccepts(const std::filesystem::path& capture, const std::vector<Judged>& frames,
                         const std::string& options, const std::vector<std::string>& fields) {
  std::filesystem::remove(capture);
  sim::PcapWriter writer;
  writer.SetPath(capture.string());
  std::uint64_t at_ns = 0;
  for (const Judged& f : frames) writer.Write(f.bytes, at_ns += 1000);
  std::vector<sim_test::TsharkFrame> verdicts;
  ASSERT_TRUE(sim_test::TsharkFrames(capture, options, fields, &verdicts));
  ASSERT_EQ(verdicts.size(), frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const Judged& f = frames[i];
    const sim_test::TsharkFrame& v = verdicts[i];
    EXPECT_EQ(v.protocols.rfind(f.protocols, 0), 0u) << f.name << ": decoded as " << v.protocols;
    EXPECT_TRUE(v.problems.empty()) << f.name << ": " << sim_test::Joined(v.problems);
    for (std::size_t k = 0; k < fields.size() && k < f.expected.size(); ++k)
      EXPECT_EQ(v.fields[k], f.expected[k]) << f.name << ": " << fields[k];
  }
}

class PacketTsharkTest : public PacketTxrxNodeTest {
 protected:
  void SetUp() override {
    PacketTxrxNodeTest::SetUp();
    // Random header fields (SCTP verification tags, AH words) and the random
    // payload patterns (drawn from the node's random table) replay.
    _VoskSeedRandom();
    std::srand(76);
    _VoskShuffleRandomTable(node_, true);
    std::memset(&parameters_, 0, sizeof parameters_);
    parameters_.PacketFormat = 0xFF000000;
    frame_.assign(kBufferSize, 0xEE);
  }

  static void ExpectTsharkAccepts(const std::string& file, const std::vector<Judged>& frames,
                                  const std::string& options, const std::vector<std::string>& fields) {
    packet_tshark::ExpectTsharkAccepts(machine_->directory() / file, frames, options, fields);
  }

  // Clears the stack and pushes the headers, innermost first; an SCTP record
  // receives one DATA chunk of 16 bytes.
  static void PushStack(const std::vector<std::uint32_t>& layers) {
    ASSERT_EQ(_VoskClearPacketHeaders(node_), OXA_SUCCESS);
    for (const std::uint32_t type : layers) {
      ASSERT_NE(_VoskAddPacketHeader(node_, type), nullptr) << type;
      if (type == VOSK_HEADER_SCTP) {
        std::uint8_t data[16];
        for (std::size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<std::uint8_t>(0x30 + i);
        ASSERT_EQ(_VoskAppendSctpChunk(node_, 3, 0, data, sizeof data), 32u);
      }
    }
  }

  // Builds the pushed stack at the size; the frame with its FCS when one was
  // appended.
  std::vector<std::uint8_t> BuildFrame(std::uint32_t size, bool with_fcs) {
    parameters_.PacketSize = size;
    const std::uint16_t length = _VoskBuildPacket(node_, &parameters_, nullptr, 0, frame_.data());
    EXPECT_NE(length, 0);
    return {frame_.begin(), frame_.begin() + length + (with_fcs ? 4 : 0)};
  }

  VOSK_TXRX_PARAMETERS parameters_;
  std::vector<std::uint8_t> frame_;
};

// The IPv4, TCP, UDP and SCTP sums tshark checked (1 = good; one value per
// header, comma-separated).
const std::vector<std::string> kSumFields = {"ip.checksum.status", "tcp.checksum.status", "udp.checksum.status",
                                             "sctp.checksum.status"};

struct StackCase {
  const char* name;
  std::vector<std::uint32_t> layers;   // innermost first
  std::uint32_t size;
  const char* protocols;
  std::vector<std::string> sums;       // kSumFields
  bool ipv4_options = false;           // the innermost IPv4 header carries 4 option bytes
};

const StackCase kStackCases[] = {
    {"TCP over IPv4, 60 bytes", {36, 31, 3}, 60, "eth:ethertype:ip:tcp", {"1", "1", "", ""}},
    {"TCP over IPv4, odd 1001 bytes", {36, 31, 3}, 1001, "eth:ethertype:ip:tcp", {"1", "1", "", ""}},
    {"TCP over IPv4, 1514 bytes", {36, 31, 3}, 1514, "eth:ethertype:ip:tcp", {"1", "1", "", ""}},
    {"UDP over IPv4, 60 bytes", {37, 31, 3}, 60, "eth:ethertype:ip:udp", {"1", "", "1", ""}},
    {"UDP over IPv4, odd 333 bytes", {37, 31, 3}, 333, "eth:ethertype:ip:udp", {"1", "", "1", ""}},
    {"TCP over IPv6, 100 bytes", {36, 32, 3}, 100, "eth:ethertype:ipv6:tcp", {"", "1", "", ""}},
    {"UDP over IPv6, odd 171 bytes", {37, 32, 3}, 171, "eth:ethertype:ipv6:udp", {"", "", "1", ""}},
    {"TCP over IPv4 behind a VLAN tag", {36, 31, 25}, 200, "eth:ethertype:vlan:ethertype:ip:tcp",
     {"1", "1", "", ""}},
    {"UDP over IPv6 behind a VLAN tag", {37, 32, 25}, 90, "eth:ethertype:vlan:ethertype:ipv6:udp",
     {"", "", "1", ""}},
    {"SCTP DATA chunk over IPv4", {38, 31, 3}, 78, "eth:ethertype:ip:sctp", {"1", "", "", "1"}},
    {"TCP in NVGRE over IPv4", {36, 31, 3, 53, 31, 3}, 300, "eth:ethertype:ip:gre:eth:ethertype:ip:tcp",
     {"1,1", "1", "", ""}},
    {"UDP in NVGRE over IPv4", {37, 31, 3, 53, 31, 3}, 161, "eth:ethertype:ip:gre:eth:ethertype:ip:udp",
     {"1,1", "", "1", ""}},
    {"TCP in VXLAN over UDP over IPv4", {36, 31, 3, 54, 37, 31, 3}, 400,
     "eth:ethertype:ip:udp:vxlan:eth:ethertype:ip:tcp", {"1,1", "1", "1", ""}},
    {"UDP in VXLAN over UDP over IPv4", {37, 31, 3, 54, 37, 31, 3}, 151,
     "eth:ethertype:ip:udp:vxlan:eth:ethertype:ip:udp", {"1,1", "", "1,1", ""}},
    {"TCP over IPv4 behind LLC/SNAP", {36, 31, 4}, 120, "eth:llc:ip:tcp", {"1", "1", "", ""}},
    {"UDP over IPv4 behind a VLAN tag and LLC/SNAP", {37, 31, 26}, 99, "eth:ethertype:vlan:llc:ip:udp",
     {"1", "", "1", ""}},
    {"TCP behind AH over IPv4", {36, 33, 31, 3}, 150, "eth:ethertype:ip:ah:tcp", {"1", "1", "", ""}},
    {"SCTP DATA chunk over IPv6", {38, 32, 3}, 98, "eth:ethertype:ipv6:sctp", {"", "", "", "1"}},
    {"SCTP DATA chunk over IPv4 with options", {38, 31, 3}, 82, "eth:ethertype:ip:sctp", {"1", "", "", "1"}, true},
    {"TCP over IPv4 with options", {36, 31, 3}, 97, "eth:ethertype:ip:tcp", {"1", "1", "", ""}, true},
    {"TCP over IPv6 in NVGRE", {36, 32, 3, 53, 31, 3}, 222, "eth:ethertype:ip:gre:eth:ethertype:ipv6:tcp",
     {"1", "1", "", ""}},
};

TEST_F(PacketTsharkTest, FramesBuiltFromPushedHeadersPassEveryChecksumCheck) {
  std::vector<Judged> frames;
  for (const StackCase& c : kStackCases) {
    SCOPED_TRACE(c.name);
    PushStack(c.layers);
    if (c.ipv4_options) {
      // No-operation options ended by a zero byte: 4 more header bytes.
      std::uint8_t* ip = node_->PacketHeaderStack->Headers[1].Header;
      ip[20] = ip[21] = ip[22] = 1;
    }
    frames.push_back({c.name, BuildFrame(c.size, false), c.protocols, c.sums});
    ASSERT_EQ(frames.back().bytes.size(), c.size);
  }
  ExpectTsharkAccepts("stacks.pcap", frames, sim_test::kTsharkAllChecks, kSumFields);
}

TEST_F(PacketTsharkTest, AppendedFrameCheckSequencesAreGood) {
  std::vector<std::string> fields = kSumFields;
  fields.push_back("eth.fcs.status");
  struct Case {
    const char* name;
    std::vector<std::uint32_t> layers;
    std::uint32_t size;
    const char* protocols;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"TCP over IPv4 with FCS", {36, 31, 3}, 60, "eth:ethertype:ip:tcp", {"1", "1", "", "", "1"}},
      {"UDP over IPv6 with FCS, odd size", {37, 32, 3}, 125, "eth:ethertype:ipv6:udp", {"", "", "1", "", "1"}},
      {"TCP over IPv4 behind a VLAN tag with FCS", {36, 31, 25}, 1518, "eth:ethertype:vlan:ethertype:ip:tcp",
       {"1", "1", "", "", "1"}},
      {"SCTP over IPv4 with FCS", {38, 31, 3}, 60, "eth:ethertype:ip:sctp", {"1", "", "", "1", "1"}},
  };
  std::vector<Judged> frames;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PushStack(c.layers);
    node_->PacketHeaderStack->Headers[c.layers.size() - 1].AppendFcs = 1;
    frames.push_back({c.name, BuildFrame(c.size, true), c.protocols, c.expected});
  }
  ExpectTsharkAccepts("fcs.pcap", frames, sim_test::kTsharkAllChecks + " " + sim_test::kTsharkFcsChecks, fields);
}

TEST_F(PacketTsharkTest, PauseAndPriorityFlowControlFramesDecodeWithTheirTimes) {
  const std::uint8_t destination[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x01};
  const std::uint16_t times[9] = {0x00A5, 0x1111, 2, 3, 4, 5, 6, 7, 0xFFFF};
  const std::vector<std::string> fields = {"macc.opcode", "macc.pause_time", "macc.cbfc.enbv",
                                           "macc.cbfc.pause_time.c0", "macc.cbfc.pause_time.c7"};
  struct Case {
    const char* name;
    std::uint32_t kind;
    const std::uint16_t* times;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"PAUSE", VOSK_FLOW_CONTROL_PAUSE, times, {"0x0001", "165", "", "", ""}},
      {"PAUSE without times", VOSK_FLOW_CONTROL_PAUSE, nullptr, {"0x0001", "0", "", "", ""}},
      {"PFC", VOSK_FLOW_CONTROL_PFC, times, {"0x0101", "", "0x00a5", "4369", "65535"}},
      {"PFC without times", VOSK_FLOW_CONTROL_PFC, nullptr, {"0x0101", "", "0x0000", "0", "0"}},
  };
  std::vector<Judged> frames;
  for (const Case& c : cases) {
    std::vector<std::uint8_t> frame(64, 0xEE);
    ASSERT_EQ(_VoskBuildFlowControlFrame(node_, destination, c.kind, c.times, frame.data()), 60) << c.name;
    frame.resize(60);
    frames.push_back({c.name, frame, "eth:ethertype:macc", c.expected});
  }
  ExpectTsharkAccepts("flow_control.pcap", frames, sim_test::kTsharkAllChecks, fields);
}

TEST_F(PacketTsharkTest, FcoeFramesCarryAGoodFibreChannelCrc) {
  struct Case {
    const char* name;
    std::uint32_t type;
    std::uint32_t size;
  };
  const Case cases[] = {
      {"FCoE, 64-byte headers, 100 bytes", VOSK_HEADER_FCOE, 100},
      {"FCoE, 64-byte headers, padded from 101", VOSK_HEADER_FCOE, 101},
      {"FCoE alternate start, 64-byte headers, 250", VOSK_HEADER_FCOE_ALT, 250},
      {"FCoE, headers only", VOSK_HEADER_FCOE, 64},
      {"FCoE with device header, 200", VOSK_HEADER_FCOE_DEVICE, 200},
      {"FCoE alternate start with device header, padded from 131", VOSK_HEADER_FCOE_DEVICE_ALT, 131},
  };
  std::vector<Judged> frames;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(_VoskClearPacketHeaders(node_), OXA_SUCCESS);
    ASSERT_NE(_VoskAddPacketHeader(node_, c.type), nullptr);
    parameters_.PacketSize = c.size;
    std::uint32_t fc_crc = 0;
    const std::uint16_t length = _VoskBuildFcoePacket(node_, &parameters_, &fc_crc, frame_.data());
    ASSERT_EQ(length, (c.size + 3) / 4 * 4);
    // The CRC covers the Fibre Channel header up to the trailer and stands
    // least significant byte first at the trailer's start.
    const std::uint32_t crc = Crc32(frame_.data() + 32, length - 40u);
    EXPECT_EQ(Little32(frame_.data() + length - 8), crc);
    EXPECT_EQ(fc_crc, __builtin_bswap32(crc));
    frames.push_back({c.name, {frame_.begin(), frame_.begin() + length}, "eth:ethertype:vlan:ethertype:fcoe:fc",
                      {"1"}});
  }
  ExpectTsharkAccepts("fcoe.pcap", frames, sim_test::kTsharkAllChecks, {"fcoe.crc.status"});
}

// The IP part of a frame behind a header tshark does not know, framed anew
// behind an Ethernet II header (broadcast, from a local address) carrying
// IPv4.
std::vector<std::uint8_t> ReframedBehindEthernet(const std::vector<std::uint8_t>& frame, std::size_t ip) {
  std::vector<std::uint8_t> out(6, 0xFF);
  out.insert(out.end(), {0x02, 0x00, 0x00, 0x00, 0x00, 0x01});
  out.push_back(0x08);
  out.push_back(0x00);
  out.insert(out.end(), frame.begin() + static_cast<std::ptrdiff_t>(ip), frame.end());
  return out;
}

// A seed after which the next rand() % 3 is the wanted CTSL2 VLAN tag count.
void SeedForTagCount(std::uint32_t tags) {
  _VoskSeedRandom();
  for (unsigned seed = 1;; ++seed) {
    std::srand(seed);
    if (static_cast<std::uint32_t>(std::rand()) % 3 == tags) {
      std::srand(seed);
      return;
    }
  }
}

TEST_F(PacketTsharkTest, PtpFramesIpv6ExtensionHeadersAndTheIpPartsBehindTagsAndPtp) {
  std::vector<std::string> fields = kSumFields;
  fields.push_back("ptp.v2.messagetype");
  std::vector<Judged> frames;
  // PTP common headers behind Ethernet II: Sync and Delay_Req with their
  // 10-byte body. messageLength counts 30 plus the bytes behind the header,
  // so 14 bytes behind it make it cover the header and the body.
  for (const std::uint8_t type : {0, 1}) {
    SCOPED_TRACE(type);
    ASSERT_EQ(_VoskClearPacketHeaders(node_), OXA_SUCCESS);
    ASSERT_NE(_VoskAddPtpHeader(node_, type, 0x2345), nullptr);
    ASSERT_NE(_VoskAddPacketHeader(node_, VOSK_HEADER_ETHERNET), nullptr);
    const std::vector<std::uint8_t> frame = BuildFrame(14 + 34 + 14, false);
    EXPECT_EQ(frame[14 + 2] << 8 | frame[14 + 3], 14 + 30);   // messageLength
    EXPECT_EQ(frame[14 + 30], 0x45);                          // sequence id, low byte first
    EXPECT_EQ(frame[14 + 31], 0x23);
    frames.push_back({"PTP message " + std::to_string(type), frame, "eth:ethertype:ptp",
                      {"", "", "", "", type == 0 ? "0x00" : "0x01"}});
  }
  // TCP over IPv4 behind PTP: tshark judges the Ethernet and PTP part, and
  // the IP part once framed behind Ethernet II.
  PushStack({VOSK_HEADER_TCP, VOSK_HEADER_IPV4, VOSK_HEADER_PTP, VOSK_HEADER_ETHERNET});
  const std::vector<std::uint8_t> over_ptp = BuildFrame(300, false);
  frames.push_back({"PTP carrying TCP over IPv4", over_ptp, "eth:ethertype:ptp", {"", "", "", "", "0x01"}});
  frames.push_back({"the IP part behind PTP", ReframedBehindEthernet(over_ptp, 48), "eth:ethertype:ip:tcp",
                    {"1", "1", "", ""}});
  // TCP and UDP over IPv4 behind CTSL2 tags with one and two VLAN tags.
  struct Tagged {
    const char* name;
    std::uint32_t transport;
    std::uint32_t tag;
    std::uint32_t vlan_tags;
  };
  const Tagged tagged[] = {
      {"the IP part behind a CTSL2 tag with one VLAN tag, TCP", VOSK_HEADER_TCP, VOSK_HEADER_CTSL2_TAG, 1},
      {"the IP part behind a CTSL2 tag with two VLAN tags, UDP", VOSK_HEADER_UDP, VOSK_HEADER_CTSL2_TAG, 2},
  };
  for (const Tagged& t : tagged) {
    SCOPED_TRACE(t.name);
    ASSERT_EQ(_VoskClearPacketHeaders(node_), OXA_SUCCESS);
    ASSERT_NE(_VoskAddPacketHeader(node_, t.transport), nullptr);
    ASSERT_NE(_VoskAddPacketHeader(node_, VOSK_HEADER_IPV4), nullptr);
    SeedForTagCount(t.vlan_tags);
    const VOSK_PACKET_HEADER* tag = _VoskAddPacketHeader(node_, t.tag);
    ASSERT_NE(tag, nullptr);
    const std::size_t tag_length = tag->HeaderLength;
    ASSERT_GT(tag_length, 16u) << "the checksums find the IP header behind a tag longer than 16 bytes";
    const bool tcp = t.transport == VOSK_HEADER_TCP;
    frames.push_back({t.name, ReframedBehindEthernet(BuildFrame(tcp ? 150 : 101, false), tag_length),
                      tcp ? "eth:ethertype:ip:tcp" : "eth:ethertype:ip:udp",
                      {"1", tcp ? "1" : "", tcp ? "" : "1", ""}});
  }
  // IPv6 with two extension headers of this system's own form (next header,
  // data length, data, padded to 8): not for tshark to read, so the frame is
  // checked at its bytes and given to tshark without them, with the IPv6
  // header naming the transport and its payload length shortened. The
  // transport checksums do not cover extension headers, so they must hold.
  const std::uint8_t data[6] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
  for (const std::uint32_t transport : {VOSK_HEADER_TCP, VOSK_HEADER_UDP}) {
    SCOPED_TRACE(transport);
    ASSERT_EQ(_VoskClearPacketHeaders(node_), OXA_SUCCESS);
    ASSERT_NE(_VoskAddPacketHeader(node_, transport), nullptr);
    VOSK_PACKET_HEADER* ip = _VoskAddPacketHeader(node_, VOSK_HEADER_IPV6);
    ASSERT_NE(ip, nullptr);
    ASSERT_EQ(_VoskAddIpv6ExtensionHeader(ip, 4, data, 0), 48u);     // Hop-by-Hop
    ASSERT_EQ(_VoskAddIpv6ExtensionHeader(ip, 6, data, 1), 56u);           // Destination Options
    ASSERT_NE(_VoskAddPacketHeader(node_, VOSK_HEADER_ETHERNET), nullptr);
    const bool tcp = transport == VOSK_HEADER_TCP;
    const std::uint32_t size = tcp ? 200 : 133;
    std::vector<std::uint8_t> frame = BuildFrame(size, false);
    const std::uint8_t upper = tcp ? 6 : 17;
    const std::uint8_t expected[16] = {60, 4, 0xA1, 0xA2, 0xA3, 0xA4, 1, 0,        // Hop-by-Hop, PadN
                                       upper, 6, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};   // Destination
    EXPECT_EQ(frame[20], 0);   // the IPv6 header names Hop-by-Hop
    EXPECT_EQ(std::vector<std::uint8_t>(frame.begin() + 54, frame.begin() + 70),
              std::vector<std::uint8_t>(expected, expected + 16));
    EXPECT_EQ(frame[18] << 8 | frame[19], size - 54) << "the payload length counts the extension headers";
    frame.erase(frame.begin() + 54, frame.begin() + 70);
    frame[20] = upper;
    frame[19] = static_cast<std::uint8_t>(frame[19] - 16);   // payloads here stay below 240 bytes
    frames.push_back({tcp ? "TCP over IPv6 behind its extension headers" : "UDP over IPv6 behind its extension headers",
                      frame, tcp ? "eth:ethertype:ipv6:tcp" : "eth:ethertype:ipv6:udp",
                      {"", tcp ? "1" : "", tcp ? "" : "1", ""}});
  }
  ExpectTsharkAccepts("ptp_tags_extensions.pcap", frames, sim_test::kTsharkAllChecks, fields);
}

TEST_F(PacketTsharkTest, SegmentsOfA3000BytePayloadCutAt1448StepTheirSequenceAndIdentification) {
  PushStack({VOSK_HEADER_TCP, VOSK_HEADER_IPV4, VOSK_HEADER_ETHERNET});
  VOSK_PACKET_HEADER* tcp = &node_->PacketHeaderStack->Headers[0];
  tcp->SegmentSize = 1448;
  _VoskImageSet32(tcp->Header, 4, 0x10203040);                               // sequence number
  _VoskImageSet16(node_->PacketHeaderStack->Headers[1].Header, 4, 0x1234);  // identification
  const std::vector<std::uint8_t> frame = BuildFrame(54 + 3000, false);
  ASSERT_EQ(frame.size(), 54u + 3000);
  std::vector<std::uint8_t> segments(VOSK_SEGMENT_BUFFER_SIZE, 0xEE);
  std::uint32_t lengths[VOSK_SEGMENT_COUNT_MAXIMUM] = {};
  std::uint32_t count = 0;
  ASSERT_EQ(_VoskPrepareTxOffloadContext(node_, frame.data(), static_cast<std::uint32_t>(frame.size()),
                                         segments.data(), lengths, &count),
            OXA_SUCCESS);
  ASSERT_EQ(count, 3u);
  std::vector<std::string> fields = kSumFields;
  for (const char* field : {"tcp.seq_raw", "tcp.len", "ip.id", "ip.len"}) fields.push_back(field);
  const char* payloads[] = {"1448", "1448", "104"};
  const char* sequences[] = {"270544960", "270546408", "270547856"};   // 0x10203040 + i * 1448
  const char* ids[] = {"0x1234", "0x1235", "0x1236"};
  const char* ip_lengths[] = {"1488", "1488", "144"};
  std::vector<Judged> frames;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* at = segments.data() + i * (1448 + 54);
    frames.push_back({"segment " + std::to_string(i), {at, at + lengths[i]}, "eth:ethertype:ip:tcp",
                      {"1", "1", "", "", sequences[i], payloads[i], ids[i], ip_lengths[i]}});
  }
  ExpectTsharkAccepts("segments.pcap", frames, sim_test::kTsharkAllChecks, fields);
  // The segments carry the frame's payload in order.
  std::vector<std::uint8_t> joined;
  for (const Judged& f : frames) joined.insert(joined.end(), f.bytes.begin() + 54, f.bytes.end());
  EXPECT_EQ(joined, std::vector<std::uint8_t>(frame.begin() + 54, frame.end()));
}

// The stack-built presets tshark can read whole: the protocols each decodes
// as and the sums it must find good (kSumFields).
struct PresetCase {
  std::uint32_t preset;
  const char* protocols;
  std::vector<std::string> sums;
};

const PresetCase kPresetCases[] = {
    {3, "eth:ethertype:data", {"", "", "", ""}},
    {5, "eth:ethertype:ipv6:tcp", {"", "1", "", ""}},
    {6, "eth:ethertype:ip:tcp", {"1", "1", "", ""}},
    {7, "eth:llc:ip:tcp", {"1", "1", "", ""}},
    {8, "eth:ethertype:ip:udp", {"1", "", "1", ""}},
    {9, "eth:llc:ip:udp", {"1", "", "1", ""}},
    {12, "eth:ethertype:ip:sctp", {"1", "", "", "1"}},
    {13, "eth:ethertype:vlan:ethertype:ip:gre:eth:ethertype:vlan:ethertype:ip:tcp", {"1,1", "1", "", ""}},
    {14, "eth:ethertype:vlan:ethertype:ip:gre:eth:ethertype:vlan:ethertype:ip:udp", {"1,1", "", "1", ""}},
    {15, "eth:ethertype:vlan:ethertype:ip:gre:eth:ethertype:vlan:ethertype:ip:sctp", {"1,1", "", "", "1"}},
    {16, "eth:ethertype:vlan:ethertype:ip:udp:vxlan:eth:ethertype:vlan:ethertype:ip:tcp", {"1,1", "1", "1", ""}},
    {17, "eth:ethertype:vlan:ethertype:ip:udp:vxlan:eth:ethertype:vlan:ethertype:ip:udp", {"1,1", "", "1,1", ""}},
    {18, "eth:ethertype:vlan:ethertype:ip:udp:vxlan:eth:ethertype:vlan:ethertype:ip:sctp",
     {"1,1", "", "1", "1"}},
    {24, "eth:ethertype:ipv6:udp", {"", "", "1", ""}},
    {25, "eth:ethertype:vlan:ethertype:data", {"", "", "", ""}},
    {31, "eth:ethertype:ip", {"1", "", "", ""}},
    {32, "eth:ethertype:ipv6", {"", "", "", ""}},
    {36, "eth:ethertype:ip:tcp", {"1", "1", "", ""}},
    {37, "eth:ethertype:ip:udp", {"1", "", "1", ""}},
    {38, "eth:ethertype:ip:sctp", {"1", "", "", "1"}},
};

// Protocol information a test run might use: unicast addresses, ports (for a
// VXLAN preset the destination 1023 that tshark decodes as VXLAN), DF, a TCP
// ACK|PSH word, an LLC/SNAP header that carries IP, VLAN 5 and the NVGRE key
// bit.
void SetProtocolInformation(VOSK_TXRX_PARAMETERS* p, bool vxlan) {
  p->UseDefaultProtocolInfo = 0;
  p->SnapDsap = 0xAA;
  p->SnapSsap = 0xAA;
  p->Ipv4SourceAddress = 0x0A000001;        // 10.0.0.1
  p->Ipv4DestinationAddress = 0x0A000002;   // 10.0.0.2
  const std::uint8_t source6[16] = {0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const std::uint8_t destination6[16] = {0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  std::memcpy(p->Ipv6SourceAddress, source6, 16);
  std::memcpy(p->Ipv6DestinationAddress, destination6, 16);
  p->VlanTag = 5;
  p->Ipv6HopLimit = 32;
  p->Ipv4TimeToLive = 64;
  p->SctpVerificationTag = 0x01020304;
  p->SourcePort = 40000;
  p->DestinationPort = vxlan ? 1023 : 4001;
  p->TcpFlags = 0x5018;
  p->Ipv4FragmentField = 0x4000;
  p->NvgreFlags = 0x2000;
}

TEST_F(PacketTsharkTest, PresetFramesPassEveryCheckForEveryPatternSizeAndProtocolInformation) {
  std::srand(20);
  std::vector<std::uint8_t> data(1600);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
  std::vector<Judged> frames;
  for (const PresetCase& c : kPresetCases) {
    for (const std::uint32_t pattern : {0u, 1u, 3u}) {
      for (const bool random_size : {false, true}) {
        for (const bool defaults : {true, false}) {
          // Both UDP headers of preset 17 take the ports given: the inner one
          // would be decoded as VXLAN as well.
          if (c.preset == 17 && !defaults) continue;
          const std::string name = "preset " + std::to_string(c.preset) + ", pattern " + std::to_string(pattern) +
                                   (random_size ? ", random size" : ", 333 bytes") +
                                   (defaults ? ", default protocol information" : ", protocol information");
          SCOPED_TRACE(name);
          std::memset(&parameters_, 0, sizeof parameters_);
          parameters_.PacketFormat = 0xFF000000u | c.preset << 16 | pattern;
          parameters_.PacketSize = 333;
          parameters_.GenerateRandomPacketSize = random_size ? 1 : 0;
          parameters_.MinRandomPacketSize = 60;
          parameters_.MaxRandomPacketSize = 1514;
          if (defaults)
            parameters_.UseDefaultProtocolInfo = 1;
          else
            SetProtocolInformation(&parameters_, c.preset >= 16 && c.preset <= 18);
          const std::uint16_t length = _VoskGeneratePacket(node_, &parameters_, nullptr,
                                                           static_cast<std::uint16_t>(data.size()), data.data(),
                                                           frame_.data());
          ASSERT_NE(length, 0);
          if (!random_size && c.preset != 12 && c.preset != 15 && c.preset != 18 && c.preset != 38)
            EXPECT_EQ(length, 333);
          frames.push_back({name, {frame_.begin(), frame_.begin() + length}, c.protocols, c.sums});
        }
      }
    }
  }
  ExpectTsharkAccepts("presets.pcap", frames, sim_test::kTsharkAllChecks, kSumFields);
}

TEST_F(PacketTsharkTest, PresetFramesWithTheirFrameCheckSequenceAppended) {
  std::vector<std::string> fields = kSumFields;
  fields.push_back("eth.fcs.status");
  std::vector<Judged> frames;
  for (const PresetCase& c : kPresetCases) {
    const std::string name = "preset " + std::to_string(c.preset) + " with FCS";
    SCOPED_TRACE(name);
    std::memset(&parameters_, 0, sizeof parameters_);
    parameters_.PacketFormat = 0xFF000000u | c.preset << 16 | 1;
    parameters_.PacketSize = 129;
    parameters_.UseDefaultProtocolInfo = 1;
    _VoskAddPresetHeaders(node_, &parameters_, nullptr);
    const std::uint16_t count = _VoskGetHeaderCount(node_->PacketHeaderStack);
    ASSERT_NE(count, 0);
    node_->PacketHeaderStack->Headers[count - 1].AppendFcs = 1;
    const std::uint16_t length = _VoskBuildPacket(node_, &parameters_, nullptr, 0, frame_.data());
    ASSERT_NE(length, 0);
    std::vector<std::string> expected = c.sums;
    expected.push_back("1");
    frames.push_back({name, {frame_.begin(), frame_.begin() + length + 4}, c.protocols, expected});
  }
  ExpectTsharkAccepts("presets_fcs.pcap", frames, sim_test::kTsharkAllChecks + " " + sim_test::kTsharkFcsChecks,
                      fields);
}

TEST_F(PacketTsharkTest, OffloadShapedFramesWithOffloadsOffPassEveryCheck) {
  ASSERT_EQ(OxaSetOffloadMode(node_->AdapterHandle, 0), OXA_SUCCESS);
  // ESP: the CTSL3 tag stands where ESP would, its trailer at the end; tshark
  // judges the IPv4 header and its length over the whole frame.
  const PresetCase cases[] = {
      {6, "eth:ethertype:ip:tcp", {"1", "1", "", ""}},
      {7, "eth:llc:ip:tcp", {"1", "1", "", ""}},
      {8, "eth:ethertype:ip:udp", {"1", "", "1", ""}},
      {9, "eth:llc:ip:udp", {"1", "", "1", ""}},
      {13, "eth:ethertype:vlan:ethertype:ip:gre:eth:ethertype:vlan:ethertype:ip:tcp", {"1,1", "1", "", ""}},
      {14, "eth:ethertype:vlan:ethertype:ip:gre:eth:ethertype:vlan:ethertype:ip:udp", {"1,1", "", "1", ""}},
      {15, "eth:ethertype:vlan:ethertype:ip:gre:eth:ethertype:vlan:ethertype:ip:sctp", {"1,1", "", "", "1"}},
      {16, "eth:ethertype:vlan:ethertype:ip:udp:vxlan:eth:ethertype:vlan:ethertype:ip:tcp", {"1,1", "1", "1", ""}},
      {17, "eth:ethertype:vlan:ethertype:ip:udp:vxlan:eth:ethertype:vlan:ethertype:ip:udp", {"1,1", "", "1,1", ""}},
      {18, "eth:ethertype:vlan:ethertype:ip:udp:vxlan:eth:ethertype:vlan:ethertype:ip:sctp",
       {"1,1", "", "1", "1"}},
      {20, "eth:ethertype:ip:esp", {"1", "", "", ""}},
      {50, "eth:ethertype:ip:esp", {"1", "", "", ""}},
  };
  std::vector<std::string> fields = kSumFields;
  fields.push_back("ip.len");
  std::vector<Judged> frames;
  for (const PresetCase& c : cases) {
    for (const std::uint32_t size : {200u, 333u}) {
      const std::string name = "preset " + std::to_string(c.preset) + " shaped, " + std::to_string(size) + " bytes";
      SCOPED_TRACE(name);
      std::memset(&parameters_, 0, sizeof parameters_);
      parameters_.PacketFormat = 0xFF000000u | c.preset << 16 | 1;
      parameters_.PacketSize = size;
      parameters_.UseDefaultProtocolInfo = 1;
      const std::uint16_t length = _VoskBuildPacketOfFormat(node_, &parameters_, nullptr, 0, nullptr, frame_.data());
      ASSERT_NE(length, 0);
      EXPECT_EQ(parameters_.PacketFormat, 0xFF000000u | c.preset << 16 | 1) << "the format is given back";
      std::vector<std::string> expected = c.sums;
      // Each IPv4 datagram runs to the frame's end (a trailer included):
      // behind LLC/SNAP at 22, behind Ethernet II at 14; in a tunnel the outer
      // one behind 802.1Q at 18, the inner one behind the outer IPv4, the
      // NVGRE (8) or UDP and VXLAN (16) headers and the inner 802.1Q framing.
      const bool tunnel = c.preset >= 13 && c.preset <= 18;
      const std::size_t ip_at = c.preset == 7 || c.preset == 9 ? 22 : tunnel ? 18 : 14;
      std::string lengths = std::to_string(length - ip_at);
      if (tunnel) lengths += "," + std::to_string(length - (18 + 20 + (c.preset <= 15 ? 8 : 16) + 18));
      expected.push_back(lengths);
      frames.push_back({name, {frame_.begin(), frame_.begin() + length}, c.protocols, expected});
    }
  }
  ExpectTsharkAccepts("shaped.pcap", frames, sim_test::kTsharkAllChecks, fields);
}

// The default machine's 1G adapter that keeps IPsec tables, with one
// association made current: AH and ESP frames of the IPsec presets.
constexpr std::uint16_t kIpsecDeviceId = 0x1AB0;

class PacketTsharkIpsecTest : public OpenedNodeTest<kIpsecDeviceId> {
 protected:
  void SetUp() override {
    OpenedNodeTest::SetUp();
    _VoskSeedRandom();
    std::srand(33);
    _VoskShuffleRandomTable(node_, true);
    ASSERT_EQ(OxaSetOffloadMode(node_->AdapterHandle, 0), OXA_SUCCESS);
  }
  // One association in the adapter's table, current: mode 0 AH, 1 ESP.
  void Associate(std::uint32_t mode) {
    const std::uint32_t size = OxaGetIpSecSaTableSize(node_->AdapterHandle);
    ASSERT_GT(size, 0u);
    entries_.assign(size, OXA_IPSEC_SA_ENTRY{});
    auto* e = reinterpret_cast<std::uint8_t*>(&entries_[0]);
    const std::uint32_t words[][2] = {{32, 0x0A000009}, {36, 0x1234ABCD}, {40, mode}, {44, 0x00C0FFEE}, {48, 5}};
    for (const auto& w : words) std::memcpy(e + w[0], &w[1], 4);   // address, SPI, mode, TCP sequence, counter
    OXA_IPSEC_SA_TABLE table = {entries_.data(), 1, 0, {1, 1, 0, 0}, 0};
    ASSERT_EQ(OxaSetIpSecSaTable(node_->AdapterHandle, &table), OXA_SUCCESS);
    std::uint8_t copy[56];
    ASSERT_EQ(OxaSelectIpSecSa(node_->AdapterHandle, 0, copy), OXA_SUCCESS);
  }
  std::vector<OXA_IPSEC_SA_ENTRY> entries_;
};

TEST_F(PacketTsharkIpsecTest, AhFramesCarryAGoodTcpAndEspTrailersAGoodIpv4LengthAndChecksum) {
  std::vector<std::uint8_t> frame(kBufferSize, 0xEE);
  std::vector<std::string> fields = kSumFields;
  for (const char* field : {"ah.spi", "ah.sequence", "esp.spi", "esp.sequence", "ip.len"}) fields.push_back(field);
  std::vector<Judged> frames;
  for (const std::uint32_t mode : {0u, 1u}) {
    Associate(mode);
    const std::uint32_t preset = mode == 0 ? VOSK_HEADER_AH : VOSK_HEADER_ESP;
    std::uint32_t sequence = 6;
    for (const std::uint32_t size : {150u, 151u, 152u, 153u, 600u}) {
      const std::string name = std::string(mode == 0 ? "AH" : "ESP") + " frame, " + std::to_string(size) + " bytes";
      SCOPED_TRACE(name);
      VOSK_TXRX_PARAMETERS parameters;
      std::memset(&parameters, 0, sizeof parameters);
      parameters.UseDefaultProtocolInfo = 1;
      parameters.PacketFormat = 0xFF000000u | preset << 16 | 1;
      parameters.PacketSize = size;
      const std::uint16_t length = _VoskGeneratePacket(node_, &parameters, nullptr, 0, nullptr, frame.data());
      ASSERT_NE(length, 0);
      const std::string seq = std::to_string(sequence++);
      const std::string ip_length = std::to_string(length - 14);
      if (mode == 0)
        frames.push_back({name, {frame.begin(), frame.begin() + length}, "eth:ethertype:ip:ah:tcp",
                          {"1", "1", "", "", "0x1234abcd", seq, "", "", ip_length}});
      else
        frames.push_back({name, {frame.begin(), frame.begin() + length}, "eth:ethertype:ip:esp",
                          {"1", "", "", "", "", "", "0x1234abcd", seq, ip_length}});
    }
  }
  // Port 23 of the association's TCP header would have the payload pattern
  // read as telnet.
  ExpectTsharkAccepts(machine_->directory() / "ipsec.pcap", frames,
                      sim_test::kTsharkAllChecks + " --disable-protocol telnet", fields);
}

// The default machine's 10G adapter, whose SIA tag settings give the tag its
// label words: the IP part behind a SIA tag, framed anew for tshark.
class PacketTsharkSiaTest : public OpenedNodeTest<kFrandleDeviceId> {};

TEST_F(PacketTsharkSiaTest, IpPartBehindASiaTagPassesEveryCheck) {
  // SIA words: 7 skip words, no GRE word; the label EtherType in word 2.
  ASSERT_EQ(OxaWriteMacRegister32(node_->AdapterHandle, 0x5B00, 7u << 18), OXA_SUCCESS);
  ASSERT_EQ(OxaWriteMacRegister32(node_->AdapterHandle, 0x5B04, 0x50000000), OXA_SUCCESS);
  ASSERT_EQ(OxaSetOffloadMode(node_->AdapterHandle, 0), OXA_SUCCESS);
  std::vector<std::uint8_t> buffer(kBufferSize, 0xEE);
  std::vector<Judged> frames;
  for (const std::uint32_t transport : {VOSK_HEADER_TCP, VOSK_HEADER_UDP}) {
    for (const std::uint32_t vlan_tags : {0u, 1u}) {
      const bool tcp = transport == VOSK_HEADER_TCP;
      const std::string name = std::string("the IP part behind a SIA tag with ") + std::to_string(vlan_tags) +
                               " VLAN tags, " + (tcp ? "TCP" : "UDP");
      SCOPED_TRACE(name);
      ASSERT_EQ(_VoskClearPacketHeaders(node_), OXA_SUCCESS);
      ASSERT_NE(_VoskAddPacketHeader(node_, transport), nullptr);
      ASSERT_NE(_VoskAddPacketHeader(node_, VOSK_HEADER_IPV4), nullptr);
      SeedForTagCount(vlan_tags);
      const VOSK_PACKET_HEADER* tag = _VoskAddPacketHeader(node_, VOSK_HEADER_SIA_TAG);
      ASSERT_NE(tag, nullptr);
      const std::size_t tag_length = tag->HeaderLength;
      ASSERT_EQ(tag_length, 16u + 2 * 7 + 4 * vlan_tags);
      VOSK_TXRX_PARAMETERS parameters;
      std::memset(&parameters, 0, sizeof parameters);
      parameters.PacketFormat = 0xFF000001;
      parameters.PacketSize = tcp ? 170 : 111;
      const std::uint16_t length = _VoskBuildPacket(node_, &parameters, nullptr, 0, buffer.data());
      ASSERT_EQ(length, parameters.PacketSize);
      const std::vector<std::uint8_t> frame(buffer.begin(), buffer.begin() + length);
      EXPECT_EQ(frame[tag_length - 2] << 8 | frame[tag_length - 1], 0x0800) << "the inner type ends the tag";
      frames.push_back({name, ReframedBehindEthernet(frame, tag_length),
                        tcp ? "eth:ethertype:ip:tcp" : "eth:ethertype:ip:udp",
                        {"1", tcp ? "1" : "", tcp ? "" : "1", ""}});
    }
  }
  ExpectTsharkAccepts(machine_->directory() / "sia.pcap", frames, sim_test::kTsharkAllChecks, kSumFields);
}

}  // namespace
}  // namespace packet_tshark
