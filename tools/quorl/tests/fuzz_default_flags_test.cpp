// The default flags a fuzz target gives itself go between the program name
// and the command line's own arguments, so a flag given there comes later
// and wins; nothing of the command line is lost or reordered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/oxa/fuzz/fuzz_default_flags.h"

namespace {

struct FlagsCase {
    const char* name;
    std::vector<std::string> command_line;  // program name first
    std::vector<std::string> expected;      // after the rewrite
};

TEST(FuzzDefaultFlags, GoAfterTheProgramAndBeforeTheCommandLine) {
    const FlagsCase cases[] = {
        {"program only", {"fuzz"}, {"fuzz", "-a=1", "-b=2"}},
        {"corpus folders", {"fuzz", "scratch", "seeds"}, {"fuzz", "-a=1", "-b=2", "scratch", "seeds"}},
        {"an override comes last", {"fuzz", "-a=0", "seeds"}, {"fuzz", "-a=1", "-b=2", "-a=0", "seeds"}},
    };
    for (const FlagsCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> storage = c.command_line;
        std::vector<char*> original;
        for (std::string& s : storage) original.push_back(s.data());
        original.push_back(nullptr);
        int argc = static_cast<int>(storage.size());
        char** argv = original.data();
        torq_fuzz::PrependDefaultFlags(&argc, &argv, {"-a=1", "-b=2"});
        ASSERT_EQ(argc, static_cast<int>(c.expected.size()));
        std::vector<std::string> got(argv, argv + argc);
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(argv[argc], nullptr);  // terminated as a main's argv is
        EXPECT_EQ(argv[0], original[0]);  // the program's own string, not a copy
    }
}

}  // namespace
