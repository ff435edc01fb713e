// A switch PF's messages to the switch manager and its handlers for the
// manager's answers: MAC forwarding rules, xcast modes, lport create and
// delete, the lport map request (with the reply the emulation platform
// injects), and the status, lport map and port VLAN messages.
#include "sdk/oxa/adapters/module6/swiv_pf_msg.h"

#include "sdk/oxa/adapters/module6/swiv_tlv.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

// Builds the PF's requests to the switch manager as TLV messages and stores what the manager's
// answers report in the hw structure. Each request checks its arguments, fills a small stack array
// and hands it to the mailbox's enqueue hook, so its return value says only whether the message
// was queued. The manager's verdict arrives later through the handler table. The lport map ties
// the two sides together: its handler stores the map, and the forwarding, xcast, lport state and
// port VLAN paths all test their glort against it.
constexpr std::uint32_t SWIV_PFM_DEBUG_ENTRY = 0x00010000;
constexpr std::uint16_t SWIV_PFM_VLAN_LIMIT = 4096;
constexpr std::uint16_t SWIV_PFM_VLAN_FLAG = 0x8000;
// Modes 0 to 3 pass the range check in swiv_update_xcast_mode_pf.
constexpr std::uint8_t SWIV_PFM_XCAST_MODES = 4;
constexpr std::uint8_t SWIV_PFM_XCAST_NONE = 3;
constexpr std::uint8_t SWIV_PFM_RULE_ADD = 0;
constexpr std::uint8_t SWIV_PFM_RULE_REMOVE = 1;
// Words of the largest request: header, attribute header, 12-byte record.
constexpr std::uint32_t SWIV_PFM_MSG_WORDS = 8;

void SwivPfmEnter(const char* name) { OxaDebugPrint(SWIV_PFM_DEBUG_ENTRY, "Entering %s\n", name); }

// Tests the group bit of the first MAC byte. Broadcast has it set too, so FF:FF:FF:FF:FF:FF counts
// as multicast here.
bool SwivPfmMulticast(const std::uint8_t* mac) { return (mac[0] & 0x01) != 0; }

bool SwivPfmZero(const std::uint8_t* mac) {
  for (int i = 0; i < 6; ++i)
    if (mac[i] != 0) return false;
  return true;
}

// Callers pass an array on their own stack, so the hook must not keep the pointer after it
// returns. Without a hook the request fails with SWIV_MBX_CLOSED.
std::int32_t SwivPfmSend(swiv_hw* hw, const std::uint32_t* msg) {
  return hw->mbx.ops.enqueue_message != nullptr ? hw->mbx.ops.enqueue_message(hw, &hw->mbx, msg)
                                                : SWIV_MBX_CLOSED;
}

// The forwarding-rule record as the switch manager reads it.
struct SwivPfmFwdRule {
  // For 00:1B:21:3C:4D:5E mac_low is 0x213C4D5E and mac_high is 0x001B.
  std::uint32_t mac_low;  // MAC bytes 2-5, byte 2 in the top bits
  std::uint16_t mac_high; // byte 0 << 8 | byte 1
  std::uint16_t vlan;
  std::uint16_t glort;
  std::uint8_t flags;
  std::uint8_t action;
};
// The structs are handed to the TLV helpers as raw bytes with their sizeof, so padding or an added
// field would change the message layout. These checks stop the build instead.
static_assert(sizeof(SwivPfmFwdRule) == SWIV_SM_MAC_FWD_RULE_SIZE);
static_assert(sizeof(swiv_sm_status) == SWIV_SM_STATUS_RECORD_SIZE);

}  // namespace

// Four of the request types share the status handler, because the manager answers them with the
// same status record. The SWIV_MSG_HANDLERS_END row ends the table and must stay last; new
// messages go above it.
const swiv_msg_handler swiv_pf_sm_handlers[] = {
    {SWIV_SM_MSG_XCAST_MODES, swiv_tlv_rules_sm_status, swiv_msg_err_pf},
    {SWIV_SM_MSG_UPDATE_MAC_FWD_RULE, swiv_tlv_rules_sm_status, swiv_msg_err_pf},
    {SWIV_SM_MSG_LPORT_MAP, swiv_tlv_rules_sm_lport_map, swiv_msg_lport_map_pf},
    {SWIV_SM_MSG_LPORT_CREATE, swiv_tlv_rules_sm_status, swiv_msg_err_pf},
    {SWIV_SM_MSG_LPORT_DELETE, swiv_tlv_rules_sm_status, swiv_msg_err_pf},
    {SWIV_SM_MSG_UPDATE_PVID, swiv_tlv_rules_sm_update_pvid, swiv_msg_update_pvid_pf},
    {SWIV_MSG_HANDLERS_END, nullptr, swiv_tlv_msg_error},
};

