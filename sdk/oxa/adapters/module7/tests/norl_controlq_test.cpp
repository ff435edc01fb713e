// Control queues of the 100G hardware code: register sets, ring capacity and
// wrap, send timing, buffer limits, events, and bounds on what the firmware
// reports back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_common.h"
#include "sdk/oxa/adapters/module7/norl_controlq.h"
#include "sdk/oxa/adapters/module7/norl_i_status.h"
#include "sdk/oxa/adapters/module7/norl_nvm.h"
#include "sdk/oxa/adapters/module7/norl_osdep.h"
#include "sdk/oxa/adapters/module7/tests/norl_test_rig.h"

namespace norl_test {
namespace {

using Writes = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Searches the device's log of register writes for one exact offset and value. A zero in a
// register may just be its untouched state, so tests that expect a zero to be written look here
// instead of reading the register. The log runs until a test clears it, so where the timing
// matters ClearWrites or a queue opening comes first.
bool Wrote(Device& dev, std::uint32_t offset, std::uint32_t value) {
  for (const auto& w : dev.Writes()) {
    if (w.first == offset && w.second == value) return true;
  }
  return false;
}

// Values written to one register, oldest first and with repeats kept. For a tail register this is
// the sequence of doorbells.
std::vector<std::uint32_t> WritesTo(Device& dev, std::uint32_t offset) {
  std::vector<std::uint32_t> values;
  for (const auto& w : dev.Writes()) {
    if (w.first == offset) values.push_back(w.second);
  }
  return values;
}

// Leaves the admin queue closed: each test opens it with the ring size it needs, or tests what
// happens without it.
class NorlRingTest : public NorlTest {
 protected:
  // Sends a command with no buffer. The final descriptor is lost to the caller unless cd names a
  // place for it in wb_desc.
  NORL_STATUS SendDirect(std::uint16_t opcode, NORL_CMD_DETAILS* cd = nullptr) {
    NORL_AQ_DESC desc;
    norl_fill_dflt_direct_cmd_desc(&desc, opcode);
    return norl_adminq_send_cmd(&hw_, &desc, nullptr, 0, cd);
  }
  // The answer's data comes back in the same buffer, so its contents may change. The size is
  // narrowed to 16 bits, which the sizes used here fit.
  NORL_STATUS SendBuffer(std::uint16_t opcode, std::vector<std::uint8_t>& buffer,
                         NORL_AQ_DESC* out = nullptr) {
    NORL_AQ_DESC desc;
    norl_fill_dflt_direct_cmd_desc(&desc, opcode);
    // Without this flag the send ignores the buffer, as BufferArgumentsMustAgreeAndNeedTheFlag
    // shows.
    desc.flags |= NORL_AQ_FLAG_BUF;
    const NORL_STATUS status = norl_adminq_send_cmd(
        &hw_, &desc, buffer.data(), static_cast<std::uint16_t>(buffer.size()), nullptr);
    if (out != nullptr) *out = desc;
    return status;
  }
};

// The 0xEE filling shows that all 32 bytes are set, not just the used fields. Expected are flags
// 0x2000 and opcode 0x0001, low byte first, then zeros.
TEST(NorlDescriptor, DefaultDirectDescriptorBytes) {
  NORL_AQ_DESC desc;
  std::memset(&desc, 0xEE, sizeof(desc));
  norl_fill_dflt_direct_cmd_desc(&desc, 0x0001);
  const std::uint8_t expected[32] = {0x00, 0x20, 0x01, 0x00};
  EXPECT_EQ(std::memcmp(&desc, expected, sizeof(expected)), 0);
}

// A queue type, the tools mode it is opened in, and the register offsets its two rings must then
// use.
struct RegisterSetCase {
  std::uint32_t type;
  std::uint8_t tools;
  std::uint32_t sq[5];  // base low, base high, length, head, tail
  std::uint32_t rq_bal, rq_len, rq_tail;
};

class NorlRegisterSetTest : public NorlTest, public ::testing::WithParamInterface<RegisterSetCase> {};

// Opens a queue of each type with four slots per ring, checks what was programmed, then sends one
// command to prove that the device listens on that set.
TEST_P(NorlRegisterSetTest, RingsProgrammedOnTheTypesSet) {
  const RegisterSetCase& c = GetParam();
  hw_.tools_q_mode = c.tools;
  NORL_CTL_Q_INFO* cq = norl_ctlq_record(&hw_, c.type);
  ASSERT_NE(cq, nullptr);
  // The ring sizes must be in the record before the init, which takes them from there.
  cq->num_sq_entries = 4;
  cq->num_rq_entries = 4;
  ASSERT_EQ(norl_init_ctrlq(&hw_, c.type), NORL_SUCCESS);
  EXPECT_EQ(cq->sq.count, 4);
  EXPECT_EQ(cq->sq_cmd_timeout, 25000u);
  // The ring's 64-bit address is split over two registers, low half first.
  EXPECT_EQ(dev().Register(c.sq[0]), static_cast<std::uint32_t>(cq->sq.desc_buf.pa));
  EXPECT_EQ(dev().Register(c.sq[1]), static_cast<std::uint32_t>(cq->sq.desc_buf.pa >> 32));
  // The length register holds the slot count, 4, together with bit 31, which switches the ring on.
  EXPECT_EQ(dev().Register(c.sq[2]), 0x80000004u);
  EXPECT_TRUE(Wrote(dev(), c.sq[3], 0));
  EXPECT_TRUE(Wrote(dev(), c.sq[4], 0));
  EXPECT_EQ(dev().Register(c.rq_bal), static_cast<std::uint32_t>(cq->rq.desc_buf.pa));
  EXPECT_EQ(dev().Register(c.rq_len), 0x80000004u);
  // The receive tail is the last slot's index, 4 - 1 = 3.
  EXPECT_EQ(dev().Register(c.rq_tail), 3u);
  // Every receive slot is handed to the firmware with its buffer.
  const auto* slots = static_cast<const NORL_AQ_DESC*>(cq->rq.desc_buf.va);
  for (int i = 0; i < 4; ++i) {
    // 0x1000 says that a buffer is attached and 0x0200 that it is a large one, since 4096 bytes is
    // above the 512-byte limit.
    EXPECT_EQ(slots[i].flags, 0x1200);
    EXPECT_EQ(slots[i].datalen, 4096);
    EXPECT_EQ(norl_desc_get32(&slots[i], 28), static_cast<std::uint32_t>(cq->rq.r_array[i].pa));
  }
  // A command travels on that set: a sideband message on the sideband sets.
  if (cq == &hw_.sbq) {
    norl_wr32(&hw_, 0x2300F0, 0xFF);  // the sideband targets answer once opened
    NORL_SBQ_MSG_INPUT message{1, NORL_SBQ_MSG_READ, 0x40, 0, 0};
    EXPECT_EQ(norl_sbq_rw_reg(&hw_, &message), NORL_SUCCESS);
  } else {
    NORL_AQ_DESC desc;
    norl_fill_dflt_direct_cmd_desc(&desc, 0x0004);
    EXPECT_EQ(norl_sq_send_cmd(&hw_, cq, &desc, nullptr, 0, nullptr), NORL_SUCCESS);
  }
  ASSERT_FALSE(dev().Commands().empty());
  // The device names the queue a command came through by its low send base register.
  EXPECT_EQ(dev().Commands().back().path, c.sq[0]);
}

// Type 1 moves to a second register set in tools mode, each offset 0x40 higher. Type 4 in tools
// mode uses the set type 1 has outside it, and types 3 and 5 share one set.
NORL_INSTANTIATE(
    Types, NorlRegisterSetTest,
    ::testing::Values(
        RegisterSetCase{1, 0, {0x80000, 0x80100, 0x80200, 0x80300, 0x80400}, 0x80080, 0x80280, 0x80480},
        RegisterSetCase{1, 1, {0x80040, 0x80140, 0x80240, 0x80340, 0x80440}, 0x800C0, 0x802C0, 0x804C0},
        RegisterSetCase{2, 0, {0x22E100, 0x22E180, 0x22E200, 0x22E280, 0x22E300}, 0x22E380, 0x22E480, 0x22E580},
        RegisterSetCase{3, 0, {0x22FC00, 0x22FC80, 0x22FD00, 0x22FD80, 0x22FE00}, 0x22FE80, 0x22FF80, 0x230080},
        RegisterSetCase{4, 1, {0x80000, 0x80100, 0x80200, 0x80300, 0x80400}, 0x80080, 0x80280, 0x80480},
        RegisterSetCase{5, 0, {0x22FC00, 0x22FC80, 0x22FD00, 0x22FD80, 0x22FE00}, 0x22FE80, 0x22FF80, 0x230080},
        RegisterSetCase{6, 0, {0x80044, 0x80144, 0x80244, 0x80344, 0x80444}, 0x800C4, 0x802C4, 0x804C4},
        RegisterSetCase{7, 0, {0x80048, 0x80148, 0x80248, 0x80348, 0x80448}, 0x800C8, 0x802C8, 0x804C8},
        RegisterSetCase{8, 0, {0x2300C0, 0x2300C4, 0x2300C8, 0x2300CC, 0x2300D0}, 0x2300D4, 0x2300DC, 0x2300E4},
        RegisterSetCase{9, 0, {0x22E638, 0x22E63C, 0x22E640, 0x22E644, 0x22E648}, 0x22E64C, 0x22E654, 0x22E65C}));

NORL_TEST(NorlRingTest, BadTypeZeroSizesAndSecondInitRefused) {
  // Types run from 1 to 9, so 0 and 10 are the nearest values outside.
  EXPECT_EQ(norl_init_ctrlq(&hw_, 0), NORL_ERR_PARAM);
  EXPECT_EQ(norl_init_ctrlq(&hw_, 10), NORL_ERR_PARAM);
  hw_.mailboxq.sq_buf_size = 0;
  EXPECT_EQ(norl_init_ctrlq(&hw_, NORL_CTL_Q_MAILBOX), NORL_ERR_CFG);
  // Both kinds of refusal must come before any register is touched.
  EXPECT_TRUE(dev().Writes().empty());
  OpenAdminQueue(4);
  // A second init of an open queue would replace rings the device is using. It is refused and
  // writes nothing.
  EXPECT_EQ(norl_init_ctrlq(&hw_, NORL_CTL_Q_ADMIN), NORL_ERR_NOT_READY);
  EXPECT_TRUE(dev().Writes().empty());
}

// Each send writes the index of the next free slot to the tail, so send i, counted from 0, writes
// (i + 1) mod 32. Send 31 uses the last slot and writes 0. The commands are answered, so slots
// free up and 33 sends fit.
NORL_TEST(NorlRingTest, SendAtLastSlotWrapsAndWritesTailZero) {
  OpenAdminQueue(32);
  for (int i = 0; i < 33; ++i) ASSERT_EQ(SendDirect(0x0004), NORL_SUCCESS) << i;
  const std::vector<std::uint32_t> tails = WritesTo(dev(), 0x80400);
  ASSERT_EQ(tails.size(), 33u);
  EXPECT_EQ(tails[30], 31u);
  EXPECT_EQ(tails[31], 0u);
  EXPECT_EQ(tails[32], 1u);
  EXPECT_EQ(hw_.adminq.sq.next_to_use, 1);
}

// One slot always stays empty, because a full ring would otherwise look the same as an empty one.
// Commands that time out keep their slots, so 31 of them fill a ring of 32.
NORL_TEST(NorlRingTest, RingOf32HoldsAtMost31Commands) {
  OpenAdminQueue(32);
  hw_.adminq.sq_cmd_timeout = 0;  // unanswered commands give up at once
  Knob silent;
  silent.no_answer = true;
  dev().AddKnob(silent);
  for (int i = 0; i < 31; ++i) ASSERT_EQ(SendDirect(0x0004), NORL_ERR_AQ_TIMEOUT) << i;
  // Forgets the 31 earlier doorbells, so the check below sees only the refused send.
  dev().ClearWrites();
  EXPECT_EQ(SendDirect(0x0004), NORL_ERR_AQ_FULL);
  EXPECT_TRUE(WritesTo(dev(), 0x80400).empty());
  EXPECT_EQ(Count(Log(), "Error: Control Send Queue is full.\n"), 1);
}

NORL_TEST(NorlRingTest, SilentFirmwareTimesOutAfter250Milliseconds) {
  OpenAdminQueue();
  Knob silent;
  silent.no_answer = true;
  dev().AddKnob(silent);
  const std::uint64_t start = NowUs();
  EXPECT_EQ(SendDirect(0x0004), NORL_ERR_AQ_TIMEOUT);
  // The default sq_cmd_timeout is 25000, which makes one poll every 10 microseconds: 25000 x 10 =
  // 250000.
  EXPECT_EQ(NowUs() - start, 250000u);
  EXPECT_EQ(Count(Log(), "Control Send Queue Writeback timeout.\n"), 1);
}

// On a slow platform the send waits 10 ms before the doorbell and then looks only every 100 ms. An
// answer 150 ms after the doorbell is missed at 110 ms and found at 210 ms.
NORL_TEST(NorlRingTest, SlowPlatformWaitsBeforeDoorbellAndPolls100Milliseconds) {
  OpenAdminQueue();
  hw_.slow_platform = 1;
  Knob late;
  late.delay_ms = 150;
  dev().AddKnob(late);
  const std::uint64_t start = NowUs();
  EXPECT_EQ(SendDirect(0x0004), NORL_SUCCESS);
  // Doorbell at 10 ms, answer at 160 ms, seen by the poll at 210 ms.
  EXPECT_EQ(NowUs() - start, 210000u);
}

// An answer the firmware writes a while after the doorbell: what the caller
// gets is that answer, not the command as it went out.
NORL_TEST(NorlRingTest, LateAnswerIsTheOneTaken) {
  OpenAdminQueue();
  const std::uint8_t fw[4] = {1, 2, 3, 4};
  // The bytes are branch, major, minor and patch, so the minor version 5 is the third one.
  const std::uint8_t api[4] = {0, 1, 5, 0};
  dev().SetVersions(0x5151, fw, api);
  Knob late;
  late.opcode = 0x0001;
  late.delay_ms = 1;
  dev().AddKnob(late);
  ASSERT_EQ(norl_aq_get_fw_ver(&hw_, nullptr), NORL_SUCCESS);
  EXPECT_EQ(hw_.fw_build, 0x5151u);
  EXPECT_EQ(hw_.fw_maj_ver, 2);
  EXPECT_EQ(hw_.api_min_ver, 5);
  Knob refused;
  refused.opcode = 0x0004;
  refused.delay_ms = 1;
  // The second half does the same for an error. The command as sent has neither return code nor
  // done flags, so finding both in the written-back copy proves that it was taken after the answer
  // arrived.
  refused.return_code = 5;
  dev().AddKnob(refused);
  NORL_AQ_DESC final_desc{};
  NORL_CMD_DETAILS cd{};
  cd.wb_desc = &final_desc;
  EXPECT_EQ(SendDirect(0x0004, &cd), NORL_ERR_AQ_ERROR);
  EXPECT_EQ(hw_.adminq.sq_last_status, 5u);
  EXPECT_EQ(final_desc.retval, 5);
  EXPECT_EQ(final_desc.flags & (NORL_AQ_FLAG_DD | NORL_AQ_FLAG_CMP), NORL_AQ_FLAG_DD | NORL_AQ_FLAG_CMP);
}

// The reset flag is checked before the ring is used, so neither a doorbell nor a command reaches
// the device.
NORL_TEST(NorlRingTest, ResetOngoingSendsNothing) {
  OpenAdminQueue();
  hw_.reset_ongoing = 1;
  EXPECT_EQ(SendDirect(0x0004), NORL_ERR_RESET_ONGOING);
  EXPECT_TRUE(dev().Writes().empty());
  EXPECT_TRUE(dev().Commands().empty());
}

// OpenAdminQueue is left out on purpose: a send without a ring must fail with its own status
// instead of using memory that was never set up.
NORL_TEST(NorlRingTest, UnopenedQueueIsEmpty) {
  EXPECT_EQ(SendDirect(0x0004), NORL_ERR_AQ_EMPTY);
  EXPECT_EQ(Count(Log(), "Control Send queue not initialized.\n"), 1);
}

// large tells whether the descriptor must carry the large-buffer flag; it is not looked at when
// the size is refused.
struct BufferCase {
  std::size_t size;
  NORL_STATUS status;
  bool large;
};

class NorlBufferSizeTest : public NorlRingTest, public ::testing::WithParamInterface<BufferCase> {};

// Checks both limits of a send buffer: above 512 bytes the large flag is set, above 4096 the
// command is refused before any register write.
TEST_P(NorlBufferSizeTest, SendBufferSizeBoundsTheBuffer) {
  const BufferCase& c = GetParam();
  OpenAdminQueue();
  std::vector<std::uint8_t> buffer(c.size, 0x5A);
  EXPECT_EQ(SendBuffer(0xFF11, buffer), c.status);
  if (c.status == NORL_SUCCESS) {
    ASSERT_EQ(dev().Commands().size(), 1u);
    const NORL_AQ_DESC& seen = dev().Commands()[0].desc;
    EXPECT_EQ(seen.datalen, c.size);
    EXPECT_EQ((seen.flags & NORL_AQ_FLAG_LB) != 0, c.large);
  } else {
    EXPECT_TRUE(dev().Writes().empty());
    // The text names 4097 because that is the only refused size among the cases.
    EXPECT_EQ(Count(Log(), "Invalid buffer size for Control Send queue: 4097.\n"), 1);
  }
}

// Each limit is tested with the last size below it and the first above.
NORL_INSTANTIATE(Sizes, NorlBufferSizeTest,
                         ::testing::Values(BufferCase{512, NORL_SUCCESS, false},
                                           BufferCase{513, NORL_SUCCESS, true},
                                           BufferCase{4096, NORL_SUCCESS, true},
                                           BufferCase{4097, NORL_ERR_INVAL_SIZE, false}));

// A size without a buffer and a buffer without a size are both parameter errors, and neither gets
// a command out.
NORL_TEST(NorlRingTest, BufferArgumentsMustAgreeAndNeedTheFlag) {
  OpenAdminQueue();
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, 0xFF11);
  desc.flags |= NORL_AQ_FLAG_BUF;
  EXPECT_EQ(norl_adminq_send_cmd(&hw_, &desc, nullptr, 8, nullptr), NORL_ERR_PARAM);
  std::uint8_t buffer[8] = {};
  EXPECT_EQ(norl_adminq_send_cmd(&hw_, &desc, buffer, 0, nullptr), NORL_ERR_PARAM);
  EXPECT_TRUE(dev().Commands().empty());
  // Without the flag the buffer is not sent.
  norl_fill_dflt_direct_cmd_desc(&desc, 0x0004);
  // The descriptor was filled anew, which dropped the buffer flag. The command then succeeds with
  // data length 0 instead of failing.
  EXPECT_EQ(norl_adminq_send_cmd(&hw_, &desc, buffer, sizeof(buffer), nullptr), NORL_SUCCESS);
  ASSERT_EQ(dev().Commands().size(), 1u);
  EXPECT_EQ(dev().Commands()[0].desc.datalen, 0);
  EXPECT_TRUE(dev().Commands()[0].buffer.empty());
}

NORL_TEST(NorlRingTest, AnswerLongerThanBufferCopiesNothing) {
  OpenAdminQueue();
  // Word i is 0xA500 + i, stored low byte first, so the 64 bytes read as 00 A5 01 A5 and so on.
  // Each byte of the copy can be checked by position.
  for (std::uint32_t i = 0; i < 32; ++i) dev().SetShadowRamWord(i, static_cast<std::uint16_t>(0xA500 + i));
  // The read runs with the NVM resource held, and it is released only after the second read.
  ASSERT_EQ(norl_acquire_nvm(&hw_, NORL_RES_READ), NORL_SUCCESS);
  Knob longer;
  longer.opcode = 0x0701;
  // Offset 4 of the descriptor is the data length. One byte more than the buffer is the smallest
  // claim that must be refused.
  longer.patches = {{4, {65, 0}}};  // data length 65 for a 64-byte buffer
  dev().AddKnob(longer);
  std::vector<std::uint8_t> buffer(64, 0x11);
  EXPECT_EQ(norl_aq_read_nvm(&hw_, 0, 0, 64, buffer.data(), true, true, nullptr), NORL_ERR_AQ_ERROR);
  // Nothing is copied, not even the 64 bytes that would fit.
  EXPECT_EQ(buffer, std::vector<std::uint8_t>(64, 0x11));
  EXPECT_EQ(Count(Log(), "Return len 65 > than buf len 64\n"), 1);
  // The same command with a fitting length brings its data back.
  dev().ClearKnobs();
  EXPECT_EQ(norl_aq_read_nvm(&hw_, 0, 0, 64, buffer.data(), true, true, nullptr), NORL_SUCCESS);
  for (std::uint32_t i = 0; i < 32; ++i) {
    EXPECT_EQ(buffer[2 * i], i);
    EXPECT_EQ(buffer[2 * i + 1], 0xA5);
  }
  norl_release_nvm(&hw_);
}

NORL_TEST(NorlRingTest, FirmwareErrorKeepsLowByteAndWritesBack) {
  OpenAdminQueue();
  Knob busy;
  busy.opcode = 0x0004;
  // A code above one byte separates the two places it ends up in: the last status keeps only the
  // low byte, 0x0C or 12, while the written-back descriptor keeps 0x010C. The error text follows
  // the low byte.
  busy.return_code = 0x010C;
  dev().AddKnob(busy);
  NORL_AQ_DESC final_desc{};
  NORL_CMD_DETAILS cd{};
  cd.wb_desc = &final_desc;
  EXPECT_EQ(SendDirect(0x0004, &cd), NORL_ERR_AQ_ERROR);
  EXPECT_EQ(hw_.adminq.sq_last_status, 12u);
  EXPECT_EQ(final_desc.retval, 0x010C);
  EXPECT_EQ(final_desc.opcode, 0x0004);
  EXPECT_STREQ(_OxaNorlGetLastAqErrorString(hw_.back), "Device or resource busy");
  EXPECT_EQ(Count(Log(), "Control Send Queue command 0x0004 completed with error 0x10C\n"), 1);
  // The next good command clears the last status.
  EXPECT_EQ(SendDirect(0x0003), NORL_SUCCESS);
  EXPECT_EQ(hw_.adminq.sq_last_status, 0u);
}

// A head of 40 cannot exist in a ring of 32. Taking it as progress would wipe descriptors the
// device still owns, so cleaning stops and no new command is accepted.
NORL_TEST(NorlRingTest, HeadBeyondRingStopsCleaningAndSending) {
  OpenAdminQueue();
  hw_.adminq.sq_cmd_timeout = 0;
  Knob silent;
  silent.no_answer = true;
  dev().AddKnob(silent);
  ASSERT_EQ(SendDirect(0x0004), NORL_ERR_AQ_TIMEOUT);  // slot 0 stays with the firmware
  // This is the admin send queue's head register, through which the device reports how far it has
  // got.
  dev().SetRegister(0x80300, 40);
  // 30 free slots: 32 less the empty one and less the outstanding command, the same count as
  // before the bad head.
  EXPECT_EQ(norl_clean_sq(&hw_, &hw_.adminq), 30);
  EXPECT_EQ(hw_.adminq.sq.next_to_clean, 0);
  const auto* ring = static_cast<const NORL_AQ_DESC*>(hw_.adminq.sq.desc_buf.va);
  EXPECT_EQ(ring[0].opcode, 0x0004);  // the outstanding command was not wiped
  EXPECT_EQ(Count(Log(), "ntc "), 0);
  EXPECT_EQ(SendDirect(0x0004), NORL_ERR_AQ_FULL);
  EXPECT_EQ(Count(Log(), "head overrun at 40 in the Control Send Queue ring\n"), 1);
}

// Both commands time out for the caller but are finished by the device later. Their slots come
// back through cleaning, one at a time as the head advances.
NORL_TEST(NorlRingTest, CleaningReclaimsWhatTheFirmwareFinished) {
  OpenAdminQueue();
  hw_.adminq.sq_cmd_timeout = 0;
  Knob late;
  late.delay_ms = 1;
  dev().AddKnob(late);
  ASSERT_EQ(SendDirect(0x0004), NORL_ERR_AQ_TIMEOUT);
  ASSERT_EQ(SendDirect(0x0004), NORL_ERR_AQ_TIMEOUT);
  // 31 usable slots less two outstanding leaves 29; each finished command then adds one.
  EXPECT_EQ(norl_clean_sq(&hw_, &hw_.adminq), 29);  // both still with the firmware
  norl_usec_delay(2000);
  EXPECT_EQ(norl_clean_sq(&hw_, &hw_.adminq), 30);  // the firmware works in order
  norl_usec_delay(2000);
  EXPECT_EQ(norl_clean_sq(&hw_, &hw_.adminq), 31);
  EXPECT_EQ(hw_.adminq.sq.next_to_clean, 2);
  const std::string log = Log();
  EXPECT_EQ(Count(log, "ntc 0 head 1.\n"), 1);
  EXPECT_EQ(Count(log, "ntc 1 head 2.\n"), 1);
  // The Knob still delays each answer by 1 ms, so the last send needs a real timeout to see it. It
  // shows that the ring works on after the cleaning.
  hw_.adminq.sq_cmd_timeout = 25000;
  EXPECT_EQ(SendDirect(0x0004), NORL_SUCCESS);
}

NORL_TEST(NorlRingTest, EmptyReceiveReportsNothingPending) {
  OpenAdminQueue();
  NORL_RQ_EVENT_INFO event;
  // The filling and the 99 below are markers: an empty queue must clear the descriptor and the
  // pending count, so that stale values do not pass for an event.
  std::memset(&event, 0xEE, sizeof(event));
  event.msg_buf = nullptr;
  event.buf_len = 0;
  std::uint16_t pending = 99;
  EXPECT_EQ(norl_clean_rq_elem(&hw_, &hw_.adminq, &event, &pending), NORL_ERR_AQ_NO_WORK);
  EXPECT_EQ(pending, 0);
  EXPECT_EQ(event.desc.opcode, 0);
  EXPECT_EQ(event.desc.flags, 0);
  // No slot was used up, so none is given back and the tail stays untouched.
  EXPECT_TRUE(dev().Writes().empty());
}

// Two events wait in the ring: one longer than the caller's buffer and one that reports an error.
// Each call takes one and puts the number still waiting into pending.
NORL_TEST(NorlRingTest, EventsCopiedWithinTheCallersBuffer) {
  OpenAdminQueue();
  ASSERT_TRUE(dev().PostEvent(0x80000, 0x0701, 0, 0x3, std::vector<std::uint8_t>(600, 0xAB)));
  ASSERT_TRUE(dev().PostEvent(0x80000, 0x0702, 5, NORL_AQ_FLAG_ERR, std::vector<std::uint8_t>(100, 0xCD)));
  std::vector<std::uint8_t> message(8192, 0);
  NORL_RQ_EVENT_INFO event{};
  event.msg_buf = message.data();
  // Smaller than the 600-byte event on purpose, although the memory behind it is larger. Byte 512
  // staying zero proves that the copy stopped at buf_len rather than spilling over.
  event.buf_len = 512;
  std::uint16_t pending = 0;
  EXPECT_EQ(norl_clean_rq_elem(&hw_, &hw_.adminq, &event, &pending), NORL_SUCCESS);
  EXPECT_EQ(event.desc.opcode, 0x0701);
  EXPECT_EQ(event.msg_len, 512);
  EXPECT_EQ(message[511], 0xAB);
  EXPECT_EQ(message[512], 0);
  EXPECT_EQ(pending, 1);
  // Slot 0 was read and handed back, so the tail moves from 31 to 0.
  EXPECT_EQ(WritesTo(dev(), 0x80480), std::vector<std::uint32_t>{0});
  // The slot went back to the firmware with its buffer.
  const auto* slots = static_cast<const NORL_AQ_DESC*>(hw_.adminq.rq.desc_buf.va);
  EXPECT_EQ(slots[0].flags, 0x1200);
  EXPECT_EQ(slots[0].datalen, 4096);

  event.buf_len = 8192;
  // An event carrying an error still counts as received: the call succeeds, and the code 5 is
  // found only in rq_last_status and the log.
  EXPECT_EQ(norl_clean_rq_elem(&hw_, &hw_.adminq, &event, &pending), NORL_SUCCESS);
  EXPECT_EQ(event.msg_len, 100);
  EXPECT_EQ(message[99], 0xCD);
  EXPECT_EQ(hw_.adminq.rq_last_status, 5u);
  EXPECT_EQ(pending, 0);
  EXPECT_EQ(Count(Log(), "Control Receive Queue Event 0x0702 received with error 0x5\n"), 1);
  EXPECT_EQ(norl_clean_rq_elem(&hw_, &hw_.adminq, &event, &pending), NORL_ERR_AQ_NO_WORK);
}

// A firmware that claims more than the slot buffer holds (the model's never does).
TEST_F(NorlRingTest, EventLengthBeyondTheSlotIsCutToTheSlot) {
  OpenAdminQueue();
  // The last argument is the length claimed, 65535, for 100 bytes of data. The caller's buffer is
  // twice the slot's size, so the slot's 4096 bytes are the limit that applies.
  ASSERT_TRUE(dev().PostEvent(0x80000, 0x0702, 5, NORL_AQ_FLAG_ERR, std::vector<std::uint8_t>(100, 0xCD),
                              0xFFFF));
  std::vector<std::uint8_t> message(8192, 0);
  NORL_RQ_EVENT_INFO event{};
  event.msg_buf = message.data();
  event.buf_len = 8192;
  std::uint16_t pending = 0;
  EXPECT_EQ(norl_clean_rq_elem(&hw_, &hw_.adminq, &event, &pending), NORL_SUCCESS);
  EXPECT_EQ(event.msg_len, 4096);
  EXPECT_EQ(hw_.adminq.rq_last_status, 5u);
  EXPECT_EQ(pending, 0);
  EXPECT_EQ(Count(Log(), "Control Receive Queue Event 0x0702 received with error 0x5\n"), 1);
  EXPECT_EQ(norl_clean_rq_elem(&hw_, &hw_.adminq, &event, &pending), NORL_ERR_AQ_NO_WORK);
}

NORL_TEST(NorlRingTest, ReceiveHeadBeyondRingIsRefused) {
  OpenAdminQueue();
  // This is the receive ring's head register. A head of 40 would suggest events in slots that do
  // not exist, so the call fails without touching the caller's buffer or moving on in the ring.
  dev().SetRegister(0x80380, 40);
  std::vector<std::uint8_t> message(64, 0x77);
  NORL_RQ_EVENT_INFO event{};
  event.msg_buf = message.data();
  event.buf_len = 64;
  std::uint16_t pending = 99;
  EXPECT_EQ(norl_clean_rq_elem(&hw_, &hw_.adminq, &event, &pending), NORL_ERR_AQ_ERROR);
  EXPECT_EQ(pending, 0);
  EXPECT_EQ(event.msg_len, 0);
  EXPECT_EQ(message, std::vector<std::uint8_t>(64, 0x77));
  EXPECT_EQ(hw_.adminq.rq.next_to_clean, 0);
  EXPECT_TRUE(dev().Writes().empty());
}

// The firmware is told first, while the queue can still carry a command; only then are the
// registers cleared.
NORL_TEST(NorlRingTest, ShutdownTellsFirmwareAndClearsRegisters) {
  OpenAdminQueue();
  norl_shutdown_ctrlq(&hw_, NORL_CTL_Q_ADMIN);
  ASSERT_EQ(dev().Commands().size(), 1u);
  EXPECT_EQ(dev().Commands()[0].desc.opcode, 0x0003);
  // The byte at offset 16 is set to 1 here.
  EXPECT_EQ(norl_desc_get8(&dev().Commands()[0].desc, 16), 1);
  // Base low, base high, length, head and tail of the send ring, then the same five of the receive
  // ring.
  for (std::uint32_t reg : {0x80000u, 0x80100u, 0x80200u, 0x80300u, 0x80400u, 0x80080u, 0x80180u,
                            0x80280u, 0x80380u, 0x80480u}) {
    EXPECT_TRUE(Wrote(dev(), reg, 0)) << std::hex << reg;
  }
  // A count of 0 marks a ring as not open, which is what lets a later init go ahead.
  EXPECT_EQ(hw_.adminq.sq.count, 0);
  EXPECT_EQ(hw_.adminq.rq.count, 0);
}

// In tools mode the register set can change hands while the queue is open, so shutdown may switch
// off only rings that are still its own.
NORL_TEST(NorlRingTest, ToolsModeShutdownTakesOnlyItsOwnRingOutOfService) {
  hw_.tools_q_mode = 1;
  ASSERT_EQ(norl_init_ctrlq(&hw_, NORL_CTL_Q_ADMIN), NORL_SUCCESS);
  ASSERT_EQ(norl_init_ctrlq(&hw_, NORL_CTL_Q_SB), NORL_SUCCESS);
  // Another agent has put its rings into the tools set since.
  dev().InstallForeignOwner(0x80040);
  dev().ClearWrites();
  norl_shutdown_ctrlq(&hw_, NORL_CTL_Q_ADMIN);
  EXPECT_TRUE(dev().Writes().empty());
  // The sideband set still holds our rings: both are disabled, nothing else.
  norl_shutdown_ctrlq(&hw_, NORL_CTL_Q_SB);
  // Only the two length registers are zeroed, which switches the rings off. Addresses, heads and
  // tails stay, and no shutdown command is sent, unlike outside tools mode.
  EXPECT_EQ(dev().Writes(), (Writes{{0x22FD00, 0}, {0x22FF80, 0}}));
  EXPECT_TRUE(dev().Commands().empty());
}

NORL_TEST(NorlRingTest, VersionQueryStoresVersionsAndOpensSideband) {
  const std::uint8_t fw[4] = {1, 2, 3, 4};
  // The order is branch, major, minor, patch. Major 1 matters here: a higher major is refused by
  // the version check.
  const std::uint8_t api[4] = {5, 1, 7, 8};
  dev().SetVersions(0xABCD1234, fw, api);
  ASSERT_EQ(norl_create_control_queues(&hw_), NORL_SUCCESS);
  EXPECT_EQ(hw_.fw_build, 0xABCD1234u);
  EXPECT_EQ(hw_.fw_branch, 1);
  EXPECT_EQ(hw_.fw_maj_ver, 2);
  EXPECT_EQ(hw_.fw_min_ver, 3);
  EXPECT_EQ(hw_.fw_patch, 4);
  EXPECT_EQ(hw_.api_branch, 5);
  EXPECT_EQ(hw_.api_maj_ver, 1);
  EXPECT_EQ(hw_.api_min_ver, 7);
  EXPECT_EQ(hw_.api_patch, 8);
  // The sideband queue opens only after the admin queue has answered the version query, so its
  // ring count shows that the whole sequence ran.
  EXPECT_EQ(hw_.sbq.sq.count, 32);
  // In recovery mode the queues are left as they are.
  hw_.recovery_mode = 1;
  // With recovery_mode set this call changes nothing; the same call after the flag is cleared
  // closes both queues.
  norl_destroy_control_queues(&hw_);
  EXPECT_EQ(hw_.adminq.sq.count, 32);
  hw_.recovery_mode = 0;
  norl_destroy_control_queues(&hw_);
  EXPECT_EQ(hw_.adminq.sq.count, 0);
  EXPECT_EQ(hw_.sbq.rq.count, 0);
}

// An admin queue that opened but cannot report a version is closed again, and the sideband queue
// does not stay open. Otherwise the caller would be left with a half-open state after an error.
NORL_TEST(NorlRingTest, FailedVersionQueryShutsTheAdminQueue) {
  Knob refuse;
  refuse.opcode = 0x0001;
  refuse.return_code = 5;
  dev().AddKnob(refuse);
  EXPECT_EQ(norl_init_all_ctrlq(&hw_), NORL_ERR_AQ_ERROR);
  EXPECT_EQ(hw_.adminq.sq.count, 0);
  EXPECT_EQ(hw_.adminq.rq.count, 0);
  EXPECT_EQ(hw_.sbq.sq.count, 0);
}

NORL_TEST(NorlRingTest, DescriptorDumpOnlyUnderTheRecordsMask) {
  OpenAdminQueue();
  std::vector<std::uint8_t> buffer(20, 0x42);
  ASSERT_EQ(SendBuffer(0xFF11, buffer), NORL_SUCCESS);
  EXPECT_EQ(Count(Log(), "CQ CMD: "), 0);
  // All mask bits on. The send before it must not have dumped anything.
  hw_.debug_mask = ~0ull;
  ASSERT_EQ(SendBuffer(0xFF11, buffer), NORL_SUCCESS);
  const std::string log = Log();
  // The command is dumped twice: as sent, with flags 0x3000, and as answered, with the done bits
  // added, 0x3003. The length 0x0014 is the 20-byte buffer.
  EXPECT_EQ(Count(log, "CQ CMD: opcode 0xFF11, flags 0x3000, datalen 0x0014, retval 0x0000\n"), 1);
  EXPECT_EQ(Count(log, "CQ CMD: opcode 0xFF11, flags 0x3003, datalen 0x0014, retval 0x0000\n"), 1);
  // The answer carries the done flags: its buffer is dumped, 20 bytes in two rows.
  char row[64];
  // Rows hold 16 bytes, so bytes 16 to 19 form the second row, at offset 0x10. They are read after
  // the send because the buffer then holds the answer.
  std::snprintf(row, sizeof(row), "0x0010 : 0x%02X 0x%02X 0x%02X 0x%02X \n", buffer[16], buffer[17],
                buffer[18], buffer[19]);
  EXPECT_EQ(Count(log, row), 1);
}

// The versions as the firmware answers them, judged.
NORL_TEST(NorlRingTest, FirmwareApiVersionJudged) {
  OpenAdminQueue();
  const struct {
    std::uint8_t major, minor;
    bool accepted;
    const char* text;
  } cases[] = {{2, 0, false, "stopped because the NVM image is newer than expected"},
               {1, 6, true, "detected a newer version of the NVM image"},
               {1, 0, true, "detected an older version of the NVM image"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.minor));
    // Clears what the previous case logged, since each text must be found exactly once per case.
    ClearLog();
    const std::uint8_t fw[4] = {0, 1, 2, 3};
    const std::uint8_t api[4] = {0, c.major, c.minor, 0};
    dev().SetVersions(77, fw, api);
    // The query of the previous case must go too, as the check below expects a single command.
    dev().ClearCommands();
    ASSERT_EQ(norl_aq_get_fw_ver(&hw_, nullptr), NORL_SUCCESS);
    // The query as the firmware found it: the default direct descriptor.
    ASSERT_EQ(dev().Commands().size(), 1u);
    const std::uint8_t query[32] = {0x00, 0x20, 0x01, 0x00};
    EXPECT_EQ(std::memcmp(&dev().Commands()[0].desc, query, sizeof(query)), 0);
    EXPECT_EQ(hw_.api_maj_ver, c.major);
    EXPECT_EQ(hw_.api_min_ver, c.minor);
    EXPECT_EQ(norl_check_fw_api_version(&hw_), c.accepted);
    EXPECT_EQ(Count(Log(), c.text), 1);
  }
}

