// A completion event that comes after its write gave up waiting stays in the
// admin receive queue; the next write of the same words must not take it
// for its own completion (its own event fails here).
#include <gtest/gtest.h>

#include <cstdint>

#include "sdk/oxa/adapters/module8/tests/norlex_nvm_rig.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace norlex_nvm_stale_test {
namespace {

using norlex_nvm_test::NvmRig;

constexpr OXA_STATUS kAqCommandFailed = 0xC86A0A02;

TEST(NorlexNvmStaleEvent, ALateEventIsNotTheNextWritesCompletion) {
  NvmRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  const std::uint16_t word = rig.firmware().shadow_ram()[0x30];
  // The first write's event comes 100 s late: the write gives up at 80 s.
  rig.firmware().SetEvent(100'000'000'000ull, false, 0);
  EXPECT_EQ(OxaWriteEeprom16(rig.handle(), 0x30, word), kAqCommandFailed);
  OxaDelayMilliseconds(30'000);
  // The second write's own event reports a failure.
  rig.firmware().SetEvent(1'000'000, false, 14);
  EXPECT_EQ(OxaWriteEeprom16(rig.handle(), 0x30, word), kAqCommandFailed);
  // And a write whose event comes in time succeeds.
  rig.firmware().SetEvent(1'000'000, false, 0);
  EXPECT_EQ(OxaWriteEeprom16(rig.handle(), 0x30, word), OXA_SUCCESS);
}

}  // namespace
}  // namespace norlex_nvm_stale_test
