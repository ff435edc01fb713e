// Switch rule records of the 100G hardware code: the lookup rule element as
// the builder writes it, the loopback and LAN bits, the bit-map operations,
// the switch-rules command's opcode check, and the start-up and clean-up of
// the switch bookkeeping record.
#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/oxa/adapters/module7/norl_osdep.h"
#include "sdk/oxa/adapters/module7/norl_switch_rule.h"
#include "sdk/oxa/adapters/module7/tests/norl_le_bytes.h"
#include "sdk/oxa/adapters/module7/tests/norl_test_rig.h"

namespace norl_test {
namespace {


using Mac = std::array<std::uint8_t, 6>;
// Bit 0 of an address's first byte marks a group address: 0x02 here is clear, so unicast, while
// the 0x01 of kRuleMulticast has it set. The transmit cases below expect different LAN bits for
// the two.
constexpr Mac kUnicast = {0x02, 0x10, 0x20, 0x30, 0x40, 0x50};
constexpr Mac kRuleMulticast = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x07};
// Expected twice in a built header: as the source MAC in every add case, and as the destination
// when the lookup type has no MAC to match, such as VLAN or plain ethertype.
constexpr Mac kTemplateMac = {0x02, 0, 0, 0, 0, 0};

// The source is 7, not 0, so the check of element bytes 6-7 proves a copy only for filters made
// here. The cases that start from an empty filter expect 0 there, which an unwritten field would
// also give.
NORL_FLTR_INFO MacFilter(const Mac& mac, std::uint16_t flag, std::uint16_t fwd) {
  NORL_FLTR_INFO f{};
  f.lkup_type = NORL_SW_LKUP_MAC;
  f.filt_act = NORL_FWD_TO_VSI;
  f.fw_act_flag = flag;
  f.src = 7;
  f.src_id = NORL_SRC_ID_LPORT;
  f.fwd_id = fwd;
  std::memcpy(f.l_data.mac.mac_addr, mac.data(), 6);
  return f;
}

// What a lookup element built from one filter must hold.
struct ElementCase {
  // The name doubles as the suffix of the generated test name, so it must be unique in the table
  // and hold only letters, digits or underscores.
  const char* name;
  NORL_FLTR_INFO filter;
  bool single_port;
  std::uint16_t opcode;
  std::uint16_t type;
  std::uint16_t recipe;
  // The full 32-bit action word. As the cases show, the target index starts at bit 4, 0x4 is the
  // loopback bit, 0x8 the LAN bit and 0x4000 marks a VSI list.
  std::uint32_t action;
  std::uint16_t hdr_len;
  Mac da;                   // header bytes 0-5
  std::uint8_t eth[2];      // header bytes 12-13
  std::uint8_t vlan[2];     // header bytes 14-15
};

// GoogleTest finds this by argument-dependent lookup. Without it a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const ElementCase& c, std::ostream* os) { *os << c.name; }

// The cases are filled by position, so a field added to or moved within ElementCase shifts the
// values in every initializer here.
std::vector<ElementCase> ElementCases() {
  std::vector<ElementCase> cases;
  {
    // VSI 5 gives 5 << 4 = 0x50, and with 0x20000 the word is 0x20050. A receive rule adds neither
    // the loopback nor the LAN bit.
    ElementCase c{"RxMacSinglePort", MacFilter(kUnicast, NORL_FLTR_RX, 5), true, NORL_AQC_OPC_ADD_SW_RULES,
                  0, 1, 0x20050, 16, kUnicast, {0x81, 0x00}, {0, 0}};
    cases.push_back(c);
  }
  {
    // Same filter as a transmit rule: loopback adds 0x4, giving 0x20054. In single-port mode a
    // unicast MAC stays off the LAN, so 0x8 is absent.
    ElementCase c{"TxUnicastMacSinglePort", MacFilter(kUnicast, NORL_FLTR_TX, 5), true,
                  NORL_AQC_OPC_ADD_SW_RULES, 1, 1, 0x20054, 16, kUnicast, {0x81, 0x00}, {0, 0}};
    cases.push_back(c);
  }
  {
    // Outside single-port mode the same unicast filter also gets the LAN bit: 0x20050 + 0x4 + 0x8
    // = 0x2005C.
    ElementCase c{"TxUnicastMacSwitchMode", MacFilter(kUnicast, NORL_FLTR_TX, 5), false,
                  NORL_AQC_OPC_ADD_SW_RULES, 1, 1, 0x2005C, 16, kUnicast, {0x81, 0x00}, {0, 0}};
    cases.push_back(c);
  }
  {
    ElementCase c{"TxMulticastMacSinglePortGoesToLan", MacFilter(kRuleMulticast, NORL_FLTR_TX, 5), true,
                  NORL_AQC_OPC_ADD_SW_RULES, 1, 1, 0x2005C, 16, kRuleMulticast, {0x81, 0x00}, {0, 0}};
    cases.push_back(c);
  }
  {
    // The action is 0x18000 + 0x4000 for a list + (3 << 4) + 0x2 = 0x1C032. VLAN rules lack the
    // 0x20000 of the other VSI rules. VLAN 100 is 0x0064, written high byte first.
    NORL_FLTR_INFO f{};
    f.lkup_type = NORL_SW_LKUP_VLAN;
    f.filt_act = NORL_FWD_TO_VSI_LIST;
    f.fw_act_flag = NORL_FLTR_RX;
    f.fwd_id = 3;
    f.l_data.vlan.vlan_id = 100;
    cases.push_back({"RxVlanToList", f, true, NORL_AQC_OPC_ADD_SW_RULES, 0, 4, 0x1C032, 16, kTemplateMac,
                     {0x81, 0x00}, {0x00, 0x64}});
  }
  {
    NORL_FLTR_INFO f{};
    f.lkup_type = NORL_SW_LKUP_VLAN;
    f.filt_act = NORL_FWD_TO_VSI;
    f.fw_act_flag = NORL_FLTR_TX;
    f.fwd_id = 9;
    // Three different hex digits show the byte order: the tag bytes must be 0x0A then 0xBC. The
    // action is 0x18000 + (9 << 4) + 0x8 + 0x2 = 0x1809A.
    f.l_data.vlan.vlan_id = 0xABC;
    // Transmit VLAN: no loopback bit, LAN bit in single-port mode, prune bits.
    cases.push_back({"TxVlanToVsi", f, true, NORL_AQC_OPC_ADD_SW_RULES, 1, 4, 0x1809A, 16, kTemplateMac,
                     {0x81, 0x00}, {0x0A, 0xBC}});
  }
  {
    NORL_FLTR_INFO f{};
    f.lkup_type = NORL_SW_LKUP_ETHERTYPE;
    f.filt_act = NORL_FWD_TO_QGRP;
    f.fw_act_flag = NORL_FLTR_RX;
    f.fwd_id = 16;
    // The group size is stored as its base-2 logarithm from bit 15 up: 8 = 2^3, so 3 << 15 =
    // 0x18000. With first queue 16 << 4 = 0x100 and 0x1 for a queue target, the word is 0x18101.
    f.qgrp_size = 8;
    f.l_data.ethertype_mac.ethertype = 0x88CC;
    cases.push_back({"RxEthertypeToQueueGroup", f, true, NORL_AQC_OPC_ADD_SW_RULES, 0, 0, 0x18101, 16,
                     kTemplateMac, {0x88, 0xCC}, {0, 0}});
  }
  {
    NORL_FLTR_INFO f{};
    f.lkup_type = NORL_SW_LKUP_ETHERTYPE;
    f.filt_act = NORL_FWD_TO_Q;
    f.fw_act_flag = NORL_FLTR_RX;
    // 0x7FF << 4 = 0x7FF0, plus 0x1 for a queue target, is 0x7FF1. A queue index keeps eleven bits
    // here, one more than a VSI or list id.
    f.fwd_id = 0x7FF;  // the widest queue index
    f.l_data.ethertype_mac.ethertype = 0x0806;
    cases.push_back({"RxEthertypeToQueue", f, true, NORL_AQC_OPC_ADD_SW_RULES, 0, 0, 0x7FF1, 16, kTemplateMac,
                     {0x08, 0x06}, {0, 0}});
  }
  {
    NORL_FLTR_INFO f{};
    f.lkup_type = NORL_SW_LKUP_ETHERTYPE_MAC;
    // A drop has no target, so fwd_id stays 0 and the action is just 0x40000 + 0x20000 = 0x60000.
    f.filt_act = NORL_DROP_PACKET;
    f.fw_act_flag = NORL_FLTR_TX;
    f.l_data.ethertype_mac.ethertype = 0x8906;
    std::memcpy(f.l_data.ethertype_mac.mac_addr, kUnicast.data(), 6);
    // A dropping transmit rule gets neither the loopback nor the LAN bit.
    cases.push_back({"TxEthertypeMacDrop", f, true, NORL_AQC_OPC_ADD_SW_RULES, 1, 8, 0x60000, 16, kUnicast,
                     {0x89, 0x06}, {0, 0}});
  }
  {
    NORL_FLTR_INFO f{};
    f.lkup_type = NORL_SW_LKUP_MAC_VLAN;
    f.filt_act = NORL_FWD_TO_VSI;
    f.fw_act_flag = NORL_FLTR_RX;
    // The largest value that fits the ten-bit VSI field: 0x3FF << 4 = 0x3FF0, which stops just
    // below the list bit 0x4000.
    f.fwd_id = 0x3FF;
    std::memcpy(f.l_data.mac_vlan.mac_addr, kUnicast.data(), 6);
    f.l_data.mac_vlan.vlan_id = 4096;  // above 4095: the tag stays 0
    cases.push_back({"RxMacVlanOutOfRangeVlan", f, true, NORL_AQC_OPC_ADD_SW_RULES, 0, 2, 0x23FF0, 16,
                     kUnicast, {0x81, 0x00}, {0, 0}});
  }
  {
    NORL_FLTR_INFO f{};
    f.lkup_type = NORL_SW_LKUP_PROMISC_VLAN;
    f.filt_act = NORL_FWD_TO_VSI;
    f.fw_act_flag = NORL_FLTR_RX;
    f.fwd_id = 2;
    std::memcpy(f.l_data.mac_vlan.mac_addr, kRuleMulticast.data(), 6);
    // The highest id that is still written to the tag, as 0x0F 0xFF. Together with the 4096 case
    // above it pins both sides of the limit.
    f.l_data.mac_vlan.vlan_id = 4095;
    cases.push_back({"RxPromiscVlanLastVlan", f, true, NORL_AQC_OPC_ADD_SW_RULES, 0, 9, 0x20020, 16,
                     kRuleMulticast, {0x81, 0x00}, {0x0F, 0xFF}});
  }
  {
    NORL_FLTR_INFO f{};
    f.lkup_type = NORL_SW_LKUP_DFLT_PORT;
    f.filt_act = NORL_FWD_TO_VSI;
    f.fw_act_flag = NORL_FLTR_RX;
    f.fwd_id = 4;
    // Default VSI per port: the LAN bit whatever the direction; no match fields.
    cases.push_back({"RxDefaultPerPort", f, true, NORL_AQC_OPC_ADD_SW_RULES, 0, 10, 0x20048, 16, kTemplateMac,
                     {0x81, 0x00}, {0, 0}});
  }
  {
    NORL_FLTR_INFO f = MacFilter(kUnicast, NORL_FLTR_RX, 5);
    f.filt_act = NORL_FWD_TO_VSI_LIST;
    // 0x7FF is cut to 0x3FF, so the word is 0x20000 + 0x4000 + 0x3FF0 = 0x27FF0. An uncut id would
    // spill into bit 14, which the list flag already sets, so the id's own overflow is hidden
    // there.
    f.fwd_id = 0x7FF;  // list ids keep ten bits
    cases.push_back({"RxMacToListKeepsTenBits", f, true, NORL_AQC_OPC_ADD_SW_RULES, 0, 1, 0x27FF0, 16,
                     kUnicast, {0x81, 0x00}, {0, 0}});
  }
  return cases;
}

class NorlRuleElementTest : public ::testing::TestWithParam<ElementCase> {};

// The element is a 16-byte little-endian rule header followed by a 16-byte Ethernet header in
// network order: destination at 16, source at 22, type at 28 and VLAN tag at 30.
TEST_P(NorlRuleElementTest, FieldsAndHeaderAreWhereTheFirmwareReadsThem) {
  const ElementCase& c = GetParam();
  NORL_HW hw{};
  hw.single_port = c.single_port ? 1 : 0;
  // A copy, because the builder writes the computed lb_en and lan_en back into the filter it is
  // given and the test parameter is const.
  NORL_FLTR_INFO f = c.filter;
  std::array<std::uint8_t, NORL_SW_RULE_RX_TX_ETH_HDR_SIZE> e{};
  norl_build_rule_element(&hw, &f, e.data(), c.opcode);
  EXPECT_EQ(Get16(&e[0]), c.type);
  EXPECT_EQ(Get16(&e[2]), 0);
  EXPECT_EQ(Get16(&e[4]), c.recipe);
  EXPECT_EQ(Get16(&e[6]), c.filter.src);
  EXPECT_EQ(Get32(&e[8]), c.action) << std::hex << Get32(&e[8]);
  EXPECT_EQ(Get16(&e[12]), 0) << "the firmware assigns the index of an add";
  EXPECT_EQ(Get16(&e[14]), c.hdr_len);
  EXPECT_EQ(Mac({e[16], e[17], e[18], e[19], e[20], e[21]}), c.da);
  EXPECT_EQ(Mac({e[22], e[23], e[24], e[25], e[26], e[27]}), kTemplateMac) << "source MAC of the template";
  EXPECT_EQ(e[28], c.eth[0]);
  EXPECT_EQ(e[29], c.eth[1]);
  EXPECT_EQ(e[30], c.vlan[0]);
  EXPECT_EQ(e[31], c.vlan[1]);
  // The filter keeps the computed loopback and LAN flags.
  EXPECT_EQ(f.lb_en != 0, (c.action & NORL_SINGLE_ACT_LB_ENABLE) != 0);
  EXPECT_EQ(f.lan_en != 0, (c.action & NORL_SINGLE_ACT_LAN_ENABLE) != 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, NorlRuleElementTest, ::testing::ValuesIn(ElementCases()),
                         [](const ::testing::TestParamInfo<ElementCase>& info) {
                           return std::string(info.param.name);
                         });

// A transmit MAC filter would normally fill the type, recipe, action and header. Comparing the
// whole buffer shows that none of these reach a remove; 0x1234 appears low byte first at bytes
// 12-13.
TEST(NorlRuleElement, RemoveCarriesOnlyTheRuleId) {
  NORL_HW hw{};
  NORL_FLTR_INFO f = MacFilter(kUnicast, NORL_FLTR_TX, 5);
  f.filt_rule_id = 0x1234;
  std::array<std::uint8_t, NORL_SW_RULE_RX_TX_ETH_HDR_SIZE> e{};
  norl_build_rule_element(&hw, &f, e.data(), NORL_AQC_OPC_REMOVE_SW_RULES);
  std::array<std::uint8_t, NORL_SW_RULE_RX_TX_ETH_HDR_SIZE> expected{};
  expected[12] = 0x34;
  expected[13] = 0x12;
  EXPECT_EQ(e, expected);
}

TEST(NorlRuleElement, UpdateLeavesTheHeaderLengthAlone) {
  NORL_HW hw{};
  NORL_FLTR_INFO f = MacFilter(kUnicast, NORL_FLTR_RX, 5);
  std::array<std::uint8_t, NORL_SW_RULE_RX_TX_ETH_HDR_SIZE> e{};
  // The two bytes hold a marker that reads back as 0xA55A. An update must leave it there while
  // still computing the action word, whereas an add writes 16.
  e[14] = 0x5A;
  e[15] = 0xA5;
  norl_build_rule_element(&hw, &f, e.data(), NORL_AQC_OPC_UPDATE_SW_RULES);
  EXPECT_EQ(Get16(&e[14]), 0xA55A);
  EXPECT_EQ(Get32(&e[8]), 0x20050u);
}

// The rule header stays zero, even the type, recipe and source, and the filter's own MAC is not
// put into the template. The caller gets no status from the builder, only this unfilled element.
TEST(NorlRuleElement, AnUnknownActionWritesOnlyTheTemplate) {
  NORL_HW hw{};
  NORL_FLTR_INFO f = MacFilter(kUnicast, NORL_FLTR_RX, 5);
  f.filt_act = 5;
  std::array<std::uint8_t, NORL_SW_RULE_RX_TX_ETH_HDR_SIZE> e{};
  norl_build_rule_element(&hw, &f, e.data(), NORL_AQC_OPC_ADD_SW_RULES);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(e[i], 0) << i;
  const std::uint8_t tmpl[16] = {0x02, 0, 0, 0, 0, 0, 0x02, 0, 0, 0, 0, 0, 0x81, 0x00, 0, 0};
  EXPECT_EQ(std::memcmp(&e[16], tmpl, 16), 0);
}

// lan_en in single-port mode for transmit filters by lookup type; in switch
// mode every forwarding transmit filter gets it.
TEST(NorlRuleLoopback, LanBitFollowsLookupTypeAndMode) {
  struct Case {
    std::uint32_t lkup;
    bool multicast;
    // The LAN bit expected in single-port mode for a forwarding transmit filter; the dropping and
    // receive cases are derived from it below.
    std::uint8_t lan_single;
  };
  const Case cases[] = {
      {NORL_SW_LKUP_ETHERTYPE, false, 1},     {NORL_SW_LKUP_MAC, false, 0},
      {NORL_SW_LKUP_MAC, true, 1},            {NORL_SW_LKUP_MAC_VLAN, false, 0},
      {NORL_SW_LKUP_MAC_VLAN, true, 1},       {NORL_SW_LKUP_PROMISC, false, 1},
      {NORL_SW_LKUP_VLAN, false, 1},          {NORL_SW_LKUP_DFLT, false, 0},
      {NORL_SW_LKUP_ETHERTYPE_MAC, false, 1}, {NORL_SW_LKUP_PROMISC_VLAN, false, 1},
      {NORL_SW_LKUP_DFLT_PORT, false, 1},     {NORL_SW_LKUP_ADV_LIST, false, 0},
  };
  for (const Case& c : cases) {
    // The sweep counts each action below NORL_DROP_PACKET as forwarding, so it depends on drop
    // being numbered after the forwarding actions.
    for (std::uint32_t act = 0; act <= NORL_DROP_PACKET; ++act) {
      SCOPED_TRACE(::testing::Message() << "lookup " << c.lkup << " multicast " << c.multicast << " act " << act);
      NORL_FLTR_INFO f = MacFilter(c.multicast ? kRuleMulticast : kUnicast, NORL_FLTR_TX, 1);
      f.lkup_type = c.lkup;
      f.filt_act = act;
      // Both flags start set, so an expected 0 proves that the function clears them rather than
      // leaving them alone.
      f.lb_en = 1;
      f.lan_en = 1;
      NORL_HW single{};
      single.single_port = 1;
      norl_set_rule_loopback_lan(&single, &f);
      const bool forwards = act != NORL_DROP_PACKET;
      // The per-port default is the exception to both rules: it keeps the LAN bit for a drop and
      // for a receive filter.
      const bool per_port = c.lkup == NORL_SW_LKUP_DFLT_PORT;
      EXPECT_EQ(f.lb_en, forwards && c.lkup != NORL_SW_LKUP_VLAN ? 1 : 0);
      EXPECT_EQ(f.lan_en, per_port ? 1 : (forwards ? c.lan_single : 0));
      NORL_HW sw{};
      // The filter still holds the flags of the single-port call. The result must depend on the
      // mode and the filter's type, action and direction, not on flags computed earlier.
      norl_set_rule_loopback_lan(&sw, &f);
      EXPECT_EQ(f.lan_en, forwards || per_port ? 1 : 0);
      // A receive filter never loops back; only the per-port default reaches the LAN.
      f.fw_act_flag = NORL_FLTR_RX;
      norl_set_rule_loopback_lan(&single, &f);
      EXPECT_EQ(f.lb_en, 0);
      EXPECT_EQ(f.lan_en, per_port ? 1 : 0);
    }
  }
}

// ---- bit maps ----

TEST(NorlBitmap, FindNextStopsAtTheSize) {
  // Two words back a 48-bit map. Bit 47 is its last valid bit and lies in the second word at 47 -
  // 32 = 15.
  std::uint32_t map[2] = {0, 0};
  norl_set_bit(47, map);
  EXPECT_EQ(map[1], 1u << 15);
  EXPECT_EQ(norl_find_next_bit(map, 48, 40), 47u);
  EXPECT_EQ(norl_find_next_bit(map, 48, 47), 47u);
  EXPECT_EQ(norl_find_next_bit(map, 48, 48), 48u);
  // A start beyond the map returns the size, not the start. The size is the "none found" answer,
  // so callers must test for a result below it.
  EXPECT_EQ(norl_find_next_bit(map, 48, 200), 48u);
  EXPECT_EQ(norl_find_first_bit(map, 48), 47u);
  EXPECT_EQ(norl_find_first_bit(map, 47), 47u) << "a bit at the size is not inside the map";
  // Bits 31 and 32 lie on either side of the word boundary, so the searches that follow must end
  // in one word and begin in the next.
  norl_set_bit(31, map);
  norl_set_bit(32, map);
  EXPECT_EQ(norl_find_first_bit(map, 48), 31u);
  EXPECT_EQ(norl_find_next_bit(map, 48, 32), 32u);
  EXPECT_EQ(norl_find_next_bit(map, 48, 33), 47u);
  norl_clear_bit(32, map);
  EXPECT_FALSE(norl_test_bit(map, 32));
  EXPECT_TRUE(norl_test_bit(map, 31));
  EXPECT_TRUE(norl_test_bit(map, 47));
  EXPECT_EQ(norl_find_next_bit(map, 48, 32), 47u);
  const std::uint32_t empty[2] = {0, 0};
  EXPECT_EQ(norl_find_first_bit(empty, 48), 48u);
}

// With size 48 only the low 16 bits of the second word take part: OR gives 0x00F0 | 0x00FF =
// 0x00FF, XOR gives 0x000F, and the upper half keeps 0xABCD or 0x5A5A.
TEST(NorlBitmap, OrAndXorChangeOnlyBitsBelowTheSize) {
  const std::uint32_t a[2] = {0x0000FFFF, 0x00FF00F0};
  const std::uint32_t b[2] = {0xFFFF0000, 0xFF0000FF};
  std::uint32_t dst[2] = {0x12345678, 0xABCD0000};
  norl_or_bitmap(dst, a, b, 48);
  EXPECT_EQ(dst[0], 0xFFFFFFFFu);
  EXPECT_EQ(dst[1], 0xABCD00FFu) << "bits 48-63 keep the destination's";
  std::uint32_t x[2] = {0, 0x5A5A0000};
  norl_xor_bitmap(x, a, b, 48);
  EXPECT_EQ(x[0], 0xFFFFFFFFu);
  EXPECT_EQ(x[1], 0x5A5A000Fu);
  // A size on a word boundary changes whole words.
  std::uint32_t y[2] = {0, 0};
  // 64 is a multiple of 32, so no bits are left over for a partial word. The last word must then
  // be taken whole: 0x00FF00F0 | 0xFF0000FF = 0xFFFF00FF.
  norl_or_bitmap(y, a, b, 64);
  EXPECT_EQ(y[1], 0xFFFF00FFu);
  std::uint32_t z[2] = {0, 0x77};
  norl_or_bitmap(z, a, b, 32);
  EXPECT_EQ(z[1], 0x77u) << "the word past the size stays";
}

// Unlike OR and XOR, clearing rounds the size up to whole words: 33 bits clear two words, bits
// 33-63 included. Nothing outside the map may share its last word.
TEST(NorlBitmap, ZeroClearsWholeWordsUpToTheSize) {
  std::uint32_t map[3] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  norl_zero_bitmap(map, 33);
  EXPECT_EQ(map[0], 0u);
  EXPECT_EQ(map[1], 0u);
  EXPECT_EQ(map[2], 0xFFFFFFFFu);
}

// The result is the base-2 logarithm rounded down, so 8 and 15 both give 3. Zero has no set bit
// and gives -1, which a caller must handle before shifting by it.
TEST(NorlBitmap, LastSetBitOfSixtyFourBits) {
  EXPECT_EQ(norl_last_set_bit64(0), -1);
  EXPECT_EQ(norl_last_set_bit64(1), 0);
  EXPECT_EQ(norl_last_set_bit64(8), 3);
  EXPECT_EQ(norl_last_set_bit64(15), 3);
  EXPECT_EQ(norl_last_set_bit64(1ull << 40 | 3), 40);
  EXPECT_EQ(norl_last_set_bit64(0x8000000000000001ull), 63);
}

// ---- the switch bookkeeping record ----

TEST(NorlSwitchRecord, StartUpGivesEveryRecipeItsIdAndEmptyLists) {
  // The empty-list checks matter because a list head must point at itself before use; a merely
  // zeroed head would not be a valid empty list.
  NORL_HW hw{};
  ASSERT_EQ(norl_init_fltr_mgmt_struct(&hw), NORL_SUCCESS);
  ASSERT_NE(hw.switch_info, nullptr);
  ASSERT_NE(hw.switch_info->recp_list, nullptr);
  EXPECT_TRUE(norl_list_empty(&hw.switch_info->vsi_list_map_head));
  for (std::uint32_t i = 0; i < NORL_MAX_NUM_RECIPES; ++i) {
    const NORL_RECIPE& r = hw.switch_info->recp_list[i];
    EXPECT_EQ(r.rid, i);
    EXPECT_TRUE(norl_list_empty(&r.filt_rules));
    EXPECT_TRUE(norl_list_empty(&r.filt_replay_rules));
    EXPECT_TRUE(norl_list_empty(&r.rg_list));
    EXPECT_EQ(r.recp_created, 0);
  }
  // Clean-up sets switch_info to null after freeing, and that null is what makes the second call
  // harmless.
  norl_cleanup_fltr_mgmt_struct(&hw);
  EXPECT_EQ(hw.switch_info, nullptr);
  norl_cleanup_fltr_mgmt_struct(&hw);  // nothing left: no effect
}

// Everything hung on the record goes with it (the leak checker of the
// sanitizer build sees whatever stays).
TEST(NorlSwitchRecord, CleanUpFreesRulesListsMapsAndRecipeParts) {
  NORL_HW hw{};
  ASSERT_EQ(norl_init_fltr_mgmt_struct(&hw), NORL_SUCCESS);
  NORL_RECIPE* recps = hw.switch_info->recp_list;
  // The helpers take a list head, so the same code fills both the kept and the replay list. The
  // entries pass to the record, and this test must not free them.
  auto add_rule = [](NORL_LIST_ENTRY* head) {
    auto* m = static_cast<NORL_RULE_ENTRY*>(norl_malloc(sizeof(NORL_RULE_ENTRY)));
    norl_list_add_tail(&m->list_entry, head);
  };
  auto add_adv = [](NORL_LIST_ENTRY* head) {
    auto* e = static_cast<NORL_ADV_RULE_ENTRY*>(norl_malloc(sizeof(NORL_ADV_RULE_ENTRY)));
    // The lookups are a separate block owned by the entry, so clean-up has to free two blocks for
    // each advanced rule.
    e->lkups = static_cast<NORL_ADV_LKUP_ELEM*>(norl_malloc(2 * sizeof(NORL_ADV_LKUP_ELEM)));
    e->lkups_cnt = 2;
    norl_list_add_tail(&e->list_entry, head);
  };
  add_rule(&recps[1].filt_rules);
  add_rule(&recps[1].filt_rules);
  add_rule(&recps[4].filt_replay_rules);
  // Marks the lists of recipe 20 as holding advanced entries. The flag has to agree with the entry
  // type, since the two kinds differ in layout and in what they own.
  recps[20].adv_rule = 1;
  recps[20].recp_created = 1;
  add_adv(&recps[20].filt_rules);
  add_adv(&recps[20].filt_replay_rules);
  recps[20].root_buf = static_cast<std::uint8_t*>(norl_malloc(128));
  auto* g = static_cast<NORL_RECIPE_GROUP*>(norl_malloc(sizeof(NORL_RECIPE_GROUP)));
  norl_list_add_tail(&g->list_entry, &recps[20].rg_list);
  const std::uint16_t handles[2] = {1, 2};
  // The map is not kept in a variable: it hangs on the switch record's own list, from which
  // clean-up must free it.
  ASSERT_NE(norl_new_vsi_list_map(&hw, handles, 2, 9), nullptr);
  recps[7].rid = 55;  // clean-up walks by index, not by the stored id
  add_rule(&recps[7].filt_rules);
  // The assertion that follows checks just the pointer. Whether each block was freed shows up only
  // in a build with a leak checker.
  norl_cleanup_fltr_mgmt_struct(&hw);
  EXPECT_EQ(hw.switch_info, nullptr);
}

// The table is stored inside the switch record, so the record has to be allocated first. The call
// reports the missing record and does not create one.
TEST(NorlSwitchRecord, TheRecipeTableNeedsTheSwitchRecord) {
  NORL_HW hw{};
  EXPECT_EQ(norl_init_recipe_table(&hw), NORL_ERR_BAD_PTR);
  EXPECT_EQ(hw.switch_info, nullptr);
}

TEST(NorlVsiListMap, MapsHoldTheirMembersAndJoinTheSwitchRecord) {
  NORL_HW hw{};
  ASSERT_EQ(norl_init_fltr_mgmt_struct(&hw), NORL_SUCCESS);
  // The handles are out of order and include both ends of the 768-bit map; 33 falls in the second
  // word. The searches must still find them in ascending order.
  const std::uint16_t handles[3] = {0, 767, 33};
  NORL_VSI_LIST_MAP* map = norl_new_vsi_list_map(&hw, handles, 3, 0x2F);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->vsi_list_id, 0x2F);
  EXPECT_EQ(map->ref_cnt, 1);
  EXPECT_EQ(norl_find_first_bit(map->vsi_map, NORL_MAX_VSI), 0u);
  EXPECT_EQ(norl_find_next_bit(map->vsi_map, NORL_MAX_VSI, 1), 33u);
  EXPECT_EQ(norl_find_next_bit(map->vsi_map, NORL_MAX_VSI, 34), 767u);
  EXPECT_EQ(norl_find_next_bit(map->vsi_map, NORL_MAX_VSI, 768), 768u);
  // The head's next and prev both lead to the same entry, which shows a circular list with exactly
  // one map in it.
  EXPECT_EQ(hw.switch_info->vsi_list_map_head.next, &map->list_entry);
  EXPECT_EQ(hw.switch_info->vsi_list_map_head.prev, &map->list_entry);
  norl_cleanup_fltr_mgmt_struct(&hw);
  NORL_HW none{};
  EXPECT_EQ(norl_new_vsi_list_map(&none, handles, 3, 1), nullptr) << "no switch record to hang it on";
}

// ---- the switch-rules command ----

class NorlSwRulesCommand : public NorlTest {};

NORL_TEST(NorlSwRulesCommand, OnlyTheThreeRuleOpcodesAreSent) {
  OpenAdminQueue();
  std::array<std::uint8_t, 16> rule{};
  // 0x029F and 0x02A3 lie directly below and above the three accepted opcodes, so a range check
  // that is off by one at either end fails here.
  for (const std::uint16_t bad : {std::uint16_t{0x029F}, std::uint16_t{0x02A3}, std::uint16_t{0x0208}}) {
    EXPECT_EQ(norl_aq_sw_rules(&hw_, rule.data(), 16, 1, bad, nullptr), NORL_ERR_PARAM) << bad;
  }
  // No command was seen by the controller, so the opcode is refused before anything is put on the
  // queue.
  EXPECT_TRUE(dev().Commands().empty());
  // A remove of a rule that does not exist: sent with the count and both buffer flags.
  rule[12] = 0x77;
  (void)norl_aq_sw_rules(&hw_, rule.data(), 16, 1, NORL_AQC_OPC_REMOVE_SW_RULES, nullptr);
  // The status of the remove is ignored, as this part checks the command that was sent and not the
  // controller's answer to an unknown rule index.
  ASSERT_EQ(dev().Commands().size(), 1u);
  const SeenCommand& c = dev().Commands()[0];
  EXPECT_EQ(c.desc.opcode, NORL_AQC_OPC_REMOVE_SW_RULES);
  // The rule count goes in the first parameter word of the descriptor, at byte 16. It is the
  // number of rules, 1, not the buffer length of 16.
  EXPECT_EQ(norl_desc_get16(&c.desc, 16), 1);
  EXPECT_EQ(c.desc.flags & (NORL_AQ_FLAG_BUF | NORL_AQ_FLAG_RD), NORL_AQ_FLAG_BUF | NORL_AQ_FLAG_RD);
  ASSERT_EQ(c.buffer.size(), 16u);
  EXPECT_EQ(c.buffer[12], 0x77);
  EXPECT_NE(Count(Log(), "norl_aq_sw_rules\n"), 0);
}

}  // namespace
}  // namespace norl_test
