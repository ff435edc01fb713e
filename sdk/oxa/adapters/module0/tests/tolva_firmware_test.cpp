// The part-number string, the firmware version texts, the firmware status
// and the firmware load of the 1G module on the simulated controller.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/tests/tolva_module_rig.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/adapters/module0/tolva_i_ops.h"
#include "sdk/oxa/src/device_i.h"
#include "sim/devices/tolva_model.h"

namespace {

using tolva_test::kInvalidHandle;
using tolva_test::kBufferTooSmall;
constexpr OXA_STATUS kFlashNotPresent = 0xC86A200D;
using tolva_test::kEepromFlag;
// Added to kEepromFlag by the one test that reads the revision out of the flash; the others open
// with kEepromFlag alone.
constexpr std::uint32_t kFlashFlag = 0x40000000;

// Builds the rig's JSON settings from pairs of NVM word offset and value. Both are turned into hex
// text, so {0x08, 0x1234} becomes "0x8": "0x1234". An offset given twice keeps its last value,
// because the second assignment replaces the first.
nlohmann::json NvmWords(const std::vector<std::pair<std::uint32_t, std::uint16_t>>& words) {
  nlohmann::json contents = nlohmann::json::object();
  for (const auto& [offset, value] : words) {
    char key[16];
    char text[16];
    std::snprintf(key, sizeof key, "0x%X", offset);
    std::snprintf(text, sizeof text, "0x%04X", value);
    contents[key] = text;
  }
  return {{"nvm", {{"contents", contents}}}};
}

// ---- part number ----

struct PbaCase {
  const char* name;
  std::vector<std::pair<std::uint32_t, std::uint16_t>> words;
  // Size of the buffer in bytes, terminator included: the ten characters of "123456-078" need 11.
  std::uint32_t size;
  OXA_STATUS status;
  std::string text;        // when the status is 0
  std::uint32_t needed;    // the size given back when the buffer is too small
};

class TolvaPbaTest : public ::testing::TestWithParam<PbaCase> {};

// Runs each case through both forms of the call. The sized form takes a pointer and can report the
// size needed; the slot form takes the size by value, so only its status and text can be checked.
TEST_P(TolvaPbaTest, PartNumberOfTheNvm) {
  const PbaCase& c = GetParam();
  tolva_test::ModuleRig rig(OMBEL_DEV_ID_HOSMI_COPPER, NvmWords(c.words));
  ASSERT_EQ(rig.Open(kEepromFlag), OXA_SUCCESS);
  // Larger than the biggest size in the table (32), so the size passed in sets the limit and not
  // the real storage.
  std::array<char, 64> buffer{};
  // A copy, because the call may write the needed size back and the case itself is const.
  std::uint32_t size = c.size;
  EXPECT_EQ(_OxaTolvaReadPbaStringSized(rig.handle(), buffer.data(), &size), c.status);
  if (c.status == OXA_SUCCESS) {
    EXPECT_EQ(std::string(buffer.data()), c.text);
    // On success the size keeps the value passed in; it is not cut down to the length of the text.
    EXPECT_EQ(size, c.size);
  } else if (c.status == kBufferTooSmall) {
    EXPECT_EQ(size, c.needed);
  }
  // The slot form answers the same.
  buffer.fill(0);
  // The buffer was cleared first, so text left by the sized call cannot satisfy the check below.
  EXPECT_EQ(_OxaTolvaReadPbaString(rig.handle(), buffer.data(), c.size), c.status);
  if (c.status == OXA_SUCCESS) {
    EXPECT_EQ(std::string(buffer.data()), c.text);
  }
}

// Digits: 0x1234 and the high byte of 0x5678 give "123456", then comes "-0" and the low byte "78".
// With 0xFAFA in word 0x08, word 0x09 is a pointer to a length word that counts itself: 8 - 1 = 7
// words, 14 characters, 15 bytes with the terminator. The too-small string case sets no text
// words, so its 15 must come from the length word alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, TolvaPbaTest,
    ::testing::Values(
        PbaCase{"Digits", {{0x08, 0x1234}, {0x09, 0x5678}}, 11, OXA_SUCCESS, "123456-078", 0},
        PbaCase{"DigitsTooSmall", {{0x08, 0x1234}, {0x09, 0x5678}}, 10, kBufferTooSmall, "", 11},
        // Stored as a string: length word 8 at word 0x60, then 7 words of text.
        PbaCase{"String",
                {{0x08, 0xFAFA}, {0x09, 0x60}, {0x60, 8}, {0x61, 0x4731}, {0x62, 0x3233}, {0x63, 0x3435},
                 {0x64, 0x2D30}, {0x65, 0x3637}, {0x66, 0x3839}, {0x67, 0x4142}},
                15, OXA_SUCCESS, "G12345-06789AB", 0},
        PbaCase{"StringTooSmallGivesItsOwnSize",
                {{0x08, 0xFAFA}, {0x09, 0x60}, {0x60, 8}},
                12, kBufferTooSmall, "", 15},
        PbaCase{"StringWithBadLength", {{0x08, 0xFAFA}, {0x09, 0x60}, {0x60, 0xFFFF}}, 32,
                OXA_STATUS_EEPROM_READ_FAILED, "", 0}),
    [](const ::testing::TestParamInfo<PbaCase>& info) { return std::string(info.param.name); });

