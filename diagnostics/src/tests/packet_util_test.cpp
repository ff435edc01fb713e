// The packet utilities: the responder command, the frame dump in the debug
// log, hex payload files read through an open stream, the two header-stack
// questions and the BCN and ICMP byte-order conversions.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "diagnostics/src/tests/packet_txrx_node.h"
#include "diagnostics/src/voskpacket_util.h"
#include "sdk/oxa/src/winnt_wdm/library/tests/os_layer_fixture.h"
#include "sim/clock.h"

// Named, so that its helpers stay apart from those of the files compiled
// with it in one batch.
namespace packet_util_test {

using Bytes = std::vector<std::uint8_t>;

// A 60-byte frame with the responder text and a command.
Bytes ResponderFrame(const char* text, Bytes command) {
  Bytes frame(60, 0xEE);
  std::memcpy(frame.data() + 14, text, 12);
  std::memcpy(frame.data() + 26, command.data(), 4);
  return frame;
}

TEST(PacketResponderCommand, CommandOnlyBehindTheExactText) {
  struct Case {
    const char* name;
    Bytes frame;
    std::uint32_t command;
  } cases[] = {
      {"command 3", ResponderFrame("VOSK COMMAND", {0x03, 0x00, 0x00, 0x00}), 3},
      {"low byte first", ResponderFrame("VOSK COMMAND", {0x01, 0x02, 0x03, 0x84}), 0x84030201},
      {"last letter differs", ResponderFrame("VOSK COMMANE", {0x03, 0x00, 0x00, 0x00}), 0},
      {"first letter differs", ResponderFrame("WOSK COMMAND", {0x03, 0x00, 0x00, 0x00}), 0},
      {"lower case", ResponderFrame("vosk command", {0x03, 0x00, 0x00, 0x00}), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_VoskGetResponderCommand(c.frame.data()), c.command) << c.name;
  }
  EXPECT_EQ(_VoskGetResponderCommand(nullptr), 0u);
}

class PacketDump : public OsLayerTest {};

TEST_F(PacketDump, SeventeenBytesBreakBeforeBytesZeroAndSixteen) {
  sim::set_ns(0);
  StartLog(0x20);
  Bytes frame(17);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(0xA0 + i);
  _VoskDumpPacket(frame.data(), static_cast<std::uint32_t>(frame.size()));
  EXPECT_EQ(OxaCloseDebugLogFile(), 0u);
  const std::string log = LogText();
  EXPECT_NE(log.find("00000020:00000: \nPacketLength = 17\n"
                     "00000020:00000: \nA0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF "
                     "00000020:00000: \nB0 -"),
            std::string::npos)
      << log;
}

TEST_F(PacketDump, WithoutAFrameOnlyTheLength) {
  sim::set_ns(0);
  StartLog(0x20);
  _VoskDumpPacket(nullptr, 5);
  EXPECT_EQ(OxaCloseDebugLogFile(), 0u);
  const std::string log = LogText();
  EXPECT_NE(log.find("00000020:00000: \nPacketLength = 5\n-"), std::string::npos) << log;
}

TEST_F(PacketDump, NothingWhenTheMaskIsNotSelected) {
  sim::set_ns(0);
  StartLog(0x100000);
  const Bytes frame(20, 0x11);
  _VoskDumpPacket(frame.data(), static_cast<std::uint32_t>(frame.size()));
  (void)OxaDebugPrint(0x100000, "after\n");
  EXPECT_EQ(OxaCloseDebugLogFile(), 0u);
  const std::string log = LogText();
  EXPECT_EQ(log.find("PacketLength"), std::string::npos) << log;
  EXPECT_EQ(log.find("11 "), std::string::npos) << log;
  EXPECT_NE(log.find("after"), std::string::npos) << log;
}

// A text held as an open stream that can be rewound.
class HexFile {
 public:
  explicit HexFile(const std::string& text) : text_(text) {
    // fmemopen takes no empty buffer; an empty file is a fresh temporary one.
    file_ = text_.empty() ? std::tmpfile() : fmemopen(text_.data(), text_.size(), "r");
  }
  ~HexFile() {
    if (file_ != nullptr) std::fclose(file_);
  }
  std::FILE* get() const { return file_; }

