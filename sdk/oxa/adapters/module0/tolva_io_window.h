// The 1G adapter's I/O-mapped register window: the register offset is
// written at the adapter's I/O base and the data moves at base + 4.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/deviceops_i.h"
#include "sdk/oxa/src/oxatypes.h"

inline constexpr OXA_STATUS TOLVA_IO_WINDOW_BAD_OFFSET = 0xC86A2006;  // offset above 0x1FFFF
inline constexpr OXA_STATUS TOLVA_IO_WINDOW_NO_IO_BASE = 0xC86A8002;  // adapter without I/O BAR

OXA_STATUS _OxaTolvaReadMacRegister32IoMapped(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                              std::uint32_t* value);
OXA_STATUS _OxaTolvaWriteMacRegister32IoMapped(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                               std::uint32_t value);
