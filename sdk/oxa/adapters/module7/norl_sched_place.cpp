/*
 * Keeps VSI and aggregator nodes in the per-TC scheduler tree of a port. A node is found by
 * walking its layer's sibling list below the TC node; when one is missing, the code counts how
 * many nodes each layer lacks and adds them from the top down. Aggregators also have records on
 * hw->agg_list, each with its member VSIs, where tc_bitmap tells what is in the tree now and
 * replay_tc_bitmap what was asked for. After the tree is lost, clearing the first and replaying
 * the second rebuilds it. Entry points that change aggregator nodes take pi->sched_lock and leave
 * the work to helpers that expect it held.
 */
#include "sdk/oxa/adapters/module7/norl_sched_place.h"

#include <cstddef>

#include "sdk/oxa/adapters/module7/norl_lan_txq.h"
#include "sdk/oxa/adapters/module7/norl_osdep.h"
#include "sdk/oxa/adapters/module7/norl_switch.h"

namespace {

// The link sits inside the record, so stepping back by its offset gives the record. This holds
// only for a real entry: the list head is not part of a NORL_AGG_INFO, so loops must compare
// against the head before converting.
NORL_AGG_INFO* AggOf(NORL_LIST_ENTRY* link) {
  return reinterpret_cast<NORL_AGG_INFO*>(reinterpret_cast<std::uint8_t*>(link) -
                                          offsetof(NORL_AGG_INFO, list_entry));
}

NORL_AGG_VSI_INFO* AggVsiOf(NORL_LIST_ENTRY* link) {
  return reinterpret_cast<NORL_AGG_VSI_INFO*>(reinterpret_cast<std::uint8_t*>(link) -
                                              offsetof(NORL_AGG_VSI_INFO, list_entry));
}

// A list head of a zeroed record is an empty list.
NORL_LIST_ENTRY* ListHead(NORL_LIST_ENTRY* head) {
  // The list loops here stop only on coming back to the head, so a null next would be followed
  // instead of ending the walk.
  if (head->next == nullptr) norl_init_list_head(head);
  return head;
}

NORL_LIST_ENTRY* AggList(NORL_HW* hw) { return ListHead(&hw->agg_list); }

std::uint8_t EntryLayer(NORL_HW* hw) { return hw->sw_entry_point_layer; }

std::uint16_t MaxChildren(NORL_HW* hw, std::uint8_t layer) {
  // A layer past the table yields 0, which the room checks read as full and
  // norl_sched_update_vsi_child_nodes turns into NORL_ERR_CFG.
  return layer < NORL_SCHED_LAYERS ? hw->max_children[layer] : 0;
}

NORL_SCHED_NODE* FirstChild(NORL_SCHED_NODE* node) {
  return node != nullptr && node->num_children > 0 ? node->children[0] : nullptr;
}

// True when a node of the TC's list at the layer can take one more child.
bool LayerHasRoom(NORL_PORT_INFO* pi, const NORL_SCHED_NODE* tc_node, std::uint8_t layer) {
  // The walk covers the whole layer of the TC, not one parent's children, so a single free slot
  // anywhere in the layer is enough. A layer without nodes has no room.
  for (NORL_SCHED_NODE* n = norl_sched_layer_first(pi, tc_node, layer); n != nullptr; n = n->sibling) {
    if (n->num_children < MaxChildren(pi->hw, layer)) return true;
  }
  return false;
}

// Adds count[i] nodes per layer from `from` to `to` below `parent`, each
// layer's new nodes (or the parent's first child when none were needed)
// becoming the parent of the next. The node reached at `to` is returned
// through last.
NORL_STATUS AddChain(NORL_PORT_INFO* pi, NORL_SCHED_NODE* tc_node, NORL_SCHED_NODE* parent, std::uint8_t from,
                     std::uint8_t to, const std::uint16_t* count, NORL_SCHED_NODE** last) {
  // count is indexed by layer number, not by position in the chain. With from 3, to 5 and counts
  // 0, 1, 1, layer 3 only steps to the first child, layer 4 gets one node and layer 5 gets one
  // more below that.
  for (std::uint32_t i = from; i <= to; ++i) {
    if (parent == nullptr) return NORL_ERR_CFG;
    std::uint32_t first_teid = 0;
    std::uint16_t added = 0;
    const NORL_STATUS status = norl_sched_add_nodes_to_layer(pi, tc_node, parent, static_cast<std::uint8_t>(i),
                                                             count[i], &first_teid, &added);
    // Fewer nodes than asked for is a failure too, because the next layer would be built on an
    // incomplete one. added starts at 0, so a layer that needs nothing passes.
    if (status != NORL_SUCCESS || added != count[i]) return NORL_ERR_CFG;
    // The new node is looked up by its TEID in the whole TC tree, so this does not depend on which
    // slot, or which parent, it was given.
    parent = count[i] > 0 ? norl_sched_find_node_in_tree(tc_node, first_teid) : FirstChild(parent);
    if (parent == nullptr) return NORL_ERR_CFG;
  }
  *last = parent;
  return NORL_SUCCESS;
}

// Searches the subtree depth first, counting a node as a leaf by its element type or by lying in
// the last layer: with 9 layers, any node at layer 8 counts. norl_sched_rm_vsi_cfg uses it to
// refuse removal while queues are attached.
bool HasLeaf(NORL_HW* hw, const NORL_SCHED_NODE* node) {
  if (node->info.data.elem_type == NORL_AQC_ELEM_TYPE_LEAF ||
      node->tx_sched_layer + 1u == hw->num_tx_sched_layers) {
    return true;
  }
  for (std::uint32_t i = 0; i < node->num_children; ++i) {
    if (HasLeaf(hw, node->children[i])) return true;
  }
  return false;
}

NORL_AGG_VSI_INFO* FindAggVsi(NORL_AGG_INFO* agg, std::uint16_t vsi_handle) {
  NORL_LIST_ENTRY* head = ListHead(&agg->agg_vsi_list);
  for (NORL_LIST_ENTRY* e = head->next; e != head; e = e->next) {
    NORL_AGG_VSI_INFO* v = AggVsiOf(e);
    if (v->vsi_handle == vsi_handle) return v;
  }
  return nullptr;
}

// Unlinks before freeing, so the list never points at freed memory. A loop that goes on after this
// call must have read the entry's next link beforehand.
void FreeAggVsi(NORL_AGG_VSI_INFO* v) {
  norl_list_del(&v->list_entry);
  norl_free(v);
}

// Forgets the VSI's membership in the first aggregator that lists it.
void DropVsiFromAggs(NORL_HW* hw, std::uint16_t vsi_handle) {
  NORL_LIST_ENTRY* head = AggList(hw);
  for (NORL_LIST_ENTRY* e = head->next; e != head; e = e->next) {
    NORL_AGG_VSI_INFO* v = FindAggVsi(AggOf(e), vsi_handle);
    if (v != nullptr) {
      FreeAggVsi(v);
      return;
    }
  }
}

// The replay bitmap limited to the TCs the port's tree has.
std::uint8_t ExistingTcs(NORL_PORT_INFO* pi, std::uint32_t bitmap) {
  // For a bitmap of 0x0B (TCs 0, 1 and 3) on a port with nodes for TCs 0 and 1 only, the result is
  // 0x03. Replay needs this limit because AddAggNode fails on a TC without a node.
  std::uint8_t out = 0;
  for (std::uint8_t tc = 0; tc < NORL_MAX_TRAFFIC_CLASSES; ++tc) {
    if ((bitmap >> tc & 1u) != 0 && norl_sched_get_tc_node(pi, tc) != nullptr) out |= static_cast<std::uint8_t>(1u << tc);
  }
  return out;
}

}  // namespace

