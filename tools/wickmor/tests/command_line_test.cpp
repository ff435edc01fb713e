// wickmor's command line: banner and usage, the option table, the four rules
// and the message of every parse failure, with the exit codes they give.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/wickmor/brackwen_cmdline.h"
#include "tools/wickmor/tests/wickmor_texts.h"

namespace {

// Drives the command line inside the test process and compares the captured text and the returned
// code with what each case expects. Parsing writes into a global option table, so the fixture puts
// a saved copy back before each test. Run then adds the program name, captures the banner and the
// handler's messages together and hands back the code. The remaining tests look at the table
// itself, at the getters that read parsed values out of it, and at the log line of a failed parse.
constexpr char kGeneral[] = "Error: General error in command line.\n";
constexpr char kRule1[] = "\nError: When specifying a device, you must also specify a command.\n";
constexpr char kRule2[] = "\nError: When specifying a command, you must also specify a NIC.\n";
constexpr char kRule3[] = "\nError: When specifying image file you must also select NIC for context.\n";
// The text is compared whole, so the period after "Error", where the other rules have a colon,
// counts.
constexpr char kRule4[] = "\nError. Specifying image file works in VERIFY mode only.\n";

// The table as the program starts with it: parsing stores values in place.
const std::vector<TOVI_COMMAND_OPTION_TABLE> kPristineTable(BRACKWEN_OPTION_TABLE,
                                                            BRACKWEN_OPTION_TABLE + BRACKWEN_OPTION_COUNT);

struct LineCase {
    const char* name;
    std::vector<const char*> arguments;   // after the program name
    std::string output;                   // after the banner
    int exitCode;                         // -1: the run goes on
};
// gtest finds this overload by argument lookup and shows the case name in place of a dump of the
// struct's bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class CommandLineTest : public ::testing::TestWithParam<LineCase> {
 protected:
    void SetUp() override { std::copy(kPristineTable.begin(), kPristineTable.end(), BRACKWEN_OPTION_TABLE); }

