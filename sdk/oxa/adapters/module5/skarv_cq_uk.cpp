// Completion queues: set-up, arming, giving entries back, scrubbing a QP's
// entries and polling one entry into a completion record. Entries are
// written by the adapter: the completion context they carry is trusted only
// when the CQ's device recorded that QP for the entry's QP id, and WQE
// indexes are checked against the rings before they are used.
#include "sdk/oxa/adapters/module5/skarv.h"

namespace {

bool CqLooksValid(const SKARV_CQ_UK* cq) {
  return cq != nullptr && cq->signature == SKARV_CQ_SIGNATURE && cq->cq_base != nullptr;
}

std::uint32_t EntryBytes(const SKARV_CQ_UK* cq) { return cq->cqe_64 != 0 ? 64 : 32; }

std::uint8_t* EntryAt(SKARV_CQ_UK* cq, std::uint32_t index) {
  return cq->cq_base + std::uint64_t{index} * EntryBytes(cq);
}

// The QP the CQ's device recorded for qp_id, when it is the one the entry
// names; otherwise none (the context is never dereferenced then).
SKARV_QP_UK* RecordedQp(SKARV_CQ_UK* cq, std::uint64_t context, std::uint32_t qp_id) {
  if (context == 0) return nullptr;
  SKARV_QP* qp = skarv_find_recorded_qp(reinterpret_cast<SKARV_CQ*>(cq)->dev, qp_id);
  if (qp == nullptr || reinterpret_cast<std::uintptr_t>(&qp->qp_uk) != context) return nullptr;
  return qp->qp_uk.signature == SKARV_QP_SIGNATURE ? &qp->qp_uk : nullptr;
}

std::uint32_t SqWqeSlots(SKARV_QP_UK* qp, std::uint32_t slot, std::uint8_t* opcode) {
  std::uint64_t header = 0;
  skarv_read_quad(qp->sq_base + std::uint64_t{slot} * 32, 24, &header);
  if (opcode != nullptr) *opcode = static_cast<std::uint8_t>((header >> 32) & 0x3Fu);
  std::uint32_t size = 32;
  (void)skarv_sq_wqe_size_for_frags(static_cast<std::uint32_t>((header >> 38) & 7u) + 1, &size);
  return size / 32;
}

}  // namespace

const SKARV_CQ_UK_OPS skarv_cq_uk_ops = {skarv_cq_uk_arm, iw_cq_poll_completion, skarv_cq_uk_return_entries,
                                        skarv_cq_uk_clear_qp_entries};

SKARV_STATUS skarv_cq_uk_arm(SKARV_CQ_UK* cq, std::uint32_t notify_type) {
  if (!CqLooksValid(cq)) return SKARV_ERR_BAD_PTR;
  std::uint64_t word = 0;
  skarv_read_quad(cq->shadow_area, 32, &word);
  const std::uint64_t sequence = (((word >> 16) & 3u) + 1) & 3u;
  const std::uint64_t armed =
      (word & 0x3FFFu) | std::uint64_t{1} << 15 | std::uint64_t{notify_type == 0} << 14 | sequence << 16;
  skarv_write_quad(cq->shadow_area, 32, armed);
  skarv_write_db_register(cq->arm_reg, 0, cq->cq_id);
  return SKARV_SUCCESS;
}

SKARV_STATUS skarv_cq_uk_return_entries(SKARV_CQ_UK* cq, std::uint8_t count) {
  if (!CqLooksValid(cq)) return SKARV_ERR_BAD_PTR;
  cq->cq_ring.tail = (cq->cq_ring.tail + count) % cq->cq_size;
  skarv_write_quad(cq->shadow_area, 0, cq->cq_ring.head);
  return SKARV_SUCCESS;
}

SKARV_STATUS skarv_cq_uk_clear_qp_entries(void* context, SKARV_CQ_UK* cq) {
  if (!CqLooksValid(cq)) return SKARV_ERR_BAD_PTR;
  std::uint32_t index = cq->cq_ring.head;
  std::uint8_t polarity = cq->polarity & 1u;
  // One lap at most: past it every entry would read as stale anyway.
  for (std::uint32_t visited = 0; visited < cq->cq_size; ++visited) {
    std::uint8_t* entry = EntryAt(cq, index);
    std::uint64_t header = 0;
    skarv_read_quad(entry, 24, &header);
    if ((header >> 63) != polarity) break;
    std::uint64_t owner = 0;
    skarv_read_quad(entry, 8, &owner);
    if (owner == reinterpret_cast<std::uintptr_t>(context)) skarv_write_quad(entry, 8, 0);
    if (++index == cq->cq_size) {
      index = 0;
      polarity ^= 1u;
    }
  }
  return SKARV_SUCCESS;
}