// Takes no lock and returns the live record, not a copy, so the pointer is good only until the
// aggregator is removed. Null means no aggregator with this id has been configured.
NORL_AGG_INFO* norl_get_agg_info(NORL_HW* hw, std::uint32_t agg_id) {
  NORL_LIST_ENTRY* head = AggList(hw);
  for (NORL_LIST_ENTRY* e = head->next; e != head; e = e->next) {
    if (AggOf(e)->agg_id == agg_id) return AggOf(e);
  }
  return nullptr;
}

// ---- finding nodes ----

NORL_SCHED_NODE* norl_sched_find_vsi_node(NORL_PORT_INFO* pi, const NORL_SCHED_NODE* tc_node,
                                          std::uint16_t vsi_handle) {
  if (pi == nullptr || tc_node == nullptr) return nullptr;
  // Searching the layer's list instead of one parent's children finds the VSI whichever aggregator
  // it currently sits under.
  const std::uint8_t layer = norl_sched_get_vsi_layer(pi->hw);
  for (NORL_SCHED_NODE* n = norl_sched_layer_first(pi, tc_node, layer); n != nullptr; n = n->sibling) {
    if (n->vsi_handle == vsi_handle) return n;
  }
  return nullptr;
}

// Works like norl_sched_find_vsi_node, but on the aggregator layer. It can find a node only after
// AddAggNode has written agg_id into it.
NORL_SCHED_NODE* norl_sched_find_agg_node(NORL_PORT_INFO* pi, const NORL_SCHED_NODE* tc_node, std::uint32_t agg_id) {
  if (pi == nullptr || tc_node == nullptr) return nullptr;
  const std::uint8_t layer = norl_sched_get_agg_layer(pi->hw);
  for (NORL_SCHED_NODE* n = norl_sched_layer_first(pi, tc_node, layer); n != nullptr; n = n->sibling) {
    if (n->agg_id == agg_id) return n;
  }
  return nullptr;
}

// Returns the first queue group node below the VSI that has the given owner and a free child slot,
// so earlier nodes fill up before later ones are used. Null covers both bad input and the case
// where every matching node is full.
NORL_SCHED_NODE* norl_sched_get_free_qparent(NORL_PORT_INFO* pi, std::uint16_t vsi_handle, std::uint8_t tc,
                                             std::uint8_t owner) {
  if (pi == nullptr || tc >= NORL_MAX_TRAFFIC_CLASSES) return nullptr;
  NORL_HW* hw = pi->hw;
  NORL_VSI_CTX* ctx = norl_vsi_ctx_of(hw, vsi_handle);
  if (ctx == nullptr) return nullptr;
  // This is the pointer cached by norl_sched_cfg_vsi_tc, not a fresh search, so it is null until
  // the VSI has been configured for the TC and again after its node is removed.
  NORL_SCHED_NODE* vsi_node = ctx->sched.vsi_node[tc];
  if (vsi_node == nullptr) return nullptr;
  const std::uint8_t layer = norl_sched_get_qgrp_layer(hw);
  const NORL_SCHED_NODE* tc_node = norl_sched_get_tc_node(pi, tc);
  if (tc_node == nullptr) return nullptr;
  for (NORL_SCHED_NODE* n = norl_sched_layer_first(pi, tc_node, layer); n != nullptr; n = n->sibling) {
    if (norl_sched_is_in_subtree(hw, vsi_node, n) && n->num_children < MaxChildren(hw, layer) && n->owner == owner) {
      return n;
    }
  }
  return nullptr;
}

// ---- VSI placement ----

