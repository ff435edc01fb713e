// Module and whole-image writes that go wrong on the part: a program that
// stores nothing is caught by the read-back before any checksum is touched,
// and a whole-image write whose erase fails programs nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module6/tests/swiv_rig.h"
#include "sdk/oxa/src/devicenvm_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sim/devices/swiv_nvm.h"
#include "sim/devices/swiv_spi.h"

namespace {

using swiv_test::SwivOnePep;
using swiv_test::SwivRig;

sim::SwivSpiController& SwivNvmFaultsSpi(SwivRig& rig) { return *rig.model().switch_state().spi->controller; }

std::vector<std::uint8_t> SwivNvmFaultsDevice(SwivRig& rig, std::uint32_t offset, std::uint32_t count) {
  std::vector<std::uint8_t> bytes(count);
  for (std::uint32_t i = 0; i < count; ++i) bytes[i] = SwivNvmFaultsSpi(rig).ReadByte(offset + i);
  return bytes;
}

// An update image with other contents than the factory's.
std::vector<std::uint8_t> SwivNvmFaultsImage() {
  sim::SwivNvmLayout l;
  l.seed = 11;
  for (std::uint8_t n = 0; n < 9; ++n) l.macs.push_back({0x02, 0xAA, 0xBB, 0xCC, 0xDD, n});
  return sim::BuildSwivNvm(l);
}

TEST(SwivNvmFaults, AModuleWriteThatStoresNothingFailsBeforeItsChecksum) {
  SwivRig rig(SwivOnePep({{"flash", {{"lying_program_at", 1}}}}));
  ASSERT_EQ(rig.Open(), OXA_SUCCESS) << rig.Log();
  const std::vector<std::uint8_t> base = SwivNvmFaultsDevice(rig, 0, 4096);
  std::vector<std::uint8_t> image = SwivNvmFaultsImage();
  const std::uint64_t erases = SwivNvmFaultsSpi(rig).erases();
  const std::uint64_t pages = SwivNvmFaultsSpi(rig).pages_programmed();
  // Module 24: one 4 KB sector at 0x2000, sixteen 256-byte pages.
  EXPECT_EQ(OxaUpdateFlashModule(rig.handle(), 24, image.data() + 0x2000, 4096), 0xC86A2051u) << rig.Log();
  EXPECT_EQ(SwivNvmFaultsSpi(rig).erases() - erases, 1u);
  EXPECT_EQ(SwivNvmFaultsSpi(rig).pages_programmed() - pages, 16u) << "programmed past the failed read-back";
  EXPECT_EQ(SwivNvmFaultsDevice(rig, 0, 4096), base) << "the Base Configuration sector was rewritten";
  EXPECT_EQ(rig.record()->FlashInfo.WriteOwnershipHeld, 0);
}

struct SwivNvmFaultsImageRow {
  const char* name;
  const char* knob;
  OXA_STATUS status;  // 0: any failure
  bool erased;        // the whole erase went through
};

class SwivNvmFaultsWholeImage : public ::testing::TestWithParam<SwivNvmFaultsImageRow> {};

TEST_P(SwivNvmFaultsWholeImage, EndsAtTheFaultAndLeavesTheChecksums) {
  const SwivNvmFaultsImageRow& row = GetParam();
  SwivRig rig(SwivOnePep({{"flash", {{row.knob, 1}}}}));
  ASSERT_EQ(rig.Open(), OXA_SUCCESS) << rig.Log();
  std::vector<std::uint8_t> image = SwivNvmFaultsImage();
  rig.ClearLog();
  const OXA_STATUS status =
      OxaWriteFlashImage(rig.handle(), image.data(), static_cast<std::uint32_t>(image.size()), nullptr);
  if (row.status != 0) {
    EXPECT_EQ(status, row.status) << rig.Log();
  } else {
    EXPECT_NE(status, OXA_SUCCESS) << rig.Log();
  }
  if (!row.erased) {
    EXPECT_NE(rig.Log().find("Flash could not be erased\n"), std::string::npos) << rig.Log();
    EXPECT_EQ(SwivNvmFaultsSpi(rig).pages_programmed(), 0u) << "programmed over a failed erase";
    EXPECT_EQ(rig.Log().find("Entering _OxaSwivWriteFlashRegionEx\n"), std::string::npos) << rig.Log();
    return;
  }
  // The first page (the Base Configuration's start, which the part dropped)
  // stays erased: no checksum rewrite put its combined checksum (bytes
  // 126-127) there after the failed read-back.
  EXPECT_GT(SwivNvmFaultsSpi(rig).erases(), 0u);
  EXPECT_EQ(SwivNvmFaultsDevice(rig, 0, 256), std::vector<std::uint8_t>(256, 0xFF));
  EXPECT_EQ(rig.Log().find("Flash could not be erased\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SwivNvmFaultsWholeImage,
    ::testing::Values(SwivNvmFaultsImageRow{"PowerLossAtTheErase", "power_loss_at_erase", 0, false},
                      SwivNvmFaultsImageRow{"ProgramStoresNothing", "lying_program_at", 0xC86A2051u, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
