// The 40G checks that talk to the PHY or the firmware, each on a bench with
// one knob: the copper port's cable quality from the PHY's TDR (the cable
// the machine description lays), the retimer's temperature alarm, and the
// admin queue's echo of messages to the peer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/tests/diag_test_hook.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskdiag_cable.h"
#include "sdk/oxa/adapters/module5/fjelk_common.h"
#include "sdk/oxa/adapters/module5/fjelk_d.h"
#include "sdk/oxa/adapters/module5/fjelk_d_tests.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/fjelk_jebro.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"
#include "sim/devices/fjelk_firmware.h"
#include "sim/devices/fjelk_model.h"
#include "sim/machine.h"

namespace diag_fjelk_phy_test {

constexpr std::uint32_t kInitFlags = diag_test_hook::kFortyGTrafficInitFlags;
constexpr OXA_STATUS kCableFailure = 0xC86B6010;
constexpr OXA_STATUS kAlarmFailure = 0xC86B8021;
constexpr OXA_STATUS kAdminQueueFailed = 0xC86A0A02;
constexpr OXA_STATUS kNotImplemented = 0xC86A0003;

// The first PHY-interface request (set PHY debug, 0x0622) answered with an
// error.
const nlohmann::json kFirstPhyDebugFails = {{{"kind", "return_code"}, {"opcode", "0x0622"}, {"code", 1}}};

// A bench of the default machine's 40G function as `device_id` with more
// model fields; D1 and D2 carry the retimer at MDIO address 1.
class Bench {
 public:
  Bench(const char* device_id, nlohmann::json model) {
    model["device_id"] = device_id;
    const std::string id = device_id;
    if (id == "0x4A0B" || id == "0x4A0C") {
      nlohmann::json caps = nlohmann::json::array();
      for (const sim::FjelkCapability& f : sim::FjelkDefaultFunctionCapabilities())
        if (f.id != 0x0063) caps.push_back({f.id, f.major, f.minor, f.number, f.logical, f.physical});
      caps.push_back({0x0063, 1, 0, 1, 0, 0});
      model["function_capabilities"] = caps;
      nlohmann::json retimer = {{"kind", "jebro"}, {"address", 1}};
      if (model.contains("retimer")) {
        retimer.update(model["retimer"]);
        model.erase("retimer");
      }
      model["outside_parts"] = nlohmann::json::array({retimer});
    }
    nlohmann::json d = DiagDefaultMachineBus(0x18, model);
    d["pci"]["functions"][0]["device_id"] = device_id;
    node_ = DiagOpenFirstNode(d, kInitFlags, machine_, list_);
  }
  ~Bench() { DiagCloseNode(machine_, list_, node_); }
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  VOSK_ADAPTER_NODE* node() const { return node_; }
  OXA_ADAPTER_HANDLE handle() const { return node_->AdapterHandle; }
  std::filesystem::path LogPath() const { return machine_->directory() / "diag.log"; }
  sim::FjelkModel& model() const {
    return *dynamic_cast<sim::FjelkModel*>(machine_->machine().FindFunction(0, 0x18, 0, 0)->model.get());
  }
  // Messages to the peer the firmware took on the PF's queue set.
  std::size_t PeerMessages() const {
    const std::vector<std::uint16_t>& opcodes = model().opcodes_processed(sim::kFjelkPfSet);
    return static_cast<std::size_t>(std::count(opcodes.begin(), opcodes.end(), std::uint16_t{0x0803}));
  }

