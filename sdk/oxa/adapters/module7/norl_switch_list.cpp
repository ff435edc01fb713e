// Filter rule management: one firmware rule per match and direction, turned
// into a forward-to-VSI-list rule when a second VSI asks for the same match
// and back again when members leave; VLAN rules always use lists (which
// several VLAN rules may share). Also the VSI list commands and the large
// actions that attach a software marker or a counter to a MAC rule.
#include <cstring>

#include "sdk/oxa/adapters/module7/norl_common.h"
#include "sdk/oxa/adapters/module7/norl_osdep.h"
#include "sdk/oxa/adapters/module7/norl_switch.h"
#include "sdk/oxa/adapters/module7/norl_switch_fltr.h"
#include "sdk/oxa/adapters/module7/norl_switch_rule.h"

namespace {

// A marker's large action has three words: forward, marker valid, marker value. A counter's has
// two: forward and counter. These counts size both the allocation and the element sent.
constexpr std::uint32_t kMarkerActs = 3;
constexpr std::uint32_t kCounterActs = 2;
constexpr std::uint32_t kLgActFwd = 0x10000;         // bit 16
constexpr std::uint32_t kLgActFwdIdShift = 3;        // bits 3-12
constexpr std::uint32_t kLgActFwdIdMask = 0x1FF8;
constexpr std::uint32_t kLgActFwdList = 0x2000;      // bit 13
constexpr std::uint32_t kLgActMarkerValid = 0xD;
constexpr std::uint32_t kLgActMarkerBase = 0x380005;
constexpr std::uint32_t kLgActCounterBase = 7;
constexpr std::uint32_t kLgActIndexMask = 0x1FFF;

// Stores the low byte first whatever the host's byte order, so 0x02A1 becomes A1 02. It writes
// byte by byte, so p needs no alignment.
void put16(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
}

// The low half goes first, matching put16: 0x00380015 is stored as 15 00 38 00.
void put32(std::uint8_t* p, std::uint32_t value) {
  put16(p, static_cast<std::uint16_t>(value));
  put16(p + 2, static_cast<std::uint16_t>(value >> 16));
}

std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// The recipe record of a lookup type; null without a switch record or for a
// type beyond the table.
NORL_RECIPE* recipe_of(NORL_HW* hw, std::uint32_t lkup_type) {
  if (hw->switch_info == nullptr || hw->switch_info->recp_list == nullptr) return nullptr;
  if (lkup_type >= NORL_MAX_NUM_RECIPES) return nullptr;
  return &hw->switch_info->recp_list[lkup_type];
}

// Why recipe_of found nothing: -5 without the switch record (or port
// records), -1 for a lookup type beyond the table.
NORL_STATUS no_recipe(NORL_HW* hw) {
  return hw->switch_info == nullptr || hw->switch_info->recp_list == nullptr ? NORL_ERR_BAD_PTR
                                                                             : NORL_ERR_PARAM;
}

// The range check comes first, so norl_vsi_handle_valid is not asked about a handle at or beyond
// NORL_MAX_VSI.
bool vsi_handle_ok(NORL_HW* hw, std::uint16_t vsi_handle) {
  return vsi_handle < NORL_MAX_VSI && norl_vsi_handle_valid(hw, vsi_handle);
}

// Such rules cannot be merged into a VSI list; norl_extend_rule_to_vsi refuses them.
bool fwd_to_queue(std::uint32_t act) { return act == NORL_FWD_TO_Q || act == NORL_FWD_TO_QGRP; }

bool fwd_to_vsi(std::uint32_t act) { return act == NORL_FWD_TO_VSI || act == NORL_FWD_TO_VSI_LIST; }

// VSI list resource type of a lookup type: 3, 4 for VLAN, 0 for none.
std::uint16_t list_res_type(std::uint32_t lkup_type) {
  // The value is sent as the resource type when a list is allocated or freed, and it also picks
  // the element type in norl_write_vsi_list. Both treat 0 as a parameter error, so a lookup type
  // absent from this switch cannot have a VSI list.
  switch (lkup_type) {
    case NORL_SW_LKUP_ETHERTYPE:
    case NORL_SW_LKUP_MAC:
    case NORL_SW_LKUP_MAC_VLAN:
    case NORL_SW_LKUP_PROMISC:
    case NORL_SW_LKUP_ETHERTYPE_MAC:
    case NORL_SW_LKUP_PROMISC_VLAN:
    case NORL_SW_LKUP_ADV_LIST:
      return 3;
    case NORL_SW_LKUP_VLAN:
      return 4;
    default:
      return 0;
  }
}

// Sends the removal of one kept rule and drops the entry on success.
NORL_STATUS remove_kept_rule(NORL_HW* hw, NORL_RULE_ENTRY* m) {
  // A removal carries no packet header, hence the shorter buffer. norl_remove_rule calls this with
  // the recipe's lock held, which the unlinking below needs.
  auto* rule = static_cast<std::uint8_t*>(norl_malloc(NORL_SW_RULE_RX_TX_NO_HDR_SIZE));
  if (rule == nullptr) return NORL_ERR_NO_MEMORY;
  norl_build_rule_element(hw, &m->fltr_info, rule, NORL_AQC_OPC_REMOVE_SW_RULES);
  const NORL_STATUS status =
      norl_aq_sw_rules(hw, rule, static_cast<std::uint16_t>(NORL_SW_RULE_RX_TX_NO_HDR_SIZE), 1,
                       NORL_AQC_OPC_REMOVE_SW_RULES, nullptr);
  norl_free(rule);
  // If the command fails, the entry stays linked, so the removal can be tried again. On success m
  // is freed and the caller must not touch it. The VSI list map is not released here:
  // norl_shrink_vsi_list has done that already, or other rules still use the map.
  if (status == NORL_SUCCESS) {
    norl_list_del(&m->list_entry);
    norl_free(m);
  }
  return status;
}

// Pointers to the map are left as they are, so the caller has to clear its own, as
// norl_shrink_vsi_list does.
void release_map(NORL_VSI_LIST_MAP* map) {
  norl_list_del(&map->list_entry);
  norl_free(map);
}

// Forward action word of a large action.
std::uint32_t lg_act_forward(const NORL_RULE_ENTRY* m) {
  // For a rule forwarding to VSI number 5 alone the word is 0x10000 | (5 << 3) = 0x10028. For a
  // rule forwarding to list 5 with two members the list flag makes it 0x12028.
  std::uint32_t act = kLgActFwd |
                      ((static_cast<std::uint32_t>(m->fltr_info.fwd_id & NORL_FWD_ID_VSI_MASK)
                        << kLgActFwdIdShift) &
                       kLgActFwdIdMask);
  if (m->vsi_count > 1) act |= kLgActFwdList;
  return act;
}

// Sends a large action element with the given actions followed by the
// rule's lookup element pointing at it (0x02A1, two elements).
NORL_STATUS send_large_action(NORL_HW* hw, NORL_RULE_ENTRY* m, std::uint16_t lg_act_idx,
                              const std::uint32_t* acts, std::uint32_t num_acts) {
  // Both elements share one buffer and travel in one command: the large action first, then the
  // lookup element at offset lg_size. The large action holds its type at byte 0, its index at 4,
  // the number of actions at 6 and the action words from 8 on.
  const std::uint32_t lg_size = NORL_SW_RULE_LG_ACT_SIZE(num_acts);
  const std::uint32_t size = lg_size + NORL_SW_RULE_RX_TX_ETH_HDR_SIZE;
  auto* buffer = static_cast<std::uint8_t*>(norl_malloc(size));
  if (buffer == nullptr) return NORL_ERR_NO_MEMORY;
  put16(buffer, NORL_SW_RULE_LG_ACT);
  put16(buffer + 4, lg_act_idx);
  put16(buffer + 6, static_cast<std::uint16_t>(num_acts));
  for (std::uint32_t i = 0; i < num_acts; ++i) put32(buffer + 8 + 4 * i, acts[i]);
  std::uint8_t* rule = buffer + lg_size;
  norl_build_rule_element(hw, &m->fltr_info, rule, NORL_AQC_OPC_UPDATE_SW_RULES);
  // The builder has just written a plain forward action for the filter, so this must come after
  // it. The pointer replaces that action; index 5, for example, lands as 5 << 4 = 0x50 beside the
  // pointer flag.
  put32(rule + NORL_SW_RULE_ACT_OFF,
        NORL_SINGLE_ACT_PTR | ((static_cast<std::uint32_t>(lg_act_idx) & kLgActIndexMask) << 4));
  // The rule id makes the update apply to the rule already in the switch.
  put16(rule + NORL_SW_RULE_INDEX_OFF, m->fltr_info.filt_rule_id);
  const NORL_STATUS status = norl_aq_sw_rules(hw, buffer, static_cast<std::uint16_t>(size), 2,
                                              NORL_AQC_OPC_UPDATE_SW_RULES, nullptr);
  norl_free(buffer);
  return status;
}

}  // namespace

