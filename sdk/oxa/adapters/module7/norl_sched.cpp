/*
 * Keeps a software tree of each port's transmit scheduler elements in step with the firmware.
 * Loading a port builds the tree from the firmware's default topology; later adds, moves and
 * settings go to the firmware first and reach the tree once it reports success, while freeing
 * drops a node even when the firmware refuses. Nodes are linked by parent and children, and added
 * ones also by a sibling chain per traffic class and layer. norl_sched_init_layer_props must run
 * before a load, because child arrays are sized from its limits. Only norl_sched_find_node and
 * norl_sched_clear_port take sched_lock here.
 */
#include "sdk/oxa/adapters/module7/norl_sched.h"

#include <cstddef>
#include <cstring>

#include "sdk/oxa/adapters/module7/norl_common.h"
#include "sdk/oxa/adapters/module7/norl_controlq.h"
#include "sdk/oxa/adapters/module7/norl_lan_txq.h"
#include "sdk/oxa/adapters/module7/norl_osdep.h"
#include "sdk/oxa/adapters/module7/norl_switch.h"

namespace {

// The fixed layer table: node limit, maximum sibling group, CIR, EIR and SRL
// profile counts of layers 1-9.
struct LayerRow {
  std::uint16_t nodes;
  // Row i + 1's value becomes the child limit of a node in layer i, see
  // norl_sched_init_layer_props.
  std::uint16_t sibl_grp;
  std::uint16_t cir;
  std::uint16_t eir;
  std::uint16_t srl;
};
// Row i describes the layer with zero-based index i, which is logical layer i + 1.
constexpr LayerRow kLayerRows[NORL_AQC_TOPO_MAX_LEVEL_NUM] = {
    {21, 8, 21, 21, 21},     {64, 8, 32, 32, 21},     {128, 8, 32, 32, 21},
    {256, 8, 32, 32, 21},    {512, 8, 64, 64, 21},    {1024, 8, 128, 128, 21},
    {2048, 8, 256, 256, 21}, {4096, 8, 512, 512, 21}, {16384, 8, 1024, 1024, 21},
};

// Largest element count whose add buffer still fits the 16-bit buffer length.
constexpr std::uint32_t kMaxElemsPerGroup =
    (0xFFFFu - sizeof(NORL_AQC_SCHED_GRP_HDR)) / sizeof(NORL_SCHED_ELEM_INFO);

// An out-of-range layer has limit 0, so alloc_node gives such a node no children array and the
// capacity checks treat it as full.
std::uint16_t max_children_of(const NORL_HW* hw, std::uint8_t layer) {
  return layer < NORL_AQC_TOPO_MAX_LEVEL_NUM ? hw->max_children[layer] : 0;
}

// A node with a children array sized for its layer; null when memory is short.
NORL_SCHED_NODE* alloc_node(NORL_HW* hw, std::uint8_t layer) {
  // parent, sibling, num_children and, for a bottom-layer node, children are not assigned here, so
  // the tree code counts on norl_malloc returning zeroed memory.
  auto* node = static_cast<NORL_SCHED_NODE*>(norl_malloc(sizeof(NORL_SCHED_NODE)));
  if (node == nullptr) return nullptr;
  // The array gets its full size once and is never grown, so whoever appends a child must check
  // num_children against max_children_of first.
  const std::uint16_t room = max_children_of(hw, layer);
  if (room != 0) {
    node->children = static_cast<NORL_SCHED_NODE**>(norl_malloc(room * sizeof(NORL_SCHED_NODE*)));
    if (node->children == nullptr) {
      norl_free(node);
      return nullptr;
    }
  }
  node->in_use = 1;
  node->tx_sched_layer = layer;
  return node;
}

// Gives the address of the chain's head slot rather than the first node, so that unlink_sibling
// can rewrite the head like any other link. Null when the class or layer would index outside
// sib_head.
NORL_SCHED_NODE** sibling_head(NORL_PORT_INFO* pi, const NORL_SCHED_NODE* node) {
  if (node->tc_num >= NORL_MAX_TRAFFIC_CLASSES || node->tx_sched_layer >= NORL_AQC_TOPO_MAX_LEVEL_NUM) return nullptr;
  return &pi->sib_head[node->tc_num][node->tx_sched_layer];
}

// Must run while tc_num and tx_sched_layer still hold the values the node was chained under, since
// they select the chain that is searched.
void unlink_sibling(NORL_PORT_INFO* pi, NORL_SCHED_NODE* node) {
  NORL_SCHED_NODE** link = sibling_head(pi, node);
  if (link == nullptr) return;
  while (*link != nullptr && *link != node) link = &(*link)->sibling;
  // A node that was never chained, such as one loaded from the default topology, leaves *link null
  // here and the chain unchanged.
  if (*link == node) *link = node->sibling;
  node->sibling = nullptr;
}

// Closes the gap and keeps the order, because the loops over children expect the first
// num_children entries to be filled. Removing b from a, b, c gives a, c with a count of 2 and a
// null third slot. A child that is not found changes nothing.
void remove_child(NORL_SCHED_NODE* parent, const NORL_SCHED_NODE* child) {
  for (std::uint8_t i = 0; i < parent->num_children; ++i) {
    if (parent->children[i] != child) continue;
    for (std::uint8_t j = i; j + 1 < parent->num_children; ++j) parent->children[j] = parent->children[j + 1];
    --parent->num_children;
    parent->children[parent->num_children] = nullptr;
    return;
  }
}

// The element commands' failure when the firmware took the command but
// processed a count other than the one asked for.
NORL_STATUS count_failure(NORL_STATUS status) { return status != NORL_SUCCESS ? status : NORL_ERR_CFG; }

// Removes a rate-limit profile of the port's list from the firmware and, on
// success, unlinks and frees it; -12 when the firmware refuses it.
NORL_STATUS remove_rl_profile(NORL_HW* hw, NORL_RL_PROFILE* profile) {
  // The command gets a copy, so whatever is written back to its buffer leaves the listed profile
  // as it was.
  NORL_AQC_RL_PROFILE_ELEM record = profile->profile;
  std::uint16_t removed = 0;
  const NORL_STATUS status = norl_aq_sched_elems_cmd(hw, NORL_AQC_OPC_REMOVE_RL_PROFILES, 1, &record,
                                                     sizeof(record), &removed, nullptr);
  // The profile stays on the list and allocated in this case; norl_sched_clear_port relies on that
  // and then drops it itself.
  if (status != NORL_SUCCESS || removed != 1) return NORL_ERR_CFG;
  norl_list_del(&profile->list_entry);
  norl_free(profile);
  return NORL_SUCCESS;
}

// Steps back from the embedded list_entry to the profile that contains it. The link must belong to
// a profile: passing the list head would yield an address that is no profile.
NORL_RL_PROFILE* profile_of(NORL_LIST_ENTRY* link) {
  return reinterpret_cast<NORL_RL_PROFILE*>(reinterpret_cast<std::uint8_t*>(link) -
                                            offsetof(NORL_RL_PROFILE, list_entry));
}

// The VSI contexts' references into the port's tree go with it: a VSI whose
// nodes were in this tree has none afterwards and its subtree is built again
// for its queues (its saved bandwidth settings stay for the replay).
// Whether the node is in the subtree (compared by address only).
bool tree_holds(const NORL_SCHED_NODE* start, const NORL_SCHED_NODE* node) {
  // Unlike norl_sched_is_in_subtree this counts start itself as held. The searched node is never
  // dereferenced, so a reference whose node is already gone can be tested too.
  if (start == nullptr) return false;
  if (start == node) return true;
  for (std::uint8_t i = 0; i < start->num_children; ++i) {
    if (tree_holds(start->children[i], node)) return true;
  }
  return false;
}

// Must run while pi->root still stands, because a reference is recognised as belonging to this
// port by finding it in that tree. References into other ports' trees are kept.
void forget_vsi_nodes(NORL_PORT_INFO* pi) {
  NORL_HW* hw = pi->hw;
  for (std::uint32_t handle = 0; handle < NORL_MAX_VSI; ++handle) {
    NORL_VSI_CTX* ctx = hw->vsi_ctx[handle];
    if (ctx == nullptr) continue;
    for (std::uint32_t tc = 0; tc < NORL_MAX_TRAFFIC_CLASSES; ++tc) {
      NORL_SCHED_NODE* node = ctx->sched.vsi_node[tc];
      if (node != nullptr && tree_holds(pi->root, node)) {
        ctx->sched.vsi_node[tc] = nullptr;
        // The queue count goes with the node, so the next setup for this class starts from zero
        // queues and not from a subtree that no longer exists.
        ctx->sched.max_lanq[tc] = 0;
      }
      NORL_SCHED_NODE* second = ctx->sched.vsi_node2[tc];
      if (second != nullptr && tree_holds(pi->root, second)) {
        ctx->sched.vsi_node2[tc] = nullptr;
      }
    }
  }
}

}  // namespace

