// The transceiver loopback of the MendoEM_x KR backplane port on the
// simulated controller: the set steps clear bits 8-10 and 29 of sideband
// register 0x420C and set bit 10 and then bit 31 (the restart), and set
// 0x4B00 bit 2, 0x4E08 bit 17, 0x4100 bits 9-10, 0x4010 bit 11 and 0x4C18
// bit 6; the clear steps take each back; every other bit is kept.
#include <gtest/gtest.h>

#include <cstdint>

#include "sdk/oxa/adapters/module3/tests/varn_module_rig.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/adapters/module3/varn_i_link.h"
#include "sdk/oxa/src/devicenames_i.h"

namespace varn_sideband_loopback_kr_test {
namespace {

using varn_test::ModuleRig;

struct Register {
  std::uint32_t offset;
  std::uint32_t before;    // written before the set
  std::uint32_t looped;    // after the set
  std::uint32_t restored;  // after the clear
};

// 0x420C's bit 31 restarts the port, which clears it when it has restarted.
const Register kRegisters[] = {
    {0x420C, 0x20000744u, 0x00000444u, 0x20000044u},
    {0x4B00, 0x00001001u, 0x00001005u, 0x00001001u},
    {0x4E08, 0x00000003u, 0x00020003u, 0x00000003u},
    {0x4100, 0x00000101u, 0x00000701u, 0x00000101u},
    {0x4010, 0x00000400u, 0x00000C00u, 0x00000400u},
    {0x4C18, 0x00000011u, 0x00000051u, 0x00000011u},
};

TEST(VarnSidebandLoopbackKr, SetAndClearChangeOnlyTheirBits) {
  ModuleRig rig(VARN_DEV_ID_MENDOEM_X_BACKPLANE_KR);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS) << rig.Log();
  const OXA_ADAPTER_HANDLE h = rig.handle();
  const auto read = [&](std::uint32_t offset) {
    std::uint32_t value = 0;
    EXPECT_EQ(OxaReadSbGemdrakRegister(h, offset, 0, &value), OXA_SUCCESS);
    return value;
  };
  for (const Register& r : kRegisters) ASSERT_EQ(OxaWriteSbGemdrakRegister(h, r.offset, 0, r.before), OXA_SUCCESS);

  ASSERT_EQ(_OxaVarnSetTransceiverLoopback(h), OXA_SUCCESS);
  for (const Register& r : kRegisters) EXPECT_EQ(read(r.offset), r.looped) << std::hex << r.offset;
  std::uint32_t mode = 0;
  ASSERT_EQ(_OxaVarnGetLoopbackMode(h, &mode), OXA_SUCCESS);
  EXPECT_EQ(mode, VARN_LOOPBACK_TRANSCEIVER);

  ASSERT_EQ(_OxaVarnClearTransceiverLoopback(h), OXA_SUCCESS);
  for (const Register& r : kRegisters) EXPECT_EQ(read(r.offset), r.restored) << std::hex << r.offset;
}

}  // namespace
}  // namespace varn_sideband_loopback_kr_test
