// Flow control after link-up on the simulated 1G controller: a fiber or
// SerDes link forces the MAC's pause settings only when its auto-negotiation
// failed; one that negotiated keeps what the negotiation set.
#include <gtest/gtest.h>

#include <memory>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/ombel_mac.h"
#include "sdk/oxa/adapters/module0/tests/ombel_model_config.h"
#include "sdk/oxa/adapters/module0/tests/ombel_test_rig.h"
#include "sim/devices/tolva_model.h"

namespace ombel_test {
namespace {

TEST(OmbelFcAfterLinkUp, FiberForcesPauseOnlyAfterAFailedNegotiation) {
  for (std::uint32_t media : {std::uint32_t{OMBEL_MEDIA_TYPE_FIBER}, std::uint32_t{OMBEL_MEDIA_TYPE_INTERNAL_SERDES}}) {
    for (bool failed : {false, true}) {
      SCOPED_TRACE(media);
      SCOPED_TRACE(failed);
      sim::TolvaModelConfig config = ModelConfig(OMBEL_DEV_ID_HOSMI_COPPER);
      ModelDevice device(config);
      Record record(device, config.device_id);
      OMBEL_HW& hw = record.hw;
      hw.mac.type = OMBEL_MAC_HOSMI;
      hw.phy.media_type = media;
      hw.mac.fiber_autoneg_failed = failed;
      hw.fc.current_mode = OMBEL_FC_FULL;
      device.ClearAccesses();
      EXPECT_EQ(ombel_config_fc_after_link_up_generic(&hw), OMBEL_SUCCESS);
      EXPECT_EQ(device.WritesTo(kCtrl).size(), failed ? 1u : 0u);
    }
  }
}

}  // namespace
}  // namespace ombel_test
