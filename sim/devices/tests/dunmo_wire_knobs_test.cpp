// The module-4 board's cable knobs in the machine description: each port
// takes them, wrong values are refused.
#include <gtest/gtest.h>

#include <memory>

#include <nlohmann/json.hpp>

#include "sim/description.h"
#include "sim/devices/dunmo_model.h"
#include "sim/pci.h"

namespace sim {
namespace {

// Builds a model for each port from loopback knobs and checks only whether the description is
// accepted, with DunmoWireMake supplying the kind and the caller's PciFunction supplying the port.
std::shared_ptr<DunmoModel> DunmoWireMake(const nlohmann::json& fields, PciFunction& function) {
  nlohmann::json m = fields;
  m["kind"] = "dunmo";
  return std::dynamic_pointer_cast<DunmoModel>(MakeDunmoModel(Fields(m, "model"), function));
}

TEST(DunmoWireKnobs, BothPortsTakeThemAndWrongValuesAreRefused) {
  for (int port = 0; port < 2; ++port) {
    SCOPED_TRACE(port);
    PciFunction function;
    function.function = port;
    // 0xFFFFFFFF is the largest drop interval that fits 32 bits; 0x100000000 below is one past it
    // and must be refused rather than wrap to 0.
    EXPECT_NO_THROW(DunmoWireMake(
        {{"loopback_plug", true}, {"loopback_drop_every", 0xFFFFFFFFu}, {"loopback_corrupt", false}}, function));
    EXPECT_THROW(DunmoWireMake({{"loopback_plug", 2}}, function), DescriptionError);
    EXPECT_THROW(DunmoWireMake({{"loopback_corrupt", "yes"}}, function), DescriptionError);
    EXPECT_THROW(DunmoWireMake({{"loopback_drop_every", -1}}, function), DescriptionError);
    EXPECT_THROW(DunmoWireMake({{"loopback_drop_every", 0x100000000ull}}, function), DescriptionError);
    // A shortened key is refused as unknown, so a misspelt knob cannot pass unnoticed.
    EXPECT_THROW(DunmoWireMake({{"loopback_drop", 1}}, function), DescriptionError);
  }
}

}  // namespace
}  // namespace sim
