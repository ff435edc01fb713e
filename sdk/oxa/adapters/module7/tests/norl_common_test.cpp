// Resources, capabilities, sideband access, alternate RAM, the PF context and
// MAC type recognition.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_common.h"
#include "sdk/oxa/adapters/module7/norl_controlq.h"
#include "sdk/oxa/adapters/module7/norl_device_ids.h"
#include "sdk/oxa/adapters/module7/norl_nvm.h"
#include "sdk/oxa/adapters/module7/norl_osdep.h"
#include "sdk/oxa/adapters/module7/tests/norl_test_rig.h"
#include "sdk/oxa/src/oxa_vendor_id.h"

namespace norl_test {
namespace {

// Checks status, outputs and the commands a simulated device received, once the admin queue is
// open. A test usually primes the device with resources, capability records or a Knob that alters
// its answers, makes one call, then reads the command log and text log. Several tests take entry 0
// of the command log as their own request, so opening the queue must leave that log empty. The MAC
// type tests at the end need no queue and work on the hardware record alone.
class NorlCommonTest : public NorlTest {
 protected:
  void SetUp() override {
    NorlTest::SetUp();
    OpenAdminQueue();
  }
  // Returns copies in sending order, so the result stays valid while later commands extend the
  // device's log. Filtering by opcode keeps other commands out of the counts.
  std::vector<SeenCommand> CommandsOf(std::uint16_t opcode) {
    std::vector<SeenCommand> found;
    for (const SeenCommand& c : dev().Commands()) {
      if (c.desc.opcode == opcode) found.push_back(c);
    }
    return found;
  }
};

// One capability record: id, number, logical id, physical id.
void AddCap(std::vector<std::uint8_t>& records, std::uint16_t id, std::uint32_t number,
            std::uint32_t logical = 0, std::uint32_t physical = 0) {
  // Values go out low byte first whatever the host's byte order: number 9000 (0x2328) becomes 28
  // 23 00 00 at offsets 4 to 7. Bytes 2, 3 and 16 to 31 stay zero.
  std::uint8_t r[32] = {};
  r[0] = static_cast<std::uint8_t>(id);
  r[1] = static_cast<std::uint8_t>(id >> 8);
  for (int i = 0; i < 4; ++i) {
    r[4 + i] = static_cast<std::uint8_t>(number >> (8 * i));
    r[8 + i] = static_cast<std::uint8_t>(logical >> (8 * i));
    r[12 + i] = static_cast<std::uint8_t>(physical >> (8 * i));
  }
  records.insert(records.end(), r, r + 32);
}

// Builds the byte list for a Knob patch of a 32-bit descriptor field, low byte first: 777 (0x309)
// becomes 09 03 00 00.
std::vector<std::uint8_t> Le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

// The holder never lets go here, so the acquire can only end when the time the firmware reports as
// left is used up.
NORL_TEST(NorlCommonTest, BusyResourceRetriedWithinTheFirmwaresBudget) {
  dev().SetForeignHolder(1, 25, false);
  const std::uint64_t start = NowUs();
  EXPECT_EQ(norl_acquire_nvm(&hw_, NORL_RES_READ), NORL_ERR_AQ_ERROR);
  EXPECT_EQ(NowUs() - start, 30000u);  // retried after 10, 20 and 30 ms: budgets 25, 15, 5
  const std::vector<SeenCommand> requests = CommandsOf(0x0008);
  // One request at the start and one after each of the three waits. The first carries the timeout
  // at offset 20, the resource at 16 and the access type at 18.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(norl_desc_get32(&requests[0].desc, 20), 360000u);
  EXPECT_EQ(norl_desc_get16(&requests[0].desc, 16), 1);
  EXPECT_EQ(norl_desc_get16(&requests[0].desc, 18), 1);
  const std::string log = Log();
  EXPECT_EQ(Count(log, "resource 1 acquire type 1 failed.\n"), 1);
  EXPECT_EQ(Count(log, "resource acquire timed out.\n"), 1);
}

// Same timing as the test before, but the holder leaves once its 25 ms are over. The request at 30
// ms, the fourth, is therefore granted, and no timeout may be logged.
NORL_TEST(NorlCommonTest, HolderWhoseTimeRunsOutGivesWay) {
  dev().SetForeignHolder(1, 25, true);
  EXPECT_EQ(norl_acquire_nvm(&hw_, NORL_RES_WRITE), NORL_SUCCESS);
  EXPECT_EQ(CommandsOf(0x0008).size(), 4u);
  EXPECT_TRUE(dev().HoldsResource(1));
  EXPECT_EQ(Count(Log(), "resource acquire timed out.\n"), 0);
  norl_release_nvm(&hw_);
  EXPECT_FALSE(dev().HoldsResource(1));
}

// What the firmware answers (return_code, lock_status) and what the caller must get back (status,
// and the value left in its timeout variable).
struct LockCase {
  std::uint16_t return_code;
  std::uint16_t lock_status;
  NORL_STATUS status;
  std::uint32_t timeout;
};

class NorlGlobalLockTest : public NorlCommonTest, public ::testing::WithParamInterface<LockCase> {};

// Resource 4 is decided by the lock status in the answer rather than by the return code alone. The
// answer's time, 777, differs from the 60000 asked for, so the final timeout shows whether it was
// taken from the answer, zeroed or left alone.
TEST_P(NorlGlobalLockTest, LockStatusDecidesOnceTheFirmwareAnswered) {
  const LockCase& c = GetParam();
  Knob answer;
  answer.opcode = 0x0008;
  answer.return_code = c.return_code;
  // Each patch is an offset into the answer descriptor and the bytes to put there: the time at 20,
  // the 16-bit lock status at 28.
  answer.patches = {{20, Le32(777)}, {28, {static_cast<std::uint8_t>(c.lock_status), 0}}};
  dev().AddKnob(answer);
  std::uint32_t timeout = 60000;
  EXPECT_EQ(norl_aq_req_res(&hw_, 4, NORL_RES_WRITE, 0, &timeout, nullptr), c.status);
  EXPECT_EQ(timeout, c.timeout);
  EXPECT_EQ(norl_desc_get32(&dev().Commands()[0].desc, 20), 60000u);
}

// Status 0 is a grant, and 1 is an error that still passes on the time to wait. Status 2 means no
// work is left, even when the firmware also returns code 5. An unknown status such as 9 counts as
// an error with no time to wait.
NORL_INSTANTIATE(Answers, NorlGlobalLockTest,
                         ::testing::Values(LockCase{0, 0, NORL_SUCCESS, 777},
                                           LockCase{0, 1, NORL_ERR_AQ_ERROR, 777},
                                           LockCase{0, 2, NORL_ERR_AQ_NO_WORK, 0},
                                           LockCase{5, 2, NORL_ERR_AQ_NO_WORK, 0},
                                           LockCase{0, 9, NORL_ERR_AQ_ERROR, 0}));

// With no answer there is no lock status to read, and the request's own fields must not pass for
// one, since status 0 would mean a grant. The timeout is zeroed so that the caller does not take
// its own 60000 for a time the firmware gave.
NORL_TEST(NorlCommonTest, UnansweredLockRequestIsNoGrant) {
  hw_.adminq.sq_cmd_timeout = 0;
  Knob silent;
  silent.no_answer = true;
  dev().AddKnob(silent);
  std::uint32_t timeout = 60000;
  EXPECT_EQ(norl_aq_req_res(&hw_, 4, NORL_RES_WRITE, 0, &timeout, nullptr), NORL_ERR_AQ_TIMEOUT);
  EXPECT_EQ(timeout, 0u);
  // Through the window, without the tools queue the request never leaves.
  UseWindow();
  // Makes taking the tools queue fail. The timeout is set again below because the first call has
  // already zeroed it.
  module_.acquire_result = 0xC86A2014;
  timeout = 60000;
  EXPECT_EQ(norl_aq_req_res(&hw_, 4, NORL_RES_WRITE, 0, &timeout, nullptr), NORL_ERR_AQ_ERROR);
  EXPECT_EQ(timeout, 0u);
}

// Lock status 2 comes back as no work for both access types, but only a write expects it; a read
// adds the warning. Two calls give two requests, so this status is not retried.
NORL_TEST(NorlCommonTest, NoWorkIsReportedByAccess) {
  Knob done;
  done.opcode = 0x0008;
  done.patches = {{28, {2, 0}}};
  dev().AddKnob(done);
  EXPECT_EQ(norl_acquire_res(&hw_, 4, NORL_RES_WRITE, 60000), NORL_ERR_AQ_NO_WORK);
  EXPECT_EQ(norl_acquire_res(&hw_, 4, NORL_RES_READ, 60000), NORL_ERR_AQ_NO_WORK);
  const std::string log = Log();
  EXPECT_EQ(Count(log, "resource indicates no work to do.\n"), 1);
  EXPECT_EQ(Count(log, "Warning: NORL_ERR_AQ_NO_WORK not expected\n"), 1);
  EXPECT_EQ(CommandsOf(0x0008).size(), 2u);
}

NORL_TEST(NorlCommonTest, ReleaseRetriedWhileItTimesOut) {
  hw_.adminq.sq_cmd_timeout = 3;
  Knob silent;
  silent.opcode = 0x0009;
  silent.no_answer = true;
  dev().AddKnob(silent);
  norl_release_res(&hw_, 1);
  // The first unanswered release blocks the ring: every retry times out too.
  EXPECT_EQ(CommandsOf(0x0009).size(), 1u);
  // Slots 0 to 3 were filled by the first release and 3 retries, matching the sq_cmd_timeout of 3
  // set above. The device took only the first, which is why the log holds one command while the
  // ring has moved by four.
  EXPECT_EQ(hw_.adminq.sq.next_to_use, 4);
}

// Builds count - 1 records of id 65, numbered by physical id, and closes with one of id 71 worth
// 9000. Since max_mtu comes from that last record, a value of 9000 proves that the list was parsed
// to its end. A count of 0 still gives one record.
std::vector<std::uint8_t> Records(std::uint32_t count) {
  std::vector<std::uint8_t> records;
  for (std::uint32_t i = 0; i + 1 < count; ++i) AddCap(records, 65, 16, 0, i);
  AddCap(records, 71, 9000);
  return records;
}

// The first attempt offers room for 40 records, 1280 bytes. The refusal tells how many there are,
// and the second attempt is sized for exactly 45, 1440 bytes.
NORL_TEST(NorlCommonTest, FortyFiveCapabilitiesOnTheSecondAttempt) {
  dev().SetCapabilities(0x000A, Records(45));
  EXPECT_EQ(norl_discover_caps(&hw_, 0x000A), NORL_SUCCESS);
  const std::vector<SeenCommand> lists = CommandsOf(0x000A);
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0].desc.datalen, 40 * 32);
  EXPECT_EQ(lists[1].desc.datalen, 45 * 32);
  EXPECT_EQ(hw_.func_caps.common_cap.max_mtu, 9000u);
  // Records of id 65 overwrite each other, so the last one wins: with 45 records their physical
  // ids run from 0 to 43.
  EXPECT_EQ(hw_.func_caps.common_cap.rxq_first_id, 43u);
}

