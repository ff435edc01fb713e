// Switch rules as the hardware code keeps them: the filter description, the
// copy of every firmware rule per recipe, the VSI list maps, the recipe table
// hung on the switch bookkeeping record, the records of recipes and advanced
// rules, the wire layout of the rule elements of the switch-rules commands
// (0x02A0 add, 0x02A1 update, 0x02A2 remove), the bit-map operations, and the
// rule and VSI list management built on them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sdk/oxa/adapters/module7/norl_type.h"

// ---- lookup types and actions ----

// For the basic kinds the lookup type is also the recipe id of the rule.
inline constexpr std::uint32_t NORL_SW_LKUP_ETHERTYPE = 0;
inline constexpr std::uint32_t NORL_SW_LKUP_MAC = 1;
inline constexpr std::uint32_t NORL_SW_LKUP_MAC_VLAN = 2;
inline constexpr std::uint32_t NORL_SW_LKUP_PROMISC = 3;
inline constexpr std::uint32_t NORL_SW_LKUP_VLAN = 4;       // always forwards to a VSI list
inline constexpr std::uint32_t NORL_SW_LKUP_DFLT = 5;       // default VSI
inline constexpr std::uint32_t NORL_SW_LKUP_ETHERTYPE_MAC = 8;
inline constexpr std::uint32_t NORL_SW_LKUP_PROMISC_VLAN = 9;
inline constexpr std::uint32_t NORL_SW_LKUP_DFLT_PORT = 10;  // default VSI per port
inline constexpr std::uint32_t NORL_SW_LKUP_ADV_LIST = 11;   // VSI lists of advanced rules
inline constexpr std::uint32_t NORL_SW_LKUP_COUNT = 12;

// Forwarding actions (filt_act).
inline constexpr std::uint32_t NORL_FWD_TO_VSI = 0;
inline constexpr std::uint32_t NORL_FWD_TO_VSI_LIST = 1;
inline constexpr std::uint32_t NORL_FWD_TO_Q = 2;
inline constexpr std::uint32_t NORL_FWD_TO_QGRP = 3;
inline constexpr std::uint32_t NORL_DROP_PACKET = 4;

// Direction (fw_act_flag) and kind of source (src_id).
inline constexpr std::uint16_t NORL_FLTR_RX = 1;
inline constexpr std::uint16_t NORL_FLTR_TX = 2;
inline constexpr std::uint32_t NORL_SRC_ID_VSI = 1;
inline constexpr std::uint32_t NORL_SRC_ID_LPORT = 3;

inline constexpr std::uint16_t NORL_INVAL_LG_ACT_INDEX = 0xFFFF;
inline constexpr std::uint16_t NORL_INVAL_SW_MARKER_ID = 0xFFFF;
inline constexpr std::uint8_t NORL_INVAL_COUNTER_ID = 255;
inline constexpr std::uint16_t NORL_MAX_VLAN_ID = 4095;

// Bits of fwd_id.
inline constexpr std::uint16_t NORL_FWD_ID_VSI_MASK = 0x3FF;   // VSI number or VSI list id
inline constexpr std::uint16_t NORL_FWD_ID_Q_MASK = 0x7FF;     // queue index

// ---- filter description ----

// Match data by lookup type (8 bytes, compared whole).
union NORL_FLTR_LDATA {
  struct {
    std::uint8_t mac_addr[6];
  } mac;  // MAC, promiscuous
  struct {
    std::uint8_t mac_addr[6];
    std::uint16_t vlan_id;
  } mac_vlan;  // MAC and VLAN, promiscuous VLAN
  struct {
    std::uint16_t vlan_id;
  } vlan;  // VLAN
  struct {
    std::uint16_t ethertype;
    std::uint8_t mac_addr[6];
  } ethertype_mac;  // ethertype (first field only), ethertype and MAC
  std::uint8_t raw[8];
};

