/*
 * Runs the descriptor rings that carry commands to the firmware and events back from it. Set-up
 * picks a queue record and its registers, allocates the ring with one DMA buffer per slot and then
 * points the device at it; entry counts, buffer sizes and locks must be in place before that. A
 * command is copied into the next send slot, the tail register is moved, and the caller waits
 * until the head catches up and the answer is copied back. An event is copied out of its receive
 * slot, which is then armed again. A ring's count is non-zero only while it is in service, and the
 * send, receive and shutdown paths test it under the ring's lock.
 */
#include "sdk/oxa/adapters/module7/norl_controlq.h"

#include <cstring>

#include "sdk/oxa/adapters/module7/norl_common.h"
#include "sdk/oxa/adapters/module7/norl_osdep.h"

namespace {

// Register offsets of one ring: base low, base high, length, head, tail.
struct RingRegisters {
  // These are register offsets, not register contents; set_ring_registers copies them into a ring
  // record. The tables below rely on this member order.
  std::uint32_t bal, bah, len, head, tail;
};

struct QueueRegisters {
  RingRegisters sq;
  RingRegisters rq;
};

// Each receive register lies 0x80 above its send counterpart, for example 0x80200 and 0x80280 for
// the lengths.
constexpr QueueRegisters kAdminRegisters = {
    {0x80000, 0x80100, 0x80200, 0x80300, 0x80400}, {0x80080, 0x80180, 0x80280, 0x80380, 0x80480}};
constexpr QueueRegisters kMailboxRegisters = {
    {0x22E100, 0x22E180, 0x22E200, 0x22E280, 0x22E300},
    {0x22E380, 0x22E400, 0x22E480, 0x22E500, 0x22E580}};
constexpr QueueRegisters kSidebandRegisters = {
    {0x22FC00, 0x22FC80, 0x22FD00, 0x22FD80, 0x22FE00},
    {0x22FE80, 0x22FF00, 0x22FF80, 0x230000, 0x230080}};
// These are the admin offsets plus 0x44 throughout, and the next table is the admin offsets plus
// 0x48.
constexpr QueueRegisters kType6Registers = {
    {0x80044, 0x80144, 0x80244, 0x80344, 0x80444}, {0x800C4, 0x801C4, 0x802C4, 0x803C4, 0x804C4}};
constexpr QueueRegisters kType7Registers = {
    {0x80048, 0x80148, 0x80248, 0x80348, 0x80448}, {0x800C8, 0x801C8, 0x802C8, 0x803C8, 0x804C8}};
// Here the ten registers are consecutive 32-bit words, send ring first, unlike the 0x80 spacing of
// the mailbox and sideband sets.
constexpr QueueRegisters kType8Registers = {
    {0x2300C0, 0x2300C4, 0x2300C8, 0x2300CC, 0x2300D0},
    {0x2300D4, 0x2300D8, 0x2300DC, 0x2300E0, 0x2300E4}};
constexpr QueueRegisters kType9Registers = {
    {0x22E638, 0x22E63C, 0x22E640, 0x22E644, 0x22E648},
    {0x22E64C, 0x22E650, 0x22E654, 0x22E658, 0x22E65C}};

QueueRegisters registers_of(const NORL_HW* hw, std::uint32_t qtype) {
  switch (qtype) {
    case NORL_CTL_Q_ADMIN: {
      // The offsets are shifted in a copy, so the constant table stays valid for
      // NORL_CTL_Q_ADMIN_PF, which uses the unshifted set even in tools mode.
      QueueRegisters r = kAdminRegisters;
      if (hw->tools_q_mode) {
        for (std::uint32_t* reg : {&r.sq.bal, &r.sq.bah, &r.sq.len, &r.sq.head, &r.sq.tail,
                                   &r.rq.bal, &r.rq.bah, &r.rq.len, &r.rq.head, &r.rq.tail}) {
          *reg += NORL_TOOLS_Q_OFFSET;
        }
      }
      return r;
    }
    case NORL_CTL_Q_ADMIN_PF:
      return kAdminRegisters;
    case NORL_CTL_Q_MAILBOX:
      return kMailboxRegisters;
    case NORL_CTL_Q_SB:
    case NORL_CTL_Q_SB_ALT:
      return kSidebandRegisters;
    case NORL_CTL_Q_TYPE_6:
      return kType6Registers;
    case NORL_CTL_Q_TYPE_7:
      return kType7Registers;
    case NORL_CTL_Q_TYPE_8:
      return kType8Registers;
    // Type 9 is the only one that gets here through norl_init_ctrlq, because norl_ctlq_record has
    // already rejected unknown types.
    default:
      return kType9Registers;
  }
}

void set_ring_registers(NORL_CTL_Q_RING* ring, const RingRegisters& r) {
  ring->bal = r.bal;
  ring->bah = r.bah;
  ring->len = r.len;
  ring->head = r.head;
  ring->tail = r.tail;
  ring->len_mask = NORL_CQ_LEN_MASK;
  ring->len_ena_mask = NORL_CQ_LEN_ENABLE;
  ring->head_mask = NORL_CQ_HEAD_MASK;
}

// The index is not checked here; callers keep it below the ring's entry count.
NORL_AQ_DESC* ring_desc(NORL_CTL_Q_RING* ring, std::uint32_t index) {
  return static_cast<NORL_AQ_DESC*>(ring->desc_buf.va) + index;
}

NORL_CMD_DETAILS* ring_details(NORL_CTL_Q_RING* ring, std::uint32_t index) {
  return static_cast<NORL_CMD_DETAILS*>(ring->cmd_buf) + index;
}

// Frees the slot buffers, the detail and buffer-info arrays and the ring.
void free_ring(NORL_HW* hw, NORL_CTL_Q_RING* ring, std::uint32_t entries) {
  if (ring->r_array != nullptr) {
    for (std::uint32_t i = 0; i < entries; ++i) {
      // A slot with neither address is skipped. That lets a ring which alloc_ring left half built
      // be freed, provided the entries it never reached read as zero.
      if (ring->r_array[i].pa != 0 || ring->r_array[i].va != nullptr) {
        norl_free_dma_mem(hw, &ring->r_array[i]);
      }
    }
  }
  norl_free(ring->cmd_buf);
  ring->cmd_buf = nullptr;
  // dma_head and r_array name the same allocation, so it is freed once and both pointers are
  // cleared.
  norl_free(ring->dma_head);
  ring->dma_head = nullptr;
  ring->r_array = nullptr;
  norl_free_dma_mem(hw, &ring->desc_buf);
}

// Allocates the descriptor ring, the buffer-info array and one DMA buffer per
// descriptor; the send ring also gets its command-details array.
NORL_STATUS alloc_ring(NORL_HW* hw, NORL_CTL_Q_RING* ring, std::uint32_t entries,
                       std::uint32_t buffer_size, bool with_details) {
  // Nothing else has been obtained yet, so this failure returns directly, while the later ones go
  // through free_ring.
  if (norl_alloc_dma_mem(hw, &ring->desc_buf, entries * sizeof(NORL_AQ_DESC)) == nullptr) {
    return NORL_ERR_NO_MEMORY;
  }
  if (with_details) {
    ring->cmd_buf = norl_malloc(entries * static_cast<std::uint32_t>(sizeof(NORL_CMD_DETAILS)));
    if (ring->cmd_buf == nullptr) {
      free_ring(hw, ring, entries);
      return NORL_ERR_NO_MEMORY;
    }
  }
  ring->dma_head = norl_malloc(entries * static_cast<std::uint32_t>(sizeof(NORL_DMA_MEM)));
  if (ring->dma_head == nullptr) {
    free_ring(hw, ring, entries);
    return NORL_ERR_NO_MEMORY;
  }
  ring->r_array = static_cast<NORL_DMA_MEM*>(ring->dma_head);
  for (std::uint32_t i = 0; i < entries; ++i) {
    if (norl_alloc_dma_mem(hw, &ring->r_array[i], buffer_size) == nullptr) {
      free_ring(hw, ring, entries);
      return NORL_ERR_NO_MEMORY;
    }
  }
  return NORL_SUCCESS;
}

// Hands one receive slot back to the firmware.
void arm_rq_slot(NORL_CTL_Q_INFO* cq, std::uint32_t index) {
  const NORL_DMA_MEM& buffer = cq->rq.r_array[index];
  // The descriptor is built locally and copied over the slot whole, which also wipes what the
  // firmware wrote there for the previous event.
  NORL_AQ_DESC desc = {};
  desc.flags = NORL_AQ_FLAG_BUF;
  if (cq->rq_buf_size > NORL_AQ_LARGE_BUF) desc.flags |= NORL_AQ_FLAG_LB;
  desc.datalen = static_cast<std::uint16_t>(buffer.size);
  // The high half of the address goes to byte 24 and the low half to byte 28: 0x123456000 is
  // stored as 0x1 and 0x23456000.
  norl_desc_put32(&desc, 24, static_cast<std::uint32_t>(buffer.pa >> 32));
  norl_desc_put32(&desc, 28, static_cast<std::uint32_t>(buffer.pa));
  norl_memcpy(ring_desc(&cq->rq, index), &desc, sizeof(desc), NORL_NONDMA_TO_DMA);
}

NORL_STATUS cfg_cq_regs(NORL_HW* hw, NORL_CTL_Q_RING* ring, std::uint16_t entries) {
  norl_wr32(hw, ring->head, 0);
  norl_wr32(hw, ring->tail, 0);
  norl_wr32(hw, ring->len, entries | ring->len_ena_mask);
  const std::uint32_t low = static_cast<std::uint32_t>(ring->desc_buf.pa);
  norl_wr32(hw, ring->bal, low);
  norl_wr32(hw, ring->bah, static_cast<std::uint32_t>(ring->desc_buf.pa >> 32));
  // Reading the low base back shows whether the device took the setting. On a mismatch
  // norl_init_sq and norl_init_rq free the ring again.
  if (norl_rd32(hw, ring->bal) != low) return NORL_ERR_AQ_ERROR;
  return NORL_SUCCESS;
}

// True when the ring's base registers still point at this ring.
bool ring_in_registers(NORL_HW* hw, const NORL_CTL_Q_RING* ring) {
  if (ring->desc_buf.va == nullptr) return false;
  return norl_rd32(hw, ring->bal) == static_cast<std::uint32_t>(ring->desc_buf.pa) &&
         norl_rd32(hw, ring->bah) == static_cast<std::uint32_t>(ring->desc_buf.pa >> 32);
}

NORL_STATUS shutdown_ring(NORL_HW* hw, NORL_CTL_Q_RING* ring, NORL_LOCK* lock,
                          std::uint32_t entries) {
  // norl_sq_send_cmd holds the send lock through its whole wait, so a shutdown of that ring cannot
  // free memory under a command still being polled.
  norl_acquire_lock(lock);
  // A ring that was never set up or is already down is left alone, so a repeated shutdown frees
  // nothing twice.
  if (ring->count == 0) {
    norl_release_lock(lock);
    return NORL_ERR_NOT_READY;
  }
  // The registers are cleared before free_ring runs, since the device would otherwise keep the
  // address of memory that has been given back.
  if (!hw->tools_q_mode) {
    norl_wr32(hw, ring->head, 0);
    norl_wr32(hw, ring->tail, 0);
    norl_wr32(hw, ring->len, 0);
    norl_wr32(hw, ring->bal, 0);
    norl_wr32(hw, ring->bah, 0);
  } else if (ring_in_registers(hw, ring)) {
    // The set is not ours to reset, but it still points at memory freed
    // below: take our ring out of service first.
    norl_wr32(hw, ring->len, 0);
  }
  // Cleared while the lock is still held, so the next user of the queue sees it as not initialized
  // and does not touch the freed ring.
  ring->count = 0;
  free_ring(hw, ring, entries);
  norl_release_lock(lock);
  return NORL_SUCCESS;
}

}  // namespace

