// Advanced switch rules against the simulated controller: sample packets and
// the values written into them, action words, rules shared by VSIs through a
// list, and removal by lookups, by id and by VSI.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "sdk/oxa/adapters/module7/tests/norl_recipe_fixture.h"

namespace norl_test {
namespace {

// ---- sample packets ----

TEST(NorlAdvPacket, TheTunnelTypeAndTheLookupsChooseThePacket) {
  // The lengths and TCP offsets follow from the headers. Plain IPv4 puts TCP at 14 + 20 = 34, IPv6
  // at 14 + 40 = 54. VXLAN adds outer IPv4, UDP, its own 8 bytes and an inner MAC and IPv4: 14 +
  // 20 + 8 + 8 + 14 + 20 = 84. NVGRE has 8 bytes in place of those 16, hence 76. The unknown
  // tunnel type 7 falls back to the plain IPv4 TCP packet.
  struct Case {
    std::uint32_t tun;
    std::vector<std::uint32_t> types;
    std::uint16_t length;
    std::int32_t tcp_at;  // where TCP starts, -1 when the packet has none
  } cases[] = {
      {NORL_TUN_VXLAN, {NORL_PROT_TCP_IL}, 104, 84},
      {NORL_TUN_GENEVE, {NORL_PROT_MAC_IL}, 92, -1},
      {NORL_TUN_VXLAN_GPE, {NORL_PROT_UDP_ILOS}, 92, -1},
      {NORL_TUN_UDP, {NORL_PROT_TCP_IL, NORL_PROT_IPV6_OFOS}, 104, 84},
      {NORL_TUN_NVGRE, {NORL_PROT_TCP_IL}, 96, 76},
      {NORL_TUN_NVGRE, {NORL_PROT_NVGRE}, 84, -1},
      {NORL_TUN_GRE, {NORL_PROT_TCP_IL}, 84, -1},
      {NORL_TUN_NONE, {NORL_PROT_UDP_ILOS}, 44, -1},
      {NORL_TUN_NONE, {NORL_PROT_UDP_ILOS, NORL_PROT_IPV6_OFOS}, 64, -1},
      {NORL_TUN_NONE, {NORL_PROT_IPV6_OFOS}, 76, 54},
      {NORL_TUN_NONE, {NORL_PROT_MAC_OFOS}, 56, 34},
      {7, {NORL_PROT_TCP_IL}, 56, 34},
  };
  for (const Case& c : cases) {
    std::vector<NORL_ADV_LKUP_ELEM> lkups;
    for (std::uint32_t t : c.types) lkups.push_back(Lookup(t, {0}));
    const std::uint8_t* pkt = nullptr;
    std::uint16_t length = 0;
    const NORL_PKT_OFFSET* offsets = nullptr;
    norl_pick_dummy_packet(lkups.data(), static_cast<std::uint16_t>(lkups.size()), c.tun, &pkt, &length, &offsets);
    EXPECT_EQ(length, c.length) << c.tun;
    // An offset of -1 means that the packet has no such header, which is how the UDP variants and
    // the GRE packet show up here.
    EXPECT_EQ(norl_dummy_packet_offset(offsets, NORL_PROT_TCP_IL), c.tcp_at) << c.tun << " " << c.length;
    // Every packet starts with the outer MAC and its ethertype at 12.
    EXPECT_EQ(norl_dummy_packet_offset(offsets, NORL_PROT_MAC_OFOS), 0);
    EXPECT_EQ(norl_dummy_packet_offset(offsets, NORL_PROT_ETYPE_OL), 12);
  }
  // Bytes of two packets where their headers say what follows.
  const std::uint8_t* pkt = nullptr;
  std::uint16_t length = 0;
  // The zeroed lookup asks for no special packet, so the tunnel type alone decides. The offsets
  // argument may be null when the caller wants just the bytes.
  NORL_ADV_LKUP_ELEM none{};
  norl_pick_dummy_packet(&none, 1, NORL_TUN_NONE, &pkt, &length, nullptr);
  EXPECT_EQ(pkt[12], 0x08);
  EXPECT_EQ(pkt[23], 0x06);  // IPv4 protocol: TCP
  // TCP begins at 34 and its data offset is byte 12 of the header, hence 46; the high nibble 5
  // means five 32-bit words, a header without options.
  EXPECT_EQ(pkt[46], 0x50);  // TCP data offset
  norl_pick_dummy_packet(&none, 1, NORL_TUN_VXLAN, &pkt, &length, nullptr);
  EXPECT_EQ(pkt[36], 0x12);
  EXPECT_EQ(pkt[37], 0xB5);  // UDP destination port 4789
  // The inner UDP header starts at 84, so its length field is bytes 88 and 89. A value of 8 is the
  // header with no payload.
  EXPECT_EQ(pkt[89], 0x08);  // inner UDP length
}

TEST(NorlAdvPacket, ValuesReplaceOnlyTheMaskedBitsOfTheirWords) {
  NORL_ADV_LKUP_ELEM lk[2] = {Lookup(NORL_PROT_IPV4_OFOS, {}), Lookup(NORL_PROT_TCP_IL, {})};
  // IPv4 word 4 (the TTL and protocol bytes, 0x00 0x06): only the TTL byte.
  const std::uint8_t ttl[2] = {0x40, 0xEE}, ttl_mask[2] = {0xFF, 0x00};
  // Copied as bytes, not assigned as a number, so the values stand in the lookup in packet order
  // on any host.
  std::memcpy(&lk[0].h_u[4], ttl, 2);
  std::memcpy(&lk[0].m_u[4], ttl_mask, 2);
  // TCP word 1, the destination port: the low nibble of each byte.
  const std::uint8_t port[2] = {0xAB, 0xCD}, port_mask[2] = {0x0F, 0x0F};
  std::memcpy(&lk[1].h_u[1], port, 2);
  std::memcpy(&lk[1].m_u[1], port_mask, 2);
  // A word past the 8 bytes written for TCP is left alone.
  lk[1].h_u[4] = 0xFFFF;
  lk[1].m_u[4] = 0xFFFF;
  const std::uint8_t* pkt = nullptr;
  std::uint16_t length = 0;
  const NORL_PKT_OFFSET* offsets = nullptr;
  norl_pick_dummy_packet(lk, 2, NORL_TUN_NONE, &pkt, &length, &offsets);
  ASSERT_EQ(length, 56);
  // The rule buffer has 16 bytes in front of the packet. The packet goes in from byte 16, and its
  // length into bytes 14 and 15, low byte first.
  std::vector<std::uint8_t> rule(16 + length, 0);
  ASSERT_EQ(norl_fill_dummy_packet(lk, 2, rule.data(), pkt, length, offsets), NORL_SUCCESS);
  std::vector<std::uint8_t> want(pkt, pkt + length);
  // IPv4 starts at 14, so its word 4 is bytes 22 and 23. The mask covers the first of them only:
  // 0xEE is dropped and the protocol stays 0x06.
  want[22] = 0x40;
  // TCP word 1 is bytes 36 and 37. Under the mask 0x0F, 0xAB leaves 0x0B and 0xCD leaves 0x0D,
  // while the high nibbles come from the sample packet.
  want[36] = 0x0B;
  want[37] = 0x0D;
  EXPECT_EQ(std::vector<std::uint8_t>(rule.begin() + 16, rule.end()), want);
  EXPECT_EQ(rule[14] | (rule[15] << 8), 56);
  // A type the packet has no place for stops the fill with -1.
  NORL_ADV_LKUP_ELEM sctp = Lookup(NORL_PROT_SCTP_IL, {0});
  EXPECT_EQ(norl_fill_dummy_packet(&sctp, 1, rule.data(), pkt, length, offsets), NORL_ERR_PARAM);
}

// ---- action words ----

TEST(NorlAdvAction, WordsByAction) {
  // The target id sits from bit 4 up: ten bits for a VSI, so 5 gives 0x50 on top of 0x2000C and
  // 0x7FF is cut to 0x3FF, and eleven bits for a queue. A queue group adds the base-2 logarithm of
  // its size from bit 15: size 8 gives 3, or 0x18000. Size 12 rounds down to the same 3, and size
  // 0 adds nothing. A drop ignores the id.
  struct Case {
    std::uint32_t act;
    std::uint16_t fwd_id;
    std::uint8_t qgrp;
    std::uint32_t word;
  } cases[] = {
      {NORL_FWD_TO_VSI, 5, 0, 0x2005C},       {NORL_FWD_TO_VSI, 0x7FF, 0, 0x2000C + 0x3FF0},
      {NORL_FWD_TO_Q, 16, 0, 0x10D},          {NORL_FWD_TO_Q, 0xFFFF, 0, 0x7FFD},
      {NORL_FWD_TO_QGRP, 16, 8, 0x1810D},     {NORL_FWD_TO_QGRP, 16, 0, 0x10D},
      {NORL_FWD_TO_QGRP, 16, 12, 0x1810D},    {NORL_FWD_TO_QGRP, 0x7FF, 128, 0x38000 | 0x7FFD},
      {NORL_DROP_PACKET, 9, 0, 0x6000C},
  };
  for (const Case& c : cases) {
    NORL_ADV_RULE_INFO r{};
    r.filt_act = c.act;
    r.fwd_id = c.fwd_id;
    r.qgrp_size = c.qgrp;
    EXPECT_EQ(norl_adv_action_word(&r), c.word) << c.act << " " << c.fwd_id << " " << int(c.qgrp);
  }
}

// ---- adding against the firmware ----

class AdvRuleTest : public RecipeTest {
 protected:
  void SetUp() override {
    RecipeTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone, so this one has to stop
    // by itself before it uses a device that was not set up.
    if (HasFatalFailure()) return;
    vsi1_ = AddVsi(1);
    vsi2_ = AddVsi(2);
    // Forgets the commands sent while the VSIs were added, so the tests count only those of their
    // own rules.
    dev().ClearCommands();
  }
  NORL_ADV_RULE_INFO Rx(std::uint16_t handle, std::uint32_t act = NORL_FWD_TO_VSI) {
    NORL_ADV_RULE_INFO r{};
    r.rx = 1;
    r.flag = NORL_FLTR_RX;
    r.filt_act = act;
    r.vsi_handle = handle;
    return r;
  }
  NORL_STATUS Add(std::vector<NORL_ADV_LKUP_ELEM> lk, const NORL_ADV_RULE_INFO& r, NORL_ADV_RULE_REF* ref = nullptr) {
    // The reference is optional: with null the rule is added and its ids are not reported.
    return norl_add_adv_rule(&hw_, lk.data(), static_cast<std::uint16_t>(lk.size()), &r, ref);
  }
  NORL_STATUS Remove(std::vector<NORL_ADV_LKUP_ELEM> lk, const NORL_ADV_RULE_INFO& r) {
    return norl_remove_adv_rule(&hw_, lk.data(), static_cast<std::uint16_t>(lk.size()), &r);
  }
  NORL_ADV_RULE_ENTRY* Entry(std::uint16_t rid, std::uint16_t rule_id) {
    NORL_LIST_ENTRY* head = &Recipes()[rid].filt_rules;
    // The list is circular, so the walk ends on returning to the head. The cast to an advanced
    // entry is valid only for recipes that hold advanced rules; a basic recipe's entries have
    // another type.
    for (NORL_LIST_ENTRY* e = head->next; e != head; e = e->next) {
      if (norl_adv_rule_entry_of(e)->rule_info.filt_rule_id == rule_id) return norl_adv_rule_entry_of(e);
    }
    return nullptr;
  }
  std::size_t Entries(std::uint16_t rid) {
    std::size_t n = 0;
    // Counts links without looking at the entries, so it works on basic and advanced recipes
    // alike.
    for (NORL_LIST_ENTRY* e = Recipes()[rid].filt_rules.next; e != &Recipes()[rid].filt_rules; e = e->next) ++n;
    return n;
  }
  std::uint16_t vsi1_ = 0, vsi2_ = 0;
};

NORL_MODEL_TEST(AdvRuleTest, AnInnerTcpPortUnderATunnelFillsTheLongPacket) {
  NORL_ADV_LKUP_ELEM tcp = Lookup(NORL_PROT_TCP_IL, {});
  const std::uint8_t port[2] = {0x12, 0x34};
  // Word 1 of the TCP header is the destination port, bytes 2 and 3. The inner TCP header of this
  // packet starts at 84, so the port must appear at 86 and 87.
  std::memcpy(&tcp.h_u[1], port, 2);
  tcp.m_u[1] = 0xFFFF;
  NORL_ADV_RULE_INFO r = Rx(1);
  r.tun_type = NORL_TUN_VXLAN;
  NORL_ADV_RULE_REF ref{};
  ASSERT_EQ(Add({tcp}, r, &ref), NORL_SUCCESS) << Log();
  const auto rule = Sw().rule(ref.rule_id);
  ASSERT_TRUE(rule.has_value());
  ASSERT_EQ(rule->header.size(), 104u);
  const std::uint8_t* pkt = nullptr;
  std::uint16_t length = 0;
  norl_pick_dummy_packet(&tcp, 1, NORL_TUN_VXLAN, &pkt, &length, nullptr);
  std::vector<std::uint8_t> want(pkt, pkt + length);
  want[86] = 0x12;
  want[87] = 0x34;
  EXPECT_EQ(rule->header, want);
  EXPECT_FALSE(rule->transmit);
  EXPECT_EQ(rule->source, 3);  // the first port's virtual port
  EXPECT_EQ(rule->recipe, ref.rid);
  EXPECT_GE(ref.rid, 12);
  // Rewritten at once to forward to the VSI.
  EXPECT_EQ((rule->action >> 4) & 0x3FF, vsi1_);
  EXPECT_EQ(rule->action & 0x4001, 0u);
  EXPECT_EQ(ref.vsi_handle, 1);
  NORL_ADV_RULE_ENTRY* m = Entry(ref.rid, ref.rule_id);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->vsi_count, 1);
  EXPECT_EQ(m->rule_info.fwd_id, vsi1_);
  EXPECT_EQ(m->lkups_cnt, 1);
  // The entry keeps its own copy of the lookups, which later adds and removals are matched
  // against.
  EXPECT_EQ(std::memcmp(m->lkups, &tcp, sizeof(tcp)), 0);
  EXPECT_EQ(Recipes()[ref.rid].adv_rule, 1);
}

NORL_MODEL_TEST(AdvRuleTest, TransmitQueueAndDropRulesCarryTheirActionWords) {
  NORL_ADV_RULE_INFO q = Rx(2, NORL_FWD_TO_Q);
  q.rx = 0;
  q.flag = NORL_FLTR_TX;
  q.fwd_id = 21;
  NORL_ADV_RULE_REF ref{};
  ASSERT_EQ(Add({Lookup(kIpv4Ofos, {6})}, q, &ref), NORL_SUCCESS);
  auto rule = Sw().rule(ref.rule_id);
  ASSERT_TRUE(rule.has_value());
  EXPECT_TRUE(rule->transmit);
  // A transmit rule is tied to the VSI that sends, while the receive rule of the previous test has
  // the port as its source.
  EXPECT_EQ(rule->source, vsi2_);
  EXPECT_EQ(rule->action, 13u + 21 * 16);
  // A queue rule does not count VSIs and is not rewritten after the add, so no update command
  // follows.
  EXPECT_EQ(Entry(ref.rid, ref.rule_id)->vsi_count, 0);
  EXPECT_TRUE(CommandsOf(NORL_AQC_OPC_UPDATE_SW_RULES).empty());
  ASSERT_EQ(Add({Lookup(kIpv4Ofos, {7})}, Rx(1, NORL_DROP_PACKET), &ref), NORL_SUCCESS);
  rule = Sw().rule(ref.rule_id);
  ASSERT_TRUE(rule.has_value());
  EXPECT_EQ(rule->action, 0x6000Cu);
  // A second drop of the same match is already there; a VSI cannot join a queue rule.
  EXPECT_EQ(Add({Lookup(kIpv4Ofos, {7})}, Rx(2, NORL_DROP_PACKET)), NORL_ERR_ALREADY_EXISTS);
  NORL_ADV_RULE_INFO q2 = q;
  q2.filt_act = NORL_FWD_TO_VSI;
  EXPECT_EQ(Add({Lookup(kIpv4Ofos, {6})}, q2), NORL_ERR_NOT_IMPL);
  EXPECT_EQ(Sw().rules().size(), 2u);
}

NORL_MODEL_TEST(AdvRuleTest, MaskCountsAndActionsAreCheckedBeforeAnythingIsSent) {
  // Ten masked words in one lookup and eleven in the other make 21, and the limit applies to their
  // sum. The two calls after this one cover the other end, a lookup without a masked word and no
  // lookup at all.
  std::vector<NORL_ADV_LKUP_ELEM> twenty_one = {Lookup(kIpv4Ofos, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}),
                                                Lookup(NORL_PROT_IPV6_OFOS, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10})};
  EXPECT_EQ(Add(twenty_one, Rx(1)), NORL_ERR_PARAM);
  EXPECT_EQ(Add({Lookup(kIpv4Ofos, {})}, Rx(1)), NORL_ERR_PARAM);
  EXPECT_EQ(Add({}, Rx(1)), NORL_ERR_PARAM);
  // A list is the form the code itself gives to a rule shared by VSIs; a caller cannot ask for one
  // directly.
  EXPECT_EQ(Add({Lookup(kIpv4Ofos, {6})}, Rx(1, NORL_FWD_TO_VSI_LIST)), NORL_ERR_CFG);
  // Handle 9 was never added, so there is no VSI to forward to.
  EXPECT_EQ(Add({Lookup(kIpv4Ofos, {6})}, Rx(9)), NORL_ERR_PARAM);
  // A lookup the chosen packet has no place for: SCTP and inner IPv6 under
  // a UDP tunnel, a UDP tunnel word in a plain packet.
  NORL_ADV_RULE_INFO tun = Rx(1);
  tun.tun_type = NORL_TUN_VXLAN;
  EXPECT_EQ(Add({Lookup(NORL_PROT_SCTP_IL, {1})}, tun), NORL_ERR_CFG);
  // One lookup that fits does not rescue the rule: the packet has an inner MAC, but no place for
  // the inner IPv6 words.
  EXPECT_EQ(Add({Lookup(NORL_PROT_MAC_IL, {0}), Lookup(NORL_PROT_IPV6_IL, {1})}, tun), NORL_ERR_CFG);
  EXPECT_EQ(Add({Lookup(NORL_PROT_VXLAN, {0})}, Rx(1)), NORL_ERR_CFG);
  EXPECT_TRUE(dev().Commands().empty());
  EXPECT_TRUE(Sw().rules().empty());
}

