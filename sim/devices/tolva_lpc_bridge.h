// The platform's chipset LPC bridge as the chipset-integrated 1G LAN's
// diagnostics see it: configuration dword 60 (byte 0xF0) holds the
// root-complex register block's base with its enable bit 0, and the block
// (0x4000 bytes of physical memory) carries the SPI flash controller's
// vendor-specific component capabilities: VSCC at 0x30E0 (first chipset
// generation, the value in bits 8-31), LVSCC at 0x38C4 and UVSCC at 0x38C8.
//
// Machine description: "model": {"kind": "tolva_lpc_bridge",
//   "base": "0xFED1C000" (aligned to 0x4000; 0: no block, dword 60 reads 0),
//   "vscc": "0x...", "lvscc": "0x...", "uvscc": "0x..." (the dwords as held)}
#pragma once
#include <memory>

#include "sim/description.h"

namespace sim {

class DeviceModel;
struct PciFunction;

std::shared_ptr<DeviceModel> MakeTolvaLpcBridgeModel(const Fields& model, PciFunction& function);

}  // namespace sim