// ---- bit arrays ----

void norl_sched_bits_clear_all(std::uint32_t* map, std::uint32_t bits) {
  // Clears whole words, so bits past the given count in the last word are cleared as well: 33 bits
  // give (33 + 31) / 32 = 2 words.
  for (std::uint32_t w = 0; w < (bits + 31) / 32; ++w) map[w] = 0;
}

// Returns the lowest set bit, or bits itself when none is set. Callers must compare the result
// with bits before using it as an index; norl_sched_bits_any does just that.
std::uint32_t norl_sched_bits_first(const std::uint32_t* map, std::uint32_t bits) {
  for (std::uint32_t b = 0; b < bits; ++b) {
    if (norl_sched_bit_test(map, b)) return b;
  }
  return bits;
}

bool norl_sched_bits_any(const std::uint32_t* map, std::uint32_t bits) { return norl_sched_bits_first(map, bits) < bits; }

void norl_sched_bits_copy(std::uint32_t* dst, const std::uint32_t* src, std::uint32_t bits) {
  const std::uint32_t full = bits / 32;
  for (std::uint32_t w = 0; w < full; ++w) dst[w] = src[w];
  // The last, partial word is merged so that dst keeps its bits beyond the count. With 40 bits,
  // word 0 is copied whole, the mask is 0xFF, and the upper 24 bits of dst[1] stay. A multiple of
  // 32 skips this, which also avoids touching a word past the end.
  if (bits % 32 != 0) {
    const std::uint32_t mask = (1u << (bits % 32)) - 1;
    dst[full] = (dst[full] & ~mask) | (src[full] & mask);
  }
}

// Compares bit by bit within the count, so differing bits beyond it in the last word do not
// matter.
bool norl_sched_bits_equal(const std::uint32_t* a, const std::uint32_t* b, std::uint32_t bits) {
  for (std::uint32_t bit = 0; bit < bits; ++bit) {
    if (norl_sched_bit_test(a, bit) != norl_sched_bit_test(b, bit)) return false;
  }
  return true;
}

// ---- firmware commands ----

NORL_STATUS norl_aq_sched_elems_cmd(NORL_HW* hw, std::uint16_t opcode, std::uint16_t elems_req, void* buf,
                                    std::uint16_t buf_size, std::uint16_t* elems_resp, NORL_CMD_DETAILS* cd) {
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, opcode);
  // RD goes with BUF because these commands pass input in the buffer; the default topology query,
  // whose buffer only receives an answer, sets BUF alone.
  desc.flags |= NORL_AQ_FLAG_BUF | NORL_AQ_FLAG_RD;
  // The requested count goes in at descriptor byte 16 and the processed count comes back at byte
  // 18. Depending on the opcode it counts groups (add, move, delete) or single elements (query,
  // configure, suspend, resume).
  norl_desc_put16(&desc, 16, elems_req);
  const NORL_STATUS status = norl_aq_send_cmd(hw, &desc, buf, buf_size, cd);
  // The count is written on success only, so callers preset theirs to 0 and check both the status
  // and the count.
  if (status == NORL_SUCCESS && elems_resp != nullptr) *elems_resp = norl_desc_get16(&desc, 18);
  return status;
}

NORL_STATUS norl_aq_get_dflt_topo(NORL_HW* hw, std::uint8_t lport, void* buf, std::uint16_t buf_size,
                                  std::uint8_t* num_branches, NORL_CMD_DETAILS* cd) {
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_aq_get_dflt_topo");
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_GET_DFLT_TOPO);
  desc.flags |= NORL_AQ_FLAG_BUF;
  norl_desc_put8(&desc, 16, lport);
  const NORL_STATUS status = norl_aq_send_cmd(hw, &desc, buf, buf_size, cd);
  // The port number goes out in byte 16 and the branch count comes back in byte 17 of the same
  // descriptor.
  if (status == NORL_SUCCESS && num_branches != nullptr) *num_branches = norl_desc_get8(&desc, 17);
  return status;
}

