// A switch PF's management of its virtual functions: the PF-side VF record,
// the pool arithmetic that places each VF's queues and interrupt vectors, the
// VF-resource operations behind the iov_ops slots, and the PF's handlers for
// the messages a VF sends over its mailbox.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sdk/oxa/adapters/module6/swiv_mbx.h"
#include "sdk/oxa/adapters/module6/swiv_type.h"

// One VF as its PF sees it. The mailbox comes first so that a handler given
// the mailbox has the record.
struct swiv_vf_info {
  swiv_mailbox mbx;        // PF side of this VF's mailbox
  std::int32_t rate;       // transmit rate limit in Mb/s, 0 = unlimited
  std::uint16_t glort;     // 0 = none
  std::uint16_t own_vid;   // VLAN chosen for the VF
  std::uint16_t port_vid;  // port VLAN the PF imposes, 0 = none
  std::uint8_t mac[6];     // address given to the VF, all zero = none
  std::uint8_t vsi;
  std::uint8_t vf_index;
  // Bits 0-2 xcast modes 0-2 allowed, bit 3 lport allowed (mode 3); bits 4-7
  // the enabled mode as 0x10 << mode. The lport is enabled when flags > 15.
  std::uint8_t flags;
};
using swiv_vf_record = swiv_vf_info;
static_assert(offsetof(swiv_vf_info, mbx) == 0);
static_assert(sizeof(void*) != 8 || sizeof(swiv_vf_info) == 2816);
static_assert(sizeof(void*) != 8 || offsetof(swiv_vf_info, mac) == 2802);
static_assert(sizeof(void*) != 8 || offsetof(swiv_vf_info, flags) == 2810);
static_assert(sizeof(void*) != 4 || sizeof(swiv_vf_info) == 2764);
static_assert(sizeof(void*) != 4 || offsetof(swiv_vf_info, mac) == 2754);
static_assert(sizeof(void*) != 4 || offsetof(swiv_vf_info, flags) == 2762);

inline constexpr std::uint8_t SWIV_VF_FLAG_LPORT = 0x08;
inline constexpr std::uint8_t SWIV_VF_FLAGS_ALLOWED = 0x0F;
inline constexpr std::uint8_t SWIV_VF_FLAGS_ENABLED = 0xF0;
inline constexpr std::uint16_t SWIV_VF_MAX_POOLS = 64;
inline constexpr std::uint32_t SWIV_XCAST_MODE_NONE = 4;  // no mode the VF may have

// Pool arithmetic for P pools and V VFs (hardware record's num_pools, num_vfs).
std::uint16_t swiv_pool_queue_count(std::uint16_t pools);
std::uint16_t swiv_pool_vector_count(std::uint16_t pools);
std::uint16_t swiv_vf_first_queue(const swiv_hw* hw, std::uint16_t vf);
std::uint16_t swiv_vf_first_vector(const swiv_hw* hw, std::uint16_t vf);
std::uint16_t swiv_vf_map_stride(const swiv_hw* hw);

// The iov_ops slots.
std::int32_t swiv_iov_spread_vf_resources_pf(swiv_hw* hw, std::uint16_t vf_count, std::uint16_t pool_count);
std::int32_t swiv_iov_set_vf_rate_pf(swiv_hw* hw, std::uint16_t vf, int rate);
std::int32_t swiv_iov_link_vf_moderators_pf(swiv_hw* hw, std::uint16_t vf);
std::int32_t swiv_iov_push_default_mac_vlan_pf(swiv_hw* hw, swiv_vf_info* vf);
std::int32_t swiv_iov_clear_vf_resources_pf(swiv_hw* hw, swiv_vf_info* vf);
std::int32_t swiv_iov_set_lport_pf(swiv_hw* hw, swiv_vf_info* vf, std::uint16_t lport, std::uint8_t flags);
void swiv_iov_reset_lport_pf(swiv_hw* hw, swiv_vf_info* vf);
std::int32_t swiv_iov_collect_vf_stats_pf(swiv_hw* hw, swiv_queue_counters* q, std::uint16_t vf);
// Fills the hardware record's iov_ops with the operations above.
void swiv_iov_init_ops_pf(swiv_hw* hw);

// The VLAN a VF request may use (negative: refused), and the xcast mode a VF
// gets for the one it asks for.
std::int32_t swiv_iov_choose_vid_pf(const swiv_vf_info* vf, std::uint16_t vid);
std::uint8_t swiv_iov_demote_xcast_mode_pf(const swiv_vf_info* vf, std::uint8_t mode);

// Handlers of messages from a VF (the mailbox is the VF record's).
std::int32_t swiv_iov_msg_msix_pf(swiv_hw* hw, std::uint32_t** results, swiv_mailbox* mbx);
std::int32_t swiv_iov_msg_mac_vlan_pf(swiv_hw* hw, std::uint32_t** results, swiv_mailbox* mbx);
std::int32_t swiv_iov_msg_lport_state_pf(swiv_hw* hw, std::uint32_t** results, swiv_mailbox* mbx);
// The PF's handler table for a VF's mailbox.
extern const swiv_msg_handler swiv_iov_vf_msg_handlers_pf[];
