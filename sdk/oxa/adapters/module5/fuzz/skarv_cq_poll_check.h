// Polls completion entries taken from the input, as the engine would write
// them, from a CQ whose device records one QP, and checks what must hold for
// any entry: nothing is read outside the rings (each lies in a heap block of
// exactly its size), a context is never followed unless it is the recorded
// QP, every completion names that QP and a work request it posted, the
// rings' indexes stay inside them and a refused entry is not consumed.
// Input: byte 0 bit 0 64-byte entries, bit 1 post flag, bits 4:2 the CQ size
// code (1 << code entries); byte 1 bits 2:0 the SQ's and bits 5:3 the RQ's
// fragment limit; byte 2 the number of sends and byte 3 of receives posted
// first (their fragment counts from byte 4 on, one byte each); then the
// entries, 32 bytes each (quadword 1 low byte 0xA1 names the recorded QP,
// 0xA2 a QP record that is not recorded; any other value is kept).
// Shared by the fuzz target and the tests.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "sdk/oxa/adapters/module5/skarv.h"
#include "sdk/oxa/src/oxaioctllib.h"

struct SkarvCqPollCheckResult {
  const char* failure = nullptr;
  std::uint32_t completions = 0;  // polls answering 0
  std::uint32_t refused = 0;      // polls answering -44
  std::uint32_t errors = 0;       // completions with comp_status 1
};

struct SkarvCqPollUserMapping {
  BOOLEAN was = _OxaIsUserMappingEnabled();
  SkarvCqPollUserMapping() { _OxaSetUserMappingFlag(TRUE); }
  ~SkarvCqPollUserMapping() { _OxaSetUserMappingFlag(was); }
};

