// The 40G loopback tests through VoskPerformDiagnosticTest on the default
// machine's 40G adapter, with one knob of the loop broken per case: frames
// lost or spoilt on the way back; the external loopback on a port without
// an external loop.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/tests/diag_test_hook.h"
#include "diagnostics/src/voskapi_runner.h"
#include "sdk/oxa/adapters/module5/fjelk_d.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sim/machine_loader.h"

namespace diag_fjelk_loopback_test {

constexpr OXA_STATUS kNotReceived = 0xC86B7014;
constexpr OXA_STATUS kCorrupted = 0x486B701A;
constexpr VOSK_TEST_ID kMacLoopbackTest = 5;
constexpr VOSK_TEST_ID kExternalLoopbackTest = 8;
constexpr VOSK_TEST_ID kSwitchLoopbackTest = 56;
constexpr std::uint32_t kLogMask = FJELK_DIAG_DEBUG_FAILURE | FJELK_DIAG_DEBUG_ENTRY;

// The default machine's 40G adapter alone, its datapath knobs as given; a
// device id other than 0 makes it that device.
nlohmann::json FortyG(const nlohmann::json& datapath, const char* device_id) {
  nlohmann::json d = DiagDefaultMachineBus(0x18, {{"datapath", datapath}});
  if (device_id != nullptr) {
    for (nlohmann::json& f : d["pci"]["functions"]) {
      f["model"]["device_id"] = device_id;
      f["device_id"] = device_id;
    }
  }
  return d;
}

nlohmann::json Line(const nlohmann::json& knobs) { return {{"loopback_line", knobs}}; }

struct Outcome {
  OXA_STATUS status;
  std::string log;
  std::string message;
  std::uint32_t loopback_after;
};

// Opens the bench, runs one test (with the external request when external),
// and reads what the test left: its log, the message buffer, the link's mode.
Outcome RunOne(const nlohmann::json& datapath, VOSK_TEST_ID id, std::int32_t stop_flag = 0,
               const char* device_id = nullptr, const std::uint32_t* counts = nullptr) {
  Outcome out{1, "", "", 0xFFFFFFFF};
  sim::TempMachine* machine = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
  VOSK_ADAPTER_NODE* node = DiagOpenFirstNode(FortyG(datapath, device_id), diag_test_hook::kFortyGTrafficInitFlags, machine, list);
  EXPECT_NE(node, nullptr);
  if (node != nullptr) {
    const std::filesystem::path log = machine->directory() / "diag.log";
    EXPECT_TRUE(DiagStartLog(log, kLogMask));
    // Two frames at 40000 Mbps only; the other speeds' entries stay 0.
    std::uint32_t request[11] = {};
    request[8] = 2;
    if (counts != nullptr) std::memcpy(request, counts, sizeof request);
    char message[80];
    std::memset(message, 'x', sizeof message);
    std::int32_t stop = stop_flag;
    out.status = id == kExternalLoopbackTest
                     ? VoskPerformDiagnosticTest(node, nullptr, 0, id, &stop, request,
                                                 reinterpret_cast<std::uintptr_t>(message))
                     : VoskPerformDiagnosticTest(node, nullptr, 0, id, &stop, nullptr, 0);
    out.log = DiagLogText(log);
    out.message.assign(message, strnlen(message, sizeof message));
    VOSK_LINK_SETTINGS settings;
    std::memset(&settings, 0, sizeof settings);
    settings.Size = 36;
    EXPECT_EQ(OxaGetLinkSettings(node->AdapterHandle, &settings), OXA_SUCCESS);
    out.loopback_after = settings.LoopbackMode;
  }
  DiagCloseNode(machine, list, node);
  return out;
}

struct Case {
  const char* name;
  nlohmann::json datapath;
  OXA_STATUS status;
  const char* line;     // a line the log must hold, or null
  std::size_t resets;   // reset-and-continue rounds
};

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The MAC loopback (the preconfigured one: 50000 packets asked, so ten
// reset-and-continue rounds allowed): 5000 frames on a healthy loop; a loop
// that loses every frame stops at once, one that loses every second frame
// resets and continues until its rounds run out, a spoilt frame ends the run.
TEST(FjelkLoopback, MacLoopbackFailsByWhatTheLoopDoes) {
  const Case cases[] = {
      {"healthy", nlohmann::json::object(), OXA_SUCCESS, "Entering _VoskFjelkLoopback\n", 0},
      {"every frame lost", Line({{"drop_next", 1000}}), kNotReceived, nullptr, 0},
      {"every second frame lost", Line({{"drop_every", 2}}), kNotReceived,
       "  Too many times a packet was expected and not received.\n", 10},
      {"a payload byte spoilt", Line({{"corrupt", {{"offset", 60}, {"xor", 1}, {"frames", 1}}}}), kCorrupted,
       nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome out = RunOne(c.datapath, kMacLoopbackTest);
    EXPECT_EQ(out.status, c.status);
    if (c.line != nullptr) EXPECT_NE(out.log.find(c.line), std::string::npos) << out.log;
    EXPECT_EQ(Count(out.log, "  Resetting and continuing. Packets Sent: "), c.resets) << out.log;
    EXPECT_EQ(out.loopback_after, 0u);
  }
  // The switch loopback runs the same engine in its own mode.
  const Outcome sw = RunOne(nlohmann::json::object(), kSwitchLoopbackTest);
  EXPECT_EQ(sw.status, OXA_SUCCESS);
  EXPECT_NE(sw.log.find("Entering _VoskFjelkLoopback\n"), std::string::npos) << sw.log;
  EXPECT_EQ(sw.loopback_after, 0u);
}

// The external loopback on the default port, which has no external loop:
// every attempt loses its frame, the test fails with the speed in the caller's
// buffer and the link back without loopback. Requests the port cannot run
// answer 1 without sending.
TEST(FjelkLoopback, ExternalLoopbackRunsTheSupportedSpeedsOnly) {
  const Outcome lost = RunOne(nlohmann::json::object(), kExternalLoopbackTest);
  EXPECT_EQ(lost.status, kNotReceived);
  EXPECT_EQ(lost.message, "External Loopback Test failed loopback at 40000Mbps.\n");
  EXPECT_NE(lost.log.find("ExternalLoopback - 40000Mbps loopback failed. C86B7014\n"), std::string::npos) << lost.log;
  EXPECT_EQ(lost.loopback_after, 0u);

  struct Request {
    const char* name;
    const char* device_id;
    std::uint32_t entry;   // the one non-zero count, or 11 for none
    OXA_STATUS status;
  };
  const Request requests[] = {
      {"no counts", nullptr, 11, 1},
      {"only 1000 Mbps on a 10000-only copper port", "0x4A09", 2, 1},
  };
  for (const Request& r : requests) {
    SCOPED_TRACE(r.name);
    std::uint32_t counts[12] = {};
    counts[r.entry] = 2;
    const Outcome out = RunOne(nlohmann::json::object(), kExternalLoopbackTest, 0, r.device_id, counts);
    EXPECT_EQ(out.status, r.status);
    EXPECT_EQ(out.log.find("Performing Ext. Loopback"), std::string::npos) << out.log;
  }
}

}  // namespace diag_fjelk_loopback_test
