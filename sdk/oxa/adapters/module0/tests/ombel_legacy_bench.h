// A simulated 1G controller of one of the older MAC types (Kelfi/Sorvo,
// Trasp/Wuzel, the Faddo class, Quenzal) with a hardware record on it, set
// up the way the adapter module does.
#pragma once
#include <memory>

#include "sdk/oxa/adapters/module0/ombel_api.h"
#include "sdk/oxa/adapters/module0/tests/ombel_test_rig.h"
#include "sim/devices/tolva_model.h"

namespace ombel_test {

// The model's configuration for a device id, with the PHY its row carries.
inline sim::TolvaModelConfig LegacyConfig(std::uint16_t device_id) {
  sim::TolvaModelConfig config;
  config.device_id = device_id;
  const sim::TolvaRow* row = sim::FindTolvaRow(OmbelMacTypeOfDeviceId(device_id));
  if (row != nullptr) config.phy.id = row->phy_id;
  return config;
}

class LegacyTest : public LoggedTest {
 protected:
  void Bench(const sim::TolvaModelConfig& config) {
    device = std::make_unique<ModelDevice>(config);
    record = std::make_unique<Record>(*device, config.device_id);
  }
  // Bench and set-up with the parameters; the set-up's status.
  OMBEL_STATUS Start(const sim::TolvaModelConfig& config) {
    Bench(config);
    return ombel_setup_init_funcs(&hw(), true);
  }
  OMBEL_HW& hw() { return record->hw; }
  sim::TolvaModel& model() { return device->model(); }
  std::unique_ptr<ModelDevice> device;
  std::unique_ptr<Record> record;
};

}  // namespace ombel_test
