// The 40G hardware code on the simulated 40G controller: registers are the
// model's BAR0, DMA memory is the machine's, and delays move virtual time.
#include <gtest/gtest.h>

#include <memory>

#include "sdk/oxa/adapters/module5/fjelk_adminq.h"
#include "sdk/oxa/adapters/module5/fjelk_common.h"
#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_nvm.h"
#include "sdk/oxa/adapters/module5/fjelk_osdep.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sim/clock.h"
#include "sim/devices/fjelk_model.h"
#include "sim/machine.h"
#include "sim/pci.h"

namespace {

// Runs the hardware code directly against a simulated controller on a simulated machine. Build
// creates the machine with one PCI function, publishes it in g_machine and installs the callbacks,
// which find the machine through that global. Register accesses become physical accesses inside
// BAR0, where the model answers them, and delays only advance the simulated clock. Each test calls
// Build, then fjelk_init_shared_code, and brings up the admin queue only if it needs it. TearDown
// keeps the callbacks usable until that queue has been shut down.
constexpr std::uint64_t kModelBar0 = 0xE0000000ull;
sim::Machine* g_machine = nullptr;

std::uint32_t ModelRead(FJELK_HW*, std::uint32_t offset) {
  std::uint64_t value = 0;
  g_machine->ReadPhysical(kModelBar0 + offset, 4, &value);
  return static_cast<std::uint32_t>(value);
}
void ModelWrite(FJELK_HW*, std::uint32_t offset, std::uint32_t value) {
  g_machine->WritePhysical(kModelBar0 + offset, 4, value);
}
void* ModelDma(FJELK_HW*, std::uint32_t size, std::uint32_t alignment, std::uint64_t* physical) {
  return g_machine->AllocateDma(size, alignment, true, physical);
}
void ModelFreeDma(FJELK_HW*, void* va) { g_machine->FreeDma(reinterpret_cast<std::uintptr_t>(va)); }
// Widening before the multiplication keeps waits above 4,294,967 us from wrapping in 32 bits; 50
// us moves the clock by 50,000 ns.
void ModelDelay(std::uint32_t us) { sim::advance_ns(static_cast<std::uint64_t>(us) * 1000); }

class FjelkModelTest : public ::testing::Test {
 protected:
  void Build(sim::FjelkModelConfig config) {
    // Gives every test the same starting time, one second, whatever an earlier test left on the
    // shared clock.
    sim::set_ns(1'000'000'000);
    machine_ = std::make_unique<sim::Machine>();
    auto function = std::make_unique<sim::PciFunction>();
    function->bus = 3;
    sim::FjelkModel::ConfigureFunction(*function, config);
    // BAR0 has to sit at kModelBar0, because ModelRead and ModelWrite add register offsets to that
    // constant and do not look the address up.
    function->ProgramBars({kModelBar0, 0, 0, 0xE1000000ull, 0, 0});
    model_ = std::make_shared<sim::FjelkModel>(config);
    function->model = model_;
    machine_->functions.push_back(std::move(function));
    machine_->AttachModels();
    // The callbacks dereference g_machine without a null check, so it is set before any hardware
    // code can run.
    g_machine = machine_.get();
    OxaEnableUserMapping();
    FJELK_OS_SERVICES services = {};
    services.read_register = ModelRead;
    services.write_register = ModelWrite;
    services.allocate_dma = ModelDma;
    services.free_dma = ModelFreeDma;
    services.delay_microseconds = ModelDelay;
    fjelk_set_os_services(&services);
    hw_.back = reinterpret_cast<OXA_ADAPTER_HANDLE>(machine_.get());
    hw_.vendor_id = OXA_MAKER_VENDOR_ID;
    hw_.device_id = config.device_id;
    // The ring and buffer sizes are inputs to fjelk_init_adminq and must be in place before a test
    // calls it.
    hw_.aq.num_arq_entries = 32;
    hw_.aq.num_asq_entries = 32;
    hw_.aq.arq_buf_size = 4096;
    hw_.aq.asq_buf_size = 4096;
  }

  void TearDown() override {
    // The queue goes first, while the register and DMA callbacks and g_machine still work.
    // machine_ is null when a test never got as far as creating it in Build, and then there is no
    // queue to shut down.
    if (machine_) fjelk_shutdown_adminq(&hw_);
    fjelk_set_os_services(nullptr);
    OxaDisableUserMapping();
    g_machine = nullptr;
  }

  static sim::FjelkModelConfig Config(std::uint16_t device_id) {
    sim::FjelkModelConfig config;
    config.device_id = device_id;
    return config;
  }

  std::unique_ptr<sim::Machine> machine_;
  std::shared_ptr<sim::FjelkModel> model_;
  FJELK_HW hw_ = {};
};

TEST_F(FjelkModelTest, BringUpAndFactoryShadowRamValidates) {
  Build(Config(FJELK_DEV_ID_DERVOSK_QSFP_A));
  ASSERT_EQ(fjelk_init_shared_code(&hw_), FJELK_SUCCESS);
  EXPECT_EQ(hw_.nvm.sr_size, 0x8000);
  ASSERT_EQ(fjelk_init_adminq(&hw_), FJELK_SUCCESS);
  // The OR passes as soon as either major version is nonzero, which shows that bring-up filled in
  // version data.
  EXPECT_NE(hw_.aq.fw_maj_ver | hw_.aq.api_maj_ver, 0);
  std::uint16_t checksum = 0;
  EXPECT_EQ(fjelk_validate_nvm_checksum(&hw_, &checksum), FJELK_SUCCESS);
}

TEST_F(FjelkModelTest, RoskimReadsShadowRamThroughTheFirmware) {
  Build(Config(FJELK_DEV_ID_ROSKIM_QSFP));
  ASSERT_EQ(fjelk_init_shared_code(&hw_), FJELK_SUCCESS);
  ASSERT_EQ(fjelk_init_adminq(&hw_), FJELK_SUCCESS);
  ASSERT_TRUE(hw_.flags & FJELK_HW_FLAG_AQ_SRCTL_ACCESS_ENABLE);
  // The NVM is held for reading across the whole checksum pass and given back before TearDown
  // shuts down the queue.
  ASSERT_EQ(fjelk_acquire_nvm(&hw_, FJELK_RESOURCE_READ), FJELK_SUCCESS);
  EXPECT_EQ(fjelk_validate_nvm_checksum(&hw_, nullptr), FJELK_SUCCESS);
  fjelk_release_nvm(&hw_);
}

TEST_F(FjelkModelTest, PfResetCompletesInVirtualTime) {
  Build(Config(FJELK_DEV_ID_DERVOSK_QSFP_A));
  ASSERT_EQ(fjelk_init_shared_code(&hw_), FJELK_SUCCESS);
  const std::uint64_t start = sim::now_ns();
  EXPECT_EQ(fjelk_pf_reset(&hw_), FJELK_SUCCESS);
  EXPECT_EQ(ModelRead(&hw_, 0x92400) & 1, 0u);
  // The bound is one second of simulated time. The waits go through ModelDelay, so even a slow
  // reset costs the test run no real waiting.
  EXPECT_LT(sim::now_ns() - start, 1'000'000'000ull);
}

TEST_F(FjelkModelTest, UnknownOpcodeIsAnError) {
  Build(Config(FJELK_DEV_ID_DERVOSK_QSFP_A));
  ASSERT_EQ(fjelk_init_shared_code(&hw_), FJELK_SUCCESS);
  ASSERT_EQ(fjelk_init_adminq(&hw_), FJELK_SUCCESS);
  FJELK_AQ_DESC desc;
  fjelk_fill_default_direct_cmd_desc(&desc, 0x7777);
  EXPECT_EQ(fjelk_asq_send_command(&hw_, &desc, nullptr, 0, nullptr), FJELK_ERR_ADMIN_QUEUE_ERROR);
  // The send reports only a general queue error; the firmware's own reason is kept in
  // asq_last_status, so both are checked.
  EXPECT_NE(hw_.aq.asq_last_status, 0u);
}

}  // namespace
