// The transmit scheduler tree of the 100G hardware code: the 24-byte
// scheduling element record the firmware speaks, the software copy of each
// port's tree (one node per firmware element), the fixed layer table and the
// layer numbers derived from it, loading a port's default topology, adding,
// moving, configuring, suspending, resuming and removing elements, lookup by
// TEID and tear-down. Also the records the placement and bandwidth code share
// with the tree: saved bandwidth settings, rate-limit profiles, LAN queue
// contexts and the scheduler part of a VSI context.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module7/norl_type.h"

struct NORL_PORT_INFO;
struct NORL_SCHED_NODE;

// ---- sizes and codes ----

inline constexpr std::uint8_t NORL_MAX_TRAFFIC_CLASSES = 8;
// Layers of the fixed table (0 = root layer, 8 = leaves).
inline constexpr std::uint8_t NORL_AQC_TOPO_MAX_LEVEL_NUM = 9;
inline constexpr std::uint8_t NORL_SCHED_INVAL_LAYER_NUM = 0xFF;
inline constexpr std::uint32_t NORL_SCHED_INVAL_TEID = 0xFFFFFFFF;
inline constexpr std::uint16_t NORL_SCHED_DFLT_BURST_SIZE = 15360;
inline constexpr std::uint32_t NORL_SCHED_MIN_BURST_SIZE = 64;
inline constexpr std::uint32_t NORL_SCHED_MAX_BURST_SIZE = 0x1FFC00;

// Element types (byte 8 of an element record).
inline constexpr std::uint8_t NORL_AQC_ELEM_TYPE_UNDEFINED = 0;
inline constexpr std::uint8_t NORL_AQC_ELEM_TYPE_ROOT_PORT = 1;
inline constexpr std::uint8_t NORL_AQC_ELEM_TYPE_TC = 2;
inline constexpr std::uint8_t NORL_AQC_ELEM_TYPE_SE_GENERIC = 3;
inline constexpr std::uint8_t NORL_AQC_ELEM_TYPE_ENTRY_POINT = 4;
inline constexpr std::uint8_t NORL_AQC_ELEM_TYPE_LEAF = 5;
inline constexpr std::uint8_t NORL_AQC_ELEM_TYPE_SE_PADDED = 6;

// Valid sections (byte 9).
inline constexpr std::uint8_t NORL_AQC_ELEM_VALID_GENERIC = 0x1;
inline constexpr std::uint8_t NORL_AQC_ELEM_VALID_CIR = 0x2;
inline constexpr std::uint8_t NORL_AQC_ELEM_VALID_EIR = 0x4;
inline constexpr std::uint8_t NORL_AQC_ELEM_VALID_SHARED = 0x8;

// Generic byte (byte 10): bits 1-3 priority among siblings.
inline constexpr std::uint8_t NORL_AQC_ELEM_GENERIC_PRIO_S = 1;
inline constexpr std::uint8_t NORL_AQC_ELEM_GENERIC_PRIO_M = 0x0E;

// Owners of nodes a VSI's queues hang under.
inline constexpr std::uint8_t NORL_SCHED_NODE_OWNER_LAN_ID = 0;

// Firmware commands.
inline constexpr std::uint16_t NORL_AQC_OPC_GET_DFLT_TOPO = 0x0400;
inline constexpr std::uint16_t NORL_AQC_OPC_ADD_SCHED_ELEMS = 0x0401;
inline constexpr std::uint16_t NORL_AQC_OPC_CFG_SCHED_ELEMS = 0x0403;
inline constexpr std::uint16_t NORL_AQC_OPC_GET_SCHED_ELEMS = 0x0404;
inline constexpr std::uint16_t NORL_AQC_OPC_MOVE_SCHED_ELEMS = 0x0408;
inline constexpr std::uint16_t NORL_AQC_OPC_SUSPEND_SCHED_ELEMS = 0x0409;
inline constexpr std::uint16_t NORL_AQC_OPC_RESUME_SCHED_ELEMS = 0x040A;
inline constexpr std::uint16_t NORL_AQC_OPC_DELETE_SCHED_ELEMS = 0x040F;
inline constexpr std::uint16_t NORL_AQC_OPC_ADD_RL_PROFILES = 0x0410;
inline constexpr std::uint16_t NORL_AQC_OPC_REMOVE_RL_PROFILES = 0x0415;

