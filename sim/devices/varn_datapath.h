// The frame path of one simulated 10G port: transmit and receive descriptor
// rings in the machine's DMA memory, the offload engine, the receive filter
// and queue choice and the port's loopbacks.
//
// Transmit queue q (0-127): base 0x6000 / 0x6004 + 0x40q, length 0x6008,
// head 0x6010, tail 0x6018, control 0x6028 (bit 25 enable; it reads set once
// the enable time has passed), head write-back address 0x6038 (bit 0 on) /
// 0x603C. A queue runs while its enable reads set and, after Sulvek, the DMA
// transmit enable 0x4A80 bit 0. It fetches descriptors from head to tail
// only: legacy (length, command: end of packet, insert FCS, report status,
// insert VLAN with the tag in bits 16-31 of the last word) and advanced
// (context type 2 and data type 3 with the extended bit 29): the context
// gives header lengths, the IP and L4 kinds, the MSS and the VLAN tag; the
// data descriptor asks for IP and L4 checksums, segmentation, VLAN, MAC
// security, IPsec and a timestamp. A packet runs to its end-of-packet
// descriptor (at most 64 descriptors and 256 KB); an unfinished one waits
// for more tail. Completion: the done bit of every data descriptor with
// report status, or the head in the write-back word; after the write-back
// delay knob.
//
// Receive queue q (0-127): base 0x1000 + 0x40q (0xD000 + 0x40(q-64) from 64), length +8,
// head +0x10, tail +0x18, control +0x28 (bit 25 enable, bit 30 VLAN strip
// after Sulvek), buffer sizes 0x2100 + 4q for q < 16 else +0x14 (bits 0-4
// packet buffer in KB, bits 25-27 descriptor type: 0 legacy, 1 advanced).
// Receive runs with 0x3000 bit 0. A frame passes the CRC check (bad ones are
// counted and kept only with store-bad 0x5080 bit 1), the size check (MHADD
// with jumbo frames in 0x4240 bit 2, else 1518 bytes and 1522 tagged), the
// address filter and the VLAN table (0x5088 bit 30); the Skimmet table, RSS
// (0x5818, key 0x5C80, redirection 0x5C00 and 0xEE80) and pools choose the
// queue (pools with 0x5818 modes 8-0xB or 0x51B0 bit 0: the matching receive
// address's first pool, two queues a pool, four in mode 0xA). Mendo and
// later: the tunnel filter 0x5E00 (bit 0 NVGRE, bit 1 VXLAN, queue in bits
// 16-22) takes IPv4 NVGRE frames (GRE protocol 0x6558) and VXLAN frames (UDP
// to the port in 0x507C) to its queue. FCoE redirection (0xED00 bit 0, table
// 0xED10) puts an FCoE frame on the queue its exchange id's low bits select.
// A context with the FCoE bit (third word, bit 15) has the FC CRC and trailer
// appended to each frame. Tunnel checksums (Mendo family): a
// data descriptor with the tunnel bit (w2 bit 17; MendoEM A bit 26) has the
// context's IP and L4 lengths taken for the inner packet, behind the outer
// MAC header, the outer IP header (context w1 bits 16-23) and the tunnel
// bytes (w1 bits 24-31); the IP option inserts the inner and outer IPv4
// header checksums, the L4 option the inner L4 one, and a VXLAN UDP header
// that carries a checksum gets it made again. On receive a tunnel packet's
// inner IPv4 header and L4 checksums are checked with the outer ones and
// reported in the same error bits. The frame fills buffers from head
// towards tail; without enough free descriptors it is a miss (0x3FA0). CRC stripped by 0x4240 bit 1.
//
// Where a sent frame goes: back to this port while a loopback of the MAC,
// PHY or transceiver is on or the loopback plug knob returns it (the host's
// looped(); the model's table of loopback bits is varn_loopback.cpp); else
// the cable knob's other port; else the link partner, which only counts it.
// While the port sends a test signal (the host's test_signal(): a MAC test
// pattern or a PHY's PMA test mode) a sent frame reaches neither the line nor
// the capture; its descriptors complete as usual.
//
// Sulvek revision 0 reads every descriptor complemented and writes back
// plain. A timestamped transmit frame and a received 1588 frame (EtherType
// 0x88F7) are reported to the controller's clock (the host's latch), which
// keeps the timestamps.
//
// Machine description: "datapath": {"writeback_us": n, "enable_us": n,
// "drop_every": n, "loopback_plug": false, "loopback_line": {...} (the knobs of a cable
// line, cable_line.h, on the frames a loopback returns), "tunnel_filters": true, "cable": {"bus": n, "device": n,
// "function": n}, "capture": "path", "offload_faults": {...}, "rss_faults": {...}, "dce": {...}} (bus and
// device default to the port's own). A received SCTP frame's CRC-32C is
// checked with the L4 checksums: its error is the L4 error bit. The
// capture file (libpcap) gets every frame the MAC sends, without
// its FCS, stamped with the virtual time it left.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/description.h"
#include "sim/devices/cable_line.h"
#include "sim/devices/port_wire.h"
#include "sim/devices/varn_nvm.h"
#include "sim/devices/varn_skimmet.h"
#include "sim/pcap_writer.h"

