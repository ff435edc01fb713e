// MAC types 4-8 (Kallup, Plinde, Grotha): Microwire NVM, an m88 PHY on
// copper parts, fiber and internal-SerDes variants.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module0/ombel_type.h"

// Call this before the init hooks are used; it only installs them.
void ombel_init_function_pointers_kallup(OMBEL_HW* hw);
OMBEL_STATUS ombel_init_mac_params_kallup(OMBEL_HW* hw);
OMBEL_STATUS ombel_init_nvm_params_kallup(OMBEL_HW* hw);
// Fails with OMBEL_ERR_PHY when the PHY id does not match the family.
OMBEL_STATUS ombel_init_phy_params_kallup(OMBEL_HW* hw);
OMBEL_STATUS ombel_reset_hw_kallup(OMBEL_HW* hw);
// Returns the link setup status, although the later steps run even after a failure.
OMBEL_STATUS ombel_init_hw_kallup(OMBEL_HW* hw);
OMBEL_STATUS ombel_setup_copper_link_kallup(OMBEL_HW* hw);
OMBEL_STATUS ombel_setup_fiber_serdes_link_kallup(OMBEL_HW* hw);
OMBEL_STATUS ombel_set_phy_mode_kallup(OMBEL_HW* hw);
OMBEL_STATUS ombel_set_vco_speed_kallup(OMBEL_HW* hw);
OMBEL_STATUS ombel_adjust_serdes_amplitude_kallup(OMBEL_HW* hw);
void ombel_clear_hw_cntrs_kallup(OMBEL_HW* hw);
OMBEL_STATUS ombel_read_mac_addr_kallup(OMBEL_HW* hw);
// Does nothing while the management control register has bit 0x1 set.
void ombel_phy_power_down_kallup(OMBEL_HW* hw);