NORL_STATUS norl_aq_add_sched_elems(NORL_HW* hw, std::uint16_t grps_req, void* buf, std::uint16_t buf_size,
                                    std::uint16_t* grps_added, NORL_CMD_DETAILS* cd) {
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_aq_add_sched_elems");
  return norl_aq_sched_elems_cmd(hw, NORL_AQC_OPC_ADD_SCHED_ELEMS, grps_req, buf, buf_size, grps_added, cd);
}

NORL_STATUS norl_aq_cfg_sched_elems(NORL_HW* hw, std::uint16_t elems_req, void* buf, std::uint16_t buf_size,
                                    std::uint16_t* elems_cfgd, NORL_CMD_DETAILS* cd) {
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_aq_cfg_sched_elems");
  return norl_aq_sched_elems_cmd(hw, NORL_AQC_OPC_CFG_SCHED_ELEMS, elems_req, buf, buf_size, elems_cfgd, cd);
}

NORL_STATUS norl_aq_query_sched_elems(NORL_HW* hw, std::uint16_t elems_req, void* buf, std::uint16_t buf_size,
                                      std::uint16_t* elems_ret, NORL_CMD_DETAILS* cd) {
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_aq_query_sched_elems");
  return norl_aq_sched_elems_cmd(hw, NORL_AQC_OPC_GET_SCHED_ELEMS, elems_req, buf, buf_size, elems_ret, cd);
}

NORL_STATUS norl_aq_move_sched_elems(NORL_HW* hw, std::uint16_t grps_req, void* buf, std::uint16_t buf_size,
                                     std::uint16_t* grps_moved, NORL_CMD_DETAILS* cd) {
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_aq_move_sched_elems");
  return norl_aq_sched_elems_cmd(hw, NORL_AQC_OPC_MOVE_SCHED_ELEMS, grps_req, buf, buf_size, grps_moved, cd);
}

NORL_STATUS norl_aq_suspend_sched_elems(NORL_HW* hw, std::uint16_t elems_req, void* buf, std::uint16_t buf_size,
                                        std::uint16_t* elems_ret, NORL_CMD_DETAILS* cd) {
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_aq_suspend_sched_elems");
  return norl_aq_sched_elems_cmd(hw, NORL_AQC_OPC_SUSPEND_SCHED_ELEMS, elems_req, buf, buf_size, elems_ret, cd);
}

NORL_STATUS norl_aq_resume_sched_elems(NORL_HW* hw, std::uint16_t elems_req, void* buf, std::uint16_t buf_size,
                                       std::uint16_t* elems_ret, NORL_CMD_DETAILS* cd) {
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_aq_resume_sched_elems");
  return norl_aq_sched_elems_cmd(hw, NORL_AQC_OPC_RESUME_SCHED_ELEMS, elems_req, buf, buf_size, elems_ret, cd);
}

NORL_STATUS norl_aq_delete_sched_elems(NORL_HW* hw, std::uint16_t grps_req, void* buf, std::uint16_t buf_size,
                                       std::uint16_t* grps_del, NORL_CMD_DETAILS* cd) {
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_aq_delete_sched_elems");
  return norl_aq_sched_elems_cmd(hw, NORL_AQC_OPC_DELETE_SCHED_ELEMS, grps_req, buf, buf_size, grps_del, cd);
}

NORL_STATUS norl_query_sched_elem(NORL_HW* hw, std::uint32_t node_teid, NORL_SCHED_ELEM_INFO* out) {
  // The one record is both request and answer: it goes out zeroed except for the TEID and is
  // filled by the reply. On failure its content must not be used as element data.
  std::memset(out, 0, sizeof(*out));
  out->node_teid = node_teid;
  std::uint16_t returned = 0;
  NORL_STATUS status = norl_aq_query_sched_elems(hw, 1, out, sizeof(*out), &returned, nullptr);
  if (status != NORL_SUCCESS || returned != 1) {
    norl_debug(hw, NORL_DBG_SCHED, "query element failed\n");
    // An answer without the element is no element record.
    status = count_failure(status);
  }
  return status;
}

// ---- layer table ----

NORL_STATUS norl_sched_init_layer_props(NORL_HW* hw) {
  // A table that exists marks the setup as done, so repeated calls change nothing. If the
  // allocation below fails, layer_info stays null and a later call tries again.
  if (hw->layer_info != nullptr) return NORL_SUCCESS;
  hw->num_tx_sched_layers = NORL_AQC_TOPO_MAX_LEVEL_NUM;
  hw->num_tx_sched_phys_layers = NORL_AQC_TOPO_MAX_LEVEL_NUM;
  hw->flattened_layers = 0;
  hw->max_cgds = 8;
  // Children of layer i sit in layer i + 1; leaves have none.
  for (std::uint32_t i = 0; i + 1 < NORL_AQC_TOPO_MAX_LEVEL_NUM; ++i) hw->max_children[i] = kLayerRows[i + 1].sibl_grp;
  // The bottom layer gets 0, so alloc_node creates no children array there and nothing can be
  // added beneath it.
  hw->max_children[NORL_AQC_TOPO_MAX_LEVEL_NUM - 1] = 0;
  auto* table = static_cast<NORL_SCHED_LAYER_PROPS*>(
      norl_malloc(NORL_AQC_TOPO_MAX_LEVEL_NUM * sizeof(NORL_SCHED_LAYER_PROPS)));
  if (table == nullptr) return NORL_ERR_NO_MEMORY;
  for (std::uint32_t i = 0; i < NORL_AQC_TOPO_MAX_LEVEL_NUM; ++i) {
    // Logical layers count from 1 while the table index and tx_sched_layer count from 0.
    table[i].logical_layer = static_cast<std::uint8_t>(i + 1);
    table[i].max_device_nodes = kLayerRows[i].nodes;
    table[i].max_pf_nodes = kLayerRows[i].nodes;
    table[i].max_sibl_grp_sz = kLayerRows[i].sibl_grp;
    table[i].max_cir_rl_profiles = kLayerRows[i].cir;
    table[i].max_eir_rl_profiles = kLayerRows[i].eir;
    table[i].max_srl_profiles = kLayerRows[i].srl;
  }
  hw->layer_info = table;
  return NORL_SUCCESS;
}

