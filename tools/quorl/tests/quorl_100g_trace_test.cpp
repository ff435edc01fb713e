// quorl's trace of the 100G port option commands: written to quorl.log only
// when the QUORL_DEBUG_LOG mask selects the detail bit (0x80), not with the
// plain trace bit alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/devices/norl_nvm.h"
#include "tools/quorl/tests/quorl_run_rig.h"

namespace {

using namespace quorl_run;

// Runs quorl -get on NIC 2 under different log masks and searches the quorl.log each run leaves
// for the port option command's line. The adapter's image is built once per process and written
// into the machine folder before the runs.
const std::vector<std::uint8_t>& TraceNorlImage() {
    static const std::vector<std::uint8_t> image = [] {
        sim::NorlImageOptions options;
        options.flash_size = 8u << 20;
        options.signing_mac_type = 0x70002;
        options.device_id = 0x7A00;
        return sim::BuildNorlDefaultImage(options);
    }();
    return image;
}

class Quorl100GTrace : public QuorlRun {
 protected:
    void SetUp() override {
        QuorlRun::SetUp();
        const json d = sim::DefaultMachineDescription();
        MakeMachine(d);
        for (const json& f : d["pci"]["functions"])
            if (f.contains("model") && f["model"]["kind"] == "norl")
                WriteImage(machine_dir() / f["nvm"]["file"].get<std::string>(), TraceNorlImage());
    }
    // Takes the mask as hex digits without a prefix, so "80" selects bit 0x80.
    std::string TraceOf(const std::string& mask) {
        const RunResult r = Run({"-nic=2", "-get"}, "QUORL_DEBUG_LOG=" + mask);
        EXPECT_EQ(r.exit_code, 0) << r.output;
        const std::string log = ReadFile(folder_ / "quorl.log");
        // Deleted after reading, so a second call in the same test cannot pick up lines from the
        // first run.
        fs::remove(folder_ / "quorl.log");
        return log;
    }
};

TEST_F(Quorl100GTrace, OnlyTheDetailBitTracesThePortOptionCommand) {
    const std::string plain = TraceOf("1");
    // Shows that the log was really opened, since an empty one would also pass the absence check
    // that follows.
    EXPECT_NE(plain.find("Opening debug log file"), std::string::npos) << plain;
    EXPECT_EQ(plain.find("Get Port Option AQC\n"), std::string::npos) << plain;
    const std::string detail = TraceOf("80");
    EXPECT_NE(detail.find("Get Port Option AQC\n"), std::string::npos) << detail;
}

}  // namespace
