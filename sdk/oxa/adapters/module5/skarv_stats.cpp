// The protocol engine's statistics counters: register offsets per
// function, first readings, and totals that add each counter's movement
// since the last reading (a counter read below its last value wrapped).
#include "sdk/oxa/adapters/module5/skarv.h"

namespace {

// The position in this table is the counter number callers pass. These registers are 4 bytes apart
// from one function index to the next, the 64-bit ones 8 bytes.
constexpr std::uint32_t kStatsBase32[SKARV_PESTAT_COUNTERS32] = {0x10600, 0x10700, 0x12E00, 0x11200, 0x11300,
                                                                 0x12F00, 0x13600, 0x13200, 0x13300};
// Counter 15 has no register of its own: offset 0 keeps it a counter whose
// reading never moves (see StatsRegister).
constexpr std::uint32_t kStatsBase64[SKARV_PESTAT_COUNTERS64] = {
    0x10200, 0x10400, 0x10800, 0x10C00, 0x11A00, 0x11C00, 0x11E00, 0x12200, 0x10E00,
    0x11000, 0x11400, 0x11800, 0x12400, 0x12600, 0x12800, 0,       0x13000, 0x13400,
    0x13E00, 0x14000, 0x13C00, 0x14400, 0x14600, 0x14200, 0x14800, 0x14A00};

// This table is copied into each record by skarv_device_init_pestat.
const SKARV_PESTAT_OPS kStatsOps = {skarv_pestat_init, skarv_pestat_update32, skarv_pestat_update64,
                                    skarv_pestat_read_all, skarv_pestat_refresh_all};

// The entry is a position in the combined arrays, 32-bit counters first, and wide must match the
// half it falls in. A missing register or an unmapped adapter reads as 0.
std::uint64_t StatsRead(const SKARV_PESTAT* pestat, std::uint32_t entry, bool wide) {
  const std::uint32_t offset = pestat->offsets[entry];
  if (offset == 0 || pestat->hw == nullptr || pestat->hw->hw_addr == nullptr) return 0;
  if (wide) {
    std::uint64_t value = 0;
    skarv_read_quad(pestat->hw->hw_addr, offset, &value);
    return value;
  }
  std::uint32_t value = 0;
  skarv_read_dword(pestat->hw->hw_addr, offset, &value);
  return value;
}

// Reads, adds and stores without taking a lock, so updates of one record have to be serialised by
// the caller.
void StatsUpdate(SKARV_PESTAT* pestat, std::uint32_t entry, bool wide, std::uint64_t* total) {
  const std::uint64_t now = StatsRead(pestat, entry, wide);
  const std::uint64_t last = pestat->last[entry];
  // With a last reading of 100 and a new one of 130 the total grows by 30. If the new reading is
  // 20, the total grows by 20.
  pestat->totals[entry] += now < last ? now : now - last;
  pestat->last[entry] = now;
  if (total != nullptr) *total = pestat->totals[entry];
}

}  // namespace

// Fills in just the signature and the operations. The offsets and first readings still have to be
// set by skarv_pestat_init before an update means anything.
std::uint32_t skarv_device_init_pestat(SKARV_PESTAT* pestat) {
  pestat->signature = SKARV_PESTAT_SIGNATURE;
  pestat->ops = kStatsOps;
  return 0;
}

// Offsets are computed before the first readings, since StatsRead looks them up. For a PF with
// index 2, 32-bit counter 0 lands at 0x10600 + 8 = 0x10608 and 64-bit counter 0 at 0x10200 + 16 =
// 0x10210. The totals are not cleared here.
void skarv_pestat_init(SKARV_PESTAT* pestat, std::uint8_t index, SKARV_HW* hw, std::uint8_t is_pf) {
  pestat->hw = hw;
  const std::uint32_t vf = is_pf != 0 ? 0 : SKARV_PESTAT_VF_OFFSET;
  for (std::uint32_t k = 0; k < SKARV_PESTAT_COUNTERS32; ++k)
    pestat->offsets[k] = kStatsBase32[k] + vf + 4u * index;
  for (std::uint32_t k = 0; k < SKARV_PESTAT_COUNTERS64; ++k)
    pestat->offsets[SKARV_PESTAT_COUNTERS32 + k] = kStatsBase64[k] == 0 ? 0 : kStatsBase64[k] + vf + 8u * index;
  // The first readings become the baseline, so what the registers held before this call is not
  // added to the totals.
  for (std::uint32_t k = 0; k < SKARV_PESTAT_COUNTERS64; ++k)
    pestat->last[SKARV_PESTAT_COUNTERS32 + k] = StatsRead(pestat, SKARV_PESTAT_COUNTERS32 + k, true);
  for (std::uint32_t k = 0; k < SKARV_PESTAT_COUNTERS32; ++k) pestat->last[k] = StatsRead(pestat, k, false);
}

// An out-of-range counter returns without touching *total, so the caller's variable keeps its old
// value. A null total is allowed and just updates the record.
void skarv_pestat_update32(SKARV_PESTAT* pestat, std::uint32_t counter, std::uint64_t* total) {
  if (counter >= SKARV_PESTAT_COUNTERS32) return;
  StatsUpdate(pestat, counter, false, total);
}

void skarv_pestat_update64(SKARV_PESTAT* pestat, std::uint32_t counter, std::uint64_t* total) {
  if (counter >= SKARV_PESTAT_COUNTERS64) return;
  // 64-bit counters are numbered from 0 by callers but stored after the 32-bit ones, hence the
  // shift.
  StatsUpdate(pestat, SKARV_PESTAT_COUNTERS32 + counter, true, total);
}

// The output array needs room for both groups, 32-bit counters first, in the same order as the
// record's own arrays.
void skarv_pestat_read_all(SKARV_PESTAT* pestat, std::uint64_t* totals) {
  for (std::uint32_t k = 0; k < SKARV_PESTAT_COUNTERS32; ++k) skarv_pestat_update32(pestat, k, &totals[k]);
  for (std::uint32_t k = 0; k < SKARV_PESTAT_COUNTERS64; ++k)
    skarv_pestat_update64(pestat, k, &totals[SKARV_PESTAT_COUNTERS32 + k]);
}

void skarv_pestat_refresh_all(SKARV_PESTAT* pestat) {
  // Just the copies are thrown away; the totals and last readings inside the record still advance.
  std::uint64_t discarded[SKARV_PESTAT_COUNTERS];
  skarv_pestat_read_all(pestat, discarded);
}
