// Switch recipes and advanced switch rules. A recipe names the packet words a
// rule matches; the basic recipes 0-11 are built into the firmware, the others
// are created here for advanced rules (chains of sub-recipes joined by result
// indexes when more than four words are matched) and mapped to the pipeline
// profiles whose field vectors carry those words. Advanced rules carry their
// match values in a sample packet of the right shape.
//
// The profile/recipe maps are kept once for the whole process and shared by
// every adapter; they are not locked.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module7/norl_switch_rule.h"
#include "sdk/oxa/adapters/module7/norl_type.h"

// ---- recipe commands ----

inline constexpr std::uint16_t NORL_AQC_OPC_ADD_RECIPE = 0x0290;
inline constexpr std::uint16_t NORL_AQC_OPC_MAP_RECIPE_TO_PROFILE = 0x0291;
inline constexpr std::uint16_t NORL_AQC_OPC_GET_RECIPE = 0x0292;
inline constexpr std::uint16_t NORL_AQC_OPC_GET_RECIPE_TO_PROFILE = 0x0293;

inline constexpr std::uint32_t NORL_RECIPE_ELEM_SIZE = 64;
inline constexpr std::uint16_t NORL_MAX_RECIPE_ELEMS = 64;
inline constexpr std::uint32_t NORL_RECIPE_BUF_SIZE = NORL_RECIPE_ELEM_SIZE * NORL_MAX_RECIPE_ELEMS;
inline constexpr std::uint16_t NORL_RECIPE_COUNT = 64;
inline constexpr std::uint16_t NORL_PROFILE_COUNT = 256;
inline constexpr std::uint16_t NORL_RES_TYPE_RECIPE = 5;

// Recipe element bytes.
inline constexpr std::uint32_t NORL_RCP_ID = 0;
inline constexpr std::uint32_t NORL_RCP_BITMAP = 4;      // 64-bit, little-endian
inline constexpr std::uint32_t NORL_RCP_ROOT = 16;       // bit 7 root, bits 0-6 root id
inline constexpr std::uint32_t NORL_RCP_LKUP_IDX = 17;   // five indexes
inline constexpr std::uint32_t NORL_RCP_LKUP_MASK = 22;  // five 16-bit masks
inline constexpr std::uint32_t NORL_RCP_RESULT = 32;     // bits 0-5 index, bit 7 valid
inline constexpr std::uint32_t NORL_RCP_PRIORITY = 37;
inline constexpr std::uint8_t NORL_RCP_IS_ROOT = 0x80;
inline constexpr std::uint8_t NORL_RCP_RESULT_EN = 0x80;
inline constexpr std::uint8_t NORL_RCP_RESULT_MASK = 0x3F;
inline constexpr std::uint8_t NORL_RCP_LKUP_IGNORE = 0x80;
inline constexpr std::uint16_t NORL_RCP_SWID_MASK = 0x00FF;
inline constexpr std::uint32_t NORL_RCP_LKUP_COUNT = 5;

// Result indexes: 48 in all; a new chain may use 44-47.
inline constexpr std::uint16_t NORL_CHAIN_IDX_COUNT = 48;
inline constexpr std::uint8_t NORL_CHAIN_IDX_FIRST = 44;
inline constexpr std::uint8_t NORL_CHAIN_IDX_NONE = 255;
inline constexpr std::uint8_t NORL_WORDS_PER_RECIPE = 4;

