// The NVM side of the 1G controller's Pembrix and Zorpa rows (MAC types
// 33-35): a 2048-word Shadow RAM in front of a small serial flash of two
// 4 KB banks, or, on flashless parts, 64 one-time-programmable iNVM records.
//  EECD: bit 19 flash present, bits 11-14 size code (2048 words), bit 23
//    commit request, bit 25 bank 1 is the active bank, bit 26 idle.
//  EERD reads a Shadow RAM word, SRWR (0x12018) writes one; a commit copies
//    the Shadow RAM into the inactive bank (word 0x12 bits 15:14 = 01),
//    clears the old bank's signature and toggles bit 25. Commits need the
//    firmware (FWSM bit 15); without it only the software flash interface
//    (0x12048-0x12050) reaches the flash, and 0x12114 bit 2 protects it.
//  iNVM records at 0x12120 + 4n; register 14 of PHY page 0xFC reads 0x00FF
//    while the internal PHY has not loaded its configuration, which it does
//    at the D3 to D0 transition of PCI configuration word 0x44.
// The flash is kept in the function's image file: bank 0 at byte 0, bank 1
// at byte 0x1000.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "sim/description.h"
#include "sim/devices/flash_swi.h"
#include "sim/devices/spi_flash.h"

namespace sim {

class NvmImage;

// Machine description: "shadow_ram": {"flash": true, "invm": ["0x...", ...],
//   "commit_ns": 40000000, "commit": "normal"|"never", "srwr_ns": 2000,
//   "srwr": "normal"|"never", "flsw_erase_ns": 3000000, "flsw_refuse": false,
//   "write_protect": false, "phy_unconfigured_cycles": 0 | n | "never"}
struct TolvaShadowRamConfig {
  bool flash = true;                      // EECD bit 19; false: the iNVM holds the configuration
  std::vector<std::uint32_t> invm;        // records from entry 0 (at most 64; the rest read 0)
  std::uint64_t commit_ns = 40'000'000;
  bool commit_never = false;              // a commit that never ends (bit 26 stays clear)
  std::uint64_t srwr_ns = 2'000;
  bool srwr_never = false;                // SRWR's done bit never sets
  std::uint64_t flsw_erase_ns = 3'000'000;
  bool flsw_refuse = false;               // the software flash interface accepts no command
  bool write_protect = false;             // 0x12114 bit 2
  std::uint32_t phy_unconfigured_cycles = 0;  // power-state cycles before the PHY is configured
};

// Parses the "shadow_ram" object of a tolva model.
void ParseTolvaShadowRam(const Fields& f, TolvaShadowRamConfig& c);

// True for the MAC types whose NVM this file models.
constexpr bool TolvaHasShadowRam(std::int32_t mac_type) { return mac_type >= 33 && mac_type <= 35; }

// The state behind the registers (owned by the model).
struct TolvaShadowRam {
  static constexpr std::uint32_t kWords = 2048;
  static constexpr std::uint32_t kBankBytes = 4096;
  static constexpr std::uint32_t kFlashBytes = 2 * kBankBytes;

  explicit TolvaShadowRam(const TolvaShadowRamConfig& config);

  TolvaShadowRamConfig config;
  SpiFlash flash;
  FlashSoftwareInterface flsw;
  std::array<std::uint16_t, kWords> shadow{};
  unsigned active_bank = 0;
  bool committing = false;
  std::uint64_t commit_done_ns = 0;
  std::uint32_t commits = 0;
  std::uint32_t srwr = 0;
  std::uint64_t srwr_done_ns = 0;
  bool flsw_refused = false;
  std::map<std::uint8_t, std::uint16_t> phy_page;  // last page written to register 22, per PHY address
  bool phy_config_read = false;                    // the pending MDIC read is page 0xFC register 14
  std::uint32_t power_cycles = 0;
  std::uint16_t power_state_word = 0;              // PCI configuration word 0x44
  std::shared_ptr<NvmImage> image;
  std::vector<std::uint8_t> image_copy;            // what the image file holds now

  bool phy_configured() const { return power_cycles >= config.phy_unconfigured_cycles; }
  // The flash word at the byte address.
  std::uint16_t FlashWord(std::uint32_t byte) const;
  // Which bank carries the valid signature (bank 0 first); -1: none.
  int ValidBank() const;
  // Loads the Shadow RAM from the valid bank (all ones without one).
  void LoadShadow();
  // Writes what changed in the flash through to the image file.
  void SyncImage();
};

}  // namespace sim
