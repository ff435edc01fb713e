// Placement on the transmit scheduler tree against the simulated
// controller: a VSI's node chain and queue-group nodes, queue leaves under
// them, suspension, removal, aggregators and their replay. After each change
// the firmware's tree is compared with the software one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module7/tests/norl_sched_fixture.h"

namespace norl_test {
namespace {

class NorlPlace : public NorlSchedPortTest {};

// 20 queues: ceil(20/8) = 3 queue-group nodes under one node of the layer
// between them and the VSI node; the chain from the TC node down to the VSI
// layer has one node per layer. Asking again for 16 queues changes nothing.
NORL_MODEL_TEST(NorlPlace, TwentyQueuesGiveThreeQueueGroupsUnderTheVsiNode) {
  Load();
  Place(5, 20);
  NORL_SCHED_NODE* vsi_node = vsi_[5].sched.vsi_node[0];
  ASSERT_NE(vsi_node, nullptr);
  EXPECT_EQ(vsi_node->tx_sched_layer, kVsiLayer);
  EXPECT_EQ(vsi_node->vsi_handle, 5);
  EXPECT_EQ(vsi_node->in_use, 1);
  EXPECT_EQ(vsi_[5].sched.max_lanq[0], 20);
  EXPECT_EQ(vsi_[5].num_lan_q_entries[0], 20);
  EXPECT_NE(vsi_[5].lan_q_ctx[0], nullptr);
  const std::uint32_t vsi_teid = vsi_node->info.node_teid;
  EXPECT_EQ(FirmwareBelow(vsi_teid, kVsiLayer + 1).size(), 1u);
  EXPECT_EQ(FirmwareBelow(vsi_teid, kQgrpLayer).size(), 3u);
  for (std::uint8_t layer = 2; layer <= kVsiLayer; ++layer) EXPECT_EQ(FirmwareAtLayer(layer), 1u) << int{layer};
  ExpectSameTree();
  // Every queue-group node is the VSI's LAN node.
  NORL_SCHED_NODE* qgrp = norl_sched_get_free_qparent(port_, 5, 0, NORL_SCHED_NODE_OWNER_LAN_ID);
  ASSERT_NE(qgrp, nullptr);
  EXPECT_EQ(qgrp->tx_sched_layer, kQgrpLayer);
  EXPECT_EQ(norl_sched_get_free_qparent(port_, 5, 0, 1), nullptr);

  dev().ClearCommands();
  Place(5, 16);
  Place(5, 20);
  EXPECT_EQ(CommandsOf(NORL_AQC_OPC_ADD_SCHED_ELEMS), 0u);
  EXPECT_EQ(vsi_[5].sched.max_lanq[0], 20);
  EXPECT_EQ(FirmwareBelow(vsi_teid, kQgrpLayer).size(), 3u);
}

// No queues: only the chain down to the VSI node.
NORL_MODEL_TEST(NorlPlace, NoQueuesGiveOnlyTheVsiChain) {
  Load();
  Place(5, 0);
  ASSERT_NE(vsi_[5].sched.vsi_node[0], nullptr);
  EXPECT_EQ(vsi_[5].sched.max_lanq[0], 0);
  EXPECT_EQ(FirmwareAtLayer(kVsiLayer), 1u);
  EXPECT_EQ(FirmwareAtLayer(kVsiLayer + 1), 0u);
  EXPECT_EQ(FirmwareAtLayer(kQgrpLayer), 0u);
  EXPECT_EQ(norl_sched_get_free_qparent(port_, 5, 0, NORL_SCHED_NODE_OWNER_LAN_ID), nullptr);
  ExpectSameTree();
}

// A second VSI finds room in the existing chain: only its own VSI node and
// queue groups are added.
NORL_MODEL_TEST(NorlPlace, ASecondVsiSharesTheChainAboveItsNode) {
  Load({5, 6});
  Place(5, 8);
  Place(6, 8);
  for (std::uint8_t layer = 2; layer < kVsiLayer; ++layer) EXPECT_EQ(FirmwareAtLayer(layer), 1u) << int{layer};
  EXPECT_EQ(FirmwareAtLayer(kVsiLayer), 2u);
  // Eight queues fill exactly one queue group each.
  EXPECT_EQ(FirmwareAtLayer(kQgrpLayer), 2u);
  NORL_SCHED_NODE* a = vsi_[5].sched.vsi_node[0];
  NORL_SCHED_NODE* b = vsi_[6].sched.vsi_node[0];
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->parent, b->parent);
  EXPECT_EQ(b->vsi_handle, 6);
  EXPECT_EQ(norl_sched_find_vsi_node(port_, tc_, 6), b);
  // Each VSI's queues go under its own queue group.
  NORL_SCHED_NODE* qa = norl_sched_get_free_qparent(port_, 5, 0, 0);
  NORL_SCHED_NODE* qb = norl_sched_get_free_qparent(port_, 6, 0, 0);
  ASSERT_NE(qa, nullptr);
  ASSERT_NE(qb, nullptr);
  EXPECT_TRUE(norl_sched_is_in_subtree(&hw_, a, qa));
  EXPECT_TRUE(norl_sched_is_in_subtree(&hw_, b, qb));
  ExpectSameTree();
}

// Disabling suspends the VSI node once; disabling again sends nothing;
// enabling resumes it.
NORL_MODEL_TEST(NorlPlace, DisableSuspendsOnceAndEnableResumes) {
  Load();
  Place(5, 1);
  NORL_SCHED_NODE* vsi_node = vsi_[5].sched.vsi_node[0];
  ASSERT_NE(vsi_node, nullptr);
  const std::uint32_t teid = vsi_node->info.node_teid;
  dev().ClearCommands();
  Place(5, 1, 0x0);
  EXPECT_EQ(CommandsOf(NORL_AQC_OPC_SUSPEND_SCHED_ELEMS), 1u);
  EXPECT_EQ(vsi_node->in_use, 0);
  ASSERT_NE(sched().Element(teid), nullptr);
  EXPECT_TRUE(sched().Element(teid)->suspended);
  Place(5, 1, 0x0);
  EXPECT_EQ(CommandsOf(NORL_AQC_OPC_SUSPEND_SCHED_ELEMS), 1u);
  Place(5, 1, 0x1);
  EXPECT_EQ(CommandsOf(NORL_AQC_OPC_RESUME_SCHED_ELEMS), 1u);
  EXPECT_EQ(vsi_node->in_use, 1);
  EXPECT_FALSE(sched().Element(teid)->suspended);
  Place(5, 1, 0x1);
  EXPECT_EQ(CommandsOf(NORL_AQC_OPC_RESUME_SCHED_ELEMS), 1u);
}

// Nine queues give two queue groups: the first eight queues fill the first,
// the next eight the second, a seventeenth finds no parent; disabling them
// takes the leaves out of both trees.
NORL_MODEL_TEST(NorlPlace, QueuesFillTheirGroupsAndLeaveWhenDisabled) {
  Load();
  Place(5, 9);
  std::vector<std::uint32_t> teids;
  std::vector<std::uint16_t> ids;
  for (std::uint16_t id = 0; id < 16; ++id) {
    teids.push_back(Enable(5, id));
    ids.push_back(id);
  }
  ExpectSameTree();
  // The last add named a queue group of the VSI as parent and marked the
  // leaf's generic section valid.
  std::vector<std::uint8_t> last_add;
  for (const SeenCommand& c : dev().Commands()) {
    if (c.desc.opcode == NORL_AQC_OPC_ADD_TXQS) last_add = c.buffer;
  }
  ASSERT_EQ(last_add.size(), 56u);
  const std::uint32_t parent = last_add[0] | last_add[1] << 8 | last_add[2] << 16 |
                               static_cast<std::uint32_t>(last_add[3]) << 24;
  NORL_SCHED_NODE* parent_node = norl_sched_find_node_in_tree(port_->root, parent);
  ASSERT_NE(parent_node, nullptr);
  EXPECT_EQ(parent_node->tx_sched_layer, kQgrpLayer);
  EXPECT_TRUE(norl_sched_is_in_subtree(&hw_, vsi_[5].sched.vsi_node[0], parent_node));
  EXPECT_EQ(last_add[8 + 33], 1);
  const std::vector<sim::NorlTxQueueInfo> queues = datapath().tx_queues();
  ASSERT_EQ(queues.size(), 16u);
  std::map<std::uint32_t, std::vector<std::uint16_t>> per_parent;
  for (const auto& q : queues) per_parent[q.parent].push_back(q.id);
  ASSERT_EQ(per_parent.size(), 2u);
  for (auto& [parent, members] : per_parent) {
    std::sort(members.begin(), members.end());
    // Queues 0-7 share one parent, 8-15 the other.
    ASSERT_EQ(members.size(), 8u);
    EXPECT_EQ(members.back() - members.front(), 7);
  }
  for (std::uint32_t teid : teids) {
    NORL_SCHED_NODE* leaf = norl_sched_find_node_in_tree(port_->root, teid);
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf->tx_sched_layer, 8);
    EXPECT_EQ(leaf->info.data.elem_type, NORL_AQC_ELEM_TYPE_LEAF);
  }
  // No room is left for a seventeenth.
  NORL_ADD_TXQ_GROUP group = QueueGroup(16);
  dev().ClearCommands();
  EXPECT_EQ(norl_ena_vsi_txq(port_, 5, 0, 0, 1, &group, sizeof group, nullptr), NORL_ERR_PARAM);
  EXPECT_EQ(CommandsOf(NORL_AQC_OPC_ADD_TXQS), 0u);

