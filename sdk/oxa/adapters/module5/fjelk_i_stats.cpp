// The 40G module's traffic filters and counters: promiscuous modes, the
// adapter's MAC filter, VLAN filtering on the main VSI and its port VLAN tag,
// the port and VSI statistics with their snapshot-based clearing, and the
// family's default link settings.
#include <cstring>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_i_link.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// Passed with __LINE__ to the allocation and free calls, so each block is tagged with the place in
// this source that asked for it.
constexpr const char kSource[] = "fjelk_i_stats.cpp";
constexpr std::uint32_t kDebugFilter = 0x18;
constexpr std::uint32_t kDebugVsi = 0x800800;
constexpr std::uint32_t kDebugVsiRead = 0x800000;
constexpr std::uint32_t kDebugDefaults = 0x2000;

// VSI properties positions.
constexpr std::uint32_t kValidSections = 0;
// These positions are byte offsets into main_vsi.info, which is edited as raw bytes. The VLAN ID
// takes two bytes, 8 and 9, and is written with Put16.
constexpr std::uint32_t kSecurityFlags = 6;
constexpr std::uint32_t kPortVlanId = 8;
constexpr std::uint32_t kPortVlanFlags = 12;
// Cleared when a single port VLAN is set up and set for the 127-filter mode; the other bits of the
// byte are kept.
constexpr std::uint8_t kSecurityBits = 0x06;

// MAC/VLAN filter elements.
constexpr std::uint32_t kElementBytes = 16;
// An element has the MAC address in bytes 0-5, the VLAN in bytes 6-7 and these flags in bytes 8-9,
// both numbers low byte first.
constexpr std::uint16_t kFlagsPerfect = 1;
// Perfect match (1) plus the bit 4 that makes the filter disregard the element's VLAN field.
constexpr std::uint16_t kFlagsPerfectIgnoreVlan = 5;
// Starting from VLAN 1 this covers IDs 1 to 127, which is why _OxaFjelkIsVlanIdEnabled rejects
// anything above 127.
constexpr std::uint32_t kVlanFilterCount = 127;

// Counters: where each comes from and when it is refreshed.
enum class Scope : std::uint8_t { kPort, kVsi };
// Splits the table so that a caller can refresh part of it. The two arguments of
// _OxaFjelkUpdatePacketCounters select kFirst and kSecond; kGet rows are read only when the full
// statistics are fetched or cleared.
enum class Refresh : std::uint8_t { kFirst, kSecond, kGet };
struct CounterRow {
  // The slot in both link->statistics and link->snapshots, so a counter and its baseline always
  // share one index.
  std::uint8_t index;
  // The address for port 0 or VSI 0; ReadCounters adds 8 bytes for each higher port or VSI number.
  std::uint32_t low;
  bool wide;  // a register pair: the high half at low + 4
  Scope scope;
  Refresh refresh;
};

constexpr std::uint32_t kFailuresRegister = 0x300080;
// The same counter as table row 13. It is named separately because _OxaFjelkGetHwStatFailures
// reads it without going through the table.
constexpr std::uint8_t kFailuresCounter = 13;

// Expands the table's runs (counter k, register base + 0x20 x i).
struct CounterTable {
  // There is room for one row per counter. The table is built in a constant expression, so adding
  // one row too many fails to compile instead of writing past the end. The counter index inside a
  // row gets no such check.
  CounterRow rows[FJELK_STATISTICS_COUNTERS] = {};
  std::uint32_t count = 0;
  constexpr void Add(std::uint8_t index, std::uint32_t low, bool wide, Scope scope, Refresh refresh) {
    rows[count++] = {index, low, wide, scope, refresh};
  }
  // Both ends are included. Run(21, 28, 0x300180, ...) adds eight rows, the last being counter 28
  // at 0x300180 + 0x20 x 7 = 0x300260. The loop variable is 8 bits wide, so last must stay below
  // 255 or the loop would never end.
  constexpr void Run(std::uint8_t first, std::uint8_t last, std::uint32_t base, bool wide,
                     Scope scope, Refresh refresh) {
    for (std::uint8_t k = first; k <= last; ++k)
      Add(k, base + 0x20u * static_cast<std::uint32_t>(k - first), wide, scope, refresh);
  }
};

