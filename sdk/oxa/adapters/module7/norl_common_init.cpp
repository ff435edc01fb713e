/*
 * Takes a device function from reset to a working state and back again. norl_init_hw runs its
 * steps in a fixed order because later ones rely on what earlier ones leave in the NORL_HW record:
 * the port count is settled before the port records are allocated, and the records must exist
 * before the scheduler topology is loaded through them. Once the control queues come into play, a
 * failing step passes through one helper that undoes what was set up so far. The reset functions
 * wait by polling, so they block their caller. The register functions at the end write fixed
 * values chosen by mode or profile id.
 */
#include "sdk/oxa/adapters/module7/norl_common_init.h"

#include "sdk/oxa/adapters/module7/norl_common.h"
#include "sdk/oxa/adapters/module7/norl_controlq.h"
#include "sdk/oxa/adapters/module7/norl_flex_pipe.h"
#include "sdk/oxa/adapters/module7/norl_flex_tables.h"
#include "sdk/oxa/adapters/module7/norl_link.h"
#include "sdk/oxa/adapters/module7/norl_nvm.h"
#include "sdk/oxa/adapters/module7/norl_osdep.h"
#include "sdk/oxa/adapters/module7/norl_sched.h"
#include "sdk/oxa/adapters/module7/norl_switch.h"
#include "sdk/oxa/adapters/module7/norl_switch_rule.h"

namespace {

// Pipeline field registers: base + 4 x profile id.
constexpr std::uint32_t kFieldWord0 = 0x45C800;
constexpr std::uint32_t kFieldWord1 = 0x45C900;
constexpr std::uint32_t kFieldWord2 = 0x45CA00;
constexpr std::uint32_t kFieldWord3 = 0x45CB00;
constexpr std::uint32_t kFlagWord0 = 0x45D000;
constexpr std::uint32_t kFlagWord1 = 0x45D100;
constexpr std::uint32_t kFlagWord2 = 0x45D200;
constexpr std::uint32_t kFlagWord3 = 0x45D300;
constexpr std::uint32_t kFlagWord4 = 0x45D400;

// Largest frame the MAC takes in switch mode with transmit/receive.
constexpr std::uint16_t NORL_SWITCH_MAX_FRAME = 9728;

// Whether the control queues are the device's to open and close: with the
// command window (a non-zero revision in tools queue mode) they are not used.
bool owns_control_queues(const NORL_HW* hw) { return !(hw->revision_id != 0 && hw->tools_q_mode); }

// Makes num_ports records in switch mode and a single one otherwise, so num_ports must be set
// first. Each record gets its back pointer and index before the array is stored in hw->port_info;
// a failed allocation leaves that pointer as it was.
NORL_STATUS alloc_port_info(NORL_HW* hw) {
  const std::uint32_t count = hw->switch_mode ? hw->num_ports : 1u;
  auto* ports = static_cast<NORL_PORT_INFO*>(
      norl_malloc(static_cast<std::uint32_t>(count * sizeof(NORL_PORT_INFO))));
  if (ports == nullptr) return NORL_ERR_NO_MEMORY;
  for (std::uint32_t i = 0; i < count; ++i) {
    ports[i].hw = hw;
    ports[i].lport = static_cast<std::uint8_t>(i);
  }
  hw->port_info = ports;
  return NORL_SUCCESS;
}

}  // namespace

// The pointer is cleared because norl_find_port_info and the port field readers take a null
// port_info to mean that there are no records.
void norl_free_port_info(NORL_HW* hw) {
  norl_free(hw->port_info);
  hw->port_info = nullptr;
}

// Both bit 30 and bit 31 must be set to select 4 and 8; the field values 0, 1 and 2 all select 2
// and 4.
void norl_init_mode_fields(NORL_HW* hw) {
  if (((norl_rd32(hw, NORL_GL_MODE_FIELDS) >> 30) & 0x3) == 0x3) {
    hw->mode_fields[0] = 4;
    hw->mode_fields[1] = 8;
  } else {
    hw->mode_fields[0] = 2;
    hw->mode_fields[1] = 4;
  }
}

