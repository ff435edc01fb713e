// The transmit scheduler tree of the 100G hardware code: the fixed layer
// table and burst encoding, and, against the simulated controller's
// scheduler, loading a port's default topology, adding with overflow to a
// sibling, moving, configuring, suspending, freeing and tearing down. After
// every change the firmware's tree is compared with the software one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_lan_txq.h"
#include "sdk/oxa/adapters/module7/norl_osdep.h"
#include "sdk/oxa/adapters/module7/norl_sched.h"
#include "sdk/oxa/adapters/module7/norl_switch.h"
#include "sdk/oxa/adapters/module7/tests/norl_model_device.h"
#include "sdk/oxa/adapters/module7/tests/norl_sched_fixture.h"
#include "sdk/oxa/adapters/module7/tests/norl_test_rig.h"
#include "sim/devices/norl_datapath.h"
#include "sim/devices/norl_model.h"
#include "sim/devices/norl_scheduler.h"

namespace norl_test {
namespace {

// ---- layer table, burst size, bit arrays ----

struct LayerRowCase {
  // The nodes value is expected twice in a row, in the words at offsets 2 and 4; the other four
  // are each compared once, at 10, 12, 14 and 16.
  std::uint16_t nodes, sibl, cir, eir, srl;
};

TEST(NorlSchedTable, TheLayerTableIsBuiltOnceFromTheFixedValues) {
  NORL_HW hw{};
  ASSERT_EQ(norl_sched_init_layer_props(&hw), NORL_SUCCESS);
  EXPECT_EQ(hw.num_tx_sched_layers, 9);
  EXPECT_EQ(hw.num_tx_sched_phys_layers, 9);
  EXPECT_EQ(hw.flattened_layers, 0);
  EXPECT_EQ(hw.max_cgds, 8);
  // Layers 0 to 7 take eight children per node. Layer 8 is the bottom of the tree, so its limit is
  // 0.
  for (int layer = 0; layer < 8; ++layer) EXPECT_EQ(hw.max_children[layer], 8) << layer;
  EXPECT_EQ(hw.max_children[8], 0);
  const LayerRowCase rows[9] = {{21, 8, 21, 21, 21},     {64, 8, 32, 32, 21},     {128, 8, 32, 32, 21},
                                {256, 8, 32, 32, 21},    {512, 8, 64, 64, 21},    {1024, 8, 128, 128, 21},
                                {2048, 8, 256, 256, 21}, {4096, 8, 512, 512, 21}, {16384, 8, 1024, 1024, 21}};
  ASSERT_NE(hw.layer_info, nullptr);
  // The table is read as raw bytes, so the offsets themselves are checked and a reordered or
  // repacked struct fails here. Words are low byte first: the bytes 0x00 0x40 read as 0x4000,
  // which is 16384.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(hw.layer_info);
  auto u16 = [bytes](std::size_t at) { return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8)); };
  for (std::size_t i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    // Rows are 32 bytes apart, so the last one, for layer 8, starts at byte 256.
    const std::size_t at = 32 * i;
    // The first byte of a row counts layers from 1 while the array index counts from 0: row 0
    // holds 1 and row 8 holds 9.
    EXPECT_EQ(bytes[at], i + 1);
    EXPECT_EQ(u16(at + 2), rows[i].nodes);
    EXPECT_EQ(u16(at + 4), rows[i].nodes);
    EXPECT_EQ(u16(at + 10), rows[i].sibl);
    EXPECT_EQ(u16(at + 12), rows[i].cir);
    EXPECT_EQ(u16(at + 14), rows[i].eir);
    EXPECT_EQ(u16(at + 16), rows[i].srl);
  }
  // A second call must succeed and keep the table it finds. A new allocation would leave earlier
  // users of the pointer with a stale one and lose the first table.
  NORL_SCHED_LAYER_PROPS* first = hw.layer_info;
  ASSERT_EQ(norl_sched_init_layer_props(&hw), NORL_SUCCESS);
  EXPECT_EQ(hw.layer_info, first);
  // Cleanup resets the counts along with the pointer, so no layer count survives without a table
  // behind it.
  norl_sched_cleanup_all(&hw);
  EXPECT_EQ(hw.layer_info, nullptr);
  EXPECT_EQ(hw.num_tx_sched_layers, 0);
  EXPECT_EQ(hw.max_cgds, 0);
}

TEST(NorlSchedTable, DerivedLayersFollowTheEntryPoint) {
  NORL_HW hw{};
  ASSERT_EQ(norl_sched_init_layer_props(&hw), NORL_SUCCESS);
  struct Case {
    std::uint8_t entry, qgrp, vsi, agg;
  };
  // The queue group layer stays at 7 for these entry points. The VSI layer is the larger of 5 and
  // the entry point, the aggregator layer the larger of 3 and the entry point: entry 4 gives 7, 5
  // and 4, entry 6 gives 7, 6 and 6.
  for (const Case c : {Case{0, 7, 5, 3}, Case{2, 7, 5, 3}, Case{3, 7, 5, 3}, Case{4, 7, 5, 4}, Case{5, 7, 5, 5},
                       Case{6, 7, 6, 6}}) {
    SCOPED_TRACE(int{c.entry});
    // The entry point is set by hand, as no topology is loaded here; the three getters need just
    // this field and the layer counts from the init call.
    hw.sw_entry_point_layer = c.entry;
    EXPECT_EQ(norl_sched_get_qgrp_layer(&hw), c.qgrp);
    EXPECT_EQ(norl_sched_get_vsi_layer(&hw), c.vsi);
    EXPECT_EQ(norl_sched_get_agg_layer(&hw), c.agg);
  }
  norl_sched_cleanup_all(&hw);
}

