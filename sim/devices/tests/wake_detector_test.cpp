// The wake-up detector shared by the 1G and 10G models: which status bits a
// frame sets, for the destinations and magic patterns that decide them.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sim/devices/wake_detector.h"

namespace {

const std::uint8_t kStation[6] = {0x02, 0x1F, 0x5A, 0x10, 0x70, 0x00};
const std::uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const std::uint8_t kGroup[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
// It differs from kStation in the last byte alone, so a match that skipped that byte would wrongly
// accept it.
const std::uint8_t kOther[6] = {0x02, 0x1F, 0x5A, 0x10, 0x70, 0x01};

// A 200-byte frame to the destination whose magic pattern (if any) starts at
// `at`, its copy number `broken` (if below 16) one address off.
std::vector<std::uint8_t> Frame(const std::uint8_t* destination, std::size_t at, bool magic, unsigned broken = 16) {
  std::vector<std::uint8_t> f(200, 0x00);
  std::copy(destination, destination + 6, f.begin());
  std::copy(kOther, kOther + 6, f.begin() + 6);
  if (magic) {
    // The pattern is six 0xFF bytes and sixteen 6-byte copies, 102 bytes in all, so `at` may be at
    // most 98 in this 200-byte frame; a larger value would write past the vector.
    std::fill(f.begin() + static_cast<std::ptrdiff_t>(at), f.begin() + static_cast<std::ptrdiff_t>(at + 6), 0xFF);
    for (unsigned c = 0; c < 16; ++c)
      std::copy(c == broken ? kOther : kStation, (c == broken ? kOther : kStation) + 6,
                f.begin() + static_cast<std::ptrdiff_t>(at + 6 + 6 * c));
  }
  return f;
}

TEST(WakeDetector, DestinationAndPatternDecideTheBits) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> frame;
    std::uint32_t bits;
  };
  // The expected values are sums of bits: 0x02 goes with a magic pattern, 0x04 with the station's
  // own address, 0x08 with a group or broadcast destination and 0x10 with broadcast. A broadcast
  // magic packet thus gives 0x02 + 0x08 + 0x10 = 0x1A.
  const Case cases[] = {
      {"broadcast magic packet", Frame(kBroadcast, 14, true), 0x1A},
      {"magic packet to the station", Frame(kStation, 60, true), 0x06},
      {"broadcast without the pattern", Frame(kBroadcast, 0, false), 0x18},
      {"group address", Frame(kGroup, 0, false), 0x08},
      {"another station", Frame(kOther, 0, false), 0x00},
      {"pattern ending at the last byte", Frame(kOther, 200 - 102, true), 0x02},
      {"pattern one byte too long for the frame", [] {
         // The pattern fills bytes 98 to 199, so dropping one byte cuts the sixteenth copy short.
         std::vector<std::uint8_t> f = Frame(kOther, 200 - 102, true);
         f.pop_back();
         return f;
       }(), 0x00},
      {"the last copy another address", Frame(kOther, 14, true, 15), 0x00},
      {"the first copy another address", Frame(kOther, 14, true, 0), 0x00},
      {"the pattern inside the addresses does not count", [] {
         // The broadcast destination doubles as the six sync bytes and the copies follow from byte
         // 6, so a search from byte 0 would find a full pattern. The expected 0x18 leaves 0x02
         // out.
         std::vector<std::uint8_t> f(120, 0);
         std::fill(f.begin(), f.begin() + 6, 0xFF);
         for (unsigned c = 0; c < 16 && 6 + 6 * c + 6 <= f.size(); ++c)
           std::copy(kStation, kStation + 6, f.begin() + 6 + 6 * c);
         return f;
       }(), 0x18},
      {"shorter than two addresses", std::vector<std::uint8_t>(11, 0xFF), 0x00},
      {"the pattern after a longer run of 0xFF bytes", [] {
         // Bytes 20 to 45 are now 0xFF, and just the last six of them are followed by the
         // station's address. A search that gave up after the first six would miss it.
         std::vector<std::uint8_t> f = Frame(kOther, 40, true);
         std::fill(f.begin() + 20, f.begin() + 40, 0xFF);
         return f;
       }(), 0x02},
      {"a sync byte not 0xFF", [] {
         std::vector<std::uint8_t> f = Frame(kOther, 14, true);
         f[17] = 0x00;
         return f;
       }(), 0x00},
      {"the shortest frame with a pattern after the addresses", [] {
         std::vector<std::uint8_t> f = Frame(kOther, 12, true);
         f.resize(12 + 102);
         return f;
       }(), 0x02},
      {"0xFF bytes that start no pattern, then the pattern", [] {
         // The last stray byte lands at 89, directly before the sync bytes at 90.
         std::vector<std::uint8_t> f = Frame(kOther, 90, true);
         for (std::size_t i = 12; i < 90; i += 7) f[i] = 0xFF;
         return f;
       }(), 0x02},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sim::WakeUpBits(c.frame.data(), c.frame.size(), kStation), c.bits);
  }
}

TEST(WakeDetector, NoFrameOrNoStationSetsNoBits) {
  // With both pointers valid this frame gives 0x1A, so each zero below comes from the null
  // argument.
  const std::vector<std::uint8_t> magic = Frame(kBroadcast, 14, true);
  EXPECT_EQ(sim::WakeUpBits(nullptr, magic.size(), kStation), 0u);
  EXPECT_EQ(sim::WakeUpBits(magic.data(), magic.size(), nullptr), 0u);
}

}  // namespace
