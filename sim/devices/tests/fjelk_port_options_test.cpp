// The 40G model's QSFP+ port-option structures and feature records: what the
// default image holds at words 0x2B, 0x49, 0x4D and 0x4E, the firmware's NVM
// configuration read (0x0704) and write (0x0705) of feature records, and the
// state the functions of one adapter share.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "sim/devices/tests/fjelk_bench.h"

namespace sim::testing {
namespace {

// A reader of the structures written for this test: word offsets, a pointer
// word with bit 15 counting 4 KB sectors.
class ImageReader {
 public:
  ImageReader(const std::vector<std::uint8_t>& image) : image_(image) {}
  std::uint16_t Word(std::uint32_t word) const {
    return static_cast<std::uint16_t>(image_.at(2 * word) | image_.at(2 * word + 1) << 8);
  }
  static std::uint32_t Offset(std::uint16_t pointer) {
    return (pointer & 0x8000) != 0 ? (pointer & 0x7FFFu) * 2048u : pointer;
  }
  std::uint16_t Feature(std::uint16_t id, bool* found) const {
    const std::uint32_t list = Offset(Word(0x49));
    *found = false;
    for (std::uint32_t i = 0; i < Word(list) / 2u; ++i) {
      if (Word(list + 1 + 2 * i) != id) continue;
      *found = true;
      return Word(list + 2 + 2 * i);
    }
    return 0;
  }
  // The modes of section 0xFFF1: mode word and name bytes as stored.
  std::vector<std::pair<std::uint16_t, std::string>> Modes() const {
    const std::uint32_t m = Offset(Word(0x4D));
    const std::uint32_t sections = m + Word(m + 1);
    std::vector<std::pair<std::uint16_t, std::string>> modes;
    for (std::uint32_t k = 0; k < Word(sections); ++k) {
      const std::uint32_t s = sections + 1 + 6 * k;
      if (Word(s) != 0xFFF1) continue;
      for (std::uint32_t j = 0; j < Word(s + 3); ++j) {
        const std::uint32_t entry = m + Word(s + 5) + 3 * j;
        const std::uint32_t name = m + Word(entry + 1);
        std::string text;
        for (std::uint32_t w = 0; w < Word(name); ++w) {
          text += static_cast<char>(Word(name + 1 + w) & 0xFF);
          text += static_cast<char>(Word(name + 1 + w) >> 8);
        }
        modes.emplace_back(Word(entry), text);
      }
      break;
    }
    return modes;
  }

