// The VLAN filtering test on the 1G adapter in MAC loopback: the enabled-id
// loopback run steps only through ids the filter table holds, and the
// disabled-id frames go out once each and are filtered away, so none comes
// back; with the model's filter stuck off they come back and the test fails.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "diagnostics/src/tests/diag_engine_node.h"
#include "diagnostics/src/tests/diag_loopback_node.h"
#include "diagnostics/src/tests/diag_test_hook.h"
#include "diagnostics/src/voskapi_features.h"
#include "diagnostics/src/voskapi_runner.h"
#include "diagnostics/src/voskdiag_vlan.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicestats_i.h"

namespace diag_vlan_filter_test {

constexpr std::uint32_t kRctl = 0x0100;
constexpr std::uint32_t kVlanFilterEnable = 1u << 18;
constexpr std::uint32_t kVlanFilterTable = 0x5600;

// The outer 802.1Q id of a frame, or -1 for an untagged one.
int OuterVlanId(const std::vector<std::uint8_t>& frame) {
  if (frame.size() < 18 || frame[12] != 0x81 || frame[13] != 0x00) return -1;
  return (frame[14] & 0x0F) << 8 | frame[15];
}


// The ids the adapter's filter table holds while filtering is on: read from
// the table the SDK wrote, so the test does not restate the SDK's pattern.
std::set<int> DisabledIds(OXA_ADAPTER_HANDLE h) {
  std::set<int> disabled;
  for (std::uint32_t word = 0; word < 128; ++word) {
    std::uint32_t bits = 0;
    EXPECT_EQ(OxaReadMacRegister32(h, kVlanFilterTable + 4 * word, &bits), OXA_SUCCESS);
    for (std::uint32_t bit = 0; bit < 32; ++bit)
      if ((bits >> bit & 1) == 0) disabled.insert(static_cast<int>(word * 32 + bit));
  }
  return disabled;
}

class DiagVlanFilterTest : public DiagEngineNodeTest<DiagFamily::k1G> {};

TEST_F(DiagVlanFilterTest, DisabledIdsAreSentOnceEachAndNoneComesBack) {
  MacLoopback();
  ASSERT_EQ(OxaEnableVlanFiltering(handle(), TRUE), OXA_SUCCESS);
  const std::set<int> disabled = DisabledIds(handle());
  ASSERT_EQ(OxaEnableVlanFiltering(handle(), FALSE), OXA_SUCCESS);
  ASSERT_FALSE(disabled.empty());
  ASSERT_LT(disabled.size(), 4096u);

  std::int32_t stop = 0;
  EXPECT_EQ(VoskPerformDiagnosticTest(node_, nullptr, 0, static_cast<VOSK_TEST_ID>(22), &stop, nullptr, 0),
            OXA_SUCCESS);

  std::map<int, int> disabled_frames;
  std::size_t tagged = 0;
  for (const std::vector<std::uint8_t>& frame : DiagReadCapture(*capture_, captured_before_)) {
    const int id = OuterVlanId(frame);
    if (id < 0) continue;
    ++tagged;
    if (disabled.count(id) != 0) ++disabled_frames[id];
  }
  // 4096 enabled-id frames of the loopback run, then one frame per disabled id.
  EXPECT_EQ(tagged, 4096 + disabled.size());
  EXPECT_EQ(disabled_frames.size(), disabled.size()) << "every disabled id went out";
  for (const auto& [id, count] : disabled_frames) EXPECT_EQ(count, 1) << "id " << id;
  EXPECT_EQ(node_->Statistics.VerificationErrors, 0u);

  std::uint32_t rctl = 0;
  ASSERT_EQ(OxaReadMacRegister32(handle(), kRctl, &rctl), OXA_SUCCESS);
  EXPECT_EQ(rctl & kVlanFilterEnable, 0u) << "filtering is off after the test";
}

// The model's receive filter stuck off: every frame comes back, so the
// disabled ids get through.
inline constexpr char kFilterStuckOff[] =
    R"({"faults": {"stuck_registers": [{"offset": "0x0100", "mask": "0x40000", "value": 0}]}})";

// Ends the enabled-id run early: this case is about the disabled ids.
std::int32_t* g_stop = nullptr;
void StopAfterSixtyFourPackets(void* context) {
  auto* node = static_cast<VOSK_ADAPTER_NODE*>(context);
  if (g_stop != nullptr && std::atomic_ref<std::uint64_t>(node->Statistics.PacketsSent).load() >= 64)
    std::atomic_ref<std::int32_t>(*g_stop).store(1);
}

class DiagVlanFilterStuckTest : public DiagLoopbackNodeTest<kDiagHosmiDeviceId, 1, kFilterStuckOff> {
 protected:
  void SetUp() override {
    DiagLoopbackNodeTest::SetUp();
    diag_test_hook::Fill(node_);
  }
};

TEST_F(DiagVlanFilterStuckTest, ADisabledIdThatComesThroughFailsTheTest) {
  MacLoopback();
  std::int32_t stop = 0;
  g_stop = &stop;
  ASSERT_EQ(VoskRegisterTestCallback(node_, StopAfterSixtyFourPackets, 1, node_), 0u);
  StartLog(0x900000);
  EXPECT_EQ(VoskTestVlan(node_, nullptr, &stop), 0x486B701Au);
  (void)VoskUnregisterTestCallback(node_);
  g_stop = nullptr;
  EXPECT_NE(LogText().find("Error in VLAN Filtering.  Packet received with a disabled VLAD ID.\n"), std::string::npos);
}

}  // namespace diag_vlan_filter_test
