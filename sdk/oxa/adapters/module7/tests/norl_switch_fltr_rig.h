// The fixture of the filter and replay tests: a hardware record on the
// simulated controller with its admin queue, port record (from the switch
// configuration), switch bookkeeping and VSI handles 0, 1, 2 and 5 added to
// the firmware; filter lists built entry by entry; and what the model's
// switch holds.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_sched.h"
#include "sdk/oxa/adapters/module7/norl_switch.h"
#include "sdk/oxa/adapters/module7/norl_switch_rule.h"
#include "sdk/oxa/adapters/module7/tests/norl_model_device.h"
#include "sdk/oxa/adapters/module7/tests/norl_test_rig.h"
#include "sim/devices/norl_firmware.h"
#include "sim/devices/norl_model.h"
#include "sim/devices/norl_switch.h"

namespace norl_test {

using NorlRule = sim::NorlSwitchRule;

// What a rule matches and where it sends frames, in VSI handles (the
// firmware numbers change when the VSIs are added again): recipe, transmit,
// header and target handles.
using RuleMatch = std::tuple<std::uint16_t, bool, std::vector<std::uint8_t>, std::set<std::uint16_t>>;

// A filter list whose entries keep their addresses.
class FilterList {
 public:
  FilterList() { head_.next = head_.prev = &head_; }
  FilterList(const FilterList&) = delete;
  FilterList& operator=(const FilterList&) = delete;
  NORL_LIST_ENTRY* head() { return &head_; }
  NORL_FLTR_LIST_ENTRY& operator[](std::size_t i) { return *entries_.at(i); }
  std::size_t size() const { return entries_.size(); }

  // A transmit entry of the VSI forwarding to it; change fills the rest.
  template <typename Change>
  NORL_FLTR_LIST_ENTRY& Add(std::uint32_t lkup_type, std::uint16_t vsi_handle, Change change) {
    auto e = std::make_unique<NORL_FLTR_LIST_ENTRY>();
    e->fltr_info.lkup_type = lkup_type;
    e->fltr_info.vsi_handle = vsi_handle;
    e->fltr_info.src_id = NORL_SRC_ID_VSI;
    e->fltr_info.filt_act = NORL_FWD_TO_VSI;
    e->fltr_info.fw_act_flag = NORL_FLTR_TX;  // what the add operations make of MAC and VLAN filters
    change(e->fltr_info);
    NORL_LIST_ENTRY* link = &e->list_entry;
    link->prev = head_.prev;
    link->next = &head_;
    head_.prev->next = link;
    head_.prev = link;
    entries_.push_back(std::move(e));
    return *entries_.back();
  }
  NORL_FLTR_LIST_ENTRY& Mac(std::uint16_t vsi_handle, const std::array<std::uint8_t, 6>& mac) {
    return Add(NORL_SW_LKUP_MAC, vsi_handle,
               [&mac](NORL_FLTR_INFO& f) { std::copy(mac.begin(), mac.end(), f.l_data.mac.mac_addr); });
  }
  NORL_FLTR_LIST_ENTRY& Vlan(std::uint16_t vsi_handle, std::uint16_t vlan) {
    return Add(NORL_SW_LKUP_VLAN, vsi_handle, [vlan](NORL_FLTR_INFO& f) { f.l_data.vlan.vlan_id = vlan; });
  }

 private:
  NORL_LIST_ENTRY head_;
  std::vector<std::unique_ptr<NORL_FLTR_LIST_ENTRY>> entries_;
};

class SwitchRigTest : public NorlTest {
 protected:
  static constexpr std::uint16_t kHandles[] = {0, 1, 2, 5};

  void SetUp() override {
    NorlTest::SetUp();
    if (HasFatalFailure()) return;
    OpenAdminQueue();
    port_ = NORL_PORT_INFO{};
    port_.hw = &hw_;
    hw_.port_info = &port_;
    hw_.fw_vsi_num = 255;
    ASSERT_EQ(norl_get_initial_sw_cfg(&hw_), NORL_SUCCESS);
    ASSERT_EQ(norl_init_fltr_mgmt_struct(&hw_), NORL_SUCCESS);
    AddVsis();
    dev().ClearCommands();
  }
  void TearDown() override {
    norl_cleanup_fltr_mgmt_struct(&hw_);
    (void)norl_forget_all_vsi_ctx(&hw_);
    hw_.port_info = nullptr;
    NorlTest::TearDown();
  }
  // Adds the fixture's VSI handles to the firmware (again, after a reset),
  // all but the one to skip.
  void AddVsis(std::uint16_t skip = 0xFFFF) {
    for (const std::uint16_t h : kHandles) {
      if (h == skip) continue;
      NORL_VSI_CTX ctx{};
      ctx.alloc_from_pool = 1;
      ASSERT_EQ(norl_add_vsi(&hw_, h, &ctx, nullptr), NORL_SUCCESS) << h;
    }
  }

