// Switch filter requests of the 100G module.
#include "sdk/oxa/adapters/module7/norl_i_switch.h"

#include <cstring>

#include "sdk/oxa/adapters/module7/norl_i.h"
#include "sdk/oxa/adapters/module7/norl_osdep.h"
#include "sdk/oxa/adapters/module7/norl_switch_fltr.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

// A request's kind indexes the three tables below and the list array in _OxaNorlManageFilters, so
// a new kind needs an entry at the same position in each table.
constexpr std::uint32_t kLists = 4;

// The lookup type of each request kind.
constexpr std::uint32_t kLookupOfKind[kLists] = {NORL_SW_LKUP_MAC, NORL_SW_LKUP_MAC_VLAN, NORL_SW_LKUP_VLAN,
                                                 NORL_SW_LKUP_ETHERTYPE_MAC};

typedef NORL_STATUS (*ListOp)(NORL_HW* hw, NORL_LIST_ENTRY* list);

// Both tables follow the order of the NORL_FILTER_KIND_* values: kind 2, a VLAN filter, is added
// by norl_add_vlan and removed by norl_remove_vlan.
constexpr ListOp kAddOps[kLists] = {norl_add_mac, norl_add_mac_vlan, norl_add_vlan, norl_add_eth_mac};
constexpr ListOp kRemoveOps[kLists] = {norl_remove_mac, norl_remove_mac_vlan, norl_remove_vlan, norl_remove_eth_mac};

}  // namespace

OXA_STATUS _OxaNorlConvertFilter(const NORL_FILTER_REQUEST* request, NORL_FLTR_INFO* out) {
  if (request == nullptr || out == nullptr) return OXA_INVALID_PARAMETER;
  // The kind must be checked before it is used as a table index. The source is narrowed to 16 bits
  // further down, where 0x10000 would turn into 0.
  if (request->kind >= kLists || request->action > NORL_DROP_PACKET || request->source > 0xFFFFu) {
    return OXA_INVALID_PARAMETER;
  }
  // The limit on the target depends on the action, since VSI numbers and queue numbers have
  // different widths. A drop has no target, so its value is not looked at.
  switch (request->action) {
    case NORL_FWD_TO_VSI:
    case NORL_FWD_TO_VSI_LIST:
      if (request->target > NORL_FWD_ID_VSI_MASK) return OXA_INVALID_PARAMETER;
      break;
    case NORL_FWD_TO_Q:
    case NORL_FWD_TO_QGRP:
      if (request->target > NORL_FWD_ID_Q_MASK) return OXA_INVALID_PARAMETER;
      break;
    default:
      break;
  }
  *out = NORL_FLTR_INFO{};
  out->lkup_type = kLookupOfKind[request->kind];
  out->filt_act = request->action;
  out->fw_act_flag = request->direction;
  out->src = static_cast<std::uint16_t>(request->source);
  // The match bytes are copied as they stand, without byte swapping, so the caller must lay them
  // out for the kind it chose.
  std::memcpy(out->l_data.raw, request->match, sizeof out->l_data.raw);
  if (request->action != NORL_DROP_PACKET) out->fwd_id = static_cast<std::uint16_t>(request->target);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaNorlManageFilters(OXA_ADAPTER_HANDLE handle, NORL_FILTER_REQUEST* requests, std::uint32_t count,
                                 bool add) {
  NORL_HW* hw = _OxaNorlHw(handle);
  if (hw == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (requests == nullptr && count != 0) return OXA_INVALID_PARAMETER;
  NORL_FLTR_LIST_ENTRY* entries = nullptr;
  if (count != 0) {
    // Guards the 32-bit multiplication below, whose wrapped result would give a buffer too small
    // for the loop that fills it.
    if (count > 0xFFFFFFFFu / sizeof(NORL_FLTR_LIST_ENTRY)) return OXA_STATUS_RESOURCE_ALLOCATION_FAILED;
    entries = static_cast<NORL_FLTR_LIST_ENTRY*>(
        OxaAllocateMemory(count * static_cast<std::uint32_t>(sizeof(NORL_FLTR_LIST_ENTRY)), __FILE__, __LINE__));
    if (entries == nullptr) return OXA_STATUS_RESOURCE_ALLOCATION_FAILED;
  }
  // The list heads live in this stack frame and the links inside the entries array, so the lists
  // are valid only until the array is freed.
  NORL_LIST_ENTRY lists[kLists];
  for (NORL_LIST_ENTRY& list : lists) norl_init_list_head(&list);
  OXA_STATUS result = OXA_SUCCESS;
  for (std::uint32_t i = 0; i < count; ++i) {
    NORL_FLTR_LIST_ENTRY* e = &entries[i];
    // One bad request ends the translation, and the rule indexes and statuses of all requests then
    // keep the caller's values.
    if (_OxaNorlConvertFilter(&requests[i], &e->fltr_info) != OXA_SUCCESS) {
      result = OXA_INVALID_PARAMETER;
      break;
    }
    // The filters belong to the function's own VSI, whose handle is its
    // firmware VSI number.
    e->fltr_info.src_id = NORL_SRC_ID_VSI;
    e->fltr_info.vsi_handle = hw->fw_vsi_num;
    e->status = requests[i].status;
    norl_list_add_tail(&e->list_entry, &lists[requests[i].kind]);
  }
  if (result == OXA_SUCCESS) {
    const ListOp* ops = add ? kAddOps : kRemoveOps;
    // A failure in one list does not stop the others, so some filters may be in place although the
    // call reports an error. The status of each request tells them apart.
    for (std::uint32_t k = 0; k < kLists; ++k) {
      if (ops[k](hw, &lists[k]) != NORL_SUCCESS) result = NORL_OXA_AQ_COMMAND_FAILED;
    }
    // The lists link the array's own elements, not copies, so entry i still belongs to request i
    // whichever list it went into.
    for (std::uint32_t i = 0; i < count; ++i) {
      requests[i].rule_id = entries[i].fltr_info.filt_rule_id;
      requests[i].status = entries[i].status;
    }
  }
  OxaFreeMemory(entries, __FILE__, __LINE__);
  return result;
}

// A single request is handled as an array of one, so a null request is refused by the pointer
// check for a non-zero count.
OXA_STATUS _OxaNorlAddFilter(OXA_ADAPTER_HANDLE handle, NORL_FILTER_REQUEST* request) {
  return _OxaNorlManageFilters(handle, request, 1, true);
}

OXA_STATUS _OxaNorlAddFilters(OXA_ADAPTER_HANDLE handle, NORL_FILTER_REQUEST* requests, std::uint32_t count) {
  return _OxaNorlManageFilters(handle, requests, count, true);
}

OXA_STATUS _OxaNorlRemoveFilter(OXA_ADAPTER_HANDLE handle, NORL_FILTER_REQUEST* request) {
  return _OxaNorlManageFilters(handle, request, 1, false);
}

OXA_STATUS _OxaNorlRemoveFilters(OXA_ADAPTER_HANDLE handle, NORL_FILTER_REQUEST* requests, std::uint32_t count) {
  return _OxaNorlManageFilters(handle, requests, count, false);
}
