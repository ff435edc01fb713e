// Register operations of a switch PF: reset and initialisation, the MAC
// address from the switch-manager scratch words, VLAN membership, interrupt
// moderator links, the destination-glort decoders, global and queue
// statistics, fault capture and the host-state check; and the operation set
// that attaches them to a hardware record.
#include "sdk/oxa/adapters/module6/swiv_pf.h"

#include "sdk/oxa/adapters/module6/swiv_common.h"
#include "sdk/oxa/adapters/module6/swiv_pf_iov.h"
#include "sdk/oxa/adapters/module6/swiv_mbx.h"
#include "sdk/oxa/adapters/module6/swiv_pf_msg.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Register numbers of the PF's BAR0 (32-bit register indices).
constexpr std::uint32_t SWIV_PF_REG_FLUSH = 0x0;
constexpr std::uint32_t SWIV_PF_REG_INTERRUPT_MASK = 0x7;
constexpr std::uint32_t SWIV_PF_REG_SM_SCRATCH0 = 0x28;
constexpr std::uint32_t SWIV_PF_REG_SM_SCRATCH1 = 0x29;
// Eight map entries fill 0x30-0x37 and the eight decoders follow at 0x38, so an index above 7
// would run from one block into the other.
constexpr std::uint32_t SWIV_PF_REG_DGLORTMAP = 0x30;
constexpr std::uint32_t SWIV_PF_REG_DGLORTDEC = 0x38;
constexpr std::uint32_t SWIV_PF_REG_DMA_CTRL = 0x20C3;
constexpr std::uint32_t SWIV_PF_REG_DMA_CTRL2 = 0x20C4;
constexpr std::uint32_t SWIV_PF_REG_DMA_FLAGS0 = 0x20C5;
constexpr std::uint32_t SWIV_PF_REG_DMA_FLAGS1 = 0x20C6;
// The two queue maps lie back to back: 0x2800 plus 2048 slots is 0x3000, and the receive map ends
// where the global counters begin at 0x3800.
constexpr std::uint32_t SWIV_PF_REG_TX_MAP = 0x2800;
constexpr std::uint32_t SWIV_PF_REG_RX_MAP = 0x3000;
constexpr std::uint32_t SWIV_PF_REG_GLOBAL_COUNTER = 0x3800;
constexpr std::uint32_t SWIV_PF_REG_DMA_MASK_HIGH = 0x381C;
constexpr std::uint32_t SWIV_PF_REG_RX_HINT = 0x4003;
constexpr std::uint32_t SWIV_PF_REG_RX_SGLORT = 0x400E;
constexpr std::uint32_t SWIV_PF_REG_TX_HINT = 0x8003;
constexpr std::uint32_t SWIV_PF_REG_TX_QCTL = 0x8007;
constexpr std::uint32_t SWIV_PF_REG_TX_CACHE_LOCATION = 0x800C;
constexpr std::uint32_t SWIV_PF_REG_TX_SGLORT = 0x800D;
// An MSI-X table entry is four 32-bit words with the vector control word last, so vector i is
// found at this register plus 4 * i.
constexpr std::uint32_t SWIV_PF_REG_MSIX_VECTOR_CTRL = 0x11003;
constexpr std::uint32_t SWIV_PF_REG_INT_CTRL = 0x12000;
constexpr std::uint32_t SWIV_PF_REG_ITR_LINK = 0x12800;
constexpr std::uint32_t SWIV_PF_REG_RESET_STATUS = 0x13000;
constexpr std::uint32_t SWIV_PF_REG_VLAN_TABLE = 0x14000;
constexpr std::uint32_t SWIV_PF_QUEUE_STRIDE = 0x40;

