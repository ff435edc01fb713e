// DCB and LLDP of the 100G hardware code: the commands that drive the
// firmware's LLDP agent and DCBX engine, the DCBX configuration records, the
// parse of LLDP MIBs into them, the IEEE TLVs built from them, the CEE
// operational configuration, and the port's TC scheduler nodes.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module7/norl_type.h"

inline constexpr std::uint16_t NORL_AQC_OPC_GET_LLDP_MIB = 0x0A00;
inline constexpr std::uint16_t NORL_AQC_OPC_LLDP_0A01 = 0x0A01;
inline constexpr std::uint16_t NORL_AQC_OPC_LLDP_0A02 = 0x0A02;
inline constexpr std::uint16_t NORL_AQC_OPC_LLDP_0A03 = 0x0A03;
inline constexpr std::uint16_t NORL_AQC_OPC_LLDP_0A04 = 0x0A04;
inline constexpr std::uint16_t NORL_AQC_OPC_STOP_LLDP = 0x0A05;
inline constexpr std::uint16_t NORL_AQC_OPC_LLDP_0A06 = 0x0A06;
inline constexpr std::uint16_t NORL_AQC_OPC_GET_CEE_DCB_CFG = 0x0A07;
inline constexpr std::uint16_t NORL_AQC_OPC_SET_LLDP_MIB = 0x0A08;
inline constexpr std::uint16_t NORL_AQC_OPC_LLDP_0A09 = 0x0A09;
inline constexpr std::uint16_t NORL_AQC_OPC_DCB_0301 = 0x0301;
inline constexpr std::uint16_t NORL_AQC_OPC_DCB_0302 = 0x0302;
inline constexpr std::uint16_t NORL_AQC_OPC_DCB_0303 = 0x0303;
inline constexpr std::uint16_t NORL_AQC_OPC_DCB_0306 = 0x0306;
inline constexpr std::uint16_t NORL_AQC_OPC_QUERY_PORT_TC_TEIDS = 0x040E;

// Register of the DCBX engine's status (bits 0-2).
inline constexpr std::uint32_t NORL_DCBX_STATUS_REG = 0x83020;
inline constexpr std::uint8_t NORL_DCBX_STATUS_MASK = 0x7;
inline constexpr std::uint8_t NORL_DCBX_STATUS_NOT_READY = 7;
// Bit of the port's DCBX status byte: the firmware's DCBX is off.
inline constexpr std::uint8_t NORL_DCBX_FW_OFF = 0x8;

inline constexpr std::uint32_t NORL_LLDPDU_SIZE = 1500;
inline constexpr std::uint32_t NORL_CEE_OPER_CFG_SIZE = 32;
inline constexpr std::uint32_t NORL_DCBX_MAX_APPS = 32;
inline constexpr std::uint32_t NORL_MAX_USER_PRIORITY = 8;
inline constexpr std::uint32_t NORL_MAX_TCS = 8;

// MIB types and bridge type of 0x0A00.
inline constexpr std::uint8_t NORL_MIB_LOCAL = 0;
inline constexpr std::uint8_t NORL_MIB_REMOTE = 1;
inline constexpr std::uint8_t NORL_BRIDGE_NEAREST = 0;

// DCBX modes of a configuration.
inline constexpr std::uint8_t NORL_DCBX_MODE_CEE = 1;
inline constexpr std::uint8_t NORL_DCBX_MODE_IEEE = 2;
// Modes of norl_get_mib_dcb_cfgs: where the local MIB goes.
inline constexpr std::uint8_t NORL_DCB_MIB_TO_DESIRED = 1;
inline constexpr std::uint8_t NORL_DCB_MIB_TO_LOCAL = 2;

