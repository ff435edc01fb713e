// The paged PHY schemes on the simulated controller's maker PHY: wakeup page
// 800 behind the port-control page, the mettol page register and the
// pandrel_3 initialisation script.
#include <gtest/gtest.h>

#include "sdk/oxa/adapters/module0/ombel_api.h"
#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/ombel_kallup.h"
#include "sdk/oxa/adapters/module0/ombel_mac.h"
#include "sdk/oxa/adapters/module0/ombel_phy.h"
#include "sdk/oxa/adapters/module0/tests/ombel_test_rig.h"
#include "sim/devices/tolva_model.h"
#include "sim/devices/tolva_phy.h"

namespace ombel_test {
namespace {

class PhyModelTest : public LoggedTest {
 protected:
  void Bench(std::uint32_t phy_id, std::uint8_t page_register_at_1 = 0) {
    sim::TolvaModelConfig config;
    config.device_id = OMBEL_DEV_ID_HOSMI_COPPER;
    config.phy.id = phy_id;
    config.phy.page_register_at_1 = page_register_at_1;
    device = std::make_unique<ModelDevice>(config);
    record = std::make_unique<Record>(*device, config.device_id);
    OMBEL_HW& hw = record->hw;
    hw.mac.type = OMBEL_MAC_HOSMI;
    hw.phy.addr = 1;
    hw.phy.ops.acquire = &ombel_null_ops_generic;
    hw.phy.ops.release = &ombel_null_phy_generic;
  }
  OMBEL_HW& hw() { return record->hw; }
  sim::TolvaPhy& phy() { return *device->model().phy(); }
  std::unique_ptr<ModelDevice> device;
  std::unique_ptr<Record> record;
};

constexpr std::uint32_t kWakeup = 800u << 5;

TEST_F(PhyModelTest, WakeupPageThroughPortControl) {
  Bench(OMBEL_PANDREL_2_PHY_ID);
  // Port control with bits 4 and 5 set: they are cleared while the page is
  // open and the value comes back afterwards.
  phy().Poke(769, 17, 0x0031);
  ASSERT_EQ(ombel_write_phy_reg_trunsel(&hw(), kWakeup | 0x11, 0xBEEF), OMBEL_SUCCESS);
  EXPECT_EQ(phy().PeekWakeup(0x11), 0xBEEF);
  EXPECT_EQ(phy().Peek(769, 17), 0x0031);
  // A register above 31: its upper bits travel in the offset's top half.
  ASSERT_EQ(ombel_write_phy_reg_trunsel2(&hw(), kWakeup | (0x40u << 16) | 0x05, 0x1234), OMBEL_SUCCESS);
  EXPECT_EQ(phy().PeekWakeup(0x45), 0x1234);
  std::uint16_t value = 0;
  ASSERT_EQ(ombel_read_phy_reg_trunsel(&hw(), kWakeup | 0x11, &value), OMBEL_SUCCESS);
  EXPECT_EQ(value, 0xBEEF);
  ASSERT_EQ(ombel_read_phy_reg_trunsel2(&hw(), kWakeup | (0x40u << 16) | 0x05, &value), OMBEL_SUCCESS);
  EXPECT_EQ(value, 0x1234);
  EXPECT_EQ(phy().Peek(769, 17), 0x0031);

  // The caller opens the page once and makes several accesses.
  std::uint16_t saved = 0;
  ASSERT_EQ(ombel_enable_phy_wakeup_reg_access_trunsel(&hw(), &saved), OMBEL_SUCCESS);
  EXPECT_EQ(saved, 0x0031);
  EXPECT_EQ(phy().Peek(769, 17), 0x0005);
  std::uint16_t data = 0x0A0A;
  ASSERT_EQ(ombel_access_phy_wakeup_reg_trunsel(&hw(), kWakeup | 0x02, &data, false, true), OMBEL_SUCCESS);
  data = 0x0B0B;
  ASSERT_EQ(ombel_access_phy_wakeup_reg_trunsel(&hw(), kWakeup | 0x03, &data, false, true), OMBEL_SUCCESS);
  EXPECT_EQ(phy().Peek(769, 17), 0x0005);
  ASSERT_EQ(ombel_disable_phy_wakeup_reg_access_trunsel(&hw(), &saved), OMBEL_SUCCESS);
  EXPECT_EQ(phy().Peek(769, 17), 0x0031);
  EXPECT_EQ(phy().PeekWakeup(0x02), 0x0A0A);
  EXPECT_EQ(phy().PeekWakeup(0x03), 0x0B0B);
  EXPECT_EQ(ombel_enable_phy_wakeup_reg_access_trunsel(&hw(), nullptr), OMBEL_ERR_PARAM);
  EXPECT_EQ(ombel_disable_phy_wakeup_reg_access_trunsel(&hw(), nullptr), OMBEL_ERR_PARAM);
}

TEST_F(PhyModelTest, MettolPageInRegister22) {
  Bench(OMBEL_PANDREL_2_PHY_ID, 22);
  phy().Poke(3, 20, 0x2020);
  std::uint16_t value = 0;
  ASSERT_EQ(ombel_read_phy_reg_mettol(&hw(), (3u << 16) | 20, &value), OMBEL_SUCCESS);
  EXPECT_EQ(value, 0x2020);
  ASSERT_EQ(ombel_write_phy_reg_mettol(&hw(), (5u << 16) | 21, 0x5151), OMBEL_SUCCESS);
  EXPECT_EQ(phy().Peek(5, 21), 0x5151);
  EXPECT_EQ(phy().Peek(3, 21), 0);
  // A register number that does not fit the clause-22 field fails.
  EXPECT_EQ(ombel_read_phy_reg_mettol(&hw(), (3u << 16) | 0x20, &value), OMBEL_ERR_PHY);
}

TEST_F(PhyModelTest, Pandrel3InitialisationScript) {
  Bench(OMBEL_PANDREL_3_PHY_ID);
  hw().phy.ops.write_reg = &ombel_write_phy_reg_pandrel;
  hw().phy.ops.read_reg = &ombel_read_phy_reg_pandrel;
  ASSERT_EQ(ombel_phy_init_script_pandrel3(&hw()), OMBEL_SUCCESS);
  EXPECT_TRUE(Logged("Running PANDREL 3 PHY init script"));
  // Paged registers: the whole offset picked the page, its low five bits the
  // register.
  struct Step {
    std::uint16_t offset, value;
  };
  const Step paged[] = {{0x2F5B, 0x9018}, {0x2F52, 0x0000}, {0x2FB1, 0x8B24}, {0x2FB2, 0xF8F0}, {0x2010, 0x10B0},
                        {0x2011, 0x0000}, {0x20DD, 0x249A}, {0x20DE, 0x00D3}, {0x28B4, 0x04CE}, {0x2F70, 0x29E4},
                        {0x1F30, 0x1606}, {0x1F31, 0xB814}, {0x1F35, 0x002A}, {0x1F3E, 0x0067}, {0x1F54, 0x0065},
                        {0x1F55, 0x002A}, {0x1F56, 0x002A}, {0x1F72, 0x3FB0}, {0x1F76, 0xC0FF}, {0x1F77, 0x1DEC},
                        {0x1F78, 0xF9EF}, {0x1F79, 0x0210}, {0x1895, 0x0003}, {0x1796, 0x0008}, {0x1798, 0xD008},
                        {0x1898, 0xD918}, {0x187A, 0x0800}, {0x0019, 0x008D}, {0x001B, 0x2080}, {0x0014, 0x0045}};
  for (const Step& s : paged) {
    EXPECT_EQ(phy().Peek(s.offset >> 5, s.offset & 0x1F), s.value) << std::hex << s.offset;
  }
  // Control: 0x0140 first, 0x1340 last (autonegotiation restarted, the
  // restart bit clearing by itself).
  std::uint16_t control = 0;
  ASSERT_EQ(ombel_read_phy_reg_pandrel(&hw(), 0, &control), OMBEL_SUCCESS);
  EXPECT_EQ(control & 0x1140, 0x1140);
}

// The special PHY mode of the third Plinde revision, asked for by NVM word 7,
// goes to the m88's indirect register 0x0B.
TEST_F(PhyModelTest, PlindeThirdRevisionPhyMode) {
  for (const std::uint16_t word : {std::uint16_t{0x8000}, std::uint16_t{0x7FFF}}) {
    sim::TolvaModelConfig config;
    config.device_id = OMBEL_DEV_ID_PLINDE3_COPPER;
    config.nvm_contents = {{7, word}};
    device = std::make_unique<ModelDevice>(config);
    record = std::make_unique<Record>(*device, config.device_id);
    ASSERT_EQ(ombel_setup_init_funcs(&hw(), true), OMBEL_SUCCESS);
    hw().phy.reset_blocked = true;
    ASSERT_EQ(ombel_set_phy_mode_kallup(&hw()), OMBEL_SUCCESS);
    const bool special = word == 0x8000;
    EXPECT_EQ(phy().PeekIndirect(0x0B), special ? 0x8104 : 0) << word;
    EXPECT_EQ(hw().phy.reset_blocked, !special) << word;
  }
}

}  // namespace
}  // namespace ombel_test
