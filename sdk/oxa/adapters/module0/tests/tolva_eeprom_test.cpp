// 1G EEPROM words, checksum, detection and size word on the simulated
// controller: what the part holds after each operation is read from the
// model's own EEPROM, never through the code under test.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/tests/tolva_module_rig.h"
#include "sdk/oxa/adapters/module0/tolva_eeprom.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sim/devices/tolva_eeprom.h"
#include "sim/devices/tolva_model.h"

namespace {

using nlohmann::json;
using tolva_test::ModuleRig;

using tolva_test::kEepromFlag;
constexpr OXA_STATUS kOutOfRange = 0xC86A200A;
constexpr OXA_STATUS kBadHandle = 0xC86A2001;

using tolva_test::EepromWord;

std::uint16_t BlockSum(ModuleRig& rig, std::uint32_t first) {
  std::uint16_t sum = 0;
  for (std::uint32_t w = first; w < first + 0x40; ++w) sum = static_cast<std::uint16_t>(sum + EepromWord(rig, w));
  return sum;
}

// SPI WRITE commands the part has seen (the A8 opcode bit aside).
std::vector<sim::TolvaSpiCommand> SpiWrites(ModuleRig& rig) {
  std::vector<sim::TolvaSpiCommand> out;
  for (const sim::TolvaSpiCommand& c : rig.model().spi()->commands())
    if ((c.opcode & ~0x08) == 0x02) out.push_back(c);
  return out;
}

json SpiNvmOfSize(std::uint32_t words, unsigned bits, json contents = json::object()) {
  return {{"nvm", {{"words", words}, {"spi_address_bits", bits}, {"contents", contents}}}};
}

TEST(TolvaEepromWords, BoundsAndHandlesOnAFaddo) {
  ModuleRig rig(OMBEL_DEV_ID_FADDO_COPPER, SpiNvmOfSize(4096, 16, {{"0x12", "0x5811"}}));
  ASSERT_EQ(rig.Open(kEepromFlag), OXA_SUCCESS);
  const OXA_ADAPTER_HANDLE h = rig.handle();
  std::uint32_t size = 0;
  ASSERT_EQ(OxaGetEepromSize(h, &size), OXA_SUCCESS);
  EXPECT_EQ(size, 4096u);

  std::uint16_t value = 0;
  ASSERT_EQ(OxaReadEeprom16(h, 0x3F, &value), OXA_SUCCESS);
  EXPECT_EQ(value, EepromWord(rig, 0x3F));
  EXPECT_EQ(OxaReadEeprom16(h, size, &value), kOutOfRange);
  EXPECT_EQ(OxaWriteEeprom16(h, size, 0x1234), kOutOfRange);
  EXPECT_EQ(_OxaTolvaReadEeprom16(h, 0, nullptr), OXA_INVALID_PARAMETER);

  // A buffer read that runs past the end is cut short without error.
  std::vector<std::uint16_t> buffer(10, 0xDEAD);
  ASSERT_EQ(OxaReadEepromBuffer16(h, size - 4, 10, buffer.data()), OXA_SUCCESS);
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(buffer[i], EepromWord(rig, size - 4 + i)) << i;
  for (std::uint32_t i = 4; i < 10; ++i) EXPECT_EQ(buffer[i], 0xDEAD) << i;
  EXPECT_EQ(OxaReadEepromBuffer16(h, size, 1, buffer.data()), OXA_INVALID_PARAMETER);

  // Writes land in the part and read back.
  ASSERT_EQ(OxaWriteEeprom16(h, 0x30, 0x4321), OXA_SUCCESS);
  EXPECT_EQ(EepromWord(rig, 0x30), 0x4321);
  ASSERT_EQ(OxaReadEeprom16(h, 0x30, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0x4321);

  // The module's own routines check the handle.
  auto* bogus = reinterpret_cast<OXA_ADAPTER_HANDLE>(&value);
  EXPECT_EQ(_OxaTolvaReadEeprom16(bogus, 0, &value), kBadHandle);
  EXPECT_EQ(_OxaTolvaWriteEeprom16(bogus, 0, 0), kBadHandle);
  EXPECT_EQ(_OxaTolvaCalculateEepromChecksum(bogus, &value), kBadHandle);
  EXPECT_EQ(_OxaTolvaUpdateEepromChecksum(bogus), kBadHandle);
  EXPECT_EQ(_OxaTolvaGetEepromSize(bogus, &size), kBadHandle);
}

TEST(TolvaEepromWords, WithoutTheEepromFlagTheSizeIsZeroAndEveryWordIsRefused) {
  ModuleRig rig(OMBEL_DEV_ID_HOSMI_COPPER, SpiNvmOfSize(4096, 16));
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  const std::vector<std::uint16_t> before = rig.model().eeprom()->Contents();
  std::uint32_t size = 77;
  ASSERT_EQ(OxaGetEepromSize(rig.handle(), &size), OXA_SUCCESS);
  EXPECT_EQ(size, 0u);
  std::uint16_t value = 0;
  EXPECT_EQ(OxaReadEeprom16(rig.handle(), 0, &value), kOutOfRange);
  EXPECT_EQ(OxaWriteEeprom16(rig.handle(), 0x1A, 0x0200), kOutOfRange);
  EXPECT_EQ(rig.model().eeprom()->Contents(), before);
  EXPECT_TRUE(SpiWrites(rig).empty());
}

// After word writes and the checksum update every checksum block of the MAC
// id sums to 0xBABA in the part itself.
struct BlockCase {
  const char* name;
  std::uint16_t device_id;
  std::vector<std::uint32_t> blocks;
};

class TolvaChecksumBlocks : public testing::TestWithParam<BlockCase> {};

TEST_P(TolvaChecksumBlocks, UpdateLeavesEveryBlockAtBaba) {
  const BlockCase& c = GetParam();
  ModuleRig rig(c.device_id, SpiNvmOfSize(4096, 16));
  ASSERT_EQ(rig.Open(kEepromFlag), OXA_SUCCESS);
  const OXA_ADAPTER_HANDLE h = rig.handle();
  for (std::uint32_t block : c.blocks) ASSERT_EQ(OxaWriteEeprom16(h, block + 0x1A, 0x0200 | block), OXA_SUCCESS);
  ASSERT_EQ(OxaUpdateEepromChecksum(h), OXA_SUCCESS);
  for (std::uint32_t block : c.blocks) {
    EXPECT_EQ(EepromWord(rig, block + 0x1A), 0x0200 | block);
    EXPECT_EQ(BlockSum(rig, block), 0xBABA) << c.name << " block " << block;
  }
  EXPECT_EQ(OxaVerifyEepromChecksum(h), OXA_SUCCESS);
  // A changed word breaks the sum; verification says so.
  ASSERT_EQ(OxaWriteEeprom16(h, 0x1B, static_cast<std::uint16_t>(EepromWord(rig, 0x1B) ^ 1)), OXA_SUCCESS);
  EXPECT_EQ(OxaVerifyEepromChecksum(h), 0xC86A2029u);
}

INSTANTIATE_TEST_SUITE_P(
    Ids, TolvaChecksumBlocks,
    testing::Values(BlockCase{"Faddo", OMBEL_DEV_ID_FADDO_COPPER, {0x00}},
                    BlockCase{"Hosmi", OMBEL_DEV_ID_HOSMI_COPPER, {0x00}},
                    BlockCase{"Lottu", OMBEL_DEV_ID_LOTTU_COPPER, {0x00, 0x80, 0xC0, 0x100}},
                    BlockCase{"Fennet", OMBEL_DEV_ID_FENNET_COPPER, {0x00, 0x80, 0xC0, 0x100}}),
    [](const testing::TestParamInfo<BlockCase>& i) { return std::string(i.param.name); });

TEST(TolvaEepromChecksum, CalculationIsBabaLessTheFirst63Words) {
  json contents = json::object();
  for (int w = 0; w < 0x3F; ++w) contents[std::to_string(w)] = "0xFFFF";
  ModuleRig rig(OMBEL_DEV_ID_HOSMI_COPPER, {{"nvm", {{"words", 4096}, {"spi_address_bits", 16},
                                                     {"contents", contents}, {"checksum", false}}}});
  ASSERT_EQ(rig.Open(kEepromFlag), OXA_SUCCESS);
  std::uint16_t checksum = 0;
  ASSERT_EQ(OxaCalculateEepromChecksum(rig.handle(), &checksum), OXA_SUCCESS);
  EXPECT_EQ(checksum, 0xBAF9);
  EXPECT_EQ(_OxaTolvaCalculateEepromChecksum(rig.handle(), nullptr), OXA_INVALID_PARAMETER);
}

// ---------------------------------------------------------------------------
// Detection

TEST(TolvaEepromDetection, StoredSettingsThatWorkNeedNoTrial) {
  ModuleRig rig(OMBEL_DEV_ID_HOSMI_COPPER, SpiNvmOfSize(4096, 16));
  rig.model().spi()->ClearCommands();
  ASSERT_EQ(rig.Open(kEepromFlag), OXA_SUCCESS);
  std::uint32_t size = 0;
  ASSERT_EQ(OxaGetEepromSize(rig.handle(), &size), OXA_SUCCESS);
  EXPECT_EQ(size, 4096u);
  const OXA_EEPROM_INFO* info = OxaGetEepromInformation(rig.handle());
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->Kind, 1u);
  EXPECT_EQ(info->AddressBits, 16);
  EXPECT_EQ(info->FamilyFlag2, 0);  // no trial ran
  EXPECT_EQ(rig.Log().find("_OxaTolvaDetermineEepromType"), std::string::npos);
  EXPECT_TRUE(SpiWrites(rig).empty());
}

TEST(TolvaEepromDetection, AFaddoWithoutThePresentBitStopsAtSpi16AndTakesWord12) {
  // Word 0x12: signature 01, HEP size 1, size field 6 (4096 words); the
  // part's last word already holds the trial pattern.
  ModuleRig rig(OMBEL_DEV_ID_FADDO_COPPER,
                {{"nvm", {{"words", 4096}, {"spi_address_bits", 16}, {"present", "never"},
                          {"contents", {{"0x12", "0x5801"}, {"0xFFF", "0xA5A5"}}}}}});
  ASSERT_EQ(rig.Open(kEepromFlag), OXA_SUCCESS);
  EXPECT_EQ(rig.Register(0x10) & 0x100, 0u);
  std::uint32_t size = 0;
  ASSERT_EQ(OxaGetEepromSize(rig.handle(), &size), OXA_SUCCESS);
  // Detection again, watched from the start.
  rig.model().spi()->ClearCommands();
  rig.ClearLog();
  ASSERT_EQ(OxaManuallyDetectEeprom(rig.handle()), OXA_SUCCESS);
  ASSERT_EQ(OxaGetEepromSize(rig.handle(), &size), OXA_SUCCESS);
  EXPECT_EQ(size, 4096u);
  const OXA_EEPROM_INFO* info = OxaGetEepromInformation(rig.handle());
  EXPECT_EQ(info->Kind, 1u);
  EXPECT_EQ(info->AddressBits, 16);
  EXPECT_EQ(info->FamilyFlag2, 1);
  const std::string log = rig.Log();
  EXPECT_NE(log.find("Setting SPI 16 bit address EEPROM"), std::string::npos);
  EXPECT_EQ(log.find("Setting SPI 8 bit address EEPROM"), std::string::npos);
  EXPECT_NE(log.find("took the EEPROM size from word 0x12"), std::string::npos);

  // The trial wrote 0xA5A4 (the word already held 0xA5A5) and put it back.
  const std::vector<sim::TolvaSpiCommand> writes = SpiWrites(rig);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].data, (std::vector<std::uint8_t>{0xA4, 0xA5}));
  EXPECT_EQ(writes[1].data, (std::vector<std::uint8_t>{0xA5, 0xA5}));
  EXPECT_EQ(EepromWord(rig, 0xFFF), 0xA5A5);
}

