// Queue-pair control operations: the QP init, its host-context image, the
// create, modify, destroy, flush and upload WQEs, and the connection-setup
// WQEs written straight into the QP's own send queue.
#include "sdk/oxa/adapters/module5/skarv.h"

namespace {

// Offsets added to hw_addr to reach the doorbell; skarv_sc_qp_init picks one of the two by the
// device's is_pf.
constexpr std::uint32_t kQpPfDoorbell = 0x4E3000;
constexpr std::uint32_t kQpVfDoorbell = 0x30000;

// value's low `width` bits at bit `lo`.
std::uint64_t QpBits(std::uint64_t value, unsigned lo, unsigned width) {
  // A width of 64 gets its own case because shifting a 64-bit value by 64 is undefined in C++.
  // Excess high bits are dropped without an error, so an oversized value cannot spill into its
  // neighbour: QpBits(0x1FF, 8, 4) masks to 0xF and gives 0xF00.
  const std::uint64_t mask = width >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1;
  return (value & mask) << lo;
}

// The opcode goes into bits 32-37 and the CQP's polarity into bit 63. Both are ORed in, so the
// caller's bits must leave those positions clear. Opcode 5 with polarity 1 and no other bits gives
// 0x8000000500000000. Polarity is read at call time, which in the functions below is after the WQE
// slot has been taken.
std::uint64_t QpHeader(const SKARV_CQP* cqp, std::uint8_t opcode, std::uint64_t bits) {
  return bits | std::uint64_t{opcode & 0x3Fu} << 32 | std::uint64_t{cqp->polarity & 1u} << 63;
}

// Returns 0 when the HMC tables are absent. The caller's test is index >= count, so a count of 0
// rejects every index instead of letting it through.
std::uint32_t QpPbleCount(const SKARV_DEVICE* dev) {
  if (dev == nullptr || dev->hmc_info == nullptr || dev->hmc_info->hmc_obj == nullptr) return 0;
  return dev->hmc_info->hmc_obj[SKARV_HMC_OBJ_PBLE].cnt;
}

}  // namespace

// Fills the QP from the caller's info in dependent steps: the addresses, then the user-level part,
// then the encoded queue sizes derived from that part. A failure returns at once and leaves the QP
// partly filled, so it must not be used after an error.
SKARV_STATUS skarv_sc_qp_init(SKARV_QP* qp, const SKARV_QP_INIT_INFO* info) {
  // Without a protection domain there is no device. The init still goes on, but the doorbell stays
  // null and a mapped QP is refused, since the PBLE count is then 0.
  qp->dev = info->pd != nullptr ? info->pd->dev : nullptr;
  qp->sq_pa = info->sq_pa;
  qp->rq_pa = info->rq_pa;
  qp->hw_host_ctx_pa = info->host_ctx_pa;
  qp->shadow_area_pa = info->shadow_area_pa;
  qp->q2_pa = info->q2_pa;
  qp->q2_buf = info->q2;
  qp->pd = info->pd;
  qp->hw_host_ctx = info->host_ctx;
  // Works on a copy because info is const and the doorbell is decided here; a doorbell the caller
  // put in the structure is ignored.
  SKARV_QP_UK_INIT_INFO uk = info->qp_uk_init_info;
  uk.doorbell = nullptr;
  if (qp->dev != nullptr && qp->dev->hw != nullptr && qp->dev->hw->hw_addr != nullptr)
    uk.doorbell =
        reinterpret_cast<std::uint32_t*>(qp->dev->hw->hw_addr + (qp->dev->is_pf != 0 ? kQpPfDoorbell : kQpVfDoorbell));
  // Has to run before the size encodings below, which read sq_ring.size, rq_max_frags and rq_size
  // from qp_uk.
  SKARV_STATUS status = skarv_qp_uk_setup(&qp->qp_uk, &uk);
  if (status != SKARV_SUCCESS) return status;
  qp->pble_mapped = info->pble_mapped;
  // For a mapped QP, sq_pa and rq_pa hold PBLE indices and not addresses, hence the range check.
  // With 512 PBLEs, index 511 passes and 512 is refused.
  if (qp->pble_mapped != 0) {
    const std::uint32_t pbles = QpPbleCount(qp->dev);
    if (info->sq_pa >= pbles || info->rq_pa >= pbles) return SKARV_ERR_INVALID_PBLE_INDEX;
  }
  // A type of 0 counts as not given and becomes 1.
  qp->qp_type = info->qp_type != 0 ? info->qp_type : 1;
  qp->hw_sq_size = skarv_encode_queue_size(qp->qp_uk.sq_ring.size, 0);
  skarv_print(qp->dev, 0x40, "%s: hw_sq_size[%04d] sq_ring.size[%04d]\n", "skarv_sc_qp_init", qp->hw_sq_size,
              qp->qp_uk.sq_ring.size);
  std::uint32_t wqe_size = 0;
  status = skarv_rq_wqe_size_for_frags(qp->qp_uk.rq_max_frags, &wqe_size);
  if (status != SKARV_SUCCESS) return status;
  // The receive queue is measured in 32-byte units before encoding. With a wqe_size of 64 and an
  // rq_size of 128, 64 / 32 * 128 encodes 256 units.
  qp->hw_rq_size = skarv_encode_queue_size(wqe_size / 32 * qp->qp_uk.rq_size, 0);
  skarv_print(qp->dev, 0x40, "%s: hw_rq_size[%04d] qp_uk.rq_size[%04d] wqe_size[%04d]\n", "skarv_sc_qp_init",
              qp->hw_rq_size, qp->qp_uk.rq_size, wqe_size);
  // These bytes and flags have no effect here; skarv_sc_qp_set_host_context packs them into words
  // 176 and 0 of the context image.
  qp->ctx_byte_a = info->ctx_byte_a;
  qp->ctx_byte_b = info->ctx_byte_b;
  qp->ctx_flag_31 = info->ctx_flag_31;
  qp->ctx_flag_30 = info->ctx_flag_30;
  qp->ctx_flag_28 = info->ctx_flag_28;
  qp->ctx_flag_29 = info->ctx_flag_29;
  if (qp->dev != nullptr) {
    qp->qp_ctx_word22_low = qp->dev->qp_ctx_word22_low;
    qp->qp_ctx_word22_high = qp->dev->qp_ctx_word22_high;
  }
  return SKARV_SUCCESS;
}