NORL_STATUS norl_sched_add_vsi_to_tree(NORL_PORT_INFO* pi, std::uint16_t vsi_handle, std::uint8_t tc) {
  NORL_HW* hw = pi->hw;
  NORL_SCHED_NODE* tc_node = norl_sched_get_tc_node(pi, tc);
  if (tc_node == nullptr) return NORL_ERR_PARAM;
  const std::uint8_t vsil = norl_sched_get_vsi_layer(hw);
  const std::uint8_t entry = EntryLayer(hw);
  if (vsil >= NORL_SCHED_LAYERS || entry > vsil) return NORL_ERR_CFG;
  // The VSI layer always needs one new node. Going up from there, a layer is added only while the
  // ones below it find no room. Say the entry layer is 4 and the VSI layer 6: if layer 5 is full
  // and layer 4 has room, the counts are 0, 1, 1. An empty TC gets one node in every layer.
  std::uint16_t count[NORL_SCHED_LAYERS] = {};
  // The index is a signed int because the entry layer may be 0, where an unsigned counter would
  // wrap and never fall below it.
  for (int i = vsil; i >= entry; --i) {
    const auto layer = static_cast<std::uint8_t>(i);
    if (tc_node->num_children == 0 || layer == vsil) {
      ++count[layer];
      continue;
    }
    if (LayerHasRoom(pi, tc_node, layer)) break;
    ++count[layer];
  }
  NORL_SCHED_NODE* vsi_node = nullptr;
  const NORL_STATUS status = AddChain(pi, tc_node, tc_node, entry, vsil, count, &vsi_node);
  if (status != NORL_SUCCESS) return status;
  // The handle is what norl_sched_find_vsi_node matches on; without it the new node could not be
  // found again.
  vsi_node->vsi_handle = vsi_handle;
  return NORL_SUCCESS;
}

// Makes room below the VSI's node for maxqs queues, first in the queue context array and then in
// the tree. Both only grow: a request for no more queues than max_lanq leaves everything as it is.
NORL_STATUS norl_sched_update_vsi_child_nodes(NORL_PORT_INFO* pi, std::uint16_t vsi_handle, std::uint8_t tc,
                                              std::uint16_t maxqs, std::uint8_t owner) {
  NORL_HW* hw = pi->hw;
  NORL_SCHED_NODE* tc_node = norl_sched_get_tc_node(pi, tc);
  if (tc_node == nullptr) return NORL_ERR_CFG;
  NORL_SCHED_NODE* vsi_node = norl_sched_find_vsi_node(pi, tc_node, vsi_handle);
  if (vsi_node == nullptr) return NORL_ERR_CFG;
  NORL_VSI_CTX* ctx = norl_vsi_ctx_of(hw, vsi_handle);
  if (ctx == nullptr) return NORL_ERR_PARAM;
  if (ctx->sched.max_lanq[tc] >= maxqs) return NORL_SUCCESS;

  // The queue contexts of the TC grow to maxqs entries.
  if (ctx->num_lan_q_entries[tc] < maxqs || ctx->lan_q_ctx[tc] == nullptr) {
    auto* grown = static_cast<NORL_LAN_Q_CTX*>(norl_malloc(static_cast<std::uint32_t>(maxqs * sizeof(NORL_LAN_Q_CTX))));
    if (grown == nullptr) return NORL_ERR_NO_MEMORY;
    if (ctx->lan_q_ctx[tc] != nullptr) {
      // Existing contexts are copied so that queues already set up keep their state. Pointers into
      // the old array are invalid once it is freed.
      for (std::uint32_t i = 0; i < ctx->num_lan_q_entries[tc] && i < maxqs; ++i) grown[i] = ctx->lan_q_ctx[tc][i];
      norl_free(ctx->lan_q_ctx[tc]);
    }
    ctx->lan_q_ctx[tc] = grown;
    ctx->num_lan_q_entries[tc] = maxqs;
  }

  if (maxqs > 0) {
    const std::uint8_t vsil = norl_sched_get_vsi_layer(hw);
    const std::uint8_t qgl = norl_sched_get_qgrp_layer(hw);
    if (qgl >= NORL_SCHED_LAYERS || vsil >= qgl) return NORL_ERR_CFG;
    std::uint16_t count[NORL_SCHED_LAYERS] = {};
    // Works upward from the queue groups, rounding up at each layer. For 20 queues and 8 children
    // per node, (20 + 7) / 8 gives 3 queue groups, and the layer above needs (3 + 7) / 8 = 1 node
    // to hold them. The 32-bit type keeps the addition from overflowing 16 bits.
    std::uint32_t n = maxqs;
    for (int i = qgl; i > vsil; --i) {
      const std::uint16_t room = MaxChildren(hw, static_cast<std::uint8_t>(i));
      if (room == 0) return NORL_ERR_CFG;
      n = (n + room - 1) / room;
      if (n == 0) n = 1;
      count[i] = static_cast<std::uint16_t>(n);
    }
    NORL_SCHED_NODE* parent = vsi_node;
    for (std::uint32_t i = vsil + 1u; i <= qgl; ++i) {
      if (parent == nullptr) return NORL_ERR_CFG;
      std::uint32_t first_teid = 0;
      std::uint16_t added = 0;
      const NORL_STATUS status = norl_sched_add_nodes_to_layer(pi, tc_node, parent, static_cast<std::uint8_t>(i),
                                                               count[i], &first_teid, &added);
      if (status != NORL_SUCCESS || added != count[i]) return NORL_ERR_CFG;
      if (count[i] > 0) {
        parent = norl_sched_find_node_in_tree(tc_node, first_teid);
        // Stamps the first new node and every sibling after it, which counts on new nodes standing
        // at the end of the layer's list. The owner matters later: norl_sched_get_free_qparent
        // filters by it and norl_sched_rm_vsi_cfg frees children by it.
        for (NORL_SCHED_NODE* n2 = parent; n2 != nullptr; n2 = n2->sibling) n2->owner = owner;
      } else {
        parent = FirstChild(parent);
      }
    }
  }
  // Written last, so a failure above leaves the old value and the same request is tried again in
  // full next time.
  ctx->sched.max_lanq[tc] = maxqs;
  return NORL_SUCCESS;
}

