// The 40G loopback engine's reset-and-continue budget for a small request:
// at least three rounds whatever few packets were asked for; and its answer
// to a missing node or parameter record.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/tests/diag_test_hook.h"
#include "sdk/oxa/adapters/module5/fjelk_d.h"
#include "sdk/oxa/adapters/module5/fjelk_d_tests.h"

namespace diag_fjelk_loopback_rounds_test {

constexpr OXA_STATUS kNotReceived = 0xC86B7014;

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A loop losing every second frame: each round gets one frame through, so
// the engine resets and continues until its rounds run out. 100 packets
// asked for are fewer than one round's 5000, which still allows three.
TEST(FjelkLoopbackRounds, ASmallRequestStillGetsThreeRounds) {
  nlohmann::json d = DiagDefaultMachineBus(0x18, {{"datapath", {{"loopback_line", {{"drop_every", 2}}}}}});
  sim::TempMachine* machine = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
  VOSK_ADAPTER_NODE* node = DiagOpenFirstNode(d, diag_test_hook::kFortyGTrafficInitFlags, machine, list);
  ASSERT_NE(node, nullptr);
  const std::filesystem::path log = machine->directory() / "rounds.log";
  ASSERT_TRUE(DiagStartLog(log, FJELK_DIAG_DEBUG_FAILURE | FJELK_DIAG_DEBUG_PROGRESS));
  VOSK_TXRX_PARAMETERS p;
  std::memset(&p, 0, sizeof p);
  p.PacketsToSend = 100;
  p.PacketsToReceive = 100;
  p.PacketSize = 128;
  p.PacketFormat = 0xFF020000;
  p.VerifyReceiveData = 1;
  std::int32_t stop = 0;
  EXPECT_EQ(_VoskFjelkTestMacLoopback(node, &p, nullptr, 0, nullptr, &stop), kNotReceived);
  const std::string text = DiagLogText(log);
  EXPECT_EQ(Count(text, "  Resetting and continuing. Packets Sent: "), 3u) << text;
  EXPECT_NE(text.find("  Too many times a packet was expected and not received.\n"), std::string::npos) << text;
  // Without a node or a record nothing runs.
  EXPECT_EQ(_VoskFjelkLoopback(nullptr, &p, nullptr, 0, 0, &stop), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_VoskFjelkLoopback(node, nullptr, nullptr, 0, 0, &stop), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_VoskFjelkTestLoopback(nullptr, &p, nullptr, 0, 0, &stop, 1), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_VoskFjelkTestLoopback(node, nullptr, nullptr, 0, 0, &stop, 1), OXA_INVALID_PARAMETER);
  DiagCloseNode(machine, list, node);
}

}  // namespace diag_fjelk_loopback_rounds_test
