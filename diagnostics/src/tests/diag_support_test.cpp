// The support routines of the feature tests on the 1G model: the link reset
// into the test's loopback, the IPsec association stepping on an adapter with
// 256 receive associations installed, the compare from an offset, the choice
// of the offload lock-step, and the per-queue counter reset.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "diagnostics/src/tests/diag_loopback_node.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "diagnostics/src/voskdiag_support.h"
#include "sdk/oxa/src/devicegen_i.h"

namespace {

constexpr std::uint32_t kSupportBuffer = VOSK_PACKET_BUFFER_SIZE + VOSK_PACKET_BUFFER_TRAILER_ROOM;

class DiagSupport : public DiagLoopbackNodeTest<kDiagHosmiDeviceId> {
 protected:
  void SetUp() override {
    DiagLoopbackNodeTest::SetUp();
    parameters_ = VoskAllocateTxrxParameters(1);
    ASSERT_NE(parameters_, nullptr);
    parameters_->ConfirmEveryTransmit = 1;
    MacLoopback();
  }
  void TearDown() override {
    node_->LoopbackMode = 0;
    OxaFreeMemory(parameters_, "test", __LINE__);
    DiagLoopbackNodeTest::TearDown();
  }
  std::uint32_t LinkLoopback() {
    OXA_LINK_STATE state{};
    state.Size = sizeof state;
    (void)OxaGetLinkState(handle(), &state);
    return state.LoopbackMode;
  }
  // A diagnostic frame that went through the loopback, as received.
  std::vector<std::uint8_t> LoopedFrame(std::uint32_t size) {
    std::vector<std::uint8_t> frame(kSupportBuffer);
    parameters_->PacketSize = size;
    const std::uint16_t length =
        VoskGeneratePacket(node_, parameters_, node_->MacAddress, 0, nullptr, frame.data());
    EXPECT_EQ(_VoskSendOnePacket(node_, parameters_, 0, frame.data(), length, nullptr),
              OXA_SUCCESS);
    std::uint32_t got = kSupportBuffer;
    EXPECT_EQ(_VoskPollForAndReceivePacket(node_, parameters_, 0, frame.data(), &got, nullptr,
                                           nullptr),
              OXA_SUCCESS);
    frame.resize(got);
    return frame;
  }
  VOSK_TXRX_PARAMETERS* parameters_ = nullptr;
};

TEST_F(DiagSupport, WithoutSettingsOrLoopbackModeTheLinkIsLeftAlone) {
  ASSERT_EQ(LinkLoopback(), 1u);
  node_->LoopbackMode = 0;
  EXPECT_EQ(_VoskResetLinkForTest(node_, nullptr), 0xC86A0003u);
  EXPECT_EQ(LinkLoopback(), 1u);
  EXPECT_EQ(_VoskResetLinkForTest(nullptr, nullptr), 1u);
}

TEST_F(DiagSupport, WithoutSettingsTheNodesLoopbackModeIsForced) {
  VOSK_LINK_SETTINGS off = OXA_DEFAULT_LINK_SETTINGS;
  off.LoopbackMode = 0;
  // No partner: the model answers "no link", which counts as success.
  ASSERT_EQ(OxaResetLink(handle(), &off, nullptr), 0xC86A2008u);
  EXPECT_EQ(_VoskResetLinkForTest(node_, &off), OXA_SUCCESS);
  ASSERT_EQ(LinkLoopback(), 0u);
  node_->LoopbackMode = 1;
  EXPECT_EQ(_VoskResetLinkForTest(node_, nullptr), OXA_SUCCESS);
  EXPECT_EQ(LinkLoopback(), 1u);
  // The settings the adapter was given: forced, the node's loopback mode.
  VOSK_LINK_SETTINGS given{};
  given.Size = sizeof given;
  ASSERT_EQ(OxaGetLinkSettings(handle(), &given), OXA_SUCCESS);
  EXPECT_EQ(given.ForcedSpeedDuplex, 0x8000u);
  EXPECT_EQ(given.LoopbackMode, 1u);
  EXPECT_EQ(given.AutoNegotiation, 0u);
  // Frames loop back again.
  const std::vector<std::uint8_t> frame = LoopedFrame(100);
  EXPECT_EQ(frame.size(), 100u);
}

TEST_F(DiagSupport, TheCompareFromAnOffsetIgnoresWhatComesBefore) {
  const std::vector<std::uint8_t> sent = LoopedFrame(300);
  std::vector<std::uint8_t> received = sent;
  received[10] ^= 0xFF;
  received[49] ^= 0xFF;
  node_->CorruptedPacket.Stored = 1;
  EXPECT_TRUE(_VoskComparePacketsFromOffset(node_, sent.data(), 300, received.data(), 300, 50));
  EXPECT_EQ(node_->CorruptedPacket.Stored, 0);
  EXPECT_EQ(node_->Statistics.VerificationSuccesses, 1u);
  EXPECT_FALSE(_VoskComparePacketsFromOffset(node_, sent.data(), 300, received.data(), 300, 49));
  EXPECT_EQ(node_->CorruptedPacket.BadOffset, 49u);
  // An offset at or past the shorter length compares nothing.
  EXPECT_TRUE(_VoskComparePacketsFromOffset(node_, sent.data(), 300, received.data(), 40, 40));
  EXPECT_TRUE(_VoskComparePacketsFromOffset(node_, sent.data(), 300, received.data(), 300, 1000));
}

TEST_F(DiagSupport, ADifferenceAtTheLastComparedByteIsStoredWithTheShorterLength) {
  const std::vector<std::uint8_t> sent = LoopedFrame(300);
  std::vector<std::uint8_t> received = sent;
  received[199] ^= 0x01;
  received[250] ^= 0x01;   // beyond the shorter length
  EXPECT_FALSE(_VoskComparePacketsFromOffset(node_, sent.data(), 300, received.data(), 200, 0));
  const VOSK_CORRUPTED_PACKET& store = node_->CorruptedPacket;
  EXPECT_EQ(store.Stored, 1);
  EXPECT_EQ(store.BadOffset, 199u);
  EXPECT_EQ(store.ComparedSize, 200u);
  EXPECT_EQ(node_->Statistics.VerificationErrors, 1u);
  // First buffer in the first copy, second in the second, nothing beyond.
  EXPECT_EQ(std::memcmp(store.ReceivedPacket, sent.data(), 200), 0);
  EXPECT_EQ(std::memcmp(store.ExpectedPacket, received.data(), 200), 0);
  EXPECT_EQ(store.ReceivedPacket[200], 0);
  EXPECT_EQ(store.ExpectedPacket[200], 0);
}

struct OffloadCase {
  std::uint8_t verify;
  std::uint32_t offloads;
  bool offload_path;
};

TEST_F(DiagSupport, TheOffloadLockStepIsChosenForVerifiedChecksumOrSegmentationOffloads) {
  const OffloadCase cases[] = {
      {1, 0, false},      {1, 0x1, true},   {1, 0x4, true}, {1, 0x2000, true},
      {1, 0x10, false},   {0, 0x1, false},  {2, 0x1, false}, {1, 0x2005, true},
  };
  for (const OffloadCase& c : cases) {
    ASSERT_EQ(OxaSetOffloadMode(handle(), c.offloads), OXA_SUCCESS) << std::hex << c.offloads;
    parameters_->VerifyReceiveData = c.verify;
    // The parameters' own request does not count, only what the adapter has on.
    parameters_->EnableOffloads = 0x2005;
    EXPECT_EQ(_VoskIsVerifyOffloadEnabled(node_, parameters_), c.offload_path)
        << int{c.verify} << " " << std::hex << c.offloads;
  }
  ASSERT_EQ(OxaSetOffloadMode(handle(), 0), OXA_SUCCESS);
}

TEST_F(DiagSupport, QueueCountersAreClearedOnlyInTheRecordsTheNodeHolds) {
  ASSERT_NE(node_->RxQueues, nullptr);
  ASSERT_EQ(node_->RxQueueCount, OxaGetRxQueueCount(handle()));
  ASSERT_GT(node_->RxQueueCount, 2u);
  for (std::uint32_t i = 0; i < node_->RxQueueCount; ++i) node_->RxQueues[i].ReceivedCount = 10 + i;
  // Four thread states of which the node holds two, for an adapter with more
  // receive queues: the two past the node's count are not the node's.
  std::vector<VOSK_THREAD_STATE> states(4);
  for (VOSK_THREAD_STATE& state : states) {
    state.ReceivedCount = 9;
    state.SentCount = 7;
  }
  node_->ThreadStates = states.data();
  node_->ThreadStateCount = 2;
  EXPECT_EQ(_VoskClearQueueCounters(node_), OXA_SUCCESS);
  for (std::uint32_t i = 0; i < node_->RxQueueCount; ++i) EXPECT_EQ(node_->RxQueues[i].ReceivedCount, 0u);
  EXPECT_EQ(states[0].ReceivedCount, 0u);
  EXPECT_EQ(states[1].ReceivedCount, 0u);
  EXPECT_EQ(states[1].SentCount, 7u) << "only the received counts";
  EXPECT_EQ(states[2].ReceivedCount, 9u);
  EXPECT_EQ(states[3].ReceivedCount, 9u);
  node_->ThreadStates = nullptr;
  node_->ThreadStateCount = 0;
  // Without records there is nothing to clear.
  VOSK_RX_QUEUE_ENTRY* queues = node_->RxQueues;
  node_->RxQueues = nullptr;
  EXPECT_EQ(_VoskClearQueueCounters(node_), OXA_SUCCESS);
  node_->RxQueues = queues;
}

// A 1G adapter that installs IPsec receive associations in its hardware.
constexpr std::uint16_t kJarnelDeviceId = 0x1A90;
constexpr std::uint32_t kIpSecOffload = 0x8000;

class DiagSupportIpSec : public DiagLoopbackNodeTest<kJarnelDeviceId> {
 protected:
  // count associations with keys, installed by switching IPsec on.
  void Install(std::uint32_t count) {
    const std::uint32_t size = OxaGetIpSecSaTableSize(handle());
    ASSERT_GE(size, count);
    entries_.assign(size, OXA_IPSEC_SA_ENTRY{});
    for (std::uint32_t i = 0; i < count; ++i) {
      entries_[i].Key[0] = 0x1000 + i;
      entries_[i].SaltSpi = 0x5A170000 + i;
    }
    OXA_IPSEC_SA_TABLE table = {entries_.data(), 1, 0, {1, 1, 0, 0}, 0};
    ASSERT_EQ(OxaSetIpSecSaTable(handle(), &table), OXA_SUCCESS);
    ASSERT_EQ(OxaSetOffloadMode(handle(), kIpSecOffload), OXA_SUCCESS);
  }
  std::uint8_t Current() {
    OXA_IPSEC_SA_ENTRY entry;
    return OxaGetCurrentIpSecSa(handle(), reinterpret_cast<std::uint8_t*>(&entry));
  }
  std::vector<OXA_IPSEC_SA_ENTRY> entries_;
};

TEST_F(DiagSupportIpSec, PacketNumbersStepThroughTheAssociationsInUse) {
  Install(256);
  ASSERT_EQ(OxaGetIpSecRxSaIndex(handle()), 256u);
  VOSK_TXRX_PARAMETERS parameters{};
  struct Step {
    std::uint32_t packet;
    std::uint8_t selected;
  };
  for (Step s : {Step{0, 0}, Step{1, 1}, Step{255, 255}, Step{256, 0}, Step{300, 44}, Step{7, 7}}) {
    EXPECT_EQ(_VosKsetIpSec(node_, &parameters, s.packet), OXA_SUCCESS);
    EXPECT_EQ(Current(), s.selected) << s.packet;
  }
}

TEST_F(DiagSupportIpSec, ThePacketFormatTurnsToIpSecOnlyWhenBothSidesAskForIt) {
  Install(4);
  // The hardware keeps the associations an earlier test installed.
  const std::uint32_t used = OxaGetIpSecRxSaIndex(handle());
  ASSERT_GE(used, 4u);
  VOSK_TXRX_PARAMETERS parameters{};
  parameters.PacketFormat = 0xFF020005;
  parameters.EnableOffloads = 0;
  EXPECT_EQ(_VosKsetIpSec(node_, &parameters, 3), OXA_SUCCESS);
  EXPECT_EQ(parameters.PacketFormat, 0xFF020005u);
  EXPECT_EQ(Current(), 3);
  parameters.EnableOffloads = kIpSecOffload;
  EXPECT_EQ(_VosKsetIpSec(node_, &parameters, used + 1), OXA_SUCCESS);
  EXPECT_EQ(parameters.PacketFormat, 0xFF210005u);
  EXPECT_EQ(Current(), 1);
  parameters.PacketFormat = 0xFF03FFFF;   // every low bit is kept
  EXPECT_EQ(_VosKsetIpSec(node_, &parameters, 0), OXA_SUCCESS);
  EXPECT_EQ(parameters.PacketFormat, 0xFF21FFFFu);
  EXPECT_EQ(Current(), 0);
  // IPsec off on the adapter: nothing changes, whatever the parameters ask.
  ASSERT_EQ(OxaSetOffloadMode(handle(), 0), OXA_SUCCESS);
  parameters.PacketFormat = 0xFF020005;
  EXPECT_EQ(_VosKsetIpSec(node_, &parameters, 2), OXA_SUCCESS);
  EXPECT_EQ(parameters.PacketFormat, 0xFF020005u);
  EXPECT_EQ(Current(), 0) << "the association stays";
}

}  // namespace