TEST(NorlSchedTable, BurstSizesAreRoundedAndEncoded) {
  struct Case {
    std::uint32_t bytes;
    NORL_STATUS status;
    std::uint16_t stored;
  };
  // Small bursts are stored in units of 64 bytes, rounded to the nearest: 95 gives 1, 96 gives 2,
  // 131008 gives 2047 or 0x7FF. 131040 would round to 2048 units, which no longer fits in 11 bits,
  // so it is stored in units of 1024 with bit 11 set: 128 is 0x80, giving 0x880. The largest size,
  // 0x1FFC00, is 2047 such units, hence 0xFFF.
  const Case cases[] = {
      {64, NORL_SUCCESS, 1},           {95, NORL_SUCCESS, 1},        {96, NORL_SUCCESS, 2},
      {15360, NORL_SUCCESS, 240},      {131008, NORL_SUCCESS, 0x7FF}, {131009, NORL_SUCCESS, 0x7FF},
      {131040, NORL_SUCCESS, 0x880},   {0x1FFC00, NORL_SUCCESS, 0xFFF}, {0x1FFBFF, NORL_SUCCESS, 0xFFF},
      {63, NORL_ERR_PARAM, 0x1234},    {0x1FFC01, NORL_ERR_PARAM, 0x1234},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    NORL_HW hw{};
    // The field starts with a value that none of the accepted sizes produces, so the two refused
    // sizes, 63 and 0x1FFC01, show that an error leaves the old setting in place.
    hw.max_burst_size = 0x1234;
    EXPECT_EQ(norl_sched_set_max_burst(&hw, c.bytes), c.status);
    EXPECT_EQ(hw.max_burst_size, c.stored);
  }
}

TEST(NorlSchedTable, BitArraysAndRounding) {
  std::uint32_t map[2] = {0, 0};
  // With no bit set the search returns the bit count itself, so callers must compare the result
  // with the count before using it as an index.
  EXPECT_EQ(norl_sched_bits_first(map, 40), 40u);
  EXPECT_FALSE(norl_sched_bits_any(map, 40));
  // Bit 35 is bit 3 of the second 32-bit word, which is why map[1] becomes 0x8.
  norl_sched_bit_set(map, 35);
  EXPECT_TRUE(norl_sched_bit_test(map, 35));
  EXPECT_EQ(map[1], 0x8u);
  EXPECT_EQ(norl_sched_bits_first(map, 40), 35u);
  // The count is exclusive: 35 covers bits 0 to 34, so the bit set at 35 is not seen.
  EXPECT_FALSE(norl_sched_bits_any(map, 35));
  // The copy takes the last word only up to the bit count.
  std::uint32_t dst[2] = {0, 0xFFFFFFF0u};
  const std::uint32_t src[2] = {0x12345678u, 0x5u};
  // 34 bits are the whole first word and the low two bits of the second. From 0x5 only 0x1 is
  // taken, and the other 30 bits of the destination stay, turning 0xFFFFFFF0 into 0xFFFFFFF1.
  norl_sched_bits_copy(dst, src, 34);
  EXPECT_EQ(dst[0], 0x12345678u);
  EXPECT_EQ(dst[1], 0xFFFFFFF1u);
  EXPECT_TRUE(norl_sched_bits_equal(dst, src, 34));
  // Bit 34 is set in src (0x5) but clear in dst (0x...F1), so widening the comparison by one bit
  // makes the arrays differ.
  EXPECT_FALSE(norl_sched_bits_equal(dst, src, 35));
  norl_sched_bit_clear(map, 35);
  EXPECT_EQ(map[1], 0u);
  // Clearing works on whole words, unlike the copy: a count of 40 reaches eight bits into the
  // second word, yet all 32 of its bits become zero.
  norl_sched_bits_clear_all(dst, 40);
  EXPECT_EQ(dst[1], 0u);
  // Division rounds to the nearest whole number: 3.5 becomes 4 and 1.67 becomes 2.
  EXPECT_EQ(norl_sched_div_round(7, 2), 4u);
  EXPECT_EQ(norl_sched_div_round(5, 3), 2u);
  // 95 lies nearer to 64 than to 128; 96 is exactly halfway and goes up.
  EXPECT_EQ(norl_sched_round_to_multiple(95, 64), 64u);
  EXPECT_EQ(norl_sched_round_to_multiple(96, 64), 128u);
}

// A topology answer of random bytes is refused or loaded, never read past
// its buffer, and a refused one leaves no tree.
class NorlSchedRandom : public NorlTest {};

