// The transmit/receive parameter record: allocated zeroed, and with defaults
// only the statistics clearing and the default packet format are set.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "diagnostics/src/voskapi.h"
#include "sdk/oxa/src/oxa.h"

namespace {

TEST(TxrxParametersTest, AllocatedRecordIsZeroedAndDefaultsSetOnlyTheirTwoFields) {
  struct Case {
    std::uint8_t with_defaults;
    std::uint8_t clear_stats;
    std::uint64_t format;
  };
  const Case cases[] = {{0, 0, 0}, {1, 1, 0xFF020000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.with_defaults));
    VOSK_TXRX_PARAMETERS* parameters = VoskAllocateTxrxParameters(c.with_defaults);
    ASSERT_NE(parameters, nullptr);
    EXPECT_EQ(parameters->ClearStatsCounts, c.clear_stats);
    EXPECT_EQ(parameters->PacketFormat, c.format);
    // Every other byte of the record is zero.
    VOSK_TXRX_PARAMETERS expected;
    std::memset(&expected, 0, sizeof expected);
    expected.ClearStatsCounts = c.clear_stats;
    expected.PacketFormat = c.format;
    EXPECT_EQ(std::memcmp(parameters, &expected, sizeof expected), 0);
    OxaFreeMemory(parameters, "txrx_parameters_test", __LINE__);
  }
}

}  // namespace
