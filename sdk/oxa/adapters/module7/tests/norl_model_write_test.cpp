// NVM writes of an open 100G adapter on the simulated controller: a module
// written page by page into its inactive copy and activated, the page split
// of a length one past a page, whole-image updates with a newer signed image,
// failed and missing completions, power lost at a page, sector or activation
// step (after which the controller, started again on the same flash, must
// run the old image from exactly one valid bank), and read-only Shadow RAM
// words. Both sides were written separately: the controller keeps its flash
// as a real part would, and each test reads the result back through it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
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
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sim/current_machine.h"
#include "sim/devices/norl_model.h"
#include "sim/devices/norl_nvm.h"
#include "sim/machine.h"
#include "sim/nvm_image.h"
#include "sim/pci.h"

namespace norl_test {
namespace {

constexpr std::uint32_t kFlashSize = 8u << 20;  // the smallest flash a whole image is taken for
constexpr std::uint32_t kBankB = 0x10000;
constexpr std::uint16_t kOpErase = 0x0702;
constexpr std::uint16_t kOpUpdate = 0x0703;
constexpr std::uint16_t kOpActivate = 0x0707;
constexpr std::uint16_t kOpEmpReset = 0x0709;
constexpr OXA_FLASH_MODULE_ID kOrom = 7;
constexpr OXA_FLASH_MODULE_ID kNetlist = 13;
constexpr OXA_FLASH_MODULE_ID kNvm = 14;
constexpr std::uint32_t kLogMask = NORL_DEBUG_FLASH | NORL_DEBUG_EEPROM;

// Small signed modules: a whole image is a few dozen pages.
sim::NorlImageOptions FactoryOptions() { return SmallSignedImageOptions(kFlashSize); }

const std::vector<std::uint8_t>& FactoryImage() {
  static const std::vector<std::uint8_t> image = sim::BuildNorlDefaultImage(FactoryOptions());
  return image;
}

const std::vector<std::uint8_t>& NewerImage() {
  static const std::vector<std::uint8_t> image = sim::BuildNorlDefaultImage(sim::NorlNewerImageOptions(FactoryOptions()));
  return image;
}

bool BankValid(const std::vector<std::uint8_t>& flash, std::uint32_t bank) { return (flash[bank] & 0xC0) == 0x40; }

// One command as the controller took it.
struct Seen {
  std::uint16_t opcode;
  std::uint32_t offset;
  std::uint8_t flags;
  std::uint16_t module;
  std::uint16_t length;
};

// The module function of the test machine ("norl1") with a controller of the
// test's own on an 8 MB flash held in memory; powering it again keeps the
// flash, as a machine reload does.
class NorlModelWrite : public NorlFunctionTest {
 protected:
  NorlModelWrite() : NorlFunctionTest(kFlashSize, kLogMask) {}

  void SetUp() override {
    NorlFunctionTest::SetUp();
    if (HasFatalFailure()) return;
    config_.device_id = 0x7A00;
    config_.flash_size = kFlashSize;
    config_.factory_image = false;
  }

