// The transmit/receive start of a 100G adapter on the simulated controller
// switches the function's pre-boot mode off once the queue registers are
// initialised: the controller sees a 1 written to the pre-boot switch after
// the last of the 2048 queue registers holds its value. The hardware
// bring-up writes the same switch earlier; only the start's own write comes
// after the queue registers.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "sdk/oxa/adapters/module7/tests/norl_module_model_rig.h"
#include "sdk/oxa/src/deviceinit_i.h"
#include "sim/devices/norl_model.h"

namespace norl_test {
namespace {

constexpr std::uint32_t kPreBootSwitch = 0x2941F8;
constexpr std::uint32_t kLastQueueRegister = 0x480000 + 4 * 2047;

// One write to the pre-boot switch: the value, and what the last queue
// register held at that moment.
struct SwitchWrite {
  std::uint32_t value;
  std::uint32_t last_queue_register;
};

class NorlModelPreBoot : public NorlModelAdapterTest {
 protected:
  // Open with the controller watching its pre-boot switch.
  OXA_STATUS OpenWatched(std::uint32_t flags) {
    sim::NorlModel::ConfigureFunction(*function_, config_);
    model_ = std::make_shared<sim::NorlModel>(config_);
    model_->Attach(*machine_, *function_);
    sim::RegisterFileModel::Register reg;
    reg.name = "pre-boot switch";
    sim::NorlModel* model = model_.get();
    reg.on_write = [this, model](std::uint32_t, std::uint32_t written) {
      writes_.push_back({written, model->Peek(0, kLastQueueRegister)});
    };
    model_->Define(0, kPreBootSwitch, reg);
    function_->model = model_;
    OXA_DEVICE_INFO info = DeviceInfoOf(*function_, location_);
    return OxaInitializeAdapter(&location_, &info, &handle_, flags);
  }

  std::vector<SwitchWrite> writes_;
};

TEST_F(NorlModelPreBoot, TheStartSwitchesPreBootOffAfterTheQueueRegisters) {
  ASSERT_EQ(OpenWatched(kTxRxFlags), OXA_SUCCESS) << Log();
  ASSERT_EQ(family()->started, 1);
  ASSERT_FALSE(writes_.empty());
  EXPECT_EQ(writes_.back().value, 1u);
  EXPECT_EQ(writes_.back().last_queue_register, 0x100u);
  EXPECT_EQ(model().Peek(0, kPreBootSwitch), 1u);
}

// Without the transmit/receive flag nothing is started and the switch is
// left alone by the module.
TEST_F(NorlModelPreBoot, WithoutTransmitReceiveTheSwitchIsNotTouched) {
  ASSERT_EQ(OpenWatched(kIntegrityToolFlags), OXA_SUCCESS) << Log();
  EXPECT_TRUE(writes_.empty());
  EXPECT_EQ(model().Peek(0, kLastQueueRegister), 0u);
}

}  // namespace
}  // namespace norl_test
