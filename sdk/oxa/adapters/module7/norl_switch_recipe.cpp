// Switch recipes: the recipe commands, the process-wide profile/recipe maps,
// reading recipes from the firmware, matching lookup words against them and
// creating recipes (single ones and chains joined by result indexes).
#include "sdk/oxa/adapters/module7/norl_switch_recipe.h"

#include <cstring>

#include "sdk/oxa/adapters/module7/norl_common.h"
#include "sdk/oxa/adapters/module7/norl_controlq.h"
#include "sdk/oxa/adapters/module7/norl_flex_pipe.h"
#include "sdk/oxa/adapters/module7/norl_flex_tables.h"
#include "sdk/oxa/adapters/module7/norl_osdep.h"
#include "sdk/oxa/adapters/module7/norl_switch.h"

namespace {

// Profile → recipes (64 bits each) and recipe → profiles (256 bits each):
// one copy for the whole process, shared by every adapter.
std::uint64_t g_profile_recipes[NORL_PROFILE_COUNT];
// Inverse of g_profile_recipes: bit p of row r says that recipe r is on profile p.
// note_profile_map writes both arrays together, so code that changes one has to go through it to
// keep them in step.
std::uint32_t g_recipe_profiles[NORL_RECIPE_COUNT][NORL_PROFILE_COUNT / 32];

// Device buffers are little-endian, so the value is put together byte by byte and depends neither
// on the host's byte order nor on alignment: the bytes 34 12 give 0x1234.
std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
// Starts at the highest byte and shifts down, so p[0] ends up in bits 0 to 7. put64 is the exact
// inverse.
std::uint64_t get64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
void put64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// Word 0 holds recipes 0 to 31 and word 1 the rest, so recipe 35 is bit 3 of words[1]. The cast
// must come before the shift, because shifting a 32-bit value by 32 is undefined.
std::uint64_t bitmap64(const std::uint32_t* words) {
  return words[0] | (static_cast<std::uint64_t>(words[1]) << 32);
}
void set_bitmap64(std::uint32_t* words, std::uint64_t v) {
  words[0] = static_cast<std::uint32_t>(v);
  words[1] = static_cast<std::uint32_t>(v >> 32);
}
// Swaps the two bytes, so 0x12F0 becomes 0xF012. bind_fv_indexes uses it to turn a lookup mask
// into the byte order written to a recipe element.
std::uint16_t swab16(std::uint16_t v) { return static_cast<std::uint16_t>((v >> 8) | (v << 8)); }

// Protocol table of the lookup types: hardware protocol id and word offsets.
struct ProtEntry {
  std::uint8_t prot_id;
  // Number of valid entries in offs. A mask word at or past this position gets offset 0 in
  // norl_add_lookup_words.
  std::uint8_t count;
  std::uint16_t offs[NORL_ADV_LKUP_WORDS];
};

// Indexed directly by the lookup type, so the order of the rows must follow the type values.
// Several rows share protocol id 52 and differ in their offsets, which is why words are compared
// by the pair of id and offset and not by the id alone.
const ProtEntry kProtTable[NORL_PROT_LAST] = {
    {1, 7, {0, 2, 4, 6, 8, 10, 12}},
    {4, 7, {0, 2, 4, 6, 8, 10, 12}},
    {9, 20, {0}},
    {32, 10, {0, 2, 4, 6, 8, 10, 12, 14, 16, 18}},
    {33, 10, {0, 2, 4, 6, 8, 10, 12, 14, 16, 18}},
    {40, 20, {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34, 36, 38}},
    {41, 20, {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34, 36, 38}},
    {49, 2, {0, 2}},
    {52, 2, {0, 2}},
    {53, 2, {0, 2}},
    {96, 2, {0, 2}},
    {52, 4, {8, 10, 12, 14}},
    {52, 4, {8, 10, 12, 14}},
    {52, 3, {0, 2, 4}},
    {64, 4, {0, 2, 4, 6}},
};

// Returns null when the adapter or its switch info is missing. The functions that start from a
// bare hw pointer test for that before they index the table.
NORL_RECIPE* recipe_table(NORL_HW* hw) {
  return hw != nullptr && hw->switch_info != nullptr ? hw->switch_info->recp_list : nullptr;
}

void free_group_list(NORL_LIST_ENTRY* head) {
  // A null next means the head was never initialised, as in a zeroed record, and there is nothing
  // to walk. This lets norl_load_recipe call the function on a record it fills for the first time.
  if (head == nullptr || head->next == nullptr) return;
  while (!norl_list_empty(head)) {
    // The entry is unlinked before its group is freed, so the head stays a valid list throughout
    // and is empty at the end.
    NORL_LIST_ENTRY* e = head->next;
    norl_list_del(e);
    norl_free(norl_recipe_group_of(e));
  }
}

// Any result of NORL_PROFILE_COUNT or more means that there is no usable profile; an out-of-range
// recipe id is reported the same way. The answer depends on the maps having been loaded before.
std::uint16_t lowest_profile_of(std::uint16_t rid) {
  if (rid >= NORL_RECIPE_COUNT) return NORL_PROFILE_COUNT;
  return static_cast<std::uint16_t>(norl_find_first_bit(g_recipe_profiles[rid], NORL_PROFILE_COUNT));
}

// The profile is used as an index without a check, so callers must keep it below
// NORL_PROFILE_COUNT. The forward entry is replaced, while the inverse rows gain a bit for each
// recipe in the bitmap.
void note_profile_map(std::uint16_t profile, std::uint64_t bitmap) {
  g_profile_recipes[profile] = bitmap;
  for (std::uint32_t r = 0; r < NORL_RECIPE_COUNT; ++r) {
    if ((bitmap >> r) & 1u) norl_set_bit(profile, g_recipe_profiles[r]);
  }
}

}  // namespace

// ---- the four commands ----

