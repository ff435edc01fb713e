// zemlo on 10G adapters whose NVM word registers never finish, so that the
// configuration pointer (word 6) cannot be read: the listing shows no I/O
// bit, and a requested change is an error that fails the run and writes
// nothing, on an EEPROM part and on a Shadow RAM part.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/zemlo/tests/zemlo_rig.h"

namespace zemlo_unreadable_nvm {
namespace {

using namespace zemlo_test;

class ZemloUnreadableNvm : public ZemloRun, public ::testing::WithParamInterface<const char*> {};

TEST_P(ZemloUnreadableNvm, NoBitListedAndAChangeFails) {
    const char* name = GetParam();
    Boot(WithModel(MachineOf({name}), name, {{"eerd_stuck", true}}));
    const RunResult listing = Run();
    EXPECT_EQ(listing.exit_code, 0);
    const std::vector<std::string> rows = TableRows(listing.output);
    ASSERT_EQ(rows.size(), 1u) << listing.output;
    EXPECT_EQ(IoOf(rows[0]), "NA");

    const RunResult r = Run({"/NIC=1", "/D"});
    EXPECT_EQ(r.exit_code, ZEMLO_EXIT_CHANGE_FAILED);
    EXPECT_EQ(r.output, Banner() + "\n" + "    Adapter  1: IO encountered an unknown error.\n" + "\n" + kDone + "\n");
    EXPECT_EQ(NvmWrites(name), 0u);
}

INSTANTIATE_TEST_SUITE_P(Adapters, ZemloUnreadableNvm, ::testing::Values("sulvek0", "yarvel0"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace zemlo_unreadable_nvm
