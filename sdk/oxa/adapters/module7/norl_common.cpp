/*
 * Sends firmware commands for the 100G hardware code and stores what the answers say in NORL_HW.
 * Most functions build a descriptor, with parameters from byte 16 on, and pass it to
 * norl_aq_send_cmd, which picks the register window or the admin queue; sideband messages take
 * their own path. Results are read from the same descriptor and buffer that carried the request.
 * The window path holds the tools queue for one command at a time. Capability discovery reads the
 * device list before the function list, whose parsing uses the device values.
 */
#include "sdk/oxa/adapters/module7/norl_common.h"

#include <algorithm>
#include <cstring>

#include "sdk/oxa/adapters/module7/norl_common_dump.h"
#include "sdk/oxa/adapters/module7/norl_controlq.h"
#include "sdk/oxa/adapters/module7/norl_device_ids.h"
#include "sdk/oxa/adapters/module7/norl_osdep.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

constexpr char kSourceFile[] = "norl_common.cpp";
constexpr std::uint16_t kOpcodeNvmUpdate = 0x0703;
constexpr OXA_FLASH_MODULE_ID kNvmFlashModule = 14;

// ---- command window ----

struct WindowCommand {
  std::uint8_t* copy = nullptr;   // the padded buffer, null without a buffer
  // Size of copy, rounded up to a multiple of 4 because the window's buffer is moved in whole
  // 32-bit registers.
  std::uint32_t padded = 0;
  // An OXA error met on the way, kept apart from the NORL status. norl_csr_send_cmd turns any
  // value but OXA_SUCCESS into NORL_ERR_AQ_ERROR.
  OXA_STATUS oxa_status = OXA_SUCCESS;
};

// Writes the descriptor to eight consecutive registers, NORL_CSR_DESC + 0 to + 28. The copy takes
// sizeof(words), so NORL_AQ_DESC has to be 32 bytes long.
void write_window_desc(NORL_HW* hw, const NORL_AQ_DESC* desc) {
  std::uint32_t words[8];
  std::memcpy(words, desc, sizeof(words));
  for (std::uint32_t i = 0; i < 8; ++i) norl_wr32(hw, NORL_CSR_DESC + 4 * i, words[i]);
}

// base selects the answer area: NORL_CSR_DESC, where the request was written, or NORL_CSR_ANSWER2.
NORL_AQ_DESC read_window_desc(NORL_HW* hw, std::uint32_t base) {
  std::uint32_t words[8];
  for (std::uint32_t i = 0; i < 8; ++i) words[i] = norl_rd32(hw, base + 4 * i);
  NORL_AQ_DESC desc;
  std::memcpy(&desc, words, sizeof(desc));
  return desc;
}

// Which reset activates an NVM image written by this answer, when it updated
// the NVM flash module.
void note_required_reset(NORL_HW* hw, const NORL_AQ_DESC* answer) {
  if (answer->opcode != kOpcodeNvmUpdate) return;
  std::uint32_t pointer = 0;
  if (OxaGetFlashModulePointerOffset(hw->back, kNvmFlashModule, &pointer) != OXA_SUCCESS) return;
  // Bytes 20 and 21 have to match the pointer offset of flash module 14; an update answer for
  // another module asks for no reset here. A failed lookup above ends the same way, without
  // turning the finished command into an error.
  if (norl_desc_get16(answer, 20) != pointer) return;
  const NORL_MODULE_HOOKS& hooks = norl_get_module_hooks();
  // Only the last piece of the NVM module names a reset: the update starts
  // the new firmware itself, so a piece before it asks for none.
  if ((norl_desc_get8(answer, 19) & 0x1) != 0) {
    if (hooks.set_required_reset != nullptr) {
      hooks.set_required_reset(hw->back, NORL_REQUIRED_RESET_PERST);
    }
    OxaDebugPrint(NORL_DEBUG_FLASH, "Required reset type: PERST\n");
  }
}

