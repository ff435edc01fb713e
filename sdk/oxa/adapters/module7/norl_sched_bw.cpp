/*
 * Turns rates, weights and priorities for queues, VSIs, aggregators and TC nodes into rate-limit
 * profiles and element settings of the scheduler tree. The norl_cfg entry points check their
 * arguments, hold the port's sched_lock, find the node and change it through the node-level
 * functions, which contain no locking of their own. Where a setting is saved for replay, that
 * happens after the element change succeeded. Profiles sit on per-layer lists of the port and are
 * reused for an equal type and rate; use_count decides when one may go. EIR and shared limits
 * exclude each other on a node, in the element as well as in the saved record.
 */
#include <cstddef>

#include "sdk/oxa/adapters/module7/norl_lan_txq.h"
#include "sdk/oxa/adapters/module7/norl_osdep.h"
#include "sdk/oxa/adapters/module7/norl_sched_place.h"
#include "sdk/oxa/adapters/module7/norl_switch.h"

namespace {

// The scheduler clock figure of the rate encoding.
constexpr std::uint64_t kSchedClock = 446000000;
// Multiplied by 2^e to form the divisor of the clock in norl_sched_bw_to_rl_profile.
constexpr std::uint64_t kTimeslotBytes = 32;
constexpr std::uint64_t kFractionScale = 10000;
// Exclusive upper bound of the exponents tried, so e runs from 0 to 63.
constexpr std::uint32_t kMaxEncode = 64;
// The multiplier must be strictly greater than this: 128 itself is refused and the next exponent
// is tried.
constexpr std::uint64_t kMinMultiplier = 128;
// Bit 15 of wake_up_calc, set when the low bits hold a whole number without a fraction.
constexpr std::uint16_t kWakeUpWhole = 0x8000;
// The number of fraction steps, 2^9, not a count of bits; the fraction itself takes 9 bits.
constexpr std::uint32_t kWakeUpFractionBits = 512;
// Bounds each index into rl_prof_list, which has one list per layer.
constexpr std::uint32_t kLayerCount = NORL_AQC_TOPO_MAX_LEVEL_NUM;

// Steps back from the embedded list link to the record around it, so link must be the list_entry
// of a NORL_RL_PROFILE. Passing the list head would yield a pointer to no profile, which is why
// the loops stop at the head before calling this.
NORL_RL_PROFILE* ProfileOf(NORL_LIST_ENTRY* link) {
  return reinterpret_cast<NORL_RL_PROFILE*>(reinterpret_cast<std::uint8_t*>(link) -
                                            offsetof(NORL_RL_PROFILE, list_entry));
}

// A list head of a zeroed record is an empty list.
NORL_LIST_ENTRY* ProfileList(NORL_PORT_INFO* pi, std::uint8_t layer) {
  // Callers check the layer against the table size first; there is no bound check here.
  NORL_LIST_ENTRY* head = &pi->rl_prof_list[layer];
  // The head is made to point at itself on first use. Without this, a walk that ends at e == head
  // would follow the null next pointer of a zeroed port record.
  if (head->next == nullptr) norl_init_list_head(head);
  return head;
}

// Must pass before rl_type - 1 is taken as the type code; other values would produce a code that
// matches no profile type.
bool ValidType(std::uint8_t rl_type) { return rl_type == NORL_MIN_BW || rl_type == NORL_MAX_BW || rl_type == NORL_SHARED_BW; }

// The one record serves as request and answer: on add, the firmware's profile_id arrives in elem.
// A command that succeeds but reports a processed count other than 1 is turned into NORL_ERR_CFG.
NORL_STATUS SendProfile(NORL_HW* hw, std::uint16_t opcode, NORL_AQC_RL_PROFILE_ELEM* elem) {
  std::uint16_t done = 0;
  const NORL_STATUS status = norl_aq_sched_elems_cmd(hw, opcode, 1, elem, sizeof *elem, &done, nullptr);
  if (status != NORL_SUCCESS) return status;
  return done == 1 ? NORL_SUCCESS : NORL_ERR_CFG;
}

// Used when a shared limit has to sit one layer below the node. A node without children gives
// null, which the caller reports as NORL_ERR_CFG.
NORL_SCHED_NODE* FirstChild(NORL_SCHED_NODE* node) {
  return node->num_children > 0 ? node->children[0] : nullptr;
}

}  // namespace

// ---- saved settings ----

void norl_sched_save_bw(NORL_BW_INFO* info, std::uint8_t rl_type, std::uint32_t bw) {
  // The default rate means no limit to replay, so it clears the setting's bit and value instead of
  // storing a number.
  const bool dflt = bw == NORL_SCHED_DFLT_BW;
  switch (rl_type) {
    case NORL_MIN_BW:
      if (dflt) {
        norl_sched_bit_clear(&info->bitmap, NORL_BW_TYPE_CIR);
        info->cir = 0;
      } else {
        norl_sched_bit_set(&info->bitmap, NORL_BW_TYPE_CIR);
        info->cir = bw;
      }
      break;
    case NORL_MAX_BW:
      if (dflt) {
        norl_sched_bit_clear(&info->bitmap, NORL_BW_TYPE_EIR);
        info->eir = 0;
      } else {
        // Setting an EIR rate drops a saved shared rate, and the shared case below does the
        // reverse, so a replay never finds both bits set by this function. With EIR 50000 saved,
        // storing shared 20000 leaves eir 0, its bit clear, and shared 20000. Returning one of
        // them to default leaves the other alone.
        norl_sched_bit_clear(&info->bitmap, NORL_BW_TYPE_SHARED);
        info->shared = 0;
        norl_sched_bit_set(&info->bitmap, NORL_BW_TYPE_EIR);
        info->eir = bw;
      }
      break;
    case NORL_SHARED_BW:
      if (dflt) {
        norl_sched_bit_clear(&info->bitmap, NORL_BW_TYPE_SHARED);
        info->shared = 0;
      } else {
        norl_sched_bit_clear(&info->bitmap, NORL_BW_TYPE_EIR);
        info->eir = 0;
        norl_sched_bit_set(&info->bitmap, NORL_BW_TYPE_SHARED);
        info->shared = bw;
      }
      break;
    default:
      break;
  }
}

// Records a CIR or EIR weight. The shared limit has no weight, so other types leave the record
// unchanged. Weight 0 clears the bit, and the replay then skips the weight.
void norl_sched_save_bw_alloc(NORL_BW_INFO* info, std::uint8_t rl_type, std::uint16_t weight) {
  std::uint32_t bit = 0;
  if (rl_type == NORL_MIN_BW) {
    bit = NORL_BW_TYPE_CIR_WT;
    info->cir_wt = weight;
  } else if (rl_type == NORL_MAX_BW) {
    bit = NORL_BW_TYPE_EIR_WT;
    info->eir_wt = weight;
  } else {
    return;
  }
  if (weight != 0) {
    norl_sched_bit_set(&info->bitmap, bit);
  } else {
    norl_sched_bit_clear(&info->bitmap, bit);
  }
}

// Priority 0 clears the bit: a replay then leaves the priority of the rebuilt node as it is.
void norl_sched_save_prio(NORL_BW_INFO* info, std::uint8_t priority) {
  info->prio = priority;
  if (priority != 0) {
    norl_sched_bit_set(&info->bitmap, NORL_BW_TYPE_PRIO);
  } else {
    norl_sched_bit_clear(&info->bitmap, NORL_BW_TYPE_PRIO);
  }
}

// ---- profiles ----

