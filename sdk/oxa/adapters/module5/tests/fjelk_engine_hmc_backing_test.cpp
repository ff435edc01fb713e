// HMC object backing and the PBLE pool against the model's engine: SD
// ranges and their programming batches, PD pages with their users and
// invalidations, a create that fails half way, and the pool's layout,
// hand-out, lazy backing and release.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/fjelk_iwarp.h"
#include "sdk/oxa/adapters/module5/skarv.h"
#include "sdk/oxa/adapters/module5/skarv_hmc.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sim/machine.h"

namespace {

using fjelk_test::ModuleRig;

// Drives the backing calls on a small private HMC and compares three views after each step: the
// host's SD and PD records, the descriptors the engine model holds, and the number of DMA blocks
// in use. BackingBench brings up the device and control QP first, since SD changes travel as WQEs,
// then swaps in its own HMC. Tests describe objects with Object, back them with Create or through
// the PBLE pool, and must release them before the bench goes. BackingPool supplies the chunk
// records the pool calls work on.
constexpr std::uint32_t kBackingFlags = 0x68001820;

// One opened 40G function with the engine's device record and control QP,
// and an HMC of its own (sd_cnt SDs, all object types empty) installed as
// the device's HMC; the destructor gives all of it back.
class BackingBench {
 public:
  // The order matters: the engine's device record has to be initialised before the control QP and
  // before hmc_fn_id is copied from it. EXPECT is used throughout because gtest's ASSERT macros
  // cannot be used in a constructor, so a failed step is recorded and the next one still runs.
  explicit BackingBench(std::uint32_t sd_cnt) : rig_({{"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A}}) {
    EXPECT_EQ(rig_.Open(kBackingFlags), OXA_SUCCESS) << rig_.Log();
    dma_before_ = rig_.machine().DmaBlocks().size();
    dev_ = static_cast<SKARV_DEVICE*>(static_cast<FJELK_FAMILY_RECORD*>(rig_.record()->FamilyRecord)->rdma_interface);
    EXPECT_EQ(_OxaFjelkInitializeProtocolEngineSharedCodeDevice(rig_.handle(), 1), OXA_SUCCESS) << rig_.Log();
    EXPECT_EQ(_OxaFjelkInitializePeControlQueuePair(rig_.handle()), OXA_SUCCESS) << rig_.Log();
    hmc_ = std::make_unique<SKARV_HMC_INFO>();
    hmc_->signature = SKARV_HMC_SIGNATURE;
    hmc_->hmc_fn_id = dev_->hmc_fn_id;
    hmc_->hmc_obj = obj_;
    hmc_->sd_table.sd_cnt = sd_cnt;
    // The memory holds one entry more than sd_cnt, but sd_cnt stays the limit for valid SD
    // indexes.
    EXPECT_EQ(skarv_alloc_virt(dev_->hw, &hmc_->sd_table.addr, (sd_cnt + 1) * sizeof(SKARV_SD_ENTRY)), SKARV_SUCCESS);
    hmc_->sd_table.sd_entry = static_cast<SKARV_SD_ENTRY*>(hmc_->sd_table.addr.va);
    dev_->hmc_info = hmc_.get();
    // The baseline is taken again here, so that DMA blocks of the bring-up do not count as added
    // by a test.
    dma_before_ = rig_.machine().DmaBlocks().size();
    (void)rig_.Log();
  }
  // Only the SD table itself is freed here, not pages still recorded in it. Both pointers are
  // cleared before the teardown calls: a BackingPool declared after the bench is already destroyed
  // by now, and hmc_ dies right after this body.
  ~BackingBench() {
    (void)skarv_free_virt_mem(dev_->hw, &hmc_->sd_table.addr);
    dev_->hmc_info = nullptr;
    dev_->pble_pool = nullptr;
    EXPECT_EQ(_OxaFjelkDestroyPeControlQueuePair(rig_.handle()), OXA_SUCCESS);
    (void)_OxaFjelkFreeProtocolEngineSharedCodeDevice(rig_.handle());
  }

  ModuleRig& rig() { return rig_; }
  SKARV_DEVICE* dev() { return dev_; }
  SKARV_HMC_INFO& hmc() { return *hmc_; }
  SKARV_SD_ENTRY& sd(std::uint32_t j) { return hmc_->sd_table.sd_entry[j]; }
  // Object i covers the bytes from base + i * size. With 2 MB per SD and 4 KB per PD, base 0x3000
  // and size 0x1000 put object 1 at 0x4000, which is PD 4 of SD 0.
  void Object(std::uint32_t type, std::uint64_t base, std::uint32_t cnt, std::uint64_t size) {
    obj_[type].base = base;
    obj_[type].cnt = cnt;
    obj_[type].size = size;
  }
  SKARV_STATUS Create(std::uint32_t type, std::uint32_t start, std::uint32_t count) {
    SKARV_HMC_CREATE_OBJ_INFO info{};
    info.hmc_info = hmc_.get();
    info.rsrc_type = type;
    info.start_idx = start;
    info.count = count;
    info.entry_type = SKARV_SD_TYPE_PAGED;
    info.is_pf = 1;
    return dev_->hmc_ops->create_hmc_obj(dev_, &info);
  }
  SKARV_STATUS Delete(std::uint32_t type, std::uint32_t start, std::uint32_t count) {
    SKARV_HMC_DEL_OBJ_INFO info{};
    info.hmc_info = hmc_.get();
    info.rsrc_type = type;
    info.start_idx = start;
    info.count = count;
    info.is_pf = 1;
    return dev_->hmc_ops->del_hmc_obj(dev_, &info);
  }
  // SD-update WQEs the engine ran since the last call.
  std::size_t SdUpdates() {
    const std::vector<std::uint8_t>& ran = rig_.model().engine()->opcodes_run();
    const auto n = static_cast<std::size_t>(
        std::count(ran.begin() + static_cast<std::ptrdiff_t>(seen_), ran.end(), SKARV_CQP_OP_UPDATE_PE_SDS));
    // The mark moves past every WQE run so far, whatever its opcode. Calling this and dropping the
    // result therefore starts a fresh count, which the tests do before the step they measure.
    seen_ = ran.size();
    return n;
  }
  std::uint64_t Read64(std::uint64_t pa) {
    std::uint64_t value = 0;
    EXPECT_TRUE(rig_.machine().ReadPhysicalBlock(pa, &value, 8));
    return value;
  }
  std::uint64_t EngineSd(std::uint32_t j) { return rig_.model().datapath().Sd(j); }
  // The difference is unsigned, so freeing more blocks than were added gives a huge number and
  // fails the comparisons with 0 too.
  std::size_t DmaAdded() { return rig_.machine().DmaBlocks().size() - dma_before_; }

 private:
  ModuleRig rig_;
  SKARV_DEVICE* dev_ = nullptr;
  std::unique_ptr<SKARV_HMC_INFO> hmc_;
  SKARV_HMC_OBJ_INFO obj_[SKARV_HMC_OBJ_TYPES] = {};
  std::size_t dma_before_ = 0;
  std::size_t seen_ = 0;
};

TEST(FjelkEngineHmcBacking, SdRangesAreProgrammedInBatchesOfElevenAndCleared) {
  struct Case {
    const char* name;
    std::uint64_t size;
    std::uint32_t count;
    std::uint32_t sds;      // SDs the range covers
    std::size_t batches;    // SD-update WQEs
  };
  // The SD count follows from the range's last byte: 512 * 0x1000 is exactly 0x200000 and fits one
  // SD, while 512 * 0x1001 is 0x200200 and reaches into a second. One WQE carries up to eleven
  // SDs, so twelve need 11 + 1, two batches.
  const Case cases[] = {
      {"ends on a 2 MB boundary", 0x1000, 512, 1, 1},
      {"one byte past it", 0x1000 + 1, 512, 2, 1},
      {"eleven SDs", 0x200000, 11, 11, 1},
      {"twelve SDs", 0x200000, 12, 12, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BackingBench bench(16);
    // PBLEs on the PF get no PDs: the SDs alone are backed.
    bench.Object(SKARV_HMC_OBJ_PBLE, 0, c.count, c.size);
    (void)bench.SdUpdates();
    const std::size_t dma = bench.DmaAdded();
    ASSERT_EQ(bench.Create(SKARV_HMC_OBJ_PBLE, 0, c.count), SKARV_SUCCESS) << bench.rig().Log();
    EXPECT_EQ(bench.SdUpdates(), c.batches);
    EXPECT_EQ(bench.hmc().sd_table.use_cnt, c.sds);
    for (std::uint32_t j = 0; j < 16; ++j) {
      if (j < c.sds) {
        // Bit 0 marks a descriptor as valid and bit 1 a direct SD. A paged SD thus reads 0x801
        // with the address of its PD page, and 0x800 once it is cleared; a direct one reads 0x803
        // and 0x802.
        EXPECT_EQ(bench.EngineSd(j), bench.sd(j).u.pd_table.pd_page_addr.pa | 0x801u) << j;
      } else {
        EXPECT_EQ(bench.EngineSd(j), 0u) << j;
      }
    }
    EXPECT_EQ(bench.DmaAdded() - dma, c.sds) << "one PD page per SD";
    // Everything already there: nothing programmed, success.
    ASSERT_EQ(bench.Create(SKARV_HMC_OBJ_PBLE, 0, c.count), SKARV_SUCCESS);
    EXPECT_EQ(bench.SdUpdates(), 0u);

    ASSERT_EQ(bench.Delete(SKARV_HMC_OBJ_PBLE, 0, c.count), SKARV_SUCCESS) << bench.rig().Log();
    EXPECT_EQ(bench.SdUpdates(), c.batches);
    for (std::uint32_t j = 0; j < c.sds; ++j) EXPECT_EQ(bench.EngineSd(j), 0x800u) << j;
    EXPECT_EQ(bench.hmc().sd_table.use_cnt, 0u);
    EXPECT_EQ(bench.DmaAdded(), dma) << "PD pages freed";
  }
}

TEST(FjelkEngineHmcBacking, RangeChecksRefuseBeforeAnyBacking) {
  BackingBench bench(4);
  // Eight objects of 2 MB would need eight SDs, but the table has four. Objects 3 and 4 therefore
  // pass the count check and fail on SD 4. A start of 8 is reported as a bad index although 8 + 1
  // also exceeds the count, so the index is judged first.
  bench.Object(0, 0, 8, 0x200000);
  struct Case {
    const char* name;
    bool create;
    std::uint32_t start, count;
    SKARV_STATUS status;
    const char* line;
  };
  const Case cases[] = {
      {"create past the count", true, 6, 3, SKARV_ERR_INVALID_HMC_OBJ_COUNT,
       "skarv_sc_create_hmc_obj: error type 0, start = 6, req cnt 3, cnt = 8\n"},
      {"create at the count", true, 8, 1, SKARV_ERR_INVALID_HMC_OBJ_INDEX, nullptr},
      {"create beyond the SDs", true, 3, 2, SKARV_ERR_INVALID_SD_INDEX, nullptr},
      {"delete at the count", false, 8, 1, SKARV_ERR_INVALID_HMC_OBJ_INDEX,
       "skarv_sc_del_hmc_obj: error start_idx[0008]  >= [type 0000].cnt[0008]\n"},
      {"delete past the count", false, 7, 2, SKARV_ERR_INVALID_HMC_OBJ_COUNT,
       "skarv_sc_del_hmc_obj: error start_idx[0007] + count 0002  >= [type 0000].cnt[0008]\n"},
      {"delete beyond the SDs", false, 3, 2, SKARV_ERR_INVALID_SD_INDEX,
       "skarv_sc_del_hmc_obj: error invalid sd_idx\n"},
  };
  const std::size_t dma = bench.DmaAdded();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.create ? bench.Create(0, c.start, c.count) : bench.Delete(0, c.start, c.count), c.status);
    const std::string log = bench.rig().Log();
    if (c.line != nullptr) EXPECT_NE(log.find(c.line), std::string::npos) << log;
    EXPECT_EQ(bench.SdUpdates(), 0u);
    EXPECT_EQ(bench.DmaAdded(), dma);
    EXPECT_EQ(bench.hmc().sd_table.use_cnt, 0u);
  }
}

TEST(FjelkEngineHmcBacking, SharedPdIsRemovedByItsLastUserAndInvalidated) {
  BackingBench bench(2);
  bench.Object(0, 0x3000, 2, 0x1000);  // PDs 3 and 4
  bench.Object(1, 0x4000, 1, 0x1000);  // PD 4 again
  ASSERT_EQ(bench.Create(0, 0, 2), SKARV_SUCCESS) << bench.rig().Log();
  // The register keeps just the last write: SD index in the low bits, 0x8000, and the PD's slot
  // from bit 16. For PD 4 of SD 0 that is 0x48000.
  EXPECT_EQ(bench.rig().Register(SKARV_PF_PD_INVALIDATE), 0u | 0x8000u | 4u << 16) << "slot of the newest PD";
  ASSERT_EQ(bench.Create(1, 0, 1), SKARV_SUCCESS);
  SKARV_HMC_PD_TABLE& table = bench.sd(0).u.pd_table;
  ASSERT_NE(table.pd_entry, nullptr);
  // The two counters differ in meaning: the table counts its valid PDs, here 3 and 4, while a PD's
  // own counter counts the object ranges that use it.
  EXPECT_EQ(table.ref_cnt, 2u);
  EXPECT_EQ(table.pd_entry[4].bp.ref_cnt, 2u);
  EXPECT_EQ(bench.EngineSd(0), table.pd_page_addr.pa | 0x801u);
  // Both addresses are kept now, because the deletes below drop the records they come from.
  const std::uint64_t pd3 = table.pd_entry[3].bp.addr.pa, pd4 = table.pd_entry[4].bp.addr.pa;
  EXPECT_EQ(bench.Read64(table.pd_page_addr.pa + 3 * 8), pd3 | 1u);
  EXPECT_EQ(bench.Read64(table.pd_page_addr.pa + 4 * 8), pd4 | 1u);
  EXPECT_EQ(bench.SdUpdates(), 1u) << "the second create found its SD valid";

  // PD 3 goes; PD 4 keeps its descriptor while type 1 uses it.
  ASSERT_EQ(bench.Delete(0, 0, 2), SKARV_SUCCESS);
  EXPECT_EQ(bench.Read64(table.pd_page_addr.pa + 3 * 8), 0u);
  EXPECT_EQ(bench.Read64(table.pd_page_addr.pa + 4 * 8), pd4 | 1u);
  EXPECT_EQ(bench.rig().Register(SKARV_PF_PD_INVALIDATE), 0u | 0x8000u | 3u << 16);
  EXPECT_EQ(bench.sd(0).valid, 1) << "a PD is left in the SD";
  EXPECT_EQ(bench.SdUpdates(), 0u);

  // With its last user gone, PD 4 is removed, and the SD, now without PDs, is cleared in the
  // engine and its PD page freed. The table reference must not be used for reads of that page
  // afterwards.
  ASSERT_EQ(bench.Delete(1, 0, 1), SKARV_SUCCESS);
  EXPECT_EQ(bench.rig().Register(SKARV_PF_PD_INVALIDATE), 0u | 0x8000u | 4u << 16);
  EXPECT_EQ(bench.sd(0).valid, 0);
  EXPECT_EQ(bench.EngineSd(0), 0x800u);
  EXPECT_EQ(bench.DmaAdded(), 0u);
}

TEST(FjelkEngineHmcBacking, CreateFailingOnALaterSdGivesBackTheEarlierOnes) {
  BackingBench bench(4);
  bench.Object(SKARV_HMC_OBJ_PBLE, 0, 3, 0x200000);
  // The second SD's PD records cannot be had.
  _OxaFailAllocationsOfSize(0x6000, 1, 1);
  EXPECT_EQ(bench.Create(SKARV_HMC_OBJ_PBLE, 0, 3), SKARV_ERR_NO_MEMORY);
  // Switched off before the retry, which needs allocations of this same size. The zero SD updates
  // below show that the first SD, although already backed, was not handed to the engine before the
  // whole range was ready.
  _OxaFailAllocationsOfSize(0x6000, 0, 0);
  EXPECT_EQ(bench.SdUpdates(), 0u) << "nothing programmed";
  EXPECT_EQ(bench.hmc().sd_table.use_cnt, 0u);
  EXPECT_EQ(bench.sd(0).valid, 0);
  EXPECT_EQ(bench.DmaAdded(), 0u) << "the first SD's PD page freed";
  // The range can be created afterwards.
  ASSERT_EQ(bench.Create(SKARV_HMC_OBJ_PBLE, 0, 3), SKARV_SUCCESS);
  EXPECT_EQ(bench.hmc().sd_table.use_cnt, 3u);
  ASSERT_EQ(bench.Delete(SKARV_HMC_OBJ_PBLE, 0, 3), SKARV_SUCCESS);
  EXPECT_EQ(bench.DmaAdded(), 0u);
}

// ---- PBLE pool ----

struct BackingPool {
  SKARV_PBLE_POOL pool{};
  std::vector<SKARV_PBLE_CHUNK_INFO> small, big;
  // Half of the PBLEs go to each class. At 8 bytes per PBLE a small chunk is 32 PBLEs or 256
  // bytes, a big one 512 PBLEs or 4 KB, so 2048 PBLEs need 32 small and 2 big records. The pool
  // points into the two vectors and the device points at the pool, so an instance must not be
  // copied, nor its vectors resized.
  BackingPool(SKARV_DEVICE* dev, std::uint32_t pbles) : small(pbles / 64), big(pbles / 1024) {
    pool.type_info[0].chunk_info = small.data();
    pool.type_info[1].chunk_info = big.data();
    dev->pble_pool = &pool;
  }
};

TEST(FjelkEnginePblePool, LayoutPutsTheFourKbChunksFirst) {
  struct Case {
    const char* name;
    std::uint64_t base;
    std::uint32_t pbles;
    SKARV_STATUS status;
    std::uint32_t big_first, big_count, small_first, small_count;
  };
  // A 4 KB chunk must start on a 4 KB boundary. From base 0x10800 the next one is 0x800 bytes or
  // 256 PBLEs away, so a single big chunk fits at 256-767. The small class follows at 768, and its
  // 32 * 32 PBLEs end at 1792 of 2048.
  const Case cases[] = {
      {"aligned base", 0x10000, 2048, SKARV_SUCCESS, 0, 2, 1024, 32},
      {"base 0x800 past 4 KB", 0x10800, 2048, SKARV_SUCCESS, 256, 1, 768, 32},
      {"not a multiple of 1024", 0x10000, 1536, SKARV_ERR_INVALID_SIZE, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto dev = std::make_unique<SKARV_DEVICE>();
    dev->uk_device.signature = SKARV_DEVICE_SIGNATURE;
    SKARV_HMC_OBJ_INFO obj[SKARV_HMC_OBJ_TYPES] = {};
    obj[SKARV_HMC_OBJ_PBLE] = {c.base, c.pbles, c.pbles, 8};
    auto hmc = std::make_unique<SKARV_HMC_INFO>();
    hmc->signature = SKARV_HMC_SIGNATURE;
    hmc->hmc_obj = obj;
    dev->hmc_info = hmc.get();
    BackingPool pool(dev.get(), c.pbles);
    ASSERT_EQ(skarv_sc_pf_hmc_init_pble(dev.get()), c.status);
    if (c.status != SKARV_SUCCESS) continue;
    const SKARV_PBLE_TYPE_INFO& big = pool.pool.type_info[1];
    const SKARV_PBLE_TYPE_INFO& small = pool.pool.type_info[0];
    EXPECT_EQ(pool.pool.signature, SKARV_PBLE_POOL_SIGNATURE);
    EXPECT_EQ(big.first_fpm_idx, c.big_first);
    EXPECT_EQ(big.max_chunk_cnt, c.big_count);
    EXPECT_EQ(big.chunk_size, 512u);
    EXPECT_EQ(small.first_fpm_idx, c.small_first);
    EXPECT_EQ(small.max_chunk_cnt, c.small_count);
    EXPECT_EQ(small.chunk_size, 32u);
    // This field holds the index of the last backed chunk, so -1 says that the layout alone backs
    // nothing.
    EXPECT_EQ(big.last_added_chunk, -1);
    EXPECT_EQ(small.last_added_chunk, -1);
  }
  auto dev = std::make_unique<SKARV_DEVICE>();
  EXPECT_EQ(skarv_sc_pf_hmc_init_pble(dev.get()), SKARV_ERR_BAD_PTR) << "no device signature";
  dev->uk_device.signature = SKARV_DEVICE_SIGNATURE;
  EXPECT_EQ(skarv_sc_pf_hmc_init_pble(dev.get()), SKARV_ERR_BAD_PTR) << "no HMC";
}

TEST(FjelkEnginePblePool, ChunksAreBackedLazilyDirectAtASegmentAndPagedInside) {
  BackingBench bench(3);
  // The 4 KB class ends where a 2 MB segment begins: the small class opens SD 1.
  bench.Object(SKARV_HMC_OBJ_PBLE, 0x200000 - 0x2000, 2048, 8);
  BackingPool pool(bench.dev(), 2048);
  ASSERT_EQ(skarv_sc_pf_hmc_init_pble(bench.dev()), SKARV_SUCCESS);
  (void)bench.SdUpdates();
  const std::size_t dma = bench.DmaAdded();

  // A start value no class would return first, so the 0 below must have been written by the call.
  std::uint32_t index = 99;
  ASSERT_EQ(bench.dev()->hmc_ops->pf_hmc_alloc_pble(bench.dev(), 0, &index), SKARV_SUCCESS) << bench.rig().Log();
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(bench.sd(1).entry_type, SKARV_SD_TYPE_DIRECT);
  EXPECT_EQ(bench.EngineSd(1), bench.sd(1).u.bp.addr.pa | 0x803u);
  EXPECT_EQ(bench.SdUpdates(), 1u);
  EXPECT_EQ(pool.pool.type_info[0].last_added_chunk, 31) << "the whole class in one run";
  void* va = nullptr;
  ASSERT_EQ(skarv_sc_pf_hmc_pble_get_va(bench.dev(), 0, 5, &va), SKARV_SUCCESS);
  // A small chunk is 256 bytes, so chunk 5 lies 1280 bytes into the 2 MB page; its first PBLE is
  // 1024 + 5 * 32 = 1184.
  EXPECT_EQ(va, static_cast<std::uint8_t*>(bench.sd(1).u.bp.addr.va) + 5 * 256);
  std::uint32_t first = 0;
  ASSERT_EQ(skarv_sc_pf_hmc_pble_get_first_fpm_idx(bench.dev(), 0, 5, &first), SKARV_SUCCESS);
  EXPECT_EQ(first, 1024u + 5 * 32);

  // The 4 KB class lies in the paged SD 0: one PD, one chunk per allocation.
  ASSERT_EQ(bench.dev()->hmc_ops->pf_hmc_alloc_pble(bench.dev(), 1, &index), SKARV_SUCCESS);
  EXPECT_EQ(index, 0u);
  SKARV_HMC_PD_TABLE& table = bench.sd(0).u.pd_table;
  ASSERT_NE(table.pd_entry, nullptr);
  EXPECT_EQ(table.pd_entry[510].valid, 1);
  EXPECT_EQ(bench.Read64(table.pd_page_addr.pa + 510 * 8), table.pd_entry[510].bp.addr.pa | 1u);
  EXPECT_EQ(pool.pool.type_info[1].last_added_chunk, 0);
  EXPECT_EQ(bench.EngineSd(0), table.pd_page_addr.pa | 0x801u);
  EXPECT_EQ(bench.SdUpdates(), 1u) << "SD 0 opened paged";
  ASSERT_EQ(bench.dev()->hmc_ops->pf_hmc_alloc_pble(bench.dev(), 1, &index), SKARV_SUCCESS);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(table.pd_entry[511].valid, 1);
  EXPECT_EQ(bench.SdUpdates(), 0u);
  EXPECT_EQ(bench.DmaAdded() - dma, 4u) << "the 2 MB page, SD 0's PD page and two pages";
  // The class holds two chunks and both are handed out. Running dry has its own status and must
  // leave index handling and backing alone until a chunk is freed.
  EXPECT_EQ(bench.dev()->hmc_ops->pf_hmc_alloc_pble(bench.dev(), 1, &index), SKARV_ERR_NO_PBLCHUNKS_AVAILABLE);

  // A freed chunk comes back first, without new backing.
  ASSERT_EQ(skarv_sc_pfvf_hmc_free_pble(bench.dev(), 1, 0), SKARV_SUCCESS);
  ASSERT_EQ(bench.dev()->hmc_ops->pf_hmc_alloc_pble(bench.dev(), 1, &index), SKARV_SUCCESS);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(bench.DmaAdded() - dma, 4u);

  // The class's own end is refused by free, address and index.
  (void)bench.rig().Log();
  // The first index past each class is tried: 2 for the big chunks, 32 for the small ones.
  EXPECT_EQ(skarv_sc_pfvf_hmc_free_pble(bench.dev(), 1, 2), SKARV_ERR_INVALID_PBLE_INDEX);
  EXPECT_EQ(skarv_sc_pf_hmc_pble_get_va(bench.dev(), 0, 32, &va), SKARV_ERR_INVALID_PBLE_INDEX);
  EXPECT_EQ(skarv_sc_pf_hmc_pble_get_first_fpm_idx(bench.dev(), 0, 32, &first), SKARV_ERR_INVALID_PBLE_INDEX);
  const std::string log = bench.rig().Log();
  EXPECT_NE(log.find("skarv_sc_pfvf_hmc_free_pble: invalid pble index 0x2\n"), std::string::npos) << log;
  EXPECT_NE(log.find("skarv_sc_pf_hmc_pble_get_va: invalid pble index 0x20\n"), std::string::npos) << log;
  EXPECT_NE(log.find("pble_get_first_fpm_idx: invalid pble index 0x20\n"), std::string::npos) << log;

  // Releasing every PBLE page clears both SDs in the engine before their
  // pages go.
  ASSERT_EQ(skarv_sc_pf_hmc_del_pble_objects(bench.dev(), bench.dev()->hmc_fn_id), SKARV_SUCCESS);
  // SD 0 was paged and SD 1 direct, so their cleared descriptors differ in bit 1.
  EXPECT_EQ(bench.EngineSd(0), 0x800u);
  EXPECT_EQ(bench.EngineSd(1), 0x802u);
  EXPECT_EQ(bench.rig().Register(SKARV_PF_PD_INVALIDATE), 0u | 0x8000u | 511u << 16) << "the last PD invalidated";
  EXPECT_EQ(bench.hmc().sd_table.use_cnt, 0u);
  EXPECT_EQ(bench.DmaAdded(), 0u);
}

TEST(FjelkEnginePblePool, SmallChunksInsideAPagedSdAreBackedSixteenAtATime) {
  BackingBench bench(2);
  bench.Object(SKARV_HMC_OBJ_PBLE, 0, 2048, 8);
  BackingPool pool(bench.dev(), 2048);
  ASSERT_EQ(skarv_sc_pf_hmc_init_pble(bench.dev()), SKARV_SUCCESS);
  std::uint32_t index = 0;
  // Sixteen chunks of 256 bytes fill one 4 KB page. The first allocation backs chunks 0-15 at
  // once, the next fifteen find them ready, and the seventeenth opens a second page for chunks
  // 16-31.
  for (std::uint32_t n = 0; n < 17; ++n) {
    ASSERT_EQ(bench.dev()->hmc_ops->pf_hmc_alloc_pble(bench.dev(), 0, &index), SKARV_SUCCESS);
    EXPECT_EQ(index, n);
    EXPECT_EQ(pool.pool.type_info[0].last_added_chunk, n < 16 ? 15 : 31) << n;
  }
  const SKARV_HMC_PD_TABLE& table = bench.sd(0).u.pd_table;
  // Small chunks start at PBLE 1024 (byte 0x2000): PDs 2 and 3.
  EXPECT_EQ(table.pd_entry[2].valid, 1);
  EXPECT_EQ(table.pd_entry[3].valid, 1);
  EXPECT_EQ(table.ref_cnt, 2u);
  // Chunk 16 is the first on the second page, so its address is the start of PD 3's page.
  EXPECT_EQ(pool.small[16].va, reinterpret_cast<std::uint64_t>(table.pd_entry[3].bp.addr.va));
  ASSERT_EQ(skarv_sc_pf_hmc_del_pble_objects(bench.dev(), bench.dev()->hmc_fn_id), SKARV_SUCCESS);
  EXPECT_EQ(bench.DmaAdded(), 0u);
}

TEST(FjelkEngineHmcBacking, IndexesOutsideTheTablesAreRefused) {
  BackingBench bench(2);
  bench.Object(0, 0, 4, 0x1000);
  // Types run from 0 to SKARV_HMC_OBJ_TYPES - 1. The type has to be checked before it selects a
  // record, as the table has no entry at that index.
  EXPECT_EQ(bench.Create(SKARV_HMC_OBJ_TYPES, 0, 1), SKARV_ERR_INVALID_HMC_OBJ_INDEX);
  EXPECT_EQ(bench.Delete(SKARV_HMC_OBJ_TYPES, 0, 1), SKARV_ERR_INVALID_HMC_OBJ_INDEX);
  // The first PD past the last SD of the table.
  EXPECT_EQ(skarv_hmc_add_pd_entry(bench.dev()->hw, &bench.hmc(), 2 * 512, nullptr), SKARV_ERR_INVALID_PD_INDEX);
  EXPECT_EQ(skarv_hmc_remove_pd_page(bench.dev()->hw, &bench.hmc(), 2 * 512, 1), SKARV_ERR_INVALID_PD_INDEX);
  EXPECT_EQ(skarv_hmc_add_sd_entry(bench.dev()->hw, &bench.hmc(), 2, SKARV_SD_TYPE_PAGED, 0x200000),
            SKARV_ERR_INVALID_SD_INDEX);
  EXPECT_EQ(bench.DmaAdded(), 0u);
  EXPECT_EQ(bench.hmc().sd_table.use_cnt, 0u);
}

TEST(FjelkEnginePblePool, OnlyTheTwoChunkClassesAreServed) {
  BackingBench bench(2);
  bench.Object(SKARV_HMC_OBJ_PBLE, 0, 2048, 8);
  BackingPool pool(bench.dev(), 2048);
  ASSERT_EQ(skarv_sc_pf_hmc_init_pble(bench.dev()), SKARV_SUCCESS);
  std::uint32_t index = 0;
  void* va = nullptr;
  // Class 2 is refused everywhere, but with different codes: allocation and backing answer
  // BAD_PTR, while free and address lookup answer INVALID_PBLE_INDEX.
  EXPECT_EQ(skarv_sc_pf_hmc_alloc_pble(bench.dev(), 2, &index), SKARV_ERR_BAD_PTR);
  EXPECT_EQ(skarv_pf_hmc_add_bp_for_pble(bench.dev(), bench.dev()->hmc_fn_id, 2), SKARV_ERR_BAD_PTR);
  EXPECT_EQ(skarv_pf_hmc_add_bp_for_pble(bench.dev(), bench.dev()->hmc_fn_id + 1, 0), SKARV_ERR_BAD_PTR)
      << "no other function's HMC";
  EXPECT_EQ(skarv_sc_pfvf_hmc_free_pble(bench.dev(), 2, 0), SKARV_ERR_INVALID_PBLE_INDEX);
  EXPECT_EQ(skarv_sc_pf_hmc_pble_get_va(bench.dev(), 2, 0, &va), SKARV_ERR_INVALID_PBLE_INDEX);
  EXPECT_EQ(bench.DmaAdded(), 0u);
}

}  // namespace
