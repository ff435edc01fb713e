// MAC, VLAN, ethertype, promiscuous and default-VSI filters, removing every
// filter of a VSI, and the dump of the kept rules.
#include "sdk/oxa/adapters/module7/norl_switch_fltr.h"

#include <cstring>

#include "sdk/oxa/adapters/module7/norl_osdep.h"

namespace {

// The limit keeps both casts in SendMacBatch lossless: 128 elements of 32 bytes make 4096, which
// fits the 16-bit buffer length, and 128 fits the 8-bit element count.
constexpr std::uint32_t kMacBatchElements = 128;  // 4096 bytes of 32-byte elements

// Gives the recipe record of a lookup type, or null when a pointer on the way to the table is
// missing or the type is past the table. The tests run left to right, so no pointer is followed
// before it is checked. Callers turn the null into an error before they touch a lock or a list.
NORL_RECIPE* RecipeOf(NORL_HW* hw, std::uint32_t lkup_type) {
  if (hw == nullptr || hw->switch_info == nullptr || hw->switch_info->recp_list == nullptr ||
      lkup_type >= NORL_MAX_NUM_RECIPES) {
    return nullptr;
  }
  return &hw->switch_info->recp_list[lkup_type];
}

// The lowest bit of the first octet marks a group address, so broadcast counts as multicast here
// too. An address that starts with 01 or 33 gives true, one that starts with 02 gives false.
bool IsMulticast(const std::uint8_t* mac) { return (mac[0] & 0x1) != 0; }

bool IsZero(const std::uint8_t* mac) {
  for (unsigned i = 0; i < 6; ++i) {
    if (mac[i] != 0) return false;
  }
  return true;
}

NORL_FLTR_INFO* InfoOf(NORL_LIST_ENTRY* link) { return &norl_fltr_list_entry_of(link)->fltr_info; }

// Outside switch mode only the first port record is read, whatever num_ports says. Each loop over
// port_info in this code takes its bound from here.
std::uint32_t PortRecordCount(const NORL_HW* hw) { return hw->switch_mode ? hw->num_ports : 1u; }

// The unicast MAC filter matches a kept rule that forwards to this VSI: the
// rule of the VSI alone, or a list rule whose members include it.
bool MacRuleOfVsi(NORL_HW* hw, const NORL_FLTR_INFO* f) {
  const NORL_RULE_ENTRY* by_fwd = norl_lookup_rule_by_fwd(hw, NORL_SW_LKUP_MAC, f);
  if (by_fwd != nullptr && by_fwd->fltr_info.filt_act != NORL_FWD_TO_VSI_LIST) return true;
  // A list id can equal the VSI's number: membership decides for list rules.
  const NORL_RULE_ENTRY* r = norl_lookup_rule(hw, NORL_SW_LKUP_MAC, f);
  // The rule found here may belong to other VSIs, because this lookup is not narrowed by
  // forwarding target. The membership test keeps one VSI from removing an address that only
  // another one uses.
  return r != nullptr && norl_rule_serves_vsi(r, f->vsi_handle);
}

// Keeps a copy of a rule the firmware took in a MAC batch.
NORL_STATUS KeepBatchRule(NORL_RECIPE* recipe, NORL_FLTR_INFO* f, const std::uint8_t* element) {
  // The rule index is read from the element that was sent, low byte first: bytes 0x34 and 0x12
  // give 0x1234. It is valid only after the command succeeded. It goes into the caller's filter as
  // well as into the kept copy.
  f->filt_rule_id = static_cast<std::uint16_t>(element[NORL_SW_RULE_INDEX_OFF] |
                                               element[NORL_SW_RULE_INDEX_OFF + 1] << 8);
  f->filt_act = NORL_FWD_TO_VSI;
  auto* entry = static_cast<NORL_RULE_ENTRY*>(norl_malloc(sizeof(NORL_RULE_ENTRY)));
  if (entry == nullptr) return NORL_ERR_NO_MEMORY;
  entry->fltr_info = *f;
  // A batch rule starts with one VSI and no list, so norl_rule_serves_vsi decides by vsi_handle
  // alone until the rule is turned into a list rule.
  entry->vsi_count = 1;
  entry->vsi_list_info = nullptr;
  entry->lg_act_idx = NORL_INVAL_LG_ACT_INDEX;
  entry->sw_marker_id = NORL_INVAL_SW_MARKER_ID;
  entry->counter_index = NORL_INVAL_COUNTER_ID;
  norl_list_add_tail(&entry->list_entry, &recipe->filt_rules);
  return NORL_SUCCESS;
}

// Sends the unicast entries of the list (those with `batched` set) in
// commands of at most 128 elements; each command's rules are kept as soon
// as the firmware took them.
NORL_STATUS SendMacBatch(NORL_HW* hw, NORL_RECIPE* recipe, NORL_LIST_ENTRY* list, std::uint32_t count) {
  // The caller holds filt_rule_lock, because KeepBatchRule appends to filt_rules, and passes a
  // count above zero. Entries are picked by the multicast bit of their address, the same test
  // norl_add_mac uses to count them.
  const std::uint32_t size = NORL_SW_RULE_RX_TX_ETH_HDR_SIZE;
  auto* elements = static_cast<std::uint8_t*>(norl_malloc(count * size));
  if (elements == nullptr) return NORL_ERR_NO_MEMORY;
  // A second array remembers which list entry each element came from. Multicast entries are
  // skipped, so the position in the list and the position in the buffer can differ.
  NORL_FLTR_LIST_ENTRY** entries =
      static_cast<NORL_FLTR_LIST_ENTRY**>(norl_malloc(count * static_cast<std::uint32_t>(sizeof(void*))));
  if (entries == nullptr) {
    norl_free(elements);
    return NORL_ERR_NO_MEMORY;
  }
  std::uint32_t n = 0;
  // The bound on n keeps the writes inside the two arrays, which have room for exactly count
  // items.
  for (NORL_LIST_ENTRY* link = list->next; link != list && n < count; link = link->next) {
    NORL_FLTR_LIST_ENTRY* e = norl_fltr_list_entry_of(link);
    if (IsMulticast(e->fltr_info.l_data.mac.mac_addr)) continue;
    entries[n] = e;
    norl_build_rule_element(hw, &e->fltr_info, elements + n * size, NORL_AQC_OPC_ADD_SW_RULES);
    ++n;
  }
  NORL_STATUS status = NORL_SUCCESS;
  // The loop ends at the first command that fails. With 300 entries the commands carry 128, 128
  // and 44 elements, starting at 0, 128 and 256.
  for (std::uint32_t first = 0; first < n && status == NORL_SUCCESS; first += kMacBatchElements) {
    const std::uint32_t chunk = n - first < kMacBatchElements ? n - first : kMacBatchElements;
    status = norl_aq_sw_rules(hw, elements + first * size, static_cast<std::uint16_t>(chunk * size),
                              static_cast<std::uint8_t>(chunk), NORL_AQC_OPC_ADD_SW_RULES, nullptr);
    for (std::uint32_t i = first; i < first + chunk; ++i) {
      if (status == NORL_SUCCESS) {
        entries[i]->status = KeepBatchRule(recipe, &entries[i]->fltr_info, elements + i * size);
        if (entries[i]->status != NORL_SUCCESS) status = entries[i]->status;
      } else {
        // Each entry of a refused command gets the command's error, since there is one status for
        // the whole chunk.
        entries[i]->status = status;
      }
    }
  }
  norl_free(entries);
  norl_free(elements);
  return status;
}

// Checks and completes one entry of norl_add_mac.
NORL_STATUS PrepareMacEntry(NORL_HW* hw, NORL_FLTR_INFO* f) {
  // MAC filters are transmit rules whose source is the VSI itself, so direction, fwd_id and src
  // are overwritten whatever the caller put there. The handle is checked before it is translated
  // to a hardware number. An all-zero address is refused.
  f->fw_act_flag = NORL_FLTR_TX;
  if (!norl_vsi_handle_valid(hw, f->vsi_handle)) return NORL_ERR_PARAM;
  f->fwd_id = norl_hw_vsi_num(hw, f->vsi_handle);
  if (f->src_id != NORL_SRC_ID_VSI) return NORL_ERR_PARAM;
  f->src = f->fwd_id;
  if (f->lkup_type != NORL_SW_LKUP_MAC || IsZero(f->l_data.mac.mac_addr)) return NORL_ERR_PARAM;
  return NORL_SUCCESS;
}

// The step WalkList runs on each accepted entry. Its signature lets adding, removing and the
// separate VLAN path share one walk and one way of reporting errors.
typedef NORL_STATUS (*EntryOp)(NORL_HW* hw, NORL_FLTR_LIST_ENTRY* entry);

NORL_STATUS AddRuleOp(NORL_HW* hw, NORL_FLTR_LIST_ENTRY* e) { return norl_add_rule(hw, e->fltr_info.lkup_type, e); }
NORL_STATUS RemoveRuleOp(NORL_HW* hw, NORL_FLTR_LIST_ENTRY* e) {
  return norl_remove_rule(hw, e->fltr_info.lkup_type, e);
}
// VLAN filters are added through their own routine, while their removal takes the common
// RemoveRuleOp path.
NORL_STATUS AddVlanOp(NORL_HW* hw, NORL_FLTR_LIST_ENTRY* e) { return norl_add_vlan_rule(hw, e); }

// The common walk of the list operations: entries of the accepted lookup
// types (first and second) go to op, transmit forced when asked.
NORL_STATUS WalkList(NORL_HW* hw, NORL_LIST_ENTRY* list, std::uint32_t first, std::uint32_t second,
                     bool force_tx, EntryOp op) {
  // Callers that accept a single lookup type pass it twice. The walk stops at the first entry that
  // fails: entries before it stay applied, and those after it are not touched, their status
  // included. An empty list succeeds.
  if (hw == nullptr || list == nullptr) return NORL_ERR_PARAM;
  if (RecipeOf(hw, first) == nullptr) return NORL_ERR_BAD_PTR;
  for (NORL_LIST_ENTRY* link = list->next; link != list; link = link->next) {
    NORL_FLTR_LIST_ENTRY* e = norl_fltr_list_entry_of(link);
    // Starting from the error means that an entry of another lookup type is refused without a
    // branch of its own, and op never sees it.
    NORL_STATUS status = NORL_ERR_PARAM;
    if (e->fltr_info.lkup_type == first || e->fltr_info.lkup_type == second) {
      if (force_tx) e->fltr_info.fw_act_flag = NORL_FLTR_TX;
      status = op(hw, e);
    }
    e->status = status;
    if (status != NORL_SUCCESS) return status;
  }
  return NORL_SUCCESS;
}

// Encodes a packet class as a MAC address: broadcast is all FF, multicast starts with 03, unicast
// starts with 02, and the rest is zero. norl_rule_promisc_bits decodes the same patterns, so the
// two must change together.
void FillPromiscMac(std::uint8_t* mac, std::uint8_t class_bit) {
  std::memset(mac, 0, 6);
  if (class_bit & (NORL_PROMISC_BCAST_RX | NORL_PROMISC_BCAST_TX)) {
    std::memset(mac, 0xFF, 6);
  } else if (class_bit & (NORL_PROMISC_MCAST_RX | NORL_PROMISC_MCAST_TX)) {
    // 03 has the multicast bit set and 02 has it clear; both have the locally administered bit, so
    // neither is a vendor-assigned address.
    mac[0] = 0x03;
  } else {
    mac[0] = 0x02;
  }
}

NORL_STATUS GetPromisc(NORL_HW* hw, std::uint16_t vsi_handle, std::uint32_t lkup_type, std::uint8_t* mask,
                       std::uint16_t* vid) {
  if (hw == nullptr || mask == nullptr || vid == nullptr) return NORL_ERR_PARAM;
  if (!norl_vsi_handle_valid(hw, vsi_handle)) return NORL_ERR_PARAM;
  NORL_RECIPE* recipe = RecipeOf(hw, lkup_type);
  if (recipe == nullptr) return NORL_ERR_BAD_PTR;
  *vid = 0;
  *mask = 0;
  // The lock is held for the whole walk because rules may be linked or freed by others. The mask
  // gathers the bits of every rule that serves the VSI, so one receive multicast rule and one
  // transmit unicast rule report both bits.
  norl_acquire_lock(&recipe->filt_rule_lock);
  for (NORL_LIST_ENTRY* link = recipe->filt_rules.next; link != &recipe->filt_rules; link = link->next) {
    const NORL_RULE_ENTRY* r = norl_rule_entry_of(link);
    if (norl_rule_serves_vsi(r, vsi_handle)) {
      *mask = static_cast<std::uint8_t>(*mask | norl_rule_promisc_bits(&r->fltr_info));
    }
  }
  norl_release_lock(&recipe->filt_rule_lock);
  return NORL_SUCCESS;
}

// Sends one default-VSI element: an add built from f, or a remove of rule_id.
NORL_STATUS SendDefaultRule(NORL_HW* hw, NORL_FLTR_INFO* f, bool set, std::uint16_t rule_id,
                            std::uint16_t* new_rule_id) {
  // An add carries the packet header in its element and a remove does not, hence the smaller size.
  // The buffer size, the opcode and the length passed to the firmware all follow from set and must
  // stay in step.
  const std::uint32_t size = set ? NORL_SW_RULE_RX_TX_ETH_HDR_SIZE : NORL_SW_RULE_RX_TX_NO_HDR_SIZE;
  auto* element = static_cast<std::uint8_t*>(norl_malloc(size));
  if (element == nullptr) return NORL_ERR_NO_MEMORY;
  const std::uint16_t opcode = set ? NORL_AQC_OPC_ADD_SW_RULES : NORL_AQC_OPC_REMOVE_SW_RULES;
  // A remove names its rule by index, so the index has to be in f before the element is built.
  if (!set) f->filt_rule_id = rule_id;
  norl_build_rule_element(hw, f, element, opcode);
  const NORL_STATUS status = norl_aq_sw_rules(hw, element, static_cast<std::uint16_t>(size), 1, opcode, nullptr);
  // new_rule_id is written only by an add that succeeded. After a remove or a failure it keeps the
  // caller's value.
  if (status == NORL_SUCCESS && set) {
    *new_rule_id = static_cast<std::uint16_t>(element[NORL_SW_RULE_INDEX_OFF] |
                                              element[NORL_SW_RULE_INDEX_OFF + 1] << 8);
  }
  norl_free(element);
  return status;
}

}  // namespace