NORL_STATUS norl_aq_add_recipe(NORL_HW* hw, std::uint8_t* elems, std::uint16_t count, NORL_CMD_DETAILS* cd) {
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_aq_add_recipe");
  // The upper bound also keeps the buffer length computed below within what NORL_MAX_RECIPE_ELEMS
  // elements take.
  if (elems == nullptr || count == 0 || count > NORL_MAX_RECIPE_ELEMS) return NORL_ERR_PARAM;
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_ADD_RECIPE);
  // The elements travel to the firmware, hence the RD flag next to BUF. norl_aq_get_recipe, whose
  // buffer is filled by the firmware, sets BUF alone.
  desc.flags |= NORL_AQ_FLAG_BUF | NORL_AQ_FLAG_RD;
  norl_desc_put16(&desc, 16, count);
  return norl_aq_send_cmd(hw, &desc, elems, static_cast<std::uint16_t>(count * NORL_RECIPE_ELEM_SIZE), cd);
}

NORL_STATUS norl_aq_get_recipe(NORL_HW* hw, std::uint8_t* elems, std::uint16_t* count, std::uint16_t recipe_id,
                               NORL_CMD_DETAILS* cd) {
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_aq_get_recipe");
  // count works in both directions. On entry it must be exactly NORL_MAX_RECIPE_ELEMS, because the
  // command offers the firmware a full NORL_RECIPE_BUF_SIZE buffer; on return it holds the count
  // from the descriptor, also when the command failed, so callers check the status first.
  if (elems == nullptr || count == nullptr || *count != NORL_MAX_RECIPE_ELEMS) return NORL_ERR_PARAM;
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_GET_RECIPE);
  desc.flags |= NORL_AQ_FLAG_BUF;
  norl_desc_put16(&desc, 16, 0);
  norl_desc_put16(&desc, 18, recipe_id);
  const NORL_STATUS status =
      norl_aq_send_cmd(hw, &desc, elems, static_cast<std::uint16_t>(NORL_RECIPE_BUF_SIZE), cd);
  *count = norl_desc_get16(&desc, 16);
  return status;
}

// Sends the complete 64-bit set for one profile, low half at byte 20 and high half at byte 24;
// recipe 33 is bit 1 of the second half. A caller that wants to add recipes has to merge in the
// present set first, and norl_get_adv_recipe holds the change lock around the call.
NORL_STATUS norl_aq_map_recipe_to_profile(NORL_HW* hw, std::uint32_t profile_id, std::uint64_t bitmap,
                                          NORL_CMD_DETAILS* cd) {
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_aq_map_recipe_to_profile");
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_MAP_RECIPE_TO_PROFILE);
  norl_desc_put16(&desc, 16, static_cast<std::uint16_t>(profile_id));
  norl_desc_put32(&desc, 20, static_cast<std::uint32_t>(bitmap));
  norl_desc_put32(&desc, 24, static_cast<std::uint32_t>(bitmap >> 32));
  return norl_aq_send_cmd(hw, &desc, nullptr, 0, cd);
}

NORL_STATUS norl_aq_get_recipe_to_profile(NORL_HW* hw, std::uint32_t profile_id, std::uint64_t* bitmap,
                                          NORL_CMD_DETAILS* cd) {
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_aq_get_recipe_to_profile");
  if (bitmap == nullptr) return NORL_ERR_PARAM;
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_GET_RECIPE_TO_PROFILE);
  norl_desc_put16(&desc, 16, static_cast<std::uint16_t>(profile_id));
  const NORL_STATUS status = norl_aq_send_cmd(hw, &desc, nullptr, 0, cd);
  // The output is written on success alone, so after a failure the caller still has the value it
  // started with.
  if (status == NORL_SUCCESS) {
    *bitmap = norl_desc_get32(&desc, 20) | (static_cast<std::uint64_t>(norl_desc_get32(&desc, 24)) << 32);
  }
  return status;
}

// Takes one id from the shared recipe resource. create_recipe gives it back through
// free_recipe_ids, with the same type and sharing flag, if the recipe cannot be completed.
NORL_STATUS norl_alloc_recipe_id(NORL_HW* hw, std::uint16_t* rid) {
  return norl_alloc_res_cntr(hw, NORL_RES_TYPE_RECIPE, NORL_RES_TYPE_SHARED, 1, rid);
}

// ---- process-wide maps ----

void norl_load_profile_recipe_maps(NORL_HW* hw) {
  for (std::uint16_t p = 0; p < NORL_PROFILE_COUNT; ++p) {
    // The entry is zeroed before the query, so a profile whose query fails counts as having no
    // recipes, and the loop goes on to the next one.
    g_profile_recipes[p] = 0;
    std::uint64_t bitmap = 0;
    if (norl_aq_get_recipe_to_profile(hw, p, &bitmap, nullptr) != NORL_SUCCESS) continue;
    note_profile_map(p, bitmap);
  }
}

std::uint64_t norl_profile_recipes(std::uint16_t profile) {
  // An unknown profile reads as an empty set and not as an error.
  return profile < NORL_PROFILE_COUNT ? g_profile_recipes[profile] : 0;
}

bool norl_recipe_on_profile(std::uint16_t recipe, std::uint16_t profile) {
  // The two range checks must stay in front of the bit test, since both numbers are used as
  // positions in the map.
  return recipe < NORL_RECIPE_COUNT && profile < NORL_PROFILE_COUNT && norl_test_bit(g_recipe_profiles[recipe], profile);
}

void norl_clear_profile_recipe_maps() {
  std::memset(g_profile_recipes, 0, sizeof(g_profile_recipes));
  std::memset(g_recipe_profiles, 0, sizeof(g_recipe_profiles));
}

// ---- reading recipes ----

void norl_note_chain_idx(const std::uint8_t* elem, NORL_RECIPE* recipe) {
  const std::uint8_t result = elem[NORL_RCP_RESULT];
  if ((result & NORL_RCP_RESULT_EN) == 0) return;
  const std::uint8_t idx = result & 0x7F;
  // An index past the 48 the record can hold names nothing it could keep.
  if (idx < NORL_NUM_RES_IDXS) norl_set_bit(idx, recipe->res_idxs);
}

// Collects the result indexes of the recipes named in recipe->r_bitmap, taking the first element
// of each stored root_buf. The bitmap must therefore be set before the call, and a recipe that has
// not been read yet contributes nothing.
void norl_note_chain_idx_all(NORL_HW* hw, NORL_RECIPE* recipe) {
  NORL_RECIPE* recipes = recipe_table(hw);
  if (recipes == nullptr) return;
  for (std::uint32_t r = 0; r < NORL_MAX_NUM_RECIPES; ++r) {
    if (!norl_test_bit(recipe->r_bitmap, r)) continue;
    if (recipes[r].root_buf != nullptr && recipes[r].n_grp_count > 0) norl_note_chain_idx(recipes[r].root_buf, recipe);
  }
}

