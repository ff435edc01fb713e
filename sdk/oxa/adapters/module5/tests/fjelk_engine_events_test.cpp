// Consuming CEQ and AEQ entries as the engine writes them into host memory:
// a CEQ entry is followed only to a CQ the device recorded as live, and
// acknowledged; AEQ entries are decoded by their source; both wrap with
// their valid bit.
#include <gtest/gtest.h>

#include <cstring>

#include "sdk/oxa/adapters/module5/tests/fjelk_engine_objects_bench.h"
#include "sim/machine.h"

namespace {

using fjelk_objects_test::ObjectsBench;

// Plants raw queue entries in the memory of a ring and lets the consumer calls read them back, so
// the test decides every bit that the consumer sees. Both tests build a local queue on DMA memory
// from the bench and keep its ring and polarity under watch. An entry counts as new only while its
// bit 63 equals the queue's polarity, which flips at each wrap. Register reads then show what the
// calls told the device.
constexpr std::uint32_t kEventsCqAck = 0x131100;
constexpr std::uint32_t kEventsAeqRepost = 0x131180;

// A failed ASSERT_TRUE returns only from this helper: the failure is recorded, but the calling
// test runs on.
void EventsPlant(ObjectsBench& bench, std::uint64_t pa, std::uint64_t value) {
  ASSERT_TRUE(bench.rig().machine().WritePhysicalBlock(pa, &value, 8));
}

TEST(FjelkEngineEvents, CeqEntriesNameOnlyLiveCqs) {
  ObjectsBench bench;
  SKARV_CQ live{}, gone{};
  ASSERT_EQ(bench.CreateCq(&live, 1), SKARV_SUCCESS) << bench.rig().Log();
  ASSERT_EQ(bench.CreateCq(&gone, 2), SKARV_SUCCESS) << bench.rig().Log();
  ASSERT_EQ(bench.DestroyCq(&gone), SKARV_SUCCESS);
  const FJELK_DMA_MEM ring = bench.Dma(4 * 8);
  SKARV_CEQ ceq{};
  SKARV_CEQ_INIT_INFO info{};
  info.ceqe_pa = ring.pa;
  info.dev = bench.dev();
  info.ceqe_base = static_cast<std::uint64_t*>(ring.va);
  info.elem_cnt = 4;
  info.ceq_id = 5;
  ASSERT_EQ(skarv_sc_ceq_init(&ceq, &info), SKARV_SUCCESS);
  // An entry carries the CQ's address shifted right by one, which leaves bit 63 free for the valid
  // bit. Nothing is lost because bit 0 of an aligned address is zero.
  const auto name = [](const SKARV_CQ* cq) { return reinterpret_cast<std::uintptr_t>(cq) >> 1; };
  const std::uint64_t valid = 1ull << 63;

  struct Case {
    const char* name;
    std::uint64_t entry;
    bool followed;
  };
  const Case cases[] = {
      {"a destroyed CQ", valid | name(&gone), false},
      {"an address no CQ has", valid | 0x0000123456789ABCull, false},
      {"old valid bit", name(&live), false},
      {"the live CQ", valid | name(&live), true},
  };
  // The refused cases come first: each leaves the tail at 0, so the next case overwrites the same
  // slot. The live CQ must come last because it moves the tail to 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so a 1 read afterwards can only stem from this entry.
    bench.rig().SetRegister(kEventsCqAck, 0);
    EventsPlant(bench, ring.pa, c.entry);
    SKARV_CQ* cq = skarv_sc_process_ceq(bench.dev(), &ceq);
    EXPECT_EQ(cq, c.followed ? &live : nullptr);
    EXPECT_EQ(ceq.ceq_ring.tail, c.followed ? 1u : 0u) << "an entry not followed stays";
    EXPECT_EQ(bench.rig().Register(kEventsCqAck), c.followed ? 1u : 0u);
  }
  // A recorded CQ whose device record is gone is not followed either.
  EventsPlant(bench, ring.pa + 8, valid | name(&live));
  live.dev = nullptr;
  EXPECT_EQ(skarv_sc_process_ceq(bench.dev(), &ceq), nullptr);
  EXPECT_EQ(ceq.ceq_ring.tail, 1u);
  live.dev = bench.dev();
  // Three more entries wrap the ring; the valid bit expected flips.
  for (std::uint32_t i = 1; i < 4; ++i) EventsPlant(bench, ring.pa + 8 * i, valid | name(&live));
  // Slots 1, 2 and 3 are consumed, so the tail runs 1, 2, 3, 0 and the polarity drops from 1 to 0
  // at the wrap.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(skarv_sc_process_ceq(bench.dev(), &ceq), &live);
  EXPECT_EQ(ceq.ceq_ring.tail, 0u);
  EXPECT_EQ(ceq.polarity, 0);
  EXPECT_EQ(skarv_sc_process_ceq(bench.dev(), &ceq), nullptr) << "entry 0 of the last lap";
  // The same word was refused above as an old valid bit; with polarity 0 it is a new entry.
  EventsPlant(bench, ring.pa, name(&live));
  EXPECT_EQ(skarv_sc_process_ceq(bench.dev(), &ceq), &live);
  bench.dev()->ceq[5] = nullptr;
  ASSERT_EQ(bench.DestroyCq(&live), SKARV_SUCCESS);
}

