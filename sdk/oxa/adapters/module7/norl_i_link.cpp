/*
 * Runs the link side of a network adapter through firmware admin commands, translating between SDK
 * speed bits, firmware link speeds and PHY type bits with constant tables. Capability reads share
 * one helper that hands back a heap buffer; the setters turn it into a configuration, change a few
 * bits and send it back. A link reset passes from the requested settings through configuration,
 * loopback and restart to polling and a final state read. The family record carries the shared
 * state: the loopback mode in force, the last requested FEC mode and the hardware structure with
 * its port. The setup function at the end puts the entry points into the adapter record's
 * operation slots.
 */
#include "sdk/oxa/adapters/module7/norl_i_link.h"

#include <cstring>

#include "sdk/oxa/adapters/module7/norl_controlq.h"
#include "sdk/oxa/adapters/module7/norl_i_status.h"
#include "sdk/oxa/adapters/module7/norl_link.h"
#include "sdk/oxa/adapters/module7/norl_osdep.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sdk/oxa/src/devicenvm_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

constexpr const char kSource[] = "norl_i_link.cpp";
// Masks for the debug printer. The two loopback error masks contain the 0x20 bit of
// kDebugLoopback, and kDebugSetLoopbackHandle is kDebugEntry and kDebugState combined.
constexpr std::uint32_t kDebugLink = 0x1000;
constexpr std::uint32_t kDebugState = 0x2000;
constexpr std::uint32_t kDebugEntry = 0x10000;
constexpr std::uint32_t kDebugLoopback = 0x20;
constexpr std::uint32_t kDebugLoopbackError = 0x800020;
constexpr std::uint32_t kDebugLoopbackHandle = 0x900020;
constexpr std::uint32_t kDebugSetLoopbackHandle = 0x12000;

constexpr std::uint16_t kOpLinkStatusEvent = 0x0607;

// Waits of the link reset: before the first refresh, and between refreshes.
constexpr std::uint32_t kResetSettleMs = 1000;
// With a status that never arrives, the waits add up to 1000 + 10 * 100 = 2000 ms, because the
// delay also follows the last failed try.
constexpr std::uint32_t kRefreshTries = 10;
constexpr std::uint32_t kRefreshDelayMs = 100;

// SDK speed bits and the PHY type groups standing for them.
struct SpeedGroup {
  std::uint32_t speed;
  std::uint64_t low;
  std::uint64_t high;
};
// Mask of the bits first to last, both included: Bits(2, 6) is 0x7F without 0x3, so 0x7C. The case
// of 63 is separate because shifting a 64-bit value by 64 is undefined.
constexpr std::uint64_t Bits(unsigned first, unsigned last) {
  return (last == 63 ? ~0ull : ((1ull << (last + 1)) - 1)) & ~((1ull << first) - 1);
}
// The table is read in both directions. 0x4 and 0x8 share PHY types 0 and 1, so the way back has
// to pick one of them, and 0x4000 is the one group that reaches into the high word.
constexpr SpeedGroup kSpeedGroups[] = {
    {0x4, Bits(0, 1), 0},       {0x8, Bits(0, 1), 0},         {0x20, Bits(2, 6), 0},
    {0x400, Bits(7, 9), 0},     {0x800, Bits(10, 11), 0},     {0x80, Bits(12, 18), 0},
    {0x1000, Bits(19, 29), 0},  {0x200, Bits(30, 35), 0},     {0x2000, Bits(36, 50), 0},
    {0x4000, Bits(51, 63), Bits(0, 4)},
};
// Not a row of kSpeedGroups: the link reset handles this bit itself by taking all PHY types from
// the capabilities.
constexpr std::uint32_t kEverySpeed = 0x8000;

// Firmware link speed -> SDK speed bit; the register code n stands for link speed 1 << n.
struct LinkSpeedRow {
  std::uint16_t link_speed;
  std::uint32_t speed;
};
// Speeds 0x2 and 0x100 appear here but have no row in kSpeedGroups, so they can be reported as a
// current speed but add no PHY types when requested.
constexpr LinkSpeedRow kLinkSpeeds[] = {{0x1, 0x2},     {0x2, 0x8},     {0x4, 0x20},    {0x8, 0x400},
                                        {0x10, 0x800},  {0x20, 0x80},   {0x40, 0x100},  {0x80, 0x1000},
                                        {0x100, 0x200}, {0x200, 0x2000}, {0x400, 0x4000}};

// Link modes by single PHY type bit (code 0: no name of its own).
struct LinkModeRow {
  std::uint32_t code;
  const char* name;
};
constexpr LinkModeRow kUnknownMode = {0, "Unknown"};
// The position in the array is the PHY type bit number, so a row must not be added or dropped
// without keeping all 64 positions. Several bits share one code, such as 2 for "Copper".
constexpr LinkModeRow kLowModes[64] = {
    {2, "Copper"}, {3, "SGMII"}, {2, "Copper"}, {2, "Copper"}, {2, "Copper"},                     // 0-4
    {13, "KX 1gb"}, {3, "SGMII"}, {2, "Copper"}, {62, "2500BASE-X"}, {26, "2500BASE-KX"},          // 5-9
    {64, "Copper 5gb"}, {63, "KR 5gb"}, {2, "Copper"}, {16, "SFI 10gb Serial No Backplane AN"},   // 10-13
    {35, "SR 10gb"}, {33, "LR 10gb"}, {17, "KR 10gb Serial No Backplane AN"},                     // 14-16
    {58, "AOC/ACC 10gb"}, {59, "C2C 10gb"}, {2, "Copper"}, {38, "CR 25gb"}, kUnknownMode,         // 17-21
    {38, "CR 25gb"}, {39, "SR 25gb"}, {40, "LR 25gb"}, {37, "KR 25gb"}, kUnknownMode,             // 22-26
    {37, "KR 25gb"}, {60, "AOC/ACC 25gb"}, {61, "C2C 25gb"}, {32, "CR4 40gb"}, {36, "SR4 40gb"},  // 27-31
    {34, "LR4 40gb"}, {28, "KR4 40gb Serial No Backplane AN"}, {29, "XLAUI"}, {29, "XLAUI"},      // 32-35
    {43, "CR2 50gb"}, kUnknownMode, kUnknownMode, {44, "KR2 50gb"}, kUnknownMode,                  // 36-40
    kUnknownMode, kUnknownMode, kUnknownMode, {45, "CP 50gb"}, {46, "SR 50gb"},                    // 41-45
    kUnknownMode, {47, "LR 50gb"}, kUnknownMode, kUnknownMode, kUnknownMode,                       // 46-50
    {48, "CR4 100gb"}, {49, "SR4 100gb"}, {50, "LR4 100gb"}, {51, "KR4 100gb"},                    // 51-54
    {52, "AOC/ACC 100gb"}, {53, "100gb Backplane"}, kUnknownMode, kUnknownMode, kUnknownMode,      // 55-59
    kUnknownMode, {54, "CP2 100gb"}, {55, "SR2 100gb"}, {56, "DR 100gb"},                          // 60-63
};
// Indexed by the bit number in the high word; _OxaNorlLinkModeOf checks for an index below 5
// before it reads this array.
constexpr LinkModeRow kHighModes[5] = {
    {57, "KR2 100gb"}, {52, "AOC/ACC 100gb"}, {53, "100gb Backplane"}, {52, "AOC/ACC 100gb"}, {53, "100gb Backplane"},
};

