// The 10G model's health signals: the on-board fan of the fan device, wired
// to software-definable pin 1 (ESDP 0x0020). Bit 9 is the pin's direction:
// the board's power-up leaves it an output, so bit 1 reads back the latch
// software wrote; once bit 9 is cleared the pin is an input and bit 1 reads
// the fan monitor's line, high when the fan has failed.
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sim/devices/varn_model.h"

namespace sim {

namespace {

constexpr std::uint32_t kHealthEsdp = 0x0020;
constexpr std::uint32_t kHealthFanPinOutput = 1u << 9;
constexpr std::uint32_t kHealthFanPin = 1u << 1;

}  // namespace

void VarnModel::DefineHealthRegisters() {
  if (config_.device_id != VARN_DEV_ID_DIAG_FAN) return;
  Register esdp;
  esdp.name = "ESDP";
  esdp.value = kHealthFanPinOutput;
  esdp.on_read = [this](std::uint32_t stored) {
    if ((stored & kHealthFanPinOutput) != 0) return stored;
    return (stored & ~kHealthFanPin) | (config_.fan_failed ? kHealthFanPin : 0u);
  };
  Define(0, kHealthEsdp, std::move(esdp));
}

}  // namespace sim