NORL_STATUS norl_sched_bw_to_rl_profile(std::uint32_t bw, NORL_AQC_RL_PROFILE_ELEM* profile) {
  // The record is filled in only when the whole conversion succeeds. Level, type flags and burst
  // size are not touched here; norl_sched_add_rl_profile sets them afterwards.
  if (profile == nullptr || bw < NORL_SCHED_MIN_BW || bw > NORL_SCHED_MAX_BW) return NORL_ERR_PARAM;
  // Converts kbps to bytes per second, widened to 64 bits first: 100000 kbps becomes 12500000.
  const std::uint64_t bytes_per_sec = static_cast<std::uint64_t>(bw) * 1000 / 8;
  bool found = false;
  std::uint64_t multiplier = 0;
  std::uint32_t encode = 0;
  // Takes the smallest exponent whose multiplier exceeds 128. For 100000 kbps, e = 7 gives a
  // timeslot rate of 446000000 / 4096 = 108886 and a multiplier of 115, too small; e = 8 gives
  // 54443 and 230, so the profile gets rl_encode 8 and rl_multiply 230.
  for (std::uint32_t e = 0; e < kMaxEncode; ++e) {
    // 2^e x 32 beyond 64 bits is beyond the clock as well: the timeslot rate is 0.
    if (e + 5 >= 64) continue;
    const std::uint64_t ts_rate = kSchedClock / ((std::uint64_t{1} << e) * kTimeslotBytes);
    // Skipping a zero rate avoids dividing by it on the next line. This happens from e = 24 on,
    // where 2^e x 32 is 536870912 and exceeds the clock figure, so a match can only come from
    // exponents 0 to 23.
    if (ts_rate == 0) continue;
    // Rounds to the nearest integer: the quotient is scaled by 10000, half the scale is added,
    // then the scale is divided out.
    const std::uint64_t m = (bytes_per_sec * kFractionScale / ts_rate + kFractionScale / 2) / kFractionScale;
    if (m > kMinMultiplier) {
      found = true;
      multiplier = m;
      encode = e;
      break;
    }
  }
  // Reached when even e = 23, with a timeslot rate of 1, leaves the multiplier at 128 or less,
  // that is, for rates of at most 128 bytes per second.
  if (!found) return NORL_ERR_DOES_NOT_EXIST;
  const std::uint64_t whole = kSchedClock / bytes_per_sec;
  std::uint64_t wake_up = 0;
  // Two formats share the 16-bit field. Above 63 only the whole quotient is kept, marked by bit
  // 15: 10000 kbps is 1250000 bytes per second, the quotient 356, and the result 0x8000 | 356 =
  // 33124.
  if (whole > 63) {
    wake_up = whole | kWakeUpWhole;
  } else {
    std::uint64_t fraction = kSchedClock * kFractionScale / bytes_per_sec - whole * kFractionScale;
    if (fraction > kFractionScale / 2) fraction += 1;
    // Whole part in bits 9-14 and fraction in 512ths in bits 0-8; the largest whole part, 63,
    // shifts to 32256, so bit 15 stays clear. For 100000 kbps the quotient is 35.68: the scaled
    // fraction 6800 becomes 6801, which is 348 in 512ths, and the field is 35 x 512 + 348 = 18268.
    wake_up = (whole << 9) | ((fraction * kWakeUpFractionBits / kFractionScale) & 0x1FF);
  }
  profile->rl_multiply = static_cast<std::uint16_t>(multiplier);
  profile->wake_up_calc = static_cast<std::uint16_t>(wake_up);
  profile->rl_encode = static_cast<std::uint16_t>(encode);
  return NORL_SUCCESS;
}

// Finds or creates the profile for this type, rate and layer. Null stands for bad arguments, a
// failed allocation, a rate that cannot be encoded or a refused command. The returned profile is
// not counted yet: the caller raises use_count once an element points at it, and must not run a
// purge before that, since the purge frees profiles with a count of 0.
NORL_RL_PROFILE* norl_sched_add_rl_profile(NORL_PORT_INFO* pi, std::uint8_t rl_type, std::uint32_t bw,
                                           std::uint8_t layer) {
  if (pi == nullptr || layer >= kLayerCount || !ValidType(rl_type)) return nullptr;
  NORL_HW* hw = pi->hw;
  const auto type_code = static_cast<std::uint8_t>(rl_type - 1);
  NORL_LIST_ENTRY* head = ProfileList(pi, layer);
  // Reuse matters beyond saving firmware entries: nodes given the same shared rate on the same
  // layer end up with the same profile id in srl_id.
  for (NORL_LIST_ENTRY* e = head->next; e != head; e = e->next) {
    NORL_RL_PROFILE* p = ProfileOf(e);
    if (p->profile.flags == type_code && p->bw == bw) return p;
  }
  auto* p = static_cast<NORL_RL_PROFILE*>(norl_malloc(sizeof(NORL_RL_PROFILE)));
  if (p == nullptr) return nullptr;
  if (norl_sched_bw_to_rl_profile(bw, &p->profile) != NORL_SUCCESS) {
    norl_free(p);
    return nullptr;
  }
  p->bw = bw;
  // The firmware record counts layers from 1, while the lists here are indexed from 0.
  p->profile.level = static_cast<std::uint8_t>(layer + 1);
  p->profile.flags = type_code;
  p->profile.max_burst_size = hw->max_burst_size;
  // The profile is linked only after the firmware has accepted it, so a refused record can be
  // freed without touching the list.
  if (SendProfile(hw, NORL_AQC_OPC_ADD_RL_PROFILES, &p->profile) != NORL_SUCCESS) {
    norl_free(p);
    return nullptr;
  }
  p->use_count = 0;
  norl_list_add_tail(&p->list_entry, head);
  return p;
}

// Removes the profile from the firmware first, then unlinks and frees it; the pointer is invalid
// after NORL_SUCCESS. If the command fails, the record stays on its list and a later purge tries
// again.
NORL_STATUS norl_sched_rm_rl_profile(NORL_HW* hw, NORL_RL_PROFILE* profile) {
  if (hw == nullptr || profile == nullptr) return NORL_ERR_PARAM;
  if (profile->use_count != 0) return NORL_ERR_IN_USE;
  // Sends a copy, because the command buffer also receives the answer and the listed record has to
  // stay intact if the removal fails.
  NORL_AQC_RL_PROFILE_ELEM elem = profile->profile;
  if (SendProfile(hw, NORL_AQC_OPC_REMOVE_RL_PROFILES, &elem) != NORL_SUCCESS) return NORL_ERR_CFG;
  norl_list_del(&profile->list_entry);
  norl_free(profile);
  return NORL_SUCCESS;
}

// Gives up one reference to the profile with this id and removes it once no reference is left.
// type_code is the firmware code, one less than rl_type. An id that is not on the layer's list
// counts as success, so callers may pass ids that have no software record.
NORL_STATUS norl_sched_rm_rl_profile_by_id(NORL_PORT_INFO* pi, std::uint8_t layer, std::uint8_t type_code,
                                           std::uint16_t profile_id) {
  if (pi == nullptr || layer >= kLayerCount) return NORL_ERR_PARAM;
  NORL_LIST_ENTRY* head = ProfileList(pi, layer);
  for (NORL_LIST_ENTRY* e = head->next; e != head; e = e->next) {
    NORL_RL_PROFILE* p = ProfileOf(e);
    if (p->profile.flags != type_code || p->profile.profile_id != profile_id) continue;
    if (p->use_count != 0) --p->use_count;
    const NORL_STATUS status = norl_sched_rm_rl_profile(pi->hw, p);
    // Other elements still use the profile, which is a normal outcome for the caller that only
    // gave up its own reference.
    if (status == NORL_ERR_IN_USE) return NORL_SUCCESS;
    if (status != NORL_SUCCESS) norl_debug(pi->hw, NORL_DBG_SCHED, "Remove rl profile failed\n");
    return status;
  }
  return NORL_SUCCESS;
}