TEST_F(NorlSchedRandom, ARandomTopologyAnswerLeavesATreeOrNone) {
  OpenAdminQueue();
  NORL_PORT_INFO port{};
  port.hw = &hw_;
  hw_.port_info = &port;
  hw_.txrx_mode = 1;
  ASSERT_EQ(norl_sched_init_layer_props(&hw_), NORL_SUCCESS);
  // The seeds are fixed, so a failing answer can be reproduced by its seed. Knobs are cleared on
  // each round to leave one random answer in force at a time.
  for (std::uint64_t seed = 1; seed <= 24; ++seed) {
    dev().ClearKnobs();
    dev().AddKnob(RandomAnswers(NORL_AQC_OPC_GET_DFLT_TOPO, seed));
    const NORL_STATUS status = norl_sched_load_port_topology(&port);
    if (status != NORL_SUCCESS) {
      EXPECT_EQ(port.root, nullptr);
      EXPECT_EQ(port.port_state, 0);
    }
    // Clearing runs after a refused load as well as after a good one, so it has to accept a port
    // without a tree. It also gives the next seed an empty port to start from.
    norl_sched_clear_port(&port);
    EXPECT_EQ(port.root, nullptr);
  }
  dev().ClearKnobs();
  norl_sched_cleanup_all(&hw_);
  // The port is a local of this test while hw_ belongs to the fixture, so the pointer is dropped
  // before the port goes out of scope.
  hw_.port_info = nullptr;
}

// ---- the tree against the simulated controller ----

class NorlSched : public NorlSchedTreeTest {
 protected:
  void SetKnobs(const sim::NorlSchedKnobs& knobs) { sched().SetKnobs(knobs); }

  // Has to run before Add and SiblingList, which both work on the tc_ it sets.
  void Load() {
    ASSERT_EQ(norl_sched_load_port_topology(port_), NORL_SUCCESS) << Log();
    tc_ = norl_sched_get_tc_node(port_, 0);
    ASSERT_NE(tc_, nullptr);
  }

  // The firmware holds exactly the software tree, record for record.
  void ExpectSameTree() {
    // Two separate comparisons: the fixture's dumps of both trees against each other, then the
    // hardware code's own check, which reports a record that differs from the firmware's.
    EXPECT_EQ(SoftwareTree(), FirmwareTree());
    EXPECT_TRUE(norl_sched_check_tree(&hw_, port_->root)) << Log();
  }

  // count generic nodes under parent at its next layer; their TEIDs.
  std::vector<std::uint32_t> Add(NORL_SCHED_NODE* parent, std::uint16_t count) {
    std::uint16_t added = 0;
    std::uint32_t first = 0;
    // The target layer is one below the parent's: under the TC node at layer 1 the new nodes land
    // at layer 2.
    EXPECT_EQ(norl_sched_add_elems(port_, tc_, parent, static_cast<std::uint8_t>(parent->tx_sched_layer + 1), count,
                                   &added, &first),
              NORL_SUCCESS)
        << Log();
    EXPECT_EQ(added, count);
    std::vector<std::uint32_t> teids;
    // New nodes are appended, so the batch is the last count entries of the parent's children.
    // With three children before and two added, the loop covers indexes 3 and 4.
    for (std::uint8_t i = static_cast<std::uint8_t>(parent->num_children - count); i < parent->num_children; ++i) {
      teids.push_back(parent->children[i]->info.node_teid);
    }
    if (!teids.empty()) EXPECT_EQ(first, teids.front());
    return teids;
  }
  // A TEID outlives a change of the tree better than a node pointer does, so tests keep TEIDs and
  // look the node up again. An unknown TEID gives null and a log line.
  NORL_SCHED_NODE* Node(std::uint32_t teid) { return norl_sched_find_node(port_, teid); }
  // Counts what the device has seen since the last ClearCommands, so a test clears first to count
  // one operation alone.
  std::size_t Sent(std::uint16_t opcode) {
    std::size_t n = 0;
    for (const SeenCommand& c : dev().Commands()) n += c.desc.opcode == opcode;
    return n;
  }
  // Follows the chain that links all nodes of one layer under the TC, across their parents. It
  // shows whether adding and freeing keep the chain complete and in order, which the children
  // arrays alone would not.
  std::vector<std::uint32_t> SiblingList(std::uint8_t layer) {
    std::vector<std::uint32_t> teids;
    for (NORL_SCHED_NODE* n = norl_sched_layer_first(port_, tc_, layer); n != nullptr; n = n->sibling) {
      teids.push_back(n->info.node_teid);
    }
    return teids;
  }

};

NORL_MODEL_TEST(NorlSched, LoadingKeepsRootAndTcsAndDropsTheDefaultBranchBelowThem) {
  // Taken before the load, because the load deletes most of these elements and their TEIDs are
  // needed afterwards.
  const sim::NorlSchedTopology before = sched().Topology(0);
  ASSERT_EQ(before.branches.size(), 1u);
  const std::vector<sim::NorlSchedElement>& branch = before.branches[0];
  ASSERT_EQ(branch.size(), 9u);
  ASSERT_EQ(branch[8].type(), sim::kNorlSchedLeaf);
  Load();
  EXPECT_EQ(hw_.sw_entry_point_layer, 2);
  EXPECT_EQ(port_->port_state, 1);
  // The branch ends in a leaf: the element before it is the last node.
  EXPECT_EQ(port_->last_node_teid, branch[7].teid);
  ASSERT_NE(port_->root, nullptr);
  EXPECT_EQ(port_->root->info.node_teid, branch[0].teid);
  EXPECT_EQ(port_->root->info.data.elem_type, NORL_AQC_ELEM_TYPE_ROOT_PORT);
  ASSERT_EQ(port_->root->num_children, 1);
  EXPECT_EQ(tc_->info.node_teid, branch[1].teid);
  EXPECT_EQ(tc_->info.data.elem_type, NORL_AQC_ELEM_TYPE_TC);
  EXPECT_EQ(tc_->tx_sched_layer, 1);
  EXPECT_EQ(tc_->num_children, 0);
  ExpectSameTree();
  EXPECT_EQ(FirmwareTree().size(), 2u);
  // Layers 2 to 8 are the seven elements that the load deletes, leaving the root and the TC out of
  // the nine.
  for (std::size_t layer = 2; layer < 9; ++layer) EXPECT_EQ(sched().Element(branch[layer].teid), nullptr) << layer;
}

