// The receive checksum test on the 1G and 10G adapters in MAC loopback,
// through the test-only hook's ReceiveChecksumStatus double: good IPv4 header
// checksums come back verified good, corrupted ones verified bad. Each fault
// of the model's checksum check gives the test's status and failure line.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "diagnostics/src/tests/diag_engine_node.h"
#include "diagnostics/src/tests/diag_test_hook.h"
#include "diagnostics/src/voskdiag_rx_offload.h"
#include "sdk/oxa/src/device_i.h"

namespace diag_rx_checksum_test {

constexpr std::uint64_t kIpv4Preset = 0xFF1F0001;
constexpr std::uint32_t kRxChecksumOffload = 0x10;

// Folded ones' complement sum of the IPv4 header of an untagged frame.
std::uint16_t HeaderSum(const std::vector<std::uint8_t>& f) {
  const std::size_t ihl = std::size_t{f[14] & 0x0Fu} * 4;
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < ihl; i += 2) sum += std::uint32_t{f[14 + i]} << 8 | f[15 + i];
  while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(sum);
}

template <DiagFamily Family>
class RxChecksumNode : public DiagEngineNodeTest<Family> {
 protected:
  VOSK_TXRX_PARAMETERS ChecksumParameters(std::uint64_t packets) {
    VOSK_TXRX_PARAMETERS p = this->Parameters(packets);
    p.PacketFormat = kIpv4Preset;
    p.EnableOffloads = kRxChecksumOffload;
    p.DontResetAdapter = 1;
    return p;
  }
  OXA_STATUS Run(std::uint64_t packets) {
    this->MacLoopback();
    // The 1G record still names its default offloads after the reset that
    // cleared their registers: from none, the test's own mode takes effect.
    (void)OxaSetOffloadMode(this->handle(), 0);
    VOSK_TXRX_PARAMETERS p = ChecksumParameters(packets);
    std::int32_t stop = 0;
    return _VoskGenericTestRxChecksumOffload(this->node_, &p, nullptr, &stop);
  }
};

template <typename T>
class DiagRxChecksumTest : public RxChecksumNode<T::value> {};
using RxChecksumFamilies = testing::Types<DiagOneG, DiagTenG, DiagFortyG>;
TYPED_TEST_SUITE(DiagRxChecksumTest, RxChecksumFamilies, DiagFamilyNames);

// Four good frames, then four with the second byte of their header checksum
// raised by one: the hardware's verdicts are right for all eight, and the
// adapter is left out of loopback with its offloads off.
TYPED_TEST(DiagRxChecksumTest, GoodSumsAreVerifiedGoodAndCorruptedOnesBad) {
  this->StartLog(0x900000);
  EXPECT_EQ(this->Run(4), OXA_SUCCESS) << this->LogText();
  EXPECT_EQ(OxaGetEnabledOffloads(this->handle()), 0u);
  EXPECT_EQ(this->node_->TestState, 7u);
  const auto frames = this->Captured();
  ASSERT_EQ(frames.size(), 8u);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    ASSERT_GE(frames[i].size(), 34u);
    EXPECT_EQ(frames[i][12] << 8 | frames[i][13], 0x0800);
    if (i < 4) {
      EXPECT_EQ(HeaderSum(frames[i]), 0xFFFF);
      continue;
    }
    // One more in the low byte of the field (wrapping from 0xFF to 0x00):
    // the sum is off by one, or, after a wrap, by 0x100 less one.
    const std::uint16_t sum = HeaderSum(frames[i]);
    EXPECT_TRUE(sum == 0x0000 || sum == 0x0001 || sum == 0xFF00) << std::hex << sum;
  }
}

// No packets: both phases are empty and the test passes without sending.
TYPED_TEST(DiagRxChecksumTest, NoPacketsToSendPassesWithoutSending) {
  EXPECT_EQ(this->Run(0), OXA_SUCCESS);
  EXPECT_TRUE(this->Captured().empty());
}

