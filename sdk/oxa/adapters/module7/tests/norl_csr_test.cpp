// The register command window and the choice between it and the admin ring.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_common.h"
#include "sdk/oxa/adapters/module7/norl_controlq.h"
#include "sdk/oxa/adapters/module7/norl_nvm.h"
#include "sdk/oxa/adapters/module7/tests/norl_test_registers.h"
#include "sdk/oxa/adapters/module7/tests/norl_test_rig.h"

namespace norl_test {
namespace {

// Sends admin commands through the register command window of a fake device and checks what
// reached it: the register writes, the commands it received, the log lines and how often the
// module was acquired. The window fixture selects the window after the base set-up, and its
// helpers send a command with a buffer and filter the recorded writes. Time limits are compared
// exactly against the rig's clock, with knobs making the device answer late, in part or not at
// all. The area and reset fixtures extend the window fixture, while the route fixture starts from
// the plain rig because each of its cases selects the path itself.
class NorlWindowTest : public NorlTest {
 protected:
  void SetUp() override {
    NorlTest::SetUp();
    UseWindow();
  }
  // Writes the software made into the window's buffer registers.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> BufferWrites() {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> found;
    for (const auto& w : dev().Writes()) {
      // The range is half-open and 4096 bytes long, so it covers 1024 registers of four bytes and
      // leaves out the control register.
      if (w.first >= kWindowBuffer && w.first < kWindowBuffer + 4096) found.push_back(w);
    }
    return found;
  }
  bool WroteControl() {
    for (const auto& w : dev().Writes()) {
      if (w.first == kWindowControl) return true;
    }
    return false;
  }
  NORL_STATUS SendWithBuffer(std::uint16_t opcode, std::uint16_t flags, void* buffer,
                             std::uint16_t size) {
    NORL_AQ_DESC desc;
    norl_fill_dflt_direct_cmd_desc(&desc, opcode);
    // The caller's flags are added to those the default fill has set, so the fill must come first.
    desc.flags |= flags;
    return norl_aq_send_cmd(&hw_, &desc, buffer, size, nullptr);
  }
};

NORL_TEST(NorlWindowTest, FiveBytesGoOutAsEightPaddedWithFF) {
  std::uint8_t data[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(SendWithBuffer(0xFF11, NORL_AQ_FLAG_BUF | NORL_AQ_FLAG_RD, data, 5), NORL_SUCCESS);
  // Data goes out in little-endian 32-bit registers: bytes 1 to 4 become 0x04030201, and byte 5
  // sits lowest in the second register with three 0xFF bytes above it. The descriptor's length
  // stays 5, so the padding never counts as data.
  EXPECT_EQ(BufferWrites(), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                                {0x81000, 0x04030201}, {0x81004, 0xFFFFFF05}}));
  ASSERT_EQ(dev().Commands().size(), 1u);
  EXPECT_EQ(dev().Commands()[0].path, kWindowPath);
  EXPECT_EQ(dev().Commands()[0].desc.datalen, 5);
  EXPECT_EQ(dev().Commands()[0].buffer, (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(module_.acquired, 1);
  EXPECT_EQ(Count(Log(), "Entering norl_csr_send_cmd\n"), 1);
}

NORL_TEST(NorlWindowTest, BufferOf4096AcceptedAnd4097Refused) {
  std::vector<std::uint8_t> buffer(4097, 0x3C);
  EXPECT_EQ(SendWithBuffer(0xFF11, NORL_AQ_FLAG_BUF | NORL_AQ_FLAG_RD, buffer.data(), 4096),
            NORL_SUCCESS);
  // 4096 bytes at four per register make 1024 writes.
  EXPECT_EQ(BufferWrites().size(), 1024u);
  // The test passes only BUF and RD, so the LB flag seen here was added by the send path for the
  // large buffer.
  EXPECT_NE(dev().Commands()[0].desc.flags & NORL_AQ_FLAG_LB, 0);
  // Both records are emptied so that the checks after the refused send cannot see the accepted
  // one.
  dev().ClearWrites();
  dev().ClearCommands();
  EXPECT_EQ(SendWithBuffer(0xFF11, NORL_AQ_FLAG_BUF | NORL_AQ_FLAG_RD, buffer.data(), 4097),
            NORL_ERR_CSR);
  EXPECT_TRUE(dev().Writes().empty());
  EXPECT_TRUE(dev().Commands().empty());
  EXPECT_EQ(Count(Log(), "BufferSize is too big \n"), 1);
  // The count reaches 2 because the oversized command also acquires the module before its size is
  // refused.
  EXPECT_EQ(module_.acquired, 2);
}

NORL_TEST(NorlWindowTest, BufferWithoutTheFlagStaysHome) {
  std::uint8_t data[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  // Without the BUF flag the buffer is ignored: nothing is written to the window and the length
  // goes out as 0, although a size of 8 was passed.
  EXPECT_EQ(SendWithBuffer(0x0004, 0, data, sizeof(data)), NORL_SUCCESS);
  EXPECT_TRUE(BufferWrites().empty());
  EXPECT_EQ(dev().Commands()[0].desc.datalen, 0);
  // With the flag set, a null buffer is an argument error even though the size is valid.
  EXPECT_EQ(SendWithBuffer(0x0209, NORL_AQ_FLAG_BUF | NORL_AQ_FLAG_RD, nullptr, 8), NORL_ERR_PARAM);
  EXPECT_EQ(Count(Log(), "Error: Invalid argument Buff or BufferSize \n"), 1);
}

NORL_TEST(NorlWindowTest, AnswerReadBackIntoTheCallersSizeOnly) {
  for (std::uint32_t i = 0; i < 8; ++i) dev().SetShadowRamWord(10 + i, static_cast<std::uint16_t>(0x1100 + i));
  ASSERT_EQ(norl_acquire_nvm(&hw_, 1), NORL_SUCCESS);
  std::uint8_t data[8];
  // The fill value shows any byte written past the six requested. Six bytes span two registers, so
  // the last two bytes of the second one must not reach the caller.
  std::memset(data, 0xEE, sizeof(data));
  // Byte offset 20 is word 10, so six bytes return words 10 to 12, which hold 0x1100 to 0x1102,
  // low byte first.
  EXPECT_EQ(norl_aq_read_nvm(&hw_, 0, 20, 6, data, true, true, nullptr), NORL_SUCCESS);
  EXPECT_EQ((std::vector<std::uint8_t>(data, data + 8)),
            (std::vector<std::uint8_t>{0x00, 0x11, 0x01, 0x11, 0x02, 0x11, 0xEE, 0xEE}));
  EXPECT_TRUE(BufferWrites().empty());  // the firmware did not read the buffer
  norl_release_nvm(&hw_);
  EXPECT_FALSE(dev().HoldsResource(1));
}

NORL_TEST(NorlWindowTest, ShadowRamRunReadThroughTheWindow) {
  // The run ends at word 1000 + 3000 = 4000, inside the 4096 words set here.
  hw_.sr_size = 4096;
  for (std::uint32_t i = 0; i < 4096; ++i) dev().SetShadowRamWord(i, static_cast<std::uint16_t>(i * 7 + 3));
  ASSERT_EQ(norl_acquire_nvm(&hw_, NORL_RES_READ), NORL_SUCCESS);
  // Drops the command sent by the acquire, so that the count below starts with the reads.
  dev().ClearCommands();
  std::vector<std::uint16_t> data(3000, 0);
  std::uint16_t words = 3000;
  ASSERT_EQ(norl_read_sr_buf(&hw_, 1000, &words, data.data()), NORL_SUCCESS);
  norl_release_nvm(&hw_);
  EXPECT_EQ(words, 3000);
  ASSERT_EQ(dev().Commands().size(), 3u);  // two reads and the release
  // The run is split at word 2048: 1000 + 1048 = 2048, and the remaining 1952 words end at 4000.
  // The descriptor carries these lengths in bytes, 2096 and 3904.
  const std::uint16_t runs[2] = {1048, 1952};
  for (int i = 0; i < 2; ++i) {
    const SeenCommand& c = dev().Commands()[i];
    EXPECT_EQ(c.path, kWindowPath);
    EXPECT_EQ(c.desc.opcode, 0x0701);
    EXPECT_EQ(norl_desc_get16(&c.desc, 22), 2 * runs[i]);
    // Only the read that finishes the run has this byte set.
    EXPECT_EQ(norl_desc_get8(&c.desc, 19), i == 1 ? 0x01 : 0x00);
  }
  for (std::uint32_t i = 0; i < 3000; ++i) {
    ASSERT_EQ(data[i], static_cast<std::uint16_t>((1000 + i) * 7 + 3)) << i;
  }
  // One acquisition per command: the NVM acquire, two reads and the NVM release.
  EXPECT_EQ(module_.acquired, 4);
}

// How the fake places its answer in the window, how long the second area lags behind, and the time
// the caller should spend waiting.
struct AreaCase {
  WindowAnswer kind;
  std::uint32_t second_delay_ms;
  std::uint64_t elapsed_ms;
};

class NorlWindowAreaTest : public NorlWindowTest, public ::testing::WithParamInterface<AreaCase> {};

TEST_P(NorlWindowAreaTest, AnswerTakenFromTheFinalArea) {
  const AreaCase& c = GetParam();
  // Stores the two values while the device still answers normally; the knob added afterwards
  // shapes only the read.
  ASSERT_EQ(norl_aq_alternate_write(&hw_, 7, 0x12345678, 8, 0x9ABCDEF0), NORL_SUCCESS);
  Knob area;
  area.opcode = 0x0902;
  area.window = c.kind;
  area.second_delay_ms = c.second_delay_ms;
  dev().AddKnob(area);
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  const std::uint64_t start = NowUs();
  EXPECT_EQ(norl_aq_alternate_read(&hw_, 7, &first, 8, &second), NORL_SUCCESS);
  EXPECT_EQ(first, 0x12345678u);
  EXPECT_EQ(second, 0x9ABCDEF0u);
  EXPECT_EQ((NowUs() - start) / 1000, c.elapsed_ms);
}

// The 30-second case outlasts the 25-second limit for a silent device, so it passes only if a
// first-area answer starts a longer wait for the final one.
NORL_INSTANTIATE(Areas, NorlWindowAreaTest,
                         ::testing::Values(AreaCase{WindowAnswer::kFirstArea, 0, 0},
                                           AreaCase{WindowAnswer::kBothAreas, 0, 0},
                                           AreaCase{WindowAnswer::kFirstThenSecond, 30000, 30000}));

NORL_TEST(NorlWindowTest, SilenceGivesTimeoutAfter25Seconds) {
  Knob silent;
  silent.no_answer = true;
  dev().AddKnob(silent);
  const std::uint64_t start = NowUs();
  EXPECT_EQ(norl_aq_set_pf_context(&hw_, 1, nullptr), NORL_ERR_AQ_TIMEOUT);
  // With no answer in either area the wait ends at 25 seconds, not at the 80 seconds that follow a
  // first answer.
  EXPECT_EQ(NowUs() - start, 25000000u);
  EXPECT_EQ(Count(Log(), "Error: AQ 0x4 Command Timeout \n"), 1);
}

NORL_TEST(NorlWindowTest, FirstAreaAnswerAloneTimesOutAfter80Seconds) {
  Knob half;
  half.opcode = 0x0004;
  half.window = WindowAnswer::kFirstThenSecond;
  half.no_second = true;
  dev().AddKnob(half);
  const std::uint64_t start = NowUs();
  EXPECT_EQ(norl_aq_set_pf_context(&hw_, 1, nullptr), NORL_ERR_AQ_TIMEOUT);
  EXPECT_EQ(NowUs() - start, 80000000u);
  EXPECT_EQ(Count(Log(), "Error: AQ 0x4 Command Timeout \n"), 1);
  EXPECT_EQ(module_.acquired, 1);
}

// The first answer itself late: the 80 s count from it (a delay the fake alone puts there).
TEST_F(NorlWindowTest, FirstAreaWithoutFinalAnswerWaits80SecondsMore) {
  Knob half;
  half.opcode = 0x0004;
  half.window = WindowAnswer::kFirstThenSecond;
  half.no_second = true;
  half.delay_ms = 5;
  dev().AddKnob(half);
  const std::uint64_t start = NowUs();
  EXPECT_EQ(norl_aq_set_pf_context(&hw_, 1, nullptr), NORL_ERR_AQ_TIMEOUT);
  // The 5 ms before the first answer is added to the 80 seconds, not taken out of them.
  EXPECT_EQ(NowUs() - start, 5000u + 80000000u);
}

NORL_TEST(NorlWindowTest, WrongOpcodeAndFirmwareErrorsFail) {
  Knob other;
  other.opcode = 0x0004;
  // Overwrites the two bytes at offset 2 of the answer, turning opcode 0x0004 into 0x0005.
  other.patches = {{2, {0x05, 0x00}}};
  // The knob serves one command, leaving the next one to the refusing knob below.
  other.times = 1;
  dev().AddKnob(other);
  EXPECT_EQ(norl_aq_set_pf_context(&hw_, 1, nullptr), NORL_ERR_AQ_ERROR);
  // A mismatched opcode is not a firmware return code, so the stored error stays 0; the refusal
  // below stores its 0x1E.
  EXPECT_EQ(hw_.last_csr_error, 0);
  EXPECT_EQ(Count(Log(), "Error: AQ cmd failed because of bad opcode was returned\n"), 1);
  Knob refused;
  refused.opcode = 0x0004;
  refused.return_code = 0x1E;
  dev().AddKnob(refused);
  EXPECT_EQ(norl_aq_set_pf_context(&hw_, 1, nullptr), NORL_ERR_AQ_ERROR);
  EXPECT_EQ(hw_.last_csr_error, 0x1E);
  EXPECT_EQ(Count(Log(), "Error: AQ cmd failed with error 1e \n"), 1);
  EXPECT_EQ(module_.acquired, 2);
}

NORL_TEST(NorlWindowTest, PendingOrDisabledWindowSendsNothing) {
  // A control value of 0x2 marks a command still pending, which gives the in-use error. The
  // control register is then cleared so that the second call gets as far as the enable check.
  dev().SetRegister(kWindowControl, 0x2);
  EXPECT_EQ(norl_aq_set_pf_context(&hw_, 1, nullptr), NORL_ERR_IN_USE);
  dev().SetRegister(kWindowControl, 0);
  dev().SetRegister(0x82044, 0);
  EXPECT_EQ(norl_aq_set_pf_context(&hw_, 1, nullptr), NORL_ERR_CSR);
  EXPECT_TRUE(dev().Writes().empty());
  EXPECT_TRUE(dev().Commands().empty());
  EXPECT_EQ(Count(Log(), "CSR mechanism is not enabled \n"), 1);
  EXPECT_EQ(module_.acquired, 2);
}

NORL_TEST(NorlWindowTest, ToolsQueueRefusedTouchesNothing) {
  module_.acquire_result = 0xC86A2014;
  EXPECT_EQ(norl_aq_set_pf_context(&hw_, 1, nullptr), NORL_ERR_AQ_ERROR);
  EXPECT_TRUE(dev().Writes().empty());
  // A failed acquire must not be followed by a release.
  EXPECT_EQ(module_.released, 0);
  const std::string log = Log();
  EXPECT_EQ(Count(log, "Unable to acquire Tools Q\n"), 1);
  EXPECT_EQ(Count(log, "Error: CSR mechanism failed with OxaStatus c86a2014 \n"), 1);
}

NORL_TEST(NorlWindowTest, FailedReleaseFailsTheCommand) {
  module_.release_result = 0xC86A0A03;
  EXPECT_EQ(norl_aq_set_pf_context(&hw_, 1, nullptr), NORL_ERR_AQ_ERROR);
  // The device did receive the command; the error comes from the release alone, so a failed call
  // does not prove that nothing was sent.
  EXPECT_EQ(dev().Commands().size(), 1u);
  EXPECT_EQ(module_.released, 1);
  const std::string log = Log();
  EXPECT_EQ(Count(log, "Unable to release Tools Q\n"), 1);
  EXPECT_EQ(Count(log, "Error: CSR mechanism failed with OxaStatus c86a0a03 \n"), 1);
}

// One update with the reset kind it should leave in the module; a null line means no reset may be
// logged.
struct ResetCase {
  std::uint16_t module_id;
  bool last_command;
  std::uint32_t kind;
  const char* line;
};

class NorlRequiredResetTest : public NorlWindowTest, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(NorlRequiredResetTest, UpdateOfTheNvmModuleNamesItsReset) {
  const ResetCase& c = GetParam();
  dev().SetNvmModulePointer(0x0B);
  Knob accepted;
  accepted.opcode = 0x0703;
  accepted.return_code = 0;
  dev().AddKnob(accepted);
  std::uint8_t data[4] = {};
  EXPECT_EQ(norl_aq_update_nvm(&hw_, c.module_id, 0, 4, data, c.last_command, false, 0, nullptr),
            NORL_SUCCESS);
  EXPECT_EQ(module_.required_reset, c.kind);
  if (c.line != nullptr) {
    EXPECT_EQ(Count(Log(), c.line), 1);
  } else {
    // Counts only the common prefix, so a line naming any reset type would fail the case.
    EXPECT_EQ(Count(Log(), "Required reset type"), 0);
  }
}

// The pointer is set to module 0x0B, so only the last command of an update to that module asks for
// a reset. An earlier command, or a last one for module 0x0C, leaves the kind at 0.
NORL_INSTANTIATE(Kinds, NorlRequiredResetTest,
                         ::testing::Values(ResetCase{0x0B, false, 0, nullptr},
                                           ResetCase{0x0B, true, 2, "Required reset type: PERST\n"},
                                           ResetCase{0x0C, true, 0, nullptr}));

struct RouteCase {
  std::uint8_t tools;
  std::uint8_t revision;
  BOOLEAN base_driver;
  std::uint32_t path;
};

class NorlRouteTest : public NorlTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(NorlRouteTest, CommandsTakeTheWindowOrTheRing) {
  const RouteCase& c = GetParam();
  hw_.tools_q_mode = c.tools;
  hw_.revision_id = c.revision;
  module_.base_driver_mode = c.base_driver;
  OpenAdminQueue();
  EXPECT_EQ(norl_aq_set_pf_context(&hw_, 3, nullptr), NORL_SUCCESS);
  ASSERT_EQ(dev().Commands().size(), 1u);
  EXPECT_EQ(dev().Commands()[0].path, c.path);
  // The argument 3 arrives at the same descriptor offset whichever path carried it.
  EXPECT_EQ(norl_desc_get8(&dev().Commands()[0].desc, 16), 3);
}

// With tools mode 1, either revision 1 or base driver mode is enough to select the window; with
// neither, the command goes to the ring at 0x80040. Tools mode 0 uses the ring at 0x80000 even
// when both other conditions hold.
NORL_INSTANTIATE(Paths, NorlRouteTest,
                         ::testing::Values(RouteCase{1, 1, FALSE, kWindowPath},
                                           RouteCase{1, 0, TRUE, kWindowPath},
                                           RouteCase{1, 0, FALSE, 0x80040},
                                           RouteCase{0, 1, TRUE, 0x80000}));

}  // namespace
}  // namespace norl_test