NORL_MODEL_TEST(NorlSched, EveryTrafficClassBranchHangsUnderTheOneRoot) {
  sim::NorlSchedKnobs knobs;
  // 0x5 has bits 0 and 2 set, so the topology answer carries two branches. Both begin with the
  // same root, which must be created once and not once per branch.
  knobs.traffic_classes = 0x5;
  SetKnobs(knobs);
  Load();
  ASSERT_EQ(port_->root->num_children, 2);
  ExpectSameTree();
  // Only the first branch's default elements below its TC go; the second
  // TC keeps its entry point and everything below it.
  EXPECT_EQ(port_->root->children[0]->num_children, 0);
  ASSERT_EQ(port_->root->children[1]->num_children, 1);
  EXPECT_EQ(port_->root->children[1]->children[0]->info.data.elem_type, NORL_AQC_ELEM_TYPE_ENTRY_POINT);
  // Ten elements: the root, the bare first TC, the second TC and the seven elements still below
  // it.
  EXPECT_EQ(FirmwareTree().size(), 10u);
}

NORL_MODEL_TEST(NorlSched, UnexpectedTopologyCountsLeaveNoTree) {
  struct Case {
    int branches;
    int elements;
    const char* line;
  };
  // Each row gives one bad count and leaves the other, written as -1, unforced, so that exactly
  // one of the two checks is exercised. 0 and 9 branches are refused, as are 0 and 10 elements.
  for (const Case& c : {Case{9, -1, "num_branches unexpected 9\n"}, Case{0, -1, "num_branches unexpected 0\n"},
                        Case{-1, 0, "num_elems unexpected 0\n"}, Case{-1, 10, "num_elems unexpected 10\n"}}) {
    SCOPED_TRACE(c.line);
    sim::NorlSchedKnobs knobs;
    knobs.topology_branches = c.branches;
    knobs.topology_elements = c.elements;
    SetKnobs(knobs);
    // The log and the command list are emptied on every round, so the counts below belong to this
    // load alone.
    ClearLog();
    dev().ClearCommands();
    EXPECT_EQ(norl_sched_load_port_topology(port_), NORL_ERR_PARAM);
    EXPECT_EQ(Count(Log(), c.line), 1) << Log();
    EXPECT_EQ(port_->root, nullptr);
    EXPECT_EQ(port_->port_state, 0);
    // Nothing was queried or deleted.
    EXPECT_EQ(dev().Commands().size(), 1u);
    EXPECT_EQ(FirmwareTree().size(), 9u);
  }
}

NORL_MODEL_TEST(NorlSched, ALeafEndingTheFirstBranchIsSkippedOnlyBeyondTwoElements) {
  // Both lengths end with branch[1] as the last node, for different reasons. With three elements
  // the leaf at index 2 is skipped and the one before it is taken; with two, the leaf at index 1
  // is itself taken.
  for (const int elements : {3, 2}) {
    SCOPED_TRACE(elements);
    sim::NorlSchedKnobs knobs;
    knobs.topology_elements = elements;
    knobs.topology_leaf_last = true;
    SetKnobs(knobs);
    const std::vector<sim::NorlSchedElement> branch = sched().Topology(0).branches[0];
    ASSERT_EQ(branch.size(), static_cast<std::size_t>(elements));
    ASSERT_EQ(branch.back().type(), sim::kNorlSchedLeaf);
    // Zeroed so that the value left by the previous round cannot satisfy the check.
    port_->last_node_teid = 0;
    // The leaf's parent is not part of the shortened answer: the load fails
    // when it reaches it, after taking the last node.
    EXPECT_EQ(norl_sched_load_port_topology(port_), NORL_ERR_PARAM);
    EXPECT_EQ(port_->last_node_teid, branch[1].teid);
    EXPECT_EQ(port_->root, nullptr);
  }
}

