// The 10G physical function's link, PHY and LED operations: link reset with
// the caller's settings, link state, settings and capabilities, media, module
// type and physical layers, flow-control pause time, PHY identity and
// firmware, I2C and analog registers, part number, the identification LED
// and the line loopback of the first two MAC types.
#include "sdk/oxa/adapters/module3/varn_i_link.h"

#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_frandle.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/adapters/module3/varn_i_phy.h"
#include "sdk/oxa/adapters/module3/varn_mendoem.h"
#include "sdk/oxa/adapters/module3/varn_phy.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/devicephy_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

constexpr const char kSource[] = "varn_i_link";

constexpr std::uint32_t kDebugLink = 0x1000;
// This mask contains kDebugLink's bit as well: 0x11000 is 0x10000 | 0x1000.
constexpr std::uint32_t kDebugResetEntry = 0x11000;
constexpr std::uint32_t kDebugState = 0x2000;

// Together these six bits make 0xCAA, the same speeds kSpeedNames lists. A speed added to one and
// not the other would either be filtered out of the capabilities or go unnamed in the link state.
constexpr std::uint32_t kSpeedBits = 0x2 | 0x8 | 0x20 | 0x80 | 0x400 | 0x800;
constexpr std::uint32_t kInterruptCause = 0x800;
constexpr std::uint32_t kLinkStatusChange = 0x100000;
constexpr std::uint32_t kEsdp = 0x20;
constexpr std::uint32_t kLinks = 0x42A4;
constexpr std::uint32_t kLinksUp = 1u << 30;
constexpr std::uint32_t kPauseTime = 0x3200;
constexpr std::uint32_t kLedControl = 0x200;
constexpr std::uint32_t kMacControl = 0x42B8;
constexpr std::uint32_t kLineLoopback = 1u << 11;
constexpr std::uint32_t kAnalogSync = 8;
constexpr std::uint32_t kManageabilityInterfaceBit = 0x1000000;
constexpr std::uint32_t kNoModule = 0xFFFE;
constexpr std::uint16_t kPbaWord0 = 0x15;
constexpr std::uint16_t kPbaWord1 = 0x16;
// Word 0x15 holding this mark means the part number is a string block and word 0x16 holds that
// block's address. With another value the number form is assumed.
constexpr std::uint16_t kPbaStringMark = 0xFAFA;
constexpr std::uint32_t kPbaNumberFormBytes = 11;

// The Frandle board whose identification LED lives in the second byte of the
// LED control register.
constexpr std::uint16_t kFrandleLedInSecondByte = VARN_DEV_ID_FRANDLE_LOM;

// Callers pass their own __LINE__, so the lookup gets the line of the calling operation and not
// the line of this helper.
OXA_ADAPTER_STRUCTURE* Valid(OXA_ADAPTER_HANDLE handle, std::int32_t line) {
  return _OxaGetValidAdapterStructure(handle, kSource, line);
}

bool MultispeedFibre(const VARN_HW* hw) { return hw->phy.dual_speed_module; }

// True when three things hold together: the X variant of the MAC, an external copper PHY, and the
// interface-select bit 0x1000000 clear. Link state and link-change detection both use it to decide
// whether the PHY's own interrupt or alarm state has to be consulted.
bool ExternalPhyInterruptPort(OXA_ADAPTER_HANDLE handle, const VARN_HW* hw) {
  return _OxaVarnMacType(handle) == VARN_OXA_MAC_MENDOEM_X && hw->phy.type == VARN_PHY_EXTERNAL_COPPER &&
         (hw->phy.nw_mng_if_sel & kManageabilityInterfaceBit) == 0;
}

// The speed code is matched by equality and also stored in the link state; the text goes to the
// debug output alone.
struct SpeedName {
  std::uint32_t speed;
  const char* text;
};
constexpr SpeedName kSpeedNames[] = {
    {0x80, "10gb full link found."}, {0x800, "5gb full link found."}, {0x400, "2.5gb full link found."},
    {0x20, "1gb full link found."},  {0x8, "100mb full link found."}, {0x2, "10mb full link found."},
};

// Physical-layer bits the adapter layer keeps elsewhere than the hardware code.
struct LayerMove {
  // Both members are 64 bits wide. Two of the targets, 0x100000000 and 0x200000000, lie above bit
  // 31, and the complement of from must keep the upper half of the mask.
  std::uint64_t from, to;
};
constexpr LayerMove kLayerMoves[] = {
    {0x4000, 0x80000000ull}, {0x8000, 0x20000000ull}, {0x10000, 0x40000000ull},
    {0x20000, 0x100000000ull}, {0x40000, 0x200000000ull},
};

// Bytes the part number needs as text: the number form takes 11, a string
// block of n words (its length word included) 2n - 1.
std::uint32_t PbaBytesNeeded(VARN_HW* hw) {
  std::uint16_t w0 = 0;
  std::uint16_t w1 = 0;
  // A failed read of the first word falls back to the number form's 11 bytes, as a missing mark
  // does, so the caller gets a usable size without a separate error.
  if (varn_read_eeprom(hw, kPbaWord0, &w0) != VARN_SUCCESS || w0 != kPbaStringMark) return kPbaNumberFormBytes;
  std::uint16_t length = 0;
  // The second word is followed as a pointer: the word it addresses is the block's length in
  // words. The second read depends on the first, and the short-circuit keeps an unread pointer
  // from being used.
  if (varn_read_eeprom(hw, kPbaWord1, &w1) != VARN_SUCCESS || varn_read_eeprom(hw, w1, &length) != VARN_SUCCESS) {
    return kPbaNumberFormBytes;
  }
  // For a block of 6 words this gives 2 * 6 - 1 = 11 bytes: five data words make 10 characters,
  // and one byte is left for the terminator.
  return 2u * length - 1;
}