// Steps of one window command between taking and giving back the tools queue.
NORL_STATUS window_exchange(NORL_HW* hw, NORL_AQ_DESC* desc, void* buffer,
                            std::uint16_t buffer_size, WindowCommand* command) {
  // The checks down to the buffer arguments run before any register or descriptor field is
  // written, so a refused command leaves both as they were.
  if ((norl_rd32(hw, NORL_CSR_ENABLE) & NORL_CSR_ENABLED) == 0) {
    OxaDebugPrint(NORL_DEBUG_ALWAYS, "CSR mechanism is not enabled \n");
    return NORL_ERR_CSR;
  }
  // A pending bit that is already set belongs to an earlier command; writing now would overwrite
  // its descriptor and buffer.
  if (norl_rd32(hw, NORL_CSR_CONTROL) & NORL_CSR_PENDING) return NORL_ERR_IN_USE;
  if (buffer_size > NORL_CSR_BUFFER_SIZE) {
    OxaDebugPrint(NORL_DEBUG_ALWAYS, "BufferSize is too big \n");
    return NORL_ERR_CSR;
  }
  bool with_buffer = false;
  // Without NORL_AQ_FLAG_BUF the buffer arguments are ignored, apart from the size limit above.
  // With it, pointer and size must both be given or both be absent: null with size 0 sends the
  // command without a buffer, while a pointer with size 0 is NORL_ERR_PARAM.
  if (desc->flags & NORL_AQ_FLAG_BUF) {
    if ((buffer != nullptr) != (buffer_size != 0)) {
      OxaDebugPrint(NORL_DEBUG_ALWAYS, "Error: Invalid argument Buff or BufferSize \n");
      return NORL_ERR_PARAM;
    }
    with_buffer = buffer != nullptr;
  }

  if (with_buffer) {
    // Rounds up to whole registers: a size of 6 gives (6 + 3) & ~3 = 8, so two words are moved and
    // bytes 6 and 7 of the copy keep the 0xFF fill.
    command->padded = (buffer_size + 3u) & ~3u;
    // The copy belongs to command and is freed by norl_csr_send_cmd, so the returns further down
    // need no cleanup of their own.
    command->copy = static_cast<std::uint8_t*>(OxaAllocateMemory(command->padded, kSourceFile, __LINE__));
    if (command->copy == nullptr) {
      command->oxa_status = OXA_STATUS_RESOURCE_ALLOCATION_FAILED;
      return NORL_ERR_AQ_ERROR;
    }
    std::memset(command->copy, 0xFF, command->padded);
    std::memcpy(command->copy, buffer, buffer_size);
    // The large-buffer flag goes by the padded size, while datalen carries the caller's exact
    // size.
    if (command->padded > NORL_AQ_LARGE_BUF) desc->flags |= NORL_AQ_FLAG_LB;
    desc->datalen = buffer_size;
    // Only a command that gives data to the firmware fills the window's buffer. One that just
    // fetches data uses the copy for the answer alone.
    if (desc->flags & NORL_AQ_FLAG_RD) {
      for (std::uint32_t i = 0; i < command->padded; i += 4) {
        std::uint32_t word;
        std::memcpy(&word, command->copy + i, 4);
        norl_wr32(hw, NORL_CSR_BUFFER + i, word);
      }
    }
  }

  norl_debug_cq(hw, desc, buffer, buffer_size);
  write_window_desc(hw, desc);
  // Descriptor and buffer are in place before this write, because setting NORL_CSR_PENDING hands
  // the command over. Both ready bits are cleared in the same write, so that one left from the
  // previous command cannot pass for this command's answer. The other control bits keep their
  // values.
  std::uint32_t control = norl_rd32(hw, NORL_CSR_CONTROL);
  control &= ~(NORL_CSR_ANSWER1_READY | NORL_CSR_ANSWER2_READY);
  control |= NORL_CSR_PENDING;
  norl_wr32(hw, NORL_CSR_CONTROL, control);

  // A wait ends when the ready bit asked for appears or when pending drops, even without a ready
  // bit. What that end means is decided after both waits.
  auto finished = [](std::uint32_t value, std::uint32_t ready) {
    return (value & ready) != 0 || (value & NORL_CSR_PENDING) == 0;
  };
  control = norl_rd32(hw, NORL_CSR_CONTROL);
  for (std::uint32_t polls = 0; polls < NORL_CSR_FIRST_POLLS && !finished(control, NORL_CSR_ANSWER1_READY);
       ++polls) {
    norl_msec_delay(1);
    control = norl_rd32(hw, NORL_CSR_CONTROL);
  }
  if ((control & NORL_CSR_ANSWER1_READY) && (control & NORL_CSR_PENDING)) {
    // A first answer that keeps the command pending: the final one follows
    // in the second area.
    for (std::uint32_t polls = 0;
         polls < NORL_CSR_SECOND_POLLS && !finished(control, NORL_CSR_ANSWER2_READY); ++polls) {
      norl_msec_delay(1);
      control = norl_rd32(hw, NORL_CSR_CONTROL);
    }
  }

  // Saved because the answer is read over *desc, and the check below needs the opcode that was
  // sent.
  const std::uint16_t opcode = desc->opcode;
  // An answer counts only once pending is clear. The second area is looked at first, since it
  // holds the final answer when both ready bits are set. If pending is still set, or dropped with
  // no ready bit, the result is a time-out and *desc still holds the request.
  if ((control & NORL_CSR_ANSWER2_READY) && !(control & NORL_CSR_PENDING)) {
    *desc = read_window_desc(hw, NORL_CSR_ANSWER2);
  } else if ((control & NORL_CSR_ANSWER1_READY) && !(control & NORL_CSR_PENDING)) {
    *desc = read_window_desc(hw, NORL_CSR_DESC);
  } else {
    OxaDebugPrint(NORL_DEBUG_ALWAYS, "Error: AQ 0x%X Command Timeout \n", opcode);
    return NORL_ERR_AQ_TIMEOUT;
  }

  if (desc->opcode != opcode) {
    OxaDebugPrint(NORL_DEBUG_ALWAYS, "Error: AQ cmd failed because of bad opcode was returned\n");
    return NORL_ERR_AQ_ERROR;
  }
  // The refused answer stays in *desc, so that norl_aq_req_res and norl_aq_list_caps can still
  // read fields from it. The code is also kept in hw->last_csr_error for norl_last_fw_error. The
  // caller's buffer is not touched on this path.
  if (desc->retval != 0) {
    OxaDebugPrint(NORL_DEBUG_ALWAYS, "Error: AQ cmd failed with error %x \n", desc->retval);
    hw->last_csr_error = desc->retval;
    return NORL_ERR_AQ_ERROR;
  }
  note_required_reset(hw, desc);
  // The answer must carry NORL_AQ_FLAG_BUF itself; without it the caller's buffer keeps what it
  // held before the command.
  if (with_buffer && (desc->flags & NORL_AQ_FLAG_BUF)) {
    // The answer comes back into the padded copy; the caller gets its own size.
    for (std::uint32_t i = 0; i < command->padded; i += 4) {
      const std::uint32_t word = norl_rd32(hw, NORL_CSR_BUFFER + i);
      std::memcpy(command->copy + i, &word, 4);
    }
    // Copies the exact size, not the padded one, so nothing is written past the caller's memory:
    // for a size of 6, eight bytes were read from the window and six are handed back.
    std::memcpy(buffer, command->copy, buffer_size);
  }
  return NORL_SUCCESS;
}

// ---- capabilities ----

struct CapRecord {
  std::uint16_t id;
  std::uint16_t version;
  std::uint32_t number;
  std::uint32_t logical_id;
  std::uint32_t physical_id;
};

// Builds the fields byte by byte, low byte first, so the record needs no alignment. It reads 16
// bytes from p. A record that starts 05 00 01 00 0F 00 00 00 gives id 5, version 1 and number 15.
CapRecord cap_record(const std::uint8_t* p) {
  CapRecord r;
  r.id = static_cast<std::uint16_t>(p[0] | (p[1] << 8));
  r.version = static_cast<std::uint16_t>(p[2] | (p[3] << 8));
  auto u32 = [p](unsigned at) {
    return static_cast<std::uint32_t>(p[at]) | (static_cast<std::uint32_t>(p[at + 1]) << 8) |
           (static_cast<std::uint32_t>(p[at + 2]) << 16) |
           (static_cast<std::uint32_t>(p[at + 3]) << 24);
  };
  r.number = u32(4);
  r.logical_id = u32(8);
  r.physical_id = u32(12);
  return r;
}

