// The 100G module's services around its test queues: the default requested
// link settings of a transmit/receive adapter and the adapter statistics,
// read from the port's and the function VSI's hardware counters against the
// raw values saved at the last clear.
#include <cstring>

#include "sdk/oxa/adapters/module7/norl_common.h"
#include "sdk/oxa/adapters/module7/norl_i.h"
#include "sdk/oxa/adapters/module7/norl_lan_txq.h"
#include "sdk/oxa/adapters/module7/norl_link.h"
#include "sdk/oxa/adapters/module7/norl_mac.h"
#include "sdk/oxa/adapters/module7/norl_sched_place.h"
#include "sdk/oxa/adapters/module7/norl_switch_fltr.h"
#include "sdk/oxa/adapters/module7/norl_switch_rule.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

constexpr const char kSource[] = "norl_i_vsi.cpp";
constexpr std::uint32_t kDebugDefaults = 0x2000;

// Where each counter comes from and which read refreshes it.
enum class Scope : std::uint8_t { kPort, kVsi8, kVsi4 };  // register + 8 x port, 8 x VSI, 4 x VSI
// Transmit and receive rows can be refreshed on their own by _OxaNorlUpdatePacketCounters; kRead
// rows are read only when the full statistics are fetched.
enum class Refresh : std::uint8_t { kTransmit, kReceive, kRead };
// One hardware counter. The index is its slot in both statistics and statistics_offsets, and low
// is the register for port 0 or VSI 0, before the scope's step is added.
struct CounterRow {
  std::uint8_t index;
  std::uint32_t low;
  bool wide;  // a register pair: the high half at low + 4
  Scope scope;
  Refresh refresh;
};

// Rows are packed from the front and count tells how many are in use. Slots without a row, such as
// 4 and 5, are not touched by RefreshCounters.
struct CounterTable {
  CounterRow rows[NORL_STATISTICS_COUNTERS] = {};
  std::uint32_t count = 0;
  constexpr void Add(std::uint8_t index, std::uint32_t low, bool wide, Scope scope, Refresh refresh) {
    // The table is built in a constant expression, so a row too many fails to compile instead of
    // writing past the array.
    rows[count++] = {index, low, wide, scope, refresh};
  }
  // Counters first..last at base + stride x k.
  constexpr void Run(std::uint8_t first, std::uint8_t last, std::uint32_t base, std::uint32_t stride, bool wide,
                     Scope scope, Refresh refresh) {
    // Run(1, 3, 0x381300, 0x40, ...) adds counter 1 at 0x381300, 2 at 0x381340 and 3 at 0x381380.
    // The last index must stay below 255, or the 8-bit k would wrap and the loop would not end.
    for (std::uint8_t k = first; k <= last; ++k) {
      Add(k, base + stride * static_cast<std::uint32_t>(k - first), wide, scope, refresh);
    }
  }
};

