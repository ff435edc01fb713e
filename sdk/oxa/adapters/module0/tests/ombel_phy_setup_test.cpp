// PHY set-up of the m88 second generation, pandrel and moskel PHYs, the D3
// low-power link-up, and the PHY information functions, against the fake's
// MDIO register file.
#include <gtest/gtest.h>

#include <vector>

#include "sdk/oxa/adapters/module0/ombel_mac.h"
#include "sdk/oxa/adapters/module0/ombel_phy.h"
#include "sdk/oxa/adapters/module0/tests/ombel_test_rig.h"

namespace ombel_test {
namespace {

// Each test preloads the fake's registers, runs one PHY function on a hand-wired record, and
// compares the outcome with expected values. Set-up functions are judged by final register
// contents, by the ordered writes recovered from the access log, and by how often the reset and
// low-power slots were called. The information functions are judged by the fields they leave in
// hw.phy. The slots are plain function pointers filled with captureless lambdas, so their counts
// live in these namespace-level variables. The fixture constructor clears them before every test,
// and loops clear the ones they check again for each case.
int g_sw_resets = 0;
int g_resets = 0;
std::vector<bool> g_d3_calls;
std::vector<bool> g_d0_calls;

class PhySetupTest : public LoggedTest {
 protected:
  PhySetupTest() {
    g_sw_resets = g_resets = 0;
    g_d3_calls.clear();
    g_d0_calls.clear();
    OMBEL_HW& hw = record.hw;
    hw.mac.type = OMBEL_MAC_HOSMI;
    hw.phy.addr = 1;
    hw.phy.media_type = OMBEL_MEDIA_TYPE_COPPER;
    hw.phy.ops.acquire = &ombel_null_ops_generic;
    hw.phy.ops.release = &ombel_null_phy_generic;
    hw.phy.ops.read_reg = &ombel_read_phy_reg_m88;
    hw.phy.ops.write_reg = &ombel_write_phy_reg_m88;
    hw.phy.ops.sw_reset = [](OMBEL_HW*) {
      ++g_sw_resets;
      return OMBEL_SUCCESS;
    };
    hw.phy.ops.reset = [](OMBEL_HW*) {
      ++g_resets;
      return OMBEL_SUCCESS;
    };
  }
  // The values written to one PHY register, in order.
  std::vector<std::uint16_t> PhyWrites(std::uint32_t reg) const {
    std::vector<std::uint16_t> out;
    for (const Access& a : device.accesses()) {
      // A read is also started by writing MDIC, so bit 26 is tested to keep write commands only.
      // Bits 16-20 hold the register number and the low half the data: 0x04390F0E is a write of
      // 0x0F0E to register 25 at address 1. The PHY address is not compared.
      if (a.write && a.offset == kMdic && (a.value & 0x04000000) != 0 && ((a.value >> 16) & 0x1F) == reg) {
        out.push_back(static_cast<std::uint16_t>(a.value));
      }
    }
    return out;
  }
  // Declared before record, which is built on it; members are constructed in this order and
  // destroyed in reverse.
  FakeDevice device;
  Record record{device};
};

// Going active sets bit 2 of register 25 (0x0F0A to 0x0F0E) and clears bit 7 of register 16
// (0x00F0 to 0x0070), but only for advertised sets 0x2F, 0x0F and 0x03; 0x20 and 0x0B cause no
// write. Going inactive writes register 25 back with bit 2 clear, and brastel then decides
// register 16: 0 leaves it unwritten, 1 sets bit 7, 2 clears it.
TEST_F(PhySetupTest, D3LowPowerLinkUp) {
  struct Case {
    bool active;
    std::uint16_t advertised;
    std::uint32_t brastel;
    std::vector<std::uint16_t> reg25, reg16;
  };
  // Register 25 starts 0x0F0A (bit 2 clear), register 16 0x00F0 (bit 7 set).
  const Case cases[] = {
      {true, 0x2F, 0, {0x0F0E}, {0x0070}},
      {true, 0x0F, 0, {0x0F0E}, {0x0070}},
      {true, 0x03, 0, {0x0F0E}, {0x0070}},
      {true, 0x20, 0, {}, {}},
      {true, 0x0B, 0, {}, {}},
      {false, 0x2F, 0, {0x0F0A}, {}},
      {false, 0x2F, 1, {0x0F0A}, {0x00F0}},
      {false, 0x2F, 2, {0x0F0A}, {0x0070}},
  };
  for (const Case& c : cases) {
    // Both registers are changed by the call, so each case has to start from the same values
    // again.
    device.phy[25] = 0x0F0A;
    device.phy[16] = 0x00F0;
    record.hw.phy.autoneg_advertised = c.advertised;
    record.hw.phy.brastel = c.brastel;
    device.ClearAccesses();
    ASSERT_EQ(ombel_set_d3_lplu_state_generic(&record.hw, c.active), OMBEL_SUCCESS);
    EXPECT_EQ(PhyWrites(25), c.reg25) << c.active << " " << c.advertised << " " << c.brastel;
    EXPECT_EQ(PhyWrites(16), c.reg16) << c.active << " " << c.advertised << " " << c.brastel;
  }
  // Bit 2 already set and going inactive: cleared.
  device.phy[25] = 0x0004;
  ASSERT_EQ(ombel_set_d3_lplu_state_generic(&record.hw, false), OMBEL_SUCCESS);
  EXPECT_EQ(device.phy[25], 0);
  // An absent PHY: the read's failure, nothing written.
  record.hw.phy.addr = 3;
  device.ClearAccesses();
  EXPECT_EQ(ombel_set_d3_lplu_state_generic(&record.hw, true), OMBEL_ERR_PHY);
  // The single MDIC write is the command that starts the failed read, not a write to the PHY.
  EXPECT_EQ(device.WritesTo(kMdic).size(), 1u);
}

// From 0x7FFF, bits 13 and 1 are cleared, giving 0x5FFD. Bits 5-6 then follow the MDI setting: 1
// gives 00 (0x5F9D), 2 gives 01 (0x5FBD), 3 gives 10 (0x5FDD) and 0 gives 11. ID 0x01410C90 gets
// 11 even for setting 3. Switching polarity correction off puts bit 1 back (0x5F9F). ID 0x01410EA0
// takes two writes, the first with bit 11 clear, and two software resets.
TEST_F(PhySetupTest, M88SecondGenerationSetUp) {
  struct Case {
    std::uint32_t id;
    std::uint8_t mdi;
    bool polarity_off;
    std::vector<std::uint16_t> reg16;
    int sw_resets;
  };
  // Register 16 starts 0x7FFF.
  const Case cases[] = {
      {0x01410C20, 0, false, {0x5FFD}, 1},
      {0x01410C20, 1, false, {0x5F9D}, 1},
      {0x01410C20, 2, false, {0x5FBD}, 1},
      {0x01410C20, 3, false, {0x5FDD}, 1},
      {0x01410C90, 3, false, {0x5FFD}, 1},
      {0x01410C20, 1, true, {0x5F9F}, 1},
      {0x01410EA0, 1, false, {0x779D, 0x5F9D}, 2},
  };
  for (const Case& c : cases) {
    record.hw.phy.id = c.id;
    record.hw.phy.mdi_setting = c.mdi;
    record.hw.phy.polarity_correction_off = c.polarity_off;
    record.hw.phy.master_slave = 1;
    device.phy[16] = 0x7FFF;
    device.phy[9] = 0x0000;
    device.ClearAccesses();
    g_sw_resets = 0;
    ASSERT_EQ(ombel_copper_link_setup_m88_gen2(&record.hw), OMBEL_SUCCESS);
    EXPECT_EQ(PhyWrites(16), c.reg16) << std::hex << c.id << " mdi " << int{c.mdi};
    EXPECT_EQ(g_sw_resets, c.sw_resets);
    // Master/slave: the saved mode was automatic, master is forced.
    EXPECT_EQ(record.hw.phy.master_slave_saved, 3u);
    // Register 9 started at 0, and bit 12 clear is read as mode 3. Forcing mode 1 sets bits 12 and
    // 11, hence 0x1800.
    EXPECT_EQ(device.phy[9], 0x1800);
  }
  // A blocked reset leaves the PHY alone.
  record.hw.phy.reset_blocked = true;
  device.ClearAccesses();
  ASSERT_EQ(ombel_copper_link_setup_m88_gen2(&record.hw), OMBEL_SUCCESS);
  EXPECT_TRUE(device.accesses().empty());
}

// Bits 10 and 11 of register 22 are set for every type here, bit 15 only for moskel and lottu. In
// register 18, bits 9-10 start as 11 and carry the MDI choice: setting 1 gives 00, 2 gives 0x0200,
// 0 and 3 give 0x0400. Only lottu asks for a reset.
TEST_F(PhySetupTest, MoskelSetUp) {
  struct Case {
    OMBEL_PHY_TYPE type;
    std::uint8_t mdi;
    std::uint16_t reg22, reg18;
    int resets;
  };
  // Register 22 starts 0x0001, register 18 0x0601.
  const Case cases[] = {
      {ombel_phy_moskel, 1, 0x8C01, 0x0001, 0}, {ombel_phy_moskel, 2, 0x8C01, 0x0201, 0},
      {ombel_phy_moskel, 0, 0x8C01, 0x0401, 0}, {ombel_phy_ebbard, 3, 0x0C01, 0x0401, 0},
      {ombel_phy_namri, 1, 0x0C01, 0x0001, 0},  {ombel_phy_lottu, 2, 0x8C01, 0x0201, 1},
  };
  for (const Case& c : cases) {
    record.hw.phy.type = c.type;
    record.hw.phy.mdi_setting = c.mdi;
    record.hw.phy.master_slave = 3;
    device.phy[22] = 0x0001;
    device.phy[18] = 0x0601;
    device.phy[9] = 0x1800;
    g_resets = 0;
    ASSERT_EQ(ombel_copper_link_setup_moskel(&record.hw), OMBEL_SUCCESS);
    EXPECT_EQ(device.phy[22], c.reg22) << c.type << " mdi " << int{c.mdi};
    EXPECT_EQ(device.phy[18], c.reg18) << c.type << " mdi " << int{c.mdi};
    EXPECT_EQ(g_resets, c.resets);
    EXPECT_EQ(record.hw.phy.master_slave_saved, 1u);
    // The opposite direction to the m88 test: 0x1800 is saved as mode 1, and mode 3 clears bit 12
    // but leaves bit 11, so 0x0800 remains.
    EXPECT_EQ(device.phy[9], 0x0800);
  }
}

// The MDI setting lands in bits 12-13 of register 18: 1 clears both, 2 leaves 0x2000, 0 leaves
// 0x1000. Advertising only 0x20 with autonegotiation on also clears bit 7 of register 16 (0x00FF
// to 0x007F) and bit 12 of register 9 (0x1300 to 0x0300). The fourth case advertises the same set
// with autonegotiation off, and both registers keep their values.
TEST_F(PhySetupTest, PandrelSetUp) {
  OMBEL_HW& hw = record.hw;
  hw.phy.ops.set_d3_lplu_state = [](OMBEL_HW*, bool active) {
    g_d3_calls.push_back(active);
    return OMBEL_SUCCESS;
  };
  struct Case {
    OMBEL_PHY_TYPE type;
    std::uint8_t mdi;
    bool autoneg;
    std::uint16_t advertised;
    std::uint16_t reg18, reg16, reg9;
    std::size_t d3_calls;
  };
  // Register 18 starts 0x1001, 16 0x00FF, 9 0x1300 (master/slave left alone).
  const Case cases[] = {
      {ombel_phy_pandrel, 1, true, 0x2F, 0x0001, 0x00FF, 0x1300, 1},
      {ombel_phy_pandrel, 2, true, 0x2F, 0x2001, 0x00FF, 0x1300, 1},
      {ombel_phy_pandrel, 0, true, 0x20, 0x1001, 0x007F, 0x0300, 1},
      {ombel_phy_pandrel_2, 0, false, 0x20, 0x1001, 0x00FF, 0x1300, 0},
  };
  for (const Case& c : cases) {
    hw.phy.type = c.type;
    hw.phy.mdi_setting = c.mdi;
    hw.mac.autoneg_enabled = c.autoneg;
    hw.phy.autoneg_advertised = c.advertised;
    hw.phy.master_slave = 0;
    device.phy[18] = 0x1001;
    device.phy[16] = 0x00FF;
    device.phy[9] = 0x1300;
    g_resets = 0;
    g_d3_calls.clear();
    const std::uint64_t start = NowUs();
    ASSERT_EQ(ombel_copper_link_setup_pandrel(&hw), OMBEL_SUCCESS);
    EXPECT_GE(NowUs() - start, 100'000u);
    EXPECT_EQ(g_resets, 1);
    EXPECT_EQ(g_d3_calls.size(), c.d3_calls);
    // The pandrel_2 case records no call, so the first element may only be read after this test.
    if (!g_d3_calls.empty()) {
      EXPECT_FALSE(g_d3_calls[0]);
    }
    EXPECT_EQ(device.phy[18], c.reg18) << int{c.mdi} << " " << c.advertised;
    EXPECT_EQ(device.phy[16], c.reg16) << int{c.mdi} << " " << c.advertised;
    EXPECT_EQ(device.phy[9], c.reg9) << int{c.mdi} << " " << c.advertised;
  }
  // A filled D0 slot is called with false too.
  hw.phy.type = ombel_phy_pandrel;
  hw.phy.ops.set_d0_lplu_state = [](OMBEL_HW*, bool active) {
    g_d0_calls.push_back(active);
    return OMBEL_SUCCESS;
  };
  ASSERT_EQ(ombel_copper_link_setup_pandrel(&hw), OMBEL_SUCCESS);
  // The braces build a list of one element, so this demands exactly one call, made with false.
  EXPECT_EQ(g_d0_calls, std::vector<bool>{false});
}

TEST_F(PhySetupTest, PhyInformationOfM88AndZulmo) {
  OMBEL_HW& hw = record.hw;
  hw.phy.ops.get_cable_length = &ombel_get_cable_length_m88;
  device.phy[1] = 0x0004;
  // 1000 Mb/s, MDI-X, cable index 3, polarity reversed; local receiver OK.
  device.phy[16] = 0x0002;
  // Bits 15-14 are 10 for 1000 Mb/s, bit 6 is MDI-X, bits 7-9 hold cable index 3 and bit 1 is the
  // reversed polarity. Index 3 stands for 110 to 140, whose middle is the 125 expected below.
  device.phy[17] = 0x8000 | 0x0040 | 0x0180 | 0x0002;
  device.phy[10] = 0x2000;
  ASSERT_EQ(ombel_get_phy_info_m88(&hw), OMBEL_SUCCESS);
  EXPECT_TRUE(hw.phy.polarity_correction_state);
  EXPECT_EQ(hw.phy.polarity, 1u);
  EXPECT_TRUE(hw.phy.mdix_active);
  EXPECT_EQ(hw.phy.cable_length, 125);
  EXPECT_EQ(hw.phy.local_receiver_status, 1u);
  EXPECT_EQ(hw.phy.remote_receiver_status, 0u);
  // 100 Mb/s: no cable or receiver information.
  device.phy[16] = 0;
  device.phy[17] = 0x4000;
  ASSERT_EQ(ombel_get_phy_info_m88(&hw), OMBEL_SUCCESS);
  EXPECT_FALSE(hw.phy.polarity_correction_state);
  EXPECT_FALSE(hw.phy.mdix_active);
  // 255 marks a value that is not known at this speed; it also replaces the 125 left by the first
  // call.
  EXPECT_EQ(hw.phy.cable_length, 255);
  EXPECT_EQ(hw.phy.local_receiver_status, 255u);
  EXPECT_EQ(hw.phy.remote_receiver_status, 255u);
  // Without link, or on fiber: -3 and nothing read past the link test.
  device.phy[1] = 0;
  // Set beforehand so that an early exit shows: a call that went on to decode register 17, still
  // 0x4000, would turn it false.
  hw.phy.mdix_active = true;
  EXPECT_EQ(ombel_get_phy_info_m88(&hw), OMBEL_ERR_CONFIG);
  EXPECT_TRUE(hw.phy.mdix_active);
  EXPECT_TRUE(Logged("Phy info is only valid if link is up"));
  // Link is restored so that the media type is the only remaining reason to fail.
  device.phy[1] = 0x0004;
  hw.phy.media_type = OMBEL_MEDIA_TYPE_FIBER;
  device.ClearAccesses();
  EXPECT_EQ(ombel_get_phy_info_m88(&hw), OMBEL_ERR_CONFIG);
  EXPECT_TRUE(device.accesses().empty());
  EXPECT_TRUE(Logged("Phy info is only valid for copper media"));

  // zulmo: correction off, polarity from bit 5, MDI-X from register 28.
  hw.phy.media_type = OMBEL_MEDIA_TYPE_COPPER;
  // An arbitrary value that the call must replace with 255.
  hw.phy.cable_length = 7;
  device.phy[17] = 0x0030;
  device.phy[28] = 0x0020;
  ASSERT_EQ(ombel_get_phy_info_zulmo(&hw), OMBEL_SUCCESS);
  EXPECT_FALSE(hw.phy.polarity_correction_state);
  EXPECT_EQ(hw.phy.polarity, 1u);
  EXPECT_TRUE(hw.phy.mdix_active);
  EXPECT_EQ(hw.phy.cable_length, 255);
  device.phy[17] = 0x0020;  // correction on: bit 5 is not the polarity
  device.phy[28] = 0;
  ASSERT_EQ(ombel_get_phy_info_zulmo(&hw), OMBEL_SUCCESS);
  EXPECT_TRUE(hw.phy.polarity_correction_state);
  EXPECT_FALSE(hw.phy.mdix_active);
}

TEST_F(PhySetupTest, PhyInformationOfMoskelAndPandrel) {
  OMBEL_HW& hw = record.hw;
  // Static, so the captureless lambda below can use it and still convert to a function pointer. It
  // outlives the test body, hence the explicit reset.
  static int cable_calls;
  cable_calls = 0;
  hw.phy.ops.get_cable_length = [](OMBEL_HW* h) {
    ++cable_calls;
    h->phy.cable_length = 42;
    return OMBEL_SUCCESS;
  };
  device.phy[1] = 0x0004;
  struct Case {
    OMBEL_STATUS (*info)(OMBEL_HW*);
    std::uint32_t speed_reg;
    std::uint16_t gigabit, other;
  };
  // moskel: register 26, 1000 Mb/s when bits 9-8 are 10; pandrel: register
  // 17, 1000 Mb/s when bits 15-14 are 11. MDI-X is bit 11 of either.
  const Case cases[] = {{&ombel_get_phy_info_moskel, 26, 0x0A00, 0x0B00},
                        {&ombel_get_phy_info_pandrel, 17, 0xC800, 0x4800}};
  for (const Case& c : cases) {
    device.phy[c.speed_reg] = c.gigabit;
    device.phy[10] = 0x1000;
    cable_calls = 0;
    ASSERT_EQ(c.info(&hw), OMBEL_SUCCESS);
    EXPECT_EQ(cable_calls, 1) << c.speed_reg;
    EXPECT_TRUE(hw.phy.mdix_active);
    EXPECT_EQ(hw.phy.cable_length, 42);
    EXPECT_EQ(hw.phy.local_receiver_status, 0u);
    EXPECT_EQ(hw.phy.remote_receiver_status, 1u);
    device.phy[c.speed_reg] = c.other;
    ASSERT_EQ(c.info(&hw), OMBEL_SUCCESS);
    // Still 1 after the second call: below 1000 Mb/s the cable-length slot is not called, and the
    // earlier 42 gives way to 255.
    EXPECT_EQ(cable_calls, 1) << c.speed_reg;
    EXPECT_EQ(hw.phy.cable_length, 255);
    EXPECT_EQ(hw.phy.remote_receiver_status, 255u);
    device.phy[c.speed_reg] = 0;
  }
}

}  // namespace
}  // namespace ombel_test
