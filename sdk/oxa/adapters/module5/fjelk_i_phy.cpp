// The 40G module's PHY register paths (firmware commands, MDIO, the Cortina
// PHY), PHY address and id, the firmware's alternate RAM, the register-only
// link state and the auto-negotiation mode of the retimer boards.
#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/fjelk_i_preserve.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

constexpr std::uint32_t kDebugEntry = 0x10000;
constexpr std::uint32_t kDebugPhyRead = 0x80;
constexpr std::uint32_t kDebugPhyWrite = 0x100;
constexpr std::uint32_t kDebugFailure = 0x800000;

// Major version in the upper 16 bits, minor in the lower: this is API 1.9, and kFirmware60 below
// is firmware 6.0.
constexpr std::uint32_t kApi19 = 0x10009;
constexpr std::uint32_t kFirmware60 = 0x60000;
constexpr std::uint8_t kPhySelectExternal = 1;
constexpr std::uint8_t kPhySelectCortina = 3;
constexpr std::uint32_t kLinkStatusRegister = 0x1E2420;
// A cached PHY id with this value counts as not read yet, just as zero does.
constexpr std::uint32_t kUnreadPhyId = 0xDEADBEAF;
constexpr std::uint32_t kAltRamSizeDwords = 2048;

// Auto-negotiation registers of the retimer boards (PHY device 7).
constexpr std::uint32_t kAnDevice = 7;
constexpr std::uint32_t kAnControl = 0x0000;
constexpr std::uint32_t kAnAdvertise = 0x0011;
constexpr std::uint32_t kAnAdvertiseExt = 0x8014;

// Packing the pair into one number lets a plain comparison order versions by major first and minor
// second. 1.10 becomes 0x1000A and ranks above 1.9, which is 0x10009.
std::uint32_t ApiVersion(const FJELK_HW* hw) {
  return (static_cast<std::uint32_t>(hw->aq.api_maj_ver) << 16) | hw->aq.api_min_ver;
}
std::uint32_t FirmwareVersion(const FJELK_HW* hw) {
  return (static_cast<std::uint32_t>(hw->aq.fw_maj_ver) << 16) | hw->aq.fw_min_ver;
}

// One firmware PHY register command under the tools queue.
OXA_STATUS AqPhyAccess(OXA_ADAPTER_HANDLE handle, bool write, std::uint8_t select,
                       std::uint32_t device, std::uint32_t reg, bool set_mdio, std::uint8_t mdio,
                       std::uint16_t* value, const char* acquire_message) {
  // The firmware command may run only while the tools queue is held. If it can't be acquired, the
  // function leaves at once with that status and has nothing to release.
  const OXA_STATUS acquired = _OxaFjelkAcquireToolsAq(handle, 1);
  if (acquired != OXA_SUCCESS) {
    OxaDebugPrint(kDebugPhyWrite, "%s", acquire_message);
    return acquired;
  }
  FJELK_HW* hw = _OxaFjelkHw(handle);
  OXA_STATUS status = OXA_SUCCESS;
  // The value pointer serves both directions: a write takes its data from it, a read stores there.
  // Both branches record their failure in status instead of returning, so that the release below
  // is reached in each case.
  if (write) {
    if (fjelk_aq_set_phy_register(hw, select, static_cast<std::uint8_t>(device), false, set_mdio,
                                  mdio, reg, *value, nullptr) != FJELK_SUCCESS) {
      OxaDebugPrint(kDebugPhyRead, "ERROR: can't write PHY register via AQ command.\n");
      status = FJELK_OXA_INVALID_PHY_REGISTER;
    }
  } else {
    // The firmware answers with 32 bits, of which the lower 16 are the register. The caller's
    // variable is changed only after a successful read.
    std::uint32_t read = 0;
    if (fjelk_aq_get_phy_register(hw, select, static_cast<std::uint8_t>(device), false, set_mdio,
                                  mdio, reg, &read, nullptr) != FJELK_SUCCESS) {
      OxaDebugPrint(kDebugPhyRead, "ERROR: can't read PHY register via AQ command.\n");
      status = FJELK_OXA_INVALID_PHY_REGISTER;
    } else {
      *value = static_cast<std::uint16_t>(read);
    }
  }
  (void)_OxaFjelkReleaseToolsAq(handle);
  // The status is that of the register command. A failing release does not change it.
  return status;
}

