// Backing of HMC object ranges: host pages for segment descriptors (SDs)
// and page descriptors (PDs), the function's SD and PD tables, SD
// programming through the control QP, and PD invalidation.
#include <cstring>

#include "sdk/oxa/adapters/module5/fjelk_osdep.h"
#include "sdk/oxa/adapters/module5/skarv.h"
#include "sdk/oxa/adapters/module5/skarv_hmc.h"
#include "sdk/oxa/adapters/module5/skarv_vchnl.h"
#include "sdk/oxa/src/device_i.h"

namespace {

// Backs a range of HMC objects with host memory and takes it away again. A create turns the range
// into SD and PD indexes, adds what is not backed yet, notes newly backed SDs in hmc->sd_indexes
// and programs them through the control QP; a VF device asks its PF instead. A delete runs the
// other way: it drops PDs, releases SDs with no users left, notes them in the same array and frees
// their pages. Reference counts let object ranges that meet in one SD or PD share it. Both paths
// use sd_indexes, so a create and a delete on one hmc must not overlap.
constexpr std::uint32_t kHmcPrintMask = 0x8000;
constexpr std::uint64_t kHmcPdSize = 0x1000;
// 0x6000 / 512 leaves 48 bytes a record, so SKARV_PD_ENTRY must not grow past 48 bytes, or the
// last slots would lie outside the allocation.
constexpr std::uint32_t kHmcPdEntriesBytes = 0x6000;  // 512 PD entry records

// SD entries the table was sized for: the function's own SDs start at
// first_sd_index (the engine lays the types out from there).
std::uint32_t HmcSdLimit(const SKARV_HMC_INFO* hmc) { return hmc->sd_table.sd_cnt + hmc->first_sd_index; }

// Half-open index ranges: each end is one past the last index, and an empty range has end equal to
// first. The indexes count from the start of the function's HMC space, not from the object type's
// base.
struct HmcRange {
  std::uint64_t sd_first, sd_end, pd_first, pd_end;
};

HmcRange HmcRangeOf(const SKARV_HMC_OBJ_INFO& obj, std::uint32_t start, std::uint32_t count) {
  // The products are taken in 64 bits because a 32-bit start times the object size could wrap.
  const std::uint64_t first = obj.base + std::uint64_t{start} * obj.size;
  const std::uint64_t end = first + std::uint64_t{count} * obj.size;
  HmcRange range{};
  range.sd_first = first / SKARV_HMC_SD_SIZE;
  range.pd_first = first / kHmcPdSize;
  if (end > first) {
    // Rounds up through the last byte, so a partly covered SD or PD counts as used. With first
    // 0x1FF800 and end 0x200800, pd_first is 511 and pd_end is 0x2007FF / 0x1000 + 1 = 513: PDs
    // 511 and 512.
    range.sd_end = (end - 1) / SKARV_HMC_SD_SIZE + 1;
    range.pd_end = (end - 1) / kHmcPdSize + 1;
  } else {
    range.sd_end = range.sd_first;
    range.pd_end = range.pd_first;
  }
  return range;
}

// Tells the engine to forget a cached PD. The PF form writes one register, the VF form a 32-bit
// register picked by function id. For sd 3 and low16 5 the VF value is 0x50003 and the PF value
// 0x58003.
void HmcInvalidate(SKARV_HW* hw, const SKARV_HMC_INFO* hmc, std::uint32_t sd, std::uint32_t low16, bool pf) {
  if (pf) {
    (void)OxaWriteMacRegister32(hw->back_adapter, SKARV_PF_PD_INVALIDATE, sd | 0x8000u | low16 << 16);
  } else {
    (void)OxaWriteMacRegister32(hw->back_adapter, SKARV_VF_PD_INVALIDATE + 4u * hmc->hmc_fn_id,
                                sd | low16 << 16);
  }
}

// The address an SD is programmed with: the data itself for a direct SD, the page of 8-byte PD
// descriptors for a paged one.
std::uint64_t HmcSdPagePa(const SKARV_SD_ENTRY& sd) {
  return sd.entry_type == SKARV_SD_TYPE_DIRECT ? sd.u.bp.addr.pa : sd.u.pd_table.pd_page_addr.pa;
}

// Gives back what a create did to SD k of its range: the PDs it added there
// (newest first) and, for an SD it collected, the SD itself with its pages
// (never programmed yet, so free to drop).
SKARV_STATUS HmcUndoSd(SKARV_DEVICE* dev, const SKARV_HMC_CREATE_OBJ_INFO* info, std::uint32_t k,
                       const HmcRange& range, bool with_pds) {
  SKARV_HMC_INFO* hmc = info->hmc_info;
  SKARV_SD_ENTRY& sd = hmc->sd_table.sd_entry[k];
  bool collected = false;
  // Only SDs listed in sd_indexes got their pages from this create. An SD that was valid before
  // keeps its pages and loses just the references taken here.
  for (std::uint32_t i = 0; i < info->add_sd_cnt; ++i) collected = collected || hmc->sd_indexes[i] == k;
  if (sd.entry_type == SKARV_SD_TYPE_DIRECT) {
    if (skarv_hmc_release_sd_bp(hmc, k) == SKARV_SUCCESS && collected) (void)skarv_free_dma_mem(dev->hw, &sd.u.bp.addr);
    return SKARV_SUCCESS;
  }
  if (sd.entry_type != SKARV_SD_TYPE_PAGED) return SKARV_ERR_INVALID_SD_TYPE;
  if (with_pds) {
    // Clips the range to the PDs that lie in SD k, the same way the create did, so each add is
    // matched by one removal.
    const std::uint64_t lo = range.pd_first > std::uint64_t{k} * SKARV_PD_PER_SD ? range.pd_first
                                                                                  : std::uint64_t{k} * SKARV_PD_PER_SD;
    const std::uint64_t hi = range.pd_end < std::uint64_t{k + 1} * SKARV_PD_PER_SD
                                 ? range.pd_end
                                 : std::uint64_t{k + 1} * SKARV_PD_PER_SD;
    // Counts from one past the PD and uses pd - 1, so the unsigned loop also ends properly when lo
    // is 0.
    for (std::uint64_t pd = hi; pd > lo; --pd)
      (void)skarv_hmc_remove_pd_page(dev->hw, hmc, static_cast<std::uint32_t>(pd - 1), info->is_pf);
  }
  if (collected && skarv_hmc_release_sd_pd_table(hmc, k) == SKARV_SUCCESS) {
    // Removing the last PD above already frees the records, so they are freed here only if still
    // present.
    if (sd.u.pd_table.pd_entry_virt_mem.va != nullptr) (void)skarv_free_virt_mem(dev->hw, &sd.u.pd_table.pd_entry_virt_mem);
    sd.u.pd_table.pd_entry = nullptr;
    (void)skarv_free_dma_mem(dev->hw, &sd.u.pd_table.pd_page_addr);
  }
  return SKARV_SUCCESS;
}

}  // namespace

