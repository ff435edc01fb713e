// The chipset-integrated 1G controllers (OXA MAC ids 50-59) on the simulated
// chipset flash controller: mapping of the controller block, the bank
// accessors and erases, and the software-sequenced SPI cycles (part id,
// byte access, erases, failures of the controller, the flash descriptor).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/tests/tolva_module_rig.h"
#include "sdk/oxa/adapters/module0/tolva_flash.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sim/devices/tolva_chipset_flash.h"
#include "sim/devices/tolva_model.h"

namespace {

using tolva_test::ModuleRig;

// A bank is one 4 KB sector, and the two banks together fill the region.
constexpr std::uint32_t kBankBytes = 4096;
// The bank accessors count from the start of the region, while the model's contents count from the
// start of the flash. Checks of a bank therefore add this base: bank 1 begins at 4096 + 4096 =
// 8192 in the contents.
constexpr std::uint32_t kRegionBase = 4096;  // the model's region: sectors 1-2

nlohmann::json Bench(const nlohmann::json& chipset) { return {{"chipset_flash", chipset}}; }

// A part that answers only the JEDEC id command.
nlohmann::json JedecPart(const char* jedec, bool sst_status = false) {
  nlohmann::json part = {{"size", "0x10000"},       {"jedec", jedec},         {"answers_jedec", true},
                         {"sector_erase_ms", 1}, {"block_erase_ms", 1}};
  if (sst_status) part["status"] = "0x0C";
  return part;
}

// Shared fixture for the bank accessors and the software-sequenced cycles. The rig is built inside
// each test because its JSON settings differ, so a test has to call Make, or set rig_ itself,
// before using the other helpers.
class TolvaChipset : public ::testing::Test {
 protected:
  // The default flags combine 0x20000000 and 0x40000000, which some tests pass singly. The mapped
  // block is checked here because the flash accesses of the tests depend on it.
  void Make(const nlohmann::json& chipset, std::uint32_t flags = 0x60000000) {
    rig_ = std::make_unique<ModuleRig>(OMBEL_DEV_ID_WOBRA8_LM, Bench(chipset));
    ASSERT_EQ(rig_->Open(flags), OXA_SUCCESS) << rig_->Log();
    ASSERT_NE(rig_->hw()->flash_address, nullptr);
  }
  sim::TolvaChipsetFlash& flash() { return *rig_->model().chipset_flash(); }
  // Takes an offset from the start of the flash, not from the region, and reads the model
  // directly, so a check does not rely on the accessor under test.
  std::uint8_t Byte(std::uint32_t at) { return flash().Contents().at(at); }
  // Returns a copy of the opcodes sent so far. Tests that need a range keep one copy in a
  // variable, since iterators from two calls would belong to different vectors.
  std::vector<std::uint8_t> Opcodes() { return flash().software_opcodes(); }
  OXA_ADAPTER_HANDLE handle() { return rig_->handle(); }

