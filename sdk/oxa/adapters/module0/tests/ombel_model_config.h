// The simulated 1G controller's configuration for a device id, as the
// hardware-code tests start their model from.
#pragma once
#include <cstdint>

#include "sim/devices/tolva_model.h"

namespace ombel_test {

// The model of the device id; phy_id, when not 0, names the PHY it carries.
inline sim::TolvaModelConfig ModelConfig(std::uint16_t device_id, std::uint32_t phy_id = 0) {
  sim::TolvaModelConfig config;
  config.device_id = device_id;
  if (phy_id != 0) config.phy.id = phy_id;
  return config;
}

}  // namespace ombel_test
