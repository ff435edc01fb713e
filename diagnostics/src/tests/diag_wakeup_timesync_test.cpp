// The wake-up filter and time-sync tests through the public entries on the
// 1G, 10G and 40G models: healthy runs pass; a wake-up detector stuck on a
// status bit fails the pass that does not allow it; a receive latch that
// never stamps, or a family without a stamp check, fails the time sync; and
// without buffers both answer "Resource allocation failed" having sent
// nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_loopback_node.h"
#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/tests/diag_test_hook.h"
#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskapi_features.h"
#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskdiag_wakeup.h"
#include "sdk/oxa/src/devicefilter_i.h"
#include "sdk/oxa/src/oxa.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace diag_wakeup_timesync_test {

constexpr std::uint32_t kTestBuffer = VOSK_PACKET_BUFFER_SIZE + VOSK_PACKET_BUFFER_TRAILER_ROOM;

enum class Board {
  kOneG,            // the 1G Pembrix
  kOneGStuckBc,     // its wake-up detector reports broadcast on every frame
  kOneGStuckMagic,  // ... a magic packet on every frame
  kOneGStuckLink,   // ... a link change (bit 0) on every frame
  kOneGDeadLatch,   // its receive time-stamp latch never stamps
  kTenG,            // the 10G Frandle
  kTenGStuckBc,
  kTenGDeadLatch,
  kFortyG,          // no time-stamp check in the family
};

nlohmann::json OneG(const nlohmann::json& knobs) {
  nlohmann::json model = knobs;
  model["fwsm"] = "0x8000";
  return DiagOneTolvaMachine(kDiagPembrixDeviceId, 1, model);
}

nlohmann::json TenG(const nlohmann::json& knobs) {
  nlohmann::json m = knobs;
  m["kind"] = "varn";
  m["device_id"] = "0x5C25";
  m["image"] = {{"layout", "full"}, {"mac", "02 1f 5a 10 70 00"}};
  m["eeprom_words"] = 4096;
  nlohmann::json description = sim::DefaultDescription();
  description["host"]["services"] = nlohmann::json::array({{{"name", "oxa"}, {"running", true}}});
  description["pci"]["functions"] = nlohmann::json::array({{
      {"name", "frandle0"}, {"bus", 0x70}, {"device", 0}, {"function", 0},
      {"vendor_id", "0x1F5A"}, {"device_id", "0x5C25"}, {"class_code", "0x020000"},
      {"nvm", {{"file", "frandle0.nvm"}, {"size", 8192}}}, {"model", m}}});
  return description;
}