// Writes the context as 8-byte words at fixed byte offsets. The TCP and iWARP groups are optional:
// a group counts as present only if its valid flag is set and its pointer is not null. Words that
// belong solely to an absent group are not written and keep what the buffer held. The function
// uses qp_init's results, so that must have succeeded first.
SKARV_STATUS skarv_sc_qp_set_host_context(SKARV_QP* qp, std::uint8_t* host_ctx, const SKARV_QP_HOST_CTX_INFO* info) {
  const SKARV_CONN_OFFLOAD_INFO* tcp = info->tcp_info_valid != 0 ? info->tcp_info : nullptr;
  const SKARV_IWARP_OFFLOAD_INFO* iw = info->iwarp_info_valid != 0 ? info->iwarp_info : nullptr;
  skarv_write_quad(host_ctx, 8, qp->sq_pa);
  skarv_write_quad(host_ctx, 16, qp->rq_pa);
  skarv_write_quad(host_ctx, 136, QpBits(info->cq_value_a, 0, 17) | QpBits(info->cq_value_b, 32, 17));
  skarv_write_quad(host_ctx, 168, info->ctx_value);
  skarv_write_quad(host_ctx, 176,
                   QpBits(qp->ctx_byte_a, 0, 8) | QpBits(qp->ctx_byte_b, 8, 8) |
                       QpBits(qp->qp_ctx_word22_low, 16, 10) | QpBits(qp->qp_ctx_word22_high, 32, 12));
  if (iw != nullptr) {
    skarv_write_quad(host_ctx, 144, qp->q2_pa);
    skarv_write_quad(host_ctx, 152, QpBits(iw->field19, 0, 8));
    skarv_write_quad(host_ctx, 160,
                     QpBits(iw->field6, 0, 7) | QpBits(iw->field7, 16, 2) | QpBits(iw->field8, 20, 1) |
                         QpBits(iw->field9, 21, 1) | QpBits(iw->field10, 22, 1) | QpBits(iw->field12, 23, 1) |
                         QpBits(iw->field13, 24, 1) | QpBits(iw->field14, 25, 1) | QpBits(iw->field16, 28, 1) |
                         QpBits(iw->field11, 29, 1) | QpBits(iw->field17, 30, 1) | QpBits(iw->field18, 31, 1) |
                         QpBits(iw->field1, 33, 9) | QpBits(iw->field2, 48, 9));
  }
  if (tcp != nullptr) {
    skarv_write_quad(host_ctx, 32, QpBits(tcp->field16, 32, 32) | QpBits(tcp->field17, 0, 32));
    skarv_write_quad(host_ctx, 40, QpBits(tcp->field14, 32, 32) | QpBits(tcp->field15, 0, 32));
    skarv_write_quad(host_ctx, 48,
                     QpBits(tcp->field18, 16, 14) | QpBits(tcp->field19, 32, 16) | QpBits(tcp->field20, 48, 12));
    const std::uint32_t pairs[7][2] = {{tcp->field26, tcp->field27}, {tcp->field28, tcp->field29},
                                       {tcp->field30, tcp->field31}, {tcp->field32, tcp->field33},
                                       {tcp->field34, tcp->field35}, {tcp->field36, tcp->field37},
                                       {tcp->field38, tcp->field39}};
    // Fills offsets 72 to 120 in steps of 8. The first value of each pair takes the low half,
    // while in the words at 32 and 40 the lower-numbered field takes the high half.
    for (std::uint32_t i = 0; i < 7; ++i)
      skarv_write_quad(host_ctx, 72 + 8 * i, QpBits(pairs[i][0], 0, 32) | QpBits(pairs[i][1], 32, 32));
    skarv_write_quad(host_ctx, 128, QpBits(tcp->field40, 0, 32) | QpBits(tcp->field41, 48, 6));
    skarv_write_quad(host_ctx, 184, QpBits(tcp->field44, 32, 32) | QpBits(tcp->field45, 0, 32));
    skarv_write_quad(host_ctx, 192, QpBits(tcp->field42, 32, 32) | QpBits(tcp->field43, 0, 32));
  }
  // The words at 0, 24 and 56 mix bits from the QP, the iWARP group and the TCP group. They are
  // gathered in locals and written once at the end, so each source can add its share whether or
  // not the others are present.
  std::uint64_t q0 = QpBits(qp->qp_uk.rq_shift, 8, 2) | QpBits(qp->ctx_flag_28, 28, 1) |
                     QpBits(qp->ctx_flag_29, 29, 1) | QpBits(qp->ctx_flag_30, 30, 1) |
                     QpBits(qp->ctx_flag_31, 31, 1) | QpBits(info->q0_value10, 32, 10) |
                     QpBits(info->q0_flag47, 47, 1);
  // Two 4-bit size codes side by side: an hw_rq_size of 3 and an hw_sq_size of 2 give 0x2300. The
  // TCP fields added to this word below leave bits 8-15 free for them.
  std::uint64_t q24 = QpBits(qp->hw_rq_size, 8, 4) | QpBits(qp->hw_sq_size, 12, 4);
  std::uint64_t q56 = 0;
  if (iw != nullptr) {
    q0 |= QpBits(iw->field4, 0, 2) | QpBits(iw->field5, 62, 2);
    q56 |= QpBits(iw->field3, 48, 15);
  }
  if (tcp != nullptr) {
    q0 |= QpBits(tcp->field1, 3, 1) | QpBits(tcp->field2, 4, 1) | QpBits(tcp->field3, 5, 1) |
          QpBits(tcp->field4, 7, 1) | QpBits(tcp->field5, 12, 2) | QpBits(tcp->field6, 15, 1) |
          QpBits(tcp->field7, 16, 3);
    q24 |= QpBits(tcp->field8, 0, 8) | QpBits(tcp->field9, 16, 7) | QpBits(tcp->field10, 23, 1) |
           QpBits(tcp->field11, 24, 8) | QpBits(tcp->field12, 32, 16) | QpBits(tcp->field13, 48, 16);
    q56 |= QpBits(tcp->field21, 0, 20) | QpBits(tcp->field22, 20, 1) | QpBits(tcp->field46, 22, 1) |
           QpBits(tcp->field47, 23, 1) | QpBits(tcp->field23, 28, 4) | QpBits(tcp->field25, 32, 4) |
           QpBits(tcp->field24, 40, 4);
  }
  skarv_write_quad(host_ctx, 0, q0);
  skarv_write_quad(host_ctx, 24, q24);
  skarv_write_quad(host_ctx, 56, q56);
  skarv_dump_buffer(qp->dev, 0x1000, "QP_HOST)CTX WQE", host_ctx, SKARV_QP_HOST_CTX_SIZE);
  return SKARV_SUCCESS;
}