// Removes every profile whose use_count is 0 from the port's layers. Profiles in use are refused
// by norl_sched_rm_rl_profile and stay. Failures are not reported, as the leftovers remain listed
// for the next purge.
void norl_sched_purge_rl_profiles(NORL_PORT_INFO* pi) {
  if (pi == nullptr) return;
  NORL_HW* hw = pi->hw;
  for (std::uint32_t layer = 0; layer < hw->num_tx_sched_layers && layer < kLayerCount; ++layer) {
    NORL_LIST_ENTRY* head = ProfileList(pi, static_cast<std::uint8_t>(layer));
    for (NORL_LIST_ENTRY* e = head->next; e != head;) {
      // Read before the removal, which frees the record that holds e.
      NORL_LIST_ENTRY* next = e->next;
      if (norl_sched_rm_rl_profile(hw, ProfileOf(e)) == NORL_SUCCESS) {
        norl_debug(hw, NORL_DBG_SCHED, "Removed rl profile\n");
      }
      e = next;
    }
  }
}

// Picks the layer whose profile table can hold a limit of this type for a node on the given layer.
// CIR and EIR must fit the node's own layer. A shared limit may move by one: own layer first, then
// the one below (layer + 1), then the one above. An unbuilt layer table or a layer out of range
// gives the invalid layer number.
std::uint8_t norl_sched_get_rl_prof_layer(NORL_PORT_INFO* pi, std::uint8_t rl_type, std::uint8_t layer) {
  NORL_HW* hw = pi->hw;
  if (layer >= hw->num_tx_sched_layers || hw->layer_info == nullptr) return NORL_SCHED_INVAL_LAYER_NUM;
  const NORL_SCHED_LAYER_PROPS* props = hw->layer_info;
  switch (rl_type) {
    case NORL_MIN_BW:
      return props[layer].max_cir_rl_profiles != 0 ? layer : NORL_SCHED_INVAL_LAYER_NUM;
    case NORL_MAX_BW:
      return props[layer].max_eir_rl_profiles != 0 ? layer : NORL_SCHED_INVAL_LAYER_NUM;
    case NORL_SHARED_BW:
      if (props[layer].max_srl_profiles != 0) return layer;
      if (layer + 1u < hw->num_tx_sched_layers && props[layer + 1].max_srl_profiles != 0) {
        return static_cast<std::uint8_t>(layer + 1);
      }
      if (layer > 0 && props[layer - 1].max_srl_profiles != 0) return static_cast<std::uint8_t>(layer - 1);
      return NORL_SCHED_INVAL_LAYER_NUM;
    default:
      return NORL_SCHED_INVAL_LAYER_NUM;
  }
}

// The stored index counts only while its section is marked valid; otherwise a stale number in the
// record would be taken for a live profile, so NORL_SCHED_INVAL_PROF_ID is returned instead.
std::uint16_t norl_sched_get_node_rl_prof_id(const NORL_SCHED_NODE* node, std::uint8_t rl_type) {
  const NORL_SCHED_ELEM_DATA& d = node->info.data;
  switch (rl_type) {
    case NORL_MIN_BW:
      return (d.valid_sections & NORL_AQC_ELEM_VALID_CIR) != 0 ? d.cir_bw.bw_profile_idx : NORL_SCHED_INVAL_PROF_ID;
    case NORL_MAX_BW:
      return (d.valid_sections & NORL_AQC_ELEM_VALID_EIR) != 0 ? d.eir_bw.bw_profile_idx : NORL_SCHED_INVAL_PROF_ID;
    case NORL_SHARED_BW:
      return (d.valid_sections & NORL_AQC_ELEM_VALID_SHARED) != 0 ? d.srl_id : NORL_SCHED_INVAL_PROF_ID;
    default:
      return NORL_SCHED_INVAL_PROF_ID;
  }
}

// Points one section of the element at a profile and sends it. The edit is made on a copy, so a
// refused combination or a failed command leaves node->info as it was. This function does no
// reference counting; norl_sched_set_node_bw handles that around it.
NORL_STATUS norl_sched_set_node_rl_prof(NORL_HW* hw, NORL_SCHED_NODE* node, std::uint8_t rl_type,
                                        std::uint16_t profile_id) {
  NORL_SCHED_ELEM_INFO info = node->info;
  NORL_SCHED_ELEM_DATA& d = info.data;
  switch (rl_type) {
    case NORL_MIN_BW:
      d.valid_sections |= NORL_AQC_ELEM_VALID_CIR;
      d.cir_bw.bw_profile_idx = profile_id;
      break;
    case NORL_MAX_BW:
      // An EIR profile is refused while the shared section is valid, so the caller has to return
      // the shared limit to default first.
      if ((d.valid_sections & NORL_AQC_ELEM_VALID_SHARED) != 0) return NORL_ERR_CFG;
      d.valid_sections |= NORL_AQC_ELEM_VALID_EIR;
      d.eir_bw.bw_profile_idx = profile_id;
      break;
    case NORL_SHARED_BW:
      // Clearing the shared limit hands the element back to its EIR section with the default
      // profile, so one of the two sections is valid afterwards.
      if (profile_id == NORL_SCHED_NO_SHARED_RL_PROF_ID) {
        d.valid_sections &= static_cast<std::uint8_t>(~NORL_AQC_ELEM_VALID_SHARED);
        d.srl_id = 0;
        d.valid_sections |= NORL_AQC_ELEM_VALID_EIR;
        d.eir_bw.bw_profile_idx = NORL_SCHED_DFLT_RL_PROF_ID;
      } else {
        // An EIR section with the default profile is no real limit and may be replaced; any other
        // EIR profile must be reset first.
        if ((d.valid_sections & NORL_AQC_ELEM_VALID_EIR) != 0 && d.eir_bw.bw_profile_idx != NORL_SCHED_DFLT_RL_PROF_ID) {
          return NORL_ERR_CFG;
        }
        d.valid_sections &= static_cast<std::uint8_t>(~NORL_AQC_ELEM_VALID_EIR);
        d.valid_sections |= NORL_AQC_ELEM_VALID_SHARED;
        d.srl_id = profile_id;
      }
      break;
    default:
      return NORL_ERR_PARAM;
  }
  return norl_sched_cfg_elem(hw, node, &info);
}

// Decides whether a limit placed on this layer still applies to the node alone. One layer below,
// the node must have exactly one child, or the limit would cover only part of its traffic. One
// layer above, the node must be the only child, or siblings would be limited too. Layers further
// away are refused.
NORL_STATUS norl_sched_check_srl_layer(const NORL_SCHED_NODE* node, std::uint8_t layer) {
  if (layer == node->tx_sched_layer) return NORL_SUCCESS;
  if (layer == node->tx_sched_layer + 1u && node->num_children == 1) return NORL_SUCCESS;
  if (layer + 1u == node->tx_sched_layer && node->parent != nullptr && node->parent->num_children == 1) {
    return NORL_SUCCESS;
  }
  return NORL_ERR_CFG;
}

// ---- node-level changes ----

