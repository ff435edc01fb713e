// A shared-image write whose MAC module is smaller than the device's and is
// the last thing in the image: the device's MAC addresses are carried into
// the image's module by the size that module has once the image's Base
// Configuration module is in (the image's own), so the write fits the image.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module6/swiv_nvm.h"
#include "sdk/oxa/adapters/module6/tests/swiv_rig.h"
#include "sdk/oxa/src/devicenvm_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sim/devices/swiv_nvm.h"
#include "sim/devices/swiv_spi.h"

namespace {

using swiv_test::SwivRig;

TEST(SwivNvmMacShrink, AnImageWithASmallerMacModuleAtItsEndIsWrittenWithTheDevicesAddresses) {
  SwivRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS) << rig.Log();
  sim::SwivSpiController& spi = *rig.model().switch_state().spi->controller;
  // The device: a two-unit MAC module at 0x1000, module 24 after it.
  sim::SwivNvmLayout device;
  device.mac_units = 2;
  device.module24_offset = 0x3000;
  for (std::uint8_t n = 0; n < 9; ++n) device.macs.push_back({0x02, 0x11, 0x22, 0x33, 0x44, n});
  spi.Seed(sim::BuildSwivNvm(device));
  // The image: a one-unit MAC module after the banks, ending the image.
  sim::SwivNvmLayout l;
  l.seed = 7;
  l.mac_offset = 0xC000;
  l.bank_a_offset = 0x8000;
  l.bank_b_offset = 0xA000;
  for (std::uint8_t n = 0; n < 9; ++n) l.macs.push_back({0x02, 0xAA, 0xBB, 0xCC, 0xDD, n});
  std::vector<std::uint8_t> image = sim::BuildSwivNvm(l);
  ASSERT_EQ(image.size(), 0xD000u);
  std::vector<std::uint8_t> device_macs(72);
  for (std::uint32_t i = 0; i < 72; ++i) device_macs[i] = spi.ReadByte(0x1008 + i);

  rig.ClearLog();
  // Module 24 has no part in this and is left as it is.
  ASSERT_EQ(OxaWriteSharedFlashImageEx(rig.handle(), image.data(), static_cast<std::uint32_t>(image.size()),
                                       SWIV_IMAGE_SKIP_MODULE_24, nullptr),
            OXA_SUCCESS)
      << rig.Log();
  EXPECT_EQ(spi.ReadByte(12), 1u) << "the image's MAC module size";
  std::vector<std::uint8_t> macs(72);
  for (std::uint32_t i = 0; i < 72; ++i) macs[i] = spi.ReadByte(0x1008 + i);
  EXPECT_EQ(macs, device_macs);
  EXPECT_EQ(OxaVerifyEepromChecksum(rig.handle()), OXA_SUCCESS) << rig.Log();
}

}  // namespace
