/*
 * Turns a captured echo into a verdict on one cable pair: short, open or good, with a distance in
 * metres. The analysis finds the marker in the trace, removes the DC level, locates the highest
 * and lowest sample and compares them with limits that depend on their position. Eight such
 * results are then put to a vote that drops outliers and wants a clear majority. The limits and
 * the history of the last results are process-wide and have no lock. Thresholds must be set before
 * the analysis they are meant for, while the history can be read after the pair tests.
 */
#include "sdk/oxa/adapters/module0/tolva_cable_trace.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

constexpr std::uint32_t kLog = 0x100000;
constexpr std::uint8_t kMarker = 0x7F;
// Offsets count from the marker byte: the ten DC bytes are 5 to 14 and the samples start at 19.
constexpr std::uint32_t kDcOffset = 5;
constexpr std::uint32_t kDcBytes = 10;
constexpr std::uint32_t kSamplesOffset = 19;
// The 19 bytes up to the first sample plus 251 samples; the length check with this value covers
// all later reads of the trace.
constexpr std::uint32_t kRoomAfterMarker = 270;
constexpr std::int32_t kDcLimit = 100;
constexpr std::uint32_t kLast = TOLVA_ECHO_SAMPLES - 1;
constexpr std::int32_t kVoteSpread = 15;

// Entry 0 limits the near-end sum; entries 4 and 5 are the percentages applied to the short and
// open tables.
constexpr std::int32_t kDefaults[TOLVA_ECHO_THRESHOLDS] = {200, 400, 60, 100, 75, 75};
constexpr std::uint32_t kNearEnd = 0;
constexpr std::uint32_t kShortPercent = 4;
constexpr std::uint32_t kOpenPercent = 5;

// Process-wide: one cable test at a time.
std::int32_t g_thresholds[TOLVA_ECHO_THRESHOLDS] = {200, 400, 60, 100, 75, 75};
// Once set, the analysis no longer copies the defaults over g_thresholds.
bool g_thresholds_set = false;
// Flat arrays with eight consecutive entries per pair. A new test of a pair overwrites its own
// eight and leaves the other pairs' entries.
struct {
  std::int32_t status[TOLVA_ECHO_HISTORY], distance[TOLVA_ECHO_HISTORY], sample[TOLVA_ECHO_HISTORY],
      peak[TOLVA_ECHO_HISTORY], trough[TOLVA_ECHO_HISTORY], threshold[TOLVA_ECHO_HISTORY];
} g_history{};

