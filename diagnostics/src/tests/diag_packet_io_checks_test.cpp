// The receive-side checks of the packet primitives on frames that crossed the
// 1G model in MAC loopback: the address rules (own address, receive-address
// table, broadcast, expected source), the sampled byte compares with their
// stored evidence, the data CRC and the validation counters.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "diagnostics/src/tests/diag_loopback_node.h"
#include "diagnostics/src/voskdiag_packet_io.h"
#include "sdk/oxa/src/devicestats_i.h"

namespace {

// The tests take a frame, either built by hand or sent through the loopback and received again,
// damage chosen bytes of a copy and call one check on it. Each verdict is compared with the
// counters in the node's statistics and, for the byte compares, with the stored evidence of the
// mismatch. The counters and the evidence live on the node and carry over from call to call, so
// the tests either reset them or count on from the earlier calls.
constexpr std::uint32_t kCheckBuffer = VOSK_PACKET_BUFFER_SIZE + VOSK_PACKET_BUFFER_TRAILER_ROOM;
// The lowest format for which the data CRC is checked; the CRC test below shows that the value one
// less is passed without a check.
constexpr std::uint64_t kCrcFormat = 0xFFFFFFFFFF020000ull;

class DiagPacketIoChecks : public DiagLoopbackNodeTest<kDiagHosmiDeviceId> {
 protected:
  // The base fixture comes first, and the loopback last, so that LoopedFrame can be called from
  // the first line of a test.
  void SetUp() override {
    DiagLoopbackNodeTest::SetUp();
    parameters_ = VoskAllocateTxrxParameters(1);
    ASSERT_NE(parameters_, nullptr);
    parameters_->ConfirmEveryTransmit = 1;
    MacLoopback();
  }
  void TearDown() override {
    OxaFreeMemory(parameters_, "test", __LINE__);
    DiagLoopbackNodeTest::TearDown();
  }
  // A diagnostic frame of size bytes to this node sent through the loopback
  // and taken back: the frame as received.
  std::vector<std::uint8_t> LoopedFrame(std::uint32_t size) {
    // The buffers have the full packet size plus trailer room, whatever size is asked for; the
    // result is cut to the received length at the end.
    std::vector<std::uint8_t> frame(kCheckBuffer);
    parameters_->PacketSize = size;
    const std::uint16_t length =
        VoskGeneratePacket(node_, parameters_, node_->MacAddress, 0, nullptr, frame.data());
    EXPECT_EQ(_VoskSendOnePacket(node_, parameters_, 0, frame.data(), length, nullptr),
              OXA_SUCCESS);
    std::vector<std::uint8_t> received(kCheckBuffer);
    std::uint32_t got = kCheckBuffer;
    EXPECT_EQ(_VoskPollForAndReceivePacket(node_, parameters_, 0, received.data(), &got, nullptr,
                                           nullptr),
              OXA_SUCCESS);
    // The tests index into the result by fixed offsets, so a frame that changed its length on the
    // way has to show up here.
    EXPECT_EQ(got, length);
    received.resize(got);
    return received;
  }
  VOSK_TXRX_PARAMETERS* parameters_ = nullptr;
};

const std::uint8_t kCheckBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// The lowest bit of the first byte marks a group address. It is set here and clear in the 0x02
// addresses below, which are ordinary single-station addresses.
const std::uint8_t kCheckMulticast[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x07};
const std::uint8_t kCheckStranger[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const std::uint8_t kCheckListed[6] = {0x02, 0x99, 0x88, 0x77, 0x66, 0x01};
const std::uint8_t kCheckPeer[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01};
// All zeros as the expected source means that no particular sender is required.
const std::uint8_t kCheckNobody[6] = {};

// One frame's addresses, the settings in force and the verdict they must lead to.
struct AddressCase {
  const char* name;
  const std::uint8_t* destination;   // null: the node's own address
  const std::uint8_t* source;        // null: the node's own address
  std::uint8_t accept_broadcast;
  std::uint8_t restrict_source;
  const std::uint8_t* expected_source;
  bool accepted;
};

TEST_F(DiagPacketIoChecks, AddressRulesDecideWhichFramesAreForThisNode) {
  // A second address in the adapter's receive-address table.
  std::uint8_t listed[6];
  std::memcpy(listed, kCheckListed, 6);
  // Stored in entry 3 of the table, the same entry that is cleared at the end of the test.
  ASSERT_EQ(OxaSetReceiveAddress(handle(), listed, 3), OXA_SUCCESS);
  // Destination and source are judged separately and both must pass. Allowing broadcasts adds only
  // the all-ones destination, not strangers or multicast. In the last row the destination is
  // accepted, yet the frame is refused because its sender is not the expected one.
  const AddressCase cases[] = {
      {"own", nullptr, nullptr, 0, 0, kCheckNobody, true},
      {"stranger", kCheckStranger, nullptr, 0, 0, kCheckNobody, false},
      {"stranger, broadcasts allowed", kCheckStranger, nullptr, 1, 0, kCheckNobody, false},
      {"listed", kCheckListed, nullptr, 0, 0, kCheckNobody, true},
      {"listed, broadcasts allowed", kCheckListed, nullptr, 1, 0, kCheckNobody, true},
      {"broadcast", kCheckBroadcast, nullptr, 0, 0, kCheckNobody, false},
      {"broadcast allowed", kCheckBroadcast, nullptr, 1, 0, kCheckNobody, true},
      {"multicast, broadcasts allowed", kCheckMulticast, nullptr, 1, 0, kCheckNobody, false},
      {"restricted, from the peer", nullptr, kCheckPeer, 0, 1, kCheckPeer, true},
      {"restricted, from another", nullptr, kCheckStranger, 0, 1, kCheckPeer, false},
      {"restricted to nobody", nullptr, kCheckStranger, 0, 1, kCheckNobody, true},
      {"restriction off", nullptr, kCheckStranger, 0, 0, kCheckPeer, true},
      {"restricted broadcast from another", kCheckBroadcast, kCheckStranger, 1, 1, kCheckPeer, false},
  };
  for (const AddressCase& c : cases) {
    // The frame is never sent. Only its first 12 bytes, destination and then source, are filled
    // in, and the rest stays zero.
    std::uint8_t frame[64] = {};
    std::memcpy(frame, c.destination != nullptr ? c.destination : node_->MacAddress, 6);
    std::memcpy(frame + 6, c.source != nullptr ? c.source : node_->MacAddress, 6);
    parameters_->AcceptBroadcastPackets = c.accept_broadcast;
    parameters_->RestrictToExpectedSource = c.restrict_source;
    std::memcpy(parameters_->ExpectedSourceAddress, c.expected_source, 6);
    EXPECT_EQ(_VoskCheckPacketAddresses(node_, frame, parameters_), c.accepted) << c.name;
    // The variant that takes a queue number must reach the same verdict on queue 0 as the plain
    // one.
    EXPECT_EQ(_VoskCheckPacketAddressesOnQueue(node_, frame, parameters_, 0), c.accepted) << c.name;
  }
  std::uint8_t cleared[6] = {};
  (void)OxaSetReceiveAddress(handle(), cleared, 3);
}

TEST_F(DiagPacketIoChecks, AMulticastFrameIsLoggedAsNotBroadcastWhenBroadcastsAreAllowed) {
  std::uint8_t frame[64] = {};
  std::memcpy(frame, kCheckMulticast, 6);
  std::memcpy(frame + 6, kCheckStranger, 6);
  parameters_->AcceptBroadcastPackets = 1;
  // Logging starts right before the call with every mask bit set, so the messages are not filtered
  // out.
  StartLog(0xFFFFFFFF);
  EXPECT_FALSE(_VoskCheckPacketAddresses(node_, frame, parameters_));
  const std::string log = LogText();
  EXPECT_NE(log.find("Allow broadcast is true, packet is not broadcast.\n"), std::string::npos);
  EXPECT_NE(log.find("Dest Address: 0x01-0x00-0x5e-0x00-0x00-0x07 Source Address: "
                     "0x02-0x11-0x22-0x33-0x44-0x55\n"),
            std::string::npos);
}

struct CompareCase {
  std::uint32_t percentage;
  std::uint32_t difference;   // offset of the one differing byte
  bool equal;
};

TEST_F(DiagPacketIoChecks, ThePercentageSetsTheStepOfTheCompare) {
  // One received frame serves all cases; each case damages its own copy, so exactly one byte
  // differs.
  const std::vector<std::uint8_t> sent = LoopedFrame(400);
  // Offsets from 44 on: step 1 (100 %, 0 and 101 count as 100), 2 (50 %),
  // 3 (33 % and 30 %), 100 (1 %).
  const CompareCase cases[] = {
      {100, 45, false}, {0, 45, false},  {101, 45, false}, {50, 45, true},  {50, 46, false},
      {33, 46, true},   {33, 47, false}, {30, 47, false},  {30, 48, true},  {1, 143, true},
      {1, 144, false},  {1, 399, true},  {100, 399, false}, {100, 43, true},
  };
  for (const CompareCase& c : cases) {
    std::vector<std::uint8_t> other = sent;
    other[c.difference] ^= 0x5A;
    // Cleared for each case so that the counts below are exactly 0 or 1.
    node_->Statistics.VerificationSuccesses = 0;
    node_->Statistics.VerificationErrors = 0;
    EXPECT_EQ(_VoskComparePackets(node_, other.data(), 400, sent.data(), 400, c.percentage),
              c.equal)
        << c.percentage << " % at " << c.difference;
    EXPECT_EQ(node_->Statistics.VerificationSuccesses, c.equal ? 1u : 0u);
    EXPECT_EQ(node_->Statistics.VerificationErrors, c.equal ? 0u : 1u);
    // The flag follows the latest compare: it is set by a mismatch and cleared again by a match.
    EXPECT_EQ(node_->CorruptedPacket.Stored, c.equal ? 0 : 1);
  }
}

TEST_F(DiagPacketIoChecks, OnlyTheSampledCompareLooksAtTheHeaders) {
  const std::vector<std::uint8_t> sent = LoopedFrame(200);
  std::vector<std::uint8_t> other = sent;
  other[7] ^= 0x01;   // a source address byte
  EXPECT_TRUE(_VoskComparePackets(node_, other.data(), 200, sent.data(), 200, 100));
  EXPECT_TRUE(_VoskComparePacketsFull(node_, parameters_->PacketFormat, other.data(), 200,
                                      sent.data(), 200));
  // This variant starts at offset 0 instead of 44, so at 100 % it meets the changed byte at offset
  // 7.
  EXPECT_FALSE(_VoskComparePacketsSampled(node_, other.data(), 200, sent.data(), 200, 100));
  EXPECT_EQ(node_->CorruptedPacket.BadOffset, 7u);
}

TEST_F(DiagPacketIoChecks, AMismatchStoresBothFramesUpToTheShorterLength) {
  const std::vector<std::uint8_t> received = LoopedFrame(60);
  std::vector<std::uint8_t> expected = LoopedFrame(1000);
  // The two frames differ in their counter (bytes 40-43) and payload only from 60 on.
  expected.resize(1000);
  // Copies the first 60 bytes over, so that whatever still differs lies beyond the shorter frame.
  std::memcpy(expected.data(), received.data(), 60);
  EXPECT_TRUE(_VoskComparePackets(node_, received.data(), 60, expected.data(), 1000, 100))
      << "only the first 60 bytes are compared";

  // Offset 59 is the last byte compared when the shorter frame has 60, so this also checks the
  // upper end of the range.
  expected[59] ^= 0xFF;
  node_->CorruptedPacket.ExpectedPacket[700] = 0x77;   // left over from an earlier failure
  EXPECT_FALSE(_VoskComparePackets(node_, received.data(), 60, expected.data(), 1000, 100));
  const VOSK_CORRUPTED_PACKET* store = VoskGetCorruptedPacket(node_);
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->BadOffset, 59u);
  EXPECT_EQ(store->ComparedSize, 60u);
  EXPECT_EQ(std::memcmp(store->ReceivedPacket, received.data(), 60), 0);
  EXPECT_EQ(std::memcmp(store->ExpectedPacket, expected.data(), 60), 0);
  // Byte 60 is the first one outside the compared range and has to be zero in both stored frames.
  EXPECT_EQ(store->ReceivedPacket[60], 0);
  EXPECT_EQ(store->ExpectedPacket[60], 0) << "nothing past the compared size is kept";
  EXPECT_EQ(store->ExpectedPacket[700], 0);

  // A frame compared with itself has to pass, and the evidence of the failure above is then no
  // longer offered.
  EXPECT_TRUE(_VoskComparePackets(node_, received.data(), 60, received.data(), 60, 100));
  EXPECT_EQ(VoskGetCorruptedPacket(node_), nullptr) << "a passing compare clears the flag";
}

TEST_F(DiagPacketIoChecks, TheDataCrcOfAFrameThatCrossedTheModelPasses) {
  // Set before the frame is built, because the CRC has to be in the frame when it is sent.
  parameters_->CalculatePacketDataCrc = 1;
  std::vector<std::uint8_t> frame = LoopedFrame(500);
  const std::uint32_t n = static_cast<std::uint32_t>(frame.size());
  EXPECT_TRUE(_VoskCheckPacketDataCrc(node_, kCrcFormat, frame.data(), n, frame.data()));
  EXPECT_EQ(node_->Statistics.DataCrcPasses, 1u);

  struct Damage {
    std::uint32_t offset;
  };
  // The CRC field takes bytes 44 to 47. The offsets hit the first header byte, both ends of the
  // field, the first byte after it and the last byte of the frame, so damage in the headers is
  // noticed too.
  for (Damage d : {Damage{0}, Damage{44}, Damage{47}, Damage{48}, Damage{499}}) {
    std::vector<std::uint8_t> bad = frame;
    bad[d.offset] ^= 0x10;
    EXPECT_FALSE(_VoskCheckPacketDataCrc(node_, kCrcFormat, bad.data(), n, bad.data()))
        << d.offset;
  }
  EXPECT_EQ(node_->Statistics.DataCrcErrors, 5u);
  // A frame too short to hold the field fails without reading past it.
  EXPECT_FALSE(_VoskCheckPacketDataCrc(node_, kCrcFormat, frame.data(), 47, frame.data()));
  EXPECT_EQ(node_->Statistics.DataCrcErrors, 6u);
  // Below the data-CRC formats nothing is checked or counted.
  std::vector<std::uint8_t> bad = frame;
  bad[100] ^= 1;
  // One below the lowest checked format. The next call has the same low 32 bits as that format but
  // none of the high ones, which shows that all 64 bits are compared.
  EXPECT_TRUE(_VoskCheckPacketDataCrc(node_, 0xFFFFFFFFFF01FFFFull, bad.data(), n, bad.data()));
  EXPECT_TRUE(_VoskCheckPacketDataCrc(node_, 0xFF020000ull, bad.data(), n, bad.data()));
  // One pass and six errors from the calls above; the last two calls added nothing.
  EXPECT_EQ(node_->Statistics.DataCrcErrors + node_->Statistics.DataCrcPasses, 7u);
}

// One setting of the two checks, the damage done to the frame, and the verdict and counters that
// must follow.
struct ValidateCase {
  const char* name;
  std::uint8_t verify_data;
  std::uint8_t verify_crc;
  bool payload_damaged;
  bool crc_damaged;
  bool valid;
  std::uint64_t verification_errors;
  std::uint64_t crc_checks;
};

TEST_F(DiagPacketIoChecks, ValidationComparesThenChecksTheCrcAndCountsTheVerdict) {
  parameters_->CalculatePacketDataCrc = 1;
  // Validation gets its format from the parameters, and with a lower one the CRC step would pass
  // without checking.
  parameters_->PacketFormat = kCrcFormat;
  const std::vector<std::uint8_t> frame = LoopedFrame(256);
  const std::uint32_t n = static_cast<std::uint32_t>(frame.size());
  const ValidateCase cases[] = {
      {"nothing checked", 0, 0, true, true, true, 0, 0},
      {"compare passes", 1, 0, false, false, true, 0, 0},
      {"compare fails", 1, 0, true, false, false, 1, 0},
      {"crc passes", 0, 1, false, false, true, 0, 1},
      {"crc fails", 0, 1, false, true, false, 0, 1},
      {"compare fails first, no crc check", 1, 1, true, false, false, 1, 0},
      {"both pass", 1, 1, false, false, true, 0, 1},
  };
  for (const ValidateCase& c : cases) {
    // Clears all counters, so each case sees only its own single packet.
    std::memset(&node_->Statistics, 0, sizeof node_->Statistics);
    std::vector<std::uint8_t> received = frame;
    // Only the received copy is changed, so the compare has something to find.
    if (c.payload_damaged) received[100] ^= 0x01;
    std::vector<std::uint8_t> expected = frame;
    if (c.crc_damaged) {
      // The CRC byte is changed in both copies. The compare would still find them equal, which
      // leaves the CRC check as the only one that can object.
      received[45] ^= 0x01;
      expected[45] ^= 0x01;
    }
    parameters_->VerifyReceiveData = c.verify_data;
    parameters_->VerifyPacketDataCrc = c.verify_crc;
    EXPECT_EQ(_VoskValidateReceivedPacket(node_, parameters_, received.data(), n, expected.data(), n),
              c.valid)
        << c.name;
    const VOSK_NODE_STATISTICS& s = node_->Statistics;
    EXPECT_EQ(s.PacketsReceived, 1u) << c.name;
    EXPECT_EQ(s.ValidPacketsReceived, c.valid ? 1u : 0u) << c.name;
    EXPECT_EQ(s.InvalidPacketsReceived, c.valid ? 0u : 1u) << c.name;
    EXPECT_EQ(s.VerificationErrors, c.verification_errors) << c.name;
    // Passes and errors are added up to tell whether the CRC was looked at. When the compare fails
    // first the sum stays 0, so validation stops at the first failure.
    EXPECT_EQ(s.DataCrcPasses + s.DataCrcErrors, c.crc_checks) << c.name;
  }
  // Without an expected frame only the CRC decides.
  parameters_->VerifyReceiveData = 1;
  parameters_->VerifyPacketDataCrc = 0;
  // The compare is switched on but has nothing to compare with, and the CRC check is off, so the
  // frame counts as valid.
  EXPECT_TRUE(_VoskValidateReceivedPacket(node_, parameters_, frame.data(), n, nullptr, 0));
}

}  // namespace
