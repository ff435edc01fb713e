// zemlo on adapters that cannot be opened: a 40G adapter whose firmware API
// major version is newer than the SDK supports (the open is refused with
// "Admin Queue API version is not supported"), and one whose firmware never
// answers the version request (the open fails otherwise). Each prints its
// message or table text, gets no action, and the run goes on to the next
// adapter.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/zemlo/tests/zemlo_rig.h"

namespace zemlo_init_refusal {
namespace {

using namespace zemlo_test;

std::string Line(int nic, const char* text) {
    char line[96];
    std::snprintf(line, sizeof line, "    Adapter %2d: %s\n", nic, text);
    return line;
}

const char* const kNotSupported = "IO is not supported. No action.";
const char* const kEnabled = "IO is enabled. Reboot is required.";
const std::string kNewerStop =
    "The application for the device stopped because the NVM image is newer than expected.\n"
    "You must install the most recent version of the network software.\n";

struct Refusal {
    const char* name;
    json model;                  // changes of fjelk0's model
    std::string message;         // printed before the adapter's line
    std::string table_text;      // the branding column
};
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class ZemloInitRefusal : public ZemloRun, public ::testing::WithParamInterface<Refusal> {};

// The refused 40G adapter and a Sulvek after it: /ALL /E gives the refused
// one its message and the no-action line, and still enables the Sulvek; the
// listing shows the refused row with no MAC, no I/O bit and its text.
TEST_P(ZemloInitRefusal, RowAndLineOfTheRefusedAdapter) {
    Boot(WithModel(MachineOf({"fjelk0", "sulvek0"}), "fjelk0", GetParam().model));
    const RunResult r = Run({"/ALL", "/E"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, Banner() + "\n" + GetParam().message + Line(1, kNotSupported) + Line(2, kEnabled) + "\n" +
                            kDone + "\n");
    EXPECT_NE(Word("sulvek0", IoWord("sulvek0")) & 0x1000, 0);
    EXPECT_TRUE(ChecksumValid("sulvek0"));

    const RunResult listing = Run();
    EXPECT_EQ(listing.exit_code, 0);
    const std::vector<std::string> rows = TableRows(listing.output);
    ASSERT_EQ(rows.size(), 2u) << listing.output;
    EXPECT_EQ(rows[0], " 1) 24/00/00 1F5A-4A01 ------------ NA  " + GetParam().table_text + "\n");
    EXPECT_EQ(IoOf(rows[1]), "ENA");
}

INSTANTIATE_TEST_SUITE_P(
    Causes, ZemloInitRefusal,
    ::testing::Values(
        Refusal{"NewerApiMajor", {{"api_major", 2}, {"api_minor", 0}}, kNewerStop,
                "Please install newest network software."},
        // The version request (opcode 0x0001) never answered on any queue.
        Refusal{"SilentFirmware",
                {{"faults",
                  json::array({{{"kind", "no_answer"}, {"opcode", 1}, {"queue", "pf"}, {"count", 0}},
                               {{"kind", "no_answer"}, {"opcode", 1}, {"queue", "tools"}, {"count", 0}}})}},
                "", "Can not initialize"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zemlo_init_refusal
