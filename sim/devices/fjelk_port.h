// The port of a simulated 40G function as the datapath sees it: where a
// transmitted frame goes (back into the port in MAC, PHY or external
// loopback, or out to the wire), whether the link is up, whether the link
// partner sends LLDP frames, and the PHY status bits that follow the
// loopback controls.
#pragma once
#include <cstdint>

namespace sim {

class FjelkModel;

enum class FjelkLoopback { kNone, kMac, kPhy, kExternal };

struct FjelkPortConfig {
  bool plug = false;         // a loopback plug in the port's cage (see Loopback())
  bool lldp_frames = false;  // the link partner sends LLDP frames
};

class FjelkPort {
 public:
  explicit FjelkPort(FjelkModel& model);

  FjelkPortConfig& config() { return config_; }
  const FjelkPortConfig& config() const { return config_; }

  // What the port does with a frame the MAC transmits.
  FjelkLoopback Loopback() const;
  // The link as the MAC sees it: up once the firmware's link-up delay after
  // the last link restart has passed.
  bool LinkUp() const;
  bool LldpFrames() const { return config_.lldp_frames; }

  // A PHY register read: the stored value with the status bits the port
  // computes (external-loopback status only with the plug).
  std::uint16_t PhyRead(std::uint8_t phy, std::uint8_t device, std::uint16_t reg,
                        std::uint16_t stored) const;

 private:
  std::uint32_t Register(std::uint32_t offset) const;
  std::uint16_t PortPhy(std::uint8_t device, std::uint16_t reg) const;
  std::uint8_t PortPhyAddress() const;  // the port's outside PHY on the MDIO bus
  std::uint32_t PortTerm() const;

  FjelkModel& model_;
  FjelkPortConfig config_;
};

}  // namespace sim
