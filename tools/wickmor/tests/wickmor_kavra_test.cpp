// wickmor end to end on the default machine's first-10G adapter (bus 0x7B,
// after every earlier adapter): its listing row and the refused verification.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/machine_loader.h"
#include "tools/wickmor/tests/wickmor_run_rig.h"

namespace {

using namespace wickmor_test;

class WickmorKavra : public WickmorRun {
 protected:
    // The NIC number of the row of the first-10G adapter (0: none).
    static int KavraNic(const std::vector<std::string>& rows) {
        for (const std::string& row : rows)
            if (row.find(" 1F5A-2A00 ") != std::string::npos) return std::stoi(row.substr(0, 3));
        return 0;
    }
};

TEST_F(WickmorKavra, DevicesListsItWithItsEepromAddress) {
    MakeMachine(sim::DefaultMachineDescription());
    const RunResult r = Run({"/DEVICES"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const std::vector<std::string> rows = DeviceRows(r.output);
    const int nic = KavraNic(rows);
    ASSERT_GT(nic, 0) << r.output;
    EXPECT_EQ(rows[nic - 1].substr(4), "123/00/00 1F5A-2A00 021F5A107B00 N/A Torq Corvane 10G CX4 Adapter\n");
}

TEST_F(WickmorKavra, VerifyIsNotSupported) {
    MakeMachine(sim::DefaultMachineDescription());
    const int nic = KavraNic(DeviceRows(Run({"/DEVICES"}).output));
    ASSERT_NE(nic, 0);
    const RunResult r = Run({"/NIC=" + std::to_string(nic), "/VERIFY"});
    EXPECT_EQ(r.exit_code, 4) << r.output;
    EXPECT_NE(r.output.find("Error: Chosen device is not supported."), std::string::npos) << r.output;
}

}  // namespace