// Protocol types of a lookup element.
inline constexpr std::uint32_t NORL_PROT_MAC_OFOS = 0;
inline constexpr std::uint32_t NORL_PROT_MAC_IL = 1;
inline constexpr std::uint32_t NORL_PROT_ETYPE_OL = 2;
inline constexpr std::uint32_t NORL_PROT_IPV4_OFOS = 3;
inline constexpr std::uint32_t NORL_PROT_IPV4_IL = 4;
inline constexpr std::uint32_t NORL_PROT_IPV6_OFOS = 5;
inline constexpr std::uint32_t NORL_PROT_IPV6_IL = 6;
inline constexpr std::uint32_t NORL_PROT_TCP_IL = 7;
inline constexpr std::uint32_t NORL_PROT_UDP_OF = 8;
inline constexpr std::uint32_t NORL_PROT_UDP_ILOS = 9;
inline constexpr std::uint32_t NORL_PROT_SCTP_IL = 10;
inline constexpr std::uint32_t NORL_PROT_VXLAN = 11;
inline constexpr std::uint32_t NORL_PROT_GENEVE = 12;
inline constexpr std::uint32_t NORL_PROT_VXLAN_GPE = 13;
inline constexpr std::uint32_t NORL_PROT_NVGRE = 14;
inline constexpr std::uint32_t NORL_PROT_LAST = 15;

// Tunnel types of an advanced rule.
inline constexpr std::uint32_t NORL_TUN_NONE = 0;
inline constexpr std::uint32_t NORL_TUN_VXLAN = 1;
inline constexpr std::uint32_t NORL_TUN_GENEVE = 2;
inline constexpr std::uint32_t NORL_TUN_VXLAN_GPE = 3;
inline constexpr std::uint32_t NORL_TUN_NVGRE = 4;
inline constexpr std::uint32_t NORL_TUN_UDP = 5;
inline constexpr std::uint32_t NORL_TUN_GRE = 6;

// ---- the four commands ----

[[nodiscard]] NORL_STATUS norl_aq_add_recipe(NORL_HW* hw, std::uint8_t* elems, std::uint16_t count,
                                             NORL_CMD_DETAILS* cd);
// count must be 64 on entry; it receives the number returned even on failure.
[[nodiscard]] NORL_STATUS norl_aq_get_recipe(NORL_HW* hw, std::uint8_t* elems, std::uint16_t* count,
                                             std::uint16_t recipe_id, NORL_CMD_DETAILS* cd);
[[nodiscard]] NORL_STATUS norl_aq_map_recipe_to_profile(NORL_HW* hw, std::uint32_t profile_id,
                                                        std::uint64_t bitmap, NORL_CMD_DETAILS* cd);
// bitmap is written only on success.
[[nodiscard]] NORL_STATUS norl_aq_get_recipe_to_profile(NORL_HW* hw, std::uint32_t profile_id,
                                                        std::uint64_t* bitmap, NORL_CMD_DETAILS* cd);

[[nodiscard]] NORL_STATUS norl_alloc_recipe_id(NORL_HW* hw, std::uint16_t* rid);

// ---- process-wide maps ----

void norl_load_profile_recipe_maps(NORL_HW* hw);
// The recipes of a profile (64 bits) and whether a recipe is mapped to a profile.
std::uint64_t norl_profile_recipes(std::uint16_t profile);
bool norl_recipe_on_profile(std::uint16_t recipe, std::uint16_t profile);
// Clears both maps (a fresh process state).
void norl_clear_profile_recipe_maps();

// ---- recipes ----

[[nodiscard]] NORL_STATUS norl_load_recipe(NORL_HW* hw, NORL_RECIPE* recipes, std::uint8_t rid, bool* refresh);
// Recipe id whose words are exactly the wanted ones; 64 when none.
std::uint16_t norl_match_recipe(NORL_HW* hw, const NORL_LKUP_EXTS* want);
// The same among the recipes advanced rules may use: not the basic ones
// (0-11), whose rule lists hold the basic filters' entries.
std::uint16_t norl_match_adv_recipe(NORL_HW* hw, const NORL_LKUP_EXTS* want);
bool norl_prot_id_of(std::uint32_t type, std::uint8_t* prot_id);
// Number of words added; 0 when the type is unknown or 20 would be exceeded.
std::uint8_t norl_add_lookup_words(const NORL_ADV_LKUP_ELEM* elem, NORL_LKUP_EXTS* exts);
// NORL_PROF_MATCH records appended to profiles.
[[nodiscard]] NORL_STATUS norl_find_lookup_profiles(NORL_HW* hw, const NORL_ADV_LKUP_ELEM* elems,
                                                    std::uint16_t count, NORL_LIST_ENTRY* profiles);
