// The 40G engine's data-path knobs as the machine description gives them
// (a completion never written, a received frame placed changed): read
// into the engine's configuration, off when absent, and a value that is
// not a count refused with its path. What they do is shown through the SDK
// by the protocol-engine diagnostics' tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/description.h"
#include "sim/devices/fjelk_model.h"
#include "sim/pci.h"

namespace fjelk_engine_data_knobs_test {
namespace {

nlohmann::json EngineKnobsModel(const nlohmann::json& engine) {
  nlohmann::json model = {{"kind", "fjelk"}, {"device_id", "0x4A01"}};
  if (!engine.is_null()) model["protocol_engine"] = engine;
  return model;
}

TEST(FjelkEngineDataKnobs, AreReadIntoTheEngineAndOffWithoutThem) {
  struct Case {
    const char* name;
    nlohmann::json engine;
    std::uint32_t lost, corrupt;
  };
  const Case cases[] = {
      {"no engine block", nullptr, 0, 0},
      {"neither knob", nlohmann::json::object(), 0, 0},
      {"a lost completion", {{"lost_completion", 7}}, 7, 0},
      {"a changed frame", {{"corrupt_receive", "0x10"}}, 0, 16},
      {"both, at their largest", {{"lost_completion", 0xFFFFFFFFu}, {"corrupt_receive", 1}}, 0xFFFFFFFFu, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::PciFunction f;
    const nlohmann::json model = EngineKnobsModel(c.engine);
    auto made = std::static_pointer_cast<sim::FjelkModel>(sim::MakeFjelkModel(sim::Fields(model, "model"), f));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->config().engine.lost_completion, c.lost);
    EXPECT_EQ(made->config().engine.corrupt_receive, c.corrupt);
  }
}

TEST(FjelkEngineDataKnobs, AValueThatIsNotACountIsRefusedWithItsPath) {
  struct Bad {
    const char* name;
    nlohmann::json engine;
    const char* field;
  };
  const Bad bads[] = {
      {"negative", {{"lost_completion", -1}}, "lost_completion"},
      {"above 32 bits", {{"lost_completion", 0x100000000ull}}, "lost_completion"},
      {"not a number", {{"corrupt_receive", "third"}}, "corrupt_receive"},
      {"a flag", {{"corrupt_receive", true}}, "corrupt_receive"},
      {"misspelt", {{"lost_completions", 1}}, "lost_completions"},
  };
  for (const Bad& b : bads) {
    SCOPED_TRACE(b.name);
    sim::PciFunction f;
    try {
      (void)sim::MakeFjelkModel(sim::Fields(EngineKnobsModel(b.engine), "model"), f);
      ADD_FAILURE() << "accepted";
    } catch (const sim::DescriptionError& e) {
      EXPECT_EQ(e.field, std::string("model.protocol_engine.") + b.field) << e.what();
    }
  }
}

}  // namespace
}  // namespace fjelk_engine_data_knobs_test
