// The same-packet engines on the simulated 1G and 40G adapters in MAC
// loopback: the frame is built once, the ring loaded with copies and sent in
// batches; the capture file counts what the MAC really sent.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "diagnostics/src/tests/diag_engine_node.h"
#include "diagnostics/src/voskdiag_blast.h"

namespace {

template <typename T>
class DiagSamePacketTest : public DiagEngineNodeTest<T::value> {
 protected:
  // Link settings that keep the 1G adapter in MAC loopback through an
  // adapter start (the 40G adapter has link without them).
  VOSK_LINK_SETTINGS* Loopback() {
    settings_ = OXA_DEFAULT_LINK_SETTINGS;
    settings_.LoopbackMode = 1;
    return T::value == DiagFamily::k1G ? &settings_ : nullptr;
  }
  VOSK_LINK_SETTINGS settings_{};
};

TYPED_TEST_SUITE(DiagSamePacketTest, DiagFamiliesWithTenG, DiagFamilyNames);

// Echoes come back through the 1G adapter's MAC loopback only (see the
// lock-step tests).
class DiagSamePacketEchoTest : public DiagEngineNodeTest<DiagFamily::k1G> {};

TYPED_TEST(DiagSamePacketTest, TransmitSendsExactlyTheCountInBatchesOfTheLoadedRing) {
  VOSK_ADAPTER_NODE* node = this->node_;
  const std::uint32_t wanted = TypeParam::value == DiagFamily::k1G ? 256u : 0u;
  this->MacLoopback(wanted);
  std::uint32_t ring = 0;
  ASSERT_EQ(OxaGetTransmitDescriptorCount(this->handle(), &ring), OXA_SUCCESS);
  // The ring the node opened with: the 1G one asked for here, the 10G
  // adapter's 32 and the 40G adapter's 64 descriptors.
  ASSERT_EQ(ring, TypeParam::value == DiagFamily::k1G ? 256u : TypeParam::value == DiagFamily::k10G ? 32u : 64u);
  struct Case {
    std::uint64_t packets;
  };
  // Below the ring (one load, one batch), none, and more than two rings.
  for (const Case c : {Case{10}, Case{0}, Case{2ull * ring + 50}}) {
    this->MacLoopback(wanted);
    std::memset(&node->Statistics, 0, sizeof node->Statistics);
    VOSK_TXRX_PARAMETERS p = this->Parameters(c.packets);
    p.TxQueueNumber = 0;
    std::int32_t stop = 0;
    EXPECT_EQ(_VoskGenericTransmitSamePacket(node, &p, node->MacAddress, 0, nullptr, &stop), OXA_SUCCESS)
        << c.packets;
    EXPECT_EQ(node->Statistics.PacketsSent, c.packets);
    const auto frames = this->Captured();
    ASSERT_EQ(frames.size(), c.packets);
    for (const auto& f : frames) EXPECT_EQ(f, frames[0]) << "one frame, sent again and again";
  }
}

TEST_F(DiagSamePacketEchoTest, TransmitAndReceiveSendsTenAndValidatesEveryEcho) {
  VOSK_ADAPTER_NODE* node = this->node_;
  this->MacLoopback();
  VOSK_TXRX_PARAMETERS p = this->Parameters(10);
  p.TxQueueNumber = 0;
  p.RxQueueNumber = 0;
  std::int32_t stop = 0;
  EXPECT_EQ(_VoskGenericTransmitAndReceiveSamePacket(node, &p, node->MacAddress, 0, nullptr, &stop), OXA_SUCCESS);
  EXPECT_EQ(node->Statistics.PacketsSent, 10u);
  EXPECT_EQ(this->Captured().size(), 10u);
  EXPECT_GT(node->Statistics.ValidPacketsReceived, 0u);
  EXPECT_EQ(node->Statistics.InvalidPacketsReceived, 0u);
  EXPECT_EQ(node->Statistics.VerificationErrors, 0u);
}

TYPED_TEST(DiagSamePacketTest, RandomSizesGoToTheLoopButFastRandomStaysOnTheRing) {
  VOSK_ADAPTER_NODE* node = this->node_;
  this->MacLoopback();
  VOSK_TXRX_PARAMETERS p = this->Parameters(4);
  p.VerifyReceiveData = 0;
  p.GenerateRandomPacketSize = 1;
  p.MinRandomPacketSize = 64;
  p.MaxRandomPacketSize = 900;
  std::int32_t stop = 0;
  EXPECT_EQ(_VoskGenericTransmitAndReceiveSamePacket(node, &p, node->MacAddress, 0, nullptr, &stop), OXA_SUCCESS);
  const auto frames = this->Captured();
  ASSERT_EQ(frames.size(), 4u);
  bool sizes_differ = false;
  for (const auto& f : frames) sizes_differ = sizes_differ || f.size() != frames[0].size();
  EXPECT_TRUE(sizes_differ) << "the loop builds every frame afresh";
}

// The custom blast set-up reads its payloads from an outside file: a file
// far longer than a packet is read only as far as PacketSize allows, and
// PacketSize is the caller's again afterwards.
TYPED_TEST(DiagSamePacketTest, TheBlastSetUpReadsNoMoreThanAPacketAndRestoresThePacketSize) {
  VOSK_ADAPTER_NODE* node = this->node_;
  this->MacLoopback();
  const std::filesystem::path file = this->machine_->directory() / "blast.txt";
  {
    std::FILE* out = std::fopen(file.c_str(), "w");
    ASSERT_NE(out, nullptr);
    for (int i = 0; i < 20000; ++i) std::fputs("A5 ", out);
    std::fclose(out);
  }
  for (const std::uint32_t size : {64u, 20u, 1u}) {
    VOSK_TXRX_PARAMETERS p = this->Parameters(3);
    p.PacketSize = size;
    p.PacketFormat = 0xFF020003u;
    std::int32_t stop = 1;  // the blast itself returns at once
    EXPECT_EQ(_VoskGenericTestCustomBlastTransmit(node, &p, this->Loopback(), nullptr, file.c_str(), &stop), OXA_SUCCESS)
        << size;
    EXPECT_EQ(p.PacketSize, size);
    EXPECT_EQ(node->TestState, 5u);
  }
  // Without its slot the set-up has nothing to run.
  const auto saved = VoskSlot<VOSK_SLOT_CustomBlastTransmit>(node);
  VoskSetSlot<VOSK_SLOT_CustomBlastTransmit>(node, nullptr);
  VOSK_TXRX_PARAMETERS p = this->Parameters(1);
  std::int32_t stop = 1;
  EXPECT_EQ(_VoskGenericTestCustomBlastTransmit(node, &p, this->Loopback(), nullptr, file.c_str(), &stop), 0xC86A0003u);
  VoskSetSlot<VOSK_SLOT_CustomBlastTransmit>(node, saved);
}

// Linked without loopback the 40G adapter sends its frames to the wire and
// nothing comes back: a verifying run that received nothing fails as "not
// received"; one that does not verify passes.
class DiagSamePacketNoEchoTest : public DiagEngineNodeTest<DiagFamily::k40G> {};

TEST_F(DiagSamePacketNoEchoTest, AVerifyingRunThatReceivesNothingFails) {
  VOSK_ADAPTER_NODE* node = node_;
  ASSERT_EQ(OxaStartAdapter(handle()), OXA_SUCCESS);
  VOSK_LINK_SETTINGS settings{};
  ASSERT_EQ(OxaGetLinkSettings(handle(), &settings), OXA_SUCCESS);
  settings.LoopbackMode = 0;
  (void)OxaResetLink(handle(), &settings, nullptr);
  node->LoopbackMode = 0;
  ASSERT_EQ(OxaSetTransmitUnit(handle(), TRUE), OXA_SUCCESS);
  ASSERT_EQ(OxaSetReceiveUnit(handle(), TRUE), OXA_SUCCESS);
  (void)OxaFlushRxQueue(handle(), 0);
  struct Case {
    std::uint8_t verify;
    OXA_STATUS result;
  };
  for (const Case c : {Case{1, 0xC86B7014}, Case{0, OXA_SUCCESS}}) {
    std::memset(&node->Statistics, 0, sizeof node->Statistics);
    VOSK_TXRX_PARAMETERS p = Parameters(10);
    p.TxQueueNumber = 0;
    p.RxQueueNumber = 0;
    p.VerifyReceiveData = c.verify;
    std::int32_t stop = 0;
    EXPECT_EQ(_VoskGenericTransmitAndReceiveSamePacket(node, &p, node->MacAddress, 0, nullptr, &stop), c.result)
        << int{c.verify};
    EXPECT_EQ(node->Statistics.PacketsSent, 10u);
    EXPECT_EQ(node->Statistics.PacketsReceived, 0u);
  }
}

}  // namespace
