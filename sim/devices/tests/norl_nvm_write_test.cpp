// NVM writes of the simulated 100G controller: module erase and NOR page
// programs of the inactive copies with their completion events, bank
// switching activation and rollback, the EMP reset that starts the new image,
// power loss part-way, the write faults, direct SPI access, and the builder's
// preserved fields and newer image.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "sim/devices/tests/norl_bench.h"

namespace sim::norltest {
namespace {

// The NVM command helpers below send on this queue set and Events drains the same one;
// PendingCapability asks on the PF set instead, which is why Hold brings up both.
constexpr int kTools = kNorlToolsSet;
// The default image: netlist (pointer word 0x46) of 0x20 pages, first copy
// at 0x2A0000 active, second at 0x2C0000; the NVM module's second copy at 0x120000.
constexpr std::uint16_t kNetlist = 0x46;
// Counted in 4096-byte pages: 0x20 pages are 0x20000 bytes, so the second copy at 0x2C0000 starts
// right where the first one ends.
constexpr std::uint16_t kNetlistPages = 0x20;
constexpr std::uint32_t kNetlistActive = 0x2A0000;
constexpr std::uint32_t kNetlistInactive = 0x2C0000;
constexpr std::uint16_t kNvmModule = 0x42;

// Reads the flash through the model rather than by an NVM command, so it needs no hold and takes
// no part in the fault counts. The offset is absolute in the image, whereas Update takes one
// relative to its module.
std::vector<std::uint8_t> Flash(NorlBench& b, std::uint64_t offset, std::size_t count) {
  std::vector<std::uint8_t> out(count);
  b.model().nvm().ReadFlash(offset, out);
  return out;
}

// The bytes the shared factory image has at an absolute offset, used as the expected value
// wherever a test shows that flash was left alone. The range is not checked, so offset + count
// must stay inside the image.
std::vector<std::uint8_t> Factory(std::uint64_t offset, std::size_t count) {
  const std::vector<std::uint8_t>& image = NorlTestImage::Get().bytes();
  return {image.begin() + static_cast<std::ptrdiff_t>(offset), image.begin() + static_cast<std::ptrdiff_t>(offset + count)};
}

// Resource 1 with access 2 is the write hold; WritesNeedTheWriteHold takes access 1 to get read
// access. The ASSERT needs a void function and returns from Hold alone, so the calling test goes
// on after a failure here. A test has to call this again after an EMP reset, which drops the
// holder and the tools queue.
void Hold(NorlBench& b) {
  b.Bring(kTools);
  b.Bring(kNorlPfSet);
  ASSERT_EQ(b.Acquire(kTools, 1, 2).retval(), 0);
}

// Returns the immediate answer; the completion comes later as an event with the same opcode. The
// length goes into a 16-bit field, so data must stay below 65536 bytes. No module offset is added
// here: the command carries the module's pointer word and an offset within that module.
Desc Update(NorlBench& b, std::uint16_t module, std::uint32_t offset, const std::vector<std::uint8_t>& data,
            bool last = false) {
  return b.Nvm(kTools, 0x0703, module, offset, static_cast<std::uint16_t>(data.size()), last, false, data.data());
}
// The length is in pages and has to equal the module's size word, here kNetlistPages for the
// netlist. A good answer means that the erase was accepted, and its outcome is in the event.
Desc Erase(NorlBench& b, std::uint16_t module, std::uint16_t length) {
  return b.Send(kTools, Desc(0x0702).set16(20, module).set16(22, length));
}
// As the tests use the flags: 0x08 selects the NVM module, 0x10 the Option ROM, 0x20 the netlist,
// 0x40 rolls back, and 0 commits the working Shadow RAM without switching a module.
Desc Activate(NorlBench& b, std::uint8_t flags) { return b.Send(kTools, Desc(0x0707).set8(19, flags)); }

// Takes events until the queue is empty, so a second call returns just what arrived since the
// first. It must not be used with unrelated_flood, where each event taken is followed by another
// and the loop would not end.
std::vector<Desc> Events(NorlBench& b) {
  std::vector<Desc> out;
  Desc e(0);
  while (b.TakeEvent(kTools, &e)) out.push_back(e);
  return out;
}

// Lists the capabilities on the PF set and returns the value of number 73, the activations waiting
// for a reset. Its bits are the activation flags shifted right by three: 0x08 | 0x10 reads back as
// 3 and 0x20 as 4. If the entry is absent the test fails and the result is all ones, which matches
// no expected value.
std::uint32_t PendingCapability(NorlBench& b) {
  std::vector<std::uint8_t> caps(32 * 32);
  const Desc d = b.Send(kNorlPfSet, Desc(0x000B), nullptr, static_cast<std::uint16_t>(caps.size()), caps.data(), false);
  EXPECT_EQ(d.retval(), 0);
  // Each record is 32 bytes with its number in the first word and its value at byte 4. The second
  // bound keeps the walk inside the buffer should the answer count more than 32 records.
  for (std::uint32_t i = 0; i < d.u32(20) && i < 32; ++i)
    if (Le16(&caps[32 * i]) == 73) return Le32(&caps[32 * i + 4]);
  ADD_FAILURE() << "no capability 73";
  return 0xFFFFFFFF;
}

// Word 0 of a bank as it stands in the flash. Bits 0xC0 mark validity, with 0x40 for a valid bank,
// and bits 0x38 select the second copy of each module: 0x08 Option ROM, 0x10 netlist, 0x20 NVM
// module.
std::uint16_t ControlWord(NorlBench& b, std::uint32_t bank) { return Le16(Flash(b, bank, 2).data()); }

// Sums a bank as it lies in the flash, its checksum word included, so a consistent bank gives
// 0xBABA. This checks what a reload would find, not the working Shadow RAM.
std::uint16_t BankVerifySum(NorlBench& b, std::uint32_t bank) {
  const std::vector<std::uint8_t> bytes = Flash(b, bank, kNorlBankBytes);
  std::vector<std::uint16_t> words(kNorlBankBytes / 2);
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = Le16(&bytes[2 * i]);
  return NorlShadowRamVerifySum(words);
}

TEST(NorlNvmWrite, EraseAndNorProgramsReachOnlyTheInactiveCopyAndReportByEvent) {
  NorlBench b;
  Hold(b);
  EXPECT_EQ(Erase(b, kNetlist, kNetlistPages - 1).retval(), kNorlRcInvalid);  // length is the size word
  EXPECT_EQ(Erase(b, 0x48, 1).retval(), kNorlRcNoElement);
  ASSERT_EQ(Erase(b, kNetlist, kNetlistPages).retval(), 0);
  // The 32 sectors take 32 ms, so the event has to be absent at 31 ms and present at 33 ms.
  advance_ns(31'000'000);  // 32 sectors at 1 ms
  EXPECT_TRUE(Events(b).empty()) << "the erase is still going on";
  advance_ns(2'000'000);
  std::vector<Desc> events = Events(b);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].opcode(), 0x0702);
  EXPECT_EQ(events[0].retval(), 0);
  EXPECT_EQ(events[0].u16(20), kNetlist);
  EXPECT_EQ(Flash(b, kNetlistInactive, kNetlistPages * 4096u), std::vector<std::uint8_t>(kNetlistPages * 4096u, 0xFF));
  EXPECT_EQ(Flash(b, kNetlistActive, kNetlistPages * 4096u), Factory(kNetlistActive, kNetlistPages * 4096u));