// Whether the PHY register operations go through the firmware.
bool UsesFirmwarePhyPath(OXA_ADAPTER_HANDLE handle) {
  const FJELK_HW* hw = _OxaFjelkHw(handle);
  // From API 1.9 on, the firmware path is used on each device. Older firmware must be at least
  // 6.0, on a DERVOSK MAC, and the device must be outside the AQUANTIA_LED group; otherwise MDIO
  // is used directly.
  if (ApiVersion(hw) >= kApi19) return true;
  const OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  return FirmwareVersion(hw) >= kFirmware60 && record->MacType == FJELK_OXA_MAC_DERVOSK &&
         !FjelkDeviceInGroup(FJELK_DEVICES_AQUANTIA_LED, record->DeviceId);
}

// Common path of the plain read and write functions. It picks the firmware or direct MDIO and
// passes the status of that choice through.
OXA_STATUS PhyAccessEx(OXA_ADAPTER_HANDLE handle, bool write, std::uint32_t device,
                       std::uint32_t reg, std::uint16_t* value) {
  if (!UsesFirmwarePhyPath(handle)) {
    return write ? _OxaFjelkWritePhyRegisterMdio(handle, device, reg, *value)
                 : _OxaFjelkReadPhyRegisterMdio(handle, device, reg, value);
  }
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  // The explicit MDIO interface number is marked as in use from API 1.9 on. Older firmware that
  // takes this path gets the flag as false.
  const bool set_mdio = ApiVersion(_OxaFjelkHw(handle)) >= kApi19;
  // _OxaFjelkGetPhyAddress fills this map, so the entry for the current PHY is meaningful once
  // that has run. The mask keeps the index within four entries.
  const std::uint8_t mdio = record->PhyMdioMap[record->CurrentPhyIndex & 3];
  return AqPhyAccess(handle, write, kPhySelectExternal, device, reg, set_mdio, mdio, value,
                     "ERROR: Failed to aquire Tool AQ.\n");
}

}  // namespace

// ---------------------------------------------------------------------------
// PHY registers

OXA_STATUS _OxaFjelkReadPhyRegister16Ex(OXA_ADAPTER_HANDLE handle, std::uint32_t device,
                                        std::uint32_t reg, std::uint16_t* value) {
  const OXA_STATUS status = PhyAccessEx(handle, false, device, reg, value);
  // The value is printed on success alone, since after a failure it may never have been set.
  if (status == OXA_SUCCESS) {
    OxaDebugPrint(kDebugPhyRead, "PHY register read: %02X.%04X = %04X\n", device, reg, *value);
  }
  OxaDebugPrint(kDebugEntry, "Exiting %s - status 0x%08X\n", "_OxaFjelkReadPhyRegister16Ex", status);
  return status;
}

OXA_STATUS _OxaFjelkWritePhyRegister16Ex(OXA_ADAPTER_HANDLE handle, std::uint32_t device,
                                         std::uint32_t reg, std::uint16_t value) {
  OxaDebugPrint(kDebugPhyWrite, "PHY register write: %02X.%04X = %04X\n", device, reg, value);
  // The shared path takes a pointer, so a write passes the address of its own copy of the
  // argument.
  const OXA_STATUS status = PhyAccessEx(handle, true, device, reg, &value);
  OxaDebugPrint(kDebugEntry, "Exiting %s - status 0x%08X\n", "_OxaFjelkWritePhyRegister16Ex",
                status);
  return status;
}

OXA_STATUS _OxaFjelkReadPhyRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t reg,
                                      std::uint16_t* value) {
  // The short form is fixed to PHY device 1. Registers of other devices need the Ex form.
  return _OxaFjelkReadPhyRegister16Ex(handle, 1, reg, value);
}

