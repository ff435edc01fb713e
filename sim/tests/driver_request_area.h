// A control request's area as the driver stand-in reads it: the request
// number (8 bytes), the payload size (4 bytes), padding to 16, then the
// payload, written and read at payload offsets.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace sim_test {

struct DriverRequestArea {
  std::vector<std::uint8_t> bytes;
  DriverRequestArea(std::uint64_t number, std::uint32_t payload_size, std::size_t room = 67328)
      : bytes(16 + room, 0) {
    std::memcpy(bytes.data(), &number, 8);
    std::memcpy(bytes.data() + 8, &payload_size, 4);
  }
  template <typename T>
  void Put(std::uint32_t offset, T v) { std::memcpy(bytes.data() + 16 + offset, &v, sizeof v); }
  template <typename T>
  T Get(std::uint32_t offset) const {
    T v;
    std::memcpy(&v, bytes.data() + 16 + offset, sizeof v);
    return v;
  }
};

}  // namespace sim_test
