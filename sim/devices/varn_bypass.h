// The bypass controller of a simulated 10G bypass board, wired to three pins
// of the extended SDP register 0x00020 (Frandle: clock bit 7, host-to-
// controller data bit 0, controller-to-host data bit 6, their direction bits
// 15, 8 and 14; Yarvel: bits 2, 0, 1 and 10, 8, 9; a direction bit set makes
// the pin a host output, an input pin floats high unless the controller
// pulls it).
//
// A frame: with the clock high the host data line falls (start); the
// controller takes a bit on each rising clock edge, most significant first,
// and drives its answer bit after each falling edge; the host data line
// rising while the clock is high ends the frame (stop). The clock edge that
// opens the stop is the 33rd; edges past the 32nd carry no bit, and a frame
// of fewer than 32 bits does nothing. Once it has the
// two page bits (31-30) the controller knows which word to answer: its bits
// 29-0 follow; bits 31-30 of an answer are sent before the page is known and
// read as 1. A command with bit 29 set acts at the stop:
//   page 0 settings: stored in the controller's EEPROM, which takes store_ns;
//     meanwhile page 0 answers the old settings without the ready bit 2;
//   page 1 settings (bits 0-25): at once; bits 26-28 of the answer are the
//     controller's status (config);
//   page 2 EEPROM: reads the byte at bits 8-15 into the data latch after
//     eeprom_ns, or with bit 16 set writes bits 0-7 to that byte; a page-2
//     command answers the latch (address in 8-15, byte in 0-7) and the head
//     of the controller's event log (the index of its newest entry) in
//     bits 20-27;
//   page 3: a plain word (bits 0-28).
// Every complete command is logged, oldest first.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "sim/devices/varn_nvm.h"

namespace sim {

struct VarnBypassConfig {
  bool present = false;
  std::uint32_t settings0 = 0;          // page 0 at power-up (bits 2-3 are the controller's)
  std::uint32_t settings1 = 0;          // page 1 at power-up (bits 0-25)
  std::uint32_t status1 = 0;            // page 1 bits 26-28
  std::array<std::uint8_t, 256> eeprom{};
  std::uint64_t store_ns = 300'000'000;   // page-0 settings reaching the EEPROM
  std::uint64_t eeprom_ns = 10'000'000;   // one EEPROM byte into the latch
  std::uint8_t log_head = 0;              // event log head index (entries of 5 EEPROM bytes)
};

class VarnBypass {
 public:
  static constexpr std::uint32_t kEsdp = 0x00020;

  VarnBypass(VarnGeneration generation, VarnBypassConfig config);

  // Sees every host write of the register (the register keeps its value elsewhere).
  void Write(std::uint32_t offset, std::uint32_t value);
  // The register as read: `stored` with the receive pin's line level when it is an input.
  std::uint32_t Read(std::uint32_t offset, std::uint32_t stored);

  const std::vector<std::uint32_t>& commands() const { return commands_; }
  void Forget() { commands_.clear(); }
  // The page-0 settings as stored now (without the status bits).
  std::uint32_t settings0();
  std::uint32_t settings1() const { return settings1_; }
  std::uint32_t word3() const { return word3_; }
  std::uint8_t eeprom(std::uint8_t address) const { return config_.eeprom[address]; }
  // Frames aborted by a start before their stop or ended with fewer than 32 bits.
  int short_frames() const { return short_frames_; }

 private:
  struct Pins {
    std::uint32_t clock, send, receive, clock_out, send_out, receive_out;
  };
  bool HostClock(std::uint32_t value) const;
  bool HostSend(std::uint32_t value) const;
  void Settle();
  void Rise();
  void Fall();
  void Execute(std::uint32_t command);
  std::uint32_t AnswerOf(std::uint32_t page);

  Pins pins_{};
  VarnBypassConfig config_;
  std::uint32_t last_ = 0;   // last value the host wrote
  bool in_frame_ = false;
  int bits_ = 0;
  std::uint32_t shift_ = 0;
  std::uint32_t answer_ = 0xFFFFFFFF;
  bool drive_low_ = false;   // the controller pulls the receive line low
  // Page state.
  std::uint32_t settings0_ = 0;
  bool storing_ = false;
  std::uint32_t pending0_ = 0;
  std::uint64_t store_done_ns_ = 0;
  std::uint32_t settings1_ = 0;
  std::uint32_t latch_ = 0;
  bool reading_ = false;
  std::uint32_t pending_latch_ = 0;
  std::uint64_t latch_done_ns_ = 0;
  std::uint32_t word3_ = 0;
  std::vector<std::uint32_t> commands_;
  int short_frames_ = 0;
};

}  // namespace sim
