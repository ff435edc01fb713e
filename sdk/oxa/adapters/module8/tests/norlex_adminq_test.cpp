// The norlex admin queue and hardware code against the fake controller.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sdk/oxa/adapters/module8/norlex_adminq.h"
#include "sdk/oxa/adapters/module8/norlex_common.h"
#include "sdk/oxa/adapters/module8/norlex_i.h"
#include "sdk/oxa/adapters/module8/tests/norlex_fake_device.h"

namespace norlex_test {
namespace {

// Exercises opening, sending, receiving and closing of the admin queue, then resource requests,
// MAC typing, resets and the module's status mapping, on a simulated controller that serves
// commands while the send tail is being written. Tests script replies through `answer` and dropped
// tail writes through `silent`, then check the logs `commands` and `writes`, which grow until a
// test clears them. The queue must be open before a command can succeed. Teardown closes whatever
// ring is still open and requires all DMA memory back, so a failed open must clean up after
// itself.
class NorlexAdminQ : public ::testing::Test {
 protected:
  FakeRig rig_;
  NORLEX_HW& hw_ = rig_.hw;
  FakeDevice& dev_ = rig_.device;

  void Open() { ASSERT_EQ(norlex_init_ctrlq(&hw_, NORLEX_CTL_Q_ADMIN), NORL_SUCCESS); }
  void TearDown() override {
    // A test that closed the queue itself, or never got it open, leaves both counts at 0 and no
    // second shutdown is sent.
    if (hw_.adminq.sq.count != 0 || hw_.adminq.rq.count != 0) {
      norlex_shutdown_ctrlq(&hw_, NORLEX_CTL_Q_ADMIN);
    }
    EXPECT_EQ(dev_.DmaHeld(), 0u);
  }
  NORL_AQ_DESC Desc(std::uint16_t opcode) {
    NORL_AQ_DESC d;
    norlex_fill_dflt_direct_cmd_desc(&d, opcode);
    return d;
  }
};

TEST_F(NorlexAdminQ, OpensBothRingsAndLearnsTheFirmwareVersion) {
  Open();
  // The length register holds the entry count in its low bits and the enable flag in bit 31: 32
  // entries read back as 0x80000020.
  EXPECT_EQ(dev_.Register(0x15E000), 32u | 0x80000000u);
  EXPECT_EQ(dev_.Register(0x9E000), 32u | 0x80000000u);
  EXPECT_EQ(dev_.Register(0xC6000), 31u);  // receive tail: every slot handed over
  EXPECT_EQ(dev_.Register(0x146000), static_cast<std::uint32_t>(hw_.adminq.sq.desc_buf.pa));
  EXPECT_EQ(dev_.Register(0x8E000), static_cast<std::uint32_t>(hw_.adminq.rq.desc_buf.pa));
  EXPECT_EQ(hw_.adminq.sq_cmd_timeout, 20000u);
  // Every receive slot offers its 4096-byte buffer, flagged large.
  for (std::uint32_t i = 0; i < 32; ++i) {
    const auto* d = static_cast<const NORL_AQ_DESC*>(hw_.adminq.rq.desc_buf.va) + i;
    // 0x1200 is 0x1000, a buffer is attached, plus 0x200, the buffer is longer than 512 bytes.
    EXPECT_EQ(d->flags, 0x1200) << i;
    EXPECT_EQ(d->datalen, 4096) << i;
    // Bytes 28 to 31 hold the low half of the buffer's address; the high half sits in bytes 24 to
    // 27.
    EXPECT_EQ(norl_desc_get32(d, 28), static_cast<std::uint32_t>(hw_.adminq.rq.r_bi[i].pa)) << i;
  }
  ASSERT_EQ(dev_.commands.size(), 1u);
  EXPECT_EQ(dev_.commands[0].desc.opcode, 0x0001);
  // The mask drops the three low bits, which are the ones an answer sets: 0x3 for done, 0x4 for an
  // error.
  EXPECT_EQ(dev_.commands[0].desc.flags & 0xFFF8, 0x2000);
  EXPECT_EQ(hw_.fw_build, 0x12345678u);
  EXPECT_EQ(hw_.fw_maj_ver, 3);
  EXPECT_EQ(hw_.fw_min_ver, 7);
  EXPECT_EQ(hw_.api_branch, 1);
  EXPECT_EQ(hw_.api_maj_ver, 2);
  EXPECT_EQ(hw_.api_min_ver, 5);
  EXPECT_EQ(hw_.api_patch, 9);

  dev_.commands.clear();
  norlex_shutdown_ctrlq(&hw_, NORLEX_CTL_Q_ADMIN);
  // The shutdown command has to go out while the ring is still enabled, because the fake ignores a
  // tail write once bit 31 of the length register is clear.
  ASSERT_EQ(dev_.commands.size(), 1u);
  EXPECT_EQ(dev_.commands[0].desc.opcode, 0x0003);
  EXPECT_EQ(norl_desc_get8(&dev_.commands[0].desc, 16), 1);  // unloading
  EXPECT_EQ(hw_.adminq.sq.count, 0);
  EXPECT_EQ(hw_.adminq.rq.count, 0);
  // Base, length, head and tail of both rings must all be back at 0, so the controller keeps no
  // address of freed memory.
  for (std::uint32_t reg : {0x146000u, 0x156000u, 0x15E000u, 0x106000u, 0x14E000u, 0x8E000u,
                            0x96000u, 0x9E000u, 0x86000u, 0xC6000u}) {
    EXPECT_EQ(dev_.Register(reg), 0u) << std::hex << reg;
  }
  EXPECT_EQ(dev_.DmaHeld(), 0u);
}

TEST_F(NorlexAdminQ, RefusesAWrongTypeOrEmptySizesWithoutAllocating) {
  EXPECT_EQ(norlex_init_ctrlq(&hw_, 2), NORL_ERR_PARAM);
  // Each size is zeroed alone while the other three stay valid, so one check cannot hide that
  // another is missing. The old value goes back before the next round.
  for (std::uint16_t* field : {&hw_.adminq.num_rq_entries, &hw_.adminq.num_sq_entries,
                               &hw_.adminq.rq_buf_size, &hw_.adminq.sq_buf_size}) {
    const std::uint16_t kept = *field;
    *field = 0;
    EXPECT_EQ(norlex_init_ctrlq(&hw_, NORLEX_CTL_Q_ADMIN), NORL_ERR_CFG);
    *field = kept;
  }
  EXPECT_EQ(dev_.DmaHeld(), 0u);
  EXPECT_TRUE(dev_.writes.empty());
}

TEST_F(NorlexAdminQ, VersionQueryIsRetriedAfterTimeOutsAndGivesUpAfterTen) {
  hw_.adminq.num_sq_entries = 64;  // room for ten unanswered commands
  // The timeout is what every send polls; keep it short here.
  struct Case {
    int silent;
    NORL_STATUS status;
    // Counts what the fake logged, not what was sent. With 2 silent rounds the third tail write
    // serves all three waiting queries. With 10 every try is dropped, and the 0 also shows that
    // the failed open sends no shutdown command, which would have been served.
    std::size_t answered;
  } cases[] = {{2, NORL_SUCCESS, 3}, {9, NORL_SUCCESS, 10}, {10, NORL_ERR_AQ_TIMEOUT, 0}};
  for (const Case& c : cases) {
    dev_.silent = c.silent;
    dev_.commands.clear();
    EXPECT_EQ(norlex_init_ctrlq(&hw_, NORLEX_CTL_Q_ADMIN), c.status) << c.silent;
    // The firmware reads every version query once it answers again.
    EXPECT_EQ(dev_.commands.size(), c.answered) << c.silent;
    // A successful open belongs to the test and must be closed here; a failed one must already
    // have closed both rings.
    if (c.status == NORL_SUCCESS) {
      norlex_shutdown_ctrlq(&hw_, NORLEX_CTL_Q_ADMIN);
    } else {
      EXPECT_EQ(hw_.adminq.sq.count, 0);
      EXPECT_EQ(hw_.adminq.rq.count, 0);
      EXPECT_EQ(dev_.Register(0x15E000), 0u);
    }
    EXPECT_EQ(dev_.DmaHeld(), 0u) << c.silent;
  }
}

TEST_F(NorlexAdminQ, AFailedRefusalOfTheVersionQueryIsNotRetried) {
  // An error code is still an answer. Only a time-out leads to another version query, so a single
  // command is expected.
  dev_.answer = [](NORL_AQ_DESC& d, std::vector<std::uint8_t>&) { d.retval = 14; };
  EXPECT_EQ(norlex_init_ctrlq(&hw_, NORLEX_CTL_Q_ADMIN), NORL_ERR_AQ_ERROR);
  EXPECT_EQ(dev_.commands.size(), 1u);
  EXPECT_EQ(hw_.adminq.sq_last_status, 14u);
  EXPECT_EQ(dev_.DmaHeld(), 0u);
}

TEST_F(NorlexAdminQ, FreeSlotsOfTheSendRing) {
  Open();
  NORLEX_CTL_Q_INFO& cq = hw_.adminq;
  // The version query's slot comes back once cleaned: 31 of 32 are usable.
  EXPECT_EQ(norlex_clean_sq(&hw_, &cq), 31);
  EXPECT_EQ(cq.sq.next_to_clean, cq.sq.next_to_use);
  // Unanswered commands fill the ring: the 32nd finds no free slot.
  cq.sq_cmd_timeout = 1;
  // Far more than the 31 tail writes below, so none of them is served. The one-poll time-out keeps
  // each wait short.
  dev_.silent = 1000;
  for (int i = 0; i < 31; ++i) {
    NORL_AQ_DESC d = Desc(0x0701);
    // A time-out does not give the slot back: the firmware may still read it. After 31 of these,
    // next_to_use stands one slot behind next_to_clean.
    ASSERT_EQ(norlex_aq_send_cmd(&hw_, &d, nullptr, 0, nullptr), NORL_ERR_AQ_TIMEOUT) << i;
  }
  EXPECT_EQ(norlex_clean_sq(&hw_, &cq), 0);
  const std::size_t writes = dev_.writes.size();
  NORL_AQ_DESC d = Desc(0x0701);
  EXPECT_EQ(norlex_aq_send_cmd(&hw_, &d, nullptr, 0, nullptr), NORL_ERR_AQ_FULL);
  EXPECT_EQ(dev_.writes.size(), writes);  // no tail written
  // The firmware catches up: the slots come back and the next command runs.
  dev_.silent = 0;
  // Serves the backlog without a new tail write, which moves the head register up to the last tail
  // and lets the next send reclaim the slots.
  dev_.CatchUp();
  cq.sq_cmd_timeout = 20000;
  d = Desc(0x0001);
  EXPECT_EQ(norlex_aq_send_cmd(&hw_, &d, nullptr, 0, nullptr), NORL_SUCCESS);
  EXPECT_EQ(norlex_clean_sq(&hw_, &cq), 31);
}

TEST_F(NorlexAdminQ, BufferSizesAndTheirFlags) {
  Open();
  // The edges are 512, the last size without the 0x200 flag, and 4096, the configured send buffer
  // size. Pointer and size must agree: a buffer of size 0 and a size without a buffer are both
  // parameter errors.
  struct Case {
    std::uint16_t size;
    bool with_buffer;
    NORL_STATUS status;
    std::uint16_t flags;  // buffer flags the firmware sees
  } cases[] = {
      {4096, true, NORL_SUCCESS, 0x1200}, {513, true, NORL_SUCCESS, 0x1200},
      {512, true, NORL_SUCCESS, 0x1000},  {1, true, NORL_SUCCESS, 0x1000},
      {4097, true, NORL_ERR_INVAL_SIZE, 0}, {0, true, NORL_ERR_PARAM, 0},
      {16, false, NORL_ERR_PARAM, 0},
  };
  // Larger than the 4097-byte case, so that the refused size is still backed by real memory.
  std::vector<std::uint8_t> buffer(8192);
  // Since 7 is odd, the pattern takes all 256 byte values before it repeats, so a copy shifted by
  // a few bytes would not match.
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::uint8_t>(i * 7);
  for (const Case& c : cases) {
    dev_.commands.clear();
    NORL_AQ_DESC d = Desc(0x0703);
    const NORL_STATUS status =
        norlex_aq_send_cmd(&hw_, &d, c.with_buffer ? buffer.data() : nullptr, c.size, nullptr);
    EXPECT_EQ(status, c.status) << c.size;
    if (c.status != NORL_SUCCESS) {
      EXPECT_TRUE(dev_.commands.empty()) << c.size;
      continue;
    }
    ASSERT_EQ(dev_.commands.size(), 1u);
    EXPECT_EQ(dev_.commands[0].desc.flags & 0x1200, c.flags) << c.size;
    EXPECT_EQ(dev_.commands[0].desc.datalen, c.size);
    // The buffer also receives the answer, but the fake's default answer leaves the bytes
    // unchanged, so the pattern holds from one case to the next.
    EXPECT_EQ(0, std::memcmp(dev_.commands[0].buffer.data(), buffer.data(), c.size)) << c.size;
  }
}

TEST_F(NorlexAdminQ, AnswerAndBufferComeBackAndAFirmwareErrorIsKept) {
  Open();
  dev_.answer = [](NORL_AQ_DESC& d, std::vector<std::uint8_t>& b) {
    norl_desc_put32(&d, 20, 0xCAFEF00D);
    for (auto& x : b) x = static_cast<std::uint8_t>(~x);
    // 0x10A needs more than 8 bits, which separates the full code in the caller's descriptor from
    // the shortened one in sq_last_status: 0x10A & 0xFF is 0x0A.
    if (d.opcode == 0x0702) d.retval = 0x10A;
  };
  std::uint8_t buffer[64];
  std::memset(buffer, 0x3C, sizeof buffer);
  NORL_AQ_DESC written{};
  NORLEX_CMD_DETAILS details{&written};
  NORL_AQ_DESC d = Desc(0x0701);
  EXPECT_EQ(norlex_aq_send_cmd(&hw_, &d, buffer, sizeof buffer, &details), NORL_SUCCESS);
  EXPECT_EQ(norl_desc_get32(&d, 20), 0xCAFEF00Du);
  EXPECT_EQ(d.flags & 0x3, 0x3);
  // 0xC3 is the complement of the 0x3C that was sent, so the caller's buffer was overwritten with
  // the answer, up to its last byte.
  EXPECT_EQ(buffer[0], 0xC3);
  EXPECT_EQ(buffer[63], 0xC3);
  EXPECT_EQ(norl_desc_get32(&written, 20), 0xCAFEF00Du);  // the details got the final descriptor
  EXPECT_EQ(hw_.adminq.sq_last_status, 0u);

  // The descriptor is built anew because the previous send left the answer's flags and values in
  // it.
  d = Desc(0x0702);
  EXPECT_EQ(norlex_aq_send_cmd(&hw_, &d, nullptr, 0, nullptr), NORL_ERR_AQ_ERROR);
  EXPECT_EQ(d.retval, 0x10A);
  EXPECT_EQ(hw_.adminq.sq_last_status, 0x0Au);  // low 8 bits
}

TEST_F(NorlexAdminQ, AHeadBeyondTheSendRingTouchesNothing) {
  Open();
  // Valid heads are 0 to 31, so 32 is the first bad one. All ones is what a read typically returns
  // when a PCI device no longer responds.
  for (std::uint32_t head : {32u, 33u, 0x3FFu, 0xFFFFFFFFu}) {
    dev_.SetRegister(0x106000, head);
    dev_.writes.clear();
    dev_.commands.clear();
    NORL_AQ_DESC d = Desc(0x0001);
    // The refusal comes before the tail is written, so the firmware never learns of the command.
    EXPECT_EQ(norlex_aq_send_cmd(&hw_, &d, nullptr, 0, nullptr), NORL_ERR_AQ_EMPTY) << head;
    EXPECT_TRUE(dev_.writes.empty()) << head;
    EXPECT_TRUE(dev_.commands.empty()) << head;
  }
  // The head must be inside the ring again before teardown, whose shutdown command passes the same
  // check.
  dev_.SetRegister(0x106000, 0);
}

TEST_F(NorlexAdminQ, SendOnAClosedQueue) {
  NORL_AQ_DESC d = Desc(0x0001);
  EXPECT_EQ(norlex_aq_send_cmd(&hw_, &d, nullptr, 0, nullptr), NORL_ERR_AQ_EMPTY);
  NORL_RQ_EVENT_INFO event{};
  std::uint16_t pending = 77;
  // A closed queue leaves the pending count alone. An open queue without events returns
  // NORL_ERR_AQ_NO_WORK instead and sets the count to 0.
  EXPECT_EQ(norlex_clean_rq_elem(&hw_, &hw_.adminq, &event, &pending), NORL_ERR_AQ_EMPTY);
  EXPECT_EQ(pending, 77);  // not written
  EXPECT_FALSE(norlex_check_sq_alive(&hw_, &hw_.adminq));
}

TEST_F(NorlexAdminQ, EventsAreTakenCopiedAndTheirSlotsReArmed) {
  Open();
  NORLEX_CTL_Q_INFO& cq = hw_.adminq;
  std::uint8_t message[4096];
  NORL_RQ_EVENT_INFO event{};
  event.buf_len = sizeof message;
  event.msg_buf = message;
  std::uint16_t pending = 99;
  // Filled with junk to show that the call clears the descriptor even when there is no event to
  // copy.
  std::memset(&event.desc, 0xEE, sizeof event.desc);
  EXPECT_EQ(norlex_clean_rq_elem(&hw_, &cq, &event, &pending), NORL_ERR_AQ_NO_WORK);
  EXPECT_EQ(pending, 0);
  const NORL_AQ_DESC cleared{};
  EXPECT_EQ(0, std::memcmp(&event.desc, &cleared, sizeof cleared));

  dev_.PostEvent(0x0703, 0, 0, {1, 2, 3, 4, 5});
  dev_.PostEvent(0x0703, 0, 0, std::vector<std::uint8_t>(4096, 0x66));
  dev_.PostEvent(0x0703, 9, 0x4, {7});
  // Posting events logs no writes, so from here on the log holds only what taking an event causes.
  dev_.writes.clear();
  EXPECT_EQ(norlex_clean_rq_elem(&hw_, &cq, &event, &pending), NORL_SUCCESS);
  EXPECT_EQ(event.desc.opcode, 0x0703);
  EXPECT_EQ(event.msg_len, 5);
  EXPECT_EQ(message[4], 5);
  // Three events were posted and one taken: the head is at 3 and next_to_clean at 1, which leaves
  // 2.
  EXPECT_EQ(pending, 2);
  // Slot 0 handed back: re-armed descriptor, tail written with its index.
  const auto* slot0 = static_cast<const NORL_AQ_DESC*>(cq.rq.desc_buf.va);
  EXPECT_EQ(slot0->flags, 0x1200);
  EXPECT_EQ(slot0->datalen, 4096);
  // The whole event is wiped from the slot, not just its flags and length, before the slot is
  // offered again.
  EXPECT_EQ(slot0->opcode, 0);
  ASSERT_EQ(dev_.writes.size(), 1u);
  EXPECT_EQ(dev_.writes[0], std::make_pair(0xC6000u, 0u));

  // A message longer than the event's buffer is cut to it.
  event.buf_len = 100;
  EXPECT_EQ(norlex_clean_rq_elem(&hw_, &cq, &event, &pending), NORL_SUCCESS);
  // The second event carries 4096 bytes and the buffer now takes 100, so the smaller number is
  // copied and reported.
  EXPECT_EQ(event.msg_len, 100);
  EXPECT_EQ(pending, 1);

  // An event with the error flag is still copied out and its slot re-armed.
  EXPECT_EQ(norlex_clean_rq_elem(&hw_, &cq, &event, &pending), NORL_ERR_AQ_ERROR);
  EXPECT_EQ(cq.rq_last_status, 9u);
  EXPECT_EQ(event.msg_len, 1);
  EXPECT_EQ(message[0], 7);
  EXPECT_EQ(pending, 0);
  EXPECT_EQ((static_cast<const NORL_AQ_DESC*>(cq.rq.desc_buf.va) + 2)->flags, 0x1200);
  EXPECT_EQ(cq.rq.next_to_clean, 3);
}

TEST_F(NorlexAdminQ, AReceiveHeadBeyondTheRingTakesNothing) {
  Open();
  NORLEX_CTL_Q_INFO& cq = hw_.adminq;
  // A real event is waiting, so the refusals below come from the bad head and not from an empty
  // ring.
  dev_.PostEvent(0x0703, 0, 0, {1});
  for (std::uint32_t head : {32u, 1000u, 0xFFFFFFFFu}) {
    dev_.SetRegister(0x86000, head);
    dev_.writes.clear();
    NORL_RQ_EVENT_INFO event{};
    std::uint8_t message[16];
    event.buf_len = sizeof message;
    event.msg_buf = message;
    std::uint16_t pending = 5;
    // The receive side reports a bad head as NORL_ERR_AQ_ERROR, unlike the send side's
    // NORL_ERR_AQ_EMPTY. Nothing moves, so the event is not lost.
    EXPECT_EQ(norlex_clean_rq_elem(&hw_, &cq, &event, &pending), NORL_ERR_AQ_ERROR) << head;
    EXPECT_EQ(cq.rq.next_to_clean, 0) << head;
    EXPECT_EQ(event.msg_len, 0) << head;
    EXPECT_TRUE(dev_.writes.empty()) << head;
  }
  dev_.SetRegister(0x86000, 1);
  NORL_RQ_EVENT_INFO event{};
  // With a valid head the same event can be taken. This call passes no message buffer and no
  // pending pointer, and both are accepted.
  EXPECT_EQ(norlex_clean_rq_elem(&hw_, &cq, &event, nullptr), NORL_SUCCESS);
}

TEST_F(NorlexAdminQ, DriverVersionStringLength) {
  Open();
  NORLEX_DRIVER_VER dv{};
  dv.major_ver = 4;
  dv.minor_ver = 3;
  dv.build_ver = 2;
  dv.subbuild_ver = 1;
  const std::string long_text(40, 'x');
  // Fills the field to its last byte without a terminator, so the length must stop at the field's
  // size of 32.
  std::memcpy(dv.driver_string, long_text.data(), sizeof dv.driver_string);
  dev_.commands.clear();
  EXPECT_EQ(norlex_aq_send_driver_ver(&hw_, &dv, nullptr), NORL_SUCCESS);
  ASSERT_EQ(dev_.commands.size(), 1u);
  EXPECT_EQ(dev_.commands[0].desc.opcode, 0x0002);
  EXPECT_EQ(dev_.commands[0].desc.flags & 0x400, 0x400);
  EXPECT_EQ(dev_.commands[0].buffer.size(), 32u);
  // The four version numbers are bytes 16 to 19 in the order major, minor, build, subbuild: 4, 3,
  // 2, 1 read as a little-endian word give 0x01020304.
  EXPECT_EQ(norl_desc_get32(&dev_.commands[0].desc, 16), 0x01020304u);

  // The string ends at a byte of 0x80 or above.
  std::memcpy(dv.driver_string, "abc\x80zz", 6);
  dev_.commands.clear();
  EXPECT_EQ(norlex_aq_send_driver_ver(&hw_, &dv, nullptr), NORL_SUCCESS);
  ASSERT_EQ(dev_.commands.size(), 1u);
  EXPECT_EQ(dev_.commands[0].buffer.size(), 3u);

  // An empty string has length 0 and is refused before anything is sent.
  dv.driver_string[0] = 0;
  dev_.commands.clear();
  EXPECT_EQ(norlex_aq_send_driver_ver(&hw_, &dv, nullptr), NORL_ERR_PARAM);
  EXPECT_TRUE(dev_.commands.empty());
}

// ---- resources ----

TEST_F(NorlexAdminQ, ResourceRequestsAndTheirRetries) {
  Open();
  struct Case {
    const char* name;
    std::vector<std::uint16_t> codes;  // answer per request (last repeats)
    std::uint32_t timeout;             // answered time-out in ms
    NORL_STATUS status;
    // One request plus one retry for each started 10 ms of the answered time-out: 5 ms still earns
    // one retry, which makes 2 requests, while 0 ms earns none.
    std::size_t requests;
  } cases[] = {
      {"granted", {0}, 1000, NORL_SUCCESS, 1},
      {"already held by us", {13}, 1000, NORL_ERR_AQ_NO_WORK, 1},
      {"busy then granted", {12, 12, 0}, 30, NORL_SUCCESS, 3},
      {"busy then no work", {12, 13}, 30, NORL_ERR_AQ_NO_WORK, 2},
      {"busy throughout", {12}, 30, NORL_ERR_AQ_ERROR, 4},  // 30 ms: three 10 ms retries
      {"busy with 5 ms left", {12}, 5, NORL_ERR_AQ_ERROR, 2},
      {"busy, no time given", {12}, 0, NORL_ERR_AQ_ERROR, 1},
      {"refused otherwise", {14}, 1000, NORL_ERR_AQ_ERROR, 1},
  };
  for (const Case& c : cases) {
    std::size_t seen = 0;
    dev_.answer = [&](NORL_AQ_DESC& d, std::vector<std::uint8_t>&) {
      // Other opcodes must leave before the captured locals are touched. The device keeps this
      // function after the loop, and teardown's shutdown command still runs it.
      if (d.opcode != 0x0008) return;
      // Past the end of the list the last code repeats: {12, 12, 0} answers busy, busy, granted,
      // while {12} stays busy for good.
      const std::uint16_t code = c.codes[std::min(seen, c.codes.size() - 1)];
      ++seen;
      d.retval = code;
      if (code == 0 || code == 12) norl_desc_put32(&d, 20, c.timeout);
    };
    dev_.commands.clear();
    EXPECT_EQ(norlex_acquire_res(&hw_, NORLEX_NVM_RES_ID, NORLEX_RES_WRITE), c.status) << c.name;
    EXPECT_EQ(seen, c.requests) << c.name;
    ASSERT_FALSE(dev_.commands.empty());
    // Byte 16 carries the resource id and byte 18 the kind of access.
    EXPECT_EQ(norl_desc_get16(&dev_.commands[0].desc, 16), 1) << c.name;
    EXPECT_EQ(norl_desc_get16(&dev_.commands[0].desc, 18), 2) << c.name;
    EXPECT_EQ(norl_desc_get32(&dev_.commands[0].desc, 24), 0u) << c.name;
  }
}

TEST_F(NorlexAdminQ, ReleaseIsRetriedWhileTheFirmwareDoesNotAnswer) {
  Open();
  dev_.silent = 2;
  dev_.commands.clear();
  norlex_release_res(&hw_, NORLEX_NVM_RES_ID);
  // Two unanswered releases, then the third is answered (with the two before).
  ASSERT_EQ(dev_.commands.size(), 3u);
  for (const SeenCommand& c : dev_.commands) {
    EXPECT_EQ(c.desc.opcode, 0x0009);
    EXPECT_EQ(norl_desc_get16(&c.desc, 16), 1);
  }
}

// ---- MAC type and resets ----

TEST(NorlexMacType, OnlyTheFamilyDeviceOfTheMakerHasMacType1) {
  struct Case {
    std::uint16_t vendor, device;
    NORL_STATUS status;
    std::uint32_t mac_type;
  } cases[] = {{0x1F5A, 0x8A00, NORL_SUCCESS, 1},
               {0x1F5A, 0x8A01, NORL_SUCCESS, 0},
               {0x1F5A, 0x9A00, NORL_SUCCESS, 0},
               {0x8086, 0x8A00, NORL_ERR_DEVICE_NOT_SUPPORTED, 77}};
  for (const Case& c : cases) {
    NORLEX_HW hw{};
    // 77 shows whether the field was written. An unknown device of the right vendor succeeds with
    // type 0, while a foreign vendor fails and leaves the field as it was.
    hw.mac_type = 77;
    hw.vendor_id = c.vendor;
    hw.device_id = c.device;
    EXPECT_EQ(norlex_set_mac_type(&hw), c.status) << std::hex << c.vendor << " " << c.device;
    EXPECT_EQ(hw.mac_type, c.mac_type) << std::hex << c.vendor << " " << c.device;
  }
}

class NorlexReset : public ::testing::Test {
 protected:
  FakeRig rig_;
  NORLEX_HW& hw_ = rig_.hw;
  FakeDevice& dev_ = rig_.device;
  // Matches on the offset alone, whatever value was written.
  bool Wrote(std::uint32_t offset) const {
    for (const auto& w : dev_.writes) {
      if (w.first == offset) return true;
    }
    return false;
  }
};

TEST_F(NorlexReset, UnknownTypeIsOutOfRange) {
  for (std::uint32_t type : {0u, 5u, 99u}) {
    EXPECT_EQ(norlex_reset(&hw_, type), NORL_ERR_OUT_OF_RANGE) << type;
  }
  EXPECT_TRUE(dev_.writes.empty());
}

TEST_F(NorlexReset, PfResetSetsTheBitAndWaitsForItToClear) {
  EXPECT_EQ(norlex_reset(&hw_, NORLEX_RESET_PFR), NORL_SUCCESS);
  EXPECT_TRUE(Wrote(0x91000));
  // Register() has no side effects, so the bit was cleared by the reset's own polling reads.
  EXPECT_EQ(dev_.Register(0x91000) & 1, 0u);

  dev_.writes.clear();
  dev_.pf_reset_stuck = true;
  dev_.SetRegister(0x91000, 0);
  EXPECT_EQ(norlex_reset(&hw_, NORLEX_RESET_PFR), NORL_ERR_RESET_FAILED);
}

TEST_F(NorlexReset, PfResetDuringAGlobalResetOnlyWaitsForIt) {
  // 0xB6008 must show both load bits, 0x18, and the low two bits of 0xB8188 must be 0. Each case
  // breaks just one of these conditions, and each alone counts as a reset in progress.
  struct Case {
    std::uint32_t loads, status;
  } cases[] = {{0x08, 0}, {0x10, 0}, {0x18, 1}, {0x18, 2}};
  for (const Case& c : cases) {
    dev_.writes.clear();
    dev_.SetRegister(0xB6008, c.loads);
    dev_.SetRegister(0xB8188, c.status);
    // The global reset never ends here: the wait fails and no PF reset happens.
    EXPECT_EQ(norlex_reset(&hw_, NORLEX_RESET_PFR), NORL_ERR_RESET_FAILED);
    EXPECT_FALSE(Wrote(0x91000)) << c.loads << " " << c.status;
  }
}

TEST_F(NorlexReset, CoreGlobalAndEmpResetsTriggerTheirBitAndWait) {
  struct Case {
    std::uint32_t type, bit;
  } cases[] = {{NORLEX_RESET_CORER, 0x1}, {NORLEX_RESET_GLOBR, 0x2}, {NORLEX_RESET_EMPR, 0x4}};
  for (const Case& c : cases) {
    // 0x100 stands for an unrelated bit that the trigger must keep: a global reset has to leave
    // 0x102, not 0x2.
    dev_.SetRegister(0xB8190, 0x100);
    dev_.SetRegister(0xB8188, 0);
    // The fake does not act out these resets, so the finished state is set beforehand. It is
    // needed in each round because the previous one ends with 0x10 here.
    dev_.SetRegister(0xB6008, 0x18);
    EXPECT_EQ(norlex_reset(&hw_, c.type), NORL_SUCCESS) << c.type;
    EXPECT_EQ(dev_.Register(0xB8190), 0x100u | c.bit) << c.type;
    // A reset that stays in progress fails after the limit.
    dev_.SetRegister(0xB8188, 0x2);
    EXPECT_EQ(norlex_reset(&hw_, c.type), NORL_ERR_RESET_FAILED) << c.type;
    // Done, but the post-reset loads never finish.
    dev_.SetRegister(0xB8188, 0);
    dev_.SetRegister(0xB6008, 0x10);
    EXPECT_EQ(norlex_reset(&hw_, c.type), NORL_ERR_RESET_FAILED) << c.type;
  }
}

}  // namespace
}  // namespace norlex_test

