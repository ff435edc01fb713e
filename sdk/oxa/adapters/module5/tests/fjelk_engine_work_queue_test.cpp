// Work queues and completion queues of the RDMA engine on rings in the
// machine's DMA memory: WQE layouts, filler NOPs, the doorbell rule, and
// completion entries planted as the engine writes them (through physical
// memory) being polled, flushed, given back and scrubbed.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/skarv.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sim/machine.h"

namespace {

using fjelk_test::ModuleRig;

constexpr char kWqSource[] = "fjelk_engine_work_queue_test";
// Bit 63 of a WQE header. Which value means valid depends on the lap: SQ entries of the first lap
// carry 1 and those of the second carry 0, so a header of just this bit reads stale in the second
// lap.
constexpr std::uint64_t kWqValid = std::uint64_t{1} << 63;

// Takes bits low to low + bits - 1 of a quadword, shifted down to bit 0. For example,
// WqField(header, 60, 4) gives bits 60 to 63 as one number. The width has to stay below 64,
// because the mask is built with a 64-bit shift.
std::uint64_t WqField(std::uint64_t word, unsigned low, unsigned bits) { return (word >> low) & ((1ull << bits) - 1); }

// One opened 40G adapter with a QP's and a CQ's memory in DMA blocks: the
// SQ (128 slots), the RQ, shadow areas, a doorbell word standing for the QP
// doorbell, a push area and the CQ ring. The CQ's device records the QP.
class WqBench {
 public:
  // Opens the adapter first, because each DMA block is allocated through its handle. The queues
  // themselves are not set up here: a test calls SetUpQp or SetUpCq, and until then the zeroed
  // records have signature 0.
  WqBench() : rig_(nlohmann::json{{"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A}}) {
    EXPECT_EQ(rig_.Open(fjelk_test::kWickmorFlags), OXA_SUCCESS) << rig_.Log();
    sq_ = Dma(4096, &sq_pa_);
    rq_ = Dma(4096, &rq_pa_);
    qp_shadow_ = Dma(64, &qp_shadow_pa_);
    doorbell_ = Dma(64, &doorbell_pa_);
    push_ = Dma(256, &push_pa_);
    push_db_ = Dma(64, &push_db_pa_);
    cq_ring_ = Dma(64 * 64, &cq_ring_pa_);
    cq_shadow_ = Dma(64, &cq_shadow_pa_);
    arm_ = Dma(64, &arm_pa_);
    // One id per SQ slot rather than per WQE: a WQE's wr_id is stored under its first slot. 128
    // ids match the 4096-byte SQ block at 32 bytes a slot, so shapes that set up successfully must
    // stay within 128 slots.
    sq_ids_.assign(128, 0);
    rq_ids_.assign(32, 0);
    // Polling accepts a completion only for a QP that the CQ's device has recorded. Without these
    // links even a well-formed CQE is refused with -44, as the unrecord case of the refusal test
    // shows.
    dev_.recorded_qps = &qp_;
    qp_.recorded = 1;
    cq_.dev = &dev_;
  }
  // The blocks go back while the adapter is still open: members are destroyed after this body has
  // run, so rig_ and its handle are valid here.
  ~WqBench() {
    for (void* va : blocks_) OxaFreeDeviceDmaMemory(rig_.handle(), va, kWqSource, __LINE__);
  }

  // sq_size WQEs of up to frags fragments (slots = sq_size << shift).
  SKARV_STATUS SetUpQp(std::uint32_t sq_size = 32, std::uint8_t frags = 4, std::uint32_t rq_size = 8,
                       std::uint8_t rq_frags = 2, bool push = false) {
    // The SQ takes sq_size << shift slots, where the shift follows from the fragment limit. The
    // defaults, 32 WQEs of 4 fragments, give shift 2 and 128 slots, which fills the SQ block
    // exactly.
    SKARV_QP_UK_INIT_INFO info{};
    info.sq = static_cast<std::uint8_t*>(sq_);
    info.rq = static_cast<std::uint8_t*>(rq_);
    info.doorbell = static_cast<std::uint32_t*>(doorbell_);
    info.shadow_area = static_cast<std::uint64_t*>(qp_shadow_);
    info.sq_wr_ids = sq_ids_.data();
    info.rq_wr_ids = rq_ids_.data();
    // Without push both pointers stay null, and an inline WQE then goes to the ring only, with its
    // push bit clear.
    if (push) {
      info.push_doorbell = static_cast<std::uint32_t*>(push_db_);
      info.push_wqe = static_cast<std::uint8_t*>(push_);
    }
    // The doorbell tests expect this id as the value written to the doorbell word, and Q2() places
    // it in planted completions.
    info.qp_id = 5;
    info.sq_size = sq_size;
    info.rq_size = rq_size;
    info.sq_max_frags = frags;
    info.rq_max_frags = rq_frags;
    return skarv_qp_uk_setup(&qp_.qp_uk, &info);
  }
  // The ring block has 4096 bytes, room for 128 entries of 32 bytes or 64 wide ones. A queue that
  // is going to be polled has to stay within that.
  SKARV_STATUS SetUpCq(std::uint32_t size, std::uint8_t wide = 0) {
    SKARV_CQ_UK_INIT_INFO info{};
    info.arm_reg = static_cast<std::uint32_t*>(arm_);
    info.cq_base = static_cast<std::uint8_t*>(cq_ring_);
    info.shadow_area = static_cast<std::uint64_t*>(cq_shadow_);
    info.cq_size = size;
    // Arming writes this id to the arm register, which is how Arm() shows that the register was
    // touched.
    info.cq_id = 9;
    info.cqe_64 = wide;
    return skarv_cq_uk_setup(&cq_.cq_uk, &info);
  }

  // Slot s of the SQ, quadword q, as the engine would read it.
  std::uint64_t Sq(std::uint32_t slot, std::uint32_t q) { return Phys(sq_pa_ + slot * 32ull + q * 8); }
  // The stride comes from the QP's own rq_wqe_quads, so SetUpQp must have succeeded before. With 8
  // quadwords, WQE 1 starts 64 bytes into the ring.
  std::uint64_t Rq(std::uint32_t index, std::uint32_t q) {
    return Phys(rq_pa_ + index * qp_.qp_uk.rq_wqe_quads * 8ull + q * 8);
  }
  std::uint32_t Doorbell() { return static_cast<std::uint32_t>(Phys(doorbell_pa_)); }
  void ClearDoorbell() { SetPhys(doorbell_pa_, 0); }
  // Quadword 0 of the QP shadow area is where the doorbell rule reads the engine's tail. It starts
  // at zero, so a test that expects a doorbell sets it first.
  void SetEngineTail(std::uint32_t tail) { SetPhys(qp_shadow_pa_, tail); }

  // A CQE as the engine writes it: quadwords 0-2, then the header.
  void PlantCqe(std::uint32_t index, std::uint64_t q0, std::uint64_t context, std::uint64_t q2, std::uint64_t header) {
    // The stride depends on cqe_64, so SetUpCq has to come first. A wide entry gets only its first
    // 32 bytes written; the header still sits at offset 24.
    const std::uint64_t at = cq_ring_pa_ + index * (cq_.cq_uk.cqe_64 != 0 ? 64ull : 32ull);
    SetPhys(at, q0);
    SetPhys(at + 8, context);
    SetPhys(at + 16, q2);
    SetPhys(at + 24, header);
  }
  std::uint64_t Cqe(std::uint32_t index, std::uint32_t q) {
    return Phys(cq_ring_pa_ + index * (cq_.cq_uk.cqe_64 != 0 ? 64ull : 32ull) + q * 8);
  }
  // The tests use two quadwords of this area: 0 receives the index up to which entries were given
  // back, and 4 holds the arm word.
  std::uint64_t CqShadow(std::uint32_t q) { return Phys(cq_shadow_pa_ + q * 8); }
  void SetCqShadow(std::uint32_t q, std::uint64_t v) { SetPhys(cq_shadow_pa_ + q * 8, v); }
  std::uint32_t Arm() { return static_cast<std::uint32_t>(Phys(arm_pa_)); }
  std::uint64_t Push(std::uint32_t byte) { return Phys(push_pa_ + byte); }
  std::uint32_t PushDoorbell() { return static_cast<std::uint32_t>(Phys(push_db_pa_)); }

  // The engine hands this address back in quadword 1 of each completion, and polling returns it as
  // qp_handle.
  std::uint64_t Context() const { return reinterpret_cast<std::uintptr_t>(&qp_.qp_uk); }
  // Header and quadword 2 of a CQE of this QP.
  std::uint64_t Q2() const { return std::uint64_t{qp_.qp_uk.qp_id} << 32; }
  // Builds the header with the valid flag in bit 63, the receive flag in bit 62 and the WQE index
  // from bit 32 up. Everything else, such as the opcode from bit 56, the error flag in bit 55 or
  // the error codes in the low word, comes through extra and must not overlap those fields.
  std::uint64_t Header(bool valid, bool receive, std::uint32_t w, std::uint64_t extra = 0) const {
    return std::uint64_t{valid} << 63 | std::uint64_t{receive} << 62 | std::uint64_t{w} << 32 | extra;
  }

  SKARV_QP_UK& qp() { return qp_.qp_uk; }
  SKARV_QP& qp_record() { return qp_; }
  SKARV_CQ_UK& cq() { return cq_.cq_uk; }
  SKARV_DEVICE& dev() { return dev_; }
  std::vector<std::uint64_t>& sq_ids() { return sq_ids_; }
  std::vector<std::uint64_t>& rq_ids() { return rq_ids_; }
  ModuleRig& rig() { return rig_; }

 private:
  void* Dma(std::uint32_t size, std::uint64_t* pa) {
    void* va = OxaAllocateDeviceDmaMemory(rig_.handle(), size, 128, pa, kWqSource, __LINE__);
    EXPECT_NE(va, nullptr);
    // Zeroed memory matters to the tests: an unwritten slot must read as 0, and an unwritten CQE
    // must have valid 0, which the first CQ lap takes as not yet written.
    std::memset(va, 0, size);
    blocks_.push_back(va);
    return va;
  }
  // Reads by physical address instead of through the CPU pointer, so a check sees what the engine
  // would find at the address it is given.
  std::uint64_t Phys(std::uint64_t pa) {
    std::uint64_t v = 0;
    EXPECT_TRUE(rig_.machine().ReadPhysicalBlock(pa, &v, 8));
    return v;
  }
  void SetPhys(std::uint64_t pa, std::uint64_t v) { EXPECT_TRUE(rig_.machine().WritePhysicalBlock(pa, &v, 8)); }

  // Declared first and therefore destroyed last, after the records and vectors that are used
  // together with it.
  ModuleRig rig_;
  std::vector<void*> blocks_;
  void *sq_ = nullptr, *rq_ = nullptr, *qp_shadow_ = nullptr, *doorbell_ = nullptr, *push_ = nullptr,
       *push_db_ = nullptr, *cq_ring_ = nullptr, *cq_shadow_ = nullptr, *arm_ = nullptr;
  std::uint64_t sq_pa_ = 0, rq_pa_ = 0, qp_shadow_pa_ = 0, doorbell_pa_ = 0, push_pa_ = 0, push_db_pa_ = 0,
                cq_ring_pa_ = 0, cq_shadow_pa_ = 0, arm_pa_ = 0;
  std::vector<std::uint64_t> sq_ids_, rq_ids_;
  SKARV_DEVICE dev_{};
  SKARV_QP qp_{};
  SKARV_CQ cq_{};
};

// Keeps only the pointer to the fragments, so the caller's array has to outlive the post. The
// request is signaled, which shows up as bit 62 of the WQE header.
SKARV_POST_SQ_INFO WqSend(std::uint64_t wr_id, const SKARV_FRAGMENT* frags, std::uint8_t count) {
  SKARV_POST_SQ_INFO info{};
  info.wr_id = wr_id;
  info.op_type = SKARV_OP_SEND;
  info.signaled = 1;
  info.op.send.sg_list = frags;
  info.op.send.num_sges = count;
  return info;
}

// Checks the three size functions with one number n, read as a fragment count for SQ and RQ and as
// a byte count for inline data. It then checks the shift that turns a queue size into slots.
TEST(FjelkEngineWorkQueue, WqeSizesAndQueueShifts) {
  struct Case {
    std::uint32_t n;
    SKARV_STATUS sq_status, rq_status, inline_status;
    std::uint32_t sq, rq, inl;
  };
  // An SQ WQE has 32 bytes with its first fragment and gains 16 for each further one, rounded up
  // to 32: 4 fragments need 80 bytes and take 96. RQ sizes skip 96, so the same 4 take 128. Inline
  // data has 16 bytes in the first 32 and the rest in steps of 32: 48 bytes still fit 64, 49 need
  // 96.
  const Case cases[] = {{0, 0, 0, 0, 32, 32, 32},    {1, 0, 0, 0, 32, 32, 32},     {2, 0, 0, 0, 64, 64, 32},
                        {3, 0, 0, 0, 64, 64, 32},    {4, 0, 0, 0, 96, 128, 32},    {5, 0, 0, 0, 96, 128, 32},
                        {6, 0, 0, 0, 128, 128, 32},  {7, 0, 0, 0, 128, 128, 32},   {8, -21, -21, 0, 0, 0, 32},
                        {16, -21, -21, 0, 0, 0, 32}, {17, -21, -21, 0, 0, 0, 64},  {48, -21, -21, 0, 0, 0, 64},
                        {49, -21, -21, 0, 0, 0, 96}, {80, -21, -21, 0, 0, 0, 96},  {81, -21, -21, 0, 0, 0, 128},
                        {112, -21, -21, 0, 0, 0, 128}, {113, -21, -21, -26, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    std::uint32_t size = 0;
    EXPECT_EQ(skarv_sq_wqe_size_for_frags(c.n, &size), c.sq_status);
    // The size is compared only on success, so the zeros in the refused rows are placeholders and
    // not expected results.
    if (c.sq_status == 0) EXPECT_EQ(size, c.sq);
    size = 0;
    EXPECT_EQ(skarv_rq_wqe_size_for_frags(c.n, &size), c.rq_status);
    if (c.rq_status == 0) EXPECT_EQ(size, c.rq);
    size = 0;
    EXPECT_EQ(skarv_inline_wqe_size(c.n, &size), c.inline_status);
    if (c.inline_status == 0) EXPECT_EQ(size, c.inl);
  }
  struct Shift {
    std::uint32_t size, frags;
    SKARV_STATUS status;
    std::uint8_t shift;
  };
  // The slot count, size << shift, may reach 16384. 8192 WQEs of 2 fragments give 8192 << 1 =
  // 16384 and pass, while 4 fragments give 8192 << 2 = 32768 and are refused. Sizes below 4 and
  // sizes that are no power of two, such as 6, are refused too.
  const Shift shifts[] = {{4, 1, 0, 0},         {4, 2, 0, 1},    {4, 3, 0, 1},          {4, 4, 0, 2},
                          {16384, 1, 0, 0},     {8192, 2, 0, 1}, {8192, 4, -16, 2},     {4096, 7, 0, 2},
                          {2, 0, -16, 0},       {6, 0, -16, 0},  {0, 0, -16, 0},        {32768, 0, -16, 0}};
  for (const Shift& s : shifts) {
    SCOPED_TRACE(testing::Message() << s.size << " x " << s.frags);
    // 9 is not an expected shift in the table, so a call that reports success without storing a
    // result fails the comparison.
    std::uint8_t shift = 9;
    EXPECT_EQ(skarv_wqe_shift_for_frags(s.size, s.frags, &shift), s.status);
    if (s.status == 0) EXPECT_EQ(shift, s.shift);
  }
}

TEST(FjelkEngineWorkQueue, SetUpSkipsSlotZeroAndRefusesBadShapes) {
  {
    WqBench bench;
    ASSERT_EQ(bench.SetUpQp(32, 4, 8, 2), SKARV_SUCCESS);
    SKARV_QP_UK& qp = bench.qp();
    EXPECT_EQ(qp.signature, SKARV_QP_SIGNATURE);
    // 32 WQEs of up to 4 fragments need shift 2, hence 32 << 2 = 128 slots.
    EXPECT_EQ(qp.sq_ring.size, 128u);
    EXPECT_EQ(qp.sq_ring.head, 1u);
    EXPECT_EQ(qp.sq_ring.tail, 1u);
    EXPECT_EQ(qp.db_ring.head, 1u);
    EXPECT_EQ(qp.sq_polarity, 1);
    // The two queues start differently. The RQ begins at index 0 and its polarity turns to 1 when
    // the first WQE is posted there. The SQ begins at slot 1, so it does not pass index 0 in its
    // first lap and has to start with polarity 1 already.
    EXPECT_EQ(qp.rq_polarity, 0);
    EXPECT_EQ(qp.rq_ring.size, 8u);
    EXPECT_EQ(qp.rq_wqe_quads, 8);
    EXPECT_EQ(qp.ops.send, &skarv_qp_uk_send);
    EXPECT_EQ(qp.ops.post_receive, &skarv_qp_uk_post_receive);
    const SKARV_FRAGMENT frag{0x1000, 64, 0x105};
    const SKARV_POST_SQ_INFO send = WqSend(77, &frag, 1);
    ASSERT_EQ(qp.ops.send(&qp, &send, 0, 0), SKARV_SUCCESS);
    EXPECT_EQ(bench.sq_ids()[1], 77u);
    EXPECT_EQ(bench.Sq(1, 0), 0x1000u);
    EXPECT_EQ(WqField(bench.Sq(1, 3), 63, 1), 1u);
    EXPECT_EQ(bench.Sq(0, 3), 0u) << "slot 0 of the first lap stays unused";
  }
  struct Case {
    std::uint32_t sq_size;
    std::uint8_t frags;
    std::uint32_t rq_size;
    std::uint8_t rq_frags;
    SKARV_STATUS status;
  };
  // Each row breaks one rule: 8 fragments on either queue (-21), an SQ size that is no power of
  // two, an RQ of fewer than 4 WQEs, and 8192 WQEs of 4 fragments on either side, which would need
  // 8192 << 2 = 32768 units (-16).
  const Case cases[] = {{32, 8, 8, 1, -21}, {32, 1, 8, 8, -21}, {24, 1, 8, 1, -16},
                        {32, 1, 2, 1, -16}, {8192, 4, 8, 1, -16}, {32, 1, 8192, 4, -16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sq_size << "/" << int{c.frags} << " " << c.rq_size << "/" << int{c.rq_frags});
    WqBench bench;
    EXPECT_EQ(bench.SetUpQp(c.sq_size, c.frags, c.rq_size, c.rq_frags), c.status);
    // A refused setup must not leave a signature behind, so a half-filled record cannot pass for a
    // usable queue.
    EXPECT_EQ(bench.qp().signature, 0u);
  }
}

TEST(FjelkEngineWorkQueue, SendWritesFragmentsAndHeaderAndPadsToTheNextLine) {
  WqBench bench;
  ASSERT_EQ(bench.SetUpQp(32, 7), SKARV_SUCCESS);
  SKARV_QP_UK& qp = bench.qp();
  // Five fragments take 96 bytes: slot 1 is at offset 32 of its line, so
  // they fit up to the line's end.
  SKARV_FRAGMENT frags[5];
  // Address, length and STag differ for each fragment, so a swapped or repeated one is noticed.
  // The last one is {0x50000, 104, 0x204}.
  for (std::uint32_t i = 0; i < 5; ++i) frags[i] = {0x10000ull * (i + 1), 100 + i, 0x200u + i};
  SKARV_POST_SQ_INFO send = WqSend(41, frags, 5);
  send.read_fence = 1;
  ASSERT_EQ(skarv_qp_uk_send(&qp, &send, 0xABCD, 0), SKARV_SUCCESS);
  EXPECT_EQ(bench.Sq(1, 0), 0x10000u);
  EXPECT_EQ(bench.Sq(1, 1), 100u | std::uint64_t{0x200} << 32);
  EXPECT_EQ(bench.Sq(1, 2), 0u);
  for (std::uint32_t i = 1; i < 5; ++i) {
    // The first fragment lies in quadwords 0 and 1, before the header; the others follow from byte
    // 32 in steps of 16. For i = 4 the offset is 32 + 48 = 80, which is slot 1 + 2 = 3, quadword
    // 2.
    const std::uint32_t byte = 32 + 16 * (i - 1);
    EXPECT_EQ(bench.Sq(1 + byte / 32, (byte % 32) / 8), 0x10000ull * (i + 1)) << i;
    EXPECT_EQ(bench.Sq(1 + byte / 32, (byte % 32) / 8 + 1), (100u + i) | std::uint64_t{0x200u + i} << 32) << i;
  }
  const std::uint64_t header = bench.Sq(1, 3);
  EXPECT_EQ(WqField(header, 0, 32), 0xABCDu);
  EXPECT_EQ(WqField(header, 32, 6), SKARV_OP_SEND);
  // Bits 38 to 40 count the fragments beyond the first, so five fragments give 4.
  EXPECT_EQ(WqField(header, 38, 3), 4u);
  EXPECT_EQ(WqField(header, 60, 4), 0b1101u) << "read fence, no local fence, signaled, valid";
  EXPECT_EQ(qp.sq_ring.head, 4u);

  // Slot 4 starts a line; a 32-byte WQE there, then a 64-byte one at slot 5
  // fits; a second 64-byte one at slot 7 needs one filler NOP and goes to 8.
  const SKARV_FRAGMENT one{0x5000, 8, 0x300};
  SKARV_FRAGMENT two[2] = {one, one};
  SKARV_POST_SQ_INFO small = WqSend(42, &one, 1);
  SKARV_POST_SQ_INFO pair = WqSend(43, two, 2);
  ASSERT_EQ(skarv_qp_uk_send(&qp, &small, 0, 0), SKARV_SUCCESS);
  ASSERT_EQ(skarv_qp_uk_send(&qp, &pair, 0, 0), SKARV_SUCCESS);
  EXPECT_EQ(qp.sq_ring.head, 7u);
  EXPECT_EQ(bench.Sq(7, 3), 0u) << "the slot after the WQE is marked stale for the engine";
  pair.wr_id = 44;
  ASSERT_EQ(skarv_qp_uk_send(&qp, &pair, 0, 0), SKARV_SUCCESS);
  const std::uint64_t nop = bench.Sq(7, 3);
  EXPECT_EQ(WqField(nop, 32, 6), SKARV_OP_NOP);
  EXPECT_EQ(WqField(nop, 63, 1), 1u);
  EXPECT_EQ(WqField(nop, 16, 16), 0x5555u);
  // The three quadwords are ORed so that one comparison shows that all of them are zero. Old
  // contents of the slot must not remain beside the filler's header.
  EXPECT_EQ(bench.Sq(7, 0) | bench.Sq(7, 1) | bench.Sq(7, 2), 0u);
  EXPECT_EQ(bench.sq_ids()[8], 44u);
  EXPECT_EQ(WqField(bench.Sq(8, 3), 32, 6), SKARV_OP_SEND);
  EXPECT_EQ(qp.sq_ring.head, 10u);
  EXPECT_EQ(bench.Sq(10, 3), 0u);
  // Each filler carries the next signature.
  ASSERT_EQ(skarv_qp_uk_send(&qp, &small, 0, 0), SKARV_SUCCESS);  // slot 10
  ASSERT_EQ(skarv_qp_uk_send(&qp, &pair, 0, 0), SKARV_SUCCESS);   // filler at 11, WQE at 12
  EXPECT_EQ(WqField(bench.Sq(11, 3), 0, 32), WqField(nop, 0, 32) + 1);
}

// Posts one WQE of each remaining kind on consecutive slots and compares all four quadwords with a
// table. Each WQE takes a single 32-byte slot, so no filler shifts the slot numbers.
TEST(FjelkEngineWorkQueue, OtherSqOperationsLayTheirFieldsOut) {
  WqBench bench;
  ASSERT_EQ(bench.SetUpQp(32, 4), SKARV_SUCCESS);
  SKARV_QP_UK& qp = bench.qp();
  SKARV_POST_SQ_INFO info{};
  info.wr_id = 1;
  // Stays set for every request built from info, so those rows expect fence bits 0b1010: valid and
  // local fence, not signaled. The NOPs take no info and get their signaled flag as an argument.
  info.local_fence = 1;
  const SKARV_FRAGMENT lo{0x7000, 0x40, 0x111};
  info.op.rdma_write.lo_sg_list = &lo;
  info.op.rdma_write.num_lo_sges = 1;
  info.op.rdma_write.rem_addr = {0x9000, 0, 0x222};
  ASSERT_EQ(skarv_qp_uk_rdma_write(&qp, &info, 0), SKARV_SUCCESS);  // slot 1
  info.op.rdma_read.lo_addr = lo;
  info.op.rdma_read.rem_addr = {0xA000, 0, 0x333};
  // The third argument selects the variant that also invalidates the STag. With 1 the opcode is
  // RDMA_READ_INV_STAG; the same read with 0 on slot 6 gives plain RDMA_READ.
  ASSERT_EQ(skarv_qp_uk_rdma_read(&qp, &info, 1, 0), SKARV_SUCCESS);  // slot 2
  info.op.inv_local_stag.target_stag = 0x444;
  ASSERT_EQ(skarv_qp_uk_local_invalidate(&qp, &info, 0), SKARV_SUCCESS);  // slot 3
  info.op.bind_window = {0x555, 0x2000, 0xB000, 1, 1, 1, 0x666};
  ASSERT_EQ(skarv_qp_uk_bind_memory_window(&qp, &info, 0), SKARV_SUCCESS);  // slot 4
  ASSERT_EQ(skarv_qp_uk_post_nop(&qp, 9, 1, 0), SKARV_SUCCESS);             // slot 5
  // The local and remote addresses are filled in again because the invalidate and bind requests
  // were written to info.op in between.
  info.op.rdma_read.lo_addr = lo;
  info.op.rdma_read.rem_addr = {0xA000, 0, 0x333};
  ASSERT_EQ(skarv_qp_uk_rdma_read(&qp, &info, 0, 0), SKARV_SUCCESS);  // slot 6

  struct Row {
    std::uint32_t slot;
    std::uint64_t q0, q1, q2;
    std::uint8_t opcode;
    std::uint64_t low, fences;  // header bits 0-31 and 60-63
  };
  const Row rows[] = {
      {1, 0x7000, 0x40 | 0x111ull << 32, 0x9000, SKARV_OP_RDMA_WRITE, 0x222, 0b1010},
      {2, 0x7000, 0x40 | 0x111ull << 32, 0xA000, SKARV_OP_RDMA_READ_INV_STAG, 0x333, 0b1010},
      {3, 0, 0x444ull << 32, 0, SKARV_OP_LOCAL_INVALIDATE, 0, 0b1010},
      {4, 0xB000, 0x555 | 0x666ull << 32, 0x2000, SKARV_OP_BIND_MW, 0, 0b1010},
      {5, 0, 0, 0, SKARV_OP_NOP, 0, 0b1100},
      {6, 0x7000, 0x40 | 0x111ull << 32, 0xA000, SKARV_OP_RDMA_READ, 0x333, 0b1010},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.slot);
    EXPECT_EQ(bench.Sq(r.slot, 0), r.q0);
    EXPECT_EQ(bench.Sq(r.slot, 1), r.q1);
    EXPECT_EQ(bench.Sq(r.slot, 2), r.q2);
    const std::uint64_t header = bench.Sq(r.slot, 3);
    EXPECT_EQ(WqField(header, 32, 6), r.opcode);
    EXPECT_EQ(WqField(header, 0, 32), r.low);
    EXPECT_EQ(WqField(header, 60, 4), r.fences);
  }
  EXPECT_EQ(WqField(bench.Sq(4, 3), 48, 6), 0b101100u) << "access bits 50, 51 and addressing bit 53";
  EXPECT_EQ(bench.Doorbell(), 0u) << "none of them had the post flag";
  // The doorbell was last brought up to date at 1 and the next post moves the head to 8. The
  // zeroed shadow tail would lie outside 1 <= T < 8 and ring nothing, so the tail is set to 1.
  bench.SetEngineTail(1);
  ASSERT_EQ(skarv_qp_uk_post_nop(&qp, 10, 0, 1), SKARV_SUCCESS);
  EXPECT_EQ(bench.Doorbell(), 5u);
  EXPECT_EQ(bench.sq_ids()[5], 9u);
}

// Runs once without and once with a push page. The first run checks where the inline bytes land in
// the ring, the second that the push area receives the same WQE and that the push doorbell is
// used.
TEST(FjelkEngineWorkQueue, InlineDataSplitsAfterSixteenBytesAndPushesWithAPushPage) {
  std::uint8_t data[112];
  for (std::uint32_t i = 0; i < sizeof data; ++i) data[i] = static_cast<std::uint8_t>(0xA0 + i);
  {
    WqBench bench;
    ASSERT_EQ(bench.SetUpQp(32, 1), SKARV_SUCCESS);
    SKARV_POST_SQ_INFO info{};
    // 17 bytes is the smallest length that needs a second slot: 16 go into quadwords 0 and 1, and
    // the last one goes behind the header to the start of slot 2.
    info.op.inline_rdma_write = {data, 17, {0xC000, 0, 0x777}};
    // 64 bytes from slot 1 (offset 32) stay inside the line.
    ASSERT_EQ(skarv_qp_uk_inline_rdma_write(&bench.qp(), &info, 0), SKARV_SUCCESS);
    std::uint64_t q0 = 0, q1 = 0, tail = 0;
    std::memcpy(&q0, data, 8);
    std::memcpy(&q1, data + 8, 8);
    // Only the low byte is set, so comparing the whole quadword also requires the seven bytes
    // after the data to be zero.
    tail = data[16];
    EXPECT_EQ(bench.Sq(1, 0), q0);
    EXPECT_EQ(bench.Sq(1, 1), q1);
    EXPECT_EQ(bench.Sq(1, 2), 0xC000u);
    EXPECT_EQ(bench.Sq(2, 0), tail);
    const std::uint64_t header = bench.Sq(1, 3);
    EXPECT_EQ(WqField(header, 48, 7), 17u);
    EXPECT_EQ(WqField(header, 56, 2), 0b10u) << "inline, no push";
    EXPECT_EQ(WqField(header, 0, 32), 0x777u);
    EXPECT_EQ(bench.qp().sq_ring.head, 3u);
    EXPECT_EQ(bench.PushDoorbell(), 0u);
  }
  {
    WqBench bench;
    ASSERT_EQ(bench.SetUpQp(32, 1, 8, 1, true), SKARV_SUCCESS);
    SKARV_POST_SQ_INFO info{};
    info.op_type = SKARV_OP_SEND;
    info.op.inline_send = {data, 100};
    ASSERT_EQ(skarv_qp_uk_inline_send(&bench.qp(), &info, 0, 0), SKARV_SUCCESS);
    // 128 bytes do not fit after slot 1: three fillers, the WQE at slot 4.
    EXPECT_EQ(WqField(bench.Sq(4, 3), 56, 2), 0b11u);
    EXPECT_EQ(WqField(bench.Sq(4, 3), 48, 7), 100u);
    std::uint8_t pushed[128] = {};
    for (std::uint32_t b = 0; b < 128; b += 8) {
      const std::uint64_t q = bench.Push(b);
      std::memcpy(pushed + b, &q, 8);
    }
    std::uint8_t wqe[128] = {};
    for (std::uint32_t b = 0; b < 128; b += 8) {
      const std::uint64_t q = bench.Sq(4 + b / 32, (b % 32) / 8);
      std::memcpy(wqe + b, &q, 8);
    }
    // 116 bytes are the used part of the WQE: 16 of data, 16 for quadword 2 and the header, then
    // the remaining 84 of the 100 data bytes. The loop below checks that the last 12 bytes of the
    // push area are zero.
    EXPECT_EQ(std::memcmp(pushed, wqe, 116), 0);
    EXPECT_EQ(std::memcmp(pushed + 32, data + 16, 84), 0);
    for (std::uint32_t b = 116; b < 128; ++b) EXPECT_EQ(pushed[b], 0) << b;
    // The push doorbell is written even though the post flag was 0, and it carries the QP id in
    // its low bits. The ordinary doorbell stays untouched.
    EXPECT_EQ(bench.PushDoorbell(), 1u << 20 | 5u);
    EXPECT_EQ(bench.Doorbell(), 0u);
  }
}

// Every refused post passes the post flag where the call has one, so a post that failed after
// advancing the head or ringing would show. The second half fills both rings to find their limits
// and follows the SQ into its second lap.
TEST(FjelkEngineWorkQueue, RefusedPostsLeaveTheQueueAsItWas) {
  WqBench bench;
  ASSERT_EQ(bench.SetUpQp(4, 2, 4, 1), SKARV_SUCCESS);
  SKARV_QP_UK& qp = bench.qp();
  // The first two lengths add up to 0x40000000 + 0x3FC00001 = 0x7FC00001, one byte over the limit.
  // The third fragment is a single byte, so the STag 0 case cannot fail on length instead.
  SKARV_FRAGMENT frags[3] = {{0x1000, 0x40000000, 1}, {0x2000, 0x3FC00001, 2}, {0x3000, 1, 3}};
  std::uint8_t data[113] = {};
  struct Case {
    const char* what;
    SKARV_STATUS status;
    // A plain function pointer is enough because the lambdas capture nothing; the queue, fragments
    // and data are passed in as arguments.
    SKARV_STATUS (*post)(SKARV_QP_UK*, SKARV_FRAGMENT*, std::uint8_t*);
  };
  const Case cases[] = {
      {"write with 3 fragments", -21,
       [](SKARV_QP_UK* q, SKARV_FRAGMENT* f, std::uint8_t*) {
         SKARV_POST_SQ_INFO i{};
         i.op.rdma_write = {f, 3, {0, 0, 9}};
         return skarv_qp_uk_rdma_write(q, &i, 1);
       }},
      {"write over 0x7FC00000 bytes", -19,
       [](SKARV_QP_UK* q, SKARV_FRAGMENT* f, std::uint8_t*) {
         SKARV_POST_SQ_INFO i{};
         i.op.rdma_write = {f, 2, {0, 0, 9}};
         return skarv_qp_uk_rdma_write(q, &i, 1);
       }},
      {"write to STag 0", -66,
       [](SKARV_QP_UK* q, SKARV_FRAGMENT* f, std::uint8_t*) {
         SKARV_POST_SQ_INFO i{};
         i.op.rdma_write = {f + 2, 1, {0, 0, 0}};
         return skarv_qp_uk_rdma_write(q, &i, 1);
       }},
      {"send with 3 fragments", -21,
       [](SKARV_QP_UK* q, SKARV_FRAGMENT* f, std::uint8_t*) {
         const SKARV_POST_SQ_INFO i = WqSend(1, f, 3);
         return skarv_qp_uk_send(q, &i, 0, 1);
       }},
      {"inline write of 113 bytes", -26,
       [](SKARV_QP_UK* q, SKARV_FRAGMENT*, std::uint8_t* d) {
         SKARV_POST_SQ_INFO i{};
         i.op.inline_rdma_write = {d, 113, {0, 0, 9}};
         return skarv_qp_uk_inline_rdma_write(q, &i, 1);
       }},
      {"inline send of 113 bytes", -26,
       [](SKARV_QP_UK* q, SKARV_FRAGMENT*, std::uint8_t* d) {
         SKARV_POST_SQ_INFO i{};
         i.op.inline_send = {d, 113};
         return skarv_qp_uk_inline_send(q, &i, 0, 1);
       }},
      {"receive with 2 fragments", -21,
       [](SKARV_QP_UK* q, SKARV_FRAGMENT* f, std::uint8_t*) {
         const SKARV_POST_RQ_INFO i{1, f, 2};
         return skarv_qp_uk_post_receive(q, &i);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.post(&qp, frags, data), c.status);
    EXPECT_EQ(qp.sq_ring.head, 1u);
    EXPECT_EQ(qp.rq_ring.head, 0u);
    EXPECT_EQ(bench.Sq(1, 3), 0u);
    EXPECT_EQ(bench.Doorbell(), 0u);
  }
  // Eight slots hold seven: slot 1 to 7, then the ring is full.
  for (std::uint32_t i = 0; i < 7; ++i) ASSERT_EQ(skarv_qp_uk_post_nop(&qp, i, 0, 0), SKARV_SUCCESS) << i;
  EXPECT_EQ(skarv_qp_uk_post_nop(&qp, 7, 0, 0), -20);
  SKARV_POST_SQ_INFO inline_send{};
  inline_send.op.inline_send = {data, 8};
  EXPECT_EQ(skarv_qp_uk_inline_send(&qp, &inline_send, 0, 0), -20);
  EXPECT_EQ(qp.sq_ring.head, 0u);
  EXPECT_EQ(qp.sq_polarity, 1) << "a refused post does not start the next lap";
  // Written directly in place of polling a completion. The next post then takes slot 0, and that
  // is the step which turns the polarity over.
  qp.sq_ring.tail = 3;  // two completed: slots 0 and 1 are free again
  ASSERT_EQ(skarv_qp_uk_post_nop(&qp, 8, 0, 0), SKARV_SUCCESS);
  EXPECT_EQ(qp.sq_polarity, 0);
  EXPECT_EQ(bench.Sq(0, 3), std::uint64_t{SKARV_OP_NOP} << 32) << "slot 0 of the second lap carries valid 0";
  EXPECT_EQ(bench.Sq(1, 3), kWqValid) << "the next slot reads stale in the new lap";
  // Four RQ WQEs hold three.
  const SKARV_POST_RQ_INFO receive{5, frags, 1};
  for (std::uint32_t i = 0; i < 3; ++i) ASSERT_EQ(skarv_qp_uk_post_receive(&qp, &receive), SKARV_SUCCESS) << i;
  EXPECT_EQ(skarv_qp_uk_post_receive(&qp, &receive), -20);
}

TEST(FjelkEngineWorkQueue, ReceiveWqesCarryTheirLapAndNoDoorbell) {
  WqBench bench;
  // Three fragments need 64-byte RQ WQEs, which makes the stride 8 quadwords.
  ASSERT_EQ(bench.SetUpQp(32, 1, 4, 3), SKARV_SUCCESS);
  SKARV_QP_UK& qp = bench.qp();
  SKARV_FRAGMENT frags[3] = {{0x1000, 10, 1}, {0x2000, 20, 2}, {0x3000, 30, 3}};
  const SKARV_POST_RQ_INFO receive{0x99, frags, 3};
  ASSERT_EQ(skarv_qp_uk_post_receive(&qp, &receive), SKARV_SUCCESS);
  EXPECT_EQ(qp.rq_polarity, 1);
  EXPECT_EQ(bench.rq_ids()[0], 0x99u);
  EXPECT_EQ(bench.Rq(0, 0), 0x1000u);
  EXPECT_EQ(bench.Rq(0, 4), 0x2000u);
  // The additional fragments start behind the header at quadword 4, two quadwords each, so the
  // third one has its address in 6 and its length and STag in 7.
  EXPECT_EQ(bench.Rq(0, 7), 30u | 3ull << 32);
  // Valid is 1 in the first lap, and bits 38 and up hold 2, the number of fragments beyond the
  // first.
  EXPECT_EQ(bench.Rq(0, 3), kWqValid | 2ull << 38);
  // Second WQE 64 bytes further (8 quadwords each).
  ASSERT_EQ(skarv_qp_uk_post_receive(&qp, &receive), SKARV_SUCCESS);
  EXPECT_EQ(bench.Rq(1, 0), 0x1000u);
  EXPECT_EQ(bench.Doorbell(), 0u);
}

// Checks the doorbell decision alone: the heads are set by hand and nothing is posted. A tail
// equal to the head means the engine has no work left, and then the doorbell stays silent, also in
// the row where all three are 6.
TEST(FjelkEngineWorkQueue, DoorbellIsWrittenOnlyWhenTheEngineTailAsks) {
  struct Case {
    std::uint32_t head, last, tail;
    bool rung;
  };
  // H > L: rung when L <= T < H. H <= L (wrapped): rung when T >= L or T < H.
  const Case cases[] = {
      {10, 4, 4, true},  {10, 4, 9, true},  {10, 4, 3, false}, {10, 4, 10, false}, {10, 4, 11, false},
      {3, 120, 120, true}, {3, 120, 127, true}, {3, 120, 2, true}, {3, 120, 3, false}, {3, 120, 60, false},
      {6, 6, 1, true},   {6, 6, 6, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "H " << c.head << " L " << c.last << " T " << c.tail);
    WqBench bench;
    ASSERT_EQ(bench.SetUpQp(32, 4), SKARV_SUCCESS);
    bench.qp().sq_ring.head = c.head;
    bench.qp().db_ring.head = c.last;
    bench.SetEngineTail(c.tail | 0xC000u);  // bits above 13 are not the tail
    skarv_qp_uk_ring_doorbell(&bench.qp());
    EXPECT_EQ(bench.Doorbell(), c.rung ? 5u : 0u);
    // The remembered head moves up to the current one whether or not the doorbell was written, so
    // the next decision starts from this call.
    EXPECT_EQ(bench.qp().db_ring.head, c.head);
  }
}

// Checks the size limits, then that each entry point refuses a queue without a valid signature or
// ring, and finally the word and register that arming writes.
TEST(FjelkEngineCompletionQueue, SetUpArmAndTheChecksOfEverySlot) {
  WqBench bench;
  EXPECT_EQ(bench.SetUpCq(0), -16);
  EXPECT_EQ(bench.SetUpCq(0x100000), -16);
  EXPECT_EQ(bench.cq().signature, 0u);
  SKARV_CQ_POLL_INFO info{};
  EXPECT_EQ(skarv_cq_uk_arm(&bench.cq(), 0), -10);
  EXPECT_EQ(skarv_cq_uk_return_entries(&bench.cq(), 1), -10);
  EXPECT_EQ(skarv_cq_uk_clear_qp_entries(&bench.qp(), &bench.cq()), -10);
  EXPECT_EQ(iw_cq_poll_completion(&bench.cq(), &info, 1), -10);
  EXPECT_EQ(skarv_cq_uk_arm(nullptr, 0), -10);
  // The largest accepted size, one below the refused 0x100000. It is far bigger than the ring
  // block, so the queue is only set up and then set up again with 4 entries before it is used.
  ASSERT_EQ(bench.SetUpCq(0xFFFFF), SKARV_SUCCESS);
  ASSERT_EQ(bench.SetUpCq(4), SKARV_SUCCESS);
  EXPECT_EQ(bench.cq().polarity, 1);
  EXPECT_EQ(bench.cq().ops.poll_completion, &iw_cq_poll_completion);
  // Arming keeps bits 13:0, sets 15, 14 for type 0 only, and counts 1, 2, 3, 0.
  bench.SetCqShadow(4, 0xFFFF'FFFF'FFFC'3ABCull);
  const std::uint64_t expected[] = {0x1C000 | 0x3ABC, 0x28000 | 0x3ABC, 0x3C000 | 0x3ABC, 0x08000 | 0x3ABC};
  const std::uint32_t types[] = {0, 1, 0, 2};
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(skarv_cq_uk_arm(&bench.cq(), types[i]), SKARV_SUCCESS);
    EXPECT_EQ(bench.CqShadow(4), expected[i]) << i;
    EXPECT_EQ(bench.Arm(), 9u);
  }
  bench.cq().signature = 0x12345678;
  EXPECT_EQ(skarv_cq_uk_arm(&bench.cq(), 0), -10);
  // The signature is put back so that the next refusal can come only from the missing ring.
  bench.cq().signature = SKARV_CQ_SIGNATURE;
  bench.cq().cq_base = nullptr;
  EXPECT_EQ(skarv_cq_uk_return_entries(&bench.cq(), 1), -10);
}

// Four signaled NOP-free sends on slots 1-4, each completed by a CQE.
void WqPostSends(WqBench& bench, std::uint32_t count) {
  const SKARV_FRAGMENT frag{0x1000, 8, 1};
  for (std::uint32_t i = 0; i < count; ++i) {
    const SKARV_POST_SQ_INFO send = WqSend(100 + i, &frag, 1);
    // Single-fragment sends take one slot each, so request i sits on slot 1 + i with id 100 + i. A
    // failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(skarv_qp_uk_send(&bench.qp(), &send, 0, 0), SKARV_SUCCESS);
  }
}

// Polls four completions from a ring of four. With the post flag each poll also gives its entry
// back, so the head can wrap. Without it the tail stays at 0, and the fourth poll would bring the
// head onto the tail.
TEST(FjelkEngineCompletionQueue, PollsWrapWithThePostFlagAndFillWithout) {
  for (const bool post : {true, false}) {
    SCOPED_TRACE(post);
    WqBench bench;
    ASSERT_EQ(bench.SetUpQp(32, 1), SKARV_SUCCESS);
    ASSERT_EQ(bench.SetUpCq(4, 1), SKARV_SUCCESS);
    WqPostSends(bench, 4);
    for (std::uint32_t i = 0; i < 4; ++i)
      bench.PlantCqe(i, 0x12'0000'0000ull, bench.Context(), bench.Q2(),
                     bench.Header(true, false, 1 + i, std::uint64_t{SKARV_OP_SEND} << 56));
    for (std::uint32_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      SKARV_CQ_POLL_INFO info{};
      const SKARV_STATUS status = iw_cq_poll_completion(&bench.cq(), &info, post ? 1 : 0);
      // The fourth poll without the flag reports -51, yet it still fills info and moves the SQ
      // tail. Only the CQ head stays at 3, so the same entry can be polled again later.
      EXPECT_EQ(status, !post && i == 3 ? -51 : 0);
      EXPECT_EQ(info.wr_id, 100u + i);
      EXPECT_EQ(info.op_type, SKARV_OP_SEND);
      EXPECT_EQ(info.qp_handle, &bench.qp());
      EXPECT_EQ(info.qp_id, 5u);
      EXPECT_EQ(info.seq_byte, 0x12u);
      EXPECT_EQ(info.comp_status, 0u);
      EXPECT_EQ(bench.qp().sq_ring.tail, 2 + i);
    }
    if (post) {
      EXPECT_EQ(bench.cq().cq_ring.head, 0u);
      EXPECT_EQ(bench.cq().polarity, 0);
      EXPECT_EQ(bench.CqShadow(0), 0u);
      EXPECT_EQ(bench.cq().cq_ring.tail, 0u);
      SKARV_CQ_POLL_INFO info{};
      // The entries still carry valid 1, but after the wrap the queue expects 0.
      EXPECT_EQ(iw_cq_poll_completion(&bench.cq(), &info, 1), -22) << "the old lap reads as not valid";
    } else {
      EXPECT_EQ(bench.cq().cq_ring.head, 3u);
      EXPECT_EQ(bench.cq().polarity, 1);
      // Giving back three entries moves the CQ tail to 3 and publishes that index in the shadow
      // area. This frees room for the head, and the next poll consumes the fourth entry and wraps
      // to 0.
      ASSERT_EQ(skarv_cq_uk_return_entries(&bench.cq(), 3), SKARV_SUCCESS);
      EXPECT_EQ(bench.CqShadow(0), 3u);
      SKARV_CQ_POLL_INFO info{};
      EXPECT_EQ(iw_cq_poll_completion(&bench.cq(), &info, 0), 0);
      EXPECT_EQ(bench.cq().cq_ring.head, 0u);
    }
  }
}

TEST(FjelkEngineCompletionQueue, SendCompletionMovesTheTailPastTheWholeWqe) {
  WqBench bench;
  ASSERT_EQ(bench.SetUpQp(16, 7), SKARV_SUCCESS);  // 64 slots
  ASSERT_EQ(bench.SetUpCq(8), SKARV_SUCCESS);
  // The WQE a 5-fragment send left at slot 10 (reachable only after fillers
  // elsewhere, so written in place): four additional fragments.
  bench.qp().sq_ring = {14, 10, 64};
  bench.sq_ids()[10] = 0x55;
  // Polling needs this header to know how long the WQE is. Four additional fragments make five, or
  // 96 bytes, which are three slots, so the tail moves from 10 to 13 and not to 11.
  skarv_write_quad(bench.qp().sq_base + 10 * 32, 24, kWqValid | 4ull << 38 | std::uint64_t{SKARV_OP_SEND} << 32);
  bench.PlantCqe(0, 0, bench.Context(), bench.Q2(), bench.Header(true, false, 10, 3ull << 56));
  SKARV_CQ_POLL_INFO info{};
  ASSERT_EQ(iw_cq_poll_completion(&bench.cq(), &info, 1), SKARV_SUCCESS);
  EXPECT_EQ(info.wr_id, 0x55u);
  EXPECT_EQ(bench.qp().sq_ring.tail, 13u);
}

// One good receive is followed by one error entry that has to stand for all three receives still
// outstanding. Polling reports them one by one from the same entry before it moves on.
TEST(FjelkEngineCompletionQueue, ReceiveCompletionsAndErrorsNameEveryOutstandingWqe) {
  WqBench bench;
  ASSERT_EQ(bench.SetUpQp(32, 1, 8, 3), SKARV_SUCCESS);  // 64-byte RQ WQEs: 8 quadwords
  ASSERT_EQ(bench.SetUpCq(8), SKARV_SUCCESS);
  const SKARV_FRAGMENT frag{0x1000, 1024, 6 << 8};
  for (std::uint64_t id : {0x70, 0x71, 0x72, 0x73}) {
    const SKARV_POST_RQ_INFO receive{id, &frag, 1};
    ASSERT_EQ(skarv_qp_uk_post_receive(&bench.qp(), &receive), SKARV_SUCCESS);
  }
  // A good receive of RQ WQE 0 (index 0 in quadwords x 4 / 8), immediate data.
  bench.PlantCqe(0, 1024, bench.Context(), bench.Q2() | 0xFEED, bench.Header(true, true, 0, 1ull << 53));
  // Then an error naming WQE 1 while three are outstanding.
  bench.PlantCqe(1, 0, bench.Context(), bench.Q2(), bench.Header(true, true, 2, 1ull << 55 | 0x05'0003ull));
  SKARV_CQ_POLL_INFO info{};
  ASSERT_EQ(iw_cq_poll_completion(&bench.cq(), &info, 1), SKARV_SUCCESS);
  EXPECT_EQ(info.wr_id, 0x70u);
  EXPECT_EQ(info.op_type, SKARV_OP_RECEIVE);
  EXPECT_EQ(info.byte_count, 1024u);
  EXPECT_EQ(info.imm_valid, 1);
  EXPECT_EQ(info.imm_data, 0xFEEDu);
  EXPECT_EQ(bench.qp().rq_ring.tail, 1u);
  for (std::uint64_t id : {0x71, 0x72, 0x73}) {
    SCOPED_TRACE(id);
    // Cleared before each poll so that imm_valid and the other fields of the good receive cannot
    // carry over into the error results.
    info = {};
    ASSERT_EQ(iw_cq_poll_completion(&bench.cq(), &info, 1), SKARV_SUCCESS);
    EXPECT_EQ(info.wr_id, id);
    EXPECT_EQ(info.comp_status, 1u);
    EXPECT_EQ(info.major_err, 5);
    EXPECT_EQ(info.minor_err, 3);
    EXPECT_EQ(info.imm_valid, 0);
    EXPECT_EQ(bench.cq().cq_ring.head, id == 0x73 ? 2u : 1u) << "the head moves only after the last one";
  }
  // The last rewrite stores 3, the ring index of the last WQE. The planted entry named WQE 1 by 2,
  // counted in units of 4 quadwords.
  EXPECT_EQ(WqField(bench.Cqe(1, 3), 32, 14), 3u) << "the entry was rewritten to name the next WQE each time";
  EXPECT_EQ(bench.qp().rq_ring.tail, 4u);
  EXPECT_EQ(iw_cq_poll_completion(&bench.cq(), &info, 1), -22);
}

// A send error also completes every WQE still outstanding, but fillers in between were never
// requested by the caller. They must be passed over without a completion of their own.
TEST(FjelkEngineCompletionQueue, SendErrorsSkipFillerNops) {
  WqBench bench;
  ASSERT_EQ(bench.SetUpQp(32, 3), SKARV_SUCCESS);
  ASSERT_EQ(bench.SetUpCq(8), SKARV_SUCCESS);
  SKARV_FRAGMENT frags[3] = {};
  const SKARV_POST_SQ_INFO small = WqSend(1, frags, 1);
  SKARV_POST_SQ_INFO pair = WqSend(2, frags, 2);
  ASSERT_EQ(skarv_qp_uk_send(&bench.qp(), &small, 0, 0), SKARV_SUCCESS);  // 1
  ASSERT_EQ(skarv_qp_uk_send(&bench.qp(), &small, 0, 0), SKARV_SUCCESS);  // 2
  ASSERT_EQ(skarv_qp_uk_send(&bench.qp(), &pair, 0, 0), SKARV_SUCCESS);   // filler 3, WQE 4-5
  pair.wr_id = 3;
  ASSERT_EQ(skarv_qp_uk_send(&bench.qp(), &pair, 0, 0), SKARV_SUCCESS);  // 6-7
  // Leaves the tail on the filler, so the first poll has to step over slot 3 before it finds the
  // WQE at slot 4.
  bench.qp().sq_ring.tail = 3;  // slots 1-2 completed
  bench.PlantCqe(0, 0, bench.Context(), bench.Q2(), bench.Header(true, false, 4, 1ull << 55 | 0x1'0000));
  SKARV_CQ_POLL_INFO info{};
  ASSERT_EQ(iw_cq_poll_completion(&bench.cq(), &info, 1), SKARV_SUCCESS);
  EXPECT_EQ(info.wr_id, 2u);
  EXPECT_EQ(info.op_type, SKARV_OP_SEND);
  // The tail skips the filler and the two slots of the WQE: 3 + 1 + 2 = 6. Slots 6 and 7 are still
  // outstanding, so the error entry stays at the CQ head for another poll.
  EXPECT_EQ(bench.qp().sq_ring.tail, 6u);
  EXPECT_EQ(bench.cq().cq_ring.head, 0u);
  ASSERT_EQ(iw_cq_poll_completion(&bench.cq(), &info, 1), SKARV_SUCCESS);
  EXPECT_EQ(info.wr_id, 3u);
  EXPECT_EQ(bench.qp().sq_ring.tail, 8u);
  EXPECT_EQ(bench.cq().cq_ring.head, 1u);
}

TEST(FjelkEngineCompletionQueue, EntriesNamingNoRecordedQpOrNoWqeAreRefused) {
  struct Case {
    const char* what;
    int context;  // 0: none, 1: the QP, 2: another address
    std::uint32_t qp_id;
    bool receive;
    std::uint32_t w;
    std::uint64_t extra;
    bool unrecord;
  };
  // Each row departs from an acceptable completion in what its name says. The limits follow from
  // the setup: 128 SQ slots make index 128 the first one outside, and with 32-byte RQ WQEs the
  // index counts whole WQEs, so 8 is one past the last.
  const Case cases[] = {
      {"no context", 0, 5, false, 1, 0, false},
      {"an address that is no QP", 2, 5, false, 1, 0, false},
      {"another QP id", 1, 6, false, 1, 0, false},
      {"a QP no longer recorded", 1, 5, false, 1, 0, true},
      {"an SQ index past the ring", 1, 5, false, 128, 0, false},
      {"an RQ index past the ring", 1, 5, true, 64, 0, false},
      {"the RQ index one past the last WQE", 1, 5, true, 8, 0, false},
      {"a shared receive queue", 1, 5, true, 0, 1ull << 52, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WqBench bench;
    ASSERT_EQ(bench.SetUpQp(32, 4, 8, 1), SKARV_SUCCESS);
    ASSERT_EQ(bench.SetUpCq(4), SKARV_SUCCESS);
    // Puts a real WQE on slot 1, so the rows with index 1 cannot be refused merely because nothing
    // was posted there.
    WqPostSends(bench, 1);
    if (c.unrecord) bench.dev().recorded_qps = nullptr;
    // Gives the wrong context a readable address that belongs to no QP record.
    std::uint64_t other = 0x5150534751505347ull;
    const std::uint64_t context =
        c.context == 0 ? 0 : c.context == 1 ? bench.Context() : reinterpret_cast<std::uintptr_t>(&other);
    bench.PlantCqe(0, 0, context, std::uint64_t{c.qp_id} << 32, bench.Header(true, c.receive, c.w, c.extra));
    SKARV_CQ_POLL_INFO info{};
    EXPECT_EQ(iw_cq_poll_completion(&bench.cq(), &info, 1), -44);
    // A refused entry is not consumed: the CQ head and both tails of the QP stay where they were.
    EXPECT_EQ(bench.cq().cq_ring.head, 0u);
    EXPECT_EQ(bench.qp().sq_ring.tail, 1u);
    EXPECT_EQ(bench.qp().rq_ring.tail, 0u);
  }
}

// Scrubbing walks from the CQ head over the entries of the current lap, flips the expected valid
// value at the wrap, and zeroes the context of those that name the given QP. The entries keep
// their places in the ring.
TEST(FjelkEngineCompletionQueue, ScrubClearsTheQpsEntriesOnBothSidesOfTheWrap) {
  WqBench bench;
  ASSERT_EQ(bench.SetUpQp(32, 1), SKARV_SUCCESS);
  ASSERT_EQ(bench.SetUpCq(4), SKARV_SUCCESS);
  // Head and tail both start at 2 of 4, so the scan visits 2 and 3, wraps, and goes on with 0 and
  // 1.
  bench.cq().cq_ring = {2, 2, 4};
  const std::uint64_t other = 0xDEAD0000;
  // Entries 2, 3 of this lap (valid 1), 0 of the next (valid 0); entry 1 stale.
  bench.PlantCqe(2, 0, bench.Context(), 0, bench.Header(true, false, 1));
  bench.PlantCqe(3, 0, other, 0, bench.Header(true, false, 1));
  bench.PlantCqe(0, 0, bench.Context(), 0, bench.Header(false, false, 1));
  // This entry names the same QP on purpose. After the wrap the scan expects valid 0, so the valid
  // bit alone is what protects it from being cleared.
  bench.PlantCqe(1, 0, bench.Context(), 0, bench.Header(true, false, 1));
  ASSERT_EQ(skarv_cq_uk_clear_qp_entries(&bench.qp(), &bench.cq()), SKARV_SUCCESS);
  EXPECT_EQ(bench.Cqe(2, 1), 0u);
  EXPECT_EQ(bench.Cqe(3, 1), other);
  EXPECT_EQ(bench.Cqe(0, 1), 0u);
  EXPECT_EQ(bench.Cqe(1, 1), bench.Context()) << "the scan stops at the first entry of another lap";
  // The scan consumes nothing: head and polarity are unchanged afterwards, although it went past
  // the wrap.
  EXPECT_EQ(bench.cq().cq_ring.head, 2u);
  EXPECT_EQ(bench.cq().polarity, 1);
}

}  // namespace
