#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sim/devices/tests/norl_bench.h"

namespace sim::norltest {
namespace {

TEST(NorlRings, EveryRegisterSetAnswersOnItsOwnRegisters) {
  NorlBench bench({{"fw_version", {0, 1, 20, 3}}, {"api_version", {0, 1, 5, 0}}, {"fw_build", "0x4242"}});
  for (int set = 0; set < kNorlQueueSets; ++set) {
    SCOPED_TRACE(set);
    bench.Bring(set);
    const Desc back = bench.Send(set, Desc(0x0001));
    EXPECT_EQ(back.flags() & 0x3, 0x3);
    if (set == kNorlSidebandSet) {
      EXPECT_EQ(back.retval(), 3);  // the sideband set carries sideband messages only
    } else {
      EXPECT_EQ(back.retval(), 0);
      EXPECT_EQ(back.u32(20), 0x4242u);
      EXPECT_EQ(back.u8(25), 1);
      EXPECT_EQ(back.u8(26), 20);
      EXPECT_EQ(back.u8(27), 3);
      EXPECT_EQ(back.u8(29), 1);
      EXPECT_EQ(back.u8(30), 5);
    }
    EXPECT_EQ(bench.Reg(kNorlQueueSetRegisters[set].send.head), 1u);
    EXPECT_EQ(bench.model().commands_processed(set), 1u);
  }
}

TEST(NorlRings, LengthBitThirtyOneEnablesTheRing) {
  NorlBench bench;
  bench.Bring(kNorlToolsSet);
  const NorlRingRegisters& q = kNorlQueueSetRegisters[kNorlToolsSet].send;
  bench.SetReg(q.length, 8);  // programmed but not enabled
  const std::uint32_t slot = bench.Place(kNorlToolsSet, Desc(0x0001));
  bench.Doorbell(kNorlToolsSet);
  EXPECT_EQ(bench.Reg(q.head), 0u);
  EXPECT_EQ(bench.SlotDescriptor(kNorlToolsSet, slot).flags() & 0x3, 0);
  bench.SetReg(q.length, 8 | kNorlRingEnable);
  bench.Doorbell(kNorlToolsSet);
  EXPECT_EQ(bench.Reg(q.head), 1u);
  EXPECT_EQ(bench.SlotDescriptor(kNorlToolsSet, slot).flags() & 0x3, 0x3);
}

TEST(NorlRings, OneDoorbellRunsEverythingFromHeadToTailAndTheHeadWraps) {
  NorlBench bench;
  bench.Bring(kNorlPfSet, 4);
  const NorlRingRegisters& q = kNorlQueueSetRegisters[kNorlPfSet].send;
  // Three commands, one doorbell.
  for (int i = 0; i < 3; ++i) bench.Place(kNorlPfSet, Desc(0x0001));
  bench.Doorbell(kNorlPfSet);
  EXPECT_EQ(bench.Reg(q.head), 3u);
  for (std::uint32_t slot = 0; slot < 3; ++slot) EXPECT_EQ(bench.SlotDescriptor(kNorlPfSet, slot).flags() & 0x3, 0x3);
  // The next command sits in the last slot; the tail wraps to 0 and so does the head.
  EXPECT_EQ(bench.Place(kNorlPfSet, Desc(0x0001)), 3u);
  bench.Doorbell(kNorlPfSet);
  EXPECT_EQ(bench.Reg(q.tail), 0u);
  EXPECT_EQ(bench.Reg(q.head), 0u);
  EXPECT_EQ(bench.Send(kNorlPfSet, Desc(0x0001)).retval(), 0);
  EXPECT_EQ(bench.Reg(q.head), 1u);
  EXPECT_EQ(bench.model().commands_processed(kNorlPfSet), 5u);
}

TEST(NorlRings, AFullRingOfThirtyTwoHoldsThirtyOneCommands) {
  NorlBench bench;
  bench.Bring(kNorlToolsSet, 32);
  for (int i = 0; i < 31; ++i) bench.Place(kNorlToolsSet, Desc(0x0001));
  bench.Doorbell(kNorlToolsSet);
  EXPECT_EQ(bench.Reg(kNorlQueueSetRegisters[kNorlToolsSet].send.head), 31u);
  EXPECT_EQ(bench.model().commands_processed(kNorlToolsSet), 31u);
  // A tail equal to the head is an empty ring: nothing more runs.
  bench.Doorbell(kNorlToolsSet);
  EXPECT_EQ(bench.model().commands_processed(kNorlToolsSet), 31u);
}

TEST(NorlRings, BuffersAreReadOnlyWhenTheFirmwareReadsThemAndAnswersRespectTheirLength) {
  NorlBench bench;
  bench.Bring(kNorlToolsSet);
  ASSERT_EQ(bench.Acquire(kNorlToolsSet, 1, 2).retval(), 0);
  const std::uint16_t word = bench.model().nvm().Word(0x20);
  // An update whose buffer the firmware is not told to read changes nothing.
  const std::uint8_t data[2] = {0xCD, 0xAB};
  Desc update(0x0703);
  update.set16(16, 2 * 0x20).set16(22, 2);
  EXPECT_EQ(bench.Send(kNorlToolsSet, update, data, 2, nullptr, /*firmware_reads=*/false).retval(), 14);
  EXPECT_EQ(bench.model().nvm().Word(0x20), word);
  // Buffers beyond the largest transfer are refused before memory is touched.
  Desc big(0x000B);
  big.set16(0, 0x3000).set16(4, 4097);
  EXPECT_EQ(bench.Send(kNorlToolsSet, big).retval(), 14);
  // An answer fills exactly the data it reports; the rest of the buffer stays.
  std::vector<std::uint8_t> out(4096);
  Desc caps(0x000B);
  std::vector<std::uint8_t> canary(4096, 0xEE);
  const Desc back = bench.Send(kNorlToolsSet, caps, canary.data(), 4096, out.data(), false);
  ASSERT_EQ(back.retval(), 0);
  EXPECT_EQ(back.length(), back.u32(20) * 32);
  EXPECT_EQ(out[back.length()], 0xEE);
  EXPECT_NE(out[back.length() - 1], 0xEE);
}

TEST(NorlRings, RecordedCommandsCarryTheirSetTheirDescriptorAndTheBytesTheFirmwareRead) {
  NorlBench bench;
  bench.Bring(kNorlToolsSet);
  bench.Send(kNorlToolsSet, Desc(0x0004).set8(16, 2));
  EXPECT_TRUE(bench.model().commands_seen().empty());  // recording is off
  bench.model().RecordCommands(true);
  const std::uint8_t data[3] = {1, 2, 3};
  bench.Send(kNorlToolsSet, Desc(0xFF11), data, 3, nullptr, /*firmware_reads=*/true);
  bench.Send(kNorlToolsSet, Desc(0xFF11), data, 3, nullptr, /*firmware_reads=*/false);
  bench.Window(Desc(0x0004).set8(16, 5));
  const std::vector<NorlSeenCommand>& seen = bench.model().commands_seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].channel, kNorlToolsSet);
  EXPECT_EQ(Le16(&seen[0].command[2]), 0xFF11);
  EXPECT_EQ(Le16(&seen[0].command[4]), 3);
  EXPECT_EQ(seen[0].input, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_TRUE(seen[1].input.empty());
  EXPECT_EQ(seen[2].channel, kNorlWindow);
  EXPECT_EQ(seen[2].command[16], 5);
  bench.model().ClearCommandsSeen();
  EXPECT_TRUE(bench.model().commands_seen().empty());
}

TEST(NorlRings, EventsGoToPrePostedSlotsOfTheSetTheCommandCameOn) {
  NorlBench bench;
  bench.Bring(kNorlPfSet, 4);
  bench.Bring(kNorlToolsSet, 4);
  ASSERT_EQ(bench.Acquire(kNorlToolsSet, 1, 2).retval(), 0);
  const std::uint8_t data[4] = {1, 2, 3, 4};
  ASSERT_EQ(bench.Nvm(kNorlToolsSet, 0x0703, 0, 0x123456, 4, true, false, data).retval(), 18);
  ASSERT_EQ(bench.Nvm(kNorlToolsSet, 0x0703, 0, 0x200, 4, true, false, data).retval(), 0);
  // Marked last, the update commits the Shadow RAM: its event follows the bank's writing.
  advance_ns(bench.model().firmware().config().nvm.activation_ns);
  Desc event(0);
  EXPECT_FALSE(bench.TakeEvent(kNorlPfSet, &event));
  ASSERT_TRUE(bench.TakeEvent(kNorlToolsSet, &event));
  EXPECT_EQ(event.opcode(), 0x0703);
  EXPECT_EQ(event.flags() & 0x3, 0x3);
  EXPECT_EQ(event.retval(), 0);
  EXPECT_EQ(event.u16(16), 0x200);  // offset, flags, module, length as sent
  EXPECT_EQ(event.u8(18), 0);
  EXPECT_EQ(event.u8(19), 1);
  EXPECT_EQ(event.u16(20), 0);
  EXPECT_EQ(event.u16(22), 4);
  EXPECT_FALSE(bench.TakeEvent(kNorlToolsSet, &event));  // exactly one (a refused write posts none)
}

TEST(NorlRings, EventsWaitForFreeSlotsAndAreCutToTheSlotBuffer) {
  NorlBench bench;
  bench.Bring(kNorlMailboxSet, 4, 64);
  const NorlRingRegisters& r = kNorlQueueSetRegisters[kNorlMailboxSet].receive;
  for (std::uint16_t i = 0; i < 5; ++i) {
    NorlEvent e;
    e.queue_set = kNorlMailboxSet;
    SetLe16(&e.descriptor[2], static_cast<std::uint16_t>(0x0800 + i));
    e.data.assign(100, static_cast<std::uint8_t>(i));
    if (i == 1) SetLe16(&e.descriptor[6], 5);  // an event that reports an error
    bench.model().PostEvent(std::move(e));
  }
  // Four slots with the tail at 3: the firmware fills three and keeps two.
  EXPECT_EQ(bench.Reg(r.head), 3u);
  EXPECT_EQ(bench.model().pending_events(kNorlMailboxSet), 2u);
  std::vector<Desc> seen;
  std::vector<std::uint8_t> data;
  Desc event(0);
  while (bench.TakeEvent(kNorlMailboxSet, &event, &data)) {
    seen.push_back(event);
    EXPECT_EQ(event.length(), 64);
    EXPECT_EQ(data, std::vector<std::uint8_t>(64, static_cast<std::uint8_t>(event.opcode() - 0x0800)));
  }
  ASSERT_EQ(seen.size(), 5u);
  for (std::uint16_t i = 0; i < 5; ++i) EXPECT_EQ(seen[i].opcode(), 0x0800 + i);
  EXPECT_NE(seen[1].flags() & 0x4, 0);
  EXPECT_EQ(seen[0].flags() & 0x4, 0);
  EXPECT_NE(seen[0].flags() & 0x1000, 0);
}

TEST(NorlRings, MemoryWithNothingBehindItIsRecordedAndNeverWritten) {
  NorlBench bench;
  bench.ExpectStray();
  bench.Bring(kNorlToolsSet);
  // A command whose buffer address points nowhere is refused as a bad pointer.
  Desc wild(0x000B);
  wild.set16(0, 0x3000).set16(4, 64).set32(24, 0x7).set32(28, 0);
  EXPECT_EQ(bench.Send(kNorlToolsSet, wild).retval(), 20);
  ASSERT_EQ(bench.model().stray_accesses().size(), 1u);
  EXPECT_EQ(bench.model().stray_accesses()[0].address, 0x700000000ull);
  // A ring that is not in memory stops the set.
  const NorlRingRegisters& q = kNorlQueueSetRegisters[kNorlPfSet].send;
  bench.SetReg(q.base_low, 0);
  bench.SetReg(q.base_high, 0x9);
  bench.SetReg(q.length, 8 | kNorlRingEnable);
  bench.SetReg(q.tail, 1);
  EXPECT_EQ(bench.Reg(q.head), 0u);
  ASSERT_EQ(bench.model().stray_accesses().size(), 2u);
  EXPECT_EQ(bench.model().stray_accesses()[1].address, 0x900000000ull);
  EXPECT_FALSE(bench.model().stray_accesses()[1].write);
}

TEST(NorlRings, TheToolsSetBelongsToTheRingInItsBaseRegisters) {
  NorlBench bench;
  const NorlQueueSetRegisters& q = kNorlQueueSetRegisters[kNorlToolsSet];
  bench.model().InstallForeignOwner(kNorlToolsSet, 0x0000BEEF00000000ull);
  EXPECT_EQ(bench.Reg(q.send.base_low), 0u);
  EXPECT_EQ(bench.Reg(q.send.base_high), 0xBEEFu);
  EXPECT_NE(bench.Reg(q.send.length) & 0xF0000000u, 0u);
  EXPECT_TRUE(bench.model().intrusions().empty());
  // Reading is fine; touching another agent's ring is recorded and not run.
  bench.SetReg(q.send.tail, 1);
  EXPECT_EQ(bench.model().commands_processed(kNorlToolsSet), 0u);
  EXPECT_EQ(bench.Reg(q.send.head), 0u);
  EXPECT_FALSE(bench.model().intrusions().empty());
  // Given back (length 0, the base keeps the old address): programming it is ours.
  NorlBench fresh;
  fresh.model().InstallForeignOwner(kNorlToolsSet);
  fresh.model().ReleaseForeignOwner(kNorlToolsSet);
  EXPECT_EQ(fresh.Reg(q.send.length), 0u);
  EXPECT_NE(fresh.Reg(q.send.base_high), 0u);
  fresh.Bring(kNorlToolsSet);
  EXPECT_EQ(fresh.Send(kNorlToolsSet, Desc(0x0001)).retval(), 0);
  EXPECT_TRUE(fresh.model().intrusions().empty());
}

TEST(NorlRings, AHeadBeyondTheRingStopsTheFirmware) {
  NorlBench bench;
  bench.Bring(kNorlToolsSet, 8);
  bench.model().SetHeadBeyondRing(kNorlToolsSet, false, 9);
  EXPECT_EQ(bench.Reg(kNorlQueueSetRegisters[kNorlToolsSet].send.head), 9u);
  bench.Place(kNorlToolsSet, Desc(0x0001));
  bench.Doorbell(kNorlToolsSet);
  EXPECT_EQ(bench.model().commands_processed(kNorlToolsSet), 0u);
  // The receive side alike: no event is delivered past the ring.
  bench.model().SetHeadBeyondRing(kNorlToolsSet, true, 8);
  NorlEvent e;
  e.queue_set = kNorlToolsSet;
  bench.model().PostEvent(e);
  EXPECT_EQ(bench.model().pending_events(kNorlToolsSet), 1u);
  EXPECT_EQ(bench.Reg(kNorlQueueSetRegisters[kNorlToolsSet].receive.head), 8u);
}

}  // namespace
}  // namespace sim::norltest
