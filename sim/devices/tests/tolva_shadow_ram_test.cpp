// The Pembrix/Zorpa rows of the simulated 1G controller: Shadow RAM through
// EERD and SRWR, the commit into the other 4 KB bank, the software flash
// interface without firmware and its write protection, the flash kept in the
// image file across runs, the iNVM records and the internal PHY's
// configuration after a power-state cycle.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sim/clock.h"
#include "sim/description.h"
#include "sim/devices/tolva_model.h"
#include "sim/devices/tests/tolva_bench.h"
#include "sim/nvm_image.h"
#include "sim/pci.h"

namespace sim {
namespace {

using tolvatest::kEecd;
using tolvatest::kEerd;
using tolvatest::kMdic;
using tolvatest::kSrwr;
using tolvatest::kFlswCtl;
using tolvatest::kFlswData;
using tolvatest::kFlswCnt;
using tolvatest::kProtect;
// The iNVM dwords follow one another from here, 4 bytes apart, so the last one tested, number 63,
// sits at 0x1221C.
constexpr std::uint32_t kInvm = 0x12120;
constexpr std::uint32_t kRal0 = 0x5400;

// Keeps one model together with the PCI function and the description it was built from. The
// helpers move the virtual clock themselves, so a test that counts time has to include them: one
// Eerd or Srwr call adds 10 us.
struct ShadowRamPart {
  PciFunction function;
  nlohmann::json json;
  std::shared_ptr<TolvaModel> model;

