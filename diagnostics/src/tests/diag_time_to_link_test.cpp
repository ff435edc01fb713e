// The generic time-to-link test and the API's fall-back to it, on one
// adapter of each family on a small machine: the time it measures follows
// the PHY's link-up delay, a link that flops once costs a second main loop,
// and a link that never comes up (or a stop request) gives -1.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_loopback_node.h"
#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskdiag_timetolink.h"
#include "host/files.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxa.h"
#include "sim/temp_machine.h"

namespace diag_time_to_link_test {

enum class Board {
  kOneG,            // 1G copper, auto-negotiation 700 ms
  kOneGFlop,        // the same PHY; the link drops once 1 s after it came up
  kOneGNoPartner,   // nothing at the other end of the cable
  kTenG,            // a 1 Gb/s partner on the fibre port (media type 1: 500 ms polls)
  kTenGSlow,        // auto-negotiation 1.5 s after a restart
  kTenGNoPartner,
  kFortyG,
  kFortyGDown,      // the firmware never reports link
};

constexpr std::uint64_t kAutonegMs = 700;

nlohmann::json OneG(const nlohmann::json& phy) {
  return DiagOneTolvaMachine(kDiagHosmiDeviceId, 1, {{"phy", phy}});
}

nlohmann::json TenG(const nlohmann::json& model) {
  nlohmann::json m = model;
  m["kind"] = "varn";
  m["device_id"] = "0x5C02";
  m["image"] = {{"layout", "full"}, {"mac", "02 1f 5a 10 70 00"}};
  m["eeprom_words"] = 4096;
  nlohmann::json description = sim::DefaultDescription();
  description["host"]["services"] = nlohmann::json::array({{{"name", "oxa"}, {"running", true}}});
  description["pci"]["functions"] = nlohmann::json::array({{
      {"name", "sulvek0"}, {"bus", 0x70}, {"device", 0}, {"function", 0},
      {"vendor_id", "0x1F5A"}, {"device_id", "0x5C02"}, {"class_code", "0x020000"},
      {"nvm", {{"file", "sulvek0.nvm"}, {"size", 8192}}}, {"model", m}}});
  return description;
}

nlohmann::json FortyG(const nlohmann::json& extra) {
  nlohmann::json description = sim::DefaultDescription();
  description["host"]["services"] = nlohmann::json::array({{{"name", "oxa"}, {"running", true}}});
  nlohmann::json function = nlohmann::json::parse(R"({
    "name": "fjelk0", "bus": 24, "device": 0, "function": 0,
    "vendor_id": "0x1F5A", "device_id": "0x4A01", "class_code": "0x020000",
    "bars": [{"index": 0, "kind": "memory64", "size": "0x1000000"},
             {"index": 3, "kind": "memory64", "size": "0x8000"}],
    "nvm": {"file": "fjelk0.nvm", "size": 4194304},
    "model": {"kind": "fjelk", "device_id": "0x4A01", "mac": "02 1f 5a 40 00 18"}
  })");
  for (const auto& [key, value] : extra.items()) function["model"][key] = value;
  description["pci"]["functions"] = nlohmann::json::array({function});
  return description;
}

