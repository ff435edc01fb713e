// Switch rule records: the switch-rules command, the lookup rule element
// builder, the recipe table with the switch bookkeeping record, and the
// bit-map operations of the switch code.
#include "sdk/oxa/adapters/module7/norl_switch_rule.h"

#include <cstring>

#include "sdk/oxa/adapters/module7/norl_common.h"
#include "sdk/oxa/adapters/module7/norl_controlq.h"
#include "sdk/oxa/adapters/module7/norl_osdep.h"

namespace {

// Stores the low byte first by shifting, so the wire order does not depend on the host's byte
// order or on the alignment of p: 0x02A0 becomes A0 02.
void put16(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
}

void put32(std::uint8_t* p, std::uint32_t value) {
  put16(p, static_cast<std::uint16_t>(value));
  put16(p + 2, static_cast<std::uint16_t>(value >> 16));
}

// Packet header fields go high byte first, unlike the element fields around them: VLAN 100 becomes
// 00 64.
void put16_be(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value >> 8);
  p[1] = static_cast<std::uint8_t>(value);
}

// Sample header of basic rules: destination and source MAC 02:00:00:00:00:00,
// ethertype 0x8100, VLAN tag 0.
constexpr std::uint8_t kBasicHeader[NORL_SW_RULE_BASIC_HDR_LEN] = {
    0x02, 0, 0, 0, 0, 0, 0x02, 0, 0, 0, 0, 0, 0x81, 0x00, 0x00, 0x00};

constexpr std::uint32_t kHdrDaOff = 0;
constexpr std::uint32_t kHdrEthertypeOff = 12;
constexpr std::uint32_t kHdrVlanOff = 14;

bool is_multicast(const std::uint8_t* mac) { return (mac[0] & 1) != 0; }

// Each link is embedded in its entry, so it must leave the list before the entry is freed; the
// head ends up empty and reusable. A rule's vsi_list_info is not freed here, because those maps
// belong to the switch record's own list.
void free_rule_list(NORL_LIST_ENTRY* head) {
  while (!norl_list_empty(head)) {
    NORL_LIST_ENTRY* link = head->next;
    norl_list_del(link);
    norl_free(norl_rule_entry_of(link));
  }
}

// The lookup array is a separate allocation owned by the entry, so it goes first, while the
// pointer to it can still be read.
void free_adv_rule_list(NORL_LIST_ENTRY* head) {
  while (!norl_list_empty(head)) {
    NORL_LIST_ENTRY* link = head->next;
    norl_list_del(link);
    NORL_ADV_RULE_ENTRY* e = norl_adv_rule_entry_of(link);
    norl_free(e->lkups);
    norl_free(e);
  }
}

// The link sits at different offsets in the two entry types, so adv_rule must match what the lists
// really hold; otherwise the record address computed from the link would be wrong. One flag covers
// both the active and the replay list.
void free_kept_rules(NORL_RECIPE* r, NORL_LIST_ENTRY* head) {
  if (r->adv_rule) {
    free_adv_rule_list(head);
  } else {
    free_rule_list(head);
  }
}

}  // namespace

// ---- command and element ----

NORL_STATUS norl_aq_sw_rules(NORL_HW* hw, void* rules, std::uint16_t rules_size,
                             std::uint8_t num_rules, std::uint16_t opcode, NORL_CMD_DETAILS* cd) {
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_aq_sw_rules");
  if (opcode != NORL_AQC_OPC_ADD_SW_RULES && opcode != NORL_AQC_OPC_UPDATE_SW_RULES &&
      opcode != NORL_AQC_OPC_REMOVE_SW_RULES) {
    return NORL_ERR_PARAM;
  }
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, opcode);
  desc.flags |= NORL_AQ_FLAG_BUF | NORL_AQ_FLAG_RD;
  // The descriptor carries only the element count, at byte 16; the elements themselves travel in
  // the attached buffer. The 8-bit count limits one command to 255 elements.
  norl_desc_put16(&desc, 16, num_rules);
  return norl_aq_send_cmd(hw, &desc, rules, rules_size, cd);
}