  // The controller (re)started on the flash as it is now, and the adapter opened on it.
  void Power() {
    Close();
    sim::NorlModel::ConfigureFunction(*function_, config_);
    model_ = std::make_shared<sim::NorlModel>(config_);
    model_->Attach(*machine_, *function_);
    function_->model = model_;
    model_->RecordCommands(true);
    ASSERT_EQ(Open(), OXA_SUCCESS) << Log();
    model_->ClearCommandsSeen();
  }
  void Start(const std::vector<std::uint8_t>& image = FactoryImage()) {
    flash_->Write(0, image.data(), image.size());
    Power();
  }
  OXA_STATUS Open() {
    OXA_DEVICE_INFO info = DeviceInfoOf(*function_, location_);
    return OxaInitializeAdapter(&location_, &info, &handle_, kIntegrityToolFlags);
  }
  std::vector<std::uint8_t> Flash() {
    std::vector<std::uint8_t> bytes(kFlashSize);
    flash_->Read(0, bytes.data(), bytes.size());
    return bytes;
  }
  std::vector<Seen> Commands(std::uint16_t opcode = 0) {
    std::vector<Seen> out;
    for (const sim::NorlSeenCommand& c : model_->commands_seen()) {
      const auto& d = c.command;
      Seen s{static_cast<std::uint16_t>(d[2] | (d[3] << 8)), d[16] | (d[17] << 8) | (static_cast<std::uint32_t>(d[18]) << 16),
             d[19], static_cast<std::uint16_t>(d[20] | (d[21] << 8)), static_cast<std::uint16_t>(d[22] | (d[23] << 8))};
      if (opcode == 0 || s.opcode == opcode) out.push_back(s);
    }
    return out;
  }
  // A page command that came after an activation (none: false).
  bool PageAfterActivation() {
    bool activated = false;
    for (const Seen& c : Commands()) {
      if (c.opcode == kOpActivate) activated = true;
      if (c.opcode == kOpUpdate && activated) return true;
    }
    return false;
  }
  std::vector<std::uint8_t> Module(OXA_FLASH_MODULE_ID id) {
    std::uint32_t size = 0;
    EXPECT_EQ(OxaGetFlashModuleSize(handle_, id, &size), OXA_SUCCESS);
    std::vector<std::uint8_t> bytes(size);
    EXPECT_EQ(OxaReadFlashModule(handle_, id, 0, bytes.data(), size), OXA_SUCCESS);
    return bytes;
  }
  // The active copy of a module as an image holds it.
  static std::vector<std::uint8_t> ImageModule(const std::vector<std::uint8_t>& image, std::uint16_t pointer_word) {
    const std::uint16_t pointer = static_cast<std::uint16_t>(image[2 * pointer_word] | (image[2 * pointer_word + 1] << 8));
    const std::uint32_t size = 4096u * static_cast<std::uint16_t>(image[2 * pointer_word + 2] | (image[2 * pointer_word + 3] << 8));
    const std::uint32_t start = (pointer & 0x8000) ? (pointer & 0x7FFFu) * 4096u : pointer * 2u;
    const std::uint16_t bank_bit = pointer_word == 0x42 ? 0x20 : pointer_word == 0x44 ? 0x08 : 0x10;
    const std::uint32_t copy = (image[0] & bank_bit) ? size : 0;
    return {image.begin() + start + copy, image.begin() + start + copy + size};
  }
  // After a restart: one valid bank, its checksum holds, the image's modules run.
  void ExpectRunning(const std::vector<std::uint8_t>& image) {
    const std::vector<std::uint8_t> flash = Flash();
    EXPECT_NE(BankValid(flash, 0), BankValid(flash, kBankB));
    EXPECT_EQ(OxaVerifyEepromChecksum(handle_), OXA_SUCCESS);
    EXPECT_EQ(Module(kNvm), ImageModule(image, 0x42));
    EXPECT_EQ(Module(kOrom), ImageModule(image, 0x44));
    EXPECT_EQ(Module(kNetlist), ImageModule(image, 0x46));
  }
  OXA_STATUS Update(const std::vector<std::uint8_t>& image, std::uint32_t flags = 0) {
    std::vector<std::uint8_t> copy = image;
    return OxaWriteSharedFlashImageEx(handle_, copy.data(), static_cast<std::uint32_t>(copy.size()), flags, nullptr);
  }