struct NORL_FLTR_INFO {
  std::uint32_t lkup_type;     // NORL_SW_LKUP_*
  std::uint32_t filt_act;      // NORL_FWD_TO_* / NORL_DROP_PACKET
  std::uint16_t filt_rule_id;  // firmware rule index once the rule exists
  std::uint16_t fw_act_flag;   // NORL_FLTR_RX or NORL_FLTR_TX
  std::uint16_t src;           // first port's virt_port (receive), firmware VSI number (transmit)
  std::uint32_t src_id;        // NORL_SRC_ID_*
  NORL_FLTR_LDATA l_data;
  std::uint16_t fwd_id;        // VSI number / list id (bits 0-9), queue index (bits 0-10)
  std::uint16_t vsi_handle;
  std::uint8_t qgrp_size;      // power of two, for NORL_FWD_TO_QGRP
  std::uint8_t lb_en;          // computed by norl_set_rule_loopback_lan
  std::uint8_t lan_en;
};

// Element of the filter lists callers hand to the filter operations.
struct NORL_FLTR_LIST_ENTRY {
  NORL_LIST_ENTRY list_entry;
  NORL_STATUS status;          // result of this entry's operation
  NORL_FLTR_INFO fltr_info;
};

// ---- kept rules and VSI lists ----

inline constexpr std::uint32_t NORL_VSI_MAP_WORDS = (NORL_MAX_VSI + 31) / 32;

// One VSI list the firmware holds for this function.
struct NORL_VSI_LIST_MAP {
  NORL_LIST_ENTRY list_entry;                 // on the switch record's map list
  std::uint32_t vsi_map[NORL_VSI_MAP_WORDS];  // member VSI handles
  std::uint16_t vsi_list_id;
  std::uint16_t ref_cnt;                      // rules that use the list
};

// The copy of one firmware rule, on its recipe's rule list.
struct NORL_RULE_ENTRY {
  NORL_VSI_LIST_MAP* vsi_list_info;  // when forwarding to a VSI list
  std::uint16_t vsi_count;           // VSIs the rule forwards to
  std::uint16_t lg_act_idx;          // 0xFFFF: no large action
  std::uint16_t sw_marker_id;        // 0xFFFF: no marker
  NORL_LIST_ENTRY list_entry;
  NORL_FLTR_INFO fltr_info;          // as the firmware holds the rule
  std::uint8_t counter_index;        // 255: no counter
};

// ---- recipes (the recipe operations are in norl_switch_recipe.h) ----

inline constexpr std::uint32_t NORL_MAX_NUM_RECIPES = 64;
inline constexpr std::uint32_t NORL_MAX_CHAIN_WORDS = 20;
inline constexpr std::uint32_t NORL_NUM_WORDS_RECIPE = 4;   // lookup words of one recipe element
inline constexpr std::uint32_t NORL_NUM_RES_IDXS = 48;     // result indexes
inline constexpr std::uint8_t NORL_INVAL_CHAIN_IND = 255;

// One extraction word: hardware protocol id and byte offset in its header.
struct NORL_FV_WORD {
  std::uint8_t prot_id;
  std::uint16_t off;
};

// The lookup words of a recipe or of a rule being added.
struct NORL_LKUP_EXTS {
  std::uint8_t n_val_words;
  std::uint16_t field_mask[NORL_MAX_CHAIN_WORDS];
  NORL_FV_WORD fv_words[NORL_MAX_CHAIN_WORDS];
  std::uint32_t done;  // words already placed in a group (never set here)
};

// One sub-recipe while it is read or built, on a recipe's rg_list.
struct NORL_RECIPE_GROUP {
  NORL_LIST_ENTRY list_entry;
  std::uint16_t rid;
  std::uint8_t chain_idx;  // 255 for the root
  std::uint16_t fv_idx[NORL_NUM_WORDS_RECIPE];
  std::uint16_t fv_mask[NORL_NUM_WORDS_RECIPE];  // byte-swapped
  std::uint8_t n_val_pairs;
  NORL_FV_WORD pairs[NORL_NUM_WORDS_RECIPE];
  std::uint16_t mask[NORL_NUM_WORDS_RECIPE];
};

