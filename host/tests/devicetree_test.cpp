/*
 * Checks device listing, registry enumeration and firmware-table queries against a simulated
 * machine built from a JSON description. The host calls take no machine argument, so each test
 * keeps a sim::TempMachine alive for its whole body. Lists are walked by index until the call
 * refuses, and the last error or return code then tells the end of the list from another failure.
 * Buffer sizes are tested both ways, as the size needed and as a refusal when the buffer is short.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/devicetree.h"
#include "host/errors.h"
#include "host/firmware.h"
#include "host/registry.h"
#include "sdk/oxa/src/tests/pci_test_machine.h"
#include "sim/temp_machine.h"

namespace {

using nlohmann::json;

TEST(DeviceTreeSeam, ListsPresentPciDevicesWithTheirProperties) {
  json d = pci_test::Description();
  // The description must be changed before the machine is built from it. Function 4 loses its
  // location text and gets a problem code, which the status query below has to report as
  // kCmProbDisabled.
  d["pci"]["functions"][4]["os"] = {{"location_information", false}, {"problem_code", 22}};
  sim::TempMachine tm(d);
  host::DeviceInfoSet set = host::SetupDiGetClassDevs(nullptr, "PCI", host::kDigcfPresent | host::kDigcfAllClasses);
  ASSERT_NE(set, host::kInvalidDeviceInfoSet);
  host::DeviceInfoData data{};
  // The record states its own size, as in the Windows interface, and this is filled in before the
  // first call that uses it.
  data.size = sizeof data;
  std::vector<std::string> ids, texts;
  std::uint32_t index = 0;
  // The index is declared outside the loop because its final value is the number of devices found.
  // The refused call is the last one made, so the last error checked afterwards is its own.
  for (; host::SetupDiEnumDeviceInfo(set, index, &data); ++index) {
    char id[256];
    ASSERT_TRUE(host::SetupDiGetDeviceInstanceId(set, &data, id, sizeof id, nullptr));
    ids.emplace_back(id);
    char text[256];
    std::uint32_t type = 0;
    // A device without the property is entered as "-", which keeps texts in step with ids.
    texts.emplace_back(host::SetupDiGetDeviceRegistryProperty(set, &data, host::kSpdrpLocationInformation, &type,
                                                              text, sizeof text, nullptr)
                           ? text
                           : "-");
    if (index == 4) {
      std::uint32_t status = 0, problem = 0;
      ASSERT_EQ(host::CM_Get_DevNode_Status(&status, &problem, data.dev_inst, 0), host::kCrSuccess);
      EXPECT_EQ(status & host::kDnHasProblem, host::kDnHasProblem);
      EXPECT_EQ(problem, host::kCmProbDisabled);
    }
  }
  EXPECT_EQ(host::GetLastError(), host::kErrorNoMoreItems);
  ASSERT_EQ(index, 5u);
  EXPECT_EQ(texts[0], "PCI bus 0, device 1, function 0");
  EXPECT_EQ(texts[4], "-");
  char small[8];
  std::uint32_t required = 0;
  // The loop has moved past device 3, so its record is fetched again. Eight bytes cannot hold its
  // identifier, and the size reported counts the terminator as well.
  host::SetupDiEnumDeviceInfo(set, 3, &data);
  EXPECT_FALSE(host::SetupDiGetDeviceInstanceId(set, &data, small, sizeof small, &required));
  EXPECT_EQ(required, ids[3].size() + 1);
  EXPECT_TRUE(host::SetupDiDestroyDeviceInfoList(set));

  // The network-adapter interface class holds the adapter alone.
  set = host::SetupDiGetClassDevs(host::kNetworkInterfaceGuid, nullptr,
                                  host::kDigcfPresent | host::kDigcfDeviceInterface);
  // Index 0 succeeding and index 1 failing together prove that the set has exactly one member.
  ASSERT_TRUE(host::SetupDiEnumDeviceInfo(set, 0, &data));
  EXPECT_FALSE(host::SetupDiEnumDeviceInfo(set, 1, &data));
  EXPECT_TRUE(host::SetupDiDestroyDeviceInfoList(set));
}

TEST(DeviceTreeSeam, RegistryValuesEnumerateWithTheirNamesAsWritten) {
  sim::TempMachine tm(pci_test::Description());
  host::RegistryKeyHandle key = nullptr;
  ASSERT_EQ(host::RegOpenKeyEx(host::RegistryHive::kLocalMachine, "Hardware\\Resourcemap\\PnP Manager\\PnpManager",
                               host::kKeyRead, &key),
            host::kErrorSuccess);
  char name[256];
  std::uint32_t size = sizeof name;
  ASSERT_EQ(host::RegEnumValue(key, 0, name, &size, nullptr, nullptr, nullptr), host::kErrorSuccess);
  EXPECT_EQ(std::string(name), "\\Device\\NTPNP_PCI0001.Raw");
  // The size is the buffer's capacity on entry and may be changed by the call, so it is set anew
  // each time. Four bytes are too few for this name.
  size = 4;
  EXPECT_EQ(host::RegEnumValue(key, 0, name, &size, nullptr, nullptr, nullptr), host::kErrorMoreData);
  size = sizeof name;
  EXPECT_EQ(host::RegEnumValue(key, 10, name, &size, nullptr, nullptr, nullptr), host::kErrorNoMoreItems);
  host::RegCloseKey(key);
}

TEST(FirmwareTableQuery, SizeThenTable) {
  sim::TempMachine tm(pci_test::Description());
  // A null buffer of size 0 asks for the size alone. The 60 bytes are 44 before the first
  // allocation entry plus one entry of 16.
  const std::uint32_t size = host::GetSystemFirmwareTable(host::kFirmwareProviderAcpi, host::kAcpiTableMcfg, nullptr, 0);
  ASSERT_EQ(size, 60u);
  std::vector<std::uint8_t> table(size);
  EXPECT_EQ(host::GetSystemFirmwareTable(host::kFirmwareProviderAcpi, host::kAcpiTableMcfg, table.data(), size), size);
  // Bytes 44 to 47 hold the low half of the entry's base address, lowest byte first. The top byte
  // is 0xE0, and the cast keeps its shift by 24 from overflowing a signed int.
  EXPECT_EQ(table[44] | table[45] << 8 | table[46] << 16 | static_cast<std::uint32_t>(table[47]) << 24, 0xE0000000u);
  // A table that the machine does not have is reported as size 0.
  EXPECT_EQ(host::GetSystemFirmwareTable(host::kFirmwareProviderAcpi, 0x54434146, nullptr, 0), 0u);
}

}  // namespace
