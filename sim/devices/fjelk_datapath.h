// The LAN datapath of one simulated 40G function: the host-memory cache's
// segment table (queue contexts live in host memory, found through it), the
// transmit and receive queues with their enable, tail and head registers,
// the transmit engine (data and context descriptors, CRC, VLAN insertion,
// IP/TCP/UDP/SCTP checksums, segmentation, descriptor or head write-back),
// the port (MAC/PHY/external loopback or the wire), the receive engine
// (buffers, write-back with length, packet type, VLAN and hash, CRC strip,
// drops without a descriptor) and the port and VSI statistics registers.
//
// Registers (q: the function's queue number; a: base queue + q):
//   0x100000 + 4q / 0x120000 + 4q  transmit / receive enable: bit 0 request,
//                                  bit 2 status (follows the request at once;
//                                  a transmit queue needs its pre-disable clear)
//   0x104000 + 4q                  transmit queue control (stored)
//   0x108000 + 4q / 0x128000 + 4q  transmit / receive tail
//   0xE4000 + 4q                   transmit head (the hardware's)
//   0xE6500 + 4(a / 128)           pre-disable: bits 10:0 a % 128, bit 30 set,
//                                  bit 31 clear (command bits read back 0)
//   0xC0200 / 0xC0100 / 0xC0000    segment descriptor high, low, command (j | bit 31)
//   0xC0300                        page descriptor invalidate
//   0x300000-0x36FFFF              statistics (port + 8 x port, VSI + 8 x VSI number)
//   0x1E2140                       bits 31:16 the MAC's maximum frame size
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sim/devices/cable_line.h"
#include "sim/devices/fjelk_switch.h"
#include "sim/devices/port_wire.h"
#include "sim/pcap_writer.h"

namespace sim {

// What the port does with a frame the MAC sends.
enum class FjelkPortLoopback { kNone, kMac, kPhy, kExternal };

// Hooks into the rest of the function.
struct FjelkDatapathHost {
  std::function<bool(std::uint64_t, void*, std::size_t)> read_dma;
  std::function<bool(std::uint64_t, const void*, std::size_t)> write_dma;
  std::function<std::uint32_t(std::uint32_t)> peek;  // plain registers
  std::function<FjelkPortLoopback()> loopback;
  std::function<bool()> link_up;
  std::function<bool()> lldp_frames;          // the firmware's LLDP agent sends into the port
  std::function<std::uint16_t()> max_frame;   // the MAC's maximum frame size (with CRC)
  std::function<FjelkMac()> port_mac;
  // RSS: key and lookup table of a VSI (by number), empty when none was set
  // through the firmware; the registers serve otherwise.
  std::function<std::vector<std::uint8_t>(std::uint16_t vsi)> rss_key;
  std::function<std::vector<std::uint8_t>(std::uint16_t vsi)> rss_lut;
  // Every frame the MAC sends into the port, and every frame the port takes
  // in with a good FCS (from the wire or a loopback); unset: nobody listens.
  std::function<void(const std::vector<std::uint8_t>&)> port_sent;
  std::function<void(const std::vector<std::uint8_t>&)> port_received;
};

struct FjelkDatapathConfig {
  std::uint8_t pf_id = 0;
  std::uint8_t port = 0;
  std::uint32_t queues = 1536;  // queue contexts the cache allows
};

// Register offsets.
inline constexpr std::uint32_t kFjelkRegTxEnable = 0x100000;
inline constexpr std::uint32_t kFjelkRegRxEnable = 0x120000;
inline constexpr std::uint32_t kFjelkRegTxControl = 0x104000;
inline constexpr std::uint32_t kFjelkRegTxTail = 0x108000;
inline constexpr std::uint32_t kFjelkRegRxTail = 0x128000;
inline constexpr std::uint32_t kFjelkRegTxHead = 0xE4000;
inline constexpr std::uint32_t kFjelkRegPreDisable = 0xE6500;
inline constexpr std::uint32_t kFjelkRegSdCommand = 0xC0000;
inline constexpr std::uint32_t kFjelkRegSdLow = 0xC0100;
inline constexpr std::uint32_t kFjelkRegSdHigh = 0xC0200;
inline constexpr std::uint32_t kFjelkRegPdInvalidate = 0xC0300;
inline constexpr std::uint32_t kFjelkRegMaxFrame = 0x1E2140;
inline constexpr std::uint32_t kFjelkRegStoreBad = 0x256BE0;
inline constexpr std::uint32_t kFjelkRegQueueAlloc = 0x1C0400;
inline constexpr std::uint32_t kFjelkRegRssHashEnable0 = 0x245900;
inline constexpr std::uint32_t kFjelkRegRssHashEnable1 = 0x245980;
inline constexpr std::uint32_t kFjelkRegRssKey = 0x244800;   // + 128 i, 13 words
inline constexpr std::uint32_t kFjelkRegRssLut = 0x240000;   // + 128 i, 4 entries a word
inline constexpr std::uint32_t kFjelkSdEntries = 4096;  // the command's bits 11:0

// Statistics registers (low halves; + 8 x port or + 8 x VSI number).
namespace fjelk_stats {
inline constexpr std::uint32_t kPortRxBytes = 0x300000, kPortRxUnicast = 0x3005A0, kPortRxMulticast = 0x3005C0,
                               kPortRxBroadcast = 0x3005E0, kPortRxNoDescriptor = 0x300600,
                               kPortTxBytes = 0x300680, kPortTxUnicast = 0x3009C0, kPortTxMulticast = 0x3009E0,
                               kPortTxBroadcast = 0x300A00, kPortTxLinkDown = 0x348000, kPortCrcErrors = 0x300080,
                               kPortUndersize = 0x300100, kPortOversize = 0x300120, kPortRxSize64 = 0x300480,
                               kPortTxSize64 = 0x3006A0, kVsiRxBytes = 0x358000, kVsiRxUnicast = 0x36C000,
                               kVsiRxMulticast = 0x36CC00, kVsiRxBroadcast = 0x36D800, kVsiRxDiscards = 0x310000,
                               kVsiTxBytes = 0x328000, kVsiTxUnicast = 0x33C000, kVsiTxMulticast = 0x33CC00,
                               kVsiTxBroadcast = 0x33D800, kVsiTxErrors = 0x344000;
}  // namespace fjelk_stats

class FjelkDatapath {
 public:
  FjelkDatapath(FjelkDatapathConfig config, FjelkSwitch& fabric, FjelkDatapathHost host);

