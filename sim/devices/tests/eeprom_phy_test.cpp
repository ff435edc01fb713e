// The EEPROM PHY part on its own: the EEPROM controller's timing and knobs,
// loading the microcode on power-up and reload, the two MDIO devices of its
// register space, and the description's checks (also of the 10G two-wire
// bus's "i2c_parts").
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "sim/clock.h"
#include "sim/description.h"
#include "sim/devices/eeprom_phy.h"
#include "sim/devices/outside_part.h"
#include "sim/devices/varn_i2c_parts.h"

namespace sim {
namespace eeprom_phy_test {

std::shared_ptr<EepromPhy> Build(const nlohmann::json& fields) {
  nlohmann::json part = {{"kind", "eeprom_phy"}, {"address", 3}};
  for (auto it = fields.begin(); it != fields.end(); ++it) part[it.key()] = it.value();
  std::vector<OutsidePartSlot> slots = ReadOutsideParts(nlohmann::json::array({part}), "parts");
  auto phy = std::dynamic_pointer_cast<EepromPhy>(slots.at(0).part);
  if (phy == nullptr) throw std::runtime_error("not an EEPROM PHY");
  return phy;
}

// A byte command: address, data, command; done after the byte time.
bool StartCommand(EepromPhy& p, std::uint16_t command, std::uint16_t address, std::uint8_t data = 0) {
  p.CombinedWrite(0x5007, address);
  p.CombinedWrite(0x5009, data);
  p.CombinedWrite(0x5005, command);
  return (p.CombinedRead(0x5006) & 1) != 0;
}

TEST(EepromPhyPart, CommandsTakeTheirTime) {
  auto p = Build({{"byte_us", 100}, {"eeprom", "11 22 33"}});
  EXPECT_EQ(p->CombinedRead(0x0000), 0x03E5u);
  EXPECT_FALSE(StartCommand(*p, 1, 2));
  advance_ns(99'000);
  EXPECT_EQ(p->CombinedRead(0x5006) & 1, 0u);
  advance_ns(1'000);
  EXPECT_EQ(p->CombinedRead(0x5006) & 1, 1u);
  EXPECT_EQ(p->CombinedRead(0x5008), 0x33u);
  EXPECT_FALSE(StartCommand(*p, 2, 0x1234, 0xAB));
  EXPECT_EQ(p->eeprom(0x1234), 0xFF);
  advance_ns(100'000);
  EXPECT_EQ(p->CombinedRead(0x5006) & 1, 1u);
  EXPECT_EQ(p->eeprom(0x1234), 0xAB);
  // The chip id and the status ignore writes; other commands start nothing.
  p->CombinedWrite(0x0000, 0);
  EXPECT_EQ(p->CombinedRead(0x0000), 0x03E5u);
  p->CombinedWrite(0x5005, 7);
  EXPECT_EQ(p->CombinedRead(0x5006) & 1, 1u);
}

TEST(EepromPhyPart, Knobs) {
  struct Case {
    const char* name;
    nlohmann::json fields;
    std::uint16_t address;
    bool done;
  } cases[] = {
      {"plain", {{"byte_us", 0}}, 5, true},
      {"busy", {{"byte_us", 0}, {"busy", true}}, 5, false},
      {"failing byte", {{"byte_us", 0}, {"failing_byte", 5}}, 5, false},
      {"other byte", {{"byte_us", 0}, {"failing_byte", 6}}, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = Build(c.fields);
    EXPECT_EQ(StartCommand(*p, 2, c.address, 0x42), c.done);
    advance_ns(1'000'000'000);
    EXPECT_EQ((p->CombinedRead(0x5006) & 1) != 0, c.done);
    EXPECT_EQ(p->eeprom(c.address), c.done ? 0x42 : 0xFF);
  }
  auto silent = Build({{"silent", true}});
  EXPECT_EQ(silent->MdioRead(1, 0x0000), 0xFFFFu);
  silent->MdioWrite(1, 0x0100, 5);
  EXPECT_TRUE(silent->silent());
}

// The version comes from EEPROM bytes 1-2 when byte 0 marks a loadable
// image (not 0x00, not 0xFF) and the check passes; loads happen at
// power-up and on 0xDEAD at 0x000D only.
TEST(EepromPhyPart, LoadsTheVersionFromTheEeprom) {
  auto p = Build({{"eeprom", "01 12 34"}});
  EXPECT_EQ(p->CombinedRead(0x0024), 0x1234u);
  p->set_eeprom(1, 0x56);
  p->CombinedWrite(0x000D, 0xDEAC);
  EXPECT_EQ(p->CombinedRead(0x0024), 0x1234u);
  EXPECT_EQ(p->reloads(), 0u);
  p->CombinedWrite(0x000D, 0xDEAD);
  EXPECT_EQ(p->CombinedRead(0x0024), 0x5634u);
  EXPECT_EQ(p->reloads(), 1u);
  for (const std::uint8_t marker : {0x00, 0xFF}) {
    p->set_eeprom(0, marker);
    p->PowerCycle();
    EXPECT_EQ(p->CombinedRead(0x0024), 0u) << int{marker};
  }
  EXPECT_EQ(Build({})->CombinedRead(0x0024), 0u);
  EXPECT_EQ(Build({{"eeprom", "01 12 34"}, {"bad_checksum", true}})->CombinedRead(0x0024), 0u);
  // A power cycle forgets the registers, not the EEPROM.
  p->CombinedWrite(0x0011, 1);
  p->set_eeprom(0, 2);
  p->PowerCycle();
  EXPECT_EQ(p->CombinedRead(0x0011), 0u);
  EXPECT_EQ(p->CombinedRead(0x0024), 0x5634u);
}

// MDIO devices 0 and 1 lead to the register space; others read 0xFFFF.
TEST(EepromPhyPart, MdioDevices) {
  auto p = Build({});
  p->MdioWrite(0, 0x0100, 0x1111);
  EXPECT_EQ(p->MdioRead(1, 0x0100), 0x1111u);
  p->MdioWrite(1, 0x0101, 0x2222);
  EXPECT_EQ(p->MdioRead(0, 0x0101), 0x2222u);
  EXPECT_EQ(p->MdioRead(3, 0x0100), 0xFFFFu);
  p->MdioWrite(3, 0x0100, 0x3333);
  EXPECT_EQ(p->CombinedRead(0x0100), 0x1111u);
}

TEST(EepromPhyPart, DescriptionRefusals) {
  struct Case {
    const char* name;
    nlohmann::json part;
    const char* field;
  } cases[] = {
      {"misspelt knob", {{"kind", "eeprom_phy"}, {"address", 1}, {"bussy", true}}, "parts[0].bussy"},
      {"failing byte past the EEPROM", {{"kind", "eeprom_phy"}, {"address", 1}, {"failing_byte", 0x10000}},
       "parts[0].failing_byte"},
      {"bad eeprom bytes", {{"kind", "eeprom_phy"}, {"address", 1}, {"eeprom", "zz"}}, "parts[0].eeprom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ReadOutsideParts(nlohmann::json::array({c.part}), "parts");
      ADD_FAILURE() << "accepted";
    } catch (const DescriptionError& e) {
      EXPECT_EQ(e.field, c.field) << e.what();
    }
  }
}

TEST(EepromPhyPart, TwoWireEntriesAreChecked) {
  std::vector<OutsidePartSlot> parts = ReadOutsideParts(
      nlohmann::json::array({{{"kind", "eeprom_phy"}, {"address", 3}}, {{"kind", "registers"}, {"address", 4}}}),
      "parts");
  struct Case {
    const char* name;
    nlohmann::json list;
    const char* field;
  } cases[] = {
      {"no such part", nlohmann::json::array({{{"device", "0xBE"}, {"part", 5}}}), "i2c[0].part"},
      {"no combined access", nlohmann::json::array({{{"device", "0xBE"}, {"part", 4}}}), "i2c[0].part"},
      {"two at one device",
       nlohmann::json::array({{{"device", "0xBE"}, {"part", 3}}, {{"device", "0xBF"}, {"part", 3}}}), "i2c[1].device"},
      {"misspelt", nlohmann::json::array({{{"device", "0xBE"}, {"prat", 3}}}), "i2c[0].prat"},
      {"not a list", nlohmann::json::object(), "i2c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ReadVarnI2cParts(c.list, "i2c", parts);
      ADD_FAILURE() << "accepted";
    } catch (const DescriptionError& e) {
      EXPECT_EQ(e.field, c.field) << e.what();
    }
  }
  // A board entry answers at its device address only and passes others on.
  std::vector<VarnI2cPart> entries = ReadVarnI2cParts(nlohmann::json::array({{{"device", "0xBE"}, {"part", 3}}}),
                                                      "i2c", parts);
  VarnI2cParts board(entries, nullptr);
  EXPECT_TRUE(board.HasWordDevice(0xBE));
  EXPECT_TRUE(board.HasWordDevice(0xBF));
  EXPECT_FALSE(board.HasWordDevice(0xBC));
  EXPECT_FALSE(board.HasByteDevice(0xBE));
  board.WriteWord(0xBE, 0x0200, 0x4321);
  EXPECT_EQ(board.ReadWord(0xBE, 0x0200), 0x4321u);
  EXPECT_EQ(board.ReadWord(0xBE, 0x0000), 0x03E5u);
}

}  // namespace eeprom_phy_test
}  // namespace sim