// ---- VSI lists ----

NORL_STATUS norl_alloc_free_vsi_list_res(NORL_HW* hw, std::uint16_t* list_id,
                                         std::uint32_t lkup_type, std::uint16_t opcode) {
  const std::uint16_t type = list_res_type(lkup_type);
  if (type == 0 || list_id == nullptr) return NORL_ERR_PARAM;
  if (opcode != NORL_AQC_OPC_ALLOC_RES && opcode != NORL_AQC_OPC_FREE_RES) return NORL_ERR_PARAM;
  // Six bytes: resource type, a count of one, and the list id. The id goes out as 0 for an
  // allocation, and the firmware's choice comes back in the same place.
  auto* buffer = static_cast<std::uint8_t*>(norl_malloc(6));
  if (buffer == nullptr) return NORL_ERR_NO_MEMORY;
  put16(buffer, type);
  put16(buffer + 2, 1);
  put16(buffer + 4, opcode == NORL_AQC_OPC_FREE_RES ? *list_id : 0);
  const NORL_STATUS status = norl_aq_alloc_free_res(hw, 1, buffer, 6, opcode, nullptr);
  // The caller's id is written on a successful allocation and otherwise left as it was.
  if (status == NORL_SUCCESS && opcode == NORL_AQC_OPC_ALLOC_RES) *list_id = get16(buffer + 4);
  norl_free(buffer);
  return status;
}

// The id is taken by value: freeing just reads it, so the address of the local copy is enough.
NORL_STATUS norl_drop_vsi_list(NORL_HW* hw, std::uint16_t list_id, std::uint32_t lkup_type) {
  return norl_alloc_free_vsi_list_res(hw, &list_id, lkup_type, NORL_AQC_OPC_FREE_RES);
}

