// The fixture of the recipe and advanced-rule tests: the simulated controller
// with a package whose block-0 field vectors carry the words the tests look
// up, the switch bookkeeping set up, one port record and, on request, VSIs
// added through the firmware.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_common.h"
#include "sdk/oxa/adapters/module7/norl_common_init.h"
#include "sdk/oxa/adapters/module7/norl_flex_pipe.h"
#include "sdk/oxa/adapters/module7/norl_switch_recipe.h"
#include "sdk/oxa/adapters/module7/tests/norl_flex_test_util.h"
#include "sim/devices/norl_package_builder.h"
#include "sim/devices/norl_switch.h"

namespace norl_test {

// Protocol ids of the outer MAC and IPv4 headers as lookups name them.
inline constexpr std::uint32_t kMacOfos = NORL_PROT_MAC_OFOS;
inline constexpr std::uint32_t kIpv4Ofos = NORL_PROT_IPV4_OFOS;

// Field vectors of block 0 (word 0 names no protocol a lookup uses). Profile 0 carries outer MAC words at 1-6 (words
// 1-3 are what the built-in MAC recipe extracts), the ethertype at 8, IPv4
// at 7, 10-12 and 31-36, UDP, TCP, the tunnel words, inner MAC and inner
// IPv4; profile 1 only outer MAC words and the ethertype; profile 2 MAC and
// IPv4 words elsewhere; profile 3 IPv6 only.
inline std::vector<std::vector<sim::NorlFvWord>> RecipeFieldVectors() {
  return {
      {{0, 0},   {1, 0},   {1, 2},   {1, 4},   {1, 6},   {1, 8},   {1, 10},  {32, 12}, {9, 0},   {1, 12},
       {32, 14}, {32, 16}, {32, 18}, {52, 0},  {52, 2},  {49, 0},  {49, 2},  {52, 8},  {52, 10}, {52, 12},
       {52, 14}, {4, 0},   {4, 2},   {4, 4},   {4, 6},   {33, 12}, {33, 14}, {33, 16}, {33, 18}, {53, 0},
       {53, 2},  {32, 0},  {32, 2},  {32, 4},  {32, 6},  {32, 8},  {32, 10}, {96, 0},  {96, 2}},
      {{0, 0}, {1, 0}, {1, 2}, {1, 4}, {1, 6}, {1, 8}, {1, 10}, {1, 12}, {9, 0}},
      {{0, 0},   {32, 12}, {32, 14}, {1, 0},   {1, 2},   {1, 4},  {1, 6},  {1, 8},  {1, 10}, {1, 12},
       {32, 16}, {32, 18}, {32, 0},  {32, 2},  {32, 4},  {32, 6}, {32, 8}, {32, 10}},
      {{40, 0}, {40, 2}},
  };
}

// A lookup element of a type with a 0xFFFF mask on the given words; word j
// gets the value 0x0100 * (j + 1) + type.
inline NORL_ADV_LKUP_ELEM Lookup(std::uint32_t type, std::initializer_list<int> words) {
  NORL_ADV_LKUP_ELEM e{};
  e.type = type;
  for (int j : words) {
    e.h_u[j] = static_cast<std::uint16_t>(0x100 * (j + 1) + type);
    e.m_u[j] = 0xFFFF;
  }
  return e;
}

class RecipeTest : public FlexTest {
 protected:
  void SetUp() override {
    FlexTest::SetUp();
    if (HasFatalFailure()) return;
    OpenAdminQueue();
    norl_clear_profile_recipe_maps();
    package_ = sim::NorlPackageBuilder().FieldVectors(0, 0, RecipeFieldVectors()).Build();
    ASSERT_EQ(norl_copy_and_init_pkg(&hw_, package_.data(), static_cast<std::uint32_t>(package_.size())),
              NORL_SUCCESS)
        << Log();
    ASSERT_EQ(norl_init_fltr_mgmt_struct(&hw_), NORL_SUCCESS);
    hw_.num_ports = 1;
    hw_.port_info = static_cast<NORL_PORT_INFO*>(norl_malloc(sizeof(NORL_PORT_INFO)));
    ASSERT_NE(hw_.port_info, nullptr);
    hw_.port_info[0].hw = &hw_;
    hw_.port_info[0].virt_port = 3;
    dev().ClearCommands();
  }
  void TearDown() override {
    norl_cleanup_fltr_mgmt_struct(&hw_);
    norl_free_port_info(&hw_);
    norl_free_pkg_copy(&hw_);
    (void)norl_forget_all_vsi_ctx(&hw_);
    norl_clear_profile_recipe_maps();
    FlexTest::TearDown();
  }

  sim::NorlSwitch& Sw() { return static_cast<ModelDevice&>(dev()).model().firmware().vswitch(); }
  NORL_RECIPE* Recipes() { return hw_.switch_info->recp_list; }
  // The element of a recipe the firmware holds (empty when it has none).
  std::vector<std::uint8_t> FwRecipe(std::uint16_t id) {
    const auto e = Sw().recipe(id);
    return e ? std::vector<std::uint8_t>(e->begin(), e->end()) : std::vector<std::uint8_t>{};
  }
  std::vector<std::uint16_t> RecipeIdsInUse() { return Sw().InUse(NORL_RES_TYPE_RECIPE); }
  // Adds a VSI through the firmware under a handle; its number.
  std::uint16_t AddVsi(std::uint16_t handle) {
    NORL_VSI_CTX ctx{};
    ctx.alloc_from_pool = 1;
    EXPECT_EQ(norl_add_vsi(&hw_, handle, &ctx, nullptr), NORL_SUCCESS);
    return norl_hw_vsi_num(&hw_, handle);
  }
  NORL_STATUS GetRecipe(std::initializer_list<NORL_ADV_LKUP_ELEM> elems, std::uint16_t* rid,
                        std::uint32_t tun_type = 0) {
    std::vector<NORL_ADV_LKUP_ELEM> v(elems);
    NORL_ADV_RULE_INFO info{};
    info.tun_type = tun_type;
    info.priority = 5;
    return norl_get_adv_recipe(&hw_, v.data(), static_cast<std::uint16_t>(v.size()), &info, rid);
  }

  std::vector<std::uint8_t> package_;
};

inline std::uint64_t Bitmap64(const std::vector<std::uint8_t>& e) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | e[4 + static_cast<std::size_t>(i)];
  return v;
}
inline std::uint16_t Mask(const std::vector<std::uint8_t>& e, int k) {
  return static_cast<std::uint16_t>(e[22 + 2 * k] | (e[23 + 2 * k] << 8));
}

}  // namespace norl_test
