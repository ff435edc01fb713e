// The public feature entries refuse a missing node with 1 before they touch
// any slot or adapter.
#include <gtest/gtest.h>

#include <cstdint>

#include "diagnostics/src/voskapi_features.h"

namespace diag_feature_null_node_test {

using Entry = OXA_STATUS (*)(VOSK_ADAPTER_NODE*, VOSK_LINK_SETTINGS*, std::int32_t*);

TEST(DiagFeatureNullNode, EveryEntryAnswersInvalidParameter) {
  struct Row {
    const char* name;
    Entry entry;
  };
  const Row rows[] = {
      {"RSC", VoskTestRscOffload},
      {"RSS", VoskTestRssOffload},
      {"5-tuple", VoskTest5TupleFilters},
      {"transmit checksum", VoskTestTxChecksumOffload},
      {"NVGRE filtering", VoskTestNvgreFiltering},
      {"VXLAN offload", VoskTestVxlanOffload},
  };
  for (const Row& row : rows) {
    std::int32_t stop = 0;
    EXPECT_EQ(row.entry(nullptr, nullptr, &stop), OXA_INVALID_PARAMETER) << row.name;
  }
}

}  // namespace diag_feature_null_node_test
