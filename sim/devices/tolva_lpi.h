// Low-power idle of the simulated 1G MAC and PHY (energy-efficient
// Ethernet), for a PHY and link partner that support it. The MAC shows the
// state in EEE control bit 31: set while transmit LPI is enabled (bit 16),
// the port carries frames (link up, or a loopback) and it has seen no frame
// either way for the idle time; a frame sent or received leaves LPI until the
// port has been idle that long again. With such a PHY the EEE enables (bits
// 16-18) come up set at power-up and after a global reset, as the part loads
// them from its NVM.
//
//   "lpi": {"idle_ns": 100000,        idle time before LPI is entered
//           "never_entered": false,   LPI is never entered
//           "never_left": false}      traffic does not take the link out of LPI
#pragma once
#include <cstdint>

namespace sim {

class Fields;

struct TolvaLpiConfig {
  bool present = false;  // the PHY and partner support low-power idle
  std::uint64_t idle_ns = 100'000;
  bool never_entered = false;
  bool never_left = false;
};
void ParseTolvaLpi(const Fields& f, TolvaLpiConfig& c);

inline constexpr std::uint32_t kTolvaEeeTxLpiEnable = 1u << 16;
inline constexpr std::uint32_t kTolvaEeeEnables = 0x7u << 16;
inline constexpr std::uint32_t kTolvaEeeLpiState = 1u << 31;

// Whether the link is in LPI at now_ns: eee_control is the register's stored
// value, carries whether the port has a link or loops, last_frame_ns the end
// of its last frame in either direction.
bool TolvaInLpi(const TolvaLpiConfig& c, std::uint32_t eee_control, bool carries, std::uint64_t last_frame_ns,
                std::uint64_t now_ns);

}  // namespace sim
