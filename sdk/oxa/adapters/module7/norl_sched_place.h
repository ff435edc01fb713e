// Placement and bandwidth on the transmit scheduler tree: the chain of nodes
// that carries a VSI in each TC, the queue-group nodes under it, aggregators
// (named groups of VSIs with a node of their own) and their replay; rate-limit
// profiles, the limits, weights and priorities of elements, the settings
// saved for replay and the replay itself.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module7/norl_sched.h"
#include "sdk/oxa/adapters/module7/norl_switch.h"
#include "sdk/oxa/adapters/module7/norl_type.h"

// ---- aggregators ----

// A VSI's membership in an aggregator.
struct NORL_AGG_VSI_INFO {
  NORL_LIST_ENTRY list_entry;
  std::uint32_t tc_bitmap[1];         // TCs in which the VSI sits under the aggregator
  std::uint16_t vsi_handle;
  std::uint32_t replay_tc_bitmap[1];
};

// One aggregator, on the hardware record's aggregator list.
struct NORL_AGG_INFO {
  NORL_LIST_ENTRY agg_vsi_list;       // NORL_AGG_VSI_INFO entries
  NORL_LIST_ENTRY list_entry;
  std::uint32_t tc_bitmap[1];         // TCs in which the aggregator has a node
  std::uint32_t agg_id;
  std::uint32_t agg_type;
  NORL_BW_INFO bw_t_info[NORL_MAX_TRAFFIC_CLASSES];
  std::uint32_t replay_tc_bitmap[1];
};

inline constexpr std::uint32_t NORL_DFLT_AGG_ID = 0;
inline constexpr std::uint32_t NORL_AGG_TYPE_AGG = 2;  // aggregators rebuilt by replay

// Kinds of node the per-id bandwidth form addresses.
inline constexpr std::uint8_t NORL_AGG_TYPE_ID = 2;   // id: aggregator id
inline constexpr std::uint8_t NORL_VSI_TYPE_ID = 3;   // id: VSI handle
inline constexpr std::uint8_t NORL_QGRP_TYPE_ID = 4;  // id: a queue's TEID, its parent
inline constexpr std::uint8_t NORL_QUEUE_TYPE_ID = 5; // id: TEID

// The aggregator with that id on the hardware record's list, or null.
NORL_AGG_INFO* norl_get_agg_info(NORL_HW* hw, std::uint32_t agg_id);

// ---- placement of VSIs and queues ----

// Adds or reconfigures a VSI in one TC: builds its node chain when missing,
// grows the queue-group nodes under it to maxqs queues and resumes it;
// disabling suspends its node. TC node or VSI context missing: -1.
[[nodiscard]] NORL_STATUS norl_sched_cfg_vsi_tc(NORL_PORT_INFO* pi, std::uint16_t vsi_handle, std::uint8_t tc,
                                                std::uint16_t maxqs, std::uint8_t owner, bool enable);
// Frees the VSI's nodes of the owner in every TC; -16 at the first TC whose
// VSI node still holds a queue leaf.
[[nodiscard]] NORL_STATUS norl_sched_rm_vsi_cfg(NORL_PORT_INFO* pi, std::uint16_t vsi_handle, std::uint8_t owner);
[[nodiscard]] NORL_STATUS norl_rm_vsi_lan_cfg(NORL_PORT_INFO* pi, std::uint16_t vsi_handle);
// The queue-group node under the VSI's node of the TC that takes the next
// queue of the owner, or null.
NORL_SCHED_NODE* norl_sched_get_free_qparent(NORL_PORT_INFO* pi, std::uint16_t vsi_handle, std::uint8_t tc,
                                             std::uint8_t owner);
NORL_SCHED_NODE* norl_sched_find_vsi_node(NORL_PORT_INFO* pi, const NORL_SCHED_NODE* tc_node,
                                          std::uint16_t vsi_handle);
NORL_SCHED_NODE* norl_sched_find_agg_node(NORL_PORT_INFO* pi, const NORL_SCHED_NODE* tc_node, std::uint32_t agg_id);
// Steps of the VSI placement (the scheduler lock held).
[[nodiscard]] NORL_STATUS norl_sched_add_vsi_to_tree(NORL_PORT_INFO* pi, std::uint16_t vsi_handle, std::uint8_t tc);
[[nodiscard]] NORL_STATUS norl_sched_update_vsi_child_nodes(NORL_PORT_INFO* pi, std::uint16_t vsi_handle,
                                                            std::uint8_t tc, std::uint16_t maxqs, std::uint8_t owner);