// Packs the update that makes an SD usable. The flags share the word with the address, so pa must
// be page aligned. A direct SD at 0x12340000 gives data 0x12340803, a paged one 0x12340801;
// sd_index 3 gives cmd 0x80008003.
void skarv_sd_entry_for_set(std::uint64_t pa, std::uint32_t sd_index, std::uint32_t type,
                            SKARV_UPDATE_SDS_ENTRY* entry) {
  entry->data = pa | 0x800u | (type == SKARV_SD_TYPE_DIRECT ? 0x2u : 0u) | 0x1u;
  entry->cmd = sd_index | 0x8000u | 0x80000000u;
}

// The counterpart of the set form: same cmd, but data has no address and bit 0 is off, giving
// 0x802 for direct and 0x800 for paged.
void skarv_sd_entry_for_clear(std::uint32_t sd_index, std::uint32_t type, SKARV_UPDATE_SDS_ENTRY* entry) {
  entry->data = 0x800u | (type == SKARV_SD_TYPE_DIRECT ? 0x2u : 0u);
  entry->cmd = sd_index | 0x8000u | 0x80000000u;
}

// Programs a single SD without looking at any SD table: the caller supplies function id, address
// and type, and must keep its own table in step. pa is ignored when set is 0.
SKARV_STATUS skarv_hmc_sd_program_one(SKARV_DEVICE* dev, std::uint8_t hmc_fn_id, std::uint64_t pa,
                                      std::uint32_t sd_index, std::uint32_t type, std::uint8_t set) {
  SKARV_UPDATE_SDS_INFO sdinfo{};
  sdinfo.cnt = 1;
  sdinfo.hmc_fn_id = hmc_fn_id;
  if (set != 0) {
    skarv_sd_entry_for_set(pa, sd_index, type, &sdinfo.entry[0]);
  } else {
    skarv_sd_entry_for_clear(sd_index, type, &sdinfo.entry[0]);
  }
  return dev->cqp->process_cqp_sds(dev, &sdinfo);
}

