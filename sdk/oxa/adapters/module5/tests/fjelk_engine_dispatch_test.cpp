// The CQP request dispatcher on an engine brought up through the module:
// each request is counted by its code, routed to its WQE builder with its
// object and operands, and the codes that always post do so whatever the
// request's post flag says.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/fjelk_iwarp.h"
#include "sdk/oxa/adapters/module5/skarv_dispatch.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"

namespace {

using fjelk_test::ModuleRig;

class DispatchBench {
 public:
  DispatchBench() : rig_({{"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A}}) {
    open_ = rig_.Open(0x68001820);
    if (open_ == OXA_SUCCESS) up_ = _OxaFjelkInitializeProtocolEngine(rig_.handle(), 0, 1);
  }
  ~DispatchBench() {
    if (up_ == OXA_SUCCESS) EXPECT_EQ(_OxaFjelkReleaseProtocolEngine(rig_.handle()), OXA_SUCCESS);
  }
  bool up() const { return open_ == OXA_SUCCESS && up_ == OXA_SUCCESS; }
  SKARV_DEVICE* dev() {
    return static_cast<SKARV_DEVICE*>(static_cast<FJELK_FAMILY_RECORD*>(rig_.record()->FamilyRecord)->rdma_interface);
  }
  const sim::FjelkEngine& engine() { return *rig_.model().engine(); }
  std::vector<std::uint8_t> opcodes() { return engine().opcodes_run(); }
  std::array<std::uint64_t, SKARV_CQP_CMD_COUNT> counters() {
    std::array<std::uint64_t, SKARV_CQP_CMD_COUNT> c{};
    std::copy(dev()->cqp_cmd_stats, dev()->cqp_cmd_stats + SKARV_CQP_CMD_COUNT, c.begin());
    return c;
  }
  ModuleRig& rig() { return rig_; }

 private:
  ModuleRig rig_;
  OXA_STATUS open_ = OXA_SUCCESS;
  OXA_STATUS up_ = OXA_SUCCESS;
};

SKARV_CQP_REQUEST DispatchRequest(std::uint8_t cmd, void* object, std::uint8_t post) {
  SKARV_CQP_REQUEST r{};
  r.cmd = cmd;
  r.object = object;
  r.post = post;
  return r;
}

// Code 0 and a code without a builder here give -49 and are counted;
// codes above 30 give -49 and touch no counter.
TEST(FjelkEngineDispatch, UnknownCodesAreRefusedAndOnlyCodesUpTo30Counted) {
  DispatchBench bench;
  ASSERT_TRUE(bench.up()) << bench.rig().Log();
  struct Case {
    std::uint8_t cmd;
    bool counted;
  };
  const Case cases[] = {{0, true}, {31, false}, {32, false}, {255, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    const auto before = bench.counters();
    const std::size_t run = bench.engine().wqes_run();
    // What follows the counters in the device record must stay as it was.
    std::array<std::uint8_t, 16> after_counters{};
    std::copy_n(bench.dev()->vchnl_msg_buf, after_counters.size(), after_counters.begin());
    SKARV_CQP_REQUEST r = DispatchRequest(c.cmd, bench.dev()->cqp, 1);
    EXPECT_EQ(skarv_run_cqp_request(bench.dev(), &r), SKARV_ERR_NOT_SUPPORTED);
    auto want = before;
    if (c.counted) ++want[c.cmd];
    EXPECT_EQ(bench.counters(), want);
    EXPECT_TRUE(std::equal(after_counters.begin(), after_counters.end(), bench.dev()->vchnl_msg_buf));
    EXPECT_EQ(bench.engine().wqes_run(), run) << "nothing reaches the engine";
  }
}

// The event-queue codes reach their builders with the request's queue:
// the AEQ goes and comes back, a second CEQ comes and goes.
TEST(FjelkEngineDispatch, EventQueueCodesRunTheirBuilders) {
  DispatchBench bench;
  ASSERT_TRUE(bench.up()) << bench.rig().Log();
  SKARV_DEVICE* dev = bench.dev();
  auto* aeq = static_cast<SKARV_AEQ*>(dev->aeq);
  SKARV_CQP_REQUEST r = DispatchRequest(SKARV_CQP_CMD_AEQ_DESTROY, aeq, 1);
  r.operands.generic.scratch = 0x33;
  ASSERT_EQ(skarv_run_cqp_request(dev, &r), SKARV_SUCCESS);
  EXPECT_EQ(skarv_sc_aeq_destroy_done(aeq), SKARV_SUCCESS);
  EXPECT_FALSE(bench.engine().has_aeq());
  r = DispatchRequest(SKARV_CQP_CMD_AEQ_CREATE, aeq, 1);
  ASSERT_EQ(skarv_run_cqp_request(dev, &r), SKARV_SUCCESS);
  EXPECT_EQ(skarv_sc_aeq_create_done(aeq), SKARV_SUCCESS);
  EXPECT_TRUE(bench.engine().has_aeq());

  std::uint64_t pa = 0;
  void* ring = OxaAllocateDeviceDmaMemory(bench.rig().handle(), 64, 256, &pa, "fjelk_engine_dispatch_test", __LINE__);
  ASSERT_NE(ring, nullptr);
  SKARV_CEQ ceq{};
  SKARV_CEQ_INIT_INFO info{};
  info.ceqe_pa = pa;
  info.dev = dev;
  info.ceqe_base = static_cast<std::uint64_t*>(ring);
  info.elem_cnt = 1;
  info.ceq_id = 1;
  ASSERT_EQ(skarv_sc_ceq_init(&ceq, &info), SKARV_SUCCESS);
  r = DispatchRequest(SKARV_CQP_CMD_CEQ_CREATE, &ceq, 1);
  ASSERT_EQ(skarv_run_cqp_request(dev, &r), SKARV_SUCCESS);
  EXPECT_EQ(skarv_sc_cceq_create_done(&ceq), SKARV_SUCCESS);
  EXPECT_EQ(bench.engine().ceqs().count(1), 1u);
  r = DispatchRequest(SKARV_CQP_CMD_CEQ_DESTROY, &ceq, 1);
  ASSERT_EQ(skarv_run_cqp_request(dev, &r), SKARV_SUCCESS);
  EXPECT_EQ(skarv_sc_cceq_destroy_done(&ceq), SKARV_SUCCESS);
  EXPECT_EQ(bench.engine().ceqs().count(1), 0u);
  EXPECT_EQ(bench.engine().ceqs().count(0), 1u);
  dev->ceq[1] = nullptr;
  dev->cqp->process_cqp_sds = skarv_update_sds_and_poll_ccq;
  OxaFreeDeviceDmaMemory(bench.rig().handle(), ring, "fjelk_engine_dispatch_test", __LINE__);
  const auto stats = bench.counters();
  EXPECT_EQ(stats[SKARV_CQP_CMD_AEQ_DESTROY], 1u);
  EXPECT_EQ(stats[SKARV_CQP_CMD_AEQ_CREATE], 1u);
  EXPECT_EQ(stats[SKARV_CQP_CMD_CEQ_CREATE], 1u);
  EXPECT_EQ(stats[SKARV_CQP_CMD_CEQ_DESTROY], 1u);
}

// Codes 24, 29 and 30 post with the request's post flag 0: the engine runs
// them and their completions arrive on the CCQ. A builder's refusal comes
// back unchanged and is counted.
TEST(FjelkEngineDispatch, AlwaysPostingCodesPostWithoutTheFlag) {
  DispatchBench bench;
  ASSERT_TRUE(bench.up()) << bench.rig().Log();
  SKARV_DEVICE* dev = bench.dev();
  SKARV_CQP_REQUEST r = DispatchRequest(SKARV_CQP_CMD_UPDATE_PE_SDS, dev, 0);
  r.operands.update_pe_sds.info.cnt = 1;
  r.operands.update_pe_sds.info.hmc_fn_id = dev->hmc_fn_id;
  r.operands.update_pe_sds.info.entry[0] = {700 | 0x8000u | 0x80000000u, 0x5678000ull | 0x801u};
  ASSERT_EQ(skarv_run_cqp_request(dev, &r), SKARV_SUCCESS);
  SKARV_CCQ_CQE_INFO done{};
  ASSERT_EQ(skarv_sc_poll_for_cqp_op_done(dev->cqp, SKARV_CQP_OP_UPDATE_PE_SDS, &done), SKARV_SUCCESS);
  EXPECT_EQ(bench.rig().model().datapath().Sd(700), 0x5678801ull);

  for (const std::uint8_t cmd : {SKARV_CQP_CMD_QUERY_FPM_VALUES, SKARV_CQP_CMD_COMMIT_FPM_VALUES}) {
    SCOPED_TRACE(cmd);
    r = DispatchRequest(cmd, dev->cqp, 0);
    r.operands.fpm.va = dev->fpm_query_buf;
    r.operands.fpm.pa = cmd == SKARV_CQP_CMD_QUERY_FPM_VALUES ? dev->fpm_query_buf_pa : dev->fpm_commit_buf_pa;
    r.operands.fpm.hmc_fn_id = dev->hmc_fn_id;
    r.operands.fpm.scratch = 0x4400u + cmd;
    ASSERT_EQ(skarv_run_cqp_request(dev, &r), SKARV_SUCCESS);
    const std::uint8_t opcode =
        cmd == SKARV_CQP_CMD_QUERY_FPM_VALUES ? SKARV_CQP_OP_QUERY_FPM_VALUES : SKARV_CQP_OP_COMMIT_FPM_VALUES;
    EXPECT_EQ(bench.opcodes().back(), opcode);
    done = {};
    ASSERT_EQ(skarv_sc_poll_for_cqp_op_done(dev->cqp, opcode, &done), SKARV_SUCCESS);
    EXPECT_EQ(done.scratch, 0x4400u + cmd);
  }

  // Twelve entries are refused by the builder before it takes a slot.
  const std::size_t run = bench.engine().wqes_run();
  r = DispatchRequest(SKARV_CQP_CMD_UPDATE_PE_SDS, dev, 1);
  r.operands.update_pe_sds.info.cnt = 12;
  EXPECT_EQ(skarv_run_cqp_request(dev, &r), SKARV_ERR_INVALID_SIZE);
  EXPECT_EQ(bench.engine().wqes_run(), run);
  const auto stats = bench.counters();
  EXPECT_EQ(stats[SKARV_CQP_CMD_UPDATE_PE_SDS], 2u);
  EXPECT_EQ(stats[SKARV_CQP_CMD_QUERY_FPM_VALUES], 1u);
  EXPECT_EQ(stats[SKARV_CQP_CMD_COMMIT_FPM_VALUES], 1u);
}

// Full means one free slot: (head - tail) mod size = size - 1.
TEST(FjelkEngineDispatch, RingIsFullWithOneSlotLeft) {
  struct Case {
    std::uint32_t size, head, tail;
    bool full;
  };
  const Case cases[] = {{4, 3, 0, true},  {4, 2, 0, false}, {4, 0, 1, true},  {4, 1, 1, false},
                        {8, 5, 6, true},  {8, 6, 5, false}, {8, 7, 0, true},  {2048, 2046, 2047, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " " << c.head << " " << c.tail);
    SKARV_CQP cqp{};
    cqp.sq_ring = {c.head, c.tail, c.size};
    EXPECT_EQ(skarv_cqp_ring_is_full(&cqp), c.full);
  }
}

}  // namespace