// ---------------------------------------------------------------------------
// Helpers of the walks

bool norl_rule_serves_vsi(const NORL_RULE_ENTRY* r, std::uint16_t vsi_handle) {
  // The range check comes before the bitmap test below, which would otherwise index past vsi_map.
  // A null rule serves nobody.
  if (r == nullptr || vsi_handle >= NORL_MAX_VSI) return false;
  if (r->fltr_info.filt_act == NORL_FWD_TO_VSI) return r->fltr_info.vsi_handle == vsi_handle;
  if (r->fltr_info.filt_act == NORL_FWD_TO_VSI_LIST) {
    // For a list rule only the bitmap counts. The handle in fltr_info is not consulted, since it
    // cannot stand for all the members.
    return r->vsi_list_info != nullptr && norl_test_bit(r->vsi_list_info->vsi_map, vsi_handle);
  }
  // Rules with other actions, such as a queue or a drop, belong to no VSI here, so the collecting
  // walks pass over them.
  return false;
}

// Turns a kept rule back into promiscuous bits: one class bit from address and direction, plus a
// VLAN bit when the VLAN id is not zero. A transmit rule for 03:00:00:00:00:00 with VLAN 5 gives
// MCAST_TX and VLAN_TX.
std::uint8_t norl_rule_promisc_bits(const NORL_FLTR_INFO* f) {
  const bool tx = f->fw_act_flag == NORL_FLTR_TX;
  const std::uint8_t* mac = f->l_data.mac_vlan.mac_addr;
  std::uint8_t bits = 0;
  // Broadcast has to be tested first, because FF also has the multicast bit set and would be
  // reported as multicast. Two bytes are enough to tell it from the 02 and 03 patterns.
  if (mac[0] == 0xFF && mac[1] == 0xFF) {
    bits = tx ? NORL_PROMISC_BCAST_TX : NORL_PROMISC_BCAST_RX;
  } else if (IsMulticast(mac)) {
    bits = tx ? NORL_PROMISC_MCAST_TX : NORL_PROMISC_MCAST_RX;
  } else {
    bits = tx ? NORL_PROMISC_UCAST_TX : NORL_PROMISC_UCAST_RX;
  }
  if (f->l_data.mac_vlan.vlan_id != 0) {
    bits = static_cast<std::uint8_t>(bits | (tx ? NORL_PROMISC_VLAN_TX : NORL_PROMISC_VLAN_RX));
  }
  return bits;
}