 private:
  const std::vector<std::uint8_t>& image_;
};

FjelkImageOptions Options() {
  FjelkImageOptions o;
  o.device_id = FJELK_DEV_ID_DERVOSK_QSFP_A;
  o.signed_modules = false;
  return o;
}

TEST(FjelkPortOptionImage, DefaultImageOffersThreeModesWithTheSingle40GPortInForce) {
  std::vector<FjelkImageModule> layout;
  const std::vector<std::uint8_t> image = BuildFjelkDefaultImage(Options(), &layout);
  const ImageReader r(image);
  EXPECT_EQ(r.Word(0x2B), 0x3000);
  bool found = false;
  EXPECT_EQ(r.Feature(0xFFF1, &found), 0x0103);
  EXPECT_TRUE(found);
  // Word 0x4D is a sector pointer to the area of flash module 12 (word 77).
  const std::uint16_t pointer = r.Word(0x4D);
  EXPECT_EQ(pointer, r.Word(77));
  EXPECT_NE(pointer & 0x8000, 0);
  const std::string single("1x40G (single port)\0", 20);
  const std::vector<std::pair<std::uint16_t, std::string>> expected = {
      {0x0103, single}, {0x0501, "4x10G (breakout)"}, {0x0204, std::string("2x40G (dual port)\0", 18)}};
  EXPECT_EQ(r.Modes(), expected);
  // Word 0x4E points to a block of its own; the checksum covers the new words.
  EXPECT_NE(r.Word(0x4E), 0x7FFF);
  std::vector<std::uint16_t> sr(0x8000);
  for (std::uint32_t i = 0; i < sr.size(); ++i) sr[i] = r.Word(i);
  EXPECT_TRUE(FjelkShadowRamChecksumValid(sr));
}

TEST(FjelkPortOptionImage, OptionsChangeVersionPointerFormFeatureAndNamePadding) {
  FjelkImageOptions o = Options();
  o.port_options.structure_version = 0x2FFF;
  o.port_options.metadata_in_flash = false;
  o.port_options.feature_entry = false;
  o.port_options.names_end_ff = true;
  o.port_options.modes = {{0x6403, "abc"}};
  const std::vector<std::uint8_t> image = BuildFjelkDefaultImage(o);
  const ImageReader r(image);
  EXPECT_EQ(r.Word(0x2B), 0x2FFF);
  EXPECT_EQ(r.Word(0x4D), kFjelkMetadataShadowWord);
  bool found = true;
  (void)r.Feature(0xFFF1, &found);
  EXPECT_FALSE(found);
  const std::vector<std::pair<std::uint16_t, std::string>> expected = {{0x6403, "abc\xFF"}};
  EXPECT_EQ(r.Modes(), expected);
}

// Feature records through the tools queue set.
class FjelkFeatureRecords : public ::testing::Test {
 protected:
  void SetUp() override { bench_.Bring(kFjelkToolsSet); }
  Desc Write(std::vector<std::uint16_t> elements) {
    std::vector<std::uint8_t> bytes(elements.size() * 2);
    for (std::size_t i = 0; i < elements.size(); ++i) SetLe16(&bytes[2 * i], elements[i]);
    Desc d(0x0705);
    d.set16(18, static_cast<std::uint16_t>(elements.size() / 3));
    return bench_.Send(kFjelkToolsSet, d, bytes.data(), static_cast<std::uint16_t>(bytes.size()));
  }
  Desc Read(std::uint8_t flags, std::uint16_t id, std::uint8_t* out) {
    Desc d(0x0704);
    d.set8(16, flags).set16(20, id);
    return bench_.Send(kFjelkToolsSet, d, nullptr, 60, out, false);
  }
  std::uint16_t ListedValue(std::uint16_t id) {
    const std::uint32_t list = bench_.model().nvm().ReadWord(0x49);
    for (std::uint32_t i = 0; i < bench_.model().nvm().ReadWord(list) / 2u; ++i)
      if (bench_.model().nvm().ReadWord(list + 1 + 2 * i) == id) return bench_.model().nvm().ReadWord(list + 2 + 2 * i);
    return 0xDEAD;
  }
  FjelkBench bench_;
};

TEST_F(FjelkFeatureRecords, WriteNeedsTheWriteHoldAndAListedId) {
  EXPECT_EQ(Write({0xFFF1, 0, 0x0501}).retval(), kFjelkRcAccess);
  EXPECT_EQ(bench_.Acquire(kFjelkToolsSet, 1).retval(), 0);  // read hold only
  EXPECT_EQ(Write({0xFFF1, 0, 0x0501}).retval(), kFjelkRcAccess);
  bench_.Send(kFjelkToolsSet, Desc(0x0009).set16(16, 1));
  ASSERT_EQ(bench_.Acquire(kFjelkToolsSet, 2).retval(), 0);
  // One unknown id refuses the whole command.
  EXPECT_EQ(Write({0xFFF1, 0, 0x0501, 0x7777, 0, 1}).retval(), kFjelkRcNoElement);
  EXPECT_EQ(ListedValue(0xFFF1), 0x0103);
  EXPECT_EQ(Write({0xFFF1, 0, 0x0501}).retval(), 0);
  EXPECT_EQ(ListedValue(0xFFF1), 0x0501);
  // The flash keeps the old value until an update ends its area.
  std::uint8_t old_flash[2];
  const std::uint32_t list = bench_.model().nvm().ReadWord(0x49);
  bench_.model().nvm().ReadFlash(2 * (list + 6), old_flash);
  EXPECT_EQ(Le16(old_flash), 0x0103);
  const std::uint16_t word = bench_.model().nvm().ReadWord(0x3F);
  EXPECT_EQ(bench_.Nvm(kFjelkToolsSet, 0x0703, 0, 2 * 0x3F, 2, true, &word).retval(), 0);
  // ...and then it is in the bank now valid.
  const std::optional<std::uint32_t> bank = ValidBankOffset(bench_.model().nvm());
  ASSERT_TRUE(bank.has_value()) << "exactly one valid bank";
  bench_.model().nvm().ReadFlash(*bank + 2 * (list + 6), old_flash);
  EXPECT_EQ(Le16(old_flash), 0x0501);
}

TEST_F(FjelkFeatureRecords, ReadGivesOneOrAllElements) {
  std::uint8_t out[60] = {};
  Desc one = Read(0, 0xFFF1, out);
  ASSERT_EQ(one.retval(), 0);
  EXPECT_EQ(one.u16(18), 1);
  EXPECT_EQ(Le16(out), 0xFFF1);
  EXPECT_EQ(Le16(out + 2), 0);
  EXPECT_EQ(Le16(out + 4), 0x0103);
  Desc all = Read(1, 0, out);
  ASSERT_EQ(all.retval(), 0);
  EXPECT_EQ(all.u16(18), kFjelkFeatureListLength / 2);
  EXPECT_EQ(Read(0, 0x4242, out).retval(), kFjelkRcNoElement);
}

// Two functions of one adapter and a function of another adapter.
TEST(FjelkAdapterSharing, FunctionsOfOneAdapterShareNvmAndResource) {
  set_ns(1'000'000'000);
  Machine machine;
  FjelkModelConfig config = FjelkBench::DefaultConfig();
  std::vector<std::shared_ptr<FjelkModel>> models;
  const std::uint8_t buses[] = {3, 3, 4};
  for (std::uint8_t i = 0; i < 3; ++i) {
    auto f = std::make_unique<PciFunction>();
    f->bus = buses[i];
    f->function = i == 1 ? 1 : 0;
    FjelkModel::ConfigureFunction(*f, config);
    const std::uint64_t base = kBar0 + 0x2000000ull * i;
    f->ProgramBars({base, 0, 0, base + 0x1000000ull, 0, 0});
    models.push_back(std::make_shared<FjelkModel>(config));
    f->model = models.back();
    machine.functions.push_back(std::move(f));
  }
  machine.AttachModels();
  EXPECT_FALSE(models[0]->shares_adapter());
  EXPECT_TRUE(models[1]->shares_adapter());
  EXPECT_FALSE(models[2]->shares_adapter());
  EXPECT_EQ(&models[0]->nvm(), &models[1]->nvm());
  EXPECT_NE(&models[0]->nvm(), &models[2]->nvm());
  models[1]->firmware().HoldNvmForeign(1'000'000);
  EXPECT_EQ(models[0]->firmware().nvm_holder(), kFjelkForeignAgent);
  EXPECT_EQ(models[2]->firmware().nvm_holder(), -1);
}

}  // namespace
}  // namespace sim::testing
