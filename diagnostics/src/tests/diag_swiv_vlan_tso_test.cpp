// The library's VLAN (22) and segmentation (19) tests on the switch PEP
// alone, through VoskPerformDiagnosticTest.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/tests/diag_swiv_node.h"
#include "diagnostics/src/voskapi_runner.h"
#include "sim/devices/swiv_datapath.h"
#include "sim/devices/swiv_model.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/pci.h"

namespace {

constexpr VOSK_TEST_ID kSwivVtVlan = 22;
constexpr VOSK_TEST_ID kSwivVtTso = 19;
constexpr std::uint32_t kSwivVtLogMask = 0x00900000u | 0x00800000u | 0x00100000u | 0x00010000u;

// The operator's stop once the node has sent `after` frames.
struct SwivVtStopper {
  VOSK_ADAPTER_NODE* node;
  std::int32_t stop;
  std::uint64_t after;
};
void SwivVtStopOnceSent(void* context) {
  auto* s = static_cast<SwivVtStopper*>(context);
  if (s->node->Statistics.PacketsSent >= s->after) s->stop = 1;
}

class SwivVtNode : public SwivDiagPepNode {
 public:
  SwivVtNode() : SwivDiagPepNode(nlohmann::json::object(), kSwivVtLogMask) {}
  // Runs a test, stopped by the operator once `after` frames were sent
  // (0: not stopped).
  OXA_STATUS Run(VOSK_TEST_ID id, std::uint64_t after) {
    SwivVtStopper stopper{node(), 0, after};
    if (after != 0) (void)VoskRegisterTestCallback(node(), SwivVtStopOnceSent, 1, &stopper);
    const OXA_STATUS status = VoskPerformDiagnosticTest(node(), nullptr, 0, id, &stopper.stop, nullptr, 0);
    if (after != 0) (void)VoskUnregisterTestCallback(node());
    return status;
  }
};

std::size_t SwivVtCount(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The test's frames carry their own 802.1Q tag (VLAN 1) and are sent with
// an outer tag of each enabled id in turn: the filter the family sets up
// leaves 1-31 and 64-4063 enabled, and each comes back with its outer tag
// stripped into the write-back. The id sequence then wraps to 0, which the
// transmit descriptor cannot carry (its VLAN field of 0 asks for no tag):
// the frame goes out with only its own tag, and that is the one the switch
// strips and reports. About 2 s under the sanitizers: the wrap comes after
// all 4031 ids.
TEST(SwivDiagVlan, EveryEnabledIdComesBackStrippedUntilTheIdWrapsToZero) {
  SwivVtNode bench;
  ASSERT_NE(bench.node(), nullptr);
  EXPECT_EQ(bench.Run(kSwivVtVlan, 0), 0x486B7020u);
  const std::string log = bench.Log();
  EXPECT_EQ(SwivVtCount(log, "Received packet and stripped VLAN tag: 0x"), 4031u) << log.substr(0, 4000);
  char line[96];
  for (const unsigned id : {0x001u, 0x01Fu, 0x040u, 0xFDFu}) {
    std::snprintf(line, sizeof line, "Received packet and stripped VLAN tag: 0x%04X\n", id);
    EXPECT_EQ(SwivVtCount(log, line), 1u) << line;
  }
  for (const unsigned id : {0x020u, 0x03Fu, 0xFE0u}) {
    std::snprintf(line, sizeof line, "Received packet and stripped VLAN tag: 0x%04X\n", id);
    EXPECT_EQ(log.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(SwivVtCount(log, "Error in expected VLAN tag in received packet.  Expected = 0x0000, Received = 0x0001\n"),
            1u)
      << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
  EXPECT_EQ(log.find("Running VLAN test with disabled VIDs"), std::string::npos);
  EXPECT_EQ(bench.datapath().frames_received, 4032u);
  EXPECT_EQ(bench.datapath().dropped_vlan, 0u);
  EXPECT_TRUE(bench.datapath().misuse.empty());
}

// The segmentation test hands the adapter the library's offload record
// (segment size at byte 20): the family programs that segment size and the
// header bytes into the descriptor and the switch cuts each large frame into
// the segments the test expects, each matching at its first check. Stopped
// after 120 frames (the whole run of 50000 is about a minute under the
// sanitizers).
TEST(SwivDiagTso, TheSwitchSegmentsEachFrameAsTheTestExpects) {
  SwivVtNode bench;
  ASSERT_NE(bench.node(), nullptr);
  const std::uint64_t sent_before = bench.node()->Statistics.PacketsSent;
  EXPECT_EQ(bench.Run(kSwivVtTso, sent_before + 120), 0u);
  const std::string log = bench.Log();
  EXPECT_NE(log.find("Calling Preconfigured Tso Test\n"), std::string::npos);
  EXPECT_EQ(log.find("Packet fails check"), std::string::npos) << log.substr(0, 4000);
  EXPECT_EQ(log.find("Packet failed validation"), std::string::npos) << log.substr(0, 4000);
  const std::uint64_t frames = bench.node()->Statistics.PacketsSent - sent_before;
  EXPECT_GE(frames, 120u);
  // Random sizes up to the largest frame: most are cut, into several
  // segments each, and every segment came back.
  EXPECT_GT(bench.datapath().frames_received, 4 * frames);
  EXPECT_EQ(bench.datapath().frames_received, bench.datapath().frames_sent);
  EXPECT_TRUE(bench.datapath().misuse.empty());
}

}  // namespace
