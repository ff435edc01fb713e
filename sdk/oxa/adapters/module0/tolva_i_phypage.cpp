// Paged PHY access of a 1G adapter (the paging method follows the PHY), the
// wake-up pages 800 and 801 of PHY type 8, the Gaspo's mPHY with its GbE,
// SAPIS and SAPIS-loopback modes, and the PHY-mode media test of the
// Gaspo's Marvell PHY.
#include <cstdint>

#include "sdk/oxa/adapters/module0/ombel_api.h"
#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/ombel_phy.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/adapters/module0/tolva_i_loopback.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

constexpr std::uint32_t kDebugPhyPage = 0x80;
constexpr std::uint32_t kDebugWakeupFailure = 0x1C0;
constexpr OXA_STATUS kMphyReadFailed = 0xC86A203C;
constexpr OXA_STATUS kMphyWriteFailed = 0xC86A203D;
// Register that receives 0x50000000 both from the EEPROM script of _OxaTolvaSetMphyGbeMode and
// from the two SAPIS modes, so these modes overwrite each other's setting here.
constexpr std::uint32_t kSerdesControl = 0x0024;

// Marvell PHYs paged through register 22 (registers 0-28) and 29 (29-31).
constexpr std::uint32_t kMarvellPagedIds[] = {0x01410CC0, 0x01410C90, 0x01410DC0,
                                              0x01410DF0, 0x01410EA0, 0x01410DD0};
constexpr std::uint32_t kPembrixInternalPhyId = 0x01410C00;

// The access route is worked out anew for each call from the PHY type, the PHY id and the page;
// nothing about it is stored.
enum class Paging { kWakeup, kMarvell, kCombined, kGeneric };

// The PHY type is tested before the ids, so a listed id on a PHY of another type does not select
// Marvell paging.
bool IsMarvellPaged(const OMBEL_HW* hw) {
  if (hw->phy.type != ombel_phy_m88) return false;
  for (std::uint32_t id : kMarvellPagedIds) {
    if (id == hw->phy.id) return true;
  }
  return false;
}

// The page matters only for the wake-up test, which therefore comes first. On the same PHY, page
// 800 goes the wake-up way while page 799 falls through to the generic one.
Paging PagingOf(const OMBEL_HW* hw, std::uint32_t page) {
  if (hw->phy.type == ombel_phy_trunsel && (page == 800 || page == 801)) return Paging::kWakeup;
  if (IsMarvellPaged(hw)) return Paging::kMarvell;
  // Type and id must both match. A PHY of one of these types with a different id takes the generic
  // route.
  if ((hw->phy.type == ombel_phy_pembrix && hw->phy.id == kPembrixInternalPhyId) ||
      (hw->phy.type == ombel_phy_sarvid && hw->phy.id == OMBEL_SARVID_PHY_ID)) {
    return Paging::kCombined;
  }
  return Paging::kGeneric;
}

// One register behind the Marvell page register: the page in, the access,
// the old page back.
OXA_STATUS MarvellAccess(OXA_ADAPTER_HANDLE handle, std::uint32_t page, std::uint32_t reg, std::uint16_t* value,
                         bool read) {
  if (reg > 31) return OXA_INVALID_PARAMETER;
  // The upper registers have their own page register: register 28 is reached by setting the page
  // in 22, register 30 by setting it in 29.
  const std::uint32_t page_register = reg <= 28 ? 22 : 29;
  // The page is cut to the width of its page register. Page 0x1C5 becomes 0xC5 for register 16 and
  // 0x05 for register 30, with no error for the lost bits.
  const std::uint16_t page_bits = static_cast<std::uint16_t>(reg <= 28 ? page & 0xFF : page & 0x3F);
  // Initialised because the status of the read below is ignored; the restore at the end then has a
  // defined value even if the read leaves this untouched.
  std::uint16_t old_page = 0;
  (void)OxaReadPhyRegister16(handle, page_register, &old_page);
  // If the page cannot be set, the access must not go ahead, since it would hit the same register
  // number on whichever page is still selected.
  OXA_STATUS status = OxaWritePhyRegister16(handle, page_register, page_bits);
  if (status != OXA_SUCCESS) return status;
  // The caller gets the status of this access. It is kept in a variable so that the old page goes
  // back first, also after a failure.
  status = read ? OxaReadPhyRegister16(handle, reg, value) : OxaWritePhyRegister16(handle, reg, *value);
  (void)OxaWritePhyRegister16(handle, page_register, old_page);
  return status;
}

