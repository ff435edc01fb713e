// Reset kinds of an open 100G adapter, the global reset by register, and
// start and stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "sdk/oxa/adapters/module7/norl_device_ids.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_rig.h"
#include "sdk/oxa/adapters/module7/tests/norl_test_registers.h"
#include "sdk/oxa/adapters/module7/tests/norl_test_rig.h"
#include "sdk/oxa/src/oxa_vendor_id.h"

namespace norl_test {
namespace {

constexpr std::uint32_t kModulesReady = 0xB6008;

class NorlReset : public NorlModuleTest {
 protected:
  std::vector<std::uint32_t> WritesTo(std::uint32_t offset) {
    std::vector<std::uint32_t> values;
    for (const auto& [at, value] : dev().Writes()) {
      if (at == offset) values.push_back(value);
    }
    return values;
  }
};

TEST_F(NorlReset, PfResetInSwitchModeIsRefusedWithoutTouchingAnything) {
  SetIds(NORL_DEV_ID_SWITCH_BOARD, 0, OXA_MAKER_VENDOR_ID);
  ASSERT_EQ(Open(kIntegrityToolFlags), OXA_SUCCESS) << Log();
  ASSERT_EQ(hw()->switch_mode, 1);
  dev().ClearWrites();
  dev().ClearCommands();
  EXPECT_EQ(OxaResetAdapterEx(handle(), 7), NORL_OXA_NOT_SUPPORTED_IN_MODE);
  EXPECT_NE(Log().find("PFR reset requested for TOMVIK in Switch Mode. No reset performed.\n"), std::string::npos);
  EXPECT_TRUE(dev().Writes().empty());
  EXPECT_TRUE(dev().Commands().empty());
}

TEST_F(NorlReset, AnUnknownKindIsRefusedBeforeTheQueuesAreShutDown) {
  ASSERT_EQ(Open(kPortToolFlags), OXA_SUCCESS) << Log();
  dev().ClearWrites();
  dev().ClearCommands();
  for (std::uint32_t kind : {0u, 1u, 3u, 8u, 10u}) {
    EXPECT_EQ(OxaResetAdapterEx(handle(), kind), OXA_INVALID_PARAMETER) << kind;
  }
  EXPECT_TRUE(dev().Writes().empty());
  EXPECT_TRUE(dev().Commands().empty());
  EXPECT_TRUE(_OxaNorlIsControlQRunning(handle(), 1));
  EXPECT_NE(hw()->adminq.sq.count, 0);
}

struct KindCase {
  std::uint32_t kind;
  std::uint32_t trigger;  // bit written to the trigger register, 0: the PF reset
};

class NorlResetKinds : public NorlReset, public ::testing::WithParamInterface<KindCase> {};

TEST_P(NorlResetKinds, EachKindRequestsItsResetAndBringsTheQueuesBack) {
  ASSERT_EQ(Open(kPortToolFlags), OXA_SUCCESS) << Log();
  dev().ClearWrites();
  dev().ClearCommands();
  ASSERT_EQ(OxaResetAdapterEx(handle(), GetParam().kind), OXA_SUCCESS) << Log();
  if (GetParam().trigger != 0) {
    ASSERT_EQ(WritesTo(kResetTrigger).size(), 1u);
    EXPECT_EQ(WritesTo(kResetTrigger)[0], GetParam().trigger);
    EXPECT_TRUE(WritesTo(kPfReset).empty());
  } else {
    ASSERT_EQ(WritesTo(kPfReset).size(), 1u);
    EXPECT_EQ(WritesTo(kPfReset)[0] & 1, 1u);
    EXPECT_TRUE(WritesTo(kResetTrigger).empty());
  }
  // The admin queue was shut down (its shutdown command sent) and set up again.
  EXPECT_EQ(CommandsOf(0x0003).size(), 1u);
  EXPECT_TRUE(_OxaNorlIsControlQRunning(handle(), 1));
  EXPECT_TRUE(_OxaNorlIsControlQRunning(handle(), 4));
  NORL_AQ_DESC desc{};
  desc.opcode = 0x0001;
  EXPECT_EQ(OxaSendAdminQCmd(handle(), &desc, sizeof desc, nullptr, 0, 0), OXA_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Kinds, NorlResetKinds,
                         ::testing::Values(KindCase{4, 0x4}, KindCase{5, 0x2}, KindCase{6, 0x1},
                                           KindCase{7, 0}));

TEST_F(NorlReset, AResetThatNeverSettlesFails) {
  ASSERT_EQ(Open(kPortToolFlags), OXA_SUCCESS) << Log();
  dev().SetRegister(kResetStatus, 0x1);
  const std::uint64_t start = dev().NowUs();
  EXPECT_EQ(OxaResetAdapterEx(handle(), 5), NORL_OXA_RESET_FAILED);
  // Ten polls of 100 ms with no delay count in the control register.
  EXPECT_GE(dev().NowUs() - start, 1000000u);
  EXPECT_LT(dev().NowUs() - start, 1200000u);
  dev().SetRegister(kResetStatus, 0);
}

TEST_F(NorlReset, WithoutInitFlagsOnlyTheResetIsRequested) {
  ASSERT_EQ(Open(0), OXA_SUCCESS) << Log();
  dev().ClearWrites();
  ASSERT_EQ(OxaResetAdapterEx(handle(), 7), OXA_SUCCESS);
  EXPECT_EQ(WritesTo(kPfReset).size(), 1u);
  EXPECT_TRUE(dev().Commands().empty());
  // A PF reset asked for while a global reset runs only waits for it.
  dev().ClearWrites();
  dev().SetRegister(kResetStatus, 0x2);
  fw().ScheduleRegister(kResetStatus, 0, 350);
  const std::uint64_t start = dev().NowUs();
  ASSERT_EQ(OxaResetAdapterEx(handle(), 7), OXA_SUCCESS);
  EXPECT_TRUE(WritesTo(kPfReset).empty());
  EXPECT_GE(dev().NowUs() - start, 350000u);
}

struct DefaultKindCase {
  std::uint16_t device;
  std::uint32_t blank_register;   // 0xB6108
  std::uint32_t trigger;          // expected trigger bit, 0: the PF reset
};

class NorlResetDefault : public NorlReset, public ::testing::WithParamInterface<DefaultKindCase> {};

TEST_P(NorlResetDefault, TheKindFollowsBlankFlashAndSwitchMode) {
  SetIds(GetParam().device, 0, OXA_MAKER_VENDOR_ID);
  dev().SetRegister(0xB6108, GetParam().blank_register);
  ASSERT_EQ(Open(0), OXA_SUCCESS) << Log();
  dev().ClearWrites();
  ASSERT_EQ(OxaResetAdapter(handle()), OXA_SUCCESS);
  if (GetParam().trigger != 0) {
    ASSERT_EQ(WritesTo(kResetTrigger).size(), 1u);
    EXPECT_EQ(WritesTo(kResetTrigger)[0], GetParam().trigger);
  } else {
    EXPECT_EQ(WritesTo(kPfReset).size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Adapters, NorlResetDefault,
                         ::testing::Values(DefaultKindCase{NORL_DEV_ID_SKERROW_QSFP, 0x40, 0},
                                           DefaultKindCase{NORL_DEV_ID_SKERROW_QSFP, 0x00, 0x2},
                                           DefaultKindCase{NORL_DEV_ID_SWITCH_BOARD, 0x40, 0x1}));

TEST_F(NorlReset, TheGlobalResetWaitsForEveryUnitAndGivesUpAfterThreeThousandPolls) {
  ASSERT_EQ(Open(0), OXA_SUCCESS) << Log();
  dev().ClearWrites();
  EXPECT_EQ(_OxaNorlGlobalReset(handle()), OXA_SUCCESS);
  EXPECT_EQ(WritesTo(kResetTrigger), std::vector<std::uint32_t>{2});

  dev().SetRegister(kModulesReady, 0x3FF);
  fw().ScheduleRegister(kModulesReady, 0x7FF, 1000);
  std::uint64_t start = dev().NowUs();
  EXPECT_EQ(_OxaNorlGlobalReset(handle()), OXA_SUCCESS);
  EXPECT_GE(dev().NowUs() - start, 1000000u);
  EXPECT_LT(dev().NowUs() - start, 1200000u);

  dev().SetRegister(kModulesReady, 0x6FF);
  ClearLog();
  start = dev().NowUs();
  EXPECT_EQ(_OxaNorlGlobalReset(handle()), NORL_OXA_RESET_FAILED);
  const std::uint64_t waited = dev().NowUs() - start;
  EXPECT_GE(waited, 3000u * 100000u);
  EXPECT_LT(waited, 3001u * 100000u);
  EXPECT_EQ(Count(Log(), "Reset adapter failed because at least one of modules did not get up: 0x6FF\n"), 3000);
}

TEST_F(NorlReset, StartAndStopMarkTheAdapter) {
  ASSERT_EQ(Open(kPortToolFlags), OXA_SUCCESS) << Log();
  EXPECT_EQ(OxaStartAdapter(handle()), OXA_SUCCESS);
  EXPECT_EQ(family()->started, 1);
  EXPECT_EQ(OxaStopAdapter(handle()), OXA_SUCCESS);
  EXPECT_EQ(family()->started, 0);
}

// The transmit/receive flag puts the open in that mode, which resets the
// function; a controller that gives no scheduler topology fails the
// bring-up, and the failed open leaves nothing behind.
TEST_F(NorlReset, ATransmitReceiveOpenResetsTheFunctionAndNeedsItsTopology) {
  EXPECT_EQ(Open(kPortToolFlags | 0x80000000u), NORL_OXA_ADAPTER_INIT_FAILED) << Log();
  const std::vector<std::uint32_t> resets = WritesTo(kPfReset);
  EXPECT_TRUE(std::any_of(resets.begin(), resets.end(), [](std::uint32_t v) { return (v & 1) != 0; }));
  EXPECT_EQ(CommandsOf(0x0400).size(), 1u);
  EXPECT_NE(Log().find("Device not supported by SharedCode.\n"), std::string::npos);
  EXPECT_EQ(fw().DmaInUse(), 0u);
}

}  // namespace
}  // namespace norl_test
