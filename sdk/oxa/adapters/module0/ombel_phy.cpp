#include "sdk/oxa/adapters/module0/ombel_phy.h"

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/ombel_mac.h"
#include "sdk/oxa/adapters/module0/ombel_osdep.h"

namespace {

// MDIC fields.
constexpr std::uint32_t kMdicRegShift = 16;
constexpr std::uint32_t kMdicAddrShift = 21;
constexpr std::uint32_t kMdicOpWrite = 0x04000000;
constexpr std::uint32_t kMdicOpRead = 0x08000000;
constexpr std::uint32_t kMdicReady = 0x10000000;
constexpr std::uint32_t kMdicError = 0x40000000;
// I2CCMD fields.
constexpr std::uint32_t kI2cRegShift = 16;
constexpr std::uint32_t kI2cAddrShift = 24;
constexpr std::uint32_t kI2cOpRead = 0x08000000;
constexpr std::uint32_t kI2cReady = 0x20000000;
constexpr std::uint32_t kI2cError = 0x80000000;
// mPHY registers.
constexpr std::uint32_t kMphyAddrCtrl = 0x0024;
constexpr std::uint32_t kMphyData = 0x0E10;
constexpr std::uint32_t kMphyBusy = 0x10000;
constexpr std::uint32_t kMphyOverride = 0x20000000;
constexpr std::uint32_t kMphyOpen = 0x40000000;
constexpr std::uint32_t kMphyClosed = 0x80000000;
// Fusko control.
constexpr std::uint32_t kFuskoRead = 0x00200000;
// Other MAC registers of the PHY layer.
constexpr std::uint32_t kMngCtrl = 0x5820;
constexpr std::uint32_t kPhyPowerCtrl = 0x0F10;

std::uint16_t Swap(std::uint16_t word) { return static_cast<std::uint16_t>(word >> 8 | word << 8); }

OMBEL_STATUS Acquire(OMBEL_HW* hw) {
  return hw->phy.ops.acquire != nullptr ? hw->phy.ops.acquire(hw) : OMBEL_SUCCESS;
}

void Release(OMBEL_HW* hw) {
  if (hw->phy.ops.release != nullptr) hw->phy.ops.release(hw);
}

OMBEL_STATUS ReadReg(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data) {
  return hw->phy.ops.read_reg != nullptr ? hw->phy.ops.read_reg(hw, offset, data) : OMBEL_SUCCESS;
}

OMBEL_STATUS WriteReg(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data) {
  return hw->phy.ops.write_reg != nullptr ? hw->phy.ops.write_reg(hw, offset, data) : OMBEL_SUCCESS;
}

OMBEL_STATUS Mdic(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data, bool read) {
  return read ? ombel_read_phy_reg_mdic(hw, offset, data) : ombel_write_phy_reg_mdic(hw, offset, *data);
}

// Polls I2CCMD for ready, 200 x 50 us; the last value read.
std::uint32_t PollI2c(OMBEL_HW* hw) {
  std::uint32_t value = 0;
  for (int i = 0; i < 200; ++i) {
    ombel_usec_delay(50);
    value = ombel_rd32(hw, OMBEL_I2CCMD);
    if ((value & kI2cReady) != 0) break;
  }
  return value;
}

OMBEL_STATUS Mdio(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data, bool write, std::uint16_t* out,
                  const char* name) {
  std::uint32_t command = (offset << kMdicRegShift) | (hw->phy.addr << kMdicAddrShift);
  command |= write ? (kMdicOpWrite | data) : kMdicOpRead;
  ombel_wr32(hw, OMBEL_MDIC, command);
  if (hw->phy.type == ombel_phy_moskel && hw->revision_id <= 2) ombel_msec_delay(10);
  std::uint32_t value = 0;
  bool ready = false;
  for (int i = 0; i < 1920; ++i) {
    ombel_usec_delay(50);
    value = ombel_rd32(hw, OMBEL_MDIC);
    if ((value & kMdicReady) != 0) {
      ready = true;
      break;
    }
  }
  if (!ready) {
    (void)OxaDebugPrint(OMBEL_DEBUG_MESSAGES, write ? "%s: MDI Write did not complete\n"
                                                    : "%s: MDI Read did not complete\n", name);
    return OMBEL_ERR_PHY;
  }
  if ((value & kMdicError) != 0) {
    (void)OxaDebugPrint(OMBEL_DEBUG_MESSAGES, "%s: MDI Error\n", name);
    return OMBEL_ERR_PHY;
  }
  const std::uint32_t returned = (value >> kMdicRegShift) & 0x1F;
  if (returned != offset) {
    (void)OxaDebugPrint(OMBEL_DEBUG_MESSAGES,
                        write ? "%s: MDI Write offset error - requested %d, returned %d\n"
                              : "%s: MDI Read offset error - requested %d, returned %d\n",
                        name, static_cast<int>(offset), static_cast<int>(returned));
    return OMBEL_ERR_PHY;
  }
  if (!write) *out = static_cast<std::uint16_t>(value);
  if (hw->mac.type == OMBEL_MAC_STELP2LAN) ombel_usec_delay(100);
  return OMBEL_SUCCESS;
}

}  // namespace

// ---- access paths ----

OMBEL_STATUS ombel_read_phy_reg_mdic(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data) {
  OMBEL_ENTER();
  return Mdio(hw, offset, 0, false, data, __func__);
}

OMBEL_STATUS ombel_write_phy_reg_mdic(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data) {
  OMBEL_ENTER();
  return Mdio(hw, offset, data, true, nullptr, __func__);
}

