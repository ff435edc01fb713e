// Software copies of the pipeline blocks' tables (packet-type groups, VSI
// groups, profile TCAM, redirection table, field vectors), filled from the
// loaded package, and the HW profiles built on them: profiles tied to field
// vectors and packet types, VSIs grouped by the profiles they carry, TCAM
// entries kept consistent per group, and each operation's changes sent to
// the firmware as one update buffer.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module7/norl_type.h"

// ---- block sizes ----

struct NORL_BLK_SIZES {
  std::uint32_t base_sid;     // section type of kind 0 (kinds 2..6 follow)
  std::uint16_t ptypes;
  std::uint16_t vsis;
  std::uint16_t tcam;
  std::uint16_t redir;
  std::uint16_t profiles;
  std::uint16_t fv_width;
  std::uint8_t reverse;
};
extern const NORL_BLK_SIZES norl_blk_sizes[NORL_BLK_COUNT];

// Section type of kind k (2..6) of block b.
std::uint32_t norl_blk_sid(std::uint32_t blk, std::uint32_t kind);

// Resource types of a block's profile ids and TCAM entries.
inline constexpr std::uint16_t norl_prof_res_type(std::uint32_t blk) {
  return static_cast<std::uint16_t>(72 + 8 * blk);
}
inline constexpr std::uint16_t norl_tcam_res_type(std::uint32_t blk) {
  return static_cast<std::uint16_t>(73 + 8 * blk);
}

inline constexpr std::uint16_t NORL_VSIG_IDX_MASK = 0x1FFF;
inline constexpr std::uint32_t NORL_VSIG_PF_SHIFT = 13;
inline constexpr std::uint16_t NORL_TCAM_IDX_NONE = 0xFFFF;
inline constexpr std::uint32_t NORL_MAX_PROF_PTYPES = 8;

// ---- records ----

// A HW profile: the caller's id, its block profile (field vector) and up to
// eight packet types.
struct NORL_HW_PROFILE {
  NORL_LIST_ENTRY link;
  std::uint64_t id;
  void* context;
  std::uint8_t prof_id;
  std::uint8_t ptype_count;
  std::uint16_t ptypes[NORL_MAX_PROF_PTYPES];
};

// One TCAM entry of a profile in a VSI group.
struct NORL_TCAM_REC {
  std::uint16_t tcam_idx;
  std::uint8_t ptg;
  std::uint8_t prof_id;
  std::uint8_t enabled;
};

// One profile in a VSI group's characteristic list.
struct NORL_VSIG_PROF {
  NORL_LIST_ENTRY link;
  std::uint64_t id;
  std::uint8_t prof_id;
  std::uint8_t tcam_count;
  NORL_TCAM_REC tcam[NORL_MAX_PROF_PTYPES];
};

// Change kinds.
inline constexpr std::uint32_t NORL_CHG_PTG = 1;
inline constexpr std::uint32_t NORL_CHG_TCAM = 2;
inline constexpr std::uint32_t NORL_CHG_VSIG_NEW = 3;
inline constexpr std::uint32_t NORL_CHG_VSIG_REM = 4;
inline constexpr std::uint32_t NORL_CHG_VSI_MOVE = 5;

// One change of an operation, to be sent by norl_commit_changes.
struct NORL_CHANGE {
  NORL_LIST_ENTRY link;
  std::uint32_t kind;
  // Kind 1.
  std::uint16_t ptype;
  std::uint8_t new_ptg;
  std::uint8_t add_fv;
  // Kinds 1 and 2.
  std::uint8_t ptg;
  std::uint8_t prof_id;
  // Kind 2.
  std::uint8_t add_tcam;
  std::uint16_t tcam_idx;
  // Kinds 3, 4, 5.
  std::uint16_t vsi;
  std::uint16_t vsig;
  std::uint16_t orig_vsig;
};

// A block-0 profile found by its protocols: its id and its words in the package.
struct NORL_PROF_MATCH {
  NORL_LIST_ENTRY link;
  std::uint8_t prof_id;
  const std::uint8_t* fv;
};

