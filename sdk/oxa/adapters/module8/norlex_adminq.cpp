/*
 * Runs the admin queue, a pair of descriptor rings in DMA memory shared with the firmware: one
 * sends commands, the other receives events. Init loads the register offsets, builds both rings
 * and then asks for the firmware version, which proves that commands get answered. A command is
 * copied into the next send slot, handed over by the tail register and polled until the head
 * register catches up, so sending is synchronous. Events are taken one per call and their slot is
 * given back at once. Each ring has its own lock, and a count of zero marks a ring as closed.
 */
#include "sdk/oxa/adapters/module8/norlex_adminq.h"

#include <cstring>

#include "sdk/oxa/adapters/module8/norlex_osdep.h"

namespace {

// The index is not checked here; callers keep it below the ring's entry count.
NORL_AQ_DESC* ring_desc(NORLEX_CTL_Q_RING* ring, std::uint32_t index) {
  return static_cast<NORL_AQ_DESC*>(ring->desc_buf.va) + index;
}

// One pointer per send slot, naming where the finished descriptor is also to be copied, or null
// when the caller wants no copy.
NORL_AQ_DESC** details_slot(NORLEX_CTL_Q_RING* ring, std::uint32_t index) {
  return static_cast<NORL_AQ_DESC**>(ring->cmd_buf) + index;
}

// Frees every allocation of a ring (buffers last first) and leaves it closed.
void free_ring(NORLEX_HW* hw, NORLEX_CTL_Q_RING* ring, std::uint16_t buffers) {
  if (ring->r_bi != nullptr) {
    // Counts down without the unsigned index wrapping inside the body: 3 buffers free slots 2, 1,
    // 0, and 0 buffers free none.
    for (std::uint32_t i = buffers; i-- > 0;) norlex_free_dma_mem(hw, &ring->r_bi[i]);
  }
  // r_bi points into this same allocation, so it is only cleared and not freed, and the buffers it
  // describes must be released before this.
  norlex_free(ring->dma_head);
  ring->dma_head = nullptr;
  ring->r_bi = nullptr;
  norlex_free(ring->cmd_buf);
  ring->cmd_buf = nullptr;
  norlex_free_dma_mem(hw, &ring->desc_buf);
  ring->count = 0;
}

// Allocates a ring's descriptors, its buffer records and one DMA buffer of
// buf_size per descriptor; the send ring also gets its command details.
NORL_STATUS alloc_ring(NORLEX_HW* hw, NORLEX_CTL_Q_RING* ring, std::uint16_t entries,
                       std::uint16_t buf_size, bool with_details) {
  // Both indexes restart at 0 to agree with the head and tail values that cfg_ring_regs writes.
  ring->next_to_use = 0;
  ring->next_to_clean = 0;
  if (norlex_alloc_dma_mem(hw, &ring->desc_buf, std::uint64_t{entries} * sizeof(NORL_AQ_DESC)) ==
      nullptr) {
    return NORL_ERR_NO_MEMORY;
  }
  norlex_memset(ring->desc_buf.va, 0, entries * sizeof(NORL_AQ_DESC), NORLEX_DMA_MEM);
  if (with_details) {
    ring->cmd_buf = norlex_malloc(entries * sizeof(NORL_AQ_DESC*));
    if (ring->cmd_buf == nullptr) {
      free_ring(hw, ring, 0);
      return NORL_ERR_NO_MEMORY;
    }
  }
  ring->dma_head = norlex_malloc(entries * sizeof(NORL_DMA_MEM));
  if (ring->dma_head == nullptr) {
    free_ring(hw, ring, 0);
    return NORL_ERR_NO_MEMORY;
  }
  ring->r_bi = static_cast<NORL_DMA_MEM*>(ring->dma_head);
  for (std::uint16_t i = 0; i < entries; ++i) {
    if (norlex_alloc_dma_mem(hw, &ring->r_bi[i], buf_size) == nullptr) {
      // Only the slots before i own a buffer, so a failure at i = 3 releases buffers 2, 1 and 0.
      free_ring(hw, ring, i);
      return NORL_ERR_NO_MEMORY;
    }
  }
  return NORL_SUCCESS;
}

// Writes a receive descriptor that hands the slot's buffer to the firmware.
void arm_rq_slot(NORLEX_HW* hw, NORLEX_CTL_Q_INFO* cq, std::uint32_t index) {
  (void)hw;
  // Built on the stack and copied over in one go, which also wipes what the firmware last left in
  // the slot.
  NORL_AQ_DESC desc = {};
  desc.flags = NORLEX_AQ_FLAG_BUF;
  if (cq->rq_buf_size > NORLEX_AQ_LARGE_BUF) desc.flags |= NORLEX_AQ_FLAG_LB;
  const NORL_DMA_MEM& buffer = cq->rq.r_bi[index];
  desc.datalen = static_cast<std::uint16_t>(buffer.size);
  // The address is split with its high half at offset 24 and its low half at 28: 0x123456000 is
  // stored as 0x1 and 0x23456000.
  norl_desc_put32(&desc, 24, static_cast<std::uint32_t>(buffer.pa >> 32));
  norl_desc_put32(&desc, 28, static_cast<std::uint32_t>(buffer.pa));
  norlex_memcpy(ring_desc(&cq->rq, index), &desc, sizeof(desc), NORLEX_NONDMA_TO_DMA);
}

// Programs the ring's registers; the descriptor memory must already be allocated, and for the
// receive ring already armed, because the ring is live once this returns.
NORL_STATUS cfg_ring_regs(NORLEX_HW* hw, NORLEX_CTL_Q_RING* ring, std::uint16_t entries,
                          bool receive) {
  norlex_wr32(hw, ring->head, 0);
  norlex_wr32(hw, ring->tail, 0);
  norlex_wr32(hw, ring->len, entries);
  norlex_wr32(hw, ring->bal, static_cast<std::uint32_t>(ring->desc_buf.pa));
  norlex_wr32(hw, ring->bah, static_cast<std::uint32_t>(ring->desc_buf.pa >> 32));
  // The enable bit goes in only after the base address is written, so the queue does not start on
  // a stale address.
  norlex_wr32(hw, ring->len, entries | ring->len_ena_mask);
  // The tail starts one slot behind the head, for example 7 with 8 entries. norlex_clean_rq_elem
  // keeps that distance by writing the slot it has just emptied.
  if (receive) norlex_wr32(hw, ring->tail, static_cast<std::uint32_t>(entries - 1));
  // Reading the low base address back shows whether the register writes reached the device.
  if (norlex_rd32(hw, ring->bal) != static_cast<std::uint32_t>(ring->desc_buf.pa)) {
    return NORL_ERR_AQ_ERROR;
  }
  return NORL_SUCCESS;
}

// Opens the send ring. count is set last, so a failure on the way leaves it at 0 and the ring
// still counts as closed.
NORL_STATUS init_sq(NORLEX_HW* hw, NORLEX_CTL_Q_INFO* cq) {
  NORLEX_CTL_Q_RING* sq = &cq->sq;
  // A ring that is already open is refused, since allocating again would lose the pointers to its
  // present memory.
  if (sq->count != 0) return NORL_ERR_NOT_READY;
  if (cq->num_sq_entries == 0 || cq->sq_buf_size == 0) return NORL_ERR_CFG;
  NORL_STATUS status = alloc_ring(hw, sq, cq->num_sq_entries, cq->sq_buf_size, true);
  if (status != NORL_SUCCESS) return status;
  status = cfg_ring_regs(hw, sq, cq->num_sq_entries, false);
  if (status != NORL_SUCCESS) {
    free_ring(hw, sq, cq->num_sq_entries);
    return status;
  }
  sq->count = cq->num_sq_entries;
  return NORL_SUCCESS;
}

// Works like init_sq, but needs no details array and arms every slot before the registers are
// enabled, so the firmware finds buffers waiting for its first events.
NORL_STATUS init_rq(NORLEX_HW* hw, NORLEX_CTL_Q_INFO* cq) {
  NORLEX_CTL_Q_RING* rq = &cq->rq;
  if (rq->count != 0) return NORL_ERR_NOT_READY;
  if (cq->num_rq_entries == 0 || cq->rq_buf_size == 0) return NORL_ERR_CFG;
  NORL_STATUS status = alloc_ring(hw, rq, cq->num_rq_entries, cq->rq_buf_size, false);
  if (status != NORL_SUCCESS) return status;
  for (std::uint32_t i = 0; i < cq->num_rq_entries; ++i) arm_rq_slot(hw, cq, i);
  status = cfg_ring_regs(hw, rq, cq->num_rq_entries, true);
  if (status != NORL_SUCCESS) {
    free_ring(hw, rq, cq->num_rq_entries);
    return status;
  }
  rq->count = cq->num_rq_entries;
  return NORL_SUCCESS;
}

// Closes one ring under its lock; a second call finds count at 0 and returns NORL_ERR_NOT_READY
// without touching registers or memory.
NORL_STATUS shutdown_ring(NORLEX_HW* hw, NORLEX_CTL_Q_RING* ring, NORLEX_LOCK* lock) {
  norlex_acquire_lock(lock);
  if (ring->count == 0) {
    norlex_release_lock(lock);
    return NORL_ERR_NOT_READY;
  }
  norlex_wr32(hw, ring->head, 0);
  norlex_wr32(hw, ring->tail, 0);
  // Clearing the length also clears the enable bit. This has to come before the memory is freed,
  // because the device could otherwise still write into it.
  norlex_wr32(hw, ring->len, 0);
  norlex_wr32(hw, ring->bal, 0);
  norlex_wr32(hw, ring->bah, 0);
  // Saved because free_ring needs the number of buffers after the field has been reset.
  const std::uint16_t count = ring->count;
  ring->count = 0;
  free_ring(hw, ring, count);
  norlex_release_lock(lock);
  return NORL_SUCCESS;
}

}  // namespace

