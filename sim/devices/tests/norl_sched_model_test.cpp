// The simulated 100G firmware's transmit scheduler: one branch per enabled
// TC with seeded TEIDs, what PF and core resets keep of it, the rules of
// add, delete, move and configure, rate-limit profiles in use, and the
// knobs that shape the default-topology answer. Commands go through a
// control-queue ring as software sends them; a few bounds are checked on
// the scheduler record itself, where reaching them by commands would take
// hundreds of them.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <vector>

#include "sim/devices/norl_scheduler.h"
#include "sim/devices/tests/norl_bench.h"

namespace sim::norltest {
namespace {

constexpr std::size_t kBranch = 224;

nlohmann::json SchedulerKnobs(const nlohmann::json& knobs) { return {{"datapath", {{"scheduler", knobs}}}}; }

// Software's end of the commands.
class Firmware {
 public:
  explicit Firmware(NorlBench& bench) : bench_(bench) { bench_.Bring(kNorlToolsSet, 8, 4096); }

  Desc Command(Desc d, std::vector<std::uint8_t>* buffer, bool firmware_reads = true) {
    const std::vector<std::uint8_t> in = *buffer;
    return bench_.Send(kNorlToolsSet, d, in.data(), static_cast<std::uint16_t>(buffer->size()), buffer->data(),
                       firmware_reads);
  }

  // The get-default-topology answer: branch count (descriptor byte 17), and
  // per branch its element count and its elements' TEIDs, parents and types.
  struct Branch {
    std::uint16_t count = 0;
    std::vector<std::uint32_t> teids, parents;
    std::vector<std::uint8_t> types;
  };
  std::vector<Branch> Topology(std::uint8_t* reported = nullptr) {
    std::vector<std::uint8_t> buffer(4096, 0);
    const Desc answer = Command(Desc(0x0400).set8(16, 0), &buffer, false);
    EXPECT_EQ(answer.retval(), 0);
    if (reported != nullptr) *reported = answer.u8(17);
    std::vector<Branch> out;
    for (std::size_t b = 0; b < std::min<std::size_t>(answer.u8(17), 8); ++b) {
      const std::uint8_t* at = &buffer[kBranch * b];
      Branch branch;
      branch.count = Le16(at + 4);
      for (std::size_t k = 0; k < std::min<std::size_t>(branch.count, 9); ++k) {
        const std::uint8_t* e = at + 8 + 24 * k;
        if (Le32(e + 4) == 0) break;  // not written
        branch.parents.push_back(Le32(e));
        branch.teids.push_back(Le32(e + 4));
        branch.types.push_back(e[8]);
      }
      out.push_back(branch);
    }
    return out;
  }

