// Filter requests across a reset of an adapter opened for transmit/receive
// over the simulated controller: the firmware forgets the function's switch
// rules, and the reset adds the kept ones again, so a request stays in force
// (seen in the traffic and in the firmware's rule table) without being made
// anew, and can still be removed afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <tuple>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_i.h"
#include "sdk/oxa/adapters/module7/norl_i_switch.h"
#include "sdk/oxa/adapters/module7/norl_osdep.h"
#include "sdk/oxa/adapters/module7/norl_switch.h"
#include "sdk/oxa/adapters/module7/norl_switch_fltr.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_model_rig.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sim/devices/norl_switch.h"

namespace norl_test {
namespace filter_replay {

constexpr std::uint8_t kDestination[6] = {0x02, 0x1F, 0x5A, 0x00, 0x00, 0x07};
constexpr std::uint16_t kDroppedType = 0x88B6;

std::vector<std::uint8_t> TypedFrame(std::uint16_t ethertype, std::uint8_t seed) {
  std::vector<std::uint8_t> frame(96);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(seed + i * 3);
  std::copy(std::begin(kDestination), std::end(kDestination), frame.begin());
  frame[12] = static_cast<std::uint8_t>(ethertype >> 8);
  frame[13] = static_cast<std::uint8_t>(ethertype);
  return frame;
}

// A transmit drop of the ethertype (low byte first) to the destination.
NORL_FILTER_REQUEST DropOfType(std::uint16_t ethertype) {
  NORL_FILTER_REQUEST r{};
  r.kind = 3;
  r.direction = NORL_FLTR_TX;
  r.action = NORL_DROP_PACKET;
  r.match[0] = static_cast<std::uint8_t>(ethertype);
  r.match[1] = static_cast<std::uint8_t>(ethertype >> 8);
  std::memcpy(&r.match[2], kDestination, 6);
  return r;
}

class NorlFilterReplay : public NorlModelAdapterTest {
 protected:
  // Sends the frame on queue 0 and reports whether it came back on receive
  // queue 0 (MAC loopback), byte for byte.
  bool ComesBack(const std::vector<std::uint8_t>& frame) {
    std::vector<std::uint8_t> copy = frame;
    EXPECT_EQ(OxaTransmitDataOnQueueAndConfirm(handle(), 0, copy.data(), static_cast<std::uint32_t>(copy.size()), 10,
                                               nullptr),
              OXA_SUCCESS)
        << Log();
    std::vector<std::uint8_t> received(2048, 0);
    std::uint32_t length = static_cast<std::uint32_t>(received.size());
    if (OxaReceiveDataAndDescriptorOnQueue(handle(), 0, received.data(), &length, nullptr, nullptr) != OXA_SUCCESS) {
      return false;
    }
    received.resize(length);
    EXPECT_EQ(received, frame);
    return true;
  }

  // The rules the firmware holds for the recipe, index aside: direction,
  // source, action and header.
  using Rule = std::tuple<bool, std::uint16_t, std::uint32_t, std::vector<std::uint8_t>>;
  std::vector<Rule> RulesOf(std::uint16_t recipe) {
    std::vector<Rule> out;
    for (const sim::NorlSwitchRule& r : Switch().rules()) {
      if (r.recipe == recipe) out.emplace_back(r.transmit, r.source, r.action, r.header);
    }
    return out;
  }