  // A TEID the tree lacks is skipped; the others go, one command each.
  teids.push_back(0x7FFFFFF0u);
  ids.push_back(40);
  dev().ClearCommands();
  EXPECT_EQ(norl_dis_vsi_txq(port_, 17, ids.data(), teids.data(), NORL_NO_RESET, 0, nullptr), NORL_SUCCESS);
  EXPECT_EQ(CommandsOf(NORL_AQC_OPC_DIS_TXQS), 16u);
  EXPECT_TRUE(datapath().tx_queues().empty());
  EXPECT_EQ(FirmwareAtLayer(8), 0u);
  ExpectSameTree();
  EXPECT_EQ(norl_dis_vsi_txq(port_, 1, ids.data(), teids.data(), NORL_NO_RESET, 0, nullptr),
            NORL_ERR_DOES_NOT_EXIST);
}

// A queue the firmware refuses (its id is taken) adds no leaf and is named.
NORL_MODEL_TEST(NorlPlace, RefusedQueueAddsNoLeaf) {
  Load();
  Place(5, 2);
  Enable(5, 3);
  NORL_ADD_TXQ_GROUP group = QueueGroup(3);
  EXPECT_EQ(norl_ena_vsi_txq(port_, 5, 0, 0, 1, &group, sizeof group, nullptr), NORL_ERR_AQ_ERROR);
  EXPECT_NE(Log().find("enable queue 3 failed 13\n"), std::string::npos) << Log();
  EXPECT_EQ(FirmwareAtLayer(8), 1u);
  ExpectSameTree();
}