// Recomputes both flags from zero, so values left in the filter have no influence. Example for a
// transmit MAC rule forwarding to a VSI on a single-port device: a unicast address gives lb_en 1
// and lan_en 0, a multicast address gives 1 and 1.
void norl_set_rule_loopback_lan(NORL_HW* hw, NORL_FLTR_INFO* f) {
  f->lb_en = 0;
  f->lan_en = 0;
  // The comparison relies on the numbering of the actions: the four forwarding kinds are 0 to 3,
  // and drop, being 4, is left out.
  if ((f->fw_act_flag & NORL_FLTR_TX) != 0 && f->filt_act <= NORL_FWD_TO_QGRP) {
    if (f->lkup_type != NORL_SW_LKUP_VLAN) f->lb_en = 1;
    if (hw->single_port) {
      switch (f->lkup_type) {
        case NORL_SW_LKUP_ETHERTYPE:
        case NORL_SW_LKUP_PROMISC:
        case NORL_SW_LKUP_ETHERTYPE_MAC:
        case NORL_SW_LKUP_PROMISC_VLAN:
        case NORL_SW_LKUP_VLAN:
          f->lan_en = 1;
          break;
        case NORL_SW_LKUP_MAC:
        case NORL_SW_LKUP_MAC_VLAN:
          // Reading through the mac member also works for MAC and VLAN rules, since both union
          // members start with the address.
          if (is_multicast(f->l_data.mac.mac_addr)) f->lan_en = 1;
          break;
        default:
          break;
      }
    } else {
      f->lan_en = 1;
    }
  }
  // Stands outside the transmit test, so it applies to either direction and any action.
  if (f->lkup_type == NORL_SW_LKUP_DFLT_PORT) f->lan_en = 1;
}

void norl_build_rule_element(NORL_HW* hw, NORL_FLTR_INFO* f, std::uint8_t* rule,
                             std::uint16_t opcode) {
  // Removal needs only the firmware's rule index. Returning here also keeps the writes inside the
  // 16-byte element used for remove, which has no room for a sample header.
  if (opcode == NORL_AQC_OPC_REMOVE_SW_RULES) {
    put32(rule + NORL_SW_RULE_ACT_OFF, 0);
    put16(rule + NORL_SW_RULE_INDEX_OFF, f->filt_rule_id);
    put16(rule + NORL_SW_RULE_HDR_LEN_OFF, 0);
    return;
  }
  std::uint8_t* hdr = rule + NORL_SW_RULE_HDR_OFF;
  std::memcpy(hdr, kBasicHeader, sizeof(kBasicHeader));
  // Has to run before lb_en and lan_en are merged into the action word below; the results also
  // stay in the caller's filter.
  norl_set_rule_loopback_lan(hw, f);

  std::uint32_t act = 0;
  // Keeps bits 0-9 of fwd_id, so VSI or list 5 gives 0x50. The queue field below is one bit wider
  // and reaches bit 14, which in the VSI layout is the list flag.
  const std::uint32_t vsi_field = (static_cast<std::uint32_t>(f->fwd_id) << NORL_SINGLE_ACT_VSI_ID_S) &
                                  NORL_SINGLE_ACT_VSI_ID_M;
  const std::uint32_t q_field = (static_cast<std::uint32_t>(f->fwd_id) << NORL_SINGLE_ACT_VSI_ID_S) &
                                NORL_SINGLE_ACT_Q_INDEX_M;
  switch (f->filt_act) {
    case NORL_FWD_TO_VSI:
      act = vsi_field;
      if (f->lkup_type != NORL_SW_LKUP_VLAN) act |= NORL_SINGLE_ACT_VALID_BIT;
      break;
    case NORL_FWD_TO_VSI_LIST:
      act = NORL_SINGLE_ACT_VSI_LIST | vsi_field;
      if (f->lkup_type != NORL_SW_LKUP_VLAN) act |= NORL_SINGLE_ACT_VALID_BIT;
      break;
    case NORL_FWD_TO_Q:
      act = NORL_SINGLE_ACT_TO_Q | q_field;
      break;
    case NORL_FWD_TO_QGRP: {
      // The region is the base-2 logarithm of the group size: 8 queues give 3, placed as 0x18000.
      // Size 0 is handled apart because the bit search would return -1, which would fill the whole
      // region field.
      const int region = f->qgrp_size != 0 ? norl_last_set_bit64(f->qgrp_size) : 0;
      act = NORL_SINGLE_ACT_TO_Q | q_field |
            ((static_cast<std::uint32_t>(region) << NORL_SINGLE_ACT_Q_REGION_S) &
             NORL_SINGLE_ACT_Q_REGION_M);
      break;
    }
    case NORL_DROP_PACKET:
      act = NORL_SINGLE_ACT_DROP;
      break;
    default:
      return;  // unknown action: only the header template is written
  }
  if (f->lb_en) act |= NORL_SINGLE_ACT_LB_ENABLE;
  if (f->lan_en) act |= NORL_SINGLE_ACT_LAN_ENABLE;

  // Parts of the header that the lookup type does not select keep their template values.
  const std::uint8_t* da = nullptr;
  bool has_ethertype = false;
  std::uint16_t ethertype = 0;
  bool has_vlan = false;
  std::uint16_t vlan_id = 0;
  switch (f->lkup_type) {
    case NORL_SW_LKUP_ETHERTYPE:
      has_ethertype = true;
      ethertype = f->l_data.ethertype_mac.ethertype;
      break;
    case NORL_SW_LKUP_MAC:
    case NORL_SW_LKUP_PROMISC:
      da = f->l_data.mac.mac_addr;
      break;
    case NORL_SW_LKUP_MAC_VLAN:
    case NORL_SW_LKUP_PROMISC_VLAN:
      da = f->l_data.mac_vlan.mac_addr;
      has_vlan = true;
      vlan_id = f->l_data.mac_vlan.vlan_id;
      break;
    case NORL_SW_LKUP_VLAN:
      has_vlan = true;
      vlan_id = f->l_data.vlan.vlan_id;
      if (f->filt_act == NORL_FWD_TO_VSI || f->filt_act == NORL_FWD_TO_VSI_LIST) {
        // A receive VLAN rule for list 3 ends up as 0x4000 | 0x30 | 0x18002 = 0x1C032, without the
        // valid bit.
        act |= NORL_SINGLE_ACT_PRUNE;
      }
      break;
    case NORL_SW_LKUP_ETHERTYPE_MAC:
      da = f->l_data.ethertype_mac.mac_addr;
      has_ethertype = true;
      ethertype = f->l_data.ethertype_mac.ethertype;
      break;
    default:
      break;
  }
  if (da != nullptr) std::memcpy(hdr + kHdrDaOff, da, 6);
  if (has_ethertype) put16_be(hdr + kHdrEthertypeOff, ethertype);
  // A VLAN id above 4095 is not written, leaving tag 0 from the template.
  if (has_vlan && vlan_id <= NORL_MAX_VLAN_ID) put16_be(hdr + kHdrVlanOff, vlan_id);

  put16(rule + NORL_SW_RULE_TYPE_OFF,
        (f->fw_act_flag & NORL_FLTR_RX) != 0 ? NORL_SW_RULE_LKUP_RX : NORL_SW_RULE_LKUP_TX);
  put16(rule + NORL_SW_RULE_RECIPE_OFF, static_cast<std::uint16_t>(f->lkup_type));
  put16(rule + NORL_SW_RULE_SRC_OFF, f->src);
  put32(rule + NORL_SW_RULE_ACT_OFF, act);
  // An update still gets the header bytes, but its length field stays as the caller left it. The
  // index field is not written for add or update.
  if (opcode != NORL_AQC_OPC_UPDATE_SW_RULES) {
    put16(rule + NORL_SW_RULE_HDR_LEN_OFF, static_cast<std::uint16_t>(NORL_SW_RULE_BASIC_HDR_LEN));
  }
}