// Brings a VSI into the wanted state in one TC. Disabling suspends its node but keeps it and its
// children; enabling creates what is missing, extends the queue groups and resumes a suspended
// node. It takes no lock itself, unlike norl_sched_rm_vsi_cfg.
NORL_STATUS norl_sched_cfg_vsi_tc(NORL_PORT_INFO* pi, std::uint16_t vsi_handle, std::uint8_t tc, std::uint16_t maxqs,
                                  std::uint8_t owner, bool enable) {
  if (pi == nullptr || tc >= NORL_MAX_TRAFFIC_CLASSES) return NORL_ERR_PARAM;
  NORL_HW* hw = pi->hw;
  norl_debug(hw, NORL_DBG_SCHED, "add/config VSI %d\n", static_cast<int>(vsi_handle));
  NORL_SCHED_NODE* tc_node = norl_sched_get_tc_node(pi, tc);
  if (tc_node == nullptr) return NORL_ERR_PARAM;
  NORL_VSI_CTX* ctx = norl_vsi_ctx_of(hw, vsi_handle);
  if (ctx == nullptr) return NORL_ERR_PARAM;
  NORL_SCHED_NODE* vsi_node = norl_sched_find_vsi_node(pi, tc_node, vsi_handle);

  if (!enable) {
    // A VSI that has no node or is already suspended counts as disabled, so repeating the call
    // does no harm.
    if (vsi_node == nullptr || vsi_node->in_use == 0) return NORL_SUCCESS;
    const std::uint32_t teid = vsi_node->info.node_teid;
    const NORL_STATUS status = norl_sched_suspend_resume_elems(hw, 1, &teid, true);
    // in_use changes only once the suspend has succeeded, so after a failure the next call tries
    // again.
    if (status == NORL_SUCCESS) vsi_node->in_use = 0;
    return status;
  }

  if (vsi_node == nullptr) {
    NORL_STATUS status = norl_sched_add_vsi_to_tree(pi, vsi_handle, tc);
    if (status != NORL_SUCCESS) return status;
    vsi_node = norl_sched_find_vsi_node(pi, tc_node, vsi_handle);
    if (vsi_node == nullptr) return NORL_ERR_CFG;
    ctx->sched.vsi_node[tc] = vsi_node;
    // A fresh node is marked active at once, which skips the resume step at the end of the
    // function.
    vsi_node->in_use = 1;
    // The new node has no queue groups yet. A count left from an earlier node would make
    // norl_sched_update_vsi_child_nodes return early and leave it without them.
    ctx->sched.max_lanq[tc] = 0;
  }
  NORL_STATUS status = norl_sched_update_vsi_child_nodes(pi, vsi_handle, tc, maxqs, owner);
  // A suspended node is resumed only after its children are in place, and not at all if building
  // them failed.
  if (status != NORL_SUCCESS || vsi_node->in_use != 0) return status;
  const std::uint32_t teid = vsi_node->info.node_teid;
  status = norl_sched_suspend_resume_elems(hw, 1, &teid, false);
  if (status == NORL_SUCCESS) vsi_node->in_use = 1;
  return status;
}

// Removes the VSI's nodes of one owner from every TC. It stops with NORL_ERR_IN_USE at the first
// TC where a leaf remains; TCs handled before that one stay cleared.
NORL_STATUS norl_sched_rm_vsi_cfg(NORL_PORT_INFO* pi, std::uint16_t vsi_handle, std::uint8_t owner) {
  if (pi == nullptr) return NORL_ERR_PARAM;
  NORL_HW* hw = pi->hw;
  norl_debug(hw, NORL_DBG_SCHED, "removing VSI %d\n", static_cast<int>(vsi_handle));
  if (!norl_vsi_handle_valid(hw, vsi_handle)) return NORL_ERR_PARAM;
  norl_acquire_lock(&pi->sched_lock);
  NORL_STATUS status = NORL_SUCCESS;
  NORL_VSI_CTX* ctx = norl_vsi_ctx_of(hw, vsi_handle);
  if (ctx == nullptr) {
    status = NORL_ERR_PARAM;
  } else {
    for (std::uint8_t tc = 0; tc < NORL_MAX_TRAFFIC_CLASSES; ++tc) {
      NORL_SCHED_NODE* tc_node = norl_sched_get_tc_node(pi, tc);
      if (tc_node == nullptr) continue;
      NORL_SCHED_NODE* vsi_node = norl_sched_find_vsi_node(pi, tc_node, vsi_handle);
      if (vsi_node == nullptr) continue;
      if (HasLeaf(hw, vsi_node)) {
        norl_debug(hw, NORL_DBG_SCHED, "VSI has leaf nodes in TC %d\n", static_cast<int>(tc));
        status = NORL_ERR_IN_USE;
        break;
      }
      std::uint32_t i = 0;
      while (i < vsi_node->num_children) {
        if (vsi_node->children[i]->owner == owner) {
          norl_sched_free_node(pi, vsi_node->children[i]);
          // Freeing a child takes it out of the array and changes num_children, so the scan starts
          // over instead of trusting the old index.
          i = 0;
        } else {
          ++i;
        }
      }
      // Children of another owner keep the VSI's node alive. Only when none are left do the node,
      // the cached pointer to it and the aggregator membership go together; a cached pointer left
      // behind would lead norl_sched_get_free_qparent to freed memory.
      if (vsi_node->num_children == 0) {
        norl_sched_free_node(pi, vsi_node);
        ctx->sched.vsi_node[tc] = nullptr;
        DropVsiFromAggs(hw, vsi_handle);
      }
      // Reset even if the VSI's node stays for another owner, so the next configuration builds the
      // LAN queue groups again.
      if (owner == NORL_SCHED_NODE_OWNER_LAN_ID) ctx->sched.max_lanq[tc] = 0;
    }
  }
  norl_release_lock(&pi->sched_lock);
  return status;
}

