// Advanced switch rules: lookups on any header fields written into a sample
// packet of the rule's shape, their recipes found or created, and their
// entries kept per recipe; a second VSI turns a rule into a forward-to-list
// rule, and the list shrinks back as VSIs leave.
#include <cstring>

#include "sdk/oxa/adapters/module7/norl_osdep.h"
#include "sdk/oxa/adapters/module7/norl_switch.h"
#include "sdk/oxa/adapters/module7/norl_switch_recipe.h"

namespace {

// ---- sample packets: bytes and where each protocol type starts ----

// UDP tunnel, TCP inside
constexpr std::uint8_t kUdpTunnelTcpBytes[104] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x45, 0x00,
    0x00, 0x5a, 0x00, 0x01, 0x00, 0x00, 0x40, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x12, 0xb5, 0x00, 0x46, 0x00, 0x00, 0x04, 0x00, 0x00, 0x03, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00,
    0x45, 0x00, 0x00, 0x28, 0x00, 0x01, 0x00, 0x00, 0x40, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x50, 0x02, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00,
};
// Each entry pairs a protocol type with the byte where its header starts, and NORL_PROT_LAST must
// close the table because norl_dummy_packet_offset walks until it meets that type. A type with no
// entry yields -1, which makes norl_add_adv_rule refuse the lookup. Here type 4 starts at byte 64
// and type 7 at 84, 20 bytes later.
constexpr NORL_PKT_OFFSET kUdpTunnelTcpOffsets[] = {{0, 0}, {2, 12}, {3, 14}, {8, 34}, {11, 42}, {1, 50}, {4, 64}, {7, 84}, {NORL_PROT_LAST, 0}};
// UDP tunnel, UDP inside
constexpr std::uint8_t kUdpTunnelUdpBytes[92] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x45, 0x00,
    0x00, 0x4e, 0x00, 0x01, 0x00, 0x00, 0x00, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x12, 0xb5, 0x00, 0x3a, 0x00, 0x00, 0x0c, 0x00, 0x00, 0x03, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00,
    0x45, 0x00, 0x00, 0x1c, 0x00, 0x01, 0x00, 0x00, 0x00, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00,
};
// Only the entry at byte 84 differs from the table for TCP inside. The packet is 92 bytes long, so
// 92 - 84 = 8 bytes remain there, room for four 16-bit words.
constexpr NORL_PKT_OFFSET kUdpTunnelUdpOffsets[] = {{0, 0}, {2, 12}, {3, 14}, {8, 34}, {11, 42}, {1, 50}, {4, 64}, {9, 84}, {NORL_PROT_LAST, 0}};
// GRE tunnel, TCP inside
constexpr std::uint8_t kGreTcpBytes[96] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x45, 0x00,
    0x00, 0x3e, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2f, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x80, 0x00, 0x65, 0x58, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x45, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x50, 0x02, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00,
};
// Types 8 and 11 have no entry here, and type 14 at byte 34 takes their place, so the inner
// headers begin at 42 instead of 50. A lookup on type 8 or 11 is refused with this packet.
constexpr NORL_PKT_OFFSET kGreTcpOffsets[] = {{0, 0}, {2, 12}, {3, 14}, {14, 34}, {1, 42}, {4, 56}, {7, 76}, {NORL_PROT_LAST, 0}};
// GRE tunnel, UDP inside
constexpr std::uint8_t kGreUdpBytes[84] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x45, 0x00,
    0x00, 0x3e, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2f, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x80, 0x00, 0x65, 0x58, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x45, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x08, 0x00, 0x00,
};
constexpr NORL_PKT_OFFSET kGreUdpOffsets[] = {{0, 0}, {2, 12}, {3, 14}, {14, 34}, {1, 42}, {4, 56}, {9, 76}, {NORL_PROT_LAST, 0}};
// IPv4 UDP
constexpr std::uint8_t kIpv4UdpBytes[44] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x45, 0x00,
    0x00, 0x1c, 0x00, 0x01, 0x00, 0x00, 0x00, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00,
};
// Without a tunnel there is one set of headers, so lookups on types 1 and 4, which the tunnel
// tables list, find no place here.
constexpr NORL_PKT_OFFSET kIpv4UdpOffsets[] = {{0, 0}, {2, 12}, {3, 14}, {9, 34}, {NORL_PROT_LAST, 0}};
// IPv6 UDP
constexpr std::uint8_t kIpv6UdpBytes[64] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x86, 0xdd, 0x60, 0x00,
    0x00, 0x00, 0x00, 0x08, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00,
};
// Type 5 stands at byte 14 where the IPv4 tables have type 3. Its header takes 40 bytes instead of
// 20, which moves the next one from 34 to 14 + 40 = 54.
constexpr NORL_PKT_OFFSET kIpv6UdpOffsets[] = {{0, 0}, {2, 12}, {5, 14}, {9, 54}, {NORL_PROT_LAST, 0}};
// IPv6 TCP
constexpr std::uint8_t kIpv6TcpBytes[76] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x86, 0xdd, 0x60, 0x00,
    0x00, 0x00, 0x00, 0x14, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x50, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};
constexpr NORL_PKT_OFFSET kIpv6TcpOffsets[] = {{0, 0}, {2, 12}, {5, 14}, {7, 54}, {NORL_PROT_LAST, 0}};
// IPv4 TCP
constexpr std::uint8_t kIpv4TcpBytes[56] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x45, 0x00,
    0x00, 0x28, 0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x50, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};
