// The 10G physical function's hardware statistics: 200 accumulated 64-bit
// counters in the family record. The controller's counters clear when read,
// so every reading is added to its counter; clearing reads the hardware
// counters and zeroes the block. Sulvek (other than revision 0) has its own
// register map; every other MAC type takes the general one.
#include <cstring>
#include <span>

#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/adapters/module3/varn_i_link.h"
#include "sdk/oxa/src/devicephy_i.h"
#include "sdk/oxa/src/devicestats_i.h"

namespace {

// Two reader functions and one clearing function share a single statistics block in the family
// record. A reader first passes Begin, then adds register readings to Counter, mostly by walking
// Row tables through Accumulate, and ends in Finish, which copies the whole block out. The block
// holds running totals, so a reader changes state even if its caller drops the result. Both
// readers fill the same indexes from different registers, which keeps the layout the caller sees
// the same across MAC types.
constexpr const char kSource[] = "varn_i_stats";

// index, register, count, register step between consecutive indexes.
struct Row {
  // The row {91, 0x1030, 16, 0x40} adds registers 0x1030, 0x1070 and so on up to 0x13F0 to
  // Counter[91] through Counter[106]. Single-register rows carry step 0 because the step is never
  // applied to them.
  std::uint32_t index, offset, count, step;
};

// Rows both variants share (Sulvek reads its missed-packet rows first).
constexpr Row kCommonHead[] = {
    {1, 0x4004, 1, 0}, {2, 0x4008, 1, 0}, {3, 0x4010, 1, 0},
};
// Indexes 17, 19, 28-35 and 44-51 are left out on purpose: the flow-control rows of the chosen
// variant fill them.
constexpr Row kCommonTail[] = {
    {13, 0x4034, 1, 0},  {14, 0x4038, 1, 0},  {15, 0x4040, 1, 0}, {16, 0x3F60, 1, 0},
    {18, 0x3F68, 1, 0},  {20, 0x3F00, 8, 4},  {36, 0x3F20, 8, 4}, {52, 0x405C, 6, 4},
};
constexpr Row kSulvekFlowControl[] = {{17, 0xCF60, 1, 0}, {19, 0xCF68, 1, 0}, {28, 0xCF00, 8, 4}, {44, 0xCF20, 8, 4}};
constexpr Row kGeneralFlowControl[] = {{17, 0x41A4, 1, 0}, {19, 0x41A8, 1, 0}, {28, 0x4140, 8, 4}, {44, 0x4160, 8, 4}};
// Index 79 is missing here because the two readers take it at different widths; each adds it by
// itself before walking these rows.
constexpr Row kAfterGoodPackets[] = {
    {64, 0x3FC0, 8, 4}, {72, 0x40A4, 6, 4}, {78, 0xCF90, 1, 0}, {82, 0x40D8, 8, 4}, {90, 0x4120, 1, 0},
    {91, 0x1030, 16, 0x40}, {107, 0x6030, 16, 0x40}, {123, 0x1034, 16, 0x40},
};

std::uint64_t Rd64(OXA_ADAPTER_HANDLE handle, std::uint32_t low, std::uint32_t high) {
  // The separate statement fixes the order, low half before high half. The high half is widened
  // before the shift, since shifting a 32-bit value by 32 is undefined. Low 5 and high 1 give
  // 0x100000005.
  const std::uint64_t l = VarnRead32(handle, low);
  return l | std::uint64_t{VarnRead32(handle, high)} << 32;
}

void Accumulate(OXA_ADAPTER_HANDLE handle, VARN_STATISTICS& s, std::span<const Row> rows) {
  for (const Row& r : rows)
    for (std::uint32_t i = 0; i < r.count; ++i) s.Counter[r.index + i] += VarnRead32(handle, r.offset + r.step * i);
}

// The checks both variants make before the registers.
OXA_STATUS Begin(OXA_ADAPTER_HANDLE handle, std::uint32_t length, VARN_ADAPTER** family) {
  // The size test stands before any register read, so a buffer that is too short does not use up
  // readings that clear on read.
  if (length < sizeof(VARN_STATISTICS)) return VARN_OXA_BUFFER_TOO_SMALL;
  if (_OxaGetValidAdapterStructure(handle, kSource, __LINE__) == nullptr) return VARN_OXA_INVALID_HANDLE;
  *family = _OxaVarnAdapter(handle);
  if (*family == nullptr) return VARN_OXA_INVALID_HANDLE;
  (void)OxaUpdatePacketCounters(handle, TRUE, TRUE);
  (void)OxaGetHwStatFailures(handle);
  return OXA_SUCCESS;
}

OXA_STATUS Finish(const VARN_ADAPTER* family, void* buffer) {
  // A null buffer is refused only here, after the registers were read. Nothing is lost by that:
  // the readings are already in the block and the next good call reports them.
  if (buffer == nullptr) return OXA_INVALID_PARAMETER;
  std::memcpy(buffer, &family->Statistics, sizeof family->Statistics);
  return OXA_SUCCESS;
}

// Joins two 16-bit PHY registers into one count, with the mask dropping high-half bits that are
// not part of it. Low 0x1234 and high 0xFFE2 under mask 0x1F give 0x21234. Both halves start at
// zero because the read results are ignored.
std::uint64_t PhyCounter(OXA_ADAPTER_HANDLE handle, std::uint32_t low, std::uint32_t high, std::uint16_t high_mask) {
  std::uint16_t l = 0;
  std::uint16_t h = 0;
  (void)OxaReadPhyRegister16Ex(handle, 3, low, &l);
  (void)OxaReadPhyRegister16Ex(handle, 3, high, &h);
  return l + (std::uint64_t{static_cast<std::uint16_t>(h & high_mask)} << 16);
}

}  // namespace

