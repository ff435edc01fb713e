// The README's wickmor exit-code table lists exactly the codes the program
// can end with.
#include <gtest/gtest.h>

#include "cmake/readme_exit_codes.h"

namespace {


TEST(WickmorReadme, ExitCodeTableMatchesTheProgram) {
    const std::string header = readme_exit_codes::ReadSource("tools/wickmor/brackwen_cmdline.h");
    // Every exit constant, but the BAR-above-4GB result: it stays inside
    // adapter initialisation, which ends the run with the adapter code.
    std::set<int> program = readme_exit_codes::Numbers(header, R"(BRACKWEN_EXIT_(?!BAR_ABOVE_4GB)\w+ = (\d+);)");
    ASSERT_GE(program.size(), 10u) << "exit constants not found in brackwen_cmdline.h";
    // A library status too large for an exit code ends the process with the largest one.
    for (int code : readme_exit_codes::Numbers(readme_exit_codes::ReadSource("tools/wickmor/brackwen.cpp"), R"(kLargestExitCode = (\d+);)"))
        program.insert(code);
    for (int code : readme_exit_codes::PlatformCodes()) program.insert(code);
    EXPECT_EQ(readme_exit_codes::ReadmeTable("wickmor"), program);
}

}  // namespace
