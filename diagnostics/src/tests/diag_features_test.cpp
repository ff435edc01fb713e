// The offload and feature tests: offload checks, the records they hand their
// slots, the multi-pass tests by supported offloads, and the BCN passes.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "diagnostics/src/tests/diag_recording_hook.h"
#include "diagnostics/src/voskapi_features.h"
#include "diagnostics/src/voskapi_runner.h"
#include "sdk/oxa/src/device_i.h"

namespace diag_features_test {

using diag_recording::Answers;
using diag_recording::CallsOf;

// Copies of the parameter records the feature slots were handed.
std::vector<VOSK_TXRX_PARAMETERS> g_records;
// Copies of the link settings, taken when a slot got a non-null pointer. The two vectors are not
// parallel: a call with null settings adds to g_records alone, so an index in one does not find
// the same call in the other.
std::vector<VOSK_LINK_SETTINGS> g_settings;
// Runs as the recording hook while a slot is being called. It reads the newest entry of Calls(),
// so it relies on the call being recorded before the hook runs. Records are copied by value so
// that the tests can look at them after the entry has returned. The IOV and receive filter slots
// are left out because the entries for them build no parameter record to cast argument 0 to.
void CopyRecord(VOSK_ADAPTER_NODE*, std::uint32_t slot) {
  if (slot == VOSK_SLOT_GetDefaultLinkSettings || slot == VOSK_SLOT_GetSupportedTests) return;
  const auto& call = diag_recording::Calls().back();
  if (call.arguments.empty()) return;
  if (slot == VOSK_SLOT_TestIov || slot == VOSK_SLOT_TestRxFilters) return;
  g_records.push_back(*reinterpret_cast<const VOSK_TXRX_PARAMETERS*>(call.arguments[0]));
  // For the BCN receive slot argument 1 is the pass number, not a pointer. Without this exception
  // pass 1 would be read as link settings at address 1.
  if (slot != VOSK_SLOT_TestBcnRx && call.arguments[1] != 0) {
    g_settings.push_back(*reinterpret_cast<const VOSK_LINK_SETTINGS*>(call.arguments[1]));
  }
}

// A node's default test link settings, as a family gives them.
OXA_STATUS DefaultSettings(VOSK_ADAPTER_NODE*, VOSK_LINK_SETTINGS* settings) {
  // The values are picked to be recognised later: 0x2F must reach the slot unchanged, while the 9
  // must be replaced by the node's own loopback mode.
  settings->Size = sizeof *settings;
  settings->AdvertisedSpeedDuplex = 0x2F;
  settings->LoopbackMode = 9;
  return OXA_SUCCESS;
}

// Fixture for the tests below. The record vectors are globals, so they are emptied before each
// test, and the adapter's supported-offload mask is saved because Support() overwrites it in the
// adapter's own structure.
class DiagFeaturesTest : public RecordedNodeTest {
 protected:
  void SetUp() override {
    RecordedNodeTest::SetUp();
    record_ = OxaGetAdapterStructure(node_->AdapterHandle);
    saved_supported_ = record_->SupportedOffloads;
    g_records.clear();
    g_settings.clear();
    // Tests that call diag_recording::Reset() and still want copies afterwards have to set this
    // hook again.
    diag_recording::DuringCall() = &CopyRecord;
    ASSERT_EQ(OxaGetMaximumFrameSize(node_->AdapterHandle, &max_frame_), OXA_SUCCESS);
    // Rows with a zero or negative maximum are computed from this size in unsigned arithmetic, so
    // it must be well above the 4 that is subtracted.
    ASSERT_GT(max_frame_, 1000u);
  }
  void TearDown() override {
    record_->SupportedOffloads = saved_supported_;
    RecordedNodeTest::TearDown();
  }
  // The adapter layer's record of supported offloads stands for adapters
  // with other offload sets than the model's.
  void Support(std::uint32_t mask) { record_->SupportedOffloads = mask; }