OXA_STATUS _OxaVarnGetAdapterStatisticsSulvek(OXA_ADAPTER_HANDLE handle, void* buffer, std::uint32_t length) {
  VARN_ADAPTER* family = nullptr;
  const OXA_STATUS status = Begin(handle, length, &family);
  if (status != OXA_SUCCESS) return status;
  VARN_STATISTICS& s = family->Statistics;
  // Missed packets per packet buffer first: the good-packet count gives them back.
  std::uint64_t missed = 0;
  for (std::uint32_t i = 0; i < 8; ++i) {
    // The reading is kept in a local because it is needed twice, for its own counter and for the
    // sum, and a second read would find the register cleared.
    const std::uint32_t reading = VarnRead32(handle, 0x3FA0 + 4 * i);
    s.Counter[5 + i] += reading;
    missed += reading;
  }
  s.Counter[4] += missed;
  Accumulate(handle, s, kCommonHead);
  Accumulate(handle, s, kCommonTail);
  Accumulate(handle, s, kSulvekFlowControl);
  s.Counter[58] += VarnRead32(handle, 0x4074);
  // The missed packets of this call are taken out of the running total. The test keeps the
  // unsigned counter from wrapping: a total of 1050 with 8 missed becomes 1042, while a total of 3
  // with 8 missed stays 3.
  if (s.Counter[58] >= missed) s.Counter[58] -= missed;
  const std::uint32_t broadcast = VarnRead32(handle, 0x4078);
  s.Counter[59] += broadcast;
  s.Counter[60] += VarnRead32(handle, 0x407C);
  // Broadcast packets are also contained in this register's count, so this call's broadcast
  // reading is taken out again, under the same guard against wrapping.
  if (s.Counter[60] >= broadcast) s.Counter[60] -= broadcast;
  s.Counter[61] += VarnRead32(handle, 0x4080);
  // This variant takes only the register at 0x408C as a 32-bit count, where the general reader
  // combines 0x4088 and 0x408C. The same holds for the next counter and for index 79.
  s.Counter[62] += VarnRead32(handle, 0x408C);
  s.Counter[63] += VarnRead32(handle, 0x4094);
  s.Counter[79] += VarnRead32(handle, 0x40C4);
  Accumulate(handle, s, kAfterGoodPackets);
  for (std::uint32_t q = 0; q < 16; ++q) s.Counter[139 + q] += VarnRead32(handle, 0x6034 + 0x40 * q);
  return Finish(family, buffer);
}

OXA_STATUS _OxaVarnGetAdapterStatistics(OXA_ADAPTER_HANDLE handle, void* buffer, std::uint32_t length) {
  VARN_ADAPTER* family = nullptr;
  const OXA_STATUS status = Begin(handle, length, &family);
  if (status != OXA_SUCCESS) return status;
  VARN_STATISTICS& s = family->Statistics;
  const std::uint64_t m = _OxaVarnMacType(handle);
  Accumulate(handle, s, kCommonHead);
  for (std::uint32_t i = 0; i < 8; ++i) s.Counter[5 + i] += VarnRead32(handle, 0x3FA0 + 4 * i);
  Accumulate(handle, s, kCommonTail);
  Accumulate(handle, s, kGeneralFlowControl);
  s.Counter[58] += VarnRead32(handle, 0x4074);
  s.Counter[59] += VarnRead32(handle, 0x4078);
  s.Counter[60] += VarnRead32(handle, 0x407C);
  s.Counter[61] += VarnRead32(handle, 0x4080);
  s.Counter[62] += Rd64(handle, 0x4088, 0x408C);
  s.Counter[63] += Rd64(handle, 0x4090, 0x4094);
  s.Counter[79] += Rd64(handle, 0x40C0, 0x40C4);
  Accumulate(handle, s, kAfterGoodPackets);
  for (std::uint32_t q = 0; q < 16; ++q) {
    // For queue 3 the Sulvek address is 0x60F4 and the other one 0x8718. The Sulvek case is needed
    // because this reader tests the MAC type itself and can run on that type too.
    s.Counter[139 + q] += VarnRead32(handle, m == VARN_OXA_MAC_SULVEK ? 0x6034 + 0x40 * q : 0x8700 + 8 * q);
  }
  // These two counts come from PHY registers instead of MAC registers, so they are limited to
  // Yarvel on an ordinary platform; elsewhere both counters keep their value.
  if (m == VARN_OXA_MAC_YARVEL && !family->SpecialPlatform) {
    s.Counter[194] += PhyCounter(handle, 59424, 59425, 0xFFFF);
    s.Counter[195] += PhyCounter(handle, 59408, 59409, 0x1F);
  }
  return Finish(family, buffer);
}

OXA_STATUS _OxaVarnClearAdapterStatistics(OXA_ADAPTER_HANDLE handle) {
  if (_OxaGetValidAdapterStructure(handle, kSource, __LINE__) == nullptr) return VARN_OXA_INVALID_HANDLE;
  VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  if (family == nullptr) return VARN_OXA_INVALID_HANDLE;
  (void)varn_clear_hw_cntrs(&family->Hw);
  // Only the statistics member is zeroed; the rest of the family record must survive. This happens
  // whatever the hardware step before it returned.
  std::memset(&family->Statistics, 0, sizeof family->Statistics);
  return OXA_SUCCESS;
}
