// The simulated switch PEP's BAR0 registers that act (queue enables, data-path
// reset, loopback, counters, VF reset). The switch model forwards every BAR0
// access here first; what is not taken here is plain storage.
#pragma once
#include <cstdint>
#include <memory>

#include "sim/description.h"

namespace sim {

class SwivModel;

// The acting registers' state, one per PEP or VF.
struct SwivRegsState {};

// Builds the state from the function's model description.
std::shared_ptr<SwivRegsState> MakeSwivRegsState(const Fields& model);

// One access of BAR0 register `reg` (a register number): true when taken
// here (the value read in *value). Called with the model's lock held.
bool SwivRegsRead(SwivModel& model, std::uint32_t reg, std::uint32_t* value);
bool SwivRegsWrite(SwivModel& model, std::uint32_t reg, std::uint32_t value);

}  // namespace sim
