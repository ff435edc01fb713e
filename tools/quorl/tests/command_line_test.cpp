// quorl's command line in the test process: the parser's failures with
// their messages, the value and requirement rules, the help topics, and the
// closing message and exit code of every status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/quorl/quorl_cmdline.h"
#include "tools/quorl/quorl_main.h"

namespace {

// Exercises the command-line layer without an adapter. Table rows are parsed as if typed after the
// program name, and status and console text are compared exactly. The parsed line lives in one
// process-wide option table that the parser fills and the help printer and the accessors read, so
// those tests parse first, query second and reset the table at the end. The status test stands
// apart: it maps numbers to texts and exit codes and needs no parse.
struct LineCase {
    const char* name;
    std::vector<const char*> arguments;
    // Either 0 for an accepted line or 11 for a refused one; 11 is the status that ends the
    // program with exit code 5.
    QUORL_STATUS status;
    std::string output;
};
// googletest finds this by argument-dependent lookup and prints the row's name; without it a
// failing row would appear as a dump of its bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class QuorlCommandLine : public ::testing::TestWithParam<LineCase> {
 protected:
    // Reset in TearDown rather than at the end of the body, so it also happens when a row fails
    // and the next row starts with a clean table.
    void TearDown() override { QuorlResetOptionTable(); }
};

TEST_P(QuorlCommandLine, ParsesOrNamesTheFault) {
    // The rows leave out the program name, which the parser expects as the first element, as in
    // main.
    std::vector<const char*> argv = {"quorl"};
    argv.insert(argv.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    ::testing::internal::CaptureStdout();
    const QUORL_STATUS status = QuorlParseCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), GetParam().output);
    EXPECT_EQ(status, GetParam().status);
}

// A conflict prints this line and then a second one naming a parameter. In both rows the named one
// stands later on the line: nic in "-devices -nic=1", set in "-get -set x -nic=1".
const std::string kConflictMessage = "Error: Two conflicting parameters were detected.\n";