// ---- life cycle ----

[[nodiscard]] NORL_STATUS norl_init_hw_tables(NORL_HW* hw);
void norl_fill_hw_tables(NORL_HW* hw);
void norl_reset_hw_tables(NORL_HW* hw);
void norl_release_hw_tables(NORL_HW* hw);

// ---- packet-type groups ----

NORL_STATUS norl_ptype_group_of(NORL_HW* hw, std::uint32_t blk, std::uint16_t ptype, std::uint8_t* ptg);
std::uint8_t norl_alloc_ptype_group(NORL_HW* hw, std::uint32_t blk);
NORL_STATUS norl_move_ptype_to_group(NORL_HW* hw, std::uint32_t blk, std::uint16_t ptype, std::uint8_t ptg);
NORL_STATUS norl_remove_ptype_from_group(NORL_HW* hw, std::uint32_t blk, std::uint16_t ptype,
                                         std::uint8_t ptg);
void norl_release_ptype_group(NORL_HW* hw, std::uint32_t blk, std::uint8_t ptg);
[[nodiscard]] NORL_STATUS norl_write_ptype_groups(NORL_HW* hw, std::uint32_t blk);

// ---- VSI groups ----

NORL_STATUS norl_vsi_group_of(NORL_HW* hw, std::uint32_t blk, std::uint16_t vsi, std::uint16_t* vsig);
std::uint16_t norl_alloc_vsi_group(NORL_HW* hw, std::uint32_t blk);
NORL_STATUS norl_move_vsi_to_group(NORL_HW* hw, std::uint32_t blk, std::uint16_t vsi, std::uint16_t vsig);
NORL_STATUS norl_remove_vsi_from_group(NORL_HW* hw, std::uint32_t blk, std::uint16_t vsi,
                                       std::uint16_t vsig);
NORL_STATUS norl_release_vsi_group(NORL_HW* hw, std::uint32_t blk, std::uint16_t vsig);
NORL_STATUS norl_count_group_vsis(NORL_HW* hw, std::uint32_t blk, std::uint16_t vsig, std::uint16_t* count);
std::uint16_t norl_count_group_profiles(NORL_HW* hw, std::uint32_t blk, std::uint16_t vsig);
NORL_STATUS norl_find_vsi_group_by_list(NORL_HW* hw, std::uint32_t blk, const NORL_LIST_ENTRY* list,
                                        std::uint16_t* vsig);
[[nodiscard]] NORL_STATUS norl_write_vsi_group_entry(NORL_HW* hw, std::uint32_t blk, std::uint16_t vsi,
                                                     std::uint16_t vsig);
[[nodiscard]] NORL_STATUS norl_write_changed_vsis(NORL_HW* hw, std::uint32_t blk);

// ---- field vectors and resources ----

NORL_STATUS norl_find_field_vector(NORL_HW* hw, std::uint32_t blk, const std::uint8_t* words,
                                   std::uint8_t* prof_id);
void norl_write_field_vector(NORL_HW* hw, std::uint32_t blk, std::uint8_t prof_id, const std::uint8_t* words);
NORL_STATUS norl_field_vector_hold(NORL_HW* hw, std::uint32_t blk, std::uint8_t prof_id);
NORL_STATUS norl_field_vector_release(NORL_HW* hw, std::uint32_t blk, std::uint8_t prof_id);
NORL_STATUS norl_get_field_vector_word(NORL_HW* hw, std::uint32_t blk, std::uint8_t prof_id,
                                       std::uint16_t word, std::uint8_t* prot, std::uint16_t* offset);
[[nodiscard]] NORL_STATUS norl_alloc_profile_id(NORL_HW* hw, std::uint32_t blk, std::uint8_t* prof_id);
NORL_STATUS norl_free_profile_id(NORL_HW* hw, std::uint32_t blk, std::uint8_t prof_id);
[[nodiscard]] NORL_STATUS norl_alloc_tcam_index(NORL_HW* hw, std::uint32_t blk, std::uint16_t* index);
NORL_STATUS norl_free_tcam_index(NORL_HW* hw, std::uint32_t blk, std::uint16_t index);

