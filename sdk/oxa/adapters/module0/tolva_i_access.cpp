// Register, indirect-window, PHY and pluggable-module access of a 1G adapter,
// and the choice of the PHY access operations of a server-family port.
#include <cstdint>

#include "sdk/oxa/adapters/module0/ombel_api.h"
#include "sdk/oxa/adapters/module0/ombel_hosmi.h"
#include "sdk/oxa/adapters/module0/ombel_osdep.h"
#include "sdk/oxa/adapters/module0/ombel_phy.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/adapters/module0/tolva_i_ops.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Memory-mapped register access runs through one helper, which checks the handle, translates the
// offset for one MAC id and refuses offsets outside the window before it hands out an address.
// Chipset controllers reach a second register space by an address, data and command register that
// is polled for completion, while the other controllers fall back to the plain register calls. PHY
// and pluggable-module accesses take the hardware structure behind the handle, call the hardware
// code and fold its failures into one status per kind. The PHY operation table in that same
// structure is filled at the end of the file from the SGMII state and the MAC type, so the MAC
// type must be set before that.
constexpr char kSourceFile[] = "tolva_i";

constexpr OXA_STATUS kWindowNotMapped = 0xC86A0005;
constexpr OXA_STATUS kIndirectTimeout = 0xC86A0004;
constexpr OXA_STATUS kPhyAccessFailed = 0xC86A2019;
constexpr OXA_STATUS kI2cAccessFailed = 0xC86A100A;

constexpr std::uint32_t kCtrlExt = 0x18;
constexpr std::uint32_t kCtrlExtMdioPins = 0xF10;        // software-definable pins driving MDIO
constexpr std::uint32_t kCtrlExtI2cEnable = 1u << 25;

// The indirect window of the chipset-integrated controllers.
constexpr std::uint32_t kIndirectCommand = 0x5B60;
constexpr std::uint32_t kIndirectAddress = 0x5B64;
constexpr std::uint32_t kIndirectReadData = 0x5B68;
constexpr std::uint32_t kIndirectWriteData = 0x5B6C;
constexpr std::uint32_t kIndirectRead = 1;
constexpr std::uint32_t kIndirectWrite = 3;
// Bit 2 shares the register with the command codes 1 and 3, which use bits 0 and 1 only, so a
// command read back unchanged is not mistaken for completion.
constexpr std::uint32_t kIndirectDone = 1u << 2;
// With 2 microseconds after each unsuccessful poll, the delays of a command that does not finish
// add up to 50 * 2 = 100 microseconds, register reads not counted.
constexpr int kIndirectPolls = 50;
constexpr std::uint32_t kIndirectPollDelayUs = 2;

// Keeps the low 16 bits of MacType, so that anything held above them cannot upset range tests such
// as id < 6.
std::uint64_t MacId(const OXA_ADAPTER_STRUCTURE* adapter) { return adapter->MacType & 0xFFFF; }

// Register offsets the adapter can answer: the 128 KB window, less the
// unused hole of the oldest controllers (ids below 6). A 32-bit access must
// lie wholly inside the mapped window.
bool IsValidRegisterOffset(std::uint64_t id, std::uint32_t offset) {
  // Subtracting from the window size, not adding to the offset, keeps a huge offset from wrapping
  // round: 0xFFFFFFFE + 4 would become 2 and pass. In a 128 KB window 0x1FFFC is the last offset
  // accepted.
  if (offset > TOLVA_REGISTER_WINDOW_SIZE - 4) return false;
  // Both ends belong to the hole: on these ids 0x57FC and 0x10000 are accepted, 0x5800 and 0xFFFC
  // are not.
  if (id < 6 && offset >= 0x5800 && offset <= 0xFFFF) return false;
  return true;
}

