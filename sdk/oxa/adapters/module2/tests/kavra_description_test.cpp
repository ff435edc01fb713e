// The "kavra" model's description: every wrong key or value is refused with
// a message naming the field, and the machine is not built.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "sdk/oxa/adapters/module2/tests/kavra_rig.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/temp_machine.h"

namespace kavra_test {
namespace {

// A table-driven check of the machine loader: each row puts its faulty knobs into the standard
// machine description, writes that to one temporary folder and expects the load to return no
// machine, plus an error text carrying the row's field path and message. A final load with a good
// value shows that neither the folder nor the surrounding description causes the refusals.
struct KavraBadKnob {
  const char* name;
  nlohmann::json model;
  const char* field;
  const char* message;
};

TEST(KavraDescription, WrongKnobsAreRefusedWithTheirField) {
  // The window row needs two knobs: a part of 0x80000 bytes in a window of 0x40000, half its size.
  // The error is expected to blame the part, not the window.
  const KavraBadKnob cases[] = {
      {"unknown key", {{"lanes_aligned", true}}, "model.lanes_aligned", "unknown field"},
      {"size code", {{"flash_size_code", "0x300"}}, "model.flash_size_code", "0, 0x200, 0x400 or 0x600"},
      {"short address", {{"mac_address", "00 11 22"}}, "model.mac_address", "6 bytes"},
      {"long vendor", {{"xpak_vendor", "VEMRAX"}}, "model.xpak_vendor", "five characters"},
      {"checksum word", {{"eeprom_words", {{63, 1}}}}, "model.eeprom_words[0][0]", ""},
      {"not a pair", {{"eeprom_words", {5}}}, "model.eeprom_words[0]", "[word, value]"},
      {"part above window", {{"flash_size", 0x80000}, {"flash_bar_size", 0x40000}}, "model.flash_size", "flash window"},
      {"pci-x speed", {{"pcix_speed", 4}}, "model.pcix_speed", ""},
  };
  const std::filesystem::path folder = sim::MakeTempDirectory("kavra-description-");
  for (const KavraBadKnob& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    ASSERT_TRUE(sim::WriteDescription(folder, KavraMachineDescription(c.model), &error)) << error;
    EXPECT_EQ(sim::LoadMachine(folder, &error), nullptr);
    // The closing quote is part of the match, so an error about model.flash_size_code cannot pass
    // for one about model.flash_size.
    EXPECT_NE(error.find(std::string("pci.functions[0].") + c.field + "'"), std::string::npos) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
  // The same description without a wrong knob loads.
  std::string error;
  ASSERT_TRUE(sim::WriteDescription(folder, KavraMachineDescription({{"pcix_speed", 3}}), &error)) << error;
  EXPECT_NE(sim::LoadMachine(folder, &error), nullptr) << error;
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

}  // namespace
}  // namespace kavra_test
