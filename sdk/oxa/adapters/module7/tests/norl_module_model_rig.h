// The fixtures of the 100G module tests that open an adapter over the
// simulated controller through the adapter layer: the test machine's module
// function ("norl1") gets a controller of the test's own configuration and a
// flash of its own, the debug log of the test is kept, and the adapter is
// released at the end if the test left it open.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_i.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_rig.h"
#include "sdk/oxa/src/deviceinit_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sim/clock.h"
#include "sim/current_machine.h"
#include "sim/devices/norl_firmware.h"
#include "sim/devices/norl_model.h"
#include "sim/devices/norl_nvm.h"
#include "sim/devices/norl_switch.h"
#include "sim/machine.h"
#include "sim/nvm_image.h"
#include "sim/pci.h"

namespace norl_test {

// Open flags that start transmit and receive.
inline constexpr std::uint32_t kTxRxFlags = 0xF0000000u;

// The function's VSI counters of a statistics read, receive (from 87) and
// transmit (from 93) alike: bytes, then unicast, multicast and broadcast
// packets.
inline void ExpectVsiCountsBothWays(const std::uint64_t* counters, std::uint64_t bytes, std::uint64_t unicast,
                                    std::uint64_t multicast, std::uint64_t broadcast) {
  for (const std::uint32_t first : {87u, 93u}) {
    SCOPED_TRACE(first);
    EXPECT_EQ(counters[first], bytes);
    EXPECT_EQ(counters[first + 1], unicast);
    EXPECT_EQ(counters[first + 2], multicast);
    EXPECT_EQ(counters[first + 3], broadcast);
  }
}

// A 1 MB flash and a Shadow RAM of 4096 words (size code 3) with small
// unsigned modules.
inline constexpr std::uint32_t kSmallFlashSize = 1u << 20;
inline constexpr std::uint8_t kSmallShadowRamSizeCode = 3;

inline sim::NorlImageOptions SmallImage() {
  sim::NorlImageOptions o;
  o.flash_size = kSmallFlashSize;
  o.shadow_ram_words = 512u << kSmallShadowRamSizeCode;
  o.nvm_module_pages = 8;
  o.orom_pages = 4;
  o.netlist_pages = 2;
  return o;
}

// Small signed modules on a flash of the size: a whole image is a few dozen
// pages.
inline sim::NorlImageOptions SmallSignedImageOptions(std::uint32_t flash_size) {
  sim::NorlImageOptions o;
  o.flash_size = flash_size;
  o.nvm_module_pages = 6;
  o.orom_pages = 3;
  o.netlist_pages = 1;
  o.signing_mac_type = 0x70002;
  o.device_id = 0x7A00;
  return o;
}

// The test machine's module function ("norl1") with an erased flash of the
// test's size in memory and the test's debug log; the function's model,
// flash and configuration space are put back at the end, and the adapter is
// released if the test left it open. Powering a controller is the test's.
class NorlFunctionTest : public ::testing::Test {
 protected:
  NorlFunctionTest(std::uint32_t flash_size, std::uint32_t log_mask) : flash_size_(flash_size), log_mask_(log_mask) {}

  void SetUp() override {
    machine_ = sim::PeekCurrentMachine();
    ASSERT_NE(machine_, nullptr);
    for (auto& function : machine_->functions)
      if (function->name == "norl1") function_ = function.get();
    ASSERT_NE(function_, nullptr);
    saved_model_ = function_->model;
    saved_nvm_ = function_->nvm;
    saved_config_ = function_->config;
    std::string error;
    flash_ = sim::NvmImage::Open({}, flash_size_, 0xFF, &error);
    ASSERT_NE(flash_, nullptr) << error;
    function_->nvm = flash_;
    location_.LocationWord = function_->LocationWord();
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "_" + test->name() + ".log";
    std::replace(name.begin(), name.end(), '/', '_');
    log_path_ = std::filesystem::path(::testing::TempDir()) / name;
    _OxaResetDebugState();
    std::filesystem::remove(log_path_);
    ASSERT_EQ(OxaOpenDebugLogFile(log_path_.string().c_str()), OXA_SUCCESS);
    OxaSetDebugPrintMask(log_mask_);
  }

