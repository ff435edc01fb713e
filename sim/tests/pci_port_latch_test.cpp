// The configuration data ports take accesses that lie wholly inside
// 0xCFC-0xCFF, for the device the latch names (five bits of it).
#include <gtest/gtest.h>

#include <cstdint>

#include "sdk/oxa/src/tests/pci_test_machine.h"
#include "sim/machine.h"
#include "sim/pci_bus.h"
#include "sim/temp_machine.h"

namespace {

TEST(PciPortLatch, DataPortAccessPastTheWindowIsRefused) {
  sim::TempMachine tm(pci_test::Description());
  sim::Machine& m = tm.machine();
  sim::PciFunction* f = sim::VisibleFunction(m, 0, 3, 0, 0);
  ASSERT_NE(f, nullptr);
  const std::uint32_t before = f->config.Read(0xE4, 4);
  m.WritePort(0xCF8, 4, 0x800300E4u);
  m.WritePort(0xCFF, 2, 0xBEEF);      // one byte past 0xCFF
  m.WritePort(0xCFD, 4, 0xDEADBEEF);  // the same
  EXPECT_EQ(f->config.Read(0xE4, 4), before);
  m.WritePort(0xCFF, 1, 0x5A);        // inside: the register's top byte
  EXPECT_EQ(f->config.Read(0xE4, 4), (before & 0x00FFFFFFu) | 0x5A000000u);
}

TEST(PciPortLatch, DeviceNumberTakesAllFiveBits) {
  sim::TempMachine tm(pci_test::Description());
  sim::Machine& m = tm.machine();
  sim::PciFunction* f = sim::VisibleFunction(m, 0, 3, 0, 0);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(sim::VisibleFunction(m, 0, 3, 8, 0), nullptr);
  const std::uint32_t before = f->config.Read(0xE4, 4);
  m.WritePort(0xCF8, 4, 0x800300E4u | 8u << 11);  // device 8: nothing there
  m.WritePort(0xCFC, 4, 0xDEADBEEF);
  EXPECT_EQ(m.ReadPort(0xCFC, 4), 0xFFFFFFFFu);
  EXPECT_EQ(f->config.Read(0xE4, 4), before);
}

}  // namespace
