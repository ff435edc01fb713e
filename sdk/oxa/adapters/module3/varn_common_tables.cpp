// The receive filters of a 10G port: the receive-address table with its pool
// bits, the secondary unicast list and its overflow into unicast promiscuous
// mode, the multicast hash table (kept in a shadow and written whole), the
// unicast hash table, the VLAN filter table, the VLAN pool filters and the
// per-VF anti-spoofing bits.
#include <algorithm>

#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_common.h"
#include "sdk/oxa/adapters/module3/varn_osdep.h"

namespace {

constexpr std::uint32_t kRarValid = 0x80000000u;
constexpr std::uint32_t kRarKeptBits = 0x7FFF0000u;  // bits 16-30 of the high word survive every write
constexpr std::uint32_t kMta = 0x05200;
constexpr std::uint32_t kMcstctrl = 0x05090;
constexpr std::uint32_t kMcstctrlEnable = 0x4;
constexpr std::uint32_t kFctrl = 0x05080;
constexpr std::uint32_t kFctrlUnicastPromisc = 1u << 9;
constexpr std::uint32_t kUta = 0x0F400;
constexpr std::uint32_t kTableWords = 128;  // MTA, UTA and VFTA: 128 words each, followed by other registers
constexpr std::uint32_t kAllPools = 0xFFFFFFFFu;

constexpr std::uint32_t kVfta = 0x0A000;
constexpr std::uint32_t kVtctl = 0x051B0;
constexpr std::uint32_t kVtctlPoolFilters = 0x1;
constexpr std::uint32_t kVlvf = 0x0F100;
constexpr std::uint32_t kVlvfInUse = 0x80000000u;
constexpr std::uint32_t kVlvfEntries = 64;
constexpr std::uint32_t kMaxVlan = 4095;
constexpr std::uint32_t kMaxPool = 63;
constexpr std::uint32_t kAntiSpoof = 0x08200;
constexpr std::int32_t kMaxVf = 63;

// The table lies in two blocks: entry 15 is at 0x05478, entry 16 at 0x0A280.
std::uint32_t rar_low(std::uint32_t i) { return i <= 15 ? 0x05400 + 8 * i : 0x0A200 + 8 * i; }
std::uint32_t rar_high(std::uint32_t i) { return rar_low(i) + 4; }
std::uint32_t pool_low(std::uint32_t i) { return 0x0A600 + 8 * i; }
std::uint32_t pool_high(std::uint32_t i) { return 0x0A604 + 8 * i; }
std::uint32_t vlvf(std::uint32_t k) { return kVlvf + 4 * k; }
// The pool-bit word of entry k that holds the pool, and its other half.
std::uint32_t vlvf_pools(std::uint32_t k, std::uint32_t pool) { return 0x0F200 + 8 * k + (pool >= 32 ? 4 : 0); }
// For entry 3 and pool 40 the pool's own word is at 0x0F21C and this one at 0x0F218. An entry is
// unused only when both words are zero.
std::uint32_t vlvf_other_pools(std::uint32_t k, std::uint32_t pool) { return 0x0F200 + 8 * k + (pool >= 32 ? 0 : 4); }

// The first octet goes into the lowest byte: 02:11:22:33:44:55 gives 0x33221102 here and 0x5544
// from address_high.
std::uint32_t address_low(const std::uint8_t* a) {
  return std::uint32_t{a[0]} | std::uint32_t{a[1]} << 8 | std::uint32_t{a[2]} << 16 | std::uint32_t{a[3]} << 24;
}
std::uint32_t address_high(const std::uint8_t* a) { return std::uint32_t{a[4]} | std::uint32_t{a[5]} << 8; }

// Checks against the current rar_count, which varn_reset_rx_address_tables lowers by one to set
// the SAN entry aside. From then on that entry is out of range for the routines that use this
// check.
bool rar_in_range(VARN_HW* hw, std::uint32_t index, const char* name) {
  if (index < hw->mac.rar_count) return true;
  varn_debug("%s: RAR index %d is out of range.\n\n", name, static_cast<int>(index));
  return false;
}

// The count comes from the hardware record, so it is cut to the size of the register block: 200
// would become 128.
std::uint32_t table_words(std::uint32_t words) { return std::min(words, kTableWords); }

void log_address(const char* name, const char* first, const std::uint8_t* a) {
  varn_debug(first, name, a[0], a[1], a[2]);
  varn_debug("%s: %.2X %.2X %.2X\n", name, a[3], a[4], a[5]);
}

}  // namespace