// Programs or clears the SDs from first to first + count - 1 in batches of
// SKARV_MAX_SD_UPDATE_ENTRIES. A failed batch ends the call at once, and batches sent before it
// are not taken back.
SKARV_STATUS skarv_hmc_sd_grp(SKARV_DEVICE* dev, SKARV_HMC_INFO* hmc, std::uint32_t first, std::uint32_t count,
                              std::uint8_t set) {
  SKARV_UPDATE_SDS_INFO sdinfo{};
  sdinfo.hmc_fn_id = hmc->hmc_fn_id;
  for (std::uint32_t j = first; j < first + count; ++j) {
    const SKARV_SD_ENTRY& sd = hmc->sd_table.sd_entry[j];
    // Set takes only valid SDs and clear only those no longer valid. The caller must therefore
    // update sd.valid first: create sets it before programming, and the release functions drop it
    // before clearing.
    if ((set != 0) != (sd.valid != 0)) continue;
    if (set != 0) {
      skarv_sd_entry_for_set(HmcSdPagePa(sd), j, sd.entry_type, &sdinfo.entry[sdinfo.cnt]);
    } else {
      skarv_sd_entry_for_clear(j, sd.entry_type, &sdinfo.entry[sdinfo.cnt]);
    }
    if (++sdinfo.cnt == SKARV_MAX_SD_UPDATE_ENTRIES) {
      const SKARV_STATUS sent = dev->cqp->process_cqp_sds(dev, &sdinfo);
      if (sent != SKARV_SUCCESS) {
        skarv_print(dev, kHmcPrintMask, "skarv_hmc_sd_grp: sd_programming failed\n");
        return sent;
      }
      sdinfo.cnt = 0;
    }
  }
  // The count is zero if nothing matched or the last batch was exactly full; an empty command is
  // not sent.
  if (sdinfo.cnt == 0) return SKARV_SUCCESS;
  const SKARV_STATUS sent = dev->cqp->process_cqp_sds(dev, &sdinfo);
  if (sent != SKARV_SUCCESS) skarv_print(dev, kHmcPrintMask, "skarv_hmc_sd_grp: sd_programming failed\n");
  return sent;
}

SKARV_STATUS skarv_hmc_add_sd_entry(SKARV_HW* hw, SKARV_HMC_INFO* hmc, std::uint32_t sd_index, std::uint32_t type,
                                    std::uint64_t direct_size) {
  if (sd_index >= HmcSdLimit(hmc)) return SKARV_ERR_INVALID_SD_INDEX;
  SKARV_SD_ENTRY& sd = hmc->sd_table.sd_entry[sd_index];
  if (sd.valid == 0) {
    FJELK_DMA_MEM page{};
    const bool paged = type == SKARV_SD_TYPE_PAGED;
    // A paged SD needs one page for its descriptors, 512 of 8 bytes being 4096; a direct SD needs
    // the whole data area.
    const SKARV_STATUS got = skarv_alloc_dma(hw, &page, paged ? kHmcPdSize : direct_size, 4096);
    if (got != SKARV_SUCCESS) return got;
    if (paged) {
      const SKARV_STATUS records = skarv_alloc_virt(hw, &sd.u.pd_table.pd_entry_virt_mem, kHmcPdEntriesBytes);
      if (records != SKARV_SUCCESS) {
        (void)skarv_free_dma_mem(hw, &page);
        return records;
      }
      sd.u.pd_table.pd_entry = static_cast<SKARV_PD_ENTRY*>(sd.u.pd_table.pd_entry_virt_mem.va);
      sd.u.pd_table.pd_page_addr = page;
      sd.u.pd_table.ref_cnt = 0;
    } else {
      sd.u.bp = SKARV_HMC_BP{};
      sd.u.bp.addr = page;
      sd.u.bp.sd_pd_index = sd_index;
    }
    sd.entry_type = type;
    // Counted as soon as the SD is backed, before it is valid, so undoing a failed create must go
    // through a release function to bring the count down.
    ++hmc->sd_table.use_cnt;
  } else if (sd.entry_type == SKARV_SD_TYPE_PAGED && sd.u.pd_table.pd_entry == nullptr) {
    // The last PD's removal gave the records back while the SD stayed.
    const SKARV_STATUS records = skarv_alloc_virt(hw, &sd.u.pd_table.pd_entry_virt_mem, kHmcPdEntriesBytes);
    if (records != SKARV_SUCCESS) return records;
    sd.u.pd_table.pd_entry = static_cast<SKARV_PD_ENTRY*>(sd.u.pd_table.pd_entry_virt_mem.va);
  }
  // A direct SD counts one reference per add. In a paged SD ref_cnt instead counts valid PDs and
  // is kept by the PD functions.
  if (sd.entry_type == SKARV_SD_TYPE_DIRECT) ++sd.u.bp.ref_cnt;
  return SKARV_SUCCESS;
}

