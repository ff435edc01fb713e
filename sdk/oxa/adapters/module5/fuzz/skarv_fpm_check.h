// Runs engine-written FPM buffers through the RDMA control path's parsers
// and its count choice, and checks what must hold for any buffer: nothing is
// read outside the 128 bytes (each buffer lies in a heap block of exactly
// that size), the choice ends with success or -16, a success fits the
// function's SDs without overflow, and committed bases are 512-byte units.
// Input: the query buffer (128 bytes, zero-padded), the queue pairs wanted
// (4 bytes, little-endian; 128 when absent), then the commit answer.
// Shared by the fuzz target and the tests.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>

#include "sdk/oxa/adapters/module5/skarv.h"
#include "sdk/oxa/src/oxaioctllib.h"

struct SkarvFpmCheckResult {
  const char* failure = nullptr;
  SKARV_STATUS status = 0;
  std::uint32_t pbles = 0;  // PBLE count chosen
};

// The buffers are host memory the process maps, as DMA memory is here.
struct SkarvFpmUserMapping {
  BOOLEAN was = _OxaIsUserMappingEnabled();
  SkarvFpmUserMapping() { _OxaSetUserMappingFlag(TRUE); }
  ~SkarvFpmUserMapping() { _OxaSetUserMappingFlag(was); }
};

inline SkarvFpmCheckResult CheckSkarvFpm(const std::uint8_t* data, std::size_t size) {
  const SkarvFpmUserMapping mapping;
  SkarvFpmCheckResult result;
  const auto take = [&](std::size_t at, std::size_t n, std::uint8_t* out) {
    std::memset(out, 0, n);
    if (at < size) std::memcpy(out, data + at, size - at < n ? size - at : n);
  };
  std::unique_ptr<std::uint8_t[]> query(new std::uint8_t[SKARV_FPM_BUFFER_SIZE]);
  take(0, SKARV_FPM_BUFFER_SIZE, query.get());
  std::uint8_t q_bytes[4];
  take(SKARV_FPM_BUFFER_SIZE, 4, q_bytes);
  std::uint32_t qp_count = static_cast<std::uint32_t>(q_bytes[0] | q_bytes[1] << 8 | q_bytes[2] << 16) |
                           static_cast<std::uint32_t>(q_bytes[3]) << 24;
  if (size < SKARV_FPM_BUFFER_SIZE + 4) qp_count = 128;

  auto info = std::make_unique<SKARV_HMC_INFO>();
  SKARV_HMC_OBJ_INFO obj[SKARV_HMC_OBJ_TYPES] = {};
  info->hmc_obj = obj;
  SKARV_FPM_LIMITS limits{};
  if (skarv_sc_parse_fpm_query_buf(query.get(), info.get(), &limits) != SKARV_SUCCESS) {
    result.failure = "the query parse failed";
    return result;
  }
  for (std::uint32_t type = 0; type < SKARV_HMC_OBJ_TYPES; ++type) {
    if (type != 5 && (obj[type].size == 0 || (obj[type].size & (obj[type].size - 1)) != 0)) {
      result.failure = "an object size is not a power of two";
      return result;
    }
  }
  if (obj[0].max_cnt > 0x7FFFF || obj[1].max_cnt > 0x3FFFF || info->first_sd_index > 0x3FFF ||
      limits.max_sds > 0x3FFF || limits.hte_multiplier > 0xF || limits.type11_factor > 0xFFFF) {
    result.failure = "a field wider than its bits";
    return result;
  }
  // The sizes the HMC initialisation fixes.
  obj[5].size = 8192;
  obj[5].max_cnt = 1;
  obj[8].size = 4;
  obj[10].size = 4;
  obj[14].size = 8;

  result.status = skarv_choose_fpm_counts(info.get(), &limits, qp_count);
  if (result.status != SKARV_SUCCESS && result.status != SKARV_ERR_INVALID_SIZE) {
    result.failure = "the count choice answered neither success nor -16";
    return result;
  }
  if (result.status == SKARV_SUCCESS) {
    unsigned __int128 total = 0;
    for (const SKARV_HMC_OBJ_INFO& o : obj) total += static_cast<unsigned __int128>(o.cnt) * o.size;
    if (total >> 64 != 0 || static_cast<std::uint64_t>(total) / SKARV_HMC_SD_SIZE + 11 > limits.max_sds) {
      result.failure = "a chosen layout does not fit the SDs";
      return result;
    }
    if (obj[0].cnt > qp_count || obj[0].cnt > obj[0].max_cnt) {
      result.failure = "more queue pairs than wanted or allowed";
      return result;
    }
    result.pbles = obj[14].cnt;
  }

  std::unique_ptr<std::uint8_t[]> commit(new std::uint8_t[SKARV_FPM_BUFFER_SIZE]);
  take(SKARV_FPM_BUFFER_SIZE + 4, SKARV_FPM_BUFFER_SIZE, commit.get());
  SKARV_HMC_OBJ_INFO before[SKARV_HMC_OBJ_TYPES];
  std::memcpy(before, obj, sizeof obj);
  (void)skarv_sc_parse_fpm_commit_buf(commit.get(), obj);
  for (std::uint32_t type = 0; type < SKARV_HMC_OBJ_TYPES; ++type) {
    std::uint64_t word = 0;
    std::memcpy(&word, commit.get() + 8 * type, 8);
    if (obj[type].base % 512 != 0 || obj[type].base / 512 != word >> 32) {
      result.failure = "a base is not the answer's 512-byte units";
      return result;
    }
    const std::uint32_t granted = static_cast<std::uint32_t>(word);
    if (obj[type].cnt != (granted != 0 ? granted : before[type].cnt)) {
      result.failure = "a count is neither the granted one nor kept";
      return result;
    }
  }
  return result;
}