// Selects an analog page and runs one access under the analog semaphore.
template <typename Access>
OXA_STATUS PagedAnalog(OXA_ADAPTER_HANDLE handle, std::uint32_t page, Access access) {
  VARN_HW* hw = _OxaVarnHw(handle);
  // Pages 0 to 14 are accepted. The check comes before the semaphore is taken, so this return has
  // nothing to release.
  if (page >= 15) return OXA_INVALID_PARAMETER;
  const VARN_STATUS sync = varn_mac_acquire_swfw_sync(hw, kAnalogSync);
  if (sync != VARN_SUCCESS) return static_cast<OXA_STATUS>(sync);
  // Writing the page number to analog register 1 selects the page. The selection is shared
  // hardware state, so it and the access must stay under the same semaphore hold, or another
  // holder could change the page between them.
  OXA_STATUS status = static_cast<OXA_STATUS>(varn_write_analog_reg8(hw, 1, static_cast<std::uint8_t>(page)));
  if (status == OXA_SUCCESS) status = access(hw);
  // Reached whether the page selection, the access or neither failed, which pairs the release with
  // the successful acquire above. An early return added between the two would leave the semaphore
  // held.
  varn_mac_release_swfw_sync(hw, kAnalogSync);
  return status;
}

// The operation slot passes the buffer size by value: the size the part
// number needs stays with the module's own routine.
OXA_STATUS ReadPbaStringSlot(OXA_ADAPTER_HANDLE handle, char* buffer, std::uint32_t size) {
  // The routine gets the address of this function's own copy of size, so a size it writes back on
  // a short buffer ends here; slot callers see just the status.
  return _OxaVarnReadPbaString(handle, buffer, &size);
}

}  // namespace

// ---------------------------------------------------------------------------
// Link reset, state and settings

OXA_STATUS OxaVarnResetLink(OXA_ADAPTER_HANDLE handle, VOSK_LINK_SETTINGS* settings, OXA_LINK_STATE* state) {
  OXA_ADAPTER_STRUCTURE* record = Valid(handle, __LINE__);
  VARN_HW* hw = _OxaVarnHw(handle);
  if (record == nullptr || hw == nullptr) return VARN_OXA_INVALID_HANDLE;
  OxaDebugPrint(kDebugResetEntry, "Entering OxaVarnResetLink ....\n");
  // With a null settings pointer the reset repeats the cached settings, which the else branch
  // below copies into current. From there on both cases run through the same checks.
  VOSK_LINK_SETTINGS current{};
  if (settings != nullptr) {
    record->CachedLinkSettings = *settings;
    current = *settings;
    OxaDebugPrint(kDebugLink, "OxaVarnResetLink - New specified settings:\n");
    OxaDebugPrint(kDebugLink, " AutoNegEnabled               = %d\n", current.AutoNegotiation);
    OxaDebugPrint(kDebugLink, " AutoNegAdvertisedFlowControl = 0x%X\n", current.FlowControl);
    OxaDebugPrint(kDebugLink, " AutoNegAdvertisedSpeedDuplex = 0x%X\n", current.AdvertisedSpeedDuplex);
    OxaDebugPrint(kDebugLink, " ForcedSpeedDuplex            = 0x%X\n", current.ForcedSpeedDuplex);
    OxaDebugPrint(kDebugLink, " LoopbackMode                 = 0x%X\n", current.LoopbackMode);
  } else {
    (void)_OxaVarnGetLinkSettings(handle, &current);
  }

  // Starts as a refusal. Just the accepted branches below turn it into success, and the hardware
  // is reconfigured under that condition alone.
  OXA_STATUS result = OXA_INVALID_PARAMETER;
  std::uint32_t speed = 0;
  // A loopback request skips the speed checks. Speed then stays 0, which does no harm because
  // varn_setup_link is called only when no loopback is requested.
  if (current.LoopbackMode != VARN_LOOPBACK_NONE) {
    result = OXA_SUCCESS;
  } else {
    OxaDebugPrint(kDebugLink, "OXA_LOOPBACK_MODE_NONE is set\n");
    std::uint32_t capabilities = 0;
    (void)_OxaVarnGetLinkCapabilities(handle, &capabilities);
    // Exactly 1 selects autonegotiation; any other value takes the forced-speed branch.
    if (current.AutoNegotiation == 1) {
      OxaDebugPrint(kDebugLink, "Autoneg link reset\n");
      // Each requested bit must be among the capabilities. With capabilities 0xA0, a request for
      // 0x20 passes, while 0x820 leaves 0x800 after the mask and is refused as a whole, not
      // trimmed to the supported part. A request of 0 also passes.
      if ((current.AdvertisedSpeedDuplex & ~capabilities) == 0) {
        speed = current.AdvertisedSpeedDuplex;
        result = OXA_SUCCESS;
      } else {
        OxaDebugPrint(kDebugLink, "Unsupported autoneg speed settings 0x%X, adapter capabilities 0x%X\n",
                      current.AdvertisedSpeedDuplex, capabilities);
      }
    } else if ((current.ForcedSpeedDuplex & ~capabilities) == 0) {
      // The forced speed goes through the same subset test and reaches varn_setup_link by the same
      // variable, so the later steps do not distinguish the two modes.
      OxaDebugPrint(kDebugLink, "Forced link reset\n");
      speed = current.ForcedSpeedDuplex;
      result = OXA_SUCCESS;
    } else {
      OxaDebugPrint(kDebugLink, "Forcing an unsupported speed\n");
    }
  }

  if (result == OXA_SUCCESS) {
    // For caller settings this repeats the store at the top; for the null case it writes back what
    // was read from the cache.
    record->CachedLinkSettings = current;
    (void)_OxaVarnUpdateLoopbackMode(handle, &current);
    // Link setup follows the loopback update and is left out while a loopback is requested. Its
    // status is dropped, so success means the settings were accepted, not that the link came up;
    // the link state tells that.
    if (current.LoopbackMode == VARN_LOOPBACK_NONE) {
      OxaDebugPrint(kDebugLink, "Calling varn_setup_link\n");
      (void)varn_setup_link(hw, speed, false);
    }
    // The pipeline reset applies to one combination alone, Frandle in transceiver loopback, and
    // comes after the loopback mode has been updated.
    if (record->MacType == VARN_OXA_MAC_FRANDLE && current.LoopbackMode == VARN_LOOPBACK_TRANSCEIVER) {
      (void)varn_reset_pipeline_frandle(hw);
    }
  }
  // The state is queried even when the settings were refused. A null state skips the query, and
  // OxaVarnGetLinkState relies on this when it resets the link itself: otherwise the two
  // operations could call each other without end.
  if (state != nullptr) (void)OxaGetLinkState(handle, state);
  // Sulvek waits 150 ms on refused settings too. The state above was read before this wait, so it
  // can predate the link coming up.
  if (record->MacType == VARN_OXA_MAC_SULVEK) OxaDelayMilliseconds(150);
  return result;
}

