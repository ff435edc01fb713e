// wickmor end to end on the default machine's module-4 board (bus 0x7C, both
// ports, after every earlier adapter): its two listing rows last and the
// refused verification of each port.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/machine_loader.h"
#include "tools/wickmor/tests/wickmor_run_rig.h"

namespace {

using namespace wickmor_test;

class WickmorDunmo : public WickmorRun {
 protected:
    // The NIC numbers of the module-4 board's rows, in listing order.
    static std::vector<int> DunmoNics(const std::vector<std::string>& rows) {
        std::vector<int> nics;
        for (const std::string& row : rows)
            if (row.find(" 1F5B-4400 ") != std::string::npos) nics.push_back(std::stoi(row.substr(0, 3)));
        return nics;
    }
};

TEST_F(WickmorDunmo, DevicesListsBothPortsWithTheirAddresses) {
    MakeMachine(sim::DefaultMachineDescription());
    const RunResult r = Run({"/DEVICES"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const std::vector<std::string> rows = DeviceRows(r.output);
    const std::vector<int> nics = DunmoNics(rows);
    ASSERT_EQ(nics.size(), 2u) << r.output;
    EXPECT_EQ(nics[0] + 1, nics[1]) << r.output;
    EXPECT_EQ(rows[nics[0] - 1].substr(4), "124/00/00 1F5B-4400 021F5B440000 N/A Torq Quillet Network Connection\n");
    EXPECT_EQ(rows[nics[1] - 1].substr(4), "124/00/01 1F5B-4400 021F5B440001 N/A Torq Quillet Network Connection\n");
}

TEST_F(WickmorDunmo, VerifyIsNotSupportedOnEitherPort) {
    MakeMachine(sim::DefaultMachineDescription());
    const std::vector<int> nics = DunmoNics(DeviceRows(Run({"/DEVICES"}).output));
    ASSERT_EQ(nics.size(), 2u);
    for (int nic : nics) {
        const RunResult r = Run({"/NIC=" + std::to_string(nic), "/VERIFY"});
        EXPECT_EQ(r.exit_code, 4) << nic << "\n" << r.output;
        EXPECT_NE(r.output.find("Error: Chosen device is not supported."), std::string::npos) << r.output;
    }
}

}  // namespace
