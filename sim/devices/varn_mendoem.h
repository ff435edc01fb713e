// The sideband side of a simulated MendoEM_x / MendoEM_a port: the internal
// KR/KX PHY's registers, the GEMDRAK register window in front of them, the
// firmware's sideband, PHY-token and PHY-request commands, and the
// management-interface selection register.
//
// Internal PHY: 32-bit registers, storage unless named here (port 1's copy
// at the port-0 offset + 0x4000). Bit 31 of the link-control (0x420C) and
// mode (0x5054) registers restarts auto-negotiation and clears itself; the
// link status (0x4200) reads bit 28 (auto-negotiation complete) while the
// link partner is up and the knob does not hold negotiation back; the
// partner base page (0x436C) reads the partner's pause bits (10 symmetric,
// 11 asymmetric). Other device types than 0 are storage of their own.
//
// Window: a write of the control register 0x11144 latches the address (bits
// 0-27) and device type (28-31) and starts a read; a write of the data
// register 0x11148 starts a write of the latched address. A command keeps
// bit 31 of the control register set for busy_ns and then acts: a read puts
// the register into 0x11148, a write stores 0x11148. Knob error_code: the
// command ends with bits 18-19 set and the code in bits 20-27 and does
// nothing; knob window_stuck: bit 31 is set from power-up on and never clears. A write of the control
// register while a command runs is ignored (and logged as misuse).
//
// Firmware commands (request byte 0 code, byte 1 length, byte 3 0xFF; the
// reply's byte 1 counts the bytes after the 4-byte header, byte 2 is the
// status, 1 success):
//  0x0B sideband access: byte 4 port, byte 5 1 write / 0 read, bytes 6-7
//       the register (big-endian), bytes 10-13 the write data; a read replies
//       the value in bytes 4-7 (big-endian).
//  0x0A PHY token: byte 5 0 request / 1 release. While the knob token_busy
//       counts down, a request is answered 0x80 (retry). A release by a port
//       that does not hold the token is misuse.
//  0x05 PHY request: bytes 6-7 the request id (little-endian), bytes 8-23
//       four data words (big-endian); the reply carries four words. Requests
//       run on the firmware's own 1G PHY: 7 information (word 0 speed bits
//       0-11 and id bits 16-31 high, word 1 id low bits 4-15 and revision
//       0-3), 3 link information (word 0 bit 24 negotiated, bit 25 over-
//       temperature, bits 20/21 local asymmetric/symmetric pause, bits 28/29
//       the partner's), 2 link set-up (word 0 as the driver's set-up word;
//       the reply's word 0 is 1 while over-temperature), 4 power (word 0 1:
//       power down), 5 and 1 reset. Knob phy_silent: the firmware cannot reach
//       its PHY and answers every PHY request with status 2. Knob
//       short_replies: every reply carries only the first two of its data
//       bytes (a firmware fault).
//
// Machine description: "mendoem": {"busy_us": n, "window_stuck": false,
// "error_code": n, "token_busy": n, "token_stuck": false, "phy_silent": false,
// "overtemp": false, "negotiation_held": false, "short_replies": false, "mng_if_sel": n,
// "lplu_disable": n, "fw_phy_id": n, "fw_phy_speeds": n}.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "sim/description.h"
#include "sim/device_model.h"
#include "sim/devices/varn_tables.h"

namespace sim {

struct VarnMendoemConfig {
  std::uint64_t busy_ns = 5'000;
  bool window_stuck = false;
  std::uint8_t error_code = 0;          // 0: commands succeed
  std::uint32_t token_busy = 0;         // requests answered "retry"; 0xFFFFFFFF: every one
  bool phy_silent = false;
  bool overtemp = false;
  bool negotiation_held = false;        // auto-negotiation never completes
  bool short_replies = false;           // replies cut to two data bytes
  std::uint32_t mng_if_sel = 0;         // 0x11178
  std::uint32_t lplu_disable = 0;       // 0x11158
  std::uint32_t fw_phy_id = 0x01410CC2; // id with its revision in bits 0-3
  std::uint32_t fw_phy_speeds = 0x07;   // firmware speed bits: 10M, 100M, 1G
};

VarnMendoemConfig ReadVarnMendoem(const Fields& f);

class VarnMendoem {
 public:
  static constexpr std::uint32_t kControl = 0x11144;
  static constexpr std::uint32_t kData = 0x11148;
  static constexpr std::uint32_t kMngIfSel = 0x11178;
  static constexpr std::uint32_t kLpluDisable = 0x11158;

  VarnMendoem(VarnMendoemConfig config, std::function<VarnLinkPartner()> partner,
              std::function<void(const std::string&)> misuse);

  // Defines the window and selection registers in the register file.
  void Define(RegisterFileModel& registers);

  // Serves a firmware command; false for codes that are not the sideband's.
  // The reply (header included) goes to *reply.
  bool Serve(const std::uint8_t* request, std::vector<std::uint8_t>* reply);

  // Internal-PHY register as it reads now (device type 0).
  std::uint32_t Register(std::uint32_t reg);
  void SetRegister(std::uint32_t reg, std::uint32_t value) { regs_[reg] = value; }
  // A register of any device type as it holds now (a window command whose
  // time is over has acted).
  std::uint32_t Sideband(std::uint32_t device, std::uint32_t reg) {
    Settle();
    return Read(device, reg);
  }
  // Window commands that acted, oldest first.
  struct Access {
    bool write;
    std::uint32_t reg, device, value;
  };
  const std::vector<Access>& accesses() const { return accesses_; }
  // Auto-negotiation restarts (link control or mode register bit 31).
  unsigned restarts() const { return restarts_; }

  // Firmware side.
  struct PhyRequest {
    std::uint16_t id;
    std::uint32_t data[4];
  };
  const std::vector<PhyRequest>& phy_requests() const { return phy_requests_; }
  unsigned token_requests() const { return token_requests_; }
  unsigned token_releases() const { return token_releases_; }
  bool token_held() const { return token_holder_ >= 0; }
  bool fw_phy_powered() const { return powered_; }
  std::uint32_t fw_setup_word() const { return setup_word_; }
  void set_overtemp(bool on) { config_.overtemp = on; }
  void set_token_busy(std::uint32_t replies) { config_.token_busy = replies; }

 private:
  std::uint32_t ControlValue();
  void Settle();
  void Start(bool write);
  std::uint32_t Read(std::uint32_t device, std::uint32_t reg);
  void Write(std::uint32_t device, std::uint32_t reg, std::uint32_t value);
  std::uint8_t PhyRequestReply(std::uint16_t id, const std::uint32_t* in, std::uint32_t* out);

  VarnMendoemConfig config_;
  std::function<VarnLinkPartner()> partner_;
  std::function<void(const std::string&)> misuse_;
  std::map<std::uint32_t, std::uint32_t> regs_;           // device 0
  std::map<std::uint64_t, std::uint32_t> other_regs_;     // device << 32 | register
  // Window state.
  std::uint32_t latched_ = 0;   // address | device << 28
  std::uint32_t data_ = 0;
  std::uint32_t status_ = 0;    // error bits of the last command
  bool busy_ = false;
  bool write_ = false;
  std::uint64_t done_ns_ = 0;
  std::vector<Access> accesses_;
  unsigned restarts_ = 0;
  // Firmware state.
  int token_holder_ = -1;
  unsigned token_requests_ = 0;
  unsigned token_releases_ = 0;
  bool powered_ = true;
  std::uint32_t setup_word_ = 0;
  std::vector<PhyRequest> phy_requests_;
};

}  // namespace sim
