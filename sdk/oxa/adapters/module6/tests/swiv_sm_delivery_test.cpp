// The simulated switch manager's forwarding rules steer the data path: a rule
// PEP 1's PF installs over its switch-manager mailbox sends frames for a MAC
// address no port owns to PEP 1, carrying the rule's glort, which PEP 1's
// DGLORTMAP (programmed through the family's decoder plan) maps to a queue.
// Without the rule the frame leaves by the external port.
#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/oxa/adapters/module6/swiv_api.h"
#include "sdk/oxa/adapters/module6/swiv_common.h"
#include "sdk/oxa/adapters/module6/swiv_i.h"
#include "sdk/oxa/adapters/module6/swiv_mbx.h"
#include "sdk/oxa/adapters/module6/swiv_pf.h"
#include "sdk/oxa/adapters/module6/swiv_pf_msg.h"
#include "sdk/oxa/adapters/module6/tests/swiv_rig.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sim/devices/swiv_datapath.h"
#include "sim/devices/swiv_sm_peer.h"

namespace {

using swiv_test::kSwivFlagsFlash;
using swiv_test::SwivFunction;
using swiv_test::SwivRig;

constexpr std::uint32_t kSwsdTxRx = kSwivFlagsFlash | 0x80000000u;
constexpr std::uint32_t kSwsdNoDescriptor = 0xC86A2014u;

// PEP 0 without a manager, PEP 1 with one (its lport map 0xFF007100).
std::vector<SwivFunction> SwsdTwoPeps() {
  return {SwivFunction{0, 0, {{"pep", 0}}},
          SwivFunction{0, 1, {{"pep", 1}, {"switch_manager", nlohmann::json::object()}}}};
}

// PEP i opened with transmit/receive, stopped and started (every queue
// programmed), the transmit unit on, no loopback.
void SwsdBringUp(SwivRig& rig, std::size_t i) {
  ASSERT_EQ(rig.Open(i, kSwsdTxRx), OXA_SUCCESS);
  OXA_ADAPTER_HANDLE h = rig.handle(i);
  _OxaSwivHw(h)->mac_ops.start_hw = swiv_start_hw_generic;
  _OxaSwivHw(h)->mac_ops.stop_hw = swiv_stop_hw_generic;
  ASSERT_EQ(OxaStopAdapter(h), OXA_SUCCESS);
  ASSERT_EQ(OxaStartAdapter(h), OXA_SUCCESS);
  ASSERT_EQ(OxaSetTransmitUnit(h, TRUE), OXA_SUCCESS);
  ASSERT_EQ(rig.model(i).Bar0(0x1) & 0x4, 0u);
}

// The switch-manager mailbox of hw opened (two passes) and its lport map taken.
void SwsdOpenManager(swiv_hw* hw) {
  swiv_mailbox* mbx = &hw->mbx;
  ASSERT_EQ(mbx->ops.connect(hw, mbx), 0);
  ASSERT_EQ(mbx->ops.process(hw, mbx), 0);
  ASSERT_EQ(mbx->ops.process(hw, mbx), 0);
  ASSERT_EQ(mbx->state, SWIV_MBX_STATE_OPEN);
  ASSERT_EQ(hw->mac_ops.request_lport_map(hw), 0);
  ASSERT_EQ(mbx->ops.process(hw, mbx), 0);
  ASSERT_EQ(hw->dglort_map, 0xFF007100u);
}

// A unicast rule request from hw, answered by the manager in one pass.
void SwsdRule(swiv_hw* hw, const std::uint8_t* mac, std::uint16_t glort, std::uint16_t vlan, bool add) {
  ASSERT_EQ(hw->mac_ops.update_uc_addr(hw, glort, mac, vlan, add, 0), 0);
  ASSERT_EQ(hw->mbx.ops.process(hw, &hw->mbx), 0);
  ASSERT_EQ(hw->sm_status.status, 0);
}

std::vector<std::uint8_t> SwsdFrame(const std::uint8_t* destination, std::uint32_t length, std::uint8_t seed) {
  std::vector<std::uint8_t> f(length);
  for (std::uint32_t i = 0; i < length; ++i) f[i] = static_cast<std::uint8_t>(i * 7 + seed);
  std::memcpy(f.data(), destination, 6);
  f[12] = 0x88;
  f[13] = 0xB5;
  return f;
}

TEST(SwivSmDelivery, TheManagersRuleSendsAForeignAddressToThePepItNames) {
  SwivRig rig(SwsdTwoPeps());
  SwsdBringUp(rig, 0);
  SwsdBringUp(rig, 1);
  OXA_ADAPTER_HANDLE h0 = rig.handle(0);
  OXA_ADAPTER_HANDLE h1 = rig.handle(1);
  swiv_hw* hw1 = _OxaSwivHw(h1);
  SwsdOpenManager(hw1);
  // Decoder 1 takes PEP 1's whole map (glorts 0x71xx) to queue 5.
  swiv_dglort_plan plan{};
  plan.glort = 0x7100;
  plan.first_queue = 5;
  plan.index = 1;
  plan.shared_bits = 8;
  ASSERT_EQ(swiv_configure_dglort_map(hw1, &plan), 0);
  ASSERT_EQ(OxaSetCurrentRxQueue(h1, 5), OXA_SUCCESS);
  ASSERT_EQ(OxaEnableVlanFiltering(h1, TRUE), OXA_SUCCESS);

  const std::uint8_t ruled[6] = {0x02, 0x9A, 0x8B, 0x7C, 0x6D, 0x5E};
  const sim::SwivDatapathState& path0 = *rig.model(0).datapath();
  struct Step {
    const char* what;
    int rule;            // 0 none, 1 add the rule, -1 remove it
    std::uint16_t vlan;  // of the rule
    std::uint32_t tag;   // of the frame, 0 untagged
    bool to_pep1;        // else the external port
  };
  const Step steps[] = {
      {"no rule", 0, 0, 0, false},
      {"rule for any VLAN", 1, 0, 0, true},
      {"rule for any VLAN, tagged frame", 0, 0, 100, true},
      {"rule removed", -1, 0, 0, false},
      {"rule for VLAN 100, tag 100", 1, 100, 100, true},
      {"rule for VLAN 100, untagged", 0, 100, 0, false},
      {"rule for VLAN 100, tag 40", 0, 100, 40, false},
  };
  std::uint8_t seed = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.rule != 0) SwsdRule(hw1, ruled, 0x7105, s.vlan, s.rule > 0);
    const std::uint64_t external = path0.frames_external;
    const std::uint64_t to_ports = path0.frames_to_ports;
    const std::vector<std::uint8_t> frame = SwsdFrame(ruled, 300, ++seed);
    std::vector<std::uint8_t> out = frame;
    std::uint32_t flags = s.tag != 0 ? (s.tag << 16 | 0x4) : 0;
    ASSERT_EQ(OxaTransmitDataOnQueueAndConfirm(h0, 0, out.data(), 300, 100, &flags), OXA_SUCCESS);
    for (std::uint32_t q : {0u, 5u}) {
      std::vector<std::uint8_t> got(16384);
      std::uint32_t length = 16384;
      std::uint32_t rx_flags = 0;
      const OXA_STATUS status = OxaReceiveDataOnQueue(h1, q, got.data(), &length, &rx_flags);
      if (s.to_pep1 && q == 5) {
        // The rule's glort picked decoder 1, not the module's glort-0 map.
        ASSERT_EQ(status, OXA_SUCCESS);
        got.resize(length);
        EXPECT_EQ(got, frame);
        EXPECT_EQ(rx_flags, s.tag << 16 | 0x1);
      } else {
        EXPECT_EQ(status, kSwsdNoDescriptor) << q;
      }
    }
    EXPECT_EQ(path0.frames_to_ports, to_ports + (s.to_pep1 ? 1 : 0));
    EXPECT_EQ(path0.frames_external, external + (s.to_pep1 ? 0 : 1));
  }
  EXPECT_EQ(rig.model(1).datapath()->dropped_no_route, 0u);
  EXPECT_TRUE(path0.misuse.empty());
  EXPECT_TRUE(rig.model(1).datapath()->misuse.empty());

  // A test hook, when set, is asked instead of the manager's rules.
  sim::SwivSwitch& sw = rig.model(0).switch_state();
  {
    std::lock_guard lock(sw.mutex);
    sw.manager_route = [](const std::uint8_t*, std::uint16_t, sim::SwivModel**, std::uint32_t*) { return false; };
  }
  const std::uint64_t external = path0.frames_external;
  std::vector<std::uint8_t> frame = SwsdFrame(ruled, 300, 0x55);
  std::uint32_t flags = 100u << 16 | 0x4;
  ASSERT_EQ(OxaTransmitDataOnQueueAndConfirm(h0, 0, frame.data(), 300, 100, &flags), OXA_SUCCESS);
  EXPECT_EQ(path0.frames_external, external + 1);
  std::lock_guard lock(sw.mutex);
  sw.manager_route = nullptr;
}

}  // namespace