// Default-topology answer: up to 8 branches of 224 bytes in 4096 bytes.
inline constexpr std::uint32_t NORL_TOPO_BUF_LEN = 4096;
inline constexpr std::uint32_t NORL_TOPO_MAX_BRANCHES = 8;
inline constexpr std::uint32_t NORL_TOPO_BRANCH_SIZE = 224;
inline constexpr std::uint32_t NORL_TOPO_BRANCH_HDR_SIZE = 8;   // u32 reserved, u16 count, u16 reserved
inline constexpr std::uint32_t NORL_TOPO_MAX_ELEMS = 9;

// ---- wire records ----

struct NORL_AQC_RL_BW {
  std::uint16_t bw_profile_idx;
  std::uint16_t bw_alloc;           // weight
};

// Data section of an element (bytes 8-23 of its record).
struct NORL_SCHED_ELEM_DATA {
  std::uint8_t elem_type;
  std::uint8_t valid_sections;
  std::uint8_t generic;
  std::uint8_t flags;
  NORL_AQC_RL_BW cir_bw;
  NORL_AQC_RL_BW eir_bw;
  std::uint16_t srl_id;
  std::uint16_t reserved;
};
static_assert(sizeof(NORL_SCHED_ELEM_DATA) == 16);

// One scheduling element, 24 bytes, little-endian.
struct NORL_SCHED_ELEM_INFO {
  std::uint32_t parent_teid;
  std::uint32_t node_teid;          // written by the firmware on add
  NORL_SCHED_ELEM_DATA data;
};
static_assert(sizeof(NORL_SCHED_ELEM_INFO) == 24);

// Buffer header of the add and delete commands; elements (add) or u32 TEIDs
// (delete) follow.
struct NORL_AQC_SCHED_GRP_HDR {
  std::uint32_t parent_teid;
  std::uint16_t num_elems;
  std::uint16_t reserved;
};
static_assert(sizeof(NORL_AQC_SCHED_GRP_HDR) == 8);

// Buffer of the move command (one element).
struct NORL_AQC_MOVE_ELEM {
  std::uint32_t src_parent_teid;
  std::uint32_t dest_parent_teid;
  std::uint16_t num_elems;
  std::uint16_t reserved;
  std::uint32_t teid;
};
static_assert(sizeof(NORL_AQC_MOVE_ELEM) == 16);

// One record of the layer table, 32 bytes.
struct NORL_SCHED_LAYER_PROPS {
  std::uint8_t logical_layer;       // 1-9
  std::uint8_t reserved0;
  std::uint16_t max_device_nodes;
  std::uint16_t max_pf_nodes;
  std::uint8_t reserved1[4];
  std::uint16_t max_sibl_grp_sz;
  std::uint16_t max_cir_rl_profiles;
  std::uint16_t max_eir_rl_profiles;
  std::uint16_t max_srl_profiles;
  std::uint8_t reserved2[14];
};
static_assert(sizeof(NORL_SCHED_LAYER_PROPS) == 32);

// Rate-limit profile: the 12-byte firmware record of the add (0x0410) and
// remove (0x0415) commands.
struct NORL_AQC_RL_PROFILE_ELEM {
  std::uint8_t level;               // layer + 1
  std::uint8_t flags;               // type code: 0 CIR, 1 EIR, 2 SRL
  std::uint16_t profile_id;         // written by the firmware on add
  std::uint16_t max_burst_size;
  std::uint16_t rl_multiply;
  std::uint16_t wake_up_calc;
  std::uint16_t rl_encode;
};
static_assert(sizeof(NORL_AQC_RL_PROFILE_ELEM) == 12);