constexpr std::uint32_t SWIV_PF_QUEUES = 256;
constexpr std::uint32_t SWIV_PF_QUEUE_MAP_SLOTS = 2048;
constexpr std::uint32_t SWIV_PF_DMA_ACTIVE = 0x88;          // transmit and receive active
constexpr std::uint32_t SWIV_PF_DATA_PATH_RESET = 0x20000000;
constexpr std::uint32_t SWIV_PF_OUT_OF_RESET = 0x100;
constexpr std::uint32_t SWIV_PF_SWITCH_READY = 0x2000;      // DMA control 2
constexpr std::uint32_t SWIV_PF_INT_CTRL_MODERATOR = 0x400;
// 128 words of 32 bits hold one bit for each of the 4096 VLAN ids of a VSI.
constexpr std::uint32_t SWIV_PF_VLAN_WORDS = 128;
constexpr std::uint32_t SWIV_PF_VLAN_TABLE_STRIDE = 128;
// A byte offset in PCI configuration space, unlike the 32-bit register indices above.
constexpr std::uint32_t SWIV_PF_CFG_SRIOV_CONTROL = 0x190;
constexpr std::uint32_t SWIV_PF_DEBUG_ENTRY = 0x00010000;

std::uint32_t SwivPfRead(swiv_hw* hw, std::uint32_t reg) {
  return OxaReadMacRegister32Value(hw->back, reg);
}

void SwivPfWrite(swiv_hw* hw, std::uint32_t reg, std::uint32_t value) {
  (void)OxaWriteMacRegister32(hw->back, reg, value);
}

// Queue 3 of the transmit control block is 0x8007 + 3 * 0x40 = 0x80C7.
std::uint32_t SwivPfQueueReg(std::uint32_t base, std::uint32_t queue) { return base + SWIV_PF_QUEUE_STRIDE * queue; }

// Links are two registers apart, so link 256 is at 0x12800 + 0x200 = 0x12A00.
std::uint32_t SwivPfItrLink(std::uint32_t link) { return SWIV_PF_REG_ITR_LINK + 2 * link; }

}  // namespace

bool swiv_is_ari_hierarchy_pf(swiv_hw* hw) {
  // Bit 4 of the SR-IOV control word is the ARI Capable Hierarchy bit of the PCI Express standard.
  return (OxaReadAdapterPciConfig16(hw->back, SWIV_PF_CFG_SRIOV_CONTROL) & 0x10) != 0;
}

bool swiv_is_slot_appropriate_pf(swiv_hw* hw) {
  OxaDebugPrint(SWIV_PF_DEBUG_ENTRY, "Entering %s\n", "swiv_is_slot_appropriate_pf");
  // Both values must match what the device can do; a link that came up slower or narrower gives
  // false.
  return hw->bus.speed == hw->bus_caps.speed && hw->bus.width == hw->bus_caps.width;
}

// Quiets interrupts, clears the queue maps, stops the queues and then resets the data path. It
// returns 0 only when the device reports that it is out of reset. Queue and moderator settings
// have to be set up again afterwards by swiv_init_hw_pf.
std::int32_t swiv_reset_hw_pf(swiv_hw* hw) {
  OxaDebugPrint(SWIV_PF_DEBUG_ENTRY, "Entering %s\n", "swiv_reset_hw_pf");
  SwivPfWrite(hw, SWIV_PF_REG_INTERRUPT_MASK, 0x55555555);
  SwivPfWrite(hw, SwivPfItrLink(0), 0);
  SwivPfWrite(hw, SWIV_PF_REG_INT_CTRL, 0);
  for (std::uint32_t i = 0; i < SWIV_PF_QUEUE_MAP_SLOTS; ++i) {
    SwivPfWrite(hw, SWIV_PF_REG_TX_MAP + i, 0);
    SwivPfWrite(hw, SWIV_PF_REG_RX_MAP + i, 0);
  }
  // There are three outcomes: busy queues are counted and the reset goes ahead, any other error
  // ends the call before the reset, and stopped queues still need the DMA engine to be idle.
  const std::int32_t status = swiv_disable_queues_generic(hw, SWIV_PF_QUEUES);
  if (status == SWIV_QUEUES_BUSY) {
    // The queues would not stop: the data-path reset below stops them.
    hw->reset_while_pending += 1;
  } else if (status != 0) {
    return status;
  } else if (SwivPfRead(hw, SWIV_PF_REG_DMA_CTRL) & SWIV_PF_DMA_ACTIVE) {
    return SWIV_DMA_BUSY;
  }
  // The register read after this write pushes the posted write out to the device, so the delay is
  // counted from the reset itself and not from a write still on its way.
  SwivPfWrite(hw, SWIV_PF_REG_DMA_CTRL, SWIV_PF_DATA_PATH_RESET);
  (void)SwivPfRead(hw, SWIV_PF_REG_FLUSH);
  OxaDelayMicroseconds(1000);
  return (SwivPfRead(hw, SWIV_PF_REG_RESET_STATUS) & SWIV_PF_OUT_OF_RESET) ? 0 : SWIV_RESET_STUCK;
}

