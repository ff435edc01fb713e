// zemlo's build of the SDK on the embedded Mendo parts: the acquire-and-keep
// slot of MendoEM_x is the port's own acquire (the one that drives the
// port-1 I2C select pin), the MendoEM_a keep form takes each semaphore once
// (the NVM bit, then the PHY bits with the PHY token) and leaves them held,
// and the MendoEM_a ports whose PHY registers are reached under the PHY token
// get the unlocked pair of their own, which touches neither semaphore nor
// token. Built only into the test program that links zemlo's SDK.
#include <gtest/gtest.h>

#include "sdk/oxa/src/deviceops_i.h"

#if OXA_PHY_OWNERSHIP_EX

#include <cstdint>
#include <ostream>
#include <string>

#include "sdk/oxa/adapters/module3/tests/varn_module_rig.h"
#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/adapters/module3/varn_i_phy.h"
#include "sdk/oxa/adapters/module3/varn_osdep.h"
#include "sdk/oxa/src/devicephy_i.h"
#include "sim/clock.h"
#include "sim/devices/varn_mendoem.h"

namespace varn_test {
namespace keep_forms {
namespace {

constexpr std::uint32_t kNvmBit = 0x1;
constexpr std::uint32_t kI2cBits = 0x1800;
constexpr std::uint32_t kEsdp = 0x20;
constexpr std::uint32_t kI2cSelectPin = 1u << 1;
constexpr std::uint32_t kMdiCommand = 0x0425C;

bool Has(const std::string& log, const char* text) { return log.find(text) != std::string::npos; }

std::uint32_t SyncRegister(ModuleRig& rig) { return varn_reg(rig.hw(), VARN_REG_SWFW_SYNC); }

// How often each of `bits` went from clear to set in the traced writes of the
// software/firmware sync register, and how many MDI commands were written.
struct SyncCount {
  unsigned taken[32] = {};
  unsigned mdi = 0;
  unsigned sync_writes = 0;
};
SyncCount Count(ModuleRig& rig) {
  SyncCount c;
  std::uint32_t before = 0;
  for (const auto& w : rig.model().traced_writes()) {
    if (w.offset == kMdiCommand) ++c.mdi;
    if (w.offset != SyncRegister(rig)) continue;
    ++c.sync_writes;
    for (unsigned b = 0; b < 32; ++b)
      if ((w.value & ~before & (1u << b)) != 0) ++c.taken[b];
    before = w.value;
  }
  return c;
}

// MendoEM_x: the PHY-flash ownership's keep form runs the port's own acquire,
// and on port 1 the kept acquire of the I2C bits drives the I2C select pin
// exactly as the plain acquire does (port 0 never touches the pin).
TEST(VarnKeepForms, MendoEmxKeepIsThePortsOwnAcquire) {
  {
    ModuleRig rig(VARN_DEV_ID_MENDOEM_X_XFI);
    ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
    rig.ClearLog();
    ASSERT_EQ(OxaAcquirePhyFlashOwnershipEx(rig.handle()), OXA_SUCCESS) << rig.Log();
    EXPECT_TRUE(Has(rig.Log(), "Entering varn_acquire_swfw_sync_Mendoem")) << rig.Log();
    EXPECT_TRUE(rig.model().adapter().SoftwareHolds(kNvmBit));
    ASSERT_EQ(OxaReleasePhyFlashOwnership(rig.handle()), OXA_SUCCESS);
    EXPECT_EQ(rig.model().adapter().sync_bits(), 0u);
  }
  for (const unsigned port : {0u, 1u}) {
    SCOPED_TRACE(::testing::Message() << "port " << port);
    ModuleRig rig(VARN_DEV_ID_MENDOEM_X_SFP, nlohmann::json::object(), 2);
    ASSERT_EQ(rig.Open(0, port), OXA_SUCCESS);
    VARN_HW* hw = rig.hw();
    rig.SetRegister(kEsdp, rig.Register(kEsdp, port) & ~kI2cSelectPin, port);
    ASSERT_NE(hw->mac.ops.acquire_swfw_sync_keep, nullptr);
    ASSERT_EQ(hw->mac.ops.acquire_swfw_sync_keep(hw, kI2cBits), VARN_SUCCESS);
    EXPECT_EQ(rig.Register(kEsdp, port) & kI2cSelectPin, port == 1 ? kI2cSelectPin : 0u);
    EXPECT_TRUE(rig.model(port).adapter().SoftwareHolds(kI2cBits));
    hw->mac.ops.release_swfw_sync(hw, kI2cBits);
    EXPECT_EQ(rig.Register(kEsdp, port) & kI2cSelectPin, 0u);
    EXPECT_EQ(rig.model(port).adapter().sync_bits() & kI2cBits, 0u);
  }
}

// The MendoEM_a ports whose PHY is reached under the PHY token: the keep form
// takes the NVM bit once and the PHY bits with the token once, and holds them;
// PHY register access through the module then runs the MDI commands alone,
// through the part's own unlocked pair (its name in the log), while the locked
// access takes and gives back the token each time. The release gives back
// everything.
struct KeepCase {
  const char* name;
  std::uint16_t device;
  const char* phy;
  const char* unlocked;  // the unlocked read's name in the log
};
const KeepCase kKeepCases[] = {
    {"Copper10G", VARN_DEV_ID_MENDOEM_A_COPPER_10G, "external_copper", "varn_read_phy_reg_mendoa_unlocked"},
    {"SgmiiFirmware", VARN_DEV_ID_MENDOEM_A_SGMII_A, "copper_1g", "varn_read_phy_reg_mendoa_unlocked"},
};

void PrintTo(const KeepCase& c, std::ostream* out) { *out << c.name; }

class VarnMendoaKeep : public ::testing::TestWithParam<KeepCase> {};

TEST_P(VarnMendoaKeep, KeptSemaphoresAreTakenOnceAndTheUnlockedPairTouchesNone) {
  const KeepCase& c = GetParam();
  nlohmann::json model = nlohmann::json::object();
  if (c.phy != nullptr) model["phys"] = nlohmann::json::array({{{"model", c.phy}, {"address", 0}}});
  ModuleRig rig(c.device, model);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS) << rig.Log();
  const OXA_ADAPTER_HANDLE h = rig.handle();
  sim::VarnMendoem& sideband = *rig.model().mendoem();
  const std::uint32_t phy_mask = rig.hw()->phy.semaphore_mask;
  std::uint16_t value = 0;

