// Every NVM write path of an open 100G adapter on the simulated controller,
// run once under each of the controller's write faults: whatever the call
// answers must be what the flash holds once the controller starts again
// (success: the change, all of it; failure: none of it), the flash must
// keep exactly one valid Shadow RAM bank whose checksum holds, and the same
// call must go through once the fault is gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_flash_write.h"
#include "sdk/oxa/adapters/module7/norl_i.h"
#include "sdk/oxa/adapters/module7/norl_osdep.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_model_rig.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_rig.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/deviceinit_i.h"
#include "sdk/oxa/src/devicenvm_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sim/devices/norl_firmware.h"
#include "sim/devices/norl_model.h"
#include "sim/devices/norl_nvm.h"
#include "sim/nvm_image.h"

namespace norl_test {
namespace sweep {
namespace {

constexpr std::uint32_t kFlashSize = 8u << 20;
constexpr std::uint32_t kBankB = 0x10000;
constexpr OXA_FLASH_MODULE_ID kOrom = 7;
constexpr OXA_FLASH_MODULE_ID kNetlist = 13;
constexpr OXA_FLASH_MODULE_ID kNvm = 14;
constexpr std::uint32_t kNewETrack = 0x81006666;  // both words differ from the factory id
constexpr std::uint32_t kImageWords = 2048;
constexpr std::uint16_t kImageWord = 0x300;

const std::vector<std::uint8_t>& FactoryImage() {
  static const std::vector<std::uint8_t> image = sim::BuildNorlDefaultImage(SmallSignedImageOptions(kFlashSize));
  return image;
}

const std::vector<std::uint8_t>& NewerImage() {
  static const std::vector<std::uint8_t> image =
      sim::BuildNorlDefaultImage(sim::NorlNewerImageOptions(SmallSignedImageOptions(kFlashSize)));
  return image;
}

// The active copy of a module as an image holds it.
std::vector<std::uint8_t> ImageModule(const std::vector<std::uint8_t>& image, std::uint16_t pointer_word) {
  auto word = [&](std::uint32_t w) { return static_cast<std::uint16_t>(image[2 * w] | image[2 * w + 1] << 8); };
  const std::uint32_t size = 4096u * word(pointer_word + 1u);
  const std::uint32_t start = static_cast<std::uint32_t>(sim::NorlPointerBytes(word(pointer_word)));
  const std::uint16_t bank_bit = pointer_word == 0x42 ? 0x20 : pointer_word == 0x44 ? 0x08 : 0x10;
  const std::uint32_t copy = (image[0] & bank_bit) ? size : 0;
  return {image.begin() + start + copy, image.begin() + start + copy + size};
}

// The write paths.
enum class Path {
  kEepromImage = 0,  // OxaWriteEepromImage: one block, checksum, commit
  kETrack = 1,       // OxaWriteETrackId: two words, checksum, commit
  kFlashImage = 2,   // OxaWriteSharedFlashImageEx with the newer signed image
  kModule = 3,       // OxaUpdateFlashModuleEx of the Option ROM
};

// What the flash holds after a restart, as far as the path's change goes.
enum class Held { kOld, kNew, kMixed };
void PrintTo(Held h, std::ostream* os) { *os << (h == Held::kOld ? "old" : h == Held::kNew ? "new" : "mixed"); }

// The paths a fault is run on (bits of 1 << Path): the Shadow RAM paths end
// in a commit, the module paths in erases, pages and an activation. Faults
// the module write tests already sweep with a power cycle run on one path.
// The faults that cost seconds of polling (a lost completion, a dead
// controller) run on one path of a kind.
constexpr unsigned kEepromImageOnly = 0x1;
constexpr unsigned kETrackOnly = 0x2;
constexpr unsigned kShadowRam = 0x3;
constexpr unsigned kFlashImageOnly = 0x4;
constexpr unsigned kModuleOnly = 0x8;
constexpr unsigned kModules = 0xC;
constexpr unsigned kEvery = 0xF;

// One fault of the controller's NVM writes.
struct Knob {
  const char* name;
  void (*set)(sim::NorlFirmwareConfig&);
  unsigned paths = kEvery;
};

sim::NorlEventFault Event(sim::NorlEventFault::Kind kind, std::uint16_t opcode, std::uint32_t nth) {
  sim::NorlEventFault f;
  f.kind = kind;
  f.opcode = opcode;
  f.nth = nth;
  f.return_code = 5;
  return f;
}

void PowerLoss(sim::NorlFirmwareConfig& c, sim::NorlPowerStep step, std::uint32_t at) {
  c.nvm.power_loss_step = step;
  c.nvm.power_loss_at = at;
}

constexpr auto kRc = sim::NorlEventFault::Kind::kReturnCode;
constexpr auto kMissing = sim::NorlEventFault::Kind::kMissing;

const Knob kKnobs[] = {
    {"NoFault", [](sim::NorlFirmwareConfig&) {}},
    {"FirstUpdateRefused", [](sim::NorlFirmwareConfig& c) { c.nvm.fail_updates = {1}; }},
    {"SecondUpdateRefused", [](sim::NorlFirmwareConfig& c) { c.nvm.fail_updates = {2}; }, kShadowRam},
    {"ThirdUpdateRefused", [](sim::NorlFirmwareConfig& c) { c.nvm.fail_updates = {3}; }, kShadowRam},
    {"FourUpdatesRefused", [](sim::NorlFirmwareConfig& c) { c.nvm.fail_updates = {1, 2, 3, 4}; }, kModules},
    {"EraseRefused", [](sim::NorlFirmwareConfig& c) { c.nvm.fail_erases = {1}; }, kModules},
    {"ActivationRefused", [](sim::NorlFirmwareConfig& c) { c.nvm.fail_activates = {1}; }},
    {"ActivationNotImplemented", [](sim::NorlFirmwareConfig& c) { c.nvm.activate_not_implemented = true; }},
    {"FirstUpdateEventFails", [](sim::NorlFirmwareConfig& c) { c.nvm.event_faults = {Event(kRc, 0x0703, 1)}; }},
    {"ThirdUpdateEventFails", [](sim::NorlFirmwareConfig& c) { c.nvm.event_faults = {Event(kRc, 0x0703, 3)}; },
     kShadowRam},
    {"FirstUpdateEventMissing",
     [](sim::NorlFirmwareConfig& c) { c.nvm.event_faults = {Event(kMissing, 0x0703, 1)}; }, kShadowRam},
    {"EraseEventFails", [](sim::NorlFirmwareConfig& c) { c.nvm.event_faults = {Event(kRc, 0x0702, 1)}; }, kModules},
    {"ActivationEventFails", [](sim::NorlFirmwareConfig& c) { c.nvm.event_faults = {Event(kRc, 0x0707, 1)}; }},
    // The activation is done and says nothing.
    {"ActivationEventMissing",
     [](sim::NorlFirmwareConfig& c) { c.nvm.event_faults = {Event(kMissing, 0x0707, 1)}; },
     kETrackOnly | kFlashImageOnly},
    // ... and the commit tried after it is refused.
    {"ActivationEventMissingLaterUpdatesRefused",
     [](sim::NorlFirmwareConfig& c) {
       c.nvm.event_faults = {Event(kMissing, 0x0707, 1)};
       for (std::uint32_t n = 2; n <= 64; ++n) c.nvm.fail_updates.push_back(n);  // the block goes through
     },
     kEepromImageOnly},
    // Neither the activation nor the commit after it is done (the image's
    // commit is its second update, the ETrack write's its third).
    {"ActivationAndCommitEventsFail",
     [](sim::NorlFirmwareConfig& c) { c.nvm.event_faults = {Event(kRc, 0x0707, 1), Event(kRc, 0x0703, 2)}; },
     kEepromImageOnly},
    {"ActivationAndCommitEventsFail",
     [](sim::NorlFirmwareConfig& c) { c.nvm.event_faults = {Event(kRc, 0x0707, 1), Event(kRc, 0x0703, 3)}; },
     kETrackOnly},
    {"ChecksumRefused",
     [](sim::NorlFirmwareConfig& c) {
       sim::NorlFault f;
       f.opcode = 0x0706;
       f.return_code = 5;
       f.count = 0;
       c.faults = {f};
     },
     kShadowRam},
    {"UnrelatedEvents", [](sim::NorlFirmwareConfig& c) { c.nvm.unrelated_events = 3; }, kShadowRam},
    // Other events ahead of an activation's failed completion are not taken for it.
    {"UnrelatedEventsAheadOfAFailedActivation",
     [](sim::NorlFirmwareConfig& c) {
       c.nvm.unrelated_events = 3;
       c.nvm.event_faults = {Event(kRc, 0x0707, 1), Event(kRc, 0x0703, 3)};
     },
     kETrackOnly},
    {"UnrelatedFlood", [](sim::NorlFirmwareConfig& c) { c.nvm.unrelated_flood = true; }},
    {"PowerLostAtThirdPage", [](sim::NorlFirmwareConfig& c) { PowerLoss(c, sim::NorlPowerStep::kPage, 3); },
     kModuleOnly},
    {"PowerLostAtSecondSector", [](sim::NorlFirmwareConfig& c) { PowerLoss(c, sim::NorlPowerStep::kSector, 2); },
     kModuleOnly},
    {"PowerLostAtFirstBankErase",
     [](sim::NorlFirmwareConfig& c) { PowerLoss(c, sim::NorlPowerStep::kActivation, 1); }, kETrackOnly},
    {"PowerLostAtTheMarkSwitch",
     [](sim::NorlFirmwareConfig& c) { PowerLoss(c, sim::NorlPowerStep::kActivation, 33); },
     kEepromImageOnly | kFlashImageOnly},
};

struct Case {
  Path path;
  const Knob* knob;
};
std::string PathName(Path p);
void PrintTo(const Case& c, std::ostream* os) { *os << PathName(c.path) << "_" << c.knob->name; }

std::string PathName(Path p) {
  switch (p) {
    case Path::kEepromImage: return "EepromImage";
    case Path::kETrack: return "ETrack";
    case Path::kFlashImage: return "FlashImage";
    case Path::kModule: return "Module";
  }
  return "?";
}

class NorlWriteSweep : public NorlFunctionTest, public ::testing::WithParamInterface<Case> {
 protected:
  NorlWriteSweep() : NorlFunctionTest(kFlashSize, NORL_DEBUG_FLASH | NORL_DEBUG_EEPROM) {}

