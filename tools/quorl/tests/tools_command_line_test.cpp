// The three tools' programs read their command lines through one parser. A
// token too long for it is named in the tool's message, cut to what the
// parser keeps, never the token before it (the program's own path when it is
// the first); and a tool started through a long path still reads its line. quorl is built only where all three tools are, so its tests run
// them all.
#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

#include "tools/quorl/tests/quorl_run_rig.h"

namespace {

using namespace quorl_run;

struct ToolLineCase {
    const char* tool;
    int refused_exit;                     // a command line that does not parse
    std::vector<std::string> good_line;   // one that parses
    const char* good_text;                // a part of its output
};
void PrintTo(const ToolLineCase& c, std::ostream* os) { *os << c.tool; }

struct RefusedLine {
    const char* name;
    std::vector<std::string> arguments;
    std::string named;   // the token the message names
};

std::vector<std::string> ManyThenLong() {
    std::vector<std::string> arguments(200, "x");
    arguments.insert(arguments.begin(), "/NIC=1");
    arguments.push_back(std::string(192, 'z'));
    return arguments;
}

const RefusedLine kRefusedLines[] = {
    {"long_option_first", {"/" + std::string(191, 'a')}, "/" + std::string(190, 'a')},
    {"long_value_after_equals", {"/NIC=" + std::string(300, '1')}, std::string(191, '1')},
    {"long_token_after_many", ManyThenLong(), std::string(191, 'z')},
};

class ToolCommandLines : public QuorlRun, public ::testing::WithParamInterface<ToolLineCase> {};

TEST_P(ToolCommandLines, NameTheFaultyTokenAndReadTheLineFromALongPath) {
    const ToolLineCase& c = GetParam();
    MakeMachine(Default40GMachine());
    const std::string program = (fs::path(TORQ_BINARY_DIR) / c.tool).string();
    for (const RefusedLine& line : kRefusedLines) {
        SCOPED_TRACE(line.name);
        const RunResult r = Run(line.arguments, "", c.tool);
        EXPECT_EQ(r.exit_code, c.refused_exit) << r.output;
        EXPECT_NE(r.output.find("Error: Bad command line parameter \"" + line.named + "\""), std::string::npos)
            << r.output;
        EXPECT_EQ(r.output.find(program), std::string::npos) << r.output;
    }

    // The program path is no option: one of 192 characters and more is kept.
    const fs::path deep = folder_ / std::string(200, 'd');
    std::error_code ec;
    fs::create_directories(deep, ec);
    ASSERT_FALSE(ec) << ec.message();
    fs::create_symlink(program, deep / c.tool, ec);
    ASSERT_FALSE(ec) << ec.message();
    const RunResult good = Run(c.good_line, "", (deep / c.tool).c_str());
    EXPECT_EQ(good.exit_code, 0) << good.output;
    EXPECT_NE(good.output.find(c.good_text), std::string::npos) << good.output;
    EXPECT_EQ(good.output.find("Bad command line parameter"), std::string::npos) << good.output;
}

INSTANTIATE_TEST_SUITE_P(
    Tools, ToolCommandLines,
    ::testing::Values(ToolLineCase{"wickmor", 2, {"/VERSION"}, "Torq SDK version 2.34.22.5\n"},
                      ToolLineCase{"quorl", 5, {"-h", "get"}, "Usage:\n  quorl -nic=(device_index) -get\n"},
                      ToolLineCase{"zemlo", 0, {"/NIC=99", "/E"}, "Error: Selected adapter index 99 out of range.\n"}),
    [](const auto& info) { return std::string(info.param.tool); });

}  // namespace