constexpr NORL_PKT_OFFSET kIpv4TcpOffsets[] = {{0, 0}, {2, 12}, {3, 14}, {7, 34}, {NORL_PROT_LAST, 0}};

// Keeps bytes, length and offsets together so that they are chosen as one; offsets used with
// another packet's bytes would put values into the wrong fields. The pointers lead to constant
// tables, so whoever gets them neither frees nor writes them.
struct SamplePacket {
  const std::uint8_t* bytes;
  // Taken from sizeof of the byte table. It sets the size of the rule element, the bound for
  // writing values and the header length sent with an added rule.
  std::uint16_t length;
  const NORL_PKT_OFFSET* offsets;
};

constexpr SamplePacket kUdpTunnelTcp{kUdpTunnelTcpBytes, sizeof(kUdpTunnelTcpBytes), kUdpTunnelTcpOffsets};
constexpr SamplePacket kUdpTunnelUdp{kUdpTunnelUdpBytes, sizeof(kUdpTunnelUdpBytes), kUdpTunnelUdpOffsets};
constexpr SamplePacket kGreTcp{kGreTcpBytes, sizeof(kGreTcpBytes), kGreTcpOffsets};
constexpr SamplePacket kGreUdp{kGreUdpBytes, sizeof(kGreUdpBytes), kGreUdpOffsets};
constexpr SamplePacket kIpv4Udp{kIpv4UdpBytes, sizeof(kIpv4UdpBytes), kIpv4UdpOffsets};
constexpr SamplePacket kIpv6Udp{kIpv6UdpBytes, sizeof(kIpv6UdpBytes), kIpv6UdpOffsets};
constexpr SamplePacket kIpv6Tcp{kIpv6TcpBytes, sizeof(kIpv6TcpBytes), kIpv6TcpOffsets};
constexpr SamplePacket kIpv4Tcp{kIpv4TcpBytes, sizeof(kIpv4TcpBytes), kIpv4TcpOffsets};

// Bytes of a protocol type's header that values are written into.
std::uint16_t header_size(std::uint32_t type) {
  // norl_fill_dummy_packet halves this to get the number of 16-bit words it may write: 20 gives 10
  // words, the default 8 gives 4. For the MAC types 12 covers the two addresses and leaves the
  // EtherType to its own type.
  switch (type) {
    case NORL_PROT_MAC_OFOS:
    case NORL_PROT_MAC_IL:
    case NORL_PROT_SCTP_IL:
      return 12;
    case NORL_PROT_ETYPE_OL:
      return 2;
    case NORL_PROT_IPV4_OFOS:
    case NORL_PROT_IPV4_IL:
      return 20;
    case NORL_PROT_IPV6_OFOS:
    case NORL_PROT_IPV6_IL:
      return 40;
    default:
      return 8;
  }
}

// Stores the low byte first whatever the host's byte order and needs no alignment, as the rule
// element is built at plain byte offsets: 0x1234 becomes 0x34, 0x12.
void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// Low half first, so 0x0002005C is stored as 0x5C, 0x00, 0x02, 0x00.
void put32(std::uint8_t* p, std::uint32_t v) {
  put16(p, static_cast<std::uint16_t>(v));
  put16(p + 2, static_cast<std::uint16_t>(v >> 16));
}

// Folds a missing hw and a missing switch_info into one null result, so callers need a single test
// before they index the table.
NORL_RECIPE* recipe_table(NORL_HW* hw) {
  return hw != nullptr && hw->switch_info != nullptr ? hw->switch_info->recp_list : nullptr;
}

// Null means norl_malloc. The pointer is shared by every NORL_HW that uses this code, not kept per
// function.
NORL_ADV_ALLOC g_entry_alloc = nullptr;

// Serves the rule entry and its copy of the lookups, which outlive the add call. Both are released
// with norl_free, so a replacement allocator must return memory that norl_free can release.
// Short-lived rule elements come from norl_malloc directly.
void* alloc_kept(std::uint32_t size) { return g_entry_alloc != nullptr ? g_entry_alloc(size) : norl_malloc(size); }

// Queue targets cannot become members of a VSI list, so norl_extend_adv_rule_to_vsi tests both the
// present and the added action with this.
bool to_queue(std::uint32_t act) { return act == NORL_FWD_TO_Q || act == NORL_FWD_TO_QGRP; }

// Sends a remove element for a rule id (sized for the rule's sample packet).
NORL_STATUS remove_fw_rule(NORL_HW* hw, std::uint16_t rule_id, std::uint16_t pkt_len) {
  // The same size as when the rule was added, which is why callers must pass the length of the
  // same sample packet. The rule is identified by its index alone; the header length field is set
  // to 0.
  const std::uint32_t size = NORL_SW_RULE_HDR_OFF + pkt_len;
  auto* el = static_cast<std::uint8_t*>(norl_malloc(size));
  if (el == nullptr) return NORL_ERR_NO_MEMORY;
  put32(el + NORL_SW_RULE_ACT_OFF, 0);
  put16(el + NORL_SW_RULE_INDEX_OFF, rule_id);
  put16(el + NORL_SW_RULE_HDR_LEN_OFF, 0);
  const NORL_STATUS status =
      norl_aq_sw_rules(hw, el, static_cast<std::uint16_t>(size), 1, NORL_AQC_OPC_REMOVE_SW_RULES, nullptr);
  norl_free(el);
  return status;
}