  void SetUp() override {
    NorlFunctionTest::SetUp();
    if (HasFatalFailure()) return;
    config_.device_id = 0x7A00;
    config_.flash_size = kFlashSize;
    config_.factory_image = false;
    flash_->Write(0, FactoryImage().data(), FactoryImage().size());
  }

  // The controller (re)started on the flash as it is now, and the adapter opened on it.
  void Power() {
    Close();
    sim::NorlModel::ConfigureFunction(*function_, config_);
    model_ = std::make_shared<sim::NorlModel>(config_);
    model_->Attach(*machine_, *function_);
    function_->model = model_;
    OXA_DEVICE_INFO info = DeviceInfoOf(*function_, location_);
    ASSERT_EQ(OxaInitializeAdapter(&location_, &info, &handle_, kIntegrityToolFlags), OXA_SUCCESS) << Log();
  }

  std::vector<std::uint8_t> Module(OXA_FLASH_MODULE_ID id) {
    std::uint32_t size = 0;
    EXPECT_EQ(OxaGetFlashModuleSize(handle_, id, &size), OXA_SUCCESS);
    std::vector<std::uint8_t> bytes(size);
    EXPECT_EQ(OxaReadFlashModule(handle_, id, 0, bytes.data(), size), OXA_SUCCESS);
    return bytes;
  }
  std::uint16_t Word(std::uint32_t w) {
    std::uint16_t value = 0;
    EXPECT_EQ(OxaReadEeprom16(handle_, w, &value), OXA_SUCCESS);
    return value;
  }

