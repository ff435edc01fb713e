// The machine description's knobs of a port's 1588 clock, shared by the 1G
// and 10G models: "timesync": {"offset_ns": n, "rate_ppm": x}. offset_ns is
// what the clock reads at power-up; rate_ppm (a number of either sign, below
// 1000 in magnitude) is how far the port's oscillator runs off the virtual
// clock, in parts per million. "receive_latch_dead": true: the receive
// time-stamp latch never takes a stamp (its valid bit stays clear).
#pragma once
#include <cmath>
#include <cstdint>

#include "sim/description.h"

namespace sim {

struct PtpClockKnobs {
  std::uint64_t offset_ns = 0;
  double rate_ppm = 0;
  bool receive_latch_dead = false;
};

inline PtpClockKnobs ParsePtpClockKnobs(const Fields& f) {
  f.Allow({"offset_ns", "rate_ppm", "receive_latch_dead"});
  PtpClockKnobs k;
  k.offset_ns = f.Unsigned("offset_ns", 0);
  k.receive_latch_dead = f.Boolean("receive_latch_dead", false);
  if (f.Has("rate_ppm")) {
    const nlohmann::json& v = f.Raw("rate_ppm");
    if (!v.is_number() || !(std::fabs(v.get<double>()) < 1000.0))
      throw DescriptionError(f.PathOf("rate_ppm"), "expected a number of parts per million below 1000 in magnitude");
    k.rate_ppm = v.get<double>();
  }
  return k;
}

}  // namespace sim
