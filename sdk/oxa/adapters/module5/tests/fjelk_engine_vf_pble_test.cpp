// A VF's PBLE pages against the model's engine: the VF's pool takes the
// pages its PF set up and hands chunks out in rotation; the PF enters a
// VF's page in the VF function's SD and PD (programmed in the engine) and
// takes it all back; MANAGE VF_PBLE_BP (request code 28 and the device's
// VF operation) enters and drops a VF's PD descriptors in the engine.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module5/skarv_dispatch.h"
#include "sdk/oxa/adapters/module5/skarv_hmc.h"
#include "sdk/oxa/adapters/module5/skarv_vchnl.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_engine_objects_bench.h"

namespace {

using fjelk_objects_test::ObjectsBench;

constexpr std::uint8_t kVfPbleFn = 20;
constexpr std::uint32_t kVfPbleInvalidateReg = 0xC82C0 + 4 * kVfPbleFn;

// An HMC of `sd_cnt` SDs whose only object type is the PBLEs: `cnt` of 8
// bytes from `base`.
struct VfPbleHmc {
  SKARV_HMC_INFO info{};
  SKARV_HMC_OBJ_INFO obj[SKARV_HMC_OBJ_TYPES] = {};
  SKARV_HW* hw = nullptr;
  VfPbleHmc(SKARV_HW* owner, std::uint8_t fn, std::uint32_t sd_cnt, std::uint64_t base, std::uint32_t cnt) : hw(owner) {
    info.signature = SKARV_HMC_SIGNATURE;
    info.hmc_fn_id = fn;
    info.hmc_obj = obj;
    info.sd_table.sd_cnt = sd_cnt;
    EXPECT_EQ(skarv_alloc_virt(hw, &info.sd_table.addr, sd_cnt * sizeof(SKARV_SD_ENTRY)), SKARV_SUCCESS);
    info.sd_table.sd_entry = static_cast<SKARV_SD_ENTRY*>(info.sd_table.addr.va);
    obj[SKARV_HMC_OBJ_PBLE] = {base, cnt, cnt, 8};
  }
  ~VfPbleHmc() { (void)skarv_free_virt_mem(hw, &info.sd_table.addr); }
  SKARV_SD_ENTRY& sd(std::uint32_t j) { return info.sd_table.sd_entry[j]; }
};

// A VF's own device record with its HMC and PBLE pool laid out over it
// (class 1 first, then class 0), on the PF bench's bus.
class VfPbleVfSide {
 public:
  VfPbleVfSide(SKARV_HW* hw, std::uint64_t base, std::uint32_t cnt)
      : dev_(std::make_unique<SKARV_DEVICE>()), hmc_(hw, kVfPbleFn, 4, base, cnt) {
    dev_->uk_device.signature = SKARV_DEVICE_SIGNATURE;
    dev_->hw = hw;
    dev_->is_pf = 0;
    dev_->hmc_fn_id = kVfPbleFn;
    dev_->hmc_info = &hmc_.info;
    small_.resize(cnt / 64);
    big_.resize(cnt / 1024);
    pool_.type_info[0].chunk_info = small_.data();
    pool_.type_info[1].chunk_info = big_.data();
    dev_->pble_pool = &pool_;
    EXPECT_EQ(skarv_sc_pf_hmc_init_pble(dev_.get()), SKARV_SUCCESS);
  }
  SKARV_DEVICE* dev() { return dev_.get(); }
  VfPbleHmc& hmc() { return hmc_; }
  SKARV_PBLE_TYPE_INFO& cls(std::uint32_t c) { return pool_.type_info[c]; }
  // A page the VF gives its pool (freed by the pool's release).
  FJELK_DMA_MEM Page(std::uint32_t size) {
    FJELK_DMA_MEM page{};
    EXPECT_EQ(skarv_alloc_dma(dev_->hw, &page, size, 4096), SKARV_SUCCESS);
    return page;
  }

 private:
  std::unique_ptr<SKARV_DEVICE> dev_;
  VfPbleHmc hmc_;
  SKARV_PBLE_POOL pool_{};
  std::vector<SKARV_PBLE_CHUNK_INFO> small_, big_;
};

// The PF's record of a VF with HMC function kVfPbleFn in slot 3 of the PF's
// device, its HMC's `cnt` PBLEs at 0 (four SDs).
class VfPbleOnPf {
 public:
  VfPbleOnPf(SKARV_DEVICE* pf, std::uint32_t cnt) : pf_(pf), vf_(std::make_unique<SKARV_VF_DEVICE>()) {
    vf_->dev = pf;
    vf_->hmc_fn_id = kVfPbleFn;
    vf_->vf_slot = 3;
    hmc_ = std::make_unique<VfPbleHmc>(pf->hw, kVfPbleFn, 4, 0, cnt);
    vf_->hmc_info = hmc_->info;
    vf_->hmc_info.hmc_obj = vf_->hmc_obj;
    vf_->hmc_obj[SKARV_HMC_OBJ_PBLE] = hmc_->obj[SKARV_HMC_OBJ_PBLE];
    pf->vf_dev[3] = vf_.get();
  }
  ~VfPbleOnPf() { pf_->vf_dev[3] = nullptr; }  // the SD entries go back with the helper
  SKARV_HMC_INFO& hmc() { return vf_->hmc_info; }
  SKARV_SD_ENTRY& sd(std::uint32_t j) { return vf_->hmc_info.sd_table.sd_entry[j]; }

