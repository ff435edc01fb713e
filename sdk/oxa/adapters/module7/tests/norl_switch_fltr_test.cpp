// The filter operations of the 100G hardware code against the simulated
// controller's switch: MAC batches, the refusals of the list operations,
// promiscuous rules, default VSIs, removing every filter of a VSI, the dump
// of the kept rules and the refresh of the transmit MAC rules. What the
// firmware holds is read from the model's rule table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_osdep.h"
#include "sdk/oxa/adapters/module7/norl_switch.h"
#include "sdk/oxa/adapters/module7/norl_switch_fltr.h"
#include "sdk/oxa/adapters/module7/tests/norl_switch_fltr_rig.h"

namespace norl_test {
namespace {

using Mac = std::array<std::uint8_t, 6>;

// A and B differ only in their last byte, so a comparison that stops short of all six bytes would
// confuse them. Both have the group bit (0x01 of the first byte) clear; kMulticast has it set, and
// that bit decides which of the two paths of norl_add_mac an entry takes.
constexpr Mac kUnicastA = {0x02, 0x10, 0x20, 0x30, 0x40, 0x50};
constexpr Mac kUnicastB = {0x02, 0x10, 0x20, 0x30, 0x40, 0x51};
constexpr Mac kMulticast = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x07};

// The fixture's setup leaves four VSIs and no filter rules, so the rule counts in these tests are
// exact totals and not differences from a starting value.
class FilterTest : public SwitchRigTest {};

// ---- MAC lists ----

NORL_MODEL_TEST(FilterTest, UnicastMacsGoTogetherAfterTheMulticastOne) {
  // The multicast entry sits between the two unicast ones on purpose: the order of the commands
  // then shows that unicast entries are held back and sent together after the walk, while the
  // multicast one goes out at once.
  FilterList list;
  list.Mac(1, kUnicastA);
  list.Mac(1, kMulticast);
  list.Mac(1, kUnicastB);
  dev().ClearCommands();
  ASSERT_EQ(norl_add_mac(&hw_, list.head()), NORL_SUCCESS) << Log();
  const std::vector<SeenCommand> adds = CommandsOf(0x02A0);
  ASSERT_EQ(adds.size(), 2u);
  // The 16-bit value at offset 16 of the descriptor is the number of rule elements in the buffer,
  // so it must agree with the buffer size: 1 element is 32 bytes, 2 are 64 and 128 are 4096.
  EXPECT_EQ(norl_desc_get16(&adds[0].desc, 16), 1);
  EXPECT_EQ(adds[0].buffer.size(), 32u);
  // An element's packet header starts at its byte 16 with the destination MAC. In the second
  // command the first MAC is therefore at 16 and the second at 32 + 16 = 48.
  EXPECT_TRUE(std::equal(kMulticast.begin(), kMulticast.end(), adds[0].buffer.begin() + 16));
  EXPECT_EQ(norl_desc_get16(&adds[1].desc, 16), 2);
  EXPECT_EQ(adds[1].buffer.size(), 64u);
  EXPECT_TRUE(std::equal(kUnicastA.begin(), kUnicastA.end(), adds[1].buffer.begin() + 16));
  EXPECT_TRUE(std::equal(kUnicastB.begin(), kUnicastB.end(), adds[1].buffer.begin() + 48));

  // Every entry is a transmit rule of the model forwarding to the VSI, under
  // the index the entry reports.
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list[i].status, NORL_SUCCESS);
    EXPECT_EQ(list[i].fltr_info.filt_act, NORL_FWD_TO_VSI);
    // The index comes back from the firmware in the command's response. Looking it up in the model
    // proves that each entry of the shared unicast command got its own index and not a
    // neighbour's.
    const auto rule = Switch().rule(list[i].fltr_info.filt_rule_id);
    ASSERT_TRUE(rule.has_value());
    EXPECT_TRUE(rule->transmit);
    EXPECT_EQ(rule->recipe, 1);
    // A transmit rule has the VSI's firmware number as its source, not the handle. Receive rules,
    // as the promiscuous and default VSI tests show, have the logical port there.
    EXPECT_EQ(rule->source, VsiNumber(1));
    EXPECT_EQ(ForwardVsi(rule->action), VsiNumber(1));
  }
  EXPECT_EQ(KeptRules(NORL_SW_LKUP_MAC), 3u);
  EXPECT_EQ(Switch().rules().size(), 3u);
}

// A command holds at most 128 elements of 32 bytes, which fills a 4096-byte buffer. Of 130 MACs
// the first command takes 128, and the second takes the other 2 in 64 bytes.
NORL_MODEL_TEST(FilterTest, MoreThan128UnicastMacsTakeSeveralCommands) {
  FilterList list;
  for (std::uint32_t i = 0; i < 130; ++i) {
    Mac mac = kUnicastA;
    // The counter is spread over the last two bytes so that the MACs stay distinct. Up to 129 the
    // upper byte is 0, and the last MAC ends in 129, the value checked at the end.
    mac[4] = static_cast<std::uint8_t>(i >> 8);
    mac[5] = static_cast<std::uint8_t>(i);
    list.Mac(1, mac);
  }
  dev().ClearCommands();
  ASSERT_EQ(norl_add_mac(&hw_, list.head()), NORL_SUCCESS) << Log();
  const std::vector<SeenCommand> adds = CommandsOf(0x02A0);
  ASSERT_EQ(adds.size(), 2u);
  EXPECT_EQ(adds[0].buffer.size(), 4096u);
  EXPECT_EQ(norl_desc_get16(&adds[0].desc, 16), 128);
  EXPECT_EQ(adds[1].buffer.size(), 64u);
  EXPECT_EQ(Switch().rules().size(), 130u);
  EXPECT_EQ(KeptRules(NORL_SW_LKUP_MAC), 130u);
  // The last entry's index is the model's rule for its MAC.
  const auto last = Switch().rule(list[129].fltr_info.filt_rule_id);
  ASSERT_TRUE(last.has_value());
  // Entry 129 is the second element of the second command. If indices were written back from the
  // start of the list again for each command, this lookup would find another MAC or no rule.
  EXPECT_EQ(last->header[5], 129);
}

