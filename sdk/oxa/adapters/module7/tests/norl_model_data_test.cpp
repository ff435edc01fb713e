// The hardware code on what the simulated controller holds of its own: the
// factory NVM image, the default capability lists, resources another agent
// holds or a finished configuration, read-only words, the firmware's events
// and faults of its own kinds. Both sides were written separately; here
// each has to make sense of the other's data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_common.h"
#include "sdk/oxa/adapters/module7/norl_controlq.h"
#include "sdk/oxa/adapters/module7/norl_i_status.h"
#include "sdk/oxa/adapters/module7/norl_nvm.h"
#include "sdk/oxa/adapters/module7/norl_osdep.h"
#include "sdk/oxa/adapters/module7/tests/norl_model_device.h"
#include "sdk/oxa/adapters/module7/tests/norl_test_rig.h"
#include "sim/devices/norl_model.h"

namespace norl_test {
namespace {

// Runs the driver code against the simulated controller with the admin queue open and the NVM set
// up, so tests can take the NVM lock and issue commands at once. What the driver stores or returns
// is then compared with the state the controller keeps itself.
class NorlModelDataTest : public NorlTest {
 protected:
  void SetUp() override {
    NorlTest::SetUp();
    OpenAdminQueue();
    ASSERT_EQ(norl_init_nvm(&hw_), NORL_SUCCESS);
  }
  // The cast is unchecked: it holds as long as the tests on this fixture run on a ModelDevice,
  // which is what gives access to the firmware, NVM and event controls.
  sim::NorlModel& model() { return static_cast<ModelDevice&>(dev()).model(); }
};

using NorlModelBringUpTest = NorlTest;

// The road an open takes, on the controller as it comes, and back.
NORL_MODEL_TEST(NorlModelBringUpTest, QueuesVersionsNvmAndCapabilitiesThenShutDown) {
  // This test uses the plain fixture because creating the queues is itself under test, so the
  // accessor of the other fixture is not available.
  sim::NorlModel& model = static_cast<ModelDevice&>(dev()).model();
  const sim::NorlFirmwareConfig& fw = model.firmware().config();
  ASSERT_EQ(norl_create_control_queues(&hw_), NORL_SUCCESS);
  EXPECT_EQ(hw_.fw_build, fw.fw_build);
  EXPECT_EQ(hw_.fw_maj_ver, fw.fw_major);
  EXPECT_EQ(hw_.fw_min_ver, fw.fw_minor);
  EXPECT_EQ(hw_.api_maj_ver, fw.api_major);
  EXPECT_EQ(hw_.api_min_ver, fw.api_minor);
  EXPECT_TRUE(norl_check_fw_api_version(&hw_));
  ASSERT_EQ(norl_init_nvm(&hw_), NORL_SUCCESS);
  EXPECT_EQ(hw_.sr_size, 4096u);
  ASSERT_EQ(norl_get_caps(&hw_), NORL_SUCCESS);
  // The sideband targets answer once the function has opened them.
  norl_wr32(&hw_, 0x2300F0, 0xFF);
  // The address is given in two parts, low 16 bits and then the upper part: 0x2000 and 1 make
  // 0x12000, the register looked up in the model below.
  NORL_SBQ_MSG_INPUT write{4, NORL_SBQ_MSG_WRITE, 0x2000, 1, 0xFEED};
  ASSERT_EQ(norl_sbq_rw_reg(&hw_, &write), NORL_SUCCESS);
  NORL_SBQ_MSG_INPUT read{4, NORL_SBQ_MSG_READ, 0x2000, 1, 0};
  ASSERT_EQ(norl_sbq_rw_reg(&hw_, &read), NORL_SUCCESS);
  EXPECT_EQ(read.data, 0xFEEDu);
  // Reading the model directly shows that the value reached the target; a write and a read that
  // shared the same wrong address would still agree with each other.
  EXPECT_EQ(model.firmware().sideband_register(4, 0x12000), 0xFEEDu);
  norl_destroy_control_queues(&hw_);
  EXPECT_EQ(model.firmware().queue_shutdowns(sim::kNorlPfSet), 1u);
  EXPECT_EQ(hw_.adminq.sq.count, 0);
  EXPECT_EQ(hw_.sbq.rq.count, 0);
  // After the shutdown these registers must read zero, and the ring counts above must be zero too,
  // so neither side still treats the queues as live.
  for (std::uint32_t reg : {0x80000u, 0x80200u, 0x80280u, 0x22FC00u, 0x22FD00u, 0x22FF80u}) {
    EXPECT_EQ(dev().Register(reg), 0u) << std::hex << reg;
  }
}

// The software sum is called without holding the NVM lock, while the firmware's own check is made
// here between acquire and release. Resource 1 must be free at the end, or later users of the NVM
// would have to wait.
NORL_MODEL_TEST(NorlModelDataTest, FactoryShadowRamChecksumAgrees) {
  EXPECT_EQ(hw_.sr_size, 4096u);
  std::uint16_t checksum = 0;
  EXPECT_EQ(norl_validate_sr_checksum(&hw_, &checksum), NORL_SUCCESS);
  EXPECT_EQ(checksum, dev().ShadowRamWord(0x3F));
  ASSERT_EQ(norl_acquire_nvm(&hw_, NORL_RES_READ), NORL_SUCCESS);
  EXPECT_EQ(norl_nvm_validate_checksum(&hw_), NORL_SUCCESS);
  norl_release_nvm(&hw_);
  EXPECT_FALSE(dev().HoldsResource(1));
}

NORL_MODEL_TEST(NorlModelDataTest, ChecksumTheFirmwareRecalculatedSatisfiesTheSoftware) {
  const std::uint16_t before = dev().ShadowRamWord(0x3F);
  ASSERT_EQ(norl_acquire_nvm(&hw_, NORL_RES_WRITE), NORL_SUCCESS);
  const std::uint16_t words[3] = {0x1234, 0x5678, 0x9ABC};
  ASSERT_EQ(__norl_write_sr_buf(&hw_, 0x200, 3, words), NORL_SUCCESS);
  // The three new words make the stored checksum stale, so a plain verification has to fail first.
  // The call with true then has the firmware store a new one, which the driver's own sum must
  // accept.
  EXPECT_EQ(norl_aq_nvm_checksum(&hw_, false, nullptr), NORL_ERR_NVM_CHECKSUM);
  ASSERT_EQ(norl_aq_nvm_checksum(&hw_, true, nullptr), NORL_SUCCESS);
  norl_release_nvm(&hw_);
  EXPECT_NE(dev().ShadowRamWord(0x3F), before);
  std::uint16_t checksum = 0;
  EXPECT_EQ(norl_validate_sr_checksum(&hw_, &checksum), NORL_SUCCESS);
  EXPECT_EQ(checksum, dev().ShadowRamWord(0x3F));
}

NORL_MODEL_TEST(NorlModelDataTest, FactoryPartNumberFoundBehindTheMacAddresses) {
  std::uint16_t tlv = 0;
  std::uint16_t length = 0;
  ASSERT_EQ(norl_get_pfa_module_tlv(&hw_, &tlv, &length, 0x16), NORL_SUCCESS);
  const std::string expected = sim::NorlImageOptions{}.pba;
  // The length is in words: the text rounded up to whole words, plus one word more. Ten characters
  // give 5 + 1 = 6, eleven give 6 + 1 = 7.
  EXPECT_EQ(length, (expected.size() + 1) / 2 + 1);
  // The buffer is filled with a non-zero byte because the text is read back up to its first zero;
  // a missing terminator would let filler into the comparison.
  std::vector<std::uint8_t> text(64, 0xEE);
  ASSERT_EQ(norl_read_pba_string(&hw_, text.data(), 64), NORL_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.data())), expected);
  EXPECT_FALSE(dev().HoldsResource(1));
}