  sim::NorlModelConfig config_;
};

// ---- module writes ----

// Flags 0x2080: update mode 2 in every page command, the last page marked,
// then activation byte 0x12 (Option ROM, mode 2); the new copy runs after a restart.
TEST_F(NorlModelWrite, AnOptionRomWriteWithMode2IsActivatedAndRunsAfterARestart) {
  Start();
  std::vector<std::uint8_t> data = ImageModule(NewerImage(), 0x44);
  ASSERT_NE(data, Module(kOrom));
  ASSERT_EQ(OxaUpdateFlashModuleEx(handle_, kOrom, data.data(), static_cast<std::uint32_t>(data.size()), 0x2080),
            OXA_SUCCESS)
      << Log();
  const std::vector<Seen> pages = Commands(kOpUpdate);
  ASSERT_EQ(pages.size(), data.size() / 4096);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    EXPECT_EQ(pages[i].offset, 4096u * i);
    EXPECT_EQ(pages[i].flags & 0x06, 0x02) << i;
    EXPECT_EQ(pages[i].flags & 0x01, i + 1 == pages.size() ? 1 : 0) << i;
  }
  const std::vector<Seen> activations = Commands(kOpActivate);
  ASSERT_EQ(activations.size(), 1u);
  EXPECT_EQ(activations[0].flags, 0x12);
  EXPECT_FALSE(PageAfterActivation());
  std::uint32_t pending = 0;
  ASSERT_EQ(OxaIsPendingUpdate(handle_, &pending), OXA_SUCCESS);
  EXPECT_EQ(pending, NORL_PENDING_OROM);
  Power();
  EXPECT_EQ(Module(kOrom), data);
  EXPECT_EQ(Module(kNvm), ImageModule(FactoryImage(), 0x42));
  pending = 0;
  ASSERT_EQ(OxaIsPendingUpdate(handle_, &pending), OXA_SUCCESS);
  EXPECT_EQ(pending, 0u);
}

// 4097 bytes go as a whole page and a last page of one byte; activation
// 0x8000 sends nothing.
TEST_F(NorlModelWrite, OnePastAPageGoesAsAPageAndAOneByteLastPage) {
  Start();
  std::vector<std::uint8_t> data(4097);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13 + 5);
  ASSERT_EQ(OxaUpdateFlashModuleEx(handle_, kOrom, data.data(), 4097, 0x2080 | NORL_UPDATE_SKIP_ACTIVATION),
            OXA_SUCCESS)
      << Log();
  EXPECT_EQ(Commands(kOpErase).size(), 1u);
  const std::vector<Seen> pages = Commands(kOpUpdate);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].offset, 0u);
  EXPECT_EQ(pages[0].length, 4096);
  EXPECT_EQ(pages[0].flags & 0x01, 0);
  EXPECT_EQ(pages[1].offset, 4096u);
  EXPECT_EQ(pages[1].length, 1);
  EXPECT_EQ(pages[1].flags & 0x01, 1);
  EXPECT_TRUE(Commands(kOpActivate).empty());
  // Activated by hand, the copy runs after a restart: both pages landed.
  ASSERT_EQ(OxaWriteActivate(handle_, NORL_UPDATE_ACTIVATE_OROM | NORL_UPDATE_MODE_2), OXA_SUCCESS) << Log();
  Power();
  const std::vector<std::uint8_t> running = Module(kOrom);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), running.begin()));
  EXPECT_TRUE(std::all_of(running.begin() + 4097, running.end(), [](std::uint8_t b) { return b == 0xFF; }));
}

// A partial update rewrites the whole inactive copy: the running copy's
// bytes with the new ones in place. Module 0 and a span past the module's
// end are refused with the module's code before any command.
TEST_F(NorlModelWrite, APartialUpdateRewritesTheWholeInactiveCopy) {
  Start();
  std::vector<std::uint8_t> expected = Module(kOrom);
  std::uint8_t data[16];
  for (std::uint8_t i = 0; i < 16; ++i) data[i] = static_cast<std::uint8_t>(0xA0 + i);
  std::copy(data, data + 16, expected.begin() + 0x1000);
  ASSERT_EQ(_OxaNorlUpdateFlashModuleEx(handle_, kOrom, 0x1000, data, 16, 0x2080), OXA_SUCCESS) << Log();
  EXPECT_EQ(Commands(kOpErase).size(), 1u);
  EXPECT_EQ(Commands(kOpUpdate).size(), expected.size() / 4096);
  Power();
  EXPECT_EQ(Module(kOrom), expected);
  std::uint32_t nvm_size = 0;
  ASSERT_EQ(OxaGetFlashModuleSize(handle_, kNvm, &nvm_size), OXA_SUCCESS);
  EXPECT_EQ(_OxaNorlUpdateFlashModuleEx(handle_, OXA_FLASH_MODULE_ID(0), 0, data, 16, 0x2080), 0xC86A2F00u);
  EXPECT_EQ(_OxaNorlUpdateFlashModuleEx(handle_, kNvm, nvm_size - 8, data, 16, 0x2080), 0xC86A2F0Eu);
  EXPECT_TRUE(Commands(kOpErase).empty());
  EXPECT_TRUE(Commands(kOpUpdate).empty());
}

struct WriteFault {
  const char* name;
  sim::NorlNvmBehaviour behaviour;
  OXA_STATUS status;  // OXA_SUCCESS: the write goes through
  bool pages_sent;    // any page command reached the controller
  bool activation_sent;
};

void PrintTo(const WriteFault& c, std::ostream* os) { *os << c.name; }

sim::NorlNvmBehaviour With(void (*set)(sim::NorlNvmBehaviour&)) {
  sim::NorlNvmBehaviour b;
  set(b);
  return b;
}