NORL_STATUS norl_rm_vsi_lan_cfg(NORL_PORT_INFO* pi, std::uint16_t vsi_handle) {
  return norl_sched_rm_vsi_cfg(pi, vsi_handle, NORL_SCHED_NODE_OWNER_LAN_ID);
}

// ---- aggregators ----

namespace {

// Gives the aggregator a node in the TC (with the support nodes above it).
NORL_STATUS AddAggNode(NORL_PORT_INFO* pi, std::uint32_t agg_id, std::uint8_t tc) {
  NORL_HW* hw = pi->hw;
  NORL_SCHED_NODE* tc_node = norl_sched_get_tc_node(pi, tc);
  if (tc_node == nullptr) return NORL_ERR_CFG;
  // An existing node counts as success, so the function can be repeated for the same TC.
  if (norl_sched_find_agg_node(pi, tc_node, agg_id) != nullptr) return NORL_SUCCESS;
  const std::uint8_t aggl = norl_sched_get_agg_layer(hw);
  const std::uint8_t entry = EntryLayer(hw);
  if (aggl >= NORL_SCHED_LAYERS || entry > aggl) return NORL_ERR_CFG;
  std::uint16_t count[NORL_SCHED_LAYERS] = {};
  count[aggl] = 1;
  // Each layer above the aggregator is judged on its own, and one without any node reports no room
  // and gets one. With entry layer 3 and aggregator layer 5, room at layer 3 but none at layer 4
  // gives counts 0, 1, 1.
  for (std::uint8_t i = entry; i < aggl; ++i) {
    if (!LayerHasRoom(pi, tc_node, i)) count[i] = 1;
  }
  NORL_SCHED_NODE* agg_node = nullptr;
  const NORL_STATUS status = AddChain(pi, tc_node, tc_node, entry, aggl, count, &agg_node);
  if (status != NORL_SUCCESS) return status;
  agg_node->agg_id = agg_id;
  return NORL_SUCCESS;
}

// Depth-first (child order) search of the subtree for a node of the layer
// with room; every node with room on the way clears its layer's count.
NORL_SCHED_NODE* FindRoomAt(NORL_HW* hw, NORL_SCHED_NODE* node, std::uint8_t layer, std::uint16_t* count) {
  // The counts are cleared as a side effect even when the search finds nothing. The caller then
  // passes them to AddChain, which adds only the layers where no visited node had a free slot.
  const bool room = node->num_children < MaxChildren(hw, node->tx_sched_layer);
  if (room && node->tx_sched_layer < NORL_SCHED_LAYERS) count[node->tx_sched_layer] = 0;
  if (node->tx_sched_layer == layer) return room ? node : nullptr;
  if (node->tx_sched_layer > layer) return nullptr;
  for (std::uint32_t i = 0; i < node->num_children; ++i) {
    NORL_SCHED_NODE* found = FindRoomAt(hw, node->children[i], layer, count);
    if (found != nullptr) return found;
  }
  return nullptr;
}

// Moves the VSI's node of the TC under the aggregator's node.
NORL_STATUS MoveVsiToAggTc(NORL_PORT_INFO* pi, std::uint32_t agg_id, std::uint16_t vsi_handle, std::uint8_t tc) {
  NORL_HW* hw = pi->hw;
  NORL_SCHED_NODE* tc_node = norl_sched_get_tc_node(pi, tc);
  if (tc_node == nullptr) return NORL_ERR_CFG;
  NORL_SCHED_NODE* agg_node = norl_sched_find_agg_node(pi, tc_node, agg_id);
  if (agg_node == nullptr) return NORL_ERR_DOES_NOT_EXIST;
  NORL_SCHED_NODE* vsi_node = norl_sched_find_vsi_node(pi, tc_node, vsi_handle);
  if (vsi_node == nullptr) return NORL_ERR_DOES_NOT_EXIST;
  const std::uint8_t aggl = norl_sched_get_agg_layer(hw);
  const std::uint8_t vsil = norl_sched_get_vsi_layer(hw);
  if (vsil >= NORL_SCHED_LAYERS || aggl >= vsil) return NORL_ERR_CFG;
  std::uint16_t count[NORL_SCHED_LAYERS] = {};
  // Starts by assuming every layer between aggregator and VSI needs a new node. With the
  // aggregator at layer 5 and the VSI at 8, a layer 6 node with room and full layer 7 nodes leave
  // counts 0 and 1, so only a layer 7 node is added. If the VSI layer comes right after the
  // aggregator's, the search can return agg_node itself.
  for (std::uint32_t i = aggl + 1u; i < vsil; ++i) count[i] = 1;
  NORL_SCHED_NODE* parent = FindRoomAt(hw, agg_node, static_cast<std::uint8_t>(vsil - 1), count);
  if (parent == nullptr) {
    const NORL_STATUS status = AddChain(pi, tc_node, agg_node, static_cast<std::uint8_t>(aggl + 1),
                                        static_cast<std::uint8_t>(vsil - 1), count, &parent);
    if (status != NORL_SUCCESS) return status;
  }
  const std::uint32_t teid = vsi_node->info.node_teid;
  return norl_sched_move_nodes(pi, parent, 1, &teid);
}

// Removes the aggregator's node of the TC with the support nodes only it uses.
NORL_STATUS RmAggNode(NORL_PORT_INFO* pi, std::uint32_t agg_id, std::uint8_t tc) {
  NORL_HW* hw = pi->hw;
  NORL_SCHED_NODE* tc_node = norl_sched_get_tc_node(pi, tc);
  if (tc_node == nullptr) return NORL_ERR_CFG;
  NORL_SCHED_NODE* agg_node = norl_sched_find_agg_node(pi, tc_node, agg_id);
  if (agg_node == nullptr) return NORL_ERR_DOES_NOT_EXIST;
  const std::uint8_t vsil = norl_sched_get_vsi_layer(hw);
  // A node at or below the layer above the VSIs that has children holds a VSI.
  NORL_SCHED_NODE* stack[NORL_SCHED_LAYERS * 8 + 1];
  std::uint32_t depth = 0;
  stack[depth++] = agg_node;
  // Iterative walk; the stack is bounded by layers x children per layer.
  while (depth > 0) {
    NORL_SCHED_NODE* n = stack[--depth];
    // With VSIs at layer 6, a layer 5 node that has children blocks the removal, while an empty
    // support node at layer 5 does not.
    if (n->tx_sched_layer + 1u >= vsil && n->num_children > 0) return NORL_ERR_IN_USE;
    for (std::uint32_t i = 0; i < n->num_children; ++i) {
      // A tree too wide for the stack is reported as in use, so nothing is written past the array
      // and nothing is freed unchecked.
      if (depth >= sizeof stack / sizeof stack[0]) return NORL_ERR_IN_USE;
      stack[depth++] = n->children[i];
    }
  }
  NORL_SCHED_NODE* node = agg_node;
  // Climbs while the parent has no other child, but not above the entry layer. If the aggregator
  // is the only child of a layer 4 node whose layer 3 parent has two children, the layer 4 node is
  // the one freed, and the aggregator goes with it.
  while (node->tx_sched_layer > EntryLayer(hw)) {
    NORL_SCHED_NODE* parent = node->parent;
    if (parent == nullptr) return NORL_ERR_CFG;
    if (parent->num_children > 1) break;
    node = parent;
  }
  norl_sched_free_node(pi, node);
  return NORL_SUCCESS;
}

// Removes the aggregator's configuration of the TC: its VSIs go back to
// aggregator 0 there, then its node goes.
NORL_STATUS RmAggCfgTc(NORL_PORT_INFO* pi, NORL_AGG_INFO* agg, std::uint8_t tc, bool free_vsi) {
  if (!norl_sched_bit_test(agg->tc_bitmap, tc)) return NORL_SUCCESS;
  NORL_LIST_ENTRY* head = ListHead(&agg->agg_vsi_list);
  for (NORL_LIST_ENTRY* e = head->next; e != head;) {
    // Read before the body runs, since FreeAggVsi may free the current entry.
    NORL_LIST_ENTRY* next = e->next;
    NORL_AGG_VSI_INFO* v = AggVsiOf(e);
    if (norl_sched_bit_test(v->tc_bitmap, tc)) {
      const NORL_STATUS status = MoveVsiToAggTc(pi, NORL_DFLT_AGG_ID, v->vsi_handle, tc);
      if (status != NORL_SUCCESS) return status;
      // Cleared only after the move succeeded, so a call repeated after a failure goes on with the
      // members still to be moved.
      norl_sched_bit_clear(v->tc_bitmap, tc);
      // norl_sched_rm_agg passes true to drop members that have no TC left. CfgAgg passes false,
      // so a member survives with an empty tc_bitmap and keeps its replay bitmap.
      if (free_vsi && !norl_sched_bits_any(v->tc_bitmap, NORL_MAX_TRAFFIC_CLASSES)) FreeAggVsi(v);
    }
    e = next;
  }
  // Has to follow the moves, because RmAggNode refuses while a VSI is still below the aggregator.
  const NORL_STATUS status = RmAggNode(pi, agg->agg_id, tc);
  if (status == NORL_SUCCESS) norl_sched_bit_clear(agg->tc_bitmap, tc);
  return status;
}

// Makes the aggregator's TCs match tc_bitmap, creating its record on first use. For 0x05, TCs 0
// and 2 get a node and the others are torn down. It stops at the first TC that fails, and
// agg->tc_bitmap then shows what is in place. agg_type is used only for a new record. The caller
// holds sched_lock.
NORL_STATUS CfgAgg(NORL_PORT_INFO* pi, std::uint32_t agg_id, std::uint32_t agg_type, std::uint8_t tc_bitmap,
                   NORL_AGG_INFO** out) {
  NORL_HW* hw = pi->hw;
  NORL_AGG_INFO* agg = norl_get_agg_info(hw, agg_id);
  if (agg == nullptr) {
    // The bitmaps are not set here but are tested later, so the allocation has to come back
    // zeroed.
    agg = static_cast<NORL_AGG_INFO*>(norl_malloc(sizeof(NORL_AGG_INFO)));
    if (agg == nullptr) return NORL_ERR_NO_MEMORY;
    agg->agg_id = agg_id;
    agg->agg_type = agg_type;
    norl_init_list_head(&agg->agg_vsi_list);
    norl_list_add_tail(&agg->list_entry, AggList(hw));
  }
  *out = agg;
  NORL_STATUS status = NORL_SUCCESS;
  for (std::uint8_t tc = 0; tc < NORL_MAX_TRAFFIC_CLASSES && status == NORL_SUCCESS; ++tc) {
    if ((tc_bitmap >> tc & 1u) == 0) {
      status = RmAggCfgTc(pi, agg, tc, false);
      continue;
    }
    if (norl_sched_bit_test(agg->tc_bitmap, tc)) continue;
    status = AddAggNode(pi, agg_id, tc);
    if (status == NORL_SUCCESS) norl_sched_bit_set(agg->tc_bitmap, tc);
  }
  return status;
}

// Moves the VSI below the aggregator in each TC of the bitmap and records the membership. It stops
// at the first TC that fails and keeps the TCs already moved. The caller holds sched_lock.
NORL_STATUS MoveVsiToAgg(NORL_PORT_INFO* pi, std::uint32_t agg_id, std::uint16_t vsi_handle, std::uint8_t tc_bitmap,
                         bool save_replay) {
  NORL_HW* hw = pi->hw;
  if (!norl_vsi_handle_valid(hw, vsi_handle)) return NORL_ERR_PARAM;
  NORL_AGG_INFO* agg = norl_get_agg_info(hw, agg_id);
  if (agg == nullptr) return NORL_ERR_PARAM;
  NORL_AGG_VSI_INFO* v = FindAggVsi(agg, vsi_handle);
  if (v == nullptr) {
    v = static_cast<NORL_AGG_VSI_INFO*>(norl_malloc(sizeof(NORL_AGG_VSI_INFO)));
    if (v == nullptr) return NORL_ERR_PARAM;
    v->vsi_handle = vsi_handle;
    // The head can be used directly because FindAggVsi has already initialised it if it was
    // zeroed.
    norl_list_add_tail(&v->list_entry, &agg->agg_vsi_list);
  }
  NORL_STATUS status = NORL_SUCCESS;
  for (std::uint8_t tc = 0; tc < NORL_MAX_TRAFFIC_CLASSES; ++tc) {
    if ((tc_bitmap >> tc & 1u) == 0) continue;
    status = MoveVsiToAggTc(pi, agg_id, vsi_handle, tc);
    if (status != NORL_SUCCESS) break;
    // Membership is kept only for aggregators other than the default one. A move to the default
    // clears the bit, so the record made for it ends up empty and is freed below.
    if (agg_id != NORL_DFLT_AGG_ID) {
      norl_sched_bit_set(v->tc_bitmap, tc);
    } else {
      norl_sched_bit_clear(v->tc_bitmap, tc);
    }
  }
  // A record without any TC is not kept, which includes one just created whose first move failed.
  // v must not be used after this.
  if (!norl_sched_bits_any(v->tc_bitmap, NORL_MAX_TRAFFIC_CLASSES)) {
    FreeAggVsi(v);
  } else if (save_replay) {
    // Replay passes save_replay as false because its bitmap is limited to existing TCs, and
    // storing that would lose part of the original request.
    v->replay_tc_bitmap[0] = tc_bitmap;
  }
  return status;
}

}  // namespace

