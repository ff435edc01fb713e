// A slave on a pair of bit-banged I2C lines that speaks the checksummed
// combined protocol: 16-bit register data behind 15-bit register addresses.
//
// Frames (bytes MSB first, each acknowledged by the receiver):
//   read:  START, device, ((reg >> 7) & 0xFE) | 1, reg & 0xFF, checksum,
//          repeated START, device | 1, then the slave sends data high, data
//          low and a checksum of the two;
//   write: START, device, (reg >> 7) & 0xFE, reg & 0xFF, data high, data low,
//          checksum, repeated START, device | 1, then the slave sends a
//          status byte (0xFF: stored, 0x00: refused).
// The checksum is the complement of the end-around-carry sum of the request
// bytes after the device address. A read whose checksum is wrong is answered
// 0xBA 0xDA 0xBD and reads nothing.
//
// The slave works from the line levels alone: it samples data on the rising
// clock edge, changes what it drives on the falling edge, sees START and STOP
// as data edges while the clock is high, and can stretch the clock at the
// acknowledge of each byte it receives and while it fetches each byte it
// sends (at that byte's first bit). Knobs make it refuse every address,
// reject a number of checksums, or hold the data line low from power-up
// until nine clocks have passed (a slave caught in the middle of a byte).
#pragma once
#include <cstdint>
#include <vector>

#include "sim/devices/outside_part.h"

namespace sim {

struct CombinedI2cSlaveConfig {
  std::uint8_t device = 0xBE;            // 8-bit address (write form)
  std::uint64_t stretch_ns = 0;          // clock held low at each receive acknowledge
  std::uint64_t answer_stretch_ns = 0;   // clock held low at the first bit of each byte it sends
  bool nack = false;                     // acknowledges nothing (absent part)
  std::uint32_t bad_checksum_answers = 0;  // the first requests are answered as rejected
  bool stuck = false;                    // data held low until nine clocks
  // Bytes sent in place of the answers the slave computes, byte for byte
  // and in order across frames (0xFF once used up); empty: the computed ones.
  std::vector<std::uint8_t> answers;
};

class CombinedI2cSlave {
 public:
  // What the slave saw, in order: the bytes clocked to it, kStart for a START
  // or repeated START and kStop for a STOP.
  static constexpr int kStart = -1;
  static constexpr int kStop = -2;

  CombinedI2cSlave(CombinedI2cSlaveConfig config, CombinedI2cTarget* target);

  // The host side of the lines changed or is looked at again: host_clock and
  // host_data are what the host leaves the lines at (true: released/high).
  // Returns nothing; the line levels follow from Clock()/Data().
  void ObserveHost(bool host_clock);
  void ObserveLines(bool clock, bool data);
  // What this slave lets the lines be (false: pulls low).
  bool ClockDrive() const;
  bool DataDrive() const { return data_drive_; }

  // The lines lost their state (power cycle): as at power-up.
  void PowerUp();
  // Another master used the bus: the slave drops what it was doing and
  // waits for the next START.
  void Disturb();

  const std::vector<int>& seen() const { return seen_; }
  void clear_seen() { seen_.clear(); }
  // Answers given to requests whose checksum was rejected (or forced so).
  std::uint32_t rejected() const { return rejected_; }
  CombinedI2cSlaveConfig& config() { return config_; }

 private:
  enum class Phase { kIdle, kIgnore, kAddress, kReceive, kTransmit };
  void OnRise(bool data);
  void OnFall();
  void ByteReceived(std::uint8_t byte);
  void Answer();
  void Compute();
  std::uint8_t NextAnswerByte();

  CombinedI2cSlaveConfig config_;
  CombinedI2cTarget* target_;
  Phase phase_ = Phase::kIdle;
  bool clock_ = true;
  bool data_ = true;
  bool host_clock_ = true;
  bool data_drive_ = true;
  std::uint64_t stretch_until_ns_ = 0;
  bool answer_stretched_ = false;  // the byte being sent had its stretch
  int bit_ = 0;                  // bits of the current byte clocked (8: acknowledge slot)
  bool ack_slot_done_ = false;   // receive: the acknowledge was clocked
  bool acknowledge_ = false;     // receive: the byte is acknowledged
  bool host_acked_ = false;      // transmit: the host acknowledged the byte
  bool to_transmit_ = false;     // after this acknowledge the slave transmits
  std::uint8_t shift_ = 0;
  std::uint8_t out_ = 0xFF;
  std::vector<std::uint8_t> request_;
  std::vector<std::uint8_t> answer_;
  std::size_t answer_at_ = 0;
  std::size_t override_at_ = 0;
  std::uint32_t forced_rejections_ = 0;
  std::uint32_t rejected_ = 0;
  bool stuck_ = false;
  int stuck_clocks_ = 0;
  std::vector<int> seen_;
};

// The combined checksum of some bytes: the complement of their sum with the
// carry out of bit 7 added back in.
std::uint8_t CombinedI2cChecksum(const std::uint8_t* bytes, std::size_t count);

}  // namespace sim