NORL_MODEL_TEST(NorlSched, AddingBeyondAParentsRoomSpillsOverToItsSibling) {
  Load();
  const std::vector<std::uint32_t> pair = Add(tc_, 2);
  ASSERT_EQ(pair.size(), 2u);
  EXPECT_EQ(SiblingList(2), pair);
  NORL_SCHED_NODE* a = Node(pair[0]);
  NORL_SCHED_NODE* b = Node(pair[1]);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->info.data.elem_type, NORL_AQC_ELEM_TYPE_SE_GENERIC);
  EXPECT_EQ(a->tx_sched_layer, 2);
  Add(a, 3);

  std::uint32_t first = 0;
  std::uint16_t added = 0;
  // a holds three children and has room for five more. Of the ten asked for, five go under a and
  // the other five under its sibling b, and added reports the sum of both batches.
  ASSERT_EQ(norl_sched_add_nodes_to_layer(port_, tc_, a, 3, 10, &first, &added), NORL_SUCCESS) << Log();
  EXPECT_EQ(added, 10);
  EXPECT_EQ(a->num_children, 8);
  EXPECT_EQ(b->num_children, 5);
  EXPECT_EQ(sched().Children(a->info.node_teid).size(), 8u);
  EXPECT_EQ(sched().Children(b->info.node_teid).size(), 5u);
  // The first TEID is the first of the batch under the parent itself.
  EXPECT_EQ(first, a->children[3]->info.node_teid);
  EXPECT_EQ(SiblingList(3).size(), 13u);
  EXPECT_EQ(SiblingList(3).back(), b->children[4]->info.node_teid);
  ExpectSameTree();

  // Under the TC node itself there is no sibling to spill over to.
  dev().ClearCommands();
  // The TC node holds two of its eight children, so seven more cannot fit. The whole request is
  // refused: the six that would fit are not added either, and no command is sent.
  EXPECT_EQ(norl_sched_add_nodes_to_layer(port_, tc_, tc_, 2, 7, &first, &added), NORL_ERR_CFG);
  EXPECT_EQ(added, 0);
  // Below the entry point only.
  EXPECT_EQ(norl_sched_add_nodes_to_layer(port_, tc_, tc_, 1, 1, &first, &added), NORL_ERR_PARAM);
  EXPECT_EQ(Sent(NORL_AQC_OPC_ADD_SCHED_ELEMS), 0u);
  // Asking for zero nodes is a success that changes nothing.
  EXPECT_EQ(norl_sched_add_nodes_to_layer(port_, tc_, tc_, 2, 0, &first, &added), NORL_SUCCESS);
  ExpectSameTree();
}

NORL_MODEL_TEST(NorlSched, AFirmwareRefusalOfAnAddLeavesTheTreeAlone) {
  Load();
  NORL_SCHED_NODE* a = Node(Add(tc_, 1).at(0));
  ASSERT_NE(a, nullptr);
  Add(a, 8);
  // The firmware takes no ninth child.
  std::uint32_t first = 0;
  std::uint16_t added = 0;
  ClearLog();
  // Calling norl_sched_add_elems directly bypasses the overflow to a sibling, so the ninth child
  // really reaches the firmware. The error must come back before a node is created in the software
  // tree.
  EXPECT_EQ(norl_sched_add_elems(port_, tc_, a, 3, 1, &added, &first), NORL_ERR_CFG);
  EXPECT_EQ(Count(Log(), "add node failed FW Error 16\n"), 1) << Log();
  EXPECT_EQ(added, 0);
  EXPECT_EQ(a->num_children, 8);
  EXPECT_EQ(SiblingList(3).size(), 8u);
  ExpectSameTree();
}

NORL_MODEL_TEST(NorlSched, AFullParentTakesNoFurtherNode) {
  Load();
  NORL_SCHED_NODE* a = Node(Add(tc_, 1).at(0));
  ASSERT_NE(a, nullptr);
  const std::vector<std::uint32_t> children = Add(a, 8);
  // An element naming the full parent is refused before anything is stored.
  NORL_SCHED_ELEM_INFO info{};
  info.parent_teid = a->info.node_teid;
  // The TEID belongs to an element the firmware does hold, so the full parent is the reason for
  // the refusal. The empty command list shows that the room is checked before the element is read
  // back.
  info.node_teid = children[0];
  dev().ClearCommands();
  EXPECT_EQ(norl_sched_add_node(port_, 3, &info), NORL_ERR_CFG);
  EXPECT_EQ(a->num_children, 8);
  EXPECT_TRUE(dev().Commands().empty());
  ExpectSameTree();
}

NORL_MODEL_TEST(NorlSched, AMoveNeverFillsAParentToItsMaximum) {
  Load();
  const std::vector<std::uint32_t> pair = Add(tc_, 2);
  NORL_SCHED_NODE* a = Node(pair[0]);
  NORL_SCHED_NODE* b = Node(pair[1]);
  Add(a, 7);
  const std::vector<std::uint32_t> moving = Add(b, 2);
  dev().ClearCommands();
  // a has seven children, so one more would make eight, the maximum. A move is refused at that
  // point although an add may fill the last place, and the refusal comes before a command is sent.
  EXPECT_EQ(norl_sched_move_nodes(port_, a, 1, &moving[0]), NORL_ERR_AQ_FULL);
  EXPECT_EQ(Sent(NORL_AQC_OPC_MOVE_SCHED_ELEMS), 0u);

  // With room for it, the node moves in the firmware and in the tree.
  norl_sched_free_node(port_, a->children[6]);
  ASSERT_EQ(a->num_children, 6);
  ASSERT_EQ(norl_sched_move_nodes(port_, a, 1, &moving[0]), NORL_SUCCESS) << Log();
  NORL_SCHED_NODE* moved = Node(moving[0]);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->parent, a);
  EXPECT_EQ(moved->info.parent_teid, a->info.node_teid);
  // The moved node is appended at the end of its new parent, while the old parent closes the gap:
  // moving[1] slides from index 1 to 0.
  EXPECT_EQ(a->children[6], moved);
  ASSERT_EQ(b->num_children, 1);
  EXPECT_EQ(b->children[0]->info.node_teid, moving[1]);
  EXPECT_EQ(sched().Element(moving[0])->parent, a->info.node_teid);
  ExpectSameTree();

  // Neither an unknown TEID nor a count of zero is a valid move; both give the parameter error.
  const std::uint32_t unknown = 0x7777;
  EXPECT_EQ(norl_sched_move_nodes(port_, b, 1, &unknown), NORL_ERR_PARAM);
  EXPECT_EQ(norl_sched_move_nodes(port_, b, 0, &unknown), NORL_ERR_PARAM);
}