// ---- aggregators ----

// Creates the aggregator when missing and gives it a node in exactly the TCs
// of the bitmap; saves the bitmap for replay.
[[nodiscard]] NORL_STATUS norl_sched_cfg_agg(NORL_PORT_INFO* pi, std::uint32_t agg_id, std::uint32_t agg_type,
                                             std::uint8_t tc_bitmap);
// Moves the VSI's node under the aggregator in the TCs of the bitmap (under
// aggregator 0: back to the default); saves the bitmap for replay.
[[nodiscard]] NORL_STATUS norl_sched_move_vsi_to_agg(NORL_PORT_INFO* pi, std::uint32_t agg_id,
                                                     std::uint16_t vsi_handle, std::uint8_t tc_bitmap);
// Moves the aggregator's VSIs back to aggregator 0, removes its nodes and
// the entry; -15 when it does not exist.
[[nodiscard]] NORL_STATUS norl_sched_rm_agg(NORL_PORT_INFO* pi, std::uint32_t agg_id);

// Replay after the firmware lost its tree: the TC bitmaps are cleared, then
// aggregators and VSI memberships are rebuilt from the replay bitmaps.
NORL_STATUS norl_sched_reset_agg_bitmaps(NORL_HW* hw);
NORL_STATUS norl_sched_replay_aggs(NORL_HW* hw);
[[nodiscard]] NORL_STATUS norl_sched_replay_vsi_agg(NORL_HW* hw, std::uint16_t vsi_handle);

// ---- rate limits ----

// Rate-limit types.
inline constexpr std::uint8_t NORL_UNKNOWN_BW = 0;
inline constexpr std::uint8_t NORL_MIN_BW = 1;     // committed rate (CIR)
inline constexpr std::uint8_t NORL_MAX_BW = 2;     // excess rate (EIR)
inline constexpr std::uint8_t NORL_SHARED_BW = 3;  // shared rate limit (SRL), replaces the EIR

// Firmware type codes of a profile (rate-limit type - 1).
inline constexpr std::uint8_t NORL_AQC_RL_PROFILE_TYPE_CIR = 0;
inline constexpr std::uint8_t NORL_AQC_RL_PROFILE_TYPE_EIR = 1;
inline constexpr std::uint8_t NORL_AQC_RL_PROFILE_TYPE_SRL = 2;

inline constexpr std::uint16_t NORL_SCHED_DFLT_RL_PROF_ID = 0;
inline constexpr std::uint16_t NORL_SCHED_NO_SHARED_RL_PROF_ID = 0xFFFF;
inline constexpr std::uint16_t NORL_SCHED_INVAL_PROF_ID = 0xFFFF;
inline constexpr std::uint32_t NORL_SCHED_DFLT_BW = 0xFFFFFFFF;  // -1: back to the default
inline constexpr std::uint32_t NORL_SCHED_MIN_BW = 500;           // kbps
inline constexpr std::uint32_t NORL_SCHED_MAX_BW = 100000000;     // kbps

// Saved-settings bits.
inline constexpr std::uint32_t NORL_BW_TYPE_PRIO = 0;
inline constexpr std::uint32_t NORL_BW_TYPE_CIR = 1;
inline constexpr std::uint32_t NORL_BW_TYPE_CIR_WT = 2;
inline constexpr std::uint32_t NORL_BW_TYPE_EIR = 3;
inline constexpr std::uint32_t NORL_BW_TYPE_EIR_WT = 4;
inline constexpr std::uint32_t NORL_BW_TYPE_SHARED = 5;
inline constexpr std::uint32_t NORL_BW_TYPE_COUNT = 6;

// Profile values for a rate in kbps (500..100000000, else -1; -15 when no
// timeslot exponent fits).
[[nodiscard]] NORL_STATUS norl_sched_bw_to_rl_profile(std::uint32_t bw, NORL_AQC_RL_PROFILE_ELEM* profile);
// The layer's profile of that type and rate, added to the firmware when the
// port has none yet; null when it cannot be had.
NORL_RL_PROFILE* norl_sched_add_rl_profile(NORL_PORT_INFO* pi, std::uint8_t rl_type, std::uint32_t bw,
                                           std::uint8_t layer);
