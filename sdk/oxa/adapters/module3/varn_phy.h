// PHY register access of the 10G hardware code: clause-45 MDIO through the
// MAC's MDI command registers, and the register operations that take the
// PHY's software/firmware semaphore around it. In zemlo's build of the SDK
// (OXA_PHY_OWNERSHIP_EX=1) also the unlocked operations, used while the
// adapter layer holds the PHY-flash ownership that kept the semaphore, and
// the MendoEM_a acquire-and-keep.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module3/varn_type.h"

// Raw MDIO to the PHY at hw->phy.mdio_addr (no semaphore): 0, or VARN_ERR_PHY
// when the MDI command does not finish.
VARN_STATUS varn_read_phy_reg_mdi(VARN_HW* hw, std::uint32_t reg, std::uint32_t mmd, std::uint16_t* data);
VARN_STATUS varn_write_phy_reg_mdi(VARN_HW* hw, std::uint32_t reg, std::uint32_t mmd, std::uint16_t data);

// The same under the PHY semaphore (hw->phy.semaphore_mask): acquire, MDIO,
// release; VARN_ERR_SWFW_SYNC when the semaphore is not granted.
VARN_STATUS varn_read_phy_reg_generic(VARN_HW* hw, std::uint32_t reg, std::uint32_t mmd, std::uint16_t* data);
VARN_STATUS varn_write_phy_reg_generic(VARN_HW* hw, std::uint32_t reg, std::uint32_t mmd, std::uint16_t data);

// Installs the PHY register operations above (and the unlocked ones in
// zemlo's build) and the PHY semaphore mask of the record's LAN port, where
// the record has none yet.
void varn_init_phy_register_ops(VARN_HW* hw);

#if OXA_PHY_OWNERSHIP_EX
// MDIO without the semaphore: the caller holds it.
VARN_STATUS varn_read_phy_reg_unlocked_generic(VARN_HW* hw, std::uint32_t reg, std::uint32_t mmd,
                                               std::uint16_t* data);
VARN_STATUS varn_write_phy_reg_unlocked_generic(VARN_HW* hw, std::uint32_t reg, std::uint32_t mmd,
                                                std::uint16_t data);
// The unlocked operations of the record (0x7FFFFFFF when empty), after
// identifying the PHY while its id is 0.
VARN_STATUS varn_read_phy_reg_unlocked(VARN_HW* hw, std::uint32_t reg, std::uint32_t mmd, std::uint16_t* data);
VARN_STATUS varn_write_phy_reg_unlocked(VARN_HW* hw, std::uint32_t reg, std::uint32_t mmd, std::uint16_t data);
// MendoEM_a acquire-and-keep: the mask's semaphore, then the PHY semaphore
// with the PHY token; nothing taken here is given back here.
VARN_STATUS varn_acquire_swfw_sync_Mendoa_keep(VARN_HW* hw, std::uint32_t mask);
#endif
