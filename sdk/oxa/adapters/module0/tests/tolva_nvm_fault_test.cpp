// 1G NVM writes under the model's NVM step faults (the n-th stored word
// does not land, the power is lost at the n-th word) and a write-protected
// flash part: whole-image writes through OxaWriteEepromImage and single
// words with the checksum update, on an SPI EEPROM (Faddo), the Mirabo
// flash of the flash-emulated NVM (Brenlo, Cuvat) and the flash-emulated
// NVM without a part (one copy per update). Each run: the status agrees
// with what the NVM holds after a power cycle (read through the adapter
// layer, the checksum checked by the family's rule), and the same action
// succeeds once the fault is removed. The EEWR writes of Brenlo and Cuvat
// hold the NVM semaphore of their type.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "diagnostics/src/voskapi.h"
#include "sdk/oxa/adapters/module0/ombel_api.h"
#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/ombel_faddo.h"
#include "sdk/oxa/adapters/module0/tolva_eeprom.h"
#include "sdk/oxa/adapters/module0/tests/ombel_legacy_bench.h"
#include "sdk/oxa/adapters/module0/tests/tolva_module_rig.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/winnt_wdm/library/tests/os_layer_fixture.h"

namespace {

using nlohmann::json;

constexpr std::uint32_t kOpenEeprom = 0x20000000;
constexpr std::uint32_t kOpenFlash = 0x60000000;
constexpr std::uint32_t kChangedFirst = 0x20;   // the words the action changes
constexpr std::uint32_t kChangedCount = 8;
constexpr std::uint16_t kChangedValue = 0x5A00;

json MiraboPart(const char* status) { return {{"flash", {{"size", "0x10000"}, {"status", status}}}}; }
// Opcode words of the Mirabo part: sector erase 0x20 in 4 KB sectors, chip erase 0x60.
json MiraboWords() { return {{"0x11", "0x2000"}, {"0x12", "0x7E14"}, {"0x4A", "0x6000"}}; }

json FaultMachine(std::uint16_t device_id, const json& model) {
  json d = sim::DefaultMachineDescription();
  json m = model;
  m["kind"] = "tolva";
  m["device_id"] = device_id;
  d["pci"]["functions"] = json::array({{
      {"name", "tolva0"},
      {"bus", 0x30},
      {"device", 0},
      {"function", 0},
      {"vendor_id", OXA_MAKER_VENDOR_ID},
      {"device_id", device_id},
      {"class_code", 0x020000},
      {"nvm", {{"file", "tolva0.nvm"}, {"size", 0x10000}}},
      {"model", m},
  }});
  return d;
}

enum class Action { kImage, kWords };

struct FaultCase {
  const char* name;
  std::uint16_t device_id;
  const char* part;     // "spi", "mirabo" or "copy" (flash-emulated without a part)
  Action action;
  const char* knob;     // nvm fail_word / power_loss_word, or "protected" (Mirabo status 0x1C)
  std::uint32_t word;
  bool must_fail;
};

class TolvaNvmFault : public OsLayerTest, public ::testing::WithParamInterface<FaultCase> {
 protected:
  void TearDown() override {
    EndRun();
    OsLayerTest::TearDown();
  }
  json Model(bool faulty) const {
    const FaultCase& c = GetParam();
    json m = {{"nvm", json::object()}};
    const std::string part = c.part;
    // A 4096-word part: the manageability areas an image write checks fit in it.
    if (part == "spi") m["nvm"] = {{"words", 4096}, {"spi_address_bits", 16}, {"contents", {{"0x12", "0x5811"}}}};
    if (part == "mirabo") {
      const bool locked = faulty && std::string(c.knob) == "protected";
      m["mirabo"] = MiraboPart(locked ? "0x1C" : "0x00");
      m["nvm"]["contents"] = MiraboWords();
    }
    if (faulty && std::string(c.knob) != "protected") m["nvm"][c.knob] = c.word;
    return m;
  }
  OXA_ADAPTER_HANDLE StartRun() {
    EXPECT_EQ(OxaInitializeOsLayer(nullptr), OXA_SUCCESS);
    running_ = true;
    EXPECT_EQ(VoskGenerateAdapterList(VOSK_SCAN_SUPPORTED_BY_FAMILY, 0, &list_), OXA_SUCCESS);
    node_ = VoskGetAdapterFromList(list_, 0);
    // Image writes on the Mirabo flash need the part identified (which also
    // lifts its block protection); word writes open as the I/O mode tool does.
    const bool identify = std::string(GetParam().part) == "mirabo" && GetParam().action == Action::kImage;
    const std::uint32_t flags = identify ? kOpenFlash : kOpenEeprom;
    if (node_ == nullptr || VoskInitializeAdapter(flags, node_) != OXA_SUCCESS) return nullptr;
    opened_ = true;
    return VoskGetAdapterHandle(node_);
  }
  void EndRun() {
    if (opened_) (void)VoskReleaseAdapter(node_);
    opened_ = false;
    node_ = nullptr;
    if (list_ != nullptr) VoskFreeAdapterList(&list_);
    if (running_) (void)OxaExitOsLayer();
    running_ = false;
  }
  void PowerUpAs(const json& description) {
    std::ofstream(machine_->directory() / "machine.json") << description.dump(2);
    machine_->Reload();
  }
  // The action on the open adapter: the status it reports.
  OXA_STATUS Act(OXA_ADAPTER_HANDLE h) {
    if (GetParam().action == Action::kWords) {
      for (std::uint32_t i = 0; i < kChangedCount; ++i) {
        const OXA_STATUS s = OxaWriteEeprom16(h, kChangedFirst + i, static_cast<std::uint16_t>(kChangedValue + i));
        if (s != OXA_SUCCESS) return s;
      }
      return OxaUpdateEepromChecksum(h);
    }
    // An image of the checksum block: the words it changes and the checksum.
    const std::uint32_t size = 0x40;
    std::vector<std::uint16_t> present(size);
    for (std::uint32_t i = 0; i < size; ++i) EXPECT_EQ(OxaReadEeprom16(h, i, &present[i]), OXA_SUCCESS);
    std::vector<std::uint16_t> image = present;
    for (std::uint32_t i = 0; i < kChangedCount; ++i) image[kChangedFirst + i] = static_cast<std::uint16_t>(kChangedValue + i);
    return OxaWriteEepromImage(h, image.data(), size, 1, present.data());
  }
  // After a power cycle: whether the change is there under a valid checksum,
  // and whether the NVM is untouched (every changed word as before, the
  // checksum valid).
  struct State {
    bool changed = false;
    bool untouched = false;
  };
  State Look(const std::vector<std::uint16_t>& before) {
    State s;
    OXA_ADAPTER_HANDLE h = StartRun();
    EXPECT_NE(h, nullptr);
    if (h == nullptr) return s;
    bool all_new = true;
    bool all_old = true;
    for (std::uint32_t i = 0; i < kChangedCount; ++i) {
      std::uint16_t w = 0;
      EXPECT_EQ(OxaReadEeprom16(h, kChangedFirst + i, &w), OXA_SUCCESS);
      all_new = all_new && w == kChangedValue + i;
      all_old = all_old && w == before[i];
    }
    const bool valid = OxaVerifyEepromChecksum(h) == OXA_SUCCESS;
    EndRun();
    s.changed = all_new && valid;
    s.untouched = all_old && valid;
    return s;
  }
  std::vector<std::uint16_t> Before() {
    std::vector<std::uint16_t> words(kChangedCount);
    OXA_ADAPTER_HANDLE h = StartRun();
    EXPECT_NE(h, nullptr);
    for (std::uint32_t i = 0; h != nullptr && i < kChangedCount; ++i) (void)OxaReadEeprom16(h, kChangedFirst + i, &words[i]);
    EndRun();
    return words;
  }

  VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
  VOSK_ADAPTER_NODE* node_ = nullptr;
  bool running_ = false;
  bool opened_ = false;
};

TEST_P(TolvaNvmFault, StatusAgreesWithTheNvmAndTheRerunRepairs) {
  const FaultCase& c = GetParam();
  const json sound = FaultMachine(c.device_id, Model(false));
  Boot(sound);
  const std::vector<std::uint16_t> before = Before();
  PowerUpAs(FaultMachine(c.device_id, Model(true)));
  OXA_ADAPTER_HANDLE h = StartRun();
  ASSERT_NE(h, nullptr);
  const OXA_STATUS status = Act(h);
  EndRun();
  if (c.must_fail) EXPECT_NE(status, OXA_SUCCESS);
  PowerUpAs(sound);
  const State after = Look(before);
  if (status == OXA_SUCCESS) EXPECT_TRUE(after.changed) << "success without the change in the NVM";
  // A power cut takes the host down with it: nobody sees its status.
  if (status != OXA_SUCCESS && std::string(c.knob) != "power_loss_word") {
    EXPECT_FALSE(after.changed) << "failure reported with the change in force";
  }
  // A refused flash update and a failed first word leave the NVM as it was.
  if (status != OXA_SUCCESS &&
      (std::string(c.knob) == "protected" || (std::string(c.knob) == "fail_word" && c.word == 1))) {
    EXPECT_TRUE(after.untouched);
  }
  h = StartRun();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Act(h), OXA_SUCCESS);
  EndRun();
  machine_->Reload();
  EXPECT_TRUE(Look(before).changed);
}