NORL_STATUS norl_write_vsi_list(NORL_HW* hw, const std::uint16_t* vsi_handles, std::uint16_t count,
                                std::uint16_t list_id, bool remove, std::uint16_t opcode,
                                std::uint32_t lkup_type) {
  if (count == 0 || vsi_handles == nullptr) return NORL_ERR_PARAM;
  if (opcode != NORL_AQC_OPC_ADD_SW_RULES && opcode != NORL_AQC_OPC_UPDATE_SW_RULES) {
    return NORL_ERR_PARAM;
  }
  // Setting and clearing act on the members named in this command, not on the whole list. VLAN
  // lists use the prune variants of the element.
  std::uint16_t type = 0;
  switch (list_res_type(lkup_type)) {
    case 3:
      type = remove ? NORL_SW_RULE_VSI_LIST_CLEAR : NORL_SW_RULE_VSI_LIST_SET;
      break;
    case 4:
      type = remove ? NORL_SW_RULE_PRUNE_LIST_CLEAR : NORL_SW_RULE_PRUNE_LIST_SET;
      break;
    default:
      return NORL_ERR_PARAM;
  }
  const std::uint32_t size = NORL_SW_RULE_VSI_LIST_SIZE(count);
  auto* rule = static_cast<std::uint8_t*>(norl_malloc(size));
  if (rule == nullptr) return NORL_ERR_NO_MEMORY;
  // The list carries firmware VSI numbers, not handles. One bad handle ends the call before
  // anything is sent, so a list is not written in part. With two members the numbers sit at bytes
  // 8 and 10.
  for (std::uint16_t i = 0; i < count; ++i) {
    if (!vsi_handle_ok(hw, vsi_handles[i])) {
      norl_free(rule);
      return NORL_ERR_PARAM;
    }
    put16(rule + 8 + 2 * i, norl_hw_vsi_num(hw, vsi_handles[i]));
  }
  put16(rule, type);
  put16(rule + 4, list_id);
  put16(rule + 6, count);
  const NORL_STATUS status =
      norl_aq_sw_rules(hw, rule, static_cast<std::uint16_t>(size), 1, opcode, nullptr);
  norl_free(rule);
  return status;
}

NORL_STATUS norl_make_vsi_list(NORL_HW* hw, const std::uint16_t* vsi_handles, std::uint16_t count,
                               std::uint16_t* list_id, std::uint32_t lkup_type) {
  // The list needs an id before it can be filled. The first write uses the add opcode; later
  // changes of membership go through norl_write_vsi_list with the update opcode.
  const NORL_STATUS status =
      norl_alloc_free_vsi_list_res(hw, list_id, lkup_type, NORL_AQC_OPC_ALLOC_RES);
  if (status != NORL_SUCCESS) return status;
  return norl_write_vsi_list(hw, vsi_handles, count, *list_id, false, NORL_AQC_OPC_ADD_SW_RULES,
                             lkup_type);
}

NORL_VSI_LIST_MAP* norl_new_vsi_list_map(NORL_HW* hw, const std::uint16_t* vsi_handles,
                                         std::uint16_t count, std::uint16_t list_id) {
  if (hw->switch_info == nullptr) return nullptr;
  auto* map = static_cast<NORL_VSI_LIST_MAP*>(norl_malloc(sizeof(NORL_VSI_LIST_MAP)));
  if (map == nullptr) return nullptr;
  map->vsi_list_id = list_id;
  // The one reference belongs to the rule the caller attaches the map to. norl_add_vlan_rule adds
  // one for each further VLAN rule that shares the list.
  map->ref_cnt = 1;
  for (std::uint16_t i = 0; i < count; ++i) {
    // The check keeps the bit inside vsi_map; a handle beyond the range is skipped.
    if (vsi_handles[i] < NORL_MAX_VSI) norl_set_bit(vsi_handles[i], map->vsi_map);
  }
  norl_list_add_tail(&map->list_entry, &hw->switch_info->vsi_list_map_head);
  return map;
}

NORL_VSI_LIST_MAP* norl_lookup_vsi_list(NORL_HW* hw, std::uint8_t recipe_id,
                                        std::uint16_t vsi_handle, std::uint16_t* list_id) {
  // Finds a list the VSI is already a member of, so that another rule can point at it. It takes no
  // lock itself; norl_add_vlan_rule calls it with the recipe's lock held.
  NORL_RECIPE* r = recipe_of(hw, recipe_id);
  if (r == nullptr || vsi_handle >= NORL_MAX_VSI) return nullptr;
  for (NORL_LIST_ENTRY* e = r->filt_rules.next; e != &r->filt_rules; e = e->next) {
    NORL_VSI_LIST_MAP* map = nullptr;
    if (r->adv_rule) {
      map = norl_adv_rule_entry_of(e)->vsi_list_info;
    } else {
      NORL_RULE_ENTRY* m = norl_rule_entry_of(e);
      // A rule serving several VSIs is passed over even when this VSI is among them, because
      // reusing its list would bring the other members along. For VSI 3 a list {3} is found, but
      // {3, 7} is not.
      if (m->vsi_count == 1) map = m->vsi_list_info;
    }
    if (map != nullptr && norl_test_bit(map->vsi_map, vsi_handle)) {
      if (list_id != nullptr) *list_id = map->vsi_list_id;
      return map;
    }
  }
  return nullptr;
}

// ---- lookups ----

NORL_RULE_ENTRY* norl_lookup_rule(NORL_HW* hw, std::uint32_t lkup_type,
                                  const NORL_FLTR_INFO* f) {
  // The action, source and forward target are not compared, so a rule held by another VSI is found
  // too and the caller can extend it. Receive and transmit rules for the same match stay separate
  // through fw_act_flag.
  NORL_RECIPE* r = recipe_of(hw, lkup_type);
  // Advanced recipes keep entries of another type in the same list head, which must not be read
  // through norl_rule_entry_of.
  if (r == nullptr || r->adv_rule) return nullptr;
  for (NORL_LIST_ENTRY* e = r->filt_rules.next; e != &r->filt_rules; e = e->next) {
    NORL_RULE_ENTRY* m = norl_rule_entry_of(e);
    // The whole raw area is compared, including bytes the lookup type does not use. Those must be
    // filled alike, or the same match counts as a different rule.
    if (std::memcmp(m->fltr_info.l_data.raw, f->l_data.raw, sizeof(f->l_data.raw)) == 0 &&
        m->fltr_info.fw_act_flag == f->fw_act_flag) {
      return m;
    }
  }
  return nullptr;
}