NORL_STATUS norl_sched_set_node_bw(NORL_PORT_INFO* pi, NORL_SCHED_NODE* node, std::uint8_t rl_type,
                                   std::uint32_t bw) {
  // The caller holds sched_lock where locking is needed. A change of rate runs in a fixed order:
  // purge, choose the layer, clear the conflicting limit, get the new profile, point the element
  // at it, count it, and only then release the old profile.
  if (pi == nullptr || node == nullptr || !ValidType(rl_type)) return NORL_ERR_PARAM;
  NORL_HW* hw = pi->hw;
  // Frees unused profiles before new ones are requested. It must stay ahead of
  // norl_sched_add_rl_profile, whose result still has use_count 0 and would be freed by a purge.
  norl_sched_purge_rl_profiles(pi);
  const std::uint8_t layer = norl_sched_get_rl_prof_layer(pi, rl_type, node->tx_sched_layer);
  if (layer == NORL_SCHED_INVAL_LAYER_NUM) return NORL_ERR_PARAM;
  // From here on node may be the child or parent that carries the shared limit, matching the layer
  // the profile is created on.
  if (rl_type == NORL_SHARED_BW) {
    if (layer == node->tx_sched_layer + 1u) {
      node = FirstChild(node);
    } else if (layer + 1u == node->tx_sched_layer) {
      node = node->parent;
    }
    if (node == nullptr) return NORL_ERR_CFG;
  }
  // EIR and SRL exclude each other: the one not being set returns to default first.
  if (rl_type == NORL_SHARED_BW && bw != NORL_SCHED_DFLT_BW) {
    // The nested calls come before the new profile is obtained, because each starts with a purge.
    // They end by themselves: a shared rate leads to an EIR default, which may lead to a shared
    // default, which goes no further. A layer without EIR profiles makes this step, and so the
    // shared limit, fail with NORL_ERR_PARAM. A later failure does not restore the limit cleared
    // here.
    const NORL_STATUS status = norl_sched_set_node_bw(pi, node, NORL_MAX_BW, NORL_SCHED_DFLT_BW);
    if (status != NORL_SUCCESS) return status;
  } else if (rl_type == NORL_MAX_BW && (node->info.data.valid_sections & NORL_AQC_ELEM_VALID_SHARED) != 0) {
    const NORL_STATUS status = norl_sched_set_node_bw(pi, node, NORL_SHARED_BW, NORL_SCHED_DFLT_BW);
    if (status != NORL_SUCCESS) return status;
  }
  const auto type_code = static_cast<std::uint8_t>(rl_type - 1);
  // Read after the nested calls, since these may already have cleared the section and released its
  // profile, and before the element is changed below.
  const std::uint16_t old_id = norl_sched_get_node_rl_prof_id(node, rl_type);
  if (bw == NORL_SCHED_DFLT_BW) {
    const std::uint16_t id = rl_type == NORL_SHARED_BW ? NORL_SCHED_NO_SHARED_RL_PROF_ID : NORL_SCHED_DFLT_RL_PROF_ID;
    const NORL_STATUS status = norl_sched_set_node_rl_prof(hw, node, rl_type, id);
    if (status != NORL_SUCCESS) return status;
    // Neither id stands for a profile created for this node, so there is nothing to release.
    if (old_id == NORL_SCHED_DFLT_RL_PROF_ID || old_id == NORL_SCHED_INVAL_PROF_ID) return NORL_SUCCESS;
    return norl_sched_rm_rl_profile_by_id(pi, layer, type_code, old_id);
  }
  NORL_RL_PROFILE* profile = norl_sched_add_rl_profile(pi, rl_type, bw, layer);
  if (profile == nullptr) return NORL_ERR_PARAM;
  const std::uint16_t new_id = profile->profile.profile_id;
  const NORL_STATUS status = norl_sched_set_node_rl_prof(hw, node, rl_type, new_id);
  // The new profile then stays listed with its count unchanged; if that count is 0, the next purge
  // removes it.
  if (status != NORL_SUCCESS) return status;
  // Counted before the old profile is released. Moving a node from profile 5 to 7 raises the count
  // of 7, then lowers that of 5, which is removed from the firmware if it reaches 0.
  ++profile->use_count;
  if (old_id != NORL_SCHED_INVAL_PROF_ID && old_id != new_id &&
      (old_id != NORL_SCHED_DFLT_RL_PROF_ID || rl_type == NORL_SHARED_BW)) {
    return norl_sched_rm_rl_profile_by_id(pi, layer, type_code, old_id);
  }
  return NORL_SUCCESS;
}

// Resets one limit of a node; the saved settings are the caller's to update.
NORL_STATUS norl_sched_set_node_bw_dflt(NORL_PORT_INFO* pi, NORL_SCHED_NODE* node, std::uint8_t rl_type) {
  return norl_sched_set_node_bw(pi, node, rl_type, NORL_SCHED_DFLT_BW);
}

// Changes the weight and marks its section valid, while the profile index in the same section
// keeps its value. Types other than CIR and EIR have no weight and give NORL_ERR_PARAM.
NORL_STATUS norl_sched_set_node_bw_alloc(NORL_HW* hw, NORL_SCHED_NODE* node, std::uint8_t rl_type,
                                         std::uint16_t weight) {
  if (hw == nullptr || node == nullptr) return NORL_ERR_PARAM;
  NORL_SCHED_ELEM_INFO info = node->info;
  if (rl_type == NORL_MIN_BW) {
    info.data.valid_sections |= NORL_AQC_ELEM_VALID_CIR;
    info.data.cir_bw.bw_alloc = weight;
  } else if (rl_type == NORL_MAX_BW) {
    info.data.valid_sections |= NORL_AQC_ELEM_VALID_EIR;
    info.data.eir_bw.bw_alloc = weight;
  } else {
    return NORL_ERR_PARAM;
  }
  return norl_sched_cfg_elem(hw, node, &info);
}

NORL_STATUS norl_sched_set_node_prio(NORL_PORT_INFO* pi, NORL_SCHED_NODE* node, std::uint8_t priority) {
  if (pi == nullptr || node == nullptr) return NORL_ERR_PARAM;
  NORL_SCHED_ELEM_INFO info = node->info;
  info.data.valid_sections |= NORL_AQC_ELEM_VALID_GENERIC;
  // 0xF1 clears bits 1-3 and keeps the rest of the byte. The priority is cut to three bits: with
  // generic 0x01, priority 5 gives 0x0B, and 9 would be written as 1.
  info.data.generic = static_cast<std::uint8_t>((info.data.generic & 0xF1) |
                                                ((priority & 7) << NORL_AQC_ELEM_GENERIC_PRIO_S));
  return norl_sched_cfg_elem(pi->hw, node, &info);
}

// Applies the saved settings whose bits are set and stops at the first failure, leaving earlier
// ones in place. It only reads the record, since the node-level functions do not write saved
// settings, so the same record can be replayed again. The port is taken from hw->port_info, and
// node must belong to that port.
NORL_STATUS norl_sched_replay_node_bw(NORL_HW* hw, NORL_SCHED_NODE* node, const NORL_BW_INFO* bw_t_info) {
  if (hw == nullptr || node == nullptr || bw_t_info == nullptr) return NORL_ERR_PARAM;
  NORL_PORT_INFO* pi = hw->port_info;
  const std::uint32_t bits = bw_t_info->bitmap;
  // Nothing saved is a success and sends no command.
  if ((bits & ((1u << NORL_BW_TYPE_COUNT) - 1)) == 0) return NORL_SUCCESS;
  NORL_STATUS status = NORL_SUCCESS;
  if ((bits >> NORL_BW_TYPE_PRIO & 1u) != 0) status = norl_sched_set_node_prio(pi, node, bw_t_info->prio);
  if (status == NORL_SUCCESS && (bits >> NORL_BW_TYPE_CIR & 1u) != 0) {
    status = norl_sched_set_node_bw(pi, node, NORL_MIN_BW, bw_t_info->cir);
  }
  if (status == NORL_SUCCESS && (bits >> NORL_BW_TYPE_CIR_WT & 1u) != 0) {
    status = norl_sched_set_node_bw_alloc(hw, node, NORL_MIN_BW, bw_t_info->cir_wt);
  }
  if (status == NORL_SUCCESS && (bits >> NORL_BW_TYPE_EIR & 1u) != 0) {
    status = norl_sched_set_node_bw(pi, node, NORL_MAX_BW, bw_t_info->eir);
  }
  if (status == NORL_SUCCESS && (bits >> NORL_BW_TYPE_EIR_WT & 1u) != 0) {
    status = norl_sched_set_node_bw_alloc(hw, node, NORL_MAX_BW, bw_t_info->eir_wt);
  }
  // The shared rate comes last because the EIR weight step marks the EIR section valid. Setting
  // the shared rate returns EIR to default and drops that section; in the opposite order the
  // weight step would turn it on again beside the shared one.
  if (status == NORL_SUCCESS && (bits >> NORL_BW_TYPE_SHARED & 1u) != 0) {
    status = norl_sched_set_node_bw(pi, node, NORL_SHARED_BW, bw_t_info->shared);
  }
  return status;
}