 private:
  SKARV_DEVICE* pf_;
  std::unique_ptr<SKARV_VF_DEVICE> vf_;
  std::unique_ptr<VfPbleHmc> hmc_;
};

std::size_t VfPbleCount(const std::vector<std::uint8_t>& ran, std::size_t from, std::uint8_t opcode) {
  std::size_t n = 0;
  for (std::size_t i = from; i < ran.size(); ++i) n += ran[i] == opcode ? 1 : 0;
  return n;
}

// 2048 PBLEs at 0: class 1 has chunks 0 and 1 (PBLEs 0 and 512), class 0
// 32 chunks from PBLE 1024. Each page the PF set up backs the next run of
// chunks; the VF hands out free backed chunks from its cursor, wrapping.
TEST(FjelkEngineVfPble, VfPoolTakesPagesAndHandsChunksOutInRotation) {
  ObjectsBench bench;
  const std::size_t dma = bench.rig().machine().DmaBlocks().size();
  {
    VfPbleVfSide vf(bench.dev()->hw, 0, 2048);
    SKARV_DEVICE* dev = vf.dev();
    ASSERT_EQ(vf.cls(0).first_fpm_idx, 1024u);
    std::uint32_t first = 0, index = 0;
    std::uint64_t va = 0;
    (void)bench.rig().Log();
    EXPECT_EQ(skarv_vf_hmc_alloc_pble(dev, 0, &first, &va, &index), SKARV_ERR_INVALID_PAGE_DESC_INDEX);
    EXPECT_NE(bench.rig().Log().find("skarv_vf_hmc_alloc_pble: backing page no valid"), std::string::npos);

    // Two 4 KB pages in PDs 2 and 3 (PBLE 1024 lies at byte 8192): 16
    // class-0 chunks each.
    FJELK_DMA_MEM pages[2] = {vf.Page(4096), vf.Page(4096)};
    for (std::uint32_t p = 0; p < 2; ++p) {
      std::uint32_t pd = 0;
      ASSERT_EQ(skarv_vf_hmc_add_bp(dev, &pages[p], SKARV_SD_TYPE_PAGED, 0, &pd), SKARV_SUCCESS);
      EXPECT_EQ(pd, 2 + p);
      EXPECT_EQ(vf.hmc().sd(0).u.pd_table.pd_entry[2 + p].bp.addr.pa, pages[p].pa);
    }
    EXPECT_EQ(vf.cls(0).last_added_chunk, 31);
    EXPECT_EQ(vf.hmc().sd(0).entry_type, SKARV_SD_TYPE_PAGED);
    EXPECT_EQ(vf.hmc().sd(0).u.pd_table.ref_cnt, 2u);
    for (std::uint32_t k = 0; k < 32; ++k) {
      SCOPED_TRACE(k);
      ASSERT_EQ(skarv_vf_hmc_alloc_pble(dev, 0, &first, &va, &index), SKARV_SUCCESS);
      EXPECT_EQ(index, k);
      EXPECT_EQ(first, 1024 + 32 * k);
      EXPECT_EQ(va, reinterpret_cast<std::uint64_t>(pages[k / 16].va) + 256 * (k % 16));
    }
    // The cursor wraps and finds the one chunk given back; then none is left.
    ASSERT_EQ(skarv_sc_pfvf_hmc_free_pble(dev, 0, 5), SKARV_SUCCESS);
    ASSERT_EQ(skarv_vf_hmc_alloc_pble(dev, 0, &first, &va, &index), SKARV_SUCCESS);
    EXPECT_EQ(index, 5u);
    EXPECT_EQ(first, 1024u + 160);
    EXPECT_EQ(skarv_vf_hmc_alloc_pble(dev, 0, &first, &va, &index), SKARV_ERR_NO_PBLCHUNKS_AVAILABLE);
    EXPECT_EQ(vf.cls(0).next_avail, 6u);

    // Class 1: one chunk per paged page, PD 0 for PBLE 0.
    FJELK_DMA_MEM big = vf.Page(4096);
    std::uint32_t pd = 99;
    ASSERT_EQ(skarv_vf_hmc_add_bp(dev, &big, SKARV_SD_TYPE_PAGED, 1, &pd), SKARV_SUCCESS);
    EXPECT_EQ(pd, 0u);
    ASSERT_EQ(skarv_vf_hmc_alloc_pble(dev, 1, &first, &va, &index), SKARV_SUCCESS);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(va, reinterpret_cast<std::uint64_t>(big.va));
    EXPECT_EQ(skarv_vf_hmc_alloc_pble(dev, 1, &first, &va, &index), SKARV_ERR_INVALID_PAGE_DESC_INDEX)
        << "chunk 1 has no page yet";

    // Pages the pool cannot take are refused before anything is recorded.
    FJELK_DMA_MEM spare = vf.Page(4096);
    struct Refusal {
      const char* name;
      const FJELK_DMA_MEM* page;
      std::uint32_t type, chunk_class;
      bool with_out;
      SKARV_STATUS status;
      const char* line;
    };
    const Refusal refusals[] = {
        {"no out index", &spare, SKARV_SD_TYPE_PAGED, 1, false, SKARV_ERR_BAD_PTR, "skarv_vf_hmc_add_bp: invalid pd_sd_idx"},
        {"no page", nullptr, SKARV_SD_TYPE_PAGED, 1, true, SKARV_ERR_BAD_PTR, "skarv_vf_hmc_add_bp: bad bp ptr"},
        {"direct over a paged SD", &spare, SKARV_SD_TYPE_DIRECT, 1, true, SKARV_ERR_INVALID_PBLE_INDEX,
         "skarv_vf_hmc_add_bp: invalid pble idx sd"},
    };
    for (const Refusal& r : refusals) {
      SCOPED_TRACE(r.name);
      (void)bench.rig().Log();
      std::uint32_t out = 77;
      EXPECT_EQ(skarv_vf_hmc_add_bp(dev, r.page, r.type, r.chunk_class, r.with_out ? &out : nullptr), r.status);
      EXPECT_NE(bench.rig().Log().find(r.line), std::string::npos);
      EXPECT_EQ(out, 77u);
      EXPECT_EQ(vf.cls(1).last_added_chunk, 0);
      EXPECT_EQ(vf.hmc().sd(0).entry_type, SKARV_SD_TYPE_PAGED);
    }
    (void)skarv_free_dma_mem(dev->hw, &spare);

    // Release: every page goes, and no chunk keeps pointing into one.
    skarv_vf_free_pbl_chunk_bp(dev);
    EXPECT_EQ(bench.rig().machine().DmaBlocks().size(), dma);
    EXPECT_EQ(vf.hmc().sd(0).valid, 0);
    ASSERT_EQ(skarv_sc_pfvf_hmc_free_pble(dev, 0, 3), SKARV_SUCCESS);
    EXPECT_EQ(skarv_vf_hmc_alloc_pble(dev, 0, &first, &va, &index), SKARV_ERR_INVALID_PAGE_DESC_INDEX);
    EXPECT_EQ(vf.cls(0).last_added_chunk, -1);
  }
  EXPECT_EQ(bench.rig().machine().DmaBlocks().size(), dma);
}

// A class-1 page on a direct SD backs 512 chunks, so a class with fewer is
// refused; a direct SD takes 8192 class-0 chunks (here the 32 there are).
// A device without its signature is refused with its line.
TEST(FjelkEngineVfPble, VfDirectPagesAndBadDevices) {
  ObjectsBench bench;
  VfPbleVfSide vf(bench.dev()->hw, 0, 2048);
  SKARV_DEVICE* dev = vf.dev();
  FJELK_DMA_MEM page = vf.Page(0x200000);
  std::uint32_t sd = 9;
  EXPECT_EQ(skarv_vf_hmc_add_bp(dev, &page, SKARV_SD_TYPE_DIRECT, 1, &sd), SKARV_ERR_INVALID_PAGE_DESC_INDEX);
  EXPECT_EQ(sd, 9u);
  EXPECT_EQ(vf.hmc().sd(0).valid, 0) << "a refused page is not recorded";
  ASSERT_EQ(skarv_vf_hmc_add_bp(dev, &page, SKARV_SD_TYPE_DIRECT, 0, &sd), SKARV_SUCCESS);
  EXPECT_EQ(sd, 0u);
  EXPECT_EQ(vf.hmc().sd(0).entry_type, SKARV_SD_TYPE_DIRECT);
  EXPECT_EQ(vf.hmc().sd(0).u.bp.addr.pa, page.pa);
  EXPECT_EQ(vf.cls(0).last_added_chunk, 31);
  std::uint32_t first = 0, index = 0;
  std::uint64_t va = 0;
  for (std::uint32_t k = 0; k < 3; ++k) ASSERT_EQ(skarv_vf_hmc_alloc_pble(dev, 0, &first, &va, &index), SKARV_SUCCESS);
  EXPECT_EQ(va, reinterpret_cast<std::uint64_t>(page.va) + 2 * 256);
  EXPECT_EQ(skarv_vf_hmc_add_bp(dev, &page, SKARV_SD_TYPE_DIRECT, 0, &sd), SKARV_ERR_INVALID_PBLE_INDEX)
      << "the SD holds a page already";
  const std::size_t dma = bench.rig().machine().DmaBlocks().size();
  skarv_vf_free_pbl_chunk_bp(dev);
  EXPECT_EQ(bench.rig().machine().DmaBlocks().size(), dma - 1) << "the 2 MB page is freed";

  dev->uk_device.signature = 0;
  (void)bench.rig().Log();
  EXPECT_EQ(skarv_vf_hmc_alloc_pble(dev, 0, &first, &va, &index), SKARV_ERR_BAD_PTR);
  EXPECT_NE(bench.rig().Log().find("skarv_vf_hmc_alloc_pble: bad dev ptr"), std::string::npos);
  dev->uk_device.signature = SKARV_DEVICE_SIGNATURE;
  SKARV_HMC_INFO* own = dev->hmc_info;
  dev->hmc_info = nullptr;
  skarv_vf_free_pbl_chunk_bp(dev);
  EXPECT_NE(bench.rig().Log().find("skarv_vf_free_pbl_chunk_bp: bad hmc_info ptr = NULL"), std::string::npos);
  dev->hmc_info = own;
}

// The VF's pages reach the engine through the PF: the PD the VF's pool
// recorded is entered in the VF function's SD 0 (programmed with the PD
// page, whose slot holds the VF's page), a direct SD with the VF's 2 MB
// page; taking it all back invalidates the PDs at the VF's register,
// clears both SDs in the engine and frees only what the PF allocated.
TEST(FjelkEngineVfPble, PfEntersAVfsPagesInTheEngineAndTakesThemBack) {
  ObjectsBench bench;
  SKARV_DEVICE* pf = bench.dev();
  sim::FjelkEngine& engine = bench.engine();
  const std::size_t dma = bench.rig().machine().DmaBlocks().size();
  VfPbleOnPf record(pf, 0x80000);  // 4 MB of PBLEs: SDs 0 and 1
  VfPbleVfSide vf(pf->hw, 0, 2048);
  FJELK_DMA_MEM page = vf.Page(4096), page2 = vf.Page(4096);
  std::uint32_t pd = 0, pd2 = 0;
  ASSERT_EQ(skarv_vf_hmc_add_bp(vf.dev(), &page, SKARV_SD_TYPE_PAGED, 0, &pd), SKARV_SUCCESS);
  ASSERT_EQ(skarv_vf_hmc_add_bp(vf.dev(), &page2, SKARV_SD_TYPE_PAGED, 0, &pd2), SKARV_SUCCESS);
  const std::size_t ran = bench.opcodes().size();
  const std::uint64_t own_sd0 = bench.rig().model().datapath().Sd(0);
  ASSERT_EQ(skarv_pf_configure_vf_bp_for_pbles(pf, kVfPbleFn, SKARV_SD_TYPE_PAGED, pd, page.pa), SKARV_SUCCESS)
      << bench.rig().Log();
  ASSERT_EQ(skarv_pf_configure_vf_bp_for_pbles(pf, kVfPbleFn, SKARV_SD_TYPE_PAGED, pd2, page2.pa), SKARV_SUCCESS);
  EXPECT_EQ(VfPbleCount(bench.opcodes(), ran, SKARV_CQP_OP_UPDATE_PE_SDS), 1u) << "the SD is programmed once";
  const std::uint64_t pd_page = record.sd(0).u.pd_table.pd_page_addr.pa;
  EXPECT_EQ(engine.vf_sd(kVfPbleFn, 0), pd_page | 0x801u);
  EXPECT_EQ(bench.Read64(pd_page + 8 * pd), page.pa | 1u);
  EXPECT_EQ(bench.Read64(pd_page + 8 * pd2), page2.pa | 1u);
  EXPECT_EQ(record.sd(0).u.pd_table.ref_cnt, 2u);
  EXPECT_EQ(record.hmc().sd_table.use_cnt, 1u);
  EXPECT_EQ(bench.rig().model().datapath().Sd(0), own_sd0)
      << "the PF's own SD 0 is untouched";
  EXPECT_EQ(skarv_pf_configure_vf_bp_for_pbles(pf, kVfPbleFn, SKARV_SD_TYPE_PAGED, pd, page.pa),
            SKARV_ERR_INVALID_PD_INDEX);

  FJELK_DMA_MEM direct = vf.Page(0x200000);
  ASSERT_EQ(skarv_pf_configure_vf_bp_for_pbles(pf, kVfPbleFn, SKARV_SD_TYPE_DIRECT, 1, direct.pa), SKARV_SUCCESS);
  EXPECT_EQ(engine.vf_sd(kVfPbleFn, 1), direct.pa | 0x803u);
  (void)bench.rig().Log();
  EXPECT_EQ(skarv_pf_configure_vf_bp_for_pbles(pf, kVfPbleFn, SKARV_SD_TYPE_DIRECT, 1, direct.pa),
            SKARV_ERR_INVALID_SD_INDEX);
  EXPECT_NE(bench.rig().Log().find("skarv_pf_configure_vf_bp_for_pbles: invalid sd index"), std::string::npos);
  EXPECT_EQ(record.hmc().sd_table.use_cnt, 2u);
  EXPECT_EQ(bench.rig().machine().DmaBlocks().size(), dma + 4) << "the PD page beside the VF's three pages";

  bench.rig().SetRegister(kVfPbleInvalidateReg, 0xFFFFFFFF);
  bench.rig().SetRegister(SKARV_PF_PD_INVALIDATE, 0xFFFFFFFF);
  ASSERT_EQ(skarv_pf_unconfigure_vf_pble_bp(pf, kVfPbleFn), SKARV_SUCCESS) << bench.rig().Log();
  EXPECT_EQ(bench.rig().Register(kVfPbleInvalidateReg), pd2 << 16) << "the last PD, SD 0, VF form";
  EXPECT_EQ(bench.rig().Register(SKARV_PF_PD_INVALIDATE), 0xFFFFFFFFu) << "the PF's own PDs are not touched";
  EXPECT_EQ(engine.vf_sd(kVfPbleFn, 0), 0x800u);
  EXPECT_EQ(engine.vf_sd(kVfPbleFn, 1), 0x802u);
  EXPECT_EQ(record.sd(0).valid, 0);
  EXPECT_EQ(record.sd(1).valid, 0);
  EXPECT_EQ(record.hmc().sd_table.use_cnt, 0u);
  EXPECT_EQ(bench.rig().machine().DmaBlocks().size(), dma + 3) << "only the PF's PD page is freed";
  ASSERT_EQ(skarv_pf_unconfigure_vf_pble_bp(pf, kVfPbleFn), SKARV_SUCCESS) << "nothing left to take back";
  skarv_vf_free_pbl_chunk_bp(vf.dev());
  (void)skarv_free_dma_mem(pf->hw, &direct);
  EXPECT_EQ(bench.rig().machine().DmaBlocks().size(), dma);
}

// Function ids outside the device's own and 16-46, and functions without a
// VF record, are refused with their lines; nothing reaches the engine.
TEST(FjelkEngineVfPble, PfOperationsRefuseBadFunctions) {
  ObjectsBench bench;
  SKARV_DEVICE* pf = bench.dev();
  ASSERT_EQ(pf->hmc_fn_id, 0u);
  VfPbleOnPf record(pf, 2048);
  struct Case {
    std::uint8_t fn;
    SKARV_STATUS configure, unconfigure;
    const char* configure_line;
    const char* unconfigure_line;
  };
  const Case cases[] = {
      {1, SKARV_ERR_INVALID_HMCFN_ID, SKARV_ERR_INVALID_HMCFN_ID, "configure_vf_bp_for_pbles: invalid hmc_fn_id 0x1",
       "unconfigure_vf_pble_bp: invalid hmc_fn_id 0x1"},
      {15, SKARV_ERR_INVALID_HMCFN_ID, SKARV_ERR_INVALID_HMCFN_ID, "invalid hmc_fn_id 0xf", "invalid hmc_fn_id 0xf"},
      {47, SKARV_ERR_INVALID_HMCFN_ID, SKARV_ERR_INVALID_HMCFN_ID, "invalid hmc_fn_id 0x2f", "invalid hmc_fn_id 0x2f"},
      {48, SKARV_ERR_INVALID_HMCFN_ID, SKARV_ERR_INVALID_HMCFN_ID, "invalid hmc_fn_id 0x30", "invalid hmc_fn_id 0x30"},
      {21, SKARV_ERR_INVALID_HMCFN_ID, SKARV_ERR_BAD_PTR, "configure_vf_bp_for_pbles: invalid hmc_info",
       "unconfigure_vf_pble_bp: bad hmc_info ptr = NULL"},
  };
  const std::size_t ran = bench.opcodes().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fn));
    (void)bench.rig().Log();
    EXPECT_EQ(skarv_pf_configure_vf_bp_for_pbles(pf, c.fn, SKARV_SD_TYPE_DIRECT, 0, 0x200000), c.configure);
    EXPECT_NE(bench.rig().Log().find(c.configure_line), std::string::npos);
    EXPECT_EQ(skarv_pf_unconfigure_vf_pble_bp(pf, c.fn), c.unconfigure);
    EXPECT_NE(bench.rig().Log().find(c.unconfigure_line), std::string::npos);
  }
  EXPECT_EQ(bench.opcodes().size(), ran);
  // An SD outside the VF's table, by PD or SD index.
  EXPECT_EQ(skarv_pf_configure_vf_bp_for_pbles(pf, kVfPbleFn, SKARV_SD_TYPE_PAGED, 4 * 512, 0x1000),
            SKARV_ERR_INVALID_SD_INDEX);
  EXPECT_EQ(skarv_pf_configure_vf_bp_for_pbles(pf, kVfPbleFn, SKARV_SD_TYPE_DIRECT, 4, 0x200000),
            SKARV_ERR_INVALID_SD_INDEX);
  EXPECT_EQ(bench.opcodes().size(), ran);
  // A function without PBLEs has no PBLE SD to take back: an SD entered for
  // it stays.
  ASSERT_EQ(skarv_pf_configure_vf_bp_for_pbles(pf, kVfPbleFn, SKARV_SD_TYPE_DIRECT, 1, 0x40000000), SKARV_SUCCESS);
  record.hmc().hmc_obj[SKARV_HMC_OBJ_PBLE].cnt = 0;
  ASSERT_EQ(skarv_pf_unconfigure_vf_pble_bp(pf, kVfPbleFn), SKARV_SUCCESS);
  EXPECT_EQ(record.sd(1).valid, 1);
  EXPECT_EQ(bench.engine().vf_sd(kVfPbleFn, 1), 0x40000803u);
  record.hmc().hmc_obj[SKARV_HMC_OBJ_PBLE].cnt = 0x80000;  // SDs 0 and 1
  ASSERT_EQ(skarv_pf_unconfigure_vf_pble_bp(pf, kVfPbleFn), SKARV_SUCCESS);
  EXPECT_EQ(bench.engine().vf_sd(kVfPbleFn, 1), 0x802u) << "back in the range, taken back";
}

