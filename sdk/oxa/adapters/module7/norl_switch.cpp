/*
 * Sends the firmware's switch commands and keeps the table that maps a VSI handle to its record.
 * The norl_aq_* functions place arguments at fixed descriptor offsets, send the descriptor and
 * copy answer fields out on success; they work with firmware VSI numbers, not handles.
 * norl_add_vsi, norl_update_vsi and norl_free_vsi sit above them and translate the handle, so a
 * handle must be added or stored before it can be updated or freed. hw->vsi_ctx and
 * hw->vsi_ctx_owned change together, and the table functions take no lock themselves. The switch
 * configuration is read through one shared walker that serves both port setup and the dump, and
 * counter and VEB resources share one request builder.
 */
#include "sdk/oxa/adapters/module7/norl_switch.h"

#include <cstring>

#include "sdk/oxa/adapters/module7/norl_common.h"
#include "sdk/oxa/adapters/module7/norl_controlq.h"
#include "sdk/oxa/adapters/module7/norl_osdep.h"

namespace {

// Elements that fit in one answer buffer; walk_sw_cfg uses it to bound the count the firmware
// reports.
constexpr std::uint32_t kMaxElements = NORL_SW_CFG_MAX_BUF_LEN / NORL_SW_CFG_ELEMENT_SIZE;
// The largest id that fits the six id bits (0x3F) of the rule commands.
constexpr std::uint32_t kDestRuleMaxId = 63;
// Thresholds are 19 bits wide; the mask is applied both when they are sent and when they are read
// back.
constexpr std::uint32_t kThresholdMask = 0x7FFFF;

// Assembles the value byte by byte, so it depends neither on the alignment of p nor on host byte
// order: bytes 34 12 give 0x1234.
std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Low byte first, the counterpart of get16.
void put16(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
}

// Copies the VSI counts (and the number, where the answer carries one) of a
// successful VSI command into the record.
void take_vsi_counts(const NORL_AQ_DESC* desc, NORL_VSI_CTX* ctx, bool with_number) {
  // Add and get pass with_number as true; update and free pass false, so the number the caller
  // addressed stays in ctx.
  if (with_number) ctx->vsi_num = norl_desc_get16(desc, 16) & NORL_VSI_NUM_MASK;
  ctx->vsis_allocd = norl_desc_get16(desc, 20);
  ctx->vsis_unallocated = norl_desc_get16(desc, 22);
}

// One element of a counter-like resource: the 6-byte request of the allocate
// and free commands.
NORL_STATUS res_request(NORL_HW* hw, std::uint16_t opcode, std::uint16_t type_word,
                        std::uint16_t count, std::uint16_t* id) {
  // Layout of the request: type word at 0, element count at 2, id at 4. All six bytes are written
  // below, so nothing relies on the allocation being cleared.
  auto* buffer = static_cast<std::uint8_t*>(norl_malloc(6));
  if (buffer == nullptr) return NORL_ERR_NO_MEMORY;
  put16(buffer, type_word);
  put16(buffer + 2, count);
  // The id is an input when freeing; an allocation sends 0 and finds the id in the same place of
  // the answer.
  put16(buffer + 4, opcode == NORL_AQC_OPC_FREE_RES ? *id : 0);
  const NORL_STATUS status = norl_aq_alloc_free_res(hw, 1, buffer, 6, opcode, nullptr);
  // A failed allocation leaves the caller's id untouched. With a count above one, just the first
  // element's id is handed back.
  if (status == NORL_SUCCESS && opcode == NORL_AQC_OPC_ALLOC_RES) *id = get16(buffer + 4);
  norl_free(buffer);
  return status;
}

// Reads the switch configuration piece by piece and hands every element to
// visit (element bytes); visit returns a non-zero status to stop at once,
// and another piece is read only while more() holds. A piece holds at most
// as many elements as the buffer can; a continuation that does not move past
// the piece asked for would never end and is refused.
template <typename Visit, typename More>
NORL_STATUS walk_sw_cfg(NORL_HW* hw, Visit visit, More more) {
  // One buffer serves all the pieces, so a visitor must not keep the element pointer after it
  // returns.
  auto* buffer = static_cast<std::uint8_t*>(norl_malloc(NORL_SW_CFG_MAX_BUF_LEN));
  if (buffer == nullptr) return NORL_ERR_NO_MEMORY;
  std::uint16_t next = 0;
  NORL_STATUS status = NORL_SUCCESS;
  do {
    // The call overwrites next with the continuation, so the position asked for is kept for the
    // progress check below.
    const std::uint16_t start = next;
    std::uint16_t count = 0;
    status = norl_aq_get_sw_cfg(hw, buffer, static_cast<std::uint16_t>(NORL_SW_CFG_MAX_BUF_LEN), &next,
                                &count, nullptr);
    if (status != NORL_SUCCESS) break;
    // The loop must not trust the reported count beyond the buffer, or it would read past its end.
    const std::uint32_t elements = count < kMaxElements ? count : kMaxElements;
    for (std::uint32_t i = 0; i < elements && status == NORL_SUCCESS; ++i) {
      status = visit(buffer + i * NORL_SW_CFG_ELEMENT_SIZE);
    }
    // more() is asked after a whole piece, so a visitor that wants the rest of the piece handled
    // returns success and lets more() end the walk.
    if (status != NORL_SUCCESS || !more()) break;
    // Zero means there is nothing left. For example, asking at 0 and getting 40 goes on, but
    // asking at 40 and getting 40 or 12 is an error.
    if (next != 0 && next <= start) {
      norl_debug(hw, NORL_DBG_INIT, "switch configuration continuation %d does not advance\n", next);
      status = NORL_ERR_AQ_ERROR;
      break;
    }
  } while (next != 0);
  // The breaks above all lead here, so the buffer is released on success and on failure alike.
  norl_free(buffer);
  return status;
}

}  // namespace

