// The hardware-code fixture on the fake controller that also answers the
// switch, VSI, resource and flash commands (norl_module_fake.h), for the
// tests of the device initialisation and of the switch code.
#pragma once
#include <memory>

#include "sdk/oxa/adapters/module7/norl_common_init.h"
#include "sdk/oxa/adapters/module7/norl_switch.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_fake.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_rig.h"
#include "sdk/oxa/adapters/module7/tests/norl_test_rig.h"

namespace norl_test {

class NorlFirmwareTest : public NorlTest {
 protected:
  void SetUp() override {
    NorlTest::SetUp();
    if (HasFatalFailure()) return;
    // The plain fake goes first: it puts back the DMA routines it replaced.
    device_.reset();
    auto fake = std::make_unique<ModuleFakeDevice>(true);
    firmware_ = fake.get();
    device_ = std::move(fake);
    hw_.back = device_->handle();
    OxaGetAdapterStructure(hw_.back)->FamilyRecord = &hw_;
    PrepareModuleDevice(dev(), fw());
  }
  void TearDown() override {
    norl_free_port_info(&hw_);
    (void)norl_forget_all_vsi_ctx(&hw_);
    NorlTest::TearDown();
  }
  ModuleFirmware& fw() { return *firmware_; }

  ModuleFirmware* firmware_ = nullptr;
};

}  // namespace norl_test