  void TearDown() override {
    Close();
    if (function_ != nullptr) {
      function_->model = saved_model_;
      function_->nvm = saved_nvm_;
      function_->config = saved_config_;
    }
    OxaCloseDebugLogFile();
    _OxaResetDebugState();
    std::filesystem::remove(log_path_);
  }

  void Close() {
    if (handle_ != nullptr) (void)OxaReleaseAdapter(handle_);
    handle_ = nullptr;
  }
  std::string Log() { return ReadDebugLog(log_path_, log_mask_); }

  const std::uint32_t flash_size_;
  const std::uint32_t log_mask_;
  sim::Machine* machine_ = nullptr;
  sim::PciFunction* function_ = nullptr;
  std::shared_ptr<sim::NvmImage> flash_;
  std::shared_ptr<sim::NorlModel> model_;
  OXA_DEVICE_LOCATION location_{};
  OXA_ADAPTER_HANDLE handle_ = nullptr;
  std::filesystem::path log_path_;

 private:
  std::shared_ptr<sim::DeviceModel> saved_model_;
  std::shared_ptr<sim::NvmImage> saved_nvm_;
  sim::ConfigSpace saved_config_;
};

// An 8 MB flash holding a small signed factory image; Open powers a
// controller of config_ (device 0x7A00) and opens the adapter.
class NorlModelAdapterTest : public NorlFunctionTest {
 protected:
  static constexpr std::uint32_t kFlashSize = 8u << 20;

  NorlModelAdapterTest() : NorlFunctionTest(kFlashSize, 0x800800 | 0x10200 | 0x400 | 0x18) {}

  void SetUp() override {
    NorlFunctionTest::SetUp();
    if (HasFatalFailure()) return;
    flash_->Write(0, Image().data(), Image().size());
    config_.device_id = 0x7A00;
    config_.flash_size = kFlashSize;
    config_.factory_image = false;
  }

  // Powers a controller of config_ and opens the adapter with the flags.
  OXA_STATUS Open(std::uint32_t flags) {
    sim::NorlModel::ConfigureFunction(*function_, config_);
    model_ = std::make_shared<sim::NorlModel>(config_);
    model_->Attach(*machine_, *function_);
    function_->model = model_;
    OXA_DEVICE_INFO info = DeviceInfoOf(*function_, location_);
    return OxaInitializeAdapter(&location_, &info, &handle_, flags);
  }

  // Resets the link of the open adapter into MAC loopback at 100G: the link
  // comes up with the speed and loopback asked for.
  void ResetIntoLoopback() {
    VOSK_LINK_SETTINGS settings{};
    settings.Size = sizeof(settings);
    settings.AutoNegotiation = 1;
    settings.AdvertisedSpeedDuplex = 0x4000;
    settings.FlowControl = 3;
    settings.ForcedSpeedDuplex = 0x4000;
    settings.LoopbackMode = 1;
    OXA_LINK_STATE state{};
    state.Size = sizeof(state);
    ASSERT_EQ(OxaResetLink(handle(), &settings, &state), OXA_SUCCESS) << Log();
    ASSERT_EQ(state.LinkEstablished, 1);
    EXPECT_EQ(state.LinkSpeedDuplex, 0x4000u);
    EXPECT_EQ(state.LoopbackMode, 1u);
  }

  OXA_ADAPTER_HANDLE handle() const { return handle_; }
  NORL_HW* hw() const { return _OxaNorlHw(handle_); }
  NORL_FAMILY_RECORD* family() const { return _OxaNorlFamily(handle_); }
  sim::NorlModel& model() { return *model_; }
  sim::NorlSwitch& Switch() { return model_->firmware().vswitch(); }

  sim::NorlModelConfig config_;

 private:
  static const std::vector<std::uint8_t>& Image() {
    static const std::vector<std::uint8_t> image = sim::BuildNorlDefaultImage(SmallSignedImageOptions(kFlashSize));
    return image;
  }
};

}  // namespace norl_test
