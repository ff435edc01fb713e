// The 1G cable tests on one-adapter benches whose PHY measures the cable of
// the machine description: the slots each MAC type, media and PHY type get,
// each PHY generation's report of its cable, a measurement that never ends,
// and the pass/fail TDR tests with their operator texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskdiag_cable.h"
#include "sdk/oxa/adapters/module0/tolva_cable.h"
#include "sdk/oxa/adapters/module0/tolva_cable_trace.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sim/machine_loader.h"

namespace diag_tolva_cable_test {
namespace {

// One 1G adapter of the device id on a small machine; phy: fields of the
// model's "phy" (the cable, another PHY identifier).
nlohmann::json CableBench(const char* device_id, const nlohmann::json& phy = nlohmann::json::object()) {
  nlohmann::json d = sim::DefaultDescription();
  nlohmann::json f = {{"name", "tolva0"},   {"bus", 0x76},           {"device", 0},
                      {"function", 0},      {"vendor_id", "0x1F5A"}, {"device_id", device_id},
                      {"class_code", "0x020000"},
                      {"model", {{"kind", "tolva"}, {"device_id", device_id}}}};
  if (!phy.empty()) f["model"]["phy"] = phy;
  d["pci"]["functions"].push_back(f);
  return d;
}

// A cable of four pairs, each {fault, length}, measured in 5 ms.
nlohmann::json CablePairs(std::vector<std::pair<const char*, int>> pairs, bool stuck = false) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [fault, length] : pairs) list.push_back({{"fault", fault}, {"length", length}});
  return {{"pairs", list}, {"measure_ms", 5}, {"stuck", stuck}};
}

nlohmann::json GoodCable() { return CablePairs({{"none", 50}, {"none", 50}, {"none", 50}, {"none", 50}}); }

// The bench PHYs by generation (device id, PHY identifier or none).
constexpr const char* kKallup = "0x1A28";     // MAC type 7, M88
constexpr const char* kPembrix = "0x1AB0";    // 68, its internal PHY (page 7)
constexpr const char* kCuvat = "0x1A10";      // 31, PHY type 8 (page 5)
constexpr const char* kQuenzal = "0x1A40";    // 40, PHY type 5 (register 0xB0)
constexpr const char* kLottu = "0x1A98";      // 64, PHY type 13 (Lsi)
constexpr const char* kStelp = "0x1A5E";      // 54, PHY type 12 (Lsi, indirect)
constexpr const char* kWobra = "0x1A48";      // 50
constexpr const char* kAthPhy = "0x02A805A0";   // PHY type 9
constexpr const char* kMoskelPhy = "0x02A80600";  // PHY type 10
constexpr const char* kFastPhy = "0x02A80420";  // PHY type 7 (10/100)

nlohmann::json WithPhy(const char* id, const nlohmann::json& cable) {
  nlohmann::json phy = {{"cable", cable}};
  if (id != nullptr) phy["id"] = id;
  return phy;
}

class CableNode {
 public:
  explicit CableNode(const nlohmann::json& description, std::uint32_t flags = VOSK_INIT_FLAG_TXRX) {
    node_ = DiagOpenFirstNode(description, flags, machine_, list_);
  }
  ~CableNode() {
    if (node_ != nullptr) (void)VoskReleaseAdapter(node_);
    DiagCloseNode(machine_, list_, node_);
  }
  CableNode(const CableNode&) = delete;
  CableNode& operator=(const CableNode&) = delete;
  VOSK_ADAPTER_NODE* node() const { return node_; }
  std::filesystem::path directory() const { return machine_->directory(); }
  // The debug log (mask 0x100000 and the plain lines) of what `run` did.
  template <typename Run>
  std::string Logged(Run run) {
    const std::filesystem::path path = machine_->directory() / "cable.log";
    EXPECT_TRUE(DiagStartLog(path, 0x100001));
    run();
    std::string text = DiagLogText(path);
    OxaSetDebugPrintMask(0);
    return text;
  }

 private:
  sim::TempMachine* machine_ = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
  VOSK_ADAPTER_NODE* node_ = nullptr;
};

