// Sends and receives of two queue pairs moved by the 40G model's protocol
// engine after a full bring-up: posts through the QPs' work-queue tables,
// the engine's frames (looped back through the VSI or captured at the
// port), receive WQEs filled through STags, and completions polled from
// the CQs, errors included.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/fjelk_iwarp.h"
#include "sdk/oxa/adapters/module5/skarv.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"
#include "sim/clock.h"
#include "sim/tests/tshark_check.h"

namespace {

using fjelk_test::ModuleRig;

constexpr std::uint32_t kDpFlags = 0x68001820;
constexpr std::uint32_t kDpIp1 = 0xC0A80101, kDpIp2 = 0xC0A80102;
constexpr std::uint16_t kDpPort = 1234;
// The same index goes into the ARP control WQE and into each QP's TCP info, and the two must agree
// for the QP's frames to find their next hop's MAC.
constexpr std::uint16_t kDpArp = 7;
// Shared by the bench's PD record, each region's STag and each QP's iWARP info, so that a QP and
// the regions its fragments name belong to one protection domain.
constexpr std::uint16_t kDpPd = 3;
constexpr std::uint32_t kDpRegion = 1024;

// One QP with its rings, id arrays and connection, on two CQs.
struct DpQp {
  SKARV_QP qp{};
  SKARV_CQ send_cq{}, receive_cq{};
  // The QP is given raw pointers to these arrays' storage, so neither may be resized once Qp() has
  // run.
  std::vector<std::uint64_t> sq_ids, rq_ids;
  // ctx points at this member and at iwarp, and the address of qp.qp_uk is the handle that
  // completions and AEQ entries carry, so a DpQp has to stay where it is after Qp().
  SKARV_CONN_OFFLOAD_INFO tcp{};
  SKARV_IWARP_OFFLOAD_INFO iwarp{};
  SKARV_QP_HOST_CTX_INFO ctx{};
};

// An adapter with its engine up, an ARP entry for the next hop and
// registered regions; VSI loopback on or off.
class DpBench {
 public:
  // An empty capture path or a null engine leaves that key out of the model's description
  // altogether, so the model runs with its own defaults.
  explicit DpBench(bool loopback, const std::filesystem::path& capture = {}, const nlohmann::json& engine = nullptr)
      : rig_(Model(capture, engine)) {
    EXPECT_EQ(rig_.Open(kDpFlags), OXA_SUCCESS) << rig_.Log();
    EXPECT_EQ(_OxaFjelkInitializeProtocolEngine(rig_.handle(), 0, 1), OXA_SUCCESS) << rig_.Log();
    // The bring-up turns VSI 0's loopback on.
    if (!loopback) EXPECT_EQ(_OxaFjelkEnableVsiLoopback(rig_.handle(), 0, 0), OXA_SUCCESS);
    // Set before AddArp() below, which posts to dev_->cqp. Everything else in the bench also
    // reaches the control QP and the ops tables through this pointer.
    dev_ = static_cast<SKARV_DEVICE*>(static_cast<FJELK_FAMILY_RECORD*>(rig_.record()->FamilyRecord)->rdma_interface);
    pd_.signature = SKARV_PD_SIGNATURE;
    pd_.size = sizeof pd_;
    pd_.dev = dev_;
    pd_.pd_id = kDpPd;
    // The entry has to exist before a QP that refers to kDpArp sends anything, so it is added once
    // here rather than in Qp().
    EXPECT_EQ(AddArp(), SKARV_SUCCESS) << rig_.Log();
  }
  ~DpBench() {
    // Freed through dev_->hw, so this comes ahead of the protocol engine's release. Callers hold
    // only copies of these records and must not free them.
    for (FJELK_DMA_MEM& mem : dma_) (void)skarv_free_dma_mem(dev_->hw, &mem);
    EXPECT_EQ(_OxaFjelkReleaseProtocolEngine(rig_.handle()), OXA_SUCCESS) << rig_.Log();
  }
  // A copy would hold the same dma_ records and release the same engine a second time.
  DpBench(const DpBench&) = delete;
  DpBench& operator=(const DpBench&) = delete;

