// The Mirabo flash-emulated NVM of the simulated 1G controller (Brenlo and
// the Cuvat types, MAC types 15-17) with the flash part behind it: the MAC
// keeps its 2048-word Shadow RAM in one of two 4 KB banks at the start of a
// serial flash (tolva_serial_flash.h: FLA lines, erase bit, window) and
// writes it back itself with the erase opcodes of its FLOP register.
//  EECD bit 8: a bank holds a valid image (word 0x12 bits 15:14 = 01);
//    bits 11-14: flash size as 128 << n bytes; bit 19: commit (reads 1 while
//    it runs); bit 25: the flash is the MAC's own (clear: shared and
//    protected); bits 5:4 = 10 let window writes program.
//  A commit erases the inactive bank with FLOP's sector-erase opcode (bits
//    8-15) in 4 KB sectors (bit 16 set) or 256-byte sectors, programs the
//    Shadow RAM into it, and when the bank then holds the Shadow RAM, makes it
//    the active bank and clears the old bank's signature. An opcode the part
//    does not know erases nothing, so bytes programmed to 0 stay 0.
//  At power-up and at a device reset the MAC loads the Shadow RAM from the
//    valid bank (bank 0 first) and FLOP from its words 0x11 (sector-erase
//    opcode in the high byte), 0x12 (bit 2: 4 KB sectors) and 0x4A
//    (chip-erase opcode in the high byte, bit 5: not an SST part).
// The flash is the function's image file.
#pragma once
#include <cstdint>

#include "sim/description.h"
#include "sim/devices/tolva_serial_flash.h"

namespace sim {

// Machine description: "mirabo": {"flash": {...as "serial_flash"...},
//   "grant": "normal"|"never", "grant_ns", "shared": false, "blank": false}
// The Mirabo part: 512 KB, answers no id command, knows the sector erase
// 0x20 (4 KB), the block erase 0xD8 and the chip erases 0x60 and 0xC7; the
// "flash" object changes only the keys it gives (e.g. "erase_units").
struct TolvaMiraboConfig {
  bool present = false;
  TolvaSerialFlashConfig flash;
  bool shared = false;   // EECD bit 25 clear
  bool blank = false;    // the flash starts erased: no valid bank
};

void ParseTolvaMirabo(const Fields& f, TolvaMiraboConfig& c);

constexpr bool TolvaTakesMirabo(std::int32_t mac_type) { return mac_type >= 15 && mac_type <= 17; }

// What the MAC keeps between accesses.
struct TolvaMiraboState {
  bool on = false;
  int active_bank = -1;            // the bank the Shadow RAM came from; -1: none valid
  std::uint32_t flop = 0;
  bool committing = false;
  std::uint64_t commit_done_ns = 0;
  unsigned commits = 0;            // commits started
  unsigned good_commits = 0;       // commits that left the Shadow RAM in a bank
};

}  // namespace sim
