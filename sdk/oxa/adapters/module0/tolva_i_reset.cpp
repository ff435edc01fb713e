// Start, stop and reset of a 1G adapter, its PHY reset, the interrupt mask
// and the one-time hardware initialisation. ResetAdapter restarts through the
// adapter layer's OxaStartAdapter, so the user's start callback also runs
// inside every reset.
#include <cstdint>

#include "sdk/oxa/adapters/module0/ombel_api.h"
#include "sdk/oxa/adapters/module0/ombel_wobra.h"
#include "sdk/oxa/adapters/module0/tolva_eeprom.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/adapters/module0/tolva_i_ops.h"
#include "sdk/oxa/adapters/module0/tolva_i_fifo.h"
#include "sdk/oxa/adapters/module0/tolva_txrx.h"
#include "sdk/oxa/src/devicefilter_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

constexpr char kSourceFile[] = "tolva_i";

constexpr std::uint32_t kDebugEntryReset = 0x10800;
constexpr std::uint32_t kHardwareMessages = 64;  // the hardware code's own messages

constexpr std::uint32_t kCtrlExt = 0x18;
constexpr std::uint32_t kCtrlExtEepromReload = 1u << 13;
constexpr std::uint32_t kTxConfigWord = 0x24;
constexpr std::uint32_t kInterruptMaskSet = 0xD0;
constexpr std::uint32_t kInterruptMaskClear = 0xD8;
constexpr std::uint32_t kExtendedInterruptMaskClear = 0x1528;
constexpr std::uint32_t kExtendedInterruptMask = 0x5B68;

constexpr std::uint32_t kPhyIdPowerUp = 0x01410DC0;

constexpr std::uint32_t kStopWaitMs = 500;
constexpr std::uint32_t kInitWaitMs = 5;
constexpr std::uint32_t kReloadWaitMs = 10;
// With the 1 ms pause after each try, a PHY that is not found holds up the reset for at least a
// second.
constexpr std::uint32_t kStelpPhyDetectTries = 1000;

constexpr OXA_STATUS kPhyResetFailed = 0xC86A2005;

// Only the low 16 bits of the type name the MAC; the comparisons in this part need the upper ones
// removed.
std::uint64_t MacId(const OXA_ADAPTER_STRUCTURE* adapter) { return adapter->MacType & 0xFFFF; }

// Null when the adapter has no family record. The initialisation and reset functions take that as
// nothing to do and not as an error.
OMBEL_HW* HwOf(OXA_ADAPTER_STRUCTURE* adapter) {
  return adapter->FamilyRecord == nullptr ? nullptr : &static_cast<TOLVA_FAMILY_RECORD*>(adapter->FamilyRecord)->Hw;
}

// The hardware code's messages are shown while the reset messages are.
std::uint32_t PushHardwareMessages() {
  std::uint32_t level = 0;
  (void)OxaPushDebugPrintMask(TOLVA_DEBUG_RESET, kHardwareMessages, &level, FALSE);
  return level;
}

void PopHardwareMessages(std::uint32_t level) { (void)OxaPopDebugPrintMask(TOLVA_DEBUG_RESET, level); }

std::uint32_t ReadRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t offset) {
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(handle, offset, &value);
  return value;
}

void WriteRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value) {
  (void)OxaWriteMacRegister32(handle, offset, value);
}

// The transmit and receive units are switched by the ring code's slots; an
// adapter whose table has no ring code yet has no unit running.
void SetUnits(OXA_ADAPTER_STRUCTURE* adapter, BOOLEAN enable) {
  const OXA_ADAPTER_HANDLE handle = _OxaAdapterHandleFromStructure(adapter);
  if (const auto transmit = _OxaGetOperation<&OXA_ADAPTER_OPERATIONS::SetTransmitUnit>(adapter->Operations)) {
    (void)transmit(handle, enable);
  }
  if (const auto receive = _OxaGetOperation<&OXA_ADAPTER_OPERATIONS::SetReceiveUnit>(adapter->Operations)) {
    (void)receive(handle, enable);
  }
}