// One recipe record; index in the table = recipe id.
struct NORL_RECIPE {
  std::uint8_t is_root;
  std::uint8_t rid;
  std::uint8_t recp_created;
  std::uint8_t n_ext_words;
  NORL_FV_WORD ext_words[NORL_MAX_CHAIN_WORDS];
  std::uint16_t word_masks[NORL_MAX_CHAIN_WORDS];
  std::uint8_t big_recp;
  std::uint8_t chain_idx;          // 255: none
  std::uint8_t n_grp_count;
  std::uint32_t r_bitmap[(NORL_MAX_NUM_RECIPES + 31) / 32];  // recipes of the chain
  std::uint8_t adv_rule;           // rule list holds NORL_ADV_RULE_ENTRY
  NORL_LIST_ENTRY filt_rules;
  NORL_LIST_ENTRY filt_replay_rules;
  NORL_LOCK filt_rule_lock;
  std::uint32_t res_idxs[(NORL_NUM_RES_IDXS + 31) / 32];
  std::uint8_t priority;
  NORL_LIST_ENTRY rg_list;         // NORL_RECIPE_GROUP
  std::uint8_t* root_buf;          // 64-byte recipe elements of the chain (norl_free)
  NORL_LKUP_EXTS lkup_exts;
};

// The switch bookkeeping record of NORL_HW.
struct NORL_SWITCH_INFO {
  NORL_LIST_ENTRY vsi_list_map_head;  // NORL_VSI_LIST_MAP
  NORL_RECIPE* recp_list;             // NORL_MAX_NUM_RECIPES records
};

// ---- advanced rules (the operations are in norl_switch_recipe.h) ----

inline constexpr std::uint32_t NORL_ADV_LKUP_WORDS = 20;

struct NORL_ADV_LKUP_ELEM {
  std::uint32_t type;                          // protocol type
  std::uint16_t h_u[NORL_ADV_LKUP_WORDS];      // header words, packet byte order
  std::uint16_t m_u[NORL_ADV_LKUP_WORDS];      // masks; non-zero selects the word
};

struct NORL_ADV_RULE_INFO {
  std::uint32_t tun_type;   // 0 none; 1, 2, 3, 5 UDP tunnels; 4, 6 GRE tunnels
  std::uint16_t src;        // firmware VSI number for transmit rules
  std::uint16_t flag;       // NORL_FLTR_RX / NORL_FLTR_TX
  std::uint32_t filt_act;
  std::uint16_t fwd_id;
  std::uint16_t vsi_handle;
  std::uint8_t qgrp_size;
  std::uint32_t priority;
  std::uint8_t rx;
  std::uint16_t filt_rule_id;
};

struct NORL_ADV_RULE_ENTRY {
  NORL_LIST_ENTRY list_entry;
  NORL_ADV_LKUP_ELEM* lkups;   // copy (norl_free)
  NORL_ADV_RULE_INFO rule_info;
  std::uint16_t lkups_cnt;
  NORL_VSI_LIST_MAP* vsi_list_info;
  std::uint16_t vsi_count;     // 1 for one VSI, 0 for queue and drop rules
};

struct NORL_ADV_RULE_REF {
  std::uint16_t rid;
  std::uint16_t rule_id;
  std::uint16_t vsi_handle;
};

// ---- list links to records ----

inline NORL_RULE_ENTRY* norl_rule_entry_of(NORL_LIST_ENTRY* link) {
  return reinterpret_cast<NORL_RULE_ENTRY*>(reinterpret_cast<std::uint8_t*>(link) -
                                            offsetof(NORL_RULE_ENTRY, list_entry));
}
inline NORL_VSI_LIST_MAP* norl_vsi_list_map_of(NORL_LIST_ENTRY* link) {
  return reinterpret_cast<NORL_VSI_LIST_MAP*>(link);  // link first
}
inline NORL_FLTR_LIST_ENTRY* norl_fltr_list_entry_of(NORL_LIST_ENTRY* link) {
  return reinterpret_cast<NORL_FLTR_LIST_ENTRY*>(link);  // link first
}
inline NORL_ADV_RULE_ENTRY* norl_adv_rule_entry_of(NORL_LIST_ENTRY* link) {
  return reinterpret_cast<NORL_ADV_RULE_ENTRY*>(link);  // link first
}
inline NORL_RECIPE_GROUP* norl_recipe_group_of(NORL_LIST_ENTRY* link) {
  return reinterpret_cast<NORL_RECIPE_GROUP*>(link);  // link first
}

