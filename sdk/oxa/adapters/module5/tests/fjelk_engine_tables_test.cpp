// The QP host-context image and the QP kinds (modify, flush, upload, the
// connection-setup WQEs), steering tags and the engine's device-wide tables
// (ARP cache, local MAC/IP table, port bit vector), against the model's
// engine after a full bring-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "sdk/oxa/adapters/module5/tests/fjelk_engine_objects_bench.h"

namespace {

using fjelk_objects_test::ObjectsBench;
using fjelk_objects_test::ObjectsConnection;

// Issues control operations through the driver's calls and checks both ends: the 64-bit words of
// the context image or WQE that was built, and the state the engine holds once the operation has
// completed. The usual step notes the next ring slot, makes the call, waits for the opcode's
// completion and reads the WQE back from that slot. Where only the encoding matters, the WQE is
// built without being posted and then retracted. Each test has a bench of its own, but the steps
// inside a test build on each other's engine state, so their order matters.
std::uint64_t TablesQuad(const std::uint8_t* base, std::uint32_t offset) {
  std::uint64_t value = 0;
  std::memcpy(&value, base + offset, 8);
  return value;
}

// Every field of both host-context parts set to a distinct value lands at
// its documented position; with the parts marked invalid their quads stay
// as they were.
TEST(FjelkEngineQpContext, ImagePlacesEveryFieldAndLeavesInvalidPartsAlone) {
  ObjectsBench bench;
  // Both numbers need 17 bits, so quad 136 would show it if either were cut to 16.
  ObjectsConnection conn(0x1ABCD, 0x15432);
  SKARV_CONN_OFFLOAD_INFO& t = conn.tcp;
  // Fields 12, 13, 16 and 17 keep what ObjectsConnection gave them; the 1234 and 4321 expected in
  // quad 24 and the two addresses in quad 32 are set nowhere in this test.
  t.field1 = 1; t.field2 = 1; t.field3 = 1; t.field4 = 1; t.field5 = 3; t.field6 = 1; t.field7 = 5;
  t.field8 = 0xA5; t.field9 = 0x55; t.field10 = 1; t.field11 = 0xC3;
  t.field14 = 0x14141414; t.field15 = 0x15151515;
  t.field18 = 0x2ABC; t.field19 = 0x1919; t.field20 = 0xABC;
  t.field21 = 0xF2121; t.field22 = 1; t.field23 = 0xD; t.field24 = 0xB; t.field25 = 0x9;
  const std::uint32_t pairs[14] = {26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39};
  std::uint32_t* words[14] = {&t.field26, &t.field27, &t.field28, &t.field29, &t.field30, &t.field31, &t.field32,
                              &t.field33, &t.field34, &t.field35, &t.field36, &t.field37, &t.field38, &t.field39};
  // Repeats the field's number in each byte, so a misplaced word names itself: field 26 becomes
  // 0x1A1A1A1A and field 27 becomes 0x1B1B1B1B, the low and high halves of quad 72. Quad 120 ends
  // the run with fields 38 and 39, 0x26 and 0x27.
  for (int i = 0; i < 14; ++i) *words[i] = 0x01010101u * pairs[i];
  t.field40 = 0x40404040; t.field41 = 0x2A;
  t.field42 = 0x42424242; t.field43 = 0x43434343; t.field44 = 0x44444444; t.field45 = 0x45454545;
  t.field46 = 1; t.field47 = 1;
  SKARV_IWARP_OFFLOAD_INFO& w = conn.iwarp;
  w.field1 = 0x1A5; w.field2 = 0x15A; w.field3 = 0x5432; w.field4 = 2; w.field5 = 3; w.field6 = 0x55; w.field7 = 2;
  w.field8 = 1; w.field9 = 0; w.field10 = 1; w.field11 = 1; w.field12 = 1; w.field13 = 0; w.field14 = 1;
  w.field15 = 1; w.field16 = 1; w.field17 = 0; w.field18 = 1; w.field19 = 0x99;
  conn.ctx.q0_value10 = 0x2AA;
  conn.ctx.q0_flag47 = 1;
  conn.ctx.ctx_value = 0x0123456789ABCDEFull;

  SKARV_QP qp{};
  ASSERT_EQ(bench.InitQp(&qp, 9, conn.ctx), SKARV_SUCCESS);
  // These come from the QP itself and not from either connection part, so bits 28 and 31 of quad 0
  // must survive the second pass, where both parts are invalid.
  qp.ctx_flag_28 = 1;
  qp.ctx_flag_31 = 1;
  qp.ctx_byte_a = 0x5A;
  qp.ctx_byte_b = 0xA5;
  // Both words are wider than their places in quad 176, which keeps ten bits of the low one (0x3FF
  // from bit 16) and twelve of the high one (0xFFF from bit 32).
  qp.qp_ctx_word22_low = 0xFFFF;
  qp.qp_ctx_word22_high = 0xFFFF;
  ASSERT_EQ(bench.qp_ops().qp_setctx(&qp, qp.hw_host_ctx, &conn.ctx), SKARV_SUCCESS);
  const std::uint8_t* image = qp.hw_host_ctx;
  // 32 WQEs of up to 4 fragments: 128 slots (encode 5), RQ 32 x 128 bytes (encode(128) = 5), shift 2.
  struct Quad {
    // Byte offset into the image. The value beside it covers the whole 64-bit word, so a stray bit
    // fails just as a missing one does.
    std::uint32_t offset;
    std::uint64_t value;
  };
  const Quad quads[] = {
      {0, 2ull | 1ull << 3 | 1ull << 4 | 1ull << 5 | 1ull << 7 | 2ull << 8 | 3ull << 12 | 1ull << 15 | 5ull << 16 |
              1ull << 28 | 1ull << 31 | 0x2AAull << 32 | 1ull << 47 | 3ull << 62},
      {8, qp.sq_pa},
      {16, qp.rq_pa},
      {24, 0xA5ull | 5ull << 8 | 5ull << 12 | 0x55ull << 16 | 1ull << 23 | 0xC3ull << 24 | 1234ull << 32 |
               4321ull << 48},
      {32, 0xC0A80101ull << 32 | 0xC0A80102ull},
      {40, 0x14141414ull << 32 | 0x15151515ull},
      {48, 0x2ABCull << 16 | 0x1919ull << 32 | 0xABCull << 48},
      {56, 0xF2121ull | 1ull << 20 | 1ull << 22 | 1ull << 23 | 0xDull << 28 | 0x9ull << 32 | 0xBull << 40 |
               0x5432ull << 48},
      {72, 0x1B1B1B1Bull << 32 | 0x1A1A1A1Aull},
      {120, 0x27272727ull << 32 | 0x26262626ull},
      {128, 0x40404040ull | 0x2Aull << 48},
      {136, 0x1ABCDull | 0x15432ull << 32},
      {144, qp.q2_pa},
      {152, 0x99},
      {160, 0x55ull | 2ull << 16 | 1ull << 20 | 1ull << 22 | 1ull << 23 | 1ull << 25 | 1ull << 28 | 1ull << 29 |
                1ull << 31 | 0x1A5ull << 33 | 0x15Aull << 48},
      {168, 0x0123456789ABCDEFull},
      {176, 0x5Aull | 0xA5ull << 8 | 0x3FFull << 16 | 0xFFFull << 32},
      {184, 0x44444444ull << 32 | 0x45454545ull},
      {192, 0x42424242ull << 32 | 0x43434343ull},
  };
  // EXPECT rather than ASSERT lets one run report every quad that is off.
  for (const Quad& q : quads) EXPECT_EQ(TablesQuad(image, q.offset), q.value) << "quad " << q.offset;
  EXPECT_EQ(TablesQuad(image, 64), 0u) << "quad 64 is not written";

  // Parts marked invalid: their quads keep what an earlier write left, and
  // the shared quads carry only the other sources.
  std::memset(qp.hw_host_ctx, 0xEE, SKARV_QP_HOST_CTX_SIZE);
  // Only the two valid marks change; the field values stay set in conn, so any of them turning up
  // in the image means a mark was ignored.
  conn.ctx.tcp_info_valid = 0;
  conn.ctx.iwarp_info_valid = 0;
  ASSERT_EQ(bench.qp_ops().qp_setctx(&qp, qp.hw_host_ctx, &conn.ctx), SKARV_SUCCESS);
  // The 0xEE fill tells a skipped quad from one written as zero. Quad 64 belongs here too, as it
  // is not written even with both parts valid.
  for (const std::uint32_t untouched : {32u, 40u, 48u, 72u, 80u, 128u, 144u, 152u, 160u, 184u, 192u, 64u, 200u, 240u})
    EXPECT_EQ(TablesQuad(image, untouched), 0xEEEEEEEEEEEEEEEEull) << "quad " << untouched;
  // What remains is the shift of 2 at bit 8, the QP's flags at bits 28 and 31, and the context's
  // own 0x2AA at bit 32 and flag at bit 47.
  EXPECT_EQ(TablesQuad(image, 0), 2ull << 8 | 1ull << 28 | 1ull << 31 | 0x2AAull << 32 | 1ull << 47);
  // The two size codes, 5 and 5, describe the queues and not the connection, so they stay.
  EXPECT_EQ(TablesQuad(image, 24), 5ull << 8 | 5ull << 12);
  // Unlike the skipped quads, this one is written, and with both sources gone it becomes zero
  // instead of keeping 0xEE.
  EXPECT_EQ(TablesQuad(image, 56), 0u);
}

// Sizes the init encodes, and a QP created with a context the engine
// decodes; modify carries a new context into the engine's copy; upload
// gives it back; flush marks each queue once.
TEST(FjelkEngineQpKinds, ModifyFlushAndUploadReachTheEnginesCopy) {
  ObjectsBench bench;
  SKARV_CQ cq{};
  ASSERT_EQ(bench.CreateCq(&cq, 1), SKARV_SUCCESS) << bench.rig().Log();
  ObjectsConnection conn(1, 1);
  SKARV_QP qp{};
  ASSERT_EQ(bench.CreateQp(&qp, 4, conn.ctx), SKARV_SUCCESS) << bench.rig().Log();
  EXPECT_NE(bench.rig().Log().find("skarv_sc_qp_init: hw_rq_size[0005] qp_uk.rq_size[0032] wqe_size[0128]"),
            std::string::npos);

  // A single-fragment QP: 32 slots (encode 3), RQ of 32-byte WQEs (encode(32) = 3).
  SKARV_QP small{};
  // The last argument is the number of fragments per WQE. The codes rise by one for each doubling,
  // 32 to 3, 64 to 4 and 128 to 5, so one fragment gives 3 for both queues.
  ASSERT_EQ(bench.InitQp(&small, 5, conn.ctx, 1), SKARV_SUCCESS);
  EXPECT_EQ(small.hw_sq_size, 3);
  EXPECT_EQ(small.hw_rq_size, 3);
  SKARV_QP two{};
  ASSERT_EQ(bench.InitQp(&two, 6, conn.ctx, 2), SKARV_SUCCESS);
  EXPECT_EQ(two.hw_rq_size, 4) << "32 WQEs of 64 bytes: encode(64)";

  // Modify: a new remote port reaches the engine's copy; action bits.
  conn.tcp.field13 = 5555;
  // This rewrites the image in host memory; the modify WQEs below then hand the engine that
  // image's address in quad 16. The image has to be complete before the first modify is posted.
  ASSERT_EQ(bench.qp_ops().qp_setctx(&qp, qp.hw_host_ctx, &conn.ctx), SKARV_SUCCESS);
  struct ModifyCase {
    std::uint8_t code_60, hi, lo;
    std::uint64_t action;
  };
  // With code 5 the action is hi * 2 + lo, so {1, 0} gives 2. With code 4 both inputs are set and
  // the action must still be 0.
  const ModifyCase modifies[] = {{5, 1, 1, 3}, {5, 1, 0, 2}, {5, 0, 1, 1}, {4, 1, 1, 0}};
  for (const ModifyCase& m : modifies) {
    // The trace number reads as code, hi, lo: the case {5, 1, 0} shows up as 510.
    SCOPED_TRACE(static_cast<int>(m.code_60 * 100 + m.hi * 10 + m.lo));
    SKARV_MODIFY_QP_INFO modify{};
    modify.code_60 = m.code_60;
    modify.action_hi = m.hi;
    modify.action_lo = m.lo;
    // All ones across 14 and 4 bits, so quad 8 shows the full width of both fields, from bit 32
    // and from bit 48.
    modify.q8_value14 = 0x3FFF;
    modify.q8_value4 = 0xF;
    modify.mflag_58 = 1;
    // The slot has to be noted before the call, because building the WQE moves the ring on and
    // WqeQuad needs the slot that was filled.
    const std::uint32_t slot = bench.NextSlot();
    ASSERT_EQ(bench.qp_ops().qp_modify(&qp, &modify, 0, 1), SKARV_SUCCESS);
    EXPECT_EQ(bench.Wait(SKARV_CQP_OP_QP_MODIFY), SKARV_SUCCESS);
    const std::uint64_t header = bench.WqeQuad(slot, 24);
    EXPECT_EQ((header >> 56) & 3u, m.action);
    EXPECT_EQ((header >> 60) & 7u, m.code_60);
    // The low 18 bits of the header carry the QP number, here 4.
    EXPECT_EQ(header & 0x3FFFFu, 4u);
    EXPECT_EQ((header >> 58) & 1u, 1u);
    EXPECT_EQ((header >> 32) & 0x3Fu, SKARV_CQP_OP_QP_MODIFY);
    EXPECT_EQ(bench.WqeQuad(slot, 8), 0x3FFFull << 32 | 0xFull << 48);
    EXPECT_EQ(bench.WqeQuad(slot, 16), qp.hw_host_ctx_pa);
  }
  // Checked after the last modify, so the action-0 case has also left the new port in place.
  EXPECT_EQ(bench.engine().qps().at(4).remote_port, 5555);

  // Upload: the engine's copy into a buffer of ours.
  const FJELK_DMA_MEM upload = bench.Dma(256);
  SKARV_UPLOAD_CONTEXT_INFO info{};
  info.buf_pa = upload.pa;
  info.qp_id = 4;
  ASSERT_EQ(bench.qp_ops().qp_upload_context(bench.dev(), &info, 0, 1), SKARV_SUCCESS);
  EXPECT_EQ(bench.Wait(SKARV_CQP_OP_UPLOAD_CONTEXT), SKARV_SUCCESS);
  // Comparing the full context catches any quad the engine drops or alters between taking the
  // image in and giving it back.
  EXPECT_EQ(std::memcmp(upload.va, qp.hw_host_ctx, SKARV_QP_HOST_CTX_SIZE), 0);
  // Field 13 sits in the top 16 bits of quad 24, so this reads the modified port as it came back
  // from the engine.
  EXPECT_EQ(TablesQuad(static_cast<const std::uint8_t*>(upload.va), 24) >> 48, 5555u);

  // Flush the SQ, then both: the second flush carries only the RQ; a third
  // posts nothing.
  SKARV_QP_FLUSH_INFO flush{};
  // Only the SQ is asked for at first, though codes for both queues are filled in; the RQ codes
  // must stay out of the first WQE.
  flush.flush_sq = 1;
  flush.use_codes = 1;
  flush.sq_code_a = 0x1111;
  flush.sq_code_b = 0x2222;
  flush.rq_code_a = 0x3333;
  flush.rq_code_b = 0x4444;
  std::uint32_t slot = bench.NextSlot();
  ASSERT_EQ(bench.qp_ops().qp_flush(&qp, &flush, 0, 1), SKARV_SUCCESS);
  EXPECT_EQ(bench.Wait(SKARV_CQP_OP_FLUSH_WQES), SKARV_SUCCESS);
  // The SQ codes use the upper half of quad 16, code b from bit 48 and code a from bit 32. The
  // lower half is the RQ's and stays zero here.
  EXPECT_EQ(bench.WqeQuad(slot, 16), 0x2222ull << 48 | 0x1111ull << 32);
  EXPECT_TRUE(bench.engine().qps().at(4).sq_flushed);
  EXPECT_FALSE(bench.engine().qps().at(4).rq_flushed);
  // flush_sq is still 1, so leaving the SQ out of the next WQE depends on the QP remembering that
  // it was flushed.
  flush.flush_rq = 1;
  flush.generate_event = 1;
  flush.event_id = 0xBEEF;
  flush.event_source = 0x1A;
  slot = bench.NextSlot();
  ASSERT_EQ(bench.qp_ops().qp_flush(&qp, &flush, 0, 1), SKARV_SUCCESS);
  EXPECT_EQ(bench.Wait(SKARV_CQP_OP_FLUSH_WQES), SKARV_SUCCESS);
  EXPECT_EQ(bench.WqeQuad(slot, 16), 0x4444ull << 16 | 0x3333ull);
  // Four bits of the event source are kept: 0x1A goes in as 0xA, just above the 16-bit event id.
  EXPECT_EQ(bench.WqeQuad(slot, 8), 0xBEEFull | 0xAull << 16);
  // Counting from bit 59, 0b1011 means bits 59, 60 and 62 are set and bit 61, the SQ's, is clear.
  EXPECT_EQ(bench.WqeQuad(slot, 24) >> 59 & 0xF, 0b1011u) << "RQ only, codes, event";
  EXPECT_TRUE(bench.engine().qps().at(4).rq_flushed);
  const std::size_t ran = bench.opcodes().size();
  // The call reports success although it posts nothing, so there is no completion to wait for. The
  // engine's opcode count is compared instead.
  EXPECT_EQ(bench.qp_ops().qp_flush(&qp, &flush, 0, 1), SKARV_SUCCESS);
  EXPECT_EQ(bench.opcodes().size(), ran) << "both already flushed";

  EXPECT_EQ(bench.DestroyQp(&qp), SKARV_SUCCESS);
  EXPECT_EQ(bench.DestroyCq(&cq), SKARV_SUCCESS);
}

// The three connection-setup WQEs go into slot 0 of the QP's own send queue
// with its polarity; nothing is posted.
TEST(FjelkEngineQpKinds, ConnectionSetupWqesFillSlotZeroOfTheSendQueue) {
  ObjectsBench bench;
  ObjectsConnection conn(1, 1);
  SKARV_QP qp{};
  // Initialising the QP is enough, since the calls below only write its send queue in host memory;
  // it is never created in the engine.
  ASSERT_EQ(bench.InitQp(&qp, 4, conn.ctx), SKARV_SUCCESS);
  const std::size_t ran = bench.opcodes().size();
  struct Case {
    const char* name;
    // Selects the call: 0 is LSMM with an STag, 1 is LSMM without one, 2 is RTR as a read and 3 is
    // plain RTR.
    int kind;
    std::uint64_t q0, q8, header;
  };
  // For LSMM, quad 0 is the buffer address and quad 8 the length 77 with the STag above it;
  // without an STag that upper half is zero. The 0xABCD and 0x1234 of the RTR read are not passed
  // in by the test, so the call supplies them.
  const Case cases[] = {
      {"LSMM", 0, 0x12345000, 0xABCDE100ull << 32 | 77, 0x8C00000300000000ull},
      {"LSMM without STag", 1, 0x12345000, 77, 0x8C00000300000000ull},
      {"RTR read", 2, 0, 0xABCDull << 32, 0x8000000100001234ull},
      {"RTR", 3, 0, 0, 0x8000000000000000ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All four cases reuse slot 0. Refilling it keeps one case's words from satisfying the next,
    // and makes the zeros expected below something the call has to write.
    std::memset(qp.qp_uk.sq_base, 0xEE, 32);
    if (c.kind == 0) EXPECT_EQ(bench.qp_ops().qp_send_lsmm(&qp, 0x12345000, 77, 0xABCDE100), SKARV_SUCCESS);
    if (c.kind == 1) EXPECT_EQ(bench.qp_ops().qp_send_lsmm_nostag(&qp, 0x12345000, 77), SKARV_SUCCESS);
    if (c.kind >= 2) EXPECT_EQ(bench.qp_ops().qp_send_rtr(&qp, c.kind == 2 ? 1 : 0), SKARV_SUCCESS);
    EXPECT_EQ(TablesQuad(qp.qp_uk.sq_base, 0), c.q0);
    EXPECT_EQ(TablesQuad(qp.qp_uk.sq_base, 8), c.q8);
    EXPECT_EQ(TablesQuad(qp.qp_uk.sq_base, 16), 0u);
    EXPECT_EQ(TablesQuad(qp.qp_uk.sq_base, 24), c.header);
  }
  EXPECT_EQ(bench.opcodes().size(), ran);
}

// STags: allocate and register a region, query it, free it; windows; the
// engine refuses a region on a missing STag, a second registration and a
// free in another PD, and keeps what it has.
TEST(FjelkEngineStags, RegionsAreAllocatedRegisteredAndFreedInTheirPd) {
  ObjectsBench bench;
  const FJELK_DMA_MEM region = bench.Dma(1024);
  SKARV_ALLOC_STAG_INFO alloc{};
  alloc.total_len = 1024;
  alloc.stag_idx = 6;
  alloc.pd_id = 3;
  alloc.sflag_53 = 1;
  alloc.sflag_61 = 1;
  // Two bits more than an allocation carries: quad 40 must come out as 0x3F. A registration keeps
  // all eight, as the PBLE test shows.
  alloc.sbyte_40 = 0xFF;
  std::uint32_t slot = bench.NextSlot();
  ASSERT_EQ(bench.mr_ops().alloc_stag(bench.dev(), &alloc, 0, 1), SKARV_SUCCESS);
  ASSERT_EQ(bench.Wait(SKARV_CQP_OP_ALLOC_STAG), SKARV_SUCCESS) << bench.rig().Log();
  EXPECT_EQ(bench.WqeQuad(slot, 8), 1024ull | 3ull << 48);
  // The index starts at bit 8 and leaves the low byte for the key, which an allocation does not
  // set.
  EXPECT_EQ(bench.WqeQuad(slot, 16), 6ull << 8);
  EXPECT_EQ(bench.WqeQuad(slot, 40), 0x3Fu);
  // Bit 63 is masked out because it carries the ring's polarity, which depends on how many WQEs
  // came before and not on the request.
  EXPECT_EQ(bench.WqeQuad(slot, 24) & ~(1ull << 63), 0x09ull << 32 | 1ull << 43 | 1ull << 53 | 1ull << 61);
  ASSERT_EQ(bench.engine().stags().count(6), 1u);
  // Allocating only reserves the STag; it describes no memory until the registration below
  // succeeds.
  EXPECT_FALSE(bench.engine().stags().at(6).registered);

  struct Reg {
    const char* name;
    std::uint32_t index;
    std::uint16_t pd;
    std::uint32_t addr_type;
    std::uint16_t access;
    SKARV_STATUS status;
  };
  // The order matters: the first two refusals must leave STag 6 free to be registered, the third
  // case takes it, and the fourth finds it taken.
  const Reg regs[] = {
      {"no such STag", 7, 3, 0, 0, SKARV_ERR_CQP_COMPL_ERROR},
      {"another PD", 6, 4, 0, 0, SKARV_ERR_CQP_COMPL_ERROR},
      {"the region", 6, 3, 1, 0x04, SKARV_SUCCESS},
      {"registered twice", 6, 3, 0, 0x13, SKARV_ERR_CQP_COMPL_ERROR},
  };
  for (const Reg& r : regs) {
    SCOPED_TRACE(r.name);
    SKARV_REG_NS_STAG_INFO reg{};
    reg.reg_addr_pa = region.pa;
    reg.fbo = 0x40;
    reg.va = 0x7F0000001000ull;
    reg.total_len = 1024;
    reg.addr_type = r.addr_type;
    reg.stag_idx = r.index;
    reg.stag_key = 0x5C;
    reg.access_bits = r.access;
    reg.pd_id = r.pd;
    reg.sflag_61 = 1;
    slot = bench.NextSlot();
    // The call succeeds even for cases that end in a refusal, because the engine judges the
    // request later and answers through the completion. The WQE can therefore be checked in every
    // case.
    ASSERT_EQ(bench.mr_ops().mr_reg_non_shared(bench.dev(), &reg, 0, 1), SKARV_SUCCESS);
    EXPECT_EQ(bench.Wait(SKARV_CQP_OP_REG_MR), r.status);
    const std::uint64_t header = bench.WqeQuad(slot, 24);
    // Address type 1 puts the virtual address in quad 0; type 0 puts the first byte offset there,
    // 0x40.
    EXPECT_EQ(bench.WqeQuad(slot, 0), r.addr_type == 1 ? reg.va : reg.fbo);
    EXPECT_EQ((header >> 59) & 1u, r.addr_type == 1 ? 1u : 0u);
    // Bit 53 is derived from access bits 0x04 and 0x08: access 0x04 sets it, while 0x13 has
    // neither and leaves it clear.
    EXPECT_EQ((header >> 53) & 1u, (r.access & 0x0C) != 0 ? 1u : 0u) << "remote access bits";
    EXPECT_EQ(bench.WqeQuad(slot, 16), std::uint64_t{r.index} << 8 | 0x5C);
    EXPECT_EQ(bench.WqeQuad(slot, 32), region.pa);
  }
  // Read after the refused second registration, which asked for address type 0. Finding virtual
  // addressing still on shows that the refusal changed nothing.
  const sim::FjelkEngine::Stag& stag = bench.engine().stags().at(6);
  EXPECT_TRUE(stag.registered);
  EXPECT_EQ(stag.key, 0x5C);
  EXPECT_EQ(stag.address, region.pa);
  EXPECT_EQ(stag.length, 1024u);
  EXPECT_TRUE(stag.virtual_addressed);

  SKARV_CCQ_CQE_INFO info{};
  ASSERT_EQ(skarv_sc_query_stag(bench.dev(), 0, 6, 1), SKARV_SUCCESS);
  EXPECT_EQ(bench.Wait(SKARV_CQP_OP_QUERY_STAG, &info), SKARV_SUCCESS);
  // 0x15C is the key 0x5C in the low byte plus 0x100, the registered mark.
  EXPECT_EQ(info.op_ret_val, 0x15Cu) << "key and registered";

  // A window beside it differs from the region only in bit 43 and the
  // region's fields; an index past the committed count is refused.
  slot = bench.NextSlot();
  ASSERT_EQ(skarv_sc_mw_alloc(bench.dev(), 0, 8, 3, 1), SKARV_SUCCESS);
  EXPECT_EQ(bench.Wait(SKARV_CQP_OP_ALLOC_STAG), SKARV_SUCCESS);
  EXPECT_EQ(bench.WqeQuad(slot, 24) & ~(1ull << 63), 0x09ull << 32);
  EXPECT_EQ(bench.WqeQuad(slot, 8), 3ull << 48);
  EXPECT_FALSE(bench.engine().stags().at(8).region);
  // Valid indexes run from 0 to the count less one, so the count itself is the first one out of
  // range. The call still posts it, and the engine is the one to refuse.
  alloc.stag_idx = bench.dev()->hmc_info->hmc_obj[6].cnt;
  ASSERT_EQ(bench.mr_ops().alloc_stag(bench.dev(), &alloc, 0, 1), SKARV_SUCCESS);
  EXPECT_EQ(bench.Wait(SKARV_CQP_OP_ALLOC_STAG, &info), SKARV_ERR_CQP_COMPL_ERROR);
  EXPECT_EQ(info.maj_err_code, sim::kFjelkEngineErrBadField);

  // Frees: another PD or an STag not allocated are refused, then both go.
  struct Free {
    const char* name;
    std::uint32_t index;
    std::uint16_t pd;
    std::uint8_t mr;
    SKARV_STATUS status;
  };
  // The refused free in PD 4 comes before the good one in PD 3, which can only succeed if the
  // refusal left the region in place. The last case finds the STag already gone.
  const Free frees[] = {{"region in another PD", 6, 4, 1, SKARV_ERR_CQP_COMPL_ERROR},
                        {"window not allocated", 9, 3, 0, SKARV_ERR_CQP_COMPL_ERROR},
                        {"region", 6, 3, 1, SKARV_SUCCESS},
                        {"window", 8, 3, 0, SKARV_SUCCESS},
                        {"region again", 6, 3, 0, SKARV_ERR_CQP_COMPL_ERROR}};
  for (const Free& f : frees) {
    SCOPED_TRACE(f.name);
    SKARV_DEALLOC_STAG_INFO dealloc{};
    dealloc.stag_idx = f.index;
    dealloc.pd_id = f.pd;
    dealloc.mr_flag = f.mr;
    slot = bench.NextSlot();
    ASSERT_EQ(bench.mr_ops().dealloc_stag(bench.dev(), &dealloc, 0, 1), SKARV_SUCCESS);
    EXPECT_EQ(bench.Wait(SKARV_CQP_OP_DEALLOC_STAG), f.status);
    // Bit 43 marks a region, as it does in the allocation, so the window's free leaves it clear.
    EXPECT_EQ(bench.WqeQuad(slot, 24) & ~(1ull << 63), 0x0Dull << 32 | std::uint64_t{f.mr} << 43);
  }
  EXPECT_TRUE(bench.engine().stags().empty());
}

// What the STag WQEs carry that the engine does not take: shared
// registrations, PBLE-described regions and their bounds, the index mask.
TEST(FjelkEngineStags, SharedAndPbleDescribedRegistrationsCarryTheirFields) {
  ObjectsBench bench;
  SKARV_REG_SHARED_STAG_INFO shared{};
  shared.va = 0x7F0000012ABCull;
  shared.new_stag_idx = 0x1234567;  // loses its top bits
  shared.new_stag_key = 0x99;
  shared.parent_stag_idx = 0x1ABCDEF;
  shared.access_bits = 0x08;
  shared.pd_id = 0xFFFF;
  std::uint32_t slot = bench.NextSlot();
  // The final 0 builds the WQE without posting it, so there is nothing to wait for and the engine
  // never sees these values.
  ASSERT_EQ(skarv_sc_mr_reg_shared(bench.dev(), &shared, 0, 0), SKARV_SUCCESS);
  EXPECT_EQ(bench.WqeQuad(slot, 0), 0xABCu) << "address type 0: the low 12 bits";
  // Fifteen bits of the PD number are kept: 0xFFFF becomes 0x7FFF from bit 48.
  EXPECT_EQ(bench.WqeQuad(slot, 8), 0x7FFFull << 48);
  // Both indexes are cut to 24 bits: 0x1234567 becomes 0x234567 above the key, and the parent
  // 0x1ABCDEF becomes 0xABCDEF from bit 32.
  EXPECT_EQ(bench.WqeQuad(slot, 16), 0xABCDEFull << 32 | 0x234567ull << 8 | 0x99);
  // The access bits start at bit 48, and 0x08 is a remote one, so bit 53 is set as well.
  EXPECT_EQ(bench.WqeQuad(slot, 24) & ~(1ull << 63), 0x0Cull << 32 | 1ull << 43 | 0x08ull << 48 | 1ull << 53);
  // An unposted WQE still holds its slot and no completion will release it, so it is taken back
  // before the next build.
  bench.Retract(1);
  shared.addr_type = 1;
  shared.access_bits = 0x13;
  slot = bench.NextSlot();
  ASSERT_EQ(skarv_sc_mr_reg_shared(bench.dev(), &shared, 0, 0), SKARV_SUCCESS);
  EXPECT_EQ(bench.WqeQuad(slot, 0), shared.va);
  // With address type 1 bit 59 is set, and access 0x13 has no remote bit, so bit 53 is clear this
  // time.
  EXPECT_EQ(bench.WqeQuad(slot, 24) & ~(1ull << 63), 0x0Cull << 32 | 1ull << 43 | 0x13ull << 48 | 1ull << 59);
  bench.Retract(1);

  const std::uint32_t pbles = bench.dev()->hmc_info->hmc_obj[SKARV_HMC_OBJ_PBLE].cnt;
  SKARV_REG_NS_STAG_INFO reg{};
  reg.reg_addr_pa = 0x1000;
  reg.pble_chunk_size = 1;
  // The last valid index, one below the count; the count itself is tried further down and refused.
  reg.first_pm_pbl_index = pbles - 1;
  reg.total_len = 0x7FFFFFFFFFFFFull;  // 46 bits kept
  reg.sbyte_40 = 0xFF;
  slot = bench.NextSlot();
  ASSERT_EQ(bench.mr_ops().mr_reg_non_shared(bench.dev(), &reg, 0, 0), SKARV_SUCCESS);
  // With a chunk size set, the region is found through its PBLE index in quad 48, and the physical
  // address 0x1000 given above is left out.
  EXPECT_EQ(bench.WqeQuad(slot, 32), 0u);
  EXPECT_EQ(bench.WqeQuad(slot, 48), pbles - 1);
  EXPECT_EQ(bench.WqeQuad(slot, 40), 0xFFu);
  EXPECT_EQ(bench.WqeQuad(slot, 8), 0x3FFFFFFFFFFFull);
  EXPECT_EQ((bench.WqeQuad(slot, 24) >> 44) & 3u, 1u);
  bench.Retract(1);
  reg.first_pm_pbl_index = pbles;
  const std::uint32_t head = bench.NextSlot();
  // This refusal comes from the call itself, before a WQE is built, which is why the ring position
  // must not move.
  EXPECT_EQ(bench.mr_ops().mr_reg_non_shared(bench.dev(), &reg, 0, 0), SKARV_ERR_INVALID_PBLE_INDEX);
  EXPECT_EQ(bench.NextSlot(), head);
}

// The ARP cache, the local MAC/IP table and the port bit vector: entries
// added, refused when in use or missing, allocated lowest first, removed.
TEST(FjelkEngineTables, EntriesAreAddedRefusedAndRemoved) {
  ObjectsBench bench;
  SKARV_CQP* cqp = bench.dev()->cqp;
  const SKARV_CQP_MISC_OPS& misc = bench.misc_ops();
  SKARV_CCQ_CQE_INFO info{};

  SKARV_ARP_CACHE_ENTRY_INFO arp{};
  const std::uint8_t mac[6] = {0x00, 0x1B, 0x21, 0xAA, 0xBB, 0xCC};
  std::memcpy(arp.mac_addr, mac, 6);
  arp.reach_max = 0xFFFFFFFF;
  // The highest index the control path accepts; 4096 is refused below.
  arp.arp_index = 4095;
  arp.permanent = 1;
  std::uint32_t slot = bench.NextSlot();
  ASSERT_EQ(misc.add_arp_cache_entry(cqp, &arp, 0, 1), SKARV_SUCCESS);
  EXPECT_EQ(bench.Wait(SKARV_CQP_OP_MANAGE_ARP), SKARV_SUCCESS);
  // The first MAC byte ends up highest, so the address reads from left to right in the 48-bit
  // value.
  EXPECT_EQ(bench.WqeQuad(slot, 16), 0x001B21AABBCCull);
  EXPECT_EQ(bench.WqeQuad(slot, 24) & ~(1ull << 63), 0x0Full << 32 | 1ull << 42 | 1ull << 43 | 4095);
  ASSERT_EQ(bench.engine().arp_entries().count(4095), 1u);
  EXPECT_EQ(bench.engine().arp_entries().at(4095).mac[1], 0x1B);
  EXPECT_TRUE(bench.engine().arp_entries().at(4095).permanent);
  ASSERT_EQ(misc.add_arp_cache_entry(cqp, &arp, 0, 1), SKARV_SUCCESS);
  // The engine does not overwrite an entry: a used index has to be deleted before it can be added
  // again.
  EXPECT_EQ(bench.Wait(SKARV_CQP_OP_MANAGE_ARP, &info), SKARV_ERR_CQP_COMPL_ERROR);
  EXPECT_EQ(info.maj_err_code, sim::kFjelkEngineErrInUse);
  // The query travels under the same opcode as add and delete, so the wait below names MANAGE_ARP.
  ASSERT_EQ(misc.query_arp_cache_entry(cqp, 0, 4095, 1), SKARV_SUCCESS);
  EXPECT_EQ(bench.Wait(SKARV_CQP_OP_MANAGE_ARP), SKARV_SUCCESS);
  // The control path's bound: 4096 is refused for add, delete and query.
  const std::uint32_t head = bench.NextSlot();
  arp.arp_index = 4096;
  EXPECT_EQ(misc.add_arp_cache_entry(cqp, &arp, 0, 1), SKARV_ERR_INVALID_ARP_INDEX);
  EXPECT_EQ(misc.del_arp_cache_entry(cqp, 0, 4096, 1), SKARV_ERR_INVALID_ARP_INDEX);
  EXPECT_EQ(misc.query_arp_cache_entry(cqp, 0, 4096, 1), SKARV_ERR_INVALID_ARP_INDEX);
  EXPECT_EQ(bench.NextSlot(), head);
  ASSERT_EQ(misc.del_arp_cache_entry(cqp, 0, 4095, 1), SKARV_SUCCESS);
  EXPECT_EQ(bench.Wait(SKARV_CQP_OP_MANAGE_ARP), SKARV_SUCCESS);
  // The index is within bounds, so the call posts it, and the engine refuses because the entry is
  // gone.
  ASSERT_EQ(misc.del_arp_cache_entry(cqp, 0, 4095, 1), SKARV_SUCCESS);
  EXPECT_EQ(bench.Wait(SKARV_CQP_OP_MANAGE_ARP), SKARV_ERR_CQP_COMPL_ERROR) << "deleted already";
  EXPECT_TRUE(bench.engine().arp_entries().empty());

  // Local MAC/IP: allocations answer the lowest free index.
  std::uint32_t got[3] = {};
  for (std::uint32_t& index : got) {
    ASSERT_EQ(misc.alloc_local_mac_ipaddr_table_entry(cqp, 0, 1), SKARV_SUCCESS);
    ASSERT_EQ(bench.Wait(SKARV_CQP_OP_ALLOCATE_LOC_MAC_IP_TABLE_ENTRY, &info), SKARV_SUCCESS);
    // The engine picks the index and returns it in the completion, so it has to be saved before
    // the next wait overwrites info.
    index = info.op_ret_val;
  }
  EXPECT_EQ(got[0], 0u);
  EXPECT_EQ(got[1], 1u);
  EXPECT_EQ(got[2], 2u);
  // Freeing the middle one of three leaves a gap below the highest index in use, which tells
  // lowest-first from next-in-line allocation.
  ASSERT_EQ(misc.del_local_mac_ipaddr_entry(cqp, 0, 1, 0, 1), SKARV_SUCCESS);
  EXPECT_EQ(bench.Wait(SKARV_CQP_OP_MANAGE_LOC_MAC_IP_TABLE), SKARV_SUCCESS);
  ASSERT_EQ(misc.alloc_local_mac_ipaddr_table_entry(cqp, 0, 1), SKARV_SUCCESS);
  ASSERT_EQ(bench.Wait(SKARV_CQP_OP_ALLOCATE_LOC_MAC_IP_TABLE_ENTRY, &info), SKARV_SUCCESS);
  EXPECT_EQ(info.op_ret_val, 1u) << "the freed index comes back first";
  SKARV_LOCAL_MAC_IPADDR_ENTRY_INFO entry{};
  std::memcpy(entry.mac_addr, mac, 6);
  // Index 2 was allocated above but has no MAC yet. Adding needs exactly that state, so the same
  // add again and an add at index 9 are both refused.
  entry.entry_idx = 2;
  slot = bench.NextSlot();
  ASSERT_EQ(misc.add_local_mac_ipaddr_entry(cqp, &entry, 0, 1), SKARV_SUCCESS);
  EXPECT_EQ(bench.Wait(SKARV_CQP_OP_MANAGE_LOC_MAC_IP_TABLE), SKARV_SUCCESS);
  // The MAC has the same byte order as in the ARP entry but sits in quad 32, not quad 16.
  EXPECT_EQ(bench.WqeQuad(slot, 32), 0x001B21AABBCCull);
  EXPECT_EQ(bench.WqeQuad(slot, 24) & ~(1ull << 63), 0x0Eull << 32 | 2);
  EXPECT_TRUE(bench.engine().mac_ip_entries().at(2).has_mac);
  ASSERT_EQ(misc.add_local_mac_ipaddr_entry(cqp, &entry, 0, 1), SKARV_SUCCESS);
  EXPECT_EQ(bench.Wait(SKARV_CQP_OP_MANAGE_LOC_MAC_IP_TABLE), SKARV_ERR_CQP_COMPL_ERROR) << "in use";
  entry.entry_idx = 9;
  ASSERT_EQ(misc.add_local_mac_ipaddr_entry(cqp, &entry, 0, 1), SKARV_SUCCESS);
  EXPECT_EQ(bench.Wait(SKARV_CQP_OP_MANAGE_LOC_MAC_IP_TABLE), SKARV_ERR_CQP_COMPL_ERROR) << "never allocated";
  // At this point index 2 has a MAC while 0 and 1 are only allocated; deletion must work for both.
  // The fourth argument is 1 here, and the header then has bits 61 and 62 set.
  for (std::uint8_t index = 0; index < 3; ++index) {
    slot = bench.NextSlot();
    ASSERT_EQ(misc.del_local_mac_ipaddr_entry(cqp, 0, index, 1, 1), SKARV_SUCCESS);
    EXPECT_EQ(bench.Wait(SKARV_CQP_OP_MANAGE_LOC_MAC_IP_TABLE), SKARV_SUCCESS);
    EXPECT_EQ(bench.WqeQuad(slot, 24) & ~(1ull << 63), 0x0Eull << 32 | 3ull << 61 | index);
  }
  EXPECT_TRUE(bench.engine().mac_ip_entries().empty());

  // Port bit vector, kept in its HMC object.
  for (const std::uint16_t port : {std::uint16_t{1234}, std::uint16_t{65535}}) {
    SKARV_APBVT_INFO apbvt{port, 1};
    slot = bench.NextSlot();
    ASSERT_EQ(misc.manage_apbvt_entry(cqp, &apbvt, 0, 1), SKARV_SUCCESS);
    EXPECT_EQ(bench.Wait(SKARV_CQP_OP_MANAGE_APBVT), SKARV_SUCCESS);
    EXPECT_EQ(bench.WqeQuad(slot, 16), port);
    EXPECT_EQ(bench.WqeQuad(slot, 24) & ~(1ull << 63), 0x23ull << 32 | 1ull << 62);
  }
  EXPECT_EQ(bench.engine().apbvt_ports(), (std::vector<std::uint16_t>{1234, 65535}));
  SKARV_APBVT_INFO again{1234, 1};
  ASSERT_EQ(misc.manage_apbvt_entry(cqp, &again, 0, 1), SKARV_SUCCESS);
  // A bit vector: adding a port twice keeps its one bit.
  EXPECT_EQ(bench.Wait(SKARV_CQP_OP_MANAGE_APBVT), SKARV_SUCCESS);
  EXPECT_EQ(bench.engine().apbvt_ports(), (std::vector<std::uint16_t>{1234, 65535}));
  for (const std::uint16_t port : {std::uint16_t{1234}, std::uint16_t{65535}}) {
    // A second member of 0 clears the port's bit, where 1 sets it.
    SKARV_APBVT_INFO apbvt{port, 0};
    ASSERT_EQ(misc.manage_apbvt_entry(cqp, &apbvt, 0, 1), SKARV_SUCCESS);
    EXPECT_EQ(bench.Wait(SKARV_CQP_OP_MANAGE_APBVT), SKARV_SUCCESS);
  }
  SKARV_APBVT_INFO missing{1234, 0};
  ASSERT_EQ(misc.manage_apbvt_entry(cqp, &missing, 0, 1), SKARV_SUCCESS);
  // Clearing a clear bit changes nothing.
  EXPECT_EQ(bench.Wait(SKARV_CQP_OP_MANAGE_APBVT), SKARV_SUCCESS);
  EXPECT_TRUE(bench.engine().apbvt_ports().empty());
}

// The remaining device-wide kinds: their bounds and fields.
TEST(FjelkEngineTables, PushPagesFunctionTableProfileAndQuadHashCarryTheirFields) {
  ObjectsBench bench;
  SKARV_CQP* cqp = bench.dev()->cqp;
  const SKARV_CQP_MISC_OPS& misc = bench.misc_ops();
  std::uint32_t slot = bench.NextSlot();
  SKARV_PUSH_PAGE_INFO push{4095, 0xBEEF, 1};
  ASSERT_EQ(misc.manage_push_page(cqp, &push, 0, 0), SKARV_SUCCESS);
  EXPECT_EQ(bench.WqeQuad(slot, 16), 0xBEEFu);
  // The highest index the call takes, 4095, reaches the header as its low ten bits, 0x3FF.
  EXPECT_EQ(bench.WqeQuad(slot, 24) & ~(1ull << 63), 0x11ull << 32 | 1ull << 62 | 0x3FF);
  bench.Retract(1);
  push.push_idx = 4096;
  // Refused before any WQE is built, so no Retract follows.
  EXPECT_EQ(misc.manage_push_page(cqp, &push, 0, 0), SKARV_ERR_INVALID_PUSH_PAGE_INDEX);
  slot = bench.NextSlot();
  // 126 is the highest function number accepted, and 127 is refused below.
  ASSERT_EQ(misc.manage_hmc_pm_func_table(cqp, 0, 126, 1, 0), SKARV_SUCCESS);
  EXPECT_EQ(bench.WqeQuad(slot, 24) & ~(1ull << 63), 0x15ull << 32 | 1ull << 62 | 126);
  bench.Retract(1);
  EXPECT_EQ(misc.manage_hmc_pm_func_table(cqp, 0, 127, 0, 0), SKARV_ERR_INVALID_VF_ID);
  slot = bench.NextSlot();
  ASSERT_EQ(misc.set_hmc_profile(cqp, 0, 0xF, 0x7F, 0, 1), SKARV_SUCCESS);
  // Both arguments are too wide on purpose: 0xF is cut to three bits, 7, and 0x7F to six bits,
  // 0x3F, from bit 32.
  EXPECT_EQ(bench.WqeQuad(slot, 16), 7ull | 0x3Full << 32);
  EXPECT_EQ(bench.WqeQuad(slot, 24) & ~(1ull << 63), 0x2Dull << 32);
  bench.Retract(1);
  EXPECT_EQ(bench.NextSlot(), slot) << "refusals took no slot";
  // A full ring (three slots built, none completed) refuses every kind.
  push.push_idx = 1;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(misc.manage_push_page(cqp, &push, 0, 0), SKARV_SUCCESS);
  EXPECT_EQ(misc.manage_push_page(cqp, &push, 0, 0), SKARV_ERR_RING_FULL);
  EXPECT_EQ(misc.cqp_nop(cqp, 0, 0), SKARV_ERR_RING_FULL);
  EXPECT_EQ(misc.alloc_local_mac_ipaddr_table_entry(cqp, 0, 0), SKARV_ERR_RING_FULL);
  EXPECT_EQ(misc.set_hmc_profile(cqp, 0, 1, 1, 0, 1), SKARV_ERR_RING_FULL);
  // Matches the three builds that succeeded; the refused calls added nothing to take back.
  bench.Retract(3);

  SKARV_QHASH_TABLE_INFO hash{};
  hash.manage = 3;
  hash.entry_type = 1;
  hash.vlan_valid = 1;
  // Wider than a VLAN id: quad 16 keeps twelve bits, 0xABC, from bit 32.
  hash.vlan_id = 0xFABC;
  hash.ipv4_valid = 0;
  const std::uint8_t mac[6] = {1, 2, 3, 4, 5, 6};
  std::memcpy(hash.mac_addr, mac, 6);
  hash.qp_num = 0x3FFFF;
  hash.dest_ip[0] = 0xA0; hash.dest_ip[1] = 0xA1; hash.dest_ip[2] = 0xA2; hash.dest_ip[3] = 0xA3;
  hash.src_ip[0] = 0xB0; hash.src_ip[1] = 0xB1; hash.src_ip[2] = 0xB2; hash.src_ip[3] = 0xB3;
  hash.dest_port = 1234;
  hash.src_port = 4321;
  // One slot number serves both builds, because Retract gives the slot back and the next build
  // lands in it again.
  const std::uint32_t q = bench.NextSlot();
  ASSERT_EQ(misc.manage_qhash_table_entry(cqp, &hash, 0, 0), SKARV_SUCCESS);
  EXPECT_EQ(bench.WqeQuad(q, 0), 0x010203040506ull);
  EXPECT_EQ(bench.WqeQuad(q, 8), 1234ull | 4321ull << 16 | 0x3FFFFull << 32);
  EXPECT_EQ(bench.WqeQuad(q, 16), (bench.dev()->qp_ctx_word22_low & 0x3FFull) | 0xABCull << 32);
  // Address words run from the top quad down, with the earlier word in the upper half: destination
  // words 0 and 1 in quad 56, 2 and 3 in quad 48, then the source in quads 40 and 32.
  EXPECT_EQ(bench.WqeQuad(q, 56), 0xA0ull << 32 | 0xA1);
  EXPECT_EQ(bench.WqeQuad(q, 48), 0xA2ull << 32 | 0xA3);
  EXPECT_EQ(bench.WqeQuad(q, 40), 0xB0ull << 32 | 0xB1);
  EXPECT_EQ(bench.WqeQuad(q, 32), 0xB2ull << 32 | 0xB3);
  EXPECT_EQ(bench.WqeQuad(q, 24) & ~(1ull << 63), 0x25ull << 32 | 1ull << 42 | 1ull << 59 | 3ull << 61);
  bench.Retract(1);
  // Kind 0 over IPv4: no second port or address.
  hash.entry_type = 0;
  hash.ipv4_valid = 1;
  hash.vlan_valid = 0;
  ASSERT_EQ(misc.manage_qhash_table_entry(cqp, &hash, 0, 0), SKARV_SUCCESS);
  // The source port is still 4321 in hash, but an entry of kind 0 leaves it out.
  EXPECT_EQ(bench.WqeQuad(q, 8), 1234ull | 0x3FFFFull << 32);
  // An IPv4 destination is one word, dest_ip[0], and goes in the low half of quad 48.
  EXPECT_EQ(bench.WqeQuad(q, 48), 0xA0u);
  EXPECT_EQ(bench.WqeQuad(q, 56), 0u);
  // This slot held the previous build's source address, so the zero also shows that nothing old is
  // left in a reused slot.
  EXPECT_EQ(bench.WqeQuad(q, 32), 0u);
  EXPECT_EQ(bench.WqeQuad(q, 40), 0u);
  EXPECT_EQ(bench.WqeQuad(q, 16), bench.dev()->qp_ctx_word22_low & 0x3FFull);
  bench.Retract(1);
}

}  // namespace
