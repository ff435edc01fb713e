// Replays the seed corpus of quorl's command-line fuzz target: every seed
// passes its checks; the "ok-" lines are accepted and the "bad-" ones refused
// with quorl's bad-command-line status and a message.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/quorl/fuzz/cmdline_check.h"

namespace {

namespace fs = std::filesystem;

// Feeds stored command lines through quorl's real parser and lets the fuzz target's checker judge
// the outcome. A line travels from raw bytes to an argument vector, through the parser with
// standard output captured, and on to the check as a status with its text. The parser also leaves
// its result in the process-wide option table, which the check and the help printer read, so a
// check has to follow the parse it judges before another line is parsed. The second test turns
// this round and hands the checker wrong results written by hand.
struct Handled {
    QUORL_STATUS status;
    std::string output;
};

Handled Parse(const std::vector<std::string>& arguments) {
    const std::vector<const char*> argv = quorl_cmdline_check::Argv(arguments);
    ::testing::internal::CaptureStdout();
    const QUORL_STATUS status = QuorlParseCommandLine(static_cast<int>(argv.size()), argv.data());
    // Ending the capture here matters as much as reading it: googletest allows one capture of
    // standard output at a time, so the next call could not start its own.
    return {status, ::testing::internal::GetCapturedStdout()};
}

Handled Help() {
    ::testing::internal::CaptureStdout();
    const QUORL_STATUS status = QuorlPrintHelp();
    return {status, ::testing::internal::GetCapturedStdout()};
}

TEST(QuorlCommandLineSeeds, ReplayEveryCorpusFile) {
    const fs::path corpus = fs::path(TORQ_SOURCE_DIR) / "tools/quorl/fuzz/corpus/cmdline";
    ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
    int replayed = 0;
    int refused = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().filename().string();
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const std::vector<std::string> arguments =
            quorl_cmdline_check::Arguments(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        const Handled parsed = Parse(arguments);
        const char* failure = quorl_cmdline_check::CheckParse(arguments, parsed.status, parsed.output);
        // The streamed text is evaluated only when the expectation fails, and failure is then not
        // null, so a null pointer never reaches the stream.
        EXPECT_EQ(failure, nullptr) << name << ": " << failure << "\n" << parsed.output;
        // The help printer takes no arguments and works from the state the parse left, so it has
        // to run before the next seed is parsed.
        if (parsed.status == QUORL_SUCCESS && quorl_cmdline_check::HelpAsked()) {
            const Handled help = Help();
            const char* help_failure = quorl_cmdline_check::CheckHelp(help.status, help.output);
            EXPECT_EQ(help_failure, nullptr) << name << ": " << help_failure;
        }
        // rfind with position 0 can match only at the start, which makes it a prefix test. A seed
        // with neither prefix is held to the checker's rules alone.
        if (name.rfind("ok-", 0) == 0) {
            EXPECT_EQ(parsed.status, QUORL_SUCCESS) << name << ": " << parsed.output;
        } else if (name.rfind("bad-", 0) == 0) {
            EXPECT_EQ(parsed.status, QUORL_BAD_COMMAND_LINE) << name;
            ++refused;
        }
        ++replayed;
    }
    QuorlResetOptionTable();
    // An empty or mostly missing corpus would pass the loop without testing much; these minimums
    // make that a failure.
    EXPECT_GE(replayed, 15);
    EXPECT_GE(refused, 8);
}

// The check itself refuses what quorl must never print or accept: each row
// is a handled line the check must reject.
TEST(QuorlCommandLineSeeds, TheCheckRefusesWrongHandling) {
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        QUORL_STATUS status;
        std::string output;
    };
    // The rows are not parser results: status and output are made up, each breaking one rule.
    const std::vector<Case> cases = {
        {"a status outside the set", {"quorl", "-x"}, 3, "Error: General error in command line.\n"},
        {"a message for an accepted line", {"quorl", "-devices"}, QUORL_SUCCESS, "Error: General error in command line.\n"},
        {"a refusal printing nothing", {"quorl", "-x"}, QUORL_BAD_COMMAND_LINE, ""},
        {"a raw escape in the echo", {"quorl", "-\x1b[2J"}, QUORL_BAD_COMMAND_LINE,
         "Error: Bad command line parameter \"-\x1b[2J\".\n"},
        {"an echo of a token not on the line", {"quorl", "-x"}, QUORL_BAD_COMMAND_LINE,
         "Error: Bad command line parameter \"-y\".\n"},
        {"a duplicate naming no option", {"quorl", "-x"}, QUORL_BAD_COMMAND_LINE,
         "Error: Parameter \"x\" was found on the command line more than once.\n"},
        {"a line of another tool", {"quorl", "-x"}, QUORL_BAD_COMMAND_LINE, "Error: No adapter selected.\n"},
        {"two refusals", {"quorl", "-x"}, QUORL_BAD_COMMAND_LINE,
         "Error: General error in command line.\nError: General error in command line.\n"},
    };
    // A row's own line is not parsed. The table is set from an accepted -devices line first, so
    // the verdict does not depend on what an earlier row left behind.
    for (const Case& c : cases) {
        (void)Parse({"quorl", "-devices"});
        EXPECT_NE(quorl_cmdline_check::CheckParse(c.arguments, c.status, c.output), nullptr) << c.what;
    }
    // An accepted line whose table breaks a rule: get and set together, get
    // without nic.
    (void)Parse({"quorl", "-nic=1", "-get"});
    // The parser refuses -get with -set, so this state can only be reached by marking set present
    // in the table by hand.
    QUORL_OPTION_TABLE[ToviFindCommandOption("set", QUORL_OPTION_TABLE)].Present = 1;
    EXPECT_NE(quorl_cmdline_check::CheckParse({"quorl", "-nic=1", "-get"}, QUORL_SUCCESS, ""), nullptr);
    (void)Parse({"quorl", "-nic=1", "-get"});
    // The line was parsed again just above, which removes the forged set; get without nic is now
    // the only broken rule.
    QUORL_OPTION_TABLE[ToviFindCommandOption("nic", QUORL_OPTION_TABLE)].Present = 0;
    EXPECT_NE(quorl_cmdline_check::CheckParse({"quorl", "-nic=1", "-get"}, QUORL_SUCCESS, ""), nullptr);
    QuorlResetOptionTable();
}

}  // namespace