  OXA_ADAPTER_STRUCTURE* record_ = nullptr;
  std::uint32_t saved_supported_ = 0;
  std::uint32_t max_frame_ = 0;
};

// What a row's record holds beyond the preset's PacketSize 1008, verify 100
// and its six flags.
struct Expected {
  std::uint64_t packets_to_send;
  std::uint64_t packet_format;
  std::uint32_t min;
  // Zero also takes the relative path and stands for the maximum frame size itself. With a maximum
  // frame of 1518, -4 would expect 1514 and 0 would expect 1518.
  std::int32_t max;              // < 0: the maximum frame size plus this
  std::uint32_t threshold;
  std::uint32_t offloads;
  bool continue_on_missing, stop_on_hw_error, stop_on_wb_error, accept_broadcast;
};

// One single-entry test case. Rows with needs == 0 are skipped by the missing-offload test, so
// their missing_answer of 0 is never compared with a result there. The null-node check reads
// missing_answer too, to tell the rows that answer 0xC86A0003 from those that answer 1.
struct FeatureCase {
  const char* name;
  // The lambdas pass null link settings, which brings the three-argument entries to one
  // two-argument shape.
  std::function<OXA_STATUS(VOSK_ADAPTER_NODE*, std::int32_t*)> run;
  std::uint32_t slot;
  std::uint32_t needs;          // every bit needed; 0: none
  OXA_STATUS missing_answer;    // without the offload
  Expected record;
};

using F = VOSK_ADAPTER_NODE*;
using S = std::int32_t*;

// The table is built on the first call and shared by two tests. In a row, needs and
// record.offloads are independent: "tavroth" needs 0x4000 but its record enables nothing, while
// "tx checksum" needs nothing and its record enables 0x1. "ipsec tso" needs two bits at once,
// 0x8000 and 0x2000, written as 0xA000.
const std::vector<FeatureCase>& Cases() {
  static const std::vector<FeatureCase> cases = {
      {"vlan", [](F n, S s) { return VoskTestVlan(n, nullptr, s); }, VOSK_SLOT_TestVlan, 0, 0,
       {0, 0xFF020001, 64, -4, 1, 0, true, true, true, false}},
      {"port vlan", [](F n, S s) { return VoskTestPortVlan(n, nullptr, s); },
       VOSK_SLOT_TestPortVlan, 0, 0, {0, 0xFF020001, 64, -4, 1, 0, true, true, true, false}},
      {"plaxen", [](F n, S s) { return VoskTestPlaxen(n, nullptr, s); }, VOSK_SLOT_TestPlaxen, 0,
       0, {0, 0xFF190001, 64, 4096, 0, 0, false, false, false, false}},
      {"dce", [](F n, S s) { return VoskTestDceArbiter(n, nullptr, s); },
       VOSK_SLOT_TestDceArbiter, 0, 0, {0, 0xFF030001, 64, 4096, 0, 0, false, false, false, false}},
      {"rx queues", [](F n, S s) { return VoskTestMultipleRxQueues(n, nullptr, s); },
       VOSK_SLOT_TestMultipleRxQueues, 0, 0,
       {0, 0xFF030001, 64, 4096, 0, 0, false, false, false, false}},
      {"nfs", [](F n, S s) { return VoskTestNfsPacketType(n, nullptr, s); },
       VOSK_SLOT_TestNfsPacketType, 0, 0, {0, 0, 512, 4096, 0, 0, false, false, false, false}},
      {"tavroth", [](F n, S s) { return VoskTestTavroth(n, nullptr, s); }, VOSK_SLOT_TestTavroth,
       0x4000, 0xC86B8014, {0, 0xFF060001, 64, 1842, 0, 0, false, false, false, false}},
      {"ipsec", [](F n, S s) { return VoskTestIpSec(n, nullptr, s); }, VOSK_SLOT_TestIpSec,
       0x8000, 0xC86B8014, {0, 0, 91, 1842, 0, 0, false, false, false, false}},
      {"ipsec tso", [](F n, S s) { return VoskTestIpSecWithTso(n, nullptr, s); },
       VOSK_SLOT_TestIpSecWithTso, 0xA000, 0xC86B8014,
       {0, 0, 91, 1842, 0, 0, false, false, false, false}},
      {"time sync", [](F n, S s) { return VoskTestTimeSync(n, nullptr, s); },
       VOSK_SLOT_TestTimeSync, 0x10000, 0xC86B8014,
       {0, 0, 64, 1400, 0, 0x10000, false, false, false, false}},
      {"bcn tx", [](F n, S s) { return VoskTestBcnTx(n, nullptr, s); }, VOSK_SLOT_TestBcnTx,
       0x80000, 0xC86B8014, {0, 0, 64, 1842, 0, 0x80000, false, false, false, false}},
      {"fcoe", [](F n, S s) { return VoskTestFcoe(n, nullptr, s); }, VOSK_SLOT_TestFcoe, 0x800000,
       0xC86B8014, {0, 0, 64, 1008, 0, 0x800000, false, false, false, true}},
      {"skimmet", [](F n, S s) { return VoskTestSkimmetFilters(n, nullptr, s); },
       VOSK_SLOT_TestSkimmetFilters, 0x2000000, 0xC86B8014,
       {0, 0, 74, 0, 0, 0x2000000, false, false, false, true}},
      {"nvgre filtering", [](F n, S s) { return VoskTestNvgreFiltering(n, nullptr, s); },
       VOSK_SLOT_TestNvgreFiltering, 0, 0, {0, 0, 74, 0, 0, 0, false, false, false, true}},
      {"vxlan filtering", [](F n, S s) { return VoskTestVxlanFiltering(n, nullptr, s); },
       VOSK_SLOT_TestVxlanFiltering, 0, 0, {0, 0, 74, 0, 0, 0, false, false, false, true}},
      {"nvgre offload", [](F n, S s) { return VoskTestNvgreOffload(n, nullptr, s); },
       VOSK_SLOT_TestNvgreOffload, 0, 0, {15000, 0, 64, 0, 0, 0, false, false, false, false}},
      {"vxlan offload", [](F n, S s) { return VoskTestVxlanOffload(n, nullptr, s); },
       VOSK_SLOT_TestVxlanOffload, 0, 0, {15000, 0, 64, 0, 0, 0, false, false, false, false}},
      {"sctp tx", [](F n, S s) { return VoskTestSctpTxCrcOffload(n, nullptr, s); },
       VOSK_SLOT_TestSctpTxCrcOffload, 0x200000, 0xC86A0003,
       {0, 0, 64, 1008, 0, 0x200000, false, false, false, true}},
      {"sctp rx", [](F n, S s) { return VoskTestSctpRxCrcOffload(n, nullptr, s); },
       VOSK_SLOT_TestSctpRxCrcOffload, 0x400000, 0xC86A0003,
       {0, 0, 64, 1008, 0, 0x400000, false, false, false, true}},
      {"rss", [](F n, S s) { return VoskTestRssOffload(n, nullptr, s); },
       VOSK_SLOT_TestRssOffload, 0x1000000, 0xC86B8014,
       {0, 0, 74, 0, 0, 0x1000000, false, false, false, false}},
      {"tx checksum", [](F n, S s) { return VoskTestTxChecksumOffload(n, nullptr, s); },
       VOSK_SLOT_TestTxChecksumOffload, 0, 0, {15000, 0, 64, 0, 0, 0x1, false, false, false, false}},
      {"rx checksum", [](F n, S s) { return VoskTestRxChecksumOffload(n, nullptr, s); },
       VOSK_SLOT_TestRxChecksumOffload, 0, 0,
       {15000, 0xFF1F0001, 64, 0, 0, 0x10, false, false, false, false}},
  };
  return cases;
}

// An entry whose offload is not supported must give its refusal code without calling its slot, so
// both the answer and the empty call list are checked.
TEST_F(DiagFeaturesTest, MissingOffloadAnswersNotSupportedWithoutTheSlot) {
  for (const FeatureCase& c : Cases()) {
    if (c.needs == 0) continue;
    SCOPED_TRACE(c.name);
    // Every other offload, and for the combined mask each part alone.
    for (std::uint32_t lacking = c.needs; lacking != 0; lacking &= lacking - 1) {
      // Isolates the lowest bit still set, and the loop step then clears it. For 0xA000 the first
      // round gives 0x2000 and leaves 0x8000, the second gives 0x8000 and leaves 0, which ends the
      // loop.
      const std::uint32_t bit = lacking & ~(lacking - 1);
      diag_recording::Reset();
      diag_recording::DuringCall() = &CopyRecord;
      // All offloads but this one are supported, so a refusal can come from nothing else than the
      // missing bit.
      Support(~bit);
      std::int32_t stop = 0;
      EXPECT_EQ(c.run(node_, &stop), c.missing_answer);
      EXPECT_TRUE(CallsOf(c.slot).empty());
    }
  }
  // The 5-tuple test takes either of its two offloads.
  const std::uint32_t tuple_masks[] = {0x4000000, 0x40000};
  // With one of the two bits set and all others clear, success shows that either is enough and
  // that no further offload is asked for.
  for (const std::uint32_t mask : tuple_masks) {
    diag_recording::Reset();
    Support(mask);
    std::int32_t stop = 0;
    EXPECT_EQ(VoskTest5TupleFilters(node_, nullptr, &stop), OXA_SUCCESS);
    EXPECT_EQ(CallsOf(VOSK_SLOT_Test5TupleFilters).size(), 1u);
  }
  diag_recording::Reset();
  // With both bits gone the test is refused. This goes through the Ex entry, which is checked
  // against the same slot as the plain one.
  Support(~(0x4000000u | 0x40000u));
  std::int32_t stop = 0;
  EXPECT_EQ(VoskTest5TupleFiltersEx(node_, nullptr, &stop), 0xC86B8014u);
  EXPECT_TRUE(CallsOf(VOSK_SLOT_Test5TupleFilters).empty());
  Support(~0x20000u);
  EXPECT_EQ(VoskTestRscOffload(node_, nullptr, &stop), 0xC86B8014u);
  EXPECT_TRUE(CallsOf(VOSK_SLOT_TestRscOffload).empty());
}

// Runs every row with its offloads supported and compares the record the slot received field by
// field with the row.
TEST_F(DiagFeaturesTest, EachTestHandsItsSlotThePresetWithItsRow) {
  // Without the tag kinds the multi-pass tests run their first pass only.
  Support(~(0x10000000u | 0x20000000u | 0x40000000u));
  for (const FeatureCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    g_records.clear();
    diag_recording::Reset();
    diag_recording::DuringCall() = &CopyRecord;
    // The answer carries the slot number in its low bits, so a slot numbered 0x25 would answer
    // 0xC86B0025. Getting that code back shows that the entry returns its slot's answer unaltered
    // and not a general failure code.
    const OXA_STATUS answer = 0xC86B0000 | c.slot;
    Answers()[c.slot] = answer;
    std::int32_t stop = 0;
    EXPECT_EQ(c.run(node_, &stop), answer);
    const auto calls = CallsOf(c.slot);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arguments[1], 0u);   // the runner's null link settings
    // The slot gets the address of the caller's own stop word, not a copy, so a stop set during
    // the run is visible to it.
    EXPECT_EQ(calls[0].arguments[2], reinterpret_cast<std::uint64_t>(&stop));
    ASSERT_EQ(g_records.size(), 1u);
    const VOSK_TXRX_PARAMETERS& p = g_records[0];
    const Expected& e = c.record;
    EXPECT_EQ(p.PacketSize, 1008u);
    EXPECT_EQ(p.PacketVerifyPercentage, 100u);
    EXPECT_EQ(p.PacketsToSend, e.packets_to_send);
    EXPECT_EQ(p.PacketFormat, e.packet_format);
    EXPECT_EQ(p.MinRandomPacketSize, e.min);
    // Only a positive maximum is taken literally; see Expected for zero and negative ones.
    const std::uint32_t max = e.max > 0 ? static_cast<std::uint32_t>(e.max)
                                        : max_frame_ - static_cast<std::uint32_t>(-e.max);
    EXPECT_EQ(p.MaxRandomPacketSize, max);
    EXPECT_EQ(p.HwStatErrorThreshold, e.threshold);
    EXPECT_EQ(p.EnableOffloads, e.offloads);
    EXPECT_EQ(p.ContinueOnMissingPacket, e.continue_on_missing ? 1 : 0);
    EXPECT_EQ(p.StopOnHwStatError, e.stop_on_hw_error ? 1 : 0);
    EXPECT_EQ(p.StopOnDescWbError, e.stop_on_wb_error ? 1 : 0);
    EXPECT_EQ(p.AcceptBroadcastPackets, e.accept_broadcast ? 1 : 0);
    // The six preset flags are expected to be 1 each, so their sum falls short of 6 if one of them
    // is left at 0.
    EXPECT_EQ(p.ClearStatsCounts + p.ConfirmEveryTransmit + p.GenerateRandomPacketData +
                  p.GenerateRandomPayloadData + p.GenerateRandomPacketSize + p.VerifyReceiveData,
              6);
    EXPECT_EQ(p.DontResetAdapter, 0);
    // The null-node answer follows the row: the two SCTP entries give 0xC86A0003, the code they
    // also use for a missing offload, and the others give 1.
    EXPECT_EQ(c.run(nullptr, &stop), c.missing_answer == 0xC86A0003 ? 0xC86A0003u : 1u);
  }
}