// Rewrites an advanced rule's action through the basic rule element; the
// element keeps the rule's recipe, direction and source.
NORL_STATUS rewrite_adv_rule(NORL_HW* hw, const NORL_ADV_RULE_INFO* info, std::uint16_t rid, std::uint32_t act,
                             std::uint16_t fwd_id, std::uint16_t vsi_handle) {
  NORL_FLTR_INFO f{};
  // The recipe id travels in lkup_type, and filt_rule_id tells which firmware rule is changed.
  // Only the rule id, direction and source are read from info; action and target come from the
  // arguments, so a caller may update its description before or after this call.
  f.lkup_type = rid;
  f.filt_rule_id = info->filt_rule_id;
  f.filt_act = act;
  f.fwd_id = fwd_id;
  f.vsi_handle = vsi_handle;
  f.fw_act_flag = info->rx ? NORL_FLTR_RX : NORL_FLTR_TX;
  f.src = info->src;
  return norl_rewrite_fwd_rule(hw, &f);
}

// The recipe that holds an entry (the one whose rule list links it).
std::uint16_t recipe_of_entry(NORL_HW* hw, const NORL_ADV_RULE_ENTRY* entry) {
  NORL_RECIPE* recipes = recipe_table(hw);
  // Searches the recipes' lists by address, so the entry must already be linked. The null test
  // ends the walk at a list head whose next pointer is null. NORL_RECIPE_COUNT means that no list
  // holds the entry.
  for (std::uint16_t r = 0; recipes != nullptr && r < NORL_MAX_NUM_RECIPES; ++r) {
    NORL_LIST_ENTRY* head = &recipes[r].filt_rules;
    for (NORL_LIST_ENTRY* e = head->next; e != nullptr && e != head; e = e->next) {
      if (norl_adv_rule_entry_of(e) == entry) return r;
    }
  }
  return NORL_RECIPE_COUNT;
}

NORL_STATUS build_want(const NORL_ADV_LKUP_ELEM* lkups, std::uint16_t count, NORL_LKUP_EXTS* want) {
  // Cleared first because the words of all lookups are gathered into this one record. A single
  // lookup with an unknown type, or one that contributes no words, fails the whole set.
  std::memset(want, 0, sizeof(*want));
  for (std::uint16_t i = 0; i < count; ++i) {
    if (lkups[i].type >= NORL_PROT_LAST || norl_add_lookup_words(&lkups[i], want) == 0) return NORL_ERR_CFG;
  }
  return NORL_SUCCESS;
}

}  // namespace

// Passing null restores norl_malloc. Entries that already exist are not touched; the change
// applies to the adds that follow.
void norl_set_adv_rule_allocator(NORL_ADV_ALLOC alloc) { g_entry_alloc = alloc; }

// ---- sample packets ----

void norl_pick_dummy_packet(const NORL_ADV_LKUP_ELEM* lkups, std::uint16_t count, std::uint32_t tun_type,
                            const std::uint8_t** packet, std::uint16_t* length, const NORL_PKT_OFFSET** offsets) {
  bool udp = false, tcp = false, ipv6 = false;
  // The order of the lookups does not matter, since only the presence of a type counts. Null
  // lookups leave all three flags false, which without a tunnel type selects the IPv4 TCP packet
  // of 56 bytes.
  for (std::uint16_t i = 0; lkups != nullptr && i < count; ++i) {
    if (lkups[i].type == NORL_PROT_UDP_ILOS) udp = true;
    if (lkups[i].type == NORL_PROT_TCP_IL) tcp = true;
    if (lkups[i].type == NORL_PROT_IPV6_OFOS) ipv6 = true;
  }
  const SamplePacket* p = nullptr;
  switch (tun_type) {
    case NORL_TUN_VXLAN:
    case NORL_TUN_GENEVE:
    case NORL_TUN_VXLAN_GPE:
    case NORL_TUN_UDP:
      // With no TCP lookup the UDP packet is used, even if no UDP lookup is present. The ipv6 flag
      // plays no part in the tunnel cases.
      p = tcp ? &kUdpTunnelTcp : &kUdpTunnelUdp;
      break;
    case NORL_TUN_NVGRE:
      p = tcp ? &kGreTcp : &kGreUdp;
      break;
    case NORL_TUN_GRE:
      // Unlike NVGRE, this type takes the packet with UDP inside whether or not a TCP lookup is
      // present.
      p = &kGreUdp;
      break;
    default:
      // UDP wins if both transports were asked for, and TCP is the fallback if neither was.
      if (udp) {
        p = ipv6 ? &kIpv6Udp : &kIpv4Udp;
      } else {
        p = ipv6 ? &kIpv6Tcp : &kIpv4Tcp;
      }
      break;
  }
  // Each output is optional; norl_remove_adv_rule, for one, asks only for the length.
  if (packet != nullptr) *packet = p->bytes;
  if (length != nullptr) *length = p->length;
  if (offsets != nullptr) *offsets = p->offsets;
}