// Shared body of the paged read and write. The value pointer is the destination of a read and the
// source of a write, and it must not be null: the two callers see to that.
OXA_STATUS PagedAccess(OXA_ADAPTER_HANDLE handle, std::uint32_t page, std::uint32_t reg, std::uint16_t* value,
                       bool read) {
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  if (hw == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  switch (PagingOf(hw, page)) {
    case Paging::kWakeup: {
      // Any page other than 801 means 800 to the callee, which is sound here because PagingOf lets
      // only these two pages through.
      const OXA_STATUS status =
          _OxaTolvaAccessWakeupPhyRegister(handle, reg, value, read ? TRUE : FALSE, page == 801 ? TRUE : FALSE);
      // The value is printed only on success, because after a failed read it need not hold
      // anything from the PHY.
      if (status == OXA_SUCCESS) {
        (void)OxaDebugPrint(kDebugPhyPage, read ? "Read PHY Register Page %d, offset 0x%08x = 0x%04x\n"
                                                : "Write PHY Register Page %d, offset 0x%08x = 0x%04x\n",
                            static_cast<int>(page), reg, static_cast<unsigned>(*value));
      } else {
        (void)OxaDebugPrint(kDebugPhyPage, read ? "FAILED to read PHY Register Page %d, offset 0x%08x\n"
                                                : "FAILED to write PHY Register Page %d, offset 0x%08x\n",
                            static_cast<int>(page), reg);
      }
      return status;
    }
    case Paging::kMarvell:
      return MarvellAccess(handle, page, reg, value, read);
    case Paging::kCombined: {
      // The page sits in the upper half and the register in the lower: page 2, register 16 gives
      // 0x00020010. Page bits above 15 are shifted out, and the register is masked so that it
      // cannot spill into the page.
      const std::uint32_t combined = page << 16 | (reg & 0xFFFF);
      return read ? OxaReadPhyRegister16(handle, combined, value) : OxaWritePhyRegister16(handle, combined, *value);
    }
    // Leaves the switch for the return below it, the one route that hands page and register on as
    // separate arguments.
    case Paging::kGeneric:
      break;
  }
  return read ? _OxaGenericReadPhyRegister16Ex(handle, page, reg, value)
              : _OxaGenericWritePhyRegister16Ex(handle, page, reg, *value);
}

}  // namespace

OXA_STATUS _OxaTolvaReadPhyRegister16Ex(OXA_ADAPTER_HANDLE handle, std::uint32_t page, std::uint32_t reg,
                                        std::uint16_t* value) {
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  return PagedAccess(handle, page, reg, value, true);
}

OXA_STATUS _OxaTolvaWritePhyRegister16Ex(OXA_ADAPTER_HANDLE handle, std::uint32_t page, std::uint32_t reg,
                                         std::uint16_t value) {
  // The address of this function's own copy is passed, so both directions can share one pointer
  // parameter and the caller's variable is out of reach.
  return PagedAccess(handle, page, reg, &value, false);
}