// One multi-pass case. The length of offloads is also the expected number of passes, and formats,
// where given, must have the same length because both are indexed by pass.
struct PassCase {
  const char* name;
  std::function<OXA_STATUS(VOSK_ADAPTER_NODE*, std::int32_t*)> run;
  std::uint32_t slot;
  std::uint32_t supported;                  // of the three tag kinds
  std::vector<std::uint32_t> offloads;      // EnableOffloads of each pass
  std::vector<std::uint64_t> formats;       // PacketFormat of each pass (empty: not checked)
  std::uint64_t packets;                    // PacketsToSend of every pass
};

// Checks how many passes an entry makes for a given set of tag kinds, what each pass enables, and
// that a failing pass stops the rest.
TEST_F(DiagFeaturesTest, PassesFollowTheSupportedTagKinds) {
  // The rows show two different rules. The checksum and SCTP entries stay at one pass when SIA is
  // missing, even with L2 and L3 supported, whereas RSS adds a pass for each supported kind by
  // itself. The passes also differ in content: checksum passes replace the base bit (0x1, then
  // 0x10000000), while SCTP and RSS keep it and add the kind, as in 0x200000 \| 0x10000000 =
  // 0x10200000. The checksum rows expect 15000 packets for a lone pass and 3500 per pass for four.
  constexpr std::uint32_t L2 = 0x10000000, L3 = 0x20000000, SIA = 0x40000000;
  const auto tx = [](F n, S s) { return VoskTestTxChecksumOffload(n, nullptr, s); };
  const auto rx = [](F n, S s) { return VoskTestRxChecksumOffload(n, nullptr, s); };
  const auto sctp_tx = [](F n, S s) { return VoskTestSctpTxCrcOffload(n, nullptr, s); };
  const auto sctp_rx = [](F n, S s) { return VoskTestSctpRxCrcOffload(n, nullptr, s); };
  const auto rss = [](F n, S s) { return VoskTestRssOffload(n, nullptr, s); };
  const PassCase cases[] = {
      {"tx all", tx, VOSK_SLOT_TestTxChecksumOffload, L2 | L3 | SIA, {0x1, L2, L3, SIA}, {}, 3500},
      {"tx no sia", tx, VOSK_SLOT_TestTxChecksumOffload, L2 | L3, {0x1}, {}, 15000},
      {"rx all", rx, VOSK_SLOT_TestRxChecksumOffload, L2 | L3 | SIA, {0x10, L2, L3, SIA},
       {0xFF1F0001, 0xFF2D0001, 0xFF2E0001, 0xFF2F0001}, 3500},
      {"rx no sia", rx, VOSK_SLOT_TestRxChecksumOffload, L2 | L3, {0x10}, {0xFF1F0001}, 15000},
      {"sctp tx l2 sia", sctp_tx, VOSK_SLOT_TestSctpTxCrcOffload, L2 | SIA,
       {0x200000, 0x10200000, 0x40200000}, {}, 0},
      {"sctp tx l2 l3", sctp_tx, VOSK_SLOT_TestSctpTxCrcOffload, L2 | L3, {0x200000}, {}, 0},
      {"sctp rx l2 sia", sctp_rx, VOSK_SLOT_TestSctpRxCrcOffload, L2 | SIA,
       {0x400000, 0x10400000, 0x40400000}, {}, 0},
      {"rss none", rss, VOSK_SLOT_TestRssOffload, 0, {0x1000000}, {}, 0},
      {"rss l3", rss, VOSK_SLOT_TestRssOffload, L3, {0x1000000, 0x21000000}, {}, 0},
      {"rss l2 sia", rss, VOSK_SLOT_TestRssOffload, L2 | SIA, {0x1000000, 0x11000000, 0x41000000},
       {}, 0},
      {"rss all", rss, VOSK_SLOT_TestRssOffload, L2 | L3 | SIA,
       {0x1000000, 0x11000000, 0x21000000, 0x41000000}, {}, 0},
  };
  for (const PassCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Everything outside the three tag kinds stays supported, so the entries' own offload checks
    // pass. For "rss l3" the mask is 0x8FFFFFFF \| 0x20000000 = 0xAFFFFFFF.
    Support(~(L2 | L3 | SIA) | c.supported);
    g_records.clear();
    diag_recording::Reset();
    diag_recording::DuringCall() = &CopyRecord;
    std::int32_t stop = 0;
    EXPECT_EQ(c.run(node_, &stop), OXA_SUCCESS);
    // This has to be an ASSERT: the loop below runs over g_records and indexes c.offloads, so a
    // surplus record would read past its end.
    ASSERT_EQ(g_records.size(), c.offloads.size());
    for (std::size_t i = 0; i < g_records.size(); ++i) {
      EXPECT_EQ(g_records[i].EnableOffloads, c.offloads[i]) << i;
      if (!c.formats.empty()) EXPECT_EQ(g_records[i].PacketFormat, c.formats[i]) << i;
      EXPECT_EQ(g_records[i].PacketsToSend, c.packets) << i;
    }
    // The first failing pass ends the test with its code.
    if (c.offloads.size() > 1) {
      // The hook from the first run is still set, so clearing the copies is enough to count the
      // passes of the second run. One record means that the failure in pass 0 kept the later
      // passes from starting. Neighbouring rows share a slot and expect success, so they depend on
      // the Reset() at the top of the loop to drop this answer.
      g_records.clear();
      Answers()[c.slot] = 0xC86B7014;
      EXPECT_EQ(c.run(node_, &stop), 0xC86B7014u);
      EXPECT_EQ(g_records.size(), 1u);
    }
  }
}

