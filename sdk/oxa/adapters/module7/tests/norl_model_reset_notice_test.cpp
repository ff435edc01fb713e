// Which restart a 100G NVM write asks for, on the simulated controller: the
// last page of the NVM module, completed with its last-command flag, notes
// and logs a reboot ("Required reset type: PERST"), and a whole-image update
// then answers "Reboot needed after update."; a module other than the NVM
// module asks for nothing. Both ways the commands reach the firmware are
// covered: the tools queue's rings (revision 0, the completion event says
// it) and the register command window (revision 1, the window's answer
// says it).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_flash_write.h"
#include "sdk/oxa/adapters/module7/norl_i.h"
#include "sdk/oxa/adapters/module7/norl_osdep.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_model_rig.h"
#include "sdk/oxa/src/deviceinit_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/strings.h"
#include "sim/devices/norl_model.h"
#include "sim/devices/norl_nvm.h"

namespace norl_test {
namespace {

constexpr std::uint32_t kNoticeFlashSize = 8u << 20;
constexpr std::uint32_t kNoticeLogMask = NORL_DEBUG_FLASH | NORL_DEBUG_EEPROM;
constexpr const char* kNoticeRebootLine = "Required reset type: PERST\n";

const std::vector<std::uint8_t>& NoticeFactoryImage() {
  static const std::vector<std::uint8_t> image = sim::BuildNorlDefaultImage(SmallSignedImageOptions(kNoticeFlashSize));
  return image;
}

const std::vector<std::uint8_t>& NoticeNewerImage() {
  static const std::vector<std::uint8_t> image =
      sim::BuildNorlDefaultImage(sim::NorlNewerImageOptions(SmallSignedImageOptions(kNoticeFlashSize)));
  return image;
}

std::size_t NoticeCount(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The module function with the factory image, opened as the integrity tool
// opens it (tools queue), on a controller of the test's revision.
class NorlModelResetNotice : public NorlFunctionTest, public ::testing::WithParamInterface<std::uint8_t> {
 protected:
  NorlModelResetNotice() : NorlFunctionTest(kNoticeFlashSize, kNoticeLogMask) {}

  void SetUp() override {
    NorlFunctionTest::SetUp();
    if (HasFatalFailure()) return;
    flash_->Write(0, NoticeFactoryImage().data(), NoticeFactoryImage().size());
    sim::NorlModelConfig config;
    config.device_id = 0x7A00;
    config.flash_size = kNoticeFlashSize;
    config.factory_image = false;
    config.revision = GetParam();
    sim::NorlModel::ConfigureFunction(*function_, config);
    model_ = std::make_shared<sim::NorlModel>(config);
    model_->Attach(*machine_, *function_);
    function_->model = model_;
    OXA_DEVICE_INFO info = DeviceInfoOf(*function_, location_);
    ASSERT_EQ(OxaInitializeAdapter(&location_, &info, &handle_, kIntegrityToolFlags), OXA_SUCCESS) << Log();
    ASSERT_EQ(_OxaNorlFamily(handle_)->command_window_mode, GetParam() >= 1 ? 1 : 0);
  }

  std::vector<std::uint8_t> Module(OXA_FLASH_MODULE_ID id) {
    std::uint32_t size = 0;
    EXPECT_EQ(OxaGetFlashModuleSize(handle_, id, &size), OXA_SUCCESS);
    std::vector<std::uint8_t> bytes(size);
    EXPECT_EQ(OxaReadFlashModule(handle_, id, 0, bytes.data(), size), OXA_SUCCESS);
    return bytes;
  }
};

TEST_P(NorlModelResetNotice, AWholeImageUpdateAsksForARebootOnce) {
  std::vector<std::uint8_t> image = NoticeNewerImage();
  const OXA_STATUS status =
      OxaWriteSharedFlashImageEx(handle_, image.data(), static_cast<std::uint32_t>(image.size()), 0, nullptr);
  ASSERT_EQ(status, 0x086A2058u) << Log();
  ASSERT_NE(OxaGetStatusCodeDescription(status), nullptr);
  EXPECT_STREQ(OxaGetStatusCodeDescription(status), "Reboot needed after update.");
  const std::string log = Log();
  EXPECT_EQ(NoticeCount(log, kNoticeRebootLine), 1u) << log;
  // The notice belongs to the NVM module, the last one written.
  const std::size_t nvm = log.find("Updating module 0xE (NVM).\n");
  ASSERT_NE(nvm, std::string::npos) << log;
  EXPECT_GT(log.find(kNoticeRebootLine), nvm);
  EXPECT_EQ(_OxaNorlFamily(handle_)->required_reset, 2u);
}

// A module write on its own: only the NVM module's last page names a reset.
TEST_P(NorlModelResetNotice, OnlyTheNvmModuleNamesAReset) {
  struct Case {
    OXA_FLASH_MODULE_ID id;
    std::size_t notices;
    std::uint32_t required;
  };
  for (const Case c : {Case{7, 0, 0}, Case{13, 0, 0}, Case{14, 1, 2}}) {
    SCOPED_TRACE(c.id);
    _OxaNorlFamily(handle_)->required_reset = 0;
    std::vector<std::uint8_t> data = Module(c.id);
    const std::size_t before = NoticeCount(Log(), kNoticeRebootLine);
    ASSERT_EQ(OxaUpdateFlashModuleEx(handle_, c.id, data.data(), static_cast<std::uint32_t>(data.size()), 0x80),
              OXA_SUCCESS)
        << Log();
    EXPECT_EQ(NoticeCount(Log(), kNoticeRebootLine) - before, c.notices);
    EXPECT_EQ(_OxaNorlFamily(handle_)->required_reset, c.required);
  }
}

INSTANTIATE_TEST_SUITE_P(RingsOrWindow, NorlModelResetNotice, ::testing::Values(std::uint8_t{0}, std::uint8_t{1}),
                         [](const ::testing::TestParamInfo<std::uint8_t>& info) {
                           return info.param == 0 ? std::string("Rings") : std::string("Window");
                         });

}  // namespace
}  // namespace norl_test