// ---- receive addresses and pools ----

VARN_STATUS varn_validate_mac_addr(const std::uint8_t* addr) {
  varn_entering("varn_validate_mac_addr");
  // The lowest bit of the first octet marks a group address; the broadcast address has it set and
  // is refused here too.
  if ((addr[0] & 1) != 0) {
    varn_debug("%s: MAC address is multicast\n", "varn_validate_mac_addr");
    return VARN_ERR_INVALID_MAC_ADDR;
  }
  if (std::all_of(addr, addr + 6, [](std::uint8_t b) { return b == 0; })) {
    varn_debug("%s: MAC address is all zeros\n", "varn_validate_mac_addr");
    return VARN_ERR_INVALID_MAC_ADDR;
  }
  return VARN_SUCCESS;
}

VARN_STATUS varn_set_rar_generic(VARN_HW* hw, std::uint32_t index, const std::uint8_t* addr, std::uint32_t pool,
                                 std::uint32_t enable) {
  varn_entering("varn_set_rar_generic");
  if (!rar_in_range(hw, index, "varn_set_rar_generic")) return VARN_ERR_INVALID_ARGUMENT;
  (void)varn_set_plaxen(hw, index, pool);
  // Bits 16 to 30 are carried over, while the valid bit follows the enable argument, so passing
  // zero stores the address without activating it.
  const std::uint32_t high = (varn_rd32(hw, rar_high(index)) & kRarKeptBits) | address_high(addr) |
                             (enable != 0 ? kRarValid : 0u);
  // The low word goes first because the valid bit is in the high word: an entry that was invalid
  // becomes active only once its address is complete.
  varn_wr32(hw, rar_low(index), address_low(addr));
  varn_wr32(hw, rar_high(index), high);
  return VARN_SUCCESS;
}

VARN_STATUS varn_clear_rar_generic(VARN_HW* hw, std::uint32_t index) {
  varn_entering("varn_clear_rar_generic");
  if (!rar_in_range(hw, index, "varn_clear_rar_generic")) return VARN_ERR_INVALID_ARGUMENT;
  // The mask drops the address bits and the valid bit together.
  const std::uint32_t high = varn_rd32(hw, rar_high(index)) & kRarKeptBits;
  varn_wr32(hw, rar_low(index), 0);
  varn_wr32(hw, rar_high(index), high);
  (void)varn_clear_plaxen(hw, index, kAllPools);
  return VARN_SUCCESS;
}

// Brings the filters to their starting state: entry 0 holds the station address, the other receive
// entries and both hash tables are empty, and the counters in addr_filter agree with that.
VARN_STATUS varn_init_rx_addrs_generic(VARN_HW* hw) {
  static const char* const kName = "varn_init_rx_addrs_generic";
  varn_entering(kName);
  std::uint8_t* station = hw->mac.station_addr;
  // An unusable station address is replaced by the one the port currently holds, and entry 0 is
  // not written. A usable one overrides entry 0.
  if (varn_validate_mac_addr(station) != VARN_SUCCESS) {
    (void)varn_get_mac_addr(hw, station);
    log_address(kName, "%s:  Keeping Current RAR0 Addr =%.2X %.2X %.2X ", station);
  } else {
    varn_debug("%s: Overriding MAC Address in RAR[0]\n", kName);
    log_address(kName, "%s:  New MAC Addr =%.2X %.2X %.2X ", station);
    (void)varn_set_rar(hw, 0, station, 0, kRarValid);
  }
  (void)varn_clear_plaxen(hw, 0, kAllPools);

  hw->addr_filter.uc_overflow = 0;
  // Entry 0 belongs to the station address, so the secondary list starts at 1.
  hw->addr_filter.rar_used = 1;
  varn_debug("%s: Clearing RAR[1-%d]\n", kName, static_cast<int>(hw->mac.rar_count) - 1);
  for (std::uint32_t i = 1; i < hw->mac.rar_count; ++i) {
    varn_wr32(hw, rar_low(i), 0);
    varn_wr32(hw, rar_high(i), 0);
  }

  hw->addr_filter.mta_bits_set = 0;
  // Written without the enable bit, so multicast hash filtering stays off until
  // varn_update_mc_addr_list_generic has added addresses.
  varn_wr32(hw, kMcstctrl, static_cast<std::uint32_t>(hw->mac.multicast_hash_select));
  varn_debug("%s:  Clearing MTA\n", kName);
  for (std::uint32_t j = 0; j < table_words(hw->mac.multicast_table_words); ++j) varn_wr32(hw, kMta + 4 * j, 0);

  (void)varn_init_uta_tables(hw);
  return VARN_SUCCESS;
}

