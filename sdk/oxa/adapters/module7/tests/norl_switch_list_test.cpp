// Filter rule management of the 100G hardware code against the simulated
// controller's switch: one firmware rule per match, extended to a VSI list
// when a second VSI asks for it and shrunk back when members leave; VLAN
// rules on (shared) lists; large actions carrying a marker or a counter.
// Every outcome is checked in the firmware's own rule, list and pool tables.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_common_init.h"
#include "sdk/oxa/adapters/module7/norl_controlq.h"
#include "sdk/oxa/adapters/module7/norl_osdep.h"
#include "sdk/oxa/adapters/module7/norl_switch.h"
#include "sdk/oxa/adapters/module7/norl_switch_rule.h"
#include "sdk/oxa/adapters/module7/tests/norl_model_device.h"
#include "sdk/oxa/adapters/module7/tests/norl_test_rig.h"
#include "sim/devices/norl_firmware.h"
#include "sim/devices/norl_model.h"
#include "sim/devices/norl_switch.h"

namespace norl_test {
namespace {

// Bit 0 of the first octet is clear here and set in kGroupMac, so one address is unicast and the
// other multicast. The transmit rule in SourcesFollowTheDirection depends on that difference.
constexpr std::uint8_t kMac[6] = {0x02, 0x10, 0x20, 0x30, 0x40, 0x50};
constexpr std::uint8_t kGroupMac[6] = {0x01, 0x00, 0x5E, 0x01, 0x02, 0x03};
constexpr std::uint16_t kListType = 3;
constexpr std::uint16_t kVlanListType = 4;
// These constants spell out the action word the firmware should hold, instead of borrowing the
// driver's own macros for it. The target, a VSI number or a list number, sits above them from bit
// 4 and is ten bits wide.
constexpr std::uint32_t kActValid = 1u << 17;
constexpr std::uint32_t kActList = 1u << 14;
// VLAN rules carry these three bits in place of kActValid; the expected word in
// TheLastVsiOfAVlanRuleTakesListAndRule has no bit 17.
constexpr std::uint32_t kActPrune = (1u << 1) | (1u << 15) | (1u << 16);

// Fixture for tests that send real admin queue commands to the simulated firmware. Each test acts
// through the driver, then compares three views that must agree: the commands sent, the firmware's
// tables through sw(), and the driver's kept rules and list maps under hw_.switch_info. Tests name
// VSIs by handle, while the firmware tables hold firmware numbers, so expectations go through Num
// or Nums.
class NorlRules : public NorlTest {
 protected:
  void SetUp() override {
    NorlTest::SetUp();
    // An ASSERT in the base SetUp returns from that function alone, so without this check setup
    // would go on with a half-built rig.
    if (HasFatalFailure()) return;
    OpenAdminQueue(64);
    hw_.fw_vsi_num = NORL_DFLT_VSI_NONE;
    hw_.single_port = 1;
    hw_.port_info = static_cast<NORL_PORT_INFO*>(norl_malloc(sizeof(NORL_PORT_INFO)));
    ASSERT_NE(hw_.port_info, nullptr);
    hw_.port_info->hw = &hw_;
    ASSERT_EQ(norl_get_initial_sw_cfg(&hw_), NORL_SUCCESS);
    ASSERT_EQ(norl_init_fltr_mgmt_struct(&hw_), NORL_SUCCESS);
    // Handles 4 and up stay without a VSI; the argument tests use 4 and 5 as handles that must be
    // refused.
    for (std::uint16_t handle : {1, 2, 3}) {
      NORL_VSI_CTX ctx{};
      ctx.alloc_from_pool = 1;
      ASSERT_EQ(norl_add_vsi(&hw_, handle, &ctx, nullptr), NORL_SUCCESS);
    }
    // Distinct firmware numbers, none of them the handle itself, so a
    // handle sent where a number belongs shows.
    ASSERT_NE(Num(1), 1);
    ASSERT_NE(Num(1), Num(2));
    // The setup commands are dropped so that a test which expects an empty command log sees its
    // own traffic alone.
    dev().ClearCommands();
  }
  void TearDown() override {
    // The driver's records hang off hw_, so they are released while the base fixture's state still
    // exists; the base TearDown comes last.
    norl_cleanup_fltr_mgmt_struct(&hw_);
    norl_free_port_info(&hw_);
    (void)norl_forget_all_vsi_ctx(&hw_);
    NorlTest::TearDown();
  }

  // The cast is unchecked: dev() must really be a ModelDevice, so these tests need the model
  // behind the rig.
  sim::NorlSwitch& sw() { return static_cast<ModelDevice&>(dev()).model().firmware().vswitch(); }
  std::uint16_t Num(std::uint16_t handle) { return norl_hw_vsi_num(&hw_, handle); }
  NORL_RECIPE& Recipe(std::uint32_t id) { return hw_.switch_info->recp_list[id]; }
  // Counts the driver's own entries, not the firmware's rules. The list is circular with its head
  // inside the recipe, so an empty list is a head pointing at itself and gives 0.
  std::size_t Kept(std::uint32_t id) {
    std::size_t n = 0;
    for (NORL_LIST_ENTRY* e = Recipe(id).filt_rules.next; e != &Recipe(id).filt_rules; e = e->next) ++n;
    return n;
  }
  // Counts the driver's VSI list maps, which should come and go together with the firmware's
  // lists. A map shared by two rules counts once.
  std::size_t Maps() {
    std::size_t n = 0;
    NORL_LIST_ENTRY* head = &hw_.switch_info->vsi_list_map_head;
    for (NORL_LIST_ENTRY* e = head->next; e != head; e = e->next) ++n;
    return n;
  }
  std::vector<std::uint16_t> Opcodes() {
    std::vector<std::uint16_t> ops;
    for (const SeenCommand& c : dev().Commands()) ops.push_back(c.desc.opcode);
    return ops;
  }
  // Element types of the rule commands sent, in order.
  std::vector<std::uint16_t> ElementTypes() {
    // Resource commands such as 0x0208 and 0x0209 fall outside the opcode range and are skipped.
    // The type is the first little-endian 16-bit word of the buffer, so bytes 03 00 read as 3; a
    // command carrying several elements adds just the type of its first.
    std::vector<std::uint16_t> types;
    for (const SeenCommand& c : dev().Commands()) {
      if (c.desc.opcode >= 0x02A0 && c.desc.opcode <= 0x02A2 && c.buffer.size() >= 2) {
        types.push_back(static_cast<std::uint16_t>(c.buffer[0] | c.buffer[1] << 8));
      }
    }
    return types;
  }