// The order of the rows carries no meaning, since each names its own slot. What matters is that no
// index is used twice, because the later row would overwrite the earlier one's value.
constexpr CounterTable MakeCounters() {
  CounterTable t;
  constexpr Scope P = Scope::kPort;
  constexpr Refresh T = Refresh::kTransmit;
  constexpr Refresh R = Refresh::kReceive;
  constexpr Refresh G = Refresh::kRead;
  t.Add(0, 0x380000, true, P, R);
  t.Run(1, 3, 0x381300, 0x40, true, P, R);
  t.Add(6, 0x380B40, true, P, T);
  t.Run(7, 9, 0x3811C0, 0x40, true, P, T);
  t.Add(15, 0x380100, false, P, G);
  t.Add(16, 0x3801C0, false, P, G);
  t.Add(17, 0x380180, false, P, G);
  t.Add(18, 0x380040, false, P, G);
  t.Add(19, 0x380080, false, P, G);
  t.Add(20, 0x380140, false, P, G);
  t.Add(21, 0x380280, false, P, G);
  t.Add(22, 0x3802C0, false, P, G);
  t.Add(23, 0x381140, false, P, G);
  t.Add(24, 0x381180, false, P, G);
  t.Run(25, 32, 0x380300, 0x40, false, P, G);
  t.Run(33, 40, 0x380500, 0x40, false, P, G);
  t.Run(41, 48, 0x380D40, 0x40, false, P, G);
  t.Run(49, 56, 0x380F40, 0x40, false, P, G);
  t.Run(57, 64, 0x380700, 0x40, false, P, G);
  t.Run(65, 71, 0x380900, 0x40, true, P, R);
  t.Add(72, 0x380200, false, P, G);
  t.Add(73, 0x380AC0, false, P, G);
  t.Add(74, 0x380240, false, P, G);
  t.Add(75, 0x380B00, false, P, G);
  t.Run(76, 82, 0x380B80, 0x40, true, P, T);
  t.Add(83, 0x3800C0, false, P, G);
  // Here the stride separates whole blocks with 8 bytes for each VSI: counter 88 of VSI 3 is at
  // 0x3B0000 + 0x2000 + 8 x 3 = 0x3B2018.
  t.Run(87, 90, 0x3B0000, 0x2000, true, Scope::kVsi8, R);
  t.Add(91, 0x294C04, false, Scope::kVsi4, R);
  t.Add(93, 0x300000, true, Scope::kVsi8, T);
  t.Run(94, 96, 0x30A000, 0x2000, true, Scope::kVsi8, T);
  t.Add(98, 0x312000, false, Scope::kVsi4, T);
  return t;
}
constexpr CounterTable kCounters = MakeCounters();

// Hardware counters behind a 64-bit pair are 40 bits wide.
constexpr std::uint64_t kWideCounterSpan = 1ull << 40;
// Counters held in a single register wrap after 32 bits.
constexpr std::uint64_t kNarrowCounterSpan = 1ull << 32;

// Counter 0 of port 1 is read at 0x380000 + 8 = 0x380008, with its high half at 0x38000C. Port
// counters of a single register are 8 bytes apart as well.
std::uint32_t RegisterOf(const CounterRow& row, std::uint32_t port, std::uint32_t vsi) {
  switch (row.scope) {
    case Scope::kPort:
      return row.low + 8 * port;
    case Scope::kVsi8:
      return row.low + 8 * vsi;
    case Scope::kVsi4:
      return row.low + 4 * vsi;
  }
  return row.low;
}

