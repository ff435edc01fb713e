// Bandwidth on the transmit scheduler tree: the rate encoding of profiles,
// the saving rules of settings, and, against the simulated controller, shared
// profiles with use counts, EIR/SRL exclusivity, weights, priorities, the
// per-object checks and the replay of saved settings.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module7/tests/norl_sched_fixture.h"

namespace norl_test {
namespace {

// ---- encoding ----

struct EncodingCase {
  std::uint32_t kbps;
  std::uint16_t multiplier, wake_up, encode;
};

class NorlRlEncoding : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(NorlRlEncoding, RateGivesMultiplierWakeUpAndEncode) {
  const EncodingCase& c = GetParam();
  NORL_AQC_RL_PROFILE_ELEM p{};
  ASSERT_EQ(norl_sched_bw_to_rl_profile(c.kbps, &p), NORL_SUCCESS);
  EXPECT_EQ(p.rl_multiply, c.multiplier);
  EXPECT_EQ(p.wake_up_calc, c.wake_up);
  EXPECT_EQ(p.rl_encode, c.encode);
}

// The worked examples, and neighbours on both sides of the wake-up value's
// fraction rounding and of the whole-units form (above 63).
INSTANTIATE_TEST_SUITE_P(Examples, NorlRlEncoding,
                         ::testing::Values(EncodingCase{1000000, 143, 1826, 4}, EncodingCase{100000, 230, 18268, 8},
                                           EncodingCase{500, 147, 39904, 15},
                                           EncodingCase{100000000, 897, 18, 0},
                                           // 446000000 / 56250000 = 7.929: the fraction form,
                                           // 9288 rounded up to 9289 -> 475 of 512.
                                           EncodingCase{450000, 129, (7 << 9) | 475, 5},
                                           // 446000000 / 7000000 = 63.71: still the fraction form.
                                           EncodingCase{56000, 129, (63 << 9) | 365, 8},
                                           // 446000000 / 6875000 = 64: whole units.
                                           EncodingCase{55000, 253, 64 | 0x8000, 9},
                                           // Exponent 14 gives exactly 128: not enough, 15 is taken.
                                           EncodingCase{871, 256, 4096 | 0x8000, 15},
                                           // Fraction 8105 rounds to 8106: 415 of 512 rather than 414.
                                           EncodingCase{112164, 129, (31 << 9) | 415, 7}));

TEST(NorlRlEncodingBounds, RatesOutsideTheRangeAreRefused) {
  NORL_AQC_RL_PROFILE_ELEM p{};
  EXPECT_EQ(norl_sched_bw_to_rl_profile(499, &p), NORL_ERR_PARAM);
  EXPECT_EQ(norl_sched_bw_to_rl_profile(100000001, &p), NORL_ERR_PARAM);
  EXPECT_EQ(norl_sched_bw_to_rl_profile(NORL_SCHED_DFLT_BW, &p), NORL_ERR_PARAM);
  EXPECT_EQ(p.rl_multiply, 0);
  EXPECT_EQ(norl_sched_bw_to_rl_profile(500, &p), NORL_SUCCESS);
  EXPECT_EQ(norl_sched_bw_to_rl_profile(100000000, &p), NORL_SUCCESS);
}

// ---- saving rules ----

TEST(NorlBwSaving, EirAndSharedRateReplaceEachOther) {
  NORL_BW_INFO info{};
  norl_sched_save_bw(&info, NORL_MIN_BW, 1000);
  norl_sched_save_bw(&info, NORL_MAX_BW, 2000);
  EXPECT_EQ(info.bitmap, 0x2u | 0x8u);
  EXPECT_EQ(info.cir, 1000u);
  EXPECT_EQ(info.eir, 2000u);
  norl_sched_save_bw(&info, NORL_SHARED_BW, 3000);
  EXPECT_EQ(info.bitmap, 0x2u | 0x20u);
  EXPECT_EQ(info.eir, 0u);
  EXPECT_EQ(info.shared, 3000u);
  norl_sched_save_bw(&info, NORL_MAX_BW, 4000);
  EXPECT_EQ(info.bitmap, 0x2u | 0x8u);
  EXPECT_EQ(info.shared, 0u);
  EXPECT_EQ(info.eir, 4000u);
  // Defaults clear their own bit and rate only.
  norl_sched_save_bw(&info, NORL_SHARED_BW, NORL_SCHED_DFLT_BW);
  EXPECT_EQ(info.bitmap, 0x2u | 0x8u);
  norl_sched_save_bw(&info, NORL_MIN_BW, NORL_SCHED_DFLT_BW);
  norl_sched_save_bw(&info, NORL_MAX_BW, NORL_SCHED_DFLT_BW);
  EXPECT_EQ(info.bitmap, 0u);
  EXPECT_EQ(info.cir, 0u);
  EXPECT_EQ(info.eir, 0u);
}

TEST(NorlBwSaving, WeightsAndPriorityFollowTheirValue) {
  NORL_BW_INFO info{};
  norl_sched_save_bw_alloc(&info, NORL_MIN_BW, 5);
  norl_sched_save_bw_alloc(&info, NORL_MAX_BW, 6);
  norl_sched_save_prio(&info, 3);
  EXPECT_EQ(info.bitmap, 0x1u | 0x4u | 0x10u);
  EXPECT_EQ(info.cir_wt, 5);
  EXPECT_EQ(info.eir_wt, 6);
  EXPECT_EQ(info.prio, 3);
  norl_sched_save_bw_alloc(&info, NORL_MIN_BW, 0);
  norl_sched_save_prio(&info, 0);
  EXPECT_EQ(info.bitmap, 0x10u);
  norl_sched_save_bw_alloc(&info, NORL_SHARED_BW, 9);  // no weight of its own
  EXPECT_EQ(info.bitmap, 0x10u);
}

// ---- against the simulated controller ----

class NorlBw : public NorlSchedPortTest {
 protected:
  void LoadTwo() {
    Load({5, 6});
    Place(5, 1);
    Place(6, 1);
    a_ = vsi_[5].sched.vsi_node[0];
    b_ = vsi_[6].sched.vsi_node[0];
    ASSERT_NE(a_, nullptr);
    ASSERT_NE(b_, nullptr);
  }
  const sim::NorlSchedElement& Fw(const NORL_SCHED_NODE* node) {
    const sim::NorlSchedElement* e = sched().Element(node->info.node_teid);
    EXPECT_NE(e, nullptr);
    static const sim::NorlSchedElement kNone{};
    return e != nullptr ? *e : kNone;
  }
  std::size_t SoftwareProfiles(std::uint8_t layer) {
    std::size_t n = 0;
    for (NORL_LIST_ENTRY* e = port_->rl_prof_list[layer].next; e != &port_->rl_prof_list[layer]; e = e->next) ++n;
    return n;
  }
  NORL_SCHED_NODE* a_ = nullptr;
  NORL_SCHED_NODE* b_ = nullptr;
};

// One CIR rate on two nodes of a layer: one firmware profile used twice;
// the first reset keeps it, the second removes it.
NORL_MODEL_TEST(NorlBw, OneRateOnTwoNodesSharesOneProfile) {
  LoadTwo();
  ASSERT_EQ(norl_cfg_vsi_bw_lmt_per_tc(port_, 5, 0, NORL_MIN_BW, 200000), NORL_SUCCESS) << Log();
  ASSERT_EQ(norl_cfg_vsi_bw_lmt_per_tc(port_, 6, 0, NORL_MIN_BW, 200000), NORL_SUCCESS) << Log();
  ASSERT_EQ(sched().rate_profiles(), 1u);
  const std::uint16_t id = Fw(a_).cir_profile();
  EXPECT_NE(id, 0);
  EXPECT_EQ(Fw(b_).cir_profile(), id);
  EXPECT_EQ(sched().ProfileUsers(kVsiLayer + 1, 0, id), 2u);
  ASSERT_EQ(SoftwareProfiles(kVsiLayer), 1u);
  NORL_RL_PROFILE* p = norl_sched_add_rl_profile(port_, NORL_MIN_BW, 200000, kVsiLayer);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->use_count, 2u);
  EXPECT_EQ(p->profile.level, kVsiLayer + 1);
  EXPECT_EQ(p->profile.max_burst_size, hw_.max_burst_size);
  EXPECT_EQ(vsi_[5].sched.bw_t_info[0].cir, 200000u);
  EXPECT_EQ(vsi_[5].sched.bw_t_info[0].bitmap, 0x2u);