// Queues the create WQE on the device's CQP. The id is checked before a slot is taken, so a bad id
// uses up nothing in the ring; id 0 is refused as well.
SKARV_STATUS skarv_sc_qp_create(SKARV_QP* qp, const SKARV_CREATE_QP_INFO* info, std::uint64_t scratch,
                                std::uint8_t post) {
  const std::uint32_t id = qp->qp_uk.qp_id;
  if (id == 0 || id > SKARV_MAX_QP_ID) return SKARV_ERR_INVALID_QP_ID;
  SKARV_CQP* cqp = qp->dev->cqp;
  std::uint64_t* wqe = skarv_sc_cqp_get_next_send_wqe(cqp, scratch);
  if (wqe == nullptr) return SKARV_ERR_RING_FULL;
  // The WQE carries only the physical addresses of the host context and the shadow area, not their
  // contents.
  skarv_write_quad(wqe, 16, qp->hw_host_ctx_pa);
  skarv_write_quad(wqe, 40, qp->shadow_area_pa);
  // For cflag_42 any nonzero value counts as set. The other one-bit flags go through the mask
  // alone, which keeps bit 0: a value of 2 there would be written as 0.
  const std::uint64_t bits = QpBits(id, 0, 18) | QpBits(info->cflag_42 != 0 ? 1 : 0, 42, 1) |
                             QpBits(info->cflag_43, 43, 1) | QpBits(qp->pble_mapped, 45, 1) |
                             QpBits(info->cflag_47, 47, 1) | QpBits(qp->qp_type, 48, 2) |
                             QpBits(info->cflag_53, 53, 1) | QpBits(info->cflag_59, 59, 1) |
                             QpBits(info->code_60, 60, 3);
  // The header with its polarity bit goes in last, once the quads it covers are in place.
  skarv_write_wqe_header(wqe, QpHeader(cqp, SKARV_CQP_OP_QP_CREATE, bits));
  skarv_dump_buffer(qp->dev, 0x1000, "QP_CREATE WQE", wqe, 64);
  // Done before the post, so the QP is already on record when a completion can first name it.
  // iwarp_qp_destroy takes the record back.
  skarv_record_qp(qp->dev, qp);
  // With post at 0 the WQE stays in the ring and the caller has to post the CQP's queue later.
  return post != 0 ? skarv_sc_cqp_post_sq(cqp) : SKARV_SUCCESS;
}

