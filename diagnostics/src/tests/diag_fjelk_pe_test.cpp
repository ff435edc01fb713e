// The 40G protocol-engine tests on the default machine's 40G adapter alone:
// both pass and leave the engine down with nothing of theirs in it; without
// an adapter handle they answer before the engine is touched; an engine
// disabled, a MAC address not read, a refused ARP removal, a queue pair not
// created, a refused registration of queue pair 2's third region, a lost
// completion, a region that arrives changed and a refused free each fail
// with their line, and what the test had taken is given back newest first,
// as on the passing run (the engine commands of each failing run are the
// passing run's with what was never made left out). The commands a knob
// aims at are found on a passing run, so the cases follow the bring-up's
// own order. Test 62 is listed for the second generation only; one run on
// the whole default machine finds its 40G adapter by family.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/tests/diag_test_hook.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_slots.h"
#include "sdk/oxa/adapters/module5/fjelk_d_pe.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sim/devices/fjelk_engine.h"
#include "sim/devices/fjelk_firmware.h"
#include "sim/devices/fjelk_model.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"

namespace diag_fjelk_pe_test {
namespace {

constexpr OXA_STATUS kPeCouldNotInitialize = 0xC86B6009;
constexpr OXA_STATUS kPeNoHandle = 0xC86A2001;
constexpr OXA_STATUS kPeNoSpace = 0xC86A0002;
constexpr std::uint64_t kPeBasicTestId = 62;
constexpr std::uint8_t kPeOpArp = 0x0F;
constexpr std::uint8_t kPeOpAllocStag = 0x09;
constexpr std::uint8_t kPeOpRegisterStag = 0x0A;
constexpr std::uint8_t kPeOpDeallocStag = 0x0D;
constexpr std::uint8_t kPeOpQpCreate = 0x00;
constexpr std::uint8_t kPeOpQpDestroy = 0x02;
constexpr std::uint8_t kPeOpApbvt = 0x23;
constexpr std::uint32_t kPeLogMask = 0xFFFFFFFF;
constexpr char kPeDisabledLine[] = "Failed to initialize PE: Protocol Engine is disabled\n";

enum class PeTest { kBasic, kIwarp };

OXA_STATUS PeRun(VOSK_ADAPTER_NODE* node, PeTest test) {
  return test == PeTest::kBasic ? VoskPerformDiagnosticTest(node, nullptr, 0, kPeBasicTestId, nullptr, nullptr, 0)
                                : VoskTestIwarpLoopback(node);
}

// The 40G adapter of the default machine alone, opened as a tool opens it,
// with more model fields (knobs).
class PePort {
 public:
  explicit PePort(const nlohmann::json& model = nlohmann::json::object()) {
    node_ = DiagOpenFirstNode(DiagDefaultMachineBus(0x18, model), diag_test_hook::kFortyGTrafficInitFlags, machine_,
                              list_);
  }
  ~PePort() {
    OxaCloseDebugLogFile();
    OxaSetDebugPrintMask(0);
    DiagCloseNode(machine_, list_, node_);
  }
  PePort(const PePort&) = delete;
  PePort& operator=(const PePort&) = delete;

  VOSK_ADAPTER_NODE* node() const { return node_; }
  sim::FjelkEngine& engine() const {
    auto* model = dynamic_cast<sim::FjelkModel*>(machine_->machine().FindFunction(0, 0x18, 0, 0)->model.get());
    return *model->engine();
  }
  std::size_t DmaBlocks() const { return machine_->machine().DmaBlocks().size(); }

  // Runs the test with the debug log on; its text lands in `log`.
  OXA_STATUS Run(PeTest test, std::string* log) {
    const std::filesystem::path path = machine_->directory() / "pe.log";
    EXPECT_TRUE(DiagStartLog(path, kPeLogMask));
    const OXA_STATUS status = PeRun(node_, test);
    *log = DiagLogText(path);
    OxaSetDebugPrintMask(0);
    return status;
  }