NORL_RULE_ENTRY* norl_lookup_rule_by_fwd(NORL_HW* hw, std::uint32_t lkup_type,
                                         const NORL_FLTR_INFO* f) {
  NORL_RECIPE* r = recipe_of(hw, lkup_type);
  if (r == nullptr || r->adv_rule) return nullptr;
  for (NORL_LIST_ENTRY* e = r->filt_rules.next; e != &r->filt_rules; e = e->next) {
    NORL_RULE_ENTRY* m = norl_rule_entry_of(e);
    // The target must agree as well. For a rule that forwards to a VSI list, fwd_id holds the list
    // id, so the caller has to pass that and not a VSI number.
    if (std::memcmp(m->fltr_info.l_data.raw, f->l_data.raw, sizeof(f->l_data.raw)) == 0 &&
        m->fltr_info.fw_act_flag == f->fw_act_flag &&
        (m->fltr_info.fwd_id & NORL_FWD_ID_VSI_MASK) == (f->fwd_id & NORL_FWD_ID_VSI_MASK)) {
      return m;
    }
  }
  return nullptr;
}

// ---- creating, rewriting, extending and shrinking rules ----

NORL_STATUS norl_create_fwd_rule(NORL_HW* hw, NORL_FLTR_LIST_ENTRY* entry) {
  // norl_add_rule and norl_add_vlan_rule call this with the recipe's lock held, after a lookup
  // found no rule for the match. Nothing here checks for a duplicate.
  NORL_RECIPE* r = recipe_of(hw, entry->fltr_info.lkup_type);
  if (r == nullptr) return no_recipe(hw);
  auto* rule = static_cast<std::uint8_t*>(norl_malloc(NORL_SW_RULE_RX_TX_ETH_HDR_SIZE));
  auto* m = static_cast<NORL_RULE_ENTRY*>(norl_malloc(sizeof(NORL_RULE_ENTRY)));
  if (rule == nullptr || m == nullptr) {
    norl_free(rule);
    norl_free(m);
    return NORL_ERR_NO_MEMORY;
  }
  m->fltr_info = entry->fltr_info;
  // One VSI is counted even when a VLAN rule already forwards to a list, as that list then has one
  // member. The caller attaches the list's map afterwards.
  m->vsi_count = 1;
  // The invalid values stand for no large action, no marker and no counter.
  // norl_extend_rule_to_vsi and the functions that add a marker or counter test for them.
  m->lg_act_idx = NORL_INVAL_LG_ACT_INDEX;
  m->sw_marker_id = NORL_INVAL_SW_MARKER_ID;
  m->counter_index = NORL_INVAL_COUNTER_ID;
  norl_build_rule_element(hw, &m->fltr_info, rule, NORL_AQC_OPC_ADD_SW_RULES);
  const NORL_STATUS status =
      norl_aq_sw_rules(hw, rule, static_cast<std::uint16_t>(NORL_SW_RULE_RX_TX_ETH_HDR_SIZE), 1,
                       NORL_AQC_OPC_ADD_SW_RULES, nullptr);
  if (status != NORL_SUCCESS) {
    norl_free(m);
    norl_free(rule);
    return status;
  }
  // The firmware returns the new rule's id in the buffer that was sent, so it must be read before
  // the buffer is freed. Later updates and the removal name the rule by this id, so both the kept
  // entry and the caller's filter receive it.
  const std::uint16_t rule_id = get16(rule + NORL_SW_RULE_INDEX_OFF);
  entry->fltr_info.filt_rule_id = rule_id;
  m->fltr_info.filt_rule_id = rule_id;
  // The entry is linked after the firmware accepted the rule, so a refused rule leaves no trace in
  // the list.
  norl_list_add_tail(&m->list_entry, &r->filt_rules);
  norl_free(rule);
  return NORL_SUCCESS;
}

// f must carry the id of a rule already in the switch. The kept entry is not touched: callers pass
// a changed copy and store it after success, so a failed command leaves the record showing the old
// forward.
NORL_STATUS norl_rewrite_fwd_rule(NORL_HW* hw, NORL_FLTR_INFO* f) {
  auto* rule = static_cast<std::uint8_t*>(norl_malloc(NORL_SW_RULE_RX_TX_ETH_HDR_SIZE));
  if (rule == nullptr) return NORL_ERR_NO_MEMORY;
  norl_build_rule_element(hw, f, rule, NORL_AQC_OPC_UPDATE_SW_RULES);
  put16(rule + NORL_SW_RULE_INDEX_OFF, f->filt_rule_id);
  const NORL_STATUS status =
      norl_aq_sw_rules(hw, rule, static_cast<std::uint16_t>(NORL_SW_RULE_RX_TX_ETH_HDR_SIZE), 1,
                       NORL_AQC_OPC_UPDATE_SW_RULES, nullptr);
  norl_free(rule);
  return status;
}

