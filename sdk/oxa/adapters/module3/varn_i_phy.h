// The 10G module's PHY register operations and, in zemlo's build of the SDK
// (OXA_PHY_OWNERSHIP_EX=1), the PHY-flash ownership that keeps the NVM
// semaphore. While the adapter layer's PHY-flash ownership is held with the
// semaphore kept (Owned set), PHY register access goes without the PHY
// semaphore; otherwise every access takes and gives it back.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/device_i.h"

OXA_STATUS _OxaVarnReadPhyRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint16_t* value);
OXA_STATUS _OxaVarnReadPhyRegister16Ex(OXA_ADAPTER_HANDLE handle, std::uint32_t device, std::uint32_t reg,
                                       std::uint16_t* value);
OXA_STATUS _OxaVarnWritePhyRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint16_t value);
OXA_STATUS _OxaVarnWritePhyRegister16Ex(OXA_ADAPTER_HANDLE handle, std::uint32_t device, std::uint32_t reg,
                                        std::uint16_t value);

#if OXA_PHY_OWNERSHIP_EX
// AcquirePhyFlashOwnershipEx: the NVM ownership through the acquire-and-keep
// semaphore operation; remembered in the family record for the release.
OXA_STATUS _OxaVarnAcquirePhyFlashOwnershipEx(OXA_ADAPTER_HANDLE handle);
// Up to 10 tries while FLA bit 30 is clear, 800 ms after each failed one;
// 0xC86A0004 after the tenth. The mode is not used.
OXA_STATUS _OxaVarnAcquireFlashOwnershipKeep(OXA_ADAPTER_HANDLE handle, BOOLEAN mode);
// Gives back what the kept ownership holds. FALSE when it holds nothing.
bool _OxaVarnReleaseKeptPhyFlashOwnership(OXA_ADAPTER_HANDLE handle);
// Installs the four PHY register operations in zemlo's build (the hardware
// record's PHY operations are installed by the open: varn_init_phy_register_ops).
void _OxaVarnSetupPhyAccessOperations(OXA_ADAPTER_STRUCTURE* adapter);
#endif
