// The progress a whole-image update of a 40G adapter reports, module by
// module, on the simulated flash: each step moves it on, also the step of a
// metadata module the image does not carry (an image for NVMs without
// adaptive port options), and the last step reports 100.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_flash.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_update_rig.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sim/devices/fjelk_nvm.h"

namespace {

using fjelk_test::UpdateRig;

constexpr std::uint32_t kFjelkProgressMetadataWord = 0x4D;  // pointer to flash module 12

std::vector<std::uint32_t>* g_fjelk_progress_seen = nullptr;

struct FjelkProgressCase {
  const char* name;
  bool metadata;  // the image carries the metadata module
};

void PrintTo(const FjelkProgressCase& c, std::ostream* os) { *os << c.name; }

class FjelkUpdateProgress : public ::testing::TestWithParam<FjelkProgressCase> {};

TEST_P(FjelkUpdateProgress, EveryModuleStepMovesItOnToAHundred) {
  const FjelkProgressCase& c = GetParam();
  UpdateRig rig(nlohmann::json{{"device_id", FJELK_DEV_ID_ROSKIM_QSFP}, {"flash_size", 8 << 20}});
  ASSERT_EQ(rig.Open(), OXA_SUCCESS) << rig.rig().Log();
  OxaSetDebugPrintMask(FJELK_DEBUG_FLASH);
  ASSERT_TRUE(OxaIsFlashModuleSupported(rig.handle(), 12));

  sim::FjelkImageOptions o;
  o.device_class = sim::FjelkClass::kRoskim;
  o.device_id = FJELK_DEV_ID_ROSKIM_QSFP;
  o.flash_size = 8u << 20;
  std::vector<std::uint8_t> image = sim::BuildFjelkDefaultImage(sim::FjelkNewerImage(o), nullptr);
  if (!c.metadata) {
    // The first bank is the valid one: its pointer word says "no module".
    ASSERT_TRUE(sim::FjelkBankValid(static_cast<std::uint16_t>(image[0] | image[1] << 8)));
    image[2 * kFjelkProgressMetadataWord] = 0xFF;
    image[2 * kFjelkProgressMetadataWord + 1] = 0xFF;
  }

  std::vector<std::uint32_t> progress;
  g_fjelk_progress_seen = &progress;
  const OXA_STATUS status =
      OxaWriteSharedFlashImageEx(rig.handle(), image.data(), static_cast<std::uint32_t>(image.size()), 0,
                                 [](std::uint32_t p) { g_fjelk_progress_seen->push_back(p); });
  g_fjelk_progress_seen = nullptr;
  const std::string log = rig.rig().Log();
  ASSERT_EQ(status, OXA_SUCCESS) << log;
  EXPECT_EQ(log.find("skipping Metadata module update") != std::string::npos, !c.metadata);

  // Up to the first 100 each report is higher than the one before; the
  // update's end may report 100 once more.
  std::size_t done = 0;
  while (done < progress.size() && progress[done] != 100) ++done;
  ASSERT_LT(done, progress.size()) << "100 never reported";
  ASSERT_GE(done, 2u);
  for (std::size_t i = 1; i <= done; ++i) EXPECT_GT(progress[i], progress[i - 1]) << "report " << i;
  for (std::size_t i = done; i < progress.size(); ++i) EXPECT_EQ(progress[i], 100u) << "report " << i;
  EXPECT_EQ(progress.back(), 100u);
}

INSTANTIATE_TEST_SUITE_P(Images, FjelkUpdateProgress,
                         ::testing::Values(FjelkProgressCase{"WithMetadata", true},
                                           FjelkProgressCase{"WithoutMetadata", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
