// The 100G function's internal switch as the hardware code sees it: the port
// records, the VSI table and its context records with the four VSI commands,
// the switch configuration the firmware reports at start-up, the switch
// resources (VEBs, counters, large actions) and the destination-rule and
// threshold commands.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module7/norl_dcb.h"
#include "sdk/oxa/adapters/module7/norl_link.h"
#include "sdk/oxa/adapters/module7/norl_sched.h"
#include "sdk/oxa/adapters/module7/norl_type.h"

// ---- port records ----

inline constexpr std::uint32_t NORL_MAX_PORTS = 21;
inline constexpr std::uint16_t NORL_DFLT_VSI_NONE = 255;
inline constexpr std::uint8_t NORL_PORT_FLAG_IS_VF = 0x10;
inline constexpr std::uint8_t NORL_PORT_FLAG_PHYS_PORT_VALID = 0x20;

// One port of the function (one in single-port mode, one per port in switch mode).
struct NORL_PORT_INFO {
  NORL_HW* hw;                     // back pointer
  std::uint8_t lport;              // logical port number
  std::uint8_t lan_addr[6];
  std::uint8_t perm_addr[6];
  std::uint16_t swid;
  std::uint16_t pf_vf_num;
  std::uint8_t virt_port;
  std::uint16_t tx_dflt_rule_id;
  std::uint16_t tx_dflt_vsi;
  std::uint16_t rx_dflt_rule_id;
  std::uint16_t rx_dflt_vsi;
  std::uint16_t dflt_vsi_rule_id;
  std::uint16_t dflt_vsi_num;      // 255: none
  std::uint8_t flags;              // NORL_PORT_FLAG_*
  std::uint8_t phys_port;          // switch mode: physical port; 255 for a virtual port
  std::uint32_t media_type;        // 0 none, 1 to 4
  // Link fields (norl_link.h).
  std::uint32_t fc_mode;           // flow control from the last link status: 0-3
  NORL_LINK_STATUS link_info;      // last link status reported
  NORL_LINK_STATUS link_info_old;  // the one before it
  std::uint64_t phy_type_low;      // saved from a capabilities query with report mode 2
  std::uint64_t phy_type_high;
  std::uint8_t get_link_info;      // ask the firmware at the next link-status query
  // Scheduler fields (norl_sched.h).
  NORL_SCHED_NODE* root;           // root of the port's scheduler tree
  std::uint32_t last_node_teid;    // of the port's scheduler tree
  std::uint8_t port_state;         // 1: scheduler ready
  // DCB (norl_dcb.h): the local, remote and desired configurations, and the
  // status byte (bits 0-2 the DCBX status last read, bit 3 firmware DCBX off).
  NORL_DCBX_CFG local_dcbx_cfg;
  NORL_DCBX_CFG remote_dcbx_cfg;
  NORL_DCBX_CFG desired_dcbx_cfg;
  std::uint8_t dcbx_status;
  NORL_LOCK sched_lock;
  NORL_SCHED_NODE* sib_head[NORL_MAX_TRAFFIC_CLASSES][NORL_AQC_TOPO_MAX_LEVEL_NUM];  // per TC and layer
  NORL_LIST_ENTRY rl_prof_list[NORL_AQC_TOPO_MAX_LEVEL_NUM];  // rate-limit profiles per layer
  NORL_BW_INFO tc_node_bw_t_info[NORL_MAX_TRAFFIC_CLASSES];   // saved settings of the TC nodes
};

// ---- VSI table ----

inline constexpr std::uint16_t NORL_AQC_OPC_ADD_VSI = 0x0210;
inline constexpr std::uint16_t NORL_AQC_OPC_UPDATE_VSI = 0x0211;
inline constexpr std::uint16_t NORL_AQC_OPC_GET_VSI_PARAMS = 0x0212;
inline constexpr std::uint16_t NORL_AQC_OPC_FREE_VSI = 0x0213;
inline constexpr std::uint32_t NORL_VSI_INFO_SIZE = 128;
inline constexpr std::uint32_t NORL_MAX_TRAFFIC_CLASS = 8;
inline constexpr std::uint16_t NORL_VSI_NUM_MASK = 0x3FF;
inline constexpr std::uint16_t NORL_VSI_NUM_VALID = 0x8000;

// LAN transmit queue contexts belong to the transmit scheduler.
struct NORL_LAN_Q_CTX;

