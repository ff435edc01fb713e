// The switch's receive-checksum knob: read from the model description,
// refused with its field's path when not a boolean.
#include <gtest/gtest.h>

#include <memory>

#include <nlohmann/json.hpp>

#include "sim/description.h"
#include "sim/devices/swiv_datapath.h"
#include "sim/devices/swiv_model.h"
#include "sim/pci.h"

namespace {

// Builds a switch model through the description parser and checks that rx_checksum_off reaches the
// datapath config, is false when left out, and is refused with a DescriptionError when it is not a
// boolean.
std::shared_ptr<sim::SwivModel> SwivRxCsumKnobMake(const nlohmann::json& fields, sim::PciFunction& function) {
  nlohmann::json m = fields;
  m["kind"] = "swiv";
  return std::dynamic_pointer_cast<sim::SwivModel>(sim::MakeSwivModel(sim::Fields(m, "model"), function));
}

TEST(SwivRxChecksumKnob, ReadFromTheDescriptionAndRefusedWhenNotABoolean) {
  sim::PciFunction on;
  EXPECT_TRUE(SwivRxCsumKnobMake({{"rx_checksum_off", true}}, on)->datapath()->config.rx_checksum_off);
  sim::PciFunction plain;
  EXPECT_FALSE(SwivRxCsumKnobMake(nlohmann::json::object(), plain)->datapath()->config.rx_checksum_off);
  sim::PciFunction bad;
  try {
    (void)SwivRxCsumKnobMake({{"rx_checksum_off", 1}}, bad);
    // Reached only if the integer 1 passed for true; the knob takes a real JSON boolean, with no
    // conversion.
    ADD_FAILURE() << "taken";
  } catch (const sim::DescriptionError& e) {
    EXPECT_EQ(e.field, "model.rx_checksum_off");
  }
}

}  // namespace
