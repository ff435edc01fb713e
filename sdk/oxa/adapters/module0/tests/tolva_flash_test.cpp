// The 1G module's flash identification and flash paths on a register file:
// flash location, serial interface description and hooks, protection mode,
// FLOP programming, the sizes the registers and the NVM declare, the
// whole-flash erase, the write-enable pair and the image-checksum fix-up.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/tests/ombel_test_rig.h"
#include "sdk/oxa/adapters/module0/tests/tolva_module_rig.h"
#include "sdk/oxa/adapters/module0/tolva_flash.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sim/devices/tolva_model.h"

namespace {

// Registers as the tests see them.
constexpr std::uint32_t kEecd = 0x10;
constexpr std::uint32_t kFla = 0x1C;
using tolva_test::kCtrl;
using tolva_test::kCtrlExt;
constexpr std::uint32_t kFlop = 0x103C;
constexpr std::uint32_t kPembrixFla = 0x1201C;
constexpr std::uint32_t kPembrixId = 0x12068;
// Ids 65, 68 and 70 take their flash declaration from this register in the location table below,
// while id 64 looks at kSize5BBC instead. The two Lottu rows fill both registers with opposite
// answers to prove which one counts.
constexpr std::uint32_t kSize5BFC = 0x5BFC;
constexpr std::uint32_t kSize5BBC = 0x5BBC;

// A plain register file; a read hook may answer first.
class PlainDevice : public ombel_test::Device {
 public:
  // Register contents by offset. An offset that was never set reads as zero, and the read itself
  // adds a zero entry. A missing key after a call therefore means that the register was neither
  // written nor read.
  std::map<std::uint32_t, std::uint32_t> regs;
  // Runs before the register file is looked at. An empty optional falls through to regs, so a hook
  // can count accesses or override one register and leave the others alone. The tests' hooks
  // capture locals by reference and must not be called once those are gone.
  std::function<std::optional<std::uint32_t>(std::uint32_t)> read_hook;

 protected:
  std::uint32_t Read(std::uint32_t offset) override {
    if (read_hook) {
      if (const auto v = read_hook(offset)) return *v;
    }
    return regs[offset];
  }
  void Write(std::uint32_t offset, std::uint32_t value) override { regs[offset] = value; }
};

// NVM words and firmware status behind the operation table.
std::map<std::uint32_t, std::uint16_t> g_words;
// The fakes below are plain functions that fit the operation table and carry no context, so their
// inputs have to be globals. SetUp resets them for each test.
bool g_checksum_ok = true;
std::uint32_t g_firmware = 0;

// A word that the test did not set reads as zero and the call still succeeds. The count check
// keeps the lookup from adding entries to g_words.
OXA_STATUS FakeReadWord(OXA_ADAPTER_HANDLE, std::uint32_t offset, std::uint16_t* value) {
  *value = g_words.count(offset) != 0 ? g_words[offset] : 0;
  return OXA_SUCCESS;
}
// Nothing is summed here: the stored word 0x3F is handed back, so it matches by construction.
// Clearing g_checksum_ok flips bit 0, for example 0x1234 becomes 0x1235, which is enough to make
// the NVM invalid.
OXA_STATUS FakeChecksum(OXA_ADAPTER_HANDLE, std::uint16_t* checksum) {
  *checksum = static_cast<std::uint16_t>(g_words[0x3F] ^ (g_checksum_ok ? 0 : 1));
  return OXA_SUCCESS;
}
OXA_STATUS FakeFirmwareStatus(OXA_ADAPTER_HANDLE, std::uint32_t* status) {
  *status = g_firmware;
  return OXA_SUCCESS;
}

// Runs the module's flash functions on a bare register file, without opening an adapter. The
// adapter structure comes from dev_, the family record is a zeroed one owned by the fixture, and
// the operation slots lead to the fakes above, so a test sets an id, registers and NVM words and
// calls one function directly.
class TolvaFlashUnit : public ombel_test::LoggedTest {
 protected:
  void SetUp() override {
    LoggedTest::SetUp();
    OxaSetDebugPrintMask(0xFFFFFFFFu & ~0x6u);
    g_words.clear();
    g_checksum_ok = true;
    g_firmware = 0;
    family_ = std::make_unique<TOLVA_FAMILY_RECORD>();
    std::memset(static_cast<void*>(family_.get()), 0, sizeof(TOLVA_FAMILY_RECORD));
    record()->FamilyRecord = family_.get();
    family_->Hw.back = dev_.handle();
    using O = OXA_ADAPTER_OPERATIONS;
    _OxaSetOperation<&O::ReadEeprom16>(record()->Operations, FakeReadWord);
    _OxaSetOperation<&O::CalculateEepromChecksum>(record()->Operations, FakeChecksum);
    _OxaSetOperation<&O::GetFirmwareStatus>(record()->Operations, FakeFirmwareStatus);
    // This slot gets the real function, not a fake. Code that asks for the mode through the table
    // gets one worked out from kEecd, kFla and g_firmware, so a test steers it with those three
    // values.
    _OxaSetOperation<&O::GetFlashProtectionMode>(record()->Operations, _OxaPembrixGetFlashProtectionMode);
  }
  void TearDown() override {
    // Members are destroyed in reverse order, so family_ goes before dev_. Clearing the pointer
    // here keeps the adapter structure from holding a dangling record while dev_ is torn down.
    record()->FamilyRecord = nullptr;
    LoggedTest::TearDown();
  }
  OXA_ADAPTER_STRUCTURE* record() { return OxaGetAdapterStructure(dev_.handle()); }
  OXA_ADAPTER_HANDLE handle() { return dev_.handle(); }
  // The id is the raw MacType number by which the flash code picks its family branch. It can
  // change in the middle of a test, and several tests loop over ids on the same record.
  void SetId(std::uint64_t id) { record()->MacType = id; }