 private:
  std::string text_;
  std::FILE* file_ = nullptr;
};

TEST(PacketHexFile, SemicolonEndsAPacketAndTheFileStartsAgainAtItsEnd) {
  HexFile file("0a 0B;c");
  ASSERT_NE(file.get(), nullptr);
  std::uint8_t buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(_VoskReadHexBytesFromFile(file.get(), buffer, 4), 2);
  EXPECT_EQ(buffer[0], 0x0A);
  EXPECT_EQ(buffer[1], 0x0B);
  EXPECT_EQ(buffer[2], 0xEE);
  // c, the end of the file, then 0a 0B again: C0 A0 and B as a high nibble.
  EXPECT_EQ(_VoskReadHexBytesFromFile(file.get(), buffer, 4), 2);
  EXPECT_EQ(buffer[0], 0xC0);
  EXPECT_EQ(buffer[1], 0xA0);
  EXPECT_EQ(buffer[2], 0xB0);
  EXPECT_EQ(buffer[3], 0xEE);
}

TEST(PacketHexFile, ReadsStopAtTheLengthAndTheNextGoesOn) {
  HexFile file("01 02 03\n04 fF");
  std::uint8_t buffer[3] = {};
  EXPECT_EQ(_VoskReadHexBytesFromFile(file.get(), buffer, 2), 2);
  EXPECT_EQ(buffer[0], 0x01);
  EXPECT_EQ(buffer[1], 0x02);
  EXPECT_EQ(_VoskReadHexBytesFromFile(file.get(), buffer, 3), 3);
  EXPECT_EQ(buffer[0], 0x03);
  EXPECT_EQ(buffer[1], 0x04);
  EXPECT_EQ(buffer[2], 0xFF);
}

// Ten characters per byte asked for: 39 blanks and then "12" give nothing for
// four bytes (the "1" is the fortieth character) and one byte for five.
TEST(PacketHexFile, AtMostTenCharactersPerByte) {
  const std::string text = std::string(39, 'x') + "12";
  struct Case {
    std::uint16_t length;
    std::uint16_t count;
  } cases[] = {{4, 0}, {5, 1}, {1, 0}};
  for (const Case& c : cases) {
    HexFile file(text);
    std::uint8_t buffer[8] = {};
    EXPECT_EQ(_VoskReadHexBytesFromFile(file.get(), buffer, c.length), c.count) << c.length;
  }
  HexFile digitless("no hints: xyz, JKL ... ");
  std::uint8_t buffer[4] = {};
  EXPECT_EQ(_VoskReadHexBytesFromFile(digitless.get(), buffer, 4), 0);
}

TEST(PacketHexFile, EmptyFilesNullArgumentsAndLengthZero) {
  HexFile empty("");
  ASSERT_NE(empty.get(), nullptr);
  std::uint8_t buffer[4] = {};
  EXPECT_EQ(_VoskReadHexBytesFromFile(empty.get(), buffer, 4), 0);
  HexFile file("0102");
  EXPECT_EQ(_VoskReadHexBytesFromFile(file.get(), buffer, 0), 0);
  EXPECT_EQ(_VoskReadHexBytesFromFile(file.get(), nullptr, 4), 0);
  EXPECT_EQ(_VoskReadHexBytesFromFile(nullptr, buffer, 4), 0);
  // Nothing was consumed by those calls.
  EXPECT_EQ(_VoskReadHexBytesFromFile(file.get(), buffer, 1), 1);
  EXPECT_EQ(buffer[0], 0x01);
}

std::unique_ptr<VOSK_PACKET_HEADER_STACK> StackOf(std::initializer_list<std::uint32_t> types) {
  auto stack = std::make_unique<VOSK_PACKET_HEADER_STACK>();
  std::size_t i = 0;
  for (const std::uint32_t type : types) stack->Headers[i++].HeaderType = type;
  return stack;
}

TEST(PacketStackQuestions, SctpHeaderAmongTheRecordsInUse) {
  struct Case {
    const char* name;
    std::initializer_list<std::uint32_t> types;
    BOOLEAN sctp;
  } cases[] = {
      {"TCP IPv4 Ethernet", {VOSK_HEADER_TCP, VOSK_HEADER_IPV4, VOSK_HEADER_ETHERNET}, FALSE},
      {"SCTP innermost", {VOSK_HEADER_SCTP, VOSK_HEADER_IPV4, VOSK_HEADER_ETHERNET}, TRUE},
      {"SCTP in the eighth record", {3, 3, 3, 3, 3, 3, 3, VOSK_HEADER_SCTP}, TRUE},
      {"SCTP behind a free record", {VOSK_HEADER_TCP, VOSK_HEADER_NONE, VOSK_HEADER_SCTP}, FALSE},
      {"empty", {}, FALSE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_VoskHasSctpHeader(StackOf(c.types).get()), c.sctp) << c.name;
  }
  EXPECT_EQ(_VoskHasSctpHeader(nullptr), FALSE);
}

TEST(PacketStackQuestions, FirstTunnelHeaderAmongTheFirstRecords) {
  struct Case {
    const char* name;
    std::initializer_list<std::uint32_t> types;
    std::uint32_t count;
    BOOLEAN found;
    std::uint32_t type;
  } cases[] = {
      {"VXLAN before NVGRE", {36, 54, 37, 53, 31, 3}, 6, TRUE, 54},
      {"NVGRE before VXLAN", {36, 31, 53, 54, 3}, 5, TRUE, 53},
      {"outside the count", {36, 54, 37, 3}, 1, FALSE, 0xEE},
      {"the last record counted", {36, 31, 53, 3}, 3, TRUE, 53},
      {"none", {36, 31, 3}, 3, FALSE, 0xEE},
      {"count above eight", {3, 3, 3, 3, 3, 3, 3, 54}, 1000, TRUE, 54},
  };
  for (const Case& c : cases) {
    std::uint32_t type = 0xEE;
    EXPECT_EQ(_VoskFindTunnelHeader(StackOf(c.types).get(), c.count, &type), c.found) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
  }
  std::uint32_t type = 0;
  EXPECT_EQ(_VoskFindTunnelHeader(nullptr, 8, &type), FALSE);
  EXPECT_EQ(_VoskFindTunnelHeader(StackOf({53}).get(), 8, nullptr), FALSE);
}

// The same questions about the stack of a node opened on the simulated
// machine, filled by the pushes.
class PacketStackQuestionsOnNode : public PacketTxrxNodeTest {};

TEST_F(PacketStackQuestionsOnNode, PushedTunnelAndSctpHeaders) {
  // A VXLAN frame: the inner UDP/IPv4/Ethernet frame, VXLAN, the outer UDP,
  // IPv4 and Ethernet headers.
  for (const std::uint32_t type : {VOSK_HEADER_UDP, VOSK_HEADER_IPV4, VOSK_HEADER_ETHERNET,
                                   VOSK_HEADER_VXLAN, VOSK_HEADER_UDP, VOSK_HEADER_IPV4,
                                   VOSK_HEADER_ETHERNET}) {
    ASSERT_NE(_VoskAddPacketHeader(node_, type), nullptr) << type;
  }
  VOSK_PACKET_HEADER_STACK* stack = node_->PacketHeaderStack;
  std::uint32_t type = 0xEE;
  EXPECT_EQ(_VoskFindTunnelHeader(stack, 3, &type), FALSE);
  EXPECT_EQ(type, 0xEEu);
  EXPECT_EQ(_VoskFindTunnelHeader(stack, 4, &type), TRUE);
  EXPECT_EQ(type, static_cast<std::uint32_t>(VOSK_HEADER_VXLAN));
  EXPECT_EQ(_VoskHasSctpHeader(stack), FALSE);

  ASSERT_EQ(_VoskClearPacketHeaders(node_), OXA_SUCCESS);
  for (const std::uint32_t pushed : {VOSK_HEADER_SCTP, VOSK_HEADER_IPV4, VOSK_HEADER_ETHERNET}) {
    ASSERT_NE(_VoskAddPacketHeader(node_, pushed), nullptr) << pushed;
  }
  EXPECT_EQ(_VoskHasSctpHeader(stack), TRUE);
  EXPECT_EQ(_VoskFindTunnelHeader(stack, 8, &type), FALSE);
  // Cleared, the stack holds no SCTP header any more.
  ASSERT_EQ(_VoskClearPacketHeaders(node_), OXA_SUCCESS);
  EXPECT_EQ(_VoskHasSctpHeader(stack), FALSE);
}

// Bytes 0 to 59 in a buffer of exactly 60 bytes.
std::unique_ptr<std::uint8_t[]> CountingFrame() {
  auto frame = std::make_unique<std::uint8_t[]>(VOSK_BCN_FRAME_LENGTH);
  for (std::uint32_t i = 0; i < VOSK_BCN_FRAME_LENGTH; ++i) frame[i] = static_cast<std::uint8_t>(i);
  return frame;
}

TEST(PacketBcnByteOrder, FixedFieldsAndTheWordsAskedFor) {
  // One word: the fixed fields and the word at 32.
  const std::uint8_t one[60] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 13, 12, 15,
                                14, 17, 16, 19, 18, 27, 26, 25, 24, 23, 22, 21, 20, 29, 28,
                                31, 30, 35, 34, 33, 32, 36, 37, 38, 39, 40, 41, 42, 43, 44,
                                45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59};
  auto frame = CountingFrame();
  _VoskSwapBcnFrameByteOrder(frame.get(), 1);
  EXPECT_EQ(std::memcmp(frame.get(), one, 60), 0);
  _VoskSwapBcnFrameByteOrder(frame.get(), 1);
  EXPECT_EQ(std::memcmp(frame.get(), CountingFrame().get(), 60), 0);

