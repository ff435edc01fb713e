// The tools queue of an open 100G adapter: references, the ring's ownership
// checks and the command window's ownership word, blank flash, the PF
// context, and the pass-through admin queue operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "sdk/oxa/adapters/module7/norl_device_ids.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_rig.h"
#include "sdk/oxa/adapters/module7/tests/norl_test_rig.h"
#include "sdk/oxa/src/oxa_vendor_id.h"

namespace norl_test {
namespace {

// Drives the acquiring and releasing of the tools queue against a fake controller whose registers,
// writes and commands the tests inspect. The queue has two forms: a ring with base and length
// registers, and a command window guarded by an ownership word, which OpenWindow selects by the
// revision id. The first acquire claims the form in use and sends command 0x0004, further ones
// raise tools_queue_references, and the last release gives the claim back. A failed acquire or
// release must leave that count as it was. Recorded writes and commands are cleared just before a
// step whose traffic is checked.
constexpr std::uint32_t kToolsReceiveTail = 0x804C0;
constexpr std::uint32_t kToolsSendTail = 0x80440;

class NorlToolsQueue : public NorlModuleTest {
 protected:
  void OpenRing() { ASSERT_EQ(Open(kIntegrityToolFlags), OXA_SUCCESS) << Log(); }
  void OpenWindow() {
    // The ids must be set before Open, which picks the window or the ring from them.
    SetIds(NORL_DEV_ID_SKERROW_QSFP, 1, OXA_MAKER_VENDOR_ID);
    ASSERT_EQ(Open(kIntegrityToolFlags), OXA_SUCCESS) << Log();
  }
  std::uint64_t ToolsBase() {
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // A high word of 0x2 and a low word of 0x11110000 give 0x211110000.
    return dev().Register(kToolsSendBaseLow) | (static_cast<std::uint64_t>(dev().Register(kToolsSendBaseHigh)) << 32);
  }
  bool WroteTo(std::uint32_t offset) {
    const auto& writes = dev().Writes();
    return std::any_of(writes.begin(), writes.end(), [offset](const auto& w) { return w.first == offset; });
  }
};

TEST_F(NorlToolsQueue, NestedAcquisitionsGiveTheRingBackOnlyOnTheLastRelease) {
  OpenRing();
  ASSERT_EQ(_OxaNorlAcquireToolsAq(handle()), OXA_SUCCESS);
  EXPECT_EQ(ToolsBase(), hw()->adminq.sq.desc_buf.pa);
  EXPECT_NE(dev().Register(kToolsSendLength) & 0x80000000u, 0u);
  ASSERT_EQ(_OxaNorlAcquireToolsAq(handle()), OXA_SUCCESS);
  EXPECT_EQ(family()->tools_queue_references, 2);
  // From here on the record holds only what the two releases write, which the exact comparison
  // below relies on.
  dev().ClearWrites();
  ASSERT_EQ(_OxaNorlReleaseToolsAq(handle()), OXA_SUCCESS);
  EXPECT_EQ(family()->tools_queue_references, 1);
  EXPECT_TRUE(dev().Writes().empty());
  EXPECT_NE(dev().Register(kToolsSendLength), 0u);
  ASSERT_EQ(_OxaNorlReleaseToolsAq(handle()), OXA_SUCCESS);
  EXPECT_EQ(family()->tools_queue_references, 0);
  // The receive ring's registers, then the send ring's.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
      {kToolsReceiveLength, 0}, {kToolsReceiveTail, 0}, {0x803C0, 0},
      {kToolsSendLength, 0},    {kToolsSendTail, 0},    {0x80340, 0}};
  // Compared as a whole sequence, so a surplus write or a changed order fails as well as a wrong
  // value.
  EXPECT_EQ(dev().Writes(), expected);
  // A release with nothing held finds the ring given back.
  EXPECT_EQ(_OxaNorlReleaseToolsAq(handle()), NORL_OXA_RESOURCE_UNAVAILABLE);
  // The refused release must not take the count below 0, or the next acquire would not be seen as
  // the first.
  EXPECT_EQ(family()->tools_queue_references, 0);
}

TEST_F(NorlToolsQueue, BlankFlashNeedsNoOwnershipAndTouchesNothing) {
  dev().SetRegister(0xB6108, 0);
  ASSERT_EQ(Open(kIntegrityToolFlags), OXA_SUCCESS) << Log();
  EXPECT_EQ(family()->blank_flash, 1);
  EXPECT_TRUE(dev().Commands().empty());
  dev().ClearWrites();
  ClearLog();
  EXPECT_EQ(_OxaNorlAcquireToolsAq(handle()), OXA_SUCCESS);
  EXPECT_EQ(_OxaNorlAcquireToolsAq(handle()), OXA_SUCCESS);
  EXPECT_EQ(_OxaNorlReleaseToolsAq(handle()), OXA_SUCCESS);
  // Two acquires against one release leave 0, because a blank flash does no counting at all.
  EXPECT_EQ(family()->tools_queue_references, 0);
  EXPECT_TRUE(dev().Writes().empty());
  // One line for each of the three calls, the release included.
  EXPECT_EQ(Count(Log(), "Blank flash mode detected - ToolsAq ownership is not required\n"), 3);
}

TEST_F(NorlToolsQueue, AZeroLengthIsReprogrammedOverAnotherBase) {
  OpenRing();
  dev().SetRegister(kToolsSendBaseLow, 0x11110000);
  dev().SetRegister(kToolsSendBaseHigh, 0x2);
  // The zero length is what makes the ring free to take: the base above belongs to no running
  // ring, so the acquire may write its own over it.
  dev().SetRegister(kToolsSendLength, 0);
  dev().ClearCommands();
  ASSERT_EQ(_OxaNorlAcquireToolsAq(handle()), OXA_SUCCESS);
  EXPECT_EQ(ToolsBase(), hw()->adminq.sq.desc_buf.pa);
  ASSERT_EQ(CommandsOf(0x0004).size(), 1u);
  // Byte 16 of the descriptor, the first after its 16-byte header, carries the number of the PF
  // that takes the queue.
  EXPECT_EQ(norl_desc_get8(&CommandsOf(0x0004)[0].desc, 16), hw()->pf_id);
  EXPECT_EQ(_OxaNorlReleaseToolsAq(handle()), OXA_SUCCESS);
}

TEST_F(NorlToolsQueue, AnotherAgentsRingIsLeftAlone) {
  OpenRing();
  dev().InstallForeignOwner(kToolsSendBaseLow);
  // Read before the attempt, so that the check afterwards compares with the other agent's base and
  // not with a value the acquire may have written.
  const std::uint64_t foreign = ToolsBase();
  dev().ClearWrites();
  dev().ClearCommands();
  EXPECT_EQ(_OxaNorlAcquireToolsAq(handle()), NORL_OXA_RESOURCE_UNAVAILABLE);
  EXPECT_EQ(family()->tools_queue_references, 0);
  EXPECT_EQ(ToolsBase(), foreign);
  EXPECT_TRUE(dev().Writes().empty());
  EXPECT_TRUE(dev().Commands().empty());
}

TEST_F(NorlToolsQueue, AReleaseThatFindsTheRingTakenKeepsItsReference) {
  OpenRing();
  ASSERT_EQ(_OxaNorlAcquireToolsAq(handle()), OXA_SUCCESS);
  const std::uint32_t ours_low = dev().Register(kToolsSendBaseLow);
  // Flipping bit 12 gives a base that is sure to differ from ours, as if another agent had moved
  // in while the queue was held.
  dev().SetRegister(kToolsSendBaseLow, ours_low ^ 0x1000);
  EXPECT_EQ(_OxaNorlReleaseToolsAq(handle()), NORL_OXA_RESOURCE_UNAVAILABLE);
  // The reference is kept so that the release can be repeated: once our base is back, the same
  // call succeeds and the count reaches 0.
  EXPECT_EQ(family()->tools_queue_references, 1);
  dev().SetRegister(kToolsSendBaseLow, ours_low);
  EXPECT_EQ(_OxaNorlReleaseToolsAq(handle()), OXA_SUCCESS);
  EXPECT_EQ(family()->tools_queue_references, 0);
}

TEST_F(NorlToolsQueue, ARefusedPfContextKeepsNoReference) {
  OpenRing();
  Knob refuse;
  refuse.opcode = 0x0004;
  refuse.return_code = 1;
  dev().AddKnob(refuse);
  EXPECT_EQ(_OxaNorlAcquireToolsAq(handle()), NORL_OXA_AQ_COMMAND_FAILED);
  // The reference must not outlast the failed command, or the next acquire would count as a nested
  // one and skip the setup that never succeeded.
  EXPECT_EQ(family()->tools_queue_references, 0);
}

struct OwnerCase {
  std::uint32_t owner;
  bool free;
};

class NorlWindowOwner : public NorlToolsQueue, public ::testing::WithParamInterface<OwnerCase> {};

TEST_P(NorlWindowOwner, OnlyAnUnclaimedWordLetsTheWindowBeTaken) {
  OpenWindow();
  // Written after the open, so the word under test is the one this acquire finds, whatever the
  // open did with the window.
  dev().SetRegister(kWindowOwner, GetParam().owner);
  dev().ClearWrites();
  dev().ClearCommands();
  ClearLog();
  const OXA_STATUS status = _OxaNorlAcquireToolsAq(handle());
  if (!GetParam().free) {
    EXPECT_EQ(status, NORL_OXA_RESOURCE_UNAVAILABLE);
    EXPECT_NE(Log().find("CSR mechanism is busy\n"), std::string::npos);
    // A busy window is left without any write, so the other owner's word stays in place.
    EXPECT_TRUE(dev().Writes().empty());
    EXPECT_EQ(family()->tools_queue_references, 0);
    return;
  }
  ASSERT_EQ(status, OXA_SUCCESS);
  ASSERT_FALSE(dev().Writes().empty());
  // The claim is the very first write, ahead of anything that goes into the window for the
  // command.
  EXPECT_EQ(dev().Writes().front(), std::make_pair(kWindowOwner, 0xBABABABAu));
  EXPECT_EQ(CommandsOf(0x0004).size(), 1u);
  EXPECT_EQ(family()->tools_queue_references, 1);
  ASSERT_EQ(_OxaNorlReleaseToolsAq(handle()), OXA_SUCCESS);
  // The word is given up last. All ones counts as unclaimed, since its upper half is 0xFFFF.
  EXPECT_EQ(dev().Writes().back(), std::make_pair(kWindowOwner, 0xFFFFFFFFu));
  EXPECT_EQ(family()->tools_queue_references, 0);
}

// Only the upper 16 bits decide: 0x0000 and 0xFFFF mean free whatever the lower half holds, as
// 0x0000ABCD and 0xFFFF1234 show, and their neighbours 0x0001 and 0xFFFE are already taken. Even
// the module's own claim, 0xBABABABA, is refused when it is found at a first acquire.
INSTANTIATE_TEST_SUITE_P(Words, NorlWindowOwner,
                         ::testing::Values(OwnerCase{0x0000ABCD, true}, OwnerCase{0xFFFF1234, true},
                                           OwnerCase{0x00000000, true}, OwnerCase{0xBABA0000, false},
                                           OwnerCase{0xBABABABA, false}, OwnerCase{0x00010000, false},
                                           OwnerCase{0xFFFE0000, false}));

TEST_F(NorlToolsQueue, ADisabledOrPendingWindowIsUnavailable) {
  OpenWindow();
  dev().SetRegister(kWindowEnable, 0);
  ClearLog();
  EXPECT_EQ(_OxaNorlAcquireToolsAq(handle()), NORL_OXA_RESOURCE_UNAVAILABLE);
  EXPECT_NE(Log().find("CSR mechanism is not enabled \n"), std::string::npos);
  // Enabled again first, so that the second refusal can only come from the control word.
  dev().SetRegister(kWindowEnable, 1);
  dev().SetRegister(kWindowControl, 0x2);
  EXPECT_EQ(_OxaNorlAcquireToolsAq(handle()), NORL_OXA_RESOURCE_UNAVAILABLE);
  dev().SetRegister(kWindowControl, 0);
  EXPECT_EQ(family()->tools_queue_references, 0);
}

TEST_F(NorlToolsQueue, TheWindowIsGivenBackWhenThePfContextFails) {
  OpenWindow();
  Knob refuse;
  refuse.opcode = 0x0004;
  refuse.return_code = 1;
  dev().AddKnob(refuse);
  dev().ClearWrites();
  EXPECT_EQ(_OxaNorlAcquireToolsAq(handle()), NORL_OXA_AQ_COMMAND_FAILED);
  EXPECT_EQ(family()->tools_queue_references, 0);
  // The window is claimed before the PF context is sent, so a refusal has to undo the claim. Left
  // in place, 0xBABABABA would make every later acquire find the window busy.
  EXPECT_EQ(dev().Writes().back(), std::make_pair(kWindowOwner, 0xFFFFFFFFu));
}

TEST_F(NorlToolsQueue, RecoveryOnAnotherPfGivesTheWindowBack) {
  OpenWindow();
  dev().SetRegister(0x83048, 0x30u << 16);
  // Only the PF number is changed between the two acquires; the recovery register keeps its value.
  // The later success on PF 0 therefore shows that recovery mode shuts out this PF and not the
  // queue as such.
  hw()->pf_id = 1;
  dev().ClearWrites();
  dev().ClearCommands();
  EXPECT_EQ(_OxaNorlAcquireToolsAq(handle()), NORL_OXA_RECOVERY_MODE_PF);
  EXPECT_EQ(family()->tools_queue_references, 0);
  EXPECT_TRUE(dev().Commands().empty());
  EXPECT_EQ(dev().Writes().back(), std::make_pair(kWindowOwner, 0xFFFFFFFFu));
  hw()->pf_id = 0;
  ASSERT_EQ(_OxaNorlAcquireToolsAq(handle()), OXA_SUCCESS);
  EXPECT_EQ(CommandsOf(0x0004).size(), 1u);
  EXPECT_EQ(_OxaNorlReleaseToolsAq(handle()), OXA_SUCCESS);
}

TEST_F(NorlToolsQueue, CallersDescriptorsGoThroughTheQueueAndComeBackAnswered) {
  for (std::uint8_t revision : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(revision));
    SetIds(NORL_DEV_ID_SKERROW_QSFP, revision, OXA_MAKER_VENDOR_ID);
    ASSERT_EQ(Open(kIntegrityToolFlags), OXA_SUCCESS) << Log();
    dev().ClearCommands();
    NORL_AQ_DESC desc{};
    desc.opcode = 0x0001;
    // 16 bytes are less than a descriptor, and the call must refuse them before a command goes
    // out.
    EXPECT_EQ(OxaSendAdminQCmd(handle(), &desc, 16, nullptr, 0, 0), OXA_INVALID_PARAMETER);
    EXPECT_TRUE(CommandsOf(0x0001).empty());
    ASSERT_EQ(OxaSendAdminQCmd(handle(), &desc, sizeof desc, nullptr, 0, 0), OXA_SUCCESS);
    ASSERT_EQ(CommandsOf(0x0001).size(), 1u);
    // The same call takes the ring on revision 0 and the window on revision 1; the caller does not
    // choose.
    EXPECT_EQ(CommandsOf(0x0001)[0].path, revision == 0 ? kToolsSendBaseLow : kWindowPath);
    EXPECT_EQ(norl_desc_get8(&desc, 29), 1);  // API major written back
    EXPECT_EQ(norl_desc_get8(&desc, 30), 5);
    Knob refuse;
    refuse.opcode = 0x0001;
    refuse.return_code = 7;
    dev().AddKnob(refuse);
    EXPECT_EQ(OxaSendAdminQCmd(handle(), &desc, sizeof desc, nullptr, 0, 0), NORL_OXA_AQ_COMMAND_FAILED);
    // The returned status is the general command failure. The firmware's own code, 7, reaches the
    // caller only through the descriptor.
    EXPECT_EQ(desc.retval, 7);
    dev().ClearKnobs();
    // Each send takes the queue and gives it back by itself, the refused one included.
    EXPECT_EQ(family()->tools_queue_references, 0);
    // Closed inside the loop so that the next pass can open under the other revision.
    Close();
  }
}