// Removes an unused profile from the firmware and the list (-16 in use, -12
// when the firmware refuses; the record then stays).
[[nodiscard]] NORL_STATUS norl_sched_rm_rl_profile(NORL_HW* hw, NORL_RL_PROFILE* profile);
[[nodiscard]] NORL_STATUS norl_sched_rm_rl_profile_by_id(NORL_PORT_INFO* pi, std::uint8_t layer,
                                                         std::uint8_t type_code, std::uint16_t profile_id);
// Removes every profile of the port that no element uses.
void norl_sched_purge_rl_profiles(NORL_PORT_INFO* pi);
// The layer whose profiles serve a node of `layer` for the type, or
// NORL_SCHED_INVAL_LAYER_NUM.
std::uint8_t norl_sched_get_rl_prof_layer(NORL_PORT_INFO* pi, std::uint8_t rl_type, std::uint8_t layer);
// The node's current profile of the type (0xFFFF when that section is unset).
std::uint16_t norl_sched_get_node_rl_prof_id(const NORL_SCHED_NODE* node, std::uint8_t rl_type);
[[nodiscard]] NORL_STATUS norl_sched_set_node_rl_prof(NORL_HW* hw, NORL_SCHED_NODE* node, std::uint8_t rl_type,
                                                      std::uint16_t profile_id);
// 0 when an SRL profile of `layer` may serve the node, else -12.
[[nodiscard]] NORL_STATUS norl_sched_check_srl_layer(const NORL_SCHED_NODE* node, std::uint8_t layer);

// Node-level operations (the scheduler lock held). bw NORL_SCHED_DFLT_BW: default.
[[nodiscard]] NORL_STATUS norl_sched_set_node_bw(NORL_PORT_INFO* pi, NORL_SCHED_NODE* node, std::uint8_t rl_type,
                                                 std::uint32_t bw);
[[nodiscard]] NORL_STATUS norl_sched_set_node_bw_dflt(NORL_PORT_INFO* pi, NORL_SCHED_NODE* node,
                                                      std::uint8_t rl_type);
[[nodiscard]] NORL_STATUS norl_sched_set_node_bw_alloc(NORL_HW* hw, NORL_SCHED_NODE* node, std::uint8_t rl_type,
                                                       std::uint16_t weight);
[[nodiscard]] NORL_STATUS norl_sched_set_node_prio(NORL_PORT_INFO* pi, NORL_SCHED_NODE* node, std::uint8_t priority);
// Re-applies saved settings to a node of a rebuilt tree.
[[nodiscard]] NORL_STATUS norl_sched_replay_node_bw(NORL_HW* hw, NORL_SCHED_NODE* node, const NORL_BW_INFO* bw_t_info);

// Saving into a settings record (the bitmap follows).
void norl_sched_save_bw(NORL_BW_INFO* info, std::uint8_t rl_type, std::uint32_t bw);
void norl_sched_save_bw_alloc(NORL_BW_INFO* info, std::uint8_t rl_type, std::uint16_t weight);
void norl_sched_save_prio(NORL_BW_INFO* info, std::uint8_t priority);

// Limit of the node of the kind and id in the TC (NORL_*_TYPE_ID).
[[nodiscard]] NORL_STATUS norl_sched_cfg_bw_lmt_by_id(NORL_PORT_INFO* pi, std::uint32_t id, std::uint8_t kind,
                                                      std::uint8_t tc, std::uint8_t rl_type, std::uint32_t bw);

// Public per-object operations; each saves what the firmware accepted.
[[nodiscard]] NORL_STATUS norl_cfg_q_bw_lmt(NORL_PORT_INFO* pi, std::uint16_t vsi_handle, std::uint8_t tc,
                                            std::uint16_t q_handle, std::uint8_t rl_type, std::uint32_t bw);
[[nodiscard]] NORL_STATUS norl_cfg_q_bw_dflt_lmt(NORL_PORT_INFO* pi, std::uint16_t vsi_handle, std::uint8_t tc,
                                                 std::uint16_t q_handle, std::uint8_t rl_type);
[[nodiscard]] NORL_STATUS norl_cfg_tc_node_bw_lmt(NORL_PORT_INFO* pi, std::uint8_t tc, std::uint8_t rl_type,
                                                  std::uint32_t bw);
