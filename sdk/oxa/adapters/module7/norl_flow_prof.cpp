// Flow profiles, flow entries and the per-VSI field sets of block 3.
#include <cstring>

#include "sdk/oxa/adapters/module7/norl_flex_tables.h"
#include "sdk/oxa/adapters/module7/norl_flow.h"
#include "sdk/oxa/adapters/module7/norl_osdep.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/adapters/module7/norl_switch.h"

namespace {

// Keeps each block's software list of flow profiles in step with the hardware, and remembers which
// field sets a VSI uses so that they can be put back later. A profile owns its segments, actions
// and entries and carries a bitmap of the VSIs attached to it; a VSI's bit is set only after the
// hardware call succeeded. Field sets are one-segment profiles in NORL_FLOW_FIELD_SET_BLK, shared
// by VSIs and mirrored in the records on fs_list. Locks nest in one order: fs_lock, then the
// block's flow_lock, then a profile's entries_lock.
constexpr const char* kSourceFile = __FILE__;

// The functions below fill in only part of what they allocate: the VSI maps of a new profile and a
// new record are never cleared here. They rely on the allocator returning zeroed memory.
void* Alloc(std::uint32_t size) { return OxaAllocateMemory(size, kSourceFile, __LINE__); }
void Free(void* p) {
  if (p != nullptr) OxaFreeMemory(p, kSourceFile, __LINE__);
}

NORL_BLK_INFO* Blk(NORL_HW* hw, std::uint32_t blk) {
  // Null stands for a null hw, a block number out of range or a block that is not set up, so
  // callers need one test for all three.
  if (hw == nullptr || blk >= NORL_BLK_COUNT || !hw->blk[blk].is_set) return nullptr;
  return &hw->blk[blk];
}

// Maps are arrays of 32-bit words: bit 37 is bit 5 of word 1. Nothing here checks the range, so
// the handle must already be below NORL_MAX_VSI.
bool TestBit(const std::uint32_t* map, std::uint32_t bit) { return (map[bit / 32] >> (bit % 32)) & 1u; }
void SetBit(std::uint32_t* map, std::uint32_t bit) { map[bit / 32] |= 1u << (bit % 32); }
void ClearBit(std::uint32_t* map, std::uint32_t bit) { map[bit / 32] &= ~(1u << (bit % 32)); }
bool AnyBit(const std::uint32_t* map) {
  for (std::uint32_t i = 0; i < NORL_FLOW_VSI_WORDS; ++i) {
    if (map[i] != 0) return true;
  }
  return false;
}

// The cast holds only while the link is the first member of NORL_FLOW_PROFILE. Entries and
// field-set records are cast from their links in the same way, so their links must stay first too.
NORL_FLOW_PROFILE* AsProf(NORL_LIST_ENTRY* e) { return reinterpret_cast<NORL_FLOW_PROFILE*>(e); }

bool ValidVsi(NORL_HW* hw, std::uint16_t vsi_handle) {
  // The range test comes before the lookup and also makes the handle usable as a bit index in the
  // VSI maps.
  return vsi_handle < NORL_MAX_VSI && norl_vsi_handle_valid(hw, vsi_handle);
}

void FreeEntry(NORL_FLOW_ENTRY* entry) {
  Free(entry->data);
  Free(entry->acts);
  Free(entry);
}

// Expects the profile to be unlinked from its block, with its lock and entry list initialised.
// norl_add_flow_profile therefore frees the pieces itself when a profile fails half-way.
void FreeProfile(NORL_FLOW_PROFILE* prof) {
  while (!norl_list_empty(&prof->entries)) {
    auto* e = reinterpret_cast<NORL_FLOW_ENTRY*>(prof->entries.next);
    norl_list_del(&e->link);
    FreeEntry(e);
  }
  norl_destroy_lock(&prof->entries_lock);
  Free(prof->acts);
  Free(prof);
}

// The first profile of the block matching direction, segments and (when
// asked) fields and VSI. The caller holds the block's flow-profile lock.
NORL_FLOW_PROFILE* FindProfile(NORL_BLK_INFO* b, bool any_dir, std::uint32_t dir, const NORL_FLOW_SEG* segs,
                               std::uint8_t segs_cnt, bool cmp_fields, bool cmp_vsi, NORL_HW* hw,
                               std::uint16_t vsi_handle) {
  for (NORL_LIST_ENTRY* e = b->flow_profiles.next; e != &b->flow_profiles; e = e->next) {
    NORL_FLOW_PROFILE* p = AsProf(e);
    if (!any_dir && p->dir != dir) continue;
    if (p->segs_cnt == 0 || p->segs_cnt != segs_cnt) continue;
    // The VSI test applies to a valid handle only; with an invalid one the other criteria decide
    // alone.
    if (cmp_vsi && ValidVsi(hw, vsi_handle) && !TestBit(p->vsis, vsi_handle)) continue;
    bool same = true;
    for (std::uint8_t i = 0; i < segs_cnt && same; ++i) {
      // Headers must be equal bit for bit, not merely overlap; with cmp_fields the matched fields
      // must be equal too.
      same = p->segs[i].hdrs == segs[i].hdrs && (!cmp_fields || p->segs[i].match == segs[i].match);
    }
    if (same) return p;
  }
  return nullptr;
}

NORL_FLOW_PROFILE* FindProfileById(NORL_BLK_INFO* b, std::uint64_t id) {
  for (NORL_LIST_ENTRY* e = b->flow_profiles.next; e != &b->flow_profiles; e = e->next) {
    if (AsProf(e)->id == id) return AsProf(e);
  }
  return nullptr;
}

NORL_STATUS AttachVsi(NORL_HW* hw, std::uint32_t blk, NORL_FLOW_PROFILE* prof, std::uint16_t vsi_handle) {
  if (TestBit(prof->vsis, vsi_handle)) return NORL_SUCCESS;
  // The map is indexed by the VSI handle, whereas the hardware call takes the VSI number that
  // belongs to it. The bit is set last, so after a failure the map still says that the VSI is not
  // attached.
  const NORL_STATUS status = norl_add_profile_to_vsi(hw, blk, norl_hw_vsi_num(hw, vsi_handle), prof->id);
  if (status != NORL_SUCCESS) {
    norl_debug(hw, NORL_DBG_INIT, "HW profile add failed, %d\n", status);
    return status;
  }
  SetBit(prof->vsis, vsi_handle);
  return NORL_SUCCESS;
}

NORL_STATUS DetachVsi(NORL_HW* hw, std::uint32_t blk, NORL_FLOW_PROFILE* prof, std::uint16_t vsi_handle) {
  // Detaching a VSI that is not attached counts as success, which lets norl_remove_vsi_field_set
  // ask for a detach without testing first.
  if (!TestBit(prof->vsis, vsi_handle)) return NORL_SUCCESS;
  const NORL_STATUS status = norl_remove_profile_from_vsi(hw, blk, norl_hw_vsi_num(hw, vsi_handle), prof->id);
  if (status != NORL_SUCCESS) {
    norl_debug(hw, NORL_DBG_INIT, "HW profile remove failed, %d\n", status);
    return status;
  }
  // Cleared only once the hardware removal succeeded; after a failure the VSI still counts as
  // attached and the detach can be tried again.
  ClearBit(prof->vsis, vsi_handle);
  return NORL_SUCCESS;
}

// Removes a profile found in the block's list (its entries, its HW profile).
NORL_STATUS RemoveProfile(NORL_HW* hw, std::uint32_t blk, NORL_FLOW_PROFILE* prof) {
  // The caller holds the block's flow_lock. Entries go first, so if the hardware removal below
  // fails the profile stays in the list, but without entries.
  norl_acquire_lock(&prof->entries_lock);
  while (!norl_list_empty(&prof->entries)) {
    auto* e = reinterpret_cast<NORL_FLOW_ENTRY*>(prof->entries.next);
    norl_list_del(&e->link);
    FreeEntry(e);
  }
  norl_release_lock(&prof->entries_lock);
  const NORL_STATUS status = norl_remove_hw_profile(hw, blk, prof->id);
  if (status != NORL_SUCCESS) return status;
  // Unlinking and freeing wait for the hardware removal to succeed. Afterwards the caller's
  // pointer is dead, so a loop over the profiles must have read the next link before calling.
  norl_list_del(&prof->link);
  FreeProfile(prof);
  return NORL_SUCCESS;
}

// ---- field-set records ----

NORL_FIELD_SET* FindRecord(NORL_HW* hw, std::uint64_t fields, std::uint32_t hdrs) {
  for (NORL_LIST_ENTRY* e = hw->fs_list.next; e != &hw->fs_list; e = e->next) {
    auto* r = reinterpret_cast<NORL_FIELD_SET*>(e);
    if (r->fields == fields && r->hdrs == hdrs) return r;
  }
  return nullptr;
}

NORL_STATUS RecordFieldSet(NORL_HW* hw, const NORL_FLOW_PROFILE* prof, std::uint16_t vsi_handle) {
  // The key comes from the profile's last segment. ForgetFieldSet derives it in the same way,
  // otherwise it would not find the record again.
  const NORL_FLOW_SEG& seg = prof->segs[prof->segs_cnt - 1];
  NORL_FIELD_SET* r = FindRecord(hw, seg.match, seg.hdrs);
  if (r == nullptr) {
    r = static_cast<NORL_FIELD_SET*>(Alloc(sizeof(NORL_FIELD_SET)));
    if (r == nullptr) return NORL_ERR_NO_MEMORY;
    r->fields = seg.match;
    r->hdrs = seg.hdrs;
    norl_list_add_tail(&r->link, &hw->fs_list);
  }
  SetBit(r->vsis, vsi_handle);
  return NORL_SUCCESS;
}

// Reads the key from the profile, so it has to run before RemoveProfile frees that. The record
// itself goes with its last VSI.
void ForgetFieldSet(NORL_HW* hw, const NORL_FLOW_PROFILE* prof, std::uint16_t vsi_handle) {
  const NORL_FLOW_SEG& seg = prof->segs[prof->segs_cnt - 1];
  NORL_FIELD_SET* r = FindRecord(hw, seg.match, seg.hdrs);
  if (r == nullptr) return;
  ClearBit(r->vsis, vsi_handle);
  if (!AnyBit(r->vsis)) {
    norl_list_del(&r->link);
    Free(r);
  }
}

// Gives the VSI this field set in place of one it has for the same headers: the old one is
// detached, then the VSI joins a profile with exactly these fields, or a new one is made. The
// caller holds fs_lock, which guards the records.
NORL_STATUS AddFieldSet(NORL_HW* hw, std::uint16_t vsi_handle, std::uint64_t fields, std::uint32_t hdrs) {
  NORL_BLK_INFO* b = &hw->blk[NORL_FLOW_FIELD_SET_BLK];
  auto* seg = static_cast<NORL_FLOW_SEG*>(Alloc(sizeof(NORL_FLOW_SEG)));
  if (seg == nullptr) return NORL_ERR_NO_MEMORY;
  NORL_STATUS status = norl_flow_build_field_set_segment(seg, fields, hdrs);
  if (status != NORL_SUCCESS) {
    Free(seg);
    return status;
  }
  constexpr std::uint32_t kBlk = NORL_FLOW_FIELD_SET_BLK;
  norl_acquire_lock(&b->flow_lock);
  // Already attached to the profile of exactly these fields: nothing to do.
  if (FindProfile(b, false, NORL_FLOW_DIR_FIELD_SET, seg, 1, true, true, hw, vsi_handle) != nullptr) {
    norl_release_lock(&b->flow_lock);
    Free(seg);
    return NORL_SUCCESS;
  }
  // A profile of the same headers this VSI uses is given up first.
  NORL_FLOW_PROFILE* old = nullptr;
  for (NORL_LIST_ENTRY* e = b->flow_profiles.next; e != &b->flow_profiles; e = e->next) {
    NORL_FLOW_PROFILE* p = AsProf(e);
    // Only the headers are compared, because an exact match for this VSI has already returned
    // above. With equal headers, a VSI that has fields 0x300 and now asks for 0x3300 gives up the
    // 0x300 profile here.
    if (p->dir == NORL_FLOW_DIR_FIELD_SET && p->segs_cnt == 1 && p->segs[0].hdrs == seg->hdrs &&
        TestBit(p->vsis, vsi_handle)) {
      old = p;
      break;
    }
  }
  if (old != nullptr) {
    status = DetachVsi(hw, kBlk, old, vsi_handle);
    if (status == NORL_SUCCESS) {
      ForgetFieldSet(hw, old, vsi_handle);
      if (!AnyBit(old->vsis)) status = RemoveProfile(hw, kBlk, old);
    }
    if (status != NORL_SUCCESS) {
      norl_release_lock(&b->flow_lock);
      Free(seg);
      return status;
    }
  }
  NORL_FLOW_PROFILE* prof = FindProfile(b, false, NORL_FLOW_DIR_FIELD_SET, seg, 1, true, false, hw, vsi_handle);
  // Released here because norl_add_flow_profile takes the same lock itself. The fs_lock stays
  // held, so no second call of this function can run in between.
  norl_release_lock(&b->flow_lock);
  if (prof != nullptr) {
    status = AttachVsi(hw, kBlk, prof, vsi_handle);
  } else {
    // The id packs the headers into the upper half and the low 32 bits of the fields into the
    // lower half: headers 0x5 with fields 0x300 give 0x0000000500000300.
    const std::uint64_t id = (static_cast<std::uint64_t>(seg->hdrs) << 32) | (fields & 0xFFFFFFFFull);
    status = norl_add_flow_profile(hw, kBlk, NORL_FLOW_DIR_FIELD_SET, id, seg, 1, nullptr, 0, &prof);
    if (status == NORL_SUCCESS) {
      status = AttachVsi(hw, kBlk, prof, vsi_handle);
      // A profile made for this VSI is taken back when the VSI cannot join it; the caller still
      // gets the attach error.
      if (status != NORL_SUCCESS) (void)norl_remove_flow_profile(hw, kBlk, id);
    }
  }
  // Recorded last, so that a replay does not bring back a field set that could not be attached.
  if (status == NORL_SUCCESS) status = RecordFieldSet(hw, prof, vsi_handle);
  Free(seg);
  return status;
}

}  // namespace

