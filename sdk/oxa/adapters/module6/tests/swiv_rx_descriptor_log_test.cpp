// The receive path's debug lines name the descriptor they are about by its
// bus address (ring base + 32 bytes per descriptor), for a descriptor that
// holds a frame and for one that does not yet.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module6/swiv_common.h"
#include "sdk/oxa/adapters/module6/swiv_i.h"
#include "sdk/oxa/adapters/module6/swiv_queues.h"
#include "sdk/oxa/adapters/module6/tests/swiv_rig.h"
#include "sdk/oxa/adapters/module6/tests/swiv_started_rig.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sdk/oxa/src/devicequeue_i.h"

namespace {

using swiv_test::kSwivFlagsFlash;
using swiv_test::SwivRig;

// Started with the generic start/stop and in switch loopback: what is sent
// on queue 0 comes back on queue 0.
void SwivRxLogBringUp(SwivRig& rig) {
  ASSERT_NO_FATAL_FAILURE(swiv_test::SwivStartForTraffic(rig, kSwivFlagsFlash | SWIV_INIT_TXRX));
  OXA_ADAPTER_HANDLE h = rig.handle();
  OXA_LINK_SETTINGS settings = rig.record()->CachedLinkSettings;
  settings.LoopbackMode = 6;
  ASSERT_EQ(OxaResetLink(h, &settings, nullptr), OXA_SUCCESS);
}

TEST(SwivRxDescriptorLog, EachLineNamesItsDescriptorsAddress) {
  SwivRig rig;
  SwivRxLogBringUp(rig);
  OXA_ADAPTER_HANDLE h = rig.handle();
  const std::uint64_t ring = _OxaSwivRxQueue(h, 0)->base.RingPhysicalAddress;
  ASSERT_NE(ring, 0u);
  std::vector<std::uint8_t> frame(60, 0x3C);
  frame[12] = 0x88;
  frame[13] = 0xB5;
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(OxaTransmitDataOnQueueAndConfirm(h, 0, frame.data(), 60, 100, nullptr), OXA_SUCCESS) << k;
  }
  std::vector<std::uint8_t> got(2048);
  for (std::uint32_t i = 0; i < 2; ++i) {
    rig.ClearLog();
    std::uint32_t length = 2048;
    ASSERT_EQ(OxaReceiveDataOnQueue(h, 0, got.data(), &length, nullptr), OXA_SUCCESS) << i;
    char line[64];
    std::snprintf(line, sizeof line, "Descriptor index: %02u: at [0x%08x]: ", i,
                  static_cast<std::uint32_t>(ring + 32 * i));
    EXPECT_NE(rig.Log().find(line), std::string::npos) << rig.Log();
  }
  // Descriptor 2 holds nothing yet.
  rig.ClearLog();
  std::uint32_t length = 2048;
  EXPECT_NE(OxaReceiveDataOnQueue(h, 0, got.data(), &length, nullptr), OXA_SUCCESS);
  char line[64];
  std::snprintf(line, sizeof line, "Descriptor Physical:  %08X'%08X\n", static_cast<std::uint32_t>((ring + 64) >> 32),
                static_cast<std::uint32_t>(ring + 64));
  EXPECT_NE(rig.Log().find(line), std::string::npos) << rig.Log();
}

}  // namespace