  NORL_FLTR_LIST_ENTRY Mac(std::uint16_t handle, const std::uint8_t* mac = kMac,
                           std::uint16_t flag = NORL_FLTR_RX) {
    // The rest of the entry stays zero, including src and fwd_id. The driver fills those from the
    // handle or the port when the rule is added, so code that bypasses norl_add_rule has to set
    // them itself.
    NORL_FLTR_LIST_ENTRY e{};
    e.fltr_info.lkup_type = NORL_SW_LKUP_MAC;
    e.fltr_info.filt_act = NORL_FWD_TO_VSI;
    e.fltr_info.fw_act_flag = flag;
    // The source kind has to go with the direction: a received frame comes from the port, a
    // transmitted one from a VSI.
    e.fltr_info.src_id = flag == NORL_FLTR_RX ? NORL_SRC_ID_LPORT : NORL_SRC_ID_VSI;
    e.fltr_info.vsi_handle = handle;
    std::memcpy(e.fltr_info.l_data.mac.mac_addr, mac, 6);
    return e;
  }
  NORL_FLTR_LIST_ENTRY Vlan(std::uint16_t handle, std::uint16_t vlan) {
    NORL_FLTR_LIST_ENTRY e{};
    e.fltr_info.lkup_type = NORL_SW_LKUP_VLAN;
    e.fltr_info.filt_act = NORL_FWD_TO_VSI;
    e.fltr_info.fw_act_flag = NORL_FLTR_TX;
    // A VLAN filter needs a VSI source; ArgumentsAreCheckedBeforeAnythingIsSent changes this one
    // field and expects a refusal.
    e.fltr_info.src_id = NORL_SRC_ID_VSI;
    e.fltr_info.vsi_handle = handle;
    e.fltr_info.l_data.vlan.vlan_id = vlan;
    return e;
  }
  // The MAC filter path takes transmit filters with a VSI source.
  NORL_FLTR_LIST_ENTRY MacTx(std::uint16_t handle) { return Mac(handle, kMac, NORL_FLTR_TX); }
  NORL_STATUS AddMac(std::uint16_t handle) {
    // The entry is local, so the rule index written back into it is lost. Tests that need the
    // index call norl_add_rule with an entry of their own.
    NORL_FLTR_LIST_ENTRY e = Mac(handle);
    return norl_add_rule(&hw_, NORL_SW_LKUP_MAC, &e);
  }
  NORL_STATUS RemoveMac(std::uint16_t handle) {
    NORL_FLTR_LIST_ENTRY e = Mac(handle);
    return norl_remove_rule(&hw_, NORL_SW_LKUP_MAC, &e);
  }
  NORL_STATUS AddVlan(std::uint16_t handle, std::uint16_t vlan) {
    NORL_FLTR_LIST_ENTRY e = Vlan(handle, vlan);
    return norl_add_vlan_rule(&hw_, &e);
  }
  NORL_STATUS RemoveVlan(std::uint16_t handle, std::uint16_t vlan) {
    NORL_FLTR_LIST_ENTRY e = Vlan(handle, vlan);
    return norl_remove_rule(&hw_, NORL_SW_LKUP_VLAN, &e);
  }
  // The one kept rule of a recipe.
  NORL_RULE_ENTRY* Only(std::uint32_t id) {
    // A gtest ASSERT cannot be used in a function that returns a value, so a wrong count is
    // recorded here and turned into nullptr for the caller to check. The pointer returned is the
    // live entry: later adds and removes show through it until the rule itself is removed.
    EXPECT_EQ(Kept(id), 1u);
    if (Kept(id) != 1) return nullptr;
    return norl_rule_entry_of(Recipe(id).filt_rules.next);
  }
  std::vector<std::uint16_t> Members(std::uint16_t list) { return sw().list_members(list); }
  // The VSIs a frame to kMac arriving from the port reaches, ascending.
  std::vector<std::uint16_t> Receivers() {
    // The frame is built as a plain Ethernet header in 64 zeroed bytes: destination kMac, a source
    // address ending in 0x99 that no filter uses, and EtherType 0x0800.
    std::vector<std::uint8_t> frame(64, 0);
    std::memcpy(frame.data(), kMac, 6);
    frame[6] = 0x02;
    frame[11] = 0x99;
    frame[12] = 0x08;
    std::set<std::uint16_t> vsis;
    // The set sorts the numbers and folds several targets on one VSI into one, so the result
    // compares directly with Nums.
    for (const sim::NorlSwitchTarget& t : sw().ReceiveTargets(frame)) vsis.insert(t.vsi);
    return {vsis.begin(), vsis.end()};
  }
  std::vector<std::uint16_t> Nums(std::initializer_list<std::uint16_t> handles) {
    // Sorting is by firmware number, not by handle, because the firmware's numbers need not rise
    // with the handles.
    std::set<std::uint16_t> s;
    for (std::uint16_t h : handles) s.insert(Num(h));
    return {s.begin(), s.end()};
  }
};

NORL_MODEL_TEST(NorlRules, ASecondVsiTurnsTheRuleIntoAListRule) {
  NORL_FLTR_LIST_ENTRY first = Mac(1);
  ASSERT_EQ(norl_add_rule(&hw_, NORL_SW_LKUP_MAC, &first), NORL_SUCCESS);
  ASSERT_EQ(sw().rules().size(), 1u);
  // Copied by value, since the firmware's rule is rewritten below and its index must be compared
  // with the one from before.
  const sim::NorlSwitchRule fw_rule = sw().rules()[0];
  EXPECT_EQ(first.fltr_info.filt_rule_id, fw_rule.index) << "the firmware's index comes back";
  EXPECT_EQ(fw_rule.recipe, NORL_SW_LKUP_MAC);
  EXPECT_FALSE(fw_rule.transmit);
  EXPECT_EQ(fw_rule.source, hw_.port_info->virt_port);
  // The VSI number goes in from bit 4: number 5 would give 0x20000 | 0x50 = 0x20050.
  EXPECT_EQ(fw_rule.action, kActValid | static_cast<std::uint32_t>(Num(1)) << 4);
  ASSERT_GE(fw_rule.header.size(), 6u);
  EXPECT_EQ(std::memcmp(fw_rule.header.data(), kMac, 6), 0);
  NORL_RULE_ENTRY* m = Only(NORL_SW_LKUP_MAC);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->vsi_count, 1);
  // A MAC rule for a single VSI names the VSI directly and has no list map; the map appears with
  // the second VSI.
  EXPECT_EQ(m->vsi_list_info, nullptr);
  EXPECT_EQ(m->lg_act_idx, NORL_INVAL_LG_ACT_INDEX);
  EXPECT_EQ(m->sw_marker_id, NORL_INVAL_SW_MARKER_ID);
  EXPECT_EQ(m->counter_index, NORL_INVAL_COUNTER_ID);

  dev().ClearCommands();
  ASSERT_EQ(AddMac(2), NORL_SUCCESS);
  // A list resource, its members, then the rule rewritten in place.
  EXPECT_EQ(Opcodes(), (std::vector<std::uint16_t>{0x0208, 0x02A0, 0x02A1}));
  EXPECT_EQ(ElementTypes(), (std::vector<std::uint16_t>{NORL_SW_RULE_VSI_LIST_SET, NORL_SW_RULE_LKUP_RX}));
  ASSERT_EQ(sw().rules().size(), 1u);
  const std::vector<std::uint16_t> lists = sw().InUse(kListType);
  ASSERT_EQ(lists.size(), 1u);
  const std::uint16_t list = lists[0];
  EXPECT_EQ(sw().list_type(list), kListType);
  EXPECT_EQ(Members(list), Nums({1, 2}));
  // The index is unchanged because the rule is updated, not removed and added again, so the match
  // stays in force throughout.
  EXPECT_EQ(sw().rules()[0].index, fw_rule.index);
  // Same field as before, now holding a list number with the list bit set: list 6 would give
  // 0x20000 | 0x4000 | 0x60 = 0x24060.
  EXPECT_EQ(sw().rules()[0].action, kActValid | kActList | static_cast<std::uint32_t>(list) << 4);
  EXPECT_EQ(m->vsi_count, 2);
  EXPECT_EQ(m->fltr_info.filt_act, NORL_FWD_TO_VSI_LIST);
  EXPECT_EQ(m->fltr_info.fwd_id, list);
  ASSERT_NE(m->vsi_list_info, nullptr);
  EXPECT_EQ(m->vsi_list_info->vsi_list_id, list);
  // The driver's map is indexed by handle, whereas the firmware's member list above holds firmware
  // numbers.
  EXPECT_TRUE(norl_test_bit(m->vsi_list_info->vsi_map, 1));
  EXPECT_TRUE(norl_test_bit(m->vsi_list_info->vsi_map, 2));
  EXPECT_FALSE(norl_test_bit(m->vsi_list_info->vsi_map, 3));
  EXPECT_EQ(Receivers(), Nums({1, 2})) << "the switch delivers to both";