// A command of a long batch that the firmware refuses: the rules of the
// commands it took before are kept, the refused command's entries carry the
// failure.
NORL_MODEL_TEST(FilterTest, ARefusedSecondCommandKeepsTheRulesOfTheFirst) {
  const Mac taken = {0x02, 0x77, 0, 0, 0, 0x01};
  FilterList one;
  one.Mac(1, taken);
  ASSERT_EQ(norl_add_mac(&hw_, one.head()), NORL_SUCCESS);
  // The software forgets the rule; the firmware still holds the match.
  NORL_LIST_ENTRY* kept = hw_.switch_info->recp_list[NORL_SW_LKUP_MAC].filt_rules.next;
  // The link is part of the rule entry, so it must leave the list before the entry is freed;
  // otherwise the list head would still point into released memory.
  norl_list_del(kept);
  norl_free(norl_rule_entry_of(kept));
  FilterList list;
  // These 129 new MACs and the taken one make 130 entries. Entries 0 to 127 fill the first
  // command, and 128 and 129 form the second, where the taken MAC is the one that the firmware
  // refuses.
  for (std::uint32_t i = 0; i < 129; ++i) {
    list.Mac(1, {0x02, 0x10, 0, 0, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)});
  }
  list.Mac(1, taken);
  EXPECT_EQ(norl_add_mac(&hw_, list.head()), NORL_ERR_AQ_ERROR);
  // The software keeps the 128 rules of the first command. The model has 129, because it still
  // holds the rule for the taken MAC that the software dropped above.
  EXPECT_EQ(KeptRules(NORL_SW_LKUP_MAC), 128u);
  EXPECT_EQ(Switch().rules().size(), 129u);
  EXPECT_EQ(list[127].status, NORL_SUCCESS);
  // Entry 128 is valid by itself but shares the command with the duplicate. The firmware refuses a
  // command as a whole, so both entries get the error and neither becomes a rule.
  EXPECT_EQ(list[128].status, NORL_ERR_AQ_ERROR);
  EXPECT_EQ(list[129].status, NORL_ERR_AQ_ERROR);
  const auto first = Switch().rule(list[0].fltr_info.filt_rule_id);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->header[5], 0);
}

// A refused entry stops the walk: the entries before it are done, its own
// status holds the refusal and the entries after it are untouched.
struct FilterRefusalCase {
  const char* name;
  // Turns the valid middle entry of the list into the refused one. A plain function pointer is
  // enough because the lambdas in the table capture nothing.
  void (*change)(NORL_FLTR_INFO& f);
  NORL_STATUS expected;
};

// Each case breaks one thing in an otherwise valid unicast entry of VSI 2. Handle 9 is not among
// the fixture's handles, and the last case needs the rule for kUnicastA that the test adds first.
const FilterRefusalCase kAddRefusals[] = {
    {"all-zero MAC", [](NORL_FLTR_INFO& f) { std::memset(f.l_data.mac.mac_addr, 0, 6); }, NORL_ERR_PARAM},
    {"unknown handle", [](NORL_FLTR_INFO& f) { f.vsi_handle = 9; }, NORL_ERR_PARAM},
    {"port source", [](NORL_FLTR_INFO& f) { f.src_id = NORL_SRC_ID_LPORT; }, NORL_ERR_PARAM},
    {"MAC and VLAN lookup", [](NORL_FLTR_INFO& f) { f.lkup_type = NORL_SW_LKUP_MAC_VLAN; }, NORL_ERR_PARAM},
    {"rule exists", [](NORL_FLTR_INFO& f) { std::memcpy(f.l_data.mac.mac_addr, kUnicastA.data(), 6); },
     NORL_ERR_ALREADY_EXISTS},
};

NORL_MODEL_TEST(FilterTest, RefusedMacEntriesStopTheListAndSendNothingForThem) {
  // This rule belongs to VSI 1 while the lists below are for VSI 2, so the "rule exists" case
  // shows that norl_add_mac refuses a known unicast MAC even when another VSI asks for it.
  FilterList first;
  first.Mac(1, kUnicastA);
  ASSERT_EQ(norl_add_mac(&hw_, first.head()), NORL_SUCCESS);
  for (const FilterRefusalCase& c : kAddRefusals) {
    SCOPED_TRACE(c.name);
    FilterList list;
    list.Mac(2, kMulticast);
    list.Mac(2, kUnicastB);
    list.Mac(2, {0x02, 0, 0, 0, 0, 0x77});
    c.change(list[1].fltr_info);
    // A marker that is none of the results expected here. If it is still there after the call, the
    // walk ended at the refused entry and did not touch this one.
    list[2].status = 77;
    dev().ClearCommands();
    EXPECT_EQ(norl_add_mac(&hw_, list.head()), c.expected);
    EXPECT_EQ(list[0].status, NORL_SUCCESS);
    EXPECT_EQ(list[1].status, c.expected);
    EXPECT_EQ(list[2].status, 77);
    // Only the multicast entry before the refused one reached the firmware.
    ASSERT_EQ(CommandsOf(0x02A0).size(), 1u);
    // One element of 32 bytes is the multicast entry. The refusal comes before the collected
    // unicast entries are sent, so nothing goes out for them.
    EXPECT_EQ(CommandsOf(0x02A0)[0].buffer.size(), 32u);
    // Takes back the multicast rule so that the next case again starts with kUnicastA as the only
    // rule. Without this the first entry would meet its own rule from the case before.
    FilterList undo;
    undo.Mac(2, kMulticast);
    ASSERT_EQ(norl_remove_mac(&hw_, undo.head()), NORL_SUCCESS);
  }
  EXPECT_EQ(Switch().rules().size(), 1u);
  EXPECT_EQ(norl_add_mac(&hw_, nullptr), NORL_ERR_PARAM);
  EXPECT_EQ(norl_add_mac(nullptr, first.head()), NORL_ERR_PARAM);
}