// Free result indexes (44-47 not written by a recipe of the profiles) into
// free_idx (48-bit map, two words); returns their number.
std::uint16_t norl_count_free_chain_idx(NORL_HW* hw, const NORL_LIST_ENTRY* profiles, std::uint32_t* free_idx);
void norl_note_chain_idx(const std::uint8_t* elem, NORL_RECIPE* recipe);
void norl_note_chain_idx_all(NORL_HW* hw, NORL_RECIPE* recipe);
[[nodiscard]] NORL_STATUS norl_get_adv_recipe(NORL_HW* hw, const NORL_ADV_LKUP_ELEM* elems, std::uint16_t count,
                                              const NORL_ADV_RULE_INFO* rinfo, std::uint16_t* rid);
// Frees a recipe record's group list and element copy (clean-up of the table).
void norl_free_recipe_groups(NORL_RECIPE* recipe);

// ---- advanced rules ----

[[nodiscard]] NORL_STATUS norl_add_adv_rule(NORL_HW* hw, const NORL_ADV_LKUP_ELEM* lkups, std::uint16_t count,
                                            const NORL_ADV_RULE_INFO* rinfo, NORL_ADV_RULE_REF* added);
[[nodiscard]] NORL_STATUS norl_remove_adv_rule(NORL_HW* hw, const NORL_ADV_LKUP_ELEM* lkups, std::uint16_t count,
                                               const NORL_ADV_RULE_INFO* rinfo);
[[nodiscard]] NORL_STATUS norl_remove_adv_rule_by_id(NORL_HW* hw, const NORL_ADV_RULE_REF* ref);
[[nodiscard]] NORL_STATUS norl_remove_vsi_adv_rules(NORL_HW* hw, std::uint16_t vsi_handle);
// Chooses the sample packet: its bytes, length and protocol offsets (pairs
// of type and byte offset ending with type 15).
struct NORL_PKT_OFFSET {
  std::uint16_t type;
  std::uint16_t offset;
};
void norl_pick_dummy_packet(const NORL_ADV_LKUP_ELEM* lkups, std::uint16_t count, std::uint32_t tun_type,
                            const std::uint8_t** packet, std::uint16_t* length, const NORL_PKT_OFFSET** offsets);
// Byte offset of a protocol type in the packet's table; -1 when it has none.
std::int32_t norl_dummy_packet_offset(const NORL_PKT_OFFSET* offsets, std::uint32_t type);
// rule: a lookup rule element with room for the packet after its 16 bytes.
[[nodiscard]] NORL_STATUS norl_fill_dummy_packet(const NORL_ADV_LKUP_ELEM* lkups, std::uint16_t count,
                                                 std::uint8_t* rule, const std::uint8_t* packet,
                                                 std::uint16_t length, const NORL_PKT_OFFSET* offsets);
NORL_ADV_RULE_ENTRY* norl_lookup_adv_rule(NORL_HW* hw, const NORL_ADV_LKUP_ELEM* lkups, std::uint16_t count,
                                          std::uint16_t rid, const NORL_ADV_RULE_INFO* rinfo);
[[nodiscard]] NORL_STATUS norl_extend_adv_rule_to_vsi(NORL_HW* hw, NORL_ADV_RULE_ENTRY* entry,
                                                      NORL_ADV_RULE_INFO* cur, const NORL_ADV_RULE_INFO* add);
[[nodiscard]] NORL_STATUS norl_shrink_adv_vsi_list(NORL_HW* hw, std::uint16_t vsi_handle,
                                                   NORL_ADV_RULE_ENTRY* entry);
// Allocator of what an added rule keeps (its entry and its copy of the
// lookups); null restores norl_malloc. Lets a caller bound that memory.
typedef void* (*NORL_ADV_ALLOC)(std::uint32_t size);
void norl_set_adv_rule_allocator(NORL_ADV_ALLOC alloc);
// The action word of an advanced rule.
std::uint32_t norl_adv_action_word(const NORL_ADV_RULE_INFO* rinfo);
