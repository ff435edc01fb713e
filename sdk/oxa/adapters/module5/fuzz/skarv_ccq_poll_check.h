// Takes control completion entries from the input, as the engine would
// write them, and checks what must hold for any entry: nothing is read
// outside the rings (each lies in a heap block of exactly its size), an
// entry is used only when it names the device's own CQP and a WQE index of
// its ring, a refused entry is not consumed, and every taken entry reports
// that CQP and the scratch value of its WQE.
// Input: byte 0 bit 0 64-byte entries, bits 3:1 the CCQ size code (1 << code
// entries); byte 1 bits 2:0 the CQP size code (4 << code WQEs); then the
// entries, 32 bytes each (quadword 1 low byte 0xA1 names the device's CQP,
// 0xA2 another valid CQP; any other value is kept).
// Shared by the fuzz target and the tests.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "sdk/oxa/adapters/module5/skarv.h"
#include "sdk/oxa/src/oxaioctllib.h"

struct SkarvCcqPollCheckResult {
  const char* failure = nullptr;
  std::uint32_t taken = 0;    // entries answered 0
  std::uint32_t refused = 0;  // entries answered -10
};

struct SkarvCcqPollUserMapping {
  BOOLEAN was = _OxaIsUserMappingEnabled();
  SkarvCcqPollUserMapping() { _OxaSetUserMappingFlag(TRUE); }
  ~SkarvCcqPollUserMapping() { _OxaSetUserMappingFlag(was); }
};

inline SkarvCcqPollCheckResult CheckSkarvCcqPoll(const std::uint8_t* data, std::size_t size) {
  const SkarvCcqPollUserMapping mapping;
  SkarvCcqPollCheckResult result;
  std::size_t at = 0;
  const auto byte = [&]() -> std::uint8_t { return at < size ? data[at++] : 0; };
  const std::uint8_t flags = byte();
  const bool wide = (flags & 1u) != 0;
  const std::uint32_t ccq_size = 1u << ((flags >> 1) & 7u);
  const std::uint32_t stride = wide ? 64 : 32;
  const std::uint32_t sq_size = 4u << (byte() & 7u);

  auto dev = std::make_unique<SKARV_DEVICE>();
  dev->uk_device.signature = SKARV_DEVICE_SIGNATURE;
  // Two CQPs of the same shape: the device's and one of another device.
  struct Cqp {
    SKARV_CQP cqp{};
    std::unique_ptr<std::uint8_t[]> ring;
    std::vector<std::uint64_t> scratch;
  };
  Cqp own, other;
  auto other_dev = std::make_unique<SKARV_DEVICE>();
  other_dev->uk_device.signature = SKARV_DEVICE_SIGNATURE;
  for (Cqp* c : {&own, &other}) {
    c->ring.reset(new std::uint8_t[std::size_t{sq_size} * 64]());
    c->scratch.resize(sq_size);
    for (std::uint32_t i = 0; i < sq_size; ++i) {
      c->scratch[i] = 0x7100 + i;
      const std::uint64_t header = std::uint64_t{i & 0x3Fu} << 32;
      std::memcpy(c->ring.get() + std::size_t{i} * 64 + 24, &header, 8);
    }
    c->cqp.signature = SKARV_CQP_SIGNATURE;
    c->cqp.sq_base = c->ring.get();
    c->cqp.scratch_array = c->scratch.data();
    c->cqp.sq_size = sq_size;
    c->cqp.sq_ring = {0, 0, sq_size};
    c->cqp.dev = c == &own ? dev.get() : other_dev.get();
  }
  dev->cqp = &own.cqp;
  other_dev->cqp = &other.cqp;

  std::unique_ptr<std::uint8_t[]> ring(new std::uint8_t[std::size_t{ccq_size} * stride]());
  std::unique_ptr<std::uint64_t[]> shadow(new std::uint64_t[8]());
  for (std::uint32_t e = 0; e < ccq_size; ++e) {
    std::uint8_t* entry = ring.get() + std::size_t{e} * stride;
    for (std::uint32_t b = 0; b < 32; ++b) entry[b] = byte();
    std::uint64_t named = 0;
    std::memcpy(&named, entry + 8, 8);
    if ((named & 0xFFu) == 0xA1) named = reinterpret_cast<std::uintptr_t>(&own.cqp);
    if ((named & 0xFFu) == 0xA2) named = reinterpret_cast<std::uintptr_t>(&other.cqp);
    std::memcpy(entry + 8, &named, 8);
  }
  auto ccq = std::make_unique<SKARV_CQ>();
  SKARV_CCQ_INIT_INFO info{};
  info.dev = dev.get();
  info.cq_base = ring.get();
  info.shadow_area = shadow.get();
  info.num_elem = ccq_size;
  info.cqe_64 = static_cast<std::uint8_t>(wide);
  if (skarv_sc_ccq_init(ccq.get(), &info) != SKARV_SUCCESS) {
    result.failure = "the CCQ init failed";
    return result;
  }

  for (std::uint32_t poll = 0; poll < 3 * ccq_size; ++poll) {
    const std::uint32_t head = ccq->cq_uk.cq_ring.head;
    const std::uint32_t cqp_tail = own.cqp.sq_ring.tail;
    SKARV_CCQ_CQE_INFO out{};
    const SKARV_STATUS status = skarv_sc_ccq_get_cqe_info(ccq.get(), &out);
    if (status == SKARV_ERR_QUEUE_EMPTY) break;
    if (status == SKARV_ERR_BAD_PTR) {
      ++result.refused;
      if (ccq->cq_uk.cq_ring.head != head || own.cqp.sq_ring.tail != cqp_tail || other.cqp.sq_ring.tail != 0) {
        result.failure = "a refused entry was consumed";
        return result;
      }
      break;
    }
    if (status != SKARV_SUCCESS && status != SKARV_ERR_RING_FULL) {
      result.failure = "the CCQ answered an unexpected status";
      return result;
    }
    ++result.taken;
    if (out.cqp != &own.cqp || out.scratch < 0x7100 || out.scratch >= 0x7100 + sq_size ||
        out.op_code != ((out.scratch - 0x7100) & 0x3Fu)) {
      result.failure = "a taken entry names another CQP or no WQE of its ring";
      return result;
    }
    if (other.cqp.sq_ring.tail != 0 || ccq->cq_uk.cq_ring.head >= ccq_size || own.cqp.sq_ring.tail >= sq_size) {
      result.failure = "a ring index left its ring or another CQP moved";
      return result;
    }
  }
  return result;
}