// Encodes the burst size in one of two granularities. In 64-byte units 6400 becomes 6400 >> 6 =
// 100. If the limits admit 131072, it exceeds 0x1FFC0 and becomes (131072 >> 10) | 0x800 = 128 |
// 0x800 = 0x880. A size outside the limits leaves the stored value alone.
NORL_STATUS norl_sched_set_max_burst(NORL_HW* hw, std::uint32_t bytes) {
  if (bytes < NORL_SCHED_MIN_BURST_SIZE || bytes > NORL_SCHED_MAX_BURST_SIZE) return NORL_ERR_PARAM;
  std::uint64_t value = norl_sched_round_to_multiple(bytes, 64);
  // 0x1FFC0 is 2047 * 64, the largest value whose 64-byte count still fits in 11 bits and so
  // leaves bit 11 clear.
  if (value > 0x1FFC0) {
    // 1 KB units, marked by bit 11.
    value = norl_sched_round_to_multiple(bytes, 1024);
    // Rounding can go past the upper limit that the unrounded size was checked against, so the
    // result is capped again.
    if (value > NORL_SCHED_MAX_BURST_SIZE) value = NORL_SCHED_MAX_BURST_SIZE;
    hw->max_burst_size = static_cast<std::uint16_t>((value >> 10) | 0x800);
  } else {
    hw->max_burst_size = static_cast<std::uint16_t>(value >> 6);
  }
  return NORL_SUCCESS;
}

// The second layer from the bottom: with the 9 layers set up here this is index 7. Fewer than two
// layers have no such layer and give the invalid number.
std::uint8_t norl_sched_get_qgrp_layer(NORL_HW* hw) {
  if (hw->num_tx_sched_layers < 2) return NORL_SCHED_INVAL_LAYER_NUM;
  return static_cast<std::uint8_t>(hw->num_tx_sched_layers - 2);
}

std::uint8_t norl_sched_get_vsi_layer(NORL_HW* hw) {
  const std::uint32_t layers = hw->num_tx_sched_layers;
  // With 9 layers this gives index 5, provided the entry point lies above it (a smaller index).
  // Otherwise the entry point layer itself is used, since software adds no nodes above that layer.
  if (layers > 5 && hw->sw_entry_point_layer < layers - 4) return static_cast<std::uint8_t>(layers - 4);
  return hw->sw_entry_point_layer;
}

std::uint8_t norl_sched_get_agg_layer(NORL_HW* hw) {
  const std::uint32_t layers = hw->num_tx_sched_layers;
  // With 9 layers this gives index 3 when the entry point is at 0 to 2, and the entry point layer
  // otherwise. Seven layers or fewer also fall back to the entry point.
  if (layers > 7 && hw->sw_entry_point_layer < layers - 6) return static_cast<std::uint8_t>(layers - 6);
  return hw->sw_entry_point_layer;
}

// ---- lookup ----

NORL_SCHED_NODE* norl_sched_find_node_in_tree(NORL_SCHED_NODE* start, std::uint32_t teid) {
  // Depth-first search that looks at all direct children before descending into any of them. It
  // does no locking, so callers that share the tree must hold sched_lock, and it accepts a null
  // tree.
  if (start == nullptr) return nullptr;
  if (start->info.node_teid == teid) return start;
  if (start->num_children == 0 || start->tx_sched_layer > 8 ||
      start->info.data.elem_type == NORL_AQC_ELEM_TYPE_LEAF) {
    return nullptr;
  }
  for (std::uint8_t i = 0; i < start->num_children; ++i) {
    if (start->children[i]->info.node_teid == teid) return start->children[i];
  }
  for (std::uint8_t i = 0; i < start->num_children; ++i) {
    NORL_SCHED_NODE* found = norl_sched_find_node_in_tree(start->children[i], teid);
    if (found != nullptr) return found;
  }
  return nullptr;
}

NORL_SCHED_NODE* norl_sched_find_node(NORL_PORT_INFO* pi, std::uint32_t teid) {
  // The lock covers the search only. The returned node stays valid just as long as nobody frees
  // it, so a caller that goes on using it needs its own protection against that.
  norl_acquire_lock(&pi->sched_lock);
  NORL_SCHED_NODE* node = norl_sched_find_node_in_tree(pi->root, teid);
  norl_release_lock(&pi->sched_lock);
  if (node == nullptr) norl_debug(pi->hw, NORL_DBG_SCHED, "Node not found for teid=0x%x\n", teid);
  return node;
}

NORL_SCHED_NODE* norl_sched_get_tc_node(NORL_PORT_INFO* pi, std::uint8_t tc) {
  if (pi == nullptr || pi->root == nullptr) return nullptr;
  // TC nodes are looked for directly under the root and nowhere deeper; the first one with the
  // class number wins.
  for (std::uint8_t i = 0; i < pi->root->num_children; ++i) {
    if (pi->root->children[i]->tc_num == tc) return pi->root->children[i];
  }
  return nullptr;
}

NORL_SCHED_NODE* norl_sched_layer_first(NORL_PORT_INFO* pi, const NORL_SCHED_NODE* tc_node, std::uint8_t layer) {
  if (pi == nullptr || tc_node == nullptr || layer >= NORL_AQC_TOPO_MAX_LEVEL_NUM ||
      tc_node->tc_num >= NORL_MAX_TRAFFIC_CLASSES) {
    return nullptr;
  }
  // Head of the chain to be walked through sibling. It is null when no node of this class and
  // layer was added by norl_sched_add_elems, even if the default topology brought one.
  return pi->sib_head[tc_node->tc_num][layer];
}

bool norl_sched_is_in_subtree(NORL_HW* hw, const NORL_SCHED_NODE* base, const NORL_SCHED_NODE* node) {
  if (base == nullptr || node == nullptr) return false;
  // The base itself does not count as being in its subtree; only its descendants do.
  for (std::uint8_t i = 0; i < base->num_children; ++i) {
    const NORL_SCHED_NODE* child = base->children[i];
    if (child == node) return true;
    // Siblings share a layer and descendants lie deeper, so once the children are below the wanted
    // node's layer none of them can lead to it. For a node in layer 5, a child in layer 6 ends the
    // search.
    if (child->tx_sched_layer > node->tx_sched_layer) return false;
    if (norl_sched_is_in_subtree(hw, child, node)) return true;
  }
  return false;
}