// ---- rule elements (wire, little-endian unless marked) ----

inline constexpr std::uint16_t NORL_AQC_OPC_ADD_SW_RULES = 0x02A0;
inline constexpr std::uint16_t NORL_AQC_OPC_UPDATE_SW_RULES = 0x02A1;
inline constexpr std::uint16_t NORL_AQC_OPC_REMOVE_SW_RULES = 0x02A2;

// Element types (bytes 0-1).
inline constexpr std::uint16_t NORL_SW_RULE_LKUP_RX = 0;
inline constexpr std::uint16_t NORL_SW_RULE_LKUP_TX = 1;
inline constexpr std::uint16_t NORL_SW_RULE_LG_ACT = 2;
inline constexpr std::uint16_t NORL_SW_RULE_VSI_LIST_SET = 3;
inline constexpr std::uint16_t NORL_SW_RULE_VSI_LIST_CLEAR = 4;
inline constexpr std::uint16_t NORL_SW_RULE_PRUNE_LIST_SET = 5;
inline constexpr std::uint16_t NORL_SW_RULE_PRUNE_LIST_CLEAR = 6;

// Lookup element: type 0-1, status 2-3, recipe id 4-5, source 6-7, action
// 8-11, index 12-13, header length 14-15, sample header from 16.
inline constexpr std::uint32_t NORL_SW_RULE_TYPE_OFF = 0;
inline constexpr std::uint32_t NORL_SW_RULE_STATUS_OFF = 2;
inline constexpr std::uint32_t NORL_SW_RULE_RECIPE_OFF = 4;
inline constexpr std::uint32_t NORL_SW_RULE_SRC_OFF = 6;
inline constexpr std::uint32_t NORL_SW_RULE_ACT_OFF = 8;
inline constexpr std::uint32_t NORL_SW_RULE_INDEX_OFF = 12;
inline constexpr std::uint32_t NORL_SW_RULE_HDR_LEN_OFF = 14;
inline constexpr std::uint32_t NORL_SW_RULE_HDR_OFF = 16;
inline constexpr std::uint32_t NORL_SW_RULE_BASIC_HDR_LEN = 16;
// Lookup element with the basic sample header, and one without a header.
inline constexpr std::uint32_t NORL_SW_RULE_RX_TX_ETH_HDR_SIZE = NORL_SW_RULE_HDR_OFF + NORL_SW_RULE_BASIC_HDR_LEN;
inline constexpr std::uint32_t NORL_SW_RULE_RX_TX_NO_HDR_SIZE = NORL_SW_RULE_HDR_OFF;
// VSI list element: type, status, list id 4-5, count 6-7, VSI numbers from 8.
inline constexpr std::uint32_t NORL_SW_RULE_VSI_LIST_SIZE(std::uint32_t n) { return 8 + 2 * n; }
// Large action element: type, status, index 4-5, count 6-7, actions from 8.
inline constexpr std::uint32_t NORL_SW_RULE_LG_ACT_SIZE(std::uint32_t n) { return 8 + 4 * n; }