// Only a refusal for lack of room justifies a second attempt with a larger buffer. Code 5 is a
// different error, so a single command goes out.
NORL_TEST(NorlCommonTest, OtherRefusalIsNotRetried) {
  dev().SetCapabilities(0x000B, Records(45));
  Knob refuse;
  refuse.opcode = 0x000B;
  refuse.return_code = 5;
  dev().AddKnob(refuse);
  EXPECT_EQ(norl_discover_caps(&hw_, 0x000B), NORL_ERR_AQ_ERROR);
  EXPECT_EQ(CommandsOf(0x000B).size(), 1u);
  // Opcode 0x0009 is neither of the two list opcodes, 0x000A and 0x000B, and is turned down as a
  // bad parameter.
  EXPECT_EQ(norl_aq_list_caps(&hw_, nullptr, 0, nullptr, 0x0009, nullptr), NORL_ERR_PARAM);
}

// A command buffer holds at most 4096 bytes, which is 128 records of 32. For 129 records the retry
// would need 4128 bytes, so it is not sent and the first attempt's error stands. 128 records fill
// the limit exactly and succeed.
NORL_TEST(NorlCommonTest, RetryBeyondTheCommandBufferIsRefused) {
  dev().SetCapabilities(0x000A, Records(129));
  EXPECT_EQ(norl_discover_caps(&hw_, 0x000A), NORL_ERR_AQ_ERROR);
  EXPECT_EQ(CommandsOf(0x000A).size(), 1u);
  dev().SetCapabilities(0x000A, Records(128));
  dev().ClearCommands();
  EXPECT_EQ(norl_discover_caps(&hw_, 0x000A), NORL_SUCCESS);
  EXPECT_EQ(CommandsOf(0x000A).size(), 2u);
}