  // Static because it runs in the constructor's initialiser list, before rig_ or any other member
  // exists.
  static nlohmann::json Model(const std::filesystem::path& capture, const nlohmann::json& engine) {
    nlohmann::json model = {{"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A}};
    if (!capture.empty()) model["datapath"] = {{"capture", capture.string()}};
    if (!engine.is_null()) model["protocol_engine"] = engine;
    return model;
  }

  // Allocates zeroed DMA memory and records it in dma_ for the destructor. Rings, shadow areas,
  // context images and data regions all come from here, so each starts as zeros.
  FJELK_DMA_MEM Dma(std::uint32_t size) {
    FJELK_DMA_MEM mem{};
    EXPECT_EQ(skarv_alloc_dma(dev_->hw, &mem, size, 128), SKARV_SUCCESS);
    std::memset(mem.va, 0, size);
    dma_.push_back(mem);
    return mem;
  }
  // Waits for the control command just posted. The opcode must be the one of that command, and
  // callers post and wait one command at a time, so no completion of an earlier command is left to
  // be mistaken for it.
  SKARV_STATUS Wait(std::uint8_t opcode) {
    SKARV_CCQ_CQE_INFO info{};
    return skarv_sc_poll_for_cqp_op_done(dev_->cqp, opcode, &info);
  }
  const SKARV_QP_OPS& qp_ops() const { return *static_cast<const SKARV_QP_OPS*>(dev_->qp_ops); }
  const SKARV_CQ_OPS& cq_ops() const { return *static_cast<const SKARV_CQ_OPS*>(dev_->cq_ops); }

  // The next hop's MAC in ARP entry 7 (a raw control WQE).
  SKARV_STATUS AddArp() {
    std::uint64_t* wqe = skarv_sc_cqp_get_next_send_wqe(dev_->cqp, 0);
    if (wqe == nullptr) return SKARV_ERR_RING_FULL;
    skarv_write_quad(wqe, 8, 1);
    skarv_write_quad(wqe, 16, 0x02AABBCCDDEEull);
    // The header goes in after the other quads, because it carries the control QP's current
    // polarity in bit 63 next to the opcode (from bit 32) and the ARP index in the low bits.
    skarv_write_wqe_header(wqe, std::uint64_t{kDpArp} | 1ull << 42 | std::uint64_t{SKARV_CQP_OP_MANAGE_ARP} << 32 |
                                    std::uint64_t{dev_->cqp->polarity & 1u} << 63);
    (void)skarv_sc_cqp_post_sq(dev_->cqp);
    return Wait(SKARV_CQP_OP_MANAGE_ARP);
  }

  // A registered region of kDpRegion bytes: STag index << 8 | key.
  std::uint32_t Region(std::uint32_t index, FJELK_DMA_MEM* mem) {
    *mem = Dma(kDpRegion);
    // Registration takes two control commands: the STag index is allocated first, then the memory
    // is registered under the same index, PD and length. Each is waited for before the next is
    // posted.
    SKARV_ALLOC_STAG_INFO alloc{};
    alloc.total_len = kDpRegion;
    alloc.stag_idx = index;
    alloc.pd_id = kDpPd;
    alloc.access_bits = 0xF;
    EXPECT_EQ(alloc_stag(dev_, &alloc, 0, 1), SKARV_SUCCESS);
    EXPECT_EQ(Wait(SKARV_CQP_OP_ALLOC_STAG), SKARV_SUCCESS) << rig_.Log();
    SKARV_REG_NS_STAG_INFO reg{};
    reg.reg_addr_pa = mem->pa;
    // The region is registered at its host virtual address, so a fragment names bytes by plain
    // pointer value: offset 400 of a region is simply va + 400.
    reg.va = reinterpret_cast<std::uintptr_t>(mem->va);
    reg.total_len = kDpRegion;
    reg.addr_type = 1;
    reg.stag_idx = index;
    reg.access_bits = 0xF;
    reg.pd_id = kDpPd;
    reg.stag_key = 0x5A;
    EXPECT_EQ(mr_reg_non_shared(dev_, &reg, 0, 1), SKARV_SUCCESS);
    EXPECT_EQ(Wait(SKARV_CQP_OP_REG_MR), SKARV_SUCCESS) << rig_.Log();
    // Index 6 gives 0x600 | 0x5A = 0x65A. The key must equal reg.stag_key above, and each region
    // on one bench needs an index of its own.
    return index << 8 | 0x5A;
  }

  SKARV_STATUS Cq(SKARV_CQ* cq, std::uint32_t id, std::uint32_t entries) {
    // An entry takes 32 bytes, so a 32-entry CQ needs a 1024-byte ring and a 4-entry one 128
    // bytes.
    const FJELK_DMA_MEM ring = Dma(entries * 32), shadow = Dma(64);
    SKARV_CQ_INIT_INFO info{};
    info.dev = dev_;
    info.cq_base_pa = ring.pa;
    info.shadow_area_pa = shadow.pa;
    info.pble_chunk_size = 1;
    info.cq_uk_init_info.cq_base = static_cast<std::uint8_t*>(ring.va);
    info.cq_uk_init_info.shadow_area = static_cast<std::uint64_t*>(shadow.va);
    info.cq_uk_init_info.cq_size = entries;
    info.cq_uk_init_info.cq_id = id;
    SKARV_STATUS status = cq_ops().cq_init(cq, &info);
    if (status == SKARV_SUCCESS) status = cq_ops().cq_create(cq, 0, 1, 1);
    // The wait happens only if the create command was really posted. After a failed init or create
    // there is no completion to wait for, and the first error is what the caller sees.
    return status != SKARV_SUCCESS ? status : Wait(SKARV_CQP_OP_CQ_CREATE);
  }

  // QP `id` from local to remote, 32 WQEs each way of up to `frags` fragments.
  SKARV_STATUS Qp(DpQp* q, std::uint32_t id, std::uint32_t local_ip, std::uint32_t remote_ip,
                  std::uint32_t cq_entries = 32, std::uint8_t frags = 1) {
    // QP n owns CQs 2n and 2n + 1: QP 1 has 2 and 3, QP 2 has 4 and 5. The ids put into the host
    // context below follow the same formula and must be changed along with this one.
    SKARV_STATUS status = Cq(&q->send_cq, 2 * id, cq_entries);
    if (status == SKARV_SUCCESS) status = Cq(&q->receive_cq, 2 * id + 1, cq_entries);
    if (status != SKARV_SUCCESS) return status;
    const FJELK_DMA_MEM shadow = Dma(64), q2 = Dma(348), image = Dma(SKARV_QP_HOST_CTX_SIZE), sq = Dma(4096),
                        rq = Dma(4096);
    // One id per SQ slot, not per WQE. The first fragment takes one slot and each further two take
    // another, so seven fragments need four slots and 32 such WQEs need 128. The fill value of all
    // ones keeps an entry that was never written from passing for one of the small wr_ids the
    // tests use.
    q->sq_ids.assign(128, ~0ull);
    q->rq_ids.assign(32, ~0ull);
    SKARV_QP_INIT_INFO info{};
    info.qp_uk_init_info.sq = static_cast<std::uint8_t*>(sq.va);
    info.qp_uk_init_info.rq = static_cast<std::uint8_t*>(rq.va);
    info.qp_uk_init_info.shadow_area = static_cast<std::uint64_t*>(shadow.va);
    info.qp_uk_init_info.sq_wr_ids = q->sq_ids.data();
    info.qp_uk_init_info.rq_wr_ids = q->rq_ids.data();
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
    status = qp_ops().qp_init(&q->qp, &info);
    if (status != SKARV_SUCCESS) return status;
    // Both ends use one port, so only the addresses tell the connections apart. Two QPs form a
    // pair when the second is created with local_ip and remote_ip swapped; a looped frame from one
    // then matches the other.
    q->tcp.field12 = kDpPort;
    q->tcp.field13 = kDpPort;
    q->tcp.field16 = local_ip;
    q->tcp.field17 = remote_ip;
    q->tcp.field20 = kDpArp;
    q->iwarp.field3 = kDpPd;
    // This value comes back as the context quad of an AEQ entry about the QP, which is how the
    // missing-receive test recognises QP 2.
    q->ctx.ctx_value = reinterpret_cast<std::uintptr_t>(&q->qp.qp_uk);
    q->ctx.tcp_info = &q->tcp;
    q->ctx.iwarp_info = &q->iwarp;
    q->ctx.cq_value_a = 2 * id;
    q->ctx.cq_value_b = 2 * id + 1;
    q->ctx.tcp_info_valid = 1;
    q->ctx.iwarp_info_valid = 1;
    // The context image has to be filled in before the create command is posted, since the engine
    // takes the connection, the CQ ids and the ring addresses from it.
    status = qp_ops().qp_setctx(&q->qp, q->qp.hw_host_ctx, &q->ctx);
    if (status != SKARV_SUCCESS) return status;
    SKARV_CREATE_QP_INFO create{};
    create.cflag_47 = 1;
    status = qp_ops().qp_create(&q->qp, &create, 0, 1);
    return status != SKARV_SUCCESS ? status : Wait(SKARV_CQP_OP_QP_CREATE);
  }

  ModuleRig& rig() { return rig_; }
  SKARV_DEVICE* dev() const { return dev_; }
  sim::FjelkEngine& engine() { return *rig_.model().engine(); }
  // What the engine did, for failure messages.
  std::string Counts() {
    sim::FjelkEngine& e = engine();
    return "doorbells " + std::to_string(e.qp_doorbells()) + ", WQEs " + std::to_string(e.sq_wqes_run()) +
           ", looped " + std::to_string(e.frames_looped()) + ", sent " + std::to_string(e.frames_sent()) +
           ", unmatched " + std::to_string(e.frames_unmatched()) + ", completions " +
           std::to_string(e.completions_written()) + ", events " + std::to_string(e.async_events());
  }

 private:
  // Declared first, so it is built before the other members and destroyed after them; dev_ points
  // to a device reached through its record.
  ModuleRig rig_;
  SKARV_DEVICE* dev_ = nullptr;
  SKARV_PD pd_{};
  std::vector<FJELK_DMA_MEM> dma_;
};

// Posts one signaled single-fragment send, so each success yields a completion. With post at 0 the
// WQE is only written to the ring; a later send with post at 1 offers it to the engine along with
// its own.
SKARV_STATUS DpSend(DpQp& q, std::uint64_t wr_id, const SKARV_FRAGMENT& frag, std::uint8_t post = 1) {
  SKARV_POST_SQ_INFO info{};
  info.wr_id = wr_id;
  info.op_type = SKARV_OP_SEND;
  info.signaled = 1;
  info.op.send.sg_list = &frag;
  info.op.send.num_sges = 1;
  return q.qp.qp_uk.ops.send(&q.qp.qp_uk, &info, 0, post);
}

// Must come before the matching send. Without engine delays the model handles a frame while the
// sender's doorbell is being rung, and a frame that finds no receive becomes an AEQ event instead
// of waiting.
SKARV_STATUS DpReceive(DpQp& q, std::uint64_t wr_id, const SKARV_FRAGMENT& frag) {
  const SKARV_POST_RQ_INFO info{wr_id, &frag, 1};
  return q.qp.qp_uk.ops.post_receive(&q.qp.qp_uk, &info);
}

// Polls until `count` completions came or a bounded number of empty polls.
std::vector<SKARV_CQ_POLL_INFO> DpPoll(SKARV_CQ& cq, std::size_t count) {
  std::vector<SKARV_CQ_POLL_INFO> got;
  // A successful poll uses up a try as well, so no more than 64 completions can be returned. A
  // shortage gives a shorter vector, not a failure, and callers check the size themselves.
  for (int tries = 0; got.size() < count && tries < 64; ++tries) {
    SKARV_CQ_POLL_INFO info{};
    // A completion that reports an error still polls as SKARV_SUCCESS, with the error in
    // comp_status, so such entries are returned too. The only other status accepted is an empty
    // queue.
    const SKARV_STATUS status = cq.cq_uk.ops.poll_completion(&cq.cq_uk, &info, 1);
    if (status == SKARV_SUCCESS) got.push_back(info);
    else EXPECT_EQ(status, SKARV_ERR_QUEUE_EMPTY);
  }
  return got;
}

// QP 1's sends reach QP 2 because their addresses mirror each other. The wr_id of each post is its
// index, so equal indexes on both CQs prove that order was kept, and comparing the memory proves
// that send i landed in receive i.
TEST(FjelkEngineDataPath, FiveSendsLoopBackIntoFiveReceivesThroughTheirStags) {
  DpBench bench(true);
  DpQp one, two;
  ASSERT_EQ(bench.Qp(&one, 1, kDpIp1, kDpIp2), SKARV_SUCCESS) << bench.rig().Log();
  ASSERT_EQ(bench.Qp(&two, 2, kDpIp2, kDpIp1), SKARV_SUCCESS) << bench.rig().Log();
  FJELK_DMA_MEM mine[5], theirs[5];
  std::uint32_t mine_stag[5], theirs_stag[5];
  // A fixed seed gives the same bytes on every run with the same C library, so a mismatch can be
  // reproduced.
  std::srand(85);
  for (std::uint32_t i = 0; i < 5; ++i) {
    // Sources take STag indexes 1 to 5 and targets 6 to 10, so none of the ten regions shares an
    // index.
    mine_stag[i] = bench.Region(1 + i, &mine[i]);
    theirs_stag[i] = bench.Region(6 + i, &theirs[i]);
    auto* bytes = static_cast<std::uint8_t*>(mine[i].va);
    for (std::uint32_t b = 0; b < kDpRegion; ++b) bytes[b] = static_cast<std::uint8_t>(std::rand());
  }
  for (std::uint32_t i = 0; i < 5; ++i) {
    const SKARV_FRAGMENT frag{reinterpret_cast<std::uintptr_t>(theirs[i].va), kDpRegion, theirs_stag[i]};
    ASSERT_EQ(DpReceive(two, i, frag), SKARV_SUCCESS);
  }
  for (std::uint32_t i = 0; i < 5; ++i) {
    const SKARV_FRAGMENT frag{reinterpret_cast<std::uintptr_t>(mine[i].va), kDpRegion, mine_stag[i]};
    ASSERT_EQ(DpSend(one, i, frag), SKARV_SUCCESS);
  }
  const std::vector<SKARV_CQ_POLL_INFO> sent = DpPoll(one.send_cq, 5);
  const std::vector<SKARV_CQ_POLL_INFO> received = DpPoll(two.receive_cq, 5);
  ASSERT_EQ(sent.size(), 5u) << bench.Counts();
  ASSERT_EQ(received.size(), 5u) << bench.Counts();
  for (std::uint32_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sent[i].wr_id, i);
    EXPECT_EQ(sent[i].op_type, SKARV_OP_SEND);
    EXPECT_EQ(sent[i].comp_status, 0u);
    EXPECT_EQ(sent[i].qp_handle, &one.qp.qp_uk);
    EXPECT_EQ(received[i].wr_id, i);
    EXPECT_EQ(received[i].op_type, SKARV_OP_RECEIVE);
    EXPECT_EQ(received[i].byte_count, kDpRegion);
    EXPECT_EQ(received[i].comp_status, 0u);
    EXPECT_EQ(received[i].qp_handle, &two.qp.qp_uk);
    EXPECT_EQ(std::memcmp(mine[i].va, theirs[i].va, kDpRegion), 0);
  }
  // Each 1024-byte send fits one frame, so five sends make five looped frames and none at the
  // port.
  EXPECT_EQ(bench.engine().frames_looped(), 5u);
  EXPECT_EQ(bench.engine().frames_sent(), 0u);
  // Nothing more: QP 1 received nothing and QP 2 sent nothing.
  EXPECT_TRUE(DpPoll(one.receive_cq, 1).empty());
  EXPECT_TRUE(DpPoll(two.send_cq, 1).empty());
}

// Both QPs are created for up to seven fragments, so a WQE may span several slots. The test checks
// the bytes gathered from the first send, then uses a second send to show that the engine and
// software agree on where the next WQE begins.
TEST(FjelkEngineDataPath, AFiveFragmentSendIsGatheredInOrderAndTheNextWqeFollowsIt) {
  DpBench bench(true);
  DpQp one, two;
  ASSERT_EQ(bench.Qp(&one, 1, kDpIp1, kDpIp2, 32, 7), SKARV_SUCCESS) << bench.rig().Log();
  ASSERT_EQ(bench.Qp(&two, 2, kDpIp2, kDpIp1, 32, 7), SKARV_SUCCESS) << bench.rig().Log();
  FJELK_DMA_MEM region, target;
  const std::uint32_t stag = bench.Region(1, &region);
  const std::uint32_t target_stag = bench.Region(6, &target);
  auto* bytes = static_cast<std::uint8_t*>(region.va);
  // The pattern repeats only every 256 bytes, and the pieces start at different places in it:
  // offsets 400 and 0 begin with the bytes 241 and 1. Pieces gathered in the wrong order therefore
  // fail the comparison.
  for (std::uint32_t b = 0; b < kDpRegion; ++b) bytes[b] = static_cast<std::uint8_t>(b * 7 + 1);
  const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(region.va);
  // Five pieces out of order: 500 bytes from offsets 400, 0, 100, 300, 200.
  const std::uint32_t from[5] = {400, 0, 100, 300, 200};
  SKARV_FRAGMENT frags[5];
  for (int i = 0; i < 5; ++i) frags[i] = {base + from[i], 100, stag};
  const SKARV_FRAGMENT into{reinterpret_cast<std::uintptr_t>(target.va), kDpRegion, target_stag};
  // Both receives fill the same target, so the first message has to be checked before the second
  // send overwrites its start.
  ASSERT_EQ(DpReceive(two, 20, into), SKARV_SUCCESS);
  ASSERT_EQ(DpReceive(two, 21, into), SKARV_SUCCESS);
  SKARV_POST_SQ_INFO info{};
  info.wr_id = 7;
  info.op_type = SKARV_OP_SEND;
  info.signaled = 1;
  info.op.send.sg_list = frags;
  info.op.send.num_sges = 5;
  ASSERT_EQ(one.qp.qp_uk.ops.send(&one.qp.qp_uk, &info, 0, 1), SKARV_SUCCESS);
  const std::vector<SKARV_CQ_POLL_INFO> first = DpPoll(two.receive_cq, 1);
  ASSERT_EQ(first.size(), 1u) << bench.Counts();
  EXPECT_EQ(first[0].byte_count, 500u);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(std::memcmp(static_cast<std::uint8_t*>(target.va) + 100 * i, bytes + from[i], 100), 0) << i;
  // The next send, of two fragments (two slots), starts three slots on.
  SKARV_POST_SQ_INFO pair = info;
  pair.wr_id = 8;
  // Skipping the first fragment leaves offsets 0 and 100, which are adjacent, so the message
  // equals the region's first 200 bytes and can be compared in one piece.
  pair.op.send.sg_list = frags + 1;
  pair.op.send.num_sges = 2;
  ASSERT_EQ(one.qp.qp_uk.ops.send(&one.qp.qp_uk, &pair, 0, 1), SKARV_SUCCESS);
  const std::vector<SKARV_CQ_POLL_INFO> sent = DpPoll(one.send_cq, 2);
  ASSERT_EQ(sent.size(), 2u) << bench.Counts();
  EXPECT_EQ(sent[0].wr_id, 7u);
  EXPECT_EQ(sent[1].wr_id, 8u);
  EXPECT_EQ(sent[1].comp_status, 0u);
  const std::vector<SKARV_CQ_POLL_INFO> second = DpPoll(two.receive_cq, 1);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].byte_count, 200u);
  EXPECT_EQ(std::memcmp(target.va, bytes, 200), 0);
}

