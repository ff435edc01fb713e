// The 40G board's description: a lines slot takes the outside part at an
// MDIO address when that part speaks the combined protocol, or a plain
// register target; what cannot be built is refused naming the field.
#include <gtest/gtest.h>

#include "sim/description.h"
#include "sim/devices/fjelk_board.h"
#include "sim/devices/outside_part.h"

namespace {

// An outside part on MDIO that also answers combined I2C.
class CombinedPart final : public sim::MdioPart, public sim::CombinedI2cTarget {
 public:
  std::uint16_t MdioRead(std::uint8_t, std::uint16_t) override { return 0; }
  void MdioWrite(std::uint8_t, std::uint16_t, std::uint16_t) override {}
  // Returning the register plus one makes a read distinguishable from the constant 0 of the MDIO
  // side.
  std::uint16_t CombinedRead(std::uint16_t reg) override { return static_cast<std::uint16_t>(reg + 1); }
  void CombinedWrite(std::uint16_t, std::uint16_t) override {}
};

// Address 4 holds a part without the combined protocol and address 7 one with it, so that the same
// list serves both the accepted and the refused slots. The second is added by hand after the
// description has been read.
std::vector<sim::OutsidePartSlot> Parts() {
  std::vector<sim::OutsidePartSlot> parts = sim::ReadOutsideParts(
      nlohmann::json::array({{{"kind", "registers"}, {"address", 4}}}), "model.outside_parts");
  parts.push_back({7, "combined", std::make_shared<CombinedPart>()});
  return parts;
}

sim::FjelkBoardConfig Read(const nlohmann::json& model) {
  return sim::ReadFjelkBoard(sim::Fields(model, "model"), Parts());
}

TEST(FjelkBoardDescription, LinesSlotsTakeAPartOrRegisters) {
  const std::vector<sim::OutsidePartSlot> parts = Parts();
  const nlohmann::json model = {
      {"i2c_lines", nlohmann::json::array({{{"port", 1}, {"device", "0xBE"}, {"part", 7}},
                                           {{"port", 3}, {"device", "0xC0"}, {"registers", {{"0x0024", "0x1234"}}},
                                            {"stretch_ns", 5}, {"bad_checksum_answers", 2}, {"stuck", true},
                                            {"answers", "ba da"}}})}};
  // The list is kept in a local variable and not made through Read, because the pointer check
  // below needs the very parts that the board was given.
  const sim::FjelkBoardConfig c = sim::ReadFjelkBoard(sim::Fields(model, "model"), parts);
  ASSERT_EQ(c.i2c_lines.size(), 2u);
  EXPECT_EQ(c.i2c_lines[0].port, 1);
  // The slot must point to the listed part itself and not to a copy, so that both of its
  // interfaces share one state.
  EXPECT_EQ(c.i2c_lines[0].target.get(), dynamic_cast<sim::CombinedI2cTarget*>(parts[1].part.get()));
  EXPECT_EQ(c.i2c_lines[1].slave.device, 0xC0);
  EXPECT_EQ(c.i2c_lines[1].slave.stretch_ns, 5u);
  EXPECT_EQ(c.i2c_lines[1].slave.bad_checksum_answers, 2u);
  EXPECT_TRUE(c.i2c_lines[1].slave.stuck);
  EXPECT_EQ(c.i2c_lines[1].slave.answers, (std::vector<std::uint8_t>{0xBA, 0xDA}));
  EXPECT_EQ(c.i2c_lines[1].target->CombinedRead(0x24), 0x1234u);
  // A register missing from the slot's list reads 0xFFFF.
  EXPECT_EQ(c.i2c_lines[1].target->CombinedRead(0x25), 0xFFFFu);
}

TEST(FjelkBoardDescription, Refusals) {
  struct Case {
    const char* name;
    nlohmann::json model;
    const char* field;
  };
  // Some cases sit just past a limit: 0x8000 is the first register that needs more than 15 bits,
  // and 514 hex digits are 257 bytes. 0xA8 and 0xA9 differ only in bit 0, the read/write bit of an
  // I2C address byte, so they name one device. A field path with an index points to the entry at
  // fault, which for a clash is the second one.
  const Case cases[] = {
      {"part without the protocol", {{"i2c_lines", nlohmann::json::array({{{"port", 0}, {"part", 4}}})}}, "model.i2c_lines[0].part"},
      {"no part there", {{"i2c_lines", nlohmann::json::array({{{"port", 0}, {"part", 5}}})}}, "model.i2c_lines[0].part"},
      {"part and registers", {{"i2c_lines", nlohmann::json::array({{{"port", 0}, {"part", 7}, {"registers", nlohmann::json::object()}}})}},
       "model.i2c_lines[0].registers"},
      {"port past 3", {{"i2c_lines", nlohmann::json::array({{{"port", 4}}})}}, "model.i2c_lines[0].port"},
      {"register past 15 bits", {{"i2c_lines", nlohmann::json::array({{{"port", 0}, {"registers", {{"0x8000", 1}}}}})}},
       "model.i2c_lines[0].registers"},
      {"misspelt slot field", {{"i2c_lines", nlohmann::json::array({{{"port", 0}, {"strech_ns", 1}}})}}, "model.i2c_lines[0].strech_ns"},
      {"two devices at one address",
       {{"i2c_devices", nlohmann::json::array({{{"port", 1}, {"device", "0xA8"}}, {{"port", 1}, {"device", "0xA9"}}})}},
       "model.i2c_devices[1].device"},
      {"device bytes past 256", {{"i2c_devices", nlohmann::json::array({{{"port", 1}, {"device", "0xA0"}, {"bytes", std::string(514, '0')}}})}},
       "model.i2c_devices[0].bytes"},
      {"misspelt sideband knob", {{"sideband", {{"silence", true}}}}, "model.sideband.silence"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      (void)Read(c.model);
      ADD_FAILURE() << "accepted";
    } catch (const sim::DescriptionError& e) {
      // The path is compared and not the message, so wording can change without breaking the test.
      // An accepted description reaches the failure above instead of this handler.
      EXPECT_EQ(e.field, c.field) << e.what();
    }
  }
}

}  // namespace