// Application selectors.
inline constexpr std::uint8_t NORL_APP_SEL_ETHTYPE = 1;
inline constexpr std::uint8_t NORL_APP_SEL_TCPIP = 2;
inline constexpr std::uint16_t NORL_APP_PROT_ID_FCOE = 0x8906;
inline constexpr std::uint16_t NORL_APP_PROT_ID_ISCSI = 0x0CBC;
inline constexpr std::uint16_t NORL_APP_PROT_ID_FIP = 0x8914;

// TSA values.
inline constexpr std::uint8_t NORL_TSA_STRICT = 0;
inline constexpr std::uint8_t NORL_TSA_ETS = 2;

struct NORL_DCB_ETS_CFG {
  std::uint8_t willing;
  std::uint8_t cbs;
  std::uint8_t maxtcs;
  std::uint8_t prio_table[NORL_MAX_USER_PRIORITY];  // TC of user priority 0-7
  std::uint8_t tcbwtable[NORL_MAX_TCS];             // percent per TC
  std::uint8_t tsatable[NORL_MAX_TCS];              // 0 strict priority, 2 ETS
};

struct NORL_DCB_PFC_CFG {
  std::uint8_t willing;
  std::uint8_t mbc;
  std::uint8_t pfccap;
  std::uint8_t pfcena;  // bitmap by priority
};

struct NORL_DCB_APP_ENTRY {
  std::uint16_t prot_id;
  std::uint8_t priority;
  std::uint8_t selector;  // 1 Ethertype, 2 TCP/SCTP port
};

struct NORL_DCBX_CFG {
  std::uint32_t numapps;
  std::uint32_t tlv_status;  // CEE application status word
  NORL_DCB_ETS_CFG etscfg;
  NORL_DCB_ETS_CFG etsrec;   // only its three tables are used
  NORL_DCB_PFC_CFG pfc;
  NORL_DCB_APP_ENTRY app[NORL_DCBX_MAX_APPS];
  std::uint8_t dcbx_mode;    // NORL_DCBX_MODE_*
  std::uint8_t app_mode;     // 1: the local MIB is set with type byte 2
};

// ---- admin commands ----

[[nodiscard]] NORL_STATUS norl_aq_get_lldp_mib(NORL_HW* hw, std::uint8_t bridge_type, std::uint8_t mib_type,
                                               void* buffer, std::uint16_t size, std::uint16_t* first_length,
                                               std::uint16_t* second_length, NORL_CMD_DETAILS* cd);
[[nodiscard]] NORL_STATUS norl_aq_lldp_cmd_0a01(NORL_HW* hw, bool on, NORL_CMD_DETAILS* cd);
// 0x0A02 when add is set, else 0x0A04; the firmware reads the buffer.
[[nodiscard]] NORL_STATUS norl_aq_lldp_cmd_0a02_0a04(NORL_HW* hw, std::uint8_t bridge_type, bool add, void* buffer,
                                                     std::uint16_t size, std::uint16_t length,
                                                     std::uint16_t* out_length, NORL_CMD_DETAILS* cd);
[[nodiscard]] NORL_STATUS norl_aq_lldp_cmd_0a03(NORL_HW* hw, std::uint8_t bridge_type, void* buffer,
                                                std::uint16_t size, std::uint16_t a, std::uint16_t b,
                                                std::uint16_t c, std::uint16_t* out_length, NORL_CMD_DETAILS* cd);
// Stops the firmware's LLDP agent: parameter byte 0 bit 0 = first, bit 1 = second.
[[nodiscard]] NORL_STATUS norl_aq_stop_lldp(NORL_HW* hw, bool first, bool second, NORL_CMD_DETAILS* cd);
[[nodiscard]] NORL_STATUS norl_aq_lldp_cmd_0a06(NORL_HW* hw, bool flag, NORL_CMD_DETAILS* cd);
// The CEE operational configuration: NORL_CEE_OPER_CFG_SIZE bytes into buffer.
[[nodiscard]] NORL_STATUS norl_aq_get_cee_dcb_cfg(NORL_HW* hw, void* buffer, NORL_CMD_DETAILS* cd);
[[nodiscard]] NORL_STATUS norl_aq_set_lldp_mib(NORL_HW* hw, std::uint8_t type, void* buffer, std::uint16_t length,
                                               NORL_CMD_DETAILS* cd);