 private:
  sim::TempMachine* machine_ = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
  VOSK_ADAPTER_NODE* node_ = nullptr;
};

// Nothing of the test is left in the engine and its control QP is gone.
void PeExpectEngineEmpty(const sim::FjelkEngine& engine) {
  EXPECT_FALSE(engine.cqp_done());
  EXPECT_TRUE(engine.qps().empty());
  EXPECT_TRUE(engine.stags().empty());
  EXPECT_TRUE(engine.arp_entries().empty());
  EXPECT_TRUE(engine.mac_ip_entries().empty());
  EXPECT_TRUE(engine.cqs().empty());
}

// 1-based position of the n-th (from 1) command `opcode` in `run`; 0 when
// there are fewer.
std::uint32_t PeNthCommand(const std::vector<std::uint8_t>& run, std::uint8_t opcode, std::uint32_t n) {
  for (std::size_t i = 0; i < run.size(); ++i)
    if (run[i] == opcode && --n == 0) return static_cast<std::uint32_t>(i + 1);
  return 0;
}

// The engine commands after position `from` (1-based, that command itself
// excluded).
std::vector<std::uint8_t> PeAfter(const std::vector<std::uint8_t>& run, std::uint32_t from) {
  return {run.begin() + std::min<std::size_t>(from, run.size()), run.end()};
}

std::uint32_t PeCount(const std::vector<std::uint8_t>& run, std::uint8_t opcode) {
  return static_cast<std::uint32_t>(std::count(run.begin(), run.end(), opcode));
}

// The engine commands of a passing run of each test on a fresh port,
// found once; never while another port is open (each opens the OS layer).
const std::vector<std::uint8_t>& PePassingRun(PeTest test) {
  static const std::vector<std::uint8_t> runs[2] = {
      [] {
        PePort port;
        EXPECT_EQ(PeRun(port.node(), PeTest::kBasic), OXA_SUCCESS);
        return port.engine().opcodes_run();
      }(),
      [] {
        PePort port;
        EXPECT_EQ(PeRun(port.node(), PeTest::kIwarp), OXA_SUCCESS);
        return port.engine().opcodes_run();
      }(),
  };
  return runs[test == PeTest::kBasic ? 0 : 1];
}

TEST(FjelkPeTests, BothPassAndLeaveTheEngineDownWithNothingOfTheirsInIt) {
  PePort port;
  ASSERT_NE(port.node(), nullptr);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_PreconfiguredPeBasicTest>(port.node()), &_VoskFjelkPreconfiguredPeBasicTest);
  EXPECT_EQ(VoskSlot<VOSK_SLOT_PreconfiguredIwarpLoopbackTest>(port.node()),
            &_VoskFjelkPreconfiguredIwarpLoopbackTest);
  const std::size_t blocks = port.DmaBlocks();
  std::string log;

  ASSERT_EQ(port.Run(PeTest::kBasic, &log), OXA_SUCCESS) << log;
  EXPECT_NE(log.find("Entering _VoskFjelkPreconfiguredPeBasicTest\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Protocol Engine initialization completed successfully\n"), std::string::npos) << log;
  // One entry added and removed, then the engine taken down.
  EXPECT_EQ(PeCount(port.engine().opcodes_run(), kPeOpArp), 2u);
  PeExpectEngineEmpty(port.engine());
  EXPECT_EQ(port.DmaBlocks(), blocks);