// The checked, translated offset of a memory-mapped access; 0 or its failure.
OXA_STATUS MappedRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, volatile std::uint8_t** address) {
  // *address is set only when every check has passed, so callers must look at the status before
  // using it.
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (adapter == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  const std::uint64_t id = MacId(adapter);
  // Translation comes before the range check, so that the check judges the offset that is really
  // accessed.
  if (id == TOLVA_OXA_MAC_MOBRY) offset = _OxaTolvaTranslateRegisterMobry(offset);
  if (!IsValidRegisterOffset(id, offset)) return TOLVA_OXA_BAD_OFFSET;
  // Without a mapped register set there is nothing to reach.
  if (adapter->RegisterWindowAddress == 0) return kWindowNotMapped;
  *address = reinterpret_cast<volatile std::uint8_t*>(adapter->RegisterWindowAddress) + offset;
  return OXA_SUCCESS;
}

// One command of the indirect window; the read value comes back in *value.
OXA_STATUS IndirectAccess(OXA_ADAPTER_HANDLE handle, std::uint32_t command, std::uint32_t offset,
                          std::uint32_t* value) {
  (void)OxaWriteMacRegister32(handle, kIndirectAddress, offset);
  // Address and data must be in place before the command register is written, because the command
  // acts on them. For a write *value is input and stays unchanged.
  if (command == kIndirectWrite) (void)OxaWriteMacRegister32(handle, kIndirectWriteData, *value);
  (void)OxaWriteMacRegister32(handle, kIndirectCommand, command);
  for (int poll = 0; poll < kIndirectPolls; ++poll) {
    // A failed read of the command register counts as not done and is polled again; it does not
    // end the access.
    std::uint32_t state = 0;
    if (OxaReadMacRegister32(handle, kIndirectCommand, &state) == OXA_SUCCESS &&
        (state & kIndirectDone) != 0) {
      // The data register is fetched only after the done bit, so the caller does not get a value
      // left by an earlier command.
      if (command == kIndirectRead) return OxaReadMacRegister32(handle, kIndirectReadData, value);
      return OXA_SUCCESS;
    }
    OxaDelayMicroseconds(kIndirectPollDelayUs);
  }
  // For a read *value has not been touched on this path.
  return kIndirectTimeout;
}

// The oldest controllers (ids below 6) drive MDIO by software-definable pins.
void EnableMdioPins(OXA_ADAPTER_HANDLE handle, const OXA_ADAPTER_STRUCTURE* adapter) {
  // Later controllers leave here without any register access, so the PHY methods can call this
  // unconditionally.
  if (MacId(adapter) >= 6) return;
  std::uint32_t ctrl_ext = 0;
  (void)OxaReadMacRegister32(handle, kCtrlExt, &ctrl_ext);
  (void)OxaWriteMacRegister32(handle, kCtrlExt, ctrl_ext | kCtrlExtMdioPins);
}

}  // namespace

std::uint32_t _OxaTolvaTranslateRegisterMobry(std::uint32_t offset) {
  return ombel_translate_register_mobry(offset);
}

// The handle is judged before the pointer, so a bad handle together with a null value reports the
// handle. On any failure *value keeps its old content.
OXA_STATUS _OxaTolvaReadMacRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                      std::uint32_t* value) {
  if (!_OxaIsAdapterHandleValid(handle, kSourceFile, __LINE__)) return TOLVA_OXA_INVALID_HANDLE;
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  volatile std::uint8_t* address = nullptr;
  const OXA_STATUS status = MappedRegister(handle, offset, &address);
  if (status != OXA_SUCCESS) return status;
  *value = OxaReadMappedMemory32(address);
  return OXA_SUCCESS;
}

// Success means that the handle, offset and mapping were accepted; the result of the mapped write
// itself is dropped.
OXA_STATUS _OxaTolvaWriteMacRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                       std::uint32_t value) {
  volatile std::uint8_t* address = nullptr;
  const OXA_STATUS status = MappedRegister(handle, offset, &address);
  if (status != OXA_SUCCESS) return status;
  (void)OxaWriteMappedMemory32(address, value);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaReadIndirectRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                           std::uint32_t* value) {
  if (!_OxaIsAdapterHandleValid(handle, kSourceFile, __LINE__)) return TOLVA_OXA_INVALID_HANDLE;
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  // Controllers without the indirect window take the same offset as an ordinary register, so
  // callers need not tell the two kinds apart.
  if (!TolvaIsChipsetId(_OxaTolvaMacId(handle))) return OxaReadMacRegister32(handle, offset, value);
  return IndirectAccess(handle, kIndirectRead, offset, value);
}

OXA_STATUS _OxaTolvaWriteIndirectRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                            std::uint32_t value) {
  if (!_OxaIsAdapterHandleValid(handle, kSourceFile, __LINE__)) return TOLVA_OXA_INVALID_HANDLE;
  if (!TolvaIsChipsetId(_OxaTolvaMacId(handle))) return OxaWriteMacRegister32(handle, offset, value);
  // The address of the by-value parameter is enough here: for a write IndirectAccess only reads
  // through the pointer, and it is finished with it on return.
  return IndirectAccess(handle, kIndirectWrite, offset, &value);
}

// The physical address is optional. A bad handle gives null and a physical address of 0, and null
// also comes back for a good handle whose register window is not mapped.
void* _OxaTolvaGetRegisterSetAddress(OXA_ADAPTER_HANDLE handle, std::uint64_t* physical) {
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (adapter == nullptr) {
    if (physical != nullptr) *physical = 0;
    return nullptr;
  }
  if (physical != nullptr) *physical = adapter->RegisterWindowPhysicalAddress;
  return reinterpret_cast<void*>(adapter->RegisterWindowAddress);
}

