// Sulvek's receive pools: with pooling on (0x581C bit 0) a frame that
// matched a receive address goes to its pool's queue, the pool being bits
// 21:18 of the address's high word. In the multi-class layout the class's
// queues start at 8 x class, so pool p of class t is queue p + 8t. The fault
// knob "ignored" leaves every frame on pool 0's queue.
#include <algorithm>
#include <cstdint>

#include "sim/devices/varn_datapath.h"

namespace sim {

namespace {

constexpr std::uint32_t kVarnPoolsControl = 0x581C;
constexpr std::uint32_t kVarnPoolsOn = 1u;
constexpr std::uint32_t kVarnPoolsAddressHigh = 0x5404;  // + 8 x entry, entries 0-15
constexpr std::uint32_t kVarnPoolsEntries = 16;
constexpr unsigned kVarnPoolsShift = 18;
constexpr std::uint32_t kVarnPoolsMask = 0xF;

}  // namespace

std::uint32_t VarnDatapath::SulvekPoolQueue(std::uint32_t q, int entry) {
  if (config_.sulvek_pool_ignored || entry < 0 || static_cast<std::uint32_t>(entry) >= kVarnPoolsEntries) return q;
  if ((host_.peek(kVarnPoolsControl) & kVarnPoolsOn) == 0) return q;
  const std::uint32_t high = host_.peek(kVarnPoolsAddressHigh + 8 * static_cast<std::uint32_t>(entry));
  const std::uint32_t pool = (high >> kVarnPoolsShift) & kVarnPoolsMask;
  return std::min(q + pool, kQueues - 1);
}

}  // namespace sim