// The parameterized cases are registered as Cases/TolvaPbaTest, so these plain tests can use the
// same suite name without the fixture class.
TEST(TolvaPbaTest, FlashlessFlashModuleControllersHaveNone) {
  for (const std::uint16_t device_id : {OMBEL_DEV_ID_PEMBRIX_COPPER, OMBEL_DEV_ID_SIBBEL_COPPER}) {
    SCOPED_TRACE(device_id);
    tolva_test::ModuleRig rig(device_id, {{"shadow_ram", {{"flash", false}}}});
    ASSERT_EQ(rig.Open(kEepromFlag), OXA_SUCCESS);
    std::array<char, 16> buffer{};
    // Filler shows up in the compared text if the call forgets its terminator, and the zero in the
    // last byte keeps std::string from running past the array.
    buffer.fill('x');
    buffer.back() = 0;
    std::uint32_t size = 3;  // "N/A" is cut to what fits
    EXPECT_EQ(_OxaTolvaReadPbaStringSized(rig.handle(), buffer.data(), &size), OXA_SUCCESS);
    EXPECT_EQ(std::string(buffer.data()), "N/");
    EXPECT_EQ(_OxaTolvaReadPbaString(rig.handle(), buffer.data(), 16), OXA_SUCCESS);
    EXPECT_EQ(std::string(buffer.data()), "N/A");
  }
}

TEST(TolvaPbaTest, HandleAndSizeChecks) {
  char buffer[16] = {};
  std::uint32_t size = sizeof buffer;
  EXPECT_EQ(_OxaTolvaReadPbaStringSized(nullptr, buffer, &size), kInvalidHandle);
  EXPECT_EQ(_OxaTolvaReadPbaString(nullptr, buffer, size), kInvalidHandle);
  // An open adapter is needed here so that the null size pointer is the only bad argument.
  tolva_test::ModuleRig rig(OMBEL_DEV_ID_HOSMI_COPPER);
  ASSERT_EQ(rig.Open(kEepromFlag), OXA_SUCCESS);
  EXPECT_EQ(_OxaTolvaReadPbaStringSized(rig.handle(), buffer, nullptr), OXA_INVALID_PARAMETER);
}

// ---- firmware version ----

