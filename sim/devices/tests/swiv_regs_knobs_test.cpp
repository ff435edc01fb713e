// The knobs of the switch PEP's acting registers: read from the model
// description, refused with the field's path when wrong.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/clock.h"
#include "sim/description.h"
#include "sim/devices/swiv_model.h"
#include "sim/devices/swiv_regs.h"
#include "sim/pci.h"

namespace {

// Checks the knobs that set delays and faults in the switch model's registers, from the
// description to their effect. Each test builds a model through the description parser; the first
// two look at the parsed config or the error, the last two drive registers with Read and Write on
// the virtual clock. A register number becomes a byte offset when multiplied by 4. The clock is
// set to absolute times, so the steps of a test depend on their order.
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
  // Copied by value, because the shared pointer returned here is a temporary and a reference into
  // the model could outlive it.
  const sim::SwivRegsConfig d = SwivRegsKnobsMake(nlohmann::json::object(), plain)->regs_state().config;
  EXPECT_EQ(d.queue_stop_ns, 2000u);
  EXPECT_FALSE(d.queues_stuck);
  EXPECT_EQ(d.dma_drain_ns, 0u);
  EXPECT_EQ(d.reset_ns, 100000u);
  EXPECT_FALSE(d.reset_stuck);
  EXPECT_FALSE(d.counters_near_wrap);
}

TEST(SwivRegsKnobs, WrongValuesAreRefusedWithTheirField) {
  // Each row holds exactly one field, since the expected path is built from the first key alone: a
  // wrong reset_us must give model.reset_us.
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

// Virtual-time rules of the acting registers, at their exact ticks.
TEST(SwivRegsKnobs, QueueStopAndResetEndAtTheirTicks) {
  sim::PciFunction function;
  auto model = SwivRegsKnobsMake({{"queue_stop_us", 10}, {"reset_us", 20}}, function);
  const auto rd = [&](std::uint32_t reg) { return static_cast<std::uint32_t>(model->Read(0, 4ull * reg, 4)); };
  const auto wr = [&](std::uint32_t reg, std::uint32_t v) { model->Write(0, 4ull * reg, 4, v); };
  sim::set_ns(1000000);
  wr(0x8006, 0x4000);  // queue 0 transmit
  wr(0x4006, 0x1);     // queue 0 receive
  EXPECT_EQ(rd(0x20C3) & 0x88, 0x88u);
  wr(0x8006, 0);
  wr(0x4006, 0);
  // One nanosecond short of the 10 us stop time, the queue enables still read as set although the
  // host has written 0.
  sim::set_ns(1000000 + 9999);
  EXPECT_EQ(rd(0x8006), 0x4000u);
  EXPECT_EQ(rd(0x4006), 0x1u);
  EXPECT_EQ(rd(0x20C3) & 0x88, 0x88u);
  sim::set_ns(1000000 + 10000);
  EXPECT_EQ(rd(0x8006), 0u);
  EXPECT_EQ(rd(0x4006), 0u);
  EXPECT_EQ(rd(0x20C3) & 0x88, 0u);
  EXPECT_NE(rd(0x13000) & 0x100, 0u);
  // The reset starts at 1,010,000 ns, so with 20 us it ends at 1,030,000. Bit 0x100 of 0x13000 was
  // seen set just before, so its clearing below comes from the reset.
  wr(0x20C3, 0x20000000);
  EXPECT_EQ(rd(0x20C3), 0u);  // the reset bit does not stay
  sim::set_ns(1000000 + 10000 + 19999);
  EXPECT_EQ(rd(0x13000) & 0x100, 0u);
  sim::set_ns(1000000 + 10000 + 20000);
  EXPECT_NE(rd(0x13000) & 0x100, 0u);
  EXPECT_EQ(model->regs_state().resets, 1u);
}

TEST(SwivRegsKnobs, VfResetBitReadsSetUntilTheResetIsOver) {
  sim::PciFunction function;
  auto model = SwivRegsKnobsMake({{"vf", true}, {"reset_us", 5}}, function);
  sim::set_ns(2000000);
  model->Write(0, 4ull * 0x8006, 4, 0x4000);
  model->Write(0, 0, 4, 0x8);
  // Writing 0 does not end the reset: bit 3 still reads set 4999 ns later and clears at 5000.
  model->Write(0, 0, 4, 0x0);
  EXPECT_EQ(model->Read(0, 4ull * 0x8006, 4), 0u);  // the reset stopped the queue
  sim::set_ns(2000000 + 4999);
  EXPECT_EQ(model->Read(0, 0, 4) & 0x8, 0x8u);
  sim::set_ns(2000000 + 5000);
  EXPECT_EQ(model->Read(0, 0, 4) & 0x8, 0u);
}

}  // namespace
