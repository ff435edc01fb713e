// The lock-step engines and the transmit/receive loop on the simulated 1G and
// 40G adapters in MAC loopback: every frame crosses the model, the capture
// file shows what the MAC sent, and the verdicts come from comparing what
// came back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "diagnostics/src/tests/diag_engine_node.h"
#include "diagnostics/src/voskdiag_engine.h"
#include "sdk/oxa/src/devicegen_i.h"

namespace {

// The stopper's thread polls a counter while the engine is still running on the test's thread, so
// each poll has to be a fresh atomic load.
std::uint64_t Count(std::uint64_t& word) { return std::atomic_ref<std::uint64_t>(word).load(); }

// Sets the stop flag once the node has sent `after` packets (or after two
// real seconds, so a run that never counts cannot hang the test).
class Stopper {
 public:
  // Polling starts as soon as the object is built, and it compares the node's running total.
  // Statistics left from an earlier run must be cleared first, or an old total of `after` or more
  // would stop the new run at once. The node and the flag have to outlive the object.
  Stopper(VOSK_ADAPTER_NODE* node, std::int32_t* stop, std::uint64_t after)
      : thread_([node, stop, after] {
          const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
          while (Count(node->Statistics.PacketsSent) < after && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
          // The flag is set on both ways out of the loop, whether the count was reached or the two
          // seconds ran out.
          std::atomic_ref<std::int32_t>(*stop).store(1);
        }) {}
  // The join makes the end of the enclosing scope the point after which nothing writes the flag
  // any more. If the engine returns early, it still waits for the count or the time limit.
  ~Stopper() { thread_.join(); }

 private:
  std::thread thread_;
};

// The type parameter only carries the adapter family as T::value, so each test body runs once for
// each family in the list.
template <typename T>
class DiagEngineLockStepTest : public DiagEngineNodeTest<T::value> {};
TYPED_TEST_SUITE(DiagEngineLockStepTest, DiagFamiliesWithTenG, DiagFamilyNames);

template <typename T>
class DiagEngineLoopTest : public DiagEngineNodeTest<T::value> {};
TYPED_TEST_SUITE(DiagEngineLoopTest, DiagFamiliesWithTenG, DiagFamilyNames);

TYPED_TEST(DiagEngineLockStepTest, EveryEchoIsComparedAndTheRunEndsAtItsCount) {
  VOSK_ADAPTER_NODE* node = this->node_;
  this->MacLoopback();
  VOSK_TXRX_PARAMETERS p = this->Parameters(6);
  p.GenerateRandomPacketSize = 1;
  p.MinRandomPacketSize = 64;
  p.MaxRandomPacketSize = 600;
  std::int32_t stop = 0;
  EXPECT_EQ(_VoskGenericTestTransmitAndReceiveLockStep(node, &p, node->MacAddress, 0, 0, &stop), OXA_SUCCESS);
  EXPECT_EQ(node->Statistics.PacketsSent, 6u);
  EXPECT_EQ(node->Statistics.VerificationSuccesses, 6u);
  EXPECT_EQ(node->Statistics.VerificationErrors, 0u);
  EXPECT_EQ(node->TestState, 7u);
  const auto frames = this->Captured();
  ASSERT_EQ(frames.size(), 6u);
  std::size_t sizes_differ = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // The lower bound is 60 although the smallest size asked for is 64: a 64-byte Ethernet frame
    // without its 4-byte FCS has 60 bytes.
    EXPECT_TRUE(std::equal(node->MacAddress, node->MacAddress + 6, frames[i].begin())) << i;
    EXPECT_GE(frames[i].size(), 60u);
    EXPECT_LE(frames[i].size(), 600u);
    // Six frames give five neighbouring pairs, and one differing pair is enough, since random
    // sizes may repeat by chance.
    if (i > 0 && frames[i].size() != frames[i - 1].size()) ++sizes_differ;
  }
  EXPECT_GT(sizes_differ, 0u) << "random sizes are rebuilt for every packet";
}

TYPED_TEST(DiagEngineLockStepTest, TheTableSlotRunsTheLockStepThroughTheHook) {
  VOSK_ADAPTER_NODE* node = this->node_;
  this->MacLoopback();
  VOSK_TXRX_PARAMETERS p = this->Parameters(3);
  std::int32_t stop = 0;
  // The slot's function takes other arguments than the lock-step, so its success alone would not
  // show which engine ran. The three counted comparisons and three captured frames show that the
  // slot leads to a verifying run.
  const auto mac_loopback = VoskSlot<VOSK_SLOT_TestMacLoopback>(node);
  ASSERT_NE(mac_loopback, nullptr);
  EXPECT_EQ(mac_loopback(node, &p, nullptr, 0, nullptr, &stop), OXA_SUCCESS);
  EXPECT_EQ(node->Statistics.VerificationSuccesses, 3u);
  EXPECT_EQ(this->Captured().size(), 3u);
}

TYPED_TEST(DiagEngineLockStepTest, AnUnlimitedCountRunsUntilStopped) {
  VOSK_ADAPTER_NODE* node = this->node_;
  this->MacLoopback();
  // Both 0 and 0xFFFFFFFF stand for no limit, so only the stop flag ends these runs.
  for (const std::uint64_t unlimited : {std::uint64_t{0}, std::uint64_t{0xFFFFFFFF}}) {
    // Without this the 12 or more packets of the first round would satisfy the second round's
    // stopper before it had sent anything.
    std::memset(&node->Statistics, 0, sizeof node->Statistics);
    VOSK_TXRX_PARAMETERS p = this->Parameters(unlimited);
    p.PacketsToReceive = 0;
    std::int32_t stop = 0;
    OXA_STATUS result = 1;
    {
      Stopper stopper(node, &stop, 12);
      result = _VoskGenericTestTransmitAndReceiveLockStep(node, &p, node->MacAddress, 0, 0, &stop);
    }
    EXPECT_EQ(result, OXA_SUCCESS) << unlimited;
    // The count is a lower bound because more frames can go out between the twelfth packet and the
    // moment the engine sees the flag.
    EXPECT_GE(node->Statistics.PacketsSent, 12u) << unlimited;
    EXPECT_EQ(node->Statistics.VerificationErrors, 0u) << unlimited;
  }
}

TYPED_TEST(DiagEngineLockStepTest, TheDefaultLockStepVerifiesRandomSizesToTheDestination) {
  VOSK_ADAPTER_NODE* node = this->node_;
  this->MacLoopback();
  std::int32_t stop = 0;
  // No parameter record is handed over; the engine picks the sizes itself, and the 100 to 1024
  // bytes checked below are its own range.
  EXPECT_EQ(_VoskRunDefaultLockStep(node, 4, nullptr, 0, 0, 0xFF020000u, node->MacAddress, &stop), OXA_SUCCESS);
  EXPECT_EQ(node->Statistics.PacketsSent, 4u);
  EXPECT_EQ(node->Statistics.VerificationSuccesses, 4u);
  const auto frames = this->Captured();
  ASSERT_EQ(frames.size(), 4u);
  for (const auto& f : frames) {
    EXPECT_GE(f.size(), 100u);
    EXPECT_LE(f.size(), 1024u);
  }
}

// ---- The loop ----

TYPED_TEST(DiagEngineLoopTest, TheLoopCyclesThreeDestinationsFromTheBase) {
  VOSK_ADAPTER_NODE* node = this->node_;
  this->MacLoopback();
  VOSK_TXRX_PARAMETERS p = this->Parameters(6);
  // The destinations are not the node's own address, and the test judges only what was sent, so
  // comparing echoes is switched off.
  p.VerifyReceiveData = 0;
  p.NumberOfDestinationAddresses = 3;
  std::uint8_t base[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
  std::int32_t stop = 0;
  EXPECT_EQ(_VoskTransmitAndReceiveLoop(node, &p, base, 0, nullptr, &stop), OXA_SUCCESS);
  const auto frames = this->Captured();
  ASSERT_EQ(frames.size(), 6u);
  std::uint8_t derived[3][6] = {};
  // Index 0 yields the base address itself. The six frames therefore go to indexes 0, 1, 2, 0, 1,
  // 2; frame 4, for example, to 4 % 3 = 1.
  for (std::uint32_t i = 0; i < 3; ++i) ASSERT_EQ(OxaDeriveMacAddress(base, i, derived[i]), OXA_SUCCESS);
  EXPECT_TRUE(std::equal(base, base + 6, derived[0]));
  EXPECT_FALSE(std::equal(derived[1], derived[1] + 6, derived[2]));
  for (std::size_t i = 0; i < frames.size(); ++i)
    EXPECT_TRUE(std::equal(derived[i % 3], derived[i % 3] + 6, frames[i].begin())) << "frame " << i;
}

TYPED_TEST(DiagEngineLoopTest, PayloadKindOneMakesTheLoopRandomiseThePayload) {
  VOSK_ADAPTER_NODE* node = this->node_;
  // Only the low 16 bits name the payload kind.
  for (const std::uint64_t other : {0xFF020000ull, 0xFF022001ull, 0xFF020101ull}) {
    // The low 16 bits of the three formats are 0x0000, 0x2001 and 0x0101. The last two end in 01,
    // so an engine that looked at the low byte alone would take them for kind one. Each round
    // needs a new record because the loop may write to it.
    VOSK_TXRX_PARAMETERS p = this->Parameters(1);
    p.VerifyReceiveData = 0;
    p.PacketFormat = other;
    std::int32_t stop = 0;
    this->MacLoopback();
    EXPECT_EQ(_VoskTransmitAndReceiveLoop(node, &p, node->MacAddress, 0, nullptr, &stop), OXA_SUCCESS);
    EXPECT_EQ(p.GenerateRandomPayloadData, 0u) << std::hex << other;
  }
  this->MacLoopback();
  VOSK_TXRX_PARAMETERS p = this->Parameters(3);
  p.VerifyReceiveData = 0;
  p.PacketFormat = 0xFF020001u;
  std::int32_t stop = 0;
  EXPECT_EQ(_VoskTransmitAndReceiveLoop(node, &p, node->MacAddress, 0, nullptr, &stop), OXA_SUCCESS);
  EXPECT_EQ(p.GenerateRandomPayloadData, 1u) << "the caller's record is changed";
  const auto frames = this->Captured();
  ASSERT_EQ(frames.size(), 3u);
  // The comparison below walks the length of the first frame through both, so the second must not
  // be shorter.
  ASSERT_EQ(frames[0].size(), frames[1].size());
  // Starting at byte 48 leaves the headers out, so a header field that changes from packet to
  // packet cannot pass for a random payload.
  EXPECT_FALSE(std::equal(frames[0].begin() + 48, frames[0].end(), frames[1].begin() + 48))
      << "each frame is rebuilt with new random bytes";
}

TYPED_TEST(DiagEngineLockStepTest, TheThreadedLoopVerifiesOnItsWorkersUntilStopped) {
  VOSK_ADAPTER_NODE* node = this->node_;
  this->MacLoopback();
  VOSK_TXRX_PARAMETERS p = this->Parameters(20);
  p.Threads = 2;
  std::int32_t stop = 0;
  OXA_STATUS result = 1;
  {
    // The transmit worker ends by itself at its count; the receive worker
    // only when stopped.
    Stopper stopper(node, &stop, 20);
    // The stopper waits for all 20 packets, so the flag cannot cut the transmit worker short and
    // the count below is exact. Successful comparisons are not counted, since the receive worker
    // may be stopped before it has read the last echoes.
    result = _VoskTransmitAndReceiveLoop(node, &p, node->MacAddress, 0, nullptr, &stop);
  }
  EXPECT_EQ(result, OXA_SUCCESS);
  EXPECT_EQ(node->Statistics.PacketsSent, 20u);
  EXPECT_EQ(node->Statistics.VerificationErrors, 0u);
  EXPECT_EQ(this->Captured().size(), 20u);
}

// The packet-data test: random-sized frames until stopped; the caller's
// record and destination are set as the test needs.
TYPED_TEST(DiagEngineLockStepTest, TheUntilStoppedTestSetsItsRecordAndSendsRandomSizesUntilStopped) {
  VOSK_ADAPTER_NODE* node = this->node_;
  this->MacLoopback();
  VOSK_TXRX_PARAMETERS p = this->Parameters(0);
  // The address is deliberately not broadcast, so the 0xFF bytes found afterwards must have been
  // written by the engine, which receives the array's address as an integer.
  std::uint8_t destination[6] = {1, 2, 3, 4, 5, 6};
  std::int32_t stop = 0;
  OXA_STATUS result = 1;
  {
    Stopper stopper(node, &stop, 12);
    result = _VoskGenericTestTransmitAndReceiveUntilStopped(node, &p, reinterpret_cast<std::uint64_t>(destination),
                                                            &stop);
  }
  EXPECT_NE(result, 0xC86A2008u);
  // The upper 32 bits are set as well, so the 32-bit value 0xFF010000 would not compare equal.
  EXPECT_EQ(p.PacketFormat, 0xFFFFFFFFFF010000ull);
  EXPECT_EQ(p.GenerateRandomPacketSize, 1u);
  for (const std::uint8_t b : destination) EXPECT_EQ(b, 0xFF);
  const auto frames = this->Captured();
  // An empty capture would let the loop over the frames pass without checking anything.
  ASSERT_GE(frames.size(), 1u);
  EXPECT_EQ(frames.size(), node->Statistics.PacketsSent);
  for (const auto& f : frames) EXPECT_TRUE(std::all_of(f.begin(), f.begin() + 6, [](std::uint8_t b) { return b == 0xFF; }));
}

// The pool: one state per thread with its own copy of the header stack; the
// node's totals are the sums of the states' counts.
std::uint32_t CountingWorker(void* argument) {
  // Each worker writes only to the state its index selects. Indexes 0, 1 and 2 store 10, 11 and 12
  // sent and 100, 200 and 300 received, so every state adds a different amount to the totals.
  auto* context = static_cast<VOSK_POOL_THREAD_CONTEXT*>(argument);
  VOSK_THREAD_STATE& state = context->Node->ThreadStates[context->Index];
  std::atomic_ref<std::uint64_t>(state.SentCount).store(10 + context->Index);
  std::atomic_ref<std::uint64_t>(state.ReceivedCount).store(100 * (context->Index + 1));
  return 0;
}

TYPED_TEST(DiagEngineLockStepTest, ThePoolRunsOneThreadPerStateAndSumsTheirCounts) {
  VOSK_ADAPTER_NODE* node = this->node_;
  OXA_SPIN_LOCK lock{};
  // A count of zero gives no contexts and leaves the node without states.
  EXPECT_EQ(_VoskAllocateThreadContexts(node, &lock, 0), nullptr);
  EXPECT_EQ(node->ThreadStates, nullptr);
  // The mark is set only while the states are allocated and cleared right after. A state that
  // still shows 7 must hold its own copy and not refer to the node's stack.
  node->PacketHeaderStack->Headers[0].HeaderType = 7;
  VOSK_POOL_THREAD_CONTEXT* contexts = _VoskAllocateThreadContexts(node, &lock, 3);
  node->PacketHeaderStack->Headers[0].HeaderType = 0;
  ASSERT_NE(contexts, nullptr);
  EXPECT_EQ(lock.initialised, 1u);
  ASSERT_NE(node->ThreadStates, nullptr);
  EXPECT_EQ(node->ThreadStateCount, 3u);
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(contexts[i].Node, node);
    EXPECT_EQ(node->ThreadStates[i].HeaderStack.Headers[0].HeaderType, 7u) << "a copy of the node's stack";
  }
  // The workers report no errors, so this 5 has to vanish: the sums replace the node's totals and
  // are not added to them.
  node->Statistics.VerificationErrors = 5;
  _VoskRunThreads(CountingWorker, contexts, 3);
  EXPECT_EQ(node->Statistics.PacketsSent, 10u + 11u + 12u);
  EXPECT_EQ(node->Statistics.PacketsReceived, 100u + 200u + 300u);
  EXPECT_EQ(node->Statistics.VerificationErrors, 0u);
  // The states keep their counts after the threads end, so they can be summed again: 10 + 11 = 21
  // replaces the earlier 33.
  _VoskSumThreadCounters(node, 2);
  EXPECT_EQ(node->Statistics.PacketsSent, 21u) << "only the first two states";
  // The states belong to the node and go together with the contexts, so neither may be used after
  // this call.
  _VoskFreeThreadContexts(node, contexts, 3);
  EXPECT_EQ(node->ThreadStates, nullptr);
  EXPECT_EQ(node->ThreadStateCount, 0u);
}

}  // namespace

