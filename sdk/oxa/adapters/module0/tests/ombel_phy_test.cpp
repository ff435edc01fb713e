// PHY access paths, register schemes, identification and link set-up
// against the fake's MDIO and I2C targets.
#include <gtest/gtest.h>

#include <vector>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/ombel_mac.h"
#include "sdk/oxa/adapters/module0/ombel_phy.h"
#include "sdk/oxa/adapters/module0/tests/ombel_test_rig.h"

namespace ombel_test {
namespace {

// Runs PHY access, identification and link functions against a fake that answers MDIO at one PHY
// address. The tests compare three things: values left in the record or registers, the exact
// commands sent through MDIC and I2CCMD, and, for waits, the elapsed time. The fixture installs
// do-nothing acquire and release functions and m88 register access, and tests replace these slots
// where they need another scheme. Tests that count accesses clear the log just before the call,
// since it otherwise also holds the earlier ones. The device is declared ahead of the record that
// is built on it.
class PhyTest : public LoggedTest {
 protected:
  PhyTest() {
    record.hw.mac.type = OMBEL_MAC_KALLUP;
    record.hw.phy.addr = 1;
    record.hw.phy.ops.acquire = &ombel_null_ops_generic;
    record.hw.phy.ops.release = &ombel_null_phy_generic;
    record.hw.phy.ops.read_reg = &ombel_read_phy_reg_m88;
    record.hw.phy.ops.write_reg = &ombel_write_phy_reg_m88;
  }
  FakeDevice device;
  Record record{device};
};

TEST_F(PhyTest, MdicRegisterNumberOutOfRange) {
  // A recognisable value, to show that a refused read does not touch the caller's variable.
  // Register numbers have five bits, so 31 is the last one accepted and 32 the first refused.
  std::uint16_t value = 0x5A5A;
  EXPECT_EQ(ombel_read_phy_reg_mdic(&record.hw, 32, &value), OMBEL_ERR_PHY);
  EXPECT_EQ(value, 0x5A5A);
  EXPECT_TRUE(Logged("ombel_read_phy_reg_mdic: MDI Read offset error - requested 32, returned 0\n"));
  device.phy[31] = 0x1234;
  ASSERT_EQ(ombel_read_phy_reg_mdic(&record.hw, 31, &value), OMBEL_SUCCESS);
  EXPECT_EQ(value, 0x1234);
}

TEST_F(PhyTest, AbsentPhyCostsTheWholePoll) {
  record.hw.phy.addr = 5;
  std::uint16_t value = 0;
  const std::uint64_t start = NowUs();
  EXPECT_EQ(ombel_read_phy_reg_mdic(&record.hw, 2, &value), OMBEL_ERR_PHY);
  // 1920 polls of 50 microseconds, 96000 in all. The comparison is exact, so any added wait or
  // changed poll count on this path breaks it.
  EXPECT_EQ(NowUs() - start, 1920u * 50);
  EXPECT_TRUE(Logged("ombel_read_phy_reg_mdic: MDI Read did not complete\n"));
}

// The module is written a word at a time, so changing one byte means reading the word first:
// 0x12AB with low byte 0x5A becomes 0x125A. The command carries the data in its low half and a
// nine-bit offset from bit 16. Offset 511 is therefore the last that fits, and 512 is refused
// before any register is touched.
TEST_F(PhyTest, ModuleByteWriteKeepsTheOtherByte) {
  device.module_words[0x40] = 0x12AB;
  ASSERT_EQ(ombel_write_sfp_data_byte(&record.hw, 0x40, 0x5A), OMBEL_SUCCESS);
  ASSERT_EQ(device.i2c_writes.size(), 1u);
  EXPECT_EQ(device.i2c_writes[0] & 0xFFFF, 0x125Au);
  EXPECT_EQ((device.i2c_writes[0] >> 16) & 0x1FF, 0x40u);
  std::uint8_t byte = 0;
  device.module_words[511] = 0x0077;
  ASSERT_EQ(ombel_read_sfp_data_byte(&record.hw, 511, &byte), OMBEL_SUCCESS);
  EXPECT_EQ(byte, 0x77);
  device.ClearAccesses();
  EXPECT_EQ(ombel_read_sfp_data_byte(&record.hw, 512, &byte), OMBEL_ERR_PHY);
  EXPECT_TRUE(device.accesses().empty());
}

TEST_F(PhyTest, I2cPhyAddressRange) {
  // The values just outside the accepted range of 1 to 7; neither may produce a command.
  for (std::uint32_t address : {0u, 8u}) {
    record.hw.phy.addr = address;
    device.ClearAccesses();
    EXPECT_EQ(ombel_write_phy_reg_i2c(&record.hw, 4, 0x1234), OMBEL_ERR_CONFIG);
    EXPECT_TRUE(device.WritesTo(kI2ccmd).empty());
  }
  record.hw.phy.addr = 3;
  ASSERT_EQ(ombel_write_phy_reg_i2c(&record.hw, 4, 0x1234), OMBEL_SUCCESS);
  // The register number sits at bit 16 and the PHY address at bit 24. The data bytes are swapped
  // on this path, so 0x1234 goes out as 0x3412.
  EXPECT_EQ(device.i2c_writes.back(), (4u << 16) | (3u << 24) | 0x3412u);
}

TEST_F(PhyTest, IdentifierAndType) {
  device.phy[2] = 0x0141;
  device.phy[3] = 0x0C2A;
  ASSERT_EQ(ombel_get_phy_id(&record.hw), OMBEL_SUCCESS);
  // Register 2 forms the upper half and register 3 the lower. The last four bits, 0xA here, are
  // split off as the revision, leaving 0x0C20 in the lower half.
  EXPECT_EQ(record.hw.phy.id, 0x01410C20u);
  EXPECT_EQ(record.hw.phy.revision, 0xAu);
  EXPECT_EQ(ombel_phy_type_from_id(record.hw.phy.id), ombel_phy_m88);
  struct Case {
    std::uint32_t id;
    OMBEL_PHY_TYPE type;
  };
  const Case cases[] = {{0x01410CA0, ombel_phy_sobrant},         {0x01410CB1, ombel_phy_trunsel},
                        {0x01410C00, ombel_phy_pembrix},         {OMBEL_PANDREL_2_PHY_ID, ombel_phy_pandrel_2},
                        {OMBEL_PANDREL_3_PHY_ID, ombel_phy_pandrel_3}, {OMBEL_ZULMO_PHY_IDS[3], ombel_phy_zulmo},
                        {OMBEL_NIRPO_PHY_IDS[3], ombel_phy_nirpo},   {OMBEL_MOSKEL_PHY_IDS[2], ombel_phy_moskel},
                        {OMBEL_EBBARD_PHY_ID, ombel_phy_ebbard},     {OMBEL_NAMRI_PHY_ID, ombel_phy_namri},
                        {OMBEL_LOTTU_PHY_ID, ombel_phy_lottu},       {OMBEL_SARVID_PHY_ID, ombel_phy_sarvid},
                        {0x01410C21, ombel_phy_unknown},             {0xFFFFFFF0, ombel_phy_unknown}};
  // The lookup wants the ID with its revision already removed: 0x01410C21 differs from the m88 ID
  // only in the last digit and comes back unknown.
  for (const Case& c : cases) EXPECT_EQ(ombel_phy_type_from_id(c.id), c.type) << std::hex << c.id;
  // All ones twice: two rounds, no error.
  device.phy[2] = 0xFFFF;
  device.phy[3] = 0xFFFF;
  device.ClearAccesses();
  ASSERT_EQ(ombel_get_phy_id(&record.hw), OMBEL_SUCCESS);
  EXPECT_EQ(record.hw.phy.id, 0xFFFFFFF0u);
  // Two rounds of two registers, each read costing one MDIC write.
  EXPECT_EQ(device.WritesTo(kMdic).size(), 4u);
}

TEST_F(PhyTest, AdvertisementFromTheAllowedSet) {
  OMBEL_HW& hw = record.hw;
  hw.phy.autoneg_allowed = 0x2F;
  hw.phy.autoneg_advertised = 0;
  hw.fc.current_mode = OMBEL_FC_FULL;
  device.phy[0] = 0x0140;
  device.phy[1] = 0x0004;  // link
  device.phy[4] = 0xFFFF;
  device.phy[9] = 0x0000;
  hw.mac.autoneg_enabled = true;
  hw.mac.ops.config_collision_dist = &ombel_config_collision_dist_generic;
  hw.mac.ops.get_link_up_info = &ombel_get_speed_and_duplex_copper_generic;
  ASSERT_EQ(ombel_copper_link_autoneg(&hw), OMBEL_SUCCESS);
  // An empty advertised set is replaced by the whole allowed set.
  EXPECT_EQ(hw.phy.autoneg_advertised, 0x2F);
  // 0x01E0 for the four 10/100 modes, both pause bits kept, the rest of the
  // register as read.
  EXPECT_EQ(device.phy[4], 0xFFFF);
  device.phy[4] = 0x0000;
  ASSERT_EQ(ombel_phy_setup_autoneg(&hw), OMBEL_SUCCESS);
  EXPECT_EQ(device.phy[4], 0x01E0 | 0x0C00);
  EXPECT_EQ(device.phy[9], 0x0200);
  // Bits 12 and 9 enable and restart autonegotiation.
  EXPECT_EQ(device.phy[0] & 0x1200, 0x1200);
  EXPECT_TRUE(hw.mac.link_check_pending);

  // Transmit pause only; 1000 half alone is denied.
  hw.fc.current_mode = OMBEL_FC_TX_PAUSE;
  hw.phy.autoneg_advertised = 0x10;
  hw.phy.autoneg_allowed = 0x3F;
  device.phy[9] = 0x0200;
  ASSERT_EQ(ombel_phy_setup_autoneg(&hw), OMBEL_SUCCESS);
  // The mask covers the four 10/100 mode bits and both pause bits. Only bit 11 may remain:
  // transmit pause alone, and no 10/100 mode since just 0x10 was asked for.
  EXPECT_EQ(device.phy[4] & 0x0DE0, 0x0800);
  EXPECT_EQ(device.phy[9], 0x0000);
  EXPECT_TRUE(Logged("Advertise 1000mb Half duplex request denied!\n"));

  hw.fc.current_mode = 9;
  device.ClearAccesses();
  EXPECT_EQ(ombel_phy_setup_autoneg(&hw), OMBEL_ERR_CONFIG);
  // MDIC writes that only start a read are allowed here; what must not appear is a command with
  // bit 26 set, which would change a PHY register.
  for (const Access& a : device.accesses()) EXPECT_FALSE(a.write && a.offset == kMdic && (a.value & 0x04000000) != 0);
}

TEST_F(PhyTest, CableLengthFromPandrel2Agc) {
  record.hw.phy.ops.read_reg = &ombel_read_phy_reg_pandrel;
  // The pandrel scheme selects the whole offset as page; the fake keeps one
  // register file, so register 17 answers for all four AGC registers in turn.
  class Agc : public FakeDevice {
   public:
    std::vector<std::uint16_t> readings;
    std::size_t next = 0;

   protected:
    void Write(std::uint32_t offset, std::uint32_t value) override {
      // Bit 27 marks a read command. The next reading has to be in place before the base class
      // carries out the command, otherwise the read would return the previous one.
      if (offset == kMdic && (value & 0x08000000) != 0 && ((value >> 16) & 0x1F) == 17 && next < readings.size()) {
        phy[17] = readings[next++];
      }
      FakeDevice::Write(offset, value);
    }
  } agc;
  Record r(agc);
  // Carries over the slots of the fixture's record, including the pandrel read set above, so only
  // the device behind them differs.
  r.hw.phy = record.hw.phy;
  r.hw.phy.addr = 1;
  // The index occupies the bits from 9 up, so 20 is stored as 0x2800.
  for (std::uint16_t index : {20, 40, 60, 80}) agc.readings.push_back(static_cast<std::uint16_t>(index << 9));
  ASSERT_EQ(ombel_get_cable_length_pandrel_2(&r.hw), OMBEL_SUCCESS);
  EXPECT_EQ(r.hw.phy.min_cable_length, 33);
  EXPECT_EQ(r.hw.phy.max_cable_length, 63);
  // The middle of the range: (33 + 63) / 2 = 48.
  EXPECT_EQ(r.hw.phy.cable_length, 48);
  EXPECT_EQ(agc.phy[31], 0x18B1);  // the last AGC register's page
  // An index of 0 is unusable.
  agc.readings = {20 << 9, 0};
  agc.next = 0;
  r.hw.phy.cable_length = 7;
  EXPECT_EQ(ombel_get_cable_length_pandrel_2(&r.hw), OMBEL_ERR_PHY);
  // The failure comes on the second reading, before a length is stored.
  EXPECT_EQ(r.hw.phy.cable_length, 7);
}

TEST_F(PhyTest, CableLengthOfM88Ranges) {
  device.phy[17] = 0x0180;  // index 3
  ASSERT_EQ(ombel_get_cable_length_m88(&record.hw), OMBEL_SUCCESS);
  EXPECT_EQ(record.hw.phy.min_cable_length, 110);
  EXPECT_EQ(record.hw.phy.max_cable_length, 140);
  EXPECT_EQ(record.hw.phy.cable_length, 125);
  device.phy[17] = 5 << 7;
  ASSERT_EQ(ombel_get_cable_length_m88(&record.hw), OMBEL_SUCCESS);
  EXPECT_EQ(record.hw.phy.cable_length, 197);
  // Index 5 is the last usable one; 6 is reported as a PHY error.
  device.phy[17] = 6 << 7;
  EXPECT_EQ(ombel_get_cable_length_m88(&record.hw), OMBEL_ERR_PHY);
}

TEST_F(PhyTest, HardwareResetHoldsTheResetLine) {
  record.hw.phy.reset_delay_us = 10000;
  record.hw.phy.ops.check_reset_block = &ombel_check_reset_block_generic;
  record.hw.phy.ops.get_cfg_done = &ombel_get_cfg_done_generic;
  device.regs[kCtrl] = 0x40;
  const std::uint64_t start = NowUs();
  ASSERT_EQ(ombel_phy_hw_reset_generic(&record.hw), OMBEL_SUCCESS);
  EXPECT_EQ(device.WritesTo(kCtrl), (std::vector<std::uint32_t>{0x80000040, 0x40}));
  // The configured hold of 10000 plus fixed waits of 150 and 10000, 20150 microseconds in all.
  EXPECT_EQ(NowUs() - start, 10000u + 150 + 10000);
  // Blocked: nothing happens.
  device.regs[0x5820] = 0x40000;
  device.ClearAccesses();
  EXPECT_EQ(ombel_phy_hw_reset_generic(&record.hw), OMBEL_SUCCESS);
  EXPECT_TRUE(device.WritesTo(kCtrl).empty());
}

TEST_F(PhyTest, DownshiftAndPolarity) {
  record.hw.phy.type = ombel_phy_m88;
  // Bit 5 reports the downshift and bit 1 the reversed polarity.
  device.phy[17] = 0x0022;
  ASSERT_EQ(ombel_check_downshift_generic(&record.hw), OMBEL_SUCCESS);
  EXPECT_TRUE(record.hw.phy.downshifted);
  ASSERT_EQ(ombel_check_polarity_m88(&record.hw), OMBEL_SUCCESS);
  EXPECT_EQ(record.hw.phy.polarity, 1u);
  record.hw.phy.type = ombel_phy_lottu;
  ASSERT_EQ(ombel_check_downshift_generic(&record.hw), OMBEL_SUCCESS);
  // Register 17 is unchanged, but for lottu it is not the source of this flag, and the earlier
  // true must be overwritten.
  EXPECT_FALSE(record.hw.phy.downshifted);
}

// The MDIC commands of one access: (PHY address, register, write?, data).
struct Mdio {
  std::uint32_t address, reg;
  bool write;
  std::uint16_t data;
  bool operator==(const Mdio&) const = default;
};

// Unlike a filter for writes, this keeps reads too, in the order issued, so a test can pin a whole
// sequence. Address and register are five-bit fields at bits 21 and 16. A read's data is recorded
// as 0, which keeps the expected lists simple.
std::vector<Mdio> MdioOf(const FakeDevice& device) {
  std::vector<Mdio> out;
  for (const Access& a : device.accesses()) {
    if (!a.write || a.offset != kMdic) continue;
    const bool write = (a.value & 0x04000000) != 0;
    out.push_back({(a.value >> 21) & 0x1F, (a.value >> 16) & 0x1F, write,
                   static_cast<std::uint16_t>(write ? a.value : 0)});
  }
  return out;
}

TEST_F(PhyTest, PagedSchemes) {
  std::uint16_t value = 0;
  // pandrel: the whole offset to register 31, then the register.
  device.ClearAccesses();
  ASSERT_EQ(ombel_read_phy_reg_pandrel(&record.hw, 0x11B1, &value), OMBEL_SUCCESS);
  // The low five bits of 0x11B1 are 0x11, hence register 17.
  EXPECT_EQ(MdioOf(device), (std::vector<Mdio>{{1, 31, true, 0x11B1}, {1, 17, false, 0}}));
  // trunsel: offset 25 of page 0 at address 1 (page through register 31),
  // offset 26 at address 2 (page through register 22).
  device.phy_address = 1;
  device.ClearAccesses();
  ASSERT_EQ(ombel_read_phy_reg_trunsel(&record.hw, 25, &value), OMBEL_SUCCESS);
  EXPECT_EQ(MdioOf(device), (std::vector<Mdio>{{1, 31, true, 0}, {1, 25, false, 0}}));
  // The scheme picks address 2 by itself while hw.phy.addr stays 1. The fake has to answer there
  // or the read would fail.
  device.phy_address = 2;
  device.ClearAccesses();
  ASSERT_EQ(ombel_read_phy_reg_trunsel(&record.hw, (3u << 5) | 26, &value), OMBEL_SUCCESS);
  EXPECT_EQ(MdioOf(device), (std::vector<Mdio>{{2, 22, true, 3}, {2, 26, false, 0}}));
  // pilcho page 768 register 20: page 0 selected at address 1.
  device.phy_address = 1;
  device.ClearAccesses();
  ASSERT_EQ(ombel_read_phy_reg_pilcho(&record.hw, (768u << 5) | 20, &value), OMBEL_SUCCESS);
  EXPECT_EQ(MdioOf(device), (std::vector<Mdio>{{1, 31, true, 0}, {1, 20, false, 0}}));
  // The address used for the access must not be left behind in the record.
  EXPECT_EQ(record.hw.phy.addr, 1u);
  // pilcho page 5: the debug port pair at address 2.
  device.phy_address = 2;
  record.hw.phy.type = ombel_phy_nirpo;
  device.ClearAccesses();
  ASSERT_EQ(ombel_read_phy_reg_pilcho(&record.hw, (5u << 5) | 0x13, &value), OMBEL_SUCCESS);
  // The offset is 0xB3, of which six bits go to the address port: 0x33 to register 29, then the
  // data is read from register 30.
  EXPECT_EQ(MdioOf(device), (std::vector<Mdio>{{2, 29, true, 0xB3 & 0x3F}, {2, 30, false, 0}}));
}

TEST_F(PhyTest, MmdThroughRegisters13And14) {
  record.hw.phy.ops.read_reg = &ombel_read_phy_reg_sarvid;
  record.hw.phy.ops.write_reg = &ombel_write_phy_reg_sarvid;
  std::uint16_t value = 0;
  device.ClearAccesses();
  // The fake has no MMD behind the two registers: only the sequence counts.
  ASSERT_EQ(ombel_read_phy_reg_sarvid(&record.hw, 0x00070020, &value), OMBEL_SUCCESS);
  // The upper half of the offset is the MMD device, 7, and the lower half its register, 0x20.
  // Register 13 first selects the device for an address, then with 0x4000 added for data, and is
  // set back to 0 at the end.
  EXPECT_EQ(MdioOf(device), (std::vector<Mdio>{{1, 13, true, 7}, {1, 14, true, 0x20}, {1, 13, true, 0x4007},
                                               {1, 14, false, 0}, {1, 13, true, 0}}));
}

// With an empty acquire slot the read returns success without any access and leaves the value
// alone. The locked variant expects the caller to hold the lock and goes straight to the hardware:
// register 3 at bit 16 plus bit 21 make 0x00230000.
TEST_F(PhyTest, FuskoWithoutAcquireSlotDoesNothing) {
  record.hw.phy.ops.acquire = nullptr;
  std::uint16_t value = 0x1111;
  device.ClearAccesses();
  EXPECT_EQ(ombel_read_fusko_reg(&record.hw, 3, &value), OMBEL_SUCCESS);
  EXPECT_EQ(value, 0x1111);
  EXPECT_TRUE(device.accesses().empty());
  device.regs[0x34] = 0xBEEF;
  EXPECT_EQ(ombel_read_fusko_reg_locked(&record.hw, 3, &value), OMBEL_SUCCESS);
  EXPECT_EQ(device.WritesTo(0x34), std::vector<std::uint32_t>{0x00230000});
}

// Mode 0x8 is 100 Mb/s full duplex. PHY register 0 must end with bits 13 and 8 set and
// autonegotiation (bit 12) and bit 6 clear. CTRL gains bits 0, 8, 11 and 12 and loses bits 5 and
// 9. Flow control drops to none, and the MDI bits 5-6 of register 16 are cleared.
TEST_F(PhyTest, ForcedHundredFullOnM88) {
  OMBEL_HW& hw = record.hw;
  hw.phy.type = ombel_phy_m88;
  hw.phy.id = 0x01410C20;
  hw.mac.forced_link_mode = 0x8;
  hw.fc.current_mode = OMBEL_FC_FULL;
  device.phy[16] = 0x0068;
  device.phy[0] = 0x1040;
  device.regs[kCtrl] = 0x0220;
  ASSERT_EQ(ombel_phy_force_speed_duplex_m88(&hw), OMBEL_SUCCESS);
  EXPECT_EQ(device.phy[16] & 0x0060, 0x0800 & 0x0060);
  EXPECT_EQ(device.phy[0] & 0x3140, 0x2100);
  EXPECT_EQ(device.regs[kCtrl] & 0x1B21, 0x1901u);
  EXPECT_EQ(hw.fc.current_mode, static_cast<std::uint32_t>(OMBEL_FC_NONE));
}

}  // namespace
}  // namespace ombel_test
