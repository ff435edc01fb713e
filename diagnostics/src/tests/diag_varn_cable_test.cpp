// 10G cable quality on the simulated 10G ports: the TN PHY's own TDR, the
// generic TDR of the other copper PHYs and the serial-link grade of optical
// and direct-attach ports, each reached through the node's GetCableQuality
// slot; the cable (pairs, faults, a unit that never ends) and the SerDes
// signal come from the machine description.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/tests/ieee_varn_node.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskdiag_cable.h"
#include "sdk/oxa/adapters/module3/varn_d.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/oxa.h"
#include "sim/clock.h"

namespace diag_varn_cable_test {

constexpr OXA_STATUS kCableFailure = 0xC86B6010u;
constexpr std::int32_t kUntouched = -5;
constexpr std::uint32_t kSfiLinkMode = 16;

// A pair of the described cable: length in metres and fault.
struct CablePair {
  int length;
  const char* fault;
};

nlohmann::json CableJson(const CablePair (&pairs)[4], bool stuck = false) {
  nlohmann::json list = nlohmann::json::array();
  for (const CablePair& p : pairs) list.push_back({{"length", p.length}, {"fault", p.fault}});
  return {{"pairs", list}, {"measure_ms", 2000}, {"stuck", stuck}};
}

nlohmann::json CableMachine(std::uint16_t device, const char* phy_model, const nlohmann::json& cable) {
  const nlohmann::json phy = {{"model", phy_model}, {"address", 0}, {"cable", cable}};
  return IeeeOneVarnMachine(device, {{"phys", nlohmann::json::array({phy})}, {"link_partner", {{"up", true}}}});
}

// One node per case: opened, measured through the public entry, closed.
class CableNode {
 public:
  CableNode(const nlohmann::json& description, std::uint32_t flags) {
    node_ = DiagOpenFirstNode(description, flags, machine_, list_);
  }
  ~CableNode() {
    OxaCloseDebugLogFile();
    OxaSetDebugPrintMask(0);
    DiagCloseNode(machine_, list_, node_);
  }
  VOSK_ADAPTER_NODE* node() const { return node_; }
  // The status, with the virtual time it took; the log of mask 0x900000.
  OXA_STATUS Measure(std::int32_t* quality, VOSK_CABLE_QUALITY* record, std::uint64_t* took, std::string* log) {
    const std::filesystem::path path = machine_->directory() / "cable.log";
    if (!DiagStartLog(path, 0x900000)) return 0xFFFFFFFFu;
    const std::uint64_t start = sim::now_ns();
    const OXA_STATUS status = VoskGetCableQuality(node_, quality, record);
    *took = sim::now_ns() - start;
    *log = DiagLogText(path);
    OxaCloseDebugLogFile();
    OxaSetDebugPrintMask(0);
    return status;
  }

