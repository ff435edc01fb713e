// Pipeline block tables: set-up, filling from the loaded package, and the
// packet-type group, VSI group and field-vector primitives.
#include "sdk/oxa/adapters/module7/norl_flex_tables.h"

#include <cstring>

#include "sdk/oxa/adapters/module7/norl_common.h"
#include "sdk/oxa/adapters/module7/norl_flex_pipe.h"
#include "sdk/oxa/adapters/module7/norl_flow.h"
#include "sdk/oxa/adapters/module7/norl_osdep.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// Both allocation wrappers hand this path to the memory library, so blocks are tagged with this
// file rather than with the table they hold.
constexpr const char* kSourceFile = __FILE__;

// Assembles the value byte by byte, low byte first, so the pointer needs no alignment: bytes 34 12
// (hex) read as 0x1234. Wr16 is the exact reverse.
inline std::uint16_t Rd16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline void Wr16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Checks only the handle and the block number, not is_set. Callers rely on the block's counts for
// the rest: once norl_release_hw_tables has zeroed them, an index test such as ptype >=
// ptype_count rejects each index.
NORL_BLK_INFO* Blk(NORL_HW* hw, std::uint32_t blk) {
  if (hw == nullptr || blk >= NORL_BLK_COUNT) return nullptr;
  return &hw->blk[blk];
}

// The size is 64 bits wide so that a count times an element size is checked before it is narrowed
// to the allocator's 32 bits. Zero and oversized requests come back as null, which callers treat
// as out of memory.
void* Alloc(std::uint64_t size) {
  if (size == 0 || size > 0xFFFFFFFFu) return nullptr;
  return OxaAllocateMemory(static_cast<std::uint32_t>(size), kSourceFile, __LINE__);
}

void Free(void* p) {
  if (p != nullptr) OxaFreeMemory(p, kSourceFile, __LINE__);
}

std::uint32_t FvBytes(const NORL_BLK_INFO& b) { return b.fv_width * NORL_FV_WORD_SIZE; }

// Frees each entry through its link pointer, so link has to stay the first member of the records
// kept on such lists (NORL_VSIG_PROF and NORL_PROF_MATCH). The entry is unlinked before it is
// freed, because the loop reads the head again.
void FreeCharList(NORL_LIST_ENTRY* list) {
  // A zeroed head that was never initialised has a null next and would not compare as empty.
  if (list->next == nullptr) return;
  while (!norl_list_empty(list)) {
    NORL_LIST_ENTRY* e = list->next;
    norl_list_del(e);
    Free(e);
  }
}

}  // namespace

// Row order is the block number, and the columns follow NORL_BLK_SIZES: base section type, packet
// types, VSIs, TCAM entries, redirection bytes, profiles, field-vector width in words, reverse
// flag. Profile counts must not exceed 256, since profile ids are stored in 8 bits.
const NORL_BLK_SIZES norl_blk_sizes[NORL_BLK_COUNT] = {
    {10, 1024, 768, 512, 256, 256, 48, 0},
    {20, 1024, 768, 512, 128, 128, 32, 0},
    {30, 1024, 768, 512, 128, 128, 24, 1},
    {40, 1024, 768, 512, 128, 128, 24, 1},
    {80, 1024, 768, 64, 32, 32, 24, 0},
};

// Block 1 has base 20, so its kind 3 is section type 23. An unknown block gives 0; kind itself is
// not checked.
std::uint32_t norl_blk_sid(std::uint32_t blk, std::uint32_t kind) {
  if (blk >= NORL_BLK_COUNT) return 0;
  return norl_blk_sizes[blk].base_sid + kind;
}

// ---- life cycle ----