// Goes through the whole tree without stopping at the first difference, so that each mismatch is
// logged. A failed query counts as a mismatch. It sends one firmware command per node.
bool norl_sched_check_tree(NORL_HW* hw, NORL_SCHED_NODE* node) {
  if (node == nullptr) return true;
  bool same = true;
  for (std::uint8_t i = 0; i < node->num_children; ++i) {
    // The result is combined only after the recursive call; testing same first would skip the
    // remaining subtrees.
    if (!norl_sched_check_tree(hw, node->children[i])) same = false;
  }
  NORL_SCHED_ELEM_INFO firmware;
  if (norl_query_sched_elem(hw, node->info.node_teid, &firmware) != NORL_SUCCESS ||
      std::memcmp(&firmware, &node->info, sizeof(firmware)) != 0) {
    norl_debug(hw, NORL_DBG_SCHED, "Node mismatch for teid=0x%x\n", node->info.node_teid);
    same = false;
  }
  return same;
}

// ---- adding, moving, configuring, removing ----

NORL_STATUS norl_sched_add_node(NORL_PORT_INFO* pi, std::uint8_t layer, const NORL_SCHED_ELEM_INFO* info) {
  // Creates the software node for an element the firmware already has. Only the two TEIDs are
  // taken from info; the stored record is the firmware's own answer. The class number and sibling
  // chain are left to the caller, as norl_sched_add_elems does.
  if (pi == nullptr || info == nullptr || layer >= NORL_AQC_TOPO_MAX_LEVEL_NUM) return NORL_ERR_PARAM;
  NORL_HW* hw = pi->hw;
  NORL_SCHED_NODE* parent = norl_sched_find_node_in_tree(pi->root, info->parent_teid);
  if (parent == nullptr) {
    norl_debug(hw, NORL_DBG_SCHED, "Parent Node not found for parent_teid=0x%x\n", info->parent_teid);
    return NORL_ERR_PARAM;
  }
  // The parent's children array holds its layer's maximum and no more.
  if (parent->num_children >= max_children_of(hw, parent->tx_sched_layer)) {
    norl_debug(hw, NORL_DBG_SCHED, "Parent Node full for parent_teid=0x%x\n", info->parent_teid);
    return NORL_ERR_CFG;
  }
  NORL_SCHED_ELEM_INFO element;
  // Queried before allocating and linking, so a failed query leaves the tree untouched.
  NORL_STATUS status = norl_query_sched_elem(hw, info->node_teid, &element);
  if (status != NORL_SUCCESS) return status;
  NORL_SCHED_NODE* node = alloc_node(hw, layer);
  if (node == nullptr) return NORL_ERR_NO_MEMORY;
  node->parent = parent;
  parent->children[parent->num_children++] = node;
  node->info = element;
  return NORL_SUCCESS;
}

NORL_STATUS norl_sched_add_elems(NORL_PORT_INFO* pi, NORL_SCHED_NODE* tc_node, NORL_SCHED_NODE* parent,
                                 std::uint8_t layer, std::uint16_t num_nodes, std::uint16_t* num_nodes_added,
                                 std::uint32_t* first_node_teid) {
  // Creates num_nodes under one parent with a single command, then mirrors each in the tree. The
  // parent should have room for all of them, as norl_sched_add_nodes_to_layer checks beforehand,
  // because the limit is otherwise met only after the firmware has created the elements.
  if (pi == nullptr || tc_node == nullptr || parent == nullptr || num_nodes == 0 || num_nodes > kMaxElemsPerGroup ||
      layer >= NORL_AQC_TOPO_MAX_LEVEL_NUM || tc_node->tc_num >= NORL_MAX_TRAFFIC_CLASSES) {
    return NORL_ERR_PARAM;
  }
  NORL_HW* hw = pi->hw;
  const std::uint32_t size = sizeof(NORL_AQC_SCHED_GRP_HDR) + num_nodes * sizeof(NORL_SCHED_ELEM_INFO);
  auto* buf = static_cast<std::uint8_t*>(norl_malloc(size));
  if (buf == nullptr) return NORL_ERR_NO_MEMORY;
  auto* hdr = reinterpret_cast<NORL_AQC_SCHED_GRP_HDR*>(buf);
  auto* elems = reinterpret_cast<NORL_SCHED_ELEM_INFO*>(buf + sizeof(NORL_AQC_SCHED_GRP_HDR));
  // One group header followed by its elements; the parent is named in both the header and each
  // element, and norl_sched_add_node later looks it up from the element.
  hdr->parent_teid = parent->info.node_teid;
  hdr->num_elems = num_nodes;
  for (std::uint16_t i = 0; i < num_nodes; ++i) {
    elems[i].parent_teid = parent->info.node_teid;
    elems[i].data.elem_type = NORL_AQC_ELEM_TYPE_SE_GENERIC;
    elems[i].data.valid_sections =
        NORL_AQC_ELEM_VALID_GENERIC | NORL_AQC_ELEM_VALID_CIR | NORL_AQC_ELEM_VALID_EIR;
    elems[i].data.cir_bw.bw_profile_idx = 0;
    elems[i].data.cir_bw.bw_alloc = 1;
    elems[i].data.eir_bw.bw_profile_idx = 0;
    elems[i].data.eir_bw.bw_alloc = 1;
  }
  // One group is sent however many elements it holds, so success means a count of 1, not
  // num_nodes.
  std::uint16_t groups = 0;
  NORL_STATUS status =
      norl_aq_add_sched_elems(hw, 1, buf, static_cast<std::uint16_t>(size), &groups, nullptr);
  if (status != NORL_SUCCESS || groups != 1) {
    norl_debug(hw, NORL_DBG_SCHED, "add node failed FW Error %d\n", static_cast<int>(norl_last_fw_error(hw)));
    norl_free(buf);
    return NORL_ERR_CFG;
  }
  *num_nodes_added = num_nodes;
  for (std::uint16_t i = 0; i < num_nodes; ++i) {
    status = norl_sched_add_node(pi, layer, &elems[i]);
    if (status != NORL_SUCCESS) {
      norl_debug(hw, NORL_DBG_SCHED, "add nodes in SW DB failed status =%d\n", status);
      break;
    }
    // The TEID was not set in the request: the firmware's reply wrote it into the same buffer,
    // which is why the buffer is freed only after this loop.
    const std::uint32_t teid = elems[i].node_teid;
    NORL_SCHED_NODE* node = norl_sched_find_node_in_tree(parent, teid);
    if (node == nullptr) {
      norl_debug(hw, NORL_DBG_SCHED, "Node is missing for teid =%d\n", teid);
      status = NORL_ERR_CFG;
      break;
    }
    node->sibling = nullptr;
    node->tc_num = tc_node->tc_num;
    // New nodes go to the end of the chain, so it keeps creation order.
    // norl_sched_add_nodes_to_layer follows this chain to find the next parent when one is full.
    NORL_SCHED_NODE** link = &pi->sib_head[tc_node->tc_num][layer];
    while (*link != nullptr) link = &(*link)->sibling;
    *link = node;
    // Only the first TEID is reported; the others have to be found through the tree, not by
    // counting up from it.
    if (i == 0) *first_node_teid = teid;
  }
  norl_free(buf);
  return status;
}

