// zemlo on 10G adapters whose configuration pointer (word 6) reads back but
// whose I/O bit word does not (its EERD read never finishes): the bit's
// state is unknown, so the listing shows no I/O bit rather than a state, and
// a requested change is an error that writes nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/zemlo/tests/zemlo_rig.h"

namespace zemlo_io_word_unreadable {
namespace {

using namespace zemlo_test;

class ZemloIoWordUnreadable : public ZemloRun, public ::testing::WithParamInterface<const char*> {};

TEST_P(ZemloIoWordUnreadable, NoStateListedAndAChangeFails) {
    const char* name = GetParam();
    Boot(MachineOf({name}));
    const std::uint32_t io_word = IoWord(name);
    Boot(WithModel(MachineOf({name}), name, {{"eerd_stuck_word", io_word}}));

    const RunResult listing = Run();
    EXPECT_EQ(listing.exit_code, 0);
    const std::vector<std::string> rows = TableRows(listing.output);
    ASSERT_EQ(rows.size(), 1u) << listing.output;
    EXPECT_EQ(IoOf(rows[0]), "NA") << rows[0];

    for (const char* change : {"/E", "/D"}) {
        const RunResult r = Run({"/NIC=1", change});
        EXPECT_EQ(r.exit_code, ZEMLO_EXIT_CHANGE_FAILED) << change;
        EXPECT_EQ(r.output, Banner() + "\n" + "    Adapter  1: IO encountered an unknown error.\n" + "\n" + kDone + "\n")
            << change;
    }
    EXPECT_EQ(NvmWrites(name), 0u);
}

INSTANTIATE_TEST_SUITE_P(Adapters, ZemloIoWordUnreadable, ::testing::Values("sulvek0", "yarvel0"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace zemlo_io_word_unreadable
