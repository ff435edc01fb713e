// The SCTP CRC offload tests in MAC loopback through the test-only hook's
// SCTP CRC check double: on transmit the adapter inserts the CRC-32C (tshark
// accepts every one in the capture), on receive it flags a corrupted CRC and
// only a corrupted one. Each fault of the 10G model's SCTP path gives the
// test's failure.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "diagnostics/src/tests/diag_engine_node.h"
#include "diagnostics/src/tests/diag_test_hook.h"
#include "diagnostics/src/voskdiag_sctp.h"
#include "sdk/oxa/src/device_i.h"
#include "sim/pcap_writer.h"
#include "sim/tests/tshark_check.h"

namespace diag_sctp_crc_test {

constexpr std::uint32_t kTxCrcOffload = 0x200000;
constexpr std::uint32_t kRxCrcOffload = 0x400000;

template <DiagFamily Family>
class SctpNode : public DiagEngineNodeTest<Family> {
 protected:
  OXA_STATUS Run(bool transmit) {
    this->MacLoopback();
    VOSK_TXRX_PARAMETERS p = this->Parameters(0);
    p.EnableOffloads = transmit ? kTxCrcOffload : kRxCrcOffload;
    p.DontResetAdapter = 1;
    p.AcceptBroadcastPackets = 1;
    std::int32_t stop = 0;
    const OXA_STATUS result = transmit ? _VoskGenericTestSctpTxCrcOffload(this->node_, &p, nullptr, &stop)
                                       : _VoskGenericTestSctpRxCrcOffload(this->node_, &p, nullptr, &stop);
    EXPECT_EQ(p.PacketFormat, 0xFF0C0001u) << "the plain SCTP preset";
    return result;
  }
  // tshark's verdict on the SCTP checksum of each frame sent since MacLoopback().
  std::vector<std::string> CrcVerdicts() {
    const auto frames = this->Captured();
    const std::filesystem::path path = this->machine_->directory() / "sctp.pcap";
    std::filesystem::remove(path);
    sim::PcapWriter writer;
    writer.SetPath(path.string());
    std::uint64_t at_ns = 0;
    for (const auto& frame : frames) writer.Write(frame, at_ns += 1000);
    std::vector<sim_test::TsharkFrame> verdicts;
    EXPECT_TRUE(sim_test::TsharkFrames(path, sim_test::kTsharkAllChecks, {"sctp.checksum.status"}, &verdicts));
    std::vector<std::string> out;
    for (const auto& v : verdicts) out.push_back(v.protocols.find("sctp") != std::string::npos ? v.fields[0] : "?");
    return out;
  }
};

template <typename T>
class DiagSctpTxCrcTest : public SctpNode<T::value> {};
// Not the 1G adapter: its model has no SCTP offload.
using SctpTxFamilies = testing::Types<DiagTenG, DiagFortyG>;
TYPED_TEST_SUITE(DiagSctpTxCrcTest, SctpTxFamilies, DiagFamilyNames);

// 100 frames, each judged good by the family's check; tshark finds the
// CRC the adapter inserted good in every one.
TYPED_TEST(DiagSctpTxCrcTest, EveryFrameLeavesWithAGoodCrc) {
  this->StartLog(0x900000);
  EXPECT_EQ(this->Run(true), OXA_SUCCESS) << this->LogText();
  EXPECT_EQ(OxaGetEnabledOffloads(this->handle()), 0u);
  const std::vector<std::string> verdicts = this->CrcVerdicts();
  ASSERT_EQ(verdicts.size(), 100u);
  for (std::size_t i = 0; i < verdicts.size(); ++i) EXPECT_EQ(verdicts[i], "1") << "frame " << i;
}

// Without the family's check the first frame ends the test as not implemented.
TYPED_TEST(DiagSctpTxCrcTest, WithoutTheFamilysCheckTheTestIsNotImplemented) {
  VoskSetSlot<VOSK_SLOT_CheckReceivedOffloadStatus>(this->node_, nullptr);
  EXPECT_EQ(this->Run(true), 0xC86A0003u);
  VoskSetSlot<VOSK_SLOT_CheckReceivedOffloadStatus>(this->node_, diag_rx_status::CheckSctpCrc);
  EXPECT_EQ(this->Captured().size(), 1u);
}

// The receive test on the 10G adapter (the 40G model does not check a
// received SCTP CRC): 100 frames with the CRC as built, none flagged, then 100
// with the first CRC byte raised by one, each flagged; tshark agrees.
class DiagSctpRxCrcTest : public SctpNode<DiagFamily::k10G> {};

TEST_F(DiagSctpRxCrcTest, OnlyTheCorruptedCrcsAreFlagged) {
  StartLog(0x900000 | 0x100000);
  EXPECT_EQ(Run(false), OXA_SUCCESS);
  const std::string log = LogText();
  EXPECT_NE(log.find("Testing SCTP RX CRC offload: Test Pass - 1.\n"), std::string::npos) << log;
  const std::vector<std::string> verdicts = CrcVerdicts();
  ASSERT_EQ(verdicts.size(), 200u);
  for (std::size_t i = 0; i < verdicts.size(); ++i) EXPECT_EQ(verdicts[i], i < 100 ? "1" : "0") << "frame " << i;
}

// The tag offloads choose the preset: CTSL2 before SIA, else the plain one.
TEST_F(DiagSctpRxCrcTest, TheTagOffloadsChooseThePreset) {
  struct Case {
    std::uint32_t offloads;
    std::uint64_t format;
  };
  for (const Case c : {Case{0x10400000, 0xFF310001}, Case{0x40400000, 0xFF340001}, Case{0x50400000, 0xFF310001}}) {
    MacLoopback();
    VOSK_TXRX_PARAMETERS p = Parameters(0);
    p.EnableOffloads = c.offloads;
    p.DontResetAdapter = 1;
    std::int32_t stop = 0;
    (void)_VoskGenericTestSctpRxCrcOffload(node_, &p, nullptr, &stop);
    EXPECT_EQ(p.PacketFormat, c.format) << std::hex << c.offloads;
  }
}

// One fault of the 10G model's SCTP path per suite.
template <const char* Knobs>
class SctpFaultNode : public SctpNode<DiagFamily::k10G> {
 protected:
  static void SetUpTestSuite() { SctpNode<DiagFamily::k10G>::Open(nlohmann::json::parse(Knobs)); }
};
inline constexpr char kWrongCrc[] = R"({"offload_faults": {"sctp_crc_wrong": true}})";
inline constexpr char kErrorDead[] = R"({"offload_faults": {"sctp_error_dead": true}})";
inline constexpr char kErrorStuck[] = R"({"offload_faults": {"sctp_error_stuck": true}})";
class DiagSctpWrongCrcTest : public SctpFaultNode<kWrongCrc> {};
class DiagSctpErrorDeadTest : public SctpFaultNode<kErrorDead> {};
class DiagSctpErrorStuckTest : public SctpFaultNode<kErrorStuck> {};

// A wrong CRC inserted on transmit (the generator's own CRC is in the field
// it overwrites): the looped frame is flagged and the check fails the first.
TEST_F(DiagSctpWrongCrcTest, TheFirstFrameFails) {
  EXPECT_EQ(Run(true), 0x486B701Au);
  const std::vector<std::string> verdicts = CrcVerdicts();
  ASSERT_EQ(verdicts.size(), 1u);
  EXPECT_EQ(verdicts[0], "0") << "the frame left with a wrong CRC";
}

// No corrupted CRC flagged: pass 0 passes, pass 1 fails at its first frame.
TEST_F(DiagSctpErrorDeadTest, PassOneFailsAtItsFirstFrame) {
  StartLog(0x100000);
  EXPECT_EQ(Run(false), 0x486B701Au);
  EXPECT_NE(LogText().find("Testing SCTP RX CRC offload: Test Pass - 1.\n"), std::string::npos);
  EXPECT_EQ(Captured().size(), 101u);
}

// Every CRC flagged: pass 0 fails at its first frame; the pass-1 line is
// still written, but nothing more is sent.
TEST_F(DiagSctpErrorStuckTest, PassZeroFailsAndNothingMoreIsSent) {
  StartLog(0x100000);
  EXPECT_EQ(Run(false), 0x486B701Au);
  EXPECT_NE(LogText().find("Testing SCTP RX CRC offload: Test Pass - 1.\n"), std::string::npos);
  EXPECT_EQ(Captured().size(), 1u);
}

}  // namespace diag_sctp_crc_test
