/*
 * Serves the registers of a cable measurement whose outcome is fixed by the configuration. Start
 * only records when the measurement ends, and Running compares that time with the virtual clock,
 * so nothing has to be called at completion. Read builds the results from the configured pairs on
 * each access, in one of two register layouts chosen by tn_layout. Read and Write return false for
 * registers outside the chosen layout.
 */
#include "sim/devices/copper_tdr.h"

#include <string>

#include "sim/clock.h"

namespace sim {

namespace {

constexpr std::uint16_t kTdrControlRegister = 0xC470;
constexpr std::uint16_t kTdrStartBit = 0x0010;
constexpr std::uint16_t kTdrStatusRegister = 0xC800;
constexpr std::uint16_t kTdrFirstDistance = 0xC801;
constexpr std::uint16_t kTdrLastDistance = 0xC807;
constexpr std::uint16_t kTdrMeasured = 0x8;

std::uint16_t TdrFaultBits(CopperPairFault fault) {
  switch (fault) {
    case CopperPairFault::kOpen: return 0x1;
    case CopperPairFault::kShort: return 0x2;
    case CopperPairFault::kMismatch: return 0x4;
    case CopperPairFault::kNone:
    case CopperPairFault::kUndetermined: break;
  }
  return 0;
}

// One pair's nibble: fault bits with the measured bit, or the pair code.
std::uint16_t TdrNibble(CopperPairFault fault, bool pair_codes) {
  // An undetermined pair lacks the measured bit in both encodings, so it cannot pass for a good
  // one.
  if (fault == CopperPairFault::kUndetermined) return pair_codes ? 0x3 : 0x0;
  // A shorted pair gives 0x8 | 0x2 = 0xA here, but 0x8 | 0x4 = 0xC as a pair code.
  if (!pair_codes) return static_cast<std::uint16_t>(kTdrMeasured | TdrFaultBits(fault));
  switch (fault) {
    case CopperPairFault::kOpen: return kTdrMeasured | 0x7;
    case CopperPairFault::kShort: return kTdrMeasured | 0x4;
    case CopperPairFault::kMismatch: return kTdrMeasured | 0x5;
    default: return kTdrMeasured;
  }
}

}  // namespace

CopperTdrConfig ReadCopperTdr(const Fields& f) {
  f.Allow({"pairs", "measure_ms", "stuck"});
  CopperTdrConfig c;
  // The description counts in milliseconds and the unit in nanoseconds; the default of
  // 1,500,000,000 ns is passed as 1500.
  c.measure_ns = f.Unsigned("measure_ms", c.measure_ns / 1'000'000, 600'000) * 1'000'000;
  c.stuck = f.Boolean("stuck", false);
  if (f.Has("pairs")) {
    const nlohmann::json& list = f.List("pairs");
    // All four must be given, as the position in the list picks the pair; without the key each
    // pair is 50 m and has no fault.
    if (list.size() != 4) throw DescriptionError(f.PathOf("pairs"), "expected four pairs");
    for (std::size_t i = 0; i < 4; ++i) {
      Fields p(list[i], f.PathOf("pairs") + "[" + std::to_string(i) + "]");
      p.Allow({"length", "fault"});
      c.pairs[i].length_m = static_cast<std::uint8_t>(p.Unsigned("length", 50, 255));
      const std::string fault = p.Text("fault", "none");
      if (fault == "none") c.pairs[i].fault = CopperPairFault::kNone;
      else if (fault == "open") c.pairs[i].fault = CopperPairFault::kOpen;
      else if (fault == "short") c.pairs[i].fault = CopperPairFault::kShort;
      else if (fault == "mismatch") c.pairs[i].fault = CopperPairFault::kMismatch;
      else if (fault == "undetermined") c.pairs[i].fault = CopperPairFault::kUndetermined;
      else throw DescriptionError(p.PathOf("fault"), "expected none, open, short, mismatch or undetermined");
    }
  }
  return c;
}

// measured_ is set at the start of a measurement, so a stuck unit reads idle until its first start
// and then runs for good.
bool CopperTdr::Running() const { return measured_ && (config_.stuck || now_ns() < done_at_ns_); }

namespace {

constexpr std::uint16_t kTnStatusRegister = 17;
constexpr std::uint16_t kTnFirstLength = 18;
constexpr std::uint16_t kTnLastLength = 21;

std::uint16_t TnNibble(CopperPairFault fault) {
  switch (fault) {
    case CopperPairFault::kMismatch: return 0x1;
    case CopperPairFault::kOpen: return 0x2;
    case CopperPairFault::kShort: return 0x3;
    default: return 0x0;
  }
}

}  // namespace

bool CopperTdr::Start() {
  // A start during a run changes neither the end time nor the count.
  if (Running()) return false;
  measured_ = true;
  done_at_ns_ = now_ns() + config_.measure_ns;
  ++measurements_;
  return true;
}

bool CopperTdr::Read(std::uint16_t reg, std::uint16_t* value) const {
  // Before the first measurement and during any later one, the result registers read 0, so old
  // results vanish as soon as a new run starts.
  const bool results = measured_ && !Running();
  if (config_.tn_layout) {
    if (reg == kTnStatusRegister) {
      std::uint16_t status = 0;
      // Pair A takes the lowest nibble: if only pair B is open, the status is 0x2 << 4 = 0x0020.
      if (results)
        for (std::size_t pair = 0; pair < 4; ++pair)
          status |= static_cast<std::uint16_t>(TnNibble(config_.pairs[pair].fault) << (4 * pair));
      *value = status;
      return true;
    }
    // Lengths are in tenths of a meter, so 30 m reads 300; the largest, 255 m, gives 2550 and fits
    // the register.
    if (reg >= kTnFirstLength && reg <= kTnLastLength) {
      *value = results ? static_cast<std::uint16_t>(config_.pairs[reg - kTnFirstLength].length_m * 10) : 0;
      return true;
    }
    return false;  // 30.0 belongs to the PHY model (it asks Running())
  }
  if (reg == kTdrControlRegister) {
    *value = Running() ? kTdrStartBit : 0;
    return true;
  }
  if (reg == kTdrStatusRegister) {
    // Pair A takes the highest nibble here: with pair B shorted and the others good, plain fault
    // bits give 0x8A88.
    std::uint16_t status = 0;
    if (results)
      for (std::size_t pair = 0; pair < 4; ++pair)
        status |= static_cast<std::uint16_t>(TdrNibble(config_.pairs[pair].fault, config_.pair_codes) << (12 - 4 * pair));
    *value = status;
    return true;
  }
  // For example, 0xC803 has index 2 and so shows pair B; a length of 30 m reads 0x1E00.
  if (reg >= kTdrFirstDistance && reg <= kTdrLastDistance) {
    // Odd registers hold a pair's distance; the even ones between read 0.
    const std::uint16_t index = reg - kTdrFirstDistance;
    *value = results && index % 2 == 0 ? static_cast<std::uint16_t>(config_.pairs[index / 2].length_m << 8) : 0;
    return true;
  }
  return false;
}

bool CopperTdr::Write(std::uint16_t reg, std::uint16_t value) {
  if (config_.tn_layout) {
    // The start bit of 30.0 is passed on by the PHY model; results are read-only.
    return reg >= kTnStatusRegister && reg <= kTnLastLength;
  }
  if (reg == kTdrControlRegister) {
    // Writing the bit during a run has no effect, and writing it as 0 does not stop the run.
    if ((value & kTdrStartBit) != 0) (void)Start();
    return true;
  }
  // The status and distance registers are read-only.
  return reg == kTdrStatusRegister || (reg >= kTdrFirstDistance && reg <= kTdrLastDistance);
}

}  // namespace sim