NORL_STATUS norl_sched_cfg_agg(NORL_PORT_INFO* pi, std::uint32_t agg_id, std::uint32_t agg_type,
                               std::uint8_t tc_bitmap) {
  if (pi == nullptr) return NORL_ERR_PARAM;
  norl_acquire_lock(&pi->sched_lock);
  NORL_AGG_INFO* agg = nullptr;
  const NORL_STATUS status = CfgAgg(pi, agg_id, agg_type, tc_bitmap, &agg);
  // Only a request that fully succeeded is remembered for replay. CfgAgg has set agg by then.
  if (status == NORL_SUCCESS) agg->replay_tc_bitmap[0] = tc_bitmap;
  norl_release_lock(&pi->sched_lock);
  return status;
}

NORL_STATUS norl_sched_move_vsi_to_agg(NORL_PORT_INFO* pi, std::uint32_t agg_id, std::uint16_t vsi_handle,
                                       std::uint8_t tc_bitmap) {
  if (pi == nullptr) return NORL_ERR_PARAM;
  norl_acquire_lock(&pi->sched_lock);
  const NORL_STATUS status = MoveVsiToAgg(pi, agg_id, vsi_handle, tc_bitmap, true);
  norl_release_lock(&pi->sched_lock);
  return status;
}

// Moves the member VSIs to the default aggregator TC by TC, then frees the record. On failure the
// record stays listed with its remaining TCs, so the call can be repeated.
NORL_STATUS norl_sched_rm_agg(NORL_PORT_INFO* pi, std::uint32_t agg_id) {
  if (pi == nullptr) return NORL_ERR_PARAM;
  NORL_HW* hw = pi->hw;
  norl_acquire_lock(&pi->sched_lock);
  NORL_STATUS status = NORL_SUCCESS;
  NORL_AGG_INFO* agg = norl_get_agg_info(hw, agg_id);
  if (agg == nullptr) {
    status = NORL_ERR_DOES_NOT_EXIST;
  } else {
    for (std::uint8_t tc = 0; tc < NORL_MAX_TRAFFIC_CLASSES && status == NORL_SUCCESS; ++tc) {
      status = RmAggCfgTc(pi, agg, tc, true);
    }
    if (status == NORL_SUCCESS && norl_sched_bits_any(agg->tc_bitmap, NORL_MAX_TRAFFIC_CLASSES)) {
      status = NORL_ERR_IN_USE;
    }
    if (status == NORL_SUCCESS) {
      // Entries without TCs left are the aggregator's to free as well.
      while (!norl_list_empty(&agg->agg_vsi_list)) FreeAggVsi(AggVsiOf(agg->agg_vsi_list.next));
      norl_list_del(&agg->list_entry);
      norl_free(agg);
      norl_sched_purge_rl_profiles(pi);
    }
  }
  norl_release_lock(&pi->sched_lock);
  return status;
}

