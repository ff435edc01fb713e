// Queue pairs and completion queues of the 40G protocol engine, created,
// modified and destroyed through the device's operation tables against the model's
// engine after a full bring-up: what the engine holds by id, what it copied
// into the HMC, the refusals on both sides, and the PD pages the engine
// caches until software invalidates them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sdk/oxa/adapters/module5/tests/fjelk_engine_objects_bench.h"
#include "sim/machine.h"

namespace {

using fjelk_objects_test::ObjectsBench;
using fjelk_objects_test::ObjectsConnection;

// Drives CQs and QPs through create, modify and destroy and compares three views of each: the
// driver's record, the WQE in the CQP ring and the state the model's engine holds. A bad request
// can fail in two places. The control path refuses it in the call's own return value and takes no
// slot, while the engine refuses it later, so the call succeeds and the error arrives with the
// completion that Wait polls for. Tests that inspect a WQE therefore note NextSlot before the call
// that builds it.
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
  // The engine stores the record's address shifted right by one, which loses nothing because the
  // record is aligned: 0x1000 is held as 0x800.
  EXPECT_EQ(engine_cq.context << 1, reinterpret_cast<std::uintptr_t>(&send_cq)) << "events name the CQ record";
  // The CQ's HMC object holds the engine's copy of its context.
  std::uint64_t cq_object = 0;
  // Arguments are object type, id and offset: type 1 is the CQ table, as in hmc_obj[1], and type 0
  // the QP table.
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
  // Compares the driver's image, read through its virtual address, with the engine's copy, read by
  // physical address, one 8-byte quad at a time.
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
    // Taken before the destroy, which moves the head past the slot it fills.
    const std::uint32_t slot = bench.NextSlot();
    ASSERT_EQ(bench.cq_ops().cq_destroy(cq, 0, 1), SKARV_SUCCESS);
    EXPECT_EQ(bench.WqeQuad(slot, 8) << 1, reinterpret_cast<std::uintptr_t>(cq)) << "the destroy names the record";
    EXPECT_EQ(bench.Wait(SKARV_CQP_OP_CQ_DESTROY), SKARV_SUCCESS) << bench.rig().Log();
    EXPECT_FALSE(skarv_cq_is_recorded(bench.dev(), cq));
  }
  // The CCQ came with the engine bring-up and has id 0, which is why the tests number their own
  // CQs from 1.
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
  // These bounds keep the cases below meaningful: QP 2 is inside the committed range, and an id
  // equal to the count still passes the control path, so it is the engine that refuses it.
  ASSERT_GT(qp_count, 2u);
  ASSERT_LT(qp_count, SKARV_MAX_QP_ID);

  SKARV_CCQ_CQE_INFO info{};
  // The same record created twice is recorded once: its destroy leaves no
  // record behind.
  SKARV_CQ twice{};
  ASSERT_EQ(bench.CreateCq(&twice, 2), SKARV_SUCCESS);
  // The call succeeds because the control path does not check for ids in use; the engine's refusal
  // shows up only in the Wait that follows.
  EXPECT_EQ(bench.cq_ops().cq_create(&twice, 0, 1, 1), SKARV_SUCCESS);
  EXPECT_EQ(bench.Wait(SKARV_CQP_OP_CQ_CREATE), SKARV_ERR_CQP_COMPL_ERROR);
  EXPECT_EQ(bench.DestroyCq(&twice), SKARV_SUCCESS);
  EXPECT_FALSE(skarv_cq_is_recorded(bench.dev(), &twice));
  EXPECT_TRUE(skarv_cq_is_recorded(bench.dev(), &cq));
  SKARV_CQ again{};
  // A different record with the id of the live CQ 1, so the clash is about the id and not about
  // the record.
  EXPECT_EQ(bench.InitCq(&again, 1), SKARV_SUCCESS);
  EXPECT_EQ(bench.cq_ops().cq_create(&again, 0, 1, 1), SKARV_SUCCESS);
  EXPECT_EQ(bench.Wait(SKARV_CQP_OP_CQ_CREATE, &info), SKARV_ERR_CQP_COMPL_ERROR);
  EXPECT_EQ(info.maj_err_code, sim::kFjelkEngineErrInUse) << "CQ 1 again";
  // Drops any record of the refused CQ, since the local object goes away while the bench lives on.
  skarv_forget_cq(bench.dev(), &again);

  // The largest CQ the engine takes, and one entry more.
  for (const std::uint32_t size : {0xFFFFFu, 0x100000u}) {
    SCOPED_TRACE(size);
    SKARV_CQ big{};
    ASSERT_EQ(bench.InitCq(&big, 3), SKARV_SUCCESS);
    // Set after the init because cq_init itself refuses 0x100000; this way the size reaches the
    // engine. The ring behind it stays at 2048 bytes, as only the number is under test.
    big.cq_uk.cq_size = size;
    EXPECT_EQ(bench.cq_ops().cq_create(&big, 0, 1, 1), SKARV_SUCCESS);
    EXPECT_EQ(bench.Wait(SKARV_CQP_OP_CQ_CREATE, &info),
              size == 0xFFFFF ? SKARV_SUCCESS : SKARV_ERR_CQP_COMPL_ERROR);
    if (size == 0xFFFFF) EXPECT_EQ(bench.DestroyCq(&big), SKARV_SUCCESS);
    skarv_forget_cq(bench.dev(), &big);
  }

  // Ids run from 0 to cq_count - 1, so the count itself is the first one out of range.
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
    // The init takes each of these ids, which leaves the refusal to the create.
    ASSERT_EQ(bench.InitQp(&other, c.id, conn.ctx), SKARV_SUCCESS);
    SKARV_CREATE_QP_INFO create{};
    EXPECT_EQ(bench.qp_ops().qp_create(&other, &create, 0, 1), SKARV_SUCCESS);
    EXPECT_EQ(bench.Wait(SKARV_CQP_OP_QP_CREATE, &info), SKARV_ERR_CQP_COMPL_ERROR);
    EXPECT_EQ(info.maj_err_code, c.major);
    skarv_forget_qp(bench.dev(), &other);
  }
  EXPECT_EQ(bench.engine().qps().size(), 1u);
  // The first case used id 2 as well, so forgetting that duplicate must not have dropped the
  // record of the original QP.
  EXPECT_EQ(skarv_find_recorded_qp(bench.dev(), 2), &qp);

  // QP 3's context lies in the same SD as QP 2's: with that SD cleared in
  // the table the engine reaches, the create finds no backing.
  std::uint64_t object = 0;
  // Shows that QP 3 has backing to begin with, so the failure below comes from the cleared SD.
  ASSERT_TRUE(bench.engine().ResolveHmc(0, 3, 0, &object));
  // An object's address in HMC space is base + id * size, and dividing by the SD size gives the SD
  // that covers it. With 512-byte objects, QP 3 starts 1536 bytes past the base.
  const std::uint64_t at = bench.dev()->hmc_info->hmc_obj[0].base + 3 * bench.dev()->hmc_info->hmc_obj[0].size;
  const auto sd = static_cast<std::uint32_t>(at / SKARV_HMC_SD_SIZE);
  // Kept so that the entry can be put back before the destroys below and the bench's release.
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
    // The head moves when a slot is taken, so an unchanged head shows that the refusal came before
    // any WQE was built; the opcode count shows that the engine ran nothing.
    const std::uint32_t head = bench.dev()->cqp->sq_ring.head;
    if (c.qp) {
      SKARV_QP qp{};
      // The init accepts the bad ids, 0 included, so the status checked below is the create's own.
      ASSERT_EQ(bench.InitQp(&qp, c.id, conn.ctx), SKARV_SUCCESS);
      SKARV_CREATE_QP_INFO create{};
      EXPECT_EQ(bench.qp_ops().qp_create(&qp, &create, 0, 1), c.status);
      EXPECT_EQ(skarv_find_recorded_qp(bench.dev(), c.id), nullptr);
    } else {
      SKARV_CQ cq{};
      ASSERT_EQ(bench.InitCq(&cq, c.id), SKARV_SUCCESS);
      // InitCq has no CEQ parameter, so the value is written into the record directly.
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
  // The highest CEQ id accepted; 257 in the table above is the first one refused.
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
  // This create makes the engine read and cache the descriptor of the page that holds QP 1's
  // object.
  ASSERT_EQ(bench.CreateQp(&first, 1, conn.ctx), SKARV_SUCCESS) << bench.rig().Log();

  // QP 2's object shares QP 1's 4 KB page (512-byte objects).
  const SKARV_HMC_INFO& hmc = *bench.dev()->hmc_info;
  ASSERT_EQ(hmc.hmc_obj[0].size, 512u);
  // The address of QP 2's object in HMC space. An SD covers 512 pages of 4 KB, so an address of
  // 0x203400, for example, would give SD 1 and slot 3: page 515 modulo 512.
  const std::uint64_t at = hmc.hmc_obj[0].base + 2 * hmc.hmc_obj[0].size;
  const auto sd = static_cast<std::uint32_t>(at / SKARV_HMC_SD_SIZE);
  const auto slot = static_cast<std::uint32_t>((at / 0x1000) % 512);
  // QP 1 and QP 2 must share a page; otherwise the first create would not have cached the
  // descriptor that QP 2 needs.
  ASSERT_EQ(at / 0x1000, (hmc.hmc_obj[0].base + hmc.hmc_obj[0].size) / 0x1000);
  const SKARV_SD_ENTRY& entry = hmc.sd_table.sd_entry[sd];
  ASSERT_EQ(entry.entry_type, SKARV_SD_TYPE_PAGED);
  // Descriptors are 8 bytes each, so slot 3 would be 24 bytes into the PD page.
  const std::uint64_t descriptor_pa = entry.u.pd_table.pd_page_addr.pa + 8 * slot;
  // The low 12 bits are not part of the page address, so they are masked off; the descriptor put
  // back at the end is rebuilt from this value with bit 0 set.
  const std::uint64_t old_page = bench.Read64(descriptor_pa) & ~std::uint64_t{0xFFF};
  const FJELK_DMA_MEM other = bench.Dma(0x1000);
  // The new page has to be 4 KB aligned, or its address would run into the descriptor's low bits.
  ASSERT_EQ(other.pa & 0xFFF, 0u);
  const std::uint64_t moved = other.pa | 1u;
  ASSERT_TRUE(bench.rig().machine().WritePhysicalBlock(descriptor_pa, &moved, 8));

  SKARV_QP second{};
  ASSERT_EQ(bench.CreateQp(&second, 2, conn.ctx), SKARV_SUCCESS) << bench.rig().Log();
  EXPECT_EQ(bench.engine().qps().at(2).context, old_page + at % 0x1000) << "the cached descriptor";

  // The SD index is in the low bits, the slot starts at bit 16, and 0x8000 is set between them: SD
  // 1 and slot 3 would give 0x38001.
  bench.rig().SetRegister(0xC0300, sd | 0x8000u | slot << 16);
  SKARV_QP third{};
  ASSERT_EQ(bench.CreateQp(&third, 3, conn.ctx), SKARV_SUCCESS) << bench.rig().Log();
  // QP 3's object lies 512 bytes after QP 2's, in the same page, so the same descriptor decides
  // where it goes.
  EXPECT_EQ(bench.engine().qps().at(3).context, other.pa + (at + 512) % 0x1000) << "read again after 0xC0300";
  std::uint64_t image = 0;
  // One quad of the context, at byte 136, is enough to show that the engine wrote QP 3's image
  // into the moved page.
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

// Checks which values a modify takes from the info and which it keeps from the CQ record, first
// without and then with the change flags. After each call the WQE, the record and the engine's own
// state are compared, because the three need not agree.
TEST(FjelkEngineCqModify, KeepsWhatIsNotChangedAndTakesTheRingFromTheInfo) {
  ObjectsBench bench;
  SKARV_CQ cq{};
  ASSERT_EQ(bench.CreateCq(&cq, 1), SKARV_SUCCESS) << bench.rig().Log();
  // The record gets values that differ from the info's below, so each check can tell a kept value
  // from one that was taken over.
  cq.ceq_id_valid = 1;
  cq.ceq_id = 0;
  cq.flag_46 = 1;
  cq.first_pm_pbl_idx = 77;
  // Room for 128 entries of 32 bytes, the size that the resize asks for.
  const FJELK_DMA_MEM bigger = bench.Dma(4096);
  // Saved now because the modify overwrites cq.cq_pa even when the engine keeps its old ring.
  const std::uint64_t first_ring = cq.cq_pa;

  // No resize, no CEQ or flag change: size, CEQ, mapping and flag kept;
  // ring address and PBLE list from the info; an unmapped CQ's first PBLE
  // index becomes 0.
  SKARV_MODIFY_CQ_INFO keep{};
  keep.cq_pa = bigger.pa;
  // This size and the CEQ id below must have no effect while cq_resize and ceq_change are 0.
  keep.cq_size = 128;
  keep.ceq_id = 9;
  keep.flag_46 = 0;
  keep.first_pm_pbl_idx = 5;
  // Nineteen bits set, one more than the field holds, so the WQE must show 0x3FFFF.
  keep.q16_value = 0x7FFFF;
  std::uint32_t slot = bench.NextSlot();
  ASSERT_EQ(bench.cq_ops().cq_modify(&cq, &keep, 0, 1), SKARV_SUCCESS);
  ASSERT_EQ(bench.Wait(SKARV_CQP_OP_CQ_MODIFY), SKARV_SUCCESS) << bench.rig().Log();
  EXPECT_EQ(bench.WqeQuad(slot, 0), 32u);
  EXPECT_EQ(bench.WqeQuad(slot, 16), 0x3FFFFu) << "18 bits of the info's value";
  EXPECT_EQ(bench.WqeQuad(slot, 32), bigger.pa);
  EXPECT_EQ(bench.WqeQuad(slot, 48), 0u);
  // The header quad carries the CQ id in bits 0 to 16, the CEQ from bit 24, the resize at bit 43,
  // the flag at bit 46 and the CEQ's valid bit at 49.
  std::uint64_t header = bench.WqeQuad(slot, 24);
  EXPECT_EQ(header & 0x1FFFFu, 1u);
  EXPECT_EQ((header >> 49) & 1u, 1u) << "the CQ's CEQ stays valid";
  EXPECT_EQ((header >> 46) & 1u, 1u) << "the CQ's flag";
  EXPECT_EQ((header >> 43) & 1u, 0u);
  EXPECT_EQ(cq.cq_uk.cq_size, 32u);
  // The record now names the new ring while the engine still uses the first one; the two agree
  // again only after the resize below.
  EXPECT_EQ(cq.cq_pa, bigger.pa);
  EXPECT_EQ(cq.first_pm_pbl_idx, 0u);
  EXPECT_EQ(cq.flag_46, 1);
  EXPECT_EQ(bench.engine().cqs().at(1).size, 32u);
  EXPECT_EQ(bench.engine().cqs().at(1).ring, first_ring) << "the engine keeps its ring without a resize";

  // Resize with a CEQ and flag change.
  SKARV_MODIFY_CQ_INFO resize = keep;
  resize.cq_resize = 1;
  resize.ceq_change = 1;
  resize.flag_46_change = 1;
  resize.check_ceq_id = 1;
  // Needs more than 7 bits: the WQE carries 0x85 & 0x7F = 0x05, while the record keeps the full
  // 0x85.
  resize.ceq_id = 0x85;
  slot = bench.NextSlot();
  ASSERT_EQ(bench.cq_ops().cq_modify(&cq, &resize, 0, 1), SKARV_SUCCESS);
  ASSERT_EQ(bench.Wait(SKARV_CQP_OP_CQ_MODIFY), SKARV_SUCCESS) << bench.rig().Log();
  header = bench.WqeQuad(slot, 24);
  EXPECT_EQ(bench.WqeQuad(slot, 0), 128u);
  EXPECT_EQ((header >> 24) & 0x7Fu, 0x05u) << "the CEQ's low 7 bits";
  EXPECT_EQ((header >> 43) & 1u, 1u);
  EXPECT_EQ((header >> 46) & 1u, 0u);
  EXPECT_EQ(cq.cq_uk.cq_size, 128u);
  EXPECT_EQ(cq.ceq_id, 0x85u);
  EXPECT_EQ(bench.engine().cqs().at(1).size, 128u);
  EXPECT_EQ(bench.engine().cqs().at(1).ring, bigger.pa);

  // Refusals before a slot: a CEQ above 256 when checked; a mapped resize
  // with a PBLE index not below the PBLE count.
  const std::uint32_t head = bench.NextSlot();
  resize.ceq_id = 257;
  EXPECT_EQ(bench.cq_ops().cq_modify(&cq, &resize, 0, 1), SKARV_ERR_INVALID_CEQ_ID);
  // Back to an accepted CEQ, so that the PBLE index is the only reason left for the next refusal.
  resize.ceq_id = 256;
  resize.pble_mapped = 1;
  // Valid indexes end at cnt - 1, so the count itself is the first one refused.
  resize.first_pm_pbl_idx = bench.dev()->hmc_info->hmc_obj[SKARV_HMC_OBJ_PBLE].cnt;
  EXPECT_EQ(bench.cq_ops().cq_modify(&cq, &resize, 0, 1), SKARV_ERR_INVALID_PBLE_INDEX);
  EXPECT_EQ(bench.NextSlot(), head);
  // A CQ the engine does not have cannot be modified.
  SKARV_CQ other{};
  // Initialised but never created: the control path passes the modify and the engine fails it in
  // the completion.
  ASSERT_EQ(bench.InitCq(&other, 3), SKARV_SUCCESS);
  SKARV_CCQ_CQE_INFO info{};
  ASSERT_EQ(bench.cq_ops().cq_modify(&other, &keep, 0, 1), SKARV_SUCCESS);
  EXPECT_EQ(bench.Wait(SKARV_CQP_OP_CQ_MODIFY, &info), SKARV_ERR_CQP_COMPL_ERROR);
  EXPECT_EQ(bench.DestroyCq(&cq), SKARV_SUCCESS);
}

// Runs the QP and CQ inits on their own, with no ring memory and no request to the engine, since
// only the checks on the numbers matter here.
TEST(FjelkEngineQpCq, InitsRefuseBadSizesFragmentsAndPbleIndexes) {
  ObjectsBench bench;
  ObjectsConnection conn(1, 1);
  const std::uint32_t pbles = bench.dev()->hmc_info->hmc_obj[SKARV_HMC_OBJ_PBLE].cnt;
  struct Case {
    const char* name;
    std::uint32_t sq_size, rq_size;
    std::uint8_t frags;
    std::uint8_t mapped;
    // Goes into sq_pa, which holds a PBLE index instead of an address when the QP is mapped.
    std::uint64_t sq_index;
    SKARV_STATUS status;
  };
  // Each refused case breaks one rule and leaves the other values acceptable. The SQ limit counts
  // slots, not WQEs: 4096 x 4 = 16384 slots are taken and 8192 x 4 = 32768 are refused.
  const Case cases[] = {
      {"eight fragments", 32, 32, 8, 0, 0, SKARV_ERR_INVALID_FRAG_COUNT},
      {"SQ of 3", 3, 32, 1, 0, 0, SKARV_ERR_INVALID_SIZE},
      {"SQ of 24", 24, 32, 1, 0, 0, SKARV_ERR_INVALID_SIZE},
      {"RQ of 2", 32, 2, 1, 0, 0, SKARV_ERR_INVALID_SIZE},
      {"SQ of 8192 x 4 slots", 8192, 32, 4, 0, 0, SKARV_ERR_INVALID_SIZE},
      {"SQ of 4096 x 4 slots", 4096, 32, 4, 0, 0, SKARV_SUCCESS},
      {"SQ of 4096 x 1 slot", 4096, 32, 1, 0, 0, SKARV_SUCCESS},
      {"mapped, last PBLE", 32, 32, 1, 1, pbles - 1, SKARV_SUCCESS},
      {"mapped, past the PBLEs", 32, 32, 1, 1, pbles, SKARV_ERR_INVALID_PBLE_INDEX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SKARV_QP qp{};
    SKARV_QP_INIT_INFO info{};
    std::vector<std::uint64_t> ids(8192, 0);
    info.qp_uk_init_info.sq_wr_ids = ids.data();
    info.qp_uk_init_info.rq_wr_ids = ids.data();
    info.qp_uk_init_info.qp_id = 3;
    info.qp_uk_init_info.sq_size = c.sq_size;
    info.qp_uk_init_info.rq_size = c.rq_size;
    info.qp_uk_init_info.sq_max_frags = c.frags;
    info.qp_uk_init_info.rq_max_frags = c.frags;
    info.pd = &bench.pd();
    info.pble_mapped = c.mapped;
    info.sq_pa = c.sq_index;
    // When mapped this is a PBLE index too, and 0 is a valid one, so the SQ index alone decides
    // the result.
    info.rq_pa = c.mapped != 0 ? 0 : 0x1000;
    EXPECT_EQ(bench.qp_ops().qp_init(&qp, &info), c.status);
  }
  SKARV_CQ cq{};
  SKARV_CQ_INIT_INFO cq_info{};
  cq_info.dev = bench.dev();
  cq_info.pble_mapped = 1;
  cq_info.first_pm_pbl_idx = pbles;
  // A valid size, so that the PBLE index just past the end is what gets refused.
  cq_info.cq_uk_init_info.cq_size = 32;
  EXPECT_EQ(bench.cq_ops().cq_init(&cq, &cq_info), SKARV_ERR_INVALID_PBLE_INDEX);
  // With the mapping off the index no longer counts, which leaves the size as the only thing to
  // refuse.
  cq_info.pble_mapped = 0;
  cq_info.cq_uk_init_info.cq_size = 0x100000;
  EXPECT_EQ(bench.cq_ops().cq_init(&cq, &cq_info), SKARV_ERR_INVALID_SIZE);
  // One less than the refused 0x100000, and the largest size the init takes.
  cq_info.cq_uk_init_info.cq_size = 0xFFFFF;
  EXPECT_EQ(bench.cq_ops().cq_init(&cq, &cq_info), SKARV_SUCCESS);
  EXPECT_EQ(cq.cq_type, 1) << "type 0 becomes 1";
  EXPECT_EQ(cq.cq_uk.cq_ring.size, 0xFFFFFu);
}

}  // namespace
