// Replays the seed corpus of zemlo's command-line fuzz target: every seed
// passes its checks; the "ok-" lines parse and the "bad-" ones are refused
// with a message.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/zemlo/fuzz/cmdline_check.h"

namespace {

namespace fs = std::filesystem;

// Gives what zemlo prints for a parse result. A status of 0 prints nothing and yields an empty
// string, the same output the fuzz target hands to Check for an accepted line.
std::string Message(OXA_STATUS status) {
    ::testing::internal::CaptureStdout();
    if (status != 0) ZemloPrintCommandLineError(status);
    return ::testing::internal::GetCapturedStdout();
}

TEST(ZemloCommandLineSeeds, ReplayEveryCorpusFile) {
    const fs::path corpus = fs::path(TORQ_SOURCE_DIR) / "tools/zemlo/fuzz/corpus/cmdline";
    ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
    int replayed = 0;
    int refused = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().filename().string();
        // Binary mode keeps the seed's bytes as they are; the zero bytes in them separate the
        // arguments, so the size is passed along rather than found from a terminator.
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const std::vector<std::string> arguments =
            zemlo_cmdline_check::Arguments(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        const OXA_STATUS status = zemlo_cmdline_check::Parse(arguments);
        const std::string output = Message(status);
        const char* failure = zemlo_cmdline_check::Check(arguments, status, output);
        // The streamed text is evaluated only when the expectation fails, so failure is never null
        // where it is printed.
        EXPECT_EQ(failure, nullptr) << name << ": " << failure << "\n" << output;
        // rfind with position 0 matches only at the start of the name. A seed with neither prefix
        // still goes through Check and counts as replayed, but its status is free.
        if (name.rfind("ok-", 0) == 0) {
            EXPECT_EQ(status, 0u) << name << ": " << output;
        } else if (name.rfind("bad-", 0) == 0) {
            EXPECT_NE(status, 0u) << name;
            ++refused;
        }
        ++replayed;
    }
    zemlo_cmdline_check::ResetTable();
    // These floors keep an empty or thinned-out corpus from passing with little or nothing
    // checked.
    EXPECT_GE(replayed, 10);
    EXPECT_GE(refused, 7);
}

// The message of a refused line repeats its token with control characters
// escaped, and the check refuses the unescaped form.
TEST(ZemloCommandLineSeeds, ARefusedTokenIsEchoedEscaped) {
    const std::vector<std::string> arguments = {"zemlo", "/\x1b[2J", "/E"};
    const OXA_STATUS status = zemlo_cmdline_check::Parse(arguments);
    ASSERT_EQ(status, TOVI_STATUS_PARSE_INVALID_OPTION);
    const std::string output = Message(status);
    // The single byte 0x1B comes out as the four characters \x1B, while the printable [2J stays as
    // typed.
    EXPECT_EQ(output, "\nError: Bad command line parameter \"/\\x1B[2J\"\n");
    EXPECT_EQ(zemlo_cmdline_check::Check(arguments, status, output), nullptr);
    EXPECT_NE(zemlo_cmdline_check::Check(arguments, status, "\nError: Bad command line parameter \"/\x1b[2J\"\n"),
              nullptr);
    // A well-formed message must also fit this parse: here it names a token that was not given,
    // and below it reports another error.
    EXPECT_NE(zemlo_cmdline_check::Check(arguments, status, "\nError: Bad command line parameter \"/F\"\n"), nullptr);
    EXPECT_NE(zemlo_cmdline_check::Check(arguments, status, "\nError: No action selected.\n"), nullptr);
    zemlo_cmdline_check::ResetTable();
}

}  // namespace
