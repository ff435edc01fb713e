// The time-sync, VLAN, checksum and Plaxen routines refuse a missing node or
// record with 1 before they touch either, and the VLAN-tag check hands back
// the status it was given.
#include <gtest/gtest.h>

#include <cstdint>

#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskdiag_timesync.h"
#include "diagnostics/src/voskdiag_vlan.h"

namespace diag_sync_vlan_null_arguments_test {

TEST(SyncVlanNullArguments, AMissingNodeOrRecordIsRefused) {
  // A node that is never opened: any use of it would crash the test.
  VOSK_ADAPTER_NODE* const dangling = reinterpret_cast<VOSK_ADAPTER_NODE*>(alignof(VOSK_ADAPTER_NODE));
  VOSK_TIME_SYNC_TEST_PARAMETERS sync{};
  VOSK_TXRX_PARAMETERS parameters{};
  std::int32_t stop = 1;
  for (VOSK_ADAPTER_NODE* node : {static_cast<VOSK_ADAPTER_NODE*>(nullptr), dangling}) {
    VOSK_TIME_SYNC_TEST_PARAMETERS* record = node == nullptr ? &sync : nullptr;
    VOSK_TXRX_PARAMETERS* txrx = node == nullptr ? &parameters : nullptr;
    SCOPED_TRACE(node == nullptr ? "no node" : "no record");
    EXPECT_EQ(_VoskGenericTestTimesyncMasterMode(node, record, &stop), 1u);
    EXPECT_EQ(_VoskGenericTestTimesyncSlaveMode(node, record, &stop), 1u);
    EXPECT_EQ(_VoskGenericTestVlan(node, txrx, nullptr, &stop), 1u);
    EXPECT_EQ(_VoskGenericTestTxChecksumOffload(node, txrx, nullptr, &stop), 1u);
    EXPECT_EQ(_VoskGenericTestPlaxen(node, txrx, nullptr, &stop), 1u);
  }
  EXPECT_EQ(sync.SyncsReceived + sync.FollowUpsReceived + sync.DelayResponsesReceived, 0u);
}

TEST(SyncVlanNullArguments, TheTagCheckHandsBackItsStatusWithoutNodeOrRecord) {
  VOSK_ADAPTER_NODE* const dangling = reinterpret_cast<VOSK_ADAPTER_NODE*>(alignof(VOSK_ADAPTER_NODE));
  VOSK_TXRX_PARAMETERS filtering{};
  filtering.VlanFilteringEnabled = 1;
  filtering.VlanStrippingEnabled = 1;
  for (const OXA_STATUS status : {OXA_SUCCESS, 0xC86B7014u, 0x12345678u}) {
    // Tags that differ would fail the check if it went on.
    EXPECT_EQ(_VoskValidateReceivedVlanTag(nullptr, &filtering, 5u << 16, 6u << 16, 5, status), status);
    EXPECT_EQ(_VoskValidateReceivedVlanTag(dangling, nullptr, 5u << 16, 6u << 16, 5, status), status);
  }
}

}  // namespace diag_sync_vlan_null_arguments_test
