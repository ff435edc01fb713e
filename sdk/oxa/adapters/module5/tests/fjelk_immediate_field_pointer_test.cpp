// The immediate-field module of a Roskim NVM image (structure 0x4000 and
// later): its pointer word 0x4E is a word offset unless bit 15 marks it as a
// count of 4 KB sectors, so a word offset with bit 14 set is still a word
// offset. Written through _OxaFjelkWriteImmediateField into an image buffer
// for an adapter on the simulated controller.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_i_preserve.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"

namespace fjelk_immediate_field_pointer_test {
namespace {

using fjelk_test::ModuleRig;

constexpr std::uint32_t kImageWords = 0x4400;
constexpr std::uint16_t kField = 0x22;

struct PointerCase {
  const char* name;
  std::uint16_t pointer;  // word 0x4E
  std::uint32_t module;   // the module's first word in the image
};

class FjelkImmediateFieldPointer : public ::testing::TestWithParam<PointerCase> {};

TEST_P(FjelkImmediateFieldPointer, TheFieldIsWrittenInTheModuleThePointerNames) {
  const PointerCase& c = GetParam();
  ModuleRig rig(fjelk_test::Model(FJELK_DEV_ID_ROSKIM_QSFP));
  ASSERT_EQ(rig.Open(0x60000000), OXA_SUCCESS) << rig.Log();
  std::vector<std::uint16_t> image(kImageWords, 0);
  image[0x2B] = 0x4000;  // structure version
  image[0x4E] = c.pointer;
  // Two fields: 0x11 then 0x22, each an id word and a value word.
  const std::uint16_t module[] = {4, 0x11, 0xAAAA, kField, 0xBBBB};
  for (std::uint32_t k = 0; k < 5; ++k) image[c.module + k] = module[k];
  std::vector<std::uint16_t> expected = image;
  expected[c.module + 4] = 0x1234;

  ASSERT_EQ(_OxaFjelkWriteImmediateField(rig.handle(), kField, 0x1234, image.data(), kImageWords), OXA_SUCCESS)
      << rig.Log();
  EXPECT_EQ(image, expected);
}

const PointerCase kPointerCases[] = {
    {"WordOffset", 0x0300, 0x0300},
    {"WordOffsetWithBit14", 0x4100, 0x4100},
    {"Sectors", 0x8002, 2 * 2048},
};

INSTANTIATE_TEST_SUITE_P(Pointers, FjelkImmediateFieldPointer, ::testing::ValuesIn(kPointerCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fjelk_immediate_field_pointer_test