// The MAC alone does not identify the rule to remove: the kept rule must also serve the VSI that
// asks. The mismatch is found in the kept rules, so no command is sent.
NORL_MODEL_TEST(FilterTest, RemovingAUnicastMacNeedsARuleOfThisVsi) {
  FilterList list;
  list.Mac(1, kUnicastA);
  ASSERT_EQ(norl_add_mac(&hw_, list.head()), NORL_SUCCESS);
  FilterList other;
  other.Mac(2, kUnicastA);
  dev().ClearCommands();
  EXPECT_EQ(norl_remove_mac(&hw_, other.head()), NORL_ERR_DOES_NOT_EXIST);
  EXPECT_EQ(other[0].status, NORL_ERR_DOES_NOT_EXIST);
  EXPECT_TRUE(dev().Commands().empty());
  EXPECT_EQ(Switch().rules().size(), 1u);

  FilterList mine;
  mine.Mac(1, kUnicastA);
  ASSERT_EQ(norl_remove_mac(&hw_, mine.head()), NORL_SUCCESS);
  EXPECT_TRUE(Switch().rules().empty());
  EXPECT_EQ(KeptRules(NORL_SW_LKUP_MAC), 0u);
}

// A multicast MAC of two VSIs: one rule forwarding to a list of both; each
// VSI's removal takes only its own part.
NORL_MODEL_TEST(FilterTest, ASharedMacIsRemovedVsiByVsi) {
  FilterList both;
  both.Mac(1, kMulticast);
  both.Mac(2, kMulticast);
  ASSERT_EQ(norl_add_mac(&hw_, both.head()), NORL_SUCCESS) << Log();
  ASSERT_EQ(Switch().rules().size(), 1u);
  const NorlRule shared = Switch().rules()[0];
  // Bit 0x4000 of the action says that the rule forwards to a VSI list. The field that ForwardVsi
  // extracts is then the list's number and not that of a VSI.
  ASSERT_TRUE(shared.action & 0x4000) << std::hex << shared.action;
  // The members are compared in ascending order of firmware numbers. Those numbers are assigned
  // when the VSIs are added, so min and max avoid assuming that handle 1 has the lower one.
  EXPECT_EQ(Switch().list_members(ForwardVsi(shared.action)),
            (std::vector<std::uint16_t>{std::min(VsiNumber(1), VsiNumber(2)), std::max(VsiNumber(1), VsiNumber(2))}));

  FilterList second;
  second.Mac(2, kMulticast);
  ASSERT_EQ(norl_remove_mac(&hw_, second.head()), NORL_SUCCESS);
  ASSERT_EQ(Switch().rules().size(), 1u);
  // With one member left the rule goes back to forwarding directly: the list bit is clear and the
  // same field holds a VSI number again.
  EXPECT_EQ(ForwardVsi(Switch().rules()[0].action), VsiNumber(1));
  EXPECT_EQ(Switch().rules()[0].action & 0x4000, 0u);
  EXPECT_TRUE(Switch().InUse(3).empty());
}

// A unicast MAC two VSIs share (the second joined through the rule code)
// is removed VSI by VSI: the rule forwards to a list, so its target is the
// list, not the VSI, and membership decides.
NORL_MODEL_TEST(FilterTest, AUnicastMacInAListIsRemovedForEachMember) {
  FilterList first;
  first.Mac(1, kUnicastA);
  ASSERT_EQ(norl_add_mac(&hw_, first.head()), NORL_SUCCESS);
  FilterList second;
  second.Mac(2, kUnicastA);
  // norl_add_mac would refuse the second VSI because the unicast MAC already has a rule. Going to
  // norl_add_rule directly is what turns the rule into one with a list.
  ASSERT_EQ(norl_add_rule(&hw_, NORL_SW_LKUP_MAC, &second[0]), NORL_SUCCESS) << Log();
  ASSERT_EQ(Switch().rules().size(), 1u);
  const std::uint16_t list = ForwardVsi(Switch().rules()[0].action);
  ASSERT_NE(Switch().rules()[0].action & 0x4000, 0u);
  // If the list's number happened to equal the VSI's, a removal that compared only the target
  // field would pass by luck. This makes sure that the numbers differ, so that membership has to
  // decide.
  ASSERT_NE(list, VsiNumber(2));

  FilterList remove;
  remove.Mac(2, kUnicastA);
  ASSERT_EQ(norl_remove_mac(&hw_, remove.head()), NORL_SUCCESS) << Log();
  ASSERT_EQ(Switch().rules().size(), 1u);
  EXPECT_EQ(ForwardVsi(Switch().rules()[0].action), VsiNumber(1));
  ASSERT_EQ(norl_remove_vsi_fltr(&hw_, 1), NORL_SUCCESS);
  EXPECT_TRUE(Switch().rules().empty());
}

// ---- the other list operations ----

NORL_MODEL_TEST(FilterTest, EachListOperationTakesItsLookupTypesOnly) {
  struct Op {
    const char* name;
    NORL_STATUS (*op)(NORL_HW*, NORL_LIST_ENTRY*);
    // The lookup type that belongs to the operation; the loop uses it only to pick a type that
    // does not.
    std::uint32_t accepted;
  };
  const Op ops[] = {
      {"add MAC VLAN", norl_add_mac_vlan, NORL_SW_LKUP_MAC_VLAN},
      {"remove MAC VLAN", norl_remove_mac_vlan, NORL_SW_LKUP_MAC_VLAN},
      {"add VLAN", norl_add_vlan, NORL_SW_LKUP_VLAN},
      {"remove VLAN", norl_remove_vlan, NORL_SW_LKUP_VLAN},
      {"add ethertype MAC", norl_add_eth_mac, NORL_SW_LKUP_ETHERTYPE_MAC},
      {"remove ethertype MAC", norl_remove_eth_mac, NORL_SW_LKUP_ETHERTYPE_MAC},
      {"remove MAC", norl_remove_mac, NORL_SW_LKUP_MAC},
  };
  for (const Op& o : ops) {
    SCOPED_TRACE(o.name);
    FilterList list;
    list.Mac(1, kUnicastA);
    // MAC is the wrong type for each of these operations except the removal of MACs, which gets a
    // promiscuous entry instead.
    list[0].fltr_info.lkup_type = o.accepted == NORL_SW_LKUP_MAC ? NORL_SW_LKUP_PROMISC : NORL_SW_LKUP_MAC;
    dev().ClearCommands();
    EXPECT_EQ(o.op(&hw_, list.head()), NORL_ERR_PARAM);
    EXPECT_EQ(list[0].status, NORL_ERR_PARAM);
    EXPECT_TRUE(dev().Commands().empty());
    EXPECT_EQ(o.op(nullptr, list.head()), NORL_ERR_PARAM);
    EXPECT_EQ(o.op(&hw_, nullptr), NORL_ERR_PARAM);
  }
}