TEST(FjelkEngineDataPath, WithoutLoopbackTheFramesLeaveThePortWithGoodSums) {
  // The process id keeps test processes running at the same time from writing to one capture file.
  const std::filesystem::path capture =
      std::filesystem::temp_directory_path() / ("fjelk_engine_data_path_" + std::to_string(::getpid()) + ".pcap");
  {
    // The inner scope destroys the bench, and the adapter with it, before tshark opens the
    // capture.
    DpBench bench(false, capture);
    DpQp one, two;
    ASSERT_EQ(bench.Qp(&one, 1, kDpIp1, kDpIp2), SKARV_SUCCESS) << bench.rig().Log();
    ASSERT_EQ(bench.Qp(&two, 2, kDpIp2, kDpIp1), SKARV_SUCCESS) << bench.rig().Log();
    FJELK_DMA_MEM region, target;
    const std::uint32_t stag = bench.Region(1, &region);
    const std::uint32_t target_stag = bench.Region(6, &target);
    std::memset(region.va, 0xC5, kDpRegion);
    const SKARV_FRAGMENT into{reinterpret_cast<std::uintptr_t>(target.va), kDpRegion, target_stag};
    // With a receive waiting, a looped frame would show up as a completion on QP 2. The empty
    // receive CQ below thus means that no frame came back, not that there was no buffer for it.
    ASSERT_EQ(DpReceive(two, 0, into), SKARV_SUCCESS);
    const SKARV_FRAGMENT frag{reinterpret_cast<std::uintptr_t>(region.va), kDpRegion, stag};
    for (std::uint32_t i = 0; i < 5; ++i) ASSERT_EQ(DpSend(one, i, frag), SKARV_SUCCESS);
    EXPECT_EQ(DpPoll(one.send_cq, 5).size(), 5u);
    EXPECT_TRUE(DpPoll(two.receive_cq, 1).empty()) << "nothing came back";
    EXPECT_EQ(bench.engine().frames_sent(), 5u);
    EXPECT_EQ(bench.engine().frames_looped(), 0u);
  }
  std::vector<sim_test::TsharkFrame> frames;
  ASSERT_TRUE(sim_test::TsharkFrames(capture, sim_test::kTsharkAllChecks,
                                     {"ip.src", "tcp.srcport", "ip.dst", "tcp.dstport", "tcp.len"}, &frames));
  ASSERT_EQ(frames.size(), 5u);
  for (const sim_test::TsharkFrame& frame : frames) {
    // rfind with position 0 tests for a prefix, so whatever tshark dissects after TCP does not
    // matter.
    EXPECT_EQ(frame.protocols.rfind("eth:ethertype:ip:tcp", 0), 0u) << frame.protocols;
    EXPECT_TRUE(frame.problems.empty()) << frame.problems.front();
    EXPECT_EQ(frame.fields, (std::vector<std::string>{"192.168.1.1", "1234", "192.168.1.2", "1234", "1024"}));
  }
  std::vector<std::string> all, bad;
  EXPECT_TRUE(sim_test::TsharkChecksums(capture, &all, &bad));
  EXPECT_EQ(all.size(), 5u);
  EXPECT_TRUE(bad.empty()) << sim_test::Joined(bad);
  std::filesystem::remove(capture);
}

