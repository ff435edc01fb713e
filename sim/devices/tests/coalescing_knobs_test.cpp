// The DMA-coalescing and Sulvek pool knobs of the 10G and 1G models as the
// machine description gives them: each is read into the model, and a value
// out of range or a field the block does not have is refused with its path.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sim/description.h"
#include "sim/devices/tolva_model.h"
#include "sim/devices/varn_model.h"
#include "sim/pci.h"

namespace coalescing_knobs_test {

// Builds varn and tolva models from small JSON descriptions and checks how their datapath object
// is parsed. CoalescingModel wraps a datapath in the kind and device id, sim::Fields reads the
// result under the path "model", and MakeVarnModel or MakeTolvaModel turns it into a model on a
// PciFunction. One test reads the parsed values back through config(); the other passes one bad
// field at a time and inspects the DescriptionError it causes.
nlohmann::json CoalescingModel(const char* kind, std::uint16_t device_id, const nlohmann::json& datapath) {
  return {{"kind", kind}, {"device_id", device_id}, {"datapath", datapath}};
}

TEST(CoalescingKnobs, AreReadIntoTheModels) {
  sim::PciFunction f;
  const nlohmann::json varn = CoalescingModel(
      "varn", VARN_DEV_ID_MENDO_SFP, {{"dmac", {{"watchdog", "0xFFFF"}, {"stalls", true}}}, {"pools", {{"ignored", true}}}});
  // The cast gives null for any other model type, so the ASSERT has to come before config() is
  // read through the pointer.
  auto v = std::dynamic_pointer_cast<sim::VarnModel>(sim::MakeVarnModel(sim::Fields(varn, "model"), f));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->config().datapath.dmac_watchdog, 0xFFFFu);
  EXPECT_TRUE(v->config().datapath.dmac_stalls);
  EXPECT_TRUE(v->config().datapath.sulvek_pool_ignored);
  // An explicit empty object, because a default-constructed json would be null. With no knobs
  // given, the watchdog is 0 and both faults are off.
  const nlohmann::json plain = CoalescingModel("varn", VARN_DEV_ID_MENDO_SFP, nlohmann::json::object());
  v = std::dynamic_pointer_cast<sim::VarnModel>(sim::MakeVarnModel(sim::Fields(plain, "model"), f));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->config().datapath.dmac_watchdog, 0u);
  EXPECT_FALSE(v->config().datapath.dmac_stalls);
  EXPECT_FALSE(v->config().datapath.sulvek_pool_ignored);
  const nlohmann::json tolva =
      CoalescingModel("tolva", OMBEL_DEV_ID_PEMBRIX_COPPER, {{"dmac", {{"timer", "0x3FFF"}, {"stalls", true}}}});
  auto t = std::dynamic_pointer_cast<sim::TolvaModel>(sim::MakeTolvaModel(sim::Fields(tolva, "model"), f));
  ASSERT_NE(t, nullptr);
  // 0x3FFF is the largest 14-bit value; the refusal cases below start one higher, at 0x4000.
  EXPECT_EQ(t->config().datapath.dmac_timer, 0x3FFFu);
  EXPECT_TRUE(t->config().datapath.dmac_stalls);
}

TEST(CoalescingKnobs, RefuseWhatTheBlocksCannotHold) {
  struct Case {
    const char* name;
    const char* kind;
    std::uint16_t device_id;
    nlohmann::json datapath;
    const char* path;  // in the refused field's path
  };
  // The timer belongs to tolva and the watchdog to varn, so each name serves as the unknown field
  // of the other kind.
  const Case cases[] = {
      {"a watchdog past 16 bits", "varn", VARN_DEV_ID_MENDO_SFP, {{"dmac", {{"watchdog", 0x10000}}}}, "watchdog"},
      {"a stall that is no flag", "varn", VARN_DEV_ID_MENDO_SFP, {{"dmac", {{"stalls", 1}}}}, "stalls"},
      {"an unknown coalescing field", "varn", VARN_DEV_ID_MENDO_SFP, {{"dmac", {{"timer", 1}}}}, "timer"},
      {"a pool fault that is no flag", "varn", VARN_DEV_ID_SULVEK_BACKPLANE_A, {{"pools", {{"ignored", "yes"}}}},
       "ignored"},
      {"a timer past 14 bits", "tolva", OMBEL_DEV_ID_PEMBRIX_COPPER, {{"dmac", {{"timer", 0x4000}}}}, "timer"},
      {"an unknown 1G coalescing field", "tolva", OMBEL_DEV_ID_PEMBRIX_COPPER, {{"dmac", {{"watchdog", 1}}}},
       "watchdog"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::PciFunction f;
    const nlohmann::json model = CoalescingModel(c.kind, c.device_id, c.datapath);
    // A try block instead of EXPECT_THROW, because the exception's field is examined as well as
    // its type.
    try {
      if (std::string(c.kind) == "varn") (void)sim::MakeVarnModel(sim::Fields(model, "model"), f);
      else (void)sim::MakeTolvaModel(sim::Fields(model, "model"), f);
      ADD_FAILURE() << "accepted";
    } catch (const sim::DescriptionError& e) {
      // A substring match, so the case does not depend on how the enclosing path is written.
      EXPECT_NE(e.field.find(c.path), std::string::npos) << e.field << ": " << e.what();
    }
  }
}

}  // namespace coalescing_knobs_test