// Callers rely on the zeroing: any parameter byte they do not write goes out as 0. Flags they need
// are added, or assigned, afterwards.
void norl_fill_dflt_direct_cmd_desc(NORL_AQ_DESC* desc, std::uint16_t opcode) {
  std::memset(desc, 0, sizeof(*desc));
  desc->opcode = opcode;
  desc->flags = NORL_AQ_FLAG_SI;
}

// Admin and admin PF share one record, as do the two sideband types. Only one of such a pair can
// be up at a time, because norl_init_sq refuses a ring whose count is not zero.
NORL_CTL_Q_INFO* norl_ctlq_record(NORL_HW* hw, std::uint32_t qtype) {
  switch (qtype) {
    case NORL_CTL_Q_ADMIN:
    case NORL_CTL_Q_ADMIN_PF:
      return &hw->adminq;
    case NORL_CTL_Q_SB:
    case NORL_CTL_Q_SB_ALT:
      return &hw->sbq;
    case NORL_CTL_Q_MAILBOX:
      return &hw->mailboxq;
    case NORL_CTL_Q_TYPE_6:
      return &hw->ctlq_type6;
    case NORL_CTL_Q_TYPE_7:
      return &hw->ctlq_type7;
    case NORL_CTL_Q_TYPE_8:
      return &hw->ctlq_type8;
    case NORL_CTL_Q_TYPE_9:
      return &hw->ctlq_type9;
    default:
      return nullptr;
  }
}

