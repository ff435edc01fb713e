// The pulse/echo cable test's analysis of one echo trace and its vote over
// eight analyses, on crafted traces; the thresholds and the history; and
// the replay of the trace fuzz target's seeds.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "diagnostics/src/fuzz/echo_trace_check.h"
#include "sdk/oxa/adapters/module0/tolva_cable_trace.h"

namespace diag_tolva_echo_trace_test {
namespace {

using Samples = std::vector<int>;

Samples Flat(int level = 0) { return Samples(TOLVA_ECHO_SAMPLES, level); }

// lead zero bytes, the marker, four bytes, ten DC bytes, four bytes, the
// samples, tail bytes of value tail_value.
std::vector<std::uint8_t> EchoTrace(int dc, const Samples& s, std::size_t lead = 3, std::size_t tail = 0,
                                    int tail_value = 0) {
  std::vector<std::uint8_t> t(lead, 0);
  t.push_back(0x7F);
  t.insert(t.end(), 4, 0);
  t.insert(t.end(), 10, static_cast<std::uint8_t>(dc));
  t.insert(t.end(), 4, 0);
  for (int v : s) t.push_back(static_cast<std::uint8_t>(v));
  t.insert(t.end(), tail, static_cast<std::uint8_t>(tail_value));
  return t;
}

TOLVA_ECHO_CHANNEL Analyse(const std::vector<std::uint8_t>& t, OXA_STATUS* status) {
  TOLVA_ECHO_CHANNEL c;
  std::memset(&c, 0x5A, sizeof c);
  *status = _VoskTolvaNoxleyTdrAnalyzeTrace(&c, static_cast<std::uint32_t>(t.size()), t.data());
  return c;
}

TEST(TolvaEchoTable, DistancesPerSample) {
  struct {
    std::uint32_t k;
    double metres;
  } const cases[] = {{0, 0.0}, {1, 0.0}, {2, 0.1}, {3, 0.9}, {10, 6.6}, {100, 79.9}, {250, 202.1}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(_VoskTolvaNoxleyTdrSampleMetres(c.k), c.metres) << c.k;
}

// Traces the analysis refuses: no room for the samples after the marker,
// no marker, a DC level beyond 100 either way.
TEST(TolvaEchoAnalysis, RefusedTracesLeaveTheRecordAlone) {
  const std::vector<std::uint8_t> exact = EchoTrace(0, Flat());  // marker at L - 270
  std::vector<std::uint8_t> one_short = exact;
  one_short.pop_back();  // marker at L - 269
  struct {
    const char* name;
    std::vector<std::uint8_t> trace;
    OXA_STATUS status;
  } const cases[] = {
      {"marker at L - 270", exact, OXA_SUCCESS},
      {"marker at L - 269", one_short, 0xC86B6010},
      {"no marker", std::vector<std::uint8_t>(400, 1), 0xC86B6010},
      {"DC 100", EchoTrace(100, Flat(100)), OXA_SUCCESS},
      {"DC 101", EchoTrace(101, Flat(101)), 0xC86B6010},
      {"DC -101", EchoTrace(-101, Flat(-101)), 0xC86B6010},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OXA_STATUS status = 0;
    const TOLVA_ECHO_CHANNEL channel = Analyse(c.trace, &status);
    EXPECT_EQ(status, c.status);
    if (c.status != OXA_SUCCESS) EXPECT_EQ(channel.Status, 0x5A5A5A5A);
    if (c.status == OXA_SUCCESS) EXPECT_EQ(channel.Status, TOLVA_ECHO_GOOD);
  }
}

struct AnalysisCase {
  const char* name;
  int dc;
  Samples samples;
  std::int32_t status, distance, sample, amplitude, threshold;
};

Samples With(Samples s, std::initializer_list<std::pair<int, int>> at) {
  for (const auto& [k, v] : at) s[static_cast<std::size_t>(k)] = v;
  return s;
}

TEST(TolvaEchoAnalysis, TroughPeakAndNearEndDecide) {
  const AnalysisCase cases[] = {
      // TS[100] = -103 at 75 %: -77.25 truncated to -77.
      {"short at 100", 0, With(Flat(), {{100, -77}}), TOLVA_ECHO_SHORT, 79, 100, -77, -77},
      {"just above the short threshold", 0, With(Flat(), {{100, -76}}), TOLVA_ECHO_GOOD, 0, 0x5A5A5A5A, 0, 69},
      // A sample at -126 is a short whatever the DC.
      {"saturated trough", -50, With(Flat(-50), {{50, -126}}), TOLVA_ECHO_SHORT, 39, 50, -76, -110},
      // TO[60] = 93 at 75 %: 69; the peak's neighbours weigh in.
      {"open at 60", 0, With(Flat(), {{59, 70}, {60, 100}, {61, 72}}), TOLVA_ECHO_OPEN, 47, 60, 100, 69},
      {"saturated peak", 0, With(Flat(), {{200, 126}}), TOLVA_ECHO_OPEN, 161, 200, 126, 25},
      // The last sample: its own distance, no neighbour after it.
      {"peak on the last sample", 0, With(Flat(), {{250, 100}}), TOLVA_ECHO_OPEN, 202, 250, 100, 14},
      // Three equal maxima: the peak moves one sample on.
      {"plateau", 0, With(Flat(), {{150, 80}, {151, 80}, {152, 80}}), TOLVA_ECHO_OPEN, 121, 151, 80, 42},
      // The near end: the first five samples sum to 250 over 200 (at the
      // largest of them), or to -250.
      {"near-end open", 0, With(Flat(), {{0, 50}, {1, 60}, {2, 70}, {3, 40}, {4, 30}}), TOLVA_ECHO_OPEN, 0, 2, 250,
       200},
      {"near-end short", 0, With(Flat(), {{0, -50}, {1, -50}, {2, -50}, {3, -50}, {4, -50}}), TOLVA_ECHO_SHORT, 0, 0,
       -250, 200},
      {"good", 3, Flat(3), TOLVA_ECHO_GOOD, 0, 0x5A5A5A5A, 0, 69},
  };
  for (const AnalysisCase& c : cases) {
    SCOPED_TRACE(c.name);
    OXA_STATUS status = 1;
    const TOLVA_ECHO_CHANNEL r = Analyse(EchoTrace(c.dc, c.samples), &status);
    ASSERT_EQ(status, OXA_SUCCESS);
    EXPECT_EQ(r.Status, c.status);
    EXPECT_EQ(r.Distance, c.distance);
    EXPECT_EQ(r.SampleIndex, c.sample);
    EXPECT_EQ(r.Amplitude, c.amplitude);
    EXPECT_EQ(r.Threshold, c.threshold);
  }
}

// A peak on the last two samples is no plateau of three: the analysis does
// not look past the 251st sample (the bytes after it are 90 as well).
TEST(TolvaEchoAnalysis, APeakAtTheEndStaysInsideTheSamples) {
  OXA_STATUS status = 1;
  const TOLVA_ECHO_CHANNEL r = Analyse(EchoTrace(0, With(Flat(), {{249, 90}, {250, 90}}), 3, 8, 90), &status);
  ASSERT_EQ(status, OXA_SUCCESS);
  EXPECT_EQ(r.Status, TOLVA_ECHO_OPEN);
  EXPECT_EQ(r.SampleIndex, 249);
  EXPECT_EQ(r.Distance, 201);  // halfway between 201.2 and 202.1
  EXPECT_EQ(r.PeakValue, 90);
}

TEST(TolvaEchoAnalysis, NoRecordOrNoTraceIsRefused) {
  const std::vector<std::uint8_t> trace = EchoTrace(0, Flat());
  TOLVA_ECHO_CHANNEL c{};
  EXPECT_EQ(_VoskTolvaNoxleyTdrAnalyzeTrace(nullptr, static_cast<std::uint32_t>(trace.size()), trace.data()),
            0xC86B6010u);
  EXPECT_EQ(_VoskTolvaNoxleyTdrAnalyzeTrace(&c, static_cast<std::uint32_t>(trace.size()), nullptr), 0xC86B6010u);
}

TEST(TolvaEchoAnalysis, SetThresholdsReplaceTheDefaults) {
  const std::vector<std::uint8_t> trace = EchoTrace(0, With(Flat(), {{100, -60}}));
  OXA_STATUS status = 1;
  EXPECT_EQ(Analyse(trace, &status).Status, TOLVA_ECHO_GOOD);
  const std::int32_t half[TOLVA_ECHO_THRESHOLDS] = {200, 400, 60, 100, 50, 50};
  _VoskTolvaNoxleyTdrSetThresholds(half);
  std::int32_t read[TOLVA_ECHO_THRESHOLDS] = {};
  _VoskTolvaNoxleyTdrGetThresholds(read);
  EXPECT_EQ(std::vector<std::int32_t>(read, read + 6), std::vector<std::int32_t>(half, half + 6));
  const TOLVA_ECHO_CHANNEL r = Analyse(trace, &status);
  EXPECT_EQ(r.Status, TOLVA_ECHO_SHORT);  // -103 at 50 %: -51
  EXPECT_EQ(r.Threshold, -51);
  _VoskTolvaNoxleyTdrSetThresholds(nullptr);
  _VoskTolvaNoxleyTdrGetThresholds(read);
  EXPECT_EQ(read[4], 75);
  EXPECT_EQ(Analyse(trace, &status).Status, TOLVA_ECHO_GOOD);
}

struct VoteCase {
  const char* name;
  std::vector<std::pair<std::int32_t, std::int32_t>> analyses;  // status, distance
  std::int32_t status, distance;
};

TEST(TolvaEchoVote, FourOfAKindWithoutRivalsWins) {
  constexpr std::int32_t G = TOLVA_ECHO_GOOD, O = TOLVA_ECHO_OPEN, S = TOLVA_ECHO_SHORT, U = 0;
  const VoteCase cases[] = {
      // Mean 30: the two at 60 are ignored.
      {"five shorts", {{S, 20}, {S, 20}, {S, 20}, {S, 20}, {S, 20}, {O, 21}, {G, 60}, {G, 60}}, S, 20},
      {"four and four", {{S, 30}, {S, 30}, {S, 30}, {S, 30}, {O, 30}, {O, 30}, {O, 30}, {O, 30}}, U, 77},
      {"goods", {{G, 0}, {G, 0}, {G, 0}, {G, 0}, {G, 0}, {G, 0}, {S, 0}, {O, 0}}, G, 0},
      {"opens among undefined", {{O, 100}, {O, 101}, {O, 102}, {O, 103}, {U, 100}, {U, 100}, {U, 100}, {U, 100}}, O,
       101},
      // Mean 10: 24 is 14 away and counts, 25 is 15 away and does not.
      {"an outlier 14 away", {{S, 8}, {S, 8}, {S, 8}, {U, 8}, {U, 8}, {U, 8}, {U, 8}, {S, 24}}, S, 12},
      {"an outlier 15 away", {{S, 8}, {S, 8}, {S, 8}, {U, 8}, {U, 8}, {U, 8}, {U, 8}, {S, 25}}, U, 77},
  };
  for (const VoteCase& c : cases) {
    SCOPED_TRACE(c.name);
    TOLVA_ECHO_CHANNEL analyses[TOLVA_ECHO_ANALYSES] = {};
    for (std::size_t n = 0; n < TOLVA_ECHO_ANALYSES; ++n) {
      analyses[n].Status = c.analyses[n].first;
      analyses[n].Distance = c.analyses[n].second;
    }
    TOLVA_ECHO_CHANNEL pair{};
    pair.Distance = 77;
    _VoskTolvaNoxleyTdrGetAverageResults(analyses, &pair);
    EXPECT_EQ(pair.Status, c.status);
    EXPECT_EQ(pair.Distance, c.distance);
  }
}

TEST(TolvaEchoHistory, EachPairKeepsItsEightAnalyses) {
  TOLVA_ECHO_CHANNEL analyses[TOLVA_ECHO_ANALYSES] = {};
  for (std::int32_t n = 0; n < 8; ++n) analyses[n] = {n + 10, 4, n + 100, 0, -n, n * 2, -n * 3, {}};
  _VoskTolvaNoxleyTdrStoreHistory(2, analyses);
  std::int32_t count = 0;
  std::int32_t status[32], distance[32], sample[32], peak[32], trough[32], threshold[32];
  _VoskTolvaNoxleyTdrGetHistory(&count, status, distance, sample, peak, trough, threshold);
  EXPECT_EQ(count, 8);
  for (std::int32_t n = 0; n < 8; ++n) {
    const std::int32_t e = 16 + n;
    EXPECT_EQ(status[e], 4);
    EXPECT_EQ(distance[e], n + 10);
    EXPECT_EQ(sample[e], n + 100);
    EXPECT_EQ(threshold[e], -n);
    EXPECT_EQ(peak[e], n * 2);
    EXPECT_EQ(trough[e], -n * 3);
  }
}

// Seeds named after what the analysis finds in them; "no-", "dc-" and
// "marker-" seeds are refused.
TEST(TolvaEchoFuzzSeeds, Corpus) {
  namespace fs = std::filesystem;
  const fs::path corpus = fs::path(TORQ_SOURCE_DIR) / "diagnostics/src/fuzz/corpus/echo_trace";
  ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
  int seeds = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string name = entry.path().filename().string();
    const echo_trace_fuzz::Result r = echo_trace_fuzz::CheckTrace(bytes.data(), bytes.size());
    EXPECT_EQ(r.failure, nullptr) << name << ": " << r.failure;
    const bool refused = name.rfind("no-", 0) == 0 || name.rfind("dc-", 0) == 0 || name.rfind("marker-", 0) == 0;
    EXPECT_EQ(r.analysed, !refused) << name;
    if (name.rfind("short-", 0) == 0) EXPECT_EQ(r.channel.Status, TOLVA_ECHO_SHORT) << name;
    if (name.rfind("open-", 0) == 0 || name.rfind("near-end-open", 0) == 0 || name.rfind("plateau", 0) == 0)
      EXPECT_EQ(r.channel.Status, TOLVA_ECHO_OPEN) << name;
    if (name == "good") EXPECT_EQ(r.channel.Status, TOLVA_ECHO_GOOD);
    ++seeds;
  }
  EXPECT_GE(seeds, 8);
}

}  // namespace
}  // namespace diag_tolva_echo_trace_test
