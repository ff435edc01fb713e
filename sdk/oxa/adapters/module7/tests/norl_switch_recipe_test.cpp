// Switch recipes against the simulated controller: the recipe commands, the
// process-wide profile/recipe maps, matching lookup words against the
// firmware's recipes, and creating single recipes and chains.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "sdk/oxa/adapters/module7/tests/norl_recipe_fixture.h"

namespace norl_test {
namespace {

// ---- commands and maps ----

NORL_MODEL_TEST(RecipeTest, CommandsReadTheFirmwaresRecipesAndMaps) {
  std::vector<std::uint8_t> buf(NORL_RECIPE_BUF_SIZE, 0);
  std::uint16_t count = 63;
  EXPECT_EQ(norl_aq_get_recipe(&hw_, buf.data(), &count, 1, nullptr), NORL_ERR_PARAM);
  EXPECT_TRUE(dev().Commands().empty());
  count = 64;
  ASSERT_EQ(norl_aq_get_recipe(&hw_, buf.data(), &count, 1, nullptr), NORL_SUCCESS);
  ASSERT_EQ(count, 1);
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 64, FwRecipe(1).begin()));
  // An unknown recipe: the firmware's refusal, and the count it answered.
  count = 64;
  EXPECT_EQ(norl_aq_get_recipe(&hw_, buf.data(), &count, 40, nullptr), NORL_ERR_AQ_ERROR);
  EXPECT_EQ(count, 0);

  std::uint64_t bitmap = 0x1234;
  EXPECT_EQ(norl_aq_get_recipe_to_profile(&hw_, 256, &bitmap, nullptr), NORL_ERR_AQ_ERROR);
  EXPECT_EQ(bitmap, 0x1234u);  // untouched on failure
  ASSERT_EQ(norl_aq_get_recipe_to_profile(&hw_, 255, &bitmap, nullptr), NORL_SUCCESS);
  EXPECT_EQ(bitmap, 0xFFFu);
  // Mapping needs the change lock; the bitmap travels as 64 bits.
  EXPECT_EQ(norl_aq_map_recipe_to_profile(&hw_, 7, 0x7FF, nullptr), NORL_ERR_AQ_ERROR);
  ASSERT_EQ(norl_acquire_change_lock(&hw_, NORL_RES_WRITE), NORL_SUCCESS);
  std::uint16_t rid = 0;
  ASSERT_EQ(norl_alloc_recipe_id(&hw_, &rid), NORL_SUCCESS);
  ASSERT_GE(rid, 12);
  std::vector<std::uint8_t> e = FwRecipe(1);
  e[0] = static_cast<std::uint8_t>(rid);
  std::memset(&e[4], 0, 8);
  e[4 + rid / 8] = static_cast<std::uint8_t>(1u << (rid % 8));
  e[16] = static_cast<std::uint8_t>(0x80 | rid);
  ASSERT_EQ(norl_aq_add_recipe(&hw_, e.data(), 1, nullptr), NORL_SUCCESS);
  ASSERT_EQ(norl_aq_map_recipe_to_profile(&hw_, 7, (1ull << rid) | 0x3, nullptr), NORL_SUCCESS);
  norl_release_change_lock(&hw_);
  EXPECT_EQ(Sw().profile_recipes(7), (1ull << rid) | 0x3);
  EXPECT_EQ(FwRecipe(rid), e);
}

NORL_MODEL_TEST(RecipeTest, TheRecipeMapOnlyGainsWhileTheProfileMapFollowsTheFirmware) {
  std::uint16_t rid = 0;
  ASSERT_EQ(GetRecipe({Lookup(kMacOfos, {0}), Lookup(kIpv4Ofos, {6})}, &rid), NORL_SUCCESS);
  norl_load_profile_recipe_maps(&hw_);
  // The words are carried by profiles 0 and 2 (MAC and IPv4), not 1 or 3.
  EXPECT_EQ(norl_profile_recipes(0), 0xFFFu | (1ull << rid));
  EXPECT_EQ(norl_profile_recipes(1), 0xFFFu);
  EXPECT_EQ(norl_profile_recipes(3), 0xFFFu);
  EXPECT_TRUE(norl_recipe_on_profile(rid, 0));
  EXPECT_TRUE(norl_recipe_on_profile(rid, 2));
  EXPECT_FALSE(norl_recipe_on_profile(rid, 1));
  EXPECT_TRUE(norl_recipe_on_profile(4, 200));
  // The firmware forgets the recipe on profile 0: the profile's map follows,
  // the recipe's map keeps the bit.
  ASSERT_EQ(norl_acquire_change_lock(&hw_, NORL_RES_WRITE), NORL_SUCCESS);
  ASSERT_EQ(norl_aq_map_recipe_to_profile(&hw_, 0, 0xFFF, nullptr), NORL_SUCCESS);
  norl_release_change_lock(&hw_);
  norl_load_profile_recipe_maps(&hw_);
  EXPECT_EQ(norl_profile_recipes(0), 0xFFFu);
  EXPECT_TRUE(norl_recipe_on_profile(rid, 0));
}

