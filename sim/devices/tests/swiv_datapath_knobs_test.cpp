// The knobs of the switch PEP's data path: read from the model description,
// refused with the field's path when wrong.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/description.h"
#include "sim/devices/swiv_datapath.h"
#include "sim/devices/swiv_model.h"
#include "sim/pci.h"

namespace {

// Adds the kind to a copy of the fields and builds the model under the root name "model", which is
// why field paths in errors start with "model.". The cast gives null if another model type comes
// back.
std::shared_ptr<sim::SwivModel> SwivDatapathKnobsMake(const nlohmann::json& fields, sim::PciFunction& function) {
  nlohmann::json m = fields;
  m["kind"] = "swiv";
  return std::dynamic_pointer_cast<sim::SwivModel>(sim::MakeSwivModel(sim::Fields(m, "model"), function));
}

TEST(SwivDatapathKnobs, DescriptionSetsEveryKnob) {
  sim::PciFunction function;
  auto model = SwivDatapathKnobsMake(
      {{"pcap", "out.pcap"}, {"tx_no_write_back", true}, {"drop_frame", 5}, {"rx_small_packet", 1023}}, function);
  ASSERT_NE(model->datapath(), nullptr);
  const sim::SwivDatapathConfig& c = model->datapath()->config;
  EXPECT_EQ(c.pcap, "out.pcap");
  EXPECT_EQ(model->datapath()->external.path(), "out.pcap");
  EXPECT_TRUE(c.tx_no_write_back);
  EXPECT_EQ(c.drop_frame, 5u);
  EXPECT_EQ(c.rx_small_packet, 1023u);
  sim::PciFunction plain;
  // The configuration is copied because the model pointer is a temporary that goes away at the end
  // of this statement.
  const sim::SwivDatapathConfig d = SwivDatapathKnobsMake(nlohmann::json::object(), plain)->datapath()->config;
  EXPECT_EQ(d.pcap, "");
  EXPECT_FALSE(d.tx_no_write_back);
  EXPECT_EQ(d.drop_frame, 0u);
  EXPECT_EQ(d.rx_small_packet, 0u);
}

TEST(SwivDatapathKnobs, WrongValuesAreRefusedWithTheirField) {
  // 1024 is the first size over the limit, as 1023 is taken above. Numbers and booleans do not
  // stand in for each other: 1 is refused as a flag and true as a frame number.
  const nlohmann::json bad[] = {{{"rx_small_packet", 1024}}, {{"rx_small_packet", -1}}, {{"rx_small_packet", "x"}},
                                {{"tx_no_write_back", 1}},   {{"drop_frame", true}},     {{"pcap", 7}}};
  for (const nlohmann::json& fields : bad) {
    sim::PciFunction function;
    try {
      (void)SwivDatapathKnobsMake(fields, function);
      ADD_FAILURE() << fields.dump() << " was taken";
    } catch (const sim::DescriptionError& e) {
      // Each bad description has exactly one field, so its first key is the one the error must
      // name, such as "model.pcap".
      EXPECT_EQ(e.field, "model." + fields.begin().key()) << fields.dump();
    }
  }
}

}  // namespace