  // No word: byte 32 onwards stays.
  frame = CountingFrame();
  _VoskSwapBcnFrameByteOrder(frame.get(), 0);
  EXPECT_EQ(std::memcmp(frame.get(), one, 32), 0);
  EXPECT_EQ(frame[32], 32);
  EXPECT_EQ(frame[35], 35);

  // Seven words reach the frame's end; more are not taken.
  for (const std::uint32_t words : {7u, 8u, 0xFFFFFFFFu}) {
    frame = CountingFrame();
    _VoskSwapBcnFrameByteOrder(frame.get(), words);
    EXPECT_EQ(std::memcmp(frame.get(), one, 32), 0) << words;
    for (std::uint32_t w = 32; w < 60; w += 4) {
      EXPECT_EQ(frame[w], w + 3) << words << " word at " << w;
      EXPECT_EQ(frame[w + 1], w + 2) << words << " word at " << w;
      EXPECT_EQ(frame[w + 3], w) << words << " word at " << w;
    }
  }
}

TEST(PacketIcmpByteOrder, ChecksumIdentifierAndSequence) {
  std::uint8_t header[8] = {0x08, 0x00, 0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A};
  const std::uint8_t wire[8] = {0x08, 0x00, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
  EXPECT_EQ(_VoskSwapIcmpHeaderByteOrder(header), header);
  EXPECT_EQ(std::memcmp(header, wire, 8), 0);
  EXPECT_EQ(_VoskSwapIcmpHeaderByteOrder(nullptr), nullptr);
  _VoskSwapBcnFrameByteOrder(nullptr, 1);   // no frame, nothing touched
}

}  // namespace packet_util_test
