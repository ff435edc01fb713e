// The RSC offload test on the 10G model, which coalesces in-order segments
// of one TCP flow on a queue with RSC on: healthy, every flow comes back
// whole and marked with its segment count; one knob per failure path (no
// coalescing, a segment's payload left out, nothing received); and the
// receive capacity: a coalesced packet received after a short one is not
// cut to the short one's length.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_engine_node.h"
#include "diagnostics/src/tests/diag_test_hook.h"
#include "diagnostics/src/voskdiag_rsc.h"
#include "diagnostics/src/voskpacket_segment.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace diag_rsc_test {

constexpr const char kPass[] = "RSC Offload: Received RSC packet validated against source. PASS!\n";
constexpr const char kNoMatch[] = "RSC Offload: Received RSC packet did not match source packet as expected.\n";
constexpr const char kNotRsc[] = "RSC Offload: Packet received was not an RSC packet.\n";
constexpr const char kNothing[] =
    "RSC Offload: No Packets Received or memory not allocated for receive buffer.\n";

template <const char* Knobs>
class RscNode : public DiagEngineNodeTest<DiagFamily::k10G> {
 protected:
  static void SetUpTestSuite() { Open(nlohmann::json::parse(Knobs)); }
  // The record the feature entry builds for the test (1800-byte TCP frames).
  OXA_STATUS Run() {
    MacLoopback();
    VOSK_TXRX_PARAMETERS p = Parameters(0);
    p.PacketSize = 1800;
    p.PacketFormat = 0xFF060001;
    p.EnableOffloads = 0x20000;
    p.DontResetAdapter = 1;
    p.VerifyReceiveData = 0;
    std::int32_t stop = 0;
    StartLog(0x100000);
    return _VoskGenericTestRscOffload(node_, &p, nullptr, &stop);
  }
  std::size_t Count(const std::string& log, const std::string& line) {
    std::size_t n = 0;
    for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  }
};

inline constexpr char kHealthy[] = "{}";
class DiagRscTest : public RscNode<kHealthy> {};

// Three flows of three segments each, sent interleaved, come back as three
// whole packets, each marked with its three segments.
TEST_F(DiagRscTest, EveryFlowComesBackWholeAndMarked) {
  EXPECT_EQ(Run(), OXA_SUCCESS);
  const std::string log = LogText();
  EXPECT_NE(log.find("RSC Offload: Sending packet segments. 9 Segments created\n"), std::string::npos) << log;
  EXPECT_EQ(Count(log, kPass), 3u) << log;
  EXPECT_EQ(Count(log, "Descriptor value: "), 3u);
  // Bits 17-20 of the first word hold the count: 3 << 17 with the TCP/IPv4 packet type.
  EXPECT_EQ(Count(log, "'00060110\n"), 3u) << log;
  EXPECT_EQ(Captured().size(), 9u);
  EXPECT_EQ(OxaGetEnabledOffloads(handle()), 0u);
  EXPECT_TRUE(log.find("Exiting RSC Offload test with status 0.\n") != std::string::npos);
}

// A flow whose segment buffer cannot be had: 0xC86A0002 before anything is
// sent, the flows already made freed again (the leak check sees the rest).
TEST_F(DiagRscTest, AFlowWithoutRoomFailsBeforeSending) {
  for (const std::uint32_t flow : {0u, 2u}) {
    SCOPED_TRACE(flow);
    _OxaFailAllocationsOfSize(VOSK_SEGMENT_BUFFER_SIZE, flow, 1);
    EXPECT_EQ(Run(), 0xC86A0002u);
    _OxaFailAllocationsOfSize(0, 0, 0);
    EXPECT_TRUE(Captured().empty());
    EXPECT_EQ(LogText().find("Segments created"), std::string::npos);
  }
}

TEST_F(DiagRscTest, MissingArgumentsAnswerOne) {
  VOSK_TXRX_PARAMETERS p = Parameters(0);
  std::int32_t stop = 0;
  EXPECT_EQ(_VoskGenericTestRscOffload(nullptr, &p, nullptr, &stop), 1u);
  EXPECT_EQ(_VoskGenericTestRscOffload(node_, nullptr, nullptr, &stop), 1u);
}