// ---- per-object operations ----

namespace {

// Translates an id into a node; what id means depends on kind. It is an aggregator id, a VSI
// handle, the TEID of a queue under the wanted group, or the TEID of the queue itself. Null covers
// a missing TC node, an unknown kind and an id without a node. The caller checks tc, which indexes
// vsi_node here, and holds the lock.
NORL_SCHED_NODE* NodeById(NORL_PORT_INFO* pi, std::uint32_t id, std::uint8_t kind, std::uint8_t tc) {
  NORL_SCHED_NODE* tc_node = norl_sched_get_tc_node(pi, tc);
  if (tc_node == nullptr) return nullptr;
  switch (kind) {
    case NORL_AGG_TYPE_ID:
      return norl_sched_find_agg_node(pi, tc_node, id);
    case NORL_VSI_TYPE_ID: {
      // Checked at full width before the cast: an id of 0x10001 would otherwise be cut to handle
      // 1.
      if (id >= NORL_MAX_VSI) return nullptr;
      NORL_VSI_CTX* ctx = norl_vsi_ctx_of(pi->hw, static_cast<std::uint16_t>(id));
      return ctx != nullptr ? ctx->sched.vsi_node[tc] : nullptr;
    }
    case NORL_QGRP_TYPE_ID: {
      NORL_SCHED_NODE* child = norl_sched_find_node_in_tree(pi->root, id);
      // The caller names the group by one of its queues, so the group is that element's parent.
      return child != nullptr ? child->parent : nullptr;
    }
    case NORL_QUEUE_TYPE_ID:
      return norl_sched_find_node_in_tree(pi->root, id);
    default:
      return nullptr;
  }
}

// Single path by which the per-object functions below set a rate; the default rate clears the
// limit.
NORL_STATUS SetLimit(NORL_PORT_INFO* pi, NORL_SCHED_NODE* node, std::uint8_t rl_type, std::uint32_t bw) {
  return norl_sched_set_node_bw(pi, node, rl_type, bw);
}

// Sets or clears one limit of a LAN queue found through its queue context. NORL_ERR_PARAM stays
// the result when the queue has no context, its TEID is not in the tree, or the element is not a
// leaf.
NORL_STATUS CfgQBwLmt(NORL_PORT_INFO* pi, std::uint16_t vsi_handle, std::uint8_t tc, std::uint16_t q_handle,
                      std::uint8_t rl_type, std::uint32_t bw) {
  if (pi == nullptr || !norl_vsi_handle_valid(pi->hw, vsi_handle)) return NORL_ERR_PARAM;
  NORL_HW* hw = pi->hw;
  norl_acquire_lock(&pi->sched_lock);
  NORL_STATUS status = NORL_ERR_PARAM;
  NORL_LAN_Q_CTX* q_ctx = norl_get_lan_q_ctx(hw, vsi_handle, tc, q_handle);
  NORL_SCHED_NODE* node = q_ctx != nullptr ? norl_sched_find_node_in_tree(pi->root, q_ctx->q_teid) : nullptr;
  if (q_ctx != nullptr && node == nullptr) norl_debug(hw, NORL_DBG_SCHED, "Wrong q_teid\n");
  if (node != nullptr && node->info.data.elem_type == NORL_AQC_ELEM_TYPE_LEAF) {
    status = NORL_SUCCESS;
    // A queue's shared limit may land on a neighbouring layer, so this confirms that no other
    // queue would be caught by it before anything is changed.
    if (rl_type == NORL_SHARED_BW) {
      const std::uint8_t layer = norl_sched_get_rl_prof_layer(pi, rl_type, node->tx_sched_layer);
      status = layer == NORL_SCHED_INVAL_LAYER_NUM ? NORL_ERR_PARAM : norl_sched_check_srl_layer(node, layer);
    }
    if (status == NORL_SUCCESS) status = SetLimit(pi, node, rl_type, bw);
    // Saved after the element took the value, so a replay does not bring back a rate that was
    // refused.
    if (status == NORL_SUCCESS) norl_sched_save_bw(&q_ctx->bw_t_info, rl_type, bw);
  }
  norl_release_lock(&pi->sched_lock);
  return status;
}

// The saved record lies in the port, one per TC, and is what norl_sched_replay_tc_bw reads after a
// rebuild.
NORL_STATUS CfgTcNodeBwLmt(NORL_PORT_INFO* pi, std::uint8_t tc, std::uint8_t rl_type, std::uint32_t bw) {
  if (pi == nullptr || tc >= NORL_MAX_TRAFFIC_CLASSES) return NORL_ERR_PARAM;
  norl_acquire_lock(&pi->sched_lock);
  NORL_SCHED_NODE* tc_node = norl_sched_get_tc_node(pi, tc);
  NORL_STATUS status = tc_node != nullptr ? SetLimit(pi, tc_node, rl_type, bw) : NORL_ERR_PARAM;
  if (status == NORL_SUCCESS) norl_sched_save_bw(&pi->tc_node_bw_t_info[tc], rl_type, bw);
  norl_release_lock(&pi->sched_lock);
  return status;
}

// Works in two locked steps: norl_sched_cfg_bw_lmt_by_id takes and releases sched_lock itself,
// then the lock is taken again to save the rate. The range check of tc happens in the first step,
// so the index into bw_t_info is reached only with a valid tc.
NORL_STATUS CfgVsiBwLmtPerTc(NORL_PORT_INFO* pi, std::uint16_t vsi_handle, std::uint8_t tc, std::uint8_t rl_type,
                             std::uint32_t bw) {
  if (pi == nullptr || !norl_vsi_handle_valid(pi->hw, vsi_handle)) return NORL_ERR_PARAM;
  NORL_STATUS status = norl_sched_cfg_bw_lmt_by_id(pi, vsi_handle, NORL_VSI_TYPE_ID, tc, rl_type, bw);
  if (status == NORL_SUCCESS) {
    norl_acquire_lock(&pi->sched_lock);
    // Looked up again under the lock, because the lock was free between the two steps.
    NORL_VSI_CTX* ctx = norl_vsi_ctx_of(pi->hw, vsi_handle);
    if (ctx == nullptr) {
      status = NORL_ERR_PARAM;
    } else {
      norl_sched_save_bw(&ctx->sched.bw_t_info[tc], rl_type, bw);
    }
    norl_release_lock(&pi->sched_lock);
  }
  return status;
}

// Same two steps as for a VSI, with the aggregator's existence checked before the element is
// touched.
NORL_STATUS CfgAggBwLmtPerTc(NORL_PORT_INFO* pi, std::uint32_t agg_id, std::uint8_t tc, std::uint8_t rl_type,
                             std::uint32_t bw) {
  if (pi == nullptr || norl_get_agg_info(pi->hw, agg_id) == nullptr) return NORL_ERR_PARAM;
  NORL_STATUS status = norl_sched_cfg_bw_lmt_by_id(pi, agg_id, NORL_AGG_TYPE_ID, tc, rl_type, bw);
  if (status == NORL_SUCCESS) {
    norl_acquire_lock(&pi->sched_lock);
    NORL_AGG_INFO* agg = norl_get_agg_info(pi->hw, agg_id);
    // The lock was free in between, so the aggregator is searched again and must list this TC. An
    // error here concerns only the saving: the element already has the new limit.
    if (agg == nullptr || !norl_sched_bit_test(agg->tc_bitmap, tc)) {
      status = NORL_ERR_PARAM;
    } else {
      norl_sched_save_bw(&agg->bw_t_info[tc], rl_type, bw);
    }
    norl_release_lock(&pi->sched_lock);
  }
  return status;
}

// SRL on the given node of every TC (null: none in that TC); the profile
// layer is chosen on the first node and must suit every node.
template <typename NodeOfTc>
NORL_STATUS SharedLimit(NORL_PORT_INFO* pi, std::uint32_t bw, NodeOfTc node_of_tc, NORL_BW_INFO* saved) {
  // Two passes over the TCs: the first only checks, so an unsuitable layout in a later TC is found
  // before any element changes. With no node in any TC, the result is success and nothing is
  // saved.
  std::uint8_t layer = NORL_SCHED_INVAL_LAYER_NUM;
  bool first = true;
  for (std::uint8_t tc = 0; tc < NORL_MAX_TRAFFIC_CLASSES; ++tc) {
    NORL_SCHED_NODE* node = node_of_tc(tc);
    if (node == nullptr) continue;
    if (first) {
      layer = norl_sched_get_rl_prof_layer(pi, NORL_SHARED_BW, node->tx_sched_layer);
      if (layer == NORL_SCHED_INVAL_LAYER_NUM) return NORL_ERR_PARAM;
      first = false;
    }
    const NORL_STATUS status = norl_sched_check_srl_layer(node, layer);
    if (status != NORL_SUCCESS) return status;
  }
  // Equal rate and layer lead to the same profile: with nodes in TC 0 and TC 1, the first creates
  // it and the second finds it, so both elements carry one srl_id. A failure here ends the pass;
  // earlier TCs keep the new limit and its saved value.
  for (std::uint8_t tc = 0; tc < NORL_MAX_TRAFFIC_CLASSES; ++tc) {
    NORL_SCHED_NODE* node = node_of_tc(tc);
    if (node == nullptr) continue;
    const NORL_STATUS status = SetLimit(pi, node, NORL_SHARED_BW, bw);
    if (status != NORL_SUCCESS) return status;
    norl_sched_save_bw(&saved[tc], NORL_SHARED_BW, bw);
  }
  return NORL_SUCCESS;
}

// Limits the VSI's traffic of all TCs together. Nodes are searched in the tree for each TC, and a
// TC where the VSI has no node is passed over.
NORL_STATUS VsiSharedLimit(NORL_PORT_INFO* pi, std::uint16_t vsi_handle, std::uint32_t bw) {
  if (pi == nullptr || !norl_vsi_handle_valid(pi->hw, vsi_handle)) return NORL_ERR_PARAM;
  norl_acquire_lock(&pi->sched_lock);
  NORL_VSI_CTX* ctx = norl_vsi_ctx_of(pi->hw, vsi_handle);
  const NORL_STATUS status = SharedLimit(
      pi, bw,
      [&](std::uint8_t tc) -> NORL_SCHED_NODE* {
        NORL_SCHED_NODE* tc_node = norl_sched_get_tc_node(pi, tc);
        return tc_node != nullptr ? norl_sched_find_vsi_node(pi, tc_node, vsi_handle) : nullptr;
      },
      ctx->sched.bw_t_info);
  norl_release_lock(&pi->sched_lock);
  return status;
}

// Counterpart of VsiSharedLimit for an aggregator; an unknown agg_id gives NORL_ERR_PARAM before
// any node is looked at.
NORL_STATUS AggSharedLimit(NORL_PORT_INFO* pi, std::uint32_t agg_id, std::uint32_t bw) {
  if (pi == nullptr) return NORL_ERR_PARAM;
  norl_acquire_lock(&pi->sched_lock);
  NORL_AGG_INFO* agg = norl_get_agg_info(pi->hw, agg_id);
  NORL_STATUS status = NORL_ERR_PARAM;
  if (agg != nullptr) {
    status = SharedLimit(
        pi, bw,
        [&](std::uint8_t tc) -> NORL_SCHED_NODE* {
          NORL_SCHED_NODE* tc_node = norl_sched_get_tc_node(pi, tc);
          return tc_node != nullptr ? norl_sched_find_agg_node(pi, tc_node, agg_id) : nullptr;
        },
        agg->bw_t_info);
  }
  norl_release_lock(&pi->sched_lock);
  return status;
}

}  // namespace

