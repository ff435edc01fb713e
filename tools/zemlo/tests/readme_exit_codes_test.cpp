// The README's zemlo exit-code table lists exactly the codes the program can
// end with.
#include <gtest/gtest.h>

#include "cmake/readme_exit_codes.h"

namespace {

TEST(ZemloReadme, ExitCodeTableMatchesTheProgram) {
    std::set<int> program =
        readme_exit_codes::Numbers(readme_exit_codes::ReadSource("tools/zemlo/zemlo.h"), R"(ZEMLO_EXIT_\w+ = (\d+);)");
    ASSERT_GE(program.size(), 3u) << "exit constants not found in zemlo.h";
    for (int code : readme_exit_codes::PlatformCodes()) program.insert(code);
    EXPECT_EQ(readme_exit_codes::ReadmeTable("zemlo"), program);
}

}  // namespace
