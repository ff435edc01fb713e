// Replay of the switch rules after a reset and their clean-up: the rules in
// force are set aside on each recipe's replay list, then added again VSI by
// VSI (or all at once) through the normal add operations, so that each
// replayed rule gets a new firmware index. Also the replay sequence of a
// VSI's whole configuration (rules, then its scheduler aggregator).
#include "sdk/oxa/adapters/module7/norl_osdep.h"
#include "sdk/oxa/adapters/module7/norl_sched_place.h"
#include "sdk/oxa/adapters/module7/norl_switch_fltr.h"
#include "sdk/oxa/adapters/module7/norl_switch_recipe.h"

namespace {

// Puts switch rules back after a reset and frees the kept copies. Preparation moves each recipe's
// entries from its active list to its replay list, a pass per VSI adds back the ones that concern
// that VSI, and the finish step frees what the replay lists hold. The pass for VSI handle 0
// triggers the preparation, so it has to run before the others. For rules shared by several VSIs,
// the bits left in the entry's VSI map are the members still to be added. The all-at-once path
// skips the replay lists and works on the active ones.
NORL_RECIPE* RecipeTable(NORL_HW* hw) {
  if (hw == nullptr || hw->switch_info == nullptr) return nullptr;
  return hw->switch_info->recp_list;
}

// A copy of a kept filter for one VSI alone.
void CopyForVsi(NORL_HW* hw, const NORL_FLTR_INFO* kept, std::uint16_t vsi_handle, NORL_FLTR_LIST_ENTRY* out) {
  *out = NORL_FLTR_LIST_ENTRY{};
  out->fltr_info = *kept;
  out->fltr_info.vsi_handle = vsi_handle;
  // The kept action may point to a VSI list, so it is replaced by a plain forward to this VSI. The
  // hardware number is looked up again from the handle rather than taken from the kept filter.
  out->fltr_info.filt_act = NORL_FWD_TO_VSI;
  out->fltr_info.fwd_id = norl_hw_vsi_num(hw, vsi_handle);
  // A source that is a VSI has to follow the same number; other sources stay as kept.
  if (out->fltr_info.src_id == NORL_SRC_ID_VSI) out->fltr_info.src = out->fltr_info.fwd_id;
}

NORL_STATUS AddOne(NORL_HW* hw, std::uint32_t lkup_type, NORL_FLTR_LIST_ENTRY* entry) {
  return lkup_type == NORL_SW_LKUP_VLAN ? norl_add_vlan_rule(hw, entry) : norl_add_rule(hw, lkup_type, entry);
}

}  // namespace

// ---------------------------------------------------------------------------
// One VSI

NORL_STATUS norl_replay_vsi_rules(NORL_HW* hw, std::uint16_t vsi_handle, std::uint32_t lkup_type,
                                  NORL_LIST_ENTRY* list) {
  if (hw == nullptr || list == nullptr) return NORL_ERR_PARAM;
  for (NORL_LIST_ENTRY* link = list->next; link != list; link = link->next) {
    NORL_RULE_ENTRY* kept = norl_rule_entry_of(link);
    NORL_FLTR_LIST_ENTRY copy{};
    copy.fltr_info = kept->fltr_info;
    NORL_STATUS status = NORL_SUCCESS;
    // A rule of one VSI is added as it stands. VLAN rules go through the map even with a single
    // member, and so does a rule whose handle differs, which is then skipped unless its map has
    // this VSI.
    if (kept->vsi_count <= 1 && lkup_type != NORL_SW_LKUP_VLAN && kept->fltr_info.vsi_handle == vsi_handle) {
      if (copy.fltr_info.src_id == NORL_SRC_ID_VSI) copy.fltr_info.src = norl_hw_vsi_num(hw, vsi_handle);
      status = norl_add_rule(hw, lkup_type, &copy);
    } else {
      NORL_VSI_LIST_MAP* map = kept->vsi_list_info;
      if (map == nullptr || !norl_test_bit(map->vsi_map, vsi_handle)) continue;
      // Clearing the bit before the add marks this member as handled, so a second pass for the
      // same VSI skips it, even if the add failed.
      norl_clear_bit(vsi_handle, map->vsi_map);
      CopyForVsi(hw, &kept->fltr_info, vsi_handle, &copy);
      status = AddOne(hw, lkup_type, &copy);
    }
    if (status != NORL_SUCCESS) return status;
  }
  return NORL_SUCCESS;
}

