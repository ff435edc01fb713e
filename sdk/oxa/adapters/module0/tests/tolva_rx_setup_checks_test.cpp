// Receive-side set-up rules by MAC type on the simulated controller: the
// buffer-size bits of the receive control, which types take the receive and
// transmit descriptor types and the extended receive status, single-queue
// disable, and the Wobra10's receive queues beyond queue 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/tests/tolva_module_rig.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/oxaioctllib.h"

namespace {

using tolva_test::ModuleRig;
using tolva_test::kTxRx;

// Only the receive control's size bits, strip-CRC bit and long-packet bit are checked through this
// register; the other bits are left out of the comparisons.
constexpr std::uint32_t kTolvaRxSetupChecksTestRctl = 0x0100;
constexpr std::uint32_t kRfctl = 0x5008;
constexpr std::uint32_t kMrqc = 0x5818;
constexpr std::uint32_t kRxdctl0 = 0x2828;
constexpr std::uint32_t kTxdctl0 = 0x3828;
// The same bit 25 serves both queue 0 control registers, receive and transmit.
constexpr std::uint32_t kQueueEnable = 1u << 25;
constexpr OXA_STATUS kTolvaRxSetupChecksTestFeatureUnsupported = 0xC86A2026;

// Returns void because the ASSERT macros leave with a plain return, so a failed step ends this
// helper only.
void OpenAndStart(ModuleRig& rig) {
  ASSERT_EQ(rig.Open(kTxRx), OXA_SUCCESS) << rig.Log();
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
}

// The receive control's size bits (16-17 and the extension bit 25) as the
// controller reads them, for the buffer size the module works with.
std::uint32_t SizeBitsFor(std::uint32_t size) {
  // Bit 25 multiplies the size in bits 16-17 by sixteen: 0x20000 is 512 bytes and 0x2020000 is
  // 8192, 0x10000 is 1024 and 0x2010000 is 16384. A size without its own case expects 0x30000.
  switch (size) {
    case 512: return 0x20000;
    case 1024: return 0x10000;
    case 2048: return 0;
    case 4096: return 0x2030000;
    case 8192: return 0x2020000;
    case 16384: return 0x2010000;
    default: return 0x30000;
  }
}

TEST(TolvaRxSetupChecks, FaddoReceiveControlCarriesTheBufferSizeBits) {
  ModuleRig rig(OMBEL_DEV_ID_FADDO_COPPER);
  OpenAndStart(rig);
  // The expected size follows the platform's contiguous allocation limit, capped at 16384, the
  // largest size SizeBitsFor has a case for.
  const std::uint32_t size = std::min<std::uint32_t>(16384, OxaGetMaximumContiguousAllocationSize());
  EXPECT_EQ(rig.Register(kTolvaRxSetupChecksTestRctl) & 0x2030000u, SizeBitsFor(size)) << size;
  // Comparing with the whole mask makes the check fail if either bit is missing; a non-zero test
  // would pass with one.
  EXPECT_EQ(rig.Register(kTolvaRxSetupChecksTestRctl) & 0x04000020u, 0x04000020u) << "strip CRC, long packets";
}

TEST(TolvaRxSetupChecks, DescriptorTypesByMacType) {
  {
    // Each block destroys its rig before the next controller is opened.
    ModuleRig old_type(OMBEL_DEV_ID_PLINDE_COPPER);
    OpenAndStart(old_type);
    EXPECT_EQ(OxaSetRxDescriptorType(old_type.handle(), 1), kTolvaRxSetupChecksTestFeatureUnsupported);
    EXPECT_EQ(OxaSetTxDescriptorType(old_type.handle(), 1), kTolvaRxSetupChecksTestFeatureUnsupported);
    // The refused calls must leave the type at 0.
    EXPECT_EQ(OxaGetRxDescriptorType(old_type.handle()), 0u);
  }
  {
    ModuleRig faddo(OMBEL_DEV_ID_FADDO_COPPER);
    OpenAndStart(faddo);
    ASSERT_EQ(OxaSetRxDescriptorType(faddo.handle(), 1), OXA_SUCCESS);
    EXPECT_NE(faddo.Register(kRfctl) & 0x8000u, 0u) << "extended status with type 1";
    // Going back to type 0 has to clear the bit again, so the set-up must write it both ways.
    ASSERT_EQ(OxaSetRxDescriptorType(faddo.handle(), 0), OXA_SUCCESS);
    EXPECT_EQ(faddo.Register(kRfctl) & 0x8000u, 0u);
  }
  {
    ModuleRig hosmi(OMBEL_DEV_ID_HOSMI_COPPER);
    OpenAndStart(hosmi);
    // Taken before the type changes, so the whole register can be compared afterwards and not just
    // bit 15.
    const std::uint32_t rfctl = hosmi.Register(kRfctl);
    ASSERT_EQ(OxaSetRxDescriptorType(hosmi.handle(), 1), OXA_SUCCESS);
    EXPECT_EQ(hosmi.Register(kRfctl), rfctl) << "the receive filter control is left to ids 20-59";
    EXPECT_EQ(OxaGetRxDescriptorType(hosmi.handle()), 1u);
    // Here type 1 is accepted and 2 is a bad parameter, whereas the Plinde refuses type 1 itself
    // as an unsupported feature.
    EXPECT_EQ(OxaSetRxDescriptorType(hosmi.handle(), 2), OXA_INVALID_PARAMETER);
    EXPECT_EQ(OxaSetTxDescriptorType(hosmi.handle(), 2), OXA_INVALID_PARAMETER);
    // Still 0 after the refusal, which shows that the 1 read below comes from the accepted call.
    EXPECT_EQ(OxaGetTxDescriptorType(hosmi.handle()), 0u);
    ASSERT_EQ(OxaSetTxDescriptorType(hosmi.handle(), 1), OXA_SUCCESS);
    EXPECT_EQ(OxaGetTxDescriptorType(hosmi.handle()), 1u);
  }
}

TEST(TolvaRxSetupChecks, SingleQueuesFromHosmiOn) {
  ModuleRig hosmi(OMBEL_DEV_ID_HOSMI_COPPER);
  OpenAndStart(hosmi);
  // The bit is set by hand first, so finding it clear afterwards proves that the disable call
  // cleared it.
  hosmi.SetRegister(kRxdctl0, hosmi.Register(kRxdctl0) | kQueueEnable);
  ASSERT_EQ(OxaDisableRxQueue(hosmi.handle(), 0), OXA_SUCCESS);
  EXPECT_EQ(hosmi.Register(kRxdctl0) & kQueueEnable, 0u);
  EXPECT_EQ(OxaDisableRxQueue(hosmi.handle(), 64), OXA_INVALID_PARAMETER);
  // From id 60 on a transmit queue is on when its control register says so.
  for (const bool on : {true, false}) {
    const std::uint32_t control = hosmi.Register(kTxdctl0);
    // Changes bit 25 alone and keeps the queue's other control bits.
    hosmi.SetRegister(kTxdctl0, on ? control | kQueueEnable : control & ~kQueueEnable);
    EXPECT_EQ(OxaIsQueueEnabled(hosmi.handle(), 0, TRUE), on ? TRUE : FALSE) << on;
  }

  ModuleRig faddo(OMBEL_DEV_ID_FADDO_COPPER);
  OpenAndStart(faddo);
  // Queue 0 is refused too, so on this type the refusal does not depend on the index being too
  // high.
  EXPECT_EQ(OxaDisableRxQueue(faddo.handle(), 0), OXA_INVALID_PARAMETER);
}

TEST(TolvaRxSetupChecks, Wobra10QueuesBeyondZeroFollowTheQueueMode) {
  ModuleRig rig(OMBEL_DEV_ID_WOBRA10_LM, {{"chipset_flash", nlohmann::json::object()}});
  OpenAndStart(rig);
  // Fetches the routine from this adapter's own table and calls it directly, so the slot must be
  // checked for null first.
  const auto enabled = _OxaGetOperation<&OXA_ADAPTER_OPERATIONS::IsQueueEnabled>(rig.record()->Operations);
  ASSERT_NE(enabled, nullptr);
  EXPECT_EQ(enabled(rig.handle(), 0, FALSE), TRUE);
  // Queue 1 follows the mode register: 0 reports it off, while 1, 2 and 4 each report it on.
  for (const std::uint32_t mode : {0u, 1u, 2u, 4u}) {
    rig.SetRegister(kMrqc, mode);
    EXPECT_EQ(enabled(rig.handle(), 1, FALSE), mode != 0 ? TRUE : FALSE) << mode;
  }
}

}  // namespace