// Adds the pool to an entry that already holds the address, else fills the first hole, else takes
// a new entry at first_free_rar. On success the entry index is returned in the status type, so a
// result of 3 means entry 3.
VARN_STATUS varn_insert_mac_addr_generic(VARN_HW* hw, const std::uint8_t* addr, std::uint32_t pool) {
  varn_entering("varn_insert_mac_addr_generic");
  const std::uint32_t low = address_low(addr);
  const std::uint32_t high = address_high(addr);
  const std::uint32_t limit = std::min(hw->mac.first_free_rar, hw->mac.rar_count);
  // The value limit stands for "not found", as valid indexes are below it.
  std::uint32_t match = limit;
  std::uint32_t free_entry = limit;
  for (std::uint32_t i = 0; i < limit; ++i) {
    const std::uint32_t entry_high = varn_rd32(hw, rar_high(i));
    if ((entry_high & kRarValid) == 0 && free_entry == limit) {
      free_entry = i;
      continue;
    }
    // The low word is read only when the high 16 bits already agree, which saves a register read
    // for most differing entries.
    if ((entry_high & 0xFFFF) == high && varn_rd32(hw, rar_low(i)) == low) {
      match = i;
      break;
    }
  }
  std::uint32_t index;
  if (match < limit) {
    index = match;
    (void)varn_set_plaxen(hw, index, pool);
  } else if (free_entry < limit) {
    index = free_entry;
    (void)varn_set_rar(hw, index, addr, pool, kRarValid);
  } else if (hw->mac.first_free_rar < hw->mac.rar_count) {
    // Moving first_free_rar on makes the new entry part of the range that later searches cover.
    index = hw->mac.first_free_rar++;
    (void)varn_set_rar(hw, index, addr, pool, kRarValid);
  } else {
    return VARN_ERR_INVALID_MAC_ADDR;
  }
  // Pool bit 0 is taken off entry 0 again, whichever pool was asked for.
  if (index == 0) (void)varn_clear_plaxen(hw, 0, 0);
  return static_cast<VARN_STATUS>(index);
}

VARN_STATUS varn_set_plaxen_generic(VARN_HW* hw, std::uint32_t index, std::uint32_t pool) {
  varn_entering("varn_set_plaxen_generic");
  if (!rar_in_range(hw, index, "varn_set_plaxen_generic")) return VARN_ERR_INVALID_ARGUMENT;
  // Pools 0-63: a pool beyond that names no bit.
  if (pool > kMaxPool) return VARN_ERR_INVALID_ARGUMENT;
  // Each entry has two pool words. Pool 37 is bit 5 of the high one; the read and OR below keep
  // the pools already assigned.
  const std::uint32_t reg = pool < 32 ? pool_low(index) : pool_high(index);
  varn_wr32(hw, reg, varn_rd32(hw, reg) | 1u << (pool % 32));
  return VARN_SUCCESS;
}

