// The PBLE pool: the PBLE object range of the PF's function carved into
// 4 KB chunks (first) and 256-byte chunks, handed out lowest first and
// backed lazily, a run of chunks per new page.
#include "sdk/oxa/adapters/module5/fjelk_osdep.h"
#include "sdk/oxa/adapters/module5/skarv.h"
#include "sdk/oxa/adapters/module5/skarv_hmc.h"
#include "sdk/oxa/adapters/module5/skarv_vchnl.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

// Splits a function's PBLE range into two classes of fixed-size chunks and tracks which chunks
// have memory and which are taken. Initialisation lays the classes out in the pool and must come
// first, since it sets the counts and cursors the rest rely on. Allocation picks a chunk and, if
// it has no memory yet, calls the backing routine, which finds the SD and PD under the next
// chunks, fills in their chunk_info and moves last_added_chunk on. The getters and the free
// routine then take the chunk's index within its class. Teardown walks the SDs of the range and
// releases their pages.
constexpr std::uint32_t kPbleErrorMask = 0x40;

bool PbleDeviceOk(const SKARV_DEVICE* dev, const char* name) {
  if (dev != nullptr && dev->uk_device.signature == SKARV_DEVICE_SIGNATURE) return true;
  (void)OxaDebugPrint(kPbleErrorMask, "%s: %s: bad dev ptr\n", name, name);
  return false;
}

// Class 0 holds the 256-byte chunks and class 1 the 4 KB chunks. A higher class gives null, so
// callers cannot reach the third type_info record, which initialisation prints but does not set
// up.
SKARV_PBLE_TYPE_INFO* PbleClass(SKARV_DEVICE* dev, std::uint32_t chunk_class) {
  auto* pool = static_cast<SKARV_PBLE_POOL*>(dev->pble_pool);
  if (pool == nullptr || chunk_class > 1) return nullptr;
  return &pool->type_info[chunk_class];
}

// The HMC of a function: the device's own, or that of the PF's VF device
// with that function.
SKARV_HMC_INFO* PbleHmc(SKARV_DEVICE* dev, std::uint8_t hmc_fn_id) {
  return hmc_fn_id == dev->hmc_fn_id ? dev->hmc_info : skarv_find_vf_hmc_info(dev, hmc_fn_id);
}

}  // namespace

