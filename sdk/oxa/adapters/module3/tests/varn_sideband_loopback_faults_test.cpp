// The sideband rows of the 10G transceiver loopback on the simulated MendoEM_a
// ports: a sideband read that fails stops the row there with its status;
// the writes before it stay and the register it could not read is not
// written, nor any after it.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module3/tests/varn_module_rig.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/adapters/module3/varn_i_link.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sim/devices/varn_mendoem.h"

namespace varn_test {
namespace sideband_loopback_faults {
namespace {

VARN_STATUS (*g_read)(VARN_HW*, std::uint32_t, std::uint32_t, std::uint32_t*) = nullptr;
std::uint32_t g_failing = 0;

// The port's own sideband read, failing for one register.
VARN_STATUS FailingRead(VARN_HW* hw, std::uint32_t reg, std::uint32_t device, std::uint32_t* value) {
  if (reg == g_failing) return VARN_ERR_PHY;
  return g_read(hw, reg, device, value);
}

struct Reg {
  std::uint32_t offset, before;
};
struct FaultCase {
  const char* name;
  std::uint16_t device;
  bool set;        // the set step (else the clear step)
  Reg failing;     // its read fails: it keeps its value
  Reg written;     // an earlier step's register: changed
  Reg untouched;   // a later step's register (offset 0: none): keeps its value
};
const FaultCase kFaults[] = {
    {"ClassBSet", VARN_DEV_ID_MENDOEM_A_SFP, true, {0x5900, 0}, {0x4010, 0}, {0, 0}},
    {"ClassBClear", VARN_DEV_ID_MENDOEM_A_SFP, false, {0x5900, 0x1}, {0x4010, 0x400}, {0, 0}},
    {"ClassASet", VARN_DEV_ID_MENDOEM_A_BACKPLANE, true, {0x4228, 0}, {0x4100, 0}, {0x4010, 0}},
    {"ClassAClear", VARN_DEV_ID_MENDOEM_A_BACKPLANE, false, {0x4010, 0x800}, {0x4228, 0x8}, {0x4B00, 0x4}},
    {"ClassCSet", VARN_DEV_ID_MENDOEM_A_SGMII_A, true, {0x4010, 0}, {0x5054, 0}, {0x4100, 0}},
    {"ClassCClear", VARN_DEV_ID_MENDOEM_A_SGMII_A, false, {0x4100, 0}, {0x4010, 0x400}, {0x5054, 0x60}},
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class VarnSidebandLoopbackFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(VarnSidebandLoopbackFaults, AFailedReadEndsTheRowWithItsStatus) {
  const FaultCase& c = GetParam();
  ModuleRig rig(c.device);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  VARN_HW* hw = rig.hw();
  ASSERT_EQ(hw->bus.lan_id, 0u);
  sim::VarnMendoem& sb = *rig.model().mendoem();
  for (const Reg& r : {c.failing, c.written, c.untouched})
    if (r.offset != 0) sb.SetRegister(r.offset, r.before);
  g_read = hw->mac.ops.read_gemdrak_sb_reg;
  g_failing = c.failing.offset;
  hw->mac.ops.read_gemdrak_sb_reg = FailingRead;
  const OXA_STATUS status =
      c.set ? _OxaVarnSetTransceiverLoopback(rig.handle()) : _OxaVarnClearTransceiverLoopback(rig.handle());
  hw->mac.ops.read_gemdrak_sb_reg = g_read;
  EXPECT_NE(status, OXA_SUCCESS);
  EXPECT_EQ(sb.Register(c.failing.offset), c.failing.before);
  EXPECT_NE(sb.Register(c.written.offset), c.written.before);
  if (c.untouched.offset != 0) EXPECT_EQ(sb.Register(c.untouched.offset), c.untouched.before);
}

INSTANTIATE_TEST_SUITE_P(Rows, VarnSidebandLoopbackFaults, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// The KX4 port's two serial-interface registers: 0x4C of device type 2 gets
// bits 8-9 and 11 with bit 29 cleared (and the reverse to clear), 0x4000 of
// device type 1 bit 5 alone; every other bit is kept.
TEST(VarnSidebandLoopbackKx4, SetAndClearChangeOnlyTheirBits) {
  ModuleRig rig(VARN_DEV_ID_MENDOEM_X_BACKPLANE_KX4);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  const OXA_ADAPTER_HANDLE h = rig.handle();
  ASSERT_EQ(OxaWriteSbGemdrakRegister(h, 0x4C, 2, 0x2000047Fu), OXA_SUCCESS);
  ASSERT_EQ(OxaWriteSbGemdrakRegister(h, 0x4000, 1, 0x8000FF1Fu), OXA_SUCCESS);
  const auto read = [&](std::uint32_t reg, std::uint32_t device) {
    std::uint32_t value = 0;
    EXPECT_EQ(OxaReadSbGemdrakRegister(h, reg, device, &value), OXA_SUCCESS);
    return value;
  };
  ASSERT_EQ(_OxaVarnSetTransceiverLoopback(h), OXA_SUCCESS);
  EXPECT_EQ(read(0x4C, 2), 0x00000B7Fu);
  EXPECT_EQ(read(0x4000, 1), 0x8000FF3Fu);
  std::uint32_t mode = 0;
  ASSERT_EQ(_OxaVarnGetLoopbackMode(h, &mode), OXA_SUCCESS);
  EXPECT_EQ(mode, VARN_LOOPBACK_TRANSCEIVER);
  ASSERT_EQ(_OxaVarnClearTransceiverLoopback(h), OXA_SUCCESS);
  EXPECT_EQ(read(0x4C, 2), 0x2000007Fu);
  EXPECT_EQ(read(0x4000, 1), 0x8000FF1Fu);
}

// Without an adapter every step answers "invalid parameter" and the revert
// still reports its own result.
TEST(VarnSidebandLoopbackKx4, StepsRefuseAMissingAdapter) {
  EXPECT_EQ(_OxaVarnSetPhyLoopback(nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaVarnClearPhyLoopback(nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaVarnSetTransceiverLoopback(nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaVarnClearTransceiverLoopback(nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaVarnSetExternalLoopback(nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaVarnClearExternalLoopback(nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaVarnRevertLoopbackMode(nullptr, VARN_LOOPBACK_EXTERNAL), OXA_INVALID_PARAMETER);
  std::uint32_t mode = 7;
  EXPECT_EQ(_OxaVarnGetLoopbackMode(nullptr, &mode), OXA_INVALID_PARAMETER);
}

// The MendoEM_a SGMII port's gigabit-PHY loopback also sets the speed field
// (bits 28-30) of its mode register 0x5054 to 2, and its clear step to 4,
// each with the restart bit 31 (which the port clears when it has
// restarted); every other bit of the register is kept.
TEST(VarnSidebandLoopbackKx4, SgmiiPhyLoopbackSetsTheModeRegisterSpeedField) {
  ModuleRig rig(VARN_DEV_ID_MENDOEM_A_SGMII_A,
                {{"phys", nlohmann::json::array({{{"model", "copper_1g"}, {"address", 0}}})}});
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  const OXA_ADAPTER_HANDLE h = rig.handle();
  ASSERT_EQ(OxaWriteSbGemdrakRegister(h, 0x5054, 0, 0x7F0F0F0Fu), OXA_SUCCESS);
  const auto mode_register = [&] {
    std::uint32_t value = 0;
    EXPECT_EQ(OxaReadSbGemdrakRegister(h, 0x5054, 0, &value), OXA_SUCCESS);
    return value;
  };
  ASSERT_EQ(_OxaVarnSetPhyLoopback(h), OXA_SUCCESS);
  EXPECT_EQ(mode_register(), 0x2F0F0F0Fu);
  ASSERT_EQ(_OxaVarnClearPhyLoopback(h), OXA_SUCCESS);
  EXPECT_EQ(mode_register(), 0x4F0F0F0Fu);
}

}  // namespace
}  // namespace sideband_loopback_faults
}  // namespace varn_test
