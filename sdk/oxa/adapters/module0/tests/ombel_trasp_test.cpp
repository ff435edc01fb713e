// Trasp and Wuzel on the model: the PHY init script and Wuzel's calibration
// fix-up, the cable length from the AGC registers and the transmit-FIFO
// workaround.
#include <gtest/gtest.h>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/ombel_trasp.h"
#include "sdk/oxa/adapters/module0/tests/ombel_legacy_bench.h"

namespace ombel_test {
namespace {

// Runs the Trasp and Wuzel routines against a simulated controller and compares registers and
// driver fields with results worked out by hand. A test starts the model with a device id, which
// decides the behaviour that applies, pokes its inputs, calls the routine and peeks at what it
// left. PHY registers are reached as page (offset >> 5) and register (offset & 0x1F), while MAC
// registers take their plain offset. The script and TTL tests must switch their feature on first,
// after the start.
constexpr std::uint32_t kCalibrationPage = 0x20D0 >> 5;

struct CalibrationCase {
  std::uint16_t factory;  // register 0x20D0 at power-up
  std::uint16_t applied;  // what the fix-up leaves there
};

TEST_F(LegacyTest, WuzelInitScriptCorrectsTheCalibrationOnce) {
  // In the first row coarse 0x50 becomes 0x40 and fine 0x0A00 becomes 0x0980, together 0x09C0. In
  // the second only fine changes, 0x0A00 - 0x0500 = 0x0500, which gives 0x0540.
  const CalibrationCase cases[] = {
      {0x0A50, 0x09C0},  // coarse above 0x40: coarse - 0x10, fine - 0x80
      {0x0A40, 0x0540},  // coarse 0x40: fine - 0x500
      {0x0A30, 0x0A30},  // below: written back unchanged
  };
  for (const CalibrationCase& c : cases) {
    sim::TolvaModelConfig config = LegacyConfig(OMBEL_DEV_ID_WUZEL);
    config.phy.registers[kCalibrationPage << 5 | 0x10] = c.factory;
    ASSERT_EQ(Start(config), OMBEL_SUCCESS);
    ombel_init_script_state_trasp(&hw(), true);
    ASSERT_EQ(ombel_phy_hw_reset(&hw()), OMBEL_SUCCESS);
    EXPECT_EQ(model().phy()->Peek(kCalibrationPage, 0x10), c.applied) << std::hex << c.factory;
    EXPECT_NE(model().phy()->Peek(kCalibrationPage, 0x11) & 0x100, 0);
    // The script's other writes landed on their pages; test mode restored.
    EXPECT_EQ(model().phy()->Peek(0x1F71 >> 5, 0x1F71 & 0x1F), 0xBD21);
    EXPECT_EQ(model().phy()->Peek(0x2F5B >> 5, 0x2F5B & 0x1F), 0);
    // Calibrated parts are left alone.
    model().phy()->Poke(kCalibrationPage, 0x10, 0x0A50);
    // Bit 8 of register 0x11 is still set from the first run, so the script must skip the
    // correction; a second one would turn 0x0A50 into 0x09C0 again.
    ASSERT_EQ(ombel_phy_init_script_trasp(&hw()), OMBEL_SUCCESS);
    EXPECT_EQ(model().phy()->Peek(kCalibrationPage, 0x10), 0x0A50);
  }
}

TEST_F(LegacyTest, RevisionTwoScriptWritesOnlyItsRegister) {
  ASSERT_EQ(Start(LegacyConfig(OMBEL_DEV_ID_WUZEL_REV2)), OMBEL_SUCCESS);
  ombel_init_script_state_trasp(&hw(), true);
  ASSERT_EQ(ombel_phy_init_script_trasp(&hw()), OMBEL_SUCCESS);
  EXPECT_EQ(model().phy()->Peek(0x1F73 >> 5, 0x1F73 & 0x1F), 0x0099);
  EXPECT_EQ(model().phy()->Peek(0x1F71 >> 5, 0x1F71 & 0x1F), 0);
  EXPECT_EQ(model().phy()->Peek(kCalibrationPage, 0x1C), 0);
}

struct CableCase {
  std::uint16_t agc[4];  // value >> 7 of each pair
  OMBEL_STATUS status;
  std::uint16_t low, high;
};

// With a sum of 200 or more the index is the plain average; below that the smallest reading is
// dropped and the other three are averaged. The bounds lie 10 m either side of the length looked
// up, so index 30 stands for 25 m.
TEST_F(LegacyTest, CableLengthFromTheFourAgcRegisters) {
  ASSERT_EQ(Start(LegacyConfig(OMBEL_DEV_ID_TRASP)), OMBEL_SUCCESS);
  const CableCase cases[] = {
      {{80, 80, 20, 20}, OMBEL_SUCCESS, 40, 60},   // sum 200: index 200 / 4 = 50
      {{10, 20, 30, 40}, OMBEL_SUCCESS, 15, 35},   // (100 - 10) / 3 = 30
      {{60, 60, 40, 39}, OMBEL_SUCCESS, 40, 60},   // sum 199: (199 - 39) / 3 = 53 -> 50 m
      {{4, 4, 4, 4}, OMBEL_SUCCESS, 0, 15},        // 5 m: the low bound stops at 0
      {{50, 0, 50, 50}, OMBEL_ERR_PHY, 0, 0},
      {{50, 50, 127, 50}, OMBEL_ERR_PHY, 0, 0},
  };
  constexpr std::uint32_t kAgc[] = {0x1172, 0x1272, 0x1472, 0x1872};
  for (const CableCase& c : cases) {
    for (int i = 0; i < 4; ++i)
      model().phy()->Poke(kAgc[i] >> 5, kAgc[i] & 0x1F, static_cast<std::uint16_t>(c.agc[i] << 7));
    // 77 matches no expected low bound, so it shows both that a success writes the field and that
    // a failure leaves it alone.
    hw().phy.min_cable_length = 77;
    ASSERT_EQ(ombel_get_cable_length(&hw()), c.status) << c.agc[0] << "," << c.agc[1];
    if (c.status != OMBEL_SUCCESS) {
      EXPECT_EQ(hw().phy.min_cable_length, 77);
      continue;
    }
    EXPECT_EQ(hw().phy.min_cable_length, c.low);
    EXPECT_EQ(hw().phy.max_cable_length, c.high);
    // The middle of the bounds differs from the looked-up length once the low bound is clamped: 0
    // and 15 give 7, not 5.
    EXPECT_EQ(hw().phy.cable_length, (c.low + c.high) / 2);
  }
}

struct FifoCase {
  std::uint16_t length;
  std::uint32_t head;
  bool busy;
  OMBEL_STATUS status;
  bool repointed;
};

// A length grows by 16 and is rounded up to a multiple of 16, so 993 takes 1024 bytes. The first
// row also reaches the limit, 1008 + 16368 = 17376, so its length alone exempts it.
TEST_F(LegacyTest, WuzelFifoIsRepointedOnlyWhenAPacketWouldWrap) {
  constexpr std::uint32_t kPba = 0x1000;
  constexpr std::uint32_t kFifoRegs[] = {0x3410, 0x3418, 0x3420, 0x3428};
  const FifoCase cases[] = {
      {992, 16368, false, OMBEL_SUCCESS, false},   // 1008 bytes: never, even at the end
      {993, 16352, false, OMBEL_SUCCESS, true},    // 1024 + 16352 reaches 16384 + 992
      {993, 16351, false, OMBEL_SUCCESS, false},   // one byte of room left
      {993, 16360, true, OMBEL_ERR_FIFO_WRAP, false},
  };
  for (const FifoCase& c : cases) {
    ASSERT_EQ(Start(LegacyConfig(OMBEL_DEV_ID_WUZEL)), OMBEL_SUCCESS);
    model().Poke(kPba, 16u << 16 | 0x0180);  // 16 KB transmit FIFO from 48 KB
    for (std::uint32_t r : kFifoRegs) model().Poke(r, 0x1234);
    // One register now differs from the other three, which marks the FIFO as not drained; the call
    // must then fail and leave pointers and head untouched.
    if (c.busy) model().Poke(0x3418, 0x1240);
    hw().dev_spec.trasp.tx_fifo_base = (0x0180) * 128;
    hw().dev_spec.trasp.tx_fifo_bytes = 16 * 1024;
    hw().dev_spec.trasp.tx_fifo_head = c.head;
    EXPECT_EQ(ombel_fifo_workaround_wuzel(&hw(), c.length), c.status) << c.length << " " << c.head;
    EXPECT_EQ(model().Peek(0x3410), c.repointed ? 0x0180u * 128 : 0x1234u);
    EXPECT_EQ(model().Peek(0x3428), c.repointed ? 0x0180u * 128 : 0x1234u);
    EXPECT_EQ(hw().dev_spec.trasp.tx_fifo_head, c.repointed ? 0u : c.head);
  }
}

TEST_F(LegacyTest, InitHwTakesTheFifoGeometryFromThePacketBuffer) {
  ASSERT_EQ(Start(LegacyConfig(OMBEL_DEV_ID_WUZEL)), OMBEL_SUCCESS);
  model().Poke(0x1000, 16u << 16 | 0x0180);
  hw().mac.autoneg_enabled = true;
  hw().phy.autoneg_advertised = 0x2F;
  (void)ombel_init_hw(&hw());
  EXPECT_EQ(hw().dev_spec.trasp.tx_fifo_base, 0x0180u * 128);
  EXPECT_EQ(hw().dev_spec.trasp.tx_fifo_bytes, 16u * 1024);
  ombel_update_tx_fifo_head_wuzel(&hw(), 16000);
  EXPECT_EQ(hw().dev_spec.trasp.tx_fifo_head, 16016u);
  ombel_update_tx_fifo_head_wuzel(&hw(), 993);
  // 993 takes 1024 bytes, and 17040 - 16384 leaves the head at 656.
  EXPECT_EQ(hw().dev_spec.trasp.tx_fifo_head, 16016u + 1024 - 16384);  // wrapped
}

TEST_F(LegacyTest, TtlWorkaroundAlternatesWhileThePartnerShowsBit4) {
  ASSERT_EQ(Start(LegacyConfig(OMBEL_DEV_ID_TRASP)), OMBEL_SUCCESS);
  sim::TolvaLinkPartner none;
  none.present = false;
  model().phy()->SetPartner(none);
  ombel_set_ttl_workaround_state_trasp(&hw(), true);
  model().phy()->Poke(0, 6, 0x10);
  std::vector<std::uint16_t> seen;
  // Twelve calls are needed to see the break in the rhythm: the eleventh repeats 0 where a plain
  // toggle would write 2.
  for (int i = 0; i < 12; ++i) {
    ASSERT_EQ(ombel_pandrel_ttl_workaround_wuzel(&hw()), OMBEL_SUCCESS);
    seen.push_back(model().phy()->Peek(0x1F33 >> 5, 0x1F33 & 0x1F));
  }
  const std::vector<std::uint16_t> want = {2, 0, 2, 0, 2, 0, 2, 0, 2, 0, 0, 2};
  EXPECT_EQ(seen, want);
  // Revision 2 has no TTL workaround.
  ASSERT_EQ(Start(LegacyConfig(OMBEL_DEV_ID_TRASP_REV2)), OMBEL_SUCCESS);
  ombel_set_ttl_workaround_state_trasp(&hw(), true);
  EXPECT_FALSE(ombel_ttl_workaround_enabled_trasp(&hw()));
}

}  // namespace
}  // namespace ombel_test
