// Common device code of the 100G hardware code: the single entry through
// which every firmware command is sent (admin control queue or register
// command window), MAC type recognition, firmware resources and capability
// discovery, sideband register access, alternate RAM and the PF context.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module7/norl_type.h"

// ---- command entry ----

// Registers of the command window.
inline constexpr std::uint32_t NORL_CSR_BUFFER = 0x81000;       // 1024 dwords
inline constexpr std::uint32_t NORL_CSR_DESC = 0x82000;         // 8 dwords, also the first answer
inline constexpr std::uint32_t NORL_CSR_ANSWER2 = 0x82020;      // 8 dwords, the second answer
inline constexpr std::uint32_t NORL_CSR_CONTROL = 0x82040;
inline constexpr std::uint32_t NORL_CSR_ENABLE = 0x82044;
inline constexpr std::uint32_t NORL_CSR_PENDING = 0x2;
inline constexpr std::uint32_t NORL_CSR_ANSWER1_READY = 0x4;
inline constexpr std::uint32_t NORL_CSR_ANSWER2_READY = 0x8;
inline constexpr std::uint32_t NORL_CSR_ENABLED = 0x1;
inline constexpr std::uint32_t NORL_CSR_BUFFER_SIZE = 4096;
// Polls of the first and the second answer, 1 ms apart.
inline constexpr std::uint32_t NORL_CSR_FIRST_POLLS = 25000;
inline constexpr std::uint32_t NORL_CSR_SECOND_POLLS = 80000;

// Kinds of reset that activate a new NVM image.
inline constexpr std::uint32_t NORL_REQUIRED_RESET_POR = 1;
inline constexpr std::uint32_t NORL_REQUIRED_RESET_PERST = 2;

// Sends one command through the command window (tools queue mode on a
// non-zero revision or in base-driver mode) or the admin control queue. On
// return desc holds the firmware's answer and buffer the returned data.
[[nodiscard]] NORL_STATUS norl_aq_send_cmd(NORL_HW* hw, NORL_AQ_DESC* desc, void* buffer,
                                           std::uint16_t buffer_size, NORL_CMD_DETAILS* cd);
[[nodiscard]] NORL_STATUS norl_csr_send_cmd(NORL_HW* hw, NORL_AQ_DESC* desc, void* buffer,
                                            std::uint16_t buffer_size);
// True when commands go through the command window.
bool norl_uses_csr(NORL_HW* hw);

// ---- MAC type ----

[[nodiscard]] NORL_STATUS norl_set_mac_type(NORL_HW* hw);

// ---- resources ----

inline constexpr std::uint16_t NORL_NVM_RES_ID = 1;
inline constexpr std::uint16_t NORL_CHANGE_LOCK_RES_ID = 3;
inline constexpr std::uint16_t NORL_GLOBAL_CFG_LOCK_RES_ID = 4;
inline constexpr std::uint32_t NORL_RES_READ = 1;
inline constexpr std::uint32_t NORL_RES_WRITE = 2;
// Status of a global configuration lock request.
inline constexpr std::uint16_t NORL_RES_GLBL_SUCCESS = 0;
inline constexpr std::uint16_t NORL_RES_GLBL_IN_PROG = 1;
inline constexpr std::uint16_t NORL_RES_GLBL_DONE = 2;
inline constexpr std::uint32_t NORL_RES_POLLING_DELAY_MS = 10;

inline constexpr std::uint16_t NORL_AQC_OPC_SET_PF_CONTEXT = 0x0004;
inline constexpr std::uint16_t NORL_AQC_OPC_REQ_RES = 0x0008;
inline constexpr std::uint16_t NORL_AQC_OPC_RELEASE_RES = 0x0009;
inline constexpr std::uint16_t NORL_AQC_OPC_LIST_FUNC_CAPS = 0x000A;
inline constexpr std::uint16_t NORL_AQC_OPC_LIST_DEV_CAPS = 0x000B;
inline constexpr std::uint16_t NORL_AQC_OPC_ALLOC_RES = 0x0208;
inline constexpr std::uint16_t NORL_AQC_OPC_FREE_RES = 0x0209;
inline constexpr std::uint16_t NORL_AQC_OPC_ALT_WRITE = 0x0900;
inline constexpr std::uint16_t NORL_AQC_OPC_ALT_READ = 0x0902;
inline constexpr std::uint16_t NORL_AQC_OPC_SBQ_MSG = 0x0C00;

