// The module-4 PHY on a simulated board: identification from EEPROM section
// 2, the clause-22 and clause-45 frames, the firmware start and heartbeat of
// a 10G PHY, the resets by type and the 1G set-up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/oxa/adapters/module4/dunmo_i.h"
#include "sdk/oxa/adapters/module4/tests/dunmo_module_rig.h"
#include "sim/clock.h"

namespace {

using dunmo_test::BoardRig;
using sim::DunmoPhyAccess;

// Keeps the writes in their order and drops the reads, so polling loops do not affect the
// comparison with an expected sequence.
std::vector<DunmoPhyAccess> DunmoPhyWrites(sim::DunmoModel& model) {
  std::vector<DunmoPhyAccess> writes;
  for (const DunmoPhyAccess& a : model.phy_accesses())
    if (a.write) writes.push_back(a);
  return writes;
}

// Builds an expected write; the leading true is the write flag that DunmoPhyWrites filters on.
DunmoPhyAccess DunmoW(std::uint32_t address, std::uint32_t mmd, std::uint32_t reg, std::uint16_t value) {
  return {true, address, mmd, reg, value};
}

TEST(DunmoPhy, TypeAndAddressComeFromTheEepromByPort) {
  struct Case {
    int type;
    std::uint32_t stored;
    bool ten_gig;
    bool clause22;
  };
  // The stored type equals the EEPROM byte except in the last row, where 0x0C is stored as 10.
  // Types 1 and 3 are neither ten-gigabit nor clause 22.
  const Case cases[] = {{1, 1, false, false}, {2, 2, false, true},  {3, 3, false, false}, {4, 4, true, false},
                        {5, 5, false, true},  {8, 8, true, false},  {9, 9, true, false},  {0x0C, 10, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // Both ports share a type but have different addresses, 3 and 5, so a mix-up of the ports
    // shows in the address.
    BoardRig rig({{"phy_types", {c.type, c.type}}, {"phy_addresses", {3, 5}}});
    for (int port = 0; port < 2; ++port) {
      ASSERT_EQ(rig.Open(port), 0u);
      const DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(rig.handle(port));
      EXPECT_EQ(dunmo->PhyType, c.stored);
      EXPECT_EQ(dunmo->PhyAddress, port == 0 ? 3u : 5u);
      EXPECT_EQ(dunmo->Is10GbPhy != 0, c.ten_gig);
      EXPECT_EQ(dunmo->UseClause22 != 0, c.clause22);
      EXPECT_EQ(OxaGetPhyAddress(rig.handle(port)), port == 0 ? 3 : 5);
      // The default link settings advertise the capabilities of the type.
      const bool capable = c.stored == 1 || (c.stored >= 4 && c.stored <= 9);
      EXPECT_EQ(rig.record(port)->CachedLinkSettings.AdvertisedSpeedDuplex, capable ? 0x80u : 0u);
    }
    // The factory image with these bytes still carries a good checksum.
    EXPECT_EQ(_OxaDunmoVerifyEepromChecksum(rig.handle(0)), 0u);
  }
}

TEST(DunmoPhy, APortRelativeDeviceNumberAddsThePortToThePhyAddress) {
  BoardRig rig({{"phy_addresses", {1, 0}}});
  ASSERT_EQ(rig.Open(1), 0u);
  rig.model(0).ClearPhyAccesses();
  std::uint16_t value = 0;
  // Device 35 is 32 + 3: the 32 asks for the port-relative form and 3 is the device that goes into
  // the frame. Port 1's PHY address is 0, so the frame goes to address 1; the plain device 3 on
  // the next line goes to address 0.
  ASSERT_EQ(_OxaDunmoReadPhyRegisterClause45(rig.handle(1), 35, 0xD7FD, &value), 0u);
  ASSERT_EQ(_OxaDunmoReadPhyRegisterClause45(rig.handle(1), 3, 0xD7FD, &value), 0u);
  const std::vector<DunmoPhyAccess> expected = {{false, 1, 3, 0xD7FD, 0}, {false, 0, 3, 0xD7FD, 0}};
  EXPECT_EQ(rig.model(1).phy_accesses(), expected);
}

TEST(DunmoPhy, AResetWithoutHeartbeatStartsTheFirmwareThenKicksItReady) {
  for (int port = 0; port < 2; ++port) {
    SCOPED_TRACE(port);
    BoardRig rig({{"phy_types", {4, 4}}, {"phy_addresses", {3, 5}}});
    ASSERT_EQ(rig.Open(port), 0u);
    rig.model(port).ClearPhyAccesses();
    rig.ClearLog();
    const std::uint64_t before = sim::now_ns();
    (void)OxaResetAdapter(rig.handle(port));
    // The firmware start contains waits, measured here on the simulator's clock: at least 690 ms
    // must pass between the two readings.
    EXPECT_GE(sim::now_ns() - before, 690'000'000u);
    const std::uint32_t a = port == 0 ? 3 : 5;
    // Port-relative devices OR the port into the address: 3 | 0 and 5 | 1.
    const std::vector<DunmoPhyAccess> expected = {
        DunmoW(a, 1, 0x0000, 0x8000), DunmoW(a, 1, 0xC300, 0),      DunmoW(a, 1, 0xC316, 10),
        DunmoW(a, 1, 0xC318, 0x52),   DunmoW(a, 1, 0xC302, 0xC),    DunmoW(a, 1, 0xC319, 0x8),
        DunmoW(a, 3, 0x0027, 0x1),    DunmoW(a, 1, 0xC31A, 0x98),   DunmoW(a, 3, 0x0026, 0x0E00),
        DunmoW(a, 1, 0xD006, 7),      DunmoW(a, 1, 0xD007, 10),     DunmoW(a, 1, 0xD008, 9),
        DunmoW(a, 3, 0x0028, 0xA528), DunmoW(a, 1, 0xC300, 2),      DunmoW(a, 3, 0xE854, 0xC0),
        DunmoW(a, 3, 0xE854, 0x40),   DunmoW(a, 1, 0xD003, 0),      DunmoW(a, 1, 0xF00D, 0xFE),
        DunmoW(a, 1, 0xF00E, 0x32),   DunmoW(a, 1, 0xF00F, 2),      DunmoW(a, 1, 0xC314, 0x63)};
    // The first sixteen writes start the firmware and kick it ready. The last five, from 0xD003 to
    // 0xC314, are the set-up that follows, and they appear alone when the firmware already runs.
    EXPECT_EQ(DunmoPhyWrites(rig.model(port)), expected);
    EXPECT_TRUE(rig.model(port).Phy(a)->firmware_running());
    std::uint16_t ready = 0;
    // The same register the reset polls for readiness; by now it must hold 0x70.
    ASSERT_EQ(OxaReadPhyRegister16Ex(rig.handle(port), 3, 0xD7FD, &ready), 0u);
    EXPECT_EQ(ready, 0x70u);
    EXPECT_NE(rig.Log().find("HeartBeat found"), std::string::npos);
  }
}

TEST(DunmoPhy, ARunningFirmwareIsNotStartedAgain) {
  BoardRig rig({{"phy_types", {8, 8}}, {"phy_firmware_running", true}});
  ASSERT_EQ(rig.Open(0), 0u);
  rig.model(0).ClearPhyAccesses();
  (void)OxaResetAdapter(rig.handle(0));
  // Only the five set-up writes remain. None of the start sequence, such as the writes to 0xC300,
  // may appear. The address is 0 because the rig was given no PHY addresses.
  const std::vector<DunmoPhyAccess> expected = {DunmoW(0, 1, 0xD003, 0), DunmoW(0, 1, 0xF00D, 0xFE),
                                                DunmoW(0, 1, 0xF00E, 0x32), DunmoW(0, 1, 0xF00F, 2),
                                                DunmoW(0, 1, 0xC314, 0x63)};
  EXPECT_EQ(DunmoPhyWrites(rig.model(0)), expected);
}

TEST(DunmoPhy, TypeNineRunsItsOwnSequenceAndFindsTheHeartbeat) {
  BoardRig rig({{"phy_types", {9, 9}}});
  ASSERT_EQ(rig.Open(0), 0u);
  rig.model(0).ClearPhyAccesses();
  rig.ClearLog();
  (void)OxaResetAdapter(rig.handle(0));
  const std::vector<DunmoPhyAccess> writes = DunmoPhyWrites(rig.model(0));
  // The count is fixed first, which also keeps the indexes below in range. Index 18 is the last
  // write and goes to 0xD008, so this type does not finish with the set-up write to 0xC314 that
  // types 4 and 8 end on.
  ASSERT_EQ(writes.size(), 19u);
  EXPECT_EQ(writes[6], DunmoW(0, 3, 0x0026, 0x0E00));
  EXPECT_EQ(writes[15], DunmoW(0, 1, 0xC300, 2));
  EXPECT_EQ(writes[18], DunmoW(0, 1, 0xD008, 4));
  EXPECT_NE(rig.Log().find("HeartBeat found"), std::string::npos);
}

TEST(DunmoPhy, ASilentPhyFailsItsFramesAndItsFirmwareStart) {
  BoardRig rig({{"phy_silent", true}});
  // The open still succeeds with a PHY that does not answer; the failure shows only once a frame
  // is sent.
  ASSERT_EQ(rig.Open(0), 0u);
  std::uint16_t value = 0;
  rig.ClearLog();
  // A single frame reports 0xC86A0004, while the PHY reset below turns its failure into the
  // general 0xC86A2002.
  EXPECT_EQ(OxaReadPhyRegister16Ex(rig.handle(0), 1, 2, &value), 0xC86A0004u);
  EXPECT_NE(rig.Log().find("PHY Not Responding, interrupt Status = 0x0."), std::string::npos);
  EXPECT_EQ(_OxaDunmoResetPhy(rig.handle(0)), 0xC86A2002u);
}

TEST(DunmoPhy, AFirmwareNeverReadyFailsTheResetAfterSixHundredPolls) {
  BoardRig rig({{"phy_never_ready", true}});
  ASSERT_EQ(rig.Open(0), 0u);
  rig.model(0).ClearPhyAccesses();
  // Called directly rather than through OxaResetAdapter, so the access list holds this PHY reset
  // alone and its status can be checked.
  EXPECT_EQ(_OxaDunmoResetPhy(rig.handle(0)), 0xC86A2002u);
  std::size_t polls = 0;
  // Each comparison adds 0 or 1, so this counts the reads of device 3, register 0xD7FD, and
  // ignores writes and other registers.
  for (const DunmoPhyAccess& a : rig.model(0).phy_accesses()) polls += !a.write && a.mmd == 3 && a.reg == 0xD7FD;
  EXPECT_EQ(polls, 600u);
  // No set-up writes after a PHY that never got ready.
  EXPECT_NE(DunmoPhyWrites(rig.model(0)).back(), DunmoW(0, 1, 0xC314, 0x63));
}

TEST(DunmoPhy, TheIdOfATenGigPhyIsReadOnce) {
  BoardRig rig;
  ASSERT_EQ(rig.Open(0), 0u);
  std::uint32_t id = 0;
  ASSERT_EQ(OxaGetPhyId(rig.handle(0), &id), 0u);
  EXPECT_EQ(id, 0x0043A400u);
  // The revision is kept in the adapter record, apart from the id returned above, whose low four
  // bits are zero.
  EXPECT_EQ(_OxaDunmoAdapter(rig.handle(0))->PhyRevision, 1u);
  // Cleared between the two calls, so the empty list below proves that the second id came from
  // memory and not from the PHY.
  rig.model(0).ClearPhyAccesses();
  ASSERT_EQ(OxaGetPhyId(rig.handle(0), &id), 0u);
  EXPECT_TRUE(rig.model(0).phy_accesses().empty());
  EXPECT_EQ(_OxaDunmoGetPhyId(rig.handle(0), nullptr), 1u);
}

TEST(DunmoPhy, AOneGigPhyIsSetUpAtOpenAndTakesNoDevice) {
  BoardRig rig({{"phy_types", {2, 2}}, {"phy_addresses", {4, 6}}});
  ASSERT_EQ(rig.Open(1), 0u);
  OXA_ADAPTER_HANDLE h = rig.handle(1);
  // Port 1 uses the second address, 6. The pointer is checked before the registers are read
  // through it.
  sim::DunmoPhy* phy = rig.model(1).Phy(6);
  ASSERT_NE(phy, nullptr);
  EXPECT_EQ(phy->Read22(25), 0xFFEEu);
  // The mask leaves 0x0001 of 0x01E1, and with 0xC000 added the register reads 0xC001. In the same
  // way register 9 becomes 0x0E08, while register 0 comes out as 0x1140, the value it began with.
  EXPECT_EQ(phy->Read22(4), (0x01E1 & 0x3C1F) | 0xC000);
  EXPECT_EQ(phy->Read22(9), 0x0F08 & 0xFEFF);
  EXPECT_EQ(phy->Read22(0), (0x1140 & 0xBFFF) | 0x1140);
  EXPECT_EQ(phy->Read22(23), 0xB000u);
  // Port 1's MAC configuration: bits 4-2 hold 001.
  EXPECT_EQ(rig.model(1).Indirect(0x2204) & 0x1C, 0x4u);
  std::uint16_t by_device = 0;
  std::uint16_t plain = 0;
  // A device number of 7 is accepted but makes no difference: the result equals that of the plain
  // read, since a clause-22 frame has no device field.
  ASSERT_EQ(OxaReadPhyRegister16Ex(h, 7, 2, &by_device), 0u);
  ASSERT_EQ(OxaReadPhyRegister16(h, 2, &plain), 0u);
  EXPECT_EQ(by_device, 0x0141u);
  EXPECT_EQ(plain, 0x0141u);
  // The list stays empty although registers were just read, so these reads did not go out as
  // recorded PHY frames.
  EXPECT_TRUE(rig.model(1).phy_accesses().empty());
}

TEST(DunmoPhy, TenGigTypesSetTheFirstPortsMacConfiguration) {
  BoardRig rig({{"phy_types", {6, 6}}});
  ASSERT_EQ(rig.Open(1), 0u);
  // Port 1 is the one opened, yet 0x15 lands in 0x2004 and port 1's own 0x2204 stays 0. A
  // one-gigabit type sets 0x2204 instead.
  EXPECT_EQ(rig.model(1).Indirect(0x2004), 0x15u);
  EXPECT_EQ(rig.model(1).Indirect(0x2204), 0u);
  // A second board is needed because the PHY type is part of the model description given at
  // construction. With type 10 the open leaves 0x2004 at 0.
  BoardRig other({{"phy_types", {10, 10}}});
  ASSERT_EQ(other.Open(1), 0u);
  EXPECT_EQ(other.model(1).Indirect(0x2004), 0u);
}

}  // namespace