NORL_MODEL_TEST(AdvRuleTest, ASecondVsiTurnsTheRuleIntoAListAndLeavingTurnsItBack) {
  const std::vector<NORL_ADV_LKUP_ELEM> lk = {Lookup(kMacOfos, {0, 1}), Lookup(kIpv4Ofos, {8})};
  NORL_ADV_RULE_REF first{}, second{};
  ASSERT_EQ(Add(lk, Rx(1), &first), NORL_SUCCESS);
  ASSERT_EQ(Add(lk, Rx(2), &second), NORL_SUCCESS);
  EXPECT_EQ(second.rid, first.rid);
  EXPECT_EQ(second.rule_id, first.rule_id);
  EXPECT_EQ(second.vsi_handle, 2);
  ASSERT_EQ(Sw().rules().size(), 1u);
  const auto rule = Sw().rule(first.rule_id);
  ASSERT_TRUE(rule.has_value());
  // Bit 14 says that the id in bits 4 to 13 names a VSI list and no longer a single VSI.
  ASSERT_NE(rule->action & 0x4000, 0u);
  const std::uint16_t list = (rule->action >> 4) & 0x3FF;
  EXPECT_EQ(Sw().list_type(list), 3);
  // The expected members are put in ascending order, since either VSI may have the lower hardware
  // number.
  EXPECT_EQ(Sw().list_members(list), (std::vector<std::uint16_t>{std::min(vsi1_, vsi2_), std::max(vsi1_, vsi2_)}));
  NORL_ADV_RULE_ENTRY* m = Entry(first.rid, first.rule_id);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->vsi_count, 2);
  EXPECT_EQ(m->rule_info.filt_act, NORL_FWD_TO_VSI_LIST);
  ASSERT_NE(m->vsi_list_info, nullptr);
  EXPECT_EQ(m->vsi_list_info->vsi_list_id, list);
  // The same VSI again: nothing changes.
  dev().ClearCommands();
  // Adding a VSI that is already a member succeeds without an update, and the count must not grow,
  // or the rule would outlive its last VSI.
  EXPECT_EQ(Add(lk, Rx(2)), NORL_SUCCESS);
  EXPECT_TRUE(CommandsOf(NORL_AQC_OPC_UPDATE_SW_RULES).empty());
  EXPECT_EQ(m->vsi_count, 2);

  // A third VSI joins the list and leaves it again; the rule stays.
  const std::uint16_t vsi3 = AddVsi(3);
  ASSERT_EQ(Add(lk, Rx(3)), NORL_SUCCESS);
  EXPECT_EQ(Sw().list_members(list).size(), 3u);
  EXPECT_EQ(m->vsi_count, 3);
  // The map is indexed by the software handle, 3, while the firmware's list holds hardware VSI
  // numbers.
  EXPECT_TRUE(norl_test_bit(m->vsi_list_info->vsi_map, 3));
  ASSERT_EQ(Remove(lk, Rx(3)), NORL_SUCCESS);
  const std::vector<std::uint16_t> left = Sw().list_members(list);
  EXPECT_EQ(left.size(), 2u);
  EXPECT_EQ(std::count(left.begin(), left.end(), vsi3), 0);
  EXPECT_EQ(m->vsi_count, 2);
  EXPECT_EQ(Sw().rules().size(), 1u);
  // VSI 2 leaves: the rule forwards to VSI 1 again and the list goes back.
  ASSERT_EQ(Remove(lk, Rx(2)), NORL_SUCCESS);
  // With one member left the rule is rewritten to name that VSI directly. The rule id and the
  // software entry stay the same throughout, which is why m can still be read here.
  const auto single = Sw().rule(first.rule_id);
  ASSERT_TRUE(single.has_value());
  EXPECT_EQ(single->action & 0x4000, 0u);
  EXPECT_EQ((single->action >> 4) & 0x3FF, vsi1_);
  EXPECT_EQ(Sw().list_type(list), 0);
  EXPECT_EQ(m->vsi_count, 1);
  EXPECT_EQ(m->vsi_list_info, nullptr);
  EXPECT_EQ(m->rule_info.filt_act, NORL_FWD_TO_VSI);
  EXPECT_EQ(m->rule_info.fwd_id, vsi1_);
  EXPECT_TRUE(norl_list_empty(&hw_.switch_info->vsi_list_map_head));
  // The last VSI leaves: the rule goes.
  ASSERT_EQ(Remove(lk, Rx(1)), NORL_SUCCESS);
  EXPECT_TRUE(Sw().rules().empty());
  EXPECT_EQ(Entries(first.rid), 0u);
}

