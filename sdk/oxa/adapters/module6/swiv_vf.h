// Operations of a switch VF behind the hardware record's operation slots.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module6/swiv_type.h"

std::int32_t swiv_init_ops_vf(swiv_hw* hw);

std::int32_t swiv_stop_hw_vf(swiv_hw* hw);
std::int32_t swiv_reset_hw_vf(swiv_hw* hw);
std::int32_t swiv_init_hw_vf(swiv_hw* hw);
std::int32_t swiv_read_mac_addr_vf(swiv_hw* hw);
bool swiv_is_slot_appropriate_vf(swiv_hw* hw);
void swiv_update_hw_stats_vf(swiv_hw* hw, swiv_counters* counters);
void swiv_rebind_hw_stats_vf(swiv_hw* hw, swiv_counters* counters);
std::int32_t swiv_configure_dglort_map_vf(swiv_hw* hw, swiv_dglort_plan* plan);
