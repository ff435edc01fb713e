// The Skimmet flow-steering table of a simulated 10G controller (Frandle and
// later): the control register with its initialisation-done bit, the
// command register with its completion bits, the filter fields, the input
// masks and the two hash-key registers. The table holds perfect filters
// (a 13-bit bucket, a software id and the masked fields) or signature
// filters (15-bit bucket and 15-bit signature); it hashes a received flow
// with the keys its registers hold and steers it by the filter it finds.
//
// Commands act when written (the table latches the hash register with the
// command); the completion bits clear after a set time. Until the table is
// initialised commands stay pending and do nothing. Knob "stuck": the table
// never finishes an initialisation.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/devices/varn_nvm.h"

namespace sim {

struct VarnSkimmetConfig {
  bool stuck = false;
  std::uint64_t init_ns = 1'500'000;   // control write until initialisation done
  std::uint64_t command_ns = 15'000;   // command write until its completion bits clear
};

// A received flow as the parser hands it to the table; multi-byte values in
// host order, addresses and the flexible bytes as they lie in the packet.
struct VarnSkimmetPacket {
  std::uint8_t pool = 0;
  std::uint8_t l4 = 0;  // 0 none, 1 UDP, 2 TCP, 3 SCTP
  bool ipv6 = false;
  bool tunnelled = false;
  std::uint16_t vlan = 0;  // tag control: priority 15:13, id 11:0
  std::array<std::uint8_t, 16> dst{};
  std::array<std::uint8_t, 16> src{};
  std::array<std::uint8_t, 6> inner_mac{};
  std::uint16_t tunnel_type = 0;
  std::uint32_t tunnel_id = 0;
  std::uint16_t src_port = 0;
  std::uint16_t dst_port = 0;
  std::array<std::uint8_t, 2> flex{};
};

struct VarnSkimmetHit {
  bool matched = false;
  bool dropped = false;
  std::uint8_t queue = 0;       // the filter's queue, or the drop queue
  std::uint16_t soft_id = 0;    // perfect filters
};

class VarnSkimmet {
 public:
  static constexpr std::uint32_t kFirst = 0x0EE00;
  static constexpr std::uint32_t kLast = 0x0EE7C;

  VarnSkimmet(VarnGeneration generation, VarnSkimmetConfig config);

  // BAR 0 accesses; false when the offset is not the table's.
  bool Read(std::uint32_t offset, std::uint32_t* value);
  bool Write(std::uint32_t offset, std::uint32_t value);

  // Steers a received flow (counts a match or a miss).
  VarnSkimmetHit Classify(const VarnSkimmetPacket& packet);

  bool ready();
  bool perfect_mode() const { return perfect_; }
  // Where a frame's flexible bytes lie: control bits 16-20, in 16-bit words.
  std::size_t flex_offset() const { return 2 * ((control_ >> 16) & 0x1Fu); }
  std::size_t filters() const { return perfect_ ? perfect_filters_.size() : signature_filters_.size(); }
  std::uint32_t capacity() const;

  // The table's hashes over the 14 words of its hash input (public for
  // benches that place filters by hand).
  static std::uint32_t BucketHash(const std::array<std::uint32_t, 14>& words, std::uint32_t key);
  static std::uint32_t SignatureHash(std::uint32_t first, std::uint32_t common, std::uint32_t bucket_key,
                                     std::uint32_t signature_key);
  // The hash input of a packet under the current masks and mode.
  std::array<std::uint32_t, 14> HashInput(const VarnSkimmetPacket& packet) const;

 private:
  struct PerfectFilter {
    std::uint16_t bucket;
    std::uint16_t soft_id;
    std::uint32_t src, dst, ports, vlan, cloud_mac, cloud_mac_high, tunnel_id;
    std::uint8_t flow_type, pool, queue;
    bool drop, tunnel;
  };
  struct SignatureFilter {
    std::uint16_t bucket, signature;
    std::uint8_t flow_type, queue;
    bool tunnel;
  };
  struct Masks {
    std::uint8_t pool, flow_type;
    std::uint16_t vlan;
    std::uint32_t src, dst;  // as the address dwords lie in the packet
    std::uint16_t src_port, dst_port, flex;
    std::array<bool, 6> inner_mac;
    std::uint32_t tunnel_id;
    std::uint16_t tunnel_type;
  };

  std::uint32_t& reg(std::uint32_t offset) { return regs_[(offset - kFirst) / 4]; }
  std::uint32_t reg(std::uint32_t offset) const { return regs_[(offset - kFirst) / 4]; }
  void Settle();
  void Execute(std::uint32_t command);
  Masks CurrentMasks(std::uint8_t l4) const;
  bool cloud() const { return (control_ & (1u << 22)) != 0; }

  VarnGeneration generation_;
  VarnSkimmetConfig config_;
  std::array<std::uint32_t, (kLast - kFirst) / 4 + 1> regs_{};
  std::uint32_t control_ = 0;
  bool initialising_ = false;
  bool initialised_ = false;
  std::uint64_t init_done_ns_ = 0;
  bool perfect_ = false;
  std::uint32_t command_ = 0;          // last command with its completion bits
  std::uint64_t command_done_ns_ = 0;
  bool command_held_ = false;          // written before the table was ready: never completes
  std::vector<PerfectFilter> perfect_filters_;
  std::vector<SignatureFilter> signature_filters_;
  // Statistics (clear on read): longest bucket, adds/removes, refused adds, matches, misses.
  std::uint32_t added_ = 0, removed_ = 0, failed_ = 0, matched_ = 0, missed_ = 0;
};

}  // namespace sim