TEST_F(NorlToolsQueue, AnEmptyReceiveQueueAnswersNothingPending) {
  OpenRing();
  ASSERT_EQ(_OxaNorlAcquireToolsAq(handle()), OXA_SUCCESS);
  NORL_AQ_DESC desc;
  // Nonzero bytes here and 77 in pending show that an empty queue clears both outputs and does not
  // just leave them alone.
  std::memset(&desc, 0xAA, sizeof desc);
  std::uint8_t message[8] = {};
  std::uint32_t pending = 77;
  EXPECT_EQ(OxaReceiveAdminQCmd(handle(), &desc, sizeof desc, message, sizeof message, &pending),
            NORL_OXA_NO_RECEIVE_PENDING);
  const NORL_AQ_DESC empty{};
  EXPECT_EQ(std::memcmp(&desc, &empty, sizeof desc), 0);
  EXPECT_EQ(pending, 0u);
  // Ten bytes arrive for a buffer of eight. The call still succeeds, and message[7] holds 8, the
  // last byte that fits.
  ASSERT_TRUE(dev().PostEvent(kToolsSendBaseLow, 0x0701, 0, 0x3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(OxaReceiveAdminQCmd(handle(), &desc, sizeof desc, message, sizeof message, &pending), OXA_SUCCESS);
  EXPECT_EQ(desc.opcode, 0x0701);
  EXPECT_EQ(message[7], 8);
  EXPECT_EQ(OxaReceiveAdminQCmd(handle(), &desc, 16, message, sizeof message, &pending), OXA_INVALID_PARAMETER);
  EXPECT_EQ(_OxaNorlReleaseToolsAq(handle()), OXA_SUCCESS);
}

TEST_F(NorlToolsQueue, TheWindowHasNoReceiveQueue) {
  OpenWindow();
  NORL_AQ_DESC desc{};
  // The descriptor has its full size, so this is not the refusal of a short descriptor seen in the
  // test above.
  EXPECT_EQ(OxaReceiveAdminQCmd(handle(), &desc, sizeof desc, nullptr, 0, nullptr), OXA_INVALID_PARAMETER);
}

}  // namespace
}  // namespace norl_test