// ---- profiles ----

NORL_STATUS norl_add_flow_profile(NORL_HW* hw, std::uint32_t blk, std::uint32_t dir, std::uint64_t id,
                                  const NORL_FLOW_SEG* segs, std::uint8_t segs_cnt, const std::uint8_t* acts,
                                  std::uint8_t acts_cnt, NORL_FLOW_PROFILE** prof) {
  if (segs_cnt > NORL_FLOW_MAX_SEGS) return NORL_ERR_MAX_LIMIT;
  if (segs_cnt == 0) return NORL_ERR_PARAM;
  if (segs == nullptr) return NORL_ERR_BAD_PTR;
  NORL_STATUS status = norl_flow_validate_segments(segs, segs_cnt);
  if (status != NORL_SUCCESS) return status;
  NORL_BLK_INFO* b = Blk(hw, blk);
  if (b == nullptr) return NORL_ERR_PARAM;
  norl_acquire_lock(&b->flow_lock);
  if (prof == nullptr || (acts_cnt != 0 && acts == nullptr)) {
    norl_release_lock(&b->flow_lock);
    return NORL_ERR_BAD_PTR;
  }
  auto* p = static_cast<NORL_FLOW_PROFILE*>(Alloc(sizeof(NORL_FLOW_PROFILE)));
  if (p == nullptr) {
    norl_release_lock(&b->flow_lock);
    return NORL_ERR_NO_MEMORY;
  }
  p->id = id;
  p->dir = dir;
  p->segs_cnt = segs_cnt;
  std::memcpy(p->segs, segs, sizeof(NORL_FLOW_SEG) * segs_cnt);
  if (acts_cnt != 0) {
    p->acts = static_cast<std::uint8_t*>(Alloc(8u * acts_cnt));
    if (p->acts == nullptr) status = NORL_ERR_NO_MEMORY;
    else std::memcpy(p->acts, acts, 8u * acts_cnt);
    p->acts_cnt = acts_cnt;
  }
  // Later steps run only while status is still NORL_SUCCESS, so each failure from here on ends in
  // the one clean-up below, where build may be null.
  auto* build = status == NORL_SUCCESS ? static_cast<NORL_FLOW_BUILD*>(Alloc(sizeof(NORL_FLOW_BUILD))) : nullptr;
  if (status == NORL_SUCCESS && build == nullptr) status = NORL_ERR_NO_MEMORY;
  if (status == NORL_SUCCESS) {
    build->blk = blk;
    build->prof = p;
    status = norl_flow_process_segments(hw, build);
    if (status != NORL_SUCCESS) norl_debug(hw, NORL_DBG_INIT, "Error processing a flow's packet segments\n");
  }
  if (status == NORL_SUCCESS) {
    std::uint8_t fv[NORL_MAX_FV_WORDS * NORL_FV_WORD_SIZE] = {};
    // Each slot takes four bytes: prot_id, the offset's low byte, its high byte and a zero. Slot 2
    // with offset 0x0112 puts 0x12 in byte 9 and 0x01 in byte 10. The second bound keeps a wider
    // block from writing past the array.
    for (std::uint32_t i = 0; i < b->fv_width && i < NORL_MAX_FV_WORDS; ++i) {
      fv[i * 4] = build->es[i].prot_id;
      fv[i * 4 + 1] = static_cast<std::uint8_t>(build->es[i].off);
      fv[i * 4 + 2] = static_cast<std::uint8_t>(build->es[i].off >> 8);
    }
    status = norl_add_hw_profile(hw, blk, id, reinterpret_cast<const std::uint8_t*>(build->ptypes), fv);
    if (status != NORL_SUCCESS) norl_debug(hw, NORL_DBG_INIT, "Error adding a HW flow profile\n");
  }
  Free(build);
  if (status != NORL_SUCCESS) {
    Free(p->acts);
    Free(p);
    norl_release_lock(&b->flow_lock);
    return status;
  }
  // Nothing fails from here on. Lock and entry list must be ready before the profile is listed,
  // because others can find it then.
  norl_init_lock(&p->entries_lock);
  norl_init_list_head(&p->entries);
  norl_list_add_tail(&p->link, &b->flow_profiles);
  *prof = p;
  norl_release_lock(&b->flow_lock);
  return NORL_SUCCESS;
}