// Assigns the SAN address to exactly one pool, replacing earlier ones instead of adding to them.
// It writes the registers directly because the SAN index lies beyond rar_count after the reset and
// the range check would refuse it.
VARN_STATUS varn_set_plaxen_san_mac_generic(VARN_HW* hw, std::uint32_t pool) {
  varn_entering("varn_set_plaxen_san_mac_generic");
  const std::uint32_t index = hw->mac.san_rar_index;
  if (pool < 32) {
    varn_wr32(hw, pool_low(index), 1u << pool);
    varn_wr32(hw, pool_high(index), 0);
  } else {
    varn_wr32(hw, pool_low(index), 0);
    // A pool of 64 or more names no bit and leaves both words zero.
    varn_wr32(hw, pool_high(index), pool - 32 < 32 ? 1u << (pool - 32) : 0u);
  }
  return VARN_SUCCESS;
}

VARN_STATUS varn_clear_plaxen_generic(VARN_HW* hw, std::uint32_t index, std::uint32_t pool) {
  varn_entering("varn_clear_plaxen_generic");
  if (!rar_in_range(hw, index, "varn_clear_plaxen_generic")) return VARN_ERR_INVALID_ARGUMENT;
  std::uint32_t low = varn_rd32(hw, pool_low(index));
  std::uint32_t high = varn_rd32(hw, pool_high(index));
  // This also ends the mutual calls with the generic entry clearing: that routine clears the
  // pools, which clears the entry, which comes back here, finds both words zero and stops.
  if (low == 0 && high == 0) return VARN_SUCCESS;
  if (pool == kAllPools) {
    if (low != 0) varn_wr32(hw, pool_low(index), 0);
    if (high != 0) varn_wr32(hw, pool_high(index), 0);
    low = 0;
    high = 0;
  } else if (pool < 32) {
    low &= ~(1u << pool);
    varn_wr32(hw, pool_low(index), low);
  } else if (pool <= kMaxPool) {
    high &= ~(1u << (pool - 32));
    varn_wr32(hw, pool_high(index), high);
  }
  // An entry that serves no pool any more is released. The station and SAN entries are exempt,
  // since they have to keep their address even without pool bits.
  if (low == 0 && high == 0 && index != 0 && index != hw->mac.san_rar_index) (void)varn_clear_rar(hw, index);
  return VARN_SUCCESS;
}

// ---- unicast list ----

void varn_add_uc_addr(VARN_HW* hw, const std::uint8_t* addr, std::uint32_t pool) {
  static const char* const kName = "varn_add_uc_addr";
  varn_entering(kName);
  varn_debug("%s:  UC Addr = %.2X %.2X %.2X %.2X %.2X %.2X\n", kName, addr[0], addr[1], addr[2], addr[3], addr[4],
             addr[5]);
  if (hw->addr_filter.rar_used < hw->mac.rar_count) {
    const std::uint32_t index = hw->addr_filter.rar_used;
    (void)varn_set_rar(hw, index, addr, pool, kRarValid);
    varn_debug("%s: Added a secondary address to RAR[%d]\n", kName, static_cast<int>(index));
    ++hw->addr_filter.rar_used;
  } else {
    // The address is not stored anywhere, just counted; varn_update_uc_addr_list_generic makes up
    // for it with unicast promiscuous mode.
    ++hw->addr_filter.uc_overflow;
  }
  varn_debug("%s: varn_add_uc_addr Complete\n", kName);
}