  // A third VSI joins the list with one set element.
  dev().ClearCommands();
  ASSERT_EQ(AddMac(3), NORL_SUCCESS);
  // The rule already names the list, so adding a member needs no rule update and no further
  // resource.
  EXPECT_EQ(Opcodes(), (std::vector<std::uint16_t>{0x02A1}));
  EXPECT_EQ(Members(list), Nums({1, 2, 3}));
  EXPECT_EQ(m->vsi_count, 3);
  EXPECT_EQ(sw().InUse(kListType).size(), 1u);
}

NORL_MODEL_TEST(NorlRules, TheSameVsiAgainIsRefusedAloneAndIgnoredInAList) {
  ASSERT_EQ(AddMac(1), NORL_SUCCESS);
  dev().ClearCommands();
  // With a single VSI a repeated add is reported as a duplicate. Once the rule has a list, the
  // same request below counts as success; callers therefore get two different answers for the same
  // repeat.
  EXPECT_EQ(AddMac(1), NORL_ERR_ALREADY_EXISTS);
  EXPECT_TRUE(dev().Commands().empty());
  ASSERT_EQ(AddMac(2), NORL_SUCCESS);
  dev().ClearCommands();
  EXPECT_EQ(AddMac(1), NORL_SUCCESS);
  EXPECT_TRUE(dev().Commands().empty());
  // The repeat must not raise the count: at 3 with two real members, later removals would misjudge
  // when the list has shrunk to one.
  EXPECT_EQ(Only(NORL_SW_LKUP_MAC)->vsi_count, 2);
}

NORL_MODEL_TEST(NorlRules, RemovingTheSecondVsiLeavesARuleForTheFirst) {
  ASSERT_EQ(AddMac(1), NORL_SUCCESS);
  ASSERT_EQ(AddMac(2), NORL_SUCCESS);
  const std::uint16_t list = sw().InUse(kListType).at(0);
  dev().ClearCommands();
  ASSERT_EQ(RemoveMac(2), NORL_SUCCESS);
  // Handle 2 then handle 1 leave the list, the rule goes back to VSI 1, the list is freed.
  EXPECT_EQ(Opcodes(), (std::vector<std::uint16_t>{0x02A1, 0x02A1, 0x02A1, 0x0209}));
  ASSERT_GE(dev().Commands().size(), 2u);
  EXPECT_EQ(dev().Commands()[0].buffer.at(0), NORL_SW_RULE_VSI_LIST_CLEAR);
  // Bytes 8 and 9 hold the first member's VSI number, low byte first. Checking them in both
  // commands fixes the order in which the two members leave.
  EXPECT_EQ(dev().Commands()[0].buffer.at(8) | dev().Commands()[0].buffer.at(9) << 8, Num(2));
  EXPECT_EQ(dev().Commands()[1].buffer.at(8) | dev().Commands()[1].buffer.at(9) << 8, Num(1));
  ASSERT_EQ(sw().rules().size(), 1u);
  EXPECT_EQ(sw().rules()[0].action, kActValid | static_cast<std::uint32_t>(Num(1)) << 4);
  EXPECT_TRUE(sw().InUse(kListType).empty()) << "list " << list << " back in the pool";
  NORL_RULE_ENTRY* m = Only(NORL_SW_LKUP_MAC);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->vsi_count, 1);
  EXPECT_EQ(m->vsi_list_info, nullptr);
  EXPECT_EQ(m->fltr_info.filt_act, NORL_FWD_TO_VSI);
  // Both the firmware number and the handle must be set back to VSI 1: the entry last named a
  // list, and a later add or remove has to recognise the remaining VSI.
  EXPECT_EQ(m->fltr_info.fwd_id, Num(1));
  EXPECT_EQ(m->fltr_info.vsi_handle, 1);
  // The driver's map goes with the firmware list; a map left behind would describe a list number
  // already back in the pool.
  EXPECT_EQ(Maps(), 0u);
  EXPECT_EQ(Receivers(), Nums({1}));

  // The rule now belongs to VSI 1 alone: VSI 2 has nothing left to remove.
  EXPECT_EQ(RemoveMac(2), NORL_ERR_DOES_NOT_EXIST);
  EXPECT_EQ(sw().rules().size(), 1u);
  ASSERT_EQ(RemoveMac(1), NORL_SUCCESS);
  EXPECT_TRUE(sw().rules().empty());
  EXPECT_EQ(Kept(NORL_SW_LKUP_MAC), 0u);
  // Removing twice is reported, not ignored, and leaves no entry behind.
  EXPECT_EQ(RemoveMac(1), NORL_ERR_DOES_NOT_EXIST);
}

NORL_MODEL_TEST(NorlRules, ThreeMembersShrinkToTwoWithoutLeavingTheList) {
  // Three members are the smallest case in which a removal keeps the list: one VSI left turns a
  // MAC rule back into a direct one, two do not.
  for (std::uint16_t h : {1, 2, 3}) ASSERT_EQ(AddMac(h), NORL_SUCCESS);
  const std::uint16_t list = sw().InUse(kListType).at(0);
  ASSERT_EQ(RemoveMac(1), NORL_SUCCESS);
  EXPECT_EQ(Members(list), Nums({2, 3}));
  NORL_RULE_ENTRY* m = Only(NORL_SW_LKUP_MAC);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->vsi_count, 2);
  EXPECT_EQ(m->fltr_info.filt_act, NORL_FWD_TO_VSI_LIST);
  // The map bit has to be cleared along with the firmware's member, otherwise handle 1 would still
  // look like a member when the next removal picks the VSI that stays.
  EXPECT_FALSE(norl_test_bit(m->vsi_list_info->vsi_map, 1));
  // Removing 2 leaves VSI 3 (the lowest member left) as the rule's target.
  ASSERT_EQ(RemoveMac(2), NORL_SUCCESS);
  EXPECT_EQ(sw().rules().at(0).action, kActValid | static_cast<std::uint32_t>(Num(3)) << 4);
  EXPECT_EQ(m->fltr_info.vsi_handle, 3);
  EXPECT_TRUE(sw().InUse(kListType).empty());
}

NORL_MODEL_TEST(NorlRules, SourcesFollowTheDirection) {
  NORL_FLTR_LIST_ENTRY tx = Mac(2, kGroupMac, NORL_FLTR_TX);
  ASSERT_EQ(norl_add_rule(&hw_, NORL_SW_LKUP_MAC, &tx), NORL_SUCCESS);
  EXPECT_EQ(tx.fltr_info.src, Num(2));
  NORL_FLTR_LIST_ENTRY rx = Mac(2, kGroupMac, NORL_FLTR_RX);
  // A deliberately wrong source, so the check below proves the driver overwrites what the caller
  // put there.
  rx.fltr_info.src = 0x3FF;
  ASSERT_EQ(norl_add_rule(&hw_, NORL_SW_LKUP_MAC, &rx), NORL_SUCCESS);
  EXPECT_EQ(rx.fltr_info.src, hw_.port_info->virt_port);
  // Same match, other direction: two rules.
  ASSERT_EQ(sw().rules().size(), 2u);
  // Looked up by the index the add wrote back, so the test does not depend on the order in which
  // the firmware lists its two rules.
  const auto tx_rule = sw().rule(tx.fltr_info.filt_rule_id);
  ASSERT_TRUE(tx_rule.has_value());
  EXPECT_TRUE(tx_rule->transmit);
  EXPECT_EQ(tx_rule->source, Num(2));
  // A multicast transmit rule loops back and reaches the LAN in single-port mode.
  EXPECT_EQ(tx_rule->action, kActValid | NORL_SINGLE_ACT_LB_ENABLE | NORL_SINGLE_ACT_LAN_ENABLE |
                                 static_cast<std::uint32_t>(Num(2)) << 4);
  // Direction is part of the match on the driver's side too; otherwise the second add would have
  // been taken for a repeat by VSI 2.
  EXPECT_EQ(Kept(NORL_SW_LKUP_MAC), 2u);
}