// v & (v - 1) clears the lowest set bit, so the result is zero exactly when one bit was set; zero
// itself is refused first.
bool SingleBit(std::uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }
// Needs a nonzero value, since the loop ends only on a set bit. Callers test with SingleBit
// beforehand.
unsigned BitIndex(std::uint64_t v) {
  unsigned i = 0;
  while ((v & 1) == 0) {
    v >>= 1;
    ++i;
  }
  return i;
}

OXA_ADAPTER_STRUCTURE* Record(OXA_ADAPTER_HANDLE handle) { return OxaGetAdapterStructure(handle); }

// The null test comes first so that Record is not called for a null handle.
bool HandleSignatureValid(OXA_ADAPTER_HANDLE handle) {
  return handle != nullptr && _OxaIsAdapterHandleSignatureValid(Record(handle), kSource, __LINE__);
}

// Packs the two pause bits as rx = 1 and tx = 2, so both together give 3, the same value the MAC
// loopback case of _OxaNorlGetLinkState reports.
std::uint32_t FlowControlOf(std::uint8_t an_info) {
  const bool tx = (an_info & NORL_AN_TX_PAUSE) != 0;
  const bool rx = (an_info & NORL_AN_RX_PAUSE) != 0;
  if (tx && rx) return 3;
  if (tx) return 2;
  if (rx) return 1;
  return 0;
}

// Firmware media kinds outside the four cases become NORL_OXA_MEDIA_UNKNOWN, which
// _OxaNorlGetSfpType in turn maps to 3.
std::uint32_t OxaMediaOf(std::uint32_t media) {
  switch (media) {
    case NORL_MEDIA_FIBER: return NORL_OXA_MEDIA_FIBER;
    case NORL_MEDIA_BASET: return NORL_OXA_MEDIA_COPPER;
    case NORL_MEDIA_BACKPLANE: return NORL_OXA_MEDIA_BACKPLANE;
    case NORL_MEDIA_DA: return NORL_OXA_MEDIA_DIRECT_ATTACH;
    default: return NORL_OXA_MEDIA_UNKNOWN;
  }
}

void PrintLinkStatus(const NORL_LINK_STATUS& li) {
  OxaDebugPrint(kDebugState, "Current SC link status: .\n");
  OxaDebugPrint(kDebugState,
                "\tphy_type_low: 0x%llx\n\tphy_type_high: 0x%llx\n\ttopo_media_conflict: 0x%hhx\n"
                "\tmax_frame_size: 0x%hx\n\tlink_speed: 0x%hx\n\treq_speeds: 0x%hx \n",
                static_cast<unsigned long long>(li.phy_type_low), static_cast<unsigned long long>(li.phy_type_high),
                li.topo_media_conflict, li.max_frame_size, li.link_speed, static_cast<std::uint16_t>(0));
  OxaDebugPrint(kDebugState,
                "\tlse_ena: 0x%hhx\n\tlink_info: 0x%hhx\n\tan_info: 0x%hhx\n\text_info: 0x%hhx\n\tfec_info: 0x%hhx\n"
                "\tpacing: 0x%hhx \n",
                li.lse_ena, li.link_info, li.an_info, li.ext_info, li.fec_info, li.pacing);
}

// PHY capabilities with report mode 2 into a heap record (560 bytes); null on failure.
std::uint8_t* ReadCaps(NORL_PORT_INFO* port, std::uint8_t mode, NORL_STATUS* status) {
  // The caller owns the returned buffer and must free it with OxaFreeMemory. A null result means
  // there is nothing to free and *status holds the reason.
  auto* caps = static_cast<std::uint8_t*>(OxaAllocateMemory(NORL_PHY_CAPS_SIZE, kSource, __LINE__));
  if (caps == nullptr) {
    *status = NORL_ERR_NO_MEMORY;
    return nullptr;
  }
  *status = norl_aq_get_phy_caps(port, false, mode, caps, nullptr);
  // The buffer is released here on a failed command, so callers need no cleanup on their error
  // path.
  if (*status != NORL_SUCCESS) {
    OxaFreeMemory(caps, kSource, __LINE__);
    return nullptr;
  }
  return caps;
}

}  // namespace

// ---------------------------------------------------------------------------
// Speed and link-mode tables

std::uint32_t _OxaNorlSpeedFromLinkSpeed(std::uint16_t link_speed) {
  // Matches the whole value, not single bits: 0x20 gives 0x80, while 0x30, with two bits set,
  // matches no row and gives 0.
  for (const LinkSpeedRow& row : kLinkSpeeds)
    if (row.link_speed == link_speed) return row.speed;
  return 0;
}

void _OxaNorlPhyTypesOfSpeeds(std::uint32_t speeds, std::uint64_t* low, std::uint64_t* high) {
  // Bits are only added, never cleared, so the caller must initialise both words. Speeds 0x28
  // select the groups 0x8 and 0x20 and add 0x3 | 0x7C = 0x7F to the low word.
  for (const SpeedGroup& g : kSpeedGroups) {
    if (speeds & g.speed) {
      *low |= g.low;
      *high |= g.high;
    }
  }
}

