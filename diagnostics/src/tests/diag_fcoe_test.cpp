// The FCoE transmit and receive test on the 10G Frandle in MAC loopback: the
// adapter appends the FC CRC and trailer to each FCoE frame sent without
// them, and its redirection puts each frame on the queue its exchange id
// selects (Frandle: RX_ID for frames from the originator). Each knob of the
// model's FCoE path gives the test's failure and its log lines.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "diagnostics/src/tests/diag_engine_node.h"
#include "diagnostics/src/voskapi_features.h"
#include "diagnostics/src/voskdiag_fcoe.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sim/devices/varn_model.h"
#include "sim/machine.h"
#include "sim/pci.h"

namespace diag_fcoe_test {

constexpr std::uint32_t kFcoeOffload = 0x800000;

class FcoeNode : public DiagEngineNodeTest<DiagFamily::k10G> {
 protected:
  // The suite's machine with these datapath knobs; the model's queues take
  // their enable at once (the family enables a queue without waiting).
  static void OpenWith(nlohmann::json datapath) {
    datapath["enable_us"] = 0;
    Open(datapath);
  }
  static void SetUpTestSuite() { OpenWith(nlohmann::json::object()); }
  void TearDown() override {
    Port().SetRxWriteBackHook(nullptr);
    DiagEngineNodeTest<DiagFamily::k10G>::TearDown();
  }

  static sim::VarnDatapath& Port() {
    const std::uint32_t where = node_->Location.LocationWord;
    sim::PciFunction* f = machine_->machine().FindFunction(0, where & 0xFF, (where >> 8) & 0x1F, (where >> 13) & 7);
    return dynamic_cast<sim::VarnModel*>(f->model.get())->datapath();
  }