std::uint32_t NumberOf(const std::vector<sim::NorlCapability>& list, std::uint16_t id) {
  for (const sim::NorlCapability& c : list) {
    if (c.id == id) return c.number;
  }
  // Fatal assertions cannot be used in a function that returns a value, so a missing entry is
  // recorded as a failure and 0 is returned for the caller to go on with.
  ADD_FAILURE() << "no capability " << id;
  return 0;
}

// Expected values come partly from the model's own configuration and partly as literals. The
// literals have to be changed by hand when the model's defaults change. The mask 0x0F has four
// bits set, which matches the four functions counted.
NORL_MODEL_TEST(NorlModelDataTest, DefaultCapabilitiesStoredWhereTheCodeReadsThem) {
  const sim::NorlFirmwareConfig& fw = model().firmware().config();
  ASSERT_EQ(norl_get_caps(&hw_), NORL_SUCCESS);
  EXPECT_EQ(hw_.dev_caps.common_cap.valid_functions, 0x0Fu);
  EXPECT_EQ(hw_.dev_caps.num_funcs, 4u);
  EXPECT_EQ(hw_.dev_caps.num_vsi_allocd_to_host, NumberOf(fw.device_capabilities, 23));
  EXPECT_EQ(hw_.func_caps.guar_num_vsi, 192u);
  EXPECT_EQ(hw_.num_lports, NumberOf(fw.device_capabilities, 114));
  EXPECT_EQ(hw_.dev_caps.common_cap.max_mtu, NumberOf(fw.device_capabilities, 71));
  EXPECT_EQ(hw_.dev_caps.common_cap.num_rxq, NumberOf(fw.device_capabilities, 65));
  EXPECT_EQ(hw_.func_caps.common_cap.num_rxq, NumberOf(fw.function_capabilities, 65));
  EXPECT_EQ(hw_.func_caps.common_cap.num_msix_vectors, NumberOf(fw.function_capabilities, 67));
  EXPECT_EQ(hw_.dev_caps.common_cap.rss_table_entry_width, 8u);
  EXPECT_EQ(hw_.dev_caps.common_cap.maxtc, 8u);
  EXPECT_EQ(hw_.dev_caps.common_cap.led[1], 1);
  EXPECT_EQ(hw_.dev_caps.common_cap.sdp[0], 1);
  EXPECT_EQ(hw_.dev_caps.ts_dev_info.ena, 1);
  EXPECT_EQ(hw_.dev_caps.ts_dev_info.tmr0_owner, 3);
  // Finds default entries that the driver's parser does not recognise, which would otherwise pass
  // silently.
  EXPECT_EQ(Count(Log(), "unknown capability"), 0);
}

