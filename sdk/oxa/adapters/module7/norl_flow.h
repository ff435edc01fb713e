// Flow segments and field extraction; flow profiles, flow entries and the
// per-VSI field sets of block 3. A flow profile describes packets by one or
// two segments (outer and inner headers) and the header fields to extract;
// it is built into packet types and a field vector and added as a HW profile.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module7/norl_type.h"

// ---- segments ----

inline constexpr std::uint32_t NORL_FLOW_HDR_ETH = 0x1;
inline constexpr std::uint32_t NORL_FLOW_HDR_VLAN = 0x2;
inline constexpr std::uint32_t NORL_FLOW_HDR_IPV4 = 0x4;
inline constexpr std::uint32_t NORL_FLOW_HDR_IPV6 = 0x8;
inline constexpr std::uint32_t NORL_FLOW_HDR_ARP = 0x10;
inline constexpr std::uint32_t NORL_FLOW_HDR_ICMP = 0x20;
inline constexpr std::uint32_t NORL_FLOW_HDR_TCP = 0x40;
inline constexpr std::uint32_t NORL_FLOW_HDR_UDP = 0x80;
inline constexpr std::uint32_t NORL_FLOW_HDR_SCTP = 0x100;
inline constexpr std::uint32_t NORL_FLOW_HDR_TUNNEL = 0x200;

inline constexpr std::uint32_t NORL_FLOW_FIELD_COUNT = 27;
inline constexpr std::uint32_t NORL_FLOW_MAX_SEGS = 2;
inline constexpr std::uint32_t NORL_FLOW_MAX_RAWS = 2;
inline constexpr std::uint16_t NORL_FLOW_LOC_NONE = 0xFFFF;

// Match kinds of a field.
inline constexpr std::uint32_t NORL_FLOW_FLD_VALUE = 0;
inline constexpr std::uint32_t NORL_FLOW_FLD_RANGE = 1;
inline constexpr std::uint32_t NORL_FLOW_FLD_KIND2 = 2;
inline constexpr std::uint32_t NORL_FLOW_FLD_RAW = 3;

// Where a field's words were put by the extraction.
struct NORL_FLOW_XTRCT {
  std::uint8_t prot_id;
  std::uint16_t off;    // word offset in bytes
  std::uint8_t idx;     // first extraction word
  std::uint8_t disp;    // bit displacement within the first word
};

struct NORL_FLOW_FLD {
  std::uint32_t kind;
  std::uint16_t val_loc;
  std::uint16_t mask_loc;
  std::uint16_t last_loc;
  NORL_FLOW_XTRCT xtrct;
};

struct NORL_FLOW_RAW {
  std::uint32_t offset;  // bytes from the start of the segment's headers
  std::uint32_t kind;
  std::uint16_t val_loc;
  std::uint16_t mask_loc;
  std::uint16_t length;  // bytes
  NORL_FLOW_XTRCT xtrct;
};

struct NORL_FLOW_SEG {
  std::uint32_t hdrs;
  std::uint64_t match;
  std::uint64_t range;
  NORL_FLOW_FLD fields[NORL_FLOW_FIELD_COUNT];
  std::uint8_t raws_cnt;
  NORL_FLOW_RAW raws[NORL_FLOW_MAX_RAWS];
};

// ---- profiles, entries, field sets ----

inline constexpr std::uint32_t NORL_FLOW_VSI_WORDS = NORL_MAX_VSI / 32;

struct NORL_FLOW_PROFILE {
  NORL_LIST_ENTRY link;
  std::uint64_t id;
  std::uint32_t dir;
  std::uint8_t segs_cnt;
  NORL_LOCK entries_lock;
  NORL_LIST_ENTRY entries;
  NORL_FLOW_SEG segs[NORL_FLOW_MAX_SEGS];
  std::uint32_t vsis[NORL_FLOW_VSI_WORDS];  // bit = VSI handle attached
  std::uint8_t* acts;                       // copy of the caller's 8-byte records
  std::uint8_t acts_cnt;
};

struct NORL_FLOW_ENTRY {
  NORL_LIST_ENTRY link;
  std::uint64_t id;
  NORL_FLOW_PROFILE* prof;
  std::uint32_t priority;
  std::uint32_t vsi;
  void* data;
  void* acts;
  std::uint8_t acts_cnt;
};

struct NORL_FIELD_SET {
  NORL_LIST_ENTRY link;
  std::uint32_t vsis[NORL_FLOW_VSI_WORDS];
  std::uint64_t fields;
  std::uint32_t hdrs;
};

// The extraction of one profile being built.
struct NORL_FLOW_BUILD {
  std::uint32_t blk;
  std::uint8_t es_cnt;
  NORL_FLOW_PROFILE* prof;
  struct {
    std::uint8_t prot_id;
    std::uint16_t off;
  } es[NORL_MAX_FV_WORDS];
  std::uint32_t ptypes[NORL_PTYPE_COUNT / 32];
};