// A slot that changes the enabled offloads, as a family's test does.
void ChangeOffloads(VOSK_ADAPTER_NODE* node, std::uint32_t slot) {
  // This function takes the place of CopyRecord as the hook, so it calls it to keep the copies
  // coming. The offload change below it is made for whichever slot the hook sees, including those
  // CopyRecord returns early for.
  CopyRecord(node, slot);
  (void)OxaSetOffloadMode(node->AdapterHandle, 0);
}

// The hook switches all offloads off in the middle of the test, so finding the old mode afterwards
// shows that the entry itself put it back.
TEST_F(DiagFeaturesTest, OffloadTestsPutTheEnabledOffloadsBack) {
  ASSERT_EQ(OxaSetupSupportedOffloads(node_->AdapterHandle), OXA_SUCCESS);
  const std::uint32_t supported = OxaGetSupportedOffloads(node_->AdapterHandle);
  // In two's complement x & -x keeps the lowest set bit: 0b1100 gives 0b0100. A mask of 0 gives 0,
  // which the next check catches.
  const std::uint32_t some = supported & (~supported + 1);   // its lowest offload
  ASSERT_NE(some, 0u) << "the model supports no offload";
  ASSERT_EQ(OxaSetOffloadMode(node_->AdapterHandle, some), OXA_SUCCESS);
  // Confirms that the mode took effect; otherwise the comparisons after the runs would not be
  // measuring a restore.
  ASSERT_EQ(OxaGetEnabledOffloads(node_->AdapterHandle), some);
  diag_recording::DuringCall() = &ChangeOffloads;
  std::int32_t stop = 0;
  const std::function<OXA_STATUS()> restoring[] = {
      [&] { return VoskTestTxChecksumOffload(node_, nullptr, &stop); },
      [&] { return VoskTestNvgreOffload(node_, nullptr, &stop); },
      [&] { return VoskTestVxlanOffload(node_, nullptr, &stop); },
  };
  for (const auto& run : restoring) {
    EXPECT_EQ(run(), OXA_SUCCESS);
    EXPECT_EQ(OxaGetEnabledOffloads(node_->AdapterHandle), some);
    // Sets the starting mode again so that one entry failing to restore does not also make the
    // next one fail.
    ASSERT_EQ(OxaSetOffloadMode(node_->AdapterHandle, some), OXA_SUCCESS);
  }
  // The others leave what the slot did.
  EXPECT_EQ(VoskTestVlan(node_, nullptr, &stop), OXA_SUCCESS);
  // The VLAN entry is the counter-example: the 0 set by the hook is still there after it returns,
  // which also proves that the hook really changes the mode in the runs above.
  EXPECT_EQ(OxaGetEnabledOffloads(node_->AdapterHandle), 0u);
  (void)OxaSetOffloadMode(node_->AdapterHandle, 0);
}