namespace sim {

struct VarnDatapathConfig {
  std::uint64_t writeback_ns = 0;     // from the end of a packet to its completion write-back
  std::uint64_t enable_ns = 10'000;   // queue enable bit 25 reads set this long after it is written
  std::uint32_t drop_every = 0;       // every n-th frame leaving the port is lost (0: none)
  bool loopback_plug = false;         // a plug on the port returns what it sends (copper PHYs: in their external mode)
  bool cable = false;                 // a cable joins the port to another one
  std::uint8_t cable_bus = 0, cable_device = 0, cable_function = 0;
  std::string capture;                // a capture file of every frame the MAC sends (empty: none)
  CableLineConfig line;               // what the cable does to the frames this port sends (cable_line.h)
  CableLineConfig loopback_line;      // what a loopback (or the plug) does to the frames it returns
  bool tunnel_filters = true;         // knob: false, the tunnel filter steers nothing
  // Offload faults ("offload_faults": {...}), one failure each: the IPv4
  // header checksum never reported verified (ip_unverified), every one
  // reported bad (ip_error_stuck) or none (ip_error_dead); the transmit SCTP
  // CRC computed over the checksum field as the frame carried it instead of
  // zero (sctp_crc_wrong); a received SCTP CRC never
  // reported bad (sctp_error_dead) or every one (sctp_error_stuck).
  bool ip_unverified = false;
  bool ip_error_stuck = false;
  bool ip_error_dead = false;
  bool sctp_crc_wrong = false;
  bool sctp_error_dead = false;
  bool sctp_error_stuck = false;
  // MAC security: a frame sent with the option never reported processed on
  // receive (macsec_unrecognised, in "offload_faults").
  bool macsec_unrecognised = false;
  // FCoE: the FC CRC appended with its bytes reversed (fcoe_crc_reversed);
  // no redirection by exchange id (fcoe_redirect_dead).
  bool fcoe_crc_reversed = false;
  bool fcoe_redirect_dead = false;
  // A recognised ESP frame handed up with the byte before its integrity
  // value changed (esp_byte_changed).
  bool esp_byte_changed = false;
  // Tunnel offload faults, one failure each: the inner checksums of a
  // tunnelled transmit frame not inserted (tunnel_inner_unsummed); a bad inner
  // IPv4 header checksum (tunnel_ip_error_dead) or inner L4 checksum
  // (tunnel_l4_error_dead) of a received tunnel packet never reported.
  bool tunnel_inner_unsummed = false;
  bool tunnel_ip_error_dead = false;
  bool tunnel_l4_error_dead = false;
  // NFS packet type (packet-type filter 0x5008 bits 9:8 = 10b, below Mendo):
  // an NFS frame never typed NFS (nfs_unrecognised) or every frame typed NFS
  // (nfs_everywhere), in "offload_faults".
  bool nfs_unrecognised = false;
  bool nfs_everywhere = false;
  // RSS faults ("rss_faults": {"queue", "hash", "type"}), one failure each:
  // a hashed frame lands on queue 0 whatever its table entry says, its hash
  // is reported with the low bit flipped, or its type as another one.
  bool rss_wrong_queue = false;
  bool rss_wrong_hash = false;
  bool rss_wrong_type = false;
  // DCE ("dce": {"classes": n, "priority_ignored": true}): the traffic
  // classes of Sulvek's DCE mode (1-8), and the fault of a mode that steers
  // by priority nowhere (Sulvek's DCE mode and the priority map of later
  // generations).
  std::uint32_t dce_classes = 8;
  bool dce_priority_ignored = false;
  // RSC ("rsc": {"contexts": n, "flush_us": n, "dead": true, "lose_segment":
  // true}): with 0x102C + 0x40q bit 0 set, in-order TCP/IPv4 segments of one
  // flow on queue q are coalesced into one packet (at most 15 segments, in
  // at most `contexts` flows at once; others pass as they came), written
  // back once the flow has been idle for the flush time, with the segment
  // count in bits 17-20 of the advanced descriptor's first word. Faults: no
  // coalescing at all (dead), or the second segment's payload left out of
  // the packet (lose_segment).
  std::uint32_t rsc_contexts = 8;
  std::uint64_t rsc_flush_ns = 100'000;
  bool rsc_dead = false;
  bool rsc_lose_segment = false;
  // DMA coalescing, Mendo and later (varn_dmac.cpp; "dmac": {"watchdog": n,
  // "stalls": true}): the watchdog field's value after power-up (0-0xFFFF),
  // and the fault of a coalescing engine that never wakes the transmit DMA.
  std::uint32_t dmac_watchdog = 0;
  bool dmac_stalls = false;
  // Sulvek pools (varn_pools.cpp; "pools": {"ignored": true}): the fault of
  // a receive side that puts every pool's frames on pool 0's queues.
  bool sulvek_pool_ignored = false;
};

VarnDatapathConfig ReadVarnDatapath(const Fields& f, std::uint8_t bus, std::uint8_t device);
// Reads the datapath's "dmac" object into c (varn_dmac.cpp).
void ReadVarnDmac(const Fields& f, VarnDatapathConfig& c);

// What the datapath needs of its function.
struct VarnDatapathHost {
  std::function<bool(std::uint64_t, void*, std::size_t)> read_dma;
  std::function<bool(std::uint64_t, const void*, std::size_t)> write_dma;
  std::function<std::uint32_t(std::uint32_t)> peek;
  std::function<void(std::uint32_t, std::uint32_t)> poke;
  std::function<bool()> looped;              // a loopback (or the plug) returns what is sent
  std::function<bool()> test_signal;         // a test signal replaces the frames on the line (null: never)
  std::function<bool(const std::uint8_t*)> accepts;  // the address filter
  std::function<bool(std::uint32_t)> vlan_accepted;
  std::function<int(const std::uint8_t*)> matching_entry;  // receive-address entry, -1 none
  std::function<std::uint64_t(std::uint32_t)> entry_pools;
  // The Skimmet table's queue for a flow: -1 no match, -2 dropped.
  std::function<int(const VarnSkimmetPacket&)> steer;
  // Byte offset in the frame of the two flexible bytes the steering table
  // compares (its control register's flex offset, in words).
  std::function<std::size_t()> flex_offset;
  // Hands a frame (with FCS) to the port at the cable's other end, arriving
  // at at_ns; false when there is none.
  std::function<bool(const std::vector<std::uint8_t>&, std::uint64_t at_ns)> to_cable;
  // A 1588 frame leaves (transmit) or arrives with its sequence id: the
  // controller's clock latches its timestamp (null: no clock).
  std::function<void(bool transmit, std::uint16_t sequence_id)> latch;
  // A frame left transmit queue q, or was put into receive queue q (null: not told).
  std::function<void(std::uint32_t q, bool transmit, std::uint32_t octets, bool multicast)> queue_traffic;
  // A frame of good length and FCS reached the enabled receive unit, before
  // the address filter: the wake-up detector sees it (null: no detector).
  std::function<void(const std::vector<std::uint8_t>&)> wake;
  // IPsec engines (null: none). A frame sent with the IPsec option (no FCS)
  // is sealed with the transmit SA its context names (segment: its number
  // among the segments of one packet, 0 unsegmented); a received frame is
  // reported IPsec only when recognise (the frame, its end before the FCS)
  // says so. Without them a frame sent with the option is reported IPsec.
  std::function<void(std::vector<std::uint8_t>&, std::uint32_t sa, std::uint32_t segment)> ipsec_seal;
  std::function<bool(const std::vector<std::uint8_t>&, std::size_t)> ipsec_recognise;
};

class VarnDatapath {
 public:
  VarnDatapath(VarnGeneration generation, bool revision0, VarnDatapathConfig config, VarnDatapathHost host);