OXA_STATUS _OxaFjelkWritePhyRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t reg,
                                       std::uint16_t value) {
  return _OxaFjelkWritePhyRegister16Ex(handle, 1, reg, value);
}

OXA_STATUS _OxaFjelkReadPhyRegisterMdio(OXA_ADAPTER_HANDLE handle, std::uint32_t device,
                                        std::uint32_t reg, std::uint16_t* value) {
  // The PHY address comes from the current selection, so _OxaFjelkSetPhyAddress decides which PHY
  // the MDIO functions talk to. Device and address are cut to 8 bits and the register number to
  // 16.
  const auto address = static_cast<std::uint8_t>(OxaGetPhyAddress(handle));
  const FJELK_STATUS sc = fjelk_read_phy_register(_OxaFjelkHw(handle), static_cast<std::uint8_t>(device),
                                                  static_cast<std::uint16_t>(reg), address, value);
  if (sc == FJELK_SUCCESS) return OXA_SUCCESS;
  // An unknown PHY and a failed transfer differ in the message but not in the returned status.
  OxaDebugPrint(kDebugPhyRead, sc == FJELK_ERR_UNKNOWN_PHY
                                   ? "ERROR: unidentified phy access mode for read register.\n"
                                   : "ERROR: read PHY register failure.\n");
  return FJELK_OXA_INVALID_PHY_REGISTER;
}

OXA_STATUS _OxaFjelkWritePhyRegisterMdio(OXA_ADAPTER_HANDLE handle, std::uint32_t device,
                                         std::uint32_t reg, std::uint16_t value) {
  const auto address = static_cast<std::uint8_t>(OxaGetPhyAddress(handle));
  const FJELK_STATUS sc = fjelk_write_phy_register(_OxaFjelkHw(handle), static_cast<std::uint8_t>(device),
                                                   static_cast<std::uint16_t>(reg), address, value);
  if (sc == FJELK_SUCCESS) return OXA_SUCCESS;
  OxaDebugPrint(kDebugPhyWrite, sc == FJELK_ERR_UNKNOWN_PHY
                                    ? "ERROR: unidentified phy access mode for write register.\n"
                                    : "ERROR: write PHY register failure.\n");
  return FJELK_OXA_INVALID_PHY_REGISTER;
}

OXA_STATUS _OxaFjelkReadPhyRegisterSafe16Ex(OXA_ADAPTER_HANDLE handle, std::uint32_t device,
                                            std::uint32_t reg, std::uint16_t* value) {
  // Starts as a failure, so three readings that all differ end in this status without further
  // code.
  OXA_STATUS status = FJELK_OXA_INVALID_PHY_REGISTER;
  const FJELK_HW* hw = _OxaFjelkHw(handle);
  // On a DERVOSK MAC with firmware 6.0 or later a single firmware read is enough. This test has no
  // device group exception, unlike UsesFirmwarePhyPath, and passes no MDIO interface number.
  if (OxaGetAdapterStructure(handle)->MacType == FJELK_OXA_MAC_DERVOSK &&
      FirmwareVersion(hw) >= kFirmware60) {
    status = AqPhyAccess(handle, false, kPhySelectExternal, device, reg, false, 0, value,
                         "ERROR: Failed to acquire Tool AQ.\n");
  } else {
    // A register that reads back the same value twice is taken as stable.
    std::uint16_t readings[3] = {};
    for (std::uint32_t i = 0; i < 3; ++i) {
      const OXA_STATUS read = OxaReadPhyRegister16Ex(handle, device, reg, &readings[i]);
      // A read error ends the attempts at once with its own status; only differing values are
      // tried again.
      if (read != OXA_SUCCESS) {
        status = read;
        break;
      }
      bool matched = false;
      // Each reading is compared with all earlier ones, not just the last. Readings of 0x10, 0x20
      // and 0x10 succeed on the third, which matches the first. The first reading has nothing to
      // match, so at least two reads are needed.
      for (std::uint32_t j = 0; j < i; ++j) matched = matched || readings[j] == readings[i];
      if (matched) {
        *value = readings[i];
        status = OXA_SUCCESS;
        break;
      }
      // Half a second passes after each reading without a match, so this call can block for 1.5
      // seconds before it gives up. In that case the caller's value is left as it was.
      OxaDelayMilliseconds(500);
    }
  }
  if (status == OXA_SUCCESS) {
    OxaDebugPrint(kDebugPhyRead, "PHY register read: %02X.%04X = %04X\n", device, reg, *value);
  }
  OxaDebugPrint(kDebugEntry, "Exiting %s - status 0x%08X\n", "_OxaFjelkReadPhyRegisterSafe16Ex",
                status);
  return status;
}

