// The 40G model's NVM update behaviour: area updates that keep the
// neighbouring modules, erases that finish in virtual time, chunk events,
// Shadow RAM commits into the other bank, the EMP reset after a new EMP
// image, the flat layout's two copies, the transition firmware and its
// rearrangement, the crell flash registers, immediate fields in the PFA,
// and the injected NVM faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "sim/description.h"
#include "sim/devices/fjelk_nvm.h"
#include "sim/devices/tests/fjelk_bench.h"
#include "sim/pci_bus.h"

namespace sim::testing {
namespace {

constexpr std::uint32_t kSector = 4096;

FjelkModelConfig RoskimConfig() {
  FjelkModelConfig c;
  c.device_id = FJELK_DEV_ID_ROSKIM_QSFP;
  return c;
}

std::vector<std::uint8_t> Flash(FjelkBench& bench, std::uint32_t offset, std::uint32_t count) {
  std::vector<std::uint8_t> bytes(count);
  bench.model().nvm().ReadFlash(offset, bytes);
  return bytes;
}

std::uint32_t SectorOf(std::uint16_t pointer) { return (pointer & 0x7FFFu) * kSector; }

// A bench with both NVM rings up and the NVM resource held for writing.
struct UpdateBench {
  explicit UpdateBench(FjelkModelConfig config = FjelkBench::DefaultConfig()) : bench(config) {
    bench.Bring(kFjelkPfSet);
    EXPECT_EQ(bench.Acquire(kFjelkPfSet, 2).retval(), 0);
  }
  Desc Update(std::uint8_t module, std::uint32_t offset, const std::vector<std::uint8_t>& data, bool last,
              std::uint8_t flags = 0) {
    Desc d(0x0703);
    d.set8(16, static_cast<std::uint8_t>(flags | (last ? 1 : 0))).set8(17, module);
    d.set16(18, static_cast<std::uint16_t>(data.size())).set32(20, offset);
    return bench.Send(kFjelkPfSet, d, data.data(), static_cast<std::uint16_t>(data.size()));
  }
  Desc EraseArea(std::uint8_t area) { return bench.Nvm(kFjelkPfSet, 0x0702, area, 0, 0xFFFF, true); }
  std::vector<Desc> Events() {
    std::vector<Desc> all;
    Desc e(0);
    while (bench.TakeEvent(kFjelkPfSet, &e)) all.push_back(e);
    return all;
  }
  FjelkBench bench;
};

// An erase of an area opens the area's update: its event comes after the
// erase time, nothing is erased, and the module written comes into force
// at its last chunk while every other module of the area stays as it was.
TEST(FjelkNvmAreaUpdate, KeepsNeighboursAndPutsTheModuleInForceAtItsLastChunk) {
  UpdateBench u;
  FjelkBench& b = u.bench;
  const std::uint32_t option_rom = SectorOf(b.SrWord(5));
  const std::uint32_t emp = SectorOf(b.SrWord(11));
  const std::vector<std::uint8_t> emp_before = Flash(b, emp, 2 * kSector);
  const std::vector<std::uint8_t> rom_tail = Flash(b, option_rom + 2 * kSector, kSector);

  ASSERT_EQ(u.EraseArea(64).retval(), 0);
  EXPECT_TRUE(u.Events().empty());  // the erase takes time
  advance_ns(10'000'000);
  EXPECT_TRUE(u.Events().empty());
  advance_ns(2'000'000'000);
  b.Reg(kFjelkRegTimer);
  std::vector<Desc> events = u.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].opcode(), 0x0702);
  EXPECT_EQ(events[0].u8(17), 64);
  EXPECT_EQ(Flash(b, emp, 2 * kSector), emp_before);

