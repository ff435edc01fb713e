#include "sdk/oxa/adapters/module7/tests/norl_module_rig.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "sdk/oxa/adapters/module7/norl_device_ids.h"
#include "sdk/oxa/adapters/module7/tests/norl_le_bytes.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_fake.h"
#include "sdk/oxa/src/deviceinit_i.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sim/current_machine.h"
#include "sim/device_model.h"
#include "sim/machine.h"

namespace norl_test {

namespace {

// Everything but the register access lines and the hardware code's own text.
constexpr std::uint32_t kDefaultLogMask = ~(0x2u | 0x4u | 0x40u);


}  // namespace

std::vector<std::uint8_t> Capability(std::uint16_t id, std::uint32_t number) {
  std::vector<std::uint8_t> record(32, 0);
  Put16(record, 0, id);
  Put16(record, 4, static_cast<std::uint16_t>(number));
  Put16(record, 6, static_cast<std::uint16_t>(number >> 16));
  return record;
}

std::vector<std::uint8_t> SwitchElement(std::uint16_t type, std::uint16_t number, std::uint16_t swid,
                                        std::uint16_t pf_vf) {
  std::vector<std::uint8_t> element(6, 0);
  Put16(element, 0, static_cast<std::uint16_t>((type << 14) | (number & 0x3FF)));
  Put16(element, 2, swid);
  Put16(element, 4, pf_vf);
  return element;
}

void PrepareModuleDevice(Device& device, ModuleFirmware& firmware) {
  device.SetRegister(0xB6100, 0x1 | (6u << 5) | (1u << 25));  // present, 64 KB, ready
  device.SetRegister(0xB6108, 0x40);                            // not blank
  device.SetRegister(0xB6008, 0x7FF);                           // every unit up, loads done
  device.SetRegister(0x82044, 0x1);                             // window enabled
  const std::uint8_t fw[4] = {0, 1, 30, 0};
  const std::uint8_t api[4] = {0, 1, 5, 0};
  device.SetVersions(0x5678, fw, api);
  device.SetCapabilities(0x000B, Capability(114, 0));
  device.SetCapabilities(0x000A, Capability(114, 0));
  std::vector<std::uint8_t> elements = SwitchElement(0, 0);
  const std::vector<std::uint8_t> vsi = SwitchElement(2, 8);
  elements.insert(elements.end(), vsi.begin(), vsi.end());
  firmware.SetSwitchElements(elements);
}

NorlModuleTest::NorlModuleTest() = default;
NorlModuleTest::~NorlModuleTest() = default;

void NorlModuleTest::SetUp() {
  sim::Machine* machine = sim::PeekCurrentMachine();
  ASSERT_NE(machine, nullptr) << "no test machine";
  for (auto& function : machine->functions) {
    if (function->name == "norl0") function_ = function.get();
  }
  ASSERT_NE(function_, nullptr) << "the test machine has no 100G function";
  saved_model_ = function_->model;
  saved_config_ = function_->config;
  fake_ = std::make_unique<ModuleFakeDevice>(false);
  function_->model = fake_->BarModel();
  device_ = fake_.get();
  firmware_ = fake_.get();
  location_ = OXA_DEVICE_LOCATION{};
  location_.LocationWord = function_->LocationWord();
  SetIds(NORL_DEV_ID_SKERROW_QSFP, 0, OXA_MAKER_VENDOR_ID);
  PrepareModuleDevice(dev(), fw());

  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(test->test_suite_name()) + "_" + test->name() + "_" +
                     std::to_string(::getpid()) + ".log";
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  log_path_ = std::filesystem::path(::testing::TempDir()) / name;
  _OxaResetDebugState();
  // The log is read only through Log(), which closes it first.
  _OxaSetDebugLogLineFlush(FALSE);
  std::filesystem::remove(log_path_);
  log_mask_ = kDefaultLogMask;
  ASSERT_EQ(OxaOpenDebugLogFile(log_path_.string().c_str()), OXA_SUCCESS);
  OxaSetDebugPrintMask(log_mask_);
}

void NorlModuleTest::TearDown() {
  Close();
  if (fake_ != nullptr) {
    fake_->ClearKnobs();
    EXPECT_TRUE(fake_->StrayAccesses().empty()) << fake_->StrayAccesses().front();
  }
  if (function_ != nullptr) {
    function_->model = saved_model_;
    function_->config = saved_config_;
  }
  fake_.reset();
  _OxaResetDebugState();
  std::filesystem::remove(log_path_);
}

void NorlModuleTest::SetIds(std::uint16_t device_id, std::uint8_t revision, std::uint16_t vendor_id) {
  function_->config.Set16(0x00, vendor_id);
  function_->config.Set16(0x02, device_id);
  function_->config.Set8(0x08, revision);
}

// The device information as the adapter list hands it over: the ids the
// function's configuration space holds now, and its memory BARs.
OXA_DEVICE_INFO DeviceInfoOf(sim::PciFunction& function, const OXA_DEVICE_LOCATION& location) {
  OXA_DEVICE_INFO info{};
  info.Marker = OXA_DEVICE_INFO_MARKER;
  info.VendorId = static_cast<std::uint16_t>(function.config.Read(0x00, 2));
  info.DeviceId = static_cast<std::uint16_t>(function.config.Read(0x02, 2));
  info.Revision = static_cast<std::uint8_t>(function.config.Read(0x08, 1));
  info.SubsystemVendorId = static_cast<std::uint16_t>(function.config.Read(0x2C, 2));
  info.SubsystemId = static_cast<std::uint16_t>(function.config.Read(0x2E, 2));
  info.Class = 0x02;
  for (const sim::BarWindow& window : function.Windows()) {
    if (window.kind != sim::BarDescription::Kind::kMemory32 && window.kind != sim::BarDescription::Kind::kMemory64) {
      continue;
    }
    if (info.ResourceCount < OXA_DEVICE_RESOURCE_COUNT) {
      info.Resources[info.ResourceCount++] = {OXA_RESOURCE_MEMORY, window.base};
    }
  }
  info.Location = location;
  return info;
}

OXA_STATUS NorlModuleTest::Open(std::uint32_t init_flags) {
  Close();
  OXA_DEVICE_INFO info = DeviceInfoOf(*function_, location_);
  const OXA_STATUS status = OxaInitializeAdapter(&location_, &info, &handle_, init_flags);
  fake_->SetHandle(handle_);
  return status;
}

void NorlModuleTest::Close() {
  if (handle_ == nullptr) return;
  (void)OxaReleaseAdapter(handle_);
  handle_ = nullptr;
  if (fake_ != nullptr) fake_->SetHandle(nullptr);
}

std::string ReadDebugLog(const std::filesystem::path& path, std::uint32_t mask) {
  OxaCloseDebugLogFile();
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  (void)OxaOpenDebugLogFile(path.string().c_str());
  OxaSetDebugPrintMask(mask);
  return text.str();
}

std::string NorlModuleTest::Log() { return ReadDebugLog(log_path_, log_mask_); }

void NorlModuleTest::ClearLog() {
  OxaCloseDebugLogFile();
  std::filesystem::remove(log_path_);
  ASSERT_EQ(OxaOpenDebugLogFile(log_path_.string().c_str()), OXA_SUCCESS);
  OxaSetDebugPrintMask(log_mask_);
}

void NorlModuleTest::SetLogMask(std::uint32_t mask) {
  log_mask_ = mask;
  OxaSetDebugPrintMask(mask);
}

std::vector<SeenCommand> NorlModuleTest::CommandsOf(std::uint16_t opcode) {
  std::vector<SeenCommand> seen;
  for (const SeenCommand& command : dev().Commands()) {
    if (command.desc.opcode == opcode) seen.push_back(command);
  }
  return seen;
}

}  // namespace norl_test
