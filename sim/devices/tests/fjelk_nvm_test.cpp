#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "sim/devices/fjelk_nvm.h"
#include "sim/devices/tests/fjelk_bench.h"
#include "sim/nvm_image.h"

namespace sim::testing {
namespace {

std::vector<std::uint16_t> Words(const std::vector<std::uint8_t>& image, std::uint32_t base, std::uint32_t count) {
  std::vector<std::uint16_t> w(count);
  for (std::uint32_t i = 0; i < count; ++i) w[i] = Le16(&image[base + 2 * i]);
  return w;
}

// The rule as the hardware code states it, written out independently: the
// counted words (all but 0x3F and the two 512-word areas) plus word 0x3F add
// up to 0xBABA.
bool SumIsBaba(const std::vector<std::uint16_t>& w) {
  const std::uint32_t a = w[0x2F], b = w[0x3E];
  std::uint32_t sum = 0;
  for (std::uint32_t i = 0; i < w.size(); ++i) {
    if ((i >= a && i < a + 512) || (i >= b && i < b + 512)) continue;
    sum += w[i];
  }
  return (sum & 0xFFFF) == 0xBABA;
}

struct ImageCase {
  FjelkClass device_class;
  std::uint32_t flash_size;
  bool flat;
};

class DefaultImage : public ::testing::TestWithParam<ImageCase> {};

TEST_P(DefaultImage, HasAValidBankCorrectChecksumAndModulesInsideTheFlash) {
  FjelkImageOptions o;
  o.device_class = GetParam().device_class;
  o.flash_size = GetParam().flash_size;
  o.flat = GetParam().flat;
  std::vector<FjelkImageModule> layout;
  const std::vector<std::uint8_t> image = BuildFjelkDefaultImage(o, &layout);
  ASSERT_EQ(image.size(), o.flash_size);
  const auto sr = Words(image, 0, 0x8000);
  EXPECT_TRUE(FjelkBankValid(sr[0]));
  EXPECT_FALSE(FjelkBankValid(Le16(&image[kFjelkBank1Offset])));  // erased second bank
  EXPECT_TRUE(SumIsBaba(sr));
  EXPECT_EQ((sr[0] & 0x1000) != 0, o.flat);
  ASSERT_FALSE(layout.empty());
  for (const FjelkImageModule& m : layout) {
    EXPECT_LE(m.offset + m.size, o.flash_size) << m.pointer_word;
    EXPECT_GE(m.offset, 2 * kFjelkBankBytes);
    const std::uint16_t p = sr[m.pointer_word];
    EXPECT_EQ(p, 0x8000 | (m.offset / 4096)) << m.pointer_word;
  }
  // Every pointer word with bit 15 points inside the flash.
  for (std::uint32_t w : {3u, 4u, 5u, 9u, 11u, 12u, 14u, 15u, 61u, 64u, 66u, 68u, 70u, 77u, 79u, 80u, 82u, 83u, 84u, 86u, 87u})
    if ((sr[w] & 0x8000) && sr[w] != 0xFFFF) {
      EXPECT_LT((sr[w] & 0x7FFFu) * 4096u, o.flash_size) << w;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, DefaultImage,
                         ::testing::Values(ImageCase{FjelkClass::kDervosk, 2u << 20, false},
                                           ImageCase{FjelkClass::kDervosk, 4u << 20, false},
                                           ImageCase{FjelkClass::kRoskim, 4u << 20, false},
                                           ImageCase{FjelkClass::kRoskim, 8u << 20, false},
                                           ImageCase{FjelkClass::kRoskim, 2u << 20, true}));

TEST(FjelkImage, ChecksumIgnoresExcludedAreasAndCatchesOtherChanges) {
  const std::vector<std::uint8_t> image = BuildFjelkDefaultImage({});
  auto sr = Words(image, 0, 0x8000);
  ASSERT_TRUE(FjelkShadowRamChecksumValid(sr));
  sr[sr[0x2F] + 5] ^= 0x1234;
  sr[sr[0x3E] + 511] ^= 0x00FF;
  EXPECT_TRUE(FjelkShadowRamChecksumValid(sr));
  auto changed = sr;
  changed[0x18] ^= 1;
  EXPECT_FALSE(FjelkShadowRamChecksumValid(changed));
  changed = sr;
  changed[0x3F] ^= 1;
  EXPECT_FALSE(FjelkShadowRamChecksumValid(changed));
}

TEST(FjelkImage, CarriesVersionWordsPbaAndTheEmpVersion) {
  FjelkImageOptions o;
  o.nvm_version = 0x2003;
  o.map_version = 0x1012;
  o.pba = "H01234-000";
  o.etrack_id = 0x80001234;
  std::vector<FjelkImageModule> layout;
  const auto image = BuildFjelkDefaultImage(o, &layout);
  const auto sr = Words(image, 0, 0x8000);
  EXPECT_EQ(sr[0x18], 0x2003);
  EXPECT_EQ(sr[0x29], 0xFAFA);
  EXPECT_EQ(((sr[0x22] << 12) & 0xFFFF000) | (sr[0x21] & 0xFF), 0x1012);
  EXPECT_EQ(sr[0x2D] | sr[0x2E] << 16, 0x80001234u);
  EXPECT_EQ(sr[0x15], 0xFAFA);
  const std::uint16_t block = sr[0x16];
  ASSERT_EQ(sr[block], 6);
  std::string pba;
  for (int i = 1; i < 6; ++i) {
    pba += static_cast<char>(sr[block + i] >> 8);
    pba += static_cast<char>(sr[block + i] & 0xFF);
  }
  EXPECT_EQ(pba, "H01234-000");
  const std::uint32_t emp = (sr[11] & 0x7FFFu) * 4096u;
  const std::uint32_t v = Le32(&image[emp + 968]);
  EXPECT_EQ((v << 16) | (v >> 16), (6u << 16) | 1u);
}

// The 40G class's immediate fields (the block word 0x4E names): six pairs of
// an id and the Shadow RAM word it stands for, the port address then the
// serial address.
TEST(FjelkImage, RoskimImmediateFieldsPairIdsWithTheAddressWords) {
  FjelkImageOptions o;
  o.device_class = FjelkClass::kRoskim;
  const auto sr = Words(BuildFjelkDefaultImage(o), 0, 0x8000);
  const std::uint16_t block = sr[0x4E];
  ASSERT_EQ(sr[block], 16);
  const std::pair<std::uint16_t, std::uint16_t> pairs[] = {
      {60, sr[kFjelkPortMacWord + 1]},  {76, sr[kFjelkPortMacWord + 2]},  {92, sr[kFjelkPortMacThirdWord]},
      {70, sr[kFjelkSerialMacWord]},    {86, sr[kFjelkSerialMacWord + 1]}, {102, sr[kFjelkSerialMacWord + 2]}};
  for (std::size_t i = 0; i < std::size(pairs); ++i) {
    EXPECT_EQ(sr[block + 1 + 2 * i], pairs[i].first) << i;
    EXPECT_EQ(sr[block + 2 + 2 * i], pairs[i].second) << i;
  }
}

// Each present area pointer of the default image names its own area, and a
// module whose flash lies inside an area is found in it; absent ones in none.
TEST(FjelkImage, AreasOfTheDefaultImage) {
  for (const bool flat : {false, true}) {
    SCOPED_TRACE(flat ? "flat" : "banked");
    FjelkImageOptions o;
    o.device_class = FjelkClass::kRoskim;
    o.flash_size = 2u << 20;
    o.flat = flat;
    const std::vector<std::uint8_t> bytes = BuildFjelkDefaultImage(o);
    auto image = NvmImage::Open({}, o.flash_size, 0xFF, nullptr);
    image->Write(0, bytes.data(), bytes.size());
    FjelkNvm nvm;
    nvm.Attach(std::move(image), 0x8000);
    const auto sr = Words(bytes, 0, 0x8000);
    int present = 0;
    for (std::uint8_t area : {64, 66, 68, 70, 80}) {
      const bool is_present = (sr[area] & 0x8000) != 0 && sr[area] != 0xFFFF && sr[area] != kFjelkAbsentPointer;
      EXPECT_EQ(nvm.AreaOf(area), is_present ? area : 0) << int{area};
      present += is_present ? 1 : 0;
    }
    EXPECT_GT(present, 0);
    EXPECT_EQ(nvm.AreaOf(0), 0);
    // A word past the Shadow RAM takes no write and reads erased.
    nvm.WriteWord(0x8000, 0x1234);
    EXPECT_EQ(nvm.ReadWord(0x8000), 0xFFFF);
    EXPECT_EQ(nvm.ReadWord(0x7FFF), sr[0x7FFF]);
  }
}

TEST(FjelkImage, ValidBankOneLeavesBankZeroInvalid) {
  FjelkImageOptions o;
  o.valid_bank = 1;
  const auto image = BuildFjelkDefaultImage(o);
  EXPECT_FALSE(FjelkBankValid(Le16(&image[0])));
  EXPECT_TRUE(FjelkBankValid(Le16(&image[kFjelkBank1Offset])));
  EXPECT_TRUE(FjelkShadowRamChecksumValid(Words(image, kFjelkBank1Offset, 0x8000)));
}

// --- The firmware's NVM commands, through the admin queue ---

class FjelkNvmCommands : public ::testing::Test {
 protected:
  FjelkBench bench;
  void SetUp() override { bench.Bring(kFjelkPfSet); }
};

TEST_F(FjelkNvmCommands, ReadsNeedTheNvmResource) {
  std::uint8_t out[2]{};
  EXPECT_EQ(bench.Nvm(kFjelkPfSet, 0x0701, 0, 0x30, 2, true, nullptr, out).retval(), 10);
  ASSERT_EQ(bench.Acquire(kFjelkPfSet, 1).retval(), 0);
  EXPECT_EQ(bench.Nvm(kFjelkPfSet, 0x0701, 0, 0x30, 2, true, nullptr, out).retval(), 0);
  EXPECT_EQ(Le16(out), bench.SrWord(0x18));
  // A read-only hold does not allow writes.
  const std::uint8_t word[2] = {1, 2};
  EXPECT_EQ(bench.Nvm(kFjelkPfSet, 0x0703, 0, 0x30, 2, true, word).retval(), 10);
  EXPECT_NE(bench.SrWord(0x18), 0x0201);
}

// A hold that has run out is no hold: the firmware answers "Permission
// Denied" (10), never the read-only answer (1) a writer may skip a word on.
TEST_F(FjelkNvmCommands, LapsedHoldIsRefusedApartFromReadOnlyWords) {
  const Desc granted = bench.Acquire(kFjelkPfSet, 2);
  ASSERT_EQ(granted.retval(), 0);
  const std::uint8_t word[2] = {0x34, 0x12};
  ASSERT_EQ(bench.Nvm(kFjelkPfSet, 0x0703, 0, 2 * 0x30, 2, true, word).retval(), 0);
  EXPECT_EQ(bench.SrWord(0x30), 0x1234);
  advance_ns(std::uint64_t{granted.u32(20)} * 1000000 - 1);
  const std::uint8_t next[2] = {0x78, 0x56};
  ASSERT_EQ(bench.Nvm(kFjelkPfSet, 0x0703, 0, 2 * 0x30, 2, true, next).retval(), 0);
  advance_ns(1);
  const std::uint8_t late[2] = {0xBC, 0x9A};
  EXPECT_EQ(bench.Nvm(kFjelkPfSet, 0x0703, 0, 2 * 0x30, 2, true, late).retval(), 10);
  EXPECT_EQ(bench.SrWord(0x30), 0x5678);
  std::uint8_t out[2]{};
  EXPECT_EQ(bench.Nvm(kFjelkPfSet, 0x0701, 0, 2 * 0x30, 2, true, nullptr, out).retval(), 10);
  EXPECT_EQ(bench.model().firmware().nvm_holder(), -1);
}

TEST_F(FjelkNvmCommands, ModuleZeroIsShadowRamThenFlatFlashAndModulesFollowTheirPointers) {
  ASSERT_EQ(bench.Acquire(kFjelkPfSet, 1).retval(), 0);
  std::vector<std::uint8_t> out(4096);
  ASSERT_EQ(bench.Nvm(kFjelkPfSet, 0x0701, 0, 0x7E, 2, true, nullptr, out.data()).retval(), 0);
  EXPECT_EQ(Le16(out.data()), bench.SrWord(0x3F));
  // Beyond the Shadow RAM: raw flash (the erased second bank here).
  ASSERT_EQ(bench.Nvm(kFjelkPfSet, 0x0701, 0, 0x10000, 16, true, nullptr, out.data()).retval(), 0);
  EXPECT_EQ(out[0], 0xFF);
  // Module 11 (EMP image): its pointer's flash offset, as the window shows it.
  const std::uint32_t emp = (bench.SrWord(11) & 0x7FFFu) * 4096u;
  ASSERT_EQ(bench.Nvm(kFjelkPfSet, 0x0701, 11, 100, 3996, false, nullptr, out.data()).retval(), 0);
  for (std::uint32_t i = 0; i < 3996; i += 997) EXPECT_EQ(out[i], bench.model().nvm().FlashByte(emp + 100 + i));
}

struct BadRead {
  std::uint8_t module;
  std::uint32_t offset;
  std::uint16_t length;
  std::uint16_t retval;
};
class FjelkNvmBadReads : public FjelkNvmCommands, public ::testing::WithParamInterface<BadRead> {};

TEST_P(FjelkNvmBadReads, AreRefused) {
  ASSERT_EQ(bench.Acquire(kFjelkPfSet, 1).retval(), 0);
  std::vector<std::uint8_t> out(4096, 0xAB);
  const Desc back = bench.Nvm(kFjelkPfSet, 0x0701, GetParam().module, GetParam().offset, GetParam().length, true,
                              nullptr, out.data());
  EXPECT_EQ(back.retval(), GetParam().retval);
  EXPECT_NE(back.flags() & 0x4, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, FjelkNvmBadReads,
                         ::testing::Values(BadRead{0, (4u << 20) - 2, 4, 18},  // past the flash
                                           BadRead{0, 0xFFFE, 4, 18},          // across the Shadow RAM end
                                           BadRead{0x27, 0, 2, 2},             // absent module pointer
                                           BadRead{0x48, 0xFFFE, 4, 18}));     // past the Shadow RAM module

TEST_F(FjelkNvmCommands, ReadLongerThanItsBufferIsRefused) {
  ASSERT_EQ(bench.Acquire(kFjelkPfSet, 1).retval(), 0);
  Desc d(0x0701);
  d.set8(16, 1).set16(18, 64).set32(20, 0);
  const Desc back = bench.Send(kFjelkPfSet, d, nullptr, 32, nullptr, false);
  EXPECT_EQ(back.retval(), 14);
}

TEST_F(FjelkNvmCommands, ShadowRamUpdateIsSeenAtOnceAndReachesTheFlashOnTheLastCommand) {
  ASSERT_EQ(bench.Acquire(kFjelkPfSet, 2).retval(), 0);
  const std::uint8_t word[2] = {0x34, 0x12};
  Desc back = bench.Nvm(kFjelkPfSet, 0x0703, 0, 2 * 0x30, 2, false, word);
  ASSERT_EQ(back.retval(), 0);
  EXPECT_EQ(bench.SrWord(0x30), 0x1234);
  const std::optional<std::uint32_t> before = ValidBankOffset(bench.model().nvm());
  ASSERT_TRUE(before.has_value()) << "exactly one valid bank";
  EXPECT_NE(bench.model().nvm().FlashByte(*before + 0x60), 0x34);
  Desc event(0);
  ASSERT_TRUE(bench.TakeEvent(kFjelkPfSet, &event));
  EXPECT_EQ(event.opcode(), 0x0703);
  EXPECT_EQ(event.u16(18), 2);
  EXPECT_EQ(event.u32(20), 0x60u);
  back = bench.Nvm(kFjelkPfSet, 0x0703, 0, 2 * 0x31, 2, true, word);
  ASSERT_EQ(back.retval(), 0);
  // The commit lands in the bank now valid.
  const std::optional<std::uint32_t> bank = ValidBankOffset(bench.model().nvm());
  ASSERT_TRUE(bank.has_value()) << "exactly one valid bank";
  EXPECT_EQ(bench.model().nvm().FlashByte(*bank + 0x60), 0x34);
  EXPECT_EQ(bench.model().nvm().FlashByte(*bank + 0x63), 0x12);
  ASSERT_TRUE(bench.TakeEvent(kFjelkPfSet, &event));
  EXPECT_EQ(event.u8(16) & 1, 1);
}

TEST_F(FjelkNvmCommands, FlashUpdatesAreStagedUntilTheLastCommandAndOnlyClearBits) {
  ASSERT_EQ(bench.Acquire(kFjelkPfSet, 2).retval(), 0);
  const std::uint32_t area = (bench.SrWord(70) & 0x7FFFu) * 4096u;
  const std::uint32_t size = bench.SrWord(71) * 4096u;
  const std::uint8_t last_byte = bench.model().nvm().FlashByte(area + size - 1);
  const std::uint8_t first_byte = bench.model().nvm().FlashByte(area);
  ASSERT_EQ(bench.Nvm(kFjelkPfSet, 0x0702, 70, 0, 0xFFFF, true).retval(), 0);
  Desc event(0);
  advance_ns(1'000'000'000);  // an erase takes time
  ASSERT_TRUE(bench.TakeEvent(kFjelkPfSet, &event));
  EXPECT_EQ(event.opcode(), 0x0702);
  // The erase opened the area's update: nothing is lost before new data comes.
  EXPECT_EQ(bench.model().nvm().FlashByte(area + size - 1), last_byte);
  const std::vector<std::uint8_t> data(4096, 0x5A);
  ASSERT_EQ(bench.Nvm(kFjelkPfSet, 0x0703, 70, 0, 4096, false, data.data()).retval(), 0);
  EXPECT_EQ(bench.model().nvm().FlashByte(area), first_byte);
  const std::uint8_t low[1] = {0x0F};
  ASSERT_EQ(bench.Nvm(kFjelkPfSet, 0x0703, 70, 0, 1, true, low).retval(), 0);
  EXPECT_EQ(bench.model().nvm().FlashByte(area), 0x0A);  // 0x5A then 0x0F: programmed bits stay 0
  EXPECT_EQ(bench.model().nvm().FlashByte(area + 4095), 0x5A);
  EXPECT_EQ(bench.model().nvm().FlashByte(area + size - 1), last_byte);  // the area's other sectors stay
}

TEST(FjelkNvmReadOnly, ReadOnlyWordsAnswerNotPermitted) {
  FjelkModelConfig c = FjelkBench::DefaultConfig();
  c.read_only_words = {{0x40, 0x41}};
  FjelkBench bench(c);
  bench.Bring(kFjelkPfSet);
  ASSERT_EQ(bench.Acquire(kFjelkPfSet, 2).retval(), 0);
  const std::uint16_t before = bench.SrWord(0x41);
  const std::uint8_t words[4] = {1, 2, 3, 4};
  EXPECT_EQ(bench.Nvm(kFjelkPfSet, 0x0703, 0, 2 * 0x3F, 4, true, words).retval(), 1);
  EXPECT_EQ(bench.SrWord(0x41), before);
  Desc event(0);
  EXPECT_FALSE(bench.TakeEvent(kFjelkPfSet, &event));
}

// Module pointer 0 is one flat space: its first Shadow-RAM-size bytes are
// the Shadow RAM, loaded from whichever bank is valid (the same words the
// Shadow RAM reads of the Roskim class and of the driverless paths expect
// there); past them lies the flash. The raw banks show only through the
// flash window.
TEST(FjelkNvmBanks, FlatSpaceStartsWithTheShadowRamWhicheverBankHoldsIt) {
  FjelkModelConfig c = FjelkBench::DefaultConfig();
  c.image.valid_bank = 1;
  FjelkBench bench(c);
  bench.Bring(kFjelkPfSet);
  ASSERT_EQ(bench.Acquire(kFjelkPfSet, 1).retval(), 0);
  std::vector<std::uint8_t> low(64), high(64);
  ASSERT_EQ(bench.Nvm(kFjelkPfSet, 0x0701, 0, 0, 64, true, nullptr, low.data()).retval(), 0);
  ASSERT_EQ(bench.Nvm(kFjelkPfSet, 0x0701, 0, kFjelkBank1Offset, 64, true, nullptr, high.data()).retval(), 0);
  for (std::uint32_t i = 0; i < 32; ++i) {
    EXPECT_EQ(Le16(&low[2 * i]), bench.model().nvm().ReadWord(i)) << i;
    EXPECT_EQ(high[2 * i], bench.model().nvm().FlashByte(kFjelkBank1Offset + 2 * i)) << i;
  }
  EXPECT_TRUE(FjelkBankValid(Le16(low.data())));
  EXPECT_EQ(low, high);  // the Shadow RAM holds bank 1's words
  // The window shows bank 0 as it is in the flash: not valid.
  const std::uint32_t window = 0x400000;  // a 4 MB part's window starts 4 MB into BAR 0
  EXPECT_FALSE(FjelkBankValid(static_cast<std::uint16_t>(bench.Reg(window) & 0xFFFF)));
  EXPECT_TRUE(FjelkBankValid(static_cast<std::uint16_t>(bench.Reg(window + kFjelkBank1Offset) & 0xFFFF)));
  // A Shadow RAM update shows in the flat space at once, in the flash bank
  // once its last command commits it.
  const std::uint8_t word[2] = {0x34, 0x12};
  ASSERT_EQ(bench.Send(kFjelkPfSet, Desc(0x0009).set16(16, 1)).retval(), 0);
  ASSERT_EQ(bench.Acquire(kFjelkPfSet, 2).retval(), 0);
  ASSERT_EQ(bench.Nvm(kFjelkPfSet, 0x0703, 0, 2 * 0x30, 2, false, word).retval(), 0);
  ASSERT_EQ(bench.Nvm(kFjelkPfSet, 0x0701, 0, 2 * 0x30, 2, true, nullptr, low.data()).retval(), 0);
  EXPECT_EQ(Le16(low.data()), 0x1234);
  EXPECT_NE(bench.model().nvm().FlashByte(kFjelkBank1Offset + 2 * 0x30), 0x34);
}

TEST(FjelkNvmBanks, ShadowRamLoadsFromTheOnlyValidBank) {
  FjelkModelConfig c = FjelkBench::DefaultConfig();
  c.image.valid_bank = 1;
  c.image.nvm_version = 0x3001;
  FjelkBench bench(c);
  EXPECT_EQ(bench.model().nvm().active_bank(), 1);
  EXPECT_EQ(bench.SrWord(0x18), 0x3001);
  EXPECT_EQ(bench.model().nvm().FlashByte(0x10000 + 2 * 0x18), 0x01);
}

}  // namespace
}  // namespace sim::testing