NORL_MODEL_TEST(NorlModelDataTest, LockHeldElsewhereIsWaitedForWithinItsTime) {
  model().firmware().HoldResourceForeign(4, sim::kNorlAccessWrite, 35'000'000);
  // A single request does not wait: it fails and replaces the 60000 passed in with the time the
  // holder has left, 35 ms for the 35,000,000 ns set above.
  std::uint32_t timeout = 60000;
  EXPECT_EQ(norl_aq_req_res(&hw_, 4, NORL_RES_WRITE, 0, &timeout, nullptr), NORL_ERR_AQ_ERROR);
  EXPECT_EQ(timeout, 35u);
  const std::uint64_t start = NowUs();
  EXPECT_EQ(norl_acquire_res(&hw_, 4, NORL_RES_WRITE, 60000), NORL_SUCCESS);
  // The holder's time ends at 35 ms, between two requests, so the one at 30 ms still fails and the
  // one at 40 ms succeeds.
  EXPECT_EQ(NowUs() - start, 40000u);  // asked at 0, 10, 20, 30 and 40 ms
  EXPECT_TRUE(dev().HoldsResource(4));
  norl_release_res(&hw_, 4);
  EXPECT_FALSE(dev().HoldsResource(4));
}

NORL_MODEL_TEST(NorlModelDataTest, FinishedConfigurationIsNoWork) {
  model().firmware().config().global_config_done = true;
  // This status is not a lock: the resource is not held afterwards, so a caller must not go on to
  // release it.
  EXPECT_EQ(norl_acquire_res(&hw_, 4, NORL_RES_WRITE, 60000), NORL_ERR_AQ_NO_WORK);
  EXPECT_EQ(Count(Log(), "resource indicates no work to do.\n"), 1);
  EXPECT_FALSE(dev().HoldsResource(4));
}

NORL_MODEL_TEST(NorlModelDataTest, ReadOnlyWordRefusedWithTheFirmwaresCode) {
  model().nvm().SetReadOnlyWords({{0x30, 0x31}});
  ASSERT_EQ(norl_acquire_nvm(&hw_, NORL_RES_WRITE), NORL_SUCCESS);
  // The old value is kept to show that a refused write of two words leaves the second one
  // unchanged as well.
  const std::uint16_t before = dev().ShadowRamWord(0x31);
  const std::uint16_t words[2] = {0xAAAA, 0xBBBB};
  EXPECT_EQ(__norl_write_sr_buf(&hw_, 0x30, 2, words), NORL_ERR_AQ_ERROR);
  EXPECT_STREQ(_OxaNorlGetLastAqErrorString(hw_.back), "Operation not permitted");
  EXPECT_EQ(dev().ShadowRamWord(0x31), before);
  // The failed write does not give the lock back, so it is released here as after a success.
  norl_release_nvm(&hw_);
}

