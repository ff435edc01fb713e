// HW profiles and VSI groups: profiles tied to field vectors and packet
// types, VSIs regrouped so that VSIs with the same profiles share a group,
// the groups' TCAM entries, and the change list each operation sends to the
// firmware in one update buffer.
#include <cstring>

#include "sdk/oxa/adapters/module7/norl_flex_pipe.h"
#include "sdk/oxa/adapters/module7/norl_flex_tables.h"
#include "sdk/oxa/adapters/module7/norl_osdep.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

constexpr const char* kSourceFile = __FILE__;

// One half of a TCAM key as norl_write_tcam_entry builds it: two bytes of flags, one byte of
// packet-type group, two bytes of VSI group, low byte first. The five-byte masks below follow the
// same layout.
constexpr std::uint32_t kKeyBytes = 5;

// The callers below count up tcam_count and ptype_count without setting them first, so they rely
// on the memory coming back zeroed. The line passed on is the one in this helper, whoever calls
// it.
void* Alloc(std::uint32_t size) { return OxaAllocateMemory(size, kSourceFile, __LINE__); }
void Free(void* p) {
  if (p != nullptr) OxaFreeMemory(p, kSourceFile, __LINE__);
}

// Gate for the public functions: null for a missing hw, an index out of range or a block that is
// not set up. The helpers in this namespace index hw->blk[blk] directly, so a public caller has to
// pass this check before it reaches them.
NORL_BLK_INFO* Blk(NORL_HW* hw, std::uint32_t blk) {
  if (hw == nullptr || blk >= NORL_BLK_COUNT || !hw->blk[blk].is_set) return nullptr;
  return &hw->blk[blk];
}

void FreeList(NORL_LIST_ENTRY* list) {
  // The entry is freed through its link pointer, which works because the link sits at the start of
  // each record kept on these lists. It is unlinked before the free, so the head stays usable and
  // ends up empty.
  while (!norl_list_empty(list)) {
    NORL_LIST_ENTRY* e = list->next;
    norl_list_del(e);
    Free(e);
  }
}

// These casts hold only while the link is the first member of the record. Moving it would break
// the list walks here and the frees in FreeList.
NORL_VSIG_PROF* AsChar(NORL_LIST_ENTRY* e) { return reinterpret_cast<NORL_VSIG_PROF*>(e); }
NORL_CHANGE* AsChange(NORL_LIST_ENTRY* e) { return reinterpret_cast<NORL_CHANGE*>(e); }

NORL_LIST_ENTRY* VsigList(NORL_BLK_INFO* b, std::uint16_t vsig) {
  // A group number also carries the PF number in its upper bits (see norl_remove_hw_profile), so
  // it has to be masked before it indexes the group table.
  return &b->vsigs[vsig & NORL_VSIG_IDX_MASK].prof_list;
}

// The characteristic record of the id in a group's list; logs when absent.
NORL_VSIG_PROF* FindChar(NORL_HW* hw, NORL_BLK_INFO* b, std::uint16_t vsig, std::uint64_t id) {
  NORL_LIST_ENTRY* head = VsigList(b, vsig);
  for (NORL_LIST_ENTRY* e = head->next; e != head; e = e->next) {
    if (AsChar(e)->id == id) return AsChar(e);
  }
  norl_debug(hw, NORL_DBG_INIT, "Characteristic list for VSI group %d not found.\n", vsig);
  return nullptr;
}

// Changes go to the tail, so norl_commit_changes meets them in the order they were made. The list
// owns the record, and the public function that set up the list frees it with FreeList whether or
// not the commit succeeded.
NORL_CHANGE* NewChange(NORL_LIST_ENTRY* changes, std::uint32_t kind) {
  auto* c = static_cast<NORL_CHANGE*>(Alloc(sizeof(NORL_CHANGE)));
  if (c == nullptr) return nullptr;
  c->kind = kind;
  norl_list_add_tail(&c->link, changes);
  return c;
}

// ---- TCAM keys ----

const std::uint8_t kAllBits[kKeyBytes] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// For a new entry the two flag bytes match anything, while the packet-type group and the VSI group
// must match exactly.
const std::uint8_t kNewDontCare[kKeyBytes] = {0xFF, 0xFF, 0x00, 0x00, 0x00};
// Bit 0 of the first flag byte serves as the on/off switch of an entry. As "don't care" it lets
// the entry match; as "never match" it turns the entry off, whatever the other bits say.
const std::uint8_t kEnableBit[kKeyBytes] = {0x01, 0x00, 0x00, 0x00, 0x00};
// Everything except the enable bit. norl_encode_tcam_key refuses a bit that is both "don't care"
// and "never match", so this mask has to leave out the bit in kEnableBit (0xFE & 0x01 is 0).
const std::uint8_t kInvalidDontCare[kKeyBytes] = {0xFE, 0xFF, 0xFF, 0xFF, 0xFF};

// Rewrites the enable bit of a group's TCAM entry.
NORL_STATUS SetTcamEnabled(NORL_HW* hw, std::uint32_t blk, std::uint16_t vsig, NORL_TCAM_REC* rec, bool enable,
                           NORL_LIST_ENTRY* changes) {
  // The update mask is kEnableBit alone, so the group bytes already in the key stay as they are
  // and the zero flags passed here have no effect. Enabling marks the bit "don't care", disabling
  // marks it "never match".
  const NORL_STATUS status =
      norl_write_tcam_entry(hw, blk, rec->tcam_idx, rec->prof_id, rec->ptg, vsig, 0, 0, kEnableBit,
                            enable ? kEnableBit : nullptr, enable ? nullptr : kEnableBit);
  if (status != NORL_SUCCESS) return status;
  NORL_CHANGE* c = NewChange(changes, NORL_CHG_TCAM);
  if (c == nullptr) return NORL_ERR_NO_MEMORY;
  c->add_tcam = 1;
  c->ptg = rec->ptg;
  c->prof_id = rec->prof_id;
  c->tcam_idx = rec->tcam_idx;
  // Set after both the table write and the change record have succeeded, because AdjustPriorities
  // decides from this field whether the entry needs another rewrite.
  rec->enabled = enable ? 1 : 0;
  return NORL_SUCCESS;
}

