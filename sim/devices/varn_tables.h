// The receive filter and flow-control storage of the simulated 10G
// controller: the receive-address table (entries 0-15 at 0x5400, 16 and up
// at 0xA200, where entries 0-15 show through as well on the generations after
// Sulvek) with its pool-select words, the multicast and unicast hash tables,
// the VLAN filter table, the VLAN pool filters, the anti-spoofing words, the
// pause thresholds and timers and the packet-buffer sizes. They are storage:
// what the controller makes of them (which destination addresses and VLANs a
// port accepts, into which pools) is answered from the stored values here.
//
// The port's link partner gives the link and pause registers that flow
// control reads: LINKS (up, speed, backplane auto-negotiation), the 1G PCS
// status and partner ability, the backplane partner ability and LINKS2.
//
// Machine description: "link_partner": {"up": true, "speed": "10G" | "5G" |
// "2.5G" | "1G" | "100M" | "10M", "pause": "both" | "symmetric" | "asymmetric" | "none",
// "autoneg": true, "autoneg_timeout": false}.
#pragma once
#include <array>
#include <cstdint>

#include "sim/description.h"
#include "sim/device_model.h"
#include "sim/devices/varn_nvm.h"

namespace sim {

struct VarnLinkPartner {
  bool up = false;
  std::uint32_t speed_code = 3;   // LINKS bits 28-29: 0 10 Mb/s, 1 100 Mb/s, 2 1 Gb/s, 3 10 Gb/s
  bool symmetric_pause = true;
  bool asymmetric_pause = true;
  bool autoneg = true;            // the partner auto-negotiates
  bool autoneg_timeout = false;   // the 1G PCS auto-negotiation times out
  bool alternative_speed = false; // LINKS bit 27: code 3 is 2.5 Gb/s, code 1 5 Gb/s (Mendo family)
  // Speeds the partner advertises, bit per speed code (bit 3 10 Gb/s, bit 2
  // 1 Gb/s, ...): the link comes up at the best one the port takes. 0: the
  // partner runs at speed_code alone.
  std::uint32_t offered = 0;
};

// Reads a "link_partner" object of a machine description.
VarnLinkPartner ReadVarnLinkPartner(const Fields& f);

class VarnTables {
 public:
  VarnTables(RegisterFileModel& registers, VarnGeneration generation, VarnLinkPartner partner);

  // Defines the table registers in the register file.
  void Define();

  void SetLinkPartner(const VarnLinkPartner& partner) { partner_ = partner; }
  const VarnLinkPartner& link_partner() const { return partner_; }

  // ---- receive addresses ----
  std::uint32_t receive_address_count() const;
  struct ReceiveAddress {
    std::array<std::uint8_t, 6> mac{};
    bool valid = false;
    std::uint64_t pools = 0;  // bit p: pool p
  };
  ReceiveAddress Entry(std::uint32_t index);
  // The valid entry holding the address, or -1.
  int MatchingEntry(const std::uint8_t* mac);
  // The multicast hash bit (0-4095) the controller looks up for an address
  // under the current filter type.
  std::uint32_t MulticastHash(const std::uint8_t* mac);
  bool MulticastTableEnabled();
  bool UnicastPromiscuous();
  // Whether the port's address filter takes a frame to the destination.
  bool Accepts(const std::uint8_t* destination);

  // ---- VLANs ----
  bool VlanAccepted(std::uint32_t vlan);
  bool PoolFiltersOn();
  // The pool filter entry holding the VLAN, or -1.
  int VlanPoolFilter(std::uint32_t vlan);
  // Pools of the VLAN's pool filter entry (0 without one).
  std::uint64_t VlanPools(std::uint32_t vlan);
  bool MacAntiSpoofing(std::uint32_t vf);
  bool VlanAntiSpoofing(std::uint32_t vf);

  // ---- flow control and packet buffers ----
  bool ReceivePauseOn();
  bool TransmitPauseOn();
  // Pause time the port sends for class i (timer word i / 2, half i % 2).
  std::uint32_t PauseTime(std::uint32_t tc);
  std::uint32_t RefreshThreshold();
  struct Thresholds {
    bool xoff_enabled;
    std::uint32_t low_bytes;
    std::uint32_t high_bytes;
  };
  Thresholds ReceiveThresholds(std::uint32_t tc);
  std::uint32_t ReceiveBufferBytes(std::uint32_t tc);
  std::uint32_t TransmitBufferBytes(std::uint32_t tc);
  std::uint32_t TransmitThresholdKb(std::uint32_t tc);

  // Register offsets as the controller lays them out.
  static std::uint32_t ReceiveAddressLow(std::uint32_t index) {
    return index <= 15 ? 0x5400 + 8 * index : 0xA200 + 8 * index;
  }
  static constexpr std::uint32_t kPoolSelect = 0xA600;
  static constexpr std::uint32_t kMta = 0x5200;
  static constexpr std::uint32_t kMcstctrl = 0x5090;
  static constexpr std::uint32_t kFctrl = 0x5080;
  static constexpr std::uint32_t kUta = 0xF400;
  static constexpr std::uint32_t kVfta = 0xA000;
  static constexpr std::uint32_t kVtctl = 0x51B0;
  static constexpr std::uint32_t kVlvf = 0xF100;
  static constexpr std::uint32_t kVlvfPools = 0xF200;
  static constexpr std::uint32_t kAntiSpoof = 0x8200;
  static constexpr std::uint32_t kMflcn = 0x4294;
  static constexpr std::uint32_t kFccfg = 0x3D00;
  static constexpr std::uint32_t kFcttv = 0x3200;
  static constexpr std::uint32_t kFcrtl = 0x3220;
  static constexpr std::uint32_t kFcrth = 0x3260;
  static constexpr std::uint32_t kFcrtv = 0x32A0;
  static constexpr std::uint32_t kRxpbsize = 0x3C00;
  static constexpr std::uint32_t kTxpbsize = 0xCC00;
  static constexpr std::uint32_t kTxpbthresh = 0x4950;
  static constexpr std::uint32_t kPcsLinkControl = 0x4208;
  static constexpr std::uint32_t kPcsStatus = 0x420C;
  static constexpr std::uint32_t kPcsAdvert = 0x4218;
  static constexpr std::uint32_t kPcsPartner = 0x421C;
  static constexpr std::uint32_t kAutoc = 0x42A0;
  static constexpr std::uint32_t kLinks = 0x42A4;
  static constexpr std::uint32_t kBackplanePartner = 0x42B0;
  static constexpr std::uint32_t kLinks2 = 0x4324;

 private:
  std::uint32_t Rd(std::uint32_t offset) { return registers_.Peek(0, offset); }
  std::uint32_t LinkRegister(std::uint32_t offset) const;

  RegisterFileModel& registers_;
  VarnGeneration generation_;
  VarnLinkPartner partner_;
};

}  // namespace sim