// Block-0 profiles of the loaded package whose field vectors hold every
// given protocol id; NORL_PROF_MATCH records appended to list (the caller
// frees them with norl_free_prof_matches).
[[nodiscard]] NORL_STATUS norl_find_profiles_by_protocols(NORL_HW* hw, const std::uint16_t* prots,
                                                          std::uint16_t count, NORL_LIST_ENTRY* list);
void norl_free_prof_matches(NORL_LIST_ENTRY* list);

// ---- HW profiles and VSI groups ----

// ptypes: 1024-bit bitmap (128 bytes); fv: the block's width of 4-byte words.
[[nodiscard]] NORL_STATUS norl_add_hw_profile(NORL_HW* hw, std::uint32_t blk, std::uint64_t id,
                                              const std::uint8_t* ptypes, const std::uint8_t* fv);
NORL_HW_PROFILE* norl_find_hw_profile(NORL_HW* hw, std::uint32_t blk, std::uint64_t id);
NORL_HW_PROFILE* norl_set_profile_context(NORL_HW* hw, std::uint32_t blk, std::uint64_t id, void* context);
NORL_HW_PROFILE* norl_get_profile_context(NORL_HW* hw, std::uint32_t blk, std::uint64_t id, void** context);
[[nodiscard]] NORL_STATUS norl_remove_hw_profile(NORL_HW* hw, std::uint32_t blk, std::uint64_t id);
// Frees every HW profile record of a block (nothing is sent).
void norl_free_hw_profiles(NORL_HW* hw, std::uint32_t blk);

// vsi: the hardware VSI number.
[[nodiscard]] NORL_STATUS norl_add_profile_to_vsi(NORL_HW* hw, std::uint32_t blk, std::uint16_t vsi,
                                                  std::uint64_t id);
[[nodiscard]] NORL_STATUS norl_remove_profile_from_vsi(NORL_HW* hw, std::uint32_t blk, std::uint16_t vsi,
                                                       std::uint64_t id);
[[nodiscard]] NORL_STATUS norl_add_profile_to_vsis(NORL_HW* hw, std::uint32_t blk, const std::uint16_t* vsis,
                                                   std::uint8_t count, std::uint64_t id);
[[nodiscard]] NORL_STATUS norl_remove_profile_from_vsis(NORL_HW* hw, std::uint32_t blk,
                                                        const std::uint16_t* vsis, std::uint8_t count,
                                                        std::uint64_t id);
[[nodiscard]] NORL_STATUS norl_vsi_join_group(NORL_HW* hw, std::uint32_t blk, std::uint16_t vsi,
                                              std::uint16_t vsig);

// Writes the software TCAM entry index of the block from the lookup input
// (flags, packet-type group, VSI group value) and the three 5-byte masks
// (null: all bits for the update mask, none for the others).
[[nodiscard]] NORL_STATUS norl_write_tcam_entry(NORL_HW* hw, std::uint32_t blk, std::uint16_t index,
                                                std::uint8_t prof_id, std::uint8_t ptg, std::uint16_t vsig,
                                                std::uint8_t cdid, std::uint16_t flags,
                                                const std::uint8_t* upd_mask, const std::uint8_t* dc_mask,
                                                const std::uint8_t* nm_mask);
// Writes bytes offset..offset+length-1 of both halves of a key of key_size
// bytes (key, then inverted key). value and the masks are indexed from offset.
[[nodiscard]] NORL_STATUS norl_encode_tcam_key(std::uint8_t* key, std::uint16_t key_size,
                                               const std::uint8_t* value, const std::uint8_t* upd_mask,
                                               const std::uint8_t* dc_mask, const std::uint8_t* nm_mask,
                                               std::uint16_t offset, std::uint16_t length);

// Sends a change list (NORL_CHANGE records) in one update buffer.
[[nodiscard]] NORL_STATUS norl_commit_changes(NORL_HW* hw, std::uint32_t blk, NORL_LIST_ENTRY* changes);