NORL_STATUS norl_remove_flow_profile(NORL_HW* hw, std::uint32_t blk, std::uint64_t id) {
  NORL_BLK_INFO* b = Blk(hw, blk);
  if (b == nullptr) return NORL_ERR_PARAM;
  norl_acquire_lock(&b->flow_lock);
  NORL_FLOW_PROFILE* p = FindProfileById(b, id);
  const NORL_STATUS status = p == nullptr ? NORL_ERR_DOES_NOT_EXIST : RemoveProfile(hw, blk, p);
  norl_release_lock(&b->flow_lock);
  return status;
}

std::uint64_t norl_lookup_flow_profile(NORL_HW* hw, std::uint32_t blk, std::uint32_t dir,
                                       const NORL_FLOW_SEG* segs, std::uint8_t segs_cnt) {
  NORL_BLK_INFO* b = Blk(hw, blk);
  if (b == nullptr || segs == nullptr) return NORL_FLOW_PROF_NONE;
  norl_acquire_lock(&b->flow_lock);
  // The fields have to match as well, but not the VSI, so the handle 0 passed here is not looked
  // at.
  NORL_FLOW_PROFILE* p = FindProfile(b, false, dir, segs, segs_cnt, true, false, hw, 0);
  norl_release_lock(&b->flow_lock);
  return p != nullptr ? p->id : NORL_FLOW_PROF_NONE;
}