// ---- VSI commands ----

NORL_STATUS norl_aq_add_vsi(NORL_HW* hw, NORL_VSI_CTX* ctx, NORL_CMD_DETAILS* cd) {
  if (ctx == nullptr) return NORL_ERR_PARAM;
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_ADD_VSI);
  // Without the pool the caller chooses the number, and the valid bit marks the field as filled
  // in. With the pool the field stays as the default descriptor has it, and the number comes back
  // in the answer.
  if (!ctx->alloc_from_pool) {
    norl_desc_put16(&desc, 16, static_cast<std::uint16_t>(ctx->vsi_num | NORL_VSI_NUM_VALID));
  }
  norl_desc_put16(&desc, 22, ctx->flags);
  desc.flags |= NORL_AQ_FLAG_BUF | NORL_AQ_FLAG_RD;
  const NORL_STATUS status = norl_aq_send_cmd(hw, &desc, ctx->info, NORL_VSI_INFO_SIZE, cd);
  // ctx->vsi_num now holds the number the firmware answered with; norl_add_vsi copies it into the
  // table.
  if (status == NORL_SUCCESS) take_vsi_counts(&desc, ctx, true);
  return status;
}

// Needs ctx->vsi_num to hold the firmware's number already; norl_update_vsi fills it from the
// handle.
NORL_STATUS norl_aq_update_vsi(NORL_HW* hw, NORL_VSI_CTX* ctx, NORL_CMD_DETAILS* cd) {
  if (ctx == nullptr) return NORL_ERR_PARAM;
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_UPDATE_VSI);
  norl_desc_put16(&desc, 16, static_cast<std::uint16_t>(ctx->vsi_num | NORL_VSI_NUM_VALID));
  desc.flags |= NORL_AQ_FLAG_BUF | NORL_AQ_FLAG_RD;
  const NORL_STATUS status = norl_aq_send_cmd(hw, &desc, ctx->info, NORL_VSI_INFO_SIZE, cd);
  if (status == NORL_SUCCESS) take_vsi_counts(&desc, ctx, false);
  return status;
}

// ctx->info serves as the answer buffer here, so settings prepared in it do not survive a
// successful read.
NORL_STATUS norl_aq_get_vsi_params(NORL_HW* hw, NORL_VSI_CTX* ctx, NORL_CMD_DETAILS* cd) {
  if (ctx == nullptr) return NORL_ERR_PARAM;
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_GET_VSI_PARAMS);
  norl_desc_put16(&desc, 16, static_cast<std::uint16_t>(ctx->vsi_num | NORL_VSI_NUM_VALID));
  desc.flags |= NORL_AQ_FLAG_BUF;
  const NORL_STATUS status = norl_aq_send_cmd(hw, &desc, ctx->info, NORL_VSI_INFO_SIZE, cd);
  if (status == NORL_SUCCESS) take_vsi_counts(&desc, ctx, true);
  return status;
}