// The loop runs 25 batches, 75 sends, since it stops once posted reaches 2 * 32 + 10 = 74 or more.
// Three does not divide 32, so some batches straddle the end of the ring.
TEST(FjelkEngineDataPath, SendsPastTwoWrapsCompleteAndOnlyPostedDoorbellsAreRung) {
  DpBench bench(false);
  DpQp one;
  ASSERT_EQ(bench.Qp(&one, 1, kDpIp1, kDpIp2, 64), SKARV_SUCCESS) << bench.rig().Log();
  FJELK_DMA_MEM region;
  const std::uint32_t stag = bench.Region(1, &region);
  const SKARV_FRAGMENT frag{reinterpret_cast<std::uintptr_t>(region.va), 64, stag};
  const std::uint32_t slots = one.qp.qp_uk.sq_ring.size;  // 32 one-slot WQEs
  ASSERT_EQ(slots, 32u);
  // Only the difference from this count is checked, so doorbells rung before the first send do not
  // matter.
  const std::uint32_t doorbells_before = bench.engine().qp_doorbells();
  std::uint32_t posted = 0, rung = 0;
  // Batches of three, only the last of each with the post flag, until the
  // SQ wrapped twice; each batch is completed before the next.
  for (std::uint64_t wr = 0; posted < 2 * slots + 10; wr += 3) {
    for (std::uint64_t k = 0; k < 3; ++k) ASSERT_EQ(DpSend(one, wr + k, frag, k == 2 ? 1 : 0), SKARV_SUCCESS);
    posted += 3;
    ++rung;
    // Taking the completions moves software's tail on, which keeps the 32-slot ring from filling
    // up over the 75 sends.
    const std::vector<SKARV_CQ_POLL_INFO> done = DpPoll(one.send_cq, 3);
    ASSERT_EQ(done.size(), 3u) << "batch at wr_id " << wr;
    for (std::uint64_t k = 0; k < 3; ++k) EXPECT_EQ(done[k].wr_id, wr + k);
    // One doorbell per batch: the two sends without the post flag ring nothing, yet the third
    // one's doorbell gets all three run.
    EXPECT_EQ(bench.engine().qp_doorbells() - doorbells_before, rung);
    // The engine's tail, in the shadow area, is where software's head is.
    std::uint64_t shadow = 0;
    skarv_read_quad(one.qp.qp_uk.shadow_area, 0, &shadow);
    EXPECT_EQ(shadow & 0x3FFF, one.qp.qp_uk.sq_ring.head);
    EXPECT_EQ(one.qp.qp_uk.sq_ring.tail, one.qp.qp_uk.sq_ring.head);
  }
  EXPECT_EQ(bench.engine().frames_sent(), posted);
  // Software's tail moved with the engine's: a ring doorbell with nothing
  // new asks for nothing.
  skarv_qp_uk_ring_doorbell(&one.qp.qp_uk);
  EXPECT_EQ(bench.engine().qp_doorbells() - doorbells_before, rung);
}

