// The module-4 board's EEPROM knobs: a section-2 checksum one off, a bad
// signature in one of the five sections (the other sections and, for
// section 2, the checksum left right), and the refusals of wrong values of
// these and of the SerDes bit knobs.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include <nlohmann/json.hpp>

#include "sim/description.h"
#include "sim/devices/dunmo_model.h"
#include "sim/pci.h"

namespace sim {
namespace {

// The factory layout's section starts and the signatures they carry.
constexpr std::uint32_t kKnobStarts[5] = {21, 37, 101, 117, 221};
constexpr std::uint16_t kKnobSignatures[5] = {0x5746, 0x5753, 0x414D, 0x4F52, 0x464E};

std::shared_ptr<DunmoModel> KnobMake(const nlohmann::json& fields, PciFunction& function) {
  nlohmann::json m = fields;
  m["kind"] = "dunmo";
  return std::dynamic_pointer_cast<DunmoModel>(MakeDunmoModel(Fields(m, "model"), function));
}

// The stored section-2 checksum less the sum of the words it covers.
std::uint16_t KnobChecksumError(DunmoModel& model) {
  std::uint16_t sum = 0;
  for (std::uint32_t i = 0; i < 63; ++i) sum = static_cast<std::uint16_t>(sum + model.EepromWord(37 + i));
  return static_cast<std::uint16_t>(model.EepromWord(37 + 63) - sum);
}

TEST(DunmoEepromKnobs, TheChecksumKnobPutsTheStoredSumOneHigher) {
  for (const bool off : {false, true}) {
    SCOPED_TRACE(off);
    PciFunction function;
    auto model = KnobMake({{"eeprom_checksum_off", off}}, function);
    EXPECT_EQ(KnobChecksumError(*model), off ? 1u : 0u);
    for (std::uint32_t k = 0; k < 5; ++k) EXPECT_EQ(model->EepromWord(kKnobStarts[k] + 2), kKnobSignatures[k]);
  }
}

TEST(DunmoEepromKnobs, TheSignatureKnobBreaksOnlyItsSection) {
  for (std::uint32_t bad = 1; bad <= 5; ++bad) {
    SCOPED_TRACE(bad);
    PciFunction function;
    auto model = KnobMake({{"eeprom_bad_signature", bad}}, function);
    for (std::uint32_t k = 0; k < 5; ++k) {
      const std::uint16_t expected = static_cast<std::uint16_t>(kKnobSignatures[k] + (k + 1 == bad ? 1 : 0));
      EXPECT_EQ(model->EepromWord(kKnobStarts[k] + 2), expected) << k + 1;
    }
    EXPECT_EQ(KnobChecksumError(*model), 0u);
  }
}

TEST(DunmoEepromKnobs, WrongValuesAndTheSecondFunctionAreRefused) {
  PciFunction first;
  EXPECT_THROW(KnobMake({{"eeprom_bad_signature", 6}}, first), DescriptionError);
  EXPECT_THROW(KnobMake({{"eeprom_bad_signature", -1}}, first), DescriptionError);
  EXPECT_THROW(KnobMake({{"eeprom_checksum_off", 2}}, first), DescriptionError);
  EXPECT_NO_THROW(KnobMake({{"eeprom_bad_signature", 0}, {"eeprom_checksum_off", true}}, first));
  // The EEPROM's PHY type and address bytes come as exactly two numbers.
  EXPECT_THROW(KnobMake({{"phy_types", {4, 4, 4}}}, first), DescriptionError);
  EXPECT_THROW(KnobMake({{"phy_addresses", {1}}}, first), DescriptionError);
  EXPECT_THROW(KnobMake({{"phy_types", 4}}, first), DescriptionError);
  PciFunction second;
  second.function = 1;
  EXPECT_THROW(KnobMake({{"eeprom_bad_signature", 1}}, second), DescriptionError);
  EXPECT_THROW(KnobMake({{"eeprom_checksum_off", true}}, second), DescriptionError);
  // The SerDes knobs take only bits of their registers.
  EXPECT_NO_THROW(KnobMake({{"serdes_lanes_down", 0xF}, {"serdes_status_down", 0x0F0F0000}}, second));
  EXPECT_THROW(KnobMake({{"serdes_lanes_down", 0x10}}, second), DescriptionError);
  EXPECT_THROW(KnobMake({{"serdes_status_down", 0x00100000}}, second), DescriptionError);
}

}  // namespace
}  // namespace sim