// Reads one recipe from the firmware and rebuilds its record: groups, lookup words, raw elements
// and chain data. The record is left untouched until the read has succeeded. recp_created is set
// last, so if an allocation fails during a first read, match_recipe_from will read the recipe
// again.
NORL_STATUS norl_load_recipe(NORL_HW* hw, NORL_RECIPE* recipes, std::uint8_t rid, bool* refresh) {
  if (recipes == nullptr || rid >= NORL_MAX_NUM_RECIPES) return NORL_ERR_PARAM;
  auto* buf = static_cast<std::uint8_t*>(norl_malloc(NORL_RECIPE_BUF_SIZE));
  if (buf == nullptr) return NORL_ERR_NO_MEMORY;
  std::uint16_t count = NORL_MAX_RECIPE_ELEMS;
  NORL_STATUS status = norl_aq_get_recipe(hw, buf, &count, rid, nullptr);
  if (status != NORL_SUCCESS) {
    norl_free(buf);
    return status;
  }
  // The firmware's count is bounded by the buffer it filled.
  if (count > NORL_MAX_RECIPE_ELEMS) count = NORL_MAX_RECIPE_ELEMS;
  // Done after a successful read and then switched off, so one pass over the recipes rebuilds the
  // maps once. It has to happen before the words are translated, because lowest_profile_of looks
  // in these maps.
  if (refresh != nullptr && *refresh) {
    norl_load_profile_recipe_maps(hw);
    *refresh = false;
  }
  NORL_RECIPE* rec = &recipes[rid];
  free_group_list(&rec->rg_list);
  norl_init_list_head(&rec->rg_list);
  NORL_LKUP_EXTS* exts = &rec->lkup_exts;
  std::memset(exts, 0, sizeof(*exts));
  std::uint32_t words = 0;  // every word named, also those past the 20 kept
  // The result indexes the returned elements write: a root looks them up in
  // place of packet words, so they name no word of the field vector.
  std::uint32_t results[2] = {0, 0};
  // The result indexes are gathered in a pass of their own because an element can look up a result
  // that is written by an element further on in the buffer.
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::uint8_t r = buf[i * NORL_RECIPE_ELEM_SIZE + NORL_RCP_RESULT];
    if ((r & NORL_RCP_RESULT_EN) != 0 && (r & NORL_RCP_RESULT_MASK) < NORL_NUM_RES_IDXS) {
      norl_set_bit(r & NORL_RCP_RESULT_MASK, results);
    }
  }
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::uint8_t* e = buf + i * NORL_RECIPE_ELEM_SIZE;
    // n_val_pairs is not set here, so counting the pairs from zero relies on norl_malloc returning
    // zeroed memory.
    auto* grp = static_cast<NORL_RECIPE_GROUP*>(norl_malloc(sizeof(NORL_RECIPE_GROUP)));
    if (grp == nullptr) {
      norl_free(buf);
      return NORL_ERR_NO_MEMORY;
    }
    // Linked at once, so from here on the group belongs to the record and is released with its
    // list, also if a later step fails.
    norl_list_add_tail(&grp->list_entry, &rec->rg_list);
    grp->rid = e[NORL_RCP_ID];
    grp->chain_idx = (e[NORL_RCP_RESULT] & NORL_RCP_RESULT_EN) != 0 ? (e[NORL_RCP_RESULT] & NORL_RCP_RESULT_MASK)
                                                                     : NORL_INVAL_CHAIN_IND;
    // A lookup index means something only within a field vector. The lowest profile that carries
    // this element's recipe supplies the vector used to turn the indexes back into protocol and
    // offset.
    const std::uint16_t prof = lowest_profile_of(e[NORL_RCP_ID]);
    const std::uint8_t own_result = e[NORL_RCP_RESULT] & 0x7F;
    // Slot 0 is the switch-id word, which clear_lookups fills in. The packet words begin at slot 1
    // and are stored one position lower.
    for (std::uint32_t k = 1; k < NORL_RCP_LKUP_COUNT; ++k) {
      const std::uint8_t idx = e[NORL_RCP_LKUP_IDX + k];
      const std::uint16_t mask = get16(e + NORL_RCP_LKUP_MASK + 2 * k);
      grp->fv_idx[k - 1] = idx;
      grp->fv_mask[k - 1] = mask;
      // Index 0, the ignore value and the element's own result index name no packet word, so they
      // stay in fv_idx but are not counted as lookup words.
      if (idx == 0 || idx == NORL_RCP_LKUP_IGNORE || idx == own_result) continue;
      // In a chain, a root that looks up index 40 while another element writes its result to 40 is
      // reading that result, so the slot adds no word.
      if (idx < NORL_NUM_RES_IDXS && norl_test_bit(results, idx)) continue;
      // A word whose profile or field-vector entry cannot be read keeps a
      // protocol id no lookup type has, so the recipe matches nothing by it.
      std::uint8_t prot = 0xFF;
      std::uint16_t off = 0xFFFF;
      if (prof < NORL_PROFILE_COUNT) {
        (void)norl_get_field_vector_word(hw, 0, static_cast<std::uint8_t>(prof), idx, &prot, &off);
      }
      // pairs is packed while fv_idx keeps slot positions. If slot 1 is ignored and slot 2 holds a
      // real word, that word is pairs[0] but fv_idx[1].
      if (grp->n_val_pairs < NORL_NUM_WORDS_RECIPE) {
        grp->pairs[grp->n_val_pairs] = {prot, off};
        grp->mask[grp->n_val_pairs] = mask;
        ++grp->n_val_pairs;
      }
      if (words < NORL_MAX_CHAIN_WORDS) {
        exts->fv_words[words] = {prot, off};
        exts->field_mask[words] = mask;
      }
      ++words;
    }
  }
  // More words than a record holds: the first 20 are kept with the true
  // count, so the recipe never matches a rule (which has at most 20).
  exts->n_val_words = static_cast<std::uint8_t>(words > 255 ? 255 : words);
  rec->n_grp_count = static_cast<std::uint8_t>(count);
  // Freed and cleared before the new allocation, so a failure there leaves a null pointer in the
  // record and not one to released memory.
  norl_free(rec->root_buf);
  rec->root_buf = nullptr;
  if (count > 0) {
    // The record keeps a copy of just the returned elements; the full-size read buffer is released
    // at the end.
    rec->root_buf = static_cast<std::uint8_t*>(norl_malloc(count * NORL_RECIPE_ELEM_SIZE));
    if (rec->root_buf == nullptr) {
      norl_free(buf);
      return NORL_ERR_NO_MEMORY;
    }
    std::memcpy(rec->root_buf, buf, count * NORL_RECIPE_ELEM_SIZE);
    // The first returned element speaks for the whole recipe: bitmap, root flag, id, result index
    // and priority come from it. The bitmap goes first because norl_note_chain_idx_all walks it.
    set_bitmap64(rec->r_bitmap, get64(buf + NORL_RCP_BITMAP));
    rec->is_root = (buf[NORL_RCP_ROOT] & NORL_RCP_IS_ROOT) != 0;
    rec->rid = buf[NORL_RCP_ROOT] & 0x7F;
    // A root that comes back with further elements is a chain. A root returned alone is a plain
    // recipe.
    rec->big_recp = rec->is_root && count > 1;
    rec->chain_idx = (buf[NORL_RCP_RESULT] & NORL_RCP_RESULT_EN) != 0 ? (buf[NORL_RCP_RESULT] & 0x7F)
                                                                       : NORL_INVAL_CHAIN_IND;
    norl_note_chain_idx_all(hw, rec);
    // The returned elements are the chain's: their indexes are its own too,
    // also when a sub-recipe has not been read yet.
    for (std::uint16_t i = 0; i < count; ++i) norl_note_chain_idx(buf + i * NORL_RECIPE_ELEM_SIZE, rec);
    rec->priority = buf[NORL_RCP_PRIORITY];
  }
  // Also set when the firmware returned no elements, so that an empty recipe is not asked for
  // again on each match.
  rec->recp_created = 1;
  norl_free(buf);
  return NORL_SUCCESS;
}