// Capabilities both records store the same way; false when the id is not one.
bool parse_common_cap(NORL_HW* hw, NORL_HW_COMMON_CAPS* caps, const CapRecord& cap,
                      const char* prefix) {
  // Returning true keeps norl_parse_caps from trying its own ids 23 and 70 and from logging the id
  // as unknown, so a case must return true even when it stores nothing.
  switch (cap.id) {
    case 1:
      caps->switching_mode = cap.number;
      norl_debug(hw, NORL_DBG_INIT, "%s: switching_mode = %d\n", prefix, caps->switching_mode);
      return true;
    case 2:
      caps->mgmt_mode = cap.number;
      caps->mgmt_protocols_mctp = cap.logical_id;
      norl_debug(hw, NORL_DBG_INIT, "%s: mgmt_mode = %d\n", prefix, caps->mgmt_mode);
      norl_debug(hw, NORL_DBG_INIT, "%s: mgmt_protocols_mctp = %d\n", prefix,
                 caps->mgmt_protocols_mctp);
      return true;
    case 4:
      caps->os2bmc = cap.number;
      norl_debug(hw, NORL_DBG_INIT, "%s: os2bmc = %d\n", prefix, caps->os2bmc);
      return true;
    case 5:
      // norl_parse_caps counts the bits of this map: for num_funcs when the device list is read,
      // and for each function's VSI share when the function list is read.
      caps->valid_functions = cap.number;
      norl_debug(hw, NORL_DBG_INIT, "%s: valid_functions (bitmap) = %d\n", prefix,
                 caps->valid_functions);
      return true;
    case 8:
      caps->num_wol_proxy_fltr = cap.number;
      caps->wol_proxy_vsi_seid = cap.logical_id;
      // Three flags share one number: a physical_id of 5 sets apm_wol_support and proxy_support
      // and clears acpi_prog_mthd.
      caps->apm_wol_support = (cap.physical_id & 0x1) != 0;
      caps->acpi_prog_mthd = (cap.physical_id & 0x2) != 0;
      caps->proxy_support = (cap.physical_id & 0x4) != 0;
      norl_debug(hw, NORL_DBG_INIT, "%s: num_wol_proxy_fltr = %d\n", prefix,
                 caps->num_wol_proxy_fltr);
      norl_debug(hw, NORL_DBG_INIT, "%s: wol_proxy_vsi_seid = %d\n", prefix,
                 caps->wol_proxy_vsi_seid);
      return true;
    case 21:
      // Compared with 1 and not just tested for nonzero: a number of 2 leaves the flag false. The
      // other flags stored with == 1 follow the same rule.
      caps->evb_802_1_qbg = cap.number == 1;
      norl_debug(hw, NORL_DBG_INIT, "%s: evb_802_1_qbg = %d\n", prefix, caps->evb_802_1_qbg);
      return true;
    case 22:
      caps->evb_802_1_qbh = cap.number == 1;
      norl_debug(hw, NORL_DBG_INIT, "%s: evb_802_1_qbh = %d\n", prefix, caps->evb_802_1_qbh);
      return true;
    case 24:
      caps->dcb = cap.number == 1;
      caps->active_tc_bitmap = cap.logical_id;
      caps->maxtc = cap.physical_id;
      norl_debug(hw, NORL_DBG_INIT, "%s: dcb = %d\n", prefix, caps->dcb);
      norl_debug(hw, NORL_DBG_INIT, "%s: active_tc_bitmap = %d\n", prefix, caps->active_tc_bitmap);
      norl_debug(hw, NORL_DBG_INIT, "%s: maxtc = %d\n", prefix, caps->maxtc);
      return true;
    case 34:
      caps->iscsi = cap.number == 1;
      norl_debug(hw, NORL_DBG_INIT, "%s: iscsi = %d\n", prefix, caps->iscsi);
      return true;
    case 64:
      caps->rss_table_size = cap.number;
      caps->rss_table_entry_width = cap.logical_id;
      norl_debug(hw, NORL_DBG_INIT, "%s: rss_table_size = %d\n", prefix, caps->rss_table_size);
      norl_debug(hw, NORL_DBG_INIT, "%s: rss_table_entry_width = %d\n", prefix,
                 caps->rss_table_entry_width);
      return true;
    case 65:
      caps->num_rxq = cap.number;
      caps->rxq_first_id = cap.physical_id;
      norl_debug(hw, NORL_DBG_INIT, "%s: num_rxq = %d\n", prefix, caps->num_rxq);
      norl_debug(hw, NORL_DBG_INIT, "%s: rxq_first_id = %d\n", prefix, caps->rxq_first_id);
      return true;
    case 66:
      caps->num_txq = cap.number;
      caps->txq_first_id = cap.physical_id;
      norl_debug(hw, NORL_DBG_INIT, "%s: num_txq = %d\n", prefix, caps->num_txq);
      norl_debug(hw, NORL_DBG_INIT, "%s: txq_first_id = %d\n", prefix, caps->txq_first_id);
      return true;
    case 67:
      caps->num_msix_vectors = cap.number;
      caps->msix_vector_first_id = cap.physical_id;
      norl_debug(hw, NORL_DBG_INIT, "%s: num_msix_vectors = %d\n", prefix, caps->num_msix_vectors);
      norl_debug(hw, NORL_DBG_INIT, "%s: msix_vector_first_id = %d\n", prefix,
                 caps->msix_vector_first_id);
      return true;
    case 71:
      caps->max_mtu = cap.number;
      norl_debug(hw, NORL_DBG_INIT, "%s: max_mtu = %d\n", prefix, caps->max_mtu);
      return true;
    case 72:
      // A known id whose values are not kept.
      return true;
    case 73:
      // One bit for each flash part: a number of 3 marks nvm and orom as pending and netlist as
      // not pending.
      caps->nvm_update_pending_nvm = (cap.number & 0x1) != 0;
      caps->nvm_update_pending_orom = (cap.number & 0x2) != 0;
      caps->nvm_update_pending_netlist = (cap.number & 0x4) != 0;
      norl_debug(hw, NORL_DBG_INIT, "%s: update_pending: %s%s%s\n", prefix,
                 caps->nvm_update_pending_nvm ? "nvm " : "",
                 caps->nvm_update_pending_orom ? "orom " : "",
                 caps->nvm_update_pending_netlist ? "netlist " : "");
      return true;
    case 97:
      // Each record marks one pin, and the pin number comes from the firmware. A number at or
      // above the array size is dropped, as it would write past the end; the SDP pins below are
      // bounded the same way.
      if (cap.physical_id < NORL_MAX_LED_PINS) caps->led[cap.physical_id] = 1;
      return true;
    case 98:
      if (cap.physical_id < NORL_MAX_SDP_PINS) caps->sdp[cap.physical_id] = 1;
      return true;
    case 100:
      // logical_id is the upper half: logical_id 1 with number 2 gives 0x100000002. The cast has
      // to come before the shift, because shifting a 32-bit value by 32 is undefined.
      caps->wr_csr_prot = (static_cast<std::uint64_t>(cap.logical_id) << 32) | cap.number;
      norl_debug(hw, NORL_DBG_INIT, "%s: wr_csr_prot = 0x%llX\n", prefix,
                 static_cast<unsigned long long>(caps->wr_csr_prot));
      return true;
    case 112:
      caps->inline_ipsec = cap.number == 1;
      norl_debug(hw, NORL_DBG_INIT, "%s: inline_ipsec = %d\n", prefix, caps->inline_ipsec);
      return true;
    case 114:
      // Stored in hw and not in caps, so the device and function lists share this field and the
      // one parsed last decides. The number is cut to 8 bits.
      hw->num_lports = static_cast<std::uint8_t>(cap.number);
      norl_debug(hw, NORL_DBG_INIT, "%s: num_lports = %d\n", prefix, hw->num_lports);
      norl_debug(hw, NORL_DBG_INIT, "%s: ena_lports (bitmap) = 0x%x\n", prefix, hw->ena_lports);
      return true;
    case 242:
      caps->mgmt_cem = cap.number == 1;
      norl_debug(hw, NORL_DBG_INIT, "%s: mgmt_cem = %d\n", prefix, caps->mgmt_cem);
      return true;
    default:
      return false;
  }
}


}  // namespace