  std::unique_ptr<ModuleRig> rig_;
};

// ---------------------------------------------------------------------------
// Mapping and identification of the controller block

TEST_F(TolvaChipset, ControllerBlockIsMappedAndSizedFromTheRegion) {
  Make({});
  const OXA_FLASH_INFO& info = rig_->record()->FlashInfo;
  EXPECT_EQ(info.JedecId, 0xA086);
  // Two sectors of 4096 bytes make 8192, whatever the size of the whole chip.
  EXPECT_EQ(info.FlashSize, 2 * kBankBytes) << "region sectors 1-2";
  EXPECT_EQ(info.ChipSize, 2 * kBankBytes);
  EXPECT_EQ(info.AppliedPart.id, 0xFFFF);
  EXPECT_EQ(info.MappedWindow, rig_->hw()->flash_address);
  // A second identification changes nothing.
  const std::size_t mappings = rig_->Mappings();
  // The count taken before this call shows whether the block was mapped a second time.
  EXPECT_EQ(_OxaTolvaMapAndIdFlash(rig_->record()), OXA_SUCCESS);
  EXPECT_EQ(rig_->Mappings(), mappings);
  EXPECT_EQ(info.FlashSize, 2 * kBankBytes);
}

TEST_F(TolvaChipset, EepromOnlyOpenMapsTheControllerBlockToo) {
  // Built by hand instead of through Make, because the number of mappings has to be taken between
  // construction and Open.
  rig_ = std::make_unique<ModuleRig>(OMBEL_DEV_ID_WOBRA8_LM);
  const std::size_t before = rig_->Mappings();
  ASSERT_EQ(rig_->Open(0x20000000), OXA_SUCCESS) << rig_->Log();
  EXPECT_NE(rig_->hw()->flash_address, nullptr);
  std::uint16_t word = 0;
  EXPECT_EQ(OxaReadEeprom16(handle(), 0x13, &word), OXA_SUCCESS);
  EXPECT_EQ(word, 0x8000);
  rig_->Close();
  EXPECT_LE(rig_->Mappings(), before) << "the release unmaps what identification mapped";
}

// ---------------------------------------------------------------------------
// Bank accessors

TEST_F(TolvaChipset, BankAccessorsCountBytesFromTheRegion) {
  Make({});
  // Bank 0 starts with the MAC address words.
  std::uint16_t word = 0;
  ASSERT_EQ(_OxaTolvaWobraReadFlash16(handle(), 0x26, &word), OXA_SUCCESS);  // word 0x13
  EXPECT_EQ(word, 0x8000);
  std::uint32_t dword = 0;
  ASSERT_EQ(_OxaTolvaWobraReadFlash32(handle(), 0x24, &dword), OXA_SUCCESS);  // words 0x12, 0x13
  // The dword at byte 0x24 spans bytes 0x24 to 0x27, so word 0x13 (bytes 0x26 and 0x27) forms its
  // upper half.
  EXPECT_EQ(dword >> 16, 0x8000u);
  // The lower half is compared with the raw bytes of the model, low byte first, so the test need
  // not know the value of word 0x12.
  EXPECT_EQ(dword & 0xFFFF, static_cast<std::uint32_t>(Byte(kRegionBase + 0x24) | Byte(kRegionBase + 0x25) << 8));
  std::uint8_t byte = 0;
  ASSERT_EQ(_OxaTolvaWobraReadFlash8(handle(), 0x27, &byte), OXA_SUCCESS);
  // The high byte of 0x8000 sits at the odd address.
  EXPECT_EQ(byte, 0x80);
  // Bank 1 is erased: writes land there byte, word and dword wise.
  ASSERT_EQ(_OxaTolvaWobraWriteFlash8(handle(), kBankBytes + 1, 0x5A), OXA_SUCCESS);
  ASSERT_EQ(_OxaTolvaWobraWriteFlash16(handle(), kBankBytes + 4, 0x1234), OXA_SUCCESS);
  ASSERT_EQ(_OxaTolvaWobraWriteFlash32(handle(), kBankBytes + 8, 0xA1B2C3D4), OXA_SUCCESS);
  EXPECT_EQ(Byte(kRegionBase + kBankBytes + 1), 0x5A);
  EXPECT_EQ(Byte(kRegionBase + kBankBytes + 4), 0x34);
  EXPECT_EQ(Byte(kRegionBase + kBankBytes + 5), 0x12);
  const std::vector<std::uint8_t> all = flash().Contents();
  // 0xA1B2C3D4 is stored low byte first, as D4 C3 B2 A1.
  EXPECT_EQ(std::vector<std::uint8_t>(all.begin() + kRegionBase + kBankBytes + 8,
                                      all.begin() + kRegionBase + kBankBytes + 12),
            (std::vector<std::uint8_t>{0xD4, 0xC3, 0xB2, 0xA1}));
  EXPECT_EQ(_OxaTolvaWobraReadFlash8(handle(), 0, nullptr), OXA_INVALID_PARAMETER);
  // A non-null pointer to an ordinary local variable. It has to be turned down as no adapter,
  // which a plain null check would not do.
  auto* bogus = reinterpret_cast<OXA_ADAPTER_HANDLE>(&word);
  EXPECT_EQ(_OxaTolvaWobraReadFlash16(bogus, 0, &word), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaTolvaWobraEraseFlashImage(bogus), OXA_INVALID_PARAMETER);
}

TEST_F(TolvaChipset, EraseImageErasesBothBanks) {
  Make({});
  // Bank 1 starts out erased, so it needs a programmed byte for its erase to show. Bank 0 already
  // holds the MAC address words.
  ASSERT_EQ(_OxaTolvaWobraWriteFlash8(handle(), kBankBytes, 0x00), OXA_SUCCESS);
  ASSERT_EQ(_OxaTolvaWobraEraseFlashImage(handle()), OXA_SUCCESS);
  const std::vector<std::uint8_t> all = flash().Contents();
  EXPECT_TRUE(std::all_of(all.begin() + kRegionBase, all.begin() + kRegionBase + 2 * kBankBytes,
                          [](std::uint8_t b) { return b == 0xFF; }));
}

struct RegionCase {
  const char* name;
  // Bytes counted from the start of the region, as in the bank accessors.
  std::uint32_t offset, size;
  OXA_STATUS status;
  // Banks expected to read as erased afterwards. Both are false for a refused call, which must
  // leave the flash untouched.
  bool bank0_erased, bank1_erased;
};

class TolvaChipsetRegion : public TolvaChipset, public ::testing::WithParamInterface<RegionCase> {};

TEST_P(TolvaChipsetRegion, ErasesOnlyTheBanksTheRegionTouches) {
  const RegionCase& c = GetParam();
  Make({});
  // Both banks carry something that is not erased.
  ASSERT_EQ(_OxaTolvaWobraWriteFlash8(handle(), kBankBytes + 0x10, 0x00), OXA_SUCCESS);
  EXPECT_EQ(_OxaTolvaWobraEraseFlashRegion(handle(), c.offset, c.size), c.status);
  // This byte holds 0x80, the high half of word 0x13, so it reads 0xFF only after bank 0 was
  // erased.
  EXPECT_EQ(Byte(kRegionBase + 0x27) == 0xFF, c.bank0_erased) << "word 0x13 of bank 0";
  EXPECT_EQ(Byte(kRegionBase + kBankBytes + 0x10) == 0xFF, c.bank1_erased);
}

// Both: 0xF00 + 0x200 = 0x1100 crosses the bank border at 0x1000, so two erases are needed.
// PastTheEnd stops at 8193, one byte beyond the region. WrappingSize adds up to 0x100000001, which
// is 1 in 32 bits, so a bounds check on the wrapped sum would let it through.
INSTANTIATE_TEST_SUITE_P(
    Table, TolvaChipsetRegion,
    ::testing::Values(RegionCase{"FirstBankOnly", 0x100, 0x200, OXA_SUCCESS, true, false},
                      RegionCase{"SecondBankOnly", kBankBytes + 0x800, 0x10, OXA_SUCCESS, false, true},
                      RegionCase{"Both", 0xF00, 0x200, OXA_SUCCESS, true, true},
                      RegionCase{"WholeFlash", 0, 2 * kBankBytes, OXA_SUCCESS, true, true},
                      RegionCase{"PastTheEnd", kBankBytes, kBankBytes + 1, OXA_INVALID_PARAMETER, false, false},
                      RegionCase{"WrappingSize", kBankBytes, 0xFFFFF001u, OXA_INVALID_PARAMETER, false, false}),
    [](const ::testing::TestParamInfo<RegionCase>& info) { return std::string(info.param.name); });

TEST_F(TolvaChipset, FailedBankEraseIsReported) {
  Make({});
  flash().SetEraseFails(true);
  EXPECT_EQ(_OxaTolvaWobraEraseFlashImage(handle()), TOLVA_OXA_FLASH_WRITE_FAILED);
  EXPECT_EQ(_OxaTolvaWobraEraseFlashRegion(handle(), kBankBytes, 16), TOLVA_OXA_FLASH_WRITE_FAILED);
}

// ---------------------------------------------------------------------------
// Software sequencing: identification

struct IdCase {
  const char* name;
  nlohmann::json part;
  // The id that the separate id read returns. It differs from the applied row when no row matches
  // and the generic one is used.
  std::uint16_t id;
  std::uint16_t applied;              // the part row applied (0xFDFD: generic)
  std::uint32_t part_size;            // the row's size, 64 KB for rows without one
  std::vector<std::uint8_t> opcodes;  // id opcodes sent, in order
};

class TolvaSpiId : public TolvaChipset, public ::testing::WithParamInterface<IdCase> {};

TEST_P(TolvaSpiId, TriesTheIdOpcodesInOrder) {
  const IdCase& c = GetParam();
  Make({{"flash", c.part}});
  ASSERT_EQ(_OxaTolvaIdentifySpiFlash(handle()), OXA_SUCCESS);
  EXPECT_EQ(rig_->record()->FlashInfo.JedecId, c.applied);
  EXPECT_EQ(rig_->record()->FlashInfo.AppliedPart.size, c.part_size);
  // Checked before the separate id read, so the list covers identification alone. The whole list
  // is compared, so opening the adapter must not have sent any software-sequenced opcode either.
  EXPECT_EQ(Opcodes(), c.opcodes);
  std::uint16_t id = 0;
  ASSERT_EQ(_OxaTolvaReadSpiFlashId(handle(), &id), OXA_SUCCESS);
  EXPECT_EQ(id, c.id);
}

// A part that answers 0x90 ends the search after one opcode, and its size comes from the matched
// row (0x80000), not from the 64 KB of the simulated part. For JEDEC parts the first two bytes
// form the id, 0xEF4016 giving 0xEF40; a repeated first byte, 0x1F1F00, is reported as 0xEF1F. Ids
// without a row end up on the generic row with 64 KB.
INSTANTIATE_TEST_SUITE_P(
    Table, TolvaSpiId,
    ::testing::Values(
        IdCase{"Legacy90", {{"size", "0x10000"}, {"answers_jedec", false}, {"id_90", "0xBF8D"}}, 0xBF8D, 0xBF8D, 0x80000, {0x90}},
        IdCase{"JedecOnlyAfterThreeSilentOnes", JedecPart("0xEF4016"), 0xEF40, 0xEF40, 0x10000, {0x90, 0xAB, 0x15, 0x9F}},
        IdCase{"FirstTwoBytesSwapped", JedecPart("0x40EF00"), 0x40EF, 0xFDFD, 0x10000, {0x90, 0xAB, 0x15, 0x9F}},
        IdCase{"RepeatedMakerByte", JedecPart("0x1F1F00"), 0xEF1F, 0xFDFD, 0x10000, {0x90, 0xAB, 0x15, 0x9F}}),
    [](const ::testing::TestParamInfo<IdCase>& info) { return std::string(info.param.name); });

TEST_F(TolvaChipset, NoPartAnsweringAnyIdOpcode) {
  Make({{"flash", {{"size", "0x10000"}, {"answers_jedec", false}}}});
  EXPECT_EQ(_OxaTolvaIdentifySpiFlash(handle()), TOLVA_OXA_FLASH_IMAGE_BAD);
  // The same four opcodes in the same order as for a JEDEC part; here the last one stays
  // unanswered too.
  EXPECT_EQ(Opcodes(), (std::vector<std::uint8_t>{0x90, 0xAB, 0x15, 0x9F}));
  EXPECT_NE(rig_->Log().find("is not recognized, trying another method to ID"), std::string::npos);
}

TEST_F(TolvaChipset, IdentificationNeedsAChipsetIdAndTheControllerBlock) {
  Make({});
  // Kept so that the pointer can be put back: the second refusal must come from the MAC id alone,
  // and the rig still needs the block when it closes.
  void* block = rig_->hw()->flash_address;
  rig_->hw()->flash_address = nullptr;
  EXPECT_EQ(_OxaTolvaIdentifySpiFlash(handle()), TOLVA_OXA_FLASH_IMAGE_BAD);
  rig_->hw()->flash_address = block;
  // Just outside the chipset range of 50 to 59.
  rig_->record()->MacType = 60;
  EXPECT_EQ(_OxaTolvaIdentifySpiFlash(handle()), TOLVA_OXA_FLASH_IMAGE_BAD);
  rig_->record()->MacType = 50;
  // Both refusals have to happen before any SPI cycle is started.
  EXPECT_TRUE(Opcodes().empty());
}

// ---------------------------------------------------------------------------
// Software sequencing: access and erase

TEST_F(TolvaChipset, ByteWriteGoesBehindTheWriteEnablePrefixAndReadsBack) {
  Make({{"flash", JedecPart("0xEF4016")}});
  ASSERT_EQ(_OxaTolvaIdentifySpiFlash(handle()), OXA_SUCCESS);
  const std::size_t before = Opcodes().size();
  ASSERT_EQ(_OxaTolvaSpiFlashWriteEnable(handle()), OXA_SUCCESS);
  EXPECT_EQ(Opcodes().size(), before) << "only SST parts are unprotected";
  ASSERT_EQ(_OxaTolvaSpiWriteFlash8(handle(), 0x4321, 0xA5), OXA_SUCCESS);
  // The SPI accessors address the chip from its first byte, so no region base is added here.
  EXPECT_EQ(Byte(0x4321), 0xA5);
  std::uint8_t value = 0;
  ASSERT_EQ(_OxaTolvaSpiReadFlash8(handle(), 0x4321, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0xA5);
  ASSERT_EQ(_OxaTolvaSpiFlashWriteDisable(handle()), OXA_SUCCESS);
  const std::vector<std::uint8_t> ops = Opcodes();
  // The write sends the write-enable prefix 0x06 and the program opcode 0x02, the read sends 0x03
  // and the final disable 0x04. The enable call before them adds nothing for this part.
  EXPECT_EQ(std::vector<std::uint8_t>(ops.begin() + static_cast<std::ptrdiff_t>(before), ops.end()),
            (std::vector<std::uint8_t>{0x06, 0x02, 0x03, 0x04}));
  EXPECT_EQ(_OxaTolvaSpiReadFlash8(handle(), 0, nullptr), OXA_INVALID_PARAMETER);
}

TEST_F(TolvaChipset, SstPartIsUnprotectedOnWriteEnable) {
  nlohmann::json part = {{"size", "0x10000"}, {"answers_jedec", false}, {"id_90", "0xBF8D"}, {"status", "0x0C"}};
  Make({{"flash", part}});
  ASSERT_EQ(_OxaTolvaIdentifySpiFlash(handle()), OXA_SUCCESS);
  // The high byte of the applied id is the maker byte, and 0xBF selects the unprotect step checked
  // below.
  ASSERT_EQ(rig_->record()->FlashInfo.AppliedPart.id >> 8, 0xBF);
  EXPECT_TRUE(flash().part().is_protected());
  ASSERT_EQ(_OxaTolvaSpiFlashWriteEnable(handle()), OXA_SUCCESS);
  EXPECT_FALSE(flash().part().is_protected());
  const std::vector<std::uint8_t> ops = Opcodes();
  // 0x50 permits a write of the status register and 0x01 performs it, so the order matters. Only
  // the last two opcodes are compared because identification has sent its own before them.
  EXPECT_EQ(std::vector<std::uint8_t>(ops.end() - 2, ops.end()), (std::vector<std::uint8_t>{0x50, 0x01}))
      << "status write behind the second prefix";
}

TEST_F(TolvaChipset, RegionEraseRunsOneFourKCycleEachFromTheOffset) {
  Make({{"flash", JedecPart("0xEF4016")}});
  ASSERT_EQ(_OxaTolvaIdentifySpiFlash(handle()), OXA_SUCCESS);
  // Programmed bytes around the range: one in the sector below, the last byte of the first erased
  // sector, the first byte of the second, and one well above.
  for (std::uint32_t at : {0x3000u, 0x4FFFu, 0x5000u, 0x7000u}) {
    ASSERT_EQ(_OxaTolvaSpiWriteFlash8(handle(), at, 0x00), OXA_SUCCESS);
  }
  const std::size_t before = Opcodes().size();
  // 0x4000 + 0x1001 = 0x5001, one byte into the next sector. That sector has to be erased as a
  // whole, which makes two 4 KB cycles.
  ASSERT_EQ(_OxaTolvaSpiEraseFlashRegion(handle(), 0x4000, 0x1001), OXA_SUCCESS);
  EXPECT_EQ(Byte(0x3000), 0x00);
  EXPECT_EQ(Byte(0x4FFF), 0xFF);
  EXPECT_EQ(Byte(0x5000), 0xFF);
  EXPECT_EQ(Byte(0x7000), 0x00);
  const std::vector<std::uint8_t> ops = Opcodes();
  EXPECT_EQ(std::count(ops.begin() + static_cast<std::ptrdiff_t>(before), ops.end(), 0x20), 2);
}

TEST_F(TolvaChipset, ImageEraseStepsByTheLargeSector) {
  Make({{"flash", JedecPart("0xEF4016")}});
  ASSERT_EQ(_OxaTolvaIdentifySpiFlash(handle()), OXA_SUCCESS);
  // A reference into the record, so the changes below are what the erase works with.
  OXA_FLASH_PART_ENTRY& part = rig_->record()->FlashInfo.AppliedPart;
  part.size = 0x10000;
  part.large_sector = 0x8000;
  // The opcode has to stand in the controller's menu as well as in the part row; below it is the
  // top byte of the second menu word.
  part.large_erase = 0x52;
  // The menu takes the large-sector opcode at identification: set it again.
  ASSERT_EQ(_OxaTolvaSpiWriteOpcodes(handle(), 0x04030201, 0x52209F05), OXA_SUCCESS);
  // Lies in the second 32 KB sector, so an erase of the first one alone would leave it programmed.
  ASSERT_EQ(_OxaTolvaSpiWriteFlash8(handle(), 0x9000, 0x00), OXA_SUCCESS);
  const std::size_t before = Opcodes().size();
  ASSERT_EQ(_OxaTolvaSpiEraseFlashImage(handle()), OXA_SUCCESS);
  EXPECT_EQ(Byte(0x9000), 0xFF);
  const std::vector<std::uint8_t> ops = Opcodes();
  // 0x10000 / 0x8000 = 2 cycles, at 0 and at 0x8000.
  EXPECT_EQ(std::count(ops.begin() + static_cast<std::ptrdiff_t>(before), ops.end(), 0x52), 2);
}

TEST_F(TolvaChipset, ImageEraseWithoutALargeSectorIsRefused) {
  Make({{"flash", JedecPart("0xEF4016")}});
  ASSERT_EQ(_OxaTolvaIdentifySpiFlash(handle()), OXA_SUCCESS);
  // The large sector is the step of the erase loop, and a step of zero could never reach the end
  // of the part.
  rig_->record()->FlashInfo.AppliedPart.large_sector = 0;
  const std::size_t before = Opcodes().size();
  EXPECT_EQ(_OxaTolvaSpiEraseFlashImage(handle()), TOLVA_OXA_FLASH_IMAGE_BAD);
  EXPECT_EQ(Opcodes().size(), before);
}

TEST_F(TolvaChipset, CycleErrorAndStuckControllerAreReported) {
  Make({{"flash", JedecPart("0xEF4016")}});
  std::uint8_t value = 0;
  flash().SetCycleError(true);
  EXPECT_EQ(_OxaTolvaSpiReadFlash8(handle(), 0, &value), TOLVA_OXA_HARDWARE_FAILURE);
  // Cleared first, so that the next failure is a timeout and not the same cycle error again.
  flash().SetCycleError(false);
  flash().SetNeverDone(true);
  EXPECT_EQ(_OxaTolvaSpiReadFlash8(handle(), 0, &value), TOLVA_OXA_TIMEOUT);
  // The next cycle finds the controller still busy.
  EXPECT_EQ(_OxaTolvaSpiWaitForIdle(handle()), TOLVA_OXA_TIMEOUT);
}

TEST_F(TolvaChipset, LockedRangeEndsTheWriteWithTheErrorBit) {
  // The explicit array calls matter: in plain braces, a list holding one pair of strings would
  // become a JSON object with "0x2000" as its key.
  Make({{"flash", JedecPart("0xEF4016")}, {"locked", nlohmann::json::array({nlohmann::json::array({"0x2000", "0x2FFF"})})}});
  ASSERT_EQ(_OxaTolvaIdentifySpiFlash(handle()), OXA_SUCCESS);
  EXPECT_EQ(_OxaTolvaSpiWriteFlash8(handle(), 0x2001, 0x00), TOLVA_OXA_HARDWARE_FAILURE);
  // The byte stays erased, so the refused write did not reach the part.
  EXPECT_EQ(Byte(0x2001), 0xFF);
  // A later cycle starts cleanly: wait-for-idle clears the error bit.
  EXPECT_EQ(_OxaTolvaSpiWriteFlash8(handle(), 0x3001, 0x00), OXA_SUCCESS);
  EXPECT_EQ(Byte(0x3001), 0x00);
}

// ---------------------------------------------------------------------------
// Flash descriptor

TEST_F(TolvaChipset, DescriptorGivesTheSizeAndInstallsSoftwareSequencing) {
  Make({{"flash", JedecPart("0xEF4016")}, {"descriptor_density", 3}, {"descriptor_valid", false}}, 0x40000000);
  // The byte reads of the software-sequenced set use the opcode menu identification programs.
  ASSERT_EQ(_OxaTolvaIdentifySpiFlash(handle()), OXA_SUCCESS);
  ASSERT_EQ(_OxaTolvaReadFlashDescriptor(rig_->record()), OXA_SUCCESS) << rig_->Log();
  const OXA_FLASH_INFO& info = rig_->record()->FlashInfo;
  EXPECT_EQ(info.FlashSize, 0x400000u);
  EXPECT_EQ(info.ChipSize, 0x400000u);
  EXPECT_EQ(info.AppliedPart.size, 0x400000u);
  // The entries are compared by function address, so each flash operation checked here must be
  // exactly the SPI version and not one of the bank accessors.
  const OXA_ADAPTER_OPERATIONS& ops = rig_->record()->Operations;
  EXPECT_EQ(_OxaGetOperation<&OXA_ADAPTER_OPERATIONS::ReadFlash8>(ops), &_OxaTolvaSpiReadFlash8);
  EXPECT_EQ(_OxaGetOperation<&OXA_ADAPTER_OPERATIONS::WriteFlash8>(ops), &_OxaTolvaSpiWriteFlash8);
  EXPECT_EQ(_OxaGetOperation<&OXA_ADAPTER_OPERATIONS::EraseFlashImage>(ops), &_OxaTolvaSpiEraseFlashImage);
  EXPECT_EQ(_OxaGetOperation<&OXA_ADAPTER_OPERATIONS::EraseFlashRegion>(ops), &_OxaTolvaSpiEraseFlashRegion);
  EXPECT_EQ(_OxaGetOperation<&OXA_ADAPTER_OPERATIONS::FlashWriteEnable>(ops), &_OxaTolvaSpiFlashWriteEnable);
  EXPECT_EQ(_OxaGetOperation<&OXA_ADAPTER_OPERATIONS::FlashWriteDisable>(ops), &_OxaTolvaSpiFlashWriteDisable);
}

TEST_F(TolvaChipset, DescriptorWithoutSignatureIsRefused) {
  Make({{"flash", JedecPart("0xEF4016")}, {"descriptor_valid", false}}, 0x40000000);
  EXPECT_EQ(_OxaTolvaReadFlashDescriptor(rig_->record()), TOLVA_OXA_FLASH_IMAGE_BAD);
  // 8192 bytes is the region size set when the adapter was opened. A refused descriptor must not
  // replace it.
  EXPECT_EQ(rig_->record()->FlashInfo.FlashSize, 2 * kBankBytes) << "sizes untouched";
}

}  // namespace