  sim::NorlSwitch& Switch() { return static_cast<ModelDevice&>(dev()).model().firmware().vswitch(); }
  std::uint16_t VsiNumber(std::uint16_t handle) { return norl_hw_vsi_num(&hw_, handle); }
  static std::uint16_t ForwardVsi(std::uint32_t action) { return static_cast<std::uint16_t>((action >> 4) & 0x3FF); }
  // Whether some rule of the model forwards to the VSI, alone or in a list.
  bool ModelServes(std::uint16_t vsi_num) {
    for (const NorlRule& r : Switch().rules()) {
      if (r.action & 0x4000) {
        for (const std::uint16_t m : Switch().list_members(ForwardVsi(r.action))) {
          if (m == vsi_num) return true;
        }
      } else if ((r.action & 0x3) == 0 && ForwardVsi(r.action) == vsi_num) {
        return true;
      }
    }
    return false;
  }
  // The handle of the VSI number among kHandles (0xFFFF when none).
  std::uint16_t HandleOf(std::uint16_t vsi_num) {
    for (const std::uint16_t h : kHandles) {
      if (VsiNumber(h) == vsi_num) return h;
    }
    return 0xFFFF;
  }
  // Every rule of the model by what it matches and the handles it reaches.
  std::set<RuleMatch> Matches() {
    std::set<RuleMatch> out;
    for (const NorlRule& r : Switch().rules()) {
      std::set<std::uint16_t> targets;
      if (r.action & 0x4000) {
        for (const std::uint16_t m : Switch().list_members(ForwardVsi(r.action))) targets.insert(HandleOf(m));
      } else {
        targets.insert(HandleOf(ForwardVsi(r.action)));
      }
      out.insert(RuleMatch{r.recipe, r.transmit, r.header, targets});
    }
    return out;
  }
  // The port's scheduler tree loaded from the firmware for a transmit/receive
  // function (the replay walks it too); a burst size given is set first.
  void LoadPortTree(std::optional<std::uint32_t> max_burst = std::nullopt) {
    hw_.txrx_mode = 1;
    ASSERT_EQ(norl_sched_init_layer_props(&hw_), NORL_SUCCESS);
    if (max_burst) {
      ASSERT_EQ(norl_sched_set_max_burst(&hw_, *max_burst), NORL_SUCCESS);
    }
    ASSERT_EQ(norl_sched_load_port_topology(&port_), NORL_SUCCESS) << Log();
  }

  // Handles 0 and 5: the shared MAC on both and the own MAC on 5 alone, the
  // VLAN on both, and promiscuous rules (0: 0x15, 5: 0x01; the unicast
  // receive one shared).
  void AddFiltersOfZeroAndFive(const std::array<std::uint8_t, 6>& shared, const std::array<std::uint8_t, 6>& own,
                               std::uint16_t vlan) {
    FilterList macs;
    macs.Mac(0, shared);
    macs.Mac(5, shared);
    macs.Mac(5, own);
    ASSERT_EQ(norl_add_mac(&hw_, macs.head()), NORL_SUCCESS) << Log();
    FilterList vlans;
    vlans.Vlan(0, vlan);
    vlans.Vlan(5, vlan);
    ASSERT_EQ(norl_add_vlan(&hw_, vlans.head()), NORL_SUCCESS) << Log();
    ASSERT_EQ(norl_set_vsi_promisc(&hw_, 0, 0x15, 0), NORL_SUCCESS) << Log();
    ASSERT_EQ(norl_set_vsi_promisc(&hw_, 5, 0x01, 0), NORL_SUCCESS) << Log();
  }
  // Every kept rule is one the firmware holds under the kept index, of its
  // recipe, and none is at not_index; the number of kept rules.
  std::size_t KeptRulesInFirmware(std::uint16_t not_index = 0xFFFF) {
    std::size_t kept = 0;
    for (std::uint32_t t = 0; t < NORL_MAX_NUM_RECIPES; ++t) {
      const NORL_LIST_ENTRY* head = &hw_.switch_info->recp_list[t].filt_rules;
      for (const NORL_LIST_ENTRY* e = head->next; e != head; e = e->next, ++kept) {
        const NORL_FLTR_INFO& f = norl_rule_entry_of(const_cast<NORL_LIST_ENTRY*>(e))->fltr_info;
        const auto rule = Switch().rule(f.filt_rule_id);
        if (!rule.has_value()) {
          ADD_FAILURE() << "recipe " << t << ": rule " << f.filt_rule_id << " not in the firmware";
          continue;
        }
        EXPECT_EQ(rule->recipe, t);
        EXPECT_NE(f.filt_rule_id, not_index);
      }
    }
    return kept;
  }
  std::size_t KeptRules(std::uint32_t lkup_type, bool replay = false) {
    const NORL_RECIPE& r = hw_.switch_info->recp_list[lkup_type];
    const NORL_LIST_ENTRY* head = replay ? &r.filt_replay_rules : &r.filt_rules;
    std::size_t n = 0;
    for (const NORL_LIST_ENTRY* e = head->next; e != head; e = e->next) ++n;
    return n;
  }
  std::vector<SeenCommand> CommandsOf(std::uint16_t opcode) {
    std::vector<SeenCommand> found;
    for (const SeenCommand& c : dev().Commands()) {
      if (c.desc.opcode == opcode) found.push_back(c);
    }
    return found;
  }

  NORL_PORT_INFO port_{};
};

}  // namespace norl_test