NORL_STATUS norl_aq_free_vsi(NORL_HW* hw, NORL_VSI_CTX* ctx, bool keep_vsi_alloc,
                             NORL_CMD_DETAILS* cd) {
  if (ctx == nullptr) return NORL_ERR_PARAM;
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_FREE_VSI);
  norl_desc_put16(&desc, 16, static_cast<std::uint16_t>(ctx->vsi_num | NORL_VSI_NUM_VALID));
  // A set word at 18 asks the firmware to keep the VSI's allocation while the VSI itself is freed.
  if (keep_vsi_alloc) norl_desc_put16(&desc, 18, 1);
  const NORL_STATUS status = norl_aq_send_cmd(hw, &desc, nullptr, 0, cd);
  if (status == NORL_SUCCESS) take_vsi_counts(&desc, ctx, false);
  return status;
}

// ---- VSI table ----

NORL_STATUS norl_add_vsi(NORL_HW* hw, std::uint16_t vsi_handle, NORL_VSI_CTX* ctx,
                         NORL_CMD_DETAILS* cd) {
  // The handle is checked before the firmware is asked, so a bad one cannot leave behind a VSI
  // that has no table slot.
  if (vsi_handle >= NORL_MAX_VSI || ctx == nullptr) return NORL_ERR_PARAM;
  const NORL_STATUS status = norl_aq_add_vsi(hw, ctx, cd);
  if (status != NORL_SUCCESS) return status;
  NORL_VSI_CTX* entry = hw->vsi_ctx[vsi_handle];
  // For a slot already filled only the number is refreshed; the record's other settings and its
  // queue contexts stay, and ctx is not copied into it.
  if (entry != nullptr) {
    entry->vsi_num = ctx->vsi_num;
    return NORL_SUCCESS;
  }
  entry = static_cast<NORL_VSI_CTX*>(norl_malloc(sizeof(NORL_VSI_CTX)));
  if (entry == nullptr) {
    // The firmware made the VSI; give it back rather than lose track of it.
    NORL_VSI_CTX gone = *ctx;
    (void)norl_aq_free_vsi(hw, &gone, false, nullptr);
    // The free worked on a copy, so ctx still carries the number and counts from the add even
    // though that VSI was given back. The table slot stays empty.
    return NORL_ERR_NO_MEMORY;
  }
  *entry = *ctx;
  // The struct copy is shallow: lan_q_ctx pointers set in ctx are now shared with the record, and
  // norl_forget_vsi_ctx will free them through it.
  hw->vsi_ctx[vsi_handle] = entry;
  hw->vsi_ctx_owned[vsi_handle] = 1;
  return NORL_SUCCESS;
}

NORL_STATUS norl_free_vsi(NORL_HW* hw, std::uint16_t vsi_handle, NORL_VSI_CTX* ctx,
                          bool keep_vsi_alloc, NORL_CMD_DETAILS* cd) {
  if (!norl_vsi_handle_valid(hw, vsi_handle) || ctx == nullptr) return NORL_ERR_PARAM;
  // The table decides which VSI is addressed; whatever number the caller left in ctx is
  // overwritten.
  ctx->vsi_num = norl_hw_vsi_num(hw, vsi_handle);
  const NORL_STATUS status = norl_aq_free_vsi(hw, ctx, keep_vsi_alloc, cd);
  // The record is dropped only after the firmware agreed, so after a failure the handle still
  // works and the call can be repeated. If ctx is itself the table's allocated record, it is gone
  // after this line.
  if (status == NORL_SUCCESS) norl_forget_vsi_ctx(hw, vsi_handle);
  return status;
}

// Sends the settings in the caller's ctx, not those of the table's record, and does not copy them
// into the table. Only the number comes from there.
NORL_STATUS norl_update_vsi(NORL_HW* hw, std::uint16_t vsi_handle, NORL_VSI_CTX* ctx,
                            NORL_CMD_DETAILS* cd) {
  if (!norl_vsi_handle_valid(hw, vsi_handle) || ctx == nullptr) return NORL_ERR_PARAM;
  ctx->vsi_num = norl_hw_vsi_num(hw, vsi_handle);
  return norl_aq_update_vsi(hw, ctx, cd);
}

// Does the range check for the lookups built on it; null stands for a handle out of range as well
// as for an empty slot.
NORL_VSI_CTX* norl_vsi_ctx_of(NORL_HW* hw, std::uint16_t vsi_handle) {
  return vsi_handle < NORL_MAX_VSI ? hw->vsi_ctx[vsi_handle] : nullptr;
}