// ---- lookup words ----

TEST(NorlRecipeWords, ProtocolTableAndWordOffsets) {
  struct Case {
    std::uint32_t type;
    int word;
    std::uint8_t prot;
    std::uint16_t off;
  } cases[] = {{0, 6, 1, 12},   {1, 0, 4, 0},    {2, 5, 9, 0},    {3, 9, 32, 18}, {4, 1, 33, 2},
               {5, 19, 40, 38}, {6, 0, 41, 0},   {7, 1, 49, 2},   {8, 0, 52, 0},  {9, 1, 53, 2},
               {10, 1, 96, 2},  {11, 3, 52, 14}, {12, 0, 52, 8},  {13, 2, 52, 4}, {14, 3, 64, 6},
               {13, 3, 52, 0},  {7, 2, 49, 0}};
  for (const Case& c : cases) {
    NORL_LKUP_EXTS exts{};
    NORL_ADV_LKUP_ELEM e = Lookup(c.type, {c.word});
    ASSERT_EQ(norl_add_lookup_words(&e, &exts), 1) << c.type;
    EXPECT_EQ(exts.fv_words[0].prot_id, c.prot) << c.type;
    EXPECT_EQ(exts.fv_words[0].off, c.off) << c.type << " word " << c.word;
    EXPECT_EQ(exts.field_mask[0], 0xFFFF);
  }
  std::uint8_t prot = 0;
  EXPECT_FALSE(norl_prot_id_of(15, &prot));
  NORL_LKUP_EXTS exts{};
  NORL_ADV_LKUP_ELEM end = Lookup(15, {0});
  EXPECT_EQ(norl_add_lookup_words(&end, &exts), 0);
  EXPECT_EQ(exts.n_val_words, 0);
}