NORL_MODEL_TEST(AdvRuleTest, RemovingWhatIsNotThereAndByIds) {
  const std::vector<NORL_ADV_LKUP_ELEM> lk = {Lookup(kIpv4Ofos, {8, 9})};
  NORL_ADV_RULE_REF ref{};
  ASSERT_EQ(Add(lk, Rx(1), &ref), NORL_SUCCESS);
  dev().ClearCommands();
  // The recipe exists; these values have no rule.
  NORL_ADV_LKUP_ELEM other = Lookup(kIpv4Ofos, {9, 8});
  other.h_u[8] = 0x5555;
  EXPECT_EQ(Remove({other}, Rx(1)), NORL_SUCCESS);
  EXPECT_TRUE(CommandsOf(NORL_AQC_OPC_REMOVE_SW_RULES).empty());
  // No recipe for these words.
  EXPECT_EQ(Remove({Lookup(kIpv4Ofos, {1, 2, 3})}, Rx(1)), NORL_ERR_PARAM);
  EXPECT_EQ(Remove({Lookup(15, {1})}, Rx(1)), NORL_ERR_CFG);
  NORL_ADV_RULE_REF bad = ref;
  bad.rule_id = static_cast<std::uint16_t>(ref.rule_id + 1);
  EXPECT_EQ(norl_remove_adv_rule_by_id(&hw_, &bad), NORL_ERR_PARAM);
  bad = ref;
  // Both parts of the reference must fit: the previous check had a valid recipe with a wrong rule
  // id, this one a valid rule id with a wrong recipe.
  bad.rid = 50;
  EXPECT_EQ(norl_remove_adv_rule_by_id(&hw_, &bad), NORL_ERR_PARAM);
  EXPECT_EQ(Sw().rules().size(), 1u);
  ASSERT_EQ(norl_remove_adv_rule_by_id(&hw_, &ref), NORL_SUCCESS);
  EXPECT_TRUE(Sw().rules().empty());
  EXPECT_EQ(Entries(ref.rid), 0u);
}