// The engine refusing the SD update: the PF gives back the PD page it
// took and leaves the SD free.
TEST(FjelkEngineVfPble, AFailedSdProgrammingLeavesNothingTaken) {
  std::uint32_t bring_up = 0;
  {
    ObjectsBench probe;
    bring_up = probe.engine().wqes_run();
  }
  ObjectsBench bench({{"error_wqe", bring_up + 1}});
  SKARV_DEVICE* pf = bench.dev();
  ASSERT_EQ(bench.engine().wqes_run(), bring_up);
  VfPbleOnPf record(pf, 2048);
  const std::size_t dma = bench.rig().machine().DmaBlocks().size();
  (void)bench.rig().Log();
  EXPECT_EQ(skarv_pf_configure_vf_bp_for_pbles(pf, kVfPbleFn, SKARV_SD_TYPE_PAGED, 2, 0x1000),
            SKARV_ERR_CQP_COMPL_ERROR);
  EXPECT_NE(bench.rig().Log().find("skarv_pf_configure_vf_bp_for_pbles: CQP FAILURE"), std::string::npos);
  EXPECT_EQ(record.sd(0).valid, 0);
  EXPECT_EQ(record.hmc().sd_table.use_cnt, 0u);
  EXPECT_EQ(bench.rig().machine().DmaBlocks().size(), dma);
  EXPECT_EQ(bench.engine().vf_sd(kVfPbleFn, 0), 0u);
}

