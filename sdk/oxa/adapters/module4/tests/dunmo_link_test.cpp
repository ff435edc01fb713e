// The module-4 link on a simulated board: capabilities and settings, the
// link state from the SerDes or from a 10G PHY with its speed codes, and
// link-change detection per port.
#include <gtest/gtest.h>

#include "sdk/oxa/adapters/module4/dunmo_i.h"
#include "sdk/oxa/adapters/module4/tests/dunmo_module_rig.h"
#include "sdk/oxa/src/devicequeue_i.h"

namespace {

using dunmo_test::BoardRig;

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
      EXPECT_EQ(OxaGetLinkState(rig.handle(p), &state), link ? 0u : 0xC86A2008u);
      EXPECT_EQ(state.LinkEstablished, link ? 1 : 0);
      EXPECT_EQ(state.LinkSpeedDuplex, link ? 0x80u : 0u);
      // Without a link the record keeps what the caller put there.
      EXPECT_EQ(state.MediaType, link ? 3u : 0x1234u);
      std::uint32_t capabilities = 0;
      EXPECT_EQ(OxaGetLinkCapabilities(rig.handle(p), &capabilities), 0u);
      EXPECT_EQ(capabilities, 0x80u);
    }
  }
}

TEST(DunmoLink, ATenGigPhyGivesItsSpeedCode) {
  struct Case {
    int speed;
    std::uint32_t code;
  };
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
  BoardRig rig({{"phy_types", {4, 4}}, {"phy_firmware_running", true}, {"phy_link", false}, {"serdes_link", true}});
  ASSERT_EQ(rig.Open(0), 0u);
  OXA_LINK_STATE state{};
  EXPECT_EQ(OxaGetLinkState(rig.handle(0), &state), 0xC86A2008u);
  EXPECT_EQ(state.LinkEstablished, 0);
}

TEST(DunmoLink, APhyLoopbackBitIsReported) {
  BoardRig rig({{"phy_types", {9, 9}}, {"phy_firmware_running", true}});
  ASSERT_EQ(rig.Open(0), 0u);
  ASSERT_EQ(OxaWritePhyRegister16Ex(rig.handle(0), 4, 0xC000, 0x4000), 0u);
  OXA_LINK_STATE state{};
  EXPECT_EQ(OxaGetLinkState(rig.handle(0), &state), 0u);
  EXPECT_EQ(state.LoopbackMode, 2u);
  EXPECT_EQ(state.MediaType, 0xFFFFu);
}

TEST(DunmoLink, EachPortKeepsItsOwnLinkChange) {
  const nlohmann::json link = {{"serdes_link", true}};
  nlohmann::json first = link;
  first["phy_types"] = {1, 1};
  BoardRig rig(first, link);
  ASSERT_EQ(rig.Open(0), 0u);
  ASSERT_EQ(rig.Open(1), 0u);
  EXPECT_TRUE(OxaIsLinkStatusChanged(rig.handle(0)));
  EXPECT_FALSE(OxaIsLinkStatusChanged(rig.handle(0)));
  // Port 0's change is not port 1's.
  EXPECT_TRUE(OxaIsLinkStatusChanged(rig.handle(1)));
  EXPECT_FALSE(OxaIsLinkStatusChanged(rig.handle(1)));
  BoardRig down({{"phy_types", {1, 1}}});
  ASSERT_EQ(down.Open(0), 0u);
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
  std::uint32_t capabilities = 7;
  EXPECT_EQ(_OxaDunmoGetLinkCapabilities(rig.handle(0), &capabilities), 0u);
  EXPECT_EQ(capabilities, 0u);
  EXPECT_EQ(_OxaDunmoGetLinkCapabilities(rig.handle(0), nullptr), 1u);
}

}  // namespace