NORL_MODEL_TEST(AdvRuleTest, RemovingAVsisRulesTakesEveryRuleThatServesItAndNoOther) {
  NORL_ADV_RULE_REF a{}, b{}, c{}, shared{};
  // All four rules match on the same two words with different values, so they share one recipe,
  // and the removal has to tell them apart by VSI within a single list.
  ASSERT_EQ(Add({Lookup(kIpv4Ofos, {8, 9})}, Rx(1), &a), NORL_SUCCESS);
  NORL_ADV_LKUP_ELEM other = Lookup(kIpv4Ofos, {8, 9});
  other.h_u[8] = 0x4242;
  ASSERT_EQ(Add({other}, Rx(1), &b), NORL_SUCCESS);
  NORL_ADV_LKUP_ELEM third = Lookup(kIpv4Ofos, {8, 9});
  third.h_u[9] = 0x4343;
  ASSERT_EQ(Add({third}, Rx(2), &c), NORL_SUCCESS);
  NORL_ADV_LKUP_ELEM both = Lookup(kIpv4Ofos, {8, 9});
  both.h_u[9] = 0x4444;
  ASSERT_EQ(Add({both}, Rx(2), &shared), NORL_SUCCESS);
  // The fifth add joins the rule that VSI 2 already has, so the firmware holds four rules and not
  // five.
  ASSERT_EQ(Add({both}, Rx(1)), NORL_SUCCESS);
  ASSERT_EQ(a.rid, b.rid);
  ASSERT_EQ(a.rid, shared.rid);
  ASSERT_EQ(Sw().rules().size(), 4u);
  // Handle 1's two rules of one recipe go in one walk; the shared rule
  // forwards to VSI 2 alone; VSI 2's own rule stays.
  ASSERT_EQ(norl_remove_vsi_adv_rules(&hw_, 1), NORL_SUCCESS);
  EXPECT_FALSE(Sw().rule(a.rule_id).has_value());
  EXPECT_FALSE(Sw().rule(b.rule_id).has_value());
  ASSERT_TRUE(Sw().rule(c.rule_id).has_value());
  const auto s = Sw().rule(shared.rule_id);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->action & 0x4000, 0u);
  EXPECT_EQ((s->action >> 4) & 0x3FF, vsi2_);
  // VSI 2's own rule and the formerly shared one are left. The second call below must then delete
  // the shared rule outright, as VSI 2 is now its only user.
  EXPECT_EQ(Entries(a.rid), 2u);
  ASSERT_EQ(norl_remove_vsi_adv_rules(&hw_, 2), NORL_SUCCESS);
  EXPECT_TRUE(Sw().rules().empty());
  EXPECT_EQ(Entries(a.rid), 0u);
}

