// The Mendo family's small MAC operations over the simulated controller:
// DMA coalescing thresholds, malicious-driver events per VF, pool and VF
// bits, energy-efficient Ethernet in the external or internal PHY, and the
// two firmware notices (receive disable, driver version) served by the
// model's firmware.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module3/tests/varn_port_rig.h"
#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_mendo_misc.h"

namespace varn_test {
namespace {

// Offsets of registers as the tests poke them. The threshold and receive buffer registers repeat
// per traffic class, 4 bytes apart. The transmit and receive event registers are four each, one
// bit per queue, so 4 * 32 = 128 queues. The anti-spoofing table is eight registers from 0x8200,
// so it ends right where the loopback register starts.
constexpr std::uint32_t kDmac = 0x2400, kThreshold = 0x3300, kRxBuffer = 0x3C00, kMaxFrame = 0x4268;
constexpr std::uint32_t kMddTx = 0x4A80, kMddRx = 0x2F00, kTxEvents = 0x8130, kRxEvents = 0x2FB0, kPoolMode = 0x5818;
constexpr std::uint32_t kPruning = 0x50B0, kAntiSpoof = 0x8200, kEee = 0x43A0, kRxCtrl = 0x3000, kLoopback = 0x8220;
constexpr std::uint32_t kHicSync = 0x15F0C;

TEST(VarnMendoMisc, EveryMendoMemberGetsTheOperationsYarvelDoesNot) {
  for (std::uint16_t id : {VARN_DEV_ID_MENDO_COPPER, VARN_DEV_ID_MENDOEM_X_BACKPLANE_KR, VARN_DEV_ID_MENDOEM_A_SFP}) {
    SCOPED_TRACE(testing::Message() << std::hex << id);
    PortRig rig(id);
    const VARN_MAC_OPERATIONS& mac = rig.hw.mac.ops;
    EXPECT_EQ(mac.dma_coalescing, varn_dmac_config_Mendo);
    EXPECT_EQ(mac.dmac_update_tcs, varn_dmac_update_tcs_Mendo);
    EXPECT_EQ(mac.setup_eee, varn_setup_eee_Mendo);
    EXPECT_EQ(mac.restore_mdd_vf, varn_restore_mdd_vf_Mendo);
    EXPECT_EQ(mac.set_ethertype_anti_spoofing, varn_set_ethertype_anti_spoofing_Mendo);
    EXPECT_EQ(mac.disable_rx, varn_disable_rx_mendo);
    EXPECT_EQ(mac.set_fw_drv_ver, varn_set_fw_drv_ver_mendo);
  }
  // The contrast case: Yarvel leaves the coalescing pointer null, and the public wrapper turns
  // that null into VARN_NOT_IMPLEMENTED instead of calling through it.
  PortRig yarvel(VARN_DEV_ID_YARVEL_COPPER);
  EXPECT_EQ(yarvel.hw.mac.ops.dma_coalescing, nullptr);
  EXPECT_EQ(varn_dmac_config(&yarvel.hw), VARN_NOT_IMPLEMENTED);
  EXPECT_NE(yarvel.hw.mac.ops.disable_rx, varn_disable_rx_mendo);
}

// ---- DMA coalescing ----

TEST(VarnMendoDmac, WatchdogZeroLeavesCoalescingOffAndThresholdsUntouched) {
  PortRig rig(VARN_DEV_ID_MENDO_COPPER);
  // Bit 31 is the enable bit. Only that one may go: 0x90081234 becomes 0x10081234, with the old
  // class bit and the low half left in place.
  rig.Wr(kDmac, 0x90081234u);
  rig.Wr(kThreshold, 0x1ABu);
  rig.Wr(kRxBuffer, 384u << 10);
  // Forget empties the log of recorded writes, so the checks below see only what the driver writes
  // from here on.
  rig.Forget();
  // In order: watchdog, FCoE flag, link speed, FCoE class, number of classes. A watchdog of 0
  // means coalescing stays off, whatever the other four say.
  rig.hw.mac.dma_coalescing = {0, false, VARN_LINK_SPEED_10GB, 0, 8};
  EXPECT_EQ(varn_dmac_config(&rig.hw), VARN_SUCCESS);
  EXPECT_EQ(rig.Rd(kDmac), 0x10081234u);
  EXPECT_EQ(rig.Rd(kThreshold), 0x1ABu);
  for (std::uint32_t tc = 0; tc < 8; ++tc) EXPECT_TRUE(rig.WritesTo(kThreshold + 4 * tc).empty());
}

// Works through the threshold sum per speed: buffer KB less headroom, raised to at least one frame
// and capped at 511. For example 384 - 85 = 299 at 10G, while 1023 - 85 = 938 is cut to 511. The
// 2.5G row uses the same headroom as 10G: 100 - 85 = 15.
TEST(VarnMendoDmac, ThresholdIsTheBufferLessTheHeadroomOfTheSpeedAtLeastOneFrame) {
  struct Case {
    std::uint32_t link_speed;
    std::uint32_t buffer_kb;
    std::uint32_t threshold_kb;
  };
  const Case cases[] = {
      {VARN_LINK_SPEED_10GB, 384, 299},   // headroom 85
      {VARN_LINK_SPEED_10GB, 60, 9},      // below the headroom: the 9.5 KB frame's minimum
      {VARN_LINK_SPEED_10GB, 1023, 511},  // stays inside the 9-bit field
      {VARN_LINK_SPEED_1GB, 40, 31},      // headroom 9
      {VARN_LINK_SPEED_100MB, 40, 39},    // headroom 1
      {VARN_LINK_SPEED_10MB, 40, 39},
      {VARN_LINK_SPEED_2_5GB, 100, 15},
  };
  PortRig rig(VARN_DEV_ID_MENDO_COPPER);
  // The frame size sits in the upper 16 bits, in bytes. 9728 / 1024 is 9.5, rounded down to the 9
  // KB minimum that the 60 KB case expects.
  rig.Wr(kMaxFrame, 9728u << 16);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.link_speed << std::dec << " " << c.buffer_kb);
    for (std::uint32_t tc = 0; tc < 8; ++tc) {
      rig.Wr(kRxBuffer + 4 * tc, c.buffer_kb << 10);
      // 0x55 is a stale threshold that has to be replaced, and 0xABC00 lies above the 9-bit field
      // and has to survive. Both are set again for each case because the previous case has changed
      // the field.
      rig.Wr(kThreshold + 4 * tc, 0xABC00u | 0x55u);
    }
    // Two classes in use, so classes 0 and 1 get a threshold and 2 to 7 are zeroed.
    rig.hw.mac.dma_coalescing = {1000, false, c.link_speed, 0, 2};
    EXPECT_EQ(varn_dmac_config_tcs(&rig.hw), VARN_SUCCESS);
    EXPECT_EQ(rig.Rd(kThreshold), 0xABC00u | c.threshold_kb);
    EXPECT_EQ(rig.Rd(kThreshold + 4), 0xABC00u | c.threshold_kb);
    // Classes beyond the count get 0 in the field, the other bits kept.
    for (std::uint32_t tc = 2; tc < 8; ++tc) EXPECT_EQ(rig.Rd(kThreshold + 4 * tc), 0xABC00u) << tc;
  }
}

