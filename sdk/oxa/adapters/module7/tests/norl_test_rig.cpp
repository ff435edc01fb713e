/*
 * Holds one simulated machine for the whole test program in a global gtest environment and sets up
 * each test's fixture on top of it. A fixture asks for a fake or a model device, ties it to the
 * hardware record, installs module hooks that count into the running test's double, and opens a
 * log file of its own. Asking for the model reloads the machine, which needs the driver handle
 * closed before and opened after. Teardown shuts the queues down first, because its leak and
 * balance checks count what that gives back.
 */
#include "sdk/oxa/adapters/module7/tests/norl_test_rig.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "host/files.h"
#include "sdk/oxa/adapters/module7/norl_controlq.h"
#include "sdk/oxa/adapters/module7/norl_device_ids.h"
#include "sdk/oxa/adapters/module7/norl_osdep.h"
#include "sdk/oxa/adapters/module7/tests/norl_fake_device.h"
#include "sdk/oxa/adapters/module7/tests/norl_model_device.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sim/devices/norl_model.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/temp_machine.h"

namespace norl_test {

namespace {

// The double of the running test. The hooks get no context argument, so they find it here, and
// they dereference it unchecked: it is set before the hooks are installed and cleared after they
// are removed.
ModuleDouble* g_module = nullptr;

// Counts every attempt but a reference only on success. With a failing acquire_result, one call
// leaves acquire_calls at 1 and acquired at 0, so the balance check in TearDown expects no release
// for it.
OXA_STATUS Acquire(OXA_ADAPTER_HANDLE) {
  ++g_module->acquire_calls;
  if (g_module->acquire_result != OXA_SUCCESS) return g_module->acquire_result;
  ++g_module->acquired;
  return OXA_SUCCESS;
}

// Counts the reference as given back even when told to return an error, so a failing release does
// not upset the balance in TearDown.
OXA_STATUS Release(OXA_ADAPTER_HANDLE) {
  ++g_module->released;
  return g_module->release_result;
}

void SetRequiredReset(OXA_ADAPTER_HANDLE, std::uint32_t kind) { g_module->required_reset = kind; }

BOOLEAN IsBaseDriverMode(OXA_ADAPTER_HANDLE) { return g_module->base_driver_mode; }

// One simulated machine per test program, with two 100G functions: "norl0"
// for the hardware-code tests and "norl1" for the module tests (a 64 KB
// Shadow RAM). Its kernel-driver stand-in keeps the virtual clock that the OS
// layer's delays advance, and a test on the model loads it afresh. The NVM
// images are built by the models on the first load and kept as factory
// files; each fresh load starts from a new link to them, which the machine
// copies on its first write, so what one test writes never reaches the next.
class MachineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    description_ = sim::DefaultDescription();
    description_["host"]["services"] = nlohmann::json::array({{{"name", "oxa"}, {"running", true}}});
    description_["pci"]["functions"] = nlohmann::json::array({
        Function("norl0", kModelBus, kModelBar0, kModelMsixBar, 1,
                 // 4096 Shadow RAM words, the size the tests' hardware record starts with.
                 3),
        Function("norl1", kModuleBus, kModuleBar0, kModuleMsixBar, identity_.revision, 6),
    });
    machine_ = std::make_unique<sim::TempMachine>(description_);
    // The copies are taken before any test can write to the images; Fresh() depends on them being
    // unmodified.
    for (const char* name : kImages) {
      const std::filesystem::path image = machine_->directory() / (std::string(name) + ".nvm");
      std::error_code error;
      std::filesystem::copy_file(image, Factory(image), error);
      if (error) ADD_FAILURE() << image << ": " << error.message();
    }
    OpenDriver();
  }
  // The driver handle was opened on this machine, so it is closed before the machine goes away.
  void TearDown() override {
    CloseDriver();
    machine_.reset();
  }

  // The machine loaded again: new models from the saved NVM images.
  sim::Machine& Fresh() {
    CloseDriver();
    for (const char* name : kImages) {
      const std::filesystem::path image = machine_->directory() / (std::string(name) + ".nvm");
      std::error_code error;
      // A hard link cannot be created over an existing name, so the old image goes first. This
      // drops only the name; the factory file keeps its data. An error here is overwritten by the
      // link call, whose result is the one that counts.
      std::filesystem::remove(image, error);
      std::filesystem::create_hard_link(Factory(image), image, error);
      if (error) ADD_FAILURE() << image << ": " << error.message();
    }
    sim::Machine& machine = machine_->Reload();
    machine.save_nvm = false;
    OpenDriver();
    return machine;
  }

