// Switch filter requests of the 100G module: the translation of a request
// into a filter description, and batches of requests added to and removed
// from the function's VSI on an adapter over the simulated controller.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_i.h"
#include "sdk/oxa/adapters/module7/norl_i_switch.h"
#include "sdk/oxa/adapters/module7/norl_switch.h"
#include "sdk/oxa/adapters/module7/norl_switch_rule.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_model_rig.h"
#include "sdk/oxa/adapters/module7/tests/norl_module_rig.h"
#include "sdk/oxa/src/device_i.h"
#include "sim/devices/norl_switch.h"

namespace norl_test {
namespace {

// Checks filter requests at two levels: the translation alone, by comparing the status and the
// filled description, and whole adds and removes on an open adapter, where the simulated switch's
// rule list shows what arrived. Request builds the transmit request the tests start from, with a
// MAC address in the first six match bytes and zeros in the last two, and a test then overrides
// single fields. The fixture notes the rules present after the open, so NewRules reports what a
// test added. An add writes rule_id and status into the caller's request, and the matching remove
// is given that filled request.
NORL_FILTER_REQUEST Request(std::uint32_t kind, std::uint32_t action, std::uint32_t target) {
  NORL_FILTER_REQUEST r{};
  r.kind = kind;
  r.direction = NORL_FLTR_TX;
  r.action = action;
  r.target = target;
  r.source = 0x1234;
  r.status = 0;
  const std::uint8_t match[8] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01, 0x00, 0x00};
  std::memcpy(r.match, match, sizeof match);
  return r;
}

// ---- translation ----

struct ConvertCase {
  // Shown through SCOPED_TRACE, since the rows share one loop and a failure would otherwise not
  // say which row it came from.
  const char* name;
  NORL_FILTER_REQUEST request;
  OXA_STATUS expected;
};

// The width rows sit on both sides of a limit: 1023 (0x3FF) is the last value of 10 bits and 1024
// the first beyond it, and 2047 (0x7FF) and 2048 do the same for 11 bits. VSI and VSI list targets
// get 10 bits, queue and queue group targets 11. The drop row passes with all 32 bits set because
// that action has no target to check.
const ConvertCase kConvertCases[] = {
    {"VSI target of 10 bits", Request(0, NORL_FWD_TO_VSI, 1023), OXA_SUCCESS},
    {"VSI target of 11 bits", Request(0, NORL_FWD_TO_VSI, 1024), OXA_INVALID_PARAMETER},
    {"list target of 11 bits", Request(1, NORL_FWD_TO_VSI_LIST, 1024), OXA_INVALID_PARAMETER},
    {"queue target of 11 bits", Request(2, NORL_FWD_TO_Q, 2047), OXA_SUCCESS},
    {"queue target of 12 bits", Request(2, NORL_FWD_TO_Q, 2048), OXA_INVALID_PARAMETER},
    {"queue group target of 12 bits", Request(2, NORL_FWD_TO_QGRP, 2048), OXA_INVALID_PARAMETER},
    {"drop ignores the target", Request(3, NORL_DROP_PACKET, 0xFFFFFFFF), OXA_SUCCESS},
    {"action 5", Request(0, 5, 1), OXA_INVALID_PARAMETER},
    {"kind 4", Request(4, NORL_FWD_TO_VSI, 1), OXA_INVALID_PARAMETER},
};

TEST(NorlFilterRequest, TranslationChecksWidthsByAction) {
  for (const ConvertCase& c : kConvertCases) {
    SCOPED_TRACE(c.name);
    NORL_FLTR_INFO f{};
    // A marker value: a refused request must leave the caller's description as it was, and a
    // zeroed field could not show that.
    f.vsi_handle = 0x5A5A;
    EXPECT_EQ(_OxaNorlConvertFilter(&c.request, &f), c.expected);
    if (c.expected != OXA_SUCCESS) EXPECT_EQ(f.vsi_handle, 0x5A5A);  // nothing copied
  }
  // 0x10000 is the first source that needs 17 bits. Cut to 16 bits it would turn into source 0, so
  // it has to be refused instead of narrowed; the next test shows 0xFFFF passing.
  NORL_FILTER_REQUEST wide_source = Request(0, NORL_FWD_TO_VSI, 1);
  wide_source.source = 0x10000;
  NORL_FLTR_INFO f{};
  EXPECT_EQ(_OxaNorlConvertFilter(&wide_source, &f), OXA_INVALID_PARAMETER);
}

TEST(NorlFilterRequest, TranslationFillsTheDescriptionByKind) {
  // Indexed by the request's kind, each value being 1 shifted left by the kind: kind 3 gives 8.
  // The same four numbers come back as the recipes of the rules in the batch test.
  const std::uint32_t lookups[] = {1, 2, 4, 8};
  for (std::uint32_t kind = 0; kind < 4; ++kind) {
    SCOPED_TRACE(kind);
    // The widest queue group target goes with each of the four kinds, which shows that the width
    // check depends on the action and not on the kind.
    NORL_FILTER_REQUEST r = Request(kind, NORL_FWD_TO_QGRP, 0x7FF);
    r.direction = NORL_FLTR_RX;
    r.source = 0xFFFF;
    NORL_FLTR_INFO f;
    // Filled with nonzero bytes so that the zero checks at the end prove the translation cleared
    // those fields itself.
    std::memset(&f, 0xEE, sizeof f);
    ASSERT_EQ(_OxaNorlConvertFilter(&r, &f), OXA_SUCCESS);
    EXPECT_EQ(f.lkup_type, lookups[kind]);
    EXPECT_EQ(f.filt_act, NORL_FWD_TO_QGRP);
    EXPECT_EQ(f.fw_act_flag, NORL_FLTR_RX);
    EXPECT_EQ(f.src, 0xFFFF);
    EXPECT_EQ(f.fwd_id, 0x7FF);
    EXPECT_EQ(std::memcmp(f.l_data.raw, r.match, 8), 0);
    // Every other field is 0.
    EXPECT_EQ(f.filt_rule_id, 0);
    EXPECT_EQ(f.src_id, 0u);
    EXPECT_EQ(f.vsi_handle, 0);
    EXPECT_EQ(f.qgrp_size, 0);
    EXPECT_EQ(f.lb_en, 0);
    EXPECT_EQ(f.lan_en, 0);
  }
}

// ---- requests on an adapter over the simulated controller ----

// Opened by the port tool's flags with transmit/receive: the switch
// bookkeeping and the function's VSI (with its own rules) are in place.
class NorlModuleFilters : public NorlModelAdapterTest {
 protected:
  void SetUp() override {
    NorlModelAdapterTest::SetUp();
    // A fatal failure in the base SetUp returns from that function only, so without this check the
    // open would run on a rig that was not set up.
    if (HasFatalFailure()) return;
    ASSERT_EQ(Open(kPortToolFlags | 0x80000000u), OXA_SUCCESS) << Log();
    // Created here only when the open left none, and remembered, so that TearDown frees just what
    // the fixture made.
    if (hw()->switch_info == nullptr) {
      ASSERT_EQ(norl_init_fltr_mgmt_struct(hw()), NORL_SUCCESS);
      own_switch_info_ = true;
    }
    ASSERT_NE(hw()->fw_vsi_num, 255);
    // The VSI is stored under a handle equal to its hardware number, which lets the tests compare
    // a rule's fields with fw_vsi_num directly. The context is a member so that it still exists
    // when TearDown forgets the handle.
    if (!norl_vsi_handle_valid(hw(), hw()->fw_vsi_num)) {
      vsi_.vsi_num = hw()->fw_vsi_num;
      norl_store_vsi_ctx(hw(), hw()->fw_vsi_num, &vsi_);
      own_vsi_ = true;
    }
    // Taken as the last step, so that every rule the open or the steps above installed counts as
    // old.
    for (const sim::NorlSwitchRule& r : Switch().rules()) opened_with_.push_back(r.index);
  }
  void TearDown() override {
    // The handle is null when SetUp stopped before an adapter was open. The undo steps run in the
    // reverse order of SetUp and ahead of the base TearDown, while hw() can still be used.
    if (handle() != nullptr) {
      if (own_vsi_) norl_forget_vsi_ctx(hw(), hw()->fw_vsi_num);
      if (own_switch_info_) norl_cleanup_fltr_mgmt_struct(hw());
    }
    NorlModelAdapterTest::TearDown();
  }

