// Delivery between the ports of one simulated switch (see swiv_datapath.h):
// a frame leaving a PEP without switch loopback goes to the other port whose
// MAC address is its destination, or where a switch-manager rule sends it
// (the test hook SwivSwitch::manager_route when set, else the rules the
// simulated manager holds); only frames neither finds leave by the external
// port.
#include <array>
#include <cstring>
#include <functional>
#include <mutex>

#include "sim/devices/swiv_datapath.h"
#include "sim/devices/swiv_model.h"
#include "sim/devices/swiv_sm_peer.h"

namespace sim {
namespace {

constexpr std::uint16_t kSwivDeliveryVlanType = 0x8100;
constexpr std::size_t kSwivDeliveryHeader = 14;

// The port a switch-manager rule sends mac (on vlan) to: the PF of the PEP
// whose lport map holds the rule's glort, which the frame then carries. Null
// when the manager holds no rule or no map holds its glort. The lookup takes
// the switch's lock itself.
SwivModel* SwivDeliveryManagerPort(SwivSwitch& sw, const std::vector<SwivModel*>& ports, const std::uint8_t* mac,
                                   std::uint16_t vlan, std::uint32_t* glort) {
  SwivSmRoute rule;
  if (!SwivSmPeerLookup(sw, mac, vlan, &rule) || rule.pep < 0) return nullptr;
  for (SwivModel* port : ports)
    if (!port->config().vf && static_cast<int>(port->config().pep) == rule.pep) {
      *glort = rule.glort;
      return port;
    }
  return nullptr;
}

}  // namespace

bool SwivDatapathDeliver(SwivModel& from, const std::vector<std::uint8_t>& frame, std::size_t base,
                         std::uint32_t glort) {
  if (frame.size() < base + kSwivDeliveryHeader) return false;
  const std::uint8_t* destination = &frame[base];
  std::uint16_t vlan = 0;
  if ((frame[base + 12] << 8 | frame[base + 13]) == kSwivDeliveryVlanType && frame.size() >= base + 18)
    vlan = static_cast<std::uint16_t>((frame[base + 14] << 8 | frame[base + 15]) & 0xFFF);
  // The switch's tables are copied out under its lock; the ports are asked
  // (and fed) without it.
  std::vector<SwivModel*> ports;
  std::function<bool(const std::uint8_t*, std::uint16_t, SwivModel**, std::uint32_t*)> route;
  {
    SwivSwitch& sw = from.switch_state();
    std::lock_guard lock(sw.mutex);
    ports = sw.ports;
    route = sw.manager_route;
  }
  SwivModel* to = nullptr;
  for (SwivModel* port : ports) {
    if (port == &from) continue;
    const std::array<std::uint8_t, 6> mac = port->Mac();
    if (std::memcmp(mac.data(), destination, mac.size()) == 0) {
      to = port;
      break;
    }
  }
  if (to == nullptr && route) {
    SwivModel* port = nullptr;
    std::uint32_t rule_glort = 0;
    if (route(destination, vlan, &port, &rule_glort) && port != nullptr) {
      to = port;
      glort = rule_glort & 0xFFFF;
    }
  }
  if (to == nullptr && !route) to = SwivDeliveryManagerPort(from.switch_state(), ports, destination, vlan, &glort);
  if (to == nullptr) return false;
  SwivDatapathReceive(*to, frame, glort);
  return true;
}

}  // namespace sim
