// The DCE arbiter test on the 10G family's first MAC type (the Sulvek), whose
// model steers a tagged frame by its priority in DCE mode: with the family's
// eight classes every priority arrives on queue 8 x its class and the test
// passes; a family that reports four classes (the model set to four) expects
// queues 0, 4, 8 and 12; a mode that ignores the priority fails at the
// priority-1 frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/src/tests/diag_suite_node.h"
#include "diagnostics/src/tests/diag_test_hook.h"
#include "diagnostics/src/tests/ieee_varn_node.h"
#include "diagnostics/src/voskdiag_rx_offload.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/deviceops_i.h"

namespace diag_dce_sulvek_test {

constexpr OXA_STATUS kFailed = 0x486B701A;
constexpr std::uint32_t kCycles = 500;
constexpr std::uint32_t kBufferControl = 0x3D00;
constexpr std::uint32_t kTransmitArbiter = 0x50A0;

template <const char* Knobs>
class DceNode : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    nlohmann::json model = {{"datapath", nlohmann::json::parse(Knobs)}};
    node_ = DiagOpenFirstNode(IeeeOneVarnMachine(VARN_DEV_ID_SULVEK_FIBER_A, model), VOSK_INIT_FLAG_TXRX, machine_,
                              list_, VOSK_SCAN_SUPPORTED_BY_FAMILY, [] { hook_ = new DiagTestHookScope(); });
  }
  static void TearDownTestSuite() {
    VoskFreeAdapterList(&list_);
    delete hook_;
    hook_ = nullptr;
    DiagCloseNode(machine_, list_, node_);
  }
  void SetUp() override { ASSERT_NE(node_, nullptr); }
  void TearDown() override {
    OxaCloseDebugLogFile();
    OxaSetDebugPrintMask(0);
  }
  OXA_ADAPTER_HANDLE handle() const { return node_->AdapterHandle; }

  OXA_STATUS Run() {
    EXPECT_EQ(OxaResetAdapter(handle()), OXA_SUCCESS);
    EXPECT_EQ(diag_test_hook::MacLoopbackLink(node_, nullptr), OXA_SUCCESS);
    VOSK_TXRX_PARAMETERS* allocated = VoskAllocateTxrxParameters(1);
    VOSK_TXRX_PARAMETERS p = *allocated;
    OxaFreeMemory(allocated, __FILE__, __LINE__);
    p.DontResetAdapter = 1;
    p.TxPacketPacingDisabled = 1;
    std::int32_t stop = 0;
    const std::uint64_t sent = node_->Statistics.PacketsSent;
    const std::uint64_t received = node_->Statistics.PacketsReceived;
    const OXA_STATUS status = _VoskGenericTestDceArbiter(node_, &p, nullptr, &stop);
    sent_ = node_->Statistics.PacketsSent - sent;
    received_ = node_->Statistics.PacketsReceived - received;
    return status;
  }

  std::filesystem::path LogPath() { return machine_->directory() / "diag.log"; }
  void StartLog(std::uint32_t mask) { ASSERT_TRUE(DiagStartLog(LogPath(), mask)); }
  std::string LogText() { return DiagLogText(LogPath()); }

  static inline sim::TempMachine* machine_ = nullptr;
  static inline VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
  static inline VOSK_ADAPTER_NODE* node_ = nullptr;
  static inline DiagTestHookScope* hook_ = nullptr;
  std::uint64_t sent_ = 0;
  std::uint64_t received_ = 0;
};

inline constexpr char kHealthy[] = "{}";
class DiagDceSulvekTest : public DceNode<kHealthy> {};

// 500 cycles of the eight priorities, each frame on queue 8 x its priority.
TEST_F(DiagDceSulvekTest, EveryPriorityArrivesOnItsClassQueue) {
  StartLog(0x900000);
  EXPECT_EQ(Run(), OXA_SUCCESS) << LogText();
  EXPECT_EQ(sent_, kCycles * 8);
  EXPECT_EQ(received_, kCycles * 8);
  // The single-buffer layout is back at the end: one receive buffer, the
  // eight-class transmit arbitration off.
  std::uint32_t buffers = 0;
  std::uint32_t arbiter = 0xFFFFFFFF;
  EXPECT_EQ(OxaReadMacRegister32(handle(), kBufferControl, &buffers), OXA_SUCCESS);
  EXPECT_EQ(OxaReadMacRegister32(handle(), kTransmitArbiter, &arbiter), OXA_SUCCESS);
  EXPECT_NE(buffers & (1u << 6), 0u);
  EXPECT_EQ(arbiter & (1u << 31), 0u);
}

// The model's classes set to four and the family's answer with them: the
// packet-buffer routine reports four classes and sets up their queues.
inline constexpr char kFourClasses[] = R"({"dce": {"classes": 4}})";
OxaOperationType<&OXA_ADAPTER_OPERATIONS::ConfigurePacketBuffers> g_split = nullptr;

OXA_STATUS FourClassSplit(OXA_ADAPTER_HANDLE handle, BOOLEAN enable, void* count) {
  const OXA_STATUS status = g_split(handle, enable, count);
  if (enable && status == OXA_SUCCESS) {
    *static_cast<std::uint32_t*>(count) = 4;
    for (std::uint32_t j = 0; j < 4; ++j) (void)OxaSetCurrentRxQueue(handle, 4 * j);
  }
  return status;
}

class DiagDceFourClassesTest : public DceNode<kFourClasses> {
 protected:
  static void SetUpTestSuite() {
    DceNode<kFourClasses>::SetUpTestSuite();
    if (node_ == nullptr) return;
    OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(node_->AdapterHandle);
    g_split = _OxaGetOperation<&OXA_ADAPTER_OPERATIONS::ConfigurePacketBuffers>(record->Operations);
    _OxaSetOperation<&OXA_ADAPTER_OPERATIONS::ConfigurePacketBuffers>(record->Operations, FourClassSplit);
  }
};

TEST_F(DiagDceFourClassesTest, PrioritiesZeroToThreeArriveOnQueuesZeroFourEightTwelve) {
  StartLog(0x900000);
  EXPECT_EQ(Run(), OXA_SUCCESS) << LogText();
  EXPECT_EQ(sent_, kCycles * 4);
  EXPECT_EQ(received_, kCycles * 4);
}

// A DCE mode that steers by priority nowhere: the priority-0 frame arrives
// on queue 0, the priority-1 frame not on queue 8.
inline constexpr char kPriorityIgnored[] = R"({"dce": {"priority_ignored": true}})";
class DiagDcePriorityIgnoredTest : public DceNode<kPriorityIgnored> {};

TEST_F(DiagDcePriorityIgnoredTest, ThePriorityOneFrameIsNotOnItsQueue) {
  StartLog(0x900000);
  EXPECT_EQ(Run(), kFailed);
  EXPECT_NE(LogText().find("Packet was not received on expected queue in DCE arbiter test.\n"), std::string::npos);
  EXPECT_EQ(sent_, 2u);
  EXPECT_EQ(received_, 1u);
}

}  // namespace diag_dce_sulvek_test