// ---- command entry ----

bool norl_uses_csr(NORL_HW* hw) {
  // Outside tools queue mode the answer is false. In that mode a nonzero revision_id is enough,
  // while revision 0 also needs the hook to be present and to report base driver mode.
  if (!hw->tools_q_mode) return false;
  if (hw->revision_id != 0) return true;
  const NORL_MODULE_HOOKS& hooks = norl_get_module_hooks();
  return hooks.is_base_driver_mode != nullptr && hooks.is_base_driver_mode(hw->back);
}

NORL_STATUS norl_aq_send_cmd(NORL_HW* hw, NORL_AQ_DESC* desc, void* buffer,
                             std::uint16_t buffer_size, NORL_CMD_DETAILS* cd) {
  // cd goes to the admin queue only; a command sent through the window drops it.
  if (norl_uses_csr(hw)) return norl_csr_send_cmd(hw, desc, buffer, buffer_size);
  return norl_adminq_send_cmd(hw, desc, buffer, buffer_size, cd);
}

NORL_STATUS norl_csr_send_cmd(NORL_HW* hw, NORL_AQ_DESC* desc, void* buffer,
                              std::uint16_t buffer_size) {
  OxaDebugPrint(NORL_DEBUG_ENTERING, "Entering %s\n", "norl_csr_send_cmd");
  const NORL_MODULE_HOOKS& hooks = norl_get_module_hooks();
  WindowCommand command;
  NORL_STATUS status = NORL_SUCCESS;

  // A hook that is not set counts as success, here and for the release below, so the command then
  // runs without taking the tools queue.
  const OXA_STATUS acquired =
      hooks.acquire_tools_aq != nullptr ? hooks.acquire_tools_aq(hw->back) : OXA_SUCCESS;
  if (acquired != OXA_SUCCESS) {
    OxaDebugPrint(NORL_DEBUG_ALWAYS, "Unable to acquire Tools Q\n");
    command.oxa_status = acquired;
    status = NORL_ERR_AQ_ERROR;
  } else {
    // Every exit of window_exchange returns to this point, so the queue is given back and the copy
    // freed however the command ended.
    status = window_exchange(hw, desc, buffer, buffer_size, &command);
  }

  norl_debug_cq(hw, desc, buffer, buffer_size);
  // Only a queue that was taken is given back. A failed release makes even a completed command
  // return NORL_ERR_AQ_ERROR, although *desc and the buffer already hold the answer. An OXA error
  // from before keeps its place in the message below.
  if (acquired == OXA_SUCCESS) {
    const OXA_STATUS released =
        hooks.release_tools_aq != nullptr ? hooks.release_tools_aq(hw->back) : OXA_SUCCESS;
    if (released != OXA_SUCCESS) {
      OxaDebugPrint(NORL_DEBUG_ALWAYS, "Unable to release Tools Q\n");
      status = NORL_ERR_AQ_ERROR;
      if (command.oxa_status == OXA_SUCCESS) command.oxa_status = released;
    }
  }
  OxaFreeMemory(command.copy, kSourceFile, __LINE__);
  if (command.oxa_status != OXA_SUCCESS) {
    OxaDebugPrint(NORL_DEBUG_ALWAYS, "Error: CSR mechanism failed with OxaStatus %x \n",
                  command.oxa_status);
    status = NORL_ERR_AQ_ERROR;
  }
  return status;
}

// ---- MAC type ----

