// Product names by ids into buffers too small for any character: a buffer
// of no bytes is never written, one of a single byte holds only the
// terminator; both report the name's length and that the buffer is too
// small.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "sdk/oxa/adapters/module9/module9.h"
#include "sdk/oxa/adapters/module9/yelt_device_ids.h"
#include "sdk/oxa/src/oxa_vendor_id.h"

namespace yelt_tiny_buffer_test {
namespace {

constexpr std::uint32_t kTinyCaseNameLength = sizeof("Torq Umbrith Network Connection") - 1;

TEST(YeltBrandingTinyBuffer, NoByteIsLeftAloneAndOneByteHoldsTheTerminator) {
  struct Case {
    std::uint32_t size;
    char first;  // the buffer's first byte afterwards
  } cases[] = {{0, 'x'}, {1, '\0'}};
  for (const Case& c : cases) {
    OXA_PCI_IDS ids{OXA_MAKER_VENDOR_ID, YELT_DEV_ID_UMBRITH, 0, 0, 0};
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    std::uint32_t length = c.size;
    EXPECT_EQ(_OxaModule9GetBrandingStringByIds(&ids, buffer, &length), OXA_STATUS_BUFFER_TOO_SMALL) << c.size;
    EXPECT_EQ(length, kTinyCaseNameLength) << c.size;
    EXPECT_EQ(buffer[0], c.first) << c.size;
    for (std::uint32_t i = 1; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 'x') << c.size << " byte " << i;
  }
}

}  // namespace
}  // namespace yelt_tiny_buffer_test