NORL_STATUS norl_init_hw_tables(NORL_HW* hw) {
  if (hw == nullptr) return NORL_ERR_PARAM;
  // The field-set lock and list are shared by all blocks and are set up once, so a repeated call
  // does not reinitialise a lock or drop records already listed.
  if (!hw->fs_ready) {
    norl_init_lock(&hw->fs_lock);
    norl_init_list_head(&hw->fs_list);
    hw->fs_ready = 1;
  }
  for (std::uint32_t i = 0; i < NORL_BLK_COUNT; ++i) {
    NORL_BLK_INFO& b = hw->blk[i];
    // A block that is already set up keeps its arrays and contents, which makes a second call
    // harmless to it and avoids losing its allocations.
    if (b.is_set) continue;
    const NORL_BLK_SIZES& s = norl_blk_sizes[i];
    // Set before the allocations, so that a failure further down still makes
    // norl_release_hw_tables destroy the locks created just below.
    b.is_set = 1;
    norl_init_lock(&b.flow_lock);
    norl_init_list_head(&b.flow_profiles);
    norl_init_lock(&b.prof_lock);
    norl_init_list_head(&b.profiles);
    // Kinds 2 to 6 are packet-type groups, VSI groups, TCAM, redirection and field vectors. For
    // block 0, with base 10, they are section types 12 to 16.
    b.ptype_sid = s.base_sid + 2;
    b.ptype_count = s.ptypes;
    b.vsi_sid = s.base_sid + 3;
    b.vsi_count = s.vsis;
    b.tcam_sid = s.base_sid + 4;
    b.tcam_count = s.tcam;
    b.vsig_id_bits = 0;
    b.redir_sid = s.base_sid + 5;
    b.redir_count = s.redir;
    b.fv_sid = s.base_sid + 6;
    b.prof_count = s.profiles;
    b.fv_width = s.fv_width;
    b.fv_reverse = s.reverse;
    b.ptypes = static_cast<NORL_PTYPE_ENTRY*>(Alloc(sizeof(NORL_PTYPE_ENTRY) * b.ptype_count));
    b.ptgs = static_cast<NORL_PTG_ENTRY*>(Alloc(sizeof(NORL_PTG_ENTRY) * NORL_PTG_COUNT));
    b.ptype_raw = static_cast<std::uint8_t*>(Alloc(b.ptype_count));
    b.vsigs = static_cast<NORL_VSIG_ENTRY*>(Alloc(sizeof(NORL_VSIG_ENTRY) * b.vsi_count));
    b.vsis = static_cast<NORL_VSI_ENTRY*>(Alloc(sizeof(NORL_VSI_ENTRY) * b.vsi_count));
    b.vsi_raw = static_cast<std::uint16_t*>(Alloc(sizeof(std::uint16_t) * b.vsi_count));
    b.tcam = static_cast<std::uint8_t*>(Alloc(static_cast<std::uint64_t>(b.tcam_count) * NORL_TCAM_ENTRY_SIZE));
    b.redir = static_cast<std::uint8_t*>(Alloc(b.redir_count));
    // One row of FvBytes per profile. With 4-byte words, block 0 takes 48 * 4 = 192 bytes a row,
    // and 256 rows make 49152 bytes.
    b.fv = static_cast<std::uint8_t*>(Alloc(static_cast<std::uint64_t>(b.prof_count) * FvBytes(b)));
    b.fv_refs = static_cast<std::uint16_t*>(Alloc(sizeof(std::uint16_t) * b.prof_count));
    b.fv_written = static_cast<std::uint8_t*>(Alloc(b.prof_count));
    // One failed allocation undoes everything, including blocks completed earlier in this loop and
    // the field-set state, so the caller gets either all blocks or none.
    if (b.ptypes == nullptr || b.ptgs == nullptr || b.ptype_raw == nullptr || b.vsigs == nullptr ||
        b.vsis == nullptr || b.vsi_raw == nullptr || b.tcam == nullptr || b.redir == nullptr ||
        b.fv == nullptr || b.fv_refs == nullptr || b.fv_written == nullptr) {
      norl_release_hw_tables(hw);
      return NORL_ERR_NO_MEMORY;
    }
    // The list walkers run until they come back to the head, so each head must point to itself
    // even while its group is unused.
    for (std::uint32_t v = 0; v < b.vsi_count; ++v) norl_init_list_head(&b.vsigs[v].prof_list);
  }
  return NORL_SUCCESS;
}

namespace {

// Copies the sections of one table one after another into dst (size bytes).
void FillBlockTable(NORL_HW* hw, std::uint32_t sid, std::uint32_t elem_size, bool tcam, std::uint8_t* dst,
                    std::uint64_t size) {
  // The first walker call passes the segment and later ones pass null to continue from walk.
  // Sections are stacked in the order found; offset is where the next one lands.
  if (dst == nullptr || size == 0 || elem_size == 0) return;
  NORL_PKG_WALK walk{};
  std::uint64_t offset = 0;
  const std::uint8_t* sect = norl_next_pkg_section(hw->seg, &walk, sid);
  while (sect != nullptr) {
    // TCAM sections start with a 2-byte count only. The others have a second 16-bit word, which is
    // skipped here and not used to place the data.
    const std::uint32_t header = tcam ? 2u : 4u;
    if (offset > size) break;
    // Only elements wholly inside the section are taken; a section too small
    // for its own header contributes nothing.
    std::uint64_t bytes = 0;
    if (walk.sect_size >= header) {
      bytes = static_cast<std::uint64_t>(Rd16(sect)) * elem_size;
      // Rounds the space after the header down to whole elements. With 192-byte elements, a
      // 400-byte section has 396 bytes left, so room is 384; a stated count of 3 asks for 576 and
      // is cut to 384.
      const std::uint64_t room = (walk.sect_size - header) / elem_size * elem_size;
      if (bytes > room) bytes = room;
    }
    // Clips to what is left of the destination, so extra package data is dropped and offset cannot
    // pass size.
    if (bytes > size - offset) bytes = size - offset;
    if (bytes != 0) std::memcpy(dst + offset, sect + header, static_cast<std::size_t>(bytes));
    offset += bytes;
    sect = norl_next_pkg_section(nullptr, &walk, sid);
  }
}

// Marks the group used and returns its full value, with the PF number above the 13 index bits:
// index 5 on PF 2 gives 0x4005. The list head is initialised only on first use, so calling this
// again for a group, as the fill loop does for each member VSI, keeps the profiles on it.
std::uint16_t MarkVsig(NORL_HW* hw, NORL_BLK_INFO& b, std::uint16_t idx) {
  NORL_VSIG_ENTRY& g = b.vsigs[idx];
  if (!g.in_use) {
    norl_init_list_head(&g.prof_list);
    g.in_use = 1;
  }
  return static_cast<std::uint16_t>(idx | (static_cast<std::uint32_t>(hw->pf_id) << NORL_VSIG_PF_SHIFT));
}

}  // namespace