NORL_STATUS norl_sched_add_nodes_to_layer(NORL_PORT_INFO* pi, NORL_SCHED_NODE* tc_node, NORL_SCHED_NODE* parent,
                                          std::uint8_t layer, std::uint16_t num_nodes,
                                          std::uint32_t* first_node_teid, std::uint16_t* num_nodes_added) {
  *num_nodes_added = 0;
  // Asking for no nodes succeeds before the pointers are checked.
  if (num_nodes == 0) return NORL_SUCCESS;
  if (pi == nullptr || parent == nullptr || layer < pi->hw->sw_entry_point_layer) return NORL_ERR_PARAM;
  const std::uint32_t max = max_children_of(pi->hw, parent->tx_sched_layer);
  // With a limit of 8 and 6 children present, 2 more fit and go out in one command. A request for
  // 5 takes the path below: room is 2, so 2 go here and 3 go to the next sibling, which may pass
  // on a remainder in turn.
  if (max >= std::uint32_t{parent->num_children} + num_nodes) {
    return norl_sched_add_elems(pi, tc_node, parent, layer, num_nodes, num_nodes_added, first_node_teid);
  }
  // Overflow is not carried from one TC node to another. Nothing has been added at this point,
  // even if the TC node had some room left.
  if (parent == tc_node) return NORL_ERR_CFG;
  // Fill the parent, then carry the rest over to its next sibling.
  const std::uint16_t room =
      static_cast<std::uint16_t>(max > parent->num_children ? max - parent->num_children : 0);
  std::uint16_t first_added = 0;
  if (room != 0) {
    const NORL_STATUS status =
        norl_sched_add_nodes_to_layer(pi, tc_node, parent, layer, room, first_node_teid, &first_added);
    if (status != NORL_SUCCESS) return status;
  }
  std::uint32_t later_teid = 0;
  std::uint16_t later_added = 0;
  // When the chain of parents ends, sibling is null and the inner call returns NORL_ERR_PARAM.
  // Nodes placed before that stay and are included in the count.
  const NORL_STATUS status = norl_sched_add_nodes_to_layer(pi, tc_node, parent->sibling, layer,
                                                           static_cast<std::uint16_t>(num_nodes - room),
                                                           &later_teid, &later_added);
  *num_nodes_added = static_cast<std::uint16_t>(first_added + later_added);
  // If this parent was already full, the first new node is the one the sibling received.
  if (first_added == 0 && later_added != 0) *first_node_teid = later_teid;
  return status;
}

NORL_STATUS norl_sched_remove_elems(NORL_HW* hw, NORL_SCHED_NODE* parent, std::uint16_t num_nodes,
                                    const std::uint32_t* node_teids) {
  // Deletes in the firmware only; the tree is the caller's task, see norl_sched_free_node. All
  // TEIDs must be children of the given parent. The cap keeps the size within 16 bits: 0x3FF0 * 4
  // = 65472, which leaves 63 bytes for the header.
  if (parent == nullptr || node_teids == nullptr || num_nodes == 0 || num_nodes > 0x3FF0) return NORL_ERR_PARAM;
  const std::uint32_t size = sizeof(NORL_AQC_SCHED_GRP_HDR) + num_nodes * sizeof(std::uint32_t);
  auto* buf = static_cast<std::uint8_t*>(norl_malloc(size));
  if (buf == nullptr) return NORL_ERR_NO_MEMORY;
  auto* hdr = reinterpret_cast<NORL_AQC_SCHED_GRP_HDR*>(buf);
  hdr->parent_teid = parent->info.node_teid;
  hdr->num_elems = num_nodes;
  std::memcpy(buf + sizeof(*hdr), node_teids, num_nodes * sizeof(std::uint32_t));
  std::uint16_t groups = 0;
  NORL_STATUS status = norl_aq_delete_sched_elems(hw, 1, buf, static_cast<std::uint16_t>(size), &groups, nullptr);
  if (status != NORL_SUCCESS || groups != 1) {
    norl_debug(hw, NORL_DBG_SCHED, "remove node failed FW error %d\n", static_cast<int>(norl_last_fw_error(hw)));
    status = count_failure(status);
  }
  norl_free(buf);
  return status;
}

NORL_STATUS norl_sched_suspend_resume_elems(NORL_HW* hw, std::uint16_t num_nodes, const std::uint32_t* node_teids,
                                            bool suspend) {
  // 0x3FFF TEIDs of 4 bytes take 65532 bytes, the most that fits the 16-bit buffer length; this
  // command has no group header.
  if (node_teids == nullptr || num_nodes == 0 || num_nodes > 0x3FFF) return NORL_ERR_PARAM;
  const std::uint32_t size = num_nodes * sizeof(std::uint32_t);
  auto* buf = static_cast<std::uint32_t*>(norl_malloc(size));
  if (buf == nullptr) return NORL_ERR_NO_MEMORY;
  // The command takes a writable buffer, so the caller's constant list is copied.
  std::memcpy(buf, node_teids, size);
  std::uint16_t processed = 0;
  NORL_STATUS status =
      suspend ? norl_aq_suspend_sched_elems(hw, num_nodes, buf, static_cast<std::uint16_t>(size), &processed, nullptr)
              : norl_aq_resume_sched_elems(hw, num_nodes, buf, static_cast<std::uint16_t>(size), &processed, nullptr);
  if (status != NORL_SUCCESS || processed != num_nodes) {
    norl_debug(hw, NORL_DBG_SCHED, "suspend/resume failed\n");
    status = count_failure(status);
  }
  norl_free(buf);
  return status;
}

