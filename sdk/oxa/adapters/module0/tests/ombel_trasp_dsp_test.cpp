// The Trasp DSP and FFE reconfiguration after link changes, on an adapter
// opened through the adapter layer on the simulated controller: the link
// check measures the cable from the four AGC registers, applies the DSP
// fix-up on a long cable or counts idle errors on a short one, and undoes
// either when the link goes down.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "sdk/oxa/adapters/module0/ombel_api.h"
#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/ombel_trasp.h"
#include "sdk/oxa/adapters/module0/tests/tolva_module_rig.h"
#include "sim/clock.h"
#include "sim/devices/tolva_model.h"

namespace trasp_dsp_test {
namespace {

constexpr std::uint16_t kDsp[] = {0x1171, 0x1271, 0x1471, 0x1871};
constexpr std::uint16_t kAgc[] = {0x1172, 0x1272, 0x1472, 0x1872};
constexpr std::uint16_t kFfe = 0x1F35;
constexpr std::uint16_t kTestMode = 0x2F5B;

// A PHY register by the offset the Pandrel access pages it with.
std::uint16_t Peek(tolva_test::ModuleRig& rig, std::uint16_t offset) {
  return rig.model().phy()->Peek(offset >> 5, offset & 0x1F);
}
void Poke(tolva_test::ModuleRig& rig, std::uint16_t offset, std::uint16_t value) {
  rig.model().phy()->Poke(offset >> 5, offset & 0x1F, value);
}

struct DspCase {
  const char* name;
  std::uint16_t device_id;
  std::uint16_t agc;           // each pair's AGC reading >> 7
  std::uint16_t idle_errors;   // the partner's idle errors between two reads of register 10
  bool dsp_applied;
  bool ffe_applied;
  std::uint16_t min_cable;     // metres
};

class TraspDspTest : public ::testing::TestWithParam<DspCase> {};

TEST_P(TraspDspTest, LinkUpAndDown) {
  const DspCase& c = GetParam();
  tolva_test::ModuleRig rig(c.device_id, {{"phy", {{"partner", {{"idle_errors", c.idle_errors}}}}}});
  ASSERT_EQ(rig.Open(tolva_test::kTxRx | tolva_test::kEepromFlag), OXA_SUCCESS) << rig.Log();
  OMBEL_HW& hw = *rig.hw();
  ASSERT_EQ(ombel_setup_link(&hw), OMBEL_SUCCESS) << rig.Log();
  sim::advance_ns(3'000'000'000);  // autonegotiation ends

  for (int pair = 0; pair < 4; ++pair) {
    Poke(rig, kAgc[pair], static_cast<std::uint16_t>(c.agc << 7));
    Poke(rig, kDsp[pair], static_cast<std::uint16_t>(0xC120 | pair));
  }
  Poke(rig, kFfe, 0x002A);
  Poke(rig, kTestMode, 0x00AB);

  hw.mac.link_check_pending = true;
  ASSERT_EQ(ombel_check_for_link(&hw), OMBEL_SUCCESS) << rig.Log();
  EXPECT_EQ(hw.phy.min_cable_length, c.min_cable);
  std::int32_t dsp = -1, ffe = -1;
  ombel_get_dsp_config_trasp(&hw, &dsp);
  ombel_get_ffe_config_trasp(&hw, &ffe);
  const bool first_revision = c.device_id == OMBEL_DEV_ID_TRASP;
  EXPECT_EQ(dsp, c.dsp_applied ? 2 : first_revision ? 0 : 1);
  EXPECT_EQ(ffe, c.ffe_applied ? 1 : 0);
  for (int pair = 0; pair < 4; ++pair)
    EXPECT_EQ(Peek(rig, kDsp[pair]), (c.dsp_applied ? 0x0120 : 0xC120) | pair) << "pair " << pair;
  EXPECT_EQ(Peek(rig, kFfe), c.ffe_applied ? 0x0069 : 0x002A);

  // The partner goes away: what was applied is undone, the test-mode
  // register gets its value back.
  sim::TolvaLinkPartner gone;
  gone.present = false;
  rig.model().phy()->SetPartner(gone);
  Poke(rig, kTestMode, 0x00AB);
  hw.mac.link_check_pending = true;
  ASSERT_EQ(ombel_check_for_link(&hw), OMBEL_SUCCESS);
  ombel_get_dsp_config_trasp(&hw, &dsp);
  ombel_get_ffe_config_trasp(&hw, &ffe);
  EXPECT_EQ(dsp, c.dsp_applied ? 1 : first_revision ? 0 : 1);
  EXPECT_EQ(ffe, 0);
  for (int pair = 0; pair < 4; ++pair)
    EXPECT_EQ(Peek(rig, kDsp[pair]), (c.dsp_applied ? 0x8120 : 0xC120) | pair) << "pair " << pair;
  EXPECT_EQ(Peek(rig, kFfe), 0x002A);
  EXPECT_EQ(Peek(rig, kTestMode), 0x00AB);
}

const DspCase kCases[] = {
    // Four readings of 60: sum 240, index 60, 60 m: at least 50 m.
    {"LongCableRev2", OMBEL_DEV_ID_TRASP_REV2, 60, 3, true, false, 50},
    // Readings of 52: index 52, 50 m: at least 40 m; 3 idle errors a read pass 5.
    {"ShortCableRev2", OMBEL_DEV_ID_TRASP_REV2, 52, 3, false, true, 40},
    {"ShortCableQuiet", OMBEL_DEV_ID_TRASP_REV2, 52, 0, false, false, 40},
    // The first revision's set-up switches the DSP fix-up off.
    {"LongCableFirstRevision", OMBEL_DEV_ID_TRASP, 60, 3, false, false, 50},
};

INSTANTIATE_TEST_SUITE_P(Cables, TraspDspTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A reading of 0 on a pair fails the estimate (-2, which the link check
// does not pass on): nothing is applied and the cable fields stay.
TEST(TraspDsp, AnAgcReadingOfZeroLeavesTheDspAlone) {
  tolva_test::ModuleRig rig(OMBEL_DEV_ID_TRASP_REV2);
  ASSERT_EQ(rig.Open(tolva_test::kTxRx | tolva_test::kEepromFlag), OXA_SUCCESS);
  OMBEL_HW& hw = *rig.hw();
  ASSERT_EQ(ombel_setup_link(&hw), OMBEL_SUCCESS);
  sim::advance_ns(3'000'000'000);
  for (int pair = 0; pair < 4; ++pair) {
    Poke(rig, kAgc[pair], pair == 2 ? 0 : 60 << 7);
    Poke(rig, kDsp[pair], 0xC120);
  }
  hw.phy.min_cable_length = 7;
  EXPECT_EQ(hw.phy.ops.get_cable_length(&hw), -2);
  EXPECT_EQ(hw.phy.min_cable_length, 7);
  hw.mac.link_check_pending = true;
  EXPECT_EQ(ombel_check_for_link(&hw), OMBEL_SUCCESS);
  EXPECT_EQ(hw.phy.min_cable_length, 7);
  std::int32_t dsp = -1;
  ombel_get_dsp_config_trasp(&hw, &dsp);
  EXPECT_EQ(dsp, 1);
  for (int pair = 0; pair < 4; ++pair) EXPECT_EQ(Peek(rig, kDsp[pair]), 0xC120);
}

}  // namespace
}  // namespace trasp_dsp_test