std::int32_t norl_dummy_packet_offset(const NORL_PKT_OFFSET* offsets, std::uint32_t type) {
  // Callers must test for a negative result, not for zero, because 0 is the valid place of the
  // first header.
  if (offsets == nullptr || type >= NORL_PROT_LAST) return -1;
  for (const NORL_PKT_OFFSET* o = offsets; o->type != NORL_PROT_LAST; ++o) {
    if (o->type == type) return o->offset;
  }
  return -1;
}

NORL_STATUS norl_fill_dummy_packet(const NORL_ADV_LKUP_ELEM* lkups, std::uint16_t count, std::uint8_t* rule,
                                   const std::uint8_t* packet, std::uint16_t length,
                                   const NORL_PKT_OFFSET* offsets) {
  if (rule == nullptr || packet == nullptr || offsets == nullptr) return NORL_ERR_PARAM;
  std::uint8_t* hdr = rule + NORL_SW_RULE_HDR_OFF;
  // The sample goes in first so that every bit outside the masks keeps its sample value. The
  // caller's buffer must hold NORL_SW_RULE_HDR_OFF + length bytes.
  std::memcpy(hdr, packet, length);
  NORL_STATUS status = NORL_SUCCESS;
  for (std::uint16_t i = 0; lkups != nullptr && i < count; ++i) {
    const std::int32_t start = norl_dummy_packet_offset(offsets, lkups[i].type);
    // Filling stops at the first lookup without a place; values already written stay and the
    // header length is still set below. norl_add_adv_rule checks all lookups beforehand, so its
    // calls do not end here.
    if (start < 0) {
      status = NORL_ERR_PARAM;
      break;
    }
    const std::uint16_t words = header_size(lkups[i].type) / 2;
    for (std::uint16_t j = 0; j < words && j < NORL_ADV_LKUP_WORDS; ++j) {
      const std::uint32_t at = static_cast<std::uint32_t>(start) + 2u * j;
      // Words with a zero mask are left as in the sample, and a word that would run past the
      // packet is skipped. In a packet of 44 bytes the last word that fits is at 42. Word 8 of a
      // header starting at 14 lands at 14 + 16 = 30.
      if (lkups[i].m_u[j] == 0 || at + 2 > length) continue;
      // Values and masks are in packet byte order: combine them byte by byte.
      std::uint8_t v[2], m[2];
      std::memcpy(v, &lkups[i].h_u[j], 2);
      std::memcpy(m, &lkups[i].m_u[j], 2);
      for (int b = 0; b < 2; ++b) {
        // Masked bits come from the value, the others from the sample: sample 0x45 with mask 0x0F
        // and value 0x06 gives 0x40 | 0x06 = 0x46.
        hdr[at + b] = static_cast<std::uint8_t>((hdr[at + b] & ~m[b]) | (v[b] & m[b]));
      }
    }
  }
  put16(rule + NORL_SW_RULE_HDR_LEN_OFF, length);
  return status;
}

// ---- action word ----

std::uint32_t norl_adv_action_word(const NORL_ADV_RULE_INFO* r) {
  switch (r->filt_act) {
    case NORL_FWD_TO_VSI:
      // Multiplying by 16 places the number above the low four bits: VSI number 5 gives 0x2000C +
      // 0x50 = 0x2005C. fwd_id must already hold the hardware VSI number, not the handle;
      // norl_add_adv_rule sees to that.
      return 0x2000Cu + (r->fwd_id & NORL_FWD_ID_VSI_MASK) * 16u;
    case NORL_FWD_TO_Q:
      return 13u + (r->fwd_id & NORL_FWD_ID_Q_MASK) * 16u;
    case NORL_FWD_TO_QGRP: {
      // The group size enters as the position of its highest set bit, placed from bit 15 up, while
      // the first queue stays in the low 15 bits. With fwd_id 2 and position 3 the parts are 13 +
      // 32 = 0x2D and 0x18000, together 0x1802D. Size 0 counts as position 0.
      const int top = r->qgrp_size == 0 ? 0 : norl_last_set_bit64(r->qgrp_size);
      return ((13u + r->fwd_id * 16u) & 0x7FFFu) | ((static_cast<std::uint32_t>(top) * 0x8000u) & 0x3FFFFu);
    }
    case NORL_DROP_PACKET:
      return 0x6000Cu;
    default:
      // A forward to a VSI list ends here too; that action is set through rewrite_adv_rule and not
      // through this word.
      return 0;
  }
}

// ---- rule entries ----

NORL_ADV_RULE_ENTRY* norl_lookup_adv_rule(NORL_HW* hw, const NORL_ADV_LKUP_ELEM* lkups, std::uint16_t count,
                                          std::uint16_t rid, const NORL_ADV_RULE_INFO* rinfo) {
  NORL_RECIPE* recipes = recipe_table(hw);
  if (recipes == nullptr || rid >= NORL_MAX_NUM_RECIPES || lkups == nullptr || rinfo == nullptr) return nullptr;
  NORL_LIST_ENTRY* head = &recipes[rid].filt_rules;
  // Action and VSI are deliberately not part of the match: a second VSI with the same lookups has
  // to find the first one's entry so that the rule can be extended.
  for (NORL_LIST_ENTRY* e = head->next; e != head; e = e->next) {
    NORL_ADV_RULE_ENTRY* m = norl_adv_rule_entry_of(e);
    // The equal count also keeps the comparison below within the stored copy.
    if (m->lkups_cnt != count || m->rule_info.flag != rinfo->flag || m->rule_info.tun_type != rinfo->tun_type) {
      continue;
    }
    // Compares raw bytes, so the lookups must come in the same order and agree even in words whose
    // mask is zero.
    if (std::memcmp(m->lkups, lkups, count * sizeof(NORL_ADV_LKUP_ELEM)) == 0) return m;
  }
  return nullptr;
}