  // Lets a test pass nested braces: nlohmann::json makes an object of a list whose elements are
  // all pairs starting with a string.
  explicit ShadowRamPart(nlohmann::json::initializer_list_t description, std::shared_ptr<NvmImage> image = nullptr)
      : ShadowRamPart(nlohmann::json(description), std::move(image)) {}
  explicit ShadowRamPart(nlohmann::json description, std::shared_ptr<NvmImage> image = nullptr) : json(std::move(description)) {
    json["kind"] = "tolva";
    if (!json.contains("device_id")) json["device_id"] = OMBEL_DEV_ID_PEMBRIX_COPPER;
    // The image has to be in the function before the model is made, because the function is what
    // hands it to MakeTolvaModel.
    function.nvm = std::move(image);
    model = std::static_pointer_cast<TolvaModel>(MakeTolvaModel(Fields(json, "model"), function));
  }
  std::uint32_t R(std::uint32_t offset) { return static_cast<std::uint32_t>(model->Read(0, offset, 4)); }
  void W(std::uint32_t offset, std::uint32_t value) { model->Write(0, offset, 4, value); }
  // Bit 0 starts the read, the word number goes in from bit 2, and the answer has bit 1 as done
  // and the data in the upper half. Word 0x12 is requested as 0x49.
  std::uint16_t Eerd(std::uint32_t word) {
    W(kEerd, word << 2 | 1);
    advance_ns(10'000);
    const std::uint32_t v = R(kEerd);
    EXPECT_NE(v & 2, 0u);
    return static_cast<std::uint16_t>(v >> 16);
  }
  // Same layout as EERD, with the data going out in the upper half: 0xBEEF for word 0x20 is
  // written as 0xBEEF0081. This changes the Shadow RAM; the flash gets the value with a commit.
  void Srwr(std::uint32_t word, std::uint16_t value) {
    W(kSrwr, word << 2 | static_cast<std::uint32_t>(value) << 16 | 1);
    advance_ns(10'000);
    EXPECT_NE(R(kSrwr) & 2, 0u);
  }
  // Takes a byte offset, unlike Eerd: word w is at 2 * w in bank 0 and at 0x1000 + 2 * w in bank
  // 1. It needs a device with a Shadow RAM, since shadow_ram() is null on other rows.
  std::uint16_t FlashWord(std::uint32_t byte) { return model->shadow_ram()->FlashWord(byte); }
  // Writes 0xFC to PHY register 22, reads register 14 and puts register 22 back to 0, so that
  // later accesses find the PHY as before. The tests look at the low byte, where 0xFF stands for
  // an unconfigured PHY.
  std::uint16_t PhyConfigStatus() {
    auto mdi = [this](std::uint32_t value) {
      W(kMdic, value);
      advance_ns(1'000'000);
      return R(kMdic);
    };
    mdi(0x04000000u | 1u << 21 | 22u << 16 | 0xFC);
    const std::uint32_t v = mdi(0x08000000u | 1u << 21 | 14u << 16);
    mdi(0x04000000u | 1u << 21 | 22u << 16);
    EXPECT_EQ(v & 0x40000000u, 0u);
    return static_cast<std::uint16_t>(v);
  }
};

TEST(TolvaShadowRam, FactoryImageIdentityAndSignedBank0) {
  set_ns(0);
  ShadowRamPart p({{"nvm", {{"mac", "02:00:00:aa:bb:cc"}, {"contents", {{"0x10", "0x1234"}}}}}});
  const std::uint32_t eecd = p.R(kEecd);
  EXPECT_NE(eecd & 0x80000, 0u);              // flash present
  EXPECT_EQ((eecd >> 11) & 0xF, 5u);          // 1 << (5 + 6) = 2048 words
  EXPECT_NE(eecd & 0x4000000, 0u);            // idle
  EXPECT_EQ(eecd & 0x2000000, 0u);            // bank 0 active
  EXPECT_EQ(p.Eerd(0), 0x0002);
  EXPECT_EQ(p.Eerd(2), 0xCCBB);
  EXPECT_EQ(p.Eerd(0x10), 0x1234);
  // The sum wraps at 16 bits and includes the word 0x10 set by the description, so the factory
  // checksum must be computed after such overrides are applied.
  std::uint16_t sum = 0;
  for (std::uint32_t w = 0; w <= 0x3F; ++w) sum = static_cast<std::uint16_t>(sum + p.Eerd(w));
  EXPECT_EQ(sum, 0xBABA);
  // Bits 15-14 of word 0x12 sign a bank: 01 marks it valid. An erased word reads 11 there and does
  // not count as signed.
  EXPECT_EQ(p.Eerd(0x12) & 0xC000, 0x4000);
  EXPECT_EQ(p.FlashWord(0x1000 + 2 * 0x12), 0xFFFF);  // bank 1 erased
  // The receive address comes from the Shadow RAM.
  EXPECT_EQ(p.R(kRal0), 0xAA000002u);
  // Address bytes are stored low byte first: bb and cc become 0xCCBB, the same value as word 2.
  // Bit 31 marks the entry as valid.
  EXPECT_EQ(p.R(kRal0 + 4), 0x8000CCBBu);
}

// Bit 23 of EECD starts a commit, bit 26 reads set when idle and bit 25 names the active bank. The
// fwsm value matters: the same steps with an empty description commit nothing.
TEST(TolvaShadowRam, CommitWritesTheOtherBankAndTogglesBit25) {
  set_ns(0);
  ShadowRamPart p({{"fwsm", "0x8000"}});
  p.Srwr(0x20, 0xBEEF);
  EXPECT_EQ(p.Eerd(0x20), 0xBEEF);
  EXPECT_EQ(p.FlashWord(2 * 0x20), 0xFFFF);  // not in the flash before the commit
  p.W(kEecd, p.R(kEecd) | 0x800000);
  EXPECT_EQ(p.R(kEecd) & 0x4000000, 0u);  // busy
  // Together with the next step this brackets the duration: still busy after 39 ms, finished by 41
  // ms.
  advance_ns(39'000'000);
  EXPECT_EQ(p.R(kEecd) & 0x4000000, 0u);
  advance_ns(2'000'000);
  const std::uint32_t eecd = p.R(kEecd);
  EXPECT_NE(eecd & 0x4000000, 0u);
  EXPECT_NE(eecd & 0x2000000, 0u);
  EXPECT_EQ(p.FlashWord(0x1000 + 2 * 0x20), 0xBEEF);
  EXPECT_EQ(p.FlashWord(0x1000 + 2 * 0x12) & 0xC000, 0x4000);
  EXPECT_EQ(p.FlashWord(2 * 0x12) & 0xC000, 0x0000);  // the old bank is invalid
  // A second commit goes back to bank 0.
  p.Srwr(0x21, 0x1111);
  p.W(kEecd, p.R(kEecd) | 0x800000);
  advance_ns(41'000'000);
  EXPECT_EQ(p.R(kEecd) & 0x2000000, 0u);
  EXPECT_EQ(p.FlashWord(2 * 0x21), 0x1111);
  // Word 0x20 was not written again since the first commit, so finding it in bank 0 shows that a
  // commit copies the whole Shadow RAM and not just the latest change.
  EXPECT_EQ(p.FlashWord(2 * 0x20), 0xBEEF);
  EXPECT_EQ(p.FlashWord(0x1000 + 2 * 0x12) & 0xC000, 0x0000);
}

TEST(TolvaShadowRam, WithoutFirmwareOnlyTheSoftwareInterfaceReachesTheFlash) {
  set_ns(0);
  ShadowRamPart p(nlohmann::json::object());
  p.Srwr(0x20, 0xBEEF);
  p.W(kEecd, p.R(kEecd) | 0x800000);
  // Well past the 41 ms in which a working commit ends, so a commit that was merely slow would
  // show up here.
  advance_ns(100'000'000);
  EXPECT_EQ(p.model->shadow_ram()->commits, 0u);
  EXPECT_EQ(p.R(kEecd) & 0x2000000, 0u);
  EXPECT_EQ(p.FlashWord(2 * 0x20), 0xFFFF);
  EXPECT_EQ(p.R(kProtect) & 4, 0u);
  // Erase the sector of bank 1, then program two bytes.
  p.W(kFlswCtl, 0x2000000 | 0x1000);
  // Bit 28 tells that the command was accepted, bit 30 that it is done.
  EXPECT_NE(p.R(kFlswCtl) & 0x10000000, 0u);
  EXPECT_EQ(p.R(kFlswCtl) & 0x40000000, 0u);  // erasing
  advance_ns(3'000'000);
  EXPECT_NE(p.R(kFlswCtl) & 0x40000000, 0u);
  // The byte count is set before the control write that names the operation and address; the data
  // write then programs the flash. Byte 0x1040 is word 0x20 of bank 1.
  p.W(kFlswCnt, 2);
  p.W(kFlswCtl, 0x1000000 | 0x1040);
  p.W(kFlswData, 0xBEEF);
  EXPECT_EQ(p.FlashWord(0x1040), 0xBEEF);
  EXPECT_EQ(p.FlashWord(0x1042), 0xFFFF);
}

// Both knobs refuse erase and program commands alike, but bit 2 of the protect register announces
// write_protect alone; flsw_refuse shows itself only by the missing accept bit.
TEST(TolvaShadowRam, WriteProtectAndRefusalKeepTheFlash) {
  for (const char* knob : {"write_protect", "flsw_refuse"}) {
    set_ns(0);
    ShadowRamPart p({{"shadow_ram", {{knob, true}}}});
    EXPECT_EQ((p.R(kProtect) & 4) != 0, std::string(knob) == "write_protect") << knob;
    p.W(kFlswCtl, 0x2000000);
    EXPECT_EQ(p.R(kFlswCtl) & 0x10000000, 0u) << knob;
    advance_ns(5'000'000);
    p.W(kFlswCnt, 2);
    p.W(kFlswCtl, 0x1000000 | 0x0);
    EXPECT_EQ(p.R(kFlswCtl) & 0x10000000, 0u) << knob;
    p.W(kFlswData, 0x0000);
    // Either command would have been visible had it been carried out: an erase leaves 0xFFFF here,
    // programming leaves 0x0000.
    EXPECT_EQ(p.FlashWord(0), 0xA000) << knob;  // the factory address word is still there
    EXPECT_NE(p.FlashWord(2 * 0x12) & 0xC000, 0u) << knob;
  }
}

TEST(TolvaShadowRam, EndlessCommitAndEndlessSrwr) {
  set_ns(0);
  ShadowRamPart p({{"fwsm", "0x8000"}, {"shadow_ram", {{"commit", "never"}, {"srwr", "never"}}}});
  // Written directly because the Srwr helper expects the done bit, which this knob holds back.
  p.W(kSrwr, 0x20u << 2 | 0x5555u << 16 | 1);
  advance_ns(1'000'000'000);
  EXPECT_EQ(p.R(kSrwr) & 2, 0u);
  EXPECT_EQ(p.Eerd(0x20), 0xFFFF);
  p.W(kEecd, p.R(kEecd) | 0x800000);
  advance_ns(1'000'000'000);
  EXPECT_EQ(p.R(kEecd) & 0x4000000, 0u);
}

TEST(TolvaShadowRam, FlashLastsInTheImageFile) {
  set_ns(0);
  // The process id keeps test runs going on at the same time out of each other's files.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("tolva_sr_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path file = dir / "pembrix0.nvm";
  std::string error;
  {
    auto image = NvmImage::Open(file, 0x2000, 0xFF, &error);
    ASSERT_TRUE(image) << error;
    // One commit leaves bank 1 active, which the second run can tell apart from a fresh image that
    // starts in bank 0.
    ShadowRamPart p({{"fwsm", "0x8000"}}, image);
    p.Srwr(0x30, 0x4321);
    p.W(kEecd, p.R(kEecd) | 0x800000);
    advance_ns(50'000'000);
    ASSERT_NE(p.R(kEecd) & 0x2000000, 0u);
    // The block below opens the file anew, so the flash contents have to be written out first.
    ASSERT_TRUE(image->Flush(&error)) << error;
  }
  {
    auto image = NvmImage::Open(file, 0x2000, 0xFF, &error);
    ASSERT_TRUE(image) << error;
    ShadowRamPart p({{"nvm", {{"mac", "02:11:11:11:11:11"}}}}, image);
    EXPECT_NE(p.R(kEecd) & 0x2000000, 0u);  // bank 1 is the one loaded
    EXPECT_EQ(p.Eerd(0x30), 0x4321);
    EXPECT_EQ(p.Eerd(0), 0xA0 << 8 | 0x00);  // the file's address, not the description's
  }
  // An image smaller than the two banks is refused.
  auto small = NvmImage::Open("", 0x1000, 0xFF, &error);
  // 0x1000 bytes hold one 4 KB bank, while the pair needs 0x2000.
  EXPECT_THROW(ShadowRamPart(nlohmann::json::object(), small), DescriptionError);
  std::filesystem::remove_all(dir);
}

TEST(TolvaShadowRam, FlashlessRecordsAndAddress) {
  set_ns(0);
  ShadowRamPart p({{"device_id", OMBEL_DEV_ID_ZORPA_BLANK_NVM},
          {"shadow_ram",
           {{"flash", false},
            {"invm", {"0x00000002", "0x12345678", "0xAA020001", "0xBB010201", "0xCC000401", "0x0"}}}}});
  EXPECT_EQ(p.R(kEecd) & 0x80000, 0u);
  EXPECT_EQ(p.R(kInvm), 2u);
  EXPECT_EQ(p.R(kInvm + 4 * 4), 0xCC000401u);
  EXPECT_EQ(p.R(kInvm + 4 * 63), 0u);
  p.W(kInvm, 0xFFFFFFFF);  // one-time programmable: software cannot change it
  EXPECT_EQ(p.R(kInvm), 2u);
  // The upper halves of the last three records supply the address words 0xAA02, 0xBB01 and 0xCC00,
  // giving 02:aa:01:bb:00:cc.
  EXPECT_EQ(p.R(kRal0), 0xBB01AA02u);
  EXPECT_EQ(p.R(kRal0 + 4), 0x8000CC00u);
  // Too many records.
  nlohmann::json many = nlohmann::json::array();
  // One more than the 64 dwords, numbers 0 to 63, that the iNVM holds.
  for (int i = 0; i < 65; ++i) many.push_back(1);
  EXPECT_THROW(ShadowRamPart({{"shadow_ram", {{"invm", many}}}}), DescriptionError);
}

TEST(TolvaShadowRam, PhyConfiguredAfterEnoughPowerStateCycles) {
  set_ns(0);
  ShadowRamPart p({{"shadow_ram", {{"flash", false}, {"phy_unconfigured_cycles", 2}}}});
  EXPECT_EQ(p.PhyConfigStatus() & 0xFF, 0xFFu);
  // A cycle is a move of the power state in bits 1-0 of configuration register 0x44 to 3 and back
  // to 0.
  auto cycle = [&p] {
    p.model->WriteConfigRegister(0x44, 2, 3);
    advance_ns(1'000'000);
    p.model->WriteConfigRegister(0x44, 2, 0);
  };
  cycle();
  EXPECT_EQ(p.PhyConfigStatus() & 0xFF, 0xFFu);
  // D0 to D0 is no cycle.
  p.model->WriteConfigRegister(0x44, 2, 0);
  EXPECT_EQ(p.PhyConfigStatus() & 0xFF, 0xFFu);
  cycle();
  EXPECT_NE(p.PhyConfigStatus() & 0xFF, 0xFFu);
  std::uint32_t pm = 0;
  EXPECT_TRUE(p.model->ReadConfigRegister(0x44, 2, &pm));
  EXPECT_EQ(pm & 3, 0u);
  // "never" keeps it unconfigured.
  ShadowRamPart q({{"shadow_ram", {{"phy_unconfigured_cycles", "never"}}}});
  for (int i = 0; i < 8; ++i) {
    q.model->WriteConfigRegister(0x44, 2, 3);
    q.model->WriteConfigRegister(0x44, 2, 0);
  }
  EXPECT_EQ(q.PhyConfigStatus() & 0xFF, 0xFFu);
  // Other rows leave the configuration space alone.
  ShadowRamPart h({{"device_id", OMBEL_DEV_ID_HOSMI_COPPER}});
  // False means the model did not take the access over, unlike the true returned for the same
  // register above.
  EXPECT_FALSE(h.model->WriteConfigRegister(0x44, 2, 3));
  EXPECT_EQ(h.model->shadow_ram(), nullptr);
}

}  // namespace
}  // namespace sim