// Starts from an all-zero descriptor, so unused parameters go out as 0; norlex_sq_send_cmd adds
// the buffer flags itself when there is a buffer.
void norlex_fill_dflt_direct_cmd_desc(NORL_AQ_DESC* desc, std::uint16_t opcode) {
  std::memset(desc, 0, sizeof(*desc));
  desc->opcode = opcode;
  desc->flags = NORLEX_AQ_FLAG_SI;
}

// Only records register offsets and masks in the queue structure; no register is accessed. The
// ring routines reach the hardware through these fields, so this must run before them.
void norlex_adminq_init_regs(NORLEX_HW* hw) {
  NORLEX_CTL_Q_INFO* cq = &hw->adminq;
  cq->sq.bal = NORLEX_PF_FW_ATQBAL;
  cq->sq.bah = NORLEX_PF_FW_ATQBAH;
  cq->sq.len = NORLEX_PF_FW_ATQLEN;
  cq->sq.head = NORLEX_PF_FW_ATQH;
  cq->sq.tail = NORLEX_PF_FW_ATQT;
  cq->sq.len_mask = NORLEX_ATQ_LEN_MASK;
  cq->sq.len_ena_mask = NORLEX_Q_LEN_ENABLE;
  cq->sq.head_mask = NORLEX_ATQ_HEAD_MASK;
  cq->rq.bal = NORLEX_PF_FW_ARQBAL;
  cq->rq.bah = NORLEX_PF_FW_ARQBAH;
  cq->rq.len = NORLEX_PF_FW_ARQLEN;
  cq->rq.head = NORLEX_PF_FW_ARQH;
  cq->rq.tail = NORLEX_PF_FW_ARQT;
  cq->rq.len_mask = NORLEX_ARQ_LEN_MASK;
  cq->rq.len_ena_mask = NORLEX_Q_LEN_ENABLE;
  cq->rq.head_mask = NORLEX_ARQ_HEAD_MASK;
}