// One PHY type of a group is enough to report its speed. Low word 0x7F gives 0x8 | 0x20 = 0x28; a
// bit in either word is enough for 0x4000.
std::uint32_t _OxaNorlSpeedsOfPhyTypes(std::uint64_t low, std::uint64_t high) {
  std::uint32_t speeds = 0;
  for (const SpeedGroup& g : kSpeedGroups) {
    if (g.speed == 0x4) continue;  // the lowest group is reported as 0x8
    if ((low & g.low) != 0 || (high & g.high) != 0) speeds |= g.speed;
  }
  return speeds;
}

// The low word takes precedence: the high word is looked at only when low is zero. A word with
// several bits set names no single mode and stays "Unknown". Low word 1 << 13 picks row 13 and
// gives code 16.
std::uint32_t _OxaNorlLinkModeOf(std::uint64_t low, std::uint64_t high, const char** name) {
  const LinkModeRow* row = &kUnknownMode;
  if (low != 0) {
    if (SingleBit(low)) row = &kLowModes[BitIndex(low)];
  } else if (SingleBit(high) && BitIndex(high) < 5) {
    row = &kHighModes[BitIndex(high)];
  }
  // The name points to a string literal of the tables, so it stays valid and must not be freed.
  if (name != nullptr) *name = row->name;
  return row->code;
}

// ---------------------------------------------------------------------------
// Loopback

OXA_STATUS _OxaNorlSetMacLoopback(OXA_ADAPTER_HANDLE handle, std::uint8_t on) {
  // Sends the command only and does not touch family->loopback_mode. Callers that want the
  // recorded mode to match go through _OxaNorlSetLoopbackMode.
  if (!HandleSignatureValid(handle) || _OxaNorlHw(handle) == nullptr) {
    OxaDebugPrintWithLocation(kDebugLoopbackHandle, kSource, __LINE__, "Adapter handle is not valid: %p\n",
                              static_cast<void*>(handle));
    return 1;
  }
  const NORL_STATUS status = norl_aq_set_mac_loopback(_OxaNorlHw(handle), on != 0, nullptr);
  if (status != NORL_SUCCESS) {
    OxaDebugPrintWithLocation(kDebugLoopbackError, kSource, __LINE__,
                              "Cannot set MAC loopback - AQ command failed: %s (%s)\n",
                              _OxaNorlGetStatusString(status), _OxaNorlGetLastAqErrorString(handle));
    return NORL_OXA_AQ_COMMAND_FAILED;
  }
  OxaDebugPrint(kDebugLoopback, "MAC Loopback successfully set to %s\n", on ? "enabled" : "disabled");
  return OXA_SUCCESS;
}

// Moves between the two supported modes and sends a command only when the recorded mode really has
// to change.
BOOLEAN _OxaNorlSetLoopbackMode(OXA_ADAPTER_HANDLE handle, std::uint32_t mode) {
  if (!HandleSignatureValid(handle) || _OxaNorlFamily(handle) == nullptr) {
    OxaDebugPrintWithLocation(kDebugSetLoopbackHandle, kSource, __LINE__,
                              "OxaNorlSetLoopbackMode: Adapter handle is invalid!\n");
    return FALSE;
  }
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  // The recorded mode decides, not the hardware, so asking for the mode already on record succeeds
  // without an admin command.
  if (mode == family->loopback_mode) return TRUE;
  if (mode == NORL_LOOPBACK_MAC) {
    if (_OxaNorlSetMacLoopback(handle, 1) != OXA_SUCCESS) return FALSE;
  } else if (mode == NORL_LOOPBACK_NONE) {
    // Loopback is switched off only if it was on; from another recorded mode just the record
    // changes.
    if (family->loopback_mode == NORL_LOOPBACK_MAC && _OxaNorlSetMacLoopback(handle, 0) != OXA_SUCCESS) return FALSE;
  } else {
    return FALSE;
  }
  // Reached only after the command succeeded. After a failure the old mode stays on record, so a
  // repeated call sends the command again instead of taking the shortcut above.
  family->loopback_mode = mode;
  return TRUE;
}

// ---------------------------------------------------------------------------
// Link state

BOOLEAN _OxaNorlGetLinkStatus(OXA_ADAPTER_HANDLE handle) {
  // The result is a plain yes or no: an invalid handle and a failed read both come back as FALSE,
  // the same as a link that is down.
  NORL_HW* hw = _OxaIsAdapterHandleValid(handle, kSource, __LINE__) ? _OxaNorlHw(handle) : nullptr;
  if (hw == nullptr) {
    OxaDebugPrintWithLocation(kDebugState, kSource, __LINE__, "Adapter handle is invalid\n");
    return FALSE;
  }
  bool up = false;
  const NORL_STATUS status = norl_get_link_status(hw->port_info, &up);
  if (status != NORL_SUCCESS) {
    OxaDebugPrintWithLocation(kDebugState, kSource, __LINE__, "Cannot read link from shared code: %d\n", status);
    return FALSE;
  }
  // On a slow platform a link reported down is answered as up. _OxaNorlGetLinkState gets its
  // LinkEstablished from here, so the rule holds for it too.
  if (!up && hw->slow_platform) {
    OxaDebugPrintWithLocation(kDebugState, kSource, __LINE__,
                              "Link not detected, but as FPGA has been detected, forcing link UP state as workaround\n");
    return TRUE;
  }
  return up ? TRUE : FALSE;
}

