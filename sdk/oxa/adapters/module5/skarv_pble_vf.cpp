// A VF's PBLE pages. On the VF: its pool takes the pages its PF set up
// (a run of chunks per page), hands chunks out in rotation and frees the
// pages at the end. On the PF: a VF's PBLE page is entered in that VF's SD
// or PD and programmed, and all of it is invalidated and given back. The
// MANAGE VF_PBLE_BP command tells the engine about a VF's PD descriptors.
#include "sdk/oxa/adapters/module5/fjelk_osdep.h"
#include "sdk/oxa/adapters/module5/skarv.h"
#include "sdk/oxa/adapters/module5/skarv_hmc.h"
#include "sdk/oxa/adapters/module5/skarv_vchnl.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

// Keeps the records of a VF's PBLE memory on both sides. The VF files a page under the SD or PD
// that its next chunks fall in, cuts it into chunks for its allocator and returns the SD or PD
// index; the PF side takes such an index with the page's physical address, enters it in its own
// records for that VF and programs the engine. Teardown is split the same way: the VF frees the
// pages and resets its pool, while the PF clears the SDs and frees its PD pages and records, but
// not the VF's pages.
constexpr std::uint32_t kVfPbleErrorMask = 0x40;
// 0x6000 is 24576 bytes, or 48 for each of 512 records. The memory is indexed as SKARV_PD_ENTRY,
// so that type must not outgrow 48 bytes.
constexpr std::uint32_t kVfPblePdRecordsBytes = 0x6000;  // 512 PD entry records
// Also the size of a PD page, which 512 descriptors of 8 bytes fill exactly.
constexpr std::uint64_t kVfPblePageBytes = 0x1000;

// Tests chunk_info as well, so a caller that gets a class back can index its chunks without a
// check of its own.
SKARV_PBLE_TYPE_INFO* VfPbleClass(SKARV_DEVICE* dev, std::uint32_t chunk_class) {
  auto* pool = static_cast<SKARV_PBLE_POOL*>(dev->pble_pool);
  if (pool == nullptr || chunk_class > 1 || pool->type_info[chunk_class].chunk_info == nullptr) return nullptr;
  return &pool->type_info[chunk_class];
}

// One past the last usable SD number. SD numbers are absolute: with first_sd_index 10 and sd_cnt
// 4, the entries 10 to 13 are in range.
std::uint32_t VfPbleSdLimit(const SKARV_HMC_INFO* hmc) { return hmc->sd_table.sd_cnt + hmc->first_sd_index; }

// SDs [first, end) of a function's PBLE object range, cut to its SD table.
void VfPbleSdRange(const SKARV_HMC_INFO* hmc, std::uint64_t* first, std::uint64_t* end) {
  const SKARV_HMC_OBJ_INFO& obj = hmc->hmc_obj[SKARV_HMC_OBJ_PBLE];
  *first = obj.base / SKARV_HMC_SD_SIZE;
  *end = *first;
  // Leaves end equal to first, so the callers' loops do not run. Without this the - 1 below would
  // step back before the base.
  if (obj.cnt == 0 || obj.size == 0) return;
  *end = (obj.base + std::uint64_t{obj.cnt} * obj.size - 1) / SKARV_HMC_SD_SIZE + 1;
  // The - 1 above makes a range that ends exactly on an SD boundary stop there: 2 MB starting at
  // 0x200000 gives SDs [1, 2), not [1, 3).
  if (*end > VfPbleSdLimit(hmc)) *end = VfPbleSdLimit(hmc);
}

// PF operations for a VF take the device's own function or a VF's (16 and
// above), all below 47.
bool VfPbleFunctionOk(const SKARV_DEVICE* dev, std::uint8_t hmc_fn_id) {
  // On function 2 this admits 2 and 16 to 46, but not 3, which would be another PF's.
  return hmc_fn_id < SKARV_LAST_VF_HMC_FN_ID && (hmc_fn_id == dev->hmc_fn_id || hmc_fn_id >= SKARV_FIRST_VF_HMC_FN_ID);
}

SKARV_HMC_INFO* VfPbleHmc(SKARV_DEVICE* dev, std::uint8_t hmc_fn_id) {
  return hmc_fn_id == dev->hmc_fn_id ? dev->hmc_info : skarv_find_vf_hmc_info(dev, hmc_fn_id);
}

