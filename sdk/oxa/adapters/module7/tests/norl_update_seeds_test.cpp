// Replays the seed corpus of the 100G update fuzz target through its check,
// on the test machine's 100G function with a protected flash that carries a
// PFA (the fuzz target's own adapter has firmware and a factory image too).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module7/fuzz/norl_update_check.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_image.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_pfa.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_rig.h"

namespace norl_test {
namespace {

namespace fs = std::filesystem;

class NorlUpdateSeeds : public NorlModuleTest {};

// Seeds named "ok-*" carry a PFA whose checksum can be recomputed; "bad-*" do not.
TEST_F(NorlUpdateSeeds, UpdateCorpus) {
  std::vector<std::uint8_t> flash = BuildImage();
  PutPfa(flash, MakePfa());
  fw().SetFlash(flash);
  ASSERT_EQ(Open(kIntegrityToolFlags), OXA_SUCCESS) << Log();
  SetLogMask(0);
  const fs::path corpus = fs::path(TORQ_SOURCE_DIR) / "sdk/oxa/adapters/module7/fuzz/corpus/update";
  ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
  int seen = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string name = entry.path().filename().string();
    const NorlUpdateCheckResult result =
        CheckNorlUpdateImage(handle(), reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(result.failure, nullptr) << name << ": " << result.failure;
    EXPECT_EQ(result.checksum_updated, name.rfind("ok-", 0) == 0) << name;
    EXPECT_FALSE(result.validated) << name;
    ++seen;
  }
  EXPECT_GE(seen, 4);
}

// The checksum of an image's PFA: 0xBABA less the sum of every other PFA word.
TEST_F(NorlUpdateSeeds, ThePfaChecksumIsBabaLessTheOtherWords) {
  ASSERT_EQ(Open(kIntegrityToolFlags), OXA_SUCCESS) << Log();
  std::vector<std::uint8_t> image(0x20000, 0);
  PutWord(image, 0, 0x0040);
  PutWord(image, 2 * 0x40, 0x100);
  const std::uint16_t pfa[] = {9, 0x10F, 3, 0x1000, 0x0200, 0x0034, 0x3F, 1, 0xDEAD};
  for (std::uint32_t i = 0; i < 9; ++i) PutWord(image, 2 * (0x100 + i), pfa[i]);
  std::uint16_t sum = 0;
  for (std::uint32_t i = 0; i < 8; ++i) sum = static_cast<std::uint16_t>(sum + pfa[i]);
  ASSERT_EQ(_OxaNorlUpdateChecksumInBuffer(handle(), image.data(), static_cast<std::uint32_t>(image.size())),
            OXA_SUCCESS);
  EXPECT_EQ(FlashWord(image, 2 * 0x108), static_cast<std::uint16_t>(0xBABA - sum));
  // A checksum TLV whose data would end past the PFA is not found.
  PutWord(image, 2 * 0x100, 8);
  EXPECT_EQ(_OxaNorlUpdateChecksumInBuffer(handle(), image.data(), static_cast<std::uint32_t>(image.size())),
            NORL_OXA_EEPROM_IMAGE_BAD);
}

}  // namespace
}  // namespace norl_test
