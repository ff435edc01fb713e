// The Yarvel firmware version through OxaGetFirmwareVersion on the default
// machine's Yarvel adapter (its model description as the default machine
// carries it): the date and revision words behind the firmware module's
// length word, and the failures of the Shadow RAM pointer and the flash.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module3/tests/varn_module_rig.h"
#include "sdk/oxa/adapters/module3/tests/varn_test_values.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sim/devices/varn_flash.h"
#include "sim/devices/varn_model.h"
#include "sim/machine_loader.h"

namespace varn_yarvel_firmware_version {
namespace {

using varn_test::kNvm;
using varn_test::ModuleRig;

constexpr std::uint32_t kFirmwarePointerWord = 0x0F;
constexpr std::uint32_t kSector = 4096;

// The model object of the default machine's Yarvel function.
nlohmann::json DefaultYarvelModel() {
  const nlohmann::json d = sim::DefaultMachineDescription();
  for (const nlohmann::json& f : d["pci"]["functions"])
    if (f["name"] == "yarvel0") return f["model"];
  ADD_FAILURE() << "the default machine has no yarvel0";
  return nlohmann::json::object();
}

// Byte address of the firmware module that word 15 names (4 KB units).
std::uint32_t ModuleBase(ModuleRig& rig) {
  return (rig.model().adapter().ReadNvmWord(kFirmwarePointerWord) & 0x7FFFu) * kSector;
}

// The module's first sector erased and programmed with words from its start.
void PlantWords(ModuleRig& rig, std::uint32_t base, const std::vector<std::pair<std::uint32_t, std::uint16_t>>& words) {
  sim::VarnFlash& flash = *rig.model().adapter().flash();
  std::vector<std::uint8_t> sector(kSector);
  flash.Read(base, sector.data(), sector.size());
  for (const auto& [at, value] : words) {
    sector[at] = static_cast<std::uint8_t>(value);
    sector[at + 1] = static_cast<std::uint8_t>(value >> 8);
  }
  flash.Erase(base, kSector);
  flash.Program(base, sector.data(), sector.size());
}

struct VersionCase {
  const char* name;
  std::vector<std::pair<std::uint32_t, std::uint16_t>> words;  // byte offset in the module, word
  const char* text;
};

class VarnYarvelFirmwareVersion : public ::testing::TestWithParam<VersionCase> {};

// Length word L at byte 8; the date (high, low byte), day and revision words
// at bytes 2L + 10, 2L + 12, 2L + 14.
TEST_P(VarnYarvelFirmwareVersion, DateAndRevisionFollowTheLengthWord) {
  ModuleRig rig(VARN_DEV_ID_YARVEL_SFP, DefaultYarvelModel());
  ASSERT_EQ(rig.Open(kNvm), OXA_SUCCESS) << rig.Log();
  PlantWords(rig, ModuleBase(rig), GetParam().words);
  char text[64] = {};
  ASSERT_EQ(OxaGetFirmwareVersion(rig.handle(), text), OXA_SUCCESS) << rig.Log();
  EXPECT_STREQ(text, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, VarnYarvelFirmwareVersion,
    ::testing::Values(
        VersionCase{"LengthThree", {{8, 3}, {16, 0x1205}, {18, 0x4417}, {20, 0x0209}}, "DATE:18-5-23 REV:2.9"},
        VersionCase{"LengthZero", {{8, 0}, {10, 0x0A1F}, {12, 0x0001}, {14, 0x0110}}, "DATE:10-31-1 REV:1.16"},
        // A length word further out: the words move with it.
        VersionCase{"LengthFortyTwo", {{8, 42}, {10, 0x1111}, {94, 0x1406}, {96, 0x0C0C}, {98, 0x0300}},
                    "DATE:20-6-12 REV:3.0"}),
    [](const auto& info) { return std::string(info.param.name); });

// The factory image answers in the same form.
TEST(VarnYarvelFirmwareVersionFactory, FactoryImageGivesADateAndRevision) {
  ModuleRig rig(VARN_DEV_ID_YARVEL_SFP, DefaultYarvelModel());
  ASSERT_EQ(rig.Open(kNvm), OXA_SUCCESS) << rig.Log();
  char text[64] = {};
  ASSERT_EQ(OxaGetFirmwareVersion(rig.handle(), text), OXA_SUCCESS) << rig.Log();
  EXPECT_EQ(std::string(text).rfind("DATE:", 0), 0u) << text;
  EXPECT_NE(std::string(text).find(" REV:"), std::string::npos) << text;
  EXPECT_EQ(OxaGetFirmwareVersion(rig.handle(), nullptr), OXA_INVALID_PARAMETER);
}

// A firmware pointer naming a module past the end of the flash: the flash
// read fails and its status is the answer, logged as such.
TEST(VarnYarvelFirmwareVersionFailures, ModuleBeyondTheFlashFailsTheRead) {
  ModuleRig rig(VARN_DEV_ID_YARVEL_SFP, DefaultYarvelModel());
  ASSERT_EQ(rig.Open(kNvm), OXA_SUCCESS) << rig.Log();
  const std::uint32_t flash_units = rig.model().adapter().flash()->size() / kSector;
  rig.model().adapter().WriteNvmWord(kFirmwarePointerWord, static_cast<std::uint16_t>(0x8000 | flash_units));
  rig.ClearLog();
  char text[64] = "untouched";
  EXPECT_NE(OxaGetFirmwareVersion(rig.handle(), text), OXA_SUCCESS);
  EXPECT_STREQ(text, "untouched");
  EXPECT_NE(rig.Log().find("Error reading flash"), std::string::npos) << rig.Log();
}

// The Shadow RAM word registers never finish: word 15 cannot be read.
TEST(VarnYarvelFirmwareVersionFailures, UnreadablePointerWordFailsTheRead) {
  nlohmann::json model = DefaultYarvelModel();
  model["eerd_stuck"] = true;
  ModuleRig rig(VARN_DEV_ID_YARVEL_SFP, model);
  ASSERT_EQ(rig.Open(kNvm), OXA_SUCCESS) << rig.Log();
  rig.ClearLog();
  char text[64] = "untouched";
  EXPECT_NE(OxaGetFirmwareVersion(rig.handle(), text), OXA_SUCCESS);
  EXPECT_STREQ(text, "untouched");
  EXPECT_NE(rig.Log().find("Error reading eeprom"), std::string::npos) << rig.Log();
}

}  // namespace
}  // namespace varn_yarvel_firmware_version