// Reaches a wake-up register indirectly. It saves register 17 of page 769, changes its enable
// bits, selects page 800 or 801, puts the register number into 17, moves the data through 18, and
// finally writes the saved value back on page 769. The PHY stays acquired throughout, because the
// selected page and the register number must survive from one step to the next.
OXA_STATUS _OxaTolvaAccessWakeupPhyRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint16_t* value,
                                            BOOLEAN read, BOOLEAN page_801) {
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  // Both argument checks come before the acquire, so these returns have nothing to release.
  if (hw == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  // Register 31 takes the page number shifted left by five: 769 becomes 0x6020, 800 becomes 0x6400
  // and 801 becomes 0x6420.
  constexpr std::uint16_t kPortControlPage = 769 << 5;
  const OMBEL_STATUS acquired = ombel_acquire_phy(hw);
  if (acquired != OMBEL_SUCCESS) {
    (void)OxaDebugPrint(kDebugWakeupFailure, "Couldnt acquire PHY\n");
    // The hardware code's status is passed on by a plain cast, here and at the end, so a caller
    // can receive values that are not among this module's own error codes.
    return static_cast<OXA_STATUS>(acquired);
  }
  // Set only once the PHY is held and before the first register step. The field is left at 1 on
  // return.
  hw->phy.addr = 1;
  // Each step stops the access at its first failure (nothing is undone).
  OMBEL_STATUS status = ombel_write_phy_reg_mdic(hw, 31, kPortControlPage);
  std::uint16_t saved = 0;
  if (status == OMBEL_SUCCESS) {
    status = ombel_read_phy_reg_mdic(hw, 17, &saved);
    if (status != OMBEL_SUCCESS) (void)OxaDebugPrint(kDebugWakeupFailure, "Couldnt read PHY page 769\n");
  }
  if (status == OMBEL_SUCCESS) {
    // The mask 0xFFCF clears bits 4 and 5 together. A saved value of 0x0031 is written as 0x0001
    // here and as 0x0005 in the next step, which adds bit 2.
    status = ombel_write_phy_reg_mdic(hw, 17, static_cast<std::uint16_t>(saved & 0xFFCF));
    if (status != OMBEL_SUCCESS) (void)OxaDebugPrint(kDebugWakeupFailure, "Couldnt clear PHY page 769 bit 4\n");
  }
  if (status == OMBEL_SUCCESS) {
    // Built from the saved value again and not from a fresh read, so both writes start from the
    // same base.
    status = ombel_write_phy_reg_mdic(hw, 17, static_cast<std::uint16_t>((saved & 0xFFCF) | 4));
    if (status != OMBEL_SUCCESS) (void)OxaDebugPrint(kDebugWakeupFailure, "Couldnt write PHY page 769 bit 2\n");
  }
  if (status == OMBEL_SUCCESS) {
    const std::uint16_t page = page_801 != FALSE ? 801 : 800;
    status = ombel_write_phy_reg_mdic(hw, 31, static_cast<std::uint16_t>(page << 5));
    // With the wake-up page selected, register 17 takes the number of the wanted register and 18
    // then carries its data. This write must come directly before the data step.
    if (status == OMBEL_SUCCESS) status = ombel_write_phy_reg_mdic(hw, 17, static_cast<std::uint16_t>(reg));
    if (status != OMBEL_SUCCESS) {
      (void)OxaDebugPrint(kDebugWakeupFailure, "Couldnt write address opcode to page 800\n");
    }
  }
  if (status == OMBEL_SUCCESS) {
    status = read != FALSE ? ombel_read_phy_reg_mdic(hw, 18, value) : ombel_write_phy_reg_mdic(hw, 18, *value);
    if (status != OMBEL_SUCCESS) (void)OxaDebugPrint(kDebugWakeupFailure, "Couldnt read data value from page 800\n");
  }
  if (status == OMBEL_SUCCESS) {
    status = ombel_write_phy_reg_mdic(hw, 31, kPortControlPage);
    // The saved value goes back whole, which returns bits 2, 4 and 5 to their state before the
    // call. Page 769 has to be selected again first, since register 17 on the wake-up page is the
    // address register.
    if (status == OMBEL_SUCCESS) status = ombel_write_phy_reg_mdic(hw, 17, saved);
    if (status != OMBEL_SUCCESS) (void)OxaDebugPrint(kDebugWakeupFailure, "Couldnt clear PHY page 769 bit 2\n");
  }
  // Reached on every path after a successful acquire, which is why the steps above record a
  // failure in status and do not return.
  ombel_release_phy(hw);
  return static_cast<OXA_STATUS>(status);
}

// ---- mPHY (id 67) ----

OXA_STATUS _OxaTolvaReadMphyRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t address, std::uint32_t* value) {
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  if (hw == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  // Whatever the hardware code reports, the caller sees the one code for a failed mPHY read.
  if (ombel_read_phy_reg_mphy(hw, address, value) != OMBEL_SUCCESS) {
    (void)OxaDebugPrint(0xC0, "Could not read mPHY data\n");
    return kMphyReadFailed;
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaWriteMphyRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t address, std::uint32_t value,
                                      std::uint8_t line_override) {
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  if (hw == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  if (ombel_write_phy_reg_mphy(hw, address, value, line_override != 0) != OMBEL_SUCCESS) {
    (void)OxaDebugPrint(0x140, "Could not write mPHY data\n");
    return kMphyWriteFailed;
  }
  return OXA_SUCCESS;
}

// Plays a script from the EEPROM. Word 39 points to it, its first word is a length, and its
// records of three words start two words in. A record tagged 9 gives an address and the following
// one, tagged 900, the data to write there.
OXA_STATUS _OxaTolvaSetMphyGbeMode(OXA_ADAPTER_HANDLE handle) {
  if (!_OxaIsAdapterHandleValid(handle, "tolva_i", __LINE__)) return TOLVA_OXA_INVALID_HANDLE;
  constexpr std::uint32_t kScriptPointerWord = 39;
  constexpr std::uint16_t kAddressRecord = 9;
  constexpr std::uint16_t kDataRecord = 900;
  constexpr std::uint32_t kSapisAddress = 0x50000000;
  std::uint16_t pointer = 0;
  // A pointer of 0 or 0xFFFF means there is no script. This counts as success, and so does a
  // failed read of the pointer word.
  if (OxaReadEeprom16(handle, kScriptPointerWord, &pointer) != OXA_SUCCESS || pointer == 0 || pointer == 0xFFFF) {
    return OXA_SUCCESS;
  }
  std::uint16_t length = 0;
  (void)OxaReadEeprom16(handle, pointer, &length);
  // First word past the script. A pointer of 0x100 and a length of 6 give 0x108, hence records at
  // 0x102 and 0x105. The sum is made in 32 bits so that it does not wrap for a high pointer.
  const std::uint32_t end = static_cast<std::uint32_t>(pointer) + length + 2;
  bool pending = false;
  std::uint32_t address = 0;
  bool override_line = false;
  for (std::uint32_t index = static_cast<std::uint32_t>(pointer) + 2; index < end; index += 3) {
    std::uint16_t record[3] = {};
    for (std::uint32_t k = 0; k < 3; ++k) (void)OxaReadEeprom16(handle, index + k, &record[k]);
    if (pending) {
      // The record after an address carries its data; anything else drops
      // the address.
      pending = false;
      // The record is used up even if it is itself an address record: of two addresses in a row,
      // the second is not taken as a new address.
      if (record[0] != kDataRecord) continue;
      // The low word comes first in the record: {900, 0x1A20, 0x1306} gives 0x13061A20.
      const std::uint32_t data = static_cast<std::uint32_t>(record[2]) << 16 | record[1];
      const OXA_STATUS status = OxaWriteMphyRegister(handle, address, data, override_line ? 1 : 0);
      if (status != OXA_SUCCESS) return status;
      continue;
    }
    if (record[0] != kAddressRecord) continue;
    std::uint16_t low = record[1];
    // Both top bits set in the low word mean a write without the override, and they are stripped
    // from the address. So 0xC004 becomes 0x0004 without override, while 0x4015 stays as it is and
    // asks for it.
    override_line = low < 0xC000;
    if (!override_line) low = static_cast<std::uint16_t>(low & 0x3FFF);
    address = static_cast<std::uint32_t>(record[2]) << 16 | low;
    // This address also has to be put into the MAC register. It stays pending as well, so a data
    // record after it is still written to the mPHY.
    if (address == kSapisAddress) (void)OxaWriteMacRegister32(handle, kSerdesControl, kSapisAddress);
    pending = true;
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaSetMphySapisMode(OXA_ADAPTER_HANDLE handle) {
  OXA_STATUS status = OxaWriteMphyRegister(handle, 0x40000015, 0x13061A20, 0);
  if (status == OXA_SUCCESS) status = OxaWriteMphyRegister(handle, 0x40000024, 0x1E00001C, 0);
  if (status == OXA_SUCCESS) status = OxaWriteMacRegister32(handle, kSerdesControl, 0x50000000);
  return status;
}

OXA_STATUS _OxaTolvaSetMphySapisLoopbackMode(OXA_ADAPTER_HANDLE handle) {
  // Builds on the plain SAPIS mode and adds one mPHY write. The MAC register is then written once
  // more, after that change.
  OXA_STATUS status = OxaSetMphySapisMode(handle);
  if (status == OXA_SUCCESS) status = OxaWriteMphyRegister(handle, 0x40000004, 0x00600770, 0);
  if (status == OXA_SUCCESS) status = OxaWriteMacRegister32(handle, kSerdesControl, 0x50000000);
  return status;
}

// Picks the status bit by PHY mode, on page 1: mode 2 looks at bit 15 of register 5, mode 3 at bit
// 10 of register 17. A set bit means fiber, a clear one copper.
OXA_STATUS _OxaTolvaSetPhyMediaTypeFromPhy(OXA_ADAPTER_HANDLE handle, std::uint32_t mode) {
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  if (hw == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  std::uint32_t reg = 0;
  std::uint16_t fiber_bit = 0;
  if (mode == 2) {
    reg = 5;
    fiber_bit = 0x8000;
  } else if (mode == 3) {
    reg = 17;
    fiber_bit = 0x400;
  } else {
    (void)OxaDebugPrint(TOLVA_DEBUG_LINK_STATE, "Incorrect PHY mode.\n");
    return OXA_INVALID_PARAMETER;
  }
  std::uint16_t value = 0;
  const OXA_STATUS status = OxaReadPhyRegister16Ex(handle, 1, reg, &value);
  // The recorded media type changes only after a good read; on failure the previous one stays.
  if (status != OXA_SUCCESS) return status;
  hw->phy.media_type = (value & fiber_bit) != 0 ? OMBEL_MEDIA_TYPE_FIBER : OMBEL_MEDIA_TYPE_COPPER;
  return OXA_SUCCESS;
}
