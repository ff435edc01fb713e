// The RSS offload test on the 10G and 40G models, which hash each frame with
// the key the SDK programmed into their key registers: it passes with every
// lookup-table entry and leaves the last frame's hash in the adapter record;
// on the 10G model a frame put on the wrong queue, a wrong hash and a wrong
// type each fail it with its own line. The flow table's frames, as the
// packet builder makes them, hash to the table's values.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "diagnostics/src/tests/diag_engine_node.h"
#include "diagnostics/src/tests/diag_test_hook.h"
#include "diagnostics/src/voskdiag_rss.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicegen_i.h"

namespace diag_rss_pass_test {

constexpr std::uint32_t kRssOffload = 0x1000000;

// The test's own Toeplitz hash with the standard 40-byte key.
std::uint32_t Toeplitz(const std::vector<std::uint8_t>& input) {
  static constexpr std::uint8_t kKey[40] = {0x6d, 0x5a, 0x56, 0xda, 0x25, 0x5b, 0x0e, 0xc2, 0x41, 0x67,
                                            0x25, 0x3d, 0x43, 0xa3, 0x8f, 0xb0, 0xd0, 0xca, 0x2b, 0xcb,
                                            0xae, 0x7b, 0x30, 0xb4, 0x77, 0xcb, 0x2d, 0xa3, 0x80, 0x30,
                                            0xf2, 0x0c, 0x6a, 0x42, 0xb7, 0x3b, 0xbe, 0xac, 0x01, 0xfa};
  std::uint32_t hash = 0;
  for (std::size_t bit = 0; bit < input.size() * 8; ++bit) {
    if ((input[bit / 8] & (0x80u >> (bit % 8))) == 0) continue;
    std::uint32_t window = 0;
    for (std::size_t k = 0; k < 32; ++k) {
      const std::size_t b = bit + k;
      window = window << 1 | ((kKey[b / 8] >> (7 - b % 8)) & 1u);
    }
    hash ^= window;
  }
  return hash;
}

// The hash input of a frame as it is on the wire (IPv4 or IPv6, ports when
// TCP follows), and whether TCP follows.
std::vector<std::uint8_t> HashInput(const std::uint8_t* frame, bool* tcp) {
  const std::uint16_t type = static_cast<std::uint16_t>(frame[12] << 8 | frame[13]);
  std::size_t addresses = 0, bytes = 0, l4 = 0;
  std::uint8_t protocol = 0;
  if (type == 0x0800) {
    addresses = 26;
    bytes = 8;
    l4 = 14 + 4 * (frame[14] & 0xFu);
    protocol = frame[23];
  } else if (type == 0x86DD) {
    addresses = 22;
    bytes = 32;
    l4 = 54;
    protocol = frame[20];
  }
  std::vector<std::uint8_t> input(frame + addresses, frame + addresses + bytes);
  *tcp = protocol == 6;
  if (*tcp) input.insert(input.end(), frame + l4, frame + l4 + 4);
  return input;
}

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
  std::uint32_t Entries() {
    std::uint32_t queues = 0, entries = 0;
    EXPECT_EQ(OxaGetRssHwSpecs(this->handle(), &queues, &entries), OXA_SUCCESS);
    return entries;
  }
};

template <typename T>
class DiagRssPassTest : public RssNode<T::value> {};
using PassFamilies = testing::Types<DiagTenG, DiagFortyG>;
TYPED_TEST_SUITE(DiagRssPassTest, PassFamilies, DiagFamilyNames);

// One frame per table entry, each on its predicted queue with its type and
// hash; the adapter record keeps the hash of the last one.
TYPED_TEST(DiagRssPassTest, EveryEntryPassesWithItsFlowsHash) {
  using T = TypeParam;
  const std::uint32_t entries = this->Entries();
  ASSERT_GT(entries, VOSK_RSS_TEST_FLOW_COUNT) << "the flows are used more than once";
  this->StartLog(0x900000);
  EXPECT_EQ(this->Run(), OXA_SUCCESS) << this->LogText();
  // The 40G family keeps its own transmit descriptor: the refusal is logged
  // and the test goes on.
  EXPECT_EQ(this->LogText().find("_VoskGenericTestRssOffload: Can't set Tx descriptor type\n") != std::string::npos,
            T::value == DiagFamily::k40G);
  EXPECT_EQ(this->Captured().size(), entries);
  const OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(this->handle());
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->PlaxenSettings.Setting2, VoskRssTestFlows[(entries - 1) % VOSK_RSS_TEST_FLOW_COUNT].ExpectedHash);
  EXPECT_EQ(OxaGetEnabledOffloads(this->handle()), 0u);
}

