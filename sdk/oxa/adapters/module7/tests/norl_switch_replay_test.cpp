// Replay of the switch rules after a function reset, against the simulated
// controller: the rules in force are set aside and added again VSI by VSI
// (or all at once), so that the firmware holds the same matches and targets
// under new indexes; and the clean-up of the kept and set-aside rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_common_init.h"
#include "sdk/oxa/adapters/module7/norl_controlq.h"
#include "sdk/oxa/adapters/module7/norl_lan_txq.h"
#include "sdk/oxa/adapters/module7/norl_osdep.h"
#include "sdk/oxa/adapters/module7/norl_sched.h"
#include "sdk/oxa/adapters/module7/norl_switch_fltr.h"
#include "sdk/oxa/adapters/module7/tests/norl_recipe_fixture.h"
#include "sdk/oxa/adapters/module7/tests/norl_switch_fltr_rig.h"

namespace norl_test {
namespace {

constexpr std::array<std::uint8_t, 6> kSharedGroup = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x10};
constexpr std::array<std::uint8_t, 6> kOwn = {0x02, 0x55, 0x00, 0x00, 0x00, 0x05};


class ReplayTest : public SwitchRigTest {
 protected:
  void SetUp() override {
    SwitchRigTest::SetUp();
    if (HasFatalFailure()) return;
    LoadPortTree();
    if (HasFatalFailure()) return;
    dev().ClearCommands();
  }
  void TearDown() override {
    norl_sched_cleanup_all(&hw_);
    SwitchRigTest::TearDown();
  }

  // A function reset: the firmware forgets the rules and the added VSIs;
  // the admin queue is opened again and the VSIs (but skip) are added again.
  void ResetFunction(std::uint16_t skip = 0xFFFF) {
    norl_shutdown_ctrlq(&hw_, NORL_CTL_Q_ADMIN);
    ASSERT_EQ(norl_pf_reset(&hw_), NORL_SUCCESS);
    OpenAdminQueue();
    ASSERT_TRUE(Switch().rules().empty());
    AddVsis(skip);
    dev().ClearCommands();
  }

  // Every kept rule is one the firmware holds under the kept index.
  void ExpectKeptRulesInFirmware() { EXPECT_EQ(KeptRulesInFirmware(), Switch().rules().size()); }

  // Handles 0 and 5: a shared multicast MAC, a MAC of 5 alone, a VLAN of
  // both and promiscuous rules (the unicast receive one shared).
  void AddConfiguration() {
    AddFiltersOfZeroAndFive(kSharedGroup, kOwn, 10);
  }
};

NORL_MODEL_TEST(ReplayTest, AfterAFunctionResetTheFirmwareHoldsTheSameMatchesUnderNewIndexes) {
  AddConfiguration();
  const std::set<RuleMatch> before = Matches();
  ASSERT_EQ(before.size(), 6u);
  ResetFunction();

  ASSERT_EQ(norl_replay_vsi_config(&hw_, 0), NORL_SUCCESS) << Log();
  ASSERT_EQ(norl_replay_vsi_config(&hw_, 5), NORL_SUCCESS) << Log();
  norl_replay_finish(&hw_);

  EXPECT_EQ(Matches(), before);
  ExpectKeptRulesInFirmware();
  // The rules were added again, not kept: the set-aside lists are gone.
  for (std::uint32_t t = 0; t < NORL_MAX_NUM_RECIPES; ++t) EXPECT_EQ(KeptRules(t, true), 0u) << t;
  EXPECT_EQ(KeptRules(NORL_SW_LKUP_MAC), 2u);
  EXPECT_EQ(KeptRules(NORL_SW_LKUP_VLAN), 1u);
  EXPECT_EQ(KeptRules(NORL_SW_LKUP_PROMISC), 3u);
}

// A shared rule comes back for the first VSI alone; the second VSI's
// replay turns it into a list rule again.
NORL_MODEL_TEST(ReplayTest, ASharedRuleComesBackVsiByVsi) {
  FilterList macs;
  macs.Mac(0, kSharedGroup);
  macs.Mac(5, kSharedGroup);
  ASSERT_EQ(norl_add_mac(&hw_, macs.head()), NORL_SUCCESS) << Log();
  ResetFunction();
  ASSERT_EQ(norl_replay_prepare(&hw_), NORL_SUCCESS) << Log();
  EXPECT_EQ(KeptRules(NORL_SW_LKUP_MAC), 0u);
  ASSERT_EQ(KeptRules(NORL_SW_LKUP_MAC, true), 1u);
  const NORL_LIST_ENTRY* set_aside = hw_.switch_info->recp_list[NORL_SW_LKUP_MAC].filt_replay_rules.next;
  const NORL_VSI_LIST_MAP* map = norl_rule_entry_of(const_cast<NORL_LIST_ENTRY*>(set_aside))->vsi_list_info;
  ASSERT_NE(map, nullptr);

  ASSERT_EQ(norl_replay_vsi(&hw_, 5), NORL_SUCCESS) << Log();
  ASSERT_EQ(Switch().rules().size(), 1u);
  EXPECT_EQ(Switch().rules()[0].action & 0x4000, 0u);
  EXPECT_EQ(ForwardVsi(Switch().rules()[0].action), VsiNumber(5));
  EXPECT_FALSE(norl_test_bit(map->vsi_map, 5));
  EXPECT_TRUE(norl_test_bit(map->vsi_map, 0));
  // Replaying 5 again finds nothing more of it.
  dev().ClearCommands();
  ASSERT_EQ(norl_replay_vsi(&hw_, 5), NORL_SUCCESS);
  EXPECT_TRUE(dev().Commands().empty());

  ASSERT_EQ(norl_replay_vsi(&hw_, 0), NORL_SUCCESS) << Log();
  ASSERT_EQ(Switch().rules().size(), 1u);
  const NorlRule rule = Switch().rules()[0];
  ASSERT_NE(rule.action & 0x4000, 0u);
  std::vector<std::uint16_t> expected = {VsiNumber(0), VsiNumber(5)};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Switch().list_members(ForwardVsi(rule.action)), expected);
  norl_replay_finish(&hw_);
}

