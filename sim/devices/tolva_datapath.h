// The frame engines of the simulated 1G controller: per-queue transmit and
// receive rings, the port (MAC loopback, PHY loopback, a cable, the line) and
// the clear-on-read packet counters.
//
// Transmit: a tail write (or the unit or queue being switched on) makes the
// queue fetch descriptors by DMA from its head up to its tail, never beyond.
// Descriptors are told apart by dword 2 AND 0x20F00000: 0x20000000 extended
// context, 0x20200000 advanced context, 0x20100000 extended data, 0x20300000
// advanced data, anything else legacy. Data descriptors are gathered up to
// end of packet (bit 24), at most kTolvaMaxGather bytes (a larger packet is
// dropped), each buffer read for exactly the length its descriptor gives;
// then the offloads run (tolva_tx_offload.h), the VLAN tag is inserted (bit
// 30), short frames are padded when transmit control bit 3 is set, and the
// frame goes to the port. Descriptors with report status (bit 27) get done
// (dword 3 bit 0) once their packet is out, unless head write-back is on
// (address register low bit 0): then the head is written there instead. A
// DMA fetch that fails stops the queue where it is until the next tail write.
//
// Receive: a frame passes the receive unit (control bit 1), the FCS check
// (bad frames are kept only with bit 2), the size check (frames over 1518
// bytes need bit 5), the filters (tolva_rx_filter.h) and, with control bit 30
// of CTRL, loses its VLAN tag to the write-back. It fills the queue's posted
// buffers from the head, as many as it needs, each up to the buffer size
// (advanced queues: split control bits 0-6 in KB, else receive control bits
// 16-17 and 25); the FCS stays unless control bit 26 strips it. Without room
// for the whole frame it is dropped and counted missed. Write-backs:
//   legacy    dword 2 length; dword 3 bits 0-7 status (0 done, 1 end of packet,
//             2 checksums not checked, 3 VLAN, 5 L4 checked, 6 IP checked),
//             bits 8-15 errors (0 CRC, 5 L4 checksum, 6 IP checksum), 16-31 VLAN
//   extended  (advanced generation with split control type 1, or the extended
//   /advanced generation with receive filter control bit 15) dword 0 bits 0-3
//             RSS type (advanced: bits 4-15 packet type, bit 15 and bits 4-6 an
//             EtherType filter's index); dword 1 RSS hash; dword 2 status as
//             legacy, errors in bits 24 (CRC), 29 (L4), 30 (IP); dword 3 bits
//             0-15 length, 16-31 VLAN.
//
// Port: the controller's loopback paths (TolvaDatapathHost::loopback, see
// tolva_loopback.h) loop frames at the MAC whatever the link, at the PHY or
// at the SerDes (nothing then arrives from the line); otherwise with
// the link up they leave through the cable (to another port, or back into
// this one) or, without one, are only counted. Frames are sent one after the
// other at the link speed: the port is busy for the frame's bits, and the
// capture file stamps each frame with its start in virtual time.
//
// Registers (queue n; n < 4 at the first base + 0x100 n, n >= 4 at the second + 0x40 n):
//   transmit 0x3800 / 0xE000: +0 base low, +4 base high, +8 length (bytes), +0x10 head,
//     +0x18 tail, +0x28 queue control (bit 25 enable, advanced generation), +0x38/+0x3C
//     head write-back address low (bit 0 enable) / high
//   receive 0x2800 / 0xC000: +0 base low, +4 base high, +8 length, +0x0C split control
//     (bits 0-6 buffer KB, bits 25-27 descriptor type), +0x10 head, +0x18 tail, +0x28
//     queue control (bit 25 enable, advanced generation)
//   0x0400 transmit control (bit 1 enable, bit 3 pad short frames)
//   counters (clear on read; pairs low/high): 0x4000 CRC errors, 0x4010 missed, 0x4074
//     good received, 0x4078 broadcast received, 0x407C multicast received, 0x4080 good
//     transmitted, 0x4088/0x408C good octets received, 0x4090/0x4094 good octets
//     transmitted, 0x40A0 no buffer, 0x40A4 undersize, 0x40AC oversize, 0x40C0/0x40C4
//     total octets received, 0x40C8/0x40CC total octets transmitted, 0x40D0 total
//     received, 0x40D4 total transmitted, 0x40F0 multicast transmitted, 0x40F4
//     broadcast transmitted. Octets count the FCS.
#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sim/devices/cable_line.h"
#include "sim/devices/port_wire.h"
#include "sim/devices/tolva_loopback.h"
#include "sim/devices/tolva_rx_filter.h"
#include "sim/pcap_writer.h"