  const std::size_t mark = port.engine().opcodes_run().size();
  const std::uint32_t looped = port.engine().frames_looped();
  const std::uint32_t written = port.engine().completions_written();
  ASSERT_EQ(port.Run(PeTest::kIwarp, &log), OXA_SUCCESS) << log;
  EXPECT_NE(log.find("Entering _VoskFjelkPreconfiguredIwarpLoopbackTest\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("differs from its payload"), std::string::npos) << log;
  // Five sends through the VSI's loopback, a completion for each send and
  // each receive.
  EXPECT_EQ(port.engine().frames_looped() - looped, 5u);
  EXPECT_EQ(port.engine().completions_written() - written, 10u);
  PeExpectEngineEmpty(port.engine());
  EXPECT_EQ(port.DmaBlocks(), blocks) << "regions, rings and the engine's memory given back";

  // The loopback's ten regions allocated and registered, then freed
  // before anything else.
  const std::vector<std::uint8_t> iwarp = PeAfter(port.engine().opcodes_run(), static_cast<std::uint32_t>(mark));
  EXPECT_EQ(PeCount(iwarp, kPeOpAllocStag), 10u);
  EXPECT_EQ(PeCount(iwarp, kPeOpRegisterStag), 10u);
  const std::vector<std::uint8_t> release = PeAfter(iwarp, PeNthCommand(iwarp, kPeOpRegisterStag, 10));
  ASSERT_GE(release.size(), 10u);
  EXPECT_EQ(std::vector<std::uint8_t>(release.begin(), release.begin() + 10),
            std::vector<std::uint8_t>(10, kPeOpDeallocStag))
      << "the regions go first";
  // Each resource set's ARP entry goes with it.
  EXPECT_EQ(PeCount(release, kPeOpArp), 2u);
}

TEST(FjelkPeTests, WithoutAnAdapterHandleBothAnswerBeforeTheEngineIsTouched) {
  PePort port;
  ASSERT_NE(port.node(), nullptr);
  const OXA_ADAPTER_HANDLE handle = port.node()->AdapterHandle;
  for (PeTest test : {PeTest::kBasic, PeTest::kIwarp}) {
    SCOPED_TRACE(test == PeTest::kBasic ? "basic" : "iwarp");
    port.node()->AdapterHandle = nullptr;
    std::string log;
    EXPECT_EQ(port.Run(test, &log), kPeNoHandle);
    port.node()->AdapterHandle = handle;
    EXPECT_NE(log.find(test == PeTest::kBasic ? "Entering _VoskFjelkPreconfiguredPeBasicTest\n"
                                              : "Entering _VoskFjelkPreconfiguredIwarpLoopbackTest\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Entering _OxaFjelk"), std::string::npos) << log;
    EXPECT_TRUE(port.engine().opcodes_run().empty());
    EXPECT_FALSE(port.engine().cqp_done());
  }
}

nlohmann::json PeEngine(const char* knob, const nlohmann::json& value) {
  return {{"protocol_engine", {{knob, value}}}};
}

// Every MAC address read of the firmware refused (the node opens without).
nlohmann::json PeMacReadRefused() {
  return {{"faults", {{{"kind", "return_code"}, {"opcode", "0x0107"}, {"code", 16}, {"count", 0}}}}};
}

std::vector<std::uint8_t> PeNoCommand() { return {}; }
std::vector<std::uint8_t> PePassingBasic() { return PePassingRun(PeTest::kBasic); }
std::vector<std::uint8_t> PePassingIwarp() { return PePassingRun(PeTest::kIwarp); }

// The passing run without the commands from 1-based position `from` up to
// (not including) position `to`.
std::vector<std::uint8_t> PeWithout(const std::vector<std::uint8_t>& run, std::uint32_t from, std::uint32_t to) {
  std::vector<std::uint8_t> out(run.begin(), run.begin() + (from - 1));
  out.insert(out.end(), run.begin() + (to - 1), run.end());
  return out;
}

// Without memory for the payloads the loopback answers 0xC86A0002 before
// any region is made; both resource sets and the engine go as passing.
TEST(FjelkPeTests, PayloadsNotHadAnswerNotEnoughSpaceAndGiveBackTheSets) {
  const std::vector<std::uint8_t>& passing = PePassingRun(PeTest::kIwarp);
  const std::vector<std::uint8_t> expected = PeWithout(passing, PeNthCommand(passing, kPeOpAllocStag, 1),
                                                      PeNthCommand(passing, kPeOpDeallocStag, 10) + 1);
  PePort port;
  ASSERT_NE(port.node(), nullptr);
  const std::size_t blocks = port.DmaBlocks();
  std::string log;
  _OxaFailAllocationsOfSize(FJELK_DIAG_PE_PAYLOAD_BYTES, 0, 1);
  EXPECT_EQ(port.Run(PeTest::kIwarp, &log), kPeNoSpace) << log;
  _OxaFailAllocationsOfSize(FJELK_DIAG_PE_PAYLOAD_BYTES, 0, 0);
  EXPECT_EQ(log.find("Entering _OxaFjelkRegisterPeSteeringTag"), std::string::npos) << log;
  PeExpectEngineEmpty(port.engine());
  EXPECT_EQ(port.DmaBlocks(), blocks);
  EXPECT_EQ(port.engine().opcodes_run(), expected);
}

// A knob, the failing test's line, the engine commands the run issues
// (derived from a passing run's), the DMA blocks a refused free keeps (the
// engine may still write them), and the entry of the step a failure must
// not reach (null: none).
struct PeFailure {
  const char* name;
  PeTest test;
  nlohmann::json (*model)();
  const char* line;
  std::vector<std::uint8_t> (*commands)();
  std::size_t blocks_kept;
  const char* not_reached;
};

void PrintTo(const PeFailure& c, std::ostream* out) { *out << c.name; }

const PeFailure kPeFailures[] = {
    {"basic test, engine doorbell off", PeTest::kBasic, [] { return PeEngine("doorbell", 0); }, kPeDisabledLine,
     PeNoCommand, 0, "Entering _OxaFjelkManagePeArpTable"},
    {"basic test, engine not enabled", PeTest::kBasic, [] { return PeEngine("enabled", false); }, kPeDisabledLine,
     PeNoCommand, 0, "Entering _OxaFjelkManagePeArpTable"},
    {"loopback test, engine doorbell off", PeTest::kIwarp, [] { return PeEngine("doorbell", 0); }, kPeDisabledLine,
     PeNoCommand, 0, "Entering _OxaFjelkInitializeIwarpResources"},
    // The engine came up and goes down again without an ARP command.
    {"basic test, MAC address not read", PeTest::kBasic, PeMacReadRefused, "Failed to read MAC address\n",
     [] {
       const std::vector<std::uint8_t>& run = PePassingRun(PeTest::kBasic);
       const std::uint32_t add = PeNthCommand(run, kPeOpArp, 1);
       return PeWithout(run, add, add + 2);
     },
     0, "Entering _OxaFjelkManagePeArpTable"},
    {"loopback test, MAC address not read", PeTest::kIwarp, PeMacReadRefused, "Failed to read MAC address\n",
     PeNoCommand, 0, "Entering _OxaFjelkInitializeProtocolEngine"},
    // The refused command is issued, then the same release as passing.
    {"basic test, ARP removal refused", PeTest::kBasic,
     [] { return PeEngine("error_wqe", PeNthCommand(PePassingRun(PeTest::kBasic), kPeOpArp, 2)); },
     "Manage ARP Table failed to remove entry\n", PePassingBasic, 0, nullptr},
    // Seven regions made, freed newest first; then the rest of the release.
    {"loopback test, third region of queue pair 2 refused", PeTest::kIwarp,
     [] { return PeEngine("error_wqe", PeNthCommand(PePassingRun(PeTest::kIwarp), kPeOpAllocStag, 8)); },
     "Failed to allocate STag resources for queue #1\n",
     [] {
       const std::vector<std::uint8_t>& run = PePassingRun(PeTest::kIwarp);
       std::vector<std::uint8_t> out(run.begin(), run.begin() + PeNthCommand(run, kPeOpAllocStag, 8));
       out.insert(out.end(), 7, kPeOpDeallocStag);
       const std::vector<std::uint8_t> rest = PeAfter(run, PeNthCommand(run, kPeOpDeallocStag, 10));
       out.insert(out.end(), rest.begin(), rest.end());
       return out;
     },
     0, "Entering _OxaFjelkPostWorkRequestToIwarpReceiveQueue"},
    // Each send's receive completion comes before its own: the first lost
    // is queue pair 2's first, whose CQ then names work request 1 first;
    // the tenth is queue pair 1's last, never found.
    {"loopback test, first completion lost", PeTest::kIwarp, [] { return PeEngine("lost_completion", 1); },
     "Completion on queue #2 for work request 1 (expected 0): status 0", PePassingIwarp, 0, nullptr},
    {"loopback test, last completion lost", PeTest::kIwarp, [] { return PeEngine("lost_completion", 10); },
     "No completion of work request 4 on queue #1\n", PePassingIwarp, 0, nullptr},
    {"loopback test, third received region changed", PeTest::kIwarp, [] { return PeEngine("corrupt_receive", 3); },
     "Region 2 of queue #2 differs from its payload at byte 512: ", PePassingIwarp, 0, nullptr},
    // Queue pair 2's set stops at its QP, its CQ made; it is freed for what
    // it made, then queue pair 1's set and the engine go; no region was
    // made.
    {"loopback test, queue pair 2 not created", PeTest::kIwarp,
     [] { return PeEngine("error_wqe", PeNthCommand(PePassingRun(PeTest::kIwarp), kPeOpQpCreate, 2)); },
     "Failed to allocate iWARP resources for queue #2\n",
     [] {
       const std::vector<std::uint8_t>& run = PePassingRun(PeTest::kIwarp);
       return PeWithout(run, PeNthCommand(run, kPeOpQpCreate, 2) + 1, PeNthCommand(run, kPeOpQpDestroy, 1) + 1);
     },
     0, "Entering _OxaFjelkPostWorkRequest"},
    // The first region freed is queue pair 2's last; its buffer stays.
    {"loopback test, first region free refused", PeTest::kIwarp,
     [] { return PeEngine("error_wqe", PeNthCommand(PePassingRun(PeTest::kIwarp), kPeOpDeallocStag, 1)); },
     "Failed to free STag resources for queue #2\n", PePassingIwarp, 1, nullptr},
    // The first set freed is queue pair 2's: its free stops at its port
    // entry (QP and CQ already gone), before its IP and ARP entries; queue
    // pair 1's set and the engine go as passing.
    {"loopback test, first port entry removal refused", PeTest::kIwarp,
     [] { return PeEngine("error_wqe", PeNthCommand(PePassingRun(PeTest::kIwarp), kPeOpApbvt, 3)); },
     "Failed to free iWARP resources for queue #2\n",
     [] {
       const std::vector<std::uint8_t>& run = PePassingRun(PeTest::kIwarp);
       return PeWithout(run, PeNthCommand(run, kPeOpApbvt, 3) + 1, PeNthCommand(run, kPeOpQpDestroy, 2));
     },
     0, nullptr},
};

class FjelkPeFailures : public testing::TestWithParam<PeFailure> {};

TEST_P(FjelkPeFailures, FailWithTheirLineAndGiveBackWhatTheyTook) {
  const PeFailure& c = GetParam();
  // Both found before this test's port opens: a passing run opens its own.
  const nlohmann::json model = c.model();
  const std::vector<std::uint8_t> commands = c.commands();
  PePort port(model);
  ASSERT_NE(port.node(), nullptr) << model.dump();
  const std::size_t blocks = port.DmaBlocks();
  std::string log;
  EXPECT_EQ(port.Run(c.test, &log), kPeCouldNotInitialize) << log;
  EXPECT_NE(log.find(c.line), std::string::npos) << log;
  if (c.not_reached != nullptr) EXPECT_EQ(log.find(c.not_reached), std::string::npos) << log;
  PeExpectEngineEmpty(port.engine());
  EXPECT_EQ(port.DmaBlocks(), blocks + c.blocks_kept);
  EXPECT_EQ(port.engine().opcodes_run(), commands) << "the passing run's release, newest first";
}

INSTANTIATE_TEST_SUITE_P(Knobs, FjelkPeFailures, testing::ValuesIn(kPeFailures),
                         [](const testing::TestParamInfo<PeFailure>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// The firmware's default device capabilities with the Flex10 mode enabled
// (capability 0x00F1, version 1, number 1).
nlohmann::json PeFlex10Capabilities() {
  nlohmann::json list = nlohmann::json::array();
  for (const sim::FjelkCapability& c : sim::FjelkDefaultDeviceCapabilities())
    list.push_back({c.id, c.major, c.minor, c.number, c.logical, c.physical});
  list.push_back({0xF1, 1, 0, 1, 0, 0});
  return list;
}

// Test 62 is offered on the second generation only, also under Flex10 (with
// Flex10 the list keeps only the tests that need no loopback), and passes
// there.
TEST(FjelkPeSupportedTests, OnlyTheSecondGenerationOffersTheBasicTestAlsoUnderFlex10) {
  struct Case {
    const char* name;
    const char* device_id;
    bool flex10;
    std::vector<std::uint32_t> expected;
  };
  const Case cases[] = {
      {"first generation, Flex10", "0x4A01", true, {1, 3, 55, 49, 63, 11, 4}},
      {"second generation, Flex10", "0x4A80", true, {1, 3, 55, 49, 63, 11, 4, 62}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json model = {{"device_id", c.device_id}};
    if (c.flex10) model["device_capabilities"] = PeFlex10Capabilities();
    nlohmann::json d = DiagDefaultMachineBus(0x18, model);
    d["pci"]["functions"][0]["device_id"] = c.device_id;
    sim::TempMachine* machine = nullptr;
    VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
    VOSK_ADAPTER_NODE* node = DiagOpenFirstNode(d, VOSK_INIT_FLAG_EEPROM, machine, list);
    EXPECT_NE(node, nullptr);
    if (node != nullptr) {
      std::uint32_t ids[VOSK_SUPPORTED_TEST_CAPACITY] = {};
      std::uint32_t count = VOSK_SUPPORTED_TEST_CAPACITY;
      EXPECT_EQ(VoskGetSupportedTests(node, &count, ids), OXA_SUCCESS);
      EXPECT_EQ(std::vector<std::uint32_t>(ids, ids + count), c.expected);
      // Where it is offered it runs and passes.
      const bool offered = std::count(c.expected.begin(), c.expected.end(), kPeBasicTestId) == 1;
      EXPECT_EQ(VoskIsTestSupported(node, kPeBasicTestId), offered);
      if (offered) EXPECT_EQ(PeRun(node, PeTest::kBasic), OXA_SUCCESS);
    }
    DiagCloseNode(machine, list, node);
  }
}

TEST(FjelkPeDefaultMachine, BothPassOnItsFortyGAdapter) {
  sim::TempMachine* machine = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
  _OxaResetDebugState();
  machine = new sim::TempMachine(sim::DefaultMachineDescription());
  ASSERT_EQ(OxaInitializeOsLayer(nullptr), OXA_SUCCESS);
  ASSERT_EQ(VoskGenerateAdapterList(VOSK_SCAN_SUPPORTED_BY_FAMILY, 0, &list), OXA_SUCCESS);
  VOSK_ADAPTER_NODE* node = nullptr;
  for (std::uint32_t i = 0; node == nullptr; ++i) {
    VOSK_ADAPTER_NODE* candidate = VoskGetAdapterFromList(list, i);
    if (candidate == nullptr) break;
    if (OxaGetDeviceModuleNumber(&candidate->Location) == 5) node = candidate;
  }
  ASSERT_NE(node, nullptr) << "a 40G adapter";
  ASSERT_EQ(VoskInitializeAdapter(diag_test_hook::kFortyGTrafficInitFlags, node), OXA_SUCCESS);
  EXPECT_EQ(PeRun(node, PeTest::kBasic), OXA_SUCCESS);
  EXPECT_EQ(PeRun(node, PeTest::kIwarp), OXA_SUCCESS);
  VOSK_ADAPTER_NODE* none = nullptr;
  DiagCloseNode(machine, list, none);
}

}  // namespace
}  // namespace diag_fjelk_pe_test
