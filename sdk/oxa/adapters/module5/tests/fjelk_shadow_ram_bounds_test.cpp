// Buffer reads of a 40G adapter's Shadow RAM at its end, on the simulated
// controller: the words up to the last one come from the NVM, a read that
// would pass the end is refused whole and leaves the caller's buffer alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"
#include "sim/devices/fjelk_nvm.h"

namespace {

using fjelk_test::ModuleRig;

struct SrBoundsCase {
  const char* name;
  std::uint32_t from_end;  // first word, counted back from the Shadow RAM's size
  std::uint32_t words;
  OXA_STATUS status;
};

class FjelkShadowRamBounds : public ::testing::TestWithParam<SrBoundsCase> {};

TEST_P(FjelkShadowRamBounds, ReadsUpToTheLastWordOnly) {
  const SrBoundsCase& c = GetParam();
  // A 4096-word Shadow RAM keeps the rig small.
  ModuleRig rig({{"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A}, {"shadow_ram_size_code", 3}});
  ASSERT_EQ(rig.Open(fjelk_test::kWickmorFlags), OXA_SUCCESS) << rig.Log();
  std::uint32_t size = 0;
  ASSERT_EQ(OxaGetEepromSize(rig.handle(), &size), OXA_SUCCESS);
  ASSERT_EQ(size, 4096u);
  const std::uint32_t first = size - c.from_end;
  std::vector<std::uint16_t> buffer(c.words, 0xA5A5);
  EXPECT_EQ(OxaReadEepromBuffer16(rig.handle(), first, c.words, buffer.data()), c.status);
  for (std::uint32_t i = 0; i < c.words; ++i) {
    const std::uint16_t expected =
        c.status == OXA_SUCCESS ? rig.model().nvm().ReadWord(first + i) : std::uint16_t{0xA5A5};
    EXPECT_EQ(buffer[i], expected) << "word " << i;
  }
  EXPECT_EQ(rig.model().firmware().nvm_holder(), -1) << "the NVM resource is given back";
}

INSTANTIATE_TEST_SUITE_P(
    Ends, FjelkShadowRamBounds,
    ::testing::Values(SrBoundsCase{"LastTwoWords", 2, 2, OXA_SUCCESS},
                      SrBoundsCase{"LastWord", 1, 1, OXA_SUCCESS},
                      SrBoundsCase{"OnePastTheEnd", 1, 2, OXA_INVALID_PARAMETER},
                      SrBoundsCase{"AtTheEnd", 0, 1, OXA_INVALID_PARAMETER},
                      SrBoundsCase{"FarPastTheEnd", 16, 32, OXA_INVALID_PARAMETER}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