// The answer claims a million records while the buffer has room for 40. Parsing by the claimed
// count would run far past the buffer, so the buffer's size has to limit the loop, yet without
// losing the 40th record.
NORL_TEST(NorlCommonTest, RecordCountBoundedByTheBuffer) {
  dev().SetCapabilities(0x000B, Records(40));
  Knob inflated;
  inflated.opcode = 0x000B;
  inflated.patches = {{20, Le32(1000000)}};
  dev().AddKnob(inflated);
  EXPECT_EQ(norl_discover_caps(&hw_, 0x000B), NORL_SUCCESS);
  EXPECT_EQ(hw_.dev_caps.common_cap.max_mtu, 9000u);  // the 40th record
  EXPECT_EQ(Count(Log(), "dev cap: max_mtu = 9000\n"), 1);
}

// The per-function share is computed from the device's valid_functions, not from the number the
// function's own list reports. The device list must therefore be parsed before the function list.
NORL_TEST(NorlCommonTest, GuaranteedVsisSharedByTheValidFunctions) {
  std::vector<std::uint8_t> device;
  AddCap(device, 5, 0x10F);
  AddCap(device, 23, 500);
  dev().SetCapabilities(0x000B, device);
  std::vector<std::uint8_t> function;
  AddCap(function, 23, 99);
  dev().SetCapabilities(0x000A, function);
  ASSERT_EQ(norl_get_caps(&hw_), NORL_SUCCESS);
  // 0x10F has five bits set: 0 to 3 and 8. The count takes them all, whereas the share below
  // divides among the four low ones, 4 x 192 = 768.
  EXPECT_EQ(hw_.dev_caps.num_funcs, 5u);
  EXPECT_EQ(hw_.dev_caps.num_vsi_allocd_to_host, 500u);
  EXPECT_EQ(hw_.func_caps.guar_num_vsi, 192u);  // bit 8 is not a function of this device
  const std::string log = Log();
  EXPECT_EQ(Count(log, "func cap: guar_num_vsi (fw) = 99\n"), 1);
  EXPECT_EQ(Count(log, "func cap: guar_num_vsi = 192\n"), 1);
  // With no valid function there is nothing to divide by, and the share must become 0 instead of
  // dividing by zero.
  hw_.dev_caps.common_cap.valid_functions = 0;
  norl_parse_caps(&hw_, function.data(), 1, 0x000A);
  EXPECT_EQ(hw_.func_caps.guar_num_vsi, 0u);
}