sim::NorlEventFault EventFault(sim::NorlEventFault::Kind kind, std::uint16_t opcode, std::uint32_t nth) {
  sim::NorlEventFault f;
  f.kind = kind;
  f.opcode = opcode;
  f.nth = nth;
  f.return_code = 5;
  return f;
}

class NorlModelWriteFaults : public NorlModelWrite, public ::testing::WithParamInterface<WriteFault> {};

// A module write that meets a failure reports it (never 0), activates
// nothing after it, and leaves the old copy running.
TEST_P(NorlModelWriteFaults, AFailedStepFailsTheCallAndActivatesNothing) {
  const WriteFault& c = GetParam();
  const auto fault = c.behaviour;
  config_.firmware.nvm.fail_updates = fault.fail_updates;
  config_.firmware.nvm.fail_erases = fault.fail_erases;
  config_.firmware.nvm.fail_activates = fault.fail_activates;
  config_.firmware.nvm.event_faults = fault.event_faults;
  config_.firmware.nvm.unrelated_events = fault.unrelated_events;
  Start();
  std::vector<std::uint8_t> data = ImageModule(NewerImage(), 0x44);
  const OXA_STATUS status =
      OxaUpdateFlashModuleEx(handle_, kOrom, data.data(), static_cast<std::uint32_t>(data.size()), 0x2080);
  EXPECT_EQ(status, c.status) << Log();
  EXPECT_EQ(!Commands(kOpUpdate).empty(), c.pages_sent);
  if (c.status == OXA_SUCCESS) {
    EXPECT_EQ(Commands(kOpActivate).size(), 1u);
    Power();
    EXPECT_EQ(Module(kOrom), data);
    return;
  }
  // Only a failed activation itself reaches the controller, after the last page.
  EXPECT_EQ(Commands(kOpActivate).size(), c.activation_sent ? 1u : 0u);
  EXPECT_FALSE(PageAfterActivation());
  EXPECT_EQ(_OxaNorlFamily(handle_)->tools_queue_references, 0);
  Power();
  ExpectRunning(FactoryImage());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, NorlModelWriteFaults,
    ::testing::Values(
        // Three refused page commands are retried; the fourth ends the write.
        WriteFault{"ThreePagesRefused", With([](sim::NorlNvmBehaviour& b) { b.fail_updates = {1, 2, 3}; }), OXA_SUCCESS, true, true},
        WriteFault{"FourPagesRefused", With([](sim::NorlNvmBehaviour& b) { b.fail_updates = {1, 2, 3, 4}; }), 0xC86A2F07, true, false},
        WriteFault{"PageEventFails",
                   With([](sim::NorlNvmBehaviour& b) { b.event_faults = {EventFault(sim::NorlEventFault::Kind::kReturnCode, 0x0703, 2)}; }),
                   0xC86A2F07, true, false},
        WriteFault{"EraseRefused", With([](sim::NorlNvmBehaviour& b) { b.fail_erases = {1}; }), 0xC86A2F07, false, false},
        WriteFault{"EraseEventFails",
                   With([](sim::NorlNvmBehaviour& b) { b.event_faults = {EventFault(sim::NorlEventFault::Kind::kReturnCode, 0x0702, 1)}; }),
                   0xC86A2F07, false, false},
        WriteFault{"ActivationRefused", With([](sim::NorlNvmBehaviour& b) { b.fail_activates = {1}; }), 0xC86A2F07, true, true},
        WriteFault{"ActivationEventFails",
                   With([](sim::NorlNvmBehaviour& b) { b.event_faults = {EventFault(sim::NorlEventFault::Kind::kReturnCode, 0x0707, 1)}; }),
                   0xC86A2F07, true, true},
        WriteFault{"PageEventMissing",
                   With([](sim::NorlNvmBehaviour& b) { b.event_faults = {EventFault(sim::NorlEventFault::Kind::kMissing, 0x0703, 1)}; }),
                   0xC86A2F07, true, false},
        // Events of no interest ahead of each completion are passed over.
        WriteFault{"UnrelatedEventsFirst", With([](sim::NorlNvmBehaviour& b) { b.unrelated_events = 3; }), OXA_SUCCESS, true, true}),
    [](const ::testing::TestParamInfo<WriteFault>& info) { return std::string(info.param.name); });

// ---- whole-image updates ----