NORL_MODEL_TEST(AdvRuleTest, ARuleOnTheWordsOfABasicFilterKeepsOutOfItsRecipe) {
  // A MAC filter of VSI 1 on the built-in MAC recipe.
  NORL_FLTR_LIST_ENTRY f{};
  f.fltr_info.lkup_type = NORL_SW_LKUP_MAC;
  f.fltr_info.filt_act = NORL_FWD_TO_VSI;
  f.fltr_info.fw_act_flag = NORL_FLTR_RX;
  f.fltr_info.src_id = NORL_SRC_ID_LPORT;
  f.fltr_info.vsi_handle = 1;
  const std::uint8_t addr[6] = {0x02, 0x10, 0x20, 0x30, 0x40, 0x50};
  std::memcpy(f.fltr_info.l_data.mac.mac_addr, addr, 6);
  ASSERT_EQ(norl_add_rule(&hw_, NORL_SW_LKUP_MAC, &f), NORL_SUCCESS);
  // An advanced rule on the destination MAC words.
  NORL_ADV_LKUP_ELEM mac = Lookup(kMacOfos, {});
  // The six address bytes fill three 16-bit words, two bytes each and fully masked, so this rule
  // matches on exactly the words that the built-in MAC recipe uses.
  for (int j = 0; j < 3; ++j) {
    std::memcpy(&mac.h_u[j], addr + 2 * j, 2);
    mac.m_u[j] = 0xFFFF;
  }
  NORL_ADV_RULE_REF ref{};
  ASSERT_EQ(Add({mac}, Rx(2), &ref), NORL_SUCCESS);
  // Reusing the built-in recipe would mix two entry types in one list, and a walk would read one
  // as the other. The advanced rule therefore has to get a recipe of its own.
  EXPECT_GE(ref.rid, 12);
  EXPECT_EQ(Sw().rule(ref.rule_id)->recipe, ref.rid);
  // The MAC recipe still holds the one basic entry and no advanced ones.
  EXPECT_EQ(Recipes()[NORL_SW_LKUP_MAC].adv_rule, 0);
  EXPECT_EQ(Entries(NORL_SW_LKUP_MAC), 1u);
  EXPECT_EQ(norl_rule_entry_of(Recipes()[NORL_SW_LKUP_MAC].filt_rules.next)->fltr_info.vsi_handle, 1);
  ASSERT_EQ(norl_remove_vsi_adv_rules(&hw_, 2), NORL_SUCCESS);
  // The one rule left is the basic MAC filter of VSI 1: removing advanced rules by VSI passes over
  // the lists of basic recipes.
  EXPECT_EQ(Sw().rules().size(), 1u);
  EXPECT_EQ(Entries(NORL_SW_LKUP_MAC), 1u);
}