bool norl_vsi_handle_valid(NORL_HW* hw, std::uint16_t vsi_handle) {
  return norl_vsi_ctx_of(hw, vsi_handle) != nullptr;
}

// Dereferences the slot without a check, so the caller must first have passed the handle through
// norl_vsi_handle_valid.
std::uint16_t norl_hw_vsi_num(NORL_HW* hw, std::uint16_t vsi_handle) {
  return hw->vsi_ctx[vsi_handle]->vsi_num;
}

void norl_store_vsi_ctx(NORL_HW* hw, std::uint16_t vsi_handle, NORL_VSI_CTX* ctx) {
  // An out-of-range handle is ignored without a report, and ctx then remains unknown to the table.
  if (vsi_handle >= NORL_MAX_VSI) return;
  // A record the table allocated and the caller now replaces is not lost.
  if (hw->vsi_ctx[vsi_handle] != ctx) norl_forget_vsi_ctx(hw, vsi_handle);
  hw->vsi_ctx[vsi_handle] = ctx;
  // From here on the table merely borrows the record. That also holds for one it allocated itself:
  // storing the same pointer again skips the forget and leaves the caller to free it.
  hw->vsi_ctx_owned[vsi_handle] = 0;
}

// Frees the per-TC queue context arrays but keeps the record. Clearing each pointer lets
// norl_forget_vsi_ctx run later without freeing an array twice.
void norl_free_vsi_queue_ctx(NORL_HW* hw, std::uint16_t vsi_handle) {
  NORL_VSI_CTX* ctx = norl_vsi_ctx_of(hw, vsi_handle);
  if (ctx == nullptr) return;
  for (std::uint32_t tc = 0; tc < NORL_MAX_TRAFFIC_CLASS; ++tc) {
    if (ctx->lan_q_ctx[tc] == nullptr) continue;
    norl_free(ctx->lan_q_ctx[tc]);
    ctx->lan_q_ctx[tc] = nullptr;
  }
}

void norl_forget_vsi_ctx(NORL_HW* hw, std::uint16_t vsi_handle) {
  NORL_VSI_CTX* ctx = norl_vsi_ctx_of(hw, vsi_handle);
  if (ctx == nullptr) return;
  // The queue contexts are reached through the record, so they have to go before it does. They are
  // freed for borrowed records too.
  norl_free_vsi_queue_ctx(hw, vsi_handle);
  // Only records the table allocated are freed; a stored one is borrowed.
  if (hw->vsi_ctx_owned[vsi_handle]) norl_free(ctx);
  hw->vsi_ctx[vsi_handle] = nullptr;
  hw->vsi_ctx_owned[vsi_handle] = 0;
}

// Empty slots pass through harmlessly. The result is the size of the table, not the number of
// records dropped.
std::uint32_t norl_forget_all_vsi_ctx(NORL_HW* hw) {
  for (std::uint32_t handle = 0; handle < NORL_MAX_VSI; ++handle) {
    norl_forget_vsi_ctx(hw, static_cast<std::uint16_t>(handle));
  }
  return NORL_MAX_VSI;
}

// ---- switch configuration ----

NORL_STATUS norl_aq_get_sw_cfg(NORL_HW* hw, void* buffer, std::uint16_t buffer_size,
                               std::uint16_t* req_desc, std::uint16_t* num_elems,
                               NORL_CMD_DETAILS* cd) {
  if (buffer == nullptr || req_desc == nullptr || num_elems == nullptr) return NORL_ERR_PARAM;
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_GET_SW_CFG);
  desc.flags |= NORL_AQ_FLAG_BUF;
  // req_desc is both input and output: the position to read from goes out, and on success it is
  // replaced by the position of the next piece, with 0 for the end.
  norl_desc_put16(&desc, 18, *req_desc);
  const NORL_STATUS status = norl_aq_send_cmd(hw, &desc, buffer, buffer_size, cd);
  if (status == NORL_SUCCESS) {
    *req_desc = norl_desc_get16(&desc, 18);
    *num_elems = norl_desc_get16(&desc, 20);
  }
  return status;
}