NORL_STATUS norl_extend_rule_to_vsi(NORL_HW* hw, NORL_RULE_ENTRY* m, NORL_FLTR_INFO* cur,
                                    NORL_FLTR_INFO* nf) {
  // A rule holds one forward target. Only VSI targets can be gathered in a list, so a queue on
  // either side cannot be combined with another VSI.
  if (fwd_to_queue(cur->filt_act)) return NORL_ERR_NOT_IMPL;
  if (fwd_to_queue(nf->filt_act) && fwd_to_vsi(cur->filt_act)) return NORL_ERR_NOT_IMPL;
  if (nf->vsi_handle >= NORL_MAX_VSI) return NORL_ERR_PARAM;

  // A VLAN rule has a list even with a single member, so the count alone does not tell whether a
  // list exists.
  if (m->vsi_count > 1 || m->vsi_list_info != nullptr) {
    NORL_VSI_LIST_MAP* map = m->vsi_list_info;
    if (map == nullptr) return NORL_ERR_CFG;
    // Asking again for a member succeeds and leaves the count alone. The branch for a rule without
    // a list reports NORL_ERR_ALREADY_EXISTS in the same situation.
    if (norl_test_bit(map->vsi_map, nf->vsi_handle)) return NORL_SUCCESS;
    // Just the new member is sent. The rule itself needs no rewrite, since it goes on forwarding
    // to the same list id.
    const NORL_STATUS status =
        norl_write_vsi_list(hw, &nf->vsi_handle, 1, cur->fwd_id & NORL_FWD_ID_VSI_MASK, false,
                            NORL_AQC_OPC_UPDATE_SW_RULES, nf->lkup_type);
    if (status != NORL_SUCCESS) return status;
    norl_set_bit(nf->vsi_handle, map->vsi_map);
  } else {
    if ((cur->fwd_id & NORL_FWD_ID_VSI_MASK) == (nf->fwd_id & NORL_FWD_ID_VSI_MASK)) {
      return NORL_ERR_ALREADY_EXISTS;
    }
    // The list is filled with both VSIs before the rule is pointed at it, so the first VSI keeps
    // its traffic. Example: a rule forwards to VSI 3 and VSI 7 asks for the same match; list {3,
    // 7} gets id 12, the rule is rewritten to forward to list 12, and vsi_count goes from 1 to 2.
    const std::uint16_t handles[2] = {cur->vsi_handle, nf->vsi_handle};
    std::uint16_t list_id = 0;
    NORL_STATUS status = norl_make_vsi_list(hw, handles, 2, &list_id, nf->lkup_type);
    if (status != NORL_SUCCESS) return status;
    // The copy comes from the new filter, so the existing rule's id must be put in for the update
    // to reach that rule.
    NORL_FLTR_INFO tmp = *nf;
    tmp.filt_rule_id = cur->filt_rule_id;
    tmp.filt_act = NORL_FWD_TO_VSI_LIST;
    tmp.fwd_id = list_id;
    status = norl_rewrite_fwd_rule(hw, &tmp);
    if (status != NORL_SUCCESS) return status;
    cur->fwd_id = list_id;
    cur->filt_act = NORL_FWD_TO_VSI_LIST;
    m->vsi_list_info = norl_new_vsi_list_map(hw, handles, 2, list_id);
    if (m->vsi_list_info == nullptr) return NORL_ERR_NO_MEMORY;
    // The rule forwards to the list of both from here on; the marker's
    // forward action must say so (list flag), so count the member first.
    m->vsi_count++;
    if (m->sw_marker_id != NORL_INVAL_SW_MARKER_ID) {
      return norl_set_marker_action(hw, m, m->sw_marker_id, m->lg_act_idx);
    }
    return NORL_SUCCESS;
  }
  // Reached from the branch with an existing list; the other branch counts its member itself and
  // returns.
  m->vsi_count++;
  return NORL_SUCCESS;
}

NORL_STATUS norl_shrink_vsi_list(NORL_HW* hw, std::uint16_t vsi_handle, NORL_RULE_ENTRY* m) {
  // Works on a list this rule alone uses, with the recipe's lock held by the caller. From {3, 7},
  // removing 7 leaves a MAC rule forwarding straight to VSI 3 with its list freed, while a VLAN
  // rule keeps the list {3} until its last member leaves.
  if (m->fltr_info.filt_act != NORL_FWD_TO_VSI_LIST || m->vsi_count == 0) return NORL_ERR_PARAM;
  NORL_VSI_LIST_MAP* map = m->vsi_list_info;
  if (map == nullptr || vsi_handle >= NORL_MAX_VSI || !norl_test_bit(map->vsi_map, vsi_handle)) {
    return NORL_ERR_DOES_NOT_EXIST;
  }
  const std::uint32_t lkup_type = m->fltr_info.lkup_type;
  const std::uint16_t list_id = m->fltr_info.fwd_id & NORL_FWD_ID_VSI_MASK;
  NORL_STATUS status = norl_write_vsi_list(hw, &vsi_handle, 1, list_id, true,
                                           NORL_AQC_OPC_UPDATE_SW_RULES, lkup_type);
  if (status != NORL_SUCCESS) return status;
  // Count and bitmap change together once the firmware has dropped the member. The search for the
  // remaining VSI below relies on this bit being cleared already.
  m->vsi_count--;
  norl_clear_bit(vsi_handle, map->vsi_map);

  const bool is_vlan = lkup_type == NORL_SW_LKUP_VLAN;
  if (m->vsi_count == 1 && !is_vlan) {
    // One bit is left, so the first set bit is the remaining member.
    const std::uint16_t rem =
        static_cast<std::uint16_t>(norl_find_first_bit(map->vsi_map, NORL_MAX_VSI));
    if (!vsi_handle_ok(hw, rem)) return NORL_ERR_OUT_OF_RANGE;
    // The remaining member is taken out as well, so the list is empty by the time it is freed
    // below.
    status = norl_write_vsi_list(hw, &rem, 1, list_id, true, NORL_AQC_OPC_UPDATE_SW_RULES,
                                 lkup_type);
    if (status != NORL_SUCCESS) return status;
    // The changes are made on a copy and stored in the kept entry after the firmware accepts the
    // rewrite. Its rule id and match carry over unchanged.
    NORL_FLTR_INFO tmp = m->fltr_info;
    tmp.filt_act = NORL_FWD_TO_VSI;
    tmp.fwd_id = norl_hw_vsi_num(hw, rem);
    tmp.vsi_handle = rem;
    status = norl_rewrite_fwd_rule(hw, &tmp);
    if (status != NORL_SUCCESS) {
      norl_debug(hw, NORL_DBG_TRACE,
                 "Failed to update pkt fwd rule to FWD_TO_VSI on HW VSI %d, error %d\n", tmp.fwd_id,
                 status);
      return status;
    }
    m->fltr_info = tmp;
  }
  // For other types the rule no longer refers to the list at this point, so the list can go. For
  // VLAN the count of 0 tells norl_remove_rule to remove the rule itself next.
  if ((m->vsi_count == 1 && !is_vlan) || (m->vsi_count == 0 && is_vlan)) {
    status = norl_drop_vsi_list(hw, list_id, lkup_type);
    if (status != NORL_SUCCESS) {
      norl_debug(hw, NORL_DBG_TRACE, "Failed to remove VSI list %d, error %d\n", list_id, status);
      return status;
    }
    release_map(map);
    m->vsi_list_info = nullptr;
  }
  return NORL_SUCCESS;
}

