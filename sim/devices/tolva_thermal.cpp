// The thermal sensor's override and alarms (tolva_thermal.h). The alarms are
// brought up to date whenever software looks at the status: the sensor
// compares the temperature it reports with each armed threshold.
#include "sim/devices/tolva_thermal.h"

#include "sim/devices/tolva_model.h"

namespace sim {

namespace {

constexpr std::uint32_t kTolvaThermalTemperature = 0x8100;
constexpr std::uint32_t kTolvaThermalOverride = 0x811C;
constexpr std::uint32_t kTolvaThermalOverrideOn = 0x80000000u;
constexpr std::uint32_t kTolvaThermalReading = 0x1FF;
constexpr std::uint32_t kTolvaThermalNegative = 0x100;

struct TolvaThermalAlarm {
  std::uint32_t threshold_register;
  std::uint32_t enable_bit;
  std::uint32_t alarm_bit;
};
constexpr TolvaThermalAlarm kTolvaThermalAlarms[] = {
    {0x8104, 1u << 25, 1u << 30}, {0x8108, 1u << 28, 1u << 1}, {0x810C, 1u << 31, 1u << 0}};

// Sign and magnitude, not two's complement: 0x105 gives -5, and 0x100 is plain 0. Bits above 8 are
// ignored.
std::int32_t TolvaThermalDegrees(std::uint32_t reading) {
  const auto magnitude = static_cast<std::int32_t>(reading & 0xFF);
  return (reading & kTolvaThermalNegative) != 0 ? -magnitude : magnitude;
}

}  // namespace

void ParseTolvaThermal(const Fields& f, TolvaThermalConfig& c) {
  f.Allow({"alarm_late"});
  c.alarm_late = static_cast<std::uint32_t>(f.Unsigned("alarm_late", 0, 255));
}

// SettleThermalAlarms takes its temperature through here as well, so an override drives the alarms
// along with the reported value. The mask keeps the sign bit and drops the on bit.
std::uint32_t TolvaModel::ReadThermalTemperature(std::uint32_t offset) {
  const std::uint32_t override_word = ReadPlain(kTolvaThermalOverride);
  if ((override_word & kTolvaThermalOverrideOn) != 0) return override_word & kTolvaThermalReading;
  return ReadPlain(offset);
}

void TolvaModel::SettleThermalAlarms() {
  const std::int32_t t = TolvaThermalDegrees(ReadThermalTemperature(kTolvaThermalTemperature));
  for (const TolvaThermalAlarm& a : kTolvaThermalAlarms) {
    const std::uint32_t threshold = ReadPlain(a.threshold_register);
    const auto level = static_cast<std::int32_t>(threshold & 0xFF);
    const auto hysteresis = static_cast<std::int32_t>((threshold >> 16) & 0xFF);
    // A threshold whose enable is off loses its latched alarm at this settle, whatever the
    // temperature, so no alarm outlives its enable.
    if ((threshold & a.enable_bit) == 0) {
      thermal_.alarms &= ~a.alarm_bit;
      continue;
    }
    // Between the two limits neither test holds and the alarm keeps its state. With level 80,
    // hysteresis 5 and alarm_late 0 it sets at 81, stays through 75 and clears at 74; alarm_late 3
    // moves only the setting point, to 84.
    if (t > level + static_cast<std::int32_t>(config_.thermal.alarm_late)) thermal_.alarms |= a.alarm_bit;
    if (t < level - hysteresis) thermal_.alarms &= ~a.alarm_bit;
  }
}

}  // namespace sim