 private:
  sim::TempMachine* machine_ = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
  VOSK_ADAPTER_NODE* node_ = nullptr;
};

// A record full of garbage, so that every field the routine leaves is seen.
VOSK_CABLE_QUALITY Garbage() {
  VOSK_CABLE_QUALITY r;
  std::memset(&r, 0xA5, sizeof r);
  return r;
}

constexpr CablePair kGoodCable[4] = {{20, "none"}, {21, "none"}, {22, "none"}, {23, "none"}};

// ---- which routine the table installs ----

TEST(VarnCableSlot, ChosenByPhyTypeAndPhysicalLayers) {
  const nlohmann::json cable = CableJson(kGoodCable);
  struct SlotCase {
    const char* name;
    nlohmann::json machine;
    std::uint32_t flags;
    VoskSlotType<VOSK_SLOT_GetCableQuality> routine;
  };
  const SlotCase cases[] = {
      {"TN PHY", CableMachine(VARN_DEV_ID_FRANDLE_COPPER_TN, "tn", cable), VOSK_INIT_FLAG_TXRX,
       &_VoskVarnGetCableQuality},
      {"TN PHY without transmit/receive", CableMachine(VARN_DEV_ID_FRANDLE_COPPER_TN, "tn", cable), 0, nullptr},
      {"copper PHY", CableMachine(VARN_DEV_ID_YARVEL_COPPER, "copper", cable), VOSK_INIT_FLAG_TXRX,
       &_VoskVarnGetCableQualityAq},
      {"optical module", IeeeOneVarnMachine(VARN_DEV_ID_FRANDLE_SFP, {{"module", "sr"}}), VOSK_INIT_FLAG_TXRX,
       &_VoskVarnGetCableQualitySerialLink},
      {"direct-attach cable", IeeeOneVarnMachine(VARN_DEV_ID_FRANDLE_SFP, {{"module", "cable_passive"}}),
       VOSK_INIT_FLAG_TXRX, &_VoskVarnGetCableQualitySerialLink},
      {"optical without transmit/receive", IeeeOneVarnMachine(VARN_DEV_ID_FRANDLE_SFP, {{"module", "sr"}}), 0,
       nullptr},
  };
  for (const SlotCase& c : cases) {
    SCOPED_TRACE(c.name);
    CableNode n(c.machine, c.flags);
    ASSERT_NE(n.node(), nullptr);
    EXPECT_EQ(VoskSlot<VOSK_SLOT_GetCableQuality>(n.node()), c.routine);
    if (c.routine == nullptr) continue;
    // Missing outputs are refused before anything is measured.
    VOSK_CABLE_QUALITY record = Garbage();
    std::int32_t quality = kUntouched;
    EXPECT_EQ(c.routine(n.node(), nullptr, &record, 0), OXA_INVALID_PARAMETER);
    if (c.routine != &_VoskVarnGetCableQualitySerialLink)
      EXPECT_EQ(c.routine(n.node(), &quality, nullptr, 0), OXA_INVALID_PARAMETER);
    EXPECT_EQ(quality, kUntouched);
  }
}

// ---- PHY type 2: the PHY's own TDR ----

struct TnCase {
  const char* name;
  CablePair pairs[4];
  std::int32_t quality;
  VOSK_CABLE_QUALITY record;
  unsigned runs;  // TDR runs: one for a good cable, five for a bad one
};

// Nibbles: none 0, mismatch 1, open 2, short 3; lengths in 0.1 m.
const TnCase kTnCases[] = {
    {"good cable", {{20, "none"}, {21, "none"}, {22, "none"}, {23, "none"}}, 9, {0, 0, 0, {{0, 0}, {0, 0}, {0, 0}, {0, 0}}}, 1},
    // A mismatch nibble (1) has no bad bit: the cable is good.
    {"mismatch only", {{20, "none"}, {21, "mismatch"}, {22, "none"}, {23, "none"}}, 9, {0, 0, 0, {{0, 0}, {0, 0}, {0, 0}, {0, 0}}}, 1},
    // Nibbles 3, 2, 0, 1 over 100, 50, 0, 0: the nearer fault (the open at
    // 5 m) is the record's.
    {"short and open",
     {{10, "short"}, {5, "open"}, {0, "none"}, {0, "mismatch"}},
     0,
     {2, 5, 2, {{1, 10}, {2, 5}, {0, 0}, {0, 0}}},
     5},
    {"one short", {{30, "none"}, {31, "none"}, {32, "none"}, {17, "short"}}, 0, {1, 17, 1, {{0, 30}, {0, 31}, {0, 32}, {1, 17}}}, 5},
};

class VarnCableTn : public testing::TestWithParam<TnCase> {};

TEST_P(VarnCableTn, PairsFromTheStatusNibblesAndLengths) {
  const TnCase& c = GetParam();
  CableNode n(CableMachine(VARN_DEV_ID_FRANDLE_COPPER_TN, "tn", CableJson(c.pairs)), VOSK_INIT_FLAG_TXRX);
  ASSERT_NE(n.node(), nullptr);
  std::int32_t quality = kUntouched;
  VOSK_CABLE_QUALITY record = Garbage();
  std::uint64_t took = 0;
  std::string log;
  ASSERT_EQ(n.Measure(&quality, &record, &took, &log), OXA_SUCCESS) << log;
  EXPECT_EQ(quality, c.quality);
  EXPECT_EQ(record.Status, c.record.Status);
  EXPECT_EQ(record.Distance, c.record.Distance);
  EXPECT_EQ(record.FaultyPairs, c.record.FaultyPairs);
  for (int p = 0; p < 4; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(record.Pairs[p].Status, c.record.Pairs[p].Status);
    EXPECT_EQ(record.Pairs[p].Distance, c.record.Pairs[p].Distance);
  }
  // Each run waits for its 2 s measurement (the resets take about 1.2 s
  // more); a good run ends the retries.
  EXPECT_GE(took, c.runs * 2'000'000'000ull);
  EXPECT_LT(took, c.runs * 2'200'000'000ull + 1'800'000'000ull);
  const char pair_a[] = "TDR Pair A cable length - ";
  ASSERT_NE(log.find(pair_a), std::string::npos) << log;
  char expected[64];
  std::snprintf(expected, sizeof expected, "TDR Pair A cable length - %04X\n", c.pairs[0].length * 10);
  EXPECT_NE(log.find(expected), std::string::npos) << log;
  if (c.quality == 9) {
    EXPECT_NE(log.find("Final Result: Channel Good\n"), std::string::npos) << log;
  } else {
    EXPECT_NE(log.find("TDR results indicate bad cable\n"), std::string::npos) << log;
  }
}

INSTANTIATE_TEST_SUITE_P(Cables, VarnCableTn, testing::ValuesIn(kTnCases), [](const auto& info) {
  std::string name = info.param.name;
  for (char& ch : name)
    if (ch == ' ' || ch == '-') ch = '_';
  return name;
});

// A unit that never ends: five runs of 130 polls, then the failure.
TEST(VarnCableTnStuck, FiveTimedOutRunsFail) {
  CableNode n(CableMachine(VARN_DEV_ID_FRANDLE_COPPER_TN, "tn", CableJson(kGoodCable, true)), VOSK_INIT_FLAG_TXRX);
  ASSERT_NE(n.node(), nullptr);
  std::int32_t quality = kUntouched;
  VOSK_CABLE_QUALITY record = Garbage();
  std::uint64_t took = 0;
  std::string log;
  EXPECT_EQ(n.Measure(&quality, &record, &took, &log), kCableFailure) << log;
  EXPECT_EQ(quality, kUntouched);
  EXPECT_GE(took, 5 * 13'000'000'000ull);
  EXPECT_LT(took, 6 * 13'000'000'000ull);
  EXPECT_STREQ(OxaGetStatusCodeDescription(kCableFailure), "Cable diagnostic falure");
}

// ---- other copper PHYs: the generic TDR and the per-pair result codes ----

struct AqCase {
  const char* name;
  CablePair pairs[4];  // pairs A-D of the cable; record pair e is cable pair D-e
  OXA_STATUS status;
  std::int32_t quality;
  VOSK_CABLE_QUALITY record;
};

const AqCase kAqCases[] = {
    {"good cable", {{20, "none"}, {21, "none"}, {22, "none"}, {23, "none"}}, OXA_SUCCESS, 9, {0, 0, 0, {{0, 0}, {0, 0}, {0, 0}, {0, 0}}}},
    // A short farther than the start distance: counted, not the record's.
    {"short at 120 m", {{40, "none"}, {120, "short"}, {40, "none"}, {40, "none"}}, OXA_SUCCESS, kUntouched,
     {0, 100, 1, {{0, 0}, {0, 0}, {1, 120}, {0, 0}}}},
    {"open at 30 m", {{40, "none"}, {30, "open"}, {40, "none"}, {40, "none"}}, OXA_SUCCESS, 0,
     {2, 30, 1, {{0, 0}, {0, 0}, {2, 30}, {0, 0}}}},
    {"short nearer than open", {{60, "open"}, {40, "none"}, {25, "short"}, {40, "none"}}, OXA_SUCCESS, 0,
     {1, 25, 2, {{0, 0}, {1, 25}, {0, 0}, {2, 60}}}},
    // A mismatch code (5) is no fault: the scan ends with a good record.
    {"mismatch only", {{40, "none"}, {33, "mismatch"}, {40, "none"}, {40, "none"}}, OXA_SUCCESS, 9,
     {0, 0, 0, {{0, 0}, {0, 0}, {0, 0}, {0, 0}}}},
    // Record pair 0 (cable pair D) a test error before any fault: the scan stops.
    {"test error before open", {{40, "none"}, {40, "none"}, {35, "open"}, {44, "undetermined"}}, kCableFailure, 0,
     {3, 44, 1, {{3, 44}, {0, 0}, {0, 0}, {0, 0}}}},
    // The open comes first: the later test error is passed over.
    {"open before test error", {{40, "none"}, {40, "none"}, {44, "undetermined"}, {35, "open"}}, OXA_SUCCESS, 0,
     {2, 35, 1, {{2, 35}, {3, 44}, {0, 0}, {0, 0}}}},
};

class VarnCableAq : public testing::TestWithParam<AqCase> {};

TEST_P(VarnCableAq, PairsFromTheResultCodes) {
  const AqCase& c = GetParam();
  CableNode n(CableMachine(VARN_DEV_ID_YARVEL_COPPER, "copper", CableJson(c.pairs)), VOSK_INIT_FLAG_TXRX);
  ASSERT_NE(n.node(), nullptr);
  std::int32_t quality = kUntouched;
  VOSK_CABLE_QUALITY record = Garbage();
  std::uint64_t took = 0;
  std::string log;
  ASSERT_EQ(n.Measure(&quality, &record, &took, &log), c.status) << log;
  EXPECT_EQ(quality, c.quality);
  EXPECT_EQ(record.Status, c.record.Status);
  EXPECT_EQ(record.Distance, c.record.Distance);
  EXPECT_EQ(record.FaultyPairs, c.record.FaultyPairs);
  // Pairs past a stopping test error are left as they were cleared.
  for (int e = 0; e < 4; ++e) {
    SCOPED_TRACE(e);
    EXPECT_EQ(record.Pairs[e].Status, c.record.Pairs[e].Status);
    EXPECT_EQ(record.Pairs[e].Distance, c.record.Pairs[e].Distance);
  }
  EXPECT_GE(took, 2'000'000'000ull);
}

INSTANTIATE_TEST_SUITE_P(Cables, VarnCableAq, testing::ValuesIn(kAqCases), [](const auto& info) {
  std::string name = info.param.name;
  for (char& ch : name)
    if (ch == ' ' || ch == '-') ch = '_';
  return name;
});

TEST(VarnCableAqStuck, AnUnfinishedTdrFails) {
  CableNode n(CableMachine(VARN_DEV_ID_YARVEL_COPPER, "copper", CableJson(kGoodCable, true)), VOSK_INIT_FLAG_TXRX);
  ASSERT_NE(n.node(), nullptr);
  std::int32_t quality = kUntouched;
  VOSK_CABLE_QUALITY record = Garbage();
  std::uint64_t took = 0;
  std::string log;
  EXPECT_EQ(n.Measure(&quality, &record, &took, &log), kCableFailure) << log;
  EXPECT_EQ(quality, kUntouched);
  EXPECT_NE(log.find("TDR function did not complete"), std::string::npos) << log;
}

// ---- optical and direct-attach ports: the serial-link grade ----

struct GradeCase {
  const char* name;
  const char* module;
  int amplitude;
  int noise;  // 10 log10(4 A^2 / N) dB
  std::int32_t grade;
};

const GradeCase kGradeCases[] = {
    // 10/10: 16.02 dB, just above the direct-attach 3 and the optical 1.
    {"direct attach 16.02 dB", "cable_passive", 10, 10, 3},
    {"optical 16.02 dB", "sr", 10, 10, 1},
    // 10/5: 19.03 dB.
    {"direct attach 19.03 dB", "cable_passive", 10, 5, 5},
    {"optical 19.03 dB", "sr", 10, 5, 3},
    // 10/4: 20 dB.
    {"optical 20 dB", "sr", 10, 4, 4},
    // 10/6: 18.24 dB.
    {"direct attach 18.24 dB", "cable_passive", 10, 6, 4},
    {"optical 18.24 dB", "sr", 10, 6, 3},
    // 10/16: 14.0 dB, not above 14.
    {"direct attach 13.98 dB", "cable_passive", 10, 16, 0},
    // 20/9: 22.5 dB.
    {"optical 22.5 dB", "sr", 20, 9, 5},
};

class VarnCableGrade : public testing::TestWithParam<GradeCase> {};

TEST_P(VarnCableGrade, GradeFromTheSignalQuality) {
  const GradeCase& c = GetParam();
  const nlohmann::json model = {
      {"module", c.module},
      {"link_partner", {{"up", true}}},
      {"link", {{"serdes_signal", {{"amplitude", c.amplitude}, {"noise_count", c.noise}}}}}};
  CableNode n(IeeeOneVarnMachine(VARN_DEV_ID_FRANDLE_SFP, model), VOSK_INIT_FLAG_TXRX);
  ASSERT_NE(n.node(), nullptr);
  ASSERT_EQ(OxaSetLinkMode(n.node()->AdapterHandle, kSfiLinkMode), 0u);
  std::int32_t quality = kUntouched;
  VOSK_CABLE_QUALITY record = Garbage();
  std::uint64_t took = 0;
  std::string log;
  ASSERT_EQ(n.Measure(&quality, &record, &took, &log), OXA_SUCCESS) << log;
  EXPECT_EQ(quality, c.grade);
  EXPECT_EQ(record.Status, 5u);
  // The slot itself takes no record too.
  quality = kUntouched;
  EXPECT_EQ(VoskSlot<VOSK_SLOT_GetCableQuality>(n.node())(n.node(), &quality, nullptr, 0), OXA_SUCCESS);
  EXPECT_EQ(quality, c.grade);
}

INSTANTIATE_TEST_SUITE_P(Signals, VarnCableGrade, testing::ValuesIn(kGradeCases), [](const auto& info) {
  std::string name = info.param.name;
  for (char& ch : name)
    if (ch == ' ' || ch == '.') ch = '_';
  return name;
});

// A link that is down is no serial link to grade: its status comes back and
// nothing is filled.
TEST(VarnCableGradeLinkDown, TheSignalStatusIsPassedOn) {
  const nlohmann::json model = {{"module", "sr"},
                                {"link_partner", {{"up", false}}},
                                {"link", {{"serdes_signal", {{"amplitude", 10}, {"noise_count", 5}}}}}};
  CableNode n(IeeeOneVarnMachine(VARN_DEV_ID_FRANDLE_SFP, model), VOSK_INIT_FLAG_TXRX);
  ASSERT_NE(n.node(), nullptr);
  ASSERT_EQ(OxaSetLinkMode(n.node()->AdapterHandle, kSfiLinkMode), 0u);
  std::int32_t quality = kUntouched;
  VOSK_CABLE_QUALITY record = Garbage();
  const VOSK_CABLE_QUALITY before = record;
  std::uint64_t took = 0;
  std::string log;
  EXPECT_EQ(n.Measure(&quality, &record, &took, &log), 0xC86A2008u) << log;
  EXPECT_EQ(quality, kUntouched);
  EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
}

}  // namespace diag_varn_cable_test