// Needs hmc_info with the PBLE base and count already filled in, and a pool already attached to
// the device. The chunk_info arrays are not set up here; allocation refuses a class whose array is
// null.
SKARV_STATUS skarv_sc_pf_hmc_init_pble(SKARV_DEVICE* dev) {
  if (!PbleDeviceOk(dev, "skarv_sc_pf_hmc_init_pble")) return SKARV_ERR_BAD_PTR;
  auto* pool = static_cast<SKARV_PBLE_POOL*>(dev->pble_pool);
  if (dev->hmc_info == nullptr || dev->hmc_info->signature != SKARV_HMC_SIGNATURE || pool == nullptr) {
    (void)OxaDebugPrint(kPbleErrorMask, "%s: skarv_sc_pf_hmc_init_pble: bad hmc_info->signature\n",
                        "skarv_sc_pf_hmc_init_pble");
    return SKARV_ERR_BAD_PTR;
  }
  const SKARV_HMC_OBJ_INFO& obj = dev->hmc_info->hmc_obj[SKARV_HMC_OBJ_PBLE];
  const std::uint32_t total = obj.cnt;
  // Each class gets half of the PBLEs, which are 8 bytes each: 512 to a 4 KB chunk, 32 to a
  // 256-byte chunk. A total of 4096 gives 4 big chunks (2048 PBLEs) and 64 small ones (2048
  // PBLEs).
  std::uint32_t chunk_cnt_4k = total / 1024;
  const std::uint32_t chunk_cnt_256 = total / 64;
  (void)OxaDebugPrintSimple("[%s,%04d] base[%llxh] total_pble_cnt[x%04X] chunk_cnt_4k[x%04X] chunk_cnt_256[x%04X] \n",
                            "skarv_sc_pf_hmc_init_pble", 110, static_cast<unsigned long long>(obj.base), total,
                            chunk_cnt_4k, chunk_cnt_256);
  // Holds just when the total is a multiple of 1024. With 1100 PBLEs the counts are 1 and 17,
  // covering 512 + 544 = 1056, so the split is refused before the pool is touched.
  if (std::uint64_t{chunk_cnt_4k} * 512 + std::uint64_t{chunk_cnt_256} * 32 != total) {
    (void)OxaDebugPrint(kPbleErrorMask, "%s: skarv_sc_pf_hmc_init_pble: wrong chunk cnt calculation\n",
                        "skarv_sc_pf_hmc_init_pble");
    return SKARV_ERR_INVALID_SIZE;
  }
  pool->signature = SKARV_PBLE_POOL_SIGNATURE;
  std::uint32_t initial_fpm_idx = 0;
  // The 4 KB chunks have to start on a 4 KB boundary. With a base 1024 bytes past one, (4096 -
  // 1024) / 8 skips 384 PBLEs, and one big chunk is given up so that the skip does not push the
  // small chunks past the end of the range.
  if (obj.base % 4096 != 0) {
    initial_fpm_idx = static_cast<std::uint32_t>((4096 - obj.base % 4096) / 8);
    --chunk_cnt_4k;
    (void)OxaDebugPrintSimple("[%s,%04d] initial_fpm_idx[%04d] chunk_cnt_4k[%04d] \n",
                              "skarv_sc_pf_hmc_init_pble", 120, initial_fpm_idx, chunk_cnt_4k);
  }
  SKARV_PBLE_TYPE_INFO& big = pool->type_info[1];
  SKARV_PBLE_TYPE_INFO& small = pool->type_info[0];
  big.first_fpm_idx = initial_fpm_idx;
  big.max_chunk_cnt = chunk_cnt_4k;
  big.chunk_size = 512;
  // The small chunks follow straight after the last big one. With 4 big chunks and no skip they
  // start at PBLE 2048, again on a 4 KB boundary.
  small.first_fpm_idx = initial_fpm_idx + chunk_cnt_4k * 512;
  small.max_chunk_cnt = chunk_cnt_256;
  small.chunk_size = 32;
  for (std::uint32_t c = 0; c < 3; ++c) {
    SKARV_PBLE_TYPE_INFO& t = pool->type_info[c];
    if (c < 2) {
      t.next_avail = 0;
      // -1 stands for "no chunk backed yet", so that last_added_chunk + 1 is index 0 for the first
      // page.
      t.last_added_chunk = -1;
    }
    (void)OxaDebugPrintSimple("[%s,%04d] i=%d first_fpm_idx[x%04X] max_chunk_cnt[x%04X] next_avail[x%04X]last_added_chunk[x%04X] "
        "chunk_size[x%04X]\n",
        "skarv_sc_pf_hmc_init_pble", 147, c, t.first_fpm_idx, t.max_chunk_cnt, t.next_avail,
        static_cast<std::uint32_t>(t.last_added_chunk), t.chunk_size);
  }
  return SKARV_SUCCESS;
}

