// Operations common to the switch family's physical and virtual functions:
// bus information, MSI-X vector count, queue disable, start and stop, host
// state and the counter primitives.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module6/swiv_type.h"

// Register numbers shared by the PF and VF code (32-bit registers; q = queue).
inline constexpr std::uint32_t SWIV_REG_CTRL = 0x0;
// Register distance between neighbouring queues: RXQCTL of queue 2 is 0x4006 + 2 * 0x40 = 0x4086.
inline constexpr std::uint32_t SWIV_QUEUE_STRIDE = 0x40;
constexpr std::uint32_t SWIV_REG_RXQCTL(std::uint32_t q) { return 0x4006 + SWIV_QUEUE_STRIDE * q; }
constexpr std::uint32_t SWIV_REG_RX_PACKETS(std::uint32_t q) { return 0x400A + SWIV_QUEUE_STRIDE * q; }
constexpr std::uint32_t SWIV_REG_RX_EXTRA(std::uint32_t q) { return 0x400B + SWIV_QUEUE_STRIDE * q; }
// Low half of a 48-bit count. swiv_read_hw_stats_48b takes the high half from the next register,
// 0x400D for queue 0.
constexpr std::uint32_t SWIV_REG_RX_BYTES(std::uint32_t q) { return 0x400C + SWIV_QUEUE_STRIDE * q; }
constexpr std::uint32_t SWIV_REG_TXDCTL(std::uint32_t q) { return 0x8006 + SWIV_QUEUE_STRIDE * q; }
constexpr std::uint32_t SWIV_REG_TXQCTL(std::uint32_t q) { return 0x8007 + SWIV_QUEUE_STRIDE * q; }
constexpr std::uint32_t SWIV_REG_TX_PACKETS(std::uint32_t q) { return 0x8009 + SWIV_QUEUE_STRIDE * q; }
// Also a low half, with the high half at 0x800B for queue 0.
constexpr std::uint32_t SWIV_REG_TX_BYTES(std::uint32_t q) { return 0x800A + SWIV_QUEUE_STRIDE * q; }
inline constexpr std::uint32_t SWIV_RXQCTL_ENABLE = 0x1;
// Bits 2 to 8, compared without shifting. An id of 5 reads as 0x14 here but as 5 under the
// transmit mask, so the two forms must not be compared with each other.
inline constexpr std::uint32_t SWIV_RXQCTL_ID_MASK = 0x1FC;
inline constexpr std::uint32_t SWIV_TXDCTL_ENABLE = 0x4000;
inline constexpr std::uint32_t SWIV_TXQCTL_ID_MASK = 0x7F;
// Bit 31 lies outside both id masks, so setting it cannot alter an id.
inline constexpr std::uint32_t SWIV_STATS_ID_VALID = 0x80000000u;

// PCI configuration bytes the common code reads.
inline constexpr std::uint32_t SWIV_PCI_DEVICE_CAPS = 0x74;
inline constexpr std::uint32_t SWIV_PCI_DEVICE_CONTROL = 0x78;
inline constexpr std::uint32_t SWIV_PCI_LINK_CAPS = 0x7C;
inline constexpr std::uint32_t SWIV_PCI_LINK_STATUS = 0x82;
inline constexpr std::uint32_t SWIV_PCI_MSIX_CONTROL = 0xB2;

// Checks of the queue-disable wait.
inline constexpr std::uint32_t SWIV_QUEUE_DISABLE_BUDGET = 1000;

std::int32_t swiv_init_ops_generic(swiv_hw* hw);
std::uint16_t swiv_get_pcie_msix_count_generic(swiv_hw* hw);
std::int32_t swiv_get_bus_info_generic(swiv_hw* hw);
// Leaves tx_ready at 0 even when it returns SWIV_QUEUES_BUSY.
std::int32_t swiv_disable_queues_generic(swiv_hw* hw, std::uint16_t count);
std::int32_t swiv_start_hw_generic(swiv_hw* hw);
std::int32_t swiv_stop_hw_generic(swiv_hw* hw);
std::int32_t swiv_get_host_state_generic(swiv_hw* hw, bool* ready);

// Link encodings of configuration words.
std::uint32_t swiv_decode_link_speed(std::uint16_t word);
std::uint32_t swiv_decode_link_width(std::uint16_t word);

// Neither reader moves the base. A caller that accepts the difference must advance the base
// itself, or the next read returns the same traffic again.
std::uint32_t swiv_read_hw_stats_32b(swiv_hw* hw, std::uint32_t reg, swiv_counter* counter);
std::uint64_t swiv_read_hw_stats_48b(swiv_hw* hw, std::uint32_t reg, swiv_counter* counter);
// Pass the difference just read, whether or not it was added to a total.
void swiv_update_hw_base_48b(swiv_counter* counter, std::uint64_t delta);
void swiv_update_hw_stats_tx_q(swiv_hw* hw, swiv_queue_counters* q, std::uint32_t queue);
void swiv_update_hw_stats_rx_q(swiv_hw* hw, swiv_queue_counters* q, std::uint32_t queue);
std::uint32_t swiv_update_hw_stats_q(swiv_hw* hw, swiv_queue_counters* q, std::uint32_t first, std::uint32_t count);
void swiv_forget_queue_stats_ids(swiv_queue_counters* q, std::uint32_t first, std::uint32_t count);