// Brings the admin queue up. The caller must have set the entry counts and buffer sizes
// beforehand, as a zero in one of them gives NORL_ERR_CFG before the locks are created. A later
// failure undoes the finished steps in reverse order.
NORL_STATUS norlex_init_ctrlq(NORLEX_HW* hw, std::uint32_t qtype) {
  if (qtype != NORLEX_CTL_Q_ADMIN) return NORL_ERR_PARAM;
  NORLEX_CTL_Q_INFO* cq = &hw->adminq;
  norlex_adminq_init_regs(hw);
  cq->qtype = NORLEX_CTL_Q_ADMIN;
  if (cq->num_rq_entries == 0 || cq->num_sq_entries == 0 || cq->rq_buf_size == 0 ||
      cq->sq_buf_size == 0) {
    return NORL_ERR_CFG;
  }
  norlex_init_lock(&cq->sq_lock);
  norlex_init_lock(&cq->rq_lock);
  cq->sq_cmd_timeout = NORLEX_SQ_CMD_TIMEOUT;

  NORL_STATUS status = init_sq(hw, cq);
  if (status == NORL_SUCCESS) {
    status = init_rq(hw, cq);
    if (status == NORL_SUCCESS) {
      // Only a timeout is retried, after a pause; success or another error ends the loop at once.
      // If every attempt times out, the last status is returned and both rings are closed.
      for (std::uint32_t attempt = 0; attempt < NORLEX_INIT_VERSION_TRIES; ++attempt) {
        status = norlex_aq_get_fw_ver(hw, nullptr);
        if (status != NORL_ERR_AQ_TIMEOUT) break;
        norlex_msec_delay(NORLEX_INIT_VERSION_WAIT_MSEC);
      }
      if (status == NORL_SUCCESS) return NORL_SUCCESS;
      (void)shutdown_ring(hw, &cq->rq, &cq->rq_lock);
    }
    (void)shutdown_ring(hw, &cq->sq, &cq->sq_lock);
  }
  norlex_destroy_lock(&cq->sq_lock);
  norlex_destroy_lock(&cq->rq_lock);
  return status;
}

