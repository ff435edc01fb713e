// The Sulvek generation: operation set-up and the operations in which it
// differs from the generic ones.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module3/varn_type.h"

// Declares the operations in which the Sulvek generation departs from the generic ones, each
// working on one VARN_HW: reset and start, link set-up and checks, I2C and analog register access,
// receive filters and packet buffers. Operations that return VARN_STATUS hand their results back
// through pointer arguments. The media type and physical layer queries return their value directly
// and the void operations return nothing, so neither kind can report a failure to the caller.
VARN_STATUS varn_init_ops_sulvek(VARN_HW* hw);
VARN_STATUS varn_init_phy_ops_sulvek(VARN_HW* hw);
VARN_STATUS varn_reset_hw_sulvek(VARN_HW* hw);
// Takes the same argument as varn_reset_hw_sulvek, so the two are interchangeable as far as the
// type system goes; choosing between them is up to the caller.
VARN_STATUS varn_reset_hw_rev_0_sulvek(VARN_HW* hw);
VARN_STATUS varn_start_hw_sulvek(VARN_HW* hw);
void varn_enable_relaxed_ordering_sulvek(VARN_HW* hw);
std::uint32_t varn_get_media_type_sulvek(VARN_HW* hw);
std::uint64_t varn_get_supported_physical_layer_sulvek(VARN_HW* hw);
// Both results come back through pointers, so the returned status has to be checked before either
// is used.
VARN_STATUS varn_get_link_capabilities_sulvek(VARN_HW* hw, std::uint32_t* speed, bool* autoneg);
VARN_STATUS varn_setup_mac_link_sulvek(VARN_HW* hw, std::uint32_t speed, bool wait);
VARN_STATUS varn_start_mac_link_sulvek(VARN_HW* hw, bool wait);
VARN_STATUS varn_setup_copper_link_sulvek(VARN_HW* hw, std::uint32_t speed, bool wait);
VARN_STATUS varn_check_mac_link_sulvek(VARN_HW* hw, std::uint32_t* speed, bool* link_up, bool wait);
VARN_STATUS varn_read_i2c_phy_sulvek(VARN_HW* hw, std::uint8_t dev_addr, std::uint8_t offset, std::uint8_t* data);
VARN_STATUS varn_read_i2c_eeprom_sulvek(VARN_HW* hw, std::uint8_t offset, std::uint8_t* data);
VARN_STATUS varn_read_i2c_sff8472_sulvek(VARN_HW* hw, std::uint8_t offset, std::uint8_t* data);
void varn_set_lan_id_multi_port_pcie_sulvek(VARN_HW* hw);
VARN_STATUS varn_read_analog_reg8_sulvek(VARN_HW* hw, std::uint32_t reg, std::uint8_t* value);
VARN_STATUS varn_write_analog_reg8_sulvek(VARN_HW* hw, std::uint32_t reg, std::uint8_t value);
VARN_STATUS varn_enable_rx_dma_sulvek(VARN_HW* hw, std::uint32_t value);
VARN_STATUS varn_set_plaxen_sulvek(VARN_HW* hw, std::uint32_t rar, std::uint32_t pool);
VARN_STATUS varn_clear_plaxen_sulvek(VARN_HW* hw, std::uint32_t rar, std::uint32_t pool);
VARN_STATUS varn_set_vfta_sulvek(VARN_HW* hw, std::uint32_t vlan, std::uint32_t pool, bool on, bool bypass);
VARN_STATUS varn_clear_vfta_sulvek(VARN_HW* hw);
void varn_setup_rx_packet_buffers_sulvek(VARN_HW* hw, std::int32_t count, std::uint32_t headroom,
                                         std::int32_t strategy);
VARN_STATUS varn_fc_enable_sulvek(VARN_HW* hw);
