// The simulated switch's data path for a PEP: transmit queues fetched from
// host memory (pull: a tail write; push: the write of dword 3 of a slot of
// the queue's descriptor window), the transmit offloads of descriptor byte
// 15, the switch loopback back into the PEP's receive queues, and the
// external port (a capture file).
//
// Transmit descriptor (16 bytes): 0-7 buffer address, 8-9 length, 10-11 an
// 802.1Q tag to insert (0: none), 12-13 segment size, 14 header length,
// 15 command: 0x04 insert the IPv4 header and TCP/UDP checksums of a frame
// the switch parses (Ethernet, at most one 802.1Q tag, IPv4 or IPv6, TCP or
// UDP); 0x08 with 0x04 segments TCP by bytes 12-14; 0x10 the first 8 bytes
// are a fabric tag passed on unchanged; 0x20 write back 0x80 into byte 15
// when done; 0x40 the frame ends here (else it goes on in the next one).
// Nothing moves while the queue (0x8006 bit 14) or the transmit unit (0x20C3
// bit 0) is off; a queue in push mode (0x8006 bit 28) takes only its window,
// one in pull mode only its tail.
//
// Delivery: with switch loopback (register 1 bit 2) back into the PEP's own
// receive queues; otherwise to another port of the switch by destination MAC
// (a port's own address, or a switch-manager rule), else out of the external
// port.
//
// Receive: the frame's glort (looped back: the sending queue's source glort,
// 0x800D) picks the first matching DGLORTMAP (0x30-0x37: bits 16-31 mask,
// 0-15 value); its decoder (0x38-0x3F) gives the first queue (bits 16-23)
// plus, when 0x2100 is non-zero, the redirection-table entry (0x1000..) at
// the hash's low 7 bits. The descriptors between head and tail take frames
// of at most the SRRCTL buffer size (bits 0-7, 256-byte units); a frame too
// large, for a disabled queue (or unit, 0x20C3 bit 4) or without a
// descriptor is dropped and counted. One 802.1Q tag is stripped into bytes
// 14-15 of the write-back; VSI 0's VLAN table (0x14000..) drops tagged
// frames whose bit is clear.
//
// Write-back (32 bytes): 0-3 bits 0-3 hash type (1 IPv4/TCP, 2 IPv4,
// 3 IPv6/TCP, 5 IPv6, 6 IPv4/UDP, 7 IPv6/UDP), 4-7 hash, 8-9 status (bit 0 done,
// bit 1 end of frame, 0x08/0x10 IPv4/L4 checksum checked, 0x8000/0x4000 their
// errors), 12-13 length, 14-15 the stripped tag.
//
// Knobs (machine description): "pcap" capture file of the external port,
// "tx_no_write_back" never writes the done bit, "drop_frame" drops the n-th
// frame the PEP transmits (1 = the first), "rx_small_packet" the largest
// frame (at most 1023 bytes) written back as a small packet, 0 none,
// "rx_checksum_off" leaves the checksum bits of the status clear.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/description.h"
#include "sim/pcap_writer.h"

namespace sim {

class SwivModel;

struct SwivDatapathConfig {
  std::string pcap;
  bool tx_no_write_back = false;
  std::uint64_t drop_frame = 0;
  // Frames of at most this many bytes are written back as small packets
  // (bytes 2-3: bit 15, the length as header length in bits 5-14); 0: none.
  std::uint32_t rx_small_packet = 0;
  // The receive checksum engine is off: no checked or error bits.
  bool rx_checksum_off = false;
  // The switch does not take the loopback bit (register 1 bit 2 reads 0).
  bool switch_loopback_refused = false;
  // The n-th frame the PEP transmits leaves with its last byte inverted
  // (1 = the first), 0 none.
  std::uint64_t corrupt_frame = 0;
  // The n-th frame the switch hashes is written back with the hash's bit 0
  // inverted (its queue is chosen by the right one), 0 none.
  std::uint64_t rss_wrong_hash_frame = 0;
};

struct SwivDatapathState {
  struct Gathering {
    std::vector<std::uint8_t> bytes;
    std::uint8_t first[16] = {};  // the frame's first descriptor
    bool open = false;
  };
  SwivDatapathConfig config;
  std::vector<Gathering> gathering = std::vector<Gathering>(256);
  PcapWriter external;
  std::uint64_t frames_sent = 0;      // frames the PEP's queues completed
  std::uint64_t frames_external = 0;  // frames out of the external port
  std::uint64_t frames_received = 0;
  std::uint64_t dropped_by_knob = 0;
  std::uint64_t dropped_no_route = 0;
  std::uint64_t dropped_disabled = 0;
  std::uint64_t dropped_no_descriptor = 0;
  std::uint64_t dropped_too_large = 0;
  std::uint64_t dropped_vlan = 0;
  std::vector<std::string> misuse;
  std::uint64_t frames_to_ports = 0;  // frames the switch delivered to another port
  std::uint64_t corrupted_by_knob = 0;
  std::uint64_t frames_hashed = 0;  // received frames written back with a hash
};

// Reads the knobs above from the function's description.
std::shared_ptr<SwivDatapathState> MakeSwivDatapathState(const Fields& model);

// After BAR0 register `reg` was stored: starts the transmit work a tail or
// push-window write asks for. Called with the model's lock held.
void SwivDatapathAfterWrite(SwivModel& model, std::uint32_t reg, std::uint32_t value);

// Puts a frame that reached the port (with the glort it carries) into one of
// its receive queues, as the looped-back frames go; nothing for a port
// without a data path. Called with the sending port's lock held.
void SwivDatapathReceive(SwivModel& port, std::vector<std::uint8_t> frame, std::uint32_t glort);

// Without switch loopback: the frame (its Ethernet header at `base`, after a
// fabric tag) goes to another port of the switch whose MAC address is its
// destination, or to the port a switch-manager rule names; true when a port
// took it (swiv_delivery.cpp). The sending queue's glort goes with a frame
// sent to a port's own address; a rule gives its own.
bool SwivDatapathDeliver(SwivModel& from, const std::vector<std::uint8_t>& frame, std::size_t base,
                         std::uint32_t glort);

// The Toeplitz hash of `data` under a 40-byte key.
std::uint32_t SwivDatapathToeplitz(const std::uint8_t* key, const std::uint8_t* data, std::size_t count);

// Loopback faults (swiv_loopback_faults.cpp): the knobs "switch_loopback_refused"
// and "corrupt_frame" read into the configuration; after a BAR0 store the
// refused loopback bit is taken back; a frame the knob names is damaged
// before the switch delivers it.
void SwivLoopbackFaultsRead(const Fields& model, SwivDatapathConfig* config);
void SwivLoopbackFaultsAfterWrite(SwivModel& model, const SwivDatapathState& dp, std::uint32_t reg);
void SwivLoopbackFaultsDamage(SwivDatapathState& dp, std::vector<std::uint8_t>& frame);

// RSS faults (swiv_rss_faults.cpp): the knob "rss_wrong_hash_frame"; the hash
// a hashed frame is written back with.
void SwivRssFaultsRead(const Fields& model, SwivDatapathConfig* config);
void SwivRssFaultsWriteBack(SwivDatapathState& dp, std::uint32_t* hash);

}  // namespace sim