// Invalidates a TCAM entry in the software table and frees its index.
NORL_STATUS InvalidateTcam(NORL_HW* hw, std::uint32_t blk, NORL_TCAM_REC* rec) {
  // A record without an index owns no table entry, so there is nothing to invalidate or give back.
  if (rec->tcam_idx == NORL_TCAM_IDX_NONE) return NORL_SUCCESS;
  // The entry is made unmatchable before its index is freed, so that an index handed out again
  // does not start from a live key. All five bytes are rewritten, with the enable bit as "never
  // match" and the rest as "don't care".
  NORL_STATUS status = norl_write_tcam_entry(hw, blk, rec->tcam_idx, 0, 0, 0, 0, 0, kAllBits, kInvalidDontCare,
                                             kEnableBit);
  if (status == NORL_SUCCESS) status = norl_free_tcam_index(hw, blk, rec->tcam_idx);
  return status == NORL_SUCCESS ? NORL_SUCCESS : NORL_ERR_HW_TABLE;
}

// Lets, per packet-type group, only the entry of the first profile in list
// order match.
NORL_STATUS AdjustPriorities(NORL_HW* hw, std::uint32_t blk, std::uint16_t vsig, NORL_LIST_ENTRY* changes) {
  NORL_BLK_INFO* b = &hw->blk[blk];
  // One bit per packet-type group already claimed by an earlier record: group 37 is bit 5 of word
  // 1.
  std::uint32_t seen[NORL_PTYPE_COUNT / 32] = {};
  NORL_LIST_ENTRY* head = VsigList(b, vsig);
  for (NORL_LIST_ENTRY* e = head->next; e != head; e = e->next) {
    NORL_VSIG_PROF* p = AsChar(e);
    for (std::uint32_t i = 0; i < p->tcam_count; ++i) {
      NORL_TCAM_REC* rec = &p->tcam[i];
      const bool was_seen = (seen[rec->ptg / 32] >> (rec->ptg % 32)) & 1u;
      NORL_STATUS status = NORL_SUCCESS;
      // Entries already in the right state are skipped, so they cost no change. Example: profiles
      // A and B both have an enabled entry for group 3, and A comes first. A's entry is left alone
      // and marks the group, then B's is disabled. If A is removed later, the next run finds group
      // 3 unclaimed and enables B's entry again.
      if (was_seen && rec->enabled) {
        status = SetTcamEnabled(hw, blk, vsig, rec, false, changes);
      } else if (!was_seen && !rec->enabled) {
        status = SetTcamEnabled(hw, blk, vsig, rec, true, changes);
      }
      if (status != NORL_SUCCESS) return status;
      seen[rec->ptg / 32] |= 1u << (rec->ptg % 32);
    }
  }
  return NORL_SUCCESS;
}

// Moves a VSI to a group (0: none) and records the move.
NORL_STATUS MoveVsi(NORL_HW* hw, std::uint32_t blk, std::uint16_t vsi, std::uint16_t vsig,
                    NORL_LIST_ENTRY* changes) {
  std::uint16_t orig = 0;
  NORL_STATUS status = norl_vsi_group_of(hw, blk, vsi, &orig);
  if (status != NORL_SUCCESS) return status;
  // The change is allocated before the VSI is moved, so running out of memory leaves the VSI in
  // its old group. If the move itself fails, the record is taken off the list again and nothing is
  // sent for it.
  NORL_CHANGE* c = NewChange(changes, NORL_CHG_VSI_MOVE);
  if (c == nullptr) return NORL_ERR_NO_MEMORY;
  c->vsi = vsi;
  c->orig_vsig = orig;
  c->vsig = vsig;
  status = norl_move_vsi_to_group(hw, blk, vsi, vsig);
  if (status != NORL_SUCCESS) {
    norl_list_del(&c->link);
    Free(c);
  }
  return status;
}

// Adds the profile's TCAM entries to group vsig and appends its
// characteristic record there.
NORL_STATUS AddProfileTcams(NORL_HW* hw, std::uint32_t blk, std::uint16_t vsig, std::uint64_t id,
                            NORL_LIST_ENTRY* changes) {
  // norl_find_hw_profile takes the block's profile lock, so this function must not be called with
  // that lock held.
  NORL_HW_PROFILE* prof = norl_find_hw_profile(hw, blk, id);
  if (prof == nullptr) return NORL_ERR_DOES_NOT_EXIST;
  NORL_BLK_INFO* b = &hw->blk[blk];
  NORL_LIST_ENTRY* head = VsigList(b, vsig);
  // Not finding the id is the good case here, yet FindChar still writes its "not found" debug
  // line.
  if (FindChar(hw, b, vsig, id) != nullptr) return NORL_ERR_ALREADY_EXISTS;
  auto* ch = static_cast<NORL_VSIG_PROF*>(Alloc(sizeof(NORL_VSIG_PROF)));
  if (ch == nullptr) return NORL_ERR_NO_MEMORY;
  ch->id = id;
  ch->prof_id = prof->prof_id;
  for (std::uint32_t i = 0; i < prof->ptype_count; ++i) {
    std::uint8_t ptg = 0;
    bool ok = norl_ptype_group_of(hw, blk, prof->ptypes[i], &ptg) == NORL_SUCCESS;
    // Group 0 means the packet type has no group yet. On the add path PtypeChanges has already run
    // and given the profile's packet types their groups, so this allocation is normally not
    // reached from there.
    if (ok && ptg == 0) {
      ptg = norl_alloc_ptype_group(hw, blk);
      ok = ptg != 0 && norl_move_ptype_to_group(hw, blk, prof->ptypes[i], ptg) == NORL_SUCCESS;
    }
    std::uint16_t index = 0;
    ok = ok && norl_alloc_tcam_index(hw, blk, &index) == NORL_SUCCESS;
    NORL_CHANGE* c = ok ? NewChange(changes, NORL_CHG_TCAM) : nullptr;
    if (c != nullptr) {
      NORL_TCAM_REC& rec = ch->tcam[ch->tcam_count++];
      rec.tcam_idx = index;
      rec.ptg = ptg;
      rec.prof_id = prof->prof_id;
      // New entries start out enabled, even when an earlier profile in the group covers the same
      // packet-type group. Callers that put several profiles in one group must run
      // AdjustPriorities afterwards to settle which entry matches.
      rec.enabled = 1;
      c->add_tcam = 1;
      c->ptg = ptg;
      c->prof_id = prof->prof_id;
      c->tcam_idx = index;
      ok = norl_write_tcam_entry(hw, blk, index, prof->prof_id, ptg, vsig, 0, 0, kAllBits, kNewDontCare,
                                 nullptr) == NORL_SUCCESS;
    }
    if (c == nullptr || !ok) {
      Free(ch);
      return NORL_ERR_NO_MEMORY;
    }
  }
  // The record joins the group at the tail, once all its entries are written. Since list order is
  // priority, a newly added profile yields to those already in the group wherever they share a
  // packet-type group.
  norl_list_add_tail(&ch->link, head);
  return NORL_SUCCESS;
}