NORL_MODEL_TEST(NorlRules, ArgumentsAreCheckedBeforeAnythingIsSent) {
  NORL_FLTR_LIST_ENTRY bad = Mac(4);  // no VSI under handle 4
  EXPECT_EQ(norl_add_rule(&hw_, NORL_SW_LKUP_MAC, &bad), NORL_ERR_PARAM);
  EXPECT_EQ(norl_remove_rule(&hw_, NORL_SW_LKUP_MAC, &bad), NORL_ERR_PARAM);
  NORL_FLTR_LIST_ENTRY beyond = Mac(768);
  EXPECT_EQ(norl_add_rule(&hw_, NORL_SW_LKUP_MAC, &beyond), NORL_ERR_PARAM);
  NORL_FLTR_LIST_ENTRY vlan = Vlan(1, 4096);
  EXPECT_EQ(norl_add_vlan_rule(&hw_, &vlan), NORL_ERR_PARAM);
  // VLAN ids have 12 bits, so 4096 is the first value out of range and 4095 the last inside it.
  // Using 4095 here leaves the source kind as the one reason for refusal.
  vlan = Vlan(1, 4095);
  vlan.fltr_info.src_id = NORL_SRC_ID_LPORT;
  EXPECT_EQ(norl_add_vlan_rule(&hw_, &vlan), NORL_ERR_PARAM);
  const std::uint16_t handles[2] = {1, 4};
  // Three refusals in a row: a count of 0, a count of 2 that brings in handle 4 with no VSI behind
  // it, and the remove opcode 0x02A2, which is no way to write a list.
  EXPECT_EQ(norl_write_vsi_list(&hw_, handles, 0, 1, false, 0x02A0, NORL_SW_LKUP_MAC), NORL_ERR_PARAM);
  EXPECT_EQ(norl_write_vsi_list(&hw_, handles, 2, 1, false, 0x02A0, NORL_SW_LKUP_MAC), NORL_ERR_PARAM);
  EXPECT_EQ(norl_write_vsi_list(&hw_, handles, 1, 1, false, 0x02A2, NORL_SW_LKUP_MAC), NORL_ERR_PARAM);
  std::uint16_t list = 0;
  // These lookup types have no kind of VSI list, so neither writing nor allocating one may
  // succeed, even with a valid handle and opcode.
  for (const std::uint32_t none : {NORL_SW_LKUP_DFLT, std::uint32_t{6}, std::uint32_t{7}, NORL_SW_LKUP_DFLT_PORT}) {
    EXPECT_EQ(norl_write_vsi_list(&hw_, handles, 1, 1, false, 0x02A0, none), NORL_ERR_PARAM) << none;
    EXPECT_EQ(norl_alloc_free_vsi_list_res(&hw_, &list, none, 0x0208), NORL_ERR_PARAM) << none;
  }
  EXPECT_EQ(RemoveMac(1), NORL_ERR_DOES_NOT_EXIST);
  // One check covers every call above: each refusal has to come before the admin queue is touched,
  // including the removal of a rule that was not kept.
  EXPECT_TRUE(dev().Commands().empty());
}

// Lists of lookup types 0-3, 8, 9 and 11 are of type 3 with set/clear
// elements 3/4; VLAN lists are of type 4 with elements 5/6.
NORL_MODEL_TEST(NorlRules, ListKindsFollowTheLookupType) {
  const std::uint16_t handles[1] = {2};
  for (const std::uint32_t lkup : {0u, 1u, 2u, 3u, 8u, 9u, 11u, 4u}) {
    SCOPED_TRACE(lkup);
    dev().ClearCommands();
    std::uint16_t list = 0xFFFF;
    ASSERT_EQ(norl_make_vsi_list(&hw_, handles, 1, &list, lkup), NORL_SUCCESS);
    const bool vlan = lkup == NORL_SW_LKUP_VLAN;
    EXPECT_EQ(sw().list_type(list), vlan ? kVlanListType : kListType);
    EXPECT_EQ(Members(list), Nums({2}));
    // The log was cleared at the top of the loop, so this sees the one set element sent while
    // making the list.
    EXPECT_EQ(ElementTypes(), (std::vector<std::uint16_t>{static_cast<std::uint16_t>(vlan ? 5 : 3)}));
    // With the remove flag set, the same function takes members out. The list is then empty but
    // still allocated, and dropping it is a separate step.
    ASSERT_EQ(norl_write_vsi_list(&hw_, handles, 1, list, true, 0x02A1, lkup), NORL_SUCCESS);
    EXPECT_TRUE(Members(list).empty());
    ASSERT_EQ(norl_drop_vsi_list(&hw_, list, lkup), NORL_SUCCESS);
    // The model gives type 0 for a list that is no longer allocated, which shows the resource
    // itself went back and not just its members.
    EXPECT_EQ(sw().list_type(list), 0);
  }
}

NORL_MODEL_TEST(NorlRules, TheLastVsiOfAVlanRuleTakesListAndRule) {
  ASSERT_EQ(AddVlan(1, 100), NORL_SUCCESS);
  ASSERT_EQ(sw().rules().size(), 1u);
  const std::vector<std::uint16_t> lists = sw().InUse(kVlanListType);
  ASSERT_EQ(lists.size(), 1u);
  const std::uint16_t list = lists[0];
  EXPECT_EQ(sw().list_type(list), kVlanListType);
  // Unlike a MAC rule, a VLAN rule gets a list for its very first VSI.
  EXPECT_EQ(Members(list), Nums({1}));
  const sim::NorlSwitchRule r = sw().rules()[0];
  EXPECT_EQ(r.recipe, NORL_SW_LKUP_VLAN);
  EXPECT_EQ(r.source, Num(1));
  EXPECT_EQ(r.action, kActList | kActPrune | NORL_SINGLE_ACT_LAN_ENABLE | static_cast<std::uint32_t>(list) << 4);
  NORL_RULE_ENTRY* v = Only(NORL_SW_LKUP_VLAN);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->vsi_count, 1);
  ASSERT_NE(v->vsi_list_info, nullptr);
  // ref_cnt counts the rules that use the list, while vsi_count counts the VSIs of one rule. Both
  // are 1 here, but they move independently.
  EXPECT_EQ(v->vsi_list_info->ref_cnt, 1);

  ASSERT_EQ(AddVlan(3, 100), NORL_SUCCESS);
  // This rule is the list's sole user, so VSI 3 can join in place. A list shared with another VLAN
  // rule must be left alone, as VlanRulesOfOneVsiShareItsList shows.
  EXPECT_EQ(Members(list), Nums({1, 3}));
  EXPECT_EQ(v->vsi_count, 2);
  ASSERT_EQ(RemoveVlan(1, 100), NORL_SUCCESS);
  EXPECT_EQ(Members(list), Nums({3})) << "a VLAN rule keeps its list with one member";
  EXPECT_EQ(sw().rules().size(), 1u);
  EXPECT_EQ(v->vsi_count, 1);
  ASSERT_EQ(RemoveVlan(3, 100), NORL_SUCCESS);
  EXPECT_TRUE(sw().rules().empty());
  EXPECT_TRUE(sw().InUse(kVlanListType).empty());
  EXPECT_EQ(Kept(NORL_SW_LKUP_VLAN), 0u);
  EXPECT_EQ(Maps(), 0u);
}