NORL_MODEL_TEST(NorlModelDataTest, UpdateCompletionEventTaken) {
  ASSERT_EQ(norl_acquire_nvm(&hw_, NORL_RES_WRITE), NORL_SUCCESS);
  const std::uint16_t word = 0x4321;
  ASSERT_EQ(__norl_write_sr_word(&hw_, 0x300, &word), NORL_SUCCESS);
  norl_release_nvm(&hw_);
  NORL_RQ_EVENT_INFO event{};
  // Starts at a value the queue would not report, so the zero below proves that the count was
  // written.
  std::uint16_t pending = 99;
  ASSERT_EQ(norl_clean_rq_elem(&hw_, &hw_.adminq, &event, &pending), NORL_SUCCESS);
  EXPECT_EQ(event.desc.opcode, 0x0703);
  // Word 0x300 is byte 0x300 * 2 = 0x600, and the single word written gives a length of 2 bytes.
  EXPECT_EQ(norl_desc_get16(&event.desc, 16), 0x600);  // the command's byte offset
  EXPECT_EQ(norl_desc_get16(&event.desc, 22), 2);
  EXPECT_EQ(event.msg_len, 0);
  EXPECT_EQ(pending, 0);
  EXPECT_EQ(norl_clean_rq_elem(&hw_, &hw_.adminq, &event, &pending), NORL_ERR_AQ_NO_WORK);
}

// More events than the ring has slots: the firmware keeps the rest until
// slots come back, and every one arrives once and in order.
NORL_MODEL_TEST(NorlModelDataTest, EventsBeyondTheRingArriveInOrder) {
  for (std::uint16_t i = 0; i < 40; ++i) {
    sim::NorlEvent e;
    e.descriptor[2] = static_cast<std::uint8_t>(0x10 + i);
    // Event i carries i + 1 bytes of value i, so its length, content and opcode all tell which one
    // it is. The longest has 40 bytes and fits the 64-byte buffer.
    e.data = std::vector<std::uint8_t>(i + 1u, static_cast<std::uint8_t>(i));
    model().PostEvent(std::move(e));
  }
  std::vector<std::uint8_t> message(64, 0);
  std::uint16_t taken = 0;
  for (;;) {
    // The event record is made anew for each call, so the lengths reported for one event cannot
    // limit the next.
    NORL_RQ_EVENT_INFO event{};
    event.msg_buf = message.data();
    event.buf_len = static_cast<std::uint16_t>(message.size());
    std::uint16_t pending = 0;
    const NORL_STATUS status = norl_clean_rq_elem(&hw_, &hw_.adminq, &event, &pending);
    // An empty queue is the normal way out; another error ends the test at the assertion, so the
    // loop cannot spin on a failing queue.
    if (status == NORL_ERR_AQ_NO_WORK) break;
    ASSERT_EQ(status, NORL_SUCCESS);
    EXPECT_EQ(event.desc.opcode, 0x10 + taken);
    EXPECT_EQ(event.msg_len, taken + 1);
    // This index lies just past the previous, shorter message, so from the second event on a stale
    // buffer would not pass.
    EXPECT_EQ(message[taken], taken);
    EXPECT_LT(pending, 32);
    ++taken;
  }
  EXPECT_EQ(taken, 40);
}

// The firmware answers and then puts its head past the ring.
NORL_MODEL_TEST(NorlModelDataTest, HeadThrownBeyondTheRingEndsTheRing) {
  sim::NorlFault fault;
  fault.kind = sim::NorlFault::Kind::kHeadBeyond;
  fault.opcode = 0x0004;
  model().firmware().AddFault(fault);
  // The command was carried out, as the count of 1 at the end shows, but the driver cannot tell
  // this from a head outside the ring and reports a timeout.
  EXPECT_EQ(norl_aq_set_pf_context(&hw_, 2, nullptr), NORL_ERR_AQ_TIMEOUT);
  // Nothing is reclaimed: of 32 slots one is still taken by the command and one is kept empty,
  // which leaves 30.
  EXPECT_EQ(norl_clean_sq(&hw_, &hw_.adminq), 30);
  EXPECT_EQ(hw_.adminq.sq.next_to_clean, 0);
  // With the head still out of range the next command is refused before it reaches the firmware,
  // so the processed count stays at 1.
  EXPECT_EQ(norl_aq_set_pf_context(&hw_, 2, nullptr), NORL_ERR_AQ_FULL);
  EXPECT_EQ(Count(Log(), "head overrun at 32 in the Control Send Queue ring\n"), 1);
  EXPECT_EQ(model().commands_processed(sim::kNorlPfSet), 1u);
}

}  // namespace
}  // namespace norl_test
