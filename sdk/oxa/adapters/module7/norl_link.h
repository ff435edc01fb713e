// Link and PHY commands of the 100G hardware code: PHY capabilities and
// configuration, MAC configuration, link restart, link status with its
// refresh into the port record, link event mask, MAC loopback, port
// parameters, the media type of a port's PHY types and the flow-control
// update of the PHY's pause bits.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module7/norl_type.h"

struct NORL_PORT_INFO;

inline constexpr std::uint16_t NORL_AQC_OPC_GET_PHY_CAPS = 0x0600;
inline constexpr std::uint16_t NORL_AQC_OPC_SET_PHY_CFG = 0x0601;
inline constexpr std::uint16_t NORL_AQC_OPC_SET_MAC_CFG = 0x0603;
inline constexpr std::uint16_t NORL_AQC_OPC_RESTART_AN = 0x0605;
inline constexpr std::uint16_t NORL_AQC_OPC_GET_LINK_STATUS = 0x0607;
inline constexpr std::uint16_t NORL_AQC_OPC_SET_EVENT_MASK = 0x0613;
inline constexpr std::uint16_t NORL_AQC_OPC_SET_MAC_LB = 0x0620;
inline constexpr std::uint16_t NORL_AQC_OPC_SET_PORT_PARAMS = 0x0203;

// PHY capabilities answer: 560 bytes, the fields the code reads at these offsets.
inline constexpr std::uint32_t NORL_PHY_CAPS_SIZE = 560;
inline constexpr std::uint32_t NORL_PHY_CAPS_TYPE_LOW = 0;
inline constexpr std::uint32_t NORL_PHY_CAPS_TYPE_HIGH = 8;
inline constexpr std::uint32_t NORL_PHY_CAPS_CAPS = 16;
inline constexpr std::uint32_t NORL_PHY_CAPS_LOW_POWER = 17;
inline constexpr std::uint32_t NORL_PHY_CAPS_EEE_CAP = 18;
inline constexpr std::uint32_t NORL_PHY_CAPS_EEER = 20;
inline constexpr std::uint32_t NORL_PHY_CAPS_FEC_OPTIONS = 34;
inline constexpr std::uint32_t NORL_PHY_CAPS_MODULE_TYPE = 37;
inline constexpr std::uint32_t NORL_PHY_CAPS_QUALIFIED_COUNT = 40;

// Report modes of the capabilities query.
inline constexpr std::uint8_t NORL_REPORT_TOPO_CAP = 2;   // what the port and its module support
inline constexpr std::uint8_t NORL_REPORT_ACTIVE_CFG = 4; // the configuration in force

// Capability bits (byte 16).
inline constexpr std::uint8_t NORL_PHY_CAP_TX_PAUSE = 0x01;
inline constexpr std::uint8_t NORL_PHY_CAP_RX_PAUSE = 0x02;
inline constexpr std::uint8_t NORL_PHY_CAP_LINK_ENABLE = 0x08;
inline constexpr std::uint8_t NORL_PHY_CAP_AN_MODE = 0x10;
inline constexpr std::uint8_t NORL_PHY_CAP_AUTO_LINK_UPDT = 0x20;
inline constexpr std::uint8_t NORL_PHY_CAP_FEC_REQ = 0x80;

// Link status answer: 32 bytes.
inline constexpr std::uint32_t NORL_LINK_STATUS_SIZE = 32;
// link_info bits.
inline constexpr std::uint8_t NORL_LINK_UP = 0x01;
inline constexpr std::uint8_t NORL_MEDIA_AVAILABLE = 0x40;
// an_info pause bits.
inline constexpr std::uint8_t NORL_AN_TX_PAUSE = 0x20;
inline constexpr std::uint8_t NORL_AN_RX_PAUSE = 0x40;

// Media types of a port.
inline constexpr std::uint32_t NORL_MEDIA_NONE = 0;
inline constexpr std::uint32_t NORL_MEDIA_FIBER = 1;
inline constexpr std::uint32_t NORL_MEDIA_BASET = 2;
inline constexpr std::uint32_t NORL_MEDIA_BACKPLANE = 3;
inline constexpr std::uint32_t NORL_MEDIA_DA = 4;

// Flow-control modes of a port.
inline constexpr std::uint32_t NORL_FC_NONE = 0;
inline constexpr std::uint32_t NORL_FC_RX_PAUSE = 1;
inline constexpr std::uint32_t NORL_FC_TX_PAUSE = 2;
inline constexpr std::uint32_t NORL_FC_FULL = 3;

