// The 40G external loopback with a loopback plug in the port's cage (the
// model's "loopback_plug"): the frames the port sends come back into it, so
// the test passes at the port's speed; a plug that loses or spoils frames, a
// run whose statistics hold a verification failure and a stop during the run
// each end it as the test says. Ports with an outside PHY pass a plug's
// frames only in that PHY's external loopback, which the link reset sets.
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

namespace diag_fjelk_external_plug_test {

constexpr OXA_STATUS kNotReceived = 0xC86B7014;
constexpr OXA_STATUS kCorrupted = 0x486B701A;
constexpr OXA_STATUS kExternalFailed = 0xC86B7017;
constexpr OXA_STATUS kOperatorTermination = 0x486B6004;
constexpr VOSK_TEST_ID kExternalLoopbackTest = 8;
constexpr std::uint32_t kLogMask = 0xFFFFFFFF;

// What the callback does while the test runs.
enum class PlugCallback { kNone, kCountAVerifyFailure, kStop };

struct PlugContext {
  VOSK_ADAPTER_NODE* node = nullptr;
  PlugCallback kind = PlugCallback::kNone;
  std::int32_t* stop = nullptr;
};

void PlugCallbackRun(void* context) {
  auto* c = static_cast<PlugContext*>(context);
  if (c->kind == PlugCallback::kCountAVerifyFailure) c->node->Statistics.VerificationErrors = 1;
  if (c->kind == PlugCallback::kStop) *c->stop = 1;
}

// The default machine's 40G port with a plug and the given datapath knobs
// beside it; another device id makes it that device.
nlohmann::json PlugBench(const nlohmann::json& knobs, const char* device_id) {
  nlohmann::json datapath = knobs;
  datapath["loopback_plug"] = true;
  nlohmann::json d = DiagDefaultMachineBus(0x18, {{"datapath", datapath}});
  if (device_id != nullptr) {
    for (nlohmann::json& f : d["pci"]["functions"]) {
      f["model"]["device_id"] = device_id;
      f["device_id"] = device_id;
    }
  }
  return d;
}

struct PlugOutcome {
  OXA_STATUS status = 1;
  std::string log;
  std::string message;
  std::uint32_t loopback_after = 0xFFFFFFFF;
};

// One external loopback run: two frames at the request's one speed entry.
PlugOutcome PlugRun(const nlohmann::json& description, std::size_t entry, PlugCallback callback) {
  PlugOutcome out;
  sim::TempMachine* machine = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
  VOSK_ADAPTER_NODE* node =
      DiagOpenFirstNode(description, diag_test_hook::kFortyGTrafficInitFlags, machine, list);
  EXPECT_NE(node, nullptr);
  if (node != nullptr) {
    const std::filesystem::path log = machine->directory() / "plug.log";
    EXPECT_TRUE(DiagStartLog(log, kLogMask));
    std::int32_t stop = 0;
    PlugContext context{node, callback, &stop};
    if (callback != PlugCallback::kNone) (void)VoskRegisterTestCallback(node, PlugCallbackRun, 1, &context);
    std::uint32_t request[11] = {};
    request[entry] = 2;
    char message[80];
    std::memset(message, 'x', sizeof message);
    out.status = VoskPerformDiagnosticTest(node, nullptr, 0, kExternalLoopbackTest, &stop, request,
                                           reinterpret_cast<std::uintptr_t>(message));
    if (callback != PlugCallback::kNone) (void)VoskUnregisterTestCallback(node);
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

struct PlugCase {
  const char* name;
  nlohmann::json knobs;     // datapath knobs beside the plug
  const char* device_id;    // null: the default port (0x4A01)
  std::size_t entry;        // the request's speed entry
  PlugCallback callback;
  OXA_STATUS status;
  const char* line;         // a line the log must hold
  const char* message;      // what the caller's buffer holds after
};

nlohmann::json PlugLine(const nlohmann::json& line) { return {{"loopback_line", line}}; }

TEST(FjelkExternalPlug, APluggedPortPassesAndEachFaultEndsTheRunAsTheTestSays) {
  const PlugCase cases[] = {
      {"plugged 40G port", nlohmann::json::object(), nullptr, 8, PlugCallback::kNone, OXA_SUCCESS,
       "External Loopback success - 0 data verify failure, 2 data successes\n", ""},
      // The outside PHY passes the plug's frames once the link reset set
      // its external loopback.
      {"plugged port with a clause-45 outside PHY", nlohmann::json::object(), "0x4A85", 8, PlugCallback::kNone,
       OXA_SUCCESS, "External Loopback success - 0 data verify failure, 2 data successes\n", ""},
      // The Skellun PHY's external loopback is set by its registers, the
      // clause-22 PHY's by the firmware's command read back on its page 6.
      {"plugged port with the Skellun PHY", nlohmann::json::object(), "0x4A10", 8, PlugCallback::kNone,
       OXA_SUCCESS, "External Loopback success - 0 data verify failure, 2 data successes\n", ""},
      {"plugged port with a clause-22 outside PHY", nlohmann::json::object(), "0x4A86", 8, PlugCallback::kNone,
       OXA_SUCCESS, "External Loopback success - 0 data verify failure, 2 data successes\n", ""},
      {"the plug loses every frame", PlugLine({{"drop_every", 1}}), nullptr, 8, PlugCallback::kNone, kNotReceived,
       "_VoskGenericTestTransmitAndReceiveLockStep returns 0xc86b7014, attempt 5 of 5\n",
       "External Loopback Test failed loopback at 40000Mbps.\n"},
      {"the plug spoils a payload byte", PlugLine({{"corrupt", {{"offset", 100}, {"xor", 4}}}}), nullptr, 8,
       PlugCallback::kNone, kCorrupted, "ExternalLoopback - 40000Mbps loopback failed. 486B701A\n",
       "External Loopback Test failed loopback at 40000Mbps.\n"},
      // A pass of the engine is no pass while the statistics hold a failure.
      {"a verification failure counted", nlohmann::json::object(), nullptr, 8, PlugCallback::kCountAVerifyFailure,
       kExternalFailed, "ExternalLoopback - 40000Mbps loopback failed. C86B7017\n",
       "External Loopback Test failed loopback at 40000Mbps.\n"},
      {"stopped during the run", nlohmann::json::object(), nullptr, 8, PlugCallback::kStop, kOperatorTermination,
       "ExternalLoopback @ 40000Mbps cancelled by user.\n",
       "External Loopback Test cancelled by user during 40000Mbps test.\n"},
  };
  for (const PlugCase& c : cases) {
    SCOPED_TRACE(c.name);
    const PlugOutcome out = PlugRun(PlugBench(c.knobs, c.device_id), c.entry, c.callback);
    EXPECT_EQ(out.status, c.status) << out.log;
    EXPECT_NE(out.log.find(c.line), std::string::npos) << out.log;
    EXPECT_EQ(out.message, c.message);
    EXPECT_EQ(out.loopback_after, 0u);
    if (c.status == OXA_SUCCESS) {
      EXPECT_NE(out.log.find("ExternalLoopback test - successful.\n"), std::string::npos) << out.log;
    } else {
      EXPECT_EQ(out.log.find("ExternalLoopback test - successful.\n"), std::string::npos) << out.log;
    }
  }
}

}  // namespace diag_fjelk_external_plug_test