// Removes group vsig: its TCAM entries invalidated and freed, its VSIs
// recorded as leaving, the group released.
NORL_STATUS RemoveGroup(NORL_HW* hw, std::uint32_t blk, std::uint16_t vsig, NORL_LIST_ENTRY* changes) {
  NORL_BLK_INFO* b = &hw->blk[blk];
  NORL_LIST_ENTRY* head = VsigList(b, vsig);
  while (!norl_list_empty(head)) {
    NORL_VSIG_PROF* p = AsChar(head->next);
    for (std::uint32_t i = 0; i < p->tcam_count; ++i) {
      // The record is unlinked only after all its entries are invalidated, so a failure leaves it
      // on the group's list with its indices still readable.
      if (InvalidateTcam(hw, blk, &p->tcam[i]) != NORL_SUCCESS) return NORL_ERR_HW_TABLE;
    }
    norl_list_del(&p->link);
    Free(p);
  }
  const std::uint16_t idx = vsig & NORL_VSIG_IDX_MASK;
  std::uint32_t steps = 0;
  // Links hold the VSI number plus one, so that 0 can end the chain: link 6 stands for VSI 5, and
  // VSI 0 is link 1. The step count stops the walk after vsi_count entries should the chain loop.
  for (std::uint16_t link = b->vsigs[idx].first_vsi; link != 0 && steps++ < b->vsi_count;
       link = b->vsis[link - 1].next_vsi) {
    NORL_CHANGE* c = NewChange(changes, NORL_CHG_VSIG_REM);
    if (c == nullptr) return NORL_ERR_NO_MEMORY;
    c->vsi = static_cast<std::uint16_t>(link - 1);
    // Group 0 means no group; the commit writes it as the VSI's new table entry.
    c->vsig = 0;
    c->orig_vsig = vsig;
  }
  // The group is released last, because the walk above still needs its chain of VSIs.
  return norl_release_vsi_group(hw, blk, vsig);
}

// Removes one profile from group vsig (the whole group when it is its only one).
NORL_STATUS RemoveProfileFromGroup(NORL_HW* hw, std::uint32_t blk, std::uint16_t vsig, std::uint64_t id,
                                   NORL_LIST_ENTRY* changes) {
  // The lookup has to come before the count: with a single profile in the group RemoveGroup is
  // called, and that removes whatever it finds without looking at the id.
  NORL_VSIG_PROF* p = FindChar(hw, &hw->blk[blk], vsig, id);
  if (p == nullptr) return NORL_ERR_DOES_NOT_EXIST;
  if (norl_count_group_profiles(hw, blk, vsig) == 1) return RemoveGroup(hw, blk, vsig, changes);
  for (std::uint32_t i = 0; i < p->tcam_count; ++i) {
    if (InvalidateTcam(hw, blk, &p->tcam[i]) != NORL_SUCCESS) return NORL_ERR_HW_TABLE;
  }
  norl_list_del(&p->link);
  Free(p);
  return NORL_SUCCESS;
}

// A new group for the VSI carrying one profile.
NORL_STATUS CreateGroupForProfile(NORL_HW* hw, std::uint32_t blk, std::uint16_t vsi, std::uint64_t id,
                                  NORL_LIST_ENTRY* changes) {
  // Allocated up front, so that a lack of memory is noticed before a group is taken or the VSI
  // moved. The record joins the list only at the end, which is why the failure paths free it by
  // hand.
  auto* c = static_cast<NORL_CHANGE*>(Alloc(sizeof(NORL_CHANGE)));
  if (c == nullptr) return NORL_ERR_NO_MEMORY;
  const std::uint16_t vsig = norl_alloc_vsi_group(hw, blk);
  if (vsig == 0) {
    Free(c);
    return NORL_ERR_HW_TABLE;
  }
  NORL_STATUS status = MoveVsi(hw, blk, vsi, vsig, changes);
  // The VSI is moved before the entries are written, so its move precedes the TCAM changes in the
  // list. The commit sends TCAM entries ahead of VSI entries all the same, since it works in
  // passes by kind.
  if (status == NORL_SUCCESS) status = AddProfileTcams(hw, blk, vsig, id, changes);
  if (status != NORL_SUCCESS) {
    Free(c);
    return status;
  }
  c->kind = NORL_CHG_VSIG_NEW;
  c->vsi = vsi;
  c->vsig = vsig;
  c->orig_vsig = 0;
  norl_list_add_tail(&c->link, changes);
  return NORL_SUCCESS;
}

// A new group for the VSI carrying the profiles of a list, in its order.
NORL_STATUS CreateGroupFromList(NORL_HW* hw, std::uint32_t blk, std::uint16_t vsi, NORL_LIST_ENTRY* list,
                                NORL_LIST_ENTRY* changes, std::uint16_t* new_vsig) {
  const std::uint16_t vsig = norl_alloc_vsi_group(hw, blk);
  if (vsig == 0) return NORL_ERR_HW_TABLE;
  NORL_STATUS status = MoveVsi(hw, blk, vsi, vsig, changes);
  // Only the ids are taken from the list. AddProfileTcams looks each profile up again and
  // allocates fresh TCAM indices, so the new group shares no entry with the group the list was
  // copied from. The loop ends at the first failure.
  for (NORL_LIST_ENTRY* e = list->next; e != list && status == NORL_SUCCESS; e = e->next) {
    status = AddProfileTcams(hw, blk, vsig, AsChar(e)->id, changes);
  }
  *new_vsig = vsig;
  return status;
}

