// Hosmi family PHY access and housekeeping on the simulated 1G controller:
// the SGMII PHY found over I2C, the MDIO bits from the NVM, the low-power
// link-up settings, protected blocks, the configuration-done wait, init_hw
// and the receive-FIFO flush.
#include <gtest/gtest.h>

#include <vector>

#include "sdk/oxa/adapters/module0/ombel_api.h"
#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/ombel_hosmi.h"
#include "sdk/oxa/adapters/module0/ombel_nvm.h"
#include "sdk/oxa/adapters/module0/ombel_osdep.h"
#include "sdk/oxa/adapters/module0/tests/ombel_model_config.h"
#include "sdk/oxa/adapters/module0/tests/ombel_test_rig.h"
#include "sim/devices/tolva_model.h"

namespace ombel_test {
namespace {

// Covers how the driver finds and reaches a PHY, its low-power and configuration-done handling,
// hardware initialisation and the receive-FIFO flush, all on a simulated controller. Bench only
// builds the model and the driver record; it installs no function pointers. Tests that go through
// the general entry points therefore call ombel_setup_init_funcs themselves, while others set
// mac.type or bus.function by hand and call one function directly. Register values are planted
// with Poke or ombel_wr32 and compared afterwards, along with the recorded accesses and the log.
constexpr std::uint32_t kMdicnfg = 0x0E04;
constexpr std::uint32_t kPhyPowerMgmt = 0x0E14;

class HosmiPhyTest : public LoggedTest {
 protected:
  void Bench(const sim::TolvaModelConfig& config) {
    // The record is built on the device, so it has to go before the device is replaced.
    record.reset();
    device = std::make_unique<ModelDevice>(config);
    record = std::make_unique<Record>(*device, config.device_id);
  }
  OMBEL_HW& hw() { return record->hw; }
  sim::TolvaModel& model() { return device->model(); }
  std::unique_ptr<ModelDevice> device;
  std::unique_ptr<Record> record;
};

TEST_F(HosmiPhyTest, SgmiiPhyFoundOverI2cAtItsAddress) {
  sim::TolvaModelConfig config = ModelConfig(OMBEL_DEV_ID_LOTTU_SGMII);
  config.phy_on_i2c = true;
  // The scan starts at address 1 and goes upwards, so it has to pass over unreadable addresses
  // before it finds this one.
  config.i2c_phy_address = 3;
  config.phy.id = 0x01410CC0;
  config.nvm_contents[0x24] = 0;  // the NVM does not wire the PHY to MDIO
  Bench(config);
  ASSERT_EQ(ombel_setup_init_funcs(&hw(), true), OMBEL_SUCCESS);
  EXPECT_TRUE(hw().dev_spec.hosmi.sgmii_in_use);
  EXPECT_EQ(hw().phy.addr, 3u);
  EXPECT_EQ(hw().phy.id, 0x01410CC0u);
  EXPECT_EQ(hw().phy.ops.read_reg, &ombel_read_phy_reg_sgmii_hosmi);
  EXPECT_EQ(hw().phy.ops.reset, &ombel_phy_hw_reset_sgmii_hosmi);
  EXPECT_TRUE(Logged("ombel_get_phy_id_hosmi: PHY address 1 was unreadable\n"));
  // The vendor ID is the upper half of the PHY identifier: 0x01410CC0 gives 0x0141.
  EXPECT_TRUE(Logged("ombel_get_phy_id_hosmi: Vendor ID 0x00000141 read at address 3\n"));
  EXPECT_NE(ombel_rd32(&hw(), OMBEL_CTRL_EXT) & 0x2000000, 0u);
  // Offsets above 255 never reach the bus.
  device->ClearAccesses();
  std::uint16_t value = 0;
  // An offset must fit in one byte; 256 is the first one refused, and the check comes before any
  // register is touched.
  EXPECT_EQ(ombel_read_phy_reg_sgmii_hosmi(&hw(), 256, &value), OMBEL_ERR_PARAM);
  EXPECT_EQ(ombel_write_phy_reg_sgmii_hosmi(&hw(), 300, 1), OMBEL_ERR_PARAM);
  EXPECT_TRUE(device->accesses().empty());
}

TEST_F(HosmiPhyTest, NoSgmiiPhyAnswering) {
  sim::TolvaModelConfig config = ModelConfig(OMBEL_DEV_ID_LOTTU_SGMII);
  config.phy_present = false;
  config.nvm_contents[0x24] = 0;
  Bench(config);
  EXPECT_EQ(ombel_setup_init_funcs(&hw(), true), OMBEL_ERR_PHY);
  // After addresses 1 to 7 have all failed, the address is left at 0 and not at the last one
  // tried.
  EXPECT_EQ(hw().phy.addr, 0u);
  EXPECT_TRUE(Logged("ombel_get_phy_id_hosmi: PHY address 7 was unreadable\n"));
}

TEST_F(HosmiPhyTest, LottuMdioBitsFromThePortsNvmSection) {
  struct Case {
    std::uint16_t function;
    std::uint16_t word;
    std::uint16_t value;
    std::uint32_t mdicnfg;
  };
  // The word is 0x24 within the port's own NVM section, and the sections start at 0, 0x80, 0xC0
  // and 0x100 for functions 0 to 3. Bit 2 of the word becomes register bit 31, and bit 3 becomes
  // bit 30, so 0xC gives 0xC0000000.
  for (const Case c : {Case{0, 0x24, 0x4, 0x80000000}, Case{1, 0xA4, 0x8, 0x40000000}, Case{3, 0x124, 0xC, 0xC0000000},
                       Case{2, 0xE4, 0x0, 0x0}}) {
    sim::TolvaModelConfig config = ModelConfig(OMBEL_DEV_ID_LOTTU_SGMII);
    // Function 3 reads word 0x124, which is beyond a 256-word part; the larger part goes with 16
    // address bits.
    config.nvm_words = 512;
    config.spi_address_bits = 16;
    config.nvm_contents[c.word] = c.value;
    Bench(config);
    // The set-up steps are done by hand and in order: the generic NVM functions, then the type,
    // then the type's NVM parameters, which the word read in ombel_reset_mdicnfg_lottu relies on.
    ombel_init_nvm_ops_generic(&hw());
    hw().mac.type = OMBEL_MAC_LOTTU;
    ASSERT_EQ(ombel_init_nvm_params_hosmi(&hw()), OMBEL_SUCCESS);
    hw().bus.function = c.function;
    hw().dev_spec.hosmi.sgmii_in_use = true;
    ASSERT_EQ(ombel_reset_mdicnfg_lottu(&hw()), OMBEL_SUCCESS);
    EXPECT_EQ(ombel_rd32(&hw(), kMdicnfg), c.mdicnfg) << c.function;
    // Only bit 31 decides the access path, so function 1, which has just bit 30 set, doesn't use
    // MDIO.
    EXPECT_EQ(ombel_sgmii_uses_mdio_hosmi(&hw()), (c.mdicnfg & 0x80000000) != 0);
  }
  // Other types and Lottu without SGMII leave it alone.
  device->ClearAccesses();
  hw().dev_spec.hosmi.sgmii_in_use = false;
  EXPECT_EQ(ombel_reset_mdicnfg_lottu(&hw()), OMBEL_SUCCESS);
  EXPECT_TRUE(device->accesses().empty());
}

TEST_F(HosmiPhyTest, LowPowerLinkUpSettings) {
  Bench(ModelConfig(OMBEL_DEV_ID_LOTTU_COPPER));
  hw().mac.type = OMBEL_MAC_LOTTU;
  struct Case {
    bool d3;
    bool active;
    std::uint16_t advertised;
    std::uint32_t brastel;
    std::uint32_t before, after;
  };
  // Activating sets bit 1 for D0 or bit 2 for D3 and clears bit 0, so 0x1 becomes 0x2 or 0x4.
  // Deactivating clears that bit again, and then brastel decides bit 0: 1 sets it, 2 clears it and
  // 0 leaves it alone, as in 0x3 to 0x1. With 0x0E advertised, the D3 request changes nothing and
  // still reports success.
  for (const Case c : {Case{false, true, 0x2F, 0, 0x1, 0x2}, Case{false, false, 0x2F, 1, 0x2, 0x1},
                       Case{false, false, 0x2F, 2, 0x3, 0x0}, Case{false, false, 0x2F, 0, 0x3, 0x1},
                       Case{true, true, 0x2F, 0, 0x1, 0x4}, Case{true, true, 0x03, 0, 0x1, 0x4},
                       Case{true, true, 0x0E, 0, 0x1, 0x1}, Case{true, false, 0x2F, 1, 0x4, 0x1}}) {
    ombel_wr32(&hw(), kPhyPowerMgmt, c.before);
    hw().phy.autoneg_advertised = c.advertised;
    hw().phy.brastel = c.brastel;
    const OMBEL_STATUS status = c.d3 ? ombel_set_d3_lplu_state_lottu(&hw(), c.active)
                                     : ombel_set_d0_lplu_state_lottu(&hw(), c.active);
    EXPECT_EQ(status, OMBEL_SUCCESS);
    EXPECT_EQ(ombel_rd32(&hw(), kPhyPowerMgmt), c.after)
        << c.d3 << " " << c.active << " " << c.advertised << " " << c.brastel;
  }
}

TEST_F(HosmiPhyTest, ProtectedBlockCounts) {
  Bench(ModelConfig(OMBEL_DEV_ID_JARNEL_SERDES));
  ASSERT_EQ(ombel_setup_init_funcs(&hw(), true), OMBEL_SUCCESS);
  EXPECT_EQ(hw().nvm.ops.get_protected_blocks, &ombel_get_protected_blocks_jarnel);
  std::uint16_t count = 0;
  // The count pointer is required, whereas the block array may be null when only the count is
  // wanted.
  EXPECT_EQ(ombel_get_protected_blocks_lottu(&hw(), nullptr, nullptr, 0x1, nullptr, 0), OMBEL_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(ombel_get_protected_blocks_lottu(&hw(), nullptr, &count, 0x1 | 0x8, nullptr, 0), OMBEL_SUCCESS);
  EXPECT_EQ(count, 8u);
  count = 0;
  EXPECT_EQ(ombel_get_protected_blocks_jarnel(&hw(), nullptr, &count, 0x100, nullptr, 0), OMBEL_SUCCESS);
  EXPECT_EQ(count, 3u);
  // Sized from the count of the first call; the second call then fills in the blocks.
  std::vector<OMBEL_PROTECTED_BLOCK> blocks(3);
  EXPECT_EQ(ombel_get_protected_blocks_jarnel(&hw(), blocks.data(), &count, 0x100, nullptr, 0), OMBEL_SUCCESS);
  EXPECT_EQ(blocks[2].address, 0x0Fu);
  EXPECT_EQ(blocks[2].mask, 0x0700);
}

TEST_F(HosmiPhyTest, SizeCodeTable) {
  // Codes 0 to 10 have a size; 11 and 12 lie past the end of the driver's table and must give 0.
  const std::uint16_t expected[] = {36, 72, 144, 1, 2, 4, 8, 16, 35, 70, 140, 0, 0};
  for (std::uint32_t code = 0; code < std::size(expected); ++code)
    EXPECT_EQ(ombel_decode_size_code_hosmi(code), expected[code]) << code;
}

TEST_F(HosmiPhyTest, ConfigurationDoneBitOfTheFunction) {
  struct Case {
    std::uint16_t function;
    bool never;
    bool message;
  };
  for (const Case c : {Case{2, false, false}, Case{0, true, true}}) {
    sim::TolvaModelConfig config = ModelConfig(OMBEL_DEV_ID_FENNET_SERDES);
    config.hosmi.cfg_done_never = c.never;
    config.hosmi.cfg_done_ns = 5'000'000;
    // The model and the driver record must agree on the function, because each function has its
    // own done bit.
    config.lan_function = static_cast<std::uint8_t>(c.function);
    Bench(config);
    hw().bus.function = c.function;
    const std::uint64_t start = NowUs();
    EXPECT_EQ(ombel_get_cfg_done_hosmi(&hw()), OMBEL_SUCCESS);
    if (c.never) {
      // A configuration that never completes costs a wait of at least 100 ms and a log message,
      // but the call still returns success.
      EXPECT_GE(NowUs() - start, 100'000u);
    } else {
      EXPECT_GE(NowUs() - start, 4'000u);
      EXPECT_LT(NowUs() - start, 8'000u);
    }
    EXPECT_EQ(Logged("ombel_get_cfg_done_hosmi: MNG configuration cycle has not completed.\n"), c.message);
  }
}

TEST_F(HosmiPhyTest, InitHwClearsTablesAndSetsTheFrameLimit) {
  sim::TolvaModelConfig config = ModelConfig(OMBEL_DEV_ID_JARNEL_SERDES);
  Bench(config);
  ASSERT_EQ(ombel_setup_init_funcs(&hw(), true), OMBEL_SUCCESS);
  // Dirties one entry in each of three tables of four-byte registers, so that the zeros checked
  // later must come from ombel_init_hw.
  model().Poke(0x5200 + 4 * 7, 0xFFFF);
  model().Poke(0xA000 + 4 * 127, 0xFFFF);
  model().Poke(0x5600 + 4 * 3, 0xFFFF);
  EXPECT_EQ(ombel_init_hw(&hw()), OMBEL_SUCCESS);
  EXPECT_EQ(hw().dev_spec.hosmi.frame_limit, 1500u);
  EXPECT_EQ(model().Peek(0x5200 + 4 * 7), 0u);
  EXPECT_EQ(model().Peek(0xA000 + 4 * 127), 0u);
  EXPECT_EQ(model().Peek(0x5600 + 4 * 3), 0u);
  // The collision distance: 63 in bits 10-19.
  ombel_config_collision_dist(&hw());
  EXPECT_EQ((ombel_rd32(&hw(), 0x0404) >> 10) & 0x3FF, 0x3Fu);
}

TEST_F(HosmiPhyTest, ReceiveFifoFlushRestoresWhatItChanged) {
  for (bool managed : {true, false}) {
    Bench(ModelConfig(OMBEL_DEV_ID_HOSMI_SERDES));
    hw().mac.type = OMBEL_MAC_HOSMI;
    // Bit 17 here marks the controller as managed, which decides whether the flush runs at all.
    model().Poke(0x5820, managed ? 0x20000 : 0);
    model().Poke(0x2828, 0x02000000);
    model().Poke(0x0100, 0x0000801E);
    model().Poke(0x5004, 0xAB);
    ombel_rx_fifo_flush_hosmi(&hw());
    // Bit 16 is set in both passes, so this step comes before the check for management.
    EXPECT_EQ(model().Peek(0x5008) & 0x10000, 0x10000u);
    EXPECT_EQ(model().Peek(0x2828), 0x02000000u);
    EXPECT_EQ(model().Peek(0x0100), 0x0000801Eu);
    EXPECT_EQ(model().Peek(0x5004), 0xABu);
    // Only a managed Hosmi flushes: RCTL went through the flush values.
    const std::vector<std::uint32_t> rctl = device->WritesTo(0x0100);
    EXPECT_EQ(rctl.size(), managed ? 3u : 0u);
    if (managed) {
      // From 0x801E the first write clears bits 1 and 2 and sets bit 5, giving 0x8038. The second
      // turns bit 1 back on, giving 0x803A, and the third restores the starting value.
      EXPECT_EQ(rctl[0], 0x00008038u);
      EXPECT_EQ(rctl[1], 0x0000803Au);
    }
  }
}

}  // namespace
}  // namespace ombel_test
