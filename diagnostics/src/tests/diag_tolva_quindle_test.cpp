// The 1G manageability-firmware (QUINDLE) self-test and its status on the
// QUINDLE-capable Brenlo with its NVM emulated in the Mirabo flash: a
// healthy firmware posts 0x119; a wrong result or none fails the BIST; the
// status diagnoses a firmware reset loop, a stopped firmware clock and a
// disabled firmware, and a part without the test gets state 0.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/voskapi_runner.h"
#include "sdk/oxa/adapters/module0/tolva_d.h"
#include "sdk/oxa/adapters/module0/tolva_d_checks.h"
#include "sim/machine_loader.h"
#include "sim/clock.h"

namespace diag_tolva_quindle_test {

// The firmware runs in its manageability mode (FWSM mode 3) and word 0x10
// asks for the self-test.
nlohmann::json QuindleBench(const nlohmann::json& quindle, std::uint32_t fwsm = 6,
                            const char* device_id = "0x1A00",
                            const nlohmann::json& model = nlohmann::json::object()) {
  nlohmann::json d = sim::DefaultDescription();
  nlohmann::json f = {{"name", "tolva0"},   {"bus", 0x76},           {"device", 0},
                      {"function", 0},      {"vendor_id", "0x1F5A"}, {"device_id", device_id},
                      {"class_code", "0x020000"},
                      {"model",
                       {{"kind", "tolva"},
                        {"device_id", device_id},
                        {"fwsm", fwsm},
                        {"quindle", quindle},
                        {"mirabo", {{"flash", {{"size", "0x10000"}, {"answers_jedec", false}}}}},
                        {"nvm", {{"contents", {{"0x10", "0x000C"}, {"0x11", "0xD700"}, {"0x12", "0x7E14"}, {"0x4A", "0xC720"}}}}}}}};
  f["model"].update(model);
  d["pci"]["functions"].push_back(f);
  return d;
}

struct QuindleRun {
  OXA_STATUS test = 0;
  OXA_STATUS status = 0;
  std::uint32_t state = 99, code = 99, firmware_state = 99;
  std::uint64_t status_ns = 0;   // virtual time the status took
  std::string log;
};

QuindleRun RunQuindle(const nlohmann::json& description) {
  QuindleRun run;
  sim::TempMachine* machine = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
  VOSK_ADAPTER_NODE* node =
      DiagOpenFirstNode(description, VOSK_INIT_FLAG_TXRX | VOSK_INIT_FLAG_EEPROM, machine, list);
  EXPECT_NE(node, nullptr);
  if (node != nullptr) {
    const std::filesystem::path path = machine->directory() / "quindle.log";
    EXPECT_TRUE(DiagStartLog(path, TOLVA_DIAG_DEBUG_FAILURE | TOLVA_DIAG_DEBUG_PROGRESS));
    run.test = VoskTestQuindle(node);
    const std::uint64_t start = sim::now_ns();
    run.status = _VoskTolvaGetQuindleStatus(node, &run.state, &run.code, &run.firmware_state);
    run.status_ns = sim::now_ns() - start;
    run.log = DiagLogText(path);
    OxaSetDebugPrintMask(0);
    (void)VoskReleaseAdapter(node);
  }
  DiagCloseNode(machine, list, node);
  return run;
}

bool QuindleHas(const std::string& log, const std::string& line) { return log.find(line) != std::string::npos; }

TEST(TolvaQuindle, AHealthyFirmwarePassesItsSelfTest) {
  const QuindleRun run = RunQuindle(QuindleBench({{"part", true}}, 6 | 5u << 19));
  EXPECT_EQ(run.test, OXA_SUCCESS) << run.log;
  EXPECT_EQ(run.status, OXA_SUCCESS);
  EXPECT_EQ(run.state, 1u);
  EXPECT_EQ(run.code, 0x119u);
  EXPECT_EQ(run.firmware_state, 5u);
  EXPECT_TRUE(QuindleHas(run.log, "_VoskTolvaRunQuindleSelfTest: Result from self test 0x0119"));
  EXPECT_TRUE(QuindleHas(run.log, "QUINDLE Pass - Setting BIST result"));
}

struct QuindleCase {
  const char* name;
  nlohmann::json description;
  OXA_STATUS test;
  std::uint32_t state, code;
  const char* line;
  OXA_STATUS status = OXA_SUCCESS;  // of the status call
};

TEST(TolvaQuindle, AFailedSelfTestIsDiagnosed) {
  const QuindleCase cases[] = {
      {"BIST result 0x120", QuindleBench({{"part", true}, {"result", "0x120"}}), 0xC86B8010, 2, 0x120,
       "QUINDLE Fail - Setting BIST result"},
      {"no result posted", QuindleBench({{"part", true}, {"post", false}}), 0xC86B8010, 2, 0,
       "QUINDLE BIST returned 0x0"},
      {"firmware reset loop", QuindleBench({{"part", true}, {"post", false}, {"reset_loop_ns", 1'100'000'000}}),
       0xC86B8010, 2, 6, "QUINDLE Fail - Setting VOSK_QUINDLE_FW_RESET_LOOP"},
      {"stopped clock", QuindleBench({{"part", true}, {"post", false}, {"clock", "stopped"}}), 0xC86B8010, 2, 5,
       "QUINDLE Fail - Setting VOSK_QUINDLE_FW_CLOCK_ERROR"},
      {"firmware not in its mode", QuindleBench({{"part", true}, {"post", false}}, 4), 0xC86B8010, 2, 3,
       "QUINDLE Fail - Setting VOSK_QUINDLE_DISABLED"},
      // Bit 0 of the firmware status is not part of the mode.
      {"mode with bit 0 set", QuindleBench({{"part", true}, {"post", false}}, 7), 0xC86B8010, 2, 0,
       "QUINDLE Fail - Setting BIST result"},
      {"host interface silent", QuindleBench({{"part", true}}, 6, "0x1A00", {{"host_interface", {{"answer", "never"}}}}), 0xC86B800E,
       2, 0, "Host Interface NULL command failed code c86a201c - Host interface command failure",
       // The diagnosis ends with a self-test the silent interface refuses.
       0xC86A201C},
      {"not a QUINDLE part", QuindleBench(nlohmann::json::object()), 0xC86B800F, 2, 1,
       "QUINDLE configured on a non-QUINDLE skew!"},
  };
  for (const QuindleCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QuindleRun run = RunQuindle(c.description);
    EXPECT_EQ(run.test, c.test) << run.log;
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.state, c.state);
    EXPECT_EQ(run.code, c.code);
    EXPECT_TRUE(QuindleHas(run.log, c.line)) << run.log;
  }
}

TEST(TolvaQuindle, AResetLoopEndsTheSamplingAtOnce) {
  // The counter moves every 1.1 s, so within three 400 ms samples; a
  // stopped clock takes all five samples and the 1 s clock span.
  const QuindleRun loop = RunQuindle(QuindleBench({{"part", true}, {"post", false}, {"reset_loop_ns", 1'100'000'000}}));
  const QuindleRun stopped = RunQuindle(QuindleBench({{"part", true}, {"post", false}, {"clock", "stopped"}}));
  EXPECT_EQ(loop.code, 6u);
  EXPECT_EQ(stopped.code, 5u);
  EXPECT_GE(stopped.status_ns, loop.status_ns + 1'700'000'000u);
  EXPECT_FALSE(QuindleHas(loop.log, "CLOCK_ERROR"));
}

TEST(TolvaQuindle, WithoutTheTestTheStatusIsNotRun) {
  // A Cuvat is not the QUINDLE device: its list lacks test 16.
  const QuindleRun run = RunQuindle(QuindleBench({{"part", true}}, 6, "0x1A10"));
  EXPECT_EQ(run.test, 0xC86A0003u);
  EXPECT_EQ(run.status, 0xC86A0003u);
  EXPECT_EQ(run.state, 0u);
  EXPECT_EQ(run.code, 1u);
}

}  // namespace diag_tolva_quindle_test
