// A port whose scheduler tree is loaded from the simulated controller, and
// VSI contexts the placement and bandwidth tests put nodes for; views of
// the firmware's tree to compare the software one with.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_lan_txq.h"
#include "sdk/oxa/adapters/module7/norl_osdep.h"
#include "sdk/oxa/adapters/module7/norl_sched.h"
#include "sdk/oxa/adapters/module7/norl_sched_place.h"
#include "sdk/oxa/adapters/module7/norl_switch.h"
#include "sdk/oxa/adapters/module7/tests/norl_model_device.h"
#include "sdk/oxa/adapters/module7/tests/norl_test_rig.h"
#include "sim/devices/norl_datapath.h"
#include "sim/devices/norl_model.h"
#include "sim/devices/norl_scheduler.h"

namespace norl_test {

// A port record on the simulated controller with its admin queue open and
// the scheduler's layer properties read; the tree itself is loaded by the
// test.
class NorlSchedTreeTest : public NorlTest {
 protected:
  void SetUp() override {
    NorlTest::SetUp();
    if (HasFatalFailure()) return;
    OpenAdminQueue();
    hw_.txrx_mode = 1;
    hw_.port_info = static_cast<NORL_PORT_INFO*>(norl_malloc(sizeof(NORL_PORT_INFO)));
    ASSERT_NE(hw_.port_info, nullptr);
    port_ = hw_.port_info;
    port_->hw = &hw_;
    ASSERT_EQ(norl_sched_init_layer_props(&hw_), NORL_SUCCESS);
  }
  void TearDown() override {
    norl_sched_cleanup_all(&hw_);
    norl_free(hw_.port_info);
    hw_.port_info = nullptr;
    NorlTest::TearDown();
  }

  sim::NorlDatapath& datapath() { return static_cast<ModelDevice&>(dev()).model().datapath(); }
  sim::NorlScheduler& sched() { return datapath().scheduler(); }

  // TEID -> parent TEID of every element the firmware holds for port 0.
  std::map<std::uint32_t, std::uint32_t> FirmwareTree() {
    std::map<std::uint32_t, std::uint32_t> tree;
    for (const sim::NorlSchedElement& e : sched().elements(0)) tree[e.teid] = e.parent;
    return tree;
  }
  // The same of the software tree; every child points back at its parent.
  static void Collect(const NORL_SCHED_NODE* node, std::map<std::uint32_t, std::uint32_t>& tree) {
    tree[node->info.node_teid] = node->info.parent_teid;
    for (std::uint8_t i = 0; i < node->num_children; ++i) {
      EXPECT_EQ(node->children[i]->parent, node);
      Collect(node->children[i], tree);
    }
  }
  std::map<std::uint32_t, std::uint32_t> SoftwareTree() {
    std::map<std::uint32_t, std::uint32_t> tree;
    if (port_->root != nullptr) Collect(port_->root, tree);
    return tree;
  }

  NORL_PORT_INFO* port_ = nullptr;
  NORL_SCHED_NODE* tc_ = nullptr;
};

// One queue's add group with a context the firmware takes.
inline NORL_ADD_TXQ_GROUP TxQueueGroup(std::uint16_t id) {
  NORL_TXQ_CTX ctx{};
  ctx.ring_base = 0x1000 + id;
  ctx.ring_length = 64;
  ctx.vm_vf_type = 2;
  NORL_ADD_TXQ_GROUP group{};
  group.num_txqs = 1;
  group.txqs[0].txq_id = id;
  EXPECT_EQ(norl_set_ctx(&ctx, group.txqs[0].txq_ctx, norl_tlan_ctx_info), NORL_SUCCESS);
  return group;
}

class NorlSchedPortTest : public NorlSchedTreeTest {
 protected:
  static constexpr std::uint8_t kVsiLayer = 5;
  static constexpr std::uint8_t kAggLayer = 3;
  static constexpr std::uint8_t kQgrpLayer = 7;

  void SetUp() override {
    NorlSchedTreeTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(norl_sched_set_max_burst(&hw_, NORL_SCHED_DFLT_BURST_SIZE), NORL_SUCCESS);
  }
  void TearDown() override {
    for (std::uint16_t h = 0; h < kVsis; ++h) {
      norl_free_vsi_queue_ctx(&hw_, h);
      norl_forget_vsi_ctx(&hw_, h);
    }
    norl_sched_free_agg_list(&hw_);
    NorlSchedTreeTest::TearDown();
  }