// ---- adding and removing filters ----

NORL_STATUS norl_add_rule(NORL_HW* hw, std::uint32_t lkup_type, NORL_FLTR_LIST_ENTRY* entry) {
  // Either joins the VSI to a rule that already has this match and direction or creates a new one.
  // The filter's forward and source fields are filled in here, so the caller's entry is changed;
  // the rule id is written to it when a rule is created.
  NORL_FLTR_INFO* f = &entry->fltr_info;
  if (!vsi_handle_ok(hw, f->vsi_handle)) return NORL_ERR_PARAM;
  NORL_RECIPE* r = recipe_of(hw, lkup_type);
  if (r == nullptr) return no_recipe(hw);
  if (hw->port_info == nullptr) return NORL_ERR_BAD_PTR;
  // A queue target is left as the caller gave it; only a plain VSI forward is derived from the
  // handle.
  if (f->filt_act == NORL_FWD_TO_VSI) f->fwd_id = norl_hw_vsi_num(hw, f->vsi_handle);
  // The lock spans both the lookup and the change. Otherwise two callers with the same match could
  // both find nothing and create two rules.
  norl_acquire_lock(&r->filt_rule_lock);
  // A receive filter's source is the first port's virtual port, a transmit filter's is the sending
  // VSI. If both flags are set, the receive source is used.
  if ((f->fw_act_flag & NORL_FLTR_RX) != 0) {
    f->src = hw->port_info[0].virt_port;
  } else if ((f->fw_act_flag & NORL_FLTR_TX) != 0) {
    f->src = norl_hw_vsi_num(hw, f->vsi_handle);
  }
  NORL_RULE_ENTRY* m = norl_lookup_rule(hw, lkup_type, f);
  const NORL_STATUS status =
      m != nullptr ? norl_extend_rule_to_vsi(hw, m, &m->fltr_info, f) : norl_create_fwd_rule(hw, entry);
  norl_release_lock(&r->filt_rule_lock);
  return status;
}

NORL_STATUS norl_remove_rule(NORL_HW* hw, std::uint32_t lkup_type, NORL_FLTR_LIST_ENTRY* entry) {
  NORL_FLTR_INFO* f = &entry->fltr_info;
  if (!vsi_handle_ok(hw, f->vsi_handle)) return NORL_ERR_PARAM;
  NORL_RECIPE* r = recipe_of(hw, lkup_type);
  if (r == nullptr) return no_recipe(hw);
  // The removal is asked for one VSI, so the target is its firmware number whatever the caller's
  // action was. It serves the comparison further down.
  f->fwd_id = norl_hw_vsi_num(hw, f->vsi_handle);
  norl_acquire_lock(&r->filt_rule_lock);
  NORL_STATUS status = NORL_SUCCESS;
  bool remove = false;
  NORL_RULE_ENTRY* m = norl_lookup_rule(hw, lkup_type, f);
  if (m == nullptr) {
    status = NORL_ERR_DOES_NOT_EXIST;
  } else if (m->fltr_info.filt_act == NORL_FWD_TO_VSI_LIST) {
    NORL_VSI_LIST_MAP* map = m->vsi_list_info;
    if (map == nullptr) {
      status = NORL_ERR_DOES_NOT_EXIST;
    } else if (map->ref_cnt < 2) {
      // The list belongs to this rule alone, so the VSI simply leaves it. The count reaches 0 just
      // for VLAN rules; a MAC rule {3, 7} losing 7 turns into a plain forward to 3 and stays, and
      // removing 3 later takes the last branch.
      status = norl_shrink_vsi_list(hw, f->vsi_handle, m);
      remove = status == NORL_SUCCESS && m->vsi_count == 0;
    } else if (!norl_test_bit(map->vsi_map, f->vsi_handle)) {
      // A list shared by several rules: only a member's removal takes the rule.
      status = NORL_ERR_DOES_NOT_EXIST;
    } else {
      // The other rules still need the list and its member, so this rule gives up its reference
      // and the list stays in the firmware.
      map->ref_cnt--;
      remove = true;
    }
  } else if (m->fltr_info.filt_act == NORL_FWD_TO_VSI &&
             (m->fltr_info.fwd_id & NORL_FWD_ID_VSI_MASK) != (f->fwd_id & NORL_FWD_ID_VSI_MASK)) {
    // The match forwards to another VSI alone: this VSI has no part in it.
    status = NORL_ERR_DOES_NOT_EXIST;
  } else {
    // Either the rule forwards to this VSI alone or its action is not a VSI forward, in which case
    // the target is not compared.
    remove = true;
  }
  if (remove) status = remove_kept_rule(hw, m);
  norl_release_lock(&r->filt_rule_lock);
  return status;
}