NORL_STATUS norl_flow_profile_join_vsi_group(NORL_HW* hw, std::uint32_t blk, std::uint16_t vsi_handle,
                                             std::uint16_t vsig) {
  NORL_BLK_INFO* b = Blk(hw, blk);
  if (b == nullptr || !ValidVsi(hw, vsi_handle)) return NORL_ERR_PARAM;
  norl_acquire_lock(&b->flow_lock);
  const NORL_STATUS status = norl_vsi_join_group(hw, blk, norl_hw_vsi_num(hw, vsi_handle), vsig);
  norl_release_lock(&b->flow_lock);
  return status;
}

NORL_STATUS norl_hw_profile_of_flow(NORL_HW* hw, std::uint32_t blk, std::uint64_t id, std::uint8_t* prof_id) {
  if (prof_id == nullptr) return NORL_ERR_BAD_PTR;
  // Translates the caller's 64-bit id into the profile number kept in the hardware table. The
  // result is written only on success.
  const NORL_HW_PROFILE* p = norl_find_hw_profile(hw, blk, id);
  if (p == nullptr) return NORL_ERR_DOES_NOT_EXIST;
  *prof_id = p->prof_id;
  return NORL_SUCCESS;
}

// ---- entries ----

NORL_STATUS norl_add_flow_entry(NORL_HW* hw, std::uint32_t blk, std::uint64_t prof_id, std::uint64_t entry_id,
                                std::uint16_t vsi_handle, std::uint32_t priority, void* data,
                                const std::uint8_t* acts, std::uint8_t acts_cnt, NORL_FLOW_ENTRY** entry) {
  if (acts_cnt != 0 && acts == nullptr) return NORL_ERR_PARAM;
  if (entry == nullptr || (blk != NORL_FLOW_FIELD_SET_BLK && data == nullptr)) return NORL_ERR_BAD_PTR;
  if (!ValidVsi(hw, vsi_handle)) return NORL_ERR_PARAM;
  NORL_BLK_INFO* b = Blk(hw, blk);
  if (b == nullptr) return NORL_ERR_PARAM;
  norl_acquire_lock(&b->flow_lock);
  NORL_FLOW_PROFILE* p = FindProfileById(b, prof_id);
  NORL_STATUS status = p == nullptr ? NORL_ERR_DOES_NOT_EXIST : NORL_SUCCESS;
  NORL_FLOW_ENTRY* e = nullptr;
  if (status == NORL_SUCCESS) {
    // Memory is taken before the VSI is attached, so running out of it leaves the hardware
    // untouched.
    e = static_cast<NORL_FLOW_ENTRY*>(Alloc(sizeof(NORL_FLOW_ENTRY)));
    if (e == nullptr) status = NORL_ERR_NO_MEMORY;
  }
  // An entry pulls its VSI into the profile. Removing the entry later does not undo this; the VSI
  // stays attached until it is detached or the profile goes.
  if (status == NORL_SUCCESS) status = AttachVsi(hw, blk, p, vsi_handle);
  if (status == NORL_SUCCESS) {
    e->id = entry_id;
    e->vsi = vsi_handle;
    e->prof = p;
    e->priority = priority;
    // Entries are kept for blocks 2 and 3 alone; for others the entry is freed below and the
    // caller's pointer stays unset.
    if (blk == 2 || blk == 3) {
      norl_acquire_lock(&p->entries_lock);
      norl_list_add_tail(&e->link, &p->entries);
      norl_release_lock(&p->entries_lock);
      *entry = e;
    } else {
      status = NORL_ERR_NOT_IMPL;
    }
  }
  if (status != NORL_SUCCESS && e != nullptr) FreeEntry(e);
  norl_release_lock(&b->flow_lock);
  return status;
}

