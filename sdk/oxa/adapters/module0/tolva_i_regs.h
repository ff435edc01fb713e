// Register access of the module's small operations that act on what a
// register holds and not on how the access went: a failed read gives 0, a
// failed write is not reported.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/device_i.h"

inline std::uint32_t _OxaTolvaRead32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset) {
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(handle, offset, &value);
  return value;
}

inline void _OxaTolvaWrite32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value) {
  (void)OxaWriteMacRegister32(handle, offset, value);
}