// Works in two passes: first the raw arrays are copied from the package, then the group chains are
// built from them. Needs norl_init_hw_tables first, as blocks without is_set are skipped. The
// chains are expected to be empty, so a refill should follow norl_reset_hw_tables.
void norl_fill_hw_tables(NORL_HW* hw) {
  if (hw == nullptr) return;
  if (hw->seg == nullptr) {
    norl_debug(hw, NORL_DBG_INIT, "hw->seg is NULL, tables are not filled\n");
    return;
  }
  for (std::uint32_t i = 0; i < NORL_BLK_COUNT; ++i) {
    NORL_BLK_INFO& b = hw->blk[i];
    if (!b.is_set) continue;
    FillBlockTable(hw, b.ptype_sid, 1, false, b.ptype_raw, b.ptype_count);
    FillBlockTable(hw, b.vsi_sid, 2, false, reinterpret_cast<std::uint8_t*>(b.vsi_raw), 2u * b.vsi_count);
    FillBlockTable(hw, b.tcam_sid, NORL_TCAM_ENTRY_SIZE, true, b.tcam,
                   static_cast<std::uint64_t>(b.tcam_count) * NORL_TCAM_ENTRY_SIZE);
    FillBlockTable(hw, b.redir_sid, 1, false, b.redir, b.redir_count);
    FillBlockTable(hw, b.fv_sid, FvBytes(b), false, b.fv, static_cast<std::uint64_t>(b.prof_count) * FvBytes(b));
  }
  for (std::uint32_t i = 0; i < NORL_BLK_COUNT; ++i) {
    NORL_BLK_INFO& b = hw->blk[i];
    if (!b.is_set) continue;
    for (std::uint16_t p = 0; p < b.ptype_count; ++p) {
      const std::uint8_t g = b.ptype_raw[p];
      // Group 0 stands for no group, so these packet types stay unchained.
      if (g == 0) continue;
      // The move below refuses a group that is not in use, so the mark must come first.
      b.ptgs[g].in_use = 1;
      (void)norl_move_ptype_to_group(hw, i, p, g);
    }
    for (std::uint16_t v = 0; v < b.vsi_count; ++v) {
      const std::uint16_t s = b.vsi_raw[v];
      // Strips the PF bits, leaving the index into vsigs.
      const std::uint16_t idx = s & NORL_VSIG_IDX_MASK;
      // A value naming no group of this table is left out.
      if (s == 0 || idx == 0 || idx >= b.vsi_count) continue;
      MarkVsig(hw, b, idx);
      (void)norl_move_vsi_to_group(hw, i, v, s);
      // The move flags the VSI as changed, but this value came from the package and is not a
      // change to send. Without clearing it, norl_write_changed_vsis would write out each grouped
      // VSI.
      b.vsis[v].changed = 0;
    }
  }
}

namespace {

// Frees the records hanging off a block while its arrays stay allocated. It indexes vsigs and,
// through the group release, vsis, so both must exist. Group 0 is skipped because it is never
// handed out.
void EmptyBlock(NORL_HW* hw, std::uint32_t i) {
  NORL_BLK_INFO& b = hw->blk[i];
  norl_free_hw_profiles(hw, i);
  norl_free_flow_profiles(hw, i);
  for (std::uint16_t s = 1; s < b.vsi_count; ++s) {
    if (b.vsigs[s].in_use) (void)norl_release_vsi_group(hw, i, s);
  }
}

}  // namespace

// Empties the software tables but keeps the arrays, sizes, locks and is_set, so
// norl_fill_hw_tables can run again without a new set-up.
void norl_reset_hw_tables(NORL_HW* hw) {
  if (hw == nullptr) return;
  for (std::uint32_t i = 0; i < NORL_BLK_COUNT; ++i) {
    NORL_BLK_INFO& b = hw->blk[i];
    if (!b.is_set) continue;
    // Must precede the clearing below: the profile records are reachable only through the list
    // heads, and resetting those first would leak them.
    EmptyBlock(hw, i);
    std::memset(b.ptypes, 0, sizeof(NORL_PTYPE_ENTRY) * b.ptype_count);
    std::memset(b.ptgs, 0, sizeof(NORL_PTG_ENTRY) * NORL_PTG_COUNT);
    std::memset(b.ptype_raw, 0, b.ptype_count);
    // The groups are reset field by field, since a memset would leave null list heads instead of
    // empty ones.
    for (std::uint32_t v = 0; v < b.vsi_count; ++v) {
      b.vsigs[v].first_vsi = 0;
      b.vsigs[v].in_use = 0;
      norl_init_list_head(&b.vsigs[v].prof_list);
    }
    std::memset(b.vsis, 0, sizeof(NORL_VSI_ENTRY) * b.vsi_count);
    std::memset(b.vsi_raw, 0, sizeof(std::uint16_t) * b.vsi_count);
    std::memset(b.tcam, 0, static_cast<std::size_t>(b.tcam_count) * NORL_TCAM_ENTRY_SIZE);
    std::memset(b.redir, 0, b.redir_count);
    std::memset(b.fv, 0, static_cast<std::size_t>(b.prof_count) * FvBytes(b));
    std::memset(b.fv_refs, 0, sizeof(std::uint16_t) * b.prof_count);
    std::memset(b.fv_written, 0, b.prof_count);
  }
}