// Changes the element only and saves nothing; CfgVsiBwLmtPerTc and CfgAggBwLmtPerTc add the
// saving. It takes sched_lock itself, so these callers enter without holding it. An rl_type
// outside the three limits is refused later, in norl_sched_set_node_bw.
NORL_STATUS norl_sched_cfg_bw_lmt_by_id(NORL_PORT_INFO* pi, std::uint32_t id, std::uint8_t kind, std::uint8_t tc,
                                        std::uint8_t rl_type, std::uint32_t bw) {
  if (pi == nullptr || rl_type == NORL_UNKNOWN_BW) return NORL_ERR_PARAM;
  if (tc >= NORL_MAX_TRAFFIC_CLASSES) return NORL_ERR_PARAM;
  norl_acquire_lock(&pi->sched_lock);
  NORL_SCHED_NODE* node = NodeById(pi, id, kind, tc);
  NORL_STATUS status = NORL_ERR_PARAM;
  if (node == nullptr) {
    norl_debug(pi->hw, NORL_DBG_SCHED, "Wrong id, agg type, or tc\n");
  } else {
    status = SetLimit(pi, node, rl_type, bw);
  }
  norl_release_lock(&pi->sched_lock);
  return status;
}

NORL_STATUS norl_cfg_q_bw_lmt(NORL_PORT_INFO* pi, std::uint16_t vsi_handle, std::uint8_t tc, std::uint16_t q_handle,
                              std::uint8_t rl_type, std::uint32_t bw) {
  return CfgQBwLmt(pi, vsi_handle, tc, q_handle, rl_type, bw);
}

// Passing the default rate also clears the queue's saved setting, so a replay will not restore the
// old limit.
NORL_STATUS norl_cfg_q_bw_dflt_lmt(NORL_PORT_INFO* pi, std::uint16_t vsi_handle, std::uint8_t tc,
                                   std::uint16_t q_handle, std::uint8_t rl_type) {
  return CfgQBwLmt(pi, vsi_handle, tc, q_handle, rl_type, NORL_SCHED_DFLT_BW);
}

NORL_STATUS norl_cfg_tc_node_bw_lmt(NORL_PORT_INFO* pi, std::uint8_t tc, std::uint8_t rl_type, std::uint32_t bw) {
  return CfgTcNodeBwLmt(pi, tc, rl_type, bw);
}

NORL_STATUS norl_cfg_tc_node_bw_dflt_lmt(NORL_PORT_INFO* pi, std::uint8_t tc, std::uint8_t rl_type) {
  return CfgTcNodeBwLmt(pi, tc, rl_type, NORL_SCHED_DFLT_BW);
}

// A weight for the TC node; only CIR and EIR types are accepted, and weight 0 is sent to the
// element but cleared from the saved settings.
NORL_STATUS norl_cfg_tc_node_bw_alloc(NORL_PORT_INFO* pi, std::uint8_t tc, std::uint8_t rl_type,
                                      std::uint16_t weight) {
  if (pi == nullptr || tc >= NORL_MAX_TRAFFIC_CLASSES) return NORL_ERR_PARAM;
  norl_acquire_lock(&pi->sched_lock);
  NORL_SCHED_NODE* tc_node = norl_sched_get_tc_node(pi, tc);
  NORL_STATUS status = tc_node != nullptr ? norl_sched_set_node_bw_alloc(pi->hw, tc_node, rl_type, weight)
                                          : NORL_ERR_PARAM;
  if (status == NORL_SUCCESS) norl_sched_save_bw_alloc(&pi->tc_node_bw_t_info[tc], rl_type, weight);
  norl_release_lock(&pi->sched_lock);
  return status;
}

NORL_STATUS norl_cfg_vsi_bw_lmt_per_tc(NORL_PORT_INFO* pi, std::uint16_t vsi_handle, std::uint8_t tc,
                                       std::uint8_t rl_type, std::uint32_t bw) {
  return CfgVsiBwLmtPerTc(pi, vsi_handle, tc, rl_type, bw);
}