NORL_MODEL_TEST(NorlSched, FreeingASubtreeDeletesItsElementsChildrenFirst) {
  Load();
  const std::vector<std::uint32_t> pair = Add(tc_, 2);
  NORL_SCHED_NODE* a = Node(pair[0]);
  const std::vector<std::uint32_t> below = Add(a, 3);
  Add(Node(pair[1]), 1);
  dev().ClearCommands();
  norl_sched_free_node(port_, a);
  for (std::uint32_t teid : below) EXPECT_EQ(sched().Element(teid), nullptr);
  EXPECT_EQ(sched().Element(pair[0]), nullptr);
  // One delete command per element: three children and then the node itself. The firmware has to
  // lose the children first, since they hang under the node.
  EXPECT_EQ(Sent(NORL_AQC_OPC_DELETE_SCHED_ELEMS), 4u);
  // The last delete names the freed node under the TC.
  const SeenCommand& last = dev().Commands().back();
  // A delete of one element takes 12 bytes: the parent's TEID in the first four, and the element's
  // own TEID from byte 8.
  ASSERT_EQ(last.buffer.size(), 12u);
  std::uint32_t parent = 0;
  std::uint32_t teid = 0;
  std::memcpy(&parent, &last.buffer[0], 4);
  std::memcpy(&teid, &last.buffer[8], 4);
  EXPECT_EQ(parent, tc_->info.node_teid);
  EXPECT_EQ(teid, pair[0]);
  // The freed node was the head of its layer's chain, so the head has to move on to the second
  // node. One layer down only the child of that second node remains.
  EXPECT_EQ(SiblingList(2), std::vector<std::uint32_t>{pair[1]});
  EXPECT_EQ(SiblingList(3).size(), 1u);
  ExpectSameTree();
}

NORL_MODEL_TEST(NorlSched, AFreedNodeGoesEvenWhenTheFirmwareKeepsItsElement) {
  // The load deletes the default leaf and the six elements above it; the
  // next delete is refused.
  sim::NorlSchedKnobs knobs;
  // The 7 lets the load's own deletes through, so the refusal hits the next one; 12 is the
  // firmware error that appears in the log line.
  knobs.refuse.push_back({NORL_AQC_OPC_DELETE_SCHED_ELEMS, 12, 7, 1});
  SetKnobs(knobs);
  Load();
  EXPECT_EQ(FirmwareTree().size(), 2u);
  const std::uint32_t teid = Add(tc_, 1).at(0);
  ClearLog();
  norl_sched_free_node(port_, Node(teid));
  EXPECT_EQ(Count(Log(), "remove node failed FW error 12\n"), 1) << Log();
  EXPECT_EQ(tc_->num_children, 0);
  EXPECT_TRUE(SiblingList(2).empty());
  // The two trees now differ on purpose, so ExpectSameTree is not called here.
  EXPECT_NE(sched().Element(teid), nullptr);
}

NORL_MODEL_TEST(NorlSched, ConfiguringKeepsTheElementTypeAndTakesTheDataSent) {
  Load();
  NORL_SCHED_NODE* a = Node(Add(tc_, 1).at(0));
  // Starting from a copy of the node's record keeps the fields this test does not change as the
  // firmware knows them.
  NORL_SCHED_ELEM_INFO info = a->info;
  info.data.generic = 0x6;
  info.data.cir_bw.bw_alloc = 9;
  dev().ClearCommands();
  ASSERT_EQ(norl_sched_cfg_elem(&hw_, a, &info), NORL_SUCCESS) << Log();
  ASSERT_EQ(dev().Commands().size(), 1u);
  const std::vector<std::uint8_t>& sent = dev().Commands()[0].buffer;
  ASSERT_EQ(sent.size(), 24u);
  // Parent, type and flags are reserved in the command.
  EXPECT_EQ(sent[0] | sent[1] | sent[2] | sent[3], 0);
  EXPECT_EQ(sent[8], 0);
  // The element data begins at byte 8 of the record with the type, which puts the generic byte at
  // 10. The same byte is data[2] in the simulated element below.
  EXPECT_EQ(sent[10], 0x6);
  // The command carried type 0, but the stored record must keep the node's real type; copying the
  // sent buffer over it would lose that.
  EXPECT_EQ(a->info.data.elem_type, NORL_AQC_ELEM_TYPE_SE_GENERIC);
  EXPECT_EQ(a->info.data.generic, 0x6);
  EXPECT_EQ(a->info.data.cir_bw.bw_alloc, 9);
  EXPECT_EQ(sched().Element(a->info.node_teid)->data[2], 0x6);
  ExpectSameTree();

  // A profile the firmware does not hold is refused: nothing changes.
  info.data.generic = 0x8;
  info.data.valid_sections |= NORL_AQC_ELEM_VALID_CIR;
  // No profile 77 was ever added. The software record is updated only after the firmware accepts,
  // so the generic value stays 0x6 and the profile index 0.
  info.data.cir_bw.bw_profile_idx = 77;
  EXPECT_EQ(norl_sched_cfg_elem(&hw_, a, &info), NORL_ERR_CFG);
  EXPECT_EQ(Count(Log(), "Config sched elem error\n"), 1);
  EXPECT_EQ(a->info.data.generic, 0x6);
  EXPECT_EQ(a->info.data.cir_bw.bw_profile_idx, 0);
  ExpectSameTree();
}