  // Loads the tree (after any knobs) and enters VSI contexts for the handles.
  void Load(std::initializer_list<std::uint16_t> handles = {5}) {
    ASSERT_EQ(norl_sched_load_port_topology(port_), NORL_SUCCESS) << Log();
    tc_ = norl_sched_get_tc_node(port_, 0);
    ASSERT_NE(tc_, nullptr);
    for (std::uint16_t h : handles) {
      ASSERT_LT(h, kVsis);
      vsi_[h].vsi_num = static_cast<std::uint16_t>(h + 10);
      norl_store_vsi_ctx(&hw_, h, &vsi_[h]);
    }
  }

  // Places the VSI in TC 0 with that many LAN queues.
  void Place(std::uint16_t handle, std::uint16_t queues, std::uint8_t tcs = 0x1) {
    std::uint16_t counts[8] = {queues, queues, queues, queues, queues, queues, queues, queues};
    ASSERT_EQ(norl_cfg_vsi_lan(port_, handle, tcs, counts), NORL_SUCCESS) << Log();
  }

  // Every node's data section is the firmware's.
  void ExpectSameRecords(const NORL_SCHED_NODE* node) {
    const sim::NorlSchedElement* e = sched().Element(node->info.node_teid);
    if (e != nullptr) {
      const auto* d = reinterpret_cast<const std::uint8_t*>(&node->info.data);
      for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(d[i], e->data[i]) << "TEID " << node->info.node_teid << " byte " << i;
      }
    }
    for (std::uint8_t i = 0; i < node->num_children; ++i) ExpectSameRecords(node->children[i]);
  }
  void ExpectSameTree() {
    if (port_->root != nullptr) ExpectSameRecords(port_->root);
    EXPECT_EQ(SoftwareTree(), FirmwareTree());
    EXPECT_TRUE(norl_sched_check_tree(&hw_, port_->root)) << Log();
  }

  // The firmware's elements of a layer whose chain of parents reaches teid.
  std::vector<std::uint32_t> FirmwareBelow(std::uint32_t teid, std::uint8_t layer) {
    std::vector<std::uint32_t> found;
    const std::map<std::uint32_t, std::uint32_t> tree = FirmwareTree();
    for (const sim::NorlSchedElement& e : sched().elements(0)) {
      if (e.layer != layer) continue;
      for (std::uint32_t p = e.parent; p != 0;) {
        if (p == teid) {
          found.push_back(e.teid);
          break;
        }
        auto it = tree.find(p);
        if (it == tree.end() || it->second == p) break;
        p = it->second;
      }
    }
    return found;
  }
  std::size_t FirmwareAtLayer(std::uint8_t layer) {
    std::size_t n = 0;
    for (const sim::NorlSchedElement& e : sched().elements(0)) n += e.layer == layer ? 1 : 0;
    return n;
  }

  std::size_t CommandsOf(std::uint16_t opcode) {
    std::size_t n = 0;
    for (const SeenCommand& c : dev().Commands()) n += c.desc.opcode == opcode ? 1 : 0;
    return n;
  }

  NORL_ADD_TXQ_GROUP QueueGroup(std::uint16_t id) { return TxQueueGroup(id); }
  // A queue handle beyond every LAN queue context: nothing is recorded.
  static constexpr std::uint16_t kNoQueueContext = 0xFFFF;
  // Enables a queue of the VSI in the TC, under the queue handle; its TEID.
  std::uint32_t Enable(std::uint16_t handle, std::uint16_t id, std::uint8_t tc = 0,
                       std::uint16_t q_handle = kNoQueueContext) {
    NORL_ADD_TXQ_GROUP group = QueueGroup(id);
    EXPECT_EQ(norl_ena_vsi_txq(port_, handle, tc, q_handle, 1, &group, sizeof group, nullptr), NORL_SUCCESS) << Log();
    return group.txqs[0].q_teid;
  }

  static constexpr std::uint16_t kVsis = 8;
  NORL_VSI_CTX vsi_[kVsis] = {};
};

}  // namespace norl_test
