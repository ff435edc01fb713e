// The I/O mode utility's three EEPROM operations on the default machine's
// two 1G adapters, reached the way the tool reaches them: adapter list,
// open with the EEPROM flag, read word, write word, update the checksum,
// release; then a power cycle of the machine (NVM images written back and
// loaded again) shows what lasted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "diagnostics/src/voskapi.h"
#include "host/files.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sim/clock.h"
#include "sdk/oxa/src/winnt_wdm/library/tests/os_layer_fixture.h"
#include "sdk/oxa/adapters/module0/tests/ombel_test_rig.h"
#include "sdk/oxa/adapters/module0/tests/tolva_module_rig.h"

namespace {

using nlohmann::json;

using tolva_test::kEepromFlag;

struct Row {
  const char* name;
  std::uint64_t mac_type;
  std::uint32_t word;
  std::uint16_t bit;
};
constexpr Row kHosmi = {"hosmi0", 60, 0x1A, 0x0200};
constexpr Row kPembrix = {"pembrix0", 68, 0x19, 0x4000};

// The default machine's two 1G adapters alone, the Pembrix with the small
// flash of the same layout.
json OneGigabitMachine() {
  json d = sim::DefaultMachineDescription();
  json kept = json::array();
  for (const json& f : d["pci"]["functions"]) {
    if (f.value("name", "") == "hosmi0") kept.push_back(f);
    if (f.value("name", "") == "pembrix0") {
      json p = f;
      p["nvm"]["size"] = 65536;
      p["model"]["shadow_ram"]["flash_size"] = 65536;
      kept.push_back(p);
    }
  }
  d["pci"]["functions"] = kept;
  return d;
}

using tolva_test::FileBytes;

std::uint16_t Word(OXA_ADAPTER_HANDLE h, std::uint32_t index) {
  std::uint16_t value = 0;
  EXPECT_EQ(OxaReadEeprom16(h, index, &value), OXA_SUCCESS) << index;
  return value;
}

std::uint16_t Sum(OXA_ADAPTER_HANDLE h) {
  std::uint16_t sum = 0;
  for (std::uint32_t w = 0; w < 0x40; ++w) sum = static_cast<std::uint16_t>(sum + Word(h, w));
  return sum;
}

class TolvaEepromMachine : public OsLayerTest {
 protected:
  // The test program's own machine steps aside while the test's stands, and
  // comes back (with its driver handle) afterwards.
  void SetUp() override {
    ombel_test::SuspendEnvironmentMachine();
    OsLayerTest::SetUp();
  }
  void TearDown() override {
    EndRun();
    OsLayerTest::TearDown();
    ombel_test::ResumeEnvironmentMachine();
  }

  // One run of a tool: OS layer up, adapter list, the row's adapter opened.
  OXA_ADAPTER_HANDLE StartRun(const Row& row, std::uint32_t flags = kEepromFlag) {
    EXPECT_EQ(OxaInitializeOsLayer(nullptr), OXA_SUCCESS);
    running_ = true;
    EXPECT_EQ(VoskGenerateAdapterList(VOSK_SCAN_SUPPORTED_BY_FAMILY, 0, &list_), OXA_SUCCESS);
    for (std::uint32_t i = 0; i < VoskGetAdapterCount(list_); ++i) {
      VOSK_ADAPTER_NODE* n = VoskGetAdapterFromList(list_, i);
      const std::uint32_t bus = VoskGetAdapterLocation(n)->LocationWord & 0xFF;
      if (bus == (std::string(row.name) == "hosmi0" ? 118u : 119u)) node_ = n;
    }
    if (node_ == nullptr) return nullptr;
    if (VoskInitializeAdapter(flags, node_) != OXA_SUCCESS) return nullptr;
    opened_ = true;
    return VoskGetAdapterHandle(node_);
  }

  void EndRun() {
    if (opened_) (void)VoskReleaseAdapter(node_);
    opened_ = false;
    node_ = nullptr;
    if (list_ != nullptr) VoskFreeAdapterList(&list_);
    if (running_) EXPECT_EQ(OxaExitOsLayer(), OXA_SUCCESS);
    running_ = false;
  }

