// Handing loaded transmit descriptors to the 10G controller across the end
// of the ring: the tail wraps to the ring's start, the descriptors on both
// sides of the end are handed over and the ones after the new tail are not.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "sdk/oxa/adapters/module3/tests/varn_module_rig.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/adapters/module3/varn_txrx.h"
#include "sdk/oxa/src/devicequeue_i.h"

namespace varn_test {
namespace {

constexpr std::uint32_t kWrapTail0 = 0x6018;

// Word 3 of descriptor i of a ring (bit 0: loaded but not handed over).
std::uint32_t WrapWord3(const void* ring, std::uint32_t i) {
  std::uint32_t word = 0;
  std::memcpy(&word, static_cast<const std::uint8_t*>(ring) + 16 * i + 12, 4);
  return word;
}

TEST(VarnTxHandOverWrap, TheTailWrapsAtTheRingsEnd) {
  ModuleRig rig(VARN_DEV_ID_FRANDLE_SFP);
  ASSERT_EQ(rig.Open(0), OXA_SUCCESS);
  OXA_ADAPTER_HANDLE h = rig.handle();
  ASSERT_EQ(OxaAllocateTransmitResources(h, 0xFFFFFFFF, nullptr), OXA_SUCCESS);
  ASSERT_EQ(OxaAllocateReceiveResources(h, 0xFFFFFFFF, nullptr), OXA_SUCCESS);
  ASSERT_EQ(_OxaVarnSetupTransmitAndReceiveResources(h), OXA_SUCCESS);
  const OXA_TX_QUEUE_RECORD& q = rig.family()->TxQueues[0];
  const std::uint32_t n = q.DescriptorCount;
  ASSERT_EQ(n, 32u);

  std::vector<std::uint8_t> packets(2 * 100, 0x3C);
  std::uint32_t count = 0xFFFFFFFF;
  ASSERT_EQ(OxaLoadPackets(h, 0, packets.data(), 200, 100, &count), OXA_SUCCESS);
  ASSERT_EQ(count, n);

  // Eight from descriptor 28: 28..31, then 0..3.
  rig.SetRegister(kWrapTail0, 28);
  count = 8;
  ASSERT_EQ(OxaTransmitPackets(h, 0, nullptr, 0, 0, &count), OXA_SUCCESS);
  EXPECT_EQ(count, 8u);
  EXPECT_EQ(rig.Register(kWrapTail0), 4u);
  EXPECT_EQ(q.NextToUse, 4u);
  for (std::uint32_t i = 0; i < n; ++i) {
    const bool handed = i >= 28 || i < 4;
    EXPECT_EQ(WrapWord3(q.Ring, i) & 1, handed ? 0u : 1u) << "descriptor " << i;
  }
}

}  // namespace
}  // namespace varn_test