[[nodiscard]] NORL_STATUS norl_aq_lldp_cmd_0a09(NORL_HW* hw, bool flag, bool* out, NORL_CMD_DETAILS* cd);
[[nodiscard]] NORL_STATUS norl_aq_dcb_cmd_0301(NORL_HW* hw, std::uint8_t value, bool flag, std::uint8_t* out,
                                               NORL_CMD_DETAILS* cd);
[[nodiscard]] NORL_STATUS norl_aq_dcb_cmd_0302(NORL_HW* hw, std::uint8_t* out, NORL_CMD_DETAILS* cd);
[[nodiscard]] NORL_STATUS norl_aq_dcb_cmd_0303(NORL_HW* hw, std::uint8_t value, std::uint8_t* out,
                                               NORL_CMD_DETAILS* cd);
[[nodiscard]] NORL_STATUS norl_aq_dcb_cmd_0306(NORL_HW* hw, bool flag, NORL_CMD_DETAILS* cd);
// The element TEIDs of the port's TCs: answer bytes 32 + 4 j for TC j,
// 0xFFFFFFFF for none.
[[nodiscard]] NORL_STATUS norl_aq_query_port_tc_teids(NORL_PORT_INFO* pi, void* buffer, std::uint16_t size,
                                                      NORL_CMD_DETAILS* cd);

// ---- configuration ----

// Register 0x83020 bits 0-2: 0, 1 and 2 let a configuration be read, 7 is not ready.
std::uint8_t norl_get_dcbx_status(NORL_HW* hw);
[[nodiscard]] NORL_STATUS norl_init_dcb(NORL_HW* hw, bool turn_on);
[[nodiscard]] NORL_STATUS norl_set_lldp_0a01_state(NORL_HW* hw, bool on);
[[nodiscard]] NORL_STATUS norl_get_dcb_cfg(NORL_PORT_INFO* pi);
[[nodiscard]] NORL_STATUS norl_get_mib_dcb_cfgs(NORL_PORT_INFO* pi, std::uint8_t mode);
[[nodiscard]] NORL_STATUS norl_aq_get_dcb_cfg(NORL_HW* hw, std::uint8_t mib_type, std::uint8_t bridge_type,
                                              NORL_DCBX_CFG* cfg);
// Parses a NORL_LLDPDU_SIZE-byte MIB (Ethernet header, then LLDP TLVs) into
// cfg; fields of TLVs that are absent, or too short for what they carry,
// keep their values.
[[nodiscard]] NORL_STATUS norl_lldp_to_dcb_cfg(const std::uint8_t* mib, NORL_DCBX_CFG* cfg);
// Converts the NORL_CEE_OPER_CFG_SIZE-byte CEE answer.
void norl_cee_to_dcb_cfg(const std::uint8_t* answer, NORL_DCBX_CFG* cfg);
[[nodiscard]] NORL_STATUS norl_set_dcb_cfg(NORL_PORT_INFO* pi);
// Writes the IEEE ETS, PFC and application TLVs into a zeroed buffer of at
// least NORL_LLDPDU_SIZE bytes.
void norl_dcb_cfg_to_lldp(std::uint8_t* buffer, std::uint16_t* length, const NORL_DCBX_CFG* cfg);

// ---- TC scheduler nodes ----

[[nodiscard]] NORL_STATUS norl_refresh_port_tc_nodes(NORL_PORT_INFO* pi, void* buffer, std::uint16_t size,
                                                     NORL_CMD_DETAILS* cd);
[[nodiscard]] NORL_STATUS norl_update_tc_nodes(NORL_PORT_INFO* pi, const std::uint8_t* answer);
