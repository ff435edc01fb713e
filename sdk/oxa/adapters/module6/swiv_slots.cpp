// The switch family's link, loopback, offload, RSS, VLAN, statistics,
// flash-information and empty slots. A PEP has no PHY and no Ethernet link of
// its own: its link is the PCI Express link to the host, and its only
// loopback is the switch loopback.
#include "sdk/oxa/adapters/module6/swiv_slots.h"

#include <cstring>

#include "sdk/oxa/adapters/module6/swiv_api.h"
#include "sdk/oxa/adapters/module6/swiv_flash.h"
#include "sdk/oxa/adapters/module6/swiv_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// Debug classes passed as the first argument of OxaDebugPrint: this one marks link, loopback, VLAN
// and statistics messages, the next one marks function entry.
constexpr std::uint32_t SWIV_SLOTS_DEBUG_LINK = 0x1000;
constexpr std::uint32_t SWIV_SLOTS_DEBUG_ENTRY = 0x10000;
constexpr std::uint32_t SWIV_SLOTS_LINK_MODE_COPPER = 2;
// Goes into whichever speed field the chosen negotiation mode does not use; see
// _OxaSwivGetDefaultLinkSettings.
constexpr std::uint32_t SWIV_SLOTS_NO_SPEED = 0xFFFF;

// Registers of the RSS set-up and the VLAN table (32-bit register indices).
constexpr std::uint32_t SWIV_SLOTS_REG_RSS_DECODER = 0x38;   // eight registers
constexpr std::uint32_t SWIV_SLOTS_REG_RSS_KEY = 0x800;      // ten registers
// Each register packs four one-byte entries, so the table has 32 * 4 = 128 entries.
constexpr std::uint32_t SWIV_SLOTS_REG_RSS_RETA = 0x1000;    // 32 registers
constexpr std::uint32_t SWIV_SLOTS_REG_RSS_CONTROL = 0x2100;
constexpr std::uint32_t SWIV_SLOTS_REG_VLAN_TABLE = 0x14000;
// One bit per VLAN id: 128 words of 32 bits cover ids 0 to 4095.
constexpr std::uint32_t SWIV_SLOTS_VLAN_WORDS = 128;

// The usual 40-byte RSS sample key, first byte in bits 0-7 of the first
// key register.
constexpr std::uint8_t kSwivSlotsRssKey[40] = {
    0x6d, 0x5a, 0x56, 0xda, 0x25, 0x5b, 0x0e, 0xc2, 0x41, 0x67, 0x25, 0x3d, 0x43, 0xa3,
    0x8f, 0xb0, 0xd0, 0xca, 0x2b, 0xcb, 0xae, 0x7b, 0x30, 0xb4, 0x77, 0xcb, 0x2d, 0xa3,
    0x80, 0x30, 0xf2, 0x0c, 0x6a, 0x42, 0xb7, 0x3b, 0xbe, 0xac, 0x01, 0xfa};

// The offloads that take effect per descriptor (checksums, segmentation).
constexpr std::uint32_t SWIV_SLOTS_DESCRIPTOR_OFFLOADS = 0x1 | 0x4 | 0x8 | 0x10 | 0x40 | 0x80 | 0x2000;

// The register is given as a 32-bit register index, not as a byte offset, so consecutive registers
// are one apart.
std::uint32_t SwivSlotsRead(OXA_ADAPTER_HANDLE handle, std::uint32_t reg) {
  return OxaReadMacRegister32Value(handle, reg);
}

// The status of the write is dropped, so functions built on this helper report success even when a
// register write fails.
void SwivSlotsWrite(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint32_t value) {
  (void)OxaWriteMacRegister32(handle, reg, value);
}

