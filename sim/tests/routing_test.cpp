// Routing of physical and virtual addresses: the machine keeps its decoded
// BAR windows, DMA blocks and mappings in tables between accesses, so every
// way a window, block or mapping can change must reach the next access.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sdk/oxa/src/tests/pci_test_machine.h"
#include "sim/device_model.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/mapping_window.h"
#include "sim/pci.h"
#include "sim/pci_bus.h"
#include "sim/temp_machine.h"

namespace {

// Answers every access with its own tag, so a test sees which function a
// range reached. A write to configuration register 0x40 moves its BAR 0 the
// way some devices place their own windows.
class TagModel : public sim::DeviceModel {
 public:
  explicit TagModel(std::uint64_t tag) : tag_(tag) {}
  std::uint64_t Read(int bar, std::uint64_t offset, unsigned /*width*/) override {
    return tag_ << 32 | static_cast<std::uint64_t>(bar) << 24 | offset;
  }
  void Write(int /*bar*/, std::uint64_t /*offset*/, unsigned /*width*/, std::uint64_t /*value*/) override {}
  bool WriteConfigRegister(std::uint32_t offset, unsigned /*width*/, std::uint32_t value) override {
    if (offset != 0x40) return false;
    function_->config.Set32(0x10, value & ~0xFu);
    return true;
  }

