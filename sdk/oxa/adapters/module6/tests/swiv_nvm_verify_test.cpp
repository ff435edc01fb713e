// Module verification against an image: the bytes each module leaves out of
// the comparison (checksums, pointers and bank selection, the PEPs' MAC
// entries, module 24's own field) and the ones next to them that count.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module6/tests/swiv_rig.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sim/devices/swiv_spi.h"

namespace {

using swiv_test::SwivRig;

// The factory layout's module offsets.
struct SwivVerifyRow {
  OXA_FLASH_MODULE_ID id;
  std::uint32_t offset;
  std::vector<std::uint32_t> skipped;
  std::vector<std::uint32_t> compared;
};

class SwivVerifySkips : public ::testing::TestWithParam<SwivVerifyRow> {};

TEST_P(SwivVerifySkips, OnlyTheModulesOwnFieldsAreLeftOut) {
  const SwivVerifyRow& row = GetParam();
  SwivRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS) << rig.Log();
  // The device's own first 32 KB (every module of the factory layout) as the image.
  sim::SwivSpiController& spi = *rig.model().switch_state().spi->controller;
  std::vector<std::uint8_t> device(0x8000);
  for (std::uint32_t i = 0; i < device.size(); ++i) device[i] = spi.ReadByte(i);
  const auto size = static_cast<std::uint32_t>(device.size());
  std::uint32_t failed = 0xFFFFFFFF;
  ASSERT_EQ(OxaVerifyNvmModule(rig.handle(), device.data(), size, row.id, &failed, nullptr), OXA_SUCCESS)
      << rig.Log();
  for (std::uint32_t at : row.skipped) {
    std::vector<std::uint8_t> image = device;
    image[row.offset + at] ^= 0x5A;
    EXPECT_EQ(OxaVerifyNvmModule(rig.handle(), image.data(), size, row.id, &failed, nullptr), OXA_SUCCESS)
        << "module " << row.id << " byte " << at << " compared";
  }
  for (std::uint32_t at : row.compared) {
    std::vector<std::uint8_t> image = device;
    image[row.offset + at] ^= 0x5A;
    failed = 0xFFFFFFFF;
    EXPECT_EQ(OxaVerifyNvmModule(rig.handle(), image.data(), size, row.id, &failed, nullptr), 0xC86A2010u)
        << "module " << row.id << " byte " << at << " left out";
    EXPECT_EQ(failed, at) << "module " << row.id;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modules, SwivVerifySkips,
    ::testing::Values(SwivVerifyRow{22, 0x0000, {1, 2, 3, 11, 126, 127}, {0, 4, 10, 12, 125}},
                      SwivVerifyRow{23, 0x1000, {8, 79, 92, 123, 4094, 4095}, {7, 80, 91, 124, 4093}},
                      SwivVerifyRow{24, 0x2000, {4, 5}, {3, 6, 126, 127}},
                      SwivVerifyRow{25, 0x6000, {126, 127}, {125, 128}},
                      SwivVerifyRow{26, 0x4000, {}, {0, 126, 127, 8191}}),
    [](const auto& info) { return "Module" + std::to_string(info.param.id); });

}  // namespace