NORL_STATUS norl_replay_vsi_adv_rules(NORL_HW* hw, std::uint16_t vsi_handle, NORL_LIST_ENTRY* list) {
  if (hw == nullptr || list == nullptr) return NORL_ERR_PARAM;
  for (NORL_LIST_ENTRY* link = list->next; link != list; link = link->next) {
    NORL_ADV_RULE_ENTRY* kept = norl_adv_rule_entry_of(link);
    // Working on a copy leaves the list action in the kept entry, which the passes for the
    // remaining members still test.
    NORL_ADV_RULE_INFO info = kept->rule_info;
    NORL_VSI_LIST_MAP* map = kept->vsi_list_info;
    if (info.filt_act == NORL_FWD_TO_VSI_LIST && map != nullptr) {
      // A rule shared through a list comes back for each member on its own
      // (an add never takes a list action); the next member extends it.
      if (!norl_test_bit(map->vsi_map, vsi_handle)) continue;
      // With members 1 and 3, the pass for VSI 1 clears bit 1 and adds a rule for it alone; the
      // pass for VSI 3 still finds bit 3 and adds the same lookups for itself.
      norl_clear_bit(vsi_handle, map->vsi_map);
      info.filt_act = NORL_FWD_TO_VSI;
      info.vsi_handle = vsi_handle;
      info.fwd_id = norl_hw_vsi_num(hw, vsi_handle);
    } else if (info.vsi_handle != vsi_handle) {
      continue;
    }
    const NORL_STATUS status = norl_add_adv_rule(hw, kept->lkups, kept->lkups_cnt, &info, nullptr);
    if (status != NORL_SUCCESS) return status;
  }
  return NORL_SUCCESS;
}

NORL_STATUS norl_replay_vsi(NORL_HW* hw, std::uint16_t vsi_handle) {
  NORL_RECIPE* recipes = RecipeTable(hw);
  if (recipes == nullptr) return NORL_SUCCESS;  // nothing kept, nothing to replay
  for (std::uint32_t i = 0; i < NORL_MAX_NUM_RECIPES; ++i) {
    NORL_RECIPE* r = &recipes[i];
    // The flag decides which entry type the list links belong to, so the wrong branch would
    // misread memory. For the other recipes the table index doubles as the lookup type.
    const NORL_STATUS status = r->adv_rule ? norl_replay_vsi_adv_rules(hw, vsi_handle, &r->filt_replay_rules)
                                           : norl_replay_vsi_rules(hw, vsi_handle, i, &r->filt_replay_rules);
    if (status != NORL_SUCCESS) return status;
  }
  return NORL_SUCCESS;
}

// ---------------------------------------------------------------------------
// All rules at once

NORL_STATUS norl_replay_rules(NORL_HW* hw, std::uint32_t lkup_type, NORL_LIST_ENTRY* rule_list) {
  if (hw == nullptr || rule_list == nullptr) return NORL_ERR_PARAM;
  if (norl_list_empty(rule_list)) return NORL_SUCCESS;
  NORL_LIST_ENTRY local;
  // The entries move to a local head, leaving the caller's list empty, so the walk does not meet
  // rules that the adds put back on it.
  norl_list_replace_init(rule_list, &local);
  NORL_STATUS status = NORL_SUCCESS;
  for (NORL_LIST_ENTRY* link = local.next; link != &local && status == NORL_SUCCESS; link = link->next) {
    NORL_RULE_ENTRY* kept = norl_rule_entry_of(link);
    NORL_FLTR_LIST_ENTRY copy{};
    if (kept->vsi_count > 1 || lkup_type == NORL_SW_LKUP_VLAN) {
      NORL_VSI_LIST_MAP* map = kept->vsi_list_info;
      if (map == nullptr) continue;
      for (;;) {
        // Each round takes the lowest member left, and clearing its bit is what moves the loop on:
        // a map with bits 2 and 5 gives an add for 2, then for 5, and the next search finds none.
        const std::uint32_t h = norl_find_first_bit(map->vsi_map, NORL_MAX_VSI);
        if (h >= NORL_MAX_VSI || !norl_vsi_handle_valid(hw, static_cast<std::uint16_t>(h))) break;
        norl_clear_bit(h, map->vsi_map);
        CopyForVsi(hw, &kept->fltr_info, static_cast<std::uint16_t>(h), &copy);
        status = AddOne(hw, lkup_type, &copy);
        if (status != NORL_SUCCESS) break;
      }
    } else {
      copy.fltr_info = kept->fltr_info;
      status = norl_add_rule(hw, lkup_type, &copy);
    }
  }
  // The old entries are freed on failure too, so rules not reached by then cannot be replayed by
  // another call.
  norl_free_rule_entries(hw, &local);
  return status;
}