OXA_STATUS _OxaNorlGetLinkStateFromRegister(OXA_ADAPTER_HANDLE handle, OXA_LINK_STATE* state) {
  // Starting from zero means that a read which leaves the value untouched counts as link down.
  std::uint32_t value = 0;
  (void)_OxaNorlReadMacRegister32(handle, NORL_LINK_STATUS_REGISTER, &value);
  // A link that is down has no speed: code 0 of a cleared register would
  // otherwise read as the lowest speed.
  if ((value & (1u << 30)) == 0) return OXA_SUCCESS;
  // Only these three fields are written, and only with the link up, so the caller must have
  // cleared the structure first. Media is taken as present because the link is up.
  state->LinkEstablished = 1;
  state->MediaAvailable = 1;
  // Value 0x54000000 has bit 30 set and code 5; 1 << 5 is link speed 0x20, which the table turns
  // into SDK speed 0x80. Codes 11 to 15 have no row and give speed 0.
  const std::uint32_t code = (value >> 26) & 0xF;
  state->LinkSpeedDuplex = code <= 10 ? _OxaNorlSpeedFromLinkSpeed(static_cast<std::uint16_t>(1u << code)) : 0;
  return OXA_SUCCESS;
}

// Picks one of three sources: the register for an adapter without init flags, the firmware
// otherwise, and nothing at all in recovery mode, where the cleared structure is returned with
// success.
OXA_STATUS _OxaNorlGetLinkState(OXA_ADAPTER_HANDLE handle, OXA_LINK_STATE* state) {
  if (state == nullptr) return 1;
  // Cleared before the handle check, so a caller that ignores the error still reads link down and
  // no stale values.
  std::memset(state, 0, sizeof(*state));
  state->Size = sizeof(*state);
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  if (family == nullptr) return NORL_OXA_INVALID_HANDLE;
  if (Record(handle)->InitFlags == 0) {
    (void)_OxaNorlGetLinkStateFromRegister(handle, state);
  } else if (!_OxaNorlIsInRecoveryMode(handle)) {
    // The queries below run with the tools queue held. Past this point no path may return before
    // the release further down, which is why failures are collected in result.
    const OXA_STATUS acquired = _OxaNorlAcquireToolsAq(handle);
    if (acquired != OXA_SUCCESS) return acquired;
    OXA_STATUS result = OXA_SUCCESS;
    NORL_PORT_INFO* port = family->hw.port_info;
    bool up = false;
    if (port == nullptr) {
      OxaDebugPrint(kDebugState, "Couldn't get link info.\n");
      result = NORL_OXA_AQ_COMMAND_FAILED;
    } else {
      // Set ahead of the status call, in the same way as _OxaNorlGetLinkMode does before its
      // query.
      port->get_link_info = 1;
      if (norl_get_link_status(port, &up) != NORL_SUCCESS) {
        OxaDebugPrint(kDebugState, "Couldn't get link info.\n");
        result = NORL_OXA_AQ_COMMAND_FAILED;
      }
    }
    if (result == OXA_SUCCESS) {
      // Read from the port's own link_info, after the status call above has succeeded.
      state->MediaAvailable = (port->link_info.link_info & NORL_MEDIA_AVAILABLE) ? 1 : 0;
      // Asks _OxaNorlGetLinkStatus instead of using up, so that the slow platform rule applies.
      state->LinkEstablished = _OxaNorlGetLinkStatus(handle) ? 1 : 0;
      NORL_LINK_STATUS li{};
      // A failure here is only logged: the call still succeeds, with speed, media type and flow
      // control left at zero.
      if (norl_aq_get_link_info(port, true, &li, nullptr) != NORL_SUCCESS) {
        OxaDebugPrint(kDebugState, "Couldn't get link info.\n");
      } else {
        PrintLinkStatus(li);
        state->LinkSpeedDuplex = _OxaNorlSpeedFromLinkSpeed(li.link_speed);
        state->MediaType = _OxaNorlGetMediaType(handle);
        state->FlowControl = FlowControlOf(li.an_info);
      }
      // Comes after the firmware answers on purpose, because in MAC loopback these fixed values
      // replace them: link up, pause in both directions and speed 0x4000.
      if (family->loopback_mode == NORL_LOOPBACK_MAC) {
        state->LinkEstablished = 1;
        state->FlowControl = 3;
        state->LinkSpeedDuplex = 0x4000;
        state->LoopbackMode = NORL_LOOPBACK_MAC;
      }
    }
    (void)_OxaNorlReleaseToolsAq(handle);
    if (result != OXA_SUCCESS) return result;
  }
  OxaDebugPrint(kDebugState, "Link status: %s, speed: 0x%X, loopback: 0x%X\n", state->LinkEstablished ? "UP" : "DOWN",
                state->LinkSpeedDuplex, state->LoopbackMode);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaNorlGetLinkSettings(OXA_ADAPTER_HANDLE handle, VOSK_LINK_SETTINGS* settings) {
  // Answers from the settings cached in the adapter record without asking the firmware. The handle
  // itself is not checked here, so it must already have a record.
  if (settings == nullptr) return 1;
  *settings = Record(handle)->CachedLinkSettings;
  return OXA_SUCCESS;
}

// Reports what the topology can do, not what is configured now: the PHY types of the capability
// report are folded into speed bits.
OXA_STATUS _OxaNorlGetLinkCapabilities(OXA_ADAPTER_HANDLE handle, std::uint32_t* speeds) {
  NORL_HW* hw = _OxaNorlHw(handle);
  if (hw == nullptr || speeds == nullptr) return 1;
  // Slow platforms get a fixed answer, 0x8 | 0x20, without a firmware query.
  if (hw->slow_platform) {
    *speeds = 0x28;
    return OXA_SUCCESS;
  }
  NORL_STATUS status = NORL_SUCCESS;
  std::uint8_t* caps = ReadCaps(hw->port_info, NORL_REPORT_TOPO_CAP, &status);
  if (caps == nullptr) return NORL_OXA_AQ_COMMAND_FAILED;
  const std::uint64_t low = norl_caps_phy_type_low(caps);
  const std::uint64_t high = norl_caps_phy_type_high(caps);
  *speeds = _OxaNorlSpeedsOfPhyTypes(low, high);
  // This configuration is built for the log lines below only; nothing is sent to the firmware.
  NORL_PHY_CFG cfg;
  norl_phy_cfg_from_caps(caps, &cfg);
  OxaDebugPrint(kDebugState, "Returned Phy Abilities:\n");
  OxaDebugPrint(kDebugState, "\tphy_type_low: 0x%llx\n", static_cast<unsigned long long>(low));
  OxaDebugPrint(kDebugState, "\tphy_type_high: 0x%llx\n", static_cast<unsigned long long>(high));
  OxaDebugPrint(kDebugState, "\tcaps: 0x%hhx\n", cfg.caps);
  OxaDebugPrint(kDebugState, "\teee_cap: 0x%hx\n", cfg.eee_cap);
  OxaDebugPrint(kDebugState, "\teeer_value: 0x%hx\n", cfg.eeer_value);
  OxaDebugPrint(kDebugState, "\tlink_fec_options: 0x%hhx\n", cfg.link_fec_opt);
  OxaDebugPrint(kDebugState, "\tlow_power_ctrl: 0x%hhx\n", cfg.low_power_ctrl);
  OxaDebugPrint(kDebugState, "\tqualified_module_count: %d\n", caps[NORL_PHY_CAPS_QUALIFIED_COUNT]);
  // Freed last, because the module count in the log line above is still read straight from the
  // buffer.
  OxaFreeMemory(caps, kSource, __LINE__);
  return OXA_SUCCESS;
}

// Polls the firmware's receive queue for link events. It takes events of other kinds out of the
// loop as well and does not keep them, so it should not run beside another reader that needs them.
BOOLEAN _OxaNorlIsLinkStatusChanged(OXA_ADAPTER_HANDLE handle) {
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  if (family == nullptr) return FALSE;
  NORL_HW* hw = &family->hw;
  // In both cases the queue is left alone and the answer is no change.
  if (family->command_window_mode || hw->mac_type == NORL_MAC_TYPE_1) return FALSE;
  const std::uint16_t size = hw->adminq.rq_buf_size;
  // A configured buffer size of zero still allocates one byte, so a null pointer can only mean a
  // failed allocation.
  auto* buffer = static_cast<std::uint8_t*>(OxaAllocateMemory(size != 0 ? size : 1, kSource, __LINE__));
  if (buffer == nullptr) return FALSE;
  BOOLEAN changed = FALSE;
  // Bounds the loop when new events keep arriving: a queue of 64 entries is read at most 65 times.
  const std::uint32_t attempts = static_cast<std::uint32_t>(hw->adminq.num_rq_entries) + 1;
  for (std::uint32_t i = 0; i < attempts; ++i) {
    // Built anew on each pass, so neither the descriptor nor a changed length of the previous
    // event reaches the next call.
    NORL_RQ_EVENT_INFO event{};
    event.buf_len = size;
    event.msg_buf = buffer;
    std::uint16_t pending = 0;
    // Any status but success ends the loop; what was found until then still counts.
    if (norl_clean_rq_elem(hw, &hw->adminq, &event, &pending) != NORL_SUCCESS) break;
    // Once set, the flag stays set. The loop goes on after a hit, so several link events waiting
    // together are reported as one change.
    if (event.desc.opcode == kOpLinkStatusEvent) changed = TRUE;
    if (pending == 0) break;
  }
  OxaFreeMemory(buffer, kSource, __LINE__);
  return changed;
}

// ---------------------------------------------------------------------------
// Link reset

OXA_STATUS _OxaNorlResetLink(OXA_ADAPTER_HANDLE handle, VOSK_LINK_SETTINGS* settings, OXA_LINK_STATE* state) {
  // Applies settings to the PHY, restarts the link and waits for the outcome. It blocks for at
  // least the settle time once the restart command is accepted, and *state is written only if the
  // final state read succeeds.
  if (!HandleSignatureValid(handle) || _OxaNorlFamily(handle) == nullptr) {
    OxaDebugPrintWithLocation(kDebugState, kSource, __LINE__, "Adapter handle is invalid\n");
    return NORL_OXA_INVALID_HANDLE;
  }
  NORL_HW* hw = _OxaNorlHw(handle);
  NORL_PORT_INFO* port = hw->port_info;
  VOSK_LINK_SETTINGS requested{};
  // Without settings from the caller the adapter's own link settings are used. Either way the work
  // is done on a copy, so the caller's structure is not changed.
  if (settings == nullptr) {
    const OXA_STATUS status = OxaGetLinkSettings(handle, &requested);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kDebugLink, "ERROR: Failed to get link settings\n");
      return status;
    }
  } else {
    requested = *settings;
  }
  std::uint32_t supported = 0;
  // Not fatal, because supported serves only the log message about unsupported speeds. The real
  // limit comes from the capability report read next.
  if (OxaGetLinkCapabilities(handle, &supported) != OXA_SUCCESS) {
    OxaDebugPrint(kDebugLink, "ERROR: Failed to get link capabilities\n");
    supported = 0;
  }

  NORL_STATUS hw_status = NORL_SUCCESS;
  std::uint8_t* caps = ReadCaps(port, NORL_REPORT_TOPO_CAP, &hw_status);
  if (caps == nullptr) {
    OxaDebugPrintWithLocation(kDebugState, kSource, __LINE__, "Cannot get PHY capabilities: %d\n", hw_status);
    return NORL_OXA_AQ_COMMAND_FAILED;
  }
  // Both words are saved before the buffer is freed, as they are needed later to trim the request.
  const std::uint64_t caps_low = norl_caps_phy_type_low(caps);
  const std::uint64_t caps_high = norl_caps_phy_type_high(caps);
  NORL_PHY_CFG cfg;
  norl_phy_cfg_from_caps(caps, &cfg);
  // The other fields keep the values of the report, but the PHY types start empty, since the speed
  // table only adds bits.
  cfg.phy_type_low = 0;
  cfg.phy_type_high = 0;
  OxaFreeMemory(caps, kSource, __LINE__);

  const bool autoneg = requested.AutoNegotiation != 0;
  // Forced and automatic requests differ only in which speed mask is used; from here on both take
  // the same path.
  const std::uint32_t speeds = autoneg ? requested.AdvertisedSpeedDuplex : requested.ForcedSpeedDuplex;
  OxaDebugPrint(kDebugLink, autoneg ? "Autoneg link reset\n" : "Forced link reset\n");
  // An unsupported speed is logged and does not stop the reset. 0x8000 is taken out first because
  // it stands for no single speed: with request 0x8080 and support 0x1000, only 0x80 is left to
  // complain about.
  if ((speeds & ~supported & ~kEverySpeed) != 0)
    OxaDebugPrint(kDebugLink, autoneg ? "AutoNeg an unsupported speed\n" : "Forcing (AutoNeg) an unsupported speed\n");

  // Run before the module test below, which reads port->link_info.
  hw_status = norl_aq_get_link_info(port, false, nullptr, nullptr);
  if (hw_status != NORL_SUCCESS) {
    OxaDebugPrintWithLocation(kDebugLink, kSource, __LINE__, "Could not get link info: %d\n", hw_status);
    return NORL_OXA_AQ_COMMAND_FAILED;
  }
  // The link is enabled only with a module present and no MAC loopback requested. In the other
  // cases the enable bit is cleared even if the capability report had it set.
  const bool module_present = (port->link_info.link_info & NORL_MEDIA_AVAILABLE) != 0;
  if (module_present && requested.LoopbackMode != NORL_LOOPBACK_MAC)
    cfg.caps |= NORL_PHY_CAP_LINK_ENABLE;
  else
    cfg.caps &= static_cast<std::uint8_t>(~NORL_PHY_CAP_LINK_ENABLE);
  cfg.caps |= NORL_PHY_CAP_AUTO_LINK_UPDT;

  // Opens the whole capability set. Single speeds requested beside it change nothing, as their PHY
  // types are trimmed to the same set below.
  if (speeds & kEverySpeed) {
    cfg.phy_type_low = caps_low;
    cfg.phy_type_high = caps_high;
  }
  _OxaNorlPhyTypesOfSpeeds(speeds, &cfg.phy_type_low, &cfg.phy_type_high);
  // Keeps only PHY types the topology reports. For speed 0x80 the table gives bits 12 to 18; if
  // the report holds just bits 13 and 19, bit 13 alone remains.
  cfg.phy_type_low &= caps_low;
  cfg.phy_type_high &= caps_high;

  // The order from here matters: the configuration goes first, then the loopback mode, and the
  // restart last, so that the link comes up with both already set.
  hw_status = norl_aq_set_phy_cfg(hw, port->virt_port, &cfg, nullptr);
  if (hw_status != NORL_SUCCESS) {
    OxaDebugPrintWithLocation(kDebugLink, kSource, __LINE__, "Cannot set PHY configuration: %d\n", hw_status);
    return NORL_OXA_AQ_COMMAND_FAILED;
  }
  if (!_OxaNorlSetLoopbackMode(handle, requested.LoopbackMode)) {
    OxaDebugPrint(kDebugLink, "ERROR: Failed to set Loopback mode = 0x%X\n", requested.LoopbackMode);
    return NORL_OXA_AQ_COMMAND_FAILED;
  }
  // Repeats the enable decision stored in the configuration, so without a module or in MAC
  // loopback the restart is issued with the link disabled.
  hw_status = norl_aq_set_link_restart_an(port, (cfg.caps & NORL_PHY_CAP_LINK_ENABLE) != 0, nullptr);
  if (hw_status != NORL_SUCCESS) {
    OxaDebugPrint(kDebugLink, "Could not restart the link, error: 0x%X\n", static_cast<unsigned>(hw_status));
    return NORL_OXA_AQ_COMMAND_FAILED;
  }

  OxaDelayMilliseconds(kResetSettleMs);
  for (std::uint32_t attempt = 0; attempt < kRefreshTries; ++attempt) {
    // The first success ends the polling. hw_status keeps the result of the last try, which the
    // check after the loop relies on.
    hw_status = norl_update_link_info(port);
    if (hw_status == NORL_SUCCESS) break;
    OxaDelayMilliseconds(kRefreshDelayMs);
  }
  if (hw_status != NORL_SUCCESS) {
    OxaDebugPrint(kDebugState, "Failed to get the updated link info: %s\n", _OxaNorlGetStatusString(hw_status));
    return NORL_OXA_AQ_COMMAND_FAILED;
  }

  // The state is read into a local first, so the link check works even when the caller passed no
  // state pointer.
  OXA_LINK_STATE current{};
  current.Size = sizeof(current);
  const OXA_STATUS status = OxaGetLinkState(handle, &current);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugLink, "ERROR: Failed to get link state after link reset\n");
    return status;
  }
  // Copied before the link test, so a caller that gets NORL_OXA_NO_LINK still receives the state.
  if (state != nullptr) *state = current;
  // The reset itself went through here; the separate code lets callers tell a missing link from a
  // failed command.
  if (!current.LinkEstablished) {
    OxaDebugPrintWithLocation(kDebugState, kSource, __LINE__,
                              "Reseting the link has been finished with success, but there is no link\n");
    return NORL_OXA_NO_LINK;
  }
  return OXA_SUCCESS;
}