// Packs one record per interesting capability into a single list and checks how number, logical id
// and physical id are each read.
TEST_F(NorlCommonTest, CapabilityTableSamples) {
  std::vector<std::uint8_t> records;
  // The physical id is the index and the number is the value. Index 11 is stored and 12 is
  // dropped; for id 98 below, 7 is stored and 8 is dropped.
  AddCap(records, 97, 1, 0, 11);
  AddCap(records, 97, 1, 0, 12);
  AddCap(records, 98, 1, 0, 8);
  AddCap(records, 98, 1, 0, 7);
  // A 64-bit value split over two fields: the number is the low half, the logical id the high
  // half.
  AddCap(records, 100, 0x89ABCDEF, 0x01234567);
  AddCap(records, 114, 0x104);
  // The low byte 0x9B holds two groups of four bits: 0xB gives owner 3 plus the owned bit for
  // timer 0, and 0x9 gives owner 1 plus the owned bit for timer 1. Bits 24 and 25 give ena and
  // tmr0_ena. The other two fields are the port and owner maps.
  AddCap(records, 70, 0x0300009B, 0x55, 0x66);
  // 5 sets bits 0 and 2, so the nvm and netlist updates are pending while orom, bit 1, is not.
  AddCap(records, 73, 0x5);
  AddCap(records, 24, 1, 0xF, 8);
  AddCap(records, 999, 1);
  norl_parse_caps(&hw_, records.data(), 10, 0x000B);
  const NORL_HW_COMMON_CAPS& caps = hw_.dev_caps.common_cap;
  EXPECT_EQ(caps.led[11], 1);
  EXPECT_EQ(caps.sdp[7], 1);
  EXPECT_EQ(caps.wr_csr_prot, 0x0123456789ABCDEFull);
  EXPECT_EQ(hw_.num_lports, 4);
  const NORL_TS_DEV_INFO& ts = hw_.dev_caps.ts_dev_info;
  EXPECT_EQ(ts.tmr0_owner, 3);
  EXPECT_EQ(ts.tmr0_owned, 1);
  EXPECT_EQ(ts.tmr1_owner, 1);
  EXPECT_EQ(ts.tmr1_owned, 1);
  EXPECT_EQ(ts.ena, 1);
  EXPECT_EQ(ts.tmr0_ena, 1);
  EXPECT_EQ(ts.tmr1_ena, 0);
  EXPECT_EQ(ts.ena_ports, 0x55u);
  EXPECT_EQ(ts.tmr_own_map, 0x66u);
  EXPECT_EQ(caps.ieee_1588, 1);
  EXPECT_EQ(caps.nvm_update_pending_nvm, 1);
  EXPECT_EQ(caps.nvm_update_pending_orom, 0);
  EXPECT_EQ(caps.nvm_update_pending_netlist, 1);
  EXPECT_EQ(caps.dcb, 1);
  EXPECT_EQ(caps.active_tc_bitmap, 0xFu);
  EXPECT_EQ(caps.maxtc, 8u);
  const std::string log = Log();
  EXPECT_EQ(Count(log, "dev cap: wr_csr_prot = 0x123456789ABCDEF\n"), 1);
  EXPECT_EQ(Count(log, "dev cap: update_pending: nvm netlist \n"), 1);
  // 999 is 0x3E7, and the 9 in brackets is the record's position counted from zero. An unknown id
  // is logged and does not fail the parse.
  EXPECT_EQ(Count(log, "dev cap: unknown capability[9]: 0x3e7\n"), 1);
  EXPECT_EQ(Count(log, "dev cap: led[11] = 1\n"), 1);
  // Counting the bare prefix shows that the index out of range left no log line either.
  EXPECT_EQ(Count(log, "dev cap: led["), 1);
  EXPECT_EQ(Count(log, "dev cap: sdp[7] = 1\n"), 1);
  EXPECT_EQ(Count(log, "dev cap: sdp["), 1);
  // The function's own reading of capability 70.
  std::vector<std::uint8_t> function;
  // The same id has another layout in the function list: here bits 16 to 18 hold clk_freq, 5, and
  // single bits hold the flags.
  AddCap(function, 70, 0x01150017);
  norl_parse_caps(&hw_, function.data(), 1, 0x000A);
  const NORL_TS_FUNC_INFO& fts = hw_.func_caps.ts_func_info;
  EXPECT_EQ(fts.src_tmr_owned, 1);
  EXPECT_EQ(fts.tmr_ena, 1);
  EXPECT_EQ(fts.tmr_index_owned, 1);
  EXPECT_EQ(fts.tmr_index_assoc, 1);
  EXPECT_EQ(fts.clk_freq, 5);
  EXPECT_EQ(fts.clk_src, 1);
  EXPECT_EQ(fts.ena, 1);
  EXPECT_EQ(hw_.func_caps.common_cap.ieee_1588, 1);
  norl_parse_caps(&hw_, function.data(), 1, 0x0009);
  EXPECT_EQ(Count(Log(), "wrong opcode\n"), 1);
}

