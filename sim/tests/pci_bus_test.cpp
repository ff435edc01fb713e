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
  f->config.Set16(0x06, 0x8010);  // a parity error seen, capability list
  sim::WriteConfig(m, f, 0x04, 4, 0x00000000u | 0x0000FFFFu);
  EXPECT_EQ(f->config.Read(0x06, 2), 0x8010u) << "writing 0 to status bits keeps them";
  sim::WriteConfig(m, f, 0x06, 2, 0x8000);
  EXPECT_EQ(f->config.Read(0x06, 2), 0x0010u);
  sim::WriteConfig(m, f, 0x00, 4, 0);
  EXPECT_EQ(f->config.Read(0x00, 4), 0x12341F5Au);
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
  sim::WriteConfig(m, adapter, 0xE4, 4, 0xABCDEF01);
  sim::WriteConfig(m, root, 0x40 + 24, 2, 0x0400);  // power controller control: off
  EXPECT_TRUE(root->slot_powered_off);
  EXPECT_EQ(sim::VisibleFunction(m, 0, 3, 0, 0), nullptr);
  EXPECT_EQ(sim::VisibleFunction(m, 0, 1, 0, 0), nullptr);
  EXPECT_NE(sim::VisibleFunction(m, 0, 0, 2, 0), nullptr);
  // Every path: ports, ECAM and the driver's device list.
  m.WritePort(0xCF8, 4, 0x80030000u);
  EXPECT_EQ(m.ReadPort(0xCFC, 4), 0xFFFFFFFFu);
  std::uint64_t value = 0;
  ASSERT_TRUE(m.ReadPhysical(0xE0000000ull + (3u << 20), 4, &value));
  EXPECT_EQ(value, 0xFFFFFFFFu);
  sim::WriteConfig(m, root, 0x40 + 24, 2, 0x0000);
  EXPECT_FALSE(root->slot_powered_off);
  ASSERT_EQ(sim::VisibleFunction(m, 0, 3, 0, 0), adapter);
  EXPECT_EQ(adapter->config.Read(0xE4, 4), 0x11223344u) << "power-up state";
  ASSERT_TRUE(m.ReadPhysical(0xE0000000ull + (3u << 20), 4, &value));
  EXPECT_EQ(value, 0x12341F5Au);
}

TEST(DeviceTree, GeneratedFromTheDescription) {
  json d = pci_test::Description();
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
  const auto& key = m.host.registry.at(sim::Lower("HKLM\\System\\CurrentControlSet\\Enum\\" + adapter.instance_id +
                                                  "\\Control"));
  const std::vector<std::uint8_t>& list = key.at("allocconfig").data;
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
  EXPECT_EQ(std::string(signature, 4), "_SM_");
  d["firmware"] = {{"tables", json::array({{{"kind", "pir"}, {"address", "0x1000"}, {"size", 48}}})}};
  std::string error;
  EXPECT_EQ(sim::BuildMachine(d, std::filesystem::temp_directory_path(), "m.json", &error), nullptr);
  EXPECT_NE(error.find("firmware.tables[0].address"), std::string::npos) << error;
}

}  // namespace
