// The fixture of the 100G module tests: the test machine's 100G function
// ("norl0") with the fake controller behind its BARs, opened through the
// adapter layer's OxaInitializeAdapter and released through OxaReleaseAdapter,
// and the debug log of the test. Each test may change the function's ids and
// revision before it opens the adapter; the function is put back afterwards.
// The tests reach the device through the hardware-code tests' interface and
// the module firmware interface only.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_i.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_firmware.h"
#include "sdk/oxa/adapters/module7/tests/norl_test_device.h"
#include "sdk/oxa/adapters/module7/tests/norl_test_registers.h"
#include "sim/pci.h"

namespace norl_test {

// The device information the adapter list hands over for function at location.
OXA_DEVICE_INFO DeviceInfoOf(sim::PciFunction& function, const OXA_DEVICE_LOCATION& location);

// The debug log written to path so far: the file is closed for the read and
// opened again with the print mask, so that logging goes on.
std::string ReadDebugLog(const std::filesystem::path& path, std::uint32_t mask);

class ModuleFakeDevice;

// Init flags of the tools.
inline constexpr std::uint32_t kIntegrityToolFlags = 0x68002820;  // the layer removes 0x2000
inline constexpr std::uint32_t kPortToolFlags = 0x70001000;

// Register offsets as the tests name them.
inline constexpr std::uint32_t kToolsSendBaseLow = 0x80040;
inline constexpr std::uint32_t kToolsSendBaseHigh = 0x80140;
inline constexpr std::uint32_t kToolsSendLength = 0x80240;
inline constexpr std::uint32_t kToolsReceiveLength = 0x802C0;
inline constexpr std::uint32_t kPfSendBaseLow = 0x80000;
inline constexpr std::uint32_t kWindowOwner = 0x82000;
inline constexpr std::uint32_t kWindowStatus = 0x82004;

// A capability record (32 bytes).
std::vector<std::uint8_t> Capability(std::uint16_t id, std::uint32_t number);
// A switch configuration element (6 bytes): type 0 physical port, 1 virtual
// port, 2 VSI, 3 not valid.
std::vector<std::uint8_t> SwitchElement(std::uint16_t type, std::uint16_t number, std::uint16_t swid = 0,
                                        std::uint16_t pf_vf = 0);

// The firmware state every module test starts from: an adapter ready to
// open, firmware 1.5 API, one port and one VSI, a 64 KB Shadow RAM.
void PrepareModuleDevice(Device& device, ModuleFirmware& firmware);

class NorlModuleTest : public ::testing::Test {
 protected:
  NorlModuleTest();
  ~NorlModuleTest() override;
  void SetUp() override;
  void TearDown() override;

  // The function's identity for the next open.
  void SetIds(std::uint16_t device_id, std::uint8_t revision, std::uint16_t vendor_id);
  OXA_STATUS Open(std::uint32_t init_flags);
  void Close();

  OXA_ADAPTER_HANDLE handle() const { return handle_; }
  OXA_ADAPTER_STRUCTURE* record() const { return OxaGetAdapterStructure(handle_); }
  NORL_FAMILY_RECORD* family() const { return _OxaNorlFamily(handle_); }
  NORL_HW* hw() const { return _OxaNorlHw(handle_); }
  Device& dev() { return *device_; }
  ModuleFakeDevice& fake() { return *fake_; }
  ModuleFirmware& fw() { return *firmware_; }
  const OXA_DEVICE_LOCATION& location() const { return location_; }

  // The log written since the test began (or since ClearLog); messages of
  // the given debug masks are captured (register accesses and the hardware
  // code's descriptor dumps are left out by default).
  std::string Log();
  void ClearLog();
  void SetLogMask(std::uint32_t mask);

  // Commands of an opcode the firmware saw since the device's record was cleared.
  std::vector<SeenCommand> CommandsOf(std::uint16_t opcode);

 private:
  std::unique_ptr<ModuleFakeDevice> fake_;
  Device* device_ = nullptr;
  ModuleFirmware* firmware_ = nullptr;
  sim::PciFunction* function_ = nullptr;
  std::shared_ptr<sim::DeviceModel> saved_model_;
  sim::ConfigSpace saved_config_;
  OXA_DEVICE_LOCATION location_{};
  OXA_ADAPTER_HANDLE handle_ = nullptr;
  std::filesystem::path log_path_;
  std::uint32_t log_mask_ = 0;
};

}  // namespace norl_test