// An empty ReceiveChecksumStatus slot ends phase 0 with "not implemented".
TYPED_TEST(DiagRxChecksumTest, AnEmptyStatusSlotIsNotImplemented) {
  VoskSetSlot<VOSK_SLOT_ReceivePacket>(this->node_, nullptr);
  EXPECT_EQ(this->Run(2), 0xC86A0003u);
  VoskSetSlot<VOSK_SLOT_ReceivePacket>(this->node_, diag_rx_status::ReceiveChecksumStatus);
  EXPECT_EQ(this->Captured().size(), 1u) << "the first frame went out, then the phase ended";
}

// One fault of the model's receive path per row, on the 1G and 10G models.
struct Fault {
  const char* knobs;          // the datapath's fields
  OXA_STATUS status;
  const char* line;
  std::size_t frames_sent;    // of PacketsToSend 3 a phase
};
inline constexpr char kUnverified[] = R"({"offload_faults": {"ip_unverified": true}})";
inline constexpr char kStuck[] = R"({"offload_faults": {"ip_error_stuck": true}})";
inline constexpr char kDead[] = R"({"offload_faults": {"ip_error_dead": true}})";
inline constexpr char kDropped[] = R"({"drop_every": 1})";

template <DiagFamily F, const char* Knobs>
struct FaultCase {
  static constexpr DiagFamily family = F;
  static constexpr const char* knobs = Knobs;
};

const Fault* FindFault(const char* knobs) {
  static const Fault kFaults[] = {
      {kUnverified, 0x486B701A, "IPv4 checksum test failed to set IPCS in RX descriptor.\n", 1},
      {kStuck, 0x486B701A, "IPv4 valid checksum set IPE bit in RX descriptor incorrectly.\n", 1},
      {kDead, 0x486B701A, "IPv4 invalid checksum test failed to set IPE bit in RX descriptor correctly.\n", 4},
      {kDropped, 0xC86B7014, "No packet received in IPV4 checksum test.\n", 1},
  };
  for (const Fault& f : kFaults)
    if (f.knobs == knobs) return &f;
  return nullptr;
}

template <typename C>
class DiagRxChecksumFaultTest : public RxChecksumNode<C::family> {
 protected:
  static void SetUpTestSuite() { RxChecksumNode<C::family>::Open(nlohmann::json::parse(C::knobs)); }
};
using FaultCases = testing::Types<FaultCase<DiagFamily::k1G, kUnverified>, FaultCase<DiagFamily::k1G, kStuck>,
                                  FaultCase<DiagFamily::k1G, kDead>, FaultCase<DiagFamily::k10G, kUnverified>,
                                  FaultCase<DiagFamily::k10G, kStuck>, FaultCase<DiagFamily::k10G, kDead>,
                                  FaultCase<DiagFamily::k10G, kDropped>>;
class FaultNames {
 public:
  template <typename C>
  static std::string GetName(int i) {
    return std::string(DiagFamilyName(C::family)) + "_" + std::to_string(i);
  }
};
TYPED_TEST_SUITE(DiagRxChecksumFaultTest, FaultCases, FaultNames);

TYPED_TEST(DiagRxChecksumFaultTest, TheFaultGivesItsStatusAndLine) {
  const Fault* fault = FindFault(TypeParam::knobs);
  ASSERT_NE(fault, nullptr);
  SCOPED_TRACE(TypeParam::knobs);
  this->StartLog(0x800000);
  EXPECT_EQ(this->Run(3), fault->status);
  const std::string log = this->LogText();
  EXPECT_NE(log.find(fault->line), std::string::npos) << log;
  EXPECT_EQ(this->Captured().size(), fault->frames_sent) << "a failing phase ends at its first frame";
  EXPECT_EQ(OxaGetEnabledOffloads(this->handle()), 0u);
}

}  // namespace diag_rx_checksum_test
