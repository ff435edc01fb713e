// FPM values of the RDMA control path: the query and commit buffers, the
// HMC info they fill, and the choice of object counts that fits the SDs.
#include <cstring>

#include "sdk/oxa/adapters/module5/fjelk_osdep.h"
#include "sdk/oxa/adapters/module5/skarv.h"
#include "sdk/oxa/adapters/module5/skarv_vchnl.h"

namespace {

// Decides how many objects of each HMC type the function gets and sizes its SD table to match.
// skarv_config_fpm_values drives the sequence: query and parse the engine's limits, choose counts
// that fit, commit them, then allocate the table. The steps communicate through hmc_info->hmc_obj
// and dev->fpm_limits, so their order is fixed: choosing needs the parsed maxima and sizes, and
// the table needs the counts as they stand after the commit.
constexpr std::uint32_t kFpmPrintMask = 0x40;
// An exclusive bound: 46 is the highest id accepted.
constexpr std::uint8_t kFpmMaxFunctionId = 47;
// An id below this is accepted only when it is the device's own.
constexpr std::uint8_t kFpmFirstVfFunctionId = 16;
constexpr std::uint64_t kFpmLargestObject = 1ull << 31;

// The index counts 8-byte words and is not checked; parsing a query reads up to word 15, so that
// buffer must hold at least 128 bytes.
std::uint64_t FpmWord(const std::uint8_t* buf, std::uint32_t qword) {
  std::uint64_t value = 0;
  skarv_read_quad(buf, qword * 8, &value);
  return value;
}

// Sum of cnt x size over the types; false when it does not fit 64 bits.
bool FpmBytesNeeded(const SKARV_HMC_OBJ_INFO* obj, const char* format, std::uint64_t* total) {
  std::uint64_t sum = 0;
  for (std::uint32_t type = 0; type < SKARV_HMC_OBJ_TYPES; ++type) {
    std::uint64_t bytes = 0;
    // Both the product and the running sum are checked, and on overflow the caller's total is left
    // unwritten.
    if (__builtin_mul_overflow(std::uint64_t{obj[type].cnt}, obj[type].size, &bytes) ||
        __builtin_add_overflow(sum, bytes, &sum))
      return false;
    // A format must take the function name, type, sum, count and size in this order. The sum
    // printed is the running one, not the type's own share.
    if (format != nullptr)
      skarv_print(nullptr, kFpmPrintMask, format, "skarv_config_fpm_values", type,
                  static_cast<unsigned long long>(sum), obj[type].cnt, static_cast<unsigned long long>(obj[type].size));
  }
  *total = sum;
  return true;
}

std::uint32_t FpmPowerOfTwoAtLeast(std::uint32_t value) {
  // 0 and 1 give 1, 512 stays 512 and 600 gives 1024. The loop's second condition stops at the top
  // bit; one more shift would make power 0 and the loop would never end.
  std::uint32_t power = 1;
  while (power < value && power < 0x80000000u) power <<= 1;
  return power;
}

}  // namespace

SKARV_STATUS skarv_sc_parse_fpm_query_buf(const std::uint8_t* buf, SKARV_HMC_INFO* info, SKARV_FPM_LIMITS* limits) {
  const std::uint64_t q0 = FpmWord(buf, 0);
  info->first_sd_index = static_cast<std::uint16_t>(q0 & 0x3FFFu);
  limits->max_sds = static_cast<std::uint32_t>((q0 >> 32) & 0x3FFFu);
  // A provisional figure: skarv_config_fpm_values later replaces it with the count actually
  // needed.
  info->sd_table.sd_cnt = limits->max_sds + info->first_sd_index;
  SKARV_HMC_OBJ_INFO* obj = info->hmc_obj;
  for (std::uint32_t type = 0; type < SKARV_HMC_OBJ_TYPES; ++type) {
    if (type == 5) continue;
    // Word 0 holds the SD range, so types 0 to 4 sit one word later, in words 1 to 5. Type 5 has
    // no word of its own, which puts type 6 and later back on the word of their own number.
    const std::uint64_t word = FpmWord(buf, type < 5 ? type + 1 : type);
    std::uint64_t count = word & 0xFFFFFFFFu;
    if (type == 0) count &= 0x7FFFFu;
    if (type == 1) count &= 0x3FFFFu;
    obj[type].max_cnt = static_cast<std::uint32_t>(count);
    // The byte is a power of two: 9 means 512 bytes. The remainder keeps the shift below 64, where
    // it would otherwise be undefined.
    obj[type].size = std::uint64_t{1} << (((word >> 32) & 0xFFu) % 64);
  }
  // Words 8 and 10 carry a divisor in their high half, the same bits the loop has just read as a
  // size. The sizes stored for these two types are therefore meaningless until
  // skarv_sc_init_iw_hmc overwrites them.
  limits->type8_divisor = static_cast<std::uint32_t>(FpmWord(buf, 8) >> 32);
  limits->type10_divisor = static_cast<std::uint32_t>(FpmWord(buf, 10) >> 32);
  const std::uint64_t q15 = FpmWord(buf, 15);
  limits->hte_multiplier = static_cast<std::uint32_t>((q15 >> 16) & 0xFu);
  limits->type11_factor = static_cast<std::uint32_t>((q15 >> 32) & 0xFFFFu);
  return SKARV_SUCCESS;
}