NORL_MODEL_TEST(NorlRules, VlanRulesOfOneVsiShareItsList) {
  ASSERT_EQ(AddVlan(1, 100), NORL_SUCCESS);
  ASSERT_EQ(AddVlan(1, 200), NORL_SUCCESS);
  ASSERT_EQ(sw().rules().size(), 2u);
  ASSERT_EQ(sw().InUse(kVlanListType).size(), 1u) << "the second VLAN rule reuses the list";
  const std::uint16_t shared = sw().InUse(kVlanListType)[0];
  // The action names the list and not the VLAN, so two rules on one list have identical actions
  // and differ in their match alone.
  EXPECT_EQ(sw().rules()[0].action, sw().rules()[1].action);
  ASSERT_EQ(Maps(), 1u);
  NORL_VSI_LIST_MAP* map = norl_vsi_list_map_of(hw_.switch_info->vsi_list_map_head.next);
  // Two rules use the list although it has one member; the count is what stops the first removal
  // from freeing it.
  EXPECT_EQ(map->ref_cnt, 2);

  // VSI 2 joins VLAN 200 only: that rule moves to a new list of both.
  NORL_FLTR_LIST_ENTRY join = Vlan(2, 200);
  ASSERT_EQ(norl_add_vlan_rule(&hw_, &join), NORL_SUCCESS);
  const std::vector<std::uint16_t> lists = sw().InUse(kVlanListType);
  ASSERT_EQ(lists.size(), 2u);
  // Picks whichever list is not the old one, so the order in which the firmware reports them does
  // not matter.
  const std::uint16_t both = lists[0] == shared ? lists[1] : lists[0];
  // Adding VSI 2 to the shared list would have let it into VLAN 100 as well, so the old list must
  // still hold VSI 1 alone.
  EXPECT_EQ(Members(shared), Nums({1}));
  EXPECT_EQ(Members(both), Nums({1, 2}));
  // The map pointer is still good here because the VLAN 100 rule keeps the old list alive with one
  // user.
  EXPECT_EQ(map->ref_cnt, 1);
  // A lookup goes by match and direction, so a freshly built filter finds the kept rule even
  // though its own target is unset.
  NORL_FLTR_INFO probe = Vlan(1, 200).fltr_info;
  NORL_RULE_ENTRY* v200 = norl_lookup_rule(&hw_, NORL_SW_LKUP_VLAN, &probe);
  ASSERT_NE(v200, nullptr);
  EXPECT_EQ(v200->fltr_info.fwd_id, both);
  EXPECT_EQ(v200->vsi_count, 2);
  const auto fw200 = sw().rule(v200->fltr_info.filt_rule_id);
  ASSERT_TRUE(fw200.has_value());
  // Shifts the target field down and keeps its ten bits: an action holding list 6 has 0x60 there
  // and yields 6.
  EXPECT_EQ((fw200->action >> 4) & 0x3FF, both);
  // Joining again gives the list path's answer: nothing changes.
  EXPECT_EQ(norl_add_vlan_rule(&hw_, &join), NORL_SUCCESS);
  EXPECT_EQ(Members(both), Nums({1, 2}));

  // VLAN 100 for VSI 1 now uses the old list alone: removing it frees both.
  ASSERT_EQ(RemoveVlan(1, 100), NORL_SUCCESS);
  // The list made for VLAN 200 is untouched; only the one whose last user went is released.
  EXPECT_EQ(sw().InUse(kVlanListType), (std::vector<std::uint16_t>{both}));
  EXPECT_EQ(sw().rules().size(), 1u);
}

NORL_MODEL_TEST(NorlRules, ASharedVlanListLosesOneUserPerRemovedRule) {
  ASSERT_EQ(AddVlan(2, 100), NORL_SUCCESS);
  ASSERT_EQ(AddVlan(2, 200), NORL_SUCCESS);
  const std::uint16_t shared = sw().InUse(kVlanListType).at(0);
  NORL_VSI_LIST_MAP* map = norl_vsi_list_map_of(hw_.switch_info->vsi_list_map_head.next);
  ASSERT_EQ(map->ref_cnt, 2);
  // VSI 3 has no part in VLAN 100: VSI 2's rule stays.
  EXPECT_EQ(RemoveVlan(3, 100), NORL_ERR_DOES_NOT_EXIST);
  EXPECT_EQ(map->ref_cnt, 2);
  EXPECT_EQ(sw().rules().size(), 2u);
  ASSERT_EQ(RemoveVlan(2, 100), NORL_SUCCESS);
  // Read before the second removal, which frees the map this pointer refers to.
  EXPECT_EQ(map->ref_cnt, 1);
  EXPECT_EQ(sw().rules().size(), 1u);
  EXPECT_EQ(Members(shared), Nums({2})) << "the other rule still uses the list";
  ASSERT_EQ(RemoveVlan(2, 200), NORL_SUCCESS);
  EXPECT_TRUE(sw().rules().empty());
  EXPECT_TRUE(sw().InUse(kVlanListType).empty());
}

NORL_MODEL_TEST(NorlRules, QueueActionsDoNotMixWithVsiActions) {
  NORL_FLTR_LIST_ENTRY to_vsi{};
  to_vsi.fltr_info.lkup_type = NORL_SW_LKUP_ETHERTYPE;
  to_vsi.fltr_info.filt_act = NORL_FWD_TO_VSI;
  to_vsi.fltr_info.fw_act_flag = NORL_FLTR_RX;
  to_vsi.fltr_info.vsi_handle = 1;
  to_vsi.fltr_info.l_data.ethertype_mac.ethertype = 0x88CC;
  ASSERT_EQ(norl_add_rule(&hw_, NORL_SW_LKUP_ETHERTYPE, &to_vsi), NORL_SUCCESS);
  NORL_FLTR_LIST_ENTRY to_q = to_vsi;
  to_q.fltr_info.filt_act = NORL_FWD_TO_Q;
  to_q.fltr_info.fwd_id = 12;
  to_q.fltr_info.vsi_handle = 2;
  dev().ClearCommands();
  // The match is already taken by a rule for VSI 1, and a queue target cannot be a member of a VSI
  // list, so the two cannot be merged.
  EXPECT_EQ(norl_add_rule(&hw_, NORL_SW_LKUP_ETHERTYPE, &to_q), NORL_ERR_NOT_IMPL);
  to_q.fltr_info.filt_act = NORL_FWD_TO_QGRP;
  to_q.fltr_info.qgrp_size = 4;
  EXPECT_EQ(norl_add_rule(&hw_, NORL_SW_LKUP_ETHERTYPE, &to_q), NORL_ERR_NOT_IMPL);
  EXPECT_TRUE(dev().Commands().empty());
  // A rule forwarding to a queue takes no VSI either.
  NORL_FLTR_LIST_ENTRY qrule = to_vsi;
  qrule.fltr_info.l_data.ethertype_mac.ethertype = 0x0806;
  qrule.fltr_info.filt_act = NORL_FWD_TO_Q;
  qrule.fltr_info.fwd_id = 5;
  ASSERT_EQ(norl_add_rule(&hw_, NORL_SW_LKUP_ETHERTYPE, &qrule), NORL_SUCCESS);
  // Queue 5 shifted to bit 4 is 0x50, and the 1 in the low bits marks a queue action: 0x51. The
  // list and valid bits used for VSI targets are absent.
  EXPECT_EQ(sw().rule(qrule.fltr_info.filt_rule_id)->action, 0x51u);
  NORL_FLTR_LIST_ENTRY join = qrule;
  join.fltr_info.filt_act = NORL_FWD_TO_VSI;
  join.fltr_info.vsi_handle = 2;
  EXPECT_EQ(norl_add_rule(&hw_, NORL_SW_LKUP_ETHERTYPE, &join), NORL_ERR_NOT_IMPL);
  EXPECT_EQ(sw().rules().size(), 2u);
}

NORL_MODEL_TEST(NorlRules, AFailedCreateKeepsNoEntry) {
  // Another agent's rule with the same match: the firmware refuses ours.
  NORL_FLTR_INFO theirs = Mac(2).fltr_info;
  // The element builder is called directly here, so the source and target that norl_add_rule would
  // work out are filled in by hand.
  theirs.src = hw_.port_info->virt_port;
  theirs.fwd_id = Num(2);
  std::uint8_t element[NORL_SW_RULE_RX_TX_ETH_HDR_SIZE] = {};
  norl_build_rule_element(&hw_, &theirs, element, NORL_AQC_OPC_ADD_SW_RULES);
  // Sent straight to the firmware, so the driver keeps no entry for it and cannot see the clash
  // until its own add is refused.
  ASSERT_EQ(norl_aq_sw_rules(&hw_, element, sizeof(element), 1, NORL_AQC_OPC_ADD_SW_RULES, nullptr), NORL_SUCCESS);
  EXPECT_EQ(AddMac(1), NORL_ERR_AQ_ERROR);
  // An entry left after a failed add would make a retry look like a duplicate, although no rule
  // for VSI 1 exists in the firmware.
  EXPECT_EQ(Kept(NORL_SW_LKUP_MAC), 0u);
  EXPECT_EQ(sw().rules().size(), 1u);
  // Once theirs is gone, ours goes in.
  std::uint8_t remove[NORL_SW_RULE_RX_TX_NO_HDR_SIZE] = {};
  // After the add, these two bytes of the element identify the rule in the firmware; the removal
  // element needs nothing else from it.
  remove[12] = element[12];
  remove[13] = element[13];
  ASSERT_EQ(norl_aq_sw_rules(&hw_, remove, sizeof(remove), 1, NORL_AQC_OPC_REMOVE_SW_RULES, nullptr), NORL_SUCCESS);
  ASSERT_EQ(AddMac(1), NORL_SUCCESS);
  EXPECT_EQ(Kept(NORL_SW_LKUP_MAC), 1u);
}