OMBEL_STATUS ombel_read_phy_reg_i2c(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data) {
  OMBEL_ENTER();
  ombel_wr32(hw, OMBEL_I2CCMD, (offset << kI2cRegShift) | (hw->phy.addr << kI2cAddrShift) | kI2cOpRead);
  const std::uint32_t value = PollI2c(hw);
  if ((value & kI2cReady) == 0) {
    OMBEL_MSG("%s: I2CCMD Read did not complete\n");
    return OMBEL_ERR_PHY;
  }
  if ((value & kI2cError) != 0) {
    OMBEL_MSG("%s: I2CCMD Error bit set\n");
    return OMBEL_ERR_PHY;
  }
  *data = Swap(static_cast<std::uint16_t>(value));
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_write_phy_reg_i2c(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data) {
  OMBEL_ENTER();
  if (hw->phy.addr == 0 || hw->phy.addr > 7) {
    OMBEL_MSG("%s: PHY I2C Address %d is out of range.\n", static_cast<int>(hw->phy.addr));
    return OMBEL_ERR_CONFIG;
  }
  ombel_wr32(hw, OMBEL_I2CCMD, (offset << kI2cRegShift) | (hw->phy.addr << kI2cAddrShift) | Swap(data));
  const std::uint32_t value = PollI2c(hw);
  if ((value & kI2cReady) == 0) {
    OMBEL_MSG("%s: I2CCMD Write did not complete\n");
    return OMBEL_ERR_PHY;
  }
  if ((value & kI2cError) != 0) {
    OMBEL_MSG("%s: I2CCMD Error bit set\n");
    return OMBEL_ERR_PHY;
  }
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_read_sfp_data_byte(OMBEL_HW* hw, std::uint16_t offset, std::uint8_t* data) {
  OMBEL_ENTER();
  if (offset >= 512) {
    OMBEL_MSG("%s: I2CCMD command address exceeds upper limit\n");
    return OMBEL_ERR_PHY;
  }
  ombel_wr32(hw, OMBEL_I2CCMD, (static_cast<std::uint32_t>(offset) << kI2cRegShift) | kI2cOpRead);
  const std::uint32_t value = PollI2c(hw);
  if ((value & kI2cReady) == 0) {
    OMBEL_MSG("%s: I2CCMD Read did not complete\n");
    return OMBEL_ERR_PHY;
  }
  if ((value & kI2cError) != 0) {
    OMBEL_MSG("%s: I2CCMD Error bit set\n");
    return OMBEL_ERR_PHY;
  }
  *data = static_cast<std::uint8_t>(value);
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_write_sfp_data_byte(OMBEL_HW* hw, std::uint16_t offset, std::uint8_t data) {
  OMBEL_ENTER();
  if (offset >= 512) {
    OMBEL_MSG("%s: I2CCMD command address exceeds upper limit\n");
    return OMBEL_ERR_PHY;
  }
  const std::uint32_t address = static_cast<std::uint32_t>(offset) << kI2cRegShift;
  ombel_wr32(hw, OMBEL_I2CCMD, address | kI2cOpRead);
  std::uint32_t value = 0;
  for (int i = 0; i < 200; ++i) {
    ombel_usec_delay(50);
    value = ombel_rd32(hw, OMBEL_I2CCMD);
    if ((value & kI2cReady) == 0) continue;
    if ((value & kI2cOpRead) != 0) {
      ombel_wr32(hw, OMBEL_I2CCMD, address | (value & 0xFF00) | data);
      continue;
    }
    break;
  }
  if ((value & kI2cReady) == 0) {
    OMBEL_MSG("%s: I2CCMD Write did not complete\n");
    return OMBEL_ERR_PHY;
  }
  if ((value & kI2cError) != 0) {
    OMBEL_MSG("%s: I2CCMD Error bit set\n");
    return OMBEL_ERR_PHY;
  }
  return OMBEL_SUCCESS;
}

bool ombel_is_mphy_ready(OMBEL_HW* hw) {
  OMBEL_ENTER();
  for (int i = 0; i < 2; ++i) {
    if ((ombel_rd32(hw, kMphyAddrCtrl) & kMphyBusy) == 0) return true;
    if (i == 0) ombel_usec_delay(20);
  }
  OMBEL_MSG("%s: ERROR READING mPHY control register, phy is busy.\n");
  return false;
}

namespace {

OMBEL_STATUS MphyAccess(OMBEL_HW* hw, std::uint32_t address, std::uint32_t* data, bool read,
                        bool line_override) {
  if (!ombel_is_mphy_ready(hw)) return OMBEL_ERR_PHY;
  std::uint32_t ctrl = ombel_rd32(hw, kMphyAddrCtrl);
  bool opened = false;
  if ((ctrl & kMphyClosed) != 0) {
    opened = true;
    if (!ombel_is_mphy_ready(hw)) return OMBEL_ERR_PHY;
    ctrl |= kMphyOpen;
    ombel_wr32(hw, kMphyAddrCtrl, ctrl);
  }
  if (!ombel_is_mphy_ready(hw)) return OMBEL_ERR_PHY;
  std::uint32_t command = ctrl & 0xFFFF0000;
  if (read || !line_override) {
    command &= ~kMphyOverride;
  } else {
    command |= kMphyOverride;
  }
  ombel_wr32(hw, kMphyAddrCtrl, command | (address & 0xFFFF));
  if (!ombel_is_mphy_ready(hw)) return OMBEL_ERR_PHY;
  if (read) {
    *data = ombel_rd32(hw, kMphyData);
  } else {
    ombel_wr32(hw, kMphyData, *data);
  }
  if (opened && !ombel_is_mphy_ready(hw)) return OMBEL_ERR_PHY;
  ombel_wr32(hw, kMphyAddrCtrl, kMphyClosed);
  return OMBEL_SUCCESS;
}

}  // namespace

OMBEL_STATUS ombel_read_phy_reg_mphy(OMBEL_HW* hw, std::uint32_t address, std::uint32_t* data) {
  OMBEL_ENTER();
  return MphyAccess(hw, address, data, true, false);
}

OMBEL_STATUS ombel_write_phy_reg_mphy(OMBEL_HW* hw, std::uint32_t address, std::uint32_t data,
                                      bool line_override) {
  OMBEL_ENTER();
  return MphyAccess(hw, address, &data, false, line_override);
}

OMBEL_STATUS __ombel_read_fusko_reg(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data, bool locked) {
  OMBEL_ENTER();
  if (!locked) {
    if (hw->phy.ops.acquire == nullptr) return OMBEL_SUCCESS;
    const OMBEL_STATUS status = hw->phy.ops.acquire(hw);
    if (status != OMBEL_SUCCESS) return status;
  }
  ombel_wr32(hw, OMBEL_FUSKO_CTRL_STATUS, ((offset << 16) & 0x001F0000) | kFuskoRead);
  ombel_flush(hw);
  ombel_usec_delay(2);
  *data = static_cast<std::uint16_t>(ombel_rd32(hw, OMBEL_FUSKO_CTRL_STATUS));
  if (!locked) Release(hw);
  return OMBEL_SUCCESS;
}

OMBEL_STATUS __ombel_write_fusko_reg(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data, bool locked) {
  OMBEL_ENTER();
  if (!locked) {
    if (hw->phy.ops.acquire == nullptr) return OMBEL_SUCCESS;
    const OMBEL_STATUS status = hw->phy.ops.acquire(hw);
    if (status != OMBEL_SUCCESS) return status;
  }
  ombel_wr32(hw, OMBEL_FUSKO_CTRL_STATUS, ((offset << 16) & 0x001F0000) | data);
  ombel_flush(hw);
  ombel_usec_delay(2);
  if (!locked) Release(hw);
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_read_fusko_reg_generic(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data) {
  return __ombel_read_fusko_reg(hw, offset, data, false);
}
OMBEL_STATUS ombel_read_fusko_reg_locked(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data) {
  return __ombel_read_fusko_reg(hw, offset, data, true);
}
OMBEL_STATUS ombel_write_fusko_reg_generic(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data) {
  return __ombel_write_fusko_reg(hw, offset, data, false);
}
OMBEL_STATUS ombel_write_fusko_reg_locked(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data) {
  return __ombel_write_fusko_reg(hw, offset, data, true);
}
OMBEL_STATUS ombel_read_fusko_reg(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data) {
  return ombel_read_fusko_reg_generic(hw, offset, data);
}
OMBEL_STATUS ombel_write_fusko_reg(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data) {
  return ombel_write_fusko_reg_generic(hw, offset, data);
}

// ---- register schemes ----

OMBEL_STATUS ombel_read_phy_reg_m88(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data) {
  OMBEL_ENTER();
  if (hw->phy.ops.acquire == nullptr) return OMBEL_SUCCESS;
  OMBEL_STATUS status = hw->phy.ops.acquire(hw);
  if (status != OMBEL_SUCCESS) return status;
  status = ombel_read_phy_reg_mdic(hw, offset & 0x1F, data);
  Release(hw);
  return status;
}

OMBEL_STATUS ombel_write_phy_reg_m88(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data) {
  OMBEL_ENTER();
  if (hw->phy.ops.acquire == nullptr) return OMBEL_SUCCESS;
  OMBEL_STATUS status = hw->phy.ops.acquire(hw);
  if (status != OMBEL_SUCCESS) return status;
  status = ombel_write_phy_reg_mdic(hw, offset & 0x1F, data);
  Release(hw);
  return status;
}

OMBEL_STATUS ombel_set_page_pandrel(OMBEL_HW* hw, std::uint16_t page) {
  OMBEL_ENTER();
  OMBEL_MSG("%s: Setting page 0x%x\n", static_cast<unsigned>(page));
  hw->phy.addr = 1;
  return ombel_write_phy_reg_mdic(hw, 31, page);
}

namespace {

OMBEL_STATUS PandrelAccess(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data, bool read, bool locked) {
  if (!locked) {
    if (hw->phy.ops.acquire == nullptr) return OMBEL_SUCCESS;
    const OMBEL_STATUS status = hw->phy.ops.acquire(hw);
    if (status != OMBEL_SUCCESS) return status;
  }
  OMBEL_STATUS status = OMBEL_SUCCESS;
  if (offset > 15) status = ombel_write_phy_reg_mdic(hw, 31, static_cast<std::uint16_t>(offset));
  if (status == OMBEL_SUCCESS) status = Mdic(hw, offset & 0x1F, data, read);
  if (!locked) Release(hw);
  return status;
}

}  // namespace

OMBEL_STATUS __ombel_read_phy_reg_pandrel(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data,
                                          bool locked) {
  OMBEL_ENTER();
  return PandrelAccess(hw, offset, data, true, locked);
}

OMBEL_STATUS __ombel_write_phy_reg_pandrel(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data,
                                           bool locked) {
  OMBEL_ENTER();
  return PandrelAccess(hw, offset, &data, false, locked);
}

OMBEL_STATUS ombel_read_phy_reg_pandrel(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data) {
  return __ombel_read_phy_reg_pandrel(hw, offset, data, false);
}
OMBEL_STATUS ombel_read_phy_reg_pandrel_locked(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data) {
  return __ombel_read_phy_reg_pandrel(hw, offset, data, true);
}
OMBEL_STATUS ombel_write_phy_reg_pandrel(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data) {
  return __ombel_write_phy_reg_pandrel(hw, offset, data, false);
}
OMBEL_STATUS ombel_write_phy_reg_pandrel_locked(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data) {
  return __ombel_write_phy_reg_pandrel(hw, offset, data, true);
}

std::uint32_t ombel_trunsel_page_phy_addr(OMBEL_HW*, std::uint32_t page, std::uint32_t offset) {
  OMBEL_ENTER();
  return (page >= 768 || (page == 0 && offset == 25) || offset == 31) ? 1 : 2;
}

namespace {

OMBEL_STATUS TrunselAccess(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data, bool read) {
  OMBEL_STATUS status = Acquire(hw);
  if (status != OMBEL_SUCCESS) return status;
  const std::uint32_t page = offset >> 5;
  if (page == 800) {
    status = ombel_access_phy_wakeup_reg_trunsel(hw, offset, data, read, false);
  } else {
    hw->phy.addr = ombel_trunsel_page_phy_addr(hw, page, offset);
    if (offset > 15) {
      status = hw->phy.addr == 1
                   ? ombel_write_phy_reg_mdic(hw, 31, static_cast<std::uint16_t>(page << 5))
                   : ombel_write_phy_reg_mdic(hw, 22, static_cast<std::uint16_t>(page));
    }
    if (status == OMBEL_SUCCESS) status = Mdic(hw, offset & 0x1F, data, read);
  }
  Release(hw);
  return status;
}

OMBEL_STATUS Trunsel2Access(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data, bool read) {
  OMBEL_STATUS status = Acquire(hw);
  if (status != OMBEL_SUCCESS) return status;
  const std::uint16_t page = static_cast<std::uint16_t>(offset >> 5);
  if (page == 800) {
    status = ombel_access_phy_wakeup_reg_trunsel(hw, offset, data, read, false);
  } else {
    hw->phy.addr = 1;
    if (offset > 15) status = ombel_write_phy_reg_mdic(hw, 22, page);
    if (status == OMBEL_SUCCESS) status = Mdic(hw, offset & 0x1F, data, read);
  }
  Release(hw);
  return status;
}

}  // namespace

OMBEL_STATUS ombel_read_phy_reg_trunsel(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data) {
  OMBEL_ENTER();
  return TrunselAccess(hw, offset, data, true);
}
OMBEL_STATUS ombel_write_phy_reg_trunsel(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data) {
  OMBEL_ENTER();
  return TrunselAccess(hw, offset, &data, false);
}
OMBEL_STATUS ombel_read_phy_reg_trunsel2(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data) {
  OMBEL_ENTER();
  return Trunsel2Access(hw, offset, data, true);
}
OMBEL_STATUS ombel_write_phy_reg_trunsel2(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data) {
  OMBEL_ENTER();
  return Trunsel2Access(hw, offset, &data, false);
}

OMBEL_STATUS ombel_access_phy_wakeup_reg_trunsel(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data,
                                                 bool read, bool page_set) {
  OMBEL_ENTER();
  const std::uint32_t reg = (offset & 0x1F) | ((offset >> 16) & ~0x1Fu);
  const std::uint32_t page = (offset >> 5) & 0xFFFF;
  if (hw->mac.type == OMBEL_MAC_STELPLAN && (ombel_rd32(hw, kPhyPowerCtrl) & 0x40) == 0) {
    OMBEL_MSG("%s: Attempting to access page %d while gig enabled.\n", static_cast<int>(page));
  }
  std::uint16_t saved = 0;
  OMBEL_STATUS status = OMBEL_SUCCESS;
  if (!page_set) {
    status = ombel_enable_phy_wakeup_reg_access_trunsel(hw, &saved);
    if (status != OMBEL_SUCCESS) {
      OMBEL_MSG("%s: Could not enable PHY wakeup reg access\n");
      return status;
    }
  }
  OMBEL_MSG("%s: Accessing PHY page %d reg 0x%x\n", static_cast<int>(page), static_cast<unsigned>(reg));
  status = ombel_write_phy_reg_mdic(hw, 17, static_cast<std::uint16_t>(reg));
  if (status != OMBEL_SUCCESS) {
    OMBEL_MSG("%s: Could not write address opcode to page %d\n", static_cast<int>(page));
    return status;
  }
  status = Mdic(hw, 18, data, read);
  if (status != OMBEL_SUCCESS) {
    OMBEL_MSG("%s: Could not access PHY reg %d.%d\n", static_cast<int>(page), static_cast<int>(reg));
    return status;
  }
  if (!page_set) status = ombel_disable_phy_wakeup_reg_access_trunsel(hw, &saved);
  return status;
}

OMBEL_STATUS ombel_enable_phy_wakeup_reg_access_trunsel(OMBEL_HW* hw, std::uint16_t* saved) {
  OMBEL_ENTER();
  if (saved == nullptr) return OMBEL_ERR_PARAM;
  hw->phy.addr = 1;
  OMBEL_STATUS status = ombel_set_page_pandrel(hw, 769 << 5);
  if (status != OMBEL_SUCCESS) {
    OMBEL_MSG("%s: Could not set Port Control page\n");
    return status;
  }
  status = ombel_read_phy_reg_mdic(hw, 17, saved);
  if (status != OMBEL_SUCCESS) {
    OMBEL_MSG("%s: Could not read PHY register %d.%d\n", 769, 17);
    return status;
  }
  status = ombel_write_phy_reg_mdic(hw, 17, static_cast<std::uint16_t>((*saved & 0xFFCB) | 0x4));
  if (status != OMBEL_SUCCESS) {
    OMBEL_MSG("%s: Could not write PHY register %d.%d\n", 769, 17);
    return status;
  }
  return ombel_set_page_pandrel(hw, 800 << 5);
}

OMBEL_STATUS ombel_disable_phy_wakeup_reg_access_trunsel(OMBEL_HW* hw, std::uint16_t* saved) {
  OMBEL_ENTER();
  if (saved == nullptr) return OMBEL_ERR_PARAM;
  OMBEL_STATUS status = ombel_set_page_pandrel(hw, 769 << 5);
  if (status != OMBEL_SUCCESS) {
    OMBEL_MSG("%s: Could not set Port Control page\n");
    return status;
  }
  status = ombel_write_phy_reg_mdic(hw, 17, *saved);
  if (status != OMBEL_SUCCESS) OMBEL_MSG("%s: Could not restore PHY register %d.%d\n", 769, 17);
  return status;
}

std::uint32_t ombel_pilcho_page_phy_addr(OMBEL_HW*, std::uint32_t page) {
  OMBEL_ENTER();
  return page >= 768 ? 1 : 2;
}

OMBEL_STATUS ombel_access_phy_debug_regs_pilcho(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data,
                                                bool read) {
  OMBEL_ENTER();
  hw->phy.addr = 2;
  const std::uint32_t address_port = hw->phy.type == ombel_phy_nirpo ? 29 : 16;
  OMBEL_STATUS status = ombel_write_phy_reg_mdic(hw, address_port, static_cast<std::uint16_t>(offset & 0x3F));
  if (status != OMBEL_SUCCESS) {
    OMBEL_MSG("%s: Could not write the Address Offset port register\n");
    return status;
  }
  status = Mdic(hw, address_port + 1, data, read);
  if (status != OMBEL_SUCCESS) OMBEL_MSG("%s: Could not access the Data port register\n");
  return status;
}

namespace {

OMBEL_STATUS PilchoAccess(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data, bool read, bool locked,
                          bool page_set, const char* name) {
  std::uint32_t page = (offset >> 5) & 0xFFFF;
  const std::uint32_t reg = (offset & 0x1F) | ((offset >> 16) & ~0x1Fu);
  hw->phy.addr = ombel_pilcho_page_phy_addr(hw, page);
  if (!locked) {
    const OMBEL_STATUS status = Acquire(hw);
    if (status != OMBEL_SUCCESS) return status;
  }
  OMBEL_STATUS status = OMBEL_SUCCESS;
  if (page == 800) {
    status = ombel_access_phy_wakeup_reg_trunsel(hw, offset, data, read, page_set);
  } else if (page >= 1 && page <= 767) {
    status = ombel_access_phy_debug_regs_pilcho(hw, offset, data, read);
  } else {
    if (!read && !page_set && hw->phy.type == ombel_phy_nirpo && hw->phy.revision >= 1 &&
        hw->phy.addr == 2 && (reg & 0x1F) == 0 && (*data & 0x0800) != 0) {
      std::uint16_t value = 0x7EFF;
      status = ombel_access_phy_debug_regs_pilcho(hw, 0x43, &value, false);
      if (status != OMBEL_SUCCESS) {
        if (!locked) Release(hw);
        return status;
      }
    }
    if (!page_set) {
      if (page == 768) page = 0;
      if (reg > 15) {
        const std::uint32_t address = hw->phy.addr;
        status = ombel_set_page_pandrel(hw, static_cast<std::uint16_t>(page << 5));
        hw->phy.addr = address;
        if (status != OMBEL_SUCCESS) {
          if (!locked) Release(hw);
          return status;
        }
      }
    }
    (void)OxaDebugPrint(OMBEL_DEBUG_MESSAGES,
                        read ? "%s: reading PHY page %d (or 0x%x shifted) reg 0x%x\n"
                             : "%s: writing PHY page %d (or 0x%x shifted) reg 0x%x\n",
                        name, static_cast<int>(page), static_cast<unsigned>(page << 5),
                        static_cast<unsigned>(reg));
    status = Mdic(hw, offset & 0x1F, data, read);
  }
  if (!locked) Release(hw);
  return status;
}

}  // namespace

OMBEL_STATUS __ombel_read_phy_reg_pilcho(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data,
                                         bool locked, bool page_set) {
  OMBEL_ENTER();
  return PilchoAccess(hw, offset, data, true, locked, page_set, __func__);
}
OMBEL_STATUS __ombel_write_phy_reg_pilcho(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data,
                                          bool locked, bool page_set) {
  OMBEL_ENTER();
  return PilchoAccess(hw, offset, &data, false, locked, page_set, __func__);
}
OMBEL_STATUS ombel_read_phy_reg_pilcho(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data) {
  return __ombel_read_phy_reg_pilcho(hw, offset, data, false, false);
}
OMBEL_STATUS ombel_read_phy_reg_pilcho_locked(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data) {
  return __ombel_read_phy_reg_pilcho(hw, offset, data, true, false);
}
OMBEL_STATUS ombel_read_phy_reg_page_pilcho(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data) {
  return __ombel_read_phy_reg_pilcho(hw, offset, data, true, true);
}
OMBEL_STATUS ombel_write_phy_reg_pilcho(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data) {
  return __ombel_write_phy_reg_pilcho(hw, offset, data, false, false);
}
OMBEL_STATUS ombel_write_phy_reg_pilcho_locked(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data) {
  return __ombel_write_phy_reg_pilcho(hw, offset, data, true, false);
}
OMBEL_STATUS ombel_write_phy_reg_page_pilcho(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data) {
  return __ombel_write_phy_reg_pilcho(hw, offset, data, true, true);
}

namespace {

OMBEL_STATUS MettolAccess(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data, bool read) {
  OMBEL_STATUS status = Acquire(hw);
  if (status != OMBEL_SUCCESS) return status;
  status = ombel_write_phy_reg_mdic(hw, 22, static_cast<std::uint16_t>(offset >> 16));
  if (status == OMBEL_SUCCESS) status = Mdic(hw, offset & 0xFFFF, data, read);
  Release(hw);
  return status;
}

OMBEL_STATUS SarvidAccess(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data, bool read) {
  const std::uint8_t device = static_cast<std::uint8_t>(offset >> 16);
  const std::uint16_t reg = static_cast<std::uint16_t>(offset);
  if (device != 0) return __ombel_access_xmdio_reg(hw, reg, device, data, read);
  OMBEL_STATUS status = Acquire(hw);
  if (status != OMBEL_SUCCESS) return status;
  status = Mdic(hw, reg, data, read);
  Release(hw);
  return status;
}

}  // namespace

OMBEL_STATUS ombel_read_phy_reg_mettol(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data) {
  OMBEL_ENTER();
  return MettolAccess(hw, offset, data, true);
}
OMBEL_STATUS ombel_write_phy_reg_mettol(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data) {
  OMBEL_ENTER();
  return MettolAccess(hw, offset, &data, false);
}
OMBEL_STATUS ombel_read_phy_reg_sarvid(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data) {
  OMBEL_ENTER();
  return SarvidAccess(hw, offset, data, true);
}
OMBEL_STATUS ombel_write_phy_reg_sarvid(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data) {
  OMBEL_ENTER();
  return SarvidAccess(hw, offset, &data, false);
}

OMBEL_STATUS __ombel_access_xmdio_reg(OMBEL_HW* hw, std::uint16_t reg, std::uint8_t device,
                                      std::uint16_t* data, bool read) {
  OMBEL_ENTER();
  if (hw->phy.ops.write_reg == nullptr || hw->phy.ops.read_reg == nullptr) return OMBEL_ERR_PHY;
  OMBEL_STATUS status = hw->phy.ops.write_reg(hw, 13, device);
  if (status != OMBEL_SUCCESS) return status;
  status = hw->phy.ops.write_reg(hw, 14, reg);
  if (status != OMBEL_SUCCESS) return status;
  status = hw->phy.ops.write_reg(hw, 13, static_cast<std::uint16_t>(device | 0x4000));
  if (status != OMBEL_SUCCESS) return status;
  status = read ? hw->phy.ops.read_reg(hw, 14, data) : hw->phy.ops.write_reg(hw, 14, *data);
  if (status != OMBEL_SUCCESS) return status;
  return hw->phy.ops.write_reg(hw, 13, 0);
}

OMBEL_STATUS ombel_read_xmdio_reg(OMBEL_HW* hw, std::uint16_t reg, std::uint8_t device, std::uint16_t* data) {
  OMBEL_ENTER();
  return __ombel_access_xmdio_reg(hw, reg, device, data, true);
}

OMBEL_STATUS ombel_write_xmdio_reg(OMBEL_HW* hw, std::uint16_t reg, std::uint8_t device, std::uint16_t data) {
  OMBEL_ENTER();
  return __ombel_access_xmdio_reg(hw, reg, device, &data, false);
}

// ---- defaults ----

OMBEL_STATUS ombel_null_set_page(OMBEL_HW*, std::uint16_t) {
  OMBEL_ENTER();
  return OMBEL_SUCCESS;
}
OMBEL_STATUS ombel_null_read_reg(OMBEL_HW*, std::uint32_t, std::uint16_t*) {
  OMBEL_ENTER();
  return OMBEL_SUCCESS;
}
void ombel_null_phy_generic(OMBEL_HW*) { OMBEL_ENTER(); }
OMBEL_STATUS ombel_null_lplu_state(OMBEL_HW*, bool) {
  OMBEL_ENTER();
  return OMBEL_SUCCESS;
}
OMBEL_STATUS ombel_null_write_reg(OMBEL_HW*, std::uint32_t, std::uint16_t) {
  OMBEL_ENTER();
  return OMBEL_SUCCESS;
}
OMBEL_STATUS ombel_read_i2c_byte_null(OMBEL_HW*, std::uint8_t, std::uint8_t, std::uint8_t*) {
  OMBEL_ENTER();
  return OMBEL_SUCCESS;
}
OMBEL_STATUS ombel_write_i2c_byte_null(OMBEL_HW*, std::uint8_t, std::uint8_t, std::uint8_t) {
  OMBEL_ENTER();
  return OMBEL_SUCCESS;
}

void ombel_init_phy_ops_generic(OMBEL_HW* hw) {
  OMBEL_ENTER();
  OMBEL_PHY_OPERATIONS& ops = hw->phy.ops;
  ops.init_phy_params = &ombel_null_ops_generic;
  ops.acquire = &ombel_null_ops_generic;
  ops.cfg_on_link_up = &ombel_null_ops_generic;
  ops.check_polarity = &ombel_null_ops_generic;
  ops.check_reset_block = &ombel_null_ops_generic;
  ops.sw_reset = &ombel_null_ops_generic;
  ops.force_speed_duplex = &ombel_null_ops_generic;
  ops.get_cfg_done = &ombel_null_ops_generic;
  ops.get_cable_length = &ombel_null_ops_generic;
  ops.get_info = &ombel_null_ops_generic;
  ops.reset = &ombel_null_ops_generic;
  ops.set_page = &ombel_null_set_page;
  ops.read_reg = &ombel_null_read_reg;
  ops.read_reg_locked = &ombel_null_read_reg;
  ops.read_reg_page = &ombel_null_read_reg;
  ops.release = &ombel_null_phy_generic;
  ops.set_d0_lplu_state = &ombel_null_lplu_state;
  ops.set_d3_lplu_state = &ombel_null_lplu_state;
  ops.write_reg = &ombel_null_write_reg;
  ops.write_reg_locked = &ombel_null_write_reg;
  ops.write_reg_page = &ombel_null_write_reg;
  ops.power_up = &ombel_null_phy_generic;
  ops.power_down = &ombel_null_phy_generic;
  ops.read_i2c_byte = &ombel_read_i2c_byte_null;
  ops.write_i2c_byte = &ombel_write_i2c_byte_null;
}

// ---- identification ----

OMBEL_STATUS ombel_get_phy_id(OMBEL_HW* hw) {
  OMBEL_ENTER();
  if (hw->phy.ops.read_reg == nullptr) return OMBEL_SUCCESS;
  for (int round = 0; round < 2; ++round) {
    std::uint16_t value = 0;
    OMBEL_STATUS status = hw->phy.ops.read_reg(hw, 2, &value);
    if (status != OMBEL_SUCCESS) return status;
    hw->phy.id = static_cast<std::uint32_t>(value) << 16;
    ombel_usec_delay(20);
    status = hw->phy.ops.read_reg(hw, 3, &value);
    if (status != OMBEL_SUCCESS) return status;
    hw->phy.id |= value & 0xFFF0u;
    hw->phy.revision = value & 0xFu;
    if (hw->phy.id != 0 && hw->phy.id != 0xFFFFFFF0) break;
  }
  return OMBEL_SUCCESS;
}

OMBEL_PHY_TYPE ombel_phy_type_from_id(std::uint32_t id) {
  switch (id) {
    case 0x01410C20: case 0x01410C30: case 0x01410C50: case 0x01410C90: case 0x01410CC0:
    case 0x01410CD0: case 0x01410DC0: case 0x01410DD0: case 0x01410DF0: case 0x01410EA0:
      return ombel_phy_m88;
    case 0x01410CA0:
      return ombel_phy_sobrant;
    case 0x01410CB0: case 0x01410CB1:
      return ombel_phy_trunsel;
    case 0x01410C00:
      return ombel_phy_pembrix;
    default:
      break;
  }
  if (id == OMBEL_PANDREL_2_PHY_ID) return ombel_phy_pandrel_2;
  if (id == OMBEL_PANDREL_3_PHY_ID) return ombel_phy_pandrel_3;
  if (OmbelDeviceInGroup(OMBEL_ZULMO_PHY_IDS, id)) return ombel_phy_zulmo;
  if (OmbelDeviceInGroup(OMBEL_NIRPO_PHY_IDS, id)) return ombel_phy_nirpo;
  if (OmbelDeviceInGroup(OMBEL_MOSKEL_PHY_IDS, id)) return ombel_phy_moskel;
  if (id == OMBEL_EBBARD_PHY_ID) return ombel_phy_ebbard;
  if (id == OMBEL_NAMRI_PHY_ID) return ombel_phy_namri;
  if (id == OMBEL_LOTTU_PHY_ID) return ombel_phy_lottu;
  if (id == OMBEL_SARVID_PHY_ID) return ombel_phy_sarvid;
  return ombel_phy_unknown;
}

OMBEL_STATUS ombel_find_phy_addr(OMBEL_HW* hw) {
  hw->phy.id = 0;
  for (std::uint32_t address = 0; address < 8; ++address) {
    hw->phy.addr = address;
    for (int i = 0; i < 10; ++i) {
      (void)ombel_get_phy_id(hw);
      if (ombel_phy_type_from_id(hw->phy.id) != ombel_phy_unknown) return OMBEL_SUCCESS;
      ombel_msec_delay(1);
    }
  }
  return OMBEL_ERR_PHY_TYPE;
}

OMBEL_STATUS ombel_check_reset_block_generic(OMBEL_HW* hw) {
  OMBEL_ENTER();
  return (ombel_rd32(hw, kMngCtrl) & 0x00040000) != 0 ? 12 : OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_phy_sw_reset_generic(OMBEL_HW* hw) {
  OMBEL_ENTER();
  if (hw->phy.ops.read_reg == nullptr) return OMBEL_SUCCESS;
  std::uint16_t control = 0;
  OMBEL_STATUS status = hw->phy.ops.read_reg(hw, 0, &control);
  if (status != OMBEL_SUCCESS) return status;
  status = WriteReg(hw, 0, static_cast<std::uint16_t>(control | 0x8000));
  if (status == OMBEL_SUCCESS) ombel_usec_delay(1);
  return status;
}

OMBEL_STATUS ombel_phy_hw_reset_generic(OMBEL_HW* hw) {
  OMBEL_ENTER();
  if (hw->phy.ops.check_reset_block != nullptr && hw->phy.ops.check_reset_block(hw) != 0) {
    return OMBEL_SUCCESS;
  }
  OMBEL_STATUS status = Acquire(hw);
  if (status != OMBEL_SUCCESS) return status;
  const std::uint32_t ctrl = ombel_rd32(hw, OMBEL_CTRL);
  ombel_wr32(hw, OMBEL_CTRL, ctrl | 0x80000000);
  ombel_flush(hw);
  ombel_usec_delay(hw->phy.reset_delay_us);
  ombel_wr32(hw, OMBEL_CTRL, ctrl);
  ombel_flush(hw);
  ombel_usec_delay(150);
  Release(hw);
  status = hw->phy.ops.get_cfg_done != nullptr ? hw->phy.ops.get_cfg_done(hw) : OMBEL_SUCCESS;
  if (hw->mac.device_quirk && hw->phy.id == 0x01410CD0) (void)WriteReg(hw, 24, 0x4104);
  return status;
}

OMBEL_STATUS ombel_get_cfg_done_generic(OMBEL_HW*) {
  OMBEL_ENTER();
  ombel_msec_delay(10);
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_phy_reset_dsp_generic(OMBEL_HW* hw) {
  OMBEL_ENTER();
  if (hw->phy.ops.write_reg == nullptr) return OMBEL_SUCCESS;
  OMBEL_STATUS status = hw->phy.ops.write_reg(hw, 30, 0x00C1);
  if (status == OMBEL_SUCCESS) status = hw->phy.ops.write_reg(hw, 30, 0);
  return status;
}

void ombel_phy_copper_power_up(OMBEL_HW* hw) {
  std::uint16_t control = 0;
  (void)ReadReg(hw, 0, &control);
  (void)WriteReg(hw, 0, static_cast<std::uint16_t>(control & ~0x0800u));
}

void ombel_phy_copper_power_down(OMBEL_HW* hw) {
  std::uint16_t control = 0;
  (void)ReadReg(hw, 0, &control);
  (void)WriteReg(hw, 0, static_cast<std::uint16_t>(control | 0x0800));
  ombel_msec_delay(1);
}

OMBEL_STATUS ombel_set_d3_lplu_state_generic(OMBEL_HW* hw, bool active) {
  OMBEL_ENTER();
  if (hw->phy.ops.read_reg == nullptr) return OMBEL_SUCCESS;
  std::uint16_t power = 0;
  OMBEL_STATUS status = hw->phy.ops.read_reg(hw, 25, &power);
  if (status != OMBEL_SUCCESS) return status;
  std::uint16_t config = 0;
  if (!active) {
    status = WriteReg(hw, 25, static_cast<std::uint16_t>(power & ~0x4u));
    if (status != OMBEL_SUCCESS) return status;
    if (hw->phy.brastel == 1 || hw->phy.brastel == 2) {
      status = hw->phy.ops.read_reg(hw, 16, &config);
      if (status != OMBEL_SUCCESS) return status;
      config = hw->phy.brastel == 1 ? static_cast<std::uint16_t>(config | 0x0080)
                                    : static_cast<std::uint16_t>(config & ~0x0080u);
      status = WriteReg(hw, 16, config);
    }
    return status;
  }
  const std::uint16_t advertised = hw->phy.autoneg_advertised;
  if (advertised != 0x2F && advertised != 0x0F && advertised != 0x03) return OMBEL_SUCCESS;
  status = WriteReg(hw, 25, static_cast<std::uint16_t>(power | 0x4));
  if (status != OMBEL_SUCCESS) return status;
  status = hw->phy.ops.read_reg(hw, 16, &config);
  if (status != OMBEL_SUCCESS) return status;
  return WriteReg(hw, 16, static_cast<std::uint16_t>(config & ~0x0080u));
}

OMBEL_STATUS ombel_phy_init_script_pandrel3(OMBEL_HW* hw) {
  OMBEL_ENTER();
  OMBEL_MSG("%s: Running PANDREL 3 PHY init script\n");
  static constexpr std::uint16_t kScript[32][2] = {
      {0x2F5B, 0x9018}, {0x2F52, 0x0000}, {0x2FB1, 0x8B24}, {0x2FB2, 0xF8F0}, {0x2010, 0x10B0},
      {0x2011, 0x0000}, {0x20DD, 0x249A}, {0x20DE, 0x00D3}, {0x28B4, 0x04CE}, {0x2F70, 0x29E4},
      {0x0000, 0x0140}, {0x1F30, 0x1606}, {0x1F31, 0xB814}, {0x1F35, 0x002A}, {0x1F3E, 0x0067},
      {0x1F54, 0x0065}, {0x1F55, 0x002A}, {0x1F56, 0x002A}, {0x1F72, 0x3FB0}, {0x1F76, 0xC0FF},
      {0x1F77, 0x1DEC}, {0x1F78, 0xF9EF}, {0x1F79, 0x0210}, {0x1895, 0x0003}, {0x1796, 0x0008},
      {0x1798, 0xD008}, {0x1898, 0xD918}, {0x187A, 0x0800}, {0x0019, 0x008D}, {0x001B, 0x2080},
      {0x0014, 0x0045}, {0x0000, 0x1340}};
  for (const auto& step : kScript) (void)WriteReg(hw, step[0], step[1]);
  return OMBEL_SUCCESS;
}
