// The 40G function's indirect register window: the address register takes
// and reads back an address, the data register reaches the register behind
// it, directly and through the admin queue's register commands; the pattern
// generator's state as tests read it; the knob whose window never takes an
// address.
#include <gtest/gtest.h>

#include <cstdint>

#include "sim/devices/fjelk_model.h"
#include "sim/devices/tests/fjelk_bench.h"

namespace sim::testing {
namespace fjelk_indirect {
namespace {

constexpr std::uint32_t kAddress = 0xA4038, kData = 0xA403C;

TEST(FjelkIndirectWindow, RegistersBehindTheWindowKeepWhatIsWritten) {
  FjelkBench bench;
  bench.SetReg(kAddress, 0x980C);
  EXPECT_EQ(bench.Reg(kAddress), 0x980Cu);
  EXPECT_EQ(bench.Reg(kData), 0u) << "never written";
  bench.SetReg(kData, 0x07C1F07Cu);
  bench.SetReg(kAddress, 0x9810);
  bench.SetReg(kData, 0x1F07C1F0u);
  EXPECT_EQ(bench.Reg(kData), 0x1F07C1F0u);
  bench.SetReg(kAddress, 0x980C);
  EXPECT_EQ(bench.Reg(kData), 0x07C1F07Cu);
  EXPECT_EQ(bench.model().indirect().Register(0x9810), 0x1F07C1F0u);
  EXPECT_EQ(bench.model().indirect().data_writes(), 2u);

  // The admin queue's register commands reach the same window.
  bench.Bring(kFjelkPfSet);
  EXPECT_EQ(bench.Send(kFjelkPfSet, Desc(0xFF04).set32(20, kAddress).set32(28, 0x9838)).retval(), 0);
  EXPECT_EQ(bench.Send(kFjelkPfSet, Desc(0xFF04).set32(20, kData).set32(28, 0xE5)).retval(), 0);
  const Desc back = bench.Send(kFjelkPfSet, Desc(0xFF03).set32(20, kAddress));
  EXPECT_EQ(back.u32(28), 0x9838u);
  EXPECT_EQ(bench.Send(kFjelkPfSet, Desc(0xFF03).set32(20, kData)).u32(28), 0xE5u);
  EXPECT_EQ(bench.model().indirect().Register(0x9838), 0xE5u);
}

TEST(FjelkIndirectWindow, PatternStateOfAPort) {
  FjelkBench bench;
  const auto put = [&](std::uint32_t address, std::uint32_t value) {
    bench.SetReg(kAddress, address);
    bench.SetReg(kData, value);
  };
  put(0x989C, 0x5000 | 0x0FFF);
  for (std::uint32_t i = 0; i < 6; ++i) put(0x980C + 4 * i, 0x100 + i);
  put(0x9838, (2u << 5) | (3u << 2) | 1u);
  put(0x98A0, 0x5);
  put(0x9808, 0xFF00FF00u);
  put(0xC100 + 0x800 * 1, 0xE1000000u);
  put(0xC100, 0x40000000u);
  const FjelkPatternState one = bench.model().indirect().Pattern(1);
  EXPECT_EQ(one.count, 5u);
  for (std::uint32_t i = 0; i < 6; ++i) EXPECT_EQ(one.words[i], 0x100 + i);
  EXPECT_EQ(one.mode, 2u);
  EXPECT_EQ(one.select, 3u);
  EXPECT_TRUE(one.user_words) << "bit 6 is the middle bit of the mode field";
  EXPECT_TRUE(one.generator_bit);
  EXPECT_EQ(one.control, 5u);
  EXPECT_EQ(one.lane_enables, 0x00FF00u);
  EXPECT_EQ(one.port_control, 7u);
  EXPECT_TRUE(one.port_bit24);
  const FjelkPatternState zero = bench.model().indirect().Pattern(0);
  EXPECT_EQ(zero.port_control, 2u);
  EXPECT_FALSE(zero.port_bit24);
}

// Knob: the window keeps the address it holds; data accesses act there.
TEST(FjelkIndirectWindow, StuckAddressNeverReadsBack) {
  FjelkModelConfig config = FjelkBench::DefaultConfig();
  config.indirect.address_stuck = true;
  FjelkBench bench(config);
  bench.SetReg(kAddress, 0x9838);
  EXPECT_EQ(bench.Reg(kAddress), 0u);
  bench.SetReg(kData, 0x77);
  EXPECT_EQ(bench.model().indirect().Register(0), 0x77u);
  EXPECT_FALSE(bench.model().indirect().Written(0x9838));
}

}  // namespace
}  // namespace fjelk_indirect
}  // namespace sim::testing