// ---- large actions ----

NORL_MODEL_TEST(NorlRules, AMarkerGoesIntoALargeActionTheRulePointsAt) {
  NORL_FLTR_INFO f = MacTx(1).fltr_info;
  ASSERT_EQ(norl_add_mac_with_marker(&hw_, &f, 0x1234), NORL_SUCCESS);
  NORL_RULE_ENTRY* m = Only(NORL_SW_LKUP_MAC);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->sw_marker_id, 0x1234);
  ASSERT_NE(m->lg_act_idx, NORL_INVAL_LG_ACT_INDEX);
  const auto acts = sw().large_action(m->lg_act_idx);
  ASSERT_TRUE(acts.has_value());
  // Three words: the forward with the VSI number from bit 3 (number 5 gives 0x10028), a fixed
  // word, and the marker from bit 3. For 0x1234 that is 0x91A0, so the last word is 0x3891A5.
  EXPECT_EQ(*acts, (std::vector<std::uint32_t>{0x10000u | static_cast<std::uint32_t>(Num(1)) << 3, 0xDu,
                                                0x380005u + 0x1234u * 8}));
  const auto r = sw().rule(m->fltr_info.filt_rule_id);
  ASSERT_TRUE(r.has_value());
  // The rule no longer names the VSI. The low value 2 marks a pointer to a large action and the
  // index follows from bit 4, so index 3 gives 0x32.
  EXPECT_EQ(r->action, 2u | static_cast<std::uint32_t>(m->lg_act_idx) << 4);
  EXPECT_EQ(sw().rules().size(), 1u);

  // The same marker again: the rule is kept, nothing new is allocated.
  f = MacTx(1).fltr_info;
  EXPECT_EQ(norl_add_mac_with_marker(&hw_, &f, 0x1234), NORL_ERR_ALREADY_EXISTS);
  EXPECT_EQ(sw().rules().size(), 1u);
  // A second VSI: the list is made and the marker's forward names it.
  NORL_FLTR_LIST_ENTRY second = MacTx(2);
  ASSERT_EQ(norl_add_rule(&hw_, NORL_SW_LKUP_MAC, &second), NORL_SUCCESS);
  const std::uint16_t list = sw().InUse(kListType).at(0);
  const auto after = sw().large_action(m->lg_act_idx);
  ASSERT_TRUE(after.has_value());
  // Bit 0x2000 says the forward names a list: list 6 gives 0x10000 | 0x2000 | 0x30 = 0x12030. The
  // marker word must survive this rewrite.
  EXPECT_EQ(after->at(0), 0x10000u | 0x2000u | static_cast<std::uint32_t>(list) << 3);
  EXPECT_EQ(after->at(2), 0x380005u + 0x1234u * 8);
  // The rule still points at the same large action; had it been pointed at the list directly, the
  // marker would be lost.
  EXPECT_EQ(sw().rule(m->fltr_info.filt_rule_id)->action, 2u | static_cast<std::uint32_t>(m->lg_act_idx) << 4);
  // A counter cannot join a marker.
  f = MacTx(1).fltr_info;
  EXPECT_EQ(norl_add_mac_with_counter(&hw_, &f), NORL_ERR_PARAM);
}

NORL_MODEL_TEST(NorlRules, ACounterGoesIntoATwoActionLargeAction) {
  NORL_FLTR_INFO f = MacTx(2).fltr_info;
  ASSERT_EQ(norl_add_mac_with_counter(&hw_, &f), NORL_SUCCESS);
  NORL_RULE_ENTRY* m = Only(NORL_SW_LKUP_MAC);
  ASSERT_NE(m, nullptr);
  ASSERT_NE(m->counter_index, NORL_INVAL_COUNTER_ID);
  // The counter and the large action are separate resources in separate pools, and each pool must
  // hold exactly the one number the kept rule records.
  EXPECT_EQ(sw().InUse(1), (std::vector<std::uint16_t>{m->counter_index}));
  EXPECT_EQ(sw().InUse(11), (std::vector<std::uint16_t>{m->lg_act_idx}));
  const auto acts = sw().large_action(m->lg_act_idx);
  ASSERT_TRUE(acts.has_value());
  // Two words suffice: the forward, then the counter from bit 3 with 7 in the low bits, so counter
  // 2 gives 2 * 8 + 7 = 23.
  EXPECT_EQ(*acts, (std::vector<std::uint32_t>{0x10000u | static_cast<std::uint32_t>(Num(2)) << 3,
                                                static_cast<std::uint32_t>(m->counter_index) * 8 + 7}));
  f = MacTx(2).fltr_info;
  EXPECT_EQ(norl_add_mac_with_counter(&hw_, &f), NORL_ERR_ALREADY_EXISTS);
  // A marker on a rule that has a counter: refused, and the rule (not added
  // by this call) stays.
  f = MacTx(2).fltr_info;
  EXPECT_EQ(norl_add_mac_with_marker(&hw_, &f, 7), NORL_ERR_PARAM);
  EXPECT_EQ(sw().rules().size(), 1u);
  EXPECT_EQ(m->sw_marker_id, NORL_INVAL_SW_MARKER_ID);
}

NORL_MODEL_TEST(NorlRules, ARuleAddedForALargeActionGoesWhenTheActionFails) {
  // No large action can be had: the rule this call added is removed again.
  Knob no_actions;
  // Adding a rule uses opcode 0x02A0, so the rule itself still goes in and the failure comes
  // afterwards, at the allocation. That is the path which has to undo the add.
  no_actions.opcode = 0x0208;
  no_actions.return_code = 16;
  dev().AddKnob(no_actions);
  NORL_FLTR_INFO f = MacTx(1).fltr_info;
  EXPECT_NE(norl_add_mac_with_marker(&hw_, &f, 9), NORL_SUCCESS);
  EXPECT_TRUE(sw().rules().empty());
  EXPECT_EQ(Kept(NORL_SW_LKUP_MAC), 0u);
  f = MacTx(1).fltr_info;
  // The knob is still in place, so the counter path meets the same failure and has to undo its
  // rule in the same way.
  EXPECT_NE(norl_add_mac_with_counter(&hw_, &f), NORL_SUCCESS);
  EXPECT_TRUE(sw().rules().empty());
  EXPECT_EQ(Kept(NORL_SW_LKUP_MAC), 0u);
  dev().ClearKnobs();
  // A rule that was there before stays when the action fails.
  NORL_FLTR_LIST_ENTRY before = MacTx(1);
  ASSERT_EQ(norl_add_rule(&hw_, NORL_SW_LKUP_MAC, &before), NORL_SUCCESS);
  dev().AddKnob(no_actions);
  f = MacTx(1).fltr_info;
  EXPECT_NE(norl_add_mac_with_marker(&hw_, &f, 9), NORL_SUCCESS);
  // Undoing must be limited to what the call itself added; removing this rule would drop a filter
  // that was working before.
  EXPECT_EQ(sw().rules().size(), 1u);
}