// MAC-VLAN and VLAN filters end up as transmit rules, whatever direction the caller wrote into the
// MAC-VLAN entry, while an ethertype filter keeps its own. The test then removes everything
// through the same entries.
NORL_MODEL_TEST(FilterTest, MacVlanVlanAndEthertypeFiltersBecomeTransmitRulesWhereTheyShould) {
  FilterList mac_vlan;
  mac_vlan.Add(NORL_SW_LKUP_MAC_VLAN, 1, [](NORL_FLTR_INFO& f) {
    std::memcpy(f.l_data.mac_vlan.mac_addr, kUnicastA.data(), 6);
    f.l_data.mac_vlan.vlan_id = 100;
    // Deliberately the direction that must not survive: the add operation overwrites it with
    // transmit in the caller's own entry.
    f.fw_act_flag = NORL_FLTR_RX;
  });
  ASSERT_EQ(norl_add_mac_vlan(&hw_, mac_vlan.head()), NORL_SUCCESS) << Log();
  EXPECT_EQ(mac_vlan[0].fltr_info.fw_act_flag, NORL_FLTR_TX);
  FilterList vlan;
  vlan.Vlan(1, 200);
  ASSERT_EQ(norl_add_vlan(&hw_, vlan.head()), NORL_SUCCESS) << Log();
  FilterList eth;
  eth.Add(NORL_SW_LKUP_ETHERTYPE, 1, [](NORL_FLTR_INFO& f) {
    f.l_data.ethertype_mac.ethertype = 0x88F7;
    f.fw_act_flag = NORL_FLTR_RX;
  });
  ASSERT_EQ(norl_add_eth_mac(&hw_, eth.head()), NORL_SUCCESS) << Log();

  const auto mv = Switch().rule(mac_vlan[0].fltr_info.filt_rule_id);
  ASSERT_TRUE(mv.has_value());
  EXPECT_EQ(mv->recipe, 2);
  EXPECT_TRUE(mv->transmit);
  // The VLAN id is in header bytes 14 and 15, high byte first, so 100 is in byte 15 alone.
  EXPECT_EQ(mv->header[15], 100);
  const auto v = Switch().rule(vlan[0].fltr_info.filt_rule_id);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->recipe, 4);
  EXPECT_TRUE(v->transmit);
  // A VLAN rule forwards to a list even for a single VSI, unlike a MAC rule, which gets a list
  // only when a second VSI joins.
  EXPECT_EQ(Switch().list_members(ForwardVsi(v->action)), std::vector<std::uint16_t>{VsiNumber(1)});
  // The ethertype filter keeps the direction it was given.
  const auto e = Switch().rule(eth[0].fltr_info.filt_rule_id);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->recipe, 0);
  EXPECT_FALSE(e->transmit);
  // The ethertype is in network byte order at bytes 12 and 13: 0x88F7 gives 0x88 and then 0xF7.
  EXPECT_EQ(e->header[12], 0x88);
  EXPECT_EQ(e->header[13], 0xF7);

  ASSERT_EQ(norl_remove_vlan(&hw_, vlan.head()), NORL_SUCCESS);
  ASSERT_EQ(norl_remove_mac_vlan(&hw_, mac_vlan.head()), NORL_SUCCESS);
  ASSERT_EQ(norl_remove_eth_mac(&hw_, eth.head()), NORL_SUCCESS);
  EXPECT_TRUE(Switch().rules().empty());
  EXPECT_TRUE(Switch().InUse(4).empty());
}

// ---- promiscuous rules ----

