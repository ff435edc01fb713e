// The OS layer started on a machine with the PCI test topology; the PCI
// code's process-wide state is put back before and after every test.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/hwbus_i.h"
#include "sdk/oxa/src/oxabios.h"
#include "sdk/oxa/src/pci_i.h"
#include "sdk/oxa/src/pciexp_i.h"
#include "sdk/oxa/src/tests/pci_test_machine.h"
#include "sdk/oxa/src/winnt_wdm/library/tests/os_layer_fixture.h"
#include "sdk/oxa/src/winnt_wdm/library/winhwbus_i.h"
#include "sim/pci.h"

class PciTest : public OsLayerTest {
 protected:
  void Start(const nlohmann::json& description = pci_test::Description()) {
    _OxaResetPciDriverAccess();
    _OxaResetMcfgCache();
    Boot(description);
    ASSERT_EQ(OxaInitializeOsLayer(nullptr), 0u);
    driver().ClearLog();
  }
  void TearDown() override {
    (void)OxaExitOsLayer();
    _OxaResetPciDriverAccess();
    _OxaResetMcfgCache();
    OsLayerTest::TearDown();
  }
  static OXA_DEVICE_LOCATION At(unsigned bus, unsigned device, unsigned function = 0, unsigned segment = 0) {
    OXA_DEVICE_LOCATION l{};
    l.LocationWord = OxaPackLocationWord(segment, bus, device, function);
    return l;
  }
  sim::PciFunction& Function(unsigned bus, unsigned device, unsigned function = 0) {
    return *machine().FindFunction(0, static_cast<std::uint8_t>(bus), static_cast<std::uint8_t>(device),
                                   static_cast<std::uint8_t>(function));
  }
  // The device-tree listing.
  std::vector<OXA_DEVICE_LOCATION> List() {
    std::uint32_t count = OxaGetDeviceCount();
    std::vector<OXA_DEVICE_LOCATION> list(count);
    EXPECT_EQ(_OxaGetDeviceList(list.data(), &count), 0u);
    list.resize(count);
    return list;
  }
  // Driver requests of one group and number since the log was cleared.
  std::size_t Requests(std::uint32_t function, std::uint64_t number) {
    std::size_t n = 0;
    for (const auto& r : driver().Log()) n += r.function == function && r.number == number;
    return n;
  }
};