// The PD invalidate register of the function the PD belongs to: the PF's
// own names the slot with bit 15 set, a VF function's has a register of
// its own.
void VfPbleInvalidate(SKARV_DEVICE* dev, const SKARV_HMC_INFO* hmc, std::uint32_t sd, std::uint32_t slot) {
  // The VF registers lie 4 bytes apart and are indexed by the HMC function number itself, so
  // function 18 is at offset 72 from the first. The value for a VF goes without bit 15.
  if (hmc->hmc_fn_id < SKARV_FIRST_VF_HMC_FN_ID) {
    (void)OxaWriteMacRegister32(dev->hw->back_adapter, SKARV_PF_PD_INVALIDATE, sd | 0x8000u | slot << 16);
  } else {
    (void)OxaWriteMacRegister32(dev->hw->back_adapter, SKARV_VF_PD_INVALIDATE + 4u * hmc->hmc_fn_id,
                                sd | slot << 16);
  }
}

// Run of chunks a new page backs: `limit` while the class has room for it,
// else the chunks left.
std::uint32_t VfPbleRun(const SKARV_PBLE_TYPE_INFO* t, std::uint32_t limit, const char* name) {
  std::uint32_t run = 0;
  // With last_added_chunk -1 the unsigned sum wraps to limit - 1, the last index of the run. For
  // limit 512 and a class of 300 chunks, 511 is too high and the run becomes 300 - (-1) - 1 = 300.
  if (static_cast<std::uint32_t>(t->last_added_chunk) + limit < t->max_chunk_cnt) {
    run = limit;
    (void)OxaDebugPrintSimple("[%s,%04d] cnt_to_allocate[x%04x]\n", name, 333, run);
  } else {
    run = t->max_chunk_cnt - static_cast<std::uint32_t>(t->last_added_chunk) - 1;
    (void)OxaDebugPrintSimple("[%s,%04d] cnt_to_allocate[x%04x]\n", name, 338, run);
  }
  return run;
}

}  // namespace

const SKARV_VF_OPS skarv_vf_ops_table = {skarv_manage_vf_pble_bp_wqe};

SKARV_STATUS skarv_manage_vf_pble_bp_wqe(SKARV_CQP* cqp, const SKARV_MANAGE_VF_PBLE_BP_INFO* info,
                                         std::uint64_t scratch, std::uint8_t post) {
  // Taking the slot comes first: with no slot free in the ring, nothing has been written and the
  // caller gets SKARV_ERR_RING_FULL.
  std::uint64_t* wqe = skarv_sc_cqp_get_next_send_wqe(cqp, scratch);
  if (wqe == nullptr) return SKARV_ERR_RING_FULL;
  // The masks keep each field inside its own bits, so an oversized value is cut and does not spill
  // into its neighbour. One PD at slot 3 of SD 2 packs to 0x0000000200030001.
  skarv_write_quad(wqe, 16,
                   std::uint64_t{info->pd_count & 0x3FFu} | std::uint64_t{info->first_pd_index & 0x1FFu} << 16 |
                       std::uint64_t{info->sd_idx & 0xFFFu} << 32);
  // The three low bits are dropped. A descriptor address, a PD page's address plus 8 times the
  // slot, has them clear already.
  skarv_write_quad(wqe, 32, info->pd_pl_pba & ~std::uint64_t{7});
  // The header (with the valid bit) last, so the engine never finds a
  // valid WQE with stale fields.
  skarv_write_wqe_header(wqe, std::uint64_t{SKARV_CQP_OP_MANAGE_VF_PBLE_BP} << 32 |
                                  std::uint64_t{info->inv_pd_ent & 1u} << 62 |
                                  std::uint64_t{cqp->polarity & 1u} << 63);
  skarv_dump_buffer(cqp->dev, 0x1000, "MANAGE VF_PBLE_BP WQE", wqe, 64);
  // With post 0 the command is written but not posted, which leaves it to the caller to post the
  // queue later.
  return post != 0 ? skarv_sc_cqp_post_sq(cqp) : SKARV_SUCCESS;
}

// ---- VF side ----

