// The LAN datapath of one simulated 100G function: the transmit queues the
// firmware creates (add LAN queues), the receive queues programmed through
// their context registers, the transmit completion queues, the function's
// transmit scheduler tree with its rate-limit profiles (kept here for the
// firmware's scheduler and queue commands; a suspended element holds back its
// queues), the port (MAC loopback or a loopback plug returns frames to the
// receive side, else they go to a wire log) and the port and VSI statistics
// registers. The firmware's switch (norl_switch.h) says which VSIs a frame
// reaches, from the port or from another VSI.
//
// Registers (q: the function's queue index; v: VSI number):
//   0xE0000 + 4q     transmit head (the hardware's; software may write it)
//   0x2C0000 + 4q    transmit tail: descriptors from the head up to the tail
//                    are sent at once and the head follows
//   0x120000 + 4q    receive control: bit 0 request, bit 2 status (follows
//                    the request 1 ms later)
//   0x280000 + 0x2000 i + 4q  receive context dword i (0-7), read at enable
//   0x290000 + 4q    receive tail (the first descriptor the hardware may not use)
//   0x292000 + 4q    receive queue register (stored)
//   0xF0800 ...      transmit completion queues (22 dwords each, + 4 x id):
//                    address, length, generation, association, then a
//                    cache of 16 entries holding each transmit queue's
//                    latest completion
//   0xBC82C          bit 0: the function has a transmit queue
//   0x1D2400 + 4 PF  bits 0-2: the function's port
//   0x380000-0x381FFF port counters (+ 8 x port), 0x300000-0x30FFFF and
//   0x3B0000-0x3B7FFF VSI counters (+ 8 x v), 0x294C04 + 4 x (4 v) receive
//   discards. 64-bit counters are 40 bits wide (low word, high word at + 4);
//   32-bit counters wrap at 2^32. They live in the function's register file
//   (read-only to software) and count on from what it holds.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "sim/devices/norl_scheduler.h"
#include "sim/devices/port_wire.h"
#include "sim/devices/norl_switch.h"

