// The MAC operations of a 10G virtual function (Frandle, Yarvel, Mendo and
// MendoEM VFs) and the map from a VF's register offsets to the PF registers
// that serve it. A VF has few registers of its own; addresses, multicast
// hashes and VLANs it asks of its PF through the mailbox.
//
// VF routines use VF-relative offsets throughout; the VF record's register
// access translates each offset once, with the VF's own number
// (varn_translate_vf_register).
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module3/varn_type.h"

// Requests a VF sends its PF: the type in bits 0-15 of word 0, an argument
// in bits 16-23; answers carry the flags.
inline constexpr std::uint32_t VARN_VF_RESET = 0x01;
inline constexpr std::uint32_t VARN_VF_SET_MAC_ADDR = 0x02;
inline constexpr std::uint32_t VARN_VF_SET_MULTICAST = 0x03;
inline constexpr std::uint32_t VARN_VF_SET_VLAN = 0x04;
inline constexpr std::uint32_t VARN_VF_SET_MACVLAN = 0x06;
inline constexpr std::uint32_t VARN_VT_MSGINFO_SHIFT = 16;
inline constexpr std::uint32_t VARN_VT_MSGTYPE_CTS = 0x20000000;
inline constexpr std::uint32_t VARN_VT_MSGTYPE_NACK = 0x40000000;
inline constexpr std::uint32_t VARN_VT_MSGTYPE_ACK = 0x80000000;
// At most this many multicast hashes fit one request.
inline constexpr std::uint32_t VARN_VF_MAX_MC_HASHES = 30;
// Queues a VF owns: its queue i is PF queue 4 * vf + i.
inline constexpr std::uint32_t VARN_VF_QUEUES = 4;

// The PF register that serves VF register `reg` of VF number `vf`; offsets
// the map does not know are returned unchanged.
std::uint32_t varn_translate_vf_register(std::uint32_t reg, std::uint32_t vf);

// Fills the VF MAC operation set and the mailbox parameter routine.
VARN_STATUS varn_init_ops_vf(VARN_HW* hw);

VARN_STATUS varn_init_hw_vf(VARN_HW* hw);
VARN_STATUS varn_reset_hw_vf(VARN_HW* hw);
VARN_STATUS varn_start_hw_vf(VARN_HW* hw);
VARN_STATUS varn_get_mac_addr_vf(VARN_HW* hw, std::uint8_t* addr);
VARN_STATUS varn_stop_adapter_vf(VARN_HW* hw);
VARN_STATUS varn_setup_link_vf(VARN_HW* hw, std::uint32_t speed, bool wait);
VARN_STATUS varn_check_link_vf(VARN_HW* hw, std::uint32_t* speed, bool* link_up, bool wait);
VARN_STATUS varn_set_rar_vf(VARN_HW* hw, std::uint32_t index, const std::uint8_t* addr, std::uint32_t pool,
                            std::uint32_t enable);
VARN_STATUS varn_set_uc_addr_vf(VARN_HW* hw, std::uint32_t index, const std::uint8_t* addr);
VARN_STATUS varn_update_mc_addr_list_vf(VARN_HW* hw, std::uint8_t* list, std::uint32_t count,
                                        VARN_ADDR_ITERATOR next, bool clear);
VARN_STATUS varn_set_vfta_vf(VARN_HW* hw, std::uint32_t vlan, std::uint32_t pool, bool on, bool bypass_vlvf);

// Zeroes the VF's queue registers and puts back their defaults.
void varn_clear_vf_registers(VARN_HW* hw);
// Sends a request and reads the answer of the same length into `msg`.
VARN_STATUS varn_write_msg_read_ack_vf(VARN_HW* hw, std::uint32_t* msg, std::uint16_t size);