// NVM operations standing in for a part whose reads either follow the
// writes or never change.
struct TrialPart {
  bool follows_writes = true;
  std::uint16_t stored = 0x1357;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> writes;
};
TrialPart g_trial;

OMBEL_STATUS TrialRead(OMBEL_HW*, std::uint16_t, std::uint16_t, std::uint16_t* data) {
  *data = g_trial.stored;
  return OMBEL_SUCCESS;
}
OMBEL_STATUS TrialWrite(OMBEL_HW*, std::uint16_t offset, std::uint16_t, std::uint16_t* data) {
  g_trial.writes.emplace_back(offset, *data);
  if (g_trial.follows_writes) g_trial.stored = *data;
  return OMBEL_SUCCESS;
}

TEST(TolvaEepromDetection, TheTrialWritesTheSavedWordBackOnEveryPath) {
  ModuleRig rig(OMBEL_DEV_ID_HOSMI_COPPER, SpiNvmOfSize(4096, 16));
  ASSERT_EQ(rig.Open(kEepromFlag), OXA_SUCCESS);
  OMBEL_HW* hw = rig.hw();
  const OMBEL_NVM_OPERATIONS saved_ops = hw->nvm.ops;
  hw->nvm.ops.read = &TrialRead;
  hw->nvm.ops.write = &TrialWrite;
  hw->nvm.word_count = 0x1000;
  using Writes = std::vector<std::pair<std::uint16_t, std::uint16_t>>;
  for (const bool follows : {true, false}) {
    g_trial = TrialPart{};
    g_trial.follows_writes = follows;
    EXPECT_EQ(_OxaTolvaDoesEepromAccessWork(rig.record()), follows ? 1 : 0);
    EXPECT_EQ(g_trial.writes, (Writes{{0xFFF, 0xA5A5}, {0xFFF, 0x1357}})) << follows;
  }
  // A word that holds the pattern is tested with the other one.
  g_trial = TrialPart{};
  g_trial.stored = 0xA5A5;
  EXPECT_EQ(_OxaTolvaDoesEepromAccessWork(rig.record()), 1);
  EXPECT_EQ(g_trial.writes, (Writes{{0xFFF, 0xA5A4}, {0xFFF, 0xA5A5}}));
  hw->nvm.ops = saved_ops;
}

