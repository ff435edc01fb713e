// The cable-test (TDR) unit of the simulated 1G copper PHYs. Each PHY
// generation drives its unit through its own registers and reports the
// described cable (copper_tdr.h: per pair a fault and a length) in its own
// layout, once the measurement's span has passed:
//
//   kFastEthernet   10/100 PHY, page 0: 29 = 0xA000 starts (20 us); 29 then
//                   reads distance (bits 0-8, 0.8 m steps), open bit 9, short
//                   bit 10 of pair 0, or of pair 1 while 28 bit 6 is set.
//   kPage5Codes     page 5: 28 bit 7 arms, 23 bit 15 starts and reads 1 while
//   kPage5Flags     running, 23 bit 14 then marks valid data; 16-19 hold one
//                   word per pair. Codes: bits 14:13 (1 short, 2 open, 3
//                   failed) and a count (M88 scale). Flags: bit 15 open, the
//                   low byte a count (short scale), 0 for a clean pair.
//   kRegisterB0     page 5: 16 bit 15 starts and reads 1 while running; then
//                   16-19 hold the pair words in the code layout.
//   kPilchoLsi      page 0: 18 bit 2 asks for standby (26 bit 15 answers);
//                   30 bit 15 starts, reads 1 while running, bit 14 valid; 31
//                   then gives four passes, pair in bits 0-1, metres in 2-9,
//                   bits 15:14 = 10 open or short, 01 mismatch, 11 invalid.
//   kPilchoIndirect page 0, through 16 (address) / 17 (data): 0xBA1B bit 15
//                   starts, bit 11 reads 1 while running; 0xBA1C one nibble
//                   per pair (1 good, 2 open, 3 short, 5 mismatch, 0
//                   undetermined, 9 busy), 0xBA1D-0xBA20 metres.
//   kPilchoAth      page 0: 22 = pair << 8 | 1 measures that pair (bit 0 busy);
//                   28: low byte metres, bit 9 open, bit 8 short, both invalid.
//   kM88            page 0 28 = 0x8000 starts (bit 15 busy); 28 on page p
//                   (register 22) then holds pair p's code-layout word.
//   kM88Page7       page 7: 21 bit 15 starts, bit 11 busy; 20 one nibble per
//                   pair (as kPilchoIndirect), 16-19 counts (M88 scale).
//   kPulseEcho      the pulse/echo PHYs: 0x1FB6 (page 253, register 22) reads
//                   its ready bits 0x7000; 0x4012 (page 512, 18) bit 15 with
//                   bits 11:10 choose the pair; a write with bit 0 to 0xB9
//                   (page 5, 25) sends a pulse, and the echo comes back to the
//                   MAC as one received frame (broadcast, type 0x88B5): the
//                   marker 0x7F, four bytes, ten DC bytes (0), four bytes and
//                   251 samples, flat but for a trough of -120 (short) or a
//                   peak of +100 (open) at the first sample whose distance
//                   (0.8144 m a sample, less 1.5475 m) reaches the fault. A
//                   stuck unit sends no echo.
//
// Counts: M88 scale n with 0.8018 n - 28.751 = metres; short scale with
// 0.8018 n - 8.751. The unit keeps its result across soft resets; the reset
// line clears it. A "stuck" cable never finishes a measurement.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "sim/devices/copper_tdr.h"

namespace sim {

enum class TolvaTdrLayout : std::uint8_t {
  kNone,
  kFastEthernet,
  kPage5Codes,
  kPage5Flags,
  kRegisterB0,
  kPilchoLsi,
  kPilchoIndirect,
  kPilchoAth,
  kM88,
  kM88Page7,
  kPulseEcho,
};

// The layout of a PHY identifier (revision bits clear); on_quenzal: the PHY
// sits on the Quenzal controller, whose PHY starts through register 16.
TolvaTdrLayout TolvaTdrLayoutOf(std::uint32_t phy_id, bool on_quenzal);

class TolvaPhyTdr {
 public:
  TolvaPhyTdr() = default;
  TolvaPhyTdr(TolvaTdrLayout layout, const CopperTdrConfig& cable) : layout_(layout), cable_(cable) {}

  // The PHY asks first, with the page its page select resolved: true when
  // the register is the unit's (value set, or the write taken).
  bool Read(std::uint32_t page, std::uint8_t reg, std::uint16_t* value);
  bool Write(std::uint32_t page, std::uint8_t reg, std::uint16_t value);
  // The reset line: no measurement, no result.
  void Reset();
  // Where the pulse/echo PHY's echo frames go (the MAC's receive side).
  using EchoSink = std::function<void(std::vector<std::uint8_t>)>;
  void SetEchoSink(EchoSink sink) { echo_ = std::move(sink); }

  unsigned measurements() const { return measurements_; }

 private:
  void Start(std::uint64_t span_ns);
  bool Running() const;
  bool Done() const { return started_ && !Running(); }
  std::uint16_t CodeWord(unsigned pair) const;
  std::uint16_t FlagWord(unsigned pair) const;
  std::uint16_t Nibbles() const;
  std::vector<std::uint8_t> EchoFrame(unsigned pair) const;

  TolvaTdrLayout layout_ = TolvaTdrLayout::kNone;
  CopperTdrConfig cable_;
  bool started_ = false;
  std::uint64_t done_at_ns_ = 0;
  unsigned measurements_ = 0;
  bool armed_ = false;           // page 5 register 28 bit 7
  bool second_pair_ = false;     // 10/100: register 28 bit 6
  bool standby_ = false;         // Pilcho: register 18 bit 2
  unsigned passes_ = 0;          // Pilcho Lsi: register-31 reads left
  unsigned ath_pair_ = 0;
  std::uint16_t ath_control_ = 0;
  std::uint16_t indirect_address_ = 0;
  unsigned echo_pair_ = 0;
  EchoSink echo_;
};

}  // namespace sim