NORL_STATUS norl_cfg_vsi_bw_dflt_lmt_per_tc(NORL_PORT_INFO* pi, std::uint16_t vsi_handle, std::uint8_t tc,
                                            std::uint8_t rl_type) {
  return CfgVsiBwLmtPerTc(pi, vsi_handle, tc, rl_type, NORL_SCHED_DFLT_BW);
}

NORL_STATUS norl_cfg_agg_bw_lmt_per_tc(NORL_PORT_INFO* pi, std::uint32_t agg_id, std::uint8_t tc,
                                       std::uint8_t rl_type, std::uint32_t bw) {
  return CfgAggBwLmtPerTc(pi, agg_id, tc, rl_type, bw);
}

NORL_STATUS norl_cfg_agg_bw_dflt_lmt_per_tc(NORL_PORT_INFO* pi, std::uint32_t agg_id, std::uint8_t tc,
                                            std::uint8_t rl_type) {
  return CfgAggBwLmtPerTc(pi, agg_id, tc, rl_type, NORL_SCHED_DFLT_BW);
}

NORL_STATUS norl_cfg_vsi_bw_shared_lmt(NORL_PORT_INFO* pi, std::uint16_t vsi_handle, std::uint32_t bw) {
  return VsiSharedLimit(pi, vsi_handle, bw);
}

// Clearing passes through the same layout check as setting, and leaves the nodes with a valid EIR
// section on the default profile.
NORL_STATUS norl_cfg_vsi_bw_no_shared_lmt(NORL_PORT_INFO* pi, std::uint16_t vsi_handle) {
  return VsiSharedLimit(pi, vsi_handle, NORL_SCHED_DFLT_BW);
}

NORL_STATUS norl_cfg_agg_bw_shared_lmt(NORL_PORT_INFO* pi, std::uint32_t agg_id, std::uint32_t bw) {
  return AggSharedLimit(pi, agg_id, bw);
}

// Runs for every TC in which the aggregator has a node, as setting the limit does.
NORL_STATUS norl_cfg_agg_bw_no_shared_lmt(NORL_PORT_INFO* pi, std::uint32_t agg_id) {
  return AggSharedLimit(pi, agg_id, NORL_SCHED_DFLT_BW);
}

// Bit n of tc_bitmap selects TC n, and bw_alloc is indexed by TC number, not by position among the
// set bits: bitmap 0x05 reads bw_alloc[0] and bw_alloc[2], so the array must reach the highest
// selected TC.
NORL_STATUS norl_cfg_vsi_bw_alloc(NORL_PORT_INFO* pi, std::uint16_t vsi_handle, std::uint8_t tc_bitmap,
                                  std::uint8_t rl_type, const std::uint16_t* bw_alloc) {
  if (pi == nullptr || bw_alloc == nullptr || !norl_vsi_handle_valid(pi->hw, vsi_handle)) return NORL_ERR_PARAM;
  norl_acquire_lock(&pi->sched_lock);
  NORL_VSI_CTX* ctx = norl_vsi_ctx_of(pi->hw, vsi_handle);
  NORL_STATUS status = NORL_SUCCESS;
  for (std::uint8_t tc = 0; tc < NORL_MAX_TRAFFIC_CLASSES && status == NORL_SUCCESS; ++tc) {
    if ((tc_bitmap >> tc & 1u) == 0) continue;
    NORL_SCHED_NODE* tc_node = norl_sched_get_tc_node(pi, tc);
    NORL_SCHED_NODE* node = tc_node != nullptr ? norl_sched_find_vsi_node(pi, tc_node, vsi_handle) : nullptr;
    // A selected TC in which the VSI has no node is no error; its weight is neither sent nor
    // saved.
    if (node == nullptr) continue;
    status = norl_sched_set_node_bw_alloc(pi->hw, node, rl_type, bw_alloc[tc]);
    if (status == NORL_SUCCESS) norl_sched_save_bw_alloc(&ctx->sched.bw_t_info[tc], rl_type, bw_alloc[tc]);
  }
  norl_release_lock(&pi->sched_lock);
  return status;
}

// Follows norl_cfg_vsi_bw_alloc, including the indexing by TC number. TCs handled before a failure
// keep their new weight.
NORL_STATUS norl_cfg_agg_bw_alloc(NORL_PORT_INFO* pi, std::uint32_t agg_id, std::uint8_t tc_bitmap,
                                  std::uint8_t rl_type, const std::uint16_t* bw_alloc) {
  if (pi == nullptr || bw_alloc == nullptr) return NORL_ERR_PARAM;
  norl_acquire_lock(&pi->sched_lock);
  NORL_AGG_INFO* agg = norl_get_agg_info(pi->hw, agg_id);
  NORL_STATUS status = agg != nullptr ? NORL_SUCCESS : NORL_ERR_PARAM;
  for (std::uint8_t tc = 0; agg != nullptr && tc < NORL_MAX_TRAFFIC_CLASSES && status == NORL_SUCCESS; ++tc) {
    if ((tc_bitmap >> tc & 1u) == 0) continue;
    NORL_SCHED_NODE* tc_node = norl_sched_get_tc_node(pi, tc);
    NORL_SCHED_NODE* node = tc_node != nullptr ? norl_sched_find_agg_node(pi, tc_node, agg_id) : nullptr;
    if (node == nullptr) continue;
    status = norl_sched_set_node_bw_alloc(pi->hw, node, rl_type, bw_alloc[tc]);
    if (status == NORL_SUCCESS) norl_sched_save_bw_alloc(&agg->bw_t_info[tc], rl_type, bw_alloc[tc]);
  }
  norl_release_lock(&pi->sched_lock);
  return status;
}

// Sets the priority of each queue among its siblings; q_ids are TEIDs and q_prio runs parallel to
// them. The first unknown or non-leaf TEID ends the loop with NORL_ERR_PARAM, and queues before it
// keep their new priority. Zero queues succeed. Only the elements change here; no saved settings
// are written.
NORL_STATUS norl_cfg_q_sibl_prio(NORL_PORT_INFO* pi, std::uint16_t num_qs, const std::uint32_t* q_ids,
                                 const std::uint8_t* q_prio) {
  if (pi == nullptr || (num_qs > 0 && (q_ids == nullptr || q_prio == nullptr))) return NORL_ERR_PARAM;
  norl_acquire_lock(&pi->sched_lock);
  NORL_STATUS status = NORL_SUCCESS;
  for (std::uint16_t i = 0; i < num_qs && status == NORL_SUCCESS; ++i) {
    NORL_SCHED_NODE* node = norl_sched_find_node_in_tree(pi->root, q_ids[i]);
    if (node == nullptr || node->info.data.elem_type != NORL_AQC_ELEM_TYPE_LEAF) {
      status = NORL_ERR_PARAM;
      break;
    }
    status = norl_sched_set_node_prio(pi, node, q_prio[i]);
  }
  norl_release_lock(&pi->sched_lock);
  return status;
}

