// The statistics of a 1G adapter. Its counter registers clear when read, so
// every read is added into the 64-bit counters of the family record, and the
// whole block (the two failure counts, then the counters) is what the caller
// gets.
#include <cstdint>
#include <cstring>

#include "sdk/oxa/adapters/module0/ombel_api.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/adapters/module0/tolva_i_fifo.h"
#include "sdk/oxa/adapters/module0/tolva_i_regs.h"
#include "sdk/oxa/src/devicestats_i.h"

static_assert(TOLVA_STATISTICS_BLOCK_COUNTERS == 2 + TOLVA_STATISTICS_COUNT);

namespace {

constexpr char kSource[] = "tolva_i_stats";

enum class When : std::uint8_t {
  kAlways,
  kAbove2,           // ids above 2
  kAbove2Not68And69, // ids above 2 but 68 and 69
  kFrom3To59,
  kAbove6,
  kFrom60,
};

// Registers added into counters: `count` counters from `counter` on, one
// register each from `reg` on (4 bytes apart), or one 64-bit counter from a
// low register and the high one after it.
struct CounterRow {
  std::uint32_t counter;
  std::uint32_t reg;
  std::uint32_t count;
  bool wide;
  When when;
};

// Block positions of the packet totals (registers 0x40D0 and 0x40D4).
constexpr std::uint32_t kReceivedPacketsCounter = 42;
constexpr std::uint32_t kTransmittedPacketsCounter = 43;

constexpr CounterRow kCounterRows[] = {
    {2, 0x4008, 1, false, When::kAlways},
    {3, 0x400C, 1, false, When::kAbove2},
    {4, 0x4010, 2, false, When::kAlways},
    {6, 0x4018, 3, false, When::kAlways},
    {9, 0x4028, 1, false, When::kAlways},
    {10, 0x4030, 1, false, When::kAlways},
    {11, 0x4034, 1, false, When::kAbove2Not68And69},
    {12, 0x4038, 1, false, When::kAlways},
    {13, 0x403C, 1, false, When::kFrom3To59},
    {14, 0x4040, 1, false, When::kAlways},
    {15, 0x4048, 1, false, When::kAlways},
    {16, 0x404C, 1, false, When::kAlways},
    {17, 0x4050, 1, false, When::kAlways},
    {18, 0x4054, 1, false, When::kAlways},
    {19, 0x4058, 7, false, When::kAlways},
    {26, 0x4074, 1, false, When::kAlways},
    {27, 0x4078, 2, false, When::kAlways},
    {29, 0x4080, 1, false, When::kAlways},
    {30, 0x4088, 1, true, When::kAlways},
    {31, 0x4090, 1, true, When::kAlways},
    {32, 0x40A0, 5, false, When::kAlways},
    {37, 0x40B4, 3, false, When::kAbove6},
    {40, 0x40C0, 1, true, When::kAlways},
    {41, 0x40C8, 1, true, When::kAlways},
    {44, 0x40D8, 8, false, When::kAlways},
    {52, 0x40F8, 2, false, When::kAbove2},
    {63, 0x402C, 1, false, When::kFrom60},
    {64, 0x403C, 1, false, When::kFrom60},
    {65, 0x4044, 1, false, When::kFrom60},
    {66, 0x40FC, 1, false, When::kFrom60},
    {67, 0x4104, 4, false, When::kFrom60},
    {71, 0x411C, 1, false, When::kFrom60},
    {72, 0x4118, 1, false, When::kFrom60},
    {73, 0x4124, 1, false, When::kFrom60},
    {74, 0x4128, 1, true, When::kFrom60},
    {75, 0x4130, 1, true, When::kFrom60},
    {76, 0x4138, 1, false, When::kFrom60},
};

bool Applies(When when, std::uint64_t id) {
  switch (when) {
    case When::kAlways:
      return true;
    case When::kAbove2:
      return id > 2;
    case When::kAbove2Not68And69:
      return id > 2 && id != 68 && id != 69;
    case When::kFrom3To59:
      return id >= 3 && id <= 59;
    case When::kAbove6:
      return id > 6;
    case When::kFrom60:
      return id >= 60;
  }
  return false;
}

// Counter k of the block (0 and 1 are the failure counts, 42 and 43 the
// received and transmitted packet totals the packet-counter slot keeps).
std::uint64_t& Counter(TOLVA_FAMILY_RECORD* family, std::uint32_t k) {
  if (k == 0) return family->FirstFailureCount;
  if (k == 1) return family->SecondFailureCount;
  if (k == kReceivedPacketsCounter) return family->ReceivedPackets;
  if (k == kTransmittedPacketsCounter) return family->TransmittedPackets;
  return family->Statistics[k - 2];
}

// The packet and failure counts are kept by their own slots; an adapter
// whose table lacks them adds nothing for them here.
void RunCountingSlots(OXA_ADAPTER_STRUCTURE* adapter, OXA_ADAPTER_HANDLE handle) {
  if (const auto packets = _OxaGetOperation<&OXA_ADAPTER_OPERATIONS::UpdatePacketCounters>(adapter->Operations)) {
    (void)packets(handle, TRUE, TRUE);
  }
  if (const auto failures = _OxaGetOperation<&OXA_ADAPTER_OPERATIONS::GetHwStatFailures>(adapter->Operations)) {
    (void)failures(handle);
  }
}

}  // namespace

OXA_STATUS _OxaTolvaGetAdapterStatistics(OXA_ADAPTER_HANDLE handle, void* buffer, std::uint32_t length) {
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(handle, kSource, __LINE__);
  TOLVA_FAMILY_RECORD* family = _OxaTolvaFamily(handle);
  if (adapter == nullptr || family == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  const std::uint64_t id = _OxaTolvaMacId(handle);
  RunCountingSlots(adapter, handle);
  for (const CounterRow& row : kCounterRows) {
    if (!Applies(row.when, id)) continue;
    if (row.wide) {
      const std::uint64_t low = _OxaTolvaRead32(handle, row.reg);
      Counter(family, row.counter) += low + (static_cast<std::uint64_t>(_OxaTolvaRead32(handle, row.reg + 4)) << 32);
      continue;
    }
    for (std::uint32_t k = 0; k < row.count; ++k) Counter(family, row.counter + k) += _OxaTolvaRead32(handle, row.reg + 4 * k);
  }
  // The counters have advanced whatever the caller's buffer.
  if (buffer == nullptr) return OXA_INVALID_PARAMETER;
  if (length < TOLVA_STATISTICS_BLOCK_BYTES) return TOLVA_OXA_BUFFER_TOO_SMALL;
  std::uint64_t block[TOLVA_STATISTICS_BLOCK_COUNTERS];
  for (std::uint32_t k = 0; k < TOLVA_STATISTICS_BLOCK_COUNTERS; ++k) block[k] = Counter(family, k);
  std::memcpy(buffer, block, sizeof block);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaClearAdapterStatistics(OXA_ADAPTER_HANDLE handle) {
  TOLVA_FAMILY_RECORD* family = _OxaTolvaFamily(handle);
  if (_OxaGetValidAdapterStructure(handle, kSource, __LINE__) == nullptr || family == nullptr) {
    return TOLVA_OXA_INVALID_HANDLE;
  }
  ombel_clear_hw_cntrs(&family->Hw);
  for (std::uint32_t k = 0; k < TOLVA_STATISTICS_BLOCK_COUNTERS; ++k) Counter(family, k) = 0;
  return OXA_SUCCESS;
}