// ---------------------------------------------------------------------------
// The Cortina PHY

OXA_STATUS _OxaFjelkCortinaReadPhyRegister16Ex(OXA_ADAPTER_HANDLE handle, std::uint32_t device,
                                               std::uint32_t reg, std::uint16_t* value) {
  OXA_STATUS status;
  // Before API 1.9 the Cortina PHY is reached through its own routine, which takes no device
  // number; there the device shows up in the log alone. Later firmware gets the device and selects
  // the PHY with kPhySelectCortina.
  if (ApiVersion(_OxaFjelkHw(handle)) < kApi19) {
    status = _OxaCortinaReadPhyRegister16(handle, reg, value);
  } else {
    status = AqPhyAccess(handle, false, kPhySelectCortina, device, reg, false, 0, value,
                         "ERROR: Failed to acquire Tool AQ.\n");
  }
  if (status == OXA_SUCCESS) {
    OxaDebugPrint(kDebugPhyRead, "PHY register read: %02X.%04X = %04X\n", device, reg, *value);
  }
  OxaDebugPrint(kDebugEntry, "Exiting %s - status 0x%08X\n", "_OxaFjelkCortinaReadPhyRegister16Ex",
                status);
  return status;
}

OXA_STATUS _OxaFjelkCortinaWritePhyRegister16Ex(OXA_ADAPTER_HANDLE handle, std::uint32_t device,
                                                std::uint32_t reg, std::uint16_t value) {
  OxaDebugPrint(kDebugPhyWrite, "PHY register write: %02X.%04X = %04X\n", device, reg, value);
  OXA_STATUS status;
  // The same choice as for reads, so that a register is written and read back along one path.
  if (ApiVersion(_OxaFjelkHw(handle)) < kApi19) {
    status = _OxaCortinaWritePhyRegister16(handle, reg, value);
  } else {
    status = AqPhyAccess(handle, true, kPhySelectCortina, device, reg, false, 0, &value,
                         "ERROR: Failed to acquire Tool AQ.\n");
  }
  OxaDebugPrint(kDebugEntry, "Exiting %s - status 0x%08X\n",
                "_OxaFjelkCortinaWritePhyRegister16Ex", status);
  return status;
}

OXA_STATUS _OxaFjelkCortinaReadPhyRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t reg,
                                             std::uint16_t* value) {
  return _OxaFjelkCortinaReadPhyRegister16Ex(handle, 1, reg, value);
}

OXA_STATUS _OxaFjelkCortinaWritePhyRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t reg,
                                              std::uint16_t value) {
  return _OxaFjelkCortinaWritePhyRegister16Ex(handle, 1, reg, value);
}

// ---------------------------------------------------------------------------
// PHY address and id

