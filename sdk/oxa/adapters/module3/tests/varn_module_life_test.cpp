// Start, reset and release of an open 10G adapter.
#include <gtest/gtest.h>

#include <cstdint>

#include "sdk/oxa/adapters/module3/tests/varn_module_rig.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_i.h"

namespace varn_test {
namespace {

constexpr std::uint32_t kExtendedControl = 0x18;
// Both tests of this bit mask the register with it, so the other bits of the register cannot
// change the outcome.
constexpr std::uint32_t kDriverLoaded = 0x10000000;

// Registers are read over the machine's bus and not through the adapter handle, so the bit can
// still be checked after Close() has released the adapter.
TEST(VarnModuleLife, DriverLoadedBitFollowsTheTransmitReceiveFlag) {
  ModuleRig rig(VARN_DEV_ID_FRANDLE_SFP);
  ASSERT_EQ(rig.Open(VARN_INIT_TXRX), OXA_SUCCESS);
  EXPECT_NE(rig.Register(kExtendedControl) & kDriverLoaded, 0u);
  rig.Close();
  EXPECT_EQ(rig.Register(kExtendedControl) & kDriverLoaded, 0u);
  EXPECT_NE(rig.Log().find("Stopping adapter"), std::string::npos);

  // Without the flag the release neither stops nor resets the adapter.
  ModuleRig plain(VARN_DEV_ID_FRANDLE_SFP);
  ASSERT_EQ(plain.Open(0), OXA_SUCCESS);
  EXPECT_EQ(plain.Register(kExtendedControl) & kDriverLoaded, 0u);
  // The plain open leaves the bit clear, so it is set by hand first. If the release ran the stop,
  // the bit would be cleared; finding it still set shows that the stop was skipped.
  plain.SetRegister(kExtendedControl, plain.Register(kExtendedControl) | kDriverLoaded);
  plain.Close();
  EXPECT_NE(plain.Register(kExtendedControl) & kDriverLoaded, 0u);
  EXPECT_EQ(plain.Log().find("Stopping adapter"), std::string::npos);
}

// The receive size depends on when it is filled in. The Sulvek and Frandle rows have 0 after the
// open and 0x80000 only after the reset, while Yarvel already has 0x60000 from the open.
TEST(VarnModuleLife, ResetSetsTheFifoSizesAndStartsOnce) {
  struct Case {
    std::uint16_t device;
    std::uint32_t rx_after_open, rx_after_reset, tx;
  };
  const Case cases[] = {
      {VARN_DEV_ID_SULVEK_FIBER_A, 0, 0x80000, 0x50000},
      {VARN_DEV_ID_FRANDLE_SFP, 0, 0x80000, 0x28000},
      {VARN_DEV_ID_YARVEL_SFP, 0x60000, 0x60000, 0x28000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.device);
    ModuleRig rig(c.device);
    ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
    VARN_ADAPTER* family = rig.family();
    EXPECT_EQ(family->RxFifoSize, c.rx_after_open);
    // These three values differ from the ones expected below, so the checks pass only if the reset
    // writes the fields again.
    family->TxFifoSize = 1;
    family->CurrentTxQueue = 3;
    family->TxFifoLayout = 2;
    ASSERT_EQ(OxaResetAdapter(rig.handle()), OXA_SUCCESS);
    EXPECT_EQ(family->RxFifoSize, c.rx_after_reset);
    EXPECT_EQ(family->TxFifoSize, c.tx);
    EXPECT_EQ(family->CurrentTxQueue, 0u);
    EXPECT_EQ(family->TxFifoLayout, 0u);
    EXPECT_EQ(rig.record()->EnabledOffloads, 0x50u);
    // The reset ended by starting the adapter: a second start returns at once.
    EXPECT_FALSE(family->Hw.stopped);
    // Success alone would not show that the adapter was already running, hence the check of the
    // stopped flag before this call.
    EXPECT_EQ(OxaVarnStartAdapter(rig.handle()), OXA_SUCCESS);
    ASSERT_EQ(_OxaVarnStopAdapter(rig.handle()), OXA_SUCCESS);
    EXPECT_TRUE(family->Hw.stopped);
  }
}

// A start with the transmit/receive flag ends with the packet-buffer split and
// the frame and receive defaults; without the flag it skips them.
TEST(VarnModuleLife, StartSetsThePacketBufferAndFrameDefaults) {
  ModuleRig rig(VARN_DEV_ID_YARVEL_SFP);
  rig.SetLogMask(0xFFFFFFFF);
  ASSERT_EQ(rig.Open(VARN_INIT_TXRX), OXA_SUCCESS);
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
  EXPECT_NE(rig.Log().find("Setup tx and rx defaults"), std::string::npos);
  // The mask keeps bits 10 to 19, so the register holds the size in whole kilobytes: 0x28000
  // passes through unchanged.
  EXPECT_EQ(rig.Register(0xCC00), rig.family()->TxFifoSize & 0xFFC00);
  EXPECT_EQ(rig.Register(0x3C00), rig.family()->RxFifoSize & 0xFFC00);
  // The limit sits in the upper half of the register: 16384 + 4 = 16388, which is 0x4004.
  EXPECT_EQ(rig.Register(0x4268) >> 16, 0x4004u);      // 16 KB buffers plus the CRC
  EXPECT_EQ(rig.Register(0x4240) & 0x404, 0x404u);     // jumbo frames, transmit padding
  EXPECT_EQ(rig.Register(0x5080) & 0x702, 0x702u);     // accept all, keep bad frames
  EXPECT_EQ(rig.Register(0x2100) & 0x3F, 16u);

  ModuleRig plain(VARN_DEV_ID_YARVEL_SFP);
  // The rig's default mask drops some message groups. With all of them on, a missing text means
  // that the step did not run, not that its message was filtered out.
  plain.SetLogMask(0xFFFFFFFF);
  ASSERT_EQ(plain.Open(0), OXA_SUCCESS);
  ASSERT_EQ(OxaStartAdapter(plain.handle()), OXA_SUCCESS);
  EXPECT_NE(plain.Log().find("Skipping TX/RX register setup."), std::string::npos);
  EXPECT_EQ(plain.Log().find("Setup tx and rx defaults"), std::string::npos);
  EXPECT_NE(plain.Register(0x4268) >> 16, 0x4004u);
}

TEST(VarnModuleLife, InvalidHandles) {
  int not_an_adapter = 0;
  // The address of a local variable gives a handle that is not null but was never handed out, so a
  // null test alone would not refuse it.
  auto* bogus = reinterpret_cast<OXA_ADAPTER_HANDLE>(&not_an_adapter);
  EXPECT_EQ(_OxaVarnStopAdapter(bogus), VARN_OXA_INVALID_HANDLE);
  EXPECT_EQ(_OxaVarnResetAdapter(bogus), VARN_OXA_INVALID_HANDLE);
  EXPECT_EQ(_OxaVarnResetPhy(bogus), VARN_OXA_INVALID_HANDLE);
  // Unlike the calls above, releasing a null handle counts as success, so a caller may release
  // without testing the handle first.
  EXPECT_EQ(_OxaVarnReleaseAdapter(nullptr), OXA_SUCCESS);
}

}  // namespace
}  // namespace varn_test