NORL_STATUS norl_sched_move_nodes(NORL_PORT_INFO* pi, NORL_SCHED_NODE* parent, std::uint16_t num_items,
                                  const std::uint32_t* list) {
  if (pi == nullptr || parent == nullptr || num_items == 0 || list == nullptr) return NORL_ERR_PARAM;
  NORL_HW* hw = pi->hw;
  // A move never fills a parent to its maximum.
  if (std::uint32_t{num_items} + parent->num_children >= max_children_of(hw, parent->tx_sched_layer)) {
    return NORL_ERR_AQ_FULL;
  }
  // Each node moves with its own command, so when one fails the earlier ones stay moved in both
  // firmware and tree.
  for (std::uint16_t i = 0; i < num_items; ++i) {
    NORL_SCHED_NODE* node = norl_sched_find_node_in_tree(pi->root, list[i]);
    if (node == nullptr || node->parent == nullptr) return NORL_ERR_PARAM;
    NORL_AQC_MOVE_ELEM buf{};
    buf.src_parent_teid = node->info.parent_teid;
    buf.dest_parent_teid = parent->info.node_teid;
    buf.num_elems = 1;
    buf.teid = list[i];
    std::uint16_t moved = 0;
    const NORL_STATUS status = norl_aq_move_sched_elems(hw, 1, &buf, sizeof(buf), &moved, nullptr);
    if (status != NORL_SUCCESS || moved != 1) return NORL_ERR_CFG;
    // The tree follows only after the firmware has moved the element. Layer, class and sibling
    // chain are not changed, so the new parent must be in the same layer and traffic class as the
    // old one.
    remove_child(node->parent, node);
    parent->children[parent->num_children++] = node;
    node->parent = parent;
    // The next move sends this as the source parent, so it has to follow the parent pointer.
    node->info.parent_teid = parent->info.node_teid;
  }
  return NORL_SUCCESS;
}

NORL_STATUS norl_sched_cfg_elem(NORL_HW* hw, NORL_SCHED_NODE* node, const NORL_SCHED_ELEM_INFO* info) {
  if (node == nullptr || info == nullptr) return NORL_ERR_PARAM;
  // Parent, element type and flags are reserved in this command.
  NORL_SCHED_ELEM_INFO buf = *info;
  buf.parent_teid = 0;
  buf.data.elem_type = 0;
  buf.data.flags = 0;
  std::uint16_t configured = 0;
  const NORL_STATUS status = norl_aq_cfg_sched_elems(hw, 1, &buf, sizeof(buf), &configured, nullptr);
  if (status != NORL_SUCCESS || configured != 1) {
    norl_debug(hw, NORL_DBG_SCHED, "Config sched elem error\n");
    return NORL_ERR_CFG;
  }
  // The firmware keeps the element's type and flags: so does the node.
  const std::uint8_t type = node->info.data.elem_type;
  const std::uint8_t flags = node->info.data.flags;
  node->info.data = buf.data;
  node->info.data.elem_type = type;
  node->info.data.flags = flags;
  return NORL_SUCCESS;
}

// Frees the whole subtree from the bottom up, so a parent is deleted in the firmware after its
// children. The loop always takes child 0 and ends because each freed child removes itself from
// this node's array, which requires its parent pointer to be right.
void norl_sched_free_node(NORL_PORT_INFO* pi, NORL_SCHED_NODE* node) {
  if (pi == nullptr || node == nullptr) return;
  NORL_HW* hw = pi->hw;
  while (node->num_children != 0) norl_sched_free_node(pi, node->children[0]);
  const std::uint8_t type = node->info.data.elem_type;
  // Only elements from the entry point layer down are deleted in the firmware. The root, TC and
  // leaf types are excluded there and disappear from the tree alone.
  if (node->parent != nullptr && node->tx_sched_layer >= hw->sw_entry_point_layer &&
      type != NORL_AQC_ELEM_TYPE_TC && type != NORL_AQC_ELEM_TYPE_ROOT_PORT && type != NORL_AQC_ELEM_TYPE_LEAF) {
    const std::uint32_t teid = node->info.node_teid;
    const NORL_STATUS status = norl_sched_remove_elems(hw, node->parent, 1, &teid);
    // A refusal is only logged and the node is freed anyway, so tear-down always completes.
    if (status != NORL_SUCCESS) norl_debug(hw, NORL_DBG_SCHED, "remove element failed %d\n", status);
  }
  if (node->parent != nullptr) remove_child(node->parent, node);
  unlink_sibling(pi, node);
  if (pi->root == node) pi->root = nullptr;
  norl_free(node->children);
  norl_free(node);
}

// ---- topology load and tear-down ----