// The map holds the mask in its upper half and the base in its lower half. With 0xFF007000, glort
// 0x7012 masks to 0x7000 and belongs, while 0x7112 masks to 0x7100 and does not. A map of 0 has an
// empty mask and matches any glort.
bool swiv_glort_in_map_pf(const swiv_hw* hw, std::uint16_t glort) {
  return (glort & (hw->dglort_map >> 16)) == (hw->dglort_map & 0xFFFF);
}

std::int32_t swiv_update_uc_addr_pf(swiv_hw* hw, std::uint16_t glort, const std::uint8_t* mac, std::uint16_t vid,
                                    bool add, std::uint8_t flags) {
  SwivPfmEnter("swiv_update_uc_addr_pf");
  if (mac == nullptr || SwivPfmMulticast(mac) || SwivPfmZero(mac)) return SWIV_BAD_PARAMETER;
  return swiv_update_xc_addr_pf(hw, glort, mac, vid, add, flags);
}

std::int32_t swiv_update_mc_addr_pf(swiv_hw* hw, std::uint16_t glort, const std::uint8_t* mac, std::uint16_t vid,
                                    bool add) {
  SwivPfmEnter("swiv_update_mc_addr_pf");
  if (mac == nullptr || !SwivPfmMulticast(mac)) return SWIV_BAD_PARAMETER;
  return swiv_update_xc_addr_pf(hw, glort, mac, vid, add, 0);
}

// Shared tail of the unicast and multicast calls. It does not look at the kind of address, so that
// check rests with those two wrappers.
std::int32_t swiv_update_xc_addr_pf(swiv_hw* hw, std::uint16_t glort, const std::uint8_t* mac, std::uint16_t vid,
                                    bool add, std::uint8_t flags) {
  SwivPfmEnter("swiv_update_xc_addr_pf");
  // The flag bit is dropped before the range check, so 0x8005 is sent as VLAN 5, while 0x1000 is
  // still refused.
  vid &= static_cast<std::uint16_t>(~SWIV_PFM_VLAN_FLAG);
  if (mac == nullptr || !swiv_glort_in_map_pf(hw, glort) || vid >= SWIV_PFM_VLAN_LIMIT) return SWIV_BAD_PARAMETER;
  SwivPfmFwdRule rule{};
  rule.mac_low = static_cast<std::uint32_t>(mac[2]) << 24 | static_cast<std::uint32_t>(mac[3]) << 16 |
                 static_cast<std::uint32_t>(mac[4]) << 8 | mac[5];
  rule.mac_high = static_cast<std::uint16_t>(mac[0] << 8 | mac[1]);
  rule.vlan = vid;
  rule.glort = glort;
  rule.flags = flags;
  rule.action = add ? SWIV_PFM_RULE_ADD : SWIV_PFM_RULE_REMOVE;
  std::uint32_t msg[SWIV_PFM_MSG_WORDS] = {};
  (void)swiv_tlv_msg_init(msg, SWIV_SM_MSG_UPDATE_MAC_FWD_RULE);
  (void)swiv_tlv_attr_put_le_struct(msg, SWIV_SM_ATTR_MAC_FWD_RULE, &rule, sizeof(rule));
  return SwivPfmSend(hw, msg);
}

std::int32_t swiv_update_xcast_mode_pf(swiv_hw* hw, std::uint16_t glort, std::uint8_t mode) {
  SwivPfmEnter("swiv_update_xcast_mode_pf");
  if (mode >= SWIV_PFM_XCAST_MODES || !swiv_glort_in_map_pf(hw, glort)) return SWIV_BAD_PARAMETER;
  // The value carries the mode above the glort: mode 3 for glort 0x7001 becomes 0x00037001.
  std::uint32_t msg[SWIV_PFM_MSG_WORDS] = {};
  (void)swiv_tlv_msg_init(msg, SWIV_SM_MSG_XCAST_MODES);
  (void)swiv_tlv_attr_put_value(msg, SWIV_SM_ATTR_XCAST_MODE, static_cast<std::uint32_t>(mode) << 16 | glort, 4);
  return SwivPfmSend(hw, msg);
}

std::int32_t swiv_update_lport_state_pf(swiv_hw* hw, std::uint16_t glort, std::uint16_t count, bool enable) {
  SwivPfmEnter("swiv_update_lport_state_pf");
  // Nothing to create or delete counts as success, and no message is sent.
  if (count == 0) return 0;
  if (!swiv_glort_in_map_pf(hw, glort)) return SWIV_BAD_PARAMETER;
  // Reception is switched off before the lport goes away. The result is ignored so that the delete
  // is still attempted.
  if (!enable) (void)swiv_update_xcast_mode_pf(hw, glort, SWIV_PFM_XCAST_NONE);
  // Count and glort share one word: 4 lports from 0x7000 become 0x00047000.
  std::uint32_t msg[SWIV_PFM_MSG_WORDS] = {};
  (void)swiv_tlv_msg_init(msg, enable ? SWIV_SM_MSG_LPORT_CREATE : SWIV_SM_MSG_LPORT_DELETE);
  (void)swiv_tlv_attr_put_value(msg, SWIV_SM_ATTR_PORT, static_cast<std::uint32_t>(count) << 16 | glort, 4);
  return SwivPfmSend(hw, msg);
}

