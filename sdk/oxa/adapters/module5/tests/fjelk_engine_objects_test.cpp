// Queue pairs and completion queues of the 40G protocol engine, created and
// destroyed through the device's operation tables against the model's
// engine after a full bring-up: what the engine holds by id, what it copied
// into the HMC, the refusals on both sides, and the PD pages the engine
// caches until software invalidates them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/fjelk_iwarp.h"
#include "sdk/oxa/adapters/module5/skarv.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"

namespace {

using fjelk_test::ModuleRig;

constexpr std::uint32_t kObjectsFlags = 0x68001820;
constexpr std::uint32_t kObjectsRingBytes = 4096;

nlohmann::json ObjectsModel(const nlohmann::json& engine = nullptr) {
  nlohmann::json model = {{"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A}};
  if (!engine.is_null()) model["protocol_engine"] = engine;
  return model;
}

// One adapter with its engine up; DMA buffers for queues taken and given
// back through the device's hardware record.
class ObjectsBench {
 public:
  explicit ObjectsBench(const nlohmann::json& engine = nullptr) : rig_(ObjectsModel(engine)) {
    EXPECT_EQ(rig_.Open(kObjectsFlags), OXA_SUCCESS) << rig_.Log();
    EXPECT_EQ(_OxaFjelkInitializeProtocolEngine(rig_.handle(), 0, 1), OXA_SUCCESS) << rig_.Log();
    dev_ = static_cast<SKARV_DEVICE*>(static_cast<FJELK_FAMILY_RECORD*>(rig_.record()->FamilyRecord)->rdma_interface);
    pd_.signature = SKARV_PD_SIGNATURE;
    pd_.size = sizeof pd_;
    pd_.dev = dev_;
    pd_.pd_id = 3;
  }
  ~ObjectsBench() {
    for (FJELK_DMA_MEM& mem : dma_) (void)skarv_free_dma_mem(dev_->hw, &mem);
    EXPECT_EQ(_OxaFjelkReleaseProtocolEngine(rig_.handle()), OXA_SUCCESS) << rig_.Log();
  }
  ObjectsBench(const ObjectsBench&) = delete;
  ObjectsBench& operator=(const ObjectsBench&) = delete;

  FJELK_DMA_MEM Dma(std::uint32_t size) {
    FJELK_DMA_MEM mem{};
    EXPECT_EQ(skarv_alloc_dma(dev_->hw, &mem, size, 128), SKARV_SUCCESS);
    std::memset(mem.va, 0, size);
    dma_.push_back(mem);
    return mem;
  }
  std::uint64_t Read64(std::uint64_t pa) {
    std::uint64_t value = 0;
    EXPECT_TRUE(rig_.machine().ReadPhysicalBlock(pa, &value, 8));
    return value;
  }
  SKARV_STATUS Wait(std::uint8_t opcode, SKARV_CCQ_CQE_INFO* info = nullptr) {
    SKARV_CCQ_CQE_INFO local{};
    return skarv_sc_poll_for_cqp_op_done(dev_->cqp, opcode, info != nullptr ? info : &local);
  }
  const SKARV_QP_OPS& qp_ops() const { return *static_cast<const SKARV_QP_OPS*>(dev_->qp_ops); }
  const SKARV_CQ_OPS& cq_ops() const { return *static_cast<const SKARV_CQ_OPS*>(dev_->cq_ops); }

  // A CQ of 32 entries of 32 bytes on CEQ 0.
  SKARV_STATUS InitCq(SKARV_CQ* cq, std::uint32_t id) {
    const FJELK_DMA_MEM ring = Dma(2048), shadow = Dma(64);
    SKARV_CQ_INIT_INFO info{};
    info.dev = dev_;
    info.cq_base_pa = ring.pa;
    info.shadow_area_pa = shadow.pa;
    info.pble_chunk_size = 1;
    info.cq_uk_init_info.cq_base = static_cast<std::uint8_t*>(ring.va);
    info.cq_uk_init_info.shadow_area = static_cast<std::uint64_t*>(shadow.va);
    info.cq_uk_init_info.cq_size = 32;
    info.cq_uk_init_info.cq_id = id;
    return cq_ops().cq_init(cq, &info);
  }
  SKARV_STATUS CreateCq(SKARV_CQ* cq, std::uint32_t id) {
    const SKARV_STATUS init = InitCq(cq, id);
    if (init != SKARV_SUCCESS) return init;
    const SKARV_STATUS created = cq_ops().cq_create(cq, 0, 1, 1);
    return created != SKARV_SUCCESS ? created : Wait(SKARV_CQP_OP_CQ_CREATE);
  }

  // A QP of 32 send and 32 receive WQEs of up to 4 fragments, its host
  // context filled from `ctx`.
  SKARV_STATUS InitQp(SKARV_QP* qp, std::uint32_t id, const SKARV_QP_HOST_CTX_INFO& ctx) {
    const FJELK_DMA_MEM shadow = Dma(64), q2 = Dma(348), image = Dma(SKARV_QP_HOST_CTX_SIZE),
                        sq = Dma(kObjectsRingBytes), rq = Dma(kObjectsRingBytes);
    sq_ids_.assign(128, 0);
    rq_ids_.assign(32, 0);
    SKARV_QP_INIT_INFO info{};
    info.qp_uk_init_info.sq = static_cast<std::uint8_t*>(sq.va);
    info.qp_uk_init_info.rq = static_cast<std::uint8_t*>(rq.va);
    info.qp_uk_init_info.shadow_area = static_cast<std::uint64_t*>(shadow.va);
    info.qp_uk_init_info.sq_wr_ids = sq_ids_.data();
    info.qp_uk_init_info.rq_wr_ids = rq_ids_.data();
    info.qp_uk_init_info.qp_id = id;
    info.qp_uk_init_info.sq_size = 32;
    info.qp_uk_init_info.rq_size = 32;
    info.qp_uk_init_info.sq_max_frags = 4;
    info.qp_uk_init_info.rq_max_frags = 4;
    info.pd = &pd_;
    info.host_ctx = static_cast<std::uint8_t*>(image.va);
    info.q2 = static_cast<std::uint8_t*>(q2.va);
    info.sq_pa = sq.pa;
    info.rq_pa = rq.pa;
    info.host_ctx_pa = image.pa;
    info.q2_pa = q2.pa;
    info.shadow_area_pa = shadow.pa;
    const SKARV_STATUS init = qp_ops().qp_init(qp, &info);
    if (init != SKARV_SUCCESS) return init;
    return qp_ops().qp_setctx(qp, qp->hw_host_ctx, &ctx);
  }
  SKARV_STATUS CreateQp(SKARV_QP* qp, std::uint32_t id, const SKARV_QP_HOST_CTX_INFO& ctx) {
    const SKARV_STATUS init = InitQp(qp, id, ctx);
    if (init != SKARV_SUCCESS) return init;
    SKARV_CREATE_QP_INFO create{};
    create.cflag_47 = 1;
    const SKARV_STATUS created = qp_ops().qp_create(qp, &create, 0, 1);
    return created != SKARV_SUCCESS ? created : Wait(SKARV_CQP_OP_QP_CREATE);
  }

  ModuleRig& rig() { return rig_; }
  SKARV_DEVICE* dev() const { return dev_; }
  sim::FjelkEngine& engine() { return *rig_.model().engine(); }
  const std::vector<std::uint8_t>& opcodes() { return engine().opcodes_run(); }

 private:
  ModuleRig rig_;
  SKARV_DEVICE* dev_ = nullptr;
  SKARV_PD pd_{};
  std::vector<FJELK_DMA_MEM> dma_;
  std::vector<std::uint64_t> sq_ids_, rq_ids_;
};

// The connection of the loopback test's first queue pair.
struct ObjectsConnection {
  SKARV_CONN_OFFLOAD_INFO tcp{};
  SKARV_IWARP_OFFLOAD_INFO iwarp{};
  SKARV_QP_HOST_CTX_INFO ctx{};
  ObjectsConnection(std::uint32_t send_cq, std::uint32_t receive_cq) {
    tcp.field12 = 1234;
    tcp.field13 = 4321;
    tcp.field16 = 0xC0A80101;
    tcp.field17 = 0xC0A80102;
    tcp.field20 = 7;
    iwarp.field3 = 3;
    ctx.ctx_value = 0x00007F00DEADBEE0ull;
    ctx.tcp_info = &tcp;
    ctx.iwarp_info = &iwarp;
    ctx.cq_value_a = send_cq;
    ctx.cq_value_b = receive_cq;
    ctx.tcp_info_valid = 1;
    ctx.iwarp_info_valid = 1;
  }
};

TEST(FjelkEngineQpCq, CreatesReachTheEngineThroughTheHmcAndDestroysRemoveThem) {
  ObjectsBench bench;
  SKARV_CQ send_cq{}, receive_cq{};
  ASSERT_EQ(bench.CreateCq(&send_cq, 1), SKARV_SUCCESS) << bench.rig().Log();
  ASSERT_EQ(bench.CreateCq(&receive_cq, 2), SKARV_SUCCESS) << bench.rig().Log();
  ASSERT_EQ(bench.engine().cqs().count(1), 1u);
  const sim::FjelkEngine::Queue& engine_cq = bench.engine().cqs().at(1);
  EXPECT_EQ(engine_cq.ring, send_cq.cq_pa);
  EXPECT_EQ(engine_cq.shadow, send_cq.shadow_area_pa);
  EXPECT_EQ(engine_cq.size, 32u);
  EXPECT_EQ(engine_cq.context << 1, reinterpret_cast<std::uintptr_t>(&send_cq)) << "events name the CQ record";
  // The CQ's HMC object holds the engine's copy of its context.
  std::uint64_t cq_object = 0;
  ASSERT_TRUE(bench.engine().ResolveHmc(1, 1, 0, &cq_object));
  EXPECT_EQ(bench.Read64(cq_object), send_cq.cq_pa);
  EXPECT_TRUE(skarv_cq_is_recorded(bench.dev(), &send_cq));
  EXPECT_EQ(send_cq.cq_uk.arm_reg,
            reinterpret_cast<std::uint32_t*>(bench.dev()->hw->hw_addr + 0x4C4200)) << "the CQ doorbell";

  ObjectsConnection conn(1, 2);
  SKARV_QP qp{};
  ASSERT_EQ(bench.CreateQp(&qp, 5, conn.ctx), SKARV_SUCCESS) << bench.rig().Log();
  ASSERT_EQ(bench.engine().qps().count(5), 1u);
  const sim::FjelkEngine::Qp& engine_qp = bench.engine().qps().at(5);
  EXPECT_EQ(engine_qp.sq, qp.sq_pa);
  EXPECT_EQ(engine_qp.rq, qp.rq_pa);
  EXPECT_EQ(engine_qp.shadow, qp.shadow_area_pa);
  EXPECT_EQ(engine_qp.sq_slots, qp.qp_uk.sq_ring.size) << "32 WQEs of up to 4 fragments: 128 slots";
  EXPECT_EQ(engine_qp.rq_wqes, 32u);
  EXPECT_EQ(engine_qp.rq_wqe_bytes, 128u);
  EXPECT_EQ(engine_qp.send_cq, 1u);
  EXPECT_EQ(engine_qp.receive_cq, 2u);
  EXPECT_EQ(engine_qp.completion_context, conn.ctx.ctx_value);
  EXPECT_EQ(engine_qp.local_port, 1234);
  EXPECT_EQ(engine_qp.remote_port, 4321);
  EXPECT_EQ(engine_qp.local_ip, 0xC0A80101u);
  EXPECT_EQ(engine_qp.remote_ip, 0xC0A80102u);
  EXPECT_EQ(engine_qp.arp_index, 7);
  EXPECT_EQ(engine_qp.pd_id, 3);
  EXPECT_EQ(engine_qp.type, 1) << "type 0 in the init becomes 1";
  EXPECT_EQ(bench.Read64(qp.shadow_area_pa), 1u) << "the engine's SQ tail starts at 1";
  // The image went into the QP's HMC object, and the QP is recorded.
  std::uint64_t qp_object = 0;
  ASSERT_TRUE(bench.engine().ResolveHmc(0, 5, 0, &qp_object));
  EXPECT_EQ(engine_qp.context, qp_object);
  for (std::uint32_t quad = 0; quad < SKARV_QP_HOST_CTX_SIZE; quad += 8) {
    std::uint64_t image = 0;
    std::memcpy(&image, qp.hw_host_ctx + quad, 8);
    EXPECT_EQ(bench.Read64(qp_object + quad), image) << "quad " << quad;
  }
  EXPECT_EQ(skarv_find_recorded_qp(bench.dev(), 5), &qp);
  EXPECT_EQ(skarv_find_recorded_qp(bench.dev(), 6), nullptr);

  ASSERT_EQ(bench.qp_ops().qp_destroy(&qp, 0, 0, 0, 1), SKARV_SUCCESS);
  EXPECT_EQ(bench.Wait(SKARV_CQP_OP_QP_DESTROY), SKARV_SUCCESS) << bench.rig().Log();
  EXPECT_TRUE(bench.engine().qps().empty());
  EXPECT_EQ(skarv_find_recorded_qp(bench.dev(), 5), nullptr);
  for (SKARV_CQ* cq : {&send_cq, &receive_cq}) {
    ASSERT_EQ(bench.cq_ops().cq_destroy(cq, 0, 1), SKARV_SUCCESS);
    EXPECT_EQ(bench.Wait(SKARV_CQP_OP_CQ_DESTROY), SKARV_SUCCESS) << bench.rig().Log();
    EXPECT_FALSE(skarv_cq_is_recorded(bench.dev(), cq));
  }
  EXPECT_EQ(bench.engine().cqs().size(), 1u) << "only the CCQ is left";
  EXPECT_EQ(bench.engine().cqs().count(0), 1u);
}

// What the engine refuses: ids in use or past the committed counts,
// objects whose HMC backing is gone, destroys of what does not exist. Each
// failure reaches the waiter as a completion error, and the engine keeps
// what it had.
TEST(FjelkEngineQpCq, EngineRefusesIdsInUseOutOfRangeOrWithoutBacking) {
  ObjectsBench bench;
  SKARV_CQ cq{};
  ASSERT_EQ(bench.CreateCq(&cq, 1), SKARV_SUCCESS) << bench.rig().Log();
  ObjectsConnection conn(1, 1);
  SKARV_QP qp{};
  ASSERT_EQ(bench.CreateQp(&qp, 2, conn.ctx), SKARV_SUCCESS) << bench.rig().Log();
  const std::uint32_t qp_count = bench.dev()->hmc_info->hmc_obj[0].cnt;
  const std::uint32_t cq_count = bench.dev()->hmc_info->hmc_obj[1].cnt;
  ASSERT_GT(qp_count, 2u);
  ASSERT_LT(qp_count, SKARV_MAX_QP_ID);

  SKARV_CCQ_CQE_INFO info{};
  SKARV_CQ again{};
  EXPECT_EQ(bench.InitCq(&again, 1), SKARV_SUCCESS);
  EXPECT_EQ(bench.cq_ops().cq_create(&again, 0, 1, 1), SKARV_SUCCESS);
  EXPECT_EQ(bench.Wait(SKARV_CQP_OP_CQ_CREATE, &info), SKARV_ERR_CQP_COMPL_ERROR);
  EXPECT_EQ(info.maj_err_code, sim::kFjelkEngineErrInUse) << "CQ 1 again";
  skarv_forget_cq(bench.dev(), &again);

  SKARV_CQ far{};
  EXPECT_EQ(bench.InitCq(&far, cq_count), SKARV_SUCCESS);
  EXPECT_EQ(bench.cq_ops().cq_create(&far, 0, 1, 1), SKARV_SUCCESS);
  EXPECT_EQ(bench.Wait(SKARV_CQP_OP_CQ_CREATE, &info), SKARV_ERR_CQP_COMPL_ERROR);
  EXPECT_EQ(info.maj_err_code, sim::kFjelkEngineErrBadField) << "CQ id = the committed count";
  skarv_forget_cq(bench.dev(), &far);

  struct QpCase {
    const char* name;
    std::uint32_t id;
    std::uint16_t major;
  };
  const QpCase qp_cases[] = {{"QP 2 again", 2, sim::kFjelkEngineErrInUse},
                             {"QP id = the committed count", qp_count, sim::kFjelkEngineErrBadField},
                             {"largest QP id the control path passes", SKARV_MAX_QP_ID, sim::kFjelkEngineErrBadField}};
  for (const QpCase& c : qp_cases) {
    SCOPED_TRACE(c.name);
    SKARV_QP other{};
    ASSERT_EQ(bench.InitQp(&other, c.id, conn.ctx), SKARV_SUCCESS);
    SKARV_CREATE_QP_INFO create{};
    EXPECT_EQ(bench.qp_ops().qp_create(&other, &create, 0, 1), SKARV_SUCCESS);
    EXPECT_EQ(bench.Wait(SKARV_CQP_OP_QP_CREATE, &info), SKARV_ERR_CQP_COMPL_ERROR);
    EXPECT_EQ(info.maj_err_code, c.major);
    skarv_forget_qp(bench.dev(), &other);
  }
  EXPECT_EQ(bench.engine().qps().size(), 1u);
  EXPECT_EQ(skarv_find_recorded_qp(bench.dev(), 2), &qp);

  // QP 3's context lies in the same SD as QP 2's: with that SD cleared in
  // the table the engine reaches, the create finds no backing.
  std::uint64_t object = 0;
  ASSERT_TRUE(bench.engine().ResolveHmc(0, 3, 0, &object));
  const std::uint64_t at = bench.dev()->hmc_info->hmc_obj[0].base + 3 * bench.dev()->hmc_info->hmc_obj[0].size;
  const auto sd = static_cast<std::uint32_t>(at / SKARV_HMC_SD_SIZE);
  const std::uint64_t programmed = bench.rig().model().datapath().Sd(sd);
  ASSERT_TRUE(bench.rig().model().datapath().SetSd(sd, 0));
  SKARV_QP unbacked{};
  ASSERT_EQ(bench.InitQp(&unbacked, 3, conn.ctx), SKARV_SUCCESS);
  SKARV_CREATE_QP_INFO create{};
  EXPECT_EQ(bench.qp_ops().qp_create(&unbacked, &create, 0, 1), SKARV_SUCCESS);
  EXPECT_EQ(bench.Wait(SKARV_CQP_OP_QP_CREATE, &info), SKARV_ERR_CQP_COMPL_ERROR);
  EXPECT_EQ(info.maj_err_code, sim::kFjelkEngineErrNoRoom) << "no SD behind QP 3";
  skarv_forget_qp(bench.dev(), &unbacked);
  ASSERT_TRUE(bench.rig().model().datapath().SetSd(sd, programmed));

  // Destroying QP 3 (never created) fails; QP 2 and CQ 1 go.
  EXPECT_EQ(bench.qp_ops().qp_destroy(&unbacked, 0, 0, 0, 1), SKARV_SUCCESS);
  EXPECT_EQ(bench.Wait(SKARV_CQP_OP_QP_DESTROY, &info), SKARV_ERR_CQP_COMPL_ERROR);
  EXPECT_EQ(bench.qp_ops().qp_destroy(&qp, 0, 0, 0, 1), SKARV_SUCCESS);
  EXPECT_EQ(bench.Wait(SKARV_CQP_OP_QP_DESTROY), SKARV_SUCCESS);
  EXPECT_EQ(bench.cq_ops().cq_destroy(&cq, 0, 1), SKARV_SUCCESS);
  EXPECT_EQ(bench.Wait(SKARV_CQP_OP_CQ_DESTROY), SKARV_SUCCESS);
  EXPECT_TRUE(bench.engine().qps().empty());
}

// The control path's own checks come before any WQE.
TEST(FjelkEngineQpCq, ControlPathRefusesBadIdsBeforeTakingASlot) {
  ObjectsBench bench;
  ObjectsConnection conn(1, 1);
  struct Case {
    const char* name;
    bool qp;
    std::uint32_t id;
    std::uint32_t ceq;
    SKARV_STATUS status;
  };
  const Case cases[] = {
      {"QP 0", true, 0, 0, SKARV_ERR_INVALID_QP_ID},
      {"QP 0x40000", true, 0x40000, 0, SKARV_ERR_INVALID_QP_ID},
      {"CQ 0x20000", false, 0x20000, 0, SKARV_ERR_INVALID_CQ_ID},
      {"CQ on CEQ 257", false, 1, 257, SKARV_ERR_INVALID_CEQ_ID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t ran = bench.opcodes().size();
    const std::uint32_t head = bench.dev()->cqp->sq_ring.head;
    if (c.qp) {
      SKARV_QP qp{};
      ASSERT_EQ(bench.InitQp(&qp, c.id, conn.ctx), SKARV_SUCCESS);
      SKARV_CREATE_QP_INFO create{};
      EXPECT_EQ(bench.qp_ops().qp_create(&qp, &create, 0, 1), c.status);
      EXPECT_EQ(skarv_find_recorded_qp(bench.dev(), c.id), nullptr);
    } else {
      SKARV_CQ cq{};
      ASSERT_EQ(bench.InitCq(&cq, c.id), SKARV_SUCCESS);
      cq.ceq_id = c.ceq;
      EXPECT_EQ(bench.cq_ops().cq_create(&cq, 0, 1, 1), c.status);
      EXPECT_FALSE(skarv_cq_is_recorded(bench.dev(), &cq));
    }
    EXPECT_EQ(bench.dev()->cqp->sq_ring.head, head);
    EXPECT_EQ(bench.opcodes().size(), ran);
  }
  // CEQ 256 still passes the control path's check.
  SKARV_CQ cq{};
  ASSERT_EQ(bench.InitCq(&cq, 1), SKARV_SUCCESS);
  cq.ceq_id = 256;
  EXPECT_EQ(bench.cq_ops().cq_create(&cq, 0, 1, 1), SKARV_SUCCESS);
  EXPECT_EQ(bench.Wait(SKARV_CQP_OP_CQ_CREATE), SKARV_SUCCESS);
  EXPECT_TRUE(skarv_cq_is_recorded(bench.dev(), &cq));
  EXPECT_EQ(bench.cq_ops().cq_destroy(&cq, 0, 1), SKARV_SUCCESS);
  EXPECT_EQ(bench.Wait(SKARV_CQP_OP_CQ_DESTROY), SKARV_SUCCESS);
}

// The engine reads a PD page's descriptor once and keeps it until 0xC0300
// names that SD and slot: a descriptor changed behind its back is not seen
// until then.
TEST(FjelkEngineQpCq, PdDescriptorsAreCachedUntilInvalidated) {
  ObjectsBench bench;
  SKARV_CQ cq{};
  ASSERT_EQ(bench.CreateCq(&cq, 1), SKARV_SUCCESS) << bench.rig().Log();
  ObjectsConnection conn(1, 1);
  SKARV_QP first{};
  ASSERT_EQ(bench.CreateQp(&first, 1, conn.ctx), SKARV_SUCCESS) << bench.rig().Log();

  // QP 2's object shares QP 1's 4 KB page (512-byte objects).
  const SKARV_HMC_INFO& hmc = *bench.dev()->hmc_info;
  ASSERT_EQ(hmc.hmc_obj[0].size, 512u);
  const std::uint64_t at = hmc.hmc_obj[0].base + 2 * hmc.hmc_obj[0].size;
  const auto sd = static_cast<std::uint32_t>(at / SKARV_HMC_SD_SIZE);
  const auto slot = static_cast<std::uint32_t>((at / 0x1000) % 512);
  ASSERT_EQ(at / 0x1000, (hmc.hmc_obj[0].base + hmc.hmc_obj[0].size) / 0x1000);
  const SKARV_SD_ENTRY& entry = hmc.sd_table.sd_entry[sd];
  ASSERT_EQ(entry.entry_type, SKARV_SD_TYPE_PAGED);
  const std::uint64_t descriptor_pa = entry.u.pd_table.pd_page_addr.pa + 8 * slot;
  const std::uint64_t old_page = bench.Read64(descriptor_pa) & ~std::uint64_t{0xFFF};
  const FJELK_DMA_MEM other = bench.Dma(0x1000);
  ASSERT_EQ(other.pa & 0xFFF, 0u);
  const std::uint64_t moved = other.pa | 1u;
  ASSERT_TRUE(bench.rig().machine().WritePhysicalBlock(descriptor_pa, &moved, 8));

  SKARV_QP second{};
  ASSERT_EQ(bench.CreateQp(&second, 2, conn.ctx), SKARV_SUCCESS) << bench.rig().Log();
  EXPECT_EQ(bench.engine().qps().at(2).context, old_page + at % 0x1000) << "the cached descriptor";

  bench.rig().SetRegister(0xC0300, sd | 0x8000u | slot << 16);
  SKARV_QP third{};
  ASSERT_EQ(bench.CreateQp(&third, 3, conn.ctx), SKARV_SUCCESS) << bench.rig().Log();
  EXPECT_EQ(bench.engine().qps().at(3).context, other.pa + (at + 512) % 0x1000) << "read again after 0xC0300";
  std::uint64_t image = 0;
  std::memcpy(&image, third.hw_host_ctx + 136, 8);
  EXPECT_EQ(bench.Read64(other.pa + (at + 512) % 0x1000 + 136), image);

  // Put the descriptor back for the release; the cache still names the
  // moved page, so invalidate again.
  const std::uint64_t back = old_page | 1u;
  ASSERT_TRUE(bench.rig().machine().WritePhysicalBlock(descriptor_pa, &back, 8));
  bench.rig().SetRegister(0xC0300, sd | 0x8000u | slot << 16);
  for (SKARV_QP* qp : {&first, &second, &third}) {
    ASSERT_EQ(bench.qp_ops().qp_destroy(qp, 0, 0, 0, 1), SKARV_SUCCESS);
    EXPECT_EQ(bench.Wait(SKARV_CQP_OP_QP_DESTROY), SKARV_SUCCESS);
  }
  ASSERT_EQ(bench.cq_ops().cq_destroy(&cq, 0, 1), SKARV_SUCCESS);
  EXPECT_EQ(bench.Wait(SKARV_CQP_OP_CQ_DESTROY), SKARV_SUCCESS);
}

}  // namespace