struct NORL_VSI_CTX {
  std::uint16_t vsi_num;            // firmware VSI number (low 10 bits)
  std::uint16_t vsis_allocd;        // as last reported by the firmware
  std::uint16_t vsis_unallocated;
  std::uint16_t flags;              // sent with the add command
  std::uint8_t info[NORL_VSI_INFO_SIZE];  // properties block, sent and received unchanged
  std::uint8_t alloc_from_pool;     // non-zero: the firmware picks the number
  std::uint16_t num_lan_q_entries[NORL_MAX_TRAFFIC_CLASS];
  NORL_LAN_Q_CTX* lan_q_ctx[NORL_MAX_TRAFFIC_CLASS];  // owned by the record
  NORL_VSI_SCHED sched;             // the VSI's scheduler nodes and saved settings
};

[[nodiscard]] NORL_STATUS norl_aq_add_vsi(NORL_HW* hw, NORL_VSI_CTX* ctx, NORL_CMD_DETAILS* cd);
[[nodiscard]] NORL_STATUS norl_aq_update_vsi(NORL_HW* hw, NORL_VSI_CTX* ctx, NORL_CMD_DETAILS* cd);
[[nodiscard]] NORL_STATUS norl_aq_get_vsi_params(NORL_HW* hw, NORL_VSI_CTX* ctx,
                                                 NORL_CMD_DETAILS* cd);
[[nodiscard]] NORL_STATUS norl_aq_free_vsi(NORL_HW* hw, NORL_VSI_CTX* ctx, bool keep_vsi_alloc,
                                           NORL_CMD_DETAILS* cd);
[[nodiscard]] NORL_STATUS norl_add_vsi(NORL_HW* hw, std::uint16_t vsi_handle, NORL_VSI_CTX* ctx,
                                       NORL_CMD_DETAILS* cd);
[[nodiscard]] NORL_STATUS norl_free_vsi(NORL_HW* hw, std::uint16_t vsi_handle, NORL_VSI_CTX* ctx,
                                        bool keep_vsi_alloc, NORL_CMD_DETAILS* cd);
[[nodiscard]] NORL_STATUS norl_update_vsi(NORL_HW* hw, std::uint16_t vsi_handle, NORL_VSI_CTX* ctx,
                                          NORL_CMD_DETAILS* cd);
NORL_VSI_CTX* norl_vsi_ctx_of(NORL_HW* hw, std::uint16_t vsi_handle);
bool norl_vsi_handle_valid(NORL_HW* hw, std::uint16_t vsi_handle);
// The caller has validated the handle.
std::uint16_t norl_hw_vsi_num(NORL_HW* hw, std::uint16_t vsi_handle);
// Enters a record the caller keeps (it is never freed by the table).
void norl_store_vsi_ctx(NORL_HW* hw, std::uint16_t vsi_handle, NORL_VSI_CTX* ctx);
void norl_free_vsi_queue_ctx(NORL_HW* hw, std::uint16_t vsi_handle);
void norl_forget_vsi_ctx(NORL_HW* hw, std::uint16_t vsi_handle);
std::uint32_t norl_forget_all_vsi_ctx(NORL_HW* hw);

// ---- switch configuration ----

inline constexpr std::uint16_t NORL_AQC_OPC_GET_SW_CFG = 0x0200;
inline constexpr std::uint16_t NORL_AQC_OPC_GET_RES_ALLOC = 0x0204;
inline constexpr std::uint16_t NORL_AQC_OPC_GET_RES_DESCS = 0x020A;
inline constexpr std::uint16_t NORL_AQC_OPC_ADD_UPDATE_DEST_RULE = 0x0260;
inline constexpr std::uint16_t NORL_AQC_OPC_DELETE_DEST_RULE = 0x0261;
inline constexpr std::uint16_t NORL_AQC_OPC_SET_SW_THRESHOLDS = 0x0280;
inline constexpr std::uint16_t NORL_AQC_OPC_GET_SW_THRESHOLDS = 0x0281;

inline constexpr std::uint32_t NORL_SW_CFG_MAX_BUF_LEN = 2048;
inline constexpr std::uint32_t NORL_SW_CFG_ELEMENT_SIZE = 6;
// Element types (bits 14-15 of the first word).
inline constexpr std::uint16_t NORL_SW_ELEM_PHYS_PORT = 0;
inline constexpr std::uint16_t NORL_SW_ELEM_VIRT_PORT = 1;
inline constexpr std::uint16_t NORL_SW_ELEM_VSI = 2;
inline constexpr std::uint16_t NORL_SW_ELEM_INVALID = 3;