NORL_STATUS norl_extend_adv_rule_to_vsi(NORL_HW* hw, NORL_ADV_RULE_ENTRY* m, NORL_ADV_RULE_INFO* cur,
                                        const NORL_ADV_RULE_INFO* add) {
  if (m == nullptr || cur == nullptr || add == nullptr) return NORL_ERR_PARAM;
  if (to_queue(cur->filt_act)) return NORL_ERR_NOT_IMPL;
  // Dropping has no target to add, so a second drop rule with the same lookups is a duplicate.
  if (cur->filt_act == NORL_DROP_PACKET && add->filt_act == NORL_DROP_PACKET) return NORL_ERR_ALREADY_EXISTS;
  if (to_queue(add->filt_act) && (cur->filt_act == NORL_FWD_TO_VSI || cur->filt_act == NORL_FWD_TO_VSI_LIST)) {
    return NORL_ERR_NOT_IMPL;
  }
  NORL_STATUS status = NORL_SUCCESS;
  // The rule already forwards to a list, so cur->fwd_id holds the list id. A count above 1 without
  // a map is refused as inconsistent.
  if (m->vsi_count > 1 || m->vsi_list_info != nullptr) {
    if (m->vsi_list_info == nullptr) return NORL_ERR_CFG;
    // A VSI that is already a member succeeds without a firmware command and without raising the
    // count, which must stay equal to the number of bits in the map.
    if (norl_test_bit(m->vsi_list_info->vsi_map, add->vsi_handle)) return NORL_SUCCESS;
    const std::uint16_t handle = add->vsi_handle;
    status = norl_write_vsi_list(hw, &handle, 1, cur->fwd_id & NORL_FWD_ID_VSI_MASK, false,
                                 NORL_AQC_OPC_UPDATE_SW_RULES, NORL_SW_LKUP_ADV_LIST);
    if (status != NORL_SUCCESS) return status;
    // Set only after the firmware took the change, so the map does not claim a member that the
    // firmware lacks.
    norl_set_bit(handle, m->vsi_list_info->vsi_map);
  } else {
    // Both sides still carry hardware VSI numbers here. The same target twice is reported as a
    // duplicate, unlike the list case above, which returns success.
    if ((cur->fwd_id & NORL_FWD_ID_VSI_MASK) == (add->fwd_id & NORL_FWD_ID_VSI_MASK)) return NORL_ERR_ALREADY_EXISTS;
    const std::uint16_t handles[2] = {cur->vsi_handle, add->vsi_handle};
    std::uint16_t list_id = 0;
    // The list has to exist before the rule can point to it, so it is made with both VSIs first
    // and the rule is rewritten afterwards.
    status = norl_make_vsi_list(hw, handles, 2, &list_id, NORL_SW_LKUP_ADV_LIST);
    if (status != NORL_SUCCESS) return status;
    status = rewrite_adv_rule(hw, cur, static_cast<std::uint16_t>(recipe_of_entry(hw, m)), NORL_FWD_TO_VSI_LIST,
                              list_id, cur->vsi_handle);
    if (status != NORL_SUCCESS) return status;
    // From here on fwd_id means a list id instead of a VSI number. In norl_add_adv_rule, cur is
    // the entry's own rule_info, so this changes the kept rule.
    cur->fwd_id = list_id;
    cur->filt_act = NORL_FWD_TO_VSI_LIST;
    m->vsi_list_info = norl_new_vsi_list_map(hw, handles, 2, list_id);
    if (m->vsi_list_info == nullptr) return NORL_ERR_NO_MEMORY;
  }
  ++m->vsi_count;
  return status;
}

