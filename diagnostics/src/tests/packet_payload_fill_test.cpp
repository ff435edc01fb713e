// Payload patterns of test frames: every numbered pattern, the copy of caller
// data, the random walk over the node's random table and the MAC pattern.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diagnostics/src/tests/packet_txrx_node.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskpacket_payload.h"

namespace {

// Each test fills a buffer through _VoskFillPacketPayload and compares the returned count and the
// bytes with values worked out here. Most buffers start as 0xC7, so a write past the requested
// length or a refused fill shows up as a changed or unchanged marker. The random tests rest on the
// shared rand() sequence: the expected bytes and the fill must both start from the same srand()
// seed. The fixture's node_ supplies the random table and the MAC address, and a null node is an
// accepted input with results of its own.
class PacketPayloadFill : public PacketTxrxNodeTest {};

// The unit must not be empty, because the index is taken modulo its size. A unit of 5 and a length
// of 7 give entries 0, 1, 2, 3, 4, 0, 1.
std::vector<std::uint8_t> Repeat(const std::vector<std::uint8_t>& unit, std::size_t length) {
  std::vector<std::uint8_t> out(length);
  for (std::size_t i = 0; i < length; ++i) out[i] = unit[i % unit.size()];
  return out;
}

TEST_F(PacketPayloadFill, FixedPatternsWriteTheirBytes) {
  struct Case {
    std::uint32_t pattern;
    std::vector<std::uint8_t> unit;   // repeated over the whole length
  };
  // Length 47 is no multiple of 2, 3 or 5, so the longer units are cut off in the middle: pattern
  // 8 runs nine full rounds (45 bytes) and ends with 0x0A, 0x0C.
  const std::vector<Case> cases = {
      {4, {0x00}},
      {5, {0xFF}},
      {6, {0xAA}},
      {7, {0x5A}},
      {8, {0x0A, 0x0C, 0x0E, 0x05, 0x03}},
      {9, {0x2F, 0x00}},   // the length 47, low byte first
      {10, {0x00, 0x08, 0x80}},
      {11, {0x55}},
      {12, {0x00}},
      {13, {0x00}},
      {15, {0x00}},
      {0x1234, {0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    // The marker 0xC7 occurs in none of the units above, so the 48th byte can tell an overrun from
    // a correct fill.
    std::vector<std::uint8_t> out(48, 0xC7);
    // The null node shows that these patterns take nothing from a node.
    EXPECT_EQ(_VoskFillPacketPayload(nullptr, c.pattern, out.data(), 47, nullptr, 0), 47);
    const std::vector<std::uint8_t> expected = Repeat(c.unit, 47);
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 47), expected);
    EXPECT_EQ(out[47], 0xC7);   // nothing past the length
  }
}

TEST_F(PacketPayloadFill, CountingPatternWrapsAtByte256) {
  // 300 bytes go past the wrap: index 256 starts again at 0 and the last byte, index 299, is 43.
  std::vector<std::uint8_t> out(300, 0xC7);
  EXPECT_EQ(_VoskFillPacketPayload(node_, 0, out.data(), 300, nullptr, 0), 300);
  for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], i % 256) << i;
  EXPECT_EQ(out[255], 255);
  EXPECT_EQ(out[256], 0);
}

TEST_F(PacketPayloadFill, LengthPatternRepeatsLowThenHighByte) {
  // The two bytes of 0x0102 differ and neither is zero, so a swapped order or a dropped high byte
  // would be seen. The length 47 used above has a zero high byte.
  std::vector<std::uint8_t> out(0x0102);
  EXPECT_EQ(_VoskFillPacketPayload(node_, 9, out.data(), 0x0102, nullptr, 0), 0x0102);
  for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], i % 2 == 0 ? 0x02 : 0x01) << i;
}

TEST_F(PacketPayloadFill, CallerDataIsCopiedAndRepeated) {
  const std::uint8_t data[5] = {0x11, 0x22, 0x33, 0x44, 0x55};
  struct Case {
    std::uint16_t length;
    std::uint32_t dataLength;
    std::vector<std::uint8_t> expected;
  };
  // The first case holds two whole copies of the data and then its first two bytes, 5 + 5 + 2 =
  // 12.
  const std::vector<Case> cases = {
      {12, 5, {0x11, 0x22, 0x33, 0x44, 0x55, 0x11, 0x22, 0x33, 0x44, 0x55, 0x11, 0x22}},
      {3, 5, {0x11, 0x22, 0x33}},      // data longer than the fill
      {5, 5, {0x11, 0x22, 0x33, 0x44, 0x55}},
      {4, 1, {0x11, 0x11, 0x11, 0x11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::vector<std::uint8_t> out(c.length + 1, 0xC7);
    EXPECT_EQ(_VoskFillPacketPayload(node_, 3, out.data(), c.length, data, c.dataLength), c.length);
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + c.length), c.expected);
    EXPECT_EQ(out[c.length], 0xC7);
  }
}