  const std::vector<std::uint8_t> first(16, 0xF3);
  const Desc answer = Update(b, kNetlist, 0x11000, first);
  EXPECT_EQ(answer.retval(), 0);
  // A page reports somewhere between 1 ms and 2.5 ms after its command, which is why other tests
  // wait 3 ms for one page.
  advance_ns(1'000'000);
  EXPECT_TRUE(Events(b).empty());
  advance_ns(1'500'000);
  events = Events(b);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].opcode(), 0x0703);
  // The offset is split over a 16-bit field and an 8-bit field above it: 0x11000 arrives as 0x1000
  // and 0x01.
  EXPECT_EQ(events[0].u16(16) | events[0].u8(18) << 16, 0x11000);
  EXPECT_EQ(events[0].u16(20), kNetlist);
  EXPECT_EQ(events[0].u16(22), 16);
  EXPECT_EQ(events[0].retval(), 0);
  EXPECT_EQ(Flash(b, kNetlistInactive + 0x11000, 16), first);
  // Bits only clear: 0xF3 & 0x3C.
  Update(b, kNetlist, 0x11000, std::vector<std::uint8_t>(16, 0x3C));
  // Read without letting time pass for the page: the data is in the flash once the command is
  // answered, and just the event is delayed. In bits, 11110011 & 00111100 = 00110000, which is
  // 0x30.
  EXPECT_EQ(Flash(b, kNetlistInactive + 0x11000, 16), std::vector<std::uint8_t>(16, 0x30));
  EXPECT_EQ(Flash(b, kNetlistInactive + 0x11010, 1)[0], 0xFF);
  // A page past the module's end is refused and writes nothing.
  EXPECT_EQ(Update(b, kNetlist, kNetlistPages * 4096u - 8, std::vector<std::uint8_t>(16, 0)).retval(), kNorlRcRange);
  // The refused write would have started at 0x1FFF8 and ended at 0x20008, eight bytes past the
  // module. The eight bytes that do lie inside must stay erased too, so the range is checked
  // before anything is programmed.
  EXPECT_EQ(Flash(b, kNetlistInactive + kNetlistPages * 4096u - 8, 8), std::vector<std::uint8_t>(8, 0xFF));
}

TEST(NorlNvmWrite, WritesNeedTheWriteHold) {
  NorlBench b;
  b.Bring(kTools);
  // Access 1 is enough to be a holder of the resource, so the refusals below come from the kind of
  // access and not from a missing acquire.
  ASSERT_EQ(b.Acquire(kTools, 1, 1).retval(), 0);  // read access only
  EXPECT_EQ(Erase(b, kNetlist, kNetlistPages).retval(), kNorlRcNotHeld);
  EXPECT_EQ(Update(b, kNetlist, 0, {0}).retval(), kNorlRcNotHeld);
  EXPECT_EQ(Activate(b, 0x20).retval(), kNorlRcNotHeld);
  EXPECT_EQ(b.Send(kTools, Desc(0x0709)).retval(), kNorlRcNotHeld);
  EXPECT_EQ(Flash(b, kNetlistInactive, 4096), Factory(kNetlistInactive, 4096));
}

struct LastPageCase {
  const char* name;
  std::uint16_t module;
  bool last;
  bool reboot;
  // Expected bit 0 of byte 19, in the answer and again in the event. For the NVM module it is set
  // when the page is marked last and reboot_required is true; for the netlist the last mark comes
  // back as sent, whatever reboot_required says.
  std::uint8_t bit0;
};
class NorlLastPage : public ::testing::TestWithParam<LastPageCase> {};

TEST_P(NorlLastPage, TheNvmModulesLastPageSaysWhichResetStartsIt) {
  const LastPageCase& c = GetParam();
  // The setting decides what the NVM module's last page reports: true asks for a reset by the
  // firmware, false for a power cycle.
  NorlBench b(nlohmann::json{{"nvm_writes", {{"reboot_required", c.reboot}}}});
  Hold(b);
  const Desc answer = Update(b, c.module, 0x2000, std::vector<std::uint8_t>(4, 0), c.last);
  ASSERT_EQ(answer.retval(), 0);
  EXPECT_EQ(answer.u8(19) & 1, c.bit0);
  advance_ns(3'000'000);
  const std::vector<Desc> events = Events(b);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].u8(19) & 1, c.bit0);
}

INSTANTIATE_TEST_SUITE_P(Cases, NorlLastPage,
                         ::testing::Values(LastPageCase{"NvmLastReboot", kNvmModule, true, true, 1},
                                           LastPageCase{"NvmLastPowerCycle", kNvmModule, true, false, 0},
                                           LastPageCase{"NvmNotLast", kNvmModule, false, true, 0},
                                           LastPageCase{"OtherModuleEchoed", kNetlist, true, false, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NorlNvmWrite, ActivationSwitchesBanksAndTheEmpResetStartsTheNewCopy) {
  NorlBench b;
  Hold(b);
  const std::vector<std::uint8_t> fresh(32, 0x5A);
  Erase(b, kNetlist, kNetlistPages);
  advance_ns(40'000'000);
  Update(b, kNetlist, 0x1000, fresh);
  advance_ns(3'000'000);
  // Drops the events of the erase and the page, so that the single event expected after the
  // activation can be no other.
  Events(b);
  EXPECT_EQ(PendingCapability(b), 0u);

  ASSERT_EQ(Activate(b, 0x20).retval(), 0);  // the netlist
  // Bank B holds the new Shadow RAM, valid, with the netlist's bank bit; bank A is marked 00.
  EXPECT_EQ(ControlWord(b, kNorlBankBOffset) & 0xF8, 0x50);
  EXPECT_EQ(ControlWord(b, 0) & 0xC0, 0x00);
  EXPECT_EQ(BankVerifySum(b, kNorlBankBOffset), 0xBABA);
  EXPECT_EQ(PendingCapability(b), 4u);
  advance_ns(31'000'000);
  std::vector<Desc> events = Events(b);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].opcode(), 0x0707);
  EXPECT_EQ(events[0].u8(19), 0x20);
  // The running firmware still reads the old copy.
  std::vector<std::uint8_t> read(32);
  // The activation changes which copy the flash names, but the firmware keeps the selection it
  // started with until a reset. The new bytes at 0x1000 must therefore not show up yet.
  ASSERT_EQ(b.Nvm(kTools, 0x0701, kNetlist, 0x1000, 32, true, false, nullptr, read.data()).retval(), 0);
  EXPECT_EQ(read, Factory(kNetlistActive + 0x1000, 32));

  ASSERT_EQ(b.Send(kTools, Desc(0x0709)).retval(), 0);
  // Long enough for the reset to have begun and too short for it to have finished. The checks
  // below look at the state in between, with the command window off and nothing held.
  advance_ns(2'000'000);
  EXPECT_EQ(b.Reg(kNorlRegResetStatus) & 3, 3u);
  EXPECT_EQ(b.Reg(kNorlWindowEnable) & 1, 0u);
  EXPECT_EQ(b.model().firmware().resource_holder(1), -1) << "holders are dropped";
  EXPECT_EQ(b.Reg(kNorlQueueSetRegisters[kTools].send.length), 0u) << "the tools queue is dropped";
  advance_ns(600'000'000);
  EXPECT_EQ(b.Reg(kNorlRegResetStatus) & 3, 0u);
  EXPECT_EQ(b.Reg(kNorlWindowEnable) & 1, 1u);
  // The queues and the hold went with the reset, so both have to be set up again before the NVM
  // can be read.
  Hold(b);
  ASSERT_EQ(b.Nvm(kTools, 0x0701, kNetlist, 0x1000, 32, true, false, nullptr, read.data()).retval(), 0);
  EXPECT_EQ(read, fresh);
  // Nothing is pending any more, because the running firmware and the flash now name the same copy
  // and bank.
  EXPECT_EQ(PendingCapability(b), 0u);
  EXPECT_EQ(b.model().nvm().active_bank(), 1);
}

