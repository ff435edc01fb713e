// The 10G NVM write paths under the model's step-indexed faults: the n-th
// NVM word does not program, or the power is lost at it. For every part kind
// (the SPI EEPROMs of Sulvek and Frandle, the Shadow RAM of Yarvel committed
// by EEC, Mendo's committed by the firmware) and every write path (a word
// with its checksum, a checksum update, a whole image, the ETrack id), at the
// first, a middle and the last word the action programs: the status agrees
// with what a power-up finds in the NVM (a success holds every new word under
// a valid checksum; a failure never leaves them passed off as valid), and
// once the fault is gone the same action succeeds and its words survive the
// next power-up. Besides: a slow EEPROM costs time, never data, and an
// ETrack write leaves a valid checksum.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module3/tests/varn_module_rig.h"
#include "sdk/oxa/adapters/module3/tests/varn_test_values.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/src/device_i.h"
#include "sim/devices/varn_model.h"
#include "sim/devices/varn_nvm.h"
#include "sim/machine_loader.h"
#include "sim/temp_machine.h"

namespace {

using varn_test::kEeprom;
using varn_test::ModelWords;
using varn_test::ModuleRig;

constexpr std::uint32_t kWordAt = 0x20;         // a plain configuration word
constexpr std::uint32_t kStaleAt = 0x21;        // changed behind the checksum's back
constexpr std::uint32_t kETrack = 0x8000BEEF;
constexpr std::uint32_t kETrackLow = 45;
constexpr std::uint32_t kETrackHigh = 46;
constexpr std::uint32_t kPbaWord = 0x15;
constexpr std::uint32_t kShadowImageWords = 0x80;
constexpr std::uint32_t kFewWords = 5;

enum class Path { kWord, kChecksum, kImage, kETrack };
enum class Knob { kWriteFails, kPowerLoss };
enum class Where { kFirst, kMiddle, kLast };

struct Part {
  const char* name;
  std::uint16_t device_id;
  bool eeprom;
};

const Part kParts[] = {
    {"Sulvek", VARN_DEV_ID_SULVEK_FIBER_A, true},
    {"Frandle", VARN_DEV_ID_FRANDLE_SFP, true},
    {"Yarvel", VARN_DEV_ID_YARVEL_SFP, false},
    {"Mendo", VARN_DEV_ID_MENDO_SFP, false},
};

// Small machines: a 256-word EEPROM (an image write still probes the page
// size), or the smallest flash of two banks.
nlohmann::json SmallModel(const Part& part) {
  if (part.eeprom) return {{"eeprom_words", 256}, {"eeprom_page_words", 16}};
  return nlohmann::json::object();
}

// The words an action must leave, by word address.
std::map<std::uint32_t, std::uint16_t> Expected(Path path, const std::vector<std::uint16_t>& before) {
  switch (path) {
    case Path::kWord: return {{kWordAt, static_cast<std::uint16_t>(before[kWordAt] ^ 0x1000)}};
    case Path::kChecksum: return {{kStaleAt, static_cast<std::uint16_t>(before[kStaleAt] ^ 0x0F0F)}};
    case Path::kImage:
      return {{kPbaWord, 0x1357}, {kWordAt, 0x2468}, {kETrackLow, 0xBEEF}, {kETrackHigh, 0x8000}};
    case Path::kETrack: return {{kETrackLow, 0xBEEF}, {kETrackHigh, 0x8000}};
  }
  return {};
}

// The checksum path's word, changed without its checksum: on an EEPROM in a
// boot of its own (so its program is not the action's), in the Shadow RAM
// just before the action (it reaches the flash only with the commit).
void PrepareStaleWord(ModuleRig& rig, const std::vector<std::uint16_t>& before) {
  ASSERT_EQ(OxaWriteEeprom16(rig.handle(), kStaleAt, static_cast<std::uint16_t>(before[kStaleAt] ^ 0x0F0F)),
            OXA_SUCCESS);
}

// The action of a path on the open adapter.
OXA_STATUS Act(ModuleRig& rig, const Part& part, Path path, const std::vector<std::uint16_t>& before) {
  OXA_ADAPTER_HANDLE h = rig.handle();
  switch (path) {
    case Path::kWord: {
      const OXA_STATUS s = OxaWriteEeprom16(h, kWordAt, static_cast<std::uint16_t>(before[kWordAt] ^ 0x1000));
      return s != OXA_SUCCESS ? s : OxaUpdateEepromChecksum(h);
    }
    case Path::kChecksum:
      if (!part.eeprom) PrepareStaleWord(rig, before);
      return OxaUpdateEepromChecksum(h);
    case Path::kImage: {
      // A whole EEPROM (its page size probed on the way); the head of a
      // Shadow RAM, whose words go one firmware command each on Mendo.
      std::vector<std::uint16_t> image = before;
      if (!part.eeprom) image.resize(kShadowImageWords);
      for (const auto& [word, value] : Expected(path, before)) image[word] = value;
      return OxaWriteEepromImage(h, image.data(), static_cast<std::uint32_t>(image.size()), FALSE, nullptr);
    }
    case Path::kETrack: return OxaWriteETrackId(h, kETrack);
  }
  return OXA_SUCCESS;
}

// The machine's description with the function's fault knobs set (or, with
// both 0, removed), written for the next power-up.
void SetFaults(ModuleRig& rig, std::uint32_t write_fail_at, std::uint32_t power_loss_at) {
  const std::filesystem::path dir = rig.machine().directory();
  std::ifstream in(dir / sim::kMachineFileName);
  nlohmann::json d = nlohmann::json::parse(in);
  for (nlohmann::json& f : d["pci"]["functions"]) {
    nlohmann::json& m = f["model"];
    m.erase("nvm_write_fail_at");
    m.erase("nvm_power_loss_at");
    if (write_fail_at != 0) m["nvm_write_fail_at"] = write_fail_at;
    if (power_loss_at != 0) m["nvm_power_loss_at"] = power_loss_at;
  }
  std::string error;
  ASSERT_TRUE(sim::WriteDescription(dir, d, &error)) << error;
}

void PowerCycle(ModuleRig& rig) {
  rig.PowerCycle();
  ASSERT_EQ(rig.Open(kEeprom), OXA_SUCCESS) << rig.Log();
}

// What the SDK reads after a power-up: whether the checksum holds by the
// family's rule (the model's own rule agrees) and whether every expected
// word is there.
struct VarnNvmFaultsTestFound {
  bool checksum_valid = false;
  bool words_new = false;
};

VarnNvmFaultsTestFound ReadBack(ModuleRig& rig, const std::map<std::uint32_t, std::uint16_t>& expected) {
  VarnNvmFaultsTestFound f;
  f.checksum_valid = OxaVerifyEepromChecksum(rig.handle()) == OXA_SUCCESS;
  const std::vector<std::uint16_t> words = ModelWords(rig);
  EXPECT_EQ(f.checksum_valid, sim::VarnChecksum(rig.model().row().generation, words) == words[sim::kVarnChecksumWord]);
  f.words_new = true;
  for (const auto& [word, value] : expected) {
    std::uint16_t read = 0;
    if (OxaReadEeprom16(rig.handle(), word, &read) != OXA_SUCCESS || read != value) f.words_new = false;
  }
  return f;
}

struct Calibration {
  std::vector<std::uint16_t> before;   // the NVM words at the start
  std::uint32_t programmed_before = 0;  // words programmed from power-up to the action
  std::uint32_t action_words = 0;       // words the action programs
};

// One fault-free run of the path: what it starts from and how many words it programs.
Calibration Calibrate(const Part& part, Path path) {
  ModuleRig rig(part.device_id, SmallModel(part));
  Calibration c;
  EXPECT_EQ(rig.Open(kEeprom), OXA_SUCCESS);
  c.before = ModelWords(rig);
  if (path == Path::kChecksum && part.eeprom) {
    PrepareStaleWord(rig, c.before);
    PowerCycle(rig);
  }
  c.programmed_before = rig.model().adapter().words_programmed();
  EXPECT_EQ(Act(rig, part, path, c.before), OXA_SUCCESS) << rig.Log();
  c.action_words = rig.model().adapter().words_programmed() - c.programmed_before;
  return c;
}

struct Row {
  std::size_t part;
  Path path;
  Knob knob;
  Where where;
};

std::string RowName(const ::testing::TestParamInfo<Row>& info) {
  const Row& r = info.param;
  const char* path[] = {"Word", "Checksum", "Image", "ETrack"};
  const char* where[] = {"First", "Middle", "Last"};
  return std::string(kParts[r.part].name) + "_" + path[static_cast<int>(r.path)] + "_" +
         (r.knob == Knob::kWriteFails ? "WriteFails" : "PowerLoss") + "_" + where[static_cast<int>(r.where)];
}

std::vector<Row> AllRows() {
  std::vector<Row> rows;
  for (std::size_t part = 0; part < std::size(kParts); ++part)
    for (Path path : {Path::kWord, Path::kChecksum, Path::kImage, Path::kETrack})
      for (Knob knob : {Knob::kWriteFails, Knob::kPowerLoss})
        for (Where where : {Where::kFirst, Where::kMiddle, Where::kLast}) rows.push_back({part, path, knob, where});
  return rows;
}

class VarnNvmFaults : public ::testing::TestWithParam<Row> {
 protected:
  // Calibrations shared by the rows of a part and path.
  static const Calibration& CalibrationOf(std::size_t part, Path path) {
    static std::map<std::pair<std::size_t, Path>, Calibration> cache;
    auto it = cache.find({part, path});
    if (it == cache.end()) it = cache.emplace(std::make_pair(part, path), Calibrate(kParts[part], path)).first;
    return it->second;
  }
};

TEST_P(VarnNvmFaults, StatusAgreesWithTheNvmAndARerunRepairs) {
  const Row& row = GetParam();
  const Part& part = kParts[row.part];
  const Calibration& c = CalibrationOf(row.part, row.path);
  ASSERT_GT(c.action_words, 0u);
  const std::uint32_t middle = (c.action_words + 1) / 2;
  const std::uint32_t k = row.where == Where::kFirst ? 1 : row.where == Where::kMiddle ? middle : c.action_words;
  // A middle word only where the action programs more than a few words (an
  // image, a commit); below that first and last cover them.
  if ((row.where == Where::kMiddle && c.action_words <= kFewWords) ||
      (row.where == Where::kLast && c.action_words == 1)) {
    GTEST_SKIP() << "covered by the first and last rows";
  }
  const std::uint32_t at = c.programmed_before + k;

  ModuleRig rig(part.device_id, SmallModel(part));
  ASSERT_EQ(rig.Open(kEeprom), OXA_SUCCESS);
  ASSERT_EQ(ModelWords(rig), c.before);
  if (row.path == Path::kChecksum && part.eeprom) {
    PrepareStaleWord(rig, c.before);
  }
  SetFaults(rig, row.knob == Knob::kWriteFails ? at : 0, row.knob == Knob::kPowerLoss ? at : 0);
  PowerCycle(rig);
  const std::map<std::uint32_t, std::uint16_t> expected = Expected(row.path, c.before);
  const OXA_STATUS status = Act(rig, part, row.path, c.before);
  // The fault was reached (and after a power loss nothing more programmed).
  EXPECT_EQ(rig.model().adapter().power_lost(), row.knob == Knob::kPowerLoss);
  if (row.knob == Knob::kPowerLoss) {
    EXPECT_EQ(rig.model().adapter().words_programmed(), at);
  } else {
    EXPECT_GE(rig.model().adapter().words_programmed(), at);
  }

  // The status against what the next power-up finds.
  SetFaults(rig, 0, 0);
  PowerCycle(rig);
  const VarnNvmFaultsTestFound after = ReadBack(rig, expected);
  if (status == OXA_SUCCESS) {
    EXPECT_TRUE(after.checksum_valid);
    EXPECT_TRUE(after.words_new);
  } else {
    EXPECT_FALSE(after.checksum_valid && after.words_new) << "failure " << std::hex << status
                                                          << " with the change in force";
  }

  // Without the fault the same action succeeds and lasts.
  if (row.path == Path::kChecksum && part.eeprom && !after.words_new) {
    PrepareStaleWord(rig, c.before);
  }
  EXPECT_EQ(Act(rig, part, row.path, c.before), OXA_SUCCESS) << rig.Log();
  PowerCycle(rig);
  const VarnNvmFaultsTestFound repaired = ReadBack(rig, expected);
  EXPECT_TRUE(repaired.checksum_valid);
  EXPECT_TRUE(repaired.words_new);
}

INSTANTIATE_TEST_SUITE_P(Paths, VarnNvmFaults, ::testing::ValuesIn(AllRows()), RowName);

// A slow EEPROM part: whatever its write cycle, the image write waits it out
// by the part's status, the page-size probe leaves none of its pattern, and
// the image with a valid checksum is what a power-up finds.
class VarnSlowEeprom : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(VarnSlowEeprom, ImageWriteCostsTimeNotData) {
  const Part& part = kParts[1];
  nlohmann::json model = SmallModel(part);
  model["eeprom_write_cycle_us"] = GetParam();
  ModuleRig rig(part.device_id, model);
  ASSERT_EQ(rig.Open(kEeprom), OXA_SUCCESS);
  const std::vector<std::uint16_t> before = ModelWords(rig);
  const std::map<std::uint32_t, std::uint16_t> expected = Expected(Path::kImage, before);
  EXPECT_EQ(Act(rig, part, Path::kImage, before), OXA_SUCCESS) << rig.Log();
  EXPECT_EQ(rig.model().adapter().eeprom()->ignored_while_busy(), 0u);
  PowerCycle(rig);
  const std::vector<std::uint16_t> after = ModelWords(rig);
  for (std::uint32_t w = 0; w < after.size(); ++w) {
    if (expected.count(w) != 0) {
      EXPECT_EQ(after[w], expected.at(w)) << w;
    } else if (w != 0 && w != sim::kVarnChecksumWord) {
      EXPECT_EQ(after[w], before[w]) << w;  // the probe's pattern is gone
    }
  }
  EXPECT_EQ(OxaVerifyEepromChecksum(rig.handle()), OXA_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(CycleUs, VarnSlowEeprom, ::testing::Values(10'500u, 40'000u, 90'000u, 200'000u));

// The page-size probe of an image write programs its 128-word pattern and
// then the 128 words it covered: a power loss at the first word of the
// image itself finds the old image whole, not the probe's pattern.
TEST(VarnImageProbe, PowerLossAfterTheProbeFindsTheOldImage) {
  const Part& part = kParts[1];
  const Calibration& c = Calibrate(part, Path::kImage);
  ASSERT_GT(c.action_words, 256u);
  ModuleRig rig(part.device_id, SmallModel(part));
  SetFaults(rig, 0, c.programmed_before + 257);
  PowerCycle(rig);
  EXPECT_NE(Act(rig, part, Path::kImage, c.before), OXA_SUCCESS);
  ASSERT_TRUE(rig.model().adapter().power_lost());
  SetFaults(rig, 0, 0);
  PowerCycle(rig);
  EXPECT_EQ(ModelWords(rig), c.before);
  EXPECT_EQ(OxaVerifyEepromChecksum(rig.handle()), OXA_SUCCESS);
}

// The ETrack id lands with a valid checksum on every part kind, and a
// power-up reads it back.
class VarnETrack : public ::testing::TestWithParam<std::size_t> {};

TEST_P(VarnETrack, WriteLeavesAValidChecksum) {
  const Part& part = kParts[GetParam()];
  ModuleRig rig(part.device_id, SmallModel(part));
  ASSERT_EQ(rig.Open(kEeprom), OXA_SUCCESS);
  ASSERT_EQ(OxaWriteETrackId(rig.handle(), kETrack), OXA_SUCCESS);
  EXPECT_EQ(OxaVerifyEepromChecksum(rig.handle()), OXA_SUCCESS);
  PowerCycle(rig);
  EXPECT_EQ(OxaVerifyEepromChecksum(rig.handle()), OXA_SUCCESS);
  std::uint32_t id = 0;
  ASSERT_EQ(OxaReadETrackId(rig.handle(), &id), OXA_SUCCESS);
  EXPECT_EQ(id, kETrack);
}

INSTANTIATE_TEST_SUITE_P(Parts, VarnETrack, ::testing::Range<std::size_t>(0, std::size(kParts)),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return std::string(kParts[info.param].name);
                         });

}  // namespace