namespace sim {

// What the port does with a frame the MAC sends.
enum class NorlPortPath { kWire, kLoopback };

// Hooks into the rest of the function.
struct NorlDatapathHost {
  std::function<bool(std::uint64_t, void*, std::size_t)> read_dma;
  std::function<bool(std::uint64_t, const void*, std::size_t)> write_dma;
  // Where frames leaving the port go (MAC loopback, or a loopback plug with
  // the link up, bring them back). Unset: the datapath's own loopback knob.
  std::function<NorlPortPath()> port_path;
  // The function's register file, where the statistics counters live (so a
  // value put there from outside is what the hardware counts on from).
  // Unset: the datapath keeps them itself.
  std::function<std::uint32_t(std::uint32_t)> load_register;
  std::function<void(std::uint32_t, std::uint32_t)> store_register;
};

struct NorlDatapathConfig {
  std::uint8_t pf_id = 0;
  std::uint8_t port = 0;
  std::uint16_t function_vsi = 0x10;
};

// Knobs a machine description can set ("datapath": {...}).
struct NorlDatapathKnobs {
  bool rx_enable_stuck = false;          // receive enable status never follows
  bool completion_ids_taken = false;     // every completion queue id reads taken
  bool vlan_strip = false;               // receive strips the first VLAN tag into L2 tag 1
  bool corrupt_frames = false;           // frames reach the receive side with a bad CRC
  bool receive_by_transmit_queue = false;  // looped frames go to the transmit queue's index
  // The loop back through the port (MAC loopback or the plug).
  std::uint32_t lose_every = 0;   // every n-th frame sent around the loop is lost (0: none)
  std::int32_t spoil_byte = -1;   // this byte of every frame sent around the loop is inverted (-1: none)
  NorlSchedKnobs scheduler;                // TCs, TEID seed, topology answers (norl_scheduler.h)
};

// Register offsets.
inline constexpr std::uint32_t kNorlRegTxHead = 0xE0000;
inline constexpr std::uint32_t kNorlRegTxTail = 0x2C0000;
inline constexpr std::uint32_t kNorlRegRxControl = 0x120000;
inline constexpr std::uint32_t kNorlRegRxContext = 0x280000;  // + 0x2000 i + 4q
inline constexpr std::uint32_t kNorlRegRxTail = 0x290000;
inline constexpr std::uint32_t kNorlRegRxQueue = 0x292000;
inline constexpr std::uint32_t kNorlRegTxEnabled = 0xBC82C;
inline constexpr std::uint32_t kNorlRegPortNumber = 0x1D2400;
inline constexpr std::uint32_t kNorlRegCqBase = 0xF0800;      // + 0x800 i + 4 id
inline constexpr std::uint32_t kNorlRegCqAddressHigh = 0xF1000;
inline constexpr std::uint32_t kNorlRegCqLength = 0xF1800;
inline constexpr std::uint32_t kNorlRegCqGeneration = 0xF2000;
inline constexpr std::uint32_t kNorlRegCqAssociation = 0xF2800;
inline constexpr std::uint32_t kNorlRegCqCache = 0xF3800;     // + 0x800 k + 4 id
inline constexpr std::uint32_t kNorlTxQueues = 256;
inline constexpr std::uint32_t kNorlRxQueues = 2048;
inline constexpr std::uint32_t kNorlCompletionQueues = 512;

// Counter registers (low words; + 8 x port or + 8 x VSI number).
namespace norl_stats {
inline constexpr std::uint32_t kPortRxBytes = 0x380000, kPortRxUnicast = 0x381300, kPortRxMulticast = 0x381340,
                               kPortRxBroadcast = 0x381380, kPortTxBytes = 0x380B40, kPortTxUnicast = 0x3811C0,
                               kPortTxMulticast = 0x381200, kPortTxBroadcast = 0x381240, kPortCrcErrors = 0x380100,
                               kVsiRxBytes = 0x3B0000, kVsiRxUnicast = 0x3B2000, kVsiRxMulticast = 0x3B4000,
                               kVsiRxBroadcast = 0x3B6000, kVsiTxBytes = 0x300000, kVsiTxUnicast = 0x30A000,
                               kVsiTxMulticast = 0x30C000, kVsiTxBroadcast = 0x30E000;
inline constexpr std::uint32_t kVsiRxDiscards = 0x294C04;  // + 4 x (4 x VSI number), 32-bit
}  // namespace norl_stats

// A transmit LAN queue created by the firmware.
struct NorlTxQueueInfo {
  std::uint16_t id = 0;
  std::uint32_t teid = 0;
  std::uint32_t parent = 0;
  std::uint64_t ring = 0;
  std::uint32_t count = 0;
  std::uint16_t vsi = 0;
  std::uint8_t port = 0;
  std::uint8_t pf = 0;
  bool completion_queue = false;
  std::uint16_t completion_id = 0;
};

class NorlDatapath {
 public:
  NorlDatapath(NorlDatapathConfig config, NorlDatapathHost host);

  // Register accesses the datapath serves; false leaves them to the plain
  // register file.
  bool Read(std::uint32_t offset, std::uint32_t* value);
  bool Write(std::uint32_t offset, std::uint32_t value);

  // PF reset: queues, contexts, rules and the elements the function added
  // go; the default scheduler tree stays. Full (core, global, EMP reset):
  // counters and the scheduler tree start again as well.
  void Reset(bool full);

