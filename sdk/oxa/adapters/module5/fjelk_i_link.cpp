// The 40G module's link operations: link reset with new settings, link
// state and stored settings, link-status-change detection, capabilities,
// link modes and their names, supported physical layers, media type and line
// loopback; and the installer of this file group's operation-table slots.
#include "sdk/oxa/adapters/module5/fjelk_i_link.h"

#include <cstring>

#include "sdk/oxa/adapters/module5/fjelk_adminq.h"
#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_txrx.h"
#include "sdk/oxa/src/devicefilter_i.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sdk/oxa/src/devicenvm_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Configures and reports the port's link by translating between adapter-layer codes and the speed,
// PHY-type and layer bits the firmware uses. Queries go through the firmware admin queue, and
// several methods bracket their commands with _OxaFjelkAcquireToolsAq and its release. A link
// reset starts from the abilities the firmware reports, changes them to match the settings and
// sends them back as a new configuration. The methods share hw->link_info, which the firmware
// queries refresh, and the record's cached link settings. The last function places the handlers in
// the record's operation table.
constexpr const char kSource[] = "fjelk_i_link.cpp";
constexpr std::uint32_t kDebugLink = 0x1000;
constexpr std::uint32_t kDebugEntryLink = 0x11000;
constexpr std::uint32_t kDebugState = 0x2000;
// Major version in the high half and minor in the low half, the layout FirmwareWord builds: 6.0 is
// 0x60000, and 5.9 would be 0x50009.
constexpr std::uint32_t kFirmware60 = 0x60000;

// Flow-control registers (per-port stride added).
constexpr std::uint32_t kFlowControlA = 0x1E4640;
constexpr std::uint32_t kFlowControlB = 0x1E2400;
constexpr std::uint32_t kFlowControlC = 0x1C0980;
// Line-loopback registers.
constexpr std::uint32_t kLineLoopbackA = 0x1E24E0;
constexpr std::uint32_t kLineLoopbackB = 0x1E3550;

// Firmware link-speed bits.
constexpr std::uint8_t kFwSpeed100M = 0x02;
constexpr std::uint8_t kFwSpeed1G = 0x04;
constexpr std::uint8_t kFwSpeed10G = 0x08;
constexpr std::uint8_t kFwSpeed40G = 0x10;
constexpr std::uint8_t kFwSpeed20G = 0x20;
constexpr std::uint8_t kFwSpeed25G = 0x40;

// Adapter-layer speed bit <-> firmware link-speed bit.
struct SpeedRow {
  std::uint32_t oxa;
  std::uint8_t firmware;
};
// Read in both directions: FirmwareSpeedBits turns a mask into firmware bits, and
// _OxaFjelkSpeedFromFirmware looks up a single firmware bit.
constexpr SpeedRow kSpeeds[] = {{0x8, 0x02},   {0x20, 0x04},  {0x80, 0x08},  {0x100, 0x20},
                                {0x200, 0x10}, {0x400, 0x01}, {0x800, 0x80}, {0x1000, 0x40}};

// Link modes: code, name, firmware PHY types reported as it, PHY-type bits
// and extension bits requested for it.
struct LinkModeRow {
  std::uint32_t code;
  const char* name;
  // Unused places are zero, which is also the real type of SGMII. Searches must therefore stop at
  // phy_type_count, or type 0 would match other rows too.
  std::uint8_t phy_types[5];
  std::uint8_t phy_type_count;
  // For types in the 32-bit word this is one bit per type: CR4 with types 10 and 24 gives 0x400 |
  // 0x1000000 = 0x1000400.
  std::uint32_t request_bits;
  std::uint8_t request_ext;
  // An unlisted row can still be reported as the current mode, because ModeOfPhyType does not look
  // at this flag.
  bool listed;  // shown among the supported modes
};
constexpr LinkModeRow kLinkModes[] = {
    {3, "SGMII", {0}, 1, 0x1, 0, true},
    {13, "KX 1gb", {1}, 1, 0x2, 0, true},
    {12, "KX4 10gb No AN", {2}, 1, 0x4, 0, true},
    {17, "KR 10gb Serial No Backplane AN", {3}, 1, 0x8, 0, true},
    {28, "KR4 40gb Serial No Backplane AN", {4}, 1, 0x10, 0, true},
    {6, "XAUI 10gb No AN", {5}, 1, 0x20, 0, true},
    {18, "XFI 10gb Serial No Backplane AN", {6}, 1, 0x40, 0, true},
    {16, "SFI 10gb Serial No Backplane AN", {7}, 1, 0x80, 0, true},
    {29, "XLAUI", {8}, 1, 0x100, 0, true},
    {30, "XLPPI", {9}, 1, 0x200, 0, true},
    {32, "CR4 40gb", {10, 24}, 2, 0x1000400, 0, true},
    {31, "CR1 10gb", {11, 22, 23}, 3, 0xC00800, 0, true},
    {2, "Copper", {17, 18, 19, 48, 49}, 5, 0xE0000, 0xC0, true},
    {35, "SR 10gb", {20}, 1, 0x100000, 0, true},
    {33, "LR 10gb", {21}, 1, 0x200000, 0, true},
    {36, "SR4 40gb", {25}, 1, 0x2000000, 0, true},
    {34, "LR4 40gb", {26}, 1, 0x4000000, 0, true},
    {27, "KR2 20gb Serial No Backplane AN", {30}, 1, 0x40000000, 0, true},
    {37, "KR 25gb", {31}, 1, 0, 0x01, true},
    {38, "CR 25gb", {32}, 1, 0, 0x02, true},
    {39, "SR 25gb", {33}, 1, 0, 0x04, true},
    {40, "LR 25gb", {34}, 1, 0, 0x08, true},
    {41, "AOC 25gb", {35}, 1, 0, 0, false},
    {42, "ACC 25gb", {36}, 1, 0, 0, false},
};
constexpr std::uint32_t kLinkModeUnknown = 0;

