// The 1G time-sensitive transmit queue (QAV) tests of the Pembrix and Zorpa
// controllers on their models: the configuration layer's range checks and
// register programming, the per-test presets, the save and restore of the
// fourteen registers, and the engine through the library's public QAV tests.
// A healthy model passes each test; a shaper that ignores the idle slope, a
// launch time that holds nothing back, or queues served in turn instead of
// by priority fail with the test's code.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_slots.h"
#include "sdk/oxa/adapters/module0/tolva_d.h"
#include "sdk/oxa/adapters/module0/tolva_d_qav.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sim/machine_loader.h"

namespace diag_tolva_qav_test {
namespace {

// Register offsets in the order Saved() reads them. Entry 0 must stay 0x400, because the save and
// restore test writes 0 there to keep transmit off. The bound comes from the library's constant:
// too many entries fail to compile, but too few would silently leave offset 0 at the end.
constexpr std::uint32_t kQavSaved[TOLVA_QAV_SAVED_REGISTERS] = {0x400,  0x355C, 0x3570, 0x3404, 0x3574,
                                                                0xB640, 0x3828, 0x3928, 0x3A28, 0x3B28,
                                                                0x3004, 0x3044, 0x300C, 0x304C};

// One Pembrix (bus 0x77 of the default machine) or one Zorpa, with model knobs.
nlohmann::json QavPembrix(const nlohmann::json& model = nlohmann::json::object()) {
  return DiagDefaultMachineBus(0x77, model);
}
// The Zorpa is added to the default description on bus 0x79, whereas QavPembrix adjusts a device
// the default machine already has.
nlohmann::json QavZorpa(const nlohmann::json& model = nlohmann::json::object()) {
  nlohmann::json d = sim::DefaultDescription();
  nlohmann::json f = {{"name", "zorpa0"},   {"bus", 0x79},           {"device", 0},
                      {"function", 0},      {"vendor_id", "0x1F5A"}, {"device_id", "0x1AC0"},
                      {"class_code", "0x020000"},
                      {"model", {{"kind", "tolva"}, {"device_id", "0x1AC0"}}}};
  f["model"].update(model);
  d["pci"]["functions"].push_back(f);
  return d;
}
// Wraps one knob in the nesting the model expects: QavKnob("slope_percent", 50) gives {"datapath":
// {"qav": {"slope_percent": 50}}}. In QavZorpa the merge is by top-level key, so a second
// "datapath" object would replace the first.
nlohmann::json QavKnob(const char* knob, const nlohmann::json& value) {
  return {{"datapath", {{"qav", {{knob, value}}}}}};
}

// An opened node on its machine, with the debug log going to a file.
class QavNode {
 public:
  // A failed open does not throw: node_ stays null and started_ false. Tests therefore assert
  // ready() before they use Read, Write or Log, which rely on an open node.
  explicit QavNode(const nlohmann::json& description) {
    node_ = DiagOpenFirstNode(description, VOSK_INIT_FLAG_TXRX, machine_, list_);
    if (node_ != nullptr) {
      log_ = machine_->directory() / "qav.log";
      started_ = DiagStartLog(log_, 0x1 | TOLVA_DIAG_DEBUG_FAILURE | TOLVA_DIAG_DEBUG_PROGRESS | 0x10000);
    }
  }
  // Logging stops first, then the adapter is released, then the machine is closed. DiagCloseNode
  // runs even when no node was opened, so whatever a failed open left in machine_ and list_ is
  // still handed back.
  ~QavNode() {
    OxaSetDebugPrintMask(0);
    if (node_ != nullptr) (void)VoskReleaseAdapter(node_);
    DiagCloseNode(machine_, list_, node_);
  }
  // A copy would hold the same pointers, and both destructors would release the same adapter.
  QavNode(const QavNode&) = delete;
  QavNode& operator=(const QavNode&) = delete;

