// Virtual accesses through mappings of BAR windows: the machine keeps the
// route of the last access that reached a BAR, so every change of a mapping
// or a window must reach the next virtual access, and a mapping that spans
// more than one window must reach each of them.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "sim/device_model.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/pci.h"
#include "sim/pci_bus.h"
#include "sim/temp_machine.h"

namespace virtual_route_test {

// Answers a read with its tag, BAR and offset; keeps the last write.
class Tagged : public sim::DeviceModel {
 public:
  explicit Tagged(std::uint64_t tag) : tag_(tag) {}
  std::uint64_t Read(int bar, std::uint64_t offset, unsigned /*width*/) override {
    return tag_ << 32 | static_cast<std::uint64_t>(bar) << 24 | offset;
  }
  void Write(int /*bar*/, std::uint64_t offset, unsigned /*width*/, std::uint64_t value) override {
    last_write_offset = offset;
    last_write_value = value;
  }
  std::uint64_t last_write_offset = ~0ull;
  std::uint64_t last_write_value = 0;

 private:
  std::uint64_t tag_;
};

constexpr std::uint64_t kWindow = 0x1000;

sim::PciFunction* AddTagged(sim::Machine& m, std::uint8_t bus, std::uint64_t tag, std::uint64_t base,
                            std::uint64_t size = kWindow) {
  auto f = std::make_unique<sim::PciFunction>();
  f->bus = bus;
  f->name = "tag" + std::to_string(tag);
  f->config.Set16(0x00, 0x1F5A);
  f->config.Set16(0x02, static_cast<std::uint16_t>(0x7100 + tag));
  f->bars[0] = {sim::BarDescription::Kind::kMemory32, size, false};
  std::array<std::uint64_t, 6> bases{};
  bases[0] = base;
  f->ProgramBars(bases);
  f->model = std::make_shared<Tagged>(tag);
  return m.AddFunction(std::move(f));
}

// The tag and offset a virtual read reaches; 0 when it reaches nothing.
std::uint64_t At(sim::Machine& m, std::uint64_t va, unsigned width = 4) {
  std::uint64_t value = 0;
  return m.ReadVirtual(va, width, &value) ? value : 0;
}

constexpr std::uint64_t Tag(std::uint64_t tag, std::uint64_t offset) { return tag << 32 | offset; }

// A mapping made in one large window that then lies across two adjacent
// windows of two functions (the large one moved away): accesses that
// alternate between them reach each, at its own offset; one across the
// boundary reaches neither; writes go where reads go.
TEST(VirtualRoute, MappingAcrossTwoWindowsReachesEach) {
  sim::TempMachine temp(sim::DefaultDescription());
  sim::Machine& m = temp.machine();
  sim::PciFunction* large = AddTagged(m, 8, 3, 0xC0000000, 2 * kWindow);
  ASSERT_NE(large, nullptr);
  const std::uint64_t va = m.Map(0xC0000800, 0x1000, sim::MappingKind::kProcess);
  ASSERT_NE(va, 0u);
  EXPECT_EQ(At(m, va + 0x800), Tag(3, 0x1000));
  sim::WriteConfig(m, large, 0x10, 4, 0xC0010000);
  sim::PciFunction* low = AddTagged(m, 9, 1, 0xC0000000);
  sim::PciFunction* high = AddTagged(m, 10, 2, 0xC0001000);
  ASSERT_NE(low, nullptr);
  ASSERT_NE(high, nullptr);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(At(m, va), Tag(1, 0x800));
    EXPECT_EQ(At(m, va + 0x7FC), Tag(1, 0xFFC));
    EXPECT_EQ(At(m, va + 0x800), Tag(2, 0));
    EXPECT_EQ(At(m, va + 0xFFC), Tag(2, 0x7FC));
    EXPECT_EQ(At(m, va + 0x7F8, 8), Tag(1, 0xFF8));
    EXPECT_EQ(At(m, va + 0x7FC, 8), 0u) << "a read across the windows' boundary";
    EXPECT_EQ(At(m, va + 0xFFC, 8), 0u) << "a read past the mapping";
  }
  EXPECT_TRUE(m.WriteVirtual(va + 0x10, 4, 0x11));
  EXPECT_TRUE(m.WriteVirtual(va + 0x810, 4, 0x22));
  EXPECT_FALSE(m.WriteVirtual(va + 0xFFE, 4, 0x33));
  auto& low_model = static_cast<Tagged&>(*low->model);
  auto& high_model = static_cast<Tagged&>(*high->model);
  EXPECT_EQ(low_model.last_write_offset, 0x810u);
  EXPECT_EQ(low_model.last_write_value, 0x11u);
  EXPECT_EQ(high_model.last_write_offset, 0x10u);
  EXPECT_EQ(high_model.last_write_value, 0x22u);
}

// A mapping removed and another made at the same virtual address, a BAR
// moved under a mapping and back, windows made to overlap, a function
// removed: the next virtual access follows each change.
TEST(VirtualRoute, NextAccessFollowsEveryChange) {
  sim::TempMachine temp(sim::DefaultDescription());
  sim::Machine& m = temp.machine();
  sim::PciFunction* first = AddTagged(m, 9, 1, 0xC0000000);
  sim::PciFunction* second = AddTagged(m, 10, 2, 0xC0004000);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);

  std::uint64_t va = m.Map(0xC0000000, kWindow, sim::MappingKind::kProcess);
  ASSERT_NE(va, 0u);
  EXPECT_EQ(At(m, va + 0x20), Tag(1, 0x20));
  ASSERT_TRUE(m.Unmap(va, sim::MappingKind::kProcess));
  EXPECT_EQ(At(m, va + 0x20), 0u) << "an unmapped address";
  EXPECT_FALSE(m.WriteVirtual(va + 0x20, 4, 1));
  const std::uint64_t again = m.Map(0xC0004000, kWindow, sim::MappingKind::kProcess);
  ASSERT_EQ(again, va) << "first fit takes the freed range";
  EXPECT_EQ(At(m, va + 0x20), Tag(2, 0x20));

  // The second function's BAR moves away: its old physical range, still
  // mapped, decodes nothing; moved back, it answers again.
  sim::WriteConfig(m, second, 0x10, 4, 0xC0008000);
  EXPECT_EQ(At(m, va + 0x20), 0u);
  second->config.Set32(0x10, 0xC0004000);
  EXPECT_EQ(At(m, va + 0x20), Tag(2, 0x20));

  // The first function's window moved onto the second's: overlapping
  // windows decode in function order.
  sim::WriteConfig(m, first, 0x10, 4, 0xC0004000);
  EXPECT_EQ(At(m, va + 0x20), Tag(1, 0x20));
  sim::WriteConfig(m, first, 0x10, 4, 0xC0000000);
  EXPECT_EQ(At(m, va + 0x20), Tag(2, 0x20));

  // The function goes: nothing answers, and nothing reaches its model.
  ASSERT_TRUE(m.RemoveFunction(second));
  EXPECT_EQ(At(m, va + 0x20), 0u);
  EXPECT_FALSE(m.WriteVirtual(va + 0x20, 4, 1));
}

}  // namespace virtual_route_test