// Follows the same path as the create, but does not check the id and does not touch the device's
// QP record.
SKARV_STATUS skarv_sc_qp_modify(SKARV_QP* qp, const SKARV_MODIFY_QP_INFO* info, std::uint64_t scratch,
                                std::uint8_t post) {
  SKARV_CQP* cqp = qp->dev->cqp;
  std::uint64_t* wqe = skarv_sc_cqp_get_next_send_wqe(cqp, scratch);
  if (wqe == nullptr) return SKARV_ERR_RING_FULL;
  std::uint64_t action = 0;
  // The action bits count only when the low three bits of code_60, the same three that go into the
  // header, equal 5. Then action_hi is worth 2 and action_lo 1: hi set and lo clear gives 2, which
  // lands as bit 57. For other codes the field stays 0.
  if ((info->code_60 & 7u) == 5) action = (info->action_hi != 0 ? 2u : 0u) + (info->action_lo != 0 ? 1u : 0u);
  skarv_write_quad(wqe, 8, QpBits(info->q8_value14, 32, 14) | QpBits(info->q8_value4, 48, 4));
  skarv_write_quad(wqe, 16, qp->hw_host_ctx_pa);
  skarv_write_quad(wqe, 40, qp->shadow_area_pa);
  const std::uint64_t bits =
      QpBits(qp->qp_uk.qp_id, 0, 18) | QpBits(info->mflag_42, 42, 1) | QpBits(info->mflag_43, 43, 1) |
      QpBits(info->mflag_44, 44, 1) | QpBits(qp->pble_mapped, 45, 1) | QpBits(info->mflag_46, 46, 1) |
      QpBits(info->mflag_47, 47, 1) | QpBits(qp->qp_type, 48, 2) | QpBits(info->mflag_52, 52, 1) |
      QpBits(info->mflag_53, 53, 1) | QpBits(info->mflag_55, 55, 1) | QpBits(action, 56, 2) |
      QpBits(info->mflag_58, 58, 1) | QpBits(info->mflag_59, 59, 1) | QpBits(info->code_60, 60, 3);
  skarv_write_wqe_header(wqe, QpHeader(cqp, SKARV_CQP_OP_QP_MODIFY, bits));
  skarv_dump_buffer(qp->dev, 0x1000, "QP_MODIFY WQE", wqe, 64);
  return post != 0 ? skarv_sc_cqp_post_sq(cqp) : SKARV_SUCCESS;
}