// Option names match in any case, start with a dash or a slash, and take a value after "=" or as
// the next argument. Values are stricter: "branding" is accepted after -devices and "BRANDING" is
// not. A help topic is not judged by the parser at all, so "-h GET" is accepted here. The row
// names become test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuorlCommandLine,
    ::testing::Values(
        LineCase{"get", {"-nic=1", "-get"}, 0, ""},
        LineCase{"set_separate_value", {"/NIC", "2", "/set", "4x10G"}, 0, ""},
        LineCase{"devices_branding_any_case_name", {"-DEVICES", "branding"}, 0, ""},
        LineCase{"help_topic", {"-h", "GET"}, 0, ""},
        LineCase{"help_with_devices", {"-help", "-devices"}, 0, ""},
        LineCase{"nic_alone", {"-nic=1"}, 11, "Error: Parameter 'nic' requires 'get' or 'set' parameter.\n"},
        LineCase{"get_alone", {"-get"}, 11, "Error: Parameter 'get' requires 'nic' parameter.\n"},
        LineCase{"debug_alone",
                 {"-debug_torq_driver"},
                 11,
                 "Error: Parameter 'debug_torq_driver' requires 'devices' or 'get' or 'set' parameter.\n"},
        LineCase{"devices_with_nic", {"-devices", "-nic=1"}, 11, kConflictMessage + "Error in parameter \"nic\".\n"},
        LineCase{"get_with_set", {"-get", "-set", "x", "-nic=1"}, 11, kConflictMessage + "Error in parameter \"set\".\n"},
        LineCase{"devices_value_case", {"-devices", "BRANDING"}, 11,
                 "Error: Invalid argument for parameter 'devices'.\n"},
        LineCase{"set_without_value", {"-nic=1", "-set"}, 11, "Error: Additional parameters were expected for \"set\".\n"},
        LineCase{"nic_twice",
                 {"-nic=1", "-get", "-nic=2"},
                 11,
                 "Error: Parameter \"nic\" was found on the command line more than once.\n"},
        LineCase{"unknown_option", {"-bogus"}, 11, "Error: Bad command line parameter \"-bogus\".\n"},
        LineCase{"stray_value", {"-get", "stray", "-nic=1"}, 11, "Error: Bad command line parameter \"stray\".\n"},
        LineCase{"nic_not_a_number", {"-nic=one", "-get"}, 11, "Error: Bad command line parameter \"one\".\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct HelpCase {
    const char* name;
    std::vector<const char*> arguments;
    // What QuorlPrintHelp returns, not the parser, which must accept the line in every row.
    QUORL_STATUS status;
    const char* starts;
};

TEST(QuorlHelp, TopicsAreExact) {
    const HelpCase cases[] = {
        {"general", {"-?"}, 0, "Options:\n    -? / -h / -help\n"},
        {"get", {"-h", "get"}, 0, "Usage:\n  quorl -nic=(device_index) -get\nWhere:\n"},
        {"set", {"-help", "set"}, 0, "Usage:\n  quorl -nic=(device_index) -set (option)\nWhere:\n"},
        {"upper_case", {"-h", "GET"}, 11, "Incorrect parameter for -help switch.\n"},
        {"other", {"-?", "devices"}, 11, "Incorrect parameter for -help switch.\n"},
    };
    for (const HelpCase& c : cases) {
        std::vector<const char*> argv = {"quorl"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        // Even the rows with a wrong topic must parse, because the topic is checked only when the
        // help is printed: "-h GET" gives 0 here and 11 from QuorlPrintHelp.
        ASSERT_EQ(QuorlParseCommandLine(static_cast<int>(argv.size()), argv.data()), 0u) << c.name;
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(QuorlPrintHelp(), c.status) << c.name;
        const std::string out = ::testing::internal::GetCapturedStdout();
        // Only the beginning is compared, so the option descriptions further down can change
        // without touching this test.
        EXPECT_EQ(out.rfind(c.starts, 0), 0u) << c.name << ": " << out;
        // The parser knows this option, but the help must not mention it under a topic, in the
        // general text or in a refusal.
        EXPECT_EQ(out.find("debug_torq_driver"), std::string::npos) << c.name;
    }
    QuorlResetOptionTable();
}

TEST(QuorlOptions, AccessorsDoNotTestPresence) {
    // The number has a hexadecimal prefix to show that the parser honours it: 0x1F is stored as
    // 31.
    std::vector<const char*> argv = {"quorl", "-nic=0x1F", "-set", "o3"};
    ASSERT_EQ(QuorlParseCommandLine(static_cast<int>(argv.size()), argv.data()), 0u);
    std::uint32_t nic = 0;
    EXPECT_EQ(QuorlGetNumberOptionValue("nic", &nic), 0u);
    EXPECT_EQ(nic, 0x1Fu);
    const char* text = nullptr;
    EXPECT_EQ(QuorlGetStringOptionValue("set", &text), 0u);
    EXPECT_STREQ(text, "o3");
    // devices is a known option that is not on this line. The call still succeeds and replaces the
    // old "o3" with null, so a caller must ask QuorlIsOptionPresent or test the pointer; the
    // status does not tell.
    EXPECT_EQ(QuorlGetStringOptionValue("devices", &text), 0u);
    EXPECT_EQ(text, nullptr);
    // A name the table does not offer gives 1, the status for invalid function parameters. END is
    // refused the same way by the number accessor.
    EXPECT_EQ(QuorlGetStringOptionValue("nothing", &text), 1u);
    EXPECT_EQ(QuorlGetNumberOptionValue("END", &nic), 1u);
    // The lookup tolerates a leading dash and another case, so "-NIC" finds nic.
    EXPECT_TRUE(QuorlIsOptionPresent("-NIC"));
    EXPECT_FALSE(QuorlIsOptionPresent("get"));
    QuorlResetOptionTable();
}

TEST(QuorlStatus, EveryStatusHasItsMessageAndExitCode) {
    struct Row {
        QUORL_STATUS status;
        std::uint32_t code;
        const char* text;
    };
    // Statuses 0 to 22 have texts of their own; 23, 24 and 0xFFFFFFFF fall to the common unknown
    // text with exit code 100. Exit codes are coarser than statuses: 3, 8, 9, 10 and 18 all end
    // with 10, and 17 and 20 end with 0 just as success does. A script that reads the exit code
    // cannot tell these apart.
    const Row rows[] = {
        {0, 0, "All actions succeeded."},
        {1, 100, "Error: Invalid function parameters."},
        {2, 100, "Error: Function not implemented."},
        {3, 10, "Error: Cannot access the adapter."},
        {4, 7, "Error: Invalid image on the adapter."},
        {5, 7, "Error: Requested port configuration is not supported by this adapter."},
        {6, 8, "Error: Adapter does not support ports configuration feature."},
        {7, 8, "Error: QSFP+ configuration for selected adapter not supported by this tool version."},
        {8, 10, "Error: Adapter in use."},
        {9, 10, "Error: Cannot initialize adapter."},
        {10, 10, "Error: Cannot release adapter."},
        {11, 5, "Error: Incorrect command line parameter."},
        {12, 6, "Error: Invalid adapter selected."},
        {13, 9, "Error: Cannot allocate memory."},
        {14, 3, "Error: Base driver is not available for this adapter. Please ensure the driver is correctly attached "
                "to the device."},
        {15, 4, "Error: Current driver version doesn't support features required by this utility. Please install "
                "newer driver version."},
        {16, 3, "Error: Torq driver is not available for this adapter. Please ensure the driver is correctly "
                "attached to the device."},
        {17, 0, "Device in recovery mode."},
        {18, 10, "Error: Cannot access device."},
        {19, 1, "No supported adapters found."},
        {20, 0, "Cannot open file."},
        {21, 12, "Error: Corrupted port configuration."},
        {22, 11, "Error: Set port configuration failed."},
        {23, 100, "Internal error: unknown."},
        {24, 100, "Internal error: unknown."},
        {0xFFFFFFFF, 100, "Internal error: unknown."},
    };
    for (const Row& r : rows) {
        EXPECT_STREQ(QuorlErrorToString(r.status), r.text) << r.status;
        EXPECT_EQ(QuorlStatusToExitCode(r.status), r.code) << r.status;
    }
}

}  // namespace
