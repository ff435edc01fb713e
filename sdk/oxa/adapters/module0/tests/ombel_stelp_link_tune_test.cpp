// The PHY re-tuning after a link comes up on the Stelp types from Garvo on,
// seen through OxaGetLinkState on the simulated controller: page 772
// register 28 takes 1000 in its low eleven bits at 10 and 100 Mb/s and 250 at
// 1000 Mb/s (its upper five bits kept), and page 770 register 17 gains bit 9
// at 1000 Mb/s. Stelp2 leaves both registers as they are.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/tests/tolva_module_rig.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sim/clock.h"
#include "sim/devices/tolva_model.h"

namespace stelp_link_tune_test {
namespace {

using tolva_test::ModuleRig;

constexpr std::uint32_t kTunePage = 772;
constexpr std::uint8_t kTuneReg = 28;
constexpr std::uint32_t kGigPage = 770;
constexpr std::uint8_t kGigReg = 17;
constexpr std::uint16_t kTuneBefore = 0xA800 | 0x0123;  // upper bits to keep, a low value to replace
constexpr std::uint16_t kGigBefore = 0x0010;

struct TuneCase {
  const char* name;
  std::uint16_t device_id;
  bool partner_gig;       // the partner offers 1000BASE-T (else the link comes up at 100 Mb/s)
  unsigned speed;         // the link's speed, checked first
  std::uint16_t tune;     // page 772 register 28 after
  std::uint16_t gig;      // page 770 register 17 after
};

class StelpLinkTune : public ::testing::TestWithParam<TuneCase> {};

TEST_P(StelpLinkTune, RegistersAfterTheLinkCheck) {
  const TuneCase& c = GetParam();
  ModuleRig rig(c.device_id, {{"phy", {{"partner", {{"gig_full", c.partner_gig}}}}}});
  ASSERT_EQ(rig.Open(tolva_test::kTxRx), OXA_SUCCESS) << rig.Log();
  sim::advance_ns(3'000'000'000);  // the link is negotiated
  sim::TolvaPhy& phy = *rig.model().phy();
  ASSERT_EQ(phy.speed(), c.speed);
  phy.Poke(kTunePage, kTuneReg, kTuneBefore);
  phy.Poke(kGigPage, kGigReg, kGigBefore);

  OXA_LINK_STATE state{};
  ASSERT_EQ(OxaGetLinkState(rig.handle(), &state), OXA_SUCCESS);
  EXPECT_EQ(state.LinkEstablished, 1u);
  EXPECT_EQ(phy.Peek(kTunePage, kTuneReg), c.tune);
  EXPECT_EQ(phy.Peek(kGigPage, kGigReg), c.gig);
}

const TuneCase kTuneCases[] = {
    {"Stelp2Gigabit", OMBEL_DEV_ID_STELP2_LM, true, 1000, kTuneBefore, kGigBefore},
    {"GarvoGigabit", OMBEL_DEV_ID_GARVO_LM, true, 1000, 0xA800 | 250, kGigBefore | 0x0200},
    {"GarvoFast", OMBEL_DEV_ID_GARVO_LM, false, 100, 0xA800 | 1000, kGigBefore},
    {"HindrakGigabit", OMBEL_DEV_ID_HINDRAK_LM, true, 1000, 0xA800 | 250, kGigBefore | 0x0200},
    {"Hindrak3Fast", OMBEL_DEV_ID_HINDRAK3_LM, false, 100, 0xA800 | 1000, kGigBefore},
};

INSTANTIATE_TEST_SUITE_P(Types, StelpLinkTune, ::testing::ValuesIn(kTuneCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace stelp_link_tune_test
