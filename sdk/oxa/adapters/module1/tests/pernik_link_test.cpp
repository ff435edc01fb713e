// The MII PHY and the link operations: link reset with and without loopback,
// forced speed, flow-control bits of the configure map, the fibre board, the
// MDI/MDI-X set-up by revision, the LED and a PHY that never answers.
#include <gtest/gtest.h>

#include "sdk/oxa/adapters/module1/pernik_i.h"
#include "sdk/oxa/adapters/module1/tests/pernik_module_rig.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"

namespace pernik_test {
namespace {

// Starts from the library's defaults and sets just the fields these tests vary. The advertised
// mask of 15 offers four speeds, among them 4 for 100 half and 8 for 100 full. Tests pass 0xFFFF
// for a field they leave unspecified.
VOSK_LINK_SETTINGS PernikLinkSettings(std::uint32_t autoneg, std::uint32_t forced, std::uint32_t flow,
                                      std::uint32_t loopback) {
  VOSK_LINK_SETTINGS s = OXA_DEFAULT_LINK_SETTINGS;
  s.AutoNegotiation = autoneg;
  s.AdvertisedSpeedDuplex = 15;
  s.ForcedSpeedDuplex = forced;
  s.FlowControl = flow;
  s.LoopbackMode = loopback;
  return s;
}

// Reads one byte of the library's copy of the configure map. The status is dropped, but the zeroed
// buffer keeps the result defined if the call writes nothing. The index must stay below 32.
std::uint8_t PernikLinkMapByte(ModuleRig& rig, std::uint32_t index) {
  std::uint8_t map[32] = {};
  std::uint32_t length = 32;
  (void)OxaGetConfigurationByteMap(rig.handle(), map, &length);
  return map[index];
}

TEST(PernikLink, RemovingTheLoopbackLeavesTheCallersRecordUnspecifiedAndSetsUpTheLink) {
  ModuleRig rig;
  ASSERT_EQ(rig.Open(kOpenAll), OXA_SUCCESS);
  // The last argument, 0, asks for loopback to be removed; it differs from 0xFFFF, which leaves
  // the mode unspecified.
  VOSK_LINK_SETTINGS s = PernikLinkSettings(1, 0xFFFF, 0, 0);
  OXA_LINK_STATE state{};
  state.Size = sizeof state;
  EXPECT_EQ(OxaResetLink(rig.handle(), &s, &state), OXA_SUCCESS);
  // The reset writes to the caller's settings. Whoever reuses the record for another reset has to
  // set the loopback mode again.
  EXPECT_EQ(s.LoopbackMode, 0xFFFFu);
  EXPECT_EQ(state.LinkEstablished, 1);
  EXPECT_EQ(state.LinkSpeedDuplex, 8u);
  // Auto-negotiation was enabled and restarted on the PHY.
  EXPECT_NE(rig.model().phy_register(0) & 0x1000, 0);
  // These four bits of the advertisement register are 10 half, 10 full, 100 half and 100 full,
  // matching the advertised mask of 15.
  EXPECT_EQ(rig.model().phy_register(4) & 0x01E0, 0x01E0);
}

TEST(PernikLink, AMacLoopbackReportsNoLinkStateWithItsMode) {
  ModuleRig rig;
  ASSERT_EQ(rig.Open(kOpenAll), OXA_SUCCESS);
  VOSK_LINK_SETTINGS s = PernikLinkSettings(1, 0xFFFF, 0, 1);
  ASSERT_EQ(OxaResetLink(rig.handle(), &s, nullptr), OXA_SUCCESS);
  OXA_LINK_STATE state{};
  state.Size = sizeof state;
  // A loopback is not a link, so the query returns the no-link status. The record is filled in all
  // the same, and its mode is what tells a loopback from a missing partner.
  EXPECT_EQ(OxaGetLinkState(rig.handle(), &state), 0xC86A2008u);
  EXPECT_EQ(state.LoopbackMode, 1u);
  // The loopback must also reach the device: of bits 6 and 7 in byte 10 of the map it received,
  // bit 6 alone is set.
  EXPECT_EQ(rig.model().configure_map()[10] & 0xC0, 0x40);
}

TEST(PernikLink, AForcedSpeedIsReportedAndReplacesTheAdvertisedOne) {
  ModuleRig rig;
  ASSERT_EQ(rig.Open(kOpenAll), OXA_SUCCESS);
  VOSK_LINK_SETTINGS s = PernikLinkSettings(0, 4, 0, 0xFFFF);
  ASSERT_EQ(OxaResetLink(rig.handle(), &s, nullptr), OXA_SUCCESS);
  // 100 half: speed bit set, duplex bit clear, auto-negotiation off.
  EXPECT_EQ(rig.model().phy_register(0) & 0x3100, 0x2000);
  OXA_LINK_STATE state{};
  state.Size = sizeof state;
  ASSERT_EQ(OxaGetLinkState(rig.handle(), &state), OXA_SUCCESS);
  EXPECT_EQ(state.LinkSpeedDuplex, 4u);
  VOSK_LINK_SETTINGS stored{};
  ASSERT_EQ(OxaGetLinkSettings(rig.handle(), &stored), OXA_SUCCESS);
  // The settings asked to advertise 15 but forced 4, and the stored advertisement becomes 4.
  // Reading the settings back therefore does not return what was passed in.
  EXPECT_EQ(stored.AdvertisedSpeedDuplex, 4u);
}

struct PernikFlowCase {
  std::uint32_t flow;
  std::uint8_t byte19;  // bits 2-4 after the reset (default byte 19 is 0x80)
};

class PernikFlowControl : public ::testing::TestWithParam<PernikFlowCase> {};

// Checks one flow-control value in three places: the library's map, the map the device received
// and the PHY's advertisement. The start comes first so that the reset works on a running adapter.
TEST_P(PernikFlowControl, FlowControlSetsItsConfigureBits) {
  const PernikFlowCase& c = GetParam();
  ModuleRig rig;
  ASSERT_EQ(rig.Open(kOpenAll), OXA_SUCCESS);
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
  // The flow control is advertised from the stored settings.
  VOSK_LINK_SETTINGS s = PernikLinkSettings(1, 0xFFFF, c.flow, 0xFFFF);
  ASSERT_EQ(OxaResetLink(rig.handle(), &s, nullptr), OXA_SUCCESS);
  EXPECT_EQ(PernikLinkMapByte(rig, 19) & 0x1C, c.byte19);
  // The two maps have to agree. A change made to the library's copy but not sent to the device
  // would pass the line above and fail here.
  EXPECT_EQ(rig.model().configure_map()[19] & 0x1C, c.byte19);
  // Bit 10 of the advertisement register is the pause bit. It goes on for each nonzero value
  // tested, even for 2 and 5, whose configure bits are 0.
  EXPECT_EQ((rig.model().phy_register(4) & 0x0400) != 0, c.flow != 0);
}

// The bits are not a copy of the value: 0 gives bit 2, 1 gives bits 2 and 3, 3 gives bits 3 and 4,
// while 2 and 5 clear the three of them.
INSTANTIATE_TEST_SUITE_P(Values, PernikFlowControl,
                         ::testing::Values(PernikFlowCase{0, 0x04}, PernikFlowCase{1, 0x0C}, PernikFlowCase{2, 0x00},
                                           PernikFlowCase{3, 0x18}, PernikFlowCase{5, 0x00}));

TEST(PernikLink, WithoutAPartnerTheResetReportsNoLink) {
  ModuleRig rig({{"phy", {{"link", false}}}});
  ASSERT_EQ(rig.Open(kOpenAll), OXA_SUCCESS);
  VOSK_LINK_SETTINGS s = PernikLinkSettings(1, 0xFFFF, 0, 0xFFFF);
  OXA_LINK_STATE state{};
  state.Size = sizeof state;
  EXPECT_EQ(OxaResetLink(rig.handle(), &s, &state), 0xC86A2008u);
  EXPECT_EQ(state.LinkEstablished, 0);
}

TEST(PernikLink, TheFibreBoardUsesPhyZero) {
  // The board is recognised by its subsystem vendor and subsystem id together, so both are set.
  ModuleRig rig({{"subsystem_vendor_id", PERNIK_FIBER_SUBSYSTEM_VENDOR_ID}, {"subsystem_id", PERNIK_FIBER_SUBSYSTEM_ID}});
  ASSERT_EQ(rig.Open(kOpenAll), OXA_SUCCESS);
  EXPECT_EQ(OxaGetPhyAddress(rig.handle()), 0);
  std::uint32_t capabilities = 0;
  ASSERT_EQ(OxaGetLinkCapabilities(rig.handle(), &capabilities), OXA_SUCCESS);
  // Fibre offers 100 full alone, the value 8, where the copper tests advertise 15.
  EXPECT_EQ(capabilities, 8u);
  EXPECT_EQ(OxaGetMediaType(rig.handle()), 1u);
  std::uint32_t id = 0;
  ASSERT_EQ(OxaGetPhyId(rig.handle(), &id), OXA_SUCCESS);
  EXPECT_EQ(id, PERNIK_PHY_ID_THIRD);
  OXA_LINK_STATE state{};
  state.Size = sizeof state;
  // Null settings are accepted; the reset then works without a caller's record and still fills in
  // the link state.
  EXPECT_EQ(OxaResetLink(rig.handle(), nullptr, &state), OXA_SUCCESS);
  EXPECT_EQ(state.MediaType, 1u);
  // The fibre set-up forces 100 full.
  EXPECT_EQ(rig.model().phy_register(19) & 0xC0, 0x80);
}

// Bit 7 of EEPROM word 3 is the source and bit 7 of PHY register 28 the destination; the last
// field is the expected masked value.
struct PernikMdiCase {
  std::uint8_t revision;
  const char* word3;
  std::uint16_t reg28_bit7;
};

class PernikMdiMode : public ::testing::TestWithParam<PernikMdiCase> {};

TEST_P(PernikMdiMode, TheHardwareResetCopiesEepromWordThreeFromRevisionFifteen) {
  const PernikMdiCase& c = GetParam();
  ModuleRig rig({{"revision", c.revision}, {"eeprom", {{"contents", {{"3", c.word3}}}}}});
  ASSERT_EQ(rig.Open(kOpenAll), OXA_SUCCESS);
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
  EXPECT_EQ(rig.model().phy_register(28) & 0x80, c.reg28_bit7);
}

// Revision 14 ignores the EEPROM bit. Revision 15 follows it both ways, so the zero case shows
// that the bit is copied and not simply set.
INSTANTIATE_TEST_SUITE_P(Revisions, PernikMdiMode,
                         ::testing::Values(PernikMdiCase{14, "0x0080", 0}, PernikMdiCase{15, "0x0080", 0x80},
                                           PernikMdiCase{15, "0x0000", 0}));

struct PernikLedCase {
  std::uint32_t phy_id;
  std::uint8_t revision;
  std::uint32_t reg;
  std::uint16_t on;
  std::uint16_t off;
};

class PernikLed : public ::testing::TestWithParam<PernikLedCase> {};

TEST_P(PernikLed, TheLedRegisterDependsOnThePhyAndTheMacType) {
  const PernikLedCase& c = GetParam();
  ModuleRig rig({{"revision", c.revision}, {"phy", {{"id", c.phy_id}}}});
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  ASSERT_EQ(OxaSetAdapterLed(rig.handle(), TRUE), OXA_SUCCESS);
  EXPECT_EQ(rig.model().phy_register(c.reg), c.on);
  ASSERT_EQ(OxaSetAdapterLed(rig.handle(), FALSE), OXA_SUCCESS);
  EXPECT_EQ(rig.model().phy_register(c.reg), c.off);
}

// The PHY picks the register, 25 or 27, and the revision picks the off value of the third PHY: 7
// at revision 5 but 5 at revisions 8 and 9. Its on value is 4 throughout.
INSTANTIATE_TEST_SUITE_P(Phys, PernikLed,
                         ::testing::Values(PernikLedCase{PERNIK_PHY_ID_TYPE_B_FIRST, 9, 25, 0x55, 0},
                                           PernikLedCase{PERNIK_PHY_ID_THIRD, 5, 27, 4, 7},
                                           PernikLedCase{PERNIK_PHY_ID_THIRD, 8, 27, 4, 5},
                                           PernikLedCase{PERNIK_PHY_ID_THIRD, 9, 27, 4, 5}));

// A read from a PHY that doesn't answer still returns success, so callers can't detect the timeout
// from the status. The count spans the log since the rig was built, so the open must not have
// logged a timeout itself.
TEST(PernikPhy, ASilentPhyIsLoggedNotReported) {
  ModuleRig rig({{"phy", {{"silent", true}}}});
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  std::uint16_t value = 0;
  EXPECT_EQ(OxaReadPhyRegister16(rig.handle(), 2, &value), OXA_SUCCESS);
  EXPECT_EQ(pernik_test::Count(rig.Log(), "_OxaPernikMdioCtrl: PHY operation timed out!!!\n"), 1u);
}

// Asking about a change also consumes it. The first call shows a quiet start, the second sees the
// dropped link and the third finds nothing new, although the link is still down.
TEST(PernikPhy, ALinkChangeIsSeenOnceInTheEventRegister) {
  ModuleRig rig;
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  EXPECT_FALSE(OxaIsLinkStatusChanged(rig.handle()));
  // Isolating the PHY drops the link.
  ASSERT_EQ(OxaWritePhyRegister16(rig.handle(), 0, 0x0400), OXA_SUCCESS);
  EXPECT_TRUE(OxaIsLinkStatusChanged(rig.handle()));
  EXPECT_FALSE(OxaIsLinkStatusChanged(rig.handle()));
}

}  // namespace
}  // namespace pernik_test