// Faddo's SPI EEPROM stores one word per program: the eight words of a word
// action, then its checksum (step 9); an image write stores its eight words
// and two more, the checksum last (step 10). The Mirabo flash update programs 2048 words, the
// signature word last (so word 0x20, one the action changes, is its step
// 0x20); the flash-emulated NVM without a part copies 2048.
INSTANTIATE_TEST_SUITE_P(
    Paths, TolvaNvmFault,
    ::testing::Values(
        FaultCase{"SpiImageFirstWordFails", OMBEL_DEV_ID_FADDO_COPPER, "spi", Action::kImage, "fail_word", 1, true},
        FaultCase{"SpiImageMiddleWordFails", OMBEL_DEV_ID_FADDO_COPPER, "spi", Action::kImage, "fail_word", 5, true},
        FaultCase{"SpiImageNinthWordFails", OMBEL_DEV_ID_FADDO_COPPER, "spi", Action::kImage, "fail_word", 9, false},
        FaultCase{"SpiImageChecksumFails", OMBEL_DEV_ID_FADDO_COPPER, "spi", Action::kImage, "fail_word", 10, true},
        FaultCase{"SpiImagePowerMidway", OMBEL_DEV_ID_FADDO_COPPER, "spi", Action::kImage, "power_loss_word", 5, true},
        FaultCase{"SpiImagePowerAtChecksum", OMBEL_DEV_ID_FADDO_COPPER, "spi", Action::kImage, "power_loss_word", 10,
                  true},
        FaultCase{"SpiWordsLastWordFails", OMBEL_DEV_ID_FADDO_COPPER, "spi", Action::kWords, "fail_word", 8, true},
        FaultCase{"SpiWordsChecksumFails", OMBEL_DEV_ID_FADDO_COPPER, "spi", Action::kWords, "fail_word", 9, true},
        FaultCase{"MiraboImageProtected", OMBEL_DEV_ID_BRENLO_COPPER, "mirabo", Action::kImage, "protected", 0, false},
        FaultCase{"MiraboImageFirstWordFails", OMBEL_DEV_ID_BRENLO_COPPER, "mirabo", Action::kImage, "fail_word", 1,
                  true},
        FaultCase{"MiraboImageSignatureFails", OMBEL_DEV_ID_CUVAT_COPPER, "mirabo", Action::kImage, "fail_word", 2048,
                  true},
        FaultCase{"MiraboImagePowerMidway", OMBEL_DEV_ID_BRENLO_COPPER, "mirabo", Action::kImage, "power_loss_word",
                  700, true},
        FaultCase{"MiraboWordsProtected", OMBEL_DEV_ID_CUVAT_COPPER, "mirabo", Action::kWords, "protected", 0, true},
        FaultCase{"MiraboWordsChangedWordFails", OMBEL_DEV_ID_BRENLO_COPPER, "mirabo", Action::kWords, "fail_word", 0x20,
                  true},
        FaultCase{"CopyWordsPowerAtFirst", OMBEL_DEV_ID_CUVAT_COPPER, "copy", Action::kWords, "power_loss_word", 1,
                  true},
        FaultCase{"CopyImagePowerMidway", OMBEL_DEV_ID_BRENLO_COPPER, "copy", Action::kImage, "power_loss_word", 1000,
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// ---------------------------------------------------------------------------
// The EEWR write of Brenlo and Cuvat holds the type's NVM semaphore: without
// it no word goes out; with it the semaphore is dropped again.

namespace ombel_test {
namespace {

constexpr std::uint32_t kEewrRegister = 0x102C;
constexpr std::uint32_t kSwSemaphoreRegister = 0x5B50;
constexpr std::uint32_t kExtcnfRegister = 0x0F00;

struct HeldCase {
  std::uint16_t device_id;
  void (sim::TolvaModel::*hold)(bool);
  std::uint32_t semaphore;
  std::uint32_t bit;
};

TEST_F(LegacyTest, EewrWritesAndFlashUpdatesHoldTheNvmSemaphore) {
  const HeldCase cases[] = {
      {OMBEL_DEV_ID_BRENLO_COPPER, &sim::TolvaModel::SetSwesmbiRefused, kSwSemaphoreRegister, 0x2},
      {OMBEL_DEV_ID_CUVAT_COPPER, &sim::TolvaModel::SetSwflagStuck, kExtcnfRegister, 0x20},
      {OMBEL_DEV_ID_PEXER_COPPER, &sim::TolvaModel::SetSwflagStuck, kExtcnfRegister, 0x20},
  };
  for (const HeldCase& c : cases) {
    SCOPED_TRACE(c.device_id);
    ASSERT_EQ(Start(LegacyConfig(c.device_id)), OMBEL_SUCCESS);
    (model().*c.hold)(true);
    device->ClearAccesses();
    std::uint16_t word = 0x1234;
    EXPECT_NE(ombel_write_nvm(&hw(), 0x20, 1, &word), OMBEL_SUCCESS);
    EXPECT_TRUE(device->WritesTo(kEewrRegister).empty()) << "a word went out without the semaphore";
    EXPECT_EQ(model().eeprom()->Read(0x20), 0xFFFF);
    EXPECT_NE(ombel_update_nvm_checksum(&hw()), OMBEL_SUCCESS);
    EXPECT_EQ(model().flash_updates(), 0u) << "a flash update started without the semaphore";
    (model().*c.hold)(false);
    device->ClearAccesses();
    ASSERT_EQ(ombel_write_nvm(&hw(), 0x20, 1, &word), OMBEL_SUCCESS);
    EXPECT_EQ(model().eeprom()->Read(0x20), 0x1234);
    // Taken before the word went out, dropped after it.
    const std::vector<std::uint32_t> taken = device->WritesTo(c.semaphore);
    ASSERT_GE(taken.size(), 2u);
    EXPECT_NE(taken.front() & c.bit, 0u);
    EXPECT_EQ(taken.back() & c.bit, 0u);
    EXPECT_EQ(model().Peek(c.semaphore) & c.bit, 0u);
    ASSERT_EQ(ombel_update_nvm_checksum(&hw()), OMBEL_SUCCESS);
    EXPECT_EQ(model().flash_updates(), 1u);
    EXPECT_EQ(model().flash_words()[0x20], 0x1234);
    EXPECT_EQ(model().Peek(c.semaphore) & c.bit, 0u) << "the flash update left the semaphore taken";
  }
}

}  // namespace
}  // namespace ombel_test

// ---------------------------------------------------------------------------
// Module reads of a Pembrix opened with the integrity tool's flags: a module
// the part has is read; where the installers empty the module slots (no
// flash, the blank-NVM device id) the adapter layer refuses the module as
// unsupported before any slot is called, never as a missing operation.

namespace {

struct ModuleReadCase {
  const char* name;
  std::uint16_t device_id;
  json shadow_ram;
  OXA_STATUS expected;
};

class TolvaPembrixModuleRead : public ::testing::TestWithParam<ModuleReadCase> {};

TEST_P(TolvaPembrixModuleRead, AnswersByWhatThePartHas) {
  const ModuleReadCase& c = GetParam();
  tolva_test::ModuleRig rig(c.device_id, {{"fwsm", "0x8000"}, {"shadow_ram", c.shadow_ram}});
  ASSERT_EQ(rig.Open(0x68001820), OXA_SUCCESS);
  for (const OXA_FLASH_MODULE_ID id : {0u, 20u, 29u}) {
    std::vector<std::uint8_t> buffer(0x100, 0);
    EXPECT_EQ(OxaReadFlashModule(rig.handle(), id, 0, buffer.data(), 0x100), c.expected) << id;
    EXPECT_EQ(OxaIsFlashModuleSupported(rig.handle(), id) != 0, c.expected == OXA_SUCCESS) << id;
  }
}

INSTANTIATE_TEST_SUITE_P(
    States, TolvaPembrixModuleRead,
    ::testing::Values(
        ModuleReadCase{"Secured", OMBEL_DEV_ID_PEMBRIX_COPPER, {{"flash_size", 65536}, {"secured", true}}, OXA_SUCCESS},
        ModuleReadCase{"FirmwareValid", OMBEL_DEV_ID_PEMBRIX_COPPER, {{"flash_size", 65536}}, OXA_SUCCESS},
        ModuleReadCase{"NoFlash", OMBEL_DEV_ID_PEMBRIX_COPPER, {{"flash", false}}, 0xC86A201Fu},
        ModuleReadCase{"BlankNvmId", OMBEL_DEV_ID_PEMBRIX_BLANK_NVM, {{"flash_size", 65536}}, 0xC86A201Fu}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// ---------------------------------------------------------------------------
// A device reset of a flash-emulated NVM (Brenlo and Cuvat, with or without
// the Mirabo part) loads the shadow from the flash again: a word written but
// not committed is gone, a committed one stays.

namespace {

struct ShadowReloadCase {
  const char* name;
  std::uint16_t device_id;
  bool mirabo;
};

class TolvaShadowReload : public ::testing::TestWithParam<ShadowReloadCase> {};

TEST_P(TolvaShadowReload, DeviceResetDropsUncommittedWords) {
  const ShadowReloadCase& c = GetParam();
  json model = json::object();
  if (c.mirabo) model = {{"mirabo", MiraboPart("0x00")}, {"nvm", {{"contents", MiraboWords()}}}};
  tolva_test::ModuleRig rig(c.device_id, model);
  ASSERT_EQ(rig.Open(kOpenEeprom), OXA_SUCCESS);
  OXA_ADAPTER_HANDLE h = rig.handle();
  std::uint16_t before = 0;
  ASSERT_EQ(OxaReadEeprom16(h, kChangedFirst, &before), OXA_SUCCESS);
  const auto changed = static_cast<std::uint16_t>(~before);
  const auto device_reset = [&rig] { rig.SetRegister(tolva_test::kCtrl, rig.Register(tolva_test::kCtrl) | 0x04000000); };

  ASSERT_EQ(OxaWriteEeprom16(h, kChangedFirst, changed), OXA_SUCCESS);
  std::uint16_t word = 0;
  ASSERT_EQ(OxaReadEeprom16(h, kChangedFirst, &word), OXA_SUCCESS);
  ASSERT_EQ(word, changed) << "the shadow holds the write";
  device_reset();
  ASSERT_EQ(OxaReadEeprom16(h, kChangedFirst, &word), OXA_SUCCESS);
  EXPECT_EQ(word, before) << "never committed";

  ASSERT_EQ(OxaWriteEeprom16(h, kChangedFirst, changed), OXA_SUCCESS);
  ASSERT_EQ(OxaUpdateEepromChecksum(h), OXA_SUCCESS);
  device_reset();
  ASSERT_EQ(OxaReadEeprom16(h, kChangedFirst, &word), OXA_SUCCESS);
  EXPECT_EQ(word, changed) << "committed";
}

INSTANTIATE_TEST_SUITE_P(Parts, TolvaShadowReload,
                         ::testing::Values(ShadowReloadCase{"BrenloCopy", OMBEL_DEV_ID_BRENLO_COPPER, false},
                                           ShadowReloadCase{"CuvatMirabo", OMBEL_DEV_ID_CUVAT_COPPER, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// ---------------------------------------------------------------------------
// What the checksum update mends before the flash update of a Cuvat with the
// Mirabo flash: the sector-erase opcode of word 0x11 and the bits of words
// 0x12 and 0x15 follow the identified part, and all of it is committed.

namespace {

TEST(TolvaCuvatMirabo, ChecksumUpdateMendsTheOpcodeWordsAndCommitsThem) {
  tolva_test::ModuleRig rig(OMBEL_DEV_ID_CUVAT_COPPER,
                            {{"mirabo", MiraboPart("0x00")},
                             {"nvm", {{"contents", {{"0x11", "0x2000"}, {"0x12", "0x7E14"}, {"0x4A", "0x6000"},
                                                    {"0x15", "0x0181"}}}}}});
  ASSERT_EQ(rig.Open(kOpenFlash), OXA_SUCCESS);
  OXA_ADAPTER_HANDLE h = rig.handle();
  ASSERT_EQ(OxaWriteEeprom16(h, 0x11, 0x5500), OXA_SUCCESS);
  ASSERT_EQ(OxaUpdateEepromChecksum(h), OXA_SUCCESS);
  std::uint16_t w11 = 0, w12 = 0, w15 = 0;
  ASSERT_EQ(OxaReadEeprom16(h, 0x11, &w11), OXA_SUCCESS);
  ASSERT_EQ(OxaReadEeprom16(h, 0x12, &w12), OXA_SUCCESS);
  ASSERT_EQ(OxaReadEeprom16(h, 0x15, &w15), OXA_SUCCESS);
  EXPECT_EQ(w11, 0x2000) << "the identified part's sector erase";
  EXPECT_EQ(w12, 0x7E94) << "4 KB sectors kept, FLOP loaded from the NVM";
  EXPECT_EQ(w15, 0x0101) << "the hardware NVM id off, the rest kept";
  rig.Close();
  // The same words lasted: the MAC's bank holds them.
  const int bank = rig.model().mirabo().active_bank;
  ASSERT_GE(bank, 0);
  const sim::SpiFlash& part = rig.model().serial_flash()->part();
  const auto base = static_cast<std::uint32_t>(bank) * 4096;
  EXPECT_EQ(part.ReadByte(base + 0x2A) | part.ReadByte(base + 0x2B) << 8, 0x0101);
}

// EERD word reads end at the last word.
TEST(TolvaEerdWord, LastWordReadsAndTheNextIsOutOfRange) {
  tolva_test::ModuleRig rig(OMBEL_DEV_ID_HOSMI_COPPER, {{"nvm", {{"words", 4096}, {"spi_address_bits", 16}}}});
  ASSERT_EQ(rig.Open(kOpenEeprom), OXA_SUCCESS);
  std::uint32_t size = 0;
  ASSERT_EQ(OxaGetEepromSize(rig.handle(), &size), OXA_SUCCESS);
  ASSERT_GT(size, 0u);
  std::uint16_t value = 0;
  EXPECT_EQ(_OxaTolvaReadEepromWordEerd(rig.handle(), size - 1, &value), OXA_SUCCESS);
  EXPECT_EQ(_OxaTolvaReadEepromWordEerd(rig.handle(), size, &value), OXA_STATUS_EEPROM_INDEX_OUT_OF_RANGE);
}

}  // namespace

namespace ombel_test {
namespace {

// The first set-up on a Faddo device marks SW_SEMAPHORE_2 bit 1 and nothing
// else; Cuvat keeps the generic blink slot (none), the others take the
// generic blink.
TEST_F(LegacyTest, FaddoClassSetUpMarksTheDeviceAndPicksTheBlink) {
  ASSERT_EQ(Start(LegacyConfig(OMBEL_DEV_ID_FADDO_COPPER)), OMBEL_SUCCESS);
  const std::vector<std::uint32_t> marks = device->WritesTo(0x5B58);
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0], 0x2u);
  for (const std::uint16_t id : {OMBEL_DEV_ID_FADDO_COPPER, OMBEL_DEV_ID_BRENLO_COPPER, OMBEL_DEV_ID_CUVAT_COPPER}) {
    ASSERT_EQ(Start(LegacyConfig(id)), OMBEL_SUCCESS);
    const bool cuvat = id == OMBEL_DEV_ID_CUVAT_COPPER;
    EXPECT_EQ(hw().mac.ops.blink_led == nullptr, cuvat) << std::hex << id;
  }
}

}  // namespace
}  // namespace ombel_test
