// The simulated first 10G controller function: a 128 KB register window
// (BAR 0), a parallel flash behind a memory window (BAR 1) and an I/O port
// pair (BAR 2: address at 0, data at 4) that reaches the same registers.
//
// What it holds: a device control register whose global reset and link reset
// clear themselves; a status register with link, alignment and PCI-X bits
// from the knobs; a 64-word Microwire EEPROM on register 0x18 (whose bits
// 0x20/0x10 also open and close the flash for writes); an MDIO engine at
// 0x758/0x760 in front of an XPAK optics module whose 16-character vendor
// name field (space-padded) sits at device 1 registers 0x803A-0x8049; receive addresses, multicast and VLAN
// tables that keep what is written; 60 statistics registers that clear when
// read; one transmit and one receive ring of 16-byte descriptors in DMA
// memory, done bits written back; MAC loopback; two FIFO memories read
// through paged windows; an interrupt block with a legacy line
// (kavra_interrupts.cpp); and registers that keep only the bits they
// implement, with the diagnostics' fault knobs (kavra_faults.cpp).
//
// Machine description: "model": {"kind": "kavra", ...}; every field is listed
// at MakeKavraModel in kavra_model.cpp.
#pragma once
#include <array>
#include <span>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/description.h"
#include "sim/device_model.h"
#include "sim/devices/parallel_flash.h"
#include "sim/devices/line_eeprom.h"

namespace sim {

struct PciFunction;

inline constexpr int kKavraRegisterBar = 0;
inline constexpr int kKavraFlashBar = 1;
inline constexpr int kKavraIoBar = 2;
inline constexpr std::uint64_t kKavraRegisterBarSize = 0x20000;
inline constexpr std::uint64_t kKavraIoBarSize = 8;
inline constexpr std::uint32_t kKavraRxFifoBytes = 0x40000;
inline constexpr std::uint32_t kKavraTxFifoBytes = 0x8000;

struct KavraModelConfig {
  std::uint16_t device_id = 0;
  std::uint8_t revision = 0;
  std::uint64_t flash_bar_size = 0x80000;
  // The flash part (size 0: no part behind the window).
  std::uint16_t flash_id = 0xBFD5;
  std::uint32_t flash_size = 128 * 1024;
  // EEPROM contents: MAC address, the flash-size code of word 15 (bits 9-10),
  // the signature word 10, words set over the factory image, and whether the
  // checksum word is made to fit.
  std::array<std::uint8_t, 6> mac{0x00, 0x1F, 0x5A, 0x2A, 0x00, 0x01};
  std::uint16_t flash_size_code = 0;
  std::uint16_t signature = 0x4000;
  std::vector<std::pair<std::uint32_t, std::uint16_t>> eeprom_words;
  bool eeprom_checksum_valid = true;
  std::uint64_t eeprom_write_ns = 2'000'000;
  // Link: partner present; lanes aligned (after this many link-reset pulses,
  // 0: at once; never: not at all).
  bool link = true;
  bool lanes_never_align = false;
  std::uint32_t align_after_link_resets = 0;
  // Bus seen in the status register.
  bool pcix = false;
  std::uint32_t pcix_speed = 0;
  bool bus64 = true;
  bool m66 = false;
  // The optics module's vendor name.
  std::string xpak_vendor = "VEMRA";
  // What the two link-fault counters read each time (faults since the last read).
  std::uint32_t link_faults = 0;
  // Faults for the diagnostics: interrupt causes that never latch; register
  // bits that read 0 whatever is written ([offset, mask] pairs); frames
  // looped inside the MAC that never come back; the next this many received
  // frames arrive with a bad frame check sequence; the interrupt pin.
  std::uint32_t dead_interrupt_causes = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> stuck_bits;
  bool loopback_lost = false;
  std::uint32_t rx_crc_errors = 0;
  // The legacy interrupt pin in configuration space (0: none, 1-4: A-D).
  std::uint8_t interrupt_pin = 1;
};

// The diagnostics' knobs of the description (kavra_faults.cpp), parsed into c.
void ParseKavraFaultKnobs(const Fields& f, KavraModelConfig& c);

class KavraModel : public DeviceModel {
 public:
  explicit KavraModel(KavraModelConfig config);

