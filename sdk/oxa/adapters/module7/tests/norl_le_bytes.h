// Little-endian field access for the tests' byte buffers: descriptors,
// firmware buffers, packages and images are read and written with these.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/le_bytes.h"

namespace norl_test {

using sim::le::Get16;
using sim::le::Get32;
using sim::le::Put16;
using sim::le::Put32;

// The bytes of a record laid out as the hardware sees it (a descriptor).
template <class Record>
std::uint8_t* RecordBytes(Record& r) {
  return reinterpret_cast<std::uint8_t*>(&r);
}
inline void Put16(std::vector<std::uint8_t>& v, std::size_t at, std::uint16_t x) { Put16(v.data() + at, x); }
inline void Put32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) { Put32(v.data() + at, x); }
inline std::uint16_t Get16(const std::vector<std::uint8_t>& v, std::size_t at) { return Get16(v.data() + at); }
inline std::uint32_t Get32(const std::vector<std::uint8_t>& v, std::size_t at) { return Get32(v.data() + at); }

}  // namespace norl_test
