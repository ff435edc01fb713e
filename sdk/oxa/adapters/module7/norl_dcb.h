// DCB and LLDP commands of the 100G hardware code.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module7/norl_type.h"

inline constexpr std::uint16_t NORL_AQC_OPC_STOP_LLDP = 0x0A05;

// Stops the firmware's LLDP agent: parameter byte 0 bit 0 = first, bit 1 = second.
[[nodiscard]] NORL_STATUS norl_aq_stop_lldp(NORL_HW* hw, bool first, bool second, NORL_CMD_DETAILS* cd);