// Backs the next run of chunks in index order; the caller chooses the class but not the chunk. The
// SD and then the PD are made ready first, the run is sized to what the page and the class still
// hold, and the chunks are recorded last.
SKARV_STATUS skarv_pf_hmc_add_bp_for_pble(SKARV_DEVICE* dev, std::uint8_t hmc_fn_id, std::uint32_t chunk_class) {
  SKARV_HMC_INFO* hmc = PbleHmc(dev, hmc_fn_id);
  SKARV_PBLE_TYPE_INFO* t = PbleClass(dev, chunk_class);
  if (hmc == nullptr || hmc->sd_table.sd_entry == nullptr || t == nullptr) {
    (void)OxaDebugPrint(kPbleErrorMask, "%s: skarv_pf_hmc_add_bp_for_pble: bad hmc_info\n",
                        "skarv_pf_hmc_add_bp_for_pble");
    return SKARV_ERR_BAD_PTR;
  }
  (void)OxaDebugPrintSimple("[%s,%04d] \n", "skarv_pf_hmc_add_bp_for_pble", 242);
  const SKARV_HMC_OBJ_INFO& obj = hmc->hmc_obj[SKARV_HMC_OBJ_PBLE];
  // PBLE index of the first chunk without memory. With last_added_chunk 15, chunk_size 32 and
  // first_fpm_idx 2048 it is 16 * 32 + 2048 = 2560.
  const std::uint64_t next = static_cast<std::uint64_t>(t->last_added_chunk + 1) * t->chunk_size + t->first_fpm_idx;
  const std::uint64_t address = obj.base + next * obj.size;
  const std::uint64_t sd_index = address / SKARV_HMC_SD_SIZE;
  // pd_index counts 4 KB pages from address 0, not from the start of the SD; slot is its place
  // within the SD. With 512 PDs to an SD, page 1027 is slot 3 of SD 2.
  const std::uint64_t pd_index = address / 0x1000;
  const std::uint32_t slot = static_cast<std::uint32_t>(pd_index % SKARV_PD_PER_SD);
  // sd_entry is indexed by the absolute SD number, so the bound includes first_sd_index.
  if (sd_index >= std::uint64_t{hmc->sd_table.sd_cnt} + hmc->first_sd_index) return SKARV_ERR_INVALID_SD_INDEX;
  SKARV_SD_ENTRY& sd = hmc->sd_table.sd_entry[sd_index];
  const auto j = static_cast<std::uint32_t>(sd_index);
  if (sd.valid == 0) {
    SKARV_STATUS added = SKARV_ERR_PARAM;
    // A PF that opens an SD at its first slot tries a single 2 MB page. If that fails, or for a VF
    // or a start further into the SD, the SD becomes a paged one; the initial error value in added
    // is what leads there.
    if (slot == 0 && dev->is_pf != 0)
      added = skarv_hmc_add_sd_entry(dev->hw, hmc, j, SKARV_SD_TYPE_DIRECT, SKARV_HMC_SD_SIZE);
    if (added != SKARV_SUCCESS) added = skarv_hmc_add_sd_entry(dev->hw, hmc, j, SKARV_SD_TYPE_PAGED, SKARV_HMC_SD_SIZE);
    if (added != SKARV_SUCCESS) {
      (void)OxaDebugPrint(kPbleErrorMask, "%s: pf_hmc_add_bp_for_pble: error\n", "skarv_pf_hmc_add_bp_for_pble");
      return added;
    }
  }
  const std::uint64_t byte = obj.base + next * 8;
  std::uint64_t start = 0, page_pa = 0;
  std::uint32_t limit = 0;
  bool new_vf_pd = false;
  if (sd.entry_type == SKARV_SD_TYPE_PAGED) {
    // The slot can already be valid, for instance after an attempt that the PF refused further
    // down; its page is then used again instead of adding a second one.
    if (sd.u.pd_table.pd_entry == nullptr || sd.u.pd_table.pd_entry[slot].valid == 0) {
      const SKARV_STATUS added = skarv_hmc_add_pd_entry(dev->hw, hmc, static_cast<std::uint32_t>(pd_index), nullptr);
      if (added != SKARV_SUCCESS) return added;
      if (sd.u.pd_table.pd_entry == nullptr) return SKARV_ERR_BAD_PTR;
    }
    const std::uint64_t offset = byte % 4096;
    // Runs end at their page's end, so a run opens its PD when it starts the
    // page or the class. The PF hears of the PD then, also when an earlier,
    // refused attempt added it.
    new_vf_pd = dev->is_pf == 0 && (offset == 0 || t->last_added_chunk == -1);
    start = reinterpret_cast<std::uint64_t>(sd.u.pd_table.pd_entry[slot].bp.addr.va) + offset;
    page_pa = sd.u.pd_table.pd_page_addr.pa;
    // Small chunks left between the offset and the end of the 4 KB page: an offset of 1024 leaves
    // 16 - 4 = 12. A big chunk fills the page by itself.
    limit = chunk_class == 0 ? static_cast<std::uint32_t>(16 - offset / 256) : 1;
  } else {
    const std::uint64_t offset = byte % SKARV_HMC_SD_SIZE;
    start = reinterpret_cast<std::uint64_t>(sd.u.bp.addr.va) + offset;
    page_pa = sd.u.bp.addr.pa;
    // The same count for a 2 MB page. If the small class starts halfway through an SD that the big
    // class opened, the offset is 0x100000 and 8192 - 4096 = 4096 chunks are left.
    limit = chunk_class == 0 ? static_cast<std::uint32_t>(8192 - offset / 256)
                             : static_cast<std::uint32_t>(512 - offset / 4096);
  }
  // A PF programs the SD itself, with the PD page's address for a paged SD and the 2 MB page's for
  // a direct one. A VF just marks its own record.
  if (sd.valid == 0) {
    sd.valid = 1;
    if (dev->is_pf != 0) {
      const SKARV_STATUS programmed = skarv_hmc_sd_program_one(dev, hmc->hmc_fn_id, page_pa, j, sd.entry_type, 1);
      if (programmed != SKARV_SUCCESS) {
        (void)OxaDebugPrint(kPbleErrorMask, "%s: CQP FAILURE\n", "skarv_pf_hmc_add_bp_for_pble");
        return programmed;
      }
    }
  }
  std::uint32_t run = 0;
  // The unsigned sum wraps on purpose for last_added_chunk -1: with limit 16 it gives 15, the last
  // index of the first run, which is then compared with the class size.
  if (static_cast<std::uint32_t>(t->last_added_chunk) + limit < t->max_chunk_cnt) {
    run = limit;
    (void)OxaDebugPrintSimple("[%s,%04d] cnt_to_allocate[x%04x]\n", "skarv_pf_hmc_add_bp_for_pble",
                              333, run);
  } else {
    // What is left of the class: with 64 chunks, last_added_chunk 55 and limit 16, the sum 71 is
    // too high and the run is 64 - 55 - 1 = 8.
    run = t->max_chunk_cnt - static_cast<std::uint32_t>(t->last_added_chunk) - 1;
    (void)OxaDebugPrintSimple("[%s,%04d] cnt_to_allocate[x%04x]\n", "skarv_pf_hmc_add_bp_for_pble",
                              338, run);
  }
  // A shortened run of big chunks is accepted just when it is the whole class. In a paged SD the
  // limit is 1, so the test catches a run of 0, a class already fully backed.
  if (chunk_class == 1 && run < limit && run != t->max_chunk_cnt) return SKARV_ERR_INVALID_PAGE_DESC_INDEX;
  // A VF's PBLEs are its PF's to add: the request names the run's own
  // first PBLE and its count.
  if (dev->is_pf == 0) {
    // The count is in PBLEs, not chunks: 16 small chunks ask for 512. A refusal returns before
    // last_added_chunk moves, so the next attempt names the same run.
    const SKARV_STATUS asked =
        skarv_vchnl_vf_add_hmc_objs(dev, SKARV_HMC_OBJ_PBLE, static_cast<std::uint32_t>(next), run * t->chunk_size);
    if (asked != SKARV_SUCCESS) {
      (void)OxaDebugPrintSimple("Add PBLEs (%u starting at 0x%08X) failed (%d)\n", run * t->chunk_size,
                                static_cast<std::uint32_t>(next), asked);
      return asked;
    }
  }
  for (std::uint32_t i = 1; i <= run; ++i) {
    // i starts at 1 because last_added_chunk still names the chunk before the run. The second
    // small chunk of a run lies 32 * 8 = 256 bytes after start.
    SKARV_PBLE_CHUNK_INFO& chunk = t->chunk_info[t->last_added_chunk + i];
    chunk.va = start + std::uint64_t{i - 1} * t->chunk_size * 8;
    chunk.first_pble_idx = static_cast<std::uint32_t>(t->last_added_chunk + i) * t->chunk_size + t->first_fpm_idx;
    chunk.bp_valid = 1;
    chunk.in_use = 0;
  }
  t->last_added_chunk += static_cast<std::int32_t>(run);
  if (new_vf_pd) {
    // The PF's control QP tells the engine about the VF's new PD.
    SKARV_MANAGE_VF_PBLE_BP_INFO request{};
    request.sd_idx = j;
    request.first_pd_index = static_cast<std::uint16_t>(slot);
    request.pd_count = 1;
    // Address of the slot's descriptor, not of the page it describes. Descriptors are 8 bytes, so
    // slot 3 is 24 bytes into the PD page.
    request.pd_pl_pba = sd.u.pd_table.pd_page_addr.pa + 8u * slot;
    if (skarv_vf_pble_bp_hook(dev, hmc->hmc_fn_id, &request) != SKARV_SUCCESS) {
      (void)OxaDebugPrint(kPbleErrorMask, "%s: pf_hmc_add_bp_for_pble for VF: error\n", "skarv_pf_hmc_add_bp_for_pble");
      return SKARV_ERR_CQP_COMPL_ERROR;
    }
  }
  return SKARV_SUCCESS;
}

