// quorl's debug dump of the device list on the default machine's 100G
// adapter: every option of the table is shown with the speed of each of its
// eight lanes, no more and no fewer.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tools/quorl/quorl_views.h"
#include "tools/quorl/tests/quorl_machine.h"

namespace {

using namespace quorl_test;

// The default machine with only its 100G function.
json OnlyNorl() {
    json d = sim::DefaultMachineDescription();
    json kept = json::array();
    for (const json& f : d["pci"]["functions"])
        if (f.contains("model") && f["model"]["kind"] == "norl") kept.push_back(f);
    d["pci"]["functions"] = kept;
    return d;
}

// The values after "Speed:" on each such line of the dump.
std::vector<std::vector<long>> SpeedLines(const std::string& dump) {
    std::vector<std::vector<long>> lines;
    std::istringstream in(dump);
    std::string line;
    while (std::getline(in, line)) {
        const auto at = line.find("Speed:");
        if (at == std::string::npos) continue;
        std::istringstream values(line.substr(at + 6));
        std::vector<long> speeds;
        long v = 0;
        while (values >> v) speeds.push_back(v);
        lines.push_back(speeds);
    }
    return lines;
}

class QuorlDumpLaneSpeeds : public QuorlMachine {};

TEST_F(QuorlDumpLaneSpeeds, EachOptionShowsItsEightLanes) {
    Start(OnlyNorl());
    ASSERT_EQ(Open(0), 0u);
    ASSERT_EQ(QuorlGetDevicesOptions(&devices_, 0), 0u);
    ASSERT_EQ(Device(0)->Type, QUORL_OPTIONS_TABLE);
    ::testing::internal::CaptureStdout();
    QuorlDumpDevicesList(&devices_);
    const std::string dump = ::testing::internal::GetCapturedStdout();
    // The built-in table: 4x25, 2x50, 100, 4x10 on logical ports 0-3.
    const std::vector<std::vector<long>> lines = SpeedLines(dump);
    ASSERT_EQ(lines.size(), 4u) << dump;
    const std::size_t used[] = {4, 2, 1, 4};
    for (std::size_t j = 0; j < lines.size(); ++j) {
        ASSERT_EQ(lines[j].size(), 8u) << j << "\n" << dump;
        std::size_t nonzero = 0;
        for (std::size_t lane = 0; lane < 8; ++lane) nonzero += lines[j][lane] != 0 ? 1 : 0;
        EXPECT_EQ(nonzero, used[j]) << j << "\n" << dump;
        for (std::size_t lane = 4; lane < 8; ++lane) EXPECT_EQ(lines[j][lane], 0) << j << " lane " << lane;
    }
}

}  // namespace
