// Edges of the 100G model the other tests pass on both sides of: the Shadow
// RAM sum at the ends of the two areas the checksum leaves out, and events
// held back while the receive ring cannot take them.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sim/devices/norl_nvm.h"
#include "sim/devices/tests/norl_bench.h"

namespace sim {
namespace {

struct EdgeCase {
  std::uint32_t word;
  bool counted;
};

class NorlModelGapsChecksum : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(NorlModelGapsChecksum, OnlyWordsOutsideBothAreasAreSummed) {
  std::vector<std::uint16_t> words(4096, 0);
  words[kNorlExcludedPointer1] = 0x800;
  words[kNorlExcludedPointer2] = 0xC00;
  const std::uint16_t base = NorlShadowRamChecksum(words);
  words[GetParam().word] = 0x0101;
  EXPECT_EQ(NorlShadowRamChecksum(words),
            static_cast<std::uint16_t>(GetParam().counted ? base - 0x0101 : base));
  // The verify sum of a Shadow RAM with its checksum stored is the base value.
  words[kNorlChecksumWord] = NorlShadowRamChecksum(words);
  EXPECT_EQ(NorlShadowRamVerifySum(words), kNorlChecksumBase);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, NorlModelGapsChecksum,
    ::testing::Values(EdgeCase{0x7FF, true}, EdgeCase{0x800, false}, EdgeCase{0x800 + kNorlExcludedWords - 1, false},
                      EdgeCase{0x800 + kNorlExcludedWords, true}, EdgeCase{0xBFF, true}, EdgeCase{0xC00, false},
                      EdgeCase{0xC00 + kNorlExcludedWords - 1, false}, EdgeCase{0xC00 + kNorlExcludedWords, true}));

// The firmware writes events only into an enabled receive ring with slots:
// a ring without the enable bit, or enabled with no slots, keeps them
// pending and untouched until the driver enables it again.
TEST(NorlModelGapsEvents, ADisabledOrEmptyReceiveRingTakesNoEvent) {
  norltest::NorlBench bench;
  bench.Bring(kNorlMailboxSet, 4, 64);
  const NorlRingRegisters& r = kNorlQueueSetRegisters[kNorlMailboxSet].receive;
  for (const std::uint32_t length : {4u, kNorlRingEnable}) {
    SCOPED_TRACE(length);
    const std::uint32_t head = bench.Reg(r.head);
    bench.SetReg(r.length, length);
    NorlEvent e;
    e.queue_set = kNorlMailboxSet;
    norltest::SetLe16(&e.descriptor[2], 0x0801);
    bench.model().PostEvent(e);
    bench.SetReg(r.tail, bench.Reg(r.tail));
    EXPECT_EQ(bench.Reg(r.head), head);
    EXPECT_EQ(bench.model().pending_events(kNorlMailboxSet), 1u);
    norltest::Desc event(0);
    EXPECT_FALSE(bench.TakeEvent(kNorlMailboxSet, &event));
    // Enabled again with its four slots, the ring receives the event.
    bench.SetReg(r.length, 4 | kNorlRingEnable);
    bench.SetReg(r.tail, bench.Reg(r.tail));
    ASSERT_TRUE(bench.TakeEvent(kNorlMailboxSet, &event));
    EXPECT_EQ(event.opcode(), 0x0801);
    EXPECT_EQ(bench.model().pending_events(kNorlMailboxSet), 0u);
  }
}

}  // namespace
}  // namespace sim