// Only one frame arrives, but three receives are outstanding. The failed first receive stops the
// others too, and the single error entry in the CQ is handed out once for each of them.
TEST(FjelkEngineDataPath, ABadReceiveStagReportsEveryOutstandingReceive) {
  DpBench bench(true);
  DpQp one, two;
  ASSERT_EQ(bench.Qp(&one, 1, kDpIp1, kDpIp2), SKARV_SUCCESS) << bench.rig().Log();
  ASSERT_EQ(bench.Qp(&two, 2, kDpIp2, kDpIp1), SKARV_SUCCESS) << bench.rig().Log();
  FJELK_DMA_MEM region, target;
  const std::uint32_t stag = bench.Region(1, &region);
  const std::uint32_t target_stag = bench.Region(6, &target);
  // The first receive names the region with a wrong key.
  const SKARV_FRAGMENT wrong{reinterpret_cast<std::uintptr_t>(target.va), kDpRegion, target_stag ^ 0x01};
  const SKARV_FRAGMENT right{reinterpret_cast<std::uintptr_t>(target.va), kDpRegion, target_stag};
  ASSERT_EQ(DpReceive(two, 40, wrong), SKARV_SUCCESS);
  ASSERT_EQ(DpReceive(two, 41, right), SKARV_SUCCESS);
  ASSERT_EQ(DpReceive(two, 42, right), SKARV_SUCCESS);
  const SKARV_FRAGMENT frag{reinterpret_cast<std::uintptr_t>(region.va), kDpRegion, stag};
  ASSERT_EQ(DpSend(one, 0, frag), SKARV_SUCCESS);
  std::vector<std::uint64_t> ids;
  // Polled one at a time rather than through DpPoll, to watch the CQ head between polls. It stays
  // at 0 while receives 40 and 41 are reported and moves to 1 with 42, the last.
  for (int i = 0; i < 3; ++i) {
    SKARV_CQ_POLL_INFO info{};
    ASSERT_EQ(two.receive_cq.cq_uk.ops.poll_completion(&two.receive_cq.cq_uk, &info, 1), SKARV_SUCCESS) << i;
    EXPECT_EQ(info.comp_status, 1u);
    EXPECT_EQ(info.major_err, sim::FjelkEngine::kDataErrStag);
    EXPECT_EQ(two.receive_cq.cq_uk.cq_ring.head, i < 2 ? 0u : 1u) << "the head moves after the last one";
    ids.push_back(info.wr_id);
  }
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{40, 41, 42}));
  const std::vector<std::uint8_t> untouched(kDpRegion, 0);
  EXPECT_EQ(std::memcmp(target.va, untouched.data(), kDpRegion), 0) << "nothing was written through a bad STag";
}