NORL_STATUS norl_set_mac_type(NORL_HW* hw) {
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_set_mac_type");
  NORL_STATUS status = NORL_SUCCESS;
  // A foreign vendor is refused and leaves mac_type and both flags unchanged. An unlisted device
  // of the right vendor gives NORL_MAC_UNKNOWN with NORL_SUCCESS, so a caller has to look at
  // mac_type as well as the status.
  if (hw->vendor_id != OXA_MAKER_VENDOR_ID) {
    status = NORL_ERR_DEVICE_NOT_SUPPORTED;
  } else {
    // The lists are searched in turn and the first one that holds the device id decides.
    auto listed = [hw](const auto& ids) {
      return std::find(std::begin(ids), std::end(ids), hw->device_id) != std::end(ids);
    };
    if (listed(NORL_DEVICES_MAC_TYPE_1)) {
      hw->mac_type = NORL_MAC_TYPE_1;
    } else if (listed(NORL_DEVICES_MAC_TYPE_2)) {
      hw->mac_type = NORL_MAC_TYPE_2;
    } else if (listed(NORL_DEVICES_MAC_TYPE_3)) {
      hw->mac_type = NORL_MAC_TYPE_3;
    } else {
      hw->mac_type = NORL_MAC_UNKNOWN;
    }
    // Assigned for unknown devices too, so a repeated call with another device_id leaves no old
    // flag behind.
    hw->slow_platform = hw->mac_type == NORL_MAC_TYPE_1;
    hw->switch_mode = hw->mac_type == NORL_MAC_TYPE_2;
  }
  norl_debug(hw, NORL_DBG_INIT, "found mac_type: %d, status: %d\n", hw->mac_type, status);
  return status;
}

// ---- resources ----

NORL_STATUS norl_aq_req_res(NORL_HW* hw, std::uint16_t res, std::uint32_t access,
                            std::uint8_t sdp_number, std::uint32_t* timeout,
                            NORL_CMD_DETAILS* cd) {
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_aq_req_res");
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_REQ_RES);
  norl_desc_put16(&desc, 16, res);
  norl_desc_put16(&desc, 18, static_cast<std::uint16_t>(access));
  // *timeout works both ways: the caller's value is sent, then replaced by 0, and only an answer
  // that carries a time sets it again. norl_acquire_res depends on that 0 to stop waiting after
  // other failures.
  norl_desc_put32(&desc, 20, *timeout);
  norl_desc_put32(&desc, 24, sdp_number);
  *timeout = 0;
  const NORL_STATUS status = norl_aq_send_cmd(hw, &desc, nullptr, 0, cd);

  if (res == NORL_GLOBAL_CFG_LOCK_RES_ID) {
    // The lock's status decides only when the firmware answered: a command
    // that never reached it (time-out, no queue, reset, no tools queue) is
    // no grant, and its descriptor still holds the request.
    const bool answered =
        status == NORL_SUCCESS || (status == NORL_ERR_AQ_ERROR && desc.retval != 0);
    if (!answered) return status;
    // The lock status in bytes 28 and 29 takes the place of the command status. In progress is an
    // error that comes with a time to wait; done gives NORL_ERR_AQ_NO_WORK with *timeout still 0,
    // which a caller must not take for a grant.
    switch (norl_desc_get16(&desc, 28)) {
      case NORL_RES_GLBL_SUCCESS:
        *timeout = norl_desc_get32(&desc, 20);
        return NORL_SUCCESS;
      case NORL_RES_GLBL_IN_PROG:
        *timeout = norl_desc_get32(&desc, 20);
        return NORL_ERR_AQ_ERROR;
      case NORL_RES_GLBL_DONE:
        return NORL_ERR_AQ_NO_WORK;
      default:
        *timeout = 0;
        return NORL_ERR_AQ_ERROR;
    }
  }
  // A busy answer brings a time as well as a grant does, and norl_acquire_res uses it as its
  // waiting budget.
  if (status == NORL_SUCCESS || (status == NORL_ERR_AQ_ERROR && desc.retval == NORL_AQ_RC_EBUSY)) {
    *timeout = norl_desc_get32(&desc, 20);
  }
  return status;
}

NORL_STATUS norl_aq_release_res(NORL_HW* hw, std::uint16_t res, std::uint8_t sdp_number,
                                NORL_CMD_DETAILS* cd) {
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_aq_release_res");
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_RELEASE_RES);
  // The same places as in norl_aq_req_res: the resource id at byte 16 and sdp_number at byte 24.
  norl_desc_put16(&desc, 16, res);
  norl_desc_put32(&desc, 24, sdp_number);
  return norl_aq_send_cmd(hw, &desc, nullptr, 0, cd);
}

NORL_STATUS norl_acquire_res(NORL_HW* hw, std::uint16_t res, std::uint32_t access,
                             std::uint32_t timeout) {
  norl_debug(hw, NORL_DBG_RES, "%s\n", "norl_acquire_res");
  // Starts as the time asked for, then holds what the latest request brought back.
  std::uint32_t time_left = timeout;
  NORL_STATUS status = norl_aq_req_res(hw, res, access, 0, &time_left, nullptr);
  if (status != NORL_ERR_AQ_NO_WORK) {
    if (status != NORL_SUCCESS) {
      norl_debug(hw, NORL_DBG_RES, "resource %d acquire type %d failed.\n", res, access);
    }
    // The firmware says how long the holder may keep it: ask again every
    // 10 ms within that budget.
    std::uint32_t budget = time_left;
    // budget is set once from the first answer, while time_left is renewed by each request. A
    // first answer of 25 with a 10 ms delay leaves 15, 5 and then 0, so at most three more
    // requests follow. A request that brings back time 0 ends the loop early, which covers
    // failures other than a busy resource.
    while (status != NORL_SUCCESS && budget != 0 && time_left != 0) {
      norl_msec_delay(NORL_RES_POLLING_DELAY_MS);
      budget = budget > NORL_RES_POLLING_DELAY_MS ? budget - NORL_RES_POLLING_DELAY_MS : 0;
      status = norl_aq_req_res(hw, res, access, 0, &time_left, nullptr);
      if (status == NORL_ERR_AQ_NO_WORK) break;
    }
    if (status != NORL_SUCCESS && status != NORL_ERR_AQ_NO_WORK) {
      norl_debug(hw, NORL_DBG_RES, "resource acquire timed out.\n");
    }
  }
  if (status == NORL_ERR_AQ_NO_WORK) {
    if (access == NORL_RES_WRITE) {
      norl_debug(hw, NORL_DBG_RES, "resource indicates no work to do.\n");
    } else {
      norl_debug(hw, NORL_DBG_RES, "Warning: NORL_ERR_AQ_NO_WORK not expected\n");
    }
  }
  // NORL_ERR_AQ_NO_WORK reaches the caller unchanged, whatever the access type; only the debug
  // text differs.
  return status;
}