NORL_MODEL_TEST(NorlSched, SuspendAndResumeReachTheFirmware) {
  Load();
  const std::vector<std::uint32_t> pair = Add(tc_, 2);
  ASSERT_EQ(norl_sched_suspend_resume_elems(&hw_, 2, pair.data(), true), NORL_SUCCESS) << Log();
  EXPECT_TRUE(sched().Element(pair[0])->suspended);
  EXPECT_TRUE(sched().Element(pair[1])->suspended);
  // Resuming the second element alone shows that the command acts on the TEIDs listed and leaves
  // the first one suspended.
  ASSERT_EQ(norl_sched_suspend_resume_elems(&hw_, 1, &pair[1], false), NORL_SUCCESS) << Log();
  EXPECT_TRUE(sched().Element(pair[0])->suspended);
  EXPECT_FALSE(sched().Element(pair[1])->suspended);

  const std::uint32_t unknown = 0x777;
  EXPECT_EQ(norl_sched_suspend_resume_elems(&hw_, 1, &unknown, false), NORL_ERR_AQ_ERROR);
  EXPECT_EQ(Count(Log(), "suspend/resume failed\n"), 1);
  EXPECT_TRUE(sched().Element(pair[0])->suspended);
  // An answer that processed fewer than asked is no success.
  Knob fewer;
  fewer.opcode = NORL_AQC_OPC_RESUME_SCHED_ELEMS;
  // Bytes 18 and 19 of the answer hold the number of elements processed, low byte first. It is
  // patched to 1 while two were asked for, so the command succeeds but the count does not match.
  fewer.patches = {{18, {1, 0}}};
  dev().AddKnob(fewer);
  EXPECT_EQ(norl_sched_suspend_resume_elems(&hw_, 2, pair.data(), false), NORL_ERR_CFG);
  EXPECT_EQ(Count(Log(), "suspend/resume failed\n"), 2);
  dev().ClearKnobs();
}

NORL_MODEL_TEST(NorlSched, AQueryAnsweringNoElementIsAFailure) {
  Load();
  NORL_SCHED_ELEM_INFO info{};
  ASSERT_EQ(norl_query_sched_elem(&hw_, tc_->info.node_teid, &info), NORL_SUCCESS);
  // The whole record is compared, so the copy kept in the tree must equal a fresh query byte for
  // byte.
  EXPECT_EQ(std::memcmp(&info, &tc_->info, sizeof(info)), 0);
  Knob none;
  none.opcode = NORL_AQC_OPC_GET_SCHED_ELEMS;
  none.patches = {{18, {0, 0}}};
  dev().AddKnob(none);
  EXPECT_EQ(norl_query_sched_elem(&hw_, tc_->info.node_teid, &info), NORL_ERR_CFG);
  EXPECT_EQ(Count(Log(), "query element failed\n"), 1);
  // A node whose element cannot be read back is not mirrored.
  NORL_SCHED_ELEM_INFO element = tc_->info;
  // Adding a node reads its element back from the firmware first. While that query reports zero
  // elements the add fails, and the root keeps its single child.
  EXPECT_EQ(norl_sched_add_node(port_, 1, &element), NORL_ERR_CFG);
  EXPECT_EQ(port_->root->num_children, 1);
  dev().ClearKnobs();
}

NORL_MODEL_TEST(NorlSched, LookupAndSubtreeTest) {
  Load();
  const std::vector<std::uint32_t> pair = Add(tc_, 2);
  NORL_SCHED_NODE* a = Node(pair[0]);
  NORL_SCHED_NODE* b = Node(pair[1]);
  NORL_SCHED_NODE* a1 = Node(Add(a, 1).at(0));
  NORL_SCHED_NODE* a11 = Node(Add(a1, 1).at(0));
  NORL_SCHED_NODE* b1 = Node(Add(b, 1).at(0));
  ASSERT_NE(a11, nullptr);
  EXPECT_EQ(norl_sched_find_node_in_tree(port_->root, a11->info.node_teid), a11);
  // The search covers only the subtree under the node it is given: a11 hangs under a, so starting
  // from b finds nothing.
  EXPECT_EQ(norl_sched_find_node_in_tree(b, a11->info.node_teid), nullptr);
  EXPECT_TRUE(norl_sched_is_in_subtree(&hw_, tc_, a11));
  EXPECT_TRUE(norl_sched_is_in_subtree(&hw_, a, a11));
  EXPECT_FALSE(norl_sched_is_in_subtree(&hw_, b, a11));
  EXPECT_FALSE(norl_sched_is_in_subtree(&hw_, a, b1));
  // The relation has a direction: the first node is the ancestor, so a node does not contain its
  // own grandparent.
  EXPECT_FALSE(norl_sched_is_in_subtree(&hw_, a11, a));
  ClearLog();
  EXPECT_EQ(norl_sched_find_node(port_, 0x12345), nullptr);
  EXPECT_EQ(Count(Log(), "Node not found for teid=0x12345\n"), 1);
  // A record that differs from the firmware's fails the check.
  a1->info.data.generic ^= 0x2;
  EXPECT_FALSE(norl_sched_check_tree(&hw_, port_->root));
  EXPECT_EQ(Count(Log(), "Node mismatch for teid=0x" + [&] {
                  char text[16];
                  std::snprintf(text, sizeof(text), "%x", a1->info.node_teid);
                  return std::string(text);
                }() + "\n"),
            1);
  a1->info.data.generic ^= 0x2;
  EXPECT_TRUE(norl_sched_check_tree(&hw_, port_->root));
}