SKARV_STATUS skarv_vf_hmc_alloc_pble(SKARV_DEVICE* dev, std::uint32_t chunk_class, std::uint32_t* first_pble_idx,
                                     std::uint64_t* va, std::uint32_t* index) {
  // Takes chunks in rotation from next_avail, unlike the PF's allocator, which starts at chunk 0
  // each time. The three outputs are optional and are written on success alone.
  if (dev == nullptr || dev->uk_device.signature != SKARV_DEVICE_SIGNATURE) {
    (void)OxaDebugPrint(kVfPbleErrorMask, "%s: skarv_vf_hmc_alloc_pble: bad dev ptr\n", "skarv_vf_hmc_alloc_pble");
    return SKARV_ERR_BAD_PTR;
  }
  SKARV_PBLE_TYPE_INFO* t = VfPbleClass(dev, chunk_class);
  if (t == nullptr) return SKARV_ERR_BAD_PTR;
  // Must come before the loop, which reads a chunk and takes a remainder by max_chunk_cnt.
  if (t->max_chunk_cnt == 0) return SKARV_ERR_NO_PBLCHUNKS_AVAILABLE;
  if (t->next_avail >= t->max_chunk_cnt) t->next_avail = 0;
  const std::uint32_t start = t->next_avail;
  // Goes round the class once, starting at the cursor. With 4 chunks, the cursor at 3 and chunks 3
  // and 0 taken, it tries 3, 0 and 1 and stops at 1; coming back to start means that the class is
  // full.
  while (t->chunk_info[t->next_avail].in_use != 0) {
    t->next_avail = (t->next_avail + 1) % t->max_chunk_cnt;
    if (t->next_avail == start) return SKARV_ERR_NO_PBLCHUNKS_AVAILABLE;
  }
  const std::uint32_t k = t->next_avail;
  SKARV_PBLE_CHUNK_INFO& chunk = t->chunk_info[k];
  // No page is added from here; skarv_vf_hmc_add_bp has to supply it. The cursor stays on this
  // chunk, so a call made after the page has arrived can take it.
  if (chunk.bp_valid == 0) {
    (void)OxaDebugPrint(kVfPbleErrorMask, "%s: skarv_vf_hmc_alloc_pble: backing page no valid\n",
                        "skarv_vf_hmc_alloc_pble");
    return SKARV_ERR_INVALID_PAGE_DESC_INDEX;
  }
  chunk.in_use = 1;
  if (first_pble_idx != nullptr) *first_pble_idx = chunk.first_pble_idx;
  if (va != nullptr) *va = chunk.va;
  if (index != nullptr) *index = k;
  // Moves past the chunk just taken, so one that is freed at once is not handed out again until
  // the cursor comes round.
  t->next_avail = (k + 1) % t->max_chunk_cnt;
  return SKARV_SUCCESS;
}

