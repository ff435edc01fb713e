// The NVM side of the 1G controller's Pembrix and Zorpa rows (MAC types
// 33-35): a 2048-word Shadow RAM in front of a serial flash (by default just
// its two 4 KB banks; "flash_size" gives the whole part with the firmware
// module and the free provisioning area, tolva_pembrix_flash.h), or, on
// flashless parts, 64 one-time-programmable iNVM (OTP) records.
//  EECD: bit 19 flash present, bits 11-14 size code (2048 words), bit 23
//    commit request, bit 25 bank 1 is the active bank, bit 26 idle.
//  0x12010 (flash control): bit 6 flash detected, bit 22 a commit runs,
//    bit 25 bank 1 is the active bank.
//  EERD reads a Shadow RAM word, SRWR (0x12018) writes one; a commit copies
//    the Shadow RAM into the inactive bank (word 0x12 bits 15:14 = 01),
//    clears the old bank's signature and toggles bit 25. Commits need the
//    firmware (FWSM bit 15); without it only the software flash interface
//    (0x12048-0x12050) reaches the flash, and 0x12114 bit 2 protects it.
//  Flash identity and size: 0x12068 the part's id (bits 8-15 maker, 16-23
//    memory type, 24-31 capacity; all ones without a flash), 0x5BFC bits
//    8-10 size code (2^n x 64 KB) and bit 13 (whole part usable, window at
//    BAR 0 + 0x20000), 0x1C bit 6 secured and bits 17-19 size code. While
//    secured the software interface refuses erasing or programming inside
//    the banks or the firmware module and the whole-part erase, and the
//    lines at 0x1201C are never granted.
//  Firmware update (0x12108): bit 31 starts the check of the module in the
//    free provisioning area (word 0x40, word 0x41 4 KB units); a set time
//    later bit 29 (done) sets, with bit 30 when its signature is bad; a good
//    module becomes the firmware (words 0x10 and 0x40 exchanged, word 0x3F
//    made right, in the Shadow RAM). Bit 29 reads set while idle.
//  OTP: records at 0x12120 + 4n, lock bits at 0x12220 + 4k (bit 0, one per
//    two records), 0x12324 control (the unlock word enables programming)
//    and status (bit 0 ready, bit 2 programming); programming only sets
//    bits and takes a set time; 0x12114 bit 0 protection enabled.
//  Register 14 of PHY page 0xFC reads 0x00FF while the internal PHY has not
//    loaded its configuration, which it does at the D3 to D0 transition of
//    PCI configuration word 0x44.
// The flash is kept in the function's image file (bank 0 at byte 0, bank 1
// at byte 0x1000); a blank image receives the factory contents.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "sim/description.h"
#include "sim/devices/tolva_pembrix_flash.h"

namespace sim {

class NvmImage;

// Machine description: "shadow_ram": {"flash": true, "invm": ["0x...", ...],
//   "commit_ns": 40000000, "commit": "normal"|"never"|"in_place", "srwr_ns": 2000,
//   "srwr": "normal"|"never", "flsw_erase_ns": 3000000, "flsw_refuse": false,
//   "write_protect": false, "phy_unconfigured_cycles": 0 | n | "never",
//   "flash_size": 8192 (power of two: 8192, or 65536 and more), "secured": false,
//   "jedec": "0xEF4015" (default: maker 0xEF, type 0x40, capacity code of the size),
//   "chip_erase_ns": 100000000, "fpa_update": "normal"|"never", "fpa_update_ns": 100000000,
//   "otp_program_ns": 20000, "otp_protected": false, "eeprom_dump": "done"|"failed"}
struct TolvaShadowRamConfig {
  bool flash = true;                      // EECD bit 19; false: the iNVM holds the configuration
  std::vector<std::uint32_t> invm;        // records from entry 0 (at most 64; the rest read 0)
  std::uint64_t commit_ns = 40'000'000;
  bool commit_never = false;              // a commit that never ends (bit 26 stays clear)
  bool commit_in_place = false;           // "in_place": a commit rewrites the active bank, bit 25 stays
  std::uint64_t srwr_ns = 2'000;
  bool srwr_never = false;                // SRWR's done bit never sets
  std::uint64_t flsw_erase_ns = 3'000'000;
  bool flsw_refuse = false;               // the software flash interface accepts no command
  bool write_protect = false;             // 0x12114 bit 2
  std::uint32_t phy_unconfigured_cycles = 0;  // power-state cycles before the PHY is configured
  std::uint32_t flash_size = 0x2000;      // bytes; beyond the two banks: the whole layout
  bool secured = false;                   // 0x1C bit 6
  std::uint32_t jedec = 0;                // 0: 0xEF40 and the capacity code of the size
  std::uint64_t chip_erase_ns = 100'000'000;
  bool fpa_never = false;                 // a firmware update that never finishes
  std::uint64_t fpa_update_ns = 100'000'000;
  std::uint64_t otp_program_ns = 20'000;  // one record; a lock bit takes 1/32 of it
  bool otp_protected = false;             // 0x12114 bit 0
  bool dump_failed = false;               // EECD bit 26 (the last EEPROM dump / commit done) stays clear