// On the window path the firmware's error lands in last_csr_error, so the decision to retry has to
// look there. The 9 of the first refusal is still readable after the second attempt succeeded.
NORL_TEST(NorlCommonTest, CapabilityRetryThroughTheWindowReadsItsError) {
  UseWindow();
  dev().SetCapabilities(0x000A, Records(45));
  EXPECT_EQ(norl_discover_caps(&hw_, 0x000A), NORL_SUCCESS);
  EXPECT_EQ(hw_.last_csr_error, 9);
  ASSERT_EQ(CommandsOf(0x000A).size(), 2u);
  EXPECT_EQ(CommandsOf(0x000A)[1].path, kWindowPath);
}

NORL_TEST(NorlCommonTest, HardwareResourcesAllocatedAndFreed) {
  std::uint16_t ids[3] = {};
  // Asks for three elements of type 5; the ids array is filled from the answer.
  ASSERT_EQ(norl_alloc_hw_res(&hw_, 5, 3, true, ids), NORL_SUCCESS);
  // The ids are the ones the firmware handed out.
  EXPECT_EQ(dev().ElementsInUse(5), (std::vector<std::uint16_t>{ids[0], ids[1], ids[2]}));
  const SeenCommand& alloc = dev().Commands().back();
  EXPECT_EQ(alloc.desc.opcode, 0x0208);
  EXPECT_EQ(alloc.desc.flags, 0x3400);
  EXPECT_EQ(norl_desc_get16(&alloc.desc, 16), 1);
  // The request as sent: type 5 with bit 7 set, count 3, then three id slots still empty, 4 + 3 x
  // 2 = 10 bytes. Offset 16 of the descriptor says 1 here, but the free request below puts the
  // element count, 3, there and sends the type without bit 7.
  EXPECT_EQ(alloc.buffer, (std::vector<std::uint8_t>{0x85, 0, 3, 0, 0, 0, 0, 0, 0, 0}));
  ASSERT_EQ(norl_free_hw_res(&hw_, 5, 3, ids), NORL_SUCCESS);
  const SeenCommand& freed = dev().Commands().back();
  EXPECT_EQ(freed.desc.opcode, 0x0209);
  EXPECT_EQ(norl_desc_get16(&freed.desc, 16), 3);
  std::vector<std::uint8_t> expected = {5, 0, 3, 0};
  for (std::uint16_t id : ids) {
    expected.push_back(static_cast<std::uint8_t>(id));
    expected.push_back(static_cast<std::uint8_t>(id >> 8));
  }
  EXPECT_EQ(freed.buffer, expected);
  EXPECT_TRUE(dev().ElementsInUse(5).empty());
  std::uint8_t small[2] = {};
  // Two ids of two bytes each cannot fit in a 2-byte buffer, so the call is turned down as a bad
  // parameter.
  EXPECT_EQ(norl_aq_alloc_free_res(&hw_, 2, small, 2, 0x0208, nullptr), NORL_ERR_PARAM);
}