NORL_STATUS norl_sched_load_port_topology(NORL_PORT_INFO* pi) {
  if (pi == nullptr) return NORL_ERR_PARAM;
  NORL_HW* hw = pi->hw;
  // Succeeds without a tree here: root and port_state are untouched, so norl_sched_clear_port
  // skips a port that was never ready.
  if (!hw->txrx_mode) return NORL_SUCCESS;
  auto* buf = static_cast<std::uint8_t*>(norl_malloc(NORL_TOPO_BUF_LEN));
  if (buf == nullptr) return NORL_ERR_NO_MEMORY;
  std::uint8_t branches = 0;
  NORL_STATUS status = norl_aq_get_dflt_topo(hw, pi->virt_port, buf, NORL_TOPO_BUF_LEN, &branches, nullptr);
  auto elems_of = [buf](std::uint32_t b) {
    // The count is little-endian in bytes 4 and 5 of the branch header: 0x09, 0x00 gives 9.
    return static_cast<std::uint16_t>(buf[NORL_TOPO_BRANCH_SIZE * b + 4] | (buf[NORL_TOPO_BRANCH_SIZE * b + 5] << 8));
  };
  auto elem_at = [buf](std::uint32_t b, std::uint32_t k) {
    NORL_SCHED_ELEM_INFO e;
    // Copied out bytewise, as the element's place in the byte buffer need not suit the record's
    // alignment.
    std::memcpy(&e, buf + NORL_TOPO_BRANCH_SIZE * b + NORL_TOPO_BRANCH_HDR_SIZE + sizeof(e) * k, sizeof(e));
    return e;
  };
  if (status == NORL_SUCCESS && (branches < 1 || branches > NORL_TOPO_MAX_BRANCHES)) {
    norl_debug(hw, NORL_DBG_SCHED, "num_branches unexpected %d\n", branches);
    status = NORL_ERR_PARAM;
  }
  // Every branch must fit its 224 bytes: a larger count would read the next
  // branch or past the buffer.
  for (std::uint32_t b = 0; status == NORL_SUCCESS && b < branches; ++b) {
    const std::uint16_t count = elems_of(b);
    if (count < 1 || count > NORL_TOPO_MAX_ELEMS) {
      norl_debug(hw, NORL_DBG_SCHED, "num_elems unexpected %d\n", count);
      status = NORL_ERR_PARAM;
    }
  }
  if (status == NORL_SUCCESS) {
    const std::uint16_t count = elems_of(0);
    const NORL_SCHED_ELEM_INFO last = elem_at(0, count - 1u);
    // A trailing leaf is passed over in favour of the element above it, because that leaf is
    // removed further down.
    pi->last_node_teid = (count > 2 && last.data.elem_type == NORL_AQC_ELEM_TYPE_LEAF)
                             ? elem_at(0, count - 2u).node_teid
                             : last.node_teid;
    pi->root = alloc_node(hw, 0);
    if (pi->root == nullptr) status = NORL_ERR_NO_MEMORY;
  }
  if (status == NORL_SUCCESS) {
    // The root comes from branch 0 alone. The loops below start at element 1 in each branch and
    // attach by parent TEID, so a branch must list a parent before its children.
    pi->root->info = elem_at(0, 0);
    for (std::uint32_t b = 0; status == NORL_SUCCESS && b < branches; ++b) {
      const std::uint16_t count = elems_of(b);
      for (std::uint32_t k = 1; k < count; ++k) {
        const NORL_SCHED_ELEM_INFO element = elem_at(b, k);
        if (element.data.elem_type == NORL_AQC_ELEM_TYPE_ENTRY_POINT) {
          // An element's position in its branch is its layer. The entry point layer must be known
          // before nodes are freed, since norl_sched_free_node compares against it.
          hw->sw_entry_point_layer = static_cast<std::uint8_t>(k);
        }
        status = norl_sched_add_node(pi, static_cast<std::uint8_t>(k), &element);
        if (status != NORL_SUCCESS) break;
      }
    }
    if (status != NORL_SUCCESS) norl_sched_free_node(pi, pi->root);
  }
  if (status == NORL_SUCCESS) {
    // The default leaf goes when the firmware lets it go.
    NORL_SCHED_NODE* node = pi->root;
    while (node->num_children != 0) node = node->children[0];
    if (node->info.data.elem_type == NORL_AQC_ELEM_TYPE_LEAF && node->parent != nullptr) {
      const std::uint32_t teid = node->info.node_teid;
      // norl_sched_free_node sends no delete for a leaf, so the command is issued here first. If
      // it is refused, the leaf stays in the tree for now.
      if (norl_sched_remove_elems(hw, node->parent, 1, &teid) == NORL_SUCCESS) norl_sched_free_node(pi, node);
    }
    // Then what the default topology brings at and below the entry point.
    node = pi->root;
    // Follows the first children down and frees the first node that qualifies together with
    // everything under it, then stops, as the path below it is gone.
    while (node != nullptr) {
      const std::uint8_t type = node->info.data.elem_type;
      if (node->tx_sched_layer >= hw->sw_entry_point_layer && type != NORL_AQC_ELEM_TYPE_ROOT_PORT &&
          type != NORL_AQC_ELEM_TYPE_TC) {
        norl_sched_free_node(pi, node);
        break;
      }
      node = node->num_children != 0 ? node->children[0] : nullptr;
    }
    // Lock and profile lists are set up only on success, and this state is what tells
    // norl_sched_clear_port that they exist.
    pi->port_state = NORL_SCHED_PORT_READY;
    norl_init_lock(&pi->sched_lock);
    for (std::uint32_t i = 0; i < NORL_AQC_TOPO_MAX_LEVEL_NUM; ++i) norl_init_list_head(&pi->rl_prof_list[i]);
  }
  if (status != NORL_SUCCESS) pi->root = nullptr;
  norl_free(buf);
  return status;
}

void norl_sched_clear_port(NORL_PORT_INFO* pi) {
  if (pi == nullptr || pi->port_state != NORL_SCHED_PORT_READY) return;
  NORL_HW* hw = pi->hw;
  // Reset at once so that a second call returns early and does not touch the destroyed lock.
  pi->port_state = 0;
  norl_acquire_lock(&pi->sched_lock);
  // Has to come before the tree is freed, because it searches that tree to find the references to
  // drop.
  forget_vsi_nodes(pi);
  for (std::uint32_t layer = 0; layer < NORL_AQC_TOPO_MAX_LEVEL_NUM; ++layer) {
    NORL_LIST_ENTRY* head = &pi->rl_prof_list[layer];
    while (!norl_list_empty(head)) {
      NORL_RL_PROFILE* profile = profile_of(head->next);
      profile->use_count = 0;
      if (remove_rl_profile(hw, profile) != NORL_SUCCESS) {
        norl_debug(hw, NORL_DBG_SCHED, "Remove rl profile failed\n");
        // The entry is dropped even when the firmware refuses; otherwise the list would never
        // become empty and the loop would not end.
        norl_list_del(&profile->list_entry);
        norl_free(profile);
      }
    }
  }
  norl_sched_free_node(pi, pi->root);
  pi->root = nullptr;
  norl_release_lock(&pi->sched_lock);
  norl_destroy_lock(&pi->sched_lock);
}

// Can be followed by a new norl_sched_init_layer_props, since layer_info is null again.
void norl_sched_cleanup_all(NORL_HW* hw) {
  if (hw == nullptr) return;
  norl_free(hw->layer_info);
  hw->layer_info = nullptr;
  if (hw->port_info != nullptr) {
    // In switch mode port_info holds num_ports entries to clear, otherwise only the first is used.
    // Ports that were not loaded are passed over by the state check in norl_sched_clear_port.
    const std::uint32_t ports = hw->switch_mode ? hw->num_ports : 1u;
    for (std::uint32_t i = 0; i < ports; ++i) norl_sched_clear_port(&hw->port_info[i]);
  }
  hw->num_tx_sched_layers = 0;
  hw->num_tx_sched_phys_layers = 0;
  hw->flattened_layers = 0;
  hw->max_cgds = 0;
}