  // The rules the model holds beyond those of the open.
  std::vector<sim::NorlSwitchRule> NewRules() {
    std::vector<sim::NorlSwitchRule> out;
    for (const sim::NorlSwitchRule& r : Switch().rules()) {
      // Rules are told apart by index alone, so the result holds as long as a test leaves the
      // rules of the open in place.
      if (std::find(opened_with_.begin(), opened_with_.end(), r.index) == opened_with_.end()) out.push_back(r);
    }
    return out;
  }
  std::size_t RulesOf(std::uint16_t recipe) {
    std::size_t n = 0;
    for (const sim::NorlSwitchRule& r : NewRules()) n += r.recipe == recipe;
    return n;
  }

  NORL_VSI_CTX vsi_{};
  bool own_vsi_ = false;
  bool own_switch_info_ = false;
  std::vector<std::uint16_t> opened_with_;
};

TEST_F(NorlModuleFilters, AMacRequestAddsARuleToTheFunctionsVsiAndReportsItsIndex) {
  // The target 0 is not what the rule ends up with: the checks below expect the function's own VSI
  // number in its place.
  NORL_FILTER_REQUEST r = Request(0, NORL_FWD_TO_VSI, 0);
  r.status = 55;
  ASSERT_EQ(_OxaNorlAddFilter(handle(), &r), OXA_SUCCESS);
  EXPECT_EQ(r.status, NORL_SUCCESS);
  const auto rule = Switch().rule(static_cast<std::uint16_t>(r.rule_id));
  ASSERT_TRUE(rule.has_value());
  EXPECT_EQ(NewRules().size(), 1u);
  EXPECT_EQ(rule->recipe, 1);
  EXPECT_TRUE(rule->transmit);
  // Bits 4 to 13 of the action hold the VSI number, the same 10 bits that limit a VSI target. A
  // VSI number of 9 would sit there as 0x90, and 0x90 >> 4 gives 9 again.
  EXPECT_EQ((rule->action >> 4) & 0x3FF, hw()->fw_vsi_num);
  // Request put 0x1234 here; the add replaces it with the function's VSI number.
  EXPECT_EQ(rule->source, hw()->fw_vsi_num);
  EXPECT_EQ(std::memcmp(rule->header.data(), r.match, 6), 0);

  ASSERT_EQ(_OxaNorlRemoveFilter(handle(), &r), OXA_SUCCESS);
  EXPECT_TRUE(NewRules().empty());
}

TEST_F(NorlModuleFilters, ABatchOfEveryKindReachesItsOwnOperation) {
  NORL_FILTER_REQUEST requests[4] = {Request(0, NORL_FWD_TO_VSI, 0), Request(1, NORL_FWD_TO_VSI, 0),
                                     Request(2, NORL_FWD_TO_VSI, 0), Request(3, NORL_FWD_TO_VSI, 0)};
  // Bytes 6 and 7 hold the VLAN, low byte first, so 100 followed by the 0 from Request reads as
  // 100.
  requests[1].match[6] = 100;           // MAC and VLAN 100
  requests[2].match[0] = 200;           // VLAN 200
  // Request leaves 0xAA in this byte, which would make the VLAN 0xAAC8, far beyond the 12 bits of
  // a VLAN id.
  requests[2].match[1] = 0;
  requests[3].match[0] = 0xF7;          // ethertype 0x88F7 then the MAC
  requests[3].match[1] = 0x88;
  ASSERT_EQ(_OxaNorlAddFilters(handle(), requests, 4), OXA_SUCCESS);
  for (std::uint16_t recipe : {1, 2, 4, 8}) EXPECT_EQ(RulesOf(recipe), 1u) << recipe;
  for (const NORL_FILTER_REQUEST& r : requests) {
    EXPECT_EQ(r.status, NORL_SUCCESS);
    EXPECT_TRUE(Switch().rule(static_cast<std::uint16_t>(r.rule_id)).has_value());
  }
  ASSERT_EQ(_OxaNorlRemoveFilters(handle(), requests, 4), OXA_SUCCESS);
  EXPECT_TRUE(NewRules().empty());
}

// A failing list does not keep the other operations from running: the
// ethertype request is removed although the MAC request before it failed.
TEST_F(NorlModuleFilters, EveryOperationRunsAndAFailureGivesTheCommandCode) {
  NORL_FILTER_REQUEST eth = Request(3, NORL_FWD_TO_VSI, 0);
  ASSERT_EQ(_OxaNorlAddFilter(handle(), &eth), OXA_SUCCESS);
  ASSERT_EQ(RulesOf(8), 1u);
  // The MAC request was never added, so its removal must fail. The ethertype request is copied
  // after its add and therefore carries the rule_id that was reported.
  NORL_FILTER_REQUEST both[2] = {Request(0, NORL_FWD_TO_VSI, 0), eth};
  // The return value only says that some command failed; the status of each request tells which
  // one.
  EXPECT_EQ(_OxaNorlRemoveFilters(handle(), both, 2), NORL_OXA_AQ_COMMAND_FAILED);
  EXPECT_EQ(both[0].status, NORL_ERR_DOES_NOT_EXIST);
  EXPECT_EQ(both[1].status, NORL_SUCCESS);
  EXPECT_TRUE(NewRules().empty());
}

TEST_F(NorlModuleFilters, AnUntranslatableRequestStopsTheWholeBatch) {
  // Two valid requests stand ahead of the one with kind 7, so an implementation that translated
  // and added one by one would leave rules behind.
  NORL_FILTER_REQUEST requests[3] = {Request(0, NORL_FWD_TO_VSI, 0), Request(2, NORL_FWD_TO_Q, 2047),
                                     Request(7, NORL_FWD_TO_VSI, 0)};
  for (NORL_FILTER_REQUEST& r : requests) {
    // Markers that must survive: a refused batch does not write results even into its valid
    // requests.
    r.rule_id = 0xABCD;
    r.status = 66;
  }
  EXPECT_EQ(_OxaNorlAddFilters(handle(), requests, 3), OXA_INVALID_PARAMETER);
  EXPECT_TRUE(NewRules().empty());
  for (const NORL_FILTER_REQUEST& r : requests) {
    EXPECT_EQ(r.rule_id, 0xABCDu);
    EXPECT_EQ(r.status, 66);
  }
  NORL_FILTER_REQUEST too_wide = Request(2, NORL_FWD_TO_Q, 2048);
  EXPECT_EQ(_OxaNorlAddFilter(handle(), &too_wide), OXA_INVALID_PARAMETER);
  EXPECT_TRUE(NewRules().empty());
  // The widest queue target is accepted and reaches the firmware.
  NORL_FILTER_REQUEST widest = Request(2, NORL_FWD_TO_Q, 2047);
  widest.match[0] = 5;  // VLAN 5
  widest.match[1] = 0;
  EXPECT_EQ(_OxaNorlAddFilter(handle(), &widest), OXA_SUCCESS) << widest.status;
  EXPECT_EQ(RulesOf(4), 1u);
}

TEST_F(NorlModuleFilters, BadHandlesAndArguments) {
  NORL_FILTER_REQUEST r = Request(0, NORL_FWD_TO_VSI, 0);
  EXPECT_EQ(_OxaNorlAddFilter(nullptr, &r), OXA_STATUS_INVALID_ADAPTER_HANDLE);
  EXPECT_EQ(_OxaNorlAddFilter(handle(), nullptr), OXA_INVALID_PARAMETER);
  // A null list is refused only because the count promises two entries; with a count of 0 the same
  // null is accepted below.
  EXPECT_EQ(_OxaNorlRemoveFilters(handle(), nullptr, 2), OXA_INVALID_PARAMETER);
  // No request at all: the four operations run on empty lists.
  EXPECT_EQ(_OxaNorlAddFilters(handle(), nullptr, 0), OXA_SUCCESS);
  EXPECT_TRUE(NewRules().empty());
}

}  // namespace
}  // namespace norl_test