// Repeats the release only while it times out, up to hw->adminq.sq_cmd_timeout more times with 1
// ms between them. Any other error ends the attempt, and the caller does not learn of it because
// nothing is returned.
void norl_release_res(NORL_HW* hw, std::uint16_t res) {
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_release_res");
  NORL_STATUS status = norl_aq_release_res(hw, res, 0, nullptr);
  for (std::uint32_t tries = 0;
       status == NORL_ERR_AQ_TIMEOUT && tries < hw->adminq.sq_cmd_timeout; ++tries) {
    norl_msec_delay(1);
    status = norl_aq_release_res(hw, res, 0, nullptr);
  }
}

NORL_STATUS norl_aq_alloc_free_res(NORL_HW* hw, std::uint16_t num_entries, void* buffer,
                                   std::uint16_t buffer_size, std::uint16_t opcode,
                                   NORL_CMD_DETAILS* cd) {
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_aq_alloc_free_res");
  // Asks for two bytes per entry; the four header bytes that build_res_buffer puts in front are
  // not part of this check.
  if (buffer == nullptr || buffer_size < 2u * num_entries) return NORL_ERR_PARAM;
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, opcode);
  // Both flags are needed because the firmware reads the element list from the buffer. For an
  // allocation the ids come back in that same buffer.
  desc.flags |= NORL_AQ_FLAG_BUF | NORL_AQ_FLAG_RD;
  norl_desc_put16(&desc, 16, num_entries);
  return norl_aq_send_cmd(hw, &desc, buffer, buffer_size, cd);
}

namespace {

// Buffer of one resource element list: type, count, then the element ids.
std::uint8_t* build_res_buffer(std::uint16_t type, std::uint16_t count, const std::uint16_t* ids,
                               std::uint32_t* size) {
  *size = 4u + 2u * count;
  // The caller owns the returned buffer and has to free it. Values are stored low byte first:
  // three ids make 4 + 2 * 3 = 10 bytes, with the ids at offsets 4, 6 and 8.
  auto* buffer = static_cast<std::uint8_t*>(OxaAllocateMemory(*size, kSourceFile, __LINE__));
  if (buffer == nullptr) return nullptr;
  buffer[0] = static_cast<std::uint8_t>(type);
  buffer[1] = static_cast<std::uint8_t>(type >> 8);
  buffer[2] = static_cast<std::uint8_t>(count);
  buffer[3] = static_cast<std::uint8_t>(count >> 8);
  // Without ids the slots are not written here; norl_alloc_hw_res needs them only as room for the
  // ids in the answer.
  if (ids != nullptr) {
    for (std::uint32_t i = 0; i < count; ++i) {
      buffer[4 + 2 * i] = static_cast<std::uint8_t>(ids[i]);
      buffer[5 + 2 * i] = static_cast<std::uint8_t>(ids[i] >> 8);
    }
  }
  return buffer;
}

}  // namespace

NORL_STATUS norl_alloc_hw_res(NORL_HW* hw, std::uint16_t type, std::uint16_t count, bool shared,
                              std::uint16_t* ids) {
  std::uint32_t size = 0;
  // A shared resource is asked for with bit 0x80 of the type field: type 0x03 becomes 0x83.
  const std::uint16_t kind = static_cast<std::uint16_t>(type | (shared ? 0x80u : 0u));
  std::uint8_t* buffer = build_res_buffer(kind, count, nullptr, &size);
  // The size has to fit a 16-bit argument: a count of 32765 gives 65534 and passes, while 32766
  // gives 65536 and is refused. Both this and a failed allocation return NORL_ERR_NO_MEMORY.
  if (buffer == nullptr || size > 0xFFFF) {
    OxaFreeMemory(buffer, kSourceFile, __LINE__);
    return NORL_ERR_NO_MEMORY;
  }
  // One entry is announced whatever count is, since the number wanted travels in bytes 2 and 3 of
  // the buffer.
  const NORL_STATUS status = norl_aq_alloc_free_res(hw, 1, buffer, static_cast<std::uint16_t>(size),
                                                    NORL_AQC_OPC_ALLOC_RES, nullptr);
  // ids needs room for count values and stays unchanged when the command fails. A null ids
  // allocates without telling the caller which elements were given.
  if (status == NORL_SUCCESS && ids != nullptr) {
    for (std::uint32_t i = 0; i < count; ++i) {
      ids[i] = static_cast<std::uint16_t>(buffer[4 + 2 * i] | (buffer[5 + 2 * i] << 8));
    }
  }
  OxaFreeMemory(buffer, kSourceFile, __LINE__);
  return status;
}

NORL_STATUS norl_free_hw_res(NORL_HW* hw, std::uint16_t type, std::uint16_t count,
                             const std::uint16_t* ids) {
  std::uint32_t size = 0;
  // type goes in as given, with no 0x80 added here.
  std::uint8_t* buffer = build_res_buffer(type, count, ids, &size);
  if (buffer == nullptr || size > 0xFFFF) {
    OxaFreeMemory(buffer, kSourceFile, __LINE__);
    return NORL_ERR_NO_MEMORY;
  }
  // The number of entries is count here, where norl_alloc_hw_res passes 1.
  const NORL_STATUS status = norl_aq_alloc_free_res(hw, count, buffer, static_cast<std::uint16_t>(size),
                                                    NORL_AQC_OPC_FREE_RES, nullptr);
  if (status != NORL_SUCCESS) norl_debug(hw, 0x2000, "CQ CMD Buffer:\n");
  OxaFreeMemory(buffer, kSourceFile, __LINE__);
  return status;
}

// ---- capabilities ----

std::uint32_t norl_last_fw_error(NORL_HW* hw) {
  // The two command paths keep their errors in different fields. The window path stores nonzero
  // codes only, so last_csr_error holds its value through later successes and says something only
  // after a command the firmware refused.
  if (hw->tools_q_mode && hw->revision_id != 0) return hw->last_csr_error;
  return hw->adminq.sq_last_status;
}

