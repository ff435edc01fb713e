// The cable-diagnostics (TDR) unit of a simulated copper PHY, in the PHY's
// vendor device 30: writing 0x0010 to 0xC470 starts a measurement over the
// described cable that takes virtual time (bit 4 reads 1 while it runs);
// then 0xC800 holds one status nibble per pair (pair A in bits 12-15 ... D
// in bits 0-3: bit 3 measured, bit 0 open, bit 1 short, bit 2 impedance
// mismatch) and 0xC801/0xC803/0xC805/0xC807 the distance in meters of the
// worst reflection on pairs A-D in their high byte (the fault, or the
// cable's end). Shared by the 10G and 40G copper PHY models.
//
// The 40G copper ports' PHY writes a result code in bits 0-2 of each pair's
// nibble instead (pair_codes): 0 good, 4 short, 7 open, 5 impedance
// mismatch, 3 undetermined; bit 3 still marks a measured pair.
//
// The 10G TN PHY's unit has a layout of its own (tn_layout): writing bit 12
// of 30.0 starts it and bit 12 reads 1 while it runs (the PHY model keeps the
// register's other bits); 30.17 holds one nibble per pair (pair A in bits
// 0-3 ... D in bits 12-15: 0 good or undetermined, 1 impedance mismatch,
// 2 open, 3 short) and 30.18-30.21 the lengths of pairs A-D in 0.1 m.
//
// Machine description: "cable": {"pairs": [{"length": 30, "fault": "none" |
// "open" | "short" | "mismatch" | "undetermined"}, ... four], "measure_ms": 1500,
// "stuck": false (the measurement never ends)}.
#pragma once
#include <array>
#include <cstdint>

#include "sim/description.h"

namespace sim {

// kUndetermined: the unit could not classify the pair (reported unmeasured).
enum class CopperPairFault { kNone, kOpen, kShort, kMismatch, kUndetermined };

struct CopperPair {
  std::uint8_t length_m = 50;
  CopperPairFault fault = CopperPairFault::kNone;
};

struct CopperTdrConfig {
  std::array<CopperPair, 4> pairs{};
  std::uint64_t measure_ns = 1'500'000'000;
  bool stuck = false;
  bool pair_codes = false;  // set by the PHY model, not by the description
  bool tn_layout = false;   // set by the PHY model, not by the description
};

CopperTdrConfig ReadCopperTdr(const Fields& f);

class CopperTdr {
 public:
  static constexpr std::uint8_t kDevice = 30;

  explicit CopperTdr(CopperTdrConfig config) : config_(config) {}

  // Device-30 registers of the unit; false for any other register.
  bool Read(std::uint16_t reg, std::uint16_t* value) const;
  bool Write(std::uint16_t reg, std::uint16_t value);

  unsigned measurements() const { return measurements_; }
  bool Running() const;
  // Starts a measurement unless one runs; true when it started.
  bool Start();

 private:

  CopperTdrConfig config_;
  bool measured_ = false;
  std::uint64_t done_at_ns_ = 0;
  unsigned measurements_ = 0;
};

}  // namespace sim
