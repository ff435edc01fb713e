// A whole restore after a function reset, against the simulated controller:
// two VSIs with filters, queues on the scheduler tree, an aggregator holding
// one of them and bandwidth limits on a TC, the aggregator and a VSI. The
// reset takes everything the function added from the firmware; the restore
// loads the tree again, adds the VSIs and their queues again and replays VSI
// by VSI. Afterwards the firmware holds the same rules (under new indexes),
// the same placement and the same limits as before the reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_common_init.h"
#include "sdk/oxa/adapters/module7/norl_controlq.h"
#include "sdk/oxa/adapters/module7/norl_lan_txq.h"
#include "sdk/oxa/adapters/module7/norl_osdep.h"
#include "sdk/oxa/adapters/module7/norl_sched.h"
#include "sdk/oxa/adapters/module7/norl_sched_place.h"
#include "sdk/oxa/adapters/module7/norl_switch_fltr.h"
#include "sdk/oxa/adapters/module7/tests/norl_sched_fixture.h"
#include "sdk/oxa/adapters/module7/tests/norl_switch_fltr_rig.h"
#include "sim/devices/norl_datapath.h"
#include "sim/devices/norl_scheduler.h"

namespace norl_test {
namespace {

constexpr std::array<std::uint8_t, 6> kShared = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x21};
constexpr std::array<std::uint8_t, 6> kOwnOfFive = {0x02, 0x66, 0x00, 0x00, 0x00, 0x05};
constexpr std::uint32_t kAgg = 10;
constexpr std::uint32_t kEmptyAgg = 12;
constexpr std::uint32_t kVsiCir = 200000;
constexpr std::uint32_t kAggEir = 300000;
constexpr std::uint32_t kTcCir = 400000;


class RestoreTest : public SwitchRigTest {
 protected:
  void SetUp() override {
    SwitchRigTest::SetUp();
    if (HasFatalFailure()) return;
    LoadPortTree(NORL_SCHED_DFLT_BURST_SIZE);
  }
  void TearDown() override {
    for (const std::uint16_t h : kHandles) norl_free_vsi_queue_ctx(&hw_, h);
    norl_sched_free_agg_list(&hw_);
    norl_sched_cleanup_all(&hw_);
    SwitchRigTest::TearDown();
  }

  sim::NorlScheduler& Sched() { return static_cast<ModelDevice&>(dev()).model().datapath().scheduler(); }