// ---- set-up and shut-down ----

NORL_STATUS norl_cfg_sq_regs(NORL_HW* hw, NORL_CTL_Q_INFO* cq) {
  return cfg_cq_regs(hw, &cq->sq, cq->num_sq_entries);
}

NORL_STATUS norl_cfg_rq_regs(NORL_HW* hw, NORL_CTL_Q_INFO* cq) {
  const NORL_STATUS status = cfg_cq_regs(hw, &cq->rq, cq->num_rq_entries);
  if (status != NORL_SUCCESS) return status;
  // Writing the tail gives the armed slots to the device. With 64 entries it becomes 63, so one
  // slot stays back and a full ring cannot look like an empty one.
  norl_wr32(hw, cq->rq.tail, static_cast<std::uint32_t>(cq->num_rq_entries - 1));
  return NORL_SUCCESS;
}

NORL_STATUS norl_init_sq(NORL_HW* hw, NORL_CTL_Q_INFO* cq) {
  if (cq->sq.count != 0) return NORL_ERR_NOT_READY;
  if (cq->num_sq_entries == 0 || cq->sq_buf_size == 0) return NORL_ERR_CFG;
  cq->sq.next_to_use = 0;
  cq->sq.next_to_clean = 0;
  NORL_STATUS status = alloc_ring(hw, &cq->sq, cq->num_sq_entries, cq->sq_buf_size, true);
  if (status != NORL_SUCCESS) return status;
  status = norl_cfg_sq_regs(hw, cq);
  if (status != NORL_SUCCESS) {
    free_ring(hw, &cq->sq, cq->num_sq_entries);
    return status;
  }
  // Set last, because a non-zero count is what tells the send path that the ring can be used.
  cq->sq.count = cq->num_sq_entries;
  return NORL_SUCCESS;
}