std::int32_t swiv_request_lport_map_pf(swiv_hw* hw) {
  SwivPfmEnter("swiv_request_lport_map_pf");
  if (hw->emulate_switch_manager != 0) {
    // Nobody answers on the emulation platform: the map reply is planted in
    // the manager's half as if it had sent it.
    const std::uint32_t s = hw->mbx.window_reg ^ hw->mbx.window_len;
    // The reply is planted only while the low 12 bits of the header are 1. Planting adds 3, one
    // for each reply word, so a repeated request finds 4 there and does not plant a second copy.
    // The header is written after the words, so it does not announce words that are still missing.
    const std::uint32_t header = OxaReadMacRegister32Value(hw->back, s);
    if ((header & 0xFFF) == 1) {
      std::uint32_t reply[3] = {};
      (void)swiv_tlv_msg_init(reply, SWIV_SM_MSG_LPORT_MAP);
      (void)swiv_tlv_attr_put_value(reply, SWIV_SM_ATTR_LPORT_MAP, SWIV_EMULATED_LPORT_MAP, 4);
      for (std::uint32_t i = 0; i < 3; ++i) (void)OxaWriteMacRegister32(hw->back, s + 1 + i, reply[i]);
      (void)OxaWriteMacRegister32(hw->back, s, header + 3);
    }
  }
  // The request is a bare header without attributes. The map itself comes in later through
  // swiv_msg_lport_map_pf.
  std::uint32_t msg[1] = {};
  (void)swiv_tlv_msg_init(msg, SWIV_SM_MSG_LPORT_MAP);
  return SwivPfmSend(hw, msg);
}

std::int32_t swiv_msg_lport_map_pf(swiv_hw* hw, std::uint32_t** results, swiv_mailbox* mbx) {
  (void)mbx;
  SwivPfmEnter("swiv_msg_lport_map_pf");
  std::uint32_t value = 0;
  const std::int32_t status = swiv_tlv_attr_get_value(results[SWIV_SM_ATTR_LPORT_MAP], &value, 4);
  if (status != 0) return status;
  // Adding the lowest set bit to an unbroken run that ends at bit 15 carries out to 0x10000:
  // 0xFF00 + 0x0100 does so. 0xF0F0 + 0x0010 gives 0xF100 and is refused.
  const std::uint32_t mask = value >> 16;
  const std::uint32_t glort = value & 0xFFFF;
  // The mask must be one run of ones ending at bit 15, covering the base.
  if (mask == 0 || (glort & ~mask) != 0 || mask + (mask & (0u - mask)) != 0x10000) return SWIV_BAD_PARAMETER;
  // Stored only after all checks, so a malformed map leaves the previous one in force.
  hw->dglort_map = value;
  return 0;
}

std::int32_t swiv_msg_err_pf(swiv_hw* hw, std::uint32_t** results, swiv_mailbox* mbx) {
  (void)mbx;
  SwivPfmEnter("swiv_msg_err_pf");
  // Parsed into a local first, so a bad attribute leaves hw->sm_status as it was. The return value
  // tells whether the message could be read, not what the manager reported; that has to be taken
  // from hw->sm_status.
  swiv_sm_status record{};
  const std::int32_t status = swiv_tlv_attr_get_le_struct(results[SWIV_SM_ATTR_ERR], &record, sizeof(record));
  if (status != 0) return status;
  hw->sm_status = record;
  return 0;
}

std::int32_t swiv_msg_update_pvid_pf(swiv_hw* hw, std::uint32_t** results, swiv_mailbox* mbx) {
  (void)mbx;
  SwivPfmEnter("swiv_msg_update_pvid_pf");
  std::uint32_t value = 0;
  const std::int32_t status = swiv_tlv_attr_get_value(results[SWIV_SM_ATTR_UPDATE_PVID], &value, 4);
  if (status != 0) return status;
  // The glort is in the low half and the VLAN in the high half, so the limit 0x10000000 is VLAN
  // 4096 shifted up by 16. For example 0x00057001 sets VLAN 5 if glort 0x7001 is in the map.
  if (!swiv_glort_in_map_pf(hw, static_cast<std::uint16_t>(value)) || value >= 0x10000000u) return SWIV_BAD_PARAMETER;
  hw->default_vid = static_cast<std::uint16_t>(value >> 16);
  return 0;
}