  OXA_STATUS Run() {
    MacLoopback();
    queues_.clear();
    // The queue of each frame the adapter delivers, in order.
    Port().SetRxWriteBackHook([this](std::uint32_t q, std::uint8_t*, std::size_t) { queues_.push_back(q); });
    VOSK_TXRX_PARAMETERS p = Parameters(0);
    p.EnableOffloads = kFcoeOffload;
    p.DontResetAdapter = 1;
    p.AcceptBroadcastPackets = 1;   // the FCoE frames go to the broadcast address
    std::int32_t stop = 0;
    return _VoskGenericTestFcoeTxRxFeatures(node_, &p, nullptr, &stop);
  }
  std::vector<std::uint32_t> queues_;
};

class DiagFcoeTest : public FcoeNode {};

// Test 39 through its public entry and the hook's slot: 2000 frames (one
// pass on the Frandle), each back on queue k mod 7 with the CRC the builder
// computed: frame 13 on queue 6, frame 14 on queue 0, in both directions
// (the second by RX_ID). Each left without its trailer and came back with it.
TEST_F(DiagFcoeTest, EveryFrameArrivesOnItsQueueWithItsCrc) {
  MacLoopback();
  queues_.clear();
  Port().SetRxWriteBackHook([this](std::uint32_t q, std::uint8_t*, std::size_t) { queues_.push_back(q); });
  StartLog(0x100000);
  VOSK_LINK_SETTINGS settings = OXA_DEFAULT_LINK_SETTINGS;
  settings.LoopbackMode = 1;
  std::int32_t stop = 0;
  EXPECT_EQ(VoskTestFcoe(node_, &settings, &stop), OXA_SUCCESS);
  EXPECT_NE(LogText().find("Starting FCoE test\n"), std::string::npos);
  ASSERT_EQ(queues_.size(), 2000u);
  for (std::size_t i = 0; i < queues_.size(); ++i) ASSERT_EQ(queues_[i], (i % 1000) % 7) << "frame " << i;
  EXPECT_EQ(queues_[13], 6u);
  EXPECT_EQ(queues_[14], 0u);
  EXPECT_EQ(queues_[1013], 6u);
  const auto frames = Captured();
  ASSERT_EQ(frames.size(), 2000u);
  EXPECT_EQ(frames[0].size() % 4, 0u);
  EXPECT_EQ(frames[0][frames[0].size() - 4], 0x42) << "end of frame behind the CRC";
  // As they left: F_CTL bit 23 set in the first direction only, the queue
  // number in OX_ID, in the second direction (Frandle: legacy) in RX_ID, the
  // other F_CTL bits and ids as the defaults have them.
  struct Case {
    std::size_t frame;
    std::uint32_t control;   // F_CTL, bytes 41-43
    std::uint16_t ox_id, rx_id;
  };
  for (const Case c : {Case{13, 0xA90000, 0x0256, 0x0350}, Case{14, 0xA90000, 0x0250, 0x0350},
                       Case{1013, 0x290000, 0x0250, 0x0356}, Case{1001, 0x290000, 0x0250, 0x0351}}) {
    const std::vector<std::uint8_t>& f = frames[c.frame];
    ASSERT_GE(f.size(), 52u);
    EXPECT_EQ(std::uint32_t{f[41]} << 16 | std::uint32_t{f[42]} << 8 | f[43], c.control) << "frame " << c.frame;
    EXPECT_EQ(f[48] << 8 | f[49], c.ox_id) << "frame " << c.frame;
    EXPECT_EQ(f[50] << 8 | f[51], c.rx_id) << "frame " << c.frame;
  }
  std::uint32_t control = 0;
  ASSERT_EQ(OxaReadMacRegister32(handle(), 0xED00, &control), OXA_SUCCESS);
  EXPECT_EQ(control & 1u, 0u) << "filtering off afterwards";
}

// Without one of its three buffers the test sends nothing, answers "Not
// enough space" and still turns filtering off; null arguments answer 1.
TEST_F(DiagFcoeTest, WithoutABufferNothingIsSent) {
  for (std::uint32_t failing = 0; failing < 3; ++failing) {
    SCOPED_TRACE(failing);
    MacLoopback();
    VOSK_TXRX_PARAMETERS p = Parameters(0);
    p.EnableOffloads = kFcoeOffload;
    p.DontResetAdapter = 1;
    std::int32_t stop = 0;
    _OxaFailAllocationsOfSize(VOSK_PACKET_BUFFER_SIZE + VOSK_PACKET_BUFFER_TRAILER_ROOM, failing, 1);
    EXPECT_EQ(_VoskGenericTestFcoeTxRxFeatures(node_, &p, nullptr, &stop), 0xC86A0002u);
    _OxaFailAllocationsOfSize(0, 0, 0);
    EXPECT_TRUE(Captured().empty());
    std::uint32_t control = 0;
    ASSERT_EQ(OxaReadMacRegister32(handle(), 0xED00, &control), OXA_SUCCESS);
    EXPECT_EQ(control & 1u, 0u);
  }
  VOSK_TXRX_PARAMETERS p = Parameters(0);
  std::int32_t stop = 0;
  EXPECT_EQ(_VoskGenericTestFcoeTxRxFeatures(nullptr, &p, nullptr, &stop), 1u);
  EXPECT_EQ(_VoskGenericTestFcoeTxRxFeatures(node_, nullptr, nullptr, &stop), 1u);
}

// One fault of the model's FCoE path per suite.
template <const char* Knobs>
class FcoeFaultNode : public FcoeNode {
 protected:
  static void SetUpTestSuite() { OpenWith(nlohmann::json::parse(Knobs)); }
};

// The FC CRC appended most significant byte first: the first frame fails
// with the four byte lines.
inline constexpr char kReversed[] = R"({"offload_faults": {"fcoe_crc_reversed": true}})";
class DiagFcoeReversedCrcTest : public FcoeFaultNode<kReversed> {};

TEST_F(DiagFcoeReversedCrcTest, TheFirstFrameFailsWithItsCrcBytes) {
  StartLog(0x900000);
  EXPECT_EQ(Run(), 0x486B701Au);
  const std::string log = LogText();
  EXPECT_NE(log.find("_VoskGenericTestFcoeTxRxFeatures: Fcoe Crc does not match.\n"), std::string::npos) << log;
  for (int b = 0; b < 4; ++b)
    EXPECT_NE(log.find("FcCrcExpected[" + std::to_string(b) + "]="), std::string::npos) << b;
  EXPECT_EQ(Captured().size(), 1u);
}

// No redirection: frame 0 belongs on queue 0 and passes, frame 1 stays there
// too and the test fails with the redirector line.
inline constexpr char kNoRedirection[] = R"({"offload_faults": {"fcoe_redirect_dead": true}})";
class DiagFcoeNoRedirectionTest : public FcoeFaultNode<kNoRedirection> {};

TEST_F(DiagFcoeNoRedirectionTest, TheSecondFrameIsNotOnItsQueue) {
  StartLog(0x900000);
  EXPECT_EQ(Run(), 0xC86B7014u);
  EXPECT_NE(LogText().find("_VoskGenericTestFcoeTxRxFeatures: No packet received in FCoE Rx Filter Test.\n FCoE "
                           "Redirector did not forward to correct queue, or packet went to wrong queue.\n"),
            std::string::npos);
  EXPECT_EQ(queues_, (std::vector<std::uint32_t>{0, 0}));
}

}  // namespace diag_fcoe_test