// Indexes 5, 11, 12, 68, 79, 82 to 89 and 100 have no row, so ReadCounters never writes those
// slots. Give a new counter exactly one row: with two, the later read would overwrite the earlier.
constexpr CounterTable MakeCounters() {
  CounterTable t;
  const Scope P = Scope::kPort;
  const Scope V = Scope::kVsi;
  const Refresh F = Refresh::kFirst;
  const Refresh S = Refresh::kSecond;
  const Refresh G = Refresh::kGet;
  t.Add(0, 0x300000, true, P, S);
  t.Add(1, 0x3005A0, true, P, S);
  t.Add(2, 0x3005C0, true, P, S);
  t.Add(3, 0x3005E0, true, P, S);
  t.Add(4, 0x300600, false, P, S);
  t.Add(6, 0x300680, true, P, F);
  t.Add(7, 0x3009C0, true, P, F);
  t.Add(8, 0x3009E0, true, P, F);
  t.Add(9, 0x300A00, true, P, F);
  t.Add(10, 0x348000, false, P, F);
  t.Add(13, 0x300080, false, P, G);
  t.Add(14, 0x3000E0, false, P, G);
  t.Add(15, 0x3000C0, false, P, G);
  t.Add(16, 0x300020, false, P, G);
  t.Add(17, 0x300040, false, P, G);
  t.Add(18, 0x3000A0, false, P, G);
  t.Add(19, 0x300140, false, P, G);
  t.Add(20, 0x300160, false, P, G);
  t.Run(21, 28, 0x300180, false, P, G);
  t.Run(29, 36, 0x300280, false, P, G);
  t.Add(37, 0x300980, false, P, G);
  t.Add(38, 0x3009A0, false, P, G);
  t.Run(39, 46, 0x300780, false, P, G);
  t.Run(47, 54, 0x300880, false, P, G);
  t.Run(55, 62, 0x300380, false, P, G);
  t.Run(63, 67, 0x300480, true, P, S);
  // The address follows directly on the run above (0x300480 + 5 x 0x20), but the index skips 68,
  // so this can't be the run's last element. Counter 80 below is separate from 74 to 78 for the
  // same reason.
  t.Add(69, 0x300520, true, P, S);
  t.Add(70, 0x300100, false, P, G);
  t.Add(71, 0x300560, false, P, G);
  t.Add(72, 0x300120, false, P, G);
  t.Add(73, 0x300580, false, P, G);
  t.Run(74, 78, 0x3006A0, true, P, F);
  t.Add(80, 0x300740, true, P, F);
  t.Add(81, 0x300060, false, P, G);
  // From here on the rows belong to the VSI, so their addresses advance with the VSI number and
  // not with the port.
  t.Add(90, 0x358000, true, V, S);
  t.Add(91, 0x36C000, true, V, S);
  t.Add(92, 0x36CC00, true, V, S);
  t.Add(93, 0x36D800, true, V, S);
  t.Add(94, 0x310000, false, V, S);
  t.Add(95, 0x36E400, false, V, S);
  t.Add(96, 0x328000, true, V, F);
  t.Add(97, 0x33C000, true, V, F);
  t.Add(98, 0x33CC00, true, V, F);
  t.Add(99, 0x33D800, true, V, F);
  t.Add(101, 0x344000, false, V, F);
  return t;
}
constexpr CounterTable kCounters = MakeCounters();