// The fake's own ids, at the offsets the answer gives them.
TEST_F(NorlCommonTest, AllocatedIdsTakenFromTheAnswer) {
  std::uint16_t ids[3] = {};
  ASSERT_EQ(norl_alloc_hw_res(&hw_, 5, 3, true, ids), NORL_SUCCESS);
  EXPECT_EQ(ids[0], 0x100);
  EXPECT_EQ(ids[2], 0x102);
  ASSERT_EQ(norl_free_hw_res(&hw_, 5, 3, ids), NORL_SUCCESS);
  // Ids 0x100 to 0x102 go back low byte first, after the type and the count.
  EXPECT_EQ(dev().Commands().back().buffer, (std::vector<std::uint8_t>{5, 0, 3, 0, 0, 1, 1, 1, 2, 1}));
}

NORL_TEST(NorlCommonTest, SidebandWriteAndRead) {
  ASSERT_EQ(norl_init_ctrlq(&hw_, NORL_CTL_Q_SB), NORL_SUCCESS);
  // The sideband targets answer only while their access enable reads 0xFF.
  norl_wr32(&hw_, 0x2300F0, 0xFF);
  // Target 2, register address 0x1234 with a zero high part, and the value 5.
  NORL_SBQ_MSG_INPUT write{2, NORL_SBQ_MSG_WRITE, 0x1234, 0, 5};
  ASSERT_EQ(norl_sbq_rw_reg(&hw_, &write), NORL_SUCCESS);
  const SeenCommand& sent = dev().Commands().back();
  EXPECT_EQ(sent.path, 0x22FC00u);
  EXPECT_EQ(sent.desc.opcode, 0x0C00);
  EXPECT_EQ(sent.desc.flags, 0x1400);
  EXPECT_EQ(norl_desc_get16(&sent.desc, 16), 16);
  // The target comes first, the address 0x1234 sits at byte 6 and the data 5 at byte 12. The
  // descriptor repeats the message length, 16, at offset 16.
  EXPECT_EQ(sent.buffer, (std::vector<std::uint8_t>{0x02, 0x00, 0x01, 0x40, 0x0F, 0x00, 0x34, 0x12,
                                                    0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00}));
  EXPECT_EQ(dev().SidebandRegister(2, 0x1234), 5u);

  // data starts as 0xFFFF so that the 5 read back can only come from the answer. A read request
  // carries no data word, which makes it 12 bytes instead of 16.
  NORL_SBQ_MSG_INPUT read{2, NORL_SBQ_MSG_READ, 0x1234, 0, 0xFFFF};
  ASSERT_EQ(norl_sbq_rw_reg(&hw_, &read), NORL_SUCCESS);
  EXPECT_EQ(read.data, 5u);
  EXPECT_EQ(dev().Commands().back().buffer.size(), 12u);
  EXPECT_EQ(norl_desc_get16(&dev().Commands().back().desc, 16), 12);

  Knob refuse;
  refuse.opcode = 0x0C00;
  refuse.return_code = 14;
  dev().AddKnob(refuse);
  // A marker value: a refused read must leave the caller's data as it was.
  read.data = 0xAAAA;
  EXPECT_EQ(norl_sbq_rw_reg(&hw_, &read), NORL_ERR_AQ_ERROR);
  EXPECT_EQ(read.data, 0xAAAAu);
}