std::int32_t _OxaFjelkGetPhyAddress(OXA_ADAPTER_HANDLE handle) {
  // Returns the address of the current PHY. The first call fills the address table and the MDIO
  // map in the adapter record, and later calls just look up the entry.
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  bool all_zero = true;
  for (std::uint32_t address : record->ExternalPhyAddresses) all_zero = all_zero && address == 0;
  // Four zero addresses stand for a table that is not filled yet. If the query yields nothing but
  // zeros, the next call tries again.
  if (all_zero) {
    const auto mdio = static_cast<std::uint8_t>(_OxaFjelkHw(handle)->func_caps.mdio_port_num);
    for (std::uint8_t i = 0; i < 4; ++i) {
      (void)_OxaFjelkGetExternalPhyAddress(handle, i, mdio, &record->ExternalPhyAddresses[i]);
    }
    // The PHY of port p sits on the MDIO interface of the PF that drives it.
    for (std::uint32_t pf = 0; pf < 4; ++pf) {
      std::uint32_t port = 0;
      // The map is indexed by port and holds the PF: if PF 2 drives port 0, entry 0 becomes 2. A
      // PF whose port can't be found, or is 4 or more, leaves the map alone, which also keeps the
      // index in bounds.
      if (_OxaFjelkGetPfPortNumber(handle, pf, &port, nullptr, 0) == OXA_SUCCESS && port < 4) {
        record->PhyMdioMap[port] = static_cast<std::uint8_t>(pf);
      }
    }
  }
  return static_cast<std::int32_t>(record->ExternalPhyAddresses[record->CurrentPhyIndex & 3]);
}

// Selects one of the addresses already in the table; nothing is sent to the PHY. Later register
// accesses follow the new index. If an address occurs twice, the lower index is taken, and an
// unknown one leaves the selection unchanged.
OXA_STATUS _OxaFjelkSetPhyAddress(OXA_ADAPTER_HANDLE handle, std::uint32_t address) {
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  for (std::uint8_t i = 0; i < 4; ++i) {
    if (record->ExternalPhyAddresses[i] == address) {
      record->CurrentPhyIndex = i;
      return OXA_SUCCESS;
    }
  }
  return OXA_INVALID_PARAMETER;
}

OXA_STATUS _OxaFjelkGetPhyId(OXA_ADAPTER_HANDLE handle, std::uint32_t* id) {
  static const char kName[] = "_OxaFjelkGetPhyId";
  OxaDebugPrint(kDebugEntry, "Entering: %s\n", kName);
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  // The id is read from the PHY once and then served from the adapter record, which spares the
  // slow repeated reads.
  if (record->CachedPhyId != 0 && record->CachedPhyId != kUnreadPhyId) {
    *id = record->CachedPhyId;
    OxaDebugPrint(kDebugEntry, "%s returns PHY ID = 0x%X\n", kName, *id);
    return OXA_SUCCESS;
  }
  std::uint16_t high = 0;
  std::uint16_t low = 0;
  OXA_STATUS status;
  // Devices with the Cortina PHY have a single id register, so the upper half stays zero. The
  // others hold the id in registers 2 and 3 of device 1, upper half first: 0x1234 and 0x5678 give
  // 0x12345678.
  if (FjelkDeviceInGroup(FJELK_DEVICE_CORTINA_PHY, record->DeviceId)) {
    status = _OxaFjelkReadPhyRegisterSafe16Ex(handle, 0, 0x19F, &low);
  } else {
    status = _OxaFjelkReadPhyRegisterSafe16Ex(handle, 1, 2, &high);
    if (status == OXA_SUCCESS) status = _OxaFjelkReadPhyRegisterSafe16Ex(handle, 1, 3, &low);
  }
  // Leaving before the assignment keeps a half-read id out of the cache, so the next call starts
  // over.
  if (status != OXA_SUCCESS) return status;
  record->CachedPhyId = (static_cast<std::uint32_t>(high) << 16) | low;
  *id = record->CachedPhyId;
  OxaDebugPrint(kDebugEntry, "%s returns PHY ID = 0x%X\n", kName, *id);
  return OXA_SUCCESS;
}

// These two touch no hardware and grant and give up ownership unconditionally.
OXA_STATUS _OxaFjelkAcquirePhyFlashOwnershipStub(OXA_ADAPTER_HANDLE) { return OXA_SUCCESS; }
OXA_STATUS _OxaFjelkReleasePhyFlashOwnershipStub(OXA_ADAPTER_HANDLE) { return OXA_SUCCESS; }

// ---------------------------------------------------------------------------
// Alternate RAM (firmware commands only)

