// The packet ring loader on nodes of the default simulated machine: the
// counts and packets it hands to the adapter's load operation (recorded by a
// stand-in for that one operation, since no model takes a ring of a chosen
// size), and whole rings loaded by the 1G, 10G and 40G families.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diagnostics/src/tests/packet_node_fixture.h"
#include "diagnostics/src/tests/packet_wire_reference.h"
#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskpacket_util.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/deviceops_i.h"
#include "sdk/oxa/src/devicequeue_i.h"

namespace packet_ring_load_test {

using packet_wire::Big32;

constexpr std::uint8_t kDestination[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr std::uint32_t kPacketSize = 64;
// Only the fixed start of the log line; the status description follows it directly.
constexpr char kFailureLine[] = "Loading ring of packets failed with OXA status: ";

// What the stand-in load operation saw of one call.
struct Load {
  std::uint32_t queue;
  // The count as it was passed in, copied before RecordLoad sets the caller's variable to 0.
  std::uint32_t count;
  std::uint32_t total;
  std::uint32_t size;
  std::uint32_t counter;   // the diagnostic frame's packet counter (offset 40)
  bool addressed;          // the frame begins with the destination
};

struct Recorder {
  std::uint32_t descriptors = 0;
  // The default equals no call index reached in these tests, so no load fails unless a test sets
  // it.
  std::uint32_t fail_call = 0xFFFFFFFF;   // this call (from 0) answers "Not Implemented"
  std::vector<Load> loads;
};
// Global because the operations are plain functions whose arguments carry no pointer to the
// fixture.
Recorder g_recorder;

// Takes what it needs from the frame during the call and keeps no pointer to it. The frame must
// have at least 44 bytes, since the counter is read from offsets 40 to 43.
OXA_STATUS RecordLoad(OXA_ADAPTER_HANDLE, std::uint32_t queue, void* packets, std::uint32_t total,
                      std::uint32_t size, void* count) {
  const auto* frame = static_cast<const std::uint8_t*>(packets);
  auto* in = static_cast<std::uint32_t*>(count);
  g_recorder.loads.push_back({queue, *in, total, size, Big32(frame + 40),
                              std::memcmp(frame, kDestination, 6) == 0});
  // The call is already in the list, so its index is the size minus one. A failing call is
  // therefore recorded too, and its count is left as it came.
  if (g_recorder.loads.size() - 1 == g_recorder.fail_call) return OXA_STATUS_NOT_IMPLEMENTED;
  *in = 0;   // what the family writes back is not read again
  return OXA_SUCCESS;
}
OXA_STATUS RecordDescriptorCount(OXA_ADAPTER_HANDLE, std::uint32_t* count) {
  *count = g_recorder.descriptors;
  return OXA_SUCCESS;
}

// Gives null when the allocation fails. The caller owns the result and releases it with
// OxaFreeMemory.
VOSK_TXRX_PARAMETERS* DiagnosticFrameParameters() {
  VOSK_TXRX_PARAMETERS* parameters = VoskAllocateTxrxParameters(1);   // preset 2, the diagnostic frame
  if (parameters != nullptr) parameters->PacketSize = kPacketSize;
  return parameters;
}

class PacketRingLoadTest : public OpenedNodeTest<kHosmiDeviceId> {
 protected:
  void SetUp() override {
    OpenedNodeTest<kHosmiDeviceId>::SetUp();
    _VoskSeedRandom();
    // Seeding last makes the rand() sequence start from 5 whatever the call before did to it.
    std::srand(5);
    parameters_ = DiagnosticFrameParameters();
    ASSERT_NE(parameters_, nullptr);
    OXA_ADAPTER_OPERATIONS& ops = OxaGetAdapterStructure(node_->AdapterHandle)->Operations;
    saved_load_ = _OxaGetOperation<&OXA_ADAPTER_OPERATIONS::LoadPackets>(ops);
    saved_count_ = _OxaGetOperation<&OXA_ADAPTER_OPERATIONS::GetTransmitDescriptorCount>(ops);
    g_recorder = Recorder{};
  }
  // The operations go back while the node is still open, because its adapter handle is needed to
  // reach them. A test that did not call Record() just gets the same values written again.
  void TearDown() override {
    OXA_ADAPTER_OPERATIONS& ops = OxaGetAdapterStructure(node_->AdapterHandle)->Operations;
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::LoadPackets>(ops, saved_load_);
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::GetTransmitDescriptorCount>(ops, saved_count_);
    OxaFreeMemory(parameters_, __FILE__, __LINE__);
    OpenedNodeTest<kHosmiDeviceId>::TearDown();
  }
  void Record() {
    OXA_ADAPTER_OPERATIONS& ops = OxaGetAdapterStructure(node_->AdapterHandle)->Operations;
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::LoadPackets>(ops, RecordLoad);
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::GetTransmitDescriptorCount>(ops, RecordDescriptorCount);
  }

  VOSK_TXRX_PARAMETERS* parameters_ = nullptr;
  OxaOperationType<&OXA_ADAPTER_OPERATIONS::LoadPackets> saved_load_ = nullptr;
  OxaOperationType<&OXA_ADAPTER_OPERATIONS::GetTransmitDescriptorCount> saved_count_ = nullptr;
};

TEST_F(PacketRingLoadTest, RingOfNDescriptorsGetsNPlusOneFreshPacketsWithShrinkingCounts) {
  struct Case {
    std::uint32_t descriptors;
    std::vector<std::uint32_t> counts;
  };
  // The first pass hands over 0xFFFFFFFF, then the count runs from the ring size down to 1. Four
  // descriptors make five loads, and an empty ring still gets one.
  const Case cases[] = {
      {4, {0xFFFFFFFF, 4, 3, 2, 1}},
      {1, {0xFFFFFFFF, 1}},
      {0, {0xFFFFFFFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.descriptors);
    // The framework has already run SetUp once and will run TearDown after the last case, so
    // closing first and reopening keeps the two paired.
    TearDown();
    SetUp();
    Record();
    g_recorder.descriptors = c.descriptors;
    // Read before the load: the packet of pass i must carry this value plus i, which shows that no
    // pass sends an old frame again.
    const std::uint32_t counter = node_->PacketHeaderStack->PacketCounter;
    ASSERT_EQ(_VoskLoadPacketRing(node_, parameters_, kDestination), OXA_SUCCESS);
    // Must stop the test on a mismatch, since the loop below indexes the recorded loads by the
    // expected count.
    ASSERT_EQ(g_recorder.loads.size(), c.counts.size());
    for (std::size_t i = 0; i < c.counts.size(); ++i) {
      SCOPED_TRACE(i);
      const Load& load = g_recorder.loads[i];
      EXPECT_EQ(load.count, c.counts[i]);
      EXPECT_EQ(load.queue, OxaGetCurrentTxQueue(node_->AdapterHandle));
      EXPECT_EQ(load.total, kPacketSize);
      EXPECT_EQ(load.size, kPacketSize);
      EXPECT_EQ(load.counter, counter + i) << "each pass loads a packet of its own";
      EXPECT_TRUE(load.addressed);
    }
  }
}

TEST_F(PacketRingLoadTest, FailingLoadIsLoggedWithItsStatusTextAndThePassesGoOn) {
  Record();
  g_recorder.descriptors = 3;
  // Index 1 is the second of the four passes that three descriptors give. Two more have to follow
  // it, and the loader still returns success.
  g_recorder.fail_call = 1;
  StartLog(0x18);
  ASSERT_EQ(_VoskLoadPacketRing(node_, parameters_, kDestination), OXA_SUCCESS);
  const std::string log = LogText();
  EXPECT_EQ(g_recorder.loads.size(), 4u);
  const std::string line = std::string(kFailureLine) + OxaGetStatusCodeDescription(OXA_STATUS_NOT_IMPLEMENTED);
  const std::size_t at = log.find(line);
  ASSERT_NE(at, std::string::npos) << log;
  // The second search starts one character after the first hit, so it cannot find the same line
  // again.
  EXPECT_EQ(log.find(kFailureLine, at + 1), std::string::npos) << "one failure, one line";
}

TEST_F(PacketRingLoadTest, NullArgumentsAreRefusedBeforeAnythingIsGenerated) {
  Record();
  g_recorder.descriptors = 2;
  const std::uint32_t counter = node_->PacketHeaderStack->PacketCounter;
  // Each of the three calls leaves out one argument and keeps the other two valid.
  EXPECT_EQ(_VoskLoadPacketRing(nullptr, parameters_, kDestination), 1u);
  EXPECT_EQ(_VoskLoadPacketRing(node_, nullptr, kDestination), 1u);
  EXPECT_EQ(_VoskLoadPacketRing(node_, parameters_, nullptr), 1u);
  EXPECT_TRUE(g_recorder.loads.empty());
  // An unchanged counter shows that no packet was generated, not merely that none was loaded.
  EXPECT_EQ(node_->PacketHeaderStack->PacketCounter, counter);
}

// A whole ring loaded by a family's own load operation: every pass accepted,
// one packet generated per pass.
template <typename Family>
class PacketRingFamilyTest : public OpenedNodeTest<Family::kDeviceId> {};

// Typed tests are parameterised by types, so the device id is wrapped in one and read back as
// Family::kDeviceId.
template <std::uint16_t Id>
struct FamilyDevice {
  static constexpr std::uint16_t kDeviceId = Id;
};
// 1G Hosmi, 10G Frandle and 40G adapters of the default machine (its 100G
// adapter does not open for transmit and receive through a node).
using Families = testing::Types<FamilyDevice<kHosmiDeviceId>, FamilyDevice<kFrandleDeviceId>,
                                FamilyDevice<0x4A01>>;
TYPED_TEST_SUITE(PacketRingFamilyTest, Families);

TYPED_TEST(PacketRingFamilyTest, EveryPassOverTheRingIsLoaded) {
  // The base class depends on the template parameter, so inherited members are found only through
  // this->.
  VOSK_ADAPTER_NODE* node = this->node_;
  ASSERT_EQ(OxaStartAdapter(node->AdapterHandle), OXA_SUCCESS);
  std::uint32_t descriptors = 0;
  ASSERT_EQ(OxaGetTransmitDescriptorCount(node->AdapterHandle, &descriptors), OXA_SUCCESS);
  ASSERT_GT(descriptors, 1u);
  VOSK_TXRX_PARAMETERS* parameters = DiagnosticFrameParameters();
  ASSERT_NE(parameters, nullptr);
  const std::uint32_t counter = node->PacketHeaderStack->PacketCounter;
  // The loader returns success even when a pass fails, so the log is what reveals a refused load
  // here.
  this->StartLog(0x18);
  EXPECT_EQ(_VoskLoadPacketRing(node, parameters, kDestination), OXA_SUCCESS);
  const std::string log = this->LogText();
  EXPECT_EQ(log.find(kFailureLine), std::string::npos) << log.substr(0, 2000);
  // One packet per descriptor and one for the first pass: a ring of 512 would move the counter by
  // 513.
  EXPECT_EQ(node->PacketHeaderStack->PacketCounter, counter + descriptors + 1);
  OxaFreeMemory(parameters, __FILE__, __LINE__);
}

}  // namespace packet_ring_load_test
