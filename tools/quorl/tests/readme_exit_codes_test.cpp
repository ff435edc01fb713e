// The README's quorl exit-code table lists exactly the codes the program can
// end with.
#include <gtest/gtest.h>

#include "cmake/readme_exit_codes.h"

namespace {


TEST(QuorlReadme, ExitCodeTableMatchesTheProgram) {
    const std::string source = readme_exit_codes::ReadSource("tools/quorl/quorl_main.cpp");
    const std::size_t table = source.find("kExitCodes[] = {");
    ASSERT_NE(table, std::string::npos) << "status-to-exit-code table not found in quorl_main.cpp";
    // The status table's codes, the code of a status it lacks, and the codes
    // of the OS layer's start-up failures.
    const std::string rows = source.substr(table, source.find("};", table) - table);
    std::set<int> program = readme_exit_codes::Numbers(rows, R"(\{\d+, (\d+)\})");
    ASSERT_GE(program.size(), 10u);
    for (int code : readme_exit_codes::Numbers(source, R"(kUnknownExitCode = (\d+);)")) program.insert(code);
    for (int code : readme_exit_codes::Numbers(source, R"(\*code = (\d+);)")) program.insert(code);
    for (int code : readme_exit_codes::PlatformCodes()) program.insert(code);
    EXPECT_EQ(readme_exit_codes::ReadmeTable("quorl"), program);
}

}  // namespace
