// The template of a new recipe is the firmware's recipe 1: when the firmware
// returns no element for it, no recipe can be made, and the advanced rule's
// recipe lookup fails with "does not exist" instead of handing back a recipe
// id that names no recipe made for the rule.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_switch_recipe.h"
#include "sdk/oxa/adapters/module7/tests/norl_recipe_fixture.h"

namespace norl_test {
namespace recipe_template {

NORL_MODEL_TEST(RecipeTest, AnEmptyTemplateMakesNoRecipe) {
  // Every recipe read of the second rule answers no element: those the
  // first rule left unknown, and the template.
  std::uint16_t first = 0;
  ASSERT_EQ(GetRecipe({Lookup(kMacOfos, {3}), Lookup(kIpv4Ofos, {6})}, &first), NORL_SUCCESS);
  const std::vector<std::uint16_t> in_use = RecipeIdsInUse();
  dev().ClearCommands();
  Knob empty;
  empty.opcode = NORL_AQC_OPC_GET_RECIPE;
  empty.patches = {{16, {0, 0}}};  // no element returned
  dev().AddKnob(empty);
  std::uint16_t rid = 77;
  EXPECT_EQ(GetRecipe({Lookup(kMacOfos, {1}), Lookup(kIpv4Ofos, {7})}, &rid), NORL_ERR_DOES_NOT_EXIST);
  EXPECT_EQ(rid, 77);
  ASSERT_FALSE(CommandsOf(NORL_AQC_OPC_GET_RECIPE).empty());
  EXPECT_EQ(norl_desc_get16(&CommandsOf(NORL_AQC_OPC_GET_RECIPE).back().desc, 18), 1) << "the template last";
  EXPECT_TRUE(CommandsOf(NORL_AQC_OPC_ADD_RECIPE).empty());
  EXPECT_TRUE(CommandsOf(NORL_AQC_OPC_MAP_RECIPE_TO_PROFILE).empty());
  EXPECT_EQ(RecipeIdsInUse(), in_use);
  // With the template back, the same rule gets a recipe of its own.
  dev().ClearKnobs();
  ASSERT_EQ(GetRecipe({Lookup(kMacOfos, {1}), Lookup(kIpv4Ofos, {7})}, &rid), NORL_SUCCESS);
  EXPECT_NE(rid, first);
  EXPECT_GE(rid, 12);
  EXPECT_EQ(Recipes()[rid].adv_rule, 1);
}

}  // namespace recipe_template
}  // namespace norl_test