NORL_STATUS norl_remove_flow_entry(NORL_HW* hw, NORL_FLOW_ENTRY* entry) {
  (void)hw;
  if (entry == nullptr || entry->prof == nullptr) return NORL_ERR_PARAM;
  // Takes the profile's lock but not the block's, so the profile must outlive the call.
  norl_acquire_lock(&entry->prof->entries_lock);
  norl_list_del(&entry->link);
  norl_release_lock(&entry->prof->entries_lock);
  FreeEntry(entry);
  return NORL_SUCCESS;
}

NORL_FLOW_ENTRY* norl_lookup_flow_entry(NORL_HW* hw, std::uint32_t blk, std::uint64_t entry_id) {
  NORL_BLK_INFO* b = Blk(hw, blk);
  if (b == nullptr) return nullptr;
  NORL_FLOW_ENTRY* found = nullptr;
  norl_acquire_lock(&b->flow_lock);
  // Entry ids are not checked for duplicates when added, so the first hit in list order wins. The
  // pointer returned stays good only until the entry or its profile is removed.
  for (NORL_LIST_ENTRY* pe = b->flow_profiles.next; pe != &b->flow_profiles && found == nullptr; pe = pe->next) {
    NORL_FLOW_PROFILE* p = AsProf(pe);
    for (NORL_LIST_ENTRY* e = p->entries.next; e != &p->entries; e = e->next) {
      if (reinterpret_cast<NORL_FLOW_ENTRY*>(e)->id == entry_id) {
        found = reinterpret_cast<NORL_FLOW_ENTRY*>(e);
        break;
      }
    }
  }
  norl_release_lock(&b->flow_lock);
  return found;
}