// Searches from chunk 0 each time and does not use next_avail, so a freed low chunk is reused
// before more memory is added.
SKARV_STATUS skarv_sc_pf_hmc_alloc_pble(SKARV_DEVICE* dev, std::uint32_t chunk_class, std::uint32_t* index) {
  if (!PbleDeviceOk(dev, "skarv_sc_pf_hmc_alloc_pble")) return SKARV_ERR_BAD_PTR;
  SKARV_PBLE_TYPE_INFO* t = PbleClass(dev, chunk_class);
  if (t == nullptr || t->chunk_info == nullptr) {
    (void)OxaDebugPrint(kPbleErrorMask, "%s: skarv_sc_pf_hmc_alloc_pble: bad chunk_info ptr\n",
                        "skarv_sc_pf_hmc_alloc_pble");
    return SKARV_ERR_BAD_PTR;
  }
  std::uint32_t k = 0;
  while (k < t->max_chunk_cnt && t->chunk_info[k].in_use != 0) ++k;
  if (k == t->max_chunk_cnt) return SKARV_ERR_NO_PBLCHUNKS_AVAILABLE;
  (void)OxaDebugPrintSimple("[%s,%04d] next_avail[%04d] \n", "skarv_sc_pf_hmc_alloc_pble", 478, k);
  // The chunks below k are in use and therefore backed, and pages are added in index order, so the
  // new run begins at k itself.
  if (t->chunk_info[k].bp_valid == 0) {
    const SKARV_STATUS backed = skarv_pf_hmc_add_bp_for_pble(dev, dev->hmc_fn_id, chunk_class);
    if (backed != SKARV_SUCCESS) return backed;
    if (t->chunk_info[k].bp_valid == 0) return SKARV_ERR_INVALID_PAGE_DESC_INDEX;
  }
  if (index != nullptr) *index = k;
  // Has to follow the backing call, which clears in_use on each chunk of its run. A failure above
  // leaves the chunk free.
  t->chunk_info[k].in_use = 1;
  return SKARV_SUCCESS;
}