NORL_STATUS norl_init_rq(NORL_HW* hw, NORL_CTL_Q_INFO* cq) {
  if (cq->rq.count != 0) return NORL_ERR_NOT_READY;
  if (cq->num_rq_entries == 0 || cq->rq_buf_size == 0) return NORL_ERR_CFG;
  cq->rq.next_to_use = 0;
  cq->rq.next_to_clean = 0;
  NORL_STATUS status = alloc_ring(hw, &cq->rq, cq->num_rq_entries, cq->rq_buf_size, false);
  if (status != NORL_SUCCESS) return status;
  // Each slot needs its buffer address before norl_cfg_rq_regs moves the tail, as the device may
  // fill slots from then on.
  for (std::uint32_t i = 0; i < cq->num_rq_entries; ++i) arm_rq_slot(cq, i);
  status = norl_cfg_rq_regs(hw, cq);
  if (status != NORL_SUCCESS) {
    free_ring(hw, &cq->rq, cq->num_rq_entries);
    return status;
  }
  cq->rq.count = cq->num_rq_entries;
  return NORL_SUCCESS;
}

// The entry count comes from the queue record, so num_sq_entries must not change while the ring
// exists; free_ring would otherwise walk the wrong number of slots.
NORL_STATUS norl_shutdown_sq(NORL_HW* hw, NORL_CTL_Q_INFO* cq) {
  return shutdown_ring(hw, &cq->sq, &cq->sq_lock, cq->num_sq_entries);
}

NORL_STATUS norl_shutdown_rq(NORL_HW* hw, NORL_CTL_Q_INFO* cq) {
  return shutdown_ring(hw, &cq->rq, &cq->rq_lock, cq->num_rq_entries);
}

// The caller must have initialized both locks and filled in the entry counts and buffer sizes. The
// send ring comes up first and is taken down again if the receive ring fails, so a failure there
// leaves neither in service.
NORL_STATUS norl_init_ctrlq(NORL_HW* hw, std::uint32_t qtype) {
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_init_ctrlq");
  NORL_CTL_Q_INFO* cq = norl_ctlq_record(hw, qtype);
  if (cq == nullptr) return NORL_ERR_PARAM;
  const QueueRegisters regs = registers_of(hw, qtype);
  set_ring_registers(&cq->sq, regs.sq);
  set_ring_registers(&cq->rq, regs.rq);
  cq->qtype = qtype;
  if (cq->num_rq_entries == 0 || cq->num_sq_entries == 0 || cq->rq_buf_size == 0 ||
      cq->sq_buf_size == 0) {
    return NORL_ERR_CFG;
  }
  cq->sq_cmd_timeout = NORL_CTL_Q_SQ_CMD_TIMEOUT;
  NORL_STATUS status = norl_init_sq(hw, cq);
  if (status != NORL_SUCCESS) return status;
  status = norl_init_rq(hw, cq);
  if (status != NORL_SUCCESS) (void)norl_shutdown_sq(hw, cq);
  return status;
}

// Compares the length register with what cfg_cq_regs wrote, the entry count plus the enable bit. A
// register that has since been cleared gives false, as does a record whose masks were never set.
bool norl_check_sq_alive(NORL_HW* hw, NORL_CTL_Q_INFO* cq) {
  if (cq->sq.len == 0 || cq->sq.len_mask == 0 || cq->sq.len_ena_mask == 0) return false;
  const std::uint32_t length = norl_rd32(hw, cq->sq.len);
  return (length & (cq->sq.len_mask | cq->sq.len_ena_mask)) ==
         (cq->num_sq_entries | cq->sq.len_ena_mask);
}

NORL_STATUS norl_aq_q_shutdown(NORL_HW* hw, NORL_CTL_Q_INFO* cq, bool unloading) {
  // In tools mode the firmware is not told, and the caller still gets success.
  if (hw->tools_q_mode) return NORL_SUCCESS;
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_Q_SHUTDOWN);
  if (unloading) norl_desc_put8(&desc, 16, 1);
  return norl_sq_send_cmd(hw, cq, &desc, nullptr, 0, nullptr);
}

void norl_shutdown_ctrlq(NORL_HW* hw, std::uint32_t qtype) {
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_shutdown_ctrlq");
  NORL_CTL_Q_INFO* cq = norl_ctlq_record(hw, qtype);
  if (cq == nullptr) return;
  // The notice travels on the queue being closed, so it has to go out before the rings are torn
  // down. Only these four types send it, and only while the send ring is still enabled; its result
  // does not stop the shutdown.
  if ((qtype == NORL_CTL_Q_ADMIN || qtype == NORL_CTL_Q_ADMIN_PF || qtype == NORL_CTL_Q_TYPE_6 ||
       qtype == NORL_CTL_Q_TYPE_7) &&
      norl_check_sq_alive(hw, cq)) {
    (void)norl_aq_q_shutdown(hw, cq, true);
  }
  if (cq->sq.count != 0) {
    (void)norl_shutdown_sq(hw, cq);
    norl_destroy_lock(&cq->sq_lock);
  }
  if (cq->rq.count != 0) {
    (void)norl_shutdown_rq(hw, cq);
    norl_destroy_lock(&cq->rq_lock);
  }
}