// Unlike the entries in the case table, these two replace null link settings with the node's
// defaults before they call the slot.
TEST_F(DiagFeaturesTest, RscAndTupleTestsFillInTheDefaultLinkSettings) {
  VoskSetSlot<VOSK_SLOT_GetDefaultLinkSettings>(node_, &DefaultSettings);
  // Differs from the 9 given by DefaultSettings, so the check below can tell which of the two won.
  node_->LoopbackMode = 1;
  Support(0xFFFFFFFF);
  std::int32_t stop = 0;
  EXPECT_EQ(VoskTestRscOffload(node_, nullptr, &stop), OXA_SUCCESS);
  EXPECT_EQ(VoskTest5TupleFilters(node_, nullptr, &stop), OXA_SUCCESS);
  // Copies are made for non-null settings only, so two of them show that both entries filled the
  // settings in.
  ASSERT_EQ(g_settings.size(), 2u);
  for (const VOSK_LINK_SETTINGS& s : g_settings) {
    EXPECT_EQ(s.AdvertisedSpeedDuplex, 0x2Fu);
    EXPECT_EQ(s.LoopbackMode, 1u);   // the node's, over the family's 9
  }
  // The RSC record: fixed size, no data compare.
  ASSERT_EQ(g_records.size(), 2u);
  // The RSC test ran first, so its record is at index 0 and the 5-tuple one behind it. With random
  // packet sizes off, the maximum random size stays 0.
  const VOSK_TXRX_PARAMETERS& rsc = g_records[0];
  EXPECT_EQ(rsc.PacketSize, 1800u);
  EXPECT_EQ(rsc.PacketFormat, 0xFF060001u);
  EXPECT_EQ(rsc.EnableOffloads, 0x20000u);
  EXPECT_EQ(rsc.HwStatErrorThreshold, 1u);
  EXPECT_EQ(rsc.DontResetAdapter, 1);
  EXPECT_EQ(rsc.ContinueOnMissingPacket, 1);
  EXPECT_EQ(rsc.StopOnDescWbError, 1);
  EXPECT_EQ(rsc.VerifyReceiveData, 0);
  EXPECT_EQ(rsc.GenerateRandomPacketSize, 0);
  EXPECT_EQ(rsc.MaxRandomPacketSize, 0u);

  // Given settings are handed on as they are.
  g_settings.clear();
  VOSK_LINK_SETTINGS given{};
  given.LoopbackMode = 4;
  EXPECT_EQ(VoskTestRscOffload(node_, &given, &stop), OXA_SUCCESS);
  // Compares addresses: the slot must get the caller's own settings, not a filled-in copy.
  EXPECT_EQ(CallsOf(VOSK_SLOT_TestRscOffload).back().arguments[1],
            reinterpret_cast<std::uint64_t>(&given));
  node_->LoopbackMode = 0;
}