  // --- Firmware side (scheduler, queue and switch-rule commands).
  // The first enabled TC's branch of the port's default topology: root, TC,
  // entry point (layer 2), generic elements to layer 7 and a leaf (layer 8)
  // on a fresh tree (norl_scheduler.h).
  std::vector<NorlSchedElement> DefaultBranch(std::uint8_t port);
  const NorlSchedElement* Element(std::uint32_t teid) const;
  std::vector<std::uint32_t> Children(std::uint32_t teid) const;
  // Adds a generic element under parent; a firmware return code on refusal.
  std::uint16_t AddElement(std::uint32_t parent, const std::array<std::uint8_t, 16>& data, std::uint32_t* teid);
  // Removes a childless element (root and TC refused).
  std::uint16_t DeleteElement(std::uint32_t parent, std::uint32_t teid);
  // Rewrites an element's data section (its type stays).
  std::uint16_t ConfigureElement(std::uint32_t teid, const std::array<std::uint8_t, 16>& data);
  // Moves an element from one parent to another of the layer above it.
  std::uint16_t MoveElement(std::uint32_t from, std::uint32_t to, std::uint32_t teid);
  // A suspended element's queues send nothing until it (and every element
  // above them) is resumed; resuming sends what waits.
  std::uint16_t SuspendElement(std::uint32_t teid, bool suspend);
  // Rate-limit profiles: a 12-byte record (level = layer + 1, type 0 CIR,
  // 1 EIR, 2 SRL, id, burst, multiplier, wake-up, encode). Adding gives the
  // record its id (from 1; 0 is the default profile) within the level's room
  // for the type; removing names level, type and id.
  std::uint16_t AddRateProfile(std::array<std::uint8_t, 12>& record);
  std::uint16_t RemoveRateProfile(const std::array<std::uint8_t, 12>& record);
  std::size_t rate_profiles() const { return sched_.rate_profiles(); }
  // The scheduler behind the commands above (trees, TEIDs, profiles, knobs).
  NorlScheduler& scheduler() { return sched_; }
  const NorlScheduler& scheduler() const { return sched_; }
  // Adds transmit queue `id` with its packed 22-byte context under a
  // queue-group parent; the leaf's TEID out.
  std::uint16_t AddTxQueue(std::uint32_t parent, std::uint16_t id, const std::uint8_t* context,
                           const std::array<std::uint8_t, 16>& leaf, std::uint32_t* teid);
  std::uint16_t DisableTxQueue(std::uint32_t parent, std::uint16_t id);
  // The firmware's switch, which decides where a frame from the port goes
  // (its rules and lists) and goes back with a reset of the function.
  void AttachSwitch(NorlSwitch* vswitch) { vswitch_ = vswitch; }

  // --- Knobs.
  // The receive enable status never follows its request.
  void SetRxEnableStuck(bool stuck) { rx_enable_stuck_ = stuck; }
  // Every completion queue id reads as taken.
  void SetCompletionIdsTaken(bool taken) { cq_ids_taken_ = taken; }
  // Received frames with a VLAN tag have it stripped into L2 tag 1.
  void SetVlanStrip(bool strip) { vlan_strip_ = strip; }
  // Frames reach the receive side with a bad CRC (counted, dropped).
  void SetCorruption(bool corrupt) { corrupt_ = corrupt; }
  // A looped frame goes to the receive queue of the transmit queue's index
  // rather than to receive queue 0.
  void SetReceiveByTransmitQueue(bool on) { rx_by_tx_queue_ = on; }
  // Port path when the host gives none.
  void SetLoopback(bool on) { loopback_ = on; }
  // The loop through the port loses every n-th frame (0: none) and inverts
  // one byte of every frame it returns (-1: none; past the frame: none).
  void SetLoopFaults(std::uint32_t lose_every, std::int32_t spoil_byte) {
    lose_every_ = lose_every;
    spoil_byte_ = spoil_byte;
  }
  // A receive write-back descriptor passes through this on its way to host
  // memory (the queue, the descriptor's bytes and their count), which may
  // change it; unset, it is written as made. For tests of software that
  // reads write-backs.
  void SetRxWriteBackHook(std::function<void(std::uint32_t, std::uint8_t*, std::size_t)> hook) {
    rx_writeback_hook_ = std::move(hook);
  }