NORL_STATUS norl_get_initial_sw_cfg(NORL_HW* hw) {
  if (hw->port_info == nullptr) return NORL_ERR_BAD_PTR;
  // Outside switch mode the function owns a single port record, so one port element is the limit.
  const std::uint32_t expected = hw->switch_mode ? hw->num_ports : 1u;
  std::uint32_t ports = 0;
  return walk_sw_cfg(hw, [&](const std::uint8_t* element) {
    const std::uint16_t word = get16(element);
    // The top two bits of the first word give the type, so 0x8005 has type 2; the number sits in
    // the low bits.
    const std::uint16_t type = static_cast<std::uint16_t>(word >> 14);
    const std::uint16_t number = word & NORL_VSI_NUM_MASK;
    if (type == NORL_SW_ELEM_PHYS_PORT || type == NORL_SW_ELEM_VIRT_PORT) {
      // Checked before the record is chosen, which keeps ports below expected when it indexes
      // port_info. Ports already set up stay so when a surplus one ends the walk.
      if (ports == expected) {
        norl_debug(hw, NORL_DBG_INIT, "more ports than expected\n");
        return NORL_ERR_CFG;
      }
      // Bit 15 tells a VF from a PF and the rest is its number: 0x8003 is VF 3, 0x0003 is PF 3.
      const std::uint16_t pf_vf = get16(element + 4);
      NORL_PORT_INFO* pi = hw->switch_mode ? &hw->port_info[ports] : hw->port_info;
      norl_init_port_info(pi, number, type, get16(element + 2), pf_vf & 0x7FFF, (pf_vf & 0x8000) != 0);
      ++ports;
    } else if (type == NORL_SW_ELEM_VSI) {
      // With several VSI elements the last one wins; the message shows that an earlier number is
      // being replaced.
      if (hw->fw_vsi_num != NORL_DFLT_VSI_NONE) {
        norl_debug(hw, NORL_DBG_INIT, "fw_vsi_num %d -> %d\n", hw->fw_vsi_num, number);
      }
      hw->fw_vsi_num = number;
    }
    return NORL_SUCCESS;
  }, [] { return true; });
}

void norl_init_port_info(NORL_PORT_INFO* pi, std::uint16_t number, std::uint16_t type,
                         std::uint16_t swid, std::uint16_t pf_vf_num, bool is_vf) {
  if (pi == nullptr) return;
  // Rejected before anything is written, so a wrong type leaves the record as it was.
  if (type != NORL_SW_ELEM_PHYS_PORT && type != NORL_SW_ELEM_VIRT_PORT) {
    norl_debug(pi->hw, NORL_DBG_INIT, "incorrect VSI/port type received\n");
    return;
  }
  // The field is one byte wide, so a number of 0x105 is stored as 0x05.
  pi->virt_port = static_cast<std::uint8_t>(number & 0xFF);
  pi->swid = swid;
  pi->pf_vf_num = pf_vf_num;
  if (is_vf) {
    pi->flags |= NORL_PORT_FLAG_IS_VF;
  } else {
    // Cleared explicitly because the record may carry flags from an earlier call.
    pi->flags &= static_cast<std::uint8_t>(~NORL_PORT_FLAG_IS_VF);
  }
  // A physical port outside switch mode matches neither branch, so its phys_port and the valid
  // flag keep their earlier values.
  if (type == NORL_SW_ELEM_PHYS_PORT && pi->hw != nullptr && pi->hw->switch_mode) {
    pi->phys_port = static_cast<std::uint8_t>(number);
    pi->flags |= NORL_PORT_FLAG_PHYS_PORT_VALID;
  } else if (type == NORL_SW_ELEM_VIRT_PORT) {
    // A virtual port has no physical number of its own; 255 fills the field and the cleared flag
    // tells readers not to use it.
    pi->phys_port = 255;
    pi->flags &= static_cast<std::uint8_t>(~NORL_PORT_FLAG_PHYS_PORT_VALID);
  }
  pi->dflt_vsi_num = NORL_DFLT_VSI_NONE;
}

