// The module-4 statistics: 19 counters accumulated from the port's counter
// registers, which clear when read; the transmit and receive totals are the
// sums of their halves' increments.
#include <cstring>

#include "sdk/oxa/adapters/module4/dunmo_i.h"

namespace {

struct Source {
  std::uint32_t counter;
  std::uint32_t low;
  std::uint32_t high;  // 0: a 32-bit counter
};

constexpr Source kTransmit[] = {{14, 0x2108, 0x210C}, {18, 0x2118, 0}, {15, 0x2138, 0}};
constexpr Source kReceive[] = {{2, 0x2144, 0x2148}, {9, 0x2154, 0}, {7, 0x217C, 0},
                               {0, 0x2180, 0},      {1, 0x2184, 0}, {10, 0x2188, 0}};
constexpr Source kOthers[] = {{17, 0x2110, 0}, {16, 0x2114, 0}, {3, 0x214C, 0},           {4, 0x2150, 0},
                              {6, 0x2174, 0},  {8, 0x2178, 0},  {5, 0x213C, 0x2140},      {13, 0x2100, 0x2104}};
// Every source register is read once, so none carries counts from before the
// clear into the next statistics (0x2174 and 0x2178 last).
constexpr std::uint32_t kClearOrder[] = {0x2110, 0x2114, 0x214C, 0x2150, 0x213C, 0x2140, 0x2100,
                                         0x2104, 0x2108, 0x210C, 0x2118, 0x2138, 0x2144, 0x2148,
                                         0x2154, 0x217C, 0x2180, 0x2184, 0x2188, 0x2174, 0x2178};
constexpr std::uint32_t kReceiveTotal = 11;
constexpr std::uint32_t kTransmitTotal = 12;

std::uint64_t ReadCounter(OXA_ADAPTER_HANDLE handle, const DUNMO_ADAPTER* dunmo, std::uint32_t index) {
  std::uint32_t value = 0;
  (void)_OxaDunmoReadIndirectRegister(handle, _OxaDunmoPortIndex(dunmo, index), &value);
  return value;
}

// Adds each source's registers to its counter; returns the sum added.
template <std::size_t N>
std::uint64_t Accumulate(OXA_ADAPTER_HANDLE handle, DUNMO_ADAPTER* dunmo, const Source (&sources)[N]) {
  std::uint64_t total = 0;
  for (const Source& s : sources) {
    std::uint64_t value = ReadCounter(handle, dunmo, s.low);
    if (s.high != 0) value += ReadCounter(handle, dunmo, s.high) << 32;
    dunmo->Statistics.Counter[s.counter] += value;
    total += value;
  }
  return total;
}

}  // namespace

OXA_STATUS _OxaDunmoUpdatePacketCounters(OXA_ADAPTER_HANDLE handle, std::uint8_t transmit, std::uint8_t receive) {
  DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  if (dunmo == nullptr) return DUNMO_OXA_INVALID_HANDLE;
  if (transmit) dunmo->Statistics.Counter[kTransmitTotal] += Accumulate(handle, dunmo, kTransmit);
  if (receive) dunmo->Statistics.Counter[kReceiveTotal] += Accumulate(handle, dunmo, kReceive);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaDunmoGetAdapterStatistics(OXA_ADAPTER_HANDLE handle, void* buffer, std::uint32_t length) {
  if (length < DUNMO_STATISTICS_BYTES) return DUNMO_OXA_BUFFER_TOO_SMALL;
  DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  if (dunmo == nullptr) return DUNMO_OXA_INVALID_HANDLE;
  if (buffer == nullptr) return OXA_INVALID_PARAMETER;
  (void)_OxaDunmoUpdatePacketCounters(handle, TRUE, TRUE);
  (void)Accumulate(handle, dunmo, kOthers);
  std::memcpy(buffer, &dunmo->Statistics, DUNMO_STATISTICS_BYTES);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaDunmoClearAdapterStatistics(OXA_ADAPTER_HANDLE handle) {
  DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  if (dunmo == nullptr) return DUNMO_OXA_INVALID_HANDLE;
  for (std::uint32_t index : kClearOrder) (void)ReadCounter(handle, dunmo, index);
  dunmo->Statistics = DUNMO_STATISTICS{};
  return OXA_SUCCESS;
}