// Appends a private copy of the filter, rewritten as a plain rule of this one VSI. A rule shared
// through a VSI list thus becomes a removal request for this member only. The caller owns the copy
// and frees it with norl_free_fltr_list.
NORL_STATUS norl_copy_rule_for_vsi(NORL_HW* hw, std::uint16_t vsi_handle, NORL_LIST_ENTRY* list,
                                   const NORL_FLTR_INFO* f) {
  if (!norl_vsi_handle_valid(hw, vsi_handle)) return NORL_ERR_PARAM;
  auto* copy = static_cast<NORL_FLTR_LIST_ENTRY*>(norl_malloc(sizeof(NORL_FLTR_LIST_ENTRY)));
  if (copy == nullptr) return NORL_ERR_NO_MEMORY;
  copy->fltr_info = *f;
  copy->fltr_info.filt_act = NORL_FWD_TO_VSI;
  copy->fltr_info.vsi_handle = vsi_handle;
  copy->fltr_info.fwd_id = norl_hw_vsi_num(hw, vsi_handle);
  norl_list_add_tail(&copy->list_entry, list);
  return NORL_SUCCESS;
}

// Copies each rule that serves the VSI. The callers hold the recipe's lock here and remove later
// from the copies, so the list of kept rules is not changed while it is walked. On failure the
// copies made so far stay in the list for the caller to free.
NORL_STATUS norl_collect_vsi_rules(NORL_HW* hw, std::uint16_t vsi_handle, NORL_LIST_ENTRY* rule_list,
                                   NORL_LIST_ENTRY* list) {
  if (!norl_vsi_handle_valid(hw, vsi_handle)) return NORL_ERR_PARAM;
  for (NORL_LIST_ENTRY* link = rule_list->next; link != rule_list; link = link->next) {
    const NORL_RULE_ENTRY* r = norl_rule_entry_of(link);
    if (!norl_rule_serves_vsi(r, vsi_handle)) continue;
    const NORL_STATUS status = norl_copy_rule_for_vsi(hw, vsi_handle, list, &r->fltr_info);
    if (status != NORL_SUCCESS) return status;
  }
  return NORL_SUCCESS;
}