// Code 28 and the device's VF operation build MANAGE VF_PBLE_BP: the
// engine enters the PD descriptors the WQE points at and drops them again;
// fields it cannot take fail the command.
TEST(FjelkEngineVfPble, ManageVfPbleBpEntersAndDropsPdDescriptors) {
  ObjectsBench bench;
  SKARV_DEVICE* dev = bench.dev();
  sim::FjelkEngine& engine = bench.engine();
  ASSERT_NE(dev->vf_ops, nullptr);
  const auto& vf_ops = *static_cast<const SKARV_VF_OPS*>(dev->vf_ops);
  const FJELK_DMA_MEM list = bench.Dma(64);
  const std::uint64_t descriptors[3] = {0x12345000u | 1u, 0x6789A000u | 1u, 0x5000u};
  std::memcpy(list.va, descriptors, sizeof descriptors);

  SKARV_CQP_REQUEST r{};
  r.cmd = SKARV_CQP_CMD_MANAGE_VF_PBLE_BP;
  r.object = dev->cqp;
  r.post = 1;
  r.operands.manage_vf_pble_bp.info = {0x123, 5, 2, 0, list.pa + 3};
  r.operands.manage_vf_pble_bp.scratch = 0x2828;
  const std::uint64_t counted = dev->cqp_cmd_stats[SKARV_CQP_CMD_MANAGE_VF_PBLE_BP];
  std::uint32_t slot = bench.NextSlot();
  ASSERT_EQ(skarv_run_cqp_request(dev, &r), SKARV_SUCCESS);
  EXPECT_EQ(bench.WqeQuad(slot, 16), 2ull | 5ull << 16 | 0x123ull << 32);
  EXPECT_EQ(bench.WqeQuad(slot, 24) & ~(1ull << 63), 0x10ull << 32);
  EXPECT_EQ(bench.WqeQuad(slot, 32), list.pa) << "low three bits cleared";
  SKARV_CCQ_CQE_INFO done{};
  ASSERT_EQ(bench.Wait(SKARV_CQP_OP_MANAGE_VF_PBLE_BP, &done), SKARV_SUCCESS) << bench.rig().Log();
  EXPECT_EQ(done.scratch, 0x2828u);
  EXPECT_EQ(dev->cqp_cmd_stats[SKARV_CQP_CMD_MANAGE_VF_PBLE_BP], counted + 1);
  const std::map<std::uint64_t, std::uint64_t> entered = {{0x123ull << 9 | 5, descriptors[0]},
                                                          {0x123ull << 9 | 6, descriptors[1]}};
  EXPECT_EQ(engine.vf_pble_pds(), entered);

  // Dropping the first: the invalidate bit in the header.
  SKARV_MANAGE_VF_PBLE_BP_INFO drop = {0x123, 5, 1, 1, 0};
  slot = bench.NextSlot();
  ASSERT_EQ(vf_ops.manage_vf_pble_bp(dev->cqp, &drop, 7, 1), SKARV_SUCCESS);
  EXPECT_EQ(bench.WqeQuad(slot, 24) & ~(1ull << 63), 0x10ull << 32 | 1ull << 62);
  ASSERT_EQ(bench.Wait(SKARV_CQP_OP_MANAGE_VF_PBLE_BP), SKARV_SUCCESS);
  const std::map<std::uint64_t, std::uint64_t> left = {{0x123ull << 9 | 6, descriptors[1]}};
  EXPECT_EQ(engine.vf_pble_pds(), left);

  // Fields the engine refuses: no PD, a run past slot 511, no list, a
  // descriptor without its valid bit.
  const SKARV_MANAGE_VF_PBLE_BP_INFO refused[] = {
      {1, 0, 0, 0, list.pa}, {1, 511, 2, 0, list.pa}, {1, 0, 1, 0, 0}, {1, 0, 3, 0, list.pa}};
  for (const SKARV_MANAGE_VF_PBLE_BP_INFO& info : refused) {
    SCOPED_TRACE(info.first_pd_index * 1000 + info.pd_count);
    ASSERT_EQ(vf_ops.manage_vf_pble_bp(dev->cqp, &info, 0, 1), SKARV_SUCCESS);
    EXPECT_EQ(bench.Wait(SKARV_CQP_OP_MANAGE_VF_PBLE_BP), SKARV_ERR_CQP_COMPL_ERROR);
    EXPECT_EQ(engine.vf_pble_pds(), left);
  }

  // Without the post flag the WQE waits in the ring; a full ring refuses.
  SKARV_CQP* cqp = dev->cqp;
  const SKARV_RING ring = cqp->sq_ring;
  const std::uint8_t polarity = cqp->polarity;
  const std::size_t ran = bench.opcodes().size();
  std::vector<std::uint32_t> built;
  while (!skarv_cqp_ring_is_full(cqp)) {
    built.push_back(bench.NextSlot());
    ASSERT_EQ(vf_ops.manage_vf_pble_bp(cqp, &drop, 0, 0), SKARV_SUCCESS);
  }
  EXPECT_EQ(bench.opcodes().size(), ran) << "nothing rung";
  slot = bench.NextSlot();
  EXPECT_EQ(vf_ops.manage_vf_pble_bp(cqp, &drop, 0, 1), SKARV_ERR_RING_FULL);
  r.operands.manage_vf_pble_bp.info = drop;
  EXPECT_EQ(skarv_run_cqp_request(dev, &r), SKARV_ERR_RING_FULL);
  EXPECT_EQ(bench.NextSlot(), slot);
  // Taken back: each slot looks like the previous lap's again.
  for (const std::uint32_t i : built) {
    std::uint8_t* wqe = cqp->sq_base + std::size_t{i} * 64;
    std::uint64_t header = 0;
    skarv_read_quad(wqe, 24, &header);
    skarv_write_quad(wqe, 24, header ^ 1ull << 63);
  }
  cqp->sq_ring = ring;
  cqp->polarity = polarity;
}

}  // namespace

