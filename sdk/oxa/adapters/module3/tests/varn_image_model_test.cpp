// NVM image writes and MAC addresses of the 10G module through the public
// API on the simulated controller: what a power-up finds after a whole image
// went in (the image, with the adapter's own addresses, module pointers and
// flash size code kept, under a valid checksum and valid manageability
// CRCs), the word-by-word fallback after a buffer write that did not take,
// commits that never finish, protected configuration blocks carried over,
// and the MAC addresses by kind, read back and loaded by the next power-up.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module3/tests/varn_module_rig.h"
#include "sdk/oxa/adapters/module3/tests/varn_test_values.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sim/devices/varn_flash.h"
#include "sim/devices/varn_model.h"
#include "sim/devices/varn_nvm.h"
#include "sim/machine_loader.h"

namespace varn_image_model {
namespace {

using varn_test::kEeprom;
using varn_test::ModelWords;
using varn_test::ModuleRig;

constexpr std::uint32_t kChecksumWord = 0x3F;
constexpr std::uint32_t kShadowImageWords = 0x100;  // the Shadow RAM's head: every block the image moves
constexpr OXA_STATUS kMergeFailed = 0xC86A2037;

enum class Kind { kSulvek, kFrandle, kYarvel, kMendo, kMendoEmX, kMendoEmA };

struct Part {
  const char* name;
  std::uint16_t device_id;
  Kind kind;
  bool eeprom;
};

const Part kParts[] = {
    {"Sulvek", VARN_DEV_ID_SULVEK_FIBER_A, Kind::kSulvek, true},
    {"Frandle", VARN_DEV_ID_FRANDLE_SFP, Kind::kFrandle, true},
    {"Yarvel", VARN_DEV_ID_YARVEL_SFP, Kind::kYarvel, false},
    {"Mendo", VARN_DEV_ID_MENDO_SFP, Kind::kMendo, false},
    {"MendoEmX", VARN_DEV_ID_MENDOEM_X_SFP, Kind::kMendoEmX, false},
    {"MendoEmA", VARN_DEV_ID_MENDOEM_A_BACKPLANE, Kind::kMendoEmA, false},
};

const Part& PartOf(Kind kind) {
  for (const Part& p : kParts)
    if (p.kind == kind) return p;
  return kParts[0];
}

// The factory image with every block; EEPROM parts of 1024 words, or 4096
// when the manageability area (word 0x800 on) is wanted.
nlohmann::json FullModel(const Part& part, std::uint32_t eeprom_words = 1024) {
  nlohmann::json m = {{"image", {{"layout", "full"}}}};
  if (part.eeprom) m["eeprom_words"] = eeprom_words;
  return m;
}

bool IsPointer(std::uint16_t w) { return w != 0 && w != 0xFFFF; }

// Where the adapter's own words lie, as the device's NVM names them.
struct OwnWords {
  std::set<std::uint32_t> lan;        // LAN addresses of both ports: kept from the device
  std::set<std::uint32_t> san;        // SAN block: kept from the device
  std::set<std::uint32_t> copies;     // per-port copies: left blank (0xFFFF)
  std::set<std::uint32_t> alternate;  // alternate address: kept from the device
};

OwnWords OwnWordsOf(Kind kind, const std::vector<std::uint16_t>& nvm) {
  OwnWords o;
  for (std::uint32_t pointer_word : {9u, 10u})
    if (IsPointer(nvm[pointer_word]))
      for (std::uint32_t k = 1; k <= 3; ++k) o.lan.insert(nvm[pointer_word] + k);
  if (kind == Kind::kSulvek) return o;
  if (IsPointer(nvm[40]))
    for (std::uint32_t k = 0; k < 6; ++k) o.san.insert(nvm[40] + k);
  if (IsPointer(nvm[55]))
    for (std::uint32_t k = 0; k < 6; ++k) o.copies.insert(nvm[55] + k);
  const std::uint16_t block = nvm[6];
  if (kind == Kind::kFrandle || kind == Kind::kYarvel) {
    for (std::uint32_t k = 17; k <= 19; ++k) o.alternate.insert(block + k);
  } else if (kind == Kind::kMendo) {
    for (std::uint32_t k : {4u, 5u, 7u}) o.alternate.insert(block + k);
  }
  return o;
}

// An image made from the device's words: other addresses in every address
// block, and a few plain words changed.
std::vector<std::uint16_t> NewImage(const Part& part, const std::vector<std::uint16_t>& nvm, const OwnWords& own) {
  std::vector<std::uint16_t> image(nvm.begin(), nvm.begin() + (part.eeprom ? nvm.size() : kShadowImageWords));
  for (const auto* set : {&own.lan, &own.san, &own.copies, &own.alternate})
    for (std::uint32_t w : *set) image[w] = static_cast<std::uint16_t>(0xA000 + w);
  image[0x15] ^= 0x1111;  // PBA
  image[0x20] ^= 0x0F0F;
  image[0x2D] ^= 0x0042;  // ETrack id
  return image;
}

// What the NVM must hold after the image went in: the image's words, but
// the device's addresses and a blank copy area.
std::vector<std::uint16_t> Expected(const std::vector<std::uint16_t>& nvm, const std::vector<std::uint16_t>& image,
                                    const OwnWords& own) {
  std::vector<std::uint16_t> e = nvm;
  for (std::uint32_t w = 0; w < image.size(); ++w) e[w] = image[w];
  for (const auto* set : {&own.lan, &own.san, &own.alternate})
    for (std::uint32_t w : *set) e[w] = nvm[w];
  for (std::uint32_t w : own.copies) e[w] = 0xFFFF;
  return e;
}

// The machine's description with more fields in every function's model
// (null removes one), for the next power-up.
void SetModelFields(ModuleRig& rig, const nlohmann::json& fields) {
  const std::filesystem::path dir = rig.machine().directory();
  std::ifstream in(dir / sim::kMachineFileName);
  nlohmann::json d = nlohmann::json::parse(in);
  for (nlohmann::json& f : d["pci"]["functions"]) {
    for (const auto& [key, value] : fields.items()) {
      if (value.is_null()) {
        f["model"].erase(key);
      } else {
        f["model"][key] = value;
      }
    }
  }
  std::string error;
  ASSERT_TRUE(sim::WriteDescription(dir, d, &error)) << error;
}

void PowerCycle(ModuleRig& rig, unsigned function = 0) {
  rig.PowerCycle();
  ASSERT_EQ(rig.Open(kEeprom, function), OXA_SUCCESS) << rig.Log();
}

// The checksum word satisfies the generation's rule as the model keeps it,
// and the SDK agrees.
void ExpectValidChecksum(ModuleRig& rig) {
  const std::vector<std::uint16_t> words = ModelWords(rig);
  EXPECT_EQ(sim::VarnChecksum(rig.model().row().generation, words), words[kChecksumWord]);
  EXPECT_EQ(OxaVerifyEepromChecksum(rig.handle()), OXA_SUCCESS);
}

// Every word but the checksum word as expected; the first difference named.
void ExpectWords(const std::vector<std::uint16_t>& found, const std::vector<std::uint16_t>& expected) {
  ASSERT_EQ(found.size(), expected.size());
  for (std::uint32_t w = 0; w < found.size(); ++w) {
    if (w == kChecksumWord) continue;
    ASSERT_EQ(found[w], expected[w]) << "word 0x" << std::hex << w;
  }
}

// ---- a whole image, on every part kind ----

class VarnImageOnModel : public ::testing::TestWithParam<Part> {};

TEST_P(VarnImageOnModel, PowerUpFindsTheImageWithTheAdaptersOwnWords) {
  const Part& part = GetParam();
  ModuleRig rig(part.device_id, FullModel(part));
  ASSERT_EQ(rig.Open(kEeprom), OXA_SUCCESS) << rig.Log();
  const std::vector<std::uint16_t> before = ModelWords(rig);
  const OwnWords own = OwnWordsOf(part.kind, before);
  ASSERT_FALSE(own.lan.empty());
  ASSERT_EQ(own.san.empty(), part.kind == Kind::kSulvek);
  std::vector<std::uint16_t> image = NewImage(part, before, own);
  const std::vector<std::uint16_t> expected = Expected(before, image, own);

  ASSERT_EQ(OxaWriteEepromImage(rig.handle(), image.data(), static_cast<std::uint32_t>(image.size()), FALSE, nullptr),
            OXA_SUCCESS)
      << rig.Log();
  PowerCycle(rig);
  ExpectWords(ModelWords(rig), expected);
  ExpectValidChecksum(rig);
  // The power-up loaded the adapter's own address, not the image's.
  std::uint8_t mac[6] = {};
  ASSERT_EQ(OxaReadAdapterMacAddress(rig.handle(), mac), OXA_SUCCESS);
  const std::uint16_t lan = before[9];
  for (std::uint32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(mac[2 * k] | mac[2 * k + 1] << 8, before[lan + 1 + k]) << k;
  }
}

// With the flag set, the image's own addresses go in as they are.
TEST_P(VarnImageOnModel, KeepImageMacWritesTheImagesAddresses) {
  const Part& part = GetParam();
  ModuleRig rig(part.device_id, FullModel(part));
  ASSERT_EQ(rig.Open(kEeprom), OXA_SUCCESS) << rig.Log();
  const std::vector<std::uint16_t> before = ModelWords(rig);
  const OwnWords own = OwnWordsOf(part.kind, before);
  std::vector<std::uint16_t> image = NewImage(part, before, own);
  std::vector<std::uint16_t> expected = before;
  for (std::uint32_t w = 0; w < image.size(); ++w) expected[w] = image[w];
  ASSERT_EQ(OxaWriteEepromImage(rig.handle(), image.data(), static_cast<std::uint32_t>(image.size()), TRUE, nullptr),
            OXA_SUCCESS)
      << rig.Log();
  PowerCycle(rig);
  ExpectWords(ModelWords(rig), expected);
  ExpectValidChecksum(rig);
}

INSTANTIATE_TEST_SUITE_P(Parts, VarnImageOnModel, ::testing::ValuesIn(kParts),
                         [](const ::testing::TestParamInfo<Part>& info) { return std::string(info.param.name); });

// The manageability sections an image changes get their CRC bytes anew, by
// the rule the firmware checks: CRC-8 over the section, its CRC byte as 0.
TEST(VarnImageOnModelSections, ChangedManageabilitySectionGetsItsCrcAnew) {
  const Part& part = PartOf(Kind::kFrandle);
  ModuleRig rig(part.device_id, FullModel(part, 4096));
  ASSERT_EQ(rig.Open(kEeprom), OXA_SUCCESS) << rig.Log();
  std::vector<std::uint16_t> image = ModelWords(rig);
  ASSERT_TRUE(IsPointer(image[15]));
  const std::uint32_t base = (image[15] & 0x8000) != 0 ? (image[15] & 0x7FFFu) * 2048 : image[15];
  const std::uint16_t section = image[base];  // entry 0: the first section's pointer
  ASSERT_TRUE(IsPointer(section));
  const std::uint32_t length = image[section] & 0xFF;
  ASSERT_GE(length, 3u);
  image[section + 2] ^= 0x5A5A;
  ASSERT_EQ(OxaWriteEepromImage(rig.handle(), image.data(), static_cast<std::uint32_t>(image.size()), TRUE, nullptr),
            OXA_SUCCESS)
      << rig.Log();
  PowerCycle(rig);
  const std::vector<std::uint16_t> after = ModelWords(rig);
  EXPECT_EQ(after[section + 2], image[section + 2]);
  std::vector<std::uint16_t> covered(after.begin() + section, after.begin() + section + length);
  covered[0] &= 0xFF;
  EXPECT_EQ(after[section] >> 8, sim::VarnCrc8(covered));
  EXPECT_EQ(after[section] & 0xFF, length);
  ExpectValidChecksum(rig);
}

// Yarvel: the manageability entry 6 has its pointer word in the firmware
// module in the flash and its section in the Shadow RAM. A section of 18
// words gets its CRC byte over all of them; one that runs past the Shadow
// RAM's end cannot be computed and fails.
TEST(VarnImageOnModelSections, YarvelModuleEntryPointsFromTheFlashIntoTheShadowRam) {
  struct Case {
    std::uint16_t section;
    std::uint16_t length;
    bool computable;
  };
  for (const Case c : {Case{0x300, 0x12, true}, Case{2048 - 4, 0x10, false}}) {
    SCOPED_TRACE(c.section);
    const Part& part = PartOf(Kind::kYarvel);
    nlohmann::json model = FullModel(part);
    model["flash_size"] = 1 << 20;
    ModuleRig rig(part.device_id, model);
    ASSERT_EQ(rig.Open(kEeprom), OXA_SUCCESS) << rig.Log();
    sim::VarnAdapter& a = rig.model().adapter();
    const std::uint16_t pointer = a.ReadNvmWord(15);
    ASSERT_NE(pointer & 0x8000, 0);
    const std::uint32_t module = (pointer & 0x7FFFu) * 4096;
    // Entry 6 (byte 12 of the module) names the section; the other entries stay 0.
    std::vector<std::uint8_t> sector(4096);
    a.flash()->Read(module, sector.data(), sector.size());
    sector[12] = static_cast<std::uint8_t>(c.section);
    sector[13] = static_cast<std::uint8_t>(c.section >> 8);
    a.flash()->Erase(module, 4096);
    a.flash()->Program(module, sector.data(), sector.size());
    a.WriteNvmWord(c.section, static_cast<std::uint16_t>(0xEE00 | c.length));  // a stale CRC byte
    for (std::uint32_t k = 1; k < c.length && c.section + k < a.nvm_words(); ++k)
      a.WriteNvmWord(c.section + k, static_cast<std::uint16_t>(0x2100 + 7 * k));
    const OXA_STATUS status = OxaUpdateManageabilityChecksums(rig.handle(), nullptr, 0);
    if (!c.computable) {
      EXPECT_NE(status, OXA_SUCCESS);
      EXPECT_EQ(a.ReadNvmWord(c.section), 0xEE00 | c.length);
      continue;
    }
    ASSERT_EQ(status, OXA_SUCCESS) << rig.Log();
    std::vector<std::uint16_t> covered;
    for (std::uint32_t k = 0; k < c.length; ++k) covered.push_back(a.ReadNvmWord(c.section + k));
    covered[0] &= 0xFF;
    EXPECT_EQ(a.ReadNvmWord(c.section) >> 8, sim::VarnCrc8(covered));
    EXPECT_EQ(a.ReadNvmWord(c.section) & 0xFF, c.length);
  }
}

// The SAN block of the device is taken only while its six words lie inside
// the NVM: ending on the last word is inside, one further is not.
TEST(VarnImageOnModelSan, DeviceSanBlockMustEndInsideTheNvm) {
  const Part& part = PartOf(Kind::kFrandle);
  for (const std::uint32_t from_end : {6u, 5u}) {
    SCOPED_TRACE(from_end);
    ModuleRig rig(part.device_id, FullModel(part, 256));
    ASSERT_EQ(rig.Open(kEeprom), OXA_SUCCESS) << rig.Log();
    sim::VarnAdapter& a = rig.model().adapter();
    std::vector<std::uint16_t> image = ModelWords(rig);
    const std::uint16_t image_san = image[40];
    for (std::uint32_t k = 0; k < 6; ++k) image[image_san + k] = static_cast<std::uint16_t>(0xB000 + k);
    const std::uint32_t device_san = a.nvm_words() - from_end;
    a.WriteNvmWord(40, static_cast<std::uint16_t>(device_san));
    const std::vector<std::uint16_t> device = ModelWords(rig);
    ASSERT_EQ(OxaWriteEepromImage(rig.handle(), image.data(), static_cast<std::uint32_t>(image.size()), FALSE,
                                  nullptr),
              OXA_SUCCESS)
        << rig.Log();
    const std::vector<std::uint16_t> after = ModelWords(rig);
    for (std::uint32_t k = 0; k < 6; ++k) {
      EXPECT_EQ(after[image_san + k], from_end == 6 ? device[device_san + k] : 0xB000 + k) << k;
    }
  }
}

// ---- the shared image: module pointers and the flash size code ----

struct PointerCase {
  const char* name;
  Kind kind;
  std::vector<std::uint32_t> kept;  // pointer words the device keeps
  std::uint32_t free_area;          // the free area's pointer word
};

class VarnSharedImageOnModel : public ::testing::TestWithParam<PointerCase> {};

// The device's module pointers and flash size code of word 0 stay, so that
// the modules in its flash stay reachable (Yarvel: words 15 and 62; Mendo
// parts: the pointers of modules 20 and 29, and words 4 and 5, MendoEM_x
// word 5 only); with pointer preservation off the image's go in.
TEST_P(VarnSharedImageOnModel, DeviceKeepsItsModulePointersUnlessTold) {
  const Part& part = PartOf(GetParam().kind);
  for (const std::uint32_t keep_image_pointers : {0u, 1u}) {
    SCOPED_TRACE(keep_image_pointers);
    nlohmann::json model = FullModel(part);
    if (part.kind == Kind::kYarvel) model["flash_size"] = 1 << 20;  // room for the firmware module and the free area
    ModuleRig rig(part.device_id, model);
    ASSERT_EQ(rig.Open(kEeprom), OXA_SUCCESS) << rig.Log();
    const std::vector<std::uint16_t> before = ModelWords(rig);
    std::vector<std::uint16_t> image(before.begin(), before.begin() + kShadowImageWords);
    // With preservation every listed pointer is offered another value; without
    // it only the free area's (the firmware must stay reachable for the checks).
    const std::vector<std::uint32_t> changed =
        keep_image_pointers == 0 ? GetParam().kept : std::vector<std::uint32_t>{GetParam().free_area};
    for (std::uint32_t w : changed) {
      ASSERT_TRUE(IsPointer(before[w])) << w;
      image[w] = static_cast<std::uint16_t>(before[w] + 1);
    }
    image[0] = static_cast<std::uint16_t>(before[0] ^ 0x0300);  // another flash size code
    image[0x20] ^= 0x00FF;
    ASSERT_EQ(OxaWriteSharedEepromImage(rig.handle(), image.data(), kShadowImageWords, TRUE, keep_image_pointers,
                                        nullptr),
              OXA_SUCCESS)
        << rig.Log();
    PowerCycle(rig);
    const std::vector<std::uint16_t> after = ModelWords(rig);
    EXPECT_EQ(after[0x20], image[0x20]);
    for (std::uint32_t w : changed) EXPECT_EQ(after[w], keep_image_pointers == 0 ? before[w] : image[w]) << w;
    EXPECT_EQ(after[0] & 0x0700, (keep_image_pointers == 0 ? before[0] : image[0]) & 0x0700);
    ExpectValidChecksum(rig);
  }
}

INSTANTIATE_TEST_SUITE_P(Parts, VarnSharedImageOnModel,
                         ::testing::Values(PointerCase{"Yarvel", Kind::kYarvel, {15, 62}, 62},
                                           PointerCase{"Mendo", Kind::kMendo, {0x3A, 0x40, 4, 5}, 0x40},
                                           PointerCase{"MendoEmX", Kind::kMendoEmX, {0x3A, 0x40, 5}, 0x40},
                                           PointerCase{"MendoEmA", Kind::kMendoEmA, {0x3A, 0x40, 5}, 0x40}),
                         [](const ::testing::TestParamInfo<PointerCase>& info) { return std::string(info.param.name); });

// MendoEM_x keeps no word 4 of the device: the image's goes in.
TEST(VarnSharedImageOnModelWord4, MendoEmXTakesTheImagesWord4) {
  const Part& part = PartOf(Kind::kMendoEmX);
  ModuleRig rig(part.device_id, FullModel(part));
  ASSERT_EQ(rig.Open(kEeprom), OXA_SUCCESS) << rig.Log();
  const std::vector<std::uint16_t> before = ModelWords(rig);
  std::vector<std::uint16_t> image(before.begin(), before.begin() + kShadowImageWords);
  image[4] = 0x8123;
  ASSERT_EQ(OxaWriteSharedEepromImage(rig.handle(), image.data(), kShadowImageWords, TRUE, 0, nullptr), OXA_SUCCESS)
      << rig.Log();
  PowerCycle(rig);
  EXPECT_EQ(ModelWords(rig)[4], 0x8123);
}

// ---- failures: the status agrees with the NVM, and a rerun repairs ----

// The word-by-word fallback: one word of the buffer write does not take;
// the image then goes word by word (skipping the words the caller says are
// in place already) and lands whole.
TEST(VarnImageFallbackOnModel, BufferWriteThatDidNotTakeIsRepairedWordByWord) {
  for (const Kind kind : {Kind::kSulvek, Kind::kFrandle}) {
    const Part& part = PartOf(kind);
    SCOPED_TRACE(part.name);
    std::uint32_t programmed[2] = {};
    for (const bool with_current : {false, true}) {
      SCOPED_TRACE(with_current);
      ModuleRig rig(part.device_id, FullModel(part, 256));
      ASSERT_EQ(rig.Open(kEeprom), OXA_SUCCESS) << rig.Log();
      const std::vector<std::uint16_t> before = ModelWords(rig);
      const OwnWords own = OwnWordsOf(part.kind, before);
      std::vector<std::uint16_t> image = NewImage(part, before, own);
      const std::vector<std::uint16_t> expected = Expected(before, image, own);
      // After the page-size probe (256 words), word 0x20 of the image, which
      // the image changes.
      SetModelFields(rig, {{"nvm_write_fail_at", 256 + 0x20 + 1}});
      PowerCycle(rig);
      rig.ClearLog();
      std::vector<std::uint16_t> current = before;
      ASSERT_EQ(OxaWriteEepromImage(rig.handle(), image.data(), static_cast<std::uint32_t>(image.size()), FALSE,
                                    with_current ? current.data() : nullptr),
                OXA_SUCCESS)
          << rig.Log();
      EXPECT_NE(rig.Log().find("Writing EEPOM buffer did ont succeed, trying write by word"), std::string::npos);
      programmed[with_current ? 1 : 0] = rig.model().adapter().words_programmed();
      SetModelFields(rig, {{"nvm_write_fail_at", nullptr}});
      PowerCycle(rig);
      ExpectWords(ModelWords(rig), expected);
      ExpectValidChecksum(rig);
    }
    // The words already in place were not written again: of the 256 only
    // the few the image changes.
    EXPECT_GT(programmed[0] - programmed[1], 230u);
  }
}

struct CommitFault {
  const char* name;
  Kind kind;
  nlohmann::json knob;
};

class VarnImageCommitFault : public ::testing::TestWithParam<CommitFault> {};

// A Shadow RAM part whose commit never finishes (Yarvel's flash update by
// EEC, Mendo's by firmware command), or whose commit does not program one
// word: the write fails, a power-up finds the old NVM with its valid
// checksum, and once the fault is gone the same write lands.
TEST_P(VarnImageCommitFault, FailureLeavesTheOldNvmAndARerunRepairs) {
  const Part& part = PartOf(GetParam().kind);
  ModuleRig rig(part.device_id, FullModel(part));
  ASSERT_EQ(rig.Open(kEeprom), OXA_SUCCESS) << rig.Log();
  const std::vector<std::uint16_t> before = ModelWords(rig);
  const OwnWords own = OwnWordsOf(part.kind, before);
  const std::vector<std::uint16_t> original = NewImage(part, before, own);
  const std::vector<std::uint16_t> expected = Expected(before, original, own);
  SetModelFields(rig, GetParam().knob);
  PowerCycle(rig);

  std::vector<std::uint16_t> image = original;
  EXPECT_NE(OxaWriteEepromImage(rig.handle(), image.data(), static_cast<std::uint32_t>(image.size()), FALSE, nullptr),
            OXA_SUCCESS);
  nlohmann::json off = GetParam().knob;
  for (auto& [key, value] : off.items()) value = nullptr;
  SetModelFields(rig, off);
  PowerCycle(rig);
  const std::vector<std::uint16_t> found = ModelWords(rig);
  EXPECT_NE(found, expected);
  EXPECT_EQ(OxaVerifyEepromChecksum(rig.handle()), OXA_SUCCESS);

  image = original;
  ASSERT_EQ(OxaWriteEepromImage(rig.handle(), image.data(), static_cast<std::uint32_t>(image.size()), FALSE, nullptr),
            OXA_SUCCESS)
      << rig.Log();
  PowerCycle(rig);
  ExpectWords(ModelWords(rig), expected);
  ExpectValidChecksum(rig);
}

INSTANTIATE_TEST_SUITE_P(
    Knobs, VarnImageCommitFault,
    ::testing::Values(CommitFault{"YarvelCommitNeverDone", Kind::kYarvel, {{"commit_never_done", true}}},
                      CommitFault{"MendoCommitNeverDone", Kind::kMendo, {{"commit_never_done", true}}},
                      CommitFault{"YarvelWordDoesNotProgram", Kind::kYarvel, {{"nvm_write_fail_at", 40}}},
                      CommitFault{"MendoWordDoesNotProgram", Kind::kMendo, {{"nvm_write_fail_at", 40}}}),
    [](const ::testing::TestParamInfo<CommitFault>& info) { return std::string(info.param.name); });

// ---- protected configuration blocks ----

struct KeepCase {
  const char* name;
  Kind kind;
  std::vector<std::uint32_t> block;  // the words of class 0x40 (plain blocks)
};

class VarnKeepConfigOnModel : public ::testing::TestWithParam<KeepCase> {};

// The words of the configuration class asked for (the plain blocks, class
// 0x40) keep the current NVM's values (the device's, or the caller's copy
// of the current content when one is given); the rest of the image lands,
// committed on the Shadow RAM part.
TEST_P(VarnKeepConfigOnModel, CurrentBlockIsCarriedIntoTheImage) {
  const Part& part = PartOf(GetParam().kind);
  for (const bool with_current : {false, true}) {
    SCOPED_TRACE(with_current);
    nlohmann::json model = FullModel(part);
    if (part.kind == Kind::kYarvel) model["flash_size"] = 1 << 20;
    ModuleRig rig(part.device_id, model);
    ASSERT_EQ(rig.Open(kEeprom), OXA_SUCCESS) << rig.Log();
    const std::vector<std::uint16_t> before = ModelWords(rig);
    std::vector<std::uint16_t> image(before.begin(), before.begin() + (part.eeprom ? before.size() : kShadowImageWords));
    // The caller's copy of the current content: the device's words, with
    // the blocks as the caller holds them.
    std::vector<std::uint16_t> current = image;
    for (std::uint32_t w : GetParam().block) {
      image[w] ^= 0x0C0C;
      current[w] ^= 0x3030;
    }
    image[0x20] ^= 0x0F0F;
    std::vector<std::uint16_t> expected = before;
    for (std::uint32_t w = 0; w < image.size(); ++w) expected[w] = image[w];
    for (std::uint32_t w : GetParam().block) expected[w] = with_current ? current[w] : before[w];
    ASSERT_EQ(OxaWriteEepromImageKeepConfig(rig.handle(), image.data(), static_cast<std::uint32_t>(image.size()), TRUE,
                                            with_current ? current.data() : nullptr, 0x40, nullptr, 0),
              OXA_SUCCESS)
        << rig.Log();
    PowerCycle(rig);
    ExpectWords(ModelWords(rig), expected);
    ExpectValidChecksum(rig);
  }
}

INSTANTIATE_TEST_SUITE_P(Parts, VarnKeepConfigOnModel,
                         ::testing::Values(KeepCase{"Frandle", Kind::kFrandle, {0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36}},
                                           KeepCase{"Yarvel", Kind::kYarvel, {0x30, 0x31, 0x33, 0x34, 0x35}}),
                         [](const ::testing::TestParamInfo<KeepCase>& info) { return std::string(info.param.name); });

// A LAN section whose length differs in the new image cannot be merged:
// nothing is written.
TEST(VarnKeepConfigOnModelMerge, BlockThatChangedSizeWritesNothing) {
  const Part& part = PartOf(Kind::kFrandle);
  ModuleRig rig(part.device_id, FullModel(part));
  ASSERT_EQ(rig.Open(kEeprom), OXA_SUCCESS) << rig.Log();
  const std::vector<std::uint16_t> before = ModelWords(rig);
  std::vector<std::uint16_t> image = before;
  image[before[9]] = static_cast<std::uint16_t>(before[before[9]] + 2);  // the section's length word
  image[0x20] ^= 0x0F0F;
  const std::uint32_t programmed = rig.model().adapter().words_programmed();
  EXPECT_EQ(OxaWriteEepromImageKeepConfig(rig.handle(), image.data(), static_cast<std::uint32_t>(image.size()), TRUE,
                                          nullptr, 0x200, nullptr, 0),
            kMergeFailed);
  EXPECT_EQ(rig.model().adapter().words_programmed(), programmed);
  EXPECT_EQ(ModelWords(rig), before);
}

// ---- MAC addresses by kind ----

using Mac = std::array<std::uint8_t, 6>;

Mac ThreeWords(const std::vector<std::uint16_t>& nvm, std::uint32_t first) {
  Mac m{};
  for (std::uint32_t k = 0; k < 3; ++k) {
    m[2 * k] = static_cast<std::uint8_t>(nvm[first + k]);
    m[2 * k + 1] = static_cast<std::uint8_t>(nvm[first + k] >> 8);
  }
  return m;
}

// Frandle, both ports of one NVM: the LAN address of a port goes into its
// LAN section and its per-port copy, on port 0 also into the alternate
// address; it reads back by kind, and the next power-up loads it.
TEST(VarnMacAddressOnModel, LanAddressReachesItsWordsAndThePowerUp) {
  const Part& part = PartOf(Kind::kFrandle);
  ModuleRig rig(part.device_id, FullModel(part), 2);
  const Mac address[2] = {{0x02, 0x1F, 0x5A, 0x33, 0x44, 0x50}, {0x02, 0x1F, 0x5A, 0x33, 0x44, 0x61}};
  ASSERT_EQ(rig.Open(kEeprom, 0), OXA_SUCCESS) << rig.Log();
  const std::vector<std::uint16_t> before = ModelWords(rig);
  for (unsigned port : {1u, 0u}) {
    SCOPED_TRACE(port);
    ASSERT_EQ(rig.Open(kEeprom, port), OXA_SUCCESS) << rig.Log();
    Mac m = address[port];
    ASSERT_EQ(OxaWriteMacAddressToEeprom(rig.handle(), 0, m.data()), OXA_SUCCESS);
    const std::vector<std::uint16_t> nvm = ModelWords(rig);
    EXPECT_EQ(ThreeWords(nvm, before[9 + port] + 1), address[port]);
    EXPECT_EQ(ThreeWords(nvm, before[55] + 3 * port), address[port]);
    EXPECT_EQ(ThreeWords(nvm, before[6] + 17), port == 0 ? address[0] : ThreeWords(before, before[6] + 17));
    for (std::uint32_t kind : {0u, 5u, 6u}) {
      Mac read{};
      ASSERT_EQ(OxaReadMacAddressFromEeprom(rig.handle(), kind, read.data()), OXA_SUCCESS) << kind;
      EXPECT_EQ(read, kind == 5 ? ThreeWords(nvm, before[6] + 17) : address[port]) << kind;
    }
  }
  ASSERT_EQ(OxaUpdateEepromChecksum(rig.handle()), OXA_SUCCESS);
  for (unsigned port : {0u, 1u}) {
    PowerCycle(rig, port);
    Mac loaded{};
    ASSERT_EQ(OxaReadAdapterMacAddress(rig.handle(), loaded.data()), OXA_SUCCESS);
    EXPECT_EQ(loaded, address[port]) << port;
  }
  ExpectValidChecksum(rig);
}

// The factory's alternate address (02 0E 5A A0 and the LAN address's last
// two bytes) reads back by kind 5 in each generation's word order; Sulvek
// and MendoEM_x have none.
TEST(VarnMacAddressOnModel, AlternateAddressInEachGenerationsWordOrder) {
  for (const Part& part : kParts) {
    SCOPED_TRACE(part.name);
    ModuleRig rig(part.device_id, FullModel(part));
    ASSERT_EQ(rig.Open(kEeprom), OXA_SUCCESS) << rig.Log();
    Mac lan{};
    ASSERT_EQ(OxaReadMacAddressFromEeprom(rig.handle(), 0, lan.data()), OXA_SUCCESS);
    Mac alternate{};
    const OXA_STATUS status = OxaReadMacAddressFromEeprom(rig.handle(), 5, alternate.data());
    if (part.kind == Kind::kFrandle || part.kind == Kind::kYarvel || part.kind == Kind::kMendo) {
      ASSERT_EQ(status, OXA_SUCCESS);
      EXPECT_EQ(alternate, (Mac{0x02, 0x0E, 0x5A, 0xA0, lan[4], lan[5]}));
    } else {
      EXPECT_EQ(status, varn_test::kUnsupported);
    }
  }
}

// The SAN address goes into the port's slot of the SAN block (word 40).
TEST(VarnMacAddressOnModel, SanAddressReachesItsBlock) {
  const Part& part = PartOf(Kind::kFrandle);
  ModuleRig rig(part.device_id, FullModel(part), 2);
  ASSERT_EQ(rig.Open(kEeprom, 1), OXA_SUCCESS) << rig.Log();
  const std::vector<std::uint16_t> before = ModelWords(rig);
  Mac san = {0x06, 0x1F, 0x5A, 0x77, 0x88, 0x99};
  ASSERT_EQ(OxaWriteMacAddressToEeprom(rig.handle(), 1, san.data()), OXA_SUCCESS) << rig.Log();
  const std::vector<std::uint16_t> nvm = ModelWords(rig);
  EXPECT_EQ(ThreeWords(nvm, before[40] + 3), san);
  EXPECT_EQ(ThreeWords(nvm, before[40]), ThreeWords(before, before[40]));
  Mac read{};
  ASSERT_EQ(OxaReadMacAddressFromEeprom(rig.handle(), 1, read.data()), OXA_SUCCESS);
  EXPECT_EQ(read, san);
}

// A word of the LAN address that does not take fails the write, whichever
// of the three it is, and a rerun puts the address in.
TEST(VarnMacAddressOnModel, WordThatDidNotTakeFailsTheWrite) {
  for (const Kind kind : {Kind::kSulvek, Kind::kFrandle}) {
    const Part& part = PartOf(kind);
    for (std::uint32_t word = 1; word <= 3; ++word) {
      SCOPED_TRACE(std::string(part.name) + " word " + std::to_string(word));
      ModuleRig rig(part.device_id, FullModel(part));
      ASSERT_EQ(rig.Open(kEeprom), OXA_SUCCESS) << rig.Log();
      const std::vector<std::uint16_t> before = ModelWords(rig);
      const std::uint32_t programmed = rig.model().adapter().words_programmed();
      SetModelFields(rig, {{"nvm_write_fail_at", programmed + word}});
      PowerCycle(rig);
      Mac m = {0x0A, 0x2F, 0x6A, 0x21, 0x43, 0x65};  // every word unlike the factory address
      EXPECT_NE(OxaWriteMacAddressToEeprom(rig.handle(), 0, m.data()), OXA_SUCCESS);
      EXPECT_NE(ThreeWords(ModelWords(rig), before[9] + 1), m);
      ASSERT_EQ(OxaWriteMacAddressToEeprom(rig.handle(), 0, m.data()), OXA_SUCCESS);
      EXPECT_EQ(ThreeWords(ModelWords(rig), before[9] + 1), m);
    }
  }
}

}  // namespace
}  // namespace varn_image_model
