// quorl's 100G port options against a stand-in for the adapter: the option
// table merged from eight Get Port Option replies, the names built from lane
// speeds, the consistency checks, Set Port Option by name and by index, the
// printed table and the texts of the device view.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/quorl/fuzz/norl_stand_in.h"

namespace {

using quorl_norl::Device;
using Lanes = std::array<std::uint32_t, 8>;

// By index these are 4x25, 2x50, 100 and 4x10. The cases below rely on both the names and the
// positions, so a new row belongs at the end.
const std::vector<Lanes> kDefaultTable = {
    {25, 25, 25, 25, 0, 0, 0, 0}, {50, 50, 0, 0, 0, 0, 0, 0}, {100, 0, 0, 0, 0, 0, 0, 0}, {10, 10, 10, 10, 0, 0, 0, 0}};

class QuorlNorl : public ::testing::Test {
 protected:
    void SetUp() override {
        quorl_norl::Current() = quorl_norl::StandIn{};
        _QuorlNorlSetAdapterAccess(&quorl_norl::kAccess);
    }
    void TearDown() override { _QuorlNorlSetAdapterAccess(nullptr); }
    std::vector<std::uint16_t> Opcodes() const {
        std::vector<std::uint16_t> out;
        // The opcode lies low byte first: 0xEA in byte 2 and 0x06 in byte 3 give 0x06EA.
        for (const auto& d : quorl_norl::Current().sent) out.push_back(static_cast<std::uint16_t>(d[2] | d[3] << 8));
        return out;
    }
};

struct NameCase {
    Lanes lanes;
    const char* name;
};

// Equal lanes are counted ("4x25"), unequal ones are joined by '+', and idle lanes between used
// ones are skipped. Lanes 0-3 and 4-7 form two halves: equal halves give a leading "2x", as in
// "2x1x100", and different ones are joined by '-'. Eight equal lanes collapse to "8x25", and an
// idle first half leaves the name empty whatever the second holds.
TEST_F(QuorlNorl, NamesFollowTheLaneSpeeds) {
    const NameCase cases[] = {
        {{25, 25, 25, 25, 0, 0, 0, 0}, "4x25"},    {{25, 25, 25, 25, 25, 25, 25, 25}, "8x25"},
        {{100, 0, 0, 0, 100, 0, 0, 0}, "2x1x100"}, {{50, 50, 0, 0, 50, 50, 0, 0}, "2x2x50"},
        {{25, 25, 25, 25, 10, 10, 10, 10}, "4x25-4x10"}, {{25, 10, 25, 0, 0, 0, 0, 0}, "25+10+25"},
        {{10, 0, 10, 0, 0, 0, 0, 0}, "2x10"},       {{0, 0, 0, 0, 25, 25, 0, 0}, ""},
        {{1, 1, 0, 0, 0, 0, 0, 0}, "2x1"},
    };
    // The cases go into one table in their own order, so case j is option j after the read.
    std::vector<Lanes> table;
    for (const NameCase& c : cases) table.push_back(c.lanes);
    quorl_norl::SetTable(table, 0);
    Device device;
    ASSERT_EQ(_QuorlNorlGetPortOptions(device.get(), 0), 0u);
    ASSERT_EQ(device.get()->OptionsCount, std::size(cases));
    for (std::size_t j = 0; j < std::size(cases); ++j)
        EXPECT_STREQ(device.option(static_cast<std::uint32_t>(j)).Description, cases[j].name) << j;
}

TEST_F(QuorlNorl, ReadsTheTableOncePerLogicalPort) {
    quorl_norl::SetTable(kDefaultTable, 2);
    // This bit comes on top of the active index, which must still read as 2 below.
    for (auto& r : quorl_norl::Current().replies) r.options |= 0x40;
    Device device;
    std::strcpy(device.get()->Description, "before");
    ASSERT_EQ(_QuorlNorlGetPortOptions(device.get(), 1), 0u);
    QUORL_DEVICE* d = device.get();
    EXPECT_EQ(d->Type, QUORL_OPTIONS_TABLE);
    EXPECT_EQ(d->OptionsCount, 4u);
    EXPECT_EQ(d->ActiveOption, 2);
    EXPECT_EQ(d->ForcedOption, 1);
    EXPECT_EQ(d->ValidOption, 1);
    // "before" has been replaced by the name of the active option, index 2.
    EXPECT_STREQ(d->Description, "100");
    EXPECT_EQ(device.option(1).PmdCount, 2);
    // Speed holds a code, not the number itself: a lane of 50 reads 8 and an idle lane 0.
    EXPECT_EQ(device.option(1).Speed[0], 8u);
    EXPECT_EQ(device.option(1).Speed[2], 0u);
    // Eight commands, logical ports 0-7, each with the valid bit and a buffer.
    const auto& sent = quorl_norl::Current().sent;
    ASSERT_EQ(sent.size(), 8u);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i][0] | sent[i][1] << 8, 0x3000) << i;
        EXPECT_EQ(sent[i][2] | sent[i][3] << 8, 0x06EA) << i;
        EXPECT_EQ(sent[i][16], i);
        EXPECT_EQ(sent[i][17], 1);
    }
    // The descriptor is not cleared between commands: the second carries the first answer.
    EXPECT_EQ(sent[1][18], 4);
    // Byte 18 goes out as 0 at first; the 4 in the second command matches the four options of the
    // first reply.
    EXPECT_EQ(sent[0][18], 0);
    // A second read starts over.
    ASSERT_EQ(_QuorlNorlGetPortOptions(device.get(), 0), 0u);
    // Still 4 and not 8, so a repeated read replaces the table instead of adding to it.
    EXPECT_EQ(d->OptionsCount, 4u);
}