// Queues the destroy WQE and removes the QP from the device's record. The two addresses are the
// same ones the create handed over.
SKARV_STATUS iwarp_qp_destroy(SKARV_QP* qp, std::uint64_t scratch, std::uint8_t dflag_55, std::uint8_t dflag_54,
                              std::uint8_t post) {
  SKARV_CQP* cqp = qp->dev->cqp;
  std::uint64_t* wqe = skarv_sc_cqp_get_next_send_wqe(cqp, scratch);
  // Returning here leaves the QP on record, so after a full ring the destroy can be asked again.
  if (wqe == nullptr) return SKARV_ERR_RING_FULL;
  skarv_write_quad(wqe, 16, qp->hw_host_ctx_pa);
  skarv_write_quad(wqe, 40, qp->shadow_area_pa);
  const std::uint64_t bits = QpBits(qp->qp_uk.qp_id, 0, 18) | QpBits(qp->qp_type, 48, 2) |
                             QpBits(dflag_54, 54, 1) | QpBits(dflag_55, 55, 1);
  skarv_write_wqe_header(wqe, QpHeader(cqp, SKARV_CQP_OP_QP_DESTROY, bits));
  skarv_dump_buffer(qp->dev, 0x1000, "QP_DESTROY WQE", wqe, 64);
  // No completion may name the QP once it is being destroyed.
  skarv_forget_qp(qp->dev, qp);
  return post != 0 ? skarv_sc_cqp_post_sq(cqp) : SKARV_SUCCESS;
}

// Flushes each of the two queues at most once: sq_flushed and rq_flushed remember it, and this
// function never clears them. After a call that flushed both queues, a second call for both
// returns success without taking a WQE.
SKARV_STATUS skarv_sc_qp_flush(SKARV_QP* qp, const SKARV_QP_FLUSH_INFO* info, std::uint64_t scratch,
                               std::uint8_t post) {
  // Decided before the flags change, so these two locals stand for what this call itself has to
  // flush. The codes and header bits below follow them rather than the request.
  const bool flush_sq = info->flush_sq != 0 && qp->sq_flushed == 0;
  const bool flush_rq = info->flush_rq != 0 && qp->rq_flushed == 0;
  if (flush_sq) qp->sq_flushed = 1;
  if (flush_rq) qp->rq_flushed = 1;
  if (!flush_sq && !flush_rq) return SKARV_SUCCESS;
  SKARV_CQP* cqp = qp->dev->cqp;
  std::uint64_t* wqe = skarv_sc_cqp_get_next_send_wqe(cqp, scratch);
  if (wqe == nullptr) return SKARV_ERR_RING_FULL;
  std::uint64_t q16 = 0;
  // The send queue's codes fill the upper 32 bits and the receive queue's the lower 32. The half
  // of a queue that this call does not flush stays 0.
  if (info->use_codes != 0) {
    if (flush_sq) q16 |= QpBits(info->sq_code_a, 32, 16) | QpBits(info->sq_code_b, 48, 16);
    if (flush_rq) q16 |= QpBits(info->rq_code_a, 0, 16) | QpBits(info->rq_code_b, 16, 16);
  }
  // Event id in bits 0-15 and source in bits 16-19: id 0x12 with source 3 gives 0x30012. Without
  // an event the whole quad is 0.
  const std::uint64_t q8 =
      info->generate_event != 0 ? QpBits(info->event_id, 0, 16) | QpBits(info->event_source, 16, 4) : 0;
  skarv_write_quad(wqe, 8, q8);
  skarv_write_quad(wqe, 16, q16);
  const std::uint64_t bits = QpBits(qp->qp_uk.qp_id, 0, 18) | QpBits(info->generate_event, 59, 1) |
                             QpBits(info->use_codes, 60, 1) | QpBits(flush_sq ? 1 : 0, 61, 1) |
                             QpBits(flush_rq ? 1 : 0, 62, 1);
  skarv_write_wqe_header(wqe, QpHeader(cqp, SKARV_CQP_OP_FLUSH_WQES, bits));
  skarv_dump_buffer(qp->dev, 0x1000, "QP_FLUSH WQE", wqe, 64);
  return post != 0 ? skarv_sc_cqp_post_sq(cqp) : SKARV_SUCCESS;
}