// Adds one reference to a PD, backing it on first use with the caller's page or, if page is null,
// with a newly allocated one. pd_index counts across the function's whole space: with 512 PDs per
// SD, 1000 is slot 488 of SD 1.
SKARV_STATUS skarv_hmc_add_pd_entry(SKARV_HW* hw, SKARV_HMC_INFO* hmc, std::uint32_t pd_index,
                                    const FJELK_DMA_MEM* page) {
  const std::uint32_t sd_index = pd_index / SKARV_PD_PER_SD;
  if (sd_index >= HmcSdLimit(hmc)) return SKARV_ERR_INVALID_PD_INDEX;
  SKARV_SD_ENTRY& sd = hmc->sd_table.sd_entry[sd_index];
  // A direct SD has no PDs, so there is nothing to add and this counts as success.
  if (sd.entry_type != SKARV_SD_TYPE_PAGED || sd.u.pd_table.pd_entry == nullptr) return SKARV_SUCCESS;
  const std::uint32_t slot = pd_index % SKARV_PD_PER_SD;
  SKARV_PD_ENTRY& pd = sd.u.pd_table.pd_entry[slot];
  if (pd.valid == 0) {
    FJELK_DMA_MEM mem{};
    if (page != nullptr) {
      mem = *page;
      // Marks the page as the caller's, so that removal leaves it allocated.
      pd.rsrc_pg = 1;
    } else {
      const SKARV_STATUS got = skarv_alloc_dma(hw, &mem, kHmcPdSize, 4096);
      if (got != SKARV_SUCCESS) return got;
      pd.rsrc_pg = 0;
    }
    pd.bp.addr = mem;
    pd.bp.sd_pd_index = pd_index;
    pd.bp.entry_type = SKARV_SD_TYPE_PAGED;
    pd.bp.ref_cnt = 0;
    // The page is 4096-aligned, which leaves the low bits free for the flag in bit 0.
    const std::uint64_t descriptor = mem.pa | 1u;
    fjelk_memcpy(static_cast<std::uint8_t*>(sd.u.pd_table.pd_page_addr.va) + 8u * slot, &descriptor, 8,
                 FJELK_NONDMA_TO_DMA);
    pd.sd_index = sd_index;
    pd.valid = 1;
    ++sd.u.pd_table.ref_cnt;
    // Runs only when a descriptor was written, and after the write, so the engine refetches the
    // new value. A function with id 16 or above that works on its own tables skips the
    // invalidation.
    if (hmc->hmc_fn_id < 16) {
      HmcInvalidate(hw, hmc, sd_index, slot, true);
    } else if (hw->hmc_fn_id != hmc->hmc_fn_id) {
      HmcInvalidate(hw, hmc, sd_index, slot, false);
    }
  }
  ++pd.bp.ref_cnt;
  return SKARV_SUCCESS;
}