TEST_F(PacketPayloadFill, NothingIsWrittenWithoutDestinationOrData) {
  const std::uint8_t data[2] = {1, 2};
  std::vector<std::uint8_t> out(16, 0xC7);
  // A null pointer with a length and a valid pointer with length 0 both count as no data. The one
  // comparison after them covers both calls, since they share the buffer.
  EXPECT_EQ(_VoskFillPacketPayload(node_, 3, out.data(), 16, nullptr, 5), 0);
  EXPECT_EQ(_VoskFillPacketPayload(node_, 3, out.data(), 16, data, 0), 0);
  EXPECT_EQ(out, std::vector<std::uint8_t>(16, 0xC7));
  // The caller data is valid here, so the null destination alone accounts for the result 0, also
  // for patterns that ignore the data.
  for (std::uint32_t pattern : {0u, 1u, 3u, 5u, 14u})
    EXPECT_EQ(_VoskFillPacketPayload(node_, pattern, nullptr, 16, data, 2), 0) << pattern;
}

TEST_F(PacketPayloadFill, MacPatternFollowsSixBroadcastBytes) {
  // 102 bytes are the 6 broadcast bytes plus 16 copies of the 6-byte address; one more byte guards
  // the end.
  std::vector<std::uint8_t> out(103, 0xC7);
  EXPECT_EQ(_VoskFillPacketPayload(node_, 14, out.data(), 102, nullptr, 0), 102);
  std::vector<std::uint8_t> expected(6, 0xFF);
  for (int copy = 0; copy < 16; ++copy)
    expected.insert(expected.end(), node_->MacAddress, node_->MacAddress + 6);
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 102), expected);
  EXPECT_EQ(out[102], 0xC7);
  // The node's address is a real one: not all zero, not broadcast.
  EXPECT_NE(std::vector<std::uint8_t>(node_->MacAddress, node_->MacAddress + 6),
            std::vector<std::uint8_t>(6, 0));

  // Shorter than the six bytes: only as far as the length reaches.
  std::vector<std::uint8_t> short_out(6, 0xC7);
  EXPECT_EQ(_VoskFillPacketPayload(node_, 14, short_out.data(), 4, nullptr, 0), 4);
  EXPECT_EQ(short_out, (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xC7, 0xC7}));

  // Without a node the address bytes are zero.
  std::vector<std::uint8_t> bare(10, 0xC7);
  EXPECT_EQ(_VoskFillPacketPayload(nullptr, 14, bare.data(), 10, nullptr, 0), 10);
  EXPECT_EQ(bare, (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));
}

// The walk written out independently: start and step from rand(), a new step
// every 250 bytes, positions reduced below 251.
std::vector<std::uint8_t> ExpectedWalk(const std::uint8_t* table, unsigned seed, std::size_t length) {
  // Seeding here uses up part of the rand() sequence, so a caller has to seed again before it runs
  // the real fill.
  std::srand(seed);
  // Position is drawn before step. Swapping the two draws would give a different walk from the
  // same seed.
  int position = std::rand() & 0xFF;
  int step = std::rand() & 0xFF;
  // A step of 0 would repeat one table entry for the whole stretch, so it becomes 1.
  if (step == 0) step = 1;
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < length; ++i) {
    // The position carries on across a step change. In 1200 bytes the step is redrawn at 250, 500,
    // 750 and 1000, which makes six rand() calls with the first two.
    if (i != 0 && i % 250 == 0) {
      step = std::rand() & 0xFF;
      if (step == 0) step = 1;
    }
    // The reduction comes before the read because the first position can be as high as 255: 253
    // becomes 2. Later, 250 plus a step of 255 is 505, which becomes 3.
    position %= 251;
    out.push_back(table[position]);
    position += step;
  }
  return out;
}

TEST_F(PacketPayloadFill, RandomPatternsWalkTheNodeTableBelowEntry251) {
  std::uint8_t saved[VOSK_RANDOM_TABLE_SIZE];
  // The test overwrites the node's table, so its contents are kept to be put back at the end.
  std::memcpy(saved, node_->RandomTable, sizeof saved);
  // Entries 0-250 hold 0-250, 251-255 a marker the walk must never reach.
  for (std::uint32_t i = 0; i < VOSK_RANDOM_TABLE_SIZE; ++i)
    node_->RandomTable[i] = i < 251 ? static_cast<std::uint8_t>(i) : 0xFE;
  // Patterns 1 and 2 are held to the same walk.
  for (std::uint32_t pattern : {1u, 2u}) {
    for (unsigned seed : {1u, 7u, 42u, 2026u, 31337u}) {
      SCOPED_TRACE(testing::Message() << "pattern " << pattern << " seed " << seed);
      std::vector<std::uint8_t> out(1200);
      const std::vector<std::uint8_t> expected = ExpectedWalk(node_->RandomTable, seed, 1200);
      std::srand(seed);
      EXPECT_EQ(_VoskFillPacketPayload(node_, pattern, out.data(), 1200, nullptr, 0), 1200);
      EXPECT_EQ(out, expected);
      for (std::uint8_t b : out) ASSERT_NE(b, 0xFE);
    }
  }
  std::memcpy(node_->RandomTable, saved, sizeof saved);
}

TEST_F(PacketPayloadFill, RandomPatternsWithoutNodeTakeOneRandPerByte) {
  for (std::uint32_t pattern : {1u, 2u}) {
    std::srand(99);
    std::vector<std::uint8_t> expected;
    // Without a table each byte is the low 8 bits of one rand() result, with no position or step.
    for (int i = 0; i < 64; ++i) expected.push_back(static_cast<std::uint8_t>(std::rand()));
    std::srand(99);
    std::vector<std::uint8_t> out(64);
    EXPECT_EQ(_VoskFillPacketPayload(nullptr, pattern, out.data(), 64, nullptr, 0), 64);
    EXPECT_EQ(out, expected) << pattern;
  }
}

}  // namespace
