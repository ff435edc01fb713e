// Entries that no family fills answer "Not Implemented" through the public
// functions, whatever flags the 40G adapter was opened with.
#include <gtest/gtest.h>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"
#include "sdk/oxa/src/devicenvm_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/oxaflash.h"

namespace {

constexpr OXA_STATUS kNotImplementedStatus = 0xC86A0003;

class UnfilledEntries : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(UnfilledEntries, AnswerNotImplemented) {
  fjelk_test::ModuleRig rig(nlohmann::json{{"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A}});
  ASSERT_EQ(rig.Open(GetParam()), OXA_SUCCESS) << rig.Log();
  const OXA_ADAPTER_HANDLE h = rig.handle();
  std::uint8_t first[16] = {};
  std::uint8_t second[16] = {};

  EXPECT_EQ(OxaReservedFlashOperation1(h, first), kNotImplementedStatus);  // 163
  EXPECT_EQ(OxaReservedFlashOperation2(h, 0), kNotImplementedStatus);      // 164
  EXPECT_EQ(OxaReservedStatisticsQuery(h), FALSE);                         // 187
  EXPECT_EQ(OxaReservedStatisticsOperation1(h), kNotImplementedStatus);    // 188
  EXPECT_EQ(OxaReservedStatisticsOperation2(h), kNotImplementedStatus);    // 189
  EXPECT_EQ(OxaPhyFirmwareModuleRequest(h, 0, first, second), kNotImplementedStatus);  // 363
  rig.Close();
}

// The integrity tool's flags and the port tool's flags fill different slots.
INSTANTIATE_TEST_SUITE_P(OpenFlags, UnfilledEntries,
                         ::testing::Values(0x68001820u, 0x70001000u));

}  // namespace