inline SkarvCqPollCheckResult CheckSkarvCqPoll(const std::uint8_t* data, std::size_t size) {
  const SkarvCqPollUserMapping mapping;
  SkarvCqPollCheckResult result;
  std::size_t at = 0;
  const auto byte = [&]() -> std::uint8_t { return at < size ? data[at++] : 0; };
  const std::uint8_t flags = byte();
  const std::uint8_t limits = byte();
  const std::uint32_t sends = byte();
  const std::uint32_t receives = byte();
  const bool wide = (flags & 1u) != 0;
  const std::uint8_t post = (flags >> 1) & 1u;
  const std::uint32_t cq_size = 1u << ((flags >> 2) & 7u);
  const std::uint32_t stride = wide ? 64 : 32;

  constexpr std::uint32_t kSqSize = 16, kRqSize = 8, kQpId = 5;
  const std::uint8_t sq_frags = limits & 7u, rq_frags = (limits >> 3) & 7u;
  std::uint8_t sq_shift = 0, rq_shift = 0;
  (void)skarv_wqe_shift_for_frags(kSqSize, sq_frags, &sq_shift);
  (void)skarv_wqe_shift_for_frags(kRqSize, rq_frags, &rq_shift);
  const std::uint32_t sq_slots = kSqSize << sq_shift;
  const std::uint32_t rq_bytes = kRqSize * (32u << rq_shift);
  // The SQ is 128-aligned as the engine's rings are; the rest exact-size.
  std::unique_ptr<std::uint8_t[]> sq_block(new std::uint8_t[sq_slots * 32 + 128]());
  std::uint8_t* sq = sq_block.get() + (128 - reinterpret_cast<std::uintptr_t>(sq_block.get()) % 128) % 128;
  std::unique_ptr<std::uint8_t[]> rq(new std::uint8_t[rq_bytes]());
  std::unique_ptr<std::uint64_t[]> qp_shadow(new std::uint64_t[1]());
  std::unique_ptr<std::uint32_t[]> doorbell(new std::uint32_t[1]());
  std::vector<std::uint64_t> sq_ids(sq_slots), rq_ids(kRqSize);
  for (std::uint32_t i = 0; i < sq_slots; ++i) sq_ids[i] = 0x5100 + i;
  for (std::uint32_t i = 0; i < kRqSize; ++i) rq_ids[i] = 0x5200 + i;

  auto dev = std::make_unique<SKARV_DEVICE>();
  auto qp = std::make_unique<SKARV_QP>();
  auto stranger = std::make_unique<SKARV_QP>();
  SKARV_QP_UK_INIT_INFO info{};
  info.sq = sq;
  info.rq = rq.get();
  info.doorbell = doorbell.get();
  info.shadow_area = qp_shadow.get();
  info.sq_wr_ids = sq_ids.data();
  info.rq_wr_ids = rq_ids.data();
  info.qp_id = kQpId;
  info.sq_size = kSqSize;
  info.rq_size = kRqSize;
  info.sq_max_frags = sq_frags;
  info.rq_max_frags = rq_frags;
  if (skarv_qp_uk_setup(&qp->qp_uk, &info) != SKARV_SUCCESS ||
      skarv_qp_uk_setup(&stranger->qp_uk, &info) != SKARV_SUCCESS) {
    result.failure = "the QP set-up failed";
    return result;
  }
  dev->recorded_qps = qp.get();
  qp->recorded = 1;

  // Work the engine completes: sends and receives with the input's counts.
  SKARV_FRAGMENT frags[8] = {};
  // Each slot's id is its marker, whatever the posts stored.
  for (std::uint32_t i = 0; i < sends; ++i) {
    SKARV_POST_SQ_INFO send{};
    send.op_type = SKARV_OP_SEND;
    send.op.send.sg_list = frags;
    send.op.send.num_sges = static_cast<std::uint8_t>(byte() & 7u);
    (void)skarv_qp_uk_send(&qp->qp_uk, &send, 0, 0);
  }
  for (std::uint32_t i = 0; i < sq_slots; ++i) sq_ids[i] = 0x5100 + i;
  for (std::uint32_t i = 0; i < receives; ++i) {
    const SKARV_POST_RQ_INFO receive{0x5200, frags, static_cast<std::uint32_t>(byte() & 7u)};
    (void)skarv_qp_uk_post_receive(&qp->qp_uk, &receive);
  }
  for (std::uint32_t i = 0; i < kRqSize; ++i) rq_ids[i] = 0x5200 + i;

  std::unique_ptr<std::uint8_t[]> ring(new std::uint8_t[std::size_t{cq_size} * stride]());
  std::unique_ptr<std::uint64_t[]> cq_shadow(new std::uint64_t[8]());
  std::unique_ptr<std::uint32_t[]> arm(new std::uint32_t[1]());
  for (std::uint32_t e = 0; e < cq_size; ++e) {
    std::uint8_t* entry = ring.get() + std::size_t{e} * stride;
    for (std::uint32_t b = 0; b < 32; ++b) entry[b] = byte();
    std::uint64_t context = 0;
    std::memcpy(&context, entry + 8, 8);
    if ((context & 0xFFu) == 0xA1) context = reinterpret_cast<std::uintptr_t>(&qp->qp_uk);
    if ((context & 0xFFu) == 0xA2) context = reinterpret_cast<std::uintptr_t>(&stranger->qp_uk);
    std::memcpy(entry + 8, &context, 8);
  }
  auto cq = std::make_unique<SKARV_CQ>();
  cq->dev = dev.get();
  SKARV_CQ_UK_INIT_INFO cq_info{arm.get(), ring.get(), cq_shadow.get(), cq_size, 9, static_cast<std::uint8_t>(wide)};
  if (skarv_cq_uk_setup(&cq->cq_uk, &cq_info) != SKARV_SUCCESS) {
    result.failure = "the CQ set-up failed";
    return result;
  }

  const std::uint32_t bound = 3 * cq_size + 3 * (kRqSize + sq_slots);
  for (std::uint32_t poll = 0; poll < bound; ++poll) {
    const std::uint32_t head = cq->cq_uk.cq_ring.head;
    SKARV_CQ_POLL_INFO out{};
    const SKARV_STATUS status = iw_cq_poll_completion(&cq->cq_uk, &out, post);
    if (status == SKARV_ERR_QUEUE_EMPTY) break;
    if (status == SKARV_ERR_INVALID_QP) {
      ++result.refused;
      if (cq->cq_uk.cq_ring.head != head) {
        result.failure = "a refused entry was consumed";
        return result;
      }
      break;  // the same entry would be refused again
    }
    if (status != SKARV_SUCCESS && status != SKARV_ERR_RING_FULL) {
      result.failure = "the poll answered an unexpected status";
      return result;
    }
    if (status == SKARV_SUCCESS) ++result.completions;
    if (out.comp_status != 0) ++result.errors;
    if (out.qp_handle != &qp->qp_uk || out.qp_id != kQpId) {
      result.failure = "a completion names another QP than the recorded one";
      return result;
    }
    const bool receive = out.op_type == SKARV_OP_RECEIVE && out.wr_id >= 0x5200 && out.wr_id < 0x5200 + kRqSize;
    const bool sent = out.wr_id >= 0x5100 && out.wr_id < 0x5100 + sq_slots;
    if (!receive && !sent) {
      result.failure = "a completion names no posted work request";
      return result;
    }
    const SKARV_QP_UK& uk = qp->qp_uk;
    if (uk.sq_ring.tail >= uk.sq_ring.size || uk.rq_ring.tail >= uk.rq_ring.size ||
        cq->cq_uk.cq_ring.head >= cq_size || cq->cq_uk.cq_ring.tail >= cq_size || cq->cq_uk.polarity > 1) {
      result.failure = "a ring index left its ring";
      return result;
    }
    if (status == SKARV_ERR_RING_FULL) break;
  }
  return result;
}
