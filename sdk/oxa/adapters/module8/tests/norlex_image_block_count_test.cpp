// A norlex Shadow RAM image of whole blocks takes the NVM once per block and
// once for the checksum: no round is started past the image's last word (a
// round that could only fail the finished write when another agent holds
// the NVM by then).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sdk/oxa/adapters/module8/norlex_nvm.h"
#include "sdk/oxa/adapters/module8/tests/norlex_nvm_rig.h"
#include "sim/devices/norlex_image.h"

namespace norlex_nvm_test {
namespace {

TEST(NorlexImageBlockCount, WholeBlocksTakeTheNvmOncePerBlockAndOnceForTheChecksum) {
  for (const std::uint32_t blocks : {1u, 2u}) {
    NvmRig rig;
    ASSERT_EQ(rig.Open(), OXA_SUCCESS);
    const std::uint32_t words = blocks * NORLEX_SR_SECTOR_SIZE_IN_WORDS;
    std::vector<std::uint16_t> image(rig.firmware().shadow_ram().begin(),
                                     rig.firmware().shadow_ram().begin() + words);
    for (std::uint32_t i = 0x80; i < words; ++i) image[i] = static_cast<std::uint16_t>(0x3131 + i);
    rig.ClearLog();
    ASSERT_EQ(OxaWriteEepromImage(rig.handle(), image.data(), words, FALSE, nullptr), OXA_SUCCESS);
    EXPECT_EQ(rig.Sent(0x0703).size(), blocks + 1) << blocks;
    EXPECT_EQ(rig.Sent(0x0008).size(), blocks + 1) << blocks;
    EXPECT_EQ(rig.Sent(0x0009).size(), blocks + 1) << blocks;
    EXPECT_EQ(rig.firmware().resource_holder(), 0) << blocks;
    for (std::uint32_t i = 0x80; i < words; ++i) ASSERT_EQ(rig.firmware().shadow_ram()[i], image[i]) << i;
    EXPECT_TRUE(sim::NorlexChecksumValid(rig.firmware().shadow_ram())) << blocks;
  }
}

}  // namespace
}  // namespace norlex_nvm_test
