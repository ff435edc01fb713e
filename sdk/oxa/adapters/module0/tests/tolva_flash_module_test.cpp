// The Pembrix/Zorpa flash modules: the image rules (pointer words, the
// Shadow RAM bank rule, module offsets and sizes from an image, combo-image
// extraction) on small in-memory images, the fuzz seeds, and the module map,
// reads, the authenticated firmware update, the protected-region guard, the
// image writers and the verification on the simulated Pembrix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module0/fuzz/tolva_image_check.h"
#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/tests/tolva_module_rig.h"
#include "sdk/oxa/adapters/module0/tolva_flash_module.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/oxaflashswi.h"
#include "sim/devices/tolva_model.h"
#include "sim/devices/tolva_shadow_ram.h"

namespace {

namespace fs = std::filesystem;

// In these tests it answers an image too short for a word or module it must supply, and an image
// with no valid Shadow RAM bank.
constexpr OXA_STATUS kImageBad = 0xC86A2010;
constexpr OXA_STATUS kRegionEmpty = 0xC86A2036;
// Stands for pointer or size words that are empty or make no sense together, such as a free-area
// pointer that lands inside the Shadow RAM banks.
constexpr OXA_STATUS kPointersCorrupted = 0xC86A2038;

// An image of `length` bytes (0xFF) with bank marks and words set.
std::vector<std::uint8_t> MakeImage(std::uint32_t length, std::initializer_list<std::pair<std::uint32_t, std::uint16_t>> words,
                                    bool bank0 = true, bool bank1 = false) {
  // Words a case doesn't set read as 0xFFFF, which the pointer rules count as empty, so
  // MakeImage(n, {}) is an image with blank pointers.
  std::vector<std::uint8_t> image(length, 0xFF);
  auto put = [&](std::uint32_t byte, std::uint16_t value) {
    // A word whose second byte would fall outside the image is dropped whole. A length of 0x1025
    // with bank1 set therefore leaves the mark at 0x1024 unwritten instead of overrunning the
    // vector.
    if (byte + 1 < image.size()) {
      image[byte] = static_cast<std::uint8_t>(value);
      image[byte + 1] = static_cast<std::uint8_t>(value >> 8);
    }
  };
  // The bank mark is word 0x12, byte 0x24 of each 0x1000-byte bank. 0x4000 marks a valid bank and
  // 0x8000 an invalid one; with bank1 false the second mark stays 0xFFFF, which is not accepted as
  // valid either.
  put(0x24, bank0 ? 0x4000 : 0x8000);
  if (bank1) put(0x1024, 0x4000);
  // The listed words go in last, so they win over the bank marks. The keys are word numbers: word
  // 0x10 lands at bytes 0x20 and 0x21.
  for (const auto& [word, value] : words) put(2 * word, value);
  return image;
}

// What a Pembrix would report about itself, next to which the image is judged. The default of 2 MB
// lets module 7 exist; passing 0x100000 makes the rules refuse it.
TOLVA_IMAGE_FACTS Pembrix(std::uint32_t flash_size = 0x200000) {
  TOLVA_IMAGE_FACTS facts{};
  facts.Part = TOLVA_PART_PEMBRIX;
  facts.FlashSize = flash_size;
  facts.DeviceModuleStatus = OXA_SUCCESS;
  facts.DeviceModuleOffset = 0x2000;
  return facts;
}

// Word4A is the device's own word 0x4A, kept apart from the image's word 0x4A so that a case can
// make the two disagree. A failing word_4a_status plays a device whose word could not be read.
TOLVA_IMAGE_FACTS Zorpa(std::uint16_t word_4a, OXA_STATUS word_4a_status = OXA_SUCCESS) {
  TOLVA_IMAGE_FACTS facts{};
  facts.Part = TOLVA_PART_ZORPA;
  facts.FlashSize = 0x200000;
  facts.Word4A = word_4a;
  facts.Word4AStatus = word_4a_status;
  facts.DeviceModuleStatus = OXA_SUCCESS;
  facts.DeviceModuleOffset = 0x1000;
  return facts;
}

TEST(TolvaImageRules, PointerWordsDecode) {
  // With bit 15 set the lower bits count 4 KB units, so 0x8010 gives 0x10 * 0x1000 = 0x10000; with
  // it clear the word is the byte offset itself. 0xFFFF decodes to a number like the others, so
  // emptiness has to be tested separately, before the result is used.
  EXPECT_EQ(_OxaTolvaDecodePointer(0x8010), 0x10000u);
  EXPECT_EQ(_OxaTolvaDecodePointer(0x0400), 0x400u);
  EXPECT_EQ(_OxaTolvaDecodePointer(0xFFFF), 0x7FFF000u);
  EXPECT_TRUE(_OxaTolvaIsWordEmpty(0));
  EXPECT_TRUE(_OxaTolvaIsWordEmpty(0xFFFF));
  EXPECT_FALSE(_OxaTolvaIsWordEmpty(0x8002));
}

TEST(TolvaImageRules, ImageWordNeedsBothBytes) {
  const std::vector<std::uint8_t> image = {0x34, 0x12, 0x78};
  std::uint16_t value = 0;
  EXPECT_EQ(_OxaTolvaImageWord(image.data(), 3, 0, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0x1234);
  // Word 1 needs bytes 2 and 3, and the image ends after byte 2.
  EXPECT_EQ(_OxaTolvaImageWord(image.data(), 3, 1, &value), kImageBad);
}

struct BankCase {
  const char* name;
  std::uint32_t length;
  bool bank0;
  bool bank1;
  OXA_STATUS status;
  std::uint32_t offset;
};

class TolvaBankRule : public ::testing::TestWithParam<BankCase> {};

TEST_P(TolvaBankRule, PicksTheValidBank) {
  const BankCase& c = GetParam();
  const std::vector<std::uint8_t> image = MakeImage(c.length, {}, c.bank0, c.bank1);
  // The odd start value shows up a rule that reports success without storing an offset; starting
  // from 0 would hide that in the bank 0 cases.
  std::uint32_t offset = 0xDEAD;
  EXPECT_EQ(_OxaTolvaImageShadowRamBank(image.data(), c.length, &offset), c.status);
  if (c.status == OXA_SUCCESS) {
    EXPECT_EQ(offset, c.offset);
  }
}

// The length 0x1025 ends on the first byte of bank 1's mark at 0x1024, so the rule has to check
// for both bytes. The lambda turns each name into a test name, so names must be unique and contain
// letters and digits only.
INSTANTIATE_TEST_SUITE_P(
    Images, TolvaBankRule,
    ::testing::Values(BankCase{"Bank0", 0x2000, true, false, OXA_SUCCESS, 0},
                      BankCase{"BothTakesBank0", 0x2000, true, true, OXA_SUCCESS, 0},
                      // Bank 0's word 0x12 is 0x8000, bank 1's 0x4000.
                      BankCase{"Bank1", 0x2000, false, true, OXA_SUCCESS, 0x1000},
                      BankCase{"Neither", 0x2000, false, false, kImageBad, 0},
                      // The bank 1 mark lies past the end of a short image.
                      BankCase{"Bank1BeyondImage", 0x1025, false, true, kImageBad, 0}),
    [](const ::testing::TestParamInfo<BankCase>& info) { return std::string(info.param.name); });

struct OffsetCase {
  const char* name;
  TOLVA_IMAGE_FACTS facts;
  // Ids used throughout: 0 is the Shadow RAM, 7 the option ROM, 20 the firmware, 29 the free
  // provisioning area and 35 the secured module that only Zorpa has.
  OXA_FLASH_MODULE_ID id;
  std::vector<std::uint8_t> image;
  OXA_STATUS status;
  // Compared on success only; the failing rows carry 0 as a filler.
  std::uint32_t offset;
};

class TolvaImageOffset : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(TolvaImageOffset, FromTheImage) {
  const OffsetCase& c = GetParam();
  std::uint32_t offset = 0xDEAD;
  EXPECT_EQ(_OxaTolvaImageModuleOffset(c.facts, c.id, c.image.data(), static_cast<std::uint32_t>(c.image.size()),
                                       &offset),
            c.status);
  if (c.status == OXA_SUCCESS) {
    EXPECT_EQ(offset, c.offset);
  }
}

// The device's word 0x4A picks which image word locates Zorpa module 35. Filled (0x8001), it
// selects image word 0x4A, 0x8020, hence 0x20000; empty, it selects image word 0x7F0, 0x8030,
// hence 0x30000, although the image's word 0x4A is filled too. The short lengths cut a word in
// half: word 0x40 needs bytes 0x80 and 0x81, so 0x81 bytes are one too few, and word 0x7F0 needs
// 0xFE2 bytes where the image has 0xFE1.
INSTANTIATE_TEST_SUITE_P(
    Images, TolvaImageOffset,
    ::testing::Values(
        OffsetCase{"PembrixFirmware", Pembrix(), 20, MakeImage(0x100, {{0x10, 0x8010}}), OXA_SUCCESS, 0x10000},
        OffsetCase{"PembrixFreeAreaBytes", Pembrix(), 29, MakeImage(0x100, {{0x40, 0x0400}}), OXA_SUCCESS, 0x400},
        OffsetCase{"PembrixEmptyPointer", Pembrix(), 20, MakeImage(0x100, {{0x10, 0}}), kRegionEmpty, 0},
        OffsetCase{"PembrixBlankPointer", Pembrix(), 29, MakeImage(0x100, {}), kRegionEmpty, 0},
        OffsetCase{"PembrixPointerPastImage", Pembrix(), 29, MakeImage(0x81, {}), kImageBad, 0},
        OffsetCase{"PembrixOromOn2MB", Pembrix(), 7, MakeImage(0x100, {}), OXA_SUCCESS, 0x2000},
        OffsetCase{"PembrixOromOn1MB", Pembrix(0x100000), 7, MakeImage(0x100, {}), OXA_INVALID_PARAMETER, 0},
        OffsetCase{"PembrixNoSecured", Pembrix(), 35, MakeImage(0x100, {}), OXA_INVALID_PARAMETER, 0},
        OffsetCase{"ZorpaSecuredAtWord4A", Zorpa(0x8001), 35, MakeImage(0x1000, {{0x4A, 0x8020}, {0x7F0, 0x8030}}),
                   OXA_SUCCESS, 0x20000},
        OffsetCase{"ZorpaSecuredAtWord7F0", Zorpa(0), 35, MakeImage(0x1000, {{0x4A, 0x8020}, {0x7F0, 0x8030}}),
                   OXA_SUCCESS, 0x30000},
        OffsetCase{"ZorpaWord4AUnreadable", Zorpa(0, 0xC86A200A), 35, MakeImage(0x1000, {{0x4A, 0x8020}}),
                   kPointersCorrupted, 0},
        OffsetCase{"ZorpaWord7F0PastImage", Zorpa(0), 35, MakeImage(0xFE1, {}), kImageBad, 0},
        OffsetCase{"ZorpaFreeArea", Zorpa(0), 29, MakeImage(0x100, {{0x40, 0x8003}}), OXA_SUCCESS, 0x3000},
        OffsetCase{"ZorpaFirmwareHasNoImageRule", Zorpa(0), 20, MakeImage(0x100, {{0x10, 0x8003}}),
                   OXA_INVALID_PARAMETER, 0},
        OffsetCase{"ShadowRamBank1", Zorpa(0), 0, MakeImage(0x2000, {}, false, true), OXA_SUCCESS, 0x1000}),
    [](const ::testing::TestParamInfo<OffsetCase>& info) { return std::string(info.param.name); });

struct SizeCase {
  const char* name;
  TOLVA_IMAGE_FACTS facts;
  OXA_FLASH_MODULE_ID id;
  std::vector<std::uint8_t> image;
  OXA_STATUS status;
  // As with the offsets, checked only when the expected status is success.
  std::uint32_t size;
};

class TolvaImageSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(TolvaImageSize, FromTheImage) {
  const SizeCase& c = GetParam();
  std::uint32_t size = 0xDEAD;
  EXPECT_EQ(
      _OxaTolvaImageModuleSize(c.facts, c.id, c.image.data(), static_cast<std::uint32_t>(c.image.size()), &size),
      c.status);
  if (c.status == OXA_SUCCESS) {
    EXPECT_EQ(size, c.size);
  }
}

// Pembrix takes the size of modules 20 and 29 from word 0x41 in 4 KB units: 0x30 gives 0x30000.
// PembrixOrom is min(0x10000, 0x8000) - 0x2000 = 0x6000. Zorpa sizes are fixed and depend on the
// image's word 0x4A, not the device's: empty gives 0x7B000, filled adds the 0x80000 of the option
// ROM for 0xFB000. The length 0x83 cuts word 0x41 in half, and 0x95 does the same to word 0x4A.
INSTANTIATE_TEST_SUITE_P(
    Images, TolvaImageSize,
    ::testing::Values(
        SizeCase{"ShadowRam", Pembrix(), 0, MakeImage(0x10, {}), OXA_SUCCESS, 0x1000},
        SizeCase{"PembrixFirmwareUnits", Pembrix(), 20, MakeImage(0x100, {{0x41, 0x30}}), OXA_SUCCESS, 0x30000},
        SizeCase{"PembrixSizeWordEmpty", Pembrix(), 29, MakeImage(0x100, {{0x41, 0}}), kPointersCorrupted, 0},
        SizeCase{"PembrixSizePastImage", Pembrix(), 20, MakeImage(0x83, {}), kImageBad, 0},
        // The lower of the firmware and free-area pointers, less 0x2000.
        SizeCase{"PembrixOrom", Pembrix(), 7, MakeImage(0x100, {{0x10, 0x8010}, {0x40, 0x8008}}), OXA_SUCCESS, 0x6000},
        SizeCase{"PembrixOromEmptyFpa", Pembrix(), 7, MakeImage(0x100, {{0x10, 0x8010}, {0x40, 0}}),
                 kPointersCorrupted, 0},
        // A pointer into the Shadow RAM banks would wrap the size around.
        SizeCase{"PembrixOromPointerInBanks", Pembrix(), 7, MakeImage(0x100, {{0x10, 0x8010}, {0x40, 0x8001}}),
                 kPointersCorrupted, 0},
        SizeCase{"PembrixOromPointerPastImage", Pembrix(), 7, MakeImage(0x81, {{0x10, 0x8010}}), kImageBad, 0},
        SizeCase{"ZorpaFreeAreaWithoutOrom", Zorpa(0x8001), 29, MakeImage(0x100, {{0x41, 1}, {0x4A, 0}}),
                 OXA_SUCCESS, 0x7B000},
        SizeCase{"ZorpaFirmwareWithOrom", Zorpa(0), 20, MakeImage(0x100, {{0x10, 0x8100}, {0x4A, 0x8002}}),
                 OXA_SUCCESS, 0xFB000},
        SizeCase{"ZorpaFirmwarePointerEmpty", Zorpa(0), 20, MakeImage(0x100, {{0x10, 0}, {0x4A, 0x8002}}),
                 kPointersCorrupted, 0},
        SizeCase{"ZorpaOrom", Zorpa(0), 7, MakeImage(0x100, {{0x4A, 0x8002}}), OXA_SUCCESS, 0x80000},
        SizeCase{"ZorpaNoOrom", Zorpa(0), 7, MakeImage(0x100, {{0x4A, 0xFFFF}}), OXA_SUCCESS, 0},
        SizeCase{"ZorpaSecured", Zorpa(0), 35, MakeImage(0x100, {{0x4A, 0}}), OXA_SUCCESS, 0x7B000},
        SizeCase{"ZorpaWord4APastImage", Zorpa(0), 35, MakeImage(0x95, {}), kImageBad, 0},
        SizeCase{"OtherId", Pembrix(), 9, MakeImage(0x100, {}), OXA_INVALID_PARAMETER, 0}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

TEST(TolvaComboImage, ShadowRamNeedsTwoBanks) {
  // Only bank 1 is valid, so the module covers 0x1000 to 0x1FFF and needs the full 8192 bytes. At
  // 8191 the bank mark is still readable, so it is the length that must cause the refusal.
  for (std::uint32_t length : {8191u, 8192u}) {
    std::vector<std::uint8_t> image = MakeImage(length, {}, false, true);
    // Starts non-null so that the failing round proves the call clears the pointer.
    std::uint8_t* module = image.data() + 1;
    std::uint32_t size = 0;
    const OXA_STATUS status = _OxaTolvaImageModuleFromCombo(Pembrix(), 0, image.data(), length, &module, &size);
    if (length == 8191) {
      EXPECT_EQ(status, kImageBad);
      EXPECT_EQ(module, nullptr);
    } else {
      EXPECT_EQ(status, OXA_SUCCESS);
      EXPECT_EQ(module, image.data() + 0x1000);
      EXPECT_EQ(size, 0x1000u);
    }
  }
}

TEST(TolvaComboImage, ModuleMustEndInsideTheImage) {
  // Firmware at 0x1000, 0x1000 bytes long: fits an image of 0x2000, not one byte less.
  for (std::uint32_t length : {0x1FFFu, 0x2000u}) {
    // Word 0x10 puts the firmware at 0x1000 and word 0x41 makes it one 4 KB unit long, so it ends
    // at 0x2000.
    std::vector<std::uint8_t> image = MakeImage(length, {{0x10, 0x8001}, {0x41, 1}});
    std::uint8_t* module = nullptr;
    std::uint32_t size = 0xDEAD;
    const OXA_STATUS status = _OxaTolvaImageModuleFromCombo(Pembrix(), 20, image.data(), length, &module, &size);
    if (length == 0x1FFF) {
      // A refused extraction must leave size 0 and a null module, so a caller that ignores the
      // status has no stale range to use.
      EXPECT_EQ(status, kImageBad);
      EXPECT_EQ(size, 0u);
      EXPECT_EQ(module, nullptr);
    } else {
      EXPECT_EQ(status, OXA_SUCCESS);
      EXPECT_EQ(module, image.data() + 0x1000);
      EXPECT_EQ(size, 0x1000u);
    }
  }
}

TEST(TolvaComboImage, DevicePlacedModules) {
  // Pembrix option ROM: at the device's offset, empty when the image's word 0x10 is 0x8002.
  std::vector<std::uint8_t> image = MakeImage(0x5000, {{0x10, 0x8002}, {0x40, 0x8004}});
  std::uint8_t* module = nullptr;
  std::uint32_t size = 0;
  // The lower pointer, 0x2000, equals the option ROM's own start, which leaves 0x2000 - 0x2000 = 0
  // bytes. This status still sets the module pointer, unlike the other failures checked here.
  EXPECT_EQ(_OxaTolvaImageModuleFromCombo(Pembrix(), 7, image.data(), 0x5000, &module, &size), kRegionEmpty);
  EXPECT_EQ(module, image.data() + 0x2000);
  EXPECT_EQ(size, 0u);
  image = MakeImage(0x5000, {{0x10, 0x8004}, {0x40, 0x8003}});
  // The free area now comes first, at 0x3000, so the option ROM is 0x3000 - 0x2000 = 0x1000 bytes
  // long.
  EXPECT_EQ(_OxaTolvaImageModuleFromCombo(Pembrix(), 7, image.data(), 0x5000, &module, &size), OXA_SUCCESS);
  EXPECT_EQ(module, image.data() + 0x2000);
  EXPECT_EQ(size, 0x1000u);
  // The device's failure to give the offset ends the extraction.
  TOLVA_IMAGE_FACTS facts = Pembrix();
  facts.DeviceModuleStatus = kPointersCorrupted;
  // The device's own status is handed back unchanged, and the pointer left over from the previous
  // call is cleared.
  EXPECT_EQ(_OxaTolvaImageModuleFromCombo(facts, 7, image.data(), 0x5000, &module, &size), kPointersCorrupted);
  EXPECT_EQ(module, nullptr);
  // Zorpa firmware (0x7B000 bytes) at the device's offset does not fit this image.
  image = MakeImage(0x5000, {{0x10, 0x8100}, {0x4A, 0}});
  EXPECT_EQ(_OxaTolvaImageModuleFromCombo(Zorpa(0), 20, image.data(), 0x5000, &module, &size), kImageBad);
}

TEST(TolvaComboImage, UnsupportedModulesAndMissingArguments) {
  std::vector<std::uint8_t> image = MakeImage(0x2000, {});
  // Non-null at the start, so that the null check after the first call means something.
  std::uint8_t* module = image.data();
  std::uint32_t size = 0;
  EXPECT_EQ(_OxaTolvaImageModuleFromCombo(Pembrix(), 35, image.data(), 0x2000, &module, &size),
            OXA_INVALID_PARAMETER);
  EXPECT_EQ(module, nullptr);
  EXPECT_EQ(_OxaTolvaImageModuleFromCombo(Pembrix(0x100000), 7, image.data(), 0x2000, &module, &size),
            OXA_INVALID_PARAMETER);
  // Shadow RAM of a valid image would succeed here, so the null argument alone causes the refusal,
  // in this call and the next.
  EXPECT_EQ(_OxaTolvaImageModuleFromCombo(Pembrix(), 0, nullptr, 0x2000, &module, &size), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaTolvaImageModuleFromCombo(Pembrix(), 0, image.data(), 0x2000, nullptr, &size), OXA_INVALID_PARAMETER);
}

// Runs the fuzz target's own check on the stored seeds as an ordinary test, so a rule change that
// breaks one is noticed without a fuzzing run.
TEST(TolvaImageFuzzSeeds, EverySeedPassesTheCheck) {
  const fs::path corpus = fs::path(TORQ_SOURCE_DIR) / "sdk/oxa/adapters/module0/fuzz/corpus/tolva_image";
  // Must stop the test: iterating over a missing directory would throw instead of giving a
  // readable failure.
  ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
  int seeds = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    // Binary mode keeps the bytes as stored on platforms that translate line ends in text mode.
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const tolva_fuzz::CheckResult result =
        tolva_fuzz::CheckImage(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    // A null failure means the check passed. The message is built only when the expectation fails,
    // so a null pointer is not streamed.
    EXPECT_EQ(result.failure, nullptr) << entry.path().filename() << ": " << result.failure;
    ++seeds;
  }
  // Without a lower bound an emptied corpus would pass, because the loop would have nothing to
  // check.
  EXPECT_GE(seeds, 8);
}

// ---------------------------------------------------------------------------
// On the simulated Pembrix: a 64 KB secured part (factory: firmware module at
// 0x2000, 4 KB, signed; free provisioning area at 0x3000).

using tolva_test::ModuleRig;

constexpr std::uint32_t kOpenFlags = 0x60000000;  // EEPROM and flash
using tolva_test::kNotImplemented;
constexpr OXA_STATUS kRegionProtected = 0xC86A2035;
constexpr OXA_STATUS kAuthFailed = 0xC86A2039;
// Seen in two situations: the update can't start because of the device's state, or an earlier
// update never finished. In the first the tests also check that the free area is unchanged.
constexpr OXA_STATUS kUpdatePending = 0xC86A203A;
constexpr OXA_STATUS kAuthTimeout = 0xC86A203B;
constexpr OXA_STATUS kReadFailed = 0xC86A2052;

// Builds the simulator settings. The flash size is forced to 64 KB whatever the caller passes,
// while "secured" is only a default that a caller can switch off.
nlohmann::json SmallPembrix(nlohmann::json shadow = nlohmann::json::object()) {
  shadow["flash_size"] = 0x10000;
  if (!shadow.contains("secured")) shadow["secured"] = true;
  return {{"fwsm", "0x8000"}, {"shadow_ram", shadow}};
}

// Goes straight to the simulator's memory, past the library, so expected bytes and bank numbers
// don't come from the code under test.
sim::TolvaShadowRam& Nvm(ModuleRig& rig) { return *rig.model().shadow_ram(); }

std::vector<std::uint8_t> FlashBytes(ModuleRig& rig, std::uint32_t at, std::uint32_t count) {
  std::vector<std::uint8_t> bytes(count);
  Nvm(rig).flash.Read(at, bytes.data(), count);
  return bytes;
}

// Uses EXPECT because ASSERT can't be used in a function that returns a value. After a failed read
// the test is marked failed but carries on with whatever value holds.
std::uint16_t Word(ModuleRig& rig, std::uint32_t word) {
  std::uint16_t value = 0;
  EXPECT_EQ(OxaReadEeprom16(rig.handle(), word, &value), OXA_SUCCESS);
  return value;
}

// The write changes the Shadow RAM, and the module lookups see it at once, so tests can move or
// break a module by changing its pointer word. A failing ASSERT leaves only this helper, not the
// calling test.
void SetWord(ModuleRig& rig, std::uint32_t word, std::uint16_t value) {
  ASSERT_EQ(OxaWriteEeprom16(rig.handle(), word, value), OXA_SUCCESS);
}

// Register 0x12010 shows the flash (bit 6) and the active bank (bit 25); a
// write changes nothing. The firmware update's MAC address write-back reads
// bit 6 to reach the Shadow RAM words rather than the flash bytes 0-5.
TEST(TolvaPembrixModules, FlashControlShowsTheFlashAndTheActiveBank) {
  ModuleRig rig(OMBEL_DEV_ID_PEMBRIX_COPPER, SmallPembrix({{"secured", false}}));
  ASSERT_EQ(rig.Open(kOpenFlags), OXA_SUCCESS);
  const std::uint32_t before = rig.Register(0x12010);
  EXPECT_EQ(before & 0x40, 0x40u);
  EXPECT_EQ(before & 0x400000, 0u) << "no commit runs";
  // Compared with the simulator's own bank number, since the test doesn't assume which bank is
  // active at the start.
  EXPECT_EQ((before >> 25) & 1, Nvm(rig).active_bank);
  rig.SetRegister(0x12010, 0);
  EXPECT_EQ(rig.Register(0x12010), before);
  // Updating the checksum commits the Shadow RAM, which writes the other bank and makes it active.
  ASSERT_EQ(OxaUpdateEepromChecksum(rig.handle()), OXA_SUCCESS);
  // XOR keeps only the bits that changed, so the check holds for a move from bank 0 to 1 or back;
  // 0x02000000 is bit 25.
  EXPECT_EQ((rig.Register(0x12010) ^ before) & 0x02000000, 0x02000000u) << "the commit toggled the bank";
}

TEST(TolvaPembrixModules, FlashControlShowsARunningCommitAndAFlashlessPart) {
  // A commit that never ends keeps bit 22 set long enough to be read; one that finishes could
  // clear it before the test looks.
  ModuleRig rig(OMBEL_DEV_ID_PEMBRIX_COPPER, SmallPembrix({{"secured", false}, {"commit", "never"}}));
  ASSERT_EQ(rig.Open(kOpenFlags), OXA_SUCCESS);
  ASSERT_EQ(rig.Register(0x12010) & 0x400000, 0u);
  // Reads the register first so that setting bit 23 leaves its other bits as they were.
  rig.SetRegister(0x10, rig.Register(0x10) | 0x800000);  // EECD: commit the Shadow RAM
  // 0x400040 joins bit 22, commit running, with bit 6, flash present: the flash must stay visible
  // during a commit.
  EXPECT_EQ(rig.Register(0x12010) & 0x400040, 0x400040u);

  // Written out by hand because SmallPembrix would add a flash size to a part meant to have no
  // flash.
  ModuleRig flashless(OMBEL_DEV_ID_PEMBRIX_COPPER, {{"fwsm", "0x8000"}, {"shadow_ram", {{"flash", false}}}});
  ASSERT_EQ(flashless.Open(kOpenFlags), OXA_SUCCESS);
  EXPECT_EQ(flashless.Register(0x12010) & 0x40, 0u);
}

TEST(TolvaPembrixModules, MapOfASecuredPart) {
  ModuleRig rig(OMBEL_DEV_ID_PEMBRIX_COPPER, SmallPembrix());
  ASSERT_EQ(rig.Open(kOpenFlags), OXA_SUCCESS);
  OXA_ADAPTER_HANDLE h = rig.handle();
  ASSERT_EQ(OxaGetFlashProtectionMode(h), 0u);
  std::vector<std::uint32_t> supported;
  std::vector<std::uint32_t> signed_ids;
  // Runs past 35, the highest id these tests use, so that an unexpected extra module would show up
  // in the lists.
  for (std::uint32_t id = 0; id <= 37; ++id) {
    if (OxaIsFlashModuleSupported(h, id)) supported.push_back(id);
    if (OxaIsFlashModuleSigned(h, id)) signed_ids.push_back(id);
  }
  EXPECT_EQ(supported, (std::vector<std::uint32_t>{0, 20, 29}));  // no option ROM on 64 KB
  EXPECT_EQ(signed_ids, (std::vector<std::uint32_t>{20}));
  std::uint32_t value = 0;
  EXPECT_EQ(OxaGetFlashModuleOffset(h, 20, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0x2000u);
  EXPECT_EQ(OxaGetFlashModuleOffset(h, 29, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0x3000u);
  EXPECT_EQ(OxaGetFlashModuleSize(h, 20, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0x1000u);
  // The result is the number of the word that holds the pointer, 0x40, not the byte offset 0x80.
  EXPECT_EQ(OxaGetFlashModulePointerOffset(h, 29, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0x40u);
  EXPECT_EQ(OxaGetFlashModuleOffset(h, 7, &value), OXA_INVALID_PARAMETER);
  // Secured: no whole-flash erase or write.
  EXPECT_EQ(OxaEraseFlashImage(h), kNotImplemented);
  // Corrupted pointer and size words.
  SetWord(rig, 0x10, 0xFFFF);
  // On the device an empty firmware pointer counts as corruption, whereas the image rule reports
  // the same word as an empty region.
  EXPECT_EQ(OxaGetFlashModuleOffset(h, 20, &value), kPointersCorrupted);
  SetWord(rig, 0x41, 0);
  // Modules 20 and 29 share size word 0x41, so breaking it affects the free area's size as well.
  EXPECT_EQ(OxaGetFlashModuleSize(h, 29, &value), kPointersCorrupted);
}

TEST(TolvaZorpaModules, MapFollowsWord4A) {
  // The Pembrix settings serve here too; the device id alone makes the library follow the Zorpa
  // rules.
  ModuleRig rig(OMBEL_DEV_ID_ZORPA_COPPER, SmallPembrix());
  ASSERT_EQ(rig.Open(kOpenFlags), OXA_SUCCESS);
  OXA_ADAPTER_HANDLE h = rig.handle();
  std::vector<std::uint32_t> supported;
  bool any_signed = false;
  for (std::uint32_t id = 0; id <= 37; ++id) {
    if (OxaIsFlashModuleSupported(h, id)) supported.push_back(id);
    any_signed = any_signed || OxaIsFlashModuleSigned(h, id);
  }
  EXPECT_EQ(supported, (std::vector<std::uint32_t>{0, 20, 29, 35}));
  EXPECT_FALSE(any_signed);  // no Zorpa module is verified
  std::uint32_t value = 0;
  EXPECT_EQ(OxaGetFlashModuleOffset(h, 20, &value), kRegionEmpty);  // firmware needs more than 1 MB
  // With word 0x4A empty, module 35 is found through word 0x7F0: 0x8005 gives 0x5000. It also
  // means there is no option ROM, hence size 0 for module 7 and 0x7B000 for module 35.
  SetWord(rig, 0x4A, 0);
  SetWord(rig, 0x7F0, 0x8005);
  // The Zorpa sizes don't scale with this word, but it must not be empty: the last check sets it
  // to 0xFFFF and the size lookup fails.
  SetWord(rig, 0x41, 1);
  EXPECT_EQ(OxaGetFlashModuleOffset(h, 35, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0x5000u);
  EXPECT_EQ(OxaGetFlashModuleSize(h, 35, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0x7B000u);
  EXPECT_EQ(OxaGetFlashModuleSize(h, 7, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0u);
  // Filling word 0x4A switches both rules at once: module 35 moves to 0x6000 although word 0x7F0
  // still says 0x5000, and the option ROM appears, raising the free area to 0xFB000.
  SetWord(rig, 0x4A, 0x8006);
  EXPECT_EQ(OxaGetFlashModuleOffset(h, 35, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0x6000u);
  EXPECT_EQ(OxaGetFlashModuleSize(h, 29, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0xFB000u);
  EXPECT_EQ(OxaGetFlashModuleSize(h, 7, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0x80000u);
  SetWord(rig, 0x41, 0xFFFF);
  EXPECT_EQ(OxaGetFlashModuleSize(h, 35, &value), kPointersCorrupted);
}

// Counts the flash reads a module read makes.
int g_reads32 = 0;
int g_reads8 = 0;
// Counts the call, then passes it on to the normal read, so the data stays real. The counters are
// globals because a plain function placed in the operations table has nowhere else to keep them.
OXA_STATUS CountingRead32(OXA_ADAPTER_HANDLE h, std::uint32_t offset, std::uint32_t* value) {
  ++g_reads32;
  return _OxaFlswReadFlash32(h, offset, value);
}
OXA_STATUS CountingRead8(OXA_ADAPTER_HANDLE h, std::uint32_t offset, std::uint8_t* value) {
  ++g_reads8;
  return _OxaFlswReadFlash8(h, offset, value);
}

TEST(TolvaPembrixModules, ReadsStayInsideModuleAndFlash) {
  ModuleRig rig(OMBEL_DEV_ID_PEMBRIX_COPPER, SmallPembrix());
  ASSERT_EQ(rig.Open(kOpenFlags), OXA_SUCCESS);
  OXA_ADAPTER_HANDLE h = rig.handle();
  using O = OXA_ADAPTER_OPERATIONS;
  // Replaces the read entries in this adapter's own table, so module reads that go through the
  // table are counted.
  _OxaSetOperation<&O::ReadFlash32>(rig.record()->Operations, CountingRead32);
  _OxaSetOperation<&O::ReadFlash8>(rig.record()->Operations, CountingRead8);
  std::uint32_t bank = 0;
  // Module 0 lies in whichever bank is active, so its offset is asked for rather than assumed to
  // be 0.
  ASSERT_EQ(OxaGetFlashModuleOffset(h, 0, &bank), OXA_SUCCESS);

  // 0x1000 bytes at 0xF00 of the 0x1000-byte Shadow RAM module: 0x100 read, the rest 0xFF.
  std::vector<std::uint8_t> buffer(0x1000, 0x5A);
  // The buffer starts as 0x5A, so a tail that was skipped instead of filled with 0xFF would be
  // noticed.
  ASSERT_EQ(OxaReadFlashModule(h, 0, 0xF00, buffer.data(), 0x1000), OXA_SUCCESS);
  const std::vector<std::uint8_t> flash = FlashBytes(rig, bank + 0xF00, 0x100);
  EXPECT_TRUE(std::equal(flash.begin(), flash.end(), buffer.begin()));
  EXPECT_TRUE(std::all_of(buffer.begin() + 0x100, buffer.end(), [](std::uint8_t b) { return b == 0xFF; }));
  // 0x100 bytes make 0x40 reads of 4 bytes. More would mean that the part past the module's end
  // was read from flash too.
  EXPECT_EQ(g_reads32, 0x40);
  EXPECT_EQ(g_reads8, 0);

  // 7 bytes: one 32-bit and three 8-bit reads.
  g_reads32 = g_reads8 = 0;
  std::uint8_t seven[7] = {};
  ASSERT_EQ(OxaReadFlashModule(h, 20, 0x10, seven, 7), OXA_SUCCESS);
  EXPECT_EQ(g_reads32, 1);
  EXPECT_EQ(g_reads8, 3);
  const std::vector<std::uint8_t> expected = FlashBytes(rig, 0x2010, 7);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), seven));

  // An offset at or past the module's end, or no buffer: 1.
  EXPECT_EQ(_OxaPembrixReadFlashModule(h, 20, 0x1000, buffer.data(), 4), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaPembrixReadFlashModule(h, 20, 0, nullptr, 4), OXA_INVALID_PARAMETER);

  // A module that ends exactly at the end of the flash reads; one byte past it does not.
  SetWord(rig, 0x10, 0x800F);  // firmware at 0xF000
  SetWord(rig, 0x41, 2);       // 0x2000 bytes long, so it would run past 0x10000
  // 0xF000 + 0x1000 = 0x10000, exactly the end of the 64 KB flash. The module claims 0x2000 bytes,
  // so in the 0x1001-byte read that follows, the flash size is the limit that refuses it.
  EXPECT_EQ(OxaReadFlashModule(h, 20, 0, buffer.data(), 0x1000), OXA_SUCCESS);
  std::vector<std::uint8_t> longer(0x1001);
  EXPECT_EQ(OxaReadFlashModule(h, 20, 0, longer.data(), 0x1001), OXA_INVALID_PARAMETER);
}

struct UpdateCase {
  const char* name;
  // Extra simulator settings for the case, passed through SmallPembrix; an empty object gives the
  // factory part.
  nlohmann::json shadow;
  bool spoil;         // flip a byte of the module body
  OXA_STATUS status;
  bool installed;     // the module became the firmware
};

class TolvaPembrixFirmwareUpdate : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(TolvaPembrixFirmwareUpdate, ThroughTheFreeArea) {
  const UpdateCase& c = GetParam();
  ModuleRig rig(OMBEL_DEV_ID_PEMBRIX_COPPER, SmallPembrix(c.shadow));
  ASSERT_EQ(rig.Open(kOpenFlags), OXA_SUCCESS);
  OXA_ADAPTER_HANDLE h = rig.handle();
  std::vector<std::uint8_t> module(0x1000);
  // The factory firmware carries a valid signature, so reading it back yields an image the
  // simulated hardware will accept.
  ASSERT_EQ(OxaReadFlashModule(h, 20, 0, module.data(), 0x1000), OXA_SUCCESS);
  // One changed bit in the body no longer matches the signature, while size and layout stay right,
  // so only authentication can refuse it.
  if (c.spoil) module[0x800] ^= 0x01;
  std::uint8_t mac_before[6] = {};
  ASSERT_EQ(OxaReadMacAddressFromEeprom(h, 0, mac_before), OXA_SUCCESS);
  // The free area sits at 0x3000 before the update. A successful update swaps the roles, but the
  // checks below keep looking at this same flash range.
  const std::vector<std::uint8_t> fpa_before = FlashBytes(rig, 0x3000, 0x1000);

  EXPECT_EQ(OxaUpdateFlashModule(h, 20, module.data(), 0x1000), c.status);
  const std::vector<std::uint8_t> fpa_after = FlashBytes(rig, 0x3000, 0x1000);
  // This refusal comes before the first write, so the free area must be untouched and the pointer
  // checks don't apply.
  if (c.status == kUpdatePending) {
    EXPECT_EQ(fpa_after, fpa_before);  // nothing written
    return;
  }
  // Holds for a bad signature and a timeout too: the module is written first, and only then does
  // the hardware authenticate it.
  EXPECT_EQ(fpa_after, module);  // the image went to the free area
  // Installing swaps the two pointers instead of copying: the firmware moves to 0x3000 (0x8003)
  // and the free area takes the old place at 0x2000 (0x8002). Without success both words keep
  // their factory values.
  EXPECT_EQ(Word(rig, 0x10), c.installed ? 0x8003 : 0x8002);
  EXPECT_EQ(Word(rig, 0x40), c.installed ? 0x8002 : 0x8003);
  std::uint8_t mac_after[6] = {};
  ASSERT_EQ(OxaReadMacAddressFromEeprom(h, 0, mac_after), OXA_SUCCESS);
  // The MAC address lives in the Shadow RAM words that a firmware update must carry over
  // unchanged.
  EXPECT_TRUE(std::equal(mac_before, mac_before + 6, mac_after));
  if (c.status == kAuthTimeout) {
    // The hardware never finished: a second update is refused at once.
    EXPECT_EQ(OxaUpdateFlashModule(h, 20, module.data(), 0x1000), kUpdatePending);
  }
}

// "fpa_update": "never" lets the write happen but keeps the hardware from finishing, which ends in
// the timeout. "eeprom_dump": "failed" stops the update before it begins.
INSTANTIATE_TEST_SUITE_P(
    Knobs, TolvaPembrixFirmwareUpdate,
    ::testing::Values(UpdateCase{"Authenticated", nlohmann::json::object(), false, OXA_SUCCESS, true},
                      UpdateCase{"BadSignature", nlohmann::json::object(), true, kAuthFailed, false},
                      UpdateCase{"NeverDone", {{"fpa_update", "never"}}, false, kAuthTimeout, false},
                      UpdateCase{"EepromDumpFailed", {{"eeprom_dump", "failed"}}, false, kUpdatePending, false}),
    [](const ::testing::TestParamInfo<UpdateCase>& info) { return std::string(info.param.name); });

TEST(TolvaPembrixModules, PartialUpdateWritesTheWholePatchedModule) {
  ModuleRig rig(OMBEL_DEV_ID_PEMBRIX_COPPER, SmallPembrix());
  ASSERT_EQ(rig.Open(kOpenFlags), OXA_SUCCESS);
  OXA_ADAPTER_HANDLE h = rig.handle();
  std::vector<std::uint8_t> pattern(0x1000);
  // Neighbouring bytes differ, so data written one byte off would not compare equal, as it would
  // with a constant fill.
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i * 7 + 1);
  ASSERT_EQ(_OxaPembrixUpdateFlashModule(h, 29, 0, pattern.data(), 0x1000), OXA_SUCCESS);
  ASSERT_EQ(FlashBytes(rig, 0x3000, 0x1000), pattern);
  std::uint8_t patch[0x200];
  std::memset(patch, 0xA5, sizeof(patch));
  ASSERT_EQ(_OxaPembrixUpdateFlashModule(h, 29, 0x300, patch, sizeof(patch)), OXA_SUCCESS);
  // The expected result is the old content with bytes 0x300 to 0x4FF replaced. The bytes around
  // the patch must survive, which is why the update has to write back the whole module.
  std::memset(pattern.data() + 0x300, 0xA5, sizeof(patch));
  EXPECT_EQ(FlashBytes(rig, 0x3000, 0x1000), pattern);
  // A patch reaching past the module's end is refused before anything is written.
  EXPECT_EQ(_OxaPembrixUpdateFlashModule(h, 29, 0xF00, patch, sizeof(patch)), OXA_INVALID_PARAMETER);
  EXPECT_EQ(FlashBytes(rig, 0x3000, 0x1000), pattern);
}

TEST(TolvaPembrixModules, SecuredRegionGuard) {
  ModuleRig rig(OMBEL_DEV_ID_PEMBRIX_COPPER, SmallPembrix());
  ASSERT_EQ(rig.Open(kOpenFlags), OXA_SUCCESS);
  OXA_ADAPTER_HANDLE h = rig.handle();
  // Move the firmware module to 0x5000 (Shadow RAM only) so that writes can
  // end right before it and start right after it.
  SetWord(rig, 0x10, 0x8005);
  struct Case {
    std::uint32_t offset;
    std::uint32_t size;
    bool refused;
  };
  // Two ranges are guarded: the banks from 0 to 0x1FFF and the firmware from 0x5000 to 0x5FFF.
  // 0x4000 + 0x1000 stops just before the firmware and passes; starting at 0x4001 touches its
  // first byte. The last case, 0x4800 to 0x67FF, begins and ends outside the firmware yet covers
  // all of it, so testing the two ends alone would miss it.
  for (const Case& c : {Case{0x1FFF, 1, true}, Case{0x0000, 1, true}, Case{0x2000, 1, false},
                        Case{0x4000, 0x1000, false}, Case{0x4001, 0x1000, true}, Case{0x5FFF, 1, true},
                        Case{0x6000, 0x10, false}, Case{0x4800, 0x2000, true}}) {
    EXPECT_EQ(_OxaPembrixIsWriteToProtectedRegion(h, c.offset, c.size), c.refused)
        << std::hex << c.offset << "+" << c.size;
  }
  std::uint8_t byte = 0x12;
  // The public write has to reach the same guard and report its own status for it.
  EXPECT_EQ(OxaWriteFlashRegion(h, &byte, 1, 0x1FFF, nullptr), kRegionProtected);
  EXPECT_EQ(OxaWriteFlashRegion(h, &byte, 1, 0x5000, nullptr), kRegionProtected);
  // 0x2000 held the factory firmware, but the guard follows pointer word 0x10, now 0x5000, so this
  // write is allowed.
  EXPECT_EQ(OxaWriteFlashRegion(h, &byte, 1, 0x2000, nullptr), OXA_SUCCESS);
  EXPECT_EQ(FlashBytes(rig, 0x2000, 1)[0], 0x12);
}

TEST(TolvaPembrixModules, ProtectedImageMovesTheFreeArea) {
  ModuleRig rig(OMBEL_DEV_ID_PEMBRIX_COPPER, SmallPembrix());
  ASSERT_EQ(rig.Open(kOpenFlags), OXA_SUCCESS);
  OXA_ADAPTER_HANDLE h = rig.handle();
  std::vector<std::uint8_t> module(0x1000);
  // Must come before word 0x10 is changed; afterwards module 20 would be looked up at 0xA000, away
  // from the signed firmware.
  ASSERT_EQ(OxaReadFlashModule(h, 20, 0, module.data(), 0x1000), OXA_SUCCESS);
  // Device firmware said to be at 0xA000; the image's firmware at 0x3000,
  // 0x3000 long, its free area at 0x4000: the new firmware fits before the
  // running one, so it goes to 0x3000 and the free area follows it.
  SetWord(rig, 0x10, 0x800A);
  // The image's own free area at 0x4000 lies inside its firmware, which runs from 0x3000 to
  // 0x5FFF, so that pointer can't be taken over as it stands.
  std::vector<std::uint8_t> image = MakeImage(0x8000, {{0x10, 0x8003}, {0x40, 0x8004}, {0x41, 3}});
  std::copy(module.begin(), module.end(), image.begin() + 0x3000);
  std::vector<std::uint32_t> percents;
  // The callback is a lambda without captures, which can reach a static variable but not a local
  // one. The pointer is set again on every run because percents is a new vector each time.
  static std::vector<std::uint32_t>* seen = nullptr;
  seen = &percents;
  ASSERT_EQ(_OxaPembrixWriteProtectedFlashImageEx(h, image.data(), 0x8000, 6,
                                                  [](std::uint32_t p) { seen->push_back(p); }),
            OXA_SUCCESS);
  EXPECT_EQ(Word(rig, 0x10), 0x8003);  // the hardware took the new firmware
  // The free area starts where the new firmware ends: 0x3000 + 0x3000 = 0x6000, stored as 0x8006.
  // That end lies below the running firmware at 0xA000, so the new one fits in front of it.
  EXPECT_EQ(Word(rig, 0x40), 0x8006);
  EXPECT_EQ(Word(rig, 0x41), 3);
  EXPECT_EQ(FlashBytes(rig, 0x3000, 0x1000), module);
  EXPECT_EQ(percents, (std::vector<std::uint32_t>{0, 30, 70}));
}

TEST(TolvaPembrixModules, VerifyAgainstAnImage) {
  ModuleRig rig(OMBEL_DEV_ID_PEMBRIX_COPPER, SmallPembrix());
  ASSERT_EQ(rig.Open(kOpenFlags), OXA_SUCCESS);
  OXA_ADAPTER_HANDLE h = rig.handle();
  // A copy of the device's whole flash verifies as equal, so each case below fails, or passes,
  // because of its own change alone.
  const std::vector<std::uint8_t> flash = FlashBytes(rig, 0, 0x10000);
  std::uint32_t failing = 0;
  std::uint32_t module = 0;
  std::vector<std::uint8_t> image = flash;
  // Bytes 0 to 5 are words 0 to 2. They differ from one adapter to the next, so an image could not
  // match if they were compared.
  image[0] ^= 0xFF;  // MAC address words are not compared
  image[5] ^= 0xFF;
  EXPECT_EQ(OxaVerifyNvm(h, image.data(), 0x10000, &module, &failing, nullptr), OXA_SUCCESS);
  // A firmware difference: 1 and its flash offset.
  image = flash;
  image[0x2300] ^= 0x01;
  // The same status stands for a bad argument elsewhere; here it reports a mismatch, and the
  // failing offset is what tells where.
  EXPECT_EQ(OxaVerifyNvm(h, image.data(), 0x10000, &module, &failing, nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(failing, 0x2300u);
  // A Shadow RAM difference in a compared word.
  image = flash;
  // Byte 0x40 belongs to word 0x20. A Shadow RAM difference gives another status than a firmware
  // difference, and the offset is again in bytes.
  image[0x40] ^= 0x01;
  EXPECT_EQ(OxaVerifyNvm(h, image.data(), 0x10000, &module, &failing, nullptr), kReadFailed);
  EXPECT_EQ(failing, 0x40u);
  // An image whose valid bank is bank 1 is compared with the device's active bank.
  image = flash;
  std::copy(flash.begin(), flash.begin() + 0x1000, image.begin() + 0x1000);
  // Byte 0x25 is the high byte of bank 0's mark, and 0x80 makes that bank invalid. Without this
  // change bank 0 would be chosen, since it wins when both are valid, and the copy in bank 1 would
  // not be tested.
  image[0x25] = 0x80;
  EXPECT_EQ(OxaVerifyNvm(h, image.data(), 0x10000, &module, &failing, nullptr), OXA_SUCCESS);
  // An image too short for the firmware it is compared in: refused before any read.
  EXPECT_EQ(OxaVerifyNvm(h, image.data(), 0x2FFF, &module, &failing, nullptr), kImageBad);
  EXPECT_EQ(OxaVerifyNvm(h, image.data(), 0x3000, &module, &failing, nullptr), OXA_SUCCESS);
}

}  // namespace
