#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cmake/test_watchdog.h"
#include "sdk/oxa/src/winnt_wdm/library/tests/read_file.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sim/clock.h"
#include "sim/temp_machine.h"

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

constexpr char kOpening[] = "-------------Opening debuglog file-------------\n";
constexpr char kClosing[] = "-------------Closing debuglog file-------------\n";
constexpr char kMaskMessage[] =
    "Env. variable debug mask incorrect, '0xXXXXXXXX' hexadecimal format should be used!\n";

// Each test runs in a fresh folder, since the SDK log lands in the current one.
// The tests read the debugger output, so they ask for it on standard error.
class DebugLog : public ::testing::Test {
 protected:
  void SetUp() override {
    _OxaResetDebugState();
    sim::set_ns(0);
    unsetenv("TORQ_DEBUG_LOG");
    unsetenv("TORQ_DEBUG_SYSLOG");
    setenv("TORQ_DEBUGGER_OUTPUT", "stderr", 1);
    previous_ = std::filesystem::current_path();
    folder_ = sim::MakeTempDirectory("oxa-debug-log-");
    std::filesystem::current_path(folder_);
  }
  void TearDown() override {
    _OxaResetDebugState();
    torq_test::RestoreLimits();
    unsetenv("TORQ_DEBUG_LOG");
    unsetenv("TORQ_DEBUG_SYSLOG");
    unsetenv("TORQ_DEBUGGER_OUTPUT");
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(folder_);
  }

  std::filesystem::path previous_;
  std::filesystem::path folder_;
};

TEST_F(DebugLog, MessageIsWrittenOnlyWhenItsMaskMeetsASetMask) {
  OxaSetDebugPrintMask(0x4000);
  CaptureStderr();
  EXPECT_EQ(OxaDebugPrint(0x4, "quiet %d\n", 1), 0u);
  EXPECT_EQ(OxaDebugPrint(0x4004, "loud %d\n", 2), 0u);
  EXPECT_EQ(GetCapturedStderr(), "00004004:00000: loud 2\n");
}

