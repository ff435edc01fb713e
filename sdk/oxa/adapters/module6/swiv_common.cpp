// Operations common to the switch family's physical and virtual functions.
#include "sdk/oxa/adapters/module6/swiv_common.h"

#include "sdk/oxa/adapters/module6/swiv_api.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Drives queue registers and PCI configuration words through the adapter behind hw->back, and
// turns what it reads into bus figures, queue state and running totals. Disabling queues clears
// their enable bits and then polls until they have stopped. Start sets tx_ready and stop clears
// it, and the host-state check uses that flag to tell a lost setup from a device not yet started.
// Counter updates take a register's distance from a stored base, add it to a total only while the
// queue's owner id is unchanged, and then move the base forward.
std::uint32_t SwivRd(swiv_hw* hw, std::uint32_t reg) { return OxaReadMacRegister32Value(hw->back, reg); }

void SwivWr(swiv_hw* hw, std::uint32_t reg, std::uint32_t value) {
  (void)OxaWriteMacRegister32(hw->back, reg, value);
}

// Codes 0, 1 and 2 become 1, 2 and 3; a larger code gives 0, which stands for an unrecognised
// size.
std::uint32_t SwivPayload(std::uint32_t code) { return code <= 2 ? code + 1 : 0; }

// A queue is stopped when both its controls read all ones (gone) or show
// their enable bit clear.
bool SwivQueueStopped(swiv_hw* hw, std::uint32_t q) {
  const std::uint32_t tx = SwivRd(hw, SWIV_REG_TXDCTL(q));
  const std::uint32_t rx = SwivRd(hw, SWIV_REG_RXQCTL(q));
  // All ones also has the enable bit set, so without its own test a device that is gone would look
  // like a queue still running.
  const bool tx_done = tx == 0xFFFFFFFFu || (tx & SWIV_TXDCTL_ENABLE) == 0;
  const bool rx_done = rx == 0xFFFFFFFFu || (rx & SWIV_RXQCTL_ENABLE) == 0;
  return tx_done && rx_done;
}

}  // namespace

std::int32_t swiv_init_ops_generic(swiv_hw* hw) {
  hw->mac_ops.get_bus_info = swiv_get_bus_info_generic;
  // swiv_get_host_state_generic tests for this value and asks for a port map while it is still in
  // place.
  hw->dglort_map = SWIV_DGLORT_MAP_NONE;
  return SWIV_SUCCESS;
}

std::uint16_t swiv_get_pcie_msix_count_generic(swiv_hw* hw) {
  // The low 11 bits hold the table size minus one, so a field of 0x0FF means 256 vectors. Larger
  // tables are capped at 256.
  const std::uint32_t count = (OxaReadAdapterPciConfig16(hw->back, SWIV_PCI_MSIX_CONTROL) & 0x7FFu) + 1;
  return static_cast<std::uint16_t>(count > 256 ? 256 : count);
}

// The low four bits give the rate per lane in megatransfers per second. Capability and status
// words share this layout, so one decoder serves both; an unlisted code gives 0.
std::uint32_t swiv_decode_link_speed(std::uint16_t word) {
  switch (word & 0xF) {
    case 1:
      return 2500;
    case 2:
      return 5000;
    case 3:
      return 8000;
    default:
      return 0;
  }
}

// The cases are lane counts left in place at bits 4 to 9: a word of 0x0083 keeps 0x80 and gives 8
// lanes. Other widths give 0.
std::uint32_t swiv_decode_link_width(std::uint16_t word) {
  switch (word & 0x3F0) {
    case 0x10:
      return 1;
    case 0x20:
      return 2;
    case 0x40:
      return 4;
    case 0x80:
      return 8;
    default:
      return 0;
  }
}

std::int32_t swiv_get_bus_info_generic(swiv_hw* hw) {
  const std::uint16_t link_caps = OxaReadAdapterPciConfig16(hw->back, SWIV_PCI_LINK_CAPS);
  hw->bus_caps.speed = swiv_decode_link_speed(link_caps);
  hw->bus_caps.width = swiv_decode_link_width(link_caps);
  hw->bus_caps.payload = SwivPayload(OxaReadAdapterPciConfig16(hw->back, SWIV_PCI_DEVICE_CAPS) & 0x7u);
  const std::uint16_t link_status = OxaReadAdapterPciConfig16(hw->back, SWIV_PCI_LINK_STATUS);
  hw->bus.speed = swiv_decode_link_speed(link_status);
  hw->bus.width = swiv_decode_link_width(link_status);
  // The control word holds the payload code in bits 5 to 7, while the capabilities word has it in
  // bits 0 to 2, hence the shift here only.
  hw->bus.payload = SwivPayload((OxaReadAdapterPciConfig16(hw->back, SWIV_PCI_DEVICE_CONTROL) >> 5) & 0x7u);
  return SWIV_SUCCESS;
}