// Sets priorities of VSIs below one aggregator in one TC, with node_prio parallel to vsi_handles.
// Processing is in order and stops at the first VSI that fails, so those before it keep their new
// priority.
NORL_STATUS norl_cfg_vsi_prio_in_agg(NORL_PORT_INFO* pi, std::uint32_t agg_id, std::uint16_t num_vsis,
                                     const std::uint16_t* vsi_handles, const std::uint8_t* node_prio,
                                     std::uint8_t tc) {
  if (pi == nullptr || tc >= NORL_MAX_TRAFFIC_CLASSES ||
      (num_vsis > 0 && (vsi_handles == nullptr || node_prio == nullptr))) {
    return NORL_ERR_PARAM;
  }
  NORL_HW* hw = pi->hw;
  norl_acquire_lock(&pi->sched_lock);
  NORL_STATUS status = NORL_ERR_PARAM;
  NORL_AGG_INFO* agg = norl_get_agg_info(hw, agg_id);
  NORL_SCHED_NODE* tc_node = norl_sched_get_tc_node(pi, tc);
  NORL_SCHED_NODE* agg_node = agg != nullptr ? norl_sched_find_agg_node(pi, tc_node, agg_id) : nullptr;
  // More VSIs than the aggregator node may have children cannot be a sensible request and is
  // refused before any change.
  if (agg_node != nullptr && num_vsis <= hw->max_children[agg_node->tx_sched_layer]) {
    status = NORL_SUCCESS;
    for (std::uint16_t i = 0; i < num_vsis && status == NORL_SUCCESS; ++i) {
      const std::uint16_t vsi = vsi_handles[i];
      // Preset, so that each break below leaves the function with NORL_ERR_PARAM.
      status = NORL_ERR_PARAM;
      if (!norl_vsi_handle_valid(hw, vsi)) break;
      bool listed = false;
      NORL_LIST_ENTRY* head = &agg->agg_vsi_list;
      // The null test makes a list head that is still zeroed count as empty.
      for (NORL_LIST_ENTRY* e = head->next; e != nullptr && e != head; e = e->next) {
        const auto* v = reinterpret_cast<const NORL_AGG_VSI_INFO*>(reinterpret_cast<std::uint8_t*>(e) -
                                                                  offsetof(NORL_AGG_VSI_INFO, list_entry));
        if (v->vsi_handle == vsi) listed = true;
      }
      if (!listed) break;
      NORL_SCHED_NODE* vsi_node = norl_sched_find_vsi_node(pi, tc_node, vsi);
      // Being on the aggregator's list is not enough: the VSI's node of this TC must also lie
      // under the aggregator's node, or the priority would apply among other siblings.
      if (vsi_node == nullptr || !norl_sched_is_in_subtree(hw, agg_node, vsi_node)) break;
      status = norl_sched_set_node_prio(pi, vsi_node, node_prio[i]);
      if (status == NORL_SUCCESS) norl_sched_save_prio(&norl_vsi_ctx_of(hw, vsi)->sched.bw_t_info[tc], node_prio[i]);
    }
  }
  norl_release_lock(&pi->sched_lock);
  return status;
}

// Returns CIR, EIR and shared limits to default on the nodes held in vsi_node2, one TC after
// another. Empty slots are skipped, and the first failure ends the reset with the remaining limits
// unchanged.
NORL_STATUS norl_sched_reset_vsi_bw(NORL_PORT_INFO* pi, std::uint16_t vsi_handle) {
  if (pi == nullptr) return NORL_ERR_PARAM;
  NORL_VSI_CTX* ctx = norl_vsi_ctx_of(pi->hw, vsi_handle);
  if (ctx == nullptr) return NORL_ERR_PARAM;
  for (std::uint8_t tc = 0; tc < NORL_MAX_TRAFFIC_CLASSES; ++tc) {
    NORL_SCHED_NODE* node = ctx->sched.vsi_node2[tc];
    if (node == nullptr) continue;
    for (const std::uint8_t rl_type : {NORL_MIN_BW, NORL_MAX_BW, NORL_SHARED_BW}) {
      const NORL_STATUS status = norl_sched_set_node_bw(pi, node, rl_type, NORL_SCHED_DFLT_BW);
      if (status != NORL_SUCCESS) return status;
    }
  }
  return NORL_SUCCESS;
}

// ---- replay ----

NORL_STATUS norl_sched_replay_tc_bw(NORL_PORT_INFO* pi) {
  // A port whose tree is not ready has no nodes to replay onto. The lock is taken here, unlike in
  // the aggregator, VSI and queue replays below, which do not take it themselves.
  if (pi == nullptr || pi->port_state != NORL_SCHED_PORT_READY) return NORL_ERR_PARAM;
  norl_acquire_lock(&pi->sched_lock);
  NORL_STATUS status = NORL_SUCCESS;
  for (std::uint8_t tc = 0; tc < NORL_MAX_TRAFFIC_CLASSES && status == NORL_SUCCESS; ++tc) {
    NORL_SCHED_NODE* tc_node = norl_sched_get_tc_node(pi, tc);
    if (tc_node == nullptr) continue;
    status = norl_sched_replay_node_bw(pi->hw, tc_node, &pi->tc_node_bw_t_info[tc]);
  }
  norl_release_lock(&pi->sched_lock);
  return status;
}

// Strict about missing nodes: a TC with saved settings but no TC node or aggregator node gives
// NORL_ERR_PARAM. TCs without saved settings are skipped before the search, so the aggregator
// needs no node there.
NORL_STATUS norl_sched_replay_agg_bw(NORL_HW* hw, NORL_AGG_INFO* agg_info) {
  if (hw == nullptr || hw->port_info == nullptr || agg_info == nullptr) return NORL_ERR_PARAM;
  NORL_PORT_INFO* pi = hw->port_info;
  for (std::uint8_t tc = 0; tc < NORL_MAX_TRAFFIC_CLASSES; ++tc) {
    if ((agg_info->bw_t_info[tc].bitmap & ((1u << NORL_BW_TYPE_COUNT) - 1)) == 0) continue;
    NORL_SCHED_NODE* tc_node = norl_sched_get_tc_node(pi, tc);
    if (tc_node == nullptr) return NORL_ERR_PARAM;
    NORL_SCHED_NODE* agg_node = norl_sched_find_agg_node(pi, tc_node, agg_info->agg_id);
    if (agg_node == nullptr) return NORL_ERR_PARAM;
    const NORL_STATUS status = norl_sched_replay_node_bw(hw, agg_node, &agg_info->bw_t_info[tc]);
    if (status != NORL_SUCCESS) return status;
  }
  return NORL_SUCCESS;
}

// Replays only the TCs set in tc_bitmap. Unlike the aggregator replay, a TC without a VSI node is
// skipped, and its settings stay saved for a later call.
NORL_STATUS norl_sched_replay_vsi_bw(NORL_HW* hw, std::uint16_t vsi_handle, const std::uint32_t* tc_bitmap) {
  if (hw == nullptr || hw->port_info == nullptr || tc_bitmap == nullptr) return NORL_ERR_PARAM;
  NORL_PORT_INFO* pi = hw->port_info;
  NORL_VSI_CTX* ctx = norl_vsi_ctx_of(hw, vsi_handle);
  if (ctx == nullptr) return NORL_ERR_PARAM;
  for (std::uint8_t tc = 0; tc < NORL_MAX_TRAFFIC_CLASSES; ++tc) {
    if (!norl_sched_bit_test(tc_bitmap, tc)) continue;
    NORL_SCHED_NODE* tc_node = norl_sched_get_tc_node(pi, tc);
    if (tc_node == nullptr) continue;
    NORL_SCHED_NODE* vsi_node = norl_sched_find_vsi_node(pi, tc_node, vsi_handle);
    if (vsi_node == nullptr) continue;
    const NORL_STATUS status = norl_sched_replay_node_bw(hw, vsi_node, &ctx->sched.bw_t_info[tc]);
    if (status != NORL_SUCCESS) return status;
  }
  return NORL_SUCCESS;
}

// q_teid must already name the queue's element in the present tree; after a rebuild it has to be
// updated before this call, or the search misses and gives NORL_ERR_PARAM.
NORL_STATUS norl_sched_replay_q_bw(NORL_PORT_INFO* pi, NORL_LAN_Q_CTX* q_ctx) {
  if (pi == nullptr || q_ctx == nullptr) return NORL_ERR_PARAM;
  NORL_SCHED_NODE* node = norl_sched_find_node_in_tree(pi->root, q_ctx->q_teid);
  if (node == nullptr) return NORL_ERR_PARAM;
  return norl_sched_replay_node_bw(pi->hw, node, &q_ctx->bw_t_info);
}