// change is a plain function pointer, so its lambdas cannot capture. names_built separates faults
// found after the names were made from those that end the read earlier.
struct FaultCase {
    const char* name;
    void (*change)(quorl_norl::StandIn&);
    QUORL_STATUS status;
    std::uint32_t type;            // "Type" afterwards
    bool names_built;
};
// GoogleTest finds this by argument lookup and shows the case's name instead of the struct's
// bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class QuorlNorlFaults : public QuorlNorl, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(QuorlNorlFaults, EndTheReadWithTheirStatus) {
    quorl_norl::SetTable(kDefaultTable, 0);
    // The fault has to come after SetTable, which fills in the replies it alters.
    GetParam().change(quorl_norl::Current());
    Device device;
    std::strcpy(device.get()->Description, "kept");
    EXPECT_EQ(_QuorlNorlGetPortOptions(device.get(), 0), GetParam().status);
    EXPECT_EQ(device.get()->Type, GetParam().type);
    // Option 0 is active here, so its name replaces "kept" once the names are built.
    if (GetParam().names_built) EXPECT_STREQ(device.get()->Description, device.option(0).Description);
    else EXPECT_STREQ(device.get()->Description, "kept");
}

// Status 18 is a failed command, 21 a reply that is refused. Type stays 0 when the first reply is
// already bad and is 2 once that one was accepted. An option takes six bytes in the buffer, its
// PMD count first: buffer[6 * 3] is the count of option 3. The value 0x84 names active option 4,
// while the table ends at 3.
INSTANTIATE_TEST_SUITE_P(
    Replies, QuorlNorlFaults,
    ::testing::Values(
        FaultCase{"first_command_fails", [](quorl_norl::StandIn& s) { s.replies[0].status = 0xC86A0A02; }, 18, 0, false},
        FaultCase{"later_command_fails", [](quorl_norl::StandIn& s) { s.replies[3].status = 0xC86A0A04; }, 18, 2, false},
        FaultCase{"pmd_disagrees_across_ports", [](quorl_norl::StandIn& s) { s.replies[1].buffer[6 * 3] = 3; }, 21, 2,
                  false},
        FaultCase{"pmd_not_used_lanes",
                  [](quorl_norl::StandIn& s) {
                      // The same wrong count on each port passes the comparison between ports; it
                      // shows only against the two lanes in use, when the names already exist.
                      for (auto& r : s.replies) r.buffer[6 * 1] = 3;   // 2x50 claims three PMDs
                  },
                  21, 2, true},
        FaultCase{"seventeen_options", [](quorl_norl::StandIn& s) { s.replies[0].count = 17; }, 21, 0, false},
        FaultCase{"no_option", [](quorl_norl::StandIn& s) { s.replies[0].count = 0; }, 21, 0, false},
        FaultCase{"active_outside", [](quorl_norl::StandIn& s) { s.replies[0].options = 0x84; }, 21, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// opcodes is the complete list of commands sent, so an empty one proves that the text was refused
// before the adapter was asked.
struct SetCase {
    const char* name;
    const char* text;
    QUORL_STATUS status;
    std::vector<std::uint16_t> opcodes;
    int selected;   // byte 18 of Set Port Option, -1 when none is sent
};
void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }

class QuorlNorlSet : public QuorlNorl, public ::testing::WithParamInterface<SetCase> {};

// Eight reads, one per logical port, then the set command.
const std::vector<std::uint16_t> kReadAndSet = {0x06EA, 0x06EA, 0x06EA, 0x06EA, 0x06EA, 0x06EA, 0x06EA, 0x06EA, 0x06EB};
// Parentheses give eight copies; braces would make a list of the two values 8 and 0x06EA.
const std::vector<std::uint16_t> kReadOnly(8, 0x06EA);

TEST_P(QuorlNorlSet, SelectsByNameOrIndex) {
    quorl_norl::SetTable(kDefaultTable, 0);
    Device device;
    // The device has not been read yet, so selecting by name must fetch the table itself.
    EXPECT_EQ(_QuorlNorlSetPortOption(device.get(), GetParam().text), GetParam().status);
    EXPECT_EQ(Opcodes(), GetParam().opcodes);
    const auto& sent = quorl_norl::Current().sent;
    if (GetParam().selected >= 0) {
        ASSERT_FALSE(sent.empty());
        const auto& set = sent.back();
        EXPECT_EQ(set[0] | set[1] << 8, 0x2000);
        EXPECT_EQ(set[16], 0);
        EXPECT_EQ(set[17], 1);
        EXPECT_EQ(set[18], GetParam().selected);
        // The checksum call belongs to a set that went through; texts that send no set must not
        // cause one.
        EXPECT_EQ(quorl_norl::Current().checksum_calls, 1);
    } else {
        EXPECT_EQ(quorl_norl::Current().checksum_calls, 0);
    }
}

// A name needs the table, so even a failed lookup (5) or an already active option (23) costs eight
// reads. An index is sent unread, which is why "o0" is not reported as active and "o9" is not
// refused. It must fit byte 18, so 255 passes and 256 does not, and only digits may follow the
// 'o': no sign, blank or tail.
INSTANTIATE_TEST_SUITE_P(
    Texts, QuorlNorlSet,
    ::testing::Values(SetCase{"by_name", "2x50", 0, kReadAndSet, 1},
                      SetCase{"names_are_exact", "4X25", 5, kReadOnly, -1},
                      SetCase{"active_is_same", "4x25", 23, kReadOnly, -1},
                      SetCase{"index_unread", "o3", 0, {0x06EB}, 3},
                      SetCase{"index_of_active", "o0", 0, {0x06EB}, 0},
                      SetCase{"index_beyond_table", "o9", 0, {0x06EB}, 9},
                      SetCase{"largest_index", "o255", 0, {0x06EB}, 255},
                      SetCase{"index_above_255", "o256", 5, {}, -1},
                      SetCase{"index_with_sign", "o+3", 5, {}, -1},
                      SetCase{"index_negative", "o-1", 5, {}, -1},
                      SetCase{"index_with_blank", "o 3", 5, {}, -1},
                      SetCase{"index_with_tail", "o3x", 5, {}, -1},
                      SetCase{"index_empty", "o", 5, {}, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QuorlNorl, SetFailuresMapToTheirStatuses) {
    quorl_norl::SetTable(kDefaultTable, 0);
    {
        Device device;
        quorl_norl::Current().set_status = 0xC86A0A02;
        quorl_norl::Current().set_retval = 2;
        EXPECT_EQ(_QuorlNorlSetPortOption(device.get(), "o1"), 18u);
        // The set was refused, so the checksum must not be touched.
        EXPECT_EQ(quorl_norl::Current().checksum_calls, 0);
    }
    {
        Device device;
        quorl_norl::Current().set_status = 0;
        quorl_norl::Current().checksum_status = 0xC86A2029;
        EXPECT_EQ(_QuorlNorlSetPortOption(device.get(), "100"), 22u);
        EXPECT_EQ(quorl_norl::Current().checksum_calls, 1);
    }
    {
        Device device;
        // Selecting by name ends at the sixth read. The checksum failure from the block above is
        // still in place, so 18 instead of 22 shows that the run did not get that far.
        quorl_norl::Current().replies[5].status = 0xC86A0A02;
        EXPECT_EQ(_QuorlNorlSetPortOption(device.get(), "2x50"), 18u);
    }
    EXPECT_EQ(_QuorlNorlSetPortOption(nullptr, "o1"), 1u);
}

TEST_F(QuorlNorl, PrintsTheTableWithTheActiveRowMarked) {
    quorl_norl::SetTable(kDefaultTable, 2);
    Device device;
    EXPECT_EQ(_QuorlNorlPrintPortOptions(device.get()), 6u);   // not read yet
    ASSERT_EQ(_QuorlNorlGetPortOptions(device.get(), 0), 0u);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(_QuorlNorlPrintPortOptions(device.get()), 0u);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // One row: mark, the name in a 29-character column, the eight lane speeds.
    auto row = [](char mark, const std::string& name, std::vector<std::string> lanes) {
        // "4x25" is followed by 25 blanks. The subtraction is unsigned, so a name longer than 29
        // characters would wrap to a huge count.
        std::string r = std::string("    ") + mark + "    " + name + std::string(29 - name.size(), ' ') + " ->";
        // Each speed is right-aligned in three characters, and an extra blank before the fifth
        // sets the two halves apart.
        for (std::size_t i = 0; i < lanes.size(); ++i)
            r += (i == 4 ? "  " : " ") + std::string(3 - lanes[i].size(), ' ') + lanes[i];
        return r + "\n";
    };
    const std::string expected = "======== =============================    ===============  ================\n" +
                                 row(' ', "4x25", {"25", "25", "25", "25", "-", "-", "-", "-"}) +
                                 row(' ', "2x50", {"50", "50", "-", "-", "-", "-", "-", "-"}) +
                                 row('X', "100", {"100", "-", "-", "-", "-", "-", "-", "-"}) +
                                 row(' ', "4x10", {"10", "10", "10", "10", "-", "-", "-", "-"});
    // Searches for the block instead of comparing the whole output, so heading lines above it may
    // change, but the rows must follow each other in this order.
    EXPECT_NE(out.find(expected), std::string::npos)
        << out;
}

TEST_F(QuorlNorl, ViewTextsFollowTheActiveOption) {
    quorl_norl::SetTable({{25, 25, 0, 0, 25, 25, 0, 0}, {50, 0, 0, 0, 100, 0, 0, 0}}, 0);
    // Four ports share the lanes of option 0 that carry a speed: 0, 1, 4 and 5. Port 2 therefore
    // gets lane 4 and port 3 lane 5.
    Device device(4);
    QUORL_DEVICE* d = device.get();
    EXPECT_STREQ(_QuorlNorlGetPortSpeed(d, 0), "N/A");   // not read yet
    EXPECT_STREQ(_QuorlNorlGetQuads(d), "N/A");
    EXPECT_STREQ(_QuorlNorlGetLanesPerPfCount(d, 0), "N/A");
    ASSERT_EQ(_QuorlNorlGetPortOptions(d, 0), 0u);
    std::uint32_t lane = 0;
    ASSERT_EQ(_QuorlNorlGetLaneNumber(d, 2, &lane), 0u);
    EXPECT_EQ(lane, 4u);
    EXPECT_EQ(_QuorlNorlGetLaneNumber(d, 4, &lane), 1u);   // beyond the ports
    // "Dual" because lanes in both halves are in use.
    EXPECT_STREQ(_QuorlNorlGetQuads(d), "Dual");
    EXPECT_STREQ(_QuorlNorlGetPortSpeed(d, 3), "25");
    EXPECT_STREQ(_QuorlNorlGetLanesPerPfCount(d, 3), "1");
    EXPECT_STREQ(_QuorlNorlGetPortSpeed(d, 4), "N/A");
    // Changed in place without a new read: the texts are worked out from the active option at each
    // call.
    d->ActiveOption = 1;
    // The text follows the speed of the port's lane, not the number of lanes: 25 gave "1", 50
    // gives "2" and 100 gives "4".
    EXPECT_STREQ(_QuorlNorlGetLanesPerPfCount(d, 0), "2");
    EXPECT_STREQ(_QuorlNorlGetLanesPerPfCount(d, 1), "4");
    EXPECT_EQ(_QuorlNorlGetLaneNumber(d, 2, &lane), 1u);   // the option uses two lanes
    EXPECT_STREQ(_QuorlNorlGetConnectorType(d, 4), "N/A");
}

TEST_F(QuorlNorl, RecoveryIsModeSixOnly) {
    Device device;
    for (std::uint32_t mode : {0u, 1u, 2u, 4u, 5u, 6u}) {
        quorl_norl::Current().recovery_mode = mode;
        EXPECT_EQ(_QuorlNorlCheckFwRecoveryMode(device.get()), mode == 6 ? 17u : 0u) << mode;
    }
    // recovery_mode is still 6 from the last turn of the loop, so 3 shows that a failed query is
    // reported ahead of the mode.
    quorl_norl::Current().recovery_status = 0xC86A2001;
    EXPECT_EQ(_QuorlNorlCheckFwRecoveryMode(device.get()), 3u);
    // The missing node gives 1 although the query is still set to fail.
    device.get()->AdapterNode = nullptr;
    EXPECT_EQ(_QuorlNorlCheckFwRecoveryMode(device.get()), 1u);
}

TEST(QuorlNorlTables, ConnectorsAndSpeedNames) {
    EXPECT_STREQ(_QuorlNorlConnectorOfDevice(0x7A00), "QSFP");
    EXPECT_STREQ(_QuorlNorlConnectorOfDevice(0x7A01), "QSFP");
    EXPECT_STREQ(_QuorlNorlConnectorOfDevice(0x7A50), "N/A");   // the switch-mode board
    // Counts the 96 ids from 0x7A00 to 0x7A5F per connector text. A changed row upsets a total
    // without the test listing each id; ids that show "N/A" add to none.
    int counts[4] = {};
    const char* names[4] = {"Backplane", "QSFP", "SFP", "RJ45"};
    for (std::uint32_t id = 0x7A00; id <= 0x7A5F; ++id)
        for (int k = 0; k < 4; ++k) counts[k] += std::strcmp(_QuorlNorlConnectorOfDevice(static_cast<std::uint16_t>(id)), names[k]) == 0;
    EXPECT_EQ(counts[0], 5);
    EXPECT_EQ(counts[1], 4);
    EXPECT_EQ(counts[2], 5);
    EXPECT_EQ(counts[3], 8);
    const char* expected[16] = {"1", "2.5", "5", "10", "25", "50", "100", "-", "-", "-", "-", "-", "-", "-", "-", "-"};
    const char* codes[16] = {};
    // The pointers are kept across sixteen calls, so names written into one shared buffer would
    // all read like the last.
    for (std::uint32_t v = 0; v < 16; ++v) codes[v] = _QuorlNorlGetSpeedName(_QuorlNorlSpeedCode(v));
    EXPECT_STREQ(_QuorlNorlGetSpeedName(_QuorlNorlSpeedCode(0)), "0.1");
    // expected starts at value 1, hence v - 1: value 6 is compared with expected[5], "50". Value 0
    // has its own check above.
    for (std::uint32_t v = 1; v < 16; ++v) EXPECT_STREQ(codes[v], expected[v - 1]) << v;
    // Here 7 is passed as a code and has no name, while the value 7 goes through
    // _QuorlNorlSpeedCode first and gives "100". The two numberings must not be mixed.
    EXPECT_STREQ(_QuorlNorlGetSpeedName(7), "-");
}

}  // namespace