// Takes the queue down. The rings' own locks are taken inside the calls, so the caller must not
// hold them.
void norlex_shutdown_ctrlq(NORLEX_HW* hw, std::uint32_t qtype) {
  if (qtype != NORLEX_CTL_Q_ADMIN) return;
  NORLEX_CTL_Q_INFO* cq = &hw->adminq;
  // The firmware is told first, while the send ring can still carry a command; a queue that is not
  // enabled is skipped. The result is ignored because the teardown goes ahead either way.
  if (norlex_check_sq_alive(hw, cq)) (void)norlex_aq_q_shutdown(hw, true);
  (void)shutdown_ring(hw, &cq->sq, &cq->sq_lock);
  (void)shutdown_ring(hw, &cq->rq, &cq->rq_lock);
  norlex_destroy_lock(&cq->sq_lock);
  norlex_destroy_lock(&cq->rq_lock);
}

// Asks the device rather than the software state: the queue is alive while the enable bit reads
// back as set. With the offset or mask still 0 it answers false without a register read.
bool norlex_check_sq_alive(NORLEX_HW* hw, NORLEX_CTL_Q_INFO* cq) {
  if (cq->sq.len == 0 || cq->sq.len_ena_mask == 0) return false;
  return (norlex_rd32(hw, cq->sq.len) & cq->sq.len_ena_mask) != 0;
}

// Clears the send slots the firmware has finished with, from next_to_clean up to the head, and
// returns how many slots are free. The caller must hold sq_lock, as norlex_sq_send_cmd does.
std::uint16_t norlex_clean_sq(NORLEX_HW* hw, NORLEX_CTL_Q_INFO* cq) {
  NORLEX_CTL_Q_RING* sq = &cq->sq;
  std::uint32_t ntc = sq->next_to_clean;
  const std::uint32_t head = norlex_rd32(hw, sq->head) & sq->head_mask;
  // A head the ring cannot hold never matches a slot: reclaim nothing.
  if (head < sq->count) {
    while (head != ntc) {
      norlex_debug(hw, NORLEX_DBG_AQ_MSG, "ntc %u head %u.\n", ntc, head);
      norlex_memset(ring_desc(sq, ntc), 0, sizeof(NORL_AQ_DESC), NORLEX_DMA_MEM);
      *details_slot(sq, ntc) = nullptr;
      if (++ntc == sq->count) ntc = 0;
    }
  }
  sq->next_to_clean = static_cast<std::uint16_t>(ntc);
  const std::uint32_t ntu = sq->next_to_use;
  // One slot always stays unused, so that equal indexes mean empty and not full. With 8 slots, ntc
  // 3 and ntu 3 give 8 + 3 - 3 - 1 = 7 free; ntc 3 and ntu 5 give 5; ntc 4 and ntu 3 give 0, which
  // is full.
  return static_cast<std::uint16_t>((ntc > ntu ? 0u : sq->count) + ntc - ntu - 1);
}