  // Register accesses the datapath serves; false leaves them to the plain
  // register file.
  bool Read(std::uint32_t offset, std::uint32_t* value);
  bool Write(std::uint32_t offset, std::uint32_t value);

  // PF, core or global reset: queues off, segment table cleared.
  void Reset();

  // A frame (with its 4 FCS bytes) arriving at the port from the wire.
  void InjectFromWire(const std::vector<std::uint8_t>& frame);
  // A frame (without FCS) the protocol engine sends out of the port.
  void SendFromEngine(std::vector<std::uint8_t> frame);
  // Frames that left the port (with FCS), oldest first; at most 4096 kept.
  const std::deque<std::vector<std::uint8_t>>& wire_frames() const { return wire_; }
  void ClearWire() { wire_.clear(); }
  // Also appends every frame the MAC sends (to the wire or back through a
  // port loopback) to a capture file (libpcap format, Ethernet, without the
  // FCS, stamped with virtual time); empty path: none.
  void SetCaptureFile(std::filesystem::path path);
  // A receive write-back descriptor passes through this on its way to host
  // memory (the queue, the descriptor's bytes and their count), which may
  // change it; unset, it is written as made. For tests of software that
  // reads write-backs.
  void SetRxWriteBackHook(std::function<void(std::uint32_t, std::uint8_t*, std::size_t)> hook) {
    rx_writeback_hook_ = std::move(hook);
  }
  // Knob: a frame the port loops back (MAC, PHY or external loopback) passes
  // a line with the cable's knobs first (cable_line.h: drop, corrupt, inject,
  // CRC errors; no delay), so a loopback test sees losses and errors as it
  // would across a cable.
  void SetLoopbackLine(CableLineConfig config) { loop_line_.emplace(std::move(config)); }
  // Knob: the port VLAN tag the transmit side inserts carries these priority
  // bits (0-7) instead of 0.
  void SetPortTagPriority(std::uint8_t priority) { port_tag_priority_ = static_cast<std::uint8_t>(priority & 7u); }
  // Knob: the enable status of a queue never sets.
  void SetStuckQueueEnable(bool transmit, std::uint32_t queue, bool stuck = true);
  // The value of a statistics register (low register of a pair gives 64 bits).
  std::uint64_t Counter(std::uint32_t low_register) const;
  // The segment descriptor table, shared with the protocol engine's SD
  // updates: SD j as committed (high << 32 | low); setting one outside the
  // table answers false.
  std::uint64_t Sd(std::uint32_t j) const { return j < kFjelkSdEntries ? sd_[j] : 0; }
  bool SetSd(std::uint32_t j, std::uint64_t value) {
    if (j >= kFjelkSdEntries) return false;
    sd_[j] = value;
    return true;
  }

