// Quenzal on the model: resource ownership through SW_FW_SYNC against the
// firmware, the forced release, Sobrant pages through registers 22 and 29
// with the read-back check, and the Belvane registers.
#include <gtest/gtest.h>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/ombel_quenzal.h"
#include "sdk/oxa/adapters/module0/tests/ombel_legacy_bench.h"

namespace ombel_test {
namespace {


class QuenzalTest : public LegacyTest {
 protected:
  void SetUp() override {
    LegacyTest::SetUp();
    ASSERT_EQ(Start(LegacyConfig(OMBEL_DEV_ID_QUENZAL_COPPER)), OMBEL_SUCCESS);
  }
};

TEST_F(QuenzalTest, FirmwareHoldingItsPhyBitBlocksFunctionZero) {
  struct Case {
    std::uint16_t function;
    OMBEL_STATUS status;
  } cases[] = {{0, OMBEL_ERR_SWFW_SYNC}, {1, OMBEL_SUCCESS}};
  for (const Case& c : cases) {
    hw().bus.function = c.function;
    model().HoldSwFwSync(0x2, 1'000'000'000);  // firmware bit 17: the PHY of function 0
    const std::uint64_t start = NowUs();
    std::uint16_t value = 0;
    EXPECT_EQ(ombel_read_phy_reg(&hw(), 2, &value), c.status) << c.function;
    const std::uint64_t spent = NowUs() - start;
    if (c.status == OMBEL_SUCCESS) {
      EXPECT_EQ(value, 0x0141);
      EXPECT_LT(spent, 20'000u);
    } else {
      EXPECT_GE(spent, 250'000u);
      EXPECT_LT(spent, 300'000u);
      EXPECT_TRUE(Logged("ombel_acquire_swfw_sync_quenzal: Driver can't access resource, SW_FW_SYNC timeout.\n"));
    }
    // Nothing is left held by software.
    model().HoldSwFwSync(0, 0);
    EXPECT_EQ(ombel_acquire_swfw_sync_quenzal(&hw(), 0x6), OMBEL_SUCCESS);
    ombel_release_swfw_sync_quenzal(&hw(), 0x6);
  }
}

TEST_F(QuenzalTest, ReleaseWithoutTheSemaphoreIsForcedAfterItsBound) {
  ASSERT_EQ(ombel_acquire_swfw_sync_quenzal(&hw(), OMBEL_SWFW_MAC_CSR | OMBEL_SWFW_NVM), OMBEL_SUCCESS);
  // Another agent keeps the hardware semaphore from now on.
  model().SetSmbiStuck(true);
  const std::uint64_t start = NowUs();
  ombel_release_swfw_sync_quenzal(&hw(), OMBEL_SWFW_MAC_CSR);
  EXPECT_GE(NowUs() - start, 200u * 5'000u);
  EXPECT_TRUE(Logged("ombel_release_swfw_sync_quenzal: SW_FW_SYNC release forced.\n"));
  // Only the caller's bit went; the firmware can take the resource again.
  model().SetSmbiStuck(false);
  EXPECT_EQ(device->WritesTo(kSwFwSync).back(), static_cast<std::uint32_t>(OMBEL_SWFW_NVM));
}

TEST_F(QuenzalTest, SobrantPagesThroughTheirSelectRegisters) {
  hw().dev_spec.quenzal.mdic_page_check = false;
  model().phy()->Poke(0xC1, 0x10, 0xBEEF);
  std::uint16_t value = 0;
  ASSERT_EQ(ombel_read_phy_reg(&hw(), 0x1830, &value), OMBEL_SUCCESS);  // page 0xC1 register 0x10
  EXPECT_EQ(value, 0xBEEF);
  // Register 30 of page 1 selects through register 29; page 0xC1 stays in 22.
  ASSERT_EQ(ombel_write_phy_reg(&hw(), 1 << 5 | 30, 0x4321), OMBEL_SUCCESS);
  EXPECT_EQ(model().phy()->Peek(1, 30), 0x4321);
  ASSERT_EQ(ombel_write_phy_reg(&hw(), 0x1852, 0x0010), OMBEL_SUCCESS);
  EXPECT_EQ(model().phy()->Peek(0xC2, 0x12), 0x0010);
}

TEST_F(QuenzalTest, AWrongPageReadBackSkipsTheAccess) {
  model().SetSobrantPageWrong(true);
  hw().dev_spec.quenzal.mdic_page_check = true;
  EXPECT_EQ(ombel_write_phy_reg(&hw(), 0x1852, 0x0010), OMBEL_ERR_PHY);
  EXPECT_EQ(model().phy()->Peek(0xC2, 0x12), 0);
  EXPECT_EQ(model().phy()->Peek(0xC3, 0x12), 0);
  // The PHY resource was given back.
  EXPECT_EQ(ombel_acquire_swfw_sync_quenzal(&hw(), OMBEL_SWFW_PHY0), OMBEL_SUCCESS);
  ombel_release_swfw_sync_quenzal(&hw(), OMBEL_SWFW_PHY0);
  // Without the check the access goes through.
  hw().dev_spec.quenzal.mdic_page_check = false;
  EXPECT_EQ(ombel_write_phy_reg(&hw(), 0x1852, 0x0010), OMBEL_SUCCESS);
}

TEST_F(QuenzalTest, InitHwDecidesThePageCheckFromBelvaneRegister31) {
  struct Case {
    std::uint16_t reg31;
    bool check;
  } cases[] = {{0x0004, false}, {0x0000, true}, {0x000C, true}, {0x0008, true}};
  for (const Case& c : cases) {
    model().PokeFusko(31, c.reg31);
    ASSERT_EQ(ombel_init_hw(&hw()), OMBEL_SUCCESS);
    EXPECT_EQ(hw().dev_spec.quenzal.mdic_page_check, c.check) << c.reg31;
    // Copper set-up went through Belvane: register 4 all ones, far-end loopback off.
    EXPECT_EQ(model().PeekFusko(4), 0xFFFF);
    EXPECT_EQ(model().PeekFusko(9) & 0x23F, 0x23F);
  }
}

TEST_F(QuenzalTest, CableLengthFromTheSobrantCode) {
  struct Case {
    std::uint16_t code;
    OMBEL_STATUS status;
    std::uint16_t low, high, mean;
  } cases[] = {{0, OMBEL_SUCCESS, 0, 60, 30}, {5, OMBEL_SUCCESS, 60, 255, 157}, {6, OMBEL_ERR_PHY, 0, 0, 0}};
  hw().dev_spec.quenzal.mdic_page_check = false;
  for (const Case& c : cases) {
    model().phy()->Poke(5, 0x1A, c.code);
    hw().phy.cable_length = 0;
    ASSERT_EQ(ombel_get_cable_length(&hw()), c.status) << c.code;
    if (c.status != OMBEL_SUCCESS) continue;
    EXPECT_EQ(hw().phy.min_cable_length, c.low);
    EXPECT_EQ(hw().phy.max_cable_length, c.high);
    EXPECT_EQ(hw().phy.cable_length, c.mean);
  }
}

TEST_F(QuenzalTest, NvmWordsAdjustedBeforeTheWrite) {
  std::uint16_t words[3] = {0x0000, 0xAAAA, 0xFFFF};  // 0x19, 0x1A, 0x1B
  ASSERT_EQ(ombel_write_nvm(&hw(), 0x19, 3, words), OMBEL_SUCCESS);
  EXPECT_EQ(model().eeprom()->Read(0x19), 0x1000);
  EXPECT_EQ(model().eeprom()->Read(0x1A), 0xAAAA);
  EXPECT_EQ(model().eeprom()->Read(0x1B), 0xFC3F);
}

}  // namespace
}  // namespace ombel_test