SKARV_STATUS skarv_sc_parse_fpm_commit_buf(const std::uint8_t* buf, SKARV_HMC_OBJ_INFO* info) {
  for (std::uint32_t type = 0; type < SKARV_HMC_OBJ_TYPES; ++type) {
    const std::uint64_t word = FpmWord(buf, type);
    // Bases come in units of 512 bytes: a high half of 3 means byte offset 1536.
    info[type].base = (word >> 32) * 512;
    const auto count = static_cast<std::uint32_t>(word);
    // A zero count keeps the current one. Type 5 depends on this: it is committed as 0 and keeps
    // its count of 1 if 0 comes back.
    if (count != 0) info[type].cnt = count;
  }
  return SKARV_SUCCESS;
}

SKARV_STATUS skarv_sc_init_iw_hmc(SKARV_DEVICE* dev, std::uint8_t hmc_fn_id) {
  const bool own = hmc_fn_id == dev->hmc_fn_id;
  if (hmc_fn_id >= kFpmMaxFunctionId || (!own && hmc_fn_id < kFpmFirstVfFunctionId)) return SKARV_ERR_INVALID_HMCFN_ID;
  skarv_print(dev, kFpmPrintMask, "hmc_fn_id %u, dev->hmc_fn_id %u\n", hmc_fn_id, dev->hmc_fn_id);
  if (!own) {
    SKARV_VF_DEVICE* vf = skarv_find_vf_dev(dev, hmc_fn_id);
    if (vf == nullptr) {
      skarv_print(dev, kFpmPrintMask, "skarv_sc_init_iw_hmc: incorrect vf_dev\n");
      return SKARV_ERR_BAD_PTR;
    }
    skarv_print(dev, kFpmPrintMask, "vf_dev %p, hmc_info %p, hmc_obj %p\n", static_cast<void*>(vf),
                static_cast<void*>(&vf->hmc_info), static_cast<void*>(vf->hmc_info.hmc_obj));
    FJELK_DMA_MEM* buffer = &dev->vf_fpm_query_buf[vf->vf_slot % SKARV_MAX_VF_DEVICES];
    if (buffer->va == nullptr) {
      const SKARV_STATUS provided = skarv_vf_fpm_buf_hook(dev, static_cast<std::uint8_t>(vf->vf_slot), buffer);
      if (provided != SKARV_SUCCESS) return provided;
    }
    // A VF's FPM values reach the PF only through the host's hooks, which
    // provide no buffer in this system: nothing to parse.
    return SKARV_ERR_NO_CHANNEL;
  }
  SKARV_HMC_INFO* info = dev->hmc_info;
  if (info == nullptr || info->hmc_obj == nullptr || dev->fpm_query_buf == nullptr || dev->cqp == nullptr)
    return SKARV_ERR_BAD_PTR;
  // The signature is what skarv_sc_configure_iw_fpm checks before it accepts this info, so
  // initialisation has to run first.
  info->hmc_fn_id = hmc_fn_id;
  info->signature = SKARV_HMC_SIGNATURE;
  const SKARV_DMA_MEM query = {dev->fpm_query_buf, dev->fpm_query_buf_pa};
  // The buffer is parsed as soon as this returns, so the engine's answer must be in it by then.
  const SKARV_STATUS queried = skarv_sc_query_fpm_values(dev->cqp, 0, info->hmc_fn_id, &query, 1, 1);
  if (queried != SKARV_SUCCESS) return queried;
  (void)skarv_sc_parse_fpm_query_buf(static_cast<const std::uint8_t*>(dev->fpm_query_buf), info, &dev->fpm_limits);
  SKARV_HMC_OBJ_INFO* obj = info->hmc_obj;
  // These must follow the parse, which stores unusable sizes for types 8 and 10 and skips type 5
  // altogether.
  obj[8].size = 4;
  obj[10].size = 4;
  obj[14].size = 8;
  obj[5].size = 8192;
  obj[5].max_cnt = 1;
  return SKARV_SUCCESS;
}