  // The path's change, made once on the adapter as it runs.
  OXA_STATUS Act(Path path) {
    switch (path) {
      case Path::kEepromImage: {
        std::vector<std::uint16_t> image = old_words_;
        image[kImageWord] = static_cast<std::uint16_t>(image[kImageWord] ^ 0x5A5A);
        image[0x2D] = static_cast<std::uint16_t>(kNewETrack);
        image[0x2E] = static_cast<std::uint16_t>(kNewETrack >> 16);
        return OxaWriteEepromImage(handle_, image.data(), kImageWords, TRUE, nullptr);
      }
      case Path::kETrack:
        return OxaWriteETrackId(handle_, kNewETrack);
      case Path::kFlashImage: {
        std::vector<std::uint8_t> copy = NewerImage();
        return OxaWriteSharedFlashImageEx(handle_, copy.data(), static_cast<std::uint32_t>(copy.size()), 0,
                                          nullptr);
      }
      case Path::kModule: {
        std::vector<std::uint8_t> data = ImageModule(NewerImage(), 0x44);
        return OxaUpdateFlashModuleEx(handle_, kOrom, data.data(), static_cast<std::uint32_t>(data.size()), 0x2080);
      }
    }
    return OXA_INVALID_PARAMETER;
  }

  // What the restarted adapter holds of the path's change; a sound flash
  // (one valid bank, a checksum that holds) either way.
  Held Holds(Path path) {
    const std::vector<std::uint8_t> flash = [&] {
      std::vector<std::uint8_t> bytes(kFlashSize);
      flash_->Read(0, bytes.data(), bytes.size());
      return bytes;
    }();
    EXPECT_NE(sim::NorlBankValid(flash[0]), sim::NorlBankValid(flash[kBankB])) << "not exactly one valid bank";
    EXPECT_EQ(OxaVerifyEepromChecksum(handle_), OXA_SUCCESS) << Log();
    std::vector<bool> changed;
    switch (path) {
      case Path::kEepromImage:
        changed = {Word(kImageWord) != old_words_[kImageWord], Word(0x2D) != old_words_[0x2D],
                   Word(0x2E) != old_words_[0x2E]};
        break;
      case Path::kETrack: {
        std::uint32_t id = 0;
        EXPECT_EQ(OxaReadETrackId(handle_, &id), OXA_SUCCESS);
        EXPECT_TRUE(id == kNewETrack || id == old_etrack_) << std::hex << id;
        changed = {id == kNewETrack};
        break;
      }
      case Path::kFlashImage:
        for (const auto& [id, word] : {std::pair{kNvm, 0x42}, std::pair{kOrom, 0x44}, std::pair{kNetlist, 0x46}}) {
          const std::vector<std::uint8_t> running = Module(id);
          EXPECT_TRUE(running == ImageModule(NewerImage(), word) || running == ImageModule(FactoryImage(), word))
              << "module " << id << " is neither build";
          changed.push_back(running == ImageModule(NewerImage(), word));
        }
        break;
      case Path::kModule:
        changed = {Module(kOrom) == ImageModule(NewerImage(), 0x44)};
        break;
    }
    changed_.clear();
    for (bool b : changed) changed_ += b ? '1' : '0';
    const auto n = std::count(changed.begin(), changed.end(), true);
    return n == 0 ? Held::kOld : n == static_cast<long>(changed.size()) ? Held::kNew : Held::kMixed;
  }