TEST(NorlNvmWrite, OnRevisionZeroTheFirmwareAnEmpResetStartsReportsReady) {
  // The second argument is the controller revision. On revision 0 the window's enable bit is clear
  // from the start, so its being set at the end can come only from the firmware that the reset
  // started.
  NorlBench b(nlohmann::json::object(), 0);
  Hold(b);
  EXPECT_EQ(b.Reg(kNorlWindowEnable) & 1, 0u) << "no window on revision 0";
  ASSERT_EQ(b.Send(kTools, Desc(0x0709)).retval(), 0);
  advance_ns(0'500'000);
  EXPECT_EQ(b.Reg(kNorlRegResetStatus) & 3, 0u) << "the reset follows the answer";
  advance_ns(1'000'000);
  EXPECT_EQ(b.Reg(kNorlRegResetStatus) & 3, 3u);
  EXPECT_EQ(b.Reg(kNorlWindowEnable) & 1, 0u);
  // The reset status clears before the enable bit is set. Code that waits for the reset alone
  // would go on while the firmware is still loading, so the two moments are checked apart.
  advance_ns(515'000'000);
  EXPECT_EQ(b.Reg(kNorlRegResetStatus) & 3, 0u);
  EXPECT_EQ(b.Reg(kNorlWindowEnable) & 1, 0u) << "the firmware is still loading";
  advance_ns(10'000'000);
  EXPECT_EQ(b.Reg(kNorlWindowEnable) & 1, 1u);
}

TEST(NorlNvmWrite, RollbackAndCommit) {
  NorlBench b;
  Hold(b);
  // Two modules in one activation: 0x08 | 0x10 shows as 1 | 2 = 3 in the pending capability.
  ASSERT_EQ(Activate(b, 0x08 | 0x10).retval(), 0);  // NVM and Option ROM
  EXPECT_EQ(PendingCapability(b), 3u);
  ASSERT_EQ(Activate(b, 0x40).retval(), 0);  // rollback
  EXPECT_EQ(PendingCapability(b), 0u);
  EXPECT_EQ(b.model().nvm().FlashValidBank(), 0);
  // After the rollback bank A is valid again and its word 0 selects no second copy, just as in the
  // factory image.
  EXPECT_EQ(ControlWord(b, 0) & 0x38, 0);
  // A commit (no flags) carries a Shadow RAM update into the flash.
  ASSERT_EQ(b.Nvm(kTools, 0x0703, 0, 2 * 0x2D, 2, false, false, std::array<std::uint8_t, 2>{0x34, 0x12}.data())
                .retval(),
            0);
  // The order is word 0x2D first, then this checksum command, then the commit. The bank that
  // results must hold the new word and still sum to 0xBABA.
  ASSERT_EQ(b.Send(kTools, Desc(0x0706).set8(16, 2)).retval(), 0);
  ASSERT_EQ(Activate(b, 0).retval(), 0);
  EXPECT_EQ(b.model().nvm().FlashValidBank(), 1);
  // Word 0x2D lies at byte 0x5A of the bank. The bytes 0x34, 0x12 are stored low byte first and
  // read back as 0x1234.
  EXPECT_EQ(Le16(Flash(b, kNorlBankBOffset + 2 * 0x2D, 2).data()), 0x1234);
  EXPECT_EQ(BankVerifySum(b, kNorlBankBOffset), 0xBABA);
  // The commit moved to another bank without changing any module's copy, so no reset is asked for.
  EXPECT_EQ(PendingCapability(b), 0u);
}

// A Shadow RAM update marked last ends the sequence: the working Shadow RAM
// (the words written before it included) goes into the other bank, which
// becomes the valid one, as a commit by write-activate does, and the event
// comes once the bank is written. An update not marked last stays in the
// working copy; a failed completion, a lost power or no valid bank to start
// from commit nothing.
struct LastCase {
  const char* name;
  // The bench's configuration for the case, with at most one fault in nvm_writes that is meant to
  // hit the second update or the commit that follows it.
  nlohmann::json description;
  bool last;
  // Not looked at when answered is false, since a command cut off by a power loss has no return
  // value to compare.
  std::uint16_t retval;    // of the update
  bool committed;          // bank B valid with the new words after a reload
  bool answered;           // the update got an answer
};
class NorlShadowRamLast : public ::testing::TestWithParam<LastCase> {};