  const std::vector<std::uint8_t> first(kSector, 0x11), second(kSector, 0x22);
  ASSERT_EQ(u.Update(5, 0, first, false).retval(), 0);
  EXPECT_NE(b.model().nvm().FlashByte(option_rom), 0x11);  // staged only
  ASSERT_EQ(u.Update(5, kSector, second, true).retval(), 0);
  events = u.Events();
  ASSERT_EQ(events.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(events[i].opcode(), 0x0703);
    EXPECT_EQ(events[i].u8(17), 64) << "the event names the area's pointer word";
    EXPECT_EQ(events[i].u16(18), kSector);
    EXPECT_EQ(events[i].u32(20), i * kSector);
  }
  EXPECT_EQ(Flash(b, option_rom, kSector), first);
  EXPECT_EQ(Flash(b, option_rom + kSector, kSector), second);
  EXPECT_EQ(Flash(b, option_rom + 2 * kSector, kSector), rom_tail);
  EXPECT_EQ(Flash(b, emp, 2 * kSector), emp_before);
}

// A sector of an opened area update starts blank; without an erase the
// update programs over what the flash holds (bits only clear).
TEST(FjelkNvmAreaUpdate, ErasedSectorsStartBlankOthersAreProgrammedOver) {
  UpdateBench u;
  FjelkBench& b = u.bench;
  const std::uint32_t module = SectorOf(b.SrWord(9));
  const std::uint8_t old = b.model().nvm().FlashByte(module);
  ASSERT_NE(old, 0xFF);
  ASSERT_EQ(u.Update(9, 0, {0xF0}, true).retval(), 0);
  EXPECT_EQ(b.model().nvm().FlashByte(module), old & 0xF0);
  ASSERT_EQ(u.EraseArea(70).retval(), 0);
  ASSERT_EQ(u.Update(9, 0, {0xF0}, true).retval(), 0);
  EXPECT_EQ(b.model().nvm().FlashByte(module), 0xF0);
  EXPECT_EQ(b.model().nvm().FlashByte(module + 1), 0xFF);
}

// A Shadow RAM commit writes the bank not in use and swaps validity in one
// step; a power loss half way leaves the old bank the valid one.
TEST(FjelkNvmCommit, WritesTheOtherBankAndSwapsValidity) {
  UpdateBench u;
  FjelkBench& b = u.bench;
  FjelkNvm& nvm = b.model().nvm();
  ASSERT_EQ(nvm.active_bank(), 0);
  ASSERT_EQ(u.Update(0, 2 * 0x30, {0x34, 0x12}, true).retval(), 0);
  EXPECT_EQ(nvm.active_bank(), 1);
  const std::vector<std::uint8_t> bank0 = Flash(b, 0, 2), bank1 = Flash(b, kFjelkBank1Offset, 0x62);
  EXPECT_FALSE(FjelkBankValid(static_cast<std::uint16_t>(bank0[0] | bank0[1] << 8)));
  EXPECT_TRUE(FjelkBankValid(static_cast<std::uint16_t>(bank1[0] | bank1[1] << 8)));
  EXPECT_EQ(bank1[0x60], 0x34);
  EXPECT_EQ(bank1[0x61], 0x12);
  ASSERT_EQ(u.Update(0, 2 * 0x30, {0x78, 0x56}, true).retval(), 0);
  EXPECT_EQ(nvm.active_bank(), 0);
  nvm.Reload();
  EXPECT_EQ(nvm.ReadWord(0x30), 0x5678);

  nvm.SetFaults({{FjelkNvmFault::Kind::kPowerLoss, FjelkNvmStep::kCommit, 1, 1}});
  const Desc lost = u.Update(0, 2 * 0x30, {0xBC, 0x9A}, true);
  EXPECT_EQ(lost.flags() & kFjelkFlagDone, 0) << "a part without power answers nothing";
  EXPECT_EQ(b.Send(kFjelkPfSet, Desc(0x0001)).flags() & kFjelkFlagDone, 0);
  EXPECT_EQ(nvm.FlashByte(kFjelkBank1Offset + 0x60), 0xBC);  // half of the other bank was written
  EXPECT_FALSE(FjelkBankValid(static_cast<std::uint16_t>(nvm.FlashByte(kFjelkBank1Offset) |
                                                         nvm.FlashByte(kFjelkBank1Offset + 1) << 8)));
  nvm.Reload();
  EXPECT_EQ(nvm.active_bank(), 0);
  EXPECT_EQ(nvm.ReadWord(0x30), 0x5678);
}

// The faults table: each kind at the second step of its kind.
struct FaultCase {
  const char* name;
  FjelkNvmStep step;
  FjelkNvmFault::Kind kind;
  std::uint16_t retval;  // answer of the faulted command
  bool answered;
  bool event;
  bool in_force;          // the module's new data reached the flash
  std::uint32_t event_offset;
};

class FjelkNvmFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FjelkNvmFaults, CatchTheNthStepOfTheirKind) {
  const FaultCase& c = GetParam();
  UpdateBench u;
  FjelkBench& b = u.bench;
  FjelkNvm& nvm = b.model().nvm();
  nvm.SetFaults({{c.kind, c.step, 2, 1, 5}});
  const std::uint32_t module = SectorOf(b.SrWord(9));
  const std::vector<std::uint8_t> before = Flash(b, module, 2 * kSector);
  const std::vector<std::uint8_t> a(kSector, 0x5A), z(kSector, 0xA5);
  Desc last(0);
  if (c.step == FjelkNvmStep::kUpdate) {
    ASSERT_EQ(u.EraseArea(70).retval(), 0);
    ASSERT_EQ(u.Update(9, 0, a, false).retval(), 0);
    last = u.Update(9, kSector, z, true);
  } else {
    ASSERT_EQ(u.EraseArea(70).retval(), 0);
    last = u.EraseArea(70);
    if ((last.flags() & kFjelkFlagDone) != 0 && last.retval() == 0) {
      ASSERT_EQ(u.Update(9, 0, a, false).retval(), 0);
      ASSERT_EQ(u.Update(9, kSector, z, true).retval(), 0);
    }
  }
  advance_ns(3'000'000'000);
  b.Reg(kFjelkRegTimer);
  EXPECT_EQ((last.flags() & kFjelkFlagDone) != 0, c.answered);
  if (c.answered) {
    EXPECT_EQ(last.retval(), c.retval);
  }
  std::vector<Desc> events = u.Events();
  const auto faulted = std::find_if(events.begin(), events.end(), [&](const Desc& e) {
    return e.opcode() == (c.step == FjelkNvmStep::kUpdate ? 0x0703 : 0x0702) &&
           (c.step != FjelkNvmStep::kUpdate || e.u16(18) == kSector) &&
           (c.step != FjelkNvmStep::kUpdate || e.u8(16) & 1);
  });
  const bool seen = c.step == FjelkNvmStep::kUpdate ? faulted != events.end()
                                                    : std::count_if(events.begin(), events.end(), [](const Desc& e) {
                                                        return e.opcode() == 0x0702;
                                                      }) == 2;
  EXPECT_EQ(seen, c.event);
  if (c.event && c.step == FjelkNvmStep::kUpdate) {
    EXPECT_EQ(faulted->u32(20), c.event_offset);
  }
  if (c.event && c.step == FjelkNvmStep::kErase) {
    const auto erase = std::find_if(events.rbegin(), events.rend(), [](const Desc& e) { return e.opcode() == 0x0702; });
    EXPECT_EQ(erase->u32(20), c.event_offset);
  }
  const std::vector<std::uint8_t> after = Flash(b, module, 2 * kSector);
  EXPECT_EQ(after != before, c.in_force);
  if (c.in_force) {
    EXPECT_EQ(std::vector<std::uint8_t>(after.begin(), after.begin() + kSector), a);
  }
  if (c.kind == FjelkNvmFault::Kind::kPowerLoss) {
    EXPECT_TRUE(nvm.power_lost());
    b.model().StartReset(FjelkReset::kGlobal, 1000);
    advance_ns(1'000'000'000);
    b.Bring(kFjelkPfSet);
    EXPECT_EQ(b.Send(kFjelkPfSet, Desc(0x0001)).retval(), 0) << "a reload brings the part back";
    EXPECT_EQ(Flash(b, module, 2 * kSector), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FjelkNvmFaults,
    ::testing::Values(
        FaultCase{"UpdateError", FjelkNvmStep::kUpdate, FjelkNvmFault::Kind::kError, 5, true, false, false, 0},
        FaultCase{"UpdateBusy", FjelkNvmStep::kUpdate, FjelkNvmFault::Kind::kBusy, 12, true, false, false, 0},
        FaultCase{"UpdateNoEvent", FjelkNvmStep::kUpdate, FjelkNvmFault::Kind::kNoEvent, 0, true, false, true, 0},
        FaultCase{"UpdateOtherOffset", FjelkNvmStep::kUpdate, FjelkNvmFault::Kind::kOtherOffset, 0, true, true, true,
                  2 * kSector},
        FaultCase{"UpdatePowerLoss", FjelkNvmStep::kUpdate, FjelkNvmFault::Kind::kPowerLoss, 0, false, false, false,
                  0},
        FaultCase{"EraseError", FjelkNvmStep::kErase, FjelkNvmFault::Kind::kError, 5, true, false, false, 0},
        FaultCase{"EraseBusy", FjelkNvmStep::kErase, FjelkNvmFault::Kind::kBusy, 12, true, false, false, 0},
        FaultCase{"EraseNoEvent", FjelkNvmStep::kErase, FjelkNvmFault::Kind::kNoEvent, 0, true, false, true, 0},
        FaultCase{"EraseOtherOffset", FjelkNvmStep::kErase, FjelkNvmFault::Kind::kOtherOffset, 0, true, true, true,
                  0x1000},
        FaultCase{"ErasePowerLoss", FjelkNvmStep::kErase, FjelkNvmFault::Kind::kPowerLoss, 0, false, false, false,
                  0}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// A new EMP image (pointer 11) brings an EMP reset: the reset status shows
// it at once while the queues still work; after the reset control's delay
// the queues are down, and the firmware that comes up is the new image's.
TEST(FjelkNvmEmpReset, FollowsANewEmpImageAfterTheResetDelay) {
  UpdateBench u;
  FjelkBench& b = u.bench;
  b.SetReg(kFjelkRegResetControl, 5);  // 500 ms
  const std::uint32_t emp = SectorOf(b.SrWord(11));
  std::vector<std::uint8_t> sector = Flash(b, emp, kSector);
  SetLe16(&sector[kFjelkEmpVersionOffset], 7);
  SetLe16(&sector[kFjelkEmpVersionOffset + 2], 3);
  ASSERT_EQ(u.EraseArea(64).retval(), 0);
  ASSERT_EQ(u.Update(11, 0, sector, true).retval(), 0);
  EXPECT_NE(b.Reg(kFjelkRegResetStatus) & 3u, 0u);
  EXPECT_EQ(b.Send(kFjelkPfSet, Desc(0x0001)).retval(), 0) << "queues work until the reset begins";
  advance_ns(400'000'000);
  EXPECT_NE(b.Reg(kFjelkAsqRegisters[kFjelkPfSet].length) & kFjelkQueueEnable, 0u);
  advance_ns(200'000'000);
  EXPECT_EQ(b.Reg(kFjelkAsqRegisters[kFjelkPfSet].length), 0u);
  EXPECT_NE(b.Reg(kFjelkRegResetStatus) & 3u, 0u);
  EXPECT_EQ(b.Reg(kFjelkRegFirmwareLoad) & 0x18u, 0u);
  advance_ns(1'000'000'000);
  EXPECT_EQ(b.Reg(kFjelkRegResetStatus) & 3u, 0u);
  EXPECT_EQ(b.Reg(kFjelkRegFirmwareLoad) & 0x18u, 0x18u);
  b.Bring(kFjelkPfSet);
  const Desc version = b.Send(kFjelkPfSet, Desc(0x0001));
  EXPECT_EQ(version.u16(24), 7);
  EXPECT_EQ(version.u16(26), 3);
}

// Another module of the same area brings no EMP reset.
TEST(FjelkNvmEmpReset, OtherModulesBringNone) {
  UpdateBench u;
  ASSERT_EQ(u.EraseArea(64).retval(), 0);
  ASSERT_EQ(u.Update(5, 0, std::vector<std::uint8_t>(16, 0), true).retval(), 0);
  advance_ns(5'000'000'000);
  EXPECT_EQ(u.bench.Reg(kFjelkRegResetStatus) & 3u, 0u);
  EXPECT_NE(u.bench.Reg(kFjelkAsqRegisters[kFjelkPfSet].length) & kFjelkQueueEnable, 0u);
}

// Flat layout: the NVM module's update goes to the copy not in force and
// switches copies at its last chunk, with the Shadow RAM the copy carries;
// the device's immediate fields are kept unless the update says none.
class FjelkNvmFlat : public ::testing::TestWithParam<int> {};

TEST_P(FjelkNvmFlat, NvmModuleUpdateSwitchesCopiesAndKeepsImmediateFields) {
  const int preservation_flags = GetParam();  // 0x2 full, 0 none
  FjelkModelConfig c = RoskimConfig();
  c.image.flat = true;
  c.firmware.nvm_module_reset = 1;
  UpdateBench u(c);
  FjelkBench& b = u.bench;
  FjelkNvm& nvm = b.model().nvm();
  ASSERT_TRUE(nvm.flat());
  ASSERT_EQ(b.SrWord(67), 0x1F9);
  const std::uint32_t first = SectorOf(b.SrWord(66));
  const std::uint32_t size = b.SrWord(67) * kSector;
  const std::uint32_t sr_in_copy = FjelkImageClassSize(FjelkClass::kRoskim);
  // Port 1's third address word: bytes 4 and 5 of the board's base address
  // (02 1F 5A 40 00 00) with 0x61 added to the last.
  const std::uint16_t port1 = FjelkImmediateMacId(60, 1, 2);
  ASSERT_EQ(port1, 0x0A3C);
  constexpr std::uint16_t kImageValue = 0x6100;
  ASSERT_EQ(nvm.PfaField(port1), kImageValue);
  // The device's field differs from the one the new copy carries.
  Desc write(0x0705);
  write.set8(16, 2).set16(18, 1);
  std::uint8_t element[6] = {};
  SetLe16(element, port1);
  SetLe16(element + 4, 0xBEEF);
  ASSERT_EQ(b.Send(kFjelkPfSet, write, element, 6).retval(), 0);
  ASSERT_EQ(nvm.PfaField(port1), 0xBEEF);

  // The new Shadow RAM: another ETrack id.
  std::vector<std::uint8_t> sr = Flash(b, first + sr_in_copy, 2 * kSector);
  SetLe16(&sr[2 * 0x2D], 0x4321);
  ASSERT_EQ(u.EraseArea(66).retval(), 0);
  advance_ns(1'000'000'000);
  ASSERT_EQ(u.Events().size(), 1u);
  const std::vector<std::uint8_t> piece0(sr.begin(), sr.begin() + kSector), piece1(sr.begin() + kSector, sr.end());
  ASSERT_EQ(u.Update(66, sr_in_copy, piece0, false, static_cast<std::uint8_t>(preservation_flags)).retval(), 0);
  EXPECT_EQ(nvm.FlashByte(first + size + sr_in_copy + 2 * 0x2D), 0x2B) << "staged until the last chunk";
  ASSERT_EQ(u.Update(66, sr_in_copy + kSector, piece1, true, static_cast<std::uint8_t>(preservation_flags)).retval(),
            0);
  const std::vector<Desc> events = u.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].u8(16), 1) << "the required reset answer";
  EXPECT_EQ(events[1].u8(17), 66);
  EXPECT_NE(b.SrWord(0) & 0x0020, 0) << "the second copy is in force";
  EXPECT_EQ(b.SrWord(0x2D), 0x4321);
  EXPECT_EQ(nvm.FlashByte(first + size + sr_in_copy + 2 * 0x2D), 0x21);
  EXPECT_EQ(nvm.FlashByte(first + sr_in_copy + 2 * 0x2D), 0x2B) << "the first copy is untouched";
  EXPECT_EQ(nvm.PfaField(port1), preservation_flags != 0 ? 0xBEEF : kImageValue);
  EXPECT_TRUE(FjelkShadowRamChecksumValid(nvm.shadow_ram()));
  // A read of the module reads the copy in force.
  std::vector<std::uint8_t> read(2);
  ASSERT_EQ(b.Nvm(kFjelkPfSet, 0x0701, 66, sr_in_copy + 2 * 0x2D, 2, true, nullptr, read.data()).retval(), 0);
  EXPECT_EQ(Le16(read.data()), 0x4321);
  nvm.Reload();
  EXPECT_EQ(nvm.ReadWord(0x2D), 0x4321);
}

INSTANTIATE_TEST_SUITE_P(Preservation, FjelkNvmFlat, ::testing::Values(0x2, 0x0));

// Immediate fields of a flat NVM read back what 0x0705 wrote; an id the
// area does not list is refused and nothing is written.
TEST(FjelkNvmImmediateFields, LiveInThePfaAndRefuseUnknownIds) {
  FjelkModelConfig c = RoskimConfig();
  c.image.flat = true;
  UpdateBench u(c);
  FjelkBench& b = u.bench;
  const std::uint16_t serial0 = FjelkImmediateMacId(70, 0, 0);
  auto write = [&](std::vector<std::pair<std::uint16_t, std::uint16_t>> fields) {
    std::vector<std::uint8_t> elements(6 * fields.size(), 0);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      SetLe16(&elements[6 * i], fields[i].first);
      SetLe16(&elements[6 * i + 4], fields[i].second);
    }
    Desc d(0x0705);
    d.set8(16, 2).set16(18, static_cast<std::uint16_t>(fields.size()));
    return b.Send(kFjelkPfSet, d, elements.data(), static_cast<std::uint16_t>(elements.size()));
  };
  auto read = [&](std::uint16_t id, std::uint16_t* value) {
    Desc d(0x0704);
    d.set8(16, 2).set16(20, id);
    std::uint8_t element[6] = {};
    const Desc back = b.Send(kFjelkPfSet, d, nullptr, 6, element, false);
    *value = Le16(element + 4);
    return back.retval();
  };
  const int bank = b.model().nvm().active_bank();
  ASSERT_EQ(write({{serial0, 0x1234}}).retval(), 0);
  std::uint16_t value = 0;
  ASSERT_EQ(read(serial0, &value), 0);
  EXPECT_EQ(value, 0x1234);
  EXPECT_NE(b.model().nvm().active_bank(), bank) << "committed to the flash";
  EXPECT_EQ(write({{0x4846, 0x0777}, {0x0D3C, 1}}).retval(), kFjelkRcNoElement);
  ASSERT_EQ(read(0x4846, &value), 0);
  EXPECT_EQ(value, 0x0102) << "nothing written when one id is unknown";
  EXPECT_EQ(read(0x0D3C, &value), kFjelkRcNoElement);
}

// The transition firmware answers progress and rearranges the layout over
// virtual time; normal firmware refuses both.
TEST(FjelkNvmTransition, OnlyTheTransitionFirmwareRearranges) {
  UpdateBench normal(RoskimConfig());
  EXPECT_EQ(normal.bench.Send(kFjelkPfSet, Desc(0x0706)).retval(), kFjelkRcNotPermitted);
  EXPECT_EQ(normal.bench.Send(kFjelkPfSet, Desc(0x0703).set8(16, 0x20)).retval(), kFjelkRcNotPermitted);

  FjelkModelConfig c = RoskimConfig();
  c.image.transition_firmware = true;
  UpdateBench u(c);
  FjelkBench& b = u.bench;
  FjelkNvm& nvm = b.model().nvm();
  ASSERT_FALSE(nvm.flat());
  const std::uint32_t version = *nvm.FirmwareVersionInFlash();
  EXPECT_EQ(b.Send(kFjelkPfSet, Desc(0x0706)).u8(16), 100);
  ASSERT_EQ(b.Send(kFjelkPfSet, Desc(0x0703).set8(16, 0x20)).retval(), 0);
  advance_ns(1'500'000'000);
  const Desc half = b.Send(kFjelkPfSet, Desc(0x0706));
  EXPECT_EQ(half.retval(), 0);
  EXPECT_GE(half.u8(16), 45);
  EXPECT_LE(half.u8(16), 55);
  EXPECT_TRUE(u.Events().empty());
  EXPECT_FALSE(nvm.flat());
  advance_ns(1'600'000'000);
  b.Reg(kFjelkRegTimer);
  const std::vector<Desc> events = u.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].opcode(), 0x0703);
  EXPECT_EQ(events[0].retval(), 0);
  EXPECT_TRUE(nvm.flat());
  EXPECT_TRUE(nvm.TransitionFirmwareInFlash()) << "the running firmware moved with the layout";
  EXPECT_EQ(*nvm.FirmwareVersionInFlash(), version);
  EXPECT_EQ(b.SrWord(67), 0x1F9);
  // And back.
  ASSERT_EQ(b.Send(kFjelkPfSet, Desc(0x0703).set8(16, 0x40)).retval(), 0);
  advance_ns(3'100'000'000);
  b.Reg(kFjelkRegTimer);
  EXPECT_EQ(u.Events().size(), 1u);
  EXPECT_FALSE(nvm.flat());
  EXPECT_TRUE(nvm.TransitionFirmwareInFlash());
}

TEST(FjelkNvmTransition, EndlessRearrangementNeverCompletes) {
  FjelkModelConfig c = RoskimConfig();
  c.image.transition_firmware = true;
  c.firmware.nvm_faults = {{FjelkNvmFault::Kind::kNoEvent, FjelkNvmStep::kRearrange, 1, 0}};
  UpdateBench u(c);
  FjelkBench& b = u.bench;
  // Every attempt is taken (and restarts the work), none completes.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt != 0) {
      ASSERT_EQ(b.Acquire(kFjelkPfSet, 2).retval(), 0);
    }
    ASSERT_EQ(b.Send(kFjelkPfSet, Desc(0x0703).set8(16, 0x20)).retval(), 0);
    advance_ns(200'000'000'000);
    EXPECT_LT(b.Send(kFjelkPfSet, Desc(0x0706)).u8(16), 100);
    EXPECT_TRUE(u.Events().empty());
    EXPECT_FALSE(b.model().nvm().flat());
  }
}

// Crell flash commands: reads of whole words, size checks, the end of the
// flash, writes only on a writable part, sector erases, injected errors.
TEST(FjelkCrell, ReadsWritesAndErasesThroughTheCommandRegisters) {
  FjelkModelConfig c = RoskimConfig();
  c.blank_mode = true;
  FjelkBench b(c);
  auto command = [&](std::uint32_t op, std::uint32_t offset, std::uint32_t count, std::uint32_t word) {
    b.SetReg(0xB70F4, op);
    b.SetReg(0xB70F8, offset);
    b.SetReg(0xB70FC, count);
    b.SetReg(0xB7020, word);
    return b.Reg(0xB7024);
  };
  ASSERT_EQ(command(0x11000, 0x20000, 8, 0x80000203u), 0u);
  const std::vector<std::uint8_t> expect = Flash(b, 0x20000, 8);
  EXPECT_EQ(b.Reg(0xB7300), Le32(expect.data()));
  EXPECT_EQ(b.Reg(0xB7300), Le32(expect.data() + 4));
  EXPECT_EQ(command(0x11000, 0x20000, 8, 0x80000103u), 0x40000000u) << "command and count disagree";
  const std::uint32_t size = b.model().nvm().flash_size();
  EXPECT_EQ(command(0x11000, size - 4, 4, 0x80000103u), 0u);
  EXPECT_EQ(command(0x11000, size, 4, 0x80000103u), 0x80000000u) << "past the end of the part";
  EXPECT_EQ(command(0x41000, 0x30000, 16, 0xC0000003u), 0u);
  EXPECT_EQ(Flash(b, 0x30000, kSector), std::vector<std::uint8_t>(kSector, 0xFF));
  EXPECT_NE(b.model().nvm().FlashByte(0x31000), 0xFF) << "one sector only";
  b.SetReg(0xB7100, 0x44332211);
  EXPECT_EQ(command(0x21000, 0x30010, 4, 0xC0000003u), 0u);
  EXPECT_EQ(Flash(b, 0x30010, 4), (std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0x44}));
  EXPECT_EQ(command(0x21000, 0x30020, 4, 0xC0000003u), 0x40000000u) << "no data written to the window";
  EXPECT_EQ(b.Reg(0xB7020) & 0x80000000u, 0u);

  b.model().nvm().SetFaults({{FjelkNvmFault::Kind::kError, FjelkNvmStep::kCrell, 1, 1},
                             {FjelkNvmFault::Kind::kBusy, FjelkNvmStep::kCrell, 2, 1}});
  EXPECT_EQ(command(0x11000, 0, 4, 0x80000103u), 0x80000000u);
  command(0x11000, 0, 4, 0x80000103u);
  EXPECT_NE(b.Reg(0xB7020) & 0x80000000u, 0u);
  advance_ns(700'000'000);
  EXPECT_EQ(b.Reg(0xB7020) & 0x80000000u, 0u);
  b.model().nvm().SetFaults({{FjelkNvmFault::Kind::kPowerLoss, FjelkNvmStep::kRawByte, 1, 1}});
  b.SetReg(0xB7100, 0);
  command(0x21000, 0x30020, 4, 0xC0000003u);
  EXPECT_NE(b.Reg(0xB7020) & 0x80000000u, 0u) << "a part without power stays busy";
  EXPECT_EQ(b.model().nvm().FlashByte(0x30020), 0xFF);
}

TEST(FjelkCrell, LockedPartRefusesWritesAndErases) {
  FjelkBench b(RoskimConfig());
  b.SetReg(0xB70F4, 0x41000);
  b.SetReg(0xB70F8, 0x30000);
  b.SetReg(0xB70FC, 16);
  b.SetReg(0xB7020, 0xC0000003u);
  EXPECT_EQ(b.Reg(0xB7024), 0x80000000u);
  EXPECT_NE(b.model().nvm().FlashByte(0x30000), 0xFF);
}

// Images: a newer image differs only in module contents and versions; the
// security revision sits in every signed header; a flat image keeps two
// copies of the NVM module and the Option ROM, the transition firmware at
// the start of the second NVM module copy.
TEST(FjelkImageBuilder, NewerImageKeepsTheLayoutAndChangesTheContents) {
  FjelkImageOptions base;
  base.signed_modules = false;
  std::vector<FjelkImageModule> old_layout, new_layout;
  const std::vector<std::uint8_t> old_image = BuildFjelkDefaultImage(base, &old_layout);
  const FjelkImageOptions newer = FjelkNewerImage(base);
  EXPECT_EQ(newer.etrack_id, base.etrack_id + 1);
  EXPECT_EQ(newer.firmware_minor, base.firmware_minor + 1);
  const std::vector<std::uint8_t> new_image = BuildFjelkDefaultImage(newer, &new_layout);
  ASSERT_EQ(old_layout.size(), new_layout.size());
  for (std::size_t i = 0; i < old_layout.size(); ++i) {
    EXPECT_EQ(old_layout[i].offset, new_layout[i].offset);
    const std::uint32_t at = old_layout[i].offset + 0x1001;  // past the metadata module 12's area starts with
    EXPECT_NE(old_image[at], new_image[at]) << old_layout[i].pointer_word;
  }
  EXPECT_EQ(Le16(&old_image[2 * 0x21]) | Le16(&old_image[2 * 0x22]) << 12, 0x2030u);
}

TEST(FjelkImageBuilder, SecurityRevisionInEverySignedHeader) {
  FjelkImageOptions o;
  o.security_revision = 0x1234;
  std::vector<FjelkImageModule> layout;
  const std::vector<std::uint8_t> image = BuildFjelkDefaultImage(o, &layout);
  int headers = 0;
  for (const FjelkSignedModule& m : FjelkSignedModules(o.device_class, false)) {
    const auto at = std::find_if(layout.begin(), layout.end(),
                                 [&](const FjelkImageModule& l) { return l.pointer_word == m.pointer_word; });
    if (at == layout.end()) continue;
    const std::uint32_t header = m.trailing_header ? at->offset + at->size - 660 : at->offset;
    EXPECT_EQ(Le32(&image[header + 40]), 0x1234u) << m.pointer_word;
    ++headers;
  }
  EXPECT_GE(headers, 3);
}

TEST(FjelkImageBuilder, FlatImageHasTwoCopiesAndTheTransitionFirmwareInBankTwo) {
  FjelkImageOptions o;
  o.device_class = FjelkClass::kRoskim;
  o.flash_size = 8u << 20;
  o.flat = true;
  o.transition_firmware = true;
  o.tfw_marker = true;
  o.signed_modules = false;
  const std::vector<std::uint8_t> image = BuildFjelkDefaultImage(o);
  auto word = [&](std::uint32_t w) { return Le16(&image[2 * w]); };
  EXPECT_EQ(word(0) & 0x1020, 0x1000);
  EXPECT_EQ(word(16) & 0x8000, 0x8000);
  const std::uint32_t nvm_module = SectorOf(word(66));
  const std::uint32_t copy = word(67) * kSector;
  const std::uint32_t tfw = nvm_module + copy;
  EXPECT_EQ(Le32(&image[tfw + kFjelkTfwMarkerOffset]), kFjelkTfwMarker);
  EXPECT_NE(Le32(&image[nvm_module + kFjelkTfwMarkerOffset]), kFjelkTfwMarker);
  EXPECT_EQ(Le16(&image[tfw + kFjelkEmpVersionOffset]), o.firmware_major);
  // Each copy carries the image's Shadow RAM behind its EMP image.
  const std::uint32_t sr = FjelkImageClassSize(FjelkClass::kRoskim);
  EXPECT_EQ(Le16(&image[nvm_module + sr + 2 * 0x2D]), word(0x2D));
  EXPECT_EQ(Le16(&image[tfw + sr + 2 * 0x2E]), word(0x2E));
  // The Option ROM's second copy follows its first; word 5 names the copy in force.
  EXPECT_EQ(word(5), word(68));
  EXPECT_LE(SectorOf(word(68)) + 2u * word(69) * kSector, image.size());
  EXPECT_GE(SectorOf(word(68)), nvm_module + 2 * copy);
  // The PFA behind word 0x40 lists the port addresses as immediate fields.
  const std::uint32_t pfa = word(0x40);
  ASSERT_LT(pfa, 0x8000u);
  EXPECT_EQ(word(pfa + 1), 0);  // TLV 0 first
}

// The MAC tables where the word-offset rules look for them.
TEST(FjelkImageBuilder, MacTablesFollowTheWordOffsetRules) {
  FjelkImageOptions o;
  o.signed_modules = false;
  o.base_mac = {0x02, 0x00, 0x00, 0x00, 0x10, 0x00};
  const std::vector<std::uint8_t> image = BuildFjelkDefaultImage(o);
  auto word = [&](std::uint32_t w) { return Le16(&image[2 * w]); };
  const std::uint32_t q = word(0x48) + 24u;
  for (std::uint32_t n : {0u, 5u, 15u}) {
    const std::uint32_t lan = q + word(q) + 1 + 4 * n;
    EXPECT_EQ(word(lan + 2), 0x0010 | (n << 8)) << n;
    const std::uint32_t m = word(0x48) + 23u;
    EXPECT_EQ(word(m + word(m) + 1 + 3 * n + 2), 0x0010 | ((0x20 + n) << 8)) << n;
    EXPECT_EQ(word(word(0x28) + 1 + 3 * n + 2), 0x0010 | ((0x40 + n) << 8)) << n;
  }
  EXPECT_EQ(word(q + word(q)), 64) << "the table's length just before it";
  const std::uint32_t p = word(0x07);
  for (std::uint32_t n = 0; n < 4; ++n) {
    const std::uint32_t first = word(p + 11) + word(p + 12) + 2 * n;
    const std::uint32_t second = word(p + 13) + word(p + 14) + 2 * n;
    EXPECT_EQ(word(first), 0x0002);
    EXPECT_EQ(word(second), 0x0010 | ((0x60 + n) << 8)) << n;
  }
  EXPECT_EQ(word(word(p + 7) + word(p + 8) + 2), 0x7F10);
  const std::uint32_t map = (word(p + 22) + word(p + 21)) & 0xFFFF;
  EXPECT_EQ(word(map + 2 * 3), 1) << "PF 3 on port 1";
}

TEST(FjelkNvmDescription, TakesTheNvmKnobsAndImageOptions) {
  const nlohmann::json good = nlohmann::json::parse(R"({
    "kind": "fjelk", "device_id": "0x4A81", "nvm_module_reset": 1, "endless_rearrange": true,
    "nvm_faults": [{"kind": "power_loss", "step": "commit", "nth": 3, "count": 0},
                   {"kind": "busy", "step": "crell"}],
    "image": {"flat": true, "generation": 2, "security_revision": 9, "transition_firmware": true,
              "tfw_marker": true, "second_copy": true, "pfa": false}})");
  PciFunction f;
  auto model = std::dynamic_pointer_cast<FjelkModel>(MakeFjelkModel(Fields(good, "model"), f));
  ASSERT_NE(model, nullptr);
  const FjelkFirmwareConfig& fw = model->config().firmware;
  EXPECT_EQ(fw.nvm_module_reset, 1);
  ASSERT_EQ(fw.nvm_faults.size(), 3u);
  EXPECT_EQ(fw.nvm_faults[0].kind, FjelkNvmFault::Kind::kPowerLoss);
  EXPECT_EQ(fw.nvm_faults[0].step, FjelkNvmStep::kCommit);
  EXPECT_EQ(fw.nvm_faults[0].nth, 3u);
  EXPECT_EQ(fw.nvm_faults[0].count, 0u);
  EXPECT_EQ(fw.nvm_faults[1].kind, FjelkNvmFault::Kind::kBusy);
  EXPECT_EQ(fw.nvm_faults[1].step, FjelkNvmStep::kCrell);
  EXPECT_EQ(fw.nvm_faults[1].nth, 1u);
  EXPECT_EQ(fw.nvm_faults[2].kind, FjelkNvmFault::Kind::kNoEvent);
  EXPECT_EQ(fw.nvm_faults[2].step, FjelkNvmStep::kRearrange);
  EXPECT_EQ(fw.nvm_faults[2].count, 0u);
  const FjelkImageOptions& image = model->config().image;
  EXPECT_TRUE(image.flat);
  EXPECT_EQ(image.generation, 2);
  EXPECT_EQ(image.security_revision, 9u);
  EXPECT_TRUE(image.transition_firmware && image.tfw_marker && image.second_copy);
  EXPECT_FALSE(image.pfa);
  for (const char* bad : {R"({"kind": "fjelk", "device_id": 1, "nvm_faults": [{"kind": "melt"}]})",
                          R"({"kind": "fjelk", "device_id": 1, "nvm_faults": [{"step": "later"}]})",
                          R"({"kind": "fjelk", "device_id": 1, "nvm_faults": [{"nth": 0}]})",
                          R"({"kind": "fjelk", "device_id": 1, "nvm_faults": [{"colour": 1}]})"}) {
    const nlohmann::json j = nlohmann::json::parse(bad);
    PciFunction g;
    EXPECT_THROW(MakeFjelkModel(Fields(j, "model"), g), DescriptionError) << bad;
  }
}

}  // namespace
}  // namespace sim::testing