// ---- VSI field sets ----

NORL_STATUS norl_add_vsi_field_set(NORL_HW* hw, std::uint16_t vsi_handle, std::uint64_t fields,
                                   std::uint32_t hdrs) {
  if (hw == nullptr || fields == 0 || !ValidVsi(hw, vsi_handle)) return NORL_ERR_PARAM;
  if (!hw->fs_ready || Blk(hw, NORL_FLOW_FIELD_SET_BLK) == nullptr) return NORL_ERR_PARAM;
  norl_acquire_lock(&hw->fs_lock);
  const NORL_STATUS status = AddFieldSet(hw, vsi_handle, fields, hdrs);
  norl_release_lock(&hw->fs_lock);
  return status;
}

NORL_STATUS norl_remove_vsi_field_set(NORL_HW* hw, std::uint16_t vsi_handle, std::uint64_t fields,
                                      std::uint32_t hdrs) {
  if (hw == nullptr || fields == 0 || !ValidVsi(hw, vsi_handle)) return NORL_ERR_PARAM;
  NORL_BLK_INFO* b = Blk(hw, NORL_FLOW_FIELD_SET_BLK);
  if (!hw->fs_ready || b == nullptr) return NORL_ERR_PARAM;
  auto* seg = static_cast<NORL_FLOW_SEG*>(Alloc(sizeof(NORL_FLOW_SEG)));
  if (seg == nullptr) return NORL_ERR_NO_MEMORY;
  norl_acquire_lock(&hw->fs_lock);
  NORL_STATUS status = norl_flow_build_field_set_segment(seg, fields, hdrs);
  NORL_FLOW_PROFILE* prof = nullptr;
  if (status == NORL_SUCCESS) {
    norl_acquire_lock(&b->flow_lock);
    // The search ignores the VSI, so asking to remove a field set that others use but this VSI
    // does not ends in success with nothing detached.
    prof = FindProfile(b, false, NORL_FLOW_DIR_FIELD_SET, seg, 1, true, false, hw, vsi_handle);
    if (prof == nullptr) status = NORL_ERR_DOES_NOT_EXIST;
    if (status == NORL_SUCCESS) status = DetachVsi(hw, NORL_FLOW_FIELD_SET_BLK, prof, vsi_handle);
    if (status == NORL_SUCCESS) {
      ForgetFieldSet(hw, prof, vsi_handle);
      if (!AnyBit(prof->vsis)) status = RemoveProfile(hw, NORL_FLOW_FIELD_SET_BLK, prof);
    }
    norl_release_lock(&b->flow_lock);
  }
  norl_release_lock(&hw->fs_lock);
  Free(seg);
  return status;
}

