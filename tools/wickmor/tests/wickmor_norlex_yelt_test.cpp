// wickmor end to end on the default machine's norlex, yelt and 10/100
// adapters (buses 0x78-0x7A, NICs 12-14 after every earlier adapter): their
// listing rows and the refused verification.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/machine_loader.h"
#include "tools/wickmor/tests/wickmor_run_rig.h"

namespace {

using namespace wickmor_test;

class WickmorNorlexYelt : public WickmorRun {};

TEST_F(WickmorNorlexYelt, DevicesListsBothAfterEveryEarlierAdapter) {
    MakeMachine(sim::DefaultMachineDescription());
    const RunResult r = Run({"/DEVICES"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const std::vector<std::string> rows = DeviceRows(r.output);
    ASSERT_EQ(rows.size(), 18u) << r.output;  // the 10/100 adapter, the first 10G and the module-4 board's two ports, the switch PF after them (its own test)
    EXPECT_EQ(rows[14].substr(4), "123/00/00 1F5A-2A00 021F5A107B00 N/A Torq Corvane 10G CX4 Adapter\n") << rows[14];
    EXPECT_EQ(rows[15].substr(4), "124/00/00 1F5B-4400 021F5B440000 N/A Torq Quillet Network Connection\n") << rows[15];
    EXPECT_EQ(rows[16].substr(4), "124/00/01 1F5B-4400 021F5B440001 N/A Torq Quillet Network Connection\n") << rows[16];
    EXPECT_EQ(rows.back().substr(4), "125/00/00 1F5A-6A00 021F5A107D00 N/A Torq Gantholm Switch Controller\n") << rows.back();
    // The earlier adapters keep their NIC numbers.
    EXPECT_NE(rows[0].find(" 1) 024/00/00 1F5A-4A01"), std::string::npos) << rows[0];
    EXPECT_NE(rows[1].find(" 2) 094/00/00 1F5A-7A00"), std::string::npos) << rows[1];
    EXPECT_NE(rows[10].find("11) 119/00/00 1F5A-1AB0"), std::string::npos) << rows[10];
    EXPECT_EQ(rows[11], "12) 120/00/00 1F5A-8A00 ------------ N/A Torq Tarvel 100G Network Connection\n");
    EXPECT_EQ(rows[12], "13) 121/00/00 1F5A-9A00 ------------ N/A Torq Umbrith Network Connection\n");
    // The 10/100 adapter after them (bus 0x7A).
    EXPECT_EQ(rows[13], "14) 122/00/00 1F5A-1100 021F5A107A00 N/A Torq Pellin 10/100 Network Connection\n");
}

TEST_F(WickmorNorlexYelt, VerifyOnEitherIsNotSupported) {
    MakeMachine(sim::DefaultMachineDescription());
    for (const char* nic : {"/NIC=12", "/NIC=13", "/NIC=14"}) {
        const RunResult r = Run({nic, "/VERIFY"});
        EXPECT_EQ(r.exit_code, 4) << nic << "\n" << r.output;
        EXPECT_NE(r.output.find("Error: Chosen device is not supported."), std::string::npos) << nic << "\n"
                                                                                              << r.output;
    }
}

}  // namespace