  // The same with the module function of the given identity.
  sim::Machine& FreshModule(const ModuleIdentity& identity) {
    // The description is rewritten only when the identity differs from the last one written;
    // otherwise a plain reload is enough.
    if (identity.device_id != identity_.device_id || identity.revision != identity_.revision) {
      // Index 1 is "norl1", the second entry of the array built in SetUp; reordering that array
      // would change the wrong function.
      nlohmann::json& function = description_["pci"]["functions"][1];
      function["device_id"] = identity.device_id;
      function["revision"] = identity.revision;
      // The device id stands in the description twice, for the PCI function and for its model, and
      // both must change together.
      function["model"]["device_id"] = identity.device_id;
      std::string error;
      if (!sim::WriteDescription(machine_->directory(), description_, &error)) {
        ADD_FAILURE() << error;
      }
      identity_ = identity;
    }
    return Fresh();
  }

 private:
  // These must match the names passed to Function(), which derives each NVM file name from them.
  static constexpr const char* kImages[] = {"norl0", "norl1"};
  // Turns norl0.nvm into norl0.factory in the same directory, which also keeps both on one file
  // system, as hard links require.
  static std::filesystem::path Factory(const std::filesystem::path& image) {
    return std::filesystem::path(image).replace_extension(".factory");
  }
  static nlohmann::json Function(const char* name, std::uint8_t bus, std::uint64_t bar0, std::uint64_t msix,
                                 std::uint8_t revision, std::uint8_t shadow_ram_size_code) {
    return {
        {"name", name},
        {"bus", bus},
        {"device", 0},
        {"function", 0},
        {"vendor_id", OXA_MAKER_VENDOR_ID},
        {"device_id", NORL_DEV_ID_SKERROW_QSFP},
        {"class_code", 0x020000},
        {"revision", revision},
        {"bars", nlohmann::json::array({{{"index", 0}, {"kind", "memory64"}, {"base", bar0},
                                         {"size", sim::kNorlBar0Size}},
                                        {{"index", sim::kNorlMsixBar}, {"kind", "memory64"},
                                         {"base", msix}, {"size", sim::kNorlMsixBarSize}}})},
        {"nvm", {{"file", std::string(name) + ".nvm"}, {"size", 8u << 20}}},
        {"model",
         {{"kind", "norl"}, {"device_id", NORL_DEV_ID_SKERROW_QSFP}, {"shadow_ram_size_code", shadow_ram_size_code}}},
    };
  }
  // The open is not checked here: NorlTest::SetUp asserts that the driver handle is valid.
  void OpenDriver() {
    driver_ = host::CreateFile("\\\\.\\OXA", 0, host::kFileShareRead, host::kOpenExisting, 0);
    _OxaSetDriverHandle(driver_);
    OxaEnableUserMapping();
  }
  // Undoes OpenDriver in reverse, so the library has already let go of the handle when it is
  // closed.
  void CloseDriver() {
    OxaDisableUserMapping();
    _OxaSetDriverHandle(host::kInvalidHandle);
    (void)host::CloseHandle(driver_);
    driver_ = nullptr;
  }

  nlohmann::json description_;
  // The identity the description currently states. It starts as what SetUp writes and follows each
  // change in FreshModule.
  ModuleIdentity identity_{NORL_DEV_ID_SKERROW_QSFP, 0};
  std::unique_ptr<sim::TempMachine> machine_;
  void* driver_ = nullptr;
};

// Registered during static initialisation, since gtest needs its environments before the tests
// run. gtest owns and deletes the object; this pointer only borrows it.
MachineEnvironment* const g_environment = static_cast<MachineEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new MachineEnvironment));

}  // namespace

// Only the model reloads the machine. A fake device leaves it as it is, so virtual time runs on
// from the previous test.
std::unique_ptr<Device> MakeDevice(DeviceKind kind) {
  if (kind == DeviceKind::kModel) return std::make_unique<ModelDevice>(g_environment->Fresh());
  return std::make_unique<FakeDevice>();
}

sim::Machine& FreshModuleMachine(const ModuleIdentity& identity) { return g_environment->FreshModule(identity); }

DeviceKind CurrentDeviceKind() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (test == nullptr) return DeviceKind::kFake;
  // NORL_TEST's test Model, or an instantiation NORL_INSTANTIATE named Model<prefix>.
  const std::string suite = test->test_suite_name();
  // "ModelSizes/QueueTest" counts as an instantiation for the model, "Sizes/QueueTest" does not,
  // and a plain suite "ModelQueueTest" has no slash and stays on the fake.
  const bool instantiation = suite.rfind("Model", 0) == 0 && suite.find('/') != std::string::npos;
  if (std::string(test->name()) == "Model" || instantiation) return DeviceKind::kModel;
  return DeviceKind::kFake;
}

