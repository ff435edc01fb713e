// The switch family's MSI-X interrupt test (test 44) on the default
// machine's switch PEP alone: all 256 vectors pass on a healthy model, each
// message arriving unmasked and staying away masked; a vector that delivers
// while masked, a lost message, a missing capability and a DMA word that
// cannot be allocated each fail with their line; the capability's dword is
// as it was afterwards and its read-only bytes are never written over.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/voskapi_runner.h"
#include "sdk/oxa/adapters/module6/swiv_d.h"
#include "sdk/oxa/adapters/module6/swiv_d_msix.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/pci_i.h"
#include "sim/devices/swiv_model.h"
#include "sim/devices/swiv_msix.h"
#include "sim/clock.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"

namespace {

constexpr OXA_STATUS kSwivMsixDiagFailed = 0xC86B8002;
constexpr const char kSwivMsixDiagBlocked[] = "_VoskSwivTestMsiXInterrupts: MSIx Interrupt Test (vector blocked): Failed.";
constexpr const char kSwivMsixDiagEnabled[] = "_VoskSwivTestMsiXInterrupts: MSIx Interrupt Test (vector enabled): Failed.";

// The bus of the default machine's switch PEP, found by its model's kind.
int SwivMsixDiagBus() {
  const nlohmann::json d = sim::DefaultMachineDescription();
  for (const nlohmann::json& f : d["pci"]["functions"]) {
    const nlohmann::json& model = f["model"];
    if (model.value("kind", "") == "swiv" && !model.value("vf", false)) return f["bus"].get<int>();
  }
  return -1;
}

sim::SwivModel* SwivMsixDiagPep(sim::TempMachine* machine) {
  for (const auto& f : machine->machine().functions) {
    auto* pep = dynamic_cast<sim::SwivModel*>(f->model.get());
    if (pep != nullptr && !pep->config().vf) return pep;
  }
  return nullptr;
}

// The node a run has open (for the hooks around the test).
VOSK_ADAPTER_NODE* SwivMsixDiagCurrentNode = nullptr;

struct SwivMsixDiagRun {
  bool opened = false;
  OXA_STATUS status = 0;
  std::string log;
  std::uint32_t capability_before = 0;
  std::uint32_t capability_after = 0;
  std::vector<std::string> misuse;
  std::uint64_t messages = 0;
  std::uint64_t elapsed_ns = 0;  // virtual time the test took
  std::uint32_t first_control = 0;  // vector 0's and 255's vector control afterwards
  std::uint32_t last_control = 0;
  std::uint32_t last_raise_word = 0;  // 0x126FF, the last raise word written
  std::uint32_t past_raise_word = 0;  // 0x12700, past them
};

// Test 44 through the library on the PEP whose model fields `model` updates;
// before_run runs just before the test (a DMA seam's scope).
SwivMsixDiagRun SwivMsixDiagRunTest(const nlohmann::json& model, void (*before_run)() = nullptr,
                                    void (*after_run)() = nullptr) {
  SwivMsixDiagRun run;
  sim::TempMachine* machine = nullptr;
  VOSK_ADAPTER_LIST_ELEMENT* list = nullptr;
  VOSK_ADAPTER_NODE* node =
      DiagOpenFirstNode(DiagDefaultMachineBus(SwivMsixDiagBus(), model), VOSK_INIT_FLAG_TXRX, machine, list);
  sim::SwivModel* pep = machine != nullptr ? SwivMsixDiagPep(machine) : nullptr;
  if (node != nullptr && pep != nullptr) {
    run.opened = true;
    (void)OxaReadPciConfig32(&node->Location, sim::kSwivMsixCap / 4, &run.capability_before);
    const std::size_t misuse_before = pep->misuse().size();
    const std::filesystem::path path = machine->directory() / "msix.log";
    EXPECT_TRUE(DiagStartLog(path, SWIV_DIAG_DEBUG_MSIX_FAILURE | SWIV_DIAG_DEBUG_ENTRY));
    SwivMsixDiagCurrentNode = node;
    if (before_run != nullptr) before_run();
    const std::uint64_t start_ns = sim::now_ns();
    run.status = VoskPerformDiagnosticTest(node, nullptr, 0, 44, nullptr, nullptr, 0);
    run.elapsed_ns = sim::now_ns() - start_ns;
    if (after_run != nullptr) after_run();
    run.log = DiagLogText(path);
    OxaSetDebugPrintMask(0);
    (void)OxaReadPciConfig32(&node->Location, sim::kSwivMsixCap / 4, &run.capability_after);
    const std::vector<std::string> misuse = pep->misuse();
    run.misuse.assign(misuse.begin() + static_cast<std::ptrdiff_t>(misuse_before), misuse.end());
    run.messages = pep->msix()->messages;
    run.first_control = pep->Bar0(0x11003);
    run.last_control = pep->Bar0(0x11003 + 4 * 255);
    run.last_raise_word = pep->Bar0(0x126FF);
    run.past_raise_word = pep->Bar0(0x12700);
    (void)VoskReleaseAdapter(node);
    SwivMsixDiagCurrentNode = nullptr;
  }
  DiagCloseNode(machine, list, node);
  return run;
}

bool SwivMsixDiagHas(const std::string& log, const std::string& line) { return log.find(line) != std::string::npos; }

TEST(SwivDiagMsix, AllVectorsPassAndTheCapabilityIsPutBack) {
  const SwivMsixDiagRun run = SwivMsixDiagRunTest(nlohmann::json::object());
  ASSERT_TRUE(run.opened);
  EXPECT_EQ(run.status, OXA_SUCCESS) << run.log;
  EXPECT_FALSE(SwivMsixDiagHas(run.log, "Failed")) << run.log;
  EXPECT_FALSE(SwivMsixDiagHas(run.log, "Could not")) << run.log;
  // One message per vector, from its unmasked raise only.
  EXPECT_EQ(run.messages, sim::kSwivMsixVectors);
  // An unmasked vector's message is there at the first look; a masked one is
  // looked for 11 times, 10 us after each look.
  EXPECT_EQ(run.elapsed_ns, std::uint64_t{sim::kSwivMsixVectors} * 11 * 10000);
  // MSI-X is off again and the capability's other bytes are as found; they
  // were never written with other values either.
  EXPECT_EQ(run.capability_before & 0x80000000u, 0u);
  EXPECT_EQ(run.capability_after, run.capability_before);
  EXPECT_TRUE(run.misuse.empty()) << run.misuse.front();
  // Every entry is left masked.
  EXPECT_EQ(run.first_control, 1u);
  EXPECT_EQ(run.last_control, 1u);
  // The raise words written run to 0x126FF and no further.
  EXPECT_EQ(run.last_raise_word, 0x90000000u);
  EXPECT_EQ(run.past_raise_word, 0u);
}

// MSI-X already on when the test starts: it passes and leaves it on.
void SwivMsixDiagEnableFirst() {
  const OXA_DEVICE_LOCATION& location = SwivMsixDiagCurrentNode->Location;
  std::uint32_t dword = 0;
  (void)OxaReadPciConfig32(&location, sim::kSwivMsixCap / 4, &dword);
  (void)OxaWritePciConfig32(&location, sim::kSwivMsixCap / 4, dword | 0x80000000u);
}

TEST(SwivDiagMsix, AnEnabledCapabilityIsLeftEnabled) {
  const SwivMsixDiagRun run = SwivMsixDiagRunTest(nlohmann::json::object(), SwivMsixDiagEnableFirst);
  ASSERT_TRUE(run.opened);
  EXPECT_EQ(run.status, OXA_SUCCESS) << run.log;
  EXPECT_EQ(run.messages, sim::kSwivMsixVectors);
  EXPECT_EQ(run.capability_after, run.capability_before | 0x80000000u);
  EXPECT_TRUE(run.misuse.empty()) << run.misuse.front();
}

struct SwivMsixDiagFaultCase {
  const char* name;
  nlohmann::json model;
  const char* line;        // the failure line, the vector included
  const char* not_logged;  // a line the run must not reach
  std::uint64_t messages;
};

TEST(SwivDiagMsix, EachFaultFailsWithItsLine) {
  const SwivMsixDiagFaultCase cases[] = {
      {"vector 37 delivers although masked", {{"msix", {{"masked_delivers", 37}}}},
       "_VoskSwivTestMsiXInterrupts: MSIx Interrupt Test (vector blocked): Failed. (Vector: 37)\n",
       kSwivMsixDiagEnabled, 39},
      {"vector 0 delivers although masked", {{"msix", {{"masked_delivers", 0}}}},
       "_VoskSwivTestMsiXInterrupts: MSIx Interrupt Test (vector blocked): Failed. (Vector: 0)\n",
       kSwivMsixDiagEnabled, 2},
      {"vector 200's message is lost", {{"msix", {{"lost_vector", 200}}}},
       "_VoskSwivTestMsiXInterrupts: MSIx Interrupt Test (vector enabled): Failed. (Vector: 200)\n",
       kSwivMsixDiagBlocked, 200},
      {"vector 255's message is lost", {{"msix", {{"lost_vector", 255}}}},
       "_VoskSwivTestMsiXInterrupts: MSIx Interrupt Test (vector enabled): Failed. (Vector: 255)\n",
       kSwivMsixDiagBlocked, 255},
      {"no MSI-X capability", {{"msix", {{"capability", false}}}},
       "_VoskSwivTestMsiXInterrupts: Could not find MSIx capability\n", "MSIx Interrupt Test (vector", 0},
  };
  for (const SwivMsixDiagFaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    const SwivMsixDiagRun run = SwivMsixDiagRunTest(c.model);
    ASSERT_TRUE(run.opened);
    EXPECT_EQ(run.status, kSwivMsixDiagFailed);
    EXPECT_TRUE(SwivMsixDiagHas(run.log, c.line)) << run.log;
    EXPECT_FALSE(SwivMsixDiagHas(run.log, c.not_logged)) << run.log;
    // The walk stops at the failing vector.
    EXPECT_EQ(run.messages, c.messages);
    EXPECT_EQ(run.capability_after, run.capability_before);
    EXPECT_TRUE(run.misuse.empty()) << run.misuse.front();
  }
}

// Device DMA allocations of the test's 4-byte word fail; the rest go to the
// OS layer.
struct SwivMsixDiagFailingDma {
  static inline const OXA_DEVICE_DMA_ROUTINES* os = nullptr;
  static inline int refused = 0;
  static constexpr OXA_DEVICE_DMA_ROUTINES kRoutines = {
      [](OXA_ADAPTER_HANDLE handle, std::uint32_t size, std::uint32_t alignment, std::uint64_t* physical) -> void* {
        if (size == 4) {
          ++refused;
          return nullptr;
        }
        return os->Allocate(handle, size, alignment, physical);
      },
      [](OXA_ADAPTER_HANDLE handle, void* memory) { os->Free(handle, memory); }};
  static void Install() {
    refused = 0;
    os = _OxaReplaceDeviceDmaRoutines(&kRoutines);
  }
  static void Remove() { (void)_OxaReplaceDeviceDmaRoutines(os); }
};

TEST(SwivDiagMsix, ADmaWordThatCannotBeAllocatedFailsTheFirstVector) {
  const SwivMsixDiagRun run =
      SwivMsixDiagRunTest(nlohmann::json::object(), SwivMsixDiagFailingDma::Install, SwivMsixDiagFailingDma::Remove);
  ASSERT_TRUE(run.opened);
  EXPECT_EQ(run.status, kSwivMsixDiagFailed);
  EXPECT_EQ(SwivMsixDiagFailingDma::refused, 1);
  EXPECT_TRUE(SwivMsixDiagHas(
      run.log, "_VoskSwivTestAdapterMsiXSingleInterrupt: Could not allocate DMA memory to save current MSIx vector\n"))
      << run.log;
  EXPECT_TRUE(SwivMsixDiagHas(run.log, std::string(kSwivMsixDiagEnabled) + " (Vector: 0)\n")) << run.log;
  EXPECT_EQ(run.messages, 0u);
  EXPECT_EQ(run.capability_after, run.capability_before);
}

TEST(SwivDiagMsix, ANodeWithoutAnAdapterIsRefused) {
  EXPECT_EQ(_VoskSwivTestMsiXInterrupts(nullptr), OXA_INVALID_PARAMETER);
  VOSK_ADAPTER_NODE closed{};
  EXPECT_EQ(_VoskSwivTestMsiXInterrupts(&closed), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_VoskSwivTestAdapterMsiXSingleInterrupt(nullptr, 0, 1), kSwivMsixDiagFailed);
}

}  // namespace