  // --- Observations.
  // A frame (without FCS) arriving at the port from the wire.
  void InjectFromWire(const std::vector<std::uint8_t>& frame);
  const std::deque<std::vector<std::uint8_t>>& wire_frames() const { return wire_; }
  void ClearWire() { wire_.clear(); }
  std::uint64_t Counter(std::uint32_t low_register) const;
  std::vector<NorlTxQueueInfo> tx_queues() const;
  // The switch's rules and list members (none without a switch).
  std::vector<NorlSwitchRule> rules() const;
  std::vector<NorlSchedElement> elements(std::uint8_t port);
  std::vector<std::uint16_t> list_members(std::uint16_t list) const;
  std::uint32_t rx_enabled_count() const;
  std::uint64_t frames_dropped() const { return dropped_; }

 private:
  struct TxQueue {
    NorlTxQueueInfo info;
    std::uint32_t head = 0;
    std::uint32_t tail = 0;
    std::vector<std::uint8_t> data;  // the packet being gathered
    bool oversize = false;
  };
  struct RxQueue {
    std::array<std::uint32_t, 8> context{};
    std::uint32_t control = 0;
    std::uint64_t enable_at_ns = 0;  // status follows the request from then
    bool enabled = false;            // context taken
    std::uint64_t ring = 0;
    std::uint32_t count = 0;
    std::uint32_t buffer = 0;
    std::uint32_t max_frame = 0;
    bool wide = false;
    std::uint32_t head = 0;
    std::uint32_t tail = 0;
    std::uint32_t queue_register = 0;
  };

  bool RxStatus(const RxQueue& r) const;
  void LoadRxContext(RxQueue& r);
  void ProcessTx(std::uint16_t q);
  bool Scheduled(std::uint32_t leaf) const;
  void Send(TxQueue& t, std::vector<std::uint8_t> frame, std::uint32_t eop_index);
  void Complete(const TxQueue& t, std::uint32_t eop_index);
  void FromPort(std::vector<std::uint8_t> frame, std::optional<std::uint16_t> tx_queue, bool crc_bad);
  void Deliver(std::uint16_t vsi, std::uint32_t q, const std::vector<std::uint8_t>& frame);
  bool Receive(std::uint32_t q, std::vector<std::uint8_t> frame);
  void Count(std::uint32_t reg, std::uint64_t amount, bool wide = true);
  std::uint32_t LoadWord(std::uint32_t offset) const;
  void StoreWord(std::uint32_t offset, std::uint32_t value);
  void CountFrame(bool port, bool transmit, std::uint16_t index, const std::vector<std::uint8_t>& frame);
  NorlPortPath PortPath() const;

  NorlDatapathConfig config_;
  NorlDatapathHost host_;
  std::map<std::uint16_t, TxQueue> tx_;
  std::vector<RxQueue> rx_;
  std::array<std::array<std::uint32_t, 22>, kNorlCompletionQueues> cq_{};
  std::array<std::uint8_t, kNorlCompletionQueues> cq_next_{};       // cache entry a new queue takes
  std::array<std::uint32_t, kNorlCompletionQueues> cq_ring_next_{};  // ring entry written next
  NorlScheduler sched_;
  NorlSwitch* vswitch_ = nullptr;
  std::map<std::uint32_t, std::uint32_t> counter_words_;  // without a host register file
  std::set<std::uint32_t> counted_;                       // low words counted since the last full reset
  std::deque<std::vector<std::uint8_t>> wire_;
  PortWire port_wire_;
  std::uint64_t dropped_ = 0;
  bool rx_enable_stuck_ = false;
  bool cq_ids_taken_ = false;
  bool vlan_strip_ = false;
  bool corrupt_ = false;
  bool rx_by_tx_queue_ = false;
  bool loopback_ = false;
  std::uint32_t lose_every_ = 0;
  std::int32_t spoil_byte_ = -1;
  std::uint64_t looped_ = 0;  // frames sent around the loop
  std::function<void(std::uint32_t, std::uint8_t*, std::size_t)> rx_writeback_hook_;
};

}  // namespace sim