TEST(VarnMendoDmac, ConfigSetsWatchdogFcoeClassAndEnable) {
  PortRig rig(VARN_DEV_ID_MENDO_COPPER);
  // Bits 16-23 start with a stale 0xAA, which the class bit must replace rather than join. The 0xF
  // in bits 24-27 belongs to other settings and is expected back unchanged.
  rig.Wr(kDmac, 0x0FAA0000u);
  rig.Wr(kRxBuffer, 384u << 10);
  rig.hw.mac.dma_coalescing = {1000, true, VARN_LINK_SPEED_10GB, 3, 1};
  EXPECT_EQ(varn_dmac_config(&rig.hw), VARN_SUCCESS);
  // 1000 * 100 / 4096 = 24; bits 16-23 hold only the FCoE class.
  EXPECT_EQ(rig.Rd(kDmac), 0x0F000000u | 24u | (1u << 19) | (1u << 28) | (1u << 31));
  // 384 KB less the 10G headroom of 85. The full configuration sets the thresholds as well as the
  // control register.
  EXPECT_EQ(rig.Rd(kThreshold) & 0x1FF, 299u);
  // Without FCoE no class bit.
  rig.hw.mac.dma_coalescing.fcoe_enabled = false;
  // The second run starts from the register the first one left, so it also shows that the old
  // class bit 19 is removed.
  EXPECT_EQ(varn_dmac_config(&rig.hw), VARN_SUCCESS);
  EXPECT_EQ(rig.Rd(kDmac) & 0x00FF0000u, 0u);

  // A thresholds update runs with coalescing off and turns it on again.
  rig.Wr(kRxBuffer, 200u << 10);
  rig.Forget();
  EXPECT_EQ(varn_dmac_update_tcs(&rig.hw), VARN_SUCCESS);
  const std::vector<std::uint32_t> writes = rig.WritesTo(kDmac);
  // Exactly two writes to the control register: the first drops the enable bit before the
  // thresholds change, the second sets it again afterwards.
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0] & (1u << 31), 0u);
  EXPECT_NE(writes[1] & (1u << 31), 0u);
  // 200 - 85 = 115, so the new buffer size was read again and the earlier 299 is gone.
  EXPECT_EQ(rig.Rd(kThreshold) & 0x1FF, 115u);
}

