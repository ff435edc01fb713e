// The 40G protocol engine's bring-up and release against the model's
// engine: the order of the engine's commands, what the HMC leaves in the
// shared SD table and host memory, what each failing step gives and what
// the release leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/fjelk_i_queues.h"
#include "sdk/oxa/adapters/module5/fjelk_iwarp.h"
#include "sdk/oxa/adapters/module5/skarv.h"
#include "sdk/oxa/adapters/module5/skarv_hmc.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"
#include "sim/machine.h"

namespace {

using fjelk_test::ModuleRig;

// Runs the adapter's own initialise and release calls on a simulated machine and then compares the
// device record, the simulated engine and host memory. The tests that look for leftovers note the
// DMA block count after Open and before the bring-up, since the release is measured against the
// opened adapter. Faults are injected through the JSON that describes the engine, either by opcode
// or by the number of the command, and show up as a status, a log line and whatever state is left.
constexpr std::uint32_t kBringUpFlags = 0x68001820;
constexpr char kBringUpSuccess[] = "Protocol Engine initialization completed successfully\n";
// Lies beyond the register window the adapter opens with, so reading it tells whether the bring-up
// has widened the window and the release has narrowed it again.
constexpr std::uint32_t kBringUpQpDoorbell = 0x4E3000;

// A null engine leaves the key out altogether, so the model runs with its own defaults instead of
// an empty description.
nlohmann::json BringUpModel(const nlohmann::json& engine = nullptr) {
  nlohmann::json model = {{"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A}};
  if (!engine.is_null()) model["protocol_engine"] = engine;
  return model;
}

SKARV_DEVICE* BringUpDevice(ModuleRig& rig) {
  return static_cast<SKARV_DEVICE*>(static_cast<FJELK_FAMILY_RECORD*>(rig.record()->FamilyRecord)->rdma_interface);
}

std::uint64_t BringUpRead64(ModuleRig& rig, std::uint64_t pa) {
  std::uint64_t value = 0;
  EXPECT_TRUE(rig.machine().ReadPhysicalBlock(pa, &value, 8));
  return value;
}

// Nothing of the engine is left: no CQP context, no queue, no device
// reference, no DMA block beyond those before the bring-up.
void BringUpExpectReleased(ModuleRig& rig, std::size_t dma_before) {
  const sim::FjelkEngine& engine = *rig.model().engine();
  EXPECT_FALSE(engine.cqp_done());
  EXPECT_TRUE(engine.cqs().empty());
  EXPECT_TRUE(engine.ceqs().empty());
  EXPECT_FALSE(engine.has_aeq());
  SKARV_DEVICE* dev = BringUpDevice(rig);
  EXPECT_EQ(dev->cqp, nullptr);
  EXPECT_EQ(dev->ccq, nullptr);
  EXPECT_EQ(dev->ceq[0], nullptr);
  EXPECT_EQ(dev->aeq, nullptr);
  EXPECT_EQ(dev->hmc_info, nullptr);
  EXPECT_EQ(dev->pble_pool, nullptr);
  EXPECT_EQ(dev->fpm_query_buf, nullptr);
  EXPECT_EQ(dev->fpm_commit_buf, nullptr);
  // Compared with the count after Open, not with zero, because the opened adapter may hold blocks
  // of its own.
  EXPECT_EQ(rig.machine().DmaBlocks().size(), dma_before);
}

// Three rounds on one adapter show that a release leaves a state from which the next bring-up
// starts afresh; leftovers of round 0 would spoil the counts or the command order of round 1.
TEST(FjelkEngineBringUp, ThreeRoundsComeUpInOrderAndLeaveNothing) {
  ModuleRig rig(BringUpModel());
  ASSERT_EQ(rig.Open(kBringUpFlags), OXA_SUCCESS) << rig.Log();
  const std::size_t dma_before = rig.machine().DmaBlocks().size();
  const std::size_t mappings_before = rig.machine().Mappings().size();
  const std::uint64_t window_before = rig.record()->RegisterWindowAddress;
  std::uint32_t value = 0;
  EXPECT_EQ(OxaReadMacRegister32(rig.handle(), kBringUpQpDoorbell, &value), FJELK_OXA_INVALID_MAC_REGISTER);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // The engine's opcode history runs on across rounds, so each round looks only at what was
    // added after this size.
    const std::size_t ran_before = rig.model().engine()->opcodes_run().size();
    (void)rig.Log();
    ASSERT_EQ(_OxaFjelkInitializeProtocolEngine(rig.handle(), 0, 1), OXA_SUCCESS) << rig.Log();
    EXPECT_NE(rig.Log().find(kBringUpSuccess), std::string::npos);
    // BAR0 is mapped far enough for the engine's doorbells.
    EXPECT_EQ(OxaReadMacRegister32(rig.handle(), kBringUpQpDoorbell, &value), OXA_SUCCESS);
    // The hardware record must carry the same address as the adapter record, or engine code would
    // use a window other than the one now mapped.
    EXPECT_EQ(BringUpDevice(rig)->hw->hw_addr, reinterpret_cast<std::uint8_t*>(rig.record()->RegisterWindowAddress));
    EXPECT_EQ(OxaWriteMacRegister32(rig.handle(), 0x1234, 0x5A5A), OXA_SUCCESS);
    EXPECT_EQ(rig.Register(0x1234), 0x5A5Au) << "the wider window reaches the same registers";

    // Query, commit, the SD updates, the static pages; then CCQ, CEQ, AEQ.
    const std::vector<std::uint8_t>& all = rig.model().engine()->opcodes_run();
    std::vector<std::uint8_t> ran(all.begin() + static_cast<std::ptrdiff_t>(ran_before), all.end());
    // Seven is the least expected here: query, commit, one SD update and the four commands of the
    // tail. The iterator arithmetic below relies on it.
    ASSERT_GE(ran.size(), 7u);
    EXPECT_EQ(ran[0], SKARV_CQP_OP_QUERY_FPM_VALUES);
    EXPECT_EQ(ran[1], SKARV_CQP_OP_COMMIT_FPM_VALUES);
    const auto tail = std::vector<std::uint8_t>(ran.end() - 4, ran.end());
    EXPECT_EQ(tail, (std::vector<std::uint8_t>{SKARV_CQP_OP_SHMC_PAGES_ALLOCATED, SKARV_CQP_OP_CQ_CREATE,
                                               SKARV_CQP_OP_CEQ_CREATE, SKARV_CQP_OP_AEQ_CREATE}));
    EXPECT_TRUE(std::all_of(ran.begin() + 2, ran.end() - 4,
                            [](std::uint8_t op) { return op == SKARV_CQP_OP_UPDATE_PE_SDS; }));

    // Every SD of the layout is programmed as a paged SD whose PD page the
    // engine can read; the QP context's first PD names a real 4 KB page.
    SKARV_DEVICE* dev = BringUpDevice(rig);
    ASSERT_NE(dev->hmc_info, nullptr);
    const SKARV_HMC_INFO& hmc = *dev->hmc_info;
    // Without this the loop over valid entries could pass by checking none.
    EXPECT_GT(hmc.sd_table.use_cnt, 0u);
    for (std::uint32_t j = 0; j < hmc.sd_table.sd_cnt; ++j) {
      const SKARV_SD_ENTRY& sd = hmc.sd_table.sd_entry[j];
      if (sd.valid == 0) continue;
      // The shared table holds the PD page's address with 0x801 in the low bits: a page at
      // 0x12345000 reads back as 0x12345801.
      EXPECT_EQ(rig.model().datapath().Sd(j), sd.u.pd_table.pd_page_addr.pa | 0x801u) << "SD " << j;
    }
    // One PD covers 4 KB and one SD holds 512 of them. A base of 0x201000 gives PD 513, which is
    // entry 1 of SD 1.
    const std::uint64_t qp_pd = hmc.hmc_obj[0].base / 0x1000;
    const SKARV_SD_ENTRY& qp_sd = hmc.sd_table.sd_entry[qp_pd / 512];
    ASSERT_EQ(qp_sd.entry_type, SKARV_SD_TYPE_PAGED);
    ASSERT_NE(qp_sd.u.pd_table.pd_entry, nullptr);
    const SKARV_PD_ENTRY& pd = qp_sd.u.pd_table.pd_entry[qp_pd % 512];
    EXPECT_EQ(pd.valid, 1);
    // Entries in the PD page are 8 bytes each and hold the backing page's address with bit 0 set,
    // so the host record and the memory the engine reads must agree.
    EXPECT_EQ(BringUpRead64(rig, qp_sd.u.pd_table.pd_page_addr.pa + 8 * (qp_pd % 512)), pd.bp.addr.pa | 1u);

    // The pool handed out its first 4 KB chunk at bring-up.
    auto* pool = static_cast<SKARV_PBLE_POOL*>(dev->pble_pool);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->signature, SKARV_PBLE_POOL_SIGNATURE);
    EXPECT_EQ(pool->type_info[1].chunk_info[0].in_use, 1);
    EXPECT_EQ(pool->type_info[1].chunk_info[0].bp_valid, 1);
    // PBLE bases are 512-byte aligned: off a 4 KB boundary the 4 KB class
    // loses its first chunk.
    const SKARV_HMC_OBJ_INFO& pbles = hmc.hmc_obj[SKARV_HMC_OBJ_PBLE];
    // With 524288 PBLEs this gives 512 chunks on a 4 KB boundary and 511 off it.
    EXPECT_EQ(pool->type_info[1].max_chunk_cnt, pbles.cnt / 1024 - (pbles.base % 4096 != 0 ? 1 : 0));
    // Counts the 8-byte PBLEs skipped to reach the next boundary: a base 512 bytes past one gives
    // 3584 / 8 = 448. The outer modulo turns a full 4096 into 0 for an aligned base.
    EXPECT_EQ(pool->type_info[1].chunk_info[0].first_pble_idx, (4096 - pbles.base % 4096) % 4096 / 8);

    // Kept aside now because the release frees the HMC info that holds the SD table.
    std::vector<std::uint32_t> programmed;
    for (std::uint32_t j = 0; j < hmc.sd_table.sd_cnt; ++j)
      if (hmc.sd_table.sd_entry[j].valid != 0) programmed.push_back(j);
    ASSERT_EQ(_OxaFjelkReleaseProtocolEngine(rig.handle()), OXA_SUCCESS) << rig.Log();
    BringUpExpectReleased(rig, dma_before);
    EXPECT_EQ(OxaReadMacRegister32(rig.handle(), kBringUpQpDoorbell, &value), FJELK_OXA_INVALID_MAC_REGISTER);
    EXPECT_EQ(rig.machine().Mappings().size(), mappings_before);
    EXPECT_EQ(rig.record()->RegisterWindowAddress, window_before);
    for (const std::uint32_t j : programmed) EXPECT_EQ(rig.model().datapath().Sd(j) & 1u, 0u) << "SD " << j;
  }
}

// Each row breaks one step; the bring-up answers its status with the line
// of that step, and a release afterwards leaves nothing.
TEST(FjelkEngineBringUp, EachFailingStepGivesItsStatusAndLine) {
  struct Case {
    const char* name;
    nlohmann::json engine;
    std::uint16_t vsi;
    std::uint8_t is_pf;
    OXA_STATUS status;
    const char* line;
    bool ccq_left;  // CQP created, no CCQ: the release only destroys the CQP
    bool touches_nothing = false;  // no allocation, no engine command, the device record as it was
  };
  // VSI 383 is the last one accepted and 384 the first refused. The error_opcode rows fail the
  // command with that opcode, in the order the bring-up issues them, so each of these rows gets
  // one step further than the one before. Lines ending in 0x are matched without the code that
  // follows.
  const Case cases[] = {
      {"VSI 383", nullptr, 383, 1, OXA_SUCCESS, kBringUpSuccess, false},
      {"VSI 384", nullptr, 384, 1, OXA_INVALID_PARAMETER, nullptr, false},
      {"a VF", nullptr, 0, 0, FJELK_OXA_PE_INIT_FAILED, "Failed to initialize PE: Protocol Engine is disabled\n", false,
       true},
      {"engine off", {{"enabled", false}}, 0, 1, FJELK_OXA_PE_INIT_FAILED,
       "Failed to initialize PE: Protocol Engine is disabled\n", false, true},
      {"doorbell off", {{"doorbell", 0}}, 0, 1, FJELK_OXA_PE_INIT_FAILED,
       "Failed to initialize PE: Protocol Engine is disabled\n", false},
      {"CQP never done", {{"cqp_never_done", true}, {"create_ns", 1}}, 0, 1, FJELK_OXA_PE_INIT_FAILED,
       "Failed to initialize PE: Failed to initialize CQP\n", false},
      {"commit fails", {{"error_opcode", 0x21}}, 0, 1, FJELK_OXA_PE_INIT_FAILED,
       "Failed to initialize PE: Failed to setup HMC for Protocol Engine\n", true},
      {"SD update fails", {{"error_opcode", 0x1F}}, 0, 1, FJELK_OXA_PE_INIT_FAILED,
       "Create_hmc_object returned error 0x", true},
      {"static pages fail", {{"error_opcode", 0x2B}}, 0, 1, FJELK_OXA_PE_INIT_FAILED,
       "static_hmc_pages_allocated returned error 0x", true},
      {"CCQ fails", {{"error_opcode", 0x03}}, 0, 1, FJELK_OXA_PE_INIT_FAILED,
       "Failed to initialize PE: Failed to initialize CCQ/CQ0\n", true},
      {"CEQ fails", {{"error_opcode", 0x16}}, 0, 1, FJELK_OXA_PE_INIT_FAILED,
       "Failed to initialize PE: Failed to initialize CCEQ/CEQ0\n", false},
      {"AEQ fails", {{"error_opcode", 0x19}}, 0, 1, FJELK_OXA_PE_INIT_FAILED,
       "Failed to initialize PE: Failed to initialize AEQ\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleRig rig(BringUpModel(c.engine));
    ASSERT_EQ(rig.Open(kBringUpFlags), OXA_SUCCESS) << rig.Log();
    const std::size_t dma_before = rig.machine().DmaBlocks().size();
    (void)rig.Log();
    EXPECT_EQ(_OxaFjelkInitializeProtocolEngine(rig.handle(), c.vsi, c.is_pf), c.status);
    const std::string log = rig.Log();
    if (c.line != nullptr) EXPECT_NE(log.find(c.line), std::string::npos) << log;
    SKARV_DEVICE* dev = BringUpDevice(rig);
    if (c.status != OXA_SUCCESS) EXPECT_EQ(dev->hmc_info, nullptr) << "a failed bring-up frees the HMC";
    if (c.ccq_left) {
      EXPECT_NE(dev->cqp, nullptr);
      EXPECT_EQ(dev->ccq, nullptr);
    }
    if (c.status == FJELK_OXA_PE_INIT_FAILED && c.is_pf == 0)
      EXPECT_EQ(rig.machine().DmaBlocks().size(), dma_before) << "a VF touches nothing";
    if (c.touches_nothing) {
      EXPECT_EQ(rig.machine().DmaBlocks().size(), dma_before);
      EXPECT_TRUE(rig.model().engine()->opcodes_run().empty());
      EXPECT_FALSE(rig.model().engine()->cqp_done());
      EXPECT_EQ(dev->uk_device.signature, 0u) << "the device was never set up";
      EXPECT_EQ(dev->cqp_ops, nullptr);
      EXPECT_EQ(dev->fpm_query_buf, nullptr);
    }
    // The release has to succeed from whatever state the bring-up stopped in, including one where
    // nothing was allocated.
    const OXA_STATUS released = _OxaFjelkReleaseProtocolEngine(rig.handle());
    EXPECT_EQ(released, OXA_SUCCESS);
    // After a failed bring-up the HMC info is already gone, so the release logs this line, yet
    // still answers success. The VF row is left out of the check.
    if (c.status != OXA_SUCCESS && c.is_pf == 1) {
      EXPECT_NE(rig.Log().find("Failed to free HMC structure\n"), std::string::npos);
    }
    BringUpExpectReleased(rig, dma_before);
  }
}

// No release is called here: the failing bring-up alone must return both buffers and clear the
// device's pointer.
TEST(FjelkEngineBringUp, DoorbellOffLogsTheDeviceInitAndNeedsNoRelease) {
  ModuleRig rig(BringUpModel({{"doorbell", 0}}));
  ASSERT_EQ(rig.Open(kBringUpFlags), OXA_SUCCESS) << rig.Log();
  const std::size_t dma_before = rig.machine().DmaBlocks().size();
  (void)rig.Log();
  EXPECT_EQ(_OxaFjelkInitializeProtocolEngine(rig.handle(), 0, 1), FJELK_OXA_PE_INIT_FAILED);
  const std::string log = rig.Log();
  EXPECT_NE(log.find("skarv_device_init: PE doorbell is not enabled in CSR val 0x"), std::string::npos) << log;
  EXPECT_EQ(rig.machine().DmaBlocks().size(), dma_before) << "both FPM buffers given back";
  EXPECT_EQ(BringUpDevice(rig)->fpm_query_buf, nullptr);
}

TEST(FjelkEngineBringUp, NullHandleAndVsiBitsStayAfterTheRelease) {
  EXPECT_EQ(_OxaFjelkInitializeProtocolEngine(nullptr, 0, 1), OXA_STATUS_INVALID_ADAPTER_HANDLE);
  ModuleRig rig(BringUpModel());
  ASSERT_EQ(rig.Open(kBringUpFlags), OXA_SUCCESS) << rig.Log();
  // The registers lie 4 bytes apart per VSI. Bits set beforehand show that later writes change
  // only their own bits.
  rig.SetRegister(FJELK_PE_VSI_ENABLE_REGISTER + 4 * 7, 0x10u);
  rig.SetRegister(FJELK_PE_VSI_LOOPBACK_REGISTER + 4 * 7, 0x1u);
  ASSERT_EQ(_OxaFjelkInitializeProtocolEngine(rig.handle(), 7, 1), OXA_SUCCESS) << rig.Log();
  ASSERT_EQ(_OxaFjelkReleaseProtocolEngine(rig.handle()), OXA_SUCCESS) << rig.Log();
  // 0x10 was there before; 0x02 and 0x2C come from the bring-up, which makes 0x3E, and the release
  // does not take them back.
  EXPECT_EQ(rig.Register(FJELK_PE_VSI_ENABLE_REGISTER + 4 * 7), 0x10u | 0x2u | 0x2Cu);
  EXPECT_EQ(rig.Register(FJELK_PE_VSI_LOOPBACK_REGISTER + 4 * 7), 0x1u | 1u << 20);
  EXPECT_EQ(rig.Register(FJELK_PE_VSI_ENABLE_REGISTER + 4 * 8), 0u) << "only the VSI asked for";
  // Each argument governs its own bits: here 0 clears 0x02 while 1 keeps 0x2C, giving 0x3C; the
  // call below with 1 and 2 sets 0x02 and clears 0x2C, giving 0x12.
  EXPECT_EQ(_OxaFjelkEnableProtocolEngineForVsi(rig.handle(), 7, 0, 1), OXA_SUCCESS);
  EXPECT_EQ(rig.Register(FJELK_PE_VSI_ENABLE_REGISTER + 4 * 7), 0x10u | 0x2Cu);
  EXPECT_EQ(_OxaFjelkEnableProtocolEngineForVsi(rig.handle(), 7, 1, 2), OXA_SUCCESS);
  EXPECT_EQ(rig.Register(FJELK_PE_VSI_ENABLE_REGISTER + 4 * 7), 0x10u | 0x2u);
  EXPECT_EQ(_OxaFjelkEnableVsiLoopback(rig.handle(), 7, 0), OXA_SUCCESS);
  EXPECT_EQ(rig.Register(FJELK_PE_VSI_LOOPBACK_REGISTER + 4 * 7), 0x1u);
  EXPECT_EQ(_OxaFjelkEnableVsiLoopback(rig.handle(), 384, 1), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaFjelkEnableProtocolEngineForVsi(rig.handle(), 384, 1, 1), OXA_INVALID_PARAMETER);
}

// The n-th WQE since the CQP's creation fails: the AEQ, the CEQ and the
// CCQ destroys in turn. The release stops there with 0xC86A1004 and its
// line, the failed queue still in the engine; a second release finishes
// the job.
TEST(FjelkEngineBringUp, ReleaseStopsAtTheFirstFailingDestroy) {
  // Measured on a fault-free run and not written as a number, so the cases still hit the destroys
  // when the bring-up gains or loses a command. It is read before the release, whose own commands
  // must not count.
  std::uint32_t bring_up_wqes = 0;
  {
    ModuleRig rig(BringUpModel());
    ASSERT_EQ(rig.Open(kBringUpFlags), OXA_SUCCESS) << rig.Log();
    ASSERT_EQ(_OxaFjelkInitializeProtocolEngine(rig.handle(), 0, 1), OXA_SUCCESS) << rig.Log();
    bring_up_wqes = rig.model().engine()->wqes_run();
    ASSERT_EQ(_OxaFjelkReleaseProtocolEngine(rig.handle()), OXA_SUCCESS);
  }
  struct Case {
    const char* name;
    std::uint32_t nth;  // past the bring-up's WQEs
    const char* line;
  };
  const Case cases[] = {
      {"AEQ", 1, "Failed to deinitialize PE: Failed to destroy AEQ\n"},
      {"CEQ", 2, "Failed to deinitialize PE: Failed to destroy CCEQ\n"},
      {"CCQ", 3, "Failed to deinitialize PE: Failed to destroy CCQ\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The engine fails just this one command: if the bring-up took 20 commands, nth 2 would fail
    // the 22nd, the CEQ destroy.
    ModuleRig rig(BringUpModel({{"error_wqe", bring_up_wqes + c.nth}}));
    ASSERT_EQ(rig.Open(kBringUpFlags), OXA_SUCCESS) << rig.Log();
    const std::size_t dma_before = rig.machine().DmaBlocks().size();
    ASSERT_EQ(_OxaFjelkInitializeProtocolEngine(rig.handle(), 0, 1), OXA_SUCCESS) << rig.Log();
    (void)rig.Log();
    EXPECT_EQ(_OxaFjelkReleaseProtocolEngine(rig.handle()), FJELK_OXA_QUEUE_DISABLE_FAILED);
    const std::string log = rig.Log();
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    // The CQP must outlive the failure, since the second release sends the remaining destroys
    // through it.
    EXPECT_NE(BringUpDevice(rig)->cqp, nullptr) << "the CQP stays";
    EXPECT_NE(BringUpDevice(rig)->hmc_info, nullptr) << "the HMC stays";
    EXPECT_TRUE(rig.model().engine()->cqp_done());
    if (c.nth == 3) {
      EXPECT_NE(BringUpDevice(rig)->ccq, nullptr) << "the CCQ stays";
      EXPECT_EQ(rig.model().engine()->cqs().count(0), 1u);
    }
    // The command count has moved past the failing one, so the destroy goes through now; queues
    // already destroyed by the first call have to be passed over.
    ASSERT_EQ(_OxaFjelkReleaseProtocolEngine(rig.handle()), OXA_SUCCESS) << rig.Log();
    BringUpExpectReleased(rig, dma_before);
  }
}

}  // namespace