// Recomputes every slot of one group from the registers and the saved offsets. Values are replaced
// and not added up, so refreshing twice does not count anything double.
void RefreshCounters(OXA_ADAPTER_HANDLE handle, Refresh refresh) {
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  const std::uint32_t port = _OxaNorlGetPortNumber(handle);
  const std::uint32_t vsi = family->hw.fw_vsi_num;
  for (std::uint32_t i = 0; i < kCounters.count; ++i) {
    const CounterRow& row = kCounters.rows[i];
    if (row.refresh != refresh) continue;
    const std::uint32_t low = RegisterOf(row, port, vsi);
    // A high register of 0 marks a single-register counter and also selects the 32-bit span for
    // the wrap correction.
    _OxaNorlUpdateStatCounter(handle, low, row.wide ? low + 4 : 0, &family->statistics[row.index],
                              family->statistics_offsets[row.index]);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Statistics

void _OxaNorlUpdateStatCounter(OXA_ADAPTER_HANDLE handle, std::uint32_t low_register, std::uint32_t high_register,
                               std::uint64_t* counter, std::uint64_t offset) {
  // Makes good one wrap past the offset. For a single register with offset 0xFFFFFFF0 and a
  // reading of 0x10, the result is 0x10 + 0x100000000 - 0xFFFFFFF0 = 0x20. A counter that has
  // passed its offset once more cannot be recognised.
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  (void)_OxaNorlReadMacRegister32(handle, low_register, &low);
  if (high_register != 0) (void)_OxaNorlReadMacRegister32(handle, high_register, &high);
  const std::uint64_t value = (std::uint64_t{high} << 32) | low;
  if (value >= offset) {
    *counter = value - offset;
  } else {
    // The hardware counter wrapped (or was reset) since the clear.
    *counter = value + (high_register != 0 ? kWideCounterSpan : kNarrowCounterSpan) - offset;
  }
}

// Each flag refreshes its own group, and the kRead rows keep the values of the last full read.
OXA_STATUS _OxaNorlUpdatePacketCounters(OXA_ADAPTER_HANDLE handle, std::uint8_t transmit, std::uint8_t receive) {
  if (transmit) RefreshCounters(handle, Refresh::kTransmit);
  if (receive) RefreshCounters(handle, Refresh::kReceive);
  return OXA_SUCCESS;
}

// Refreshes all three groups, then copies the whole array, whose positions are the index values of
// the counter table. A larger buffer is accepted, but only the size of the array is written. A
// handle that is not known gives success with the buffer left as it was.
OXA_STATUS _OxaNorlGetAdapterStatistics(OXA_ADAPTER_HANDLE handle, void* buffer, std::uint32_t length) {
  if (length < sizeof(NORL_FAMILY_RECORD::statistics)) return NORL_OXA_BUFFER_TOO_SMALL;
  if (buffer == nullptr) return OXA_INVALID_PARAMETER;
  // The record is reached only through a handle the adapter layer knows.
  if (!_OxaIsAdapterHandleValid(handle, kSource, __LINE__)) return OXA_SUCCESS;
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  if (family == nullptr) return OXA_SUCCESS;
  (void)_OxaNorlUpdatePacketCounters(handle, 1, 1);
  RefreshCounters(handle, Refresh::kRead);
  std::memcpy(buffer, family->statistics, sizeof family->statistics);
  return OXA_SUCCESS;
}

// Clears in software only, as no hardware register is written. If a register reads 500 now, 500
// becomes its offset, and a later reading of 530 is reported as 30.
OXA_STATUS _OxaNorlClearAdapterStatistics(OXA_ADAPTER_HANDLE handle) {
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  if (family == nullptr) return OXA_SUCCESS;
  std::memset(family->statistics, 0, sizeof family->statistics);
  // The offsets are also the destination of the read below. It copies only after the last register
  // has been read, so no counter is computed against a half-filled array.
  std::memset(family->statistics_offsets, 0, sizeof family->statistics_offsets);
  // Read against zero offsets: the offsets receive the raw register values.
  (void)_OxaNorlGetAdapterStatistics(handle, family->statistics_offsets, sizeof family->statistics_offsets);
  // The read above also left the raw values in statistics, so they are zeroed a second time.
  std::memset(family->statistics, 0, sizeof family->statistics);
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Default link settings

OXA_STATUS _OxaNorlSetDefaultLinkSettings(OXA_ADAPTER_HANDLE handle, VOSK_LINK_SETTINGS* settings) {
  if (settings == nullptr) return OXA_INVALID_PARAMETER;
  NORL_HW* hw = _OxaNorlHw(handle);
  std::memset(settings, 0, sizeof *settings);
  settings->Size = sizeof *settings;
  settings->AutoNegotiation = 1;
  settings->FlowControl = 0;
  settings->ForcedSpeedDuplex = 0x80;
  settings->LoopbackMode = 0;
  settings->Flag = 1;
  OXA_STATUS status = OXA_SUCCESS;
  // A slow platform gets fixed speed values, and neither the link capabilities nor the PHY is
  // queried.
  if (hw->slow_platform) {
    settings->AdvertisedSpeedDuplex = 0x20;
  } else {
    std::uint32_t capabilities = 0;
    (void)OxaGetLinkCapabilities(handle, &capabilities);
    settings->AdvertisedSpeedDuplex = capabilities;
    settings->ForcedSpeedDuplex = capabilities;
    std::uint8_t caps[NORL_PHY_CAPS_SIZE] = {};
    // The port record is tested first so that the PHY query is not made with a null pointer.
    if (hw->port_info == nullptr ||
        norl_aq_get_phy_caps(hw->port_info, false, NORL_REPORT_TOPO_CAP, caps, nullptr) != NORL_SUCCESS) {
      OxaDebugPrint(kDebugDefaults, "ERROR: Cannot get PHY abilities - AQ cmd failed 0x%X\n",
                    static_cast<unsigned>(norl_last_fw_error(hw)));
      // The settings remain filled in, with auto-negotiation on and the speeds from the link
      // capabilities; only the return value shows that the PHY could not be asked.
      status = NORL_OXA_AQ_COMMAND_FAILED;
    } else if ((caps[16] & 0x10) == 0) {
      settings->AutoNegotiation = 0;
    }
  }
  OxaDebugPrint(kDebugDefaults, "_OxaNorlSetDefaultLinkSettings - link settings:\n");
  OxaDebugPrint(kDebugDefaults, " AutoNegEnabled               = %d\n", static_cast<int>(settings->AutoNegotiation));
  OxaDebugPrint(kDebugDefaults, " AutoNegAdvertisedFlowControl = 0x%X\n", settings->FlowControl);
  OxaDebugPrint(kDebugDefaults, " AutoNegAdvertisedSpeedDuplex = 0x%X\n", settings->AdvertisedSpeedDuplex);
  OxaDebugPrint(kDebugDefaults, " ForcedSpeedDuplex            = 0x%X\n", settings->ForcedSpeedDuplex);
  OxaDebugPrint(kDebugDefaults, " LoopbackMode                 = 0x%X\n", settings->LoopbackMode);
  return status;
}

// ---------------------------------------------------------------------------
// Function VSI
//
// The function's own VSI carries the test queues: its block is updated, its
// scheduler nodes are built for the function's transmit queues, and it is
// made the port's default VSI so that every frame reaches it.

namespace {

constexpr std::uint32_t kDebugVsi = 0x800800;
// ORed into the 16-bit value of info bytes 0 and 1, so bits read back from the VSI are kept.
constexpr std::uint16_t kSectionBits = 0x5;
// This and the next two constants replace the info bytes whose numbers are in their names.
constexpr std::uint8_t kVsiByte3 = 0xE0;
constexpr std::uint8_t kVsiByte4 = 0x10;
constexpr std::uint8_t kVsiByte12 = 0x1B;

// Lets each step fail in a single statement with the same result code. The text is printed through
// "%s", so a percent sign in it would not be taken as a format.
OXA_STATUS VsiFailure(const char* message) {
  OxaDebugPrint(kDebugVsi, "%s", message);
  return NORL_OXA_AQ_COMMAND_FAILED;
}

}  // namespace

// The order matters: the current block is read, the context is stored under the VSI number, the
// changed block is written, the scheduler nodes are built, and only then does the VSI become the
// default. A failure returns at once and leaves the earlier steps in place.
OXA_STATUS _OxaNorlInitializeVsi(OXA_ADAPTER_HANDLE handle) {
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  NORL_HW* hw = &family->hw;
  NORL_VSI_CTX* vsi = &family->function_vsi;
  // A restart (after a reset too) keeps the LAN queue contexts of the
  // previous start: the bandwidth settings saved there go back to the
  // queues when they are added again, under their new TEIDs.
  NORL_LAN_Q_CTX* queue_ctx[NORL_MAX_TRAFFIC_CLASS] = {};
  std::uint16_t queue_entries[NORL_MAX_TRAFFIC_CLASS] = {};
  // The saved contexts are taken over only if this very record is registered for the VSI;
  // otherwise the arrays stay null and zero, as for a first start.
  if (norl_vsi_ctx_of(hw, hw->fw_vsi_num) == vsi) {
    std::memcpy(queue_ctx, vsi->lan_q_ctx, sizeof queue_ctx);
    std::memcpy(queue_entries, vsi->num_lan_q_entries, sizeof queue_entries);
  }
  // Clearing the whole record would lose the pointers to the queue contexts, which is why they are
  // copied out before and put back straight after.
  std::memset(vsi, 0, sizeof *vsi);
  std::memcpy(vsi->lan_q_ctx, queue_ctx, sizeof queue_ctx);
  std::memcpy(vsi->num_lan_q_entries, queue_entries, sizeof queue_entries);
  // Must be set again before the query, because the clear above has just wiped the number of the
  // VSI to ask for.
  vsi->vsi_num = hw->fw_vsi_num;
  if (norl_aq_get_vsi_params(hw, vsi, nullptr) != NORL_SUCCESS) {
    return VsiFailure("ERROR: Could not retrieve Vsi parameters context.\n");
  }
  family->function_vsi_words[0] = 0;
  family->function_vsi_words[1] = 0;
  // Stored before the scheduler and default VSI calls below, which are given the VSI number and
  // not this record.
  norl_store_vsi_ctx(hw, hw->fw_vsi_num, vsi);

  // The two bytes form a value with the low byte first: 0x02 and 0x01 give 0x0102, which becomes
  // 0x0107 and goes back as 0x07 and 0x01.
  const std::uint16_t sections = static_cast<std::uint16_t>((vsi->info[0] | vsi->info[1] << 8) | kSectionBits);
  vsi->info[0] = static_cast<std::uint8_t>(sections);
  vsi->info[1] = static_cast<std::uint8_t>(sections >> 8);
  vsi->info[2] = hw->port_info != nullptr ? static_cast<std::uint8_t>(hw->port_info->swid) : 0;
  vsi->info[3] = kVsiByte3;
  vsi->info[4] = kVsiByte4;
  vsi->info[12] = kVsiByte12;
  if (norl_aq_update_vsi(hw, vsi, nullptr) != NORL_SUCCESS) {
    return VsiFailure("ERROR: Could not setup Vsi Parameters Context.\n");
  }

  // TC 0 gets one LAN queue per transmit queue of the function: a queue-group
  // node holds eight leaves, so a single queue would leave the ninth queue
  // without a parent.
  std::uint16_t lan_queues[NORL_MAX_TRAFFIC_CLASS] = {};
  // Nine transmit queues ask for nine LAN queues, and a count of 0 still asks for one. The other
  // classes stay at 0, in line with the class bitmap 0x1 in the call below.
  lan_queues[0] = static_cast<std::uint16_t>(family->tx_queue_count != 0 ? family->tx_queue_count : 1);
  if (norl_cfg_vsi_lan(hw->port_info, hw->fw_vsi_num, 0x1, lan_queues) != NORL_SUCCESS) {
    return VsiFailure("ERROR: Could not set config for Vsi lan.\n");
  }

  // In switch mode one call covers the port; otherwise the transmit and receive directions are set
  // one by one. _OxaNorlDeinitializeVsi branches on the same flag, so it must not change between
  // the two.
  if (hw->switch_mode) {
    if (norl_cfg_dflt_vsi_per_port(hw, hw->fw_vsi_num, true, hw->port_info) != NORL_SUCCESS) {
      return VsiFailure("ERROR: norl_cfg_dflt_vsi_per_port FAILED.\n");
    }
  } else {
    if (norl_cfg_dflt_vsi(hw->port_info, hw->fw_vsi_num, true, NORL_FLTR_TX) != NORL_SUCCESS) {
      return VsiFailure("ERROR: norl_cfg_dflt_vsi FAILED for TX .\n");
    }
    if (norl_cfg_dflt_vsi(hw->port_info, hw->fw_vsi_num, true, NORL_FLTR_RX) != NORL_SUCCESS) {
      return VsiFailure("ERROR: norl_cfg_dflt_vsi FAILED for RX.\n");
    }
  }
  if (!hw->slow_platform &&
      norl_aq_set_port_params(hw->port_info, hw->fw_vsi_num, true, true, false, nullptr) != NORL_SUCCESS) {
    return VsiFailure("ERROR: norl_aq_set_port_params failed.\n");
  }
  return OXA_SUCCESS;
}

// Undoes the setup in reverse, taking the default role away before removing the scheduler
// configuration. It stops at the first failure, so the scheduler nodes stay if the role could not
// be removed. It does not itself clear function_vsi, from which the next _OxaNorlInitializeVsi
// takes the saved queue contexts.
OXA_STATUS _OxaNorlDeinitializeVsi(OXA_ADAPTER_HANDLE handle) {
  NORL_HW* hw = _OxaNorlHw(handle);
  if (hw->switch_mode) {
    if (norl_cfg_dflt_vsi_per_port(hw, hw->fw_vsi_num, false, hw->port_info) != NORL_SUCCESS) {
      return VsiFailure("ERROR: norl_cfg_dflt_vsi_per_port failed while deinitializing Vsi.\n");
    }
  } else {
    if (norl_cfg_dflt_vsi(hw->port_info, hw->fw_vsi_num, false, NORL_FLTR_TX) != NORL_SUCCESS) {
      return VsiFailure("ERROR: norl_cfg_dflt_vsi for TX failed while deinitializing Vsi.\n");
    }
    if (norl_cfg_dflt_vsi(hw->port_info, hw->fw_vsi_num, false, NORL_FLTR_RX) != NORL_SUCCESS) {
      return VsiFailure("ERROR: norl_cfg_dflt_vsi RX failed while deinitializing Vsi.\n");
    }
  }
  if (norl_rm_vsi_lan_cfg(hw->port_info, hw->fw_vsi_num) != NORL_SUCCESS) {
    return VsiFailure("ERROR: norl_rm_vsi_lan_cfg failed while deinitializing Vsi.\n");
  }
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Promiscuous mode: flag bits 0, 1 and 2 select the VSI's promiscuous mask
// bits 0x03, 0x0C and 0x30. What the VSI has beyond the wanted bits is
// cleared, then what it lacks is set (both calls made even with nothing to do).

OXA_STATUS _OxaNorlSetPromiscuousMode(OXA_ADAPTER_HANDLE handle, std::uint32_t flags) {
  NORL_HW* hw = _OxaNorlHw(handle);
  // Flags of 0x5, for example, give 0x03 | 0x30 = 0x33.
  std::uint8_t wanted = 0;
  if (flags & 0x1) wanted |= NORL_PROMISC_UCAST_RX | NORL_PROMISC_UCAST_TX;
  if (flags & 0x2) wanted |= NORL_PROMISC_MCAST_RX | NORL_PROMISC_MCAST_TX;
  if (flags & 0x4) wanted |= NORL_PROMISC_BCAST_RX | NORL_PROMISC_BCAST_TX;
  std::uint8_t current = 0;
  std::uint16_t vid = 0;
  NORL_STATUS status = norl_get_vsi_promisc(hw, hw->fw_vsi_num, &current, &vid);
  if (status != NORL_SUCCESS) {
    OxaDebugPrint(kDebugVsi, "ERROR: Could not get promiscuous mode - HW Status %d\n", status);
    return NORL_OXA_AQ_COMMAND_FAILED;
  }
  // Only the difference is touched: with 0x0F set and 0x33 wanted, this clears 0x0C and the next
  // call sets 0x30, while 0x03 stays on throughout.
  status = norl_clear_vsi_promisc(hw, hw->fw_vsi_num, static_cast<std::uint8_t>(current & ~wanted), 0);
  if (status != NORL_SUCCESS) {
    OxaDebugPrint(kDebugVsi, "ERROR: Could not clear promiscuous mode - HW Status %d\n", status);
    return NORL_OXA_AQ_COMMAND_FAILED;
  }
  // If this call fails, the clearing has already taken effect. In the example above the VSI would
  // be left with 0x03, less than it had and less than was asked for.
  status = norl_set_vsi_promisc(hw, hw->fw_vsi_num, static_cast<std::uint8_t>(wanted & ~current), 0);
  if (status != NORL_SUCCESS) {
    OxaDebugPrint(kDebugVsi, "ERROR: Could not set promiscuous mode - HW Status %d\n", status);
    return NORL_OXA_AQ_COMMAND_FAILED;
  }
  return OXA_SUCCESS;
}
