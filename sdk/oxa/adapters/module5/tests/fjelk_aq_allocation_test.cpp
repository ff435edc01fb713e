// The admin queue's bring-up on the simulated 40G controller when DMA memory
// runs out part-way (every buffer taken before the refusal is given back, and
// the same record comes up once memory is there again), the tools set taken
// again after a critical error while the adapter holds it, and the send entry
// in driverless mode without a base-driver route.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module5/fjelk_adminq.h"
#include "sdk/oxa/adapters/module5/fjelk_common.h"
#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_osdep.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sim/clock.h"
#include "sim/devices/fjelk_model.h"
#include "sim/machine.h"
#include "sim/pci.h"

namespace {

constexpr std::uint64_t kAqAllocBar0 = 0xE0000000ull;
constexpr std::uint32_t kAqAllocEntries = 32;

// The machine and the DMA bookkeeping the hooks below reach.
struct AqAllocBus {
  sim::Machine* machine = nullptr;
  std::uint32_t allocations = 0;    // DMA allocations asked for
  std::uint32_t refuse_at = 0;      // this one (from 1) answers null; 0: none
  std::set<std::uintptr_t> held;    // DMA blocks given and not yet freed
  std::uint32_t frees_of_unknown = 0;
};

AqAllocBus* g_aq_alloc_bus = nullptr;

std::uint32_t AqAllocRead(FJELK_HW*, std::uint32_t offset) {
  std::uint64_t value = 0;
  g_aq_alloc_bus->machine->ReadPhysical(kAqAllocBar0 + offset, 4, &value);
  return static_cast<std::uint32_t>(value);
}

void AqAllocWrite(FJELK_HW*, std::uint32_t offset, std::uint32_t value) {
  g_aq_alloc_bus->machine->WritePhysical(kAqAllocBar0 + offset, 4, value);
}

void* AqAllocDma(FJELK_HW*, std::uint32_t size, std::uint32_t alignment, std::uint64_t* physical) {
  AqAllocBus& bus = *g_aq_alloc_bus;
  if (++bus.allocations == bus.refuse_at) return nullptr;
  void* va = bus.machine->AllocateDma(size, alignment, true, physical);
  bus.held.insert(reinterpret_cast<std::uintptr_t>(va));
  return va;
}

void AqAllocFreeDma(FJELK_HW*, void* va) {
  AqAllocBus& bus = *g_aq_alloc_bus;
  if (bus.held.erase(reinterpret_cast<std::uintptr_t>(va)) == 0) {
    ++bus.frees_of_unknown;
    return;
  }
  bus.machine->FreeDma(reinterpret_cast<std::uintptr_t>(va));
}

void AqAllocDelay(std::uint32_t us) { sim::advance_ns(static_cast<std::uint64_t>(us) * 1000); }

// The machine with one 40G function and the hardware record in front of it.
class AqAllocRig {
 public:
  explicit AqAllocRig(const sim::FjelkModelConfig& config, std::uint8_t tools_aq = 0) {
    sim::set_ns(1'000'000'000);
    machine_ = std::make_unique<sim::Machine>();
    auto function = std::make_unique<sim::PciFunction>();
    function->bus = 3;
    sim::FjelkModel::ConfigureFunction(*function, config);
    function->ProgramBars({kAqAllocBar0, 0, 0, 0xE1000000ull, 0, 0});
    model_ = std::make_shared<sim::FjelkModel>(config);
    function->model = model_;
    sim::PciFunction* pci = function.get();
    machine_->functions.push_back(std::move(function));
    machine_->AttachModels();
    bus_.machine = machine_.get();
    g_aq_alloc_bus = &bus_;
    OxaEnableUserMapping();
    FJELK_OS_SERVICES services = {};
    services.read_register = AqAllocRead;
    services.write_register = AqAllocWrite;
    services.allocate_dma = AqAllocDma;
    services.free_dma = AqAllocFreeDma;
    services.delay_microseconds = AqAllocDelay;
    fjelk_set_os_services(&services);
    hw_.back = reinterpret_cast<OXA_ADAPTER_HANDLE>(machine_.get());
    hw_.vendor_id = static_cast<std::uint16_t>(pci->config.Read(0x00, 2));
    hw_.device_id = static_cast<std::uint16_t>(pci->config.Read(0x02, 2));
    hw_.aq.num_arq_entries = kAqAllocEntries;
    hw_.aq.num_asq_entries = kAqAllocEntries;
    hw_.aq.arq_buf_size = 4096;
    hw_.aq.asq_buf_size = 4096;
    hw_.tools_aq = tools_aq;
    EXPECT_EQ(fjelk_init_shared_code(&hw_), FJELK_SUCCESS);
  }
  ~AqAllocRig() {
    fjelk_shutdown_adminq(&hw_);
    fjelk_set_os_services(nullptr);
    OxaDisableUserMapping();
    g_aq_alloc_bus = nullptr;
  }
  AqAllocRig(const AqAllocRig&) = delete;
  AqAllocRig& operator=(const AqAllocRig&) = delete;

  // Adds routes to the services installed at construction.
  void AddServices(void (*add)(FJELK_OS_SERVICES*)) {
    FJELK_OS_SERVICES services = fjelk_get_os_services();
    add(&services);
    fjelk_set_os_services(&services);
  }

  AqAllocBus bus_;
  std::unique_ptr<sim::Machine> machine_;
  std::shared_ptr<sim::FjelkModel> model_;
  FJELK_HW hw_ = {};
};

sim::FjelkModelConfig AqAllocConfig() {
  sim::FjelkModelConfig config;
  config.device_id = FJELK_DEV_ID_DERVOSK_QSFP_A;
  return config;
}

class FjelkAqAllocationTest : public ::testing::TestWithParam<std::uint32_t> {
 protected:
  AqAllocRig rig_{AqAllocConfig()};
  AqAllocBus& bus_ = rig_.bus_;
  std::shared_ptr<sim::FjelkModel>& model_ = rig_.model_;
  FJELK_HW& hw_ = rig_.hw_;
};

// The DMA allocations of a bring-up, in order: the send ring, its 32 buffers,
// the receive ring, its 32 buffers. Each row refuses one of them: first, a
// middle and the last buffer of each queue, and both rings.
TEST_P(FjelkAqAllocationTest, ARefusedBlockGivesBackEveryEarlierOneAndARetryComesUp) {
  const std::uint32_t refused = GetParam();
  bus_.refuse_at = refused;
  EXPECT_EQ(fjelk_init_adminq(&hw_), FJELK_ERR_NO_MEMORY);
  EXPECT_EQ(bus_.allocations, refused) << "nothing asked for after the refusal";
  EXPECT_TRUE(bus_.held.empty()) << bus_.held.size() << " DMA blocks left held";
  EXPECT_EQ(bus_.frees_of_unknown, 0u) << "a block freed that was never given";
  EXPECT_EQ(hw_.aq.asq.count, 0u);
  EXPECT_EQ(hw_.aq.arq.count, 0u);

  // Memory is back: the same record brings the queues up and talks to the firmware.
  bus_.refuse_at = 0;
  bus_.allocations = 0;
  ASSERT_EQ(fjelk_init_adminq(&hw_), FJELK_SUCCESS);
  EXPECT_EQ(bus_.allocations, 2 + 2 * kAqAllocEntries);
  EXPECT_EQ(hw_.aq.fw_maj_ver, model_->config().firmware.fw_major);
  EXPECT_EQ(fjelk_shutdown_adminq(&hw_), FJELK_SUCCESS);
  EXPECT_TRUE(bus_.held.empty());
}

INSTANTIATE_TEST_SUITE_P(Refusals, FjelkAqAllocationTest,
                         ::testing::Values(1u, 2u, 17u, 1u + kAqAllocEntries, 2u + kAqAllocEntries,
                                           3u + kAqAllocEntries, 20u + kAqAllocEntries,
                                           2u + 2 * kAqAllocEntries),
                         [](const auto& info) { return "Allocation" + std::to_string(info.param); });

// The adapter's side of a tools-set recovery: it holds the set; giving it
// back and taking it again are recorded, the second with its PF-context flag.
struct AqRecoveryLog {
  FJELK_HW* hw = nullptr;
  std::uint32_t releases = 0;
  std::vector<std::uint8_t> acquires;  // set_pf_context of each
};
AqRecoveryLog* g_aq_recovery = nullptr;

BOOLEAN AqRecoveryHolds(OXA_ADAPTER_HANDLE) { return TRUE; }
OXA_STATUS AqRecoveryRelease(OXA_ADAPTER_HANDLE) {
  ++g_aq_recovery->releases;
  return 0;
}
OXA_STATUS AqRecoveryAcquire(OXA_ADAPTER_HANDLE, std::uint8_t set_pf_context) {
  g_aq_recovery->acquires.push_back(set_pf_context);
  fjelk_resume_aq(g_aq_recovery->hw);
  return 0;
}
void AqRecoveryRoutes(FJELK_OS_SERVICES* services) {
  services->holds_tools_aq = AqRecoveryHolds;
  services->release_tools_aq = AqRecoveryRelease;
  services->acquire_tools_aq = AqRecoveryAcquire;
}

struct AqRecoveryCase {
  const char* name;
  std::uint16_t opcode;
  std::uint8_t set_pf_context;  // what the set is taken again with
};

class FjelkAqToolsRecovery : public ::testing::TestWithParam<AqRecoveryCase> {};

// A PF-context command that hits a critical error takes the set back without
// a PF context of its own (the resent command is the PF context); any other
// command takes it back with one.
TEST_P(FjelkAqToolsRecovery, TheSetIsTakenAgainWithThePfContextOnlyForOtherCommands) {
  const AqRecoveryCase& c = GetParam();
  sim::FjelkModelConfig config = AqAllocConfig();
  sim::FjelkFault fault;
  fault.kind = sim::FjelkFault::Kind::kCriticalError;
  fault.opcode = c.opcode;
  fault.queue_set = sim::kFjelkToolsSet;
  fault.count = 1;
  config.firmware.faults.push_back(fault);
  AqAllocRig rig(config, 1);
  ASSERT_EQ(fjelk_init_adminq(&rig.hw_), FJELK_SUCCESS);
  AqRecoveryLog log;
  log.hw = &rig.hw_;
  g_aq_recovery = &log;
  rig.AddServices(AqRecoveryRoutes);

  FJELK_AQ_DESC desc;
  fjelk_fill_default_direct_cmd_desc(&desc, c.opcode);
  EXPECT_EQ(fjelk_asq_send_command(&rig.hw_, &desc, nullptr, 0, nullptr), FJELK_SUCCESS);
  EXPECT_EQ(log.releases, 1u);
  EXPECT_EQ(log.acquires, std::vector<std::uint8_t>{c.set_pf_context});
  g_aq_recovery = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Commands, FjelkAqToolsRecovery,
                         ::testing::Values(AqRecoveryCase{"PfContext", 0x0004, 0},
                                           AqRecoveryCase{"DriverVersion", 0x0002, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Driverless mode hands commands to the base driver; without its route the
// command fails instead of calling through nothing.
BOOLEAN AqAllocDriverless() { return 1; }

OXA_STATUS AqAllocBaseDriverAnswers(OXA_ADAPTER_HANDLE, FJELK_AQ_DESC*, void*, std::uint16_t*, std::uint8_t) {
  return 0;
}

TEST(FjelkAqDriverless, WithoutABaseDriverRouteTheCommandFails) {
  FJELK_OS_SERVICES services = {};
  services.is_driverless_mode = AqAllocDriverless;
  fjelk_set_os_services(&services);
  FJELK_HW hw = {};
  FJELK_AQ_DESC desc;
  fjelk_fill_default_direct_cmd_desc(&desc, 0x0001);
  EXPECT_EQ(fjelk_asq_send_command(&hw, &desc, nullptr, 0, nullptr), FJELK_ERR_ADMIN_QUEUE_ERROR);

  services.base_driver_execute_aq_command = AqAllocBaseDriverAnswers;
  fjelk_set_os_services(&services);
  EXPECT_EQ(fjelk_asq_send_command(&hw, &desc, nullptr, 0, nullptr), FJELK_SUCCESS);
  fjelk_set_os_services(nullptr);
}

}  // namespace