// Also serves as the error path of norl_init_hw_tables, so it copes with a block whose arrays were
// only partly allocated.
void norl_release_hw_tables(NORL_HW* hw) {
  if (hw == nullptr) return;
  for (std::uint32_t i = 0; i < NORL_BLK_COUNT; ++i) {
    NORL_BLK_INFO& b = hw->blk[i];
    if (b.is_set) {
      // Set-up may have stopped with one of these arrays missing. The group walk is then left out,
      // and only the profile lists, whose heads are set before the allocations, are freed.
      if (b.vsigs != nullptr && b.vsis != nullptr) {
        EmptyBlock(hw, i);
      } else {
        norl_free_hw_profiles(hw, i);
        norl_free_flow_profiles(hw, i);
      }
      norl_destroy_lock(&b.prof_lock);
      norl_destroy_lock(&b.flow_lock);
      b.is_set = 0;
    }
    // Done whether or not the block was set up; Free ignores null pointers.
    Free(b.ptypes);
    Free(b.ptgs);
    Free(b.ptype_raw);
    Free(b.vsigs);
    Free(b.vsis);
    Free(b.vsi_raw);
    Free(b.tcam);
    Free(b.redir);
    Free(b.fv);
    Free(b.fv_refs);
    Free(b.fv_written);
  }
  if (hw->fs_ready) {
    // The records go before their lock is destroyed and fs_ready is cleared, so a later
    // norl_init_hw_tables starts with a new list.
    norl_free_field_set_records(hw);
    norl_destroy_lock(&hw->fs_lock);
    hw->fs_ready = 0;
  }
  // Clears pointers as well as counts, so a second release finds nothing to free and index checks
  // in the other functions fail.
  std::memset(hw->blk, 0, sizeof(hw->blk));
}

// ---- packet-type groups ----

NORL_STATUS norl_ptype_group_of(NORL_HW* hw, std::uint32_t blk, std::uint16_t ptype, std::uint8_t* ptg) {
  NORL_BLK_INFO* b = Blk(hw, blk);
  if (b == nullptr || ptg == nullptr || ptype >= b->ptype_count) return NORL_ERR_PARAM;
  *ptg = b->ptypes[ptype].ptg;
  return NORL_SUCCESS;
}

// Takes the lowest free group from 1 up and marks it used at once. A result of 0 means that no
// group is free or the block is not usable.
std::uint8_t norl_alloc_ptype_group(NORL_HW* hw, std::uint32_t blk) {
  NORL_BLK_INFO* b = Blk(hw, blk);
  // The loop bound is a constant rather than a block count, so a released block has to be caught
  // by its null array.
  if (b == nullptr || b->ptgs == nullptr) return 0;
  for (std::uint16_t g = 1; g < NORL_PTG_COUNT; ++g) {
    if (!b->ptgs[g].in_use) {
      b->ptgs[g].in_use = 1;
      return static_cast<std::uint8_t>(g);
    }
  }
  return 0;
}

NORL_STATUS norl_remove_ptype_from_group(NORL_HW* hw, std::uint32_t blk, std::uint16_t ptype,
                                         std::uint8_t ptg) {
  // Chains store the packet type plus one, with 0 as the end, so packet type 0 can be a member. If
  // group 3 holds 9 then 4, first_ptype is 10 and entry 9 links to 5. Removing 4 moves link to
  // entry 9's next_ptype, which then takes over entry 4's own next value, 0.
  NORL_BLK_INFO* b = Blk(hw, blk);
  if (b == nullptr || ptype >= b->ptype_count) return NORL_ERR_PARAM;
  if (!b->ptgs[ptg].in_use) return NORL_ERR_DOES_NOT_EXIST;
  if (b->ptgs[ptg].first_ptype == 0) return NORL_ERR_CFG;
  // Walk the chain to the link that names this packet type.
  std::uint16_t* link = &b->ptgs[ptg].first_ptype;
  std::uint32_t steps = 0;
  while (*link != 0 && *link != ptype + 1) {
    // More steps than there are packet types means the chain loops, so the walk ends with an error
    // instead of running forever.
    if (++steps > b->ptype_count) return NORL_ERR_CFG;
    link = &b->ptypes[*link - 1].next_ptype;
  }
  if (*link == 0) return NORL_ERR_DOES_NOT_EXIST;
  *link = b->ptypes[ptype].next_ptype;
  b->ptypes[ptype].ptg = 0;
  b->ptypes[ptype].next_ptype = 0;
  return NORL_SUCCESS;
}

// A packet type belongs to at most one group, so it leaves the old one before it joins the new
// one. Moving to group 0 only leaves. The target must already be in use, through
// norl_alloc_ptype_group or the fill.
NORL_STATUS norl_move_ptype_to_group(NORL_HW* hw, std::uint32_t blk, std::uint16_t ptype, std::uint8_t ptg) {
  NORL_BLK_INFO* b = Blk(hw, blk);
  if (b == nullptr || ptype >= b->ptype_count) return NORL_ERR_PARAM;
  if (ptg != 0 && !b->ptgs[ptg].in_use) return NORL_ERR_DOES_NOT_EXIST;
  const std::uint8_t current = b->ptypes[ptype].ptg;
  if (current == ptg) return NORL_SUCCESS;
  if (current != 0) {
    const NORL_STATUS status = norl_remove_ptype_from_group(hw, blk, ptype, current);
    if (status != NORL_SUCCESS) return status;
  }
  if (ptg != 0) {
    // Pushes at the head of the chain: moving 4 and then 9 into an empty group gives first_ptype
    // 5, then 10 with entry 9 linking to 5.
    b->ptypes[ptype].next_ptype = b->ptgs[ptg].first_ptype;
    b->ptgs[ptg].first_ptype = static_cast<std::uint16_t>(ptype + 1);
    b->ptypes[ptype].ptg = ptg;
    b->ptype_raw[ptype] = ptg;
  }
  return NORL_SUCCESS;
}

