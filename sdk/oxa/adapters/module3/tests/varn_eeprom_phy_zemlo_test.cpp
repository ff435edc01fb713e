// The EEPROM PHY's image read on the board whose PHY sits on MDIO, in both
// SDK builds: zemlo's build takes the kept PHY-flash ownership and reads the
// PHY's registers without the PHY semaphore; the standard build takes the
// semaphore around each register access. Either way nothing stays held.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/oxa/adapters/module3/tests/varn_module_rig.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_eeprom_phy.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/adapters/module3/varn_osdep.h"
#include "sdk/oxa/src/devicephy_i.h"
#include "sim/devices/eeprom_phy.h"

namespace varn_test {
namespace eeprom_phy_zemlo {

constexpr std::uint32_t kPhy0Bit = 0x2;

TEST(VarnEepromPhyImageRead, PhySemaphoreOnlyInTheStandardBuild) {
  ModuleRig rig(VARN_DEV_ID_EEPROM_PHY_MDIO,
                {{"phys", nlohmann::json::array({{{"model", "tn"}, {"address", 0}}})},
                 {"outside_parts", nlohmann::json::array({{{"kind", "eeprom_phy"}, {"address", 9}, {"byte_us", 5}}})},
                 {"mdio_command_us", 1}});
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS) << rig.Log();
  auto* phy = dynamic_cast<sim::EepromPhy*>(rig.model().mdio().part(9));
  ASSERT_NE(phy, nullptr);
  for (std::uint16_t i = 0; i < 600; ++i) phy->set_eeprom(i, static_cast<std::uint8_t>(i * 3));
  OXA_PHY_EEPROM_INFO info = {};
  ASSERT_EQ(OxaDetectPhyEeprom(rig.handle(), &info), OXA_SUCCESS) << rig.Log();
  const std::uint32_t sync = varn_reg(rig.hw(), VARN_REG_SWFW_SYNC);
  rig.ClearLog();
  rig.model().Trace(true);
  std::vector<std::uint8_t> buffer(600, 0);
  ASSERT_EQ(_OxaCortinaReadPhyEepromImage(rig.handle(), buffer.data(), 600, nullptr), OXA_SUCCESS) << rig.Log();
  for (std::uint16_t i = 0; i < 600; ++i) ASSERT_EQ(buffer[i], static_cast<std::uint8_t>(i * 3)) << i;
  std::size_t phy_takes = 0;
  std::uint32_t before = 0;
  for (const auto& w : rig.model().traced_writes()) {
    if (w.offset != sync) continue;
    if ((w.value & kPhy0Bit) != 0 && (before & kPhy0Bit) == 0) ++phy_takes;
    before = w.value;
  }
  const std::string log = rig.Log();
#if OXA_PHY_OWNERSHIP_EX
  EXPECT_EQ(phy_takes, 0u);
  // Taken at the start and again after the pauses at bytes 0 and 512.
  std::size_t ex = 0;
  for (std::size_t at = log.find("Entering: _OxaVarnAcquirePhyFlashOwnershipEx"); at != std::string::npos;
       at = log.find("Entering: _OxaVarnAcquirePhyFlashOwnershipEx", at + 1))
    ++ex;
  EXPECT_EQ(ex, 3u) << log;
  EXPECT_EQ(rig.family()->KeptPhyFlashSync, 0u);
#else
  // Four register accesses a byte, each under the semaphore.
  EXPECT_GE(phy_takes, 4u * 600);
  EXPECT_EQ(log.find("_OxaVarnAcquirePhyFlashOwnershipEx"), std::string::npos);
#endif
  EXPECT_EQ(rig.record()->PhyFlashInfo.Owned, 0);
  EXPECT_EQ(rig.model().adapter().sync_bits(), 0u);
}

}  // namespace eeprom_phy_zemlo
}  // namespace varn_test
