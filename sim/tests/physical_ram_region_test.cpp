// Physical RAM regions (firmware tables and the like): every byte from the
// region's first to its last reads and writes its contents, in single
// accesses and in blocks, and nothing just outside a region is backed.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/temp_machine.h"

namespace physical_ram_region_test {

constexpr std::uint64_t kBase = 0x7A000000;  // below the DMA addresses, away from the windows
constexpr std::size_t kSize = 64;

TEST(PhysicalRamRegion, EveryByteFromFirstToLastAndNothingOutside) {
  sim::TempMachine temp(sim::DefaultDescription());
  sim::Machine& m = temp.machine();
  std::vector<std::uint8_t> bytes(kSize);
  for (std::size_t i = 0; i < kSize; ++i) bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
  m.memory.push_back({kBase, bytes});

  struct Case {
    std::uint64_t address;
    unsigned width;
    bool backed;
    std::uint64_t value;  // when backed
  };
  const Case cases[] = {
      {kBase, 1, true, 0xA0},
      {kBase, 4, true, 0xA3A2A1A0},
      {kBase + kSize - 1, 1, true, 0xA0 + kSize - 1},
      {kBase + kSize - 4, 4, true, 0xDFDEDDDCu},
      {kBase - 1, 1, false, 0},
      {kBase - 1, 4, false, 0},
      {kBase + kSize, 1, false, 0},
      {kBase + kSize - 2, 4, false, 0},
  };
  for (const Case& c : cases) {
    std::uint64_t value = 0;
    EXPECT_EQ(m.ReadPhysical(c.address, c.width, &value), c.backed) << std::hex << c.address << " width " << c.width;
    if (c.backed) EXPECT_EQ(value, c.value) << std::hex << c.address;
    EXPECT_EQ(m.IsPhysicalRangeBacked(c.address, c.width), c.backed) << std::hex << c.address;
  }

  EXPECT_TRUE(m.WritePhysical(kBase, 2, 0x1122));
  EXPECT_TRUE(m.WritePhysical(kBase + kSize - 1, 1, 0x33));
  EXPECT_FALSE(m.WritePhysical(kBase + kSize, 1, 0x44));
  std::uint8_t block[kSize] = {};
  ASSERT_TRUE(m.ReadPhysicalBlock(kBase, block, kSize));
  EXPECT_EQ(block[0], 0x22);
  EXPECT_EQ(block[1], 0x11);
  EXPECT_EQ(block[2], 0xA2);
  EXPECT_EQ(block[kSize - 1], 0x33);
  EXPECT_FALSE(m.ReadPhysicalBlock(kBase + 1, block, kSize)) << "a block one byte past the region";
}

}  // namespace physical_ram_region_test