// Clears the mark and keeps the page, so a later allocation of this chunk needs no HMC work.
// Freeing a chunk that is already free succeeds and changes nothing.
SKARV_STATUS skarv_sc_pfvf_hmc_free_pble(SKARV_DEVICE* dev, std::uint32_t chunk_class, std::uint32_t index) {
  SKARV_PBLE_TYPE_INFO* t = PbleClass(dev, chunk_class);
  if (t == nullptr || t->chunk_info == nullptr || index >= t->max_chunk_cnt) {
    (void)OxaDebugPrint(kPbleErrorMask, "%s: skarv_sc_pfvf_hmc_free_pble: invalid pble index 0x%x\n",
                        "skarv_sc_pfvf_hmc_free_pble", index);
    return SKARV_ERR_INVALID_PBLE_INDEX;
  }
  t->chunk_info[index].in_use = 0;
  return SKARV_SUCCESS;
}

// Returns the address recorded when the chunk was backed. Neither bp_valid nor in_use is tested,
// so the index should come from an allocation; on an error *va is left as it was.
SKARV_STATUS skarv_sc_pf_hmc_pble_get_va(SKARV_DEVICE* dev, std::uint32_t chunk_class, std::uint32_t index,
                                         void** va) {
  SKARV_PBLE_TYPE_INFO* t = PbleClass(dev, chunk_class);
  if (t != nullptr)
    (void)OxaDebugPrintSimple("[%s,%04d]: type_info[%p] chunk_size[%04d] idx[%04d]  max_chunk_cnt[%04d]\n",
                              "skarv_sc_pf_hmc_pble_get_va", 506, static_cast<void*>(t), chunk_class, index,
                              t->max_chunk_cnt);
  if (t == nullptr || t->chunk_info == nullptr || index >= t->max_chunk_cnt) {
    (void)OxaDebugPrint(kPbleErrorMask, "%s: skarv_sc_pf_hmc_pble_get_va: invalid pble index 0x%x\n",
                        "skarv_sc_pf_hmc_pble_get_va", index);
    return SKARV_ERR_INVALID_PBLE_INDEX;
  }
  *va = reinterpret_cast<void*>(t->chunk_info[index].va);
  (void)OxaDebugPrintSimple("[%s,%04d] va[%llxh] \n", "skarv_sc_pf_hmc_pble_get_va", 522,
                            static_cast<unsigned long long>(t->chunk_info[index].va));
  return SKARV_SUCCESS;
}