namespace {

// Every recipe not known yet is read (the first read rebuilds the maps);
// only recipes from `first` on are compared.
std::uint16_t match_recipe_from(NORL_HW* hw, const NORL_LKUP_EXTS* want, std::uint8_t first) {
  NORL_RECIPE* recipes = recipe_table(hw);
  if (recipes == nullptr || want == nullptr) return NORL_RECIPE_COUNT;
  bool refresh = true;
  for (std::uint8_t i = 0; i < NORL_MAX_NUM_RECIPES; ++i) {
    NORL_RECIPE* rec = &recipes[i];
    // A recipe that cannot be read is passed over and stays unread, so the next call tries it
    // again.
    if (!rec->recp_created && norl_load_recipe(hw, recipes, i, &refresh) != NORL_SUCCESS) continue;
    // This test comes after the read on purpose: recipes below first are not compared, but their
    // records still get loaded, and norl_count_free_chain_idx uses them later.
    if (i < first || rec->lkup_exts.n_val_words != want->n_val_words) continue;
    bool all = true;
    const std::uint8_t have = rec->lkup_exts.n_val_words < NORL_MAX_CHAIN_WORDS ? rec->lkup_exts.n_val_words
                                                                                : NORL_MAX_CHAIN_WORDS;
    // Equal counts were checked above, so it is enough to look for each wanted word among the
    // stored ones. Order does not matter: a request for A, B matches a recipe that holds B, A.
    for (std::uint8_t j = 0; j < want->n_val_words && j < NORL_MAX_CHAIN_WORDS && all; ++j) {
      bool found = false;
      for (std::uint8_t k = 0; k < have && !found; ++k) {
        found = rec->lkup_exts.fv_words[k].prot_id == want->fv_words[j].prot_id &&
                rec->lkup_exts.fv_words[k].off == want->fv_words[j].off;
      }
      all = found;
    }
    if (all) return i;
  }
  return NORL_RECIPE_COUNT;
}

}  // namespace

std::uint16_t norl_match_recipe(NORL_HW* hw, const NORL_LKUP_EXTS* want) { return match_recipe_from(hw, want, 0); }

// Starts behind the basic lookup types, so a recipe numbered below NORL_SW_LKUP_COUNT is not
// returned even if its words agree.
std::uint16_t norl_match_adv_recipe(NORL_HW* hw, const NORL_LKUP_EXTS* want) {
  return match_recipe_from(hw, want, static_cast<std::uint8_t>(NORL_SW_LKUP_COUNT));
}

// ---- lookup words ----

bool norl_prot_id_of(std::uint32_t type, std::uint8_t* prot_id) {
  if (type >= NORL_PROT_LAST) return false;
  if (prot_id != nullptr) *prot_id = kProtTable[type].prot_id;
  return true;
}

// Appends a word for each non-zero mask of the element and returns how many were added. Zero means
// that the element had no mask, that an argument was invalid or that the words did not fit;
// norl_get_adv_recipe treats these alike and refuses the lookup.
std::uint8_t norl_add_lookup_words(const NORL_ADV_LKUP_ELEM* elem, NORL_LKUP_EXTS* exts) {
  if (elem == nullptr || exts == nullptr || elem->type >= NORL_PROT_LAST) return 0;
  const ProtEntry& p = kProtTable[elem->type];
  std::uint8_t added = 0;
  for (std::uint32_t j = 0; j < NORL_ADV_LKUP_WORDS; ++j) {
    // A zero mask means that the word is not to be matched. For lookup type 7, a mask in word 1
    // alone adds the single pair of protocol 49 and offset 2.
    if (elem->m_u[j] == 0) continue;
    const std::uint32_t at = exts->n_val_words + added;
    // n_val_words is updated after the loop, so running out of room leaves the old count in force.
    // With 19 of 20 places taken and two words to add, the first is written at 19, the second
    // finds no place, and the count stays 19.
    if (at >= NORL_MAX_CHAIN_WORDS) return 0;
    exts->fv_words[at] = {p.prot_id, j < p.count ? p.offs[j] : static_cast<std::uint16_t>(0)};
    exts->field_mask[at] = elem->m_u[j];
    ++added;
  }
  exts->n_val_words = static_cast<std::uint8_t>(exts->n_val_words + added);
  return added;
}