void SetReceiveUnit(OXA_ADAPTER_STRUCTURE* adapter, BOOLEAN enable) {
  if (const auto receive = _OxaGetOperation<&OXA_ADAPTER_OPERATIONS::SetReceiveUnit>(adapter->Operations)) {
    (void)receive(_OxaAdapterHandleFromStructure(adapter), enable);
  }
}

// The hardware initialisation runs unless the top byte of the init flags is
// one of the three that ask for none.
bool InitFlagsAskForHardwareInit(std::uint32_t flags) {
  const std::uint32_t top = flags >> 24;
  return top != 0x00 && top != 0x80 && top != 0xD0;
}

}  // namespace

// The argument is compared with exactly 1 and 0. Any other value changes no register, and the
// result is still success.
OXA_STATUS _OxaTolvaSetInterrupts(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) {
  if (enable == 1) {
    WriteRegister(handle, kInterruptMaskSet, 0xFFFFFFFF);
  } else if (enable == 0) {
    const std::uint64_t id = _OxaTolvaMacId(handle);
    // On the MOBRY, bit 3 is left out of the clear, so that interrupt keeps its mask state.
    WriteRegister(handle, kInterruptMaskClear, id == TOLVA_OXA_MAC_MOBRY ? 0xFFFFFFF7 : 0xFFFFFFFF);
    // Some adapters have further interrupt registers to quiet, and the width of the last value
    // differs: 10 bits, 5 bits or 25 bits. HOSMI and CUVAT are tested by name before the range
    // test, so they keep their own values wherever their ids lie. CUVAT gets no write to 0x1528.
    if (id == TOLVA_OXA_MAC_HOSMI) {
      WriteRegister(handle, kExtendedInterruptMaskClear, 0xFFFFFFFF);
      WriteRegister(handle, kExtendedInterruptMask, 0x3FF);
    } else if (id == TOLVA_OXA_MAC_CUVAT) {
      WriteRegister(handle, kExtendedInterruptMask, 0x1F);
    } else if (id >= TOLVA_OXA_MAC_JARNEL) {
      WriteRegister(handle, kExtendedInterruptMaskClear, 0xFFFFFFFF);
      WriteRegister(handle, kExtendedInterruptMask, 0x1FFFFFF);
    }
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaStopAdapter(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (adapter == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  (void)OxaDebugPrint(TOLVA_DEBUG_RESET, "Stopping the transmit unit, receive unit, and masking off interrupts\n");
  // The units go off before the interrupts are masked, and the wait below starts when both are
  // done.
  SetUnits(adapter, FALSE);
  (void)_OxaTolvaSetInterrupts(handle, FALSE);
  adapter->Stopped = 1;
  // Half a second for every stop. Since _OxaTolvaStartAdapter stops the adapter itself, each start
  // that does any work pays for it too.
  OxaDelayMilliseconds(kStopWaitMs);
  return OXA_SUCCESS;
}

// Stops the adapter, initialises the hardware if the flags ask for it, and starts the rings if
// they ask for traffic. It is marked as running only at the very end.
OXA_STATUS _OxaTolvaStartAdapter(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (adapter == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  // This test makes a second start harmless. _OxaTolvaResetAdapter stops the adapter first, so its
  // restart is not turned away here.
  if (adapter->Stopped == 0) {
    (void)OxaDebugPrint(TOLVA_DEBUG_RESET, "Adapter is already started, exiting _OxaTolvaStartAdapter\n");
    return OXA_SUCCESS;
  }
  (void)_OxaTolvaStopAdapter(handle);
  // The call returns early by itself when TxRxReady is set, so stopping and starting again does
  // not repeat the initialisation; a reset clears that field.
  if (InitFlagsAskForHardwareInit(adapter->InitFlags)) (void)_OxaTolvaInitHardware(adapter);
  const bool hardware_init = InitFlagsAskForHardwareInit(adapter->InitFlags);
  if ((adapter->InitFlags & TOLVA_INIT_TXRX) != 0) {
    const OXA_STATUS status = _OxaTolvaStartRings(adapter);
    // Returning here leaves Stopped at 1, so a later start tries everything again and does not
    // report an adapter that is already running.
    if (status != OXA_SUCCESS) return status;
    // The control registers get their defaults only if the hardware was to be initialised. Without
    // that the rings start on the settings already in place.
    if (hardware_init) {
      (void)OxaDebugPrint(TOLVA_DEBUG_RESET, "Setting up tx/rx defaults by writing to several tx and rx registers\n");
      (void)_OxaTolvaSetupTransmitControl(handle);
      (void)_OxaTolvaSetupReceiveControl(handle);
    }
  }
  adapter->Stopped = 0;
  return OXA_SUCCESS;
}

// Stops the adapter, resets the PHY, puts the software state back to its defaults, restarts, and
// then applies settings that single adapters need. The answer is the restart's status alone; the
// PHY reset and the later steps do not affect it.
OXA_STATUS _OxaTolvaResetAdapter(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  TOLVA_FAMILY_RECORD* family = _OxaTolvaFamily(handle);
  if (adapter == nullptr || family == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  OMBEL_HW* hw = &family->Hw;
  const std::uint64_t id = MacId(adapter);
  (void)_OxaTolvaStopAdapter(handle);

  // An id of 0 means no PHY has been identified, so there is none to reset. A FADDO without copper
  // media gets a register write in its place.
  if (hw->phy.id != 0) {
    (void)OxaDebugPrint(TOLVA_DEBUG_RESET, "Calling into shared code to reset the PHY\n");
    const std::uint32_t level = PushHardwareMessages();
    (void)ombel_phy_hw_reset(hw);
    PopHardwareMessages(level);
  } else if (id == TOLVA_OXA_MAC_FADDO && _OxaTolvaGetMediaType(handle) != OXA_MEDIA_TYPE_COPPER) {
    WriteRegister(handle, kTxConfigWord, 0x400);
  }

  adapter->EnabledOffloads = 0x50;
  (void)OxaSetCurrentTxQueue(handle, 0);
  (void)OxaSetCurrentRxQueue(handle, 0);
  // The defaults go into the cached settings first and are applied from there, so the cache and
  // the hardware record agree before the restart reads them.
  _OxaTolvaGetDefaultLinkSettings(adapter, &adapter->CachedLinkSettings);
  _OxaTolvaApplyLinkSettings(&adapter->CachedLinkSettings, hw);
  hw->mac.link_check_pending = false;
  // Must be cleared before the restart, or _OxaTolvaInitHardware would skip its work. It also
  // makes _OxaTolvaPerformHardwareReset reload the EEPROM.
  adapter->TxRxReady = 0;
  family->LoopbackMode = 0;

  const OXA_STATUS status = OxaStartAdapter(handle);

  // The register steps below run whatever the restart answered.
  if (id == TOLVA_OXA_MAC_QUENZAL) {
    (void)OxaDebugPrint(TOLVA_DEBUG_RESET, "Zeroing NUVVEL-2 FIFO by writing zeroes through all of it\n");
    // 8192 writes of 4 bytes, 32 KB in all. The last offset is included in the loop.
    for (std::uint32_t offset = 0x10000; offset <= 0x17FFC; offset += 4) WriteRegister(handle, offset, 0);
  }
  if (id == TOLVA_OXA_MAC_LOTTU && (ReadRegister(handle, kCtrlExt) & (1u << 23)) != 0) {
    std::uint32_t value = ReadRegister(handle, 0x4208);
    // Sets bit 16 and clears bit 18, leaving the others: 0x00040000 becomes 0x00010000.
    value = (value | (1u << 16)) & ~(1u << 18);
    WriteRegister(handle, 0x4208, value);
  }
  if (id == TOLVA_OXA_MAC_STELP || id == TOLVA_OXA_MAC_STELP2) {
    (void)OxaDebugPrint(TOLVA_DEBUG_RESET, "ResetAdapter: Disabling K1\n");
    (void)ombel_configure_k1_wobra8lan(hw, false);
  }
  // The STELP2 is in this list and in the one above, so it gets both steps: K1 off first, then the
  // jumbo workaround.
  if (id == TOLVA_OXA_MAC_STELP2 || id == TOLVA_OXA_MAC_GARVO || id == TOLVA_OXA_MAC_HINDRAK ||
      id == TOLVA_OXA_MAC_HINDRAK2) {
    (void)OxaDebugPrint(TOLVA_DEBUG_RESET, "ResetAdapter: STELP2 disabling Tavroth\n");
    // The workaround belongs to the table's slot; without it there is nothing to switch.
    if (const auto jumbo =
            _OxaGetOperation<&OXA_ADAPTER_OPERATIONS::SetJumboFrameWorkaround>(adapter->Operations)) {
      (void)jumbo(handle, TRUE);
    }
  }
  // Applies to hardware revision 0 only; later revisions of the same adapters keep their register
  // values.
  if ((id == TOLVA_OXA_MAC_PEMBRIX || id == TOLVA_OXA_MAC_SIBBEL) && adapter->RevisionId == 0) {
    WriteRegister(handle, 0x1514, ReadRegister(handle, 0x1514) | (1u << 4));
    // These three reads only report a value other than 0. Nothing is corrected and the reset goes
    // on.
    if (ReadRegister(handle, 0x1700) != 0) (void)OxaDebugPrint(TOLVA_DEBUG_RESET, "[RASMET WO]  IVAR0 not set to 0\n");
    if (ReadRegister(handle, 0x1704) != 0) (void)OxaDebugPrint(TOLVA_DEBUG_RESET, "[RASMET WO]  IVAR1 not set to 0\n");
    if (ReadRegister(handle, 0x1740) != 0) {
      (void)OxaDebugPrint(TOLVA_DEBUG_RESET, "[RASMET WO]  MISC IVAR_MISC not set to 0\n");
    }
    for (std::uint32_t offset : {0xE028u, 0xC028u}) {
      // Replaces the five-bit field at bits 16 to 20 by the value 2 and keeps the rest: 0x00080000
      // becomes 0x00020000.
      const std::uint32_t value = (ReadRegister(handle, offset) & ~(0x1Fu << 16)) | (1u << 17);
      WriteRegister(handle, offset, value);
    }
  }
  return status;
}

// The handle is not even checked, so this succeeds for any argument.
OXA_STATUS _OxaTolvaVfResetAdapter(OXA_ADAPTER_HANDLE handle) {
  (void)handle;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaResetPhy(OXA_ADAPTER_HANDLE handle) {
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  // An adapter without an identified PHY gets the same answer as a bad handle.
  if (hw == nullptr || hw->phy.id == 0) return TOLVA_OXA_INVALID_HANDLE;
  (void)OxaDebugPrint(TOLVA_DEBUG_RESET, "Calling into shared code to reset the PHY\n");
  const std::uint32_t level = PushHardwareMessages();
  // The result is held back until the message mask is restored, so that no return leaves it
  // changed.
  const OMBEL_STATUS result = ombel_phy_hw_reset(hw);
  PopHardwareMessages(level);
  if (result == OMBEL_SUCCESS) return OXA_SUCCESS;
  // Two different values count as not implemented, so a caller can tell a PHY that has no reset
  // from one whose reset failed.
  if (result == 14 || result == OMBEL_NOT_IMPLEMENTED) return TOLVA_OXA_NOT_IMPLEMENTED;
  return kPhyResetFailed;
}

// Answers TRUE on every path, also when nothing was done or a step failed, so the result cannot be
// used to detect an error. What does record a completed run is TxRxReady.
BOOLEAN _OxaTolvaInitHardware(OXA_ADAPTER_STRUCTURE* adapter) {
  (void)OxaDebugPrint(kDebugEntryReset, "Entering _OxaTolvaInitHardware\n");
  OMBEL_HW* hw = adapter == nullptr ? nullptr : HwOf(adapter);
  if (hw == nullptr) return TRUE;
  // Keeps the hardware from being reset under a running setup. _OxaTolvaResetAdapter clears the
  // field to force a new pass.
  if (adapter->TxRxReady != 0) {
    (void)OxaDebugPrint(TOLVA_DEBUG_RESET, "Initialization skipped because NIC is already initialized.\n");
    return TRUE;
  }
  const OXA_ADAPTER_HANDLE handle = _OxaAdapterHandleFromStructure(adapter);
  const std::uint64_t id = MacId(adapter);

  (void)OxaDebugPrint(TOLVA_DEBUG_RESET, "Reading MAC Address from shared code\n");
  (void)_OxaTolvaReadAdapterMacAddress(handle, hw->mac.permanent_address);
  if ((adapter->InitFlags & TOLVA_INIT_PCI_COMMAND) != 0) {
    (void)OxaDebugPrint(TOLVA_DEBUG_RESET, "Enabling PCI command register (PCI writes)\n");
    (void)OxaUpdatePciCommandRegister(&adapter->DeviceLocation, id > 5 ? TRUE : FALSE);
  }
  (void)_OxaTolvaReadBusInfo(handle, 1);
  (void)_OxaTolvaPerformHardwareReset(adapter, FALSE);
  // Gives the hardware a pause between the MAC reset and its initialisation.
  OxaDelayMilliseconds(kInitWaitMs);

  const std::uint32_t level = PushHardwareMessages();
  (void)ombel_init_hw(hw);
  if (hw->phy.id == kPhyIdPowerUp) (void)ombel_power_up_phy(hw);
  // Receiving is switched off after ombel_init_hw, since the rings are started only later, by
  // _OxaTolvaStartAdapter.
  SetReceiveUnit(adapter, FALSE);
  // Called for every adapter; the function itself returns at once unless the MAC and the PHY type
  // are the ones its script is for.
  _OxaTolvaSetupQuenzalPhy(adapter);
  if (_OxaTolvaGetMediaType(handle) == OXA_MEDIA_TYPE_FIBER && id > 7) _OxaTolvaInitPhyParamsIfNeeded(adapter);
  PopHardwareMessages(level);

  // Set last, so that the steps above, including the EEPROM reload inside the reset, still see an
  // adapter that is not ready.
  adapter->TxRxReady = 1;
  return TRUE;
}

// Finds the PHY type first where that is still open, resets the MAC, rebuilds what the reset lost,
// and reloads the EEPROM if needed. The address size in EECD is updated at the end, after the
// reload.
OXA_STATUS _OxaTolvaPerformHardwareReset(OXA_ADAPTER_STRUCTURE* adapter, BOOLEAN reload) {
  (void)OxaDebugPrint(kDebugEntryReset, "Entering _OxaTolvaPerformHardwareReset\n");
  OMBEL_HW* hw = adapter == nullptr ? nullptr : HwOf(adapter);
  if (hw == nullptr) return OXA_SUCCESS;
  const OXA_ADAPTER_HANDLE handle = _OxaAdapterHandleFromStructure(adapter);
  const std::uint64_t id = MacId(adapter);

  if (id == TOLVA_OXA_MAC_QUENZAL && hw->phy.type == ombel_phy_unknown) {
    (void)OxaDebugPrint(TOLVA_DEBUG_RESET, "Entering nuvvel2-glandor PHY detection.\n");
    const std::uint32_t level = PushHardwareMessages();
    _OxaTolvaInitPhyParamsIfNeeded(adapter);
    PopHardwareMessages(level);
    (void)OxaDebugPrint(TOLVA_DEBUG_RESET, "Ending nuvvel2-glandor PHY detection, phy type = %d.\n",
                        static_cast<int>(hw->phy.type));
  }
  if (id == TOLVA_OXA_MAC_STELP || id == TOLVA_OXA_MAC_STELP2 || id == TOLVA_OXA_MAC_GARVO ||
      id == TOLVA_OXA_MAC_HINDRAK || id == TOLVA_OXA_MAC_HINDRAK2 || id == TOLVA_OXA_MAC_HINDRAK3) {
    // Stops as soon as the type is known, and does not run at all if it already is. When all tries
    // fail, the reset goes on with an unknown type.
    for (std::uint32_t attempt = 1; attempt <= kStelpPhyDetectTries && hw->phy.type == ombel_phy_unknown;
         ++attempt) {
      (void)OxaDebugPrint(TOLVA_DEBUG_RESET, "STELP Phy not detected, detect try #%d\n", static_cast<int>(attempt));
      _OxaTolvaInitPhyParamsIfNeeded(adapter);
      OxaDelayMilliseconds(1);
    }
  }

  const std::uint32_t level = PushHardwareMessages();
  (void)ombel_reset_hw(hw);
  // Every buffer of the transmit pool is free again after the MAC reset.
  (void)_OxaTolvaResetTransmitBuffers(handle);
  (void)_OxaTolvaSetPacketBufferAllocation(handle, TOLVA_PBA_DEFAULT);
  // Announced again after each reset, but only by an adapter opened for traffic.
  if ((adapter->InitFlags & TOLVA_INIT_TXRX) != 0) _OxaTolvaSetDriverLoaded(handle, TRUE);
  PopHardwareMessages(level);

  // _OxaTolvaInitHardware passes FALSE and still gets the reload, because it comes here only while
  // TxRxReady is 0. The HOSMI is left out even when a reload is asked for.
  if ((reload != FALSE || adapter->TxRxReady == 0) && id != TOLVA_OXA_MAC_HOSMI) {
    (void)OxaDebugPrint(TOLVA_DEBUG_RESET, "Performing EEPROM reload using extended ctrl register\n");
    // The reload bit is added to the current contents so that the other control bits survive. The
    // wait then lets the reload finish before EECD is used.
    WriteRegister(handle, kCtrlExt, ReadRegister(handle, kCtrlExt) | kCtrlExtEepromReload);
    OxaDelayMilliseconds(kReloadWaitMs);
  }
  (void)OxaDebugPrint(TOLVA_DEBUG_RESET, "Updating the EECD register for EEPROM type after the reset\n");
  _OxaTolvaUpdateEecdAddressSize(adapter);
  return OXA_SUCCESS;
}

void _OxaTolvaSetupQuenzalPhy(OXA_ADAPTER_STRUCTURE* adapter) {
  OMBEL_HW* hw = adapter == nullptr ? nullptr : HwOf(adapter);
  // All three conditions must hold: a hardware record, the QUENZAL MAC and this one PHY type. The
  // type has to be detected beforehand, which the hardware reset does.
  if (hw == nullptr || MacId(adapter) != TOLVA_OXA_MAC_QUENZAL || hw->phy.type != ombel_phy_pandrel_3) return;
  struct PhyWrite {
    std::uint32_t reg;
    std::uint16_t value;
  };
  // The order is part of the script. Register 0 is written first, in the thirteenth place and
  // last, with a different value each time, and 0x1F twice, so entries must not be sorted or
  // merged.
  static constexpr PhyWrite kScript[] = {
      {0x0, 0x8000},    {0x2F5B, 0x9018}, {0x2F52, 0x0000}, {0x2FB1, 0x8B24}, {0x2FB2, 0xF8F0},
      {0x2010, 0x10B0}, {0x2011, 0x0000}, {0x20DD, 0x249A}, {0x20DE, 0x00D3}, {0x28B4, 0x04CE},
      {0x2F70, 0x29E4}, {0x1F, 0x0000},   {0x0, 0x0140},    {0x1F30, 0x1606}, {0x1F31, 0xB814},
      {0x1F35, 0x012A}, {0x1F3E, 0x0067}, {0x1F54, 0x0065}, {0x1F55, 0x002A}, {0x1F56, 0x002A},
      {0x1F72, 0x3FB0}, {0x1F76, 0xC0FF}, {0x1F78, 0xF9EF}, {0x1F79, 0x0210}, {0x1895, 0x0003},
      {0x1796, 0x0008}, {0x1F98, 0xD008}, {0x187A, 0x0800}, {0x1F, 0x0000},   {0x0, 0x1340}};
  // Stops the build if an entry is added or lost by accident; a deliberate change has to update
  // the count.
  static_assert(sizeof(kScript) / sizeof(kScript[0]) == 30);
  // Runs to the end even if a write fails, and the caller is not told.
  for (const PhyWrite& step : kScript) (void)ombel_write_phy_reg(hw, step.reg, step.value);
}
