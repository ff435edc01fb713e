#include "sim/devices/swiv_spi.h"

namespace sim {

std::shared_ptr<SwivSpiState> MakeSwivSpiState(const Fields& model) {
  (void)model;
  return std::make_shared<SwivSpiState>();
}

bool SwivSpiRead(SwivSwitch& sw, std::uint32_t reg, std::uint32_t* value) {
  (void)sw;
  (void)reg;
  (void)value;
  return false;
}

bool SwivSpiWrite(SwivSwitch& sw, std::uint32_t reg, std::uint32_t value) {
  (void)sw;
  (void)reg;
  (void)value;
  return false;
}

}  // namespace sim