// Removal stops with -16 at the first TC whose VSI node holds a queue: the
// TCs before it are cleared, the later ones untouched.
NORL_MODEL_TEST(NorlPlace, RemovalStopsAtTheFirstTcWithAQueue) {
  sim::NorlSchedKnobs knobs;
  knobs.traffic_classes = 0x7;
  sched().SetKnobs(knobs);
  Load();
  // The firmware lists TCs 0-2 in order; their numbers are the DCB code's
  // to give, done here by hand.
  ASSERT_EQ(port_->root->num_children, 3);
  for (std::uint8_t tc = 0; tc < 3; ++tc) port_->root->children[tc]->tc_num = tc;
  Place(5, 1, 0x7);
  std::uint32_t vsi_teids[3] = {};
  std::uint32_t above[3] = {};
  for (std::uint8_t tc = 0; tc < 3; ++tc) {
    ASSERT_NE(vsi_[5].sched.vsi_node[tc], nullptr) << int{tc};
    vsi_teids[tc] = vsi_[5].sched.vsi_node[tc]->info.node_teid;
    above[tc] = vsi_[5].sched.vsi_node[tc]->info.parent_teid;
  }
  const std::uint32_t tc2_vsi = vsi_teids[2];
  const std::uint32_t leaf = Enable(5, 1, 1);
  EXPECT_EQ(norl_rm_vsi_lan_cfg(port_, 5), NORL_ERR_IN_USE);
  EXPECT_NE(Log().find("VSI has leaf nodes in TC 1\n"), std::string::npos);
  EXPECT_EQ(vsi_[5].sched.vsi_node[0], nullptr);
  EXPECT_EQ(vsi_[5].sched.max_lanq[0], 0);
  EXPECT_EQ(sched().Element(vsi_teids[0]), nullptr);
  EXPECT_NE(vsi_[5].sched.vsi_node[1], nullptr);
  EXPECT_NE(vsi_[5].sched.vsi_node[2], nullptr);
  EXPECT_EQ(vsi_[5].sched.max_lanq[2], 1);
  EXPECT_NE(sched().Element(tc2_vsi), nullptr);
  ExpectSameTree();

  // Without the queue the rest goes; the chain above the VSI nodes stays.
  std::uint16_t id = 1;
  std::uint32_t teid = leaf;
  ASSERT_EQ(norl_dis_vsi_txq(port_, 1, &id, &teid, NORL_NO_RESET, 0, nullptr), NORL_SUCCESS);
  EXPECT_EQ(norl_rm_vsi_lan_cfg(port_, 5), NORL_SUCCESS);
  for (std::uint8_t tc = 0; tc < 3; ++tc) EXPECT_EQ(vsi_[5].sched.vsi_node[tc], nullptr) << int{tc};
  for (std::uint8_t tc = 0; tc < 3; ++tc) {
    EXPECT_EQ(sched().Element(vsi_teids[tc]), nullptr) << int{tc};
    EXPECT_NE(sched().Element(above[tc]), nullptr) << int{tc};
  }
  ExpectSameTree();
  EXPECT_EQ(norl_rm_vsi_lan_cfg(port_, 6), NORL_ERR_PARAM);
}