  std::uint16_t Add(std::uint32_t parent, const std::vector<std::array<std::uint8_t, 16>>& data,
                    std::vector<std::uint32_t>* teids = nullptr) {
    std::vector<std::uint8_t> group(8 + 24 * data.size(), 0);
    SetLe32(&group[0], parent);
    SetLe16(&group[4], static_cast<std::uint16_t>(data.size()));
    for (std::size_t i = 0; i < data.size(); ++i) std::copy(data[i].begin(), data[i].end(), &group[8 + 24 * i + 8]);
    const std::uint16_t rc = Command(Desc(0x0401).set16(16, 1), &group).retval();
    if (teids != nullptr)
      for (std::size_t i = 0; i < data.size(); ++i) teids->push_back(Le32(&group[8 + 24 * i + 4]));
    return rc;
  }
  std::uint16_t Delete(std::uint32_t parent, std::uint32_t teid) {
    std::vector<std::uint8_t> group(12, 0);
    SetLe32(&group[0], parent);
    SetLe16(&group[4], 1);
    SetLe32(&group[8], teid);
    return Command(Desc(0x040F).set16(16, 1), &group).retval();
  }
  std::uint16_t Configure(std::uint32_t teid, const std::array<std::uint8_t, 16>& data) {
    std::vector<std::uint8_t> element(24, 0);
    SetLe32(&element[4], teid);
    std::copy(data.begin(), data.end(), &element[8]);
    return Command(Desc(0x0403).set16(16, 1), &element).retval();
  }
  std::uint16_t Move(std::uint32_t from, std::uint32_t to, std::uint32_t teid) {
    std::vector<std::uint8_t> b(16, 0);
    SetLe32(&b[0], from);
    SetLe32(&b[4], to);
    SetLe16(&b[8], 1);
    SetLe32(&b[12], teid);
    return Command(Desc(0x0408).set16(16, 1), &b).retval();
  }
  // Adds one profile of level and type; its id out.
  std::uint16_t AddProfile(std::uint8_t level, std::uint8_t type, std::uint16_t* id) {
    std::vector<std::uint8_t> record(12, 0);
    record[0] = level;
    record[1] = type;
    SetLe16(&record[4], 0xF0);
    const std::uint16_t rc = Command(Desc(0x0410).set16(16, 1), &record).retval();
    *id = Le16(&record[2]);
    return rc;
  }
  std::uint16_t RemoveProfile(std::uint8_t level, std::uint8_t type, std::uint16_t id) {
    std::vector<std::uint8_t> record(12, 0);
    record[0] = level;
    record[1] = type;
    SetLe16(&record[2], id);
    return Command(Desc(0x0415).set16(16, 1), &record).retval();
  }

