// The 10G model's NVM, health and NFS knobs as the machine description
// gives them: each is read into the model, and a knob the port cannot have
// or a value out of range is refused with the field's path.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sim/description.h"
#include "sim/devices/varn_model.h"
#include "sim/pci.h"

namespace varn_health_knobs_test {

using sim::DescriptionError;
using sim::Fields;
using sim::PciFunction;

// The knobs are copied first and the two fixed keys set after, so a "kind" or "device_id" among
// the knobs would be overwritten. The knobs must be a JSON object, or null, which becomes one.
nlohmann::json HealthModel(std::uint16_t device_id, const nlohmann::json& knobs) {
  nlohmann::json j = knobs;
  j["kind"] = "varn";
  j["device_id"] = device_id;
  return j;
}

TEST(VarnHealthKnobs, AreReadIntoTheModel) {
  PciFunction f;
  const nlohmann::json fan = HealthModel(VARN_DEV_ID_DIAG_FAN, {{"fan_failed", true}});
  // The cast gives null for any other model type, so the assertion has to stop the test before
  // config() is reached.
  auto m = std::dynamic_pointer_cast<sim::VarnModel>(sim::MakeVarnModel(Fields(fan, "model"), f));
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(m->config().fan_failed);
  // Neither knob is in this description, so -1 is the default; for bank_stuck_after the
  // description itself may not give it, as the refusal cases show.
  EXPECT_EQ(m->config().bank_stuck_after, -1);
  EXPECT_EQ(m->config().lost_write_word, -1);
  const nlohmann::json yarvel =
      HealthModel(VARN_DEV_ID_YARVEL_COPPER, {{"bank_stuck_after", 1}, {"lost_write_word", "0x30"}});
  m = std::dynamic_pointer_cast<sim::VarnModel>(sim::MakeVarnModel(Fields(yarvel, "model"), f));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->config().bank_stuck_after, 1);
  // The string form is read as hexadecimal: "0x30" gives 48.
  EXPECT_EQ(m->config().lost_write_word, 0x30);
}

TEST(VarnHealthKnobs, RefuseWhatThePortCannotHave) {
  struct Case {
    const char* name;
    std::uint16_t device_id;
    nlohmann::json knobs;
    const char* path;  // in the refused field's path
  };
  // The knobs here are mostly ones another port or value makes acceptable: word 0x30 is read on
  // the Yarvel port above but refused on the Frandle one, and fan_failed is read as true but
  // refused as 3.
  const Case cases[] = {
      {"a fan on a port without one", VARN_DEV_ID_SULVEK_COPPER_CHECKED, {{"fan_failed", true}}, "fan_failed"},
      {"a lost Shadow RAM word on a serial EEPROM", VARN_DEV_ID_FRANDLE_SFP, {{"lost_write_word", 0x30}},
       "lost_write_word"},
      {"a word past the Shadow RAM", VARN_DEV_ID_YARVEL_COPPER, {{"lost_write_word", 2048}}, "lost_write_word"},
      {"a negative commit count", VARN_DEV_ID_YARVEL_COPPER, {{"bank_stuck_after", -1}}, "bank_stuck_after"},
      {"a fan knob that is no flag", VARN_DEV_ID_DIAG_FAN, {{"fan_failed", 3}}, "fan_failed"},
      {"an NFS fault that is no flag", VARN_DEV_ID_SULVEK_FIBER_A,
       {{"datapath", {{"offload_faults", {{"nfs_everywhere", "yes"}}}}}}, "nfs_everywhere"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PciFunction f;
    const nlohmann::json j = HealthModel(c.device_id, c.knobs);
    // Only a DescriptionError counts as a refusal; an exception of another type leaves the loop
    // and fails the test.
    try {
      (void)sim::MakeVarnModel(Fields(j, "model"), f);
      ADD_FAILURE() << "accepted";
    } catch (const DescriptionError& e) {
      // A substring match is enough, so a nested knob such as nfs_everywhere is found whatever
      // path precedes it.
      EXPECT_NE(e.field.find(c.path), std::string::npos) << e.field << ": " << e.what();
    }
  }
}

}  // namespace varn_health_knobs_test