namespace norlex_test {
namespace {

// The module's send operation on the fake: how hardware-code statuses become
// the adapter layer's.
class NorlexSendStatus : public ::testing::Test {
 protected:
  FakeRig rig_;
  NORLEX_HW& hw_ = rig_.hw;
  FakeDevice& dev_ = rig_.device;
  OXA_ADAPTER_STRUCTURE* record_ = OxaGetAdapterStructure(rig_.device.handle());

  void SetUp() override {
    ASSERT_EQ(norlex_init_ctrlq(&hw_, NORLEX_CTL_Q_ADMIN), NORL_SUCCESS);
    // The send operation is given only the adapter handle and reaches the hardware record through
    // this pointer. It also refuses to send until aq_running is set.
    record_->FamilyRecord = &hw_;
    hw_.aq_running = 1;
  }
  void TearDown() override {
    // The hardware record belongs to the rig, so it is detached before the fake device frees the
    // adapter structure.
    record_->FamilyRecord = nullptr;
    norlex_shutdown_ctrlq(&hw_, NORLEX_CTL_Q_ADMIN);
  }
  OXA_STATUS Send() {
    NORL_AQ_DESC d;
    norlex_fill_dflt_direct_cmd_desc(&d, 0x0001);
    return _OxaNorlexSendAdminQCmd(dev_.handle(), &d, sizeof d, nullptr, 0, 0);
  }
};

TEST_F(NorlexSendStatus, HardwareStatusesMapToTheAdapterLayers) {
  EXPECT_EQ(Send(), OXA_SUCCESS);

  hw_.adminq.sq_cmd_timeout = 1;
  dev_.silent = 1;
  EXPECT_EQ(Send(), 0xC86A0A04u);  // time-out
  // Lets the fake finish the abandoned command, so the later cases start from an idle ring.
  dev_.CatchUp();
  hw_.adminq.sq_cmd_timeout = 20000;

  dev_.answer = [](NORL_AQ_DESC& d, std::vector<std::uint8_t>&) { d.retval = 5; };
  EXPECT_EQ(Send(), 0xC86A0A02u);  // refused by the firmware

  dev_.SetRegister(0x106000, 40);
  EXPECT_EQ(Send(), 0xC86A0A03u);  // any other failure (head overrun)
  // A head equal to next_to_use means that nothing is outstanding.
  dev_.SetRegister(0x106000, hw_.adminq.sq.next_to_use);

  // Queue not running, or its enable bit clear: refused after one register read.
  hw_.aq_running = 0;
  dev_.writes.clear();
  EXPECT_EQ(Send(), 0xC86A0005u);
  EXPECT_TRUE(dev_.writes.empty());
  hw_.aq_running = 1;
  const std::uint32_t length = dev_.Register(0x15E000);
  // Clears only the enable bit and keeps the entry count. aq_running is 1 again, so the register
  // alone causes this refusal.
  dev_.SetRegister(0x15E000, length & ~0x80000000u);
  EXPECT_EQ(Send(), 0xC86A0005u);
  EXPECT_TRUE(dev_.writes.empty());
  // Enabled again so that teardown's shutdown command can be served.
  dev_.SetRegister(0x15E000, length);
}

}  // namespace
}  // namespace norlex_test