TEST_P(NorlShadowRamLast, CommitsTheWorkingShadowRamIntoTheOtherBank) {
  const LastCase& c = GetParam();
  NorlBench b(c.description);
  Hold(b);
  // Taken before the first write, as the value word 0x2D must have again after the reload if
  // nothing was committed.
  const std::uint16_t old_etrack = b.model().nvm().Word(0x2D);
  ASSERT_EQ(b.Nvm(kTools, 0x0703, 0, 2 * 0x2D, 2, false, false, std::array<std::uint8_t, 2>{0x34, 0x12}.data())
                .retval(),
            0);
  ASSERT_EQ(b.Send(kTools, Desc(0x0706).set8(16, 2)).retval(), 0);
  // The second update writes word 0x300 with the value it already has, so the checksum set just
  // before stays right and the last mark is what the case turns on.
  const std::array<std::uint8_t, 2> same{static_cast<std::uint8_t>(b.model().nvm().Word(0x300)),
                                         static_cast<std::uint8_t>(b.model().nvm().Word(0x300) >> 8)};
  Events(b);
  // This is the test's second 0x0703 command. The cases count on that: fail_updates {2} and nth 2
  // strike here and leave the update of word 0x2D alone. A further update before this line would
  // shift them.
  const Desc answer = b.Nvm(kTools, 0x0703, 0, 2 * 0x300, 2, c.last, false, same.data());
  // Bit 0 of the flags tells whether the descriptor was completed. After a power loss it stays
  // clear.
  EXPECT_EQ((answer.flags() & 1) != 0, c.answered);
  if (c.answered) EXPECT_EQ(answer.retval(), c.retval);
  if (c.answered && c.retval == 0) {
    advance_ns(29'000'000);
    // The two kinds of update expect opposite things here. One marked last must still be silent,
    // while a plain one has reported by now; this call takes that event, so none is left for the
    // count below.
    EXPECT_EQ(Events(b).empty(), c.last) << "the commit's event waits for the bank";
    advance_ns(2'000'000);
    const std::vector<Desc> events = Events(b);
    EXPECT_EQ(events.size(), c.last ? 1u : 0u);
    if (!events.empty()) {
      EXPECT_EQ(events[0].opcode(), 0x0703);
      // The last mark comes back in the event even when its return value is a failure, so the case
      // LastEventFails passes here too.
      EXPECT_EQ(events[0].u8(19) & 1, 1);
    }
  }
  // The reload starts again from the flash and discards the working Shadow RAM. An update that was
  // not committed is lost at this point, which is what tells NotLast from Last.
  b.Reload();
  NorlNvm& nvm = b.model().nvm();
  ASSERT_GE(nvm.FlashValidBank(), 0) << "exactly one bank is valid";
  EXPECT_EQ(nvm.FlashValidBank(), c.committed ? 1 : 0);
  EXPECT_EQ(NorlShadowRamVerifySum(nvm.shadow_ram()), 0xBABA);
  EXPECT_EQ(nvm.Word(0x2D), c.committed ? 0x1234 : old_etrack);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NorlShadowRamLast,
    ::testing::Values(
        LastCase{"Last", nlohmann::json::object(), true, 0, true, true},
        LastCase{"NotLast", nlohmann::json::object(), false, 0, false, true},
        LastCase{"LastWithoutWriteActivate", {{"nvm_writes", {{"activate_not_implemented", true}}}}, true, 0, true, true},
        LastCase{"LastRefused", {{"nvm_writes", {{"fail_updates", {2}}, {"fail_code", 5}}}}, true, 5, false, true},
        LastCase{"LastEventFails",
                 {{"nvm_writes", {{"event_faults", {{{"kind", "return_code"}, {"opcode", "0x0703"}, {"nth", 2}}}}}}},
                 true, 0, false, true},
        LastCase{"PowerLostAtTheBankErase", {{"nvm_writes", {{"power_loss", {{"step", "activation"}, {"at", 1}}}}}},
                 true, 0, false, false},
        LastCase{"PowerLostAtTheMarkSwitch", {{"nvm_writes", {{"power_loss", {{"step", "activation"}, {"at", 33}}}}}},
                 true, 0, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NorlShadowRamLast, WithoutAValidBankNothingIsTakenOrCommitted) {
  // The image is built with no usable bank, so FlashValidBank is negative. Only the marked update
  // depends on that: it is refused and word 0x300 keeps its value, while the plain one below
  // reaches the working copy.
  NorlBench b({{"image", {{"valid_bank", 3}}}}, 1, /*prebuilt=*/false);
  Hold(b);
  const std::uint16_t before = b.model().nvm().Word(0x300);
  const std::array<std::uint8_t, 2> data{0x11, 0x22};
  EXPECT_EQ(b.Nvm(kTools, 0x0703, 0, 2 * 0x300, 2, true, false, data.data()).retval(), kNorlRcInvalid);
  EXPECT_EQ(b.model().nvm().Word(0x300), before);
  EXPECT_LT(b.model().nvm().FlashValidBank(), 0);
  EXPECT_EQ(b.Nvm(kTools, 0x0703, 0, 2 * 0x300, 2, false, false, data.data()).retval(), 0);
  EXPECT_EQ(b.model().nvm().Word(0x300), 0x2211);
}

// Power lost at one step of a write, erase and activation of the netlist:
// the struck command is never answered, and after a reload exactly one bank
// is valid, its checksum holds and the copy it names is whole.
struct PowerCase {
  const char* name;
  const char* step;
  // Counts from 1 within the named step. Sector 32 is the last of the netlist's 0x20 pages, and
  // activation 33 is the switch of the bank marks.
  std::uint32_t at;
  bool switched;  // the activation got through
};
class NorlPowerLoss : public ::testing::TestWithParam<PowerCase> {};

TEST_P(NorlPowerLoss, LeavesExactlyOneValidBankAfterReload) {
  const PowerCase& c = GetParam();
  NorlBench b(nlohmann::json{{"nvm_writes", {{"power_loss", {{"step", c.step}, {"at", c.at}}}}}});
  Hold(b);
  // Cleared by the first command without an answer and not set again. The later commands are then
  // skipped, as a tool that lost its device could not send them.
  bool answered = true;
  auto run = [&](const Desc& d) {
    if (answered && (d.flags() & 1) == 0) answered = false;
  };
  run(Erase(b, kNetlist, kNetlistPages));
  advance_ns(40'000'000);
  // Two full pages, so that a loss at page 2 finds the first one written. The rest of the netlist
  // stays erased.
  for (std::uint32_t page = 0; page < 2 && answered; ++page) run(Update(b, kNetlist, page * 4096, std::vector<std::uint8_t>(4096, 0x11)));
  advance_ns(5'000'000);
  if (answered) run(Activate(b, 0x20));
  // Each case that loses power must show it as a missing answer to one of the commands, and the
  // case that is not struck must have all of them answered.
  EXPECT_EQ(answered, c.switched);
  EXPECT_EQ(b.model().powered(), c.switched);
  if (!c.switched) {
    // Nothing answers any more, not even a version query.
    EXPECT_EQ(b.Send(kTools, Desc(0x0001)).flags() & 1, 0);
  }
  b.Reload();
  NorlNvm& nvm = b.model().nvm();
  ASSERT_GE(nvm.FlashValidBank(), 0) << "exactly one bank is valid";
  EXPECT_EQ(nvm.active_bank(), nvm.FlashValidBank());
  EXPECT_EQ(NorlShadowRamVerifySum(nvm.shadow_ram()), 0xBABA);
  // Bit 0x10 of the loaded Shadow RAM's word 0 selects the netlist's second copy. The bank marks
  // and this bit have to agree: an interrupted run leads back to the first copy, a finished one to
  // the second.
  const bool second = (nvm.Word(0) & 0x10) != 0;
  EXPECT_EQ(second, c.switched);
  const std::uint32_t active = second ? kNetlistInactive : kNetlistActive;
  if (c.switched)
    EXPECT_EQ(Flash(b, active, 8192), std::vector<std::uint8_t>(8192, 0x11));
  else
    EXPECT_EQ(Flash(b, active, kNetlistPages * 4096u), Factory(kNetlistActive, kNetlistPages * 4096u));
}

// An activation has 33 counted steps, from the first erase to the mark switch at 33. A loss set
// for step 34 therefore never strikes, and that run must go through.
INSTANTIATE_TEST_SUITE_P(Steps, NorlPowerLoss,
                         ::testing::Values(PowerCase{"FirstSector", "sector", 1, false},
                                           PowerCase{"LastSector", "sector", 32, false},
                                           PowerCase{"FirstPage", "page", 1, false},
                                           PowerCase{"SecondPage", "page", 2, false},
                                           PowerCase{"ActivationErase", "activation", 1, false},
                                           PowerCase{"ActivationProgram", "activation", 20, false},
                                           PowerCase{"ActivationLastProgram", "activation", 32, false},
                                           PowerCase{"ActivationSwitch", "activation", 33, false},
                                           PowerCase{"NeverStruck", "activation", 34, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NorlNvmFaults, FailedCommandsWriteNothing) {
  // The numbers are positions within each kind of command, counted from 1: the second update, the
  // first erase and the first activation fail, all with code 5. Repeating a failed command
  // therefore gets through.
  NorlBench b(nlohmann::json{{"nvm_writes", {{"fail_updates", {2}}, {"fail_erases", {1}}, {"fail_activates", {1}}, {"fail_code", 5}}}});
  Hold(b);
  EXPECT_EQ(Erase(b, kNetlist, kNetlistPages).retval(), 5);
  EXPECT_EQ(Flash(b, kNetlistInactive, 4096), Factory(kNetlistInactive, 4096));
  // The failed erase left factory data in the inactive copy. Zeros can still be programmed over
  // it, because clearing bits needs no erase.
  EXPECT_EQ(Update(b, kNetlist, 0, std::vector<std::uint8_t>(4, 0)).retval(), 0);
  EXPECT_EQ(Update(b, kNetlist, 4, std::vector<std::uint8_t>(4, 0)).retval(), 5);
  EXPECT_EQ(Update(b, kNetlist, 8, std::vector<std::uint8_t>(4, 0)).retval(), 0);
  EXPECT_NE(Flash(b, kNetlistInactive + 4, 4), std::vector<std::uint8_t>(4, 0));
  EXPECT_EQ(Flash(b, kNetlistInactive + 8, 4), std::vector<std::uint8_t>(4, 0));
  advance_ns(10'000'000);
  // Both events belong to the updates that succeeded; the refused erase has none either.
  EXPECT_EQ(Events(b).size(), 2u) << "no event for the failed update";
  EXPECT_EQ(Activate(b, 0x20).retval(), 5);
  EXPECT_EQ(b.model().nvm().FlashValidBank(), 0);
  EXPECT_EQ(Activate(b, 0x20).retval(), 0);
  EXPECT_EQ(b.model().nvm().FlashValidBank(), 1);
}

TEST(NorlNvmFaults, EventsWithAReturnValueMissingOrBehindOthers) {
  // Faults are counted per opcode, so the activation's nth is 1 although updates came before it.
  // With unrelated_events at 2, two 0x0607 events stand ahead of the awaited one, and a reader has
  // to look at the opcode instead of taking the first event.
  NorlBench b(nlohmann::json{{"nvm_writes",
                {{"event_faults",
                  {{{"kind", "return_code"}, {"opcode", "0x0703"}, {"nth", 1}, {"code", 7}},
                   {{"kind", "missing"}, {"opcode", "0x0703"}, {"nth", 2}},
                   {{"kind", "return_code"}, {"opcode", "0x0707"}, {"nth", 1}, {"code", 9}}}},
                 {"unrelated_events", 2}}}});
  Hold(b);
  // A failing page: accepted, not written, its event says so.
  EXPECT_EQ(Update(b, kNetlist, 0, std::vector<std::uint8_t>(4, 0)).retval(), 0);
  advance_ns(3'000'000);
  std::vector<Desc> events = Events(b);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].opcode(), 0x0607);
  EXPECT_EQ(events[1].opcode(), 0x0607);
  EXPECT_EQ(events[2].opcode(), 0x0703);
  EXPECT_EQ(events[2].retval(), 7);
  // An update whose event is going to fail is accepted with 0 but leaves the flash alone. The
  // event alone tells the caller that the page is missing.
  EXPECT_EQ(Flash(b, kNetlistInactive, 4), Factory(kNetlistInactive, 4));
  // A page whose event goes missing: written, only the unrelated ones come.
  EXPECT_EQ(Update(b, kNetlist, 4, std::vector<std::uint8_t>(4, 0)).retval(), 0);
  advance_ns(3'000'000);
  events = Events(b);
  // The two unrelated events still come, so a caller that waits for its own opcode needs a time
  // limit.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].opcode(), 0x0607);
  EXPECT_EQ(Flash(b, kNetlistInactive + 4, 4), std::vector<std::uint8_t>(4, 0));
  // A failing activation switches nothing.
  EXPECT_EQ(Activate(b, 0x20).retval(), 0);
  advance_ns(31'000'000);
  events = Events(b);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2].retval(), 9);
  // The answer was 0 and only the event carried code 9. Bank A is still the valid one, so the
  // answer alone does not show that an activation took effect.
  EXPECT_EQ(b.model().nvm().FlashValidBank(), 0);
}

