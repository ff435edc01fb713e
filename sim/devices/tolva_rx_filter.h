// Receive classification of the simulated 1G controller: which frames the
// MAC accepts (receive control bits, receive addresses and pools, multicast
// table, broadcast, VLAN filter table) and which queue a frame goes to
// (5-tuple filters, EtherType filters, pools, RSS with the Toeplitz hash over
// the programmed key and redirection table). It only reads registers, through
// the reader it is given; frames are Ethernet frames without FCS.
//
// Registers read (byte offsets):
//   0x0100                 receive control: bit 3 unicast promiscuous, bit 4 multicast
//                          promiscuous, bits 12-13 multicast offset, bit 15 broadcast,
//                          bit 18 VLAN filter enable
//   0x5000 bits 8, 9       IP / L4 checksum checking
//   0x5200-0x53FC          multicast table (4096 bits)
//   0x5400 + 8i / +4       receive address i low / high (bit 31 valid, bits 18-25 pool);
//                          entries 16-23 at 0x54E0 + 8(i - 16)
//   0x5600-0x57FC          VLAN filter table
//   0x5818                 bits 0-2 queue mode (1, 2: RSS; 3: pools), bits 16-23 hash fields
//   0x59E0 + 4n            5-tuple filter n: bits 0-7 protocol, bits 16-18 queue, bit 28
//                          protocol not compared; 0 = unused
//   0x5A80 + 4n            its port: bits 0-15 destination port as the frame carries it
//                          (network order read little-endian), bit 17 port not compared
//   0x5C00-0x5C7C          RSS redirection table, byte j of register i = entry 4i + j (bits 0-3)
//   0x5C80-0x5CA4          RSS key, byte k in byte (k mod 4) of word k / 4
//   0x5CB0 + 4n            EtherType filter n: bits 0-15 EtherType, bits 16-18 queue, bit 31 on
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace sim {

inline constexpr std::uint32_t kTolvaRegRctl = 0x0100;
inline constexpr std::uint32_t kTolvaRegRxcsum = 0x5000;
inline constexpr std::uint32_t kTolvaRegMta = 0x5200;
inline constexpr std::uint32_t kTolvaRegRar = 0x5400;
inline constexpr std::uint32_t kTolvaRegRarHigh16 = 0x54E0;
inline constexpr std::uint32_t kTolvaRegVfta = 0x5600;
inline constexpr std::uint32_t kTolvaRegMrqc = 0x5818;
inline constexpr std::uint32_t kTolvaRegTupleQueue = 0x59E0;
inline constexpr std::uint32_t kTolvaRegTuplePort = 0x5A80;
inline constexpr std::uint32_t kTolvaRegReta = 0x5C00;
inline constexpr std::uint32_t kTolvaRegRssKey = 0x5C80;
inline constexpr std::uint32_t kTolvaRegEtherType = 0x5CB0;

// Receive-control bits the classification uses.
inline constexpr std::uint32_t kTolvaRctlUnicastPromiscuous = 1u << 3;
inline constexpr std::uint32_t kTolvaRctlMulticastPromiscuous = 1u << 4;
inline constexpr std::uint32_t kTolvaRctlBroadcast = 1u << 15;
inline constexpr std::uint32_t kTolvaRctlVlanFilter = 1u << 18;

// What the controller offers for classification.
struct TolvaFilterShape {
  std::uint32_t receive_addresses = 16;
  std::uint32_t queues = 1;
  bool pool_bits = false;   // the pool is one bit of 18-25 (else a number there)
  bool filters = false;     // 5-tuple and EtherType filters, RSS
};

// The classification of one frame.
struct TolvaRxVerdict {
  bool accept = false;
  std::uint32_t queue = 0;
  std::optional<std::uint32_t> pool;   // the pool that chose the queue (queue mode 3)
  std::optional<std::uint16_t> vlan;   // the tag the frame carried (TCI)
  bool broadcast = false;
  bool multicast = false;
  std::uint32_t rss_hash = 0;
  std::uint8_t rss_type = 0;           // 1 TCP/IPv4, 2 IPv4, 3 TCP/IPv6, 5 IPv6; 0 none
  std::uint16_t packet_type = 0;       // bit 0 IPv4, 2 IPv6, 4 TCP, 5 UDP (shifted to bits 4+ in write-backs)
  std::optional<std::uint8_t> ethertype_filter;  // index of the EtherType filter that matched
};

using TolvaRegisterReader = std::function<std::uint32_t(std::uint32_t offset)>;

// The Toeplitz hash of input over a key (at least input + 4 bytes long).
std::uint32_t TolvaToeplitz(std::span<const std::uint8_t> key, std::span<const std::uint8_t> input);

// Multicast table bit of a destination address for a multicast offset 0-3.
std::uint32_t TolvaMulticastHash(const std::uint8_t* destination, unsigned offset);

TolvaRxVerdict TolvaClassify(std::span<const std::uint8_t> frame, const TolvaFilterShape& shape,
                             const TolvaRegisterReader& reg);

// Where the IP and L4 headers of a frame are (Ethernet II, one optional
// 802.1Q tag); false when it is not IPv4/IPv6.
struct TolvaFrameLayout {
  std::size_t l3 = 0;
  std::size_t l4 = 0;
  bool ipv4 = false;
  std::uint8_t protocol = 0;
};
bool TolvaParseFrame(std::span<const std::uint8_t> frame, TolvaFrameLayout* out);

}  // namespace sim