// Frees only the records, members first, because the aggregator's record holds the head of their
// list. The tree is not touched and no lock is taken.
void norl_sched_free_agg_list(NORL_HW* hw) {
  if (hw == nullptr) return;
  NORL_LIST_ENTRY* head = AggList(hw);
  while (!norl_list_empty(head)) {
    NORL_AGG_INFO* agg = AggOf(head->next);
    NORL_LIST_ENTRY* vsis = ListHead(&agg->agg_vsi_list);
    while (!norl_list_empty(vsis)) FreeAggVsi(AggVsiOf(vsis->next));
    norl_list_del(&agg->list_entry);
    norl_free(agg);
  }
}

// ---- replay ----

NORL_STATUS norl_sched_reset_agg_bitmaps(NORL_HW* hw) {
  if (hw == nullptr) return NORL_ERR_PARAM;
  NORL_LIST_ENTRY* head = AggList(hw);
  for (NORL_LIST_ENTRY* e = head->next; e != head; e = e->next) {
    NORL_AGG_INFO* agg = AggOf(e);
    // Marks nothing as in place while leaving replay_tc_bitmap alone. This has to come before
    // norl_sched_replay_aggs, which skips any aggregator whose two bitmaps are equal.
    agg->tc_bitmap[0] = 0;
    NORL_LIST_ENTRY* vsis = ListHead(&agg->agg_vsi_list);
    for (NORL_LIST_ENTRY* v = vsis->next; v != vsis; v = v->next) AggVsiOf(v)->tc_bitmap[0] = 0;
  }
  return NORL_SUCCESS;
}

