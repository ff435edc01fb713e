// Filter requests on an adapter opened for transmit/receive over the
// simulated controller, seen in the traffic: a transmit drop request stops
// the frames it matches from reaching the wire (and so from coming back in
// MAC loopback) until it is removed, and the requests work on the switch
// bookkeeping and VSI of the open itself, also after a reset of the adapter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <tuple>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_i.h"
#include "sdk/oxa/adapters/module7/norl_i_switch.h"
#include "sdk/oxa/adapters/module7/norl_switch.h"
#include "sdk/oxa/adapters/module7/norl_switch_fltr.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_model_rig.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sim/devices/norl_firmware.h"
#include "sim/devices/norl_switch.h"

namespace norl_test {
namespace {

constexpr std::uint8_t kDestination[6] = {0x02, 0x1F, 0x5A, 0x00, 0x00, 0x01};
constexpr std::uint16_t kDroppedType = 0x88B5;

std::vector<std::uint8_t> TypedFrame(std::uint16_t ethertype, std::uint8_t seed) {
  std::vector<std::uint8_t> frame(128);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(seed + i * 5);
  std::copy(std::begin(kDestination), std::end(kDestination), frame.begin());
  frame[12] = static_cast<std::uint8_t>(ethertype >> 8);
  frame[13] = static_cast<std::uint8_t>(ethertype);
  return frame;
}

// A transmit request of the kind; match filled by the caller.
NORL_FILTER_REQUEST Request(std::uint32_t kind, std::uint32_t action) {
  NORL_FILTER_REQUEST r{};
  r.kind = kind;
  r.direction = NORL_FLTR_TX;
  r.action = action;
  return r;
}

// Ethertype (low byte first) then the destination MAC.
NORL_FILTER_REQUEST DropOfType(std::uint16_t ethertype) {
  NORL_FILTER_REQUEST r = Request(3, NORL_DROP_PACKET);
  r.match[0] = static_cast<std::uint8_t>(ethertype);
  r.match[1] = static_cast<std::uint8_t>(ethertype >> 8);
  std::memcpy(&r.match[2], kDestination, 6);
  return r;
}

class NorlFilterTraffic : public NorlModelAdapterTest {
 protected:
  // Sends the frame on queue 0 and reports whether it came back on receive
  // queue 0, byte for byte.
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

  // The model's rules whose index is not among those given.
  std::vector<sim::NorlSwitchRule> RulesBeyond(const std::vector<std::uint16_t>& known) {
    std::vector<sim::NorlSwitchRule> out;
    for (const sim::NorlSwitchRule& r : Switch().rules()) {
      if (std::find(known.begin(), known.end(), r.index) == known.end()) out.push_back(r);
    }
    return out;
  }
  std::vector<std::uint16_t> Indexes() {
    std::vector<std::uint16_t> out;
    for (const sim::NorlSwitchRule& r : Switch().rules()) out.push_back(r.index);
    return out;
  }
};

TEST_F(NorlFilterTraffic, ATransmitDropRequestKeepsItsFramesOffTheWireUntilRemoved) {
  ASSERT_EQ(Open(kTxRxFlags), OXA_SUCCESS) << Log();
  ResetIntoLoopback();
  ASSERT_TRUE(ComesBack(TypedFrame(kDroppedType, 1)));

  NORL_FILTER_REQUEST drop = DropOfType(kDroppedType);
  ASSERT_EQ(_OxaNorlAddFilter(handle(), &drop), OXA_SUCCESS) << drop.status;
  EXPECT_EQ(drop.status, NORL_SUCCESS);
  const auto rule = Switch().rule(static_cast<std::uint16_t>(drop.rule_id));
  ASSERT_TRUE(rule.has_value());
  EXPECT_TRUE(rule->transmit);
  EXPECT_EQ(rule->source, hw()->fw_vsi_num);

  EXPECT_FALSE(ComesBack(TypedFrame(kDroppedType, 2))) << "a frame the drop rule matches";
  EXPECT_TRUE(ComesBack(TypedFrame(0x0800, 3))) << "another ethertype";
  std::vector<std::uint8_t> elsewhere = TypedFrame(kDroppedType, 4);
  elsewhere[5] = 0x02;
  EXPECT_TRUE(ComesBack(elsewhere)) << "the same ethertype to another address";

  ASSERT_EQ(_OxaNorlRemoveFilter(handle(), &drop), OXA_SUCCESS) << drop.status;
  EXPECT_FALSE(Switch().rule(static_cast<std::uint16_t>(drop.rule_id)).has_value());
  EXPECT_TRUE(ComesBack(TypedFrame(kDroppedType, 5)));
}

// The open leaves the bookkeeping the requests need: no set-up by the
// caller, and they still hold after a reset of the adapter.
TEST_F(NorlFilterTraffic, RequestsUseTheOpensBookkeepingAlsoAfterAReset) {
  ASSERT_EQ(Open(kTxRxFlags), OXA_SUCCESS) << Log();
  ASSERT_NE(hw()->switch_info, nullptr);
  ASSERT_TRUE(norl_vsi_handle_valid(hw(), hw()->fw_vsi_num));
  const std::vector<std::uint16_t> opened = Indexes();

  NORL_FILTER_REQUEST mac = Request(0, NORL_FWD_TO_VSI);
  const std::uint8_t group[6] = {0x01, 0x00, 0x5E, 0x01, 0x02, 0x03};
  std::memcpy(mac.match, group, 6);
  ASSERT_EQ(_OxaNorlAddFilter(handle(), &mac), OXA_SUCCESS) << mac.status;
  std::vector<sim::NorlSwitchRule> added = RulesBeyond(opened);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].index, mac.rule_id);
  EXPECT_EQ(added[0].recipe, NORL_SW_LKUP_MAC);
  EXPECT_EQ((added[0].action >> 4) & 0x3FF, hw()->fw_vsi_num);
  // The same request again is the same rule.
  NORL_FILTER_REQUEST again = mac;
  EXPECT_NE(_OxaNorlAddFilter(handle(), &again), OXA_SUCCESS);
  EXPECT_EQ(RulesBeyond(opened).size(), 1u);

  // The reset loses the firmware's rules and adds the kept ones again: the
  // same request is still the same rule, and removing it takes the replayed
  // rule from the firmware.
  const auto mac_rules = [this] {
    std::vector<std::tuple<bool, std::uint16_t, std::uint32_t, std::vector<std::uint8_t>>> out;
    for (const sim::NorlSwitchRule& r : Switch().rules()) {
      if (r.recipe == NORL_SW_LKUP_MAC) out.emplace_back(r.transmit, r.source, r.action, r.header);
    }
    return out;
  };
  const auto before = mac_rules();
  ASSERT_EQ(OxaResetAdapterEx(handle(), 7), OXA_SUCCESS) << Log();
  ASSERT_NE(hw()->switch_info, nullptr);
  EXPECT_EQ(mac_rules(), before);
  again = mac;
  EXPECT_NE(_OxaNorlAddFilter(handle(), &again), OXA_SUCCESS);
  EXPECT_EQ(mac_rules(), before);
  ASSERT_EQ(_OxaNorlRemoveFilter(handle(), &mac), OXA_SUCCESS) << mac.status;
  EXPECT_EQ(mac_rules().size(), before.size() - 1);
}

}  // namespace
}  // namespace norl_test
