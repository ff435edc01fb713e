// The switch-family hardware API.
#include "sdk/oxa/adapters/module6/swiv_api.h"

#include "sdk/oxa/adapters/module6/swiv_device_ids.h"
#include "sdk/oxa/adapters/module6/swiv_pf.h"
#include "sdk/oxa/adapters/module6/swiv_vf.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

// The device id of a hardware record selects a MAC type, and the MAC type selects the physical or
// virtual function operations that are attached to the record. The remaining functions forward to
// those operations through mac_ops, so swiv_init_shared_code has to succeed before they are
// useful. An empty slot is tolerated: calls with a status report SWIV_NOT_SUPPORTED, calls without
// one do nothing, and the slot check answers true. The record pointer itself is not checked.
std::int32_t swiv_set_mac_type(swiv_hw* hw) {
  OxaDebugPrint(SWIV_DEBUG_ENTRY, "Entering %s\n", "swiv_set_mac_type");
  if (hw->vendor_id != OXA_MAKER_VENDOR_ID) {
    OxaDebugPrint(SWIV_DEBUG_HW, "%s: Unsupported vendor id: %x\n\n", "swiv_set_mac_type", hw->vendor_id);
    return SWIV_ERR_DEVICE;
  }
  std::int32_t result = SWIV_SUCCESS;
  switch (hw->device_id) {
    // Three device ids share the one PF type, so code that goes by mac_type treats them alike.
    case SWIV_DEV_ID_PF:
    case SWIV_DEV_ID_PF_B:
    case SWIV_DEV_ID_PF_C:
      hw->mac_type = SWIV_MAC_PF;
      break;
    case SWIV_DEV_ID_VF:
      hw->mac_type = SWIV_MAC_VF;
      break;
    default:
      OxaDebugPrint(SWIV_DEBUG_HW, "%s: Unsupported device id: %x\n\n", "swiv_set_mac_type", hw->device_id);
      result = SWIV_ERR_DEVICE;
      break;
  }
  // After an unknown device id this prints the mac_type the record already held, along with the
  // error result.
  OxaDebugPrint(SWIV_DEBUG_HW, "%s: swiv_set_mac_type found mac: %d, returns: %d\n", "swiv_set_mac_type",
                hw->mac_type, result);
  return result;
}

std::int32_t swiv_init_shared_code(swiv_hw* hw) {
  OxaDebugPrint(SWIV_DEBUG_ENTRY, "Entering %s\n", "swiv_init_shared_code");
  // The register is read through hw->back, which must be set before this call. A zero reading
  // leaves the flag as it was instead of clearing it.
  if (OxaReadMacRegister32Value(hw->back, SWIV_REG_EMULATION) != 0) hw->emulate_switch_manager = 1;
  (void)swiv_set_mac_type(hw);
  // The choice goes by mac_type and not by the result of the lookup, which is dropped; a record
  // whose type is neither PF nor VF ends with SWIV_ERR_DEVICE and no operations attached.
  switch (hw->mac_type) {
    case SWIV_MAC_PF:
      return swiv_init_ops_pf(hw);
    case SWIV_MAC_VF:
      return swiv_init_ops_vf(hw);
    default:
      return SWIV_ERR_DEVICE;
  }
}

// SWIV_NOT_SUPPORTED means that the slot is empty and no hardware was touched; any other result is
// the operation's own.
std::int32_t swiv_reset_hw(swiv_hw* hw) {
  return hw->mac_ops.reset_hw != nullptr ? hw->mac_ops.reset_hw(hw) : SWIV_NOT_SUPPORTED;
}

std::int32_t swiv_init_hw(swiv_hw* hw) {
  return hw->mac_ops.init_hw != nullptr ? hw->mac_ops.init_hw(hw) : SWIV_NOT_SUPPORTED;
}

std::int32_t swiv_start_hw(swiv_hw* hw) {
  return hw->mac_ops.start_hw != nullptr ? hw->mac_ops.start_hw(hw) : SWIV_NOT_SUPPORTED;
}

std::int32_t swiv_stop_hw(swiv_hw* hw) {
  return hw->mac_ops.stop_hw != nullptr ? hw->mac_ops.stop_hw(hw) : SWIV_NOT_SUPPORTED;
}

std::int32_t swiv_get_bus_info(swiv_hw* hw) {
  return hw->mac_ops.get_bus_info != nullptr ? hw->mac_ops.get_bus_info(hw) : SWIV_NOT_SUPPORTED;
}

// With no slot check attached, the answer is true, so a missing operation never counts as an
// unsuitable slot.
bool swiv_is_slot_appropriate(swiv_hw* hw) {
  return hw->mac_ops.is_slot_appropriate != nullptr ? hw->mac_ops.is_slot_appropriate(hw) : true;
}

std::int32_t swiv_set_vlan_membership(swiv_hw* hw, std::uint32_t vid, std::uint8_t vsi, bool set) {
  return hw->mac_ops.set_vlan_membership != nullptr ? hw->mac_ops.set_vlan_membership(hw, vid, vsi, set)
                                                    : SWIV_NOT_SUPPORTED;
}

std::int32_t swiv_read_mac_addr(swiv_hw* hw) {
  return hw->mac_ops.read_mac_addr != nullptr ? hw->mac_ops.read_mac_addr(hw) : SWIV_NOT_SUPPORTED;
}

std::int32_t swiv_update_uc_addr(swiv_hw* hw, std::uint16_t glort, const std::uint8_t* mac, std::uint16_t vid,
                                 bool add, std::uint8_t flags) {
  return hw->mac_ops.update_uc_addr != nullptr ? hw->mac_ops.update_uc_addr(hw, glort, mac, vid, add, flags)
                                               : SWIV_NOT_SUPPORTED;
}

std::int32_t swiv_update_mc_addr(swiv_hw* hw, std::uint16_t glort, const std::uint8_t* mac, std::uint16_t vid,
                                 bool add) {
  return hw->mac_ops.update_mc_addr != nullptr ? hw->mac_ops.update_mc_addr(hw, glort, mac, vid, add)
                                               : SWIV_NOT_SUPPORTED;
}

// There is no status to return, so a caller can't tell from the call whether stats was updated;
// with an empty slot it keeps its old contents.
void swiv_update_hw_stats(swiv_hw* hw, swiv_counters* stats) {
  if (hw->mac_ops.update_hw_stats != nullptr) hw->mac_ops.update_hw_stats(hw, stats);
}

void swiv_rebind_hw_stats(swiv_hw* hw, swiv_counters* stats) {
  if (hw->mac_ops.rebind_hw_stats != nullptr) hw->mac_ops.rebind_hw_stats(hw, stats);
}

std::int32_t swiv_configure_dglort_map(swiv_hw* hw, swiv_dglort_plan* plan) {
  return hw->mac_ops.configure_dglort_map != nullptr ? hw->mac_ops.configure_dglort_map(hw, plan)
                                                     : SWIV_NOT_SUPPORTED;
}

// An empty slot drops the mask silently.
void swiv_set_dma_mask(swiv_hw* hw, std::uint64_t mask) {
  if (hw->mac_ops.set_dma_mask != nullptr) hw->mac_ops.set_dma_mask(hw, mask);
}

// When the slot is empty, fault is not written, so the result has to be checked before the report
// is read.
std::int32_t swiv_get_fault(swiv_hw* hw, int group, swiv_fault_report* fault) {
  return hw->mac_ops.get_fault != nullptr ? hw->mac_ops.get_fault(hw, group, fault) : SWIV_NOT_SUPPORTED;
}