OXA_STATUS _OxaFjelkReadAltRam32(OXA_ADAPTER_HANDLE handle, std::uint32_t address,
                                 std::uint32_t* value) {
  if (fjelk_aq_alternate_read(_OxaFjelkHw(handle), address, value, 0xFFFFFFFFu, nullptr) !=
      FJELK_SUCCESS) {
    OxaDebugPrint(kDebugFailure, "_OxaFjelkReadAltRam32: read failed at address: %x", address);
    return FJELK_OXA_ALT_RAM_READ_FAILED;
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkWriteAltRam32(OXA_ADAPTER_HANDLE handle, std::uint32_t address,
                                  std::uint32_t value) {
  if (fjelk_aq_alternate_write(_OxaFjelkHw(handle), address, value, 0xFFFFFFFFu, 0) !=
      FJELK_SUCCESS) {
    OxaDebugPrint(kDebugFailure, "_OxaFjelkWriteAltRam32: read failed at address: %x", address);
    return FJELK_OXA_ALT_RAM_WRITE_FAILED;
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkReadAltRam(OXA_ADAPTER_HANDLE handle, std::uint32_t address,
                               std::uint32_t count, std::uint32_t* buffer) {
  // The whole block goes through one indirect command, so a failure stands for the block and
  // doesn't tell which word caused it.
  if (fjelk_aq_alternate_read_indirect(_OxaFjelkHw(handle), address, count, buffer) !=
      FJELK_SUCCESS) {
    OxaDebugPrint(kDebugFailure, "_OxaFjelkReadAltRam: read failed at address: %x", address);
    return FJELK_OXA_ALT_RAM_READ_FAILED;
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkWriteAltRam(OXA_ADAPTER_HANDLE handle, std::uint32_t address,
                                std::uint32_t count, std::uint32_t* buffer) {
  if (fjelk_aq_alternate_write_indirect(_OxaFjelkHw(handle), address, count, buffer) !=
      FJELK_SUCCESS) {
    OxaDebugPrint(kDebugFailure, "_OxaFjelkWriteAltRam: read failed at address: %x", address);
    return FJELK_OXA_ALT_RAM_READ_FAILED;
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkGetAltRamSize(OXA_ADAPTER_HANDLE, std::uint32_t* size) {
  *size = kAltRamSizeDwords;
  // The size is counted in 32-bit words: 2048 of them make 8192 bytes.
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Link state from the register and the retimer auto-negotiation mode

OXA_STATUS _OxaFjelkGetLinkStateFromRegister(OXA_ADAPTER_HANDLE handle, OXA_LINK_STATE* state) {
  std::uint32_t value = 0;
  (void)_OxaFjelkReadMacRegister32(handle, kLinkStatusRegister, &value);
  // The two flags are set when the link is up but not cleared when it is down, so the caller has
  // to pass in a state that starts at zero.
  if (value & (1u << 30)) {
    state->LinkEstablished = 1;
    state->MediaAvailable = 1;
  }
  static constexpr std::uint32_t kSpeeds[8] = {0x8, 0x20, 0x80, 0x200, 0x100, 0, 0, 0};
  static constexpr std::uint32_t kRoskimSpeeds[8] = {0x8, 0x20, 0x400, 0x800, 0x80, 0, 0, 0};
  // The speed code sits in bits 27 to 29. A register value of 0x50000000 has the link bit set and
  // code 2, which gives 0x400 on a ROSKIM MAC and 0x80 on others. Three bits can't exceed the
  // eight table entries, and codes 5 to 7 yield 0. The speed is filled in whether or not the link
  // is up.
  const std::uint32_t code = (value >> 27) & 0x7;
  state->LinkSpeedDuplex = OxaGetAdapterStructure(handle)->MacType == FJELK_OXA_MAC_ROSKIM ? kRoskimSpeeds[code]
                                                                                : kSpeeds[code];
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkGetAutoNegotiationMode(OXA_ADAPTER_HANDLE handle, std::uint32_t* mode) {
  *mode = 0;
  // Devices outside this group report mode 0 and success without any PHY access.
  if (!FjelkDeviceInGroup(FJELK_DEVICES_JEBRO, OxaGetAdapterStructure(handle)->DeviceId)) {
    return OXA_SUCCESS;
  }
  std::uint16_t a = 0;
  std::uint16_t b = 0;
  OXA_STATUS status = OxaReadPhyRegister16Ex(handle, kAnDevice, kAnAdvertise, &a);
  if (status == OXA_SUCCESS) status = OxaReadPhyRegister16Ex(handle, kAnDevice, kAnAdvertiseExt, &b);
  if (status != OXA_SUCCESS) return status;
  // Only the bits that the setter below changes take part in the decision; the rest of both
  // registers is ignored.
  a &= 0xFFE0;
  b &= 0x330;
  // Undoes the encoding of the setter. Both fields full is mode 5. With the extended bits clear,
  // 0x00A0 is mode 0, nothing at all is mode 4 and any other pattern is mode 1. With extended bits
  // set, an empty first field is mode 2, and every remaining mix is mode 3, for example 0x00A0
  // together with 0x330.
  if (a == 0xFFE0 && b == 0x330) {
    *mode = 5;
  } else if (b == 0) {
    *mode = a == 0x00A0 ? 0 : a == 0 ? 4 : 1;
  } else {
    *mode = a == 0 ? 2 : 3;
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkSetAutoNegotiationMode(OXA_ADAPTER_HANDLE handle, std::uint32_t mode) {
  // This check comes before the range check, so on other devices even an invalid mode is accepted
  // and ignored.
  if (!FjelkDeviceInGroup(FJELK_DEVICES_JEBRO, OxaGetAdapterStructure(handle)->DeviceId)) {
    return OXA_SUCCESS;
  }
  // Mode 3 is what the getter reports for a mix that fits no other mode. It names no definite
  // register contents and so can't be set.
  if (mode > 5 || mode == 3) return OXA_INVALID_PARAMETER;
  std::uint16_t control = 0, advertise = 0, extended = 0;
  // All three registers are read before the first write, so a failing read leaves the PHY as it
  // was.
  OXA_STATUS status = OxaReadPhyRegister16Ex(handle, kAnDevice, kAnControl, &control);
  if (status == OXA_SUCCESS) status = OxaReadPhyRegister16Ex(handle, kAnDevice, kAnAdvertise, &advertise);
  if (status == OXA_SUCCESS) status = OxaReadPhyRegister16Ex(handle, kAnDevice, kAnAdvertiseExt, &extended);
  if (status != OXA_SUCCESS) return status;
  // Bit 12 of the control register enables auto-negotiation. It is cleared here so that
  // negotiation is off before the restart, and the new advertisement starts from cleared mode bits
  // with the unrelated ones kept.
  control = static_cast<std::uint16_t>(control & ~0x1000);
  advertise &= 0x1F;
  extended = static_cast<std::uint16_t>(extended & ~0x330);
  // Mode 5 combines modes 1 and 2. Mode 4 matches none of these lines, so both fields stay empty
  // and nothing in them is advertised.
  if (mode == 0) advertise |= 0x00A0;
  if (mode == 1 || mode == 5) advertise |= 0xFFE0;
  if (mode == 2 || mode == 5) extended |= 0x330;
  // The advertisement goes out first and the control word with negotiation off last. The first
  // failing write ends the sequence, so negotiation is not restarted on a partly written setup.
  status = OxaWritePhyRegister16Ex(handle, kAnDevice, kAnAdvertise, advertise);
  if (status == OXA_SUCCESS) status = OxaWritePhyRegister16Ex(handle, kAnDevice, kAnAdvertiseExt, extended);
  if (status == OXA_SUCCESS) status = OxaWritePhyRegister16Ex(handle, kAnDevice, kAnControl, control);
  if (status != OXA_SUCCESS) return status;
  // Gives the PHY time with negotiation off. The final write then sets bit 12 to enable it and bit
  // 9 to restart it, which makes the link partner see the new advertisement.
  OxaDelayMilliseconds(100);
  return OxaWritePhyRegister16Ex(handle, kAnDevice, kAnControl,
                                 static_cast<std::uint16_t>(control | 0x1200));
}