// Physical-layer bits of the PHY-type word and of the extension byte.
struct LayerRow {
  std::uint32_t bit;
  std::uint64_t layer;
};
// Several type bits may lead to one layer: 0x400 and 0x1000000 both give 0x8000.
constexpr LayerRow kTypeLayers[] = {
    {0x1, 0x100000},      {0x2, 0x200},        {0x4, 0x80},         {0x8, 0x800},
    {0x10, 0x4000},       {0x20, 0x1000},      {0x40, 0x200000},    {0x80, 0x400000},
    {0x100, 0x800000},    {0x200, 0x1000000},  {0x400, 0x8000},     {0x800, 0x10000},
    {0x20000, 0x4},       {0x40000, 0x2},      {0x80000, 0x1},      {0x100000, 0x40},
    {0x200000, 0x10},     {0x400000, 0x8},     {0x800000, 0x10000}, {0x1000000, 0x8000},
    {0x2000000, 0x20000}, {0x4000000, 0x40000}, {0x40000000, 0x80000}};
constexpr LayerRow kExtLayers[] = {{0x01, 0x2000000}, {0x02, 0x4000000},   {0x04, 0x8000000},
                                   {0x08, 0x2000000}, {0x40, 0x100000000}, {0x80, 0x200000000}};

OXA_ADAPTER_STRUCTURE* Record(OXA_ADAPTER_HANDLE handle) { return OxaGetAdapterStructure(handle); }

bool IsDervosk(OXA_ADAPTER_HANDLE handle) {
  return Record(handle)->MacType == FJELK_OXA_MAC_DERVOSK;
}

// Packing both numbers into one word lets a plain comparison order versions by major first, then
// minor.
std::uint32_t FirmwareWord(const FJELK_HW* hw) {
  return (static_cast<std::uint32_t>(hw->aq.fw_maj_ver) << 16) | hw->aq.fw_min_ver;
}

bool NewDervoskFirmware(OXA_ADAPTER_HANDLE handle) {
  return IsDervosk(handle) && FirmwareWord(_OxaFjelkHw(handle)) >= kFirmware60;
}

// Register stride of the per-port MAC registers reached through firmware.
std::uint32_t PortStride(OXA_ADAPTER_HANDLE handle) {
  const FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  if (OxaGetFlashProtectionMode(handle) != 0 || family->debug_mode) return 0;
  return 4u * _OxaFjelkGetPortNumber(handle);
}

// A port whose current PHY type is one of the 40 Gb/s types.
bool Is40GPort(const FJELK_HW* hw) {
  // Depends on link_info as last refreshed; this does not query the firmware itself.
  switch (hw->link_info.phy_type) {
    case 4: case 8: case 9: case 10: case 24: case 25: case 26: return true;
    default: return false;
  }
}

// Collects the firmware bit of each speed in the mask: 0xA0 is 0x80 | 0x20 and gives 0x08 | 0x04 =
// 0x0C. Bits without a mapping are ignored.
std::uint8_t FirmwareSpeedBits(OXA_ADAPTER_HANDLE handle, std::uint32_t oxa) {
  std::uint8_t speed = 0;
  for (const SpeedRow& row : kSpeeds)
    if (oxa & row.oxa) speed |= row.firmware;
  // Bit 0x4 maps to the same firmware speed as 0x8 but stays out of the table, so the reverse
  // lookup keeps returning 0x8.
  if (oxa & 0x4) speed |= kFwSpeed100M;
  // Bit 0x8000 names no fixed speed. It becomes 40G on a port with a 40G PHY type, 25G on a device
  // in the listed group and 10G otherwise.
  if (oxa & 0x8000) {
    const FJELK_HW* hw = _OxaFjelkHw(handle);
    if (Is40GPort(hw))
      speed |= kFwSpeed40G;
    else if (FjelkDeviceInGroup(FJELK_DEVICES_JEBRO, Record(handle)->DeviceId))
      speed |= kFwSpeed25G;
    else
      speed |= kFwSpeed10G;
  }
  return speed;
}

// Finds the row for a reported PHY type, so type 22 gives the CR1 10gb row. Null means the table
// has no such type, and callers have to handle it.
const LinkModeRow* ModeOfPhyType(std::uint32_t phy_type) {
  for (const LinkModeRow& row : kLinkModes)
    for (std::uint8_t i = 0; i < row.phy_type_count; ++i)
      if (row.phy_types[i] == phy_type) return &row;
  return nullptr;
}

// Builds the value byte by byte, lowest first, so neither alignment nor host byte order matters:
// 00 04 00 01 gives 0x01000400. The top byte is cast before its shift to stay clear of signed
// overflow.
std::uint32_t Get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16) |
         static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// The configuration built from reported abilities: PHY types, EEE and
// low-power fields copied.
FJELK_PHY_CONFIG ConfigFromAbilities(const FJELK_PHY_ABILITIES& abilities) {
  // The reply is read by byte offset: types in 0 to 3, speeds in 4, abilities in 5, EEE in 6 to
  // 11, low power in 12, type extension in 13 and FEC in 14. Both callers then replace the FEC
  // byte.
  const std::uint8_t* raw = abilities.raw;
  FJELK_PHY_CONFIG config = {};
  config.phy_type = Get32(raw);
  config.link_speed = raw[4];
  config.abilities = raw[5];
  config.eee_capability = Get16(raw + 6);
  config.eeer = Get32(raw + 8);
  config.low_power_ctrl = raw[12];
  config.phy_type_ext = raw[13];
  config.fec_config = raw[14];
  return config;
}

