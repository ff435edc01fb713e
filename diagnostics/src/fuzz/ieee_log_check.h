// Checks the signal quality's logarithms on doubles taken from an input as
// bit patterns (8 bytes each, least significant first; at most four per
// input, a shorter tail padded with zero bytes): a finite positive argument
// is reduced in fewer than 800 steps into [1/e, e] and both logarithms agree
// with the C library (relative 1e-9, absolute 1e-12 where the result is near
// 0; a subnormal argument, whose first reduction rounds keep only its few
// mantissa bits, within 0.1 of the natural logarithm); zero, negative and non-finite arguments give the fixed answers, and no
// reduction takes more than 800 steps. Shared by the fuzz target and the
// seed replay.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "diagnostics/src/ieee_signal.h"

namespace ieee_log_check {

inline constexpr std::size_t kMaxValues = 4;
inline constexpr std::int32_t kStepLimit = 800;

struct Result {
  const char* failure;  // null when every check held
  std::int32_t steps;   // reduction rounds of the first value
};

inline bool Agrees(double got, double want) {
  const double error = std::fabs(got - want);
  return std::fabs(want) < 1e-3 ? error <= 1e-12 : error <= 1e-9 * std::fabs(want);
}

inline const char* CheckOne(double x, std::int32_t* steps) {
  double reduced = x;
  const std::int32_t k = _IeeeReduceLogArgument(&reduced, steps);
  if (*steps > kStepLimit || *steps < 1) return "the reduction ran outside 1 to 800 rounds";
  // Each round but a last one in range takes out one power of e.
  if (std::abs(k) != *steps && std::abs(k) != *steps - 1) return "the power taken out does not match the rounds";
  const double ln = _IeeeNaturalLog(x);
  const double lg = _IeeeLog10(x);
  if (std::isnan(x)) {
    if (k != 0 || *steps != 1) return "NaN was reduced";
    if (!std::isnan(ln)) return "the natural logarithm of NaN is not NaN";
    if (lg != -1e308) return "log10 of NaN is not -1e308";
    return nullptr;
  }
  if (x <= 0) {
    if (ln != -1e308 || lg != -1e308) return "a non-positive argument did not give -1e308";
    if (_IeeeNaturalLogCore(x) != -1e37) return "the core of a non-positive argument is not -1e37";
    return nullptr;
  }
  if (std::isinf(x)) {
    if (k != kStepLimit || *steps != kStepLimit) return "infinity did not run the whole reduction";
    return nullptr;
  }
  if (*steps >= kStepLimit) return "a finite argument reached the step limit";
  if (!(reduced >= 0.36787944117144233 && reduced <= 2.718281828459045)) return "the reduced argument is outside [1/e, e]";
  if (x < std::numeric_limits<double>::min()) {
    if (!(std::fabs(ln - std::log(x)) <= 0.1)) return "the natural logarithm of a subnormal is off by more than 0.1";
    return nullptr;
  }
  if (!Agrees(ln, std::log(x))) return "the natural logarithm disagrees with log";
  if (!Agrees(lg, std::log10(x))) return "log10 disagrees with the C library";
  return nullptr;
}

inline Result Check(const std::uint8_t* data, std::size_t size) {
  Result result{nullptr, 0};
  for (std::size_t i = 0; i < kMaxValues && i * 8 < size; ++i) {
    std::uint8_t bytes[8] = {};
    std::memcpy(bytes, data + i * 8, size - i * 8 < 8 ? size - i * 8 : 8);
    std::uint64_t bits = 0;
    for (int b = 7; b >= 0; --b) bits = bits << 8 | bytes[b];
    double x = 0;
    std::memcpy(&x, &bits, sizeof x);
    std::int32_t steps = 0;
    result.failure = CheckOne(x, &steps);
    if (i == 0) result.steps = steps;
    if (result.failure != nullptr) return result;
  }
  return result;
}

}  // namespace ieee_log_check
