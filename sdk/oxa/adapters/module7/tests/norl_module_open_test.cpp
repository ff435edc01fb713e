// Opening and releasing a 100G adapter through the adapter layer: the paths
// the init flags choose (tools ring, command window, the function's own
// admin queue), recovery mode, the firmware API check, and a failed open
// leaving nothing behind.
#include <gtest/gtest.h>

#include <algorithm>

#include "sdk/oxa/adapters/module7/norl_device_ids.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_rig.h"
#include "sdk/oxa/adapters/module7/tests/norl_test_registers.h"
#include "sdk/oxa/adapters/module7/tests/norl_test_rig.h"
#include "sdk/oxa/src/deviceinit_i.h"
#include "sdk/oxa/src/devicenvm_i.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sim/current_machine.h"
#include "sim/machine.h"

#if defined(__SANITIZE_ADDRESS__)
#define NORL_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NORL_LEAK_CHECK 1
#endif
#endif
#ifdef NORL_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace norl_test {
namespace {

constexpr std::uint32_t kFirmwareState = 0x83048;
constexpr std::uint32_t kPfId = 0x9E880;
constexpr std::uint32_t kPfAdminRegisters[] = {0x80000, 0x80100, 0x80200, 0x80300, 0x80400,
                                               0x80080, 0x80180, 0x80280, 0x80380, 0x80480};

std::size_t Mappings() { return sim::PeekCurrentMachine()->Mappings().size(); }

bool Wrote(Device& device, std::uint32_t offset) {
  const auto& writes = device.Writes();
  return std::any_of(writes.begin(), writes.end(), [offset](const auto& w) { return w.first == offset; });
}

class NorlModuleOpen : public NorlModuleTest {};

TEST_F(NorlModuleOpen, IntegrityToolFlagsUseTheToolsRingAndGiveItBack) {
  ASSERT_EQ(Open(kIntegrityToolFlags), OXA_SUCCESS) << Log();
  std::uint32_t flags = 0;
  ASSERT_EQ(OxaGetAdapterInitFlags(handle(), &flags), OXA_SUCCESS);
  EXPECT_EQ(flags, 0x68000820u);
  EXPECT_EQ(record()->MacType, NORL_OXA_MAC_TYPE_3);
  EXPECT_EQ(Count(Log(), "Switch to Tools AQ for EEPROM/NVM access\n"), 1);
  EXPECT_FALSE(Wrote(dev(), kPfReset));
  EXPECT_FALSE(Wrote(dev(), kResetTrigger));
  EXPECT_EQ(family()->tools_queue_references, 0);
  EXPECT_EQ(dev().Register(kToolsSendLength), 0u);
  EXPECT_EQ(dev().Register(kToolsReceiveLength), 0u);
  ASSERT_FALSE(CommandsOf(0x0001).empty());
  for (const SeenCommand& command : dev().Commands()) EXPECT_EQ(command.path, kToolsSendBaseLow);
  EXPECT_EQ(family()->command_window_mode, 0);
  EXPECT_EQ(hw()->num_ports, 1);
  EXPECT_EQ(hw()->fw_vsi_num, 8);
}

TEST_F(NorlModuleOpen, RevisionOneTalksThroughTheWindowAndFreesIt) {
  SetIds(NORL_DEV_ID_SKERROW_QSFP, 1, OXA_MAKER_VENDOR_ID);
  ASSERT_EQ(Open(kIntegrityToolFlags), OXA_SUCCESS) << Log();
  EXPECT_EQ(family()->command_window_mode, 1);
  ASSERT_FALSE(dev().Commands().empty());
  for (const SeenCommand& command : dev().Commands()) EXPECT_EQ(command.path, kWindowPath);
  EXPECT_EQ(dev().Register(kWindowOwner), 0xFFFFFFFFu);
  EXPECT_EQ(family()->tools_queue_references, 0);
  EXPECT_EQ(fw().DmaInUse(), 0u);
  EXPECT_FALSE(Wrote(dev(), kToolsSendLength));
}

TEST_F(NorlModuleOpen, EepromAccessImpliesFlashAccess) {
  ASSERT_EQ(Open(0x20000000), OXA_SUCCESS) << Log();
  std::uint32_t flags = 0;
  ASSERT_EQ(OxaGetAdapterInitFlags(handle(), &flags), OXA_SUCCESS);
  EXPECT_EQ(flags, 0x60000000u);
}

// Without the transmit/receive flag the function is not reset (only a
// transmit/receive open resets it, see the reset tests).
TEST_F(NorlModuleOpen, PortToolFlagsUseTheFunctionsOwnAdminQueueWithoutAReset) {
  ASSERT_EQ(Open(kPortToolFlags), OXA_SUCCESS) << Log();
  const auto& writes = dev().Writes();
  const bool reset = std::any_of(writes.begin(), writes.end(), [](const auto& w) {
    return w.first == kPfReset && (w.second & 1) != 0;
  });
  EXPECT_FALSE(reset);
  EXPECT_EQ(hw()->skip_reset, 1);
  EXPECT_EQ(hw()->tools_q_mode, 0);
  ASSERT_FALSE(dev().Commands().empty());
  for (const SeenCommand& command : dev().Commands()) {
    if (command.path != kWindowPath && command.desc.opcode != 0x0C00) {
      EXPECT_TRUE(command.path == kPfSendBaseLow || command.path == 0x22FC00) << std::hex << command.path;
    }
  }
  EXPECT_NE(dev().Register(0x80200) & 0x80000000u, 0u);
  Close();
  for (std::uint32_t reg : kPfAdminRegisters) EXPECT_EQ(dev().Register(reg), 0u) << std::hex << reg;
  EXPECT_EQ(fw().DmaInUse(), 0u);
}

TEST_F(NorlModuleOpen, TheReleaseFreesThePortRecordsInEveryMode) {
#ifndef NORL_LEAK_CHECK
  GTEST_SKIP() << "needs the leak checker";
#else
  for (std::uint32_t flags : {kIntegrityToolFlags, kPortToolFlags}) {
    ASSERT_EQ(Open(flags), OXA_SUCCESS) << Log();
    ASSERT_NE(hw()->port_info, nullptr);
    Close();
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << std::hex << flags;
  }
#endif
}

TEST_F(NorlModuleOpen, RegisterPathsThroughPciIoOrPortsAreRefused) {
  EXPECT_EQ(Open(kIntegrityToolFlags | 0x2), OXA_INVALID_PARAMETER);
  EXPECT_EQ(Open(kIntegrityToolFlags | 0x4), OXA_INVALID_PARAMETER);
}

struct RecoveryCase {
  std::uint32_t pf_id;
  std::uint32_t flags;
  OXA_STATUS expected;
};

class NorlModuleRecovery : public NorlModuleTest, public ::testing::WithParamInterface<RecoveryCase> {};

TEST_P(NorlModuleRecovery, TransmitReceiveIsRefusedPerFunction) {
  const RecoveryCase& c = GetParam();
  dev().SetRegister(kFirmwareState, 0x30u << 16);
  dev().SetRegister(kPfId, c.pf_id);
  const std::size_t mapped = Mappings();
  EXPECT_EQ(Open(c.flags), c.expected) << Log();
  if (c.expected != OXA_SUCCESS) {
    // Nothing of the failed open stays: rings, tools queue, windows.
    EXPECT_EQ(family(), nullptr);
    EXPECT_EQ(fw().DmaInUse(), 0u);
    EXPECT_EQ(dev().Register(kToolsSendLength), 0u);
    EXPECT_EQ(Mappings(), mapped);
  } else {
    EXPECT_EQ(hw()->recovery_mode, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pf, NorlModuleRecovery,
    ::testing::Values(RecoveryCase{0, kIntegrityToolFlags | 0x80000000u, NORL_OXA_RECOVERY_MODE},
                      RecoveryCase{1, kIntegrityToolFlags | 0x80000000u, NORL_OXA_RECOVERY_MODE_PF},
                      RecoveryCase{1, kIntegrityToolFlags, OXA_SUCCESS}));

TEST_F(NorlModuleOpen, FailedBringUpUndoesRingsAndWindows) {
  Knob refuse;
  refuse.opcode = 0x000B;
  refuse.return_code = 5;
  dev().AddKnob(refuse);
  const std::size_t mapped = Mappings();
  EXPECT_EQ(Open(kIntegrityToolFlags), NORL_OXA_ADAPTER_INIT_FAILED);
  EXPECT_NE(Log().find("Device not supported by SharedCode.\n"), std::string::npos);
  EXPECT_EQ(family(), nullptr);
  EXPECT_EQ(fw().DmaInUse(), 0u);
  EXPECT_EQ(Mappings(), mapped);
  EXPECT_EQ(dev().Register(kToolsSendLength), 0u);
}

TEST_F(NorlModuleOpen, AnotherAgentsToolsRingIsNeverOverwritten) {
  dev().InstallForeignOwner(kToolsSendBaseLow);
  const std::uint32_t low = dev().Register(kToolsSendBaseLow);
  const std::uint32_t high = dev().Register(kToolsSendBaseHigh);
  const std::uint32_t length = dev().Register(kToolsSendLength);
  const std::size_t mapped = Mappings();
  EXPECT_EQ(Open(kIntegrityToolFlags), NORL_OXA_ADAPTER_INIT_FAILED);
  EXPECT_NE(Log().find("SharedStatus: -16\n"), std::string::npos) << Log();
  EXPECT_EQ(dev().Register(kToolsSendBaseLow), low);
  EXPECT_EQ(dev().Register(kToolsSendBaseHigh), high);
  EXPECT_EQ(dev().Register(kToolsSendLength), length);
  EXPECT_FALSE(Wrote(dev(), kToolsSendLength));
  EXPECT_TRUE(dev().Commands().empty());
  EXPECT_EQ(fw().DmaInUse(), 0u);
  EXPECT_EQ(Mappings(), mapped);
}

struct OpenApiCase {
  std::uint8_t major;
  std::uint8_t minor;
  OXA_STATUS expected;
  const char* text;  // what the always-on output says, null: nothing
};

class NorlModuleApi : public NorlModuleTest, public ::testing::WithParamInterface<OpenApiCase> {};

TEST_P(NorlModuleApi, VersionsOutsideTheSupportedRangeAreWarnings) {
  const OpenApiCase& c = GetParam();
  const std::uint8_t fw_version[4] = {0, 1, 30, 0};
  const std::uint8_t api[4] = {0, c.major, c.minor, 0};
  dev().SetVersions(1, fw_version, api);
  // The open reports the check but does not fail on it.
  ASSERT_EQ(Open(kIntegrityToolFlags), OXA_SUCCESS) << Log();
  ClearLog();
  EXPECT_EQ(OxaCheckFwApiSupport(handle()), c.expected);
  const std::string log = Log();
  EXPECT_NE(log.find("Detected AQ API version: " + std::to_string(c.major) + "." + std::to_string(c.minor)),
            std::string::npos);
  if (c.text != nullptr) {
    EXPECT_NE(log.find(c.text), std::string::npos) << log;
  } else {
    EXPECT_EQ(log.find("version of the NVM image"), std::string::npos) << log;
    EXPECT_EQ(log.find("newer than the expected"), std::string::npos) << log;
  }
  EXPECT_EQ(family()->tools_queue_references, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, NorlModuleApi,
    ::testing::Values(OpenApiCase{1, 5, OXA_SUCCESS, nullptr},
                      OpenApiCase{1, 6, NORL_OXA_API_NEWER_MINOR, "detected a newer version of the NVM image"},
                      OpenApiCase{1, 0, NORL_OXA_API_OLDER_MINOR, "detected an older version of the NVM image"},
                      OpenApiCase{2, 0, NORL_OXA_API_NEWER_MAJOR, "NVM image is newer than the expected"},
                      OpenApiCase{1, 1, OXA_SUCCESS, nullptr}));

TEST_F(NorlModuleOpen, FirmwareVersionTextMarksTheDebugFlash) {
  ASSERT_EQ(Open(kIntegrityToolFlags), OXA_SUCCESS) << Log();
  char text[NORL_FW_VERSION_TEXT_SIZE] = {};
  ASSERT_EQ(_OxaNorlGetFirmwareVersion(handle(), text), OXA_SUCCESS);
  EXPECT_STREQ(text, "FW:1.30 API:1.5 ");
  dev().SetRegister(0x75750, 1);
  ASSERT_EQ(_OxaNorlGetFirmwareVersion(handle(), text), OXA_SUCCESS);
  EXPECT_STREQ(text, "FW:1.30 API:1.5 DBG");
  Knob refuse;
  refuse.opcode = 0x0001;
  refuse.return_code = 5;
  dev().AddKnob(refuse);
  EXPECT_EQ(_OxaNorlGetFirmwareVersion(handle(), text), NORL_OXA_AQ_COMMAND_FAILED);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(family()->tools_queue_references, 0);
}

}  // namespace
}  // namespace norl_test

#undef NORL_LEAK_CHECK