// text is a part of the message to be logged; an empty text means that no message may appear.
struct ApiCase {
  std::uint8_t major, minor;
  bool accepted;
  const char* text;
};

class NorlApiVersionTest : public NorlTest, public ::testing::WithParamInterface<ApiCase> {};

// Sets the version fields directly, so the verdict is tested without a queue or a query.
TEST_P(NorlApiVersionTest, TextsAndVerdict) {
  const ApiCase& c = GetParam();
  hw_.api_maj_ver = c.major;
  hw_.api_min_ver = c.minor;
  EXPECT_EQ(norl_check_fw_api_version(&hw_), c.accepted);
  const std::string log = Log();
  if (c.text[0] == '\0') {
    // The messages all begin with these words, so one search rules out each of them.
    EXPECT_EQ(Count(log, "The driver for the device"), 0);
  } else {
    EXPECT_EQ(Count(log, c.text), 1);
  }
}

// Only a higher major version stops the driver. At major 1, minor 5 passes silently, 6 is already
// reported as newer and 0 as older. Version 0.9 counts as older despite its high minor, because
// the major is compared first.
INSTANTIATE_TEST_SUITE_P(
    Versions, NorlApiVersionTest,
    ::testing::Values(
        ApiCase{2, 0, false,
                "The driver for the device stopped because the NVM image is newer than expected. "
                "You must install the most recent version of the network driver.\n"},
        ApiCase{1, 6, true,
                "The driver for the device detected a newer version of the NVM image than "
                "expected. Please install the most recent version of the network driver.\n"},
        ApiCase{1, 0, true,
                "The driver for the device detected an older version of the NVM image than "
                "expected. Please update the NVM image.\n"},
        ApiCase{0, 9, true, "detected an older version"}, ApiCase{1, 5, true, ""}));

}  // namespace
}  // namespace norl_test
