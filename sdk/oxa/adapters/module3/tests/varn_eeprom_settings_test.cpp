// How the 10G module settles the EEPROM settings on the simulated serial
// EEPROM: reads never write (not even over a bad checksum), the first write
// access runs the trial writes, and manual detection finds the address width
// and size of the part and keeps the scratch word.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/oxa/adapters/module3/tests/varn_module_rig.h"
#include "sdk/oxa/adapters/module3/tests/varn_test_values.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sim/devices/spi_eeprom.h"
#include "sim/devices/varn_model.h"

namespace {

using varn_test::ModuleRig;

using varn_test::kEeprom;

using varn_test::ModelWords;

std::size_t WriteCycles(ModuleRig& rig) { return rig.model().adapter().eeprom()->write_cycles().size(); }

// Breaks the checksum of the stored image (word 0x20 is inside its cover).
void BreakChecksum(ModuleRig& rig) {
  sim::VarnAdapter& a = rig.model().adapter();
  a.WriteNvmWord(0x20, static_cast<std::uint16_t>(a.ReadNvmWord(0x20) ^ 0x0101));
}

TEST(VarnEepromSettings, ReadsOverABadChecksumWriteNothing) {
  ModuleRig rig(VARN_DEV_ID_FRANDLE_SFP);
  BreakChecksum(rig);
  const std::vector<std::uint16_t> before = ModelWords(rig);
  const std::size_t cycles = WriteCycles(rig);
  ASSERT_EQ(rig.Open(kEeprom), OXA_SUCCESS);
  OXA_ADAPTER_HANDLE h = rig.handle();

  std::uint32_t size = 0;
  ASSERT_EQ(OxaGetEepromSize(h, &size), OXA_SUCCESS);
  EXPECT_EQ(size, 1024u);
  std::vector<std::uint16_t> words(size);
  EXPECT_EQ(OxaReadEepromBuffer16(h, 0, size, words.data()), OXA_SUCCESS);
  EXPECT_EQ(words, before);
  std::uint16_t value = 0;
  for (std::uint32_t w : {0u, 6u, size - 1}) EXPECT_EQ(OxaReadEeprom16(h, w, &value), OXA_SUCCESS);
  char text[64];
  EXPECT_EQ(OxaGetNvmVersionString(h, text), OXA_SUCCESS);
  EXPECT_NE(OxaGetEepromInformation(h), nullptr);
  EXPECT_EQ(OxaGetEepromSize(h, &size), OXA_SUCCESS);

  EXPECT_EQ(WriteCycles(rig), cycles);
  EXPECT_EQ(ModelWords(rig), before);
  EXPECT_EQ(rig.record()->EepromInfo.FamilyFlag2, 0);
  // Neither width validated: the one EEC tells stays.
  EXPECT_EQ(rig.hw()->eeprom.address_bits, 16);

  // The first write access settles the settings (trial writes allowed), keeps
  // the scratch word and writes its own word.
  ASSERT_EQ(OxaWriteEeprom16(h, 0x30, 0xBEEF), OXA_SUCCESS);
  EXPECT_GT(WriteCycles(rig), cycles + 1);
  std::vector<std::uint16_t> after = ModelWords(rig);
  EXPECT_EQ(after[0x30], 0xBEEF);
  after[0x30] = before[0x30];
  EXPECT_EQ(after, before);
  EXPECT_EQ(rig.record()->EepromInfo.FamilyFlag2, 1);
  EXPECT_EQ(rig.record()->EepromInfo.SizeInWords, 1024u);
  EXPECT_EQ(rig.record()->EepromInfo.AddressBits, 16);
}

TEST(VarnEepromSettings, GoodImageNeedsNoTrialWrites) {
  ModuleRig rig(VARN_DEV_ID_FRANDLE_SFP);
  ASSERT_EQ(rig.Open(kEeprom), OXA_SUCCESS);
  const std::size_t cycles = WriteCycles(rig);
  ASSERT_EQ(OxaWriteEeprom16(rig.handle(), 0x30, 0x1111), OXA_SUCCESS);
  // Exactly the one word write.
  EXPECT_EQ(WriteCycles(rig), cycles + 1);
  EXPECT_EQ(rig.hw()->eeprom.semaphore_delay_ms, 10u);
  EXPECT_EQ(rig.record()->EepromInfo.Kind, 1u);
}

struct DetectCase {
  const char* name;
  bool break_checksum;
  const char* decided_by;  // the log line of the deciding step
};

class VarnEepromDetect : public ::testing::TestWithParam<DetectCase> {};

TEST_P(VarnEepromDetect, EightBitPart) {
  ModuleRig rig(VARN_DEV_ID_FRANDLE_SFP, {{"eeprom_words", 256}, {"eeprom_address_bits", 8}});
  if (GetParam().break_checksum) BreakChecksum(rig);
  rig.ClearLog();
  sim::VarnAdapter& model = rig.model().adapter();
  model.WriteNvmWord(255, 0x5EED);
  const std::vector<std::uint16_t> before = ModelWords(rig);
  ASSERT_EQ(rig.Open(kEeprom), OXA_SUCCESS);
  ASSERT_EQ(OxaManuallyDetectEeprom(rig.handle()), OXA_SUCCESS);
  const OXA_EEPROM_INFO& info = rig.record()->EepromInfo;
  EXPECT_EQ(info.Kind, 1u);
  EXPECT_EQ(info.SizeInWords, 256u);
  EXPECT_EQ(info.AddressBits, 8);
  EXPECT_EQ(info.FamilyFlag2, 1);
  EXPECT_EQ(rig.hw()->eeprom.size_words, 256);
  EXPECT_EQ(rig.hw()->eeprom.address_bits, 8);
  EXPECT_EQ(model.ReadNvmWord(255), 0x5EED);
  std::uint32_t size = 0;
  EXPECT_EQ(OxaGetEepromSize(rig.handle(), &size), OXA_SUCCESS);
  EXPECT_EQ(size, 256u);
  EXPECT_NE(rig.Log().find(GetParam().decided_by), std::string::npos);
  // Settings that validate need only the size probe, whose writes all go back.
  // (A 16-bit trial on this 8-bit part lands its pattern on other words.)
  if (!GetParam().break_checksum) {
    EXPECT_EQ(ModelWords(rig), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, VarnEepromDetect,
                         ::testing::Values(DetectCase{"StoredSettingsWork", false, "Initial settings for EEPROM addressing works"},
                                           DetectCase{"AccessTestsDecide", true,
                                                      "Manually detected working 8 bit addressing mode."}),
                         [](const ::testing::TestParamInfo<DetectCase>& info) { return std::string(info.param.name); });

}  // namespace
