// Virtual accesses that go in turn through several mappings of BAR windows
// (a status register and a flash window, say): the machine keeps the routes
// of the latest few, and each must follow its own mapping and window, and
// be dropped when any mapping or window changes, whether or not it was the
// route used last.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/device_model.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/pci.h"
#include "sim/pci_bus.h"
#include "sim/temp_machine.h"

namespace virtual_route_kept_test {

// Answers a read with its tag, BAR and offset; counts the writes it takes.
class Tagged : public sim::DeviceModel {
 public:
  explicit Tagged(std::uint64_t tag) : tag_(tag) {}
  std::uint64_t Read(int bar, std::uint64_t offset, unsigned /*width*/) override {
    return tag_ << 32 | static_cast<std::uint64_t>(bar) << 24 | offset;
  }
  void Write(int /*bar*/, std::uint64_t offset, unsigned /*width*/, std::uint64_t value) override {
    writes.push_back({offset, value});
  }
  std::vector<std::array<std::uint64_t, 2>> writes;

 private:
  std::uint64_t tag_;
};

constexpr std::uint64_t kWindow = 0x1000;

sim::PciFunction* AddTagged(sim::Machine& m, std::uint8_t bus, std::uint64_t tag, std::uint64_t base) {
  auto f = std::make_unique<sim::PciFunction>();
  f->bus = bus;
  f->name = "kept" + std::to_string(tag);
  f->config.Set16(0x00, 0x1F5A);
  f->config.Set16(0x02, static_cast<std::uint16_t>(0x7200 + tag));
  f->bars[0] = {sim::BarDescription::Kind::kMemory32, kWindow, false};
  std::array<std::uint64_t, 6> bases{};
  bases[0] = base;
  f->ProgramBars(bases);
  f->model = std::make_shared<Tagged>(tag);
  return m.AddFunction(std::move(f));
}

std::uint64_t At(sim::Machine& m, std::uint64_t va) {
  std::uint64_t value = 0;
  return m.ReadVirtual(va, 4, &value) ? value : 0;
}

constexpr std::uint64_t Tag(std::uint64_t tag, std::uint64_t offset) { return tag << 32 | offset; }

struct Fixture {
  sim::TempMachine temp{sim::DefaultDescription()};
  sim::Machine& m = temp.machine();
  std::vector<sim::PciFunction*> functions;
  std::vector<std::uint64_t> mappings;  // one per function, its whole window
  // Functions 1..count, each window mapped once.
  explicit Fixture(int count) {
    for (int i = 1; i <= count; ++i) {
      sim::PciFunction* f = AddTagged(m, static_cast<std::uint8_t>(20 + i), static_cast<std::uint64_t>(i),
                                      0xC0000000ull + static_cast<std::uint64_t>(i) * 0x10000);
      functions.push_back(f);
      mappings.push_back(f == nullptr ? 0 : m.Map(0xC0000000ull + static_cast<std::uint64_t>(i) * 0x10000, kWindow,
                                                  sim::MappingKind::kProcess));
    }
  }
};

// Mappings taken in turn, more of them than routes are kept: every access,
// read or write, reaches its own function at its own offset, in each order.
TEST(VirtualRouteKept, MappingsInTurnReachTheirOwnWindows) {
  for (const int count : {2, 3, 6}) {
    Fixture fx(count);
    for (int i = 0; i < count; ++i) {
      ASSERT_NE(fx.functions[i], nullptr);
      ASSERT_NE(fx.mappings[i], 0u);
    }
    for (int round = 0; round < 3; ++round) {
      for (int k = 0; k < 2 * count; ++k) {
        // Forwards, then a back-and-forth between neighbours.
        const int i = round == 1 ? (k / 2 + k % 2) % count : k % count;
        const std::uint64_t offset = 0x10u * static_cast<std::uint64_t>(k + 1);
        EXPECT_EQ(At(fx.m, fx.mappings[i] + offset), Tag(static_cast<std::uint64_t>(i + 1), offset))
            << count << " mappings, round " << round << ", access " << k;
      }
    }
    for (int i = 0; i < count; ++i)
      EXPECT_TRUE(fx.m.WriteVirtual(fx.mappings[i] + 0x40, 4, 0x100u + static_cast<std::uint64_t>(i)));
    for (int i = 0; i < count; ++i) {
      const auto& writes = static_cast<Tagged&>(*fx.functions[i]->model).writes;
      ASSERT_EQ(writes.size(), 1u) << "function " << i + 1;
      EXPECT_EQ(writes[0][0], 0x40u);
      EXPECT_EQ(writes[0][1], 0x100u + static_cast<std::uint64_t>(i));
    }
  }
}

// A route kept but not used last goes stale with every change: the window
// under it moved away, the mapping under it removed and the range given to
// another window, its function removed.
TEST(VirtualRouteKept, ARouteNotUsedLastFollowsEveryChange) {
  Fixture fx(3);
  sim::Machine& m = fx.m;
  for (int i = 0; i < 3; ++i) ASSERT_NE(fx.mappings[i], 0u);
  const std::uint64_t a = fx.mappings[0];
  const std::uint64_t b = fx.mappings[1];
  const std::uint64_t c = fx.mappings[2];
  // Both routes kept, the second used last.
  EXPECT_EQ(At(m, a + 0x8), Tag(1, 0x8));
  EXPECT_EQ(At(m, b + 0x8), Tag(2, 0x8));

  // The first window moves: its old range, still mapped, decodes nothing.
  sim::WriteConfig(m, fx.functions[0], 0x10, 4, 0xD0000000);
  EXPECT_EQ(At(m, a + 0x8), 0u);
  EXPECT_FALSE(m.WriteVirtual(a + 0x8, 4, 1));
  EXPECT_TRUE(static_cast<Tagged&>(*fx.functions[0]->model).writes.empty());
  EXPECT_EQ(At(m, b + 0xC), Tag(2, 0xC));
  sim::WriteConfig(m, fx.functions[0], 0x10, 4, 0xC0010000);
  EXPECT_EQ(At(m, a + 0x8), Tag(1, 0x8));

  // The first mapping goes, with the second's route used last; its range
  // is taken by a mapping of the third window.
  EXPECT_EQ(At(m, b + 0x8), Tag(2, 0x8));
  ASSERT_TRUE(m.Unmap(a, sim::MappingKind::kProcess));
  EXPECT_EQ(At(m, a + 0x8), 0u) << "an unmapped address";
  const std::uint64_t again = m.Map(0xC0030000, kWindow, sim::MappingKind::kProcess);
  ASSERT_EQ(again, a) << "first fit takes the freed range";
  EXPECT_EQ(At(m, b + 0x8), Tag(2, 0x8));
  EXPECT_EQ(At(m, a + 0x8), Tag(3, 0x8));
  EXPECT_EQ(At(m, c + 0x8), Tag(3, 0x8));

  // The second function goes while the third's route is the one used last.
  EXPECT_EQ(At(m, b + 0x10), Tag(2, 0x10));
  EXPECT_EQ(At(m, c + 0x10), Tag(3, 0x10));
  ASSERT_TRUE(m.RemoveFunction(fx.functions[1]));
  EXPECT_EQ(At(m, b + 0x10), 0u);
  EXPECT_FALSE(m.WriteVirtual(b + 0x10, 4, 1));
  EXPECT_EQ(At(m, c + 0x10), Tag(3, 0x10));
}

}  // namespace virtual_route_kept_test