// Gives the PF's registers their starting values. It rewrites the transmit control word of all 256
// queues, priority class included, so swiv_program_dglort_pf has to run after it.
std::int32_t swiv_init_hw_pf(swiv_hw* hw) {
  OxaDebugPrint(SWIV_PF_DEBUG_ENTRY, "Entering %s\n", "swiv_init_hw_pf");
  // In the layout swiv_program_dglort_pf uses, the upper half of a map entry is the mask and the
  // lower half the glort. Entry 0 thus has mask 0 and glort 0, the other seven mask 0 and glort
  // 0xFFFF.
  SwivPfWrite(hw, SWIV_PF_REG_DGLORTDEC, 0);
  SwivPfWrite(hw, SWIV_PF_REG_DGLORTMAP, 0);
  for (std::uint32_t i = 1; i < 8; ++i) SwivPfWrite(hw, SWIV_PF_REG_DGLORTMAP + i, 0x0000FFFF);
  // Moderator ring: every PF vector leads to the one below it.
  SwivPfWrite(hw, SwivPfItrLink(0), 0);
  // Link 256 is a second entry into the ring; swiv_relink_interrupt_moderators_pf later points it
  // at the highest vector in use.
  SwivPfWrite(hw, SwivPfItrLink(256), 0);
  for (std::uint32_t i = 1; i < 256; ++i) SwivPfWrite(hw, SwivPfItrLink(i), i - 1);
  // The moderator is turned on only after all links are written, so it does not follow a
  // half-built ring.
  SwivPfWrite(hw, SWIV_PF_REG_INT_CTRL, SWIV_PF_INT_CTRL_MODERATOR);
  for (std::uint32_t q = 0; q < SWIV_PF_QUEUES; ++q) {
    SwivPfWrite(hw, SwivPfQueueReg(SWIV_PF_REG_TX_CACHE_LOCATION, q), (q << 3) | 0x50000);
    // The default VLAN id goes in from bit 16 up: id 1 gives 0x1001003F.
    SwivPfWrite(hw, SwivPfQueueReg(SWIV_PF_REG_TX_QCTL, q), static_cast<std::uint32_t>(hw->default_vid) << 16 | 0x1000003F);
    SwivPfWrite(hw, SwivPfQueueReg(SWIV_PF_REG_TX_HINT, q), 0x2A20);
    SwivPfWrite(hw, SwivPfQueueReg(SWIV_PF_REG_RX_HINT, q), 0xA220);
  }
  std::uint32_t hold = 0;
  // The cases are the PCI Express rates of 2.5, 5 and 8 GT/s. The interrupt scale drops by one for
  // each faster rate, and an unknown speed gets scale 0 with no hold bits.
  switch (hw->bus.speed) {
    case 2500:
      hw->itr_scale = 2;
      hold = 0x3800000;
      break;
    case 5000:
      hw->itr_scale = 1;
      hold = 0x4000000;
      break;
    case 8000:
      hw->itr_scale = 0;
      hold = 0x4800000;
      break;
    default:
      hw->itr_scale = 0;
      break;
  }
  SwivPfWrite(hw, SWIV_PF_REG_DMA_FLAGS0, 0x300FF6);
  SwivPfWrite(hw, SWIV_PF_REG_DMA_FLAGS1, 0x39);
  // The hold bits are merged into the control word here, after the queues are set up: at speed
  // 8000 the value written is 0x4808111.
  SwivPfWrite(hw, SWIV_PF_REG_DMA_CTRL, hold | 0x8111);
  hw->max_queues = 128;
  // Without ARI a PCI device has at most eight functions, which leaves seven for VFs beside the
  // PF.
  hw->total_vfs = swiv_is_ari_hierarchy_pf(hw) ? 64 : 7;
  return 0;
}