NORL_STATUS norl_add_field_set_types(NORL_HW* hw, std::uint16_t vsi_handle, std::uint64_t types) {
  if (hw == nullptr || types == 0 || !ValidVsi(hw, vsi_handle)) return NORL_ERR_PARAM;
  constexpr std::uint64_t kIpv4Bits = 0xFFull << 29;  // 29-36
  constexpr std::uint64_t kIpv6Bits = 0xFFull << 39;  // 39-46
  if (types & ~(kIpv4Bits | kIpv6Bits)) return NORL_ERR_CFG;
  // Bits 35 and 36 are added to any IPv4 request, so the 0x300 step comes first. A request for bit
  // 33 alone becomes bits 33, 35 and 36: the first round adds 0x300, the second 0x3300, and then
  // no bits are left. IPv6 does the same with bits 45 and 46.
  if (types & kIpv4Bits) types |= (1ull << 35) | (1ull << 36);
  if (types & kIpv6Bits) types |= (1ull << 45) | (1ull << 46);
  struct Step {
    std::uint64_t bits;
    std::uint64_t fields;
  };
  static constexpr Step kIpv4[] = {{(1ull << 35) | (1ull << 36), 0x300},
                                   {(1ull << 32) | (1ull << 33), 0x3300},
                                   {(1ull << 29) | (1ull << 30) | (1ull << 31), 0xC300},
                                   {1ull << 34, 0x30300}};
  static constexpr Step kIpv6[] = {{(1ull << 45) | (1ull << 46), 0xC00},
                                   {(1ull << 42) | (1ull << 43), 0x3C00},
                                   {(1ull << 39) | (1ull << 40) | (1ull << 41), 0xCC00},
                                   {1ull << 44, 0x30C00}};
  while (types != 0) {
    const Step* steps = (types & kIpv4Bits) ? kIpv4 : kIpv6;
    const Step* chosen = nullptr;
    for (std::uint32_t i = 0; i < 4 && chosen == nullptr; ++i) {
      if (types & steps[i].bits) chosen = &steps[i];
    }
    // The four steps of a table cover all eight bits of its family and other bits were refused
    // above, so each round finds a step.
    if (chosen == nullptr) return NORL_ERR_OUT_OF_RANGE;
    // Clears the whole group, so bits 32 and 33 together add 0x3300 once and the loop comes to an
    // end.
    types &= ~chosen->bits;
    const NORL_STATUS status = norl_add_vsi_field_set(hw, vsi_handle, chosen->fields, 0);
    if (status != NORL_SUCCESS) return status;
  }
  return NORL_SUCCESS;
}

std::uint64_t norl_get_vsi_field_set(NORL_HW* hw, std::uint16_t vsi_handle, std::uint32_t hdrs) {
  if (hw == nullptr || hdrs == 0 || !ValidVsi(hw, vsi_handle) || !hw->fs_ready) return 0;
  std::uint64_t fields = 0;
  norl_acquire_lock(&hw->fs_lock);
  // Takes the first record with these exact headers; 0 means that the VSI has none.
  for (NORL_LIST_ENTRY* e = hw->fs_list.next; e != &hw->fs_list; e = e->next) {
    auto* r = reinterpret_cast<NORL_FIELD_SET*>(e);
    if (r->hdrs == hdrs && TestBit(r->vsis, vsi_handle)) {
      fields = r->fields;
      break;
    }
  }
  norl_release_lock(&hw->fs_lock);
  return fields;
}