NORL_MODEL_TEST(NorlRules, LargeActionsAreForMacForwardToVsiFiltersOnly) {
  NORL_FLTR_INFO f = MacTx(1).fltr_info;
  // Each case changes one thing in an otherwise valid filter: the lookup type, the action, the
  // marker value, then the handle.
  f.lkup_type = NORL_SW_LKUP_MAC_VLAN;
  EXPECT_EQ(norl_add_mac_with_marker(&hw_, &f, 1), NORL_ERR_PARAM);
  EXPECT_EQ(norl_add_mac_with_counter(&hw_, &f), NORL_ERR_PARAM);
  f = MacTx(1).fltr_info;
  f.filt_act = NORL_FWD_TO_Q;
  EXPECT_EQ(norl_add_mac_with_marker(&hw_, &f, 1), NORL_ERR_PARAM);
  f = MacTx(1).fltr_info;
  // The value that stands for no marker cannot be used as one, since the kept rule would then look
  // as if it had none.
  EXPECT_EQ(norl_add_mac_with_marker(&hw_, &f, NORL_INVAL_SW_MARKER_ID), NORL_ERR_PARAM);
  f = MacTx(5).fltr_info;
  EXPECT_EQ(norl_add_mac_with_counter(&hw_, &f), NORL_ERR_PARAM);
  EXPECT_TRUE(dev().Commands().empty());
  // The action setters take MAC rules only.
  NORL_FLTR_LIST_ENTRY v = Vlan(1, 5);
  ASSERT_EQ(norl_add_vlan_rule(&hw_, &v), NORL_SUCCESS);
  // The VLAN rule's own commands are cleared, so the final check covers the two setters alone.
  dev().ClearCommands();
  EXPECT_EQ(norl_set_marker_action(&hw_, Only(NORL_SW_LKUP_VLAN), 1, 0), NORL_ERR_PARAM);
  EXPECT_EQ(norl_set_counter_action(&hw_, Only(NORL_SW_LKUP_VLAN), 1, 0), NORL_ERR_PARAM);
  EXPECT_TRUE(dev().Commands().empty());
}

// ---- bookkeeping cases decided before any command ----

// Kept rules placed by hand on a switch record with borrowed VSI records.
class NorlRuleBook : public ::testing::Test {
 protected:
  // No device is opened here. The cases have to be settled from the driver's records, which makes
  // it possible to place states that ordinary adds would not produce.
  void SetUp() override {
    ASSERT_EQ(norl_init_fltr_mgmt_struct(&hw_), NORL_SUCCESS);
    for (std::uint16_t h = 0; h < 4; ++h) {
      // Handle h gets firmware number 100 + h, so handle 3 is 103 and a mix-up of handle and
      // number shows at once. The contexts are members of the fixture, and hw_ just points at
      // them.
      ctx_[h].vsi_num = static_cast<std::uint16_t>(100 + h);
      norl_store_vsi_ctx(&hw_, h, &ctx_[h]);
    }
  }
  void TearDown() override {
    // Entries placed by Kept are not freed by the tests: once linked into a recipe they belong to
    // the switch record and go with it.
    norl_cleanup_fltr_mgmt_struct(&hw_);
    (void)norl_forget_all_vsi_ctx(&hw_);
  }
  NORL_RULE_ENTRY* Kept(std::uint32_t recipe, const NORL_FLTR_INFO& f, std::uint16_t vsi_count,
                        NORL_VSI_LIST_MAP* map) {
    auto* m = static_cast<NORL_RULE_ENTRY*>(norl_malloc(sizeof(NORL_RULE_ENTRY)));
    m->fltr_info = f;
    m->vsi_count = vsi_count;
    m->vsi_list_info = map;
    // Marks the rule as having no large action, marker or counter, the same values a plain added
    // rule carries.
    m->lg_act_idx = NORL_INVAL_LG_ACT_INDEX;
    m->sw_marker_id = NORL_INVAL_SW_MARKER_ID;
    m->counter_index = NORL_INVAL_COUNTER_ID;
    // Nothing checks that the recipe agrees with the filter's lookup type or that vsi_count agrees
    // with the map, so a test can place inconsistent rules on purpose.
    norl_list_add_tail(&m->list_entry, &hw_.switch_info->recp_list[recipe].filt_rules);
    return m;
  }
  NORL_VSI_LIST_MAP* Map(std::initializer_list<std::uint16_t> handles, std::uint16_t id) {
    std::vector<std::uint16_t> v(handles);
    // Makes the driver's map alone. The list id is whatever the test picks, and no firmware list
    // stands behind it.
    return norl_new_vsi_list_map(&hw_, v.data(), static_cast<std::uint16_t>(v.size()), id);
  }
  static NORL_FLTR_INFO Filter(std::uint32_t lkup, std::uint32_t act, std::uint16_t fwd, std::uint8_t tag) {
    NORL_FLTR_INFO f{};
    f.lkup_type = lkup;
    f.filt_act = act;
    f.fw_act_flag = NORL_FLTR_TX;
    f.src_id = NORL_SRC_ID_VSI;
    f.fwd_id = fwd;
    // The tag goes into the first match byte, so filters with different tags count as different
    // rules and equal tags make them match.
    f.l_data.raw[0] = tag;
    return f;
  }
  NORL_HW hw_{};
  NORL_VSI_CTX ctx_[4]{};
};

TEST_F(NorlRuleBook, LookupsCompareAllMatchBytesDirectionAndForFwdTheTarget) {
  // The target 0x1402 has bits above the ten-bit number: 0x1402 & 0x3FF is 2, the value the first
  // probe uses.
  NORL_FLTR_INFO f = Filter(NORL_SW_LKUP_MAC_VLAN, NORL_FWD_TO_VSI, 0x1402, 1);
  f.l_data.mac_vlan.vlan_id = 7;
  NORL_RULE_ENTRY* m = Kept(NORL_SW_LKUP_MAC_VLAN, f, 1, nullptr);
  NORL_FLTR_INFO probe = f;
  probe.fwd_id = 0x0002;  // bits above 9 are not compared
  probe.vsi_handle = 3;
  EXPECT_EQ(norl_lookup_rule(&hw_, NORL_SW_LKUP_MAC_VLAN, &probe), m);
  EXPECT_EQ(norl_lookup_rule_by_fwd(&hw_, NORL_SW_LKUP_MAC_VLAN, &probe), m);
  // 3 differs from 2 within the ten bits, so the lookup by target fails while the plain one, which
  // ignores the target, still finds the rule.
  probe.fwd_id = 3;
  EXPECT_EQ(norl_lookup_rule(&hw_, NORL_SW_LKUP_MAC_VLAN, &probe), m);
  EXPECT_EQ(norl_lookup_rule_by_fwd(&hw_, NORL_SW_LKUP_MAC_VLAN, &probe), nullptr);
  probe = f;
  probe.l_data.mac_vlan.vlan_id = 8;  // the last two of the eight bytes
  EXPECT_EQ(norl_lookup_rule(&hw_, NORL_SW_LKUP_MAC_VLAN, &probe), nullptr);
  probe = f;
  probe.fw_act_flag = NORL_FLTR_RX;
  EXPECT_EQ(norl_lookup_rule(&hw_, NORL_SW_LKUP_MAC_VLAN, &probe), nullptr);
  EXPECT_EQ(norl_lookup_rule(&hw_, NORL_SW_LKUP_MAC, &f), nullptr) << "another recipe's list";
  // An out-of-range recipe gives no match instead of indexing past the end of the recipe table.
  EXPECT_EQ(norl_lookup_rule(&hw_, NORL_MAX_NUM_RECIPES, &f), nullptr);
}