TEST(TolvaEepromDetection, EecdAddressSizeIsLeftAloneWhereItHoldsErrorFlags) {
  struct Case {
    std::uint16_t device_id;
    bool rewritten;
  };
  for (const Case& c : {Case{OMBEL_DEV_ID_HOSMI_COPPER, true}, Case{OMBEL_DEV_ID_LOTTU_COPPER, false},
                        Case{OMBEL_DEV_ID_FENNET_COPPER, false}}) {
    ModuleRig rig(c.device_id, SpiNvmOfSize(4096, 16));
    ASSERT_EQ(rig.Open(kEepromFlag), OXA_SUCCESS);
    std::uint32_t size = 0;
    ASSERT_EQ(OxaGetEepromSize(rig.handle(), &size), OXA_SUCCESS);
    rig.ClearLog();
    _OxaTolvaSetEepromType(rig.record(), 1, 8);
    EXPECT_EQ(rig.Log().find("Updating the EECD register") != std::string::npos, c.rewritten) << c.device_id;
  }
}

// ---------------------------------------------------------------------------
// Size word

TEST(TolvaEepromSizeWord, FaddoFieldFollowsTheSize) {
  // HEP size 0: the size comes from the mirrored-pattern test (4096 words).
  // EECD bit 8 clear: word 0x12 is not locked and is written directly.
  ModuleRig rig(OMBEL_DEV_ID_FADDO_COPPER,
                {{"nvm", {{"words", 4096}, {"spi_address_bits", 16}, {"present", "never"},
                          {"contents", {{"0x12", "0x4010"}}}}}});
  ASSERT_EQ(rig.Open(kEepromFlag), OXA_SUCCESS);
  std::uint16_t word = 0;
  ASSERT_EQ(OxaCalculateEepromSizeWord(rig.handle(), &word), OXA_SUCCESS);
  EXPECT_EQ(word, 0x4010 | (6 << 10));
  std::uint32_t size = 0;
  ASSERT_EQ(OxaGetEepromSize(rig.handle(), &size), OXA_SUCCESS);
  EXPECT_EQ(size, 4096u);

  // An image that already holds the right word: nothing changes.
  std::vector<std::uint16_t> image(0x40, 0);
  image[0x12] = word;
  std::uint8_t changed = 9;
  ASSERT_EQ(_OxaTolvaUpdateEepromSizeWordEx(rig.handle(), image.data(), 0x40, &changed), OXA_SUCCESS);
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(image[0x12], word);
  EXPECT_EQ(EepromWord(rig, 0x12), 0x4010);

  // An image word that differs is set in the image, not in the part.
  image[0x12] = 0x4010;
  ASSERT_EQ(_OxaTolvaUpdateEepromSizeWordEx(rig.handle(), image.data(), 0x40, &changed), OXA_SUCCESS);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(image[0x12], word);
  EXPECT_EQ(EepromWord(rig, 0x12), 0x4010);

  // An image too short to hold the word: the part's word is compared and written.
  ASSERT_EQ(_OxaTolvaUpdateEepromSizeWordEx(rig.handle(), image.data(), 0x10, &changed), OXA_SUCCESS);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(EepromWord(rig, 0x12), word);
}