namespace {

// PBLE objects the PF backs for a VF (as its add work does) get paged SDs
// programmed under the VF's function; releasing that function's PBLEs
// finds the VF's HMC by its function id, clears them in the engine and
// frees their pages.
TEST(FjelkEngineVfPble, PfReleasesTheVfFunctionsPbleSds) {
  ObjectsBench bench;
  SKARV_DEVICE* pf = bench.dev();
  const std::size_t dma = bench.rig().machine().DmaBlocks().size();
  VfPbleOnPf record(pf, 0x80000);
  SKARV_HMC_CREATE_OBJ_INFO info{};
  info.hmc_info = &record.hmc();
  info.rsrc_type = SKARV_HMC_OBJ_PBLE;
  info.count = 0x80000;
  info.entry_type = SKARV_SD_TYPE_PAGED;
  ASSERT_EQ(skarv_sc_create_hmc_obj(pf, &info), SKARV_SUCCESS) << bench.rig().Log();
  for (std::uint32_t j = 0; j < 2; ++j)
    EXPECT_EQ(bench.engine().vf_sd(kVfPbleFn, j), record.sd(j).u.pd_table.pd_page_addr.pa | 0x801u) << j;
  EXPECT_EQ(bench.engine().vf_sd(kVfPbleFn, 2), 0u);
  ASSERT_EQ(skarv_sc_pf_hmc_del_pble_objects(pf, kVfPbleFn), SKARV_SUCCESS) << bench.rig().Log();
  for (std::uint32_t j = 0; j < 2; ++j) {
    EXPECT_EQ(bench.engine().vf_sd(kVfPbleFn, j), 0x800u) << j;
    EXPECT_EQ(record.sd(j).valid, 0) << j;
  }
  EXPECT_EQ(record.hmc().sd_table.use_cnt, 0u);
  EXPECT_EQ(bench.rig().machine().DmaBlocks().size(), dma);
  EXPECT_EQ(skarv_sc_pf_hmc_del_pble_objects(pf, kVfPbleFn + 1), SKARV_ERR_BAD_PTR) << "no VF with that function";
}

}  // namespace