// Covers the entries that take no link settings, then what the entries answer once the node's slot
// table is empty.
TEST_F(DiagFeaturesTest, StopFlagRulesOfTheRecordlessTests) {
  std::int32_t stop = 0;
  // These three need a stop word, and a null pointer to one is refused with 1, just as a null node
  // is elsewhere.
  EXPECT_EQ(VoskTestIov(node_, nullptr), 1u);
  EXPECT_EQ(VoskTestRxFilters(node_, nullptr), 1u);
  EXPECT_EQ(VoskTestWakeUpFilters(node_, nullptr), 1u);
  stop = 1;
  EXPECT_EQ(VoskTestRxFilters(node_, &stop), 1u);   // already stopped
  EXPECT_TRUE(CallsOf(VOSK_SLOT_TestRxFilters).empty());
  stop = 0;
  // A code set for the IOV slot alone, so the two successes after it also show that the entries
  // call different slots.
  Answers()[VOSK_SLOT_TestIov] = 0xC86B0065;
  EXPECT_EQ(VoskTestIov(node_, &stop), 0xC86B0065u);
  EXPECT_EQ(VoskTestRxFilters(node_, &stop), OXA_SUCCESS);
  EXPECT_EQ(VoskTestWakeUpFilters(node_, &stop), OXA_SUCCESS);
  // The wake-up record is not the preset.
  ASSERT_EQ(g_records.size(), 1u);
  EXPECT_EQ(g_records[0].PacketSize, 1008u);
  EXPECT_EQ(g_records[0].ClearStatsCounts, 1);
  EXPECT_EQ(g_records[0].AcceptBroadcastPackets, 1);
  EXPECT_EQ(g_records[0].VerifyReceiveData, 0);
  EXPECT_EQ(g_records[0].MinRandomPacketSize, 0u);
  EmptyTable(node_);
  // All offloads are supported here so that the RSC and RSS entries get past their offload check.
  // Otherwise they would answer 0xC86B8014 and the empty slot would not be what is tested.
  Support(0xFFFFFFFF);
  EXPECT_EQ(VoskTestIov(node_, &stop), 0xC86A0003u);
  EXPECT_EQ(VoskTestRscOffload(node_, nullptr, &stop), 0xC86A0003u);
  EXPECT_EQ(VoskTestRssOffload(node_, nullptr, &stop), 0xC86A0003u);
  EXPECT_EQ(VoskTestRxFilters(node_, &stop), 0xC86A0003u);
  EXPECT_EQ(VoskTestWakeUpFilters(node_, &stop), 0xC86A0003u);
  EXPECT_EQ(VoskTestVlan(node_, nullptr, &stop), 0xC86A0003u);
  EXPECT_EQ(VoskReservedEntry(node_, 1, 2), 0xC86A0003u);
}