// The steps build on one another in QP 1's 4-entry send CQ: the send without a receive takes the
// first entry, two more fill it, the next overflows, and only after the CQ has been drained is
// there room for the error entry of the bad fragment.
TEST(FjelkEngineDataPath, BadSendStagsMissingReceivesAndFullCqsAreReported) {
  DpBench bench(true);
  DpQp one, two;
  ASSERT_EQ(bench.Qp(&one, 1, kDpIp1, kDpIp2, 4), SKARV_SUCCESS) << bench.rig().Log();
  ASSERT_EQ(bench.Qp(&two, 2, kDpIp2, kDpIp1, 4), SKARV_SUCCESS) << bench.rig().Log();
  FJELK_DMA_MEM region;
  const std::uint32_t stag = bench.Region(1, &region);
  // No receive posted on QP 2: the frame is reported on the AEQ.
  const std::uint32_t events = bench.engine().async_events();
  const SKARV_FRAGMENT frag{reinterpret_cast<std::uintptr_t>(region.va), 256, stag};
  ASSERT_EQ(DpSend(one, 1, frag), SKARV_SUCCESS);
  EXPECT_EQ(bench.engine().async_events(), events + 1);
  EXPECT_TRUE(DpPoll(two.receive_cq, 1).empty());
  // The AEQ entry names QP 2, its RQ index 0, the event and a QP source.
  const auto* aeq = static_cast<const SKARV_AEQ*>(bench.dev()->aeq);
  ASSERT_NE(aeq, nullptr);
  std::uint64_t event = 0, context = 0;
  // Reads the AEQ's first entry, so the missing receive must be the first event of this bench. The
  // second quad holds the QP id in bits 0 to 17, the RQ index in 18 to 31, the event code in 34 to
  // 49, the source in 50 to 53 and a valid bit in 63.
  skarv_read_quad(aeq->aeqe_base, 8, &event);
  skarv_read_quad(aeq->aeqe_base, 0, &context);
  EXPECT_EQ(context, reinterpret_cast<std::uintptr_t>(&two.qp.qp_uk));
  EXPECT_EQ(event & 0x3FFFF, 2u);
  EXPECT_EQ((event >> 18) & 0x3FFF, 0u);
  EXPECT_EQ((event >> 34) & 0xFFFF, sim::FjelkEngine::kDataAeNoRqWqe);
  EXPECT_EQ((event >> 50) & 0xF, 1u);
  EXPECT_EQ(event >> 63, 1u);
  // Three more completions fill QP 1's 4-entry send CQ (one is always
  // kept free); the fourth is reported on the AEQ instead.
  ASSERT_EQ(DpSend(one, 2, frag), SKARV_SUCCESS);
  ASSERT_EQ(DpSend(one, 3, frag), SKARV_SUCCESS);
  ASSERT_EQ(DpSend(one, 4, frag), SKARV_SUCCESS);
  EXPECT_EQ(bench.engine().cq_overflows(), 1u);
  // Asks for one more than can be there, so that a fourth entry would be noticed. The three are wr
  // 1, 2 and 3; wr 1 completed on the send side although its frame found no receive.
  const std::vector<SKARV_CQ_POLL_INFO> done = DpPoll(one.send_cq, 4);
  ASSERT_EQ(done.size(), 3u);
  EXPECT_EQ(done[2].wr_id, 3u);
  // A fragment outside its region fails the send and stops the SQ.
  const std::uint32_t sent = bench.engine().frames_looped();
  // Starts inside the 1024-byte region but ends at 1000 + 100 = 1100, past its end, with a valid
  // STag.
  const SKARV_FRAGMENT outside{reinterpret_cast<std::uintptr_t>(region.va) + 1000, 100, stag};
  ASSERT_EQ(DpSend(one, 9, outside), SKARV_SUCCESS);
  // This send is sound in itself. It is posted to show that nothing after the failed WQE is run,
  // so the looped count stays as it was.
  ASSERT_EQ(DpSend(one, 10, frag), SKARV_SUCCESS);
  EXPECT_EQ(bench.engine().frames_looped(), sent);
  SKARV_CQ_POLL_INFO info{};
  // The entry for wr 4 was never written; the next one is the error.
  ASSERT_EQ(one.send_cq.cq_uk.ops.poll_completion(&one.send_cq.cq_uk, &info, 1), SKARV_SUCCESS);
  EXPECT_EQ(info.comp_status, 1u);
  EXPECT_EQ(info.major_err, sim::FjelkEngine::kDataErrStag);
}

}  // namespace

