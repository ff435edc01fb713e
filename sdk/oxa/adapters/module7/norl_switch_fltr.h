// The switch filters the rest of the system asks for: lists of MAC, MAC and
// VLAN, VLAN and ethertype filters of a VSI, promiscuous rules, the default
// VSI of a port or direction, removing every filter of a VSI and printing the
// kept rules. Each operation fills what follows from the lookup kind and
// hands the filter to the rule management of norl_switch_rule.h.
//
// Also the walks over the kept rules after a reset: rules in force are set
// aside on each recipe's replay list and added again VSI by VSI (or all at
// once), and the replay sequence of a VSI's whole configuration.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module7/norl_switch.h"
#include "sdk/oxa/adapters/module7/norl_switch_rule.h"
#include "sdk/oxa/adapters/module7/norl_type.h"

// ---- promiscuous mask ----

inline constexpr std::uint8_t NORL_PROMISC_UCAST_RX = 0x01;
inline constexpr std::uint8_t NORL_PROMISC_UCAST_TX = 0x02;
inline constexpr std::uint8_t NORL_PROMISC_MCAST_RX = 0x04;
inline constexpr std::uint8_t NORL_PROMISC_MCAST_TX = 0x08;
inline constexpr std::uint8_t NORL_PROMISC_BCAST_RX = 0x10;
inline constexpr std::uint8_t NORL_PROMISC_BCAST_TX = 0x20;
inline constexpr std::uint8_t NORL_PROMISC_VLAN_RX = 0x40;
inline constexpr std::uint8_t NORL_PROMISC_VLAN_TX = 0x80;

// The rule id fields of the direction default VSI read this after a clear.
inline constexpr std::uint16_t NORL_DFLT_RULE_ID_CLEARED = 5;

// ---- filter lists ----
//
// Each walks a list of NORL_FLTR_LIST_ENTRY, stores each entry's result in
// its status and stops at the first failure, returning it. A null record or
// list gives -1; an entry of another lookup type gives -1.

// Lookup type 1. Unicast MACs new to the switch go to the firmware together,
// in commands of at most 128 rules; multicast MACs one by one.
[[nodiscard]] NORL_STATUS norl_add_mac(NORL_HW* hw, NORL_LIST_ENTRY* list);
[[nodiscard]] NORL_STATUS norl_remove_mac(NORL_HW* hw, NORL_LIST_ENTRY* list);
// Lookup type 2.
[[nodiscard]] NORL_STATUS norl_add_mac_vlan(NORL_HW* hw, NORL_LIST_ENTRY* list);
[[nodiscard]] NORL_STATUS norl_remove_mac_vlan(NORL_HW* hw, NORL_LIST_ENTRY* list);
// Lookup type 4.
[[nodiscard]] NORL_STATUS norl_add_vlan(NORL_HW* hw, NORL_LIST_ENTRY* list);
[[nodiscard]] NORL_STATUS norl_remove_vlan(NORL_HW* hw, NORL_LIST_ENTRY* list);
// Lookup types 0 and 8.
[[nodiscard]] NORL_STATUS norl_add_eth_mac(NORL_HW* hw, NORL_LIST_ENTRY* list);
[[nodiscard]] NORL_STATUS norl_remove_eth_mac(NORL_HW* hw, NORL_LIST_ENTRY* list);

// ---- promiscuous rules ----

// One rule per class bit of the mask (lookup type 3, or 9 with the VLAN id
// when a VLAN bit is asked for).
[[nodiscard]] NORL_STATUS norl_set_vsi_promisc(NORL_HW* hw, std::uint16_t vsi_handle,
                                               std::uint8_t promisc_mask, std::uint16_t vid);
// Removes the VSI's rules (type 9 when vid is non-zero, else 3) whose bits
// all lie within the mask.
[[nodiscard]] NORL_STATUS norl_clear_vsi_promisc(NORL_HW* hw, std::uint16_t vsi_handle,
                                                 std::uint8_t promisc_mask, std::uint16_t vid);
// For every VLAN the VSI has a VLAN rule for: set (rm_vlan_promisc false) or
// clear the mask with that VLAN id.
[[nodiscard]] NORL_STATUS norl_set_vlan_vsi_promisc(NORL_HW* hw, std::uint16_t vsi_handle,
                                                    std::uint8_t promisc_mask,
                                                    bool rm_vlan_promisc);
// The OR of the bits of the VSI's rules of type 3 (9); the VLAN id reads 0.
[[nodiscard]] NORL_STATUS norl_get_vsi_promisc(NORL_HW* hw, std::uint16_t vsi_handle,
                                               std::uint8_t* promisc_mask, std::uint16_t* vid);
[[nodiscard]] NORL_STATUS norl_get_vsi_vlan_promisc(NORL_HW* hw, std::uint16_t vsi_handle,
                                                    std::uint8_t* promisc_mask, std::uint16_t* vid);