// The newer signed image is written, activated and started by an EMP
// reset; the call asks for a reboot, and after a restart the newer modules
// run from one valid bank whose checksum holds.
TEST_F(NorlModelWrite, TheNewerImageAsksForARebootAndRunsAfterARestart) {
  Start();
  ASSERT_EQ(Update(NewerImage()), NORL_OXA_REBOOT_NEEDED) << Log();
  const std::vector<Seen> activations = Commands(kOpActivate);
  ASSERT_EQ(activations.size(), 1u);
  EXPECT_EQ(activations[0].flags & 0x38, 0x38);
  EXPECT_FALSE(PageAfterActivation());
  EXPECT_EQ(Commands(kOpEmpReset).size(), 1u);
  Power();
  ExpectRunning(NewerImage());
}

// Recovery type 5 with no reboot asked for: every module is written, none
// activated, and the call succeeds; the old image runs on.
TEST_F(NorlModelWrite, RecoveryTypeFiveWritesWithoutActivating) {
  config_.recovery_bits = 0x4;
  config_.firmware.nvm.reboot_required = false;
  Start();
  ASSERT_EQ(Update(NewerImage()), OXA_SUCCESS) << Log();
  for (std::uint16_t pointer_word : {0x42, 0x44, 0x46}) {
    const std::vector<Seen> pages = Commands(kOpUpdate);
    EXPECT_TRUE(std::any_of(pages.begin(), pages.end(), [&](const Seen& p) { return p.module == pointer_word; }))
        << pointer_word;
  }
  EXPECT_TRUE(Commands(kOpActivate).empty());
  EXPECT_TRUE(Commands(kOpEmpReset).empty());
  Power();
  ExpectRunning(FactoryImage());
}

// A module that fails ends the update: the modules after it are not
// written, nothing is activated or reset, and the old image runs on.
TEST_F(NorlModelWrite, AFailedModuleEndsTheUpdateBeforeAnyActivation) {
  config_.firmware.nvm.event_faults = {EventFault(sim::NorlEventFault::Kind::kReturnCode, 0x0702, 2)};
  Start();
  EXPECT_EQ(Update(NewerImage()), 0xC86A2F0Du) << Log();  // the netlist, second in line
  for (const Seen& page : Commands(kOpUpdate)) EXPECT_EQ(page.module, 0x44);
  EXPECT_TRUE(Commands(kOpActivate).empty());
  EXPECT_TRUE(Commands(kOpEmpReset).empty());
  Power();
  ExpectRunning(FactoryImage());
}

struct PowerLoss {
  const char* name;
  std::uint8_t revision;  // 0: the tools queue's ring, 1: the command window
  sim::NorlPowerStep step;
  std::uint32_t at;
};

class NorlModelPowerLoss : public NorlModelWrite, public ::testing::WithParamInterface<PowerLoss> {};

// The power goes at one step: the call fails, no activation follows a failed
// write, and the controller started again runs the old image from one valid
// bank with a good checksum.
TEST_P(NorlModelPowerLoss, TheCallFailsAndTheOldImageRunsAfterARestart) {
  const PowerLoss& c = GetParam();
  config_.revision = c.revision;
  config_.firmware.nvm.power_loss_step = c.step;
  config_.firmware.nvm.power_loss_at = c.at;
  Start();
  const OXA_STATUS status = Update(NewerImage());
  EXPECT_NE(status, OXA_SUCCESS);
  EXPECT_NE(status, NORL_OXA_REBOOT_NEEDED);
  EXPECT_FALSE(model_->powered());
  if (c.step != sim::NorlPowerStep::kActivation) {
    EXPECT_TRUE(Commands(kOpActivate).empty());
  }
  EXPECT_TRUE(Commands(kOpEmpReset).empty());
  Close();
  config_.firmware.nvm.power_loss_at = 0;
  Power();
  ExpectRunning(FactoryImage());
  // The adapter takes the update once the power stays on.
  ASSERT_EQ(Update(NewerImage()), NORL_OXA_REBOOT_NEEDED) << Log();
  Power();
  ExpectRunning(NewerImage());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, NorlModelPowerLoss,
    ::testing::Values(PowerLoss{"WindowPage", 1, sim::NorlPowerStep::kPage, 5},
                      PowerLoss{"WindowSector", 1, sim::NorlPowerStep::kSector, 7},
                      PowerLoss{"WindowActivation", 1, sim::NorlPowerStep::kActivation, 20},
                      PowerLoss{"RingLastActivationStep", 0, sim::NorlPowerStep::kActivation, 33}),
    [](const ::testing::TestParamInfo<PowerLoss>& info) { return std::string(info.param.name); });

