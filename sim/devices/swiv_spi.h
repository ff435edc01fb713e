// The simulated switch's SPI controller (BAR4 registers 0xC26-0xC29) and the
// flash part behind it. The switch model forwards those registers here.
#pragma once
#include <cstdint>
#include <memory>

#include "sim/description.h"

namespace sim {

struct SwivSwitch;

// The controller's and flash part's state, one per switch.
struct SwivSpiState {};

// Builds the state from the model description of the switch's first PEP.
std::shared_ptr<SwivSpiState> MakeSwivSpiState(const Fields& model);

// One access of a BAR4 register of the SPI controller: true when the
// register is the controller's (the value read in *value).
bool SwivSpiRead(SwivSwitch& sw, std::uint32_t reg, std::uint32_t* value);
bool SwivSpiWrite(SwivSwitch& sw, std::uint32_t reg, std::uint32_t value);

}  // namespace sim