// The descriptor mark alone decides.
TEST(DiagRscDescriptor, BitsSeventeenToTwentyMarkACoalescedPacket) {
  struct Case {
    std::uint32_t word;
    bool coalesced;
  };
  for (const Case c : {Case{0x00000000, false}, Case{0x0001FFFF, false}, Case{0x00020000, true},
                       Case{0x00100000, true}, Case{0x00200000, false}, Case{0xFFE1FFFF, false},
                       Case{0xFFFFFFFF, true}}) {
    std::uint8_t d[16] = {};
    for (int b = 0; b < 4; ++b) d[b] = static_cast<std::uint8_t>(c.word >> (8 * b));
    EXPECT_EQ(_VoskIsRscDescriptor(d), c.coalesced) << std::hex << c.word;
  }
  EXPECT_FALSE(_VoskIsRscDescriptor(nullptr));
}

// One failure path per knob.
struct Fault {
  const char* knobs;
  OXA_STATUS status;
  const char* line;
};
inline constexpr char kDead[] = R"({"rsc": {"dead": true}})";
inline constexpr char kLoseSegment[] = R"({"rsc": {"lose_segment": true}})";
inline constexpr char kDropped[] = R"({"drop_every": 1})";

const Fault* FindFault(const char* knobs) {
  static const Fault kFaults[] = {
      {kDead, 0xC86B7023, kNotRsc},
      {kLoseSegment, 0x486B701A, kNoMatch},
      {kDropped, 0xC86B7014, kNothing},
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
class DiagRscFaultTest : public RscNode<C::knobs> {};
using FaultCases = testing::Types<FaultCase<kDead>, FaultCase<kLoseSegment>, FaultCase<kDropped>>;
TYPED_TEST_SUITE(DiagRscFaultTest, FaultCases);

TYPED_TEST(DiagRscFaultTest, TheFaultGivesItsStatusAndLine) {
  const Fault* fault = FindFault(TypeParam::knobs);
  ASSERT_NE(fault, nullptr);
  SCOPED_TRACE(TypeParam::knobs);
  EXPECT_EQ(this->Run(), fault->status);
  const std::string log = this->LogText();
  EXPECT_NE(log.find(fault->line), std::string::npos) << log;
  EXPECT_EQ(log.find(kPass), std::string::npos);
}

// Two flows coalesced, the third's segments passed as they came: the short
// plain segments arrive first, then the coalesced packets. A later match
// sets the result back to 0.
inline constexpr char kTwoContexts[] = R"({"rsc": {"contexts": 2}})";
class DiagRscTwoContextsTest : public RscNode<kTwoContexts> {};

TEST_F(DiagRscTwoContextsTest, PlainSegmentsFirstThenTheCoalescedPackets) {
  EXPECT_EQ(Run(), OXA_SUCCESS);
  const std::string log = LogText();
  EXPECT_EQ(Count(log, kNotRsc), 3u) << log;
  EXPECT_EQ(Count(log, kPass), 2u) << log;
  EXPECT_LT(log.rfind(kNotRsc), log.find(kPass));
}

// The same with the second segment's payload left out: the coalesced
// packet differs from its flow only past the first segment, beyond the
// length of the short segment received before it. Only a receive that may
// take the whole packet sees the difference.
inline constexpr char kTwoContextsLosing[] = R"({"rsc": {"contexts": 2, "lose_segment": true}})";
class DiagRscCapacityTest : public RscNode<kTwoContextsLosing> {};

TEST_F(DiagRscCapacityTest, ACoalescedPacketAfterAShortOneIsComparedWhole) {
  EXPECT_EQ(Run(), 0x486B701Au);
  const std::string log = LogText();
  EXPECT_NE(log.find(kNoMatch), std::string::npos) << log;
  EXPECT_EQ(log.find(kPass), std::string::npos) << log;
}

}  // namespace diag_rsc_test
