// Work queues of a queue pair: set-up, WQE writing with filler NOPs so no
// WQE crosses a 128-byte line, and the doorbell written only when the
// adapter's shadow tail shows it stopped behind the new WQEs.
#include <cstring>

#include "sdk/oxa/adapters/module5/skarv.h"
#include "sdk/oxa/src/oxaioctllib.h"

namespace {

// SQ ring positions, filler counts and wr_id indexes are all in units of this slot size, so a
// 96-byte WQE takes three of them. Four slots make one 128-byte line.
constexpr std::uint32_t kSkarvUkSlot = 32;
constexpr std::uint32_t kSkarvUkLine = 128;

// Shared by every QP of the process: each filler NOP carries the next value.
std::uint32_t skarv_uk_nop_signature = SKARV_NOP_SIGNATURE_FIRST;

// One slot stays unused so that head equal to tail can only mean empty. With size 8, head 2 and
// tail 3 the count is 7, which is full. Testing for size zero first avoids a modulo by zero.
bool RingFull(const SKARV_RING& ring) {
  return ring.size == 0 || (ring.head + ring.size - ring.tail) % ring.size == ring.size - 1;
}

SKARV_STATUS MoveHead(SKARV_RING& ring) {
  if (RingFull(ring)) return SKARV_ERR_RING_FULL;
  ring.head = (ring.head + 1) % ring.size;
  return SKARV_SUCCESS;
}

void MoveTail(SKARV_RING& ring) { ring.tail = (ring.tail + 1) % ring.size; }

std::uint64_t* SlotAt(SKARV_QP_UK* qp, std::uint32_t slot) {
  return reinterpret_cast<std::uint64_t*>(qp->sq_base + std::uint64_t{slot} * kSkarvUkSlot);
}

// Header bits every SQ operation but the NOP carries.
std::uint64_t CommonBits(const SKARV_QP_UK* qp, const SKARV_POST_SQ_INFO* info, std::uint8_t opcode) {
  // Polarity is read at call time, so the slot must already have been taken:
  // skarv_qp_uk_next_send_wqe flips it when a new pass over the ring begins.
  return std::uint64_t{opcode & 0x3Fu} << 32 | std::uint64_t{info->read_fence != 0} << 60 |
         std::uint64_t{info->local_fence != 0} << 61 | std::uint64_t{info->signaled != 0} << 62 |
         std::uint64_t{qp->sq_polarity & 1u} << 63;
}

// The field holds the fragments beyond the first, so three give 2, while zero and one both give 0.
// Three bits hold at most 7, and the callers check the count against the queue's limit first.
std::uint64_t AdditionalFrags(std::uint32_t count) { return std::uint64_t{count > 1 ? (count - 1) & 7u : 0u} << 38; }

void WriteFragments(std::uint64_t* wqe, const SKARV_FRAGMENT* list, std::uint32_t count) {
  // Bytes 16 to 31 belong to the remote offset and the header, so the second fragment goes to 32,
  // the third to 48 and the fourth to 64.
  for (std::uint32_t i = 0; i < count; ++i) skarv_set_wqe_fragment(wqe, i == 0 ? 0 : 32 + 16 * (i - 1), &list[i]);
}

// Inline data: the first 16 bytes at 0, the rest from 32, in quadwords.
void WriteInline(std::uint64_t* wqe, const void* data, std::uint32_t length) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  for (std::uint32_t at = 0; at < length; at += 8) {
    std::uint64_t quad = 0;
    // The last quadword may be partial: copying only what remains avoids reading past the caller's
    // buffer, and the rest stays zero. For 20 bytes, quadwords go to 0, 8 and 32, the last with
    // four data bytes.
    std::memcpy(&quad, bytes + at, length - at < 8 ? length - at : 8);
    skarv_write_quad(wqe, at < 16 ? at : at + 16, quad);
  }
}

}  // namespace

// ---- sizes ----

SKARV_STATUS skarv_inline_wqe_size(std::uint32_t length, std::uint32_t* size) {
  // The first slot has room for 16 data bytes beside the offset and header, and each further slot
  // adds 32. So 48 bytes fit in 64, while 49 need 96.
  if (length > SKARV_MAX_INLINE_DATA) return SKARV_ERR_INVALID_INLINE_DATA_SIZE;
  *size = length <= 16 ? 32 : length <= 48 ? 64 : length <= 80 ? 96 : 128;
  return SKARV_SUCCESS;
}