SKARV_STATUS skarv_vf_hmc_add_bp(SKARV_DEVICE* dev, const FJELK_DMA_MEM* page, std::uint32_t sd_type,
                                 std::uint32_t chunk_class, std::uint32_t* sd_pd_index) {
  // Takes over a page that the caller has allocated and gives it to the next chunks of the class.
  // On success the page belongs to the SD or PD record and is freed by skarv_vf_free_pbl_chunk_bp;
  // on an error it stays with the caller.
  if (sd_pd_index == nullptr) {
    (void)OxaDebugPrint(kVfPbleErrorMask, "%s: skarv_vf_hmc_add_bp: invalid pd_sd_idx 0x%p\n", "skarv_vf_hmc_add_bp",
                        static_cast<void*>(sd_pd_index));
    return SKARV_ERR_BAD_PTR;
  }
  if (page == nullptr) {
    (void)OxaDebugPrint(kVfPbleErrorMask, "%s: skarv_vf_hmc_add_bp: bad bp ptr\n", "skarv_vf_hmc_add_bp");
    return SKARV_ERR_BAD_PTR;
  }
  SKARV_HMC_INFO* hmc = dev->hmc_info;
  SKARV_PBLE_TYPE_INFO* t = VfPbleClass(dev, chunk_class);
  if (hmc == nullptr || hmc->sd_table.sd_entry == nullptr || t == nullptr) return SKARV_ERR_BAD_PTR;
  if (sd_type != SKARV_SD_TYPE_PAGED && sd_type != SKARV_SD_TYPE_DIRECT) return SKARV_ERR_INVALID_SD_TYPE;
  const SKARV_HMC_OBJ_INFO& obj = hmc->hmc_obj[SKARV_HMC_OBJ_PBLE];
  // The class decides where the page goes: right after the last backed chunk. With nothing backed
  // yet, -1 + 1 gives the class's first PBLE.
  const std::uint64_t next = static_cast<std::uint64_t>(t->last_added_chunk + 1) * t->chunk_size + t->first_fpm_idx;
  const std::uint64_t address = obj.base + next * obj.size;
  const std::uint64_t sd_index = address / SKARV_HMC_SD_SIZE;
  const std::uint64_t pd_index = address / kVfPblePageBytes;
  if (sd_index >= VfPbleSdLimit(hmc)) return SKARV_ERR_INVALID_SD_INDEX;
  SKARV_SD_ENTRY& sd = hmc->sd_table.sd_entry[sd_index];
  const bool direct = sd_type == SKARV_SD_TYPE_DIRECT;
  // An SD that already holds pages of the other kind cannot take this one:
  // its records would be read as the wrong half of the union.
  if (direct ? sd.valid != 0 : sd.valid != 0 && sd.entry_type != SKARV_SD_TYPE_PAGED) {
    (void)OxaDebugPrint(kVfPbleErrorMask, "%s: skarv_vf_hmc_add_bp: invalid pble idx sd\n", "skarv_vf_hmc_add_bp");
    return SKARV_ERR_INVALID_PBLE_INDEX;
  }
  const std::uint32_t slot = static_cast<std::uint32_t>(pd_index % SKARV_PD_PER_SD);
  // A second page for the same slot would overwrite the record of the first, which could then no
  // longer be freed.
  if (!direct && sd.valid != 0 && sd.u.pd_table.pd_entry != nullptr && sd.u.pd_table.pd_entry[slot].valid != 0) {
    (void)OxaDebugPrint(kVfPbleErrorMask, "%s: skarv_vf_hmc_add_bp: invalid pble idx pd\n", "skarv_vf_hmc_add_bp");
    return SKARV_ERR_INVALID_PBLE_INDEX;
  }
  // Chunks in a whole page: 2 MB holds 8192 small or 512 big ones, 4 KB holds 16 or 1. No offset
  // is taken off, so the next chunk is expected to lie at the start of the page.
  const std::uint32_t limit = direct ? (chunk_class == 0 ? 8192u : 512u) : (chunk_class == 0 ? 16u : 1u);
  const std::uint32_t run = VfPbleRun(t, limit, "skarv_vf_hmc_add_bp");
  // Refused before anything is recorded, so the page stays the caller's.
  if (chunk_class == 1 && run < limit) return SKARV_ERR_INVALID_PAGE_DESC_INDEX;
  if (direct) {
    (void)OxaDebugPrintSimple("[%s,%04d] bp[%p] \n", "skarv_vf_hmc_add_bp", 867, static_cast<const void*>(page));
    // Clears the whole record first, as the union may still hold what a paged SD left there.
    sd.u.bp = SKARV_HMC_BP{};
    sd.u.bp.addr = *page;
    sd.u.bp.sd_pd_index = static_cast<std::uint32_t>(sd_index);
    *sd_pd_index = static_cast<std::uint32_t>(sd_index);
  } else {
    // The first page of an SD brings the record array with it, and later pages share it. If the
    // array cannot be had, the return comes before the page is recorded.
    if (sd.valid == 0 || sd.u.pd_table.pd_entry == nullptr) {
      // An SD that is already valid keeps its table here, including any PD page it owns; just the
      // missing records are added.
      if (sd.valid == 0) sd.u.pd_table = SKARV_HMC_PD_TABLE{};
      const SKARV_STATUS records = skarv_alloc_virt(dev->hw, &sd.u.pd_table.pd_entry_virt_mem, kVfPblePdRecordsBytes);
      if (records != SKARV_SUCCESS) return records;
      sd.u.pd_table.pd_entry = static_cast<SKARV_PD_ENTRY*>(sd.u.pd_table.pd_entry_virt_mem.va);
    }
    SKARV_PD_ENTRY& pd = sd.u.pd_table.pd_entry[slot];
    pd.bp.addr = *page;
    pd.bp.entry_type = SKARV_SD_TYPE_PAGED;
    // The absolute page number, which is also what the caller gets back. The PF splits it again
    // into SD and slot.
    pd.bp.sd_pd_index = static_cast<std::uint32_t>(pd_index);
    pd.sd_index = static_cast<std::uint32_t>(sd_index);
    pd.valid = 1;
    ++sd.u.pd_table.ref_cnt;
    *sd_pd_index = static_cast<std::uint32_t>(pd_index);
  }
  // Marked valid after the records are in place, so none of the error returns above leaves a
  // half-filled SD marked valid.
  sd.entry_type = sd_type;
  sd.valid = 1;
  const auto base = reinterpret_cast<std::uint64_t>(page->va);
  for (std::uint32_t i = 1; i <= run; ++i) {
    // last_added_chunk moves after the loop, so i counts from the chunk before the run. Small
    // chunk number 3 of the page, i = 4, lies 3 * 256 = 768 bytes into it.
    SKARV_PBLE_CHUNK_INFO& chunk = t->chunk_info[t->last_added_chunk + i];
    chunk.va = base + std::uint64_t{i - 1} * t->chunk_size * 8;
    chunk.first_pble_idx = static_cast<std::uint32_t>(t->last_added_chunk + i) * t->chunk_size + t->first_fpm_idx;
    chunk.bp_valid = 1;
    chunk.in_use = 0;
  }
  t->last_added_chunk += static_cast<std::int32_t>(run);
  return SKARV_SUCCESS;
}

