// One packet loaded over the whole transmit ring and handed over with a set
// without packets: the room count the set makes before the hand-over must not
// give the packet's buffer back to the pool while the descriptors about to go
// out point at it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sdk/oxa/adapters/module6/swiv_common.h"
#include "sdk/oxa/adapters/module6/swiv_i.h"
#include "sdk/oxa/adapters/module6/swiv_queues.h"
#include "sdk/oxa/adapters/module6/tests/swiv_rig.h"
#include "sdk/oxa/adapters/module6/tests/swiv_started_rig.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sim/devices/swiv_datapath.h"

namespace {

using swiv_test::kSwivFlagsFlash;
using swiv_test::SwivRig;

TEST(SwivTxFullRingLoad, TheCountBeforeTheHandOverKeepsThePacketsBufferTaken) {
  SwivRig rig;
  ASSERT_NO_FATAL_FAILURE(swiv_test::SwivStartForTraffic(rig, kSwivFlagsFlash | SWIV_INIT_TXRX));
  OXA_ADAPTER_HANDLE h = rig.handle();
  // Head and tail registers give the room.
  ASSERT_EQ(OxaSetResourceCalculationMethod(h, 2, TRUE), OXA_SUCCESS);
  const SWIV_TX_QUEUE_RECORD* tx = _OxaSwivTxQueue(h, 0);
  ASSERT_EQ(tx->descriptor_count, 32u);
  OXA_ADAPTER_STRUCTURE* record = rig.record();
  const std::uint32_t free_buffers = _OxaGetFreeTransmitBufferCount(record);

  std::vector<std::uint8_t> packet(64, 0x5A);
  packet[12] = 0x88;
  packet[13] = 0xB5;
  std::uint32_t count = 0xFFFFFFFFu;
  ASSERT_EQ(OxaLoadPackets(h, 0, packet.data(), 64, 64, &count), OXA_SUCCESS);
  ASSERT_EQ(count, 32u);
  ASSERT_EQ(_OxaGetFreeTransmitBufferCount(record), free_buffers - 1);
  const std::int32_t buffer = tx->buffer_indexes[0];
  ASSERT_GE(buffer, 0);

  std::uint32_t room = 0;
  ASSERT_EQ(OxaGetTransmitDescriptorCountOnQueue(h, 0, &room), OXA_SUCCESS);
  EXPECT_EQ(room, 31u);
  EXPECT_EQ(tx->buffer_indexes[0], buffer) << "the first descriptor to go out lost its buffer";
  EXPECT_EQ(_OxaGetFreeTransmitBufferCount(record), free_buffers - 1) << "the packet's buffer is free in the pool";

  ASSERT_EQ(OxaTransmitPackets(h, 0, nullptr, 0, 0, &count), OXA_SUCCESS);
  EXPECT_EQ(count, 31u);
  EXPECT_EQ(rig.model().datapath()->frames_sent, 31u);
}

}  // namespace