TEST(TolvaFirmwareVersionTest, DateAndRevisionFromTheManageabilityBlock) {
  // Word 0x51 points at p; word p + 1 at the block q; q + 5 to q + 7 hold
  // date, year and revision.
  tolva_test::ModuleRig rig(OMBEL_DEV_ID_FENNET_COPPER,
                            NvmWords({{0x51, 0x60}, {0x61, 0x70}, {0x75, 0x0102}, {0x76, 7}, {0x77, 0x0304}}));
  ASSERT_EQ(rig.Open(kEepromFlag), OXA_SUCCESS);
  char text[TOLVA_FIRMWARE_VERSION_TEXT_SIZE] = {};
  ASSERT_EQ(_OxaTolvaGetFirmwareVersion(rig.handle(), text), OXA_SUCCESS);
  // The high and low bytes of a word are printed as separate decimal numbers: 0x0102 gives 1-2 and
  // 0x0304 gives 3.4. The year word 7 is printed without padding.
  EXPECT_STREQ(text, "DATE:1-2-7 REV:3.4");
  EXPECT_EQ(_OxaTolvaGetFirmwareVersion(rig.handle(), nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaTolvaGetFirmwareVersion(nullptr, text), kInvalidHandle);
}

TEST(TolvaFirmwareVersionTest, UnreadableBlockIsReported) {
  // The pointer leads past the end of the NVM.
  tolva_test::ModuleRig rig(OMBEL_DEV_ID_FENNET_COPPER, NvmWords({{0x51, 0xFFF0}, {0x61, 0x70}}));
  ASSERT_EQ(rig.Open(kEepromFlag), OXA_SUCCESS);
  char text[TOLVA_FIRMWARE_VERSION_TEXT_SIZE] = {};
  EXPECT_NE(_OxaTolvaGetFirmwareVersion(rig.handle(), text), OXA_SUCCESS);
  // The buffer starts out zeroed, so this fails if a partial version text is left behind on the
  // error path.
  EXPECT_STREQ(text, "");
}

TEST(TolvaFirmwareVersionTest, FlashModuleControllersReadTheRevisionFromTheFlash) {
  tolva_test::ModuleRig rig(OMBEL_DEV_ID_PEMBRIX_COPPER, {{"shadow_ram", {{"flash_size", 0x10000}}}});
  ASSERT_EQ(rig.Open(kEepromFlag | kFlashFlag), OXA_SUCCESS);
  sim::TolvaShadowRam* shadow = rig.model().shadow_ram();
  ASSERT_NE(shadow, nullptr);
  const std::uint16_t pointer = shadow->shadow[0x10];
  // The low 15 bits of the pointer count 4096-byte sectors and bit 15 is masked off. A pointer of
  // 0x8002 would give 2 * 4096 + 0x290 = 0x2290.
  const std::uint32_t at = (pointer & 0x7FFFu) * 4096 + 0x290;
  // Both revision bytes have to lie inside the simulated flash before they are written.
  ASSERT_LT(at + 1, shadow->flash.size());
  // Low byte first, so the word is 0x1234: 0x12 is printed as 18 and 0x34 as 52.
  const std::uint8_t revision[2] = {0x34, 0x12};
  shadow->flash.Put(at, revision);
  char text[TOLVA_FIRMWARE_VERSION_TEXT_SIZE] = {};
  ASSERT_EQ(_OxaTolvaPembrixGetFirmwareVersion(rig.handle(), text), OXA_SUCCESS);
  EXPECT_STREQ(text, "REV:18.52");
}

TEST(TolvaFirmwareVersionTest, FlashlessFlashModuleControllerHasNoRevision) {
  tolva_test::ModuleRig rig(OMBEL_DEV_ID_PEMBRIX_COPPER, {{"shadow_ram", {{"flash", false}}}});
  ASSERT_EQ(rig.Open(kEepromFlag), OXA_SUCCESS);
  char text[TOLVA_FIRMWARE_VERSION_TEXT_SIZE] = {};
  EXPECT_EQ(_OxaTolvaPembrixGetFirmwareVersion(rig.handle(), text), kFlashNotPresent);
}

// ---- firmware status ----

struct StatusCase {
  std::uint32_t fwsm;
  std::uint32_t status;
};

class TolvaFirmwareStatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(TolvaFirmwareStatusTest, ValidBitOfTheFirmwareStatusRegister) {
  tolva_test::ModuleRig rig(OMBEL_DEV_ID_PEMBRIX_COPPER, {{"fwsm", GetParam().fwsm}});
  ASSERT_EQ(rig.Open(kEepromFlag), OXA_SUCCESS);
  // Neither of the expected results, so a call that succeeds without writing the status is caught.
  std::uint32_t status = 7;
  ASSERT_EQ(_OxaPembrixGetFirmwareStatus(rig.handle(), &status), OXA_SUCCESS);
  EXPECT_EQ(status, GetParam().status);
  EXPECT_EQ(_OxaPembrixGetFirmwareStatus(rig.handle(), nullptr), OXA_INVALID_PARAMETER);
}

// Only bit 15 decides. 0x8000 gives status 0, while 0xFFFF7FFF, with every other bit set, still
// gives 1.
INSTANTIATE_TEST_SUITE_P(Cases, TolvaFirmwareStatusTest,
                         ::testing::Values(StatusCase{0x8000, 0}, StatusCase{0xFFFF7FFF, 1}, StatusCase{0, 1}));

// ---- firmware load ----

TEST(TolvaFirmwareLoadTest, ImageGoesThroughTheHostInterfaceEvenWhenUnaligned) {
  tolva_test::ModuleRig rig(OMBEL_DEV_ID_PEMBRIX_COPPER);
  ASSERT_EQ(rig.Open(kEepromFlag), OXA_SUCCESS);
  // Eight bytes one past an aligned address.
  alignas(4) std::uint8_t storage[13] = {0, 0x01, 0x02, 0x03, 0x04, 0x11, 0x12, 0x13, 0x14};
  EXPECT_EQ(_OxaTolvaLoadFirmware(rig.handle(), storage + 1, 8), OXA_SUCCESS);
  // Each group of four bytes becomes one word with the first byte lowest: 01 02 03 04 is
  // 0x04030201. The zero in front of the image must not shift into the words.
  EXPECT_EQ(rig.model().firmware_image(), (std::vector<std::uint32_t>{0x04030201, 0x14131211}));
  EXPECT_TRUE(rig.model().firmware_started());
}

TEST(TolvaFirmwareLoadTest, RefusalsOfTheHardwareCode) {
  tolva_test::ModuleRig pembrix(OMBEL_DEV_ID_PEMBRIX_COPPER);
  ASSERT_EQ(pembrix.Open(kEepromFlag), OXA_SUCCESS);
  std::uint8_t image[8] = {};
  EXPECT_EQ(_OxaTolvaLoadFirmware(pembrix.handle(), image, 6), OXA_INVALID_PARAMETER);  // not whole words
  EXPECT_EQ(_OxaTolvaLoadFirmware(pembrix.handle(), nullptr, 8), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaTolvaLoadFirmware(nullptr, image, 8), kInvalidHandle);
  pembrix.Close();

  tolva_test::ModuleRig hosmi(OMBEL_DEV_ID_HOSMI_COPPER);
  ASSERT_EQ(hosmi.Open(kEepromFlag), OXA_SUCCESS);
  // The arguments are valid here, so the refusal depends on the controller type alone.
  EXPECT_EQ(_OxaTolvaLoadFirmware(hosmi.handle(), image, 8), 0xC86A0005u);  // no on-chip firmware
}

}  // namespace
