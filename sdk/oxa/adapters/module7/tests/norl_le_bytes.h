// Little-endian field access for the tests' byte buffers: descriptors,
// firmware buffers, packages and images are read and written with these.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace norl_test {

inline std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t Get32(const std::uint8_t* p) {
  return Get16(p) | (static_cast<std::uint32_t>(Get16(p + 2)) << 16);
}
inline void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Put32(std::uint8_t* p, std::uint32_t v) {
  Put16(p, static_cast<std::uint16_t>(v));
  Put16(p + 2, static_cast<std::uint16_t>(v >> 16));
}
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