// The result 0 stands both for a bad handle and for an adapter without an I/O BAR address.
std::uint64_t _OxaTolvaGetIoBarAddress(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  return adapter == nullptr ? 0 : adapter->IoBarAddress;
}

std::uint32_t _OxaTolvaGetMsixBarSize(OXA_ADAPTER_HANDLE handle) {
  const std::uint64_t id = _OxaTolvaMacId(handle);
  // The condition groups as (id == TOLVA_OXA_MAC_CUVAT || id >= 60), so both alternatives yield
  // the window size.
  return id == TOLVA_OXA_MAC_CUVAT || id >= 60 ? TOLVA_MSIX_WINDOW_SIZE : 0;
}

// Parameters are initialised on demand before the id is looked at, since a PHY id of 0 is taken as
// no PHY. Then -1 is returned, whatever address is stored.
std::int32_t _OxaTolvaGetPhyAddress(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  if (adapter == nullptr || hw == nullptr) return -1;
  _OxaTolvaInitPhyParamsIfNeeded(adapter);
  return hw->phy.id != 0 ? static_cast<std::int32_t>(hw->phy.addr) : -1;
}

OXA_STATUS _OxaTolvaSetPhyAddress(OXA_ADAPTER_HANDLE handle, std::uint32_t address) {
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  // MDIO addresses have five bits, so 0 to 31 are stored and 32 or more leave the old address in
  // place. Nothing is written to the device; the new address is what _OxaTolvaGetPhyAddress
  // reports from then on if a PHY id is known.
  if (hw != nullptr && address <= 31) hw->phy.addr = address;
  // The answer is 1 whether or not the address was taken.
  return OXA_INVALID_PARAMETER;
}

