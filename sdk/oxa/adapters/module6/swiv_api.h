// The switch-family hardware API: MAC type from the PCI ids, attaching the
// PF or VF operation set, and thin wrappers over the operation slots.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module6/swiv_type.h"

// Debug masks of the hardware code.
inline constexpr std::uint32_t SWIV_DEBUG_ENTRY = 0x10000;
inline constexpr std::uint32_t SWIV_DEBUG_HW = 0x40;

// Register read non-zero on the emulation platform (a BAR0 register number).
inline constexpr std::uint32_t SWIV_REG_EMULATION = 0x1886A;

// 0 when the record's ids name a device of the family (mac_type set), -1
// otherwise (mac_type left as it was).
std::int32_t swiv_set_mac_type(swiv_hw* hw);
// Sets the emulation flag from the platform register, the MAC type, then the
// PF or VF operations; -1 for an unknown MAC type.
std::int32_t swiv_init_shared_code(swiv_hw* hw);

std::int32_t swiv_reset_hw(swiv_hw* hw);
std::int32_t swiv_init_hw(swiv_hw* hw);
std::int32_t swiv_start_hw(swiv_hw* hw);
std::int32_t swiv_stop_hw(swiv_hw* hw);
std::int32_t swiv_get_bus_info(swiv_hw* hw);
bool swiv_is_slot_appropriate(swiv_hw* hw);
std::int32_t swiv_set_vlan_membership(swiv_hw* hw, std::uint32_t vid, std::uint8_t vsi, bool set);
std::int32_t swiv_read_mac_addr(swiv_hw* hw);
std::int32_t swiv_update_uc_addr(swiv_hw* hw, std::uint16_t glort, const std::uint8_t* mac, std::uint16_t vid,
                                 bool add, std::uint8_t flags);
std::int32_t swiv_update_mc_addr(swiv_hw* hw, std::uint16_t glort, const std::uint8_t* mac, std::uint16_t vid,
                                 bool add);
void swiv_update_hw_stats(swiv_hw* hw, swiv_counters* stats);
void swiv_rebind_hw_stats(swiv_hw* hw, swiv_counters* stats);
std::int32_t swiv_configure_dglort_map(swiv_hw* hw, swiv_dglort_plan* plan);
void swiv_set_dma_mask(swiv_hw* hw, std::uint64_t mask);
std::int32_t swiv_get_fault(swiv_hw* hw, int group, swiv_fault_report* fault);