// The VSI-level operations check port, VSI and arguments before the tree.
NORL_MODEL_TEST(NorlPlace, OperationsRefuseWhatTheyCannotPlace) {
  Load();
  const std::uint16_t counts[8] = {1};
  EXPECT_EQ(norl_cfg_vsi_lan(port_, 6, 0x1, counts), NORL_ERR_PARAM);
  EXPECT_EQ(norl_cfg_vsi_lan(port_, 5, 0x1, nullptr), NORL_ERR_PARAM);
  EXPECT_EQ(norl_sched_cfg_vsi_tc(port_, 5, 1, 1, 0, true), NORL_ERR_PARAM);  // no TC 1 node
  EXPECT_EQ(norl_sched_update_vsi_child_nodes(port_, 5, 0, 1, 0), NORL_ERR_CFG);  // no VSI node yet
  // A VSI without nodes has no queue parent.
  NORL_ADD_TXQ_GROUP group = QueueGroup(0);
  EXPECT_EQ(norl_ena_vsi_txq(port_, 5, 0, 0, 1, &group, sizeof group, nullptr), NORL_ERR_PARAM);
  port_->port_state = 0;
  EXPECT_EQ(norl_cfg_vsi_lan(port_, 5, 0x1, counts), NORL_ERR_CFG);
  port_->port_state = NORL_SCHED_PORT_READY;
  EXPECT_EQ(norl_get_lan_q_ctx(&hw_, 5, 0, 0), nullptr);
  Place(5, 2);
  ASSERT_NE(norl_get_lan_q_ctx(&hw_, 5, 0, 1), nullptr);
  EXPECT_EQ(norl_get_lan_q_ctx(&hw_, 5, 0, 1), &vsi_[5].lan_q_ctx[0][1]);
  EXPECT_EQ(norl_get_lan_q_ctx(&hw_, 5, 0, 2), nullptr);
  EXPECT_EQ(norl_get_lan_q_ctx(&hw_, 5, 1, 0), nullptr);
  EXPECT_EQ(norl_get_lan_q_ctx(&hw_, 6, 0, 0), nullptr);
}

// Growing the queue count keeps the queue contexts already there.
NORL_MODEL_TEST(NorlPlace, GrowingKeepsTheQueueContexts) {
  Load();
  Place(5, 2);
  vsi_[5].lan_q_ctx[0][1].q_teid = 0x1234;
  Place(5, 12);
  ASSERT_EQ(vsi_[5].num_lan_q_entries[0], 12);
  EXPECT_EQ(vsi_[5].lan_q_ctx[0][1].q_teid, 0x1234u);
  EXPECT_EQ(vsi_[5].lan_q_ctx[0][11].q_teid, 0u);
  ExpectSameTree();
}

// ---- aggregators ----