// Copies a group's characteristic list, leaving out the id (when given).
NORL_STATUS CopyList(NORL_BLK_INFO* b, std::uint16_t vsig, NORL_LIST_ENTRY* out, const std::uint64_t* skip) {
  NORL_LIST_ENTRY* head = VsigList(b, vsig);
  for (NORL_LIST_ENTRY* e = head->next; e != head; e = e->next) {
    // The id to leave out comes by pointer, so every id value, zero included, can be a real one.
    if (skip != nullptr && AsChar(e)->id == *skip) continue;
    auto* copy = static_cast<NORL_VSIG_PROF*>(Alloc(sizeof(NORL_VSIG_PROF)));
    if (copy == nullptr) return NORL_ERR_NO_MEMORY;
    // The copy brings along the link of the original, which still points into the group's own list
    // until norl_list_add_tail sets it. After a failed allocation the copies made so far stay on
    // the output list, and the caller frees them.
    std::memcpy(copy, e, sizeof(NORL_VSIG_PROF));
    norl_list_add_tail(&copy->link, out);
  }
  return NORL_SUCCESS;
}

// Records kind-1 changes for the profile's packet types, giving each a group.
NORL_STATUS PtypeChanges(NORL_HW* hw, std::uint32_t blk, NORL_HW_PROFILE* prof, NORL_LIST_ENTRY* changes) {
  NORL_BLK_INFO* b = &hw->blk[blk];
  for (std::uint32_t i = 0; i < prof->ptype_count; ++i) {
    std::uint8_t ptg = 0;
    bool fresh = false;
    if (norl_ptype_group_of(hw, blk, prof->ptypes[i], &ptg) != NORL_SUCCESS) return NORL_ERR_NO_MEMORY;
    if (ptg == 0) {
      ptg = norl_alloc_ptype_group(hw, blk);
      if (ptg == 0) return NORL_ERR_NO_MEMORY;
      if (norl_move_ptype_to_group(hw, blk, prof->ptypes[i], ptg) != NORL_SUCCESS) return NORL_ERR_NO_MEMORY;
      fresh = true;
    }
    const bool written = b->fv_written[prof->prof_id] != 0;
    // A packet type needs a change when its group is new or when the profile's field vector has
    // not been queued yet. Example: three packet types that all have groups and an unwritten
    // vector give one change, with add_fv 1 and new_ptg 0; the other two types are skipped.
    if (!fresh && written) continue;
    NORL_CHANGE* c = NewChange(changes, NORL_CHG_PTG);
    if (c == nullptr) return NORL_ERR_NO_MEMORY;
    c->ptype = prof->ptypes[i];
    c->ptg = ptg;
    c->new_ptg = fresh ? 1 : 0;
    c->prof_id = prof->prof_id;
    c->add_fv = written ? 0 : 1;
    // Set inside the loop, so that the profile's remaining packet types do not queue the same
    // field vector again.
    b->fv_written[prof->prof_id] = 1;
  }
  return NORL_SUCCESS;
}

// Finds the group the VSI should be in once the profile is added, trying the cheapest way first:
// join a group that already has this profile list, extend the VSI's own group if it is alone
// there, or else build a new group. The work list holds the wanted profiles and, like the change
// list, is freed by the caller on every path.
NORL_STATUS AddProfileToVsi(NORL_HW* hw, std::uint32_t blk, std::uint16_t vsi, std::uint64_t id,
                            NORL_LIST_ENTRY* changes, NORL_LIST_ENTRY* work) {
  NORL_BLK_INFO* b = &hw->blk[blk];
  NORL_HW_PROFILE* prof = norl_find_hw_profile(hw, blk, id);
  if (prof == nullptr) return NORL_ERR_DOES_NOT_EXIST;
  NORL_STATUS status = PtypeChanges(hw, blk, prof, changes);
  if (status != NORL_SUCCESS) return status;

  std::uint16_t vsig = 0;
  // The VSI is in no group, so the wanted list is this one profile.
  if (norl_vsi_group_of(hw, blk, vsi, &vsig) != NORL_SUCCESS || (vsig & NORL_VSIG_IDX_MASK) == 0) {
    auto* one = static_cast<NORL_VSIG_PROF*>(Alloc(sizeof(NORL_VSIG_PROF)));
    if (one == nullptr) return NORL_ERR_NO_MEMORY;
    one->id = id;
    norl_list_add_tail(&one->link, work);
    std::uint16_t target = 0;
    if (norl_find_vsi_group_by_list(hw, blk, work, &target) == NORL_SUCCESS) {
      return MoveVsi(hw, blk, vsi, target, changes);
    }
    return CreateGroupForProfile(hw, blk, vsi, id, changes);
  }

  if (FindChar(hw, b, vsig, id) != nullptr) return NORL_ERR_ALREADY_EXISTS;
  std::uint16_t members = 0;
  status = norl_count_group_vsis(hw, blk, vsig, &members);
  if (status != NORL_SUCCESS) return status;
  // The search works on a copy with the new profile at the end, because the group's own list may
  // still serve other VSIs and must not change yet.
  status = CopyList(b, vsig, work, nullptr);
  if (status != NORL_SUCCESS) return status;
  auto* added = static_cast<NORL_VSIG_PROF*>(Alloc(sizeof(NORL_VSIG_PROF)));
  if (added == nullptr) return NORL_ERR_NO_MEMORY;
  added->id = id;
  added->prof_id = prof->prof_id;
  norl_list_add_tail(&added->link, work);
  for (std::uint32_t i = 0; i < prof->ptype_count; ++i) {
    if (prof->ptypes[i] >= NORL_PTYPE_COUNT) return NORL_ERR_CFG;
    NORL_TCAM_REC& rec = added->tcam[added->tcam_count++];
    // These entries exist only on the work list and have no table index. CreateGroupFromList
    // allocates the real ones from the id.
    rec.tcam_idx = NORL_TCAM_IDX_NONE;
    (void)norl_ptype_group_of(hw, blk, prof->ptypes[i], &rec.ptg);
    rec.prof_id = prof->prof_id;
  }

  std::uint16_t target = 0;
  if (norl_find_vsi_group_by_list(hw, blk, work, &target) == NORL_SUCCESS) {
    status = MoveVsi(hw, blk, vsi, target, changes);
    // The VSI was alone in its old group, which is now of no use. The move has to come first,
    // since RemoveGroup queues each VSI still in the group as leaving for group 0.
    if (status == NORL_SUCCESS && members == 1) status = RemoveGroup(hw, blk, vsig, changes);
    return status;
  }
  // With no other member the group can be changed in place, and the VSI keeps its group number.
  if (members == 1) {
    status = AddProfileTcams(hw, blk, vsig, id, changes);
    if (status == NORL_SUCCESS) status = AdjustPriorities(hw, blk, vsig, changes);
    return status;
  }
  std::uint16_t created = 0;
  // Other VSIs share the group and must keep their profiles, so this VSI leaves for a group of its
  // own and the old one stays untouched.
  status = CreateGroupFromList(hw, blk, vsi, work, changes, &created);
  if (status == NORL_SUCCESS) status = AdjustPriorities(hw, blk, created, changes);
  return status;
}

