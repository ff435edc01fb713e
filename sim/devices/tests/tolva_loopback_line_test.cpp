// The 1G model's loopback line and mailbox knobs as the description gives
// them: a loopback line takes the knobs that act on a frame turning round at
// once and refuses the rest with the key's path; the mailbox's drop knob is
// a boolean.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sim/description.h"
#include "sim/devices/tolva_model.h"
#include "sim/pci.h"

namespace sim {
namespace {

nlohmann::json LoopLineModel(const nlohmann::json& datapath, const nlohmann::json& mailbox = nullptr) {
  nlohmann::json m = {{"kind", "tolva"}, {"device_id", OMBEL_DEV_ID_JARNEL_COPPER}, {"datapath", datapath}};
  if (!mailbox.is_null()) m["mailbox"] = mailbox;
  return m;
}

TEST(TolvaLoopbackLineKnobs, OnlyKnobsOfAFrameTurningRoundAreTaken) {
  const nlohmann::json taken[] = {
      {{"drop_next", 3}},
      {{"drop_every", 2}},
      {{"corrupt", {{"offset", 60}, {"xor", 1}}}},
      {{"crc_errors", 1}},
  };
  for (const auto& line : taken) {
    SCOPED_TRACE(line.dump());
    PciFunction f;
    EXPECT_NO_THROW((void)MakeTolvaModel(Fields(LoopLineModel({{"loopback_line", line}}), "model"), f));
  }
  const nlohmann::json refused[] = {
      {{"delay_ns", 600}},
      {{"unplugged", true}},
      {{"partner_speeds", {1000}}},
      {{"inject", {{"bytes", "00112233445566778899aabb0800"}, {"after", 0}}}},
      {{"drop_next", "three"}},
  };
  for (const auto& line : refused) {
    SCOPED_TRACE(line.dump());
    PciFunction f;
    try {
      (void)MakeTolvaModel(Fields(LoopLineModel({{"loopback_line", line}}), "model"), f);
      ADD_FAILURE() << "accepted";
    } catch (const DescriptionError& e) {
      EXPECT_NE(e.field.find("loopback_line"), std::string::npos) << e.field << ": " << e.what();
    }
  }
}

TEST(TolvaLoopbackLineKnobs, TheMailboxDropKnobIsABoolean) {
  PciFunction good;
  EXPECT_NO_THROW((void)MakeTolvaModel(Fields(LoopLineModel(nlohmann::json::object(), {{"drop", true}}), "model"), good));
  PciFunction bad;
  EXPECT_THROW((void)MakeTolvaModel(Fields(LoopLineModel(nlohmann::json::object(), {{"drop", 2}}), "model"), bad),
               DescriptionError);
}

}  // namespace
}  // namespace sim
