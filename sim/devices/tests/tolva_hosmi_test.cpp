// The Hosmi-family rows of the simulated 1G controller at register level:
// device reset and its acknowledge, link mode, configuration-done bits, MDIO
// wiring, the PCS, the EECD error bits, the VLAN filter knob and the sensor
// on the software I2C pins, driven bit by bit as a host would.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sim/devices/tests/tolva_bench.h"

namespace sim::tolvatest {
namespace {

constexpr std::uint32_t kMdicnfg = 0x0E04;
constexpr std::uint32_t kMngCfgStatus = 0x1010;
constexpr std::uint32_t kPins = 0x102C;
constexpr std::uint32_t kPcsConfig = 0x4200;
constexpr std::uint32_t kPcsLstat = 0x420C;
constexpr std::uint32_t kVfta = 0x5600;

TEST(TolvaHosmi, DeviceResetSetsStatusBit20UntilWrittenBack) {
  Bench b({{"device_id", OMBEL_DEV_ID_FENNET_COPPER}});
  b.W(kSwFwSync, 0x1);
  EXPECT_EQ(b.R(kStatus) & 0x100000, 0u);
  b.W(kCtrl, 0x20000000);
  EXPECT_EQ(b.model->device_resets(), 1u);
  EXPECT_NE(b.R(kStatus) & 0x100000, 0u);
  EXPECT_EQ(b.R(kSwFwSync), 0u);  // the reset cleared the resources
  EXPECT_EQ(b.R(kCtrl) & 0x20000000, 0u);
  // A MAC reset leaves the indication alone; a write of 1 clears it.
  b.W(kCtrl, 0x04000000);
  EXPECT_NE(b.R(kStatus) & 0x100000, 0u);
  b.W(kStatus, 0x0);
  EXPECT_NE(b.R(kStatus) & 0x100000, 0u);
  b.W(kStatus, 0x100000);
  EXPECT_EQ(b.R(kStatus) & 0x100000, 0u);
}

TEST(TolvaHosmi, LinkModeByDeviceIdAndDescription) {
  struct Case {
    std::uint16_t device_id;
    int link_mode;  // -1: from the id
    std::uint32_t expected;
  };
  for (const Case c : {Case{OMBEL_DEV_ID_HOSMI_COPPER, -1, 0}, Case{OMBEL_DEV_ID_LOTTU_SERDES, -1, 1},
                       Case{OMBEL_DEV_ID_GASPO_SGMII, -1, 2}, Case{OMBEL_DEV_ID_JARNEL_FIBER, -1, 3},
                       Case{OMBEL_DEV_ID_FENNET_COPPER, 2, 2}}) {
    nlohmann::json d = {{"device_id", c.device_id}};
    if (c.link_mode >= 0) d["hosmi"] = {{"link_mode", c.link_mode}};
    Bench b(d);
    EXPECT_EQ((b.R(kCtrlExt) >> 22) & 3, c.expected) << c.device_id;
    // Software may change it; a reset brings the wired mode back.
    b.W(kCtrlExt, 0);
    b.W(kCtrl, 0x04000000);
    EXPECT_EQ((b.R(kCtrlExt) >> 22) & 3, c.expected) << c.device_id;
  }
}

TEST(TolvaHosmi, ConfigurationDoneBitComesAfterTheReset) {
  Bench b({{"device_id", OMBEL_DEV_ID_LOTTU_COPPER}, {"lan_function", 2}, {"hosmi", {{"cfg_done_ns", 2'000'000}}}});
  b.Wait(2'000'000);
  EXPECT_EQ(b.R(kMngCfgStatus) & 0x3C0000, 0x100000u);
  b.W(kCtrl, 0x04000000);
  EXPECT_EQ(b.R(kMngCfgStatus) & 0x3C0000, 0u);
  b.Wait(2'000'000);
  EXPECT_EQ(b.R(kMngCfgStatus) & 0x3C0000, 0x100000u);
  Bench never({{"device_id", OMBEL_DEV_ID_LOTTU_COPPER}, {"hosmi", {{"cfg_done", "never"}}}});
  never.Wait(1'000'000'000);
  EXPECT_EQ(never.R(kMngCfgStatus) & 0x3C0000, 0u);
}

TEST(TolvaHosmi, MdioWiringInMdicOrMdicnfg) {
  Bench jarnel({{"device_id", OMBEL_DEV_ID_JARNEL_SGMII}, {"hosmi", {{"sgmii_mdio", true}, {"sgmii_mdio_address", 5}}}});
  EXPECT_EQ(jarnel.R(kMdic) & 0x83E00000, 0x80000000u | 5u << 21);
  Bench lottu({{"device_id", OMBEL_DEV_ID_LOTTU_SGMII}, {"hosmi", {{"sgmii_mdio", true}, {"sgmii_mdio_address", 3}}}});
  EXPECT_EQ(lottu.R(kMdicnfg), 0x80000000u | 3u << 21);
  EXPECT_EQ(lottu.R(kMdic) & 0x80000000, 0u);
  Bench plain({{"device_id", OMBEL_DEV_ID_LOTTU_SGMII}});
  EXPECT_EQ(plain.R(kMdicnfg), 0u);
}

TEST(TolvaHosmi, PcsLinkWhilePoweredWithAPartner) {
  Bench b({{"device_id", OMBEL_DEV_ID_FENNET_SERDES}});
  EXPECT_EQ(b.R(kPcsLstat) & 0xF, 0xDu);
  b.W(kPcsConfig, 0);
  EXPECT_EQ(b.R(kPcsLstat), 0u);
  Bench alone({{"device_id", OMBEL_DEV_ID_FENNET_SERDES}, {"hosmi", {{"pcs_partner", false}}}});
  EXPECT_EQ(alone.R(kPcsLstat), 0u);
}

TEST(TolvaHosmi, EecdErrorBitsClearAsEachTypeWants) {
  struct Case {
    std::uint16_t device_id;
    std::uint32_t write;
    std::uint32_t left;
  };
  for (const Case c : {Case{OMBEL_DEV_ID_LOTTU_COPPER, 0x8000, 0x0}, Case{OMBEL_DEV_ID_LOTTU_COPPER, 0x40000, 0x8000},
                       Case{OMBEL_DEV_ID_FENNET_COPPER, 0x8000, 0x8000},
                       Case{OMBEL_DEV_ID_GASPO_SGMII, 0x40000, 0x0}}) {
    Bench b({{"device_id", c.device_id}, {"hosmi", {{"eecd_errors", 0x8000}}}});
    EXPECT_EQ(b.R(kEecd) & 0x38000, 0x8000u);
    b.W(kEecd, c.write);
    EXPECT_EQ(b.R(kEecd) & 0x38000, c.left) << c.device_id << " " << c.write;
  }
  // Hosmi has no such bits.
  Bench hosmi({{"device_id", OMBEL_DEV_ID_HOSMI_COPPER}, {"hosmi", {{"eecd_errors", 0x8000}}}});
  EXPECT_EQ(hosmi.R(kEecd) & 0x38000, 0u);
}

TEST(TolvaHosmi, VlanFilterKnobDropsSingleWrites) {
  Bench b({{"device_id", OMBEL_DEV_ID_GASPO_SGMII}, {"hosmi", {{"vfta_drop_single", true}}}});
  b.W(kVfta + 8, 0x11);
  EXPECT_EQ(b.R(kVfta + 8), 0u);
  b.W(kVfta + 12, 0x11);
  b.W(kVfta + 8, 0x11);
  EXPECT_EQ(b.R(kVfta + 8), 0u);  // not a repeat of the write just before
  b.W(kVfta + 8, 0x11);
  EXPECT_EQ(b.R(kVfta + 8), 0x11u);
  Bench jarnel({{"device_id", OMBEL_DEV_ID_JARNEL_COPPER}, {"hosmi", {{"vfta_drop_single", true}}}});
  jarnel.W(kVfta + 8, 0x11);
  EXPECT_EQ(jarnel.R(kVfta + 8), 0x11u);
}

TEST(TolvaHosmi, SfpBytesFromTheDescription) {
  Bench b({{"device_id", OMBEL_DEV_ID_GASPO_SFP}, {"hosmi", {{"sfp", {{"identifier", 3}, {"compliance", 8}}}}}});
  ASSERT_EQ(b.model->module_bytes().size(), 512u);
  EXPECT_EQ(b.model->module_bytes()[0], 3);
  EXPECT_EQ(b.model->module_bytes()[6], 8);
  EXPECT_EQ(b.model->module_bytes()[1], 0xFF);
}

// ---- the sensor on the software I2C pins ----

// A host driving the pins: clock bit 9, data bit 10, release bit 11; reads
// data bit 12 and clock bit 14.
struct I2cHost {
  Bench& b;
  std::uint32_t pins = 0x800 | 0x200;  // idle: clock high, data released
  void Set(bool scl, bool sda) {
    pins = (pins & ~0xE00u) | (scl ? 0x200u : 0u) | (sda ? 0x400u : 0u);
    b.W(kPins, pins);
  }
  bool Sda() { return (b.R(kPins) & 0x1000) != 0; }
  bool Scl() { return (b.R(kPins) & 0x4000) != 0; }
  void Start() {
    Set(false, true);
    Set(true, true);
    Set(true, false);
    Set(false, false);
  }
  void Stop() {
    Set(false, false);
    Set(true, false);
    Set(true, true);
  }
  // Sends a byte; true when acknowledged.
  bool Out(std::uint8_t v) {
    for (int i = 7; i >= 0; --i) {
      const bool bit = ((v >> i) & 1) != 0;
      Set(false, bit);
      Set(true, bit);
      Set(false, bit);
    }
    Set(false, true);
    Set(true, true);
    const bool ack = !Sda();
    Set(false, true);
    return ack;
  }
  std::uint8_t In(bool ack) {
    std::uint8_t v = 0;
    for (int i = 0; i < 8; ++i) {
      Set(false, true);
      Set(true, true);
      v = static_cast<std::uint8_t>(v << 1 | (Sda() ? 1 : 0));
    }
    Set(false, !ack);
    Set(true, !ack);
    Set(false, !ack);
    return v;
  }
};

TEST(TolvaHosmi, SensorWriteThenReadBack) {
  Bench b({{"device_id", OMBEL_DEV_ID_FENNET_COPPER}, {"hosmi", {{"thermal_sensor", true}}}});
  b.model->i2c_pins().sensor[0x21] = 0x9C;
  I2cHost h{b};
  h.Start();
  EXPECT_TRUE(h.Out(0xF8));
  EXPECT_TRUE(h.Out(0x20));
  EXPECT_TRUE(h.Out(0x5A));
  h.Stop();
  EXPECT_EQ(b.model->i2c_pins().sensor[0x20], 0x5A);
  // Pointer 0x20, repeated start, two bytes in a row.
  h.Start();
  EXPECT_TRUE(h.Out(0xF8));
  EXPECT_TRUE(h.Out(0x20));
  h.Start();
  EXPECT_TRUE(h.Out(0xF9));
  EXPECT_EQ(h.In(true), 0x5A);
  EXPECT_EQ(h.In(false), 0x9C);
  h.Stop();
  EXPECT_TRUE(h.Sda());
  // Another address is not acknowledged.
  h.Start();
  EXPECT_FALSE(h.Out(0xA0));
  h.Stop();
  EXPECT_EQ(b.model->i2c_pins().transactions, 3u);
}

TEST(TolvaHosmi, SensorHoldsTheClockAtItsAcknowledge) {
  Bench b({{"device_id", OMBEL_DEV_ID_FENNET_COPPER},
           {"hosmi", {{"thermal_sensor", true}, {"clock_stretch_ns", 20'000}}}});
  I2cHost h{b};
  h.Start();
  for (int i = 7; i >= 0; --i) {
    const bool bit = ((0xF8 >> i) & 1) != 0;
    h.Set(false, bit);
    EXPECT_FALSE(h.Scl());
    h.Set(true, bit);
    EXPECT_TRUE(h.Scl());
    h.Set(false, bit);
  }
  h.Set(false, true);
  h.Set(true, true);
  EXPECT_FALSE(h.Scl());
  b.Wait(19'000);
  EXPECT_FALSE(h.Scl());
  b.Wait(1'000);
  EXPECT_TRUE(h.Scl());
  EXPECT_FALSE(h.Sda());  // the acknowledge
}

TEST(TolvaHosmi, NoSensorNoAcknowledge) {
  Bench b({{"device_id", OMBEL_DEV_ID_FENNET_COPPER}});
  I2cHost h{b};
  h.Start();
  EXPECT_FALSE(h.Out(0xF8));
  h.Stop();
  EXPECT_EQ(b.model->i2c_pins().transactions, 0u);
}

// ---- the 1588 unit and the IPsec SA tables ----

TEST(TolvaHosmi, SystemTimeFollowsTheIncrementOfEachGeneration) {
  struct Case {
    std::uint16_t device_id;
    std::uint32_t increment;
    std::uint64_t wait_ns;
    std::uint64_t gained;
  };
  for (const Case c : {Case{OMBEL_DEV_ID_JARNEL_COPPER, 0, 64000, 0},               // stands until set
                       Case{OMBEL_DEV_ID_JARNEL_COPPER, 0x02000020, 64000, 64000},  // 32 per 32 ns
                       Case{OMBEL_DEV_ID_JARNEL_COPPER, 0x01000008, 64000, 32000},
                       Case{OMBEL_DEV_ID_LOTTU_COPPER, 0, 64000, 64000},            // runs from power-up
                       Case{OMBEL_DEV_ID_LOTTU_COPPER, 0x80000000u | (1u << 29), 64000, 63000},
                       Case{OMBEL_DEV_ID_PEMBRIX_COPPER, 1u << 29, 64000, 65000}}) {
    Bench b({{"device_id", c.device_id}});
    if (c.increment != 0) b.W(0xB608, c.increment);
    b.W(0xB600, 0x100);
    b.W(0xB604, 0x2);
    b.Wait(c.wait_ns);
    const std::uint32_t low = b.R(0xB600);
    b.Wait(1u << 20);  // the high half latched with the low one
    const std::uint64_t time = static_cast<std::uint64_t>(b.R(0xB604)) << 32 | low;
    EXPECT_EQ(time, 0x200000100ull + c.gained) << c.device_id << " " << c.increment;
  }
  // Stopped while bit 31 of the auxiliary control is set.
  Bench b({{"device_id", OMBEL_DEV_ID_LOTTU_COPPER}});
  b.W(0xB640, 0x80000000u);
  const std::uint32_t before = b.R(0xB600);
  b.Wait(5000);
  EXPECT_EQ(b.R(0xB600), before);
}

TEST(TolvaHosmi, AdjustmentRegistersAndTimestampLatches) {
  Bench jarnel({{"device_id", OMBEL_DEV_ID_JARNEL_COPPER}});
  jarnel.W(0xB60C, 5);  // nothing until the high half
  EXPECT_EQ(jarnel.model->time_sync()->SystemTime(now_ns()), 0u);
  jarnel.W(0xB610, 1);
  EXPECT_EQ(jarnel.model->time_sync()->SystemTime(now_ns()), 0x100000005ull);
  jarnel.W(0xB610, 0x80000000u);
  EXPECT_EQ(jarnel.model->time_sync()->SystemTime(now_ns()), 0x100000000ull);

  Bench pembrix({{"device_id", OMBEL_DEV_ID_PEMBRIX_COPPER}});
  pembrix.W(0xB640, 0x80000000u);  // hold the clock still
  pembrix.W(0xB60C, 1000);
  pembrix.W(0xB60C, 0x80000000u | 400);
  EXPECT_EQ(pembrix.model->time_sync()->SystemTime(now_ns()), 600u);
  EXPECT_EQ(pembrix.model->time_sync()->adjustments(), 2u);

  // Latches only while enabled, one at a time, freed by reading the high half.
  EXPECT_FALSE(pembrix.model->LatchReceive(7));
  pembrix.W(0xB620, 0x10);
  EXPECT_TRUE(pembrix.model->LatchReceive(7));
  EXPECT_FALSE(pembrix.model->LatchReceive(8));
  EXPECT_EQ(pembrix.R(0xB620), 0x11u);
  EXPECT_EQ(pembrix.R(0xB630) >> 16, 7u);
  EXPECT_EQ(pembrix.R(0xB624), 600u);
  EXPECT_EQ(pembrix.R(0xB620) & 1, 1u);
  EXPECT_EQ(pembrix.R(0xB628), 0u);
  EXPECT_EQ(pembrix.R(0xB620) & 1, 0u);
  EXPECT_TRUE(pembrix.model->LatchReceive(8));
  // Types without the unit have no timesync region.
  Bench hosmi({{"device_id", OMBEL_DEV_ID_HOSMI_COPPER}});
  EXPECT_EQ(hosmi.model->time_sync(), nullptr);
  EXPECT_FALSE(hosmi.model->LatchTransmit());
}

TEST(TolvaHosmi, IpSecReceiveEntriesInstallSelectAndInvalidate) {
  Bench b({{"device_id", OMBEL_DEV_ID_JARNEL_COPPER}});
  TolvaIpSecTables& t = *b.model->ipsec();
  t.SetBusyNs(1000);
  for (std::uint32_t entry = 0; entry < 2; ++entry) {
    b.W(0xB410, 0xA0 + entry);
    b.W(0xB404, 0x50 + entry);
    b.W(0xB408, 0x40000004);
    EXPECT_NE(b.R(0xB408) & 0x80000000u, 0u);
    b.W(0xB408, 0x40000000);  // lost while busy
    b.Wait(1000);
    EXPECT_EQ(b.R(0xB408) & 0x80000000u, 0u);
  }
  EXPECT_EQ(t.lost_writes(), 2u);
  EXPECT_EQ((b.R(0xB408) >> 8) & 0x1FF, 2u);
  // Selecting entry 1 loads its key and salt; a write without bit 30 invalidates it.
  b.W(0xB400, 0x80000001u);
  EXPECT_EQ(b.R(0xB410), 0xA1u);
  EXPECT_EQ(b.R(0xB404), 0x51u);
  EXPECT_EQ(b.R(0xB408) & 0x40000000u, 0x40000000u);
  b.W(0xB408, 0);
  EXPECT_FALSE(t.rx()[1].valid);
  EXPECT_TRUE(t.rx()[0].valid);
  EXPECT_EQ(t.rx()[0].mode_bits, 0x4u);
  // Transmit entries by index.
  b.W(0xB450, 7);
  b.W(0xB464, 0x77);
  b.W(0xB450, 8);
  EXPECT_EQ(b.R(0xB464), 0u);
  b.W(0xB450, 0x107);
  EXPECT_EQ(b.R(0xB464), 0x77u);
  EXPECT_EQ(t.tx(7).key[1], 0x77u);
}

}  // namespace
}  // namespace sim::tolvatest