NORL_MODEL_TEST(NorlSched, TearDownLeavesNoVsiPointingIntoTheFreedTree) {
  Load();
  NORL_SCHED_NODE* a = Node(Add(tc_, 1).at(0));
  NORL_SCHED_NODE* b = Node(Add(a, 1).at(0));
  NORL_VSI_CTX ctx{};
  ctx.sched.vsi_node[0] = b;
  ctx.sched.vsi_node2[0] = b;
  ctx.sched.max_lanq[0] = 4;
  ctx.sched.bw_t_info[0].cir = 5000;
  ctx.sched.bw_t_info[0].bitmap = 0x2;
  // A node of another tree is not this port's to forget.
  NORL_SCHED_NODE elsewhere{};
  ctx.sched.vsi_node[1] = &elsewhere;
  ctx.sched.max_lanq[1] = 2;
  norl_store_vsi_ctx(&hw_, 3, &ctx);
  norl_sched_cleanup_all(&hw_);
  EXPECT_EQ(ctx.sched.vsi_node[0], nullptr);
  EXPECT_EQ(ctx.sched.vsi_node2[0], nullptr);
  EXPECT_EQ(ctx.sched.max_lanq[0], 0);
  // What is replayed stays.
  EXPECT_EQ(ctx.sched.bw_t_info[0].cir, 5000u);
  EXPECT_EQ(ctx.sched.bw_t_info[0].bitmap, 0x2u);
  EXPECT_EQ(ctx.sched.vsi_node[1], &elsewhere);
  EXPECT_EQ(ctx.sched.max_lanq[1], 2);
  // The switch code works on ctx itself, a local of this test, so the entry is dropped before ctx
  // goes out of scope.
  norl_forget_vsi_ctx(&hw_, 3);
}

NORL_MODEL_TEST(NorlSched, TearDownRemovesAddedElementsAndEveryProfile) {
  Load();
  NORL_SCHED_NODE* a = Node(Add(tc_, 1).at(0));
  Add(a, 2);
  // Two CIR profiles at layer 2, one of them pointed at by the node.
  NORL_RL_PROFILE* profiles[2] = {};
  for (int i = 0; i < 2; ++i) {
    // Taken from the hardware code's own allocator because linking the profile into rl_prof_list
    // hands it over to the port; the test does not free it, the teardown drops it.
    profiles[i] = static_cast<NORL_RL_PROFILE*>(norl_malloc(sizeof(NORL_RL_PROFILE)));
    ASSERT_NE(profiles[i], nullptr);
    // Levels count from 1, so the profile for layer 2 carries level 3, as in the layer table.
    profiles[i]->profile.level = 3;
    profiles[i]->profile.flags = 0;
    profiles[i]->profile.max_burst_size = 240;
    // 143 and 144 make the two profiles differ, so the firmware keeps two and not one.
    profiles[i]->profile.rl_multiply = static_cast<std::uint16_t>(143 + i);
    profiles[i]->profile.wake_up_calc = 1826;
    profiles[i]->profile.rl_encode = 4;
    std::uint16_t added = 0;
    ASSERT_EQ(norl_aq_sched_elems_cmd(&hw_, NORL_AQC_OPC_ADD_RL_PROFILES, 1, &profiles[i]->profile, 12, &added,
                                      nullptr),
              NORL_SUCCESS);
    ASSERT_EQ(added, 1);
    profiles[i]->use_count = 1;
    norl_list_add_tail(&profiles[i]->list_entry, &port_->rl_prof_list[2]);
  }
  NORL_SCHED_ELEM_INFO info = a->info;
  info.data.valid_sections |= NORL_AQC_ELEM_VALID_CIR;
  // The profile id is read after the add command, which returns it in the same buffer.
  info.data.cir_bw.bw_profile_idx = profiles[1]->profile.profile_id;
  ASSERT_EQ(norl_sched_cfg_elem(&hw_, a, &info), NORL_SUCCESS) << Log();
  ASSERT_EQ(sched().rate_profiles(), 2u);
  ClearLog();

  norl_sched_cleanup_all(&hw_);
  // The profile in use is refused by the firmware and dropped anyway.
  EXPECT_EQ(Count(Log(), "Remove rl profile failed\n"), 1) << Log();
  EXPECT_EQ(sched().rate_profiles(), 1u);
  EXPECT_EQ(port_->root, nullptr);
  EXPECT_EQ(port_->port_state, 0);
  EXPECT_EQ(hw_.layer_info, nullptr);
  EXPECT_EQ(hw_.num_tx_sched_layers, 0);
  for (std::uint8_t layer = 0; layer < 9; ++layer) EXPECT_EQ(port_->sib_head[0][layer], nullptr);
  // The firmware keeps only its root and TC.
  EXPECT_EQ(FirmwareTree().size(), 2u);
  // Clearing again does nothing.
  dev().ClearCommands();
  // With the root already gone the call must return without sending a command, so a repeated
  // teardown is harmless.
  norl_sched_clear_port(port_);
  EXPECT_TRUE(dev().Commands().empty());
}

}  // namespace
}  // namespace norl_test