OXA_STATUS OxaVarnGetLinkState(OXA_ADAPTER_HANDLE handle, OXA_LINK_STATE* state) {
  VARN_HW* hw = _OxaVarnHw(handle);
  if (hw == nullptr || state == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  OxaDebugPrint(kDebugState, "Checking for loopback mode\n");
  // The mode is reported and does not steer what follows: the link is checked in the same way in
  // every loopback mode. Starting at 0 gives VARN_LOOPBACK_NONE if the query writes nothing.
  std::uint32_t loopback = 0;
  (void)_OxaVarnGetLoopbackMode(handle, &loopback);
  state->LoopbackMode = loopback;
  OxaDebugPrint(kDebugState, "No loopback mode. reading the LINKS register 0x42A4.\n");

  // Comes before the link checks because the two retries below decide by PHY fields:
  // dual_speed_module, type and nw_mng_if_sel.
  _OxaVarnInitAndIdentifyPhy(handle);
  std::uint32_t speed = 0;
  bool up = false;
  (void)varn_check_link(hw, &speed, &up, false);
  // A dual-speed module without link gets one link reset with the cached settings and a second
  // check. The null state argument keeps that reset from asking for the link state again and
  // recursing into this function.
  if (!up && MultispeedFibre(hw)) {
    (void)OxaResetLink(handle, nullptr, nullptr);
    (void)varn_check_link(hw, &speed, &up, false);
  }
  // For an external copper PHY the pending PHY interrupt is handled first and the link checked
  // again afterwards. This check passes true as its last argument where the earlier ones pass
  // false.
  if (!up && ExternalPhyInterruptPort(handle, hw)) {
    (void)varn_handle_phy_interrupt(hw);
    (void)varn_check_link(hw, &speed, &up, true);
  }

  state->Size = sizeof(OXA_LINK_STATE);
  if (up) {
    OxaDebugPrint(kDebugState, "Links up bit Bit 30 indicates adapter has link.\n");
    state->LinkEstablished = 1;
    state->MediaAvailable = 1;  // full duplex
    // The table's codes are distinct, so at most one entry matches and sets the speed. The match
    // is by equality, not by bit test, because an established link has one speed.
    for (const SpeedName& s : kSpeedNames) {
      if (s.speed != speed) continue;
      OxaDebugPrint(kDebugState, "%s\n", s.text);
      state->LinkSpeedDuplex = s.speed;
    }
  } else {
    OxaDebugPrint(kDebugState, "No Link according to bit 30 of LINKS register.\n");
    state->LinkSpeedDuplex = 0;
    state->LinkEstablished = 0;
    state->MediaAvailable = 0;
  }
  // Flow control comes from the cached settings, not from the hardware, so it shows what was
  // requested and not what the link partners agreed on.
  state->FlowControl = record->CachedLinkSettings.FlowControl;
  state->MediaType = OxaGetMediaType(handle);
  OxaDebugPrint(kDebugState, "OxaVarnGetLinkState: returning(%08X)\n", OXA_SUCCESS);
  OxaDebugPrint(kDebugState, " LinkEstablished = %d\n", state->LinkEstablished);
  OxaDebugPrint(kDebugState, " LinkSpeedDuplex = 0x%x\n", state->LinkSpeedDuplex);
  OxaDebugPrint(kDebugState, " MediaType       = %d\n", state->MediaType);
  OxaDebugPrint(kDebugState, " LoopbackMode    = 0x%x\n", state->LoopbackMode);
  // A link that is down is not an error: the status is success and LinkEstablished carries the
  // answer.
  return OXA_SUCCESS;
}

// Answers from the adapter record without touching the hardware. OxaVarnResetLink fills that cache
// and also calls this function when it is given no settings.
OXA_STATUS _OxaVarnGetLinkSettings(OXA_ADAPTER_HANDLE handle, VOSK_LINK_SETTINGS* settings) {
  OXA_ADAPTER_STRUCTURE* record = Valid(handle, __LINE__);
  if (record == nullptr) return VARN_OXA_INVALID_HANDLE;
  if (settings == nullptr) return OXA_INVALID_PARAMETER;
  *settings = record->CachedLinkSettings;
  return OXA_SUCCESS;
}

// OxaVarnResetLink checks requested speeds against this result, so a bit dropped here becomes a
// speed the reset refuses. The autonegotiation flag the hardware code returns is not passed on.
OXA_STATUS _OxaVarnGetLinkCapabilities(OXA_ADAPTER_HANDLE handle, std::uint32_t* speeds) {
  VARN_HW* hw = _OxaVarnHw(handle);
  if (hw == nullptr || speeds == nullptr) return OXA_INVALID_PARAMETER;
  _OxaVarnInitAndIdentifyPhy(handle);
  // The mask is filtered by kSpeedBits before it is returned: 0x80A0 becomes 0xA0, since 0x8000 is
  // not one of the six speeds. If the hardware code writes nothing, the result is 0.
  std::uint32_t mask = 0;
  bool autoneg = false;
  (void)varn_get_link_capabilities(hw, &mask, &autoneg);
  *speeds = mask & kSpeedBits;
  return OXA_SUCCESS;
}

// Answers FALSE for an invalid handle, so a caller cannot tell that case from an unchanged link.
BOOLEAN _OxaVarnIsLinkStatusChanged(OXA_ADAPTER_HANDLE handle) {
  if (Valid(handle, __LINE__) == nullptr) return FALSE;
  VARN_HW* hw = _OxaVarnHw(handle);
  if (hw == nullptr) return FALSE;
  // The interrupt cause register is asked first and is enough on its own; the module and PHY
  // checks below run just when its link bit is clear.
  if ((VarnRead32(handle, kInterruptCause) & kLinkStatusChange) != 0) return TRUE;
  bool changed = false;
  if (MultispeedFibre(hw)) {
    // Both conditions are current levels, not latched events: bit 0 of register 0x20 is clear and
    // the link is down. While that lasts, each call reports a change again.
    changed = (VarnRead32(handle, kEsdp) & 1u) == 0 && (VarnRead32(handle, kLinks) & kLinksUp) == 0;
  } else if (ExternalPhyInterruptPort(handle, hw)) {
    // The external copper PHY latches its link change in its alarms; the
    // internal link then follows the copper link's new speed.
    (void)varn_check_ext_phy_alarms_Mendoem(hw, &changed);
    // The internal link is set up again on a reported change alone, so polling a steady link does
    // not disturb it.
    if (changed) (void)varn_setup_internal_phy(hw);
  }
  return changed ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------
// Pause time: two 16-bit times per register, even queues in the low half.

OXA_STATUS _OxaVarnGetFlowControlPauseTime(OXA_ADAPTER_HANDLE handle, std::uint32_t* value) {
  VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  if (family == nullptr || value == nullptr) return OXA_INVALID_PARAMETER;
  // CurrentTxQueue selects which pause time is meant, so it has to be set before the call. Queue 5
  // reads register 0x3200 + 4 * 2 = 0x3208 and, being odd, takes the upper 16 bits.
  const std::uint32_t n = family->CurrentTxQueue;
  const std::uint32_t both = VarnRead32(handle, kPauseTime + 4 * (n / 2));
  *value = (n % 2) != 0 ? both >> 16 : both & 0xFFFFu;
  return OXA_SUCCESS;
}

// Works on the queue in CurrentTxQueue, as the getter does. The register also holds the
// neighbouring queue's time, so it is read first and just one half is replaced.
OXA_STATUS _OxaVarnSetFlowControlPauseTime(OXA_ADAPTER_HANDLE handle, std::uint32_t value) {
  VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  if (family == nullptr) return OXA_INVALID_PARAMETER;
  const std::uint32_t n = family->CurrentTxQueue;
  const std::uint32_t offset = kPauseTime + 4 * (n / 2);
  const std::uint32_t both = VarnRead32(handle, offset);
  // Values beyond 16 bits are cut, not refused: 0x12345 is stored as 0x2345. Without the mask the
  // excess bits would spill into the other queue's half when the queue is even.
  const std::uint32_t time = value & 0xFFFFu;
  // With 0x11112222 in the register and a time of 0x0680, an odd queue writes 0x06802222 and an
  // even one 0x11110680.
  VarnWrite32(handle, offset, (n % 2) != 0 ? (both & 0xFFFFu) | time << 16 : (both & 0xFFFF0000u) | time);
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Media, module and physical layers

std::uint32_t _OxaVarnGetMediaType(OXA_ADAPTER_HANDLE handle) {
  if (Valid(handle, __LINE__) == nullptr) return VARN_OXA_MEDIA_UNKNOWN;
  VARN_HW* hw = _OxaVarnHw(handle);
  if (hw == nullptr) return VARN_OXA_MEDIA_UNKNOWN;
  // The hardware code's numbers and the adapter layer's media codes are separate sets and must not
  // be mixed: hardware 3 becomes VARN_OXA_MEDIA_QSFP, which is 2, and hardware 4 becomes
  // VARN_OXA_MEDIA_COPPER, which is 0. Three hardware codes fold into fiber.
  switch (varn_get_media_type(hw)) {
    case 1:
    case 2:
    case 6: OxaDebugPrint(kDebugState, "Media type is fiber.\n"); return VARN_OXA_MEDIA_FIBER;
    case 3: OxaDebugPrint(kDebugState, "Media type is QSFP.\n"); return VARN_OXA_MEDIA_QSFP;
    case 4: OxaDebugPrint(kDebugState, "Media type is copper.\n"); return VARN_OXA_MEDIA_COPPER;
    case 5: OxaDebugPrint(kDebugState, "Media type is SerDes.\n"); return VARN_OXA_MEDIA_SERDES;
    default: return VARN_OXA_MEDIA_UNKNOWN;
  }
}

// Folds the hardware's module codes into four answers: 2 for no module, 0 and 1 for two groups of
// known codes, 3 for a missing hardware record or an unlisted code.
std::uint32_t _OxaVarnGetSfpType(OXA_ADAPTER_HANDLE handle) {
  VARN_HW* hw = _OxaVarnHw(handle);
  if (hw == nullptr) return 3;
  const std::uint32_t type = hw->phy.sfp_type;
  if (type == kNoModule) return 2;
  switch (type) {
    case 0: case 3: case 4: case 7: case 8: case 9: case 10: return 0;
    case 1: case 2: case 5: case 6: return 1;
    // Codes 11 to 16 join group 1, so 12 answers 1 while 17 answers 3.
    default: return type >= 11 && type <= 16 ? 1 : 3;
  }
}

OXA_STATUS _OxaVarnGetSupportedPhysicalLayers(OXA_ADAPTER_HANDLE handle, std::uint64_t* layers) {
  VARN_HW* hw = _OxaVarnHw(handle);
  if (hw == nullptr || layers == nullptr) return OXA_INVALID_PARAMETER;
  *layers = 0;
  // An empty cage is a success with no layers; the hardware code is not asked.
  if (hw->phy.sfp_type == kNoModule) return OXA_SUCCESS;
  // Bits listed in kLayerMoves are taken out of the mask and collected at their new places, the
  // others pass unchanged. A hardware mask of 0x8001 becomes 0x20000001.
  std::uint64_t mask = varn_get_supported_physical_layer(hw);
  std::uint64_t moved = 0;
  for (const LayerMove& m : kLayerMoves) {
    if ((mask & m.from) == 0) continue;
    mask &= ~m.from;
    moved |= m.to;
  }
  *layers = mask | moved;
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Part number

OXA_STATUS _OxaVarnReadPbaNumber(OXA_ADAPTER_HANDLE handle, std::uint32_t* number) {
  VARN_HW* hw = _OxaVarnHw(handle);
  if (Valid(handle, __LINE__) == nullptr || hw == nullptr) return VARN_OXA_INVALID_HANDLE;
  if (number == nullptr) return OXA_INVALID_PARAMETER;
  // Every hardware failure is reported as one EEPROM error, so the underlying code is not visible
  // to the caller.
  return varn_read_pba_num(hw, number) == VARN_SUCCESS ? OXA_SUCCESS : VARN_OXA_EEPROM_READ_FAILED;
}

// A caller can pass a small buffer, read the needed size from *size after
// VARN_OXA_BUFFER_TOO_SMALL, and call again. *size is changed on that path alone.
OXA_STATUS _OxaVarnReadPbaString(OXA_ADAPTER_HANDLE handle, char* buffer, std::uint32_t* size) {
  VARN_HW* hw = _OxaVarnHw(handle);
  if (Valid(handle, __LINE__) == nullptr || hw == nullptr) return VARN_OXA_INVALID_HANDLE;
  if (size == nullptr) return OXA_INVALID_PARAMETER;
  const VARN_STATUS status = varn_read_pba_string(hw, reinterpret_cast<std::uint8_t*>(buffer), *size);
  if (status == VARN_SUCCESS) return OXA_SUCCESS;
  if (status == VARN_NOT_IMPLEMENTED) return VARN_OXA_NOT_IMPLEMENTED;
  if (status == VARN_ERR_NO_SPACE) {
    *size = PbaBytesNeeded(hw);
    return VARN_OXA_BUFFER_TOO_SMALL;
  }
  return VARN_OXA_EEPROM_READ_FAILED;
}

// ---------------------------------------------------------------------------
// PHY identity, address and firmware

OXA_STATUS _OxaVarnGetPhyId(OXA_ADAPTER_HANDLE handle, std::uint32_t* id) {
  VARN_HW* hw = _OxaVarnHw(handle);
  if (Valid(handle, __LINE__) == nullptr || hw == nullptr || id == nullptr) return OXA_INVALID_PARAMETER;
  // An id of 0 is taken as not yet identified, and identification runs on demand. If it finds
  // nothing, the function still succeeds and hands out 0, so callers need to treat 0 as unknown.
  if (hw->phy.id == 0) _OxaVarnInitAndIdentifyPhy(handle);
  *id = hw->phy.id;
  return OXA_SUCCESS;
}

// Without a hardware record the answer is 0, which is also a valid PHY address, so this result
// cannot serve as a handle check.
std::int32_t _OxaVarnGetPhyAddress(OXA_ADAPTER_HANDLE handle) {
  VARN_HW* hw = _OxaVarnHw(handle);
  return hw != nullptr ? static_cast<std::int32_t>(hw->phy.mdio_addr) : 0;
}

// An MDIO address has five bits, hence 0 to 31. The address is just stored here; nothing is sent
// to check that a PHY answers there.
OXA_STATUS _OxaVarnSetPhyAddress(OXA_ADAPTER_HANDLE handle, std::uint32_t address) {
  VARN_HW* hw = _OxaVarnHw(handle);
  if (Valid(handle, __LINE__) == nullptr || hw == nullptr || address > 31) return OXA_INVALID_PARAMETER;
  hw->phy.mdio_addr = address;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaVarnGetPhyFirmwareVersion(OXA_ADAPTER_HANDLE handle, std::uint32_t* version) {
  VARN_HW* hw = _OxaVarnHw(handle);
  if (Valid(handle, __LINE__) == nullptr || hw == nullptr) return VARN_OXA_INVALID_HANDLE;
  if (version == nullptr) return OXA_INVALID_PARAMETER;
  // The firmware version is offered for these two PHY types; others get a feature error and
  // *version is left untouched.
  if (hw->phy.type != VARN_PHY_TN && hw->phy.type != VARN_PHY_COPPER) return VARN_OXA_FEATURE_NOT_ENABLED;
  // Starts at 0 because *version is written whatever the read returns; the hardware status is then
  // passed to the caller uncoverted, so it must be checked before the version is used.
  std::uint16_t word = 0;
  const VARN_STATUS status = varn_get_phy_firmware_version(hw, &word);
  *version = word;
  return static_cast<OXA_STATUS>(status);
}

// ---------------------------------------------------------------------------
// I2C: an invalid handle answers 1, any failure of the hardware code 0xC86A2019.

OXA_STATUS _OxaVarnReadI2CEeprom8(OXA_ADAPTER_HANDLE handle, std::uint8_t offset, std::uint8_t* value) {
  VARN_HW* hw = _OxaVarnHw(handle);
  if (Valid(handle, __LINE__) == nullptr || hw == nullptr || value == nullptr) return OXA_INVALID_PARAMETER;
  return varn_read_i2c_eeprom(hw, offset, value) == VARN_SUCCESS ? OXA_SUCCESS : VARN_OXA_PHY_FAILED;
}

OXA_STATUS _OxaVarnWriteI2CEeprom8(OXA_ADAPTER_HANDLE handle, std::uint8_t offset, std::uint8_t value) {
  VARN_HW* hw = _OxaVarnHw(handle);
  if (Valid(handle, __LINE__) == nullptr || hw == nullptr) return OXA_INVALID_PARAMETER;
  return varn_write_i2c_eeprom(hw, offset, value) == VARN_SUCCESS ? OXA_SUCCESS : VARN_OXA_PHY_FAILED;
}

OXA_STATUS _OxaVarnReadI2CByte(OXA_ADAPTER_HANDLE handle, std::uint8_t offset, std::uint8_t address,
                               std::uint8_t* value) {
  VARN_HW* hw = _OxaVarnHw(handle);
  if (Valid(handle, __LINE__) == nullptr || hw == nullptr || value == nullptr) return OXA_INVALID_PARAMETER;
  return varn_read_i2c_byte(hw, offset, address, value) == VARN_SUCCESS ? OXA_SUCCESS : VARN_OXA_PHY_FAILED;
}

OXA_STATUS _OxaVarnWriteI2CByte(OXA_ADAPTER_HANDLE handle, std::uint8_t offset, std::uint8_t address,
                                std::uint8_t value) {
  VARN_HW* hw = _OxaVarnHw(handle);
  if (Valid(handle, __LINE__) == nullptr || hw == nullptr) return OXA_INVALID_PARAMETER;
  return varn_write_i2c_byte(hw, offset, address, value) == VARN_SUCCESS ? OXA_SUCCESS : VARN_OXA_PHY_FAILED;
}

// The parameter order differs from the hardware call: the device address comes last here and first
// there. Both are plain integers, so swapping them would compile without an error.
OXA_STATUS _OxaVarnReadI2CCombined(OXA_ADAPTER_HANDLE handle, std::uint16_t reg, std::uint16_t* value,
                                   std::uint8_t address) {
  VARN_HW* hw = _OxaVarnHw(handle);
  if (Valid(handle, __LINE__) == nullptr || hw == nullptr || value == nullptr) return OXA_INVALID_PARAMETER;
  return varn_read_i2c_combined(hw, address, reg, value) == VARN_SUCCESS ? OXA_SUCCESS : VARN_OXA_PHY_FAILED;
}

OXA_STATUS _OxaVarnWriteI2CCombined(OXA_ADAPTER_HANDLE handle, std::uint16_t reg, std::uint16_t value,
                                    std::uint8_t address) {
  VARN_HW* hw = _OxaVarnHw(handle);
  if (Valid(handle, __LINE__) == nullptr || hw == nullptr) return OXA_INVALID_PARAMETER;
  // The address moves to the front as in the read. Register and value share one type, so their
  // order has to be kept by hand.
  return varn_write_i2c_combined(hw, address, reg, value) == VARN_SUCCESS ? OXA_SUCCESS : VARN_OXA_PHY_FAILED;
}

// ---------------------------------------------------------------------------
// Analog registers: Sulvek has one flat file; the later parts select a page
// through analog register 1 under the analog semaphore.

OXA_STATUS _OxaVarnReadAnalogReg8(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint8_t* value) {
  VARN_HW* hw = _OxaVarnHw(handle);
  if (Valid(handle, __LINE__) == nullptr || hw == nullptr || value == nullptr) return OXA_INVALID_PARAMETER;
  // Unlike the I2C operations, this passes the hardware status through without mapping it to a
  // common failure code.
  return static_cast<OXA_STATUS>(varn_read_analog_reg8(hw, reg, value));
}

OXA_STATUS _OxaVarnWriteAnalogReg8(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint8_t value) {
  VARN_HW* hw = _OxaVarnHw(handle);
  if (Valid(handle, __LINE__) == nullptr || hw == nullptr) return OXA_INVALID_PARAMETER;
  return static_cast<OXA_STATUS>(varn_write_analog_reg8(hw, reg, value));
}

// On Sulvek the page is ignored, so a page of 15 or more is refused on the later MAC types alone.
// There the read runs inside PagedAnalog, with the page selected and the semaphore held.
OXA_STATUS _OxaVarnReadAnalogRegister8(OXA_ADAPTER_HANDLE handle, std::uint32_t page, std::uint32_t reg,
                                       std::uint8_t* value) {
  VARN_HW* hw = _OxaVarnHw(handle);
  if (Valid(handle, __LINE__) == nullptr || hw == nullptr) return VARN_OXA_INVALID_HANDLE;
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  if (_OxaVarnMacType(handle) == VARN_OXA_MAC_SULVEK) return static_cast<OXA_STATUS>(varn_read_analog_reg8(hw, reg, value));
  // The lambda captures by reference, which works because PagedAnalog runs it before returning and
  // does not keep it.
  return PagedAnalog(handle, page, [&](VARN_HW* h) { return static_cast<OXA_STATUS>(varn_read_analog_reg8(h, reg, value)); });
}

// Follows the same split as the read: directly on Sulvek, through PagedAnalog elsewhere, so that
// the value lands in the page just selected.
OXA_STATUS _OxaVarnWriteAnalogRegister8(OXA_ADAPTER_HANDLE handle, std::uint32_t page, std::uint32_t reg,
                                        std::uint8_t value) {
  VARN_HW* hw = _OxaVarnHw(handle);
  if (Valid(handle, __LINE__) == nullptr || hw == nullptr) return VARN_OXA_INVALID_HANDLE;
  if (_OxaVarnMacType(handle) == VARN_OXA_MAC_SULVEK) return static_cast<OXA_STATUS>(varn_write_analog_reg8(hw, reg, value));
  return PagedAnalog(handle, page, [&](VARN_HW* h) { return static_cast<OXA_STATUS>(varn_write_analog_reg8(h, reg, value)); });
}

// ---------------------------------------------------------------------------
// LEDs

std::uint32_t _OxaVarnLedIndex(OXA_ADAPTER_HANDLE handle) {
  const std::uint64_t m = _OxaVarnMacType(handle);
  // Two of the MAC types need a closer look; all others use LED 2. Of the two, the X variant uses
  // LED 0 and the A variant depends on its PHY.
  if (m != VARN_OXA_MAC_MENDOEM_X && m != VARN_OXA_MAC_MENDOEM_A) return 2;
  if (m == VARN_OXA_MAC_MENDOEM_X) return 0;
  // If the id query fails, id stays 0, matches none of the three ids below, and LED 0 is chosen.
  std::uint32_t id = 0;
  (void)OxaGetPhyId(handle, &id);
  return id == 0x01540240 || id == 0x01540241 || id == 0x01540242 ? 2 : 0;
}

OXA_STATUS _OxaVarnSetAdapterLed(OXA_ADAPTER_HANDLE handle, BOOLEAN on) {
  std::uint32_t id = 0;
  // The query serves as a check that the adapter and its PHY can be reached; the id itself is not
  // used here. The status of the LED access below is dropped.
  if (OxaGetPhyId(handle, &id) != OXA_SUCCESS) return OXA_INVALID_PARAMETER;
  VARN_HW* hw = _OxaVarnHw(handle);
  const std::uint32_t index = _OxaVarnLedIndex(handle);
  (void)(on ? varn_led_on(hw, index) : varn_led_off(hw, index));
  return OXA_SUCCESS;
}

// Runs synchronously: the caller is blocked for the whole blinking time. The LED control register,
// and on some devices a PHY register, is saved first and put back at the end.
OXA_STATUS _OxaVarnBlinkAdapterLeds(OXA_ADAPTER_HANDLE handle, std::uint32_t seconds, std::uint32_t interval_ms) {
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  if (record == nullptr) return OXA_INVALID_PARAMETER;
  const std::uint32_t index = _OxaVarnLedIndex(handle);
  const std::uint32_t saved = VarnRead32(handle, kLedControl);
  if (record->MacType == VARN_OXA_MAC_YARVEL) {
    // Replaces one byte and keeps the rest: a saved 0x12345678 becomes 0x1234564E here, and
    // 0x12344E78 in the Frandle branch, where the LED is controlled by the second byte.
    VarnWrite32(handle, kLedControl, (saved & ~0xFFu) | 0x4E);
  } else if (record->MacType == VARN_OXA_MAC_FRANDLE && record->DeviceId == kFrandleLedInSecondByte) {
    VarnWrite32(handle, kLedControl, (saved & ~0xFF00u) | 0x4E00);
  }
  const bool aquantia = _OxaVarnIsAquantiaDevice(record->DeviceId);
  std::uint16_t saved_phy = 0;
  // On these devices a PHY register belonging to the LED, 0xC432 for index 2, is saved and cleared
  // while blinking. The same test guards the restore below, so saved_phy is written back just when
  // it was read.
  if (aquantia) {
    (void)OxaReadPhyRegister16Ex(handle, 30, 0xC430 + index, &saved_phy);
    (void)OxaWritePhyRegister16Ex(handle, 30, 0xC430 + index, 0);
  }
  // An interval of 0 has to be kept out, since elapsed would never advance and the loop would not
  // end. With either value 0 the LED is just switched off and the registers restored.
  if (seconds != 0 && interval_ms != 0) {
    // Computed in 64 bits, because seconds * 1000 would wrap in 32 bits from 4294968 seconds on.
    const std::uint64_t total = std::uint64_t{seconds} * 1000;
    bool on = true;
    // Two seconds at 500 ms give four steps: on, off, on, off. The last interval runs in full, so
    // one second at 300 ms takes four steps and 1200 ms.
    for (std::uint64_t elapsed = 0; elapsed < total; elapsed += interval_ms) {
      (void)OxaSetAdapterLed(handle, on ? TRUE : FALSE);
      OxaDelayMilliseconds(interval_ms);
      on = !on;
    }
  }
  // The LED is switched off before the registers are restored, so that the saved values are the
  // last thing written. The function's result is the status of this call alone.
  const OXA_STATUS result = OxaSetAdapterLed(handle, FALSE);
  VarnWrite32(handle, kLedControl, saved);
  if (aquantia) (void)OxaWritePhyRegister16Ex(handle, 30, 0xC430 + index, saved_phy);
  return result;
}

// ---------------------------------------------------------------------------
// Line loopback of the first two MAC types

OXA_STATUS _OxaVarnSetLineLoopback(OXA_ADAPTER_HANDLE handle, BOOLEAN on) {
  VARN_HW* hw = _OxaVarnHw(handle);
  if (Valid(handle, __LINE__) == nullptr || hw == nullptr) return VARN_OXA_INVALID_HANDLE;
  OXA_LINK_STATE state{};
  // The state is zeroed first, so a query that fills in nothing leaves LoopbackMode at
  // VARN_LOOPBACK_NONE.
  state.Size = sizeof state;
  (void)OxaGetLinkState(handle, &state);
  // With this PHY type the loopback is bit 14 of register 0 at device 4 in the PHY, and the MAC
  // register is not touched. This path returns before the check for another active loopback.
  if (hw->phy.type == VARN_PHY_TN) {
    std::uint16_t control = 0;
    (void)OxaReadPhyRegister16Ex(handle, 4, 0, &control);
    // The operators promote to int, hence the casts back to 16 bits. The other control bits are
    // written back as read.
    control = on ? static_cast<std::uint16_t>(control | 0x4000) : static_cast<std::uint16_t>(control & ~0x4000);
    (void)OxaWritePhyRegister16Ex(handle, 4, 0, control);
    return OXA_SUCCESS;
  }
  // Just switching on is refused while another loopback mode is active; switching off is possible
  // in any mode.
  if (on && state.LoopbackMode != VARN_LOOPBACK_NONE) return VARN_OXA_NOT_IMPLEMENTED;
  const std::uint32_t control = VarnRead32(handle, kMacControl);
  // Changes bit 11 alone, so the remaining MAC control settings survive.
  VarnWrite32(handle, kMacControl, on ? control | kLineLoopback : control & ~kLineLoopback);
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// The slots of the link, loopback, link-mode, statistics and register files,
// by MAC type and PCI revision; nothing in the set-up's later steps writes
// them again except the PHY-board steps that replace the PHY routines.

void _OxaVarnSetupLinkOperations(OXA_ADAPTER_STRUCTURE* adapter) {
  using O = OXA_ADAPTER_OPERATIONS;
  // The slots are filled by MAC type and revision, so both fields of the adapter record must be
  // set before this runs.
  OXA_ADAPTER_OPERATIONS& ops = adapter->Operations;
  const std::uint64_t m = adapter->MacType;
  const bool sulvek = m == VARN_OXA_MAC_SULVEK;
  const bool revision0_sulvek = sulvek && adapter->RevisionId == 0;

  _OxaSetOperation<&O::SetAdapterLed>(ops, _OxaVarnSetAdapterLed);
  _OxaSetOperation<&O::BlinkAdapterLeds>(ops, _OxaVarnBlinkAdapterLeds);
  _OxaSetOperation<&O::GetMsixBarSize>(ops, _OxaVarnGetMsixBarSize);
  _OxaSetOperation<&O::GetIoBarAddress>(ops, _OxaVarnGetIoBarAddress);
  _OxaSetOperation<&O::GetPhyAddress>(ops, _OxaVarnGetPhyAddress);
  _OxaSetOperation<&O::GetPhyId>(ops, _OxaVarnGetPhyId);
  _OxaSetOperation<&O::ReadPhyRegister16>(ops, _OxaVarnReadPhyRegister16);
  _OxaSetOperation<&O::WritePhyRegister16>(ops, _OxaVarnWritePhyRegister16);
  _OxaSetOperation<&O::ReadPhyRegister16Ex>(ops, _OxaVarnReadPhyRegister16Ex);
  _OxaSetOperation<&O::WritePhyRegister16Ex>(ops, _OxaVarnWritePhyRegister16Ex);
  _OxaSetOperation<&O::GetPhyFirmwareVersion>(ops, _OxaVarnGetPhyFirmwareVersion);
  _OxaSetOperation<&O::ReadI2CEeprom8>(ops, _OxaVarnReadI2CEeprom8);
  _OxaSetOperation<&O::WriteI2CEeprom8>(ops, _OxaVarnWriteI2CEeprom8);
  _OxaSetOperation<&O::ReadI2CByte>(ops, _OxaVarnReadI2CByte);
  _OxaSetOperation<&O::ReadI2CCombined>(ops, _OxaVarnReadI2CCombined);
  _OxaSetOperation<&O::WriteI2CByte>(ops, _OxaVarnWriteI2CByte);
  _OxaSetOperation<&O::WriteI2CCombined>(ops, _OxaVarnWriteI2CCombined);
  _OxaSetOperation<&O::ReadAnalogRegister8>(ops, _OxaVarnReadAnalogRegister8);
  _OxaSetOperation<&O::WriteAnalogRegister8>(ops, _OxaVarnWriteAnalogRegister8);
  _OxaSetOperation<&O::SetPhyAddress>(ops, _OxaVarnSetPhyAddress);
  _OxaSetOperation<&O::SetInterrupts>(ops, _OxaVarnSetInterrupts);
  _OxaSetOperation<&O::GetMaximumFrameSize>(ops, _OxaVarnGetMaximumFrameSize);

  _OxaSetOperation<&O::ResetLink>(ops, OxaVarnResetLink);
  _OxaSetOperation<&O::GetLinkCapabilities>(ops, _OxaVarnGetLinkCapabilities);
  _OxaSetOperation<&O::GetLinkState>(ops, OxaVarnGetLinkState);
  _OxaSetOperation<&O::GetLinkSettings>(ops, _OxaVarnGetLinkSettings);
  _OxaSetOperation<&O::IsLinkStatusChanged>(ops, _OxaVarnIsLinkStatusChanged);
  _OxaSetOperation<&O::GetFlowControlPauseTime>(ops, _OxaVarnGetFlowControlPauseTime);
  _OxaSetOperation<&O::SetFlowControlPauseTime>(ops, _OxaVarnSetFlowControlPauseTime);
  _OxaSetOperation<&O::ReadPbaNumber>(ops, _OxaVarnReadPbaNumber);
  _OxaSetOperation<&O::ReadPbaString>(ops, ReadPbaStringSlot);

  // Sulvek has its own statistics routine from revision 1 on; revision 0 shares the common one
  // with the other MAC types.
  _OxaSetOperation<&O::GetAdapterStatistics>(
      ops, sulvek && !revision0_sulvek ? _OxaVarnGetAdapterStatisticsSulvek : _OxaVarnGetAdapterStatistics);
  _OxaSetOperation<&O::ClearAdapterStatistics>(ops, _OxaVarnClearAdapterStatistics);
  _OxaSetOperation<&O::GetMediaType>(ops, _OxaVarnGetMediaType);
  _OxaSetOperation<&O::GetSfpType>(ops, _OxaVarnGetSfpType);
  _OxaSetOperation<&O::GetSupportedPhysicalLayers>(ops, _OxaVarnGetSupportedPhysicalLayers);
  _OxaSetOperation<&O::SetAdapterMacAddress>(ops, _OxaVarnSetAdapterMacAddress);
  _OxaSetOperation<&O::GetFifoSize>(ops, _OxaVarnGetFifoSize);
  _OxaSetOperation<&O::SetInterruptThrottleRate>(ops, _OxaVarnSetInterruptThrottleRate);
  // The FIFO routines choose their data window (16 dwords on Sulvek, 32 on the
  // others) from the MAC type themselves.
  _OxaSetOperation<&O::ReadFifo>(ops, _OxaVarnReadFifo);
  _OxaSetOperation<&O::WriteFifo>(ops, _OxaVarnWriteFifo);
  _OxaSetOperation<&O::GetFifoRange>(ops, _OxaVarnGetFifoRange);
  // This and the YARVEL tests below compare MAC types by numeric order, so a new type's value
  // decides which routines it gets.
  _OxaSetOperation<&O::GetDeviceParameterRecord>(
      ops, m < VARN_OXA_MAC_FRANDLE ? _OxaVarnGetChipIdentificationSulvek : _OxaVarnGetChipIdentification);
  _OxaSetOperation<&O::ConfigurePacketBuffers>(
      ops, sulvek ? _OxaVarnConfigurePacketBuffersSulvek : _OxaVarnConfigurePacketBuffers);
  _OxaSetOperation<&O::GetInterruptCauseMask>(ops, _OxaVarnGetInterruptCauseMask);
  _OxaSetOperation<&O::GetReceiveAddressCount>(ops, _OxaVarnGetReceiveAddressCount);
  // The slot is named by the mask and the routine by the bit: 0x20000 is 1 << 17.
  _OxaSetOperation<&O::IsSupportedOffload20000Set>(ops, _OxaVarnIsOffloadCapabilityBit17Set);
  if (m < VARN_OXA_MAC_YARVEL) _OxaSetOperation<&O::SetLineLoopback>(ops, _OxaVarnSetLineLoopback);
  _OxaSetOperation<&O::SetupTxOffloadContext>(ops, _OxaVarnSetupTxOffloadContext);
  _OxaSetOperation<&O::GetPacketBufferMemorySize>(ops, _OxaVarnGetPacketBufferMemorySize);
  _OxaSetOperation<&O::GetPacketBufferMemoryRange>(ops, _OxaVarnGetPacketBufferMemoryRange);
  _OxaSetOperation<&O::ReadPacketBufferMemory32>(
      ops, sulvek ? _OxaVarnReadPacketBufferMemory32Sulvek : _OxaVarnReadPacketBufferMemory32);
  // For later MAC types these two slots, like SetLineLoopback above, are not written here and keep
  // whatever they held. The supported-mode query below is installed for every type.
  if (m < VARN_OXA_MAC_YARVEL) {
    _OxaSetOperation<&O::GetLinkMode>(ops, _OxaVarnGetLinkMode);
    _OxaSetOperation<&O::SetLinkMode>(ops, _OxaVarnSetLinkMode);
  }
  _OxaSetOperation<&O::GetSupportedLinkMode>(ops, _OxaVarnGetSupportedLinkMode);
}