// Rounds the offset down to a multiple of four, so 6 writes at 4. The result of the copy is
// dropped and callers learn nothing of a failure.
void skarv_write_db_register(void* base, std::uint32_t offset, std::uint32_t value) {
  (void)OxaCopyToMappedMemory(static_cast<std::uint8_t*>(base) + offset / 4 * 4, &value, 4);
}

void skarv_set_wqe_fragment(std::uint64_t* wqe, std::uint32_t offset, const SKARV_FRAGMENT* fragment) {
  skarv_write_quad(wqe, offset, fragment->tag_off);
  // Length goes in the low half and stag in the high half, so one fragment fills 16 bytes.
  skarv_write_quad(wqe, offset + 8, std::uint64_t{fragment->len} | std::uint64_t{fragment->stag} << 32);
}

// ---- set-up ----

const SKARV_QP_UK_OPS skarv_qp_uk_ops = {
    skarv_qp_uk_ring_doorbell,  skarv_qp_uk_ring_push_doorbell, skarv_qp_uk_rdma_write,
    skarv_qp_uk_rdma_read,      skarv_qp_uk_send,               skarv_qp_uk_inline_rdma_write,
    skarv_qp_uk_inline_send,    skarv_qp_uk_local_invalidate,   skarv_qp_uk_bind_memory_window,
    skarv_qp_uk_post_receive,   skarv_qp_uk_post_nop};

void skarv_uk_dev_init(SKARV_UK_DEVICE* dev) {
  dev->signature = SKARV_DEVICE_SIGNATURE;
  dev->cq_uk_setup = skarv_cq_uk_setup;
  dev->qp_uk_setup = skarv_qp_uk_setup;
}

// ---- taking WQEs ----

SKARV_STATUS skarv_qp_uk_pad_nop(SKARV_QP_UK* qp) {
  // Fills the slot at head but does not advance it; the caller moves head after each call. Slot 0
  // is refused.
  const std::uint32_t head = qp->sq_ring.head;
  if (head == 0) return SKARV_ERR_PARAM;
  const std::uint32_t next = (head + 1) % qp->sq_ring.size;
  // The slot after the filler must not look valid yet. Within a pass that means the opposite
  // polarity; at slot 0 the next pass will flip the bit, so there the current polarity is the
  // stale one.
  const std::uint64_t stale = next == 0 ? std::uint64_t{qp->sq_polarity & 1u} << 63
                                        : std::uint64_t{(qp->sq_polarity & 1u) ^ 1u} << 63;
  // Marked stale before the NOP header is written, so the NOP does not become valid in front of a
  // leftover header that could pass for a new WQE.
  skarv_write_wqe_header(SlotAt(qp, next), stale);
  std::uint64_t* wqe = SlotAt(qp, head);
  for (std::uint32_t q = 0; q < 3; ++q) skarv_write_quad(wqe, q * 8, 0);
  skarv_write_wqe_header(wqe, std::uint64_t{SKARV_OP_NOP} << 32 | std::uint64_t{qp->sq_polarity & 1u} << 63 |
                                  skarv_uk_nop_signature);
  ++skarv_uk_nop_signature;
  return SKARV_SUCCESS;
}