// ---- malicious-driver detection ----

TEST(VarnMendoMdd, EnableAndDisableTouchOnlyTheirBits) {
  PortRig rig(VARN_DEV_ID_MENDO_COPPER);
  // Seeds bits that are not part of detection. Enabling adds 0x60 (bits 5 and 6) on the transmit
  // side and 0x30000000 (bits 28 and 29) on the receive side, and disabling takes away just those.
  rig.Wr(kMddTx, 0x101u);
  rig.Wr(kMddRx, 0x1u);
  varn_enable_mdd(&rig.hw);
  EXPECT_EQ(rig.Rd(kMddTx), 0x161u);
  EXPECT_EQ(rig.Rd(kMddRx), 0x30000001u);
  varn_disable_mdd(&rig.hw);
  EXPECT_EQ(rig.Rd(kMddTx), 0x101u);
  EXPECT_EQ(rig.Rd(kMddRx), 0x1u);
}

// One pending event and the VF it must be blamed on. The queue is 32 * register index + bit, and
// the VF is the queue divided by the queues per VF that the pool mode gives.
struct MddCase {
  std::uint32_t pool_mode;
  std::uint32_t event_register;  // one of the eight event registers
  std::uint32_t bit;
  std::uint32_t vf;
};

TEST(VarnMendoMdd, EventsNameTheVfOfTheQueueByPoolMode) {
  // Worked example: mode 10 gives four queues per VF, so bit 5 of the second receive register is
  // queue 32 + 5 = 37, and 37 / 4 = 9. The rows mix transmit and receive registers because either
  // side can report a VF.
  const MddCase cases[] = {
      {0, kTxEvents, 5, 2},            // two queues per VF
      {10, kRxEvents + 4, 5, 9},       // four: queue 37
      {13, kTxEvents + 12, 31, 31},    // four: queue 127
      {12, kRxEvents + 8, 6, 8},       // eight: queue 70
      {0x1A, kTxEvents + 4, 0, 8},     // only bits 0-3 count: mode 10, queue 32
  };
  PortRig rig(VARN_DEV_ID_MENDO_COPPER);
  for (const MddCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pool_mode << " " << std::hex << c.event_register);
    rig.Wr(kPoolMode, c.pool_mode);
    rig.Wr(c.event_register, 1u << c.bit);
    // Bit 30 is set beforehand to show that events are added to the caller's bitmap and nothing
    // already in it is cleared.
    std::uint32_t bitmap[4] = {1u << 30, 0, 0, 0};
    varn_mdd_event(&rig.hw, bitmap);
    std::uint32_t want[4] = {1u << 30, 0, 0, 0};
    want[c.vf / 32] |= 1u << (c.vf % 32);
    EXPECT_EQ(std::vector<std::uint32_t>(bitmap, bitmap + 4), std::vector<std::uint32_t>(want, want + 4));
    // Cleared by hand, since an event left standing would name its VF again in the next case.
    rig.Wr(c.event_register, 0);
  }
}