// Faddo with word 0x12 locked (EECD bit 8, from the part's word 0x12): the
// firmware patch path. The words themselves live in memory behind the
// hardware record's NVM operations (a bit-banged write per word would make
// the test slow); the registers are the model's.
std::vector<std::uint16_t> g_memory;
std::uint32_t g_memory_writes = 0;

OMBEL_STATUS MemoryRead(OMBEL_HW*, std::uint16_t offset, std::uint16_t words, std::uint16_t* data) {
  for (std::uint16_t i = 0; i < words; ++i) data[i] = g_memory.at(offset + i);
  return OMBEL_SUCCESS;
}
OMBEL_STATUS MemoryWrite(OMBEL_HW*, std::uint16_t offset, std::uint16_t words, std::uint16_t* data) {
  for (std::uint16_t i = 0; i < words; ++i) g_memory.at(offset + i) = data[i];
  ++g_memory_writes;
  return OMBEL_SUCCESS;
}

// The firmware's semaphore as the module polls it: bit 0 of FWSM stays set
// when the firmware never finishes the patch.
bool g_firmware_stuck = false;
OxaOperationType<&OXA_ADAPTER_OPERATIONS::ReadMacRegister32> g_read_register = nullptr;
OXA_STATUS ReadRegisterWithStuckFirmware(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t* value) {
  const OXA_STATUS status = g_read_register(handle, offset, value);
  if (offset == 0x5B54 && g_firmware_stuck) *value |= 1u;
  return status;
}