// Refuses every request whatever its size, standing in for an exhausted heap.
void* FailingAlloc(std::uint32_t) { return nullptr; }

NORL_MODEL_TEST(AdvRuleTest, ARuleTheHardwareCodeCannotKeepIsTakenBackFromTheFirmware) {
  norl_set_adv_rule_allocator(FailingAlloc);
  // Filled with a marker so that the check below can tell whether a failed add wrote to the
  // caller's reference.
  NORL_ADV_RULE_REF ref{0xAAAA, 0xAAAA, 0xAAAA};
  const NORL_STATUS status = Add({Lookup(kIpv4Ofos, {8})}, Rx(1), &ref);
  // The allocator is shared by all rules, so it is put back before the first check: an ASSERT that
  // leaves the test early must not leave the failing one installed. Null selects the normal
  // allocator, as the later add shows.
  norl_set_adv_rule_allocator(nullptr);
  EXPECT_EQ(status, NORL_ERR_NO_MEMORY);
  // The rule reaches the firmware before the software entry is allocated, so a failed allocation
  // has to be undone with one remove command. Otherwise the firmware would keep a rule that no
  // software entry could delete.
  ASSERT_EQ(CommandsOf(NORL_AQC_OPC_ADD_SW_RULES).size(), 1u);
  ASSERT_EQ(CommandsOf(NORL_AQC_OPC_REMOVE_SW_RULES).size(), 1u);
  EXPECT_TRUE(Sw().rules().empty());
  EXPECT_EQ(ref.rule_id, 0xAAAA);
  // The same rule can be added afterwards.
  ASSERT_EQ(Add({Lookup(kIpv4Ofos, {8})}, Rx(1), &ref), NORL_SUCCESS);
  EXPECT_EQ(Sw().rules().size(), 1u);
  EXPECT_EQ(Entries(ref.rid), 1u);
}

}  // namespace
}  // namespace norl_test
