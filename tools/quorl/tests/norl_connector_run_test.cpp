// The connector column of `quorl -devices` for the two 100G boards whose
// connector text is not the one their id's name suggests: 0x7A06 shows
// "Backplane" and 0x7A10 "SFP" (the connector table has five Backplane,
// four QSFP, five SFP and eight RJ45 rows); the default board 0x7A00 shows
// "QSFP" beside them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/devices/norl_nvm.h"
#include "tools/quorl/tests/quorl_run_rig.h"

namespace {

using namespace quorl_run;

std::vector<std::uint8_t> NorlImageFor(std::uint16_t device_id) {
    sim::NorlImageOptions options;
    options.flash_size = 8u << 20;
    options.signing_mac_type = 0x70002;
    options.device_id = device_id;
    return sim::BuildNorlDefaultImage(options);
}

struct ConnectorCase {
    const char* name;
    std::uint16_t device_id;
    const char* row;  // the device's row of the default view
};
void PrintTo(const ConnectorCase& c, std::ostream* os) { *os << c.name; }

class QuorlNorlConnector : public QuorlRun, public ::testing::WithParamInterface<ConnectorCase> {};

TEST_P(QuorlNorlConnector, DevicesViewShowsTheBoardsConnector) {
    const ConnectorCase& c = GetParam();
    char id[8];
    std::snprintf(id, sizeof id, "0x%04X", c.device_id);
    json d = sim::DefaultMachineDescription();
    json kept = json::array();
    for (json& f : d["pci"]["functions"]) {
        if (!f.contains("model") || (f["model"]["kind"] != "norl" && f["model"]["kind"] != "fjelk")) continue;
        if (f["model"]["kind"] == "norl") {
            f["device_id"] = id;
            f["model"]["device_id"] = id;
        }
        kept.push_back(f);
    }
    d["pci"]["functions"] = kept;
    MakeMachine(d);
    for (const json& f : d["pci"]["functions"])
        if (f["model"]["kind"] == "norl")
            WriteImage(machine_dir() / f["nvm"]["file"].get<std::string>(), NorlImageFor(c.device_id));
    const RunResult r = Run({"-devices"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find(std::string("\n") + c.row + kWarning), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(
    Boards, QuorlNorlConnector,
    ::testing::Values(ConnectorCase{"qsfp_7a00", 0x7A00, " 2) 000:094:00    1f5a-7A00 QSFP      1     25  Gbps Single 1\n"},
                      ConnectorCase{"backplane_7a06", 0x7A06,
                                    " 2) 000:094:00    1f5a-7A06 Backplane 1     25  Gbps Single 1\n"},
                      ConnectorCase{"sfp_7a10", 0x7A10, " 2) 000:094:00    1f5a-7A10 SFP       1     25  Gbps Single 1\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