// A write sends two address and value pairs in one descriptor, at offsets 16 to 31. A read sends
// two addresses too, but its second result pointer may be null; the first may not, even when the
// second is given.
NORL_TEST(NorlCommonTest, AlternateRamAndPfContext) {
  ASSERT_EQ(norl_aq_alternate_write(&hw_, 10, 0x1111, 11, 0x2222), NORL_SUCCESS);
  const NORL_AQ_DESC& w = dev().Commands().back().desc;
  EXPECT_EQ(norl_desc_get32(&w, 16), 10u);
  EXPECT_EQ(norl_desc_get32(&w, 20), 0x1111u);
  EXPECT_EQ(norl_desc_get32(&w, 24), 11u);
  EXPECT_EQ(norl_desc_get32(&w, 28), 0x2222u);
  std::uint32_t value = 0;
  ASSERT_EQ(norl_aq_alternate_read(&hw_, 10, &value, 11, nullptr), NORL_SUCCESS);
  EXPECT_EQ(value, 0x1111u);
  const NORL_AQ_DESC& r = dev().Commands().back().desc;
  EXPECT_EQ(r.opcode, 0x0902);
  EXPECT_EQ(norl_desc_get32(&r, 24), 11u);  // both addresses go out
  EXPECT_EQ(norl_aq_alternate_read(&hw_, 10, nullptr, 11, &value), NORL_ERR_PARAM);
  ASSERT_EQ(norl_aq_set_pf_context(&hw_, 6, nullptr), NORL_SUCCESS);
  EXPECT_EQ(dev().Commands().back().desc.opcode, 0x0004);
  EXPECT_EQ(norl_desc_get8(&dev().Commands().back().desc, 16), 6);
}

