// A norlex Shadow RAM image write whose first block does not complete (the
// firmware's completion event reports a failure or never comes, or another
// agent holds the NVM so ownership cannot be taken) fails the call and
// writes no checksum: nothing is committed, the old image is in force after
// a reload, and a rerun on a sound controller writes the whole image with a
// valid checksum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module8/tests/norlex_nvm_rig.h"
#include "sdk/oxa/src/device_i.h"
#include "sim/devices/norlex_image.h"

namespace norlex_nvm_test {
namespace {

constexpr std::uint32_t kChecksumWord = 0x3F;

struct ImageFault {
  const char* name;
  std::function<void(sim::NorlexFirmware&)> arm;
  OXA_STATUS status;
};

void PrintTo(const ImageFault& c, std::ostream* os) { *os << c.name; }

class NorlexImageWriteFault : public ::testing::TestWithParam<ImageFault> {};

TEST_P(NorlexImageWriteFault, NoChecksumIsWrittenAndARerunRepairs) {
  const ImageFault& c = GetParam();
  NvmRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  const std::vector<std::uint16_t> before = rig.firmware().shadow_ram();
  std::vector<std::uint16_t> image(before.begin(), before.begin() + 4096);
  for (std::uint32_t i = 0x80; i < 4096; ++i) image[i] = static_cast<std::uint16_t>(0x2222 + i);
  const std::uint32_t commits = rig.firmware().commits();
  c.arm(rig.firmware());
  rig.ClearLog();
  EXPECT_EQ(OxaWriteEepromImage(rig.handle(), image.data(), 4096, FALSE, nullptr), c.status);
  // Only the first block went, if anything; no checksum word was sent.
  const std::vector<SentCommand> sent = rig.Sent(0x0703);
  EXPECT_LE(sent.size(), 1u);
  for (const SentCommand& s : sent) {
    EXPECT_EQ(s.param1, 0u);
    EXPECT_EQ(s.param0 & 0xFF, 0u);
  }
  EXPECT_EQ(rig.firmware().commits(), commits);
  EXPECT_EQ(rig.firmware().shadow_ram()[kChecksumWord], before[kChecksumWord]);
  ASSERT_EQ(rig.Reload(), OXA_SUCCESS);
  EXPECT_EQ(rig.firmware().shadow_ram(), before);
  rig.ClearLog();
  ASSERT_EQ(OxaWriteEepromImage(rig.handle(), image.data(), 4096, FALSE, nullptr), OXA_SUCCESS);
  // Two whole blocks, then the checksum word.
  const std::vector<SentCommand> rerun = rig.Sent(0x0703);
  ASSERT_EQ(rerun.size(), 3u);
  EXPECT_EQ(rerun[0].datalen, 4096u);
  EXPECT_EQ(rerun[1].datalen, 4096u);
  EXPECT_EQ(rerun[1].param1, 4096u);
  EXPECT_EQ(rerun[2].param1, 2u * kChecksumWord);
  ASSERT_EQ(rig.Reload(), OXA_SUCCESS);
  const std::vector<std::uint16_t> after = rig.firmware().shadow_ram();
  for (std::uint32_t i = 0x80; i < 4096; ++i) ASSERT_EQ(after[i], image[i]) << i;
  EXPECT_TRUE(sim::NorlexChecksumValid(after));
}

INSTANTIATE_TEST_SUITE_P(
    FirstBlock, NorlexImageWriteFault,
    ::testing::Values(
        ImageFault{"EventFails", [](sim::NorlexFirmware& f) { f.SetEvent(1'000'000, false, 14); }, 0xC86A0A02},
        ImageFault{"EventMissing", [](sim::NorlexFirmware& f) { f.SetEvent(1'000'000, true, 0); }, 0xC86A0A02},
        ImageFault{"NvmHeldElsewhere", [](sim::NorlexFirmware& f) { f.HoldResourceForeign(0, true); }, 0xC86A2051}),
    [](const ::testing::TestParamInfo<ImageFault>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace norlex_nvm_test
