// EEPROM detection on the simulated controller: the size cap of word 0x12,
// the flash-emulated NVM that needs no trial, and the forced detection of a
// part whose stored settings work. Trial writes are read from the model's
// own record of SPI commands.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/tests/tolva_module_rig.h"
#include "sdk/oxa/adapters/module0/tolva_eeprom.h"
#include "sdk/oxa/adapters/module0/tolva_flash.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sim/devices/tolva_eeprom.h"
#include "sim/devices/tolva_model.h"

namespace {

using nlohmann::json;
using tolva_test::ModuleRig;
using tolva_test::kEepromFlag;

json DetectHosmiSpi(const char* word12) {
  return {{"nvm", {{"words", 4096}, {"spi_address_bits", 16}, {"contents", {{"0x12", word12}}}}}};
}

std::size_t TrialWriteCount(ModuleRig& rig) {
  std::size_t n = 0;
  for (const sim::TolvaSpiCommand& c : rig.model().spi()->commands()) n += (c.opcode & ~0x08) == 0x02 ? 1 : 0;
  return n;
}

std::uint32_t DetectedSize(ModuleRig& rig) {
  std::uint32_t size = 0;
  EXPECT_EQ(OxaGetEepromSize(rig.handle(), &size), OXA_SUCCESS);
  return size;
}

// Word 0x12: signature 01, HEP size 1 with bit 4, size field 10 (65536
// words): the size is recorded as 0x8000 words.
TEST(TolvaEepromDetectOnModel, SizeFromWord12IsCutTo0x8000Words) {
  ModuleRig rig(OMBEL_DEV_ID_HOSMI_COPPER, DetectHosmiSpi("0x6811"));
  ASSERT_EQ(rig.Open(kEepromFlag), OXA_SUCCESS);
  EXPECT_EQ(DetectedSize(rig), 4096u) << "the stored settings work: no size detection";
  ASSERT_EQ(OxaManuallyDetectEeprom(rig.handle()), OXA_SUCCESS);
  EXPECT_EQ(DetectedSize(rig), 0x8000u);
  EXPECT_NE(rig.Log().find("took the EEPROM size from word 0x12"), std::string::npos);
}

// A part whose stored settings work: the forced detection writes no trial
// pattern, marks the type as determined and takes the size from word 0x12
// (2048 words here, against the 4096 the stored settings give).
TEST(TolvaEepromDetectOnModel, ForcedDetectionOfAWorkingPartSizesItWithoutATrial) {
  ModuleRig rig(OMBEL_DEV_ID_HOSMI_COPPER, DetectHosmiSpi("0x5411"));
  ASSERT_EQ(rig.Open(kEepromFlag), OXA_SUCCESS);
  EXPECT_EQ(DetectedSize(rig), 4096u);
  const OXA_EEPROM_INFO* info = OxaGetEepromInformation(rig.handle());
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->FamilyFlag2, 0) << "unforced: no type determination";
  rig.model().spi()->ClearCommands();
  rig.ClearLog();
  ASSERT_EQ(OxaManuallyDetectEeprom(rig.handle()), OXA_SUCCESS);
  EXPECT_EQ(DetectedSize(rig), 2048u);
  EXPECT_EQ(info->Kind, 1u);
  EXPECT_EQ(info->AddressBits, 16);
  EXPECT_EQ(info->FamilyFlag2, 1);
  EXPECT_EQ(TrialWriteCount(rig), 0u) << "no trial pattern was written";
  const std::string log = rig.Log();
  EXPECT_NE(log.find("SPI EEPROM Detected"), std::string::npos);
  EXPECT_EQ(log.find("Setting SPI"), std::string::npos);
  EXPECT_EQ(log.find("_OxaTolvaDoesEepromAccessWork"), std::string::npos);
}

// The Brenlo's NVM emulated in the Mirabo flash: type 2 with the hardware
// word size, forced or not, and no trial.
TEST(TolvaEepromDetectOnModel, FlashEmulatedNvmSkipsTheTrial) {
  ModuleRig rig(OMBEL_DEV_ID_BRENLO_COPPER,
                {{"mirabo", {{"flash", {{"size", "0x10000"}, {"answers_jedec", false}}}}},
                 {"nvm", {{"contents", {{"0x11", "0xD700"}, {"0x12", "0x7E14"}, {"0x4A", "0xC720"}}}}}});
  ASSERT_EQ(rig.Open(kEepromFlag), OXA_SUCCESS) << rig.Log();
  ASSERT_TRUE(_OxaTolvaIsEepromEmulatedInFlash(rig.record()));
  const std::uint32_t words = rig.hw()->nvm.word_count;
  ASSERT_NE(words, 0u);
  for (const bool forced : {false, true}) {
    rig.ClearLog();
    if (forced) ASSERT_EQ(OxaManuallyDetectEeprom(rig.handle()), OXA_SUCCESS);
    EXPECT_EQ(DetectedSize(rig), words) << forced;
    const OXA_EEPROM_INFO* info = OxaGetEepromInformation(rig.handle());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->Kind, 2u) << forced;
    EXPECT_EQ(info->FamilyFlag2, 0) << forced;
    const std::string log = rig.Log();
    if (forced) EXPECT_NE(log.find("Detected emulated eeprom type."), std::string::npos);
    EXPECT_EQ(log.find("_OxaTolvaDetermineEepromType"), std::string::npos) << forced;
    EXPECT_EQ(log.find("_OxaTolvaDoesEepromAccessWork"), std::string::npos) << forced;
    EXPECT_EQ(rig.model().mirabo().commits, 0u) << "nothing was written to the flash";
  }
}

}  // namespace
