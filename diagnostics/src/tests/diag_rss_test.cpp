// The RSS offload test's flow table (its first entries are the published
// example of the standard key) and its answer on an adapter without RSS.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "diagnostics/src/tests/diag_engine_node.h"
#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/tests/ieee_varn_node.h"
#include "diagnostics/src/tests/diag_test_hook.h"
#include "diagnostics/src/voskdiag_rss.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace diag_rss_test {

constexpr std::uint32_t kRssOffload = 0x1000000;

template <DiagFamily Family>
class RssNode : public DiagEngineNodeTest<Family> {
 protected:
  OXA_STATUS Run() {
    this->MacLoopback();
    VOSK_TXRX_PARAMETERS p = this->Parameters(0);
    p.EnableOffloads = kRssOffload;
    p.DontResetAdapter = 1;
    std::int32_t stop = 0;
    return _VoskGenericTestRssOffload(this->node_, &p, nullptr, &stop);
  }
};

// The published examples, as the table holds them.
TEST(DiagRssFlows, TheFirstEntriesAreThePublishedExample) {
  const VOSK_RSS_FLOW_ENTRY& tcp = VoskRssTestFlows[0];
  const VOSK_RSS_FLOW_ENTRY& ip = VoskRssTestFlows[1];
  EXPECT_EQ(tcp.SourceAddress[3], 0x420995BBu);       // 66.9.149.187
  EXPECT_EQ(tcp.DestinationAddress[3], 0xA18E6450u);  // 161.142.100.80
  EXPECT_EQ(tcp.SourcePort, 2794);
  EXPECT_EQ(tcp.DestinationPort, 1766);
  EXPECT_EQ(tcp.ExpectedHash, 0x51CCC178u);
  EXPECT_EQ(tcp.FlowType, 1);
  EXPECT_EQ(ip.ExpectedHash, 0x323E8FC2u);
  EXPECT_EQ(ip.FlowType, 2);
}

// An adapter that cannot report its RSS limits (the 1G Hosmi has no RSS)
// answers 1 before anything is sent.
class DiagRssUnsupportedTest : public RssNode<DiagFamily::k1G> {};

TEST_F(DiagRssUnsupportedTest, NoLimitsAnswerOneWithoutSending) {
  StartLog(0x100000);
  EXPECT_EQ(Run(), 1u);
  EXPECT_NE(LogText().find("_VoskGenericTestRssOffload: Can't get parameters needed for RSS test\n"),
            std::string::npos);
  EXPECT_TRUE(Captured().empty());
}

// The first 10G generation reports its RSS limits with no RSS queue: the
// queue prediction would divide by zero, so the test answers 1 as without
// limits and sends nothing.
TEST(DiagRssNoQueues, ZeroRssQueuesAnswerOneWithoutSending) {
  sim::TempMachine* machine = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
  VOSK_ADAPTER_NODE* node = DiagOpenFirstNode(IeeeOneVarnMachine(VARN_DEV_ID_SULVEK_BACKPLANE_A, nlohmann::json::object()),
                                              VOSK_INIT_FLAG_TXRX, machine, list);
  ASSERT_NE(node, nullptr);
  std::uint32_t queues = 7, entries = 0;
  ASSERT_EQ(OxaGetRssHwSpecs(node->AdapterHandle, &queues, &entries), OXA_SUCCESS);
  ASSERT_EQ(queues, 0u);
  VOSK_TXRX_PARAMETERS* p = VoskAllocateTxrxParameters(1);
  ASSERT_NE(p, nullptr);
  p->EnableOffloads = kRssOffload;
  p->IgnoreLinkStatus = 1;
  const std::filesystem::path log = machine->directory() / "rss.log";
  ASSERT_TRUE(DiagStartLog(log, 0x900000));
  const std::uint64_t sent = node->Statistics.PacketsSent;
  std::int32_t stop = 0;
  EXPECT_EQ(_VoskGenericTestRssOffload(node, p, nullptr, &stop), 1u);
  const std::string text = DiagLogText(log);
  OxaCloseDebugLogFile();
  OxaSetDebugPrintMask(0);
  EXPECT_NE(text.find("_VoskGenericTestRssOffload: Can't get parameters needed for RSS test\n"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("Starting RSS test"), std::string::npos) << text;
  EXPECT_EQ(node->Statistics.PacketsSent, sent);
  OxaFreeMemory(p, __FILE__, __LINE__);
  DiagCloseNode(machine, list, node);
}

}  // namespace diag_rss_test
