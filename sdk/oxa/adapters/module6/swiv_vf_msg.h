// A switch VF's requests to its PF (VLAN membership, addresses, xcast mode,
// its lport, interrupt vectors), each a message over the VF's mailbox, and
// the VF's handlers for the PF's messages.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module6/swiv_mbx.h"
#include "sdk/oxa/adapters/module6/swiv_type.h"

std::int32_t swiv_set_vlan_membership_vf(swiv_hw* hw, std::uint32_t vid, std::uint8_t vsi, bool set);
std::int32_t swiv_update_uc_addr_vf(swiv_hw* hw, std::uint16_t glort, const std::uint8_t* mac, std::uint16_t vid,
                                    bool add, std::uint8_t flags);
std::int32_t swiv_update_mc_addr_vf(swiv_hw* hw, std::uint16_t glort, const std::uint8_t* mac, std::uint16_t vid,
                                    bool add);
void swiv_relink_interrupt_moderators_vf(swiv_hw* hw);
std::int32_t swiv_update_lport_state_vf(swiv_hw* hw, std::uint16_t glort, std::uint16_t count, bool enable);
std::int32_t swiv_update_xcast_mode_vf(swiv_hw* hw, std::uint16_t glort, std::uint8_t mode);

// Handlers of the PF's messages: the default address and the lport state.
std::int32_t swiv_msg_mac_vlan_vf(swiv_hw* hw, std::uint32_t** results, swiv_mailbox* mbx);
std::int32_t swiv_msg_lport_state_vf(swiv_hw* hw, std::uint32_t** results, swiv_mailbox* mbx);
// The VF's handler table for its mailbox.
extern const swiv_msg_handler swiv_vf_msg_handlers[];
// The VF's glort map while its lport is enabled.
inline constexpr std::uint32_t SWIV_DGLORT_MAP_VF_READY = 0xFFFF0000u;
