// The queue records a started 40G adapter hands out: the last queue of each
// direction answers with its record, a queue past the last is refused and
// the caller's record is left as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/fjelk_i_queues.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"
#include "sdk/oxa/src/devicequeue_i.h"

namespace {

using fjelk_test::ModuleRig;

// Both limits come from the started adapter's family record, not from constants, so the test
// follows whatever queue counts the start produced: with a count of 8, index 7 must answer and
// index 8 must be refused.
TEST(FjelkQueueRecordRange, TheLastQueueAnswersAndOnePastIsRefused) {
  ModuleRig rig(fjelk_test::Model(FJELK_DEV_ID_DERVOSK_QSFP_A));
  ASSERT_EQ(rig.Open(fjelk_test::kTraffic), OXA_SUCCESS) << rig.Log();
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS) << rig.Log();
  const FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(rig.handle());
  // A count of zero would leave no last queue, and count - 1 would not be a valid index below.
  ASSERT_GT(family->tx_queue_count, 0u);
  ASSERT_GT(family->rx_queue_count, 0u);

  OXA_TX_QUEUE_RECORD tx;
  std::memset(&tx, 0xA5, sizeof tx);
  ASSERT_EQ(OxaGetTransmitQueueRecordOnQueue(rig.handle(), family->tx_queue_count - 1, &tx), OXA_SUCCESS);
  EXPECT_EQ(tx.DescriptorCount, _OxaFjelkTxQueue(rig.handle(), family->tx_queue_count - 1)->oxa.DescriptorCount);
  // The successful call has written to the record, so the pattern is laid again before the refused
  // one.
  std::memset(&tx, 0xA5, sizeof tx);
  EXPECT_EQ(OxaGetTransmitQueueRecordOnQueue(rig.handle(), family->tx_queue_count, &tx), OXA_INVALID_PARAMETER);
  const auto* tx_bytes = reinterpret_cast<const std::uint8_t*>(&tx);
  // The check covers the whole structure, padding included, and ASSERT stops at the first changed
  // byte.
  for (std::size_t i = 0; i < sizeof tx; ++i) ASSERT_EQ(tx_bytes[i], 0xA5) << "byte " << i;

  OXA_RX_QUEUE_RECORD rx;
  std::memset(&rx, 0xA5, sizeof rx);
  ASSERT_EQ(OxaGetReceiveQueueRecordOnQueue(rig.handle(), family->rx_queue_count - 1, &rx), OXA_SUCCESS);
  // Without this refill the byte check would meet the previous answer's data.
  std::memset(&rx, 0xA5, sizeof rx);
  EXPECT_EQ(OxaGetReceiveQueueRecordOnQueue(rig.handle(), family->rx_queue_count, &rx), OXA_INVALID_PARAMETER);
  const auto* rx_bytes = reinterpret_cast<const std::uint8_t*>(&rx);
  for (std::size_t i = 0; i < sizeof rx; ++i) ASSERT_EQ(rx_bytes[i], 0xA5) << "byte " << i;
  rig.Close();
}

}  // namespace
