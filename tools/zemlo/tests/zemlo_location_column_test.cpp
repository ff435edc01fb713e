// zemlo's B/D/F column: the bus, device and function numbers of the
// location word, each whole (a bus, device and function with every low bit
// in use).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/zemlo/tests/zemlo_rig.h"

namespace {

using namespace zemlo_test;

json Placed(json d, const char* name, unsigned bus, unsigned device, unsigned function) {
    for (json& f : d["pci"]["functions"]) {
        if (f["name"] != name) continue;
        f["bus"] = bus;
        f["device"] = device;
        f["function"] = function;
    }
    return d;
}

TEST_F(ZemloRun, LocationColumnShowsEveryBitOfBusDeviceAndFunction) {
    json d = MachineOf({"sulvek0", "yarvel0"});
    d = Placed(d, "sulvek0", 0xFF, 0x1F, 0);
    d = Placed(d, "yarvel0", 0xFF, 0x1F, 7);
    Boot(d);
    const RunResult r = Run();
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const std::vector<std::string> rows = TableRows(r.output);
    ASSERT_EQ(rows.size(), 2u) << r.output;
    EXPECT_EQ(rows[0].rfind(" 1) 255/31/00 ", 0), 0u) << rows[0];
    EXPECT_EQ(rows[1].rfind(" 2) 255/31/07 ", 0), 0u) << rows[1];
}

}  // namespace