NORL_STATUS norl_init_check_adminq(NORL_HW* hw) {
  // The version query doubles as a test of the new queue: it needs a full round trip through the
  // send ring. If it fails, both admin rings are released.
  const NORL_STATUS status = norl_aq_get_fw_ver(hw, nullptr);
  if (status != NORL_SUCCESS) {
    (void)norl_shutdown_rq(hw, &hw->adminq);
    (void)norl_shutdown_sq(hw, &hw->adminq);
  }
  return status;
}

// The order matters: the admin queue must answer the version query before the sideband queue is
// started. The mailbox and the numbered types are not started here.
NORL_STATUS norl_init_all_ctrlq(NORL_HW* hw) {
  NORL_STATUS status = norl_init_ctrlq(hw, NORL_CTL_Q_ADMIN);
  if (status != NORL_SUCCESS) return status;
  status = norl_init_check_adminq(hw);
  if (status != NORL_SUCCESS) return status;
  return norl_init_ctrlq(hw, NORL_CTL_Q_SB);
}

void norl_shutdown_all_ctrlq(NORL_HW* hw) {
  if (hw->recovery_mode) return;
  norl_shutdown_ctrlq(hw, NORL_CTL_Q_ADMIN);
  norl_shutdown_ctrlq(hw, NORL_CTL_Q_SB);
}

NORL_STATUS norl_create_control_queues(NORL_HW* hw) {
  // Locks come first, because the send, receive and shutdown paths take them. Only these three
  // records are covered, so queues of types 6 to 9 need their locks initialized elsewhere before
  // use.
  for (NORL_CTL_Q_INFO* cq : {&hw->adminq, &hw->sbq, &hw->mailboxq}) {
    norl_init_lock(&cq->sq_lock);
    norl_init_lock(&cq->rq_lock);
  }
  return norl_init_all_ctrlq(hw);
}

void norl_destroy_control_queues(NORL_HW* hw) {
  norl_shutdown_all_ctrlq(hw);
  for (NORL_CTL_Q_INFO* cq : {&hw->adminq, &hw->sbq, &hw->mailboxq}) {
    norl_destroy_lock(&cq->sq_lock);
    norl_destroy_lock(&cq->rq_lock);
  }
}

// Only the enable and length registers are cleared; memory and counts stay, so the rings still
// need a shutdown. norl_check_sq_alive returns false from here on, and norl_shutdown_ctrlq then
// skips its notice to the firmware.
void norl_disable_ctrlq_regs(NORL_HW* hw, NORL_CTL_Q_INFO* cq) {
  norl_wr32(hw, cq->sq.len, 0);
  norl_wr32(hw, cq->rq.len, 0);
  norl_msec_delay(2);
}

// ---- commands ----

NORL_STATUS norl_aq_get_fw_ver(NORL_HW* hw, NORL_CMD_DETAILS* cd) {
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_GET_VER);
  const NORL_STATUS status = norl_aq_send_cmd(hw, &desc, nullptr, 0, cd);
  if (status != NORL_SUCCESS) return status;
  // The version fields change only after a successful answer. norl_check_fw_api_version later
  // judges the api fields stored here.
  hw->fw_build = norl_desc_get32(&desc, 20);
  hw->fw_branch = norl_desc_get8(&desc, 24);
  hw->fw_maj_ver = norl_desc_get8(&desc, 25);
  hw->fw_min_ver = norl_desc_get8(&desc, 26);
  hw->fw_patch = norl_desc_get8(&desc, 27);
  hw->api_branch = norl_desc_get8(&desc, 28);
  hw->api_maj_ver = norl_desc_get8(&desc, 29);
  hw->api_min_ver = norl_desc_get8(&desc, 30);
  hw->api_patch = norl_desc_get8(&desc, 31);
  return NORL_SUCCESS;
}

// Reclaims the slots the firmware has finished, from next_to_clean up to the head, and returns how
// many are free. The caller must hold the send lock.
std::uint16_t norl_clean_sq(NORL_HW* hw, NORL_CTL_Q_INFO* cq) {
  NORL_CTL_Q_RING& sq = cq->sq;
  std::uint16_t ntc = sq.next_to_clean;
  // A head the ring cannot hold is not followed: cleaning stops there.
  for (std::uint32_t cleaned = 0; cleaned < sq.count; ++cleaned) {
    // The head is read again on each pass, so slots finished during the cleaning are reclaimed
    // too; the loop bound limits this to one trip round the ring.
    const std::uint32_t head = norl_rd32(hw, sq.head);
    if (head == ntc || head >= sq.count) break;
    norl_debug(hw, NORL_DBG_AQ_MSG, "ntc %d head %d.\n", ntc, head);
    norl_memset(ring_desc(&sq, ntc), 0, sizeof(NORL_AQ_DESC), NORL_DMA_MEM_KIND);
    norl_memset(ring_details(&sq, ntc), 0, sizeof(NORL_CMD_DETAILS), NORL_NONDMA_MEM);
    ++ntc;
    if (ntc == sq.count) ntc = 0;
  }
  sq.next_to_clean = ntc;
  // One slot is always held back to tell full from empty. With 64 entries, an idle ring at 10 and
  // 10 gives 64 + 10 - 10 - 1 = 63; cleaning at 5 with next use at 60 gives 8; cleaning at 10 with
  // next use at 8 gives 1.
  const int free_slots = (ntc > sq.next_to_use ? 0 : sq.count) + ntc - sq.next_to_use - 1;
  return static_cast<std::uint16_t>(free_slots);
}