// Takes size bytes of consecutive slots and returns their start, or null with nothing changed. The
// caller still has to fill the WQE and write its header last, using the polarity as it stands
// after this call.
std::uint64_t* skarv_qp_uk_next_send_wqe(SKARV_QP_UK* qp, std::uint32_t* slot, std::uint32_t size) {
  SKARV_RING& ring = qp->sq_ring;
  if (ring.size == 0) return nullptr;
  std::uint32_t at = ring.head;
  const std::uint32_t offset =
      static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(SlotAt(qp, at)) % kSkarvUkLine);
  // A WQE that would cross the line starts on the next one instead. At slot 3 of an aligned ring
  // the offset is 96, so 64 bytes would end at 160 and one filler is needed.
  const std::uint32_t fillers = offset + size > kSkarvUkLine ? (kSkarvUkLine - offset) / kSkarvUkSlot : 0;
  // Room for the fillers and the WQE is checked first: a refused WQE leaves
  // the ring and its polarity as they were.
  const std::uint32_t used = (ring.head + ring.size - ring.tail) % ring.size;
  // With 16 slots, head 3 and tail 8, 11 are used and 4 can be taken; one filler plus a two-slot
  // WQE fits. Because of this check the later MoveHead results can be ignored.
  if (fillers + size / kSkarvUkSlot > ring.size - 1 - used) return nullptr;
  // Starting at slot 0 begins a new pass, and the flipped bit tells its WQEs from those left by
  // the previous pass.
  if (at == 0) qp->sq_polarity ^= 1u;
  if (fillers != 0) {
    for (std::uint32_t n = fillers; n > 0; --n) {
      (void)skarv_qp_uk_pad_nop(qp);
      (void)MoveHead(ring);
    }
    at = ring.head;
    // The fillers may have reached the end of the ring. They keep the old polarity, and the flip
    // comes only now, for the WQE that starts at slot 0.
    if (at == 0) qp->sq_polarity ^= 1u;
  }
  for (std::uint32_t n = size / kSkarvUkSlot; n > 0; --n) (void)MoveHead(ring);
  const std::uint32_t head = ring.head;
  // Invalidates the slot after the WQE when it lies in the same line. Head 0 is never written
  // here, which matters because after a wrap the opposite polarity would be the valid one for the
  // next pass.
  if (head % 4 != 0) skarv_write_wqe_header(SlotAt(qp, head), std::uint64_t{(qp->sq_polarity & 1u) ^ 1u} << 63);
  *slot = at;
  return SlotAt(qp, at);
}

// Receive WQEs have one fixed size, so the ring counts whole WQEs and needs no fillers. The full
// check comes first, so a refusal leaves head and polarity alone.
std::uint64_t* skarv_qp_uk_next_recv_wqe(SKARV_QP_UK* qp, std::uint32_t* index) {
  if (RingFull(qp->rq_ring)) return nullptr;
  const std::uint32_t at = qp->rq_ring.head;
  (void)MoveHead(qp->rq_ring);
  // This also happens for the very first WQE, which therefore carries the inverse of the initial
  // polarity.
  if (at == 0) qp->rq_polarity ^= 1u;
  *index = at;
  return reinterpret_cast<std::uint64_t*>(qp->rq_base + std::uint64_t{at} * qp->rq_wqe_quads * 8);
}

// ---- doorbells ----

void skarv_qp_uk_ring_doorbell(SKARV_QP_UK* qp) {
  std::uint64_t shadow = 0;
  skarv_read_quad(qp->shadow_area, 0, &shadow);
  // The low 14 bits of the shadow quadword are the adapter's position in the SQ, in slots.
  const std::uint32_t tail = static_cast<std::uint32_t>(shadow & 0x3FFFu);
  const std::uint32_t head = qp->sq_ring.head;
  // Head as it was at the previous call; the slots from here up to the current head are the new
  // ones.
  const std::uint32_t last = qp->db_ring.head;
  if (head != tail) {
    // With last 4 and head 8, tail 5 lies among the new slots and needs a write, while tail 2
    // means the adapter is still on older WQEs. When head has wrapped, say last 14 and head 2, the
    // new range is 14 to the end plus 0 and 1.
    const bool needed = head > last ? (last <= tail && tail < head) : (tail >= last || tail < head);
    if (needed) skarv_write_db_register(qp->doorbell, 0, qp->qp_id);
  }
  // Updated even when no write was needed, so that the next call judges only WQEs added after this
  // one.
  qp->db_ring.head = head;
}

void skarv_qp_uk_ring_push_doorbell(SKARV_QP_UK* qp, std::uint32_t wqe_index) {
  skarv_write_db_register(qp->push_doorbell, 0, (wqe_index / 4) << 20 | qp->qp_id);
}

// ---- SQ operations ----