std::int32_t swiv_disable_queues_generic(swiv_hw* hw, std::uint16_t count) {
  // Cleared before the hw_addr test, so a device without mapped registers is marked as not started
  // too.
  hw->tx_ready = 0;
  if (hw->hw_addr == nullptr) return SWIV_SUCCESS;
  for (std::uint32_t q = 0; q < count; ++q) {
    SwivWr(hw, SWIV_REG_TXDCTL(q), SwivRd(hw, SWIV_REG_TXDCTL(q)) & ~SWIV_TXDCTL_ENABLE);
    SwivWr(hw, SWIV_REG_RXQCTL(q), SwivRd(hw, SWIV_REG_RXQCTL(q)) & ~SWIV_RXQCTL_ENABLE);
  }
  (void)SwivRd(hw, SWIV_REG_CTRL);
  // The register read just before pushes the posted writes out to the device, so the delay begins
  // after they have arrived.
  OxaDelayMicroseconds(1);
  // One budget serves all queues together. Each check that finds a queue still running costs one
  // unit and one microsecond, so with 1000 units the 1000th such check gives up.
  std::uint32_t budget = SWIV_QUEUE_DISABLE_BUDGET;
  std::uint32_t q = 0;
  while (q < count) {
    if (SwivQueueStopped(hw, q)) {
      ++q;
      continue;
    }
    if (--budget == 0) return SWIV_QUEUES_BUSY;
    OxaDelayMicroseconds(1);
  }
  return SWIV_SUCCESS;
}

std::int32_t swiv_start_hw_generic(swiv_hw* hw) {
  hw->tx_ready = 1;
  return SWIV_SUCCESS;
}

std::int32_t swiv_stop_hw_generic(swiv_hw* hw) { return swiv_disable_queues_generic(hw, hw->max_queues); }

// get_host_state nonzero means the host is not ready yet. It is set whenever queue 0 is gone or
// disabled, and cleared here only once the mailbox is open and a port map is assigned.
std::int32_t swiv_get_host_state_generic(swiv_hw* hw, bool* ready) {
  std::int32_t status = SWIV_SUCCESS;
  const std::uint32_t txdctl = SwivRd(hw, SWIV_REG_TXDCTL(0));
  // Processing comes before the tests of the mailbox's timeout and state below, so they see what
  // it changed.
  if (hw->mbx.ops.process != nullptr) (void)hw->mbx.ops.process(hw, &hw->mbx);
  const bool gone = txdctl == 0xFFFFFFFFu;
  const bool disabled = (txdctl & SWIV_TXDCTL_ENABLE) == 0;
  if (gone || disabled) hw->get_host_state = 1;
  if (hw->get_host_state != 0 && !gone) {
    // A disabled queue 0 calls for a reset only after start has set tx_ready; before that it is
    // the expected state. A zero mailbox timeout calls for one in either case.
    if ((hw->tx_ready != 0 && disabled) || hw->mbx.timeout == 0) {
      status = SWIV_RESET_WANTED;
    } else if (hw->mbx.state == SWIV_MBX_STATE_OPEN) {
      if (hw->dglort_map != SWIV_DGLORT_MAP_NONE) {
        hw->get_host_state = 0;
      } else if (hw->mac_ops.request_lport_map != nullptr) {
        // *ready keeps the caller's value on this path, and the status is that of the request.
        return hw->mac_ops.request_lport_map(hw);
      }
    }
  }
  if (ready != nullptr) *ready = hw->get_host_state == 0;
  return status;
}

std::uint32_t swiv_read_hw_stats_32b(swiv_hw* hw, std::uint32_t reg, swiv_counter* counter) {
  // Zeroing base_high also drops the owner id kept there for packet counters, so the queue update
  // in progress adds nothing to its totals.
  if (hw->hw_addr == nullptr) {
    counter->base_high = 0;
    return 0;
  }
  // Unsigned subtraction survives a wrap: a base of 0xFFFFFFF0 and a reading of 0x10 give 0x20.
  return SwivRd(hw, reg) - counter->base_low;
}

std::uint64_t swiv_read_hw_stats_48b(swiv_hw* hw, std::uint32_t reg, swiv_counter* counter) {
  std::uint32_t high = SwivRd(hw, reg + 1);
  std::uint32_t low = 0;
  std::uint32_t again = 0;
  // The two halves are separate registers. If the high half differs before and after the low read,
  // the low half may have wrapped in between, so it is read again against the new high half.
  for (;;) {
    low = SwivRd(hw, reg);
    again = SwivRd(hw, reg + 1);
    if (again == high) break;
    high = again;
  }
  const std::uint64_t delta = ((static_cast<std::uint64_t>(high - counter->base_high) << 32) + low) -
                              counter->base_low;
  // The mask makes the subtraction work modulo 2^48: a base of 0xFFFF:FFFFFFF0 and a reading of
  // 0:00000010 give 0x20.
  return delta & 0xFFFFFFFFFFFFull;
}