// Writes the low byte first whatever the host's byte order, and works at any alignment: 0x0105 is
// stored as 05 01.
void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Reads the rows of one refresh group and stores each value relative to its snapshot. It uses the
// family record without a null test; a non-null link is enough, because _OxaFjelkLinkState returns
// null when there is no family.
void ReadCounters(OXA_ADAPTER_HANDLE handle, FJELK_LINK_STATE_RECORD* link, Refresh refresh) {
  const std::uint32_t port = _OxaFjelkGetPortNumber(handle);
  const std::uint32_t vsi = _OxaFjelkFamily(handle)->main_vsi.vsi_number;
  for (std::uint32_t i = 0; i < kCounters.count; ++i) {
    const CounterRow& row = kCounters.rows[i];
    if (row.refresh != refresh) continue;
    // Registers of successive ports or VSIs are 8 bytes apart, which leaves room for a pair. For
    // counter 0 on port 1 the low half is at 0x300008 and the high half at 0x30000C.
    const std::uint32_t low = row.low + 8u * (row.scope == Scope::kPort ? port : vsi);
    // A high address of 0 tells the reader that the counter is a single 32-bit register.
    _OxaFjelkReadStatisticsCounter(handle, low, row.wide ? low + 4 : 0, &link->statistics[row.index],
                                   link->snapshots[row.index]);
  }
}

// The adapter's MAC address with VLANs first .. first + count - 1.
void FillVlanElements(std::uint8_t* list, const std::uint8_t* mac, std::uint32_t first,
                      std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint8_t* e = list + i * kElementBytes;
    std::memcpy(e, mac, 6);
    Put16(e + 6, static_cast<std::uint16_t>(first + i));
    Put16(e + 8, kFlagsPerfect);
  }
}

}  // namespace

FJELK_LINK_STATE_RECORD* _OxaFjelkLinkState(OXA_ADAPTER_HANDLE handle) {
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  if (family == nullptr) return nullptr;
  // Allocated on first use, so any function here that asks for the record may be the one that
  // creates it. A failed allocation leaves the pointer null, and the next call tries again.
  if (family->link_state == nullptr) {
    family->link_state = static_cast<FJELK_LINK_STATE_RECORD*>(
        OxaAllocateMemory(sizeof(FJELK_LINK_STATE_RECORD), kSource, __LINE__));
  }
  return family->link_state;
}

void _OxaFjelkFreeLinkState(OXA_ADAPTER_HANDLE handle) {
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  if (family == nullptr) return;
  OxaFreeMemory(family->link_state, kSource, __LINE__);
  // Clearing the pointer makes a later _OxaFjelkLinkState allocate a new record instead of
  // returning the freed one. The snapshots and the VLAN filtering flag are lost with the old
  // record.
  family->link_state = nullptr;
}

// ---------------------------------------------------------------------------
// Promiscuous modes and the MAC filter