// Takes a device and a QP id instead of a SKARV_QP, so it works without the QP structure. The
// target is the buffer at physical address buf_pa, which has to stay valid until the operation has
// completed.
SKARV_STATUS skarv_sc_qp_upload_context(SKARV_DEVICE* dev, const SKARV_UPLOAD_CONTEXT_INFO* info,
                                        std::uint64_t scratch, std::uint8_t post) {
  SKARV_CQP* cqp = dev->cqp;
  std::uint64_t* wqe = skarv_sc_cqp_get_next_send_wqe(cqp, scratch);
  if (wqe == nullptr) return SKARV_ERR_RING_FULL;
  skarv_write_quad(wqe, 16, info->buf_pa);
  const std::uint64_t bits = QpBits(info->qp_id, 0, 18) | QpBits(info->utype, 48, 4) |
                             QpBits(info->uflag_61, 61, 1) | QpBits(info->uflag_62, 62, 1);
  skarv_write_wqe_header(wqe, QpHeader(cqp, SKARV_CQP_OP_UPLOAD_CONTEXT, bits));
  skarv_dump_buffer(dev, 0x1000, "QP_UPLOAD_CTX WQE", wqe, 64);
  return post != 0 ? skarv_sc_cqp_post_sq(cqp) : SKARV_SUCCESS;
}

// ---- connection-setup WQEs in slot 0 of the QP's send queue ----

namespace {

// Writes the four quads of a 32-byte WQE straight to sq_base. It neither takes a slot from the
// send ring nor rings a doorbell, and a second call overwrites the first. It must therefore not
// run while slot 0 holds work that is still needed.
void QpWriteSetupWqe(SKARV_QP* qp, const char* label, std::uint64_t q0, std::uint64_t q8, std::uint64_t header) {
  std::uint8_t* wqe = qp->qp_uk.sq_base;
  skarv_write_quad(wqe, 0, q0);
  skarv_write_quad(wqe, 8, q8);
  skarv_write_quad(wqe, 16, 0);
  // The polarity here is that of the QP's own send queue, not the CQP's. The header passed in must
  // leave bit 63 clear.
  skarv_write_quad(wqe, 24, header | QpBits(qp->qp_uk.sq_polarity, 63, 1));
  skarv_dump_buffer(qp->dev, 0x1000, label, wqe, 32);
}

}  // namespace

// The second quad holds the stag above the size: stag 0x11 and size 0x20 give 0x1100000020.
SKARV_STATUS skarv_sc_send_lsmm(SKARV_QP* qp, std::uint64_t buffer_pa, std::uint32_t size, std::uint32_t stag) {
  QpWriteSetupWqe(qp, "SEND_LSMM WQE", buffer_pa, std::uint64_t{stag} << 32 | size, 0x0C00000300000000ull);
  return SKARV_SUCCESS;
}

// Uses the same header as skarv_sc_send_lsmm; the one difference is that the upper half of the
// second quad, the stag's place, stays 0.
SKARV_STATUS skarv_sc_send_lsmm_nostag(SKARV_QP* qp, std::uint64_t buffer_pa, std::uint32_t size) {
  QpWriteSetupWqe(qp, "SEND_LSMM_NOSTAG WQE", buffer_pa, size, 0x0C00000300000000ull);
  return SKARV_SUCCESS;
}

// A nonzero read selects the WQE with fixed values in the second quad and the header. Otherwise
// all quads are 0 except for the polarity bit that QpWriteSetupWqe adds.
SKARV_STATUS skarv_sc_send_rtr(SKARV_QP* qp, std::uint8_t read) {
  if (read != 0) QpWriteSetupWqe(qp, "RTR WQE", 0, std::uint64_t{0xABCD} << 32, 0x0000000100001234ull);
  else QpWriteSetupWqe(qp, "RTR WQE", 0, 0, 0);
  return SKARV_SUCCESS;
}

// Filled by position, so the order has to match the members of SKARV_QP_OPS; a member added there
// needs its entry at the same place here.
const SKARV_QP_OPS skarv_qp_ops_table = {skarv_sc_qp_init,
                                         skarv_sc_qp_create,
                                         skarv_sc_qp_modify,
                                         iwarp_qp_destroy,
                                         skarv_sc_qp_flush,
                                         skarv_sc_qp_upload_context,
                                         skarv_sc_qp_set_host_context,
                                         skarv_sc_send_lsmm,
                                         skarv_sc_send_lsmm_nostag,
                                         skarv_sc_send_rtr,
                                         skarv_sc_mr_fast_register};