namespace {

// The channel of the next test: the VF's requests are kept and answered
// at once with the status the PF side gives (its status response).
struct VfPbleWire {
  SKARV_DEVICE* vf = nullptr;
  SKARV_STATUS answer = SKARV_SUCCESS;
  std::vector<std::vector<std::uint8_t>> requests;
};
VfPbleWire* g_vf_pble_wire = nullptr;

SKARV_STATUS VfPbleToVf(SKARV_DEVICE*, std::uint32_t, const std::uint8_t* msg, std::uint16_t len) {
  return skarv_vchnl_recv_vf(g_vf_pble_wire->vf, 0, msg, len);
}

SKARV_STATUS VfPbleToPf(SKARV_DEVICE*, std::uint32_t, const std::uint8_t* msg, std::uint16_t len) {
  g_vf_pble_wire->requests.emplace_back(msg, msg + len);
  SKARV_DEVICE pf{};
  pf.vchnl_send = reinterpret_cast<void*>(VfPbleToVf);
  vchnl_pf_send_error_resp(&pf, 0, msg, static_cast<std::int16_t>(g_vf_pble_wire->answer));
  return SKARV_SUCCESS;
}

std::uint32_t VfPbleLe32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 | b.at(at + 3) << 24);
}

// A VF's own pool backs a run of chunks the way the PF's does (a paged SD,
// a PD page of its own), but first asks its PF for the run's PBLEs: the
// request names the run's first PBLE and its count, and the PF's refusal
// fails the allocation and leaves the run to try again.
TEST(FjelkEngineVfPble, AVfPoolAsksItsPfForEachRunOfPbles) {
  ObjectsBench bench;
  const std::size_t dma = bench.rig().machine().DmaBlocks().size();
  VfPbleVfSide vf(bench.dev()->hw, 0, 2048);
  SKARV_DEVICE* dev = vf.dev();
  std::uint32_t index = 0;
  (void)bench.rig().Log();
  EXPECT_EQ(skarv_sc_pf_hmc_alloc_pble(dev, 0, &index), SKARV_ERR_NO_CHANNEL) << "no channel to the PF";
  EXPECT_NE(bench.rig().Log().find("Add PBLEs (512 starting at 0x00000400) failed (-48)"), std::string::npos);
  EXPECT_EQ(vf.cls(0).last_added_chunk, -1);
  EXPECT_EQ(vf.hmc().sd(0).entry_type, SKARV_SD_TYPE_PAGED) << "the SD and PD stay for the retry";
  EXPECT_EQ(bench.rig().Register(kVfPbleInvalidateReg), 0u | 2u << 16) << "PD 2 of SD 0, the VF's register";

  VfPbleWire wire;
  wire.vf = dev;
  g_vf_pble_wire = &wire;
  dev->vchnl_send = reinterpret_cast<void*>(VfPbleToPf);
  wire.answer = SKARV_ERR_INVALID_HMC_OBJ_COUNT;
  EXPECT_EQ(skarv_sc_pf_hmc_alloc_pble(dev, 0, &index), SKARV_ERR_INVALID_HMC_OBJ_COUNT);
  EXPECT_EQ(vf.cls(0).last_added_chunk, -1);
  wire.answer = SKARV_SUCCESS;
  for (std::uint32_t k = 0; k < 17; ++k) {
    ASSERT_EQ(skarv_sc_pf_hmc_alloc_pble(dev, 0, &index), SKARV_SUCCESS) << k;
    EXPECT_EQ(index, k);
  }
  // Two refused and two granted runs: PBLEs 1024 and 1536, 512 each.
  ASSERT_EQ(wire.requests.size(), 3u);
  for (std::size_t r = 0; r < 3; ++r) {
    const std::vector<std::uint8_t>& m = wire.requests[r];
    ASSERT_EQ(m.size(), 28u);
    EXPECT_EQ(m[0] | m[1] << 8, SKARV_VCHNL_OP_ADD_HMC_OBJ_RANGE);
    EXPECT_EQ(VfPbleLe32(m, 16), SKARV_HMC_OBJ_PBLE);
    EXPECT_EQ(VfPbleLe32(m, 20), r < 2 ? 1024u : 1536u) << r;
    EXPECT_EQ(VfPbleLe32(m, 24), 512u);
  }
  EXPECT_EQ(vf.cls(0).last_added_chunk, 31);
  const SKARV_HMC_PD_TABLE& table = vf.hmc().sd(0).u.pd_table;
  EXPECT_EQ(table.ref_cnt, 2u) << "PDs 2 and 3";
  EXPECT_EQ(bench.Read64(table.pd_page_addr.pa + 8 * 3), table.pd_entry[3].bp.addr.pa | 1u);
  dev->vchnl_send = nullptr;
  g_vf_pble_wire = nullptr;
  skarv_vf_free_pbl_chunk_bp(dev);
  EXPECT_EQ(bench.rig().machine().DmaBlocks().size(), dma) << "PD pages and the SD's page of PDs";
}

}  // namespace
