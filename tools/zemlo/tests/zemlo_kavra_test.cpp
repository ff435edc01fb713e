// zemlo on the default machine's first-10G adapter: no I/O bit to list or
// switch, and its EEPROM left as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/devices/kavra_model.h"
#include "sim/machine.h"
#include "tools/zemlo/tests/zemlo_rig.h"

namespace {

using namespace zemlo_test;

class ZemloKavra : public ZemloRun {
 protected:
    std::vector<std::uint16_t> KavraEeprom() {
        return static_cast<sim::KavraModel&>(*Function("kavra0").model).EepromWords();
    }
};

TEST_F(ZemloKavra, ListsNoIoBitAndSwitchesNothing) {
    Boot(MachineOf({"kavra0"}));
    const std::vector<std::uint16_t> before = KavraEeprom();
    const std::vector<std::string> rows = TableRows(Run().output);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], " 1) 123/00/00 1F5A-2A00 021F5A107B00 NA  Torq Corvane 10G CX4 Adapter\n");
    for (const char* action : {"/E", "/D"}) {
        const RunResult r = Run({"/ALL", action});
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_NE(r.output.find("    Adapter  1: IO is not supported. No action.\n"), std::string::npos) << r.output;
    }
    EXPECT_EQ(KavraEeprom(), before);
}

}  // namespace