// An erase whose completion is made to fail erases nothing and says so in
// its event; the next erase goes through.
TEST(NorlNvmFaults, AnEraseWhoseEventFailsErasesNothing) {
  NorlBench b(nlohmann::json{
      {"nvm_writes", {{"event_faults", {{{"kind", "return_code"}, {"opcode", "0x0702"}, {"nth", 1}, {"code", 7}}}}}}});
  Hold(b);
  ASSERT_EQ(Erase(b, kNetlist, kNetlistPages).retval(), 0);
  advance_ns(40'000'000);
  std::vector<Desc> events = Events(b);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].opcode(), 0x0702);
  EXPECT_EQ(events[0].retval(), 7);
  EXPECT_EQ(Flash(b, kNetlistInactive, 4096), Factory(kNetlistInactive, 4096));
  // The fault was set for the first erase, so this one goes through and the sectors read 0xFF.
  ASSERT_EQ(Erase(b, kNetlist, kNetlistPages).retval(), 0);
  advance_ns(40'000'000);
  events = Events(b);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].retval(), 0);
  EXPECT_EQ(Flash(b, kNetlistInactive, 4096), std::vector<std::uint8_t>(4096, 0xFF));
}

TEST(NorlNvmFaults, ActivationNotImplementedAndTheUnrelatedFlood) {
  NorlBench b(nlohmann::json{{"nvm_writes", {{"activate_not_implemented", true}, {"unrelated_flood", true}}}});
  Hold(b);
  EXPECT_EQ(Activate(b, 0x20).retval(), kNorlRcNotImplemented);
  EXPECT_EQ(b.model().nvm().FlashValidBank(), 0);
  // Whenever an event is taken another one is there.
  for (int i = 0; i < 5; ++i) {
    // Takes a fixed number of events one at a time, because Events would go on forever under the
    // flood.
    Desc e(0);
    ASSERT_TRUE(b.TakeEvent(kTools, &e));
    EXPECT_EQ(e.opcode(), 0x0607);
  }
}

