// zemlo on the default machine's module-4 board: both ports listed without
// an I/O bit, and neither switched by /ALL /E or /ALL /D.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/zemlo/tests/zemlo_rig.h"

namespace {

using namespace zemlo_test;

class ZemloDunmo : public ZemloRun {};

TEST_F(ZemloDunmo, ListsBothPortsWithoutAnIoBitAndSwitchesNeither) {
    Boot(MachineOf({"dunmo0", "dunmo1"}));
    const std::vector<std::string> rows = TableRows(Run().output);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], " 1) 124/00/00 1F5B-4400 021F5B440000 NA  Torq Quillet Network Connection\n");
    EXPECT_EQ(rows[1], " 2) 124/00/01 1F5B-4400 021F5B440001 NA  Torq Quillet Network Connection\n");
    for (const char* action : {"/E", "/D"}) {
        const RunResult r = Run({"/ALL", action});
        EXPECT_EQ(r.exit_code, 0) << r.output;
        for (const char* line : {"    Adapter  1: IO is not supported. No action.\n",
                                 "    Adapter  2: IO is not supported. No action.\n"})
            EXPECT_NE(r.output.find(line), std::string::npos) << action << "\n" << r.output;
    }
}

}  // namespace