  void Place(std::uint16_t handle, std::uint16_t queues) {
    std::uint16_t counts[8] = {queues, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(norl_cfg_vsi_lan(&port_, handle, 0x1, counts), NORL_SUCCESS) << Log();
  }

  // A queue handle beyond every LAN queue context: nothing is recorded.
  static constexpr std::uint16_t kNoQueueContext = 0xFFFF;
  // Opens transmit queue id of the VSI in TC 0; its leaf's TEID.
  std::uint32_t OpenQueue(std::uint16_t handle, std::uint16_t id) {
    NORL_ADD_TXQ_GROUP group = TxQueueGroup(id);
    EXPECT_EQ(norl_ena_vsi_txq(&port_, handle, 0, kNoQueueContext, 1, &group, sizeof group, nullptr), NORL_SUCCESS)
        << Log();
    return group.txqs[0].q_teid;
  }

  // Handles 0 and 5: a shared multicast MAC, a MAC of 5, a VLAN of both and
  // promiscuous rules; 0 with 20 queues, 5 with 4 queues inside aggregator
  // 10; aggregator 12 without VSIs; limits on TC 0, aggregator 10 and VSI 5.
  void Configure() {
    Place(0, 20);
    Place(5, 4);
    ASSERT_EQ(norl_sched_cfg_agg(&port_, kEmptyAgg, NORL_AGG_TYPE_AGG, 0x1), NORL_SUCCESS) << Log();
    ASSERT_EQ(norl_sched_cfg_agg(&port_, kAgg, NORL_AGG_TYPE_AGG, 0x1), NORL_SUCCESS) << Log();
    queue_ = OpenQueue(5, 7);
    ASSERT_EQ(norl_sched_move_vsi_to_agg(&port_, kAgg, 5, 0x1), NORL_SUCCESS) << Log();
    ASSERT_EQ(norl_cfg_vsi_bw_lmt_per_tc(&port_, 5, 0, NORL_MIN_BW, kVsiCir), NORL_SUCCESS) << Log();
    ASSERT_EQ(norl_cfg_agg_bw_lmt_per_tc(&port_, kAgg, 0, NORL_MAX_BW, kAggEir), NORL_SUCCESS) << Log();
    ASSERT_EQ(norl_cfg_tc_node_bw_lmt(&port_, 0, NORL_MIN_BW, kTcCir), NORL_SUCCESS) << Log();
    AddFiltersOfZeroAndFive(kShared, kOwnOfFive, 30);
  }

  // The function reset and what the driver does again before the replay:
  // the admin queue, the tree, the VSIs and their queues.
  void ResetAndRebuild() {
    norl_shutdown_ctrlq(&hw_, NORL_CTL_Q_ADMIN);
    ASSERT_EQ(norl_pf_reset(&hw_), NORL_SUCCESS);
    OpenAdminQueue();
    ASSERT_TRUE(Switch().rules().empty());
    norl_sched_clear_port(&port_);
    ASSERT_EQ(norl_sched_load_port_topology(&port_), NORL_SUCCESS) << Log();
    AddVsis();
    Place(0, 20);
    Place(5, 4);
    queue_ = OpenQueue(5, 7);
  }

  std::set<std::uint16_t> Indexes() {
    std::set<std::uint16_t> out;
    for (const NorlRule& r : Switch().rules()) out.insert(r.index);
    return out;
  }

  // The firmware's element of a software node.
  const sim::NorlSchedElement* Fw(const NORL_SCHED_NODE* node) {
    return node == nullptr ? nullptr : Sched().Element(node->info.node_teid);
  }
  // The firmware's profile records by level, type and rate words (the
  // profile ids the firmware hands out may differ).
  std::uint32_t queue_ = 0;

  std::multiset<std::vector<std::uint8_t>> ProfileRates() {
    std::multiset<std::vector<std::uint8_t>> out;
    for (const std::array<std::uint8_t, 12>& p : Sched().profiles()) {
      std::vector<std::uint8_t> v(p.begin(), p.end());
      v[2] = v[3] = 0;
      out.insert(v);
    }
    return out;
  }
  // Whether the firmware's chain of parents leads from teid up to ancestor.
  bool FwBelow(std::uint32_t teid, std::uint32_t ancestor) {
    for (const sim::NorlSchedElement* e = Sched().Element(teid); e != nullptr; e = Sched().Element(e->parent)) {
      if (e->parent == ancestor) return true;
      if (e->parent == e->teid) break;
    }
    return false;
  }
  // The firmware's tree equals the software's, TEID by parent TEID.
  void ExpectSameTree() {
    std::map<std::uint32_t, std::uint32_t> fw, sw;
    for (const sim::NorlSchedElement& e : Sched().elements(0)) fw[e.teid] = e.parent;
    std::vector<const NORL_SCHED_NODE*> todo = {port_.root};
    while (!todo.empty()) {
      const NORL_SCHED_NODE* n = todo.back();
      todo.pop_back();
      if (n == nullptr) continue;
      sw[n->info.node_teid] = n->info.parent_teid;
      for (std::uint8_t i = 0; i < n->num_children; ++i) todo.push_back(n->children[i]);
    }
    EXPECT_EQ(sw, fw);
  }

  // What the scenario checks of the firmware's scheduler, before and after.
  struct SchedView {
    bool five_in_agg = false;
    bool queue_in_agg = false;
    bool zero_in_agg = false;
    std::uint32_t five_cir_rate_profile_users = 0;
    bool agg_has_eir = false;
    bool tc_has_cir = false;
    bool empty_agg_in_fw = false;
    std::multiset<std::vector<std::uint8_t>> profiles;
  };
  SchedView View() {
    SchedView v;
    NORL_SCHED_NODE* tc = norl_sched_get_tc_node(&port_, 0);
    NORL_SCHED_NODE* agg = norl_sched_find_agg_node(&port_, tc, kAgg);
    NORL_VSI_CTX* five = norl_vsi_ctx_of(&hw_, 5);
    NORL_VSI_CTX* zero = norl_vsi_ctx_of(&hw_, 0);
    EXPECT_NE(agg, nullptr);
    EXPECT_NE(five, nullptr);
    EXPECT_NE(zero, nullptr);
    if (agg == nullptr || five == nullptr || zero == nullptr) return v;
    const NORL_SCHED_NODE* five_node = five->sched.vsi_node[0];
    const NORL_SCHED_NODE* zero_node = zero->sched.vsi_node[0];
    EXPECT_NE(five_node, nullptr);
    EXPECT_NE(zero_node, nullptr);
    if (five_node == nullptr || zero_node == nullptr) return v;
    v.five_in_agg = FwBelow(five_node->info.node_teid, agg->info.node_teid);
    v.queue_in_agg = FwBelow(queue_, agg->info.node_teid) && FwBelow(queue_, five_node->info.node_teid) &&
                     Sched().Scheduled(queue_);
    v.zero_in_agg = FwBelow(zero_node->info.node_teid, agg->info.node_teid);
    const sim::NorlSchedElement* f = Fw(five_node);
    const sim::NorlSchedElement* a = Fw(agg);
    const sim::NorlSchedElement* t = Fw(tc);
    EXPECT_NE(f, nullptr);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(t, nullptr);
    if (f == nullptr || a == nullptr || t == nullptr) return v;
    v.five_cir_rate_profile_users =
        f->cir_profile() == 0 ? 0u : static_cast<std::uint32_t>(Sched().ProfileUsers(static_cast<std::uint8_t>(f->layer + 1), 0, f->cir_profile()));
    v.agg_has_eir = a->eir_profile() != 0;
    v.tc_has_cir = t->cir_profile() != 0;
    const NORL_SCHED_NODE* empty = norl_sched_find_agg_node(&port_, tc, kEmptyAgg);
    v.empty_agg_in_fw = empty != nullptr && Fw(empty) != nullptr && FwBelow(empty->info.node_teid, tc->info.node_teid);
    v.profiles = ProfileRates();
    return v;
  }
};

// The replay sequence of a driver: handle 0 first (which sets every rule
// aside and replays the TC limits), then handle 5, then the finish.
NORL_MODEL_TEST(RestoreTest, RulesPlacementAndLimitsComeBackAfterAFunctionReset) {
  Configure();
  ExpectSameTree();
  const std::set<RuleMatch> rules = Matches();
  ASSERT_EQ(rules.size(), 6u);
  const std::set<std::uint16_t> old_indexes = Indexes();
  const SchedView before = View();
  ASSERT_TRUE(before.five_in_agg);
  ASSERT_TRUE(before.queue_in_agg);
  ASSERT_FALSE(before.zero_in_agg);
  ASSERT_EQ(before.five_cir_rate_profile_users, 1u);
  ASSERT_TRUE(before.agg_has_eir);
  ASSERT_TRUE(before.tc_has_cir);
  ASSERT_TRUE(before.empty_agg_in_fw);
  ASSERT_EQ(before.profiles.size(), 3u);

  // A rule the firmware took from another agent while the function was
  // down, so that the replayed rules cannot all land on their old indexes.
  ResetAndRebuild();
  NORL_FLTR_INFO foreign{};
  foreign.lkup_type = NORL_SW_LKUP_ETHERTYPE;
  foreign.fw_act_flag = NORL_FLTR_RX;
  foreign.filt_act = NORL_DROP_PACKET;
  foreign.src = port_.virt_port;
  foreign.l_data.ethertype_mac.ethertype = 0x88B5;
  std::uint8_t element[NORL_SW_RULE_RX_TX_ETH_HDR_SIZE] = {};
  norl_build_rule_element(&hw_, &foreign, element, NORL_AQC_OPC_ADD_SW_RULES);
  ASSERT_EQ(norl_aq_sw_rules(&hw_, element, sizeof(element), 1, NORL_AQC_OPC_ADD_SW_RULES, nullptr), NORL_SUCCESS);
  ASSERT_EQ(Switch().rules().size(), 1u);
  const std::uint16_t foreign_index = Switch().rules()[0].index;
  EXPECT_EQ(Sched().rate_profiles(), 0u) << "the reset took the function's profiles";

  ASSERT_EQ(norl_replay_vsi_config(&hw_, 0), NORL_SUCCESS) << Log();
  ASSERT_EQ(norl_replay_vsi_config(&hw_, 5), NORL_SUCCESS) << Log();
  norl_replay_finish(&hw_);

  // The same matches and targets; every kept rule names a firmware rule.
  std::set<RuleMatch> after = Matches();
  std::erase_if(after, [](const RuleMatch& m) { return std::get<0>(m) == NORL_SW_LKUP_ETHERTYPE; });
  EXPECT_EQ(after, rules);
  for (std::uint32_t t = 0; t < NORL_MAX_NUM_RECIPES; ++t) EXPECT_EQ(KeptRules(t, true), 0u) << t;
  EXPECT_EQ(KeptRulesInFirmware(foreign_index), Switch().rules().size() - 1);
  EXPECT_NE(Indexes(), old_indexes);

  // The same placement and limits, on the new tree.
  ExpectSameTree();
  const SchedView now = View();
  EXPECT_TRUE(now.five_in_agg);
  EXPECT_TRUE(now.queue_in_agg) << "the queue opened again moves with its VSI";
  EXPECT_FALSE(now.zero_in_agg);
  EXPECT_EQ(now.five_cir_rate_profile_users, 1u);
  EXPECT_TRUE(now.agg_has_eir);
  EXPECT_TRUE(now.tc_has_cir);
  EXPECT_TRUE(now.empty_agg_in_fw) << "an aggregator without VSIs comes back with the finish";
  EXPECT_EQ(now.profiles, before.profiles);
}

// Replaying only handle 0 leaves handle 5's rules and aggregator place for
// later: nothing of 5 is in the firmware until its own replay.
NORL_MODEL_TEST(RestoreTest, EachVsiComesBackWithItsOwnReplay) {
  Configure();
  ResetAndRebuild();
  ASSERT_EQ(norl_replay_vsi_config(&hw_, 0), NORL_SUCCESS) << Log();
  EXPECT_TRUE(ModelServes(VsiNumber(0)));
  EXPECT_FALSE(ModelServes(VsiNumber(5)));
  // The aggregator comes back with its first member.
  NORL_SCHED_NODE* tc = norl_sched_get_tc_node(&port_, 0);
  ASSERT_NE(tc, nullptr);
  EXPECT_EQ(norl_sched_find_agg_node(&port_, tc, kAgg), nullptr);
  const sim::NorlSchedElement* tc_fw = Fw(tc);
  ASSERT_NE(tc_fw, nullptr);
  EXPECT_NE(tc_fw->cir_profile(), 0) << "the preparation replays the TC limits";
  const NORL_SCHED_NODE* five_node = norl_vsi_ctx_of(&hw_, 5)->sched.vsi_node[0];
  ASSERT_NE(five_node, nullptr);
  EXPECT_EQ(Fw(five_node)->cir_profile(), 0);

  ASSERT_EQ(norl_replay_vsi_config(&hw_, 5), NORL_SUCCESS) << Log();
  EXPECT_TRUE(ModelServes(VsiNumber(5)));
  EXPECT_TRUE(View().five_in_agg);
  EXPECT_EQ(View().five_cir_rate_profile_users, 1u);
  EXPECT_FALSE(View().empty_agg_in_fw);
  norl_replay_finish(&hw_);
  EXPECT_TRUE(View().empty_agg_in_fw);
  ExpectSameTree();
}

}  // namespace
}  // namespace norl_test
