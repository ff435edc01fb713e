// A global reset of the simulated Pembrix and Zorpa loads the Shadow RAM from
// the flash bank in force again, as the controller does: through the adapter
// layer, a word written but not committed is gone after the reset, and one
// the checksum update committed stays (the flash-emulated NVM of Brenlo and
// Cuvat: tolva_nvm_fault_test.cpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/tests/tolva_module_rig.h"
#include "sdk/oxa/src/device_i.h"

namespace shadow_reload_test {
namespace {

constexpr std::uint32_t kWord = 0x30;  // a word of the Shadow RAM outside the address and pointer words
constexpr std::uint32_t kGlobalReset = 0x04000000;

struct ReloadCase {
  const char* name;
  std::uint16_t device_id;
};

class ShadowRamReload : public ::testing::TestWithParam<ReloadCase> {};

TEST_P(ShadowRamReload, GlobalResetDropsUncommittedWords) {
  tolva_test::ModuleRig rig(GetParam().device_id,
                            {{"fwsm", "0x8000"}, {"shadow_ram", {{"flash_size", 0x10000}, {"secured", false}}}});
  ASSERT_EQ(rig.Open(tolva_test::kEepromFlag), OXA_SUCCESS) << rig.Log();
  OXA_ADAPTER_HANDLE h = rig.handle();
  const auto global_reset = [&rig] {
    rig.SetRegister(tolva_test::kCtrl, rig.Register(tolva_test::kCtrl) | kGlobalReset);
  };
  std::uint16_t before = 0;
  ASSERT_EQ(OxaReadEeprom16(h, kWord, &before), OXA_SUCCESS);
  const auto changed = static_cast<std::uint16_t>(before ^ 0x5A5A);

  ASSERT_EQ(OxaWriteEeprom16(h, kWord, changed), OXA_SUCCESS);
  std::uint16_t word = 0;
  ASSERT_EQ(OxaReadEeprom16(h, kWord, &word), OXA_SUCCESS);
  ASSERT_EQ(word, changed) << "the Shadow RAM holds the write";
  global_reset();
  ASSERT_EQ(OxaReadEeprom16(h, kWord, &word), OXA_SUCCESS);
  EXPECT_EQ(word, before) << "never committed";

  ASSERT_EQ(OxaWriteEeprom16(h, kWord, changed), OXA_SUCCESS);
  ASSERT_EQ(OxaUpdateEepromChecksum(h), OXA_SUCCESS) << rig.Log();
  global_reset();
  ASSERT_EQ(OxaReadEeprom16(h, kWord, &word), OXA_SUCCESS);
  EXPECT_EQ(word, changed) << "committed";
}

INSTANTIATE_TEST_SUITE_P(Parts, ShadowRamReload,
                         ::testing::Values(ReloadCase{"Pembrix", OMBEL_DEV_ID_PEMBRIX_COPPER},
                                           ReloadCase{"Zorpa", OMBEL_DEV_ID_ZORPA_COPPER}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace shadow_reload_test