// Sends one command and waits for it, holding the send lock throughout, so commands on a queue run
// one after another. desc is both input and output: on completion it holds the firmware's answer,
// and on a time-out it still holds the command.
NORL_STATUS norl_sq_send_cmd(NORL_HW* hw, NORL_CTL_Q_INFO* cq, NORL_AQ_DESC* desc, void* buffer,
                             std::uint16_t buffer_size, NORL_CMD_DETAILS* cd) {
  if (hw->reset_ongoing) return NORL_ERR_RESET_ONGOING;
  NORL_CTL_Q_RING& sq = cq->sq;
  norl_acquire_lock(&cq->sq_lock);
  cq->sq_last_status = 0;

  if (sq.count == 0) {
    norl_debug(hw, NORL_DBG_AQ_MSG, "Control Send queue not initialized.\n");
    norl_release_lock(&cq->sq_lock);
    return NORL_ERR_AQ_EMPTY;
  }

  bool with_buffer = false;
  // Without this flag buffer and buffer_size are not used for the transfer, whatever the caller
  // passed.
  if (desc->flags & NORL_AQ_FLAG_BUF) {
    // Pointer and size must be given together or both left out; one without the other is refused.
    if ((buffer != nullptr) != (buffer_size != 0)) {
      norl_release_lock(&cq->sq_lock);
      return NORL_ERR_PARAM;
    }
    if (buffer_size > cq->sq_buf_size) {
      norl_debug(hw, NORL_DBG_AQ_MSG, "Invalid buffer size for Control Send queue: %d.\n",
                 buffer_size);
      norl_release_lock(&cq->sq_lock);
      return NORL_ERR_INVAL_SIZE;
    }
    // The flag is set in the caller's descriptor, before the copy for the ring is made.
    if (buffer_size > NORL_AQ_LARGE_BUF) desc->flags |= NORL_AQ_FLAG_LB;
    with_buffer = true;
  }

  const std::uint32_t head = norl_rd32(hw, sq.head);
  // A head beyond the ring cannot be a real position, so nothing is queued and the caller gets the
  // same status as for a full ring.
  if (head >= cq->num_sq_entries) {
    norl_debug(hw, NORL_DBG_AQ_MSG, "head overrun at %d in the Control Send Queue ring\n", head);
    norl_release_lock(&cq->sq_lock);
    return NORL_ERR_AQ_FULL;
  }

  NORL_CMD_DETAILS* details = ring_details(&sq, sq.next_to_use);
  if (cd != nullptr) {
    *details = *cd;
  } else {
    std::memset(details, 0, sizeof(*details));
  }

  // Cleaning happens on demand at the next send, so finished slots keep their contents until then.
  if (norl_clean_sq(hw, cq) == 0) {
    norl_debug(hw, NORL_DBG_AQ_MSG, "Error: Control Send Queue is full.\n");
    norl_release_lock(&cq->sq_lock);
    return NORL_ERR_AQ_FULL;
  }

  NORL_AQ_DESC* on_ring = ring_desc(&sq, sq.next_to_use);
  NORL_AQ_DESC sent = *desc;
  norl_memcpy(on_ring, &sent, sizeof(sent), NORL_NONDMA_TO_DMA);
  NORL_DMA_MEM* slot_buffer = nullptr;
  if (with_buffer) {
    slot_buffer = &sq.r_array[sq.next_to_use];
    // The caller's memory is never given to the device; the data goes through the slot's own DMA
    // buffer, whose address is placed in the descriptor.
    norl_memcpy(slot_buffer->va, buffer, buffer_size, NORL_NONDMA_TO_DMA);
    sent.datalen = buffer_size;
    norl_desc_put32(&sent, 24, static_cast<std::uint32_t>(slot_buffer->pa >> 32));
    norl_desc_put32(&sent, 28, static_cast<std::uint32_t>(slot_buffer->pa));
    norl_memcpy(on_ring, &sent, sizeof(sent), NORL_NONDMA_TO_DMA);
  }

  norl_debug(hw, NORL_DBG_AQ_MSG, "ATQ: Control Send queue desc and buffer:\n");
  norl_debug_cq(hw, &sent, buffer, buffer_size);

  if (hw->slow_platform) norl_msec_delay(NORL_CTL_Q_SLOW_DOORBELL_MSEC);

  ++sq.next_to_use;
  if (sq.next_to_use == sq.count) sq.next_to_use = 0;
  // This write hands the slot to the firmware. The descriptor and its buffer must be complete in
  // the ring before it, and next_to_use already names the slot after this one.
  norl_wr32(hw, sq.tail, sq.next_to_use);

  bool done = false;
  NORL_AQ_DESC seen;
  for (std::uint32_t waits = 0;; ++waits) {
    norl_memcpy(&seen, on_ring, sizeof(seen), NORL_DMA_TO_NONDMA);
    // Equality means the firmware has consumed everything queued, this command included, as the
    // lock keeps others from adding more.
    if (norl_rd32(hw, sq.head) == sq.next_to_use) {
      done = true;
      break;
    }
    // The limit is tested after the head, so a timeout of N gives N + 1 looks with N delays
    // between them.
    if (waits >= cq->sq_cmd_timeout) break;
    if (hw->slow_platform) {
      norl_msec_delay(NORL_CTL_Q_SLOW_POLL_MSEC);
    } else {
      norl_usec_delay(NORL_CTL_Q_SQ_CMD_USEC);
    }
  }

  NORL_STATUS status = NORL_SUCCESS;
  if (done) {
    // The firmware writes its answer before it moves the head: the copy
    // read before the head was seen there may still be the command.
    norl_memcpy(&seen, on_ring, sizeof(seen), NORL_DMA_TO_NONDMA);
    *desc = seen;
    if (with_buffer) {
      // The answer lands in the slot buffer, which holds at most the caller's size.
      const std::uint16_t returned = desc->datalen;
      // An answer longer than the caller's buffer is not copied even in part, and the call fails
      // although the command itself has completed.
      if (returned > buffer_size) {
        norl_debug(hw, NORL_DBG_AQ_MSG, "Return len %d > than buf len %d\n", returned,
                   buffer_size);
        status = NORL_ERR_AQ_ERROR;
      } else {
        norl_memcpy(buffer, slot_buffer->va, returned, NORL_DMA_TO_NONDMA);
      }
    }
    const std::uint16_t retval = desc->retval;
    if (retval != 0) {
      norl_debug(hw, NORL_DBG_AQ_MSG, "Control Send Queue command 0x%04X completed with error 0x%X\n",
                 desc->opcode, retval);
      if (status == NORL_SUCCESS) status = NORL_ERR_AQ_ERROR;
    }
    // Only the low byte of the firmware's code is kept. Callers see just NORL_ERR_AQ_ERROR, so
    // this field tells them the cause.
    cq->sq_last_status = retval & 0xFFu;
  }

  norl_debug(hw, NORL_DBG_AQ_MSG, "ATQ: desc and buffer writeback:\n");
  norl_debug_cq(hw, desc, buffer, buffer_size);
  // The write-back copy is optional and also happens after a time-out, when it contains the
  // command as sent and not an answer.
  if (details->wb_desc != nullptr) *details->wb_desc = *desc;

  if (!done) {
    norl_debug(hw, NORL_DBG_AQ_MSG, "Control Send Queue Writeback timeout.\n");
    // The slot is not taken back here: next_to_use has already moved on, and norl_clean_sq
    // reclaims the slot once the head passes it. An answer that arrives later is not delivered.
    status = NORL_ERR_AQ_TIMEOUT;
  }
  norl_release_lock(&cq->sq_lock);
  return status;
}

