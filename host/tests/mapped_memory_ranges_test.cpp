// Which ranges the SDK's copies and fills must take through the mapped-memory
// accessors: any range with a byte in the window of simulated mappings, one
// that only starts or only ends there included; nothing for an empty range
// or a null address.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "host/mapped_memory.h"
#include "sim/mapping_window.h"

namespace {

TEST(MappedAccessNeeded, RangesAtBothEdgesOfTheWindow) {
  const std::uintptr_t begin = sim::MappingWindowBase();
  ASSERT_NE(begin, 0u);
  const std::uintptr_t end = begin + static_cast<std::uintptr_t>(sim::MappingWindowSize());
  struct Case {
    const char* name;
    std::uintptr_t address;
    std::uint64_t count;
    bool needed;
  };
  const Case cases[] = {
      {"ends just below the window", begin - 8, 8, false},
      {"starts below, ends inside", begin - 4, 8, true},
      {"first byte of the window", begin, 1, true},
      {"inside", begin + 0x1000, 64, true},
      {"starts inside, ends past the window", end - 4, 8, true},
      {"last byte of the window", end - 1, 1, true},
      {"starts at the window's end", end, 8, false},
      {"empty range inside", begin + 0x1000, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::IsMappedAccessNeeded(reinterpret_cast<const void*>(c.address), c.count), c.needed) << c.name;
  }
  EXPECT_FALSE(host::IsMappedAccessNeeded(nullptr, 8));
}

}  // namespace

// Copies and fills move exactly the bytes asked, at any alignment and length
// (dword steps where both sides are aligned, bytes elsewhere), and touch
// nothing around them.
TEST(MappedCopyAndFill, ExactlyTheRangeAtEveryAlignment) {
  for (std::size_t from = 0; from < 4; ++from) {
    for (std::size_t to = 0; to < 4; ++to) {
      for (std::uint64_t count : {0u, 1u, 3u, 4u, 5u, 8u, 11u}) {
        std::uint8_t source[32];
        std::uint8_t copied[32];
        std::uint8_t filled[32];
        for (std::size_t i = 0; i < 32; ++i) {
          source[i] = static_cast<std::uint8_t>(0x40 + i);
          copied[i] = 0xAA;
          filled[i] = 0xAA;
        }
        host::CopyMapped(copied + 8 + to, source + 8 + from, count);
        host::FillMapped(filled + 8 + to, 0x5C, count);
        for (std::size_t i = 0; i < 32; ++i) {
          const bool inside = i >= 8 + to && i < 8 + to + count;
          const std::uint8_t want_copy = inside ? source[i - to + from] : 0xAA;
          const std::uint8_t want_fill = inside ? 0x5C : 0xAA;
          ASSERT_EQ(copied[i], want_copy) << "from +" << from << " to +" << to << " count " << count << " byte " << i;
          ASSERT_EQ(filled[i], want_fill) << "to +" << to << " count " << count << " byte " << i;
        }
      }
    }
  }
}
