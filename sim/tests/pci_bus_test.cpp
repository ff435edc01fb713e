/*
 * Checks the simulator's PCI configuration space, the device list it derives for the driver, and
 * the firmware tables it builds. Each test builds its own machine from a JSON description, so
 * register writes in one test don't reach another. Registers are changed through the bus call, the
 * 0xCF8/0xCFC ports or the ECAM window, then usually checked by reading the function's own
 * `config`. Many expected values, such as 0x12341F5A or 0x11223344, come from the shared
 * description and must change with it.
 */
#include <gtest/gtest.h>

#include "sdk/oxa/src/tests/pci_test_machine.h"
#include "sim/devicetree.h"
#include "sim/driver.h"
#include "sim/firmware_tables.h"
#include "sim/machine.h"
#include "sim/pci_bus.h"
#include "sim/temp_machine.h"

namespace {

using nlohmann::json;

TEST(PciBus, StatusBitsAreWriteOneToClearAndIdsReadOnly) {
  sim::TempMachine tm(pci_test::Description());
  sim::Machine& m = tm.machine();
  sim::PciFunction* f = sim::VisibleFunction(m, 0, 3, 0, 0);
  ASSERT_NE(f, nullptr);
  // Set16 stores the value as it is; through WriteConfig the ones in the status register would
  // clear bits instead of setting them.
  f->config.Set16(0x06, 0x8010);  // a parity error seen, capability list
  // One dword covers both registers: ones go to command at 0x04, zeros to status at 0x06.
  sim::WriteConfig(m, f, 0x04, 4, 0x00000000u | 0x0000FFFFu);
  EXPECT_EQ(f->config.Read(0x06, 2), 0x8010u) << "writing 0 to status bits keeps them";
  // From 0x8010, the one written to bit 15 clears it, and bit 4 stays, leaving 0x0010.
  sim::WriteConfig(m, f, 0x06, 2, 0x8000);
  EXPECT_EQ(f->config.Read(0x06, 2), 0x0010u);
  sim::WriteConfig(m, f, 0x00, 4, 0);
  EXPECT_EQ(f->config.Read(0x00, 4), 0x12341F5Au);
  // An absent function reads as all ones, cut to the access width.
  EXPECT_EQ(sim::ReadConfig(nullptr, 0, 4), 0xFFFFFFFFu);
  EXPECT_EQ(sim::ReadConfig(nullptr, 0, 2), 0xFFFFu);
}

TEST(PciBus, SlotPowerHidesAndResetsWhatIsBelow) {
  sim::TempMachine tm(pci_test::Description());
  sim::Machine& m = tm.machine();
  sim::PciFunction* root = sim::VisibleFunction(m, 0, 0, 1, 0);
  sim::PciFunction* adapter = sim::VisibleFunction(m, 0, 3, 0, 0);
  ASSERT_NE(root, nullptr);
  ASSERT_NE(adapter, nullptr);
  EXPECT_EQ(sim::FindExpressCapability(*adapter), 0x60u);
  // Moves the register off its power-up value, so that the check after power returns can tell a
  // reset from a function merely hidden and shown again.
  sim::WriteConfig(m, adapter, 0xE4, 4, 0xABCDEF01);
  sim::WriteConfig(m, root, 0x40 + 24, 2, 0x0400);  // power controller control: off
  EXPECT_TRUE(root->slot_powered_off);
  // Bus 3 and bus 1 both lie below this port, so both levels disappear; device 2 on bus 0 does
  // not.
  EXPECT_EQ(sim::VisibleFunction(m, 0, 3, 0, 0), nullptr);
  EXPECT_EQ(sim::VisibleFunction(m, 0, 1, 0, 0), nullptr);
  EXPECT_NE(sim::VisibleFunction(m, 0, 0, 2, 0), nullptr);
  // Every path: ports, ECAM and the driver's device list.
  m.WritePort(0xCF8, 4, 0x80030000u);
  EXPECT_EQ(m.ReadPort(0xCFC, 4), 0xFFFFFFFFu);
  std::uint64_t value = 0;
  // ECAM gives each bus 1 MB, so 3 << 20 is bus 3, device 0, function 0. The read itself succeeds
  // and delivers all ones.
  ASSERT_TRUE(m.ReadPhysical(0xE0000000ull + (3u << 20), 4, &value));
  EXPECT_EQ(value, 0xFFFFFFFFu);
  sim::WriteConfig(m, root, 0x40 + 24, 2, 0x0000);
  EXPECT_FALSE(root->slot_powered_off);
  // The same object comes back: pointers to the function outlast the power cycle, and only its
  // registers are reset.
  ASSERT_EQ(sim::VisibleFunction(m, 0, 3, 0, 0), adapter);
  EXPECT_EQ(adapter->config.Read(0xE4, 4), 0x11223344u) << "power-up state";
  ASSERT_TRUE(m.ReadPhysical(0xE0000000ull + (3u << 20), 4, &value));
  EXPECT_EQ(value, 0x12341F5Au);
}

// The configuration space through the ECAM window: its very last dword is
// reached, an 8-byte read joins two dwords, and a block write changes only
// the bytes it carries.
TEST(PciBus, EcamWindowEndsEightByteReadsAndBlockWrites) {
  sim::TempMachine tm(pci_test::Description());
  sim::Machine& m = tm.machine();
  const std::uint64_t ecam = 0xE0000000ull;
  std::uint64_t value = 0;
  // 256 buses of 1 MB end at 0xF0000000, so this reads the dword at 0xEFFFFFFC.
  EXPECT_TRUE(m.ReadPhysical(ecam + (256ull << 20) - 4, 4, &value));
  EXPECT_EQ(value, 0xFFFFFFFFu);  // nothing at bus 255
  // Two of the four bytes lie past the window, so the access fails instead of reading as ones.
  EXPECT_FALSE(m.ReadPhysical(ecam + (256ull << 20) - 2, 4, &value));

  const std::uint64_t adapter = ecam + (3u << 20);
  ASSERT_TRUE(m.ReadPhysical(adapter, 8, &value));
  std::uint64_t high = 0;
  ASSERT_TRUE(m.ReadPhysical(adapter + 4, 4, &high));
  EXPECT_EQ(value, (high << 32) | 0x12341F5Au);
  // Without this, a high half wrongly read as zero both times would pass the comparison above.
  EXPECT_NE(high, 0u);

  const std::uint8_t one = 0x5C;
  ASSERT_TRUE(m.WritePhysicalBlock(adapter + 0xE4, &one, 1));
  ASSERT_TRUE(m.ReadPhysical(adapter + 0xE4, 4, &value));
  // The byte at the lowest address is the least significant: 0x11223344 becomes 0x1122335C.
  EXPECT_EQ(value, 0x1122335Cu);
}

// The configuration-address port reaches the space only with its enable bit:
// a latch without it, whatever its low bits, changes nothing.
TEST(PciBus, ConfigPortsNeedTheEnableBit) {
  sim::TempMachine tm(pci_test::Description());
  sim::Machine& m = tm.machine();
  sim::PciFunction* f = sim::VisibleFunction(m, 0, 3, 0, 0);
  ASSERT_NE(f, nullptr);
  // All three name bus 3, register 0xE4, with bit 31 clear; they differ only in the two lowest
  // bits.
  for (const std::uint32_t latch : {0x000300E4u, 0x000300E5u, 0x000300E7u}) {
    m.WritePort(0xCF8, 4, latch);
    m.WritePort(0xCFC, 4, 0xDEADBEEF);
    EXPECT_EQ(f->config.Read(0xE4, 4), 0x11223344u) << std::hex << latch;
    EXPECT_EQ(m.ReadPort(0xCFC, 4), 0xFFFFFFFFu) << std::hex << latch;
  }
  // The same address with bit 31 set gets through, which shows the register was writable all
  // along.
  m.WritePort(0xCF8, 4, 0x800300E4u);
  m.WritePort(0xCFC, 4, 0xDEADBEEF);
  EXPECT_EQ(f->config.Read(0xE4, 4), 0xDEADBEEFu);
}

// Sizing a 64-bit memory BAR: all ones written to both dwords read back as
// the size mask with the type bits, which no write changes; and registers
// that are read-only stay so, wherever they sit.
TEST(PciBus, SixtyFourBitBarSizingAndReadOnlyRegisters) {
  sim::TempMachine tm(pci_test::Description());
  sim::Machine& m = tm.machine();
  sim::PciFunction* f = sim::VisibleFunction(m, 0, 3, 0, 0);
  ASSERT_NE(f, nullptr);
  // The low dword holds type bits and the high dword 3, so the window starts at 0x300000000.
  EXPECT_EQ(f->config.Read(0x10, 4), 0x00000004u);
  EXPECT_EQ(f->config.Read(0x14, 4), 0x00000003u);
  sim::WriteConfig(m, f, 0x10, 4, 0xFFFFFFFF);
  sim::WriteConfig(m, f, 0x14, 4, 0xFFFFFFFF);
  // Without the type bits the mask is 0xFFFE0000; its complement plus one is 0x20000, the size.
  EXPECT_EQ(f->config.Read(0x10, 4), 0xFFFE0004u);  // 128 KB, 64-bit, not prefetchable
  EXPECT_EQ(f->config.Read(0x14, 4), 0xFFFFFFFFu);
  sim::WriteConfig(m, f, 0x10, 4, 0x00000000);
  sim::WriteConfig(m, f, 0x14, 4, 0x00000000);
  EXPECT_EQ(f->config.Read(0x10, 4), 0x00000004u);
  EXPECT_EQ(f->config.Read(0x14, 4), 0x00000000u);
  for (const std::uint32_t offset : {0x00u, 0x08u, 0x2Cu, 0x34u, 0x40u}) {
    const std::uint32_t before = f->config.Read(offset, 4);
    // Inverting the old value tries to flip every bit, so a single writable one would show.
    sim::WriteConfig(m, f, offset, 4, ~before);
    EXPECT_EQ(f->config.Read(offset, 4), before) << std::hex << offset;
  }
}

TEST(DeviceTree, GeneratedFromTheDescription) {
  json d = pci_test::Description();
  // The overrides must be in place before the machine is built. Entry 1 is unlisted, so entry 4
  // appears at index 3 of the device list.
  d["pci"]["functions"][4]["os"] = {{"location_information", false}, {"problem_code", 22}};
  d["pci"]["functions"][1]["os"] = {{"listed", false}};
  sim::TempMachine tm(d);
  sim::Machine& m = tm.machine();
  ASSERT_EQ(m.os_devices.size(), 4u);
  const sim::OsDevice& adapter = m.os_devices[2];
  EXPECT_EQ(adapter.instance_id, "PCI\\VEN_1F5A&DEV_1234&SUBSYS_00071F5A&REV_03\\3&2B3C0003&0&00");
  ASSERT_TRUE(adapter.location_information.has_value());
  EXPECT_EQ(*adapter.location_information, "PCI bus 3, device 0, function 0");
  EXPECT_TRUE(adapter.network);
  EXPECT_FALSE(m.os_devices[3].location_information.has_value());
  EXPECT_EQ(m.os_devices[3].problem_code, 22u);
  // The key is looked up in lower case, and `at` throws if it is missing, which fails the test.
  const auto& key = m.host.registry.at(sim::Lower("HKLM\\System\\CurrentControlSet\\Enum\\" + adapter.instance_id +
                                                  "\\Control"));
  const std::vector<std::uint8_t>& list = key.at("allocconfig").data;
  // A 20-byte header precedes 20-byte descriptors, each starting with its type byte, hence offsets
  // 20, 40 and 60.
  ASSERT_EQ(list.size(), 20u + 3 * 20u);  // two BARs and the interrupt
  EXPECT_EQ(list[20], 3);                  // memory
  EXPECT_EQ(list[40], 1);                  // port
  EXPECT_EQ(list[60], 2);                  // interrupt
}

TEST(Firmware, McfgCarriesTheEcamBaseAtByte44) {
  json d = pci_test::Description();
  d["firmware"] = {{"ecam_base", "0xB0000000"}};
  sim::TempMachine tm(d);
  const auto mcfg = tm.machine().firmware.Mcfg();
  ASSERT_EQ(mcfg.size(), 60u);
  EXPECT_EQ(std::string(mcfg.begin(), mcfg.begin() + 4), "MCFG");
  // The base is stored least significant byte first. The cast keeps 0xB0 << 24 out of signed int,
  // where it would not fit.
  EXPECT_EQ(mcfg[44] | mcfg[45] << 8 | mcfg[46] << 16 | static_cast<std::uint32_t>(mcfg[47]) << 24, 0xB0000000u);
  d["firmware"] = {{"mcfg", false}};
  sim::TempMachine without(d);
  EXPECT_TRUE(without.machine().firmware.Mcfg().empty());
}

TEST(Firmware, DescriptionTablesLandInLowMemory) {
  json d = pci_test::Description();
  d["firmware"] = {{"tables", json::array({{{"kind", "smbios"}, {"address", "0xF0000"}, {"table", "0xE8000"},
                                            {"length", 64}}})}};
  sim::TempMachine tm(d);
  char signature[4];
  ASSERT_TRUE(tm.machine().ReadPhysicalBlock(0xF0000, signature, 4));
  // The signature has no terminating zero, so the string takes an explicit length.
  EXPECT_EQ(std::string(signature, 4), "_SM_");
  d["firmware"] = {{"tables", json::array({{{"kind", "pir"}, {"address", "0x1000"}, {"size", 48}}})}};
  std::string error;
  // A refused address gives no machine, and the error names the offending field by its path in the
  // description.
  EXPECT_EQ(sim::BuildMachine(d, std::filesystem::temp_directory_path(), "m.json", &error), nullptr);
  EXPECT_NE(error.find("firmware.tables[0].address"), std::string::npos) << error;
}

}  // namespace