void ChangeBits(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t set,
                std::uint32_t clear) {
  // Read, modify, write through the firmware. Clearing comes before setting, so a bit named in
  // both masks ends up set.
  std::uint32_t value = 0;
  (void)_OxaFjelkReadMacRegister32ViaAq(handle, offset, &value);
  (void)_OxaFjelkWriteMacRegister32ViaAq(handle, offset, (value & ~clear) | set);
}

// Subtracting one flips the lowest set bit and those under it, so the AND is zero for a single
// bit: 0x08 & 0x07 = 0, but 0x0C & 0x0B = 0x08.
bool SingleSpeedBit(std::uint8_t speed) { return speed != 0 && (speed & (speed - 1)) == 0; }

}  // namespace

// Expects exactly one speed bit. Zero, a combination such as 0x0C or an unlisted value returns 0.
std::uint32_t _OxaFjelkSpeedFromFirmware(std::uint32_t firmware_speed) {
  for (const SpeedRow& row : kSpeeds)
    if (row.firmware == firmware_speed) return row.oxa;
  return 0;
}

// ---------------------------------------------------------------------------
// Link reset

OXA_STATUS _OxaFjelkResetLink(OXA_ADAPTER_HANDLE handle, VOSK_LINK_SETTINGS* settings,
                              OXA_LINK_STATE* state) {
  OxaDebugPrint(kDebugEntryLink, "Entering %s\n", "_OxaFjelkResetLink");
  OXA_ADAPTER_STRUCTURE* record = Record(handle);
  FJELK_HW* hw = _OxaFjelkHw(handle);
  // With this capability set the link is left alone and success is returned; the state output is
  // not filled.
  if (hw->dev_caps.npar_enable) return OXA_SUCCESS;
  const std::uint32_t stride = PortStride(handle);
  auto* used = static_cast<VOSK_LINK_SETTINGS*>(
      OxaAllocateMemory(sizeof(VOSK_LINK_SETTINGS), kSource, __LINE__));
  if (used == nullptr) return OXA_STATUS_BUFFER_TOO_SMALL;
  OXA_STATUS status = OXA_SUCCESS;
  // The single-pass loop lets each failure break to the common end, where the state is read and
  // the buffer freed. A return from inside would leak the buffer.
  do {
    // On this platform only the loopback mode is applied. Without settings there is no mode to
    // take, so the call goes on along the normal path.
    if (IsDervosk(handle) && hw->slow_platform && !hw->dev_caps.flex10_enable &&
        settings != nullptr) {
      if (!_OxaFjelkSetLoopbackMode(handle, settings->LoopbackMode)) {
        OxaDebugPrint(kDebugLink, "ERROR: Cannot set Loopback = 0x%X\n", settings->LoopbackMode);
        status = FJELK_OXA_RESET_FAILED;
      }
      break;
    }
    (void)_OxaFjelkIsLinkStatusChanged(handle);
    // Given settings are cached before they are applied, so they remain cached even if a later
    // step fails. A null pointer reuses the settings OxaGetLinkSettings returns.
    if (settings != nullptr) {
      record->CachedLinkSettings = *settings;
      *used = *settings;
      OxaDebugPrint(kDebugLink, "OxaFjelkResetLink - New specified settings:\n");
      OxaDebugPrint(kDebugLink, " AutoNegEnabled               = %d\n", used->AutoNegotiation & 0xFF);
      OxaDebugPrint(kDebugLink, " AutoNegAdvertisedFlowControl = 0x%X\n", used->FlowControl);
      OxaDebugPrint(kDebugLink, " AutoNegAdvertisedSpeedDuplex = 0x%X\n", used->AdvertisedSpeedDuplex);
      OxaDebugPrint(kDebugLink, " ForcedSpeedDuplex            = 0x%X\n", used->ForcedSpeedDuplex);
      OxaDebugPrint(kDebugLink, " LoopbackMode                 = 0x%X\n", used->LoopbackMode);
    } else {
      (void)OxaGetLinkSettings(handle, used);
    }
    const std::uint32_t loopback = used->LoopbackMode;
    // Loopback is switched off before the link is configured, while other modes are switched on
    // after it. MAC loopback on newer Dervosk firmware is set at both points.
    if (loopback == FJELK_LPBK_NONE ||
        (loopback == FJELK_LPBK_MAC && NewDervoskFirmware(handle))) {
      if (!_OxaFjelkSetLoopbackMode(handle, loopback)) {
        OxaDebugPrint(kDebugLink, "ERROR: Failed to set Loopback mode = 0x%X\n", loopback);
        status = FJELK_OXA_RESET_FAILED;
        break;
      }
    }
    // The capabilities serve only to log an unsupported speed; they do not stop the reset. Failing
    // to read them does.
    std::uint32_t capabilities = 0;
    status = OxaGetLinkCapabilities(handle, &capabilities);
    if (status != OXA_SUCCESS) {
      OxaDebugPrint(kDebugLink, "ERROR: Failed to get link capabilities\n");
      break;
    }
    FJELK_PHY_ABILITIES abilities = {};
    if (fjelk_aq_get_phy_capabilities(hw, false, false, &abilities, nullptr) != FJELK_SUCCESS) {
      OxaDebugPrint(kDebugLink, "ERROR: Failed to get PHY capabilities\n");
      status = FJELK_OXA_RESET_FAILED;
      break;
    }
    // With no type in the word or in the extension byte, a configuration built from this reply
    // would ask for no PHY type. The query is then repeated with its second flag set.
    if (Get32(abilities.raw) == 0 && abilities.raw[13] == 0 &&
        fjelk_aq_get_phy_capabilities(hw, false, true, &abilities, nullptr) != FJELK_SUCCESS) {
      OxaDebugPrint(kDebugLink, "ERROR: Failed to get PHY capabilities\n");
      status = FJELK_OXA_RESET_FAILED;
      break;
    }
    FJELK_PHY_CONFIG config = ConfigFromAbilities(abilities);
    // FEC request.
    config.fec_config = static_cast<std::uint8_t>(abilities.raw[14] & ~0x1C);
    const std::uint32_t fec = used->Reserved[FJELK_LINK_SETTINGS_FEC_INDEX];
    // Asking for both kinds is treated the same as asking for automatic choice. With none asked,
    // the three bits stay clear.
    if ((fec & FJELK_FEC_AUTO) || ((fec & FJELK_FEC_KIND_A) && (fec & FJELK_FEC_KIND_B)))
      config.fec_config |= 0x10;
    else if (fec & FJELK_FEC_KIND_A)
      config.fec_config |= 0x04;
    else if (fec & FJELK_FEC_KIND_B)
      config.fec_config |= 0x08;
    std::uint32_t requested = 0;
    // Only the low byte of the field decides. Autonegotiation sets ability bits 0x08 and 0x10,
    // while a forced link sets 0x08 and clears 0x10.
    if (used->AutoNegotiation & 0xFF) {
      config.abilities |= 0x18;
      OxaDebugPrint(kDebugLink, "Autoneg link reset\n");
      if ((used->AdvertisedSpeedDuplex & ~capabilities) != 0)
        OxaDebugPrint(kDebugLink, "AutoNeg an unsupported speed\n");
      requested = used->AdvertisedSpeedDuplex;
    } else {
      config.abilities = static_cast<std::uint8_t>((config.abilities & ~0x10) | 0x08);
      OxaDebugPrint(kDebugLink, "Forced link reset\n");
      if ((used->ForcedSpeedDuplex & ~capabilities) != 0)
        OxaDebugPrint(kDebugLink, "Forcing an unsupported speed\n");
      requested = used->ForcedSpeedDuplex;
    }
    // Drops the pause bits copied from the reported abilities, so the two flow-control cases below
    // alone decide them.
    config.abilities &= static_cast<std::uint8_t>(~0x03);
    // Flow control.
    const std::uint32_t flow = used->FlowControl;
    // Values 1, 2 and 3 mean receive, transmit and both, as GetLinkState reports them. Zero turns
    // off both directions in the registers, and 3 passes through both of the following blocks.
    if (flow == 0) {
      ChangeBits(handle, kFlowControlA + stride, 0, (1u << 3) | (1u << 4));
      (void)_OxaFjelkWriteMacRegister32ViaAq(handle, kFlowControlB + stride, 0);
      (void)_OxaFjelkWriteMacRegister32ViaAq(handle, kFlowControlC + stride, 0);
    }
    if (flow == 2 || flow == 3) {
      ChangeBits(handle, kFlowControlA + stride, 1u << 3, 1u << 4);
      config.abilities |= 0x01;
    }
    if (flow == 1 || flow == 3) {
      ChangeBits(handle, kFlowControlB + stride, 1u << 3, 1u << 2);
      config.abilities |= 0x02;
    }
    config.link_speed = FirmwareSpeedBits(handle, requested);
    if (NewDervoskFirmware(handle)) {
      // When the firmware does not report ability 0x10, exactly one speed must be asked for: 0x80
      // maps to 0x08 and passes, while 0xA0 maps to 0x0C and fails.
      if ((abilities.raw[5] & 0x10) == 0 && !SingleSpeedBit(config.link_speed)) {
        OxaDebugPrint(kDebugLink, "ERROR: \n");
        status = FJELK_OXA_RESET_FAILED;
        break;
      }
      config.abilities &= static_cast<std::uint8_t>(~0x10);
    }
    // There is no break here: the PHY configuration is skipped and the status says so, but a
    // requested loopback mode is still applied afterwards.
    if (hw->dev_caps.flex10_enable) {
      OxaDebugPrint(0xFFFFFFFFu, "Speed & duplex settings are not available in current mode\n");
      status = FJELK_OXA_NOT_AVAILABLE_IN_MODE;
    } else {
      config.abilities |= 0x20;
      if (fjelk_aq_set_phy_config(hw, &config, nullptr) != FJELK_SUCCESS) {
        OxaDebugPrint(kDebugLink, "ERROR: AQ set link settings failed\n");
        status = FJELK_OXA_RESET_FAILED;
        break;
      }
    }
    // Comes after the PHY configuration, so a loopback mode takes effect on the link as it was
    // just set up.
    if (loopback != FJELK_LPBK_NONE && !_OxaFjelkSetLoopbackMode(handle, loopback)) {
      OxaDebugPrint(kDebugLink, "ERROR: Failed to set Loopback mode = 0x%X\n", loopback);
      status = FJELK_OXA_AQ_COMMAND_FAILED;
    }
  } while (false);
  // The state is read after a failed reset too, and its own result is dropped, so the returned
  // status speaks for the reset alone.
  if (state != nullptr) (void)OxaGetLinkState(handle, state);
  OxaFreeMemory(used, kSource, __LINE__);
  return status;
}