SKARV_STATUS skarv_sc_configure_iw_fpm(SKARV_DEVICE* dev, std::uint8_t hmc_fn_id) {
  if (hmc_fn_id >= kFpmMaxFunctionId) return SKARV_ERR_INVALID_HMCFN_ID;
  const bool own = hmc_fn_id == dev->hmc_fn_id;
  if (!own && hmc_fn_id < kFpmFirstVfFunctionId) return SKARV_ERR_INVALID_HMCFN_ID;
  SKARV_HMC_INFO* info = own ? dev->hmc_info : nullptr;  // VF HMC infos come with the VF devices
  if (info == nullptr || info->signature != SKARV_HMC_SIGNATURE || info->hmc_obj == nullptr ||
      dev->fpm_commit_buf == nullptr)
    return SKARV_ERR_BAD_PTR;
  auto* buf = static_cast<std::uint8_t*>(dev->fpm_commit_buf);
  for (std::uint32_t type = 0; type < SKARV_HMC_OBJ_TYPES; ++type)
    skarv_write_quad(buf, type * 8, info->hmc_obj[type].cnt);
  // Overwrites the count of 1 the loop wrote for type 5; the local count is not changed.
  skarv_write_quad(buf, 5 * 8, 0);
  const SKARV_DMA_MEM commit = {dev->fpm_commit_buf, dev->fpm_commit_buf_pa};
  // The buffer carries the counts out and is then parsed for the bases, so nonzero counts in it
  // replace those chosen.
  const SKARV_STATUS committed = skarv_sc_commit_fpm_values(dev->cqp, 0, info->hmc_fn_id, &commit, 1, own ? 1 : 2);
  if (committed != SKARV_SUCCESS) return committed;
  (void)skarv_sc_parse_fpm_commit_buf(buf, info->hmc_obj);
  skarv_dump_buffer(dev, 0x8000, "COMMIT FPM BUFFER", buf, SKARV_FPM_BUFFER_SIZE);
  return SKARV_SUCCESS;
}

SKARV_STATUS skarv_choose_fpm_counts(SKARV_HMC_INFO* info, const SKARV_FPM_LIMITS* limits_in, std::uint32_t qp_count) {
  SKARV_HMC_OBJ_INFO* obj = info->hmc_obj;
  const SKARV_FPM_LIMITS& limits = *limits_in;
  const SKARV_DEVICE* dev = nullptr;
  // Engine output is checked before it is used in arithmetic: object sizes
  // past 2 GB and zero divisors cannot describe a layout.
  for (std::uint32_t type = 0; type < SKARV_HMC_OBJ_TYPES; ++type)
    if (obj[type].size > kFpmLargestObject) return SKARV_ERR_INVALID_SIZE;
  if (limits.type8_divisor == 0 || limits.type10_divisor == 0) return SKARV_ERR_INVALID_SIZE;

  std::uint64_t total = 0;
  if (!FpmBytesNeeded(obj, nullptr, &total)) return SKARV_ERR_INVALID_SIZE;
  skarv_print(dev, kFpmPrintMask, "%s: FW initial max sd_count[%08lld] first_sd_index[%04d]\n",
              "skarv_config_fpm_values", static_cast<long long>(total / SKARV_HMC_SD_SIZE + 1), info->first_sd_index);
  // Starts from the engine's maxima, so that the limits on types 0 and 1 below compare against
  // them and not against counts from an earlier run.
  for (std::uint32_t type = 0; type < SKARV_HMC_OBJ_TYPES; ++type) obj[type].cnt = obj[type].max_cnt;
  skarv_print(dev, kFpmPrintMask, "%s: brosket var sd count %d where max sd is %d\n", "skarv_config_fpm_values",
              info->sd_table.sd_cnt, limits.max_sds);

  const std::uint32_t wanted = qp_count;
  const std::uint32_t q = qp_count < obj[0].cnt ? qp_count : obj[0].cnt;
  // Only m and p, the counts of types 6 and 14, shrink from pass to pass; the others depend on q
  // and the limits and stay the same.
  std::uint32_t m = 512;
  std::uint32_t p = 0x80000;
  for (;;) {
    obj[0].cnt = q;
    obj[1].cnt = 2 * q < obj[1].cnt ? 2 * q : obj[1].cnt;
    obj[2].cnt = 0;
    const std::uint32_t power = FpmPowerOfTwoAtLeast(q);
    obj[3].cnt = power * limits.hte_multiplier;
    skarv_print(dev, kFpmPrintMask, "%s: brosket  powerof2round[x%04X] hteactual[x%04X]\n", "skarv_config_fpm_values",
                power, q * limits.hte_multiplier);
    obj[4].cnt = obj[4].max_cnt;
    obj[5].cnt = 1;
    obj[6].cnt = m;
    obj[7].cnt = 2 * q;
    obj[8].cnt = obj[7].cnt / limits.type8_divisor;
    obj[9].cnt = 32 * q;
    obj[10].cnt = obj[9].cnt / limits.type10_divisor;
    // One unit per started block of 512 QPs, with an extra one at exact multiples: q of 511 gives
    // 1 unit, 512 gives 2.
    obj[11].cnt = limits.type11_factor * (q / 512 + 1);
    obj[12].cnt = 0;
    obj[13].cnt = 0;
    obj[14].cnt = p;
    if (!FpmBytesNeeded(obj, "%s: i[%04d] bytes_needed[x%08llX] cnt[x%04X] size[x%08llX]\n", &total))
      return SKARV_ERR_INVALID_SIZE;
    // The division rounds down, so 1 covers the remainder, and 10 more are kept as headroom. Bytes
    // filling exactly 3 SDs give 14.
    const std::uint64_t sds = total / SKARV_HMC_SD_SIZE + 1 + 10;
    skarv_print(dev, kFpmPrintMask, "%s: calculated sd_count[%08lld] first_sd_index[%04d]\n",
                "skarv_config_fpm_values", static_cast<long long>(sds), info->first_sd_index);
    if (sds <= limits.max_sds) break;
    // The steps use the requested count, not the clamped q. For 16 QPs m goes 512, 352, 192, 32
    // and stops, while p drops by 16000 per pass to 12288; if that still does not fit, the call
    // fails. From 525 QPs up both steps exceed the starting values, so only one layout is tried. A
    // request for 0 makes both steps 0, with the same result.
    const std::uint64_t m_step = 10ull * wanted;
    const std::uint64_t p_step = 1000ull * wanted;
    const std::uint32_t m_before = m, p_before = p;
    if (m > m_step) m = static_cast<std::uint32_t>(m - m_step);
    if (p > p_step) p = static_cast<std::uint32_t>(p - p_step);
    // A pass that changes no count would repeat forever.
    if (m == m_before && p == p_before) return SKARV_ERR_INVALID_SIZE;
  }
  return SKARV_SUCCESS;
}