// The reflection tables by sample index: {last index of a run, value}.
struct Run {
  std::uint16_t last;
  std::int16_t value;
};
// Expected trough of a short, weaker with distance. A run starts after the previous one ends:
// indexes 0 to 67 give -147, and 84 and 85 both give -123.
constexpr Run kShortRuns[] = {
    {67, -147},  {68, -145},  {69, -144},  {70, -142},  {71, -140},  {72, -138},  {73, -137},  {74, -135},
    {75, -133},  {76, -131},  {77, -130},  {78, -128},  {79, -127},  {81, -126},  {82, -125},  {83, -124},
    {85, -123},  {86, -122},  {87, -121},  {89, -120},  {90, -119},  {91, -118},  {92, -116},  {93, -115},
    {94, -113},  {95, -111},  {96, -110},  {97, -108},  {98, -106},  {99, -104},  {100, -103}, {101, -101},
    {102, -99},  {103, -98},  {104, -96},  {105, -95},  {106, -94},  {107, -93},  {108, -92},  {109, -91},
    {110, -90},  {111, -89},  {112, -88},  {113, -87},  {114, -86},  {115, -85},  {116, -84},  {117, -83},
    {118, -82},  {119, -81},  {120, -80},  {122, -79},  {123, -78},  {124, -77},  {125, -76},  {126, -75},
    {127, -74},  {128, -73},  {129, -72},  {130, -71},  {131, -70},  {132, -69},  {134, -68},  {135, -67},
    {136, -66},  {137, -65},  {138, -64},  {139, -63},  {140, -62},  {142, -61},  {144, -60},  {145, -59},
    {147, -58},  {148, -57},  {150, -56},  {152, -55},  {153, -54},  {155, -53},  {157, -52},  {159, -51},
    {160, -50},  {162, -49},  {164, -48},  {165, -47},  {168, -46},  {169, -45},  {172, -44},  {174, -43},
    {176, -42},  {178, -41},  {180, -40},  {182, -39},  {185, -38},  {187, -37},  {190, -36},  {193, -35},
    {196, -34},  {199, -33},  {202, -32},  {206, -31},  {211, -30},  {215, -29},  {219, -28},  {223, -27},
    {227, -26},  {229, -25},  {230, -24},  {231, -23},  {232, -21},  {233, -20},  {234, -19},  {235, -18},
    {236, -16},  {237, -15},  {239, -14},  {243, -13},  {247, -12},  {250, -11},
};
// Expected peak of an open, read the same way: indexes 5 to 23 give 93.
constexpr Run kOpenRuns[] = {
    {4, 92},   {23, 93},  {36, 94},  {72, 93},  {104, 92}, {106, 91}, {107, 90}, {109, 89}, {110, 88},
    {112, 87}, {113, 86}, {115, 85}, {116, 84}, {117, 83}, {119, 82}, {120, 81}, {121, 80}, {122, 79},
    {123, 78}, {125, 77}, {126, 76}, {127, 75}, {128, 74}, {129, 73}, {131, 72}, {132, 71}, {133, 70},
    {134, 69}, {135, 68}, {137, 67}, {138, 66}, {139, 65}, {140, 64}, {142, 63}, {143, 62}, {145, 61},
    {146, 60}, {147, 59}, {149, 58}, {150, 57}, {152, 56}, {153, 55}, {155, 54}, {156, 53}, {158, 52},
    {159, 51}, {161, 50}, {162, 49}, {164, 48}, {166, 47}, {169, 46}, {172, 45}, {174, 44}, {177, 43},
    {180, 42}, {182, 41}, {184, 40}, {186, 39}, {188, 38}, {190, 37}, {194, 36}, {198, 35}, {202, 34},
    {205, 33}, {209, 32}, {212, 31}, {216, 30}, {221, 29}, {226, 28}, {229, 27}, {231, 26}, {232, 25},
    {234, 24}, {235, 23}, {237, 22}, {241, 21}, {249, 20}, {250, 19},
};

template <std::size_t N>
constexpr bool RunsCoverTheSamples(const Run (&runs)[N]) {
  // The lookup takes the first run that reaches the index, so the ends must rise strictly, and the
  // last must be the last sample or the tail would have no value of its own.
  for (std::size_t i = 1; i < N; ++i)
    if (runs[i].last <= runs[i - 1].last) return false;
  return runs[N - 1].last == kLast;
}
static_assert(RunsCoverTheSamples(kShortRuns) && RunsCoverTheSamples(kOpenRuns));

template <std::size_t N>
double TableAt(const Run (&runs)[N], std::uint32_t k) {
  for (const Run& r : runs)
    if (k <= r.last) return r.value;
  return runs[N - 1].value;
}

OXA_STATUS CableFailure() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x6010, "Cable diagnostic falure");
}

// Runs at the start of each analysis, so the defaults hold until the first call of
// _VoskTolvaNoxleyTdrSetThresholds.
void UseDefaultsUnlessSet() {
  if (!g_thresholds_set) std::memcpy(g_thresholds, kDefaults, sizeof g_thresholds);
}