// Changes only the link enable bit and leaves speeds, FEC and loopback as they are. Unlike
// _OxaNorlResetLink it issues no restart and does not wait for the link.
OXA_STATUS _OxaNorlSetLinkStatus(OXA_ADAPTER_HANDLE handle, BOOLEAN up) {
  if (!HandleSignatureValid(handle) || _OxaNorlHw(handle) == nullptr) {
    OxaDebugPrintWithLocation(kDebugState, kSource, __LINE__, "Adapter handle is invalid\n");
    return NORL_OXA_INVALID_HANDLE;
  }
  NORL_HW* hw = _OxaNorlHw(handle);
  NORL_STATUS status = NORL_SUCCESS;
  // Asks for the active configuration, where the other readers ask for the topology capabilities.
  // Sending back the topology report would replace the chosen speeds with everything the topology
  // offers.
  std::uint8_t* caps = ReadCaps(hw->port_info, NORL_REPORT_ACTIVE_CFG, &status);
  if (caps == nullptr) {
    OxaDebugPrintWithLocation(kDebugState, kSource, __LINE__, "Cannot get PHY capabilities: %d\n", status);
    return NORL_OXA_ADAPTER_INIT_FAILED;
  }
  NORL_PHY_CFG cfg;
  norl_phy_cfg_from_caps(caps, &cfg);
  OxaFreeMemory(caps, kSource, __LINE__);
  if (up)
    cfg.caps |= NORL_PHY_CAP_LINK_ENABLE;
  else
    cfg.caps &= static_cast<std::uint8_t>(~NORL_PHY_CAP_LINK_ENABLE);
  status = norl_aq_set_phy_cfg(hw, hw->port_info->virt_port, &cfg, nullptr);
  if (status != NORL_SUCCESS) {
    OxaDebugPrintWithLocation(kDebugState, kSource, __LINE__, "Cannot set PHY configuration: %d\n", status);
    return NORL_OXA_AQ_COMMAND_FAILED;
  }
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Media, link mode

std::uint32_t _OxaNorlGetMediaType(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(kDebugEntry, "Entering %s\n", "_OxaNorlGetMediaType");
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  if (family == nullptr || family->hw.port_info == nullptr) return NORL_OXA_MEDIA_UNKNOWN;
  // The tools queue is taken only if the admin queue is not marked as running, and the same flag
  // decides on the release, so a queue set up by someone else is not released here.
  const bool acquire = !family->queue_running[NORL_QUEUE_ADMIN];
  if (acquire && _OxaNorlAcquireToolsAq(handle) != OXA_SUCCESS) return NORL_OXA_MEDIA_UNKNOWN;
  std::uint32_t media = NORL_OXA_MEDIA_UNKNOWN;
  // Refreshes the port before media_type is read; on failure the answer stays unknown.
  if (norl_update_link_info(family->hw.port_info) != NORL_SUCCESS) {
    OxaDebugPrint(kDebugState, "Couldn't get link info.\n");
  } else {
    media = OxaMediaOf(family->hw.port_info->media_type);
    switch (media) {
      case NORL_OXA_MEDIA_FIBER: OxaDebugPrint(kDebugState, "Media type is fiber.\n"); break;
      case NORL_OXA_MEDIA_COPPER: OxaDebugPrint(kDebugState, "Media type is copper.\n"); break;
      case NORL_OXA_MEDIA_BACKPLANE: OxaDebugPrint(kDebugState, "Media type is backplane.\n"); break;
      case NORL_OXA_MEDIA_DIRECT_ATTACH: OxaDebugPrint(kDebugState, "Media type is Direct Attach.\n"); break;
      default: OxaDebugPrint(kDebugState, "Media type unknown.\n"); break;
    }
  }
  if (acquire) (void)_OxaNorlReleaseToolsAq(handle);
  return media;
}

// Reduces the media type to three answers. A failed media query also arrives as unknown and
// therefore gives 3.
std::uint32_t _OxaNorlGetSfpType(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(kDebugEntry, "Entering %s\n", "_OxaNorlGetSfpType");
  switch (_OxaNorlGetMediaType(handle)) {
    case NORL_OXA_MEDIA_COPPER:
    case NORL_OXA_MEDIA_DIRECT_ATTACH:
      return 0;
    case NORL_OXA_MEDIA_FIBER:
    case NORL_OXA_MEDIA_BACKPLANE:
      return 1;
    default:
      return 3;
  }
}

std::uint32_t _OxaNorlGetLinkMode(OXA_ADAPTER_HANDLE handle) {
  // Registered up front, so each early return hands back a valid "Unknown" answer. The result is
  // what OxaRegisterLinkModeName returns, not the bare code of the table.
  std::uint32_t answer = OxaRegisterLinkModeName(kUnknownMode.code, kUnknownMode.name);
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  if (family == nullptr || family->hw.port_info == nullptr) return answer;
  if (_OxaNorlAcquireToolsAq(handle) != OXA_SUCCESS) return answer;
  NORL_PORT_INFO* port = family->hw.port_info;
  // Set before the query, which passes no structure of its own; the result is read from
  // port->link_info.
  port->get_link_info = 1;
  if (norl_aq_get_link_info(port, true, nullptr, nullptr) != NORL_SUCCESS) {
    OxaDebugPrint(kDebugState, "Couldn't get link info.\n");
  } else {
    PrintLinkStatus(port->link_info);
    const char* name = nullptr;
    // A current link normally shows one PHY type bit; with several set the lookup falls back to
    // "Unknown" and code 0.
    const std::uint32_t code = _OxaNorlLinkModeOf(port->link_info.phy_type_low, port->link_info.phy_type_high, &name);
    answer = OxaRegisterLinkModeName(code, name);
  }
  (void)_OxaNorlReleaseToolsAq(handle);
  return answer;
}

// ---------------------------------------------------------------------------
// Forward error correction

OXA_STATUS _OxaNorlGetFecCapabilities(OXA_ADAPTER_HANDLE handle, std::uint32_t* bits) {
  // On failure *bits is left unwritten, so callers must check the status before using it.
  OxaDebugPrint(kDebugEntry, "Entering %s.\n", "_OxaNorlGetFecCapabilities");
  NORL_HW* hw = _OxaNorlHw(handle);
  if (hw == nullptr || bits == nullptr) return 1;
  NORL_STATUS hw_status = NORL_SUCCESS;
  std::uint8_t* caps = ReadCaps(hw->port_info, NORL_REPORT_TOPO_CAP, &hw_status);
  OXA_STATUS status = OXA_SUCCESS;
  if (caps == nullptr) {
    OxaDebugPrint(kDebugLink, "%s: ERROR: Failed to get PHY capabilities\n", "_OxaNorlGetFecCapabilities");
    status = NORL_OXA_AQ_COMMAND_FAILED;
  } else {
    const std::uint8_t options = caps[NORL_PHY_CAPS_FEC_OPTIONS];
    // Bit 1 is always reported, and the firmware options add to it: options 0xC0 hit both tests
    // and give 1 | 4 | 8 = 0xD.
    std::uint32_t result = 1;
    if (options & 0x81) result |= 4;
    if (options & 0x40) result |= 8;
    *bits = result;
    OxaFreeMemory(caps, kSource, __LINE__);
  }
  OxaDebugPrint(kDebugEntry, "Leaving %s with status 0x%X.\n", "_OxaNorlGetFecCapabilities", status);
  return status;
}

// Returns a single mode, chosen by the first test that matches, with the same values and option
// masks that _OxaNorlSetFecMode uses.
OXA_STATUS _OxaNorlGetFecMode(OXA_ADAPTER_HANDLE handle, std::uint32_t* mode) {
  OxaDebugPrint(kDebugEntry, "Entering %s.\n", "_OxaNorlGetFecMode");
  NORL_HW* hw = _OxaNorlHw(handle);
  if (hw == nullptr || mode == nullptr) return 1;
  NORL_STATUS hw_status = NORL_SUCCESS;
  std::uint8_t* caps = ReadCaps(hw->port_info, NORL_REPORT_TOPO_CAP, &hw_status);
  OXA_STATUS status = OXA_SUCCESS;
  if (caps == nullptr) {
    OxaDebugPrint(kDebugLink, "%s: ERROR: Failed to get PHY capabilities\n", "_OxaNorlGetFecMode");
    status = NORL_OXA_AQ_COMMAND_FAILED;
  } else {
    const std::uint8_t options = caps[NORL_PHY_CAPS_FEC_OPTIONS];
    // The request bit outranks the option bits. Without it, options 0x1E match both masks, and
    // 0x0A wins because it is tested first, giving 4.
    if (caps[NORL_PHY_CAPS_CAPS] & NORL_PHY_CAP_FEC_REQ)
      *mode = 2;
    else if (options & 0x0A)
      *mode = 4;
    else if (options & 0x14)
      *mode = 8;
    else
      *mode = 1;
    OxaFreeMemory(caps, kSource, __LINE__);
  }
  OxaDebugPrint(kDebugEntry, "Leaving %s with status 0x%X.\n", "_OxaNorlGetFecMode", status);
  return status;
}

// Starts from the capability report and changes only the FEC fields before sending it back, so the
// PHY types and other values sent are those of the report.
OXA_STATUS _OxaNorlSetFecMode(OXA_ADAPTER_HANDLE handle, std::uint32_t mode) {
  OxaDebugPrint(kDebugEntry, "Entering %s.\n", "_OxaNorlSetFecMode");
  NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  if (family == nullptr) return 1;
  NORL_HW* hw = &family->hw;
  NORL_STATUS hw_status = NORL_SUCCESS;
  std::uint8_t* caps = ReadCaps(hw->port_info, NORL_REPORT_TOPO_CAP, &hw_status);
  OXA_STATUS status = OXA_SUCCESS;
  if (caps == nullptr) {
    OxaDebugPrint(kDebugLink, "%s: ERROR: Failed to get PHY capabilities\n", "_OxaNorlSetFecMode");
    status = NORL_OXA_AQ_COMMAND_FAILED;
  } else {
    NORL_PHY_CFG cfg;
    norl_phy_cfg_from_caps(caps, &cfg);
    OxaFreeMemory(caps, kSource, __LINE__);
    // Clears bits 1 to 4, which are exactly the bits of 0x0A and 0x14 together, so that an earlier
    // choice does not mix with the new one. The remaining option bits stay.
    cfg.link_fec_opt &= 0xE1;
    // A request bit left from an earlier mode would keep that mode in force.
    cfg.caps &= static_cast<std::uint8_t>(~NORL_PHY_CAP_FEC_REQ);
    // Asking for 4 and 8 together, mode 0xC, is treated like mode 2 and sets the request bit
    // instead of option bits. Mode 1 or 0 matches no branch, leaving both the request bit and the
    // four option bits clear.
    if ((mode & 2) || ((mode & 4) && (mode & 8)))
      cfg.caps |= NORL_PHY_CAP_FEC_REQ;
    else if (mode & 4)
      cfg.link_fec_opt |= 0x0A;
    else if (mode & 8)
      cfg.link_fec_opt |= 0x14;
    // Stored before the command is sent, so it records what was asked for and keeps that value
    // even if the firmware refuses it.
    family->requested_fec_mode = mode;
    hw_status = norl_aq_set_phy_cfg(hw, hw->port_info->virt_port, &cfg, nullptr);
    if (hw_status != NORL_SUCCESS) {
      OxaDebugPrintWithLocation(kDebugState, kSource, __LINE__, "Cannot set PHY configuration: %d\n", hw_status);
      status = NORL_OXA_AQ_COMMAND_FAILED;
    }
  }
  OxaDebugPrint(kDebugEntry, "Leaving %s with status 0x%X.\n", "_OxaNorlSetFecMode", status);
  return status;
}

// ---------------------------------------------------------------------------
// Operation table

void _OxaNorlSetupLinkOperations(OXA_ADAPTER_STRUCTURE* record, std::uint32_t init_flags) {
  using O = OXA_ADAPTER_OPERATIONS;
  // Only slots are filled here and no hardware is touched, so the record needs no running queue at
  // this point.
  OXA_ADAPTER_OPERATIONS& ops = record->Operations;
  // Without this flag the five slots keep whatever the record already holds.
  if (init_flags & NORL_INIT_TXRX) {
    _OxaSetOperation<&O::GetLinkMode>(ops, _OxaNorlGetLinkMode);
    _OxaSetOperation<&O::GetMediaType>(ops, _OxaNorlGetMediaType);
    _OxaSetOperation<&O::GetSfpType>(ops, _OxaNorlGetSfpType);
    _OxaSetOperation<&O::GetLinkCapabilities>(ops, _OxaNorlGetLinkCapabilities);
    _OxaSetOperation<&O::IsLinkStatusChanged>(ops, _OxaNorlIsLinkStatusChanged);
  }
  // These stay available without the flag. _OxaNorlGetLinkState has its own register path for an
  // adapter opened without init flags.
  _OxaSetOperation<&O::ResetLink>(ops, _OxaNorlResetLink);
  _OxaSetOperation<&O::GetLinkState>(ops, _OxaNorlGetLinkState);
  _OxaSetOperation<&O::GetLinkSettings>(ops, _OxaNorlGetLinkSettings);
  _OxaSetOperation<&O::GetFecMode>(ops, _OxaNorlGetFecMode);
  _OxaSetOperation<&O::GetFecCapabilities>(ops, _OxaNorlGetFecCapabilities);
  _OxaSetOperation<&O::SetFecMode>(ops, _OxaNorlSetFecMode);
}
