// The simulated 100G firmware's switch commands, reached through the
// control-queue rings as software reaches them: the switch configuration
// (0x0200), VSIs (0x0210-0x0213), the switch resources report (0x0204,
// 0x020A), destination rules (0x0260, 0x0261) and thresholds (0x0280, 0x0281).
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "sim/devices/tests/norl_bench.h"

namespace sim::norltest {
namespace {

struct Element {
  unsigned type, number, swid, pf_vf;
  bool operator==(const Element&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Element& e) {
  return os << "{type " << e.type << ", number " << e.number << ", swid " << e.swid << ", pf/vf 0x" << std::hex
            << e.pf_vf << std::dec << "}";
}

// One 0x0200 command from the given element; the elements it returned and the answer.
std::vector<Element> GetConfig(NorlBench& bench, std::uint16_t start, Desc* answer, std::uint16_t size = 2048) {
  std::vector<std::uint8_t> out(size, 0);
  *answer = bench.Send(kNorlToolsSet, Desc(0x0200).set16(18, start), nullptr, size, out.data(), false);
  std::vector<Element> elements;
  if (answer->retval() != 0) return elements;
  for (std::size_t i = 0; i < answer->u16(20); ++i) {
    const std::uint8_t* p = &out[6 * i];
    elements.push_back({static_cast<unsigned>(Le16(p) >> 14), Le16(p) & 0x3FFu, Le16(p + 2), Le16(p + 4)});
  }
  EXPECT_EQ(answer->length(), 6u * elements.size());
  return elements;
}

// Every element, following the continuation until it is 0.
std::vector<Element> WholeConfig(NorlBench& bench, int* commands) {
  std::vector<Element> all;
  Desc answer(0);
  std::uint16_t start = 0;
  *commands = 0;
  do {
    const std::vector<Element> chunk = GetConfig(bench, start, &answer);
    EXPECT_EQ(answer.retval(), 0);
    all.insert(all.end(), chunk.begin(), chunk.end());
    start = answer.u16(18);
    ++*commands;
  } while (start != 0 && *commands < 100);
  return all;
}

struct ConfigCase {
  const char* name;
  nlohmann::json model;
  std::vector<Element> expected;
};

class NorlSwitchConfig : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(NorlSwitchConfig, ReportsThePortsAndTheFunctionsVsi) {
  NorlBench bench(GetParam().model);
  bench.Bring(kNorlToolsSet);
  int commands = 0;
  EXPECT_EQ(WholeConfig(bench, &commands), GetParam().expected);
  EXPECT_EQ(commands, 1);
}

std::vector<Element> SwitchBoard(unsigned ports) {
  std::vector<Element> out;
  for (unsigned p = 0; p < ports; ++p) out.push_back({0, p, 0, 0});
  out.push_back({2, 0x10, 0, 0});
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Machines, NorlSwitchConfig,
    ::testing::Values(
        // One port: the function's, on its own switch, and the VSI the firmware made for it.
        ConfigCase{"SinglePort", {{"pf_id", 2}}, {{0, 2, 2, 2}, {2, 0x12, 2, 2}}},
        // The switch board: every logical port (capability 114) and one more.
        ConfigCase{"SwitchBoard", {{"device_id", "0x7A50"}}, SwitchBoard(21)},
        ConfigCase{"SwitchBoardOfThreePorts",
                   {{"device_id", "0x7A50"},
                    {"function_capabilities", {{1, 1, 1, 0, 0}, {114, 1, 2, 0, 0}}}},
                   SwitchBoard(3)},
        // Described elements keep their type, number, switch id and the VF bit.
        ConfigCase{"Described",
                   {{"switch_elements", {{1, 5, 3, "0x8004"}, {2, "0x3FF", 3, 4}, {3, 0, 0, 0}, {0, 1, 9, 1}}}},
                   {{1, 5, 3, 0x8004}, {2, 0x3FF, 3, 4}, {3, 0, 0, 0}, {0, 1, 9, 1}}}),
    [](const ::testing::TestParamInfo<ConfigCase>& info) { return info.param.name; });

TEST(NorlSwitchConfigBuffers, ALongConfigurationContinuesWhereTheLastBufferEnded) {
  // 400 not-valid elements ahead of the port and the VSI: 402 elements, 341 per 2048 bytes.
  NorlBench bench({{"switch_padding", 400}});
  bench.Bring(kNorlToolsSet);
  Desc answer(0);
  const std::vector<Element> first = GetConfig(bench, 0, &answer);
  ASSERT_EQ(answer.retval(), 0);
  EXPECT_EQ(first.size(), 341u);
  EXPECT_EQ(answer.u16(18), 341);
  EXPECT_EQ(first.back(), (Element{3, 0, 0, 0}));
  const std::vector<Element> rest = GetConfig(bench, 341, &answer);
  ASSERT_EQ(answer.retval(), 0);
  EXPECT_EQ(answer.u16(18), 0);
  ASSERT_EQ(rest.size(), 61u);
  EXPECT_EQ(rest[59], (Element{0, 0, 0, 0}));
  EXPECT_EQ(rest[60], (Element{2, 0x10, 0, 0}));
  // A smaller buffer takes fewer elements per command; the continuation follows it.
  const std::vector<Element> few = GetConfig(bench, 398, &answer, 12);
  EXPECT_EQ(few.size(), 2u);
  EXPECT_EQ(answer.u16(18), 400);
  // Past the end, or a buffer too small for one element, nothing is returned.
  GetConfig(bench, 402, &answer);
  EXPECT_EQ(answer.retval(), 2);
  GetConfig(bench, 0, &answer, 5);
  EXPECT_EQ(answer.retval(), 14);
}

// ---------------------------------------------------------------------------
// VSIs

std::array<std::uint8_t, 128> Info(std::uint8_t seed) {
  std::array<std::uint8_t, 128> info{};
  for (std::size_t i = 0; i < info.size(); ++i) info[i] = static_cast<std::uint8_t>(seed + 7 * i);
  return info;
}

Desc AddVsi(NorlBench& bench, std::uint16_t number_word, std::uint16_t flags, std::uint8_t seed) {
  const std::array<std::uint8_t, 128> info = Info(seed);
  return bench.Send(kNorlToolsSet, Desc(0x0210).set16(16, number_word).set16(22, flags), info.data(), 128);
}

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
  const Desc asked = AddVsi(bench, 0x8000 | 767, 0, 2);
  ASSERT_EQ(asked.retval(), 0);
  EXPECT_EQ(asked.u16(16), 0x8000 | 767);
  EXPECT_EQ(asked.u16(20), 3);
  EXPECT_EQ(AddVsi(bench, 0, 0, 3).u16(16), 0x8001);  // 0 is taken now
  // Numbers in use, or beyond the table, are refused and nothing changes.
  EXPECT_EQ(AddVsi(bench, 0x8000 | 767, 0, 4).retval(), 13);
  EXPECT_EQ(AddVsi(bench, 0x8000 | 0x11, 0, 4).retval(), 13);
  EXPECT_EQ(AddVsi(bench, 0x8000 | 768, 0, 4).retval(), 18);
  EXPECT_EQ(fw.vsi_info(767), Info(2));
  // Without the properties block (the firmware was not told to read it) there is no VSI.
  EXPECT_EQ(bench.Send(kNorlToolsSet, Desc(0x0210), nullptr, 128, nullptr, false).retval(), 14);
  EXPECT_EQ(bench.Send(kNorlToolsSet, Desc(0x0210)).retval(), 14);
  EXPECT_EQ(fw.vsis_in_use(), (std::vector<std::uint16_t>{0, 1, 0x11, 767}));
}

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
  ASSERT_EQ(AddVsi(bench, 0x8005, 0, 1).retval(), 0);
  auto get = [&](std::uint16_t word, std::array<std::uint8_t, 128>* info, std::uint16_t size = 128) {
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
  EXPECT_EQ(updated.u16(20), 2);
  EXPECT_EQ(updated.u16(22), 766);
  const Desc got = get(0x8005, &info);
  ASSERT_EQ(got.retval(), 0);
  EXPECT_EQ(got.u16(16), 0x8005);
  EXPECT_EQ(got.length(), 128);
  EXPECT_EQ(info, changed);

  EXPECT_EQ(get(0x8006, &info).retval(), 2);
  EXPECT_EQ(get(0x0005, &info).retval(), 14);  // no valid bit
  EXPECT_EQ(get(0x8005, &info, 64).retval(), 14);
  EXPECT_EQ(bench.Send(kNorlToolsSet, Desc(0x0211).set16(16, 0x8006), changed.data(), 128).retval(), 2);

  // Freeing with the keep flag keeps the number and drops the properties.
  const Desc kept = bench.Send(kNorlToolsSet, Desc(0x0213).set16(16, 0x8005).set16(18, 1));
  ASSERT_EQ(kept.retval(), 0);
  EXPECT_EQ(kept.u16(20), 2);
  EXPECT_EQ(fw.vsi_info(5), (std::array<std::uint8_t, 128>{}));
  const Desc freed = bench.Send(kNorlToolsSet, Desc(0x0213).set16(16, 0x8005));
  ASSERT_EQ(freed.retval(), 0);
  EXPECT_EQ(freed.u16(20), 1);
  EXPECT_EQ(freed.u16(22), 767);
  EXPECT_FALSE(fw.vsi_info(5).has_value());
  EXPECT_EQ(bench.Send(kNorlToolsSet, Desc(0x0213).set16(16, 0x8005)).retval(), 2);
}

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
  NorlBench bench({{"element_pool", 100}});
  bench.Bring(kNorlToolsSet);
  // Three VEBs (type 7).
  std::vector<std::uint8_t> request(10, 0), out(10);
  SetLe16(&request[0], 7);
  SetLe16(&request[2], 3);
  ASSERT_EQ(bench.Send(kNorlToolsSet, Desc(0x0208).set16(16, 1), request.data(), 10, out.data()).retval(), 0);