nlohmann::json MachineOf(Board board) {
  switch (board) {
    case Board::kOneG: return OneG({{"autoneg_ns", kAutonegMs * 1'000'000}});
    case Board::kOneGFlop:
      return OneG({{"autoneg_ns", kAutonegMs * 1'000'000}, {"flop_after_ns", 1'000'000'000},
                   {"flop_down_ns", 150'000'000}});
    case Board::kOneGNoPartner: return OneG({{"partner", {{"present", false}}}});
    case Board::kTenG: return TenG({{"link_partner", {{"up", true}, {"speed", "1G"}}}});
    case Board::kTenGSlow:
      return TenG({{"link_partner", {{"up", true}, {"speed", "1G"}}}, {"link", {{"negotiation_us", 1'500'000}}}});
    case Board::kTenGNoPartner: return TenG(nlohmann::json::object());
    case Board::kFortyG: return FortyG(nlohmann::json::object());
    case Board::kFortyGDown: return FortyG({{"link_up", false}});
  }
  return {};
}

// One node of the board, opened once per suite (no module hook: the
// time-to-link slot stays empty).
template <Board B>
class TimeToLinkNode : public testing::Test {
 protected:
  static void SetUpTestSuite() { node_ = DiagOpenFirstNode(MachineOf(B), VOSK_INIT_FLAG_TXRX, machine_, list_); }
  static void TearDownTestSuite() { DiagCloseNode(machine_, list_, node_); }
  void SetUp() override {
    ASSERT_NE(node_, nullptr);
    std::memset(&node_->TestFunctions, 0, sizeof node_->TestFunctions);
    node_->LoopbackMode = 0;
  }
  void TearDown() override {
    OxaCloseDebugLogFile();
    OxaSetDebugPrintMask(0);
  }

  std::filesystem::path LogPath() { return machine_->directory() / "ttl.log"; }
  void StartLog() { ASSERT_TRUE(DiagStartLog(LogPath(), 0x100000)); }
  std::string LogText() { return DiagLogText(LogPath()); }
  static std::size_t Count(const std::string& text, const std::string& line) {
    std::size_t n = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  }

  // The API's answer, read as the test's signed milliseconds.
  std::int32_t RunThroughApi(VOSK_LINK_SETTINGS* settings = nullptr) {
    std::int32_t stop = 0;
    return static_cast<std::int32_t>(VoskTestTimeToLink(node_, settings, &stop));
  }

  static inline sim::TempMachine* machine_ = nullptr;
  static inline VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
  static inline VOSK_ADAPTER_NODE* node_ = nullptr;
};

using OneGTimeToLink = TimeToLinkNode<Board::kOneG>;
using OneGFlopTimeToLink = TimeToLinkNode<Board::kOneGFlop>;
using OneGNoPartnerTimeToLink = TimeToLinkNode<Board::kOneGNoPartner>;
using TenGTimeToLink = TimeToLinkNode<Board::kTenG>;
using TenGSlowTimeToLink = TimeToLinkNode<Board::kTenGSlow>;
using TenGNoPartnerTimeToLink = TimeToLinkNode<Board::kTenGNoPartner>;
using FortyGTimeToLink = TimeToLinkNode<Board::kFortyG>;
using FortyGDownTimeToLink = TimeToLinkNode<Board::kFortyGDown>;

TEST_F(OneGTimeToLink, MeasuresTheAutoNegotiationAndFiveQuietFlopChecks) {
  StartLog();
  const std::int32_t ms = RunThroughApi();
  const std::string log = LogText();
  // Link at 700 ms of auto-negotiation, seen within one 100 ms interval.
  EXPECT_GE(ms, static_cast<std::int32_t>(kAutonegMs)) << log;
  EXPECT_LT(ms, static_cast<std::int32_t>(kAutonegMs) + 600) << log;
  EXPECT_EQ(Count(log, "Starting main TTL Loop "), 1u) << log;
  EXPECT_EQ(Count(log, "Starting Link Flop Check loop "), 5u) << log;
  EXPECT_NE(log.find("Starting Link Check Loop. 0 of 30000 ms have passed\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Link didnt flop, exiting with pass\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Time To Link Test ending returning " + std::to_string(ms) + " milliseconds\n"),
            std::string::npos)
      << log;
}

TEST_F(OneGTimeToLink, CallerSettingsAndTheSlotsAnswers) {
  // The caller's settings are used as given: the default (forced) settings
  // bring the link up sooner than the adapter's negotiated ones.
  VOSK_LINK_SETTINGS settings = OXA_DEFAULT_LINK_SETTINGS;
  EXPECT_LT(RunThroughApi(&settings), static_cast<std::int32_t>(kAutonegMs));
  EXPECT_GE(RunThroughApi(nullptr), static_cast<std::int32_t>(kAutonegMs));

  // A family routine that answers its verdict is taken; one that is not
  // implemented hands over to the generic test; any other failure is the answer.
  struct Case {
    OXA_STATUS slot_status;
    OXA_STATUS verdict;
    bool generic;
  };
  static OXA_STATUS s_status = 0, s_verdict = 0;
  static int s_calls = 0;
  VoskSetSlot<VOSK_SLOT_TestTimeToLink>(
      node_, [](VOSK_ADAPTER_NODE*, VOSK_LINK_SETTINGS*, std::int32_t*, OXA_STATUS* verdict) -> OXA_STATUS {
        ++s_calls;
        *verdict = s_verdict;
        return s_status;
      });
  for (const Case& c : {Case{0, 1234, false}, Case{0xC86A0003, 77, true}, Case{0xC86B7024, 77, false}}) {
    SCOPED_TRACE(c.slot_status);
    s_status = c.slot_status;
    s_verdict = c.verdict;
    s_calls = 0;
    const std::int32_t ms = RunThroughApi();
    EXPECT_EQ(s_calls, 1);
    if (c.generic) {
      EXPECT_GE(ms, static_cast<std::int32_t>(kAutonegMs));
    } else {
      EXPECT_EQ(static_cast<OXA_STATUS>(ms), c.slot_status == 0 ? c.verdict : c.slot_status);
    }
  }
}

TEST_F(OneGTimeToLink, StopAlreadySetRunsNoLinkCheck) {
  StartLog();
  std::int32_t stop = 1;
  EXPECT_EQ(_VoskGenericTestTimeToLink(node_, nullptr, &stop), -1);
  const std::string log = LogText();
  EXPECT_EQ(Count(log, "Starting Link Check Loop."), 0u) << log;
  EXPECT_NE(log.find("No link obtained, failing test\n"), std::string::npos) << log;
  EXPECT_EQ(Count(log, "Starting Link Flop Check loop "), 0u) << log;
  // Without a node nothing runs.
  EXPECT_EQ(_VoskGenericTestTimeToLink(nullptr, nullptr, nullptr), -1);
}

TEST_F(OneGFlopTimeToLink, AFlopCostsASecondMainLoop) {
  StartLog();
  const std::int32_t ms = RunThroughApi();
  const std::string log = LogText();
  // The flop is seen at a flop check (1 s after link-up); the time counts
  // the first loop's flop checks and the second link check.
  EXPECT_GE(ms, static_cast<std::int32_t>(kAutonegMs) + 1000) << log;
  EXPECT_LT(ms, static_cast<std::int32_t>(kAutonegMs) + 2400) << log;
  EXPECT_EQ(Count(log, "Link Flopped, restarting link check\n"), 1u) << log;
  EXPECT_EQ(Count(log, "Starting main TTL Loop "), 2u) << log;
  EXPECT_NE(log.find("Starting main TTL Loop 1 of 5 max\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Link didnt flop, exiting with pass\n"), std::string::npos) << log;
}

TEST_F(OneGNoPartnerTimeToLink, NoLinkWithinTheBudgetIsMinusOne) {
  StartLog();
  const std::uint64_t before = OxaGetTimeStamp();
  EXPECT_EQ(RunThroughApi(), -1);
  const std::uint64_t spent = (OxaGetTimeStamp() - before) / OxaGetTimeStampsPerMillisecond();
  const std::string log = LogText();
  EXPECT_NE(log.find("No link obtained, failing test\n"), std::string::npos);
  // 100 ms polls until t reaches 30000: 300 checks.
  EXPECT_EQ(Count(log, "Starting Link Check Loop."), 300u);
  EXPECT_NE(log.find("Starting Link Check Loop. 29800 of 30000 ms have passed\n"), std::string::npos);
  EXPECT_GE(spent, 30000u);
  EXPECT_NE(log.find("Time To Link Test ending returning -1 milliseconds\n"), std::string::npos);
}

TEST_F(TenGTimeToLink, PassesOnAHealthyLink) {
  StartLog();
  const std::int32_t ms = RunThroughApi();
  const std::string log = LogText();
  EXPECT_GE(ms, 0) << log;
  EXPECT_LT(ms, 1500) << log;
  EXPECT_NE(log.find("Link didnt flop, exiting with pass\n"), std::string::npos) << log;
}

TEST_F(TenGSlowTimeToLink, TheNegotiationTimeIsMeasured) {
  const std::int32_t ms = RunThroughApi();
  EXPECT_GE(ms, 1500);
  EXPECT_LT(ms, 2500);
}

TEST_F(TenGNoPartnerTimeToLink, FiberPollsEvery500Ms) {
  StartLog();
  EXPECT_EQ(RunThroughApi(), -1);
  const std::string log = LogText();
  EXPECT_EQ(Count(log, "Starting Link Check Loop."), 60u);
  EXPECT_NE(log.find("Starting Link Check Loop. 29000 of 30000 ms have passed\n"), std::string::npos);
  EXPECT_NE(log.find("No link obtained, failing test\n"), std::string::npos);
}

TEST_F(FortyGTimeToLink, PassesOnAHealthyLink) {
  StartLog();
  const std::int32_t ms = RunThroughApi();
  const std::string log = LogText();
  EXPECT_GE(ms, 0) << log;
  EXPECT_NE(log.find("Link didnt flop, exiting with pass\n"), std::string::npos) << log;
}

TEST_F(FortyGDownTimeToLink, NoLinkIsMinusOne) {
  StartLog();
  EXPECT_EQ(RunThroughApi(), -1);
  EXPECT_NE(LogText().find("No link obtained, failing test\n"), std::string::npos);
}

}  // namespace diag_time_to_link_test