// Sends one command and waits for its answer with sq_lock held, so commands go out one at a time.
// desc and buffer work both ways: on completion they are overwritten with the firmware's answer,
// even if it reports an error. On a timeout neither receives an answer.
NORL_STATUS norlex_sq_send_cmd(NORLEX_HW* hw, NORLEX_CTL_Q_INFO* cq, NORL_AQ_DESC* desc,
                               void* buffer, std::uint16_t buffer_size, NORLEX_CMD_DETAILS* cd) {
  NORLEX_CTL_Q_RING* sq = &cq->sq;
  norlex_acquire_lock(&cq->sq_lock);
  cq->sq_last_status = 0;
  NORL_STATUS status = NORL_SUCCESS;
  // Declared up here because C++ does not let the jumps to out pass over an initialised variable
  // that is still in scope there.
  std::uint32_t head = 0;
  NORL_DMA_MEM* slot_buffer = nullptr;
  NORL_AQ_DESC* ring = nullptr;
  bool done = false;

  if (sq->count == 0) {
    norlex_debug(hw, NORLEX_DBG_AQ_MSG, "Control Send queue not initialized.\n");
    status = NORL_ERR_AQ_EMPTY;
    goto out;
  }
  // Buffer and size must be given together or both left out.
  if ((buffer != nullptr && buffer_size == 0) || (buffer == nullptr && buffer_size != 0)) {
    status = NORL_ERR_PARAM;
    goto out;
  }
  if (buffer != nullptr) {
    // The data is copied into the slot's own DMA buffer, which was allocated with sq_buf_size
    // bytes.
    if (buffer_size > cq->sq_buf_size) {
      norlex_debug(hw, NORLEX_DBG_AQ_MSG, "Invalid buffer size for Control Send queue: %d.\n",
                   buffer_size);
      status = NORL_ERR_INVAL_SIZE;
      goto out;
    }
    desc->flags |= NORLEX_AQ_FLAG_BUF;
    if (buffer_size > NORLEX_AQ_LARGE_BUF) desc->flags |= NORLEX_AQ_FLAG_LB;
  }
  head = norlex_rd32(hw, sq->head);
  // Catches a head outside the ring, such as the all-ones value that a read from an absent PCI
  // device gives.
  if (head >= cq->num_sq_entries) {
    norlex_debug(hw, NORLEX_DBG_AQ_MSG, "head overrun at %u in the Control Send Queue ring\n",
                 head);
    status = NORL_ERR_AQ_EMPTY;
    goto out;
  }
  *details_slot(sq, sq->next_to_use) = cd != nullptr ? cd->wb_desc : nullptr;
  // Reclaiming happens on each send, so slots left over from earlier commands are recovered here
  // before the ring is judged full.
  if (norlex_clean_sq(hw, cq) == 0) {
    norlex_debug(hw, NORLEX_DBG_AQ_MSG, "Error: Control Send Queue is full.\n");
    status = NORL_ERR_AQ_FULL;
    goto out;
  }

  ring = ring_desc(sq, sq->next_to_use);
  {
    // The DMA address and length go into a copy, so the caller's descriptor does not carry them if
    // the command times out.
    NORL_AQ_DESC sent = *desc;
    if (buffer != nullptr) {
      slot_buffer = &sq->r_bi[sq->next_to_use];
      norlex_memcpy(slot_buffer->va, buffer, buffer_size, NORLEX_NONDMA_TO_DMA);
      sent.datalen = buffer_size;
      norl_desc_put32(&sent, 24, static_cast<std::uint32_t>(slot_buffer->pa >> 32));
      norl_desc_put32(&sent, 28, static_cast<std::uint32_t>(slot_buffer->pa));
    }
    norlex_memcpy(ring, &sent, sizeof(sent), NORLEX_NONDMA_TO_DMA);
    norlex_debug(hw, NORLEX_DBG_AQ_MSG, "ATQ: Control Send queue desc and buffer:\n");
    norlex_debug_cq(hw, NORLEX_DBG_AQ_DESC, &sent, buffer);
  }
  {
    // Taken before next_to_use moves on, since the answer belongs to the slot just filled.
    NORL_AQ_DESC** details = details_slot(sq, sq->next_to_use);
    if (++sq->next_to_use == sq->count) sq->next_to_use = 0;
    // This write hands the slot to the firmware, so the descriptor and buffer must be complete by
    // now.
    norlex_wr32(hw, sq->tail, sq->next_to_use);

    NORL_AQ_DESC written = {};
    for (std::uint32_t poll = 0; poll < cq->sq_cmd_timeout; ++poll) {
      norlex_memcpy(&written, ring, sizeof(written), NORLEX_DMA_TO_NONDMA);
      // The head reaching the new next_to_use means the firmware has consumed this command. The
      // pause between polls is 1 ms, so sq_cmd_timeout is roughly a limit in milliseconds.
      if (norlex_rd32(hw, sq->head) == sq->next_to_use) {
        done = true;
        break;
      }
      norlex_msec_delay(1);
    }
    if (done) {
      // Read again because the copy made before the head check may predate the firmware's answer.
      norlex_memcpy(&written, ring, sizeof(written), NORLEX_DMA_TO_NONDMA);
      *desc = written;
      if (buffer != nullptr) {
        // Copies back the full buffer_size, whatever length the answer states.
        norlex_memcpy(buffer, slot_buffer->va, buffer_size, NORLEX_DMA_TO_NONDMA);
      }
      if (written.retval != 0) {
        norlex_debug(hw, NORLEX_DBG_AQ_MSG,
                     "Control Send Queue command completed with error 0x%x\n", written.retval);
      }
      // Only the low byte decides the result: a retval of 0x0102 gives 0x02 and NORL_ERR_AQ_ERROR,
      // while 0x0100 is logged but returns success. The full value stays in desc.
      cq->sq_last_status = written.retval & 0xFFu;
      if (cq->sq_last_status != 0) status = NORL_ERR_AQ_ERROR;
      norlex_debug(hw, NORLEX_DBG_AQ_MSG, "ATQ: desc and buffer writeback:\n");
      norlex_debug_cq(hw, NORLEX_DBG_AQ_DESC, &written, buffer);
      if (*details != nullptr) **details = written;
    } else {
      norlex_debug(hw, NORLEX_DBG_AQ_MSG, "Control Send Queue Writeback timeout.\n");
      // The slot is not rolled back; next_to_use has already moved, and norlex_clean_sq recovers
      // the slot once the head passes it.
      status = NORL_ERR_AQ_TIMEOUT;
    }
  }
out:
  norlex_release_lock(&cq->sq_lock);
  return status;
}