NORL_STATUS norl_add_vlan_rule(NORL_HW* hw, NORL_FLTR_LIST_ENTRY* entry) {
  NORL_FLTR_INFO* f = &entry->fltr_info;
  if (!vsi_handle_ok(hw, f->vsi_handle)) return NORL_ERR_PARAM;
  const std::uint16_t hw_vsi = norl_hw_vsi_num(hw, f->vsi_handle);
  f->fwd_id = hw_vsi;
  // VLAN ids above NORL_MAX_VLAN_ID are refused, and the source has to be a VSI because the
  // firmware VSI number is filled in as the source next.
  if (f->l_data.vlan.vlan_id > NORL_MAX_VLAN_ID || f->src_id != NORL_SRC_ID_VSI) {
    return NORL_ERR_PARAM;
  }
  f->src = hw_vsi;
  NORL_RECIPE* r = recipe_of(hw, NORL_SW_LKUP_VLAN);
  if (r == nullptr) return no_recipe(hw);

  norl_acquire_lock(&r->filt_rule_lock);
  NORL_STATUS status = NORL_SUCCESS;
  NORL_RULE_ENTRY* v = norl_lookup_rule(hw, NORL_SW_LKUP_VLAN, f);
  if (v == nullptr) {
    NORL_VSI_LIST_MAP* map = nullptr;
    bool with_list = false;
    std::uint16_t list_id = 0;
    if (f->filt_act == NORL_FWD_TO_VSI) {
      with_list = true;
      // A VSI's VLAN rules can share its one-member list. If VSI 3 has VLAN 10 on list 12, adding
      // VLAN 20 for VSI 3 points the new rule at list 12 too and raises ref_cnt from 1 to 2.
      map = norl_lookup_vsi_list(hw, NORL_SW_LKUP_VLAN, f->vsi_handle, &list_id);
      if (map == nullptr) {
        status = norl_make_vsi_list(hw, &f->vsi_handle, 1, &list_id, NORL_SW_LKUP_VLAN);
      }
      if (status == NORL_SUCCESS) {
        // The filter is switched to the list before the rule is created, so the rule forwards to
        // the list from the start. The caller's entry keeps this action and list id.
        f->filt_act = NORL_FWD_TO_VSI_LIST;
        f->fwd_id = list_id;
      }
    }
    if (status == NORL_SUCCESS) status = norl_create_fwd_rule(hw, entry);
    if (status == NORL_SUCCESS) {
      // norl_create_fwd_rule hands back no entry, so the new one is looked up to attach the map.
      // The lock is still held from the first lookup.
      v = norl_lookup_rule(hw, NORL_SW_LKUP_VLAN, f);
      if (v == nullptr) {
        status = NORL_ERR_DOES_NOT_EXIST;
      } else if (with_list) {
        // The reference is taken after the rule exists, so a failed creation does not raise the
        // count of a shared list.
        if (map != nullptr) {
          map->ref_cnt++;
        } else {
          map = norl_new_vsi_list_map(hw, &f->vsi_handle, 1, list_id);
          if (map == nullptr) status = NORL_ERR_NO_MEMORY;
        }
        v->vsi_list_info = map;
      }
    }
  } else if (v->vsi_list_info == nullptr || v->vsi_list_info->ref_cnt == 1) {
    status = norl_extend_rule_to_vsi(hw, v, &v->fltr_info, f);
  } else if (v->vsi_count < 2 || v->vsi_list_info->ref_cnt < 2) {
    NORL_VSI_LIST_MAP* old = v->vsi_list_info;
    const std::uint16_t cur_handle =
        static_cast<std::uint16_t>(norl_find_first_bit(old->vsi_map, NORL_MAX_VSI));
    if (cur_handle == f->vsi_handle) {
      status = NORL_ERR_ALREADY_EXISTS;
    } else {
      const std::uint16_t handles[2] = {cur_handle, f->vsi_handle};
      std::uint16_t list_id = 0;
      status = norl_make_vsi_list(hw, handles, 2, &list_id, NORL_SW_LKUP_VLAN);
      if (status == NORL_SUCCESS) {
        // The copy comes from the kept filter, so it already carries the rule id the rewrite
        // needs.
        NORL_FLTR_INFO tmp = v->fltr_info;
        tmp.filt_act = NORL_FWD_TO_VSI_LIST;
        tmp.fwd_id = list_id;
        status = norl_rewrite_fwd_rule(hw, &tmp);
      }
      if (status == NORL_SUCCESS) {
        // The old list loses this rule's reference after the rule has moved away from it; it
        // remains in use by the others.
        old->ref_cnt--;
        v->fltr_info.fwd_id = list_id;
        v->fltr_info.filt_act = NORL_FWD_TO_VSI_LIST;
        v->vsi_list_info = norl_new_vsi_list_map(hw, handles, 2, list_id);
        if (v->vsi_list_info == nullptr) {
          status = NORL_ERR_NO_MEMORY;
        } else {
          v->vsi_count++;
        }
      }
    }
  } else {
    norl_debug(hw, NORL_DBG_TRACE,
               "Invalid configuration: Optimization to reuse VSI list with more than one VSI is not "
               "being done yet\n");
    status = NORL_ERR_CFG;
  }
  norl_release_lock(&r->filt_rule_lock);
  return status;
}

// ---- large actions ----

NORL_STATUS norl_set_marker_action(NORL_HW* hw, NORL_RULE_ENTRY* m, std::uint16_t marker_id,
                                   std::uint16_t lg_act_idx) {
  if (m->fltr_info.lkup_type != NORL_SW_LKUP_MAC) return NORL_ERR_PARAM;
  // The marker sits above the low three bits of the last word: marker 2 gives 0x380005 + 16 =
  // 0x380015. The forward word comes from the kept rule, so the marker must be set again when the
  // rule turns from a single VSI to a list.
  const std::uint32_t acts[kMarkerActs] = {
      lg_act_forward(m), kLgActMarkerValid,
      kLgActMarkerBase + static_cast<std::uint32_t>(marker_id) * 8};
  const NORL_STATUS status = send_large_action(hw, m, lg_act_idx, acts, kMarkerActs);
  // Index and marker are remembered once the firmware has taken them; norl_extend_rule_to_vsi uses
  // both to send the action again.
  if (status == NORL_SUCCESS) {
    m->lg_act_idx = lg_act_idx;
    m->sw_marker_id = marker_id;
  }
  return status;
}

NORL_STATUS norl_set_counter_action(NORL_HW* hw, NORL_RULE_ENTRY* m, std::uint8_t counter_id,
                                    std::uint16_t lg_act_idx) {
  if (m->fltr_info.lkup_type != NORL_SW_LKUP_MAC) return NORL_ERR_PARAM;
  // The counter id is limited to seven bits and placed above the low three: counter 3 gives 3 * 8
  // + 7 = 31.
  const std::uint32_t acts[kCounterActs] = {
      lg_act_forward(m), (static_cast<std::uint32_t>(counter_id) & 0x7F) * 8 + kLgActCounterBase};
  const NORL_STATUS status = send_large_action(hw, m, lg_act_idx, acts, kCounterActs);
  if (status == NORL_SUCCESS) {
    m->lg_act_idx = lg_act_idx;
    m->counter_index = counter_id;
  }
  return status;
}