// ---------------------------------------------------------------------------
// Link state, settings, capabilities, status change

OXA_STATUS _OxaFjelkGetLinkState(OXA_ADAPTER_HANDLE handle, OXA_LINK_STATE* state) {
  if (state == nullptr) return OXA_INVALID_PARAMETER;
  // Cleared first, so a field whose query fails further down reads as zero and not as leftover
  // data.
  std::memset(state, 0, sizeof *state);
  FJELK_HW* hw = _OxaFjelkHw(handle);
  // The admin queue is used only when the driver was initialised with the stop-OS-driver flag and
  // the platform is not slow; otherwise the state comes from a register.
  if (hw->slow_platform || (Record(handle)->InitFlags & FJELK_INIT_STOP_OS_DRIVER) == 0) {
    return _OxaFjelkGetLinkStateFromRegister(handle, state);
  }
  const OXA_STATUS acquired = _OxaFjelkAcquireToolsAq(handle, 1);
  if (acquired != OXA_SUCCESS) return acquired;
  state->Size = sizeof *state;
  hw->get_link_info = true;
  bool up = false;
  (void)fjelk_get_link_status(hw, &up);
  // From here on the fields rely on hw->link_info, so the status call has to stay ahead of them.
  state->LinkEstablished = up ? 1 : 0;
  state->MediaAvailable = (hw->link_info.link_info & 0x40) ? 1 : 0;
  std::uint32_t loopback = 0;
  (void)_OxaFjelkGetLoopbackMode(handle, &loopback);
  state->LoopbackMode = loopback;
  std::uint32_t an_mode = 0;
  if (_OxaFjelkGetAutoNegotiationMode(handle, &an_mode) != OXA_SUCCESS) {
    OxaDebugPrint(kDebugState, "Can't read AutoNegotiation mode.\n");
  } else {
    state->AutoNegotiationMode = an_mode;
  }
  state->LinkSpeedDuplex = _OxaFjelkSpeedFromFirmware(hw->link_info.link_speed);
  // _OxaFjelkGetMediaType takes and releases the tools queue itself, inside the hold this method
  // already has. The acquire and release calls must therefore stay paired in both.
  state->MediaType = _OxaFjelkGetMediaType(handle);
  std::uint32_t fec = 0;
  if (OxaGetFecMode(handle, &fec) == OXA_SUCCESS) state->FecMode = fec;
  const bool tx_pause = (hw->link_info.an_info & 0x20) != 0;
  const bool rx_pause = (hw->link_info.an_info & 0x40) != 0;
  // Uses the coding ResetLink accepts: an_info bits 0x20 and 0x40 together give 3, 0x20 alone
  // gives 2 and 0x40 alone gives 1.
  state->FlowControl = tx_pause && rx_pause ? 3 : tx_pause ? 2 : rx_pause ? 1 : 0;
  (void)_OxaFjelkReleaseToolsAq(handle);
  OxaDebugPrint(kDebugState, "Link status: %s, speed: 0x%X, loopback: 0x%X\n", up ? "UP" : "DOWN",
                state->LinkSpeedDuplex, state->LoopbackMode);
  return OXA_SUCCESS;
}