NORL_STATUS norl_replay_vsi_field_sets(NORL_HW* hw, std::uint16_t vsi_handle) {
  if (hw == nullptr || !ValidVsi(hw, vsi_handle)) return NORL_ERR_PARAM;
  if (!hw->fs_ready || Blk(hw, NORL_FLOW_FIELD_SET_BLK) == nullptr) return NORL_ERR_PARAM;
  norl_acquire_lock(&hw->fs_lock);
  // The pairs are taken first: adding a field set may change the list.
  std::uint32_t count = 0;
  // Two passes under one hold of fs_lock: the first sizes the array, the second fills it, so the
  // count stays true.
  for (NORL_LIST_ENTRY* e = hw->fs_list.next; e != &hw->fs_list; e = e->next) {
    if (TestBit(reinterpret_cast<NORL_FIELD_SET*>(e)->vsis, vsi_handle)) ++count;
  }
  NORL_STATUS status = NORL_SUCCESS;
  if (count != 0) {
    struct Pair {
      std::uint64_t fields;
      std::uint32_t hdrs;
    };
    auto* pairs = static_cast<Pair*>(Alloc(static_cast<std::uint32_t>(sizeof(Pair) * count)));
    if (pairs == nullptr) {
      status = NORL_ERR_NO_MEMORY;
    } else {
      std::uint32_t n = 0;
      for (NORL_LIST_ENTRY* e = hw->fs_list.next; e != &hw->fs_list && n < count; e = e->next) {
        auto* r = reinterpret_cast<NORL_FIELD_SET*>(e);
        if (TestBit(r->vsis, vsi_handle)) pairs[n++] = {r->fields, r->hdrs};
      }
      for (std::uint32_t i = 0; i < n && status == NORL_SUCCESS; ++i) {
        // AddFieldSet is called directly because norl_add_vsi_field_set would take fs_lock again.
        // It returns early for a pair whose profile is still attached, so only lost ones are
        // rebuilt.
        status = AddFieldSet(hw, vsi_handle, pairs[i].fields, pairs[i].hdrs);
      }
      Free(pairs);
    }
  }
  norl_release_lock(&hw->fs_lock);
  return status;
}

// Takes the VSI out of the block's profiles but leaves the records on fs_list, so
// norl_replay_vsi_field_sets can bring them back later. norl_drop_vsi_field_set_records removes
// the records instead.
NORL_STATUS norl_remove_vsi_field_set_profiles(NORL_HW* hw, std::uint16_t vsi_handle) {
  if (hw == nullptr || !ValidVsi(hw, vsi_handle)) return NORL_ERR_PARAM;
  NORL_BLK_INFO* b = Blk(hw, NORL_FLOW_FIELD_SET_BLK);
  if (b == nullptr || norl_list_empty(&b->flow_profiles)) return NORL_SUCCESS;
  NORL_STATUS status = NORL_SUCCESS;
  norl_acquire_lock(&b->flow_lock);
  NORL_LIST_ENTRY* e = b->flow_profiles.next;
  while (e != &b->flow_profiles && status == NORL_SUCCESS) {
    NORL_LIST_ENTRY* next = e->next;
    NORL_FLOW_PROFILE* p = AsProf(e);
    if (TestBit(p->vsis, vsi_handle)) {
      status = DetachVsi(hw, NORL_FLOW_FIELD_SET_BLK, p, vsi_handle);
      if (status == NORL_SUCCESS && !AnyBit(p->vsis)) status = RemoveProfile(hw, NORL_FLOW_FIELD_SET_BLK, p);
    }
    e = next;
  }
  norl_release_lock(&b->flow_lock);
  return status;
}

void norl_drop_vsi_field_set_records(NORL_HW* hw, std::uint16_t vsi_handle) {
  // Only the range is checked, so records can also be dropped for a handle that is no longer
  // valid.
  if (hw == nullptr || !hw->fs_ready || vsi_handle >= NORL_MAX_VSI) return;
  norl_acquire_lock(&hw->fs_lock);
  NORL_LIST_ENTRY* e = hw->fs_list.next;
  while (e != &hw->fs_list) {
    NORL_LIST_ENTRY* next = e->next;
    auto* r = reinterpret_cast<NORL_FIELD_SET*>(e);
    ClearBit(r->vsis, vsi_handle);
    if (!AnyBit(r->vsis)) {
      norl_list_del(&r->link);
      Free(r);
    }
    e = next;
  }
  norl_release_lock(&hw->fs_lock);
}

// ---- teardown ----

void norl_free_flow_profiles(NORL_HW* hw, std::uint32_t blk) {
  if (hw == nullptr || blk >= NORL_BLK_COUNT) return;
  NORL_BLK_INFO* b = &hw->blk[blk];
  // A null link means that the list head was never initialised.
  if (!b->is_set || b->flow_profiles.next == nullptr) return;
  norl_acquire_lock(&b->flow_lock);
  // Frees the software side alone: no hardware removal is made, so unlike RemoveProfile this
  // cannot stop half-way.
  while (!norl_list_empty(&b->flow_profiles)) {
    NORL_FLOW_PROFILE* p = AsProf(b->flow_profiles.next);
    norl_list_del(&p->link);
    FreeProfile(p);
  }
  norl_release_lock(&b->flow_lock);
}

void norl_free_field_set_records(NORL_HW* hw) {
  if (hw == nullptr || !hw->fs_ready) return;
  norl_acquire_lock(&hw->fs_lock);
  while (!norl_list_empty(&hw->fs_list)) {
    NORL_LIST_ENTRY* e = hw->fs_list.next;
    norl_list_del(e);
    Free(e);
  }
  norl_release_lock(&hw->fs_lock);
}
