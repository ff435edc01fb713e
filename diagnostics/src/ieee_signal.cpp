// Serial-link signal quality of the 10G family and the logarithms it takes.
#include "diagnostics/src/ieee_signal.h"

#include <cstdint>

#include "diagnostics/src/ieee.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/oxa.h"
#include "sdk/oxa/src/strings.h"

namespace {

// Link modes whose serial link can be measured, and the LINKS flag that
// qualifies any other mode.
constexpr std::uint32_t kLinkModeSfi = 16;
constexpr std::uint32_t kLinkModeXfi = 18;
constexpr std::uint32_t kLinksRegister = 0x42A4;
constexpr std::uint32_t kLinksSerialFlag = 0x1000;

// SerDes analog registers (page, register).
constexpr std::uint32_t kSignalPage = 1;
constexpr std::uint32_t kAmplitude = 0x86;
constexpr std::uint8_t kAmplitudeMask = 0x7F;
constexpr std::uint32_t kNoiseLow = 0x5E;
constexpr std::uint32_t kNoiseHigh = 0x5F;
constexpr std::uint8_t kNoiseHighMask = 0x3F;
constexpr std::uint32_t kMeasureMilliseconds = 4000;

struct AnalogWrite {
  std::uint32_t Page;
  std::uint32_t Register;
  std::uint8_t Value;
};
// The noise measurement's set-up, in order; the last write starts it.
constexpr AnalogWrite kMeasureStart[] = {
    {4, 0x80, 0xF0}, {4, 0x82, 0x18}, {1, 0x42, 0x89}, {1, 0x75, 0x10},
    {1, 0x53, 0x11}, {1, 0x74, 0x05}, {1, 0x42, 0xA9},
};
constexpr AnalogWrite kMeasureEnd[] = {{1, 0x53, 0x10}, {1, 0x42, 0x00}};

// The logarithms: 100000 midpoint steps, at most 800 reduction steps by e
// into [1/e, e].
constexpr std::uint32_t kIntegrationSteps = 100000;
constexpr std::int32_t kReductionLimit = 800;
constexpr double kE = 2.718281828459045;
constexpr double kInverseE = 0.36787944117144233;
constexpr double kCoreNonPositive = -1e37;
constexpr double kLogNonPositive = -1e308;

OXA_STATUS NoLink() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x2008, "Adapter has no link");
}
OXA_STATUS InvalidMacRegister() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x2006, "Invalid MAC register");
}

}  // namespace

OXA_STATUS _IeeeMeasureSerialLinkNoise(VOSK_ADAPTER_NODE* node, std::uint32_t* count) {
  OXA_ADAPTER_HANDLE handle = VoskGetAdapterHandle(node);
  OXA_STATUS status = OXA_SUCCESS;
  // The loop carries on past a failed write. Register 0x42 of page 1 appears twice, first 0x89 and
  // finally 0xA9, so the table order must hold.
  for (const AnalogWrite& w : kMeasureStart) status = OxaWriteAnalogRegister8(handle, w.Page, w.Register, w.Value);
  OxaDelayMilliseconds(kMeasureMilliseconds);
  std::uint8_t low = 0;
  std::uint8_t high = 0;
  (void)OxaReadAnalogRegister8(handle, kSignalPage, kNoiseLow, &low);
  (void)OxaReadAnalogRegister8(handle, kSignalPage, kNoiseHigh, &high);
  // The top two bits of the high byte are masked off, giving a 14-bit count of at most 16383. High
  // 0xC1 and low 0x20 give 1 * 256 + 32 = 288. The count is read before the closing writes change
  // the set-up.
  if (count != nullptr) *count = std::uint32_t{static_cast<std::uint8_t>(high & kNoiseHighMask)} * 256 + low;
  for (const AnalogWrite& w : kMeasureEnd) status = OxaWriteAnalogRegister8(handle, w.Page, w.Register, w.Value);
  return status;
}

OXA_STATUS IeeeGetSerialLinkSignalQuality(VOSK_ADAPTER_NODE* node, double* quality) {
  if (quality == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = VoskGetAdapterHandle(node);
  const std::uint32_t mode = OxaGetLinkMode(handle);
  OXA_LINK_STATE state{};
  state.Size = sizeof state;
  OXA_STATUS status = OxaGetLinkState(handle, &state);
  std::uint32_t links = 0;
  status = OxaReadMacRegister32(handle, kLinksRegister, &links);
  const bool serial = mode == kLinkModeSfi || mode == kLinkModeXfi || (links & kLinksSerialFlag) != 0;
  // Tested before the measurement, which rewrites analog registers and blocks for four seconds.
  // The state was zeroed, so a query that fills in nothing counts as no link.
  if (!serial || state.LinkEstablished == 0) return NoLink();
  std::uint32_t noise = 0;
  (void)_IeeeMeasureSerialLinkNoise(node, &noise);
  std::uint8_t amplitude = 0;
  (void)OxaReadAnalogRegister8(handle, kSignalPage, kAmplitude, &amplitude);
  amplitude &= kAmplitudeMask;
  // A zero noise count would be a divisor below, and a zero amplitude would send 0 to the
  // logarithm.
  if (noise == 0 || amplitude == 0) return InvalidMacRegister();
  // The ratio comes to 4 * a * a / noise, in decibels. Amplitude 40 and noise 64 give 40000 / 64 /
  // 6.25 = 100, hence 20.
  const double a = amplitude;
  *quality = 10 * _IeeeLog10((5 * a) * (5 * a) / noise / 6.25);
  return status;
}

double _IeeeNaturalLogCore(double x) {
  if (x <= 0) return kCoreNonPositive;
  // Integrates 1/t from 1 to x. For x below 1 the step is negative, which makes the sum negative
  // as a logarithm should be. The step count is fixed, so precision falls as x moves away from 1;
  // callers reduce x first.
  const double h = (x - 1) / kIntegrationSteps;
  double t = 1 + h / 2;
  double sum = 0;
  for (std::uint32_t i = 0; i < kIntegrationSteps; ++i) {
    sum += (1 / t) * h;
    t += h;
  }
  return sum;
}

std::int32_t _IeeeReduceLogArgument(double* x, std::int32_t* steps) {
  std::int32_t k = 0;
  std::int32_t round = 0;
  while (round < kReductionLimit) {
    // Counts the round that finds x in range too. From 100, four divisions by e leave about 1.83,
    // so k is 4 and *steps is 5. The limit of 800 covers positive finite doubles, whose logarithms
    // lie between about -745 and 710.
    ++round;
    if (*x < kInverseE) {
      *x *= kE;
      --k;
    } else if (*x > kE) {
      *x /= kE;
      ++k;
    } else {
      break;
    }
  }
  if (steps != nullptr) *steps = round;
  return k;
}

double _IeeeNaturalLog(double x) {
  if (x <= 0) return kLogNonPositive;
  const std::int32_t k = _IeeeReduceLogArgument(&x, nullptr);
  // Adding k undoes the reduction: for 100, about 0.605 + 4 = 4.605.
  return _IeeeNaturalLogCore(x) + k;
}

double _IeeeLog10(double x) {
  // Written as a negated test so that NaN is caught as well; x <= 0 would let it through.
  if (!(x > 0)) return kLogNonPositive;
  return _IeeeNaturalLog(x) / _IeeeNaturalLog(10);
}
