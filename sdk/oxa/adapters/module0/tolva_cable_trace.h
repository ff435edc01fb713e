// Echo-trace analysis of the pulse/echo cable test (the PHYs of types 4 and
// 6): one trace's DC level, peak and trough, their sub-sample positions in
// metres, the short, near-end and open decisions; the vote over the eight
// analyses of one pair; the process-wide thresholds and analysis history.
//
// A trace is the received bytes back to back, signed 8-bit samples: the
// first 0x7F is the marker, marker + 5 ... + 14 the DC level, marker + 19 on
// the 251 samples. The analysis never reads outside the trace it is given.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sdk/oxa/src/oxatypes.h"

// Channel statuses of an analysis and of a pair's vote.
inline constexpr std::int32_t TOLVA_ECHO_UNDETERMINED = 0;
inline constexpr std::int32_t TOLVA_ECHO_GOOD = 1;
inline constexpr std::int32_t TOLVA_ECHO_OPEN = 3;
inline constexpr std::int32_t TOLVA_ECHO_SHORT = 4;

inline constexpr std::uint32_t TOLVA_ECHO_SAMPLES = 251;
inline constexpr std::uint32_t TOLVA_ECHO_ANALYSES = 8;
inline constexpr std::uint32_t TOLVA_ECHO_THRESHOLDS = 6;
inline constexpr std::uint32_t TOLVA_ECHO_HISTORY = 32;

// One analysed trace, or one pair's vote.
struct TOLVA_ECHO_CHANNEL {
  std::int32_t Distance;     // metres
  std::int32_t Status;       // TOLVA_ECHO_*
  std::int32_t SampleIndex;  // of the feature
  std::int32_t Amplitude;    // sample minus DC, or the near-end sum
  std::int32_t Threshold;    // the amplitude was compared with
  std::int32_t PeakValue;    // peak sample minus DC
  std::int32_t TroughValue;  // trough sample minus DC
  std::int32_t Reserved[9];  // left zero
};
// Only 32-bit fields: the same layout on x86-64 and i386.
static_assert(sizeof(TOLVA_ECHO_CHANNEL) == 64);
static_assert(offsetof(TOLVA_ECHO_CHANNEL, Threshold) == 16);
static_assert(offsetof(TOLVA_ECHO_CHANNEL, Reserved) == 28);
static_assert(alignof(TOLVA_ECHO_CHANNEL) == 4);

// Metres of sample index k (0 to 250).
double _VoskTolvaNoxleyTdrSampleMetres(std::uint32_t k);

// Analyses one trace of `length` bytes into *channel: 0, or 0xC86B6010 (no
// room after the marker, DC out of range) with *channel untouched.
OXA_STATUS _VoskTolvaNoxleyTdrAnalyzeTrace(TOLVA_ECHO_CHANNEL* channel, std::uint32_t length,
                                           const std::uint8_t* trace);
// The pair's result from its eight analyses (distance left alone when the
// vote is undetermined).
void _VoskTolvaNoxleyTdrGetAverageResults(const TOLVA_ECHO_CHANNEL analyses[TOLVA_ECHO_ANALYSES],
                                          TOLVA_ECHO_CHANNEL* pair);

// Thresholds: six values, or the defaults for null; from then on the
// analysis keeps them instead of the defaults.
void _VoskTolvaNoxleyTdrSetThresholds(const std::int32_t* values);
void _VoskTolvaNoxleyTdrGetThresholds(std::int32_t values[TOLVA_ECHO_THRESHOLDS]);

// History: entry 8 x pair + n is analysis n of the pair's last measurement.
void _VoskTolvaNoxleyTdrStoreHistory(std::uint32_t pair, const TOLVA_ECHO_CHANNEL analyses[TOLVA_ECHO_ANALYSES]);
void _VoskTolvaNoxleyTdrGetHistory(std::int32_t* count, std::int32_t status[TOLVA_ECHO_HISTORY],
                                   std::int32_t distance[TOLVA_ECHO_HISTORY],
                                   std::int32_t sample[TOLVA_ECHO_HISTORY], std::int32_t peak[TOLVA_ECHO_HISTORY],
                                   std::int32_t trough[TOLVA_ECHO_HISTORY],
                                   std::int32_t threshold[TOLVA_ECHO_HISTORY]);