// The reverse of the event lookup: from a VF to its queue bits. The first queue is VF * queues per
// VF; dividing by 32 gives the group and the remainder the shift. VF 9 in mode 10 starts at queue
// 36, so group 1 and 0xF shifted by 4, which is 0xF0.
TEST(VarnMendoMdd, RestoreClearsTheVfsQueuesInItsGroup) {
  struct Case {
    std::uint32_t pool_mode;
    std::uint32_t vf;
    std::uint32_t group;
    std::uint32_t bits;
  };
  const Case cases[] = {
      {0, 0, 0, 0x3},             // two queues per VF
      {10, 9, 1, 0xF0},           // queues 36-39: the second group
      {12, 15, 3, 0xFF000000},    // queues 120-127
      {0, 63, 3, 0xC0000000},
  };
  PortRig rig(VARN_DEV_ID_MENDO_COPPER);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pool_mode << " vf " << c.vf);
    rig.Wr(kPoolMode, c.pool_mode);
    rig.Forget();
    varn_restore_mdd_vf(&rig.hw, c.vf);
    // The written value holds this VF's bits alone, so events of other VFs in the same group are
    // not acknowledged along with it.
    EXPECT_EQ(rig.WritesTo(kTxEvents + 4 * c.group), std::vector<std::uint32_t>{c.bits});
    EXPECT_EQ(rig.WritesTo(kRxEvents + 4 * c.group), std::vector<std::uint32_t>{c.bits});
    // One transmit and one receive write, and no other register touched.
    EXPECT_EQ(rig.WriteCount(), 2u);
  }
  // A VF past the last queue has no event bits: nothing is written.
  for (const auto& [mode, vf] : {std::pair{0u, 64u}, {10u, 32u}, {12u, 16u}}) {
    // Each pair is the first VF beyond the 128 queues: 64 * 2, 32 * 4 and 16 * 8 all give 128,
    // which would index a fifth register.
    rig.Wr(kPoolMode, mode);
    rig.Forget();
    varn_restore_mdd_vf(&rig.hw, vf);
    EXPECT_EQ(rig.WriteCount(), 0u) << mode << " vf " << vf;
  }
}

// ---- pools and anti-spoofing ----

TEST(VarnMendoPools, PruningAndAntiSpoofingBitsAndTheirBounds) {
  PortRig rig(VARN_DEV_ID_MENDOEM_X_BACKPLANE_KR);
  // One bit per pool over two registers. Pool 40 is bit 8 of the second (0x100) and pool 3 is bit
  // 3 of the first. The seeded bits are pools 0 and 63, first kept and later switched off.
  rig.Wr(kPruning, 0x1u);
  rig.Wr(kPruning + 4, 0x80000000u);
  varn_set_source_address_pruning(&rig.hw, true, 40);
  varn_set_source_address_pruning(&rig.hw, true, 3);
  EXPECT_EQ(rig.Rd(kPruning), 0x9u);
  EXPECT_EQ(rig.Rd(kPruning + 4), 0x80000100u);
  varn_set_source_address_pruning(&rig.hw, false, 63);
  varn_set_source_address_pruning(&rig.hw, false, 0);
  EXPECT_EQ(rig.Rd(kPruning), 0x8u);
  EXPECT_EQ(rig.Rd(kPruning + 4), 0x100u);

  // Eight VFs per register, with the EtherType bits starting at bit 16: VF 10 is register 1, bit
  // 16 + 2 = 18, and VF 63 is register 7 (offset 28), bit 23. The low byte 0xFF belongs to another
  // setting and must stay.
  rig.Wr(kAntiSpoof + 4, 0xFFu);
  varn_set_ethertype_anti_spoofing(&rig.hw, true, 10);
  varn_set_ethertype_anti_spoofing(&rig.hw, true, 63);
  EXPECT_EQ(rig.Rd(kAntiSpoof + 4), 0xFFu | (1u << 18));
  EXPECT_EQ(rig.Rd(kAntiSpoof + 28), 1u << 23);
  varn_set_ethertype_anti_spoofing(&rig.hw, false, 10);
  EXPECT_EQ(rig.Rd(kAntiSpoof + 4), 0xFFu);

  // Pools past 63 and VFs outside 0-63 touch nothing (0x8220 lies just past the table).
  rig.Forget();
  varn_set_source_address_pruning(&rig.hw, true, 64);
  varn_set_ethertype_anti_spoofing(&rig.hw, true, 64);
  // The VF argument can be negative, so the lower bound needs its own check besides the upper one.
  varn_set_ethertype_anti_spoofing(&rig.hw, true, -1);
  EXPECT_EQ(rig.WriteCount(), 0u);
}

