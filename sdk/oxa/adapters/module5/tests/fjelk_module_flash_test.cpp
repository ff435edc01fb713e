// Flash modules, firmware checks and Shadow RAM reads of a 40G adapter opened
// with the integrity tool's flags on the simulated controller.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_flash.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/tests/fjelk_module_rig.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/oxaflash.h"

namespace {

using fjelk_test::ModuleRig;

using fjelk_test::kWickmorFlags;

// Runs one of the library's yes-or-no queries over IDs 0 to 35. Comparing the whole set catches a
// module too many as well as one missing; a module with a higher ID would need a wider loop.
std::set<std::uint32_t> Modules(OXA_ADAPTER_HANDLE handle, BOOLEAN (*test)(OXA_ADAPTER_HANDLE, OXA_FLASH_MODULE_ID)) {
  std::set<std::uint32_t> ids;
  for (std::uint32_t id = 0; id <= 35; ++id)
    if (test(handle, id)) ids.insert(id);
  return ids;
}

TEST(FjelkModuleFlash, SupportedAndSignedModulesOfAStructuredDervoskNvm) {
  ModuleRig rig(nlohmann::json{{"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A}});
  ASSERT_EQ(rig.Open(kWickmorFlags), OXA_SUCCESS) << rig.Log();
  EXPECT_EQ(Modules(rig.handle(), OxaIsFlashModuleSupported),
            (std::set<std::uint32_t>{0, 1, 2, 3, 5, 6, 7, 11, 12, 20, 29, 30, 31, 32}));
  // Each signed module is also in the supported set above; the reverse does not hold, as module 0
  // shows.
  EXPECT_EQ(Modules(rig.handle(), OxaIsFlashModuleSigned), (std::set<std::uint32_t>{1, 2, 7, 20}));
}

TEST(FjelkModuleFlash, SupportedAndSignedModulesOfAStructuredRoskimNvm) {
  ModuleRig rig(nlohmann::json{{"device_id", FJELK_DEV_ID_ROSKIM_QSFP}, {"image", {{"map_version", 0x1088}}}});
  ASSERT_EQ(rig.Open(kWickmorFlags), OXA_SUCCESS) << rig.Log();
  EXPECT_EQ(Modules(rig.handle(), OxaIsFlashModuleSupported),
            (std::set<std::uint32_t>{0, 3, 5, 6, 7, 8, 10, 11, 12, 16, 17, 18, 19, 20, 29, 30, 31, 32}));
  EXPECT_EQ(Modules(rig.handle(), OxaIsFlashModuleSigned),
            (std::set<std::uint32_t>{7, 8, 16, 17, 18, 19, 20}));
}

TEST(FjelkModuleFlash, ModuleReadGoesInPiecesWithTheLastCommandFlagAndMatchesTheFlash) {
  ModuleRig rig(nlohmann::json{{"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A}});
  ASSERT_EQ(rig.Open(kWickmorFlags), OXA_SUCCESS) << rig.Log();
  std::uint32_t module_offset = 0;
  ASSERT_EQ(OxaGetFlashModuleOffset(rig.handle(), 20, &module_offset), OXA_SUCCESS);
  ASSERT_NE(module_offset, 0u);
  (void)rig.Log();  // start the log afresh
  std::vector<std::uint8_t> bytes(5000);
  // The read is split at the 4096-byte boundary inside the module. From offset 100 the first piece
  // has 4096 - 100 = 3996 bytes (0xF9C), the second the remaining 5000 - 3996 = 1004 (0x3EC) from
  // offset 0x1000.
  ASSERT_EQ(OxaReadFlashModule(rig.handle(), 20, 100, bytes.data(), 5000), OXA_SUCCESS);
  const std::string log = rig.Log();
  // Parameter 0: length << 16 | module pointer (word 11) << 8 | last-command flag;
  // parameter 1: the offset inside the module.
  const auto first = log.find("param (0,1)  0x0F9C0B00 0x00000064");
  // Only this second piece has the lowest bit set, as it is the last command: 0x03EC is the
  // length, 0x0B the pointer word, 0x01 the flag.
  const auto second = log.find("param (0,1)  0x03EC0B01 0x00001000");
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  for (std::uint32_t i = 0; i < bytes.size(); ++i) {
    // An assertion rather than an expectation, so a wrong offset stops at the first bad byte and
    // does not report thousands.
    ASSERT_EQ(bytes[i], rig.model().nvm().FlashByte(module_offset + 100 + i)) << i;
  }
  // The tools queue and the NVM resource are given back.
  EXPECT_EQ(_OxaFjelkFamily(rig.handle())->tools_aq_references, 0);
  // No function holds the NVM resource any more; a holder left here would keep it from later
  // users.
  EXPECT_EQ(rig.model().firmware().nvm_holder(), -1);
}

TEST(FjelkModuleFlash, ReadPastTheModuleEndIsRefused) {
  ModuleRig rig(nlohmann::json{{"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A}});
  ASSERT_EQ(rig.Open(kWickmorFlags), OXA_SUCCESS);
  std::uint8_t byte = 0;
  // One byte at offset 0x2000 is already outside module 1. The refusal must leave no reference on
  // the tools queue either.
  EXPECT_EQ(OxaReadFlashModule(rig.handle(), 1, 0x2000, &byte, 1), 1u);
  EXPECT_EQ(_OxaFjelkFamily(rig.handle())->tools_aq_references, 0);
}

TEST(FjelkModuleFlash, ShadowRamModuleComesFromTheValidBank) {
  ModuleRig rig(nlohmann::json{{"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A}, {"image", {{"valid_bank", 1}}}});
  ASSERT_EQ(rig.Open(kWickmorFlags), OXA_SUCCESS) << rig.Log();
  // Starts at a value that is not the answer, so a call that succeeds without writing it would
  // fail the check.
  std::uint32_t offset = 7;
  ASSERT_EQ(OxaGetFlashModuleOffset(rig.handle(), 0, &offset), OXA_SUCCESS);
  EXPECT_EQ(offset, 0x10000u);
  std::vector<std::uint8_t> bytes(64);
  ASSERT_EQ(OxaReadFlashModule(rig.handle(), 0, 0, bytes.data(), 64), OXA_SUCCESS);
  // Compared with absolute flash addresses from 0x10000, so bytes taken from the first bank would
  // show wherever the banks differ.
  for (std::uint32_t i = 0; i < bytes.size(); ++i) {
    EXPECT_EQ(bytes[i], rig.model().nvm().FlashByte(0x10000 + i)) << i;
  }
}

struct RecoveryCase {
  std::uint32_t status_byte;
  std::uint32_t kind;
};

class FjelkRecoveryMode : public ::testing::TestWithParam<RecoveryCase> {};

TEST_P(FjelkRecoveryMode, FollowsTheFirmwareStatusByte) {
  ModuleRig rig(nlohmann::json{{"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A}, {"firmware_status", GetParam().status_byte}});
  ASSERT_EQ(rig.Open(kWickmorFlags), OXA_SUCCESS) << rig.Log();
  // Neither 0 nor 1, so an output left unwritten can't pass for a result.
  std::uint32_t kind = 99;
  EXPECT_EQ(OxaGetFirmwareRecoveryMode(rig.handle(), &kind), OXA_SUCCESS);
  EXPECT_EQ(kind, GetParam().kind);
}

// 0x30 and 0x34 differ in a single bit and still give different kinds.
INSTANTIATE_TEST_SUITE_P(StatusBytes, FjelkRecoveryMode,
                         ::testing::Values(RecoveryCase{0x0B, 1}, RecoveryCase{0x30, 1},
                                           RecoveryCase{0x34, 0}, RecoveryCase{0x00, 0}));

TEST(FjelkModuleFlash, ProtectionModeFollowsTheFlashLock) {
  ModuleRig rig(nlohmann::json{{"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A}});
  ASSERT_EQ(rig.Open(kWickmorFlags), OXA_SUCCESS);
  // The counterpart, mode 1, is seen on a blank flash in the flash path tests.
  EXPECT_EQ(OxaGetFlashProtectionMode(rig.handle()), 0u);
}

struct ApiCase {
  std::uint32_t major;
  std::uint32_t minor;
  OXA_STATUS expected;
};

class FjelkApiCheck : public ::testing::TestWithParam<ApiCase> {};

TEST_P(FjelkApiCheck, JudgesTheFirmwareApiVersion) {
  ModuleRig rig(nlohmann::json{{"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A},
                 {"api_major", GetParam().major},
                 {"api_minor", GetParam().minor}});
  // Init flag 0x20 lets the queue accept any major version.
  ASSERT_EQ(rig.Open(kWickmorFlags), OXA_SUCCESS) << rig.Log();
  // Called directly, because the open has accepted the version whatever it is and only this check
  // judges it.
  EXPECT_EQ(_OxaFjelkCheckFwApiSupport(rig.handle()), GetParam().expected);
}

// Minors 4 to 9 of major 1 pass, and the cases sit on both edges: 3 is too old, 10 too new. Minors
// compare as numbers, so 10 comes after 9. Another major fails whatever its minor, with one status
// for a higher and another for a lower one.
INSTANTIATE_TEST_SUITE_P(Versions, FjelkApiCheck,
                         ::testing::Values(ApiCase{1, 3, 0x886A1030}, ApiCase{1, 4, 0},
                                           ApiCase{1, 9, 0}, ApiCase{1, 10, 0x886A1029},
                                           ApiCase{2, 0, 0x886A1027}, ApiCase{0, 5, 0x886A1028}));

TEST(FjelkModuleEeprom, ShadowRamReadsMatchTheModel) {
  ModuleRig rig(nlohmann::json{{"device_id", FJELK_DEV_ID_DERVOSK_QSFP_A}});
  ASSERT_EQ(rig.Open(kWickmorFlags), OXA_SUCCESS);
  std::uint32_t words = 0;
  ASSERT_EQ(OxaGetEepromSize(rig.handle(), &words), OXA_SUCCESS);
  EXPECT_EQ(words, rig.model().nvm().shadow_ram_words());
  // Address and count are in 16-bit words, so this covers words 0 to 0x4F, 160 bytes.
  std::vector<std::uint16_t> buffer(0x50);
  ASSERT_EQ(OxaReadEepromBuffer16(rig.handle(), 0, 0x50, buffer.data()), OXA_SUCCESS);
  for (std::uint32_t i = 0; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], rig.model().nvm().ReadWord(i)) << i;
  std::uint16_t word = 0;
  // The size is a count, so the last readable word is words - 1 and the address equal to the size
  // is refused with 1.
  EXPECT_EQ(OxaReadEeprom16(rig.handle(), words, &word), 1u);
}

}  // namespace