NORL_STATUS norl_get_caps(NORL_HW* hw) {
  // The device list has to come first: the VSI share worked out from the function list divides by
  // the functions in the device list's valid_functions. A failure here leaves the function list
  // unread.
  const NORL_STATUS status = norl_discover_caps(hw, NORL_AQC_OPC_LIST_DEV_CAPS);
  if (status != NORL_SUCCESS) return status;
  return norl_discover_caps(hw, NORL_AQC_OPC_LIST_FUNC_CAPS);
}

NORL_STATUS norl_discover_caps(NORL_HW* hw, std::uint16_t opcode) {
  // A first guess. When it is too small, norl_aq_list_caps puts the firmware's number into count
  // and the second attempt allocates for that. There is no third attempt, even if the firmware
  // asks for more again.
  std::uint32_t count = NORL_CAP_INITIAL_COUNT;
  NORL_STATUS status = NORL_ERR_AQ_ERROR;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // A count the command buffer cannot carry is refused, not sent.
    if (count == 0 || count > NORL_AQ_MAX_BUF_LEN / NORL_CAP_RECORD_SIZE) {
      return NORL_ERR_AQ_ERROR;
    }
    const std::uint32_t size = count * NORL_CAP_RECORD_SIZE;
    void* buffer = OxaAllocateMemory(size, kSourceFile, __LINE__);
    if (buffer == nullptr) return NORL_ERR_NO_MEMORY;
    // The records are parsed into hw inside this call, so the buffer can be freed right after it.
    status = norl_aq_list_caps(hw, buffer, static_cast<std::uint16_t>(size), &count, opcode, nullptr);
    OxaFreeMemory(buffer, kSourceFile, __LINE__);
    if (status == NORL_SUCCESS) break;
    // Only a too-small buffer is worth another attempt; any other failure would just repeat and is
    // returned as it is.
    if (norl_last_fw_error(hw) != NORL_AQ_RC_ENOMEM) break;
  }
  return status;
}

NORL_STATUS norl_aq_list_caps(NORL_HW* hw, void* buffer, std::uint16_t buffer_size,
                              std::uint32_t* count, std::uint16_t opcode, NORL_CMD_DETAILS* cd) {
  // Refused before anything is sent, as norl_parse_caps can place only these two lists.
  if (opcode != NORL_AQC_OPC_LIST_FUNC_CAPS && opcode != NORL_AQC_OPC_LIST_DEV_CAPS) {
    return NORL_ERR_PARAM;
  }
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, opcode);
  // NORL_AQ_FLAG_RD is left out because the firmware fills this buffer and reads nothing from it.
  desc.flags |= NORL_AQ_FLAG_BUF;
  const NORL_STATUS status = norl_aq_send_cmd(hw, &desc, buffer, buffer_size, cd);
  if (status == NORL_SUCCESS) {
    // The firmware's count is trusted only as far as the buffer reaches.
    std::uint32_t records = norl_desc_get32(&desc, 20);
    const std::uint32_t room = buffer_size / NORL_CAP_RECORD_SIZE;
    // If the buffer holds 40 records and the answer speaks of 50, 40 are parsed and *count becomes
    // 40.
    if (records > room) records = room;
    norl_parse_caps(hw, buffer, records, opcode);
    if (count != nullptr) *count = records;
  } else if (norl_last_fw_error(hw) == NORL_AQ_RC_ENOMEM && count != nullptr) {
    *count = norl_desc_get32(&desc, 20);
  }
  return status;
}

void norl_parse_caps(NORL_HW* hw, const void* records, std::uint32_t count, std::uint16_t opcode) {
  NORL_HW_COMMON_CAPS* caps = nullptr;
  const char* prefix = nullptr;
  if (opcode == NORL_AQC_OPC_LIST_DEV_CAPS) {
    caps = &hw->dev_caps.common_cap;
    prefix = "dev cap";
  } else if (opcode == NORL_AQC_OPC_LIST_FUNC_CAPS) {
    caps = &hw->func_caps.common_cap;
    prefix = "func cap";
  } else {
    norl_debug(hw, NORL_DBG_INIT, "wrong opcode\n");
    return;
  }
  const bool device = opcode == NORL_AQC_OPC_LIST_DEV_CAPS;
  const auto* bytes = static_cast<const std::uint8_t*>(records);
  for (std::uint32_t i = 0; i < count; ++i) {
    // records must hold count whole records; nothing is checked here, and norl_aq_list_caps cuts
    // the count down beforehand.
    const CapRecord cap = cap_record(bytes + i * NORL_CAP_RECORD_SIZE);
    if (parse_common_cap(hw, caps, cap, prefix)) {
      // A valid_functions map of 0x0F gives 4 functions. Only the device list sets num_funcs.
      if (cap.id == 5 && device) hw->dev_caps.num_funcs = norl_hweight32(cap.number);
      continue;
    }
    if (cap.id == 23) {
      if (device) {
        hw->dev_caps.num_vsi_allocd_to_host = cap.number;
        norl_debug(hw, NORL_DBG_INIT, "%s: num_vsi_allocd_to_host = %d\n", prefix, cap.number);
      } else {
        // The 768 VSIs are split evenly among the functions in the low 8 bits of the device map:
        // 0x0F gives 768 / 4 = 192. An empty map gives 0 and avoids a division by zero. The
        // firmware's own number is logged but not stored.
        const std::uint32_t functions =
            norl_hweight8(hw->dev_caps.common_cap.valid_functions & 0xFFu);
        hw->func_caps.guar_num_vsi = functions != 0 ? 768u / functions : 0u;
        norl_debug(hw, NORL_DBG_INIT, "%s: guar_num_vsi (fw) = %d\n", prefix, cap.number);
        norl_debug(hw, NORL_DBG_INIT, "%s: guar_num_vsi = %d\n", prefix, hw->func_caps.guar_num_vsi);
      }
    } else if (cap.id == 70) {
      if (device) {
        NORL_TS_DEV_INFO& ts = hw->dev_caps.ts_dev_info;
        // Two owner fields of 3 bits, each followed by an owned bit, then enable bits from bit 24.
        // A number of 0x03000098 gives tmr0_owner 0 and tmr1_owner 1, both owned, with ena and
        // tmr0_ena set and tmr1_ena clear.
        ts.tmr0_owner = static_cast<std::uint8_t>(cap.number & 0x7);
        ts.tmr0_owned = (cap.number >> 3) & 1;
        ts.tmr1_owner = static_cast<std::uint8_t>((cap.number >> 4) & 0x7);
        ts.tmr1_owned = (cap.number >> 7) & 1;
        ts.ena = (cap.number >> 24) & 1;
        ts.tmr0_ena = (cap.number >> 25) & 1;
        ts.tmr1_ena = (cap.number >> 26) & 1;
        ts.ena_ports = cap.logical_id;
        ts.tmr_own_map = cap.physical_id;
        caps->ieee_1588 = ts.ena;
      } else {
        NORL_TS_FUNC_INFO& ts = hw->func_caps.ts_func_info;
        // The function list packs the same id differently, so the two branches cannot share their
        // shifts. A number of 0x01010005 sets src_tmr_owned, tmr_index_owned and ena, and gives
        // clk_freq 1.
        ts.src_tmr_owned = cap.number & 1;
        ts.tmr_ena = (cap.number >> 1) & 1;
        ts.tmr_index_owned = (cap.number >> 2) & 1;
        ts.tmr_index_assoc = (cap.number >> 4) & 1;
        ts.clk_freq = static_cast<std::uint8_t>((cap.number >> 16) & 0x7);
        ts.clk_src = (cap.number >> 20) & 1;
        ts.ena = (cap.number >> 24) & 1;
        caps->ieee_1588 = cap.number & 1;
      }
      norl_debug(hw, NORL_DBG_INIT, "%s: ieee_1588 = %d\n", prefix, caps->ieee_1588);
    } else {
      norl_debug(hw, NORL_DBG_INIT, "%s: unknown capability[%d]: 0x%x\n", prefix, i, cap.id);
    }
  }
  // Printed after the loop because each pin arrives in a record of its own.
  norl_print_led_caps(hw, caps, prefix, true);
  norl_print_sdp_caps(hw, caps, prefix, true);
}