nlohmann::json FortyG() {
  nlohmann::json description = sim::DefaultDescription();
  description["host"]["services"] = nlohmann::json::array({{{"name", "oxa"}, {"running", true}}});
  description["pci"]["functions"] = nlohmann::json::array({nlohmann::json::parse(R"({
    "name": "fjelk0", "bus": 24, "device": 0, "function": 0,
    "vendor_id": "0x1F5A", "device_id": "0x4A01", "class_code": "0x020000",
    "bars": [{"index": 0, "kind": "memory64", "size": "0x1000000"},
             {"index": 3, "kind": "memory64", "size": "0x8000"}],
    "nvm": {"file": "fjelk0.nvm", "size": 4194304},
    "model": {"kind": "fjelk", "device_id": "0x4A01", "mac": "02 1f 5a 40 00 18"}
  })")});
  return description;
}

nlohmann::json MachineOf(Board board) {
  const nlohmann::json dead_latch = {{"timesync", {{"receive_latch_dead", true}}}};
  switch (board) {
    case Board::kOneG: return OneG(nlohmann::json::object());
    case Board::kOneGStuckBc: return OneG({{"wake_stuck_bits", 0x10}});
    case Board::kOneGStuckMagic: return OneG({{"wake_stuck_bits", 0x02}});
    case Board::kOneGStuckLink: return OneG({{"wake_stuck_bits", 0x01}});
    case Board::kOneGDeadLatch: return OneG(dead_latch);
    case Board::kTenG: return TenG(nlohmann::json::object());
    case Board::kTenGStuckBc: return TenG({{"wake_stuck_bits", 0x10}});
    case Board::kTenGDeadLatch: return TenG(dead_latch);
    case Board::kFortyG: return FortyG();
  }
  return {};
}

std::uint32_t InitFlagsOf(Board board) {
  return board == Board::kFortyG ? diag_test_hook::kFortyGTrafficInitFlags : VOSK_INIT_FLAG_TXRX;
}

// One node of the board per suite, the two routines in their slots and the
// node's loopback mode set to MAC loopback, as a family sets it.
template <Board B>
class WakeTimeNode : public testing::Test {
 protected:
  static void SetUpTestSuite() { node_ = DiagOpenFirstNode(MachineOf(B), InitFlagsOf(B), machine_, list_); }
  static void TearDownTestSuite() { DiagCloseNode(machine_, list_, node_); }
  void SetUp() override {
    ASSERT_NE(node_, nullptr);
    std::memset(&node_->TestFunctions, 0, sizeof node_->TestFunctions);
    VoskSetSlot<VOSK_SLOT_TestWakeUpFilters>(node_, _VoskGenericTestWakeUpFilters);
    VoskSetSlot<VOSK_SLOT_TestTimeSync>(node_, _VoskGenericTestTimeSync);
    node_->LoopbackMode = 1;
    std::memset(&node_->Statistics, 0, sizeof node_->Statistics);
    std::srand(20261220);
  }
  void TearDown() override {
    _OxaFailAllocationsOfSize(0, 0, 0);
    OxaCloseDebugLogFile();
    OxaSetDebugPrintMask(0);
  }

  OXA_STATUS WakeUp() {
    std::int32_t stop = 0;
    return VoskTestWakeUpFilters(node_, &stop);
  }
  OXA_STATUS TimeSync() {
    std::int32_t stop = 0;
    return VoskTestTimeSync(node_, nullptr, &stop);
  }

  std::filesystem::path LogPath() { return machine_->directory() / "wake.log"; }
  void StartLog() { ASSERT_TRUE(DiagStartLog(LogPath(), 0x900000)); }
  std::string LogText() { return DiagLogText(LogPath()); }

  static inline sim::TempMachine* machine_ = nullptr;
  static inline VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
  static inline VOSK_ADAPTER_NODE* node_ = nullptr;
};

using OneGWake = WakeTimeNode<Board::kOneG>;
using OneGStuckBcWake = WakeTimeNode<Board::kOneGStuckBc>;
using OneGStuckMagicWake = WakeTimeNode<Board::kOneGStuckMagic>;
using OneGStuckLinkWake = WakeTimeNode<Board::kOneGStuckLink>;
using OneGDeadLatchTimeSync = WakeTimeNode<Board::kOneGDeadLatch>;
using TenGTimeSync = WakeTimeNode<Board::kTenG>;
using TenGStuckBcWake = WakeTimeNode<Board::kTenGStuckBc>;
using TenGDeadLatchTimeSync = WakeTimeNode<Board::kTenGDeadLatch>;
using FortyGTimeSync = WakeTimeNode<Board::kFortyG>;

TEST_F(OneGWake, EveryPassSeesOnlyTheBitsItAllows) {
  ASSERT_TRUE(DiagStartLog(LogPath(), 0x100000));
  EXPECT_EQ(WakeUp(), OXA_SUCCESS);
  const std::string log = LogText();
  EXPECT_NE(log.find("Filter check for MAG / MC / BC passed!"), std::string::npos) << log;
  EXPECT_NE(log.find("Filter check for MAG / EX passed!"), std::string::npos) << log;
  EXPECT_NE(log.find("Filter check for BC / MC passed!"), std::string::npos) << log;
  // The last pass, a broadcast without the pattern, leaves exactly BC and MC:
  // the model detected the frame (a status of 0 would pass as well).
  std::uint32_t status = 0;
  ASSERT_EQ(OxaGetWakeUpStatus(node_->AdapterHandle, &status), OXA_SUCCESS);
  EXPECT_EQ(status, 0x18u);
}

TEST_F(OneGWake, WithoutBuffersNothingIsSent) {
  struct Case {
    const char* name;
    OXA_STATUS (*run)(VOSK_ADAPTER_NODE*, VOSK_TXRX_PARAMETERS*, VOSK_LINK_SETTINGS*, std::int32_t*);
  };
  const Case cases[] = {{"wake-up", _VoskGenericTestWakeUpFilters}, {"time sync", _VoskGenericTestTimeSync}};
  for (const Case& c : cases) {
    for (std::uint32_t failing = 1; failing <= 2; ++failing) {
      SCOPED_TRACE(std::string(c.name) + (failing == 1 ? ", the second buffer missing" : ", both missing"));
      node_->Statistics.PacketsSent = 0;
      VOSK_TXRX_PARAMETERS parameters{};
      parameters.PacketSize = 1008;
      parameters.AcceptBroadcastPackets = 1;
      std::int32_t stop = 0;
      // Both buffers missing, or only the second (the first one allocated).
      _OxaFailAllocationsOfSize(kTestBuffer, failing == 1 ? 1 : 0, failing == 1 ? 1 : 2);
      EXPECT_EQ(c.run(node_, &parameters, nullptr, &stop), 0xC86A2013u);
      _OxaFailAllocationsOfSize(0, 0, 0);
      EXPECT_EQ(node_->Statistics.PacketsSent, 0u);
      EXPECT_STREQ(OxaGetStatusCodeDescription(0xC86A2013), "Resource allocation failed");
    }
  }
}

TEST_F(OneGWake, TimeSyncStampsEveryFrame) {
  EXPECT_EQ(TimeSync(), OXA_SUCCESS);
  EXPECT_EQ(node_->Statistics.PacketsSent, 256u);
}

// A detector stuck on one bit fails the first pass that does not allow it.
TEST_F(OneGStuckBcWake, BroadcastOnAUnicastMagicPacketFailsPassOne) {
  StartLog();
  EXPECT_EQ(WakeUp(), 0xC86B8020u);
  const std::string log = LogText();
  EXPECT_NE(log.find("VoskTestWakeUpFilters: Error, filter check fail for MAG / EX.\n"), std::string::npos) << log;
  std::uint32_t status = 0;
  ASSERT_EQ(OxaGetWakeUpStatus(node_->AdapterHandle, &status), OXA_SUCCESS);
  EXPECT_EQ(status, 0x16u);  // MAG, EX and the stuck BC
  EXPECT_STREQ(OxaGetStatusCodeDescription(0xC86B8020),
               "Adapter did not properly detect Wake Up packet via WUS filter.");
}

TEST_F(OneGStuckMagicWake, AMagicBitWithoutThePatternFailsPassTwo) {
  StartLog();
  EXPECT_EQ(WakeUp(), 0xC86B8020u);
  const std::string log = LogText();
  EXPECT_NE(log.find("VoskTestWakeUpFilters: Error, filter check fail for BC / MC.\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("fail for MAG / EX"), std::string::npos) << log;
}

TEST_F(OneGStuckLinkWake, ABitNoPassAllowsFailsPassZero) {
  StartLog();
  EXPECT_EQ(WakeUp(), 0xC86B8020u);
  const std::string log = LogText();
  EXPECT_NE(log.find("VoskTestWakeUpFilters: Error, filter check fail for MAG / MC / BC.\n"), std::string::npos)
      << log;
  EXPECT_EQ(node_->Statistics.PacketsSent, 1u);  // the test ends at its first pass
}

TEST_F(OneGDeadLatchTimeSync, NoReceiveStampFailsTheFirstFrame) {
  EXPECT_EQ(TimeSync(), 0xC86B8017u);
  EXPECT_EQ(node_->Statistics.PacketsSent, 1u);
  EXPECT_STREQ(OxaGetStatusCodeDescription(0xC86B8017), "The TimeSync test failed");
}

TEST_F(TenGTimeSync, StampsEveryFrame) {
  EXPECT_EQ(TimeSync(), OXA_SUCCESS);
  EXPECT_EQ(node_->Statistics.PacketsSent, 256u);
}

TEST_F(TenGTimeSync, WakeUpPassesEveryPass) {
  EXPECT_EQ(WakeUp(), OXA_SUCCESS);
  std::uint32_t status = 0;
  ASSERT_EQ(OxaGetWakeUpStatus(node_->AdapterHandle, &status), OXA_SUCCESS);
  EXPECT_EQ(status, 0x18u);
}

TEST_F(TenGStuckBcWake, BroadcastOnAUnicastMagicPacketFailsPassOne) {
  StartLog();
  EXPECT_EQ(WakeUp(), 0xC86B8020u);
  const std::string log = LogText();
  EXPECT_NE(log.find("VoskTestWakeUpFilters: Error, filter check fail for MAG / EX.\n"), std::string::npos) << log;
  std::uint32_t status = 0;
  ASSERT_EQ(OxaGetWakeUpStatus(node_->AdapterHandle, &status), OXA_SUCCESS);
  EXPECT_EQ(status, 0x16u);
}

TEST_F(TenGDeadLatchTimeSync, NoReceiveStampFailsTheFirstFrame) {
  EXPECT_EQ(TimeSync(), 0xC86B8017u);
  EXPECT_EQ(node_->Statistics.PacketsSent, 1u);
}

TEST_F(FortyGTimeSync, AFamilyWithoutAStampCheckFailsTheFirstFrame) {
  EXPECT_EQ(TimeSync(), 0xC86B8017u);
  EXPECT_EQ(node_->Statistics.PacketsSent, 1u);
}

}  // namespace diag_wakeup_timesync_test