// Rebuilds the aggregators' nodes and then their bandwidth settings. A failure is logged and the
// loop moves on to the next aggregator, so NORL_SUCCESS does not mean that each one was restored.
NORL_STATUS norl_sched_replay_aggs(NORL_HW* hw) {
  if (hw == nullptr || hw->port_info == nullptr) return NORL_ERR_PARAM;
  NORL_PORT_INFO* pi = hw->port_info;
  norl_acquire_lock(&pi->sched_lock);
  NORL_LIST_ENTRY* head = AggList(hw);
  for (NORL_LIST_ENTRY* e = head->next; e != head; e = e->next) {
    NORL_AGG_INFO* agg = AggOf(e);
    if (agg->tc_bitmap[0] == agg->replay_tc_bitmap[0]) continue;
    NORL_AGG_INFO* out = nullptr;
    const std::uint8_t tcs = ExistingTcs(pi, agg->replay_tc_bitmap[0]);
    // The aggregator is already on the list, so CfgAgg finds this same record and adds no entry
    // during the walk. It also leaves replay_tc_bitmap unchanged, so TCs missing now are still
    // remembered.
    if (CfgAgg(pi, agg->agg_id, NORL_AGG_TYPE_AGG, tcs, &out) != NORL_SUCCESS) {
      norl_info(hw, "Replay agg id[%d] failed\n", static_cast<int>(agg->agg_id));
      continue;
    }
    if (norl_sched_replay_agg_bw(hw, agg) != NORL_SUCCESS) {
      norl_info(hw, "Replay agg bw [id=%d] failed\n", static_cast<int>(agg->agg_id));
    }
  }
  norl_release_lock(&pi->sched_lock);
  return NORL_SUCCESS;
}

// Restores one VSI's place below the first aggregator that lists it. A VSI that no aggregator
// lists needs nothing and gives success.
NORL_STATUS norl_sched_replay_vsi_agg(NORL_HW* hw, std::uint16_t vsi_handle) {
  if (hw == nullptr || hw->port_info == nullptr) return NORL_ERR_PARAM;
  NORL_PORT_INFO* pi = hw->port_info;
  if (!norl_vsi_handle_valid(hw, vsi_handle)) return NORL_ERR_PARAM;
  norl_acquire_lock(&pi->sched_lock);
  NORL_AGG_INFO* agg = nullptr;
  NORL_AGG_VSI_INFO* member = nullptr;
  NORL_LIST_ENTRY* head = AggList(hw);
  for (NORL_LIST_ENTRY* e = head->next; e != head && member == nullptr; e = e->next) {
    member = FindAggVsi(AggOf(e), vsi_handle);
    if (member != nullptr) agg = AggOf(e);
  }
  NORL_STATUS status = NORL_SUCCESS;
  if (member != nullptr) {
    // Copied out first because MoveVsiToAgg may free the member record.
    const std::uint32_t vsi_replay = member->replay_tc_bitmap[0];
    NORL_AGG_INFO* out = nullptr;
    // The order matters: the aggregator's node must exist before the VSI can be moved below it,
    // and each step runs only if the one before succeeded.
    status = CfgAgg(pi, agg->agg_id, NORL_AGG_TYPE_AGG, ExistingTcs(pi, agg->replay_tc_bitmap[0]), &out);
    if (status == NORL_SUCCESS) status = norl_sched_replay_agg_bw(hw, agg);
    if (status == NORL_SUCCESS) status = MoveVsiToAgg(pi, agg->agg_id, vsi_handle, ExistingTcs(pi, vsi_replay), false);
    if (status == NORL_SUCCESS) status = norl_sched_replay_vsi_bw(hw, vsi_handle, &vsi_replay);
  }
  norl_release_lock(&pi->sched_lock);
  return status;
}
