// Register operations of a switch VF: stop (which leaves the permanent MAC
// address and the interrupt scale in the queue base registers for the next
// initialisation), reset through the VF control register, initialisation that
// counts the queues the PF gave it, the MAC address from queue 0's base
// registers and the queue statistics; and the operation set that attaches them.
#include "sdk/oxa/adapters/module6/swiv_vf.h"

#include "sdk/oxa/adapters/module6/swiv_common.h"
#include "sdk/oxa/adapters/module6/swiv_mbx.h"
#include "sdk/oxa/adapters/module6/swiv_vf_msg.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Register numbers of the VF's window (32-bit register indices).
constexpr std::uint32_t SWIV_VF_REG_CTRL = 0x0;
constexpr std::uint32_t SWIV_VF_CTRL_RESET = 0x8;
constexpr std::uint32_t SWIV_VF_REG_RX_BASE_LOW = 0x4000;
constexpr std::uint32_t SWIV_VF_REG_RX_BASE_HIGH = 0x4001;
constexpr std::uint32_t SWIV_VF_REG_RX_QCTL = 0x4006;
constexpr std::uint32_t SWIV_VF_REG_TX_BASE_LOW = 0x8000;
constexpr std::uint32_t SWIV_VF_REG_TX_BASE_HIGH = 0x8001;
constexpr std::uint32_t SWIV_VF_REG_TX_RING_LENGTH = 0x8002;
constexpr std::uint32_t SWIV_VF_REG_TX_QCTL = 0x8007;
constexpr std::uint32_t SWIV_VF_REG_TX_CACHE_LOCATION = 0x800C;
constexpr std::uint32_t SWIV_VF_QUEUE_STRIDE = 0x40;
// Upper limit of the queue scan in swiv_init_hw_vf: indices 0 to 15 are the most it will probe.
constexpr std::uint32_t SWIV_VF_MAX_QUEUES = 16;
// All ones is the value a register read is compared with to decide that a queue does not exist.
constexpr std::uint32_t SWIV_VF_ABSENT = 0xFFFFFFFFu;
constexpr std::uint32_t SWIV_VF_DEBUG_ENTRY = 0x00010000;

std::uint32_t SwivVfRead(swiv_hw* hw, std::uint32_t reg) { return OxaReadMacRegister32Value(hw->back, reg); }

// The write status is dropped, so code that must know whether a write took effect has to read the
// register back, as swiv_reset_hw_vf does.
void SwivVfWrite(swiv_hw* hw, std::uint32_t reg, std::uint32_t value) {
  (void)OxaWriteMacRegister32(hw->back, reg, value);
}

// Queue registers repeat every 0x40 indices: the ring length register of queue 3 is 0x8002 + 0x40
// * 3 = 0x80C2.
std::uint32_t SwivVfQueueReg(std::uint32_t base, std::uint32_t queue) { return base + SWIV_VF_QUEUE_STRIDE * queue; }

// Bit 0 of the first byte marks a group address, so multicast and broadcast both fail there. After
// that a single nonzero byte is enough: 00:00:00:00:00:01 passes, all zeros does not.
bool SwivVfIsValidUnicast(const std::uint8_t* mac) {
  if (mac[0] & 0x01) return false;
  for (int i = 0; i < 6; ++i)
    if (mac[i] != 0) return true;
  return false;
}

}  // namespace

// Stops the queues before it overwrites their base registers. SWIV_QUEUES_BUSY does not end the
// function: the registers are still written and the status is passed up, which lets
// swiv_reset_hw_vf go on. Any other failure returns before a register is written here. With
// max_queues at 0 the loop saves nothing.
std::int32_t swiv_stop_hw_vf(swiv_hw* hw) {
  OxaDebugPrint(SWIV_VF_DEBUG_ENTRY, "Entering %s\n", "swiv_stop_hw_vf");
  const std::int32_t status = swiv_stop_hw_generic(hw);
  if (status != 0 && status != SWIV_QUEUES_BUSY) return status;
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  const std::uint8_t* mac = hw->perm_addr;
  // Address 02:1F:5A:12:34:56 becomes low 0x12345600 and high 0xFF021F5A. The zero low byte and
  // the 0xFF top byte are the marks swiv_read_mac_addr_vf checks, so both functions must change
  // together. Without a valid address both words stay 0, and a later read is refused for want of
  // the 0xFF.
  if (SwivVfIsValidUnicast(mac)) {
    low = static_cast<std::uint32_t>(mac[3]) << 24 | static_cast<std::uint32_t>(mac[4]) << 16 |
          static_cast<std::uint32_t>(mac[5]) << 8;
    high = 0xFF000000u | static_cast<std::uint32_t>(mac[0]) << 16 | static_cast<std::uint32_t>(mac[1]) << 8 | mac[2];
  }
  for (std::uint32_t q = 0; q < hw->max_queues; ++q) {
    SwivVfWrite(hw, SwivVfQueueReg(SWIV_VF_REG_TX_BASE_LOW, q), low);
    SwivVfWrite(hw, SwivVfQueueReg(SWIV_VF_REG_TX_BASE_HIGH, q), high);
    SwivVfWrite(hw, SwivVfQueueReg(SWIV_VF_REG_RX_BASE_LOW, q), low);
    SwivVfWrite(hw, SwivVfQueueReg(SWIV_VF_REG_RX_BASE_HIGH, q), high);
    // Bits 9 to 11 are where swiv_init_hw_vf looks for the scale: 3 is written as 0x600 and read
    // back as 3.
    SwivVfWrite(hw, SwivVfQueueReg(SWIV_VF_REG_TX_RING_LENGTH, q), static_cast<std::uint32_t>(hw->itr_scale) << 9);
  }
  return status;
}

