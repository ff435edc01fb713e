// wickmor end to end on the default machine's 10G adapters (buses 0x70-0x75,
// NICs 3-9 after the 40G and 100G adapters): their listing rows, the
// verification of the Mendo types' signed modules through the firmware's
// flash requests, a tampered module, and the unprotected and recovery states.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/machine_loader.h"
#include "tools/wickmor/tests/wickmor_run_rig.h"

namespace {

using namespace wickmor_test;

// The default machine with the model of one 10G function (by name) changed.
json DefaultWithVarn(const char* name, const json& model_changes) {
    json d = sim::DefaultMachineDescription();
    bool found = false;
    for (json& function : d["pci"]["functions"]) {
        if (function["name"] != name) continue;
        function["model"].update(model_changes);
        found = true;
    }
    EXPECT_TRUE(found) << name;
    return d;
}

std::string Passed(const char* module) { return std::string("\nNVM module: ") + module + ".\n" + kPassed; }

class Wickmor10G : public WickmorRun {};

// The earlier adapters keep NICs 1 and 2; the 10G functions follow in bus
// order, the dual-port Frandle with one row per function. ENA shows the flash
// protection: YES on the Mendo types, N/A where the family has none.
TEST_F(Wickmor10G, DevicesListsTheTenGigabitAdaptersAfterTheEarlierOnes) {
    MakeMachine(sim::DefaultMachineDescription());
    const RunResult r = Run({"/DEVICES"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const std::vector<std::string> rows = DeviceRows(r.output);
    ASSERT_EQ(rows.size(), 18u) << r.output;  // then the two 1G adapters, norlex, yelt and the 10/100 adapter, the first 10G and the module-4 board's two ports, the switch PF (their own tests)
    EXPECT_EQ(rows[14].substr(4), "123/00/00 1F5A-2A00 021F5A107B00 N/A Torq Corvane 10G CX4 Adapter\n") << rows[14];
    EXPECT_EQ(rows[15].substr(4), "124/00/00 1F5B-4400 021F5B440000 N/A Torq Quillet Network Connection\n") << rows[15];
    EXPECT_EQ(rows[16].substr(4), "124/00/01 1F5B-4400 021F5B440001 N/A Torq Quillet Network Connection\n") << rows[16];
    EXPECT_EQ(rows.back().substr(4), "125/00/00 1F5A-6A00 021F5A107D00 N/A Torq Gantholm Switch Controller\n") << rows.back();
    EXPECT_EQ(rows[0].substr(0, 24), " 1) 024/00/00 1F5A-4A01 ");
    EXPECT_EQ(rows[1].substr(0, 24), " 2) 094/00/00 1F5A-7A00 ");
    const char* expected[] = {
        " 3\\) 112/00/00 1F5A-5C02 021F5A107000 N/A [^\\n]+\\n", " 4\\) 113/00/00 1F5A-5C25 021F5A107100 N/A [^\\n]+\\n",
        " 5\\) 113/00/01 1F5A-5C25 021F5A107101 N/A [^\\n]+\\n", " 6\\) 114/00/00 1F5A-5C52 021F5A107200 N/A [^\\n]+\\n",
        " 7\\) 115/00/00 1F5A-5C62 021F5A107300 YES [^\\n]+\\n", " 8\\) 116/00/00 1F5A-5C75 021F5A107400 YES [^\\n]+\\n",
        " 9\\) 117/00/00 1F5A-5C8A 021F5A107500 YES [^\\n]+\\n"};
    for (std::size_t i = 0; i < std::size(expected); ++i)
        EXPECT_TRUE(std::regex_match(rows[2 + i], std::regex(expected[i]))) << rows[2 + i];
    for (const std::string& row : rows) EXPECT_LE(row.size(), 80u) << row;
}

struct MendoCase {
    const char* name;
    int nic;
    std::vector<const char*> modules;
};

class Wickmor10GVerify : public WickmorRun, public ::testing::WithParamInterface<MendoCase> {};

// Mendo signs the Option ROM, the PHY firmware and the firmware image; the
// MendoEM types the Option ROM and the firmware image.
TEST_P(Wickmor10GVerify, VerifyPassesEverySignedModule) {
    MakeMachine(sim::DefaultMachineDescription());
    const RunResult r = Run({"/NIC=" + std::to_string(GetParam().nic), "/VERIFY"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::string expected;
    for (const char* m : GetParam().modules) expected += Passed(m);
    EXPECT_NE(r.output.find(expected), std::string::npos) << r.output;
    EXPECT_EQ(Count(r.output, "NVM module:"), GetParam().modules.size()) << r.output;
    EXPECT_EQ(Count(r.output, kFailed), 0u);
}

INSTANTIATE_TEST_SUITE_P(MendoTypes, Wickmor10GVerify,
                         ::testing::Values(MendoCase{"Mendo", 7, {"Option ROM", "PHY Firmware", "EMP image"}},
                                           MendoCase{"MendoEM_x", 8, {"Option ROM", "EMP image"}},
                                           MendoCase{"MendoEM_a", 9, {"Option ROM", "EMP image"}}),
                         [](const ::testing::TestParamInfo<MendoCase>& info) { return info.param.name; });

// One changed byte in a module's body fails that module only (exit 11).
TEST_F(Wickmor10G, TamperedModuleFailsWithExitCode11) {
    struct Case {
        const char* function;
        int nic;
        int module;
        std::string expected;
    };
    const std::string failed =
        std::string("NVM RSA signature verification Error: Verification failed.\n") + kFailed;
    const Case cases[] = {
        {"mendo0", 7, 20, Passed("Option ROM") + Passed("PHY Firmware") + "\nNVM module: EMP image.\n" + failed},
        {"mendoema0", 9, 7, "\nNVM module: Option ROM.\n" + failed + Passed("EMP image")},
    };
    for (const Case& c : cases) {
        // A fresh folder: the knob shapes the factory image written on first use.
        fs::remove_all(machine_dir());
        MakeMachine(DefaultWithVarn(c.function, {{"tampered_module", c.module}}));
        const RunResult r = Run({"/NIC=" + std::to_string(c.nic), "/VERIFY"});
        EXPECT_EQ(r.exit_code, 11) << c.function << r.output;
        EXPECT_NE(r.output.find(c.expected), std::string::npos) << c.function << r.output;
        EXPECT_EQ(Count(r.output, kFailed), 1u) << c.function;
    }
}

TEST_F(Wickmor10G, UnprotectedFlashSkipsVerificationWithExitCode4) {
    MakeMachine(DefaultWithVarn("mendoemx0", {{"unprotected", true}}));
    const RunResult r = Run({"/NIC=8", "/VERIFY"});
    EXPECT_EQ(r.exit_code, 4) << r.output;
    EXPECT_NE(r.output.find("Error: Unprotected flash mode. Verification skipped.\n"), std::string::npos) << r.output;
    EXPECT_EQ(Count(r.output, "NVM module:"), 0u);
}

TEST_F(Wickmor10G, RecoveryModeRefusesTheActionWithExitCode14) {
    MakeMachine(DefaultWithVarn("mendo0", {{"recovery", true}}));
    const RunResult r = Run({"/NIC=7", "/VERIFY"});
    EXPECT_EQ(r.exit_code, 14) << r.output;
    EXPECT_NE(r.output.find("Error: Selected device is in recovery mode. Requested action is not available.\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(Count(r.output, "NVM module:"), 0u);
}

}  // namespace