// Drops one reference; only the last one tears the PD down. The order then matters: clear the
// descriptor, invalidate the engine's copy, and only then free the page, or the engine could still
// reach freed memory.
SKARV_STATUS skarv_hmc_remove_pd_page(SKARV_HW* hw, SKARV_HMC_INFO* hmc, std::uint32_t pd_index, std::uint8_t is_pf) {
  const std::uint32_t sd_index = pd_index / SKARV_PD_PER_SD;
  if (sd_index >= HmcSdLimit(hmc)) return SKARV_ERR_INVALID_PD_INDEX;
  SKARV_SD_ENTRY& sd = hmc->sd_table.sd_entry[sd_index];
  if (sd.entry_type != SKARV_SD_TYPE_PAGED || sd.u.pd_table.pd_entry == nullptr) return SKARV_ERR_INVALID_SD_TYPE;
  SKARV_PD_ENTRY& pd = sd.u.pd_table.pd_entry[pd_index % SKARV_PD_PER_SD];
  if (pd.valid == 0) return SKARV_ERR_INVALID_PD_INDEX;
  if (--pd.bp.ref_cnt != 0) return SKARV_SUCCESS;
  pd.valid = 0;
  --sd.u.pd_table.ref_cnt;
  fjelk_memset(static_cast<std::uint8_t*>(sd.u.pd_table.pd_page_addr.va) + 8u * (pd_index % SKARV_PD_PER_SD), 0, 8,
               FJELK_DMA_MEM_TYPE);
  // Removal names the PD by its whole index (low 16 bits), which the
  // register decodes as the same PD.
  HmcInvalidate(hw, hmc, sd_index, pd_index & 0xFFFFu, is_pf != 0);
  if (pd.rsrc_pg == 0) {
    const SKARV_STATUS freed = skarv_free_dma_mem(hw, &pd.bp.addr);
    if (freed != SKARV_SUCCESS) return freed;
  }
  // With no valid PD left the records go, and pd must not be touched after this. The SD itself
  // stays valid with its descriptor page; skarv_hmc_add_sd_entry allocates new records if it is
  // used again.
  if (sd.u.pd_table.ref_cnt == 0) {
    (void)skarv_free_virt_mem(hw, &sd.u.pd_table.pd_entry_virt_mem);
    sd.u.pd_table.pd_entry = nullptr;
  }
  return SKARV_SUCCESS;
}

// Drops a direct SD's reference. SKARV_ERR_NO_CHANNEL only means that others still use the SD;
// callers then leave it alone. On success the caller still has to free the page.
SKARV_STATUS skarv_hmc_release_sd_bp(SKARV_HMC_INFO* hmc, std::uint32_t sd_index) {
  SKARV_SD_ENTRY& sd = hmc->sd_table.sd_entry[sd_index];
  if (sd.u.bp.ref_cnt != 0) --sd.u.bp.ref_cnt;
  if (sd.u.bp.ref_cnt != 0) return SKARV_ERR_NO_CHANNEL;
  --hmc->sd_table.use_cnt;
  sd.valid = 0;
  return SKARV_SUCCESS;
}

// Releases a paged SD once its last PD is gone, so PDs must be removed first. Like the direct form
// it only changes the bookkeeping; freeing the descriptor page is up to the caller.
SKARV_STATUS skarv_hmc_release_sd_pd_table(SKARV_HMC_INFO* hmc, std::uint32_t sd_index) {
  SKARV_SD_ENTRY& sd = hmc->sd_table.sd_entry[sd_index];
  if (sd.u.pd_table.ref_cnt != 0) return SKARV_ERR_NO_CHANNEL;
  sd.valid = 0;
  --hmc->sd_table.use_cnt;
  return SKARV_SUCCESS;
}

SKARV_STATUS skarv_hmc_finish_add_sds(SKARV_DEVICE* dev, SKARV_HMC_CREATE_OBJ_INFO* info) {
  const SKARV_HMC_OBJ_INFO& obj = info->hmc_info->hmc_obj[info->rsrc_type];
  if (info->start_idx >= obj.cnt) return SKARV_ERR_INVALID_HMC_OBJ_INDEX;
  // Summed in 64 bits, so a large start and count cannot wrap round to a small value and pass.
  if (std::uint64_t{info->start_idx} + info->count > obj.cnt) return SKARV_ERR_INVALID_HMC_OBJ_COUNT;
  if (info->add_sd_cnt == 0) return SKARV_SUCCESS;
  return skarv_hmc_sd_grp(dev, info->hmc_info, info->hmc_info->sd_indexes[0], info->add_sd_cnt, 1);
}