// ---- energy-efficient Ethernet ----

TEST(VarnMendoEee, MendoSetsTheBitsOfItsPhyAndTheMac) {
  PortRig rig(VARN_DEV_ID_MENDO_COPPER, {{"phys", nlohmann::json::array({{{"model", "copper"}, {"address", 0}}})}});
  sim::VarnMdio& mdio = rig.device().model().mdio();
  // Bit 0 is seeded to show that the EEE advertisement register (device 7, register 0x3C) is
  // changed bit by bit. Enabling adds 0xC, the 1000BASE-T and 10GBASE-T bits, giving 0xD.
  ASSERT_EQ(varn_write_phy_reg(&rig.hw, 0x3C, 7, 0x1), VARN_SUCCESS);
  rig.Wr(kEee, 0x4u);
  EXPECT_EQ(varn_setup_eee(&rig.hw, true), VARN_SUCCESS);
  // Peek looks at the simulated PHY directly, so the check does not depend on the driver's own
  // read path.
  EXPECT_EQ(mdio.Peek(0, 7, 0x3C), 0xDu);
  // The MAC side adds bits 16 and 17 and keeps the seeded 0x4.
  EXPECT_EQ(rig.Rd(kEee), 0x30004u);
  EXPECT_EQ(varn_setup_eee(&rig.hw, false), VARN_SUCCESS);
  EXPECT_EQ(mdio.Peek(0, 7, 0x3C), 0x1u);
  EXPECT_EQ(rig.Rd(kEee), 0x4u);
}

// The internal PHY behind the sideband, as a table of registers.
std::map<std::uint32_t, std::uint32_t> g_internal_phy;
// Shared by both callbacks below and global like the table, since the operations are plain
// function pointers and cannot carry state. Tests have to reset it.
bool g_sideband_fails = false;
// Answers only for device 0, so a call with another device fails the test. Reading an unknown
// register adds an entry of 0 to the table, which the size check in the test relies on.
VARN_STATUS InternalPhyRead(VARN_HW*, std::uint32_t reg, std::uint32_t device, std::uint32_t* value) {
  if (g_sideband_fails || device != 0) return VARN_ERR_PHY;
  *value = g_internal_phy[reg];
  return VARN_SUCCESS;
}
VARN_STATUS InternalPhyWrite(VARN_HW*, std::uint32_t reg, std::uint32_t device, std::uint32_t value) {
  if (g_sideband_fails || device != 0) return VARN_ERR_PHY;
  g_internal_phy[reg] = value;
  return VARN_SUCCESS;
}

