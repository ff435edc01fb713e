// The flash services of the simulated Mendo-family firmware, reached through
// the host interface (request header: byte 0 command, bytes 1-2 payload length
// big-endian, byte 3 0xFF; multi-byte fields big-endian):
//  0x30 read   bytes 4-7 address, 8-9 count (at most 1024); reply: 12-byte
//              header (byte 1 length low, byte 2 bits 5-7 length high and
//              status), data from byte 12.
//  0x32 write  address, count, data from byte 12 (bits only go from 1 to 0).
//  0x35 erase  4 KB-aligned address, byte 8 sector count.
//  0x37 info   reply bytes 4-7 flash size, byte 8 bit 7 id given, 9-10 JEDEC id.
//  0x34 apply  byte 4 module code: the module in the free area must carry a
//              valid signature by the MAC type's key; its pointer word and the
//              free area's (word 64) are exchanged, the checksum word made
//              right and the Shadow RAM committed. A firmware module (code 1)
//              arms activation.
//  0x38 activate  the progress counter (0x15F40) rises a set time later when
//              a firmware module was applied.
//  0x39 update behaviour  reply byte 4.
//  0x3A configuration  byte 4 kind, bytes 8-9 data length; the data follows
//              the 12-byte header; bytes 1-2 must be the data length + 12.
// On a secured flash, writes and erases outside the free area (word 64,
// size word 65 in 4 KB units) are refused. Each request takes a set time.
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

namespace sim {

struct VarnFirmwareState {
  // The progress counter; it rises once the activated firmware runs.
  std::uint32_t Progress();
  void Activate(std::uint64_t delay_ns, bool silent);

  std::uint32_t progress = 0x100;
  bool activation_armed = false;   // a firmware module applied, not yet activated
  std::uint64_t rise_at_ns = ~0ull;

  struct Request {
    std::uint8_t code;
    std::uint32_t address;
    std::uint32_t count;    // bytes (read, write), sectors (erase), module code (apply)
    std::uint8_t status;
  };
  std::vector<Request> requests;  // flash requests served, oldest first
  struct Configuration {
    std::uint8_t kind;
    std::vector<std::uint8_t> data;
  };
  std::vector<Configuration> configurations;  // 0x3A data received
  std::recursive_mutex mutex;
};

// Module id of an apply request's module code; -1 for an unknown code.
int VarnModuleOfApplyCode(std::uint8_t code);

}  // namespace sim
