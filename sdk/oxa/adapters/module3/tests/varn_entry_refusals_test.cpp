// Refusals at the 10G module's entries on the simulated machine: the module's
// open refuses a location that holds none of its devices (and hands out no
// handle), and the host-interface flash image read of the Mendo parts
// refuses a missing length.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sdk/oxa/adapters/module3/module3.h"
#include "sdk/oxa/adapters/module3/tests/varn_module_rig.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/src/oxaflash.h"

namespace varn_entry_refusals_test {
namespace {

using varn_test::ModuleRig;

constexpr std::uint32_t kEepromAndFlash = 0x60000000;

TEST(VarnEntryRefusals, AnOpenOfALocationWithoutAModuleDeviceIsRefused) {
  ModuleRig rig(VARN_DEV_ID_MENDO_SFP);
  OXA_DEVICE_INFO info = rig.DeviceInfo();
  OXA_DEVICE_LOCATION empty = rig.Location();
  empty.LocationWord = (empty.LocationWord & ~0xFFu) | 0x7E;  // a bus with nothing on it
  ASSERT_FALSE(_OxaModule3IsLocationSupported(&empty));
  OXA_ADAPTER_HANDLE handle = nullptr;
  EXPECT_EQ(_OxaModule3InitializeAdapter(&empty, &info, &handle, kEepromAndFlash), OXA_STATUS_WRONG_MODULE_FOR_DEVICE);
  EXPECT_EQ(handle, nullptr);
}

TEST(VarnEntryRefusals, AFlashImageReadWithoutALengthIsRefused) {
  ModuleRig rig(VARN_DEV_ID_MENDO_SFP);
  ASSERT_EQ(rig.Open(kEepromAndFlash), OXA_SUCCESS) << rig.Log();
  std::vector<std::uint8_t> buffer(16, 0xA5);
  EXPECT_EQ(OxaReadFlashImage(rig.handle(), buffer.data(), nullptr, nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(buffer, std::vector<std::uint8_t>(16, 0xA5));
}

}  // namespace
}  // namespace varn_entry_refusals_test