void norl_release_ptype_group(NORL_HW* hw, std::uint32_t blk, std::uint8_t ptg) {
  NORL_BLK_INFO* b = Blk(hw, blk);
  if (b == nullptr || b->ptgs == nullptr) return;
  b->ptgs[ptg].in_use = 0;
  std::uint16_t link = b->ptgs[ptg].first_ptype;
  std::uint32_t steps = 0;
  // Stops at the end of the chain, at a link outside the array, or after more steps than a sound
  // chain can have.
  while (link != 0 && link <= b->ptype_count && steps++ <= b->ptype_count) {
    NORL_PTYPE_ENTRY& e = b->ptypes[link - 1];
    // Read before next_ptype is cleared two lines down, or the rest of the chain would be lost.
    link = e.next_ptype;
    e.ptg = 0;
    e.next_ptype = 0;
  }
  b->ptgs[ptg].first_ptype = 0;
}

// Sends the whole packet-type table of the block rather than single changes. With 1024 packet
// types the section is 4 + 1024 = 1028 bytes.
NORL_STATUS norl_write_ptype_groups(NORL_HW* hw, std::uint32_t blk) {
  NORL_BLK_INFO* b = Blk(hw, blk);
  if (b == nullptr || b->ptype_count == 0) return NORL_ERR_PARAM;
  std::uint8_t* sect = nullptr;
  NORL_UPDATE_BUF* buf = norl_new_single_section_buf(hw, b->ptype_sid,
                                                    static_cast<std::uint16_t>(4 + b->ptype_count), &sect);
  if (buf == nullptr || sect == nullptr) return NORL_ERR_NO_MEMORY;
  // Section header: the number of entries, then the first index, which is 0 because the full table
  // follows.
  Wr16(sect, b->ptype_count);
  Wr16(sect + 2, 0);
  for (std::uint16_t p = 0; p < b->ptype_count; ++p) sect[4 + p] = b->ptypes[p].ptg;
  const NORL_STATUS status = norl_send_update_bufs(hw, buf, 1);
  // The buffer is freed whether or not the send succeeded; the send status is what the caller
  // gets.
  norl_free_update_buf(hw, buf);
  return status;
}

// ---- VSI groups ----

NORL_STATUS norl_vsi_group_of(NORL_HW* hw, std::uint32_t blk, std::uint16_t vsi, std::uint16_t* vsig) {
  NORL_BLK_INFO* b = Blk(hw, blk);
  if (b == nullptr || vsig == nullptr || vsi >= b->vsi_count) return NORL_ERR_PARAM;
  *vsig = b->vsis[vsi].vsig;
  return NORL_SUCCESS;
}

// Returns the full group value including the PF bits, not the bare index. Since indexes start at
// 1, a result of 0 can only mean failure.
std::uint16_t norl_alloc_vsi_group(NORL_HW* hw, std::uint32_t blk) {
  NORL_BLK_INFO* b = Blk(hw, blk);
  if (b == nullptr) return 0;
  for (std::uint16_t s = 1; s < b->vsi_count; ++s) {
    if (!b->vsigs[s].in_use) return MarkVsig(hw, *b, s);
  }
  return 0;
}

NORL_STATUS norl_remove_vsi_from_group(NORL_HW* hw, std::uint32_t blk, std::uint16_t vsi, std::uint16_t vsig) {
  NORL_BLK_INFO* b = Blk(hw, blk);
  const std::uint16_t idx = vsig & NORL_VSIG_IDX_MASK;
  if (b == nullptr || vsi >= b->vsi_count || idx >= b->vsi_count) return NORL_ERR_PARAM;
  // Index 0 is no group: nothing to leave.
  if (idx == 0) return NORL_SUCCESS;
  if (!b->vsigs[idx].in_use) return NORL_ERR_DOES_NOT_EXIST;
  // A group in use without members reports a configuration error, which callers can tell from a
  // group that has members but not this VSI.
  if (b->vsigs[idx].first_vsi == 0) return NORL_ERR_CFG;
  std::uint16_t* link = &b->vsigs[idx].first_vsi;
  std::uint32_t steps = 0;
  // Links hold the VSI number plus one, as in the packet-type chains, and the step count again
  // guards against a loop.
  while (*link != 0 && *link != vsi + 1) {
    if (++steps > b->vsi_count) return NORL_ERR_CFG;
    link = &b->vsis[*link - 1].next_vsi;
  }
  if (*link == 0) return NORL_ERR_DOES_NOT_EXIST;
  *link = b->vsis[vsi].next_vsi;
  b->vsis[vsi].vsig = 0;
  // The VSI now has group value 0, and the flag makes norl_write_changed_vsis send that.
  b->vsis[vsi].changed = 1;
  b->vsis[vsi].next_vsi = 0;
  return NORL_SUCCESS;
}

