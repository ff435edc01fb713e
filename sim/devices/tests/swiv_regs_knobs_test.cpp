// The knobs of the switch PEP's acting registers: read from the model
// description, refused with the field's path when wrong.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/description.h"
#include "sim/devices/swiv_model.h"
#include "sim/devices/swiv_regs.h"
#include "sim/pci.h"

namespace {

std::shared_ptr<sim::SwivModel> SwivRegsKnobsMake(const nlohmann::json& fields, sim::PciFunction& function) {
  nlohmann::json m = fields;
  m["kind"] = "swiv";
  return std::dynamic_pointer_cast<sim::SwivModel>(sim::MakeSwivModel(sim::Fields(m, "model"), function));
}

TEST(SwivRegsKnobs, DescriptionSetsEveryKnob) {
  sim::PciFunction function;
  auto model = SwivRegsKnobsMake({{"queue_stop_us", 7},
                                  {"queues_stuck", true},
                                  {"dma_drain_us", 9},
                                  {"reset_us", 11},
                                  {"reset_stuck", true},
                                  {"counters_near_wrap", true}},
                                 function);
  const sim::SwivRegsConfig& c = model->regs_state().config;
  EXPECT_EQ(c.queue_stop_ns, 7000u);
  EXPECT_TRUE(c.queues_stuck);
  EXPECT_EQ(c.dma_drain_ns, 9000u);
  EXPECT_EQ(c.reset_ns, 11000u);
  EXPECT_TRUE(c.reset_stuck);
  EXPECT_TRUE(c.counters_near_wrap);
  sim::PciFunction plain;
  const sim::SwivRegsConfig d = SwivRegsKnobsMake(nlohmann::json::object(), plain)->regs_state().config;
  EXPECT_EQ(d.queue_stop_ns, 2000u);
  EXPECT_FALSE(d.queues_stuck);
  EXPECT_EQ(d.dma_drain_ns, 0u);
  EXPECT_EQ(d.reset_ns, 100000u);
  EXPECT_FALSE(d.reset_stuck);
  EXPECT_FALSE(d.counters_near_wrap);
}

TEST(SwivRegsKnobs, WrongValuesAreRefusedWithTheirField) {
  const nlohmann::json bad[] = {{{"queues_stuck", 3}},       {{"reset_stuck", "yes"}},
                                {{"counters_near_wrap", 1}}, {{"queue_stop_us", 2000000}},
                                {{"dma_drain_us", -1}},      {{"reset_us", "x"}}};
  for (const nlohmann::json& fields : bad) {
    sim::PciFunction function;
    try {
      (void)SwivRegsKnobsMake(fields, function);
      ADD_FAILURE() << fields.dump() << " was taken";
    } catch (const sim::DescriptionError& e) {
      EXPECT_EQ(e.field, "model." + fields.begin().key()) << fields.dump();
    }
  }
}

}  // namespace