  // The firmware index of the rule the software keeps for the recipe (it
  // keeps one here).
  std::uint16_t KeptRuleId(std::uint16_t recipe) {
    NORL_RECIPE* r = &hw()->switch_info->recp_list[recipe];
    EXPECT_EQ(r->filt_rules.next->next, &r->filt_rules) << "one kept rule";
    if (norl_list_empty(&r->filt_rules)) return 0xFFFF;
    return norl_rule_entry_of(r->filt_rules.next)->fltr_info.filt_rule_id;
  }
};

TEST_F(NorlFilterReplay, ATransmitDropRequestStaysInForceAcrossAReset) {
  ASSERT_EQ(Open(kTxRxFlags), OXA_SUCCESS) << Log();
  ResetIntoLoopback();
  NORL_FILTER_REQUEST drop = DropOfType(kDroppedType);
  ASSERT_EQ(_OxaNorlAddFilter(handle(), &drop), OXA_SUCCESS) << drop.status;
  ASSERT_FALSE(ComesBack(TypedFrame(kDroppedType, 1)));
  const std::vector<Rule> before = RulesOf(NORL_SW_LKUP_ETHERTYPE_MAC);
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(OxaResetAdapterEx(handle(), 7), OXA_SUCCESS) << Log();
  ResetIntoLoopback();
  // The firmware holds the same rule again, under the index the software
  // now keeps for it.
  EXPECT_EQ(RulesOf(NORL_SW_LKUP_ETHERTYPE_MAC), before);
  const std::uint16_t id = KeptRuleId(NORL_SW_LKUP_ETHERTYPE_MAC);
  ASSERT_TRUE(Switch().rule(id).has_value()) << id;
  EXPECT_FALSE(ComesBack(TypedFrame(kDroppedType, 2))) << "a frame the replayed drop rule matches";
  EXPECT_TRUE(ComesBack(TypedFrame(0x0800, 3))) << "another ethertype";

  // The request removes the replayed rule.
  ASSERT_EQ(_OxaNorlRemoveFilter(handle(), &drop), OXA_SUCCESS) << drop.status;
  EXPECT_TRUE(RulesOf(NORL_SW_LKUP_ETHERTYPE_MAC).empty());
  EXPECT_TRUE(ComesBack(TypedFrame(kDroppedType, 4)));
}

// Several kinds in one batch, and two resets in a row: every rule comes back
// each time, none twice, and the set-aside lists are left empty.
TEST_F(NorlFilterReplay, EveryKindOfABatchComesBackOnceAfterEachReset) {
  ASSERT_EQ(Open(kTxRxFlags), OXA_SUCCESS) << Log();
  NORL_FILTER_REQUEST requests[3] = {};
  requests[0].kind = 0;  // MAC, to the function's VSI
  requests[0].direction = NORL_FLTR_TX;
  requests[0].action = NORL_FWD_TO_VSI;
  requests[0].target = hw()->fw_vsi_num;
  const std::uint8_t group[6] = {0x01, 0x00, 0x5E, 0x01, 0x02, 0x09};
  std::memcpy(requests[0].match, group, 6);
  requests[1] = requests[0];  // MAC and VLAN 12
  requests[1].kind = 1;
  requests[1].match[6] = 12;
  requests[2] = DropOfType(kDroppedType);
  ASSERT_EQ(_OxaNorlAddFilters(handle(), requests, 3), OXA_SUCCESS) << Log();
  const std::uint16_t recipes[3] = {NORL_SW_LKUP_MAC, NORL_SW_LKUP_MAC_VLAN, NORL_SW_LKUP_ETHERTYPE_MAC};
  std::vector<Rule> before[3];
  for (int k = 0; k < 3; ++k) {
    before[k] = RulesOf(recipes[k]);
    ASSERT_EQ(before[k].size(), 1u) << k;
  }
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(OxaResetAdapterEx(handle(), 7), OXA_SUCCESS) << Log();
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(RulesOf(recipes[k]), before[k]);
      EXPECT_TRUE(Switch().rule(KeptRuleId(recipes[k])).has_value());
    }
    for (std::uint32_t i = 0; i < NORL_MAX_NUM_RECIPES; ++i) {
      EXPECT_TRUE(norl_list_empty(&hw()->switch_info->recp_list[i].filt_replay_rules)) << i;
    }
  }
  ASSERT_EQ(_OxaNorlRemoveFilters(handle(), requests, 3), OXA_SUCCESS) << Log();
  for (const std::uint16_t recipe : recipes) EXPECT_TRUE(RulesOf(recipe).empty()) << recipe;
}

}  // namespace filter_replay
}  // namespace norl_test
