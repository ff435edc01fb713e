// The 40G protocol-engine tests on the default machine's 40G adapter alone:
// both pass and leave the engine down with nothing of theirs in it; without
// an adapter handle they answer before the engine is touched; an engine
// disabled, a refused ARP removal, a refused registration of queue pair 2's
// third region, a lost completion and a region that arrives changed each
// fail with their line, and what the test had taken is given back newest
// first, as on the passing run. The engine commands each knob aims at are
// found on a passing run, so the cases follow the bring-up's own order. One
// run on the whole default machine finds its 40G adapter by family.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/tests/diag_test_hook.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskapi_slots.h"
#include "sdk/oxa/adapters/module5/fjelk_d_pe.h"
#include "sdk/oxa/src/device_i.h"
#include "sim/devices/fjelk_engine.h"
#include "sim/devices/fjelk_model.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"

namespace diag_fjelk_pe_test {
namespace {

constexpr OXA_STATUS kPeCouldNotInitialize = 0xC86B6009;
constexpr OXA_STATUS kPeNoHandle = 0xC86A2001;
constexpr std::uint64_t kPeBasicTestId = 62;
constexpr std::uint8_t kPeOpArp = 0x0F;
constexpr std::uint8_t kPeOpAllocStag = 0x09;
constexpr std::uint8_t kPeOpRegisterStag = 0x0A;
constexpr std::uint8_t kPeOpDeallocStag = 0x0D;
constexpr std::uint32_t kPeLogMask = 0xFFFFFFFF;
constexpr char kPeDisabledLine[] = "Failed to initialize PE: Protocol Engine is disabled\n";

enum class PeTest { kBasic, kIwarp };

OXA_STATUS PeRun(VOSK_ADAPTER_NODE* node, PeTest test) {
  return test == PeTest::kBasic ? VoskPerformDiagnosticTest(node, nullptr, 0, kPeBasicTestId, nullptr, nullptr, 0)
                                : VoskTestIwarpLoopback(node);
}

// The 40G adapter of the default machine alone, opened as a tool opens it;
// `engine` holds protocol-engine knobs.
class PePort {
 public:
  explicit PePort(const nlohmann::json& engine = nlohmann::json::object()) {
    nlohmann::json model = nlohmann::json::object();
    if (!engine.empty()) model["protocol_engine"] = engine;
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
// found once.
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

// A knob on the engine and what the failing test shows.
struct PeFailure {
  const char* name;
  PeTest test;
  nlohmann::json (*engine)();
  const char* line;
  // Commands expected after the failing one: the passing run's from the
  // given point (1-based position found on it; 0: none at all), preceded
  // by `deallocs` region frees.
  std::uint32_t (*release_from)();
  std::uint32_t deallocs;
  // Position of the failing command on this run (0: no command fails).
  std::uint32_t (*failed_at)();
};

std::uint32_t PeSecondArp() { return PeNthCommand(PePassingRun(PeTest::kBasic), kPeOpArp, 2); }
std::uint32_t PeEighthAlloc() { return PeNthCommand(PePassingRun(PeTest::kIwarp), kPeOpAllocStag, 8); }
std::uint32_t PeTenthDealloc() { return PeNthCommand(PePassingRun(PeTest::kIwarp), kPeOpDeallocStag, 10); }
std::uint32_t PeLastRegistration() { return PeNthCommand(PePassingRun(PeTest::kIwarp), kPeOpRegisterStag, 10); }
std::uint32_t PeNone() { return 0; }

const PeFailure kPeFailures[] = {
    {"basic test, engine doorbell off", PeTest::kBasic, [] { return nlohmann::json{{"doorbell", 0}}; },
     kPeDisabledLine, PeNone, 0, PeNone},
    {"basic test, engine not enabled", PeTest::kBasic, [] { return nlohmann::json{{"enabled", false}}; },
     kPeDisabledLine, PeNone, 0, PeNone},
    {"loopback test, engine doorbell off", PeTest::kIwarp, [] { return nlohmann::json{{"doorbell", 0}}; },
     kPeDisabledLine, PeNone, 0, PeNone},
    {"basic test, ARP removal refused", PeTest::kBasic,
     [] { return nlohmann::json{{"error_wqe", PeSecondArp()}}; }, "Manage ARP Table failed to remove entry\n",
     PeSecondArp, 0, PeSecondArp},
    {"loopback test, third region of queue pair 2 refused", PeTest::kIwarp,
     [] { return nlohmann::json{{"error_wqe", PeEighthAlloc()}}; }, "Failed to allocate STag resources for queue #1\n",
     PeTenthDealloc, 7, PeEighthAlloc},
    {"loopback test, first receive completion lost", PeTest::kIwarp,
     [] { return nlohmann::json{{"lost_completion", 1}}; }, "No completion of work request 0 on queue #2\n",
     PeLastRegistration, 0, PeLastRegistration},
    {"loopback test, third received region changed", PeTest::kIwarp,
     [] { return nlohmann::json{{"corrupt_receive", 3}}; },
     "Region 2 of queue #2 differs from its payload at byte 512", PeLastRegistration, 0, PeLastRegistration},
};

class FjelkPeFailures : public testing::TestWithParam<PeFailure> {};

TEST_P(FjelkPeFailures, FailWithTheirLineAndGiveBackWhatTheyTook) {
  const PeFailure& c = GetParam();
  const nlohmann::json engine = c.engine();
  PePort port(engine);
  ASSERT_NE(port.node(), nullptr) << engine.dump();
  const std::size_t blocks = port.DmaBlocks();
  std::string log;
  EXPECT_EQ(port.Run(c.test, &log), kPeCouldNotInitialize) << log;
  EXPECT_NE(log.find(c.line), std::string::npos) << log;
  PeExpectEngineEmpty(port.engine());
  EXPECT_EQ(port.DmaBlocks(), blocks) << "every DMA block back";

  const std::vector<std::uint8_t>& run = port.engine().opcodes_run();
  if (c.release_from() == 0) {
    EXPECT_TRUE(run.empty()) << "no engine command";
    return;
  }
  const std::vector<std::uint8_t>& passing = PePassingRun(c.test);
  std::vector<std::uint8_t> expected(c.deallocs, kPeOpDeallocStag);
  const std::vector<std::uint8_t> tail = PeAfter(passing, c.release_from());
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(PeAfter(run, c.failed_at()), expected) << "the passing run's release, newest first";
}

INSTANTIATE_TEST_SUITE_P(Knobs, FjelkPeFailures, testing::ValuesIn(kPeFailures),
                         [](const testing::TestParamInfo<PeFailure>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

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