NORL_STATUS norl_adminq_send_cmd(NORL_HW* hw, NORL_AQ_DESC* desc, void* buffer,
                                 std::uint16_t buffer_size, NORL_CMD_DETAILS* cd) {
  return norl_sq_send_cmd(hw, &hw->adminq, desc, buffer, buffer_size, cd);
}

NORL_STATUS norl_sbq_send_cmd(NORL_HW* hw, NORL_AQ_DESC* desc, void* buffer,
                              std::uint16_t buffer_size, NORL_CMD_DETAILS* cd) {
  return norl_sq_send_cmd(hw, &hw->sbq, desc, buffer, buffer_size, cd);
}

// ---- events ----

NORL_STATUS norl_clean_rq_elem(NORL_HW* hw, NORL_CTL_Q_INFO* cq, NORL_RQ_EVENT_INFO* event,
                               std::uint16_t* pending) {
  NORL_CTL_Q_RING& rq = cq->rq;
  norl_acquire_lock(&cq->rq_lock);
  // Clearing the descriptor first keeps a reused event record from showing the previous event when
  // there is no work or an error.
  std::memset(&event->desc, 0, sizeof(event->desc));

  if (rq.count == 0) {
    norl_debug(hw, NORL_DBG_AQ_MSG, "Control Receive queue not initialized.\n");
    norl_release_lock(&cq->rq_lock);
    return NORL_ERR_AQ_EMPTY;
  }

  NORL_STATUS status = NORL_SUCCESS;
  std::uint16_t ntc = rq.next_to_clean;
  const std::uint32_t head = norl_rd32(hw, rq.head) & rq.head_mask;
  if (head >= rq.count) {
    // A head the ring cannot hold: no slot is taken and nothing is pending.
    if (pending != nullptr) *pending = 0;
    norl_release_lock(&cq->rq_lock);
    return NORL_ERR_AQ_ERROR;
  }
  if (head == ntc) {
    status = NORL_ERR_AQ_NO_WORK;
  } else {
    NORL_AQ_DESC taken;
    norl_memcpy(&taken, ring_desc(&rq, ntc), sizeof(taken), NORL_DMA_TO_NONDMA);
    event->desc = taken;
    cq->rq_last_status = taken.retval;
    // An event flagged as an error is logged but still delivered with success, so the caller has
    // to look at the descriptor or rq_last_status.
    if (taken.flags & NORL_AQ_FLAG_ERR) {
      norl_debug(hw, NORL_DBG_AQ_MSG, "Control Receive Queue Event 0x%04X received with error 0x%X\n",
                 taken.opcode, cq->rq_last_status);
    }
    // The firmware's length is bounded by the caller's buffer and by the slot
    // buffer the event was written into.
    std::uint32_t length = taken.datalen;
    // msg_len reports the shortened length. An event of 512 bytes with a 256-byte caller buffer is
    // cut to 256, with no error for the cut.
    if (length > event->buf_len) length = event->buf_len;
    if (length > rq.r_array[ntc].size) length = static_cast<std::uint32_t>(rq.r_array[ntc].size);
    event->msg_len = static_cast<std::uint16_t>(length);
    if (event->msg_buf != nullptr && length != 0) {
      norl_memcpy(event->msg_buf, rq.r_array[ntc].va, length, NORL_DMA_TO_NONDMA);
    }
    norl_debug(hw, NORL_DBG_AQ_MSG, "ARQ: desc and buffer:\n");
    norl_debug_cq(hw, &event->desc, event->msg_buf, event->msg_len);

    // The slot is armed only after its descriptor and data have been copied out, because from the
    // tail write on the device may overwrite both.
    arm_rq_slot(cq, ntc);
    norl_wr32(hw, rq.tail, ntc);
    ++ntc;
    if (ntc == cq->num_rq_entries) ntc = 0;
    rq.next_to_clean = ntc;
    rq.next_to_use = static_cast<std::uint16_t>(head);
  }

  if (pending != nullptr) {
    // The head is read afresh, so events that arrived during the copy are counted. With 64
    // entries, a next slot of 62 and a head of 3, the result is 3 - 62 + 64 = 5.
    std::uint32_t now = norl_rd32(hw, rq.head) & rq.head_mask;
    if (now >= rq.count) now = ntc;
    *pending = static_cast<std::uint16_t>(now >= ntc ? now - ntc : now - ntc + rq.count);
  }
  norl_release_lock(&cq->rq_lock);
  return status;
}

