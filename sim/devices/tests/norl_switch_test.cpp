// The simulated 100G firmware's switch commands, reached through the
// control-queue rings as software reaches them: the switch configuration
// (0x0200), VSIs (0x0210-0x0213), the switch resources report (0x0204,
// 0x020A), destination rules (0x0260, 0x0261) and thresholds (0x0280, 0x0281).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/devices/tests/norl_bench.h"

namespace sim::norltest {
namespace {

// One 6-byte record of the 0x0200 reply after decoding. The type comes from two bits and the
// number from ten; pf_vf stays the raw word, so a VF bit such as 0x8000 survives the comparison.
struct Element {
  unsigned type, number, swid, pf_vf;
  bool operator==(const Element&) const = default;
};

// GoogleTest finds this by argument lookup and prints readable elements when a comparison fails.
// The stream is put back to decimal at the end, because std::hex would otherwise stick to the
// numbers printed after it.
std::ostream& operator<<(std::ostream& os, const Element& e) {
  return os << "{type " << e.type << ", number " << e.number << ", swid " << e.swid << ", pf/vf 0x" << std::hex
            << e.pf_vf << std::dec << "}";
}

// One 0x0200 command from the given element; the elements it returned and the answer.
std::vector<Element> GetConfig(NorlBench& bench, std::uint16_t start, Desc* answer, std::uint16_t size = 2048) {
  // The caller learns of a refusal through the answer, not the returned vector, so a test that
  // expects an error must look at retval(). The size limits how many 6-byte elements one command
  // can bring back.
  std::vector<std::uint8_t> out(size, 0);
  *answer = bench.Send(kNorlToolsSet, Desc(0x0200).set16(18, start), nullptr, size, out.data(), false);
  std::vector<Element> elements;
  // On a refusal the count and length words are not looked at.
  if (answer->retval() != 0) return elements;
  for (std::size_t i = 0; i < answer->u16(20); ++i) {
    const std::uint8_t* p = &out[6 * i];
    // The first word packs two fields: 0x8012 gives type 2 from the top two bits and number 0x12
    // from the low ten. Switch id and PF/VF word follow, each little-endian.
    elements.push_back({static_cast<unsigned>(Le16(p) >> 14), Le16(p) & 0x3FFu, Le16(p + 2), Le16(p + 4)});
  }
  // Ties the byte length of the answer to its element count; for example 22 elements must report
  // 132 bytes.
  EXPECT_EQ(answer->length(), 6u * elements.size());
  return elements;
}

// Every element, following the continuation until it is 0.
std::vector<Element> WholeConfig(NorlBench& bench, int* commands) {
  // Chunks are joined in the order they arrive, so callers can compare the result with an ordered
  // list. The number of commands is handed back because some tests care that one was enough.
  std::vector<Element> all;
  Desc answer(0);
  std::uint16_t start = 0;
  *commands = 0;
  // The loop tests at its end because 0 is both the first start value and the mark that nothing is
  // left.
  do {
    const std::vector<Element> chunk = GetConfig(bench, start, &answer);
    EXPECT_EQ(answer.retval(), 0);
    all.insert(all.end(), chunk.begin(), chunk.end());
    start = answer.u16(18);
    // The count also bounds the loop: a continuation that never returns to 0 stops after 100
    // commands instead of hanging the test.
    ++*commands;
  } while (start != 0 && *commands < 100);
  return all;
}

// One machine description and the elements it must report. Expected elements are compared as a
// vector, so their order counts as well as their values.
struct SwitchConfigCase {
  const char* name;
  nlohmann::json model;
  std::vector<Element> expected;
};

class NorlSwitchConfig : public ::testing::TestWithParam<SwitchConfigCase> {};

// The model in each case differs only in its description, while the steps stay the same. Even the
// longest list here, 22 elements or 132 bytes, fits the 2048-byte buffer, hence exactly one
// command.
TEST_P(NorlSwitchConfig, ReportsThePortsAndTheFunctionsVsi) {
  NorlBench bench(GetParam().model);
  bench.Bring(kNorlToolsSet);
  int commands = 0;
  EXPECT_EQ(WholeConfig(bench, &commands), GetParam().expected);
  EXPECT_EQ(commands, 1);
}

// Ports are numbered from 0 and followed by one VSI, 0x10, all on switch 0. The argument is the
// total number of port elements, so a capability of 2 logical ports needs SwitchBoard(3).
std::vector<Element> SwitchBoard(unsigned ports) {
  std::vector<Element> out;
  for (unsigned p = 0; p < ports; ++p) out.push_back({0, p, 0, 0});
  out.push_back({2, 0x10, 0, 0});
  return out;
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores. In the first case PF 2 owns VSI 0x12, which is 0x10 plus the function number.
INSTANTIATE_TEST_SUITE_P(
    Machines, NorlSwitchConfig,
    ::testing::Values(
        // One port: the function's, on its own switch, and the VSI the firmware made for it.
        SwitchConfigCase{"SinglePort", {{"pf_id", 2}}, {{0, 2, 2, 2}, {2, 0x12, 2, 2}}},
        // The switch board: every logical port (capability 114) and one more.
        SwitchConfigCase{"SwitchBoard", {{"device_id", "0x7A50"}}, SwitchBoard(21)},
        SwitchConfigCase{"SwitchBoardOfThreePorts",
                   {{"device_id", "0x7A50"},
                    {"function_capabilities", {{1, 1, 1, 0, 0}, {114, 1, 2, 0, 0}}}},
                   SwitchBoard(3)},
        // Described elements keep their type, number, switch id and the VF bit.
        SwitchConfigCase{"Described",
                   {{"switch_elements", {{1, 5, 3, "0x8004"}, {2, "0x3FF", 3, 4}, {3, 0, 0, 0}, {0, 1, 9, 1}}}},
                   {{1, 5, 3, 0x8004}, {2, 0x3FF, 3, 4}, {3, 0, 0, 0}, {0, 1, 9, 1}}}),
    [](const ::testing::TestParamInfo<SwitchConfigCase>& info) { return info.param.name; });

// Walks the continuation by hand instead of through WholeConfig, so the cut between buffers can be
// checked exactly: 2048 / 6 is 341 whole elements with 2 bytes left over, and 402 - 341 leaves 61.
TEST(NorlSwitchConfigBuffers, ALongConfigurationContinuesWhereTheLastBufferEnded) {
  // 400 not-valid elements ahead of the port and the VSI: 402 elements, 341 per 2048 bytes.
  NorlBench bench({{"switch_padding", 400}});
  bench.Bring(kNorlToolsSet);
  Desc answer(0);
  const std::vector<Element> first = GetConfig(bench, 0, &answer);
  ASSERT_EQ(answer.retval(), 0);
  EXPECT_EQ(first.size(), 341u);
  EXPECT_EQ(answer.u16(18), 341);
  // The last element of the first chunk is still padding, which is reported as type 3 with all
  // other fields 0.
  EXPECT_EQ(first.back(), (Element{3, 0, 0, 0}));
  const std::vector<Element> rest = GetConfig(bench, 341, &answer);
  ASSERT_EQ(answer.retval(), 0);
  EXPECT_EQ(answer.u16(18), 0);
  // This must stop the test on a mismatch, since the next lines index elements 59 and 60.
  ASSERT_EQ(rest.size(), 61u);
  EXPECT_EQ(rest[59], (Element{0, 0, 0, 0}));
  EXPECT_EQ(rest[60], (Element{2, 0x10, 0, 0}));
  // A smaller buffer takes fewer elements per command; the continuation follows it.
  const std::vector<Element> few = GetConfig(bench, 398, &answer, 12);
  // Twelve bytes hold two elements, 398 and 399, so the walk goes on at 400.
  EXPECT_EQ(few.size(), 2u);
  EXPECT_EQ(answer.u16(18), 400);
  // Past the end, or a buffer too small for one element, nothing is returned.
  GetConfig(bench, 402, &answer);
  // The valid starts are 0 to 401; 402 equals the element count and is already past the end.
  EXPECT_EQ(answer.retval(), 2);
  GetConfig(bench, 0, &answer, 5);
  // Five bytes are one short of an element. The code differs from the one for a bad start, so the
  // two refusals can be told apart.
  EXPECT_EQ(answer.retval(), 14);
}

// ---------------------------------------------------------------------------
// VSIs

std::array<std::uint8_t, 128> Info(std::uint8_t seed) {
  // A recognisable properties block: seed 1 gives 1, 8, 15 and so on, wrapping at 256. As 7 is
  // odd, all 128 bytes differ, so a shifted or cut copy shows up, and two different seeds differ
  // at every position.
  std::array<std::uint8_t, 128> info{};
  for (std::size_t i = 0; i < info.size(); ++i) info[i] = static_cast<std::uint8_t>(seed + 7 * i);
  return info;
}

// With bit 15 set, the low bits of number_word ask for that VSI; a word of 0 lets the firmware
// choose. The seed decides the properties, so a test can later tell which add filled a VSI.
Desc AddVsi(NorlBench& bench, std::uint16_t number_word, std::uint16_t flags, std::uint8_t seed) {
  const std::array<std::uint8_t, 128> info = Info(seed);
  return bench.Send(kNorlToolsSet, Desc(0x0210).set16(16, number_word).set16(22, flags), info.data(), 128);
}

// Follows the numbers and both counters through a mix of chosen and requested adds. PF 1 already
// owns 0x11, so the first add makes two in use and leaves 768 - 2 = 766 free.
TEST(NorlVsi, AddTakesTheNumberAskedForOrTheLowestFreeOneAndCountsThem) {
  NorlBench bench({{"pf_id", 1}});
  bench.Bring(kNorlToolsSet);
  NorlFirmware& fw = bench.model().firmware();
  EXPECT_EQ(fw.vsis_in_use(), (std::vector<std::uint16_t>{0x11}));  // the function's own
  const Desc pooled = AddVsi(bench, 0, 0x1234, 1);
  ASSERT_EQ(pooled.retval(), 0);
  EXPECT_EQ(pooled.u16(16), 0x8000);  // number 0, valid bit set
  EXPECT_EQ(pooled.u16(20), 2);
  EXPECT_EQ(pooled.u16(22), 766);
  EXPECT_EQ(fw.vsi_flags(0), 0x1234);
  EXPECT_EQ(fw.vsi_info(0), Info(1));
  // 767 is the highest number in the table of 768, so this add checks the upper edge from inside.
  const Desc asked = AddVsi(bench, 0x8000 | 767, 0, 2);
  ASSERT_EQ(asked.retval(), 0);
  EXPECT_EQ(asked.u16(16), 0x8000 | 767);
  EXPECT_EQ(asked.u16(20), 3);
  EXPECT_EQ(AddVsi(bench, 0, 0, 3).u16(16), 0x8001);  // 0 is taken now
  // Numbers in use, or beyond the table, are refused and nothing changes.
  EXPECT_EQ(AddVsi(bench, 0x8000 | 767, 0, 4).retval(), 13);
  // The function's own VSI counts as taken, just like one added by command.
  EXPECT_EQ(AddVsi(bench, 0x8000 | 0x11, 0, 4).retval(), 13);
  // A number outside the table has its own code, 18, apart from 13 for a number in use.
  EXPECT_EQ(AddVsi(bench, 0x8000 | 768, 0, 4).retval(), 18);
  // The refused add for 767 carried seed 4; still finding seed 2 shows that it did not overwrite
  // the properties.
  EXPECT_EQ(fw.vsi_info(767), Info(2));
  // Without the properties block (the firmware was not told to read it) there is no VSI.
  EXPECT_EQ(bench.Send(kNorlToolsSet, Desc(0x0210), nullptr, 128, nullptr, false).retval(), 14);
  EXPECT_EQ(bench.Send(kNorlToolsSet, Desc(0x0210)).retval(), 14);
  // Three successful adds and the function's own VSI, in ascending order. None of the refused
  // commands left a number behind.
  EXPECT_EQ(fw.vsis_in_use(), (std::vector<std::uint16_t>{0, 1, 0x11, 767}));
}

// The function's own VSI takes one of the 768 places, so exactly 767 adds fit and the next one
// gets 16. The loop stops at the first failure and prints which add it was.
TEST(NorlVsi, ThePoolEndsAtSevenHundredSixtyEight) {
  NorlBench bench;
  bench.Bring(kNorlToolsSet, 32);
  for (int i = 0; i < 767; ++i) ASSERT_EQ(AddVsi(bench, 0, 0, 0).retval(), 0) << i;
  const Desc full = AddVsi(bench, 0, 0, 0);
  EXPECT_EQ(full.retval(), 16);
  EXPECT_EQ(bench.model().firmware().vsis_in_use().size(), 768u);
}

TEST(NorlVsi, UpdateGetAndFreeWorkOnKnownNumbersOnly) {
  NorlBench bench;
  bench.Bring(kNorlToolsSet);
  NorlFirmware& fw = bench.model().firmware();
  // VSI 5 is the one the rest of the test reads, changes and frees; 6 is left out on purpose as
  // the unknown number.
  ASSERT_EQ(AddVsi(bench, 0x8005, 0, 1).retval(), 0);
  auto get = [&](std::uint16_t word, std::array<std::uint8_t, 128>* info, std::uint16_t size = 128) {
    // Filling with 0xEE first makes an all-zero result meaningful: the zeros must have been
    // written by the command and cannot be left from before.
    info->fill(0xEE);
    return bench.Send(kNorlToolsSet, Desc(0x0212).set16(16, word), nullptr, size, info->data(), false);
  };
  std::array<std::uint8_t, 128> info{};
  // The function's own VSI is there from the start, with an empty properties block.
  const Desc own = get(0x8010, &info);
  ASSERT_EQ(own.retval(), 0);
  EXPECT_EQ(own.u16(16), 0x8010);
  EXPECT_EQ(info, (std::array<std::uint8_t, 128>{}));

  const std::array<std::uint8_t, 128> changed = Info(9);
  const Desc updated = bench.Send(kNorlToolsSet, Desc(0x0211).set16(16, 0x8005), changed.data(), 128);
  ASSERT_EQ(updated.retval(), 0);
  // An update changes properties only: the function's own VSI and number 5 are still the two in
  // use.
  EXPECT_EQ(updated.u16(20), 2);
  EXPECT_EQ(updated.u16(22), 766);
  const Desc got = get(0x8005, &info);
  ASSERT_EQ(got.retval(), 0);
  EXPECT_EQ(got.u16(16), 0x8005);
  EXPECT_EQ(got.length(), 128);
  EXPECT_EQ(info, changed);

  // With the valid bit set, an unknown number gives 2; a word without that bit is malformed and
  // gives 14, even though VSI 5 exists.
  EXPECT_EQ(get(0x8006, &info).retval(), 2);
  EXPECT_EQ(get(0x0005, &info).retval(), 14);  // no valid bit
  // The block is 128 bytes and is not cut to fit, so a 64-byte buffer is refused.
  EXPECT_EQ(get(0x8005, &info, 64).retval(), 14);
  EXPECT_EQ(bench.Send(kNorlToolsSet, Desc(0x0211).set16(16, 0x8006), changed.data(), 128).retval(), 2);

  // Freeing with the keep flag keeps the number and drops the properties.
  const Desc kept = bench.Send(kNorlToolsSet, Desc(0x0213).set16(16, 0x8005).set16(18, 1));
  ASSERT_EQ(kept.retval(), 0);
  // The number is still counted as in use, which is what separates this from the full free below.
  EXPECT_EQ(kept.u16(20), 2);
  // An all-zero block, not an empty optional: the VSI still exists, only its contents are gone.
  EXPECT_EQ(fw.vsi_info(5), (std::array<std::uint8_t, 128>{}));
  // A kept number can be freed for good later by sending the same command without the flag.
  const Desc freed = bench.Send(kNorlToolsSet, Desc(0x0213).set16(16, 0x8005));
  ASSERT_EQ(freed.retval(), 0);
  EXPECT_EQ(freed.u16(20), 1);
  EXPECT_EQ(freed.u16(22), 767);
  EXPECT_FALSE(fw.vsi_info(5).has_value());
  // Once freed, the number is unknown, so a second free is refused instead of being ignored.
  EXPECT_EQ(bench.Send(kNorlToolsSet, Desc(0x0213).set16(16, 0x8005)).retval(), 2);
}

// Reset and firmware load take 1 ms each in this model, so the 3 ms advance goes past both. The
// list is read straight from the firmware object, with no command sent after the restart.
TEST(NorlVsi, AFirmwareRestartKeepsOnlyTheFunctionsOwnVsi) {
  NorlBench bench({{"core_reset_ns", 1'000'000}, {"firmware_load_ns", 1'000'000}});
  bench.Bring(kNorlToolsSet);
  ASSERT_EQ(AddVsi(bench, 0, 0, 1).retval(), 0);
  bench.SetReg(kNorlRegResetTrigger, 1);
  advance_ns(3'000'000);
  EXPECT_EQ(bench.model().firmware().vsis_in_use(), (std::vector<std::uint16_t>{0x10}));
}

// ---------------------------------------------------------------------------
// Switch resources, destination rules, thresholds

TEST(NorlSwitchResources, TheAllocationReportAndTheDescriptorsFollowTheElementsInUse) {
  // Every element type is given a pool of 100, except recipes, whose range is fixed. That makes
  // the expected size of each report entry easy to compute.
  NorlBench bench({{"element_pool", 100}});
  bench.Bring(kNorlToolsSet);
  // Three VEBs (type 7).
  std::vector<std::uint8_t> request(10, 0), out(10);
  // The request is a type word, a count word and one word per id: 4 + 3 * 2 = 10 bytes. The
  // firmware fills the three ids in its reply.
  SetLe16(&request[0], 7);
  SetLe16(&request[2], 3);
  ASSERT_EQ(bench.Send(kNorlToolsSet, Desc(0x0208).set16(16, 1), request.data(), 10, out.data()).retval(), 0);

  // Bytes the firmware does not write keep 0xEE, so a report that claims more entries than it
  // filled does not pass as zeros.
  std::vector<std::uint8_t> report(1280, 0xEE);
  const Desc counted = bench.Send(kNorlToolsSet, Desc(0x0204), nullptr, 1280, report.data(), false);
  ASSERT_EQ(counted.retval(), 0);
  const std::uint16_t entries = counted.u16(16);
  // Must hold before the loop, which steps through the report in 16-byte entries.
  ASSERT_EQ(counted.length(), 16u * entries);
  bool veb_seen = false;
  for (std::uint16_t i = 0; i < entries; ++i) {
    const std::uint8_t* e = &report[16 * i];
    const bool veb = Le16(e) == 7;
    veb_seen = veb_seen || veb;
    // Recipes are ids 12-63 (0-11 are built in).
    const std::uint16_t size = Le16(e) == 5 ? 52 : 100;
    // In each entry the words at 0, 2, 4 and 6 are type, pool size, in use and free. For the VEBs
    // that reads 7, 100, 3, 97; the other types have nothing in use.
    EXPECT_EQ(Le16(e + 2), size) << Le16(e);
    EXPECT_EQ(Le16(e + 4), veb ? 3 : 0) << Le16(e);
    EXPECT_EQ(Le16(e + 6), veb ? size - 3 : size) << Le16(e);
  }
  // Without this the loop would also pass on a report that had no VEB entry at all.
  EXPECT_TRUE(veb_seen);
  // A buffer for just one entry gets the whole report refused, with 9.
  EXPECT_EQ(bench.Send(kNorlToolsSet, Desc(0x0204), nullptr, 16, report.data(), false).retval(), 9);

  // Descriptors two at a time: 0 and 1, then 2 with the walk done.
  auto descs = [&](std::uint16_t type, std::uint16_t first, std::uint16_t size, std::vector<std::uint8_t>* ids) {
    // One buffer serves as both request and reply. It is refilled before each command, so ids from
    // an earlier call cannot satisfy a later check.
    ids->assign(size, 0xEE);
    return bench.Send(kNorlToolsSet, Desc(0x020A).set16(16, type).set16(18, first), ids->data(), size, ids->data());
  };
  std::vector<std::uint8_t> ids;
  Desc d = descs(0x87, 0, 4, &ids);  // the shared bit does not change the type
  ASSERT_EQ(d.retval(), 0);
  // The word at 18 names where the next command should start.
  EXPECT_EQ(d.u16(18), 2);
  EXPECT_EQ(Le16(&ids[0]), 0);
  EXPECT_EQ(Le16(&ids[2]), 1);
  d = descs(7, 2, 4, &ids);
  ASSERT_EQ(d.retval(), 0);
  // A continuation of 0 ends the walk, as it does for the switch configuration; only the one
  // remaining id, 2 bytes, came back.
  EXPECT_EQ(d.u16(18), 0);
  EXPECT_EQ(d.length(), 2);
  EXPECT_EQ(Le16(&ids[0]), 2);
  // Only 0, 1 and 2 are in use, so starting at 3 is an error and not an empty answer.
  EXPECT_EQ(descs(7, 3, 4, &ids).retval(), 2);
  EXPECT_EQ(descs(7, 0, 1, &ids).retval(), 14);
  d = descs(1, 0, 4, &ids);  // no counters in use
  // A type with nothing in use, asked from the start, is a success with no data. Compare the
  // refusal above for starting past the last id.
  EXPECT_EQ(d.retval(), 0);
  EXPECT_EQ(d.length(), 0);
  EXPECT_EQ(d.u16(18), 0);
}

Desc DestRule(NorlBench& bench, std::uint16_t rule_word, std::uint16_t type, std::vector<std::uint16_t> entries,
              bool firmware_reads = true, std::uint16_t destination = 0x1F) {
  // Entries travel as little-endian words and their count goes in the descriptor. With
  // firmware_reads false the count is still sent, but the firmware is not told to read the buffer.
  // An empty list passes no buffer at all.
  std::vector<std::uint8_t> bytes(2 * entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) SetLe16(&bytes[2 * i], entries[i]);
  Desc d(0x0260);
  d.set16(16, rule_word).set16(18, type).set16(20, static_cast<std::uint16_t>(entries.size())).set16(22, destination);
  return bench.Send(kNorlToolsSet, d, bytes.empty() ? nullptr : bytes.data(), static_cast<std::uint16_t>(bytes.size()),
                    nullptr, firmware_reads);
}

// Rule ids come from a table of 64, lowest free first, and bit 7 of the rule word marks that an
// existing id is meant. The order of steps matters, as later checks count on the ids taken
// earlier.
TEST(NorlDestRules, RulesAreMadeUpdatedAndDeletedByIdWithinSixtyFour) {
  NorlBench bench;
  bench.Bring(kNorlToolsSet, 32);
  NorlFirmware& fw = bench.model().firmware();
  const Desc made = DestRule(bench, 0, 1, {0x8010, 0x0005});
  ASSERT_EQ(made.retval(), 0);
  EXPECT_EQ(made.u16(16), 0);
  ASSERT_TRUE(fw.dest_rule(0).has_value());
  EXPECT_EQ(fw.dest_rule(0)->entries, (std::vector<std::uint16_t>{0x8010, 0x0005}));
  EXPECT_EQ(fw.dest_rule(0)->destination, 0x1F);
  // Type 6 needs no entries, so it is a convenient way to take up ids; this one gets 1.
  EXPECT_EQ(DestRule(bench, 0, 6, {}).u16(16), 1);
  // An update names its rule with bit 7; an unknown one is refused.
  ASSERT_EQ(DestRule(bench, 0x80, 2, {0x8007}).retval(), 0);
  // The update replaced type and entries together; nothing of the two old entries is left.
  EXPECT_EQ(fw.dest_rule(0)->type, 2);
  EXPECT_EQ(fw.dest_rule(0)->entries, (std::vector<std::uint16_t>{0x8007}));
  // 0x85 is bit 7 plus id 5, and no rule has that id yet.
  EXPECT_EQ(DestRule(bench, 0x85, 2, {0x8007}).retval(), 2);
  // Listed types need entries, the others take none; VSI numbers stay in the table.
  EXPECT_EQ(DestRule(bench, 0, 1, {}).retval(), 14);
  EXPECT_EQ(DestRule(bench, 0, 7, {0x8001}).retval(), 14);
  EXPECT_EQ(DestRule(bench, 0, 5, {}).retval(), 14);
  // 768 is the first number past the VSI table and gets 18, the same code as asking for that VSI
  // in an add.
  EXPECT_EQ(DestRule(bench, 0, 1, {0x8000 | 768}).retval(), 18);
  // Entries the firmware was not told to read are counted, not known.
  const Desc unread = DestRule(bench, 0, 1, {0x8001, 0x8002}, false);
  ASSERT_EQ(unread.retval(), 0);
  // The id is 2 although four adds were refused in between, so a refusal does not use up an id.
  ASSERT_EQ(unread.u16(16), 2);
  EXPECT_EQ(fw.dest_rule(2)->count, 2);
  EXPECT_TRUE(fw.dest_rule(2)->entries.empty());
  ASSERT_EQ(DestRule(bench, 0x82, 6, {}, true, 0x33).retval(), 0);
  EXPECT_EQ(fw.dest_rule(2)->type, 6);
  EXPECT_EQ(fw.dest_rule(2)->destination, 0x33);
  // The update of rule 2 must not spill over into rule 0, which had been updated earlier.
  EXPECT_EQ(fw.dest_rule(0)->type, 2);

  // Deleting: with the keep flag the id stays taken.
  EXPECT_EQ(bench.Send(kNorlToolsSet, Desc(0x0261).set16(16, 1)).retval(), 14);  // no bit 7
  // For rules the keep flag sits in the word at 20, while the VSI free command takes it at 18.
  ASSERT_EQ(bench.Send(kNorlToolsSet, Desc(0x0261).set16(16, 0x82).set16(20, 1)).retval(), 0);
  ASSERT_TRUE(fw.dest_rule(2).has_value());
  // The rule is still there but has been emptied, much like a VSI freed with its number kept.
  EXPECT_EQ(fw.dest_rule(2)->count, 0);
  ASSERT_EQ(bench.Send(kNorlToolsSet, Desc(0x0261).set16(16, 0x80)).retval(), 0);
  EXPECT_FALSE(fw.dest_rule(0).has_value());
  EXPECT_EQ(bench.Send(kNorlToolsSet, Desc(0x0261).set16(16, 0x80)).retval(), 2);
  // 0 is free again; then 61 more fill the 64 ids.
  EXPECT_EQ(DestRule(bench, 0, 6, {}).u16(16), 0);
  // At this point 0, 1 and the kept 2 are taken: 3 + 61 = 64, so the add after the loop finds no
  // id and gets 16.
  for (int i = 0; i < 61; ++i) ASSERT_EQ(DestRule(bench, 0, 6, {}).retval(), 0) << i;
  EXPECT_EQ(DestRule(bench, 0, 6, {}).retval(), 16);
}

// Each of the first two words is cut to 19 bits: 0xFFFFFFFF becomes 0x7FFFF, and 0x80001 loses bit
// 19 and becomes 1. The third word is kept whole.
TEST(NorlThresholds, SetKeepsNineteenBitsOfEachThresholdAndGetReturnsThem) {
  NorlBench bench;
  bench.Bring(kNorlToolsSet);
  const Desc before = bench.Send(kNorlToolsSet, Desc(0x0281));
  ASSERT_EQ(before.retval(), 0);
  // Thresholds that apply before software has set any.
  EXPECT_EQ(before.u32(16), 0x4000u);
  EXPECT_EQ(before.u32(20), 0x6000u);
  ASSERT_EQ(bench.Send(kNorlToolsSet, Desc(0x0280).set32(16, 0xFFFFFFFF).set32(20, 0x80001).set32(24, 0xA5A5A5A5))
                .retval(),
            0);
  const Desc after = bench.Send(kNorlToolsSet, Desc(0x0281));
  EXPECT_EQ(after.u32(16), 0x7FFFFu);
  EXPECT_EQ(after.u32(20), 0x1u);
  EXPECT_EQ(after.u32(24), 0xA5A5A5A5u);
  // The window serves them too.
  EXPECT_EQ(bench.Window(Desc(0x0281)).u32(20), 0x1u);
}

// ---------------------------------------------------------------------------
// Rules, lists, large actions, recipes (0x02A0-0x02A2, 0x0290-0x0293)

using Bytes = std::vector<std::uint8_t>;
using Mac = std::array<std::uint8_t, 6>;

constexpr std::uint16_t kOwnVsi = 0x10;  // PF 0's own VSI
constexpr Mac kMacA{0x02, 0x10, 0x20, 0x30, 0x40, 0x50};
// Differs from kMacA in the last byte only, so a match that ignored the end of the address would
// confuse the two.
constexpr Mac kMacB{0x02, 0x10, 0x20, 0x30, 0x40, 0x51};
// The lowest bit of the first byte is set, which makes this a multicast address.
constexpr Mac kGroup{0x01, 0x00, 0x5E, 0x00, 0x00, 0x07};

// A basic rule's 16-byte sample header: destination, source 02:00:00:00:00:00,
// ethertype (big-endian), VLAN tag (big-endian).
Bytes Header(Mac mac, std::uint16_t ethertype = 0x8100, std::uint16_t vlan = 0) {
  Bytes h(16, 0);
  std::copy(mac.begin(), mac.end(), h.begin());
  h[6] = 0x02;
  h[12] = static_cast<std::uint8_t>(ethertype >> 8);
  h[13] = static_cast<std::uint8_t>(ethertype);
  h[14] = static_cast<std::uint8_t>(vlan >> 8);
  h[15] = static_cast<std::uint8_t>(vlan);
  return h;
}

// A lookup rule element (type 0 receive, 1 transmit).
Bytes Lookup(std::uint16_t type, std::uint16_t recipe, std::uint16_t source, std::uint32_t action, const Bytes& header,
             std::uint16_t index = 0) {
  // A 16-byte prefix followed by the header. The source is a port for receive rules and a VSI for
  // transmit rules. An add leaves index at 0 and the firmware writes the new one there; an update
  // names its rule with it. An empty header gives length 0, which an update reads as keeping the
  // old one.
  Bytes e(16 + header.size(), 0);
  SetLe16(&e[0], type);
  SetLe16(&e[4], recipe);
  SetLe16(&e[6], source);
  SetLe32(&e[8], action);
  SetLe16(&e[12], index);
  SetLe16(&e[14], static_cast<std::uint16_t>(header.size()));
  std::copy(header.begin(), header.end(), e.begin() + 16);
  return e;
}
// Builds a list element of 8 bytes plus 2 per VSI, so two members take 12 bytes. The type carries
// the operation as well as the kind of list: here 3 adds to a plain list, 4 removes from it and 5
// adds to a VLAN list.
Bytes Members(std::uint16_t type, std::uint16_t list, std::vector<std::uint16_t> vsis) {
  Bytes e(8 + 2 * vsis.size(), 0);
  SetLe16(&e[0], type);
  SetLe16(&e[4], list);
  SetLe16(&e[6], static_cast<std::uint16_t>(vsis.size()));
  for (std::size_t i = 0; i < vsis.size(); ++i) SetLe16(&e[8 + 2 * i], vsis[i]);
  return e;
}
// Element type 2: an allocated index and up to as many 32-bit action words as the type of that
// allocation holds. The words are sent as given, so a caller can also build ones that must be
// refused.
Bytes LargeAction(std::uint16_t index, std::vector<std::uint32_t> actions) {
  Bytes e(8 + 4 * actions.size(), 0);
  SetLe16(&e[0], 2);
  SetLe16(&e[4], index);
  SetLe16(&e[6], static_cast<std::uint16_t>(actions.size()));
  for (std::size_t i = 0; i < actions.size(); ++i) SetLe32(&e[8 + 4 * i], actions[i]);
  return e;
}
// Bit 17 with the VSI number from bit 4 up: VSI 5 gives 0x20050.
std::uint32_t ToVsi(std::uint16_t vsi) { return 1u << 17 | std::uint32_t{vsi} << 4; }
// Bit 14 says that the number is a list and not a VSI: list 1 gives 0x24010, where VSI 1 would
// give 0x20010.
std::uint32_t ToList(std::uint16_t list) { return 1u << 17 | 1u << 14 | std::uint32_t{list} << 4; }
constexpr std::uint32_t kDrop = 1u << 17 | 1u << 18;

// A frame from the wire: destination, source, optional VLAN tag, ethertype.
Bytes Frame(Mac dest, std::uint16_t ethertype = 0x0800, std::uint16_t vlan = 0) {
  // The source address ends in 09, unlike the all-zero end in Header, so a rule that matches such
  // a frame does so without regard to the source.
  Bytes f(64, 0);
  std::copy(dest.begin(), dest.end(), f.begin());
  f[6] = 0x02;
  f[11] = 0x09;
  std::size_t at = 12;
  // A tag pushes the ethertype from byte 12 to byte 16. VLAN 300 is 0x012C, so bytes 14 and 15
  // become 01 and 2C. A vlan of 0 means an untagged frame.
  if (vlan != 0) {
    f[12] = 0x81;
    f[14] = static_cast<std::uint8_t>(vlan >> 8);
    f[15] = static_cast<std::uint8_t>(vlan);
    at = 16;
  }
  f[at] = static_cast<std::uint8_t>(ethertype >> 8);
  f[at + 1] = static_cast<std::uint8_t>(ethertype);
  return f;
}

// Software's side: switch commands on the tools set.
class SwitchHost {
 public:
  // The queues are brought up here, so each test can send commands at once. The model passed in
  // carries the knobs and reset times a test needs.
  explicit SwitchHost(const nlohmann::json& model = nlohmann::json::object()) : bench_(model) {
    bench_.Bring(kNorlToolsSet, 16);
  }
  NorlBench& bench() { return bench_; }
  // Looks at the switch state directly, past the command path, so a test can check what a command
  // really changed and not only what it answered.
  NorlSwitch& sw() { return bench_.model().firmware().vswitch(); }

  // One command of rule elements; out receives the buffer as the firmware left it.
  std::uint16_t Rules(std::uint16_t opcode, const std::vector<Bytes>& elements, Bytes* out = nullptr) {
    // Elements are packed back to back and their number goes in the descriptor. They can be of
    // different types, which is how one command can carry a large action and a rule together.
    Bytes buffer;
    for (const Bytes& e : elements) buffer.insert(buffer.end(), e.begin(), e.end());
    Bytes back(buffer.size(), 0);
    const Desc d = bench_.Send(kNorlToolsSet, Desc(opcode).set16(16, static_cast<std::uint16_t>(elements.size())),
                               buffer.data(), static_cast<std::uint16_t>(buffer.size()), back.data());
    // Filled even when the command was refused; Add therefore checks the code before it reads an
    // index.
    if (out != nullptr) *out = back;
    return d.retval();
  }
  // Adds one rule; its index (0 when refused, the code in rc).
  std::uint16_t Add(const Bytes& element, std::uint16_t* rc = nullptr) {
    // Callers that expect a refusal must pass rc. Without it, any code other than 0 is recorded as
    // a test failure.
    Bytes out;
    const std::uint16_t code = Rules(0x02A0, {element}, &out);
    if (rc != nullptr) *rc = code;
    else EXPECT_EQ(code, 0);
    // The firmware writes the new rule's index into the element it sends back, at the same bytes
    // 12 and 13 where an update passes one in.
    return code == 0 ? Le16(&out[12]) : 0;
  }
  std::uint16_t Allocate(std::uint16_t type, std::uint16_t* id) {
    // A request for one element: type, count 1 and a place for the id, 6 bytes. The result code is
    // returned so that tests of empty pools can check it.
    Bytes request(6, 0);
    SetLe16(&request[0], type);
    SetLe16(&request[2], 1);
    Bytes out(6, 0);
    const Desc d = bench_.Send(kNorlToolsSet, Desc(0x0208).set16(16, 1), request.data(), 6, out.data());
    *id = Le16(&out[4]);
    return d.retval();
  }
  // For allocations that must work. A failure is recorded but does not stop the test, and the type
  // is printed with it.
  std::uint16_t Allocated(std::uint16_t type) {
    std::uint16_t id = 0;
    EXPECT_EQ(Allocate(type, &id), 0) << type;
    return id;
  }
  std::uint16_t Free(std::uint16_t type, std::uint16_t id) {
    // The type is sent with the id because the firmware checks both; a list allocated as type 3
    // cannot be freed as type 4.
    Bytes request(6, 0);
    SetLe16(&request[0], type);
    SetLe16(&request[2], 1);
    SetLe16(&request[4], id);
    return bench_.Send(kNorlToolsSet, Desc(0x0209).set16(16, 1), request.data(), 6).retval();
  }
  std::uint16_t NewVsi(std::uint16_t number) {
    // The rule tests only need the VSI to exist, so its properties are left at zero.
    const std::array<std::uint8_t, 128> info{};
    return bench_.Send(kNorlToolsSet, Desc(0x0210).set16(16, 0x8000 | number), info.data(), 128).retval();
  }
  // Recipes.
  Desc GetRecipe(std::uint16_t id, Bytes* elements, std::uint16_t size = 4096) {
    Bytes out(size, 0);
    const Desc d = bench_.Send(kNorlToolsSet, Desc(0x0292).set16(18, id), nullptr, size, out.data(), false);
    // Cut to the length the firmware reported, so the size of elements is itself a check: a
    // refusal that reports length 0 leaves it empty.
    elements->assign(out.begin(), out.begin() + d.length());
    return d;
  }
  // The whole set goes in one command because a chain is judged together: its root may name
  // sub-recipes that are created by the same command.
  std::uint16_t AddRecipes(const std::vector<Bytes>& elements) {
    Bytes buffer;
    for (const Bytes& e : elements) buffer.insert(buffer.end(), e.begin(), e.end());
    return bench_
        .Send(kNorlToolsSet, Desc(0x0290).set16(16, static_cast<std::uint16_t>(elements.size())), buffer.data(),
              static_cast<std::uint16_t>(buffer.size()))
        .retval();
  }
  // One bit per recipe, 64 in all, split over two descriptor words. Recipe 40, for example, is bit
  // 8 of the word at 24.
  std::uint16_t MapProfile(std::uint16_t profile, std::uint64_t bitmap) {
    return bench_
        .Send(kNorlToolsSet, Desc(0x0291)
                                 .set16(16, profile)
                                 .set32(20, static_cast<std::uint32_t>(bitmap))
                                 .set32(24, static_cast<std::uint32_t>(bitmap >> 32)))
        .retval();
  }
  Desc ProfileRecipes(std::uint16_t profile) { return bench_.Send(kNorlToolsSet, Desc(0x0293).set16(16, profile)); }
  // Recipe adds and profile maps are refused with 1 until this has been called. The assertion
  // leaves only this method on failure, so the test itself goes on.
  void TakeChangeLock() { ASSERT_EQ(bench_.Acquire(kNorlToolsSet, 3, 2).retval(), 0); }

 private:
  NorlBench bench_;
};

// Reduces rules to their indexes, which is enough to show whether a command added or removed one.
std::vector<std::uint16_t> Indexes(const std::vector<NorlSwitchRule>& rules) {
  std::vector<std::uint16_t> out;
  for (const NorlSwitchRule& r : rules) out.push_back(r.index);
  return out;
}

// A refused command changes nothing, even when elements before the refused
// one were fine; duplicates are judged by the fields the recipe looks at.
TEST(NorlSwitchRules, AddRefusesDuplicatesAndUnknownReferencesAndChangesNothing) {
  SwitchHost host;
  // The VSI and the list must exist before the rules that point at them, since an add checks its
  // targets.
  ASSERT_EQ(host.NewVsi(5), 0);
  const std::uint16_t list = host.Allocated(3);
  const std::uint16_t first = host.Add(Lookup(0, 1, 0, ToVsi(5), Header(kMacA)));
  EXPECT_NE(first, 0);
  // The same MAC for transmit, and another MAC, are other matches.
  const std::uint16_t tx = host.Add(Lookup(1, 1, kOwnVsi, ToVsi(5), Header(kMacA)));
  const std::uint16_t other = host.Add(Lookup(0, 1, 0, ToVsi(5), Header(kMacB)));
  EXPECT_EQ(std::set<std::uint16_t>({first, tx, other}).size(), 3u);
  // The state each refused command below must leave in place.
  const std::vector<NorlSwitchRule> before = host.sw().rules();
  struct Case {
    const char* what;
    std::vector<Bytes> elements;
    std::uint16_t rc;
  };
  // Same MAC as the first rule, but a different last byte in the VLAN tag.
  Bytes vlan_header = Header(kMacA);
  vlan_header[15] = 0x44;  // a MAC rule does not look at the VLAN
  // The codes fall into three groups: 13 for a match already present, 2 for a reference to
  // something that does not exist, 14 for a malformed element. The two-element cases start with a
  // rule that would be accepted alone, to show that it is not left behind. The duplicate can also
  // lie within the same command.
  const Case cases[] = {
      {"the same MAC again", {Lookup(0, 1, 0, ToVsi(kOwnVsi), Header(kMacA))}, 13},
      {"the same MAC with another VLAN", {Lookup(0, 1, 0, ToVsi(kOwnVsi), vlan_header)}, 13},
      {"a good rule, then its duplicate", {Lookup(0, 2, 0, ToVsi(5), Header(kMacA, 0x8100, 7)),
                                           Lookup(0, 2, 0, ToVsi(kOwnVsi), Header(kMacA, 0x8100, 7))}, 13},
      {"a recipe never created", {Lookup(0, 12, 0, ToVsi(5), Header(kMacB))}, 2},
      {"a recipe beyond the table", {Lookup(0, 64, 0, ToVsi(5), Header(kGroup))}, 2},
      {"a VSI that does not exist", {Lookup(0, 1, 0, ToVsi(0x33), Header(kGroup))}, 2},
      {"a list not allocated", {Lookup(0, 1, 0, ToList(static_cast<std::uint16_t>(list + 1)), Header(kGroup))}, 2},
      {"a large action not allocated", {Lookup(0, 1, 0, 0x2u | 9u << 4, Header(kGroup))}, 2},
      {"a transmit rule from a VSI that does not exist", {Lookup(1, 1, 0x44, ToVsi(5), Header(kGroup))}, 2},
      {"a good rule, then an unknown VSI", {Lookup(0, 0, 0, ToVsi(5), Header(kGroup, 0x88CC)),
                                            Lookup(0, 1, 0, ToVsi(0x33), Header(kGroup))}, 2},
      {"no header", {Lookup(0, 1, 0, ToVsi(5), {})}, 14},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host.Rules(0x02A0, c.elements), c.rc) << c.what;
    // Checked after every case, so a rule that slipped in is reported with the case that caused
    // it.
    EXPECT_EQ(Indexes(host.sw().rules()), Indexes(before)) << c.what;
  }
  // A list, a drop and a queue are fine targets; the next index follows.
  const std::uint16_t listed = host.Add(Lookup(0, 1, 0, ToList(list), Header(kGroup)));
  // Indexes keep growing and the refused commands in between did not set them back.
  EXPECT_GT(listed, other);
  host.Add(Lookup(0, 0, 0, kDrop, Header(kGroup, 0x88CC)));
  // Low bits 1 mean a queue, with its number from bit 4: queue 5 gives 0x51.
  host.Add(Lookup(0, 0, 0, 1u | 5u << 4, Header(kGroup, 0x0806)));
  EXPECT_EQ(host.sw().rules().size(), before.size() + 3);
}

// The update deliberately carries other values for direction and recipe (1 and 0) than the rule
// has, so the checks after it can show that these fields are ignored.
TEST(NorlSwitchRules, UpdateNeedsAnExistingIndexAndRemoveTakesTheRuleAway) {
  SwitchHost host;
  ASSERT_EQ(host.NewVsi(5), 0);
  const std::uint16_t index = host.Add(Lookup(0, 1, 0, ToVsi(kOwnVsi), Header(kMacA)));
  const std::uint16_t second = host.Add(Lookup(0, 1, 0, ToVsi(kOwnVsi), Header(kMacB)));
  // Length 0 keeps the header and takes the new action; the index names the
  // rule, so recipe, direction and source stay what they were.
  EXPECT_EQ(host.Rules(0x02A1, {Lookup(1, 0, 0, ToVsi(5), {}, index)}), 0);
  std::optional<NorlSwitchRule> r = host.sw().rule(index);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->action, ToVsi(5));
  EXPECT_EQ(r->header, Header(kMacA));
  EXPECT_EQ(r->recipe, 1);
  EXPECT_FALSE(r->transmit);
  // A header that makes it the other rule's match is refused; an unknown index too.
  EXPECT_EQ(host.Rules(0x02A1, {Lookup(0, 1, 0, ToVsi(5), Header(kMacB), index)}), 13);
  EXPECT_EQ(host.Rules(0x02A1, {Lookup(0, 1, 0, ToVsi(5), {}, 0x999)}), 2);
  EXPECT_EQ(host.Rules(0x02A1, {Lookup(0, 1, 0, ToVsi(0x66), {}, index)}), 2);
  // Still the action from the one accepted update; none of the three refused ones changed it.
  EXPECT_EQ(host.sw().rule(index)->action, ToVsi(5));
  // Removing needs the index only.
  Bytes remove(16, 0);
  // The rest of the element stays zero, since the index alone names the rule. Sending it a second
  // time finds no rule and gives 2.
  SetLe16(&remove[12], second);
  EXPECT_EQ(host.Rules(0x02A2, {remove}), 0);
  EXPECT_EQ(host.Rules(0x02A2, {remove}), 2);
  EXPECT_EQ(Indexes(host.sw().rules()), std::vector<std::uint16_t>{index});
}

// Plain lists (type 3) and VLAN lists (type 4) draw ids from the same space, so the firmware has
// to remember the kind of each id. Every member change is checked against that kind.
TEST(NorlSwitchLists, ListsShareOneIdSpaceAndTheirElementsNeedTheirKind) {
  SwitchHost host;
  ASSERT_EQ(host.NewVsi(5), 0);
  ASSERT_EQ(host.NewVsi(6), 0);
  const std::uint16_t plain = host.Allocated(3);
  const std::uint16_t vlan = host.Allocated(4);
  EXPECT_NE(plain, vlan);
  EXPECT_EQ(host.sw().list_type(plain), 3);
  EXPECT_EQ(host.sw().list_type(vlan), 4);
  struct Case {
    const char* what;
    Bytes element;
    std::uint16_t rc;
  };
  // In the case with {5, 9}, VSI 5 exists and 9 does not; the list must stay empty, so members are
  // not added one by one until an error. VSI 768 gives 14 here, not the 18 of the VSI commands.
  const Case refused[] = {
      {"VLAN members on a plain list", Members(5, plain, {5}), 2},
      {"plain members on a VLAN list", Members(3, vlan, {5}), 2},
      {"a list not allocated", Members(3, 40, {5}), 2},
      {"a VSI that does not exist", Members(3, plain, {5, 9}), 2},
      {"a VSI beyond the table", Members(3, plain, {768}), 14},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(host.Rules(0x02A0, {c.element}), c.rc) << c.what;
    EXPECT_TRUE(host.sw().list_members(plain).empty()) << c.what;
  }
  EXPECT_EQ(host.Rules(0x02A0, {Members(3, plain, {5, 6, kOwnVsi})}), 0);
  // Type 4 takes members away, and the ones that remain keep their order.
  EXPECT_EQ(host.Rules(0x02A1, {Members(4, plain, {6})}), 0);
  EXPECT_EQ(host.sw().list_members(plain), (std::vector<std::uint16_t>{5, kOwnVsi}));
  // Members can be added through the update opcode too, not only through 0x02A0.
  EXPECT_EQ(host.Rules(0x02A1, {Members(5, vlan, {6})}), 0);
  EXPECT_EQ(host.sw().list_members(vlan), (std::vector<std::uint16_t>{6}));
  // Freed, a list forgets its members; freeing it as the other kind is refused.
  EXPECT_EQ(host.Free(4, plain), 2);
  EXPECT_EQ(host.Free(3, plain), 0);
  EXPECT_EQ(host.sw().list_type(plain), 0);
  EXPECT_TRUE(host.sw().list_members(plain).empty());
  EXPECT_EQ(host.Rules(0x02A0, {Members(3, plain, {5})}), 2);
  // Taken again, it starts empty.
  EXPECT_EQ(host.Allocated(3), plain);
  EXPECT_TRUE(host.sw().list_members(plain).empty());
}

// The allocation type sets how many words fit: type 10 refuses two, and type 12 refuses five but
// takes three.
TEST(NorlSwitchLargeActions, AnIndexMustBeAllocatedAndTheActionsFitItsType) {
  SwitchHost host;
  const std::uint16_t one = host.Allocated(10);
  const std::uint16_t four = host.Allocated(12);
  EXPECT_NE(one, four);  // one id space for the three types
  // In a large action the VSI number starts at bit 3, not at bit 4 as in a rule: VSI 0x10 gives
  // 0x10080.
  const std::uint32_t forward = 1u << 16 | std::uint32_t{kOwnVsi} << 3;
  EXPECT_EQ(host.Rules(0x02A1, {LargeAction(one, {forward, 0xD})}), 14);
  EXPECT_EQ(host.Rules(0x02A1, {LargeAction(four, {forward, 0xD, 0x380005, 7, 8})}), 14);
  EXPECT_EQ(host.Rules(0x02A1, {LargeAction(static_cast<std::uint16_t>(four + 1), {forward})}), 2);
  // The refused write left nothing behind: an index can be allocated and still have no actions.
  EXPECT_FALSE(host.sw().large_action(one).has_value());
  EXPECT_EQ(host.Rules(0x02A1, {LargeAction(one, {forward})}), 0);
  EXPECT_EQ(host.Rules(0x02A1, {LargeAction(four, {forward, 0xD, 0x380005 + 8 * 3})}), 0);
  EXPECT_EQ(host.sw().large_action(four), (std::vector<std::uint32_t>{forward, 0xD, 0x380005 + 8 * 3}));
  // A rule may point at it (2 in bits 0-1, index in bits 4-16) together with its update.
  const std::uint16_t index = host.Add(Lookup(0, 1, 0, ToVsi(kOwnVsi), Header(kMacA)));
  // Both elements travel in one command, so the large action's new words and the rule that points
  // at it change together.
  EXPECT_EQ(host.Rules(0x02A1, {LargeAction(four, {forward, 0xD}),
                                Lookup(0, 1, 0, 2u | std::uint32_t{four} << 4, {}, index)}),
            0);
  EXPECT_EQ(host.sw().rule(index)->action, 2u | std::uint32_t{four} << 4);
  // A write replaces the whole action; the third word from before is gone.
  EXPECT_EQ(host.sw().large_action(four)->size(), 2u);
  EXPECT_EQ(host.Free(12, four), 0);
  EXPECT_FALSE(host.sw().large_action(four).has_value());
}

// Where frames from the port go: receive rules of the basic recipes from the
// function's port; default-VSI rules take only what nothing else takes.
TEST(NorlSwitchForwarding, ReceiveRulesOfTheBasicRecipesPickTheVsis) {
  SwitchHost host;
  // 5, 6 and 7 are separate destinations, so the target list of each frame shows which rule took
  // it.
  for (std::uint16_t v : {5, 6, 7}) ASSERT_EQ(host.NewVsi(v), 0);
  const std::uint16_t list = host.Allocated(3);
  ASSERT_EQ(host.Rules(0x02A0, {Members(3, list, {6, 7})}), 0);
  const std::uint16_t vlan_list = host.Allocated(4);
  ASSERT_EQ(host.Rules(0x02A0, {Members(5, vlan_list, {7})}), 0);
  const std::uint16_t action = host.Allocated(11);
  // Bit 13 marks the number in the forward word as a list, as bit 14 does in a rule's action. The
  // frame that matches must reach both members, 6 and 7.
  ASSERT_EQ(host.Rules(0x02A0, {LargeAction(action, {1u << 16 | 1u << 13 | std::uint32_t{list} << 3, 0xD})}), 0);
  const Mac mac_c{0x02, 0, 0, 0, 0, 0x0C}, mac_d{0x02, 0, 0, 0, 0, 0x0D}, mac_e{0x02, 0, 0, 0, 0, 0x0E};
  host.Add(Lookup(0, 1, 0, ToVsi(5), Header(kMacA)));
  host.Add(Lookup(0, 1, 0, ToList(list), Header(kMacB)));
  // Recipe 2 needs MAC and VLAN to match; the same MAC without the tag falls through to the
  // default rule.
  host.Add(Lookup(0, 2, 0, ToVsi(6), Header(mac_c, 0x8100, 100)));
  host.Add(Lookup(0, 0, 0, ToVsi(7), Header({}, 0x88CC)));
  host.Add(Lookup(0, 8, 0, ToVsi(6), Header(mac_d, 0x0806)));
  // Recipe 3 matches a class of addresses, not this exact one: kGroup is taken although its bytes
  // differ. Broadcast also has the multicast bit set but is not taken.
  host.Add(Lookup(0, 3, 0, ToVsi(5), Header({0x03, 0, 0, 0, 0, 0})));  // every multicast
  // The low bits are 2, as for a large action, but with bits 14 to 16 set the number from bit 4
  // names a VLAN list. Its only member is VSI 7.
  host.Add(Lookup(0, 4, 0, 1u << 1 | 1u << 14 | 1u << 15 | 1u << 16 | std::uint32_t{vlan_list} << 4,
                  Header({}, 0x8100, 300)));
  host.Add(Lookup(0, 1, 0, kDrop, Header(mac_e)));
  host.Add(Lookup(0, 1, 0, 1u | 9u << 4, Header({0x02, 0, 0, 0, 0, 0x0F})));           // queue 9
  host.Add(Lookup(0, 1, 0, 2u | std::uint32_t{action} << 4, Header({0x02, 0, 0, 0, 0, 0x10})));
  // The source is port 3 while the function's port is 0, so this rule must not see the test
  // frames.
  host.Add(Lookup(0, 1, 3, ToVsi(7), Header({0x02, 0, 0, 0, 0, 0x11})));              // another port's
  host.Add(Lookup(1, 1, kOwnVsi, ToVsi(7), Header({0x02, 0, 0, 0, 0, 0x12})));        // transmit
  // Recipe 5 is the default rule. It needs no header contents and takes a frame only when no other
  // rule does, so an unmatched frame shows up as the function's own VSI.
  host.Add(Lookup(0, 5, 0, ToVsi(kOwnVsi), Header({})));                               // default VSI
  using T = NorlSwitchTarget;
  // A target is a VSI and an optional queue; the inner empty braces mean that no queue was chosen.
  struct Case {
    const char* what;
    Bytes frame;
    std::vector<T> targets;
  };
  const Case cases[] = {
      {"MAC to a VSI", Frame(kMacA), {{5, {}}}},
      {"MAC to a list", Frame(kMacB), {{6, {}}, {7, {}}}},
      {"MAC and VLAN", Frame(mac_c, 0x0800, 100), {{6, {}}}},
      {"MAC without its VLAN: default", Frame(mac_c), {{kOwnVsi, {}}}},
      {"ethertype", Frame({0x02, 9, 9, 9, 9, 9}, 0x88CC), {{7, {}}}},
      {"ethertype and MAC", Frame(mac_d, 0x0806), {{6, {}}}},
      {"multicast class", Frame(kGroup), {{5, {}}}},
      {"broadcast is not multicast", Frame({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), {{kOwnVsi, {}}}},
      {"VLAN to its list", Frame({0x02, 8, 8, 8, 8, 8}, 0x0800, 300), {{7, {}}}},
      {"a drop takes the frame", Frame(mac_e), {}},
      {"a queue of the function", Frame({0x02, 0, 0, 0, 0, 0x0F}), {{kOwnVsi, 9}}},
      {"a large action's forward word", Frame({0x02, 0, 0, 0, 0, 0x10}), {{6, {}}, {7, {}}}},
      {"another port's rule: default", Frame({0x02, 0, 0, 0, 0, 0x11}), {{kOwnVsi, {}}}},
      {"a transmit rule: default", Frame({0x02, 0, 0, 0, 0, 0x12}), {{kOwnVsi, {}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(host.sw().ReceiveTargets(c.frame), c.targets) << c.what;
}

// A frame a VSI sends meets the transmit rules whose source is that VSI:
// the loopback bit (2) takes it to other VSIs (never back to the sender), the
// LAN bit (3) lets it out of the port as well; default rules only when no
// other rule matches.
TEST(NorlSwitchForwarding, TransmitRulesLoopFramesToOtherVsisAndMayKeepThemOffThePort) {
  SwitchHost host;
  // VSI 5 is the sender in every rule below. VSI 6 has none of its own, so its frame shows what
  // happens without a matching rule: no VSI target, and out of the port.
  for (std::uint16_t v : {5, 6}) ASSERT_EQ(host.NewVsi(v), 0);
  constexpr std::uint32_t kLoop = 1u << 2, kLan = 1u << 3;
  const Mac mac_c{0x02, 0, 0, 0, 0, 0x0C}, mac_d{0x02, 0, 0, 0, 0, 0x0D}, mac_e{0x02, 0, 0, 0, 0, 0x0E};
  host.Add(Lookup(1, 1, 5, ToVsi(6) | kLoop, Header(kMacA)));
  host.Add(Lookup(1, 1, 5, ToVsi(6) | kLoop | kLan, Header(kMacB)));
  host.Add(Lookup(1, 1, 5, ToVsi(6) | kLan, Header(mac_c)));
  // Points the frame back at its own sender. That target is struck out, and the frame is expected
  // to leave through the port even though the LAN bit is not set.
  host.Add(Lookup(1, 1, 5, ToVsi(5) | kLoop, Header(mac_d)));
  // The LAN bit is set together with the drop to show that the drop wins and the frame goes
  // nowhere.
  host.Add(Lookup(1, 1, 5, kDrop | kLan, Header(mac_e)));
  host.Add(Lookup(1, 5, 5, ToVsi(6) | kLoop, Header({})));
  struct Case {
    const char* what;
    std::uint16_t from;
    Mac dest;
    std::vector<NorlSwitchTarget> targets;
    bool to_port;
  };
  const Case cases[] = {
      {"looped back only", 5, kMacA, {{6, {}}}, false},
      {"looped back and out", 5, kMacB, {{6, {}}}, true},
      {"no loopback bit", 5, mac_c, {}, true},
      {"never back to the sender", 5, mac_d, {}, true},
      {"a drop", 5, mac_e, {}, false},
      {"the default rule takes the rest", 5, kGroup, {{6, {}}}, false},
      {"another VSI's frame", 6, kMacA, {}, true},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of what is expected, so the check fails if the call does not write
    // the flag.
    bool to_port = !c.to_port;
    EXPECT_EQ(host.sw().TransmitTargets(c.from, Frame(c.dest), &to_port), c.targets) << c.what;
    EXPECT_EQ(to_port, c.to_port) << c.what;
  }
}

// ---------------------------------------------------------------------------
// Recipes

Bytes RecipeElement(std::uint8_t id, std::uint64_t bitmap, bool root, std::vector<std::uint8_t> lookups,
                    std::optional<std::uint8_t> result = std::nullopt) {
  // Builds a 64-byte recipe element. The bitmap names the recipes of the chain, a root carries its
  // own id with bit 7 set, and a result says at which index the recipe leaves its outcome for
  // others to look up.
  Bytes e(64, 0);
  e[0] = id;
  // The bitmap is stored lowest byte first: for recipe 12 it is 0x1000, so byte 5 becomes 0x10 and
  // the others stay 0.
  for (int i = 0; i < 8; ++i) e[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bitmap >> (8 * i));
  e[16] = root ? static_cast<std::uint8_t>(0x80 | id) : 0;
  e[17] = 0;
  SetLe16(&e[22], 0x00FF);
  // Slot 0 is fixed above, so the caller's lookups start in slot 1. For {44, 45}, bytes 18 and 19
  // hold 44 and 45 with full masks, and bytes 20 and 21 hold 0x80, meaning unused, with mask 0.
  for (std::size_t k = 1; k < 5; ++k) {
    e[17 + k] = k - 1 < lookups.size() ? lookups[k - 1] : 0x80;
    SetLe16(&e[22 + 2 * k], k - 1 < lookups.size() ? 0xFFFF : 0);
  }
  if (result) e[32] = static_cast<std::uint8_t>(0x80 | *result);
  e[37] = 3;
  return e;
}

// Recipes 0 to 11 exist without any add. Each is a root on its own, so its bitmap holds just its
// own bit, and it leaves no result for other recipes.
TEST(NorlSwitchRecipes, TheBuiltInRecipesAnswerOneElementEachAndOthersAreUnknown) {
  SwitchHost host;
  Bytes elements;
  for (std::uint16_t id = 0; id < 12; ++id) {
    const Desc d = host.GetRecipe(id, &elements);
    ASSERT_EQ(d.retval(), 0) << id;
    ASSERT_EQ(d.u16(16), 1) << id;
    // Stops the test before the fixed offsets below are read from a buffer that is too short.
    ASSERT_EQ(elements.size(), 64u) << id;
    EXPECT_EQ(elements[0], id);
    EXPECT_EQ(elements[16], 0x80 | id);
    EXPECT_EQ(Le32(&elements[4]) | std::uint64_t{Le32(&elements[8])} << 32, std::uint64_t{1} << id);
    EXPECT_EQ(elements[17], 0);
    EXPECT_EQ(Le16(&elements[22]), 0x00FF);
    for (std::size_t k = 18; k < 22; ++k) EXPECT_TRUE(elements[k] < 48 || elements[k] == 0x80) << id;
    EXPECT_EQ(elements[32] & 0x80, 0) << id;
  }
  // The MAC recipe looks at three words; the template bytes are the firmware's own.
  host.GetRecipe(1, &elements);
  // Three 16-bit words cover the six bytes of a MAC address; the fourth slot is marked unused.
  EXPECT_EQ(std::count_if(elements.begin() + 18, elements.begin() + 22, [](std::uint8_t i) { return i != 0x80; }), 3);
  EXPECT_TRUE(elements[2] != 0 && elements[12] != 0 && elements[35] != 0 && elements[40] != 0);
  // 12 and 63 are inside the table but were not created, while 64 and 0xFFFF are outside it; a
  // read gives 2 for both kinds.
  for (std::uint16_t id : {12, 63, 64, 0xFFFF}) EXPECT_EQ(host.GetRecipe(id, &elements).retval(), 2) << id;
  // Every profile starts with recipes 0-11.
  for (std::uint16_t profile : {0, 17, 255}) {
    const Desc d = host.ProfileRecipes(profile);
    ASSERT_EQ(d.retval(), 0);
    EXPECT_EQ(d.u32(20), 0xFFFu);
    EXPECT_EQ(d.u32(24), 0u);
  }
  // 255 is the last profile.
  EXPECT_EQ(host.ProfileRecipes(256).retval(), 14);
}

TEST(NorlSwitchRecipes, AddsNeedTheChangeLockAllocatedIdsAndIndexesInRange) {
  SwitchHost host;
  // 0x85 is recipe type 5 with the shared bit set. Both kinds of request draw from the same pool,
  // which starts at 12, right after the built-in recipes.
  const std::uint16_t a = host.Allocated(0x85), b = host.Allocated(0x85), root = host.Allocated(5);
  EXPECT_EQ(a, 12);
  EXPECT_EQ(b, 13);
  EXPECT_EQ(root, 14);
  // Bits 12, 13 and 14, or 0x7000: both sub-recipes and the root itself.
  const std::uint64_t chain = std::uint64_t{1} << a | std::uint64_t{1} << b | std::uint64_t{1} << root;
  // The two sub-recipes leave their results at indexes 44 and 45, and the root below looks up
  // exactly these two. That is what links the chain.
  const Bytes sub_a = RecipeElement(static_cast<std::uint8_t>(a), std::uint64_t{1} << a, false, {3, 4, 5, 6}, 44);
  const Bytes sub_b = RecipeElement(static_cast<std::uint8_t>(b), std::uint64_t{1} << b, false, {7, 8}, 45);
  const Bytes top = RecipeElement(static_cast<std::uint8_t>(root), chain, true, {44, 45});
  EXPECT_EQ(host.AddRecipes({sub_a, sub_b, top}), 1);  // no change lock
  host.TakeChangeLock();
  struct Case {
    const char* what;
    std::vector<Bytes> elements;
    std::uint16_t rc;
  };
  // Each of these is a copy of a good element with a single field changed, so a refusal can only
  // come from that field.
  Bytes bad_lookup = sub_a, bad_result = sub_a, bad_root = top, no_self = sub_a;
  bad_lookup[19] = 48;
  bad_result[32] = 0x80 | 48;
  bad_root[16] = 0x80 | 20;
  // Clears the low half of the bitmap, where the recipe's own bit 12 lies.
  SetLe32(&no_self[4], 0);
  // An id that is not available for creating gives 2; a field that breaks the format gives 14. The
  // chain case sends the root alone, so the sub-recipes in its bitmap do not exist at that moment.
  const Case refused[] = {
      {"an id not taken from the pool", {RecipeElement(20, std::uint64_t{1} << 20, true, {3})}, 2},
      {"a built-in id", {RecipeElement(1, 2, true, {3})}, 2},
      {"an id beyond the table", {RecipeElement(64, 0, true, {3})}, 14},
      {"a lookup index of 48", {bad_lookup}, 14},
      {"a result index of 48", {bad_result}, 14},
      {"a root naming another id", {sub_a, sub_b, bad_root}, 14},
      {"a bitmap without the recipe itself", {no_self}, 14},
      {"a chain naming a recipe not there", {top}, 2},
      {"the same id twice", {sub_a, sub_a}, 14},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(host.AddRecipes(c.elements), c.rc) << c.what;
    Bytes elements;
    // The case with the bad root sends two good sub-recipes first, so this would find recipe 12 if
    // elements were stored before the whole command had been checked.
    EXPECT_EQ(host.GetRecipe(a, &elements).retval(), 2) << c.what;
  }
  ASSERT_EQ(host.AddRecipes({sub_a, sub_b, top}), 0);
  // The root answers its chain, itself first; a sub-recipe only itself.
  Bytes elements;
  const Desc d = host.GetRecipe(root, &elements);
  ASSERT_EQ(d.retval(), 0);
  ASSERT_EQ(d.u16(16), 3);
  EXPECT_EQ(Bytes(elements.begin(), elements.begin() + 64), top);
  EXPECT_EQ(Bytes(elements.begin() + 64, elements.begin() + 128), sub_a);
  EXPECT_EQ(Bytes(elements.begin() + 128, elements.end()), sub_b);
  ASSERT_EQ(host.GetRecipe(b, &elements).u16(16), 1);
  EXPECT_EQ(elements, sub_b);
  // A buffer that cannot hold the chain gets none of it, and the count it needs.
  const Desc small = host.GetRecipe(root, &elements, 128);
  EXPECT_EQ(small.retval(), 9);
  EXPECT_EQ(small.u16(16), 3);
  // The answer reports no data at all rather than the two elements that would fit in 128 bytes.
  // The caller can use the count to size the next buffer: 3 * 64 = 192.
  EXPECT_TRUE(elements.empty());
  // Rules may use the created recipe now; they are stored, not matched.
  const std::uint16_t rule = host.Add(Lookup(0, root, 0, ToVsi(kOwnVsi), Bytes(104, 0x5A)));
  EXPECT_EQ(host.sw().rule(rule)->header.size(), 104u);
  // The frame equals the rule's header byte for byte and still has no target, and there is no
  // default rule here to take it.
  EXPECT_TRUE(host.sw().ReceiveTargets(Bytes(104, 0x5A)).empty());
}

TEST(NorlSwitchRecipes, ProfileMapsNeedTheLockKnownRecipesAndDistinctResultIndexes) {
  SwitchHost host;
  const std::uint16_t a = host.Allocated(5), b = host.Allocated(5), c = host.Allocated(5);
  EXPECT_EQ(host.MapProfile(3, 0xFFF | std::uint64_t{1} << a), 1);  // no change lock
  host.TakeChangeLock();
  // Recipes a and b both leave their result at index 44. Adding them together is accepted, because
  // the clash only matters once a single profile uses both.
  ASSERT_EQ(host.AddRecipes({RecipeElement(static_cast<std::uint8_t>(a), std::uint64_t{1} << a, false, {3}, 44),
                             RecipeElement(static_cast<std::uint8_t>(b), std::uint64_t{1} << b, false, {4}, 44),
                             RecipeElement(static_cast<std::uint8_t>(c), std::uint64_t{1} << c, false, {5}, 45)}),
            0);
  const std::uint64_t base = 0xFFF;
  EXPECT_EQ(host.MapProfile(256, base), 14);
  EXPECT_EQ(host.MapProfile(3, base | std::uint64_t{1} << 40), 2);                              // unknown recipe
  EXPECT_EQ(host.MapProfile(3, base | std::uint64_t{1} << a | std::uint64_t{1} << b), 14);      // both write 44
  // Read back after the refused maps: profile 3 still has just the twelve it started with.
  EXPECT_EQ(host.ProfileRecipes(3).u32(20), 0xFFFu);
  ASSERT_EQ(host.MapProfile(3, base | std::uint64_t{1} << a | std::uint64_t{1} << c), 0);
  ASSERT_EQ(host.MapProfile(4, base | std::uint64_t{1} << b), 0);  // another profile may use 44 again
  const Desc d = host.ProfileRecipes(3);
  EXPECT_EQ(d.u32(20), static_cast<std::uint32_t>(base | std::uint64_t{1} << a | std::uint64_t{1} << c));
  EXPECT_EQ(host.sw().profile_recipes(4), base | std::uint64_t{1} << b);
  // Maps belong to one profile each; 5 was not touched and keeps the starting set.
  EXPECT_EQ(host.sw().profile_recipes(5), base);
}

// ---------------------------------------------------------------------------
// Resets and knobs

TEST(NorlSwitchResets, APfResetDropsTheFunctionsSwitchStateAndACoreResetAlsoRecipes) {
  // The short times let both kinds of reset finish within a few simulated milliseconds. The setup
  // below creates one of each kind of state, so the checks can sort what survives which reset.
  SwitchHost host({{"core_reset_ns", 1'000'000}, {"firmware_load_ns", 1'000'000}});
  ASSERT_EQ(host.NewVsi(5), 0);
  const std::uint16_t list = host.Allocated(3);
  const std::uint16_t action = host.Allocated(10);
  const std::uint16_t counter = host.Allocated(1);
  const std::uint16_t recipe = host.Allocated(5);
  host.TakeChangeLock();
  ASSERT_EQ(host.AddRecipes({RecipeElement(static_cast<std::uint8_t>(recipe), std::uint64_t{1} << recipe, true, {3})}),
            0);
  ASSERT_EQ(host.MapProfile(2, 0xFFF | std::uint64_t{1} << recipe), 0);
  ASSERT_EQ(host.Rules(0x02A0, {Members(3, list, {5})}), 0);
  ASSERT_EQ(host.Rules(0x02A0, {LargeAction(action, {1u << 16})}), 0);
  const std::uint16_t first = host.Add(Lookup(0, 1, 0, ToList(list), Header(kMacA)));

  // The function's own reset. Rules, lists, large actions and added VSIs go, while the counter,
  // the recipe and the profile map stay.
  host.bench().SetReg(kNorlRegPfControl, 1);
  advance_ns(2'000'000);
  NorlSwitch& sw = host.sw();
  EXPECT_TRUE(sw.rules().empty());
  EXPECT_EQ(sw.vsis(), std::vector<std::uint16_t>{kOwnVsi});
  EXPECT_EQ(sw.list_type(list), 0);
  EXPECT_TRUE(sw.InUse(3).empty());
  EXPECT_TRUE(sw.InUse(10).empty());
  EXPECT_FALSE(sw.large_action(action).has_value());
  EXPECT_EQ(sw.InUse(1), std::vector<std::uint16_t>{counter});
  EXPECT_TRUE(sw.recipe(recipe).has_value());
  EXPECT_EQ(sw.profile_recipes(2), 0xFFF | std::uint64_t{1} << recipe);
  // The same match again gets a new index.
  const std::uint16_t again = host.Add(Lookup(0, 1, 0, ToVsi(kOwnVsi), Header(kMacA)));
  // The index counter goes on across the function's reset, so software holding an old index does
  // not find a different rule under it.
  EXPECT_NE(again, first);

  // A core reset restarts the firmware, and 3 ms covers its two 1 ms phases. Now the counter, the
  // created recipe and the changed profile are gone too, while built-in recipe 1 is there again.
  host.bench().SetReg(kNorlRegResetTrigger, 1);
  advance_ns(3'000'000);
  EXPECT_TRUE(sw.rules().empty());
  EXPECT_TRUE(sw.InUse(1).empty());
  EXPECT_TRUE(sw.InUse(5).empty());
  EXPECT_FALSE(sw.recipe(recipe).has_value());
  EXPECT_TRUE(sw.recipe(1).has_value());
  EXPECT_EQ(sw.profile_recipes(2), 0xFFFu);
}

TEST(NorlSwitchKnobs, PoolsCanBeEmptyOrSmallAndCommandsRefusedBeforeTheyChangeAnything) {
  // Pools are keyed by element type. The refuse entry lets the first 0x02A0 through (skip 1) and
  // answers the next with 16.
  SwitchHost host({{"switch",
                    {{"pools", {{"3", 0}, {"10", 1}, {"5", 60}}},
                     {"refuse", {{{"opcode", "0x02A0"}, {"code", 16}, {"skip", 1}}}}}}});
  std::uint16_t id = 0;
  EXPECT_EQ(host.Allocate(3, &id), 16);
  EXPECT_EQ(host.Allocate(4, &id), 16);  // lists of both kinds share the pool
  // The pool size of 1 was given for type 10, and types 11 and 12 use it as well: the first
  // allocation takes the only place and the second finds none.
  EXPECT_EQ(host.Allocate(11, &id), 0);
  EXPECT_EQ(host.Allocate(12, &id), 16);
  EXPECT_EQ(host.sw().PoolSize(5), 52);  // recipes are 12-63 whatever the knob says
  host.Add(Lookup(0, 1, 0, ToVsi(kOwnVsi), Header(kMacA)));
  std::uint16_t rc = 0;
  host.Add(Lookup(0, 1, 0, ToVsi(kOwnVsi), Header(kMacB)), &rc);
  EXPECT_EQ(rc, 16);
  // The refused add stored nothing, so sending the same rule again below is not a duplicate.
  EXPECT_EQ(host.sw().rules().size(), 1u);
  host.Add(Lookup(0, 1, 0, ToVsi(kOwnVsi), Header(kMacB)));  // count 1: the next one passes
  EXPECT_EQ(host.sw().rules().size(), 2u);
}

TEST(NorlSwitchKnobs, DescriptionsWithUnknownSwitchFieldsAreRefused) {
  // Three ways to get the section wrong: a field name that is not known, a refusal without an
  // opcode, and a refusal with code 0, which in an answer means success.
  for (const nlohmann::json& bad : {nlohmann::json{{"pool", {}}}, nlohmann::json{{"refuse", {{{"code", 2}}}}},
                                    nlohmann::json{{"refuse", {{{"opcode", 0x02A0}, {"code", 0}}}}}}) {
    nlohmann::json d = DefaultDescription();
    // A complete function around the bad section, so that the switch settings are what the loader
    // objects to.
    d["pci"]["functions"].push_back({{"name", "norl0"}, {"bus", 5}, {"device", 0}, {"function", 0},
                                     {"vendor_id", "0x1F5A"}, {"device_id", "0x7A00"}, {"class_code", "0x020000"},
                                     {"bars", {{{"index", 0}, {"kind", "memory64"}, {"base", "0xC0000000"},
                                                {"size", "0x2000000"}}}},
                                     {"model", {{"kind", "norl"}, {"device_id", "0x7A00"}, {"switch", bad}}}});
    const std::filesystem::path dir = MakeTempDirectory("torq-norl-switch-");
    std::string error;
    ASSERT_TRUE(WriteDescription(dir, d, &error)) << error;
    EXPECT_EQ(LoadMachine(dir, &error), nullptr) << bad.dump();
    // The message must name the switch section; a load that failed for some other reason would not
    // pass.
    EXPECT_NE(error.find("switch"), std::string::npos) << error;
    std::error_code ec;
    // The overload with an error code does not throw, so trouble while cleaning up cannot fail the
    // test.
    std::filesystem::remove_all(dir, ec);
  }
}

}  // namespace
}  // namespace sim::norltest