  // Register accesses the datapath serves; false leaves them to the register file.
  bool Read(std::uint32_t offset, std::uint32_t* value);
  bool Write(std::uint32_t offset, std::uint32_t value);
  // A write of width bytes at offset is about to reach the register file:
  // a transmit tail it covers may have given its queue work.
  void NoteWrite(std::uint32_t offset, unsigned width);
  // Runs what is due on the virtual clock: enabled queues with work, write-backs.
  // Only queues whose tail or head moved, or that still have work to do, are
  // looked at.
  void Settle();

  // A frame with its FCS arriving at the port (from the wire or a cable)
  // at at_ns (the time the MAC sees its first bit).
  void Arrive(const std::vector<std::uint8_t>& frame, std::uint64_t at_ns);
  // The time the frame being received arrived (for the 1588 latch).
  std::uint64_t arrival_ns() const { return arrival_ns_; }
  // Frames this port put on its cable that have arrived by now go to the far end.
  void DeliverArrived();
  CableLine& line() { return line_; }
  // Frames the link partner got (with FCS), oldest first; at most 256 kept.
  const std::deque<std::vector<std::uint8_t>>& partner_frames() const { return partner_; }
  std::uint64_t partner_count() const { return partner_count_; }
  const VarnDatapathConfig& config() const { return config_; }
  // Whether descriptors are fetched complemented (Sulvek revision 0; known once attached).
  void set_revision0(bool on) { revision0_ = on; }
  // Frames the MAC sends from now on go to this capture file, started afresh.
  void SetCaptureFile(std::filesystem::path path);
  // A receive write-back descriptor passes through this on its way to host
  // memory (the queue, the descriptor's bytes and their count), which may
  // change it; unset, it is written as made. For tests of software that
  // reads write-backs.
  // Coalesced packets whose flow has been idle for the flush time go to
  // their rings (the model runs it as virtual time passes).
  void FlushCoalesced();
  bool coalescing() const { return !rsc_.empty(); }
  void SetRxWriteBackHook(std::function<void(std::uint32_t, std::uint8_t*, std::size_t)> hook) {
    rx_writeback_hook_ = std::move(hook);
  }

