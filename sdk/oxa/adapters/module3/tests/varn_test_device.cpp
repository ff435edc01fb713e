/*
 * Passes the hardware code's register, configuration and delay calls on to one Device, held in a
 * file-wide pointer. Register accesses are logged before they are forwarded; configuration
 * accesses and delays are not. Only one DeviceRoutes should live at a time, since a second
 * replaces the pointer and either destructor clears it.
 */
#include "sdk/oxa/adapters/module3/tests/varn_test_device.h"

#include <cstring>

#include "sdk/oxa/src/oxa_vendor_id.h"

namespace varn_test {

namespace {

Device* g_device = nullptr;

std::uint32_t Read(VARN_HW*, std::uint32_t offset) {
  g_device->reads.push_back(offset);
  return g_device->Read32(offset);
}
void Write(VARN_HW*, std::uint32_t offset, std::uint32_t value) {
  g_device->writes.emplace_back(offset, value);
  g_device->Write32(offset, value);
}
std::uint16_t ReadConfig(VARN_HW*, std::uint32_t offset) { return g_device->ReadConfig16(offset); }
void WriteConfig(VARN_HW*, std::uint32_t offset, std::uint16_t value) { g_device->WriteConfig16(offset, value); }
void Delay(std::uint32_t microseconds) { g_device->Delay(microseconds); }

}  // namespace

DeviceRoutes::DeviceRoutes(Device* device) {
  g_device = device;
  const VARN_OS_SERVICES services = {&Read, &Write, &ReadConfig, &WriteConfig, &Delay};
  varn_set_os_services(&services);
}

DeviceRoutes::~DeviceRoutes() {
  // The routes go before the pointer, so they are never installed with a null device.
  varn_set_os_services(nullptr);
  g_device = nullptr;
}

void PrepareRecord(VARN_HW* hw, std::uint16_t device_id, std::uint8_t revision) {
  // Must come first, as it would wipe the fields set below.
  std::memset(static_cast<void*>(hw), 0, sizeof(*hw));
  hw->vendor_id = OXA_MAKER_VENDOR_ID;
  hw->device_id = device_id;
  hw->subsystem_vendor_id = OXA_MAKER_VENDOR_ID;
  hw->revision_id = revision;
  hw->stopped = true;
  hw->flow_control.autoneg_disabled = true;
  hw->phy.brastel_mode = 2;
  hw->always_link_reset = true;
}

}  // namespace varn_test