// The counterpart of AddProfileToVsi. A VSI alone in its group has the profile taken out in place;
// a VSI that shares the group moves to one with the remaining profiles, found or newly built, or
// to no group if none remain.
NORL_STATUS RemoveProfileFromVsi(NORL_HW* hw, std::uint32_t blk, std::uint16_t vsi, std::uint64_t id,
                                 NORL_LIST_ENTRY* changes, NORL_LIST_ENTRY* work) {
  NORL_BLK_INFO* b = &hw->blk[blk];
  std::uint16_t vsig = 0;
  if (norl_vsi_group_of(hw, blk, vsi, &vsig) != NORL_SUCCESS) return NORL_ERR_PARAM;
  if ((vsig & NORL_VSIG_IDX_MASK) == 0) return NORL_ERR_DOES_NOT_EXIST;
  const std::uint16_t profiles = norl_count_group_profiles(hw, blk, vsig);
  std::uint16_t members = 0;
  NORL_STATUS status = norl_count_group_vsis(hw, blk, vsig, &members);
  if (status != NORL_SUCCESS) return status;
  if (members == 1) {
    if (profiles == 1) {
      // The group's single profile may be a different one, and RemoveGroup does not compare ids,
      // so the check has to be made here.
      if (FindChar(hw, b, vsig, id) == nullptr) return NORL_ERR_DOES_NOT_EXIST;
      return RemoveGroup(hw, blk, vsig, changes);
    }
    status = RemoveProfileFromGroup(hw, blk, vsig, id, changes);
    // The removed profile may have held back entries of later profiles for the same packet-type
    // group; this run enables them.
    if (status == NORL_SUCCESS) status = AdjustPriorities(hw, blk, vsig, changes);
    return status;
  }
  if (FindChar(hw, b, vsig, id) == nullptr) return NORL_ERR_DOES_NOT_EXIST;
  status = CopyList(b, vsig, work, &id);
  if (status != NORL_SUCCESS) return status;
  // The removed profile was the only one. The VSI goes to group 0, while the group lives on for
  // its other members.
  if (norl_list_empty(work)) return MoveVsi(hw, blk, vsi, 0, changes);
  std::uint16_t target = 0;
  if (norl_find_vsi_group_by_list(hw, blk, work, &target) == NORL_SUCCESS) {
    return MoveVsi(hw, blk, vsi, target, changes);
  }
  std::uint16_t created = 0;
  status = CreateGroupFromList(hw, blk, vsi, work, changes, &created);
  if (status == NORL_SUCCESS) status = AdjustPriorities(hw, blk, created, changes);
  return status;
}

}  // namespace

// ---- HW profiles ----

NORL_STATUS norl_add_hw_profile(NORL_HW* hw, std::uint32_t blk, std::uint64_t id, const std::uint8_t* ptypes,
                                const std::uint8_t* fv) {
  NORL_BLK_INFO* b = Blk(hw, blk);
  if (b == nullptr || ptypes == nullptr || fv == nullptr) return NORL_ERR_PARAM;
  norl_acquire_lock(&b->prof_lock);
  std::uint8_t prof_id = 0;
  // Profiles with the same field vector share one hardware profile id. A new id is allocated and
  // its vector written only when no match is found. The lock is held from the search to the list
  // insert, so another add cannot slip in between.
  NORL_STATUS status = norl_find_field_vector(hw, blk, fv, &prof_id);
  if (status != NORL_SUCCESS) {
    status = norl_alloc_profile_id(hw, blk, &prof_id);
    if (status == NORL_SUCCESS) norl_write_field_vector(hw, blk, prof_id, fv);
  }
  // Each profile takes its own hold on the vector, given back in norl_remove_hw_profile or below
  // if the profile record cannot be allocated.
  if (status == NORL_SUCCESS) status = norl_field_vector_hold(hw, blk, prof_id);
  NORL_HW_PROFILE* prof = nullptr;
  if (status == NORL_SUCCESS) {
    prof = static_cast<NORL_HW_PROFILE*>(Alloc(sizeof(NORL_HW_PROFILE)));
    if (prof == nullptr) {
      (void)norl_field_vector_release(hw, blk, prof_id);
      status = NORL_ERR_NO_MEMORY;
    }
  }
  if (status == NORL_SUCCESS) {
    prof->id = id;
    prof->prof_id = prof_id;
    // Turns the bitmap into a list of packet type numbers: bit 3 of byte 2 is type 19. The list
    // stops at NORL_MAX_PROF_PTYPES, and set bits after that are left out.
    for (std::uint32_t byte = 0; byte < NORL_PTYPE_COUNT / 8 && prof->ptype_count < NORL_MAX_PROF_PTYPES;
         ++byte) {
      if (ptypes[byte] == 0) continue;
      for (std::uint32_t bit = 0; bit < 8 && prof->ptype_count < NORL_MAX_PROF_PTYPES; ++bit) {
        if (ptypes[byte] & (1u << bit)) prof->ptypes[prof->ptype_count++] = static_cast<std::uint16_t>(byte * 8 + bit);
      }
    }
    norl_list_add_tail(&prof->link, &b->profiles);
  }
  norl_release_lock(&b->prof_lock);
  return status;
}