TEST_F(NorlRuleBook, VsiListLookupTakesOnlySingleVsiRulesUnlessAdvanced) {
  NORL_VSI_LIST_MAP* two = Map({1, 2}, 11);
  NORL_VSI_LIST_MAP* one = Map({2}, 12);
  // VSI 2 is in both lists, but the first rule placed has two VSIs. The lookup has to pass over it
  // and return the list holding VSI 2 alone, since reusing the other would include VSI 1.
  Kept(NORL_SW_LKUP_VLAN, Filter(NORL_SW_LKUP_VLAN, NORL_FWD_TO_VSI_LIST, 11, 1), 2, two);
  Kept(NORL_SW_LKUP_VLAN, Filter(NORL_SW_LKUP_VLAN, NORL_FWD_TO_VSI_LIST, 12, 2), 1, one);
  std::uint16_t id = 0;
  EXPECT_EQ(norl_lookup_vsi_list(&hw_, NORL_SW_LKUP_VLAN, 2, &id), one);
  EXPECT_EQ(id, 12);
  id = 0;
  EXPECT_EQ(norl_lookup_vsi_list(&hw_, NORL_SW_LKUP_VLAN, 1, &id), nullptr) << "only in a two-VSI rule's list";
  // On a miss the caller's id is left as it was, so the returned pointer is what tells success
  // from failure.
  EXPECT_EQ(id, 0);
  EXPECT_EQ(norl_lookup_vsi_list(&hw_, NORL_SW_LKUP_VLAN, 3, &id), nullptr);
  // A recipe of advanced rules: any rule's list.
  NORL_RECIPE& adv = hw_.switch_info->recp_list[30];
  // The flag tells code walking this recipe that its links sit in NORL_ADV_RULE_ENTRY records, so
  // it is set before one is linked in.
  adv.adv_rule = 1;
  auto* e = static_cast<NORL_ADV_RULE_ENTRY*>(norl_malloc(sizeof(NORL_ADV_RULE_ENTRY)));
  e->vsi_count = 2;
  e->vsi_list_info = Map({1, 3}, 13);
  norl_list_add_tail(&e->list_entry, &adv.filt_rules);
  EXPECT_EQ(norl_lookup_vsi_list(&hw_, 30, 3, &id), e->vsi_list_info);
  EXPECT_EQ(id, 13);
  // VSI 2 is missing from the map {1, 3}: the advanced case drops the single-VSI condition but
  // still requires membership.
  EXPECT_EQ(norl_lookup_vsi_list(&hw_, 30, 2, &id), nullptr);
}

TEST_F(NorlRuleBook, ShrinkAndExtendRefuseInconsistentRules) {
  NORL_RULE_ENTRY* single = Kept(NORL_SW_LKUP_MAC, Filter(NORL_SW_LKUP_MAC, NORL_FWD_TO_VSI, 101, 1), 1, nullptr);
  EXPECT_EQ(norl_shrink_vsi_list(&hw_, 1, single), NORL_ERR_PARAM) << "not a list rule";
  NORL_RULE_ENTRY* listed =
      Kept(NORL_SW_LKUP_MAC, Filter(NORL_SW_LKUP_MAC, NORL_FWD_TO_VSI_LIST, 20, 2), 2, Map({1, 2}, 20));
  EXPECT_EQ(norl_shrink_vsi_list(&hw_, 3, listed), NORL_ERR_DOES_NOT_EXIST) << "not a member";
  // The map still contains handle 1, so the refusal must come from the count; lowering it from 0
  // would wrap an unsigned value.
  listed->vsi_count = 0;
  EXPECT_EQ(norl_shrink_vsi_list(&hw_, 1, listed), NORL_ERR_PARAM) << "no VSI left to take";
  // Several VSIs but no map: the list path cannot go on.
  NORL_RULE_ENTRY* lost = Kept(NORL_SW_LKUP_MAC, Filter(NORL_SW_LKUP_MAC, NORL_FWD_TO_VSI_LIST, 21, 3), 2, nullptr);
  NORL_FLTR_INFO add = Filter(NORL_SW_LKUP_MAC, NORL_FWD_TO_VSI, 103, 3);
  add.vsi_handle = 3;
  EXPECT_EQ(norl_extend_rule_to_vsi(&hw_, lost, &lost->fltr_info, &add), NORL_ERR_CFG);
  // A refused extension must leave the count alone, or it would claim a VSI that was not added.
  EXPECT_EQ(lost->vsi_count, 2);
  // Queue rules take no VSI; a queue filter joins no VSI rule.
  NORL_RULE_ENTRY* q = Kept(NORL_SW_LKUP_MAC, Filter(NORL_SW_LKUP_MAC, NORL_FWD_TO_QGRP, 8, 4), 1, nullptr);
  // Checked from both sides: first the kept rule forwards to queues and the new filter to a VSI,
  // then the other way round below.
  EXPECT_EQ(norl_extend_rule_to_vsi(&hw_, q, &q->fltr_info, &add), NORL_ERR_NOT_IMPL);
  NORL_FLTR_INFO to_q = add;
  to_q.filt_act = NORL_FWD_TO_Q;
  EXPECT_EQ(norl_extend_rule_to_vsi(&hw_, listed, &listed->fltr_info, &to_q), NORL_ERR_NOT_IMPL);
  // Without a switch record nothing is looked up.
  NORL_HW bare{};
  NORL_FLTR_LIST_ENTRY e{};
  e.fltr_info = add;
  // The VSI is registered so that the handle check passes and the missing switch record is what
  // the two calls report.
  norl_store_vsi_ctx(&bare, 3, &ctx_[3]);
  EXPECT_EQ(norl_add_rule(&bare, NORL_SW_LKUP_MAC, &e), NORL_ERR_BAD_PTR);
  EXPECT_EQ(norl_remove_rule(&bare, NORL_SW_LKUP_MAC, &e), NORL_ERR_BAD_PTR);
  (void)norl_forget_all_vsi_ctx(&bare);
}

// A VLAN rule on a list shared with another rule and already holding two
// VSIs is not re-listed.
TEST_F(NorlRuleBook, AVlanRuleOnASharedListOfTwoIsNotReworked) {
  NORL_VSI_LIST_MAP* shared = Map({1, 2}, 40);
  // Set by hand, as no second rule is placed. It makes the list look shared, so adding VSI 3 in
  // place would change the other user's members too.
  shared->ref_cnt = 2;
  NORL_FLTR_INFO f = Filter(NORL_SW_LKUP_VLAN, NORL_FWD_TO_VSI_LIST, 40, 0);
  f.l_data.vlan.vlan_id = 300;
  NORL_RULE_ENTRY* v = Kept(NORL_SW_LKUP_VLAN, f, 2, shared);
  NORL_FLTR_LIST_ENTRY e{};
  e.fltr_info = Filter(NORL_SW_LKUP_VLAN, NORL_FWD_TO_VSI, 0, 0);
  e.fltr_info.l_data.vlan.vlan_id = 300;
  e.fltr_info.vsi_handle = 3;
  // A rule moved off a shared list gets a new one built from its single VSI and the newcomer. With
  // two VSIs already on the rule that does not apply, so the call stops before changing anything.
  EXPECT_EQ(norl_add_vlan_rule(&hw_, &e), NORL_ERR_CFG);
  EXPECT_EQ(v->vsi_count, 2);
  EXPECT_EQ(shared->ref_cnt, 2);
  // The filter is completed before the rule is looked up, so these fields are filled even though
  // the call fails: 100 + 3 = 103.
  EXPECT_EQ(e.fltr_info.fwd_id, 103) << "the filter names the VSI's firmware number";
  EXPECT_EQ(e.fltr_info.src, 103);
  // Shared but with one VSI: the same VSI again is refused.
  v->vsi_count = 1;
  // The count and the map are lowered together, leaving handle 1 as the one VSI of both.
  norl_clear_bit(2, shared->vsi_map);
  e.fltr_info.vsi_handle = 1;
  // Moving the rule to a new list of VSI 1 and VSI 1 would make no sense, so the repeat is
  // reported as a duplicate before any list is made.
  EXPECT_EQ(norl_add_vlan_rule(&hw_, &e), NORL_ERR_ALREADY_EXISTS);
}

}  // namespace
}  // namespace norl_test