// ---- recipe table and switch record ----

NORL_STATUS norl_init_recipe_table(NORL_HW* hw) {
  if (hw->switch_info == nullptr) return NORL_ERR_BAD_PTR;
  auto* recps = static_cast<NORL_RECIPE*>(norl_malloc(sizeof(NORL_RECIPE) * NORL_MAX_NUM_RECIPES));
  if (recps == nullptr) return NORL_ERR_NO_MEMORY;
  for (std::uint32_t i = 0; i < NORL_MAX_NUM_RECIPES; ++i) {
    NORL_RECIPE* r = &recps[i];
    r->rid = static_cast<std::uint8_t>(i);
    norl_init_list_head(&r->filt_rules);
    norl_init_list_head(&r->filt_replay_rules);
    norl_init_list_head(&r->rg_list);
    norl_init_lock(&r->filt_rule_lock);
  }
  // Published only once every record has its list heads and lock.
  hw->switch_info->recp_list = recps;
  return NORL_SUCCESS;
}

NORL_STATUS norl_init_fltr_mgmt_struct(NORL_HW* hw) {
  auto* sw = static_cast<NORL_SWITCH_INFO*>(norl_malloc(sizeof(NORL_SWITCH_INFO)));
  if (sw == nullptr) return NORL_ERR_NO_MEMORY;
  norl_init_list_head(&sw->vsi_list_map_head);
  // Must be set before the table is built, because norl_init_recipe_table reaches the record
  // through hw.
  hw->switch_info = sw;
  const NORL_STATUS status = norl_init_recipe_table(hw);
  if (status != NORL_SUCCESS) {
    // Device set-up does not clean up the switch record after this step
    // fails: leave no half-built record behind.
    norl_free(sw);
    hw->switch_info = nullptr;
  }
  return status;
}