[[nodiscard]] NORL_STATUS norl_aq_get_sw_cfg(NORL_HW* hw, void* buffer, std::uint16_t buffer_size,
                                             std::uint16_t* req_desc, std::uint16_t* num_elems,
                                             NORL_CMD_DETAILS* cd);
[[nodiscard]] NORL_STATUS norl_get_initial_sw_cfg(NORL_HW* hw);
void norl_init_port_info(NORL_PORT_INFO* pi, std::uint16_t number, std::uint16_t type,
                         std::uint16_t swid, std::uint16_t pf_vf_num, bool is_vf);
NORL_STATUS norl_dump_sw_cfg(NORL_HW* hw);

// ---- switch resources ----

// Resource types of the allocate and free commands.
inline constexpr std::uint16_t NORL_RES_TYPE_VEB_COUNTER = 0;
inline constexpr std::uint16_t NORL_RES_TYPE_COUNTER = 1;
inline constexpr std::uint16_t NORL_RES_TYPE_VEB = 7;
inline constexpr std::uint16_t NORL_RES_TYPE_WIDE_TABLE_1 = 10;
inline constexpr std::uint16_t NORL_RES_TYPE_WIDE_TABLE_2 = 11;
inline constexpr std::uint16_t NORL_RES_TYPE_WIDE_TABLE_4 = 12;
inline constexpr std::uint16_t NORL_RES_TYPE_SHARED = 0x80;
inline constexpr std::uint32_t NORL_RES_ALLOC_MIN_BUF = 1280;

[[nodiscard]] NORL_STATUS norl_alloc_veb(NORL_HW* hw, bool with_counter, bool shared,
                                         std::uint16_t* veb_id, std::uint16_t* counter_id);
[[nodiscard]] NORL_STATUS norl_free_veb(NORL_HW* hw, std::uint16_t veb_id, std::uint16_t counter_id);
[[nodiscard]] NORL_STATUS norl_alloc_res_cntr(NORL_HW* hw, std::uint8_t type, std::uint8_t flags,
                                              std::uint16_t count, std::uint16_t* id);
[[nodiscard]] NORL_STATUS norl_free_res_cntr(NORL_HW* hw, std::uint8_t type, std::uint8_t flags,
                                             std::uint16_t count, std::uint16_t id);
[[nodiscard]] NORL_STATUS norl_alloc_counter(NORL_HW* hw, std::uint16_t* id);
[[nodiscard]] NORL_STATUS norl_free_counter(NORL_HW* hw, std::uint16_t id);
[[nodiscard]] NORL_STATUS norl_alloc_lg_act(NORL_HW* hw, std::uint16_t* id, std::uint16_t num_acts);
[[nodiscard]] NORL_STATUS norl_aq_get_res_alloc(NORL_HW* hw, std::uint16_t* num_entries,
                                                void* buffer, std::uint16_t buffer_size,
                                                NORL_CMD_DETAILS* cd);
[[nodiscard]] NORL_STATUS norl_aq_get_res_descs(NORL_HW* hw, std::uint16_t num_entries,
                                                void* buffer, std::uint16_t buffer_size,
                                                std::uint16_t res_type, bool shared,
                                                std::uint16_t* desc_id, NORL_CMD_DETAILS* cd);

// ---- destination rules and thresholds ----

struct NORL_DEST_RULE_ENTRY {
  std::uint16_t vsi_idx;
  std::uint8_t add;
};

inline constexpr std::uint16_t NORL_DEST_RULE_NEW = 0xFFFF;

[[nodiscard]] NORL_STATUS norl_aq_add_update_dest_rule(NORL_HW* hw, std::uint8_t rule_type,
                                                       std::uint16_t dest, std::uint16_t count,
                                                       const NORL_DEST_RULE_ENTRY* entries,
                                                       NORL_CMD_DETAILS* cd,
                                                       std::uint16_t* rule_id);
[[nodiscard]] NORL_STATUS norl_aq_delete_dest_rule(NORL_HW* hw, std::uint16_t rule_id,
                                                   bool keep_allocation, NORL_CMD_DETAILS* cd);
[[nodiscard]] NORL_STATUS norl_aq_set_sw_thresholds(NORL_HW* hw, std::uint32_t first,
                                                    std::uint32_t second, std::uint32_t control);
[[nodiscard]] NORL_STATUS norl_aq_get_sw_thresholds(NORL_HW* hw, std::uint32_t* first,
                                                    std::uint32_t* second, std::uint32_t* control);
