// The time-sensitive transmit queue knobs of the 1G model's description:
// values in range are taken, anything else is refused with the knob's path.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sim/description.h"
#include "sim/devices/tolva_model.h"
#include "sim/pci.h"

namespace sim {
namespace {

std::string TolvaQavKnobError(const nlohmann::json& qav) {
  PciFunction f;
  const nlohmann::json model = {
      {"kind", "tolva"}, {"device_id", OMBEL_DEV_ID_PEMBRIX_COPPER}, {"datapath", {{"qav", qav}}}};
  try {
    (void)MakeTolvaModel(Fields(model, "model"), f);
  } catch (const DescriptionError& e) {
    return e.field + ": " + e.what();
  }
  return "";
}

TEST(TolvaQavKnobs, RangesAndNamesAreChecked) {
  const struct {
    nlohmann::json qav;
    const char* error;  // a part of the message, "" when taken
  } cases[] = {
      {{{"slope_percent", 50}, {"launch_unit_ns", 64}, {"priority_ignored", true}}, ""},
      {{{"slope_percent", 1001}}, "slope_percent"},
      {{{"launch_unit_ns", 2048}}, "launch_unit_ns"},
      {{{"priority_ignored", 1}}, "priority_ignored"},
      {{{"shaper", true}}, "shaper"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.qav.dump());
    const std::string error = TolvaQavKnobError(c.qav);
    if (std::string(c.error).empty()) {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
  }
}

}  // namespace
}  // namespace sim