OXA_STATUS _OxaFjelkSetPromiscueousMode(OXA_ADAPTER_HANDLE handle, std::uint32_t mode) {
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  FJELK_HW* hw = &family->hw;
  const auto seid = static_cast<std::uint16_t>(family->main_vsi_seid);
  // Bit 0 of mode is unicast, bit 1 multicast and bit 2 broadcast. All three are sent each time,
  // so a clear bit turns its mode off: mode 5 gives unicast and broadcast without multicast. A
  // failure returns at once, and the modes set before it stay changed.
  if (fjelk_aq_set_vsi_broadcast(hw, seid, (mode & 0x4) != 0, nullptr) != FJELK_SUCCESS) {
    OxaDebugPrint(kDebugFilter, "_OxaFjelkSetPromiscueousMode: Failed to set/remove broadcast filters");
    return FJELK_OXA_AQ_COMMAND_FAILED;
  }
  if (fjelk_aq_set_vsi_unicast_promiscuous(hw, seid, (mode & 0x1) != 0, nullptr, false) !=
      FJELK_SUCCESS) {
    OxaDebugPrint(kDebugFilter, "_OxaFjelkSetPromiscueousMode: Failed to set/remove unicast filters");
    return FJELK_OXA_AQ_COMMAND_FAILED;
  }
  if (fjelk_aq_set_vsi_multicast_promiscuous(hw, seid, (mode & 0x2) != 0, nullptr) != FJELK_SUCCESS) {
    OxaDebugPrint(kDebugFilter, "_OxaFjelkSetPromiscueousMode: Failed to set/remove multicast filters");
    return FJELK_OXA_AQ_COMMAND_FAILED;
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkSetAdapterMacAddress(OXA_ADAPTER_HANDLE handle, std::uint32_t,
                                         std::uint8_t* mac_address) {
  if (mac_address == nullptr) return OXA_INVALID_PARAMETER;
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  std::uint8_t element[kElementBytes] = {};
  std::memcpy(element, mac_address, 6);
  // The VLAN bytes stay zero, and with this flag the address matches whatever VLAN a frame
  // carries.
  Put16(element + 8, kFlagsPerfectIgnoreVlan);
  if (fjelk_aq_add_macvlan(&family->hw, family->main_vsi.seid, element, 1, nullptr) != FJELK_SUCCESS)
    return FJELK_OXA_AQ_COMMAND_FAILED;
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// VLAN filtering and the port VLAN tag

BOOLEAN _OxaFjelkIsVlanIdEnabled(OXA_ADAPTER_HANDLE handle, std::uint32_t vlan) {
  // The ID is used only for this range test. The answer is one flag for the whole filter set, not
  // a lookup of the single VLAN.
  if (vlan > 127) return FALSE;
  const FJELK_LINK_STATE_RECORD* link = _OxaFjelkLinkState(handle);
  return link != nullptr ? link->vlan_filtering_active : FALSE;
}

OXA_STATUS _OxaFjelkEnableVlanFiltering(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) {
  // Mode 0 from VLAN 1 installs or removes the filters for VLANs 1 to 127.
  return _OxaFjelkSetupVlanFilteringEx(handle, enable, 0, 1);
}

OXA_STATUS _OxaFjelkSetupVlanFilteringEx(OXA_ADAPTER_HANDLE handle, BOOLEAN enable,
                                         std::uint32_t mode, std::uint32_t first_vlan) {
  static const char kName[] = "_OxaFjelkSetupVlanFilteringEx";
  OxaDebugPrint(0x10000, "Entering: %s\n", kName);
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  FJELK_HW* hw = &family->hw;
  FJELK_LINK_STATE_RECORD* link = _OxaFjelkLinkState(handle);
  if (link == nullptr) return OXA_STATUS_RESOURCE_ALLOCATION_FAILED;
  (void)OxaSetRxDescriptorType(handle, 1);
  std::uint8_t mac[6] = {};
  OXA_STATUS status = OxaReadAdapterMacAddress(handle, mac);
  if (status != OXA_SUCCESS) return status;
  // Mode 1 handles the single VLAN first_vlan as the port VLAN; any other mode handles 127
  // consecutive VLANs. The list below is sized for the larger case, 127 x 16 = 2032 bytes of
  // stack.
  const std::uint32_t count = mode == 1 ? 1 : kVlanFilterCount;
  std::uint8_t list[kVlanFilterCount * kElementBytes];
  FillVlanElements(list, mac, first_vlan, count);
  const auto seid = static_cast<std::uint16_t>(family->main_vsi_seid);
  std::uint8_t* info = family->main_vsi.info;
  // Old filters are taken out first, even when enabling, so a second enable replaces the set
  // instead of adding to it. If filtering is not active, a disable request sends no filter or VSI
  // command.
  if (link->vlan_filtering_active) {
    // The list comes from this call's arguments, so a disable has to pass the same mode and
    // first_vlan as the enable did for the elements to match the installed ones.
    const FJELK_STATUS removed =
        fjelk_aq_remove_macvlan(hw, seid, list, static_cast<std::uint16_t>(count), nullptr);
    // Only mode 1 gave the VSI a port VLAN, so only its removal has to change the VSI. The
    // parameters are read first so that the update sends back current values around the changed
    // bytes.
    if (!enable && mode == 1) {
      family->main_vsi.seid = seid;
      if (fjelk_aq_get_vsi_params(hw, &family->main_vsi, nullptr) != FJELK_SUCCESS)
        return FJELK_OXA_AQ_COMMAND_FAILED;
      Put16(info + kValidSections, 5);
      info[kPortVlanFlags] = 3;
      if (fjelk_aq_update_vsi_params(hw, &family->main_vsi, nullptr) != FJELK_SUCCESS) {
        OxaDebugPrint(kDebugVsi, "%s: Error - failed to setup VSI loopback (SC %d)\n", kName,
                      hw->aq.asq_last_status);
        return FJELK_OXA_AQ_COMMAND_FAILED;
      }
    }
    link->vlan_filtering_active = 0;
    // A failed removal ends a disable here. An enable goes on and installs the new filters, but
    // still returns this failure at the end.
    if (removed != FJELK_SUCCESS) {
      OxaDebugPrint(kDebugFilter, "Unable to disable VLAN tagging\n");
      status = FJELK_OXA_AQ_COMMAND_FAILED;
      if (!enable) return status;
    }
  }
  if (!enable) return status;
  family->main_vsi.seid = seid;
  // This path also changes the security flags byte, and marks 7 where the paths that leave that
  // byte alone mark 5.
  Put16(info + kValidSections, 7);
  if (mode == 1) {
    info[kPortVlanFlags] = 31;
    Put16(info + kPortVlanId, static_cast<std::uint16_t>(first_vlan));
    info[kSecurityFlags] = static_cast<std::uint8_t>(info[kSecurityFlags] & ~kSecurityBits);
  } else {
    info[kPortVlanFlags] = 3;
    info[kSecurityFlags] = static_cast<std::uint8_t>(info[kSecurityFlags] | kSecurityBits);
  }
  if (fjelk_aq_update_vsi_params(hw, &family->main_vsi, nullptr) != FJELK_SUCCESS) {
    OxaDebugPrint(kDebugVsi, "%s: Error - failed to setup VSI loopback (SC %d)\n", kName,
                  hw->aq.asq_last_status);
    return FJELK_OXA_AQ_COMMAND_FAILED;
  }
  if (fjelk_aq_add_macvlan(hw, seid, list, static_cast<std::uint16_t>(count), nullptr) == FJELK_SUCCESS)
    link->vlan_filtering_active = 1;
  return status;
}

OXA_STATUS _OxaFjelkChangeVlanTag(OXA_ADAPTER_HANDLE handle, std::uint32_t vlan) {
  static const char kName[] = "_OxaFjelkChangeVlanTag";
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  FJELK_HW* hw = &family->hw;
  // The parameter calls take the VSI from main_vsi itself, so its seid has to be filled in before
  // the read.
  family->main_vsi.seid = static_cast<std::uint16_t>(family->main_vsi_seid);
  if (fjelk_aq_get_vsi_params(hw, &family->main_vsi, nullptr) != FJELK_SUCCESS) {
    OxaDebugPrint(kDebugVsiRead, "%s: Error - failed to read VSI configuration (SC %d)\n", kName,
                  hw->aq.asq_last_status);
    return FJELK_OXA_AQ_COMMAND_FAILED;
  }
  // Set after the read, which refills the record. Only the VLAN ID is replaced; the port VLAN
  // flags go back as they were read, and the MAC/VLAN filters are not touched.
  Put16(family->main_vsi.info + kValidSections, 5);
  Put16(family->main_vsi.info + kPortVlanId, static_cast<std::uint16_t>(vlan));
  if (fjelk_aq_update_vsi_params(hw, &family->main_vsi, nullptr) != FJELK_SUCCESS) {
    OxaDebugPrint(kDebugVsiRead, "%s: Error - failed to setup VSI configuration (SC %d)\n", kName,
                  hw->aq.asq_last_status);
    return FJELK_OXA_AQ_COMMAND_FAILED;
  }
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Counters

void _OxaFjelkReadStatisticsCounter(OXA_ADAPTER_HANDLE handle, std::uint32_t low,
                                    std::uint32_t high, std::uint64_t* counter,
                                    std::uint64_t snapshot) {
  // Starts at zero because the read's result is ignored.
  std::uint32_t value_low = 0;
  (void)OxaReadMacRegister32(handle, low, &value_low);
  std::uint64_t value = value_low;
  if (high != 0) {
    std::uint32_t value_high = 0;
    (void)OxaReadMacRegister32(handle, high, &value_high);
    value |= static_cast<std::uint64_t>(value_high) << 32;
  }
  // Example for a single register: with snapshot 0xFFFFFFF0 and value 0x10, the 64-bit difference
  // is 0xFFFFFFFF00000020, and the 32-bit mask leaves 0x20, the true number of events.
  if (value >= snapshot) {
    *counter = value - snapshot;
  } else {
    // The register wrapped after the snapshot: count modulo its width.
    const std::uint64_t difference = value - snapshot;
    *counter = high != 0 ? difference : (difference & 0xFFFFFFFFu);
  }
}

OXA_STATUS _OxaFjelkUpdatePacketCounters(OXA_ADAPTER_HANDLE handle, std::uint8_t first,
                                         std::uint8_t second) {
  FJELK_LINK_STATE_RECORD* link = _OxaFjelkLinkState(handle);
  // A missing record counts as success: nothing is updated and the caller is not told.
  if (link == nullptr) return OXA_SUCCESS;
  // Only the exact value 1 selects a group; any other non-zero value is treated as no.
  if (first == 1) ReadCounters(handle, link, Refresh::kFirst);
  if (second == 1) ReadCounters(handle, link, Refresh::kSecond);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkGetAdapterStatistics(OXA_ADAPTER_HANDLE handle, void* buffer,
                                         std::uint32_t length) {
  // The length is tested before the pointer, so a null buffer with a short length reports the size
  // error. A longer buffer is accepted, and the bytes beyond FJELK_STATISTICS_BYTES are left
  // alone.
  if (length < FJELK_STATISTICS_BYTES) return OXA_STATUS_BUFFER_TOO_SMALL;
  if (buffer == nullptr) return OXA_INVALID_PARAMETER;
  FJELK_LINK_STATE_RECORD* link = _OxaFjelkLinkState(handle);
  if (link == nullptr) return OXA_STATUS_RESOURCE_ALLOCATION_FAILED;
  // Each row belongs to exactly one group, so these three passes read the whole table once.
  ReadCounters(handle, link, Refresh::kFirst);
  ReadCounters(handle, link, Refresh::kSecond);
  ReadCounters(handle, link, Refresh::kGet);
  std::memcpy(buffer, link->statistics, FJELK_STATISTICS_BYTES);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkClearAdapterStatistics(OXA_ADAPTER_HANDLE handle) {
  FJELK_LINK_STATE_RECORD* link = _OxaFjelkLinkState(handle);
  if (link == nullptr) return OXA_STATUS_RESOURCE_ALLOCATION_FAILED;
  std::memset(link->statistics, 0, sizeof link->statistics);
  // The snapshots must be zero before the reads, so that ReadCounters stores raw register values.
  // With a register at 1000 and an old snapshot of 400, skipping this would make the new snapshot
  // 600 instead of 1000.
  std::memset(link->snapshots, 0, sizeof link->snapshots);
  ReadCounters(handle, link, Refresh::kFirst);
  ReadCounters(handle, link, Refresh::kSecond);
  ReadCounters(handle, link, Refresh::kGet);
  // The registers are not written; the raw values become the new baseline. After a snapshot of
  // 1000, a later reading of 1050 is reported as 50.
  std::memcpy(link->snapshots, link->statistics, sizeof link->snapshots);
  std::memset(link->statistics, 0, sizeof link->statistics);
  return OXA_SUCCESS;
}

std::uint32_t _OxaFjelkGetHwStatFailures(OXA_ADAPTER_HANDLE handle) {
  FJELK_LINK_STATE_RECORD* link = _OxaFjelkLinkState(handle);
  if (link == nullptr) return 0;
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(handle, kFailuresRegister + 8u * _OxaFjelkGetPortNumber(handle), &value);
  link->statistics[kFailuresCounter] = value;
  // The subtraction is done in 32 bits, so a wrapped register still gives the right count: value 5
  // with snapshot 0xFFFFFFFE returns 7.
  return value - static_cast<std::uint32_t>(link->snapshots[kFailuresCounter]);
}

// ---------------------------------------------------------------------------
// Default link settings

OXA_STATUS _OxaFjelkSetDefaultLinkSettings(OXA_ADAPTER_HANDLE handle, VOSK_LINK_SETTINGS* settings) {
  if (settings == nullptr) return OXA_INVALID_PARAMETER;
  FJELK_HW* hw = _OxaFjelkHw(handle);
  std::memset(settings, 0, sizeof *settings);
  settings->Size = sizeof *settings;
  settings->AutoNegotiation = 1;
  settings->FlowControl = 0;
  // Remains only on a slow platform; elsewhere the link capabilities replace it below.
  settings->ForcedSpeedDuplex = 128;
  settings->LoopbackMode = 0;
  settings->Reserved[1] = 1;
  // The FEC mode has no named field and is kept in a reserved slot. Devices of the one group get
  // kind B together with the automatic bit, and all others get none.
  settings->Reserved[FJELK_LINK_SETTINGS_FEC_INDEX] =
      FjelkDeviceInGroup(FJELK_DEVICES_JEBRO, OxaGetAdapterStructure(handle)->DeviceId)
          ? (FJELK_FEC_KIND_B | FJELK_FEC_AUTO)
          : FJELK_FEC_NONE;
  OXA_STATUS status = OXA_SUCCESS;
  if (hw->slow_platform) {
    settings->AdvertisedSpeedDuplex = 32;
  } else {
    std::uint32_t capabilities = 0;
    (void)OxaGetLinkCapabilities(handle, &capabilities);
    settings->AdvertisedSpeedDuplex = capabilities;
    settings->ForcedSpeedDuplex = capabilities;
    FJELK_PHY_ABILITIES abilities = {};
    // If this query fails, the settings are still complete and auto-negotiation stays on; only the
    // returned status shows the failure. On success, a clear bit 0x10 in byte 5 turns
    // auto-negotiation off.
    if (fjelk_aq_get_phy_capabilities(hw, false, true, &abilities, nullptr) != FJELK_SUCCESS) {
      OxaDebugPrint(kDebugDefaults, "ERROR: Cannot get PHY abilities - AQ cmd failed 0x%X\n",
                    hw->aq.asq_last_status);
      status = FJELK_OXA_AQ_COMMAND_FAILED;
    } else if ((abilities.raw[5] & 0x10) == 0) {
      settings->AutoNegotiation = 0;
    }
  }
  OxaDebugPrint(kDebugDefaults, "_OxaFjelkSetDefaultLinkSettings - link settings:\n");
  OxaDebugPrint(kDebugDefaults, " AutoNegEnabled               = %d\n", settings->AutoNegotiation);
  OxaDebugPrint(kDebugDefaults, " AutoNegAdvertisedFlowControl = 0x%X\n", settings->FlowControl);
  OxaDebugPrint(kDebugDefaults, " AutoNegAdvertisedSpeedDuplex = 0x%X\n",
                settings->AdvertisedSpeedDuplex);
  OxaDebugPrint(kDebugDefaults, " ForcedSpeedDuplex            = 0x%X\n", settings->ForcedSpeedDuplex);
  OxaDebugPrint(kDebugDefaults, " LoopbackMode                 = 0x%X\n", settings->LoopbackMode);
  OxaDebugPrint(kDebugDefaults, " FecMode                      = 0x%X\n",
                settings->Reserved[FJELK_LINK_SETTINGS_FEC_INDEX]);
  return status;
}