// Gives back the memory of the whole PBLE range and empties the pool. It sends nothing to the
// engine, and it clears in_use marks as well, so users of the chunks must be done with them by
// then.
void skarv_vf_free_pbl_chunk_bp(SKARV_DEVICE* dev) {
  SKARV_HMC_INFO* hmc = dev->hmc_info;
  if (hmc == nullptr) {
    (void)OxaDebugPrint(kVfPbleErrorMask, "%s: skarv_vf_free_pbl_chunk_bp: bad hmc_info ptr = NULL\n",
                        "skarv_vf_free_pbl_chunk_bp");
    return;
  }
  if (hmc->sd_table.sd_entry == nullptr) {
    (void)OxaDebugPrint(kVfPbleErrorMask, "%s: skarv_vf_free_pbl_chunk_bp: bad sd_entry ptr = NULL\n",
                        "skarv_vf_free_pbl_chunk_bp");
    return;
  }
  std::uint64_t first = 0, end = 0;
  VfPbleSdRange(hmc, &first, &end);
  for (std::uint64_t j = first; j < end; ++j) {
    SKARV_SD_ENTRY& sd = hmc->sd_table.sd_entry[j];
    if (sd.valid == 0) continue;
    if (sd.entry_type == SKARV_SD_TYPE_PAGED) {
      SKARV_HMC_PD_TABLE& table = sd.u.pd_table;
      // The pages have to go before the record array, which holds the addresses needed to free
      // them.
      for (std::uint32_t slot = 0; table.pd_entry != nullptr && slot < SKARV_PD_PER_SD; ++slot) {
        SKARV_PD_ENTRY& pd = table.pd_entry[slot];
        if (pd.valid == 0) continue;
        (void)skarv_free_dma_mem(dev->hw, &pd.bp.addr);
        pd.valid = 0;
      }
      // The loop does not count down, so the count is set to zero in one step once the pages are
      // gone.
      table.ref_cnt = 0;
      if (table.pd_entry_virt_mem.va != nullptr) (void)skarv_free_virt_mem(dev->hw, &table.pd_entry_virt_mem);
      table.pd_entry = nullptr;
      // A PD page of the VF's own (its pool backed the SD itself) goes too.
      if (table.pd_page_addr.va != nullptr) (void)skarv_free_dma_mem(dev->hw, &table.pd_page_addr);
    } else if (sd.entry_type == SKARV_SD_TYPE_DIRECT) {
      (void)skarv_free_dma_mem(dev->hw, &sd.u.bp.addr);
    }
    sd.valid = 0;
  }
  // No chunk may keep pointing into a page that is gone.
  auto* pool = static_cast<SKARV_PBLE_POOL*>(dev->pble_pool);
  // Runs over both classes even if no SD was valid. With last_added_chunk back at -1, the next
  // page added is given to chunk 0 again.
  for (std::uint32_t c = 0; pool != nullptr && c < 2; ++c) {
    SKARV_PBLE_TYPE_INFO& t = pool->type_info[c];
    for (std::uint32_t k = 0; t.chunk_info != nullptr && k < t.max_chunk_cnt; ++k) t.chunk_info[k] = {};
    t.last_added_chunk = -1;
    t.next_avail = 0;
  }
}

