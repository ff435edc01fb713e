/*
 * Sends commands to the simulated controller's firmware over its queue sets and checks the
 * answers: resource holds, NVM access, capability lists, smaller commands and injected faults. A
 * test builds its own NorlBench, with description knobs as JSON where it needs them, and calls
 * Bring for a queue set before sending on it. Send and its helpers hand back the descriptor as the
 * firmware wrote it, with the return code and result fields in it. NVM reads, updates and checksum
 * commands need a live hold on resource 1, so those tests call Acquire first. Time is virtual:
 * holds lapse and late answers arrive through advance_ns, which lets the tests expect exact times.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "sim/devices/tests/norl_bench.h"

namespace sim::norltest {
namespace {

// ---------------------------------------------------------------------------
// Resources

TEST(NorlResources, OneHolderPerResourceWithTimeLeftExpiringInVirtualTime) {
  NorlBench bench;
  bench.Bring(kNorlPfSet);
  bench.Bring(kNorlToolsSet);
  for (std::uint16_t resource : {1, 3, 4}) {
    SCOPED_TRACE(resource);
    const Desc granted = bench.Acquire(kNorlToolsSet, resource, 1, 1000);
    ASSERT_EQ(granted.retval(), 0);
    EXPECT_EQ(granted.u32(20), 1000u);
    EXPECT_EQ(bench.model().firmware().resource_holder(resource), kNorlToolsSet);
    // Acquire takes milliseconds, advance_ns nanoseconds: 400 ms of the 1000 ms pass here, which
    // leaves the 600 the refused set is told.
    advance_ns(400'000'000);
    const Desc busy = bench.Acquire(kNorlPfSet, resource, 2, 1000);
    EXPECT_EQ(busy.retval(), 12);
    EXPECT_EQ(busy.u32(20), 600u);  // time left, in bytes 20-23
    // Resource 4 has an extra status in bytes 28-29: 1 while another holder is busy with it, 0
    // when it is granted. The test of finished global configuration shows the third value, 2.
    if (resource == 4) {
      EXPECT_EQ(busy.u16(28), 1);
    }
    // 999,999,999 ns have now passed, so 1 ns is left and is reported as 1 ms; a holder still in
    // place is not shown as having 0 left. This works because sending commands costs no virtual
    // time.
    advance_ns(599'999'999);
    EXPECT_EQ(bench.Acquire(kNorlPfSet, resource, 2, 1000).u32(20), 1u);  // rounded up
    advance_ns(1);
    // The hold ran out: the other set gets it, and the lapsed holder cannot release it.
    const Desc next = bench.Acquire(kNorlPfSet, resource, 2, 5000);
    // The hold ends at exactly 1000 ms, not one tick later.
    EXPECT_EQ(next.retval(), 0);
    if (resource == 4) {
      EXPECT_EQ(next.u16(28), 0);
    }
    // Releasing without being the holder gives code 10 and must leave the PF set's hold alone,
    // which the successful release after it confirms.
    EXPECT_EQ(bench.Release(kNorlToolsSet, resource).retval(), 10);
    EXPECT_EQ(bench.Release(kNorlPfSet, resource).retval(), 0);
    EXPECT_EQ(bench.model().firmware().resource_holder(resource), -1);
  }
}

TEST(NorlResources, RequestsAreCheckedAndHoldsRenewedAndCapped) {
  // The limit caps each grant at 60000 ms, whatever the command asks for.
  NorlBench bench({{"resource_hold_limit_ms", 60000}});
  bench.Bring(kNorlToolsSet);
  EXPECT_EQ(bench.Acquire(kNorlToolsSet, 2, 1).retval(), 6);  // no such resource
  EXPECT_EQ(bench.Acquire(kNorlToolsSet, 1, 3).retval(), 14);  // no such access kind
  // A request for 0 ms is not an empty hold: it is given the full limit.
  EXPECT_EQ(bench.Acquire(kNorlToolsSet, 1, 1, 0).u32(20), 60000u);
  // The holder asking again is a renewal, not a conflict. The 360000 ms are cut to 60000, and the
  // access kind changes from 1 to 2 without a release.
  EXPECT_EQ(bench.Acquire(kNorlToolsSet, 1, 2, 360000).u32(20), 60000u);
  EXPECT_EQ(bench.model().firmware().resource_access(1), kNorlAccessWrite);  // renewed as a write hold
  // A renewal replaces the time left and may shorten it: 60000 ms become 10.
  EXPECT_EQ(bench.Acquire(kNorlToolsSet, 1, 1, 10).u32(20), 10u);
}

TEST(NorlResources, ForeignHoldersAndFinishedGlobalConfiguration) {
  // The foreign agent holds resource 1 from the start for 25 ms, and no driver command was needed
  // to set that up.
  NorlBench bench({{"foreign_holds", {{{"resource", 1}, {"ms", 25}}}}, {"global_config_done", true}});
  bench.Bring(kNorlToolsSet);
  EXPECT_EQ(bench.model().firmware().resource_holder(1), kNorlForeignAgent);
  const Desc busy = bench.Acquire(kNorlToolsSet, 1, 1, 1000);
  EXPECT_EQ(busy.retval(), 12);
  EXPECT_EQ(busy.u32(20), 25u);
  // Return code 0 does not mean a hold here. With the global configuration done, status 2 tells
  // the caller there is no work left, and the resource stays without a holder, so there is nothing
  // to release.
  const Desc no_work = bench.Acquire(kNorlToolsSet, 4, 2, 1000);
  EXPECT_EQ(no_work.retval(), 0);
  EXPECT_EQ(no_work.u16(28), 2);
  EXPECT_EQ(bench.model().firmware().resource_holder(4), -1);
  // The same foreign hold can be placed while the model runs; its time is in nanoseconds, here one
  // second.
  bench.model().firmware().HoldResourceForeign(3, 2, 1'000'000'000);
  EXPECT_EQ(bench.Acquire(kNorlToolsSet, 3, 2).retval(), 12);
}

TEST(NorlResources, ARenewingForeignHolderTakesTheResourceAgainAtEveryTerm) {
  NorlBench bench;
  bench.Bring(kNorlToolsSet);
  // The last argument makes the holder take the resource again whenever its 25 ms term ends, so no
  // gap opens for the tools set.
  bench.model().firmware().HoldResourceForeign(1, 2, 25'000'000, true);
  EXPECT_EQ(bench.Acquire(kNorlToolsSet, 1, 1).u32(20), 25u);
  advance_ns(20'000'000);
  EXPECT_EQ(bench.Acquire(kNorlToolsSet, 1, 1).u32(20), 5u);
  // 30 ms have passed in all: one whole term of 25 and 5 of the next, which leaves 20.
  advance_ns(10'000'000);  // 5 ms into its second term
  const Desc busy = bench.Acquire(kNorlToolsSet, 1, 1);
  EXPECT_EQ(busy.retval(), 12);
  EXPECT_EQ(busy.u32(20), 20u);
  // At 1030 ms the agent is 5 ms into its 42nd term (41 * 25 = 1025). The model has to account for
  // many terms passed in one jump.
  advance_ns(1'000'000'000);  // many terms later, still held
  EXPECT_EQ(bench.model().firmware().resource_holder(1), kNorlForeignAgent);
  EXPECT_EQ(bench.Acquire(kNorlToolsSet, 1, 1).retval(), 12);
  // A hold that does not renew comes free once.
  bench.model().firmware().HoldResourceForeign(3, 2, 25'000'000);
  // Exactly one term passes, and without renewal the resource is free at that instant.
  advance_ns(25'000'000);
  EXPECT_EQ(bench.model().firmware().resource_holder(3), -1);
  EXPECT_EQ(bench.Acquire(kNorlToolsSet, 3, 2).retval(), 0);
}

// ---------------------------------------------------------------------------
// NVM

TEST(NorlNvmCommands, NeedALiveHoldOfTheRightKindAndReadOnlyWordsAnswerDifferently) {
  // The knob counts 16-bit words while NVM commands take byte offsets, so word 0x100 lies at byte
  // 0x200.
  NorlBench bench({{"read_only_words", nlohmann::json::array({nlohmann::json::array({"0x100", "0x101"})})}});
  bench.Bring(kNorlToolsSet);
  bench.Bring(kNorlPfSet);
  std::uint8_t out[2];
  const std::uint8_t data[4] = {1, 2, 3, 4};
  // Without a hold both reading and verifying the checksum give code 10.
  EXPECT_EQ(bench.Nvm(kNorlToolsSet, 0x0701, 0, 0, 2, true, false, nullptr, out).retval(), 10);
  EXPECT_EQ(bench.Send(kNorlToolsSet, Desc(0x0706).set8(16, 1)).retval(), 10);
  ASSERT_EQ(bench.Acquire(kNorlToolsSet, 1, 1, 100).retval(), 0);
  EXPECT_EQ(bench.Nvm(kNorlToolsSet, 0x0701, 0, 0, 2, true, false, nullptr, out).retval(), 0);
  // The hold belongs to the queue set that acquired it, so the PF set is refused while the tools
  // set reads freely.
  EXPECT_EQ(bench.Nvm(kNorlPfSet, 0x0701, 0, 0, 2, true, false, nullptr, out).retval(), 10);  // not the holder
  EXPECT_EQ(bench.Nvm(kNorlToolsSet, 0x0703, 0, 0x300, 2, true, false, data).retval(), 10);   // read hold
  // Recalculating the checksum changes the Shadow RAM, so it needs a write hold, unlike verifying.
  EXPECT_EQ(bench.Send(kNorlToolsSet, Desc(0x0706).set8(16, 2)).retval(), 10);
  ASSERT_EQ(bench.Acquire(kNorlToolsSet, 1, 2, 100).retval(), 0);
  EXPECT_EQ(bench.Nvm(kNorlToolsSet, 0x0703, 0, 0x300, 2, true, false, data).retval(), 0);
  EXPECT_EQ(bench.Nvm(kNorlToolsSet, 0x0703, 0, 0x200, 2, true, false, data).retval(), 1);    // word 0x100
  // Bytes 0x1FE to 0x201 cover words 0xFF and 0x100. One read-only word is enough to refuse the
  // whole update.
  EXPECT_EQ(bench.Nvm(kNorlToolsSet, 0x0703, 0, 0x1FE, 4, true, false, data).retval(), 1);    // reaches 0x100
  // Word 0xFF still has its image value, low byte first, so the refused update did not write its
  // permitted first half.
  EXPECT_EQ(bench.model().nvm().Word(0xFF), NorlTestImage::Get().bytes()[0x1FE] | NorlTestImage::Get().bytes()[0x1FF] << 8);
  advance_ns(100'000'000);  // the hold lapses
  EXPECT_EQ(bench.Nvm(kNorlToolsSet, 0x0703, 0, 0x300, 2, true, false, data).retval(), 10);
  EXPECT_EQ(bench.Nvm(kNorlToolsSet, 0x0701, 0, 0, 2, true, false, nullptr, out).retval(), 10);
  Desc event(0);
  EXPECT_TRUE(bench.TakeEvent(kNorlToolsSet, &event));  // the one update that went through
  EXPECT_FALSE(bench.TakeEvent(kNorlToolsSet, &event));
}

// One read and its expected outcome. For a refused read flash_offset is not looked at.
struct ReadCase {
  const char* name;
  // 0 addresses the flash or the Shadow RAM, as flat chooses; another value picks a module, and
  // offset then counts from the start of its active copy.
  std::uint16_t module;
  bool flat;
  std::uint32_t offset;
  std::uint16_t length;
  // 18 means the read runs past the end: in the flash 0x7FFFF0 + 16 = 0x800000 still fits and 17
  // bytes do not. 2 means no such module, and 14 an empty read.
  std::uint16_t retval;
  std::int64_t flash_offset;  // where the answer comes from in the image; -1: the Shadow RAM
};

class NorlNvmReads : public ::testing::TestWithParam<ReadCase> {};

TEST_P(NorlNvmReads, AnswerFromTheFlashTheShadowRamOrAModulesActiveCopy) {
  const ReadCase& c = GetParam();
  // Word 0 bit 0x20: the NVM module's second copy is active (the working Shadow RAM says so).
  NorlBench bench;
  bench.Bring(kNorlToolsSet);
  // The test itself updates word 0 below, so it takes a write hold although the cases are reads.
  ASSERT_EQ(bench.Acquire(kNorlToolsSet, 1, 2).retval(), 0);
  const std::uint8_t control[2] = {0x60, 0x00};
  // This has to come before the read under test, because the copy a module read uses is chosen
  // from the working Shadow RAM as it stands then.
  ASSERT_EQ(bench.Nvm(kNorlToolsSet, 0x0703, 0, 0, 2, true, false, control).retval(), 0);
  std::vector<std::uint8_t> out(4096, 0xEE);
  const Desc back = bench.Nvm(kNorlToolsSet, 0x0701, c.module, c.offset, c.length, true, c.flat, nullptr, out.data());
  ASSERT_EQ(back.retval(), c.retval);
  if (c.retval != 0) {
    // Nothing written: the buffer keeps the zeros the bench put there.
    EXPECT_TRUE(std::all_of(out.begin(), out.begin() + c.length, [](std::uint8_t b) { return b == 0; }));
    return;
  }
  EXPECT_EQ(back.length(), c.length);
  const std::vector<std::uint8_t>& image = NorlTestImage::Get().bytes();
  std::vector<std::uint8_t> expected(c.length);
  // Module cases add the offset to the active copy's start: 0x120000 + 0x10 = 0x120010 for the NVM
  // module's second copy, and 0x220000 + 0x3F000 = 0x25F000 for the Option ROM, whose last page
  // this is.
  if (c.flash_offset >= 0) {
    std::copy_n(image.begin() + c.flash_offset, c.length, expected.begin());
  } else {
    // The Shadow RAM starts out as the beginning of the image, so the same offset serves for both.
    std::copy_n(image.begin() + c.offset, c.length, expected.begin());
    // Byte 0 is the one this test changed; the image still has the old value.
    if (c.offset == 0) expected[0] = 0x60;
  }
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
}

// Default image: NVM module (0x42) 256 pages at 0x20000 (second copy at
// 0x120000), Option ROM (0x44) 64 pages at 0x220000, netlist (0x46) 32
// pages at 0x2A0000.
INSTANTIATE_TEST_SUITE_P(
    Cases, NorlNvmReads,
    ::testing::Values(ReadCase{"FlatStart", 0, true, 0x20000, 4096, 0, 0x20000},
                      ReadCase{"FlatLastBytes", 0, true, 0x7FFFF0, 16, 0, 0x7FFFF0},
                      ReadCase{"FlatPastTheFlash", 0, true, 0x7FFFF0, 17, 18, 0},
                      ReadCase{"ShadowRam", 0, false, 0, 128, 0, -1},
                      ReadCase{"ShadowRamLastWord", 0, false, 0xFFFE, 2, 0, -1},
                      ReadCase{"PastTheShadowRam", 0, false, 0xFFFE, 4, 18, 0},
                      ReadCase{"NvmModuleSecondCopy", 0x42, false, 0x10, 64, 0, 0x120010},
                      ReadCase{"OptionRomFirstCopy", 0x44, false, 0x3F000, 4096, 0, 0x25F000},
                      ReadCase{"NetlistFirstCopy", 0x46, false, 0, 32, 0, 0x2A0000},
                      ReadCase{"PastTheModule", 0x46, false, 0x1FFFF, 2, 18, 0},
                      ReadCase{"NotAModulePointer", 0x43, false, 0, 2, 2, 0},
                      ReadCase{"EmptyRead", 0, true, 0, 0, 14, 0}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

TEST(NorlNvmCommands, AReadLongerThanItsBufferIsRefused) {
  NorlBench bench;
  bench.Bring(kNorlToolsSet);
  ASSERT_EQ(bench.Acquire(kNorlToolsSet, 1, 1).retval(), 0);
  std::vector<std::uint8_t> out(16, 0xEE);
  Desc d(0x0701);
  // The descriptor is filled by hand because the command's length, 32 in bytes 22-23, must differ
  // from the 16 bytes handed over, and bench.Nvm takes one length for both.
  d.set8(19, 0x81).set16(22, 32);
  EXPECT_EQ(bench.Send(kNorlToolsSet, d, nullptr, 16, out.data(), false).retval(), 14);
  EXPECT_EQ(out, std::vector<std::uint8_t>(16, 0));  // the bench's zeroed buffer, untouched
}

TEST(NorlNvmCommands, ChecksumVerifiesAndRecalculatesTheWorkingShadowRam) {
  NorlBench bench;
  bench.Bring(kNorlToolsSet);
  ASSERT_EQ(bench.Acquire(kNorlToolsSet, 1, 2).retval(), 0);
  // The answer carries the sum itself in bytes 18-19, not a verdict: 0xBABA means the contents
  // match their checksum.
  auto verify = [&] { return bench.Send(kNorlToolsSet, Desc(0x0706).set8(16, 1)).u16(18); };
  EXPECT_EQ(verify(), 0xBABA);
  // A word inside an area outside the checksum changes nothing.
  const std::uint16_t area = bench.model().nvm().Word(0x2F);
  const std::uint8_t one[2] = {0x01, 0x00};
  // Word 0x2F holds the area's start as a word address, hence the factor 2 for the byte offset;
  // area + 511 is the area's 512th word.
  ASSERT_EQ(bench.Nvm(kNorlToolsSet, 0x0703, 0, 2u * (area + 511), 2, true, false, one).retval(), 0);
  EXPECT_EQ(verify(), 0xBABA);
  // A counted word does; recalculating puts 0xBABA minus the counted sum into word 0x3F.
  const std::uint16_t old_checksum = bench.model().nvm().Word(0x3F);
  const std::uint16_t old_word = bench.model().nvm().Word(0x18);
  // The new value is the old one plus 3, low byte first, so the expected change of the sum is
  // known whatever the image holds.
  const std::uint8_t changed[2] = {static_cast<std::uint8_t>(old_word + 3), static_cast<std::uint8_t>((old_word + 3) >> 8)};
  ASSERT_EQ(bench.Nvm(kNorlToolsSet, 0x0703, 0, 2 * 0x18, 2, true, false, changed).retval(), 0);
  // The sum moves with the word: 0xBABA + 3 = 0xBABD.
  EXPECT_EQ(verify(), static_cast<std::uint16_t>(0xBABA + 3));
  const Desc recalculated = bench.Send(kNorlToolsSet, Desc(0x0706).set8(16, 2));
  EXPECT_EQ(recalculated.retval(), 0);
  EXPECT_EQ(recalculated.u16(18), 0xBABA);
  // The counted sum grew by 3, so the checksum word must shrink by 3 to bring the total back to
  // 0xBABA. The cast keeps the subtraction in 16 bits.
  EXPECT_EQ(bench.model().nvm().Word(0x3F), static_cast<std::uint16_t>(old_checksum - 3));
  EXPECT_EQ(verify(), 0xBABA);
  EXPECT_EQ(bench.Send(kNorlToolsSet, Desc(0x0706).set8(16, 3)).retval(), 14);
}

TEST(NorlNvmCommands, ConfigurationCommandsAreNotThisFirmwaresJob) {
  NorlBench bench;
  bench.Bring(kNorlToolsSet);
  // With a write hold in place the refusals below come from the command or the module, not from
  // code 10 for a missing hold.
  ASSERT_EQ(bench.Acquire(kNorlToolsSet, 1, 2).retval(), 0);
  // Module copies are written (norl_nvm_write_test.cpp) and NVM configuration
  // records served (norl_misc_test.cpp); saving factory settings is not.
  EXPECT_EQ(bench.Send(kNorlToolsSet, Desc(0x0708)).retval(), 3);
  const std::uint8_t data[4] = {};
  EXPECT_EQ(bench.Nvm(kNorlToolsSet, 0x0703, 0x48, 0, 4, true, false, data).retval(), 2) << "no such module";
}

// ---------------------------------------------------------------------------
// Capabilities

TEST(NorlCapabilities, DefaultListsCarryTheIdsTheCodeReadsAndTooSmallBuffersAskForMore) {
  NorlBench bench;
  bench.Bring(kNorlToolsSet);
  for (std::uint16_t opcode : {0x000A, 0x000B}) {
    SCOPED_TRACE(opcode);
    std::vector<std::uint8_t> out(4096, 0xEE);
    // These bytes go out as the command's buffer, so finding 0xEE in the answer shows that a
    // refused query wrote nothing there.
    std::vector<std::uint8_t> canary(4096, 0xEE);
    // 64 bytes hold two records of 32.
    const Desc small = bench.Send(kNorlToolsSet, Desc(opcode), canary.data(), 64, out.data(), false);
    EXPECT_EQ(small.retval(), 9);
    // Even the refusal reports the full record count in bytes 20-23, which is what a driver needs
    // to size its second attempt.
    const std::uint32_t count = small.u32(20);
    EXPECT_GT(count, 2u);
    EXPECT_EQ(out[0], 0xEE);
    // A buffer of exactly count * 32 bytes must be enough.
    const Desc full = bench.Send(kNorlToolsSet, Desc(opcode), nullptr, static_cast<std::uint16_t>(count * 32), out.data(), false);
    ASSERT_EQ(full.retval(), 0);
    EXPECT_EQ(full.u32(20), count);
    std::set<std::uint16_t> ids;
    for (std::uint32_t i = 0; i < count; ++i) ids.insert(Le16(&out[32 * i]));
    for (std::uint16_t id : {5, 23, 73, 114}) EXPECT_TRUE(ids.count(id)) << id;
  }
  // Valid functions 0x0F; four logical ports on this device.
  std::vector<std::uint8_t> out(4096);
  const Desc device = bench.Send(kNorlToolsSet, Desc(0x000B), nullptr, 4096, out.data(), false);
  // An absent record would pass this loop unnoticed; the id check above has already shown that 5
  // and 114 are in the list.
  for (std::uint32_t i = 0; i < device.u32(20); ++i) {
    if (Le16(&out[32 * i]) == 5) {
      EXPECT_EQ(Le32(&out[32 * i + 4]), 0x0Fu);
    }
    if (Le16(&out[32 * i]) == 114) {
      EXPECT_EQ(Le32(&out[32 * i + 4]), 4u);
    }
  }
}

TEST(NorlCapabilities, ADescribedListOfFortyFiveRecordsIsReturnedWhole) {
  nlohmann::json list = nlohmann::json::array();
  // The first number of an entry is the record's id and the last three land at bytes 4, 8 and 12.
  // The 45th entry has id 23 and the values 44, 45 and 46.
  for (int i = 0; i < 45; ++i) list.push_back({i < 44 ? 200 + i : 23, 1, i, i + 1, i + 2});
  NorlBench bench({{"device_capabilities", list}});
  bench.Bring(kNorlToolsSet);
  std::vector<std::uint8_t> out(4096);
  // 40 * 32 = 1280 bytes are short of the 1440 the list needs. The count still says 45, not the 40
  // that would fit.
  const Desc small = bench.Send(kNorlToolsSet, Desc(0x000B), nullptr, 40 * 32, out.data(), false);
  EXPECT_EQ(small.retval(), 9);
  EXPECT_EQ(small.u32(20), 45u);
  const Desc full = bench.Send(kNorlToolsSet, Desc(0x000B), nullptr, 45 * 32, out.data(), false);
  ASSERT_EQ(full.retval(), 0);
  EXPECT_EQ(full.length(), 45 * 32);
  // The last record is the one a shortened list would lose first.
  EXPECT_EQ(Le16(&out[44 * 32]), 23);
  EXPECT_EQ(Le32(&out[44 * 32 + 4]), 44u);
  EXPECT_EQ(Le32(&out[44 * 32 + 8]), 45u);
  EXPECT_EQ(Le32(&out[44 * 32 + 12]), 46u);
}

// ---------------------------------------------------------------------------
// Other commands

TEST(NorlFirmware, AlternateRamHoldsTwoThousandFortyEightDwords) {
  NorlBench bench;
  bench.Bring(kNorlToolsSet);
  // One command carries two pairs: an index in bytes 16-19 with its value in 20-23, and a second
  // pair in 24-31. The indexes are the first and last valid ones.
  EXPECT_EQ(bench.Send(kNorlToolsSet, Desc(0x0900).set32(16, 0).set32(20, 0x11).set32(24, 2047).set32(28, 0x22)).retval(), 0);
  // Reading in swapped order shows that each value follows its index and not its place in the
  // descriptor.
  const Desc read = bench.Send(kNorlToolsSet, Desc(0x0902).set32(16, 2047).set32(24, 0));
  EXPECT_EQ(read.retval(), 0);
  EXPECT_EQ(read.u32(20), 0x22u);
  EXPECT_EQ(read.u32(28), 0x11u);
  EXPECT_EQ(bench.Send(kNorlToolsSet, Desc(0x0900).set32(16, 2048)).retval(), 18);
  // The second index is checked as well, even when the first is valid.
  EXPECT_EQ(bench.Send(kNorlToolsSet, Desc(0x0902).set32(16, 0).set32(24, 2048)).retval(), 18);
  bench.model().StartReset(NorlReset::kCore, 1'000'000);  // kept across a firmware restart
  EXPECT_EQ(bench.model().firmware().alt_ram(2047), 0x22u);
}

TEST(NorlFirmware, SidebandMessagesReachOtherUnitsRegistersOnTheSidebandSetOnly) {
  NorlBench bench;
  bench.Bring(kNorlSidebandSet);
  bench.Bring(kNorlToolsSet);
  bench.SetReg(0x2300F0, 0xFF);  // the sideband targets are reachable
  // Byte 0 names the target unit, byte 2 is 1 for a write and 0 for a read, bytes 6-7 hold the
  // address low byte first (0x1234) and bytes 12-15 the value, 5. A read message ends before the
  // value and is 12 bytes long.
  const std::uint8_t write[16] = {0x02, 0, 0x01, 0x40, 0x0F, 0, 0x34, 0x12, 0, 0, 0, 0, 0x05, 0, 0, 0};
  Desc d(0x0C00);
  // Bytes 16-17 give the message length, which must not exceed the buffer sent with it.
  d.set16(0, 0).set16(16, 16);
  EXPECT_EQ(bench.Send(kNorlSidebandSet, d, write, 16).retval(), 0);
  EXPECT_EQ(bench.model().firmware().sideband_register(2, 0x1234), 5u);
  const std::uint8_t read[12] = {0x02, 0, 0x00, 0x40, 0x0F, 0, 0x34, 0x12, 0, 0, 0, 0};
  std::uint8_t out[12];
  d.set16(16, 12);
  const Desc back = bench.Send(kNorlSidebandSet, d, read, 12, out);
  EXPECT_EQ(back.retval(), 0);
  // A read's value comes back at byte 4 of the buffer, not where a write message carries it.
  EXPECT_EQ(Le32(out + 4), 5u);
  EXPECT_EQ(bench.Send(kNorlToolsSet, d, read, 12).retval(), 3);
  d.set16(16, 20);  // longer than the buffer
  EXPECT_EQ(bench.Send(kNorlSidebandSet, d, read, 12).retval(), 14);
}

TEST(NorlFirmware, ElementsAreAllocatedFromAPoolAndFreedOnlyWhenInUse) {
  NorlBench bench({{"element_pool", 4}});
  bench.Bring(kNorlToolsSet);
  // Builds a request of a type word, a count word and 16-bit ids from byte 4 on. Allocation leaves
  // the ids zero and reads them from the same places in the answer; freeing fills them in.
  auto request = [&](std::uint16_t opcode, std::vector<std::uint16_t> ids, std::uint16_t count,
                     std::vector<std::uint8_t>* out) {
    std::vector<std::uint8_t> buffer(4 + 2u * count, 0);
    SetLe16(&buffer[0], 0x87);  // type 7 (VEB), shared
    SetLe16(&buffer[2], count);
    for (std::size_t i = 0; i < ids.size(); ++i) SetLe16(&buffer[4 + 2 * i], ids[i]);
    // The answer is copied to out->data(), so out needs its full size before the command is sent.
    out->assign(buffer.size(), 0);
    Desc d(opcode);
    d.set16(16, 1);
    return bench.Send(kNorlToolsSet, d, buffer.data(), static_cast<std::uint16_t>(buffer.size()), out->data()).retval();
  };
  std::vector<std::uint8_t> out;
  ASSERT_EQ(request(0x0208, {}, 3, &out), 0);
  EXPECT_EQ(Le16(&out[4]), 0);
  EXPECT_EQ(Le16(&out[8]), 2);
  EXPECT_EQ(bench.model().firmware().elements_in_use(7), (std::vector<std::uint16_t>{0, 1, 2}));
  // Three of four elements are taken. The request for two fails as a whole and does not hand out
  // the one left, as the list read after the next refusal confirms.
  EXPECT_EQ(request(0x0208, {}, 2, &out), 16);  // one left
  EXPECT_EQ(request(0x0209, {1, 3}, 2, &out), 2);  // 3 is not in use: nothing freed
  // Asking with 0x87 gives the same list as asking with 7, so the shared bit does not make a
  // separate pool.
  EXPECT_EQ(bench.model().firmware().elements_in_use(0x87), (std::vector<std::uint16_t>{0, 1, 2}));
  EXPECT_EQ(request(0x0209, {1}, 1, &out), 0);
  EXPECT_EQ(bench.model().firmware().elements_in_use(7), (std::vector<std::uint16_t>{0, 2}));
  // Elements 1 and 3 are free now, and they are handed out lowest first.
  ASSERT_EQ(request(0x0208, {}, 2, &out), 0);
  EXPECT_EQ(Le16(&out[4]), 1);
  EXPECT_EQ(Le16(&out[6]), 3);
  EXPECT_TRUE(bench.model().firmware().elements_in_use(6).empty());
}

TEST(NorlFirmware, PfContextQueueShutdownLogAndUnknownOpcodes) {
  NorlBench bench;
  bench.Bring(kNorlToolsSet);
  EXPECT_EQ(bench.Window(Desc(0x0004).set8(16, 3)).retval(), 0);
  // An unset context would turn into 0xFF and fail the comparison.
  EXPECT_EQ(bench.model().firmware().pf_context(kNorlWindow).value_or(0xFF), 3);
  EXPECT_EQ(bench.Window(Desc(0x0004).set8(16, 8)).retval(), 18);
  // The shutdown is counted but does not stop the queue set in this model: the commands below go
  // out on it without another Bring.
  EXPECT_EQ(bench.Send(kNorlToolsSet, Desc(0x0003).set8(16, 1)).retval(), 0);
  EXPECT_EQ(bench.model().firmware().queue_shutdowns(kNorlToolsSet), 1u);
  // The grant is what writes the log line searched for below.
  ASSERT_EQ(bench.Acquire(kNorlToolsSet, 1, 1).retval(), 0);
  std::vector<std::uint8_t> out(4096);
  const Desc log = bench.Send(kNorlToolsSet, Desc(0xFF11), nullptr, 4096, out.data(), false);
  ASSERT_EQ(log.retval(), 0);
  // The answer's length marks the end of the text; the buffer behind it is not part of the log.
  const std::string text(out.begin(), out.begin() + log.length());
  EXPECT_NE(text.find("resource 1 granted to tools"), std::string::npos) << text;
  // A log too long for the buffer is cut to fit, whereas a capability list would be refused.
  const Desc cut = bench.Send(kNorlToolsSet, Desc(0xFF11), nullptr, 8, out.data(), false);
  EXPECT_EQ(cut.length(), 8);
  EXPECT_EQ(bench.Send(kNorlToolsSet, Desc(0x7FFF)).retval(), 3);
  EXPECT_EQ(bench.Window(Desc(0x7FFF)).retval(), 3);
}

// ---------------------------------------------------------------------------
// Injected faults

struct FaultCase {
  const char* name;
  nlohmann::json fault;
  bool answered;          // the first command's write-back arrives at once
  // In the Patch case the 9 comes from overwriting byte 6 of the answer, where the return code
  // starts. Cases without an answer have 0 here, which is not compared.
  std::uint16_t retval;
  // An earlier command has already moved the head to 1. So 1 means the caught command is still
  // pending, 2 that it was consumed, and 8 a head past both commands placed.
  std::uint32_t head;     // the send head after the first command
};

class NorlFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(NorlFaults, CatchTheNamedOpcodeOnTheNamedSetOnly) {
  const FaultCase& c = GetParam();
  nlohmann::json fault = c.fault;
  // Opcode and channel are added here so that every kind of fault is tested with the same filter.
  fault["opcode"] = 1;
  fault["channel"] = "tools";
  NorlBench bench({{"faults", {fault}}});
  bench.Bring(kNorlToolsSet);
  bench.Bring(kNorlPfSet);
  // Another opcode on the set, and the opcode on another set, pass untouched.
  EXPECT_EQ(bench.Send(kNorlToolsSet, Desc(0x0003)).retval(), 0);
  EXPECT_EQ(bench.Send(kNorlPfSet, Desc(0x0001)).retval(), 0);
  const NorlRingRegisters& q = kNorlQueueSetRegisters[kNorlToolsSet].send;
  const Desc back = bench.Send(kNorlToolsSet, Desc(0x0001));
  // Both low flag bits set mark a descriptor the firmware has written back.
  EXPECT_EQ((back.flags() & 0x3) == 0x3, c.answered);
  EXPECT_EQ(bench.Reg(q.head), c.head);
  if (c.answered) {
    EXPECT_EQ(back.retval(), c.retval);
  }
  // The rule caught one command: after the driver restarts the ring the next is answered.
  advance_ns(10'000'000);
  // The 10 ms before this outlast the 5 ms of the Delay case, so no late answer is due once the
  // ring restarts. The head begins at 0 again, and one command brings it to 1.
  bench.ResumeSend(kNorlToolsSet);
  EXPECT_EQ(bench.Send(kNorlToolsSet, Desc(0x0001)).retval(), 0);
  EXPECT_EQ(bench.Reg(q.head), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NorlFaults,
    ::testing::Values(FaultCase{"NoAnswer", {{"kind", "no_answer"}}, false, 0, 1},
                      FaultCase{"ReturnCode", {{"kind", "return_code"}, {"code", "0x1234"}}, true, 0x1234, 2},
                      FaultCase{"Patch", {{"kind", "patch"}, {"bytes", {{"6", 9}}}}, true, 9, 2},
                      FaultCase{"Delay", {{"kind", "delay"}, {"delay_ns", 5'000'000}}, false, 0, 1},
                      FaultCase{"HeadBeyond", {{"kind", "head_beyond"}}, true, 0, 8}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

TEST(NorlFaultRules, SkipCountAndDelayedWriteBacks) {
  NorlBench bench({{"faults",
                    {{{"kind", "return_code"}, {"opcode", 1}, {"skip", 1}, {"count", 2}, {"code", 8}},
                     {{"kind", "delay"}, {"opcode", 1}, {"channel", "pf"}, {"count", 0}, {"delay_ns", 1'000'000}}}}});
  bench.Bring(kNorlToolsSet);
  std::vector<std::uint16_t> codes;
  // The first rule lets one command pass and catches the next two, giving 0, 8, 8, 0. That uses it
  // up before the PF set sends anything, so the PF commands below meet just the delay.
  for (int i = 0; i < 4; ++i) codes.push_back(bench.Send(kNorlToolsSet, Desc(0x0001)).retval());
  EXPECT_EQ(codes, (std::vector<std::uint16_t>{0, 8, 8, 0}));
  // Every PF command is answered a millisecond late; the ring holds its
  // place meanwhile and later commands follow in order.
  bench.Bring(kNorlPfSet);
  const NorlRingRegisters& q = kNorlQueueSetRegisters[kNorlPfSet].send;
  bench.Place(kNorlPfSet, Desc(0x0001));
  bench.Place(kNorlPfSet, Desc(0x0001));
  // One doorbell announces both commands, so the delays are seen to run one after the other.
  bench.Doorbell(kNorlPfSet);
  EXPECT_EQ(bench.Reg(q.head), 0u);
  advance_ns(1'000'000);
  EXPECT_EQ(bench.Reg(q.head), 1u);
  // The second command's millisecond starts when the first is finished, not at the doorbell, so it
  // is answered after 2 ms in all.
  EXPECT_EQ(bench.SlotDescriptor(kNorlPfSet, 1).flags() & 0x3, 0);
  advance_ns(1'000'000);
  EXPECT_EQ(bench.Reg(q.head), 2u);
  EXPECT_EQ(bench.SlotDescriptor(kNorlPfSet, 1).flags() & 0x3, 0x3);
}

TEST(NorlFaultRules, RandomAnswersAreSeededAndStayInsideTheBuffer) {
  // Each run has a fresh bench, so the seed is the one input that differs. The result goes out
  // through a pointer because ASSERT_EQ needs a function that returns void.
  auto run = [](std::uint64_t seed, std::vector<std::uint8_t>* answer) {
    NorlBench bench({{"faults", {{{"kind", "random"}, {"opcode", "0x000B"}, {"count", 0}, {"seed", seed}}}}});
    bench.Bring(kNorlToolsSet);
    Ring& r = bench.send_ring(kNorlToolsSet);
    // The whole buffer is marked, so a write past the 100 bytes announced below would show.
    std::fill_n(r.buffers[0], 4096, std::uint8_t{0xEE});
    Desc d(0x000B);
    d.set16(0, 0x3000).set16(4, 100);
    // The buffer's physical address goes in high half first, at bytes 24-27, with the low half in
    // 28-31. Send gets no buffer of its own here, so the test can inspect the full 4096 bytes.
    d.set32(24, static_cast<std::uint32_t>(r.buffer_physical[0] >> 32)).set32(28, static_cast<std::uint32_t>(r.buffer_physical[0]));
    const Desc back = bench.Send(kNorlToolsSet, d);
    // The first four bytes, flags and opcode, are left out of the comparison between runs; the
    // opcode is checked on its own and must survive the random fill.
    answer->assign(back.b + 4, back.b + 32);
    answer->insert(answer->end(), r.buffers[0], r.buffers[0] + 100);
    // Random bytes, but never past the 100 bytes the command's buffer holds.
    EXPECT_EQ(back.opcode(), 0x000B);
    for (std::size_t i = 100; i < 4096; ++i) ASSERT_EQ(r.buffers[0][i], 0xEE) << i;
  };
  std::vector<std::uint8_t> a, b, c;
  run(7, &a);
  run(7, &b);
  run(8, &c);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
}

}  // namespace
}  // namespace sim::norltest