// The stop comes first so that the address and scale are already in the registers when the reset
// bit is raised. Busy queues are counted and tolerated; other stop failures leave the control
// register untouched.
std::int32_t swiv_reset_hw_vf(swiv_hw* hw) {
  OxaDebugPrint(SWIV_VF_DEBUG_ENTRY, "Entering %s\n", "swiv_reset_hw_vf");
  const std::int32_t status = swiv_stop_hw_vf(hw);
  if (status == SWIV_QUEUES_BUSY)
    hw->reset_while_pending += 1;  // the reset below stops them
  else if (status != 0)
    return status;
  SwivVfWrite(hw, SWIV_VF_REG_CTRL, SWIV_VF_CTRL_RESET);
  (void)SwivVfRead(hw, SWIV_VF_REG_CTRL);
  // The read before this delay pushes the posted write out to the device, so the 1000 microseconds
  // are counted with the reset bit really set.
  OxaDelayMicroseconds(1000);
  SwivVfWrite(hw, SWIV_VF_REG_CTRL, 0);
  // The bit has to read 0 once cleared. An all-ones read has it set as well and so also gives
  // SWIV_RESET_STUCK.
  return (SwivVfRead(hw, SWIV_VF_REG_CTRL) & SWIV_VF_CTRL_RESET) ? SWIV_RESET_STUCK : 0;
}

std::int32_t swiv_init_hw_vf(swiv_hw* hw) {
  OxaDebugPrint(SWIV_VF_DEBUG_ENTRY, "Entering %s\n", "swiv_init_hw_vf");
  const std::uint32_t first_location = SwivVfRead(hw, SWIV_VF_REG_TX_CACHE_LOCATION);
  // Queue 0 must answer in both directions; otherwise the VF has no queues and max_queues is set
  // to 0.
  if (SwivVfRead(hw, SWIV_VF_REG_TX_QCTL) == SWIV_VF_ABSENT || SwivVfRead(hw, SWIV_VF_REG_RX_QCTL) == SWIV_VF_ABSENT) {
    hw->max_queues = 0;
    return SWIV_NO_QUEUES;
  }
  // The VF's queues are the run of queues with their own cache location.
  std::uint32_t count = 1;
  // A location equal to queue 0's ends the run, since that queue has none of its own. Locations
  // 0x100, 0x140, 0x100 give a count of 2. If queue 0's location reads as absent the scan is
  // skipped and the count stays 1.
  while (first_location != SWIV_VF_ABSENT && count < SWIV_VF_MAX_QUEUES) {
    const std::uint32_t location = SwivVfRead(hw, SwivVfQueueReg(SWIV_VF_REG_TX_CACHE_LOCATION, count));
    if (location == SWIV_VF_ABSENT || location == first_location) break;
    if (SwivVfRead(hw, SwivVfQueueReg(SWIV_VF_REG_TX_QCTL, count)) == SWIV_VF_ABSENT ||
        SwivVfRead(hw, SwivVfQueueReg(SWIV_VF_REG_RX_QCTL, count)) == SWIV_VF_ABSENT)
      break;
    ++count;
  }
  // max_queues is set only after the counted queues are disabled. On failure it becomes 0, so the
  // loop in swiv_stop_hw_vf covers no queue.
  const std::int32_t status = swiv_disable_queues_generic(hw, static_cast<std::uint16_t>(count));
  if (status != 0) {
    hw->max_queues = 0;
    return status;
  }
  hw->max_queues = static_cast<std::uint16_t>(count);
  // The default VLAN id is taken from bits 16 to 27: a register value of 0x00640000 gives VLAN
  // 100.
  hw->default_vid = static_cast<std::uint16_t>((SwivVfRead(hw, SWIV_VF_REG_TX_QCTL) >> 16) & 0xFFF);
  hw->itr_scale = static_cast<std::uint8_t>((SwivVfRead(hw, SWIV_VF_REG_TX_RING_LENGTH) >> 9) & 0x7);
  return 0;
}