SKARV_STATUS iw_cq_poll_completion(SKARV_CQ_UK* cq, SKARV_CQ_POLL_INFO* info, std::uint8_t post) {
  if (!CqLooksValid(cq) || cq->cq_ring.head >= cq->cq_size) return SKARV_ERR_BAD_PTR;
  std::uint8_t* entry = EntryAt(cq, cq->cq_ring.head);
  std::uint64_t header = 0;
  skarv_read_quad(entry, 24, &header);
  if ((header >> 63) != (cq->polarity & 1u)) return SKARV_ERR_QUEUE_EMPTY;

  std::uint64_t q0 = 0, context = 0, q2 = 0;
  skarv_read_quad(entry, 0, &q0);
  skarv_read_quad(entry, 8, &context);
  skarv_read_quad(entry, 16, &q2);
  const bool receive = ((header >> 62) & 1u) != 0;
  info->error = static_cast<std::uint8_t>((header >> 55) & 1u);
  info->flag51 = static_cast<std::uint8_t>((header >> 51) & 1u);
  info->flag54 = static_cast<std::uint8_t>((header >> 54) & 1u);
  info->is_srq = static_cast<std::uint8_t>((header >> 52) & 1u);
  if (info->error != 0) {
    info->comp_status = 1;
    info->major_err = static_cast<std::uint16_t>((header >> 16) & 0xFFu);
    info->minor_err = static_cast<std::uint16_t>(header & 0xFFu);
  } else {
    info->comp_status = 0;
    info->major_err = 0;
    info->minor_err = 0;
  }
  info->seq_byte = static_cast<std::uint32_t>((q0 >> 32) & 0xFFu);
  info->qp_id = static_cast<std::uint32_t>((q2 >> 32) & 0x3FFFFu);
  // No shared receive queue exists in this system: its completions name
  // nothing that could be trusted.
  if (info->is_srq != 0) return SKARV_ERR_INVALID_QP;

  SKARV_QP_UK* qp = RecordedQp(cq, context, info->qp_id);
  if (qp == nullptr) return SKARV_ERR_INVALID_QP;
  info->qp_handle = qp;
  const std::uint32_t w = static_cast<std::uint32_t>((header >> 32) & 0x3FFFu);

  SKARV_RING* ring = nullptr;
  if (!receive) {
    ring = &qp->sq_ring;
    if (w >= ring->size) return SKARV_ERR_INVALID_QP;
    if (info->error == 0) {
      info->wr_id = qp->sq_wr_ids[w];
      info->op_type = static_cast<std::uint8_t>((header >> 56) & 0x3Fu);
      ring->tail = (w + SqWqeSlots(qp, w, nullptr)) % ring->size;
    } else {
      // Flush: report the first WQE at the tail that is not a filler NOP.
      std::uint8_t opcode = SKARV_OP_NOP;
      std::uint32_t at = ring->tail;
      for (std::uint32_t walked = 0; opcode == SKARV_OP_NOP; ++walked) {
        if (walked == ring->size) return SKARV_ERR_INVALID_QP;
        at = ring->tail;
        ring->tail = (at + SqWqeSlots(qp, at, &opcode)) % ring->size;
      }
      info->op_type = opcode;
      info->wr_id = qp->sq_wr_ids[at];
    }
  } else {
    ring = &qp->rq_ring;
    if (qp->rq_wqe_quads == 0 || ring->size == 0) return SKARV_ERR_INVALID_QP;
    const std::uint32_t i = info->error != 0 ? ring->tail : w * 4 / qp->rq_wqe_quads;
    if (i >= ring->size) return SKARV_ERR_INVALID_QP;
    info->wr_id = qp->rq_wr_ids[i];
    info->op_type = SKARV_OP_RECEIVE;
    info->imm_valid = static_cast<std::uint8_t>((header >> 53) & 1u);
    info->imm_data = info->imm_valid != 0 ? static_cast<std::uint32_t>(q2) : 0;
    info->byte_count = static_cast<std::uint32_t>(q0);
    ring->tail = (i + 1) % ring->size;
  }

  // An error with WQEs still outstanding stays at the head and names the
  // next one, so every outstanding WQE is reported before the head moves.
  if (info->error != 0 && ring->head != ring->tail) {
    header = (header & ~(std::uint64_t{0x3FFF} << 32)) | std::uint64_t{ring->tail & 0x3FFFu} << 32;
    skarv_write_quad(entry, 24, header);
    return SKARV_SUCCESS;
  }

  SKARV_STATUS status = SKARV_SUCCESS;
  SKARV_RING& cq_ring = cq->cq_ring;
  if ((cq_ring.head + cq_ring.size - cq_ring.tail) % cq_ring.size == cq_ring.size - 1) {
    status = SKARV_ERR_RING_FULL;
  } else {
    cq_ring.head = (cq_ring.head + 1) % cq_ring.size;
    if (cq_ring.head == 0) cq->polarity ^= 1u;
    if (post != 0) {
      cq_ring.tail = (cq_ring.tail + 1) % cq_ring.size;
      skarv_write_quad(cq->shadow_area, 0, cq_ring.head);
    }
  }
  return status;
}