SKARV_STATUS skarv_config_fpm_values(SKARV_DEVICE* dev, std::uint32_t qp_count) {
  dev->fpm_limits.signature = SKARV_HMC_SIGNATURE;
  const SKARV_STATUS initialised = skarv_sc_init_iw_hmc(dev, dev->hmc_fn_id);
  if (initialised != SKARV_SUCCESS) {
    skarv_print(dev, kFpmPrintMask, "skarv_sc_init_iw_hmc returned error_code = %d\n", initialised);
    return initialised;
  }
  SKARV_HMC_INFO* info = dev->hmc_info;
  SKARV_HMC_OBJ_INFO* obj = info->hmc_obj;
  std::uint64_t total = 0;
  const SKARV_STATUS chosen = skarv_choose_fpm_counts(info, &dev->fpm_limits, qp_count);
  if (chosen != SKARV_SUCCESS) return chosen;

  const SKARV_STATUS configured = skarv_sc_configure_iw_fpm(dev, dev->hmc_fn_id);
  if (configured != SKARV_SUCCESS) {
    // The register is read only for the trace; the caller still gets the commit's status.
    std::uint32_t code = 0;
    (void)OxaReadMacRegister32(dev->hw->back_adapter, SKARV_PF_CQP_ERROR_CODE, &code);
    skarv_print(dev, kFpmPrintMask, "configure_iw_fpm returned error_cde[x%08X]\n", code);
    return configured;
  }
  // Summed again because the commit's answer may have changed the counts.
  if (!FpmBytesNeeded(obj, "%s i[%04d] bytes_needed[x%08llX] cnt[x%04X] size[x%08llX]\n", &total))
    return SKARV_ERR_INVALID_SIZE;
  const std::uint64_t sd_cnt = total / SKARV_HMC_SD_SIZE + 1;
  // The table also covers the indexes below the first SD, plus one spare: 20 SDs starting at index
  // 4 give 25 entries, though sd_cnt records 20.
  const std::uint64_t entries = sd_cnt + info->first_sd_index + 1;
  // The allocator is given a 32-bit size, so this must be tested before the cast below could cut
  // it short.
  if (entries * sizeof(SKARV_SD_ENTRY) > 0xFFFFFFFFu) return SKARV_ERR_INVALID_SIZE;
  info->sd_table.sd_cnt = static_cast<std::uint32_t>(sd_cnt);
  const SKARV_STATUS allocated =
      skarv_alloc_virt(dev->hw, &info->sd_table.addr, static_cast<std::uint32_t>(entries * sizeof(SKARV_SD_ENTRY)));
  if (allocated != SKARV_SUCCESS) {
    skarv_print(dev, kFpmPrintMask, "%s: failed to allocate memory for sd_entry buffer\n", "skarv_config_fpm_values");
    return allocated;
  }
  info->sd_table.sd_entry = static_cast<SKARV_SD_ENTRY*>(info->sd_table.addr.va);
  return SKARV_SUCCESS;
}
