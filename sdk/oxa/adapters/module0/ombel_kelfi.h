// MAC types 2 and 3 (Kelfi, Sorvo): the oldest PCI/PCI-X parts. Copper ports
// carry an m88-class PHY (on Kelfi reached by bit-banging the management
// pins of CTRL), fiber ports the ten-bit interface.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module0/ombel_type.h"

// Receive statistics as far as the TBI correction touches them (u64 counters
// by position).
struct OMBEL_HW_STATS {
  // Slots are told apart by position alone, so whoever fills the array and the TBI correction must
  // agree on the order; valid indexes are 0 to 35.
  std::uint64_t counters[36];
};

// Returns nothing, so a failure cannot be reported here; the three parameter initialisers below do
// return a status.
void ombel_init_function_pointers_kelfi(OMBEL_HW* hw);
OMBEL_STATUS ombel_init_mac_params_kelfi(OMBEL_HW* hw);
OMBEL_STATUS ombel_init_nvm_params_kelfi(OMBEL_HW* hw);
OMBEL_STATUS ombel_init_phy_params_kelfi(OMBEL_HW* hw);

void ombel_set_tbi_compatibility_kelfi(OMBEL_HW* hw, bool state);
bool ombel_tbi_compatibility_enabled_kelfi(OMBEL_HW* hw);
void ombel_set_tbi_sbp_kelfi(OMBEL_HW* hw, bool state);
bool ombel_tbi_sbp_enabled_kelfi(OMBEL_HW* hw);
void ombel_disable_init_phy_kelfi(OMBEL_HW* hw, bool state);
bool ombel_init_phy_disabled_kelfi(OMBEL_HW* hw);
// The counters are corrected in place: stats is written to, while the frame length, address and
// size limit are inputs only.
void ombel_tbi_correct_rx_stats_kelfi(OMBEL_HW* hw, OMBEL_HW_STATS* stats, std::uint32_t frame_length,
                                      const std::uint8_t* mac_address, std::uint32_t max_frame_size);

OMBEL_STATUS ombel_read_phy_reg_kelfi(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data);
OMBEL_STATUS ombel_write_phy_reg_kelfi(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data);
// The value arrives in 32 bits, so count can be at most 32; the read counterpart returns 16 bits,
// the width of one PHY register.
void ombel_mdi_write_bits_kelfi(OMBEL_HW* hw, std::uint32_t data, std::uint16_t count);
std::uint16_t ombel_mdi_read_bits_kelfi(OMBEL_HW* hw);
// Both clock helpers take CTRL by pointer, so the caller's working copy can be carried from one
// clock edge to the next.
void ombel_mdi_clock_high_kelfi(OMBEL_HW* hw, std::uint32_t* ctrl);
void ombel_mdi_clock_low_kelfi(OMBEL_HW* hw, std::uint32_t* ctrl);
OMBEL_STATUS ombel_phy_hw_reset_kelfi(OMBEL_HW* hw);
OMBEL_STATUS ombel_phy_force_speed_duplex_kelfi(OMBEL_HW* hw);
OMBEL_STATUS ombel_forced_10_workaround_kelfi(OMBEL_HW* hw);

OMBEL_STATUS ombel_reset_hw_kelfi(OMBEL_HW* hw);
OMBEL_STATUS ombel_init_hw_kelfi(OMBEL_HW* hw);
OMBEL_STATUS ombel_setup_link_kelfi(OMBEL_HW* hw);
OMBEL_STATUS ombel_setup_copper_link_kelfi(OMBEL_HW* hw);
OMBEL_STATUS ombel_setup_fiber_link_kelfi(OMBEL_HW* hw);
OMBEL_STATUS ombel_config_mac_to_phy_kelfi(OMBEL_HW* hw);
OMBEL_STATUS ombel_check_for_copper_link_kelfi(OMBEL_HW* hw);
OMBEL_STATUS ombel_check_for_fiber_link_kelfi(OMBEL_HW* hw);
OMBEL_STATUS ombel_led_on_kelfi(OMBEL_HW* hw);
OMBEL_STATUS ombel_led_off_kelfi(OMBEL_HW* hw);
// Has the signature of mac.ops.write_vfta, whose default entry writes nothing.
void ombel_write_vfta_kelfi(OMBEL_HW* hw, std::uint32_t index, std::uint32_t value);
void ombel_clear_hw_cntrs_kelfi(OMBEL_HW* hw);