// Action word of a lookup element.
inline constexpr std::uint32_t NORL_SINGLE_ACT_VSI_ID_S = 4;
inline constexpr std::uint32_t NORL_SINGLE_ACT_VSI_ID_M = 0x3FF0;
inline constexpr std::uint32_t NORL_SINGLE_ACT_VSI_LIST = 0x4000;            // bit 14
inline constexpr std::uint32_t NORL_SINGLE_ACT_VALID_BIT = 0x20000;          // bit 17
inline constexpr std::uint32_t NORL_SINGLE_ACT_TO_Q = 0x1;                   // bit 0
inline constexpr std::uint32_t NORL_SINGLE_ACT_Q_INDEX_M = 0x7FF0;           // bits 4-14
inline constexpr std::uint32_t NORL_SINGLE_ACT_Q_REGION_S = 15;              // bits 15-17
inline constexpr std::uint32_t NORL_SINGLE_ACT_Q_REGION_M = 0x38000;
inline constexpr std::uint32_t NORL_SINGLE_ACT_DROP = 0x60000;               // bits 17, 18
inline constexpr std::uint32_t NORL_SINGLE_ACT_LB_ENABLE = 0x4;              // bit 2
inline constexpr std::uint32_t NORL_SINGLE_ACT_LAN_ENABLE = 0x8;             // bit 3
inline constexpr std::uint32_t NORL_SINGLE_ACT_PRUNE = 0x18002;              // bits 1, 15, 16
inline constexpr std::uint32_t NORL_SINGLE_ACT_PTR = 0x2;                    // bits 0-1 = 2
inline constexpr std::uint32_t NORL_SINGLE_ACT_PTR_VAL_M = 0x1FFF0;          // bits 4-16

// ---- commands and element builder ----

// Sends one switch-rules command (0x02A0, 0x02A1, 0x02A2; any other opcode -1).
[[nodiscard]] NORL_STATUS norl_aq_sw_rules(NORL_HW* hw, void* rules, std::uint16_t rules_size,
                                           std::uint8_t num_rules, std::uint16_t opcode,
                                           NORL_CMD_DETAILS* cd);
// Fills a zeroed lookup element (NORL_SW_RULE_RX_TX_ETH_HDR_SIZE bytes; for
// remove NORL_SW_RULE_RX_TX_NO_HDR_SIZE) from the filter; computes the
// filter's lb_en and lan_en except for remove.
void norl_build_rule_element(NORL_HW* hw, NORL_FLTR_INFO* fltr_info, std::uint8_t* rule,
                             std::uint16_t opcode);
void norl_set_rule_loopback_lan(NORL_HW* hw, NORL_FLTR_INFO* fltr_info);
// The 64 recipe records on the switch record (which must exist).
[[nodiscard]] NORL_STATUS norl_init_recipe_table(NORL_HW* hw);

// Switch bookkeeping start-up and clean-up (device set-up and tear-down).
[[nodiscard]] NORL_STATUS norl_init_fltr_mgmt_struct(NORL_HW* hw);
void norl_cleanup_fltr_mgmt_struct(NORL_HW* hw);

// ---- bit maps: bit n in 32-bit word n / 32 at bit n mod 32; sizes in bits ----

inline constexpr std::uint32_t norl_bitmap_words(std::uint32_t size) { return (size + 31) / 32; }
bool norl_test_bit(const std::uint32_t* bitmap, std::uint32_t n);
void norl_set_bit(std::uint32_t n, std::uint32_t* bitmap);
void norl_clear_bit(std::uint32_t n, std::uint32_t* bitmap);
void norl_zero_bitmap(std::uint32_t* bitmap, std::uint32_t size);
// Only the bits below size change in the last word.
void norl_or_bitmap(std::uint32_t* dst, const std::uint32_t* a, const std::uint32_t* b,
                    std::uint32_t size);
void norl_xor_bitmap(std::uint32_t* dst, const std::uint32_t* a, const std::uint32_t* b,
                     std::uint32_t size);
// First set bit at or after start; size when none or start >= size.
std::uint32_t norl_find_next_bit(const std::uint32_t* bitmap, std::uint32_t size,
                                 std::uint32_t start);
std::uint32_t norl_find_first_bit(const std::uint32_t* bitmap, std::uint32_t size);
// Highest set bit 0-63; -1 for 0.
int norl_last_set_bit64(std::uint64_t value);

// ---- rule management and VSI lists ----