TEST_F(DebugLog, MillisecondsCountFromTheFirstMessageAndWrapAt16Bits) {
  OxaSetDebugPrintMask(0x1);
  sim::set_ns(5'000'000'000);  // the first message sets the origin, whatever the clock reads
  CaptureStderr();
  OxaDebugPrint(0x1, "first\n");
  sim::advance_ns(1'234'000'000);
  OxaDebugPrint(0x1, "second\n");
  sim::advance_ns(70'000'000'000 - 1'234'000'000);
  OxaDebugPrint(0x1, "third\n");
  EXPECT_EQ(GetCapturedStderr(),
            "00000001:00000: first\n"
            "00000001:01234: second\n"
            "00000001:04464: third\n");
}

// Without TORQ_DEBUGGER_OUTPUT the debugger output goes nowhere: a console
// user does not see what the real platform shows only in a debugger.
TEST_F(DebugLog, DebuggerOutputIsSilentUnlessAskedFor) {
  OxaSetDebugPrintMask(0x1);
  unsetenv("TORQ_DEBUGGER_OUTPUT");
  CaptureStderr();
  OxaDebugPrint(0x1, "quiet\n");
  OxaDebugPrintSimple("quiet too\n");
  setenv("TORQ_DEBUG_LOG", "0x0000000g", 1);
  EXPECT_EQ(_OxaGetDebugMaskFromEnvironment(nullptr), FALSE);
  EXPECT_EQ(GetCapturedStderr(), "");

  // A file named by the variable receives the lines, appended.
  setenv("TORQ_DEBUGGER_OUTPUT", (folder_ / "debugger.txt").c_str(), 1);
  OxaDebugPrint(0x1, "to the file\n");
  OxaDebugPrintSimple("plain\n");
  EXPECT_EQ(ReadFile(folder_ / "debugger.txt"), "00000001:00000: to the file\nplain\n");
  // A file that cannot be opened takes nothing; a named file again does.
  setenv("TORQ_DEBUGGER_OUTPUT", (folder_ / "no" / "such.txt").c_str(), 1);
  OxaDebugPrint(0x1, "lost\n");
  setenv("TORQ_DEBUGGER_OUTPUT", (folder_ / "debugger.txt").c_str(), 1);
  OxaDebugPrint(0x1, "again\n");
  EXPECT_EQ(ReadFile(folder_ / "debugger.txt"), "00000001:00000: to the file\nplain\n00000001:00000: again\n");
  setenv("TORQ_DEBUGGER_OUTPUT", "stderr", 1);
  CaptureStderr();
  OxaDebugPrint(0x1, "to standard error\n");
  EXPECT_EQ(GetCapturedStderr(), "00000001:00000: to standard error\n");
  EXPECT_EQ(ReadFile(folder_ / "debugger.txt"), "00000001:00000: to the file\nplain\n00000001:00000: again\n");
}

// The query callers use before they build a message.
TEST_F(DebugLog, MaskIsSelectedByEitherMask) {
  EXPECT_EQ(OxaIsDebugMaskSelected(0xFFFFFFFF), FALSE);
  OxaSetDebugPrintMask(0x4000);
  EXPECT_EQ(OxaIsDebugMaskSelected(0x4000), TRUE);
  EXPECT_EQ(OxaIsDebugMaskSelected(0x4004), TRUE);
  EXPECT_EQ(OxaIsDebugMaskSelected(0x0004), FALSE);
  EXPECT_EQ(OxaIsDebugMaskSelected(0), FALSE);
  _OxaSetSdkLogMask(0x10);
  EXPECT_EQ(OxaIsDebugMaskSelected(0x10), TRUE);
  EXPECT_EQ(OxaIsDebugMaskSelected(0x20), FALSE);
}

// A line nobody reads is not formatted: its arguments are never touched.
TEST_F(DebugLog, UnselectedLinesAreNotFormatted) {
  OxaSetDebugPrintMask(0x4000);
  const char* dangling = reinterpret_cast<const char*>(16);  // never a text
  CaptureStderr();
  OxaDebugPrint(0x2, "%s\n", dangling);
  OxaDebugPrintWithLocation(0x2, "file", 1, "%s\n", dangling);
  OxaDebugPrintSimple("%s\n", dangling);
  EXPECT_EQ(GetCapturedStderr(), "");
}

// %p prints as on the SDK's own platform: pointer-width upper-case
// hexadecimal without prefix, a null pointer too, in every form of the print.
TEST_F(DebugLog, PointersPrintAsPointerWidthUpperCaseHex) {
  const std::string digits = sizeof(void*) == 8 ? "00000000D0000000" : "D0000000";
  const std::string null = std::string(2 * sizeof(void*), '0');
  void* pointer = reinterpret_cast<void*>(std::uintptr_t{0xD0000000});
  OxaSetDebugPrintMask(0x41);
  CaptureStderr();
  OxaDebugPrint(0x40, "PhysicalAddress=0x%p (%p), %d%%\n", pointer, nullptr, 7);
  OxaDebugPrintWithLocation(0x40, "OxaIsControlQSupported", 42, "Adapter handle is invalid: %p\n", pointer);
  OxaDebugPrintSimple("[%20p] [%-20p]\n", pointer, pointer);
  EXPECT_EQ(GetCapturedStderr(),
            "00000040:00000: PhysicalAddress=0x" + digits + " (" + null + "), 7%\n" +
                "00000040:00000: OxaIsControlQSupported:42: Adapter handle is invalid: " + digits + "\n" +
                "[" + std::string(20 - digits.size(), ' ') + digits + "] [" + digits +
                std::string(20 - digits.size(), ' ') + "]\n");
}

TEST_F(DebugLog, NothingIsPrintedWithoutMasks) {
  CaptureStderr();
  OxaDebugPrint(0xFFFFFFFF, "never\n");
  OxaDebugPrintSimple("never\n");
  EXPECT_EQ(GetCapturedStderr(), "");
}

TEST_F(DebugLog, LongMessageIsCutTo499Characters) {
  OxaSetDebugPrintMask(0x2);
  const std::string long_text(2000, 'm');
  CaptureStderr();
  OxaDebugPrint(0x2, "%s", long_text.c_str());
  EXPECT_EQ(GetCapturedStderr(), "00000002:00000: " + std::string(499, 'm'));
}

TEST_F(DebugLog, LocationFormPrefixesFileAndLine) {
  OxaSetDebugPrintMask(0x800000);
  CaptureStderr();
  OxaDebugPrintWithLocation(0x800000, "OxaIsControlQSupported", 42, "Adapter handle is invalid: %s\n",
                            "0x0");
  EXPECT_EQ(GetCapturedStderr(),
            "00800000:00000: OxaIsControlQSupported:42: Adapter handle is invalid: 0x0\n");
}

TEST_F(DebugLog, SimplePrintNeedsBitOneAndHasNoPrefix) {
  OxaSetDebugPrintMask(0x4000);
  CaptureStderr();
  OxaDebugPrintSimple("plain %d\n", 1);
  OxaSetDebugPrintMask(0x4001);
  OxaDebugPrintSimple("plain %d\n", 2);
  EXPECT_EQ(GetCapturedStderr(), "plain 2\n");
}

TEST_F(DebugLog, SetMaskStoresAtCurrentLevelAndReturnsToTheBase) {
  std::uint32_t level = 0;
  OxaSetDebugPrintMask(0x1);
  ASSERT_EQ(OxaPushDebugPrintMask(0, 0x2, &level, 0), 0u);
  ASSERT_EQ(level, 1u);
  OxaSetDebugPrintMask(0x8);  // stored at level 1, then the level is 0 again
  EXPECT_EQ(OxaGetDebugPrintMask(), 0x8u);
  // Level 0 still holds 0x1: a push that needs 0x8 there is refused.
  level = 77;
  EXPECT_EQ(OxaPushDebugPrintMask(0x8, 0x10, &level, 0), 0u);
  EXPECT_EQ(level, 77u);
  EXPECT_EQ(OxaGetDebugPrintMask(), 0x8u);
  EXPECT_EQ(OxaPushDebugPrintMask(0x1, 0x10, &level, 0), 0u);
  EXPECT_EQ(level, 1u);
  EXPECT_EQ(OxaPopDebugPrintMask(0, 1), 0x10u);
  EXPECT_EQ(OxaGetDebugPrintMask(), 0x1u);
}

TEST_F(DebugLog, PushCombinesAndPopRestores) {
  OxaSetDebugPrintMask(0x4000);
  std::uint32_t level = 0;
  EXPECT_EQ(OxaPushDebugPrintMask(0, 0x3, nullptr, 1), 1u);
  EXPECT_EQ(OxaPushDebugPrintMask(0x4000, 0x3, &level, 1), 0u);
  EXPECT_EQ(level, 1u);
  EXPECT_EQ(OxaGetDebugPrintMask(), 0x4003u);
  EXPECT_EQ(OxaPushDebugPrintMask(0x2, 0x80, &level, 0), 0u);
  EXPECT_EQ(level, 2u);
  EXPECT_EQ(OxaGetDebugPrintMask(), 0x80u);
  // A pop naming a level above the current one, or a check the entry lacks, does nothing.
  EXPECT_EQ(OxaPopDebugPrintMask(0, 3), 0u);
  EXPECT_EQ(OxaPopDebugPrintMask(0x1, 2), 0u);
  EXPECT_EQ(OxaGetDebugPrintMask(), 0x80u);
  EXPECT_EQ(OxaPopDebugPrintMask(0x80, 2), 0x80u);
  EXPECT_EQ(OxaGetDebugPrintMask(), 0x4003u);
  EXPECT_EQ(OxaPopDebugPrintMask(0, 1), 0x4003u);
  EXPECT_EQ(OxaGetDebugPrintMask(), 0x4000u);
}

TEST_F(DebugLog, StackHolds255PushesAndPopsBackToTheBase) {
  OxaSetDebugPrintMask(0x1);
  std::uint32_t level = 0;
  for (std::uint32_t i = 1; i <= 255; ++i) {
    ASSERT_EQ(OxaPushDebugPrintMask(0, 0x100 + i, &level, 0), 0u) << "push " << i;
    ASSERT_EQ(level, i);
  }
  EXPECT_EQ(OxaPushDebugPrintMask(0, 0xFFFF, &level, 0), 0xC86A8010u);
  EXPECT_EQ(level, 255u);
  EXPECT_EQ(OxaGetDebugPrintMask(), 0x100u + 255);
  for (std::uint32_t i = 255; i >= 1; --i) {
    ASSERT_EQ(OxaPopDebugPrintMask(0, i), 0x100u + i) << "pop " << i;
  }
  EXPECT_EQ(OxaGetDebugPrintMask(), 0x1u);
  EXPECT_EQ(OxaPopDebugPrintMask(0, 0), 0x1u);  // at level 0 nothing changes
  EXPECT_EQ(OxaGetDebugPrintMask(), 0x1u);
  EXPECT_EQ(OxaPushDebugPrintMask(0, 0x2, &level, 0), 0u);
  EXPECT_EQ(level, 1u);
}

struct EnvironmentCase {
  const char* value;
  bool valid;
  std::uint32_t mask;
};

class EnvironmentMask : public DebugLog,
                        public ::testing::WithParamInterface<EnvironmentCase> {};

TEST_P(EnvironmentMask, ParsesOrRefuses) {
  setenv("TORQ_DEBUG_LOG", GetParam().value, 1);
  std::uint32_t mask = 0xDEAD;
  CaptureStderr();
  EXPECT_EQ(_OxaGetDebugMaskFromEnvironment(&mask), GetParam().valid ? TRUE : FALSE);
  EXPECT_EQ(GetCapturedStderr(), GetParam().valid ? "" : kMaskMessage);
  EXPECT_EQ(mask, GetParam().valid ? GetParam().mask : 0xDEADu);
}

INSTANTIATE_TEST_SUITE_P(
    DebugLog, EnvironmentMask,
    ::testing::Values(EnvironmentCase{"0x00004000", true, 0x4000},
                      EnvironmentCase{"0XaBcD1234", true, 0xABCD1234},
                      EnvironmentCase{"0x9fF0aA09", true, 0x9FF0AA09},  // each range's ends
                      EnvironmentCase{"0x0000g001", true, 0x1},     // g keeps its place
                      EnvironmentCase{"0x0000000g", false, 0},      // nothing left
                      EnvironmentCase{"0x00000000", false, 0},      // zero is refused
                      EnvironmentCase{"0x0000400", false, 0},       // nine characters
                      EnvironmentCase{"0x000040000", false, 0},     // eleven characters
                      EnvironmentCase{"1x00004000", false, 0},
                      EnvironmentCase{"0y00004000", false, 0}));

TEST_F(DebugLog, UnsetVariableGivesFalseWithoutMessage) {
  std::uint32_t mask = 7;
  CaptureStderr();
  EXPECT_EQ(_OxaGetDebugMaskFromEnvironment(&mask), FALSE);
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(mask, 7u);
  setenv("TORQ_DEBUG_LOG", "0x00000010", 1);
  EXPECT_EQ(_OxaGetDebugMaskFromEnvironment(nullptr), TRUE);
}

TEST_F(DebugLog, SyslogRequest) {
  EXPECT_EQ(_OxaIsSyslogRequested(), FALSE);
  setenv("TORQ_DEBUG_SYSLOG", "true", 1);
  EXPECT_EQ(_OxaIsSyslogRequested(), TRUE);
  setenv("TORQ_DEBUG_SYSLOG", "TRUE", 1);
  EXPECT_EQ(_OxaIsSyslogRequested(), TRUE);
  setenv("TORQ_DEBUG_SYSLOG", "True", 1);
  EXPECT_EQ(_OxaIsSyslogRequested(), FALSE);
}

TEST_F(DebugLog, EchoFlagIsStored) {
  OxaSetDebugEchoFlag(1);
  EXPECT_EQ(_OxaGetDebugEchoFlag(), 1);
  OxaSetDebugEchoFlag(0);
  EXPECT_EQ(_OxaGetDebugEchoFlag(), 0);
}

TEST_F(DebugLog, ToolLogReceivesLinesUntilClosed) {
  OxaSetDebugPrintMask(0x4000);
  EXPECT_EQ(OxaIsDebugLogFileOpen(), FALSE);
  ASSERT_EQ(OxaOpenDebugLogFile("tool.log"), 0u);
  EXPECT_EQ(OxaIsDebugLogFileOpen(), TRUE);
  EXPECT_EQ(OxaOpenDebugLogFile("other.log"), 0xC86A2014u);
  CaptureStderr();
  OxaDebugPrint(0x4000, "into the file\n");
  EXPECT_EQ(OxaCloseDebugLogFile(), 0u);
  EXPECT_EQ(OxaIsDebugLogFileOpen(), FALSE);
  OxaDebugPrint(0x4000, "to the debugger\n");
  EXPECT_EQ(GetCapturedStderr(), "00004000:00000: to the debugger\n");
  EXPECT_EQ(OxaCloseDebugLogFile(), 0u);

  const std::string log = ReadFile("tool.log");
  EXPECT_EQ(log.rfind(kOpening, 0), 0u) << log;
  EXPECT_NE(log.find("00004000:00000: into the file\n"), std::string::npos) << log;
  EXPECT_EQ(log.substr(log.size() - std::strlen(kClosing)), kClosing);
  EXPECT_EQ(log.find("to the debugger"), std::string::npos);
}

TEST_F(DebugLog, ToolLogIsAppendedTo) {
  {
    std::ofstream("tool.log") << "earlier run\n";
  }
  ASSERT_EQ(OxaOpenDebugLogFile("tool.log"), 0u);
  OxaCloseDebugLogFile();
  EXPECT_EQ(ReadFile("tool.log"), std::string("earlier run\n") + kOpening + kClosing);
}

TEST_F(DebugLog, ToolLogRefusesNullAndUnopenablePaths) {
  EXPECT_EQ(OxaOpenDebugLogFile(nullptr), 0xC86A2014u);
  EXPECT_EQ(OxaOpenDebugLogFile("no/such/folder/tool.log"), 0xC86A2014u);
  EXPECT_EQ(OxaIsDebugLogFileOpen(), FALSE);
}

TEST_F(DebugLog, EnvironmentBlockIsWrittenWhenAMaskIsSet) {
  OxaSetDebugPrintMask(0x200);
  ASSERT_EQ(OxaOpenDebugLogFile("tool.log"), 0u);
  OxaCloseDebugLogFile();
  const std::string log = ReadFile("tool.log");
  const std::vector<std::string> expected = {
      "ffffffff:00000: =========== ENVIRONMENTAL INFO ===========\n",
      "ffffffff:00000:      SDK mask            : 0x00000000                  \n",
      "ffffffff:00000:      DBG mask            : 0x00000200                  \n",
      "ffffffff:00000:      OS Type             : WINXP64E        (CORRECT)                 \n",
      "ffffffff:00000:      FJELK      Version   : Not Implemented                      \n",
      "ffffffff:00000:      VARN     Version   : Not Implemented                      \n",
      "ffffffff:00000:      BEXIL       Version   : Not Implemented                      \n",
      "ffffffff:00000:      NORL       Version   : Not Implemented                      \n",
      "ffffffff:00000: ==========================================\n",
  };
  std::size_t at = 0;
  for (const std::string& line : expected) {
    const std::size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << log;
    at = found + line.size();
  }
  EXPECT_NE(log.find("ffffffff:00000:      Torq Driver           : "), std::string::npos);
  EXPECT_EQ(log.find("-ENS"), std::string::npos);  // only the ESXi kinds list them
  EXPECT_EQ(log.find("Legacy"), std::string::npos);  // the variable is not set
}

TEST_F(DebugLog, EnvironmentBlockNamesMissingLegacyDriversWhenTheVariableIsValid) {
  setenv("TORQ_DEBUG_LOG", "0x00000200", 1);
  OxaSetDebugPrintMask(0x200);
  ASSERT_EQ(OxaOpenDebugLogFile("tool.log"), 0u);
  OxaCloseDebugLogFile();
  const std::string log = ReadFile("tool.log");
  EXPECT_NE(log.find("ffffffff:00000:      Legacy drivers not available\n"), std::string::npos)
      << log;
}

TEST_F(DebugLog, EnvironmentBlockIsSilentWithoutMasks) {
  ASSERT_EQ(OxaOpenDebugLogFile("tool.log"), 0u);
  OxaCloseDebugLogFile();
  EXPECT_EQ(ReadFile("tool.log"), std::string(kOpening) + kClosing);
}

TEST_F(DebugLog, SecondaryMaskWritesToSdkLogAndPrimaryDestination) {
  _OxaSetSdkLogMask(0x10);
  CaptureStderr();
  ASSERT_EQ(_OxaOpenSdkLogFile(), 0u);
  EXPECT_EQ(_OxaOpenSdkLogFile(), 0xC86A2014u);
  // With no tool log the environment block also reaches the debugger output.
  EXPECT_NE(GetCapturedStderr().find("=========== ENVIRONMENTAL INFO"), std::string::npos);
  CaptureStderr();
  OxaDebugPrint(0x10, "both\n");
  OxaDebugPrint(0x20, "neither\n");
  EXPECT_EQ(GetCapturedStderr(), "00000010:00000: both\n");
  EXPECT_EQ(_OxaCloseSdkLogFile(), 0u);

  const std::string log = ReadFile("TORQSDK.LOG");
  EXPECT_EQ(log.rfind(kOpening, 0), 0u);
  EXPECT_NE(log.find("ffffffff:00000:      SDK mask            : 0x00000010"), std::string::npos);
  EXPECT_NE(log.find("00000010:00000: both\n"), std::string::npos);
  EXPECT_EQ(log.find("neither"), std::string::npos);
  EXPECT_EQ(log.substr(log.size() - std::strlen(kClosing)), kClosing);
}

TEST_F(DebugLog, ToolLogReplacesTheSdkLog) {
  _OxaSetSdkLogMask(0x10);
  CaptureStderr();
  ASSERT_EQ(_OxaOpenSdkLogFile(), 0u);
  GetCapturedStderr();
  ASSERT_EQ(OxaOpenDebugLogFile("tool.log"), 0u);
  // The SDK log was closed and the secondary mask cleared.
  EXPECT_EQ(ReadFile("TORQSDK.LOG").find(kClosing) != std::string::npos, true);
  OxaDebugPrint(0x10, "not any more\n");
  OxaCloseDebugLogFile();
  EXPECT_EQ(ReadFile("tool.log").find("not any more"), std::string::npos);
  EXPECT_EQ(ReadFile("TORQSDK.LOG").find("not any more"), std::string::npos);
  // The SDK log can be opened again only after its switch is set again.
  ASSERT_EQ(_OxaOpenSdkLogFile(), 0u);
  OxaSetDebugPrintMask(0x10);
  CaptureStderr();
  OxaDebugPrint(0x10, "debugger only\n");
  EXPECT_EQ(GetCapturedStderr(), "00000010:00000: debugger only\n");
  EXPECT_EQ(ReadFile("TORQSDK.LOG").find("debugger only"), std::string::npos);
  _OxaCloseSdkLogFile();
}

// The log files' size cap: a log that would pass it stops growing, and the
// cap's owner is told once per file. Each case is a destination, a cap and
// what the file held before it was opened.
struct CapCase {
  const char* name;
  bool sdk_log;               // the SDK log rather than the tool's
  std::uint64_t cap;
  std::size_t earlier_bytes;  // already in the file, appended to
};

std::vector<std::pair<std::string, std::uint64_t>> g_cap_calls;
void RecordCap(const char* path, std::uint64_t cap) { g_cap_calls.emplace_back(path, cap); }

class LogCap : public DebugLog, public ::testing::WithParamInterface<CapCase> {
 protected:
  void SetUp() override {
    DebugLog::SetUp();
    g_cap_calls.clear();
  }
  const char* Path() const { return GetParam().sdk_log ? "TORQSDK.LOG" : "tool.log"; }
  void Open() {
    if (GetParam().sdk_log) {
      ASSERT_EQ(_OxaOpenSdkLogFile(), 0u);
      _OxaSetSdkLogMask(0x10);
    } else {
      ASSERT_EQ(OxaOpenDebugLogFile(Path()), 0u);
      OxaSetDebugPrintMask(0x10);
    }
  }
};

TEST_P(LogCap, LogStopsBeforeItsCapAndTellsOnce) {
  const CapCase& c = GetParam();
  std::ofstream(Path()) << std::string(c.earlier_bytes, 'e');
  _OxaSetDebugLogSizeCap(c.cap, RecordCap);
  CaptureStderr();  // the SDK log's lines reach the debugger output too
  Open();
  // Lines of 16 + 24 characters ("00000010:00000: " and the text).
  const std::string text = "a line of the log file.\n";
  std::uint64_t expected = c.earlier_bytes + std::strlen(kOpening);
  ASSERT_EQ(std::filesystem::file_size(Path()), expected);
  while (expected + 16 + text.size() <= c.cap) {
    OxaDebugPrint(0x10, "%s", text.c_str());
    expected += 16 + text.size();
  }
  EXPECT_TRUE(g_cap_calls.empty());
  EXPECT_EQ(std::filesystem::file_size(Path()), expected);
  // The next line passes the cap: refused, and reported once with the file and
  // the cap; later lines, the closing one too, are refused without a word.
  for (int i = 0; i < 3; ++i) OxaDebugPrint(0x10, "%s", text.c_str());
  if (c.sdk_log) {
    _OxaCloseSdkLogFile();
  } else {
    OxaCloseDebugLogFile();
  }
  EXPECT_EQ(std::filesystem::file_size(Path()), expected);
  ASSERT_EQ(g_cap_calls.size(), 1u);
  EXPECT_EQ(g_cap_calls[0].first, Path());
  EXPECT_EQ(g_cap_calls[0].second, c.cap);
  // A log opened anew counts from the size it has: nothing more fits.
  _OxaResetDebugState();
  Open();
  OxaDebugPrint(0x10, "%s", text.c_str());
  EXPECT_EQ(std::filesystem::file_size(Path()), expected);
  EXPECT_EQ(g_cap_calls.size(), 2u);
  GetCapturedStderr();
}

INSTANTIATE_TEST_SUITE_P(Files, LogCap,
                         ::testing::Values(CapCase{"ToolLog", false, 4096, 0},
                                           CapCase{"ToolLogAppendedTo", false, 4096, 3000},
                                           CapCase{"SdkLog", true, 2048, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DebugLog, ZeroCapSetsNone) {
  _OxaSetDebugLogSizeCap(0, RecordCap);
  g_cap_calls.clear();
  ASSERT_EQ(OxaOpenDebugLogFile("tool.log"), 0u);
  OxaSetDebugPrintMask(0x10);
  const std::string text(400, 'x');
  for (int i = 0; i < 1000; ++i) OxaDebugPrint(0x10, "%s\n", text.c_str());
  OxaCloseDebugLogFile();
  EXPECT_GT(std::filesystem::file_size("tool.log"), 400'000u);
  EXPECT_TRUE(g_cap_calls.empty());
}

// In a test program a log that reaches the cap ends the test with its name,
// the file and the cap: a looping code path fails instead of filling the
// disk. The log keeps only its first MiB.
TEST_F(DebugLog, DeathOfATestWhoseLogReachesTheCap) {
  EXPECT_EXIT(
      {
        torq_test::SetLogCap(2 << 20);
        (void)OxaOpenDebugLogFile("tool.log");
        OxaSetDebugPrintMask(0x10);
        for (;;) OxaDebugPrint(0x10, "looping\n");
      },
      ::testing::ExitedWithCode(1),
      "DebugLog\\.DeathOfATestWhoseLogReachesTheCap: the debug log tool\\.log reached its size cap "
      "of 2097152 bytes \\(TORQ_TEST_LOG_CAP\\): a code path is looping; the log keeps its first 1048576 bytes");
  EXPECT_EQ(std::filesystem::file_size("tool.log"), torq_test::kLogKeptBytes);
}

}  // namespace
