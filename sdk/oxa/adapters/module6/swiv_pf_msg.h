// A switch PF's requests to the switch manager (forwarding rules, xcast
// modes, lport states, the lport map) and its handlers for the manager's
// messages.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module6/swiv_mbx.h"
#include "sdk/oxa/adapters/module6/swiv_type.h"

// The lport map the emulated switch manager hands out: glort base 0x7000,
// mask 0xFF00.
inline constexpr std::uint32_t SWIV_EMULATED_LPORT_MAP = 0xFF007000u;

// The PF's handler table for messages from the switch manager.
extern const swiv_msg_handler swiv_pf_sm_handlers[];

// True when glort g belongs to this PF's lport map.
bool swiv_glort_in_map_pf(const swiv_hw* hw, std::uint16_t glort);

std::int32_t swiv_update_uc_addr_pf(swiv_hw* hw, std::uint16_t glort, const std::uint8_t* mac, std::uint16_t vid,
                                    bool add, std::uint8_t flags);
std::int32_t swiv_update_mc_addr_pf(swiv_hw* hw, std::uint16_t glort, const std::uint8_t* mac, std::uint16_t vid,
                                    bool add);
std::int32_t swiv_update_xc_addr_pf(swiv_hw* hw, std::uint16_t glort, const std::uint8_t* mac, std::uint16_t vid,
                                    bool add, std::uint8_t flags);
std::int32_t swiv_update_xcast_mode_pf(swiv_hw* hw, std::uint16_t glort, std::uint8_t mode);
std::int32_t swiv_update_lport_state_pf(swiv_hw* hw, std::uint16_t glort, std::uint16_t count, bool enable);
std::int32_t swiv_request_lport_map_pf(swiv_hw* hw);

// Handlers of the switch manager's messages.
std::int32_t swiv_msg_lport_map_pf(swiv_hw* hw, std::uint32_t** results, swiv_mailbox* mbx);
std::int32_t swiv_msg_err_pf(swiv_hw* hw, std::uint32_t** results, swiv_mailbox* mbx);
std::int32_t swiv_msg_update_pvid_pf(swiv_hw* hw, std::uint32_t** results, swiv_mailbox* mbx);