  // Locked access: the token is asked for and given back around it (the
  // first read identifies the PHY).
  (void)OxaReadPhyRegister16Ex(h, 1, 0x0002, &value);
  unsigned tokens = sideband.token_requests();
  (void)OxaReadPhyRegister16Ex(h, 1, 0x0002, &value);
  EXPECT_EQ(sideband.token_requests() - tokens, 1u);
  EXPECT_FALSE(sideband.token_held());

  // The keep form (this board has no Ex slot: the module's routine, then the
  // flag the public wrapper sets on success).
  tokens = sideband.token_requests();
  rig.model().Trace(true);
  ASSERT_EQ(_OxaVarnAcquirePhyFlashOwnershipEx(h), OXA_SUCCESS) << rig.Log();
  rig.record()->PhyFlashInfo.Owned = 1;
  SyncCount kept = Count(rig);
  EXPECT_EQ(kept.taken[0], 1u) << "NVM bit";
  for (unsigned b = 1; b < 16; ++b)
    if ((phy_mask & (1u << b)) != 0) EXPECT_EQ(kept.taken[b], 1u) << "PHY bit " << b;
  EXPECT_EQ(sideband.token_requests() - tokens, 1u);
  EXPECT_TRUE(sideband.token_held());
  EXPECT_EQ(rig.model().adapter().sync_bits() & 0xFFFF, kNvmBit | (phy_mask & 0xFFFF));

  // Unlocked access while the ownership is held.
  tokens = sideband.token_requests();
  rig.ClearLog();
  rig.model().Trace(true);
  std::uint16_t owned_value = 0;
  (void)OxaReadPhyRegister16Ex(h, 1, 0x0002, &owned_value);
  (void)OxaWritePhyRegister16Ex(h, 1, 0x0002, owned_value);
  const SyncCount unlocked = Count(rig);
  EXPECT_GT(unlocked.mdi, 0u);
  EXPECT_EQ(unlocked.sync_writes, 0u);
  EXPECT_EQ(sideband.token_requests(), tokens);
  EXPECT_TRUE(sideband.token_held());
  EXPECT_EQ(owned_value, value);
  EXPECT_TRUE(Has(rig.Log(), c.unlocked)) << rig.Log();

  ASSERT_EQ(_OxaVarnReleasePhyFlashOwnership(h), OXA_SUCCESS);
  rig.record()->PhyFlashInfo.Owned = 0;
  EXPECT_FALSE(sideband.token_held());
  EXPECT_EQ(rig.model().adapter().sync_bits(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Ports, VarnMendoaKeep, ::testing::ValuesIn(kKeepCases),
                         [](const ::testing::TestParamInfo<KeepCase>& info) { return std::string(info.param.name); });

// The MendoEM_a keep form never asks for a semaphore it holds already: when
// the PHY token cannot be had (the firmware answers "retry" to every one of
// the 999 requests of a try), the NVM bit taken before it is given back, so
// the ownership's next try, 800 ms later, takes it again at once instead of
// waiting out its own bit; the second try gets the token.
TEST(VarnKeepForms, MendoEmaKeepRetryFindsTheNvmBitFree) {
  ModuleRig rig(VARN_DEV_ID_MENDOEM_A_COPPER_10G,
                nlohmann::json::parse(R"({"phys": [{"model": "external_copper", "address": 0}]})"));
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  std::uint16_t value = 0;
  (void)OxaReadPhyRegister16Ex(rig.handle(), 1, 0x0002, &value);  // the PHY is identified
  sim::VarnMendoem& sideband = *rig.model().mendoem();
  sideband.set_token_busy(999);
  const unsigned tokens = sideband.token_requests();
  rig.model().Trace(true);
  const std::uint64_t start = sim::now_ns();
  ASSERT_EQ(_OxaVarnAcquirePhyFlashOwnershipEx(rig.handle()), OXA_SUCCESS);
  const std::uint64_t elapsed = sim::now_ns() - start;
  // The refused requests and the pause; a try that found its own NVM bit held
  // would wait 5 s more for it.
  EXPECT_GE(elapsed, 800'000'000u);
  EXPECT_LT(elapsed, 4'000'000'000u);
  // The NVM bit: taken, given back after the refused token, taken again.
  const SyncCount c = Count(rig);
  EXPECT_EQ(c.taken[0], 2u);
  EXPECT_TRUE(sideband.token_held());
  EXPECT_EQ(sideband.token_requests() - tokens, 999u + 1u);
  EXPECT_TRUE(rig.model().adapter().SoftwareHolds(kNvmBit | (rig.hw()->phy.semaphore_mask & 0xFFFF)));
  ASSERT_EQ(_OxaVarnReleasePhyFlashOwnership(rig.handle()), OXA_SUCCESS);
  EXPECT_EQ(rig.model().adapter().sync_bits(), 0u);
  EXPECT_FALSE(sideband.token_held());
}

}  // namespace
}  // namespace keep_forms
}  // namespace varn_test

#endif