 private:
  sim::TempMachine* machine_ = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
  VOSK_ADAPTER_NODE* node_ = nullptr;
};

// ---- cable quality ----

// Four pairs A-D; the PHY reports pair D as pair 0 ... pair A as pair 3.
nlohmann::json Cable(const char* a, int la, const char* b, int lb, const char* c, int lc, const char* d, int ld) {
  return {{"pairs",
           {{{"length", la}, {"fault", a}},
            {{"length", lb}, {"fault", b}},
            {{"length", lc}, {"fault", c}},
            {{"length", ld}, {"fault", d}}}}};
}

struct CableCase {
  const char* name;
  nlohmann::json cable;
  OXA_STATUS status;
  std::int32_t quality;
  VOSK_CABLE_QUALITY record;
  const char* log;  // a line the run logs
};

TEST(FjelkCableQuality, TheRecordFollowsThePairCodes) {
  const CableCase cases[] = {
      {"good cable", Cable("none", 40, "none", 41, "none", 42, "none", 43), OXA_SUCCESS, 9, {},
       "Final Result: Channel Good\n"},
      // Pair 0 short at 30 m (code 4), pair 2 open at 12 m (code 7): the
      // nearer fault is the cable's.
      {"short at 30 m and open at 12 m", Cable("none", 50, "open", 12, "none", 50, "short", 30), OXA_SUCCESS, 0,
       {2, 12, 2, {{1, 30}, {0, 0}, {2, 12}, {0, 0}}}, "TDR results indicate bad cable\n"},
      // Pair 0 undetermined (code 3): the scan ends there, pair 2's open is
      // not looked at.
      {"pair 0 undetermined", Cable("none", 50, "open", 12, "none", 50, "undetermined", 20), kCableFailure, 0,
       {3, 20, 1, {{3, 20}, {0, 0}, {0, 0}, {0, 0}}}, "TDR results indicate bad cable\n"},
      // A fault beyond the 100 m the record starts from still makes the
      // quality 0; the record keeps its start.
      {"open at 150 m", Cable("none", 40, "none", 41, "none", 42, "open", 150), OXA_SUCCESS, 0,
       {0, 100, 1, {{2, 150}, {0, 0}, {0, 0}, {0, 0}}}, "TDR results indicate bad cable\n"},
      // A mismatch (code 5) is no fault here.
      {"impedance mismatch", Cable("mismatch", 25, "none", 50, "none", 50, "none", 50), OXA_SUCCESS, 9,
       {0, 0, 0, {{0, 0}, {0, 0}, {0, 0}, {0, 0}}}, "TDR results indicate bad cable\n"},
      // Two faults at the same distance: the first one scanned is the cable's.
      {"short and open at 30 m", Cable("none", 50, "open", 30, "none", 50, "short", 30), OXA_SUCCESS, 0,
       {1, 30, 2, {{1, 30}, {0, 0}, {2, 30}, {0, 0}}}, "TDR results indicate bad cable\n"},
      {"TDR never done", {{"stuck", true}}, kCableFailure, 0, {0, 100, 0, {}},
       "TDR function did not complete in 20 sec.\n"},
  };
  for (const CableCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench("0x4A0A", {{"copper_cable", c.cable}});
    ASSERT_NE(bench.node(), nullptr);
    ASSERT_EQ(VoskSlot<VOSK_SLOT_GetCableQuality>(bench.node()), &_VoskFjelkGetCableQualityAq);
    EXPECT_EQ(VoskCheckThermalAlarms(bench.node()), kNotImplemented) << "a copper port has no retimer";
    ASSERT_TRUE(DiagStartLog(bench.LogPath(), FJELK_DIAG_DEBUG_FAILURE));
    std::int32_t quality = 77;
    VOSK_CABLE_QUALITY record;
    std::memset(&record, 0xA5, sizeof record);
    EXPECT_EQ(VoskGetCableQuality(bench.node(), &quality, &record), c.status);
    const std::string log = DiagLogText(bench.LogPath());
    EXPECT_EQ(quality, c.quality);
    EXPECT_EQ(record.Status, c.record.Status);
    EXPECT_EQ(record.Distance, c.record.Distance);
    EXPECT_EQ(record.FaultyPairs, c.record.FaultyPairs);
    for (int pair = 0; pair < 4; ++pair) {
      EXPECT_EQ(record.Pairs[pair].Status, c.record.Pairs[pair].Status) << "pair " << pair;
      EXPECT_EQ(record.Pairs[pair].Distance, c.record.Pairs[pair].Distance) << "pair " << pair;
    }
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
    // The PHY interface went back to the firmware: it can be taken again.
    EXPECT_EQ(OxaGetAdapterStructure(bench.handle())->PhyInterfaceOwned, 0u);
  }
}

TEST(FjelkCableQuality, WithoutThePhyInterfaceNothingIsMeasured) {
  Bench bench("0x4A09", {{"copper_cable", Cable("none", 40, "open", 12, "none", 42, "none", 43)},
                         {"faults", kFirstPhyDebugFails}});
  ASSERT_NE(bench.node(), nullptr);
  ASSERT_TRUE(DiagStartLog(bench.LogPath(), FJELK_DIAG_DEBUG_FAILURE));
  std::int32_t quality = 77;
  VOSK_CABLE_QUALITY record{};
  EXPECT_EQ(VoskGetCableQuality(bench.node(), &quality, &record), kCableFailure);
  const std::string log = DiagLogText(bench.LogPath());
  EXPECT_NE(log.find("Can't disable FW link management for Cable Test!\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Distance for Pair"), std::string::npos) << log;
  // The next request is answered: pair 2 (B) is found open at 12 m.
  EXPECT_EQ(VoskGetCableQuality(bench.node(), &quality, &record), OXA_SUCCESS);
  EXPECT_EQ(quality, 0);
  EXPECT_EQ(record.Status, 2u);
  EXPECT_EQ(record.Distance, 12u);
}

// ---- temperature alarm ----

std::int8_t Threshold(OXA_ADAPTER_HANDLE handle) {
  std::int8_t threshold = 0;
  EXPECT_EQ(_OxaFjelkJebroGetPhyTemperatureThreshold(handle, &threshold), OXA_SUCCESS);
  return threshold;
}

struct AlarmCase {
  const char* name;
  nlohmann::json model;
  OXA_STATUS status;
  const char* log;  // the failure line, or null
};

TEST(FjelkTemperatureAlarm, TheAlarmLatchesClearsAndStaysQuiet) {
  const AlarmCase cases[] = {
      {"healthy retimer", {{"retimer", {{"temperature", 47}}}}, OXA_SUCCESS, nullptr},
      {"alarm silent", {{"retimer", {{"alarm", "silent"}}}}, kAlarmFailure,
       "Alarm bit is not set in control register, despite that Temperature threshold is below curent temperature "
       "reading\n"},
      {"alarm stuck", {{"retimer", {{"alarm", "stuck"}}}}, kAlarmFailure,
       "Alarm bit is not cleared in control register, despite that it was cleared and should be ceared on read\n"},
  };
  for (const AlarmCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench("0x4A0B", c.model);
    ASSERT_NE(bench.node(), nullptr);
    ASSERT_EQ(VoskSlot<VOSK_SLOT_CheckThermalAlarms>(bench.node()), &_VoskFjelkTestOverheatingAlarms);
    EXPECT_EQ(VoskSlot<VOSK_SLOT_GetCableQuality>(bench.node()), nullptr) << "a retimer port has no copper cable";
    // A threshold of 60 degrees, then the test's own lowered one.
    ASSERT_EQ(_OxaFjelkJebroSetPhyTemperatureThreshold(bench.handle(), 60), OXA_SUCCESS);
    ASSERT_TRUE(DiagStartLog(bench.LogPath(), FJELK_DIAG_DEBUG_FAILURE));
    EXPECT_EQ(VoskCheckThermalAlarms(bench.node()), c.status);
    const std::string log = DiagLogText(bench.LogPath());
    if (c.log != nullptr) EXPECT_NE(log.find(c.log), std::string::npos) << log;
    EXPECT_EQ(log.find("Alarm bit"), c.log != nullptr ? log.find(c.log) : std::string::npos) << log;
    EXPECT_EQ(Threshold(bench.handle()), 60);
    EXPECT_EQ(OxaGetAdapterStructure(bench.handle())->PhyInterfaceOwned, 0u);
  }
}

TEST(FjelkTemperatureAlarm, WithoutThePhyInterfaceTheTestFails) {
  Bench bench("0x4A0C", {{"faults", kFirstPhyDebugFails}});
  ASSERT_NE(bench.node(), nullptr);
  ASSERT_EQ(_OxaFjelkJebroSetPhyTemperatureThreshold(bench.handle(), 90), OXA_SUCCESS);
  // The firmware refused the PHY interface: its status, nothing tested.
  EXPECT_EQ(VoskCheckThermalAlarms(bench.node()), kAdminQueueFailed);
  EXPECT_EQ(Threshold(bench.handle()), 90);
  EXPECT_EQ(VoskCheckThermalAlarms(bench.node()), OXA_SUCCESS);
}

// ---- admin-queue echo ----

struct EchoCase {
  const char* name;
  const char* echo;
  OXA_STATUS status;
  const char* log;
  std::size_t messages;  // sent to the peer: 2 in phase 1, 4 in phase 2
};

TEST(FjelkAdminQueueEcho, EveryPhaseWaitsForItsOwnCookie) {
  const EchoCase cases[] = {
      {"echo", "echo", OXA_SUCCESS, nullptr, 6},
      {"wrong cookie", "wrong_cookie", kAdminQueueFailed, "ERROR: AQ Loopback phase 1 test failed\n", 2},
      {"echo missing", "missing", kAdminQueueFailed, "ERROR: AQ Loopback phase 1 test failed\n", 2},
  };
  for (const EchoCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench("0x4A01", {{"peer_echo", c.echo}});
    ASSERT_NE(bench.node(), nullptr);
    FJELK_HW* hw = _OxaFjelkHw(bench.handle());
    const std::uint16_t entries = hw->aq.num_arq_entries;
    ASSERT_GT(entries, 2u);
    ASSERT_TRUE(DiagStartLog(bench.LogPath(), FJELK_DIAG_DEBUG_FAILURE | FJELK_DIAG_DEBUG_PROGRESS));
    const std::size_t before = bench.PeerMessages();
    const std::uint64_t start = OxaGetTimeStamp();
    EXPECT_EQ(_VoskFjelkTestAdminQueue(bench.node()), c.status);
    const std::uint64_t spent_ms = (OxaGetTimeStamp() - start) / OxaGetTimeStampsPerMillisecond();
    EXPECT_EQ(bench.PeerMessages() - before, c.messages);
    // A missing echo is waited for 80 s.
    if (std::string(c.echo) == "missing") EXPECT_GE(spent_ms, 80000u);
    if (std::string(c.echo) != "missing") EXPECT_LT(spent_ms, 80000u);
    const std::string log = DiagLogText(bench.LogPath());
    EXPECT_NE(log.find("Starting Admin Queue test"), std::string::npos) << log;
    if (c.log != nullptr) EXPECT_NE(log.find(c.log), std::string::npos) << log;
    EXPECT_EQ(log.find("phase 2 test failed"), std::string::npos) << log;
    // The reset brought the queue back with its rings: commands go through.
    EXPECT_EQ(hw->aq.num_arq_entries, entries);
    std::uint16_t major = 0, minor = 0, api_major = 0, api_minor = 0;
    std::uint32_t build = 0;
    EXPECT_EQ(fjelk_aq_get_firmware_version(hw, &major, &minor, &build, &api_major, &api_minor, nullptr), 0);
    EXPECT_EQ(major, 6u);
  }
}

TEST(FjelkPhyChecks, ANullNodeIsRefused) {
  std::int32_t quality = 5;
  VOSK_CABLE_QUALITY record{};
  EXPECT_EQ(_VoskFjelkGetCableQualityAq(nullptr, &quality, &record, 0), OXA_INVALID_PARAMETER);
  EXPECT_EQ(quality, 5);
  EXPECT_EQ(_VoskFjelkTestOverheatingAlarms(nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_VoskFjelkTestAdminQueue(nullptr), OXA_INVALID_PARAMETER);
}

}  // namespace diag_fjelk_phy_test