  VOSK_ADAPTER_NODE* node() const { return node_; }
  bool ready() const { return node_ != nullptr && started_; }
  std::uint32_t Read(std::uint32_t offset) const { return OxaReadMacRegister32Value(node_->AdapterHandle, offset); }
  void Write(std::uint32_t offset, std::uint32_t value) const {
    (void)OxaWriteMacRegister32(node_->AdapterHandle, offset, value);
  }
  // The QAV registers as the library's QAV tests find them when their slot
  // runs (the adapter reset and started).
  std::vector<std::uint32_t> Prepared() const {
    (void)OxaResetAdapter(node_->AdapterHandle);
    return Saved();
  }
  // Reads in kQavSaved order, so two results can be compared as whole vectors and a mismatch index
  // names the register.
  std::vector<std::uint32_t> Saved() const {
    std::vector<std::uint32_t> v;
    for (std::uint32_t r : kQavSaved) v.push_back(Read(r));
    return v;
  }
  // The log so far (the file is opened again for what follows).
  std::string Log() {
    // Because the file is reopened after reading, a test that checks several lines must keep one
    // returned string; a second call would search only later output. Loops use this to keep one
    // case's messages out of the next.
    const std::string text = DiagLogText(log_);
    (void)OxaOpenDebugLogFile(log_.c_str());
    return text;
  }