NORL_STATUS norl_shrink_adv_vsi_list(NORL_HW* hw, std::uint16_t vsi_handle, NORL_ADV_RULE_ENTRY* m) {
  if (m == nullptr || m->rule_info.filt_act != NORL_FWD_TO_VSI_LIST || m->vsi_count == 0) return NORL_ERR_PARAM;
  // The range test must come before the bit test, which would otherwise read outside the map.
  if (vsi_handle >= NORL_MAX_VSI || m->vsi_list_info == nullptr || !norl_test_bit(m->vsi_list_info->vsi_map, vsi_handle)) {
    return NORL_ERR_DOES_NOT_EXIST;
  }
  const std::uint16_t list_id = m->rule_info.fwd_id & NORL_FWD_ID_VSI_MASK;
  NORL_STATUS status = norl_write_vsi_list(hw, &vsi_handle, 1, list_id, true, NORL_AQC_OPC_UPDATE_SW_RULES,
                                           NORL_SW_LKUP_ADV_LIST);
  if (status != NORL_SUCCESS) return status;
  // Count and map change only after the firmware has removed the member, so a failed command
  // leaves both as they were.
  --m->vsi_count;
  norl_clear_bit(vsi_handle, m->vsi_list_info->vsi_map);
  // Going from 3 to 2 ends here and the rule stays a list rule. Going from 2 to 1 continues and
  // turns it back into a plain forward.
  if (m->vsi_count != 1) return NORL_SUCCESS;

  // The leaving VSI's bit is already cleared, so the first bit still set is the one that remains.
  const std::uint16_t rem = static_cast<std::uint16_t>(norl_find_first_bit(m->vsi_list_info->vsi_map, NORL_MAX_VSI));
  if (!norl_vsi_handle_valid(hw, rem)) return NORL_ERR_OUT_OF_RANGE;
  // The last member is taken out of the firmware list as well, before the list itself is dropped
  // below.
  status = norl_write_vsi_list(hw, &rem, 1, list_id, true, NORL_AQC_OPC_UPDATE_SW_RULES, NORL_SW_LKUP_ADV_LIST);
  if (status != NORL_SUCCESS) return status;
  const std::uint16_t vsi_num = norl_hw_vsi_num(hw, rem);
  m->rule_info.filt_act = NORL_FWD_TO_VSI;
  m->rule_info.fwd_id = vsi_num;
  // The rule now serves the remaining VSI alone: its description names it.
  m->rule_info.vsi_handle = rem;
  status = rewrite_adv_rule(hw, &m->rule_info, static_cast<std::uint16_t>(recipe_of_entry(hw, m)), NORL_FWD_TO_VSI,
                            vsi_num, rem);
  if (status != NORL_SUCCESS) {
    norl_debug(hw, NORL_DBG_TRACE, "Failed to update pkt fwd rule to FWD_TO_VSI on HW VSI %d, error %d\n", vsi_num,
               status);
    return status;
  }
  // Comes after the rewrite because until then the rule still points to this list.
  status = norl_drop_vsi_list(hw, list_id, NORL_SW_LKUP_ADV_LIST);
  if (status != NORL_SUCCESS) {
    norl_debug(hw, NORL_DBG_TRACE, "Failed to remove VSI list %d, error %d\n", list_id, status);
    return status;
  }
  // The record is unlinked before it is freed so that its neighbours do not point to released
  // memory. The null pointer afterwards marks the rule as serving a single VSI, which
  // norl_extend_adv_rule_to_vsi and norl_remove_vsi_adv_rules test for.
  norl_list_del(&m->vsi_list_info->list_entry);
  norl_free(m->vsi_list_info);
  m->vsi_list_info = nullptr;
  return NORL_SUCCESS;
}

// ---- add and remove ----