  std::vector<std::uint8_t> report(1280, 0xEE);
  const Desc counted = bench.Send(kNorlToolsSet, Desc(0x0204), nullptr, 1280, report.data(), false);
  ASSERT_EQ(counted.retval(), 0);
  const std::uint16_t entries = counted.u16(16);
  ASSERT_EQ(counted.length(), 16u * entries);
  bool veb_seen = false;
  for (std::uint16_t i = 0; i < entries; ++i) {
    const std::uint8_t* e = &report[16 * i];
    const bool veb = Le16(e) == 7;
    veb_seen = veb_seen || veb;
    EXPECT_EQ(Le16(e + 2), 100) << Le16(e);
    EXPECT_EQ(Le16(e + 4), veb ? 3 : 0) << Le16(e);
    EXPECT_EQ(Le16(e + 6), veb ? 97 : 100) << Le16(e);
  }
  EXPECT_TRUE(veb_seen);
  EXPECT_EQ(bench.Send(kNorlToolsSet, Desc(0x0204), nullptr, 16, report.data(), false).retval(), 9);

  // Descriptors two at a time: 0 and 1, then 2 with the walk done.
  auto descs = [&](std::uint16_t type, std::uint16_t first, std::uint16_t size, std::vector<std::uint8_t>* ids) {
    ids->assign(size, 0xEE);
    return bench.Send(kNorlToolsSet, Desc(0x020A).set16(16, type).set16(18, first), ids->data(), size, ids->data());
  };
  std::vector<std::uint8_t> ids;
  Desc d = descs(0x87, 0, 4, &ids);  // the shared bit does not change the type
  ASSERT_EQ(d.retval(), 0);
  EXPECT_EQ(d.u16(18), 2);
  EXPECT_EQ(Le16(&ids[0]), 0);
  EXPECT_EQ(Le16(&ids[2]), 1);
  d = descs(7, 2, 4, &ids);
  ASSERT_EQ(d.retval(), 0);
  EXPECT_EQ(d.u16(18), 0);
  EXPECT_EQ(d.length(), 2);
  EXPECT_EQ(Le16(&ids[0]), 2);
  EXPECT_EQ(descs(7, 3, 4, &ids).retval(), 2);
  EXPECT_EQ(descs(7, 0, 1, &ids).retval(), 14);
  d = descs(1, 0, 4, &ids);  // no counters in use
  EXPECT_EQ(d.retval(), 0);
  EXPECT_EQ(d.length(), 0);
  EXPECT_EQ(d.u16(18), 0);
}

Desc DestRule(NorlBench& bench, std::uint16_t rule_word, std::uint16_t type, std::vector<std::uint16_t> entries,
              bool firmware_reads = true, std::uint16_t destination = 0x1F) {
  std::vector<std::uint8_t> bytes(2 * entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) SetLe16(&bytes[2 * i], entries[i]);
  Desc d(0x0260);
  d.set16(16, rule_word).set16(18, type).set16(20, static_cast<std::uint16_t>(entries.size())).set16(22, destination);
  return bench.Send(kNorlToolsSet, d, bytes.empty() ? nullptr : bytes.data(), static_cast<std::uint16_t>(bytes.size()),
                    nullptr, firmware_reads);
}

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
  EXPECT_EQ(DestRule(bench, 0, 6, {}).u16(16), 1);
  // An update names its rule with bit 7; an unknown one is refused.
  ASSERT_EQ(DestRule(bench, 0x80, 2, {0x8007}).retval(), 0);
  EXPECT_EQ(fw.dest_rule(0)->type, 2);
  EXPECT_EQ(fw.dest_rule(0)->entries, (std::vector<std::uint16_t>{0x8007}));
  EXPECT_EQ(DestRule(bench, 0x85, 2, {0x8007}).retval(), 2);
  // Listed types need entries, the others take none; VSI numbers stay in the table.
  EXPECT_EQ(DestRule(bench, 0, 1, {}).retval(), 14);
  EXPECT_EQ(DestRule(bench, 0, 7, {0x8001}).retval(), 14);
  EXPECT_EQ(DestRule(bench, 0, 5, {}).retval(), 14);
  EXPECT_EQ(DestRule(bench, 0, 1, {0x8000 | 768}).retval(), 18);
  // Entries the firmware was not told to read are counted, not known.
  const Desc unread = DestRule(bench, 0, 1, {0x8001, 0x8002}, false);
  ASSERT_EQ(unread.retval(), 0);
  ASSERT_EQ(unread.u16(16), 2);
  EXPECT_EQ(fw.dest_rule(2)->count, 2);
  EXPECT_TRUE(fw.dest_rule(2)->entries.empty());
  ASSERT_EQ(DestRule(bench, 0x82, 6, {}, true, 0x33).retval(), 0);
  EXPECT_EQ(fw.dest_rule(2)->type, 6);
  EXPECT_EQ(fw.dest_rule(2)->destination, 0x33);
  EXPECT_EQ(fw.dest_rule(0)->type, 2);

