// Kelfi and Sorvo on the model: the management frames bit-banged on the CTRL
// pins, Sorvo's VLAN filter erratum, the LED pin and the fiber signal pin.
#include <gtest/gtest.h>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/ombel_kelfi.h"
#include "sdk/oxa/adapters/module0/tests/ombel_legacy_bench.h"

namespace ombel_test {
namespace {

constexpr std::uint32_t kMdio = 1u << 20;
constexpr std::uint32_t kMdc = 1u << 21;
constexpr std::uint32_t kMdioOut = 1u << 24;

// The bits the software drove on MDIO at each rising clock edge.
std::vector<bool> ShiftedOut(const std::vector<std::uint32_t>& ctrl_writes) {
  std::vector<bool> bits;
  bool clock = false;
  for (std::uint32_t v : ctrl_writes) {
    const bool high = (v & kMdc) != 0;
    if (high && !clock && (v & kMdioOut) != 0) bits.push_back((v & kMdio) != 0);
    clock = high;
  }
  return bits;
}

std::uint32_t Word(const std::vector<bool>& bits, std::size_t first) {
  std::uint32_t w = 0;
  for (std::size_t i = first; i < first + 32 && i < bits.size(); ++i) w = w << 1 | (bits[i] ? 1u : 0u);
  return w;
}

TEST_F(LegacyTest, KelfiShiftsAWriteFrameAfterThePreambleAndReadsItBack) {
  ASSERT_EQ(Start(LegacyConfig(OMBEL_DEV_ID_KELFI_COPPER)), OMBEL_SUCCESS);
  device->ClearAccesses();
  ASSERT_EQ(ombel_write_phy_reg(&hw(), 0x10, 0x1234), OMBEL_SUCCESS);
  const std::vector<bool> bits = ShiftedOut(device->WritesTo(kCtrl));
  ASSERT_EQ(bits.size(), 64u);
  EXPECT_EQ(Word(bits, 0), 0xFFFFFFFFu);
  EXPECT_EQ(Word(bits, 32), 0x50C21234u);
  // The PHY decoded the frame.
  ASSERT_FALSE(model().mdio_frames().empty());
  EXPECT_EQ(model().mdio_frames().back(), 0x50C21234u);
  EXPECT_EQ(model().phy()->Peek(0, 0x10), 0x1234);
  // A read frame: preamble, 14 header bits, then the PHY's 16 data bits.
  device->ClearAccesses();
  std::uint16_t value = 0;
  ASSERT_EQ(ombel_read_phy_reg(&hw(), 0x10, &value), OMBEL_SUCCESS);
  EXPECT_EQ(value, 0x1234);
  const std::vector<bool> read_bits = ShiftedOut(device->WritesTo(kCtrl));
  ASSERT_EQ(read_bits.size(), 46u);
  EXPECT_EQ(Word(read_bits, 0), 0xFFFFFFFFu);
  EXPECT_EQ(Word(read_bits, 32), 0x1800u | 1u << 5 | 0x10u);  // start 01, read 10, address 1, register 0x10
}

TEST_F(LegacyTest, KelfiRegisterAbove31DrivesNothing) {
  ASSERT_EQ(Start(LegacyConfig(OMBEL_DEV_ID_KELFI_COPPER)), OMBEL_SUCCESS);
  device->ClearAccesses();
  std::uint16_t value = 0x5A5A;
  EXPECT_EQ(ombel_read_phy_reg(&hw(), 32, &value), OMBEL_ERR_PARAM);
  EXPECT_EQ(ombel_write_phy_reg(&hw(), 32, 1), OMBEL_ERR_PARAM);
  EXPECT_TRUE(device->WritesTo(kCtrl).empty());
  EXPECT_EQ(value, 0x5A5A);
  EXPECT_TRUE(Logged("ombel_read_phy_reg_kelfi: PHY Address 32 is out of range\n"));
}

TEST_F(LegacyTest, KelfiPhyResetPinHoldsThePhy) {
  ASSERT_EQ(Start(LegacyConfig(OMBEL_DEV_ID_KELFI_COPPER)), OMBEL_SUCCESS);
  ASSERT_EQ(ombel_write_phy_reg(&hw(), 0x10, 0x0BAD), OMBEL_SUCCESS);
  ASSERT_EQ(ombel_phy_hw_reset(&hw()), OMBEL_SUCCESS);
  // The PHY came back with its power-up registers and answers again.
  std::uint16_t id = 0;
  ASSERT_EQ(ombel_read_phy_reg(&hw(), 2, &id), OMBEL_SUCCESS);
  EXPECT_EQ(id, 0x0141);
  EXPECT_NE(model().phy()->Peek(0, 0x10), 0x0BAD);
  const std::vector<std::uint32_t> ext = device->WritesTo(kCtrlExt);
  ASSERT_GE(ext.size(), 2u);
  EXPECT_EQ(ext[ext.size() - 2] & 0x110, 0x100u);  // driven low
  EXPECT_EQ(ext.back() & 0x110, 0x110u);           // driven high
}

struct VftaCase {
  std::uint16_t device_id;
  std::uint32_t index;
  std::uint32_t neighbour;  // the even entry below (or above) that must keep its value
};

TEST_F(LegacyTest, SorvoPutsBackTheEvenNeighbourOfAnOddVlanEntry) {
  const VftaCase cases[] = {
      {OMBEL_DEV_ID_SORVO_COPPER, 5, 4},
      {OMBEL_DEV_ID_SORVO_COPPER, 4, 5},
      {OMBEL_DEV_ID_KELFI_COPPER, 5, 4},
  };
  for (const VftaCase& c : cases) {
    ASSERT_EQ(Start(LegacyConfig(c.device_id)), OMBEL_SUCCESS);
    model().Poke(0x5600 + 4 * c.neighbour, 0x11111111);
    ombel_write_vfta(&hw(), c.index, 0xCAFEF00D);
    EXPECT_EQ(model().Peek(0x5600 + 4 * c.index), 0xCAFEF00Du) << c.index;
    EXPECT_EQ(model().Peek(0x5600 + 4 * c.neighbour), 0x11111111u) << std::hex << c.device_id << " " << c.index;
  }
}

struct LedCase {
  std::uint16_t device_id;
  bool on;
  std::uint32_t pins;  // bits 18 and 22 after the call
};

TEST_F(LegacyTest, LedPinPolarity) {
  const LedCase cases[] = {
      {OMBEL_DEV_ID_SORVO_COPPER, true, 1u << 22},
      {OMBEL_DEV_ID_SORVO_COPPER, false, 1u << 18 | 1u << 22},
      {OMBEL_DEV_ID_SORVO_FIBER, true, 1u << 18 | 1u << 22},
      {OMBEL_DEV_ID_KELFI_COPPER, true, 1u << 18 | 1u << 22},
      {OMBEL_DEV_ID_KELFI_COPPER, false, 1u << 22},
  };
  for (const LedCase& c : cases) {
    ASSERT_EQ(Start(LegacyConfig(c.device_id)), OMBEL_SUCCESS);
    ASSERT_EQ(c.on ? ombel_led_on(&hw()) : ombel_led_off(&hw()), OMBEL_SUCCESS);
    EXPECT_EQ(device->WritesTo(kCtrl).back() & (1u << 18 | 1u << 22), c.pins) << std::hex << c.device_id << c.on;
  }
}

TEST_F(LegacyTest, FiberSetUpWithoutSignalStopsAfterTheSignalPin) {
  sim::TolvaModelConfig config = LegacyConfig(OMBEL_DEV_ID_KELFI_FIBER);
  config.fiber_link = false;
  ASSERT_EQ(Start(config), OMBEL_SUCCESS);
  ASSERT_EQ(ombel_setup_fiber_link_kelfi(&hw()), OMBEL_SUCCESS);
  EXPECT_TRUE(Logged("ombel_setup_fiber_link_kelfi: No signal detected\n"));
}

TEST_F(LegacyTest, TbiWorkaroundIsKelfiOnly) {
  ASSERT_EQ(Start(LegacyConfig(OMBEL_DEV_ID_SORVO_COPPER)), OMBEL_SUCCESS);
  ombel_set_tbi_compatibility_kelfi(&hw(), true);
  EXPECT_FALSE(ombel_tbi_compatibility_enabled_kelfi(&hw()));
  EXPECT_TRUE(Logged("ombel_set_tbi_compatibility_kelfi: TBI compatibility workaround for Kelfi only.\n"));
  ASSERT_EQ(Start(LegacyConfig(OMBEL_DEV_ID_KELFI_COPPER)), OMBEL_SUCCESS);
  ombel_set_tbi_sbp_kelfi(&hw(), true);
  EXPECT_FALSE(ombel_tbi_sbp_enabled_kelfi(&hw()));  // needs the workaround on
  ombel_set_tbi_compatibility_kelfi(&hw(), true);
  ombel_set_tbi_sbp_kelfi(&hw(), true);
  EXPECT_TRUE(ombel_tbi_sbp_enabled_kelfi(&hw()));
  // A frame of 65 bytes (n = 64) accepted only because of SBP moves one count
  // from the 65-127 bucket into the 64 bucket and out of the CRC errors.
  OMBEL_HW_STATS stats{};
  stats.counters[0] = 1;
  stats.counters[21] = 1;
  const std::uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  ombel_tbi_correct_rx_stats_kelfi(&hw(), &stats, 65, broadcast, 1522);
  EXPECT_EQ(stats.counters[0], 0u);
  EXPECT_EQ(stats.counters[20], 1u);
  EXPECT_EQ(stats.counters[21], 0u);
  EXPECT_EQ(stats.counters[26], 1u);
  EXPECT_EQ(stats.counters[27], 1u);
  EXPECT_EQ(stats.counters[30], 64u);
  // The reset turns SBP off.
  ASSERT_EQ(ombel_reset_hw(&hw()), OMBEL_SUCCESS);
  EXPECT_FALSE(ombel_tbi_sbp_enabled_kelfi(&hw()));
}

}  // namespace
}  // namespace ombel_test