  // Unloads the machine and loads it again (the models power up from their files).
  void PowerCycle() { machine_->Reload(); }
  void Change(const Row& row, bool set, bool checksum);
  void Expect(const Row& row, std::uint16_t bits);

  std::filesystem::path NvmFile(const Row& row) { return machine_->directory() / (std::string(row.name) + ".nvm"); }

  VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
  VOSK_ADAPTER_NODE* node_ = nullptr;
  bool running_ = false;
  bool opened_ = false;
};

// One run as the I/O mode utility makes it: the row's bit set or cleared,
// the word written and the checksum updated (or not).
void TolvaEepromMachine::Change(const Row& row, bool set, bool checksum) {
  OXA_ADAPTER_HANDLE h = StartRun(row);
  ASSERT_NE(h, nullptr) << row.name;
  EXPECT_EQ(OxaGetMacType(h), row.mac_type);
  const std::uint16_t word = Word(h, row.word);
  const auto changed = static_cast<std::uint16_t>(set ? word | row.bit : word & ~row.bit);
  ASSERT_EQ(OxaWriteEeprom16(h, row.word, changed), OXA_SUCCESS);
  EXPECT_EQ(Word(h, row.word), changed);
  if (checksum) ASSERT_EQ(OxaUpdateEepromChecksum(h), OXA_SUCCESS);
  EndRun();
  PowerCycle();
}

// After a power cycle: the word, the checksum block and its verification.
void TolvaEepromMachine::Expect(const Row& row, std::uint16_t bits) {
  OXA_ADAPTER_HANDLE h = StartRun(row);
  ASSERT_NE(h, nullptr) << row.name;
  EXPECT_EQ(Word(h, row.word) & row.bit, bits) << row.name;
  EXPECT_EQ(Sum(h), 0xBABA) << row.name;
  EXPECT_EQ(OxaVerifyEepromChecksum(h), OXA_SUCCESS) << row.name;
  EndRun();
}

TEST_F(TolvaEepromMachine, HosmiBitIsWrittenUnderItsChecksumAndLasts) {
  Boot(OneGigabitMachine());
  Change(kHosmi, false, true);
  Expect(kHosmi, 0);
  const std::vector<std::uint8_t> before = FileBytes(NvmFile(kHosmi));

  Change(kHosmi, true, true);
  Expect(kHosmi, kHosmi.bit);

  // The file differs in words 0x1A and 0x3F only.
  const std::vector<std::uint8_t> after = FileBytes(NvmFile(kHosmi));
  ASSERT_EQ(after.size(), before.size());
  std::vector<std::size_t> changed_words;
  for (std::size_t i = 0; i < after.size(); ++i)
    if (after[i] != before[i] && (changed_words.empty() || changed_words.back() != i / 2)) changed_words.push_back(i / 2);
  EXPECT_EQ(changed_words, (std::vector<std::size_t>{0x1A, 0x3F}));
}

TEST_F(TolvaEepromMachine, PembrixBitIsCommittedToTheOtherBankAndLasts) {
  Boot(OneGigabitMachine());
  for (const bool set : {false, true}) {
    OXA_ADAPTER_HANDLE h = StartRun(kPembrix);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(OxaGetMacType(h), kPembrix.mac_type);
    std::uint32_t eecd_before = 0;
    ASSERT_EQ(OxaReadMacRegister32(h, 0x10, &eecd_before), OXA_SUCCESS);
    const std::uint16_t word = Word(h, kPembrix.word);
    const auto changed = static_cast<std::uint16_t>(set ? word | kPembrix.bit : word & ~kPembrix.bit);
    ASSERT_EQ(OxaWriteEeprom16(h, kPembrix.word, changed), OXA_SUCCESS);
    ASSERT_EQ(OxaUpdateEepromChecksum(h), OXA_SUCCESS);
    std::uint32_t eecd_after = 0;
    ASSERT_EQ(OxaReadMacRegister32(h, 0x10, &eecd_after), OXA_SUCCESS);
    // The commit went to the other bank.
    EXPECT_NE((eecd_before ^ eecd_after) & (1u << 25), 0u) << set;
    EndRun();
    PowerCycle();
    Expect(kPembrix, set ? kPembrix.bit : 0);
  }
}

TEST_F(TolvaEepromMachine, PembrixWordWithoutTheChecksumUpdateIsGoneAfterPowerUp) {
  Boot(OneGigabitMachine());
  OXA_ADAPTER_HANDLE h = StartRun(kPembrix);
  ASSERT_NE(h, nullptr);
  const std::uint16_t word = Word(h, kPembrix.word);
  EndRun();
  Change(kPembrix, (word & kPembrix.bit) == 0, false);
  Expect(kPembrix, word & kPembrix.bit);
}

TEST_F(TolvaEepromMachine, WithoutTheEepromFlagTheSizeIsZeroAndReadsAreRefused) {
  Boot(OneGigabitMachine());
  for (const Row& row : {kHosmi, kPembrix}) {
    OXA_ADAPTER_HANDLE h = StartRun(row, 0);
    ASSERT_NE(h, nullptr) << row.name;
    std::uint32_t size = 99;
    EXPECT_EQ(OxaGetEepromSize(h, &size), OXA_SUCCESS);
    EXPECT_EQ(size, 0u) << row.name;
    std::uint16_t value = 0;
    EXPECT_EQ(OxaReadEeprom16(h, 0, &value), 0xC86A200Au) << row.name;
    EndRun();
  }
}

// The default machine's two 1G adapters as its description makes them,
// opened for transmit/receive and started: in MAC loopback (ResetLink mode 1)
// every frame comes back whole.
TEST_F(TolvaEepromMachine, DefaultAdaptersLoopFramesInMacLoopback) {
  json d = sim::DefaultMachineDescription();
  json kept = json::array();
  for (const json& f : d["pci"]["functions"])
    if (f.value("name", "") == "hosmi0" || f.value("name", "") == "pembrix0") kept.push_back(f);
  d["pci"]["functions"] = kept;
  Boot(d);
  for (const Row& row : {kHosmi, kPembrix}) {
    OXA_ADAPTER_HANDLE h = StartRun(row, 0x80000000);
    ASSERT_NE(h, nullptr) << row.name;
    ASSERT_EQ(OxaStartAdapter(h), OXA_SUCCESS) << row.name;
    ASSERT_EQ(OxaSetTransmitUnit(h, TRUE), OXA_SUCCESS);
    ASSERT_EQ(OxaSetReceiveUnit(h, TRUE), OXA_SUCCESS);
    sim::advance_ns(5'000'000'000);  // the PHY's link comes up first
    OXA_LINK_SETTINGS settings{};
    ASSERT_EQ(OxaGetLinkSettings(h, &settings), OXA_SUCCESS);
    settings.LoopbackMode = 1;
    OXA_LINK_STATE state{};
    state.Size = sizeof(state);
    ASSERT_EQ(OxaResetLink(h, &settings, &state), OXA_SUCCESS) << row.name;
    for (std::uint32_t length : {60u, 777u, 1514u}) {
      std::vector<std::uint8_t> frame(length);
      for (std::uint32_t i = 0; i < length; ++i) frame[i] = static_cast<std::uint8_t>(i * 7 + length);
      frame[0] = 0x02;
      ASSERT_EQ(OxaTransmitDataAndConfirm(h, frame.data(), length, 0, nullptr), OXA_SUCCESS) << row.name;
      std::vector<std::uint8_t> received(2048);
      std::uint32_t size = static_cast<std::uint32_t>(received.size());
      std::uint32_t flags = 0;
      ASSERT_EQ(OxaReceiveData(h, received.data(), &size, &flags), OXA_SUCCESS) << row.name << " " << length;
      ASSERT_EQ(size, length) << row.name;
      EXPECT_TRUE(std::equal(frame.begin(), frame.end(), received.begin())) << row.name << " " << length;
      EXPECT_EQ(flags & 1, 1u);
    }
    EndRun();
  }
}

}  // namespace
