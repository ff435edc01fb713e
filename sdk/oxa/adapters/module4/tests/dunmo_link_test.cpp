// The module-4 link on a simulated board: capabilities and settings, the
// link state from the SerDes or from a 10G PHY with its speed codes, and
// link-change detection per port.
#include <gtest/gtest.h>

#include "sdk/oxa/adapters/module4/dunmo_i.h"
#include "sdk/oxa/adapters/module4/tests/dunmo_module_rig.h"
#include "sdk/oxa/src/devicequeue_i.h"

namespace {

using dunmo_test::BoardRig;

// Sets up PHY types, firmware and link flags on a simulated board and checks what the link calls
// make of them. With PHY type 1 the SerDes decides the link; with types 4 and 9 the PHY decides,
// and its speed code is translated. The loopback tests send settings through the link reset, then
// compare three places: the mode the adapter keeps, the PHY's loopback bit and the cached request.
// PHY accesses made during the open are cleared first where a test inspects the access list.
TEST(DunmoLink, TheSerdesLinkIsTenGigFullDuplex) {
  for (const bool link : {true, false}) {
    SCOPED_TRACE(link);
    const nlohmann::json port = {{"serdes_link", link}};
    nlohmann::json first = port;
    first["phy_types"] = {1, 1};
    BoardRig rig(first, port);
    for (int p = 0; p < 2; ++p) {
      ASSERT_EQ(rig.Open(p), 0u);
      OXA_LINK_STATE state{};
      state.MediaType = 0x1234;
      // A missing link is reported twice, as a failure status and as LinkEstablished 0, so a
      // caller can't treat this status as a record left unset.
      EXPECT_EQ(OxaGetLinkState(rig.handle(p), &state), link ? 0u : 0xC86A2008u);
      EXPECT_EQ(state.LinkEstablished, link ? 1 : 0);
      EXPECT_EQ(state.LinkSpeedDuplex, link ? 0x80u : 0u);
      // Without a link the record keeps what the caller put there.
      EXPECT_EQ(state.MediaType, link ? 3u : 0x1234u);
      std::uint32_t capabilities = 0;
      EXPECT_EQ(OxaGetLinkCapabilities(rig.handle(p), &capabilities), 0u);
      // The capability doesn't depend on the link: it is 0x80 with the link down as well.
      EXPECT_EQ(capabilities, 0x80u);
    }
  }
}

TEST(DunmoLink, ATenGigPhyGivesItsSpeedCode) {
  struct Case {
    int speed;
    std::uint32_t code;
  };
  // Codes 0x19 and 0x09 both give 0x80 and 0x03 gives 0x20. Code 0x05 has no translation: the link
  // still counts as established, with speed 0.
  const Case cases[] = {{0x19, 0x80}, {0x09, 0x80}, {0x03, 0x20}, {0x05, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    BoardRig rig({{"phy_types", {4, 4}}, {"phy_firmware_running", true}, {"phy_speed", c.speed}});
    ASSERT_EQ(rig.Open(1), 0u);
    OXA_LINK_STATE state{};
    EXPECT_EQ(OxaGetLinkState(rig.handle(1), &state), 0u);
    EXPECT_EQ(state.LinkEstablished, 1);
    EXPECT_EQ(state.LinkSpeedDuplex, c.code);
    EXPECT_EQ(state.MediaType, 1u);
    EXPECT_EQ(state.LoopbackMode, 0u);
  }
}

TEST(DunmoLink, ATenGigPhyNotReadyHasNoLinkWhateverTheSerdes) {
  // The SerDes reports a link on purpose, so an answer taken from it instead of the PHY would fail
  // here.
  BoardRig rig({{"phy_types", {4, 4}}, {"phy_firmware_running", true}, {"phy_link", false}, {"serdes_link", true}});
  ASSERT_EQ(rig.Open(0), 0u);
  OXA_LINK_STATE state{};
  EXPECT_EQ(OxaGetLinkState(rig.handle(0), &state), 0xC86A2008u);
  EXPECT_EQ(state.LinkEstablished, 0);
}

TEST(DunmoLink, APhyLoopbackBitIsReported) {
  BoardRig rig({{"phy_types", {9, 9}}, {"phy_firmware_running", true}});
  ASSERT_EQ(rig.Open(0), 0u);
  // Other bits of the register are not the loopback bit.
  ASSERT_EQ(OxaWritePhyRegister16Ex(rig.handle(0), 4, 0xC000, 0xBFFF), 0u);
  // The 9 shows that the call really writes 0 and doesn't just leave the variable alone. 0xBFFF
  // above sets every bit except 0x4000, the loopback bit.
  std::uint32_t mode = 9;
  EXPECT_EQ(_OxaDunmoGetLoopbackMode(rig.handle(0), &mode), 0u);
  EXPECT_EQ(mode, 0u);
  EXPECT_EQ(_OxaDunmoGetLoopbackMode(rig.handle(0), nullptr), 1u);
  ASSERT_EQ(OxaWritePhyRegister16Ex(rig.handle(0), 4, 0xC000, 0x4000), 0u);
  OXA_LINK_STATE state{};
  EXPECT_EQ(OxaGetLinkState(rig.handle(0), &state), 0u);
  // The set bit is reported as mode 2, the same value the adapter keeps for a PHY loopback.
  EXPECT_EQ(state.LoopbackMode, 2u);
  EXPECT_EQ(_OxaDunmoGetLinkState(rig.handle(0), nullptr), 1u);
  EXPECT_EQ(state.MediaType, 0xFFFFu);
}

TEST(DunmoLink, EachPortKeepsItsOwnLinkChange) {
  const nlohmann::json link = {{"serdes_link", true}};
  nlohmann::json first = link;
  first["phy_types"] = {1, 1};
  BoardRig rig(first, link);
  ASSERT_EQ(rig.Open(0), 0u);
  ASSERT_EQ(rig.Open(1), 0u);
  // The first call finds a link where none was known and remembers it, so the second call has
  // nothing new to report. Asking therefore uses up the change.
  EXPECT_TRUE(OxaIsLinkStatusChanged(rig.handle(0)));
  EXPECT_FALSE(OxaIsLinkStatusChanged(rig.handle(0)));
  // Port 0's change is not port 1's.
  EXPECT_TRUE(OxaIsLinkStatusChanged(rig.handle(1)));
  EXPECT_FALSE(OxaIsLinkStatusChanged(rig.handle(1)));
  BoardRig down({{"phy_types", {1, 1}}});
  ASSERT_EQ(down.Open(0), 0u);
  // A port that never had a link reports no change on its first call, so the remembered state
  // starts as link down.
  EXPECT_FALSE(OxaIsLinkStatusChanged(down.handle(0)));
}

TEST(DunmoLink, TheSettingsAreTheDefaultsOfTheOpen) {
  BoardRig rig({{"phy_types", {10, 10}}});
  ASSERT_EQ(rig.Open(0), 0u);
  OXA_LINK_SETTINGS settings{};
  ASSERT_EQ(OxaGetLinkSettings(rig.handle(0), &settings), 0u);
  EXPECT_EQ(settings.Size, 36u);
  EXPECT_EQ(settings.AutoNegotiation, 1u);
  EXPECT_EQ(settings.AdvertisedSpeedDuplex, 0u);
  EXPECT_EQ(settings.ForcedSpeedDuplex, 0xFFFFu);
  // Type 10 has no speed to offer: the call succeeds and overwrites the 7 with 0, which matches
  // the advertised value of 0 above.
  std::uint32_t capabilities = 7;
  EXPECT_EQ(_OxaDunmoGetLinkCapabilities(rig.handle(0), &capabilities), 0u);
  EXPECT_EQ(capabilities, 0u);
  EXPECT_EQ(_OxaDunmoGetLinkCapabilities(rig.handle(0), nullptr), 1u);
  EXPECT_EQ(_OxaDunmoGetLinkSettings(rig.handle(0), nullptr), 1u);
}

}  // namespace

namespace {

// Builds a request that passes the capability check of a 0x80 board: auto-negotiation is on and
// only 0x80 is advertised, so the forced value 0xFFFF isn't looked at. Size has to be the 36 bytes
// that the settings record reports for itself.
OXA_LINK_SETTINGS DunmoLoopback(std::uint32_t mode) {
  OXA_LINK_SETTINGS s{};
  s.Size = 36;
  s.AutoNegotiation = 1;
  s.AdvertisedSpeedDuplex = 0x80;
  s.ForcedSpeedDuplex = 0xFFFF;
  s.LoopbackMode = mode;
  return s;
}

// Type 4 turns modes 2 and 3 into 2 and sets the PHY bit, while type 1 accepts 4 without the PHY.
// A mode that the type can't do, such as 1 on type 4 or 2 on type 1, is kept as 0, meaning no
// loopback.
TEST(DunmoLoopback, ModesAreRecordedAsTheFamilyKeepsThem) {
  struct Case {
    int type;
    std::uint32_t mode;
    std::uint32_t kept;
    bool phy_bit;
  };
  const Case cases[] = {{4, 3, 2, true}, {4, 2, 2, true}, {4, 1, 0, false}, {4, 4, 0, false},
                        {1, 4, 4, false}, {1, 2, 0, false}, {4, 0, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " mode " << c.mode);
    BoardRig rig({{"phy_types", {c.type, c.type}}, {"phy_firmware_running", true}});
    ASSERT_EQ(rig.Open(0), 0u);
    // The open may access the PHY itself; clearing the list leaves only what the reset does.
    rig.model(0).ClearPhyAccesses();
    OXA_LINK_SETTINGS settings = DunmoLoopback(c.mode);
    (void)OxaResetLink(rig.handle(0), &settings, nullptr);
    EXPECT_EQ(_OxaDunmoAdapter(rig.handle(0))->LoopbackMode, c.kept);
    EXPECT_EQ(rig.model(0).Phy(0)->Read45(4, 0xC000) & 0x4000, c.phy_bit ? 0x4000 : 0);
    // A type-1 board touches no PHY register for its loopback.
    if (c.type == 1) EXPECT_TRUE(rig.model(0).phy_accesses().empty());
    std::uint32_t reported = 9;
    EXPECT_EQ(_OxaDunmoGetLoopbackMode(rig.handle(0), &reported), 0u);
    EXPECT_EQ(reported, c.kept);
    // The cached settings hold the mode as it was asked for, even where the adapter keeps another:
    // mode 3 on type 4 is cached as 3 and kept as 2.
    EXPECT_EQ(rig.record(0)->CachedLinkSettings.LoopbackMode, c.mode);
  }
}

TEST(DunmoLoopback, TheResetLinkChecksTheRequestAgainstTheCapabilities) {
  BoardRig rig({{"phy_types", {4, 4}}});
  ASSERT_EQ(rig.Open(0), 0u);
  OXA_LINK_SETTINGS settings = DunmoLoopback(0);
  EXPECT_EQ(OxaResetLink(rig.handle(0), &settings, nullptr), 0u);
  // 0xA0 is 0x80 plus 0x20, and the second bit isn't among the capabilities, so the whole request
  // is refused.
  settings.AdvertisedSpeedDuplex = 0xA0;
  EXPECT_EQ(OxaResetLink(rig.handle(0), &settings, nullptr), 1u);
  // The default forced value 0xFFFF is more than 10 Gb/s.
  settings.AutoNegotiation = 0;
  EXPECT_EQ(OxaResetLink(rig.handle(0), &settings, nullptr), 1u);
  // The advertised value is still the 0xA0 refused above. The reset succeeds because only the
  // forced value counts once auto-negotiation is off.
  settings.ForcedSpeedDuplex = 0x80;
  EXPECT_EQ(OxaResetLink(rig.handle(0), &settings, nullptr), 0u);
  // Without settings the current ones are used: they are the last stored.
  EXPECT_EQ(OxaResetLink(rig.handle(0), nullptr, nullptr), 0u);
  // Shows that the reset without settings ran on the stored 0x80 request and left it in place.
  EXPECT_EQ(rig.record(0)->CachedLinkSettings.ForcedSpeedDuplex, 0x80u);
  const std::string log = rig.Log();
  EXPECT_NE(log.find("Forcing an unsupported speed"), std::string::npos);
  EXPECT_NE(log.find("Forced link reset"), std::string::npos);
}

TEST(DunmoLoopback, ATypeNinePhyIsResetIntoLoopbackAndOutAgain) {
  BoardRig rig({{"phy_types", {9, 9}}});
  ASSERT_EQ(rig.Open(0), 0u);
  // Drops the accesses of the open, so that the write looked for below must come from the reset.
  rig.model(0).ClearPhyAccesses();
  OXA_LINK_SETTINGS on = DunmoLoopback(2);
  (void)OxaResetLink(rig.handle(0), &on, nullptr);
  // The reset programs 3.0026 with the loopback value.
  bool loop_value = false;
  // One matching write anywhere in the list is enough; neither its position nor the other writes
  // are checked.
  for (const sim::DunmoPhyAccess& a : rig.model(0).phy_accesses())
    loop_value = loop_value || (a.write && a.mmd == 3 && a.reg == 0x26 && a.value == 0x0E03);
  EXPECT_TRUE(loop_value);
  EXPECT_EQ(_OxaDunmoAdapter(rig.handle(0))->PhyLoopbackActive, 1u);
  OXA_LINK_SETTINGS off = DunmoLoopback(0);
  (void)OxaResetLink(rig.handle(0), &off, nullptr);
  EXPECT_EQ(_OxaDunmoAdapter(rig.handle(0))->PhyLoopbackActive, 0u);
  // Leaving loopback has to clear the bit in the PHY as well as the adapter's own flag.
  EXPECT_EQ(rig.model(0).Phy(0)->Read45(4, 0xC000) & 0x4000, 0);
}

}  // namespace
