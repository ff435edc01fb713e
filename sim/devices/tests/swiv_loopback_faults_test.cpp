// The switch PEP's loopback and RSS fault knobs: read from the model
// description, refused with the field's path when wrong.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/description.h"
#include "sim/devices/swiv_datapath.h"
#include "sim/devices/swiv_model.h"
#include "sim/pci.h"

namespace {

std::shared_ptr<sim::SwivModel> SwivLbFaultsMake(const nlohmann::json& fields, sim::PciFunction& function) {
  nlohmann::json m = fields;
  m["kind"] = "swiv";
  return std::dynamic_pointer_cast<sim::SwivModel>(sim::MakeSwivModel(sim::Fields(m, "model"), function));
}

TEST(SwivLoopbackFaultKnobs, DescriptionSetsThemAndTheDefaultsAreHealthy) {
  sim::PciFunction function;
  auto model = SwivLbFaultsMake(
      {{"switch_loopback_refused", true}, {"corrupt_frame", 7}, {"rss_wrong_hash_frame", 9}}, function);
  ASSERT_NE(model->datapath(), nullptr);
  EXPECT_TRUE(model->datapath()->config.switch_loopback_refused);
  EXPECT_EQ(model->datapath()->config.corrupt_frame, 7u);
  EXPECT_EQ(model->datapath()->config.rss_wrong_hash_frame, 9u);
  sim::PciFunction plain;
  const sim::SwivDatapathConfig d = SwivLbFaultsMake(nlohmann::json::object(), plain)->datapath()->config;
  EXPECT_FALSE(d.switch_loopback_refused);
  EXPECT_EQ(d.corrupt_frame, 0u);
  EXPECT_EQ(d.rss_wrong_hash_frame, 0u);
}

TEST(SwivLoopbackFaultKnobs, WrongValuesAreRefusedWithTheirField) {
  const nlohmann::json bad[] = {{{"switch_loopback_refused", 1}},
                                {{"switch_loopback_refused", "yes"}},
                                {{"corrupt_frame", -1}},
                                {{"corrupt_frame", true}},
                                {{"corrupt_frame", (1u << 30) + 1}},
                                {{"rss_wrong_hash_frame", -3}},
                                {{"rss_wrong_hash_frame", "seven"}}};
  for (const nlohmann::json& fields : bad) {
    sim::PciFunction function;
    try {
      (void)SwivLbFaultsMake(fields, function);
      ADD_FAILURE() << fields.dump() << " was taken";
    } catch (const sim::DescriptionError& e) {
      EXPECT_EQ(e.field, "model." + fields.begin().key()) << fields.dump();
    }
  }
}

}  // namespace
