// Small register blocks of the simulated 1G controller: the server parts'
// statistics after 0x40FC (clear on read, like the block before them), the
// LED control register with its power-up value, the EEE control register
// whose top three bits report what the PHY and the link partner do, the
// wake-up status (write 1 to clear) with the detector that sets it from
// received frames, and the thermal status of the Hosmi
// family, which compares the temperature (0x8100) with the three thresholds.
#include <vector>

#include "sim/clock.h"
#include "sim/devices/tolva_fifo.h"
#include "sim/devices/tolva_model.h"
#include "sim/devices/wake_detector.h"

namespace sim {

namespace {

constexpr std::uint32_t kServerCountersFirst = 0x4100;
constexpr std::uint32_t kServerCountersLast = 0x413C;
constexpr std::uint32_t kLed = 0x0E00;
constexpr std::uint32_t kLedPowerUp = 0x00060402;  // LED 0 mode 2, LED 1 mode 4, LED 2 mode 6
constexpr std::uint32_t kEeeControl = 0x0E30;
constexpr std::uint32_t kEeeIndications = 0xE0000000;  // bits 29-31, read only
constexpr std::uint32_t kWakeStatus = 0x5810;
constexpr std::uint32_t kWakeFilters = 0x5808;
constexpr std::uint32_t kReceiveAddressLow = 0x5400;
constexpr std::uint32_t kReceiveAddressHigh = 0x5404;
constexpr std::uint32_t kTemperature = 0x8100;
constexpr std::uint32_t kTolvaMiscRegsThermalStatus = 0x8110;
constexpr std::uint32_t kThresholdEnable = 1u << 24;

constexpr std::int32_t kTolvaMiscRegsHosmiType = 28;
constexpr std::int32_t kTolvaMiscRegsLastPhysicalType = 35;

// A threshold register (bit 24 enable, bits 0-7 degrees) and the status bit
// set while it is enabled and the temperature is at or above it.
struct Threshold {
  std::uint32_t reg;
  std::uint32_t status_bit;
};
constexpr Threshold kThresholds[] = {{0x8104, 1u << 29}, {0x8108, 1u << 21}, {0x810C, 1u << 13}};

}  // namespace

void TolvaModel::BuildMiscRegions() {
  if (mac_type_ > kTolvaMiscRegsLastPhysicalType) return;
  if (!datapath_)  // else the frame engines' statistics cover these too
    AddRegion(kServerCountersFirst, kServerCountersLast, "statistics (server parts)", &TolvaModel::ReadClearOnRead,
              &TolvaModel::WritePlain);
  AddRegion(kLed, kLed, "LEDCTL", &TolvaModel::ReadLed, &TolvaModel::WritePlain);
  AddRegion(kEeeControl, kEeeControl, "EEE control", &TolvaModel::ReadEeeControl, &TolvaModel::WriteEeeControl);
  AddRegion(kWakeStatus, kWakeStatus, "wake-up status", &TolvaModel::ReadWakeStatus, &TolvaModel::WriteWakeStatus);
  if (datapath_)
    datapath_->SetWakeHook([this](const std::vector<std::uint8_t>& frame, std::uint64_t) { DetectWakeUp(frame); });
  if (mac_type_ >= kTolvaMiscRegsHosmiType) {
    AddRegion(kTolvaMiscRegsThermalStatus, kTolvaMiscRegsThermalStatus, "thermal status",
              &TolvaModel::ReadThermalStatus, &TolvaModel::WriteIgnored);
    AddRegion(kTemperature, kTemperature, "thermal temperature", &TolvaModel::ReadThermalTemperature,
              &TolvaModel::WritePlain);
  }
}

std::uint32_t TolvaModel::ReadLed(std::uint32_t offset) {
  auto it = regs_.find(offset);
  return it == regs_.end() ? kLedPowerUp : it->second;
}

std::uint32_t TolvaModel::ReadEeeControl(std::uint32_t offset) {
  const std::uint32_t stored = ReadPlain(offset);
  const bool lpi = datapath_ && TolvaInLpi(config_.lpi, stored, datapath_->carries(), datapath_->last_frame_ns(), now_ns());
  return (stored & ~kEeeIndications) | (misc_.eee_indications & kEeeIndications) | (lpi ? kTolvaEeeLpiState : 0u);
}

void TolvaModel::WriteEeeControl(std::uint32_t offset, std::uint32_t value) {
  regs_[offset] = value & ~kEeeIndications;
}

std::uint32_t TolvaModel::ReadWakeStatus(std::uint32_t /*offset*/) { return misc_.wake_status; }

void TolvaModel::WriteWakeStatus(std::uint32_t /*offset*/, std::uint32_t value) { misc_.wake_status &= ~value; }

void TolvaModel::DetectWakeUp(const std::vector<std::uint8_t>& frame) {
  const std::uint32_t low = ReadPlain(kReceiveAddressLow);
  const std::uint32_t high = ReadPlain(kReceiveAddressHigh);
  const std::uint8_t station[6] = {static_cast<std::uint8_t>(low),       static_cast<std::uint8_t>(low >> 8),
                                   static_cast<std::uint8_t>(low >> 16), static_cast<std::uint8_t>(low >> 24),
                                   static_cast<std::uint8_t>(high),      static_cast<std::uint8_t>(high >> 8)};
  const std::uint32_t seen = WakeUpBits(frame.data(), frame.size(), station);
  misc_.wake_status |= (seen & ReadPlain(kWakeFilters)) | config_.wake_stuck_bits;
}

std::uint32_t TolvaModel::ReadThermalStatus(std::uint32_t /*offset*/) {
  const std::uint32_t temperature = ReadPlain(kTemperature) & 0xFF;
  SettleThermalAlarms();
  std::uint32_t status = (misc_.thermal_alarms & 3) | thermal_.alarms;
  for (const Threshold& t : kThresholds) {
    const std::uint32_t threshold = ReadPlain(t.reg);
    if ((threshold & kThresholdEnable) != 0 && temperature >= (threshold & 0xFF)) status |= t.status_bit;
  }
  return status;
}

void TolvaModel::SetEeeIndications(std::uint32_t bits) {
  const TolvaModelLock lock(machine_, mutex_);
  misc_.eee_indications = bits;
}

void TolvaModel::SetWakeStatus(std::uint32_t bits) {
  const TolvaModelLock lock(machine_, mutex_);
  misc_.wake_status |= bits;
}

void TolvaModel::SetThermalAlarms(std::uint32_t bits) {
  const TolvaModelLock lock(machine_, mutex_);
  misc_.thermal_alarms = bits;
}

}  // namespace sim
