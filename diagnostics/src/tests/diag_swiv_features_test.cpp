// The library's feature tests the switch family's table installs, through
// VoskPerformDiagnosticTest on the default machine's switch PEP alone: the
// RSS test (each flow on the queue the redirection table names, with its
// hash type and hash) and the receive-address filter test, which the family
// cannot pass: it programs no receive address, so in switch loopback every
// frame comes back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/tests/diag_swiv_node.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskdiag_rss.h"
#include "sim/devices/swiv_datapath.h"
#include "sim/devices/swiv_model.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/pci.h"

namespace {

constexpr VOSK_TEST_ID kSwivFtRxFilters = 31;
constexpr VOSK_TEST_ID kSwivFtRss = 41;
constexpr std::uint32_t kSwivFtLogMask = 0x00900000u | 0x00100000u | 0x00010000u;

class SwivFtNode : public SwivDiagPepNode {
 public:
  explicit SwivFtNode(const nlohmann::json& model = nlohmann::json::object())
      : SwivDiagPepNode(model, kSwivFtLogMask) {}
  OXA_STATUS Run(VOSK_TEST_ID id) {
    std::int32_t stop = 0;
    return VoskPerformDiagnosticTest(node(), nullptr, 0, id, &stop, nullptr, 0);
  }
};

std::size_t SwivFtCount(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The test sends one frame per entry of the 128-entry table, flows 0-87 and
// then 0-39 again. The switch passes every flow (queue, hash type and hash)
// until the knob's frame, the 120th (flow 31 in its second round), which it
// writes back with a wrong hash: the run ends there with the validation
// status and the hash lines. One run shows both: each run sets up and frees
// the 128 receive queues, about 8 s of CPU under the sanitizers.
TEST(SwivDiagFeatures, RssPassesEveryFlowUntilTheSwitchWritesAWrongHash) {
  SwivFtNode bench({{"rss_wrong_hash_frame", 120}});
  ASSERT_NE(bench.node(), nullptr);
  EXPECT_EQ(bench.Run(kSwivFtRss), 0x486B701Au);
  const std::string log = bench.Log();
  EXPECT_NE(log.find("_VoskGenericTestRssOffload: Starting RSS test\n"), std::string::npos) << log;
  EXPECT_EQ(bench.datapath().frames_hashed, 120u);
  EXPECT_EQ(bench.datapath().frames_received, 120u);
  EXPECT_EQ(log.find("RDTABLE did not get configured right"), std::string::npos) << log;
  EXPECT_EQ(log.find("No packet received in RSS offload test"), std::string::npos) << log;
  EXPECT_EQ(log.find("wrong RSSTYPE"), std::string::npos) << log;
  EXPECT_EQ(SwivFtCount(log, "Hardware didnot calculate the right HASH for the Packet in RSS test\n"), 1u) << log;
  // The hash written back differs from flow 31's in bit 0 only.
  const std::uint32_t expected = VoskRssTestFlows[31].ExpectedHash;
  char line[128];
  std::snprintf(line, sizeof line, "_VoskGenericTestRssOffload:  Packet entry 31 Hardware Hash %x Expected Hash %x\n",
                expected ^ 1u, expected);
  EXPECT_NE(log.find(line), std::string::npos) << log;
  EXPECT_TRUE(bench.datapath().misuse.empty());
}

// Without receive-address programming every frame of a phase comes back:
// the seven sent and the one sent again in promiscuous mode, 8 counted, so
// both phases fail as the test's negative check expects of filters that pass
// everything.
TEST(SwivDiagFeatures, ReceiveFiltersPassEveryFrameOnTheSwitch) {
  SwivFtNode bench;
  ASSERT_NE(bench.node(), nullptr);
  EXPECT_EQ(bench.Run(kSwivFtRxFilters), 0xC86B7022u);
  const std::string log = bench.Log();
  EXPECT_EQ(SwivFtCount(log, "Entering =EMPTY= _OxaSwivSetAdapterMacAddress\n"), 12u) << log;
  EXPECT_EQ(SwivFtCount(log, "_VoskGenericTestRxFilters: Debug: Sent 7 packets received 8 packets\n"), 2u) << log;
  EXPECT_EQ(SwivFtCount(log, "_VoskGenericTestRxFilters: Error: Received unexpected packets. Negative test failure\n"),
            2u)
      << log;
  // Each phase's frames were taken off the ring: 16 came back, none left.
  EXPECT_EQ(bench.datapath().frames_received, 16u);
  EXPECT_TRUE(bench.datapath().misuse.empty());
}

}  // namespace