// Frees entries from the head until the list is empty. Each one is unlinked before it is freed,
// because its link lives inside the freed memory. The entries must come from norl_malloc, and the
// head stays usable.
void norl_free_fltr_list(NORL_LIST_ENTRY* list) {
  while (!norl_list_empty(list)) {
    NORL_LIST_ENTRY* link = list->next;
    norl_list_del(link);
    norl_free(norl_fltr_list_entry_of(link));
  }
}

// Finds the port whose recorded default VSI has this hardware number. The records hold hardware
// numbers, not handles, so the handle is translated first. The first match wins, and null means
// that no port uses the VSI as its default.
NORL_PORT_INFO* norl_port_of_dflt_vsi(NORL_HW* hw, std::uint16_t vsi_handle) {
  if (hw == nullptr || hw->port_info == nullptr || !norl_vsi_handle_valid(hw, vsi_handle)) return nullptr;
  const std::uint16_t number = norl_hw_vsi_num(hw, vsi_handle);
  for (std::uint32_t i = 0; i < PortRecordCount(hw); ++i) {
    if (hw->port_info[i].dflt_vsi_num == number) return &hw->port_info[i];
  }
  return nullptr;
}

// Stops at the first failure and leaves the list intact, so the caller still has to free the
// entries.
NORL_STATUS norl_remove_rule_list(NORL_HW* hw, std::uint32_t lkup_type, NORL_LIST_ENTRY* list) {
  for (NORL_LIST_ENTRY* link = list->next; link != list; link = link->next) {
    const NORL_STATUS status = norl_remove_rule(hw, lkup_type, norl_fltr_list_entry_of(link));
    if (status != NORL_SUCCESS) return status;
  }
  return NORL_SUCCESS;
}

// ---------------------------------------------------------------------------
// Filter lists

NORL_STATUS norl_add_mac(NORL_HW* hw, NORL_LIST_ENTRY* list) {
  if (hw == nullptr || list == nullptr) return NORL_ERR_PARAM;
  NORL_RECIPE* recipe = RecipeOf(hw, NORL_SW_LKUP_MAC);
  if (recipe == nullptr) return NORL_ERR_BAD_PTR;
  std::uint32_t unicast = 0;
  for (NORL_LIST_ENTRY* link = list->next; link != list; link = link->next) {
    NORL_FLTR_LIST_ENTRY* e = norl_fltr_list_entry_of(link);
    NORL_FLTR_INFO* f = &e->fltr_info;
    NORL_STATUS status = PrepareMacEntry(hw, f);
    if (status == NORL_SUCCESS && IsMulticast(f->l_data.mac.mac_addr)) {
      status = norl_add_rule(hw, NORL_SW_LKUP_MAC, e);
    } else if (status == NORL_SUCCESS) {
      // The lock covers only the lookup and is dropped before the next entry, because the
      // multicast path calls norl_add_rule without holding it.
      norl_acquire_lock(&recipe->filt_rule_lock);
      if (norl_lookup_rule(hw, NORL_SW_LKUP_MAC, f) != nullptr) {
        status = NORL_ERR_ALREADY_EXISTS;
      } else {
        ++unicast;
      }
      norl_release_lock(&recipe->filt_rule_lock);
    }
    e->status = status;
    if (status != NORL_SUCCESS) return status;
  }
  // A list that is empty or all multicast ends here, so SendMacBatch never allocates for zero
  // elements.
  if (unicast == 0) return NORL_SUCCESS;
  norl_acquire_lock(&recipe->filt_rule_lock);
  const NORL_STATUS status = SendMacBatch(hw, recipe, list, unicast);
  norl_release_lock(&recipe->filt_rule_lock);
  return status;
}

// Removes entries one at a time, with no batching, and stops at the first error. Each entry's
// status tells how far the walk came.
NORL_STATUS norl_remove_mac(NORL_HW* hw, NORL_LIST_ENTRY* list) {
  if (hw == nullptr || list == nullptr) return NORL_ERR_PARAM;
  NORL_RECIPE* recipe = RecipeOf(hw, NORL_SW_LKUP_MAC);
  if (recipe == nullptr) return NORL_ERR_BAD_PTR;
  for (NORL_LIST_ENTRY* link = list->next; link != list; link = link->next) {
    NORL_FLTR_LIST_ENTRY* e = norl_fltr_list_entry_of(link);
    NORL_FLTR_INFO* f = &e->fltr_info;
    NORL_STATUS status = NORL_SUCCESS;
    // MAC rules are added as transmit rules whatever the entry said: the
    // removal looks for that direction too.
    f->fw_act_flag = NORL_FLTR_TX;
    if (f->lkup_type != NORL_SW_LKUP_MAC || !norl_vsi_handle_valid(hw, f->vsi_handle)) {
      status = NORL_ERR_PARAM;
    } else {
      f->fwd_id = norl_hw_vsi_num(hw, f->vsi_handle);
      // Only unicast addresses are first checked against the kept rules of this VSI. A multicast
      // entry goes straight to norl_remove_rule, which decides for itself.
      if (!IsMulticast(f->l_data.mac.mac_addr)) {
        norl_acquire_lock(&recipe->filt_rule_lock);
        const bool found = MacRuleOfVsi(hw, f);
        // The lock is released before norl_remove_rule is called, as everywhere in this code where
        // that function is used.
        norl_release_lock(&recipe->filt_rule_lock);
        if (!found) status = NORL_ERR_DOES_NOT_EXIST;
      }
      if (status == NORL_SUCCESS) status = norl_remove_rule(hw, NORL_SW_LKUP_MAC, e);
    }
    e->status = status;
    if (status != NORL_SUCCESS) return status;
  }
  return NORL_SUCCESS;
}

NORL_STATUS norl_add_mac_vlan(NORL_HW* hw, NORL_LIST_ENTRY* list) {
  return WalkList(hw, list, NORL_SW_LKUP_MAC_VLAN, NORL_SW_LKUP_MAC_VLAN, true, AddRuleOp);
}

NORL_STATUS norl_remove_mac_vlan(NORL_HW* hw, NORL_LIST_ENTRY* list) {
  // Added as transmit rules: removed as such.
  return WalkList(hw, list, NORL_SW_LKUP_MAC_VLAN, NORL_SW_LKUP_MAC_VLAN, true, RemoveRuleOp);
}

