// Register lookups of the register-file model over many registers in two
// BARs, touched in turns: every access reaches its own register, whatever
// was looked up before it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sim/device_model.h"

namespace {

std::uint32_t ValueFor(int bar, std::uint64_t offset) {
  return static_cast<std::uint32_t>(0x5A000000u | (static_cast<std::uint32_t>(bar) << 20) | offset);
}

TEST(RegisterFileLookups, ManyRegistersInTurnsKeepTheirOwnValues) {
  sim::RegisterFileModel model;
  // Offsets a power of two apart and the same offsets in another BAR: many
  // share the low bits of their offset.
  std::vector<std::uint64_t> offsets;
  for (std::uint64_t k = 0; k < 96; ++k) offsets.push_back(k * 0x100);
  for (std::uint64_t k = 0; k < 32; ++k) offsets.push_back(k * 0x104);
  for (int round = 0; round < 3; ++round) {
    for (std::uint64_t offset : offsets)
      for (int bar : {0, 1}) model.Write(bar, offset, 4, ValueFor(bar, offset) + static_cast<std::uint32_t>(round));
    for (std::uint64_t offset : offsets) {
      for (int bar : {1, 0}) {
        const std::uint32_t want = ValueFor(bar, offset) + static_cast<std::uint32_t>(round);
        ASSERT_EQ(model.Read(bar, offset, 4), want) << "bar " << bar << " offset 0x" << std::hex << offset;
        ASSERT_EQ(model.Peek(bar, offset), want);
        ASSERT_NE(model.Find(bar, offset), nullptr);
        ASSERT_EQ(model.Find(bar, offset)->value, want);
      }
    }
  }
  EXPECT_TRUE(model.misuse().empty());
}

TEST(RegisterFileLookups, ARegisterMadeOrRedefinedAfterBeingReadIsSeen) {
  sim::RegisterFileModel model;
  // Missing: reads 0 and is not found; a Poke makes it.
  EXPECT_EQ(model.Read(0, 0x40, 4), 0u);
  EXPECT_EQ(model.Find(0, 0x40), nullptr);
  model.Poke(0, 0x40, 0x1234);
  EXPECT_EQ(model.Read(0, 0x40, 4), 0x1234u);
  ASSERT_NE(model.Find(0, 0x40), nullptr);

  // A register read plain, then defined with rules: the rules apply.
  model.Write(0, 0x80, 4, 0xFF);
  EXPECT_EQ(model.Read(0, 0x80, 4), 0xFFu);
  sim::RegisterFileModel::Register status;
  status.name = "STATUS";
  status.value = 0x80;
  status.read_only_mask = 0xFF;
  status.on_read = [](std::uint32_t stored) { return stored | 0x100u; };
  model.Define(0, 0x80, status);
  EXPECT_EQ(model.Read(0, 0x80, 4), 0x180u);
  model.Write(0, 0x80, 4, 0x0);
  EXPECT_EQ(model.Peek(0, 0x80), 0x80u);
  ASSERT_EQ(model.misuse().size(), 1u);
}

}  // namespace