// Changes software state only; the VSI is flagged for norl_write_changed_vsis. Group index 0 means
// leave the current group, and another group must be in use beforehand.
NORL_STATUS norl_move_vsi_to_group(NORL_HW* hw, std::uint32_t blk, std::uint16_t vsi, std::uint16_t vsig) {
  NORL_BLK_INFO* b = Blk(hw, blk);
  const std::uint16_t idx = vsig & NORL_VSIG_IDX_MASK;
  if (b == nullptr || vsi >= b->vsi_count || idx >= b->vsi_count) return NORL_ERR_PARAM;
  if (idx != 0 && !b->vsigs[idx].in_use) return NORL_ERR_DOES_NOT_EXIST;
  const std::uint16_t current = b->vsis[vsi].vsig;
  // Compares full values, so the same index with different PF bits still goes through removal and
  // relinking.
  if (current == vsig) return NORL_SUCCESS;
  if ((current & NORL_VSIG_IDX_MASK) != 0) {
    const NORL_STATUS status = norl_remove_vsi_from_group(hw, blk, vsi, current);
    if (status != NORL_SUCCESS) return status;
  }
  // For index 0 the removal above has already cleared the value and set the flag.
  if (idx != 0) {
    b->vsis[vsi].vsig = vsig;
    b->vsis[vsi].changed = 1;
    b->vsis[vsi].next_vsi = b->vsigs[idx].first_vsi;
    b->vsigs[idx].first_vsi = static_cast<std::uint16_t>(vsi + 1);
    b->vsi_raw[vsi] = vsig;
  }
  return NORL_SUCCESS;
}

// Detaches all member VSIs, flags them as changed and frees the group's profile records. TCAM
// indexes noted in those records are not returned here, so a caller that still needs them must
// read them first.
NORL_STATUS norl_release_vsi_group(NORL_HW* hw, std::uint32_t blk, std::uint16_t vsig) {
  NORL_BLK_INFO* b = Blk(hw, blk);
  const std::uint16_t idx = vsig & NORL_VSIG_IDX_MASK;
  if (b == nullptr || idx >= b->vsi_count) return NORL_ERR_PARAM;
  NORL_VSIG_ENTRY& g = b->vsigs[idx];
  if (!g.in_use) return NORL_ERR_DOES_NOT_EXIST;
  g.in_use = 0;
  std::uint16_t link = g.first_vsi;
  std::uint32_t steps = 0;
  while (link != 0 && link <= b->vsi_count && steps++ <= b->vsi_count) {
    NORL_VSI_ENTRY& e = b->vsis[link - 1];
    // Taken before next_vsi is zeroed below.
    link = e.next_vsi;
    e.vsig = 0;
    e.changed = 1;
    e.next_vsi = 0;
  }
  g.first_vsi = 0;
  FreeCharList(&g.prof_list);
  return NORL_SUCCESS;
}

NORL_STATUS norl_count_group_vsis(NORL_HW* hw, std::uint32_t blk, std::uint16_t vsig, std::uint16_t* count) {
  NORL_BLK_INFO* b = Blk(hw, blk);
  const std::uint16_t idx = vsig & NORL_VSIG_IDX_MASK;
  if (b == nullptr || count == nullptr || idx >= b->vsi_count) return NORL_ERR_PARAM;
  if (!b->vsigs[idx].in_use) return NORL_ERR_DOES_NOT_EXIST;
  std::uint16_t n = 0;
  // The count doubles as the loop guard: it cannot exceed the number of VSIs, even if the chain
  // loops.
  for (std::uint16_t link = b->vsigs[idx].first_vsi; link != 0 && n < b->vsi_count;
       link = b->vsis[link - 1].next_vsi) {
    ++n;
  }
  *count = n;
  return NORL_SUCCESS;
}

std::uint16_t norl_count_group_profiles(NORL_HW* hw, std::uint32_t blk, std::uint16_t vsig) {
  NORL_BLK_INFO* b = Blk(hw, blk);
  const std::uint16_t idx = vsig & NORL_VSIG_IDX_MASK;
  // A bad block, index or unused group counts as 0 profiles, so the result does not tell an error
  // from an empty group.
  if (b == nullptr || idx >= b->vsi_count || !b->vsigs[idx].in_use) return 0;
  std::uint16_t n = 0;
  const NORL_LIST_ENTRY* head = &b->vsigs[idx].prof_list;
  for (const NORL_LIST_ENTRY* e = head->next; e != head; e = e->next) ++n;
  return n;
}

NORL_STATUS norl_find_vsi_group_by_list(NORL_HW* hw, std::uint32_t blk, const NORL_LIST_ENTRY* list,
                                        std::uint16_t* vsig) {
  // Compares profile ids position by position, so order matters: a group holding A, B does not
  // match a list B, A. The value returned carries this PF's bits.
  NORL_BLK_INFO* b = Blk(hw, blk);
  if (b == nullptr || list == nullptr || vsig == nullptr) return NORL_ERR_PARAM;
  std::uint32_t wanted = 0;
  for (const NORL_LIST_ENTRY* e = list->next; e != list; e = e->next) ++wanted;
  // An empty list is refused up front; otherwise it would match a group in use that has no
  // profiles yet.
  if (wanted == 0) return NORL_ERR_DOES_NOT_EXIST;
  for (std::uint16_t s = 0; s < b->vsi_count; ++s) {
    if (!b->vsigs[s].in_use) continue;
    const NORL_LIST_ENTRY* head = &b->vsigs[s].prof_list;
    const NORL_LIST_ENTRY* a = head->next;
    const NORL_LIST_ENTRY* w = list->next;
    bool same = true;
    while (a != head && w != list) {
      if (reinterpret_cast<const NORL_VSIG_PROF*>(a)->id != reinterpret_cast<const NORL_VSIG_PROF*>(w)->id) {
        same = false;
        break;
      }
      a = a->next;
      w = w->next;
    }
    // Both walks must have reached their ends. For A against A, B the loop stops without a
    // mismatch, but one list still has an entry left.
    if (same && a == head && w == list) {
      *vsig = static_cast<std::uint16_t>(s | (static_cast<std::uint32_t>(hw->pf_id) << NORL_VSIG_PF_SHIFT));
      return NORL_SUCCESS;
    }
  }
  return NORL_ERR_DOES_NOT_EXIST;
}