namespace sim {

class Fields;
class TolvaDatapath;

enum class TolvaDescriptorForm : std::uint8_t { kLegacy, kExtended, kAdvanced };

inline constexpr std::size_t kTolvaMaxGather = 256u << 10;
inline constexpr std::size_t kTolvaWireFramesKept = 4096;

inline constexpr std::uint32_t kTolvaRegTctl = 0x0400;
inline constexpr std::uint32_t kTolvaRegRfctl = 0x5008;
inline constexpr std::uint32_t kTolvaRxRingLow = 0x2800, kTolvaRxRingHigh = 0xC000;
inline constexpr std::uint32_t kTolvaTxRingLow = 0x3800, kTolvaTxRingHigh = 0xE000;
inline constexpr std::uint32_t kTolvaCountersFirst = 0x4000, kTolvaCountersLast = 0x413C;

// Knobs of the machine description, "model": {..., "datapath": {...}}.
struct TolvaDatapathConfig {
  std::uint32_t crc_errors = 0;  // the next n frames the MAC receives carry a bad FCS
  std::uint32_t dma_faults = 0;  // the next n DMA transfers of the engines fail
  bool link_down = false;        // the cable is pulled (see TolvaModel::SetLinkDown)
  std::string capture;           // a capture file (libpcap) of every frame the MAC sends, as given
  std::string cable;             // "self", or the peer port as "bus:device.function" (hex)
  CableLineConfig line;          // what the cable does to the frames this port sends (cable_line.h)
  // BCN congestion-management tag ("model": {"bcn_tag": {"inserted": true, "trim": 0}}):
  // inserted false: the tag is never inserted; trim n: a tagged frame loses
  // its last n bytes.
  bool bcn_tag_inserted = true;
  std::uint32_t bcn_tag_trim = 0;
  // Faults of the receive checksum check ("datapath": {"offload_faults":
  // {...}}): ip_unverified, the IPv4 header checksum is never reported
  // verified; ip_error_stuck, every one is reported bad; ip_error_dead, none
  // is reported bad.
  bool ip_unverified = false;
  bool ip_error_stuck = false;
  bool ip_error_dead = false;
  // DMA coalescing ("datapath": {"dmac": {"timer": n, "stalls": true}},
  // tolva_dmac.cpp): the coalescing control's value after power-up and reset
  // (a timer 0-0x3FFF, coalescing off), and the fault of a coalescing engine
  // that never wakes the transmit DMA.
  std::uint32_t dmac_timer = 0;
  bool dmac_stalls = false;
  // "loopback_line": the frames the controller loops (MAC, PHY or SerDes
  // loopback) pass a line with these knobs on their way back (drop_next,
  // drop_every, corrupt, crc_errors; no delay: a looped frame turns round
  // at once).
  CableLineConfig loopback_line;
  // Faults of the time-sensitive transmit queues ("datapath": {"qav": {...}};
  // tolva_qav.cpp): slope_percent n, stream-reservation queues send at n %
  // of the rate their idle slope gives (0: as given); launch_unit_ns n, the
  // launch time's steps are read as n ns each (0: the controller's own);
  // priority_ignored, queues are served in turn instead of by strict
  // priority.
  std::uint32_t qav_slope_percent = 0;
  std::uint32_t qav_launch_unit_ns = 0;
  bool qav_priority_ignored = false;
};
// "datapath": {"crc_errors": n, "dma_faults": n, "link_down": false,
//              "capture": "path", "cable": "self" | "03:00.1", "line": {...},
//              "loopback_line": {...}}
void ParseTolvaDmac(const Fields& f, TolvaDatapathConfig& c);
void ParseTolvaDatapath(const Fields& f, TolvaDatapathConfig& c);

struct TolvaDatapathHost {
  std::function<bool(std::uint64_t, void*, std::size_t)> read_dma;
  std::function<bool(std::uint64_t, const void*, std::size_t)> write_dma;
  std::function<std::uint32_t(std::uint32_t)> reg;   // the registers the engines read
  std::function<bool()> link_up;                      // the PHY's (or SerDes') link
  std::function<unsigned()> speed;                    // Mb/s
  // The controller's loopback paths (MAC, PHY, SerDes); null: none.
  std::function<TolvaLoopbackState()> loopback;
  // The far end of a cable to another port; null: no such cable.
  std::function<void(const CableFrame&)> to_cable;
  // An engine without a port of its own (a virtual function's): the frames
  // it sends leave through this, another engine's port. Null: the engine
  // drives its port itself.
  std::function<void(std::vector<std::uint8_t> frame, bool bad_fcs)> port;
  // The engine that serves a receive pool (a virtual function's), or null:
  // frames the pools steer to it land on its receive queue 0 instead of one
  // of this engine's queues.
  std::function<TolvaDatapath*(std::uint32_t pool)> pool_engine;
  // A good frame that another engine's port delivered into this engine's
  // rings: its octets (FCS counted) and whether it was multicast.
  std::function<void(std::size_t octets, bool multicast)> received;
  // Bytes the switch cuts off the end of a frame it hands to a VF's pool
  // when the frame's source address is not its destination (a frame from
  // one function to another); a frame no longer than the cut is lost.
  std::uint32_t switch_trim = 0;
  // The switch flips one byte in the middle of such a frame.
  bool switch_corrupt = false;
  // The switch hands the VF a stray frame (the frame with one byte flipped)
  // before the frame itself.
  bool switch_stray = false;
  // A frame the controller drops on its way out (before it is counted or
  // leaves), and one it drops after the receive counters took it (it
  // reaches no ring). Null: none.
  std::function<bool(const std::vector<std::uint8_t>&)> transmit_drop;
  std::function<bool(const std::vector<std::uint8_t>&)> receive_drop;
  // Time-sensitive transmit queues (tolva_qav.cpp); qav_slope_unit 0: none.
  // An idle slope of qav_slope_unit / 10 gives the link rate; a launch
  // time counts qav_launch_unit_ns per step within the second, in
  // qav_launch_mask's bits; qav_clock is the 1588 clock at a virtual time.
  std::uint32_t qav_slope_unit = 0;
  std::uint32_t qav_launch_unit_ns = 1;
  std::uint32_t qav_launch_mask = 0x3FFFFFFF;
  std::function<std::uint64_t(std::uint64_t)> qav_clock;
};

class TolvaDatapath {
 public:
  TolvaDatapath(TolvaDescriptorForm form, TolvaFilterShape shape, TolvaDatapathConfig config, TolvaDatapathHost host);