NORL_STATUS norl_dump_sw_cfg(NORL_HW* hw) {
  std::uint32_t index = 0;
  bool bad_type = false;
  // The visitor always returns success, even for an unknown type, so the remaining elements of the
  // piece are still printed. bad_type carries the error to the end instead.
  NORL_STATUS status = walk_sw_cfg(hw, [&](const std::uint8_t* element) {
    const std::uint16_t word = get16(element);
    const std::uint16_t number = word & NORL_VSI_NUM_MASK;
    // The index runs on across pieces, so the printed numbers are positions in the whole
    // configuration.
    norl_info(hw, "element[%d]\n", index++);
    switch (word >> 14) {
      case NORL_SW_ELEM_PHYS_PORT:
        norl_info(hw, "\tphy_port = %d\n", number);
        break;
      case NORL_SW_ELEM_VIRT_PORT:
        norl_info(hw, "\tvir_port = %d\n", number);
        break;
      case NORL_SW_ELEM_VSI:
        norl_info(hw, "\tvsi_num = %d\n", number);
        break;
      default:
        norl_info(hw, "\tincorrect vsi/port type\n");
        bad_type = true;
        break;
    }
    const std::uint16_t pf_vf = get16(element + 4);
    norl_info(hw, "\tswid = %d\n", get16(element + 2));
    if (pf_vf & 0x8000) {
      norl_info(hw, "\tvf_id = %d\n", pf_vf & 0x7FFF);
    } else {
      norl_info(hw, "\tpf_id = %d\n", pf_vf & 0x7FFF);
    }
    return NORL_SUCCESS;
  }, [&] { return !bad_type; });
  // A bad element ends the reading after its piece.
  if (status == NORL_SUCCESS && bad_type) status = NORL_ERR_CFG;
  return status;
}

// ---- switch resources ----

NORL_STATUS norl_alloc_res_cntr(NORL_HW* hw, std::uint8_t type, std::uint8_t flags,
                                std::uint16_t count, std::uint16_t* id) {
  // The type takes the low seven bits and the flags are merged above it: type 0x21 with flag 0x80
  // gives the word 0xA1.
  if (id == nullptr) return NORL_ERR_PARAM;
  return res_request(hw, NORL_AQC_OPC_ALLOC_RES, static_cast<std::uint16_t>((type & 0x7F) | flags),
                     count, id);
}

NORL_STATUS norl_free_res_cntr(NORL_HW* hw, std::uint8_t type, std::uint8_t flags,
                               std::uint16_t count, std::uint16_t id) {
  // id is passed by value, so the request builder gets the address of this function's own copy and
  // the caller's variable is not touched.
  const NORL_STATUS status =
      res_request(hw, NORL_AQC_OPC_FREE_RES, static_cast<std::uint16_t>((type & 0x7F) | flags), count, &id);
  // No-memory is what res_request returns when it could not even build the request, so it is
  // passed on without this message.
  if (status != NORL_SUCCESS && status != NORL_ERR_NO_MEMORY) {
    norl_debug(hw, NORL_DBG_RES, "counter resource could not be freed\n");
  }
  return status;
}

NORL_STATUS norl_alloc_counter(NORL_HW* hw, std::uint16_t* id) {
  return norl_alloc_res_cntr(hw, NORL_RES_TYPE_COUNTER, 0, 1, id);
}

NORL_STATUS norl_free_counter(NORL_HW* hw, std::uint16_t id) {
  return norl_free_res_cntr(hw, NORL_RES_TYPE_COUNTER, 0, 1, id);
}

NORL_STATUS norl_alloc_veb(NORL_HW* hw, bool with_counter, bool shared, std::uint16_t* veb_id,
                           std::uint16_t* counter_id) {
  // counter_id may be null as long as no counter is wanted. Both pointers are checked before the
  // first allocation, so a bad call allocates nothing.
  if (veb_id == nullptr || (with_counter && counter_id == nullptr)) return NORL_ERR_PARAM;
  NORL_STATUS status = res_request(
      hw, NORL_AQC_OPC_ALLOC_RES,
      static_cast<std::uint16_t>(NORL_RES_TYPE_VEB | (shared ? NORL_RES_TYPE_SHARED : 0)), 1, veb_id);
  if (status != NORL_SUCCESS || !with_counter) return status;
  // A failed counter leaves the VEB allocated; the caller frees it.
  status = res_request(hw, NORL_AQC_OPC_ALLOC_RES, NORL_RES_TYPE_VEB_COUNTER, 1, counter_id);
  return status;
}

// Tries both releases whatever the first one returns, so a failing VEB does not keep the counter
// allocated. If both fail, the counter's status is returned; if only the VEB fails, its own status
// is.
NORL_STATUS norl_free_veb(NORL_HW* hw, std::uint16_t veb_id, std::uint16_t counter_id) {
  NORL_STATUS status = res_request(hw, NORL_AQC_OPC_FREE_RES, NORL_RES_TYPE_VEB, 1, &veb_id);
  if (status != NORL_SUCCESS) norl_debug(hw, NORL_DBG_RES, "CQ CMD Buffer:\n");
  const NORL_STATUS counter = res_request(hw, NORL_AQC_OPC_FREE_RES, NORL_RES_TYPE_VEB_COUNTER, 1, &counter_id);
  if (counter != NORL_SUCCESS) {
    if (counter != NORL_ERR_NO_MEMORY) {
      norl_debug(hw, NORL_DBG_RES, "VEB counter resource could not be freed\n");
    }
    status = counter;
  }
  return status;
}

