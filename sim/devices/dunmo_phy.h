// The PHYs of the simulated module-4 board, reached with clause-22 and
// clause-45 management frames through the controller's MDIO register.
//
// A 10G PHY (types 3, 4, 8, 9 and 10 up) runs firmware once started: the
// start is the write of 2 to 1.C300 (a write of 0x8000 to 1.0000 resets the
// PHY and stops it). While it runs, 3.D7EE counts milliseconds (the
// heartbeat); 3.D7FD reads 0 until the kick (3.E854 written 0xC0, then
// 0x40), then 0x70 with link, 0x30 without (0x10 for a PHY never ready); 3.0021 bit 15 is the link;
// 7.0030 the speed code; 1.0002 / 1.0003 the id. A clause-22 PHY (types 2 and
// 5) has 32 registers, bit 15 of register 0 (reset) clearing itself, and its
// id in registers 2 and 3. Other types keep what is written. A silent PHY
// never completes a frame.
#pragma once
#include <array>
#include <cstdint>
#include <map>

namespace sim {

struct DunmoPhyConfig {
  std::uint32_t type = 4;
  bool silent = false;
  bool firmware_running = false;  // from power-up
  bool link = true;
  std::uint16_t speed = 0x19;
  bool never_ready = false;  // 3.D7FD stays below 0x30 after the kick
};

class DunmoPhy {
 public:
  explicit DunmoPhy(DunmoPhyConfig config);

  bool silent() const { return config_.silent; }
  bool clause22() const { return config_.type == 2 || config_.type == 5; }
  bool ten_gig() const;
  bool firmware_running() const { return running_; }

  std::uint16_t Read45(std::uint32_t mmd, std::uint32_t reg);
  void Write45(std::uint32_t mmd, std::uint32_t reg, std::uint16_t value);
  std::uint16_t Read22(std::uint32_t reg);
  void Write22(std::uint32_t reg, std::uint16_t value);

 private:
  DunmoPhyConfig config_;
  std::map<std::uint32_t, std::uint16_t> registers_;  // mmd << 16 | register
  std::array<std::uint16_t, 32> c22_{};
  bool running_ = false;
  std::uint64_t started_ns_ = 0;
  bool kick_armed_ = false;
  bool kicked_ = false;
};

}  // namespace sim
