// The module's control-queue operations by module queue type.
#include <gtest/gtest.h>

#include <string>

#include "sdk/oxa/adapters/module7/tests/norl_module_rig.h"

namespace norl_test {
namespace {

// The send base register also serves as the name of the queue: recorded commands carry it as their
// path, and posted events are addressed by it.
constexpr std::uint32_t kMailboxSendBaseLow = 0x22E100;
constexpr std::uint32_t kMailboxSendLength = 0x22E200;

class NorlControlQueues : public NorlModuleTest {
 protected:
  void SetUp() override {
    NorlModuleTest::SetUp();
    // A fatal assertion in the base SetUp returns from that function only, so without this check
    // Open would run on a half-built fixture.
    if (HasFatalFailure()) return;
    ASSERT_EQ(Open(kPortToolFlags), OXA_SUCCESS) << Log();
  }
};

TEST_F(NorlControlQueues, TypesOneAndThreeShareTheAdminRecordAndItsFlag) {
  EXPECT_TRUE(_OxaNorlIsControlQRunning(handle(), 1));
  EXPECT_TRUE(_OxaNorlIsControlQRunning(handle(), 3));
  // The running flag belongs to the shared record, so opening type 3 fails even though the queue
  // was opened as type 1.
  EXPECT_EQ(OxaInitializeControlQ(handle(), 3, 32), NORL_OXA_AQ_ALREADY_INITIALIZED);
  EXPECT_NE(Log().find("ERROR: Failed to initialize ControlQ - Queue is already running\n"), std::string::npos);
  // Shutting type 3 down closes the admin record as it was opened (type 1 here).
  ASSERT_EQ(hw()->adminq.qtype, 1u);
  EXPECT_EQ(OxaShutdownControlQ(handle(), 3), OXA_SUCCESS);
  EXPECT_EQ(hw()->adminq.sq.count, 0);
  EXPECT_EQ(dev().Register(kPfSendBaseLow), 0u);
  EXPECT_FALSE(_OxaNorlIsControlQRunning(handle(), 1));
  // The record was closed through type 3, so a second shutdown through type 1 finds nothing
  // running and fails.
  EXPECT_EQ(OxaShutdownControlQ(handle(), 1), NORL_OXA_AQ_INIT_FAILED);
  EXPECT_EQ(OxaInitializeControlQ(handle(), 1, 32), OXA_SUCCESS);
  EXPECT_TRUE(_OxaNorlIsControlQRunning(handle(), 3));
}

// The refusals differ by operation, and callers must not expect one common code. A receive even
// reports success for a type without a record, so its success does not prove that a queue exists.
TEST_F(NorlControlQueues, TypesWithoutARecordAreRefusedEachTheirWay) {
  for (std::uint32_t type : {0u, 9u, 100u}) {
    SCOPED_TRACE(type);
    ClearLog();
    EXPECT_EQ(OxaInitializeControlQ(handle(), type, 32), NORL_OXA_AQ_INIT_FAILED);
    EXPECT_NE(Log().find("ERROR: Invalid Control Queue selected! \n"), std::string::npos);
    NORL_AQ_DESC desc{};
    EXPECT_EQ(OxaSendControlQCmd(handle(), type, &desc, sizeof desc, nullptr, 0, 0), NORL_OXA_FEATURE_NOT_ENABLED);
    EXPECT_EQ(_OxaNorlCleanControlQ(handle(), type), OXA_INVALID_PARAMETER);
    std::uint32_t pending = 0;
    EXPECT_EQ(_OxaNorlReceiveControlQCmd(handle(), type, &desc, sizeof desc, nullptr, 0, &pending), OXA_SUCCESS);
    EXPECT_EQ(_OxaNorlGetControlQRecord(handle(), type), nullptr);
  }
}

// Being offered is not the same as being usable: type 2 is reported as unsupported here, yet other
// tests initialize it and send on it.
TEST_F(NorlControlQueues, OnlyTheAdminAndTypeFiveQueuesAreOffered) {
  for (std::uint32_t type = 0; type <= 9; ++type) {
    EXPECT_EQ(OxaIsControlQSupported(handle(), type), type == 1 || type == 5) << type;
  }
}

TEST_F(NorlControlQueues, ASendOnAQueueThatLostItsEnableBitTouchesNothing) {
  ASSERT_EQ(OxaInitializeControlQ(handle(), 2, 16), OXA_SUCCESS);
  EXPECT_NE(Log().find("Admin Queue 2 initialized successfully\n"), std::string::npos);
  const std::uint32_t length = dev().Register(kMailboxSendLength);
  ASSERT_NE(length & 0x80000000u, 0u);
  // Bit 31 of the length register is the enable bit. Clearing it behind the record's back leaves a
  // queue that software still believes is open, and the send has to notice this from the register.
  dev().SetRegister(kMailboxSendLength, length & ~0x80000000u);
  dev().ClearCommands();
  NORL_AQ_DESC desc{};
  desc.opcode = 0x0001;
  EXPECT_EQ(OxaSendControlQCmd(handle(), 2, &desc, sizeof desc, nullptr, 0, 0), NORL_OXA_CQ_NOT_INITIALIZED);
  EXPECT_TRUE(dev().Commands().empty());
  // The ring index must stay put as well; had it moved, the next good send would start at the
  // wrong descriptor.
  EXPECT_EQ(hw()->mailboxq.sq.next_to_use, 0);
  dev().SetRegister(kMailboxSendLength, length);
  // A descriptor size of 16 is refused with the queue enabled again, so this error comes from the
  // size and not from the queue state.
  EXPECT_EQ(OxaSendControlQCmd(handle(), 2, &desc, 16, nullptr, 0, 0), OXA_INVALID_PARAMETER);
  ASSERT_EQ(OxaSendControlQCmd(handle(), 2, &desc, sizeof desc, nullptr, 0, 1), OXA_SUCCESS);
  ASSERT_EQ(CommandsOf(0x0001).size(), 1u);
  EXPECT_EQ(CommandsOf(0x0001)[0].path, kMailboxSendBaseLow);
  // Byte 29 was zero when the descriptor was built, so a 1 here shows that sending writes back
  // into the caller's descriptor.
  EXPECT_EQ(norl_desc_get8(&desc, 29), 1);
  EXPECT_EQ(OxaShutdownControlQ(handle(), 2), OXA_SUCCESS);
  // After a shutdown, send and receive agree on the same error, unlike the types that have no
  // record at all.
  EXPECT_EQ(OxaSendControlQCmd(handle(), 2, &desc, sizeof desc, nullptr, 0, 0), NORL_OXA_CQ_NOT_INITIALIZED);
  std::uint32_t pending = 0;
  EXPECT_EQ(_OxaNorlReceiveControlQCmd(handle(), 2, &desc, sizeof desc, nullptr, 0, &pending),
            NORL_OXA_CQ_NOT_INITIALIZED);
}

TEST_F(NorlControlQueues, EventsOfAQueueAreTakenOneByOne) {
  ASSERT_EQ(OxaInitializeControlQ(handle(), 2, 16), OXA_SUCCESS);
  NORL_AQ_DESC desc{};
  std::uint8_t message[4] = {};
  std::uint32_t pending = 9;
  EXPECT_EQ(OxaReceiveControlQCmd(handle(), 2, &desc, sizeof desc, message, sizeof message, &pending),
            NORL_OXA_NO_RECEIVE_PENDING);
  // Both events are posted before the first receive, so that one remains to be counted as pending.
  ASSERT_TRUE(dev().PostEvent(kMailboxSendBaseLow, 0x0801, 0, 0x3, {9, 8, 7, 6, 5, 4}));
  ASSERT_TRUE(dev().PostEvent(kMailboxSendBaseLow, 0x0802, 0, 0x3, {1}));
  EXPECT_EQ(OxaReceiveControlQCmd(handle(), 2, &desc, sizeof desc, message, sizeof message, &pending), OXA_SUCCESS);
  EXPECT_EQ(desc.opcode, 0x0801);
  // The event carries six bytes and the buffer holds four. The receive still succeeds and keeps
  // the first four, 9, 8, 7 and 6.
  EXPECT_EQ(message[3], 6);
  EXPECT_EQ(pending, 1u);
}

TEST_F(NorlControlQueues, InitialisationFailuresClearTheRecordsRegisters) {
  ClearLog();
  // A ring of zero entries is the wrong configuration that the log has to name.
  EXPECT_EQ(_OxaNorlInitializeControlQ(handle(), 2, 0), NORL_OXA_AQ_INIT_FAILED);
  EXPECT_NE(Log().find("ERROR: Failed to initialize Control Queue (HW status: Wrong configuration ("),
            std::string::npos)
      << Log();
  // With the length register at zero, the enable bit is clear too, so the failed attempt does not
  // leave a half-open queue.
  EXPECT_EQ(dev().Register(kMailboxSendLength), 0u);
  EXPECT_FALSE(_OxaNorlIsControlQRunning(handle(), 2));
}

class NorlControlQueuesUnopened : public NorlModuleTest {};

TEST_F(NorlControlQueuesUnopened, AnAdapterOpenedWithoutQueueUsersHasNone) {
  ASSERT_EQ(Open(0), OXA_SUCCESS) << Log();
  // The general entry refuses with its own code; the module's function, called directly below,
  // gives a different one and logs the reason. The log is cleared in between so that the message
  // can come only from the direct call.
  EXPECT_EQ(OxaInitializeControlQ(handle(), 2, 16), 0xC86A0003u);
  ClearLog();
  EXPECT_EQ(_OxaNorlInitializeControlQ(handle(), 2, 16), NORL_OXA_AQ_INIT_FAILED);
  EXPECT_NE(Log().find("adapter is in ZERO init or Driver Less mode\n"), std::string::npos);
  EXPECT_EQ(_OxaNorlInitializeAdminQ(handle(), 16), NORL_OXA_AQ_INIT_FAILED);
}

}  // namespace
}  // namespace norl_test
