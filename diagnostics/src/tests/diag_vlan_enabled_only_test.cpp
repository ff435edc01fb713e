// The enabled-ids VLAN test: the family loopback runs once with the VLAN
// format, ten packets, stripping on and filtering off in the parameters but
// on in the adapter; its answer is the test's, and filtering is off after.
#include <gtest/gtest.h>

#include <cstdint>

#include "diagnostics/src/tests/diag_loopback_node.h"
#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskdiag_vlan.h"
#include "sdk/oxa/src/device_i.h"

namespace {

constexpr std::uint32_t kRctl = 0x0100;
constexpr std::uint32_t kVlanFilterEnable = 1u << 18;

struct Seen {
  int calls = 0;
  VOSK_TXRX_PARAMETERS parameters{};
  bool filtering = false;
  OXA_STATUS answer = 0;
};
Seen g_seen;

// Takes the place of the family loopback and sends nothing. It reads the filter bit from the
// register during the call, since the test expects that bit to be clear again once the call has
// returned.
OXA_STATUS RecordingLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters, VOSK_LINK_SETTINGS*,
                             std::uint16_t, std::uint64_t, std::int32_t*, std::uint32_t) {
  ++g_seen.calls;
  // Copied by value, so the checks see the parameters as they stood during the call, whatever is
  // written to them later.
  g_seen.parameters = *parameters;
  std::uint32_t rctl = 0;
  (void)OxaReadMacRegister32(node->AdapterHandle, kRctl, &rctl);
  g_seen.filtering = (rctl & kVlanFilterEnable) != 0;
  return g_seen.answer;
}

class VlanEnabledOnlyTest : public DiagLoopbackNodeTest<kDiagHosmiDeviceId> {
 protected:
  void SetUp() override {
    DiagLoopbackNodeTest<kDiagHosmiDeviceId>::SetUp();
    // Comes after the base SetUp, which has to provide node_ first.
    VoskSetSlot<VOSK_SLOT_TestLoopback>(node_, &RecordingLoopback);
  }
  void TearDown() override {
    VoskSetSlot<VOSK_SLOT_TestLoopback>(node_, nullptr);
    DiagLoopbackNodeTest<kDiagHosmiDeviceId>::TearDown();
  }
};

TEST_F(VlanEnabledOnlyTest, RunsTheLoopbackWithVlanSettingsAndAnswersItsStatus) {
  // The failing status shows that the answer is passed through and that filtering is also switched
  // off after a failed loopback.
  for (const OXA_STATUS answer : {OXA_SUCCESS, 0x486B701Au}) {
    g_seen = Seen{};
    g_seen.answer = answer;
    VOSK_TXRX_PARAMETERS p{};
    // Both start at values other than the expected 0 and 10, so the checks prove they were
    // overwritten.
    p.VlanFilteringEnabled = 1;
    p.PacketsToSend = 4096;
    std::int32_t stop = 0;
    EXPECT_EQ(_VoskGenericTestVlanEnabledOnly(node_, &p, nullptr, &stop), answer);
    ASSERT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.parameters.PacketFormat, 0xFFFFFFFFFF030001ull);
    EXPECT_EQ(g_seen.parameters.PacketsToSend, 10u);
    EXPECT_EQ(g_seen.parameters.VlanFilteringEnabled, 0u);
    EXPECT_EQ(g_seen.parameters.VlanStrippingEnabled, 1u);
    EXPECT_TRUE(g_seen.filtering) << "the adapter filters while the loopback runs";
    std::uint32_t rctl = 0;
    ASSERT_EQ(OxaReadMacRegister32(handle(), kRctl, &rctl), OXA_SUCCESS);
    EXPECT_EQ(rctl & kVlanFilterEnable, 0u) << "filtering off afterwards";
    // Read from the caller's own structure, where it started at 0.
    EXPECT_EQ(p.DontResetAdapter, 1u);
  }
  EXPECT_EQ(_VoskGenericTestVlanEnabledOnly(nullptr, nullptr, nullptr, nullptr), 1u);
}

}  // namespace