VARN_STATUS varn_update_uc_addr_list_generic(VARN_HW* hw, std::uint8_t* list, std::uint32_t count,
                                             VARN_ADDR_ITERATOR next) {
  static const char* const kName = "varn_update_uc_addr_list_generic";
  varn_entering(kName);
  // Saved before the counter is reset, because the decision at the end compares the old state with
  // the new one.
  const std::uint32_t old_overflow = hw->addr_filter.uc_overflow;
  // A record whose list was never set up counts entry 0 as used; the last
  // entry cleared is never beyond the table.
  const std::uint32_t used = std::max<std::uint32_t>(hw->addr_filter.rar_used, 1);
  // With 5 entries used, 1 to 4 are cleared; with a table of 3 entries it would be 1 and 2.
  const std::uint32_t n = std::min(used - 1, hw->mac.rar_count > 0 ? hw->mac.rar_count - 1 : 0u);
  hw->addr_filter.rar_used = 1;
  hw->addr_filter.uc_overflow = 0;

  varn_debug("%s: Clearing RAR[1-%d]\n", kName, static_cast<int>(n + 1));
  for (std::uint32_t i = 1; i <= n; ++i) {
    varn_wr32(hw, rar_low(i), 0);
    varn_wr32(hw, rar_high(i), 0);
  }

  std::uint8_t* cursor = list;
  for (std::uint32_t k = 0; k < count; ++k) {
    varn_debug("%s:  Adding the secondary addresses:\n", kName);
    std::uint32_t pool = 0;
    // The iterator moves the cursor to the next address itself and may fill in a pool, which is 0
    // otherwise. A null result ends the list early.
    const std::uint8_t* addr = next(hw, &cursor, &pool);
    if (addr == nullptr) break;
    varn_add_uc_addr(hw, addr, pool);
  }

  // When the user has chosen promiscuous mode the bit is left alone, so that a shorter list cannot
  // switch it off.
  if (!hw->addr_filter.promisc_by_user) {
    // The register is touched only when overflow begins or ends; repeated updates in the same
    // state cause no access.
    if (hw->addr_filter.uc_overflow != 0 && old_overflow == 0) {
      varn_debug("%s:  Entering address overflow promisc mode\n", kName);
      varn_wr32(hw, kFctrl, varn_rd32(hw, kFctrl) | kFctrlUnicastPromisc);
    } else if (hw->addr_filter.uc_overflow == 0 && old_overflow != 0) {
      varn_debug("%s:  Leaving address overflow promisc mode\n", kName);
      varn_wr32(hw, kFctrl, varn_rd32(hw, kFctrl) & ~kFctrlUnicastPromisc);
    }
  }
  varn_debug("%s: varn_update_uc_addr_list_generic Complete\n", kName);
  return VARN_SUCCESS;
}

// ---- multicast table ----

std::uint32_t varn_mta_vector(VARN_HW* hw, const std::uint8_t* addr) {
  std::uint32_t vector;
  // Each filter type picks another 12-bit window from the last two octets. For 0x12 and 0x34, type
  // 0 gives 0x341, and type 3 gives 0x3412, cut to 0x412 by the mask at the end.
  switch (hw->mac.multicast_hash_select) {
    case 0: vector = std::uint32_t{addr[4]} >> 4 | std::uint32_t{addr[5]} << 4; break;
    case 1: vector = std::uint32_t{addr[4]} >> 3 | std::uint32_t{addr[5]} << 5; break;
    case 2: vector = std::uint32_t{addr[4]} >> 2 | std::uint32_t{addr[5]} << 6; break;
    case 3: vector = std::uint32_t{addr[4]} | std::uint32_t{addr[5]} << 8; break;
    default:
      varn_debug("%s: MC filter type param set incorrectly\n", "varn_mta_vector");
      vector = 0;
      break;
  }
  return vector & 0xFFF;
}

void varn_set_mta(VARN_HW* hw, const std::uint8_t* addr) {
  varn_entering("varn_set_mta");
  // Counts addresses, not distinct bits: two addresses with the same hash count twice. The users
  // of the counter just ask whether it is above zero.
  ++hw->addr_filter.mta_bits_set;
  const std::uint32_t vector = varn_mta_vector(hw, addr);
  varn_debug("%s:  bit-vector = 0x%03X\n", "varn_set_mta", vector);
  // The upper seven bits choose the word and the lower five the bit: 0x341 is bit 1 of word 26.
  // This changes the shadow only; the caller has to write it to the hardware.
  hw->mac.multicast_table[(vector >> 5) & 0x7F] |= 1u << (vector & 0x1F);
}