NORL_STATUS norl_replay_all_rules(NORL_HW* hw) {
  NORL_RECIPE* recipes = RecipeTable(hw);
  if (recipes == nullptr) return NORL_SUCCESS;
  for (std::uint32_t i = 0; i < NORL_MAX_NUM_RECIPES; ++i) {
    if (recipes[i].adv_rule) continue;
    const NORL_STATUS status = norl_replay_rules(hw, i, &recipes[i].filt_rules);
    if (status != NORL_SUCCESS) return status;
  }
  return NORL_SUCCESS;
}

// ---------------------------------------------------------------------------
// Clean-up

void norl_free_rule_entries(NORL_HW* hw, NORL_LIST_ENTRY* list) {
  (void)hw;
  if (list == nullptr) return;
  while (!norl_list_empty(list)) {
    NORL_LIST_ENTRY* link = list->next;
    // The link is part of the entry, so it must leave the list before the entry is freed.
    norl_list_del(link);
    norl_free(norl_rule_entry_of(link));
  }
}

void norl_free_adv_rule_entries(NORL_HW* hw, NORL_LIST_ENTRY* list) {
  (void)hw;
  if (list == nullptr) return;
  while (!norl_list_empty(list)) {
    NORL_LIST_ENTRY* link = list->next;
    norl_list_del(link);
    NORL_ADV_RULE_ENTRY* entry = norl_adv_rule_entry_of(link);
    // The lookups are a separate allocation reachable only through the entry, so they go first.
    norl_free(entry->lkups);
    norl_free(entry);
  }
}

void norl_free_replay_lists(NORL_HW* hw) {
  NORL_RECIPE* recipes = RecipeTable(hw);
  if (recipes == nullptr) return;
  for (std::uint32_t i = 0; i < NORL_MAX_NUM_RECIPES; ++i) {
    NORL_LIST_ENTRY* list = &recipes[i].filt_replay_rules;
    if (norl_list_empty(list)) continue;
    if (recipes[i].adv_rule) {
      norl_free_adv_rule_entries(hw, list);
    } else {
      norl_free_rule_entries(hw, list);
    }
  }
}

// Returns the table size whether or not a table exists, so the result does not tell how many
// entries were freed.
std::uint32_t norl_free_all_rule_entries(NORL_HW* hw) {
  NORL_RECIPE* recipes = RecipeTable(hw);
  if (recipes == nullptr) return NORL_MAX_NUM_RECIPES;
  for (std::uint32_t i = 0; i < NORL_MAX_NUM_RECIPES; ++i) {
    if (recipes[i].adv_rule) {
      norl_free_adv_rule_entries(hw, &recipes[i].filt_rules);
    } else {
      norl_free_rule_entries(hw, &recipes[i].filt_rules);
    }
  }
  return NORL_MAX_NUM_RECIPES;
}

// ---------------------------------------------------------------------------
// Replay of a VSI's configuration

NORL_STATUS norl_replay_prepare(NORL_HW* hw) {
  if (hw == nullptr) return NORL_ERR_PARAM;
  // Leftovers of an earlier replay must go first, because the move below overwrites the replay
  // heads and would lose them.
  norl_free_replay_lists(hw);
  NORL_RECIPE* recipes = RecipeTable(hw);
  if (recipes != nullptr) {
    for (std::uint32_t i = 0; i < NORL_MAX_NUM_RECIPES; ++i) {
      norl_list_replace_init(&recipes[i].filt_rules, &recipes[i].filt_replay_rules);
    }
  }
  (void)norl_sched_reset_agg_bitmaps(hw);
  return norl_sched_replay_tc_bw(hw->port_info);
}

NORL_STATUS norl_replay_vsi_config(NORL_HW* hw, std::uint16_t vsi_handle) {
  if (hw == nullptr || !norl_vsi_handle_valid(hw, vsi_handle)) return NORL_ERR_PARAM;
  NORL_STATUS status = NORL_SUCCESS;
  // Calling this again for handle 0 in the middle of a sequence would discard the rules still
  // waiting and set aside those just added.
  if (vsi_handle == 0) {
    status = norl_replay_prepare(hw);
    if (status != NORL_SUCCESS) return status;
  }
  // Rules come before the aggregator step, which is not reached if a rule fails.
  status = norl_replay_vsi(hw, vsi_handle);
  if (status != NORL_SUCCESS) return status;
  return norl_sched_replay_vsi_agg(hw, vsi_handle);
}

// Call this after the last VSI: rules of VSIs that had no pass are dropped here with the rest.
void norl_replay_finish(NORL_HW* hw) {
  if (hw == nullptr) return;
  norl_free_replay_lists(hw);
  (void)norl_sched_replay_aggs(hw);
}
