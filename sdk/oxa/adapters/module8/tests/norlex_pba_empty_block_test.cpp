// A norlex PBA block whose length word is 0 (the length counts itself, so
// no such block exists) is a configuration fault of the NVM, not a buffer
// that is too small, and the caller's buffer is left as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "sdk/oxa/adapters/module8/norlex_nvm.h"
#include "sdk/oxa/adapters/module8/tests/norlex_nvm_rig.h"

namespace norlex_nvm_test {
namespace {

TEST(NorlexPbaEmptyBlock, LengthZeroIsAConfigurationFault) {
  NvmRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS);
  const std::uint16_t pointer = rig.firmware().shadow_ram()[NORLEX_SR_PBA_BLOCK_PTR];
  ASSERT_NE(rig.firmware().shadow_ram()[pointer], 0u);
  ASSERT_EQ(OxaWriteEeprom16(rig.handle(), pointer, 0), OXA_SUCCESS);
  ASSERT_EQ(rig.firmware().shadow_ram()[pointer], 0u);
  char text[64];
  std::memset(text, 'x', sizeof(text));
  EXPECT_EQ(norlex_read_pba_string(rig.hw(), reinterpret_cast<std::uint8_t*>(text), sizeof(text)),
            NORL_ERR_CFG);
  EXPECT_EQ(text[0], 'x');
  EXPECT_EQ(rig.firmware().resource_holder(), 0);
}

}  // namespace
}  // namespace norlex_nvm_test