NORL_MODEL_TEST(ReplayTest, ReplayingHandleFiveMovesNoListAndHandleZeroSetsEverythingAside) {
  AddConfiguration();
  const std::size_t macs = KeptRules(NORL_SW_LKUP_MAC);
  dev().ClearCommands();
  // Nothing is set aside for a handle other than 0: nothing to replay.
  ASSERT_EQ(norl_replay_vsi_config(&hw_, 5), NORL_SUCCESS) << Log();
  EXPECT_EQ(KeptRules(NORL_SW_LKUP_MAC), macs);
  EXPECT_EQ(KeptRules(NORL_SW_LKUP_MAC, true), 0u);
  EXPECT_TRUE(CommandsOf(0x02A0).empty());
  EXPECT_EQ(norl_replay_vsi_config(&hw_, 9), NORL_ERR_PARAM);
  EXPECT_EQ(norl_replay_vsi_config(nullptr, 0), NORL_ERR_PARAM);

  ResetFunction();
  ASSERT_EQ(norl_replay_vsi_config(&hw_, 0), NORL_SUCCESS) << Log();
  // Only handle 0's part is in force; the rest waits on the replay lists.
  EXPECT_TRUE(ModelServes(VsiNumber(0)));
  EXPECT_FALSE(ModelServes(VsiNumber(5)));
  EXPECT_EQ(KeptRules(NORL_SW_LKUP_MAC), 1u);
  EXPECT_EQ(KeptRules(NORL_SW_LKUP_MAC, true), macs);
  // A second pass over handle 0 frees the old set-aside copies first.
  ResetFunction();
  ASSERT_EQ(norl_replay_vsi_config(&hw_, 0), NORL_SUCCESS) << Log();
  EXPECT_EQ(KeptRules(NORL_SW_LKUP_MAC, true), 1u);
  norl_replay_finish(&hw_);
}

// The preparation sets the rules aside first; the status of the port's
// bandwidth replay is the sequence's, and a failure there stops it before
// any rule is added again.
NORL_MODEL_TEST(ReplayTest, ASchedulerFailureOfThePreparationStopsTheSequence) {
  AddConfiguration();
  ResetFunction();
  port_.port_state = 0;  // the tree is not ready
  EXPECT_EQ(norl_replay_vsi_config(&hw_, 0), NORL_ERR_PARAM);
  port_.port_state = NORL_SCHED_PORT_READY;
  EXPECT_EQ(KeptRules(NORL_SW_LKUP_MAC), 0u);
  EXPECT_EQ(KeptRules(NORL_SW_LKUP_MAC, true), 2u);
  EXPECT_TRUE(Switch().rules().empty());
  norl_replay_finish(&hw_);
  EXPECT_EQ(KeptRules(NORL_SW_LKUP_MAC, true), 0u);
}