  ASSERT_EQ(norl_cfg_vsi_bw_dflt_lmt_per_tc(port_, 5, 0, NORL_MIN_BW), NORL_SUCCESS);
  EXPECT_EQ(Fw(a_).cir_profile(), 0);
  EXPECT_EQ(sched().rate_profiles(), 1u);
  EXPECT_EQ(p->use_count, 1u);
  EXPECT_EQ(vsi_[5].sched.bw_t_info[0].bitmap, 0u);
  ASSERT_EQ(norl_cfg_vsi_bw_dflt_lmt_per_tc(port_, 6, 0, NORL_MIN_BW), NORL_SUCCESS);
  EXPECT_EQ(sched().rate_profiles(), 0u);
  EXPECT_EQ(SoftwareProfiles(kVsiLayer), 0u);
}

// A profile nobody points at is purged at the start of the next change.
NORL_MODEL_TEST(NorlBw, UnusedProfilesArePurgedByTheNextChange) {
  LoadTwo();
  NORL_RL_PROFILE* idle = norl_sched_add_rl_profile(port_, NORL_MAX_BW, 7000, kVsiLayer);
  ASSERT_NE(idle, nullptr);
  EXPECT_EQ(idle->use_count, 0u);
  ASSERT_EQ(sched().rate_profiles(), 1u);
  ASSERT_EQ(norl_cfg_vsi_bw_lmt_per_tc(port_, 5, 0, NORL_MIN_BW, 9000), NORL_SUCCESS);
  // Only the new CIR profile is left.
  EXPECT_EQ(sched().rate_profiles(), 1u);
  EXPECT_EQ(SoftwareProfiles(kVsiLayer), 1u);
  EXPECT_NE(Log().find("Removed rl profile\n"), std::string::npos);
  // A limit moving to another rate drops the old profile once unused.
  ASSERT_EQ(norl_cfg_vsi_bw_lmt_per_tc(port_, 5, 0, NORL_MIN_BW, 12000), NORL_SUCCESS);
  EXPECT_EQ(sched().rate_profiles(), 1u);
  EXPECT_EQ(SoftwareProfiles(kVsiLayer), 1u);
  EXPECT_EQ(vsi_[5].sched.bw_t_info[0].cir, 12000u);
}

// An EIR limit on a node with a shared limit first returns the shared limit
// to none and the EIR to the default profile; a shared limit on a node with
// an EIR limit resets the EIR first.
NORL_MODEL_TEST(NorlBw, EirAndSharedLimitExcludeEachOther) {
  LoadTwo();
  ASSERT_EQ(norl_cfg_vsi_bw_shared_lmt(port_, 5, 30000), NORL_SUCCESS) << Log();
  EXPECT_EQ(Fw(a_).valid() & 0xC, 0x8);
  const std::uint16_t srl = Fw(a_).srl_profile();
  EXPECT_EQ(sched().ProfileUsers(kVsiLayer + 1, 2, srl), 1u);
  EXPECT_EQ(vsi_[5].sched.bw_t_info[0].bitmap, 0x20u);

  dev().ClearCommands();
  ASSERT_EQ(norl_cfg_vsi_bw_lmt_per_tc(port_, 5, 0, NORL_MAX_BW, 40000), NORL_SUCCESS) << Log();
  EXPECT_EQ(Fw(a_).valid() & 0xC, 0x4);
  EXPECT_NE(Fw(a_).eir_profile(), 0);
  EXPECT_EQ(sched().ProfileUsers(kVsiLayer + 1, 2, srl), 0u);
  EXPECT_EQ(sched().rate_profiles(), 1u);  // the SRL profile went
  // Configure: SRL to none (EIR default), then EIR to its profile.
  EXPECT_EQ(CommandsOf(NORL_AQC_OPC_CFG_SCHED_ELEMS), 2u);
  EXPECT_EQ(vsi_[5].sched.bw_t_info[0].bitmap, 0x8u);

  ASSERT_EQ(norl_cfg_vsi_bw_shared_lmt(port_, 5, 30000), NORL_SUCCESS) << Log();
  EXPECT_EQ(Fw(a_).valid() & 0xC, 0x8);
  EXPECT_EQ(sched().rate_profiles(), 1u);
  EXPECT_EQ(vsi_[5].sched.bw_t_info[0].bitmap, 0x20u);
  ASSERT_EQ(norl_cfg_vsi_bw_no_shared_lmt(port_, 5), NORL_SUCCESS);
  EXPECT_EQ(Fw(a_).valid() & 0xC, 0x4);
  EXPECT_EQ(Fw(a_).eir_profile(), 0);
  EXPECT_EQ(sched().rate_profiles(), 0u);
  ExpectSameTree();

  // The element refuses an EIR id while its SRL is set, and an SRL id while
  // a non-default EIR is set, before anything is sent.
  NORL_SCHED_NODE fake = *a_;
  fake.info.data.valid_sections = NORL_AQC_ELEM_VALID_SHARED;
  EXPECT_EQ(norl_sched_set_node_rl_prof(&hw_, &fake, NORL_MAX_BW, 3), NORL_ERR_CFG);
  fake.info.data.valid_sections = NORL_AQC_ELEM_VALID_EIR;
  fake.info.data.eir_bw.bw_profile_idx = 4;
  EXPECT_EQ(norl_sched_set_node_rl_prof(&hw_, &fake, NORL_SHARED_BW, 3), NORL_ERR_CFG);
}

// Rates outside 500..100000000 kbps are refused before any profile is sent;
// -1 means default and computes nothing.
NORL_MODEL_TEST(NorlBw, RatesOutsideTheRangeSendNoProfile) {
  LoadTwo();
  dev().ClearCommands();
  EXPECT_EQ(norl_cfg_vsi_bw_lmt_per_tc(port_, 5, 0, NORL_MIN_BW, 499), NORL_ERR_PARAM);
  EXPECT_EQ(norl_cfg_vsi_bw_lmt_per_tc(port_, 5, 0, NORL_MAX_BW, 100000001), NORL_ERR_PARAM);
  EXPECT_EQ(norl_cfg_tc_node_bw_lmt(port_, 0, NORL_MIN_BW, 499), NORL_ERR_PARAM);
  EXPECT_EQ(CommandsOf(NORL_AQC_OPC_ADD_RL_PROFILES), 0u);
  EXPECT_EQ(vsi_[5].sched.bw_t_info[0].bitmap, 0u);
  EXPECT_EQ(norl_cfg_vsi_bw_lmt_per_tc(port_, 5, 0, NORL_MIN_BW, NORL_SCHED_DFLT_BW), NORL_SUCCESS);
  EXPECT_EQ(CommandsOf(NORL_AQC_OPC_ADD_RL_PROFILES), 0u);
  EXPECT_EQ(norl_cfg_vsi_bw_lmt_per_tc(port_, 5, 0, NORL_MIN_BW, 500), NORL_SUCCESS);
  EXPECT_EQ(CommandsOf(NORL_AQC_OPC_ADD_RL_PROFILES), 1u);
  EXPECT_EQ(norl_sched_cfg_bw_lmt_by_id(port_, 5, NORL_VSI_TYPE_ID, 0, NORL_UNKNOWN_BW, 1000), NORL_ERR_PARAM);
  EXPECT_EQ(norl_sched_cfg_bw_lmt_by_id(port_, 99, NORL_AGG_TYPE_ID, 0, NORL_MIN_BW, 1000), NORL_ERR_PARAM);
  EXPECT_NE(Log().find("Wrong id, agg type, or tc\n"), std::string::npos);
}

// A firmware that refuses a profile leaves no record, and the limit fails.
NORL_MODEL_TEST(NorlBw, RefusedProfileLeavesNoRecord) {
  LoadTwo();
  Knob refuse;
  refuse.opcode = NORL_AQC_OPC_ADD_RL_PROFILES;
  refuse.return_code = 16;
  dev().AddKnob(refuse);
  EXPECT_EQ(norl_cfg_vsi_bw_lmt_per_tc(port_, 5, 0, NORL_MIN_BW, 8000), NORL_ERR_PARAM);
  EXPECT_EQ(SoftwareProfiles(kVsiLayer), 0u);
  EXPECT_EQ(vsi_[5].sched.bw_t_info[0].bitmap, 0u);
  EXPECT_EQ(Fw(a_).cir_profile(), 0);
}

// TC 8 is refused by every TC operation, and for a TC without a node.
NORL_MODEL_TEST(NorlBw, TcEightIsRefusedEverywhere) {
  Load();
  Place(5, 1);
  const std::uint16_t weights[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  dev().ClearCommands();
  EXPECT_EQ(norl_cfg_tc_node_bw_lmt(port_, 8, NORL_MIN_BW, 1000), NORL_ERR_PARAM);
  EXPECT_EQ(norl_cfg_tc_node_bw_dflt_lmt(port_, 8, NORL_MIN_BW), NORL_ERR_PARAM);
  EXPECT_EQ(norl_cfg_tc_node_bw_alloc(port_, 8, NORL_MIN_BW, 4), NORL_ERR_PARAM);
  EXPECT_EQ(norl_cfg_vsi_bw_lmt_per_tc(port_, 5, 8, NORL_MIN_BW, 1000), NORL_ERR_PARAM);
  EXPECT_EQ(norl_cfg_q_bw_lmt(port_, 5, 8, 0, NORL_MIN_BW, 1000), NORL_ERR_PARAM);
  EXPECT_EQ(norl_cfg_tc_node_bw_lmt(port_, 1, NORL_MIN_BW, 1000), NORL_ERR_PARAM);  // no TC 1 node
  EXPECT_EQ(dev().Commands().size(), 0u);
  // TC 0 takes them; what was set is saved in the port record.
  ASSERT_EQ(norl_cfg_tc_node_bw_lmt(port_, 0, NORL_MAX_BW, 50000), NORL_SUCCESS);
  ASSERT_EQ(norl_cfg_tc_node_bw_alloc(port_, 0, NORL_MIN_BW, 4), NORL_SUCCESS);
  EXPECT_EQ(port_->tc_node_bw_t_info[0].bitmap, 0x8u | 0x4u);
  EXPECT_EQ(port_->tc_node_bw_t_info[0].eir, 50000u);
  EXPECT_EQ(port_->tc_node_bw_t_info[0].cir_wt, 4);
  const sim::NorlSchedElement& tc = Fw(tc_);
  EXPECT_NE(tc.eir_profile(), 0);
  EXPECT_EQ(tc.data[6] | tc.data[7] << 8, 4);  // CIR weight
  ASSERT_EQ(norl_cfg_vsi_bw_alloc(port_, 5, 0x1, NORL_MAX_BW, weights), NORL_SUCCESS);
  EXPECT_EQ(vsi_[5].sched.bw_t_info[0].eir_wt, 1);
}

// A queue limit needs a leaf: a queue context whose TEID names a queue-group
// node or nothing is refused; a real leaf takes it and the context saves it.
NORL_MODEL_TEST(NorlBw, QueueLimitsNeedALeaf) {
  Load();
  Place(5, 2);
  const std::uint32_t leaf = Enable(5, 4);
  NORL_LAN_Q_CTX* q = norl_get_lan_q_ctx(&hw_, 5, 0, 1);
  ASSERT_NE(q, nullptr);
  NORL_SCHED_NODE* qgrp = norl_sched_get_free_qparent(port_, 5, 0, 0);
  ASSERT_NE(qgrp, nullptr);
  q->q_teid = qgrp->info.node_teid;
  EXPECT_EQ(norl_cfg_q_bw_lmt(port_, 5, 0, 1, NORL_MIN_BW, 3000), NORL_ERR_PARAM);
  q->q_teid = 0x7FFFFFF1u;
  EXPECT_EQ(norl_cfg_q_bw_lmt(port_, 5, 0, 1, NORL_MIN_BW, 3000), NORL_ERR_PARAM);
  EXPECT_NE(Log().find("Wrong q_teid\n"), std::string::npos);
  EXPECT_EQ(norl_cfg_q_bw_lmt(port_, 5, 0, 2, NORL_MIN_BW, 3000), NORL_ERR_PARAM);  // beyond the contexts
  EXPECT_EQ(q->bw_t_info.bitmap, 0u);
  q->q_teid = leaf;
  ASSERT_EQ(norl_cfg_q_bw_lmt(port_, 5, 0, 1, NORL_MIN_BW, 3000), NORL_SUCCESS) << Log();
  EXPECT_EQ(q->bw_t_info.bitmap, 0x2u);
  EXPECT_EQ(q->bw_t_info.cir, 3000u);
  ASSERT_NE(sched().Element(leaf), nullptr);
  EXPECT_NE(sched().Element(leaf)->cir_profile(), 0);

  // Sibling priority: leaves only.
  const std::uint32_t not_leaf = qgrp->info.node_teid;
  const std::uint8_t prio = 5;
  EXPECT_EQ(norl_cfg_q_sibl_prio(port_, 1, &not_leaf, &prio), NORL_ERR_PARAM);
  ASSERT_EQ(norl_cfg_q_sibl_prio(port_, 1, &leaf, &prio), NORL_SUCCESS);
  EXPECT_EQ(sched().Element(leaf)->data[2] & 0x0E, prio << 1);
  EXPECT_NE(sched().Element(leaf)->valid() & 0x1, 0);
}

// Saved settings go back onto a node of a rebuilt tree in one replay:
// priority, CIR rate and weight, EIR weight.
NORL_MODEL_TEST(NorlBw, ReplayPutsSavedSettingsOnTheNewNode) {
  LoadTwo();
  NORL_BW_INFO saved{};
  norl_sched_save_prio(&saved, 6);
  norl_sched_save_bw(&saved, NORL_MIN_BW, 64000);
  norl_sched_save_bw_alloc(&saved, NORL_MIN_BW, 3);
  norl_sched_save_bw_alloc(&saved, NORL_MAX_BW, 9);
  ASSERT_EQ(norl_sched_replay_node_bw(&hw_, b_, &saved), NORL_SUCCESS) << Log();
  const sim::NorlSchedElement& e = Fw(b_);
  EXPECT_EQ(e.data[2] & 0x0E, 6 << 1);
  EXPECT_NE(e.cir_profile(), 0);
  EXPECT_EQ(e.data[6] | e.data[7] << 8, 3);
  EXPECT_EQ(e.data[10] | e.data[11] << 8, 9);
  ExpectSameTree();
  // Nothing saved: nothing sent.
  const NORL_BW_INFO none{};
  dev().ClearCommands();
  EXPECT_EQ(norl_sched_replay_node_bw(&hw_, b_, &none), NORL_SUCCESS);
  EXPECT_TRUE(dev().Commands().empty());

  // The VSI's own saved settings are replayed for the TCs asked.
  ASSERT_EQ(norl_cfg_vsi_bw_lmt_per_tc(port_, 5, 0, NORL_MAX_BW, 80000), NORL_SUCCESS);
  ASSERT_EQ(norl_cfg_vsi_bw_dflt_lmt_per_tc(port_, 5, 0, NORL_MAX_BW), NORL_SUCCESS);
  vsi_[5].sched.bw_t_info[0] = saved;
  const std::uint32_t tc0 = 0x1;
  ASSERT_EQ(norl_sched_replay_vsi_bw(&hw_, 5, &tc0), NORL_SUCCESS);
  EXPECT_EQ(Fw(a_).cir_profile(), e.cir_profile());
  EXPECT_EQ(norl_sched_replay_vsi_bw(&hw_, 7, &tc0), NORL_ERR_PARAM);
}

// After the firmware lost the function's profiles and the tree is loaded
// again, the port's saved TC settings and a queue's saved limit come back.
NORL_MODEL_TEST(NorlBw, TcAndQueueSettingsComeBackAfterAReset) {
  Load();
  Place(5, 1);
  ASSERT_EQ(norl_cfg_tc_node_bw_lmt(port_, 0, NORL_MIN_BW, 70000), NORL_SUCCESS) << Log();
  ASSERT_EQ(norl_cfg_tc_node_bw_alloc(port_, 0, NORL_MAX_BW, 6), NORL_SUCCESS);
  const std::uint32_t leaf = Enable(5, 2);
  NORL_LAN_Q_CTX* q = norl_get_lan_q_ctx(&hw_, 5, 0, 0);
  ASSERT_NE(q, nullptr);
  q->q_teid = leaf;
  ASSERT_EQ(norl_cfg_q_bw_lmt(port_, 5, 0, 0, NORL_MAX_BW, 9000), NORL_SUCCESS) << Log();
  const std::uint32_t tc_teid = tc_->info.node_teid;

  norl_sched_clear_port(port_);
  datapath().Reset(false);
  EXPECT_EQ(sched().rate_profiles(), 0u);
  EXPECT_EQ(norl_sched_replay_tc_bw(port_), NORL_ERR_PARAM);  // no tree: not ready
  Load();
  ASSERT_EQ(tc_->info.node_teid, tc_teid);
  ASSERT_EQ(norl_sched_replay_tc_bw(port_), NORL_SUCCESS) << Log();
  EXPECT_NE(Fw(tc_).cir_profile(), 0);
  EXPECT_EQ(Fw(tc_).data[10] | Fw(tc_).data[11] << 8, 6);
  // The queue is placed and enabled again; its saved limit is replayed.
  Place(5, 1);
  q = norl_get_lan_q_ctx(&hw_, 5, 0, 0);
  ASSERT_NE(q, nullptr);
  q->q_teid = Enable(5, 2);
  ASSERT_EQ(norl_sched_replay_q_bw(port_, q), NORL_SUCCESS) << Log();
  EXPECT_NE(sched().Element(q->q_teid)->eir_profile(), 0);
  EXPECT_EQ(sched().rate_profiles(), 2u);
  ExpectSameTree();
  NORL_LAN_Q_CTX lost{};
  lost.q_teid = 0x7FFFFFF2u;
  EXPECT_EQ(norl_sched_replay_q_bw(port_, &lost), NORL_ERR_PARAM);
}

// Removing a profile still in use is not an error for removal by id.
NORL_MODEL_TEST(NorlBw, RemovingAProfileInUseByIdIsNotAnError) {
  LoadTwo();
  ASSERT_EQ(norl_cfg_vsi_bw_lmt_per_tc(port_, 5, 0, NORL_MIN_BW, 200000), NORL_SUCCESS);
  ASSERT_EQ(norl_cfg_vsi_bw_lmt_per_tc(port_, 6, 0, NORL_MIN_BW, 200000), NORL_SUCCESS);
  NORL_RL_PROFILE* p = norl_sched_add_rl_profile(port_, NORL_MIN_BW, 200000, kVsiLayer);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(norl_sched_rm_rl_profile(&hw_, p), NORL_ERR_IN_USE);
  EXPECT_EQ(norl_sched_rm_rl_profile_by_id(port_, kVsiLayer, 0, p->profile.profile_id), NORL_SUCCESS);
  EXPECT_EQ(p->use_count, 1u);
  EXPECT_EQ(sched().rate_profiles(), 1u);
  EXPECT_EQ(norl_sched_rm_rl_profile_by_id(port_, 9, 0, 1), NORL_ERR_PARAM);
}

// The bandwidth reset puts the defaults on the VSI's second nodes.
NORL_MODEL_TEST(NorlBw, ResetReturnsTheSecondNodesToDefaults) {
  LoadTwo();
  ASSERT_EQ(norl_cfg_vsi_bw_lmt_per_tc(port_, 5, 0, NORL_MIN_BW, 20000), NORL_SUCCESS);
  ASSERT_EQ(norl_cfg_vsi_bw_shared_lmt(port_, 5, 30000), NORL_SUCCESS);
  // Nothing to reset without second nodes.
  dev().ClearCommands();
  ASSERT_EQ(norl_sched_reset_vsi_bw(port_, 5), NORL_SUCCESS);
  EXPECT_TRUE(dev().Commands().empty());
  vsi_[5].sched.vsi_node2[0] = a_;
  ASSERT_EQ(norl_sched_reset_vsi_bw(port_, 5), NORL_SUCCESS) << Log();
  EXPECT_EQ(Fw(a_).cir_profile(), 0);
  EXPECT_EQ(Fw(a_).valid() & 0xC, 0x4);
  EXPECT_EQ(Fw(a_).eir_profile(), 0);
  EXPECT_EQ(sched().rate_profiles(), 0u);
  EXPECT_EQ(norl_sched_reset_vsi_bw(port_, 7), NORL_ERR_PARAM);
  vsi_[5].sched.vsi_node2[0] = nullptr;
}

// ---- aggregators ----

// Priorities of VSI nodes under an aggregator: only its member VSIs whose
// node lies below it, at most the layer's child count at once.
NORL_MODEL_TEST(NorlBw, VsiPriorityInsideAnAggregator) {
  LoadTwo();
  ASSERT_EQ(norl_sched_cfg_agg(port_, 10, NORL_AGG_TYPE_AGG, 0x1), NORL_SUCCESS);
  ASSERT_EQ(norl_sched_move_vsi_to_agg(port_, 10, 5, 0x1), NORL_SUCCESS);
  const std::uint16_t member = 5, other = 6;
  const std::uint8_t prio = 4;
  std::uint16_t many[9] = {5, 5, 5, 5, 5, 5, 5, 5, 5};
  std::uint8_t prios[9] = {};
  EXPECT_EQ(norl_cfg_vsi_prio_in_agg(port_, 10, 1, &other, &prio, 0), NORL_ERR_PARAM);  // not a member
  EXPECT_EQ(norl_cfg_vsi_prio_in_agg(port_, 11, 1, &member, &prio, 0), NORL_ERR_PARAM);  // no aggregator
  EXPECT_EQ(norl_cfg_vsi_prio_in_agg(port_, 10, 9, many, prios, 0), NORL_ERR_PARAM);      // above 8
  EXPECT_EQ(norl_cfg_vsi_prio_in_agg(port_, 10, 1, &member, &prio, 1), NORL_ERR_PARAM);  // no TC 1
  ASSERT_EQ(norl_cfg_vsi_prio_in_agg(port_, 10, 1, &member, &prio, 0), NORL_SUCCESS) << Log();
  EXPECT_EQ(Fw(a_).data[2] & 0x0E, prio << 1);
  EXPECT_EQ(vsi_[5].sched.bw_t_info[0].prio, prio);
  EXPECT_EQ(vsi_[5].sched.bw_t_info[0].bitmap, 0x1u);
  EXPECT_EQ(Fw(b_).data[2] & 0x0E, 0);
}

// An aggregator's limits and weights need the aggregator and its TC; they
// are saved per TC and replayed with the aggregator.
NORL_MODEL_TEST(NorlBw, AggregatorSettingsAreSavedAndReplayed) {
  Load();
  Place(5, 1);
  const std::uint16_t weights[8] = {7};
  EXPECT_EQ(norl_cfg_agg_bw_lmt_per_tc(port_, 10, 0, NORL_MIN_BW, 5000), NORL_ERR_PARAM);
  ASSERT_EQ(norl_sched_cfg_agg(port_, 10, NORL_AGG_TYPE_AGG, 0x1), NORL_SUCCESS);
  ASSERT_EQ(norl_cfg_agg_bw_lmt_per_tc(port_, 10, 0, NORL_MIN_BW, 5000), NORL_SUCCESS) << Log();
  ASSERT_EQ(norl_cfg_agg_bw_alloc(port_, 10, 0x1, NORL_MIN_BW, weights), NORL_SUCCESS);
  NORL_AGG_INFO* agg = norl_get_agg_info(&hw_, 10);
  ASSERT_NE(agg, nullptr);
  EXPECT_EQ(agg->bw_t_info[0].bitmap, 0x2u | 0x4u);
  NORL_SCHED_NODE* agg_node = norl_sched_find_agg_node(port_, tc_, 10);
  ASSERT_NE(agg_node, nullptr);
  const std::uint16_t id = Fw(agg_node).cir_profile();
  EXPECT_NE(id, 0);
  EXPECT_EQ(sched().ProfileUsers(kAggLayer + 1, 0, id), 1u);
  // Shared limits on the aggregator's nodes.
  ASSERT_EQ(norl_cfg_agg_bw_shared_lmt(port_, 10, 6000), NORL_SUCCESS) << Log();
  EXPECT_EQ(Fw(agg_node).valid() & 0x8, 0x8);
  EXPECT_EQ(agg->bw_t_info[0].shared, 6000u);
  ASSERT_EQ(norl_cfg_agg_bw_no_shared_lmt(port_, 10), NORL_SUCCESS);
  EXPECT_EQ(Fw(agg_node).valid() & 0x8, 0);
  // The replay puts the CIR limit back after it was reset in the firmware.
  ASSERT_EQ(norl_sched_set_node_bw_dflt(port_, agg_node, NORL_MIN_BW), NORL_SUCCESS);
  EXPECT_EQ(Fw(agg_node).cir_profile(), 0);
  ASSERT_EQ(norl_sched_replay_agg_bw(&hw_, agg), NORL_SUCCESS);
  EXPECT_NE(Fw(agg_node).cir_profile(), 0);
  EXPECT_EQ(Fw(agg_node).data[6] | Fw(agg_node).data[7] << 8, 7);
  ExpectSameTree();
}

}  // namespace
}  // namespace norl_test
