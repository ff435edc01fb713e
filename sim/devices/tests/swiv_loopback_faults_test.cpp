// The switch PEP's loopback and RSS fault knobs: read from the model
// description, refused with the field's path when wrong.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/description.h"
#include "sim/devices/swiv_datapath.h"
#include "sim/devices/swiv_model.h"
#include "sim/pci.h"

namespace {

// Goes through the same factory as a real description, so the knobs are parsed and checked and not
// just set in a struct. `function` belongs to the caller and receives the PCI side of the model.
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
  // An empty description must leave every fault off. For the frame knobs 0 means no frame, which
  // works because frames are counted from 1.
  EXPECT_FALSE(d.switch_loopback_refused);
  EXPECT_EQ(d.corrupt_frame, 0u);
  EXPECT_EQ(d.rss_wrong_hash_frame, 0u);
  // The largest frame numbers taken.
  sim::PciFunction largest;
  const sim::SwivDatapathConfig l =
      SwivLbFaultsMake({{"corrupt_frame", 1u << 30}, {"rss_wrong_hash_frame", 1u << 30}}, largest)->datapath()->config;
  EXPECT_EQ(l.corrupt_frame, 1u << 30);
  EXPECT_EQ(l.rss_wrong_hash_frame, 1u << 30);
}

TEST(SwivLoopbackFaultKnobs, WrongValuesAreRefusedWithTheirField) {
  // The frame knobs stop at 1 << 30, so one more is the smallest value refused for being too
  // large. Negative numbers, booleans and strings are refused too.
  const nlohmann::json bad[] = {{{"switch_loopback_refused", 1}},
                                {{"switch_loopback_refused", "yes"}},
                                {{"corrupt_frame", -1}},
                                {{"corrupt_frame", true}},
                                {{"corrupt_frame", (1u << 30) + 1}},
                                {{"rss_wrong_hash_frame", -3}},
                                {{"rss_wrong_hash_frame", (1u << 30) + 1}},
                                {{"rss_wrong_hash_frame", "seven"}}};
  for (const nlohmann::json& fields : bad) {
    sim::PciFunction function;
    try {
      (void)SwivLbFaultsMake(fields, function);
      ADD_FAILURE() << fields.dump() << " was taken";
    } catch (const sim::DescriptionError& e) {
      // The path is built from the only key in each case, so a refusal that blames another field
      // fails the test.
      EXPECT_EQ(e.field, "model." + fields.begin().key()) << fields.dump();
    }
  }
}

// The frame the knob names, counted from 1, loses its last byte; no other.
TEST(SwivLoopbackFaultKnobs, OnlyTheNamedFrameIsDamaged) {
  // Knob 3 is tried with frames 2, 3 and 4 to catch a fault that comes one frame early, one frame
  // late, or stays on afterwards.
  const struct {
    std::uint64_t knob;
    std::uint64_t frame;
    bool damaged;
  } cases[] = {{0, 1, false}, {1, 1, true}, {1, 2, false}, {3, 2, false}, {3, 3, true}, {3, 4, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.knob << "/" << c.frame);
    sim::SwivDatapathState dp;
    dp.config.corrupt_frame = c.knob;
    // frames_sent already includes the frame being damaged, so the first frame is passed with a
    // count of 1, not 0.
    dp.frames_sent = c.frame;
    std::vector<std::uint8_t> frame = {1, 2, 3, 0x5A};
    sim::SwivLoopbackFaultsDamage(dp, frame);
    // The length stays the same and only the last byte changes, with all its bits inverted: 0x5A ^
    // 0xFF = 0xA5. The counter rises only when damage was done.
    EXPECT_EQ(frame, (std::vector<std::uint8_t>{1, 2, 3, static_cast<std::uint8_t>(c.damaged ? 0xA5 : 0x5A)}));
    EXPECT_EQ(dp.corrupted_by_knob, c.damaged ? 1u : 0u);
  }
}

// The n-th hashed frame, counted from 1, gets bit 0 of its hash inverted.
TEST(SwivLoopbackFaultKnobs, OnlyTheNamedHashIsWrong) {
  for (const std::uint64_t knob : {0u, 1u, 4u}) {
    SCOPED_TRACE(knob);
    sim::SwivDatapathState dp;
    dp.config.rss_wrong_hash_frame = knob;
    // The state lives across the loop and the call itself counts the hashed frames, so n matches
    // frames_hashed after each round. Running to 6 shows that the frames after knob 4 are left
    // alone again.
    for (std::uint64_t n = 1; n <= 6; ++n) {
      std::uint32_t hash = 0x51CCC178u;
      sim::SwivRssFaultsWriteBack(dp, &hash);
      // Inverting bit 0 turns the final 0x78 into 0x79; the other 31 bits must stay as they were.
      EXPECT_EQ(hash, n == knob ? 0x51CCC179u : 0x51CCC178u) << n;
      EXPECT_EQ(dp.frames_hashed, n);
    }
  }
}

// A switch that refuses loopback takes back bit 2 of register 1 only.
TEST(SwivLoopbackFaultKnobs, TheRefusedLoopbackBitIsTakenBack) {
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused);
    sim::PciFunction function;
    auto model = SwivLbFaultsMake({{"switch_loopback_refused", refused}}, function);
    model->SetBar0(1, 0x7);
    // Register 2 gets the same bit so that the test can tell a hook that looks at the register
    // number from one that clears bit 2 everywhere.
    model->SetBar0(2, 0x4);
    sim::SwivLoopbackFaultsAfterWrite(*model, *model->datapath(), 1);
    sim::SwivLoopbackFaultsAfterWrite(*model, *model->datapath(), 2);
    // 0x7 without bit 2 is 0x3: bits 0 and 1 survive the refusal.
    EXPECT_EQ(model->Bar0(1), refused ? 0x3u : 0x7u);
    EXPECT_EQ(model->Bar0(2), 0x4u);
  }
}

}  // namespace
