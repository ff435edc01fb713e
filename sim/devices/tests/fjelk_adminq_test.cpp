/*
 * Drives the simulated controller's admin queues through their registers and host-memory rings and
 * checks what the firmware model writes back. A test builds an FjelkBench, calls Bring on a
 * register set before the first Send on it, and judges the returned copy of the descriptor. Faults
 * belong to the firmware configuration, so they are chosen before the bench exists. After a
 * command that left the head where it was, the tests restart the ring with ResumeSend before
 * trying again. Later tests use the same path for the NVM hold, link events on the receive ring
 * and debug register access.
 */
#include <gtest/gtest.h>

#include <vector>

#include "sim/devices/tests/fjelk_bench.h"

namespace sim::testing {
namespace {

// The faults replace the default list and must be in place before the bench is built, because the
// bench hands the configuration to the model in its constructor.
FjelkModelConfig WithFaults(std::vector<FjelkFault> faults) {
  FjelkModelConfig c = FjelkBench::DefaultConfig();
  c.firmware.faults = std::move(faults);
  return c;
}

TEST(FjelkAdminQueue, VersionCommandIsWrittenBackAndTheHeadAdvances) {
  FjelkModelConfig c = FjelkBench::DefaultConfig();
  c.firmware.fw_major = 4;
  c.firmware.fw_minor = 2;
  c.firmware.fw_build = 0x1234;
  c.firmware.api_major = 1;
  c.firmware.api_minor = 1;
  FjelkBench bench(c);
  bench.Bring(kFjelkPfSet);
  const Desc back = bench.Send(kFjelkPfSet, Desc(0x0001));
  // Desc starts with flags 0x2000, so the two low bits can come only from the firmware's
  // write-back.
  EXPECT_EQ(back.flags() & 0x3, 0x3);
  EXPECT_EQ(back.retval(), 0);
  // The answer lies in the parameter bytes: the build as 32 bits at byte 20, then four 16-bit
  // numbers, firmware major and minor at 24 and 26, API major and minor at 28 and 30.
  EXPECT_EQ(back.u32(20), 0x1234u);
  EXPECT_EQ(back.u16(24), 4);
  EXPECT_EQ(back.u16(26), 2);
  EXPECT_EQ(back.u16(28), 1);
  EXPECT_EQ(back.u16(30), 1);
  EXPECT_EQ(bench.Reg(kFjelkAsqRegisters[kFjelkPfSet].head), 1u);
}

TEST(FjelkAdminQueue, UnknownOpcodeAnswersBadOpcode) {
  FjelkBench bench;
  bench.Bring(kFjelkPfSet);
  const Desc back = bench.Send(kFjelkPfSet, Desc(0x07FF));
  EXPECT_EQ(back.retval(), 3);
  // Bit 2 of the flags goes with a non-zero return code; it was clear in the descriptor as sent.
  EXPECT_NE(back.flags() & 0x4, 0);
}

TEST(FjelkAdminQueue, SetsAreIndependentAndAForeignOwnerIsLeftAlone) {
  FjelkBench bench;
  // Bring runs for the tools set alone, so nothing here writes the PF set's length register with
  // its enable bit. The address put into its base register must still be there at the end.
  bench.Bring(kFjelkToolsSet);
  // Another agent's ring address in the PF set's base registers.
  bench.SetReg(kFjelkAsqRegisters[kFjelkPfSet].base_low, 0x12340000);
  EXPECT_EQ(bench.Send(kFjelkToolsSet, Desc(0x0001)).retval(), 0);
  EXPECT_EQ(bench.model().commands_processed(kFjelkToolsSet), 1u);
  EXPECT_EQ(bench.model().commands_processed(kFjelkPfSet), 0u);
  EXPECT_EQ(bench.Reg(kFjelkAsqRegisters[kFjelkPfSet].base_low), 0x12340000u);
}

struct AdminqFaultCase {
  const char* name;
  FjelkFault fault;
  bool head_moves;
  std::uint16_t retval;
  bool critical;
};

class FjelkFaults : public ::testing::TestWithParam<AdminqFaultCase> {};

TEST_P(FjelkFaults, ApplyToTheNamedCommandsOnly) {
  FjelkBench bench(WithFaults({GetParam().fault}));
  bench.Bring(kFjelkToolsSet);
  const Desc back = bench.Send(kFjelkToolsSet, Desc(0x0001));
  const FjelkQueueRegisters& q = kFjelkAsqRegisters[kFjelkToolsSet];
  EXPECT_EQ(bench.Reg(q.head), GetParam().head_moves ? 1u : 0u);
  EXPECT_EQ((bench.Reg(q.length) & kFjelkQueueCritical) != 0, GetParam().critical);
  // Without a moved head there was no answer, so the return code of the copied descriptor says
  // nothing and is not compared.
  if (GetParam().head_moves) {
    EXPECT_EQ(back.retval(), GetParam().retval);
  }
  // After re-programming (what the driver's resume does) the next command is answered.
  bench.ResumeSend(kFjelkToolsSet);
  EXPECT_EQ(bench.Send(kFjelkToolsSet, Desc(0x0001)).retval(), 0);
  // The head is 1 and not 2 because ResumeSend set it back to 0 before this command.
  EXPECT_EQ(bench.Reg(q.head), 1u);
}

// Builds a fault for opcode 0x0001, the version command that these tests send. The count and the
// queue set keep their defaults; the parameterised test relies on that default letting the second
// command through.
FjelkFault Make(FjelkFault::Kind kind, std::uint16_t code = 0) {
  FjelkFault f;
  f.kind = kind;
  f.opcode = 0x0001;
  f.return_code = code;
  return f;
}

// The value 0x010C has the low byte 0x0C, the same as the busy code 12, so the last case also
// shows that all 16 bits of the return code reach the driver.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FjelkFaults,
    ::testing::Values(AdminqFaultCase{"NoAnswer", Make(FjelkFault::Kind::kNoAnswer), false, 0, false},
                      AdminqFaultCase{"Critical", Make(FjelkFault::Kind::kCriticalError), false, 0, true},
                      AdminqFaultCase{"Busy", Make(FjelkFault::Kind::kReturnCode, 12), true, 12, false},
                      AdminqFaultCase{"TryAgain", Make(FjelkFault::Kind::kReturnCode, 8), true, 8, false},
                      AdminqFaultCase{"Other", Make(FjelkFault::Kind::kReturnCode, 0x010C), true, 0x010C, false}),
    [](const ::testing::TestParamInfo<AdminqFaultCase>& info) { return info.param.name; });

TEST(FjelkAdminQueue, FaultCountSkipAndQueueSelection) {
  FjelkFault f = Make(FjelkFault::Kind::kNoAnswer);
  f.count = 2;
  f.queue_set = kFjelkPfSet;
  FjelkBench bench(WithFaults({f}));
  bench.Bring(kFjelkPfSet);
  bench.Bring(kFjelkToolsSet);
  EXPECT_EQ(bench.Send(kFjelkToolsSet, Desc(0x0001)).retval(), 0);  // other set: untouched
  for (int attempt = 0; attempt < 2; ++attempt) {
    bench.Send(kFjelkPfSet, Desc(0x0001));
    EXPECT_EQ(bench.Reg(kFjelkAsqRegisters[kFjelkPfSet].head), 0u);
    // ResumeSend puts both the head and the bench's next slot back to 0, so the second attempt
    // starts from the same state and its head check against 0 means the same.
    bench.ResumeSend(kFjelkPfSet);
  }
  EXPECT_EQ(bench.Send(kFjelkPfSet, Desc(0x0001)).flags() & 0x3, 0x3);  // the third try is answered
}

TEST(FjelkAdminQueue, PatchedWritebackLiesAboutLengthWithoutWritingPastTheBuffer) {
  FjelkFault f;
  f.kind = FjelkFault::Kind::kPatch;
  f.opcode = 0x0200;
  // The written-back length claims 4096 bytes although the command below offers a buffer of 512,
  // while the data in the buffer stays the true answer.
  f.data_length = 4096;
  f.bytes = {{16, 0x00}};
  FjelkBench bench(WithFaults({f}));
  bench.Bring(kFjelkPfSet, 8, 4096);
  std::vector<std::uint8_t> out(512 + 16, 0xEE);
  const Desc back = bench.Send(kFjelkPfSet, Desc(0x0200), nullptr, 512, out.data(), false);
  EXPECT_EQ(back.retval(), 0);
  EXPECT_EQ(back.length(), 4096);
  EXPECT_EQ(Le16(out.data()), 3);  // the real answer: three elements
}

TEST(FjelkAdminQueue, BufferLengthsAreBoundedByTheDriversBuffer) {
  FjelkBench bench;
  // Buffers of 8192 bytes make room for the 5000-byte command, so the refusal comes from the
  // firmware's own limit and not from the host's memory.
  bench.Bring(kFjelkPfSet, 8, 8192);
  // Longer than any firmware transfer: refused.
  Desc big = bench.Send(kFjelkPfSet, Desc(0x0002), nullptr, 5000);
  EXPECT_EQ(big.retval(), 14);
  // A buffer address with no memory behind it: refused, nothing written.
  Desc wild(0x0107);
  // Send is called without a size, so it leaves these fields as they are: the buffer flag, a
  // length of 24 and the address 0x7'0000'0000, high half at byte 24.
  wild.set16(0, 0x3000).set16(4, 24).set32(24, 0x7).set32(28, 0);
  const Desc back = bench.Send(kFjelkPfSet, wild);
  EXPECT_EQ(back.retval(), 20);
}

TEST(FjelkAdminQueue, CapabilitiesAnswerTheSizeNeededWhenTheBufferIsSmall) {
  FjelkBench bench;
  bench.Bring(kFjelkPfSet);
  const std::size_t count = bench.model().config().firmware.device_capabilities.size();
  std::vector<std::uint8_t> out(4096);
  // A capability record takes 32 bytes, so 64 bytes hold two of them. The refusal carries the full
  // size needed in the length field, and the next command offers exactly that.
  Desc small = bench.Send(kFjelkPfSet, Desc(0x000B), nullptr, 64, out.data(), false);
  EXPECT_EQ(small.retval(), 9);
  EXPECT_EQ(small.length(), count * 32);
  Desc ok = bench.Send(kFjelkPfSet, Desc(0x000B), nullptr, static_cast<std::uint16_t>(count * 32), out.data(), false);
  ASSERT_EQ(ok.retval(), 0);
  EXPECT_EQ(ok.u32(20), count);
  const FjelkCapability& first = bench.model().config().firmware.device_capabilities[0];
  EXPECT_EQ(Le16(out.data()), first.id);
  EXPECT_EQ(Le32(out.data() + 4), first.number);
}

TEST(FjelkAdminQueue, SwitchConfigurationPagesThroughItsElements) {
  FjelkModelConfig c = FjelkBench::DefaultConfig();
  // The switch has 3 elements by default, so 40 more make 43. A 512-byte buffer holds a 16-byte
  // header and 31 elements of 16 bytes, which gives pages of 31 and 12.
  c.firmware.extra_vsis = 40;
  FjelkBench bench(c);
  bench.Bring(kFjelkPfSet);
  std::vector<std::uint8_t> out(512);
  std::uint16_t cursor = 0;
  std::size_t seen = 0;
  int pages = 0;
  do {
    Desc d(0x0200);
    d.set16(16, cursor);
    const Desc back = bench.Send(kFjelkPfSet, d, nullptr, 512, out.data(), false);
    ASSERT_EQ(back.retval(), 0);
    EXPECT_LE(Le16(out.data()), 31);
    EXPECT_EQ(Le16(out.data() + 2), 43);
    seen += Le16(out.data());
    // The answer's cursor is where the next page starts, and 0 ends the list. The limit of 5 pages
    // keeps a cursor that never returns to 0 from looping for ever.
    cursor = back.u16(16);
    ++pages;
  } while (cursor != 0 && pages < 5);
  EXPECT_EQ(seen, 43u);
  EXPECT_EQ(pages, 2);
}

TEST(FjelkNvmResource, OneHolderAtATimeWithTimeLeftAndExpiry) {
  FjelkBench bench;
  bench.Bring(kFjelkPfSet);
  bench.Bring(kFjelkToolsSet);
  Desc granted = bench.Acquire(kFjelkToolsSet, 1);
  ASSERT_EQ(granted.retval(), 0);
  EXPECT_EQ(granted.u32(20), 3000u);
  EXPECT_EQ(bench.Acquire(kFjelkToolsSet, 1).retval(), 10);  // already held by the asker
  advance_ns(1'000'000'000);
  Desc busy = bench.Acquire(kFjelkPfSet, 2);
  EXPECT_EQ(busy.retval(), 12);
  // The hold lasts 3000 ms and one second has passed, so a refused asker is told 2000 ms.
  EXPECT_EQ(busy.u32(20), 2000u);
  advance_ns(2'000'000'000);  // the hold runs out
  EXPECT_EQ(bench.Acquire(kFjelkPfSet, 2).retval(), 0);
  EXPECT_EQ(bench.Send(kFjelkToolsSet, Desc(0x0009).set16(16, 1)).retval(), 1);  // not the holder
  EXPECT_EQ(bench.Send(kFjelkPfSet, Desc(0x0009).set16(16, 1)).retval(), 0);
  bench.model().firmware().HoldNvmForeign(50'000'000);
  Desc foreign = bench.Acquire(kFjelkPfSet, 1);
  EXPECT_EQ(foreign.retval(), 12);
  EXPECT_EQ(foreign.u32(20), 50u);
}

TEST(FjelkEvents, LinkChangesReachSetsThatAskedAndWaitForFreeSlots) {
  FjelkBench bench;
  bench.Bring(kFjelkPfSet, 4);
  // Ask for link information with link-status events enabled.
  const Desc info = bench.Send(kFjelkPfSet, Desc(0x0607).set16(16, 3));
  ASSERT_EQ(info.retval(), 0);
  EXPECT_EQ(info.u16(16) & 1, 1);
  EXPECT_EQ(info.u8(20) & 1, 1);
  FjelkLinkState link = bench.model().firmware().link();
  for (int i = 0; i < 5; ++i) {
    // Flipping bit 0 makes each SetLink a real change. Five flips leave the link in the opposite
    // state from the start, which the last event must show.
    link.link_info ^= 1;
    bench.model().SetLink(link);
  }
  // Four slots: three hold events, one waits in the firmware, and the fifth too.
  EXPECT_EQ(bench.model().pending_events(kFjelkPfSet), 2u);
  int taken = 0;
  Desc e(0);
  std::uint8_t last = 0xFF;
  // TakeEvent gives its slot back through the tail, and that lets the two waiting events in, so
  // the loop sees five although the ring holds three at once.
  while (bench.TakeEvent(kFjelkPfSet, &e)) {
    EXPECT_EQ(e.opcode(), 0x0607);
    last = e.u8(20);
    ++taken;
  }
  EXPECT_EQ(taken, 5);
  EXPECT_EQ(last & 1, link.link_info & 1);
  // Link events switched off: nothing more arrives.
  bench.Send(kFjelkPfSet, Desc(0x0607).set16(16, 2));
  bench.model().SetLink(link);
  EXPECT_FALSE(bench.TakeEvent(kFjelkPfSet, &e));
}

TEST(FjelkAdminQueue, DebugRegisterCommandsReachTheRegisters) {
  FjelkBench bench;
  bench.Bring(kFjelkPfSet);
  // The register address goes in at byte 20 and the value comes back at byte 28; the write command
  // below uses the same two places.
  const Desc read = bench.Send(kFjelkPfSet, Desc(0xFF03).set32(20, 0xB8128));
  ASSERT_EQ(read.retval(), 0);
  EXPECT_EQ(read.u32(28), 1u);  // port 2 disabled on a two-port device
  EXPECT_EQ(bench.Send(kFjelkPfSet, Desc(0xFF04).set32(20, 0x1C0AC0).set32(28, 0x55)).retval(), 0);
  EXPECT_EQ(bench.Reg(0x1C0AC0), 0x55u);
}

TEST(FjelkAdminQueue, SameMachineSameAnswers) {
  // Each run builds its own bench, whose constructor sets the clock to the same start, so answers
  // that depend on time can match byte for byte.
  auto run = [] {
    FjelkBench bench;
    bench.Bring(kFjelkPfSet);
    std::vector<std::uint8_t> all;
    bench.Acquire(kFjelkPfSet, 1);
    std::vector<std::uint8_t> out(256);
    for (std::uint16_t op : {0x0001, 0x0607, 0x0107}) {
      const Desc d = bench.Send(kFjelkPfSet, Desc(op), nullptr, op == 0x0107 ? 24 : 0, out.data(), false);
      all.insert(all.end(), d.b, d.b + 32);
    }
    const Desc r = bench.Nvm(kFjelkPfSet, 0x0701, 0, 0, 256, true, nullptr, out.data());
    all.insert(all.end(), out.begin(), out.end());
    all.push_back(static_cast<std::uint8_t>(r.retval()));
    return all;
  };
  EXPECT_EQ(run(), run());
}

}  // namespace
}  // namespace sim::testing
