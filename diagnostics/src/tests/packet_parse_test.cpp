// Parsing of received frames: hand-built frames of every kind give their kind,
// offsets and layer signature; every shorter copy of each frame, held in a
// buffer of exactly its size, ends the walk at the start of the first header
// that no longer fits and reads nothing past its end.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "diagnostics/src/voskpacket_parse.h"

// Named, so that its helpers stay apart from those of the files compiled
// with it in one batch.
namespace frame_parse_test {

using Bytes = std::vector<std::uint8_t>;

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes Zeros(std::size_t n) { return Bytes(n, 0); }

// Ethernet II (or 802.3 with a length) with the given type or length field.
Bytes Ethernet(std::uint16_t type) {
  return {0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x02,
          static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type)};
}
// An 802.1Q-tagged header: TPID 0x8100, TCI 5, then the inner type.
Bytes Tagged(std::uint16_t inner) {
  Bytes b = Ethernet(0x8100);
  const Bytes tag = {0x00, 0x05, static_cast<std::uint8_t>(inner >> 8),
                     static_cast<std::uint8_t>(inner)};
  b.insert(b.end(), tag.begin(), tag.end());
  return b;
}
const Bytes kSnap = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00};

// IPv4 with the protocol and optional option bytes (a multiple of 4).
Bytes Ipv4(std::uint8_t protocol, std::size_t optionBytes = 0) {
  Bytes b = {static_cast<std::uint8_t>(0x40 | (5 + optionBytes / 4)), 0x00, 0x00, 0x00,
             0x00, 0x00, 0x00, 0x00, 0xFF, protocol, 0x00, 0x00,
             0xC0, 0xA8, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
  for (std::size_t i = 0; i < optionBytes; ++i) b.push_back(i + 1 == optionBytes ? 0x00 : 0x01);
  return b;
}
Bytes Ipv6(std::uint8_t next) {
  Bytes b = {0x60, 0x00, 0x00, 0x00, 0x00, 0x00, next, 0x40};
  b.push_back(0x20);
  b.push_back(0x01);
  b.resize(24, 0x00);
  b.resize(40, 0xFF);
  return b;
}
// An extension header: next header, the count of data bytes, the data (and
// padding up to the size, a multiple of 8).
Bytes Extension(std::uint8_t next, std::uint8_t dataBytes, std::size_t size) {
  Bytes b = {next, dataBytes};
  b.resize(size, 0x00);
  return b;
}
Bytes Udp(std::uint16_t source, std::uint16_t destination) {
  return {static_cast<std::uint8_t>(source >> 8), static_cast<std::uint8_t>(source),
          static_cast<std::uint8_t>(destination >> 8), static_cast<std::uint8_t>(destination),
          0x00, 0x08, 0x00, 0x00};
}
Bytes Tcp(std::uint16_t source, std::uint16_t destination, std::uint8_t dataOffset) {
  Bytes b = {static_cast<std::uint8_t>(source >> 8), static_cast<std::uint8_t>(source),
             static_cast<std::uint8_t>(destination >> 8), static_cast<std::uint8_t>(destination),
             0, 0, 0, 1, 0, 0, 0, 0, static_cast<std::uint8_t>(dataOffset << 4), 0x10, 0xFF, 0xFF,
             0, 0, 0, 0};
  b.resize(4u * dataOffset, 0x01);
  return b;
}
// A 34-byte PTP header (sync, version 2).
Bytes Ptp() {
  Bytes b = {0x00, 0x02, 0x00, 0x2C};
  b.resize(34, 0x00);
  return b;
}
// Eight timestamp bytes whose first byte reads as version 0.
const Bytes kTimestamp = {0x00, 0x00, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};

// An RPC reply (kind 1) whose word at 12 is dataLength, in 32 bytes.
Bytes RpcReply(std::uint32_t dataLength) {
  Bytes b = {0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
             static_cast<std::uint8_t>(dataLength >> 24), static_cast<std::uint8_t>(dataLength >> 16),
             static_cast<std::uint8_t>(dataLength >> 8), static_cast<std::uint8_t>(dataLength)};
  b.resize(32 + dataLength, 0x00);
  return b;
}
// An RPC call (kind 2) with the words at 20 and 424, padded to 428 bytes.
Bytes RpcCall(std::uint32_t a, std::uint32_t b) {
  Bytes call = {0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02};
  call.resize(20, 0x00);
  for (int shift = 24; shift >= 0; shift -= 8) call.push_back(static_cast<std::uint8_t>(a >> shift));
  call.resize(424, 0x00);
  for (int shift = 24; shift >= 0; shift -= 8) call.push_back(static_cast<std::uint8_t>(b >> shift));
  return call;
}
// An SCTP common header and a chunk with the given type and length field,
// padded to a multiple of 4.
const Bytes kSctpCommon = {0x03, 0xFE, 0x03, 0xFD, 0, 0, 0x12, 0x34, 0, 0, 0, 0};
Bytes Chunk(std::uint8_t type, std::uint16_t length) {
  Bytes b = {type, 0x00, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  b.resize((length + 3u) & ~3u, 0x5A);
  return b;
}

// The frame copied into a heap buffer of exactly its size, so that a read
// past its end is an address-sanitizer error.
struct ExactFrame {
  explicit ExactFrame(const Bytes& bytes, std::size_t length)
      : data(new std::uint8_t[length > 0 ? length : 1]), size(length) {
    std::memcpy(data.get(), bytes.data(), length);
    // An empty frame is a pointer to one byte past a zero-byte frame: the
    // allocation of one byte is shifted, so even that byte is out of bounds.
    if (length == 0) pointer = data.get() + 1;
    else pointer = data.get();
  }
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size;
  const std::uint8_t* pointer = nullptr;
};

struct FrameCase {
  const char* name;
  Bytes frame;
  std::uint8_t kind;              // of the classifier
  std::uint16_t classified;       // the classifier's offset
  std::uint64_t signature;        // of the whole frame
  std::uint16_t result;           // the parse of the whole frame
  // (length, result) in order: from that frame length on, the parse gives
  // that result; mostly where each header ends.
  std::vector<std::pair<std::uint16_t, std::uint16_t>> steps;
};

std::vector<std::pair<std::uint16_t, std::uint16_t>> Ends(std::initializer_list<std::uint16_t> ends) {
  std::vector<std::pair<std::uint16_t, std::uint16_t>> steps;
  for (const std::uint16_t end : ends) steps.emplace_back(end, end);
  return steps;
}

Bytes Cut(const Bytes& bytes, std::size_t drop) { return Bytes(bytes.begin(), bytes.end() - drop); }

std::vector<FrameCase> Cases() {
  std::vector<FrameCase> c;
  c.push_back({"UdpIpv4", Join({Ethernet(0x0800), Ipv4(17), Udp(1021, 1022)}), 3, 14, 0x031F25,
               42, Ends({14, 34, 42})});
  c.push_back({"TcpWithOptionsIpv4", Join({Ethernet(0x0800), Ipv4(6), Tcp(1021, 1022, 6)}), 3,
               14, 0x031F24, 58, Ends({14, 34, 58})});
  c.push_back({"UdpIpv4WithOptions", Join({Ethernet(0x0800), Ipv4(17, 8), Udp(1, 2)}), 3, 14,
               0x031F25, 50, Ends({14, 42, 50})});
  c.push_back({"UdpIpv4OverSnap", Join({Ethernet(46), kSnap, Ipv4(17), Udp(1, 2)}), 4, 22,
               0x041F25, 50, Ends({14, 22, 42, 50})});
  c.push_back({"SnapWithoutIp", Join({Ethernet(46), kSnap, Zeros(24)}), 4, 22, 0x04, 22, Ends({14, 22})});
  c.push_back({"UdpIpv4Tagged", Join({Tagged(0x0800), Ipv4(17), Udp(1, 2)}), 25, 18, 0x191F25,
               46, Ends({14, 18, 38, 46})});
  c.push_back({"UdpIpv4TaggedSnap", Join({Tagged(46), kSnap, Ipv4(17), Udp(1, 2)}), 26, 26,
               0x1A1F25, 54, Ends({14, 18, 26, 46, 54})});
  c.push_back({"Diagnostic", Join({Ethernet(0x8887), Zeros(34), Ipv4(17), Udp(1, 2)}), 2, 48,
               0x02, 48, Ends({14, 48})});
  c.push_back({"TaggedFcoe", Join({Tagged(0x8906), Zeros(46), Ipv4(17)}), 10, 64, 0x0A, 64, Ends({14, 18, 64})});
  c.push_back({"Ptp", Join({Ethernet(0x88F7), Ptp(), kTimestamp}), 27, 48, 0x1B00, 48, Ends({14, 48})});
  c.push_back({"PtpTagged", Join({Tagged(0x88F7), Ptp(), kTimestamp}), 28, 52, 0x1C00, 52, Ends({14, 18, 52})});
  c.push_back({"Ieee8023Length1500", Join({Ethernet(1500), Zeros(40)}), 1, 14, 0x0100, 14,
               Ends({14})});
  c.push_back({"Type1501IsATag", Join({Ethernet(1501), Bytes{0, 5, 0x08, 0x00}, Ipv4(17), Udp(1, 2)}),
               25, 18, 0x191F25, 46, Ends({14, 18, 38, 46})});
  c.push_back({"UdpIpv4With40OptionBytes", Join({Ethernet(0x0800), Ipv4(17, 40), Udp(1, 2)}), 3,
               14, 0x031F25, 82, Ends({14, 74, 82})});
  c.push_back({"UdpIpv6OverSnap", Join({Ethernet(80), kSnap, Ipv6(17), Udp(1, 2)}), 4, 22,
               0x042025, 70, Ends({14, 22, 62, 70})});
  c.push_back({"Ieee8023WithoutIp", Join({Ethernet(40), Zeros(40)}), 1, 14, 0x0100, 14, Ends({14})});
  c.push_back({"Ipv4Protocol253", Join({Ethernet(0x0800), Ipv4(253), Zeros(8)}), 3, 14, 0x031F,
               34, Ends({14, 34})});
  c.push_back({"Ipv4Esp", Join({Ethernet(0x0800), Ipv4(50), Zeros(24)}), 3, 14, 0x031F, 50, Ends({14, 34, 50})});
  c.push_back({"Ipv4Ah", Join({Ethernet(0x0800), Ipv4(51), Zeros(44)}), 3, 14, 0x031F, 70, Ends({14, 34, 70})});
  c.push_back({"Ipv4InIpv4", Join({Ethernet(0x0800), Ipv4(4), Ipv4(17), Udp(1, 2)}), 3, 14,
               0x031F25, 54, Ends({14, 34, 54})});
  c.push_back({"Ipv6InIpv4", Join({Ethernet(0x0800), Ipv4(41), Ipv6(17), Udp(1, 2)}), 3, 14,
               0x031F25, 74, Ends({14, 34, 74})});
  c.push_back({"Ipv6ExtensionsUdp",
               Join({Ethernet(0x86DD), Ipv6(0), Extension(43, 6, 8), Extension(17, 14, 16),
                     Udp(1, 2)}),
               3, 14, 0x032025, 86, Ends({14, 54, 62, 78, 86})});
  c.push_back({"Ipv6NoNextHeader", Join({Ethernet(0x86DD), Ipv6(59), Zeros(8)}), 3, 14, 0x0320,
               54, Ends({14, 54})});
  c.push_back({"Ipv6InIpv6Tcp", Join({Ethernet(0x86DD), Ipv6(41), Ipv6(0), Extension(6, 6, 8),
                                      Tcp(1, 2, 5)}),
               3, 14, 0x032024, 102, Ends({14, 54, 94, 102})});
  c.push_back({"RpcReplyOverUdp", Join({Ethernet(0x0800), Ipv4(17), Udp(2049, 1022), RpcReply(0)}),
               3, 14, 0x031F2528, 74, Ends({14, 34, 42, 74})});
  c.push_back({"RpcReplyOverTcp",
               Join({Ethernet(0x0800), Ipv4(6), Tcp(1021, 2049, 5), Zeros(4), RpcReply(8)}), 3, 14,
               0x031F2428, 98, Ends({14, 34, 54, 98})});
  c.push_back({"RpcCallOverUdp",
               Join({Ethernet(0x0800), Ipv4(17), Udp(1021, 2049), RpcCall(8, 4), Zeros(16)}), 3, 14,
               0x031F2527, 106, {{14, 14}, {34, 34}, {42, 42}, {470, 106}}});
  c.push_back({"RpcOtherKindOverUdp",
               Join({Ethernet(0x0800), Ipv4(17), Udp(2049, 2049), Zeros(40)}), 3, 14, 0x031F2500,
               42, Ends({14, 34, 42})});
  c.push_back({"SctpChunks",
               Join({Ethernet(0x0800), Ipv4(132), kSctpCommon, Chunk(0, 17), Chunk(1, 20),
                     Chunk(64, 8)}),
               3, 14, 0x031F26, 86, Ends({14, 34, 46, 66, 86})});
  return c;
}

class FrameParse : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameParse, WholeFrameGivesKindSignatureAndEnd) {
  const FrameCase& c = GetParam();
  const ExactFrame f(c.frame, c.frame.size());
  std::uint8_t kind = 0xEE;
  EXPECT_EQ(_VoskClassifyFrame(f.pointer, f.size, &kind), c.classified);
  EXPECT_EQ(kind, c.kind);
  std::uint64_t signature = 0;
  EXPECT_EQ(_VoskParseTimeSyncPacket(f.pointer, f.size, &signature), c.result);
  EXPECT_EQ(signature, c.signature) << std::hex << signature;
}

// Every shorter frame ends the walk where the last header that fits ends; a
// frame too short for its framing has kind 0.
TEST_P(FrameParse, EveryShorterFrameEndsAtTheLastWholeHeader) {
  const FrameCase& c = GetParam();
  for (std::size_t length = 0; length <= c.frame.size(); ++length) {
    const ExactFrame f(c.frame, length);
    std::uint16_t expected = 0;
    for (const auto& [from, result] : c.steps) {
      if (from <= length) expected = result;
    }
    std::uint64_t signature = 0;
    EXPECT_EQ(_VoskParseTimeSyncPacket(f.pointer, f.size, &signature), expected)
        << "length " << length;
    std::uint8_t kind = 0xEE;
    const std::uint16_t classified = _VoskClassifyFrame(f.pointer, f.size, &kind);
    EXPECT_LE(classified, length);
    if (length >= c.classified) {
      EXPECT_EQ(kind, c.kind) << "length " << length;
      EXPECT_EQ(classified, c.classified) << "length " << length;
    } else if (length < 14 || c.kind == 2 || c.kind == 10 || c.kind == 27 || c.kind == 28) {
      // The framing header itself no longer fits.
      EXPECT_EQ(kind, 0) << "length " << length;
    } else {
      // Cut inside a tag or LLC/SNAP header: kind 0, or the framing without it.
      EXPECT_NE(kind, c.kind) << "length " << length;
    }
    (void)_VoskFindTimeSyncHeader(f.pointer, f.size, &kind);
    std::uint8_t transport = 0;
    EXPECT_LE(_VoskFindIpSecPayloadOffset(f.pointer, f.size, &transport, &signature), length);
    EXPECT_LE(_VoskFindIpv6PayloadOffset(f.pointer, f.size, &transport, &signature), length);
    std::uint16_t network = 0, transportOffset = 0, networkLength = 0;
    std::uint8_t protocol = 0, ipType = 0;
    (void)_VoskInspectNetworkHeader(f.pointer, f.size, &network, &protocol, &transportOffset,
                                    &networkLength, &kind, &ipType);
    EXPECT_LE(transportOffset, length);
    EXPECT_LE(network + networkLength, static_cast<int>(length));
    for (std::uint16_t offset = 0; offset <= length; ++offset) {
      std::uint8_t rpc = 0;
      EXPECT_LE(_VoskParseRpcHeader(f.pointer, f.size, offset, 36, &rpc), length);
      EXPECT_LE(_VoskParseRpcHeader(f.pointer, f.size, offset, 37, &rpc), length);
      EXPECT_LE(_VoskGetSctpPacketLength(f.pointer, f.size, offset), length - offset + 12);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Frames, FrameParse, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<FrameCase>& info) {
                           return std::string(info.param.name);
                         });

struct TimeSyncCase {
  const char* name;
  Bytes frame;
  std::uint8_t kind;
  std::uint16_t offset;
};

TEST(FrameParseTimeSync, PtpHeaderOffsetByFraming) {
  const TimeSyncCase cases[] = {
      {"untagged PTP", Join({Ethernet(0x88F7), Ptp(), kTimestamp}), 27, 14},
      {"tagged PTP", Join({Tagged(0x88F7), Ptp(), kTimestamp}), 28, 18},
      {"tagged IPv4", Join({Tagged(0x0800), Ipv4(17), Udp(1, 2)}), 25, 4},
      {"tagged 802.3", Join({Tagged(40), Zeros(40)}), 25, 0},
      {"tagged SNAP", Join({Tagged(46), kSnap, Ipv4(17)}), 26, 4},
      {"IPv4", Join({Ethernet(0x0800), Ipv4(17), Udp(1, 2)}), 3, 0},
      {"untagged PTP cut inside its header", Cut(Join({Ethernet(0x88F7), Ptp()}), 1), 0, 0},
      {"tagged PTP cut inside its header", Cut(Join({Tagged(0x88F7), Ptp()}), 1), 0, 0},
  };
  for (const TimeSyncCase& c : cases) {
    const ExactFrame f(c.frame, c.frame.size());
    std::uint8_t kind = 0xEE;
    EXPECT_EQ(_VoskFindTimeSyncHeader(f.pointer, f.size, &kind), c.offset) << c.name;
    EXPECT_EQ(kind, c.kind) << c.name;
  }
}

TEST(FrameParseNetworkHeader, OutputsOfIpv4AndIpv6Frames) {
  const Bytes ipv4 = Join({Ethernet(0x0800), Ipv4(17, 4), Udp(1, 2)});
  std::uint16_t network = 0, transport = 0, length = 0;
  std::uint8_t protocol = 0, kind = 0, ipType = 0;
  EXPECT_EQ(_VoskInspectNetworkHeader(ipv4.data(), ipv4.size(), &network, &protocol, &transport,
                                      &length, &kind, &ipType),
            TRUE);
  EXPECT_EQ(network, 14);
  EXPECT_EQ(protocol, 17);
  EXPECT_EQ(transport, 38);
  EXPECT_EQ(length, 24);
  EXPECT_EQ(kind, 3);
  EXPECT_EQ(ipType, 31);

  const Bytes ipv6 = Join({Ethernet(0x86DD), Ipv6(0), Extension(43, 6, 8), Extension(6, 14, 16),
                           Tcp(1, 2, 5)});
  EXPECT_EQ(_VoskInspectNetworkHeader(ipv6.data(), ipv6.size(), &network, &protocol, &transport,
                                      &length, &kind, &ipType),
            TRUE);
  EXPECT_EQ(network, 14);
  EXPECT_EQ(protocol, 6);
  EXPECT_EQ(transport, 14);   // only an IPv4 header moves it
  EXPECT_EQ(length, 64);
  EXPECT_EQ(ipType, 32);

  // Nor one whose IPv6 header is cut: it stays out of the signature.
  const Bytes cut = Cut(ipv6, ipv6.size() - 53);
  ASSERT_EQ(cut.size(), 53u);
  const ExactFrame f(cut, cut.size());
  EXPECT_EQ(_VoskInspectNetworkHeader(f.pointer, f.size, &network, &protocol, &transport,
                                      &length, &kind, &ipType),
            FALSE);
  EXPECT_EQ(transport, 14);
  EXPECT_EQ(ipType, 0);
  EXPECT_EQ(length, 0);
  std::uint64_t signature = 0;
  EXPECT_EQ(_VoskParseTimeSyncPacket(f.pointer, f.size, &signature), 14);
  EXPECT_EQ(signature, 0x03u);

  // A frame whose IPv4 header gives a length below 20 is not walked.
  Bytes shortHeader = ipv4;
  shortHeader[14] = 0x44;
  EXPECT_EQ(_VoskInspectNetworkHeader(shortHeader.data(), shortHeader.size(), &network, &protocol,
                                      &transport, &length, &kind, &ipType),
            FALSE);
  EXPECT_EQ(transport, 14);
  EXPECT_EQ(ipType, 0);
  // Nor is an IPv4 header behind a diagnostic header unless its EtherType says IPv4.
  const Bytes diagnostic = Join({Ethernet(0x8887), Zeros(34), Ipv4(17), Udp(1, 2)});
  EXPECT_EQ(_VoskInspectNetworkHeader(diagnostic.data(), diagnostic.size(), &network, &protocol,
                                      &transport, &length, &kind, &ipType),
            FALSE);
  EXPECT_EQ(transport, 48);
  EXPECT_EQ(ipType, 31);
}

TEST(FrameParseWalks, Ipv6WalkStepsOverExtensionsAndTheIpv4WalkDoesNot) {
  const Bytes frame = Join({Ethernet(0x86DD), Ipv6(0), Extension(43, 6, 8), Extension(6, 14, 16),
                            Tcp(1, 2, 5)});
  std::uint8_t transport = 0xEE;
  std::uint64_t signature = 0x0320;
  EXPECT_EQ(_VoskFindIpv6PayloadOffset(frame.data(), frame.size(), &transport, &signature), 78);
  EXPECT_EQ(transport, 36);
  EXPECT_EQ(signature, 0x032024u);

  // An IPv4 header whose protocol is an extension-header value: the IPv4
  // walk stops behind it with the transport type unchanged.
  const Bytes ipv4 = Join({Ethernet(0x0800), Ipv4(43), Zeros(16)});
  transport = 0xEE;
  signature = 0;
  EXPECT_EQ(_VoskFindIpSecPayloadOffset(ipv4.data(), ipv4.size(), &transport, &signature), 34);
  EXPECT_EQ(transport, 0xEE);
  EXPECT_EQ(signature, 0u);
  // 59, 253 and 254 store transport type 0.
  for (const std::uint8_t none : {59, 253, 254}) {
    const Bytes f = Join({Ethernet(0x0800), Ipv4(none), Zeros(16)});
    transport = 0xEE;
    EXPECT_EQ(_VoskFindIpSecPayloadOffset(f.data(), f.size(), &transport, &signature), 34);
    EXPECT_EQ(transport, 0) << int{none};
  }
  // IPv4 inside IPv6 whose protocol is an extension value does not walk the
  // outer extension headers again (the walk would not advance).
  const Bytes back = Join({Ethernet(0x86DD), Ipv6(4), Ipv4(0), Zeros(16)});
  transport = 0xEE;
  EXPECT_EQ(_VoskFindIpv6PayloadOffset(back.data(), back.size(), &transport, &signature), 74);
  EXPECT_EQ(transport, 0xEE);
  // An inner IPv4 header giving a length below 20 (here 0, which would
  // never advance) ends the walk in front of it.
  for (const std::uint8_t first : {0x40, 0x44}) {
    Bytes nested = Join({Ethernet(0x0800), Ipv4(4), Ipv4(4), Zeros(16)});
    nested[34] = first;
    transport = 0xEE;
    EXPECT_EQ(_VoskFindIpSecPayloadOffset(nested.data(), nested.size(), &transport, &signature),
              34);
    EXPECT_EQ(transport, 0xEE);
  }
}

TEST(FrameParseRpc, MessageKindsAndTransports) {
  const Bytes reply = RpcReply(12);
  std::uint8_t rpc = 0xEE;
  EXPECT_EQ(_VoskParseRpcHeader(reply.data(), reply.size(), 0, 37, &rpc), 44);
  EXPECT_EQ(rpc, 40);
  const Bytes marked = Join({Zeros(4), RpcReply(0)});
  EXPECT_EQ(_VoskParseRpcHeader(marked.data(), marked.size(), 0, 36, &rpc), 36);
  EXPECT_EQ(rpc, 40);
  // Other transports and message kinds return the offset and type 0.
  EXPECT_EQ(_VoskParseRpcHeader(reply.data(), reply.size(), 0, 38, &rpc), 0);
  EXPECT_EQ(rpc, 0);
  Bytes other = reply;
  other[7] = 3;
  rpc = 0xEE;
  EXPECT_EQ(_VoskParseRpcHeader(other.data(), other.size(), 0, 37, &rpc), 0);
  EXPECT_EQ(rpc, 0);
  // A data length that reaches past the frame is not followed.
  Bytes huge = reply;
  huge[12] = 0xFF;
  rpc = 0xEE;
  EXPECT_EQ(_VoskParseRpcHeader(huge.data(), huge.size(), 0, 37, &rpc), 0);
  EXPECT_EQ(rpc, 0);
  const Bytes call = Join({RpcCall(3, 5), Zeros(8)});
  EXPECT_EQ(_VoskParseRpcHeader(call.data(), call.size(), 0, 37, &rpc), 60);
  EXPECT_EQ(rpc, 39);
}

struct SctpCase {
  const char* name;
  Bytes chunks;   // behind the common header
  std::uint16_t length;
};

TEST(FrameParseSctp, LengthOfTheLeadingChunks) {
  const SctpCase cases[] = {
      {"one chunk", Chunk(0, 17), 32},
      {"one chunk and a frame check sequence", Join({Chunk(0, 17), Zeros(4)}), 32},
      {"one chunk and a 4-byte chunk", Join({Chunk(0, 17), Chunk(14, 4)}), 32},
      {"three chunks", Join({Chunk(0, 16), Chunk(1, 20), Chunk(14, 4), Zeros(4)}), 52},
      {"a chunk of type 16 ends the count", Join({Chunk(0, 16), Chunk(16, 8), Chunk(1, 20)}), 28},
      {"a chunk of type 253 ends the count", Join({Chunk(0, 16), Chunk(253, 8), Chunk(1, 8)}), 28},
      {"types 254 and 255 count", Join({Chunk(0, 16), Chunk(254, 8), Chunk(255, 8)}), 44},
      {"a first chunk of type 64 still counts", Join({Chunk(64, 8), Chunk(1, 8)}), 28},
      {"a length of 0 ends the count", Join({Chunk(0, 16), Bytes{1, 0, 0, 0}, Zeros(8)}), 28},
      {"a length of 2 ends the count", Join({Chunk(0, 16), Bytes{1, 0, 0, 2}, Zeros(8)}), 28},
      {"a first chunk of length 3", Join({Bytes{0, 0, 0, 3}, Chunk(1, 8), Zeros(8)}), 12},
      {"a first chunk that runs past the frame", Bytes{0, 0, 0, 40, 1, 2, 3, 4}, 12},
      {"a later chunk that runs past the frame", Join({Chunk(0, 16), Bytes{1, 0, 0, 40}, Zeros(8)}),
       28},
      {"no chunk", Bytes{}, 12},
  };
  for (const SctpCase& c : cases) {
    const Bytes frame = Join({Zeros(6), kSctpCommon, c.chunks});
    const ExactFrame f(frame, frame.size());
    EXPECT_EQ(_VoskGetSctpPacketLength(f.pointer, f.size, 6), c.length) << c.name;
  }
}

TEST(FrameParseNull, NullFramesAndOutputsGiveZero) {
  const Bytes frame = Join({Ethernet(0x0800), Ipv4(17), Udp(1, 2)});
  std::uint8_t kind = 0xEE;
  std::uint64_t signature = 0xEE;
  EXPECT_EQ(_VoskClassifyFrame(nullptr, 42, &kind), 0);
  EXPECT_EQ(kind, 0xEE);
  EXPECT_EQ(_VoskClassifyFrame(frame.data(), frame.size(), nullptr), 0);
  EXPECT_EQ(_VoskParseTimeSyncPacket(nullptr, 42, &signature), 0);
  EXPECT_EQ(signature, 0xEEu);
  EXPECT_EQ(_VoskParseTimeSyncPacket(frame.data(), frame.size(), nullptr), 0);
  EXPECT_EQ(_VoskGetSctpPacketLength(nullptr, 42, 0), 0);
  // The network-header inspection fills every output or none.
  std::uint16_t network = 0xEEEE, transport = 0xEEEE, length = 0xEEEE;
  std::uint8_t protocol = 0xEE, ipType = 0xEE;
  kind = 0xEE;
  std::uint16_t* const words[] = {&network, &transport, &length};
  std::uint8_t* const bytes[] = {&protocol, &kind, &ipType};
  for (int missing = 0; missing < 7; ++missing) {
    std::uint16_t* w[3] = {words[0], words[1], words[2]};
    std::uint8_t* b[3] = {bytes[0], bytes[1], bytes[2]};
    if (missing < 3) w[missing] = nullptr;
    else if (missing < 6) b[missing - 3] = nullptr;
    const std::uint8_t* f = missing == 6 ? nullptr : frame.data();
    EXPECT_EQ(_VoskInspectNetworkHeader(f, 42, w[0], b[0], w[1], w[2], b[1], b[2]), FALSE)
        << missing;
  }
  EXPECT_EQ(network, 0xEEEE);
  EXPECT_EQ(transport, 0xEEEE);
  EXPECT_EQ(length, 0xEEEE);
  EXPECT_EQ(protocol, 0xEE);
  EXPECT_EQ(kind, 0xEE);
  EXPECT_EQ(ipType, 0xEE);
}

TEST(FrameParseIpVersion, VersionOfTheNetworkHeader) {
  struct Case {
    const char* name;
    Bytes frame;
    std::uint8_t version;
  } cases[] = {
      {"IPv4", Join({Ethernet(0x0800), Ipv4(17), Udp(1, 2)}), 4},
      {"IPv6", Join({Ethernet(0x86DD), Ipv6(17), Udp(1, 2)}), 6},
      {"tagged IPv6", Join({Tagged(0x86DD), Ipv6(17)}), 6},
      {"IPv4 over LLC/SNAP", Join({Ethernet(46), kSnap, Ipv4(17)}), 4},
      {"version 5", Join({Ethernet(0x0800), Bytes{0x55}, Zeros(19)}), 0},
      {"PTP", Join({Ethernet(0x88F7), Ptp(), kTimestamp}), 0},
      {"cut at the network header", Ethernet(0x0800), 0},
      {"shorter than an Ethernet header", Cut(Ethernet(0x0800), 1), 0},
  };
  for (const Case& c : cases) {
    const ExactFrame f(c.frame, c.frame.size());
    EXPECT_EQ(_VoskGetIpVersion(f.pointer, f.size, FALSE), c.version) << c.name;
  }
  EXPECT_EQ(_VoskGetIpVersion(nullptr, 60, FALSE), 0);

  // The alternate classifier is the checksum code's, which reads the type
  // fields of a frame still in host order (least significant byte first).
  const Bytes host = Join({Bytes(12, 0x02), Bytes{0x00, 0x81, 0x05, 0x00, 0xDD, 0x86}, Ipv6(17)});
  const ExactFrame f(host, host.size());
  EXPECT_EQ(_VoskGetIpVersion(f.pointer, f.size, TRUE), 6);
  const Bytes untagged = Join({Ethernet(0x0800), Ipv4(17)});
  const ExactFrame g(untagged, untagged.size());
  EXPECT_EQ(_VoskGetIpVersion(g.pointer, g.size, TRUE), 4);
  // Frames too short for what it reads hold no IP header.
  for (std::size_t length = 0; length < 19; ++length) {
    const ExactFrame cut(host, length);
    EXPECT_EQ(_VoskGetIpVersion(cut.pointer, cut.size, TRUE), 0) << length;
  }
}

// A length above what 16-bit offsets reach is taken as 0xFFFF.
TEST(FrameParseLength, LongFramesAreWalkedWithin16Bits) {
  // 32 chunks of 2048 bytes from offset 46: the last one ends at 65582,
  // inside the frame but past 0xFFFF, and is not counted.
  Bytes frame = Join({Ethernet(0x0800), Ipv4(132), kSctpCommon});
  for (int i = 0; i < 32; ++i) {
    const Bytes chunk = Chunk(0, 2048);
    frame.insert(frame.end(), chunk.begin(), chunk.end());
  }
  frame.resize(0x10000 + 64, 0x00);
  std::uint64_t signature = 0;
  const std::uint16_t end = _VoskParseTimeSyncPacket(frame.data(), frame.size(), &signature);
  EXPECT_EQ(end, 46 + 2048 * 31);
  EXPECT_EQ(signature, 0x031F26u);
}

}  // namespace frame_parse_test