class TolvaFaddoPatch : public testing::Test {
 protected:
  // firmware_stuck: FWSM bit 0 never clears; locked: EECD bit 8 set.
  void Open(std::uint32_t words, bool firmware_stuck, bool locked = true) {
    rig_ = std::make_unique<ModuleRig>(
        OMBEL_DEV_ID_FADDO_COPPER,
        json{{"nvm",
              {{"words", words}, {"spi_address_bits", 16}, {"present", locked ? "auto" : "never"},
               {"contents", {{"0x12", "0x4011"}}}}}});
    ASSERT_EQ(rig_->Open(kEepromFlag), OXA_SUCCESS);
    std::uint32_t size = 0;
    ASSERT_EQ(OxaGetEepromSize(rig_->handle(), &size), OXA_SUCCESS);
    ASSERT_EQ((rig_->Register(0x10) & 0x100) != 0, locked);
    g_memory.assign(words, 0);
    for (std::uint32_t w = 0; w < words; ++w) g_memory[w] = static_cast<std::uint16_t>(0x7000 + w);
    g_memory[0x12] = 0x4011;
    g_memory_writes = 0;
    OMBEL_HW* hw = rig_->hw();
    saved_ops_ = hw->nvm.ops;
    hw->nvm.ops.read = &MemoryRead;
    hw->nvm.ops.write = &MemoryWrite;
    rig_->record()->EepromInfo.SizeInWords = words;
    OXA_ADAPTER_OPERATIONS& ops = rig_->record()->Operations;
    g_read_register = _OxaGetOperation<&OXA_ADAPTER_OPERATIONS::ReadMacRegister32>(ops);
    g_firmware_stuck = firmware_stuck;
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReadMacRegister32>(ops, &ReadRegisterWithStuckFirmware);
  }
  void TearDown() override {
    if (rig_ != nullptr && rig_->hw() != nullptr) {
      rig_->hw()->nvm.ops = saved_ops_;
      _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ReadMacRegister32>(rig_->record()->Operations, g_read_register);
    }
    rig_.reset();
  }
  std::unique_ptr<ModuleRig> rig_;
  OMBEL_NVM_OPERATIONS saved_ops_{};
};

