// The 40G external loopback cancelled while it runs: the caller's stop word is
// set by the node's progress callback (the runner clears a stop word set
// before the test starts), the test answers "Operator termination" and leaves
// the cancel line with the speed it was running in the caller's buffer. Run
// again without a stop and without a buffer, it fails as the unlooped port
// makes it.
#include <gtest/gtest.h>

#include <atomic>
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

namespace diag_fjelk_external_cancel_test {

constexpr OXA_STATUS kOperatorTermination = 0x486B6004;
constexpr OXA_STATUS kNotReceived = 0xC86B7014;
constexpr VOSK_TEST_ID kExternalLoopbackTest = 8;

// The callback's context: the stop word and how often it was called.
struct Canceller {
  std::int32_t stop = 0;
  int calls = 0;
};

void CancelNow(void* context) {
  auto* c = static_cast<Canceller*>(context);
  ++c->calls;
  std::atomic_ref<std::int32_t>(c->stop).store(1, std::memory_order_relaxed);
}

TEST(FjelkExternalCancel, AStopDuringTheRunAnswersOperatorTermination) {
  sim::TempMachine* machine = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
  VOSK_ADAPTER_NODE* node =
      DiagOpenFirstNode(DiagDefaultMachineBus(0x18), diag_test_hook::kFortyGTrafficInitFlags, machine, list);
  ASSERT_NE(node, nullptr);
  const std::filesystem::path log = machine->directory() / "cancel.log";
  ASSERT_TRUE(DiagStartLog(log, FJELK_DIAG_DEBUG_FAILURE));
  Canceller canceller;
  // Set before the run as well: the runner clears it, so only the callback's
  // store during the run can stop the test.
  canceller.stop = 1;
  (void)VoskRegisterTestCallback(node, CancelNow, 1, &canceller);
  // Two frames at 40000 Mbps, the port's one speed.
  std::uint32_t request[11] = {};
  request[8] = 2;
  char message[80];
  std::memset(message, 'x', sizeof message);
  const OXA_STATUS status = VoskPerformDiagnosticTest(node, nullptr, 0, kExternalLoopbackTest, &canceller.stop,
                                                      request, reinterpret_cast<std::uintptr_t>(message));
  (void)VoskUnregisterTestCallback(node);
  const std::string text = DiagLogText(log);
  EXPECT_EQ(status, kOperatorTermination);
  EXPECT_GT(canceller.calls, 0);
  EXPECT_EQ(std::string(message, strnlen(message, sizeof message)),
            "External Loopback Test cancelled by user during 40000Mbps test.\n");
  EXPECT_NE(text.find("ExternalLoopback @ 40000Mbps cancelled by user.\n"), std::string::npos) << text;
  // A cancelled run is no failed one.
  EXPECT_EQ(text.find("loopback failed"), std::string::npos) << text;
  VOSK_LINK_SETTINGS settings;
  std::memset(&settings, 0, sizeof settings);
  settings.Size = 36;
  EXPECT_EQ(OxaGetLinkSettings(node->AdapterHandle, &settings), OXA_SUCCESS);
  EXPECT_EQ(settings.LoopbackMode, 0u);
  // Without a message buffer the run fails the same way and writes nothing.
  std::int32_t stop = 0;
  EXPECT_EQ(VoskPerformDiagnosticTest(node, nullptr, 0, kExternalLoopbackTest, &stop, request, 0), kNotReceived);
  // A request without counts is refused before the buffer is touched.
  ASSERT_TRUE(DiagStartLog(log, FJELK_DIAG_DEBUG_PASS_FAILURE));
  std::uint32_t none[11] = {};
  std::memset(message, 'x', sizeof message);
  EXPECT_EQ(VoskPerformDiagnosticTest(node, nullptr, 0, kExternalLoopbackTest, &stop, none,
                                      reinterpret_cast<std::uintptr_t>(message)),
            1u);
  EXPECT_EQ(message[0], 'x');
  EXPECT_NE(DiagLogText(log).find("Incorrect number of packets set for all supported speeds"), std::string::npos);
  DiagCloseNode(machine, list, node);
}

}  // namespace diag_fjelk_external_cancel_test