// Failure stages of norl_apply_flow_control.
inline constexpr std::uint8_t NORL_SET_FC_AQ_FAIL_NONE = 0;
inline constexpr std::uint8_t NORL_SET_FC_AQ_FAIL_GET = 1;
inline constexpr std::uint8_t NORL_SET_FC_AQ_FAIL_SET = 2;
inline constexpr std::uint8_t NORL_SET_FC_AQ_FAIL_UPDATE = 3;

// The link state as the firmware last reported it.
struct NORL_LINK_STATUS {
  std::uint64_t phy_type_low;
  std::uint64_t phy_type_high;
  std::uint8_t topo_media_conflict;
  std::uint16_t max_frame_size;
  std::uint16_t link_speed;
  std::uint8_t lse_ena;       // link status events on
  std::uint8_t link_info;     // bit 0 link up, bit 6 a module is present
  std::uint8_t an_info;
  std::uint8_t ext_info;
  std::uint8_t fec_info;      // bits 0-2 of answer byte 8
  std::uint8_t pacing;        // bits 3-7 of answer byte 8
  std::uint8_t module_type[3];
};

// The PHY configuration sent with 0x0601 (24 bytes on the wire).
struct NORL_PHY_CFG {
  std::uint64_t phy_type_low;
  std::uint64_t phy_type_high;
  std::uint8_t caps;
  std::uint8_t low_power_ctrl;
  std::uint16_t eee_cap;
  std::uint16_t eeer_value;
  std::uint8_t link_fec_opt;
};
inline constexpr std::uint32_t NORL_PHY_CFG_SIZE = 24;

// Fills a configuration from a capabilities answer (PHY types, caps, low
// power control, EEE capability, EEER value, link FEC options).
void norl_phy_cfg_from_caps(const std::uint8_t* caps, NORL_PHY_CFG* cfg);
std::uint64_t norl_caps_phy_type_low(const std::uint8_t* caps);
std::uint64_t norl_caps_phy_type_high(const std::uint8_t* caps);

[[nodiscard]] NORL_STATUS norl_aq_get_phy_caps(NORL_PORT_INFO* pi, bool qualified_modules, std::uint8_t report_mode,
                                               std::uint8_t* caps, NORL_CMD_DETAILS* cd);
[[nodiscard]] NORL_STATUS norl_aq_set_phy_cfg(NORL_HW* hw, std::uint8_t logical_port, const NORL_PHY_CFG* cfg,
                                              NORL_CMD_DETAILS* cd);
[[nodiscard]] NORL_STATUS norl_aq_set_mac_cfg(NORL_HW* hw, std::uint16_t max_frame, NORL_CMD_DETAILS* cd);
[[nodiscard]] NORL_STATUS norl_aq_set_link_restart_an(NORL_PORT_INFO* pi, bool link_up, NORL_CMD_DETAILS* cd);
[[nodiscard]] NORL_STATUS norl_aq_get_link_info(NORL_PORT_INFO* pi, bool events_on, NORL_LINK_STATUS* out,
                                                NORL_CMD_DETAILS* cd);
[[nodiscard]] NORL_STATUS norl_aq_set_event_mask(NORL_HW* hw, std::uint8_t logical_port, std::uint16_t mask,
                                                 NORL_CMD_DETAILS* cd);
[[nodiscard]] NORL_STATUS norl_aq_set_mac_loopback(NORL_HW* hw, bool on, NORL_CMD_DETAILS* cd);
[[nodiscard]] NORL_STATUS norl_aq_set_port_params(NORL_PORT_INFO* pi, std::uint16_t bad_frame_vsi, bool save_bad_packets,
                                                  bool pad_short_packets, bool double_vlan, NORL_CMD_DETAILS* cd);

// Link up of a port, asking the firmware first when the port's refresh flag is set.
[[nodiscard]] NORL_STATUS norl_get_link_status(NORL_PORT_INFO* pi, bool* link_up);
// Refreshes the port's link status (events on) and, with a module present, its module type.
[[nodiscard]] NORL_STATUS norl_update_link_info(NORL_PORT_INFO* pi);
// Media type (0-4) of the port's current PHY types.
std::uint32_t norl_get_media_type(const NORL_PORT_INFO* pi);
// Media type of a pair of PHY type words.
std::uint32_t norl_media_type_of(std::uint64_t phy_type_low, std::uint64_t phy_type_high);
// Brings the PHY's pause bits in line with the port's flow-control mode.
[[nodiscard]] NORL_STATUS norl_apply_flow_control(NORL_PORT_INFO* pi, std::uint8_t* failure_stage,
                                                  bool auto_link_update);
