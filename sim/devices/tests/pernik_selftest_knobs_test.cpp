// The 10/100 model's self-test, software-interrupt, security and loop knobs
// as the machine description gives them: each is read into the model, and a
// value out of range or a field the block does not have is refused with its
// path.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "sim/description.h"
#include "sim/devices/pernik_model.h"
#include "sim/pci.h"

namespace pernik_selftest_knobs_test {

// Builds the 10/100 model from JSON descriptions and checks what reaches its configuration. One
// test sets every knob and then none, to tell given values from defaults; the other feeds one bad
// knob at a time and expects a DescriptionError naming it. No registers are touched and no time
// passes.
TEST(PernikSelfTestKnobs, AreReadIntoTheModel) {
  sim::PciFunction f;
  const nlohmann::json model = {{"kind", "pernik"},
                                {"self_test", {{"signature", 0}, {"result", "0x40"}, {"ns", 2000}}},
                                {"software_interrupt_silent", true},
                                {"security", true},
                                {"loop_dies_after", 12}};
  auto m = std::dynamic_pointer_cast<sim::PernikModel>(sim::MakePernikModel(sim::Fields(model, "model"), f));
  ASSERT_NE(m, nullptr);
  // Zero is a given value here, not a missing one: the default checked further down is nonzero, so
  // the two must stay distinct.
  EXPECT_EQ(m->config().self_test_signature, 0u);
  // Numbers may come as hex strings, so "0x40" is read as 64.
  EXPECT_EQ(m->config().self_test_result, 0x40u);
  EXPECT_EQ(m->config().self_test_ns, 2000u);
  EXPECT_TRUE(m->config().software_interrupt_silent);
  EXPECT_TRUE(m->config().security);
  EXPECT_EQ(m->config().loop_dies_after, 12u);
  const nlohmann::json plain = {{"kind", "pernik"}};
  m = std::dynamic_pointer_cast<sim::PernikModel>(sim::MakePernikModel(sim::Fields(plain, "model"), f));
  ASSERT_NE(m, nullptr);
  EXPECT_NE(m->config().self_test_signature, 0u);
  EXPECT_EQ(m->config().self_test_result, 0u);
  EXPECT_FALSE(m->config().software_interrupt_silent);
  EXPECT_FALSE(m->config().security);
  EXPECT_EQ(m->config().loop_dies_after, 0u);
}

TEST(PernikSelfTestKnobs, RefuseWhatTheControllerCannotHold) {
  // The numeric cases sit one past their limit: 0x100000000 follows 0xFFFFFFFF, and 100,000,001 ns
  // is 1 ns over 100 ms. Flags must be JSON booleans, so 1 and "yes" are refused rather than
  // converted.
  const struct {
    const char* name;
    nlohmann::json knobs;
    const char* path;
  } cases[] = {
      {"a signature past 32 bits", {{"self_test", {{"signature", 0x100000000ull}}}}, "signature"},
      {"a span past 100 ms", {{"self_test", {{"ns", 100'000'001}}}}, "ns"},
      {"an unknown self-test field", {{"self_test", {{"passes", true}}}}, "passes"},
      {"a silence that is no flag", {{"software_interrupt_silent", 1}}, "software_interrupt_silent"},
      {"security that is no flag", {{"security", "yes"}}, "security"},
      {"a loop count past 32 bits", {{"loop_dies_after", 0x100000000ull}}, "loop_dies_after"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::PciFunction f;
    nlohmann::json model = c.knobs;
    // With a valid kind added, the knob is the only thing left to refuse.
    model["kind"] = "pernik";
    try {
      (void)sim::MakePernikModel(sim::Fields(model, "model"), f);
      ADD_FAILURE() << "accepted";
    } catch (const sim::DescriptionError& e) {
      // Only part of the path is compared, so nested self-test fields and top-level ones share one
      // check.
      EXPECT_NE(e.field.find(c.path), std::string::npos) << e.field << ": " << e.what();
    }
  }
}

}  // namespace pernik_selftest_knobs_test
