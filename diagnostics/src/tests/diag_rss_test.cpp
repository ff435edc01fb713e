// The RSS offload test's flow table (its first entries are the published
// example of the standard key) and its answer on an adapter without RSS.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "diagnostics/src/tests/diag_engine_node.h"
#include "diagnostics/src/tests/diag_test_hook.h"
#include "diagnostics/src/voskdiag_rss.h"
#include "sdk/oxa/src/device_i.h"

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

}  // namespace diag_rss_test
