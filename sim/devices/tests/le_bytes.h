// The names the device tests use for little-endian fields in descriptors and
// buffers, as host software lays them out.
#pragma once
#include <cstdint>

#include "sim/le_bytes.h"

namespace sim::testbytes {

inline std::uint16_t Le16(const std::uint8_t* p) { return le::Get16(p); }
inline std::uint32_t Le32(const std::uint8_t* p) { return le::Get32(p); }
inline void SetLe16(std::uint8_t* p, std::uint16_t v) { le::Put16(p, v); }
inline void SetLe32(std::uint8_t* p, std::uint32_t v) { le::Put32(p, v); }

}  // namespace sim::testbytes