inline constexpr std::uint32_t NORL_FLOW_DIR_FIELD_SET = 2;
inline constexpr std::uint32_t NORL_FLOW_FIELD_SET_BLK = 3;
inline constexpr std::uint64_t NORL_FLOW_PROF_NONE = ~0ull;

// ---- segments: interfaces ----

std::uint32_t norl_flow_set_field(NORL_FLOW_SEG* seg, std::uint32_t field, std::uint16_t val_loc,
                                  std::uint16_t mask_loc, std::uint16_t last_loc, bool range);
std::uint32_t norl_flow_set_field_kind2(NORL_FLOW_SEG* seg, std::uint32_t field, std::uint16_t val_loc,
                                        std::uint16_t mask_loc, std::uint16_t last_loc);
std::uint8_t norl_flow_add_raw_field(NORL_FLOW_SEG* seg, std::uint32_t offset, std::uint16_t length,
                                     std::uint16_t val_loc, std::uint16_t mask_loc);
[[nodiscard]] NORL_STATUS norl_flow_validate_segments(const NORL_FLOW_SEG* segs, std::uint8_t count);
// Bytes up to the end of the segment's last known header (0: invalid).
std::uint16_t norl_flow_hdr_size(const NORL_FLOW_SEG* seg);
[[nodiscard]] NORL_STATUS norl_flow_build_field_set_segment(NORL_FLOW_SEG* seg, std::uint64_t fields,
                                                            std::uint32_t hdrs);
[[nodiscard]] NORL_STATUS norl_flow_process_segments(NORL_HW* hw, NORL_FLOW_BUILD* build);

// ---- profiles and entries ----

[[nodiscard]] NORL_STATUS norl_add_flow_profile(NORL_HW* hw, std::uint32_t blk, std::uint32_t dir,
                                                std::uint64_t id, const NORL_FLOW_SEG* segs,
                                                std::uint8_t segs_cnt, const std::uint8_t* acts,
                                                std::uint8_t acts_cnt, NORL_FLOW_PROFILE** prof);
[[nodiscard]] NORL_STATUS norl_remove_flow_profile(NORL_HW* hw, std::uint32_t blk, std::uint64_t id);
std::uint64_t norl_lookup_flow_profile(NORL_HW* hw, std::uint32_t blk, std::uint32_t dir,
                                       const NORL_FLOW_SEG* segs, std::uint8_t segs_cnt);
[[nodiscard]] NORL_STATUS norl_flow_profile_join_vsi_group(NORL_HW* hw, std::uint32_t blk,
                                                           std::uint16_t vsi_handle, std::uint16_t vsig);
[[nodiscard]] NORL_STATUS norl_hw_profile_of_flow(NORL_HW* hw, std::uint32_t blk, std::uint64_t id,
                                                  std::uint8_t* prof_id);
[[nodiscard]] NORL_STATUS norl_add_flow_entry(NORL_HW* hw, std::uint32_t blk, std::uint64_t prof_id,
                                              std::uint64_t entry_id, std::uint16_t vsi_handle,
                                              std::uint32_t priority, void* data, const std::uint8_t* acts,
                                              std::uint8_t acts_cnt, NORL_FLOW_ENTRY** entry);
[[nodiscard]] NORL_STATUS norl_remove_flow_entry(NORL_HW* hw, NORL_FLOW_ENTRY* entry);
NORL_FLOW_ENTRY* norl_lookup_flow_entry(NORL_HW* hw, std::uint32_t blk, std::uint64_t entry_id);

// ---- VSI field sets ----

[[nodiscard]] NORL_STATUS norl_add_vsi_field_set(NORL_HW* hw, std::uint16_t vsi_handle, std::uint64_t fields,
                                                 std::uint32_t hdrs);
[[nodiscard]] NORL_STATUS norl_remove_vsi_field_set(NORL_HW* hw, std::uint16_t vsi_handle,
                                                    std::uint64_t fields, std::uint32_t hdrs);
[[nodiscard]] NORL_STATUS norl_add_field_set_types(NORL_HW* hw, std::uint16_t vsi_handle, std::uint64_t types);
std::uint64_t norl_get_vsi_field_set(NORL_HW* hw, std::uint16_t vsi_handle, std::uint32_t hdrs);
[[nodiscard]] NORL_STATUS norl_replay_vsi_field_sets(NORL_HW* hw, std::uint16_t vsi_handle);
[[nodiscard]] NORL_STATUS norl_remove_vsi_field_set_profiles(NORL_HW* hw, std::uint16_t vsi_handle);
void norl_drop_vsi_field_set_records(NORL_HW* hw, std::uint16_t vsi_handle);

// Frees a block's flow profiles with their entries, and every field-set
// record (nothing is sent); used when the tables are emptied or released.
void norl_free_flow_profiles(NORL_HW* hw, std::uint32_t blk);
void norl_free_field_set_records(NORL_HW* hw);