// Takes the address from two scratch words: bits 31-8 of the first give bytes 0-2 and bits 23-0 of
// the second give bytes 3-5. The remaining byte of each word must be 0xFF, or the call fails and
// the addresses in hw stay unchanged.
std::int32_t swiv_read_mac_addr_pf(swiv_hw* hw) {
  OxaDebugPrint(SWIV_PF_DEBUG_ENTRY, "Entering %s\n", "swiv_read_mac_addr_pf");
  // When the switch manager is emulated, the words are written here first and then read through
  // the same path and checks as real ones.
  if (hw->emulate_switch_manager) {
    SwivPfWrite(hw, SWIV_PF_REG_SM_SCRATCH1, 0x00DEADFF);
    SwivPfWrite(hw, SWIV_PF_REG_SM_SCRATCH0, 0xFFBEEFFF);
  }
  const std::uint32_t word1 = SwivPfRead(hw, SWIV_PF_REG_SM_SCRATCH1);
  if ((word1 & 0xFF) != 0xFF) return SWIV_BAD_MAC_ADDRESS;
  const std::uint32_t word0 = SwivPfRead(hw, SWIV_PF_REG_SM_SCRATCH0);
  if ((word0 >> 24) != 0xFF) return SWIV_BAD_MAC_ADDRESS;
  const std::uint8_t mac[6] = {static_cast<std::uint8_t>(word1 >> 24), static_cast<std::uint8_t>(word1 >> 16),
                               static_cast<std::uint8_t>(word1 >> 8),  static_cast<std::uint8_t>(word0 >> 16),
                               static_cast<std::uint8_t>(word0 >> 8),  static_cast<std::uint8_t>(word0)};
  // The permanent and the current address both take the value, so a current address set earlier is
  // replaced.
  for (int i = 0; i < 6; ++i) {
    hw->perm_addr[i] = mac[i];
    hw->addr[i] = mac[i];
  }
  return 0;
}

// Sets or clears a run of VLANs in one VSI's table. The low bits of vid give the first VLAN and
// bits 16-27 how many follow it, so 0 there means a single VLAN. All checks come before the first
// register access.
std::int32_t swiv_set_vlan_membership_pf(swiv_hw* hw, std::uint32_t vid, std::uint8_t vsi, bool set) {
  const std::uint32_t id = vid & 0x7FFF;  // bit 15 (clear flag) is not used here
  std::int32_t run = static_cast<std::int32_t>((vid >> 16) & 0xFFF);
  // A run past VLAN 4095 would reach the next VSI's table: refused whole.
  if (vsi > 64 || vid >= 0x10000000 || id + static_cast<std::uint32_t>(run) > 4095) return SWIV_BAD_PARAMETER;
  std::uint32_t word = id / 32;
  std::uint32_t bit = id % 32;
  const std::uint32_t table = SWIV_PF_REG_VLAN_TABLE + SWIV_PF_VLAN_TABLE_STRIDE * vsi;
  while (word < SWIV_PF_VLAN_WORDS) {
    const std::uint32_t value = SwivPfRead(hw, table + word);
    // The mask covers the part of the run that falls in this word. For first VLAN 20 and run 40,
    // word 0 gets 0xFFF00000 (20-31), run drops to 28, and word 1 gets 0x1FFFFFFF (32-60).
    const std::uint32_t mask = (0xFFFFFFFFu >> (run < 31 ? 31 - run : 0)) << bit;
    // Only bits that are not yet as wanted are kept, and the XOR flips just those; a word that is
    // already right is not written.
    const std::uint32_t change = set ? (mask & ~value) : (mask & value);
    if (change != 0) SwivPfWrite(hw, table + word, value ^ change);
    // Since run counts the VLANs after the first, 0 still means one VLAN is left, and only a
    // negative value ends the loop.
    run -= static_cast<std::int32_t>(32 - bit);
    if (run < 0) break;
    ++word;
    bit = 0;
  }
  return 0;
}