// Backs the range SD by SD and programs the new SDs only after all of them have memory. If a step
// fails, everything added by this call is undone and nothing is programmed.
SKARV_STATUS skarv_sc_create_hmc_obj(SKARV_DEVICE* dev, SKARV_HMC_CREATE_OBJ_INFO* info) {
  SKARV_HMC_INFO* hmc = info->hmc_info;
  if (hmc == nullptr || hmc->hmc_obj == nullptr) return SKARV_ERR_BAD_PTR;
  if (info->rsrc_type >= SKARV_HMC_OBJ_TYPES) return SKARV_ERR_INVALID_HMC_OBJ_INDEX;
  const SKARV_HMC_OBJ_INFO& obj = hmc->hmc_obj[info->rsrc_type];
  if (info->start_idx >= obj.cnt) return SKARV_ERR_INVALID_HMC_OBJ_INDEX;
  if (std::uint64_t{info->start_idx} + info->count > obj.cnt) {
    skarv_print(dev, kHmcPrintMask, "%s: error type %u, start = %u, req cnt %u, cnt = %u\n", "skarv_sc_create_hmc_obj",
                info->rsrc_type, info->start_idx, info->count, obj.cnt);
    return SKARV_ERR_INVALID_HMC_OBJ_COUNT;
  }
  // A VF device's objects are its PF's to back: it asks over the channel
  // for the range it names.
  if (dev->is_pf == 0) return skarv_vchnl_vf_add_hmc_objs(dev, info->rsrc_type, info->start_idx, info->count);
  if (hmc->sd_table.sd_entry == nullptr) return SKARV_ERR_BAD_PTR;
  info->add_sd_cnt = 0;
  const HmcRange range = HmcRangeOf(obj, info->start_idx, info->count);
  // The first test matters for an empty range at the limit, where sd_end equals sd_first and the
  // second test alone would pass.
  if (range.sd_first >= HmcSdLimit(hmc) || range.sd_end > HmcSdLimit(hmc)) return SKARV_ERR_INVALID_SD_INDEX;
  // sd_indexes takes one entry per newly backed SD, so the range may not span more SDs than it
  // holds.
  if (range.sd_end - range.sd_first > SKARV_MAX_SD_INDEXES) return SKARV_ERR_INVALID_SD_INDEX;
  // PDs are filled here only for the device's own function and never for PBLEs; otherwise a paged
  // SD gets just its empty descriptor page.
  const bool with_pds = hmc == dev->hmc_info && info->rsrc_type != SKARV_HMC_OBJ_PBLE;
  for (std::uint32_t j = static_cast<std::uint32_t>(range.sd_first); j < range.sd_end; ++j) {
    SKARV_STATUS failed = skarv_hmc_add_sd_entry(dev->hw, hmc, j, info->entry_type, SKARV_HMC_SD_SIZE);
    SKARV_SD_ENTRY& sd = hmc->sd_table.sd_entry[j];
    if (failed == SKARV_SUCCESS && sd.entry_type == SKARV_SD_TYPE_PAGED && with_pds) {
      // Only the part of the PD range inside SD j. With 512 PDs per SD, PDs 500 to 519 split into
      // 500-511 for SD 0 and 512-519 for SD 1.
      const std::uint64_t lo = range.pd_first > std::uint64_t{j} * SKARV_PD_PER_SD ? range.pd_first
                                                                                    : std::uint64_t{j} * SKARV_PD_PER_SD;
      const std::uint64_t hi = range.pd_end < std::uint64_t{j + 1} * SKARV_PD_PER_SD
                                   ? range.pd_end
                                   : std::uint64_t{j + 1} * SKARV_PD_PER_SD;
      for (std::uint64_t pd = lo; pd < hi; ++pd) {
        failed = skarv_hmc_add_pd_entry(dev->hw, hmc, static_cast<std::uint32_t>(pd), nullptr);
        if (failed == SKARV_SUCCESS) continue;
        // A PD that cannot be added ends the create: this SD's PDs go back.
        for (std::uint64_t back = pd; back > lo; --back)
          (void)skarv_hmc_remove_pd_page(dev->hw, hmc, static_cast<std::uint32_t>(back - 1), info->is_pf);
        // An SD this create backed (still not valid) is given back as well.
        if (sd.valid == 0) {
          if (skarv_hmc_release_sd_pd_table(hmc, j) == SKARV_SUCCESS) {
            if (sd.u.pd_table.pd_entry_virt_mem.va != nullptr)
              (void)skarv_free_virt_mem(dev->hw, &sd.u.pd_table.pd_entry_virt_mem);
            sd.u.pd_table.pd_entry = nullptr;
            (void)skarv_free_dma_mem(dev->hw, &sd.u.pd_table.pd_page_addr);
          }
        }
        break;
      }
    }
    if (failed != SKARV_SUCCESS) {
      // The caller sees the original error unless the undo meets an SD that is neither direct nor
      // paged; then the invalid type is reported instead.
      SKARV_STATUS result = failed;
      for (std::uint32_t k = j; k > range.sd_first; --k)
        if (HmcUndoSd(dev, info, k - 1, range, with_pds) != SKARV_SUCCESS) result = SKARV_ERR_INVALID_SD_TYPE;
      // The collected SDs were never programmed; none is left to program.
      for (std::uint32_t i = 0; i < info->add_sd_cnt; ++i) hmc->sd_table.sd_entry[hmc->sd_indexes[i]].valid = 0;
      info->add_sd_cnt = 0;
      return result;
    }
    // An SD valid from an earlier create is already programmed and is only shared, so just the new
    // ones are collected.
    if (sd.valid != 0) continue;
    hmc->sd_indexes[info->add_sd_cnt++] = static_cast<std::uint16_t>(j);
    sd.valid = 1;
  }
  return skarv_hmc_finish_add_sds(dev, info);
}