// The distance of an extreme at X (moved one sample on over a plateau of
// three); sign +1 for the peak, -1 for the trough.
double Position(const std::int32_t s[TOLVA_ECHO_SAMPLES], std::uint32_t* at, int sign) {
  std::uint32_t x = *at;
  // The end samples lack a neighbour on one side, which the steps below would read.
  if (x == 0 || x == kLast) return _VoskTolvaNoxleyTdrSampleMetres(x);
  // The plateau needs its third sample inside the trace.
  if (x + 2 <= kLast && s[x] == s[x + 1] && s[x + 1] == s[x + 2]) {
    *at = ++x;
    return _VoskTolvaNoxleyTdrSampleMetres(x);
  }
  const double here = _VoskTolvaNoxleyTdrSampleMetres(x);
  const double next = _VoskTolvaNoxleyTdrSampleMetres(x + 1);
  // Two equal samples put the extreme halfway: indexes 100 and 101 lie at 79.9 and 80.7 m and give
  // 80.3 m.
  if (s[x] == s[x + 1]) return 0.5 * here + 0.5 * next;
  const bool signed_neighbour = sign > 0 ? (s[x + 1] > 0 || s[x - 1] > 0) : (s[x + 1] < 0 || s[x - 1] < 0);
  const std::int32_t sum = s[x - 1] + s[x] + s[x + 1];
  // Neighbours at most 2 apart make a symmetric extreme, and its position becomes the mean of the
  // three distances weighted by their samples. The sum is the divisor, hence the test for 0.
  if (signed_neighbour && s[x + 1] - 3 < s[x - 1] && s[x - 1] < s[x + 1] + 3 && sum != 0) {
    const float total = static_cast<float>(sum);
    const double before = _VoskTolvaNoxleyTdrSampleMetres(x - 1);
    return before * static_cast<double>(static_cast<float>(s[x - 1]) / total) +
           here * static_cast<double>(static_cast<float>(s[x]) / total) +
           next * static_cast<double>(static_cast<float>(s[x + 1]) / total);
  }
  return here;
}

}  // namespace

double _VoskTolvaNoxleyTdrSampleMetres(std::uint32_t k) {
  // The line below is negative at indexes 0 and 1, so these count as 0 m.
  if (k < 2 || k > kLast) return 0.0;
  // Rounded to a tenth of a metre: index 100 gives 79.8925, so 79.9.
  return std::round((0.8144 * k - 1.5475) * 10.0) / 10.0;
}