// Sends the pair it is given and leaves the software tables alone. VSI 5 in group 0x4005 makes the
// six bytes 01 00 05 00 05 40: a count of one, the VSI as first index, then the group.
NORL_STATUS norl_write_vsi_group_entry(NORL_HW* hw, std::uint32_t blk, std::uint16_t vsi, std::uint16_t vsig) {
  NORL_BLK_INFO* b = Blk(hw, blk);
  if (b == nullptr || vsi >= b->vsi_count) return NORL_ERR_PARAM;
  std::uint8_t* sect = nullptr;
  NORL_UPDATE_BUF* buf = norl_new_single_section_buf(hw, b->vsi_sid, 6, &sect);
  if (buf == nullptr || sect == nullptr) return NORL_ERR_NO_MEMORY;
  Wr16(sect, 1);
  Wr16(sect + 2, vsi);
  Wr16(sect + 4, vsig);
  const NORL_STATUS status = norl_send_update_bufs(hw, buf, 1);
  norl_free_update_buf(hw, buf);
  return status;
}

// Sends one update per flagged VSI and stops at the first failure.
NORL_STATUS norl_write_changed_vsis(NORL_HW* hw, std::uint32_t blk) {
  NORL_BLK_INFO* b = Blk(hw, blk);
  if (b == nullptr) return NORL_ERR_PARAM;
  for (std::uint16_t v = 0; v < b->vsi_count; ++v) {
    if (!b->vsis[v].changed) continue;
    const NORL_STATUS status = norl_write_vsi_group_entry(hw, blk, v, b->vsis[v].vsig);
    if (status != NORL_SUCCESS) return status;
    // Cleared only after a successful send, so a later call resumes with the VSI that failed and
    // does not repeat the earlier ones.
    b->vsis[v].changed = 0;
  }
  return NORL_SUCCESS;
}

// ---- field vectors and resources ----

NORL_STATUS norl_find_field_vector(NORL_HW* hw, std::uint32_t blk, const std::uint8_t* words,
                                   std::uint8_t* prof_id) {
  NORL_BLK_INFO* b = Blk(hw, blk);
  if (b == nullptr || words == nullptr || prof_id == nullptr) return NORL_ERR_PARAM;
  // The search compares whole rows by content and returns the lowest matching id. It does not look
  // at fv_refs, so a match says nothing about whether the profile is held.
  const std::uint32_t bytes = FvBytes(*b);
  for (std::uint16_t p = 0; p < b->prof_count; ++p) {
    if (std::memcmp(b->fv + static_cast<std::size_t>(p) * bytes, words, bytes) == 0) {
      *prof_id = static_cast<std::uint8_t>(p);
      return NORL_SUCCESS;
    }
  }
  return NORL_ERR_DOES_NOT_EXIST;
}

// Updates the software copy only. Null words clear the row and also reset fv_written; given words
// leave that flag as it was.
void norl_write_field_vector(NORL_HW* hw, std::uint32_t blk, std::uint8_t prof_id, const std::uint8_t* words) {
  NORL_BLK_INFO* b = Blk(hw, blk);
  if (b == nullptr || prof_id >= b->prof_count) return;
  const std::uint32_t bytes = FvBytes(*b);
  std::uint8_t* dst = b->fv + static_cast<std::size_t>(prof_id) * bytes;
  if (words != nullptr) {
    std::memcpy(dst, words, bytes);
  } else {
    std::memset(dst, 0, bytes);
    b->fv_written[prof_id] = 0;
  }
}

// Each hold is to be paired with one norl_field_vector_release, as the last release gives up the
// profile id.
NORL_STATUS norl_field_vector_hold(NORL_HW* hw, std::uint32_t blk, std::uint8_t prof_id) {
  NORL_BLK_INFO* b = Blk(hw, blk);
  if (b == nullptr || prof_id >= b->prof_count) return NORL_ERR_PARAM;
  ++b->fv_refs[prof_id];
  return NORL_SUCCESS;
}

NORL_STATUS norl_field_vector_release(NORL_HW* hw, std::uint32_t blk, std::uint8_t prof_id) {
  NORL_BLK_INFO* b = Blk(hw, blk);
  if (b == nullptr || prof_id >= b->prof_count) return NORL_ERR_PARAM;
  // Releasing a row nobody holds succeeds without effect, which keeps the counter from wrapping
  // below zero.
  if (b->fv_refs[prof_id] == 0) return NORL_SUCCESS;
  if (--b->fv_refs[prof_id] != 0) return NORL_SUCCESS;
  // The row is cleared while the id is still allocated, so the clearing cannot hit a row that has
  // been given to a new owner.
  norl_write_field_vector(hw, blk, prof_id, nullptr);
  return norl_free_profile_id(hw, blk, prof_id);
}

NORL_STATUS norl_get_field_vector_word(NORL_HW* hw, std::uint32_t blk, std::uint8_t prof_id,
                                       std::uint16_t word, std::uint8_t* prot, std::uint16_t* offset) {
  NORL_BLK_INFO* b = Blk(hw, blk);
  if (b == nullptr || prof_id >= b->prof_count || word >= b->fv_width) return NORL_ERR_PARAM;
  // Rows lie end to end, so for block 0, profile 2, word 5 is word 2 * 48 + 5 = 101, at byte 404
  // with 4-byte words. Byte 0 is the protocol and bytes 1 and 2 the offset, low byte first. Either
  // output may be null.
  const std::uint8_t* w = b->fv + (static_cast<std::size_t>(prof_id) * b->fv_width + word) * NORL_FV_WORD_SIZE;
  if (prot != nullptr) *prot = w[0];
  if (offset != nullptr) *offset = Rd16(w + 1);
  return NORL_SUCCESS;
}

