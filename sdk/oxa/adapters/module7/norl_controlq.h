// The 100G control queues: pairs of descriptor rings in host DMA memory, one
// on which software posts commands (send queue) and one on which the firmware
// posts events (receive queue), over nine queue types and seven queue records.
// Set-up, shut-down, sending one command and waiting for it, taking one event,
// the firmware version query and the descriptor dump.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module7/norl_type.h"

// Send and receive register sets of the admin queue (type 1 and 4); the tools
// set of type 1 lies 0x40 above every register.
inline constexpr std::uint32_t NORL_PF_FW_ATQBAL = 0x80000;
inline constexpr std::uint32_t NORL_PF_FW_ATQBAH = 0x80100;
inline constexpr std::uint32_t NORL_PF_FW_ATQLEN = 0x80200;
inline constexpr std::uint32_t NORL_PF_FW_ATQH = 0x80300;
inline constexpr std::uint32_t NORL_PF_FW_ATQT = 0x80400;
inline constexpr std::uint32_t NORL_PF_FW_ARQBAL = 0x80080;
inline constexpr std::uint32_t NORL_PF_FW_ARQBAH = 0x80180;
inline constexpr std::uint32_t NORL_PF_FW_ARQLEN = 0x80280;
inline constexpr std::uint32_t NORL_PF_FW_ARQH = 0x80380;
inline constexpr std::uint32_t NORL_PF_FW_ARQT = 0x80480;
inline constexpr std::uint32_t NORL_TOOLS_Q_OFFSET = 0x40;

inline constexpr std::uint32_t NORL_CQ_LEN_MASK = 0x3FF;
inline constexpr std::uint32_t NORL_CQ_LEN_ENABLE = 0x80000000;
inline constexpr std::uint32_t NORL_CQ_HEAD_MASK = 0x3FF;

// Polls of one send: 10 microseconds apart, or 100 ms on the slow platform.
inline constexpr std::uint32_t NORL_CTL_Q_SQ_CMD_TIMEOUT = 25000;
inline constexpr std::uint32_t NORL_CTL_Q_SQ_CMD_USEC = 10;
inline constexpr std::uint32_t NORL_CTL_Q_SLOW_POLL_MSEC = 100;
inline constexpr std::uint32_t NORL_CTL_Q_SLOW_DOORBELL_MSEC = 10;

inline constexpr std::uint16_t NORL_AQC_OPC_GET_VER = 0x0001;
inline constexpr std::uint16_t NORL_AQC_OPC_Q_SHUTDOWN = 0x0003;

// Clears all 32 bytes, sets the opcode and flags 0x2000.
void norl_fill_dflt_direct_cmd_desc(NORL_AQ_DESC* desc, std::uint16_t opcode);

// The record of a queue type (types 1 and 4 share the admin record, 3 and 5
// the sideband record); null outside 1-9.
NORL_CTL_Q_INFO* norl_ctlq_record(NORL_HW* hw, std::uint32_t qtype);

[[nodiscard]] NORL_STATUS norl_init_ctrlq(NORL_HW* hw, std::uint32_t qtype);
void norl_shutdown_ctrlq(NORL_HW* hw, std::uint32_t qtype);
[[nodiscard]] NORL_STATUS norl_init_all_ctrlq(NORL_HW* hw);
void norl_shutdown_all_ctrlq(NORL_HW* hw);
[[nodiscard]] NORL_STATUS norl_create_control_queues(NORL_HW* hw);
void norl_destroy_control_queues(NORL_HW* hw);
void norl_disable_ctrlq_regs(NORL_HW* hw, NORL_CTL_Q_INFO* cq);
[[nodiscard]] NORL_STATUS norl_init_check_adminq(NORL_HW* hw);

[[nodiscard]] NORL_STATUS norl_init_sq(NORL_HW* hw, NORL_CTL_Q_INFO* cq);
[[nodiscard]] NORL_STATUS norl_init_rq(NORL_HW* hw, NORL_CTL_Q_INFO* cq);
NORL_STATUS norl_shutdown_sq(NORL_HW* hw, NORL_CTL_Q_INFO* cq);
NORL_STATUS norl_shutdown_rq(NORL_HW* hw, NORL_CTL_Q_INFO* cq);
[[nodiscard]] NORL_STATUS norl_cfg_sq_regs(NORL_HW* hw, NORL_CTL_Q_INFO* cq);
[[nodiscard]] NORL_STATUS norl_cfg_rq_regs(NORL_HW* hw, NORL_CTL_Q_INFO* cq);

[[nodiscard]] NORL_STATUS norl_aq_get_fw_ver(NORL_HW* hw, NORL_CMD_DETAILS* cd);
NORL_STATUS norl_aq_q_shutdown(NORL_HW* hw, NORL_CTL_Q_INFO* cq, bool unloading);
bool norl_check_sq_alive(NORL_HW* hw, NORL_CTL_Q_INFO* cq);

[[nodiscard]] NORL_STATUS norl_sq_send_cmd(NORL_HW* hw, NORL_CTL_Q_INFO* cq, NORL_AQ_DESC* desc,
                                           void* buffer, std::uint16_t buffer_size,
                                           NORL_CMD_DETAILS* cd);
[[nodiscard]] NORL_STATUS norl_adminq_send_cmd(NORL_HW* hw, NORL_AQ_DESC* desc, void* buffer,
                                               std::uint16_t buffer_size, NORL_CMD_DETAILS* cd);
[[nodiscard]] NORL_STATUS norl_sbq_send_cmd(NORL_HW* hw, NORL_AQ_DESC* desc, void* buffer,
                                            std::uint16_t buffer_size, NORL_CMD_DETAILS* cd);
// Takes one event; pending (optional) gets the number still waiting.
[[nodiscard]] NORL_STATUS norl_clean_rq_elem(NORL_HW* hw, NORL_CTL_Q_INFO* cq,
                                             NORL_RQ_EVENT_INFO* event, std::uint16_t* pending);
// Reclaims the send slots the firmware has finished; the number of free slots.
std::uint16_t norl_clean_sq(NORL_HW* hw, NORL_CTL_Q_INFO* cq);

void norl_debug_cq(NORL_HW* hw, const NORL_AQ_DESC* desc, const void* buffer,
                   std::uint16_t buffer_length);
bool norl_check_fw_api_version(NORL_HW* hw);