SKARV_STATUS skarv_qp_uk_rdma_write(SKARV_QP_UK* qp, const SKARV_POST_SQ_INFO* info, std::uint8_t post) {
  const auto& op = info->op.rdma_write;
  // All checks come before a slot is taken, because a taken slot cannot be handed back.
  if (op.num_lo_sges > qp->sq_max_frags) return SKARV_ERR_INVALID_FRAG_COUNT;
  // Summed in 64 bits so that several 32-bit lengths cannot wrap round and slip under the limit.
  std::uint64_t total = 0;
  for (std::uint32_t i = 0; i < op.num_lo_sges; ++i) total += op.lo_sg_list[i].len;
  if (total > SKARV_MAX_RDMA_WRITE_LENGTH) return SKARV_ERR_QP_INVALID_MSG_SIZE;
  if (op.rem_addr.stag == 0) return SKARV_ERR_INVALID_STAG;
  std::uint32_t size = 0;
  const SKARV_STATUS sized = skarv_sq_wqe_size_for_frags(op.num_lo_sges, &size);
  if (sized != SKARV_SUCCESS) return sized;
  std::uint32_t slot = 0;
  std::uint64_t* wqe = skarv_qp_uk_next_send_wqe(qp, &slot, size);
  if (wqe == nullptr) return SKARV_ERR_QP_TOOMANY_WRS_POSTED;
  // Stored under the WQE's first slot, after any fillers; its other slots get no entry.
  qp->sq_wr_ids[slot] = info->wr_id;
  skarv_write_quad(wqe, 16, op.rem_addr.tag_off);
  WriteFragments(wqe, op.lo_sg_list, op.num_lo_sges);
  // The header goes last because its polarity bit makes the WQE valid, so the fragments and offset
  // must already be in place.
  skarv_write_wqe_header(wqe, CommonBits(qp, info, SKARV_OP_RDMA_WRITE) | AdditionalFrags(op.num_lo_sges) |
                                  op.rem_addr.stag);
  if (post != 0) skarv_qp_uk_ring_doorbell(qp);
  return SKARV_SUCCESS;
}

SKARV_STATUS skarv_qp_uk_rdma_read(SKARV_QP_UK* qp, const SKARV_POST_SQ_INFO* info, std::uint8_t invalidate,
                                   std::uint8_t post) {
  const auto& op = info->op.rdma_read;
  std::uint32_t slot = 0;
  std::uint64_t* wqe = skarv_qp_uk_next_send_wqe(qp, &slot, 32);
  if (wqe == nullptr) return SKARV_ERR_QP_TOOMANY_WRS_POSTED;
  qp->sq_wr_ids[slot] = info->wr_id;
  skarv_write_quad(wqe, 16, op.rem_addr.tag_off);
  // A read has a single local fragment, so it always fits one slot: the fragment at 0, the remote
  // offset at 16 and the header after it.
  skarv_set_wqe_fragment(wqe, 0, &op.lo_addr);
  const std::uint8_t opcode = invalidate != 0 ? SKARV_OP_RDMA_READ_INV_STAG : SKARV_OP_RDMA_READ;
  skarv_write_wqe_header(wqe, CommonBits(qp, info, opcode) | op.rem_addr.stag);
  if (post != 0) skarv_qp_uk_ring_doorbell(qp);
  return SKARV_SUCCESS;
}

SKARV_STATUS skarv_qp_uk_send(SKARV_QP_UK* qp, const SKARV_POST_SQ_INFO* info, std::uint32_t stag_to_inv,
                              std::uint8_t post) {
  const auto& op = info->op.send;
  if (op.num_sges > qp->sq_max_frags) return SKARV_ERR_INVALID_FRAG_COUNT;
  std::uint32_t size = 0;
  const SKARV_STATUS sized = skarv_sq_wqe_size_for_frags(op.num_sges, &size);
  if (sized != SKARV_SUCCESS) return sized;
  std::uint32_t slot = 0;
  std::uint64_t* wqe = skarv_qp_uk_next_send_wqe(qp, &slot, size);
  if (wqe == nullptr) return SKARV_ERR_QP_TOOMANY_WRS_POSTED;
  qp->sq_wr_ids[slot] = info->wr_id;
  // Clears whatever an earlier WQE left here, such as the remote offset of an RDMA write.
  skarv_write_quad(wqe, 16, 0);
  WriteFragments(wqe, op.sg_list, op.num_sges);
  // The opcode comes from the caller's op_type, and stag_to_inv enters the low header bits
  // whichever opcode that is.
  skarv_write_wqe_header(wqe, CommonBits(qp, info, info->op_type) | AdditionalFrags(op.num_sges) | stag_to_inv);
  if (post != 0) skarv_qp_uk_ring_doorbell(qp);
  return SKARV_SUCCESS;
}