// Success does not mean that every step ran: in recovery mode the function returns before
// capabilities are read and port records allocated, so a caller has to look at recovery_mode
// before relying on port_info. Failures ahead of the queue step return directly, as there is
// nothing to undo yet.
NORL_STATUS norl_init_hw(NORL_HW* hw) {
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_init_hw");
  NORL_STATUS status = norl_set_mac_type(hw);
  if (status != NORL_SUCCESS) return status;
  hw->pf_id = static_cast<std::uint8_t>(norl_rd32(hw, NORL_PF_FUNC_RID) & 0x7);
  if (!hw->skip_reset) {
    status = norl_reset(hw, hw->switch_mode ? NORL_RESET_CORE : NORL_RESET_PF);
    if (status != NORL_SUCCESS) return status;
  }
  norl_init_mode_fields(hw);
  hw->fw_vsi_num = NORL_FW_VSI_NONE;

  // Says how far set-up had come. kSched cleans up the scheduler, frees the port records and
  // closes the queues; kPorts leaves out the first of these, and kQueues only closes the queues.
  // The scheduler has to go first because its topology was loaded through the port records.
  enum Undo { kQueues, kPorts, kSched };
  auto fail = [hw](NORL_STATUS failure, Undo from) {
    if (from == kSched) norl_sched_cleanup_all(hw);
    if (from == kSched || from == kPorts) norl_free_port_info(hw);
    if (owns_control_queues(hw)) norl_shutdown_all_ctrlq(hw);
    return failure;
  };

  if (owns_control_queues(hw)) {
    status = norl_init_all_ctrlq(hw);
    if (status != NORL_SUCCESS) return fail(status, kQueues);
  }
  status = norl_init_nvm(hw);
  if (status != NORL_SUCCESS) return fail(status, kQueues);
  // In recovery mode the function goes no further; its queues stay open.
  if (hw->recovery_mode) return NORL_SUCCESS;
  status = norl_get_caps(hw);
  if (status != NORL_SUCCESS) return fail(status, kQueues);

  // alloc_port_info sizes the switch-mode array by this count, so it is set first. A num_lports of
  // 3 gives four ports.
  hw->num_ports = static_cast<std::uint8_t>(hw->num_lports + 1);
  // Bit 20 is the highest of the 21 bits that the port lookups walk. norl_find_port_info skips it
  // unless a record with that index exists, while norl_port_index_of can return 20.
  hw->ena_lports |= NORL_ENA_LPORTS_BIT20;
  status = alloc_port_info(hw);
  if (status != NORL_SUCCESS) return fail(status, kQueues);
  status = norl_get_initial_sw_cfg(hw);
  if (status != NORL_SUCCESS) return fail(status, kPorts);
  hw->single_port = hw->switch_mode ? 0 : 1;

  norl_init_list_head(&hw->agg_list);

  // Transmit/receive mode: the scheduler trees and the switch bookkeeping.
  const std::uint32_t ports = hw->switch_mode ? hw->num_ports : 1u;
  if (hw->txrx_mode) {
    status = norl_sched_init_layer_props(hw);
    if (status != NORL_SUCCESS) {
      norl_debug(hw, NORL_DBG_SCHED, "Failed to get scheduler allocated resources\n");
      return fail(status, kPorts);
    }
    // The entry point is the one this load finds, not one of an earlier open.
    hw->sw_entry_point_layer = 0;
    // A failure on a later port still unwinds from kSched, since the ports before it have loaded
    // their topology by then.
    for (std::uint32_t i = 0; i < ports; ++i) {
      status = norl_sched_load_port_topology(&hw->port_info[i]);
      if (status != NORL_SUCCESS) return fail(status, kSched);
    }
    // The loads can all succeed without finding an entry point; the 0 stored before the loop then
    // survives and is reported as a configuration error.
    if (hw->sw_entry_point_layer == 0) {
      norl_debug(hw, NORL_DBG_SCHED, "invalid sw entry point\n");
      return fail(NORL_ERR_CFG, kSched);
    }
    // A burst size that is already set is kept, and failing to set the default does not stop the
    // start-up.
    if (hw->max_burst_size == 0) (void)norl_sched_set_max_burst(hw, NORL_SCHED_DFLT_BURST_SIZE);
    status = norl_init_fltr_mgmt_struct(hw);
    if (status != NORL_SUCCESS) return fail(status, kSched);
  }

  (void)norl_init_device_regs(hw);
  // In switch mode the ports get made-up, locally administered addresses that differ in the last
  // byte: index 0 becomes DE-AD-BE-EF-00-01, index 1 ends in 02. They replace whatever the records
  // held.
  if (hw->switch_mode) {
    for (std::uint32_t i = 0; i < hw->num_ports; ++i) {
      const std::uint8_t address[6] = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, static_cast<std::uint8_t>(i + 1)};
      for (std::uint32_t b = 0; b < 6; ++b) {
        hw->port_info[i].lan_addr[b] = address[b];
        hw->port_info[i].perm_addr[b] = address[b];
      }
    }
    norl_init_profile_fields(hw, 3);
  } else {
    norl_init_profile_fields(hw, 2);
    norl_init_profile_fields(hw, 6);
  }
  norl_init_profile_fields(hw, 4);
  norl_init_profile_fields(hw, 5);
  if (hw->switch_mode && hw->txrx_mode) {
    // The helper has no level for the filter bookkeeping, so this failure path releases it by hand
    // before unwinding the rest.
    status = norl_aq_set_mac_cfg(hw, NORL_SWITCH_MAX_FRAME, nullptr);
    if (status != NORL_SUCCESS) {
      norl_cleanup_fltr_mgmt_struct(hw);
      return fail(status, kSched);
    }
  }
  return NORL_SUCCESS;
}

