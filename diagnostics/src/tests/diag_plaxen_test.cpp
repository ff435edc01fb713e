// The Plaxen pool test on the 1G Jarnel adapter (eight pools of two queues)
// in MAC loopback: frames to the derived addresses arrive on their pools'
// queues; a family that names the wrong queues fails it; a family without
// addresses or pools answers "not supported" after the clean-up.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "diagnostics/src/tests/diag_loopback_node.h"
#include "diagnostics/src/tests/diag_test_hook.h"
#include "diagnostics/src/voskapi_features.h"
#include "diagnostics/src/voskapi_slots.h"
#include "diagnostics/src/voskdiag_vlan.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicestats_i.h"

namespace diag_plaxen_test {

constexpr std::uint16_t kJarnelDeviceId = 0x1A90;
constexpr std::uint32_t kMultipleQueues = 0x5818;

// What the family double answers on top of the hook's set-up, and what it saw.
struct Family {
  bool override_counts = false;
  std::uint32_t addresses = 0;
  std::uint32_t pools = 0;
  std::uint32_t flag = 0;
  int enables = 0;
  int disables = 0;
  bool states_when_disabled = true;
};
Family g_family;

OXA_STATUS SetupPlaxen(VOSK_ADAPTER_NODE* node, std::uint32_t* addresses, std::uint32_t* pools,
                       std::uint32_t* queues, std::uint32_t* flag, std::uint32_t enable) {
  const OXA_STATUS status = diag_test_hook::SetupPlaxenForTest(node, addresses, pools, queues, flag, enable);
  if (enable == 1) {
    ++g_family.enables;
    if (g_family.override_counts) {
      *addresses = g_family.addresses;
      *pools = g_family.pools;
      *flag = g_family.flag;
    }
  } else {
    ++g_family.disables;
    g_family.states_when_disabled = node->ThreadStates != nullptr;
  }
  return status;
}

class DiagPlaxenTest : public DiagLoopbackNodeTest<kJarnelDeviceId> {
 protected:
  void SetUp() override {
    DiagLoopbackNodeTest::SetUp();
    diag_test_hook::Fill(node_);
    VoskSetSlot<VOSK_SLOT_SetupPlaxenForTest>(node_, SetupPlaxen);
    g_family = Family{};
    // The family's MAC loopback: the test resets the link into the node's
    // loopback mode.
    ASSERT_EQ(diag_test_hook::MacLoopbackLink(node_, nullptr), OXA_SUCCESS);
  }
  std::uint32_t QueueMode() {
    std::uint32_t value = 0;
    EXPECT_EQ(OxaReadMacRegister32(handle(), kMultipleQueues, &value), OXA_SUCCESS);
    return value & 7;
  }
};

TEST_F(DiagPlaxenTest, FramesArriveOnTheirPoolsQueues) {
  std::uint32_t pools = 0, queues = 0;
  std::uint8_t flag = 0;
  ASSERT_EQ(OxaGetPlaxenCapabilities(handle(), &pools, &queues, &flag), OXA_SUCCESS);
  ASSERT_GT(pools, 1u) << "a pool adapter";
  std::int32_t stop = 0;
  StartLog(0x900000);
  EXPECT_EQ(VoskTestPlaxen(node_, nullptr, &stop), OXA_SUCCESS);
  const std::string log = LogText();
  EXPECT_NE(log.find("Plaxen support test passed.\n"), std::string::npos) << log;
  EXPECT_EQ(g_family.enables, 1);
  EXPECT_EQ(g_family.disables, 1);
  EXPECT_FALSE(g_family.states_when_disabled) << "the queue records are freed before the set-up is undone";
  EXPECT_EQ(node_->ThreadStates, nullptr);
  EXPECT_EQ(node_->ThreadStateCount, 0u);
  EXPECT_EQ(QueueMode(), 0u) << "pools are off afterwards";
}

TEST_F(DiagPlaxenTest, AFamilyNamingTheWrongQueuesFailsIt) {
  // The hardware steers pool i to queue i; a family that claims the queue
  // index is pool times queues per pool sends the test looking elsewhere.
  g_family.override_counts = true;
  g_family.addresses = 8;
  g_family.pools = 8;
  g_family.flag = 1;
  std::int32_t stop = 0;
  StartLog(0x900000);
  EXPECT_EQ(VoskTestPlaxen(node_, nullptr, &stop), 0x486B701Au);
  EXPECT_NE(LogText().find("Packet was not received or bad packet on expected queue in Plaxen test.\n"),
            std::string::npos);
  EXPECT_EQ(g_family.disables, 1);
  EXPECT_EQ(node_->ThreadStates, nullptr);
}

TEST_F(DiagPlaxenTest, NoAddressesOrNoPoolsIsNotSupportedAfterTheCleanUp) {
  struct Case {
    std::uint32_t addresses, pools;
  };
  for (const Case c : {Case{0, 8}, Case{16, 0}, Case{0, 0}}) {
    SCOPED_TRACE(std::to_string(c.addresses) + " addresses, " + std::to_string(c.pools) + " pools");
    g_family = Family{};
    g_family.override_counts = true;
    g_family.addresses = c.addresses;
    g_family.pools = c.pools;
    std::int32_t stop = 0;
    EXPECT_EQ(VoskTestPlaxen(node_, nullptr, &stop), 0xC86B8014u);
    EXPECT_EQ(g_family.disables, 1) << "the set-up is undone";
    EXPECT_EQ(node_->ThreadStates, nullptr);
    EXPECT_EQ(QueueMode(), 0u);
  }
}

}  // namespace diag_plaxen_test