NORL_MODEL_TEST(ReplayTest, EmptyReplayListsReplayNothing) {
  ASSERT_EQ(norl_replay_prepare(&hw_), NORL_SUCCESS);
  for (const std::uint16_t h : kHandles) EXPECT_EQ(norl_replay_vsi(&hw_, h), NORL_SUCCESS);
  EXPECT_EQ(norl_replay_all_rules(&hw_), NORL_SUCCESS);
  EXPECT_TRUE(CommandsOf(0x02A0).empty());
  EXPECT_TRUE(Switch().rules().empty());
}

NORL_MODEL_TEST(ReplayTest, ReplayingAllRulesAddsAVlanRuleOncePerMember) {
  FilterList vlans;
  vlans.Vlan(1, 300);
  vlans.Vlan(5, 300);
  ASSERT_EQ(norl_add_vlan(&hw_, vlans.head()), NORL_SUCCESS) << Log();
  FilterList macs;
  macs.Mac(2, kOwn);
  ASSERT_EQ(norl_add_mac(&hw_, macs.head()), NORL_SUCCESS) << Log();
  const std::set<RuleMatch> before = Matches();
  ResetFunction();

  ASSERT_EQ(norl_replay_all_rules(&hw_), NORL_SUCCESS) << Log();
  // One lookup element per member of the VLAN rule, one for the MAC.
  std::size_t lookups = 0;
  for (const SeenCommand& c : CommandsOf(0x02A0)) {
    if (c.buffer.size() >= 16 && (c.buffer[0] | c.buffer[1] << 8) <= 1) ++lookups;
  }
  EXPECT_EQ(lookups, 2u);
  EXPECT_EQ(Matches(), before);
  ASSERT_EQ(KeptRules(NORL_SW_LKUP_VLAN), 1u);
  const NORL_RULE_ENTRY* vlan =
      norl_rule_entry_of(hw_.switch_info->recp_list[NORL_SW_LKUP_VLAN].filt_rules.next);
  EXPECT_EQ(vlan->vsi_count, 2);
  ExpectKeptRulesInFirmware();
}

NORL_MODEL_TEST(ReplayTest, AFailedReplayFreesTheRestOfTheRecipesCopies) {
  FilterList macs;
  macs.Mac(1, kSharedGroup);                    // sent at once: kept first
  macs.Mac(2, {0x02, 0x55, 0, 0, 0, 0x06});
  macs.Mac(1, kOwn);
  ASSERT_EQ(norl_add_mac(&hw_, macs.head()), NORL_SUCCESS) << Log();
  // VSI 2 does not come back: its rule cannot be added.
  ResetFunction(2);
  norl_forget_vsi_ctx(&hw_, 2);
  EXPECT_EQ(norl_replay_all_rules(&hw_), NORL_ERR_PARAM);
  // The rule before the refused one came back; the copy after it is gone.
  EXPECT_EQ(KeptRules(NORL_SW_LKUP_MAC), 1u);
  ASSERT_EQ(Switch().rules().size(), 1u);
  EXPECT_EQ(Switch().rules()[0].header[0], kSharedGroup[0]);
  ExpectKeptRulesInFirmware();
}

NORL_MODEL_TEST(ReplayTest, CleanUpFreesKeptAndSetAsideRulesOfBothKinds) {
  AddConfiguration();
  ResetFunction();
  ASSERT_EQ(norl_replay_prepare(&hw_), NORL_SUCCESS);
  // An advanced rule waiting for replay in a created recipe.
  NORL_RECIPE* adv = &hw_.switch_info->recp_list[20];
  adv->adv_rule = 1;
  auto* entry = static_cast<NORL_ADV_RULE_ENTRY*>(norl_malloc(sizeof(NORL_ADV_RULE_ENTRY)));
  ASSERT_NE(entry, nullptr);
  entry->lkups = static_cast<NORL_ADV_LKUP_ELEM*>(norl_malloc(2 * sizeof(NORL_ADV_LKUP_ELEM)));
  entry->lkups_cnt = 2;
  entry->rule_info.vsi_handle = 2;
  norl_list_add_tail(&entry->list_entry, &adv->filt_replay_rules);
  // The replay of a handle that is not the rule's leaves it waiting.
  dev().ClearCommands();
  EXPECT_EQ(norl_replay_vsi_adv_rules(&hw_, 5, &adv->filt_replay_rules), NORL_SUCCESS);
  EXPECT_TRUE(dev().Commands().empty());
  ASSERT_EQ(norl_replay_vsi(&hw_, 0), NORL_SUCCESS);
  EXPECT_GT(KeptRules(NORL_SW_LKUP_MAC), 0u);

  norl_free_replay_lists(&hw_);
  for (std::uint32_t t = 0; t < NORL_MAX_NUM_RECIPES; ++t) EXPECT_EQ(KeptRules(t, true), 0u);
  EXPECT_EQ(norl_free_all_rule_entries(&hw_), 64u);
  for (std::uint32_t t = 0; t < NORL_MAX_NUM_RECIPES; ++t) EXPECT_EQ(KeptRules(t), 0u);
  // The sanitizer's leak check sees whether the entries and lookups were freed.
}