namespace {

// Both inline kinds: data, header, then the push copy or the doorbell.
SKARV_STATUS PostInline(SKARV_QP_UK* qp, const SKARV_POST_SQ_INFO* info, const void* data, std::uint32_t length,
                        std::uint8_t opcode, std::uint32_t header_low, const std::uint64_t* remote_offset,
                        std::uint8_t post) {
  std::uint32_t size = 0;
  const SKARV_STATUS sized = skarv_inline_wqe_size(length, &size);
  if (sized != SKARV_SUCCESS) return sized;
  std::uint32_t slot = 0;
  std::uint64_t* wqe = skarv_qp_uk_next_send_wqe(qp, &slot, size);
  if (wqe == nullptr) return SKARV_ERR_QP_TOOMANY_WRS_POSTED;
  qp->sq_wr_ids[slot] = info->wr_id;
  if (remote_offset != nullptr) skarv_write_quad(wqe, 16, *remote_offset);
  WriteInline(wqe, data, length);
  const bool push = qp->push_doorbell != nullptr;
  // Bits 48 to 54 hold the data length, bit 57 is set for both inline kinds, and bit 56 says that
  // the WQE is also pushed.
  skarv_write_wqe_header(wqe, CommonBits(qp, info, opcode) | std::uint64_t{length & 0x7Fu} << 48 |
                                  std::uint64_t{1} << 57 | std::uint64_t{push} << 56 | header_low);
  // A pushed WQE rings the push doorbell whatever post says; post only matters without a push
  // doorbell.
  if (push) {
    // Beyond 16 data bytes, the 16 bytes of offset and header in between count too, so 20 bytes of
    // data copy 36. The copy has to follow the header write, since it carries the header along. No
    // WQE crosses a line, so it also fits the four-slot push window.
    const std::uint32_t copied = length > 16 ? length + 16 : 32;
    (void)OxaCopyToMappedMemory(qp->push_wqe + (slot % 4) * kSkarvUkSlot, wqe, copied);
    skarv_qp_uk_ring_push_doorbell(qp, slot);
  } else if (post != 0) {
    skarv_qp_uk_ring_doorbell(qp);
  }
  return SKARV_SUCCESS;
}

}  // namespace

SKARV_STATUS skarv_qp_uk_inline_rdma_write(SKARV_QP_UK* qp, const SKARV_POST_SQ_INFO* info, std::uint8_t post) {
  const auto& op = info->op.inline_rdma_write;
  if (op.len > SKARV_MAX_INLINE_DATA) return SKARV_ERR_INVALID_INLINE_DATA_SIZE;
  return PostInline(qp, info, op.data, op.len, SKARV_OP_RDMA_WRITE, op.rem_addr.stag, &op.rem_addr.tag_off, post);
}

SKARV_STATUS skarv_qp_uk_inline_send(SKARV_QP_UK* qp, const SKARV_POST_SQ_INFO* info, std::uint32_t stag_to_inv,
                                     std::uint8_t post) {
  const auto& op = info->op.inline_send;
  if (op.len > SKARV_MAX_INLINE_DATA) return SKARV_ERR_INVALID_INLINE_DATA_SIZE;
  // The null offset tells PostInline that there is no remote address to write; the low header bits
  // carry the stag to invalidate instead.
  return PostInline(qp, info, op.data, op.len, info->op_type, stag_to_inv, nullptr, post);
}

