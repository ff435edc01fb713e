/*
 * Compares the destination address with the broadcast, group and station cases, then searches the
 * rest of the frame for a magic packet. The bits are independent, so one frame can set several.
 */
#include "sim/devices/wake_detector.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {
constexpr std::size_t kAddressBytes = 6;
constexpr std::size_t kSyncBytes = 6;
constexpr std::size_t kCopies = 16;
constexpr std::size_t kPatternBytes = kSyncBytes + kCopies * kAddressBytes;

bool AllOnes(const std::uint8_t* p, std::size_t n) {
  return std::all_of(p, p + n, [](std::uint8_t b) { return b == 0xFF; });
}

bool MagicAt(const std::uint8_t* p, const std::uint8_t* station) {
  if (!AllOnes(p, kSyncBytes)) return false;
  for (std::size_t copy = 0; copy < kCopies; ++copy)
    if (!std::equal(station, station + kAddressBytes, p + kSyncBytes + copy * kAddressBytes)) return false;
  return true;
}
}  // namespace

std::uint32_t WakeUpBits(const std::uint8_t* frame, std::size_t n, const std::uint8_t* station) {
  // Frames shorter than the two addresses report nothing.
  if (frame == nullptr || station == nullptr || n < 2 * kAddressBytes) return 0;
  std::uint32_t bits = 0;
  if (AllOnes(frame, kAddressBytes)) bits |= kWakeBroadcast;
  if ((frame[0] & 1) != 0) bits |= kWakeMulticast;
  if (std::equal(station, station + kAddressBytes, frame)) bits |= kWakeExact;
  // A pattern starts with a 0xFF byte: only those offsets are tried (every
  // received frame passes here, most of it holding few such bytes).
  for (std::size_t at = 2 * kAddressBytes; at + kPatternBytes <= n; ++at) {
    // The length covers only starts where all 102 pattern bytes still fit: a 114-byte frame leaves
    // just offset 12.
    const void* sync = std::memchr(frame + at, 0xFF, n - kPatternBytes + 1 - at);
    if (sync == nullptr) break;
    // After a failed match the search resumes one byte on, so in a run of seven 0xFF bytes the
    // second start is tried too.
    at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(sync) - frame);
    if (MagicAt(frame + at, station)) {
      bits |= kWakeMagic;
      break;
    }
  }
  return bits;
}

}  // namespace sim