// The lock covers the walk, not the use of the result, so the caller must make sure the profile is
// not removed while it holds the pointer. With equal ids the first in the list is returned.
NORL_HW_PROFILE* norl_find_hw_profile(NORL_HW* hw, std::uint32_t blk, std::uint64_t id) {
  NORL_BLK_INFO* b = Blk(hw, blk);
  if (b == nullptr) return nullptr;
  norl_acquire_lock(&b->prof_lock);
  NORL_HW_PROFILE* found = nullptr;
  for (NORL_LIST_ENTRY* e = b->profiles.next; e != &b->profiles; e = e->next) {
    auto* p = reinterpret_cast<NORL_HW_PROFILE*>(e);
    if (p->id == id) {
      found = p;
      break;
    }
  }
  norl_release_lock(&b->prof_lock);
  return found;
}

// Returns the profile so that the caller can tell success from an unknown id, for which it returns
// null and stores nothing.
NORL_HW_PROFILE* norl_set_profile_context(NORL_HW* hw, std::uint32_t blk, std::uint64_t id, void* context) {
  NORL_HW_PROFILE* p = norl_find_hw_profile(hw, blk, id);
  if (p != nullptr) p->context = context;
  return p;
}

// For an unknown id the caller's context variable is left as it was, so the returned pointer has
// to be checked before the context is used.
NORL_HW_PROFILE* norl_get_profile_context(NORL_HW* hw, std::uint32_t blk, std::uint64_t id, void** context) {
  NORL_HW_PROFILE* p = norl_find_hw_profile(hw, blk, id);
  if (p != nullptr && context != nullptr) *context = p->context;
  return p;
}

NORL_STATUS norl_remove_hw_profile(NORL_HW* hw, std::uint32_t blk, std::uint64_t id) {
  NORL_BLK_INFO* b = Blk(hw, blk);
  if (b == nullptr) return NORL_ERR_PARAM;
  // Looked up before the lock is taken, because norl_find_hw_profile takes the same lock. For the
  // same reason nothing called while the lock is held below may look a profile up by id.
  NORL_HW_PROFILE* prof = norl_find_hw_profile(hw, blk, id);
  if (prof == nullptr) return NORL_ERR_DOES_NOT_EXIST;
  norl_acquire_lock(&b->prof_lock);
  NORL_LIST_ENTRY changes;
  norl_init_list_head(&changes);
  NORL_STATUS status = NORL_SUCCESS;
  // Starts at 1 because index 0 stands for "no group". The first failure ends the loop.
  for (std::uint16_t s = 1; s < b->vsi_count && status == NORL_SUCCESS; ++s) {
    if (!b->vsigs[s].in_use) continue;
    bool holds = false;
    NORL_LIST_ENTRY* head = &b->vsigs[s].prof_list;
    // A plain walk in place of FindChar, which would log a line for every group that does not hold
    // the profile.
    for (NORL_LIST_ENTRY* e = head->next; e != head && !holds; e = e->next) holds = AsChar(e)->id == id;
    if (!holds) continue;
    // Rebuilds the full group number from the table index, with the PF number from bit 13 up:
    // index 5 on PF 2 gives 0x4005.
    const std::uint16_t vsig = static_cast<std::uint16_t>(s | (static_cast<std::uint32_t>(hw->pf_id) << 13));
    status = RemoveProfileFromGroup(hw, blk, vsig, id, &changes);
  }
  if (status == NORL_SUCCESS) status = norl_commit_changes(hw, blk, &changes);
  FreeList(&changes);
  // The profile is released and freed only once the firmware has accepted the changes. After a
  // failure it stays on the list and can still be found by id.
  if (status == NORL_SUCCESS) {
    (void)norl_field_vector_release(hw, blk, prof->prof_id);
    norl_list_del(&prof->link);
    Free(prof);
  }
  norl_release_lock(&b->prof_lock);
  return status;
}

void norl_free_hw_profiles(NORL_HW* hw, std::uint32_t blk) {
  if (hw == nullptr || blk >= NORL_BLK_COUNT) return;
  NORL_BLK_INFO* b = &hw->blk[blk];
  // A null next pointer means the list head was never initialised, so there is nothing to walk.
  if (!b->is_set || b->profiles.next == nullptr) return;
  norl_acquire_lock(&b->prof_lock);
  FreeList(&b->profiles);
  norl_release_lock(&b->prof_lock);
}

// ---- profiles of VSIs ----

NORL_STATUS norl_add_profile_to_vsi(NORL_HW* hw, std::uint32_t blk, std::uint16_t vsi, std::uint64_t id) {
  if (Blk(hw, blk) == nullptr) return NORL_ERR_PARAM;
  NORL_LIST_ENTRY changes;
  NORL_LIST_ENTRY work;
  norl_init_list_head(&changes);
  norl_init_list_head(&work);
  // The helper changes the software tables and records what it did; the commit then sends those
  // records. Both lists are freed on success and on failure alike.
  NORL_STATUS status = AddProfileToVsi(hw, blk, vsi, id, &changes, &work);
  if (status == NORL_SUCCESS) status = norl_commit_changes(hw, blk, &changes);
  FreeList(&work);
  FreeList(&changes);
  return status;
}

NORL_STATUS norl_remove_profile_from_vsi(NORL_HW* hw, std::uint32_t blk, std::uint16_t vsi, std::uint64_t id) {
  if (Blk(hw, blk) == nullptr) return NORL_ERR_PARAM;
  NORL_LIST_ENTRY changes;
  NORL_LIST_ENTRY work;
  norl_init_list_head(&changes);
  norl_init_list_head(&work);
  NORL_STATUS status = RemoveProfileFromVsi(hw, blk, vsi, id, &changes, &work);
  if (status == NORL_SUCCESS) status = norl_commit_changes(hw, blk, &changes);
  FreeList(&work);
  FreeList(&changes);
  return status;
}

NORL_STATUS norl_add_profile_to_vsis(NORL_HW* hw, std::uint32_t blk, const std::uint16_t* vsis,
                                     std::uint8_t count, std::uint64_t id) {
  if (vsis == nullptr && count != 0) return NORL_ERR_PARAM;
  // Each VSI is committed on its own. A failure stops the loop, and the VSIs handled before it
  // keep the profile. A count of 0 succeeds, even with a null array.
  for (std::uint8_t i = 0; i < count; ++i) {
    const NORL_STATUS status = norl_add_profile_to_vsi(hw, blk, vsis[i], id);
    if (status != NORL_SUCCESS) return status;
  }
  return NORL_SUCCESS;
}

