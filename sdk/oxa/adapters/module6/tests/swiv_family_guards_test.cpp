// The family routines refuse a missing output or a record without its
// switch context themselves, whatever the adapter layer checked before: the
// routines are reached through the operation table, and a refusal must come
// back as the refusal with nothing read, written or started.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module6/swiv_flash.h"
#include "sdk/oxa/adapters/module6/swiv_i.h"
#include "sdk/oxa/adapters/module6/swiv_nvm.h"
#include "sdk/oxa/adapters/module6/swiv_slots.h"
#include "sdk/oxa/adapters/module6/tests/swiv_rig.h"

namespace {

using swiv_test::SwivRig;

bool SwivGuardsTookFlash(const std::string& log) {
  return log.find("Entering _OxaSwivAcquireFlashOwnership") != std::string::npos;
}

TEST(SwivFamilyGuards, AMissingOutputIsRefusedWithoutTouchingTheFlash) {
  SwivRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS) << rig.Log();
  rig.ClearLog();
  EXPECT_EQ(_OxaSwivReadFlash16(rig.handle(), 0, nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaSwivGetModuleChecksum(rig.handle(), SWIV_MODULE_BASE, nullptr), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaSwivGetLinkState(rig.handle(), nullptr), OXA_INVALID_PARAMETER);
  EXPECT_FALSE(SwivGuardsTookFlash(rig.Log())) << rig.Log();
  // The same calls with their outputs do read the device.
  std::uint16_t word = 0;
  EXPECT_EQ(_OxaSwivReadFlash16(rig.handle(), 0, &word), OXA_SUCCESS);
  std::uint16_t checksum = 0;
  EXPECT_EQ(_OxaSwivGetModuleChecksum(rig.handle(), SWIV_MODULE_BASE, &checksum), OXA_SUCCESS);
  OXA_LINK_STATE state{};
  EXPECT_EQ(_OxaSwivGetLinkState(rig.handle(), &state), OXA_SUCCESS);
  EXPECT_EQ(state.Size, sizeof(OXA_LINK_STATE));
  EXPECT_TRUE(SwivGuardsTookFlash(rig.Log()));
}

// A record whose switch context is gone (a failed or released open leaves
// it so) is not started: the call says so and the record stays stopped.
TEST(SwivFamilyGuards, AStartWithoutTheSwitchContextIsRefusedAndLeavesTheRecordStopped) {
  SwivRig rig;
  ASSERT_EQ(rig.Open(0, swiv_test::kSwivFlagsFlash | SWIV_INIT_TXRX), OXA_SUCCESS) << rig.Log();
  ASSERT_EQ(_OxaSwivStopAdapter(rig.handle()), OXA_SUCCESS);
  ASSERT_EQ(rig.record()->Stopped, 1);
  void* const context = rig.record()->FamilyRecord;
  rig.record()->FamilyRecord = nullptr;
  const OXA_STATUS status = _OxaSwivStartAdapter(rig.handle());
  const std::uint8_t stopped = rig.record()->Stopped;
  rig.record()->FamilyRecord = context;
  EXPECT_EQ(status, SWIV_OXA_INVALID_HANDLE);
  EXPECT_EQ(stopped, 1);
  // With its context back the same record starts.
  EXPECT_EQ(_OxaSwivStartAdapter(rig.handle()), OXA_SUCCESS);
  EXPECT_EQ(rig.record()->Stopped, 0);
}

// A module id the switch does not have is refused as a wrong argument even
// when the image is too short to hold any module: the caller learns the id
// is wrong, not that its image is.
TEST(SwivFamilyGuards, AComboImageLookupNamesAWrongIdBeforeAShortImage) {
  SwivRig rig;
  ASSERT_EQ(rig.Open(), OXA_SUCCESS) << rig.Log();
  std::vector<std::uint8_t> image(64, 0x11);
  struct Row {
    std::uint32_t id;
    OXA_STATUS status;
  };
  for (const Row& row : {Row{SWIV_MODULE_BASE - 1, OXA_INVALID_PARAMETER}, Row{SWIV_MODULE_BANK_A + 1, OXA_INVALID_PARAMETER},
                         Row{0, OXA_INVALID_PARAMETER}, Row{SWIV_MODULE_MAC, SWIV_OXA_FLASH_IMAGE_BAD}}) {
    std::uint8_t marker = 0;
    std::uint8_t* module = &marker;
    std::uint32_t length = 0xABCD;
    EXPECT_EQ(_OxaSwivGetModuleFromComboImage(rig.handle(), row.id, image.data(),
                                              static_cast<std::uint32_t>(image.size()), &module, &length),
              row.status)
        << row.id;
    EXPECT_EQ(module, &marker) << row.id;
    EXPECT_EQ(length, 0xABCDu) << row.id;
  }
}

}  // namespace
