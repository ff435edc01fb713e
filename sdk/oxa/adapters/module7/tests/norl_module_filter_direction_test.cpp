// Filter requests of the kinds whose rules are always transmit rules (MAC,
// MAC and VLAN, VLAN), asked for in the receive direction, on an adapter
// opened for transmit/receive over the simulated controller: the same request
// that added the rule removes it again.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_i.h"
#include "sdk/oxa/adapters/module7/norl_i_switch.h"
#include "sdk/oxa/adapters/module7/norl_switch.h"
#include "sdk/oxa/adapters/module7/norl_switch_fltr.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_model_rig.h"
#include "sim/devices/norl_switch.h"

namespace norl_test {
namespace filter_direction {

struct KindCase {
  std::uint32_t kind;
  std::uint16_t recipe;
};

class NorlFilterDirection : public NorlModelAdapterTest, public ::testing::WithParamInterface<KindCase> {
 protected:
  std::size_t RulesOf(std::uint16_t recipe) {
    std::size_t n = 0;
    for (const sim::NorlSwitchRule& r : Switch().rules()) n += r.recipe == recipe ? 1 : 0;
    return n;
  }
};

TEST_P(NorlFilterDirection, AReceiveRequestRemovesTheRuleItAdded) {
  const KindCase c = GetParam();
  ASSERT_EQ(Open(kTxRxFlags), OXA_SUCCESS) << Log();
  NORL_FILTER_REQUEST r{};
  r.kind = c.kind;
  r.direction = NORL_FLTR_RX;
  r.action = NORL_FWD_TO_VSI;
  r.target = hw()->fw_vsi_num;
  const std::uint8_t mac[6] = {0x02, 0x1F, 0x5A, 0x00, 0x00, 0x31};
  if (c.kind == 2) {
    r.match[0] = 21;  // VLAN 21
  } else {
    std::memcpy(r.match, mac, 6);
    if (c.kind == 1) r.match[6] = 21;
  }
  const std::size_t before = RulesOf(c.recipe);
  NORL_FILTER_REQUEST add = r;
  ASSERT_EQ(_OxaNorlAddFilter(handle(), &add), OXA_SUCCESS) << add.status;
  ASSERT_EQ(RulesOf(c.recipe), before + 1);
  NORL_FILTER_REQUEST remove = r;
  EXPECT_EQ(_OxaNorlRemoveFilter(handle(), &remove), OXA_SUCCESS) << remove.status;
  EXPECT_EQ(remove.status, NORL_SUCCESS);
  EXPECT_EQ(RulesOf(c.recipe), before);
}

INSTANTIATE_TEST_SUITE_P(Kinds, NorlFilterDirection,
                         ::testing::Values(KindCase{0, NORL_SW_LKUP_MAC}, KindCase{1, NORL_SW_LKUP_MAC_VLAN},
                                           KindCase{2, NORL_SW_LKUP_VLAN}));

}  // namespace filter_direction
}  // namespace norl_test
