// The Frandle SFP port's external loopback in its 10 Gb/s serial link mode
// (0x42A8 bits 17:16 = 2) with an SR module, selected through ResetLink: it
// writes the loopback analog settings under the analog semaphore and reads
// back as the mode in force; selecting no loopback writes the default
// settings again. (A plug returns fibre frames either way: the analog file
// is what tells the two states apart.)
#include <gtest/gtest.h>

#include <cstdint>

#include "sdk/oxa/adapters/module3/tests/varn_module_rig.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/adapters/module3/varn_i_link.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sim/devices/varn_link.h"

namespace varn_test {
namespace frandle_external_analog {
namespace {

constexpr std::uint32_t kAutoc2 = 0x42A8;

void Select(OXA_ADAPTER_HANDLE h, std::uint32_t mode) {
  VOSK_LINK_SETTINGS settings = OxaGetAdapterStructure(h)->CachedLinkSettings;
  settings.LoopbackMode = mode;
  if (mode == VARN_LOOPBACK_NONE) {
    std::uint32_t capabilities = 0;
    ASSERT_EQ(OxaGetLinkCapabilities(h, &capabilities), OXA_SUCCESS);
    settings.AutoNegotiation = 1;
    settings.AdvertisedSpeedDuplex = capabilities;
  }
  EXPECT_EQ(OxaResetLink(h, &settings, nullptr), OXA_SUCCESS) << "mode " << mode;
}

TEST(VarnFrandleExternalAnalog, SerialModeWritesTheLoopbackSettingsAndTheDefaultsBack) {
  for (const char* module : {"sr", "lr"}) {
    SCOPED_TRACE(module);
    ModuleRig rig(VARN_DEV_ID_FRANDLE_SFP, {{"module", module}});
    ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
    const OXA_ADAPTER_HANDLE h = rig.handle();
    rig.SetRegister(kAutoc2, (rig.Register(kAutoc2) & ~0x30000u) | 0x20000u);
    std::uint64_t layers = 0;
    ASSERT_EQ(OxaGetSupportedPhysicalLayers(h, &layers), OXA_SUCCESS);
    ASSERT_TRUE(layers == 0x10 || layers == 0x40) << std::hex << layers;
    sim::VarnLink& link = rig.model().link();

    Select(h, VARN_LOOPBACK_EXTERNAL);
    EXPECT_EQ(link.analog_page(4, 0x79), 0x00);
    EXPECT_EQ(link.analog_page(4, 0x82), 0xFC);
    EXPECT_EQ(link.analog_page(7, 3), 0x40);
    EXPECT_EQ(link.analog_page(7, 27), 0x00);
    EXPECT_EQ(link.analog_page(13, 29), 0x08);
    EXPECT_EQ(link.analog_page(13, 41), 0x18);
    std::uint32_t mode = 0;
    ASSERT_EQ(_OxaVarnGetLoopbackMode(h, &mode), OXA_SUCCESS);
    EXPECT_EQ(mode, VARN_LOOPBACK_EXTERNAL);
    EXPECT_EQ(rig.family()->LoopbackMode, VARN_LOOPBACK_EXTERNAL);
    EXPECT_EQ(rig.model().adapter().sync_bits(), 0u);

    Select(h, VARN_LOOPBACK_NONE);
    EXPECT_EQ(link.analog_page(4, 0x79), 0x34);
    EXPECT_EQ(link.analog_page(4, 0x82), 0x18);
    EXPECT_EQ(link.analog_page(7, 3), 0xC0);
    EXPECT_EQ(link.analog_page(7, 27), 0x80);
    EXPECT_EQ(link.analog_page(13, 29), 0x88);
    EXPECT_EQ(link.analog_page(13, 41), 0x98);
    ASSERT_EQ(_OxaVarnGetLoopbackMode(h, &mode), OXA_SUCCESS);
    EXPECT_EQ(mode, VARN_LOOPBACK_NONE);
    EXPECT_EQ(rig.family()->LoopbackMode, VARN_LOOPBACK_NONE);
    EXPECT_EQ(rig.model().adapter().sync_bits(), 0u);
  }
}

// Outside the serial link mode the analog file is left alone.
TEST(VarnFrandleExternalAnalog, OtherLinkModesKeepTheAnalogSettings) {
  ModuleRig rig(VARN_DEV_ID_FRANDLE_SFP, {{"module", "sr"}});
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  rig.SetRegister(kAutoc2, (rig.Register(kAutoc2) & ~0x30000u) | 0x10000u);
  sim::VarnLink& link = rig.model().link();
  const std::uint8_t before = link.analog_page(7, 3);
  Select(rig.handle(), VARN_LOOPBACK_EXTERNAL);
  EXPECT_EQ(link.analog_page(7, 3), before);
  EXPECT_NE(link.analog_page(7, 3), 0x40);
  EXPECT_EQ(rig.family()->LoopbackMode, VARN_LOOPBACK_EXTERNAL);
}

}  // namespace
}  // namespace frandle_external_analog
}  // namespace varn_test
