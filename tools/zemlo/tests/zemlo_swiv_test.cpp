// zemlo on the default machine's switch PF: listed without an I/O bit, and
// not switched by /ALL /E or /ALL /D.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/zemlo/tests/zemlo_rig.h"

namespace {

using namespace zemlo_test;

class ZemloSwiv : public ZemloRun {};

TEST_F(ZemloSwiv, ListsThePfWithoutAnIoBitAndSwitchesNothing) {
    Boot(MachineOf({"swiv0"}));
    const std::vector<std::string> rows = TableRows(Run().output);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], " 1) 125/00/00 1F5A-6A00 021F5A107D00 NA  Torq Gantholm Switch Controller\n");
    for (const char* action : {"/E", "/D"}) {
        const RunResult r = Run({"/ALL", action});
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_NE(r.output.find("    Adapter  1: IO is not supported. No action.\n"), std::string::npos)
            << action << "\n" << r.output;
    }
}

}  // namespace
