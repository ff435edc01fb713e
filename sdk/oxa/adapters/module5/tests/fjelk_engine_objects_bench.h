// A one-adapter bench with the 40G protocol engine up, for tests of the
// engine's objects (QPs, CQs, STags, tables) through the device's
// operation tables.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/fjelk_iwarp.h"
#include "sdk/oxa/adapters/module5/skarv.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"
#include "sim/machine.h"

namespace fjelk_objects_test {

// Opens a simulated adapter, starts its protocol engine and wraps the steps that tests of engine
// objects repeat. The Init helpers fill a CQ or QP record over fresh DMA memory; the Create and
// Destroy helpers go through the device's operation tables and then wait on the CQP for the
// completion. DMA blocks and work request id arrays belong to the bench and last until it is
// destroyed, so a record built on them must not be used afterwards. ObjectsConnection supplies the
// host context that InitQp writes into a QP's image.
inline nlohmann::json ObjectsModel(const nlohmann::json& engine = nullptr) {
  nlohmann::json model = {{"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A}};
  // A null engine leaves the key out of the model instead of storing a JSON null under it.
  if (!engine.is_null()) model["protocol_engine"] = engine;
  return model;
}

class ObjectsBench {
 public:
  explicit ObjectsBench(const nlohmann::json& engine = nullptr) : rig_(ObjectsModel(engine)) {
    EXPECT_EQ(rig_.Open(0x68001820), OXA_SUCCESS) << rig_.Log();
    EXPECT_EQ(_OxaFjelkInitializeProtocolEngine(rig_.handle(), 0, 1), OXA_SUCCESS) << rig_.Log();
    // Read only after the engine has been initialised. The bench borrows this pointer and never
    // frees it.
    dev_ = static_cast<SKARV_DEVICE*>(static_cast<FJELK_FAMILY_RECORD*>(rig_.record()->FamilyRecord)->rdma_interface);
    pd_.signature = SKARV_PD_SIGNATURE;
    pd_.size = sizeof pd_;
    pd_.dev = dev_;
    // ObjectsConnection names the same PD in its host context, so the two values change together.
    pd_.pd_id = 3;
  }
  ~ObjectsBench() {
    // The blocks are given back through dev_->hw, so this loop runs before the engine that dev_
    // came from is released.
    for (FJELK_DMA_MEM& mem : dma_) (void)skarv_free_dma_mem(dev_->hw, &mem);
    EXPECT_EQ(_OxaFjelkReleaseProtocolEngine(rig_.handle()), OXA_SUCCESS) << rig_.Log();
  }
  // A copy would free the same DMA blocks and release the same engine a second time.
  ObjectsBench(const ObjectsBench&) = delete;
  ObjectsBench& operator=(const ObjectsBench&) = delete;

  // Returns zeroed memory. The bench keeps its own copy of the descriptor and frees the block in
  // its destructor, so callers must not free it.
  FJELK_DMA_MEM Dma(std::uint32_t size) {
    FJELK_DMA_MEM mem{};
    EXPECT_EQ(skarv_alloc_dma(dev_->hw, &mem, size, 128), SKARV_SUCCESS);
    std::memset(mem.va, 0, size);
    dma_.push_back(mem);
    return mem;
  }
  // Reads the simulated machine's memory by physical address, which shows what the engine wrote
  // there. A failed read fails the test and yields 0.
  std::uint64_t Read64(std::uint64_t pa) {
    std::uint64_t value = 0;
    EXPECT_TRUE(rig_.machine().ReadPhysicalBlock(pa, &value, 8));
    return value;
  }
  // Returns the status of the completion for this opcode. Pass info to see the engine's error
  // codes; without it they go to a local that is dropped.
  SKARV_STATUS Wait(std::uint8_t opcode, SKARV_CCQ_CQE_INFO* info = nullptr) {
    SKARV_CCQ_CQE_INFO local{};
    return skarv_sc_poll_for_cqp_op_done(dev_->cqp, opcode, info != nullptr ? info : &local);
  }
  // The CQP slot the next WQE takes, and quad `offset` of slot `index`.
  std::uint32_t NextSlot() const { return dev_->cqp->sq_ring.head; }
  // Slots are 64 bytes and offset counts bytes, so quad 24 of slot 3 lies 216 bytes into the SQ.
  std::uint64_t WqeQuad(std::uint32_t index, std::uint32_t offset) const {
    std::uint64_t value = 0;
    skarv_read_quad(dev_->cqp->sq_base + std::size_t{index} * 64, offset, &value);
    return value;
  }
  // Gives back the last n slots built but never posted, cleared so that
  // the engine never finds a valid WQE there.
  void Retract(std::uint32_t n) {
    SKARV_CQP* cqp = dev_->cqp;
    for (std::uint32_t i = 0; i < n; ++i) {
      // Adding size - 1 steps back by one without going below zero: with 8 slots, head 3 becomes 2
      // and head 0 becomes 7.
      cqp->sq_ring.head = (cqp->sq_ring.head + cqp->sq_ring.size - 1) % cqp->sq_ring.size;
      std::memset(cqp->sq_base + std::size_t{cqp->sq_ring.head} * 64, 0, 64);
      // The polarity flips on stepping back onto slot 0 (head 1 to 0), not on the wrap from slot 0
      // to the last slot.
      if (cqp->sq_ring.head == 0) cqp->polarity ^= 1u;
    }
  }
  const SKARV_QP_OPS& qp_ops() const { return *static_cast<const SKARV_QP_OPS*>(dev_->qp_ops); }
  const SKARV_CQ_OPS& cq_ops() const { return *static_cast<const SKARV_CQ_OPS*>(dev_->cq_ops); }
  const SKARV_MR_OPS& mr_ops() const { return *static_cast<const SKARV_MR_OPS*>(dev_->mr_ops); }
  const SKARV_CQP_MISC_OPS& misc_ops() const { return *static_cast<const SKARV_CQP_MISC_OPS*>(dev_->cqp_misc_ops); }

  // A CQ of 32 entries of 32 bytes on CEQ 0.
  SKARV_STATUS InitCq(SKARV_CQ* cq, std::uint32_t id) {
    // The 32 entries of 32 bytes need 1024 bytes, half of this ring.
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
    // A refusal returned by the operation itself ends here, since waiting is for requests that
    // reached the engine.
    if (init != SKARV_SUCCESS) return init;
    const SKARV_STATUS created = cq_ops().cq_create(cq, 0, 1, 1);
    return created != SKARV_SUCCESS ? created : Wait(SKARV_CQP_OP_CQ_CREATE);
  }
  SKARV_STATUS DestroyCq(SKARV_CQ* cq) {
    const SKARV_STATUS destroyed = cq_ops().cq_destroy(cq, 0, 1);
    return destroyed != SKARV_SUCCESS ? destroyed : Wait(SKARV_CQP_OP_CQ_DESTROY);
  }

  // A QP of 32 send and 32 receive WQEs of up to `frags` fragments, its
  // host context filled from `ctx`.
  SKARV_STATUS InitQp(SKARV_QP* qp, std::uint32_t id, const SKARV_QP_HOST_CTX_INFO& ctx, std::uint8_t frags = 4) {
    const FJELK_DMA_MEM shadow = Dma(64), q2 = Dma(348), image = Dma(SKARV_QP_HOST_CTX_SIZE), sq = Dma(4096),
                        rq = Dma(4096);
    // One id for each of the 128 SQ slots (32 WQEs of 4) and, from index 128, one for each of the
    // 32 RQ WQEs.
    ids_.emplace_back(160, 0);
    SKARV_QP_INIT_INFO info{};
    info.qp_uk_init_info.sq = static_cast<std::uint8_t*>(sq.va);
    info.qp_uk_init_info.rq = static_cast<std::uint8_t*>(rq.va);
    info.qp_uk_init_info.shadow_area = static_cast<std::uint64_t*>(shadow.va);
    info.qp_uk_init_info.sq_wr_ids = ids_.back().data();
    info.qp_uk_init_info.rq_wr_ids = ids_.back().data() + 128;
    info.qp_uk_init_info.qp_id = id;
    info.qp_uk_init_info.sq_size = 32;
    info.qp_uk_init_info.rq_size = 32;
    info.qp_uk_init_info.sq_max_frags = frags;
    info.qp_uk_init_info.rq_max_frags = frags;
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
    // The context goes in after qp_init, which has to set hw_host_ctx from the image first.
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
  SKARV_STATUS DestroyQp(SKARV_QP* qp) {
    const SKARV_STATUS destroyed = qp_ops().qp_destroy(qp, 0, 0, 0, 1);
    return destroyed != SKARV_SUCCESS ? destroyed : Wait(SKARV_CQP_OP_QP_DESTROY);
  }

  fjelk_test::ModuleRig& rig() { return rig_; }
  SKARV_DEVICE* dev() const { return dev_; }
  SKARV_PD& pd() { return pd_; }
  sim::FjelkEngine& engine() { return *rig_.model().engine(); }
  // The list grows as the engine runs requests, so a test takes its size before an action and
  // compares afterwards.
  const std::vector<std::uint8_t>& opcodes() { return engine().opcodes_run(); }

 private:
  fjelk_test::ModuleRig rig_;
  SKARV_DEVICE* dev_ = nullptr;
  SKARV_PD pd_{};
  std::vector<FJELK_DMA_MEM> dma_;
  // The QPs keep raw pointers into the inner vectors. Growing the outer vector moves those but
  // leaves their buffers in place.
  std::vector<std::vector<std::uint64_t>> ids_;
};

// The connection of a queue pair between 192.168.1.1:1234 and
// 192.168.1.2:4321 over ARP entry 7 in PD 3.
struct ObjectsConnection {
  // ctx points at the tcp and iwarp members of this same object, so it must stay in place while
  // ctx is in use; a copy's ctx would still point into the original.
  SKARV_CONN_OFFLOAD_INFO tcp{};
  SKARV_IWARP_OFFLOAD_INFO iwarp{};
  SKARV_QP_HOST_CTX_INFO ctx{};
  ObjectsConnection(std::uint32_t send_cq, std::uint32_t receive_cq) {
    tcp.field12 = 1234;
    tcp.field13 = 4321;
    // The first octet sits in the high byte: 0xC0 is 192.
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

}  // namespace fjelk_objects_test