[[nodiscard]] NORL_STATUS norl_cfg_tc_node_bw_dflt_lmt(NORL_PORT_INFO* pi, std::uint8_t tc, std::uint8_t rl_type);
[[nodiscard]] NORL_STATUS norl_cfg_tc_node_bw_alloc(NORL_PORT_INFO* pi, std::uint8_t tc, std::uint8_t rl_type,
                                                    std::uint16_t weight);
[[nodiscard]] NORL_STATUS norl_cfg_vsi_bw_lmt_per_tc(NORL_PORT_INFO* pi, std::uint16_t vsi_handle, std::uint8_t tc,
                                                     std::uint8_t rl_type, std::uint32_t bw);
[[nodiscard]] NORL_STATUS norl_cfg_vsi_bw_dflt_lmt_per_tc(NORL_PORT_INFO* pi, std::uint16_t vsi_handle,
                                                          std::uint8_t tc, std::uint8_t rl_type);
[[nodiscard]] NORL_STATUS norl_cfg_agg_bw_lmt_per_tc(NORL_PORT_INFO* pi, std::uint32_t agg_id, std::uint8_t tc,
                                                     std::uint8_t rl_type, std::uint32_t bw);
[[nodiscard]] NORL_STATUS norl_cfg_agg_bw_dflt_lmt_per_tc(NORL_PORT_INFO* pi, std::uint32_t agg_id, std::uint8_t tc,
                                                          std::uint8_t rl_type);
[[nodiscard]] NORL_STATUS norl_cfg_vsi_bw_shared_lmt(NORL_PORT_INFO* pi, std::uint16_t vsi_handle, std::uint32_t bw);
[[nodiscard]] NORL_STATUS norl_cfg_vsi_bw_no_shared_lmt(NORL_PORT_INFO* pi, std::uint16_t vsi_handle);
[[nodiscard]] NORL_STATUS norl_cfg_agg_bw_shared_lmt(NORL_PORT_INFO* pi, std::uint32_t agg_id, std::uint32_t bw);
[[nodiscard]] NORL_STATUS norl_cfg_agg_bw_no_shared_lmt(NORL_PORT_INFO* pi, std::uint32_t agg_id);
[[nodiscard]] NORL_STATUS norl_cfg_vsi_bw_alloc(NORL_PORT_INFO* pi, std::uint16_t vsi_handle, std::uint8_t tc_bitmap,
                                                std::uint8_t rl_type, const std::uint16_t* bw_alloc);
[[nodiscard]] NORL_STATUS norl_cfg_agg_bw_alloc(NORL_PORT_INFO* pi, std::uint32_t agg_id, std::uint8_t tc_bitmap,
                                                std::uint8_t rl_type, const std::uint16_t* bw_alloc);
[[nodiscard]] NORL_STATUS norl_cfg_q_sibl_prio(NORL_PORT_INFO* pi, std::uint16_t num_qs, const std::uint32_t* q_ids,
                                               const std::uint8_t* q_prio);
[[nodiscard]] NORL_STATUS norl_cfg_vsi_prio_in_agg(NORL_PORT_INFO* pi, std::uint32_t agg_id, std::uint16_t num_vsis,
                                                   const std::uint16_t* vsi_handles, const std::uint8_t* node_prio,
                                                   std::uint8_t tc);
// Default CIR, EIR and SRL on the VSI's second nodes (no lock taken).
[[nodiscard]] NORL_STATUS norl_sched_reset_vsi_bw(NORL_PORT_INFO* pi, std::uint16_t vsi_handle);

// Replay of saved settings.
[[nodiscard]] NORL_STATUS norl_sched_replay_tc_bw(NORL_PORT_INFO* pi);
[[nodiscard]] NORL_STATUS norl_sched_replay_agg_bw(NORL_HW* hw, NORL_AGG_INFO* agg_info);
[[nodiscard]] NORL_STATUS norl_sched_replay_vsi_bw(NORL_HW* hw, std::uint16_t vsi_handle, const std::uint32_t* tc_bitmap);
[[nodiscard]] NORL_STATUS norl_sched_replay_q_bw(NORL_PORT_INFO* pi, NORL_LAN_Q_CTX* q_ctx);