void NorlTest::SetUp() {
  kind_ = CurrentDeviceKind();
  device_ = MakeDevice(kind_);
  // Checked after MakeDevice, which may have closed and reopened the driver.
  ASSERT_TRUE(_OxaIsDriverHandleValid()) << "no virtual clock";
  hw_ = NORL_HW{};
  hw_.back = device_->handle();
  // The adapter record and the hardware record now point at each other, so code can start from
  // either one.
  OxaGetAdapterStructure(hw_.back)->FamilyRecord = &hw_;
  hw_.vendor_id = OXA_MAKER_VENDOR_ID;
  hw_.device_id = NORL_DEV_ID_SKERROW_QSFP;
  hw_.mac_type = 3;
  hw_.sr_size = 4096;
  for (NORL_CTL_Q_INFO* cq : {&hw_.adminq, &hw_.sbq, &hw_.mailboxq, &hw_.ctlq_type6,
                              &hw_.ctlq_type7, &hw_.ctlq_type8, &hw_.ctlq_type9}) {
    cq->num_rq_entries = 32;
    cq->num_sq_entries = 32;
    cq->rq_buf_size = 4096;
    cq->sq_buf_size = 4096;
  }
  g_module = &module_;
  NORL_MODULE_HOOKS hooks = {};
  hooks.acquire_tools_aq = Acquire;
  hooks.release_tools_aq = Release;
  hooks.set_required_reset = SetRequiredReset;
  hooks.is_base_driver_mode = IsBaseDriverMode;
  norl_set_module_hooks(&hooks);

  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(test->test_suite_name()) + "_" + test->name() + "_" +
                     std::to_string(::getpid()) + ".log";
  // Parameterised names contain slashes, which would read as directories: ModelSizes/QueueTest,
  // test Works/3, process 77 gives ModelSizes_QueueTest_Works_3_77.log. The process id keeps
  // parallel runs apart.
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  log_path_ = std::filesystem::path(::testing::TempDir()) / name;
  _OxaResetDebugState();
  std::filesystem::remove(log_path_);
  ASSERT_EQ(OxaOpenDebugLogFile(log_path_.string().c_str()), OXA_SUCCESS);
  OxaSetDebugPrintMask(kCapturedMasks);
}

void NorlTest::TearDown() {
  // A test may leave the reset flag or device knobs set; both are cleared so that they do not
  // affect the shutdown below.
  hw_.reset_ongoing = 0;
  device_->ClearKnobs();
  for (std::uint32_t type = 1; type <= 9; ++type) norl_shutdown_ctrlq(&hw_, type);
  // The message is evaluated only on failure, so front() is not called on an empty list.
  EXPECT_TRUE(device_->StrayAccesses().empty()) << device_->StrayAccesses().front();
  if (auto* model = dynamic_cast<ModelDevice*>(device_.get())) {
    // Every ring and buffer went back to the adapter layer.
    EXPECT_TRUE(model->machine().DmaBlocks().empty()) << model->machine().DmaBlocks().size();
  }
  // Every reference taken on the tools queue was given back.
  EXPECT_EQ(module_.acquired, module_.released);
  norl_set_module_hooks(nullptr);
  g_module = nullptr;
  device_.reset();
  _OxaResetDebugState();
  std::filesystem::remove(log_path_);
}

std::string NorlTest::Log() {
  std::ifstream in(log_path_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A failed ASSERT leaves only this function; the calling test body continues. The same holds for
// OpenAdminQueue.
void NorlTest::ClearLog() {
  OxaCloseDebugLogFile();
  std::filesystem::remove(log_path_);
  ASSERT_EQ(OxaOpenDebugLogFile(log_path_.string().c_str()), OXA_SUCCESS);
  OxaSetDebugPrintMask(kCapturedMasks);
}

void NorlTest::OpenAdminQueue(std::uint16_t entries) {
  hw_.adminq.num_sq_entries = entries;
  hw_.adminq.num_rq_entries = entries;
  ASSERT_EQ(norl_init_ctrlq(&hw_, NORL_CTL_Q_ADMIN), NORL_SUCCESS);
  // Setting up the queue writes registers itself; clearing afterwards leaves the test only its own
  // traffic.
  dev().ClearWrites();
  dev().ClearCommands();
}

// Changes the record alone, not the device. SetUp leaves revision_id at 0, which means rings only.
void NorlTest::UseWindow() {
  hw_.tools_q_mode = 1;
  hw_.revision_id = 1;
}

int Count(const std::string& log, const std::string& text) {
  int count = 0;
  // The search resumes one character after each hit, so overlapping matches count: "aa" occurs
  // twice in "aaa".
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace norl_test