// ---- advanced rules ----

class AdvReplayTest : public RecipeTest {
 protected:
  void SetUp() override {
    RecipeTest::SetUp();
    if (HasFatalFailure()) return;
    AddVsis();
  }
  void AddVsis() {
    vsi1_ = AddVsi(1);
    vsi2_ = AddVsi(2);
  }
  static NORL_ADV_RULE_INFO Rx(std::uint16_t handle) {
    NORL_ADV_RULE_INFO r{};
    r.rx = 1;
    r.flag = NORL_FLTR_RX;
    r.filt_act = NORL_FWD_TO_VSI;
    r.vsi_handle = handle;
    return r;
  }
  NORL_STATUS Add(std::vector<NORL_ADV_LKUP_ELEM> lk, const NORL_ADV_RULE_INFO& r) {
    return norl_add_adv_rule(&hw_, lk.data(), static_cast<std::uint16_t>(lk.size()), &r, nullptr);
  }
  std::uint16_t vsi1_ = 0, vsi2_ = 0;
};

// A rule two VSIs share keeps a list action in its stored description; the
// replay adds it for each member on its own, the second turning it into a
// list rule again.
NORL_MODEL_TEST(AdvReplayTest, ASharedAdvancedRuleComesBackForEachMember) {
  const std::vector<NORL_ADV_LKUP_ELEM> shared = {Lookup(NORL_PROT_MAC_OFOS, {0, 1}), Lookup(NORL_PROT_IPV4_OFOS, {8})};
  const std::vector<NORL_ADV_LKUP_ELEM> lone = {Lookup(NORL_PROT_IPV4_OFOS, {6})};
  ASSERT_EQ(Add(shared, Rx(1)), NORL_SUCCESS) << Log();
  ASSERT_EQ(Add(shared, Rx(2)), NORL_SUCCESS) << Log();
  ASSERT_EQ(Add(lone, Rx(2)), NORL_SUCCESS) << Log();
  ASSERT_EQ(Sw().rules().size(), 2u);

  norl_shutdown_ctrlq(&hw_, NORL_CTL_Q_ADMIN);
  ASSERT_EQ(norl_pf_reset(&hw_), NORL_SUCCESS);
  OpenAdminQueue();
  ASSERT_TRUE(Sw().rules().empty());
  AddVsis();
  // This port has no scheduler tree: the preparation's own status is the tree's.
  (void)norl_replay_prepare(&hw_);
  ASSERT_EQ(norl_replay_vsi(&hw_, 1), NORL_SUCCESS) << Log();
  ASSERT_EQ(Sw().rules().size(), 1u);
  EXPECT_EQ((Sw().rules()[0].action >> 4) & 0x3FF, vsi1_);
  ASSERT_EQ(norl_replay_vsi(&hw_, 2), NORL_SUCCESS) << Log();
  ASSERT_EQ(Sw().rules().size(), 2u);
  std::size_t lists = 0;
  for (const sim::NorlSwitchRule& r : Sw().rules()) {
    if ((r.action & 0x4000) == 0) {
      EXPECT_EQ((r.action >> 4) & 0x3FF, vsi2_);
      continue;
    }
    ++lists;
    EXPECT_EQ(Sw().list_members((r.action >> 4) & 0x3FF),
              (std::vector<std::uint16_t>{std::min(vsi1_, vsi2_), std::max(vsi1_, vsi2_)}));
  }
  EXPECT_EQ(lists, 1u);
  norl_replay_finish(&hw_);
}

}  // namespace
}  // namespace norl_test