// ---- dumps and checks ----

void norl_debug_cq(NORL_HW* hw, const NORL_AQ_DESC* desc, const void* buffer,
                   std::uint16_t buffer_length) {
  if (desc == nullptr || (hw->debug_mask & NORL_DBG_AQ) == 0) return;
  norl_debug(hw, NORL_DBG_AQ_DESC, "CQ CMD: opcode 0x%04X, flags 0x%04X, datalen 0x%04X, retval 0x%04X\n",
             desc->opcode, desc->flags, desc->datalen, desc->retval);
  norl_debug(hw, NORL_DBG_AQ_DESC, "\tcookie (h,l) 0x%08X 0x%08X\n", desc->cookie_high,
             desc->cookie_low);
  norl_debug(hw, NORL_DBG_AQ_DESC, "\tparam (0,1)  0x%08X 0x%08X\n", norl_desc_get32(desc, 16),
             norl_desc_get32(desc, 20));
  norl_debug(hw, NORL_DBG_AQ_DESC, "\taddr (h,l)   0x%08X 0x%08X\n", norl_desc_get32(desc, 24),
             norl_desc_get32(desc, 28));
  // The data is dumped only if a length is set and the flags mark the command as answered or as
  // carrying data to the firmware.
  if (buffer == nullptr || desc->datalen == 0 ||
      (desc->flags & (NORL_AQ_FLAG_DD | NORL_AQ_FLAG_CMP | NORL_AQ_FLAG_RD)) == 0) {
    return;
  }
  norl_debug(hw, NORL_DBG_AQ_DESC_BUF, "Buffer:\n");
  // The descriptor's length can come from the firmware, so the dump is held to the caller's buffer
  // as well.
  const std::uint32_t length = buffer_length < desc->datalen ? buffer_length : desc->datalen;
  norl_debug_array(hw, NORL_DBG_AQ_DESC_BUF, 16, 1, buffer, length);
}

// Only a major version of 2 or more refuses the device. Versions 1.1 to 1.5 pass silently, 1.6 and
// later 1.x pass with a notice about a newer image, and 0.x and 1.0 pass with one about an older
// image.
bool norl_check_fw_api_version(NORL_HW* hw) {
  if (hw->api_maj_ver >= 2) {
    norl_warn(hw,
              "The driver for the device stopped because the NVM image is newer than expected. "
              "You must install the most recent version of the network driver.\n");
    return false;
  }
  if (hw->api_maj_ver == 1 && hw->api_min_ver > 5) {
    norl_info(hw,
              "The driver for the device detected a newer version of the NVM image than "
              "expected. Please install the most recent version of the network driver.\n");
  } else if (hw->api_maj_ver == 0 || (hw->api_maj_ver == 1 && hw->api_min_ver == 0)) {
    norl_info(hw,
              "The driver for the device detected an older version of the NVM image than "
              "expected. Please update the NVM image.\n");
  }
  return true;
}