// ---- Shadow RAM ----

// A read-only word refuses a word write with its own code and is left alone
// by an image write, which writes every other changed word and commits; the
// image's own addresses give way to the device's unless it asks to keep them.
TEST_F(NorlModelWrite, AReadOnlyWordIsRefusedAndSkippedInAnImageWrite) {
  config_.read_only_words = {{0x30, 0x30}};
  Start();
  std::uint16_t before = 0;
  ASSERT_EQ(OxaReadEeprom16(handle_, 0x30, &before), OXA_SUCCESS);
  EXPECT_EQ(OxaWriteEeprom16(handle_, 0x30, static_cast<std::uint16_t>(before ^ 0xFFFF)), NORL_OXA_RO_WORD);
  constexpr std::uint32_t kWords = 2048;
  std::vector<std::uint16_t> current(kWords);
  ASSERT_EQ(OxaReadEepromBuffer16(handle_, 0, kWords, current.data()), OXA_SUCCESS);
  // The first LAN address of the preserved fields.
  const std::uint16_t pfa = current[0x40];
  std::uint32_t mac = 0;
  for (std::uint32_t at = pfa + 1u; at + 1 < std::uint32_t{pfa} + current[pfa] && at + 1 < kWords;) {
    if (current[at] == 0x10F) {
      mac = at + 2;
      break;
    }
    at += 2u + current[at + 1];
  }
  ASSERT_NE(mac, 0u);
  std::vector<std::uint16_t> image = current;
  image[0x30] = static_cast<std::uint16_t>(before ^ 0xFFFF);
  image[0x300] = static_cast<std::uint16_t>(current[0x300] ^ 0x5A5A);
  image[mac] = static_cast<std::uint16_t>(current[mac] ^ 0x0100);
  ASSERT_EQ(OxaWriteEepromImage(handle_, image.data(), kWords, FALSE, current.data()), OXA_SUCCESS) << Log();
  Power();
  std::uint16_t word = 0;
  ASSERT_EQ(OxaReadEeprom16(handle_, 0x30, &word), OXA_SUCCESS);
  EXPECT_EQ(word, before);
  ASSERT_EQ(OxaReadEeprom16(handle_, 0x300, &word), OXA_SUCCESS);
  EXPECT_EQ(word, image[0x300]);
  ASSERT_EQ(OxaReadEeprom16(handle_, mac, &word), OXA_SUCCESS);
  EXPECT_EQ(word, current[mac]);
  EXPECT_EQ(OxaVerifyEepromChecksum(handle_), OXA_SUCCESS);
  const std::vector<std::uint8_t> flash = Flash();
  EXPECT_NE(BankValid(flash, 0), BankValid(flash, kBankB));
}

// A Shadow RAM image whose block write fails is neither given a new
// checksum nor committed: the flash keeps the old contents.
TEST_F(NorlModelWrite, AFailedImageWriteIsNotCommitted) {
  config_.firmware.nvm.event_faults = {EventFault(sim::NorlEventFault::Kind::kReturnCode, 0x0703, 1)};
  Start();
  constexpr std::uint32_t kWords = 2048;
  std::vector<std::uint16_t> image(kWords);
  ASSERT_EQ(OxaReadEepromBuffer16(handle_, 0, kWords, image.data()), OXA_SUCCESS);
  const std::uint16_t old = image[0x300];
  image[0x300] = static_cast<std::uint16_t>(old ^ 0x5A5A);
  EXPECT_NE(OxaWriteEepromImage(handle_, image.data(), kWords, TRUE, nullptr), OXA_SUCCESS);
  EXPECT_TRUE(Commands(kOpActivate).empty());
  Power();
  std::uint16_t word = 0;
  ASSERT_EQ(OxaReadEeprom16(handle_, 0x300, &word), OXA_SUCCESS);
  EXPECT_EQ(word, old);
  EXPECT_EQ(OxaVerifyEepromChecksum(handle_), OXA_SUCCESS);
  EXPECT_EQ(Flash(), FactoryImage());
}

}  // namespace
}  // namespace norl_test