// With VLAN stripping asked for, each frame goes out tagged with the next VLAN
// id (1, 2, ...) and its echo must come back with that tag stripped into the
// receive flags; the adapter was not told to strip, so the first echo still
// carries its tag and the run fails on it.
TYPED_TEST(DiagEngineLockStepTest, AnEchoWhoseTagWasNotStrippedFailsTheVlanCheck) {
  VOSK_ADAPTER_NODE* node = this->node_;
  this->MacLoopback();
  VOSK_TXRX_PARAMETERS p = this->Parameters(3);
  p.VlanStrippingEnabled = 1;
  std::int32_t stop = 0;
  EXPECT_EQ(_VoskGenericTestTransmitAndReceiveLockStep(node, &p, node->MacAddress, 0, 0, &stop), 0x486B7020u);
  const auto frames = this->Captured();
  ASSERT_EQ(frames.size(), 1u) << "the run stops at the first echo";
  // The tag is read from bytes 12 to 15, right after the two 6-byte addresses, so at least 16
  // bytes are needed.
  ASSERT_GE(frames[0].size(), 16u);
  EXPECT_EQ(frames[0][12], 0x81);
  EXPECT_EQ(frames[0][13], 0x00);
  // The VLAN id is the low 12 bits of the tag's second half. The mask drops the four bits above
  // it, so bytes 0x00 0x01 give id 1.
  EXPECT_EQ(((frames[0][14] & 0x0F) << 8) | frames[0][15], 1) << "the first frame carries VLAN id 1";
}
