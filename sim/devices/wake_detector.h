// The wake-up detector of the 1G and 10G controllers: which wake-up status
// bits a received frame sets, before the filter register selects them.
// Bit 1 a magic packet (six 0xFF bytes, then the station address 16 times,
// anywhere after the two addresses), bit 2 the station address as
// destination (exact), bit 3 a group destination (multicast; broadcast is
// one too), bit 4 the broadcast destination.
#pragma once
#include <cstddef>
#include <cstdint>

namespace sim {

inline constexpr std::uint32_t kWakeMagic = 1u << 1;
inline constexpr std::uint32_t kWakeExact = 1u << 2;
inline constexpr std::uint32_t kWakeMulticast = 1u << 3;
inline constexpr std::uint32_t kWakeBroadcast = 1u << 4;

// frame: the frame from its destination address on (n bytes, any FCS
// included or not); station: the 6-byte address of receive entry 0.
std::uint32_t WakeUpBits(const std::uint8_t* frame, std::size_t n, const std::uint8_t* station);

}  // namespace sim