// Gives the chunk's first PBLE counted from the start of the PBLE range. Small chunk 2 of a class
// that starts at PBLE 2048 gives 2 * 32 + 2048 = 2112.
SKARV_STATUS skarv_sc_pf_hmc_pble_get_first_fpm_idx(SKARV_DEVICE* dev, std::uint32_t chunk_class, std::uint32_t index,
                                                    std::uint32_t* first) {
  SKARV_PBLE_TYPE_INFO* t = PbleClass(dev, chunk_class);
  if (t == nullptr || t->chunk_info == nullptr || index >= t->max_chunk_cnt) {
    (void)OxaDebugPrint(kPbleErrorMask, "%s: pble_get_first_fpm_idx: invalid pble index 0x%x\n",
                        "skarv_sc_pf_hmc_pble_get_first_fpm_idx", index);
    return SKARV_ERR_INVALID_PBLE_INDEX;
  }
  *first = t->chunk_info[index].first_pble_idx;
  (void)OxaDebugPrintSimple("[%s,%04d]  type_info[%p] indx[x%04x] max_chunk_cnt[x%04x] first_pble_idx[x%04x]\n",
                            "skarv_sc_pf_hmc_pble_get_first_fpm_idx", 548, static_cast<void*>(t), index,
                            t->max_chunk_cnt, *first);
  return SKARV_SUCCESS;
}

