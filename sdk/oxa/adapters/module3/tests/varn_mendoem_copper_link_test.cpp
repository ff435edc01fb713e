// The MendoEM_x 10G copper port's link reset through the adapter layer: the
// internal XFI link towards the external PHY is forced to 10 Gb/s (link
// control bits 8-10 = bit 10, auto-negotiation off) and restarted, unless the
// management-interface selection says the internal link is managed as KR.
#include <gtest/gtest.h>

#include <cstdint>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module3/tests/varn_module_rig.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sim/devices/varn_mendoem.h"

namespace varn_test {
namespace mendoem_copper_link {
namespace {

constexpr std::uint32_t kLinkControl = 0x420C;

TEST(VarnMendoemCopperLink, LinkResetForcesTheInternalXfiLinkUnlessManagedAsKr) {
  for (const bool kr : {false, true}) {
    SCOPED_TRACE(kr ? "managed as KR" : "XFI");
    nlohmann::json model = {{"phys", nlohmann::json::array({{{"model", "external_copper"}, {"address", 0}}})}};
    if (kr) model["mendoem"] = {{"mng_if_sel", 0x1000000}};
    ModuleRig rig(VARN_DEV_ID_MENDOEM_X_COPPER, model);
    ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
    const OXA_ADAPTER_HANDLE h = rig.handle();
    sim::VarnMendoem& sb = *rig.model().mendoem();
    constexpr std::uint32_t kBefore = (1u << 29) | 0x200u | 0x5u;  // negotiating, 1 Gb/s forced
    sb.SetRegister(kLinkControl, kBefore);
    const unsigned restarts = sb.restarts();

    VOSK_LINK_SETTINGS settings = OxaGetAdapterStructure(h)->CachedLinkSettings;
    std::uint32_t capabilities = 0;
    ASSERT_EQ(OxaGetLinkCapabilities(h, &capabilities), OXA_SUCCESS);
    ASSERT_NE(capabilities & 0x80u, 0u);
    settings.LoopbackMode = 0;
    settings.AutoNegotiation = 1;
    settings.AdvertisedSpeedDuplex = capabilities;
    ASSERT_EQ(OxaResetLink(h, &settings, nullptr), OXA_SUCCESS);

    if (kr) {
      EXPECT_EQ(sb.Register(kLinkControl) & 0x20000700u, kBefore & 0x20000700u);
    } else {
      EXPECT_EQ(sb.Register(kLinkControl) & 0x20000700u, 0x400u);
      EXPECT_EQ(sb.Register(kLinkControl) & 0x5u, 0x5u);
      EXPECT_GT(sb.restarts(), restarts);
    }
  }
}

}  // namespace
}  // namespace mendoem_copper_link
}  // namespace varn_test