std::size_t Count(const std::string& text, const std::string& line) {
  std::size_t n = 0;
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

std::uint64_t Address(char* message) { return reinterpret_cast<std::uintptr_t>(message); }

TEST(TolvaCableSlots, TheRoutinesFollowMacTypeMediaAndPhyType) {
  const auto m88 = &_VoskM88GetCableQuality;
  struct {
    const char* name;
    nlohmann::json description;
    std::uint32_t flags;
    VOSK_SLOT_TYPE_GetCableQuality quality;
    VOSK_SLOT_TYPE_ValueAndStop tdr;
  } const cases[] = {
      {"Kallup M88 (7)", CableBench(kKallup), VOSK_INIT_FLAG_TXRX, m88, _VoskM88TestTdr},
      {"Pembrix (68, copper from 67)", CableBench(kPembrix), VOSK_INIT_FLAG_TXRX, m88, _VoskTolvaTdrTest},
      {"Gaspo (67, the first with them)", CableBench("0x1AA8"), VOSK_INIT_FLAG_TXRX, m88, _VoskTolvaTdrTest},
      {"Pembrix opened without transmit and receive", CableBench(kPembrix), 0, nullptr, nullptr},
      {"Cuvat, PHY type 8", CableBench(kCuvat), VOSK_INIT_FLAG_TXRX, _VoskTolva88EC022GetCableQuality,
       _VoskTolvaTdrTest},
      {"Quenzal, PHY type 5", CableBench(kQuenzal), VOSK_INIT_FLAG_TXRX, _VoskTolvaQuenzalGetCableQuality,
       _VoskTolvaTdrTest},
      {"Lottu, PHY type 13", CableBench(kLottu), VOSK_INIT_FLAG_TXRX, _VoskPilchoLsiGetCableQuality,
       _VoskTolvaTdrTest},
      {"Stelp, PHY type 12", CableBench(kStelp), VOSK_INIT_FLAG_TXRX, _VoskPilchoLsiGetCableQuality,
       _VoskTolvaTdrTest},
      {"Stelp, PHY type 10", CableBench(kStelp, {{"id", kMoskelPhy}}), VOSK_INIT_FLAG_TXRX,
       _VoskPilchoLsiGetCableQuality, _VoskTolvaTdrTest},
      {"Stelp, PHY type 9", CableBench(kStelp, {{"id", kAthPhy}}), VOSK_INIT_FLAG_TXRX,
       _VoskPilchoAthGetCableQuality, _VoskTolvaTdrTest},
      {"Wobra, PHY type 7", CableBench(kWobra, {{"id", kFastPhy}}), VOSK_INIT_FLAG_TXRX,
       _VoskFastEthernetGetCableQuality, _VoskFastEthernetTestTdr},
      {"Kallup fiber", CableBench("0x1A29"), VOSK_INIT_FLAG_TXRX, nullptr, nullptr},
      {"Jarnel M88 (62: no rule)", CableBench("0x1A90"), VOSK_INIT_FLAG_TXRX, nullptr, nullptr},
      {"Hosmi, pulse/echo PHY", DiagDefaultMachineBus(0x76), VOSK_INIT_FLAG_TXRX, _VoskTolvaNoxleyGetCableQuality,
       _VoskTolvaTdrTest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CableNode open(c.description, c.flags);
    ASSERT_NE(open.node(), nullptr);
    EXPECT_EQ(VoskSlot<VOSK_SLOT_GetCableQuality>(open.node()), c.quality);
    EXPECT_EQ(VoskSlot<VOSK_SLOT_TdrTest>(open.node()), c.tdr);
  }
}

// Every routine refuses a missing node (and the cable quality routines a
// missing quality or record) before it touches the hardware.
TEST(TolvaCableSlots, MissingArgumentsAreRefused) {
  std::int32_t quality = 0;
  VOSK_CABLE_QUALITY record{};
  for (VOSK_SLOT_TYPE_GetCableQuality routine :
       {_VoskFastEthernetGetCableQuality, _VoskTolvaQuenzalGetCableQuality, _VoskTolva88EC022GetCableQuality,
        _VoskPilchoLsiGetCableQuality, _VoskPilchoAthGetCableQuality, _VoskM88GetCableQuality,
        _VoskTolvaNoxleyGetCableQuality}) {
    EXPECT_EQ(routine(nullptr, &quality, &record, 0), OXA_INVALID_PARAMETER);
  }
  for (VOSK_SLOT_TYPE_ValueAndStop routine : {_VoskFastEthernetTestTdr, _VoskM88TestTdr}) {
    EXPECT_EQ(routine(nullptr, 0, nullptr), OXA_INVALID_PARAMETER);
  }
}

struct PairResult {
  std::uint32_t status;
  std::uint32_t distance;
};

struct QualityCase {
  const char* name;
  nlohmann::json description;
  std::int32_t quality;
  std::uint32_t status, distance, faulty;
  PairResult pairs[4];
};

// Each PHY generation reports its cable in the record; the quality starts at
// -1 so that a routine that leaves it alone shows.
TEST(TolvaCableQuality, EachPhyGenerationReportsItsCable) {
  const QualityCase cases[] = {
      // The M88 words 0x2064 (short, count 100: 51 m) and 0x403C (open, 60: 19 m).
      {"M88 short and open",
       CableBench(kKallup, WithPhy(nullptr, CablePairs({{"short", 51}, {"open", 19}, {"none", 9}, {"none", 9}}))),
       0, 2, 19, 2, {{1, 51}, {2, 19}, {0, 0}, {0, 0}}},
      {"M88 good", CableBench(kKallup, WithPhy(nullptr, GoodCable())), 9, 0, 0, 0, {}},
      // The page-7 PHY reports every pair's length, good pairs too.
      {"page 7, the nearest fault",
       CableBench(kPembrix, WithPhy(nullptr, CablePairs({{"none", 9}, {"open", 30}, {"none", 9}, {"short", 12}}))),
       0, 1, 12, 2, {{0, 9}, {2, 30}, {0, 9}, {1, 12}}},
      {"page 7 good", CableBench(kPembrix, WithPhy(nullptr, GoodCable())), 9, 0, 0, 0, {}},
      // An undetermined pair after an open one does not fail the test.
      {"page 5 flags",
       CableBench(kCuvat, WithPhy(nullptr, CablePairs({{"open", 40}, {"none", 9}, {"short", 25}, {"undetermined", 9}}))),
       0, 1, 25, 2, {{2, 40}, {0, 0}, {1, 25}, {0, 0}}},
      {"page 5 good", CableBench(kCuvat, WithPhy(nullptr, GoodCable())), 9, 0, 0, 0, {}},
      {"register 0xB0",
       CableBench(kQuenzal, WithPhy(nullptr, CablePairs({{"none", 9}, {"none", 9}, {"open", 60}, {"none", 9}}))),
       0, 2, 60, 1, {{0, 0}, {0, 0}, {2, 60}, {0, 0}}},
      {"register 0xB0 good", CableBench(kQuenzal, WithPhy(nullptr, GoodCable())), 9, 0, 0, 0, {}},
      // Two mismatched pairs: quality 7 - 2, the later pair's distance; pair
      // distances stay out of the record.
      {"Lsi two mismatches",
       CableBench(kLottu, WithPhy(nullptr, CablePairs({{"mismatch", 20}, {"mismatch", 33}, {"none", 9}, {"none", 9}}))),
       5, 4, 33, 2, {{4, 0}, {4, 0}, {0, 0}, {0, 0}}},
      // The later faulty pair is the record's; the open keeps the quality 0.
      {"Lsi open, then a mismatch",
       CableBench(kStelp, WithPhy(kMoskelPhy, CablePairs({{"open", 100}, {"mismatch", 12}, {"none", 9}, {"none", 9}}))),
       0, 4, 12, 2, {{2, 0}, {4, 0}, {0, 0}, {0, 0}}},
      {"Lsi open far out",
       CableBench(kLottu, WithPhy(nullptr, CablePairs({{"none", 9}, {"none", 9}, {"none", 9}, {"open", 200}}))),
       0, 2, 200, 1, {{0, 0}, {0, 0}, {0, 0}, {2, 0}}},
      {"Lsi good", CableBench(kLottu, WithPhy(nullptr, GoodCable())), 9, 0, 0, 0, {}},
      // The indirect check's short is as serious as an open.
      {"Lsi indirect short",
       CableBench(kStelp, WithPhy(nullptr, CablePairs({{"none", 9}, {"short", 15}, {"none", 9}, {"none", 9}}))),
       0, 2, 15, 1, {{0, 0}, {2, 0}, {0, 0}, {0, 0}}},
      {"Lsi indirect mismatch (not a fault there)",
       CableBench(kStelp, WithPhy(nullptr, CablePairs({{"mismatch", 7}, {"none", 9}, {"none", 9}, {"none", 9}}))),
       9, 0, 0, 0, {}},
      {"Ath one short", CableBench(kStelp, WithPhy(kAthPhy, CablePairs({{"none", 9}, {"short", 15}, {"none", 9}, {"none", 9}}))),
       6, 1, 15, 1, {{0, 0}, {1, 0}, {0, 0}, {0, 0}}},
      {"Ath pair 0 open", CableBench(kStelp, WithPhy(kAthPhy, CablePairs({{"open", 70}, {"none", 9}, {"none", 9}, {"none", 9}}))),
       0, 2, 70, 1, {{2, 0}, {0, 0}, {0, 0}, {0, 0}}},
      {"10/100 open on the first pair",
       CableBench(kWobra, WithPhy(kFastPhy, CablePairs({{"open", 20}, {"none", 9}, {"none", 9}, {"none", 9}}))),
       0, 2, 20, 1, {{2, 20}, {0, 0}, {0, 0}, {0, 0}}},
      // The second pair's fault is reported as pair 0.
      {"10/100 short on the second pair",
       CableBench(kWobra, WithPhy(kFastPhy, CablePairs({{"none", 9}, {"short", 30}, {"none", 9}, {"none", 9}}))),
       0, 1, 30, 1, {{1, 30}, {0, 0}, {0, 0}, {0, 0}}},
      // Open and short at once is no reading the PHY can mean: good.
      {"10/100 both bits",
       CableBench(kWobra, WithPhy(kFastPhy, CablePairs({{"undetermined", 9}, {"none", 9}, {"none", 9}, {"none", 9}}))),
       9, 0, 0, 0, {}},
  };
  for (const QualityCase& c : cases) {
    SCOPED_TRACE(c.name);
    CableNode open(c.description);
    ASSERT_NE(open.node(), nullptr);
    std::int32_t quality = -1;
    VOSK_CABLE_QUALITY record;
    std::memset(&record, 0xA5, sizeof record);
    EXPECT_EQ(VoskGetCableQuality(open.node(), &quality, &record), OXA_SUCCESS);
    EXPECT_EQ(quality, c.quality);
    EXPECT_EQ(record.Status, c.status);
    EXPECT_EQ(record.Distance, c.distance);
    EXPECT_EQ(record.FaultyPairs, c.faulty);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(record.Pairs[i].Status, c.pairs[i].status) << "pair " << i;
      EXPECT_EQ(record.Pairs[i].Distance, c.pairs[i].distance) << "pair " << i;
    }
  }
}

// A code-3 pair before any open or short one fails the test with the pair's
// distance as the record's; the type-8 layout has no such code.
TEST(TolvaCableQuality, AnUndeterminedFirstPairFailsTheTest) {
  struct {
    const char* name;
    const char* device;
  } const cases[] = {{"M88", kKallup}, {"page 7", kPembrix}, {"register 0xB0", kQuenzal}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CableNode open(
        CableBench(c.device, WithPhy(nullptr, CablePairs({{"undetermined", 9}, {"open", 5}, {"none", 9}, {"none", 9}}))));
    ASSERT_NE(open.node(), nullptr);
    std::int32_t quality = -1;
    VOSK_CABLE_QUALITY record{};
    EXPECT_EQ(VoskGetCableQuality(open.node(), &quality, &record), TOLVA_CABLE_DIAGNOSTIC_FAILURE);
    EXPECT_EQ(quality, 0);
    EXPECT_EQ(record.Status, VOSK_CABLE_PAIR_UNDETERMINED);
    EXPECT_EQ(record.FaultyPairs, 1u);
    EXPECT_EQ(record.Pairs[1].Status, 0u);  // the scan stopped at pair 0
  }
}

// A PHY whose measurement never ends: both slots fail, with the PHY's line.
TEST(TolvaCableNeverDone, BothSlotsFail) {
  const nlohmann::json stuck = CablePairs({{"none", 9}, {"none", 9}, {"none", 9}, {"none", 9}}, true);
  struct {
    const char* name;
    nlohmann::json description;
    const char* line;
    const char* message;
  } const cases[] = {
      {"M88", CableBench(kKallup, WithPhy(nullptr, stuck)), "TDR function did not complete in 10 sec.\n", ""},
      {"page 7", CableBench(kPembrix, WithPhy(nullptr, stuck)), "TDR function did not complete in 10 sec.\n",
       " Cable UNDETERMINED\n"},
      {"page 5", CableBench(kCuvat, WithPhy(nullptr, stuck)), "TDR function did not complete in 20 sec.\n",
       " Cable UNDETERMINED\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CableNode open(c.description);
    ASSERT_NE(open.node(), nullptr);
    std::int32_t quality = -1;
    VOSK_CABLE_QUALITY record{};
    const std::string log = open.Logged(
        [&] { EXPECT_EQ(VoskGetCableQuality(open.node(), &quality, &record), TOLVA_CABLE_DIAGNOSTIC_FAILURE); });
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    EXPECT_EQ(quality, -1);
    char message[TOLVA_CABLE_MESSAGE_BYTES];
    std::memset(message, 'x', sizeof message);
    std::int32_t stop = 0;
    EXPECT_EQ(VoskSlot<VOSK_SLOT_TdrTest>(open.node())(open.node(), Address(message), &stop),
              TOLVA_CABLE_DIAGNOSTIC_FAILURE);
    EXPECT_STREQ(message, c.message);
  }
}

// The generic test: an open pair is measured three times and named; a good
// cable passes at once.
TEST(TolvaCableTdrTest, RetriesAFaultThreeTimesAndNamesIt) {
  struct {
    const char* name;
    nlohmann::json cable;
    OXA_STATUS status;
    std::size_t attempts;
    const char* message;
  } const cases[] = {
      {"open", CablePairs({{"none", 9}, {"open", 30}, {"none", 9}, {"none", 9}}), TOLVA_CABLE_DIAGNOSTIC_FAILURE, 3,
       " Cable is OPEN\n"},
      {"short", CablePairs({{"short", 8}, {"none", 9}, {"none", 9}, {"none", 9}}), TOLVA_CABLE_DIAGNOSTIC_FAILURE, 3,
       " Cable is SHORT\n"},
      {"undetermined", CablePairs({{"undetermined", 8}, {"none", 9}, {"none", 9}, {"none", 9}}),
       TOLVA_CABLE_DIAGNOSTIC_FAILURE, 3, " Cable TEST ERROR\n"},
      {"good", GoodCable(), OXA_SUCCESS, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CableNode open(CableBench(kPembrix, WithPhy(nullptr, c.cable)));
    ASSERT_NE(open.node(), nullptr);
    char message[TOLVA_CABLE_MESSAGE_BYTES] = "stale";
    std::int32_t stop = 0;
    const std::string log = open.Logged([&] {
      EXPECT_EQ(VoskPerformDiagnosticTest(open.node(), nullptr, 0, 13, &stop, nullptr, Address(message)), c.status);
    });
    EXPECT_EQ(Count(log, "... In _VoskM88GetCableQuality"), c.attempts);
    EXPECT_STREQ(message, c.message);
  }
}

// The M88 pass/fail test: problems on pairs 0-1 only are listed but pass;
// one on pair 2 or 3, or no good pair, fails; a stop after the measurement
// is the operator's. The 80-byte message cuts what does not fit.
TEST(TolvaCableM88TestTdr, PairsAndStopDecideTheResult) {
  struct {
    const char* name;
    nlohmann::json cable;
    std::int32_t stop;
    OXA_STATUS status;
    const char* message;
  } const cases[] = {
      {"pair 0 short", CablePairs({{"short", 51}, {"none", 9}, {"none", 9}, {"none", 9}}), 0, OXA_SUCCESS,
       "TDR Test located problems on pair(s):\n   Pair 0 - Short [0x2064]\n"},
      {"pair 3 open", CablePairs({{"none", 9}, {"none", 9}, {"none", 9}, {"open", 19}}), 0, TOLVA_CABLE_NOT_FOUND,
       "TDR Test located problems on pair(s):\n   Pair 3 - Open [0x403C]\nConnection test"},
      {"good, stopped", GoodCable(), 1, TOLVA_CABLE_OPERATOR_TERMINATION, "Connection test cancelled by user.\n"},
      {"good", GoodCable(), 0, OXA_SUCCESS, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CableNode open(CableBench(kKallup, WithPhy(nullptr, c.cable)));
    ASSERT_NE(open.node(), nullptr);
    char message[TOLVA_CABLE_MESSAGE_BYTES];
    std::memset(message, 'x', sizeof message);
    std::int32_t stop = c.stop;
    EXPECT_EQ(_VoskM88TestTdr(open.node(), Address(message), &stop), c.status);
    EXPECT_STREQ(message, c.message);
  }
}

TEST(TolvaCableFastEthernetTestTdr, NamesTheProblem) {
  struct {
    const char* name;
    nlohmann::json cable;
    OXA_STATUS status;
    const char* message;
  } const cases[] = {
      {"open", CablePairs({{"open", 20}, {"none", 9}, {"none", 9}, {"none", 9}}), TOLVA_CABLE_DIAGNOSTIC_FAILURE,
       "TDR Test located problem: Open\n"},
      {"short", CablePairs({{"none", 9}, {"short", 3}, {"none", 9}, {"none", 9}}), TOLVA_CABLE_DIAGNOSTIC_FAILURE,
       "TDR Test located problem: Short\n"},
      {"good", GoodCable(), OXA_SUCCESS, "kept"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CableNode open(CableBench(kWobra, WithPhy(kFastPhy, c.cable)));
    ASSERT_NE(open.node(), nullptr);
    char message[TOLVA_CABLE_MESSAGE_BYTES] = "kept";
    std::int32_t stop = 0;
    EXPECT_EQ(VoskTestTdr(open.node(), Address(message), &stop), c.status);
    EXPECT_STREQ(message, c.message);
  }
}

// Without memory for the four pair records nothing is measured: that is no
// answer about the cable, so the quality and the record stay as they were.
TEST(TolvaCablePulseEcho, NoPairRecordsIsADiagnosticFailure) {
  CableNode open(DiagDefaultMachineBus(0x76, {{"phy", {{"cable", GoodCable()}}}}));
  ASSERT_NE(open.node(), nullptr);
  std::int32_t quality = -1;
  VOSK_CABLE_QUALITY record;
  std::memset(&record, 0xA5, sizeof record);
  VOSK_CABLE_QUALITY untouched;
  std::memset(&untouched, 0xA5, sizeof untouched);
  _OxaFailAllocationsOfSize(4 * sizeof(TOLVA_ECHO_CHANNEL), 0, 1);
  const OXA_STATUS status = VoskGetCableQuality(open.node(), &quality, &record);
  _OxaFailAllocationsOfSize(4 * sizeof(TOLVA_ECHO_CHANNEL), 0, 0);
  EXPECT_EQ(status, TOLVA_CABLE_DIAGNOSTIC_FAILURE);
  EXPECT_EQ(quality, -1);
  EXPECT_EQ(std::memcmp(&record, &untouched, sizeof record), 0);
}

// The pulse/echo PHY end to end: eight echoes per pair, analysed and voted;
// the faulty pair is the one reported. Without echoes every pair is
// measured twice and stays undetermined.
TEST(TolvaCablePulseEcho, TheEchoesOfEachPairAreAnalysedAndVoted) {
  struct {
    const char* name;
    nlohmann::json cable;
    OXA_STATUS status;
    std::int32_t quality;
    std::uint32_t record_status, distance, faulty;
    PairResult pairs[4];
    std::size_t near_end_checks;  // the analyses that got past the short check
  } const cases[] = {
      {"pair 0 short at 20 m", CablePairs({{"short", 20}, {"none", 9}, {"none", 9}, {"none", 9}}), OXA_SUCCESS, 0, 1,
       20, 1, {{1, 20}, {0, 0}, {0, 0}, {0, 0}}, 24},
      // The nearer of two faults of one class is reported.
      {"opens at 60 and 35 m", CablePairs({{"none", 9}, {"open", 60}, {"none", 9}, {"open", 35}}), OXA_SUCCESS, 0, 2,
       35, 2, {{0, 0}, {2, 60}, {0, 0}, {2, 35}}, 32},
      {"good", GoodCable(), OXA_SUCCESS, 9, 0, 0, 0, {}, 32},
      {"no echo", CablePairs({{"none", 9}, {"none", 9}, {"none", 9}, {"none", 9}}, true),
       TOLVA_CABLE_DIAGNOSTIC_FAILURE, 0, 3, 0, 4, {{3, 0}, {3, 0}, {3, 0}, {3, 0}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CableNode open(DiagDefaultMachineBus(0x76, {{"phy", {{"cable", c.cable}}}}));
    ASSERT_NE(open.node(), nullptr);
    std::int32_t quality = -1;
    VOSK_CABLE_QUALITY record;
    std::memset(&record, 0xA5, sizeof record);
    const std::string log =
        open.Logged([&] { EXPECT_EQ(VoskGetCableQuality(open.node(), &quality, &record), c.status); });
    EXPECT_EQ(quality, c.quality);
    EXPECT_EQ(record.Status, c.record_status);
    EXPECT_EQ(record.Distance, c.distance);
    EXPECT_EQ(record.FaultyPairs, c.faulty);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(record.Pairs[i].Status, c.pairs[i].status) << "pair " << i;
      EXPECT_EQ(record.Pairs[i].Distance, c.pairs[i].distance) << "pair " << i;
    }
    // Eight analyses per pair of a measured cable; the short check ends
    // those that find one.
    const std::size_t analyses = c.status == OXA_SUCCESS ? 32 : 0;
    EXPECT_EQ(Count(log, "PulseNear0"), c.near_end_checks);
    EXPECT_EQ(Count(log, "Short at"), analyses - c.near_end_checks);
  }
}

// With the dump flag set every analysed trace goes to "Zobrelk.hex" in the
// current directory, followed by 15 asterisks; a dump that cannot be
// written fails the pair.
TEST(TolvaCablePulseEcho, TheDumpFlagKeepsEveryAnalysedTrace) {
  CableNode open(DiagDefaultMachineBus(0x76, {{"phy", {{"cable", GoodCable()}}}}));
  ASSERT_NE(open.node(), nullptr);
  const std::filesystem::path was = std::filesystem::current_path();
  std::filesystem::current_path(open.directory());
  EXPECT_EQ(_VoskTolvaNoxleyTdrIsTraceDumpEnabled(), FALSE);
  _VoskTolvaNoxleyTdrEnableTraceDump();
  EXPECT_EQ(_VoskTolvaNoxleyTdrIsTraceDumpEnabled(), TRUE);
  std::int32_t quality = -1;
  VOSK_CABLE_QUALITY record{};
  EXPECT_EQ(VoskGetCableQuality(open.node(), &quality, &record), OXA_SUCCESS);
  std::ifstream in("Zobrelk.hex", std::ios::binary);
  const std::string dump{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  constexpr std::size_t kEcho = 14 + 19 + 251;  // the echo frame the PHY sends
  ASSERT_EQ(dump.size(), 32 * (kEcho + 15));
  EXPECT_EQ(dump.substr(kEcho, 15), "***************");
  EXPECT_EQ(static_cast<unsigned char>(dump[14]), 0x7Fu);
  EXPECT_EQ(dump.substr(31 * (kEcho + 15) + kEcho), "***************");

  // A directory in the file's place: no pair can be measured.
  std::filesystem::remove("Zobrelk.hex");
  std::filesystem::create_directory("Zobrelk.hex");
  EXPECT_EQ(VoskGetCableQuality(open.node(), &quality, &record), TOLVA_CABLE_DIAGNOSTIC_FAILURE);
  EXPECT_EQ(record.Status, VOSK_CABLE_PAIR_UNDETERMINED);
  EXPECT_EQ(quality, 0);
  _VoskTolvaNoxleyTdrDisableTraceDump();
  EXPECT_EQ(_VoskTolvaNoxleyTdrIsTraceDumpEnabled(), FALSE);
  std::filesystem::current_path(was);
}

}  // namespace
}  // namespace diag_tolva_cable_test