namespace {

// Takes every completion the CQ holds now.
std::vector<std::uint64_t> DpTake(SKARV_CQ& cq) {
  // Unlike DpPoll it stops at the first empty poll and expects no error entries. It does not
  // advance the clock, so the result is what the engine had finished when it was called.
  std::vector<std::uint64_t> ids;
  for (;;) {
    SKARV_CQ_POLL_INFO info{};
    const SKARV_STATUS status = cq.cq_uk.ops.poll_completion(&cq.cq_uk, &info, 1);
    if (status != SKARV_SUCCESS) {
      EXPECT_EQ(status, SKARV_ERR_QUEUE_EMPTY);
      return ids;
    }
    EXPECT_EQ(info.comp_status, 0u) << info.wr_id;
    ids.push_back(info.wr_id);
  }
}

// An engine taking 1 us per send falls behind batches posted every 2.5 us:
// its tail, in the shadow area, has not reached the last doorbell, so
// software does not ring, and the engine, still running, takes the new
// sends on its own. Every fifth batch comes after the engine had time to
// finish and go idle: its tail stands at the last doorbell and software
// rings. Past two SQ wraps every send completes, in order.
TEST(FjelkEngineDataPath, ABusyEngineIsNotRungAndAnIdleOneIsAndEverySendCompletes) {
  // At 1000 ns per send a batch of three needs 3 us, while busy batches come 2.5 us apart, so the
  // backlog grows until the next long pause.
  DpBench bench(false, {}, {{"sq_wqe_ns", 1000}});
  DpQp one;
  ASSERT_EQ(bench.Qp(&one, 1, kDpIp1, kDpIp2, 64), SKARV_SUCCESS) << bench.rig().Log();
  FJELK_DMA_MEM region;
  const std::uint32_t stag = bench.Region(1, &region);
  const SKARV_FRAGMENT frag{reinterpret_cast<std::uintptr_t>(region.va), 64, stag};
  const std::uint32_t slots = one.qp.qp_uk.sq_ring.size;
  ASSERT_EQ(slots, 32u);
  // The host touching the adapter lets the engine's time show.
  const auto touch = [&bench] {
    // Advancing the simulated clock is not enough by itself; this register read gives the model
    // the occasion to catch up. The value read is not used.
    std::uint32_t value = 0;
    EXPECT_EQ(OxaReadMacRegister32(bench.rig().handle(), SKARV_PF_CQP_TAIL, &value), OXA_SUCCESS);
  };
  const std::uint32_t doorbells_before = bench.engine().qp_doorbells();
  std::vector<std::uint64_t> done;
  std::uint32_t posted = 0, batches = 0, after_idle = 0;
  for (std::uint64_t wr = 0; posted < 2 * slots + 10; wr += 3, ++batches) {
    SCOPED_TRACE(wr);
    const bool idle_first = batches % 5 == 0;
    // After an idle start, the next four batches find 2 of 3, 5 of 6, 7 of 9 and 10 of 12 sends
    // done, so the engine is behind each time. The 100 us pause far exceeds the 15 us that five
    // batches need, so it always ends with an idle engine.
    sim::advance_ns(idle_first ? 100'000 : 2'500);
    touch();
    const std::vector<std::uint64_t> taken = DpTake(one.send_cq);
    done.insert(done.end(), taken.begin(), taken.end());
    if (idle_first) {
      ASSERT_EQ(done.size(), posted) << "an idle engine has finished";
      ++after_idle;
    } else if (batches > 1) {
      EXPECT_LT(done.size(), posted) << "a busy engine is behind";
    }
    const std::uint32_t rung = bench.engine().qp_doorbells();
    for (std::uint64_t k = 0; k < 3; ++k) ASSERT_EQ(DpSend(one, wr + k, frag, k == 2 ? 1 : 0), SKARV_SUCCESS);
    posted += 3;
    // The last send of every batch carries the post flag, yet only a batch that follows the long
    // pause rings. On the others software sees the engine's tail short of the last doorbell and
    // leaves it alone.
    EXPECT_EQ(bench.engine().qp_doorbells() - rung, idle_first ? 1u : 0u) << bench.Counts();
  }
  EXPECT_EQ(bench.engine().qp_doorbells() - doorbells_before, after_idle);
  // 75 sends make 25 batches, and numbers 0, 5, 10, 15 and 20 follow a long pause.
  EXPECT_EQ(after_idle, 5u);
  // Collects what the last busy batches left behind. The limit of eight rounds turns a stuck
  // engine into a failed comparison below instead of an endless loop.
  for (int rounds = 0; done.size() < posted && rounds < 8; ++rounds) {
    sim::advance_ns(100'000);
    touch();
    const std::vector<std::uint64_t> taken = DpTake(one.send_cq);
    done.insert(done.end(), taken.begin(), taken.end());
  }
  // The wr_ids run from 0 to 74 without a gap, so one comparison catches a lost, repeated or
  // reordered completion.
  std::vector<std::uint64_t> all(posted);
  for (std::uint32_t i = 0; i < posted; ++i) all[i] = i;
  EXPECT_EQ(done, all) << bench.Counts();
  EXPECT_EQ(bench.engine().frames_sent(), posted);
  std::uint64_t shadow = 0;
  skarv_read_quad(one.qp.qp_uk.shadow_area, 0, &shadow);
  EXPECT_EQ(shadow & 0x3FFF, one.qp.qp_uk.sq_ring.head);
  // A woken engine takes its time for a WQE, to the nanosecond.
  ASSERT_EQ(DpSend(one, posted, frag, 1), SKARV_SUCCESS);
  // The engine is idle after the drain, so its 1000 ns start at the doorbell just rung: at 999 ns
  // the send CQ must still be empty, and 1 ns later it holds exactly this send, wr_id 75.
  sim::advance_ns(999);
  touch();
  EXPECT_TRUE(DpTake(one.send_cq).empty());
  sim::advance_ns(1);
  touch();
  EXPECT_EQ(DpTake(one.send_cq), std::vector<std::uint64_t>{posted});
}

}  // namespace