  // Register layout as the controller has it.
  static std::uint32_t RxBase(std::uint32_t q) { return q < 64 ? 0x1000 + 0x40 * q : 0xD000 + 0x40 * (q - 64); }
  // The receive queue whose register block holds offset (none outside the two blocks).
  static std::optional<std::uint32_t> RxQueueOf(std::uint32_t offset) {
    if (offset >= 0x1000 && offset < 0x2000) return (offset - 0x1000) / 0x40;
    if (offset >= 0xD000 && offset < 0xE000) return 64 + (offset - 0xD000) / 0x40;
    return std::nullopt;
  }
  static std::uint32_t TxBase(std::uint32_t q) { return 0x6000 + 0x40 * q; }
  static std::uint32_t Srrctl(std::uint32_t q) { return q < 16 ? 0x2100 + 4 * q : RxBase(q) + 0x14; }
  static constexpr std::uint32_t kQueues = 128;

 private:
  struct Frame {
    std::vector<std::uint8_t> bytes;  // with FCS
    bool macsec = false;              // marks the receive side reports as security processed
    bool ipsec = false;
  };
  struct Pending {
    std::uint64_t due_ns;
    std::uint32_t queue;
    std::uint32_t head;                                 // the head once done
    std::vector<std::pair<std::uint32_t, std::array<std::uint8_t, 16>>> done;  // descriptor writes
  };