 private:
  struct TxQueue {
    std::uint32_t enable = 0;   // stored request bits
    std::uint32_t control = 0;  // the queue's control register as written
    bool enabled = false;
    bool context_ok = false;
    std::uint32_t tail = 0;
    std::uint32_t head = 0;
    std::uint64_t ring = 0;
    std::uint32_t count = 0;
    bool head_writeback = false;
    std::uint64_t head_address = 0;
    // The packet being gathered.
    std::vector<std::uint8_t> data;
    std::optional<std::uint64_t> first;  // quadword 1 of its first data descriptor
    std::optional<std::array<std::uint64_t, 2>> context;
    std::vector<std::uint32_t> report;   // descriptors to mark done at its end
  };
  struct RxQueue {
    std::uint32_t enable = 0;
    bool enabled = false;
    bool context_ok = false;
    std::uint32_t tail = 0;
    std::uint32_t head = 0;
    std::uint64_t ring = 0;
    std::uint32_t count = 0;
    std::uint32_t buffer = 0;
    bool wide = false;       // 32-byte descriptors
    bool strip_crc = true;
    std::uint32_t max_frame = 0;
  };
  // What the receive engine learned about a frame.
  struct RxInfo {
    std::optional<std::uint16_t> tag;  // stripped first VLAN tag
    std::uint8_t ptype = 1;
    std::uint32_t errors = 0;          // write-back error bits (bit 0 = bit 19 of quadword 1)
    bool checked = false;              // L3/L4 checksums examined
    std::optional<std::uint32_t> hash;
  };

  bool ContextAddress(int type, std::uint32_t index, std::uint64_t* address);
  bool LoadTxContext(std::uint32_t q);
  bool LoadRxContext(std::uint32_t q);
  void ProcessTx(std::uint32_t q);
  void FinishPacket(std::uint32_t q, TxQueue& t);
  std::uint16_t SenderVsi(std::uint32_t q) const;
  void Dispatch(std::vector<std::uint8_t> frame, std::uint16_t sender);
  void ToPort(const std::vector<std::uint8_t>& frame);
  void FromPort(const std::vector<std::uint8_t>& frame);
  void LoopBack(const std::vector<std::uint8_t>& frame);
  void DeliverToVsi(const FjelkSwitchTarget& target, const std::vector<std::uint8_t>& frame);
  bool Receive(std::uint32_t q, std::vector<std::uint8_t> frame, const RxInfo& info);
  std::optional<std::uint32_t> RssHash(const FjelkVsi& vsi, const std::vector<std::uint8_t>& frame,
                                       std::uint16_t* queue_index);
  void Count(std::uint32_t reg, std::uint64_t amount = 1);
  void CountFrame(bool port, bool transmit, std::uint32_t index, const std::vector<std::uint8_t>& frame);
  void Capture(const std::vector<std::uint8_t>& frame);
  std::uint32_t Absolute(std::uint32_t q) const;

  FjelkDatapathConfig config_;
  FjelkSwitch& switch_;
  FjelkDatapathHost host_;
  // The queues software has touched since the last reset, by index: an
  // untouched queue reads as all zero, so a machine of many adapters costs
  // only the queues its run uses.
  TxQueue& Tx(std::uint32_t q) { return tx_[q]; }
  RxQueue& Rx(std::uint32_t q) { return rx_[q]; }
  const TxQueue& TxOrIdle(std::uint32_t q) const;
  const RxQueue& RxOrIdle(std::uint32_t q) const;

  std::unordered_map<std::uint32_t, TxQueue> tx_;
  std::unordered_map<std::uint32_t, RxQueue> rx_;
  std::array<std::uint64_t, kFjelkSdEntries> sd_{};  // high << 32 | low, as committed
  std::vector<bool> pre_disabled_;                    // by absolute queue
  std::map<std::uint32_t, std::uint32_t> pre_disable_words_;
  std::map<std::uint32_t, std::uint64_t> counters_;
  std::map<std::pair<bool, std::uint32_t>, bool> stuck_;
  std::deque<std::vector<std::uint8_t>> wire_;
  PortWire port_wire_;
  PcapWriter capture_;
  std::optional<CableLine> loop_line_;
  std::uint8_t port_tag_priority_ = 0;
  std::function<void(std::uint32_t, std::uint8_t*, std::size_t)> rx_writeback_hook_;
};

}  // namespace sim