// Reverses the packing done in swiv_stop_hw_vf. The address can be found only while queue 0's base
// registers still hold that form, so it must be read before a ring address is written there. Both
// marks are checked before perm_addr and addr change, so a refused read leaves the record as it
// was.
std::int32_t swiv_read_mac_addr_vf(swiv_hw* hw) {
  OxaDebugPrint(SWIV_VF_DEBUG_ENTRY, "Entering %s\n", "swiv_read_mac_addr_vf");
  const std::uint32_t low = SwivVfRead(hw, SWIV_VF_REG_TX_BASE_LOW);
  if ((low & 0xFF) != 0) return SWIV_BAD_MAC_ADDRESS;
  const std::uint32_t high = SwivVfRead(hw, SWIV_VF_REG_TX_BASE_HIGH);
  if ((high >> 24) != 0xFF) return SWIV_BAD_MAC_ADDRESS;
  const std::uint8_t mac[6] = {static_cast<std::uint8_t>(high >> 16), static_cast<std::uint8_t>(high >> 8),
                               static_cast<std::uint8_t>(high),       static_cast<std::uint8_t>(low >> 24),
                               static_cast<std::uint8_t>(low >> 16),  static_cast<std::uint8_t>(low >> 8)};
  for (int i = 0; i < 6; ++i) {
    hw->perm_addr[i] = mac[i];
    hw->addr[i] = mac[i];
  }
  return 0;
}

bool swiv_is_slot_appropriate_vf(swiv_hw* hw) {
  (void)hw;
  OxaDebugPrint(SWIV_VF_DEBUG_ENTRY, "Entering %s\n", "swiv_is_slot_appropriate_vf");
  return true;
}

void swiv_update_hw_stats_vf(swiv_hw* hw, swiv_counters* counters) {
  OxaDebugPrint(SWIV_VF_DEBUG_ENTRY, "Entering %s\n", "swiv_update_hw_stats_vf");
  (void)swiv_update_hw_stats_q(hw, counters->q, 0, hw->max_queues);
}

void swiv_rebind_hw_stats_vf(swiv_hw* hw, swiv_counters* counters) {
  OxaDebugPrint(SWIV_VF_DEBUG_ENTRY, "Entering %s\n", "swiv_rebind_hw_stats_vf");
  // The ids must be forgotten before the update that follows, and both calls cover the same queues
  // from 0 up to max_queues.
  swiv_forget_queue_stats_ids(counters->q, 0, hw->max_queues);
  swiv_update_hw_stats_vf(hw, counters);
}

std::int32_t swiv_configure_dglort_map_vf(swiv_hw* hw, swiv_dglort_plan* plan) {
  (void)hw;
  OxaDebugPrint(SWIV_VF_DEBUG_ENTRY, "Entering %s\n", "swiv_configure_dglort_map_vf");
  // A VF's glorts are the PF's to plan: nothing is written.
  return plan == nullptr ? SWIV_BAD_PARAMETER : 0;
}

// The generic set-up runs first so that the VF functions assigned below win over whatever slots it
// fills. Its result is dropped; the status returned is that of the mailbox set-up, which is given
// the VF's handler table.
std::int32_t swiv_init_ops_vf(swiv_hw* hw) {
  OxaDebugPrint(SWIV_VF_DEBUG_ENTRY, "Entering %s\n", "swiv_init_ops_vf");
  (void)swiv_init_ops_generic(hw);
  swiv_mac_ops& ops = hw->mac_ops;
  ops.reset_hw = swiv_reset_hw_vf;
  ops.init_hw = swiv_init_hw_vf;
  ops.start_hw = swiv_start_hw_generic;
  ops.stop_hw = swiv_stop_hw_vf;
  ops.get_host_state = swiv_get_host_state_generic;
  ops.is_slot_appropriate = swiv_is_slot_appropriate_vf;
  ops.read_mac_addr = swiv_read_mac_addr_vf;
  ops.update_hw_stats = swiv_update_hw_stats_vf;
  ops.rebind_hw_stats = swiv_rebind_hw_stats_vf;
  ops.configure_dglort_map = swiv_configure_dglort_map_vf;
  // VLAN membership, address, xcast, lport and moderator requests are
  // messages to the PF.
  ops.set_vlan_membership = swiv_set_vlan_membership_vf;
  ops.update_uc_addr = swiv_update_uc_addr_vf;
  ops.update_mc_addr = swiv_update_mc_addr_vf;
  ops.update_xcast_mode = swiv_update_xcast_mode_vf;
  ops.relink_interrupt_moderators = swiv_relink_interrupt_moderators_vf;
  ops.update_lport_state = swiv_update_lport_state_vf;
  hw->max_msix_vectors = swiv_get_pcie_msix_count_generic(hw);
  return swiv_pfvf_mbx_init(hw, &hw->mbx, swiv_vf_msg_handlers, 0);
}
