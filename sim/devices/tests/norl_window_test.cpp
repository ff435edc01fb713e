#include <gtest/gtest.h>

#include <vector>

#include "sim/devices/tests/norl_bench.h"

namespace sim::norltest {
namespace {

TEST(NorlWindow, AnswersInTheFirstAreaWithLengthAndReturnValueInTheSecondDword) {
  NorlBench bench({{"fw_build", "0x77"}});
  EXPECT_EQ(bench.Reg(kNorlWindowEnable) & 1u, 1u);
  const Desc version = bench.Window(Desc(0x0001));
  const std::uint32_t control = bench.Reg(kNorlWindowControl);
  EXPECT_EQ(control & (kNorlWindowPending | kNorlWindowFirstAnswer | kNorlWindowSecondAnswer), kNorlWindowFirstAnswer);
  EXPECT_EQ(version.opcode(), 0x0001);
  EXPECT_EQ(version.u32(20), 0x77u);
  // An indirect answer: data in the buffer window, its length beside the return value.
  const Desc caps = bench.Window(Desc(0x000A), nullptr, 4096, false);
  ASSERT_EQ(caps.retval(), 0);
  EXPECT_EQ(bench.Reg(kNorlWindowFirstArea + 4), caps.length() | std::uint32_t{caps.retval()} << 16);
  const std::vector<std::uint8_t> records = bench.WindowBuffer(caps.length());
  EXPECT_EQ(Le16(&records[0]), bench.model().config().firmware.function_capabilities[0].id);
  // A refusal: the return value lands in the upper half of the second dword.
  const Desc refused = bench.Window(Desc(0x0701).set16(22, 2), nullptr, 2, false);
  EXPECT_EQ(refused.retval(), 10);
  EXPECT_EQ(bench.Reg(kNorlWindowFirstArea + 4) >> 16, 10u);
  EXPECT_EQ(bench.model().commands_processed(kNorlWindow), 3u);
}

TEST(NorlWindow, AnAnswerEndingInsideADwordLeavesTheRestOfThatDword) {
  NorlBench bench;
  ASSERT_EQ(bench.Window(Desc(0x0008).set16(16, 1).set16(18, 1)).retval(), 0);
  for (std::uint32_t i = 0; i < 16; i += 4) bench.SetReg(kNorlWindowBuffer + i, 0xAAAAAAAAu);
  // Six bytes of the Shadow RAM from word 0x18 on.
  const Desc read = bench.Window(Desc(0x0701).set16(16, 2 * 0x18).set8(19, 1).set16(22, 6), nullptr, 6, false);
  ASSERT_EQ(read.retval(), 0);
  const std::vector<std::uint8_t> out = bench.WindowBuffer(12);
  for (std::uint32_t w = 0; w < 3; ++w) EXPECT_EQ(Le16(&out[2 * w]), bench.model().nvm().Word(0x18 + w)) << w;
  // The host padded its six bytes with 0xFF to a whole dword; past that its 0xAA stays.
  EXPECT_EQ(out[6], 0xFF);
  EXPECT_EQ(out[7], 0xFF);
  EXPECT_EQ(Le32(&out[8]), 0xAAAAAAAAu);
}

TEST(NorlWindow, TheFirmwareReadsTheBufferWindowOnlyWhenTold) {
  NorlBench bench;
  ASSERT_EQ(bench.Window(Desc(0x0008).set16(16, 1).set16(18, 2)).retval(), 0);
  const std::uint8_t five[5] = {0x11, 0x22, 0x33, 0x44, 0x55};
  // Five bytes padded to eight with 0xFF: the firmware takes the five the length names.
  Desc update(0x0703);
  update.set16(16, 2 * 0x30).set16(22, 5);
  ASSERT_EQ(bench.Window(update, five, 5).retval(), 0);
  EXPECT_EQ(bench.model().nvm().Word(0x30), 0x2211);
  EXPECT_EQ(bench.model().nvm().Word(0x31), 0x4433);
  EXPECT_EQ(bench.model().nvm().Word(0x32) & 0xFF, 0x55);
  // Window commands complete in place: no completion event anywhere.
  for (int set = 0; set < kNorlQueueSets; ++set) EXPECT_EQ(bench.model().pending_events(set), 0u);
  // The same update without flag 0x400 is refused and changes nothing.
  const std::uint8_t other[2] = {0, 0};
  update.set16(22, 2);
  EXPECT_EQ(bench.Window(update, other, 2, false).retval(), 14);
  EXPECT_EQ(bench.model().nvm().Word(0x30), 0x2211);
}

TEST(NorlWindow, SecondAreaKnobAnswersFirstWithBitOneStillSetThenInTheSecondArea) {
  NorlBench bench({{"window_second_area", true}, {"window_second_area_ns", 3'000'000}, {"fw_build", "0x99"}});
  bench.WindowStart(Desc(0x0001));
  std::uint32_t control = bench.Reg(kNorlWindowControl);
  EXPECT_EQ(control & (kNorlWindowPending | kNorlWindowFirstAnswer | kNorlWindowSecondAnswer),
            kNorlWindowPending | kNorlWindowFirstAnswer);
  EXPECT_NE(bench.WindowArea(kNorlWindowFirstArea).u32(20), 0x99u);  // not the answer yet
  advance_ns(2'000'000);
  EXPECT_NE(bench.Reg(kNorlWindowControl) & kNorlWindowPending, 0u);
  advance_ns(1'000'000);
  control = bench.Reg(kNorlWindowControl);
  EXPECT_EQ(control & (kNorlWindowPending | kNorlWindowSecondAnswer), kNorlWindowSecondAnswer);
  EXPECT_EQ(bench.WindowArea(kNorlWindowSecondArea).u32(20), 0x99u);
  // Switched off at run time: the next answer is in the first area again.
  bench.model().SetWindowSecondArea(false, 0);
  EXPECT_EQ(bench.Window(Desc(0x0001)).u32(20), 0x99u);
  EXPECT_EQ(bench.Reg(kNorlWindowControl) & kNorlWindowSecondAnswer, 0u);
}

TEST(NorlWindow, SilenceLeavesThePendingBitSetWithOrWithoutAFirstAnswer) {
  NorlBench bench({{"faults", {{{"kind", "no_answer"}, {"channel", "window"}, {"count", 2}}}}});
  bench.WindowStart(Desc(0x0001));
  advance_ns(30'000'000'000ull);
  EXPECT_EQ(bench.Reg(kNorlWindowControl) & (kNorlWindowPending | kNorlWindowFirstAnswer), kNorlWindowPending);
  // A reset starts the window afresh; with the second-area knob the
  // firmware says it took the command, and then says nothing more.
  bench.model().StartReset(NorlReset::kCore, 1'000'000);
  advance_ns(100'000'000);
  bench.model().SetWindowSecondArea(true, 1'000'000);
  bench.WindowStart(Desc(0x0001));
  advance_ns(100'000'000'000ull);
  EXPECT_EQ(bench.Reg(kNorlWindowControl) & (kNorlWindowPending | kNorlWindowFirstAnswer | kNorlWindowSecondAnswer),
            kNorlWindowPending | kNorlWindowFirstAnswer);
}

TEST(NorlWindow, StuckPendingAndDisabledWindowsRunNothing) {
  NorlBench stuck({{"window_stuck_pending", true}});
  EXPECT_NE(stuck.Reg(kNorlWindowControl) & kNorlWindowPending, 0u);
  stuck.WindowStart(Desc(0x0001));
  advance_ns(10'000'000);
  EXPECT_EQ(stuck.model().commands_processed(kNorlWindow), 0u);
  stuck.model().SetWindowStuckPending(false);
  EXPECT_EQ(stuck.Window(Desc(0x0001)).retval(), 0);

  NorlBench disabled({{"window_enabled", false}});
  EXPECT_EQ(disabled.Reg(kNorlWindowEnable) & 1u, 0u);
  disabled.WindowStart(Desc(0x0001));
  advance_ns(10'000'000);
  EXPECT_EQ(disabled.model().commands_processed(kNorlWindow), 0u);
  EXPECT_NE(disabled.Reg(kNorlWindowControl) & kNorlWindowPending, 0u);
  // Enabling starts it afresh.
  disabled.model().SetWindowEnabled(true);
  EXPECT_EQ(disabled.Reg(kNorlWindowEnable) & 1u, 1u);
  EXPECT_EQ(disabled.Reg(kNorlWindowControl) & kNorlWindowPending, 0u);
  EXPECT_EQ(disabled.Window(Desc(0x0001)).retval(), 0);
}

TEST(NorlWindow, ADelayedAnswerAppearsOnlyWhenItsTimeHasCome) {
  NorlBench bench({{"faults", {{{"kind", "delay"}, {"opcode", 1}, {"channel", "window"}, {"delay_ns", 7'000'000}}}}});
  bench.WindowStart(Desc(0x0001));
  advance_ns(6'999'999);
  EXPECT_NE(bench.Reg(kNorlWindowControl) & kNorlWindowPending, 0u);
  advance_ns(1);
  EXPECT_EQ(bench.Reg(kNorlWindowControl) & (kNorlWindowPending | kNorlWindowFirstAnswer), kNorlWindowFirstAnswer);
}

TEST(NorlWindow, AnotherAgentsOwnershipWordIsVisibleAndOverwritingItIsRecorded) {
  NorlBench bench;
  bench.model().SetWindowForeignOwner(0x5A5A0001u);
  EXPECT_EQ(bench.Reg(kNorlWindowFirstArea), 0x5A5A0001u);
  EXPECT_TRUE(bench.model().intrusions().empty());
  bench.SetReg(kNorlWindowFirstArea, 0xBABABABAu);
  EXPECT_FALSE(bench.model().intrusions().empty());
  // Given back (upper half all-ones): taking it is fine.
  NorlBench fresh;
  fresh.model().SetWindowForeignOwner(0x5A5A0001u);
  fresh.model().SetWindowForeignOwner(0xFFFFFFFFu);
  fresh.SetReg(kNorlWindowFirstArea, 0xBABABABAu);
  EXPECT_EQ(fresh.Window(Desc(0x0001)).retval(), 0);
  EXPECT_TRUE(fresh.model().intrusions().empty());
}

TEST(NorlWindow, OversizedBuffersAreRefused) {
  NorlBench bench;
  Desc big(0x000A);
  big.set16(0, 0x3000).set16(4, 4100);
  EXPECT_EQ(bench.Window(big).retval(), 14);
}

}  // namespace
}  // namespace sim::norltest