TEST(NorlRecipeWords, TheTwentyFirstWordAddsNothing) {
  NORL_LKUP_EXTS exts{};
  NORL_ADV_LKUP_ELEM ten = Lookup(NORL_PROT_IPV4_OFOS, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  NORL_ADV_LKUP_ELEM eleven = Lookup(NORL_PROT_IPV6_OFOS, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  NORL_ADV_LKUP_ELEM four = Lookup(NORL_PROT_IPV6_OFOS, {0, 1, 2, 3});
  ASSERT_EQ(norl_add_lookup_words(&ten, &exts), 10);
  EXPECT_EQ(norl_add_lookup_words(&eleven, &exts), 0);
  EXPECT_EQ(exts.n_val_words, 10);
  EXPECT_EQ(norl_add_lookup_words(&four, &exts), 4);
  EXPECT_EQ(exts.n_val_words, 14);
  EXPECT_EQ(exts.fv_words[13].prot_id, 40);
  EXPECT_EQ(exts.fv_words[13].off, 6);
}

NORL_MODEL_TEST(RecipeTest, WordsNoRecipeCanHoldAreRefusedBeforeAnythingIsSent) {
  std::uint16_t rid = 77;
  EXPECT_EQ(GetRecipe({Lookup(kIpv4Ofos, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), Lookup(kMacOfos, {0, 1, 2, 3, 4, 5, 6}),
                       Lookup(NORL_PROT_UDP_OF, {0, 1, 2, 3})},
                      &rid),
            NORL_ERR_CFG);
  EXPECT_EQ(GetRecipe({Lookup(15, {0})}, &rid), NORL_ERR_CFG);
  EXPECT_EQ(GetRecipe({Lookup(kMacOfos, {})}, &rid), NORL_ERR_CFG);
  // No profile carries outer MAC and outer IPv6 words together.
  EXPECT_EQ(GetRecipe({Lookup(kMacOfos, {0}), Lookup(NORL_PROT_IPV6_OFOS, {0})}, &rid), NORL_ERR_CFG);
  // Profile 3 carries IPv6 but not the word at offset 10: no recipe could
  // extract it.
  EXPECT_EQ(GetRecipe({Lookup(NORL_PROT_IPV6_OFOS, {0, 5})}, &rid), NORL_ERR_CFG);
  EXPECT_EQ(rid, 77);
  EXPECT_TRUE(dev().Commands().empty());
}

// ---- matching ----

NORL_MODEL_TEST(RecipeTest, BuiltInRecipesMatchTheirWordsButAdvancedRulesGetTheirOwn) {
  // The built-in MAC recipe extracts words 1-3 of every profile's vector:
  // on profile 0 the outer destination MAC; the ethertype recipe word 8.
  NORL_LKUP_EXTS mac_words{}, ethertype{};
  const NORL_ADV_LKUP_ELEM mac = Lookup(kMacOfos, {2, 0, 1});
  const NORL_ADV_LKUP_ELEM et = Lookup(NORL_PROT_ETYPE_OL, {0});
  ASSERT_EQ(norl_add_lookup_words(&mac, &mac_words), 3);
  ASSERT_EQ(norl_add_lookup_words(&et, &ethertype), 1);
  EXPECT_EQ(norl_match_recipe(&hw_, &mac_words), 1);
  EXPECT_EQ(norl_match_recipe(&hw_, &ethertype), 0);
  EXPECT_TRUE(CommandsOf(NORL_AQC_OPC_ADD_RECIPE).empty());
  EXPECT_TRUE(RecipeIdsInUse().empty());
  // Reading the firmware's recipes filled their records.
  EXPECT_EQ(Recipes()[1].recp_created, 1);
  EXPECT_EQ(Recipes()[1].is_root, 1);
  EXPECT_EQ(Recipes()[1].lkup_exts.n_val_words, 3);
  EXPECT_EQ(Recipes()[1].chain_idx, NORL_INVAL_CHAIN_IND);
  EXPECT_EQ(Recipes()[20].recp_created, 0);
  // An advanced rule on the same words does not share the basic filters'
  // recipe: it gets one of its own, which it finds again.
  std::uint16_t rid = 0;
  ASSERT_EQ(GetRecipe({mac}, &rid), NORL_SUCCESS);
  EXPECT_GE(rid, 12);
  EXPECT_EQ(Recipes()[1].adv_rule, 0);
  EXPECT_EQ(norl_match_recipe(&hw_, &mac_words), 1);
  EXPECT_EQ(norl_match_adv_recipe(&hw_, &mac_words), rid);
  std::uint16_t again = 0;
  ASSERT_EQ(GetRecipe({mac}, &again), NORL_SUCCESS);
  EXPECT_EQ(again, rid);
}

// ---- creating ----

NORL_MODEL_TEST(RecipeTest, TwoWordsMakeOneRecipeFromTheTemplateMappedToTheirProfiles) {
  std::uint16_t rid = 0;
  // Outer MAC word 3 (offset 6: field-vector word 4) and IPv4 word 6 (offset
  // 12: word 7) of profile 0, the first profile that carries both.
  NORL_ADV_LKUP_ELEM mac = Lookup(kMacOfos, {3});
  mac.m_u[3] = 0x00F0;
  ASSERT_EQ(GetRecipe({mac, Lookup(kIpv4Ofos, {6})}, &rid), NORL_SUCCESS);
  ASSERT_EQ(RecipeIdsInUse(), std::vector<std::uint16_t>{rid});
  ASSERT_EQ(CommandsOf(NORL_AQC_OPC_ADD_RECIPE).size(), 1u);
  EXPECT_EQ(CommandsOf(NORL_AQC_OPC_ADD_RECIPE)[0].desc.datalen, 64);
  const std::vector<std::uint8_t> e = FwRecipe(rid);
  const std::vector<std::uint8_t> tmpl = FwRecipe(1);
  ASSERT_EQ(e.size(), 64u);
  EXPECT_EQ(e[0], rid);
  EXPECT_EQ(e[16], 0x80 | rid);
  EXPECT_EQ(Bitmap64(e), 1ull << rid);
  EXPECT_EQ(e[17], 0);
  EXPECT_EQ(Mask(e, 0), 0x00FF);
  EXPECT_EQ(e[18], 4);
  EXPECT_EQ(Mask(e, 1), 0xF000);  // byte-swapped
  EXPECT_EQ(e[19], 7);
  EXPECT_EQ(Mask(e, 2), 0xFFFF);
  EXPECT_EQ(e[20], 0x80);
  EXPECT_EQ(e[21], 0x80);
  EXPECT_EQ(Mask(e, 3), 0);
  EXPECT_EQ(e[32], 0);  // no result index
  EXPECT_EQ(e[37], 5);  // the rule's priority
  // Every byte the recipe does not define comes from recipe 1.
  for (int b : {1, 2, 3, 12, 13, 14, 15, 33, 34, 35, 36, 38, 40, 63}) EXPECT_EQ(e[b], tmpl[b]) << b;
  // Mapped to profiles 0 and 2, with what they held.
  EXPECT_EQ(Sw().profile_recipes(0), 0xFFFu | (1ull << rid));
  EXPECT_EQ(Sw().profile_recipes(2) & (1ull << rid), 1ull << rid);
  EXPECT_EQ(Sw().profile_recipes(1), 0xFFFu);
  // The record of the new recipe.
  const NORL_RECIPE& r = Recipes()[rid];
  EXPECT_EQ(r.recp_created, 1);
  EXPECT_EQ(r.is_root, 1);
  EXPECT_EQ(r.adv_rule, 1);
  EXPECT_EQ(r.big_recp, 0);
  EXPECT_EQ(r.n_ext_words, 2);
  EXPECT_EQ(r.lkup_exts.n_val_words, 2);
  EXPECT_EQ(r.res_idxs[0] | r.res_idxs[1], 0u);
}

NORL_MODEL_TEST(RecipeTest, SixWordsMakeAChainOfTwoSubRecipesAndARoot) {
  std::uint16_t rid = 0;
  ASSERT_EQ(GetRecipe({Lookup(kMacOfos, {0, 1, 2, 3, 4, 5})}, &rid), NORL_SUCCESS);
  const std::vector<std::uint16_t> ids = RecipeIdsInUse();
  ASSERT_EQ(ids.size(), 3u);
  ASSERT_EQ(CommandsOf(NORL_AQC_OPC_ADD_RECIPE).size(), 1u);
  EXPECT_EQ(norl_desc_get16(&CommandsOf(NORL_AQC_OPC_ADD_RECIPE)[0].desc, 16), 3);
  const std::vector<std::uint8_t> root = FwRecipe(rid);
  ASSERT_EQ(root.size(), 64u);
  EXPECT_EQ(root[16], 0x80 | rid);
  std::uint64_t all = 0;
  for (std::uint16_t id : ids) all |= 1ull << id;
  EXPECT_EQ(Bitmap64(root), all);
  // The sub-recipes: four and two words, result indexes 44 and 45.
  std::vector<std::uint16_t> subs;
  for (std::uint16_t id : ids) {
    if (id != rid) subs.push_back(id);
  }
  const std::vector<std::uint8_t> a = FwRecipe(subs[0]), b = FwRecipe(subs[1]);
  EXPECT_EQ(a[16], 0);
  EXPECT_EQ(Bitmap64(a), 1ull << subs[0]);
  EXPECT_EQ(a[32], 0x80 | 44);
  EXPECT_EQ(std::vector<int>(a.begin() + 17, a.begin() + 22), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(b[32], 0x80 | 45);
  EXPECT_EQ(std::vector<int>(b.begin() + 17, b.begin() + 22), (std::vector<int>{0, 5, 6, 0x80, 0x80}));
  // The root matches the two results.
  EXPECT_EQ(std::vector<int>(root.begin() + 17, root.begin() + 22), (std::vector<int>{0, 44, 45, 0x80, 0x80}));
  EXPECT_EQ(Mask(root, 1), 0xFFFF);
  EXPECT_EQ(Mask(root, 2), 0xFFFF);
  EXPECT_EQ(root[32], 0);
  // The records: the root holds the chain's result indexes.
  const NORL_RECIPE& r = Recipes()[rid];
  EXPECT_EQ(r.big_recp, 1);
  EXPECT_TRUE(norl_test_bit(r.res_idxs, 44) && norl_test_bit(r.res_idxs, 45));
  EXPECT_EQ(Recipes()[subs[1]].chain_idx, 45);
  EXPECT_EQ(Recipes()[subs[0]].n_ext_words, 4);
  EXPECT_EQ(Recipes()[subs[0]].is_root, 0);
}

NORL_MODEL_TEST(RecipeTest, TheSameWordsInAnotherOrderFindTheRecipeMadeFirst) {
  std::uint16_t first = 0, second = 0;
  ASSERT_EQ(GetRecipe({Lookup(kMacOfos, {0, 1, 2, 3, 4, 5}), Lookup(kIpv4Ofos, {6})}, &first), NORL_SUCCESS);
  const std::vector<std::uint16_t> ids = RecipeIdsInUse();
  dev().ClearCommands();
  ASSERT_EQ(GetRecipe({Lookup(kIpv4Ofos, {6}), Lookup(kMacOfos, {5, 4, 3, 2, 1, 0})}, &second), NORL_SUCCESS);
  EXPECT_EQ(second, first);
  EXPECT_EQ(RecipeIdsInUse(), ids);
  EXPECT_TRUE(CommandsOf(NORL_AQC_OPC_ADD_RECIPE).empty());
  EXPECT_TRUE(CommandsOf(NORL_AQC_OPC_MAP_RECIPE_TO_PROFILE).empty());
  // One word fewer is another recipe.
  ASSERT_EQ(GetRecipe({Lookup(kMacOfos, {0, 1, 2, 3, 4, 5})}, &second), NORL_SUCCESS);
  EXPECT_NE(second, first);
}

NORL_MODEL_TEST(RecipeTest, AChainNeedsAFreeResultIndexPerSubRecipe) {
  std::uint16_t rid = 0;
  // Twelve words: three sub-recipes on 44, 45 and 46.
  ASSERT_EQ(GetRecipe({Lookup(kMacOfos, {0, 1, 2, 3, 4, 5}), Lookup(kIpv4Ofos, {0, 1, 2, 3, 4, 5})}, &rid), NORL_SUCCESS);
  ASSERT_EQ(RecipeIdsInUse().size(), 4u);
  const std::vector<std::uint16_t> ids = RecipeIdsInUse();
  dev().ClearCommands();
  // Two more groups on the same profiles: only 47 is left.
  EXPECT_EQ(GetRecipe({Lookup(kMacOfos, {0, 1, 2, 3, 4}), Lookup(kIpv4Ofos, {6})}, &rid), NORL_ERR_MAX_LIMIT);
  EXPECT_EQ(RecipeIdsInUse(), ids);
  EXPECT_TRUE(CommandsOf(NORL_AQC_OPC_ADD_RECIPE).empty());
  // A single recipe needs no result index.
  ASSERT_EQ(GetRecipe({Lookup(kMacOfos, {0, 1, 2}), Lookup(kIpv4Ofos, {6})}, &rid), NORL_SUCCESS);
  EXPECT_EQ(FwRecipe(rid)[32], 0);
}

NORL_MODEL_TEST(RecipeTest, ChainsReadBackFromTheFirmwareKeepTheirResultIndexes) {
  std::uint16_t first = 0;
  ASSERT_EQ(GetRecipe({Lookup(kMacOfos, {0, 1, 2, 3, 4, 5})}, &first), NORL_SUCCESS);
  // The bookkeeping starts over (as after a re-open); the firmware keeps the chain.
  norl_cleanup_fltr_mgmt_struct(&hw_);
  norl_clear_profile_recipe_maps();
  ASSERT_EQ(norl_init_fltr_mgmt_struct(&hw_), NORL_SUCCESS);
  std::uint16_t second = 0;
  ASSERT_EQ(GetRecipe({Lookup(kMacOfos, {0, 1, 2, 3, 4}), Lookup(kIpv4Ofos, {6})}, &second), NORL_SUCCESS);
  // Read from the firmware: the root of the first chain and its indexes.
  const NORL_RECIPE& r = Recipes()[first];
  EXPECT_EQ(r.recp_created, 1);
  EXPECT_EQ(r.is_root, 1);
  EXPECT_EQ(r.big_recp, 1);
  EXPECT_EQ(r.n_grp_count, 3);
  EXPECT_TRUE(norl_test_bit(r.res_idxs, 44) && norl_test_bit(r.res_idxs, 45));
  EXPECT_EQ(r.lkup_exts.n_val_words, 6);
  // The new chain writes the two indexes left.
  const std::vector<std::uint8_t> root = FwRecipe(second);
  EXPECT_EQ(std::vector<int>(root.begin() + 17, root.begin() + 20), (std::vector<int>{0, 46, 47}));
  // The same words find the first chain through what was read.
  std::uint16_t again = 0;
  ASSERT_EQ(GetRecipe({Lookup(kMacOfos, {5, 4, 3, 2, 1, 0})}, &again), NORL_SUCCESS);
  EXPECT_EQ(again, first);
}

NORL_MODEL_TEST(RecipeTest, ResultIndexesOutsideTheChainRangeAreNotFree) {
  // The firmware holds a recipe on profiles 0-2 that writes result index 10.
  ASSERT_EQ(norl_acquire_change_lock(&hw_, NORL_RES_WRITE), NORL_SUCCESS);
  std::uint16_t other = 0;
  ASSERT_EQ(norl_alloc_recipe_id(&hw_, &other), NORL_SUCCESS);
  std::vector<std::uint8_t> e = FwRecipe(1);
  e[0] = static_cast<std::uint8_t>(other);
  std::memset(&e[4], 0, 8);
  e[4 + other / 8] = static_cast<std::uint8_t>(1u << (other % 8));
  e[16] = static_cast<std::uint8_t>(0x80 | other);
  e[32] = 0x80 | 10;
  ASSERT_EQ(norl_aq_add_recipe(&hw_, e.data(), 1, nullptr), NORL_SUCCESS);
  for (std::uint32_t p = 0; p < 3; ++p) {
    ASSERT_EQ(norl_aq_map_recipe_to_profile(&hw_, p, 0xFFFu | (1ull << other), nullptr), NORL_SUCCESS);
  }
  norl_release_change_lock(&hw_);
  std::uint16_t rid = 0;
  // Three sub-recipes take 44-46.
  ASSERT_EQ(GetRecipe({Lookup(kMacOfos, {0, 1, 2, 3, 4, 5}), Lookup(kIpv4Ofos, {0, 1, 2, 3, 4, 5})}, &rid), NORL_SUCCESS);
  const std::vector<std::uint16_t> ids = RecipeIdsInUse();
  // Only 47 is free: index 10 is written by the other recipe, not free.
  NORL_LIST_ENTRY profiles;
  norl_init_list_head(&profiles);
  NORL_ADV_LKUP_ELEM elems[] = {Lookup(kMacOfos, {0}), Lookup(kIpv4Ofos, {0})};
  ASSERT_EQ(norl_find_lookup_profiles(&hw_, elems, 2, &profiles), NORL_SUCCESS);
  std::uint32_t free_idx[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
  EXPECT_EQ(norl_count_free_chain_idx(&hw_, &profiles, free_idx), 1);
  EXPECT_EQ(free_idx[0], 0u);
  EXPECT_EQ(free_idx[1], 1u << (47 - 32));
  norl_free_prof_matches(&profiles);
  EXPECT_EQ(GetRecipe({Lookup(kMacOfos, {0, 1, 2, 3, 4}), Lookup(kIpv4Ofos, {6})}, &rid), NORL_ERR_MAX_LIMIT);
  EXPECT_EQ(RecipeIdsInUse(), ids);
}

NORL_MODEL_TEST(RecipeTest, FourSubRecipesLeaveNoRoomForTheTunnelWord) {
  std::uint16_t rid = 0;
  const auto sixteen = {Lookup(kMacOfos, {0, 1, 2, 3, 4, 5}), Lookup(kIpv4Ofos, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9})};
  EXPECT_EQ(GetRecipe(sixteen, &rid, NORL_TUN_VXLAN), NORL_ERR_MAX_LIMIT);
  EXPECT_TRUE(RecipeIdsInUse().empty());
  EXPECT_TRUE(CommandsOf(NORL_AQC_OPC_ADD_RECIPE).empty());
  // Without a tunnel the four sub-recipes fill the root's four lookups.
  ASSERT_EQ(GetRecipe(sixteen, &rid), NORL_SUCCESS);
  const std::vector<std::uint8_t> root = FwRecipe(rid);
  EXPECT_EQ(std::vector<int>(root.begin() + 17, root.begin() + 22), (std::vector<int>{0, 44, 45, 46, 47}));
}

NORL_MODEL_TEST(RecipeTest, ATunnelRuleOfTwoGroupsAddsTheTunnelWordToTheRoot) {
  std::uint16_t rid = 0;
  ASSERT_EQ(GetRecipe({Lookup(kMacOfos, {0, 1, 2, 3, 4})}, &rid, NORL_TUN_GENEVE), NORL_SUCCESS);
  const std::vector<std::uint8_t> root = FwRecipe(rid);
  EXPECT_EQ(std::vector<int>(root.begin() + 17, root.begin() + 22), (std::vector<int>{0, 44, 45, 2, 0x80}));
  EXPECT_EQ(Mask(root, 3), 0x00FF);
  // Tunnel type 4 (in GRE) adds none.
  ASSERT_EQ(GetRecipe({Lookup(kIpv4Ofos, {0, 1, 2, 3, 4})}, &rid, NORL_TUN_NVGRE), NORL_SUCCESS);
  EXPECT_EQ(FwRecipe(rid)[20], 0x80);
}

NORL_MODEL_TEST(RecipeTest, RecipeIdsTakenForAFailedChainAreGivenBack) {
  // Leave one recipe id free: a chain of two needs three.
  std::vector<std::uint16_t> held;
  std::uint16_t id = 0;
  while (norl_alloc_recipe_id(&hw_, &id) == NORL_SUCCESS) held.push_back(id);
  ASSERT_EQ(held.size(), 52u);
  ASSERT_EQ(norl_free_res_cntr(&hw_, NORL_RES_TYPE_RECIPE, NORL_RES_TYPE_SHARED, 1, held.back()), NORL_SUCCESS);
  held.pop_back();
  std::uint16_t rid = 0;
  EXPECT_EQ(GetRecipe({Lookup(kMacOfos, {0, 1, 2, 3, 4, 5})}, &rid), NORL_ERR_AQ_ERROR);
  EXPECT_EQ(RecipeIdsInUse().size(), held.size());
  EXPECT_TRUE(CommandsOf(NORL_AQC_OPC_ADD_RECIPE).empty());
}

NORL_MODEL_TEST(RecipeTest, RefusedAddsGiveTheirIdsBackAndARefusedMapStopsTheMapping) {
  std::uint16_t rid = 0;
  Knob add;
  add.opcode = NORL_AQC_OPC_ADD_RECIPE;
  add.return_code = 12;
  add.times = 1;
  dev().AddKnob(add);
  EXPECT_EQ(GetRecipe({Lookup(kMacOfos, {0, 1, 2, 3, 4, 5})}, &rid), NORL_ERR_AQ_ERROR);
  EXPECT_TRUE(RecipeIdsInUse().empty());
  EXPECT_TRUE(CommandsOf(NORL_AQC_OPC_MAP_RECIPE_TO_PROFILE).empty());
  EXPECT_FALSE(dev().HoldsResource(NORL_CHANGE_LOCK_RES_ID));
  // The words are carried by profiles 0, 1 and 2: the first refused map ends it.
  Knob map;
  map.opcode = NORL_AQC_OPC_MAP_RECIPE_TO_PROFILE;
  map.return_code = 12;
  map.times = 1;
  dev().AddKnob(map);
  dev().ClearCommands();
  EXPECT_EQ(GetRecipe({Lookup(kMacOfos, {0, 1, 2, 3, 4, 5})}, &rid), NORL_ERR_AQ_ERROR);
  EXPECT_EQ(CommandsOf(NORL_AQC_OPC_MAP_RECIPE_TO_PROFILE).size(), 1u);
  EXPECT_FALSE(dev().HoldsResource(NORL_CHANGE_LOCK_RES_ID));
}

NORL_MODEL_TEST(RecipeTest, AnElementCountBeyondTheBufferIsBoundedByIt) {
  Knob count;
  count.opcode = NORL_AQC_OPC_GET_RECIPE;
  count.patches = {{16, {200, 0}}};
  count.times = 1;
  dev().AddKnob(count);
  bool refresh = false;
  ASSERT_EQ(norl_load_recipe(&hw_, Recipes(), 1, &refresh), NORL_SUCCESS);
  EXPECT_EQ(Recipes()[1].n_grp_count, 64);
  // The first element is recipe 1's: its three MAC words.
  EXPECT_EQ(Recipes()[1].lkup_exts.n_val_words, 3);
}

NORL_MODEL_TEST(RecipeTest, ARecipeReadWithMoreThanTwentyWordsKeepsItsCountAndNeverMatches) {
  // A root whose chain names six sub-recipes of four words each, on profile 0.
  ASSERT_EQ(norl_acquire_change_lock(&hw_, NORL_RES_WRITE), NORL_SUCCESS);
  std::vector<std::uint16_t> ids(7);
  for (std::uint16_t& i : ids) ASSERT_EQ(norl_alloc_recipe_id(&hw_, &i), NORL_SUCCESS);
  std::uint64_t chain = 0;
  for (std::uint16_t i : ids) chain |= 1ull << i;
  std::vector<std::uint8_t> elems;
  const std::uint8_t words[6][4] = {{1, 2, 3, 4}, {5, 6, 7, 10}, {11, 12, 13, 14},
                                    {15, 16, 17, 18}, {19, 20, 21, 22}, {23, 24, 25, 26}};
  for (int s = 0; s <= 6; ++s) {
    std::vector<std::uint8_t> e = FwRecipe(1);
    e[0] = static_cast<std::uint8_t>(ids[s]);
    const std::uint64_t map = s == 6 ? chain : 1ull << ids[s];
    for (int b = 0; b < 8; ++b) e[4 + b] = static_cast<std::uint8_t>(map >> (8 * b));
    e[16] = s == 6 ? static_cast<std::uint8_t>(0x80 | ids[6]) : 0;
    for (int k = 1; k < 5; ++k) e[17 + k] = s == 6 ? static_cast<std::uint8_t>(k == 1 ? 2 : 0x80) : words[s][k - 1];
    e[32] = s == 6 ? 0 : static_cast<std::uint8_t>(0x80 | (30 + s));
    elems.insert(elems.end(), e.begin(), e.end());
  }
  ASSERT_EQ(norl_aq_add_recipe(&hw_, elems.data(), 7, nullptr), NORL_SUCCESS);
  ASSERT_EQ(norl_aq_map_recipe_to_profile(&hw_, 0, chain | 0xFFF, nullptr), NORL_SUCCESS);
  norl_release_change_lock(&hw_);
  bool refresh = true;
  ASSERT_EQ(norl_load_recipe(&hw_, Recipes(), static_cast<std::uint8_t>(ids[6]), &refresh), NORL_SUCCESS);
  EXPECT_FALSE(refresh);
  const NORL_RECIPE& r = Recipes()[ids[6]];
  // 25 words named (the root's word 2 and 24 of the sub-recipes); 20 kept.
  EXPECT_EQ(r.lkup_exts.n_val_words, 25);
  EXPECT_EQ(r.n_grp_count, 7);
  EXPECT_EQ(r.is_root, 1);
  EXPECT_EQ(r.big_recp, 1);
  EXPECT_EQ(r.rid, ids[6]);
  EXPECT_EQ(r.lkup_exts.fv_words[0].prot_id, 1);
  EXPECT_EQ(r.lkup_exts.fv_words[0].off, 2);  // word 2 of profile 0
  EXPECT_EQ(r.lkup_exts.fv_words[19].prot_id, 4);
  EXPECT_EQ(r.lkup_exts.fv_words[19].off, 0);  // word 21
  // The twenty kept words as a want find nothing (the built-ins aside).
  NORL_LKUP_EXTS want = r.lkup_exts;
  want.n_val_words = 20;
  EXPECT_EQ(norl_match_recipe(&hw_, &want), NORL_RECIPE_COUNT);
}

}  // namespace
}  // namespace norl_test