TEST_F(TolvaFaddoPatch, TooSmallAnEepromFailsBeforeWriting) {
  Open(512, false);
  EXPECT_EQ(_OxaTolvaWriteSizeWordWithFwPatch(rig_->handle(), 0x5811, 512), kOutOfRange);
  EXPECT_EQ(g_memory_writes, 0u);
  // The same word is no write at all.
  EXPECT_EQ(_OxaTolvaWriteSizeWordWithFwPatch(rig_->handle(), 0x4011, 512), OXA_SUCCESS);
  EXPECT_EQ(g_memory_writes, 0u);
}

TEST_F(TolvaFaddoPatch, PatchAreaAndPointerComeBackWhetherOrNotTheFirmwareAnswers) {
  for (const bool stuck : {false, true}) {
    Open(1024, stuck);
    const std::vector<std::uint16_t> before = g_memory;
    rig_->ClearLog();
    const OXA_STATUS status = _OxaTolvaWriteSizeWordWithFwPatch(rig_->handle(), 0x5011, 1024);
    EXPECT_EQ(status, stuck ? 0xC86A201D : OXA_SUCCESS) << stuck;
    EXPECT_NE(rig_->Log().find("Word 12h is locked, must unlock"), std::string::npos);
    EXPECT_EQ(rig_->Log().find("FW did not release semaphore!") != std::string::npos, stuck);
    for (std::uint32_t w = 0x200; w < 0x244; ++w) EXPECT_EQ(g_memory[w], before[w]) << stuck << " word " << w;
    EXPECT_EQ(g_memory[0xF8], before[0xF8]) << stuck;
    // The new value waits in word 0x3F for the firmware; the patch went out.
    EXPECT_EQ(g_memory[0x3F], 0x5011) << stuck;
    EXPECT_GE(g_memory_writes, 2u * 68u + 3u) << stuck;
    EXPECT_EQ(rig_->Register(0x8F00) & 0xC0, 0xC0u) << stuck;
    TearDown();
  }
}

TEST_F(TolvaFaddoPatch, EraseLeavesEveryWordFfffButTheSizeWord) {
  // EECD bit 8 clear: word 0x12 is written like the others.
  Open(256, false, false);
  ASSERT_EQ(OxaEraseEepromImage(rig_->handle()), OXA_SUCCESS);
  for (std::uint32_t w = 0; w < 256; ++w) EXPECT_EQ(g_memory[w], w == 0x12 ? 0xFFEF : 0xFFFF) << w;
}

}  // namespace