  static bool Succeeded(OXA_STATUS status) {
    return status == OXA_SUCCESS || status == NORL_OXA_REBOOT_NEEDED || status == NORL_OXA_POWER_CYCLE_NEEDED;
  }

  sim::NorlModelConfig config_;
  std::vector<std::uint16_t> old_words_;
  std::uint32_t old_etrack_ = 0;
  std::string changed_;  // per part of the change: 1 in the flash
};

TEST_P(NorlWriteSweep, TheAnswerIsWhatTheFlashHoldsAndTheCallRepairs) {
  const Case& c = GetParam();
  c.knob->set(config_.firmware);
  Power();
  if (HasFatalFailure()) return;
  old_words_.resize(kImageWords);
  ASSERT_EQ(OxaReadEepromBuffer16(handle_, 0, kImageWords, old_words_.data()), OXA_SUCCESS);
  old_etrack_ = static_cast<std::uint32_t>(old_words_[0x2D]) | static_cast<std::uint32_t>(old_words_[0x2E]) << 16;
  ASSERT_NE(old_etrack_, kNewETrack);

  const OXA_STATUS status = Act(c.path);
  config_.firmware = sim::NorlFirmwareConfig{};
  Power();
  if (HasFatalFailure()) return;
  const Held held = Holds(c.path);
  EXPECT_NE(held, Held::kMixed) << "part of the change landed (" << changed_ << "), status 0x" << std::hex
                                << status;
  EXPECT_EQ(held, Succeeded(status) ? Held::kNew : Held::kOld) << "status 0x" << std::hex << status << "\n" << Log();

  // Without the fault the same call goes through.
  const OXA_STATUS again = Act(c.path);
  EXPECT_TRUE(Succeeded(again)) << std::hex << again << "\n" << Log();
  Power();
  if (HasFatalFailure()) return;
  EXPECT_EQ(Holds(c.path), Held::kNew);
}

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (Path p : {Path::kEepromImage, Path::kETrack, Path::kFlashImage, Path::kModule})
    for (const Knob& k : kKnobs)
      if (k.paths & (1u << static_cast<unsigned>(p))) cases.push_back({p, &k});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(PathsAndFaults, NorlWriteSweep, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return PathName(info.param.path) + "_" + info.param.knob->name;
                         });

}  // namespace
}  // namespace sweep
}  // namespace norl_test