// An aggregator gets a node at the aggregator layer; a VSI moved under it
// sits below a new node of the layer in between. Removing the aggregator
// moves the VSI back under the default chain and removes the aggregator's
// nodes from the firmware.
NORL_MODEL_TEST(NorlPlace, AggregatorTakesAVsiAndGivesItBackWhenRemoved) {
  Load();
  Place(5, 1);
  NORL_SCHED_NODE* vsi_node = vsi_[5].sched.vsi_node[0];
  ASSERT_NE(vsi_node, nullptr);
  NORL_SCHED_NODE* home = vsi_node->parent;
  ASSERT_EQ(norl_sched_cfg_agg(port_, 10, NORL_AGG_TYPE_AGG, 0x1), NORL_SUCCESS) << Log();
  NORL_SCHED_NODE* agg_node = norl_sched_find_agg_node(port_, tc_, 10);
  ASSERT_NE(agg_node, nullptr);
  EXPECT_EQ(agg_node->tx_sched_layer, kAggLayer);
  EXPECT_EQ(FirmwareAtLayer(kAggLayer), 2u);
  // The entry-point layer's node had room: the aggregator hangs under it.
  EXPECT_EQ(FirmwareAtLayer(2), 1u);
  NORL_AGG_INFO* agg = norl_get_agg_info(&hw_, 10);
  ASSERT_NE(agg, nullptr);
  EXPECT_EQ(agg->tc_bitmap[0], 0x1u);
  EXPECT_EQ(agg->replay_tc_bitmap[0], 0x1u);
  ExpectSameTree();

  ASSERT_EQ(norl_sched_move_vsi_to_agg(port_, 10, 5, 0x1), NORL_SUCCESS) << Log();
  EXPECT_TRUE(norl_sched_is_in_subtree(&hw_, agg_node, vsi_node));
  ASSERT_NE(sched().Element(vsi_node->info.node_teid), nullptr);
  const std::uint32_t fw_parent = sched().Element(vsi_node->info.node_teid)->parent;
  ASSERT_NE(sched().Element(fw_parent), nullptr);
  EXPECT_EQ(sched().Element(fw_parent)->parent, agg_node->info.node_teid);
  ExpectSameTree();

  const std::uint32_t agg_teid = agg_node->info.node_teid;
  ASSERT_EQ(norl_sched_rm_agg(port_, 10), NORL_SUCCESS) << Log();
  EXPECT_EQ(vsi_node->parent, home);
  EXPECT_EQ(sched().Element(vsi_node->info.node_teid)->parent, home->info.node_teid);
  EXPECT_EQ(sched().Element(agg_teid), nullptr);
  EXPECT_EQ(FirmwareAtLayer(kAggLayer), 1u);
  EXPECT_EQ(norl_get_agg_info(&hw_, 10), nullptr);
  ExpectSameTree();
  EXPECT_EQ(norl_sched_rm_agg(port_, 10), NORL_ERR_DOES_NOT_EXIST);
}

// An aggregator on an empty TC brings its own support node, which goes
// with it; a VSI still under the aggregator without membership keeps it.
NORL_MODEL_TEST(NorlPlace, AggregatorRemovalTakesItsOwnSupportNodes) {
  Load();
  ASSERT_EQ(norl_sched_cfg_agg(port_, 10, NORL_AGG_TYPE_AGG, 0x1), NORL_SUCCESS) << Log();
  EXPECT_EQ(FirmwareAtLayer(2), 1u);
  EXPECT_EQ(FirmwareAtLayer(kAggLayer), 1u);
  ASSERT_EQ(norl_sched_rm_agg(port_, 10), NORL_SUCCESS) << Log();
  EXPECT_EQ(FirmwareAtLayer(2), 0u);
  EXPECT_EQ(FirmwareAtLayer(kAggLayer), 0u);
  ExpectSameTree();

  Place(5, 0);
  ASSERT_EQ(norl_sched_cfg_agg(port_, 10, NORL_AGG_TYPE_AGG, 0x1), NORL_SUCCESS);
  ASSERT_EQ(norl_sched_move_vsi_to_agg(port_, 10, 5, 0x1), NORL_SUCCESS);
  NORL_AGG_INFO* agg = norl_get_agg_info(&hw_, 10);
  ASSERT_NE(agg, nullptr);
  ASSERT_FALSE(norl_list_empty(&agg->agg_vsi_list));
  auto* member = reinterpret_cast<NORL_AGG_VSI_INFO*>(reinterpret_cast<std::uint8_t*>(agg->agg_vsi_list.next) -
                                                      offsetof(NORL_AGG_VSI_INFO, list_entry));
  EXPECT_EQ(member->vsi_handle, 5);
  EXPECT_EQ(member->tc_bitmap[0], 0x1u);
  EXPECT_EQ(member->replay_tc_bitmap[0], 0x1u);
  member->tc_bitmap[0] = 0;  // the membership forgotten, the VSI node still below
  EXPECT_EQ(norl_sched_rm_agg(port_, 10), NORL_ERR_IN_USE);
  EXPECT_NE(norl_get_agg_info(&hw_, 10), nullptr);
  EXPECT_NE(norl_sched_find_agg_node(port_, tc_, 10), nullptr);
  ExpectSameTree();
}