NORL_STATUS norl_add_vlan(NORL_HW* hw, NORL_LIST_ENTRY* list) {
  return WalkList(hw, list, NORL_SW_LKUP_VLAN, NORL_SW_LKUP_VLAN, true, AddVlanOp);
}

NORL_STATUS norl_remove_vlan(NORL_HW* hw, NORL_LIST_ENTRY* list) {
  // Added as transmit rules: removed as such.
  return WalkList(hw, list, NORL_SW_LKUP_VLAN, NORL_SW_LKUP_VLAN, true, RemoveRuleOp);
}

// Takes both ethertype lookup types in one list, and AddRuleOp files each entry under its own
// type. Unlike the MAC and VLAN lists, the caller's direction is kept, so the removal must be
// given the same fw_act_flag.
NORL_STATUS norl_add_eth_mac(NORL_HW* hw, NORL_LIST_ENTRY* list) {
  return WalkList(hw, list, NORL_SW_LKUP_ETHERTYPE, NORL_SW_LKUP_ETHERTYPE_MAC, false, AddRuleOp);
}

NORL_STATUS norl_remove_eth_mac(NORL_HW* hw, NORL_LIST_ENTRY* list) {
  return WalkList(hw, list, NORL_SW_LKUP_ETHERTYPE, NORL_SW_LKUP_ETHERTYPE_MAC, false, RemoveRuleOp);
}

// ---------------------------------------------------------------------------
// Promiscuous rules

NORL_STATUS norl_set_vsi_promisc(NORL_HW* hw, std::uint16_t vsi_handle, std::uint8_t promisc_mask,
                                 std::uint16_t vid) {
  if (hw == nullptr) return NORL_ERR_PARAM;
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_set_vsi_promisc");
  if (!norl_vsi_handle_valid(hw, vsi_handle)) return NORL_ERR_PARAM;
  // The VLAN bits lie above the class bits, so a mask below the lowest VLAN bit asks for no VLAN.
  // In that case vid is ignored, even when it is not zero.
  const std::uint32_t lkup_type =
      promisc_mask < NORL_PROMISC_VLAN_RX ? NORL_SW_LKUP_PROMISC : NORL_SW_LKUP_PROMISC_VLAN;
  if (RecipeOf(hw, lkup_type) == nullptr || hw->port_info == nullptr) return NORL_ERR_BAD_PTR;
  const std::uint16_t number = norl_hw_vsi_num(hw, vsi_handle);
  std::uint32_t mask = promisc_mask;
  while (mask != 0) {
    const std::uint32_t classes = mask & 0x3Fu;
    // Isolates the lowest set class bit, since a value ANDed with its two's complement negation
    // keeps just that bit. A mask of 0x14 gives 0x04 in the first pass and 0x10 in the second; no
    // class bits give 0.
    const std::uint8_t class_bit = static_cast<std::uint8_t>(classes & (~classes + 1u));
    mask &= ~std::uint32_t{class_bit};
    bool tx = (class_bit & (NORL_PROMISC_UCAST_TX | NORL_PROMISC_MCAST_TX | NORL_PROMISC_BCAST_TX)) != 0;
    // Each pass uses up at most one VLAN bit, and this also lets the loop end when no class bits
    // remain. A transmit VLAN bit turns the rule into a transmit rule even if its class bit is a
    // receive one.
    if (mask & NORL_PROMISC_VLAN_RX) {
      mask &= ~std::uint32_t{NORL_PROMISC_VLAN_RX};
    } else if (mask & NORL_PROMISC_VLAN_TX) {
      mask &= ~std::uint32_t{NORL_PROMISC_VLAN_TX};
      tx = true;
    }
    // A pass left with a VLAN bit alone names no packet class: no rule.
    if (class_bit == 0) continue;
    NORL_FLTR_LIST_ENTRY entry{};
    NORL_FLTR_INFO* f = &entry.fltr_info;
    f->lkup_type = lkup_type;
    FillPromiscMac(f->l_data.mac_vlan.mac_addr, class_bit);
    if (lkup_type == NORL_SW_LKUP_PROMISC_VLAN) f->l_data.mac_vlan.vlan_id = vid;
    // The source depends on direction: a transmit rule matches traffic that leaves this VSI, a
    // receive rule matches traffic that comes in through the logical port.
    if (tx) {
      f->fw_act_flag = NORL_FLTR_TX;
      f->src = number;
      f->src_id = NORL_SRC_ID_VSI;
    } else {
      f->fw_act_flag = NORL_FLTR_RX;
      f->src = hw->port_info[0].virt_port;
      f->src_id = NORL_SRC_ID_LPORT;
    }
    f->filt_act = NORL_FWD_TO_VSI;
    f->vsi_handle = vsi_handle;
    f->fwd_id = number;
    // The entry lives on the stack for one pass only, so it must not be put on a list that
    // norl_free_fltr_list will free.
    const NORL_STATUS status = norl_add_rule(hw, lkup_type, &entry);
    if (status != NORL_SUCCESS) return status;
  }
  return NORL_SUCCESS;
}

NORL_STATUS norl_clear_vsi_promisc(NORL_HW* hw, std::uint16_t vsi_handle, std::uint8_t promisc_mask,
                                   std::uint16_t vid) {
  if (hw == nullptr || !norl_vsi_handle_valid(hw, vsi_handle)) return NORL_ERR_PARAM;
  // The recipe is chosen by vid, whereas norl_set_vsi_promisc chooses it by the VLAN bits of the
  // mask.
  const std::uint32_t lkup_type = vid != 0 ? NORL_SW_LKUP_PROMISC_VLAN : NORL_SW_LKUP_PROMISC;
  NORL_RECIPE* recipe = RecipeOf(hw, lkup_type);
  if (recipe == nullptr) return NORL_ERR_BAD_PTR;
  NORL_LIST_ENTRY copies;
  norl_init_list_head(&copies);
  NORL_STATUS status = NORL_SUCCESS;
  norl_acquire_lock(&recipe->filt_rule_lock);
  for (NORL_LIST_ENTRY* link = recipe->filt_rules.next; link != &recipe->filt_rules; link = link->next) {
    const NORL_RULE_ENTRY* r = norl_rule_entry_of(link);
    if (!norl_rule_serves_vsi(r, vsi_handle)) continue;
    // A rule is taken only if all its bits are in the mask. A receive multicast rule with a VLAN
    // id needs both MCAST_RX and VLAN_RX; with MCAST_RX alone in the mask it stays.
    if ((norl_rule_promisc_bits(&r->fltr_info) & ~promisc_mask) != 0) continue;
    status = norl_copy_rule_for_vsi(hw, vsi_handle, &copies, &r->fltr_info);
    if (status != NORL_SUCCESS) break;
  }
  norl_release_lock(&recipe->filt_rule_lock);
  // Removal starts only after the lock is released and only if the copying was complete, so
  // running out of memory removes nothing. The copies are freed on every path.
  if (status == NORL_SUCCESS) status = norl_remove_rule_list(hw, lkup_type, &copies);
  norl_free_fltr_list(&copies);
  return status;
}

