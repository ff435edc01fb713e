// wickmor /DEVICES on the default machine, module-4 board included: a second
// listing finds every NVM image file byte for byte as the first left it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "sim/machine_loader.h"
#include "tools/wickmor/tests/wickmor_run_rig.h"

namespace {

using namespace wickmor_test;

class WickmorDunmoNvm : public WickmorRun {
 protected:
    std::map<std::string, std::string> DunmoNvmFiles() {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(machine_dir())) {
            if (entry.path().extension() != ".nvm") continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            files[entry.path().filename().string()] = bytes.str();
        }
        return files;
    }
};

TEST_F(WickmorDunmoNvm, ListingTwiceLeavesEveryNvmImageAsItWas) {
    MakeMachine(sim::DefaultMachineDescription());
    // The first run writes the factory images the machine lacks.
    ASSERT_EQ(Run({"/DEVICES"}).exit_code, 0);
    const auto before = DunmoNvmFiles();
    ASSERT_GE(before.size(), 2u);
    const RunResult r = Run({"/DEVICES"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find(" 1F5B-4400 "), std::string::npos) << r.output;
    const auto after = DunmoNvmFiles();
    ASSERT_EQ(after.size(), before.size());
    for (const auto& [name, bytes] : before) EXPECT_TRUE(after.at(name) == bytes) << name;
}

}  // namespace