// Selector 2 runs passes 0 to 7 and does not stop at a failure, unlike the tag-kind tests above.
// Selectors 0 and 1 run a single pass.
TEST_F(DiagFeaturesTest, BcnReceiveRunsEveryPassWhateverEarlierPassesAnswered) {
  // The 1G adapter without BCN filters: nothing runs.
  std::int32_t stop = 1;
  EXPECT_EQ(VoskTestBcnRxFilter(node_, nullptr, 2, &stop), 0xC86A0003u);
  // The stop word went in as 1 and is cleared even though the slot is not called.
  EXPECT_EQ(stop, 0);
  EXPECT_TRUE(CallsOf(VOSK_SLOT_TestBcnRx).empty());

  // On the Jarnel: pass 0 fails, the others run, the last one answers.
  diag_recording::DuringCall() = [](VOSK_ADAPTER_NODE*, std::uint32_t slot) {
    if (slot == VOSK_SLOT_TestBcnRx) {
      // The current call is already in the list, so a size of 1 means pass 0. The answer is
      // changed from inside the call and still has to count for that call. As pass 0 and the later
      // ones answer differently, the final code tells whether the first failure was kept or
      // overwritten.
      diag_recording::Answers()[VOSK_SLOT_TestBcnRx] =
          diag_recording::CallsOf(VOSK_SLOT_TestBcnRx).size() == 1 ? 0xC86B7014 : 0xC86B0007;
    }
  };
  VOSK_LINK_SETTINGS given{};
  given.Size = sizeof given;
  EXPECT_EQ(VoskTestBcnRxFilter(jarnel_node_, &given, 2, &stop), 0xC86B0007u);
  const auto calls = CallsOf(VOSK_SLOT_TestBcnRx);
  // An ASSERT because the loop below indexes eight calls.
  ASSERT_EQ(calls.size(), 8u);
  for (std::uint32_t pass = 0; pass < 8; ++pass) {
    EXPECT_EQ(calls[pass].arguments[1], pass);
    // The node's test state is 1 while a pass runs and has to be back at 0 once the entry returns.
    EXPECT_EQ(calls[pass].test_state, 1u);
  }
  EXPECT_EQ(jarnel_node_->TestState, 0u);
  // Selector 0 or 1: pass 4 only.
  for (const std::uint32_t selector : {0u, 1u}) {
    // Success is expected next, so the reset has to drop the hook along with the calls. Left in
    // place, it would see a list of size 1 again and answer 0xC86B7014.
    diag_recording::Reset();
    EXPECT_EQ(VoskTestBcnRxFilter(jarnel_node_, &given, selector, &stop), OXA_SUCCESS);
    const auto one = CallsOf(VOSK_SLOT_TestBcnRx);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].arguments[1], 4u);
  }
  EXPECT_EQ(VoskTestBcnRxFilter(nullptr, nullptr, 2, &stop), 1u);
}