// Enabling sets bits 24 and 26 and clears bit 15 of the port's link control register; disabling
// does the opposite, and bit 0 stays. Which ports get this depends on the device: the NO_FC_AN
// backplane is skipped on enable but still cleaned on disable, and SFP and SGMII ports are left
// alone both ways. The MAC bits change for all of them.
TEST(VarnMendoEee, EmbeddedPortsUseTheInternalPhyByRole) {
  constexpr std::uint32_t kLinkControl = 0x420C, kStart = 0x00008000u | 0x1u;
  constexpr std::uint32_t kEeeOn = (1u << 24) | (1u << 26) | 0x1u;
  struct Case {
    std::uint16_t device_id;
    std::uint8_t lan_id;
    bool on_enable;   // enabling reaches the internal PHY
    bool on_disable;
  };
  const Case cases[] = {
      {VARN_DEV_ID_MENDOEM_X_BACKPLANE_KR, 0, true, true},
      {VARN_DEV_ID_MENDOEM_X_BACKPLANE_KR, 1, true, true},
      {VARN_DEV_ID_MENDOEM_X_BACKPLANE_NO_FC_AN, 0, false, true},
      {VARN_DEV_ID_MENDOEM_A_BACKPLANE, 0, true, true},
      {VARN_DEV_ID_MENDOEM_A_BACKPLANE_1G_ONLY, 1, true, true},
      {VARN_DEV_ID_MENDOEM_X_SFP, 0, false, false},
      {VARN_DEV_ID_MENDOEM_A_SGMII_A, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.device_id << " port " << int{c.lan_id});
    PortRig rig(c.device_id);
    // The callbacks replace the sideband operations after the rig has set up the port, so they are
    // the ones the driver ends up calling.
    rig.hw.mac.ops.read_gemdrak_sb_reg = InternalPhyRead;
    rig.hw.mac.ops.write_gemdrak_sb_reg = InternalPhyWrite;
    rig.hw.bus.lan_id = c.lan_id;
    // Each port has its own copy, 0x4000 apart: 0x420C for port 0 and 0x820C for port 1.
    const std::uint32_t reg = kLinkControl + 0x4000u * c.lan_id;
    g_internal_phy = {{reg, kStart}};
    g_sideband_fails = false;
    EXPECT_EQ(varn_setup_eee_Mendo(&rig.hw, true), VARN_SUCCESS);
    EXPECT_EQ(g_internal_phy[reg], c.on_enable ? kEeeOn : kStart);
    EXPECT_EQ(rig.Rd(kEee), 0x30000u);
    // Put in the enabled state by hand, so that disabling is tested even on ports where enabling
    // did not reach the register.
    g_internal_phy[reg] = kEeeOn;
    EXPECT_EQ(varn_setup_eee_Mendo(&rig.hw, false), VARN_SUCCESS);
    EXPECT_EQ(g_internal_phy[reg], c.on_disable ? kStart : kEeeOn);
    EXPECT_EQ(rig.Rd(kEee), 0u);
    // Still a single entry, so no other register, such as the other port's copy, was read or
    // written.
    EXPECT_EQ(g_internal_phy.size(), 1u);
  }
  // A sideband failure is returned and the MAC bits stay as they were.
  PortRig rig(VARN_DEV_ID_MENDOEM_X_BACKPLANE_KR);
  rig.hw.mac.ops.read_gemdrak_sb_reg = InternalPhyRead;
  rig.hw.mac.ops.write_gemdrak_sb_reg = InternalPhyWrite;
  g_sideband_fails = true;
  rig.Forget();
  EXPECT_EQ(varn_setup_eee_Mendo(&rig.hw, true), VARN_ERR_PHY);
  EXPECT_EQ(varn_setup_eee_Mendo(&rig.hw, false), VARN_ERR_PHY);
  // The PHY is handled before the MAC, so an error there returns before the MAC register is
  // written, on enable and disable alike.
  EXPECT_TRUE(rig.WritesTo(kEee).empty());
  // Reset because the flag outlives this test.
  g_sideband_fails = false;
}

// ---- firmware notices ----

std::size_t Served(PortRig& rig, std::uint8_t code) {
  std::size_t n = 0;
  for (std::uint8_t c : rig.device().model().adapter().host_commands) n += c == code;
  return n;
}

// With receive off the function must leave at once. Both values of the restore flag are tried
// because it may hold the result of an earlier disable, which a second call must not overwrite.
// Receive control is not set here, so the test counts on the rig starting with receive off.
TEST(VarnMendoRxDisable, ReceiveAlreadyOffSendsNothing) {
  for (bool restore : {false, true}) {
    PortRig rig(VARN_DEV_ID_MENDO_COPPER);
    rig.Wr(kLoopback, 0x1u);
    rig.hw.mac.rx_bit_restore = restore;
    rig.Forget();
    varn_disable_rx(&rig.hw);
    EXPECT_EQ(Served(rig, 0xDE), 0u);
    EXPECT_EQ(rig.hw.mac.rx_bit_restore, restore);
    EXPECT_EQ(rig.WriteCount(), 0u);
  }
}

