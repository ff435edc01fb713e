// The simulated 10G controller's Skimmet table, reached through BAR 0 the way
// software does: initialisation on a control write and its stuck knob, the
// command register's completion bits, add/query/remove by hash and software
// id, the clear bit, statistics cleared by reading, and steering of received
// flows by hashes the table computes with the keys in its registers.
#include <gtest/gtest.h>

#include <cstdint>

#include "sim/devices/tests/varn_bench.h"

namespace sim::varntest {
namespace {

constexpr std::uint32_t kControl = 0x0EE00;
constexpr std::uint32_t kSrc = 0x0EE18;
constexpr std::uint32_t kDst = 0x0EE1C;
constexpr std::uint32_t kPorts = 0x0EE20;
constexpr std::uint32_t kVlan = 0x0EE24;
constexpr std::uint32_t kHash = 0x0EE28;
constexpr std::uint32_t kCommand = 0x0EE2C;
constexpr std::uint32_t kSkimmetFree = 0x0EE38;
constexpr std::uint32_t kTcpMask = 0x0EE44;
constexpr std::uint32_t kUsage = 0x0EE50;
constexpr std::uint32_t kMatch = 0x0EE58;
constexpr std::uint32_t kMiss = 0x0EE5C;
constexpr std::uint32_t kBucketKey = 0x0EE68;
constexpr std::uint32_t kSignatureKey = 0x0EE6C;
constexpr std::uint32_t kMask = 0x0EE70;
constexpr std::uint32_t kInitDone = 1u << 3;

constexpr std::uint32_t kSignatureControl = 0x4A060003;
constexpr std::uint32_t kPerfectControl = 0x4A067F33;

void Wait(std::uint64_t us) { advance_ns(us * 1000); }

// Starts the table and waits for its initialisation.
void Start(VarnBench& b, std::uint32_t control) {
  b.Wr(kBucketKey, 0x13579BDF);
  b.Wr(kSignatureKey, 0x2468ACE1);
  b.Wr(kControl, control);
  Wait(2000);
  ASSERT_NE(b.Rd(kControl) & kInitDone, 0u);
}

VarnSkimmetPacket TcpPacket(std::uint32_t src, std::uint32_t dst, std::uint16_t sport, std::uint16_t dport) {
  VarnSkimmetPacket p;
  p.l4 = 2;
  for (int k = 0; k < 4; ++k) {
    p.src[k] = static_cast<std::uint8_t>(src >> (24 - 8 * k));
    p.dst[k] = static_cast<std::uint8_t>(dst >> (24 - 8 * k));
  }
  p.src_port = sport;
  p.dst_port = dport;
  return p;
}

TEST(VarnSkimmet, InitialisationTakesItsTimeAndSizesTheTable) {
  VarnBench b(VARN_DEV_ID_FRANDLE_SFP);
  ASSERT_NE(b.model().skimmet(), nullptr);
  EXPECT_EQ(b.Rd(kControl) & kInitDone, 0u) << "ready before any set-up";
  b.Wr(kControl, kSignatureControl | kInitDone);  // the done bit is the table's
  EXPECT_EQ(b.Rd(kControl), kSignatureControl);
  Wait(1000);
  EXPECT_EQ(b.Rd(kControl) & kInitDone, 0u);
  Wait(600);
  EXPECT_EQ(b.Rd(kControl), kSignatureControl | kInitDone);
  EXPECT_EQ(b.Rd(kSkimmetFree), 4096u << 3);
  b.Wr(kControl, 0x4A067F31);
  Wait(2000);
  EXPECT_EQ(b.Rd(kSkimmetFree), 1024u << 1);
  EXPECT_TRUE(b.model().skimmet()->perfect_mode());
}

TEST(VarnSkimmet, StuckTableNeverComesUpAndHoldsItsCommands) {
  VarnBench b(VARN_DEV_ID_YARVEL_COPPER, {{"skimmet_stuck", true}});
  b.Wr(kControl, kPerfectControl);
  Wait(100'000);
  EXPECT_EQ(b.Rd(kControl) & kInitDone, 0u);
  b.Wr(kHash, 5u << 16 | 0x123);
  b.Wr(kCommand, 0x8809);
  Wait(100'000);
  EXPECT_EQ(b.Rd(kCommand) & 3u, 1u) << "a command completed on a table that never came up";
  EXPECT_EQ(b.model().skimmet()->filters(), 0u);
}

TEST(VarnSkimmet, CommandsCompleteAfterTheirTimeAndQueryReportsWhatIsHeld) {
  VarnBench b(VARN_DEV_ID_FRANDLE_SFP);
  Start(b, kPerfectControl);
  const std::uint32_t free = b.Rd(kSkimmetFree);
  b.Wr(kHash, 7u << 16 | 0x0ABC);
  b.Wr(kCommand, 0x8809 | 2u << 5 | 4u << 16);
  EXPECT_EQ(b.Rd(kCommand) & 3u, 1u);
  Wait(10);
  EXPECT_EQ(b.Rd(kCommand) & 3u, 1u);
  Wait(10);
  EXPECT_EQ(b.Rd(kCommand) & 3u, 0u);
  EXPECT_EQ(b.Rd(kSkimmetFree), free - 1);
  // Query: found for the same bucket and id, not for another id or bucket.
  struct Query {
    std::uint32_t hash;
    bool found;
  } queries[] = {{7u << 16 | 0x0ABC, true}, {8u << 16 | 0x0ABC, false}, {7u << 16 | 0x0ABD, false},
                 // The bucket has 13 bits: bits 13-15 do not count.
                 {7u << 16 | 0xEABC, true}};
  for (const Query& q : queries) {
    b.Wr(kHash, q.hash);
    b.Wr(kCommand, 3);
    Wait(20);
    EXPECT_EQ((b.Rd(kCommand) & 4u) != 0, q.found) << std::hex << q.hash;
  }
  // Remove, then the same query finds nothing.
  b.Wr(kHash, 7u << 16 | 0x0ABC);
  b.Wr(kCommand, 2);
  Wait(20);
  EXPECT_EQ(b.Rd(kSkimmetFree), free);
  b.Wr(kCommand, 3);
  Wait(20);
  EXPECT_EQ(b.Rd(kCommand) & 4u, 0u);
  EXPECT_EQ(b.Rd(kUsage), 1u | 1u << 16);
  EXPECT_EQ(b.Rd(kUsage), 0u) << "usage not cleared by reading";
}

TEST(VarnSkimmet, ClearBitAndControlWritesEmptyTheTable) {
  VarnBench b(VARN_DEV_ID_FRANDLE_SFP);
  Start(b, kSignatureControl);
  for (std::uint32_t i = 0; i < 3; ++i) {
    b.Wr(kHash, i << 16 | i);
    b.Wr(kCommand, 0x8809 | 1u << 5);
  }
  EXPECT_EQ(b.model().skimmet()->filters(), 3u);
  Wait(20);
  b.Wr(kCommand, 1u << 8);
  b.Wr(kCommand, 0);
  EXPECT_EQ(b.model().skimmet()->filters(), 0u);
  b.Wr(kHash, 9);
  b.Wr(kCommand, 0x8809 | 1u << 5);
  EXPECT_EQ(b.model().skimmet()->filters(), 1u);
  b.Wr(kControl, kSignatureControl);
  EXPECT_EQ(b.model().skimmet()->filters(), 0u);
}

TEST(VarnSkimmet, SignatureSteeringHashesWithTheKeyRegisters) {
  VarnBench b(VARN_DEV_ID_FRANDLE_SFP);
  Start(b, kSignatureControl);
  b.Wr(kMask, 7);
  VarnSkimmet& t = *b.model().skimmet();
  const VarnSkimmetPacket p = TcpPacket(0x0A000001, 0x0A000002, 1234, 80);
  const auto words = t.HashInput(p);
  std::uint32_t common = 0;
  for (unsigned i = 1; i < 14; ++i) common ^= words[i];
  const std::uint32_t h = VarnSkimmet::SignatureHash(words[0], common, 0x13579BDF, 0x2468ACE1);
  b.Wr(kHash, h);
  b.Wr(kCommand, 0x8809 | 2u << 5 | 17u << 16);
  VarnSkimmetHit hit = t.Classify(p);
  EXPECT_TRUE(hit.matched);
  EXPECT_EQ(hit.queue, 17u);
  // Pool and VLAN are masked out; the layer-4 type is not.
  VarnSkimmetPacket q = p;
  q.pool = 5;
  q.vlan = 0x6123;
  EXPECT_TRUE(t.Classify(q).matched);
  q.l4 = 1;
  EXPECT_FALSE(t.Classify(q).matched);
  // Other keys, other hashes: the same flow is no longer found.
  b.Wr(kBucketKey, 0x13579BDE);
  EXPECT_FALSE(t.Classify(p).matched);
  b.Wr(kBucketKey, 0x13579BDF);
  b.Wr(kSignatureKey, 0x2468ACE3);
  EXPECT_FALSE(t.Classify(p).matched);
  EXPECT_EQ(b.Rd(kMatch), 2u);
  EXPECT_EQ(b.Rd(kMiss), 3u);
  EXPECT_EQ(b.Rd(kMatch), 0u);
}

TEST(VarnSkimmet, PerfectSteeringComparesTheMaskedFields) {
  VarnBench b(VARN_DEV_ID_FRANDLE_SFP);
  Start(b, kPerfectControl);
  // VLAN priority (bit 1), pool and flexible bytes left out; the destination
  // port's low byte left out (mirrored: bits 16-23 of the inverted mask).
  b.Wr(kMask, 0x20 | 0x2 | 0x4 | 0x10);
  b.Wr(kTcpMask, 0xFF000000);
  VarnSkimmet& t = *b.model().skimmet();
  VarnSkimmetPacket p = TcpPacket(0xC0A80101, 0xC0A80202, 5000, 0x1234);
  p.vlan = 0x0064;
  const std::uint32_t bucket = VarnSkimmet::BucketHash(t.HashInput(p), 0x13579BDF);
  b.Wr(kSrc, 0x0101A8C0);
  b.Wr(kDst, 0x0202A8C0);
  b.Wr(kPorts, 0x1200u << 16 | 5000);
  b.Wr(kVlan, 0x0064);
  b.Wr(kHash, 33u << 16 | bucket);
  b.Wr(kCommand, 0x8809 | 2u << 5 | 12u << 16);
  VarnSkimmetHit hit = t.Classify(p);
  ASSERT_TRUE(hit.matched);
  EXPECT_EQ(hit.queue, 12u);
  EXPECT_EQ(hit.soft_id, 33u);
  VarnSkimmetPacket q = p;
  q.vlan = 0xE064;      // priority: left out
  q.pool = 9;           // left out
  q.dst_port = 0x12FF;  // low byte: left out
  EXPECT_TRUE(t.Classify(q).matched);
  q = p;
  q.vlan = 0x0065;
  EXPECT_FALSE(t.Classify(q).matched);
  q = p;
  q.dst_port = 0x1334;
  EXPECT_FALSE(t.Classify(q).matched);
  q = p;
  q.src[3] = 2;
  EXPECT_FALSE(t.Classify(q).matched);
  // The drop bit sends the flow to the control register's drop queue.
  b.Wr(kCommand, 0x8A09 | 2u << 5 | 12u << 16);
  hit = t.Classify(p);
  EXPECT_TRUE(hit.dropped);
  EXPECT_EQ(hit.queue, 127u);
}

TEST(VarnSkimmet, SulvekHasNoTable) {
  VarnBench b(VARN_DEV_ID_SULVEK_FIBER_A);
  EXPECT_EQ(b.model().skimmet(), nullptr);
}

}  // namespace
}  // namespace sim::varntest