// ---- default VSI ----

// The default receive VSI of port pi (lookup type 10).
[[nodiscard]] NORL_STATUS norl_cfg_dflt_vsi_per_port(NORL_HW* hw, std::uint16_t vsi_handle, bool set,
                                                     NORL_PORT_INFO* pi);
// The default VSI of one direction (NORL_FLTR_RX or NORL_FLTR_TX; lookup type 5).
[[nodiscard]] NORL_STATUS norl_cfg_dflt_vsi(NORL_PORT_INFO* pi, std::uint16_t vsi_handle, bool set,
                                            std::uint16_t direction);

// ---- whole VSI, diagnosis, loopback refresh ----

// Removes every filter of the VSI; failures are not reported (-1 only for a
// null record).
NORL_STATUS norl_remove_vsi_fltr(NORL_HW* hw, std::uint16_t vsi_handle);
// Prints the kept rules of one lookup type.
NORL_STATUS norl_dump_sw_rules(NORL_HW* hw, std::uint32_t lkup_type);
// Rewrites every transmit unicast MAC rule so that its loopback and LAN bits
// follow the current single-port flag.
[[nodiscard]] NORL_STATUS norl_refresh_tx_mac_rules(NORL_HW* hw);

// ---- helpers of the walks above ----

bool norl_rule_serves_vsi(const NORL_RULE_ENTRY* rule_entry, std::uint16_t vsi_handle);
std::uint8_t norl_rule_promisc_bits(const NORL_FLTR_INFO* fltr_info);
// Appends a copy of the filter for the VSI alone (forward to its firmware number).
[[nodiscard]] NORL_STATUS norl_copy_rule_for_vsi(NORL_HW* hw, std::uint16_t vsi_handle,
                                                 NORL_LIST_ENTRY* list,
                                                 const NORL_FLTR_INFO* fltr_info);
[[nodiscard]] NORL_STATUS norl_collect_vsi_rules(NORL_HW* hw, std::uint16_t vsi_handle,
                                                 NORL_LIST_ENTRY* rule_list, NORL_LIST_ENTRY* list);
NORL_PORT_INFO* norl_port_of_dflt_vsi(NORL_HW* hw, std::uint16_t vsi_handle);
[[nodiscard]] NORL_STATUS norl_remove_rule_list(NORL_HW* hw, std::uint32_t lkup_type,
                                                NORL_LIST_ENTRY* list);
[[nodiscard]] NORL_STATUS norl_remove_vsi_lookup_rules(NORL_HW* hw, std::uint16_t vsi_handle,
                                                       std::uint32_t lkup_type);
// Frees the NORL_FLTR_LIST_ENTRY copies of a list.
void norl_free_fltr_list(NORL_LIST_ENTRY* list);

// ---- replay and clean-up of kept rules ----

// Replays the VSI's set-aside rules of every recipe (0-63 in order).
[[nodiscard]] NORL_STATUS norl_replay_vsi(NORL_HW* hw, std::uint16_t vsi_handle);
[[nodiscard]] NORL_STATUS norl_replay_vsi_rules(NORL_HW* hw, std::uint16_t vsi_handle,
                                                std::uint32_t lkup_type, NORL_LIST_ENTRY* replay_list);
[[nodiscard]] NORL_STATUS norl_replay_vsi_adv_rules(NORL_HW* hw, std::uint16_t vsi_handle,
                                                    NORL_LIST_ENTRY* replay_list);
// Re-adds every basic rule in force, one VSI at a time.
[[nodiscard]] NORL_STATUS norl_replay_all_rules(NORL_HW* hw);
[[nodiscard]] NORL_STATUS norl_replay_rules(NORL_HW* hw, std::uint32_t lkup_type,
                                            NORL_LIST_ENTRY* rule_list);
void norl_free_replay_lists(NORL_HW* hw);
// Unlinks and frees the entries; their VSI list maps stay.
void norl_free_rule_entries(NORL_HW* hw, NORL_LIST_ENTRY* list);
void norl_free_adv_rule_entries(NORL_HW* hw, NORL_LIST_ENTRY* list);
// Frees the rules in force of all 64 recipes; returns 64.
std::uint32_t norl_free_all_rule_entries(NORL_HW* hw);

// ---- replay of a VSI's configuration after a reset ----
//
// Handle 0 first (it sets every rule in force aside), then each further
// VSI, then norl_replay_finish once.
[[nodiscard]] NORL_STATUS norl_replay_vsi_config(NORL_HW* hw, std::uint16_t vsi_handle);
[[nodiscard]] NORL_STATUS norl_replay_prepare(NORL_HW* hw);
void norl_replay_finish(NORL_HW* hw);