// Frees host memory only and sends no command to the firmware. The VSI list maps can go before the
// rules that point to them, since freeing a rule never follows that pointer. Clearing switch_info
// at the end turns a repeated call into a no-op.
void norl_cleanup_fltr_mgmt_struct(NORL_HW* hw) {
  NORL_SWITCH_INFO* sw = hw->switch_info;
  if (sw == nullptr) return;
  while (!norl_list_empty(&sw->vsi_list_map_head)) {
    NORL_LIST_ENTRY* link = sw->vsi_list_map_head.next;
    norl_list_del(link);
    norl_free(norl_vsi_list_map_of(link));
  }
  if (sw->recp_list != nullptr) {
    for (std::uint32_t i = 0; i < NORL_MAX_NUM_RECIPES; ++i) {
      NORL_RECIPE* r = &sw->recp_list[i];
      r->rid = static_cast<std::uint8_t>(i);
      free_kept_rules(r, &r->filt_rules);
      free_kept_rules(r, &r->filt_replay_rules);
      while (!norl_list_empty(&r->rg_list)) {
        NORL_LIST_ENTRY* link = r->rg_list.next;
        norl_list_del(link);
        norl_free(norl_recipe_group_of(link));
      }
      norl_free(r->root_buf);
      r->root_buf = nullptr;
      norl_destroy_lock(&r->filt_rule_lock);
    }
    // The locks live inside the table, so all of them are destroyed before it is freed.
    norl_free(sw->recp_list);
  }
  norl_free(sw);
  hw->switch_info = nullptr;
}

// ---- bit maps ----

bool norl_test_bit(const std::uint32_t* bitmap, std::uint32_t n) {
  // Bit 35 is bit 3 of word 1. There is no range check here or in the set and clear operations, so
  // n must lie within the map.
  return ((bitmap[n / 32] >> (n % 32)) & 1u) != 0;
}

void norl_set_bit(std::uint32_t n, std::uint32_t* bitmap) { bitmap[n / 32] |= 1u << (n % 32); }

void norl_clear_bit(std::uint32_t n, std::uint32_t* bitmap) { bitmap[n / 32] &= ~(1u << (n % 32)); }

void norl_zero_bitmap(std::uint32_t* bitmap, std::uint32_t size) {
  // Clears whole words, so bits past size in the last word are lost too: size 40 clears 64 bits.
  for (std::uint32_t i = 0; i < norl_bitmap_words(size); ++i) bitmap[i] = 0;
}

namespace {

// Each word is read before it is written, so dst may be the same map as a or b.
template <typename Op>
void combine_bitmaps(std::uint32_t* dst, const std::uint32_t* a, const std::uint32_t* b,
                     std::uint32_t size, Op op) {
  const std::uint32_t full = size / 32;
  for (std::uint32_t i = 0; i < full; ++i) dst[i] = op(a[i], b[i]);
  const std::uint32_t rest = size % 32;
  // With size 64 there is no partial word, and touching dst[2] would run past the map. With size
  // 40, one full word is combined and mask 0xFF limits the change to the low 8 bits of the second.
  if (rest != 0) {
    const std::uint32_t mask = (1u << rest) - 1u;
    dst[full] = (dst[full] & ~mask) | (op(a[full], b[full]) & mask);
  }
}

}  // namespace

void norl_or_bitmap(std::uint32_t* dst, const std::uint32_t* a, const std::uint32_t* b,
                    std::uint32_t size) {
  combine_bitmaps(dst, a, b, size, [](std::uint32_t x, std::uint32_t y) { return x | y; });
}

void norl_xor_bitmap(std::uint32_t* dst, const std::uint32_t* a, const std::uint32_t* b,
                     std::uint32_t size) {
  combine_bitmaps(dst, a, b, size, [](std::uint32_t x, std::uint32_t y) { return x ^ y; });
}

std::uint32_t norl_find_next_bit(const std::uint32_t* bitmap, std::uint32_t size,
                                 std::uint32_t start) {
  // Tests one bit at a time. To walk a map, pass the last result plus 1 as start and stop when
  // size comes back.
  for (std::uint32_t n = start; n < size; ++n) {
    if (norl_test_bit(bitmap, n)) return n;
  }
  return size;
}

std::uint32_t norl_find_first_bit(const std::uint32_t* bitmap, std::uint32_t size) {
  return norl_find_next_bit(bitmap, size, 0);
}

int norl_last_set_bit64(std::uint64_t value) {
  // The builtin is undefined for 0, hence the early return. For 8 it counts 60 leading zeros,
  // giving bit 3.
  if (value == 0) return -1;
  return 63 - __builtin_clzll(value);
}
