// PHY register access of the 10G hardware code (see varn_phy.h).
#include "sdk/oxa/adapters/module3/varn_phy.h"

#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_osdep.h"

namespace {

// MDI single command and data registers.
constexpr std::uint32_t kMsca = 0x0425C;
// One data register serves both directions: write data goes in the low half, read data comes back
// in the high half.
constexpr std::uint32_t kMsrwd = 0x04260;
constexpr std::uint32_t kMscaRegisterMask = 0xFFFF;   // bits 0-15: register address
constexpr std::uint32_t kMscaDeviceShift = 16;        // bits 16-20: MDIO device
constexpr std::uint32_t kMscaPhyShift = 21;           // bits 21-25: PHY address
constexpr std::uint32_t kMscaOpAddress = 0u << 26;
constexpr std::uint32_t kMscaOpWrite = 1u << 26;
constexpr std::uint32_t kMscaOpRead = 3u << 26;
constexpr std::uint32_t kMscaStart = 1u << 30;        // set by software, cleared when done
constexpr std::uint32_t kMsrwdReadShift = 16;         // read data in bits 16-31
constexpr int kMdiPolls = 100;
constexpr std::uint32_t kMdiPollMicroseconds = 10;

// Builds one command word; masking keeps an oversized field from spilling into its neighbour.
// Reading register 0x0020 of device 7 on PHY address 0 gives 0x20 | 0x70000 | 0x0C000000 |
// 0x40000000 = 0x4C070020.
std::uint32_t Command(const VARN_HW* hw, std::uint32_t reg, std::uint32_t mmd, std::uint32_t op) {
  return (reg & kMscaRegisterMask) | ((mmd & 0x1F) << kMscaDeviceShift) | ((hw->phy.mdio_addr & 0x1F) << kMscaPhyShift) |
         op | kMscaStart;
}

// Issues one MDI command and waits for it to finish.
bool RunCommand(VARN_HW* hw, std::uint32_t command) {
  varn_wr32(hw, kMsca, command);
  // The delay comes before each check, so a command costs at least 10 microseconds, and one that
  // never finishes is given up after 100 polls, about 1 ms.
  for (int i = 0; i < kMdiPolls; ++i) {
    varn_usec_delay(kMdiPollMicroseconds);
    if ((varn_rd32(hw, kMsca) & kMscaStart) == 0) return true;
  }
  return false;
}

std::uint32_t PhySync(const VARN_HW* hw) { return hw->phy.semaphore_mask; }

}  // namespace

VARN_STATUS varn_read_phy_reg_mdi(VARN_HW* hw, std::uint32_t reg, std::uint32_t mmd, std::uint16_t* data) {
  if (data == nullptr) return VARN_ERR_PHY;
  // Clause 45 needs two bus cycles: the address command selects the register inside the device,
  // and the following command moves the data. The pair must not be interleaved with another access
  // to the same PHY, which is why the generic routines hold the semaphore around both.
  if (!RunCommand(hw, Command(hw, reg, mmd, kMscaOpAddress))) {
    varn_debug("%s: PHY address command did not complete.\n", "varn_read_phy_reg_mdi");
    varn_debug("%s: PHY address command did not complete, returning VARN_ERR_PHY\n", "varn_read_phy_reg_mdi");
    return VARN_ERR_PHY;
  }
  // A failure in either cycle returns before *data is written, so the caller's variable keeps its
  // earlier content.
  if (!RunCommand(hw, Command(hw, reg, mmd, kMscaOpRead))) {
    varn_debug("%s: PHY read command didn't complete\n", "varn_read_phy_reg_mdi");
    varn_debug("%s: PHY read command didn't complete, returning VARN_ERR_PHY\n", "varn_read_phy_reg_mdi");
    return VARN_ERR_PHY;
  }
  *data = static_cast<std::uint16_t>(varn_rd32(hw, kMsrwd) >> kMsrwdReadShift);
  return VARN_SUCCESS;
}

VARN_STATUS varn_write_phy_reg_mdi(VARN_HW* hw, std::uint32_t reg, std::uint32_t mmd, std::uint16_t data) {
  // The data register is loaded first because the write command sends what it holds at that
  // moment. The address command between them leaves it alone.
  varn_wr32(hw, kMsrwd, data);
  if (!RunCommand(hw, Command(hw, reg, mmd, kMscaOpAddress))) {
    varn_debug("%s: PHY address cmd didn't complete\n\n", "varn_write_phy_reg_mdi");
    return VARN_ERR_PHY;
  }
  if (!RunCommand(hw, Command(hw, reg, mmd, kMscaOpWrite))) {
    varn_debug("%s: PHY write cmd didn't complete\n\n", "varn_write_phy_reg_mdi");
    return VARN_ERR_PHY;
  }
  return VARN_SUCCESS;
}

VARN_STATUS varn_read_phy_reg_generic(VARN_HW* hw, std::uint32_t reg, std::uint32_t mmd, std::uint16_t* data) {
  varn_entering("varn_read_phy_reg_generic");
  // Whatever the reason for a refused semaphore, the caller sees VARN_ERR_SWFW_SYNC, and no MDIO
  // traffic has taken place.
  if (varn_mac_acquire_swfw_sync(hw, PhySync(hw)) != VARN_SUCCESS) return VARN_ERR_SWFW_SYNC;
  const VARN_STATUS status =
      hw->phy.ops.read_reg_mdi != nullptr ? hw->phy.ops.read_reg_mdi(hw, reg, mmd, data) : VARN_NOT_IMPLEMENTED;
  // Reached after a failed or unimplemented MDIO access as well, so the semaphore is given back on
  // every path that obtained it. The status returned is that of the access.
  varn_mac_release_swfw_sync(hw, PhySync(hw));
  return status;
}