  static void ConfigureFunction(PciFunction& function, const KavraModelConfig& config);

  std::uint64_t Read(int bar, std::uint64_t offset, unsigned width) override;
  void Write(int bar, std::uint64_t offset, unsigned width, std::uint64_t value) override;

  // Observations.
  std::uint32_t Register(std::uint32_t offset);
  std::vector<std::uint16_t> EepromWords() const;
  std::span<const std::uint8_t> FlashContents() const { return flash_.contents(); }
  std::uint64_t global_resets() const { return global_resets_; }
  std::uint64_t link_reset_pulses() const { return link_reset_pulses_; }
  std::uint64_t optics_resets() const { return optics_resets_; }
  std::uint64_t frames_sent() const { return frames_sent_; }
  std::uint64_t frames_looped() const { return frames_looped_; }
  std::uint64_t frames_dropped() const { return frames_dropped_; }
  std::uint64_t crc_errors() const { return crc_errors_; }
  std::uint32_t interrupt_mask() const { return interrupt_mask_; }
  const std::vector<LineMicrowireCommand>& eeprom_commands() const { return eeprom_.commands(); }

 private:
  std::uint32_t ReadRegister(std::uint32_t offset);
  void WriteRegister(std::uint32_t offset, std::uint32_t value);
  std::uint32_t Status();
  bool Aligned() const;
  bool MacLoopback() const;
  void GlobalReset();
  void Mdio(std::uint32_t command);
  std::uint16_t& MdioRegister(std::uint32_t device, std::uint32_t reg);
  void ProcessTransmit();
  void Receive(const std::vector<std::uint8_t>& frame);
  void Fifo(std::vector<std::uint8_t>& fifo, std::uint32_t* at, const std::vector<std::uint8_t>& frame);
  void Count(std::uint32_t offset, std::uint64_t amount);
  // The interrupt block (kavra_interrupts.cpp): cause set, mask set and
  // clear; true when the offset is one of its write-only or mask registers.
  bool WriteInterruptRegister(std::uint32_t offset, std::uint32_t value);
  bool ReadInterruptRegister(std::uint32_t offset, std::uint32_t* value) const;
  void RaiseInterruptCauses(std::uint32_t causes);
  // What a register keeps of a written value (kavra_faults.cpp).
  std::uint32_t KeptBits(std::uint32_t offset, std::uint32_t value) const;
  // A frame the MAC loops back; false when it is lost or spoilt on the way.
  bool LoopbackDelivers();
  // A received frame with a bad frame check sequence: counted and dropped.
  bool ReceiveFailsCrc();

  std::recursive_mutex mutex_;
  KavraModelConfig config_;
  std::vector<std::uint32_t> registers_;
  LineMicrowireEeprom eeprom_;
  ParallelFlash flash_;
  bool flash_writable_ = false;
  std::uint32_t io_address_ = 0;
  std::uint32_t mdio_address_[32] = {};
  std::vector<std::pair<std::uint32_t, std::uint16_t>> mdio_registers_;
  std::vector<std::uint8_t> rx_fifo_;
  std::vector<std::uint8_t> tx_fifo_;
  std::uint32_t rx_fifo_at_ = 0;
  std::uint32_t tx_fifo_at_ = 0;
  std::uint64_t global_resets_ = 0;
  std::uint64_t link_reset_pulses_ = 0;
  std::uint64_t optics_resets_ = 0;
  std::uint64_t frames_sent_ = 0;
  std::uint64_t frames_looped_ = 0;
  std::uint64_t frames_dropped_ = 0;
  // The causes IMS unmasked (the register words of IMS and IMC keep the
  // last value written, as software wrote it).
  std::uint32_t interrupt_mask_ = 0;
  std::uint32_t crc_errors_left_ = 0;
  std::uint64_t crc_errors_ = 0;
};

// The registry's factory for "kind": "kavra".
std::shared_ptr<DeviceModel> MakeKavraModel(const Fields& model, PciFunction& function);

}  // namespace sim
