// Set-up of the user-kernel parts of QPs and CQs (the parts the engine
// shares with software) and the WQE sizes that follow from fragment counts.
#include "sdk/oxa/adapters/module5/skarv.h"

namespace {

// Moves a ring's head unless the ring is full (one slot always stays free).
bool UkMoveHead(SKARV_RING* ring) {
  // Size 0 is tested first because the modulo would divide by zero. With size 4, head 3 and tail 0
  // the distance is 3, size minus 1, so the ring counts as full.
  if (ring->size == 0 || (ring->head + ring->size - ring->tail) % ring->size == ring->size - 1) return false;
  ring->head = (ring->head + 1) % ring->size;
  return true;
}

void UkMoveTail(SKARV_RING* ring) { ring->tail = (ring->tail + 1) % ring->size; }

}  // namespace

// The shift says how many slots one WQE takes: 1, 2 or 4. With 3 frags, 8192 WQEs give 8192 << 1 =
// 16384 and pass; with 4 frags they give 32768 and fail. The 64-bit shift keeps large sizes from
// wrapping past the limit. *shift is written even on error.
SKARV_STATUS skarv_wqe_shift_for_frags(std::uint32_t queue_size, std::uint32_t frags, std::uint8_t* shift) {
  *shift = frags <= 1 ? 0 : frags <= 3 ? 1 : 2;
  if (queue_size < 4 || (queue_size & (queue_size - 1)) != 0 ||
      (std::uint64_t{queue_size} << *shift) > 16384)
    return SKARV_ERR_INVALID_SIZE;
  return SKARV_SUCCESS;
}

SKARV_STATUS skarv_sq_wqe_size_for_frags(std::uint32_t frags, std::uint32_t* size) {
  if (frags >= 8) return SKARV_ERR_INVALID_FRAG_COUNT;
  *size = frags <= 1 ? 32 : frags <= 3 ? 64 : frags <= 5 ? 96 : 128;
  return SKARV_SUCCESS;
}

// There is no 96-byte step as on the send side, so the size equals 32 << the shift above: 4 frags
// give 128 either way.
SKARV_STATUS skarv_rq_wqe_size_for_frags(std::uint32_t frags, std::uint32_t* size) {
  if (frags >= 8) return SKARV_ERR_INVALID_FRAG_COUNT;
  *size = frags <= 1 ? 32 : frags <= 3 ? 64 : 128;
  return SKARV_SUCCESS;
}

// The caller must set qp->use_srq beforehand, since it is read from qp and not from info. Limits
// are checked before the first write, so a rejected info leaves qp unchanged.
SKARV_STATUS skarv_qp_uk_setup(SKARV_QP_UK* qp, const SKARV_QP_UK_INIT_INFO* info) {
  if (info->sq_max_frags > 7 || info->rq_max_frags > 7) return SKARV_ERR_INVALID_FRAG_COUNT;
  std::uint8_t sq_shift = 0, rq_shift = 0;
  SKARV_STATUS status = skarv_wqe_shift_for_frags(info->sq_size, info->sq_max_frags, &sq_shift);
  if (status != SKARV_SUCCESS) return status;
  if (qp->use_srq == 0) {
    status = skarv_wqe_shift_for_frags(info->rq_size, info->rq_max_frags, &rq_shift);
    if (status != SKARV_SUCCESS) return status;
  }
  qp->signature = SKARV_QP_SIGNATURE;
  qp->sq_base = info->sq;
  qp->rq_base = info->rq;
  qp->doorbell = info->doorbell;
  qp->shadow_area = info->shadow_area;
  qp->sq_wr_ids = info->sq_wr_ids;
  qp->rq_wr_ids = info->rq_wr_ids;
  qp->push_doorbell = info->push_doorbell;
  qp->push_wqe = info->push_wqe;
  qp->qp_id = info->qp_id;
  qp->sq_size = info->sq_size;
  qp->sq_max_frags = info->sq_max_frags;
  // 64 WQEs of 3 frags take 64 << 1 = 128 slots. The checks above keep this at 4 or more, so the
  // head moves below find room.
  const std::uint32_t slots = info->sq_size << sq_shift;
  qp->sq_ring = {0, 0, slots};
  qp->db_ring = {0, 0, slots};
  // Slot 0 of the first lap is never used.
  if (!UkMoveHead(&qp->sq_ring)) return SKARV_ERR_RING_FULL;
  UkMoveTail(&qp->sq_ring);
  // Only the head moves here: db_ring ends with one entry taken, while sq_ring is empty at index
  // 1.
  if (!UkMoveHead(&qp->db_ring)) return SKARV_ERR_RING_FULL;
  qp->sq_polarity = 1;
  qp->first_sq_pass = 1;
  qp->rq_polarity = 0;
  if (qp->use_srq == 0) {
    qp->rq_size = info->rq_size;
    qp->rq_max_frags = info->rq_max_frags;
    qp->rq_shift = rq_shift;
    // This ring counts WQEs, not slots, so rq_shift is kept separately for scaling.
    qp->rq_ring = {0, 0, info->rq_size};
    qp->rq_wqe_quads = static_cast<std::uint8_t>(4u << rq_shift);
  } else {
    qp->rq_size = 0;
    qp->rq_shift = 0;
    qp->rq_wqe_quads = 0;
  }
  qp->ops = skarv_qp_uk_ops;
  return SKARV_SUCCESS;
}

SKARV_STATUS skarv_cq_uk_setup(SKARV_CQ_UK* cq, const SKARV_CQ_UK_INIT_INFO* info) {
  // Unlike the queue sizes above, a CQ size need not be a power of two.
  if (info->cq_size == 0 || info->cq_size > 0xFFFFF) return SKARV_ERR_INVALID_SIZE;
  cq->signature = SKARV_CQ_SIGNATURE;
  cq->cq_base = info->cq_base;
  cq->arm_reg = info->arm_reg;
  cq->shadow_area = info->shadow_area;
  cq->cq_id = info->cq_id;
  cq->cq_size = info->cq_size;
  cq->cqe_64 = info->cqe_64;
  cq->cq_ring = {0, 0, info->cq_size};
  cq->polarity = 1;
  cq->ops = skarv_cq_uk_ops;
  return SKARV_SUCCESS;
}