SKARV_STATUS skarv_qp_uk_local_invalidate(SKARV_QP_UK* qp, const SKARV_POST_SQ_INFO* info, std::uint8_t post) {
  std::uint32_t slot = 0;
  std::uint64_t* wqe = skarv_qp_uk_next_send_wqe(qp, &slot, 32);
  if (wqe == nullptr) return SKARV_ERR_QP_TOOMANY_WRS_POSTED;
  qp->sq_wr_ids[slot] = info->wr_id;
  skarv_write_quad(wqe, 0, 0);
  // The stag sits in the upper half, the same place as in a fragment, with the length half left
  // zero.
  skarv_write_quad(wqe, 8, std::uint64_t{info->op.inv_local_stag.target_stag} << 32);
  skarv_write_quad(wqe, 16, 0);
  skarv_write_wqe_header(wqe, CommonBits(qp, info, SKARV_OP_LOCAL_INVALIDATE));
  if (post != 0) skarv_qp_uk_ring_doorbell(qp);
  return SKARV_SUCCESS;
}

SKARV_STATUS skarv_qp_uk_bind_memory_window(SKARV_QP_UK* qp, const SKARV_POST_SQ_INFO* info, std::uint8_t post) {
  const auto& op = info->op.bind_window;
  std::uint32_t slot = 0;
  std::uint64_t* wqe = skarv_qp_uk_next_send_wqe(qp, &slot, 32);
  if (wqe == nullptr) return SKARV_ERR_QP_TOOMANY_WRS_POSTED;
  qp->sq_wr_ids[slot] = info->wr_id;
  skarv_write_quad(wqe, 0, op.va);
  skarv_write_quad(wqe, 8, std::uint64_t{op.mr_stag} | std::uint64_t{op.mw_stag} << 32);
  skarv_write_quad(wqe, 16, op.bind_length);
  // Both flags set give 4 + 8 = 12. The mask keeps the value to five bits, so once shifted to 48
  // it cannot reach the addressing bit at 53.
  const std::uint64_t access = (std::uint64_t{op.access_flag_1} << 2 | std::uint64_t{op.access_flag_2} << 3) & 0x1Fu;
  skarv_write_wqe_header(wqe, CommonBits(qp, info, SKARV_OP_BIND_MW) | access << 48 |
                                  std::uint64_t{op.addressing_type == 1} << 53);
  if (post != 0) skarv_qp_uk_ring_doorbell(qp);
  return SKARV_SUCCESS;
}

SKARV_STATUS skarv_qp_uk_post_nop(SKARV_QP_UK* qp, std::uint64_t wr_id, std::uint8_t signaled, std::uint8_t post) {
  std::uint32_t slot = 0;
  std::uint64_t* wqe = skarv_qp_uk_next_send_wqe(qp, &slot, 32);
  if (wqe == nullptr) return SKARV_ERR_QP_TOOMANY_WRS_POSTED;
  qp->sq_wr_ids[slot] = wr_id;
  for (std::uint32_t q = 0; q < 3; ++q) skarv_write_quad(wqe, q * 8, 0);
  // Unlike a filler, this NOP can be signaled and has its wr_id recorded, and it carries no
  // signature in the low bits.
  skarv_write_wqe_header(wqe, std::uint64_t{SKARV_OP_NOP} << 32 | std::uint64_t{signaled != 0} << 62 |
                                  std::uint64_t{qp->sq_polarity & 1u} << 63);
  if (post != 0) skarv_qp_uk_ring_doorbell(qp);
  return SKARV_SUCCESS;
}

// Only places the WQE in the RQ: no doorbell is rung here, and the valid polarity in the header,
// written last, is what marks it as new.
SKARV_STATUS skarv_qp_uk_post_receive(SKARV_QP_UK* qp, const SKARV_POST_RQ_INFO* info) {
  if (info->num_sges > qp->rq_max_frags) return SKARV_ERR_INVALID_FRAG_COUNT;
  std::uint32_t index = 0;
  std::uint64_t* wqe = skarv_qp_uk_next_recv_wqe(qp, &index);
  if (wqe == nullptr) return SKARV_ERR_QP_TOOMANY_WRS_POSTED;
  qp->rq_wr_ids[index] = info->wr_id;
  skarv_write_quad(wqe, 16, 0);
  WriteFragments(wqe, info->sg_list, info->num_sges);
  skarv_write_wqe_header(wqe, AdditionalFrags(info->num_sges) | std::uint64_t{qp->rq_polarity & 1u} << 63);
  return SKARV_SUCCESS;
}