[[nodiscard]] NORL_STATUS norl_aq_req_res(NORL_HW* hw, std::uint16_t res, std::uint32_t access,
                                          std::uint8_t sdp_number, std::uint32_t* timeout,
                                          NORL_CMD_DETAILS* cd);
NORL_STATUS norl_aq_release_res(NORL_HW* hw, std::uint16_t res, std::uint8_t sdp_number,
                                NORL_CMD_DETAILS* cd);
[[nodiscard]] NORL_STATUS norl_acquire_res(NORL_HW* hw, std::uint16_t res, std::uint32_t access,
                                           std::uint32_t timeout);
void norl_release_res(NORL_HW* hw, std::uint16_t res);
[[nodiscard]] NORL_STATUS norl_aq_alloc_free_res(NORL_HW* hw, std::uint16_t num_entries,
                                                 void* buffer, std::uint16_t buffer_size,
                                                 std::uint16_t opcode, NORL_CMD_DETAILS* cd);
[[nodiscard]] NORL_STATUS norl_alloc_hw_res(NORL_HW* hw, std::uint16_t type, std::uint16_t count,
                                            bool shared, std::uint16_t* ids);
[[nodiscard]] NORL_STATUS norl_free_hw_res(NORL_HW* hw, std::uint16_t type, std::uint16_t count,
                                           const std::uint16_t* ids);

// ---- capabilities ----

// Bytes of one capability record and of the command buffer a list may fill.
inline constexpr std::uint32_t NORL_CAP_RECORD_SIZE = 32;
inline constexpr std::uint32_t NORL_CAP_INITIAL_COUNT = 40;
inline constexpr std::uint32_t NORL_AQ_MAX_BUF_LEN = 4096;

[[nodiscard]] NORL_STATUS norl_get_caps(NORL_HW* hw);
[[nodiscard]] NORL_STATUS norl_discover_caps(NORL_HW* hw, std::uint16_t opcode);
// count: records the buffer has room for; after a refusal with return code 9
// the number the firmware asks for.
[[nodiscard]] NORL_STATUS norl_aq_list_caps(NORL_HW* hw, void* buffer, std::uint16_t buffer_size,
                                            std::uint32_t* count, std::uint16_t opcode,
                                            NORL_CMD_DETAILS* cd);
// Stores count records (the caller bounds count by its buffer).
void norl_parse_caps(NORL_HW* hw, const void* records, std::uint32_t count, std::uint16_t opcode);
// Firmware return code of the last command on the path commands take.
std::uint32_t norl_last_fw_error(NORL_HW* hw);

// ---- sideband, alternate RAM, PF context ----

struct NORL_SBQ_MSG_INPUT {
  std::uint8_t dest_dev;
  std::uint8_t opcode;   // 0 read, 1 write
  std::uint16_t msg_addr_low;
  std::uint32_t msg_addr_high;
  std::uint32_t data;
};

inline constexpr std::uint8_t NORL_SBQ_MSG_READ = 0;
inline constexpr std::uint8_t NORL_SBQ_MSG_WRITE = 1;

[[nodiscard]] NORL_STATUS norl_sbq_rw_reg(NORL_HW* hw, NORL_SBQ_MSG_INPUT* message);
[[nodiscard]] NORL_STATUS norl_aq_alternate_write(NORL_HW* hw, std::uint32_t address0,
                                                  std::uint32_t value0, std::uint32_t address1,
                                                  std::uint32_t value1);
[[nodiscard]] NORL_STATUS norl_aq_alternate_read(NORL_HW* hw, std::uint32_t address0,
                                                 std::uint32_t* value0, std::uint32_t address1,
                                                 std::uint32_t* value1);
[[nodiscard]] NORL_STATUS norl_aq_set_pf_context(NORL_HW* hw, std::uint8_t pf_id,
                                                 NORL_CMD_DETAILS* cd);