  // Ring registers (both bases of both directions): false leaves the access
  // to plain storage.
  bool Read(std::uint32_t offset, std::uint32_t* value);
  bool Write(std::uint32_t offset, std::uint32_t value);
  // Transmit control was written: queues waiting for the unit start.
  void TransmitControlWritten();
  // Counter registers: the count, which the read clears.
  std::uint32_t ReadCounter(std::uint32_t offset);
  // Power-up and global reset: queues, counters and the port go back to rest.
  void Reset();

  // A frame arriving on the line from a cable (at its time of arrival).
  void FromCable(const CableFrame& frame);
  // A frame the PHY itself hands the MAC (a cable test's echo): received
  // now, whatever the link.
  void FromPhy(std::vector<std::uint8_t> frame);
  // Frames this port put on its cable that have arrived by now go to the
  // far end (or back in, on a "self" cable).
  void DeliverArrived();
  CableLine& line() { return line_; }
  // A frame (without FCS) that an engine sharing this port sends.
  void Transmit(std::vector<std::uint8_t> frame, bool bad_fcs);
  // A frame this port received and steered to a pool this engine serves:
  // it fills receive queue 0 as Receive leaves it (FCS and tag handled);
  // false when the queue has no room for it.
  bool DeliverFromPort(const std::vector<std::uint8_t>& bytes, const TolvaRxVerdict& v, std::uint32_t status,
                       std::uint32_t errors, bool vlan_stripped, std::size_t octets, bool bad_fcs);