// Applies the mask once for each VLAN filter the VSI has: with filters for VLAN 10 and 20, the set
// or clear call runs twice. A VSI without VLAN filters succeeds with nothing done.
NORL_STATUS norl_set_vlan_vsi_promisc(NORL_HW* hw, std::uint16_t vsi_handle, std::uint8_t promisc_mask,
                                      bool rm_vlan_promisc) {
  if (hw == nullptr) return NORL_ERR_PARAM;
  NORL_RECIPE* recipe = RecipeOf(hw, NORL_SW_LKUP_VLAN);
  if (recipe == nullptr) return NORL_ERR_BAD_PTR;
  NORL_LIST_ENTRY copies;
  norl_init_list_head(&copies);
  norl_acquire_lock(&recipe->filt_rule_lock);
  NORL_STATUS status = norl_collect_vsi_rules(hw, vsi_handle, &recipe->filt_rules, &copies);
  norl_release_lock(&recipe->filt_rule_lock);
  // The status test in the condition covers two cases: it skips the loop when collecting failed,
  // and it ends the loop after the first VLAN that fails.
  for (NORL_LIST_ENTRY* link = copies.next; link != &copies && status == NORL_SUCCESS; link = link->next) {
    const std::uint16_t vlan = InfoOf(link)->l_data.vlan.vlan_id;
    status = rm_vlan_promisc ? norl_clear_vsi_promisc(hw, vsi_handle, promisc_mask, vlan)
                             : norl_set_vsi_promisc(hw, vsi_handle, promisc_mask, vlan);
  }
  norl_free_fltr_list(&copies);
  return status;
}

NORL_STATUS norl_get_vsi_promisc(NORL_HW* hw, std::uint16_t vsi_handle, std::uint8_t* promisc_mask,
                                 std::uint16_t* vid) {
  return GetPromisc(hw, vsi_handle, NORL_SW_LKUP_PROMISC, promisc_mask, vid);
}

NORL_STATUS norl_get_vsi_vlan_promisc(NORL_HW* hw, std::uint16_t vsi_handle, std::uint8_t* promisc_mask,
                                      std::uint16_t* vid) {
  return GetPromisc(hw, vsi_handle, NORL_SW_LKUP_PROMISC_VLAN, promisc_mask, vid);
}

// ---------------------------------------------------------------------------
// Default VSI

NORL_STATUS norl_cfg_dflt_vsi_per_port(NORL_HW* hw, std::uint16_t vsi_handle, bool set, NORL_PORT_INFO* pi) {
  if (hw == nullptr) return NORL_ERR_PARAM;
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_cfg_dflt_vsi_per_port");
  if (pi == nullptr || !norl_vsi_handle_valid(hw, vsi_handle)) return NORL_ERR_PARAM;
  NORL_FLTR_INFO f{};
  f.lkup_type = NORL_SW_LKUP_DFLT_PORT;
  f.l_data.vlan.vlan_id = pi->virt_port;  // bytes 0-1: the logical port
  f.fwd_id = norl_hw_vsi_num(hw, vsi_handle);
  f.src = pi->virt_port;
  f.src_id = NORL_SRC_ID_LPORT;
  f.fw_act_flag = NORL_FLTR_RX;
  f.filt_act = NORL_FWD_TO_VSI;
  f.vsi_handle = vsi_handle;
  std::uint16_t rule_id = 0;
  // The stored rule id matters only for a clear, and rule_id is filled only by a set, so one call
  // serves both directions.
  const NORL_STATUS status = SendDefaultRule(hw, &f, set, pi->dflt_vsi_rule_id, &rule_id);
  if (status != NORL_SUCCESS) return status;
  // The port record changes only after the firmware accepted the command. On a clear dflt_vsi_num
  // alone marks the port as having no default; norl_port_of_dflt_vsi and the dump go by that
  // field.
  if (set) {
    pi->dflt_vsi_num = f.fwd_id;
    pi->dflt_vsi_rule_id = rule_id;
  } else {
    pi->dflt_vsi_num = NORL_DFLT_VSI_NONE;
  }
  return NORL_SUCCESS;
}

// Sets or clears the default rule of one direction. Receive and transmit have separate VSI and
// rule id fields in the port record, so changing one leaves the other alone. Any other direction
// value is refused before a command is built.
NORL_STATUS norl_cfg_dflt_vsi(NORL_PORT_INFO* pi, std::uint16_t vsi_handle, bool set, std::uint16_t direction) {
  if (pi == nullptr || pi->hw == nullptr) return NORL_ERR_PARAM;
  NORL_HW* hw = pi->hw;
  if (!norl_vsi_handle_valid(hw, vsi_handle)) return NORL_ERR_PARAM;
  if (direction != NORL_FLTR_RX && direction != NORL_FLTR_TX) return NORL_ERR_PARAM;
  const bool tx = direction == NORL_FLTR_TX;
  NORL_FLTR_INFO f{};
  f.lkup_type = NORL_SW_LKUP_DFLT;
  f.filt_act = NORL_FWD_TO_VSI;
  f.fw_act_flag = direction;
  f.fwd_id = norl_hw_vsi_num(hw, vsi_handle);
  f.vsi_handle = vsi_handle;
  if (tx) {
    f.src = f.fwd_id;
    f.src_id = NORL_SRC_ID_VSI;
  } else {
    f.src = pi->virt_port;
    f.src_id = NORL_SRC_ID_LPORT;
  }
  std::uint16_t rule_id = 0;
  const NORL_STATUS status =
      SendDefaultRule(hw, &f, set, tx ? pi->tx_dflt_rule_id : pi->rx_dflt_rule_id, &rule_id);
  if (status != NORL_SUCCESS) return status;
  // References pick the pair of fields for this direction, so the update below is written once.
  // They are used only after success, which keeps the record in line with what the firmware
  // accepted.
  std::uint16_t& vsi_field = tx ? pi->tx_dflt_vsi : pi->rx_dflt_vsi;
  std::uint16_t& rule_field = tx ? pi->tx_dflt_rule_id : pi->rx_dflt_rule_id;
  if (set) {
    vsi_field = f.fwd_id;
    rule_field = rule_id;
  } else {
    vsi_field = NORL_DFLT_VSI_NONE;
    rule_field = NORL_DFLT_RULE_ID_CLEARED;
  }
  return NORL_SUCCESS;
}

