// The factory images' module filler against the byte rule it stands for:
// byte i is first + 13 * i + (i >> 9), for every start value and for sizes
// that end inside, at and past the 512-byte runs; nothing past the size is
// written.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sim/devices/pattern_fill.h"

namespace {

TEST(StepPattern, EveryByteFollowsTheRuleAndNothingPastTheSizeIsWritten) {
  for (const std::uint32_t size : {0u, 1u, 13u, 511u, 512u, 513u, 1024u, 256u * 512u + 77u}) {
    for (unsigned first = 0; first < 256; first += (size > 4096 ? 51 : 1)) {
      std::vector<std::uint8_t> out(size + 8, 0xEE);
      sim::FillStepPattern(out.data(), size, static_cast<std::uint8_t>(first));
      for (std::uint32_t i = 0; i < size; ++i) {
        const auto want = static_cast<std::uint8_t>(first + 13u * i + (i >> 9));
        ASSERT_EQ(out[i], want) << "size " << size << " first " << first << " byte " << i;
      }
      for (std::uint32_t i = size; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << "size " << size << " byte " << i;
    }
  }
}

}  // namespace
