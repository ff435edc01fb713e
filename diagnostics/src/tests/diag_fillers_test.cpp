// The IPsec SA and 5-tuple filter fillers: they fill only the caller's array
// and install a table of the adapter's own size.
#include <cstring>
#include <vector>

#include "diagnostics/src/tests/diag_recording_hook.h"
#include "diagnostics/src/voskapi_features.h"
#include "sdk/oxa/src/device_i.h"

namespace diag_fillers_test {

class DiagFillers : public RecordedNodeTest {};

TEST_F(DiagFillers, SaFillerWritesOnlyTheCallersEntriesAndInstallsAFullTable) {
  OXA_ADAPTER_HANDLE handle = jarnel_node_->AdapterHandle;
  const std::uint32_t size = OxaGetIpSecSaTableSize(handle);
  ASSERT_GT(size, 4u);
  OxaGetAdapterStructure(handle)->IpSecSaTable.CurrentIndex = 1;
  // Three entries and a guard entry behind them.
  std::vector<OXA_IPSEC_SA_ENTRY> entries(4);
  std::memset(entries.data(), 0xEE, sizeof(OXA_IPSEC_SA_ENTRY) * 4);
  VOSK_IPSEC_SA_TABLE table{entries.data(), 3};
  EXPECT_EQ(VoskFillIpSecSaTable(&handle, &table), OXA_SUCCESS);
  // Entry 0 is the adapter's current one: left as it was.
  EXPECT_EQ(entries[0].Value2, 0xEEEEEEEEu);
  for (std::uint32_t i = 1; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entries[i].Value1, i % 3);
    EXPECT_EQ(entries[i].Value2, i);
    EXPECT_GE(entries[i].Index, 0);
    EXPECT_LT(entries[i].Index, size == 256 ? 256 : 128);
    EXPECT_EQ(entries[i].Byte1, 0);
    EXPECT_EQ(entries[i].Byte2, 0);
  }
  EXPECT_NE(std::memcmp(entries[1].Key, entries[2].Key, sizeof entries[1].Key), 0);
  std::vector<std::uint8_t> guard(sizeof(OXA_IPSEC_SA_ENTRY), 0xEE);
  EXPECT_EQ(std::memcmp(&entries[3], guard.data(), guard.size()), 0);

  // The adapter holds the three entries, the rest of its table cleared.
  std::vector<OXA_IPSEC_SA_ENTRY> installed(size);
  OXA_IPSEC_SA_TABLE read{};
  read.Entries = installed.data();
  ASSERT_EQ(OxaGetIpSecSaTable(handle, &read), OXA_SUCCESS);
  EXPECT_EQ(std::memcmp(installed.data(), entries.data(), 3 * sizeof(OXA_IPSEC_SA_ENTRY)), 0);
  const std::vector<std::uint8_t> zero(sizeof(OXA_IPSEC_SA_ENTRY), 0);
  for (std::uint32_t i = 3; i < size; ++i) {
    EXPECT_EQ(std::memcmp(&installed[i], zero.data(), zero.size()), 0) << i;
  }

  // An adapter holding more entries than the caller's array: nothing is
  // written past the array, and the adapter's entries beyond it are cleared.
  OxaGetAdapterStructure(handle)->IpSecSaTable.CurrentIndex = 4;
  std::memset(entries.data(), 0xEE, sizeof(OXA_IPSEC_SA_ENTRY) * 4);
  table.Count = 2;
  EXPECT_EQ(VoskFillIpSecSaTable(&handle, &table), OXA_SUCCESS);
  for (std::uint32_t i = 2; i < 4; ++i) {
    EXPECT_EQ(std::memcmp(&entries[i], guard.data(), guard.size()), 0) << i;
  }
  ASSERT_EQ(OxaGetIpSecSaTable(handle, &read), OXA_SUCCESS);
  for (std::uint32_t i = 2; i < size; ++i) {
    EXPECT_EQ(std::memcmp(&installed[i], zero.data(), zero.size()), 0) << i;
  }

  EXPECT_EQ(VoskFillIpSecSaTable(nullptr, &table), 1u);
  EXPECT_EQ(VoskFillIpSecSaTable(&handle, nullptr), 1u);
  VOSK_IPSEC_SA_TABLE empty{nullptr, 3};
  EXPECT_EQ(VoskFillIpSecSaTable(&handle, &empty), 1u);
  OxaGetAdapterStructure(handle)->IpSecSaTable.CurrentIndex = 0;
}

TEST_F(DiagFillers, TupleFillerWritesOnlyTheCallersFiltersAndInstallsAFullTable) {
  OXA_ADAPTER_HANDLE handle = pembrix_node_->AdapterHandle;
  const std::uint32_t filters = OxaGetFilterCount(handle, 1);
  ASSERT_GT(filters, 2u);
  std::uint32_t queues = OxaGetRxQueueCount(handle);
  if (queues == 0) queues = 1;
  std::vector<OXA_TUPLE_FILTER> array(3);
  std::memset(array.data(), 0xEE, sizeof(OXA_TUPLE_FILTER) * 3);
  VOSK_TUPLE_FILTER_TABLE table{};
  table.Settings.Filters = array.data();
  table.Count = 2;
  EXPECT_EQ(VoskFillTupleFilterTable(&handle, &table), OXA_SUCCESS);
  for (std::uint32_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(array[i].Protocol, i % 3);
    EXPECT_EQ(array[i].Further[0], i % queues);
    EXPECT_EQ(array[i].Further[1], i % 31);
    EXPECT_EQ(array[i].Further[2], i % 7 + 1);
    EXPECT_EQ(array[i].Further[3], 1);
    EXPECT_EQ(array[i].Further[4], 0);
  }
  EXPECT_EQ(array[2].FirstAddress, 0xEEEEEEEEu);   // the guard behind the array
  EXPECT_EQ(array[2].Further[6], 0xEE);

  std::vector<OXA_TUPLE_FILTER> installed(filters);
  OXA_TUPLE_FILTER_SETTINGS read{};
  read.Filters = installed.data();
  ASSERT_EQ(OxaGetTupleFilters(handle, &read), OXA_SUCCESS);
  EXPECT_EQ(std::memcmp(installed.data(), array.data(), 2 * sizeof(OXA_TUPLE_FILTER)), 0);
  for (std::uint32_t i = 2; i < filters; ++i) EXPECT_EQ(installed[i].FirstAddress, 0u) << i;

  // Without an array: a zeroed one of the adapter's filter count.
  VOSK_TUPLE_FILTER_TABLE bare{};
  bare.Count = 1;
  EXPECT_EQ(VoskFillTupleFilterTable(&handle, &bare), OXA_SUCCESS);
  ASSERT_NE(bare.Settings.Filters, nullptr);
  for (std::uint32_t i = 0; i < filters; ++i) EXPECT_EQ(bare.Settings.Filters[i].FirstAddress, 0u);
  OxaFreeMemory(bare.Settings.Filters, "test", 0);

  EXPECT_EQ(VoskFillTupleFilterTable(nullptr, &table), 1u);
  EXPECT_EQ(VoskFillTupleFilterTable(&handle, nullptr), 1u);
}

}  // namespace diag_fillers_test