    // The main flow's steps up to the command line: banner, then the line.
    int Run(const std::vector<const char*>& arguments, std::string* output) {
        // The count passed on includes this program name. No null pointer follows the last
        // argument, so the count alone marks the end.
        std::vector<const char*> argv = {"wickmor"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        ::testing::internal::CaptureStdout();
        PrintBanner();
        const int code = BrackwenHandleCommandLine(static_cast<int>(argv.size()), argv.data());
        *output = ::testing::internal::GetCapturedStdout();
        return code;
    }
};

TEST_P(CommandLineTest, PrintsItsMessagesAndGivesItsExitCode) {
    std::string output;
    EXPECT_EQ(Run(GetParam().arguments, &output), GetParam().exitCode);
    // Equality, not a search: an extra line, a missing one or a changed order fails the case.
    EXPECT_EQ(output, wickmor_test::kBanner + GetParam().output);
}

// A broken rule prints its own message and then the general error, while a parse failure prints
// its message alone. Rules add up: the image file alone breaks rules 3 and 4, so both texts come
// before a single general error, but with a NIC and /KEY just rule 4 is left. The accepted lines
// also show that lower-case names work and that 255 is the highest NIC number taken, as 256 is
// refused.
INSTANTIATE_TEST_SUITE_P(
    Lines, CommandLineTest,
    ::testing::Values(
        LineCase{"no_argument", {}, wickmor_test::kUsage, 0},
        LineCase{"verify_with_header", {"/NIC=1", "/VERIFY", "/HEADER"},
                 "Error: Conflicting command parameters were detected.\n", 2},
        LineCase{"header_with_key", {"-KEY", "-HEADER", "-NIC=2"},
                 "Error: Conflicting command parameters were detected.\n", 2},
        LineCase{"nic_alone", {"/NIC=1"}, std::string(kRule1) + kGeneral, 2},
        LineCase{"verify_alone", {"/VERIFY"}, std::string(kRule2) + kGeneral, 2},
        LineCase{"nic_out_of_range", {"/NIC=256", "/VERIFY"},
                 "Error in parameter \"NIC\".\nError: One of the values was out of the acceptable range.: 256\n", 2},
        LineCase{"image_with_key", {"/DEBUG_FILE=nvm.bin", "/NIC=1", "/KEY"}, std::string(kRule4) + kGeneral, 2},
        LineCase{"image_alone", {"/DEBUG_FILE=nvm.bin"}, std::string(kRule3) + kRule4 + kGeneral, 2},
        LineCase{"image_without_value", {"/NIC=1", "/VERIFY", "/DEBUG_FILE"},
                 "Error: Additional parameters were expected for \"DEBUG_FILE\".\n", 2},
        LineCase{"unknown_option", {"/NIC=1", "/VERIFY", "/SIGN"}, "Error: Bad command line parameter \"/SIGN\".\n",
                 2},
        LineCase{"twice", {"/NIC=1", "/VERIFY", "/NIC=2"},
                 "Error: Parameter \"NIC\" was found on the command line more than once.\n", 2},
        LineCase{"nic_zero_with_verify", {"/NIC=0", "/VERIFY"}, "", -1},
        LineCase{"verify_image_file", {"/nic=3", "/verify", "/debug_file=nvm.bin"}, "", -1},
        LineCase{"version", {"/VERSION"}, "", -1},
        LineCase{"help_and_devices", {"/?", "/HELP", "/DEVICES"}, "", -1},
        LineCase{"driver_debug_key", {"/NIC=255", "/KEY", "/DEBUG_TORQ_DRIVER"}, "", -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandLineTest, TableHasElevenRecordsInOrder) {
    const char* names[] = {"HELP", "?", "VERSION", "DEVICES", "NIC", "VERIFY",
                           "HEADER", "KEY", "DEBUG_TORQ_DRIVER", "DEBUG_FILE", "END"};
    // The table's count drives this loop and indexes names, so a record added to the table needs
    // its name added above at the same place.
    for (std::uint32_t i = 0; i < BRACKWEN_OPTION_COUNT; ++i) {
        EXPECT_STREQ(BRACKWEN_OPTION_TABLE[i].Name, names[i]) << i;
        EXPECT_EQ(ToviFindCommandOption(names[i], BRACKWEN_OPTION_TABLE), i == 10 ? 10u : i) << names[i];
    }
    EXPECT_EQ(BRACKWEN_OPTION_TABLE[BRACKWEN_OPTION_NIC].Type, TOVI_OPTION_NUMBER);
    // Holds for the table before a parse, and agrees with the cases above, where 255 is accepted
    // and 256 is not.
    EXPECT_EQ(BRACKWEN_OPTION_TABLE[BRACKWEN_OPTION_NIC].Value, 255u);
    EXPECT_EQ(BRACKWEN_OPTION_TABLE[BRACKWEN_OPTION_DEBUG_FILE].Type, TOVI_OPTION_STRING);
    EXPECT_EQ(BRACKWEN_OPTION_TABLE[10].Type, TOVI_OPTION_END);
}

// What the main flow reads after a good line.
TEST_F(CommandLineTest, GivesTheAdapterIndexAndImagePath) {
    std::string output;
    ASSERT_EQ(Run({"/NIC=0", "/VERIFY"}, &output), -1);
    EXPECT_EQ(BrackwenGetAdapterIndex(), -1);   // matches no adapter: the index error, exit 6
    EXPECT_EQ(BrackwenGetImageFilePath(), nullptr);
    ::testing::internal::CaptureStdout();
    PrintIncorrectDeviceIndex();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Error: Incorrect device index. Only indexes from devices list are accepted.\n");

    // gtest runs SetUp once per test, so the second line needs this call to start without the
    // values the first one left in the table.
    SetUp();
    ASSERT_EQ(Run({"/NIC=12", "/VERIFY", "/DEBUG_FILE=images/nvm.bin"}, &output), -1);
    // NIC numbers count from one and the index from zero: 12 gives 11, as 0 gave -1 above.
    EXPECT_EQ(BrackwenGetAdapterIndex(), 11);
    ASSERT_NE(BrackwenGetImageFilePath(), nullptr);
    EXPECT_STREQ(BrackwenGetImageFilePath(), "images/nvm.bin");
    // The lookup ignores case: the option was given as /VERIFY.
    EXPECT_TRUE(IsOptionPresent("verify"));
    EXPECT_FALSE(IsOptionPresent("KEY"));
}

// The parse failure is also written to the tool log.
TEST_F(CommandLineTest, ParseFailureIsLoggedWithItsStatus) {
    std::vector<const char*> argv = {"wickmor", "/NIC=1", "/VERIFY", "/HEADER"};
    OXA_STATUS status = 0;
    // With the echo on, the log line also reaches standard output, where the capture picks it up.
    // It must be off again before other tests compare their output exactly.
    BrackwenSetConsoleEcho(true);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(ParseCommandLine(static_cast<int>(argv.size()), argv.data(), &status), 2);
    const std::string echoed = ::testing::internal::GetCapturedStdout();
    BrackwenSetConsoleEcho(false);
    EXPECT_EQ(status, TOVI_STATUS_PARSE_CONFLICT);
    EXPECT_NE(echoed.find("brackwen:ParseCommandLine:"), std::string::npos) << echoed;
    // Two separate searches leave the text between the function name and the message free, and let
    // the user's own error message stand in the same output.
    EXPECT_NE(echoed.find(": ToviParseCommandLine error [0xC86C1002]\n"), std::string::npos) << echoed;
}

}  // namespace