NORL_STATUS norl_remove_profile_from_vsis(NORL_HW* hw, std::uint32_t blk, const std::uint16_t* vsis,
                                          std::uint8_t count, std::uint64_t id) {
  if (vsis == nullptr && count != 0) return NORL_ERR_PARAM;
  // As in norl_add_profile_to_vsis, the first failure ends the loop and the removals already
  // committed stay in effect.
  for (std::uint8_t i = 0; i < count; ++i) {
    const NORL_STATUS status = norl_remove_profile_from_vsi(hw, blk, vsis[i], id);
    if (status != NORL_SUCCESS) return status;
  }
  return NORL_SUCCESS;
}

NORL_STATUS norl_vsi_join_group(NORL_HW* hw, std::uint32_t blk, std::uint16_t vsi, std::uint16_t vsig) {
  // Index 0 is refused because it would take the VSI out of its group, whereas this function is
  // for joining one.
  if (Blk(hw, blk) == nullptr || (vsig & NORL_VSIG_IDX_MASK) == 0) return NORL_ERR_PARAM;
  NORL_LIST_ENTRY changes;
  norl_init_list_head(&changes);
  NORL_STATUS status = MoveVsi(hw, blk, vsi, vsig, &changes);
  if (status == NORL_SUCCESS) status = norl_commit_changes(hw, blk, &changes);
  FreeList(&changes);
  return status;
}

// ---- TCAM keys ----

NORL_STATUS norl_encode_tcam_key(std::uint8_t* key, std::uint16_t key_size, const std::uint8_t* value,
                                 const std::uint8_t* upd_mask, const std::uint8_t* dc_mask,
                                 const std::uint8_t* nm_mask, std::uint16_t offset, std::uint16_t length) {
  if (key == nullptr || value == nullptr) return NORL_ERR_PARAM;
  const std::uint32_t half = key_size / 2u;
  // The key buffer is two equal halves, the key and its inverse, so the size must be even and the
  // range must fit in one half. With 10 bytes and offset 0, up to 5 bytes can be encoded.
  if ((key_size & 1u) != 0 || static_cast<std::uint32_t>(offset) + length > half) return NORL_ERR_CFG;
  std::uint32_t nm_bits = 0;
  for (std::uint32_t i = 0; i < length; ++i) {
    const std::uint8_t dc = dc_mask != nullptr ? dc_mask[i] : 0;
    const std::uint8_t nm = nm_mask != nullptr ? nm_mask[i] : 0;
    // All masks are checked before the first byte is written, so a refused call leaves the key
    // unchanged. No bit may be both "don't care" and "never match", and at most one "never match"
    // bit is allowed in the whole range.
    if ((dc & nm) != 0) return NORL_ERR_CFG;
    nm_bits += norl_hweight8(nm);
  }
  if (nm_bits > 1) return NORL_ERR_CFG;
  for (std::uint32_t i = 0; i < length; ++i) {
    // A missing update mask means all bits are written; missing "don't care" and "never match"
    // masks mean no such bits.
    const std::uint8_t upd = upd_mask != nullptr ? upd_mask[i] : 0xFF;
    const std::uint8_t dc = dc_mask != nullptr ? dc_mask[i] : 0;
    const std::uint8_t nm = nm_mask != nullptr ? nm_mask[i] : 0;
    std::uint8_t& k = key[offset + i];
    std::uint8_t& inv = key[half + offset + i];
    for (std::uint32_t bit = 0; bit < 8; ++bit) {
      const std::uint8_t m = static_cast<std::uint8_t>(1u << bit);
      // Bits outside the update mask keep their old state in both halves, which is what lets
      // SetTcamEnabled flip one bit of a finished key.
      if (!(upd & m)) continue;
      bool kb = false;
      bool ib = false;
      // Each bit becomes a pair of key and inverse: "don't care" is 1/1, "never match" 0/0, a
      // value of 1 gives 0/1 and a value of 0 gives 1/0. Example: value 0x05 with "don't care"
      // mask 0x01 and all bits updated gives key 0xFB and inverse 0x05.
      if (dc & m) {
        kb = ib = true;
      } else if (nm & m) {
        kb = ib = false;
      } else if (value[i] & m) {
        ib = true;
      } else {
        kb = true;
      }
      k = static_cast<std::uint8_t>(kb ? (k | m) : (k & ~m));
      inv = static_cast<std::uint8_t>(ib ? (inv | m) : (inv & ~m));
    }
  }
  return NORL_SUCCESS;
}

NORL_STATUS norl_write_tcam_entry(NORL_HW* hw, std::uint32_t blk, std::uint16_t index, std::uint8_t prof_id,
                                  std::uint8_t ptg, std::uint16_t vsig, std::uint8_t cdid, std::uint16_t flags,
                                  const std::uint8_t* upd_mask, const std::uint8_t* dc_mask,
                                  const std::uint8_t* nm_mask) {
  NORL_BLK_INFO* b = Blk(hw, blk);
  if (b == nullptr || index >= b->tcam_count) return NORL_ERR_PARAM;
  std::uint16_t value = vsig;
  // Depending on the block's setting, the top 2, 4 or 8 bits of the group number are replaced by a
  // one-hot cdid. With 4 bits, group 0x2005 and cdid 0 become 0x1005; with 2 bits they become
  // 0x6005. For any other setting the number is logged as an error and used unchanged.
  switch (b->vsig_id_bits) {
    case 0:
      break;
    case 2:
      value = static_cast<std::uint16_t>((value & 0x3FFF) | ((1u << cdid) << 14));
      break;
    case 4:
      value = static_cast<std::uint16_t>((value & 0x0FFF) | ((1u << cdid) << 12));
      break;
    case 8:
      value = static_cast<std::uint16_t>((value & 0x00FF) | ((1u << cdid) << 8));
      break;
    default:
      norl_debug(hw, NORL_DBG_INIT, "Error in profile config\n");
      break;
  }
  const std::uint8_t input[kKeyBytes] = {static_cast<std::uint8_t>(flags), static_cast<std::uint8_t>(flags >> 8),
                                         ptg, static_cast<std::uint8_t>(value),
                                         static_cast<std::uint8_t>(value >> 8)};
  // An entry is the index in bytes 0 and 1, the key with its inverse from byte 2, and the profile
  // id in byte 12. This changes the software table alone; the hardware sees it when a recorded
  // TCAM change is committed.
  std::uint8_t* entry = b->tcam + static_cast<std::size_t>(index) * NORL_TCAM_ENTRY_SIZE;
  const NORL_STATUS status =
      norl_encode_tcam_key(entry + 2, NORL_TCAM_KEY_SIZE, input, upd_mask, dc_mask, nm_mask, 0, kKeyBytes);
  if (status != NORL_SUCCESS) return status;
  // The index and the profile id are stored after the key has been encoded, so a refused key
  // leaves the entry as it was.
  norl_pkg_wr16(entry, index);
  entry[12] = prof_id;
  return NORL_SUCCESS;
}