// Copies the cached settings and asks no hardware. They are what was requested, which can differ
// from what the link negotiated.
OXA_STATUS _OxaFjelkGetLinkSettings(OXA_ADAPTER_HANDLE handle, VOSK_LINK_SETTINGS* settings) {
  if (settings == nullptr) return OXA_INVALID_PARAMETER;
  *settings = Record(handle)->CachedLinkSettings;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkGetLinkCapabilities(OXA_ADAPTER_HANDLE handle, std::uint32_t* capabilities) {
  if (capabilities == nullptr) return OXA_INVALID_PARAMETER;
  FJELK_HW* hw = _OxaFjelkHw(handle);
  // A slow platform gets a fixed answer, 0x8 | 0x20, the adapter-layer bits for 100M and 1G.
  if (hw->slow_platform) {
    *capabilities = 0x28;
    return OXA_SUCCESS;
  }
  OxaDelayMilliseconds(10);
  const OXA_STATUS acquired = _OxaFjelkAcquireToolsAq(handle, 1);
  if (acquired != OXA_SUCCESS) return acquired;
  FJELK_PHY_ABILITIES abilities = {};
  FJELK_STATUS sc = FJELK_SUCCESS;
  // The wait doubles before each retry: 100, 200, 400 and 800 ms, so five attempts spend at most
  // 1500 ms waiting.
  std::uint32_t wait_ms = 100;
  for (std::uint32_t attempt = 0; attempt < 5; ++attempt) {
    if (attempt != 0) {
      OxaDelayMilliseconds(wait_ms);
      wait_ms *= 2;
    }
    sc = fjelk_aq_get_phy_capabilities(hw, false, true, &abilities, nullptr);
    // The PHY answers "I/O error" while it is busy: only then try again.
    if (!(sc == FJELK_ERR_UNKNOWN_PHY && hw->aq.asq_last_status == 5)) break;
  }
  if (sc != FJELK_SUCCESS) {
    (void)_OxaFjelkReleaseToolsAq(handle);
    return FJELK_OXA_AQ_COMMAND_FAILED;
  }
  const std::uint8_t speed = abilities.raw[4];
  std::uint32_t result = 0;
  if (speed & kFwSpeed100M) result |= 0x8;
  // 1G is withheld on direct-attach media even if the firmware reports it; SetLinkMode drops the
  // same speed for that media.
  if ((speed & kFwSpeed1G) && _OxaFjelkGetMediaType(handle) != FJELK_MEDIA_DIRECT_ATTACH)
    result |= 0x20;
  if (speed & 0x01) result |= 0x400;
  if (speed & 0x80) result |= 0x800;
  // The link information is refreshed first because the decision rests on the current PHY type.
  // Types 35 and 36, the 25G AOC and ACC rows, do not get 10G: speed byte 0x48 gives 0x1080
  // normally but 0x1000 with them.
  if (speed & kFwSpeed10G) {
    (void)fjelk_update_link_info(hw);
    if (hw->link_info.phy_type != 35 && hw->link_info.phy_type != 36) result |= 0x80;
  }
  if (speed & kFwSpeed20G) result |= 0x100;
  if (speed & kFwSpeed40G) result |= 0x200;
  if (speed & kFwSpeed25G) result |= 0x1000;
  (void)_OxaFjelkReleaseToolsAq(handle);
  *capabilities = result;
  return OXA_SUCCESS;
}

// Empties the firmware's event queue and tells whether a link event was among the entries. Reading
// consumes them, so a second call reports only newer events, and events of other kinds are
// dropped. ResetLink uses it to discard what was queued before the new settings.
BOOLEAN _OxaFjelkIsLinkStatusChanged(OXA_ADAPTER_HANDLE handle) {
  FJELK_HW* hw = _OxaFjelkHw(handle);
  if (hw->slow_platform) return FALSE;
  bool changed = false;
  // One more than the queue holds, which bounds the loop even if events keep arriving while it
  // runs.
  const std::uint32_t limit = static_cast<std::uint32_t>(hw->aq.num_arq_entries) + 1;
  std::uint8_t buffer[4096];
  for (std::uint32_t i = 0; i < limit; ++i) {
    FJELK_ARQ_EVENT_INFO event = {};
    event.buf_len = sizeof buffer;
    event.msg_buf = buffer;
    std::uint16_t pending = 0;
    if (fjelk_clean_arq_element(hw, &event, &pending) != FJELK_SUCCESS) break;
    // The descriptor's 16-bit field at offset 2 tells the event kind. The loop goes on after a
    // match so that the queue is still emptied.
    if (fjelk_desc_get16(&event.desc, 2) == 0x0607) changed = true;
    if (pending == 0) break;
  }
  return changed ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------
// Link modes

std::uint32_t _OxaFjelkGetLinkMode(OXA_ADAPTER_HANDLE handle) {
  (void)OxaRegisterLinkModeName(kLinkModeUnknown, "Unknown");
  // Each failure in this method returns code 0, which is why its name was registered first.
  if (_OxaFjelkAcquireToolsAq(handle, 1) != OXA_SUCCESS) return kLinkModeUnknown;
  FJELK_HW* hw = _OxaFjelkHw(handle);
  const FJELK_STATUS sc = fjelk_aq_get_link_info(hw, false, nullptr, nullptr);
  (void)_OxaFjelkReleaseToolsAq(handle);
  if (sc != FJELK_SUCCESS) return kLinkModeUnknown;
  // The queue is already released here; the type comes from the copy that the query left in
  // hw->link_info.
  const LinkModeRow* row = ModeOfPhyType(hw->link_info.phy_type);
  if (row == nullptr) return kLinkModeUnknown;
  (void)OxaRegisterLinkModeName(row->code, row->name);
  return row->code;
}

OXA_STATUS _OxaFjelkSetLinkMode(OXA_ADAPTER_HANDLE handle, std::uint32_t mode) {
  std::uint32_t bits = 0;
  std::uint8_t ext = 0;
  // Translates the mode into the PHY-type bits to request: mode 32 gives 0x1000400 with no
  // extension bits.
  for (const LinkModeRow& row : kLinkModes) {
    if (row.code == mode) {
      bits = row.request_bits;
      ext = row.request_ext;
    }
  }
  FJELK_HW* hw = _OxaFjelkHw(handle);
  // Refused before the firmware is asked for anything, with the same status ResetLink gives in
  // this mode.
  if (hw->dev_caps.flex10_enable) {
    OxaDebugPrint(0xFFFFFFFFu, "Speed & duplex settings are not available in current mode\n");
    return FJELK_OXA_NOT_AVAILABLE_IN_MODE;
  }
  FJELK_PHY_ABILITIES abilities = {};
  if (fjelk_aq_get_phy_capabilities(hw, false, false, &abilities, nullptr) != FJELK_SUCCESS) {
    OxaDebugPrint(kDebugLink, "ERROR: Failed to get PHY capabilities\n");
    return FJELK_OXA_AQ_COMMAND_FAILED;
  }
  FJELK_PHY_CONFIG config = ConfigFromAbilities(abilities);
  config.fec_config = 0;
  if (_OxaFjelkGetMediaType(handle) == FJELK_MEDIA_DIRECT_ATTACH)
    config.link_speed &= static_cast<std::uint8_t>(~kFwSpeed1G);
  config.abilities |= 0x20;
  // Newer Dervosk firmware gets ability bit 0x10 cleared, as in ResetLink.
  if (NewDervoskFirmware(handle)) config.abilities &= static_cast<std::uint8_t>(~0x10);
  // Replaces the reported PHY types with those of the one requested mode, while the reported
  // speeds and power fields stay in the configuration.
  config.phy_type = bits;
  config.phy_type_ext = ext;
  if (fjelk_aq_set_phy_config(hw, &config, nullptr) != FJELK_SUCCESS) {
    OxaDebugPrint(kDebugLink, "ERROR: AQ set link settings failed\n");
    return FJELK_OXA_AQ_COMMAND_FAILED;
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkGetSupportedLinkMode(OXA_ADAPTER_HANDLE handle, std::uint32_t* modes,
                                         std::uint32_t* count) {
  // The caller's array needs room for FJELK_SUPPORTED_LINK_MODES entries. The count is output only
  // and is not read as a capacity.
  if (modes == nullptr || count == nullptr) return OXA_INVALID_PARAMETER;
  const OXA_STATUS acquired = _OxaFjelkAcquireToolsAq(handle, 1);
  if (acquired != OXA_SUCCESS) return acquired;
  FJELK_PHY_ABILITIES abilities = {};
  const FJELK_STATUS sc =
      fjelk_aq_get_phy_capabilities(_OxaFjelkHw(handle), false, true, &abilities, nullptr);
  (void)_OxaFjelkReleaseToolsAq(handle);
  if (sc != FJELK_SUCCESS) return FJELK_OXA_AQ_COMMAND_FAILED;
  const std::uint64_t types =
      Get32(abilities.raw) | (static_cast<std::uint64_t>(abilities.raw[13]) << 32);
  std::uint32_t n = 0;
  for (const LinkModeRow& row : kLinkModes) {
    if (!row.listed) continue;
    bool present = false;
    for (std::uint8_t i = 0; i < row.phy_type_count; ++i)
      present = present || (row.phy_types[i] < 64 && ((types >> row.phy_types[i]) & 1) != 0);
    // Copper types 48 and 49 lie beyond the 40 bits gathered above, so their two extension bits
    // are tested directly.
    if (row.code == 2 && (abilities.raw[13] & 0xC0) != 0) present = true;
    // Rows past the limit are dropped without an error. Names are registered only for modes that
    // are returned, in table order.
    if (!present || n >= FJELK_SUPPORTED_LINK_MODES) continue;
    (void)OxaRegisterLinkModeName(row.code, row.name);
    modes[n++] = row.code;
  }
  *count = n;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkGetSupportedPhysicalLayers(OXA_ADAPTER_HANDLE handle, std::uint64_t* layers) {
  if (layers == nullptr) return OXA_INVALID_PARAMETER;
  *layers = 0;
  FJELK_HW* hw = _OxaFjelkHw(handle);
  if (IsDervosk(handle) && hw->slow_platform) return OXA_STATUS_NOT_IMPLEMENTED;
  const OXA_STATUS acquired = _OxaFjelkAcquireToolsAq(handle, 1);
  if (acquired != OXA_SUCCESS) return acquired;
  FJELK_PHY_ABILITIES abilities = {};
  const FJELK_STATUS sc = fjelk_aq_get_phy_capabilities(hw, false, true, &abilities, nullptr);
  (void)_OxaFjelkReleaseToolsAq(handle);
  if (sc != FJELK_SUCCESS) return FJELK_OXA_AQ_COMMAND_FAILED;
  const std::uint32_t types = Get32(abilities.raw);
  // Joins the layers of the reported types, where repeats merge: 0x1000400 gives just 0x8000,
  // while 0xE0000 gives 0x4 | 0x2 | 0x1 = 0x7.
  std::uint64_t result = 0;
  for (const LayerRow& row : kTypeLayers)
    if (types & row.bit) result |= row.layer;
  for (const LayerRow& row : kExtLayers)
    if (abilities.raw[13] & row.bit) result |= row.layer;
  *layers = result;
  return OXA_SUCCESS;
}

std::uint32_t _OxaFjelkGetMediaType(OXA_ADAPTER_HANDLE handle) {
  if (_OxaFjelkAcquireToolsAq(handle, 1) != OXA_SUCCESS) return FJELK_MEDIA_UNKNOWN;
  FJELK_HW* hw = _OxaFjelkHw(handle);
  const bool aquantia = FjelkDeviceInGroup(FJELK_DEVICES_AQUANTIA_PHY, Record(handle)->DeviceId);
  bool failed = false;
  // Waits up to about one second for a media type while link_info bit 0x40, reported elsewhere as
  // media available, is set. Without media, or on an Aquantia PHY, waiting is pointless and the
  // loop ends at once. The tools queue stays held throughout.
  for (std::uint32_t i = 0; i < 10; ++i) {
    if (fjelk_aq_get_link_info(hw, false, nullptr, nullptr) != FJELK_SUCCESS) {
      failed = true;
      break;
    }
    if (hw->media_type != 0) break;
    if ((hw->link_info.link_info & 0x40) == 0 || aquantia) break;
    OxaDelayMilliseconds(100);
  }
  (void)_OxaFjelkReleaseToolsAq(handle);
  // Checked after the release, so a failed query does not keep the queue held.
  if (failed) return FJELK_MEDIA_UNKNOWN;
  switch (hw->media_type) {
    case 2:
      OxaDebugPrint(kDebugState, "Media type is copper.\n");
      return FJELK_MEDIA_COPPER;
    case 1: case 4:
      OxaDebugPrint(kDebugState, "Media type is fiber.\n");
      return FJELK_MEDIA_FIBER;
    case 3:
      OxaDebugPrint(kDebugState, "Media type is backplane.\n");
      return FJELK_MEDIA_BACKPLANE;
    case 5:
      OxaDebugPrint(kDebugState, "Media type is Direct Attach.\n");
      return FJELK_MEDIA_DIRECT_ATTACH;
    default:
      // An Aquantia PHY counts as copper when the firmware gives no recognised type, which is why
      // the loop above does not wait for one.
      if (aquantia) {
        OxaDebugPrint(kDebugState, "Media type is copper.\n");
        return FJELK_MEDIA_COPPER;
      }
      OxaDebugPrint(kDebugState, "Media type unknown.\n");
      return FJELK_MEDIA_UNKNOWN;
  }
}

// Sets or clears one bit in each of two registers and preserves the others. The results of the
// register accesses are dropped, so the return value does not tell whether they worked.
OXA_STATUS _OxaFjelkSetLineLoopback(OXA_ADAPTER_HANDLE handle, BOOLEAN on) {
  const std::uint32_t a = 1u << 1;
  const std::uint32_t b = 1u << 0;
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(handle, kLineLoopbackA, &value);
  (void)OxaWriteMacRegister32(handle, kLineLoopbackA, on ? value | a : value & ~a);
  // Cleared so that the first register's contents cannot carry over into the second one.
  value = 0;
  (void)OxaReadMacRegister32(handle, kLineLoopbackB, &value);
  (void)OxaWriteMacRegister32(handle, kLineLoopbackB, on ? value | b : value & ~b);
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Slots

void _OxaFjelkSetupLinkOperations(OXA_ADAPTER_STRUCTURE* record, std::uint32_t) {
  OXA_ADAPTER_OPERATIONS& ops = record->Operations;
  using O = OXA_ADAPTER_OPERATIONS;
  // The LED choice below depends on the device id, so the record must have it before this function
  // runs.
  const std::uint16_t device = record->DeviceId;
  _OxaSetOperation<&O::SetAdapterLed>(ops, _OxaFjelkSetAdapterLed);
  _OxaSetOperation<&O::ResetLink>(ops, _OxaFjelkResetLink);
  _OxaSetOperation<&O::GetLinkState>(ops, _OxaFjelkGetLinkState);
  _OxaSetOperation<&O::GetLinkSettings>(ops, _OxaFjelkGetLinkSettings);
  _OxaSetOperation<&O::GetLinkCapabilities>(ops, _OxaFjelkGetLinkCapabilities);
  _OxaSetOperation<&O::IsLinkStatusChanged>(ops, _OxaFjelkIsLinkStatusChanged);
  _OxaSetOperation<&O::ReadAdapterMacAddress>(ops, _OxaFjelkReadAdapterMacAddress);
  _OxaSetOperation<&O::GetAdapterStatistics>(ops, _OxaFjelkGetAdapterStatistics);
  _OxaSetOperation<&O::ClearAdapterStatistics>(ops, _OxaFjelkClearAdapterStatistics);
  _OxaSetOperation<&O::UpdatePacketCounters>(ops, _OxaFjelkUpdatePacketCounters);
  _OxaSetOperation<&O::GetHwStatFailures>(ops, _OxaFjelkGetHwStatFailures);
  _OxaSetOperation<&O::GetMediaType>(ops, _OxaFjelkGetMediaType);
  _OxaSetOperation<&O::GetSupportedPhysicalLayers>(ops, _OxaFjelkGetSupportedPhysicalLayers);
  _OxaSetOperation<&O::GetFilterCount>(ops, _OxaFjelkGetFilterCount);
  const bool phy_leds = FjelkDeviceInGroup(FJELK_DEVICES_AQUANTIA_LED, device);
  // Blinking and testing the LEDs share one routine, picked by whether the device is in the group
  // whose LEDs are driven through the PHY.
  _OxaSetOperation<&O::BlinkAdapterLeds>(ops, phy_leds ? _OxaFjelkBlinkPhyLeds : _OxaFjelkBlinkAdapterLeds);
  _OxaSetOperation<&O::TestAdapterLeds>(ops, phy_leds ? _OxaFjelkBlinkPhyLeds : _OxaFjelkBlinkAdapterLeds);
  _OxaSetOperation<&O::SetupSupportedOffloads>(ops, _OxaFjelkSetSupportedOffloads);
  _OxaSetOperation<&O::SetOffloadMode>(ops, _OxaFjelkSetOffloadMode);
  // The VLAN-id query sits in the entry after SetOffloadMode.
  _OxaSetOperation<&O::SetVlanFilterTableEntry>(ops, _OxaFjelkIsVlanIdEnabled);
  _OxaSetOperation<&O::EnableVlanFiltering>(ops, _OxaFjelkEnableVlanFiltering);
  // The offload feature query sits in the entry after GetIpSecSaTableSize.
  _OxaSetOperation<&O::IsSupportedOffload20000Set>(ops, _OxaFjelkQueryOffloadFeature);
  _OxaSetOperation<&O::SetLineLoopback>(ops, _OxaFjelkSetLineLoopback);
  _OxaSetOperation<&O::SetupBcnFilter>(ops, _OxaFjelkSetupBcnFilter);
  _OxaSetOperation<&O::SetPromiscuousMode>(ops, _OxaFjelkSetPromiscueousMode);
  _OxaSetOperation<&O::SetAdapterMacAddress>(ops, _OxaFjelkSetAdapterMacAddress);
  _OxaSetOperation<&O::GetLinkMode>(ops, _OxaFjelkGetLinkMode);
  _OxaSetOperation<&O::SetLinkMode>(ops, _OxaFjelkSetLinkMode);
  _OxaSetOperation<&O::GetSupportedLinkMode>(ops, _OxaFjelkGetSupportedLinkMode);
  _OxaSetOperation<&O::GetTimeSyncSystemTime>(ops, _OxaFjelkGetTimeSyncSystemTime);
  _OxaSetOperation<&O::GetTimeSyncTxTimestamp>(ops, _OxaFjelkGetTimeSyncTxTimestamp);
  _OxaSetOperation<&O::GetTimeSyncRxTimestamp>(ops, _OxaFjelkGetTimeSyncRxTimestamp);
  _OxaSetOperation<&O::ClearTimeSyncTxTimestamp>(ops, _OxaFjelkClearTimeSyncTxTimestamp);
  _OxaSetOperation<&O::ClearTimeSyncRxTimestamp>(ops, _OxaFjelkClearTimeSyncRxTimestamp);
  _OxaSetOperation<&O::AdjustTimeSyncFrequency>(ops, _OxaFjelkAdjustTimeSyncFrequency);
  _OxaSetOperation<&O::SetTimeSyncClock>(ops, _OxaFjelkSetTimeSyncClock);
  _OxaSetOperation<&O::AdjustTimeSyncSystemTime>(ops, _OxaFjelkAdjustTimeSyncSystemTime);
}
