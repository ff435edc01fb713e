/*
 * Builds default-made state without reading the description, and answers every register read and
 * write with false, leaving the model unchanged.
 */
#include "sim/devices/swiv_regs.h"

namespace sim {

std::shared_ptr<SwivRegsState> MakeSwivRegsState(const Fields& model) {
  (void)model;
  return std::make_shared<SwivRegsState>();
}

bool SwivRegsRead(SwivModel& model, std::uint32_t reg, std::uint32_t* value) {
  (void)model;
  (void)reg;
  (void)value;
  // *value still holds whatever the caller put there.
  return false;
}

bool SwivRegsWrite(SwivModel& model, std::uint32_t reg, std::uint32_t value) {
  (void)model;
  (void)reg;
  (void)value;
  return false;
}

}  // namespace sim