// The checks run in the order short, near end, open, and the first hit decides: a trace with both
// a deep trough and a high peak is a short. Failures return before the channel is written, so the
// caller can use the same slot again.
OXA_STATUS _VoskTolvaNoxleyTdrAnalyzeTrace(TOLVA_ECHO_CHANNEL* channel, std::uint32_t length,
                                           const std::uint8_t* trace) {
  UseDefaultsUnlessSet();
  if (channel == nullptr || trace == nullptr) return CableFailure();
  const void* found = std::memchr(trace, kMarker, length);
  // Without a marker, m equals the length and the next check rejects the trace.
  const std::uint64_t m = found != nullptr ? static_cast<const std::uint8_t*>(found) - trace : length;
  if (m + kRoomAfterMarker > length) return CableFailure();
  std::int32_t dc = 0;
  for (std::uint32_t i = 0; i < kDcBytes; ++i) dc += static_cast<std::int8_t>(trace[m + kDcOffset + i]);
  // Integer division drops the fraction towards zero: a sum of -37 gives -3.
  dc /= static_cast<std::int32_t>(kDcBytes);
  if (std::abs(dc) > kDcLimit) return CableFailure();
  std::int32_t s[TOLVA_ECHO_SAMPLES];
  for (std::uint32_t k = 0; k < TOLVA_ECHO_SAMPLES; ++k) s[k] = static_cast<std::int8_t>(trace[m + kSamplesOffset + k]);

  // The peak search skips samples 0 to 4, which are judged by their sum further down. The trough
  // search skips 1 to 4 but starts from sample 0, so index 0 remains if nothing later is lower.
  std::uint32_t p = 5;
  std::uint32_t q = 0;
  for (std::uint32_t k = 5; k < TOLVA_ECHO_SAMPLES; ++k) {
    if (s[k] > s[p]) p = k;
    if (s[k] < s[q]) q = k;
  }
  const double peak_metres = Position(s, &p, +1);
  const double trough_metres = Position(s, &q, -1);
  channel->PeakValue = s[p] - dc;
  channel->TroughValue = s[q] - dc;

  // At index 100 the table gives -103, and 75 percent of it, cut to an integer, is -77. With a DC
  // level of 3, a raw trough of -75 becomes -78 and counts as a short.
  const auto short_threshold = static_cast<std::int32_t>(TableAt(kShortRuns, q) * g_thresholds[kShortPercent] / 100.0);
  // The second test takes the raw sample: near the signed byte's lower end of -128 it is a short
  // whatever the DC level and table say.
  if (s[q] - dc <= short_threshold || s[q] <= -126) {
    OxaDebugPrint(kLog, "Short at %.1f meters\n", trough_metres);
    channel->Amplitude = s[q] - dc;
    channel->Threshold = short_threshold;
    channel->SampleIndex = static_cast<std::int32_t>(q);
    // The cast drops the fraction, so 79.9 m is reported as 79.
    channel->Distance = static_cast<std::int32_t>(trough_metres);
    channel->Status = TOLVA_ECHO_SHORT;
    return OXA_SUCCESS;
  }

  // Sum of the first five samples without their DC share. Samples 60, 50, 45, 40 and 30 with a DC
  // level of 2 give 215, above the default limit of 200, and the positive sign makes it an open.
  const std::int32_t near = s[0] + s[1] + s[2] + s[3] + s[4] - 5 * dc;
  OxaDebugPrint(kLog, "PulseNear0 substract DC Value %d", std::abs(near));
  if (std::abs(near) > g_thresholds[kNearEnd]) {
    std::uint32_t k = 0;
    for (std::uint32_t i = 1; i < 5; ++i)
      if (s[i] > s[k]) k = i;
    OxaDebugPrint(kLog, "OpenS at %.1f meters\n", _VoskTolvaNoxleyTdrSampleMetres(k));
    channel->Amplitude = near;
    channel->Threshold = g_thresholds[kNearEnd];
    channel->SampleIndex = static_cast<std::int32_t>(k);
    // Index 4 lies at 1.7 m and the lower ones below 1 m, so a near-end fault is reported at 0 or
    // 1.
    channel->Distance = static_cast<std::int32_t>(_VoskTolvaNoxleyTdrSampleMetres(k));
    channel->Status = near > 0 ? TOLVA_ECHO_OPEN : TOLVA_ECHO_SHORT;
    return OXA_SUCCESS;
  }

  // At index 100 the table gives 92, so with 75 percent the peak must reach 69 above the DC level.
  const auto open_threshold = static_cast<std::int32_t>(TableAt(kOpenRuns, p) * g_thresholds[kOpenPercent] / 100.0);
  // Set before the test so that a good channel also shows its peak and the limit it stayed under.
  channel->Amplitude = s[p] - dc;
  channel->Threshold = open_threshold;
  if (s[p] - dc >= open_threshold || s[p] >= 126) {
    OxaDebugPrint(kLog, "Open at %.1f meters\n", peak_metres);
    channel->SampleIndex = static_cast<std::int32_t>(p);
    channel->Distance = static_cast<std::int32_t>(peak_metres);
    channel->Status = TOLVA_ECHO_OPEN;
    return OXA_SUCCESS;
  }
  OxaDebugPrint(kLog, "No problem found in channel\n");
  // The vote averages the distances of good results too, so they need a defined value.
  channel->Distance = 0;
  channel->Status = TOLVA_ECHO_GOOD;
  return OXA_SUCCESS;
}