// Looks for the profiles that fit the protocols of the lookup elements. The caller must pass an
// initialised list head and releases the entries with norl_free_prof_matches.
NORL_STATUS norl_find_lookup_profiles(NORL_HW* hw, const NORL_ADV_LKUP_ELEM* elems, std::uint16_t count,
                                      NORL_LIST_ENTRY* profiles) {
  if (elems == nullptr || profiles == nullptr || count == 0) return NORL_ERR_PARAM;
  auto* prots = static_cast<std::uint16_t*>(norl_malloc(count * sizeof(std::uint16_t)));
  if (prots == nullptr) return NORL_ERR_NO_MEMORY;
  for (std::uint16_t i = 0; i < count; ++i) {
    std::uint8_t prot = 0;
    // An unknown type ends the search before any profile is looked up, so the list is still as the
    // caller passed it.
    if (!norl_prot_id_of(elems[i].type, &prot)) {
      norl_free(prots);
      return NORL_ERR_CFG;
    }
    prots[i] = prot;
  }
  const NORL_STATUS status = norl_find_profiles_by_protocols(hw, prots, count, profiles);
  norl_free(prots);
  return status;
}

// ---- building recipes ----

namespace {

// Cuts the words, in their order, into groups of at most NORL_NUM_WORDS_RECIPE, one per recipe
// element. With four words to a group, nine words become groups of 4, 4 and 1. If an allocation
// fails, the groups made so far stay on the list for the caller to free.
NORL_STATUS group_words(const NORL_LKUP_EXTS* exts, NORL_LIST_ENTRY* groups, std::uint8_t* count) {
  NORL_RECIPE_GROUP* cur = nullptr;
  *count = 0;
  for (std::uint8_t i = 0; i < exts->n_val_words && i < NORL_MAX_CHAIN_WORDS; ++i) {
    if (cur == nullptr || cur->n_val_pairs == NORL_NUM_WORDS_RECIPE) {
      cur = static_cast<NORL_RECIPE_GROUP*>(norl_malloc(sizeof(NORL_RECIPE_GROUP)));
      if (cur == nullptr) return NORL_ERR_NO_MEMORY;
      // Marks the group as having no result index. create_recipe replaces this when the group
      // becomes part of a chain.
      cur->chain_idx = NORL_INVAL_CHAIN_IND;
      norl_list_add_tail(&cur->list_entry, groups);
      ++*count;
    }
    cur->pairs[cur->n_val_pairs] = exts->fv_words[i];
    cur->mask[cur->n_val_pairs] = exts->field_mask[i];
    ++cur->n_val_pairs;
  }
  return NORL_SUCCESS;
}

NORL_STATUS prepare_groups(NORL_RECIPE* rm, const NORL_LKUP_EXTS* exts) {
  std::uint8_t groups = 0;
  const NORL_STATUS status = group_words(exts, &rm->rg_list, &groups);
  if (status != NORL_SUCCESS) return status;
  // Counts the groups that hold packet words. For a chain, create_recipe later adds one for the
  // root.
  rm->n_grp_count = groups;
  rm->n_ext_words = exts->n_val_words;
  std::memcpy(rm->ext_words, exts->fv_words, sizeof(rm->ext_words));
  std::memcpy(rm->word_masks, exts->field_mask, sizeof(rm->word_masks));
  return NORL_SUCCESS;
}

// Every pair takes the number of the first word of the first profile's field
// vector that carries the same protocol and offset. A word that vector does
// not carry cannot be matched: -12 rather than a lookup of the wrong word.
NORL_STATUS bind_fv_indexes(const NORL_LIST_ENTRY* profiles, NORL_LIST_ENTRY* groups) {
  if (norl_list_empty(profiles)) return NORL_SUCCESS;
  // The cast relies on the list entry being the first member of NORL_PROF_MATCH. The same holds
  // for the other walks over profile lists below.
  const auto* first = reinterpret_cast<const NORL_PROF_MATCH*>(profiles->next);
  // Block 0 is also the block that norl_load_recipe reads its field-vector words from, so indexes
  // are bound and translated back against the same kind of vector.
  const std::uint32_t width = norl_blk_sizes[0].fv_width;
  for (NORL_LIST_ENTRY* e = groups->next; e != groups; e = e->next) {
    NORL_RECIPE_GROUP* g = norl_recipe_group_of(e);
    for (std::uint8_t i = 0; i < g->n_val_pairs; ++i) {
      bool found = false;
      for (std::uint32_t w = 0; w < width && !found; ++w) {
        const std::uint8_t* fw = first->fv + w * NORL_FV_WORD_SIZE;
        // A field-vector word starts with the protocol id, followed by the offset as two
        // little-endian bytes: 32, 12, 0 stands for protocol 32 at offset 12.
        if (fw[0] == g->pairs[i].prot_id && get16(fw + 1) == g->pairs[i].off) {
          g->fv_idx[i] = static_cast<std::uint16_t>(w);
          g->fv_mask[i] = swab16(g->mask[i]);
          found = true;
        }
      }
      if (!found) return NORL_ERR_CFG;
    }
  }
  return NORL_SUCCESS;
}

// Puts an element into its neutral state: slot 0 looks up the switch id and the other slots are
// ignored. It must run after the template is copied, to wipe the template's lookups, and before
// the real words are filled in.
void clear_lookups(std::uint8_t* e) {
  e[NORL_RCP_LKUP_IDX] = 0;
  put16(e + NORL_RCP_LKUP_MASK, NORL_RCP_SWID_MASK);
  for (std::uint32_t k = 1; k < NORL_RCP_LKUP_COUNT; ++k) {
    e[NORL_RCP_LKUP_IDX + k] = NORL_RCP_LKUP_IGNORE;
    put16(e + NORL_RCP_LKUP_MASK + 2 * k, 0);
  }
}

void free_recipe_ids(NORL_HW* hw, const std::uint16_t* ids, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    (void)norl_free_res_cntr(hw, NORL_RES_TYPE_RECIPE, NORL_RES_TYPE_SHARED, 1, ids[i]);
  }
}