// Stops at the first SD that cannot be cleared. That SD and those after it keep their valid marks,
// so another call takes up the work there.
SKARV_STATUS skarv_sc_pf_hmc_del_pble_objects(SKARV_DEVICE* dev, std::uint8_t hmc_fn_id) {
  SKARV_HMC_INFO* hmc = dev != nullptr ? PbleHmc(dev, hmc_fn_id) : nullptr;
  if (hmc == nullptr || hmc->sd_table.sd_entry == nullptr) {
    (void)OxaDebugPrint(kPbleErrorMask,
                        "%s: skarv_pf_hmc_delete_pble_objects: bad hmc_info or hmc_info->sd_table.sd_entry\n",
                        "skarv_sc_pf_hmc_del_pble_objects");
    return SKARV_ERR_BAD_PTR;
  }
  const SKARV_HMC_OBJ_INFO& obj = hmc->hmc_obj[SKARV_HMC_OBJ_PBLE];
  // With no objects the last-byte sum below would fall one short of the base.
  if (obj.cnt == 0) return SKARV_SUCCESS;
  const std::uint64_t first = obj.base / SKARV_HMC_SD_SIZE;
  std::uint64_t end = (obj.base + std::uint64_t{obj.cnt} * obj.size - 1) / SKARV_HMC_SD_SIZE + 1;
  const std::uint64_t limit = std::uint64_t{hmc->sd_table.sd_cnt} + hmc->first_sd_index;
  if (end > limit) end = limit;
  SKARV_STATUS result = SKARV_SUCCESS;
  for (std::uint64_t j = first; j < end; ++j) {
    SKARV_SD_ENTRY& sd = hmc->sd_table.sd_entry[j];
    if (sd.valid == 0) continue;
    if (sd.entry_type == SKARV_SD_TYPE_PAGED) {
      SKARV_HMC_PD_TABLE& table = sd.u.pd_table;
      for (std::uint32_t slot = 0; table.pd_entry != nullptr && slot < SKARV_PD_PER_SD; ++slot) {
        SKARV_PD_ENTRY& pd = table.pd_entry[slot];
        if (pd.valid == 0) continue;
        // Done for the PF's own HMC and not for a VF's. The value packs the SD, bit 15 and the
        // slot: SD 2, slot 3 gives 0x38002.
        if (dev->is_pf != 0 && hmc == dev->hmc_info)
          (void)OxaWriteMacRegister32(dev->hw->back_adapter, SKARV_PF_PD_INVALIDATE,
                                      static_cast<std::uint32_t>(j) | 0x8000u | slot << 16);
        // rsrc_pg marks a page that was supplied by someone else, who also frees it.
        if (pd.rsrc_pg == 0) (void)skarv_free_dma_mem(dev->hw, &pd.bp.addr);
        pd.valid = 0;
        // The last valid entry takes the record array with it. Clearing pd_entry ends the loop,
        // which would otherwise go on reading freed memory.
        if (--table.ref_cnt == 0) {
          (void)skarv_free_virt_mem(dev->hw, &table.pd_entry_virt_mem);
          table.pd_entry = nullptr;
        }
      }
      // Reached with records still held when no entry was valid, as the loop frees them on the
      // last valid one.
      if (table.pd_entry_virt_mem.va != nullptr) {
        (void)skarv_free_virt_mem(dev->hw, &table.pd_entry_virt_mem);
        table.pd_entry = nullptr;
      }
      // The adapter must not keep an SD whose PD page is about to go.
      result = skarv_hmc_sd_program_one(dev, hmc->hmc_fn_id, 0, static_cast<std::uint32_t>(j), sd.entry_type, 0);
      if (result != SKARV_SUCCESS) {
        (void)OxaDebugPrintSimple("%s,%04d] CLEAR SD CQP CMD failed\n", "skarv_sc_pf_hmc_del_pble_objects", 728);
        return result;
      }
      (void)skarv_free_dma_mem(dev->hw, &table.pd_page_addr);
    } else if (sd.entry_type == SKARV_SD_TYPE_DIRECT) {
      result = skarv_hmc_sd_program_one(dev, hmc->hmc_fn_id, 0, static_cast<std::uint32_t>(j), sd.entry_type, 0);
      if (result != SKARV_SUCCESS) {
        (void)OxaDebugPrintSimple("%s,%04d] CLEAR SD CQP CMD failed\n",
                                  "skarv_sc_pf_hmc_del_pble_objects", 728);
        return result;
      }
      (void)skarv_free_dma_mem(dev->hw, &sd.u.bp.addr);
    }
    sd.valid = 0;
    --hmc->sd_table.use_cnt;
  }
  return result;
}