NORL_STATUS norl_add_adv_rule(NORL_HW* hw, const NORL_ADV_LKUP_ELEM* lkups, std::uint16_t count,
                              const NORL_ADV_RULE_INFO* rinfo, NORL_ADV_RULE_REF* added) {
  NORL_RECIPE* recipes = recipe_table(hw);
  if (recipes == nullptr || lkups == nullptr || rinfo == nullptr || count == 0) return NORL_ERR_PARAM;
  // Counts masked 16-bit words over all lookups: one lookup with two and another with three make
  // 5. A rule without any mask is refused, as is one with more words than a recipe chain can hold.
  std::uint32_t masks = 0;
  for (std::uint16_t i = 0; i < count; ++i) {
    for (std::uint32_t j = 0; j < NORL_ADV_LKUP_WORDS; ++j) {
      if (lkups[i].m_u[j] != 0) ++masks;
    }
  }
  if (masks == 0 || masks > NORL_MAX_CHAIN_WORDS) return NORL_ERR_PARAM;

  const std::uint8_t* pkt = nullptr;
  std::uint16_t pkt_len = 0;
  const NORL_PKT_OFFSET* offsets = nullptr;
  norl_pick_dummy_packet(lkups, count, rinfo->tun_type, &pkt, &pkt_len, &offsets);
  // A lookup the sample packet has no place for could not be written into
  // the rule's header: refused before any recipe is sought.
  for (std::uint16_t i = 0; i < count; ++i) {
    if (norl_dummy_packet_offset(offsets, lkups[i].type) < 0) return NORL_ERR_CFG;
  }

  // NORL_FWD_TO_VSI_LIST is refused from callers; a rule reaches that form only when it is
  // extended to a second VSI.
  if (rinfo->filt_act != NORL_FWD_TO_VSI && rinfo->filt_act != NORL_FWD_TO_Q && rinfo->filt_act != NORL_FWD_TO_QGRP &&
      rinfo->filt_act != NORL_DROP_PACKET) {
    return NORL_ERR_CFG;
  }
  if (!norl_vsi_handle_valid(hw, rinfo->vsi_handle)) return NORL_ERR_PARAM;
  // A private copy, as target and source are filled in below while the caller's description stays
  // unchanged. The caller's fwd_id matters only for queue actions, because a VSI forward gets the
  // hardware number instead.
  NORL_ADV_RULE_INFO info = *rinfo;
  const std::uint16_t vsi_num = norl_hw_vsi_num(hw, info.vsi_handle);
  if (info.filt_act == NORL_FWD_TO_VSI) info.fwd_id = vsi_num;
  if ((info.flag & NORL_FLTR_TX) != 0) info.src = vsi_num;

  std::uint16_t rid = 0;
  NORL_STATUS status = norl_get_adv_recipe(hw, lkups, count, &info, &rid);
  if (status != NORL_SUCCESS) return status;

  // Needs the recipe id, hence after the recipe step. When a rule with the same lookups exists, no
  // second firmware rule is added. The reference is filled in whatever the extension returned, so
  // the caller must check the status before using it.
  NORL_ADV_RULE_ENTRY* m = norl_lookup_adv_rule(hw, lkups, count, rid, &info);
  if (m != nullptr) {
    status = norl_extend_adv_rule_to_vsi(hw, m, &m->rule_info, &info);
    if (added != nullptr) *added = {rid, m->rule_info.filt_rule_id, info.vsi_handle};
    return status;
  }

  const std::uint32_t size = NORL_SW_RULE_HDR_OFF + pkt_len;
  auto* el = static_cast<std::uint8_t*>(norl_malloc(size));
  if (el == nullptr) return NORL_ERR_NO_MEMORY;
  if (info.rx) {
    // For receive rules the source is the first port's virtual port, or 0 without port records. It
    // replaces any source set from the VSI above, so this must come before the element's source is
    // written.
    info.src = hw->port_info != nullptr ? hw->port_info[0].virt_port : 0;
    put16(el + NORL_SW_RULE_TYPE_OFF, NORL_SW_RULE_LKUP_RX);
  } else {
    put16(el + NORL_SW_RULE_TYPE_OFF, NORL_SW_RULE_LKUP_TX);
  }
  put16(el + NORL_SW_RULE_SRC_OFF, info.src);
  put16(el + NORL_SW_RULE_RECIPE_OFF, rid);
  put32(el + NORL_SW_RULE_ACT_OFF, norl_adv_action_word(&info));
  // The index goes out as 0, and the assigned rule id is read back from the same place after the
  // command.
  put16(el + NORL_SW_RULE_INDEX_OFF, 0);
  (void)norl_fill_dummy_packet(lkups, count, el, pkt, pkt_len, offsets);

  status = norl_aq_sw_rules(hw, el, static_cast<std::uint16_t>(size), 1, NORL_AQC_OPC_ADD_SW_RULES, nullptr);
  if (status == NORL_SUCCESS) {
    info.filt_rule_id = get16(el + NORL_SW_RULE_INDEX_OFF);
    // Both allocations are tried before either is tested, so one failure branch undoes whichever
    // succeeded and takes the firmware rule back.
    auto* entry = static_cast<NORL_ADV_RULE_ENTRY*>(alloc_kept(sizeof(NORL_ADV_RULE_ENTRY)));
    auto* copy = static_cast<NORL_ADV_LKUP_ELEM*>(alloc_kept(count * sizeof(NORL_ADV_LKUP_ELEM)));
    if (entry == nullptr || copy == nullptr) {
      // The firmware holds a rule nobody would know of: take it back.
      norl_free(entry);
      norl_free(copy);
      (void)remove_fw_rule(hw, info.filt_rule_id, pkt_len);
      norl_free(el);
      return NORL_ERR_NO_MEMORY;
    }
    // The entry owns this copy, so the caller's array may go away after the call.
    std::memcpy(copy, lkups, count * sizeof(NORL_ADV_LKUP_ELEM));
    entry->lkups = copy;
    entry->lkups_cnt = count;
    entry->rule_info = info;
    // Without this mark norl_remove_vsi_adv_rules would skip the recipe and leave its rules in
    // place.
    recipes[rid].adv_rule = 1;
    if (info.filt_act == NORL_FWD_TO_VSI) {
      status = rewrite_adv_rule(hw, &info, rid, NORL_FWD_TO_VSI, vsi_num, info.vsi_handle);
      if (status != NORL_SUCCESS) {
        norl_free(copy);
        norl_free(entry);
        norl_free(el);
        return status;
      }
      // The count starts with the rule's own VSI: extending makes it 2, and shrinking back to 1
      // ends the list form.
      entry->vsi_count = 1;
    }
    norl_list_add_tail(&entry->list_entry, &recipes[rid].filt_rules);
    if (added != nullptr) *added = {rid, info.filt_rule_id, info.vsi_handle};
  }
  norl_free(el);
  return status;
}