// ---------------------------------------------------------------------------
// Whole VSI

NORL_STATUS norl_remove_vsi_lookup_rules(NORL_HW* hw, std::uint16_t vsi_handle, std::uint32_t lkup_type) {
  NORL_RECIPE* recipe = RecipeOf(hw, lkup_type);
  if (recipe == nullptr) return NORL_ERR_BAD_PTR;
  NORL_LIST_ENTRY copies;
  norl_init_list_head(&copies);
  norl_acquire_lock(&recipe->filt_rule_lock);
  NORL_STATUS status = norl_collect_vsi_rules(hw, vsi_handle, &recipe->filt_rules, &copies);
  norl_release_lock(&recipe->filt_rule_lock);
  if (status != NORL_SUCCESS) {
    // Collecting can fail halfway, so the copies made before the failure are freed here.
    norl_free_fltr_list(&copies);
    return status;
  }
  switch (lkup_type) {
    case NORL_SW_LKUP_ETHERTYPE:
    case NORL_SW_LKUP_ETHERTYPE_MAC:
      status = norl_remove_eth_mac(hw, &copies);
      break;
    case NORL_SW_LKUP_MAC:
      status = norl_remove_mac(hw, &copies);
      break;
    case NORL_SW_LKUP_MAC_VLAN:
      status = norl_remove_mac_vlan(hw, &copies);
      break;
    case NORL_SW_LKUP_PROMISC:
    case NORL_SW_LKUP_PROMISC_VLAN:
      // The promiscuous types have no list routine with type checks or a forced direction; each
      // copy is removed with the direction its kept rule had.
      status = norl_remove_rule_list(hw, lkup_type, &copies);
      break;
    case NORL_SW_LKUP_VLAN:
      status = norl_remove_vlan(hw, &copies);
      break;
    case NORL_SW_LKUP_DFLT:
    // Default rules are cleared through the port record, which holds the rule id, and not through
    // the copies.
    case NORL_SW_LKUP_DFLT_PORT: {
      NORL_PORT_INFO* pi = norl_port_of_dflt_vsi(hw, vsi_handle);
      // A VSI that is no port's default has nothing to clear, so this is logged and the status
      // stays success.
      if (pi == nullptr) {
        norl_debug(hw, NORL_DBG_TRACE, "no port_info for vsi_handle %d\n", vsi_handle);
        break;
      }
      status = norl_cfg_dflt_vsi_per_port(hw, vsi_handle, false, pi);
      if (status != NORL_SUCCESS) {
        norl_debug(hw, NORL_DBG_TRACE, "error clearing default VSI for port %d\n", pi->virt_port);
      }
      break;
    }
    case NORL_SW_LKUP_ADV_LIST:
      norl_debug(hw, NORL_DBG_TRACE, "Unsupported lookup type\n");
      break;
    default:
      break;
  }
  norl_free_fltr_list(&copies);
  return status;
}

// Runs through the lookup types one by one. The result of each is dropped, so a failure in one
// type does not keep the others from being cleaned up, and the returned success does not tell
// whether every rule went.
NORL_STATUS norl_remove_vsi_fltr(NORL_HW* hw, std::uint16_t vsi_handle) {
  if (hw == nullptr) return NORL_ERR_PARAM;
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_remove_vsi_fltr");
  const std::uint32_t order[] = {NORL_SW_LKUP_MAC,      NORL_SW_LKUP_MAC_VLAN, NORL_SW_LKUP_PROMISC,
                                 NORL_SW_LKUP_VLAN,     NORL_SW_LKUP_DFLT,     NORL_SW_LKUP_ETHERTYPE,
                                 NORL_SW_LKUP_ETHERTYPE_MAC, NORL_SW_LKUP_PROMISC_VLAN, NORL_SW_LKUP_DFLT_PORT};
  for (const std::uint32_t lkup_type : order) {
    // The two default types exclude each other: switch mode handles DFLT_PORT, otherwise DFLT is
    // handled. Both lead to the same clearing code, so without these tests it would run twice.
    if (lkup_type == NORL_SW_LKUP_DFLT && hw->switch_mode) continue;
    if (lkup_type == NORL_SW_LKUP_DFLT_PORT && !hw->switch_mode) continue;
    (void)norl_remove_vsi_lookup_rules(hw, vsi_handle, lkup_type);
  }
  return NORL_SUCCESS;
}

// ---------------------------------------------------------------------------
// Dump and loopback refresh