// Shortens the moderator ring to start at the highest vector in use. The moderator is off while
// the links change and is turned on again at the end.
void swiv_relink_interrupt_moderators_pf(swiv_hw* hw) {
  SwivPfWrite(hw, SWIV_PF_REG_INT_CTRL, 0);
  std::uint32_t last = 0;
  // A vector control word of 0 means the vector is not masked. The search goes down from 255 and
  // stops before vector 0, which is the result when none is found.
  for (std::uint32_t i = 255; i >= 1; --i) {
    if (SwivPfRead(hw, SWIV_PF_REG_MSIX_VECTOR_CTRL + 4 * i) == 0) {
      last = i;
      break;
    }
  }
  SwivPfWrite(hw, SwivPfItrLink(256), last);
  // Link 0 is redirected only while there are no VFs; otherwise it keeps its present value.
  if (hw->num_vfs == 0) SwivPfWrite(hw, SwivPfItrLink(0), last);
  SwivPfWrite(hw, SWIV_PF_REG_INT_CTRL, SWIV_PF_INT_CTRL_MODERATOR);
}

// Spreads source glorts and priority classes over a block of queues, then writes the decoder and
// map entry for plan->index. The limits keep each decoder field within its own bits: first_vsi up
// to 64, for example, needs bits 7-13, just below class_bits at bit 14.
std::int32_t swiv_program_dglort_pf(swiv_hw* hw, swiv_dglort_plan* plan) {
  if (plan == nullptr || plan->index > 7 || plan->rss_bits > 7 || plan->class_bits > 3 || plan->vsi_bits > 6 ||
      plan->first_vsi > 64 || plan->queue_bits > 8 || plan->first_queue >= SWIV_PF_QUEUES)
    return SWIV_BAD_PARAMETER;
  // Source glorts: one glort per run of 2^(rss + class) queues.
  const std::uint32_t per_glort = 1u << (plan->rss_bits + plan->class_bits);
  // With rss_bits 2, class_bits 1, vsi_bits 1, queue_bits 0, glort 0x100 and first queue 0, queues
  // 0-7 get 0x100 and queues 8-15 get 0x101. Both loops also stop at queue 256, however large the
  // plan is.
  const std::uint32_t glorts = 1u << (plan->vsi_bits + plan->queue_bits);
  std::uint32_t q = plan->first_queue;
  std::uint32_t glort = plan->glort;
  for (std::uint32_t round = 0; round < glorts && q < SWIV_PF_QUEUES; ++round) {
    for (std::uint32_t k = 0; k < per_glort && q < SWIV_PF_QUEUES; ++k, ++q) {
      SwivPfWrite(hw, SwivPfQueueReg(SWIV_PF_REG_TX_SGLORT, q), glort);
      SwivPfWrite(hw, SwivPfQueueReg(SWIV_PF_REG_RX_SGLORT, q), glort);
    }
    // Glorts are 16 bits wide, so the one after 0xFFFF is 0.
    glort = (glort + 1) & 0xFFFF;
  }
  // Priority classes interleave: queue first + c + k * 2^class has class c.
  const std::uint32_t classes = 1u << plan->class_bits;
  // In the same example there are 2 classes of 8 steps: even queues 0-14 get class 0 and odd
  // queues 1-15 class 1.
  const std::uint32_t steps = 1u << (plan->queue_bits + plan->rss_bits + plan->vsi_bits);
  for (std::uint32_t c = 0; c < classes; ++c) {
    q = plan->first_queue + c;
    for (std::uint32_t step = 0; step < steps && q < SWIV_PF_QUEUES; ++step, q += classes) {
      const std::uint32_t reg = SwivPfQueueReg(SWIV_PF_REG_TX_QCTL, q);
      // Only bits 7-9 change, so the owner id in the low bits and the default VLAN survive.
      SwivPfWrite(hw, reg, (SwivPfRead(hw, reg) & ~0x380u) | (c << 7));
    }
  }
  std::uint32_t decoder = static_cast<std::uint32_t>(plan->rss_bits) << 24 |
                          static_cast<std::uint32_t>(plan->first_queue) << 16 |
                          static_cast<std::uint32_t>(plan->class_bits) << 14 |
                          static_cast<std::uint32_t>(plan->first_vsi) << 7 |
                          static_cast<std::uint32_t>(plan->vsi_bits) << 4 | plan->queue_bits;
  if (plan->inner_hash) decoder |= 0x08000000;
  SwivPfWrite(hw, SWIV_PF_REG_DGLORTDEC + plan->index, decoder);
  // The mask keeps the glort bits above the VSI, queue and shared bits; a
  // shift of 32 or more leaves none.
  std::uint32_t mask = 0;
  const std::uint32_t shift = static_cast<std::uint32_t>(plan->vsi_bits) + plan->queue_bits + plan->shared_bits;
  // A shift of 1 gives mask 0xFFFE0000, which with glort 0x100 makes 0xFFFE0100 and lets 0x100 and
  // 0x101 share the entry. Entry 0 always keeps mask 0.
  if (plan->index != 0 && shift < 32) mask = 0xFFFF0000u << shift;
  // The map entry is written last, when the decoder it leads to is already in place.
  SwivPfWrite(hw, SWIV_PF_REG_DGLORTMAP + plan->index, plan->glort | mask);
  return 0;
}