void swiv_update_hw_base_48b(swiv_counter* counter, std::uint64_t delta) {
  if (delta == 0) return;
  // The 64-bit sum carries into the high word: base_low 0xFFFFFFF0 plus 0x20 leaves 0x10 and adds
  // 1 to base_high.
  const std::uint64_t sum = static_cast<std::uint64_t>(counter->base_low) + delta;
  counter->base_low = static_cast<std::uint32_t>(sum);
  counter->base_high += static_cast<std::uint32_t>(sum >> 32);
}

void swiv_update_hw_stats_tx_q(swiv_hw* hw, swiv_queue_counters* q, std::uint32_t queue) {
  std::uint32_t id = SwivRd(hw, SWIV_REG_TXQCTL(queue)) & SWIV_TXQCTL_ID_MASK;
  std::uint32_t packets = 0;
  std::uint64_t bytes = 0;
  // The owner id is read on both sides of the counters. If it changed, the readings may mix two
  // owners, so they are taken again until both ids agree.
  for (;;) {
    packets = swiv_read_hw_stats_32b(hw, SWIV_REG_TX_PACKETS(queue), &q->tx_packets);
    bytes = packets != 0 ? swiv_read_hw_stats_48b(hw, SWIV_REG_TX_BYTES(queue), &q->tx_bytes) : 0;
    const std::uint32_t again = SwivRd(hw, SWIV_REG_TXQCTL(queue)) & SWIV_TXQCTL_ID_MASK;
    if (again == id) break;
    id = again;
  }
  // The valid bit keeps a real id of 0 apart from a stored 0, which means that no owner is known.
  id |= SWIV_STATS_ID_VALID;
  // The packet counter is 32 bits wide, so its base_high is free to hold the owner id. Traffic is
  // credited only when the owner is the same as at the last update.
  if (q->tx_packets.base_high == id) {
    q->tx_packets.count += packets;
    q->tx_bytes.count += bytes;
  }
  // The bases move even when nothing was credited, so a new owner's traffic is counted from this
  // point.
  q->tx_packets.base_low += packets;
  swiv_update_hw_base_48b(&q->tx_bytes, bytes);
  q->tx_packets.base_high = id;
}

void swiv_update_hw_stats_rx_q(swiv_hw* hw, swiv_queue_counters* q, std::uint32_t queue) {
  std::uint32_t id = SwivRd(hw, SWIV_REG_RXQCTL(queue)) & SWIV_RXQCTL_ID_MASK;
  std::uint32_t packets = 0;
  std::uint32_t extra = 0;
  std::uint64_t bytes = 0;
  for (;;) {
    // Read whatever the packet count is, so extra events are recorded even when no packet arrived.
    extra = swiv_read_hw_stats_32b(hw, SWIV_REG_RX_EXTRA(queue), &q->rx_extra);
    packets = swiv_read_hw_stats_32b(hw, SWIV_REG_RX_PACKETS(queue), &q->rx_packets);
    bytes = packets != 0 ? swiv_read_hw_stats_48b(hw, SWIV_REG_RX_BYTES(queue), &q->rx_bytes) : 0;
    const std::uint32_t again = SwivRd(hw, SWIV_REG_RXQCTL(queue)) & SWIV_RXQCTL_ID_MASK;
    if (again == id) break;
    id = again;
  }
  id |= SWIV_STATS_ID_VALID;
  // One id, kept in rx_packets, decides for all three receive counters.
  if (q->rx_packets.base_high == id) {
    q->rx_extra.count += extra;
    q->rx_packets.count += packets;
    q->rx_bytes.count += bytes;
  }
  q->rx_extra.base_low += extra;
  q->rx_packets.base_low += packets;
  swiv_update_hw_base_48b(&q->rx_bytes, bytes);
  q->rx_packets.base_high = id;
}

std::uint32_t swiv_update_hw_stats_q(swiv_hw* hw, swiv_queue_counters* q, std::uint32_t first, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    // q[0] belongs to hardware queue first: with first 8 and count 2, q[0] and q[1] take queues 8
    // and 9.
    swiv_update_hw_stats_tx_q(hw, &q[i], first + i);
    swiv_update_hw_stats_rx_q(hw, &q[i], first + i);
  }
  return count;
}

void swiv_forget_queue_stats_ids(swiv_queue_counters* q, std::uint32_t first, std::uint32_t count) {
  (void)first;
  for (std::uint32_t i = 0; i < count; ++i) {
    // A zero id cannot match one that carries the valid bit, so the next update only moves the
    // bases. The totals gathered so far stay.
    q[i].tx_packets.base_high = 0;
    q[i].rx_packets.base_high = 0;
  }
}
