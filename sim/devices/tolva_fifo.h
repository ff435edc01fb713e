// The packet buffer of the simulated 1G controller: its receive/transmit
// split (PBA at 0x1000, the later parts' size registers 0x2404, 0x3004 and
// 0x3404), the memory behind it and the windows software reads it through:
// the dword window at 0x10000 of the older parts (one 4 KB page, selected by
// 0x3400, on the Hosmi), the 16-byte window at 0x3100-0x311C of the later
// parts, and the packet-buffer memory pages at 0x6000 (receive, page
// 0x25FC) and 0x7000 (transmit, page 0x35FC), both read/write. Defined in
// tolva_fifo.cpp; the model's regions call into it.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <vector>

namespace sim {

// Faulty cells, from the description's "faults": bits of a register or of a
// packet-buffer dword that read as a fixed value whatever was written, and
// a packet-buffer dword whose first read after its content changed returns
// some bits inverted, once (a transient read error).
struct TolvaFaultBits {
  std::uint32_t at;      // register byte offset, or packet-buffer dword index
  std::uint32_t mask;    // the faulty bits
  std::uint32_t value;   // what stuck bits read as
};
struct TolvaFaultsConfig {
  std::vector<TolvaFaultBits> stuck_registers;
  std::vector<TolvaFaultBits> stuck_packet_buffer;
  std::vector<TolvaFaultBits> packet_buffer_flips;
};

// What the packet buffer of a MAC type holds at power-up.
struct TolvaPacketBufferRow {
  std::int32_t first_type, last_type;
  std::uint32_t total_kb;       // PBA: receive + transmit
  std::uint32_t receive_kb;     // PBA receive share at power-up
  std::uint32_t rx_sizes;       // 0x2404 at power-up (later parts)
  std::uint32_t tx_sizes;       // 0x3404
  std::uint32_t switch_sizes;   // 0x3004
};

const TolvaPacketBufferRow& FindTolvaPacketBufferRow(std::int32_t mac_type);

struct TolvaFifoState {
  // Packet-buffer bytes as dwords: key region << 20 | byte address (the old
  // window uses region 0 and its linear address).
  std::map<std::uint64_t, std::uint32_t> memory;
  std::uint32_t address = 0;                // 0x3100 as last written
  std::array<std::uint32_t, 4> data{};      // 0x3110-0x311C
  std::map<std::uint32_t, std::uint32_t> rx_pb_memory;  // packet-buffer memory pages, by dword
  std::map<std::uint32_t, std::uint32_t> tx_pb_memory;
  // Per entry of packet_buffer_flips: 1 armed (content changed), 2 spent.
  std::vector<std::uint8_t> flip_state;
};

// The rest of the small register blocks the diagnostics reach: LED, EEE,
// wake-up status and thermal status.
struct TolvaMiscState {
  std::uint32_t eee_indications = 0;  // EEE control bits 29-31 (what the link partner and PHY report)
  std::uint32_t wake_status = 0;      // wake-up status, write 1 to clear
  std::uint32_t thermal_alarms = 0;   // thermal status bits 0 and 1
};

}  // namespace sim