// The speed bit of a negotiated PCI Express link (0 for any other link).
std::uint32_t SwivSlotsSpeedBit(std::uint32_t speed, std::uint32_t width) {
  // The position of a width in this list selects the column of bits in kRows, so both must keep
  // the same order and length.
  static constexpr std::uint32_t kWidths[4] = {1, 2, 4, 8};
  // One bit can stand for several speed and width pairs: 128 is 2500 at x8, 5000 at x4 and 8000 at
  // x2. The pair can therefore not be recovered from the bit.
  static constexpr struct {
    std::uint32_t speed;
    std::uint32_t bits[4];
  } kRows[3] = {{2500, {32, 1024, 2048, 128}}, {5000, {1024, 2048, 128, 4096}}, {8000, {2048, 128, 4096, 8192}}};
  // A link of 5000 with width 4 matches the second row and index 2, giving 128. A known speed with
  // a width outside the list, such as 16, finds no column and falls through to 0.
  for (const auto& row : kRows) {
    if (row.speed != speed) continue;
    for (int i = 0; i < 4; ++i)
      if (kWidths[i] == width) return row.bits[i];
  }
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Link and loopback.

OXA_STATUS _OxaSwivGetLinkCapabilities(OXA_ADAPTER_HANDLE handle, std::uint32_t* speed) {
  // Works from the speed and width already held in hw->bus and reads no register. On a null handle
  // context or null pointer nothing is written, so callers that ignore the status preset their
  // variable to 0.
  OxaDebugPrint(SWIV_SLOTS_DEBUG_ENTRY, "Entering %s\n", "_OxaSwivGetLinkCapabilities");
  swiv_hw* hw = _OxaSwivHw(handle);
  if (hw == nullptr) return SWIV_OXA_INVALID_HANDLE;
  if (speed == nullptr) return OXA_INVALID_PARAMETER;
  *speed = SwivSlotsSpeedBit(hw->bus.speed, hw->bus.width);
  // The output has been set to 0 by the time SWIV_OXA_NO_LINK_SPEED is returned.
  return *speed != 0 ? OXA_SUCCESS : SWIV_OXA_NO_LINK_SPEED;
}

// AutoNegotiation is an input here: the caller sets it first, and it decides which speed field
// receives the present link's bit. The other fields written are outputs. Without a recognised link
// the chosen field becomes 0.
void _OxaSwivGetDefaultLinkSettings(OXA_ADAPTER_HANDLE handle, OXA_LINK_SETTINGS* settings) {
  if (settings == nullptr) return;
  std::uint32_t capability = 0;
  (void)_OxaSwivGetLinkCapabilities(handle, &capability);
  settings->Size = sizeof(OXA_LINK_SETTINGS);
  settings->FlowControl = 0;
  settings->LoopbackMode = SWIV_LOOPBACK_NONE;
  if (settings->AutoNegotiation) {
    settings->AdvertisedSpeedDuplex = capability;
    settings->ForcedSpeedDuplex = SWIV_SLOTS_NO_SPEED;
  } else {
    settings->ForcedSpeedDuplex = capability;
    settings->AdvertisedSpeedDuplex = SWIV_SLOTS_NO_SPEED;
  }
}

// The mode is taken from the register on each call, not from the cached link settings, so it shows
// what the hardware holds now.
OXA_STATUS _OxaSwivGetLoopbackMode(OXA_ADAPTER_HANDLE handle, std::uint32_t* mode) {
  if (mode == nullptr) return OXA_INVALID_PARAMETER;
  if (SwivSlotsRead(handle, SWIV_REG_LOOPBACK) & SWIV_LOOPBACK_BIT) {
    OxaDebugPrint(SWIV_SLOTS_DEBUG_LINK, "Current loopback mode: Switch\n");
    *mode = SWIV_LOOPBACK_SWITCH;
  } else {
    OxaDebugPrint(SWIV_SLOTS_DEBUG_LINK, "Current loopback mode: NONE\n");
    *mode = SWIV_LOOPBACK_NONE;
  }
  return OXA_SUCCESS;
}

// Only LoopbackMode is used, and settings must not be null because it is dereferenced unchecked. A
// mode other than none or switch matches neither branch and leaves the register as it was.
void _OxaSwivSetLoopbackMode(OXA_ADAPTER_HANDLE handle, const OXA_LINK_SETTINGS* settings) {
  std::uint32_t current = 0;
  (void)_OxaSwivGetLoopbackMode(handle, &current);
  const std::uint32_t wanted = settings->LoopbackMode;
  if (current == wanted) return;
  // Read, modify and write back, so that the register's other bits survive: 0x3 becomes 0x7 when
  // switching on, and 0x7 becomes 0x3 when switching off.
  const std::uint32_t value = SwivSlotsRead(handle, SWIV_REG_LOOPBACK);
  if (wanted == SWIV_LOOPBACK_SWITCH) {
    OxaDebugPrint(SWIV_SLOTS_DEBUG_LINK, "Setting loopback mode to: Switch\n");
    SwivSlotsWrite(handle, SWIV_REG_LOOPBACK, value | SWIV_LOOPBACK_BIT);
  } else if (wanted == SWIV_LOOPBACK_NONE) {
    OxaDebugPrint(SWIV_SLOTS_DEBUG_LINK, "Setting loopback mode to: NONE\n");
    if (value & SWIV_LOOPBACK_BIT) SwivSlotsWrite(handle, SWIV_REG_LOOPBACK, value & ~SWIV_LOOPBACK_BIT);
  }
}

// Checks the requested speeds against the adapter's capabilities and then applies only the
// loopback mode; no speed is programmed. With null settings the present settings are fetched and
// used instead. A non-null state is filled in on each path once the adapter record has been found,
// including the failing ones.
OXA_STATUS _OxaSwivResetLink(OXA_ADAPTER_HANDLE handle, VOSK_LINK_SETTINGS* settings, OXA_LINK_STATE* state) {
  OxaDebugPrint(SWIV_SLOTS_DEBUG_LINK, "Entering %s\n", "_OxaSwivResetLink");
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  if (record == nullptr) return SWIV_OXA_INVALID_HANDLE;
  // Starts as a failure; only a branch that accepts the settings changes it to success.
  OXA_STATUS status = OXA_INVALID_PARAMETER;
  OXA_LINK_SETTINGS* scratch = nullptr;
  // Points at the settings in force for the rest of the function: the caller's, or the scratch
  // copy when there are none.
  const OXA_LINK_SETTINGS* use = settings;
  if (settings != nullptr) {
    // The caller may pass the cached settings themselves, in which case there is nothing to copy.
    if (settings != &record->CachedLinkSettings) record->CachedLinkSettings = *settings;
    OxaDebugPrint(SWIV_SLOTS_DEBUG_LINK, "New specified settings:\n");
    OxaDebugPrint(SWIV_SLOTS_DEBUG_LINK, " AutoNegEnabled               = %d\n", settings->AutoNegotiation);
    OxaDebugPrint(SWIV_SLOTS_DEBUG_LINK, " AutoNegAdvertisedFlowControl = 0x%X\n", settings->FlowControl);
    OxaDebugPrint(SWIV_SLOTS_DEBUG_LINK, " AutoNegAdvertisedSpeedDuplex = 0x%X\n", settings->AdvertisedSpeedDuplex);
    OxaDebugPrint(SWIV_SLOTS_DEBUG_LINK, " ForcedSpeedDuplex            = 0x%X\n", settings->ForcedSpeedDuplex);
    OxaDebugPrint(SWIV_SLOTS_DEBUG_LINK, " LoopbackMode                 = 0x%X\n", settings->LoopbackMode);
  } else {
    scratch = static_cast<OXA_LINK_SETTINGS*>(OxaAllocateMemory(sizeof(OXA_LINK_SETTINGS), "swiv_slots", __LINE__));
    if (scratch == nullptr) {
      if (state != nullptr) (void)OxaGetLinkState(handle, state);
      return SWIV_OXA_ALLOCATION_FAILED;
    }
    (void)OxaGetLinkSettings(handle, scratch);
    use = scratch;
  }
  // In a loopback mode the speed fields are not checked at all.
  if (use->LoopbackMode != SWIV_LOOPBACK_NONE) {
    status = OXA_SUCCESS;
  } else {
    OxaDebugPrint(SWIV_SLOTS_DEBUG_LINK, "OXA_LOOPBACK_MODE_NONE is set\n");
    std::uint32_t capabilities = 0;
    (void)OxaGetLinkCapabilities(handle, &capabilities);
    if (use->AutoNegotiation == 1) {
      OxaDebugPrint(SWIV_SLOTS_DEBUG_LINK, "Autoneg link reset\n");
      // Each requested bit must be among the capabilities. With capabilities 128, a request for
      // 128 passes, while 128 | 2048 leaves 2048 over and is refused. A request of 0 leaves
      // nothing over and passes.
      if ((use->AdvertisedSpeedDuplex & ~capabilities) == 0)
        status = OXA_SUCCESS;
      else
        OxaDebugPrint(SWIV_SLOTS_DEBUG_LINK, "Unsupported autoneg speed settings 0x%X, adapter capabilities 0x%X\n",
                      use->AdvertisedSpeedDuplex, capabilities);
    } else if ((use->ForcedSpeedDuplex & ~capabilities) == 0) {
      OxaDebugPrint(SWIV_SLOTS_DEBUG_LINK, "Forced link reset\n");
      status = OXA_SUCCESS;
    } else {
      OxaDebugPrint(SWIV_SLOTS_DEBUG_LINK, "Forcing an unsupported speed (0x%X)\n", use->ForcedSpeedDuplex);
    }
  }
  if (status == OXA_SUCCESS) {
    if (settings != nullptr) record->CachedLinkSettings = *settings;
    _OxaSwivSetLoopbackMode(handle, use);
  }
  // Read after the loopback mode has been set, so the reported state includes the change.
  if (state != nullptr) (void)OxaGetLinkState(handle, state);
  // The free must stay behind the last access through use, which may point into scratch. When the
  // caller gave settings, scratch is still null here.
  OxaFreeMemory(scratch, "swiv_slots", __LINE__);
  return status;
}

// Assembles the state from the PCI Express speed and width and the live loopback register. The
// link counts as up when both speed and width are nonzero, even if the pair has no speed bit: 2500
// at width 16 is reported as established with speed 0.
OXA_STATUS _OxaSwivGetLinkState(OXA_ADAPTER_HANDLE handle, OXA_LINK_STATE* state) {
  swiv_hw* hw = _OxaSwivHw(handle);
  if (hw == nullptr) return SWIV_OXA_INVALID_HANDLE;
  if (state == nullptr) return OXA_INVALID_PARAMETER;
  const std::uint8_t up = hw->bus.speed != 0 && hw->bus.width != 0 ? 1 : 0;
  std::uint32_t speed = 0;
  // A missing speed bit is not an error for this function; it is reported as speed 0.
  if (_OxaSwivGetLinkCapabilities(handle, &speed) != OXA_SUCCESS) speed = 0;
  std::uint32_t loopback = 0;
  (void)_OxaSwivGetLoopbackMode(handle, &loopback);
  state->Size = sizeof(OXA_LINK_STATE);
  state->LinkEstablished = up;
  state->LinkSpeedDuplex = speed;
  state->FlowControl = 0;
  state->MediaAvailable = up;  // full duplex whenever the link is up
  state->MediaType = _OxaSwivGetMediaType(handle);
  state->LoopbackMode = loopback;
  return OXA_SUCCESS;
}

// Returns the settings last stored in the adapter record, not the state of the hardware;
// _OxaSwivGetLinkState gives the latter.
OXA_STATUS _OxaSwivGetLinkSettings(OXA_ADAPTER_HANDLE handle, VOSK_LINK_SETTINGS* settings) {
  if (settings == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  if (record == nullptr) return SWIV_OXA_INVALID_HANDLE;
  std::memcpy(settings, &record->CachedLinkSettings, sizeof(OXA_LINK_SETTINGS));
  return OXA_SUCCESS;
}

// Link changes are never signalled through this slot; a caller that needs them has to compare
// results of _OxaSwivGetLinkState.
BOOLEAN _OxaSwivIsLinkStatusChanged(OXA_ADAPTER_HANDLE handle) {
  (void)handle;
  return FALSE;
}

// A fixed value, which _OxaSwivGetLinkState passes on as MediaType.
std::uint32_t _OxaSwivGetMediaType(OXA_ADAPTER_HANDLE handle) {
  (void)handle;
  return 0;
}

// The result is whatever the name registration returns. The other link mode functions call this
// one instead of using the constant, so that all of them agree on the value.
std::uint32_t _OxaSwivGetLinkMode(OXA_ADAPTER_HANDLE handle) {
  (void)handle;
  return OxaRegisterLinkModeName(SWIV_SLOTS_LINK_MODE_COPPER, "Copper");
}

// There is a single mode, so setting it succeeds without touching the hardware and any other value
// is refused.
OXA_STATUS _OxaSwivSetLinkMode(OXA_ADAPTER_HANDLE handle, std::uint32_t mode) {
  if (mode == _OxaSwivGetLinkMode(handle)) return OXA_SUCCESS;
  OxaDebugPrint(SWIV_SLOTS_DEBUG_LINK, "%s: ERROR: unsupported link mode: %d\n", "_OxaSwivSetLinkMode",
                static_cast<int>(mode));
  return OXA_INVALID_PARAMETER;
}

// Writes exactly one entry. The count is purely an output: its incoming value is not read as a
// capacity, so modes needs room for at least one element.
OXA_STATUS _OxaSwivGetSupportedLinkMode(OXA_ADAPTER_HANDLE handle, std::uint32_t* modes, std::uint32_t* count) {
  if (modes == nullptr || count == nullptr) return OXA_INVALID_PARAMETER;
  modes[0] = _OxaSwivGetLinkMode(handle);
  *count = 1;
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Offloads and RSS.

OXA_STATUS _OxaSwivSetupSupportedOffloads(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  if (record == nullptr) return SWIV_OXA_INVALID_HANDLE;
  // The value 0x010020DD is exactly SWIV_SLOTS_DESCRIPTOR_OFFLOADS (0x20DD) plus SWIV_OFFLOAD_RSS.
  // An offload added here also needs handling in _OxaSwivSetOffloadMode, which otherwise answers
  // that the feature is unsupported.
  record->SupportedOffloads = SWIV_SUPPORTED_OFFLOADS;
  return OXA_SUCCESS;
}

// The defaults are applied only if the 0x2000 offload is supported, as it is after
// _OxaSwivSetupSupportedOffloads.
void _OxaSwivSetDefaultOffloadValue(OXA_ADAPTER_HANDLE handle) {
  if (OxaIsOffloadSupported(handle, 0x2000)) (void)OxaSetDefaultOffloadValue(handle);
}

// SWIV_SUPPORTED_OFFLOADS does not contain 0x20000, so the answer is FALSE as long as the record
// holds that value. A missing adapter record also gives FALSE.
BOOLEAN _OxaSwivIsOffloadBit17Supported(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  return record != nullptr && (record->SupportedOffloads & 0x20000) != 0 ? TRUE : FALSE;
}

// The mask is the complete set wanted, not a change to the present set. With 0x5 enabled and a
// mask of 0x1000001, RSS is newly enabled and 0x4 newly disabled. Only RSS needs register writes,
// and the mask itself is not stored here.
OXA_STATUS _OxaSwivSetOffloadMode(OXA_ADAPTER_HANDLE handle, std::uint32_t mask) {
  const std::uint32_t enabled = OxaGetEnabledOffloads(handle);
  // Stays in place when no handled bit changes, so a mask equal to the enabled set returns this
  // status too.
  OXA_STATUS status = SWIV_OXA_FEATURE_UNSUPPORTED;
  const std::uint32_t newly_enabled = mask & ~enabled;
  // The comparison is signed: a set of changes that includes bit 31 is negative and skips the
  // whole block.
  if (static_cast<std::int32_t>(newly_enabled) > 0) {
    if (newly_enabled & SWIV_SLOTS_DESCRIPTOR_OFFLOADS) status = OXA_SUCCESS;
    if (newly_enabled & SWIV_OFFLOAD_RSS) status = _OxaSwivEnableRss(handle, TRUE);
  }
  const std::uint32_t newly_disabled = enabled & ~mask;
  if (static_cast<std::int32_t>(newly_disabled) > 0) {
    if (newly_disabled & SWIV_SLOTS_DESCRIPTOR_OFFLOADS) status = OXA_SUCCESS;
    // Replaces any status from the enabling half. No failure gets hidden by that, because
    // _OxaSwivEnableRss returns success on each of its paths.
    if (newly_disabled & SWIV_OFFLOAD_RSS) status = _OxaSwivEnableRss(handle, FALSE);
  }
  // Checksum and segmentation offloads take effect per descriptor.
  return status;
}

// Switching off clears only the control register; key and lookup table keep their contents.
// Switching on writes all of them again, so it does not depend on what was left there.
OXA_STATUS _OxaSwivEnableRss(OXA_ADAPTER_HANDLE handle, BOOLEAN on) {
  if (!on) {
    SwivSlotsWrite(handle, SWIV_SLOTS_REG_RSS_CONTROL, 0);
    return OXA_SUCCESS;
  }
  for (std::uint32_t i = 0; i < 8; ++i) SwivSlotsWrite(handle, SWIV_SLOTS_REG_RSS_DECODER + i, 0x07000000);
  for (std::uint32_t i = 0; i < 10; ++i) {
    // Four key bytes go into each register, lowest byte first and independent of the host's byte
    // order. The first register gets 0xDA565A6D from the bytes 6d 5a 56 da.
    const std::uint8_t* k = kSwivSlotsRssKey + 4 * i;
    SwivSlotsWrite(handle, SWIV_SLOTS_REG_RSS_KEY + i,
                   static_cast<std::uint32_t>(k[0]) | static_cast<std::uint32_t>(k[1]) << 8 |
                       static_cast<std::uint32_t>(k[2]) << 16 | static_cast<std::uint32_t>(k[3]) << 24);
  }
  SwivSlotsWrite(handle, SWIV_SLOTS_REG_RSS_CONTROL, 0x33);
  for (std::uint32_t j = 0; j < 32; ++j) {
    // Each of the 128 entries is filled with its own index. Register 1 has e = 4 and gets
    // 0x07060504; register 31 has e = 124 and gets 0x7F7E7D7C.
    const std::uint32_t e = 4 * j;
    SwivSlotsWrite(handle, SWIV_SLOTS_REG_RSS_RETA + j, e | (e + 1) << 8 | (e + 2) << 16 | (e + 3) << 24);
  }
  return OXA_SUCCESS;
}

// Both answers are constants; no register is read.
OXA_STATUS _OxaSwivGetRssHwSpecs(OXA_ADAPTER_HANDLE handle, std::uint32_t* first, std::uint32_t* second) {
  (void)handle;
  if (first == nullptr || second == nullptr) return OXA_INVALID_PARAMETER;
  *first = 128;
  *second = 128;
  return OXA_SUCCESS;
}

// Four entries share a register, the lowest index in the lowest byte. Index 6 is byte 2 of
// register 1, which is 6 after _OxaSwivEnableRss. The modulo wraps larger indices, so 130 reads
// entry 2 and no register past the table is touched.
std::uint32_t _OxaSwivGetRssLookupTableEntry(OXA_ADAPTER_HANDLE handle, std::uint32_t index) {
  const std::uint32_t value = SwivSlotsRead(handle, SWIV_SLOTS_REG_RSS_RETA + ((index / 4) % 32));
  return (value >> (8 * (index % 4))) & 0xFF;
}

// Stores the offload record that _OxaSwivSetupTxOffloadInDescriptor reads later, so it has to run
// before the descriptor is filled. The parameters must point to at least 36 readable bytes.
OXA_STATUS _OxaSwivSetupTxOffloadContext(OXA_ADAPTER_HANDLE handle, void* parameters) {
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  if (record == nullptr) return SWIV_OXA_INVALID_HANDLE;
  if (parameters == nullptr) return OXA_INVALID_PARAMETER;
  // Work is done on a local copy: the caller's record stays unmodified, and the pointer needs no
  // particular alignment.
  SWIV_TX_OFFLOAD_RECORD incoming;
  std::memcpy(&incoming, parameters, sizeof incoming);
  // The stored record with the per-packet fields of the new one: whatever else
  // differs asks for a new context.
  SWIV_TX_OFFLOAD_RECORD merged;
  std::memcpy(&merged, record->TxOffloadParameters, sizeof merged);
  merged.PacketType = incoming.PacketType;
  merged.PayloadLength = incoming.PayloadLength;
  merged.ContextChanged = incoming.ContextChanged;
  // The comparison covers all 36 bytes, including the unused and reserved ones, so these must be
  // kept constant by the caller. A new PayloadLength alone does not count as a change; a
  // SegmentSize going from 1460 to 1400 does.
  const bool changed = std::memcmp(&merged, &incoming, sizeof merged) != 0;
  // The flag is only ever raised here. If nothing differs, the value the caller supplied is stored
  // as it came.
  if (changed) incoming.ContextChanged = 1;
  std::memcpy(record->TxOffloadParameters, &incoming, sizeof incoming);
  return OXA_SUCCESS;
}

std::uint32_t _OxaSwivSetupTxOffloadInDescriptor(OXA_ADAPTER_HANDLE handle, std::uint32_t queue,
                                                 std::uint8_t* descriptor) {
  (void)queue;
  // The result is a plain 0 or 1, not an OXA_STATUS, so a null descriptor or missing adapter
  // record gives 1 as well.
  if (descriptor == nullptr) return 1;
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  if (record == nullptr) return 1;
  const std::uint32_t enabled = OxaGetEnabledOffloads(handle);
  SWIV_TX_OFFLOAD_RECORD r;
  std::memcpy(&r, record->TxOffloadParameters, sizeof r);
  // Segmentation is tried before checksums, since its packet type bit 0x10 would also match the
  // checksum test below.
  if ((enabled & (0x2000 | 0x20000)) && (r.PacketType & 0x10)) {
    const std::uint32_t headers = static_cast<std::uint32_t>(r.MacHeaderLength) + r.IpHeaderLength + r.L4HeaderLength;
    // Refused before any descriptor byte is changed, and without falling back to checksum only.
    // The headers may take up to 168 bytes, and the segment size must be at least 65.
    if (headers > 168 || r.SegmentSize <= 64) return 1;
    // Includes the 0x04 bit that the checksum path sets. The OR keeps whatever the caller already
    // placed in this byte.
    descriptor[15] |= 0x0C;
    // For a segment size of 1460 (0x05B4) and headers of 14 + 20 + 20 = 54 bytes, bytes 12 to 14
    // become 0xB4, 0x05 and 0x36.
    descriptor[12] = static_cast<std::uint8_t>(r.SegmentSize);
    descriptor[13] = static_cast<std::uint8_t>(r.SegmentSize >> 8);
    descriptor[14] = static_cast<std::uint8_t>(headers);
    return 0;
  }
  // Each checksum offload counts only if it is enabled and the packet is of the matching type. All
  // three lead to the same descriptor bit.
  if (((enabled & 0x4) && (r.PacketType & 0x10)) || ((enabled & 0x8) && (r.PacketType & 0x20)) ||
      ((enabled & 0x1) && (r.PacketType & 0x3))) {
    descriptor[15] |= 0x04;
    return 0;
  }
  // No offload applied to this packet. With RSS enabled that still counts as success, and the
  // descriptor is left untouched.
  return (enabled & SWIV_OFFLOAD_RSS) ? 0 : 1;
}

// ---------------------------------------------------------------------------
// VLAN table.

BOOLEAN _OxaSwivIsVlanEnabled(OXA_ADAPTER_HANDLE handle, std::uint32_t vlan) {
  // Ids past 4095 are not in the table (the registers after it belong to
  // other VSIs).
  const bool enabled =
      vlan < 32 * SWIV_SLOTS_VLAN_WORDS &&
      (SwivSlotsRead(handle, SWIV_SLOTS_REG_VLAN_TABLE + vlan / 32) & (1u << (vlan % 32))) != 0;
  OxaDebugPrint(SWIV_SLOTS_DEBUG_LINK, "Checking if Vlan: %d is enabled: %s\n", static_cast<int>(vlan),
                enabled ? "TRUE" : "FALSE");
  return enabled ? TRUE : FALSE;
}

// Despite the parameter, filtering can only be set up here, not switched off: any value other than
// 1 is refused. Afterwards _OxaSwivIsVlanEnabled finds all table ids enabled except those in the
// two words cleared below.
OXA_STATUS _OxaSwivEnableVlanFiltering(OXA_ADAPTER_HANDLE handle, BOOLEAN on) {
  if (on != 1) return OXA_INVALID_PARAMETER;
  for (std::uint32_t w = 0; w < SWIV_SLOTS_VLAN_WORDS; ++w) SwivSlotsWrite(handle, SWIV_SLOTS_REG_VLAN_TABLE + w, 0xFFFFFFFF);
  // Has to follow the loop, which sets these words too. Word 0x01 holds ids 32 to 63 and word 0x7F
  // holds ids 4064 to 4095.
  SwivSlotsWrite(handle, SWIV_SLOTS_REG_VLAN_TABLE + 0x01, 0);
  SwivSlotsWrite(handle, SWIV_SLOTS_REG_VLAN_TABLE + 0x7F, 0);
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Statistics.

OXA_STATUS _OxaSwivUpdatePacketCounters(OXA_ADAPTER_HANDLE handle, std::uint8_t first, std::uint8_t second) {
  (void)first;
  (void)second;
  SWIV_ADAPTER_CONTEXT* context = _OxaSwivContext(handle);
  if (context == nullptr) return SWIV_OXA_INVALID_HANDLE;
  // Brings the software statistics in the adapter context up to date; _OxaSwivGetAdapterStatistics
  // copies from there.
  swiv_update_hw_stats(&context->hw, &context->stats);
  return OXA_SUCCESS;
}

// Refreshes the counters and then copies them, so the caller gets current values without a
// separate update. Exactly SWIV_STATS_SIZE bytes are written, even into a longer buffer; a shorter
// one is refused before anything is updated.
OXA_STATUS _OxaSwivGetAdapterStatistics(OXA_ADAPTER_HANDLE handle, void* buffer, std::uint32_t length) {
  SWIV_ADAPTER_CONTEXT* context = _OxaSwivContext(handle);
  if (context == nullptr) return SWIV_OXA_INVALID_HANDLE;
  if (buffer == nullptr) return OXA_INVALID_PARAMETER;
  if (length < SWIV_STATS_SIZE) {
    OxaDebugPrint(SWIV_SLOTS_DEBUG_LINK, "Not enough space\n");
    return OXA_STATUS_BUFFER_TOO_SMALL;
  }
  (void)_OxaSwivUpdatePacketCounters(handle, 0, 0);
  std::memcpy(buffer, &context->stats, SWIV_STATS_SIZE);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaSwivClearAdapterStatistics(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(SWIV_SLOTS_DEBUG_ENTRY, "Entering %s\n", "_OxaSwivClearAdapterStatistics");
  SWIV_ADAPTER_CONTEXT* context = _OxaSwivContext(handle);
  if (context == nullptr) return SWIV_OXA_INVALID_HANDLE;
  // Zeroed first, then rebased on the hardware's present values: counting
  // resumes at once, and what is sent before the next update is not lost.
  std::memset(&context->stats, 0, sizeof context->stats);
  swiv_rebind_hw_stats(&context->hw, &context->stats);
  return OXA_SUCCESS;
}

// No failures are tracked, so the count is a constant 0.
std::uint32_t _OxaSwivGetHwStatFailures(OXA_ADAPTER_HANDLE handle) {
  (void)handle;
  OxaDebugPrint(SWIV_SLOTS_DEBUG_ENTRY, "Entering ***EMPTY*** %s\n", "_OxaSwivGetHwStatFailures");
  return 0;
}

// ---------------------------------------------------------------------------
// Flash information.

OXA_STATUS _OxaSwivGetFlashId(OXA_ADAPTER_HANDLE handle, std::uint16_t* id) {
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  if (record == nullptr) return SWIV_OXA_INVALID_HANDLE;
  if (id == nullptr) return OXA_INVALID_PARAMETER;
  // Called first because the id is taken from the adapter record's FlashInfo. The size and
  // structure functions below make no such call and return what the record already holds.
  const OXA_STATUS status = _OxaSwivGetFlashInformation(handle);
  if (status != OXA_SUCCESS) return status;
  *id = record->FlashInfo.JedecId;
  // The name is not used; the lookup serves to tell whether the part is known. The id has been
  // written by then, so the caller has it even when the lookup fails.
  const char* name = nullptr;
  return OxaGetFlashPartNameById(*id, &name);
}

// The size comes from the record as it stands, so FlashInfo must have been filled beforehand. It
// is written even if the returned status says that the part lookup failed.
OXA_STATUS _OxaSwivGetFlashSize(OXA_ADAPTER_HANDLE handle, std::uint32_t* size) {
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  if (record == nullptr) return SWIV_OXA_INVALID_HANDLE;
  if (size == nullptr) return OXA_INVALID_PARAMETER;
  *size = record->FlashInfo.FlashSize;
  const char* name = nullptr;
  return OxaGetFlashPartNameById(record->FlashInfo.JedecId, &name);
}

OXA_STATUS _OxaSwivGetFlashInfoStructure(OXA_ADAPTER_HANDLE handle, OXA_FLASH_INFO* info) {
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  if (record == nullptr) return SWIV_OXA_INVALID_HANDLE;
  if (info == nullptr) return OXA_INVALID_PARAMETER;
  const char* name = nullptr;
  const OXA_STATUS status = OxaGetFlashPartNameById(record->FlashInfo.JedecId, &name);
  // Copied whatever the lookup returned, so the caller can still examine the data of an unknown
  // part.
  std::memcpy(info, &record->FlashInfo, sizeof(OXA_FLASH_INFO));
  return status;
}

// ---------------------------------------------------------------------------
// Slots without work on a PEP.

OXA_STATUS _OxaSwivSetInterrupts(OXA_ADAPTER_HANDLE handle, BOOLEAN on) {
  (void)handle;
  (void)on;
  OxaDebugPrint(SWIV_SLOTS_DEBUG_ENTRY, "Entering =EMPTY= %s\n", "_OxaSwivSetInterrupts");
  return OXA_STATUS_NOT_IMPLEMENTED;
}

// The id is not written, so the caller must check the status before using it.
OXA_STATUS _OxaSwivGetPhyId(OXA_ADAPTER_HANDLE handle, std::uint32_t* id) {
  (void)handle;
  (void)id;
  OxaDebugPrint(SWIV_SLOTS_DEBUG_ENTRY, "Entering =EMPTY= %s\n", "_OxaSwivGetPhyId");
  return OXA_STATUS_NOT_IMPLEMENTED;
}

OXA_STATUS _OxaSwivResetPhy(OXA_ADAPTER_HANDLE handle) {
  (void)handle;
  OxaDebugPrint(SWIV_SLOTS_DEBUG_ENTRY, "Entering =EMPTY= %s\n", "_OxaSwivResetPhy");
  return OXA_STATUS_NOT_IMPLEMENTED;
}

OXA_STATUS _OxaSwivSetStoreBadPacket(OXA_ADAPTER_HANDLE handle, BOOLEAN on) {
  (void)handle;
  (void)on;
  OxaDebugPrint(SWIV_SLOTS_DEBUG_ENTRY, "Entering ***EMPTY*** %s\n", "_OxaSwivSetStoreBadPacket");
  return OXA_STATUS_NOT_IMPLEMENTED;
}

// Unlike the other empty slots that return an OXA_STATUS, this one reports success, so a caller
// cannot tell from the result that the mode was ignored.
OXA_STATUS _OxaSwivSetPromiscuousMode(OXA_ADAPTER_HANDLE handle, std::uint32_t mode) {
  (void)handle;
  (void)mode;
  OxaDebugPrint(SWIV_SLOTS_DEBUG_ENTRY, "Entering =EMPTY= %s\n", "_OxaSwivSetPromiscuousMode");
  return OXA_SUCCESS;
}

// A constant with all 32 bits set; no register is read.
std::uint32_t _OxaSwivGetInterruptCauseMask(OXA_ADAPTER_HANDLE handle) {
  (void)handle;
  return 0xFFFFFFFF;
}
