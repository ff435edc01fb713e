// Finding flash modules inside an NVM image held in memory, and the module
// sizes an image declares: bank choice, pointer words, and the bounds of an
// image that comes from outside.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/oxa/adapters/module3/varn_flash.h"
#include "sdk/oxa/adapters/module3/tests/varn_test_values.h"

namespace {

using varn_test::kImageBad;
constexpr OXA_STATUS kRegionEmpty = 0xC86A2036;
using varn_test::kPointersCorrupted;

// An image of `bytes` bytes filled with 0x00 and a valid first bank.
std::vector<std::uint8_t> Image(std::uint32_t bytes) {
  std::vector<std::uint8_t> image(bytes, 0);
  image[0] = 0x40;
  return image;
}

void PutWord(std::vector<std::uint8_t>& image, std::uint32_t byte, std::uint16_t value) {
  image.at(byte) = static_cast<std::uint8_t>(value & 0xFF);
  image.at(byte + 1) = static_cast<std::uint8_t>(value >> 8);
}

struct Found {
  OXA_STATUS status;
  std::ptrdiff_t offset;  // -1: no module pointer
  std::uint32_t length;
};

Found Find(VarnNvmLayout layout, std::uint32_t id, const std::vector<std::uint8_t>& image,
           std::uint32_t module_length) {
  const std::uint8_t* module = reinterpret_cast<const std::uint8_t*>(&image);  // must be overwritten
  std::uint32_t length = 0xDEAD;
  const OXA_STATUS status = _OxaVarnFindModuleInImage(layout, id, image.data(), static_cast<std::uint32_t>(image.size()),
                                                      module_length, &module, &length);
  return {status, module == nullptr ? -1 : module - image.data(), length};
}

TEST(VarnFlashImage, YarvelPointerUnitsAndBytes) {
  auto image = Image(0x20000);
  PutWord(image, 2 * 15, 0x8012);
  Found f = Find(VarnNvmLayout::kYarvel, 20, image, 0x4000);
  EXPECT_EQ(f.status, OXA_SUCCESS);
  EXPECT_EQ(f.offset, 0x12000);
  EXPECT_EQ(f.length, 0x4000u);
  // Bit 15 clear: the value is the byte offset itself.
  PutWord(image, 2 * 15, 0x2000);
  f = Find(VarnNvmLayout::kYarvel, 20, image, 0x4000);
  EXPECT_EQ(f.status, OXA_SUCCESS);
  EXPECT_EQ(f.offset, 0x2000);
}

TEST(VarnFlashImage, SizeLimitsAndBankChoice) {
  // One byte short of the Mendo minimum, and exactly the Yarvel minimum.
  EXPECT_EQ(Find(VarnNvmLayout::kMendo, 0, Image(0x7FFF), 0x4000).status, kImageBad);
  EXPECT_EQ(Find(VarnNvmLayout::kYarvel, 0, Image(8191), 4096).status, kImageBad);
  Found yarvel = Find(VarnNvmLayout::kYarvel, 0, Image(8192), 4096);
  EXPECT_EQ(yarvel.status, OXA_SUCCESS);
  EXPECT_EQ(yarvel.offset, 0);

  auto image = Image(0x8000);
  image[0] = 0x80;  // bits 7:6 = 10: not valid
  EXPECT_EQ(Find(VarnNvmLayout::kMendo, 0, image, 0x4000).status, kImageBad);
  image[0x4000] = 0x40;
  Found second = Find(VarnNvmLayout::kMendo, 0, image, 0x4000);
  EXPECT_EQ(second.status, OXA_SUCCESS);
  EXPECT_EQ(second.offset, 0x4000);
  EXPECT_EQ(second.length, 0x4000u);
  // Pointers are read from the valid bank.
  PutWord(image, 0x4000 + 2 * 58, 0x8004);
  PutWord(image, 2 * 58, 0x8005);
  image.resize(0x10000);
  EXPECT_EQ(Find(VarnNvmLayout::kMendo, 20, image, 0x4000).offset, 0x4000);
}

struct PointerCase {
  const char* name;
  std::uint16_t pointer;
  std::uint32_t module_length;
  OXA_STATUS status;
  bool length_cleared;
};

class VarnFlashImagePointer : public ::testing::TestWithParam<PointerCase> {};

TEST_P(VarnFlashImagePointer, MendoModule20) {
  const PointerCase& c = GetParam();
  auto image = Image(0x10000);
  PutWord(image, 2 * 58, c.pointer);
  const Found f = Find(VarnNvmLayout::kMendo, 20, image, c.module_length);
  EXPECT_EQ(f.status, c.status);
  if (c.status == OXA_SUCCESS) {
    EXPECT_EQ(f.offset, static_cast<std::ptrdiff_t>((c.pointer & 0x7FFF) * 4096u));
    EXPECT_EQ(f.length, c.module_length);
  } else {
    EXPECT_EQ(f.offset, -1);
  }
  if (c.length_cleared) {
    EXPECT_EQ(f.length, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VarnFlashImagePointer,
    ::testing::Values(PointerCase{"EndsAtImageEnd", 0x800C, 0x4000, OXA_SUCCESS, false},
                      PointerCase{"OneUnitBeyond", 0x800D, 0x4000, kImageBad, true},
                      PointerCase{"HugeLength", 0x800C, 0xFFFFF000u, kImageBad, true},
                      PointerCase{"ZeroPointer", 0x0000, 0x4000, kRegionEmpty, true},
                      PointerCase{"ErasedPointer", 0xFFFF, 0x4000, kRegionEmpty, true},
                      PointerCase{"FarBeyond", 0xFFFE, 0x1000, kImageBad, true}),
    [](const ::testing::TestParamInfo<PointerCase>& info) { return std::string(info.param.name); });

TEST(VarnFlashImage, MendoOptionRomAbsentAndModule21) {
  auto image = Image(0x10000);
  PutWord(image, 2 * 5, 0x8008);
  EXPECT_EQ(Find(VarnNvmLayout::kMendo, 7, image, 0x4000).status, OXA_SUCCESS);
  image[33] |= 0x08;  // Shadow RAM word 16 bit 11: no option ROM
  EXPECT_EQ(Find(VarnNvmLayout::kMendo, 7, image, 0x4000).status, kRegionEmpty);
  // Yarvel knows no such bit.
  PutWord(image, 2 * 5, 0x8008);
  EXPECT_EQ(Find(VarnNvmLayout::kYarvel, 7, image, 0x4000).status, OXA_SUCCESS);

  // Module 21's pointer comes from the start of the image, not from the bank.
  image = Image(0x10000);
  image[0] = 0x00;
  image[0x4000] = 0x40;
  PutWord(image, 2 * 64, 0x8008);
  PutWord(image, 0x4000 + 2 * 64, 0x800A);
  image[0x8000] = 0x12;
  Found f = Find(VarnNvmLayout::kMendoem, 21, image, 8192);
  EXPECT_EQ(f.status, OXA_SUCCESS);
  EXPECT_EQ(f.offset, 0x8000);
  image[0x8000] = 0xFF;  // erased: empty
  f = Find(VarnNvmLayout::kMendoem, 21, image, 8192);
  EXPECT_EQ(f.status, kRegionEmpty);
  EXPECT_EQ(f.offset, -1);
  EXPECT_EQ(f.length, 0u);
}

TEST(VarnFlashImage, MendoModuleSizes) {
  auto image = Image(0x8000);
  PutWord(image, 130, 8);  // free-area size word 65: eight 4 KB units
  struct Row {
    std::uint32_t id;
    OXA_STATUS status;
    std::uint32_t size;
  };
  for (const Row& r : {Row{0, OXA_SUCCESS, 0x4000}, Row{7, OXA_SUCCESS, 0x8000}, Row{9, OXA_SUCCESS, 0x8000},
                       Row{12, OXA_SUCCESS, 0x8000}, Row{20, OXA_SUCCESS, 0x8000}, Row{21, OXA_SUCCESS, 8192},
                       Row{29, OXA_SUCCESS, 0x8000}, Row{1, OXA_INVALID_PARAMETER, 0}, Row{30, OXA_INVALID_PARAMETER, 0}}) {
    std::uint32_t size = 0;
    EXPECT_EQ(_OxaVarnImageModuleSize(VarnNvmLayout::kMendo, r.id, image.data(), 0x8000, &size), r.status) << r.id;
    if (r.status == OXA_SUCCESS) {
      EXPECT_EQ(size, r.size) << r.id;
    }
  }
  std::uint32_t size = 0;
  for (std::uint16_t bad : {std::uint16_t{0}, std::uint16_t{0xFFFF}}) {
    PutWord(image, 130, bad);
    EXPECT_EQ(_OxaVarnImageModuleSize(VarnNvmLayout::kMendoem, 20, image.data(), 0x8000, &size), kPointersCorrupted);
  }
  // The size word must lie inside the buffer.
  PutWord(image, 130, 8);
  EXPECT_EQ(_OxaVarnImageModuleSize(VarnNvmLayout::kMendo, 20, image.data(), 131, &size), kImageBad);
  EXPECT_EQ(_OxaVarnImageModuleSize(VarnNvmLayout::kMendo, 20, image.data(), 132, &size), OXA_SUCCESS);
}

}  // namespace