namespace {

// Adds a MAC forward-to-VSI filter through the MAC filter path (on a
// one-entry list) unless its rule is there already; attach() then works on
// the kept rule under the MAC recipe's lock. A rule this call added is
// removed again when attach fails.
template <typename Attach>
NORL_STATUS add_mac_with_large_action(NORL_HW* hw, NORL_FLTR_INFO* f, Attach attach) {
  f->fwd_id = norl_hw_vsi_num(hw, f->vsi_handle);
  // The filter is copied, so apart from fwd_id the caller's record is unchanged. The item and the
  // list head live on the stack and are valid for this call alone.
  NORL_FLTR_LIST_ENTRY item{};
  item.fltr_info = *f;
  NORL_LIST_ENTRY list;
  norl_init_list_head(&list);
  norl_list_add_tail(&item.list_entry, &list);
  NORL_STATUS status = norl_add_mac(hw, &list);
  bool added = false;
  if (status == NORL_SUCCESS) {
    // Remembers whether the rule is new. One that was there before may serve others and must
    // survive a failed attach.
    added = true;
  } else if (status != NORL_ERR_ALREADY_EXISTS) {
    return status;
  }
  NORL_RECIPE* r = recipe_of(hw, NORL_SW_LKUP_MAC);
  if (r == nullptr) return no_recipe(hw);
  norl_acquire_lock(&r->filt_rule_lock);
  // No lock is held between norl_add_mac and this point, so the rule is looked up afresh and may
  // be missing.
  NORL_RULE_ENTRY* m = norl_lookup_rule(hw, NORL_SW_LKUP_MAC, &item.fltr_info);
  status = m == nullptr ? NORL_ERR_BAD_PTR : attach(m);
  norl_release_lock(&r->filt_rule_lock);
  if (status != NORL_SUCCESS && added) {
    NORL_LIST_ENTRY again;
    norl_init_list_head(&again);
    NORL_FLTR_LIST_ENTRY undo{};
    undo.fltr_info = item.fltr_info;
    norl_list_add_tail(&undo.list_entry, &again);
    (void)norl_remove_mac(hw, &again);
  }
  return status;
}

}  // namespace

NORL_STATUS norl_add_mac_with_marker(NORL_HW* hw, NORL_FLTR_INFO* f, std::uint16_t marker_id) {
  // The invalid marker id means no marker in a kept rule, so it cannot be used as a real one.
  if (f->filt_act != NORL_FWD_TO_VSI || f->lkup_type != NORL_SW_LKUP_MAC ||
      marker_id == NORL_INVAL_SW_MARKER_ID || !vsi_handle_ok(hw, f->vsi_handle)) {
    return NORL_ERR_PARAM;
  }
  return add_mac_with_large_action(hw, f, [&](NORL_RULE_ENTRY* m) {
    // A kept rule has room for one large action index, so it carries either a marker or a counter.
    // A different marker is accepted and gets a new large action; the same one is reported as
    // existing.
    if (m->counter_index != NORL_INVAL_COUNTER_ID) return NORL_ERR_PARAM;
    if (m->sw_marker_id == marker_id) return NORL_ERR_ALREADY_EXISTS;
    std::uint16_t lg_act_idx = NORL_INVAL_LG_ACT_INDEX;
    NORL_STATUS status = norl_alloc_lg_act(hw, &lg_act_idx, kMarkerActs);
    // An allocation that succeeds without giving a usable index counts as having none left.
    if (status == NORL_SUCCESS && lg_act_idx == NORL_INVAL_LG_ACT_INDEX) status = NORL_ERR_NO_MEMORY;
    if (status != NORL_SUCCESS) return status;
    return norl_set_marker_action(hw, m, marker_id, lg_act_idx);
  });
}

NORL_STATUS norl_add_mac_with_counter(NORL_HW* hw, NORL_FLTR_INFO* f) {
  if (f->filt_act != NORL_FWD_TO_VSI || f->lkup_type != NORL_SW_LKUP_MAC ||
      !vsi_handle_ok(hw, f->vsi_handle)) {
    return NORL_ERR_PARAM;
  }
  return add_mac_with_large_action(hw, f, [&](NORL_RULE_ENTRY* m) {
    if (m->sw_marker_id != NORL_INVAL_SW_MARKER_ID) return NORL_ERR_PARAM;
    // A rule that already counts keeps its counter; this is checked before a counter is allocated,
    // so nothing has to be given back.
    if (m->counter_index != NORL_INVAL_COUNTER_ID) return NORL_ERR_ALREADY_EXISTS;
    std::uint16_t counter_id = 0;
    NORL_STATUS status = norl_alloc_counter(hw, &counter_id);
    if (status != NORL_SUCCESS) return status;
    // The counter is held from here on, so failures no longer return at once but run down to the
    // release at the end.
    std::uint16_t lg_act_idx = NORL_INVAL_LG_ACT_INDEX;
    status = norl_alloc_lg_act(hw, &lg_act_idx, kCounterActs);
    if (status == NORL_SUCCESS && lg_act_idx == NORL_INVAL_LG_ACT_INDEX) status = NORL_ERR_NO_MEMORY;
    if (status == NORL_SUCCESS) {
      status = norl_set_counter_action(hw, m, static_cast<std::uint8_t>(counter_id), lg_act_idx);
    }
    // A counter no rule points at goes back to the firmware.
    if (status != NORL_SUCCESS) (void)norl_free_counter(hw, counter_id);
    return status;
  });
}