// ---- software records ----

// A profile the firmware holds, on its layer's list of the port.
struct NORL_RL_PROFILE {
  NORL_AQC_RL_PROFILE_ELEM profile;
  NORL_LIST_ENTRY list_entry;
  std::uint32_t bw;                 // rate in kbps
  std::uint32_t use_count;          // element sections pointing at it
};

// Saved bandwidth settings of one node, replayed onto a rebuilt tree.
// Bitmap bits: 0 priority, 1 CIR rate, 2 CIR weight, 3 EIR rate, 4 EIR
// weight, 5 shared rate.
struct NORL_BW_INFO {
  std::uint32_t bitmap;
  std::uint8_t prio;
  std::uint32_t cir;                // kbps
  std::uint16_t cir_wt;
  std::uint32_t eir;
  std::uint16_t eir_wt;
  std::uint32_t shared;
};

// One LAN transmit queue of a VSI and TC.
struct NORL_LAN_Q_CTX {
  std::uint32_t q_teid;
  NORL_BW_INFO bw_t_info;
};

// Scheduler part of a VSI context.
struct NORL_VSI_SCHED {
  NORL_SCHED_NODE* vsi_node[NORL_MAX_TRAFFIC_CLASSES];
  NORL_SCHED_NODE* vsi_node2[NORL_MAX_TRAFFIC_CLASSES];  // read by the bandwidth reset only
  std::uint16_t max_lanq[NORL_MAX_TRAFFIC_CLASSES];            // queue count the subtree was built for
  NORL_BW_INFO bw_t_info[NORL_MAX_TRAFFIC_CLASSES];
};

// One firmware element in the software tree.
struct NORL_SCHED_NODE {
  NORL_SCHED_NODE* parent;          // none for the root
  NORL_SCHED_NODE* sibling;         // next node of the same TC and layer
  NORL_SCHED_NODE** children;       // room for the layer's maximum child count
  NORL_SCHED_ELEM_INFO info;        // always the firmware's copy
  std::uint32_t agg_id;
  std::uint16_t vsi_handle;
  std::uint8_t in_use;
  std::uint8_t tx_sched_layer;      // 0 = root layer
  std::uint8_t num_children;
  std::uint8_t tc_num;
  std::uint8_t owner;               // 0 = LAN
};

// Scheduler fields of NORL_PORT_INFO (norl_switch.h): root, last_node_teid,
// port_state, sched_lock, sib_head[tc][layer], rl_prof_list[layer],
// tc_node_bw_t_info[tc].
// Scheduler fields of NORL_HW (norl_type.h): layer_info, max_burst_size,
// num_tx_sched_layers, num_tx_sched_phys_layers, flattened_layers, max_cgds,
// sw_entry_point_layer, max_children[layer], agg_list.

// ---- bit arrays and rounding ----

// Bit arrays of 32-bit words (TC bitmaps, saved-settings bitmaps).
inline bool norl_sched_bit_test(const std::uint32_t* map, std::uint32_t bit) {
  return (map[bit / 32] >> (bit % 32)) & 1u;
}
inline void norl_sched_bit_set(std::uint32_t* map, std::uint32_t bit) { map[bit / 32] |= 1u << (bit % 32); }
inline void norl_sched_bit_clear(std::uint32_t* map, std::uint32_t bit) { map[bit / 32] &= ~(1u << (bit % 32)); }
void norl_sched_bits_clear_all(std::uint32_t* map, std::uint32_t bits);
// The first set bit, or bits when none is set.
std::uint32_t norl_sched_bits_first(const std::uint32_t* map, std::uint32_t bits);
bool norl_sched_bits_any(const std::uint32_t* map, std::uint32_t bits);
// Copies bits (the last word only up to the bit count).
void norl_sched_bits_copy(std::uint32_t* dst, const std::uint32_t* src, std::uint32_t bits);
bool norl_sched_bits_equal(const std::uint32_t* a, const std::uint32_t* b, std::uint32_t bits);