VARN_STATUS varn_update_mc_addr_list_generic(VARN_HW* hw, std::uint8_t* list, std::uint32_t count,
                                             VARN_ADDR_ITERATOR next, bool clear) {
  static const char* const kName = "varn_update_mc_addr_list_generic";
  varn_entering(kName);
  hw->addr_filter.mc_addr_count = count;
  hw->addr_filter.mta_bits_set = 0;
  // Without clear, the new addresses are added to those already in the shadow.
  if (clear) {
    varn_debug("%s:  Clearing MTA\n", kName);
    std::fill(std::begin(hw->mac.multicast_table), std::end(hw->mac.multicast_table), 0u);
  }
  std::uint8_t* cursor = list;
  for (std::uint32_t k = 0; k < count; ++k) {
    varn_debug("%s:  Adding the multicast addresses:\n", kName);
    std::uint32_t pool = 0;
    const std::uint8_t* addr = next(hw, &cursor, &pool);
    if (addr == nullptr) break;
    varn_set_mta(hw, addr);
  }
  for (std::uint32_t j = 0; j < table_words(hw->mac.multicast_table_words); ++j)
    varn_wr32(hw, kMta + 4 * j, hw->mac.multicast_table[j]);
  // The filter is enabled after the whole table has been written, so it does not start on a
  // half-filled one. With no address added the control register is left as it is.
  if (hw->addr_filter.mta_bits_set > 0)
    varn_wr32(hw, kMcstctrl, static_cast<std::uint32_t>(hw->mac.multicast_hash_select) | kMcstctrlEnable);
  varn_debug("%s: varn_update_mc_addr_list_generic Complete\n", kName);
  return VARN_SUCCESS;
}

VARN_STATUS varn_enable_mc_generic(VARN_HW* hw) {
  varn_entering("varn_enable_mc_generic");
  // With no address counted there is nothing to filter, and the register stays unchanged.
  if (hw->addr_filter.mta_bits_set > 0)
    varn_wr32(hw, kMcstctrl, static_cast<std::uint32_t>(hw->mac.multicast_hash_select) | kMcstctrlEnable);
  return VARN_SUCCESS;
}

VARN_STATUS varn_disable_mc_generic(VARN_HW* hw) {
  varn_entering("varn_disable_mc_generic");
  if (hw->addr_filter.mta_bits_set > 0)
    varn_wr32(hw, kMcstctrl, static_cast<std::uint32_t>(hw->mac.multicast_hash_select));
  return VARN_SUCCESS;
}

VARN_STATUS varn_init_uta_tables_generic(VARN_HW* hw) {
  varn_entering("varn_init_uta_tables_generic");
  varn_debug("%s:  Clearing UTA\n", "varn_init_uta_tables_generic");
  for (std::uint32_t j = 0; j < kTableWords; ++j) varn_wr32(hw, kUta + 4 * j, 0);
  return VARN_SUCCESS;
}

// ---- VLAN filter table and VLAN pool filters ----

VARN_STATUS varn_set_vfta_generic(VARN_HW* hw, std::uint32_t vlan, std::uint32_t pool, bool on, bool bypass) {
  varn_entering("varn_set_vfta_generic");
  if (vlan > kMaxVlan || pool > kMaxPool) return VARN_ERR_PARAM;
  // VLAN 100 is bit 4 of word 3, at 0x0A00C.
  const std::uint32_t reg = kVfta + 4 * (vlan / 32);
  const std::uint32_t bit = 1u << (vlan % 32);
  const std::uint32_t old = varn_rd32(hw, reg);
  const bool set = (old & bit) != 0;
  // Nonzero only if the filter bit really has to flip; the XOR below then yields the new word
  // without separate set and clear cases.
  std::uint32_t change = set != on ? bit : 0u;
  const std::uint32_t word = old ^ change;
  // The pool filters go first because they may veto the change: if other pools still use the VLAN,
  // change comes back as zero.
  const VARN_STATUS status = varn_set_vlvf_generic(hw, vlan, pool, on, &change, word, bypass);
  // With bypass, a failure to find a pool filter slot does not stop the VLAN table update.
  if (status != VARN_SUCCESS && !bypass) return status;
  if (change != 0) varn_wr32(hw, reg, word);
  return VARN_SUCCESS;
}