NORL_STATUS norlex_aq_send_cmd(NORLEX_HW* hw, NORL_AQ_DESC* desc, void* buffer,
                               std::uint16_t buffer_size, NORLEX_CMD_DETAILS* cd) {
  return norlex_sq_send_cmd(hw, &hw->adminq, desc, buffer, buffer_size, cd);
}

// Takes at most one event from the receive ring. pending, if given, receives the number still
// waiting, so a caller can repeat until it is 0; it is not written when the ring is closed.
NORL_STATUS norlex_clean_rq_elem(NORLEX_HW* hw, NORLEX_CTL_Q_INFO* cq, NORL_RQ_EVENT_INFO* event,
                                 std::uint16_t* pending) {
  NORLEX_CTL_Q_RING* rq = &cq->rq;
  // Cleared first so that a call that takes no event leaves no old descriptor behind.
  std::memset(&event->desc, 0, sizeof(event->desc));
  norlex_acquire_lock(&cq->rq_lock);
  NORL_STATUS status = NORL_SUCCESS;
  std::uint32_t ntc = rq->next_to_clean;
  std::uint32_t head = 0;
  if (rq->count == 0) {
    norlex_debug(hw, NORLEX_DBG_AQ_MSG, "Control Receive queue not initialized.\n");
    norlex_release_lock(&cq->rq_lock);
    return NORL_ERR_AQ_EMPTY;
  }
  head = norlex_rd32(hw, rq->head) & rq->head_mask;
  if (head >= rq->count) {
    // A head the ring cannot hold: no slot is taken.
    status = NORL_ERR_AQ_ERROR;
    // Makes the pending count below come out as 0 instead of being worked out from a bad head.
    head = ntc;
  } else if (head == ntc) {
    status = NORL_ERR_AQ_NO_WORK;
  } else {
    NORL_AQ_DESC taken = {};
    norlex_memcpy(&taken, ring_desc(rq, ntc), sizeof(taken), NORLEX_DMA_TO_NONDMA);
    // An event flagged as an error is still delivered and its slot given back; only the returned
    // status differs.
    if (taken.flags & NORLEX_AQ_FLAG_ERR) {
      status = NORL_ERR_AQ_ERROR;
      cq->rq_last_status = taken.retval;
      norlex_debug(hw, NORLEX_DBG_AQ_MSG,
                   "Control Receive Queue Event received with error 0x%x\n", taken.retval);
    }
    event->desc = taken;
    // A message longer than the caller's buffer is cut: datalen 100 with buf_len 64 copies 64
    // bytes, while event->desc keeps the full 100.
    std::uint16_t length = taken.datalen < event->buf_len ? taken.datalen : event->buf_len;
    // The slot's buffer bounds what can be taken from it.
    if (length > rq->r_bi[ntc].size) length = static_cast<std::uint16_t>(rq->r_bi[ntc].size);
    event->msg_len = length;
    if (event->msg_buf != nullptr && length != 0) {
      norlex_memcpy(event->msg_buf, rq->r_bi[ntc].va, length, NORLEX_DMA_TO_NONDMA);
    }
    norlex_debug(hw, NORLEX_DBG_AQ_MSG, "ARQ: desc and buffer:\n");
    norlex_debug_cq(hw, NORLEX_DBG_AQ_DESC, &taken, event->msg_buf);
    // Must follow the copies above, because arming overwrites the descriptor and lets the firmware
    // reuse the buffer; the tail write then hands the slot over.
    arm_rq_slot(hw, cq, ntc);
    norlex_wr32(hw, rq->tail, ntc);
    if (++ntc == rq->count) ntc = 0;
    rq->next_to_clean = static_cast<std::uint16_t>(ntc);
    rq->next_to_use = static_cast<std::uint16_t>(head);
  }
  if (pending != nullptr) {
    *pending = static_cast<std::uint16_t>((head < ntc ? rq->count : 0) + head - ntc);
  }
  norlex_release_lock(&cq->rq_lock);
  return status;
}