// Last stage of a delete, for SDs already released and listed in sd_indexes. The engine's entries
// are cleared before the loop frees the pages behind them; without is_pf the clearing is left out.
SKARV_STATUS skarv_finish_del_sd_reg(SKARV_DEVICE* dev, SKARV_HMC_DEL_OBJ_INFO* info) {
  SKARV_HMC_INFO* hmc = info->hmc_info;
  SKARV_STATUS result = SKARV_SUCCESS;
  if (info->is_pf != 0 && info->del_sd_cnt != 0) {
    result = skarv_hmc_sd_grp(dev, hmc, hmc->sd_indexes[0], info->del_sd_cnt, 0);
    if (result != SKARV_SUCCESS) skarv_print(dev, kHmcPrintMask, "%s: error cqp sd sd_grp\n", "skarv_finish_del_sd_reg");
  }
  for (std::uint32_t i = 0; i < info->del_sd_cnt; ++i) {
    SKARV_SD_ENTRY& sd = hmc->sd_table.sd_entry[hmc->sd_indexes[i]];
    FJELK_DMA_MEM* page = sd.entry_type == SKARV_SD_TYPE_DIRECT ? &sd.u.bp.addr : &sd.u.pd_table.pd_page_addr;
    result = skarv_free_dma_mem(dev->hw, page);
    if (result != SKARV_SUCCESS) skarv_print(dev, kHmcPrintMask, "%s: error cqp sd mem\n", "skarv_finish_del_sd_reg");
    // A paged SD that never held a PD still has its PD records.
    if (sd.entry_type == SKARV_SD_TYPE_PAGED && sd.u.pd_table.pd_entry_virt_mem.va != nullptr) {
      (void)skarv_free_virt_mem(dev->hw, &sd.u.pd_table.pd_entry_virt_mem);
      sd.u.pd_table.pd_entry = nullptr;
    }
  }
  return result;
}