// The link's loopback mode while the BCN slot ran.
std::uint32_t g_mode_during = 0;
// Asks the adapter for its link settings during the slot call, because the mode of interest is in
// force only while the test runs. If the query fails, the zeroed record yields mode 0, which the
// test below does not accept.
void ReadLinkMode(VOSK_ADAPTER_NODE* node, std::uint32_t slot) {
  if (slot != VOSK_SLOT_TestBcnRx) return;
  VOSK_LINK_SETTINGS current{};
  current.Size = sizeof current;
  (void)OxaGetLinkSettings(node->AdapterHandle, &current);
  g_mode_during = current.LoopbackMode;
}

// With null settings the entry has to switch the link to the node's loopback mode for the run and
// undo that afterwards, so the mode is read once during the slot call and once after the return.
TEST_F(DiagFeaturesTest, BcnReceiveWithoutSettingsRunsInTheNodesLoopbackModeAndRestoresIt) {
  const std::uint32_t mode = 2;
  jarnel_node_->LoopbackMode = mode;
  // Cleared first so that a value left from earlier cannot pass for a reading if the slot is never
  // called.
  g_mode_during = 0;
  diag_recording::DuringCall() = &ReadLinkMode;
  std::int32_t stop = 0;
  // Selector 1 gives a single pass, so the hook's reading comes from that one slot call.
  EXPECT_EQ(VoskTestBcnRxFilter(jarnel_node_, nullptr, 1, &stop), OXA_SUCCESS);
  EXPECT_EQ(g_mode_during, mode);
  VOSK_LINK_SETTINGS after{};
  after.Size = sizeof after;
  ASSERT_EQ(OxaGetLinkSettings(jarnel_node_->AdapterHandle, &after), OXA_SUCCESS);
  // Back to the mode the pass found after the adapter's reset.
  EXPECT_NE(after.LoopbackMode, mode);
  jarnel_node_->LoopbackMode = 0;
}

}  // namespace diag_features_test