  bool TxRunning(std::uint32_t q);
  // DMA coalescing (varn_dmac.cpp): its control register 0x2400, whether the
  // transmit DMA is held, and how long a transmit write-back waits.
  bool DmacRead(std::uint32_t offset, std::uint32_t* value);
  bool DmacWrite(std::uint32_t offset, std::uint32_t value);
  bool DmacHeld();
  std::uint64_t DmacHoldNs();
  std::optional<std::uint32_t> dmac_control_;
  // Sulvek pools (varn_pools.cpp): the queue q of a frame that matched
  // receive-address entry (or -1) once its pool is added.
  std::uint32_t SulvekPoolQueue(std::uint32_t q, int entry);
  void MarkTx(std::uint32_t q) {
    tx_watch_[q / 64] |= std::uint64_t{1} << (q % 64);
    tx_watched_ = true;
  }
  // The lowest watched transmit queue from q on (kQueues: none).
  std::uint32_t NextWatched(std::uint32_t q) const;
  bool RxRunning(std::uint32_t q);
  bool EnableReadsSet(std::uint32_t control_offset);
  void RunTx(std::uint32_t q);
  void Complete(const Pending& p);
  void Emit(Frame frame);
  // coalesced: the segment count of a packet RSC made (0: as it arrived).
  void Receive(const Frame& frame, std::uint32_t coalesced = 0);
  // RSC: takes a segment of queue q into its flow's packet; false when the
  // frame is not one RSC coalesces (it then goes to the ring as it is).
  bool Coalesce(std::uint32_t q, const std::vector<std::uint8_t>& f, std::size_t end);
  void FlushContext(std::size_t index);
  std::optional<std::uint32_t> RssHash(const std::vector<std::uint8_t>& f, std::size_t end, unsigned* type);
  std::uint32_t ChooseQueue(int entry, std::uint32_t hash, bool hashed);
  void Add(std::uint32_t counter, std::uint64_t amount);
  void AddOctets(std::uint32_t low, std::uint64_t amount);
  bool ReadDescriptor(std::uint64_t address, std::array<std::uint8_t, 16>* d);

  VarnGeneration generation_;
  bool revision0_;
  VarnDatapathConfig config_;
  VarnDatapathHost host_;
  std::array<std::uint64_t, 2 * kQueues> enable_at_{};   // transmit, then receive: when bit 25 reads set
  std::array<std::uint32_t, kQueues> fetch_head_{};      // transmit head as fetched (ahead of write-back)
  std::array<bool, kQueues> fetch_valid_{};
  // Transmit queues that may have descriptors between fetch head and tail:
  // marked when software writes their head, tail or control, cleared by
  // Settle once it finds fetch head and tail equal.
  std::array<std::uint64_t, kQueues / 64> tx_watch_{};
  bool tx_watched_ = false;  // some bit of tx_watch_ is set
  std::array<std::array<std::uint8_t, 16>, 8> context_{};  // context descriptors by index
  std::vector<Pending> pending_;
  std::deque<std::vector<std::uint8_t>> partner_;
  std::uint64_t partner_count_ = 0;
  std::uint64_t emitted_ = 0;
  PortWire port_wire_;
  bool settling_ = false;
  PcapWriter capture_;
  CableLine line_;
  CableLine loop_line_;  // what a loopback does to the frames it returns
  std::uint64_t arrival_ns_ = 0;
  std::function<void(std::uint32_t, std::uint8_t*, std::size_t)> rx_writeback_hook_;
  struct RscContext {
    std::uint32_t queue = 0;
    std::array<std::uint8_t, 12> flow{};  // addresses and ports as the frame has them
    std::uint32_t next_sequence = 0;
    std::vector<std::uint8_t> packet;     // the headers of the first segment and every payload, no FCS
    std::size_t ip = 0;                   // offsets in packet
    std::size_t l4 = 0;
    std::uint32_t count = 0;
    std::uint64_t last_ns = 0;
  };
  std::vector<RscContext> rsc_;           // open flows, oldest first
};

}  // namespace sim
