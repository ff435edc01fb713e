// The "kavra" model's description: every wrong key or value is refused with
// the field it names, before any adapter is opened.
#include <gtest/gtest.h>

#include <string>

#include "sdk/oxa/adapters/module2/tests/kavra_rig.h"
#include "sim/description.h"

namespace kavra_test {
namespace {

struct KavraBadKnob {
  const char* name;
  nlohmann::json model;
  const char* field_end;
  const char* message;
};

TEST(KavraDescription, WrongKnobsAreRefusedWithTheirField) {
  const KavraBadKnob cases[] = {
      {"unknown key", {{"lanes_aligned", true}}, "lanes_aligned", ""},
      {"size code", {{"flash_size_code", "0x300"}}, "flash_size_code", "0, 0x200, 0x400 or 0x600"},
      {"short address", {{"mac_address", "00 11 22"}}, "mac_address", "6 bytes"},
      {"long vendor", {{"xpak_vendor", "VEMRAX"}}, "xpak_vendor", "five characters"},
      {"checksum word", {{"eeprom_words", {{63, 1}}}}, "eeprom_words[0][0]", ""},
      {"not a pair", {{"eeprom_words", {5}}}, "eeprom_words[0]", "[word, value]"},
      {"part above window", {{"flash_size", 0x80000}, {"flash_bar_size", 0x40000}}, "flash_size", "flash window"},
      {"pci-x speed", {{"pcix_speed", 4}}, "pcix_speed", ""},
  };
  for (const KavraBadKnob& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      KavraRig rig(c.model);
      ADD_FAILURE() << "accepted";
    } catch (const sim::DescriptionError& e) {
      const std::string field = e.field;
      EXPECT_EQ(field.substr(field.size() - std::string(c.field_end).size()), c.field_end) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace kavra_test
