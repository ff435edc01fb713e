// The standard header every simulated network controller function shows in
// its configuration space: the maker's vendor id, class Ethernet, the
// subsystem ids and the start of the capability list; each model then adds
// its own capabilities from cap_pointer on.
#pragma once
#include <cstdint>

#include "sim/pci.h"

namespace sim {

struct NetworkFunctionHeader {
  std::uint16_t device_id = 0;
  std::uint8_t revision = 0;
  std::uint16_t subsystem_vendor_id = 0;  // 0: the maker's vendor id
  std::uint16_t subsystem_id = 0;
  std::uint16_t command_write_mask = 0x0547;
  bool multi_function = true;
  std::uint8_t cap_pointer = 0x40;
};

void SetNetworkFunctionHeader(ConfigSpace& c, const NetworkFunctionHeader& h);

}  // namespace sim