NORL_STATUS norl_dump_sw_rules(NORL_HW* hw, std::uint32_t lkup_type) {
  if (hw == nullptr) return NORL_ERR_PARAM;
  // This type is printed from the port records, not from a rule list, so it needs neither a recipe
  // nor a lock.
  if (lkup_type == NORL_SW_LKUP_DFLT_PORT) {
    norl_info(hw, "\tDefault VSI per logical port filters (lookup type %d, filter act = %d)\n", 10, 0);
    if (hw->port_info == nullptr) return NORL_SUCCESS;
    for (std::uint32_t i = 0; i < PortRecordCount(hw); ++i) {
      const NORL_PORT_INFO& p = hw->port_info[i];
      if (p.dflt_vsi_num == NORL_DFLT_VSI_NONE) continue;
      norl_info(hw, "\tport[%2d]: dflt_vsi_num = %3d, filt_rule_id = %d\n", static_cast<int>(i), p.dflt_vsi_num,
                p.dflt_vsi_rule_id);
    }
    return NORL_SUCCESS;
  }
  const char* heading = nullptr;
  switch (lkup_type) {
    case NORL_SW_LKUP_ETHERTYPE: heading = "\tDump Ethertype hash list of lookup type %d\n"; break;
    case NORL_SW_LKUP_MAC: heading = "\tDump MAC hash list of lookup type %d\n"; break;
    case NORL_SW_LKUP_MAC_VLAN: heading = "\tDump MAC VLAN hash list of lookup type %d\n"; break;
    case NORL_SW_LKUP_PROMISC: heading = "\tDump Promisc/Promisc VLAN mode hash list of lookup type %d\n"; break;
    case NORL_SW_LKUP_VLAN: heading = "\tDump VLAN hash list of lookup type %d\n"; break;
    case NORL_SW_LKUP_ETHERTYPE_MAC: heading = "\tDump Ethertype MAC hash list of lookup type %d\n"; break;
    // Types without a format of their own, PROMISC_VLAN among them, end here with a message and
    // success. This also ensures that heading is set before it is used as a format string.
    default:
      norl_info(hw, "\tDump for this lookup type hasn't been implemented yet\n");
      return NORL_SUCCESS;
  }
  NORL_RECIPE* recipe = RecipeOf(hw, lkup_type);
  if (recipe == nullptr) return NORL_ERR_BAD_PTR;
  norl_info(hw, heading, static_cast<int>(lkup_type));
  if (lkup_type == NORL_SW_LKUP_PROMISC) {
    norl_info(hw, "\tNote: Ignore VLAN in case of Promisc only lookup type & ignore MAC in case of Promisc VLAN "
                  "lookup type\n");
  }
  // The lock stays held while the lines are printed, because r and the addresses point into the
  // kept rules themselves.
  norl_acquire_lock(&recipe->filt_rule_lock);
  for (NORL_LIST_ENTRY* link = recipe->filt_rules.next; link != &recipe->filt_rules; link = link->next) {
    const NORL_RULE_ENTRY* r = norl_rule_entry_of(link);
    const NORL_FLTR_INFO& f = r->fltr_info;
    // MAC rules are printed through this pointer too, which relies on mac and mac_vlan keeping the
    // address at the same place.
    const std::uint8_t* m = f.l_data.mac_vlan.mac_addr;
    switch (lkup_type) {
      case NORL_SW_LKUP_ETHERTYPE:
        norl_info(hw,
                  "\tethertype = %d, vsi_count = %d, fw_act_flag = %d, lb_en = %d, lan_en = %d, filt_act = %d, "
                  "filt_rule_id = %d\n",
                  f.l_data.ethertype_mac.ethertype, r->vsi_count, f.fw_act_flag, f.lb_en, f.lan_en,
                  static_cast<int>(f.filt_act), f.filt_rule_id);
        break;
      case NORL_SW_LKUP_MAC:
        norl_info(hw,
                  "\tmac: %02x:%02x:%02x:%02x:%02x:%02x, vsi_count = %d, fw_act_flag = %d, lb_en = %d, lan_en = %d, "
                  "filt_act = %d, filt_rule_id = %d\n",
                  m[0], m[1], m[2], m[3], m[4], m[5], r->vsi_count, f.fw_act_flag, f.lb_en, f.lan_en,
                  static_cast<int>(f.filt_act), f.filt_rule_id);
        break;
      case NORL_SW_LKUP_MAC_VLAN:
      case NORL_SW_LKUP_PROMISC:
        norl_info(hw,
                  "\tmac: %02x:%02x:%02x:%02x:%02x:%02x, vlan_id = %d, vsi_count = %d, fw_act_flag = %d, lb_en = %d, "
                  "lan_en = %d, filt_act = %d, filt_rule_id = %d\n",
                  m[0], m[1], m[2], m[3], m[4], m[5], f.l_data.mac_vlan.vlan_id, r->vsi_count, f.fw_act_flag, f.lb_en,
                  f.lan_en, static_cast<int>(f.filt_act), f.filt_rule_id);
        break;
      case NORL_SW_LKUP_VLAN:
        // The mask strips other bits from fwd_id before printing. The number is a list id only
        // when filt_act is the VSI list action; for a rule of one VSI it is the VSI number.
        norl_info(hw,
                  "\tvlan_id = %d, vsi_count = %d, vsi_list_id = %d, fw_act_flag = %d, filt_act = %d, lb_en = %d, "
                  "lan_en = %d, filt_rule_id = %d\n",
                  f.l_data.vlan.vlan_id, r->vsi_count, f.fwd_id & NORL_FWD_ID_VSI_MASK, f.fw_act_flag,
                  static_cast<int>(f.filt_act), f.lb_en, f.lan_en, f.filt_rule_id);
        break;
      default: {  // ethertype and MAC
        const std::uint8_t* em = f.l_data.ethertype_mac.mac_addr;
        norl_info(hw,
                  "mac: %02x:%02x:%02x:%02x:%02x:%02x, ethertype = %d, vsi_count = %d, fw_act_flag = %d, lb_en = %d, "
                  "lan_en = %d, filt_act = %d, filt_rule_id = %d\n",
                  em[0], em[1], em[2], em[3], em[4], em[5], f.l_data.ethertype_mac.ethertype, r->vsi_count,
                  f.fw_act_flag, f.lb_en, f.lan_en, static_cast<int>(f.filt_act), f.filt_rule_id);
        break;
      }
    }
  }
  norl_release_lock(&recipe->filt_rule_lock);
  return NORL_SUCCESS;
}

// Rewrites the kept unicast transmit rules in the firmware one by one, under the lock because the
// filters are passed in place. The first failure ends the walk, and the rules before it stay
// rewritten.
NORL_STATUS norl_refresh_tx_mac_rules(NORL_HW* hw) {
  if (hw == nullptr) return NORL_ERR_PARAM;
  NORL_RECIPE* recipe = RecipeOf(hw, NORL_SW_LKUP_MAC);
  if (recipe == nullptr) return NORL_ERR_BAD_PTR;
  NORL_STATUS status = NORL_SUCCESS;
  norl_acquire_lock(&recipe->filt_rule_lock);
  for (NORL_LIST_ENTRY* link = recipe->filt_rules.next; link != &recipe->filt_rules; link = link->next) {
    NORL_FLTR_INFO* f = &norl_rule_entry_of(link)->fltr_info;
    // The comparison depends on the order of the action values: actions up to NORL_FWD_TO_QGRP are
    // rewritten, later ones are skipped. A new action must be placed with this test in mind.
    if (f->fw_act_flag != NORL_FLTR_TX || IsMulticast(f->l_data.mac.mac_addr) || f->filt_act > NORL_FWD_TO_QGRP) {
      continue;
    }
    status = norl_rewrite_fwd_rule(hw, f);
    if (status != NORL_SUCCESS) break;
  }
  norl_release_lock(&recipe->filt_rule_lock);
  return status;
}