  // Frames passing the MAC, for a time-sync unit that latches stamps:
  // transmit with the virtual time its first bit leaves, receive (frames the
  // filters accepted) with the time it arrived. Null: none.
  using FrameHook = std::function<void(const std::vector<std::uint8_t>& frame, std::uint64_t at_ns)>;
  void SetTransmitHook(FrameHook hook) { transmit_hook_ = std::move(hook); }
  void SetReceiveHook(FrameHook hook) { receive_hook_ = std::move(hook); }
  // Called with every frame of good length and FCS that reaches the
  // receive unit, before the address filters (the wake-up detector).
  void SetWakeHook(FrameHook hook) { wake_hook_ = std::move(hook); }

  // Knobs.
  void SetCrcErrors(std::uint32_t frames) { config_.crc_errors = frames; }
  void SetDmaFaults(std::uint32_t transfers) { config_.dma_faults = transfers; }
  void SetLinkDown(bool down) { config_.link_down = down; }
  void SetCaptureFile(std::filesystem::path path);
  const TolvaDatapathConfig& config() const { return config_; }

  // Observations: frames that left through the port without a cable (oldest
  // first, at most kTolvaWireFramesKept), a counter without clearing it.
  const std::deque<std::vector<std::uint8_t>>& wire_frames() const { return wire_; }
  // Frames that left through the port without a cable since power-up.
  std::uint64_t wire_frames_sent() const { return wire_sent_; }
  std::uint64_t Counter(std::uint32_t low_register) const;
  // The end of the port's last frame either way (low-power idle counts
  // from it), and whether the port carries frames (a loopback, or the link).
  std::uint64_t last_frame_ns() const { return std::max(port_wire_.free_ns(), last_receive_ns_); }
  bool carries() const {
    return Loops().any() || (!config_.link_down && host_.link_up && host_.link_up());
  }
  std::uint32_t queues() const { return shape_.queues; }

  // ---- time-sensitive transmit queues (tolva_qav.cpp) ----
  // With QAV mode on (0x3570 bit 0) the transmit queues leave their packets
  // one by one as virtual time passes: strict priority by queue number,
  // stream-reservation queues 0 and 1 shaped by their idle slope (launch
  // policy SR, 0x3570 bit 8; credit control 0x3004 + 0x40 q bit 31), and a
  // launch time from an advanced context descriptor (fetch or launch timer,
  // 0x3570 bits 5 and 9) holding the next packet of its queue back.
  // Packets sent so far on queue n (register 0x10014 + 0x100 n), and its write.
  std::uint32_t QavPackets(std::uint32_t n);
  void SetQavPackets(std::uint32_t n, std::uint32_t value);
  // Sends what is due by now; the machine's time reports call it.
  void QavTick();

