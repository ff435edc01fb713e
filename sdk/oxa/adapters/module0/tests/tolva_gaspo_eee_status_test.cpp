// OxaGetEeeStatus on the simulated Gaspo SGMII adapter: the flag is whether
// the external PHY advertises 100 or 1000 Mb/s EEE (MMD 7 register 60, bits
// 1 and 2), whichever bus the board puts the PHY on; a board whose PHY the
// adapter cannot reach answers 1 with the flag untouched.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/tests/tolva_module_rig.h"
#include "sdk/oxa/src/devicefilter_i.h"
#include "sim/devices/tolva_model.h"

namespace tolva_gaspo_eee_status_test {
namespace {

constexpr std::uint8_t kMmdAutoneg = 7;
constexpr std::uint16_t kMmdEeeAdvertisement = 60;

struct Board {
  const char* name;
  nlohmann::json model;
  std::uint8_t phy_address;
};

const Board kBoards[] = {
    {"PhyOnI2c", {{"phy", {{"bus", "i2c"}, {"i2c_address", 3}}}}, 3},
    {"PhyOnMdio", {{"hosmi", {{"sgmii_mdio", true}, {"sgmii_mdio_address", 1}}}}, 1},
};

class GaspoEeeStatus : public ::testing::TestWithParam<Board> {};

TEST_P(GaspoEeeStatus, FlagFollowsTheAdvertisedEeeSpeeds) {
  const Board& board = GetParam();
  tolva_test::ModuleRig rig(OMBEL_DEV_ID_GASPO_SGMII, board.model);
  ASSERT_EQ(rig.Open(tolva_test::kTxRx), OXA_SUCCESS) << rig.Log();
  sim::TolvaPhy& phy = *rig.model().phy();
  struct Advertised {
    std::uint16_t word;
    std::uint32_t active;
  };
  for (const Advertised a : {Advertised{0x0006, 1}, Advertised{0x0002, 1}, Advertised{0x0004, 1},
                             Advertised{0x0000, 0}, Advertised{0xFFF9, 0}}) {
    phy.PokeMmd(kMmdAutoneg, kMmdEeeAdvertisement, a.word);
    std::uint32_t active = 7;
    EXPECT_EQ(OxaGetEeeStatus(rig.handle(), &active), OXA_SUCCESS) << std::hex << a.word;
    EXPECT_EQ(active, a.active) << std::hex << a.word;
    EXPECT_EQ(phy.PeekMmd(kMmdAutoneg, kMmdEeeAdvertisement), a.word) << "a read leaves the word";
  }
  EXPECT_EQ(rig.hw()->phy.addr, board.phy_address);
}

INSTANTIATE_TEST_SUITE_P(Boards, GaspoEeeStatus, ::testing::ValuesIn(kBoards),
                         [](const auto& info) { return std::string(info.param.name); });

// The rig's default board: the PHY is on MDIO but the MDIO configuration does
// not say so, so the adapter looks for it on I2C and finds none.
TEST(GaspoEeeStatusUnreachable, PhyNotFoundAnswersOneAndLeavesTheFlag) {
  tolva_test::ModuleRig rig(OMBEL_DEV_ID_GASPO_SGMII);
  ASSERT_EQ(rig.Open(tolva_test::kTxRx), OXA_SUCCESS) << rig.Log();
  rig.model().phy()->PokeMmd(kMmdAutoneg, kMmdEeeAdvertisement, 0x0006);
  std::uint32_t active = 7;
  EXPECT_EQ(OxaGetEeeStatus(rig.handle(), &active), OXA_INVALID_PARAMETER);
  EXPECT_EQ(active, 7u);
}

}  // namespace
}  // namespace tolva_gaspo_eee_status_test