// Removes PDs first, because a paged SD can be released only when none of its PDs is valid, then
// collects the freed SDs for skarv_finish_del_sd_reg.
SKARV_STATUS skarv_sc_del_hmc_obj(SKARV_DEVICE* dev, SKARV_HMC_DEL_OBJ_INFO* info) {
  SKARV_HMC_INFO* hmc = info->hmc_info;
  if (hmc == nullptr || hmc->hmc_obj == nullptr) return SKARV_ERR_BAD_PTR;
  if (info->rsrc_type >= SKARV_HMC_OBJ_TYPES) return SKARV_ERR_INVALID_HMC_OBJ_INDEX;
  const SKARV_HMC_OBJ_INFO& obj = hmc->hmc_obj[info->rsrc_type];
  if (info->start_idx >= obj.cnt) {
    skarv_print(dev, kHmcPrintMask, "%s: error start_idx[%04d]  >= [type %04d].cnt[%04d]\n", "skarv_sc_del_hmc_obj",
                info->start_idx, info->rsrc_type, obj.cnt);
    return SKARV_ERR_INVALID_HMC_OBJ_INDEX;
  }
  if (std::uint64_t{info->start_idx} + info->count > obj.cnt) {
    skarv_print(dev, kHmcPrintMask, "%s: error start_idx[%04d] + count %04d  >= [type %04d].cnt[%04d]\n",
                "skarv_sc_del_hmc_obj", info->start_idx, info->count, info->rsrc_type, obj.cnt);
    return SKARV_ERR_INVALID_HMC_OBJ_COUNT;
  }
  if (dev->is_pf == 0) {
    // The PF releases a VF device's objects; only its PBLEs are backed here
    // as well, and those only once the VF has SDs of its own.
    const SKARV_STATUS asked = skarv_vchnl_vf_del_hmc_obj(dev, info->rsrc_type, info->start_idx, info->count);
    if (info->rsrc_type != SKARV_HMC_OBJ_PBLE || hmc->sd_table.sd_entry == nullptr) return asked;
  }
  if (hmc->sd_table.sd_entry == nullptr) return SKARV_ERR_BAD_PTR;
  const HmcRange range = HmcRangeOf(obj, info->start_idx, info->count);
  for (std::uint64_t pd = range.pd_first; pd < range.pd_end; ++pd) {
    const std::uint64_t j = pd / SKARV_PD_PER_SD;
    if (j >= HmcSdLimit(hmc)) break;
    const SKARV_SD_ENTRY& sd = hmc->sd_table.sd_entry[j];
    if (sd.entry_type != SKARV_SD_TYPE_PAGED || sd.u.pd_table.pd_entry == nullptr) continue;
    // PDs in the range may never have been backed, as with PBLEs, so gaps are skipped rather than
    // reported.
    if (sd.u.pd_table.pd_entry[pd % SKARV_PD_PER_SD].valid == 0) continue;
    const SKARV_STATUS removed = skarv_hmc_remove_pd_page(dev->hw, hmc, static_cast<std::uint32_t>(pd), info->is_pf);
    if (removed != SKARV_SUCCESS) {
      skarv_print(dev, kHmcPrintMask, "%s: error\n", "skarv_sc_del_hmc_obj");
      return removed;
    }
  }
  if (range.sd_first >= HmcSdLimit(hmc) || range.sd_end > HmcSdLimit(hmc)) {
    skarv_print(dev, kHmcPrintMask, "%s: error invalid sd_idx\n", "skarv_sc_del_hmc_obj");
    return SKARV_ERR_INVALID_SD_INDEX;
  }
  info->del_sd_cnt = 0;
  for (std::uint64_t j = range.sd_first; j < range.sd_end; ++j) {
    const SKARV_SD_ENTRY& sd = hmc->sd_table.sd_entry[j];
    if (sd.valid == 0) continue;
    SKARV_STATUS released = SKARV_ERR_INVALID_SD_TYPE;
    if (sd.entry_type == SKARV_SD_TYPE_DIRECT) {
      released = skarv_hmc_release_sd_bp(hmc, static_cast<std::uint32_t>(j));
    } else if (sd.entry_type == SKARV_SD_TYPE_PAGED) {
      released = skarv_hmc_release_sd_pd_table(hmc, static_cast<std::uint32_t>(j));
    }
    // An SD that other ranges still use is not an error: it is just not collected and stays
    // programmed.
    if (released == SKARV_SUCCESS) hmc->sd_indexes[info->del_sd_cnt++] = static_cast<std::uint16_t>(j);
  }
  return skarv_finish_del_sd_reg(dev, info);
}
