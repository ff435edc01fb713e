// The stamped line of the debug print: the prefix digits and the message
// of a "%s" format, which is copied rather than formatted, match what the
// formatter gives, on the debugger output and in the log file alike.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "sdk/oxa/src/winnt_wdm/library/tests/read_file.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sim/clock.h"
#include "sim/temp_machine.h"

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

class DebugLine : public ::testing::Test {
 protected:
  void SetUp() override {
    _OxaResetDebugState();
    sim::set_ns(0);
    setenv("TORQ_DEBUGGER_OUTPUT", "stderr", 1);
    folder_ = sim::MakeTempDirectory("oxa-debug-line-");
  }
  void TearDown() override {
    _OxaResetDebugState();
    unsetenv("TORQ_DEBUGGER_OUTPUT");
    std::filesystem::remove_all(folder_);
  }
  std::filesystem::path folder_;
};

TEST_F(DebugLine, PrefixHasEveryHexDigitInLowerCaseAndFiveMillisecondDigits) {
  OxaSetDebugPrintMask(0xFFFFFFFFu);
  sim::set_ns(3'000'000'000);
  CaptureStderr();
  OxaDebugPrint(0xABCDEF09u, "a\n");
  sim::advance_ns(65'535'000'000);
  OxaDebugPrint(0x12345678u, "b\n");
  sim::advance_ns(1'000'000'000 - 7'000'000);
  OxaDebugPrint(0x00000010u, "c\n");
  EXPECT_EQ(GetCapturedStderr(),
            "abcdef09:00000: a\n"
            "12345678:65535: b\n"
            "00000010:00992: c\n");
}

// A "%s" message reads as the same text through any other format: cut to
// 499 characters, "(null)" for a null pointer, nothing after an empty one.
TEST_F(DebugLine, PlainTextMessageMatchesTheFormattedOne) {
  OxaSetDebugPrintMask(0x2);
  const std::string long_text(600, 'q');
  const char* const texts[] = {"short line\n", "", long_text.c_str(), nullptr};
  for (const char* text : texts) {
    SCOPED_TRACE(text == nullptr ? "null" : std::to_string(std::string(text).size()));
    CaptureStderr();
    OxaDebugPrint(0x2, "%s", text);
    const std::string plain = GetCapturedStderr();
    CaptureStderr();
    OxaDebugPrint(0x2, "%s%s", text, "");
    EXPECT_EQ(plain, GetCapturedStderr());
  }
  CaptureStderr();
  OxaDebugPrint(0x2, "%s", texts[3]);
  OxaDebugPrint(0x2, "%s", long_text.c_str());
  EXPECT_EQ(GetCapturedStderr(), "00000002:00000: (null)00000002:00000: " + std::string(499, 'q'));
}

// The log file gets whole lines, the SDK log the same ones.
TEST_F(DebugLine, LogFileHoldsTheLinesAsWritten) {
  const std::filesystem::path log = folder_ / "tool.log";
  ASSERT_EQ(OxaOpenDebugLogFile(log.string().c_str()), 0u);
  OxaSetDebugPrintMask(0x40);
  const std::string long_text(520, 'z');
  OxaDebugPrint(0x40, "%s", "one\n");
  OxaDebugPrint(0x40, "two %d\n", 2);
  OxaDebugPrint(0x40, "%s", long_text.c_str());
  ASSERT_EQ(OxaCloseDebugLogFile(), 0u);
  const std::string text = ReadFile(log);
  const std::string expected = "00000040:00000: one\n00000040:00000: two 2\n00000040:00000: " +
                               std::string(499, 'z') + "-------------Closing debuglog file-------------\n";
  ASSERT_GE(text.size(), expected.size());
  EXPECT_EQ(text.substr(text.size() - expected.size()), expected);
}

// By default a line is in the file as soon as it is written (the log shows
// everything up to a crash), and a reset brings that back; without the
// flush the closed file holds the same lines.
TEST_F(DebugLine, EachLineReachesTheFileAtOnceUnlessTheFlushIsOff) {
  const std::filesystem::path flushed = folder_ / "flushed.log";
  const std::filesystem::path buffered = folder_ / "buffered.log";
  std::string closed[2];
  for (const bool flush : {true, false}) {
    _OxaResetDebugState();
    if (!flush) _OxaSetDebugLogLineFlush(FALSE);
    const std::filesystem::path& log = flush ? flushed : buffered;
    ASSERT_EQ(OxaOpenDebugLogFile(log.string().c_str()), 0u);
    OxaSetDebugPrintMask(0x40);
    OxaDebugPrint(0x40, "%s", "first\n");
    if (flush) EXPECT_TRUE(ReadFile(log).ends_with("00000040:00000: first\n"));
    OxaDebugPrint(0x40, "second %u\n", 2u);
    if (flush) EXPECT_TRUE(ReadFile(log).ends_with("00000040:00000: first\n00000040:00000: second 2\n"));
    ASSERT_EQ(OxaCloseDebugLogFile(), 0u);
    closed[flush ? 0 : 1] = ReadFile(log);
  }
  EXPECT_EQ(closed[0], closed[1]);
  EXPECT_NE(closed[0].find("00000040:00000: first\n00000040:00000: second 2\n"), std::string::npos);
  // A reset puts the flush back on.
  _OxaSetDebugLogLineFlush(FALSE);
  _OxaResetDebugState();
  const std::filesystem::path again = folder_ / "again.log";
  ASSERT_EQ(OxaOpenDebugLogFile(again.string().c_str()), 0u);
  OxaSetDebugPrintMask(0x40);
  OxaDebugPrint(0x40, "third\n");
  EXPECT_TRUE(ReadFile(again).ends_with("00000040:00000: third\n"));
}

}  // namespace