 private:
  sim::TempMachine* machine_ = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
  VOSK_ADAPTER_NODE* node_ = nullptr;
  std::filesystem::path log_;
  bool started_ = false;
};

bool QavHas(const std::string& log, const std::string& line) { return log.find(line) != std::string::npos; }

// Gives a valid set of global parameters from which a case changes single fields; fields not set
// here, such as the timers, are zero. The queue array is referenced, not copied, so it must
// outlive the returned structure.
VOSK_QAV_PARAMETERS QavGlobals(VOSK_QAV_QUEUE_PARAMETERS* queues, std::uint8_t count) {
  VOSK_QAV_PARAMETERS p{};
  p.TxPacketMaxSize = 4096;
  p.QavModeActive = 1;
  p.FetchingPolicy = 0;
  p.LaunchPolicy = 0;
  p.Queues = queues;
  p.NumberOfQueues = count;
  return p;
}

}  // namespace

TEST(TolvaQavConfig, GlobalParametersCheckTheSizeAndPoliciesAndSetTheControlBits) {
  QavNode n(QavPembrix());
  ASSERT_TRUE(n.ready());
  struct {
    const char* name;
    std::uint32_t size, fetching, launch;
    std::uint8_t fetch_timer, launch_timer;
    OXA_STATUS status;
    // The size register counts in steps of 64 bytes, rounded down: 4096 gives 64 and 9727 gives
    // 151. In the control register bit 0 is the QAV mode. The launch timer row adds 0x200 and also
    // replaces the upper half, 0x1234 becoming 0x0010; the other rows keep that half.
    std::uint32_t max_packet, control;  // expected 0x355C and 0x3570 (from 0x12340000 and 0x1F)
    const char* line;
  } const cases[] = {
      {"largest size", 9727, 0, 0, 0, 0, 0, 151, 0x12340001, "MAX packet size:\t9727"},
      {"size too large", 9728, 0, 0, 0, 0, 1, 0x1F, 0x12340000, "TxPacketMaxSize out of range\n"},
      {"most empty first, SR, fetch timer", 4096, 1, 1, 1, 0, 0, 64, 0x12340131, "Launch policy:\tSR"},
      {"launch timer", 4096, 0, 0, 0, 1, 0, 64, 0x00100201, "Launch timer enabled:\tYes"},
      {"unknown fetching policy", 4096, 2, 0, 0, 0, 1, 64, 0x12340000, "Unknown fetching policy type !\n"},
      {"unknown launch policy", 4096, 1, 7, 0, 0, 1, 64, 0x12340000, "Unknown transmission policy type !\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A size that is refused must leave this 0x1F standing. The policy errors expect 64 instead,
    // because the size is already written when the policies are checked.
    n.Write(TOLVA_QAV_REG_MAX_PACKET, 0x1F);
    n.Write(TOLVA_QAV_REG_CONTROL, 0x12340000 | 0x331);  // the policy bits set beforehand are cleared
    // Refused policies start without policy bits, so any bit that appears was added by the call.
    // The unknown launch policy row has a valid fetching policy 1, whose bit 0x10 must not show up
    // either.
    if (c.status != 0 && c.size < 9728) n.Write(TOLVA_QAV_REG_CONTROL, 0x12340000);
    // The global step gets no queue array, which shows that it works without one.
    VOSK_QAV_PARAMETERS p = QavGlobals(nullptr, 4);
    p.TxPacketMaxSize = c.size;
    p.FetchingPolicy = c.fetching;
    p.LaunchPolicy = c.launch;
    p.FetchTimerEnabled = c.fetch_timer;
    p.LaunchTimerEnabled = c.launch_timer;
    EXPECT_EQ(_VoskSetQavConfigurationGlobalParameters(n.node(), &p), c.status);
    EXPECT_EQ(n.Read(TOLVA_QAV_REG_MAX_PACKET), c.max_packet);
    if (c.size < 9728) EXPECT_EQ(n.Read(TOLVA_QAV_REG_CONTROL), c.control);
    EXPECT_TRUE(QavHas(n.Log(), c.line));
  }
}

TEST(TolvaQavConfig, QueueParametersAreCheckedThenPlacedInTheirFields) {
  QavNode n(QavPembrix());
  ASSERT_TRUE(n.ready());
  struct {
    const char* name;
    std::uint32_t queue;
    VOSK_QAV_QUEUE_PARAMETERS q;
    OXA_STATUS status;
    // Sizes use six bits per queue: 10 for queue 1 is 10 << 6 = 0x280, turning 0xFFFFFFFF into
    // 0xFFFFF2BF. Arbitration uses two bits per queue, so priority 3 on queue 1 is 3 << 2 = 0x0C.
    // In the credit register SR mode is bit 31 and the slope fills the low 16 bits; the bits
    // between keep their preset ones.
    std::uint32_t sizes, dctl, credit, high, arbitration;  // 0x3404, descriptor control, 0x3004/0x300C + 0x40 q, 0x3574
  } const cases[] = {
      // From 0x3404 = 0xFFFFFFFF, control 0x0800001F, credit 0x7FFF1234, high 0xFFFF0000, 0x3574 = 0.
      {"queue 1 in SR mode", 1, {1, 10, 4, 1, 3, 1, 0x1E84, 0x81C9C000}, 0, 0xFFFFF2BF, 0x02000005, 0xFFFF1E84,
       0xFFFF0000 | 0x81C9C000, 0x0C},
      {"queue 0 disabled, not SR", 0, {0, 20, 16, 0, 2, 0, 61034, 0x1000}, 0, 0xFFFFFFD4, 0x00000010,
       0x7FFF0000 | 61034, 0xFFFF1000, 0x02},
      {"idle slope too large: sizes and control written, credits not", 0, {1, 7, 0, 0, 0, 1, 61035, 0}, 1,
       0xFFFFFFC7, 0x02000000, 0x7FFF1234, 0xFFFF0000, 0},
      {"QAV priority 5 on queue 2 refused", 2, {1, 5, 0, 0, 5, 0, 0, 0}, 1, 0xFFFC5FFF, 0x02000000, 0x7FFF1234,
       0xFFFF0000, 0},
      {"buffer above 60 KB", 0, {1, 61, 0, 0, 0, 0, 0, 0}, 1, 0xFFFFFFFF, 0x0800001F, 0x7FFF1234, 0xFFFF0000, 0},
      {"prefetch above 16", 0, {1, 1, 17, 0, 0, 0, 0, 0}, 1, 0xFFFFFFFF, 0x0800001F, 0x7FFF1234, 0xFFFF0000, 0},
      {"main priority above 1", 0, {1, 1, 0, 2, 0, 0, 0, 0}, 1, 0xFFFFFFFF, 0x0800001F, 0x7FFF1234, 0xFFFF0000, 0},
      {"queue past the count", 4, {1, 1, 0, 0, 0, 0, 0, 0}, 1, 0xFFFFFFFF, 0x0800001F, 0x7FFF1234, 0xFFFF0000, 0},
  };
  // The rows fix the order of the checks. A bad buffer, prefetch, main priority or queue number is
  // refused before anything is written, so the presets remain. A bad idle slope or QAV priority is
  // found after the sizes and descriptor control are written, so those two registers change
  // although the call fails. The largest slope accepted is 61034.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t q = c.queue;
    // A queue number without such a register falls back to queue 0. For queue 4, and for the
    // credits of queue 2, the test thus watches queue 0 and expects its presets to survive.
    const std::uint32_t dctl_at = _VoskQavDescriptorControl(q < 4 ? q : 0);
    const std::uint32_t credit_at = _VoskQavCreditControl(q < 2 ? q : 0);
    const std::uint32_t high_at = _VoskQavHighCredit(q < 2 ? q : 0);
    n.Write(TOLVA_QAV_REG_BUFFER_SIZES, 0xFFFFFFFF);
    n.Write(dctl_at, 0x0800001F);
    n.Write(credit_at, 0x7FFF1234);
    n.Write(high_at, 0xFFFF0000);
    n.Write(TOLVA_QAV_REG_ARBITRATION, 0);
    VOSK_QAV_QUEUE_PARAMETERS queues[4] = {};
    queues[q < 4 ? q : 0] = c.q;
    const VOSK_QAV_PARAMETERS p = QavGlobals(queues, 4);
    // The queue number goes in unclamped: with a count of 4 the valid numbers are 0 to 3, and 4
    // must be refused.
    EXPECT_EQ(_VoskSetQavConfigurationQueueParameters(n.node(), q, &p), c.status);
    EXPECT_EQ(n.Read(TOLVA_QAV_REG_BUFFER_SIZES), c.sizes);
    EXPECT_EQ(n.Read(dctl_at), c.dctl);
    EXPECT_EQ(n.Read(credit_at), c.credit);
    EXPECT_EQ(n.Read(high_at), c.high);
    EXPECT_EQ(n.Read(TOLVA_QAV_REG_ARBITRATION), c.arbitration);
    EXPECT_EQ(QavHas(n.Log(), "QAV queue config parameter out of range!\n"), c.status != 0);
  }
}

TEST(TolvaQavConfig, SaveAndRestoreCoverTheFourteenRegistersOnce) {
  QavNode n(QavPembrix());
  ASSERT_TRUE(n.ready());
  std::vector<std::uint32_t> before;
  for (std::uint32_t i = 0; i < TOLVA_QAV_SAVED_REGISTERS; ++i) {
    // The values differ from register to register, 0x101 up to 0x10D, so a restore that mixed up
    // two of them would show. What is read back is recorded, as a register need not keep all the
    // bits written.
    n.Write(kQavSaved[i], i == 0 ? 0 : 0x100 + i);  // transmit off, so nothing moves meanwhile
    before.push_back(n.Read(kQavSaved[i]));
  }
  _VoskSaveRestoreQavRegisters(n.node(), 0);
  for (std::uint32_t r : kQavSaved) n.Write(r, 0);
  // The last argument chooses the direction: 0 saves and 1 restores.
  _VoskSaveRestoreQavRegisters(n.node(), 1);
  EXPECT_EQ(n.Saved(), before);
  // The save is used up: a second restore writes nothing.
  for (std::uint32_t r : kQavSaved) n.Write(r, 0);
  // Taken by reading rather than assumed to be zero, so bits that do not clear cannot upset the
  // comparison.
  const std::vector<std::uint32_t> cleared = n.Saved();
  _VoskSaveRestoreQavRegisters(n.node(), 1);
  EXPECT_EQ(n.Saved(), cleared);
  const std::string log = n.Log();
  EXPECT_TRUE(QavHas(log, "MAC registers being changed in QAV test SAVED !\n"));
  // Equal first and last positions mean the word is not logged twice, so the second restore was
  // silent. That the first one worked is already shown by the registers.
  EXPECT_EQ(log.find("RESTORED"), log.rfind("RESTORED"));
}

TEST(TolvaQavConfig, PresetsOfEachTest) {
  {
    SCOPED_TRACE("test 52 on a Zorpa: the slopes divided by 2.5");
    QavNode n(QavZorpa());
    ASSERT_TRUE(n.ready());
    // The caller owns the queue array and sets only its pointer; the preset fills in the entries
    // and the queue count.
    VOSK_QAV_QUEUE_PARAMETERS queues[16] = {};
    VOSK_QAV_PARAMETERS p{};
    p.Queues = queues;
    VOSK_LINK_SETTINGS link{};
    EXPECT_EQ(_VoskConfigureQavTest(n.node(), 52, &link, &p), OXA_SUCCESS);
    EXPECT_EQ(queues[1].IdleSlope, 2929u);
    EXPECT_EQ(queues[0].IdleSlope, 6103u);
    // The mask keeps bit 31, the SR mode, and the 16 slope bits; the bits between them are not
    // part of the preset.
    EXPECT_EQ(n.Read(_VoskQavCreditControl(1)) & 0x8000FFFF, 0x80000000u | 2929);
    EXPECT_EQ(n.Read(_VoskQavCreditControl(0)) & 0x8000FFFF, 0x80000000u | 6103);
    // Queues 0 and 1 get 10 KB apiece, in the two lowest six-bit fields.
    EXPECT_EQ(n.Read(TOLVA_QAV_REG_BUFFER_SIZES) & 0xFFF, 10u | 10u << 6);
    EXPECT_EQ(n.Read(_VoskQavHighCredit(1)), 0x81C9C000u);
    EXPECT_EQ(link.ForcedSpeedDuplex, 32u);
    EXPECT_EQ(link.LoopbackMode, 1u);
    // Nothing here saved the registers explicitly: configuring a test does so itself, and the
    // matching restore is left to the caller.
    _VoskSaveRestoreQavRegisters(n.node(), 1);
  }
  {
    SCOPED_TRACE("test 53 on a Pembrix: four queues of 5 KB, strict priority");
    QavNode n(QavPembrix());
    ASSERT_TRUE(n.ready());
    VOSK_QAV_QUEUE_PARAMETERS queues[16] = {};
    VOSK_QAV_PARAMETERS p{};
    p.Queues = queues;
    VOSK_LINK_SETTINGS link{};
    EXPECT_EQ(_VoskConfigureQavTest(n.node(), 53, &link, &p), OXA_SUCCESS);
    EXPECT_EQ(p.NumberOfQueues, 4u);
    // Four six-bit fields of 5 make 0x145145.
    EXPECT_EQ(n.Read(TOLVA_QAV_REG_BUFFER_SIZES) & 0xFFFFFF, 5u | 5u << 6 | 5u << 12 | 5u << 18);
    EXPECT_EQ(n.Read(TOLVA_QAV_REG_CONTROL) & 0x331, 0x11u);  // QAV mode, most empty first, SP
    // Bit 25 enables the queue; the disabled queue in the parameter test above lacks it.
    for (std::uint32_t q = 0; q < 4; ++q) EXPECT_NE(n.Read(_VoskQavDescriptorControl(q)) & (1u << 25), 0u) << q;
    // Queues 0 and 1 in SR mode with no idle slope; the others plain.
    for (std::uint32_t q = 0; q < 4; ++q) {
      EXPECT_EQ(queues[q].SrModeEnabled, q < 2 ? 1u : 0u) << q;
      EXPECT_EQ(queues[q].CreditMax, q < 2 ? 0x81DCD000u : 0u) << q;
      EXPECT_EQ(queues[q].IdleSlope, q < 2 ? 0u : 61034u) << q;
    }
    EXPECT_EQ(n.Read(_VoskQavCreditControl(1)) & 0x8000FFFF, 0x80000000u);
    EXPECT_EQ(link.LoopbackMode, 2u);
    EXPECT_EQ(link.ForcedSpeedDuplex, 8u);
    _VoskSaveRestoreQavRegisters(n.node(), 1);
    // Read after the restore, as the reference for the two refused calls below: whatever they do,
    // the restore after them must end with the same sizes.
    const std::uint32_t sizes = n.Read(TOLVA_QAV_REG_BUFFER_SIZES);
    VOSK_QAV_PARAMETERS q{};
    q.Queues = queues;
    // Test 50 has no preset here, while 51 is refused for its null link settings. Both return 1
    // and each logs its own reason.
    EXPECT_EQ(_VoskConfigureQavTest(n.node(), 50, &link, &q), 1);
    EXPECT_EQ(_VoskConfigureQavTest(n.node(), 51, nullptr, &q), 1);
    const std::string log = n.Log();
    EXPECT_TRUE(QavHas(log, "Unknown QAV test !\n"));
    EXPECT_TRUE(QavHas(log, "Link settings pointer doesn't point to valid object !\n"));
    _VoskSaveRestoreQavRegisters(n.node(), 1);
    EXPECT_EQ(n.Read(TOLVA_QAV_REG_BUFFER_SIZES), sizes);
  }
}

TEST(TolvaQavEngine, OnlyPembrixAndZorpaHaveTheEngine) {
  const struct {
    const char* name;
    nlohmann::json description;
    bool filled;
  } cases[] = {
      {"Pembrix", QavPembrix(), true}, {"Zorpa", QavZorpa(), true}, {"Hosmi", DiagDefaultMachineBus(0x76), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QavNode n(c.description);
    ASSERT_TRUE(n.ready());
    EXPECT_EQ(VoskSlot<VOSK_SLOT_QavTestsEngine>(n.node()) != nullptr, c.filled);
    std::int32_t stop = 0;
    // Without the engine the public test answers "not applicable" instead of calling through an
    // empty slot. Parts that have the engine are run in the tests below, as a full run takes far
    // longer.
    if (!c.filled) EXPECT_EQ(VoskTestQavOneQueue(n.node(), 0, &stop), 0xC86A0003);
  }
}

using QavPublicTest = OXA_STATUS (*)(VOSK_ADAPTER_NODE*, std::uint32_t, std::int32_t*);
// The case names a public test by pointer, so one runner serves them all; each entry of lines must
// occur somewhere in the log.
struct QavBandwidthCase {
  const char* name;
  nlohmann::json description;
  QavPublicTest test;
  OXA_STATUS status;
  std::vector<const char*> lines;
};

// Runs each case through the library's public test: its status, its log
// lines, the ninth phase reached only on success, and the fourteen
// registers back as the test found them.
void QavRunBandwidthCases(const std::vector<QavBandwidthCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new machine for each case, so counters, clock and faults do not carry over.
    QavNode n(c.description);
    ASSERT_TRUE(n.ready());
    // The adapter is reset before the reference is taken, because the library test starts from a
    // reset adapter and restores to that state, not to the one left by opening.
    const std::vector<std::uint32_t> before = n.Prepared();
    std::int32_t stop = 0;
    EXPECT_EQ(c.test(n.node(), 0, &stop), c.status);
    const std::string log = n.Log();
    for (const char* line : c.lines) EXPECT_TRUE(QavHas(log, line)) << line << "\n" << log.substr(0, 4000);
    // The check works both ways: a run that fails a measure must stop before the ninth phase.
    EXPECT_EQ(QavHas(log, " << QAV benchmarks [9] >>"), c.status == OXA_SUCCESS);
    EXPECT_TRUE(QavHas(log, "MAC registers changed during QAV test RESTORED !\n"));
    // Holds for failing runs too, so an early exit may not skip the restore.
    EXPECT_EQ(n.Saved(), before);
  }
}

TEST(TolvaQavEngine, ConstantFetchTimeHoldsEachPacketToItsLaunchTime) {
  // The window is 5 percent either side of the expected rate: 8192000 gives 7782400 to 8601600.
  // Misreading the unit of the launch time moves the packets in time and must end in this test's
  // own code, 0xC86B8028.
  QavRunBandwidthCases({
      {"healthy", QavPembrix(), VoskTestQavConstantIntervals, OXA_SUCCESS,
       {"Queue [0]\n\tBWexp_min\t:7782400\tBWexp\t:8192000\tBWexp_max\t:8601600\n"}},
      {"launch time read in 64-ns steps", QavPembrix(QavKnob("launch_unit_ns", 64)), VoskTestQavConstantIntervals,
       0xC86B8028,
       {"returning c86b8028"}},
  });
}

// A healthy run measures about 4.5 s of traffic (each its own test, so
// shards can share them); a shaper at half its slope fails at the first
// measure.
TEST(TolvaQavEngine, OneStreamReservationQueueIsShapedToItsIdleSlope) {
  // With 250000000 expected, the lower limit is 237500000. A shaper at half its slope gives about
  // 125000000, far below it, so the failure does not hang on small timing differences.
  QavRunBandwidthCases({
      {"one queue", QavPembrix(), VoskTestQavOneQueue, OXA_SUCCESS,
       {"Queue [0]\n\tBWexp_min\t:237500000\tBWexp\t:250000000\tBWexp_max\t:262500000\n"}},
      {"one queue, shaper at half the slope", QavPembrix(QavKnob("slope_percent", 50)), VoskTestQavOneQueue,
       0xC86B8025, {"QAV transmission with stream reservation for 1 queue returning c86b8025"}},
  });
}

// On a Zorpa: both SR queues, the slopes divided by 2.5.
TEST(TolvaQavEngine, TwoStreamReservationQueuesAreShapedEachToItsIdleSlope) {
  // The slopes 6103 and 2929 from the preset test stand in the same ratio as the expected 250 and
  // 120 million, about 0.48. Each queue has its own 5 percent window. The failing case runs on a
  // Pembrix, so the undivided slopes are exercised as well.
  QavRunBandwidthCases({
      {"two queues on a Zorpa", QavZorpa(), VoskTestQavTwoQueues, OXA_SUCCESS,
       {"Queue [0]\n\tBWexp_min\t:237500000\tBWexp\t:250000000\tBWexp_max\t:262500000\n",
        "Queue [1]\n\tBWexp_min\t:114000000\tBWexp\t:120000000\tBWexp_max\t:126000000\n"}},
      {"two queues, shaper at half the slope", QavPembrix(QavKnob("slope_percent", 50)), VoskTestQavTwoQueues,
       0xC86B8026, {"returning c86b8026"}},
  });
}

// The last case makes descriptor fetches fail 100000000 times, in effect for the whole run. The
// engine must then give up after a second without a completion rather than wait on, and it reports
// the same code as a wrong order; only the log line tells the two apart.
TEST(TolvaQavEngine, PriorityTestPassesOnlyWhenTheHighestQueueIsServedFirst) {
  const struct {
    const char* name;
    nlohmann::json description;
    OXA_STATUS status;
    const char* line;
  } cases[] = {
      {"strict priority", QavPembrix(), OXA_SUCCESS, "Test Queues [3-4] [packet sent, HW counters]\n"},
      {"queues served in turn", QavPembrix(QavKnob("priority_ignored", true)), 0xC86B8027, "QAV Priority Test FAILED"},
      {"descriptors never fetched", QavPembrix({{"datapath", {{"dma_faults", 100000000}}}}), 0xC86B8027,
       "No transmit descriptor completed in a second\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QavNode n(c.description);
    ASSERT_TRUE(n.ready());
    const std::vector<std::uint32_t> before = n.Prepared();
    std::int32_t stop = 0;
    EXPECT_EQ(VoskTestQavMixedQueues(n.node(), 0, &stop), c.status);
    const std::string log = n.Log();
    EXPECT_TRUE(QavHas(log, c.line)) << log.substr(0, 4000);
    EXPECT_EQ(QavHas(log, "QAV Priority Test FAILED"), c.status != OXA_SUCCESS);
    // The registers must come back even after the run that gave up waiting.
    EXPECT_EQ(n.Saved(), before);
  }
}

// Calls two steps of the engine directly instead of a public test, so the clock can be stopped
// beforehand and the phases chosen by hand.
TEST(TolvaQavEngine, AStoppedClockFailsTheMeasureInsteadOfDividingByZero) {
  QavNode n(QavPembrix());
  ASSERT_TRUE(n.ready());
  n.Write(TOLVA_QAV_REG_AUXILIARY, 0x80000000);  // the 1588 clock stands
  // A nonzero start value, so that the reset to 0 can be seen.
  std::uint32_t underruns = 7;
  (void)_VoskPembrixQavSelectQueue(n.node(), 51, 0, &underruns);
  EXPECT_EQ(underruns, 0u);  // phase 0 starts the count afresh
  // The benchmark step returns 1 for good and 0 for failure, the reverse of OXA_STATUS. Phase 0
  // passes with the clock standing; phase 1 measures from the previous reading, finds no time
  // elapsed and fails. Test 50 is unknown to this step and fails even in phase 0.
  EXPECT_EQ(_VoskPembrixQavBenchmarks(n.node(), 51, 0), 1u);
  EXPECT_EQ(_VoskPembrixQavBenchmarks(n.node(), 51, 1), 0u);
  EXPECT_EQ(_VoskPembrixQavBenchmarks(n.node(), 50, 0), 0u);
  const std::string log = n.Log();
  EXPECT_TRUE(QavHas(log, "No time elapsed since the last measure\n"));
  EXPECT_TRUE(QavHas(log, "Unknown QAV test !\n"));
}

}  // namespace diag_tolva_qav_test
