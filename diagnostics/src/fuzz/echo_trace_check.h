// The check behind the echo-trace fuzz target (and its seed replay test):
// the bytes a PHY's pulse/echo capture delivers are outside input. The
// whole input is one trace for the analysis; its first 64 bytes also give
// eight analyses (distance byte, status byte) for the vote. Besides staying
// inside the buffers (the sanitizers watch that):
// - a failed analysis leaves its record as it was;
// - a successful one says good, open or short, at a distance the sample
//   table can give (0 to 203 m), at a sample index inside the trace;
// - the vote says undetermined, or a status some kept analysis had, at a
//   distance between the smallest and the largest of the analyses.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sdk/oxa/adapters/module0/tolva_cable_trace.h"

namespace echo_trace_fuzz {

struct Result {
  const char* failure = nullptr;
  bool analysed = false;
  TOLVA_ECHO_CHANNEL channel{};
  TOLVA_ECHO_CHANNEL vote{};
};

inline constexpr std::int32_t kUntouched = 0x5A5A5A5A;

inline Result CheckTrace(const std::uint8_t* data, std::size_t size) {
  Result r;
  // A copy exactly as long as the input, so that any read past it is caught.
  std::vector<std::uint8_t> trace(data, data + size);
  const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(size, 262144));
  TOLVA_ECHO_CHANNEL before;
  std::memset(&before, 0x5A, sizeof before);
  r.channel = before;
  const OXA_STATUS status = _VoskTolvaNoxleyTdrAnalyzeTrace(&r.channel, length, trace.data());
  r.analysed = status == 0;
  if (!r.analysed) {
    if (status != 0xC86B6010) r.failure = "an analysis failed with another status";
    else if (std::memcmp(&r.channel, &before, sizeof before) != 0) r.failure = "a failed analysis wrote its record";
    if (r.failure != nullptr) return r;
  } else {
    const TOLVA_ECHO_CHANNEL& c = r.channel;
    if (c.Status != TOLVA_ECHO_GOOD && c.Status != TOLVA_ECHO_OPEN && c.Status != TOLVA_ECHO_SHORT)
      r.failure = "an analysis gave no status";
    else if (c.Distance < 0 || c.Distance > 203) r.failure = "an analysis placed the fault off the table";
    else if (c.Status != TOLVA_ECHO_GOOD && (c.SampleIndex < 0 || c.SampleIndex > 250))
      r.failure = "an analysis named a sample outside the trace";
    else if (c.Status == TOLVA_ECHO_GOOD && (c.Distance != 0 || c.SampleIndex != kUntouched))
      r.failure = "a good channel carried a distance or a sample";
    if (r.failure != nullptr) return r;
  }

  TOLVA_ECHO_CHANNEL analyses[TOLVA_ECHO_ANALYSES] = {};
  std::int32_t low = 255, high = 0;
  for (std::uint32_t n = 0; n < TOLVA_ECHO_ANALYSES; ++n) {
    analyses[n].Distance = 2 * n < size ? data[2 * n] : 0;
    analyses[n].Status = 2 * n + 1 < size ? data[2 * n + 1] % 6 : 0;
    low = std::min(low, analyses[n].Distance);
    high = std::max(high, analyses[n].Distance);
  }
  r.vote.Distance = kUntouched;
  _VoskTolvaNoxleyTdrGetAverageResults(analyses, &r.vote);
  if (r.vote.Status == TOLVA_ECHO_UNDETERMINED) {
    if (r.vote.Distance != kUntouched) r.failure = "an undetermined vote wrote a distance";
    return r;
  }
  bool seen = false;
  for (const TOLVA_ECHO_CHANNEL& a : analyses) seen = seen || a.Status == r.vote.Status;
  if (!seen) r.failure = "the vote gave a status no analysis had";
  else if (r.vote.Distance < low || r.vote.Distance > high) r.failure = "the vote's distance is outside the analyses'";
  return r;
}

}  // namespace echo_trace_fuzz