// ---- sideband, alternate RAM, PF context ----

NORL_STATUS norl_sbq_rw_reg(NORL_HW* hw, NORL_SBQ_MSG_INPUT* message) {
  // The message is laid out by hand: device at byte 0, opcode at 2, the low 16 address bits at 6
  // and the 32 high ones at 8, low byte first. Bytes not set below stay 0.
  std::uint8_t buffer[16] = {};
  buffer[0] = message->dest_dev;
  buffer[2] = message->opcode;
  buffer[3] = 0x40;
  buffer[4] = 0x0F;
  buffer[6] = static_cast<std::uint8_t>(message->msg_addr_low);
  buffer[7] = static_cast<std::uint8_t>(message->msg_addr_low >> 8);
  for (int i = 0; i < 4; ++i) buffer[8 + i] = static_cast<std::uint8_t>(message->msg_addr_high >> (8 * i));
  // Only a write carries data, in bytes 12 to 15, so it sends 16 bytes; any other opcode sends 12.
  std::uint16_t length = 12;
  if (message->opcode == NORL_SBQ_MSG_WRITE) {
    for (int i = 0; i < 4; ++i) buffer[12 + i] = static_cast<std::uint8_t>(message->data >> (8 * i));
    length = 16;
  }
  NORL_AQ_DESC desc = {};
  desc.opcode = NORL_AQC_OPC_SBQ_MSG;
  desc.flags = NORL_AQ_FLAG_BUF | NORL_AQ_FLAG_RD;
  // The message length goes into the descriptor as well as to the send call, so both have to use
  // the same value.
  norl_desc_put16(&desc, 16, length);
  const NORL_STATUS status = norl_sbq_send_cmd(hw, &desc, buffer, length, nullptr);
  if (status == NORL_SUCCESS && message->opcode == NORL_SBQ_MSG_READ) {
    // The answer comes back over the request: the register value is in bytes 4 to 7, where the
    // request held other fields. After a failure message->data keeps its old value.
    message->data = static_cast<std::uint32_t>(buffer[4]) | (static_cast<std::uint32_t>(buffer[5]) << 8) |
                    (static_cast<std::uint32_t>(buffer[6]) << 16) |
                    (static_cast<std::uint32_t>(buffer[7]) << 24);
  }
  return status;
}

NORL_STATUS norl_aq_alternate_write(NORL_HW* hw, std::uint32_t address0, std::uint32_t value0,
                                    std::uint32_t address1, std::uint32_t value1) {
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_ALT_WRITE);
  // Two address and value pairs fill bytes 16 to 31. Both are sent every time, so a caller with
  // one value to write still decides what the second pair does.
  norl_desc_put32(&desc, 16, address0);
  norl_desc_put32(&desc, 20, value0);
  norl_desc_put32(&desc, 24, address1);
  norl_desc_put32(&desc, 28, value1);
  return norl_aq_send_cmd(hw, &desc, nullptr, 0, nullptr);
}

NORL_STATUS norl_aq_alternate_read(NORL_HW* hw, std::uint32_t address0, std::uint32_t* value0,
                                   std::uint32_t address1, std::uint32_t* value1) {
  // value0 is required while value1 may be null. address1 is sent either way, and its value is
  // then dropped.
  if (value0 == nullptr) return NORL_ERR_PARAM;
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_ALT_READ);
  norl_desc_put32(&desc, 16, address0);
  norl_desc_put32(&desc, 24, address1);
  const NORL_STATUS status = norl_aq_send_cmd(hw, &desc, nullptr, 0, nullptr);
  // Each value comes back in the four bytes after its address. On failure neither output is
  // written.
  if (status == NORL_SUCCESS) {
    *value0 = norl_desc_get32(&desc, 20);
    if (value1 != nullptr) *value1 = norl_desc_get32(&desc, 28);
  }
  return status;
}

NORL_STATUS norl_aq_set_pf_context(NORL_HW* hw, std::uint8_t pf_id, NORL_CMD_DETAILS* cd) {
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_SET_PF_CONTEXT);
  // The function number takes only byte 16, and the command has no buffer.
  norl_desc_put8(&desc, 16, pf_id);
  return norl_aq_send_cmd(hw, &desc, nullptr, 0, cd);
}