// Scheduler state is cleaned up before the port records it was loaded through are freed. The
// return value is the count from the last step, not a status.
std::uint32_t norl_deinit_hw(NORL_HW* hw) {
  norl_cleanup_fltr_mgmt_struct(hw);
  norl_sched_cleanup_all(hw);
  norl_sched_free_agg_list(hw);
  norl_release_hw_tables(hw);
  norl_free_pkg_copy(hw);
  norl_free_port_info(hw);
  norl_shutdown_all_ctrlq(hw);
  return norl_forget_all_vsi_ctx(hw);
}

// The type is a selector and not the trigger bit itself: NORL_RESET_EMP is 3 but sets bit value
// 0x4. An unknown type is refused before any register is written, and a PF reset goes through its
// own register in norl_pf_reset.
NORL_STATUS norl_reset(NORL_HW* hw, std::uint32_t type) {
  std::uint32_t trigger_bit = 0;
  switch (type) {
    case NORL_RESET_CORE:
      norl_debug(hw, NORL_DBG_INIT, "CoreR requested\n");
      trigger_bit = 0x1;
      break;
    case NORL_RESET_GLOBAL:
      norl_debug(hw, NORL_DBG_INIT, "GlobalR requested\n");
      trigger_bit = 0x2;
      break;
    case NORL_RESET_EMP:
      norl_debug(hw, NORL_DBG_INIT, "EMP Reset requested\n");
      trigger_bit = 0x4;
      break;
    case NORL_RESET_PF:
      return norl_pf_reset(hw);
    default:
      return NORL_ERR_PARAM;
  }
  // The other bits of the trigger register are kept. The read after it pushes the posted write out
  // to the device before the wait begins.
  norl_wr32(hw, NORL_GLGEN_RTRIG, norl_rd32(hw, NORL_GLGEN_RTRIG) | trigger_bit);
  (void)norl_rd32(hw, NORL_GLGEN_STAT);
  return norl_check_reset(hw);
}

NORL_STATUS norl_check_reset(NORL_HW* hw) {
  const std::uint32_t polls = (norl_rd32(hw, NORL_GLGEN_RSTCTL) & 0x3F) + 10;
  bool settled = false;
  for (std::uint32_t i = 0; i < polls; ++i) {
    norl_msec_delay(NORL_RESET_POLL_MSEC);
    if ((norl_rd32(hw, NORL_GLGEN_RSTAT) & NORL_RSTAT_IN_PROGRESS) == 0) {
      settled = true;
      break;
    }
  }
  if (!settled) {
    norl_debug(hw, NORL_DBG_INIT, "Global reset polling failed to complete.\n");
    return NORL_ERR_RESET_FAILED;
  }
  std::uint32_t loads = 0;
  for (std::uint32_t i = 0; i < NORL_RESET_DONE_POLLS; ++i) {
    // Both bits are needed: a masked value of 0x8 or 0x10 means that one load is still running.
    loads = norl_rd32(hw, NORL_GLNVM_ULD) & NORL_ULD_DONE;
    if (loads == NORL_ULD_DONE) {
      norl_debug(hw, NORL_DBG_INIT, "Global reset processes done. %d\n", i);
      return NORL_SUCCESS;
    }
    norl_msec_delay(NORL_RESET_POLL_MSEC);
  }
  norl_debug(hw, NORL_DBG_INIT, "Wait for Reset Done timed out. GLNVM_ULD = 0x%x\n", loads);
  return NORL_ERR_RESET_FAILED;
}