// The ids put into the hardware record and the type and flags expected afterwards.
struct MacCase {
  std::uint16_t vendor;
  std::uint16_t device;
  NORL_STATUS status;
  std::uint32_t mac_type;
  std::uint8_t slow;
  std::uint8_t switch_mode;
};

class NorlMacTypeTest : public NorlTest, public ::testing::WithParamInterface<MacCase> {};

TEST_P(NorlMacTypeTest, DeviceIdsGiveTypeAndFlags) {
  const MacCase& c = GetParam();
  hw_.vendor_id = c.vendor;
  hw_.device_id = c.device;
  // A marker no listed device yields. A foreign vendor must leave the 7 in place, while an
  // unlisted device of the right vendor turns it into 0.
  hw_.mac_type = 7;
  EXPECT_EQ(norl_set_mac_type(&hw_), c.status);
  EXPECT_EQ(hw_.mac_type, c.mac_type);
  EXPECT_EQ(hw_.slow_platform, c.slow);
  EXPECT_EQ(hw_.switch_mode, c.switch_mode);
  // The result line is logged on failure as well, with the type as it stands at that point.
  const std::string line = "found mac_type: " + std::to_string(c.mac_type) +
                           ", status: " + std::to_string(c.status) + "\n";
  EXPECT_EQ(Count(Log(), line), 1);
}

// The last two rows are the edge cases: an unlisted device id succeeds with type 0, and a listed
// device id under another vendor is not supported.
INSTANTIATE_TEST_SUITE_P(
    Ids, NorlMacTypeTest,
    ::testing::Values(MacCase{OXA_MAKER_VENDOR_ID, NORL_DEV_ID_TALVE_SFP, NORL_SUCCESS, 1, 1, 0},
                      MacCase{OXA_MAKER_VENDOR_ID, NORL_DEV_ID_SWITCH_BOARD, NORL_SUCCESS, 2, 0, 1},
                      MacCase{OXA_MAKER_VENDOR_ID, NORL_DEV_ID_SKERROW_SFP, NORL_SUCCESS, 3, 0, 0},
                      MacCase{OXA_MAKER_VENDOR_ID, NORL_DEV_ID_VARDE_SFP_B, NORL_SUCCESS, 3, 0, 0},
                      MacCase{OXA_MAKER_VENDOR_ID, 0x4A01, NORL_SUCCESS, 0, 0, 0},
                      MacCase{0x1234, NORL_DEV_ID_SKERROW_SFP, NORL_ERR_DEVICE_NOT_SUPPORTED, 7, 0, 0}));

// Goes through the whole id lists, where the cases above only sample them.
TEST(NorlMacTypeLists, EveryListedIdHasItsType) {
  auto check = [](const auto& ids, std::uint32_t type) {
    for (std::uint16_t id : ids) {
      // A fresh zeroed record for each id keeps a type from carrying over, so an id that is not
      // recognised shows up as type 0.
      NORL_HW hw{};
      hw.vendor_id = OXA_MAKER_VENDOR_ID;
      hw.device_id = id;
      EXPECT_EQ(norl_set_mac_type(&hw), NORL_SUCCESS);
      EXPECT_EQ(hw.mac_type, type) << std::hex << id;
    }
  };
  check(NORL_DEVICES_MAC_TYPE_1, 1);
  check(NORL_DEVICES_MAC_TYPE_2, 2);
  check(NORL_DEVICES_MAC_TYPE_3, 3);
}

}  // namespace
}  // namespace norl_test