NORL_STATUS norl_alloc_lg_act(NORL_HW* hw, std::uint16_t* id, std::uint16_t num_acts) {
  if (num_acts == 0 || num_acts > 4 || id == nullptr) return NORL_ERR_PARAM;
  // Tables come for one, two or four actions, so three actions take a four-action entry.
  const std::uint8_t type = num_acts == 1   ? NORL_RES_TYPE_WIDE_TABLE_1
                            : num_acts == 2 ? NORL_RES_TYPE_WIDE_TABLE_2
                                            : NORL_RES_TYPE_WIDE_TABLE_4;
  // The count is one table entry, however many actions that entry holds.
  return norl_alloc_res_cntr(hw, type, 0, 1, id);
}

NORL_STATUS norl_aq_get_res_alloc(NORL_HW* hw, std::uint16_t* num_entries, void* buffer,
                                  std::uint16_t buffer_size, NORL_CMD_DETAILS* cd) {
  if (buffer == nullptr) return NORL_ERR_BAD_PTR;
  if (buffer_size < NORL_RES_ALLOC_MIN_BUF) return NORL_ERR_INVAL_SIZE;
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_GET_RES_ALLOC);
  desc.flags |= NORL_AQ_FLAG_BUF;
  const NORL_STATUS status = norl_aq_send_cmd(hw, &desc, buffer, buffer_size, cd);
  // num_entries is optional, and is written only when the command succeeded.
  if (status == NORL_SUCCESS && num_entries != nullptr) *num_entries = norl_desc_get16(&desc, 16);
  return status;
}

NORL_STATUS norl_aq_get_res_descs(NORL_HW* hw, std::uint16_t num_entries, void* buffer,
                                  std::uint16_t buffer_size, std::uint16_t res_type, bool shared,
                                  std::uint16_t* desc_id, NORL_CMD_DETAILS* cd) {
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_aq_get_res_descs");
  // The buffer must hold exactly two bytes per entry: 8 entries need 16. The product is computed
  // in 32 bits, so 32768 entries make 65536, which no 16-bit size can equal, instead of wrapping
  // to 0.
  if (buffer == nullptr || desc_id == nullptr ||
      static_cast<std::uint32_t>(buffer_size) != 2u * num_entries) {
    return NORL_ERR_PARAM;
  }
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_GET_RES_DESCS);
  desc.flags |= NORL_AQ_FLAG_BUF | NORL_AQ_FLAG_RD;
  norl_desc_put16(&desc, 16, static_cast<std::uint16_t>((res_type & 0x7F) | (shared ? 0x80 : 0)));
  // desc_id works as a cursor: it names where to start and, on success, is replaced by the value
  // in the answer for a following call.
  norl_desc_put16(&desc, 18, *desc_id);
  const NORL_STATUS status = norl_aq_send_cmd(hw, &desc, buffer, buffer_size, cd);
  if (status == NORL_SUCCESS) *desc_id = norl_desc_get16(&desc, 18);
  return status;
}

// ---- destination rules and thresholds ----

