// Bringing a 100G function up and resetting it: the order of the steps, what
// each mode skips, the reset requests and their waits, and what a failure
// leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_controlq.h"
#include "sdk/oxa/adapters/module7/norl_device_ids.h"
#include "sdk/oxa/adapters/module7/norl_link.h"
#include "sdk/oxa/adapters/module7/norl_osdep.h"
#include "sdk/oxa/adapters/module7/norl_sched.h"
#include "sdk/oxa/adapters/module7/tests/norl_firmware_fixture.h"
#include "sdk/oxa/adapters/module7/tests/norl_model_device.h"
#include "sdk/oxa/adapters/module7/tests/norl_test_registers.h"
#include "sim/devices/norl_datapath.h"
#include "sim/devices/norl_model.h"
#include "sim/devices/norl_scheduler.h"

namespace norl_test {
namespace {

// The two helpers search the device's own record of register writes and commands, so a test can
// prove that a step was skipped as well as that it ran.
class NorlInitHw : public NorlFirmwareTest {
 protected:
  // Matches the offset alone, whatever value was written, and looks at every recorded write. A
  // test interested only in later calls has to call ClearWrites first.
  bool Wrote(std::uint32_t offset) {
    const auto& writes = dev().Writes();
    return std::any_of(writes.begin(), writes.end(), [offset](const auto& w) { return w.first == offset; });
  }
  std::size_t CommandCount(std::uint16_t opcode) {
    return static_cast<std::size_t>(std::count_if(dev().Commands().begin(), dev().Commands().end(),
                                                  [opcode](const SeenCommand& c) { return c.desc.opcode == opcode; }));
  }
};

TEST_F(NorlInitHw, WithSkipResetNoResetRegisterIsTouched) {
  hw_.skip_reset = 1;
  ASSERT_EQ(norl_init_hw(&hw_), NORL_SUCCESS) << Log();
  EXPECT_FALSE(Wrote(kPfReset));
  EXPECT_FALSE(Wrote(kResetTrigger));
  EXPECT_EQ(hw_.num_ports, 1);
  EXPECT_EQ(hw_.single_port, 1);
  // The mask picks out bit 20 only; the other bits of the word may hold anything here.
  EXPECT_NE(hw_.ena_lports & 0x100000u, 0u);
  EXPECT_EQ(hw_.fw_vsi_num, 8);
  EXPECT_EQ(hw_.sr_size, 0x8000u);
  EXPECT_NE(hw_.adminq.sq.count, 0);
  EXPECT_NE(hw_.sbq.sq.count, 0);
  ASSERT_NE(hw_.port_info, nullptr);
  EXPECT_EQ(hw_.port_info[0].hw, &hw_);
}

TEST_F(NorlInitHw, WithoutSkipResetTheFunctionOrTheCoreIsReset) {
  ASSERT_EQ(norl_init_hw(&hw_), NORL_SUCCESS) << Log();
  const auto& writes = dev().Writes();
  // front() on an empty record would be undefined behaviour, so the test has to stop here if
  // nothing was written.
  ASSERT_FALSE(writes.empty());
  // The PF reset comes first, before any queue is set up.
  EXPECT_EQ(writes.front().first, kPfReset);
  // Only the request bit is compared, so the rest of the register may carry other values.
  EXPECT_EQ(writes.front().second & 1, 1u);
  EXPECT_FALSE(Wrote(kResetTrigger));
}

TEST_F(NorlInitHw, InRecoveryModeTheBringUpEndsAfterTheNvm) {
  hw_.skip_reset = 1;
  hw_.recovery_mode = 1;
  ASSERT_EQ(norl_init_hw(&hw_), NORL_SUCCESS);
  // Neither capability list (0x000A, 0x000B) nor the switch configuration (0x0200) may be
  // requested, while the Shadow RAM size and the open admin queue below show that the earlier
  // steps did run.
  EXPECT_EQ(CommandCount(0x000B), 0u);
  EXPECT_EQ(CommandCount(0x000A), 0u);
  EXPECT_EQ(CommandCount(0x0200), 0u);
  EXPECT_EQ(hw_.port_info, nullptr);
  EXPECT_EQ(hw_.sr_size, 0x8000u);
  EXPECT_NE(hw_.adminq.sq.count, 0);
  hw_.recovery_mode = 0;
}

// A reset already under way serves as the function's own: norl_pf_reset waits for it to end,
// reports success and writes no request.
TEST_F(NorlInitHw, APfResetDuringAGlobalResetOnlyWaitsForIt) {
  dev().SetRegister(kResetStatus, 0x1);
  fw().ScheduleRegister(kResetStatus, 0, 300);
  const std::uint64_t start = NowUs();
  ASSERT_EQ(norl_pf_reset(&hw_), NORL_SUCCESS);
  EXPECT_FALSE(Wrote(kPfReset));
  // The status clears 300 ms after it was scheduled and NowUs counts microseconds, so a return
  // before 300000 would mean the call did not wait.
  EXPECT_GE(NowUs() - start, 300000u);
  // Loads not done count as a reset in progress too.
  dev().SetRegister(0xB6008, 0x7);
  fw().ScheduleRegister(0xB6008, 0x18, 500);
  ASSERT_EQ(norl_pf_reset(&hw_), NORL_SUCCESS);
  EXPECT_FALSE(Wrote(kPfReset));
  // Both registers are idle by now, so this third call is the first one to write the request. The
  // write record was never cleared, so the check above covers both earlier calls.
  ASSERT_EQ(norl_pf_reset(&hw_), NORL_SUCCESS);
  EXPECT_TRUE(Wrote(kPfReset));
}

// The status register is held at 2, so the first reset can only end by running out of time. That
// makes the length of the wait measurable.
TEST_F(NorlInitHw, TheResetWaitFollowsTheDelayCount) {
  dev().SetRegister(kResetStatus, 0x2);
  dev().SetRegister(0xB8180, 0x5);
  const std::uint64_t start = NowUs();
  EXPECT_EQ(norl_reset(&hw_, 2), NORL_ERR_RESET_FAILED);
  // With a delay count of 5 the wait is 15 steps of 100 ms, 1.5 s in all. The upper bound of 16
  // steps catches a loop that polls once too often.
  EXPECT_GE(NowUs() - start, 15u * 100000u);
  EXPECT_LT(NowUs() - start, 16u * 100000u);
  EXPECT_EQ(Count(Log(), "GlobalR requested\n"), 1);
  EXPECT_EQ(Count(Log(), "Global reset polling failed to complete.\n"), 1);
  dev().SetRegister(kResetStatus, 0);
  // Request 3 sets bit 2 (0x4) of the trigger register, and the status of 0 lets the wait finish.
  EXPECT_EQ(norl_reset(&hw_, 3), NORL_SUCCESS);
  EXPECT_EQ(dev().Register(kResetTrigger) & 0x4, 0x4u);
  EXPECT_NE(Log().find("Global reset processes done. 0\n"), std::string::npos);
  // The resets above have already written registers, so the record is emptied first. The refused
  // requests 0 and 5 must then leave it empty, which means the check comes before any register
  // write.
  dev().ClearWrites();
  EXPECT_EQ(norl_reset(&hw_, 0), NORL_ERR_PARAM);
  EXPECT_EQ(norl_reset(&hw_, 5), NORL_ERR_PARAM);
  EXPECT_TRUE(dev().Writes().empty());
}

TEST_F(NorlInitHw, SwitchModeGivesEveryPortItsAddress) {
  hw_.device_id = NORL_DEV_ID_SWITCH_BOARD;
  hw_.skip_reset = 1;
  dev().SetCapabilities(0x000B, Capability(114, 2));
  dev().SetCapabilities(0x000A, Capability(114, 2));
  std::vector<std::uint8_t> elements;
  // Three elements with port numbers 0 to 2 are what make num_ports 3 below.
  for (std::uint16_t port = 0; port < 3; ++port) {
    const std::vector<std::uint8_t> e = SwitchElement(0, port);
    elements.insert(elements.end(), e.begin(), e.end());
  }
  fw().SetSwitchElements(elements);
  ASSERT_EQ(norl_init_hw(&hw_), NORL_SUCCESS) << Log();
  ASSERT_EQ(hw_.switch_mode, 1);
  ASSERT_EQ(hw_.num_ports, 3);
  EXPECT_EQ(hw_.single_port, 0);
  for (std::uint32_t i = 0; i < 3; ++i) {
    // The last byte is the port index plus one, so port 0 ends in 01 and port 2 in 03. The other
    // five bytes are the same for every port.
    const std::uint8_t expected[6] = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, static_cast<std::uint8_t>(i + 1)};
    EXPECT_TRUE(std::equal(expected, expected + 6, hw_.port_info[i].lan_addr)) << i;
    EXPECT_TRUE(std::equal(expected, expected + 6, hw_.port_info[i].perm_addr)) << i;
    EXPECT_EQ(hw_.port_info[i].phys_port, i);
  }
  // Switch mode programs profile 3 and not 2 or 6.
  EXPECT_EQ(dev().Register(0x45C800 + 12), 0x40000013u);
  // The table holds one four-byte register per profile, so + 8 is profile 2, just as + 12 above is
  // profile 3.
  EXPECT_FALSE(Wrote(0x45C800 + 8));
}

TEST_F(NorlInitHw, TheDeviceRegistersAndProfilesAreProgrammed) {
  hw_.skip_reset = 1;
  ASSERT_EQ(norl_init_hw(&hw_), NORL_SUCCESS);
  // Pairs of offset and expected value. In the profile tables the low byte is the profile number
  // times four and the tables lie 0x100 apart: 0x45C808 and 0x45C908 both belong to profile 2,
  // 0x45C814 to profile 5.
  const std::pair<std::uint32_t, std::uint32_t> expected[] = {
      {0x2300F0, 0xFFFF},     {0x2300F4, 0xFFFF},     {0x2300E8, 0xFFFF},
      {0x2300F8, 0x80000001}, {0x2300FC, 0x80000002}, {0x45C808, 0x40000038},
      {0x45C908, 0x40000039}, {0x45CA08, 0x40000005}, {0x45CB08, 0x40000006},
      {0x45CB18, 0x40000013}, {0x45D008, 0x20002918}, {0x45D118, 0x2221},
      {0x45D208, 0x0F0E0000}, {0x45D318, 0x26161710}, {0x45D408, 0x2827},
      {0x45C810, 0x4000000D}, {0x45C814, 0x40000038}, {0x45C914, 0x40000039},
      {0x45CA14, 0x4000003A}};
  for (const auto& [offset, value] : expected) EXPECT_EQ(dev().Register(offset), value) << std::hex << offset;
  // Transmit/receive registers are left alone outside that mode.
  EXPECT_FALSE(Wrote(0x2D2D68));
  EXPECT_FALSE(Wrote(0xFC0B8));
  EXPECT_EQ(norl_init_device_regs(&hw_), 0);
  // An unsupported profile number is reported only in the log. Profile 3 has fields but no flags
  // to program, so the second call is refused as well.
  norl_init_profile_fields(&hw_, 7);
  norl_init_profile_flags(&hw_, 3);
  EXPECT_EQ(Count(Log(), "Field init for profile ID 7 not supported\n"), 1);
  EXPECT_EQ(Count(Log(), "Flag programming for profile ID 3 not supported\n"), 1);
}

// A value for register 0xB820C and the pair expected in mode_fields[0] and mode_fields[1].
struct ModeCase {
  std::uint32_t register_value;
  std::uint8_t first;
  std::uint8_t second;
};

class NorlInitModeFields : public NorlInitHw, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(NorlInitModeFields, TheTopBitsChooseThePair) {
  dev().SetRegister(0xB820C, GetParam().register_value);
  norl_init_mode_fields(&hw_);
  EXPECT_EQ(hw_.mode_fields[0], GetParam().first);
  EXPECT_EQ(hw_.mode_fields[1], GetParam().second);
}

// Only bits 31 and 30 together give 4 and 8. Either bit alone gives 2 and 4, and 0x3FFFFFFF shows
// that the lower 30 bits have no influence.
INSTANTIATE_TEST_SUITE_P(Values, NorlInitModeFields,
                         ::testing::Values(ModeCase{0xC0000000, 4, 8}, ModeCase{0xFFFFFFFF, 4, 8},
                                           ModeCase{0x80000000, 2, 4}, ModeCase{0x40000000, 2, 4},
                                           ModeCase{0x3FFFFFFF, 2, 4}));

// The firmware's code 5 reaches the caller as the general NORL_ERR_AQ_ERROR. A ring's count is
// non-zero only while it is initialised, so 0 proves that both queues were closed.
TEST_F(NorlInitHw, AFailedSwitchConfigurationFreesThePortsAndClosesTheQueues) {
  hw_.skip_reset = 1;
  Knob refuse;
  refuse.opcode = 0x0200;
  refuse.return_code = 5;
  dev().AddKnob(refuse);
  EXPECT_EQ(norl_init_hw(&hw_), NORL_ERR_AQ_ERROR);
  EXPECT_EQ(hw_.port_info, nullptr);
  EXPECT_EQ(hw_.adminq.sq.count, 0);
  EXPECT_EQ(hw_.sbq.sq.count, 0);
}

// Transmit/receive mode on the simulated controller: the scheduler tree and
// the switch bookkeeping come up with the function, and go with it.
class NorlInitTxRx : public NorlTest {
 protected:
  void SetUp() override {
    NorlTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be checked
    // for here.
    if (HasFatalFailure()) return;
    hw_.skip_reset = 1;
    hw_.txrx_mode = 1;
  }
  // Runs after failed bring-ups and after tests that already called norl_deinit_hw, so that
  // routine must accept a record that is already torn down.
  void TearDown() override {
    (void)norl_deinit_hw(&hw_);
    NorlTest::TearDown();
  }
  // The cast is unchecked: dev() must really be a ModelDevice, or the behaviour is undefined.
  sim::NorlScheduler& sched() { return static_cast<ModelDevice&>(dev()).model().datapath().scheduler(); }
  // A failed bring-up leaves nothing behind and closes the queues.
  void ExpectNothingLeft() {
    EXPECT_EQ(hw_.port_info, nullptr);
    EXPECT_EQ(hw_.layer_info, nullptr);
    EXPECT_EQ(hw_.switch_info, nullptr);
    EXPECT_EQ(hw_.num_tx_sched_layers, 0);
    EXPECT_EQ(hw_.adminq.sq.count, 0);
  }
};

NORL_MODEL_TEST(NorlInitTxRx, TheSchedulerTreeAndTheSwitchBookkeepingComeUpAndGo) {
  ASSERT_EQ(norl_init_hw(&hw_), NORL_SUCCESS) << Log();
  ASSERT_NE(hw_.port_info, nullptr);
  NORL_PORT_INFO* port = hw_.port_info;
  EXPECT_EQ(port->port_state, 1);
  ASSERT_NE(port->root, nullptr);
  // The driver's tree is compared with the simulated scheduler's own node ids, so a tree that is
  // well formed but carries wrong ids fails too.
  EXPECT_EQ(port->root->info.node_teid, sched().RootTeid(port->virt_port));
  ASSERT_EQ(port->root->num_children, 1);
  EXPECT_EQ(port->root->children[0]->info.node_teid, sched().TcTeids(port->virt_port)[0]);
  EXPECT_EQ(sched().elements(port->virt_port).size(), 2u);
  EXPECT_EQ(hw_.sw_entry_point_layer, 2);
  EXPECT_NE(hw_.layer_info, nullptr);
  EXPECT_EQ(hw_.max_burst_size, 240);
  EXPECT_NE(hw_.switch_info, nullptr);
  EXPECT_TRUE(norl_list_empty(&hw_.agg_list));
  EXPECT_EQ(Count(Log(), "Failed to get scheduler allocated resources"), 0);

  norl_deinit_hw(&hw_);
  ExpectNothingLeft();
  // The port pointer must not be used after the teardown, hence the literal port 0. The device
  // still holds its root and TC nodes, as teardown removes only the driver's copy.
  EXPECT_EQ(sched().elements(0).size(), 2u);
}

NORL_MODEL_TEST(NorlInitTxRx, ABurstSizeAlreadySetIsKept) {
  // Zero means that no burst size is set, and only then does the bring-up fill in the 240 seen in
  // the test above.
  hw_.max_burst_size = 0x880;
  ASSERT_EQ(norl_init_hw(&hw_), NORL_SUCCESS) << Log();
  EXPECT_EQ(hw_.max_burst_size, 0x880);
}

NORL_MODEL_TEST(NorlInitTxRx, ATopologyWithoutEntryPointIsRefused) {
  sim::NorlSchedKnobs knobs;
  knobs.topology_elements = 2;  // root and TC only
  sched().SetKnobs(knobs);
  // 2 is also the layer a good topology yields. A stale value must not pass for a fresh result, so
  // the search has to start from a cleared field.
  hw_.sw_entry_point_layer = 2;  // left from an earlier open
  EXPECT_EQ(norl_init_hw(&hw_), NORL_ERR_CFG);
  EXPECT_EQ(Count(Log(), "invalid sw entry point\n"), 1) << Log();
  ExpectNothingLeft();
}

NORL_MODEL_TEST(NorlInitTxRx, AnUnusableTopologyEndsTheBringUp) {
  sim::NorlSchedKnobs knobs;
  knobs.topology_branches = 9;
  sched().SetKnobs(knobs);
  EXPECT_EQ(norl_init_hw(&hw_), NORL_ERR_PARAM);
  EXPECT_EQ(Count(Log(), "num_branches unexpected 9\n"), 1) << Log();
  ExpectNothingLeft();
}

NORL_MODEL_TEST(NorlInitTxRx, InSwitchModeEveryPortGetsItsTreeAndTheMacTakesJumboFrames) {
  hw_.device_id = NORL_DEV_ID_SWITCH_BOARD;
  ASSERT_EQ(norl_init_hw(&hw_), NORL_SUCCESS) << Log();
  ASSERT_TRUE(hw_.switch_mode);
  ASSERT_GT(hw_.num_ports, 1);
  for (std::uint32_t i = 0; i < hw_.num_ports; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(hw_.port_info[i].port_state, 1);
    EXPECT_NE(hw_.port_info[i].root, nullptr);
  }
  std::vector<std::uint16_t> frames;
  for (const SeenCommand& c : dev().Commands()) {
    // Bytes 16 and 17 are the first two of the parameter area and hold the frame size.
    if (c.desc.opcode == NORL_AQC_OPC_SET_MAC_CFG) frames.push_back(norl_desc_get16(&c.desc, 16));
  }
  // Comparing the whole list also proves that the command is sent once for the adapter, not once
  // per port.
  EXPECT_EQ(frames, std::vector<std::uint16_t>{9728});
}

NORL_MODEL_TEST(NorlInitTxRx, ARefusedMacSettingInSwitchModeUndoesEverything) {
  hw_.device_id = NORL_DEV_ID_SWITCH_BOARD;
  Knob refuse;
  refuse.opcode = NORL_AQC_OPC_SET_MAC_CFG;
  refuse.return_code = 1;
  dev().AddKnob(refuse);
  EXPECT_EQ(norl_init_hw(&hw_), NORL_ERR_AQ_ERROR);
  ExpectNothingLeft();
}

NORL_MODEL_TEST(NorlInitTxRx, OutsideTransmitReceiveModeNoSchedulerCommandIsSent) {
  hw_.txrx_mode = 0;
  ASSERT_EQ(norl_init_hw(&hw_), NORL_SUCCESS) << Log();
  // The mask keeps the high byte of the opcode, so anything from 0x0400 to 0x04FF fails the test.
  for (const SeenCommand& c : dev().Commands()) EXPECT_NE(c.desc.opcode & 0xFF00, 0x0400) << c.desc.opcode;
  EXPECT_EQ(hw_.layer_info, nullptr);
  EXPECT_EQ(hw_.port_info->root, nullptr);
  EXPECT_EQ(hw_.switch_info, nullptr);
}

TEST_F(NorlInitHw, WithTheCommandWindowTheQueuesAreNotOpened) {
  UseWindow();
  hw_.skip_reset = 1;
  ASSERT_EQ(norl_init_hw(&hw_), NORL_SUCCESS) << Log();
  EXPECT_EQ(hw_.adminq.sq.count, 0);
  // Without this check the loop below would also pass if no command had been sent at all.
  EXPECT_GT(CommandCount(0x000B), 0u);
  for (const SeenCommand& c : dev().Commands()) EXPECT_EQ(c.path, kWindowPath);
}

TEST_F(NorlInitHw, TheTearDownForgetsTheTable) {
  hw_.skip_reset = 1;
  ASSERT_EQ(norl_init_hw(&hw_), NORL_SUCCESS);
  NORL_VSI_CTX ctx{};
  ctx.alloc_from_pool = 1;
  ASSERT_EQ(norl_add_vsi(&hw_, 4, &ctx, nullptr), NORL_SUCCESS);
  // The result is the size of the VSI table, NORL_MAX_VSI, and not the number of VSIs in use,
  // which is one here.
  EXPECT_EQ(norl_deinit_hw(&hw_), 768u);
  EXPECT_EQ(hw_.port_info, nullptr);
  EXPECT_EQ(norl_vsi_ctx_of(&hw_, 4), nullptr);
  EXPECT_EQ(hw_.adminq.sq.count, 0);
}

}  // namespace
}  // namespace norl_test