// Turns the prepared groups into recipe elements, sends them to the firmware and records them in
// the adapter's table. The groups must already have been bound by bind_fv_indexes. A single group
// becomes a root itself, while several become sub-recipes whose results an additional root
// combines.
NORL_STATUS create_recipe(NORL_HW* hw, NORL_RECIPE* rm, bool match_tun, const NORL_LIST_ENTRY* profiles) {
  NORL_RECIPE* recipes = recipe_table(hw);
  std::uint32_t free_idx[2] = {0, 0};
  const std::uint16_t free_count = norl_count_free_chain_idx(hw, profiles, free_idx);
  const std::uint8_t groups = rm->n_grp_count;
  if (groups > 1) {
    // The root has four lookup indexes after the switch-id word: one per
    // sub-recipe, and the tunnel word needs one more.
    if (free_count < groups || groups > NORL_NUM_WORDS_RECIPE ||
        (match_tun && groups >= NORL_NUM_WORDS_RECIPE)) {
      return NORL_ERR_MAX_LIMIT;
    }
    // Makes room for the root element. Nine words in three groups need three free result indexes
    // and four elements.
    ++rm->n_grp_count;
  }
  const std::uint8_t n_elems = rm->n_grp_count;
  auto* tmp = static_cast<std::uint8_t*>(norl_malloc(NORL_RECIPE_BUF_SIZE));
  auto* elems = static_cast<std::uint8_t*>(norl_malloc(n_elems * NORL_RECIPE_ELEM_SIZE));
  if (tmp == nullptr || elems == nullptr) {
    norl_free(tmp);
    norl_free(elems);
    return NORL_ERR_NO_MEMORY;
  }
  std::uint16_t got = NORL_MAX_RECIPE_ELEMS;
  // Recipe 1 is read as the template, so that fields not set explicitly below keep the values the
  // firmware returned.
  NORL_STATUS status = norl_aq_get_recipe(hw, tmp, &got, 1, nullptr);
  if (status == NORL_SUCCESS && got == 0) {
    // Without a template nothing can be created; reporting success would
    // hand the caller a recipe id that was never made.
    status = NORL_ERR_DOES_NOT_EXIST;
  }
  if (status != NORL_SUCCESS) {
    norl_free(tmp);
    norl_free(elems);
    return status;
  }
  std::uint8_t tmpl[NORL_RECIPE_ELEM_SIZE];
  std::memcpy(tmpl, tmp, NORL_RECIPE_ELEM_SIZE);
  // Otherwise the template's own result index would be carried into each new element; a single
  // recipe and a root write no result.
  tmpl[NORL_RCP_RESULT] = 0;

  // Room for the largest chain: one id for each of at most NORL_NUM_WORDS_RECIPE groups, plus the
  // root.
  std::uint16_t ids[NORL_NUM_WORDS_RECIPE + 1] = {};
  std::uint32_t n_ids = 0;
  std::uint32_t k = 0;
  // Common exit for errors up to the add command: returns the ids taken so far and frees both
  // buffers. The groups remain on rm's list and are the caller's to free.
  auto fail = [&](NORL_STATUS s) {
    free_recipe_ids(hw, ids, n_ids);
    norl_free(tmp);
    norl_free(elems);
    return s;
  };
  // k counts along with the list and keeps its value after the loop, where it is the position of
  // the root element.
  for (NORL_LIST_ENTRY* e = rm->rg_list.next; e != &rm->rg_list; e = e->next, ++k) {
    NORL_RECIPE_GROUP* g = norl_recipe_group_of(e);
    std::uint16_t id = 0;
    status = norl_alloc_recipe_id(hw, &id);
    if (status != NORL_SUCCESS) return fail(status);
    // Noted straight away, so that a failure in any later step returns this id as well.
    ids[n_ids++] = id;
    std::uint8_t* el = elems + k * NORL_RECIPE_ELEM_SIZE;
    std::memcpy(el, tmpl, NORL_RECIPE_ELEM_SIZE);
    el[NORL_RCP_ID] = static_cast<std::uint8_t>(id);
    g->rid = id;
    el[NORL_RCP_ROOT] = 0;
    clear_lookups(el);
    for (std::uint8_t i = 0; i < g->n_val_pairs; ++i) {
      // The offset of 1 leaves slot 0 to the switch id. Slots beyond the group's words keep the
      // ignore value.
      el[NORL_RCP_LKUP_IDX + 1 + i] = static_cast<std::uint8_t>(g->fv_idx[i]);
      put16(el + NORL_RCP_LKUP_MASK + 2 * (1 + i), g->fv_mask[i]);
    }
    if (n_elems > 1) {
      // Takes the lowest free index and clears it below, so two sub-recipes of one chain cannot
      // write to the same place.
      const std::uint32_t idx = norl_find_first_bit(free_idx, NORL_CHAIN_IDX_COUNT);
      if (idx >= NORL_CHAIN_IDX_COUNT) {
        norl_debug(hw, NORL_DBG_TRACE, "No chain index available\n");
        return fail(NORL_ERR_MAX_LIMIT);
      }
      g->chain_idx = static_cast<std::uint8_t>(idx);
      el[NORL_RCP_RESULT] = static_cast<std::uint8_t>(idx | NORL_RCP_RESULT_EN);
      norl_clear_bit(idx, free_idx);
    }
    // A sub-recipe names just itself in its bitmap. A single recipe gets its final value, along
    // with the root flag, in the branch below.
    put64(el + NORL_RCP_BITMAP, 1ull << (id & 63));
    el[NORL_RCP_PRIORITY] = rm->priority;
  }
  if (n_elems == 1) {
    std::uint8_t* el = elems;
    const std::uint8_t id = el[NORL_RCP_ID];
    rm->rid = id;
    norl_set_bit(id, rm->r_bitmap);
    el[NORL_RCP_ROOT] = static_cast<std::uint8_t>(id | NORL_RCP_IS_ROOT);
    put64(el + NORL_RCP_BITMAP, bitmap64(rm->r_bitmap));
    el[NORL_RCP_PRIORITY] = rm->priority;
  } else {
    std::uint16_t root = 0;
    status = norl_alloc_recipe_id(hw, &root);
    if (status != NORL_SUCCESS) return fail(status);
    ids[n_ids++] = root;
    auto* rg = static_cast<NORL_RECIPE_GROUP*>(norl_malloc(sizeof(NORL_RECIPE_GROUP)));
    if (rg == nullptr) return fail(NORL_ERR_NO_MEMORY);
    std::uint8_t* el = elems + k * NORL_RECIPE_ELEM_SIZE;
    std::memcpy(el, tmpl, NORL_RECIPE_ELEM_SIZE);
    el[NORL_RCP_ID] = static_cast<std::uint8_t>(root);
    el[NORL_RCP_ROOT] = static_cast<std::uint8_t>(root | NORL_RCP_IS_ROOT);
    clear_lookups(el);
    rg->rid = root;
    rg->chain_idx = NORL_INVAL_CHAIN_IND;
    std::uint32_t at = 1;
    for (NORL_LIST_ENTRY* e = rm->rg_list.next; e != &rm->rg_list; e = e->next, ++at) {
      NORL_RECIPE_GROUP* g = norl_recipe_group_of(e);
      // The root looks up the sub-recipe's result index in place of a packet word and compares all
      // 16 bits of it.
      el[NORL_RCP_LKUP_IDX + at] = g->chain_idx;
      put16(el + NORL_RCP_LKUP_MASK + 2 * at, 0xFFFF);
      rg->fv_idx[at - 1] = g->chain_idx;
      norl_set_bit(g->rid, rm->r_bitmap);
    }
    norl_set_bit(root, rm->r_bitmap);
    // Added after the loop above, which would otherwise meet the root as one of its own
    // sub-recipes. From here on the list owns rg.
    norl_list_add_tail(&rg->list_entry, &rm->rg_list);
    put64(el + NORL_RCP_BITMAP, bitmap64(rm->r_bitmap));
    el[NORL_RCP_PRIORITY] = rm->priority;
    // After the loop, at is the first slot behind the sub-recipes. With three of them it is slot
    // 4, the last one; the limit check at the top refuses a fourth sub-recipe when the tunnel word
    // is wanted.
    if (match_tun) {
      el[NORL_RCP_LKUP_IDX + at] = 2;
      put16(el + NORL_RCP_LKUP_MASK + 2 * at, NORL_RCP_SWID_MASK);
    }
    rm->rid = static_cast<std::uint8_t>(root);
  }

  // The change lock is held for the add command alone and is released whether or not the command
  // succeeds; if it was not obtained, nothing is sent or released.
  status = norl_acquire_change_lock(hw, NORL_RES_WRITE);
  if (status == NORL_SUCCESS) {
    status = norl_aq_add_recipe(hw, elems, n_elems, nullptr);
    norl_release_change_lock(hw);
  }
  // Last use of fail. Beyond this point the firmware holds the recipes, so their ids must not be
  // given back.
  if (status != NORL_SUCCESS) return fail(status);

  for (NORL_LIST_ENTRY* e = rm->rg_list.next; e != &rm->rg_list; e = e->next) {
    NORL_RECIPE_GROUP* g = norl_recipe_group_of(e);
    const std::uint8_t* el = nullptr;
    for (std::uint8_t i = 0; i < n_elems && el == nullptr; ++i) {
      // Group and element are paired by recipe id, so this step does not depend on list and buffer
      // having the same order.
      if (elems[i * NORL_RECIPE_ELEM_SIZE + NORL_RCP_ID] == g->rid) el = elems + i * NORL_RECIPE_ELEM_SIZE;
    }
    if (el == nullptr || g->rid >= NORL_MAX_NUM_RECIPES) {
      norl_free(tmp);
      norl_free(elems);
      return NORL_ERR_OUT_OF_RANGE;
    }
    NORL_RECIPE* rec = &recipes[g->rid];
    rec->is_root = g->rid == rm->rid;
    rec->rid = static_cast<std::uint8_t>(g->rid);
    rec->big_recp = rec->is_root && n_elems > 1;
    rec->n_ext_words = g->n_val_pairs;
    // The root's group has no pairs of its own, so its record gets no words here;
    // norl_get_adv_recipe stores the words of the whole lookup in it.
    for (std::uint8_t i = 0; i < g->n_val_pairs; ++i) {
      rec->ext_words[i] = g->pairs[i];
      rec->word_masks[i] = g->mask[i];
    }
    set_bitmap64(rec->r_bitmap, get64(el + NORL_RCP_BITMAP));
    norl_note_chain_idx(el, rec);
    // The root's record also collects the results of its sub-recipes, so its res_idxs covers what
    // the whole chain writes.
    if (!rec->is_root) norl_note_chain_idx(el, &recipes[rm->rid]);
    rec->chain_idx = g->chain_idx;
    rec->priority = el[NORL_RCP_PRIORITY];
    rec->adv_rule = 1;
    // Keeps match_recipe_from from reading the recipe back and overwriting the record made here.
    rec->recp_created = 1;
  }
  norl_free(rm->root_buf);
  // The element buffer passes to rm and is released by norl_free_recipe_groups, which is why it is
  // not freed here.
  rm->root_buf = elems;
  norl_free(tmp);
  return NORL_SUCCESS;
}

}  // namespace