// ---- commit ----

NORL_STATUS norl_commit_changes(NORL_HW* hw, std::uint32_t blk, NORL_LIST_ENTRY* changes) {
  NORL_BLK_INFO* b = Blk(hw, blk);
  if (b == nullptr || changes == nullptr) return NORL_ERR_PARAM;
  std::uint32_t fvs = 0;
  std::uint32_t ptgs = 0;
  std::uint32_t tcams = 0;
  std::uint32_t vsis = 0;
  // Counts the sections in advance, because they must be reserved before the first one is added.
  // The conditions have to stay in step with those in the passes below. A packet-type change can
  // count twice, once for its field vector and once for its new group.
  for (NORL_LIST_ENTRY* e = changes->next; e != changes; e = e->next) {
    const NORL_CHANGE* c = AsChange(e);
    if (c->kind == NORL_CHG_PTG) {
      if (c->add_fv) ++fvs;
      if (c->new_ptg) ++ptgs;
    } else if (c->kind == NORL_CHG_TCAM) {
      ++tcams;
    } else if (c->kind == NORL_CHG_VSIG_NEW || c->kind == NORL_CHG_VSIG_REM || c->kind == NORL_CHG_VSI_MOVE) {
      ++vsis;
    }
  }
  const std::uint32_t total = fvs + ptgs + tcams + vsis;
  // An operation that recorded nothing to send succeeds without troubling the firmware.
  if (total == 0) return NORL_SUCCESS;
  NORL_UPDATE_BUF* buf = norl_new_update_buf(hw);
  if (buf == nullptr) return NORL_ERR_NO_MEMORY;
  // The reserve call takes a 16-bit count, so a larger total is refused here instead of being cut
  // short by the cast.
  NORL_STATUS status =
      total > 0xFFFF ? NORL_ERR_CFG : norl_update_buf_reserve(buf, static_cast<std::uint16_t>(total));
  const std::uint32_t fv_bytes = static_cast<std::uint32_t>(b->fv_width) * NORL_FV_WORD_SIZE;
  // Field vectors, then TCAM entries, packet-type groups and VSI entries.
  for (int pass = 0; pass < 4 && status == NORL_SUCCESS; ++pass) {
    // Each pass walks the whole list and takes the changes of its kind, so sections are grouped by
    // table while list order holds within each group. A section carries one record behind a
    // leading 1.
    for (NORL_LIST_ENTRY* e = changes->next; e != changes && status == NORL_SUCCESS; e = e->next) {
      const NORL_CHANGE* c = AsChange(e);
      std::uint8_t* s = nullptr;
      if (pass == 0 && c->kind == NORL_CHG_PTG && c->add_fv) {
        s = norl_update_buf_add_section(buf, b->fv_sid, static_cast<std::uint16_t>(fv_bytes + 4));
        if (s != nullptr) {
          norl_pkg_wr16(s, 1);
          norl_pkg_wr16(s + 2, c->prof_id);
          std::memcpy(s + 4, b->fv + static_cast<std::size_t>(c->prof_id) * fv_bytes, fv_bytes);
        }
      } else if (pass == 1 && c->kind == NORL_CHG_TCAM) {
        s = norl_update_buf_add_section(buf, b->tcam_sid, 2 + NORL_TCAM_ENTRY_SIZE);
        if (s != nullptr) {
          norl_pkg_wr16(s, 1);
          // The key is read from the software table now, not when the change was recorded. If an
          // entry was added and then disabled in the same operation, both of its sections carry
          // the final, disabled key.
          const std::uint8_t* entry = b->tcam + static_cast<std::size_t>(c->tcam_idx) * NORL_TCAM_ENTRY_SIZE;
          norl_pkg_wr16(s + 2, c->tcam_idx);
          std::memcpy(s + 4, entry + 2, NORL_TCAM_KEY_SIZE);
          s[14] = c->prof_id;
        }
      } else if (pass == 2 && c->kind == NORL_CHG_PTG && c->new_ptg) {
        s = norl_update_buf_add_section(buf, b->ptype_sid, 5);
        if (s != nullptr) {
          norl_pkg_wr16(s, 1);
          norl_pkg_wr16(s + 2, c->ptype);
          s[4] = c->ptg;
        }
      } else if (pass == 3 && (c->kind == NORL_CHG_VSIG_NEW || c->kind == NORL_CHG_VSIG_REM ||
                               c->kind == NORL_CHG_VSI_MOVE)) {
        s = norl_update_buf_add_section(buf, b->vsi_sid, 6);
        if (s != nullptr) {
          norl_pkg_wr16(s, 1);
          norl_pkg_wr16(s + 2, c->vsi);
          // For a VSI that leaves a removed group this is 0. A VSI may appear more than once, as
          // after CreateGroupForProfile, whose move and new-group records name the same group.
          norl_pkg_wr16(s + 4, c->vsig);
        }
      } else {
        // Changes that do not belong to this pass must not reach the null check below, which would
        // take them for a full buffer.
        continue;
      }
      if (s == nullptr) status = NORL_ERR_MAX_LIMIT;
    }
  }
  if (status == NORL_SUCCESS) {
    const std::uint16_t sections = norl_update_buf_section_count(buf);
    // A mismatch means that the count and the passes disagree, so the buffer is not sent.
    if (sections == 0 || sections != total) {
      status = NORL_ERR_INVAL_SIZE;
    } else {
      status = norl_send_update_bufs(hw, buf, 1);
      if (status == NORL_ERR_AQ_ERROR) norl_debug(hw, NORL_DBG_INIT, "Unable to update HW profile.");
    }
  }
  // Reached on success and failure alike once the buffer exists, so later error paths must set
  // status and fall through instead of returning.
  norl_free_update_buf(hw, buf);
  return status;
}
