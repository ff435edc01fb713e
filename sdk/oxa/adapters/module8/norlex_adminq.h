// The norlex admin queue: one pair of descriptor rings in host DMA memory
// (commands on the send ring, firmware events on the receive ring) with the
// family's own register set and 1 ms polls. Opening proves the firmware
// answers (version query, retried); shutting down tells the firmware first.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module8/norlex_type.h"

// Register set (send: ATQ, receive: ARQ).
inline constexpr std::uint32_t NORLEX_PF_FW_ATQBAL = 0x146000;
inline constexpr std::uint32_t NORLEX_PF_FW_ATQBAH = 0x156000;
inline constexpr std::uint32_t NORLEX_PF_FW_ATQLEN = 0x15E000;
inline constexpr std::uint32_t NORLEX_PF_FW_ATQH = 0x106000;
inline constexpr std::uint32_t NORLEX_PF_FW_ATQT = 0x14E000;
inline constexpr std::uint32_t NORLEX_PF_FW_ARQBAL = 0x8E000;
inline constexpr std::uint32_t NORLEX_PF_FW_ARQBAH = 0x96000;
inline constexpr std::uint32_t NORLEX_PF_FW_ARQLEN = 0x9E000;
inline constexpr std::uint32_t NORLEX_PF_FW_ARQH = 0x86000;
inline constexpr std::uint32_t NORLEX_PF_FW_ARQT = 0xC6000;
inline constexpr std::uint32_t NORLEX_ATQ_LEN_MASK = 0x3FF;
inline constexpr std::uint32_t NORLEX_ATQ_HEAD_MASK = 0x3FF;
inline constexpr std::uint32_t NORLEX_ARQ_LEN_MASK = 0xFFFFFFFF;
inline constexpr std::uint32_t NORLEX_ARQ_HEAD_MASK = 0xFFFFFFFF;
inline constexpr std::uint32_t NORLEX_Q_LEN_ENABLE = 0x80000000;

// 1 ms polls of one send (20 s).
inline constexpr std::uint32_t NORLEX_SQ_CMD_TIMEOUT = 20000;
// Version queries while opening, 100 ms apart after a time-out.
inline constexpr std::uint32_t NORLEX_INIT_VERSION_TRIES = 10;
inline constexpr std::uint32_t NORLEX_INIT_VERSION_WAIT_MSEC = 100;

// Descriptor flags.
inline constexpr std::uint16_t NORLEX_AQ_FLAG_DD = 0x0001;
inline constexpr std::uint16_t NORLEX_AQ_FLAG_CMP = 0x0002;
inline constexpr std::uint16_t NORLEX_AQ_FLAG_ERR = 0x0004;
inline constexpr std::uint16_t NORLEX_AQ_FLAG_LB = 0x0200;
inline constexpr std::uint16_t NORLEX_AQ_FLAG_RD = 0x0400;
inline constexpr std::uint16_t NORLEX_AQ_FLAG_BUF = 0x1000;
inline constexpr std::uint16_t NORLEX_AQ_FLAG_SI = 0x2000;
inline constexpr std::uint16_t NORLEX_AQ_LARGE_BUF = 512;

// Opcodes of the hardware code's own commands.
inline constexpr std::uint16_t NORLEX_AQC_OPC_GET_VER = 0x0001;
inline constexpr std::uint16_t NORLEX_AQC_OPC_DRIVER_VER = 0x0002;
inline constexpr std::uint16_t NORLEX_AQC_OPC_Q_SHUTDOWN = 0x0003;
inline constexpr std::uint16_t NORLEX_AQC_OPC_REQ_RES = 0x0008;
inline constexpr std::uint16_t NORLEX_AQC_OPC_RELEASE_RES = 0x0009;

// Optional per-command details: when desc is not null it receives a copy of
// the final descriptor of the command.
struct NORLEX_CMD_DETAILS {
  NORL_AQ_DESC* wb_desc;
};

// Clears all 32 bytes, sets the opcode and flags 0x2000.
void norlex_fill_dflt_direct_cmd_desc(NORL_AQ_DESC* desc, std::uint16_t opcode);

void norlex_adminq_init_regs(NORLEX_HW* hw);
[[nodiscard]] NORL_STATUS norlex_init_ctrlq(NORLEX_HW* hw, std::uint32_t qtype);
void norlex_shutdown_ctrlq(NORLEX_HW* hw, std::uint32_t qtype);
bool norlex_check_sq_alive(NORLEX_HW* hw, NORLEX_CTL_Q_INFO* cq);

// Sends one command on the queue and waits for its write-back (descriptor
// updated in place; a buffer is copied out and back). -100 with the
// firmware's code in sq_last_status when the firmware refused it.
[[nodiscard]] NORL_STATUS norlex_sq_send_cmd(NORLEX_HW* hw, NORLEX_CTL_Q_INFO* cq,
                                             NORL_AQ_DESC* desc, void* buffer,
                                             std::uint16_t buffer_size, NORLEX_CMD_DETAILS* cd);
// norlex_sq_send_cmd on the record's admin queue: every admin command of the
// family goes through it.
[[nodiscard]] NORL_STATUS norlex_aq_send_cmd(NORLEX_HW* hw, NORL_AQ_DESC* desc, void* buffer,
                                             std::uint16_t buffer_size, NORLEX_CMD_DETAILS* cd);
// Takes one event; pending (optional) gets the number still waiting.
[[nodiscard]] NORL_STATUS norlex_clean_rq_elem(NORLEX_HW* hw, NORLEX_CTL_Q_INFO* cq,
                                               NORL_RQ_EVENT_INFO* event, std::uint16_t* pending);
// Reclaims the send slots the firmware has finished; the number of free slots.
std::uint16_t norlex_clean_sq(NORLEX_HW* hw, NORLEX_CTL_Q_INFO* cq);
void norlex_debug_cq(NORLEX_HW* hw, std::uint32_t mask, const NORL_AQ_DESC* desc,
                     const void* buffer);

[[nodiscard]] NORL_STATUS norlex_aq_get_fw_ver(NORLEX_HW* hw, NORLEX_CMD_DETAILS* cd);
NORL_STATUS norlex_aq_q_shutdown(NORLEX_HW* hw, bool unloading);
