// The product name of every 10G port of the default machine names the medium
// the SDK reports for it: a name with "SFP+" or "Fiber" belongs to a fiber
// port, one with "10GBase-T" to a copper port. Yarvel and Mendo have an
// integrated 10GBASE-T PHY, so their ports are copper whatever the device id.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "sdk/oxa/adapters/module3/tests/varn_module_rig.h"
#include "sdk/oxa/adapters/module3/varn_i_link.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sim/machine_loader.h"

namespace varn_product_media {
namespace {

using varn_test::ModuleRig;

// The medium a product name claims, or UNKNOWN when it names none.
std::uint32_t ClaimedMedia(const std::string& name) {
  const bool fiber = name.find("SFP+") != std::string::npos || name.find("Fiber") != std::string::npos;
  const bool copper = name.find("10GBase-T") != std::string::npos;
  if (fiber == copper) return VARN_OXA_MEDIA_UNKNOWN;
  return fiber ? VARN_OXA_MEDIA_FIBER : VARN_OXA_MEDIA_COPPER;
}

TEST(VarnProductMedia, DefaultPortsNameTheirMedium) {
  const nlohmann::json d = sim::DefaultMachineDescription();
  int copper_ports = 0;
  int varn_ports = 0;
  for (const nlohmann::json& f : d["pci"]["functions"]) {
    // A second function shares its adapter's product and port kind.
    if (!f.contains("model") || f["model"].value("kind", "") != "varn" || f["function"] != 0) continue;
    const std::string name = f["name"];
    SCOPED_TRACE(name);
    const auto device = static_cast<std::uint16_t>(std::stoul(f["device_id"].get<std::string>(), nullptr, 16));
    ModuleRig rig(device, f["model"]);
    ASSERT_EQ(rig.Open(0), OXA_SUCCESS) << rig.Log();
    char product[128] = {};
    std::uint32_t length = sizeof product;
    ASSERT_EQ(OxaGetAdapterBrandingString(rig.handle(), product, &length), OXA_SUCCESS);
    const std::uint32_t media = OxaGetMediaType(rig.handle());
    EXPECT_EQ(ClaimedMedia(product), media) << product;
    ++varn_ports;
    if (name == "yarvel0" || name == "mendo0") {
      EXPECT_EQ(media, VARN_OXA_MEDIA_COPPER) << product;
      ++copper_ports;
    }
  }
  EXPECT_EQ(varn_ports, 6);
  EXPECT_EQ(copper_ports, 2);
}

}  // namespace
}  // namespace varn_product_media
