// Operations of a switch PF behind the hardware record's operation slots.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module6/swiv_type.h"

// A destination-glort decoder plan: the queues, VSIs and classes that glorts
// from glort on are spread over.
struct swiv_dglort_plan {
  std::uint16_t glort;
  std::uint16_t first_queue;
  std::uint8_t first_vsi;
  std::uint8_t index;        // decoder 0-7
  std::uint8_t rss_bits;     // 0-7
  std::uint8_t class_bits;   // 0-3
  std::uint8_t vsi_bits;     // 0-6
  std::uint8_t queue_bits;   // 0-8
  std::uint8_t shared_bits;
  std::uint8_t inner_hash;
};
static_assert(sizeof(swiv_dglort_plan) == 12);

// One captured fault: function 0 is the PF, n + 1 VF n.
struct swiv_fault_report {
  std::uint64_t address;
  std::uint32_t specific;
  std::uint8_t type;
  std::uint8_t function;
};
static_assert(sizeof(swiv_fault_report) == 16);

std::int32_t swiv_init_ops_pf(swiv_hw* hw);

std::int32_t swiv_reset_hw_pf(swiv_hw* hw);
std::int32_t swiv_init_hw_pf(swiv_hw* hw);
bool swiv_is_ari_hierarchy_pf(swiv_hw* hw);
bool swiv_is_slot_appropriate_pf(swiv_hw* hw);
std::int32_t swiv_read_mac_addr_pf(swiv_hw* hw);
std::int32_t swiv_set_vlan_membership_pf(swiv_hw* hw, std::uint32_t vid, std::uint8_t vsi, bool set);
void swiv_relink_interrupt_moderators_pf(swiv_hw* hw);
std::int32_t swiv_program_dglort_pf(swiv_hw* hw, swiv_dglort_plan* plan);
void swiv_update_hw_stats_pf(swiv_hw* hw, swiv_counters* counters);
void swiv_rebind_hw_stats_pf(swiv_hw* hw, swiv_counters* counters);
void swiv_set_dma_mask_pf(swiv_hw* hw, std::uint64_t mask);
std::int32_t swiv_get_fault_pf(swiv_hw* hw, int group, swiv_fault_report* report);
std::int32_t swiv_get_host_state_pf(swiv_hw* hw, bool* ready);