// ---- PF side ----

SKARV_STATUS skarv_pf_configure_vf_bp_for_pbles(SKARV_DEVICE* dev, std::uint8_t hmc_fn_id, std::uint32_t sd_type,
                                                std::uint32_t sd_pd_index, std::uint64_t pa) {
  // Enters one page of a VF in the HMC records the PF keeps for it. sd_pd_index is a PD number for
  // a paged SD and an SD number for a direct one, in the same form as skarv_vf_hmc_add_bp returns
  // it.
  if (!VfPbleFunctionOk(dev, hmc_fn_id)) {
    (void)OxaDebugPrint(kVfPbleErrorMask, "%s: skarv_pf_configure_vf_bp_for_pbles: invalid hmc_fn_id 0x%x\n",
                        "skarv_pf_configure_vf_bp_for_pbles", hmc_fn_id);
    return SKARV_ERR_INVALID_HMCFN_ID;
  }
  SKARV_HMC_INFO* hmc = VfPbleHmc(dev, hmc_fn_id);
  if (hmc == nullptr || hmc->sd_table.sd_entry == nullptr) {
    (void)OxaDebugPrint(kVfPbleErrorMask, "%s: skarv_pf_configure_vf_bp_for_pbles: invalid hmc_info\n",
                        "skarv_pf_configure_vf_bp_for_pbles");
    return SKARV_ERR_INVALID_HMCFN_ID;
  }
  if (sd_type == SKARV_SD_TYPE_PAGED) {
    // The shift divides by the 512 PDs of an SD, and the remainder below gives the slot: index
    // 1541 is slot 5 of SD 3.
    const std::uint32_t j = sd_pd_index >> 9;
    if (j >= VfPbleSdLimit(hmc)) return SKARV_ERR_INVALID_SD_INDEX;
    SKARV_SD_ENTRY& sd = hmc->sd_table.sd_entry[j];
    // A direct SD has no PD table, so its record must not be read as one.
    if (sd.valid != 0 && sd.entry_type != SKARV_SD_TYPE_PAGED) return SKARV_ERR_INVALID_SD_TYPE;
    if (sd.valid == 0) {
      // The SD's PD page: the page of descriptors the engine reads for
      // this SD, the one the SD is programmed with.
      SKARV_HMC_PD_TABLE table{};
      // Built in a local table and copied into the SD after the engine has accepted it. A failure
      // on the way frees what was allocated and leaves the SD entry as it was.
      SKARV_STATUS got = skarv_alloc_dma(dev->hw, &table.pd_page_addr, kVfPblePageBytes, 4096);
      if (got != SKARV_SUCCESS) return got;
      got = skarv_alloc_virt(dev->hw, &table.pd_entry_virt_mem, kVfPblePdRecordsBytes);
      if (got != SKARV_SUCCESS) {
        (void)skarv_free_dma_mem(dev->hw, &table.pd_page_addr);
        return got;
      }
      // Must be done before the SD is programmed, because from then on the engine can read the
      // page. Slots without a page have to read as zero.
      fjelk_memset(table.pd_page_addr.va, 0, kVfPblePageBytes, FJELK_DMA_MEM_TYPE);
      table.pd_entry = static_cast<SKARV_PD_ENTRY*>(table.pd_entry_virt_mem.va);
      const SKARV_STATUS programmed =
          skarv_hmc_sd_program_one(dev, hmc->hmc_fn_id, table.pd_page_addr.pa, j, SKARV_SD_TYPE_PAGED, 1);
      if (programmed != SKARV_SUCCESS) {
        (void)OxaDebugPrint(kVfPbleErrorMask, "%s: CQP FAILURE\n", "skarv_pf_configure_vf_bp_for_pbles");
        (void)skarv_free_virt_mem(dev->hw, &table.pd_entry_virt_mem);
        (void)skarv_free_dma_mem(dev->hw, &table.pd_page_addr);
        return programmed;
      }
      sd.u.pd_table = table;
      sd.entry_type = SKARV_SD_TYPE_PAGED;
      sd.valid = 1;
      // Counted once for each SD, not for each page; skarv_pf_unconfigure_vf_pble_bp takes it off
      // again.
      ++hmc->sd_table.use_cnt;
    }
    if (sd.u.pd_table.pd_entry == nullptr) return SKARV_ERR_BAD_PTR;
    const std::uint32_t slot = sd_pd_index % SKARV_PD_PER_SD;
    SKARV_PD_ENTRY& pd = sd.u.pd_table.pd_entry[slot];
    // A slot that is in use is not replaced. The VF's range has to be unconfigured before the same
    // index can be set again.
    if (pd.valid != 0) return SKARV_ERR_INVALID_PD_INDEX;
    pd.bp = SKARV_HMC_BP{};
    // Just the physical address is recorded, as the PF has no mapping of the VF's page.
    pd.bp.addr.pa = pa;
    pd.bp.entry_type = SKARV_SD_TYPE_PAGED;
    pd.bp.sd_pd_index = sd_pd_index;
    pd.sd_index = j;
    pd.rsrc_pg = 1;  // the VF's page: never freed here
    pd.valid = 1;
    ++sd.u.pd_table.ref_cnt;
    // A page-aligned address has its low bits free, and bit 0 tells a filled slot from a zeroed
    // one: a page at 0x12345000 is written as 0x12345001.
    const std::uint64_t descriptor = pa | 1u;
    fjelk_memcpy(static_cast<std::uint8_t*>(sd.u.pd_table.pd_page_addr.va) + 8u * slot, &descriptor, 8,
                 FJELK_NONDMA_TO_DMA);
    return SKARV_SUCCESS;
  }
  // For a direct SD the index is the SD number itself, without a shift. An unknown sd_type ends
  // here too, with the same error as an index out of range.
  if (sd_type != SKARV_SD_TYPE_DIRECT || sd_pd_index >= VfPbleSdLimit(hmc)) return SKARV_ERR_INVALID_SD_INDEX;
  SKARV_SD_ENTRY& sd = hmc->sd_table.sd_entry[sd_pd_index];
  if (sd.valid != 0) {
    (void)OxaDebugPrint(kVfPbleErrorMask, "%s: skarv_pf_configure_vf_bp_for_pbles: invalid sd index \n",
                        "skarv_pf_configure_vf_bp_for_pbles");
    return SKARV_ERR_INVALID_SD_INDEX;
  }
  // Programmed first and recorded afterwards, so after a failure the SD still counts as free and
  // the call can be repeated.
  const SKARV_STATUS programmed = skarv_hmc_sd_program_one(dev, hmc->hmc_fn_id, pa, sd_pd_index, SKARV_SD_TYPE_DIRECT, 1);
  if (programmed != SKARV_SUCCESS) {
    (void)OxaDebugPrint(kVfPbleErrorMask, "%s: CQP FAILURE\n", "skarv_pf_configure_vf_bp_for_pbles");
    return programmed;
  }
  sd.u.bp = SKARV_HMC_BP{};
  sd.u.bp.addr.pa = pa;  // the VF's 2 MB page
  sd.u.bp.entry_type = SKARV_SD_TYPE_DIRECT;
  sd.u.bp.sd_pd_index = sd_pd_index;
  sd.entry_type = SKARV_SD_TYPE_DIRECT;
  sd.valid = 1;
  ++hmc->sd_table.use_cnt;
  return SKARV_SUCCESS;
}