// Finds the result indexes a new chain on these profiles may use. It first merges the recipe sets
// of the profiles, then the indexes those recipes write, and what remains in the chain range is
// free. It relies on the maps and on the recipe records being loaded. free_idx must have room for
// two words.
std::uint16_t norl_count_free_chain_idx(NORL_HW* hw, const NORL_LIST_ENTRY* profiles, std::uint32_t* free_idx) {
  std::uint32_t used[2] = {0, 0};
  NORL_RECIPE* recipes = recipe_table(hw);
  std::uint64_t in_use = 0;
  if (profiles != nullptr && profiles->next != nullptr) {
    for (const NORL_LIST_ENTRY* e = profiles->next; e != profiles; e = e->next) {
      in_use |= g_profile_recipes[reinterpret_cast<const NORL_PROF_MATCH*>(e)->prof_id];
    }
  }
  for (std::uint32_t r = 0; recipes != nullptr && r < NORL_MAX_NUM_RECIPES; ++r) {
    if ((in_use >> r) & 1u) norl_or_bitmap(used, used, recipes[r].res_idxs, NORL_NUM_RES_IDXS);
  }
  // Free: the indexes a new chain may use that no recipe of these profiles writes.
  free_idx[0] = 0;
  free_idx[1] = 0;
  std::uint16_t count = 0;
  // Indexes below NORL_CHAIN_IDX_FIRST are not offered even when no recipe uses them.
  for (std::uint32_t i = NORL_CHAIN_IDX_FIRST; i < NORL_CHAIN_IDX_COUNT; ++i) {
    if (norl_test_bit(used, i)) continue;
    norl_set_bit(i, free_idx);
    ++count;
  }
  return count;
}