// The mean covers all eight results whatever their status. Seven at 40 m and one at 120 m give 50;
// the last is 70 away and dropped, and the other seven average 40.
void _VoskTolvaNoxleyTdrGetAverageResults(const TOLVA_ECHO_CHANNEL analyses[TOLVA_ECHO_ANALYSES],
                                          TOLVA_ECHO_CHANNEL* pair) {
  std::uint32_t total = 0;
  for (std::uint32_t n = 0; n < TOLVA_ECHO_ANALYSES; ++n) total += static_cast<std::uint32_t>(analyses[n].Distance);
  const std::uint32_t mean = total / TOLVA_ECHO_ANALYSES;
  std::uint32_t goods = 0, opens = 0, shorts = 0;
  std::uint32_t good_sum = 0, open_sum = 0, short_sum = 0;
  for (std::uint32_t n = 0; n < TOLVA_ECHO_ANALYSES; ++n) {
    const std::uint32_t d = static_cast<std::uint32_t>(analyses[n].Distance);
    const std::uint32_t spread = d > mean ? d - mean : mean - d;
    // A distance of exactly 15 from the mean is already out. Four good results at 0 and four opens
    // at 60 m have mean 30, so all drop out and the pair is undetermined.
    if (spread >= static_cast<std::uint32_t>(kVoteSpread)) continue;
    switch (analyses[n].Status) {
      case TOLVA_ECHO_GOOD: ++goods; good_sum += d; break;
      case TOLVA_ECHO_OPEN: ++opens; open_sum += d; break;
      case TOLVA_ECHO_SHORT: ++shorts; short_sum += d; break;
      default:
        OxaDebugPrint(kLog, "_VoskTolvaNoxleyTdrGetAverageResults: Error ChannelStatus of iteration %d is undefined\n",
                      static_cast<int>(n));
        break;
    }
  }
  // A verdict needs four votes and at most one for each other status: five shorts, one good and
  // one open make a short, five shorts and two goods do not. Four votes also keep the divisor
  // above zero.
  if (shorts >= 4 && goods <= 1 && opens <= 1) {
    pair->Status = TOLVA_ECHO_SHORT;
    pair->Distance = static_cast<std::int32_t>(short_sum / shorts);
  } else if (goods >= 4 && shorts <= 1 && opens <= 1) {
    pair->Status = TOLVA_ECHO_GOOD;
    pair->Distance = static_cast<std::int32_t>(good_sum / goods);
  } else if (opens >= 4 && shorts <= 1 && goods <= 1) {
    pair->Status = TOLVA_ECHO_OPEN;
    pair->Distance = static_cast<std::int32_t>(open_sum / opens);
  } else {
    // The distance is left as the caller set it.
    pair->Status = TOLVA_ECHO_UNDETERMINED;
  }
}

// Takes a full array of TOLVA_ECHO_THRESHOLDS values. Null brings back the defaults, which then
// count as set; the next analysis uses the new values.
void _VoskTolvaNoxleyTdrSetThresholds(const std::int32_t* values) {
  std::memcpy(g_thresholds, values != nullptr ? values : kDefaults, sizeof g_thresholds);
  g_thresholds_set = true;
}

void _VoskTolvaNoxleyTdrGetThresholds(std::int32_t values[TOLVA_ECHO_THRESHOLDS]) {
  std::memcpy(values, g_thresholds, sizeof g_thresholds);
}

void _VoskTolvaNoxleyTdrStoreHistory(std::uint32_t pair, const TOLVA_ECHO_CHANNEL analyses[TOLVA_ECHO_ANALYSES]) {
  if (pair > 3) return;
  for (std::uint32_t n = 0; n < TOLVA_ECHO_ANALYSES; ++n) {
    // Pair 2, analysis 3 goes to entry 19.
    const std::uint32_t e = TOLVA_ECHO_ANALYSES * pair + n;
    g_history.status[e] = analyses[n].Status;
    g_history.distance[e] = analyses[n].Distance;
    g_history.sample[e] = analyses[n].SampleIndex;
    g_history.peak[e] = analyses[n].PeakValue;
    g_history.trough[e] = analyses[n].TroughValue;
    g_history.threshold[e] = analyses[n].Threshold;
  }
}

// Each array must have room for TOLVA_ECHO_HISTORY entries, since all pairs are copied. The count
// returned is that of the analyses per pair, which is also the step from one pair's entries to the
// next.
void _VoskTolvaNoxleyTdrGetHistory(std::int32_t* count, std::int32_t status[TOLVA_ECHO_HISTORY],
                                   std::int32_t distance[TOLVA_ECHO_HISTORY],
                                   std::int32_t sample[TOLVA_ECHO_HISTORY], std::int32_t peak[TOLVA_ECHO_HISTORY],
                                   std::int32_t trough[TOLVA_ECHO_HISTORY],
                                   std::int32_t threshold[TOLVA_ECHO_HISTORY]) {
  const std::size_t bytes = sizeof g_history.status;
  std::memcpy(status, g_history.status, bytes);
  std::memcpy(distance, g_history.distance, bytes);
  std::memcpy(sample, g_history.sample, bytes);
  std::memcpy(peak, g_history.peak, bytes);
  std::memcpy(trough, g_history.trough, bytes);
  std::memcpy(threshold, g_history.threshold, bytes);
  *count = static_cast<std::int32_t>(TOLVA_ECHO_ANALYSES);
}