// Success does not prove that a PHY was found: an id of 0 is handed on with OXA_SUCCESS, where
// _OxaTolvaGetPhyAddress would answer -1. A bad handle is reported as OXA_INVALID_PARAMETER here,
// unlike in the register methods.
OXA_STATUS _OxaTolvaGetPhyId(OXA_ADAPTER_HANDLE handle, std::uint32_t* id) {
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  if (adapter == nullptr || hw == nullptr || id == nullptr) return OXA_INVALID_PARAMETER;
  _OxaTolvaInitPhyParamsIfNeeded(adapter);
  *id = hw->phy.id;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaReadPhyRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint16_t* value) {
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  if (adapter == nullptr || hw == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  // The pins are switched before the parameters are initialised, so that any PHY access made
  // during that initialisation already finds MDIO connected on the oldest controllers.
  EnableMdioPins(handle, adapter);
  _OxaTolvaInitPhyParamsIfNeeded(adapter);
  return ombel_read_phy_reg(hw, reg, value) == OMBEL_SUCCESS ? OXA_SUCCESS : kPhyAccessFailed;
}

OXA_STATUS _OxaTolvaWritePhyRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint16_t value) {
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  if (adapter == nullptr || hw == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  // Same order as in the read: pins, parameters, then the access itself.
  EnableMdioPins(handle, adapter);
  _OxaTolvaInitPhyParamsIfNeeded(adapter);
  return ombel_write_phy_reg(hw, reg, value) == OMBEL_SUCCESS ? OXA_SUCCESS : kPhyAccessFailed;
}

// Tells whether a write to reg would change the PHY page, and if so turns *value from the raw
// register content into the page number. It only looks at the PHY type in the hardware structure
// and accesses no register.
std::uint8_t _OxaTolvaIsPhyPageSelectRegister(OXA_ADAPTER_HANDLE handle, std::uint16_t reg,
                                              std::uint16_t* value) {
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  if (hw == nullptr) return FALSE;
  // A null value is allowed for callers that want just the yes or no; the page is then worked out
  // from 0 and dropped.
  std::uint16_t page = value != nullptr ? *value : 0;
  bool page_select = false;
  switch (hw->phy.type) {
    case ombel_phy_m88:
      if (reg == 22) {
        page_select = true;
        // Only the low eight bits count as the page: 0x0112 written to register 22 gives page
        // 0x12.
        page &= 0xFF;
      } else if (reg == 29) {
        page_select = true;
        // Register 29 keeps six bits: 0x47 gives 0x07.
        page &= 0x3F;
      }
      break;
    case ombel_phy_pembrix:
      // This PHY takes the page number as written, so the value is passed back unchanged.
      page_select = reg == 22;
      break;
    default:
      // Every other PHY type, an unidentified one included, lands here. The page sits above the
      // low five bits of register 31: 0x0300 >> 5 gives page 0x18.
      if (reg == 31) {
        page_select = true;
        page = static_cast<std::uint16_t>(page >> 5);
      }
      break;
  }
  // For a register that does not select a page the caller's value is left alone.
  if (page_select && value != nullptr) *value = page;
  return page_select ? TRUE : FALSE;
}

OXA_STATUS _OxaTolvaReadI2CEeprom8(OXA_ADAPTER_HANDLE handle, std::uint8_t offset, std::uint8_t* value) {
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  // A bad handle, a null pointer and a failed transfer all give the same status, so callers cannot
  // tell them apart.
  if (hw == nullptr || value == nullptr) return kI2cAccessFailed;
  return ombel_read_sfp_data_byte(hw, offset, value) == OMBEL_SUCCESS ? OXA_SUCCESS : kI2cAccessFailed;
}

OXA_STATUS _OxaTolvaWriteI2CEeprom8(OXA_ADAPTER_HANDLE handle, std::uint8_t offset, std::uint8_t value) {
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  if (hw == nullptr) return kI2cAccessFailed;
  return ombel_write_sfp_data_byte(hw, offset, value) == OMBEL_SUCCESS ? OXA_SUCCESS : kI2cAccessFailed;
}

void _OxaTolvaSetupSgmiiPhyOperations(OXA_ADAPTER_STRUCTURE* adapter) {
  if (adapter == nullptr || adapter->FamilyRecord == nullptr) return;
  const OXA_ADAPTER_HANDLE handle = _OxaAdapterHandleFromStructure(adapter);
  OMBEL_HW* hw = &static_cast<TOLVA_FAMILY_RECORD*>(adapter->FamilyRecord)->Hw;
  // A reference, so that the assignments below change the live table in the hardware structure and
  // not a copy.
  OMBEL_PHY_OPERATIONS& ops = hw->phy.ops;

  (void)ombel_get_phy_id(hw);
  // The PHY id was asked for before any entry is replaced here, and its result is ignored, so the
  // table is filled even when no PHY could be identified.
  ops.read_i2c_byte = &ombel_read_i2c_byte_generic;
  ops.write_i2c_byte = &ombel_write_i2c_byte_generic;
  ops.acquire = &ombel_acquire_phy_hosmi;
  ops.sw_reset = &ombel_phy_sw_reset_generic;
  ops.release = &ombel_release_phy_hosmi;

  // The SGMII state lives in the server family's device data; other MAC
  // types keep their own data there and never run SGMII.
  const bool server_family = hw->mac.type >= OMBEL_MAC_HOSMI && hw->mac.type <= OMBEL_MAC_ZORPA;
  const bool sgmii = server_family && ombel_sgmii_active_hosmi(hw);

  const std::uint32_t ctrl_ext_offset =
      hw->mac.type < OMBEL_MAC_KELFI ? _OxaTolvaTranslateRegisterMobry(kCtrlExt) : kCtrlExt;
  std::uint32_t ctrl_ext = 0;
  (void)OxaReadMacRegister32(handle, ctrl_ext_offset, &ctrl_ext);
  // The I2C enable bit follows the SGMII state in both directions, so a setting left from an
  // earlier use is cleared as well. The other bits of the register are written back as read.
  if (sgmii) {
    ops.reset = &ombel_phy_hw_reset_sgmii_hosmi;
    ctrl_ext |= kCtrlExtI2cEnable;
  } else {
    ops.reset = &ombel_phy_hw_reset_generic;
    ctrl_ext &= ~kCtrlExtI2cEnable;
  }
  (void)OxaWriteMacRegister32(handle, ctrl_ext_offset, ctrl_ext);

  // This test must come first: an active SGMII link without MDIO overrides the choice by MAC type,
  // while SGMII with MDIO falls through to the accessors of its MAC type.
  if (sgmii && !ombel_sgmii_uses_mdio_hosmi(hw)) {
    ops.read_reg = &ombel_read_phy_reg_sgmii_hosmi;
    ops.write_reg = &ombel_write_phy_reg_sgmii_hosmi;
  } else if (hw->mac.type >= OMBEL_MAC_LOTTU && hw->mac.type <= OMBEL_MAC_GASPO) {
    ops.read_reg = &ombel_read_phy_reg_lottu;
    ops.write_reg = &ombel_write_phy_reg_lottu;
  } else if (hw->mac.type == OMBEL_MAC_PEMBRIX || hw->mac.type == OMBEL_MAC_SIBBEL) {
    ops.read_reg = &ombel_read_phy_reg_mettol;
    ops.write_reg = &ombel_write_phy_reg_mettol;
  } else {
    // The remaining MAC types, and those server-family types not named above, use the MDIC
    // accessors.
    ops.read_reg = &ombel_read_phy_reg_mdic;
    ops.write_reg = &ombel_write_phy_reg_mdic;
  }
}