// Every flow's frame, as the builder makes it with RSS on, carries the
// addresses and ports whose hash the table holds; the first two are the
// published example's.
class DiagRssFlowFramesTest : public RssNode<DiagFamily::k10G> {};

TEST_F(DiagRssFlowFramesTest, EveryFlowsFrameHashesToItsTableValue) {
  MacLoopback();
  ASSERT_EQ(OxaSetOffloadMode(handle(), kRssOffload), OXA_SUCCESS);
  VOSK_TXRX_PARAMETERS p = Parameters(0);
  std::vector<std::uint8_t> frame(VOSK_PACKET_BUFFER_SIZE + VOSK_PACKET_BUFFER_TRAILER_ROOM);
  for (std::uint32_t f = 0; f < VOSK_RSS_TEST_FLOW_COUNT; ++f) {
    SCOPED_TRACE(f);
    const VOSK_RSS_FLOW_ENTRY& flow = VoskRssTestFlows[f];
    ASSERT_GT(_VoskGenerateRssTestPacket(node_, &p, VoskRssTestFlows, f, node_->MacAddress, frame.data()), 54);
    bool tcp = false;
    EXPECT_EQ(Toeplitz(HashInput(frame.data(), &tcp)), flow.ExpectedHash);
    EXPECT_EQ(tcp, flow.FlowType == 1 || flow.FlowType == 3);
  }
  (void)OxaSetOffloadMode(handle(), 0);
  const std::uint8_t published[] = {66, 9, 149, 187, 161, 142, 100, 80, 2794 >> 8, 2794 & 0xFF, 1766 >> 8, 1766 & 0xFF};
  EXPECT_EQ(Toeplitz({published, published + 12}), 0x51CCC178u);
  EXPECT_EQ(Toeplitz({published, published + 8}), 0x323E8FC2u);
}

// One fault of the 10G model's RSS per row: each fails at the first flow.
struct Fault {
  const char* knobs;
  const char* line;
};
inline constexpr char kWrongQueue[] = R"({"rss_faults": {"queue": true}})";
inline constexpr char kWrongHash[] = R"({"rss_faults": {"hash": true}})";
inline constexpr char kWrongType[] = R"({"rss_faults": {"type": true}})";

const Fault* FindFault(const char* knobs) {
  static const Fault kFaults[] = {
      {kWrongQueue, "_VoskGenericTestRssOffload: Packet erroneously received in queue 0 in RSS test\n"},
      {kWrongHash, "_VoskGenericTestRssOffload: Hardware didnot calculate the right HASH for the Packet in RSS test\n"},
      {kWrongType, "_VoskGenericTestRssOffload: Hardware has the wrong RSSTYPE in RSS test\n"},
  };
  for (const Fault& f : kFaults)
    if (f.knobs == knobs) return &f;
  return nullptr;
}

template <const char* Knobs>
struct FaultCase {
  static constexpr const char* knobs = Knobs;
};

template <typename C>
class DiagRssFaultTest : public RssNode<DiagFamily::k10G> {
 protected:
  static void SetUpTestSuite() { RssNode<DiagFamily::k10G>::Open(nlohmann::json::parse(C::knobs)); }
};
using FaultCases = testing::Types<FaultCase<kWrongQueue>, FaultCase<kWrongHash>, FaultCase<kWrongType>>;
TYPED_TEST_SUITE(DiagRssFaultTest, FaultCases);

TYPED_TEST(DiagRssFaultTest, TheFaultGivesItsStatusAndLine) {
  const Fault* fault = FindFault(TypeParam::knobs);
  ASSERT_NE(fault, nullptr);
  SCOPED_TRACE(TypeParam::knobs);
  this->StartLog(0x900000);
  EXPECT_EQ(this->Run(), 0x486B701Au);
  const std::string log = this->LogText();
  EXPECT_NE(log.find(fault->line), std::string::npos) << log;
  EXPECT_EQ(this->Captured().size(), 1u) << "the test ends at the first flow";
}

}  // namespace diag_rss_pass_test