NORL_STATUS norl_alloc_profile_id(NORL_HW* hw, std::uint32_t blk, std::uint8_t* prof_id) {
  NORL_BLK_INFO* b = Blk(hw, blk);
  if (b == nullptr || prof_id == nullptr) return NORL_ERR_PARAM;
  std::uint16_t id = 0;
  // Ids come from the shared resource allocator, not from a scan of the local table; for block 1
  // the resource type is 72 + 8 = 80.
  const NORL_STATUS status = norl_alloc_hw_res(hw, norl_prof_res_type(blk), 1, false, &id);
  if (status != NORL_SUCCESS) return status;
  // An id the tables cannot hold is given back.
  if (id >= b->prof_count) {
    (void)norl_free_hw_res(hw, norl_prof_res_type(blk), 1, &id);
    return NORL_ERR_HW_TABLE;
  }
  *prof_id = static_cast<std::uint8_t>(id);
  return NORL_SUCCESS;
}

NORL_STATUS norl_free_profile_id(NORL_HW* hw, std::uint32_t blk, std::uint8_t prof_id) {
  if (Blk(hw, blk) == nullptr) return NORL_ERR_PARAM;
  // The resource call takes a pointer to 16-bit ids, so the 8-bit id is widened into a local
  // first.
  const std::uint16_t id = prof_id;
  return norl_free_hw_res(hw, norl_prof_res_type(blk), 1, &id);
}

NORL_STATUS norl_alloc_tcam_index(NORL_HW* hw, std::uint32_t blk, std::uint16_t* index) {
  NORL_BLK_INFO* b = Blk(hw, blk);
  if (b == nullptr || index == nullptr) return NORL_ERR_PARAM;
  std::uint16_t id = 0;
  const NORL_STATUS status = norl_alloc_hw_res(hw, norl_tcam_res_type(blk), 1, true, &id);
  if (status != NORL_SUCCESS) return status;
  // The allocator may hand out an index beyond this block's TCAM array. It is given back at once,
  // since using it would write outside the software copy.
  if (id >= b->tcam_count) {
    (void)norl_free_hw_res(hw, norl_tcam_res_type(blk), 1, &id);
    return NORL_ERR_HW_TABLE;
  }
  *index = id;
  return NORL_SUCCESS;
}

NORL_STATUS norl_free_tcam_index(NORL_HW* hw, std::uint32_t blk, std::uint16_t index) {
  if (Blk(hw, blk) == nullptr) return NORL_ERR_PARAM;
  return norl_free_hw_res(hw, norl_tcam_res_type(blk), 1, &index);
}

NORL_STATUS norl_find_profiles_by_protocols(NORL_HW* hw, const std::uint16_t* prots, std::uint16_t count,
                                            NORL_LIST_ENTRY* list) {
  if (hw == nullptr || prots == nullptr || list == nullptr || count == 0 || hw->seg == nullptr) {
    return NORL_ERR_PARAM;
  }
  // Only block 0 is searched, so the row width is 48 words and the section type 10 + 6 = 16, taken
  // from the size table rather than from hw->blk.
  const std::uint32_t width = norl_blk_sizes[0].fv_width;
  const std::uint32_t sid = norl_blk_sizes[0].base_sid + 6;
  NORL_PKG_WALK walk{};
  std::uint32_t offset = 0;
  const std::uint8_t* fv = norl_next_pkg_entry(hw->seg, &walk, sid, &offset, norl_field_vector_handler);
  while (fv != nullptr) {
    bool all = true;
    // Each requested protocol must occur in at least one word, in whatever position; the first one
    // missing ends the check. The word's protocol is a single byte, so a requested value above 255
    // cannot match.
    for (std::uint16_t i = 0; i < count && all; ++i) {
      bool here = false;
      for (std::uint32_t w = 0; w < width && !here; ++w) here = fv[w * NORL_FV_WORD_SIZE] == prots[i];
      all = here;
    }
    if (all) {
      auto* m = static_cast<NORL_PROF_MATCH*>(Alloc(sizeof(NORL_PROF_MATCH)));
      if (m == nullptr) {
        // Empties the whole list, including records that were on it before this call.
        norl_free_prof_matches(list);
        return NORL_ERR_NO_MEMORY;
      }
      m->prof_id = static_cast<std::uint8_t>(offset);
      // Points at the package's own words rather than a copy, so the record must not be used after
      // the package is freed.
      m->fv = fv;
      norl_list_add_tail(&m->link, list);
    }
    fv = norl_next_pkg_entry(nullptr, &walk, sid, &offset, norl_field_vector_handler);
  }
  // Looks at the whole list, so the no-match error is reliable only if the caller passed in an
  // initialised, empty list.
  return norl_list_empty(list) ? NORL_ERR_CFG : NORL_SUCCESS;
}

void norl_free_prof_matches(NORL_LIST_ENTRY* list) {
  // Accepts a zeroed head that was never initialised, so callers can clean up unconditionally.
  if (list == nullptr || list->next == nullptr) return;
  FreeCharList(list);
}