VARN_STATUS varn_write_phy_reg_generic(VARN_HW* hw, std::uint32_t reg, std::uint32_t mmd, std::uint16_t data) {
  varn_entering("varn_write_phy_reg_generic");
  if (varn_mac_acquire_swfw_sync(hw, PhySync(hw)) != VARN_SUCCESS) return VARN_ERR_SWFW_SYNC;
  const VARN_STATUS status =
      hw->phy.ops.write_reg_mdi != nullptr ? hw->phy.ops.write_reg_mdi(hw, reg, mmd, data) : VARN_NOT_IMPLEMENTED;
  varn_mac_release_swfw_sync(hw, PhySync(hw));
  return status;
}

// Fills empty slots only, so routines installed earlier for a particular MAC or PHY survive, and
// calling it again changes nothing. The generic routines look up the MDI slot on each call, so
// replacing read_reg_mdi alone also changes what read_reg does.
void varn_init_phy_register_ops(VARN_HW* hw) {
  VARN_PHY_OPERATIONS& phy = hw->phy.ops;
  if (phy.read_reg_mdi == nullptr) phy.read_reg_mdi = varn_read_phy_reg_mdi;
  if (phy.write_reg_mdi == nullptr) phy.write_reg_mdi = varn_write_phy_reg_mdi;
  if (phy.read_reg == nullptr) phy.read_reg = varn_read_phy_reg_generic;
  if (phy.write_reg == nullptr) phy.write_reg = varn_write_phy_reg_generic;
#if OXA_PHY_OWNERSHIP_EX
  if (phy.read_reg_unlocked == nullptr) phy.read_reg_unlocked = varn_read_phy_reg_unlocked_generic;
  if (phy.write_reg_unlocked == nullptr) phy.write_reg_unlocked = varn_write_phy_reg_unlocked_generic;
#endif
  // A mask of 0 means not chosen yet. Port 0 gets the PHY0 bit and any other lan_id the PHY1 bit;
  // PhySync hands this mask to each acquire and release.
  if (hw->phy.semaphore_mask == 0) hw->phy.semaphore_mask = hw->bus.lan_id != 0 ? VARN_SYNC_PHY1 : VARN_SYNC_PHY0;
}

#if OXA_PHY_OWNERSHIP_EX

VARN_STATUS varn_read_phy_reg_unlocked_generic(VARN_HW* hw, std::uint32_t reg, std::uint32_t mmd,
                                               std::uint16_t* data) {
  varn_entering("varn_read_phy_reg_unlocked_generic");
  // The slot is called directly, without acquire or release. Calling this without already holding
  // the semaphore would let another user's commands fall between the address and data cycles.
  if (hw->phy.ops.read_reg_mdi == nullptr) return VARN_NOT_IMPLEMENTED;
  return hw->phy.ops.read_reg_mdi(hw, reg, mmd, data);
}

VARN_STATUS varn_write_phy_reg_unlocked_generic(VARN_HW* hw, std::uint32_t reg, std::uint32_t mmd,
                                                std::uint16_t data) {
  varn_entering("varn_write_phy_reg_unlocked_generic");
  if (hw->phy.ops.write_reg_mdi == nullptr) return VARN_NOT_IMPLEMENTED;
  return hw->phy.ops.write_reg_mdi(hw, reg, mmd, data);
}

VARN_STATUS varn_read_phy_reg_unlocked(VARN_HW* hw, std::uint32_t reg, std::uint32_t mmd, std::uint16_t* data) {
  // An id of 0 means the PHY has not been identified. The result is ignored: the access depends
  // only on the slot being filled, and while the id stays 0 the next call tries again.
  if (hw->phy.id == 0) (void)varn_identify_phy(hw);
  if (hw->phy.ops.read_reg_unlocked == nullptr) return VARN_NOT_IMPLEMENTED;
  return hw->phy.ops.read_reg_unlocked(hw, reg, mmd, data);
}

VARN_STATUS varn_write_phy_reg_unlocked(VARN_HW* hw, std::uint32_t reg, std::uint32_t mmd, std::uint16_t data) {
  if (hw->phy.id == 0) (void)varn_identify_phy(hw);
  if (hw->phy.ops.write_reg_unlocked == nullptr) return VARN_NOT_IMPLEMENTED;
  return hw->phy.ops.write_reg_unlocked(hw, reg, mmd, data);
}

VARN_STATUS varn_acquire_swfw_sync_Mendoa_keep(VARN_HW* hw, std::uint32_t mask) {
  varn_entering("varn_acquire_swfw_sync_Mendoa_keep");
  // A missing slot and a refused first step both come back as VARN_ERR_SWFW_SYNC, with nothing
  // held. The second step below passes on its own status instead.
  if (hw->mac.ops.acquire_swfw_sync == nullptr || hw->mac.ops.acquire_swfw_sync(hw, mask) != VARN_SUCCESS) {
    return VARN_ERR_SWFW_SYNC;
  }
  // On success the bits of both steps remain held on return, so the caller owns them and has to
  // release both the mask and the PHY bits with the token.
  const VARN_STATUS status = hw->mac.ops.acquire_swfw_sync(hw, hw->phy.semaphore_mask | VARN_SYNC_TOKEN);
  // A failed second step must not leave the first one's bits held: nobody
  // would release them.
  if (status != VARN_SUCCESS) varn_mac_release_swfw_sync(hw, mask);
  return status;
}

#endif