// Releases what hangs on the record, not the record itself. The list is left empty and root_buf
// null, so a second call does no harm.
void norl_free_recipe_groups(NORL_RECIPE* recipe) {
  if (recipe == nullptr) return;
  free_group_list(&recipe->rg_list);
  norl_free(recipe->root_buf);
  recipe->root_buf = nullptr;
}

// Finds or creates the recipe for a set of lookup elements and stores its number in rid. The
// elements become words, the words are grouped and bound to the matching profiles, and a new
// recipe is made if no known one has the same words. rid is written on success alone.
NORL_STATUS norl_get_adv_recipe(NORL_HW* hw, const NORL_ADV_LKUP_ELEM* elems, std::uint16_t count,
                                const NORL_ADV_RULE_INFO* rinfo, std::uint16_t* rid) {
  if (elems == nullptr || count == 0 || rinfo == nullptr || rid == nullptr) return NORL_ERR_PARAM;
  NORL_RECIPE* recipes = recipe_table(hw);
  if (recipes == nullptr) return NORL_ERR_PARAM;
  auto* want = static_cast<NORL_LKUP_EXTS*>(norl_malloc(sizeof(NORL_LKUP_EXTS)));
  if (want == nullptr) return NORL_ERR_NO_MEMORY;
  for (std::uint16_t i = 0; i < count; ++i) {
    // One element of unknown type, without any mask or with too many words fails the whole
    // request, so at least one word, and therefore one group, exists further on.
    if (elems[i].type >= NORL_PROT_LAST || norl_add_lookup_words(&elems[i], want) == 0) {
      norl_free(want);
      return NORL_ERR_CFG;
    }
  }
  auto* rm = static_cast<NORL_RECIPE*>(norl_malloc(sizeof(NORL_RECIPE)));
  if (rm == nullptr) {
    norl_free(want);
    return NORL_ERR_NO_MEMORY;
  }
  // Both list heads are initialised before the first step that can fail, because the clean-up at
  // the end walks them whatever happened.
  norl_init_list_head(&rm->rg_list);
  NORL_LIST_ENTRY profiles;
  norl_init_list_head(&profiles);
  NORL_STATUS status = norl_find_lookup_profiles(hw, elems, count, &profiles);
  if (status == NORL_SUCCESS) status = prepare_groups(rm, want);
  if (status == NORL_SUCCESS) {
    // The extra tunnel word goes into a free slot of a chain's root, so it is asked for only when
    // there is more than one group.
    const bool match_tun = (rinfo->tun_type == NORL_TUN_VXLAN || rinfo->tun_type == NORL_TUN_GENEVE ||
                            rinfo->tun_type == NORL_TUN_VXLAN_GPE) &&
                           rm->n_grp_count > 1;
    rm->priority = static_cast<std::uint8_t>(rinfo->priority);
    status = bind_fv_indexes(&profiles, &rm->rg_list);
    if (status == NORL_SUCCESS) {
      std::uint32_t prof_map[NORL_PROFILE_COUNT / 32] = {};
      for (NORL_LIST_ENTRY* e = profiles.next; e != &profiles; e = e->next) {
        const std::uint8_t p = reinterpret_cast<NORL_PROF_MATCH*>(e)->prof_id;
        norl_set_bit(p, prof_map);
        norl_debug(hw, NORL_DBG_TRACE, "profile: %d\n", p);
      }
      // Besides looking for a recipe to reuse, this reads the recipes not known yet. It must run
      // before create_recipe, which needs their result indexes to pick free ones.
      const std::uint16_t found = norl_match_adv_recipe(hw, want);
      if (found < NORL_RECIPE_COUNT) {
        *rid = found;
      } else {
        status = create_recipe(hw, rm, match_tun, &profiles);
        for (NORL_LIST_ENTRY* e = profiles.next; e != &profiles && status == NORL_SUCCESS; e = e->next) {
          const std::uint8_t p = reinterpret_cast<NORL_PROF_MATCH*>(e)->prof_id;
          std::uint64_t bitmap = 0;
          // The map command carries the complete set for the profile, so the current one is read
          // and merged first. If recipes 0 and 1 are present and 10 and 11 are new, 0xC03 is sent.
          status = norl_aq_get_recipe_to_profile(hw, p, &bitmap, nullptr);
          if (status != NORL_SUCCESS) break;
          set_bitmap64(rm->r_bitmap, bitmap64(rm->r_bitmap) | bitmap);
          // Taken anew for each profile and released before the status is checked, so no exit from
          // the loop leaves it held.
          status = norl_acquire_change_lock(hw, NORL_RES_WRITE);
          if (status != NORL_SUCCESS) break;
          status = norl_aq_map_recipe_to_profile(hw, p, bitmap64(rm->r_bitmap), nullptr);
          norl_release_change_lock(hw);
          // The maps follow what the firmware now holds: the next chain on
          // these profiles must see the result indexes this one writes, and
          // a match finds every recipe known, so it may never reload them.
          if (status == NORL_SUCCESS) note_profile_map(p, bitmap64(rm->r_bitmap));
        }
        if (status == NORL_SUCCESS) {
          *rid = rm->rid;
          // Without the full word list in the root's record, a later request for the same words
          // would not match this recipe and would create another one.
          recipes[rm->rid].lkup_exts = *want;
        }
      }
    }
  }
  // Shared clean-up for success and failure. rm was working storage: the adapter's table holds
  // copies of the words and not pointers into its groups.
  norl_free_prof_matches(&profiles);
  norl_free_recipe_groups(rm);
  norl_free(rm);
  norl_free(want);
  return status;
}