 private:
  NorlBench& bench_;
};

// A data section: valid sections and the CIR, EIR and SRL profile ids.
std::array<std::uint8_t, 16> Data(std::uint8_t valid, std::uint16_t cir, std::uint16_t eir, std::uint16_t srl) {
  std::array<std::uint8_t, 16> d{};
  d[0] = kNorlSchedGeneric;
  d[1] = valid;
  SetLe16(&d[4], cir);
  SetLe16(&d[6], 1);
  SetLe16(&d[8], eir);
  SetLe16(&d[10], 1);
  SetLe16(&d[12], srl);
  return d;
}

void AdvancePastReset() { advance_ns(400'000'000); }

// --- Topology

TEST(NorlSchedModel, EveryEnabledTcHasItsBranchUnderOneRootWithSeededTeids) {
  NorlBench bench(SchedulerKnobs({{"traffic_classes", 0x5}, {"teid_seed", 7}}));
  Firmware fw(bench);
  std::uint8_t reported = 0;
  const std::vector<Firmware::Branch> branches = fw.Topology(&reported);
  ASSERT_EQ(reported, 2);
  ASSERT_EQ(branches.size(), 2u);
  const std::array<std::uint32_t, 8> tcs = bench.model().datapath().scheduler().TcTeids(0);
  for (std::size_t b = 0; b < 2; ++b) {
    const Firmware::Branch& branch = branches[b];
    EXPECT_EQ(branch.count, 9u);
    EXPECT_EQ(branch.types, (std::vector<std::uint8_t>{1, 2, 4, 3, 3, 3, 3, 3, 5}));
    ASSERT_EQ(branch.teids.size(), 9u);
    EXPECT_EQ(branch.teids[0], branches[0].teids[0]);  // one root
    EXPECT_EQ(branch.teids[1], tcs[b == 0 ? 0 : 2]);
    for (std::size_t k = 1; k < 9; ++k) EXPECT_EQ(branch.parents[k], branch.teids[k - 1]) << b << " " << k;
  }
  for (std::size_t tc : {1, 3, 4, 5, 6, 7}) EXPECT_EQ(tcs[tc], kNorlSchedNoTeid) << tc;
  std::set<std::uint32_t> all(branches[0].teids.begin(), branches[0].teids.end());
  all.insert(branches[1].teids.begin() + 1, branches[1].teids.end());
  EXPECT_EQ(all.size(), 17u);
  EXPECT_EQ(all.count(0), 0u);

  // The same seed draws the same TEIDs, another seed others.
  NorlBench same(SchedulerKnobs({{"traffic_classes", 0x5}, {"teid_seed", 7}}));
  Firmware same_fw(same);
  EXPECT_EQ(same_fw.Topology()[1].teids, branches[1].teids);
  NorlBench other(SchedulerKnobs({{"traffic_classes", 0x5}, {"teid_seed", 8}}));
  Firmware other_fw(other);
  const std::vector<std::uint32_t> other_teids = other_fw.Topology()[1].teids;
  for (std::size_t k = 0; k < 9; ++k) EXPECT_NE(other_teids[k], branches[1].teids[k]) << k;
}

TEST(NorlSchedModel, ThePfResetKeepsTheDefaultTeidsACoreResetKeepsOnlyRootAndTcs) {
  NorlBench bench(SchedulerKnobs({{"traffic_classes", 0x3}}));
  Firmware fw(bench);
  NorlScheduler& sched = bench.model().datapath().scheduler();
  const std::vector<Firmware::Branch> before = fw.Topology();
  ASSERT_EQ(before.size(), 2u);
  const std::vector<std::uint32_t>& b0 = before[0].teids;
  // Software drops the default leaf and its parent, adds an element with a
  // profile of its own and enables a third TC.
  ASSERT_EQ(fw.Delete(b0[7], b0[8]), 0);
  ASSERT_EQ(fw.Delete(b0[6], b0[7]), 0);
  std::uint16_t id = 0;
  ASSERT_EQ(fw.AddProfile(6, kNorlProfileCir, &id), 0);
  std::vector<std::uint32_t> added;
  ASSERT_EQ(fw.Add(b0[4], {Data(0x7, id, 0, 0)}, &added), 0);
  ASSERT_TRUE(sched.SetTrafficClasses(0, 0x7));
  ASSERT_EQ(fw.Topology().size(), 3u);

  bench.SetReg(kNorlRegPfControl, 1);
  advance_ns(2'000'000);
  const std::vector<Firmware::Branch> after_pf = fw.Topology();
  ASSERT_EQ(after_pf.size(), 3u);  // the TCs the function set stay
  EXPECT_EQ(after_pf[0].teids, b0);
  EXPECT_EQ(after_pf[1].teids, before[1].teids);
  EXPECT_EQ(bench.model().datapath().Element(added[0]), nullptr);
  EXPECT_EQ(sched.rate_profiles(), 0u);
  EXPECT_EQ(bench.model().datapath().Children(b0[4]).size(), 1u);

  bench.model().StartReset(NorlReset::kCore, 1'000'000);
  AdvancePastReset();
  bench.Bring(kNorlToolsSet, 8, 4096);
  const std::vector<Firmware::Branch> after_core = fw.Topology();
  ASSERT_EQ(after_core.size(), 2u);  // the knobs' TCs again
  for (std::size_t b = 0; b < 2; ++b) {
    ASSERT_EQ(after_core[b].teids.size(), 9u);
    EXPECT_EQ(after_core[b].teids[0], before[b].teids[0]);
    EXPECT_EQ(after_core[b].teids[1], before[b].teids[1]);
    for (std::size_t k = 2; k < 9; ++k) EXPECT_NE(after_core[b].teids[k], before[b].teids[k]) << b << " " << k;
  }
  EXPECT_EQ(bench.model().datapath().Element(b0[2]), nullptr);
}

// Every logical port the function reports (and the one beyond them) has a
// tree: 0-7 on a plain function, 0-20 on the switch board's 20 ports.
TEST(NorlSchedModel, TopologiesAnswerForTheReportedLogicalPorts) {
  struct Case {
    const char* device;
    std::uint8_t last;
  };
  for (const Case& c : {Case{"0x7A00", 7}, Case{"0x7A50", 20}}) {
    SCOPED_TRACE(c.device);
    NorlBench bench({{"device_id", c.device}});
    Firmware fw(bench);
    std::vector<std::uint8_t> buffer(4096, 0);
    EXPECT_EQ(fw.Command(Desc(0x0400).set8(16, c.last), &buffer, false).retval(), 0);
    EXPECT_EQ(Le16(&buffer[4]), 9u);
    EXPECT_EQ(fw.Command(Desc(0x0400).set8(16, static_cast<std::uint8_t>(c.last + 1)), &buffer, false).retval(), 14);
  }
}

// The counts the answer reports can be set apart from what the tree holds;
// a shorter first branch keeps its first elements (and, asked to, its leaf).
TEST(NorlSchedModel, TopologyKnobsShapeTheAnswer) {
  struct Case {
    nlohmann::json knobs;
    std::uint8_t branches;
    std::uint16_t elements;
    std::vector<std::uint8_t> types;
  };
  const Case cases[] = {
      {{{"topology_branches", 9}}, 9, 9, {1, 2, 4, 3, 3, 3, 3, 3, 5}},
      {{{"topology_elements", 0}}, 1, 0, {}},
      {{{"topology_elements", 10}}, 1, 10, {1, 2, 4, 3, 3, 3, 3, 3, 5}},
      {{{"topology_elements", 3}}, 1, 3, {1, 2, 4}},
      {{{"topology_elements", 3}, {"topology_leaf_last", true}}, 1, 3, {1, 2, 5}},
      {{{"topology_elements", 2}, {"topology_leaf_last", true}}, 1, 2, {1, 5}},
      {{{"traffic_classes", 0}}, 0, 0, {}},
  };
  for (const Case& c : cases) {
    NorlBench bench(SchedulerKnobs(c.knobs));
    Firmware fw(bench);
    std::uint8_t reported = 0;
    const std::vector<Firmware::Branch> branches = fw.Topology(&reported);
    EXPECT_EQ(reported, c.branches) << c.knobs;
    if (c.branches == 0) {
      EXPECT_TRUE(branches.empty());
      continue;
    }
    ASSERT_FALSE(branches.empty()) << c.knobs;
    EXPECT_EQ(branches[0].count, c.elements) << c.knobs;
    EXPECT_EQ(branches[0].types, c.types) << c.knobs;
  }
}

// A refusal knob answers its code for the chosen commands and changes
// nothing; the commands before and after it are served.
TEST(NorlSchedModel, RefusalKnobsCatchTheirCommandsOnly) {
  NorlBench bench(SchedulerKnobs(
      {{"refuse", {{{"opcode", "0x0401"}, {"code", 16}, {"skip", 1}}, {{"opcode", "0x0415"}, {"code", 9}, {"count", 0}}}}}));
  Firmware fw(bench);
  const std::vector<std::uint32_t> b = fw.Topology()[0].teids;
  const std::array<std::uint8_t, 16> plain = Data(0x7, 0, 0, 0xFFFF);
  EXPECT_EQ(fw.Add(b[4], {plain}), 0);
  EXPECT_EQ(fw.Add(b[4], {plain}), 16);
  EXPECT_EQ(bench.model().datapath().Children(b[4]).size(), 2u);
  EXPECT_EQ(fw.Add(b[4], {plain}), 0);
  EXPECT_EQ(bench.model().datapath().Children(b[4]).size(), 3u);
  std::uint16_t id = 0;
  ASSERT_EQ(fw.AddProfile(3, kNorlProfileEir, &id), 0);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(fw.RemoveProfile(3, kNorlProfileEir, id), 9);
  EXPECT_EQ(bench.model().datapath().rate_profiles(), 1u);
}

TEST(NorlSchedModel, SchedulerKnobsOutsideTheListAreRefused) {
  const std::pair<nlohmann::json, const char*> cases[] = {
      {{{"teid_seeds", 1}}, "datapath.scheduler"},
      {{{"traffic_classes", 256}}, "datapath.scheduler.traffic_classes"},
      {{{"refuse", {{{"opcode", "0x0401"}}}}}, "datapath.scheduler.refuse[0].code"},
  };
  for (const auto& [knobs, field] : cases) {
    SCOPED_TRACE(field);
    const std::string error =
        NorlModelRefusal({{"kind", "norl"}, {"device_id", "0x7A00"}, {"datapath", {{"scheduler", knobs}}}});
    EXPECT_NE(error.find(field), std::string::npos) << error;
  }
}

// --- Element rules

TEST(NorlSchedModel, AddsGoBelowTheTcsAboveTheLeavesAndEightToAParent) {
  NorlBench bench;
  Firmware fw(bench);
  const std::vector<std::uint32_t> b = fw.Topology()[0].teids;
  const std::array<std::uint8_t, 16> plain = Data(0x7, 0, 0, 0xFFFF);
  struct Case {
    std::uint32_t parent;
    std::uint16_t rc;
  };
  for (const Case& c : {Case{b[0], 14}, Case{b[7], 14}, Case{b[8], 14}, Case{0x7FFF0000u, 2}, Case{b[1], 0},
                        Case{b[6], 0}}) {
    std::vector<std::uint32_t> teids;
    EXPECT_EQ(fw.Add(c.parent, {plain}, &teids), c.rc) << std::hex << c.parent;
    if (c.rc == 0) {
      const NorlSchedElement* e = bench.model().datapath().Element(teids[0]);
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->parent, c.parent);
      EXPECT_EQ(e->layer, bench.model().datapath().Element(c.parent)->layer + 1);
      EXPECT_EQ(e->type(), kNorlSchedGeneric);
    }
  }
  // b[6] has two children now: six more fit, a seventh does not, and a
  // group refused part-way leaves nothing behind.
  EXPECT_EQ(fw.Add(b[6], std::vector<std::array<std::uint8_t, 16>>(7, plain)), 16);
  EXPECT_EQ(bench.model().datapath().Children(b[6]).size(), 2u);
  EXPECT_EQ(fw.Add(b[6], {plain, Data(0x3, 5, 0, 0)}), 14);  // the second names no profile
  EXPECT_EQ(bench.model().datapath().Children(b[6]).size(), 2u);
  EXPECT_EQ(fw.Add(b[6], std::vector<std::array<std::uint8_t, 16>>(6, plain)), 0);
  EXPECT_EQ(bench.model().datapath().Children(b[6]).size(), 8u);
  // A parent full to eight takes no element moved in either.
  std::vector<std::uint32_t> spare;
  ASSERT_EQ(fw.Add(b[5], {plain}, &spare), 0);
  std::vector<std::uint32_t> child;
  ASSERT_EQ(fw.Add(spare[0], {plain}, &child), 0);
  EXPECT_EQ(fw.Move(spare[0], b[6], child[0]), 16);
  EXPECT_EQ(fw.Move(spare[0], b[5], child[0]), 14);  // not the layer above
  EXPECT_EQ(fw.Move(b[6], b[6], child[0]), 2);      // not its parent
}

// Each layer holds a bounded number of elements (the layer table's node
// limits): layer 3 takes 256 in a tree.
TEST(NorlSchedModel, ALayerHoldsNoMoreThanItsNodeLimit) {
  NorlSchedKnobs knobs;
  knobs.traffic_classes = 0xFF;
  NorlScheduler sched(knobs);
  const NorlSchedTopology t = sched.Topology(0);
  ASSERT_EQ(t.branches.size(), 8u);
  const std::array<std::uint8_t, 16> plain = Data(0x7, 0, 0, 0xFFFF);
  // Layer 2: the 8 entry points and 7 more elements under each TC make 64
  // parents; layer 3 then fills to 256.
  std::vector<std::uint32_t> layer2;
  for (const auto& branch : t.branches) {
    layer2.push_back(branch[2].teid);
    for (int i = 0; i < 7; ++i) {
      std::uint32_t teid = 0;
      ASSERT_EQ(sched.AddElement(branch[1].teid, plain, &teid), 0);
      layer2.push_back(teid);
    }
  }
  ASSERT_EQ(layer2.size(), 64u);
  std::size_t layer3 = 8;  // the default branches' own
  std::uint32_t last = 0, last_parent = 0;
  for (std::uint32_t parent : layer2) {
    for (int i = 0; i < 4 && layer3 < 256; ++i, ++layer3) {
      ASSERT_EQ(sched.AddElement(parent, plain, &last), 0) << layer3;
      last_parent = parent;
    }
  }
  ASSERT_EQ(layer3, 256u);
  ASSERT_LT(sched.Children(layer2.back()).size(), kNorlSchedMaxChildren);
  std::uint32_t teid = 0;
  EXPECT_EQ(sched.AddElement(layer2.back(), plain, &teid), 16);
  // Deleting one makes room again.
  ASSERT_EQ(sched.DeleteElement(last_parent, last), 0);
  EXPECT_EQ(sched.AddElement(layer2.back(), plain, &teid), 0);
  EXPECT_EQ(sched.AddElement(layer2.back(), plain, &teid), 16);
}

TEST(NorlSchedModel, DeletesTakeChildlessElementsNeverRootTcsOrAQueuesLeaf) {
  NorlBench bench;
  Firmware fw(bench);
  NorlScheduler& sched = bench.model().datapath().scheduler();
  const std::vector<std::uint32_t> b = fw.Topology()[0].teids;
  std::uint32_t leaf = 0;
  ASSERT_EQ(sched.AddLeaf(b[7], Data(0x7, 0, 0, 0xFFFF), &leaf), 0);
  struct Case {
    std::uint32_t parent, teid;
    std::uint16_t rc;
  };
  for (const Case& c : {Case{0, b[0], 1}, Case{b[0], b[1], 1}, Case{b[1], b[2], 14}, Case{b[7], leaf, 14},
                        Case{b[6], b[8], 2}, Case{b[7], b[8], 0}}) {
    EXPECT_EQ(fw.Delete(c.parent, c.teid), c.rc) << std::hex << c.teid;
  }
  EXPECT_EQ(bench.model().datapath().Children(b[7]), std::vector<std::uint32_t>{leaf});
  // A TC holding a queue's leaf cannot be switched off.
  EXPECT_FALSE(sched.SetTrafficClasses(0, 0x2));
  EXPECT_EQ(sched.TcTeids(0)[0], b[1]);
  sched.RemoveLeaf(leaf);
  EXPECT_TRUE(sched.SetTrafficClasses(0, 0x2));
  EXPECT_EQ(sched.TcTeids(0)[0], kNorlSchedNoTeid);
  EXPECT_EQ(bench.model().datapath().Element(b[2]), nullptr);
}

// --- Configuration and profiles

TEST(NorlSchedModel, ConfigureNamesProfilesOfTheElementsLevelAndNeverEirWithSrl) {
  NorlBench bench;
  Firmware fw(bench);
  NorlScheduler& sched = bench.model().datapath().scheduler();
  const std::vector<std::uint32_t> b = fw.Topology()[0].teids;
  const std::uint32_t node = b[5];  // layer 5: level 6
  std::uint16_t cir = 0, eir = 0, srl = 0, other_level = 0;
  ASSERT_EQ(fw.AddProfile(6, kNorlProfileCir, &cir), 0);
  ASSERT_EQ(fw.AddProfile(6, kNorlProfileEir, &eir), 0);
  ASSERT_EQ(fw.AddProfile(6, kNorlProfileSrl, &srl), 0);
  ASSERT_EQ(fw.AddProfile(7, kNorlProfileCir, &other_level), 0);
  ASSERT_EQ(fw.AddProfile(7, kNorlProfileCir, &other_level), 0);  // id 2 exists only at level 7
  ASSERT_EQ(other_level, 2);
  struct Case {
    std::array<std::uint8_t, 16> data;
    std::uint16_t rc;
  };
  const Case cases[] = {
      {Data(0x7, 0, 0, 0xFFFF), 0},                    // default profiles
      {Data(0x3, cir, 0, 0), 0},                       // its level's CIR profile
      {Data(0x3, other_level, 0, 0), 14},              // a profile of another level
      {Data(0x5, 0, eir, 0), 0},
      {Data(0x5, 0, cir + 40, 0), 14},                 // no such EIR profile
      {Data(0x9, 0, 0, srl), 0},
      {Data(0x9, 0, 0, 0xFFFF), 14},                   // an SRL section names a profile
      {Data(0xD, 0, 0, srl), 14},                      // EIR and SRL both valid
      {Data(0x1, other_level, 0xBEEF, 0xBEEF), 0},     // sections not valid are not looked at
  };
  for (const Case& c : cases) {
    const std::uint16_t rc = fw.Configure(node, c.data);
    EXPECT_EQ(rc, c.rc) << "valid 0x" << std::hex << int{c.data[1]} << " cir " << Le16(&c.data[4]);
    if (rc == 0) {
      EXPECT_EQ(bench.model().datapath().Element(node)->data[1], c.data[1]);
    }
  }
  EXPECT_EQ(fw.Configure(0x7FFF0000u, Data(0x7, 0, 0, 0xFFFF)), 2);

  // A profile an element points at stays until the element lets it go.
  ASSERT_EQ(fw.Configure(node, Data(0x3, cir, 0, 0)), 0);
  ASSERT_EQ(fw.Configure(b[6], Data(0x3, 0, 0, 0)), 0);
  EXPECT_EQ(sched.ProfileUsers(6, kNorlProfileCir, cir), 1u);
  EXPECT_EQ(fw.RemoveProfile(6, kNorlProfileCir, cir), 12);
  EXPECT_EQ(fw.RemoveProfile(6, kNorlProfileEir, eir), 0);  // nobody's
  ASSERT_EQ(fw.Configure(node, Data(0x9, 0, 0, srl)), 0);
  EXPECT_EQ(fw.RemoveProfile(6, kNorlProfileCir, cir), 0);
  EXPECT_EQ(fw.RemoveProfile(6, kNorlProfileSrl, srl), 12);
  EXPECT_EQ(fw.RemoveProfile(6, kNorlProfileCir, cir), 2);
  // A queue's leaf names its profiles too.
  std::uint16_t leaf_cir = 0;
  ASSERT_EQ(fw.AddProfile(9, kNorlProfileCir, &leaf_cir), 0);
  std::uint32_t leaf = 0;
  EXPECT_EQ(sched.AddLeaf(b[7], Data(0x3, leaf_cir + 1, 0, 0), &leaf), 14);
  ASSERT_EQ(sched.AddLeaf(b[7], Data(0x3, leaf_cir, 0, 0), &leaf), 0);
  EXPECT_EQ(fw.RemoveProfile(9, kNorlProfileCir, leaf_cir), 12);
}

TEST(NorlSchedModel, ProfilesFillToTheirLevelsCountAndGoWithAPfReset) {
  NorlBench bench;
  Firmware fw(bench);
  NorlScheduler& sched = bench.model().datapath().scheduler();
  struct Case {
    std::uint8_t level, type;
    std::uint16_t room;
  };
  for (const Case& c : {Case{2, kNorlProfileCir, 32}, Case{5, kNorlProfileEir, 64}, Case{9, kNorlProfileSrl, 21},
                        Case{1, kNorlProfileCir, 21}}) {
    std::uint16_t id = 0;
    for (std::uint16_t n = 1; n <= c.room; ++n) {
      ASSERT_EQ(fw.AddProfile(c.level, c.type, &id), 0) << int{c.level} << " " << n;
      EXPECT_EQ(id, n);
    }
    EXPECT_EQ(fw.AddProfile(c.level, c.type, &id), 16) << int{c.level};
  }
  EXPECT_EQ(sched.rate_profiles(), 32u + 64u + 21u + 21u);
  bench.SetReg(kNorlRegPfControl, 1);
  advance_ns(2'000'000);
  EXPECT_EQ(sched.rate_profiles(), 0u);
}

}  // namespace
}  // namespace sim::norltest