// Adds what the global counters gained since the last call, then updates the queue counters. The
// owner id in queue 0's control word decides whether the gains count: after a change of owner they
// only set a new starting point.
void swiv_update_hw_stats_pf(swiv_hw* hw, swiv_counters* counters) {
  OxaDebugPrint(SWIV_PF_DEBUG_ENTRY, "Entering %s\n", "swiv_update_hw_stats_pf");
  std::uint32_t deltas[SWIV_GLOBAL_COUNTERS];
  std::uint32_t id = SwivPfRead(hw, SWIV_PF_REG_TX_QCTL) & 0x7F;
  for (;;) {
    for (std::uint32_t i = 0; i < SWIV_GLOBAL_COUNTERS; ++i)
      deltas[i] = swiv_read_hw_stats_32b(hw, SWIV_PF_REG_GLOBAL_COUNTER + i, &counters->global[i]);
    // The id is read before and after the counters; if it changed in between, the readings may mix
    // two owners and are taken again.
    const std::uint32_t again = SwivPfRead(hw, SWIV_PF_REG_TX_QCTL) & 0x7F;
    if (again == id) break;
    id = again;
  }
  // The top bit marks the id as valid, so that a stored 0 never matches, even when the owner id is
  // 0.
  id |= 0x80000000u;
  const bool same_owner = counters->global[0].base_high == id;
  for (std::uint32_t i = 0; i < SWIV_GLOBAL_COUNTERS; ++i) {
    if (same_owner) counters->global[i].count += deltas[i];
    // The base moves on even when the gain is not counted, so the next call measures from this
    // reading.
    counters->global[i].base_low += deltas[i];
  }
  counters->global[0].base_high = id;
  (void)swiv_update_hw_stats_q(hw, counters->q, 0, hw->max_queues);
}

void swiv_rebind_hw_stats_pf(swiv_hw* hw, swiv_counters* counters) {
  OxaDebugPrint(SWIV_PF_DEBUG_ENTRY, "Entering %s\n", "swiv_rebind_hw_stats_pf");
  // Clearing the stored id makes the update below see a new owner: it takes fresh bases and leaves
  // the global counts as they are. Only entry 0 is compared, but all are cleared.
  for (std::uint32_t i = 0; i < SWIV_GLOBAL_COUNTERS; ++i) counters->global[i].base_high = 0;
  swiv_forget_queue_stats_ids(counters->q, 0, hw->max_queues);
  swiv_update_hw_stats_pf(hw, counters);
}

void swiv_set_dma_mask_pf(swiv_hw* hw, std::uint64_t mask) {
  OxaDebugPrint(SWIV_PF_DEBUG_ENTRY, "Entering %s\n", "swiv_set_dma_mask_pf");
  // Only the upper half is written; a 40-bit mask gives 0xFF here.
  SwivPfWrite(hw, SWIV_PF_REG_DMA_MASK_HIGH, static_cast<std::uint32_t>(mask >> 32));
}