// Moving a VSI to aggregator 0 clears its TC bits in that aggregator's
// entry and frees the entry; missing aggregators and VSIs are refused.
NORL_MODEL_TEST(NorlPlace, MovesToTheDefaultAggregatorLeaveNoEntry) {
  Load();
  Place(5, 1);
  EXPECT_EQ(norl_sched_move_vsi_to_agg(port_, 0, 5, 0x1), NORL_ERR_PARAM);  // aggregator 0 not configured
  ASSERT_EQ(norl_sched_cfg_agg(port_, 0, NORL_AGG_TYPE_AGG, 0x1), NORL_SUCCESS);
  // The default chain's node at the aggregator layer serves aggregator 0.
  EXPECT_EQ(FirmwareAtLayer(kAggLayer), 1u);
  ASSERT_EQ(norl_sched_move_vsi_to_agg(port_, 0, 5, 0x1), NORL_SUCCESS) << Log();
  NORL_AGG_INFO* agg = norl_get_agg_info(&hw_, 0);
  ASSERT_NE(agg, nullptr);
  EXPECT_TRUE(norl_list_empty(&agg->agg_vsi_list));
  EXPECT_EQ(norl_sched_move_vsi_to_agg(port_, 0, 6, 0x1), NORL_ERR_PARAM);
  EXPECT_EQ(norl_sched_cfg_agg(port_, 11, NORL_AGG_TYPE_AGG, 0x2), NORL_ERR_CFG);  // no TC 1 node
  ExpectSameTree();
}

// An aggregator keeps its VSI membership across a lost firmware tree: after
// the bitmaps are reset and the tree is loaded again, the replay rebuilds
// the aggregator node and puts the VSI back under it.
NORL_MODEL_TEST(NorlPlace, ReplayRebuildsAggregatorAndMembership) {
  Load();
  Place(5, 1);
  ASSERT_EQ(norl_sched_cfg_agg(port_, 10, NORL_AGG_TYPE_AGG, 0x1), NORL_SUCCESS);
  ASSERT_EQ(norl_sched_cfg_agg(port_, 12, NORL_AGG_TYPE_AGG, 0x1), NORL_SUCCESS);
  ASSERT_EQ(norl_sched_move_vsi_to_agg(port_, 10, 5, 0x1), NORL_SUCCESS);

  // The firmware loses what the function added; software starts again.
  norl_sched_clear_port(port_);
  datapath().Reset(false);
  for (auto& n : vsi_[5].sched.vsi_node) n = nullptr;
  vsi_[5].sched.max_lanq[0] = 0;
  Load();
  EXPECT_EQ(norl_sched_reset_agg_bitmaps(&hw_), NORL_SUCCESS);
  NORL_AGG_INFO* agg = norl_get_agg_info(&hw_, 10);
  ASSERT_NE(agg, nullptr);
  EXPECT_EQ(agg->tc_bitmap[0], 0u);
  Place(5, 1);
  ASSERT_EQ(norl_sched_replay_vsi_agg(&hw_, 5), NORL_SUCCESS) << Log();
  NORL_SCHED_NODE* agg_node = norl_sched_find_agg_node(port_, tc_, 10);
  ASSERT_NE(agg_node, nullptr);
  EXPECT_TRUE(norl_sched_is_in_subtree(&hw_, agg_node, vsi_[5].sched.vsi_node[0]));
  EXPECT_EQ(agg->tc_bitmap[0], 0x1u);
  // The aggregator without VSIs comes back with the replay of all aggregators.
  EXPECT_EQ(norl_sched_find_agg_node(port_, tc_, 12), nullptr);
  EXPECT_EQ(norl_sched_replay_aggs(&hw_), NORL_SUCCESS);
  EXPECT_NE(norl_sched_find_agg_node(port_, tc_, 12), nullptr);
  ExpectSameTree();
  EXPECT_EQ(norl_sched_replay_vsi_agg(&hw_, 6), NORL_ERR_PARAM);
}

}  // namespace
}  // namespace norl_test