// Without write-activate a module's page marked last takes the new copy
// into use: a committed bank with the module's bank bit switched; the pages
// before it switch nothing.
TEST(NorlNvmFaults, WithoutWriteActivateTheLastPageSwitchesTheCopy) {
  NorlBench b(nlohmann::json{{"nvm_writes", {{"activate_not_implemented", true}}}});
  Hold(b);
  ASSERT_EQ(Erase(b, kNetlist, kNetlistPages).retval(), 0);
  advance_ns(40'000'000);
  ASSERT_EQ(Update(b, kNetlist, 0, std::vector<std::uint8_t>(4096, 0x22)).retval(), 0);
  advance_ns(3'000'000);
  // Neither event was taken before, so both are counted here, and the checks after the last page
  // start from an empty queue.
  EXPECT_EQ(Events(b).size(), 2u);  // the erase and the first page
  EXPECT_EQ(b.model().nvm().FlashValidBank(), 0);
  ASSERT_EQ(Update(b, kNetlist, 4096, std::vector<std::uint8_t>(4096, 0x33), true).retval(), 0);
  // The page marked last switches the bank before its event is due, just as an activation does. In
  // this mode the pending copy is named without any 0x0707 command.
  EXPECT_EQ(b.model().nvm().FlashValidBank(), 1);
  EXPECT_EQ(ControlWord(b, kNorlBankBOffset) & 0x38, 0x10);
  EXPECT_EQ(BankVerifySum(b, kNorlBankBOffset), 0xBABA);
  // An activation reports within 31 ms. Here the page's own program time is added, so the event
  // falls between 31 ms and 33 ms.
  advance_ns(31'000'000);
  EXPECT_TRUE(Events(b).empty()) << "the event waits for the bank";
  advance_ns(2'000'000);
  EXPECT_EQ(Events(b).size(), 1u);
  b.Reload();
  std::vector<std::uint8_t> read(4);
  Hold(b);
  ASSERT_EQ(b.Nvm(kTools, 0x0701, kNetlist, 4096, 4, true, false, nullptr, read.data()).retval(), 0);
  // After the reload the read goes by the loaded Shadow RAM. Getting 0x33 from the second page
  // shows that it now names the copy just written.
  EXPECT_EQ(read, std::vector<std::uint8_t>(4, 0x33));
}

TEST(NorlNvmWindow, AnUpdateAnswersWhenItsPageIsWritten) {
  NorlBench b;
  b.Bring(kTools);
  // Takes the same write hold as Hold, but through the register window, so no queue command is
  // involved in the update.
  ASSERT_EQ(b.Window(Desc(0x0008).set16(16, 1).set16(18, 2)).retval(), 0);
  Desc d(0x0703);
  d.set16(16, 0x100).set16(20, kNetlist).set16(22, 8).set8(19, 1);
  const std::vector<std::uint8_t> data(8, 0);
  // Starts the command and returns without waiting, so the test can watch the pending bit. Over a
  // queue an update is answered at once and reports by event; over the window the answer itself
  // waits for the page.
  b.WindowStart(d, data.data(), 8);
  advance_ns(1'000'000);
  EXPECT_NE(b.Reg(kNorlWindowControl) & kNorlWindowPending, 0u);
  advance_ns(1'500'000);
  EXPECT_EQ(b.Reg(kNorlWindowControl) & kNorlWindowPending, 0u);
  EXPECT_EQ(b.WindowArea(kNorlWindowFirstArea).retval(), 0);
  EXPECT_EQ(Flash(b, kNetlistInactive + 0x100, 8), data);
  Desc e(0);
  EXPECT_FALSE(b.TakeEvent(kTools, &e)) << "the window raises no event";
}

TEST(NorlMacs, ManageMacReadWriteAndAlternateRam) {
  NorlBench b;
  b.Bring(kNorlPfSet);
  std::vector<std::uint8_t> records(8);
  Desc d = b.Send(kNorlPfSet, Desc(0x0107), nullptr, 8, records.data(), false);
  ASSERT_EQ(d.retval(), 0);
  EXPECT_NE(d.u16(16) & 0x10, 0);
  EXPECT_EQ(d.u8(20), 1);
  // PF 0's LAN address 02:1F:5A:64:00:00 as first-two-high / last-four-high.
  EXPECT_EQ(records, (std::vector<std::uint8_t>{0, 0, 0x1F, 0x02, 0x00, 0x00, 0x64, 0x5A}));
  // The address is given high byte first: 0x0A0B and then 0x0C0D0E0F stand for 0A:0B:0C:0D:0E:0F.
  // The record holds the same two numbers low byte first, hence 0B 0A and 0F 0E 0D 0C below.
  b.Send(kNorlPfSet, Desc(0x0108).set16(18, 0x0A0B).set32(20, 0x0C0D0E0F));
  b.Send(kNorlPfSet, Desc(0x0107), nullptr, 8, records.data(), false);
  EXPECT_EQ(b.model().firmware().lan_mac(0), (std::array<std::uint8_t, 6>{0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}));
  EXPECT_EQ(records, (std::vector<std::uint8_t>{0, 0, 0x0B, 0x0A, 0x0F, 0x0E, 0x0D, 0x0C}));
  // One record takes eight bytes, so a four-byte buffer is refused.
  EXPECT_EQ(b.Send(kNorlPfSet, Desc(0x0107), nullptr, 4, records.data(), false).retval(), kNorlRcNoMemory);
  // The first word holds four address bytes from the low end up: 0x645A1F02 is 02:1F:5A:64. The
  // next word continues with 00:02 in its low half and has bit 31 set. Both still show factory
  // values after the write above.
  EXPECT_EQ(b.model().firmware().alt_ram(64 * 2), 0x645A1F02u);
  EXPECT_EQ(b.model().firmware().alt_ram(64 * 2 + 1), 0x80000200u);
}

// ---------------------------------------------------------------------------
// Direct SPI access