// Logs the descriptor's fields only; the buffer's contents are not printed.
void norlex_debug_cq(NORLEX_HW* hw, std::uint32_t mask, const NORL_AQ_DESC* desc,
                     const void* buffer) {
  (void)buffer;
  if (desc == nullptr) return;
  norlex_debug(hw, mask, "CQ CMD: opcode 0x%04X, flags 0x%04X, datalen 0x%04X, retval 0x%04X\n",
               desc->opcode, desc->flags, desc->datalen, desc->retval);
  norlex_debug(hw, mask, "\tcookie (h,l) 0x%08X 0x%08X\n", desc->cookie_high, desc->cookie_low);
  norlex_debug(hw, mask, "\tparam (0,1)  0x%08X 0x%08X\n", norl_desc_get32(desc, 16),
               norl_desc_get32(desc, 20));
  norlex_debug(hw, mask, "\taddr (h,l)   0x%08X 0x%08X\n", norl_desc_get32(desc, 24),
               norl_desc_get32(desc, 28));
}

// Stores the firmware and API versions in hw only on success, so a failed query leaves the earlier
// values. The offsets count from byte 16, where the descriptor's parameters begin.
NORL_STATUS norlex_aq_get_fw_ver(NORLEX_HW* hw, NORLEX_CMD_DETAILS* cd) {
  NORL_AQ_DESC desc;
  norlex_fill_dflt_direct_cmd_desc(&desc, NORLEX_AQC_OPC_GET_VER);
  const NORL_STATUS status = norlex_aq_send_cmd(hw, &desc, nullptr, 0, cd);
  if (status == NORL_SUCCESS) {
    hw->fw_build = norl_desc_get32(&desc, 16 + 4);
    hw->fw_maj_ver = norl_desc_get8(&desc, 16 + 9);
    hw->fw_min_ver = norl_desc_get8(&desc, 16 + 10);
    hw->api_branch = norl_desc_get8(&desc, 16 + 12);
    hw->api_maj_ver = norl_desc_get8(&desc, 16 + 13);
    hw->api_min_ver = norl_desc_get8(&desc, 16 + 14);
    hw->api_patch = norl_desc_get8(&desc, 16 + 15);
  }
  return status;
}

// Announces the shutdown to the firmware but frees nothing; the rings stay usable until
// norlex_shutdown_ctrlq closes them. The first parameter byte is 1 when unloading and otherwise
// stays 0.
NORL_STATUS norlex_aq_q_shutdown(NORLEX_HW* hw, bool unloading) {
  NORL_AQ_DESC desc;
  norlex_fill_dflt_direct_cmd_desc(&desc, NORLEX_AQC_OPC_Q_SHUTDOWN);
  if (unloading) norl_desc_put8(&desc, 16, 1);
  return norlex_aq_send_cmd(hw, &desc, nullptr, 0, nullptr);
}