  PlainDevice dev_;
  std::unique_ptr<TOLVA_FAMILY_RECORD> family_;
};

// Builds a device description with the given bases as memory resources, in list order, so the
// position in the list is the resource index that the location code sees. The list must not be
// longer than the Resources array, because nothing here checks it.
OXA_DEVICE_INFO Info(std::vector<std::uint64_t> memory) {
  OXA_DEVICE_INFO info{};
  info.Marker = OXA_DEVICE_INFO_MARKER;
  for (const std::uint64_t base : memory) {
    info.Resources[info.ResourceCount].Type = OXA_RESOURCE_MEMORY;
    info.Resources[info.ResourceCount].Base = base;
    ++info.ResourceCount;
  }
  return info;
}

// ---------------------------------------------------------------------------
// Location

struct LocateCase {
  const char* name;
  std::uint64_t id;
  std::map<std::uint32_t, std::uint32_t> regs;
  std::vector<std::uint64_t> memory;
  // Expected FlashAddress. Zero stands for no flash, and the test derives the expected status from
  // it.
  std::uint64_t address;
  // The id combines byte 1 of kPembrixId as the maker with one device byte. With 0x2541BF01 the
  // maker is 0xBF and byte 3 is taken, giving 0xBF25; with 0x2541EF01 the maker is 0xEF and byte 2
  // is taken, giving 0xEF41. Rows without a value leave the id unchecked.
  std::optional<std::uint16_t> jedec;  // ids 68 and above
};

class TolvaLocateFlash : public TolvaFlashUnit, public ::testing::WithParamInterface<LocateCase> {};

TEST_P(TolvaLocateFlash, TakesTheResourceTheIdAndRegistersName) {
  const LocateCase& c = GetParam();
  SetId(c.id);
  dev_.regs = c.regs;
  // A marker value that no row expects, so an id that matches its row must have been written by
  // the call.
  record()->FlashInfo.JedecId = 0x1234;
  const OXA_DEVICE_INFO info = Info(c.memory);
  const OXA_STATUS status = _OxaTolvaLocateFlash(record(), &info);
  EXPECT_EQ(record()->FlashInfo.FlashAddress, c.address);
  EXPECT_EQ(status, c.address != 0 ? OXA_SUCCESS : TOLVA_OXA_FLASH_NOT_PRESENT);
  if (c.jedec) {
    EXPECT_EQ(record()->FlashInfo.JedecId, *c.jedec);
  }
}

// The bases lie 1 MB apart, so kBar0 + 0x20000 cannot be mistaken for another resource.
constexpr std::uint64_t kBar0 = 0xE0000000;
constexpr std::uint64_t kBar1 = 0xE0100000;
constexpr std::uint64_t kBar2 = 0xE0200000;

// For the ids that use a size register, 0x2000 and 0x300 in kSize5BFC mean a flash at the first
// resource plus 0x20000. 0xC0FF, which has bits 8 to 13 clear, means none, even though the part id
// is still reported. The other ids name a whole resource: 58 and 59 the first, 20, 31, 50 and 60
// the second. Id 60 takes the second only when a third exists, hence its pair of rows with two and
// three resources.
INSTANTIATE_TEST_SUITE_P(
    Table, TolvaLocateFlash,
    ::testing::Values(
        LocateCase{"PembrixNoPartUpperOnes", 68, {{kPembrixId, 0xFFFFFF12}, {kSize5BFC, 0x2000}}, {kBar0}, 0, 0xFFFF},
        LocateCase{"PembrixNoPartLowByte", 68, {{kPembrixId, 0x1240EFFF}, {kSize5BFC, 0x2000}}, {kBar0}, 0, 0xFFFF},
        LocateCase{"PembrixSstDeviceByteHigh", 68, {{kPembrixId, 0x2541BF01}, {kSize5BFC, 0x300}}, {kBar0},
                   kBar0 + 0x20000, 0xBF25},
        LocateCase{"PembrixOtherMakerDeviceByte", 68, {{kPembrixId, 0x2541EF01}, {kSize5BFC, 0x2000}}, {kBar0},
                   kBar0 + 0x20000, 0xEF41},
        LocateCase{"PembrixSizeRegisterSaysNone", 70, {{kPembrixId, 0x2541EF01}, {kSize5BFC, 0xC0FF}}, {kBar0}, 0,
                   0xEF41},
        LocateCase{"HosmiNeedsThirdResource", 60, {}, {kBar0, kBar1}, 0, std::nullopt},
        LocateCase{"HosmiSecondResource", 60, {}, {kBar0, kBar1, kBar2}, kBar1, std::nullopt},
        LocateCase{"CuvatSecondResource", 31, {}, {kBar0, kBar1, kBar2}, kBar1, std::nullopt},
        LocateCase{"LottuReadsItsOwnRegister", 64, {{kSize5BBC, 0x100}, {kSize5BFC, 0}}, {kBar0}, kBar0 + 0x20000,
                   std::nullopt},
        LocateCase{"LottuIgnoresTheOtherRegister", 64, {{kSize5BBC, 0}, {kSize5BFC, 0x2700}}, {kBar0}, 0,
                   std::nullopt},
        LocateCase{"FennetBit13", 65, {{kSize5BFC, 0x2000}}, {kBar0}, kBar0 + 0x20000, std::nullopt},
        LocateCase{"HindrakFirstResource", 58, {}, {kBar0, kBar1}, kBar0, std::nullopt},
        LocateCase{"Hindrak3FirstResource", 59, {}, {kBar0, kBar1}, kBar0, std::nullopt},
        LocateCase{"WobraSecondResource", 50, {}, {kBar0, kBar1}, kBar1, std::nullopt},
        LocateCase{"FaddoWithoutSecondResource", 20, {}, {kBar0}, 0, std::nullopt}),
    [](const ::testing::TestParamInfo<LocateCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Serial interface, hooks

TEST_F(TolvaFlashUnit, SerialInterfaceAndFlswFollowTheId) {
  // The shift is the bit position of the out mask: 0x40000 is bit 18 and 8 is bit 3. If one
  // changes, the other must follow, or a bit read from the part lands in the wrong place.
  struct Row {
    std::uint64_t id;
    std::uint32_t control, clock, select, data, in, out, shift, flsw;
  };
  // Id 7 splits the lines over two registers, clock and select in kCtrlExt and data in kCtrl. The
  // other ids keep all four lines in one register, with the same bits at different offsets. Of
  // these ids, only 68 and 70 have the extra register triple at 0x12048.
  for (const Row& r : {Row{7, kCtrlExt, 0x40, 0x80, kCtrl, 0x80000, 0x40000, 18, 0},
                       Row{68, kPembrixFla, 1, 2, kPembrixFla, 4, 8, 3, 0x12048},
                       Row{70, kPembrixFla, 1, 2, kPembrixFla, 4, 8, 3, 0x12048},
                       Row{60, kFla, 1, 2, kFla, 4, 8, 3, 0}, Row{40, kFla, 1, 2, kFla, 4, 8, 3, 0}}) {
    SCOPED_TRACE(r.id);
    SetId(r.id);
    OXA_FLASH_INFO& info = record()->FlashInfo;
    // Left over on purpose: ids without these registers must have the field set to zero, not
    // merely left untouched.
    info.SwCountRegister = 0x99;
    _OxaTolvaSetupSerialFlashInterface(record());
    _OxaTolvaSetupFlswRegisters(record());
    EXPECT_EQ(info.ControlRegister, r.control);
    EXPECT_EQ(info.ClockMask, r.clock);
    EXPECT_EQ(info.ChipSelectMask, r.select);
    EXPECT_EQ(info.DataRegister, r.data);
    EXPECT_EQ(info.DataInMask, r.in);
    EXPECT_EQ(info.DataOutMask, r.out);
    EXPECT_EQ(info.DataOutShift, r.shift);
    // Both hooks are the same for all ids, so the choice between the register layouts has to be
    // made inside them. The next tests check that for ids 7, 60 and 68.
    EXPECT_EQ(info.PreAccessHook, &_OxaTolvaRequestSerialFlashAccess);
    EXPECT_EQ(info.PostAccessHook, &_OxaTolvaReleaseSerialFlashAccess);
    EXPECT_EQ(info.SwControlRegister, r.flsw);
    EXPECT_EQ(info.SwDataRegister, r.flsw == 0 ? 0u : 0x1204Cu);
    EXPECT_EQ(info.SwCountRegister, r.flsw == 0 ? 0u : 0x12050u);
  }
}

// Bit 4 of the register is the request and bit 5 the grant. The request must be held and granted
// before the lines are driven, and the release gives it back without selecting the chip again.
TEST_F(TolvaFlashUnit, RequestWaitsForTheGrantThenIdlesTheLines) {
  for (const std::uint64_t id : {60u, 68u}) {
    SCOPED_TRACE(id);
    SetId(id);
    const std::uint32_t reg = id == 68 ? kPembrixFla : kFla;
    _OxaTolvaSetupSerialFlashInterface(record());
    int reads = 0;
    // Bit 5 is added only to the value read and is not put into regs by the hook. The grant thus
    // appears after a fixed number of reads, without anything else having to run.
    dev_.read_hook = [&](std::uint32_t offset) -> std::optional<std::uint32_t> {
      if (offset != reg) return std::nullopt;
      ++reads;
      // Granted on the third look.
      return dev_.regs[reg] | (reads >= 3 ? 0x20u : 0u);
    };
    dev_.regs[reg] = 0x1;  // clock high, chip selected
    _OxaTolvaRequestSerialFlashAccess(record());
    // One read for the request, three while waiting, then the line idling.
    EXPECT_GE(reads, 4);
    EXPECT_LE(reads, 8);
    // 0x12 is the request (0x10) plus the select line (0x02), which is active low, so a set bit
    // means deselected. The mask 0x1F leaves out bit 5, because the code may write back the grant
    // that it read.
    EXPECT_EQ(dev_.regs[reg] & 0x1F, 0x12u) << "request set, chip deselected, data-in and clock low";
    _OxaTolvaReleaseSerialFlashAccess(record());
    EXPECT_EQ(dev_.regs[reg] & 0x10, 0u);
    EXPECT_EQ(dev_.regs[reg] & 0x2, 0x2u) << "release clears only the request";
    // The hook refers to reads and reg of this turn of the loop, so it has to go before they leave
    // scope.
    dev_.read_hook = nullptr;
  }
}

// Here the hook only counts, and the grant bit stays clear for good. The wait has to end by its
// own limit, or the test would hang.
TEST_F(TolvaFlashUnit, RequestWithoutGrantGivesUpAfter10000Reads) {
  SetId(60);
  _OxaTolvaSetupSerialFlashInterface(record());
  int reads = 0;
  dev_.read_hook = [&](std::uint32_t offset) -> std::optional<std::uint32_t> {
    if (offset == kFla) ++reads;
    return std::nullopt;
  };
  _OxaTolvaRequestSerialFlashAccess(record());
  // One read sets the request and 10000 wait for the grant. The upper bound leaves up to four more
  // for putting the lines to rest.
  EXPECT_GE(reads, 10001);
  EXPECT_LE(reads, 10005);
  // Even without a grant the request stays set and the lines end up idle, the same state as after
  // a granted request.
  EXPECT_EQ(dev_.regs[kFla] & 0x17, 0x12u);
}

TEST_F(TolvaFlashUnit, Id7RequestAndReleaseDriveCtrlAndCtrlExt) {
  SetId(7);
  _OxaTolvaSetupSerialFlashInterface(record());
  dev_.regs[kCtrl] = 0x400000;
  _OxaTolvaRequestSerialFlashAccess(record());
  EXPECT_EQ(dev_.regs[kCtrl], 0x800000u) << "bit 22 cleared, bit 23 set, data-in low, nothing else";
  // The mask 0xCD0 covers bits 4, 6, 7, 10 and 11. In the expected 0xC90 only bit 6, the clock, is
  // low; bit 7 is the active-low chip select.
  EXPECT_EQ(dev_.regs[kCtrlExt] & 0xCD0, 0xC90u) << "bits 10, 11 and 4 set, chip deselected, clock low";
  _OxaTolvaReleaseSerialFlashAccess(record());
  EXPECT_EQ(dev_.regs[kCtrl] & 0x800000, 0u);
  // Release takes back what the request set, bit 23 of kCtrl and bits 4, 10 and 11 of kCtrlExt.
  // Bit 22 of kCtrl is not checked here.
  EXPECT_EQ(dev_.regs[kCtrlExt] & 0xC10, 0u);
}

// ---------------------------------------------------------------------------
// Protection mode, FLOP, protected size

TEST_F(TolvaFlashUnit, ProtectionModeFromPresenceSecuredBitAndFirmware) {
  SetId(68);
  struct Row {
    std::uint32_t eecd, fla, firmware, mode;
  };
  // The rows show the order of the decisions. Without the presence bit 0x80000 in kEecd the mode
  // is 2, whatever the secured bit says. With a flash present, the secured bit 0x40 in kFla gives
  // 0 even when firmware is active. Only an unsecured flash depends on the firmware status: 1
  // without it, 4 with it.
  for (const Row& r : {Row{0, 0x40, 0, 2}, Row{0x80000, 0x40, 1, 0}, Row{0x80000, 0, 0, 1}, Row{0x80000, 0, 1, 4}}) {
    dev_.regs[kEecd] = r.eecd;
    dev_.regs[kFla] = r.fla;
    g_firmware = r.firmware;
    EXPECT_EQ(_OxaPembrixGetFlashProtectionMode(handle()), r.mode) << r.eecd << " " << r.fla << " " << r.firmware;
  }
}

TEST_F(TolvaFlashUnit, FlopTakesThePartsOpcodesByFamily) {
  // The part entry is filled by hand, so the test needs no identification. FLOP takes the
  // small-sector erase opcode in bits 8 to 15 and the chip erase opcode in bits 0 to 7: 0x20 << 8
  // | 0xC7 is 0x20C7.
  OXA_FLASH_PART_ENTRY& part = record()->FlashInfo.AppliedPart;
  part.chip_erase = 0xC7;
  part.small_erase = 0x20;
  struct Row {
    std::uint64_t id;
    std::uint16_t part_id;
    std::uint32_t small_sector;
    std::optional<std::uint32_t> flop;
  };
  // Ids 30 and 31 add a value above bit 15 that varies with the part: 1 for 0xBF86, 5 for 0x9D86,
  // and 4 for 0x2086 with its 256-byte sector. Ids 60 and 68 write the two opcodes alone. Id 40
  // has no such register to fill, yet the call still reports success.
  for (const Row& r : {Row{60, 0xEF40, 0x1000, 0x20C7u}, Row{68, 0xBF25, 0x1000, 0x20C7u},
                       Row{30, 0xBF86, 0x1000, 0x120C7u}, Row{31, 0x9D86, 0x1000, 0x520C7u},
                       Row{30, 0x2086, 0x100, 0x420C7u}, Row{40, 0xEF40, 0x1000, std::nullopt}}) {
    SCOPED_TRACE(r.id);
    SetId(r.id);
    part.id = r.part_id;
    part.small_sector = r.small_sector;
    // Drops the value of the previous row, so that the check for an untouched register cannot be
    // met or spoiled by an earlier write.
    dev_.regs.erase(kFlop);
    EXPECT_EQ(_OxaTolvaSetFlashOpcodesInRegisterSet(record()), OXA_SUCCESS);
    if (r.flop) {
      EXPECT_EQ(dev_.regs[kFlop], *r.flop);
    } else {
      // Looked up with count, because indexing would create the entry that must be missing.
      EXPECT_EQ(dev_.regs.count(kFlop), 0u);
    }
  }
}

TEST_F(TolvaFlashUnit, SecuredFlashTakesTheProtectedRowWithTheSizeOfRegister1C) {
  SetId(68);
  // Bits 17 and up hold the size code and 0x40 is the secured bit. The size is 64 KB shifted left
  // by the code: 0x10000 << 5 is 0x200000. The part itself cannot be asked, so it gets the
  // stand-alone id 0xFAFA.
  dev_.regs[kFla] = 5u << 17 | 0x40;
  EXPECT_EQ(_OxaTolvaGetProtectedFlashIdAndSize(record()), OXA_SUCCESS);
  EXPECT_EQ(record()->FlashInfo.JedecId, 0xFAFA);
  EXPECT_EQ(record()->FlashInfo.ChipSize, 0x200000u);
  EXPECT_EQ(record()->FlashInfo.AppliedPart.size, 0x200000u);
  EXPECT_EQ(record()->FlashInfo.Identified, 1);
}

// ---------------------------------------------------------------------------
// Sizes

struct EepromSizeCase {
  const char* name;
  std::uint64_t id;
  // False makes the checksum fake disagree. The size words are then ignored and the answer is 64
  // KB: the InvalidNvm row holds the same word as the 2 MB row after it.
  bool valid;
  std::map<std::uint32_t, std::uint16_t> words;
  std::uint32_t size;
};

class TolvaEepromFlashSize : public TolvaFlashUnit, public ::testing::WithParamInterface<EepromSizeCase> {};

TEST_P(TolvaEepromFlashSize, FollowsTheNvmWordOfTheFamily) {
  const EepromSizeCase& c = GetParam();
  SetId(c.id);
  // No row sets word 0x3F, so it reads as zero. The checksum fake answers 0 for a valid NVM and 1
  // for an invalid one.
  g_words = c.words;
  g_checksum_ok = c.valid;
  EXPECT_EQ(_OxaTolvaGetEepromFlashSize(handle()), c.size);
}

// The size is 0x10000 shifted left by a code. Word 0x0F holds it in bits 8 to 10, for id 13 in
// bits 9 and 10 only: 0x0700 gives 3 and 512 KB there, but 7 and 8 MB for id 20. Id 65 has it in
// word 0x28 from bit 1, id 68 in word 0x11. For 64, 65 and 68 a clear full flag takes off 128 KB:
// code 3 gives 0x80000 - 0x20000 = 0x60000, code 5 gives 0x1E0000. Id 65 keeps 0x20000 whole, and
// id 68 answers 64 KB for code 2.
INSTANTIATE_TEST_SUITE_P(
    Table, TolvaEepromFlashSize,
    ::testing::Values(EepromSizeCase{"InvalidNvm", 60, false, {{0x0F, 0x0500}}, 0x10000},
                      EepromSizeCase{"HosmiBits8To10", 60, true, {{0x0F, 0x0500}}, 0x200000},
                      EepromSizeCase{"OldIdsBits9And10Only", 13, true, {{0x0F, 0x0700}}, 0x80000},
                      EepromSizeCase{"FaddoAllThreeBits", 20, true, {{0x0F, 0x0700}}, 0x800000},
                      EepromSizeCase{"FennetWord28NoFullFlag", 65, true, {{0x28, 0x0006}}, 0x60000},
                      EepromSizeCase{"FennetWord28FullFlag", 65, true, {{0x28, 0x0007}}, 0x80000},
                      EepromSizeCase{"FennetSmallSizeKept", 65, true, {{0x28, 0x0002}}, 0x20000},
                      EepromSizeCase{"FennetReducedFrom256K", 65, true, {{0x28, 0x0004}}, 0x20000},
                      EepromSizeCase{"LottuWord0FBit5", 64, true, {{0x0F, 0x0320}}, 0x80000},
                      EepromSizeCase{"LottuWithoutBit5", 64, true, {{0x0F, 0x0300}}, 0x60000},
                      EepromSizeCase{"PembrixBelowThreeIs64K", 68, true, {{0x11, 0x0002}, {0x28, 1}}, 0x10000},
                      EepromSizeCase{"PembrixWord11", 68, true, {{0x11, 0x0005}, {0x28, 1}}, 0x200000},
                      EepromSizeCase{"PembrixReduced", 68, true, {{0x11, 0x0005}, {0x28, 0}}, 0x1E0000}),
    [](const ::testing::TestParamInfo<EepromSizeCase>& info) { return std::string(info.param.name); });

TEST_F(TolvaFlashUnit, EepromIsValidWhenTheChecksumMatchesWord3F) {
  SetId(60);
  g_words[0x3F] = 0x1234;
  g_checksum_ok = true;
  EXPECT_TRUE(_OxaTolvaIsEepromValid(record()));
  g_checksum_ok = false;
  EXPECT_FALSE(_OxaTolvaIsEepromValid(record()));
}

TEST_F(TolvaFlashUnit, MiraboValidityAndEmulationComeFromTheRegisterAndNvmType) {
  SetId(30);
  family_->Hw.nvm.type = OMBEL_NVM_FLASH;
  EXPECT_TRUE(_OxaTolvaIsEepromEmulatedInFlash(record()));
  // On id 30, bit 8 of kEecd decides. The checksum fake is set to the opposite answer both times,
  // so a result taken from the checksum would fail.
  g_checksum_ok = false;
  dev_.regs[kEecd] = 0x100;
  EXPECT_TRUE(_OxaTolvaIsEepromValid(record()));
  dev_.regs[kEecd] = 0;
  g_checksum_ok = true;
  EXPECT_FALSE(_OxaTolvaIsEepromValid(record()));
  family_->Hw.nvm.type = OMBEL_NVM_SPI;
  EXPECT_FALSE(_OxaTolvaIsEepromEmulatedInFlash(record()));
  // The NVM type alone does not mean emulation; the id has to be one of the family as well.
  SetId(60);
  family_->Hw.nvm.type = OMBEL_NVM_FLASH;
  EXPECT_FALSE(_OxaTolvaIsEepromEmulatedInFlash(record()));
}

// ---------------------------------------------------------------------------
// Identification without a flash window

TEST_F(TolvaFlashUnit, WithoutTheFlashFlagOrOnId67ThereIsNoFlash) {
  // Bit 0x40000000 of InitFlags asks for flash support. The first pair lacks it, while the second
  // has it but uses an id that has no flash at all.
  for (const auto& [id, flags] : {std::pair<std::uint64_t, std::uint32_t>{60, 0x20000000},
                                  std::pair<std::uint64_t, std::uint32_t>{67, 0x40000000}}) {
    SetId(id);
    record()->InitFlags = flags;
    OXA_FLASH_INFO& info = record()->FlashInfo;
    // Values from an earlier identification. They must be wiped on the way out, or a caller would
    // go on using a size for a flash that is not there.
    info.FlashSize = info.ChipSize = 0x1000;
    info.FamilyWord = 7;
    EXPECT_EQ(_OxaTolvaMapAndIdFlash(record()), TOLVA_OXA_FLASH_NOT_PRESENT);
    EXPECT_EQ(info.JedecId, 0xFFFF);
    EXPECT_EQ(info.AppliedPart.id, 0xFFFF);
    EXPECT_EQ(info.FlashSize, 0u);
    EXPECT_EQ(info.ChipSize, 0u);
    EXPECT_EQ(info.FamilyWord, 0u);
  }
}

TEST_F(TolvaFlashUnit, FlashlessPembrixIsNoFlashButSuccess) {
  SetId(68);
  record()->InitFlags = 0x40000000;
  dev_.regs[kEecd] = 0;  // no flash detected: mode 2
  // Success does not mean that a flash was found. Callers have to look at the size or the id,
  // since this path differs from the one for id 67, which returns the not-present status.
  EXPECT_EQ(_OxaTolvaMapAndIdFlash(record()), OXA_SUCCESS);
  EXPECT_EQ(record()->FlashInfo.JedecId, 0xFFFF);
  EXPECT_EQ(record()->FlashInfo.FlashSize, 0u);
}

TEST_F(TolvaFlashUnit, MiraboWithoutEmulatedEepromHasNoFlash) {
  SetId(31);
  record()->InitFlags = 0x40000000;
  family_->Hw.nvm.type = OMBEL_NVM_SPI;
  // An old id and a usable address are planted first. Neither may survive or lead to a probe:
  // without the emulated EEPROM the id becomes 0, not 0xFFFF, and the call still succeeds.
  record()->FlashInfo.JedecId = 0x1234;
  record()->FlashInfo.FlashAddress = kBar1;
  EXPECT_EQ(_OxaTolvaMapAndIdFlash(record()), OXA_SUCCESS);
  EXPECT_EQ(record()->FlashInfo.JedecId, 0);
  EXPECT_EQ(record()->FlashInfo.FlashSize, 0u);
}

TEST_F(TolvaFlashUnit, SecuredPembrixIsIdentifiedOnceWithTheRegisterSize) {
  SetId(68);
  record()->InitFlags = 0x40000000;
  dev_.regs[kEecd] = 0x80000;
  dev_.regs[kFla] = 0x40 | 3u << 17;      // secured, 512 KB
  dev_.regs[kSize5BFC] = 0x300;           // declared: 512 KB - 128 KB
  ASSERT_EQ(_OxaTolvaMapAndIdFlash(record()), OXA_SUCCESS);
  OXA_FLASH_INFO& info = record()->FlashInfo;
  EXPECT_EQ(info.JedecId, 0xFAFA);
  EXPECT_EQ(info.ChipSize, 0x80000u);
  EXPECT_EQ(info.FlashSize, 0x80000u) << "Pembrix keeps the physical size";
  EXPECT_EQ(info.MappedWindow, nullptr);
  // A second call changes nothing and does not identify again.
  dev_.regs[kFla] = 0x40 | 5u << 17;
  // Forgets the reads of the first identification, so the count of zero below speaks for the
  // second call alone.
  dev_.ClearAccesses();
  EXPECT_EQ(_OxaTolvaMapAndIdFlash(record()), OXA_SUCCESS);
  EXPECT_EQ(info.ChipSize, 0x80000u);
  EXPECT_EQ(dev_.ReadsOf(kSize5BFC), 0);
  // GetFlashSize identifies only once and answers the stored size.
  std::uint32_t size = 0;
  EXPECT_EQ(_OxaTolvaGetFlashSize(handle(), &size), OXA_SUCCESS);
  EXPECT_EQ(size, 0x80000u);
  EXPECT_EQ(family_->FlashIdentified, 1);
}

TEST_F(TolvaFlashUnit, Id69WithoutAnAddressHasNoFlash) {
  SetId(69);
  record()->InitFlags = 0x40000000;
  record()->FlashInfo.FlashAddress = 0;
  // The same presence, secured bit and sizes with which id 68 is identified in the test above.
  // What differs for this id is that it needs an address.
  dev_.regs[kEecd] = 0x80000;
  dev_.regs[kFla] = 0x40 | 3u << 17;
  dev_.regs[kSize5BFC] = 0x300;
  // Without an address an id other than 68 and 70 has no flash.
  EXPECT_EQ(_OxaTolvaMapAndIdFlash(record()), TOLVA_OXA_FLASH_NOT_PRESENT);
}

TEST_F(TolvaFlashUnit, QuerySlotsCheckHandleAndPointer) {
  SetId(60);
  std::uint32_t size = 0;
  std::uint16_t id = 0;
  std::uint64_t window = 0;
  OXA_FLASH_INFO info{};
  // Points at a plain local and not at an adapter structure. The functions have to notice this
  // before they use anything behind the handle.
  auto* bogus = reinterpret_cast<OXA_ADAPTER_HANDLE>(&size);
  EXPECT_EQ(_OxaTolvaGetFlashSize(bogus, &size), TOLVA_OXA_INVALID_HANDLE);
  EXPECT_EQ(_OxaTolvaGetFlashId(bogus, &id), TOLVA_OXA_INVALID_HANDLE);
  EXPECT_EQ(_OxaTolvaGetFlashInfoStructure(bogus, &info), TOLVA_OXA_INVALID_HANDLE);
  EXPECT_EQ(_OxaTolvaGetFlashMemoryAddress(bogus, &window, nullptr), TOLVA_OXA_INVALID_HANDLE);
  EXPECT_EQ(_OxaTolvaGetFlashSize(handle(), nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaTolvaGetFlashId(handle(), nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaTolvaGetFlashInfoStructure(handle(), nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaTolvaGetFlashMemoryAddress(handle(), nullptr, nullptr), OXA_INVALID_PARAMETER);
  // Without the flash flag: no flash.
  record()->InitFlags = 0;
  EXPECT_EQ(_OxaTolvaGetFlashId(handle(), &id), TOLVA_OXA_FLASH_NOT_PRESENT);
  // The output is written even though the call fails, so the caller sees the no-part id and not
  // its old value.
  EXPECT_EQ(id, 0xFFFF);
  // The null third argument is accepted, as the answer is about the missing flash and not about a
  // parameter. The physical address is optional, the window pointer is not.
  EXPECT_EQ(_OxaTolvaGetFlashMemoryAddress(handle(), &window, nullptr), TOLVA_OXA_FLASH_NOT_PRESENT);
}

// ---------------------------------------------------------------------------
// Write enable, whole-flash erase

TEST_F(TolvaFlashUnit, WriteEnableAndDisableSetOneOfBits4And5) {
  SetId(60);
  // Both bits start out set, which neither call leaves behind. Enable keeps bit 5 (0x80120),
  // disable keeps bit 4 (0x80110), and bits 8 and 19 pass through unchanged.
  dev_.regs[kEecd] = 0x80130;
  EXPECT_EQ(_OxaTolvaFlashWriteEnable(handle()), OXA_SUCCESS);
  EXPECT_EQ(dev_.regs[kEecd], 0x80120u);
  EXPECT_EQ(_OxaTolvaFlashWriteDisable(handle()), OXA_SUCCESS);
  EXPECT_EQ(dev_.regs[kEecd], 0x80110u);
}

TEST_F(TolvaFlashUnit, WholeFlashEraseWaitsForBusyAndRestoresEecd) {
  SetId(60);
  dev_.regs[kEecd] = 0x80120;
  int busy_reads = 3;
  std::uint32_t eecd_during = 0;
  dev_.read_hook = [&](std::uint32_t offset) -> std::optional<std::uint32_t> {
    if (offset != kFla) return std::nullopt;
    eecd_during = dev_.regs[kEecd];
    // Bit 30 is the busy flag. The counter drops on each read: three reads answer busy, the fourth
    // answers done and leaves it at -1, which is why the last check asks for a value below zero.
    return busy_reads-- > 0 ? 0x40000000u : 0u;
  };
  EXPECT_EQ(_OxaTolvaEraseFlashImage(handle()), OXA_SUCCESS);
  // One write in all, with bit 31 alone. Polling must not write, as a second write of this bit
  // would ask for another erase.
  EXPECT_EQ(dev_.WritesTo(kFla), std::vector<std::uint32_t>{0x80000000u});
  EXPECT_EQ(eecd_during, 0x80100u) << "writes neither enabled nor disabled while erasing";
  EXPECT_EQ(dev_.regs[kEecd], 0x80120u);
  EXPECT_LT(busy_reads, 0);
}

TEST_F(TolvaFlashUnit, WholeFlashEraseStuckBusyFailsAfter100000Polls) {
  SetId(65);
  dev_.regs[kEecd] = 0x80120;
  int reads = 0;
  dev_.read_hook = [&](std::uint32_t offset) -> std::optional<std::uint32_t> {
    if (offset != kFla) return std::nullopt;
    ++reads;
    return 0x40000000u;
  };
  EXPECT_EQ(_OxaTolvaEraseFlashImage(handle()), TOLVA_OXA_FLASH_WRITE_FAILED);
  // The exact count shows that the register is read by the polling loop only, and not once more
  // before the start.
  EXPECT_EQ(reads, 100000);
  // The write-enable bits come back on the failing path too, so a stuck erase does not change the
  // state for later writes.
  EXPECT_EQ(dev_.regs[kEecd], 0x80120u);
  EXPECT_TRUE(Logged("FLA bit indicates flash is busy and is not clearing. Erase did not succeed.\n"));
}

TEST_F(TolvaFlashUnit, VerifyStartOffsetSkipsTheCuvatEeprom) {
  // The offset is both input and output: id 31 adds 0x2000 to what it finds, and id 30 leaves it
  // alone. The second check would see 0x4010 if id 30 moved it as well.
  std::uint32_t offset = 0x10;
  SetId(31);
  EXPECT_EQ(_OxaTolvaGetFlashVerifyStartOffset(handle(), nullptr, 0, &offset), OXA_SUCCESS);
  EXPECT_EQ(offset, 0x2010u);
  SetId(30);
  EXPECT_EQ(_OxaTolvaGetFlashVerifyStartOffset(handle(), nullptr, 0, &offset), OXA_SUCCESS);
  EXPECT_EQ(offset, 0x2010u);
}

// ---------------------------------------------------------------------------
// Image checksum

TEST(TolvaImageChecksum, Word63MakesTheHeaderSumBaba) {
  // Held as words for the alignment that the function's argument needs, and filled through a byte
  // pointer so that the byte order is spelled out.
  std::vector<std::uint16_t> image(128, 0);
  auto* bytes = reinterpret_cast<std::uint8_t*>(image.data());
  // Words 0-62 sum to 0x1234 (little endian, with a carry past 16 bits).
  bytes[0] = 0x34;
  bytes[1] = 0x12;
  bytes[2] = 0xFF;
  bytes[3] = 0xFF;
  // The sum is 0x1234 + 0xFFFF + 0x0001 = 0x11234, which is 0x1234 in 16 bits. Word 63 must then
  // be 0xBABA - 0x1234 = 0xA886, stored low byte first as 0x86, 0xA8.
  bytes[124] = 0x01;  // word 62
  bytes[126] = 0x11;  // word 63 is replaced, not summed
  bytes[128] = 0x77;  // word 64 is not summed
  EXPECT_EQ(_OxaPembrixUpdateImageBufferChecksum(image.data()), OXA_SUCCESS);
  EXPECT_EQ(bytes[126], 0x86);
  EXPECT_EQ(bytes[127], 0xA8);
  EXPECT_EQ(bytes[128], 0x77);
  EXPECT_EQ(_OxaPembrixUpdateImageBufferChecksum(nullptr), OXA_INVALID_PARAMETER);
}

// ---------------------------------------------------------------------------
// On the simulated controller: a Hosmi with a serial flash behind FLA

using tolva_test::ModuleRig;

// A 512 KB part with a chosen NVM word 0x0F. "0x0300" declares 512 KB, the same as the part, and
// "0x0100" declares 128 KB, less than the part holds.
nlohmann::json HosmiBench(const char* size_word) {
  return {{"serial_flash", {{"flash", {{"size", "0x80000"}, {"jedec", "0xEF4013"}}}}},
          {"nvm", {{"words", 4096}, {"spi_address_bits", 16}, {"contents", {{"0x0F", size_word}}}}}};
}

TEST(TolvaSerialFlash, HosmiPartIsIdentifiedMappedAndReleased) {
  ModuleRig rig(OMBEL_DEV_ID_HOSMI_COPPER, HosmiBench("0x0300"));
  // Counted before the open, so that everything the open maps, the flash window included, has to
  // be gone again after Close.
  const std::size_t before = rig.Mappings();
  ASSERT_EQ(rig.Open(0x60000000), OXA_SUCCESS) << rig.Log();
  const OXA_FLASH_INFO& info = rig.record()->FlashInfo;
  // The upper two bytes of the part's 0xEF4013; the last byte is not kept in this field.
  EXPECT_EQ(info.JedecId, 0xEF40);
  EXPECT_EQ(info.ChipSize, 0x80000u);
  EXPECT_EQ(info.FlashSize, 0x80000u);
  ASSERT_NE(info.MappedWindow, nullptr);
  EXPECT_EQ(rig.Register(0x103C), 0x20C7u) << "FLOP: small-sector erase << 8 | chip erase";
  // Reads go through the window.
  ASSERT_TRUE(rig.model().serial_flash()->part().ProgramByte(0x7F001, 0x42));
  std::uint8_t byte = 0;
  EXPECT_EQ(OxaReadFlash8(rig.handle(), 0x7F001, &byte), OXA_SUCCESS);
  EXPECT_EQ(byte, 0x42);
  std::uint64_t window = 0;
  std::uint32_t physical = 0;
  ASSERT_EQ(_OxaTolvaGetFlashMemoryAddress(rig.handle(), &window, &physical), OXA_SUCCESS);
  EXPECT_EQ(window, reinterpret_cast<std::uint64_t>(info.MappedWindow));
  EXPECT_EQ(physical, static_cast<std::uint32_t>(info.FlashAddress));
  // Index 1 is the second resource, the one that the location table gives for id 60 when three
  // resources exist.
  EXPECT_EQ(physical, static_cast<std::uint32_t>(rig.DeviceInfo().Resources[1].Base));
  std::uint32_t size = 0;
  EXPECT_EQ(OxaGetFlashSize(rig.handle(), &size), OXA_SUCCESS);
  EXPECT_EQ(size, 0x80000u);
  rig.Close();
  EXPECT_EQ(rig.Mappings(), before) << "the release unmaps the flash window";
}

TEST(TolvaSerialFlash, NvmSizeWordLimitsTheUsableSize) {
  ModuleRig rig(OMBEL_DEV_ID_HOSMI_COPPER, HosmiBench("0x0100"));
  ASSERT_EQ(rig.Open(0x60000000), OXA_SUCCESS) << rig.Log();
  const OXA_FLASH_INFO& info = rig.record()->FlashInfo;
  EXPECT_EQ(info.ChipSize, 0x80000u);
  // The word 0x0100 holds code 1, and 0x10000 << 1 is 0x20000, the 131072 of the log line. The
  // smaller of the part and the declared size becomes the usable size, while ChipSize keeps the
  // physical one.
  EXPECT_EQ(info.FlashSize, 0x20000u);
  EXPECT_NE(rig.Log().find("Physical flash size is larger than EEPROM setting - setting flash size to 131072"),
            std::string::npos);
  std::uint8_t byte = 0;
  // The last usable byte and the first one past it. The second lies inside the 512 KB part, so it
  // is FlashSize and not ChipSize that bounds the access.
  EXPECT_EQ(OxaReadFlash8(rig.handle(), 0x1FFFF, &byte), OXA_SUCCESS);
  EXPECT_NE(OxaReadFlash8(rig.handle(), 0x20000, &byte), OXA_SUCCESS) << "past the usable size";
}

TEST(TolvaSerialFlash, WholeFlashEraseThroughFla) {
  ModuleRig rig(OMBEL_DEV_ID_HOSMI_COPPER, HosmiBench("0x0300"));
  ASSERT_EQ(rig.Open(0x60000000), OXA_SUCCESS) << rig.Log();
  sim::TolvaSerialFlash& flash = *rig.model().serial_flash();
  ASSERT_TRUE(flash.part().ProgramByte(0x12345, 0x00));
  const std::uint32_t eecd = rig.Register(0x10);
  ASSERT_EQ(OxaEraseFlashImage(rig.handle()), OXA_SUCCESS);
  EXPECT_EQ(flash.fla_erases(), 1u);
  EXPECT_EQ(flash.part().ReadByte(0x12345), 0xFF);
  EXPECT_FALSE(flash.part().busy()) << "the erase waited for the busy bit";
  // Compared on bits 4 and 5 only, the pair that the erase clears while it runs.
  EXPECT_EQ(rig.Register(0x10) & 0x30, eecd & 0x30) << "write enable restored";
}

TEST(TolvaSerialFlash, IoWindowWritesTheFlashAddressToTheAddressPort) {
  ModuleRig rig(OMBEL_DEV_ID_HOSMI_COPPER, HosmiBench("0x0300"));
  ASSERT_EQ(rig.Open(0x60000000), OXA_SUCCESS) << rig.Log();
  const auto port = static_cast<std::uintptr_t>(rig.record()->IoBarAddress);
  ASSERT_NE(port, 0u);
  std::uint32_t value = 0;
  ASSERT_EQ(_OxaTolvaIoReadFlash32(rig.handle(), 0x1234, &value), OXA_SUCCESS);
  // The port still holds the address of the last access: the flash offset with bit 19 set, so
  // 0x1234 becomes 0x81234. The byte write that follows keeps its unaligned offset in the same
  // way.
  EXPECT_EQ(OxaReadPort32(port), 0x81234u);
  ASSERT_EQ(_OxaTolvaIoWriteFlash8(rig.handle(), 0x1237, 0x5A), OXA_SUCCESS);
  EXPECT_EQ(OxaReadPort32(port), 0x81237u);
  EXPECT_EQ(_OxaTolvaIoReadFlash8(rig.handle(), 0, nullptr), OXA_INVALID_PARAMETER);
}

// The older MAC types carry parallel flash, which erases only as a whole: the
// region erase of the opened adapter's table answers a time-out and leaves
// the NVM as it was. (The public call stops earlier on these rows: the
// model has no flash to identify.)
class TolvaParallelRegionErase : public testing::TestWithParam<std::uint16_t> {};

TEST_P(TolvaParallelRegionErase, AnswersATimeOut) {
  ModuleRig rig(GetParam());
  ASSERT_EQ(rig.Open(0x60000000), OXA_SUCCESS) << rig.Log();
  const std::vector<std::uint8_t> before = rig.NvmBytes();
  // Taken from the table and called directly, so that the function itself answers and not the
  // checks of the public call.
  const auto erase = _OxaGetOperation<&OXA_ADAPTER_OPERATIONS::EraseFlashRegion>(rig.record()->Operations);
  ASSERT_NE(erase, nullptr);
  EXPECT_EQ(erase(rig.handle(), 0, 0x1000), 0xC86A0004u);
  EXPECT_EQ(erase(rig.handle(), 0x2000, 0x10), 0xC86A0004u);
  EXPECT_EQ(rig.NvmBytes(), before);
}

INSTANTIATE_TEST_SUITE_P(OlderMacTypes, TolvaParallelRegionErase,
                         testing::Values(OMBEL_DEV_ID_PLINDE_COPPER, OMBEL_DEV_ID_GROTHA3_COPPER));

// ---------------------------------------------------------------------------
// Pembrix flash behind the secured or open FLA

TEST(TolvaPembrixFlash, SecuredFlashTakesTheRegisterSizeAndForgetsTheWindow) {
  // Without MSI-X, so that no table BAR is mapped beside the register set.
  ModuleRig rig(OMBEL_DEV_ID_PEMBRIX_COPPER, {{"fwsm", "0x8000"},
                                              {"shadow_ram", {{"flash_size", 65536}, {"secured", true}}},
                                              {"interrupts", {{"msix", false}}}});
  // The baseline for the last check, which allows one mapping more than this.
  const std::size_t before = rig.Mappings();
  ASSERT_EQ(rig.Open(0x60000000), OXA_SUCCESS) << rig.Log();
  const OXA_FLASH_INFO& info = rig.record()->FlashInfo;
  // Mode 0 is the secured one. FlashAddress is still filled in below while MappedWindow is null,
  // so a known address must not be taken as a sign that the flash can be reached through a window.
  EXPECT_EQ(OxaGetFlashProtectionMode(rig.handle()), 0u);
  EXPECT_EQ(info.JedecId, 0xFAFA);
  EXPECT_EQ(info.ChipSize, 0x10000u);
  EXPECT_EQ(info.FlashSize, 0x10000u);
  EXPECT_EQ(info.MappedWindow, nullptr);
  EXPECT_EQ(info.FlashAddress, rig.Bar0() + 0x20000);
  EXPECT_EQ(rig.Mappings(), before + 1) << "only the register set stays mapped" << rig.Log();
}

// ---------------------------------------------------------------------------
// Mirabo flash-emulated EEPROM

TEST(TolvaMirabo, ValidNvmNamesThePartByItsConfiguredOpcodes) {
  // The part does not answer the identification command, so its id has to come from the NVM. The
  // high byte of word 0x11 is the sector erase opcode, 0xD7, and that of word 0x4A the chip erase
  // opcode, 0xC7.
  ModuleRig rig(OMBEL_DEV_ID_BRENLO_COPPER,
                {{"mirabo", {{"flash", {{"size", "0x10000"}, {"answers_jedec", false}}}}},
                 {"nvm", {{"contents", {{"0x11", "0xD700"}, {"0x12", "0x7E14"}, {"0x4A", "0xC720"}}}}}});
  ASSERT_EQ(rig.Open(0x60000000), OXA_SUCCESS) << rig.Log();
  ASSERT_TRUE(_OxaTolvaIsEepromEmulatedInFlash(rig.record()));
  const OXA_FLASH_INFO& info = rig.record()->FlashInfo;
  EXPECT_EQ(info.JedecId, 0x9D86);
  EXPECT_EQ(info.ChipSize, 0x10000u) << "128 << EECD bits 11-14";
  EXPECT_EQ(info.FlashSize, 0x10000u);
  EXPECT_EQ(rig.model().mirabo().commits, 0u) << "nothing is committed for a valid NVM";
}

TEST(TolvaMirabo, TrialFindsTheOpcodesAndPutsTheShadowRamBack) {
  // A part that knows only the 256-byte sector erase: the third set.
  ModuleRig rig(OMBEL_DEV_ID_BRENLO_COPPER,
                {{"mirabo", {{"flash", {{"size", "0x10000"}, {"answers_jedec", false}, {"erase_units", {{"0xDB", 256}}}}}, {"blank", true}}}});
  // Opened without the flash flag, so that no trial runs yet. The test can first put its own words
  // into the Shadow RAM, then set the flag and start the identification itself.
  ASSERT_EQ(rig.Open(0x20000000), OXA_SUCCESS) << rig.Log();
  ASSERT_TRUE(_OxaTolvaIsEepromEmulatedInFlash(rig.record()));
  OXA_ADAPTER_HANDLE handle = rig.handle();
  const std::uint16_t kept[] = {0x1111, 0x2222, 0x3333};
  for (std::uint32_t i = 0; i < 3; ++i) ASSERT_EQ(OxaWriteEeprom16(handle, i, kept[i]), OXA_SUCCESS);
  // 0x7FF is the last word of the 4096-byte bank. With the first three words it covers both ends
  // of what the trial may overwrite.
  ASSERT_EQ(OxaWriteEeprom16(handle, 0x7FF, 0x4444), OXA_SUCCESS);
  rig.record()->InitFlags |= 0x40000000;
  EXPECT_EQ(_OxaTolvaMapAndIdFlash(rig.record()), OXA_SUCCESS) << rig.Log();
  EXPECT_EQ(rig.record()->FlashInfo.JedecId, 0x2086);
  EXPECT_EQ(rig.record()->FlashInfo.ChipSize, 0x100000u);
  // The sector erase opcode 0xDB sits in the high byte and the chip erase opcode 0x00 in the low
  // one, the same layout as for the other families.
  EXPECT_EQ(rig.Register(0x103C) & 0xFFFF, 0xDB00u) << "FLOP keeps the working set";
  // Three tries and the write-back.
  EXPECT_EQ(rig.model().mirabo().commits, 4u);
  // The Shadow RAM is what it was, with the working opcodes in its opcode words.
  std::uint16_t word = 0;
  for (std::uint32_t i = 0; i < 3; ++i) {
    ASSERT_EQ(OxaReadEeprom16(handle, i, &word), OXA_SUCCESS);
    EXPECT_EQ(word, kept[i]) << i;
  }
  ASSERT_EQ(OxaReadEeprom16(handle, 0x7FF, &word), OXA_SUCCESS);
  EXPECT_EQ(word, 0x4444);
  ASSERT_EQ(OxaReadEeprom16(handle, 0x11, &word), OXA_SUCCESS);
  EXPECT_EQ(word, 0xDB00);
  ASSERT_EQ(OxaReadEeprom16(handle, 0x12, &word), OXA_SUCCESS);
  EXPECT_EQ(word, 0x7E10) << "256-byte sectors";
  ASSERT_EQ(OxaReadEeprom16(handle, 0x4A, &word), OXA_SUCCESS);
  EXPECT_EQ(word >> 8, 0x00) << "chip-erase opcode of the third set";
  // ... and committed: the active bank holds it.
  const int bank = rig.model().mirabo().active_bank;
  // The bank number is cast to unsigned and multiplied below, so a negative one has to stop the
  // test here.
  ASSERT_GE(bank, 0);
  const sim::SpiFlash& part = rig.model().serial_flash()->part();
  const std::uint32_t base = static_cast<std::uint32_t>(bank) * 4096;
  // Word 1 lies at bytes 2 and 3 of the bank, low byte first, and word 0x7FF at bytes 0xFFE and
  // 0xFFF. Reading the part itself shows that the words were committed and not just kept in the
  // Shadow RAM.
  EXPECT_EQ(part.ReadByte(base + 2) | part.ReadByte(base + 3) << 8, 0x2222);
  EXPECT_EQ(part.ReadByte(base + 0xFFE) | part.ReadByte(base + 0xFFF) << 8, 0x4444);
}

TEST(TolvaMirabo, NoOpcodeSetLeavesNoFlashAndTheShadowRamBack) {
  ModuleRig rig(OMBEL_DEV_ID_BRENLO_COPPER,
                {{"mirabo", {{"flash", {{"size", "0x10000"}, {"answers_jedec", false}, {"erase_units", {{"0x52", 32768}}}}}, {"blank", true}}}});
  ASSERT_EQ(rig.Open(0x20000000), OXA_SUCCESS) << rig.Log();
  ASSERT_EQ(OxaWriteEeprom16(rig.handle(), 1, 0x2222), OXA_SUCCESS);
  rig.record()->InitFlags |= 0x40000000;
  // The part knows only a 32 KB erase by opcode 0x52, so each of the three sets fails. Unlike the
  // case without an emulated EEPROM, this one does return the not-present status.
  EXPECT_EQ(_OxaTolvaMapAndIdFlash(rig.record()), TOLVA_OXA_FLASH_NOT_PRESENT);
  EXPECT_EQ(rig.record()->FlashInfo.FlashSize, 0u);
  // Three tries and the write-back, as in the successful case: the old contents are restored and
  // committed even when no set worked.
  EXPECT_EQ(rig.model().mirabo().commits, 4u);
  std::uint16_t word = 0;
  ASSERT_EQ(OxaReadEeprom16(rig.handle(), 1, &word), OXA_SUCCESS);
  EXPECT_EQ(word, 0x2222);
}

TEST(TolvaMirabo, SharedFlashIsNamedFromFlop) {
  ModuleRig rig(OMBEL_DEV_ID_BRENLO_COPPER,
                {{"mirabo", {{"flash", {{"size", "0x10000"}, {"answers_jedec", false}}}, {"shared", true}}},
                 {"nvm", {{"contents", {{"0x11", "0xD700"}, {"0x12", "0x7E14"}, {"0x4A", "0xC720"}}}}}});
  ASSERT_EQ(rig.Open(0x60000000), OXA_SUCCESS) << rig.Log();
  const OXA_FLASH_INFO& info = rig.record()->FlashInfo;
  // The NVM words are those of the valid-NVM test, which ends in 0x9D86. Only the shared setting
  // differs, so the other id shows that a separate path was taken.
  EXPECT_EQ(info.JedecId, 0x9D00);
  EXPECT_EQ(info.ChipSize, 0x80000u) << "shared flash is taken as 512 KB";
  EXPECT_NE(rig.Log().find("Shared and protected flash. Reading configuration data from register set"),
            std::string::npos);
  // The erase refuses shared flash.
  EXPECT_EQ(_OxaTolvaEraseMiraboFlashImage(rig.handle()), TOLVA_OXA_FLASH_WRITE_FAILED);
}

}  // namespace