 private:
  std::uint64_t tag_;
};

constexpr std::uint64_t kTagWindow = 0x1000;

// A function at 0:bus:0.0 with one 4 KB memory BAR 0 at base (0: unassigned).
std::unique_ptr<sim::PciFunction> TaggedFunction(std::uint8_t bus, std::uint64_t tag, std::uint64_t base,
                                                 std::uint64_t size = kTagWindow) {
  auto f = std::make_unique<sim::PciFunction>();
  f->bus = bus;
  f->name = "tag" + std::to_string(tag);
  f->config.Set16(0x00, 0x1F5A);
  f->config.Set16(0x02, static_cast<std::uint16_t>(0x7000 + tag));
  f->bars[0] = {sim::BarDescription::Kind::kMemory32, size, false};
  std::array<std::uint64_t, 6> bases{};
  bases[0] = base;
  f->ProgramBars(bases);
  f->model = std::make_shared<TagModel>(tag);
  return f;
}

// The tag of the function a read of the range reaches (the model answers
// with all of it at any width); 0 when nothing answers, or RAM, DMA memory or
// configuration space does.
std::uint64_t TagAt(sim::Machine& m, std::uint64_t address, unsigned width = 4) {
  std::uint64_t value = 0;
  return m.ReadPhysical(address, width, &value) ? value >> 32 : 0;
}

bool Routed(sim::Machine& m, std::uint64_t address, std::uint64_t length = 4) {
  return m.IsPhysicalRangeBacked(address, length);
}

// The ways software and the machine reprogram BAR 0 of a function.
struct MovePath {
  const char* name;
  void (*move)(sim::Machine& m, sim::PciFunction& f, std::uint32_t base);
};

std::uint64_t EcamAddress(const sim::Machine& m, const sim::PciFunction& f, std::uint32_t offset) {
  return m.firmware.ecam_base + (std::uint64_t{f.bus} << 20) + (std::uint64_t{f.device} << 15) +
         (std::uint64_t{f.function} << 12) + offset;
}

const MovePath kMovePaths[] = {
    {"bus write", [](sim::Machine& m, sim::PciFunction& f, std::uint32_t base) {
       sim::WriteConfig(m, &f, 0x10, 4, base);
     }},
    {"ECAM write", [](sim::Machine& m, sim::PciFunction& f, std::uint32_t base) {
       ASSERT_TRUE(m.WritePhysical(EcamAddress(m, f, 0x10), 4, base));
     }},
    {"ECAM byte block", [](sim::Machine& m, sim::PciFunction& f, std::uint32_t base) {
       ASSERT_TRUE(m.WritePhysicalBlock(EcamAddress(m, f, 0x10), &base, 4));
     }},
    {"configuration ports", [](sim::Machine& m, sim::PciFunction& f, std::uint32_t base) {
       m.WritePort(0xCF8, 4, 0x80000000u | std::uint32_t{f.bus} << 16 | 0x10);
       m.WritePort(0xCFC, 4, base);
     }},
    {"raw set-up", [](sim::Machine&, sim::PciFunction& f, std::uint32_t base) { f.config.Set32(0x10, base); }},
    {"software write", [](sim::Machine&, sim::PciFunction& f, std::uint32_t base) { f.config.Write(0x10, 4, base); }},
    {"ProgramBars", [](sim::Machine&, sim::PciFunction& f, std::uint32_t base) {
       std::array<std::uint64_t, 6> bases{};
       bases[0] = base;
       f.ProgramBars(bases);
     }},
    {"the model itself", [](sim::Machine& m, sim::PciFunction& f, std::uint32_t base) {
       sim::WriteConfig(m, &f, 0x40, 4, base);
     }},
    {"a copied configuration space", [](sim::Machine&, sim::PciFunction& f, std::uint32_t base) {
       sim::ConfigSpace moved = f.config;
       moved.Set32(0x10, base);
       f.config = moved;
     }},
};

class BarMoves : public testing::TestWithParam<MovePath> {};

// Moved, moved back, disabled at 0, moved again: each access after a change
// sees the window where the registers now put it, and nowhere else.
TEST_P(BarMoves, RoutingFollowsTheBar) {
  sim::TempMachine temp(sim::DefaultDescription());
  sim::Machine& m = temp.machine();
  sim::PciFunction* f = m.AddFunction(TaggedFunction(9, 7, 0xC0000000));
  ASSERT_NE(f, nullptr);
  const auto move = GetParam().move;
  ASSERT_EQ(TagAt(m, 0xC0000010), 7u);

  move(m, *f, 0xC8000000);
  EXPECT_EQ(f->Windows()[0].base, 0xC8000000u);
  EXPECT_FALSE(Routed(m, 0xC0000010)) << "the old window still answers";
  EXPECT_EQ(TagAt(m, 0xC8000010), 7u);
  EXPECT_EQ(TagAt(m, 0xC8000FFC), 7u);

  move(m, *f, 0xC0000000);
  EXPECT_FALSE(Routed(m, 0xC8000010));
  EXPECT_EQ(TagAt(m, 0xC0000010), 7u);

  move(m, *f, 0);  // unassigned: decodes nothing, not even at 0
  EXPECT_FALSE(Routed(m, 0xC0000010));
  EXPECT_FALSE(Routed(m, 0x10));
  std::uint64_t value = 0;
  EXPECT_FALSE(m.ReadPhysical(0x10, 4, &value));

  move(m, *f, 0xC4000000);
  EXPECT_EQ(TagAt(m, 0xC4000000), 7u);
  EXPECT_FALSE(Routed(m, 0xC0000000));
}

INSTANTIATE_TEST_SUITE_P(EveryPath, BarMoves, testing::ValuesIn(kMovePaths),
                         [](const testing::TestParamInfo<MovePath>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c != '\0'; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });

// Ranges must lie wholly in one window: the last byte is in, one past is out,
// and a range straddling either edge is out.
TEST(Routing, WindowEdges) {
  sim::TempMachine temp(sim::DefaultDescription());
  sim::Machine& m = temp.machine();
  ASSERT_NE(m.AddFunction(TaggedFunction(9, 7, 0xC0000000)), nullptr);
  constexpr std::uint64_t kBase = 0xC0000000;
  struct Case {
    std::int64_t offset;
    unsigned width;
    bool routed;
  };
  const Case cases[] = {
      {0, 4, true},           {0, 8, true},
      {kTagWindow - 4, 4, true}, {kTagWindow - 8, 8, true}, {kTagWindow - 1, 1, true},
      {kTagWindow - 2, 4, false}, {kTagWindow - 4, 8, false}, {kTagWindow, 1, false},
      {-1, 1, false},          {-2, 4, false},           {-1, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " width " << c.width);
    const std::uint64_t address = kBase + static_cast<std::uint64_t>(c.offset);
    EXPECT_EQ(m.IsPhysicalRangeBacked(address, c.width), c.routed);
    std::uint64_t value = 0;
    EXPECT_EQ(m.ReadPhysical(address, c.width, &value), c.routed);
    if (c.routed) EXPECT_EQ(value, 7ull << 32 | static_cast<std::uint64_t>(c.offset));
  }
  // Nothing is routed for an empty range or one that wraps the address space.
  EXPECT_FALSE(m.IsPhysicalRangeBacked(kBase, 0));
  EXPECT_FALSE(m.IsPhysicalRangeBacked(~0ull - 1, 4));
}

// Windows that overlap (software may program them so) decode in function
// order, a range going to the first window that holds all of it.
TEST(Routing, OverlappingWindowsDecodeInFunctionOrder) {
  sim::TempMachine temp(sim::DefaultDescription());
  sim::Machine& m = temp.machine();
  sim::PciFunction* first = m.AddFunction(TaggedFunction(9, 1, 0xC0002000));
  sim::PciFunction* second = m.AddFunction(TaggedFunction(10, 2, 0xC0000000, 4 * kTagWindow));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(TagAt(m, 0xC0002000), 1u) << "the first function's window lies inside the second's";
  EXPECT_EQ(TagAt(m, 0xC0001000), 2u);
  EXPECT_EQ(TagAt(m, 0xC0003000), 2u);
  std::uint64_t value = 0;
  ASSERT_TRUE(m.ReadPhysical(0xC0002FFC, 8, &value));  // past the first window's end
  EXPECT_EQ(value >> 32, 2u);
  sim::WriteConfig(m, first, 0x10, 4, 0);
  EXPECT_EQ(TagAt(m, 0xC0002000), 2u);
  sim::WriteConfig(m, first, 0x10, 4, 0xC0004000);  // apart again, just after the second
  EXPECT_EQ(TagAt(m, 0xC0003FF8), 2u);
  EXPECT_EQ(TagAt(m, 0xC0004000), 1u);
  EXPECT_FALSE(m.ReadPhysical(0xC0003FFC, 8, &value)) << "a range across two windows";
}

// Functions coming and going, as virtual functions do, and functions put on
// the machine directly (as test rigs do) take their windows with them.
TEST(Routing, FunctionsAddedAndRemoved) {
  sim::TempMachine temp(sim::DefaultDescription());
  sim::Machine& m = temp.machine();
  EXPECT_FALSE(Routed(m, 0xC0000000));
  sim::PciFunction* f = m.AddFunction(TaggedFunction(9, 3, 0xC0000000));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(TagAt(m, 0xC0000000), 3u);
  EXPECT_TRUE(m.RemoveFunction(f));
  EXPECT_FALSE(Routed(m, 0xC0000000));
  m.functions.push_back(TaggedFunction(9, 4, 0xC0000000));
  EXPECT_EQ(TagAt(m, 0xC0000000), 4u);
  // The description alone can drop a window, with the registers unchanged.
  m.functions.back()->bars[0].kind = sim::BarDescription::Kind::kNone;
  EXPECT_FALSE(Routed(m, 0xC0000000));
}

// The high half of a 64-bit BAR moves the window above 4 GB and back; the
// slot powered on again puts the power-up window back.
TEST(Routing, SixtyFourBitBarsAndSlotPower) {
  sim::TempMachine temp(pci_test::Description());
  sim::Machine& m = temp.machine();
  sim::PciFunction* root = sim::VisibleFunction(m, 0, 0, 1, 0);
  sim::PciFunction* adapter = sim::VisibleFunction(m, 0, 3, 0, 0);
  ASSERT_NE(root, nullptr);
  ASSERT_NE(adapter, nullptr);
  ASSERT_TRUE(Routed(m, 0x300000000));
  sim::WriteConfig(m, adapter, 0x14, 4, 0x4);
  EXPECT_FALSE(Routed(m, 0x300000000));
  EXPECT_TRUE(Routed(m, 0x400000000));
  EXPECT_TRUE(Routed(m, 0x400000000 + 0x20000 - 8, 8));
  EXPECT_FALSE(Routed(m, 0x400000000 + 0x20000 - 4, 8));
  sim::WriteConfig(m, adapter, 0x14, 4, 0);  // base 0: unassigned
  EXPECT_FALSE(Routed(m, 0x400000000));
  EXPECT_FALSE(Routed(m, 0x0));
  sim::WriteConfig(m, adapter, 0x14, 4, 0x5);
  EXPECT_TRUE(Routed(m, 0x500000000));
  sim::WriteConfig(m, root, 0x40 + 24, 2, 0x0400);  // slot power off
  sim::WriteConfig(m, root, 0x40 + 24, 2, 0x0000);  // and on: power-up state below
  EXPECT_FALSE(Routed(m, 0x500000000));
  EXPECT_TRUE(Routed(m, 0x300000000));
}

// The I/O BAR moves like the memory ones: the adapter's address port keeps
// what was written to it, and answers at the new ports only.
TEST(Routing, IoBarFollowsItsRegister) {
  sim::TempMachine temp(sim::DefaultDescription());
  sim::Machine& m = temp.machine();
  sim::PciFunction* f = sim::VisibleFunction(m, 0, 1, 0, 0);
  ASSERT_NE(f, nullptr);
  const std::uint64_t io = f->Windows()[2].base;
  ASSERT_EQ(f->Windows()[2].kind, sim::BarDescription::Kind::kIo);
  ASSERT_NE(io, 0xD000u);
  m.WritePort(io, 4, 0x1234);
  EXPECT_EQ(m.ReadPort(io, 4), 0x1234u);
  sim::WriteConfig(m, f, 0x18, 4, 0xD000);
  EXPECT_EQ(m.ReadPort(io, 4), 0xFFFFFFFFu);
  EXPECT_EQ(m.ReadPort(0xD000, 4), 0x1234u);
  EXPECT_EQ(m.ReadPort(0xD000 + 0x1E, 4), 0xFFFFFFFFu) << "a range past the BAR's end";
  m.WritePort(0xD000, 4, 0x5678);
  sim::WriteConfig(m, f, 0x18, 4, static_cast<std::uint32_t>(io));
  EXPECT_EQ(m.ReadPort(io, 4), 0x5678u);
  EXPECT_EQ(m.ReadPort(0xD000, 4), 0xFFFFFFFFu);
}

// DMA blocks: a freed block stops answering at its physical and host
// addresses; taken again it answers at both, cleared. Ranges stay within one
// block even where blocks lie back to back.
TEST(Dma, FreedBlocksLeaveTheTablesAndComeBack) {
  sim::TempMachine temp(sim::DefaultDescription());
  sim::Machine& m = temp.machine();
  struct Block {
    std::uint8_t* host;
    std::uint64_t physical;
  };
  Block blocks[3];
  for (Block& b : blocks) {
    b.host = static_cast<std::uint8_t*>(m.AllocateDma(4096, 0, false, &b.physical));
    ASSERT_NE(b.host, nullptr);
    std::memset(b.host, 0x5A, 4096);
  }
  const auto host_address = [](const Block& b) { return reinterpret_cast<std::uintptr_t>(b.host); };
  for (const Block& b : blocks) {
    std::uint64_t value = 0;
    ASSERT_TRUE(m.ReadPhysical(b.physical + 4092, 4, &value));
    EXPECT_EQ(value, 0x5A5A5A5Au);
    EXPECT_TRUE(m.IsVirtualRangeValid(host_address(b) + 4095, 1));
    EXPECT_FALSE(m.IsVirtualRangeValid(host_address(b) + 4095, 2));
    EXPECT_EQ(m.PhysicalAddressOf(host_address(b) + 100), b.physical + 100);
  }
  if (blocks[1].physical == blocks[0].physical + 4096)
    EXPECT_FALSE(m.IsPhysicalRangeBacked(blocks[0].physical + 4094, 4)) << "a range across two blocks";

  ASSERT_TRUE(m.FreeDma(host_address(blocks[1])));
  std::uint64_t value = 0;
  EXPECT_FALSE(m.ReadPhysical(blocks[1].physical, 4, &value));
  EXPECT_FALSE(m.IsVirtualRangeValid(host_address(blocks[1]), 4));
  EXPECT_EQ(m.PhysicalAddressOf(host_address(blocks[1])), 0u);
  for (const Block* b : {&blocks[0], &blocks[2]}) {
    EXPECT_TRUE(m.ReadPhysical(b->physical, 4, &value));
    EXPECT_TRUE(m.IsVirtualRangeValid(host_address(*b), 4096));
  }

  std::uint64_t physical = 0;
  auto* again = static_cast<std::uint8_t*>(m.AllocateDma(4096, 0, true, &physical));
  ASSERT_EQ(again, blocks[1].host) << "the freed block is taken again";
  EXPECT_EQ(physical, blocks[1].physical);
  ASSERT_TRUE(m.ReadPhysical(physical + 8, 4, &value));
  EXPECT_EQ(value, 0u) << "cleared as a new block";
  ASSERT_TRUE(m.WritePhysical(physical + 8, 4, 0x11223344));
  EXPECT_TRUE(m.ReadVirtual(host_address(blocks[1]) + 8, 4, &value));
  EXPECT_EQ(value, 0x11223344u);
  EXPECT_EQ(m.PhysicalAddressOf(host_address(blocks[1]) + 8), physical + 8);
}

// Mappings: each virtual address reaches its own physical range, to its last
// byte and not one past, until it is unmapped; a range freed by an unmap is
// given out again.
TEST(Mappings, TranslationFollowsMapAndUnmap) {
  sim::TempMachine temp(sim::DefaultDescription());
  sim::Machine& m = temp.machine();
  ASSERT_NE(m.AddFunction(TaggedFunction(9, 5, 0xC0000000, 0x10000)), nullptr);
  struct Range {
    std::uint64_t physical;
    std::uint64_t length;
    std::uint64_t va = 0;
  };
  Range ranges[] = {{0xC0000004, 0x1001}, {0xC0004000, 0x20}, {0xC0008000, 0x3000}};
  for (Range& r : ranges) {
    r.va = m.Map(r.physical, r.length, sim::MappingKind::kProcess);
    ASSERT_NE(r.va, 0u);
    EXPECT_TRUE(sim::IsSimulatedAddress(reinterpret_cast<void*>(static_cast<std::uintptr_t>(r.va))));
  }
  const auto reaches = [&](std::uint64_t va, unsigned width, std::uint64_t physical) {
    std::uint64_t value = 0;
    if (!m.ReadVirtual(va, width, &value)) return false;
    return (value & 0xFFFFFF) == (physical - 0xC0000000);
  };
  for (const Range& r : ranges) {
    EXPECT_TRUE(reaches(r.va, 4, r.physical));
    EXPECT_TRUE(reaches(r.va + r.length - 1, 1, r.physical + r.length - 1));
    EXPECT_FALSE(m.IsVirtualRangeValid(r.va + r.length - 1, 2));
    EXPECT_FALSE(m.IsVirtualRangeValid(r.va + r.length, 1));
    EXPECT_EQ(m.PhysicalAddressOf(r.va + r.length - 1), r.physical + r.length - 1);
  }
  ASSERT_TRUE(m.Unmap(ranges[1].va, sim::MappingKind::kProcess));
  EXPECT_FALSE(m.IsVirtualRangeValid(ranges[1].va, 4));
  EXPECT_EQ(m.PhysicalAddressOf(ranges[1].va), 0u);
  EXPECT_TRUE(reaches(ranges[0].va + 0x1000, 1, ranges[0].physical + 0x1000));
  EXPECT_TRUE(reaches(ranges[2].va + 0x2FFC, 4, ranges[2].physical + 0x2FFC));
  const std::uint64_t va = m.Map(0xC000C010, 0x10, sim::MappingKind::kKernel);
  EXPECT_EQ(va & ~std::uint64_t{0xFFF}, ranges[1].va & ~std::uint64_t{0xFFF}) << "first fit takes the freed page";
  EXPECT_TRUE(reaches(va + 0xC, 4, 0xC000C01C));
  EXPECT_FALSE(m.Unmap(va, sim::MappingKind::kProcess)) << "another kind's mapping";
}

}  // namespace