// Reads one captured fault. The group number is itself the first of four registers: address low,
// address high, specific data and function. The report is filled in only when a fault is held.
std::int32_t swiv_get_fault_pf(swiv_hw* hw, int group, swiv_fault_report* report) {
  OxaDebugPrint(SWIV_PF_DEBUG_ENTRY, "Entering %s\n", "swiv_get_fault_pf");
  if ((group != 0x8 && group != 0x10 && group != 0x1C) || report == nullptr) return SWIV_BAD_PARAMETER;
  const std::uint32_t base = static_cast<std::uint32_t>(group);
  const std::uint32_t function = SwivPfRead(hw, base + 3);
  // Bit 15 marks a held fault. An empty capture gives the same status as a bad argument, so the
  // caller cannot tell the two apart by it.
  if ((function & 0x8000) == 0) return SWIV_BAD_PARAMETER;
  report->address = static_cast<std::uint64_t>(SwivPfRead(hw, base + 1)) << 32 | SwivPfRead(hw, base);
  report->specific = SwivPfRead(hw, base + 2);
  SwivPfWrite(hw, base + 3, 0x8000);  // releases the capture for the next fault
  // Function 0 is the PF and VF n is reported as n + 1. A word of 0x8512 gives function 6 and type
  // 0x12, while 0xC003 gives function 0 and type 3.
  report->function = (function & 0x4000) ? 0 : static_cast<std::uint8_t>(((function >> 8) & 0x3F) + 1);
  report->type = static_cast<std::uint8_t>(function & 0xFF);
  return 0;
}

std::int32_t swiv_get_host_state_pf(swiv_hw* hw, bool* ready) {
  OxaDebugPrint(SWIV_PF_DEBUG_ENTRY, "Entering %s\n", "swiv_get_host_state_pf");
  // A switch that is not ready is no error: the call returns 0 and leaves *ready as it was, so the
  // caller must set it beforehand.
  if ((SwivPfRead(hw, SWIV_PF_REG_DMA_CTRL2) & SWIV_PF_SWITCH_READY) == 0) return 0;
  return swiv_get_host_state_generic(hw, ready);
}

// Fills in the operation set of a PF. The generic set goes first so that the PF's own entries
// stand where both assign one, and the mailbox comes last; its status is the result.
std::int32_t swiv_init_ops_pf(swiv_hw* hw) {
  OxaDebugPrint(SWIV_PF_DEBUG_ENTRY, "Entering %s\n", "swiv_init_ops_pf");
  (void)swiv_init_ops_generic(hw);
  swiv_iov_init_ops_pf(hw);
  swiv_mac_ops& ops = hw->mac_ops;
  ops.reset_hw = swiv_reset_hw_pf;
  ops.init_hw = swiv_init_hw_pf;
  ops.start_hw = swiv_start_hw_generic;
  ops.stop_hw = swiv_stop_hw_generic;
  ops.get_host_state = swiv_get_host_state_pf;
  ops.is_slot_appropriate = swiv_is_slot_appropriate_pf;
  ops.set_vlan_membership = swiv_set_vlan_membership_pf;
  ops.read_mac_addr = swiv_read_mac_addr_pf;
  ops.relink_interrupt_moderators = swiv_relink_interrupt_moderators_pf;
  ops.update_hw_stats = swiv_update_hw_stats_pf;
  ops.rebind_hw_stats = swiv_rebind_hw_stats_pf;
  ops.configure_dglort_map = swiv_program_dglort_pf;
  ops.set_dma_mask = swiv_set_dma_mask_pf;
  ops.get_fault = swiv_get_fault_pf;
  ops.request_lport_map = swiv_request_lport_map_pf;
  ops.update_uc_addr = swiv_update_uc_addr_pf;
  ops.update_mc_addr = swiv_update_mc_addr_pf;
  ops.update_xcast_mode = swiv_update_xcast_mode_pf;
  ops.update_lport_state = swiv_update_lport_state_pf;
  hw->max_msix_vectors = swiv_get_pcie_msix_count_generic(hw);
  return swiv_sm_mbx_init(hw, &hw->mbx, swiv_pf_sm_handlers);
}