VARN_STATUS varn_set_vlvf_generic(VARN_HW* hw, std::uint32_t vlan, std::uint32_t pool, bool on,
                                  std::uint32_t* vfta_change, std::uint32_t vfta, bool bypass) {
  varn_entering("varn_set_vlvf_generic");
  if (vlan > kMaxVlan || pool > kMaxPool) return VARN_ERR_PARAM;
  // Without pool filtering the requested change is left untouched, so the VLAN table alone
  // decides.
  if ((varn_rd32(hw, kVtctl) & kVtctlPoolFilters) == 0) return VARN_SUCCESS;
  const VARN_STATUS slot = varn_find_vlvf_slot(hw, vlan, bypass);
  if (slot < 0) return slot;
  const auto k = static_cast<std::uint32_t>(slot);
  const std::uint32_t bit = 1u << (pool % 32);
  std::uint32_t pools = varn_rd32(hw, vlvf_pools(k, pool));
  if (on) {
    // The pool bit is in place before the entry is marked in use, so a new entry does not become
    // active without its pool.
    varn_wr32(hw, vlvf_pools(k, pool), pools | bit);
    varn_wr32(hw, vlvf(k), vlan | kVlvfInUse);
    return VARN_SUCCESS;
  }
  pools &= ~bit;
  if (pools != 0 || varn_rd32(hw, vlvf_other_pools(k, pool)) != 0) {
    // Other pools still use the VLAN: its filter bit stays.
    *vfta_change = 0;
    varn_wr32(hw, vlvf_pools(k, pool), pools);
    varn_wr32(hw, vlvf(k), vlan | kVlvfInUse);
    return VARN_SUCCESS;
  }
  // The last pool is leaving, so the VLAN table bit goes before the pool filter entry; otherwise
  // the VLAN would pass for a moment with no entry to restrict it. The caller then writes the same
  // word again, which changes nothing.
  if (*vfta_change != 0) varn_wr32(hw, kVfta + 4 * (vlan / 32), vfta);
  varn_wr32(hw, vlvf(k), 0);
  varn_wr32(hw, vlvf_pools(k, pool), 0);
  return VARN_SUCCESS;
}

VARN_STATUS varn_find_vlvf_slot(VARN_HW* hw, std::uint32_t vlan, bool bypass) {
  // VLAN 0 has slot 0 to itself. The search below stops at 1, which also lets 0 stand for "no
  // empty slot seen".
  if (vlan == 0) return 0;
  std::uint32_t first_empty = 0;
  for (std::uint32_t k = kVlvfEntries - 1; k >= 1; --k) {
    const std::uint32_t entry = varn_rd32(hw, vlvf(k));
    // The whole word must match, in-use bit included, so a slot holding the number without that
    // bit does not count.
    if (entry == (vlan | kVlvfInUse)) return static_cast<VARN_STATUS>(k);
    // The scan runs downwards, so the highest empty slot is taken. It goes on to the end, since
    // the VLAN may still be found lower down. With bypass, empty slots are not considered.
    if (!bypass && first_empty == 0 && entry == 0) first_empty = k;
  }
  if (first_empty != 0) return static_cast<VARN_STATUS>(first_empty);
  if (!bypass) varn_debug("%s: No space in VLVF.\n\n", "varn_find_vlvf_slot");
  return VARN_ERR_NO_SPACE;
}

VARN_STATUS varn_clear_vfta_generic(VARN_HW* hw) {
  varn_entering("varn_clear_vfta_generic");
  for (std::uint32_t j = 0; j < table_words(hw->mac.vlan_table_words); ++j) varn_wr32(hw, kVfta + 4 * j, 0);
  // All 64 entries are cleared whatever the VLAN table size; the pool numbers 0 and 32 merely
  // select the two halves of the pool bits.
  for (std::uint32_t k = 0; k < kVlvfEntries; ++k) {
    varn_wr32(hw, vlvf(k), 0);
    varn_wr32(hw, vlvf_pools(k, 0), 0);
    varn_wr32(hw, vlvf_pools(k, 32), 0);
  }
  return VARN_SUCCESS;
}

// ---- anti-spoofing ----

