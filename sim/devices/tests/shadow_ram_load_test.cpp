// The 40G and 100G NVM models read their Shadow RAM from the valid bank a
// page at a time, when first touched. What software sees must not depend on
// when a page is read: every word is what the bank held at the last reload,
// even after the flash under it changed.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "sim/devices/fjelk_nvm.h"
#include "sim/devices/norl_nvm.h"
#include "sim/devices/tests/fjelk_bench.h"
#include "sim/nvm_image.h"

namespace sim {
namespace {

constexpr std::uint32_t kWords = 0x8000;     // a whole 64 KB bank
constexpr std::uint32_t kFlashBytes = 0x40000;

// The value the image holds at word w of bank b.
std::uint16_t Pattern(int bank, std::uint32_t w) {
  return static_cast<std::uint16_t>((bank == 0 ? 0x1000 : 0x2000) + (w * 7 & 0x0FFF));
}

// A flash whose listed banks carry a valid control word and a pattern.
std::shared_ptr<NvmImage> Flash(std::vector<int> valid_banks) {
  auto image = NvmImage::Open({}, kFlashBytes, 0xFF, nullptr);
  for (int bank : valid_banks) {
    std::vector<std::uint8_t> bytes(2 * kWords);
    for (std::uint32_t w = 0; w < kWords; ++w) {
      const std::uint16_t v = w == 0 ? 0x0040 : Pattern(bank, w);
      bytes[2 * w] = static_cast<std::uint8_t>(v);
      bytes[2 * w + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    image->Write(bank == 0 ? 0 : 0x10000, bytes.data(), bytes.size());
  }
  return image;
}

// The two models' NVM classes behind one set of calls.
struct Fjelk {
  FjelkNvm nvm;
  void Attach(std::shared_ptr<NvmImage> f) { nvm.Attach(std::move(f), kWords); }
  std::uint16_t Word(std::uint32_t w) { return nvm.ReadWord(w); }
  void Program(std::uint32_t at, std::vector<std::uint8_t> d) { nvm.ProgramFlash(at, d); }
  void Erase(std::uint32_t at, std::uint32_t n) { nvm.EraseFlash(at, n); }
  void Reload() { nvm.Reload(); }
  int Bank() { return nvm.active_bank(); }
  std::uint16_t ReadBytes(std::uint32_t offset, std::vector<std::uint8_t>& out) {
    return nvm.Read(0, offset, out);  // module 0: the Shadow RAM first
  }
};
struct Norl {
  NorlNvm nvm;
  void Attach(std::shared_ptr<NvmImage> f) { nvm.Attach(std::move(f), kWords); }
  std::uint16_t Word(std::uint32_t w) { return nvm.Word(w); }
  void Program(std::uint32_t at, std::vector<std::uint8_t> d) { nvm.ProgramFlash(at, d); }
  void Erase(std::uint32_t at, std::uint32_t n) { nvm.EraseFlash(at, n); }
  void Reload() { nvm.Reload(); }
  int Bank() { return nvm.active_bank(); }
  std::uint16_t ReadBytes(std::uint32_t offset, std::vector<std::uint8_t>& out) {
    return nvm.ReadShadowRam(offset, out);
  }
};

template <typename T>
class LazyShadowRam : public ::testing::Test {};
using Models = ::testing::Types<Fjelk, Norl>;
TYPED_TEST_SUITE(LazyShadowRam, Models);

TYPED_TEST(LazyShadowRam, WordsComeFromTheOnlyValidBank) {
  TypeParam m;
  m.Attach(Flash({1}));
  EXPECT_EQ(m.Bank(), 1);
  for (std::uint32_t w : {1u, 2047u, 2048u, 0x5123u, kWords - 1}) EXPECT_EQ(m.Word(w), Pattern(1, w)) << w;
  // A read across a page boundary.
  std::vector<std::uint8_t> out(8);
  ASSERT_EQ(m.ReadBytes(2 * 2046, out), 0);
  for (std::uint32_t i = 0; i < 4; ++i)
    EXPECT_EQ(out[2 * i] | out[2 * i + 1] << 8, Pattern(1, 2046 + i)) << i;
}

TYPED_TEST(LazyShadowRam, FlashChangesAfterTheReloadDoNotReachUntouchedPages) {
  TypeParam m;
  m.Attach(Flash({0}));
  EXPECT_EQ(m.Word(1), Pattern(0, 1));  // page 0 read, the others not yet
  // Program and erase inside the bank, on pages nobody has read.
  m.Program(2 * 0x3000, {0x00, 0x00});
  m.Erase(0x8000, 0x1000);  // words 0x4000-0x47FF
  EXPECT_EQ(m.Word(0x3000), Pattern(0, 0x3000));
  EXPECT_EQ(m.Word(0x4100), Pattern(0, 0x4100));
  std::vector<std::uint8_t> out(2);
  ASSERT_EQ(m.ReadBytes(2 * 0x4200, out), 0);
  EXPECT_EQ(out[0] | out[1] << 8, Pattern(0, 0x4200));
  // The next reload sees the flash as it is now.
  m.Reload();
  EXPECT_EQ(m.Word(0x3000), 0x0000);
  EXPECT_EQ(m.Word(0x4100), 0xFFFF);
}

TYPED_TEST(LazyShadowRam, NoValidBankReadsAllOnes) {
  TypeParam m;
  m.Attach(Flash({}));
  EXPECT_EQ(m.Bank(), -1);
  EXPECT_EQ(m.Word(0), 0xFFFF);
  EXPECT_EQ(m.Word(0x6000), 0xFFFF);
}

// A write to a word of a page not yet read keeps the page's other words.
TEST(LazyShadowRamFjelk, WritesKeepTheRestOfTheirPageAndTheCommitWritesEveryPage) {
  FjelkNvm nvm;
  auto flash = Flash({0});
  nvm.Attach(flash, kWords);
  nvm.WriteWord(0x2801, 0xABCD);
  EXPECT_EQ(nvm.ReadWord(0x2801), 0xABCD);
  EXPECT_EQ(nvm.ReadWord(0x2800), Pattern(0, 0x2800));
  EXPECT_EQ(nvm.ReadWord(0x2802), Pattern(0, 0x2802));
  // A Shadow RAM update committed by its last command writes the whole bank
  // (the one now valid): pages never read go back as they were.
  const std::uint8_t data[2] = {0x11, 0x22};
  ASSERT_EQ(nvm.Update(0, 2 * 0x10, data, true), 0);
  const std::optional<std::uint32_t> bank = testing::ValidBankOffset(nvm);
  ASSERT_TRUE(bank.has_value()) << "exactly one valid bank";
  std::uint8_t b[2];
  flash->Read(*bank + 2 * 0x10, b, 2);
  EXPECT_EQ(b[0] | b[1] << 8, 0x2211);
  flash->Read(*bank + 2 * 0x2801, b, 2);
  EXPECT_EQ(b[0] | b[1] << 8, 0xABCD);
  for (std::uint32_t w : {0x10u + 1, 0x6000u, kWords - 1}) {
    flash->Read(*bank + 2 * w, b, 2);
    EXPECT_EQ(b[0] | b[1] << 8, Pattern(0, w)) << w;
  }
}

TEST(LazyShadowRamNorl, UpdatesKeepTheRestOfTheirPageAndTheChecksumCoversEveryPage) {
  NorlNvm nvm;
  nvm.Attach(Flash({0}), kWords);
  const std::uint8_t data[2] = {0x11, 0x22};
  ASSERT_EQ(nvm.UpdateShadowRam(2 * 0x5001, data), 0);
  EXPECT_EQ(nvm.Word(0x5001), 0x2211);
  EXPECT_EQ(nvm.Word(0x5000), Pattern(0, 0x5000));
  nvm.RecalculateChecksum();
  // The checksum is computed over the bank's words, not over unread all-ones.
  std::vector<std::uint16_t> words(kWords);
  for (std::uint32_t w = 0; w < kWords; ++w) words[w] = w == 0 ? 0x0040 : Pattern(0, w);
  words[0x5001] = 0x2211;
  EXPECT_EQ(nvm.Word(kNorlChecksumWord), NorlShadowRamChecksum(words));
}

}  // namespace
}  // namespace sim
