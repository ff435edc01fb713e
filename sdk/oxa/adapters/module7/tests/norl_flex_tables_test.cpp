// Pipeline block tables: filling from a package, the packet-type group, VSI
// group and field-vector primitives, the TCAM key writer, and HW profiles
// with their VSI groups as the simulated firmware applies them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "sdk/oxa/adapters/module7/tests/norl_flex_test_util.h"

namespace norl_test {
namespace {

constexpr std::uint32_t kBlk3 = 3;

// ---- filling ----

TEST_F(FlexTest, FillPlacesSectionsOneAfterAnotherAndStopsAtTheTableEnd) {
  std::vector<std::uint8_t> a(600), b(600), c(5, 9);
  for (std::size_t i = 0; i < 600; ++i) {
    a[i] = static_cast<std::uint8_t>(1 + i % 7);
    b[i] = static_cast<std::uint8_t>(10 + i % 5);
  }
  // The first index fields (77, 3) are not used; a section too short for its
  // header adds nothing and does not end the table.
  std::vector<TestSection> first{TestSection{32, {0x07}}, TableSection(32, 600, 77, a)};
  // A TCAM section: its entries start right after the 2-byte count.
  TestSection tcam{34, std::vector<std::uint8_t>(2 + 13)};
  Put16(tcam.data, 0, 1);
  for (int i = 0; i < 13; ++i) tcam.data[2 + i] = static_cast<std::uint8_t>(0xA0 + i);
  // VSI 0 in group 4 of PF 1, VSI 1 naming a group past the table, and a
  // count claiming more elements than the section holds.
  std::vector<std::uint8_t> vsis{0x04, 0x20, 0xFF, 0x1F};
  std::vector<TestSection> second{TableSection(32, 600, 3, b), tcam, TableSection(33, 500, 0, vsis),
                                  TableSection(32, 5, 0, c)};
  std::vector<std::uint8_t> seg = MakeSegment({first, second});
  hw_.seg = seg.data();
  norl_fill_hw_tables(&hw_);

  const NORL_BLK_INFO& blk = hw_.blk[2];
  EXPECT_TRUE(std::equal(a.begin(), a.end(), blk.ptype_raw));
  EXPECT_TRUE(std::equal(b.begin(), b.begin() + 424, blk.ptype_raw + 600));
  // The groups are rebuilt from the raw table.
  std::uint8_t group = 0;
  ASSERT_EQ(norl_ptype_group_of(&hw_, 2, 1023, &group), NORL_SUCCESS);
  EXPECT_EQ(group, b[423]);
  ASSERT_EQ(norl_ptype_group_of(&hw_, 2, 5, &group), NORL_SUCCESS);
  EXPECT_EQ(group, a[5]);
  EXPECT_TRUE(blk.ptgs[1].in_use && blk.ptgs[14].in_use);
  EXPECT_FALSE(blk.ptgs[9].in_use);
  for (int i = 0; i < 13; ++i) EXPECT_EQ(blk.tcam[i], 0xA0 + i) << i;
  std::uint16_t vsig = 0;
  ASSERT_EQ(norl_vsi_group_of(&hw_, 2, 0, &vsig), NORL_SUCCESS);
  EXPECT_EQ(vsig, 0x2004);
  EXPECT_TRUE(blk.vsigs[4].in_use);
  EXPECT_EQ(blk.vsis[0].changed, 0);
  ASSERT_EQ(norl_vsi_group_of(&hw_, 2, 1, &vsig), NORL_SUCCESS);
  EXPECT_EQ(vsig, 0);
  ASSERT_EQ(norl_vsi_group_of(&hw_, 2, 2, &vsig), NORL_SUCCESS);
  EXPECT_EQ(vsig, 0);
  // Other blocks found nothing.
  EXPECT_EQ(hw_.blk[3].ptype_raw[0], 0);
}

TEST_F(FlexTest, FillWithoutLoadedSegmentSaysSo) {
  norl_fill_hw_tables(&hw_);
  EXPECT_EQ(Count(Log(), "hw->seg is NULL, tables are not filled\n"), 1);
}

// ---- primitives ----

TEST_F(FlexTest, EveryPrimitiveRefusesPacketType1024AndVsi768) {
  std::uint8_t g = 0;
  std::uint16_t s = 0;
  EXPECT_EQ(norl_ptype_group_of(&hw_, 0, 1024, &g), NORL_ERR_PARAM);
  EXPECT_EQ(norl_move_ptype_to_group(&hw_, 0, 1024, 0), NORL_ERR_PARAM);
  EXPECT_EQ(norl_remove_ptype_from_group(&hw_, 0, 1024, 1), NORL_ERR_PARAM);
  EXPECT_EQ(norl_vsi_group_of(&hw_, 0, 768, &s), NORL_ERR_PARAM);
  EXPECT_EQ(norl_move_vsi_to_group(&hw_, 0, 768, 0), NORL_ERR_PARAM);
  EXPECT_EQ(norl_move_vsi_to_group(&hw_, 0, 0, 768), NORL_ERR_PARAM);
  EXPECT_EQ(norl_remove_vsi_from_group(&hw_, 0, 768, 1), NORL_ERR_PARAM);
  EXPECT_EQ(norl_release_vsi_group(&hw_, 0, 768), NORL_ERR_PARAM);
  EXPECT_EQ(norl_count_group_vsis(&hw_, 0, 768, &s), NORL_ERR_PARAM);
  EXPECT_EQ(norl_write_vsi_group_entry(&hw_, 0, 768, 1), NORL_ERR_PARAM);
  // The last valid ones pass.
  EXPECT_EQ(norl_ptype_group_of(&hw_, 0, 1023, &g), NORL_SUCCESS);
  EXPECT_EQ(norl_vsi_group_of(&hw_, 0, 767, &s), NORL_SUCCESS);
  // Field vectors: profile and word bounds of block 4 (32 profiles, 24 words).
  std::uint8_t prot = 0;
  std::uint16_t off = 0;
  EXPECT_EQ(norl_get_field_vector_word(&hw_, 4, 32, 0, &prot, &off), NORL_ERR_PARAM);
  EXPECT_EQ(norl_get_field_vector_word(&hw_, 4, 31, 24, &prot, &off), NORL_ERR_PARAM);
  EXPECT_EQ(norl_get_field_vector_word(&hw_, 4, 31, 23, &prot, &off), NORL_SUCCESS);
  EXPECT_EQ(norl_field_vector_hold(&hw_, 4, 32), NORL_ERR_PARAM);
  EXPECT_EQ(norl_field_vector_release(&hw_, 4, 32), NORL_ERR_PARAM);
  // Without set-up nothing is found and nothing is touched.
  NORL_HW bare{};
  EXPECT_EQ(norl_ptype_group_of(&bare, 0, 0, &g), NORL_ERR_PARAM);
  EXPECT_EQ(norl_alloc_vsi_group(&bare, 0), 0);
}

TEST_F(FlexTest, PacketTypeGroupMoves) {
  const std::uint8_t g = norl_alloc_ptype_group(&hw_, 1);
  const std::uint8_t h = norl_alloc_ptype_group(&hw_, 1);
  ASSERT_EQ(g, 1);
  ASSERT_EQ(h, 2);
  EXPECT_EQ(norl_move_ptype_to_group(&hw_, 1, 7, 3), NORL_ERR_DOES_NOT_EXIST);  // 3 not in use
  EXPECT_EQ(norl_remove_ptype_from_group(&hw_, 1, 7, g), NORL_ERR_CFG);           // g is empty
  ASSERT_EQ(norl_move_ptype_to_group(&hw_, 1, 7, g), NORL_SUCCESS);
  ASSERT_EQ(norl_move_ptype_to_group(&hw_, 1, 8, g), NORL_SUCCESS);
  ASSERT_EQ(norl_move_ptype_to_group(&hw_, 1, 7, g), NORL_SUCCESS);  // its own group: nothing changes
  EXPECT_EQ(hw_.blk[1].ptgs[g].first_ptype, 8 + 1);
  ASSERT_EQ(norl_move_ptype_to_group(&hw_, 1, 7, h), NORL_SUCCESS);
  std::uint8_t now = 0;
  ASSERT_EQ(norl_ptype_group_of(&hw_, 1, 7, &now), NORL_SUCCESS);
  EXPECT_EQ(now, h);
  EXPECT_EQ(hw_.blk[1].ptype_raw[7], h);
  // Group 0 only takes it out of its group.
  ASSERT_EQ(norl_move_ptype_to_group(&hw_, 1, 8, 0), NORL_SUCCESS);
  ASSERT_EQ(norl_ptype_group_of(&hw_, 1, 8, &now), NORL_SUCCESS);
  EXPECT_EQ(now, 0);
  EXPECT_EQ(hw_.blk[1].ptgs[g].first_ptype, 0);
  // Release detaches the chain.
  norl_release_ptype_group(&hw_, 1, h);
  ASSERT_EQ(norl_ptype_group_of(&hw_, 1, 7, &now), NORL_SUCCESS);
  EXPECT_EQ(now, 0);
  EXPECT_FALSE(hw_.blk[1].ptgs[h].in_use);
}

TEST_F(FlexTest, GroupAllocationsRunOutAndCarryThePfNumber) {
  for (int i = 1; i <= 255; ++i) ASSERT_EQ(norl_alloc_ptype_group(&hw_, 0), i);
  EXPECT_EQ(norl_alloc_ptype_group(&hw_, 0), 0);
  for (int i = 1; i <= 767; ++i) ASSERT_EQ(norl_alloc_vsi_group(&hw_, 0), i);
  EXPECT_EQ(norl_alloc_vsi_group(&hw_, 0), 0);
  hw_.pf_id = 2;
  for (int i = 1; i < 5; ++i) ASSERT_NE(norl_alloc_vsi_group(&hw_, 1), 0);
  EXPECT_EQ(norl_alloc_vsi_group(&hw_, 1), 0x4005);
}

TEST_F(FlexTest, VsiGroupMovesAndCounts) {
  const std::uint16_t s = norl_alloc_vsi_group(&hw_, 2);
  const std::uint16_t t = norl_alloc_vsi_group(&hw_, 2);
  EXPECT_EQ(norl_move_vsi_to_group(&hw_, 2, 4, 9), NORL_ERR_DOES_NOT_EXIST);
  ASSERT_EQ(norl_move_vsi_to_group(&hw_, 2, 4, s), NORL_SUCCESS);
  ASSERT_EQ(norl_move_vsi_to_group(&hw_, 2, 5, s), NORL_SUCCESS);
  std::uint16_t n = 0;
  ASSERT_EQ(norl_count_group_vsis(&hw_, 2, s, &n), NORL_SUCCESS);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(norl_remove_vsi_from_group(&hw_, 2, 6, s), NORL_ERR_DOES_NOT_EXIST);  // not a member
  EXPECT_EQ(norl_remove_vsi_from_group(&hw_, 2, 6, t), NORL_ERR_CFG);             // empty chain
  ASSERT_EQ(norl_move_vsi_to_group(&hw_, 2, 4, t), NORL_SUCCESS);
  ASSERT_EQ(norl_count_group_vsis(&hw_, 2, s, &n), NORL_SUCCESS);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(hw_.blk[2].vsi_raw[4], t);
  ASSERT_EQ(norl_release_vsi_group(&hw_, 2, s), NORL_SUCCESS);
  std::uint16_t v = 0;
  ASSERT_EQ(norl_vsi_group_of(&hw_, 2, 5, &v), NORL_SUCCESS);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(hw_.blk[2].vsis[5].changed, 1);
  EXPECT_EQ(norl_count_group_vsis(&hw_, 2, s, &n), NORL_ERR_DOES_NOT_EXIST);
  EXPECT_EQ(norl_release_vsi_group(&hw_, 2, s), NORL_ERR_DOES_NOT_EXIST);
}

TEST_F(FlexTest, GroupsWithTheSameProfilesInAnotherOrderDiffer) {
  auto add = [&](std::uint16_t vsig, std::uint64_t id) {
    auto* p = static_cast<NORL_VSIG_PROF*>(OxaAllocateMemory(sizeof(NORL_VSIG_PROF), __FILE__, __LINE__));
    p->id = id;
    norl_list_add_tail(&p->link, &hw_.blk[0].vsigs[vsig].prof_list);
  };
  const std::uint16_t s = norl_alloc_vsi_group(&hw_, 0);
  const std::uint16_t t = norl_alloc_vsi_group(&hw_, 0);
  add(s, 7);
  add(s, 9);
  add(t, 9);
  add(t, 7);
  NORL_LIST_ENTRY wanted;
  norl_init_list_head(&wanted);
  NORL_VSIG_PROF a{}, b{};
  a.id = 9;
  b.id = 7;
  norl_list_add_tail(&a.link, &wanted);
  norl_list_add_tail(&b.link, &wanted);
  std::uint16_t found = 0;
  ASSERT_EQ(norl_find_vsi_group_by_list(&hw_, 0, &wanted, &found), NORL_SUCCESS);
  EXPECT_EQ(found, t);
  norl_list_del(&b.link);
  EXPECT_EQ(norl_find_vsi_group_by_list(&hw_, 0, &wanted, &found), NORL_ERR_DOES_NOT_EXIST);
  EXPECT_EQ(norl_count_group_profiles(&hw_, 0, s), 2);
}

NORL_MODEL_TEST(FlexTest, FieldVectorHeldTwiceIsFreedOnSecondRelease) {
  OpenAdminQueue();
  std::uint8_t id = 0;
  ASSERT_EQ(norl_alloc_profile_id(&hw_, 1, &id), NORL_SUCCESS);
  EXPECT_EQ(dev().ElementsInUse(80), std::vector<std::uint16_t>{id});
  std::vector<std::uint8_t> words(32 * 4, 0x11);
  norl_write_field_vector(&hw_, 1, id, words.data());
  ASSERT_EQ(norl_field_vector_hold(&hw_, 1, id), NORL_SUCCESS);
  ASSERT_EQ(norl_field_vector_hold(&hw_, 1, id), NORL_SUCCESS);
  ASSERT_EQ(norl_field_vector_release(&hw_, 1, id), NORL_SUCCESS);
  EXPECT_FALSE(dev().ElementsInUse(80).empty());
  std::uint8_t found = 0xFF;
  ASSERT_EQ(norl_find_field_vector(&hw_, 1, words.data(), &found), NORL_SUCCESS);
  EXPECT_EQ(found, id);
  ASSERT_EQ(norl_field_vector_release(&hw_, 1, id), NORL_SUCCESS);
  EXPECT_TRUE(dev().ElementsInUse(80).empty());
  EXPECT_EQ(norl_find_field_vector(&hw_, 1, words.data(), &found), NORL_ERR_DOES_NOT_EXIST);
  // A count already 0 gives 0 and frees nothing more.
  const std::size_t before = dev().Commands().size();
  EXPECT_EQ(norl_field_vector_release(&hw_, 1, id), NORL_SUCCESS);
  EXPECT_EQ(dev().Commands().size(), before);
}

TEST_F(FlexTest, ProtocolLookupFindsBlockZeroProfilesHoldingEveryProtocol) {
  std::uint16_t prots[] = {32, 49};
  NORL_LIST_ENTRY list;
  norl_init_list_head(&list);
  EXPECT_EQ(norl_find_profiles_by_protocols(&hw_, prots, 2, &list), NORL_ERR_PARAM);  // nothing loaded
  // Three block-0 field vectors (48 words each) from profile 4 on.
  std::vector<std::uint8_t> fvs(3 * 192, 0xFF);
  fvs[0] = 32;
  fvs[47 * 4] = 49;        // profile 4: both, one in its last word
  fvs[192] = 32;           // profile 5: 32 only
  fvs[2 * 192 + 4] = 49;   // profile 6: 49 and 32
  fvs[2 * 192 + 8] = 32;
  std::vector<std::uint8_t> seg = MakeSegment({{TableSection(16, 3, 4, fvs)}});
  hw_.seg = seg.data();
  EXPECT_EQ(norl_find_profiles_by_protocols(&hw_, prots, 0, &list), NORL_ERR_PARAM);
  ASSERT_EQ(norl_find_profiles_by_protocols(&hw_, prots, 2, &list), NORL_SUCCESS);
  std::vector<int> ids;
  for (NORL_LIST_ENTRY* e = list.next; e != &list; e = e->next) {
    const auto* m = reinterpret_cast<NORL_PROF_MATCH*>(e);
    ids.push_back(m->prof_id);
    EXPECT_EQ(m->fv, seg.data() + 56 + 12 + 4 + 192 * (m->prof_id - 4));
  }
  EXPECT_EQ(ids, (std::vector<int>{4, 6}));
  norl_free_prof_matches(&list);
  std::uint16_t none[] = {118};
  EXPECT_EQ(norl_find_profiles_by_protocols(&hw_, none, 1, &list), NORL_ERR_CFG);
}

// ---- TCAM keys ----

struct KeyCase {
  const char* name;
  std::uint16_t key_size;
  std::uint16_t offset;
  std::uint16_t length;
  std::uint8_t upd, dc, nm;  // masks of byte 0 (others: all update, no dc, no nm)
  std::uint8_t nm_last;      // never-match bits of the last byte
  NORL_STATUS status;
  std::uint8_t key0, inv0;   // byte 0 of both halves afterwards (key preset 0x5A / 0xA5)
};

class TcamKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(TcamKeyTest, WritesOrRefuses) {
  const KeyCase& c = GetParam();
  std::vector<std::uint8_t> key(c.key_size, 0);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = i < key.size() / 2 ? 0x5A : 0xA5;
  const std::uint8_t value[5] = {0x0F, 0x12, 0x34, 0x56, 0x78};
  std::uint8_t upd[5] = {c.upd, 0xFF, 0xFF, 0xFF, 0xFF};
  std::uint8_t dc[5] = {c.dc, 0, 0, 0, 0};
  std::uint8_t nm[5] = {c.nm, 0, 0, 0, c.nm_last};
  EXPECT_EQ(norl_encode_tcam_key(key.data(), c.key_size, value, upd, dc, nm, c.offset, c.length), c.status);
  const std::size_t half = key.size() / 2;
  EXPECT_EQ(key[c.offset], c.key0);
  EXPECT_EQ(key[half + c.offset], c.inv0);
  if (c.status == NORL_SUCCESS && c.length > 1) {
    // An exact byte: key = ~value, inverted key = value.
    EXPECT_EQ(key[c.offset + 1], static_cast<std::uint8_t>(~value[1]));
    EXPECT_EQ(key[half + c.offset + 1], value[1]);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TcamKeyTest,
    ::testing::Values(
        // value 0x0F exact: key 0xF0, inverted 0x0F.
        KeyCase{"Exact", 10, 0, 5, 0xFF, 0x00, 0x00, 0, NORL_SUCCESS, 0xF0, 0x0F},
        // dc on the high nibble gives 1/1, nm on bit 0 gives 0/0.
        KeyCase{"DontCareAndNeverMatch", 10, 0, 5, 0xFF, 0xF0, 0x01, 0, NORL_SUCCESS, 0xF0, 0xFE},
        // Only bit 0 updated: the rest keeps 0x5A / 0xA5.
        KeyCase{"UpdateMask", 10, 0, 5, 0x01, 0x01, 0x00, 0, NORL_SUCCESS, 0x5B, 0xA5},
        KeyCase{"TwoNeverMatchBits", 10, 0, 5, 0xFF, 0x00, 0x01, 0x80, NORL_ERR_CFG, 0x5A, 0xA5},
        KeyCase{"OverlappingMasks", 10, 0, 5, 0xFF, 0x03, 0x01, 0, NORL_ERR_CFG, 0x5A, 0xA5},
        KeyCase{"OddKeySize", 11, 0, 5, 0xFF, 0x00, 0x00, 0, NORL_ERR_CFG, 0x5A, 0xA5},
        KeyCase{"PastTheHalf", 10, 1, 5, 0xFF, 0x00, 0x00, 0, NORL_ERR_CFG, 0x5A, 0xA5},
        // A window inside a 40-byte key (bytes 15..16 of each half).
        KeyCase{"Window", 40, 15, 2, 0xFF, 0x00, 0x00, 0, NORL_SUCCESS, 0xF0, 0x0F}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST_F(FlexTest, VsiGroupIdentifierBitsReplaceTheTopOfTheGroupValue) {
  struct Case {
    std::uint8_t bits;
    std::uint16_t written;
  } cases[] = {{0, 0x2005}, {2, 0x6005}, {4, 0x1005}, {8, 0x0105}, {3, 0x2005}};
  for (const Case& c : cases) {
    hw_.blk[1].vsig_id_bits = c.bits;
    ASSERT_EQ(norl_write_tcam_entry(&hw_, 1, 511, 9, 4, 0x2005, 0, 0, nullptr, nullptr, nullptr), NORL_SUCCESS);
    const std::uint8_t* entry = hw_.blk[1].tcam + 511 * 13;
    // Index, then the key (exact: the inverted half holds the input), then the profile.
    EXPECT_EQ(Get16(entry), 511);
    EXPECT_EQ(entry[7 + 2], 4) << int(c.bits);
    EXPECT_EQ(Get16(entry + 7 + 3), c.written) << int(c.bits);
    EXPECT_EQ(entry[12], 9);
  }
  EXPECT_EQ(Count(Log(), "Error in profile config\n"), 1);
  EXPECT_EQ(norl_write_tcam_entry(&hw_, 1, 512, 9, 4, 0x2005, 0, 0, nullptr, nullptr, nullptr), NORL_ERR_PARAM);
}

// ---- updates of the group tables ----

NORL_MODEL_TEST(FlexTest, ChangedVsisAreSentOneEntryEachAndClearedOnlyWhenAccepted) {
  UsePipeline();
  const std::uint16_t s = norl_alloc_vsi_group(&hw_, kBlk3);
  ASSERT_EQ(norl_move_vsi_to_group(&hw_, kBlk3, 9, s), NORL_SUCCESS);
  ASSERT_EQ(norl_move_vsi_to_group(&hw_, kBlk3, 11, s), NORL_SUCCESS);
  Pipeline().config().refuse_updates = {1};
  EXPECT_EQ(norl_write_changed_vsis(&hw_, kBlk3), NORL_ERR_AQ_ERROR);
  EXPECT_EQ(hw_.blk[kBlk3].vsis[9].changed, 1);
  EXPECT_EQ(Pipeline().vsi_group(kBlk3, 9), 0);
  ASSERT_EQ(norl_write_changed_vsis(&hw_, kBlk3), NORL_SUCCESS);
  EXPECT_EQ(hw_.blk[kBlk3].vsis[9].changed, 0);
  EXPECT_EQ(hw_.blk[kBlk3].vsis[11].changed, 0);
  EXPECT_EQ(Pipeline().vsi_group(kBlk3, 9), s);
  EXPECT_EQ(Pipeline().vsi_group(kBlk3, 11), s);
  ASSERT_EQ(Pipeline().updates().size(), 3u);  // the refused one, then one per VSI
  const std::vector<TestSection> sent = ReadSections(Pipeline().updates()[2].bytes);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, 43u);
  EXPECT_EQ(sent[0].data, (std::vector<std::uint8_t>{1, 0, 11, 0, static_cast<std::uint8_t>(s), 0}));
  // The packet-type table goes whole.
  ASSERT_EQ(norl_move_ptype_to_group(&hw_, kBlk3, 1000, norl_alloc_ptype_group(&hw_, kBlk3)), NORL_SUCCESS);
  ASSERT_EQ(norl_write_ptype_groups(&hw_, kBlk3), NORL_SUCCESS);
  EXPECT_EQ(Pipeline().ptype_group(kBlk3, 1000), 1);
  EXPECT_EQ(Pipeline().updates().back().types, std::vector<std::uint32_t>{42});
}

// ---- HW profiles and VSI groups ----

// A block-3 field vector whose words all name one protocol.
std::vector<std::uint8_t> Fv(std::uint8_t prot) {
  std::vector<std::uint8_t> fv(24 * 4, 0);
  for (int w = 0; w < 24; ++w) {
    fv[w * 4] = prot;
    fv[w * 4 + 1] = static_cast<std::uint8_t>(2 * w);
  }
  return fv;
}

std::vector<std::uint8_t> Ptypes(std::initializer_list<int> types) {
  std::vector<std::uint8_t> map(128, 0);
  for (int t : types) map[t / 8] |= static_cast<std::uint8_t>(1u << (t % 8));
  return map;
}

class HwProfileTest : public FlexTest {
 protected:
  void SetUp() override {
    FlexTest::SetUp();
    UsePipeline();
  }
  std::size_t Updates() { return Pipeline().updates().size(); }
  // What a packet of the type for the VSI meets in block 3 of the firmware.
  sim::NorlPipelineMatch Lookup(std::uint16_t ptype, std::uint16_t vsi) {
    return Pipeline().Lookup(kBlk3, ptype, vsi);
  }
  std::uint8_t ProfId(std::uint64_t id) {
    const NORL_HW_PROFILE* p = norl_find_hw_profile(&hw_, kBlk3, id);
    return p != nullptr ? p->prof_id : 0xFF;
  }
};

NORL_MODEL_TEST(HwProfileTest, EqualFieldVectorsShareOneBlockProfile) {
  ASSERT_EQ(norl_add_hw_profile(&hw_, kBlk3, 100, Ptypes({26}).data(), Fv(32).data()), NORL_SUCCESS);
  ASSERT_EQ(norl_add_hw_profile(&hw_, kBlk3, 200, Ptypes({33}).data(), Fv(32).data()), NORL_SUCCESS);
  ASSERT_EQ(norl_add_hw_profile(&hw_, kBlk3, 300, Ptypes({40}).data(), Fv(49).data()), NORL_SUCCESS);
  EXPECT_EQ(ProfId(100), ProfId(200));
  EXPECT_NE(ProfId(100), ProfId(300));
  EXPECT_EQ(hw_.blk[kBlk3].fv_refs[ProfId(100)], 2);
  EXPECT_EQ(dev().ElementsInUse(96).size(), 2u);
  // Removing one keeps the shared id; removing the other frees it.
  ASSERT_EQ(norl_remove_hw_profile(&hw_, kBlk3, 100), NORL_SUCCESS);
  EXPECT_EQ(dev().ElementsInUse(96).size(), 2u);
  ASSERT_EQ(norl_remove_hw_profile(&hw_, kBlk3, 200), NORL_SUCCESS);
  EXPECT_EQ(dev().ElementsInUse(96), std::vector<std::uint16_t>{ProfId(300)});
  EXPECT_EQ(norl_remove_hw_profile(&hw_, kBlk3, 200), NORL_ERR_DOES_NOT_EXIST);
  EXPECT_EQ(Updates(), 0u);
}

NORL_MODEL_TEST(HwProfileTest, KeepsTheEightLowestPacketTypes) {
  ASSERT_EQ(norl_add_hw_profile(&hw_, kBlk3, 1, Ptypes({900, 301, 300, 305, 302, 311, 303, 310, 304, 309, 306, 1023}).data(),
                                Fv(32).data()),
            NORL_SUCCESS);
  const NORL_HW_PROFILE* p = norl_find_hw_profile(&hw_, kBlk3, 1);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->ptype_count, 8);
  EXPECT_EQ(std::vector<std::uint16_t>(p->ptypes, p->ptypes + 8),
            (std::vector<std::uint16_t>{300, 301, 302, 303, 304, 305, 306, 309}));
  void* ctx = nullptr;
  int marker = 0;
  EXPECT_EQ(norl_set_profile_context(&hw_, kBlk3, 1, &marker), p);
  EXPECT_EQ(norl_get_profile_context(&hw_, kBlk3, 1, &ctx), p);
  EXPECT_EQ(ctx, &marker);
  EXPECT_EQ(norl_get_profile_context(&hw_, kBlk3, 2, &ctx), nullptr);
}

NORL_MODEL_TEST(HwProfileTest, AVsiReceivesAProfileOnceAndTheFirmwareAppliesIt) {
  ASSERT_EQ(norl_add_hw_profile(&hw_, kBlk3, 7, Ptypes({26, 33}).data(), Fv(32).data()), NORL_SUCCESS);
  EXPECT_EQ(norl_add_profile_to_vsi(&hw_, kBlk3, 12, 8), NORL_ERR_DOES_NOT_EXIST);
  ASSERT_EQ(norl_add_profile_to_vsi(&hw_, kBlk3, 12, 7), NORL_SUCCESS);
  ASSERT_EQ(Updates(), 1u);
  // One buffer: the field vector, two TCAM entries, two new packet-type
  // groups, and the VSI's entry (moved into the new group, then its creation).
  EXPECT_EQ(Pipeline().updates()[0].types, (std::vector<std::uint32_t>{46, 44, 44, 42, 42, 43, 43}));
  for (int ptype : {26, 33}) {
    const sim::NorlPipelineMatch m = Lookup(static_cast<std::uint16_t>(ptype), 12);
    ASSERT_TRUE(m.matched) << ptype;
    EXPECT_EQ(m.profile, ProfId(7));
    EXPECT_EQ(m.field_vector[5], (sim::NorlFvWord{32, 10, 0}));
  }
  EXPECT_FALSE(Lookup(40, 12).matched);
  EXPECT_FALSE(Lookup(26, 13).matched);
  // The new group's list was searched for the profile (and it was not there).
  EXPECT_EQ(Count(Log(), "Characteristic list for VSI group 1 not found.\n"), 1);
  EXPECT_EQ(norl_add_profile_to_vsi(&hw_, kBlk3, 12, 7), NORL_ERR_ALREADY_EXISTS);
  EXPECT_EQ(Count(Log(), "Characteristic list for VSI group 1 not found.\n"), 1);
  EXPECT_EQ(Updates(), 1u);
  EXPECT_EQ(dev().ElementsInUse(97).size(), 2u);
}

NORL_MODEL_TEST(HwProfileTest, VsisWithTheSameProfilesShareAGroupAndOrderDecidesPriority) {
  // A and B cover the same packet type: in a group the first one wins.
  ASSERT_EQ(norl_add_hw_profile(&hw_, kBlk3, 0xA, Ptypes({26}).data(), Fv(32).data()), NORL_SUCCESS);
  ASSERT_EQ(norl_add_hw_profile(&hw_, kBlk3, 0xB, Ptypes({26}).data(), Fv(49).data()), NORL_SUCCESS);
  for (std::uint16_t vsi : {1, 2}) {
    ASSERT_EQ(norl_add_profile_to_vsi(&hw_, kBlk3, vsi, 0xA), NORL_SUCCESS);
    ASSERT_EQ(norl_add_profile_to_vsi(&hw_, kBlk3, vsi, 0xB), NORL_SUCCESS);
  }
  ASSERT_EQ(norl_add_profile_to_vsi(&hw_, kBlk3, 3, 0xB), NORL_SUCCESS);
  ASSERT_EQ(norl_add_profile_to_vsi(&hw_, kBlk3, 3, 0xA), NORL_SUCCESS);
  EXPECT_NE(Pipeline().vsi_group(kBlk3, 1), 0);
  EXPECT_EQ(Pipeline().vsi_group(kBlk3, 1), Pipeline().vsi_group(kBlk3, 2));
  EXPECT_NE(Pipeline().vsi_group(kBlk3, 3), Pipeline().vsi_group(kBlk3, 1));
  EXPECT_EQ(Lookup(26, 1).profile, ProfId(0xA));
  EXPECT_EQ(Lookup(26, 2).profile, ProfId(0xA));
  EXPECT_EQ(Lookup(26, 3).profile, ProfId(0xB));
  // VSI 3 alone in its group: removing B keeps the group and lets A match.
  const std::uint16_t group3 = Pipeline().vsi_group(kBlk3, 3);
  ASSERT_EQ(norl_remove_profile_from_vsi(&hw_, kBlk3, 3, 0xB), NORL_SUCCESS);
  EXPECT_EQ(Pipeline().vsi_group(kBlk3, 3), group3);
  ASSERT_TRUE(Lookup(26, 3).matched);
  EXPECT_EQ(Lookup(26, 3).profile, ProfId(0xA));
  // VSI 2 shares its group: leaving it for (A) alone moves it to VSI 3's group.
  ASSERT_EQ(norl_remove_profile_from_vsi(&hw_, kBlk3, 2, 0xB), NORL_SUCCESS);
  EXPECT_EQ(Pipeline().vsi_group(kBlk3, 2), group3);
}

NORL_MODEL_TEST(HwProfileTest, ListOrderDecidesEvenWhenTheLaterProfileHasTheLowerTcamEntry) {
  ASSERT_EQ(norl_add_hw_profile(&hw_, kBlk3, 0xA, Ptypes({26}).data(), Fv(32).data()), NORL_SUCCESS);
  ASSERT_EQ(norl_add_hw_profile(&hw_, kBlk3, 0xB, Ptypes({26}).data(), Fv(49).data()), NORL_SUCCESS);
  // A's first entry takes TCAM index 0, B's index 1; removing A's group frees index 0.
  ASSERT_EQ(norl_add_profile_to_vsi(&hw_, kBlk3, 7, 0xA), NORL_SUCCESS);
  ASSERT_EQ(norl_add_profile_to_vsi(&hw_, kBlk3, 8, 0xB), NORL_SUCCESS);
  ASSERT_EQ(norl_remove_profile_from_vsi(&hw_, kBlk3, 7, 0xA), NORL_SUCCESS);
  EXPECT_EQ(dev().ElementsInUse(97), std::vector<std::uint16_t>{1});
  // VSI 8 alone with (B, A): A's new entry (index 0) comes first in the TCAM
  // but must not match, B is first in the list.
  ASSERT_EQ(norl_add_profile_to_vsi(&hw_, kBlk3, 8, 0xA), NORL_SUCCESS);
  EXPECT_EQ(dev().ElementsInUse(97), (std::vector<std::uint16_t>{0, 1}));
  sim::NorlPipelineMatch m = Lookup(26, 8);
  ASSERT_TRUE(m.matched);
  EXPECT_EQ(m.profile, ProfId(0xB));
  EXPECT_EQ(m.tcam_index, 1);
  // Removing B enables A's shadowed entry again.
  ASSERT_EQ(norl_remove_profile_from_vsi(&hw_, kBlk3, 8, 0xB), NORL_SUCCESS);
  m = Lookup(26, 8);
  ASSERT_TRUE(m.matched);
  EXPECT_EQ(m.profile, ProfId(0xA));
  EXPECT_EQ(m.tcam_index, 0);
}

NORL_MODEL_TEST(HwProfileTest, EntriesOfARemovedGroupNoLongerMatchWhenItsNumberIsReused) {
  ASSERT_EQ(norl_add_hw_profile(&hw_, kBlk3, 0xA, Ptypes({26, 33}).data(), Fv(32).data()), NORL_SUCCESS);
  ASSERT_EQ(norl_add_hw_profile(&hw_, kBlk3, 0xB, Ptypes({40}).data(), Fv(49).data()), NORL_SUCCESS);
  ASSERT_EQ(norl_add_profile_to_vsi(&hw_, kBlk3, 1, 0xA), NORL_SUCCESS);
  const std::uint16_t group = Pipeline().vsi_group(kBlk3, 1);
  ASSERT_EQ(norl_remove_profile_from_vsi(&hw_, kBlk3, 1, 0xA), NORL_SUCCESS);
  EXPECT_TRUE(dev().ElementsInUse(97).empty());
  // VSI 2 gets the same group number and one entry: A's second entry, had it
  // stayed in the firmware, would make it match packet type 33.
  ASSERT_EQ(norl_add_profile_to_vsi(&hw_, kBlk3, 2, 0xB), NORL_SUCCESS);
  ASSERT_EQ(Pipeline().vsi_group(kBlk3, 2), group);
  EXPECT_TRUE(Lookup(40, 2).matched);
  EXPECT_FALSE(Lookup(33, 2).matched);
  EXPECT_FALSE(Lookup(26, 2).matched);
  // The same through the removal of the profile itself: VSI 3's group goes
  // with A, and VSI 5 later gets its number with one entry of C.
  ASSERT_EQ(norl_add_profile_to_vsi(&hw_, kBlk3, 3, 0xA), NORL_SUCCESS);
  const std::uint16_t third = Pipeline().vsi_group(kBlk3, 3);
  ASSERT_EQ(norl_remove_hw_profile(&hw_, kBlk3, 0xA), NORL_SUCCESS);
  EXPECT_EQ(Pipeline().vsi_group(kBlk3, 3), 0);
  ASSERT_EQ(norl_add_hw_profile(&hw_, kBlk3, 0xC, Ptypes({48}).data(), Fv(96).data()), NORL_SUCCESS);
  ASSERT_EQ(norl_add_profile_to_vsi(&hw_, kBlk3, 5, 0xC), NORL_SUCCESS);
  ASSERT_EQ(Pipeline().vsi_group(kBlk3, 5), third);
  EXPECT_TRUE(Lookup(48, 5).matched);
  EXPECT_FALSE(Lookup(26, 5).matched);
  EXPECT_FALSE(Lookup(33, 5).matched);
}

// A long mix of additions and removals: after each one, for every VSI and
// packet type the firmware selects the first profile, in the order the VSI
// received them, that covers the type; VSIs share a group only when they carry
// the same profiles in the same order (a group a VSI kept while losing a
// profile may duplicate another one's list).
NORL_MODEL_TEST(HwProfileTest, RegroupingKeepsEveryVsiOnItsFirstProfilePerPacketType) {
  const std::vector<std::vector<int>> covers = {{26, 33}, {33, 40}, {26}, {48}};
  const std::vector<std::uint8_t> prots = {32, 49, 53, 96};
  for (std::size_t p = 0; p < covers.size(); ++p) {
    std::vector<std::uint8_t> map(128, 0);
    for (int t : covers[p]) map[t / 8] |= static_cast<std::uint8_t>(1u << (t % 8));
    ASSERT_EQ(norl_add_hw_profile(&hw_, kBlk3, 0x100 + p, map.data(), Fv(prots[p]).data()), NORL_SUCCESS);
  }
  constexpr std::uint16_t kVsis = 5;
  std::vector<std::vector<std::size_t>> held(kVsis);
  std::uint32_t seed = 12345;
  auto next = [&](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int step = 0; step < 80; ++step) {
    const std::uint16_t vsi = static_cast<std::uint16_t>(next(kVsis));
    const std::size_t p = next(static_cast<std::uint32_t>(covers.size()));
    auto& list = held[vsi];
    const auto at = std::find(list.begin(), list.end(), p);
    if (at == list.end()) {
      ASSERT_EQ(norl_add_profile_to_vsi(&hw_, kBlk3, vsi, 0x100 + p), NORL_SUCCESS) << step;
      list.push_back(p);
    } else {
      ASSERT_EQ(norl_remove_profile_from_vsi(&hw_, kBlk3, vsi, 0x100 + p), NORL_SUCCESS) << step;
      list.erase(at);
    }
    for (std::uint16_t v = 0; v < kVsis; ++v) {
      for (int ptype : {26, 33, 40, 48}) {
        int want = -1;
        for (std::size_t q : held[v]) {
          if (std::find(covers[q].begin(), covers[q].end(), ptype) != covers[q].end()) {
            want = static_cast<int>(q);
            break;
          }
        }
        const sim::NorlPipelineMatch m = Lookup(static_cast<std::uint16_t>(ptype), v);
        ASSERT_EQ(m.matched, want >= 0) << "step " << step << " vsi " << v << " ptype " << ptype;
        if (want >= 0) {
          ASSERT_EQ(m.profile, ProfId(0x100 + want)) << "step " << step << " vsi " << v << " ptype " << ptype;
        }
      }
      for (std::uint16_t w = 0; w < kVsis; ++w) {
        const std::uint16_t gv = Pipeline().vsi_group(kBlk3, v);
        const std::uint16_t gw = Pipeline().vsi_group(kBlk3, w);
        ASSERT_EQ(gv == 0, held[v].empty()) << "step " << step << " vsi " << v;
        if (gv != 0 && gv == gw) ASSERT_EQ(held[v], held[w]) << "step " << step << " " << v << "/" << w;
      }
    }
    // No group outlives its last VSI: the TCAM entries in use are those of
    // the groups the VSIs are in.
    std::set<std::uint16_t> groups;
    std::size_t entries = 0;
    for (std::uint16_t v = 0; v < kVsis; ++v) {
      if (held[v].empty() || !groups.insert(Pipeline().vsi_group(kBlk3, v)).second) continue;
      for (std::size_t q : held[v]) entries += covers[q].size();
    }
    ASSERT_EQ(dev().ElementsInUse(97).size(), entries) << "step " << step;
  }
}

NORL_MODEL_TEST(HwProfileTest, LastProfileOfASharedGroupMovesTheVsiToNoGroup) {
  ASSERT_EQ(norl_add_hw_profile(&hw_, kBlk3, 0xA, Ptypes({26}).data(), Fv(32).data()), NORL_SUCCESS);
  ASSERT_EQ(norl_add_profile_to_vsi(&hw_, kBlk3, 1, 0xA), NORL_SUCCESS);
  ASSERT_EQ(norl_add_profile_to_vsi(&hw_, kBlk3, 2, 0xA), NORL_SUCCESS);
  EXPECT_EQ(norl_remove_profile_from_vsi(&hw_, kBlk3, 5, 0xA), NORL_ERR_DOES_NOT_EXIST);
  Pipeline().ClearRecords();
  ASSERT_EQ(norl_remove_profile_from_vsi(&hw_, kBlk3, 2, 0xA), NORL_SUCCESS);
  ASSERT_EQ(Pipeline().updates().size(), 1u);
  EXPECT_EQ(Pipeline().updates()[0].types, std::vector<std::uint32_t>{43});
  EXPECT_EQ(Pipeline().vsi_group(kBlk3, 2), 0);
  EXPECT_FALSE(Lookup(26, 2).matched);
  EXPECT_TRUE(Lookup(26, 1).matched);
  // Removing the profile itself takes it from VSI 1's group too.
  ASSERT_EQ(norl_remove_hw_profile(&hw_, kBlk3, 0xA), NORL_SUCCESS);
  EXPECT_FALSE(Lookup(26, 1).matched);
  EXPECT_TRUE(dev().ElementsInUse(97).empty());
  EXPECT_TRUE(dev().ElementsInUse(96).empty());
}

NORL_MODEL_TEST(HwProfileTest, CommitRefusesWhatOneBufferCannotCarry) {
  auto commit = [&](std::uint32_t blk, int n, std::uint32_t kind) {
    NORL_LIST_ENTRY list;
    norl_init_list_head(&list);
    std::vector<NORL_CHANGE> changes(n);
    for (NORL_CHANGE& c : changes) {
      c.kind = kind;
      c.add_fv = 1;
      norl_list_add_tail(&c.link, &list);
    }
    return norl_commit_changes(&hw_, blk, &list);
  };
  EXPECT_EQ(commit(kBlk3, 600, NORL_CHG_VSI_MOVE), NORL_ERR_CFG);
  EXPECT_EQ(commit(0, 40, NORL_CHG_PTG), NORL_ERR_MAX_LIMIT);  // 196-byte sections
  EXPECT_EQ(commit(kBlk3, 0, NORL_CHG_PTG), NORL_SUCCESS);
  EXPECT_EQ(Updates(), 0u);
  EXPECT_TRUE(CommandsOf(0x0C42).empty());
  // The firmware refusing the update is logged.
  Pipeline().config().refuse_updates = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(commit(kBlk3, 1, NORL_CHG_VSI_MOVE), NORL_ERR_AQ_ERROR);
  EXPECT_EQ(Count(Log(), "Unable to update HW profile."), 1);
}

}  // namespace
}  // namespace norl_test
