// The firmware's MAC address records in switch mode on the simulated 100G
// controller: each record goes to the port of its logical port number,
// whatever the order of the ports in the record; records of logical ports
// the device has no port for are skipped (the search stays inside the ports).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_common_phy.h"
#include "sdk/oxa/adapters/module7/norl_switch.h"
#include "sdk/oxa/adapters/module7/tests/norl_model_device.h"
#include "sdk/oxa/adapters/module7/tests/norl_test_rig.h"
#include "sim/devices/norl_model.h"

namespace norl_test {
namespace {

constexpr std::uint16_t kLogicalPortsCapability = 114;
constexpr std::uint32_t kFirmwarePorts = 5;  // records the firmware answers: logical ports 0-4

class NorlSwitchMacRecords : public NorlTest {
 protected:
  void SetUp() override {
    NorlTest::SetUp();
    OpenAdminQueue();
  }
  void TearDown() override {
    hw_.port_info = nullptr;
    hw_.switch_mode = 0;
    NorlTest::TearDown();
  }
  sim::NorlModel& model() { return static_cast<ModelDevice&>(dev()).model(); }
};

NORL_MODEL_TEST(NorlSwitchMacRecords, EachPortGetsTheRecordOfItsLogicalPort) {
  sim::NorlFirmwareConfig& config = model().firmware().config();
  config.switch_mode = true;
  for (sim::NorlCapability& c : config.device_capabilities)
    if (c.id == kLogicalPortsCapability) c.number = kFirmwarePorts - 1;
  hw_.switch_mode = 1;
  // Every logical port its own address, written through the SDK.
  for (std::uint8_t lport = 0; lport < kFirmwarePorts; ++lport) {
    const std::uint8_t address[6] = {0x02, 0x11, 0x22, 0x33, 0x44, static_cast<std::uint8_t>(0x50 + lport)};
    ASSERT_EQ(norl_aq_manage_mac_write(&hw_, address, lport, 0, nullptr), NORL_SUCCESS);
  }
  // Three ports, not in logical-port order; logical ports 3 and 4 have none.
  std::vector<NORL_PORT_INFO> ports(3);
  const std::uint8_t lports[3] = {2, 0, 1};
  for (std::size_t p = 0; p < ports.size(); ++p) {
    ports[p].hw = &hw_;
    ports[p].lport = lports[p];
  }
  hw_.port_info = ports.data();
  hw_.num_ports = static_cast<std::uint8_t>(ports.size());

  std::vector<std::uint8_t> records(8 * NORL_MANAGE_MAC_SWITCH_RECORDS);
  ASSERT_EQ(norl_aq_manage_mac_read(&hw_, records.data(), static_cast<std::uint16_t>(records.size()), nullptr),
            NORL_SUCCESS)
      << Log();
  // Each port holds the address bytes of its own logical port's record.
  for (std::size_t p = 0; p < ports.size(); ++p) {
    const std::uint8_t* own = nullptr;
    for (std::size_t r = 0; r < kFirmwarePorts; ++r)
      if (records[8 * r] == lports[p] && records[8 * r + 1] == 0) own = &records[8 * r + 2];
    ASSERT_NE(own, nullptr) << "port " << p;
    EXPECT_EQ(std::vector<std::uint8_t>(ports[p].lan_addr, ports[p].lan_addr + 6),
              std::vector<std::uint8_t>(own, own + 6))
        << "port " << p;
    EXPECT_EQ(std::vector<std::uint8_t>(ports[p].perm_addr, ports[p].perm_addr + 6),
              std::vector<std::uint8_t>(own, own + 6))
        << "port " << p;
  }
  // The addresses differ from port to port, so a record given to the wrong port shows.
  EXPECT_NE(std::vector<std::uint8_t>(ports[0].lan_addr, ports[0].lan_addr + 6),
            std::vector<std::uint8_t>(ports[1].lan_addr, ports[1].lan_addr + 6));
}

}  // namespace
}  // namespace norl_test