NORL_STATUS norl_aq_add_update_dest_rule(NORL_HW* hw, std::uint8_t rule_type, std::uint16_t dest,
                                         std::uint16_t count, const NORL_DEST_RULE_ENTRY* entries,
                                         NORL_CMD_DETAILS* cd, std::uint16_t* rule_id) {
  if (rule_id == nullptr) return NORL_ERR_PARAM;
  // Types 1 and 2 carry a VSI list and are refused without one; types 6 and 7 must come with
  // neither a count nor a list. Other types are out of range.
  if (rule_type == 1 || rule_type == 2) {
    if (count == 0 || entries == nullptr) return NORL_ERR_PARAM;
  } else if (rule_type == 6 || rule_type == 7) {
    if (count != 0 || entries != nullptr) return NORL_ERR_PARAM;
  } else {
    norl_debug(hw, NORL_DBG_RES, "Error due to unsupported rule_type %u\n", rule_type);
    return NORL_ERR_OUT_OF_RANGE;
  }
  std::uint8_t* buffer = nullptr;
  const std::uint32_t size = 2u * count;
  if (count != 0) {
    buffer = static_cast<std::uint8_t*>(norl_malloc(size));
    if (buffer == nullptr) return NORL_ERR_NO_MEMORY;
    for (std::uint32_t i = 0; i < count; ++i) {
      // One bad index rejects the whole request before anything is sent, so a rule is not updated
      // with part of a list.
      if (entries[i].vsi_idx >= NORL_MAX_VSI) {
        norl_debug(hw, NORL_DBG_RES, "Error VSI index (%u) out-of-range\n", entries[i].vsi_idx);
        norl_free(buffer);
        return NORL_ERR_OUT_OF_RANGE;
      }
      // The index takes the low 11 bits and bit 15 tells add from remove: index 5 becomes 0x8005
      // to add and 0x0005 to remove.
      put16(buffer + 2 * i, static_cast<std::uint16_t>((entries[i].vsi_idx & 0x7FF) |
                                                        (entries[i].add ? 0x8000 : 0)));
    }
  }
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_ADD_UPDATE_DEST_RULE);
  // An existing rule is addressed by its six id bits plus 0x80, which marks the id as given: rule
  // 5 goes out as 0x85. For a new rule the field keeps its default.
  if (*rule_id != NORL_DEST_RULE_NEW) {
    norl_desc_put16(&desc, 16, static_cast<std::uint16_t>((*rule_id & 0x3F) | 0x80));
  }
  norl_desc_put16(&desc, 18, rule_type & 0x7);
  norl_desc_put16(&desc, 20, count);
  norl_desc_put16(&desc, 22, dest);
  if (buffer != nullptr) desc.flags |= NORL_AQ_FLAG_BUF;
  const NORL_STATUS status =
      norl_aq_send_cmd(hw, &desc, buffer, static_cast<std::uint16_t>(size), cd);
  // Masking drops the marker bit, so the caller gets a plain id from 0 to 63 that
  // norl_aq_delete_dest_rule accepts.
  if (status == NORL_SUCCESS) *rule_id = norl_desc_get16(&desc, 16) & 0x3F;
  norl_free(buffer);
  return status;
}

NORL_STATUS norl_aq_delete_dest_rule(NORL_HW* hw, std::uint16_t rule_id, bool keep_allocation,
                                     NORL_CMD_DETAILS* cd) {
  // Refused rather than masked, because cutting an id of 64 to six bits would delete rule 0.
  if (rule_id > kDestRuleMaxId) return NORL_ERR_OUT_OF_RANGE;
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_DELETE_DEST_RULE);
  // Uses the same marker bit as the update command: rule 63 goes out as 0xBF.
  norl_desc_put16(&desc, 16, static_cast<std::uint16_t>(rule_id | 0x80));
  if (keep_allocation) norl_desc_put16(&desc, 20, 1);
  return norl_aq_send_cmd(hw, &desc, nullptr, 0, cd);
}

NORL_STATUS norl_aq_set_sw_thresholds(NORL_HW* hw, std::uint32_t first, std::uint32_t second,
                                      std::uint32_t control) {
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_SET_SW_THRESHOLDS);
  // Bits above the 19 are dropped without an error, so 0x80001 is sent as 1. The control word goes
  // out whole.
  norl_desc_put32(&desc, 16, first & kThresholdMask);
  norl_desc_put32(&desc, 20, second & kThresholdMask);
  norl_desc_put32(&desc, 24, control);
  return norl_aq_send_cmd(hw, &desc, nullptr, 0, nullptr);
}

NORL_STATUS norl_aq_get_sw_thresholds(NORL_HW* hw, std::uint32_t* first, std::uint32_t* second,
                                      std::uint32_t* control) {
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_GET_SW_THRESHOLDS);
  const NORL_STATUS status = norl_aq_send_cmd(hw, &desc, nullptr, 0, nullptr);
  // On failure none of the outputs is written. On success a null pointer simply skips that value,
  // so a caller can ask for one of the three.
  if (status != NORL_SUCCESS) return status;
  if (first != nullptr) *first = norl_desc_get32(&desc, 16) & kThresholdMask;
  if (second != nullptr) *second = norl_desc_get32(&desc, 20) & kThresholdMask;
  if (control != nullptr) *control = norl_desc_get32(&desc, 24);
  return NORL_SUCCESS;
}