  // Deleting: with the keep flag the id stays taken.
  EXPECT_EQ(bench.Send(kNorlToolsSet, Desc(0x0261).set16(16, 1)).retval(), 14);  // no bit 7
  ASSERT_EQ(bench.Send(kNorlToolsSet, Desc(0x0261).set16(16, 0x82).set16(20, 1)).retval(), 0);
  ASSERT_TRUE(fw.dest_rule(2).has_value());
  EXPECT_EQ(fw.dest_rule(2)->count, 0);
  ASSERT_EQ(bench.Send(kNorlToolsSet, Desc(0x0261).set16(16, 0x80)).retval(), 0);
  EXPECT_FALSE(fw.dest_rule(0).has_value());
  EXPECT_EQ(bench.Send(kNorlToolsSet, Desc(0x0261).set16(16, 0x80)).retval(), 2);
  // 0 is free again; then 61 more fill the 64 ids.
  EXPECT_EQ(DestRule(bench, 0, 6, {}).u16(16), 0);
  for (int i = 0; i < 61; ++i) ASSERT_EQ(DestRule(bench, 0, 6, {}).retval(), 0) << i;
  EXPECT_EQ(DestRule(bench, 0, 6, {}).retval(), 16);
}

TEST(NorlThresholds, SetKeepsNineteenBitsOfEachThresholdAndGetReturnsThem) {
  NorlBench bench;
  bench.Bring(kNorlToolsSet);
  const Desc before = bench.Send(kNorlToolsSet, Desc(0x0281));
  ASSERT_EQ(before.retval(), 0);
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

}  // namespace
}  // namespace sim::norltest