// (a + b / 2) / b.
inline std::uint64_t norl_sched_div_round(std::uint64_t a, std::uint64_t b) { return (a + b / 2) / b; }
// a rounded to the nearest multiple of b (down when the remainder is below b / 2).
inline std::uint64_t norl_sched_round_to_multiple(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t rem = a % b;
  return rem < b / 2 ? a - rem : a - rem + b;
}

// ---- firmware commands ----

// Each sends flags 0x1400 with the count in the first parameter u16 and, on
// success, stores the processed count (second parameter u16) when asked.
[[nodiscard]] NORL_STATUS norl_aq_get_dflt_topo(NORL_HW* hw, std::uint8_t lport, void* buf,
                                                std::uint16_t buf_size, std::uint8_t* num_branches,
                                                NORL_CMD_DETAILS* cd);
[[nodiscard]] NORL_STATUS norl_aq_add_sched_elems(NORL_HW* hw, std::uint16_t grps_req, void* buf,
                                                  std::uint16_t buf_size, std::uint16_t* grps_added,
                                                  NORL_CMD_DETAILS* cd);
[[nodiscard]] NORL_STATUS norl_aq_cfg_sched_elems(NORL_HW* hw, std::uint16_t elems_req, void* buf,
                                                  std::uint16_t buf_size, std::uint16_t* elems_cfgd,
                                                  NORL_CMD_DETAILS* cd);
[[nodiscard]] NORL_STATUS norl_aq_query_sched_elems(NORL_HW* hw, std::uint16_t elems_req, void* buf,
                                                    std::uint16_t buf_size, std::uint16_t* elems_ret,
                                                    NORL_CMD_DETAILS* cd);
[[nodiscard]] NORL_STATUS norl_aq_move_sched_elems(NORL_HW* hw, std::uint16_t grps_req, void* buf,
                                                   std::uint16_t buf_size, std::uint16_t* grps_moved,
                                                   NORL_CMD_DETAILS* cd);
[[nodiscard]] NORL_STATUS norl_aq_suspend_sched_elems(NORL_HW* hw, std::uint16_t elems_req, void* buf,
                                                      std::uint16_t buf_size, std::uint16_t* elems_ret,
                                                      NORL_CMD_DETAILS* cd);
[[nodiscard]] NORL_STATUS norl_aq_resume_sched_elems(NORL_HW* hw, std::uint16_t elems_req, void* buf,
                                                     std::uint16_t buf_size, std::uint16_t* elems_ret,
                                                     NORL_CMD_DETAILS* cd);
[[nodiscard]] NORL_STATUS norl_aq_delete_sched_elems(NORL_HW* hw, std::uint16_t grps_req, void* buf,
                                                     std::uint16_t buf_size, std::uint16_t* grps_del,
                                                     NORL_CMD_DETAILS* cd);
// The generic sender behind the element commands (and the profile commands).
[[nodiscard]] NORL_STATUS norl_aq_sched_elems_cmd(NORL_HW* hw, std::uint16_t opcode, std::uint16_t elems_req,
                                                  void* buf, std::uint16_t buf_size, std::uint16_t* elems_resp,
                                                  NORL_CMD_DETAILS* cd);

// Queries one element by TEID into out ("query element failed\n" when the
// query fails or answers another count).
[[nodiscard]] NORL_STATUS norl_query_sched_elem(NORL_HW* hw, std::uint32_t node_teid, NORL_SCHED_ELEM_INFO* out);

// ---- layer table ----

// Builds the fixed layer table once (-11 when its copy cannot be allocated).
[[nodiscard]] NORL_STATUS norl_sched_init_layer_props(NORL_HW* hw);
// Stores the encoded maximum burst size; 64..0x1FFC00 bytes, else -1.
[[nodiscard]] NORL_STATUS norl_sched_set_max_burst(NORL_HW* hw, std::uint32_t bytes);
// Derived layers (NORL_SCHED_INVAL_LAYER_NUM when the table is not built).
std::uint8_t norl_sched_get_qgrp_layer(NORL_HW* hw);
std::uint8_t norl_sched_get_vsi_layer(NORL_HW* hw);
std::uint8_t norl_sched_get_agg_layer(NORL_HW* hw);