NORL_STATUS norl_pf_reset(NORL_HW* hw) {
  // A global reset in progress (or loads not done) resets the function too:
  // only wait for it.
  if ((norl_rd32(hw, NORL_GLGEN_RSTAT) & NORL_RSTAT_IN_PROGRESS) != 0 ||
      (norl_rd32(hw, NORL_GLNVM_ULD) & NORL_ULD_DONE) != NORL_ULD_DONE) {
    return norl_check_reset(hw) == NORL_SUCCESS ? NORL_SUCCESS : NORL_ERR_RESET_FAILED;
  }
  // The device clears this bit when the function reset is complete, so the loop waits for it to
  // read 0.
  norl_wr32(hw, NORL_PFGEN_CTRL, norl_rd32(hw, NORL_PFGEN_CTRL) | 0x1);
  for (std::uint32_t i = 0; i < NORL_RESET_DONE_POLLS; ++i) {
    if ((norl_rd32(hw, NORL_PFGEN_CTRL) & 0x1) == 0) return NORL_SUCCESS;
    norl_msec_delay(1);
  }
  norl_debug(hw, NORL_DBG_INIT, "PF reset polling failed to complete.\n");
  return NORL_ERR_RESET_FAILED;
}

std::uint8_t norl_init_device_regs(NORL_HW* hw) {
  if (hw->txrx_mode) {
    if (hw->slow_platform) {
      norl_wr32(hw, 0x994E0, 0x101);
      norl_wr32(hw, 0x994E4, 0x101);
    }
    // Only bits 7 to 13 change, and they become 0x3F (0x1F80 >> 7); the rest of the register is
    // written back as read.
    const std::uint32_t value = norl_rd32(hw, 0xFC0B8);
    norl_wr32(hw, 0xFC0B8, (value & ~0x3F80u) | 0x1F80u);
    norl_wr32(hw, 0x2D2D68, 0x10200400);
    norl_wr32(hw, 0x2D2DA8, 8);
    norl_wr32(hw, 0x2941F8, 1);
  }
  norl_wr32(hw, 0x2300F0, 0xFFFF);
  norl_wr32(hw, 0x2300F4, 0xFFFF);
  norl_wr32(hw, 0x2300E8, 0xFFFF);
  norl_wr32(hw, 0x2300F8, 0x80000001);
  norl_wr32(hw, 0x2300FC, 0x80000002);
  return hw->txrx_mode;
}

// Each field word has its own bank of registers, indexed by profile: profile 6 adds 24, so its
// first word is at 0x45C818. Profiles 2 and 6 differ only in the fourth word and are the two that
// also get flags. An unsupported id writes nothing.
void norl_init_profile_fields(NORL_HW* hw, std::uint32_t profile_id) {
  const std::uint32_t at = 4 * profile_id;
  switch (profile_id) {
    case 2:
    case 6:
      norl_wr32(hw, kFieldWord0 + at, 0x40000038);
      norl_wr32(hw, kFieldWord1 + at, 0x40000039);
      norl_wr32(hw, kFieldWord2 + at, 0x40000005);
      norl_wr32(hw, kFieldWord3 + at, profile_id == 2 ? 0x40000006u : 0x40000013u);
      norl_init_profile_flags(hw, profile_id);
      break;
    case 3:
      norl_wr32(hw, kFieldWord0 + at, 0x40000013);
      break;
    case 4:
      norl_wr32(hw, kFieldWord0 + at, 0x4000000D);
      break;
    case 5:
      norl_wr32(hw, kFieldWord0 + at, 0x40000038);
      norl_wr32(hw, kFieldWord1 + at, 0x40000039);
      norl_wr32(hw, kFieldWord2 + at, 0x4000003A);
      break;
    default:
      norl_debug(hw, NORL_DBG_INIT, "Field init for profile ID %d not supported\n", profile_id);
      break;
  }
}

void norl_init_profile_flags(NORL_HW* hw, std::uint32_t profile_id) {
  if (profile_id != 2 && profile_id != 6) {
    norl_debug(hw, NORL_DBG_INIT, "Flag programming for profile ID %d not supported\n", profile_id);
    return;
  }
  const std::uint32_t at = 4 * profile_id;
  norl_wr32(hw, kFlagWord0 + at, 0x20002918);
  norl_wr32(hw, kFlagWord1 + at, 0x2221);
  norl_wr32(hw, kFlagWord2 + at, 0x0F0E0000);
  norl_wr32(hw, kFlagWord3 + at, 0x26161710);
  norl_wr32(hw, kFlagWord4 + at, 0x2827);
}