struct Spi {
  // Held by reference, so the bench must outlive the helper. A Reload of the bench does not need a
  // new one.
  NorlBench& b;
  // Polls the busy bit in steps of 10 us, at most 100000 times, which makes 1 s of simulated time.
  // A timeout returns the result register just the same, so a caller that cares must look at the
  // busy bit. The results seen here are 0 for done, 0x40000000 for a size mismatch and 0x80000000
  // for refused or failed.
  std::uint32_t Wait() {
    for (int i = 0; i < 100000 && (b.Reg(kNorlSpiCommand) & 0x80000000u); ++i) advance_ns(10'000);
    return b.Reg(kNorlSpiResult);
  }
  // The default for dwords stands for count / 4; another value lets a test make the two sizes
  // disagree. For 64 bytes the command is 0x80000003 | 16 << 8 = 0x80001003. The address and count
  // have to be set before it, since writing the command starts the transfer.
  std::uint32_t Read(std::uint32_t offset, std::uint32_t count, std::vector<std::uint8_t>* out,
                     std::uint32_t dwords = 0xFFFF) {
    b.SetReg(kNorlSpiOperation, 0x11000);
    b.SetReg(kNorlSpiAddress, offset);
    b.SetReg(kNorlSpiCount, count);
    b.SetReg(kNorlSpiCommand, 0x80000003u | (dwords == 0xFFFF ? count / 4 : dwords) << 8);
    const std::uint32_t result = Wait();
    // Rounded up to whole dwords, because each read of the data register stores four bytes: a
    // count of 6 needs room for 8 and is cut back to 6 afterwards. The data register is read even
    // after a failure, so the caller has to check the result before using the bytes.
    out->assign((count + 3) & ~3u, 0);
    for (std::uint32_t i = 0; i < count; i += 4) SetLe32(&(*out)[i], b.Reg(kNorlSpiReadData));
    out->resize(count);
    return result;
  }
  // Fills the data FIFO before the command starts the transfer. The size must be a multiple of
  // four, as Le32 reads four bytes at each step. With wait false the return value is 0 and says
  // nothing about the outcome; call Wait for it.
  std::uint32_t Program(std::uint32_t offset, const std::vector<std::uint8_t>& data, bool wait = true) {
    b.SetReg(kNorlSpiOperation, 0x21000);
    b.SetReg(kNorlSpiAddress, offset);
    b.SetReg(kNorlSpiCount, static_cast<std::uint32_t>(data.size()));
    for (std::size_t i = 0; i < data.size(); i += 4) b.SetReg(kNorlSpiWriteData, Le32(&data[i]));
    b.SetReg(kNorlSpiCommand, 0xC0000003u);
    return wait ? Wait() : 0;
  }
  // Any offset inside a sector will do: 0x700010 erases the 4096 bytes from 0x700000.
  std::uint32_t EraseSector(std::uint32_t offset, bool wait = true) {
    b.SetReg(kNorlSpiOperation, 0x41000);
    b.SetReg(kNorlSpiAddress, offset);
    b.SetReg(kNorlSpiCount, 16);
    b.SetReg(kNorlSpiCommand, 0xC0000003u);
    return wait ? Wait() : 0;
  }
};

TEST(NorlSpi, RefusedWhileTheFirmwareProtectsTheFlash) {
  NorlBench b;
  Spi spi{b};
  std::vector<std::uint8_t> out;
  EXPECT_EQ(spi.Read(0x40, 64, &out), 0x80000000u);
  EXPECT_EQ(spi.EraseSector(0x700000), 0x80000000u);
  // Told to keep off the flash (PHY debug, full), the firmware lets it go.
  b.Bring(kNorlPfSet);
  ASSERT_EQ(b.Send(kNorlPfSet, Desc(0x0622).set8(19, 0x30)).retval(), 0);
  EXPECT_EQ(spi.Read(0x40, 64, &out), 0u);
  EXPECT_EQ(out, Factory(0x40, 64));
}

TEST(NorlSpi, TransfersWrapInTheirPageProgramAsNorAndTakeTheirTime) {
  // With flash_debug the flash is open from the start, so the test needs no 0x0622 command to be
  // let in.
  NorlBench b(nlohmann::json{{"flash_debug", true}});
  Spi spi{b};
  std::vector<std::uint8_t> out;
  EXPECT_EQ(spi.Read(0x40, 64, &out), 0u);
  EXPECT_EQ(out, Factory(0x40, 64));
  // Transfers stay within a 64-byte page. Starting at 0x20, the first 32 bytes come from 0x20 to
  // 0x3F and the other 32 from 0x00 to 0x1F.
  EXPECT_EQ(spi.Read(0x20, 64, &out), 0u);  // wraps at 0x40 back to 0x00
  std::vector<std::uint8_t> expected = Factory(0x20, 32);
  const std::vector<std::uint8_t> head = Factory(0x00, 32);
  expected.insert(expected.end(), head.begin(), head.end());
  EXPECT_EQ(out, expected);
  EXPECT_EQ(spi.Read(0x40, 8, &out, 1), 0x40000000u) << "count and dwords disagree";
  // Six bytes are not a whole number of dwords, so no dword count fits and the transfer is refused
  // as a mismatch.
  EXPECT_EQ(spi.Read(0x40, 6, &out, 1), 0x40000000u);

  // Program 8 bytes at 0x70003C: four at the page's end, four at its start.
  EXPECT_EQ(spi.Program(0x70003C, {1, 2, 3, 4, 5, 6, 7, 8}, false), 0u);
  EXPECT_NE(b.Reg(kNorlSpiCommand) & 0x80000000u, 0u);
  advance_ns(150'000);
  EXPECT_NE(b.Reg(kNorlSpiCommand) & 0x80000000u, 0u) << "busy for the program time";
  EXPECT_EQ(spi.Wait(), 0u);
  EXPECT_EQ(Flash(b, 0x70003C, 4), (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(Flash(b, 0x700000, 4), (std::vector<std::uint8_t>{5, 6, 7, 8}));
  EXPECT_EQ(Flash(b, 0x700040, 4), std::vector<std::uint8_t>(4, 0xFF));
  // The page holds 5, 6, 7, 8. Programming ANDs the new bytes in: 5 & 0xFA = 0, 0xFF leaves 6 and
  // 7 as they are, and 8 & 0x0F = 8.
  EXPECT_EQ(spi.Program(0x700000, {0xFA, 0xFF, 0xFF, 0x0F}), 0u);
  EXPECT_EQ(Flash(b, 0x700000, 4), (std::vector<std::uint8_t>{0, 6, 7, 8}));
  // A count the FIFO does not hold: size mismatch, nothing written.
  b.SetReg(kNorlSpiOperation, 0x21000);
  b.SetReg(kNorlSpiAddress, 0x700080);
  b.SetReg(kNorlSpiCount, 8);
  // One dword in the FIFO against a count of 8. The command must fail as a whole and not program
  // the four bytes it has.
  b.SetReg(kNorlSpiWriteData, 0);
  b.SetReg(kNorlSpiCommand, 0xC0000003u);
  EXPECT_EQ(spi.Wait(), 0x40000000u);
  EXPECT_EQ(Flash(b, 0x700080, 4), std::vector<std::uint8_t>(4, 0xFF));
  // Erase: the whole sector, for the erase time.
  spi.EraseSector(0x700010, false);
  advance_ns(20'000'000);
  EXPECT_NE(b.Reg(kNorlSpiCommand) & 0x80000000u, 0u);
  EXPECT_EQ(spi.Wait(), 0u);
  EXPECT_EQ(Flash(b, 0x700000, 4096), std::vector<std::uint8_t>(4096, 0xFF));
}

TEST(NorlSpi, InjectedErrors) {
  // The faults count transfers of every kind together: the first read passes, the program is
  // number 2, and the next two reads are numbers 3 and 4.
  NorlBench b(nlohmann::json{{"flash_debug", true},
               {"nvm_writes", {{"spi_faults", {{{"kind", "error"}, {"nth", 2}}, {{"kind", "mismatch"}, {"nth", 3}},
                                               {{"kind", "busy"}, {"nth", 4}}}}}}});
  Spi spi{b};
  std::vector<std::uint8_t> out;
  EXPECT_EQ(spi.Read(0, 4, &out), 0u);
  EXPECT_EQ(spi.Program(0x700000, {0, 0, 0, 0}), 0x80000000u);
  EXPECT_EQ(Flash(b, 0x700000, 4), std::vector<std::uint8_t>(4, 0xFF));
  EXPECT_EQ(spi.Read(0, 4, &out), 0x40000000u);
  spi.Read(0, 4, &out);  // gives up waiting after 1 s
  EXPECT_NE(b.Reg(kNorlSpiCommand) & 0x80000000u, 0u) << "stuck busy";
  // Wait has already let 1 s go by with the busy bit set. After another 1.1 s the controller is
  // free again and the fifth transfer succeeds.
  advance_ns(1'100'000'000);
  EXPECT_EQ(spi.Read(0, 4, &out), 0u);
}

TEST(NorlSpi, ABlankAdapterWrittenOverSpiComesUpProtected) {
  NorlBench b(nlohmann::json{{"factory_image", false}}, 1, false);
  EXPECT_TRUE(b.model().blank());
  EXPECT_EQ(b.Reg(kNorlRegFlashAccess) & 0x40, 0u);
  Spi spi{b};
  const std::vector<std::uint8_t> bank = Factory(0, kNorlBankBytes);
  // Written in 64-byte pieces from aligned offsets, because a longer transfer would wrap within
  // its page and overwrite its own start.
  for (std::uint32_t at = 0; at < kNorlBankBytes; at += 64) {
    std::vector<std::uint8_t> piece(bank.begin() + at, bank.begin() + at + 64);
    // Blank flash reads 0xFF already, so such pieces need no program. For the same reason no
    // sector is erased first.
    if (std::all_of(piece.begin(), piece.end(), [](std::uint8_t x) { return x == 0xFF; })) continue;
    ASSERT_EQ(spi.Program(at, piece), 0u);
  }
  b.Reload();
  EXPECT_FALSE(b.model().blank());
  EXPECT_EQ(b.Reg(kNorlRegFlashAccess) & 0x40, 0x40u);
  // Bank A is all that was written; with no module contents in the flash the adapter still comes
  // up from it.
  EXPECT_EQ(b.model().nvm().active_bank(), 0);
  EXPECT_EQ(NorlShadowRamVerifySum(b.model().nvm().shadow_ram()), 0xBABA);
  std::vector<std::uint8_t> out;
  EXPECT_EQ(Spi{b}.Read(0, 4, &out), 0x80000000u) << "protected now";
}

// ---------------------------------------------------------------------------
// The builder

TEST(NorlBuilder, PreservedFieldsImmediateFieldsAndTheirChecksum) {
  const std::vector<std::uint8_t>& image = NorlTestImage::Get().bytes();
  // Reads by word number from the start of the image, which is bank A.
  auto word = [&](std::uint32_t w) { return Le16(&image[2 * w]); };
  const std::uint16_t pfa = word(0x40);
  const std::uint16_t length = word(pfa);
  ASSERT_LT(pfa + length, 0x8000);
  struct Expected {
    std::uint16_t type, words;
  };
  // The fields in their order in the area, each with a type word and a length word before its
  // value. With those two words the lengths come to 86 + 98 + 182 + 6 + 7 + 8 + 3 = 390, and with
  // the area's own length word to 391.
  const Expected expected[] = {{0x10F, 84}, {0x110, 96}, {0x11E, 180}, {0x133, 4}, {0x130, 5}, {0x16, 6}, {0x3F, 1}};
  std::uint32_t at = pfa + 1u;
  for (const Expected& e : expected) {
    EXPECT_EQ(word(at), e.type);
    EXPECT_EQ(word(at + 1), e.words) << std::hex << e.type;
    at += 2u + word(at + 1);
  }
  EXPECT_EQ(at, pfa + length) << "the TLVs fill the area";
  std::uint16_t sum = 0;
  // The sum takes in the length word and every field, and stops before the last word, where the
  // checksum itself lies.
  for (std::uint32_t i = pfa; i + 1 < pfa + length; ++i) sum = static_cast<std::uint16_t>(sum + word(i));
  EXPECT_EQ(word(pfa + length - 1u), static_cast<std::uint16_t>(0xBABA - sum));
  // The serial MAC is kept byte-reversed.
  const std::uint32_t serial = pfa + 1u + (2 + 84) + (2 + 96) + (2 + 180) + 2;
  // Low byte 0x00 and high byte 0x30 come first in the field, so the address ends in 30:00. The
  // offset skips the first three fields and this one's two header words.
  EXPECT_EQ(word(serial), 0x3000);
  // Minimum security revisions: both valid, revision 2.
  EXPECT_EQ(word(serial + 4 + 2), 3);
  EXPECT_EQ(word(serial + 4 + 3), 2);
  // Immediate fields.
  const std::uint16_t immediate = word(0x4E);
  ASSERT_NE(immediate, 0x7FFF);
  EXPECT_EQ(word(immediate), 9);
  EXPECT_EQ(word(immediate + 3u), 2);
  EXPECT_EQ(word(immediate + 4u), 0x1234);
}

TEST(NorlBuilder, TheNewerImageDiffersInModulesVersionAndMacsButNotInLayout) {
  NorlImageOptions o;
  o.signing_mac_type = 0x70002;
  std::vector<NorlImageModule> old_layout, new_layout;
  const std::vector<std::uint8_t> older = BuildNorlDefaultImage(o, &old_layout);
  // The newer options are derived from the same ones, so both builds have equal module sizes and
  // can be compared at the same offsets.
  const std::vector<std::uint8_t> newer = BuildNorlDefaultImage(NorlNewerImageOptions(o), &new_layout);
  ASSERT_EQ(old_layout.size(), new_layout.size());
  for (std::size_t i = 0; i < old_layout.size(); ++i) {
    const NorlImageModule& m = new_layout[i];
    EXPECT_EQ(m.offset, old_layout[i].offset);
    EXPECT_EQ(m.size, old_layout[i].size);
    // Holds for both copies of every module, the unsigned netlist included, so a test can tell the
    // images apart whichever copy it reads.
    EXPECT_FALSE(std::equal(older.begin() + m.offset + 64, older.begin() + m.offset + 4096, newer.begin() + m.offset + 64));
    // Limited to the active copies, since the other signed copies carry an older build with a date
    // of its own.
    if (m.header && m.active) {
      const std::uint32_t h = *m.header;
      EXPECT_GT(Le32(&newer[h + kNorlHeaderDate]), Le32(&older[h + kNorlHeaderDate]));
      EXPECT_EQ(Le32(&newer[h + kNorlHeaderRevision]), Le32(&older[h + kNorlHeaderRevision]));
      EXPECT_EQ(Le32(&newer[h + kNorlHeaderLadId]), Le32(&older[h + kNorlHeaderLadId]));
      // These 260 bytes end where the signature starts, at 388. The signature itself is left out,
      // because it has to change with the contents.
      EXPECT_TRUE(std::equal(older.begin() + h + 128, older.begin() + h + 388, newer.begin() + h + 128))
          << "the same public key";
    }
  }
  // Byte 0x80 is word 0x40, the pointer to the preserved fields. Four words on, past the area's
  // length and the first field's type and length, lies the second word of the first LAN address.
  EXPECT_NE(Le16(&older[2 * (Le16(&older[0x80]) + 4u)]), Le16(&newer[2 * (Le16(&newer[0x80]) + 4u)]))
      << "another LAN MAC";
}

}  // namespace
}  // namespace sim::norltest