  // The part's flash window and size registers exist (a part beyond its two banks).
  bool whole_part() const { return flash && flash_size > 0x2000; }
};

// Parses the "shadow_ram" object of a tolva model.
void ParseTolvaShadowRam(const Fields& f, TolvaShadowRamConfig& c);

// True for the MAC types whose NVM this file models.
constexpr bool TolvaHasShadowRam(std::int32_t mac_type) { return mac_type >= 33 && mac_type <= 35; }

// The state behind the registers (owned by the model).
struct TolvaShadowRam {
  static constexpr std::uint32_t kWords = 2048;
  static constexpr std::uint32_t kBankBytes = 4096;
  static constexpr std::uint32_t kFlashBytes = 2 * kBankBytes;  // the smallest part: the two banks
  static constexpr std::uint32_t kOtpRecords = 64;
  static constexpr std::uint32_t kOtpLocks = 32;

  explicit TolvaShadowRam(const TolvaShadowRamConfig& config);

  TolvaShadowRamConfig config;
  TolvaPembrixFlash flash;
  std::array<std::uint16_t, kWords> shadow{};
  unsigned active_bank = 0;
  bool committing = false;
  std::uint64_t commit_done_ns = 0;
  std::uint32_t commits = 0;
  std::uint32_t srwr = 0;
  std::uint64_t srwr_done_ns = 0;
  std::map<std::uint8_t, std::uint16_t> phy_page;  // last page written to register 22, per PHY address
  bool phy_config_read = false;                    // the pending MDIC read is page 0xFC register 14
  std::uint32_t power_cycles = 0;
  std::uint16_t power_state_word = 0;              // PCI configuration word 0x44

  // Firmware update (0x12108).
  bool updating = false;
  std::uint64_t update_done_ns = 0;
  std::uint32_t update_result = 1u << 29;          // bits 29 and 30 as the last update left them
  std::uint32_t updates_installed = 0;

  // OTP.
  std::array<std::uint32_t, kOtpRecords> otp{};
  std::array<bool, kOtpLocks> otp_locks{};
  std::uint32_t otp_control = 0;
  std::uint64_t otp_busy_until_ns = 0;

  bool phy_configured() const { return power_cycles >= config.phy_unconfigured_cycles; }
  // The flash word at the byte address.
  std::uint16_t FlashWord(std::uint32_t byte) const;
  // Which bank carries the valid signature (bank 0 first); -1: none.
  int ValidBank() const;
  // Loads the Shadow RAM from the valid bank (all ones without one).
  void LoadShadow();
  // Byte offset of a Shadow RAM pointer word's target (bit 15: 4 KB units).
  std::uint32_t PointerBytes(std::uint32_t word) const;
  // The firmware module as the Shadow RAM describes it: [first, first + bytes).
  void FirmwareModule(std::uint32_t* first, std::uint32_t* bytes) const;
  // True when a software-interface command touches what the secured part keeps.
  bool SecuredRefuses(std::uint32_t opcode, std::uint32_t address, std::uint32_t count) const;
};

}  // namespace sim
