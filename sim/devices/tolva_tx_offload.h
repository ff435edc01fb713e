// Transmit offloads of the simulated 1G controller, applied to a gathered
// packet (Ethernet frame without FCS) as its descriptors asked: IPv4 header
// checksum, TCP/UDP checksum with the pseudo header (whatever the field held),
// the legacy form's plain 16-bit sum from a start offset, and segmentation of
// a TCP (or UDP) packet by the maximum segment size with the IP length and
// identification, TCP sequence number and flags of each segment fixed up.
// Offsets that do not fit the packet leave it as it is.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

struct TolvaTxOffload {
  // Legacy form: the ones-complement sum from start to the end, stored at at.
  bool plain_sum = false;
  std::size_t plain_start = 0;
  std::size_t plain_at = 0;
  // Extended and advanced forms.
  bool ip_checksum = false;
  bool l4_checksum = false;
  bool segment = false;
  bool ipv4 = true;
  std::uint8_t l4_protocol = 6;   // 6 TCP, 17 UDP, 0 none
  std::size_t l3 = 14;            // IP header
  std::size_t l4 = 34;            // L4 header
  std::size_t ip_checksum_at = 24;
  std::size_t l4_checksum_at = 50;
  std::size_t header = 54;        // bytes copied in front of every segment
  std::uint32_t mss = 0;
};

// Segments fewer than this are refused (the packet is not sent).
inline constexpr std::uint32_t kTolvaMinimumMss = 64;

// The frames the packet becomes (one without segmentation; none for a
// segmentation request the model refuses).
std::vector<std::vector<std::uint8_t>> TolvaApplyOffloads(std::vector<std::uint8_t> frame, const TolvaTxOffload& o);

// The ones-complement sum of a byte run folded to 16 bits (not inverted).
std::uint16_t TolvaOnesSum(const std::uint8_t* p, std::size_t n, std::uint32_t seed = 0);

}  // namespace sim