SKARV_STATUS skarv_pf_unconfigure_vf_pble_bp(SKARV_DEVICE* dev, std::uint8_t hmc_fn_id) {
  // Clears the whole PBLE range of one function from the engine and from the PF's records.
  // Afterwards the SDs are free to be configured again.
  if (!VfPbleFunctionOk(dev, hmc_fn_id)) {
    (void)OxaDebugPrint(kVfPbleErrorMask, "%s: skarv_pf_unconfigure_vf_pble_bp: invalid hmc_fn_id 0x%x\n",
                        "skarv_pf_unconfigure_vf_pble_bp", hmc_fn_id);
    return SKARV_ERR_INVALID_HMCFN_ID;
  }
  SKARV_HMC_INFO* hmc = VfPbleHmc(dev, hmc_fn_id);
  if (hmc == nullptr) {
    (void)OxaDebugPrint(kVfPbleErrorMask, "%s: skarv_pf_unconfigure_vf_pble_bp: bad hmc_info ptr = NULL\n",
                        "skarv_pf_unconfigure_vf_pble_bp");
    return SKARV_ERR_BAD_PTR;
  }
  if (hmc->sd_table.sd_entry == nullptr) {
    (void)OxaDebugPrint(kVfPbleErrorMask, "%s: skarv_pf_unconfigure_vf_pble_bp: bad sd_entry ptr = NULL\n",
                        "skarv_pf_unconfigure_vf_pble_bp");
    return SKARV_ERR_BAD_PTR;
  }
  std::uint64_t first = 0, end = 0;
  VfPbleSdRange(hmc, &first, &end);
  for (std::uint64_t j = first; j < end; ++j) {
    SKARV_SD_ENTRY& sd = hmc->sd_table.sd_entry[j];
    if (sd.valid == 0) continue;
    const auto index = static_cast<std::uint32_t>(j);
    if (sd.entry_type == SKARV_SD_TYPE_PAGED) {
      SKARV_HMC_PD_TABLE& table = sd.u.pd_table;
      for (std::uint32_t slot = 0; table.pd_entry != nullptr && slot < SKARV_PD_PER_SD; ++slot) {
        SKARV_PD_ENTRY& pd = table.pd_entry[slot];
        if (pd.valid == 0) continue;
        // The PD is invalidated, but its page is not freed here, since the record holds just the
        // address of memory that belongs to the VF.
        if (dev->is_pf != 0) VfPbleInvalidate(dev, hmc, index, slot);
        pd.valid = 0;
      }
      // The engine must not keep an SD whose PD page is about to go.
      const SKARV_STATUS cleared = skarv_hmc_sd_program_one(dev, hmc->hmc_fn_id, 0, index, SKARV_SD_TYPE_PAGED, 0);
      // The SD keeps its valid mark and its PD page after a failure. A repeated call skips the SDs
      // already done and tries this one again, without invalidating its PDs a second time.
      if (cleared != SKARV_SUCCESS) {
        (void)OxaDebugPrint(kVfPbleErrorMask, "%s: CQP FAILURE\n", "skarv_pf_unconfigure_vf_pble_bp");
        return cleared;
      }
      table.ref_cnt = 0;
      // The records and the PD page are the PF's own, allocated when the VF's first page in this
      // SD was configured, so they are freed here.
      if (table.pd_entry_virt_mem.va != nullptr) (void)skarv_free_virt_mem(dev->hw, &table.pd_entry_virt_mem);
      table.pd_entry = nullptr;
      (void)skarv_free_dma_mem(dev->hw, &table.pd_page_addr);
    } else if (sd.entry_type == SKARV_SD_TYPE_DIRECT) {
      const SKARV_STATUS cleared = skarv_hmc_sd_program_one(dev, hmc->hmc_fn_id, 0, index, SKARV_SD_TYPE_DIRECT, 0);
      if (cleared != SKARV_SUCCESS) {
        (void)OxaDebugPrint(kVfPbleErrorMask, "%s: CQP FAILURE\n", "skarv_pf_unconfigure_vf_pble_bp");
        return cleared;
      }
      // The 2 MB page is the VF's: only the record of it goes.
      sd.u.bp.addr = {};
    }
    // Reached once the engine has dropped the SD, so the valid mark and use_cnt change together.
    sd.valid = 0;
    --hmc->sd_table.use_cnt;
  }
  return SKARV_SUCCESS;
}