// ---- the tree ----

// Builds the port's tree from the firmware's default topology (nothing
// outside TX/RX mode).
[[nodiscard]] NORL_STATUS norl_sched_load_port_topology(NORL_PORT_INFO* pi);
void norl_sched_clear_port(NORL_PORT_INFO* pi);
void norl_sched_cleanup_all(NORL_HW* hw);
// Frees the aggregator list (placement code).
void norl_sched_free_agg_list(NORL_HW* hw);

// Locked lookup from the root ("Node not found for teid=0x%x\n" on a miss).
NORL_SCHED_NODE* norl_sched_find_node(NORL_PORT_INFO* pi, std::uint32_t teid);
NORL_SCHED_NODE* norl_sched_find_node_in_tree(NORL_SCHED_NODE* start, std::uint32_t teid);
// Mirrors one firmware element (queried back from the firmware) under the
// parent its record names; sibling link and TC number are the caller's.
[[nodiscard]] NORL_STATUS norl_sched_add_node(NORL_PORT_INFO* pi, std::uint8_t layer,
                                              const NORL_SCHED_ELEM_INFO* info);
// Frees the node with its subtree (firmware elements of generic nodes at or
// below the entry point are deleted too).
void norl_sched_free_node(NORL_PORT_INFO* pi, NORL_SCHED_NODE* node);
NORL_SCHED_NODE* norl_sched_get_tc_node(NORL_PORT_INFO* pi, std::uint8_t tc);
// Head of the TC's sibling list at the layer.
NORL_SCHED_NODE* norl_sched_layer_first(NORL_PORT_INFO* pi, const NORL_SCHED_NODE* tc_node, std::uint8_t layer);

[[nodiscard]] NORL_STATUS norl_sched_add_elems(NORL_PORT_INFO* pi, NORL_SCHED_NODE* tc_node,
                                               NORL_SCHED_NODE* parent, std::uint8_t layer,
                                               std::uint16_t num_nodes, std::uint16_t* num_nodes_added,
                                               std::uint32_t* first_node_teid);
[[nodiscard]] NORL_STATUS norl_sched_add_nodes_to_layer(NORL_PORT_INFO* pi, NORL_SCHED_NODE* tc_node,
                                                        NORL_SCHED_NODE* parent, std::uint8_t layer,
                                                        std::uint16_t num_nodes, std::uint32_t* first_node_teid,
                                                        std::uint16_t* num_nodes_added);
NORL_STATUS norl_sched_remove_elems(NORL_HW* hw, NORL_SCHED_NODE* parent, std::uint16_t num_nodes,
                                    const std::uint32_t* node_teids);
[[nodiscard]] NORL_STATUS norl_sched_suspend_resume_elems(NORL_HW* hw, std::uint16_t num_nodes,
                                                          const std::uint32_t* node_teids, bool suspend);
[[nodiscard]] NORL_STATUS norl_sched_move_nodes(NORL_PORT_INFO* pi, NORL_SCHED_NODE* parent,
                                                std::uint16_t num_items, const std::uint32_t* list);
// Sends the element's data section (parent, type and flags zeroed); on
// success the node's data section takes it.
[[nodiscard]] NORL_STATUS norl_sched_cfg_elem(NORL_HW* hw, NORL_SCHED_NODE* node, const NORL_SCHED_ELEM_INFO* info);

bool norl_sched_is_in_subtree(NORL_HW* hw, const NORL_SCHED_NODE* base, const NORL_SCHED_NODE* node);
// Compares every node of the subtree with the firmware's record.
bool norl_sched_check_tree(NORL_HW* hw, NORL_SCHED_NODE* node);