NORL_MODEL_TEST(FilterTest, PromiscuousMaskGivesOneRulePerClassInBitOrder) {
  dev().ClearCommands();
  ASSERT_EQ(norl_set_vsi_promisc(&hw_, 1, 0x15, 0), NORL_SUCCESS) << Log();
  const std::vector<SeenCommand> adds = CommandsOf(0x02A0);
  // 0x15 has bits 0, 2 and 4 set: receive unicast, multicast and broadcast. Each gives a command
  // of its own, and the expected MACs below follow that order.
  ASSERT_EQ(adds.size(), 3u);
  const Mac expected[] = {{0x02, 0, 0, 0, 0, 0}, {0x03, 0, 0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::uint8_t* element = adds[i].buffer.data();
    EXPECT_EQ(element[0], 0);   // receive
    EXPECT_EQ(element[4], 3);   // promiscuous recipe
    EXPECT_EQ(element[6], port_.virt_port);
    EXPECT_TRUE(std::equal(expected[i].begin(), expected[i].end(), element + 16));
  }
  std::uint8_t mask = 0;
  // A value that no rule here has, so the check for 0 shows that the call writes the VLAN id even
  // when only plain promiscuous rules exist.
  std::uint16_t vid = 99;
  ASSERT_EQ(norl_get_vsi_promisc(&hw_, 1, &mask, &vid), NORL_SUCCESS);
  EXPECT_EQ(mask, 0x15);
  EXPECT_EQ(vid, 0);
  // The other VSI has none of them.
  ASSERT_EQ(norl_get_vsi_promisc(&hw_, 2, &mask, &vid), NORL_SUCCESS);
  EXPECT_EQ(mask, 0);

  // A second call adds to the rules already there. 0x2A is bits 1, 3 and 5, the transmit
  // counterparts, and 0x15 | 0x2A = 0x3F makes six rules.
  ASSERT_EQ(norl_set_vsi_promisc(&hw_, 1, 0x2A, 0), NORL_SUCCESS) << Log();
  ASSERT_EQ(norl_get_vsi_promisc(&hw_, 1, &mask, &vid), NORL_SUCCESS);
  EXPECT_EQ(mask, 0x3F);
  EXPECT_EQ(Switch().rules().size(), 6u);
}

// A VLAN bit in the mask moves the rule to recipe 9, whose header carries the VLAN id beside the
// MAC. Such rules are read back with norl_get_vsi_vlan_promisc.
NORL_MODEL_TEST(FilterTest, AVlanBitMakesPromiscuousVlanRules) {
  dev().ClearCommands();
  ASSERT_EQ(norl_set_vsi_promisc(&hw_, 1, 0x41, 10), NORL_SUCCESS) << Log();
  ASSERT_EQ(Switch().rules().size(), 1u);
  const NorlRule rule = Switch().rules()[0];
  EXPECT_EQ(rule.recipe, 9);
  EXPECT_FALSE(rule.transmit);
  EXPECT_EQ(rule.header[0], 0x02);
  EXPECT_EQ(rule.header[14], 0);
  EXPECT_EQ(rule.header[15], 10);
  std::uint8_t mask = 0;
  std::uint16_t vid = 7;
  ASSERT_EQ(norl_get_vsi_vlan_promisc(&hw_, 1, &mask, &vid), NORL_SUCCESS);
  EXPECT_EQ(mask, 0x41);
  // The VLAN id returned is 0 although the rule is for VLAN 10, so callers cannot learn the VLAN
  // from this value.
  EXPECT_EQ(vid, 0);
  // The transmit VLAN bit makes the pass's rule a transmit one.
  ASSERT_EQ(norl_set_vsi_promisc(&hw_, 1, 0x84, 10), NORL_SUCCESS) << Log();
  ASSERT_EQ(norl_get_vsi_vlan_promisc(&hw_, 1, &mask, &vid), NORL_SUCCESS);
  // 0x84 asks for the receive multicast bit (0x04) with the transmit VLAN bit (0x80). The rule
  // becomes a transmit one and so reads back as transmit multicast, 0x08, giving 0x88 and not
  // 0x84.
  EXPECT_EQ(mask, 0x41 | 0x88);
  // Clearing with a VLAN takes the VLAN rules whose bits lie within the mask.
  ASSERT_EQ(norl_clear_vsi_promisc(&hw_, 1, 0x41, 10), NORL_SUCCESS);
  ASSERT_EQ(norl_get_vsi_vlan_promisc(&hw_, 1, &mask, &vid), NORL_SUCCESS);
  // The rule with bits 0x88 has none of its bits within 0x41 and so stays, although it is for the
  // same VLAN 10.
  EXPECT_EQ(mask, 0x88);
  EXPECT_EQ(Switch().rules().size(), 1u);
}

NORL_MODEL_TEST(FilterTest, ClearingUnicastLeavesMulticastRules) {
  ASSERT_EQ(norl_set_vsi_promisc(&hw_, 1, 0x0F, 0), NORL_SUCCESS) << Log();
  ASSERT_EQ(norl_set_vsi_promisc(&hw_, 2, 0x01, 0), NORL_SUCCESS) << Log();
  // VSI 1 has four classes. VSI 2 asks for receive unicast, which is one of them, and joins that
  // rule instead of adding a fifth.
  ASSERT_EQ(Switch().rules().size(), 4u);
  ASSERT_EQ(norl_clear_vsi_promisc(&hw_, 1, 0x03, 0), NORL_SUCCESS) << Log();
  std::uint8_t mask = 0;
  std::uint16_t vid = 0;
  ASSERT_EQ(norl_get_vsi_promisc(&hw_, 1, &mask, &vid), NORL_SUCCESS);
  // 0x0F without the unicast bits 0x03 leaves 0x0C, the multicast rules in both directions.
  EXPECT_EQ(mask, 0x0C);
  ASSERT_EQ(norl_get_vsi_promisc(&hw_, 2, &mask, &vid), NORL_SUCCESS);
  EXPECT_EQ(mask, 0x01);
  // The receive unicast rule is VSI 2's alone again; no rule forwards to VSI 1's unicast.
  std::size_t unicast_rules = 0;
  for (const NorlRule& r : Switch().rules()) {
    // The promiscuous unicast rule matches 02:00:00:00:00:00 and the multicast one
    // 03:00:00:00:00:00, so the first header byte tells them apart.
    if (r.header[0] != 0x02) continue;
    ++unicast_rules;
    EXPECT_EQ(ForwardVsi(r.action), VsiNumber(2));
    EXPECT_EQ(r.action & 0x4000, 0u);
  }
  EXPECT_EQ(unicast_rules, 1u);
  EXPECT_EQ(norl_clear_vsi_promisc(&hw_, 9, 0x03, 0), NORL_ERR_PARAM);
  EXPECT_EQ(norl_set_vsi_promisc(&hw_, 9, 0x03, 0), NORL_ERR_PARAM);
}

// The caller gives no VLAN id: one rule is made for each VLAN that the VSI already belongs to. The
// VLAN filters must therefore be added first, and VLAN 30, which is VSI 2's, must not appear.
NORL_MODEL_TEST(FilterTest, VlanPromiscuousFollowsTheVsisVlans) {
  FilterList vlans;
  vlans.Vlan(1, 10);
  vlans.Vlan(1, 20);
  vlans.Vlan(2, 30);
  ASSERT_EQ(norl_add_vlan(&hw_, vlans.head()), NORL_SUCCESS) << Log();
  ASSERT_EQ(norl_set_vlan_vsi_promisc(&hw_, 1, 0x41, false), NORL_SUCCESS) << Log();
  std::vector<int> vlan_ids;
  for (const NorlRule& r : Switch().rules()) {
    if (r.recipe == 9) vlan_ids.push_back(r.header[14] << 8 | r.header[15]);
  }
  // Sorted because the order in which the VSI's VLANs are visited is not part of what is tested.
  std::sort(vlan_ids.begin(), vlan_ids.end());
  EXPECT_EQ(vlan_ids, (std::vector<int>{10, 20}));
  // The last argument selects removal. Only the promiscuous rules of recipe 9 go.
  ASSERT_EQ(norl_set_vlan_vsi_promisc(&hw_, 1, 0x41, true), NORL_SUCCESS) << Log();
  for (const NorlRule& r : Switch().rules()) EXPECT_NE(r.recipe, 9);
}

// ---- default VSI ----

NORL_MODEL_TEST(FilterTest, PortDefaultVsiIsSetAndClearedByItsRule) {
  // A planted value, so that finding the rule under this field afterwards proves that the call
  // stored the firmware's index.
  port_.dflt_vsi_rule_id = 0x1234;
  ASSERT_EQ(norl_cfg_dflt_vsi_per_port(&hw_, 2, true, &port_), NORL_SUCCESS) << Log();
  EXPECT_EQ(port_.dflt_vsi_num, VsiNumber(2));
  const auto rule = Switch().rule(port_.dflt_vsi_rule_id);
  ASSERT_TRUE(rule.has_value());
  EXPECT_EQ(rule->recipe, 10);
  EXPECT_FALSE(rule->transmit);
  EXPECT_EQ(rule->source, port_.virt_port);
  EXPECT_EQ(ForwardVsi(rule->action), VsiNumber(2));
  EXPECT_EQ(norl_port_of_dflt_vsi(&hw_, 2), &port_);
  EXPECT_EQ(norl_port_of_dflt_vsi(&hw_, 1), nullptr);

  const std::uint16_t id = port_.dflt_vsi_rule_id;
  ASSERT_EQ(norl_cfg_dflt_vsi_per_port(&hw_, 2, false, &port_), NORL_SUCCESS) << Log();
  EXPECT_TRUE(Switch().rules().empty());
  EXPECT_EQ(port_.dflt_vsi_num, NORL_DFLT_VSI_NONE);
  // Clearing resets the VSI number but leaves the old rule index in place. Whether a default is
  // set must therefore be read from dflt_vsi_num, never from the index.
  EXPECT_EQ(port_.dflt_vsi_rule_id, id);
  EXPECT_EQ(norl_cfg_dflt_vsi_per_port(&hw_, 2, true, nullptr), NORL_ERR_PARAM);
  EXPECT_EQ(norl_cfg_dflt_vsi_per_port(&hw_, 9, true, &port_), NORL_ERR_PARAM);
}

// The transmit and receive defaults are separate rules with their own number and index fields, so
// clearing one must leave the other's fields and rule alone.
NORL_MODEL_TEST(FilterTest, DirectionDefaultVsisKeepTheirOwnFields) {
  ASSERT_EQ(norl_cfg_dflt_vsi(&port_, 1, true, NORL_FLTR_TX), NORL_SUCCESS) << Log();
  ASSERT_EQ(norl_cfg_dflt_vsi(&port_, 1, true, NORL_FLTR_RX), NORL_SUCCESS) << Log();
  EXPECT_EQ(port_.tx_dflt_vsi, VsiNumber(1));
  EXPECT_EQ(port_.rx_dflt_vsi, VsiNumber(1));
  const auto tx = Switch().rule(port_.tx_dflt_rule_id);
  const auto rx = Switch().rule(port_.rx_dflt_rule_id);
  ASSERT_TRUE(tx.has_value());
  ASSERT_TRUE(rx.has_value());
  EXPECT_NE(port_.tx_dflt_rule_id, port_.rx_dflt_rule_id);
  EXPECT_TRUE(tx->transmit);
  EXPECT_EQ(tx->recipe, 5);
  EXPECT_EQ(tx->source, VsiNumber(1));
  EXPECT_FALSE(rx->transmit);
  EXPECT_EQ(rx->source, port_.virt_port);

  const std::uint16_t rx_id = port_.rx_dflt_rule_id;
  ASSERT_EQ(norl_cfg_dflt_vsi(&port_, 1, false, NORL_FLTR_TX), NORL_SUCCESS) << Log();
  EXPECT_EQ(port_.tx_dflt_vsi, NORL_DFLT_VSI_NONE);
  EXPECT_EQ(port_.tx_dflt_rule_id, 5);
  EXPECT_EQ(port_.rx_dflt_rule_id, rx_id);
  // The only rule left is the receive one, which shows that the removal used the transmit index.
  ASSERT_EQ(Switch().rules().size(), 1u);
  EXPECT_EQ(Switch().rules()[0].index, rx_id);
  EXPECT_EQ(norl_cfg_dflt_vsi(nullptr, 1, true, NORL_FLTR_TX), NORL_ERR_PARAM);
  EXPECT_EQ(norl_cfg_dflt_vsi(&port_, 9, true, NORL_FLTR_TX), NORL_ERR_PARAM);
  // A direction that is neither receive nor transmit sends nothing.
  dev().ClearCommands();
  EXPECT_EQ(norl_cfg_dflt_vsi(&port_, 1, true, NORL_FLTR_RX | NORL_FLTR_TX), NORL_ERR_PARAM);
  EXPECT_TRUE(dev().Commands().empty());
}

// A failed command leaves the port's fields as they were.
NORL_MODEL_TEST(FilterTest, ARefusedDefaultRuleChangesNoField) {
  Knob refuse;
  refuse.opcode = 0x02A0;
  refuse.return_code = 13;
  // The knob makes the model answer each add-rules command with an error. It stays in force for
  // both calls below, so one knob covers both ways of setting a default.
  dev().AddKnob(refuse);
  EXPECT_EQ(norl_cfg_dflt_vsi(&port_, 1, true, NORL_FLTR_TX), NORL_ERR_AQ_ERROR);
  EXPECT_EQ(norl_cfg_dflt_vsi_per_port(&hw_, 1, true, &port_), NORL_ERR_AQ_ERROR);
  EXPECT_EQ(port_.tx_dflt_vsi, 0);
  EXPECT_EQ(port_.dflt_vsi_num, NORL_DFLT_VSI_NONE);
}

// ---- whole VSI ----

NORL_MODEL_TEST(FilterTest, RemovingAVsisFiltersLeavesNoneOfItsRules) {
  FilterList macs;
  macs.Mac(1, kUnicastA);
  macs.Mac(1, kMulticast);
  macs.Mac(2, kMulticast);
  macs.Mac(2, kUnicastB);
  ASSERT_EQ(norl_add_mac(&hw_, macs.head()), NORL_SUCCESS) << Log();
  FilterList vlans;
  vlans.Vlan(1, 10);
  vlans.Vlan(2, 10);
  ASSERT_EQ(norl_add_vlan(&hw_, vlans.head()), NORL_SUCCESS) << Log();
  ASSERT_EQ(norl_set_vsi_promisc(&hw_, 1, 0x3F, 0), NORL_SUCCESS) << Log();
  ASSERT_EQ(norl_set_vsi_promisc(&hw_, 1, 0x41, 10), NORL_SUCCESS) << Log();
  ASSERT_EQ(norl_cfg_dflt_vsi_per_port(&hw_, 1, true, &port_), NORL_SUCCESS) << Log();
  // Guards the check after the removal: without it, that check would also pass if no rule had ever
  // reached VSI 1.
  ASSERT_TRUE(ModelServes(VsiNumber(1)));

  ClearLog();
  ASSERT_EQ(norl_remove_vsi_fltr(&hw_, 1), NORL_SUCCESS);
  EXPECT_FALSE(ModelServes(VsiNumber(1))) << Log();
  // VSI 2 keeps its unicast MAC, the multicast MAC and the VLAN.
  EXPECT_TRUE(ModelServes(VsiNumber(2)));
  // Before the call there were 12 rules: 3 for MACs, 1 for the VLAN, 6 promiscuous, 1 promiscuous
  // with VLAN and 1 default. The shared multicast and VLAN rules only lose VSI 1 as a member, so
  // they remain along with kUnicastB.
  EXPECT_EQ(Switch().rules().size(), 3u);
  EXPECT_EQ(KeptRules(NORL_SW_LKUP_PROMISC), 0u);
  EXPECT_EQ(KeptRules(NORL_SW_LKUP_PROMISC_VLAN), 0u);
  EXPECT_EQ(KeptRules(NORL_SW_LKUP_MAC), 2u);
  EXPECT_EQ(KeptRules(NORL_SW_LKUP_VLAN), 1u);
  // The port default VSI (lookup type 5 outside switch mode) went as well.
  EXPECT_EQ(port_.dflt_vsi_num, NORL_DFLT_VSI_NONE);
  EXPECT_EQ(Count(Log(), "norl_remove_vsi_fltr\n"), 1);
}

// The rule present belongs to VSI 2, so the walk over the kept rules finds nothing to do and sends
// nothing. VSI 1 is also no port's default, and that is logged without making the call fail.
NORL_MODEL_TEST(FilterTest, RemovingFiltersOfAVsiWithoutRulesOnlyReportsTheMissingPort) {
  FilterList other;
  other.Mac(2, kUnicastA);
  ASSERT_EQ(norl_add_mac(&hw_, other.head()), NORL_SUCCESS);
  ClearLog();
  dev().ClearCommands();
  ASSERT_EQ(norl_remove_vsi_fltr(&hw_, 1), NORL_SUCCESS);
  EXPECT_TRUE(dev().Commands().empty());
  EXPECT_EQ(Count(Log(), "no port_info for vsi_handle 1\n"), 1) << Log();
  EXPECT_EQ(Switch().rules().size(), 1u);
  // In switch mode the per-port lookup reports instead, also once.
  hw_.switch_mode = 1;
  hw_.num_ports = 1;
  ClearLog();
  ASSERT_EQ(norl_remove_vsi_fltr(&hw_, 1), NORL_SUCCESS);
  EXPECT_EQ(Count(Log(), "no port_info for vsi_handle 1\n"), 1) << Log();
  EXPECT_EQ(norl_remove_vsi_fltr(nullptr, 1), NORL_ERR_PARAM);
}

// ---- dump ----

NORL_MODEL_TEST(FilterTest, DumpPrintsEveryValueUnderItsLabel) {
  FilterList macs;
  macs.Mac(1, kUnicastA);
  ASSERT_EQ(norl_add_mac(&hw_, macs.head()), NORL_SUCCESS);
  FilterList vlans;
  vlans.Vlan(1, 300);
  ASSERT_EQ(norl_add_vlan(&hw_, vlans.head()), NORL_SUCCESS);
  ASSERT_EQ(norl_cfg_dflt_vsi_per_port(&hw_, 1, true, &port_), NORL_SUCCESS);
  const NORL_FLTR_INFO& m = macs[0].fltr_info;
  // The caller's VLAN entry still describes a forward to one VSI, while the kept rule forwards to
  // a list. The dump prints the kept rule, so its values must be looked up there.
  const NORL_RULE_ENTRY* vlan_rule = norl_lookup_rule(&hw_, NORL_SW_LKUP_VLAN, &vlans[0].fltr_info);
  ASSERT_NE(vlan_rule, nullptr);
  ClearLog();
  // The lines of types 1, 4 and 10 are checked below. That leaves type 9 for the single note that
  // a dump has not been implemented.
  for (std::uint32_t t : {1u, 4u, 10u, 9u}) EXPECT_EQ(norl_dump_sw_rules(&hw_, t), NORL_SUCCESS);
  const std::string log = Log();
  char line[256];
  std::snprintf(line, sizeof line,
                "\tmac: 02:10:20:30:40:50, vsi_count = 1, fw_act_flag = 2, lb_en = %d, lan_en = %d, filt_act = 0, "
                "filt_rule_id = %d\n",
                m.lb_en, m.lan_en, m.filt_rule_id);
  EXPECT_NE(log.find("\tDump MAC hash list of lookup type 1\n"), std::string::npos) << log;
  EXPECT_NE(log.find(line), std::string::npos) << line << log;
  // filt_act is 1 here, forward to a list, where the MAC line has 0, forward to a VSI; vsi_count
  // is 1 in both.
  std::snprintf(line, sizeof line,
                "\tvlan_id = 300, vsi_count = 1, vsi_list_id = %d, fw_act_flag = 2, filt_act = 1, lb_en = 0, "
                "lan_en = %d, filt_rule_id = %d\n",
                vlan_rule->fltr_info.fwd_id & 0x3FF, vlan_rule->fltr_info.lan_en, vlan_rule->fltr_info.filt_rule_id);
  EXPECT_NE(log.find(line), std::string::npos) << line << log;
  std::snprintf(line, sizeof line, "\tport[ 0]: dflt_vsi_num = %3d, filt_rule_id = %d\n", VsiNumber(1),
                port_.dflt_vsi_rule_id);
  EXPECT_NE(log.find("\tDefault VSI per logical port filters (lookup type 10, filter act = 0)\n"), std::string::npos);
  EXPECT_NE(log.find(line), std::string::npos) << line << log;
  EXPECT_EQ(Count(log, "\tDump for this lookup type hasn't been implemented yet\n"), 1);
}

// The dump prints ethertypes in decimal: 0x88F7 is 35063 and 0x0806 is 2054. A single
// norl_add_eth_mac call takes both lookup types, with and without a MAC.
NORL_MODEL_TEST(FilterTest, DumpOfEthertypeAndPromiscuousRules) {
  FilterList eth;
  eth.Add(NORL_SW_LKUP_ETHERTYPE, 1, [](NORL_FLTR_INFO& f) {
    f.l_data.ethertype_mac.ethertype = 0x88F7;
    f.fw_act_flag = NORL_FLTR_RX;
  });
  eth.Add(NORL_SW_LKUP_ETHERTYPE_MAC, 2, [](NORL_FLTR_INFO& f) {
    f.l_data.ethertype_mac.ethertype = 0x0806;
    std::memcpy(f.l_data.ethertype_mac.mac_addr, kUnicastB.data(), 6);
  });
  ASSERT_EQ(norl_add_eth_mac(&hw_, eth.head()), NORL_SUCCESS) << Log();
  ASSERT_EQ(norl_set_vsi_promisc(&hw_, 1, 0x04, 0), NORL_SUCCESS);
  ASSERT_EQ(KeptRules(NORL_SW_LKUP_ETHERTYPE), 1u);
  ASSERT_EQ(KeptRules(NORL_SW_LKUP_ETHERTYPE_MAC), 1u);
  ClearLog();
  for (std::uint32_t t : {0u, 8u, 3u}) EXPECT_EQ(norl_dump_sw_rules(&hw_, t), NORL_SUCCESS);
  const std::string log = Log();
  char line[256];
  std::snprintf(line, sizeof line,
                "\tethertype = 35063, vsi_count = 1, fw_act_flag = 1, lb_en = 0, lan_en = 0, filt_act = 0, "
                "filt_rule_id = %d\n",
                eth[0].fltr_info.filt_rule_id);
  EXPECT_NE(log.find(line), std::string::npos) << line << log;
  std::snprintf(line, sizeof line,
                "mac: 02:10:20:30:40:51, ethertype = 2054, vsi_count = 1, fw_act_flag = 2, lb_en = 1, lan_en = %d, "
                "filt_act = 0, filt_rule_id = %d\n",
                norl_lookup_rule(&hw_, NORL_SW_LKUP_ETHERTYPE_MAC, &eth[1].fltr_info)->fltr_info.lan_en,
                eth[1].fltr_info.filt_rule_id);
  EXPECT_NE(log.find(line), std::string::npos) << line << log;
  const std::size_t heading = log.find("\tDump Promisc/Promisc VLAN mode hash list of lookup type 3\n");
  const std::size_t note = log.find(
      "\tNote: Ignore VLAN in case of Promisc only lookup type & ignore MAC in case of Promisc VLAN lookup type\n");
  ASSERT_NE(heading, std::string::npos) << log;
  ASSERT_NE(note, std::string::npos) << log;
  EXPECT_LT(heading, note);
  // Mask 0x04 is receive multicast, hence the MAC starting with 03. The rule index is not known to
  // the test, so the text searched for ends at its label.
  EXPECT_NE(log.find("\tmac: 03:00:00:00:00:00, vlan_id = 0, vsi_count = 1, fw_act_flag = 1, lb_en = 0, lan_en = 0, "
                     "filt_act = 0, filt_rule_id = "),
            std::string::npos)
      << log;
}

// ---- loopback refresh ----

NORL_MODEL_TEST(FilterTest, RefreshGivesTransmitUnicastRulesTheLanBitOfSwitchMode) {
  // The setting is read when a rule is built, so it has to be in place before the MACs are added.
  // Changing it later does not alter existing rules until the refresh.
  hw_.single_port = 1;
  FilterList macs;
  macs.Mac(1, kUnicastA);
  macs.Mac(1, kMulticast);
  ASSERT_EQ(norl_add_mac(&hw_, macs.head()), NORL_SUCCESS);
  const auto unicast_before = Switch().rule(macs[0].fltr_info.filt_rule_id);
  const auto multicast_before = Switch().rule(macs[1].fltr_info.filt_rule_id);
  ASSERT_TRUE(unicast_before.has_value());
  ASSERT_TRUE(multicast_before.has_value());
  // The mask 0xC picks two bits of the action: 0x4 allows loopback and 0x8 allows the LAN. The
  // unicast rule starts with 0x4 alone.
  EXPECT_EQ(unicast_before->action & 0xC, 0x4u);    // loopback, no LAN
  EXPECT_EQ(multicast_before->action & 0xC, 0xCu);  // a multicast MAC reaches the LAN too
  hw_.single_port = 0;
  dev().ClearCommands();
  ASSERT_EQ(norl_refresh_tx_mac_rules(&hw_), NORL_SUCCESS) << Log();
  // The refresh updates rules in place with opcode 0x02A1, so their indices stay valid. One
  // command is enough because only the unicast rule needs other bits; it goes from 0x4 to 0xC.
  ASSERT_EQ(CommandsOf(0x02A1).size(), 1u);
  EXPECT_EQ(Switch().rule(macs[0].fltr_info.filt_rule_id)->action & 0xC, 0xCu);
  // Compares the whole action and not only the two bits, so a change of the multicast rule's
  // target would show as well.
  EXPECT_EQ(Switch().rule(macs[1].fltr_info.filt_rule_id)->action, multicast_before->action);
}

}  // namespace
}  // namespace norl_test
