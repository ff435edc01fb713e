// Shadow RAM reads whose answer from the simulated firmware says another
// data length than the one asked for (and carries only that much data) are
// refused: the buffer would hold bytes the firmware never wrote. Runs of
// words and the software checksum stop at such an answer too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "sdk/oxa/adapters/module8/norlex_nvm.h"
#include "sdk/oxa/adapters/module8/tests/norlex_nvm_rig.h"
#include "sdk/oxa/src/device_i.h"

namespace norlex_nvm_length_test {
using norlex_nvm_test::NvmRig;
namespace {

constexpr std::uint16_t kOpRead = 0x0701;
constexpr OXA_STATUS kEepromReadFailed = 0xC86A2029;
constexpr OXA_STATUS kChecksumFailed = 0xC86A202A;

class NorlexNvmReadLength : public ::testing::TestWithParam<std::uint16_t> {
 protected:
  void SetUp() override { ASSERT_EQ(rig_.Open(), OXA_SUCCESS); }
  // The next read is answered with the parameter's data length.
  void CutNextRead() {
    const std::vector<std::uint16_t>& ops = rig_.firmware().opcodes();
    sim::NorlexAnswerRule rule;
    rule.opcode = kOpRead;
    rule.nth = static_cast<std::uint32_t>(std::count(ops.begin(), ops.end(), kOpRead)) + 1;
    rule.kind = sim::NorlexAnswerRule::Kind::kDataLength;
    rule.data_length = GetParam();
    rig_.firmware().AddAnswerRule(rule);
  }
  NvmRig rig_;
};

TEST_P(NorlexNvmReadLength, AWordReadIsRefused) {
  const std::uint16_t word = rig_.firmware().shadow_ram()[0x18];
  CutNextRead();
  std::uint16_t value = 0;
  EXPECT_EQ(OxaReadEeprom16(rig_.handle(), 0x18, &value), kEepromReadFailed);
  // The next read, answered in full, gives the word.
  ASSERT_EQ(OxaReadEeprom16(rig_.handle(), 0x18, &value), OXA_SUCCESS);
  EXPECT_EQ(value, word);
}

TEST_P(NorlexNvmReadLength, ARunStopsAtTheCutAnswer) {
  std::uint16_t words = 4;
  std::uint16_t data[4] = {};
  CutNextRead();
  EXPECT_EQ(norlex_read_sr_buf(rig_.hw(), 0x10, &words, data), NORL_ERR_INVAL_SIZE);
  EXPECT_EQ(words, 0u);
  EXPECT_EQ(rig_.firmware().resource_holder(), 0);
}

TEST_P(NorlexNvmReadLength, TheSoftwareChecksumFails) {
  CutNextRead();
  EXPECT_EQ(OxaVerifyEepromChecksum(rig_.handle()), kChecksumFailed);
  EXPECT_EQ(OxaVerifyEepromChecksum(rig_.handle()), OXA_SUCCESS);
}

// No data, one byte short, one word too many, and more than the buffer.
INSTANTIATE_TEST_SUITE_P(Lengths, NorlexNvmReadLength, ::testing::Values(0, 1, 4, 0x2000));

}  // namespace
}  // namespace norlex_nvm_length_test