TEST(FjelkEngineEvents, AeqEntriesAreDecodedBySourceAndWrap) {
  ObjectsBench bench;
  const FJELK_DMA_MEM ring = bench.Dma(2 * 16);
  SKARV_AEQ aeq{};
  SKARV_AEQ_INIT_INFO init{};
  init.aeq_elem_pa = ring.pa;
  init.dev = bench.dev();
  init.aeqe_base = static_cast<std::uint32_t*>(ring.va);
  init.elem_cnt = 2;
  // The device's own AEQ pointer is saved across the init and put back, so the device record does
  // not keep the address of a local object.
  SKARV_AEQ* bring_up_aeq = static_cast<SKARV_AEQ*>(bench.dev()->aeq);
  ASSERT_EQ(skarv_sc_aeq_init(&aeq, &init), SKARV_SUCCESS);
  bench.dev()->aeq = bring_up_aeq;

  struct Case {
    std::uint32_t source;
    std::uint8_t qp, cq, f57, f911, f1315;
    std::uint16_t wqe;
    std::uint64_t ctx;
  };
  const std::uint64_t q0 = 0x00003F0012345678ull;
  const Case cases[] = {
      {1, 1, 0, 0, 0, 0, 0x2ABC, q0},      {3, 1, 0, 0, 0, 0, 0x2ABC, q0}, {5, 1, 0, 1, 0, 0, 0x2ABC, q0},
      {7, 1, 0, 1, 0, 0, 0x2ABC, q0},      {9, 1, 0, 0, 1, 0, 0, q0},      {11, 1, 0, 0, 1, 0, 0, q0},
      {13, 1, 0, 0, 0, 1, 0, q0},          {15, 1, 0, 0, 0, 1, 0, q0},     {2, 0, 1, 0, 0, 0, 0, q0 << 1},
      {14, 0, 1, 0, 0, 0, 0, q0 << 1},     {4, 0, 0, 0, 0, 0, 0, 0},       {12, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const std::uint32_t at = aeq.aeq_ring.tail;
    // Packs one value into each field: id in bits 0-17, WQE index from 18, a flag at 33, event id
    // 34-49, source 50-53, then 3, 4 and 2 bits of codes, and the valid bit at 63. The WQE index
    // is planted for every source, yet only sources 1, 3, 5 and 7 may report it.
    const std::uint64_t q8 = 0x2BCDEull | std::uint64_t{0x2ABC} << 18 | 1ull << 33 | 0xFACEull << 34 |
                             std::uint64_t{c.source} << 50 | 5ull << 54 | 0xAull << 57 | 2ull << 61 |
                             std::uint64_t{aeq.polarity} << 63;
    EventsPlant(bench, ring.pa + 16 * at, q0);
    EventsPlant(bench, ring.pa + 16 * at + 8, q8);
    SKARV_AEQ_ENTRY_INFO info{};
    ASSERT_EQ(skarv_sc_get_next_aeq_entry(&aeq, &info), SKARV_SUCCESS);
    EXPECT_EQ(info.qp_cq_id, 0x2BCDEu);
    EXPECT_EQ(info.ae_id, 0xFACE);
    EXPECT_EQ(info.code3, 5);
    EXPECT_EQ(info.code4, 0xA);
    EXPECT_EQ(info.value2, 2);
    EXPECT_EQ(info.flag_33, 1);
    EXPECT_EQ(info.qp, c.qp);
    EXPECT_EQ(info.cq, c.cq);
    EXPECT_EQ(info.from_src_5_7, c.f57);
    EXPECT_EQ(info.from_src_9_11, c.f911);
    EXPECT_EQ(info.from_src_13_15, c.f1315);
    EXPECT_EQ(info.wqe_idx, c.wqe);
    EXPECT_EQ(info.compl_ctx, c.ctx);
    EXPECT_EQ(aeq.aeq_ring.tail, (at + 1) % 2);
  }
  // Twelve entries on a ring of two: the valid bit expected is back to 1,
  // and an entry of the old lap is empty.
  EXPECT_EQ(aeq.polarity, 1);
  // The tail is back at slot 0, whose second word starts at byte 8.
  EventsPlant(bench, ring.pa + 8, 0);
  SKARV_AEQ_ENTRY_INFO info{};
  EXPECT_EQ(skarv_sc_get_next_aeq_entry(&aeq, &info), SKARV_ERR_QUEUE_EMPTY);
  EXPECT_EQ(aeq.aeq_ring.tail, 0u);

  // 255 is the largest count accepted; the refused 256 must leave the register as it was.
  EXPECT_EQ(skarv_sc_repost_aeq_entries(bench.dev(), 255), SKARV_SUCCESS);
  EXPECT_EQ(bench.rig().Register(kEventsAeqRepost), 255u);
  EXPECT_EQ(skarv_sc_repost_aeq_entries(bench.dev(), 256), SKARV_ERR_INVALID_SIZE);
  EXPECT_EQ(bench.rig().Register(kEventsAeqRepost), 255u);
}

}  // namespace