// Whoever stops receive, the end state is the same: bit 0 of receive control and of loopback
// cleared, and the restore flag telling whether the loopback bit had been set. Silence, a failure
// status or a port number the firmware does not accept all lead to the driver's own path.
TEST(VarnMendoRxDisable, TheFirmwareStopsReceiveElseTheDriverDoes) {
  struct Case {
    const char* name;
    nlohmann::json knobs;
    std::uint8_t lan_id;
    std::uint32_t loopback;
    bool firmware_did_it;
  };
  const Case cases[] = {
      {"firmware answers", nlohmann::json::object(), 0, 0x3u, true},
      {"loopback bit clear", nlohmann::json::object(), 0, 0x2u, true},
      {"firmware silent", {{"host_interface_silent", true}}, 0, 0x1u, false},
      {"firmware answers with a failure", {{"host_interface_status", 2}}, 0, 0x1u, false},
      {"another port's number", nlohmann::json::object(), 1, 0x1u, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PortRig rig(VARN_DEV_ID_MENDO_COPPER, c.knobs);
    rig.Wr(kRxCtrl, 0x11u);
    rig.Wr(kLoopback, c.loopback);
    rig.hw.bus.lan_id = c.lan_id;
    // Starts as the opposite of the expected result, so the check fails if the function leaves the
    // flag alone.
    rig.hw.mac.rx_bit_restore = (c.loopback & 1) == 0;
    rig.Forget();
    varn_disable_rx(&rig.hw);
    EXPECT_EQ(rig.Rd(kRxCtrl), 0x10u);
    // Bit 1 stays as it was: 0x3 becomes 0x2.
    EXPECT_EQ(rig.Rd(kLoopback), c.loopback & ~1u);
    EXPECT_EQ(rig.hw.mac.rx_bit_restore, (c.loopback & 1) != 0);
    // The driver writes receive control itself only when the firmware did not.
    EXPECT_EQ(rig.WritesTo(kRxCtrl).empty(), c.firmware_did_it);
  }
}

TEST(VarnMendoDriverVersion, TextOfOneTo39BytesReachesTheFirmware) {
  const std::string text39(39, 'x');
  PortRig rig(VARN_DEV_ID_MENDOEM_A_SFP);
  rig.hw.bus.func = 1;
  // 39 bytes is the longest text accepted. The four numbers arrive as major, minor, build and sub,
  // and the function number comes from the bus record.
  ASSERT_EQ(varn_set_fw_drv_ver(&rig.hw, 4, 3, 2, 1, 39, text39.c_str()), VARN_SUCCESS);
  // A short text after the longest one shows that nothing of the earlier text is left in the
  // message.
  ASSERT_EQ(varn_set_fw_drv_ver(&rig.hw, 9, 8, 7, 6, 1, "v"), VARN_SUCCESS);
  // A reference, not a copy, so the size check at the end sees whatever the refused calls might
  // have added.
  const auto& versions = rig.device().model().adapter().driver_versions;
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions[0].function, 1);
  EXPECT_EQ(versions[0].major, 4);
  EXPECT_EQ(versions[0].minor, 3);
  EXPECT_EQ(versions[0].build, 2);
  EXPECT_EQ(versions[0].sub, 1);
  EXPECT_EQ(versions[0].text, text39);
  EXPECT_EQ(versions[1].text, "v");

  // Refused before anything is sent.
  const std::string text40(40, 'x');
  rig.Forget();
  // Three refusals: one byte too long, an empty length, and a null text with a valid length.
  EXPECT_EQ(varn_set_fw_drv_ver(&rig.hw, 4, 3, 2, 1, 40, text40.c_str()), VARN_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(varn_set_fw_drv_ver(&rig.hw, 4, 3, 2, 1, 0, "x"), VARN_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(varn_set_fw_drv_ver(&rig.hw, 4, 3, 2, 1, 5, nullptr), VARN_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(rig.WriteCount(), 0u);
  EXPECT_EQ(versions.size(), 2u);
}

TEST(VarnMendoDriverVersion, AFailedSendIsTriedFourTimesAFailedReplyOnce) {
  {
    PortRig rig(VARN_DEV_ID_MENDO_COPPER, {{"host_interface_enabled", false}});
    EXPECT_EQ(varn_set_fw_drv_ver(&rig.hw, 1, 0, 0, 0, 3, "abc"), VARN_ERR_HOST_INTERFACE_COMMAND);
    // One write to the sync register per try, so four writes mean the first try and three more.
    EXPECT_EQ(rig.WritesTo(kHicSync).size(), 4u);
  }
  PortRig rig(VARN_DEV_ID_MENDO_COPPER, {{"host_interface_status", 2}});
  EXPECT_EQ(varn_set_fw_drv_ver(&rig.hw, 1, 0, 0, 0, 3, "abc"), VARN_ERR_HOST_INTERFACE_COMMAND);
  // Here the firmware did take the command and answered with a failure, so sending it again is not
  // attempted.
  EXPECT_EQ(rig.WritesTo(kHicSync).size(), 1u);
  EXPECT_EQ(Served(rig, 0xDD), 1u);
}

}  // namespace
}  // namespace varn_test