namespace {

// Serves both kinds of check: each word holds eight MAC bits followed by eight VLAN bits, and
// shift chooses between them. VF 13 uses the word at 0x08204, bit 5 for MAC and bit 13 for VLAN.
void set_anti_spoofing(VARN_HW* hw, bool enable, std::int32_t vf, unsigned shift) {
  // Eight VFs per word, 64 VFs: any other number would reach the registers
  // that follow the anti-spoofing words.
  if (hw->mac.type == VARN_MAC_SULVEK || vf < 0 || vf > kMaxVf) return;
  const auto v = static_cast<std::uint32_t>(vf);
  const std::uint32_t reg = kAntiSpoof + 4 * (v / 8);
  const std::uint32_t bit = 1u << ((v % 8) + shift);
  const std::uint32_t value = varn_rd32(hw, reg);
  varn_wr32(hw, reg, enable ? value | bit : value & ~bit);
}

}  // namespace

void varn_set_mac_anti_spoofing_generic(VARN_HW* hw, bool enable, std::int32_t vf) {
  varn_entering("varn_set_mac_anti_spoofing_generic");
  set_anti_spoofing(hw, enable, vf, 0);
}

void varn_set_vlan_anti_spoofing_generic(VARN_HW* hw, bool enable, std::int32_t vf) {
  varn_entering("varn_set_vlan_anti_spoofing_generic");
  set_anti_spoofing(hw, enable, vf, 8);
}

// Fills in the slots named here and leaves the others as they were, so a MAC-specific set-up that
// wants its own routine in one of these slots has to assign it afterwards.
void varn_fill_gen2_table_ops(VARN_MAC_OPERATIONS* mac) {
  mac->get_san_mac_addr = varn_get_san_mac_addr_generic;
  mac->set_san_mac_addr = varn_set_san_mac_addr_generic;
  mac->get_device_caps = varn_get_device_caps_generic;
  mac->get_wwn_prefix = varn_get_wwn_prefix_generic;
  mac->get_fcoe_boot_status = varn_get_fcoe_boot_status_generic;
  mac->insert_mac_addr = varn_insert_mac_addr_generic;
  mac->set_plaxen = varn_set_plaxen_generic;
  mac->set_plaxen_san_mac = varn_set_plaxen_san_mac_generic;
  mac->clear_plaxen = varn_clear_plaxen_generic;
  mac->init_uta_tables = varn_init_uta_tables_generic;
  mac->clear_vfta = varn_clear_vfta_generic;
  mac->set_vfta = varn_set_vfta_generic;
  mac->set_vlvf = varn_set_vlvf_generic;
  mac->set_mac_anti_spoofing = varn_set_mac_anti_spoofing_generic;
  mac->set_vlan_anti_spoofing = varn_set_vlan_anti_spoofing_generic;
  mac->setup_rx_packet_buffers = varn_set_rx_packet_buffers_generic;
  mac->check_link = varn_check_mac_link_generic;
}

// Reads the permanent address, rebuilds the filters and then reserves the last entry for the SAN
// address if there is a valid one. Without one, all 128 entries stay available.
void varn_reset_rx_address_tables(VARN_HW* hw) {
  (void)varn_get_mac_addr(hw, hw->mac.permanent_addr);
  // The full size must be restored before the filters are initialised, because an earlier reset
  // may have left it at 127 and the last entry would then not be cleared.
  hw->mac.rar_count = 128;
  (void)varn_init_rx_addrs(hw);

  (void)varn_get_san_mac_addr(hw, hw->mac.san_addr);
  if (varn_validate_mac_addr(hw->mac.san_addr) == VARN_SUCCESS) {
    // The index, 127, is recorded first so that clearing the pools below does not release the
    // entry as unused.
    hw->mac.san_rar_index = static_cast<std::uint8_t>(hw->mac.rar_count - 1);
    (void)varn_set_rar(hw, hw->mac.san_rar_index, hw->mac.san_addr, 0, 0x80000000u);
    (void)varn_clear_plaxen(hw, hw->mac.san_rar_index, 0xFFFFFFFFu);
    // Lowered last, because the generic routines would refuse entry 127 once it is out of range.
    // Afterwards the unicast list and the searches for a free entry cannot reach the SAN address.
    hw->mac.rar_count -= 1;
  }
}