NORL_STATUS norl_remove_adv_rule(NORL_HW* hw, const NORL_ADV_LKUP_ELEM* lkups, std::uint16_t count,
                                 const NORL_ADV_RULE_INFO* rinfo) {
  NORL_RECIPE* recipes = recipe_table(hw);
  if (recipes == nullptr || lkups == nullptr || rinfo == nullptr || count == 0) return NORL_ERR_PARAM;
  NORL_LKUP_EXTS want;
  // The recipe is found again from the lookups, as the caller passes no recipe id. No matching
  // recipe is an error, while a recipe without such an entry returns success: the rule counts as
  // already removed.
  NORL_STATUS status = build_want(lkups, count, &want);
  if (status != NORL_SUCCESS) return status;
  const std::uint16_t rid = norl_match_adv_recipe(hw, &want);
  if (rid >= NORL_RECIPE_COUNT) return NORL_ERR_PARAM;
  NORL_ADV_RULE_ENTRY* m = norl_lookup_adv_rule(hw, lkups, count, rid, rinfo);
  if (m == nullptr) return NORL_SUCCESS;

  NORL_RECIPE* rec = &recipes[rid];
  bool remove = false;
  norl_acquire_lock(&rec->filt_rule_lock);
  // A rule that is not in list form is removed as a whole.
  if (m->rule_info.filt_act != NORL_FWD_TO_VSI_LIST) {
    remove = true;
  } else if (m->vsi_count < 2) {
    // With one member left, shrinking brings the count to 0 and returns early without rewriting
    // the rule; the whole rule is then removed below.
    status = norl_shrink_adv_vsi_list(hw, rinfo->vsi_handle, m);
    if (status == NORL_SUCCESS && m->vsi_count == 0) remove = true;
  } else {
    if (m->vsi_list_info != nullptr && m->vsi_list_info->ref_cnt > 0) --m->vsi_list_info->ref_cnt;
    // With two or more members only this VSI leaves. From 2 the rule becomes a plain forward, and
    // remove stays false, so the firmware rule lives on for the other VSI.
    status = norl_shrink_adv_vsi_list(hw, rinfo->vsi_handle, m);
  }
  norl_release_lock(&rec->filt_rule_lock);
  if (status != NORL_SUCCESS || !remove) return status;

  std::uint16_t pkt_len = 0;
  // The stored lookups and tunnel type pick the same sample packet as when the rule was added, so
  // the remove element gets the same size. Only the length is needed.
  norl_pick_dummy_packet(m->lkups, m->lkups_cnt, m->rule_info.tun_type, nullptr, &pkt_len, nullptr);
  status = remove_fw_rule(hw, m->rule_info.filt_rule_id, pkt_len);
  // The host's entry goes only once the firmware has dropped the rule. After a failure it stays
  // linked, so the rule is still known and removal can be tried again.
  if (status == NORL_SUCCESS) {
    norl_acquire_lock(&rec->filt_rule_lock);
    norl_list_del(&m->list_entry);
    norl_free(m->lkups);
    norl_free(m);
    norl_release_lock(&rec->filt_rule_lock);
  }
  return status;
}

NORL_STATUS norl_remove_adv_rule_by_id(NORL_HW* hw, const NORL_ADV_RULE_REF* ref) {
  NORL_RECIPE* recipes = recipe_table(hw);
  if (recipes == nullptr || ref == nullptr || ref->rid >= NORL_MAX_NUM_RECIPES) return NORL_ERR_PARAM;
  NORL_RECIPE* rec = &recipes[ref->rid];
  if (!rec->recp_created) return NORL_ERR_PARAM;
  NORL_LIST_ENTRY* head = &rec->filt_rules;
  // Rule ids are compared only within the recipe named by the reference, so rid and rule_id must
  // come from the same add.
  for (NORL_LIST_ENTRY* e = head->next; e != head; e = e->next) {
    NORL_ADV_RULE_ENTRY* m = norl_adv_rule_entry_of(e);
    if (m->rule_info.filt_rule_id != ref->rule_id) continue;
    NORL_ADV_RULE_INFO info = m->rule_info;
    // The entry's description names one VSI, but a list rule serves several. Putting in the
    // reference's handle makes the removal take out the intended member.
    info.vsi_handle = ref->vsi_handle;
    // The removal may free the entry and its lookups, so the walk ends here and does not touch
    // them again.
    return norl_remove_adv_rule(hw, m->lkups, m->lkups_cnt, &info);
  }
  return NORL_ERR_PARAM;
}

NORL_STATUS norl_remove_vsi_adv_rules(NORL_HW* hw, std::uint16_t vsi_handle) {
  NORL_RECIPE* recipes = recipe_table(hw);
  if (recipes == nullptr) return NORL_ERR_PARAM;
  for (std::uint16_t r = 0; r < NORL_MAX_NUM_RECIPES; ++r) {
    NORL_RECIPE* rec = &recipes[r];
    // Lists of recipes without the adv_rule mark are not read, since the walk treats each link as
    // an advanced rule entry.
    if (!rec->recp_created || !rec->adv_rule) continue;
    NORL_LIST_ENTRY* head = &rec->filt_rules;
    // The next link is saved before the body runs, because the removal may free the current entry.
    // With an empty list, head->next is head itself and the loop does not start.
    for (NORL_LIST_ENTRY* e = head->next, *next = e->next; e != head; e = next, next = e->next) {
      NORL_ADV_RULE_ENTRY* m = norl_adv_rule_entry_of(e);
      // A rule serves the VSI through its list, or alone by its description.
      const bool in_list = m->vsi_list_info != nullptr && vsi_handle < NORL_MAX_VSI &&
                           norl_test_bit(m->vsi_list_info->vsi_map, vsi_handle);
      // Also catches drop and queue rules that were added for this VSI, which have no list map.
      const bool alone = m->vsi_list_info == nullptr && m->rule_info.filt_act != NORL_FWD_TO_VSI_LIST &&
                         m->rule_info.vsi_handle == vsi_handle;
      if (!in_list && !alone) continue;
      NORL_ADV_RULE_INFO info = m->rule_info;
      info.vsi_handle = vsi_handle;
      const NORL_STATUS status = norl_remove_adv_rule(hw, m->lkups, m->lkups_cnt, &info);
      // The first failure ends the sweep; rules removed before it stay removed, and a second call
      // picks up those that remain.
      if (status != NORL_SUCCESS) return status;
    }
  }
  return NORL_SUCCESS;
}
