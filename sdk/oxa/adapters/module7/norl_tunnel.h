// Tunnel ports: the tunnel TCAM entries that the loaded package names for
// this function (by label), and UDP ports bound to them, unbound and
// replayed through package updates.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module7/norl_type.h"

// Collects this function's tunnel entries of the segment into hw->tnl; a
// null segment only clears the table.
void norl_scan_tunnel_labels(NORL_HW* hw, const std::uint8_t* seg);
[[nodiscard]] NORL_STATUS norl_bind_tunnel_port(NORL_HW* hw, std::uint32_t type, std::uint16_t port);
[[nodiscard]] NORL_STATUS norl_unbind_tunnel_port(NORL_HW* hw, std::uint16_t port, bool all);
[[nodiscard]] NORL_STATUS norl_replay_tunnels(NORL_HW* hw);
bool norl_tunnel_port_bound(NORL_HW* hw, std::uint16_t port, std::uint16_t* index);
bool norl_tunnel_port_type(NORL_HW* hw, std::uint16_t port, std::uint32_t* type);
bool norl_first_free_tunnel(NORL_HW* hw, std::uint32_t type, std::uint16_t* index);