[[nodiscard]] NORL_STATUS norl_add_rule(NORL_HW* hw, std::uint32_t lkup_type,
                                        NORL_FLTR_LIST_ENTRY* entry);
[[nodiscard]] NORL_STATUS norl_remove_rule(NORL_HW* hw, std::uint32_t lkup_type,
                                           NORL_FLTR_LIST_ENTRY* entry);
[[nodiscard]] NORL_STATUS norl_add_vlan_rule(NORL_HW* hw, NORL_FLTR_LIST_ENTRY* entry);
[[nodiscard]] NORL_STATUS norl_create_fwd_rule(NORL_HW* hw, NORL_FLTR_LIST_ENTRY* entry);
[[nodiscard]] NORL_STATUS norl_rewrite_fwd_rule(NORL_HW* hw, NORL_FLTR_INFO* fltr_info);
[[nodiscard]] NORL_STATUS norl_extend_rule_to_vsi(NORL_HW* hw, NORL_RULE_ENTRY* rule_entry,
                                                  NORL_FLTR_INFO* cur_fltr,
                                                  NORL_FLTR_INFO* new_fltr);
[[nodiscard]] NORL_STATUS norl_shrink_vsi_list(NORL_HW* hw, std::uint16_t vsi_handle,
                                               NORL_RULE_ENTRY* rule_entry);
[[nodiscard]] NORL_STATUS norl_make_vsi_list(NORL_HW* hw, const std::uint16_t* vsi_handles,
                                             std::uint16_t count, std::uint16_t* list_id,
                                             std::uint32_t lkup_type);
[[nodiscard]] NORL_STATUS norl_write_vsi_list(NORL_HW* hw, const std::uint16_t* vsi_handles,
                                              std::uint16_t count, std::uint16_t list_id,
                                              bool remove, std::uint16_t opcode,
                                              std::uint32_t lkup_type);
// opcode NORL_AQC_OPC_ALLOC_RES (list_id returned) or NORL_AQC_OPC_FREE_RES.
[[nodiscard]] NORL_STATUS norl_alloc_free_vsi_list_res(NORL_HW* hw, std::uint16_t* list_id,
                                                       std::uint32_t lkup_type,
                                                       std::uint16_t opcode);
[[nodiscard]] NORL_STATUS norl_drop_vsi_list(NORL_HW* hw, std::uint16_t list_id,
                                             std::uint32_t lkup_type);
// Null when memory fails.
NORL_VSI_LIST_MAP* norl_new_vsi_list_map(NORL_HW* hw, const std::uint16_t* vsi_handles,
                                         std::uint16_t count, std::uint16_t list_id);
NORL_RULE_ENTRY* norl_lookup_rule(NORL_HW* hw, std::uint32_t lkup_type,
                                  const NORL_FLTR_INFO* fltr_info);
NORL_RULE_ENTRY* norl_lookup_rule_by_fwd(NORL_HW* hw, std::uint32_t lkup_type,
                                         const NORL_FLTR_INFO* fltr_info);
NORL_VSI_LIST_MAP* norl_lookup_vsi_list(NORL_HW* hw, std::uint8_t recipe_id,
                                        std::uint16_t vsi_handle, std::uint16_t* list_id);
[[nodiscard]] NORL_STATUS norl_set_marker_action(NORL_HW* hw, NORL_RULE_ENTRY* rule_entry,
                                                 std::uint16_t marker_id, std::uint16_t lg_act_idx);
[[nodiscard]] NORL_STATUS norl_set_counter_action(NORL_HW* hw, NORL_RULE_ENTRY* rule_entry,
                                                  std::uint8_t counter_id, std::uint16_t lg_act_idx);
[[nodiscard]] NORL_STATUS norl_add_mac_with_marker(NORL_HW* hw, NORL_FLTR_INFO* fltr_info,
                                                   std::uint16_t marker_id);
[[nodiscard]] NORL_STATUS norl_add_mac_with_counter(NORL_HW* hw, NORL_FLTR_INFO* fltr_info);