 private:
  struct Queue {
    std::array<std::uint32_t, 16> regs{};  // +0x00-+0x3C by dword
    // Transmit: the packet being gathered.
    std::vector<std::uint8_t> data;
    bool gathering = false;
    bool dropped = false;                   // too large or a buffer could not be read
    std::array<std::uint32_t, 4> first{};   // its first data descriptor
    std::vector<std::pair<std::uint32_t, std::uint32_t>> report;  // index, dword 3 to mark done
    std::array<std::uint32_t, 4> extended_context{};
    std::array<std::uint32_t, 4> advanced_context{};
  };
  struct Place {
    bool transmit;
    std::uint32_t queue;
    std::uint32_t reg;  // byte offset within the queue's block
  };
  bool Decode(std::uint32_t offset, Place* place) const;
  std::uint32_t Count(const Queue& q) const { return q.regs[2] / 16; }
  std::uint64_t RingBase(const Queue& q) const { return std::uint64_t{q.regs[1]} << 32 | (q.regs[0] & ~0xFu); }
  bool QueueEnabled(const Queue& q) const;
  bool ReadDma(std::uint64_t address, void* out, std::size_t n);
  bool WriteDma(std::uint64_t address, const void* data, std::size_t n);

  void ProcessTransmit(std::uint32_t n);
  // DMA coalescing holds the transmit engines (tolva_dmac.cpp).
  bool DmacHeld() const;
  // While held, the transmit ring registers read all ones.
  bool DmacRead(std::uint32_t offset, std::uint32_t* value) const;
  void FinishPacket(Queue& q);
  // Inserts the congestion-management tag of transmit queue n (BCN enabled,
  // the descriptor asked for it): 88 86 00 and the complement of n, after
  // the VLAN tag when the frame has one.
  void InsertBcnTag(std::vector<std::uint8_t>& frame, std::uint32_t n) const;
  void Send(std::vector<std::uint8_t> frame, bool bad_fcs);
  void Receive(std::vector<std::uint8_t> frame, bool bad_fcs, std::uint64_t at_ns);
  bool Deliver(std::uint32_t n, const std::vector<std::uint8_t>& bytes, const TolvaRxVerdict& v,
               std::uint32_t status, std::uint32_t errors, bool vlan_stripped);
  std::uint32_t BufferSize(const Queue& q) const;
  TolvaDescriptorForm ReceiveForm(const Queue& q) const;
  void Add(std::uint32_t reg, std::uint64_t amount = 1);
  TolvaLoopbackState Loops() const { return host_.loopback ? host_.loopback() : TolvaLoopbackState{}; }

  TolvaDescriptorForm form_;
  TolvaFilterShape shape_;
  TolvaDatapathConfig config_;
  TolvaDatapathHost host_;
  std::vector<Queue> tx_, rx_;
  std::map<std::uint32_t, std::uint64_t> counters_;
  PortWire port_wire_;
  std::uint64_t last_receive_ns_ = 0;
  std::deque<std::vector<std::uint8_t>> wire_;
  std::uint64_t wire_sent_ = 0;
  PcapWriter capture_;
  CableLine line_;
  CableLine loop_line_;
  FrameHook transmit_hook_, receive_hook_;
  FrameHook wake_hook_;

  struct QavQueue {
    std::uint64_t eligible_ns = 0;   // the shaper lets the next packet start from here
    std::uint64_t launch_ns = 0;     // the next packet's launch time, while launch_held
    bool launch_held = false;
    std::uint32_t packets = 0;
  };
  bool QavActive() const;
  void QavRun();
  // Looks past the context descriptors at the queue's head (noting a
  // launch time) without taking them; true when a data descriptor follows.
  bool QavPeek(std::uint32_t n, std::uint64_t at, std::uint32_t control);
  // Gathers and sends the packet at the queue's head; its bytes (0: none).
  std::size_t QavSendOne(std::uint32_t n);
  std::vector<QavQueue> qav_;
  std::uint64_t qav_port_ns_ = 0;
  bool qav_unit_on_ = false;
  std::uint32_t qav_last_served_ = 0;
  bool qav_running_ = false;
  // Nothing new is due while the clock stands and software wrote nothing
  // that starts a queue.
  std::uint64_t qav_seen_ns_ = 0;
  bool qav_dirty_ = true;
};

// The Ethernet FCS of a byte run.
std::uint32_t TolvaFcs(const std::uint8_t* p, std::size_t n);

}  // namespace sim
