// A switch VF's requests to its PF and its handlers of the PF's messages.
// Requests are checked here before a message is built; once sent, their
// result is the mailbox's enqueue result.
#include "sdk/oxa/adapters/module6/swiv_vf_msg.h"

#include "sdk/oxa/adapters/module6/swiv_tlv.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

// Turns the VF's configuration calls into mailbox messages and stores what the PF sends back in
// the hardware record. A request checks its arguments, builds a message in a small local buffer
// and passes it to SwivVfMsgSend, so a zero result means queued, not carried out. Answers arrive
// separately through the handler table at the end, which swiv_init_ops_vf gives to the mailbox.
// The two directions meet in the record: the permanent address a handler stores limits later
// unicast requests, and dglort_map is cleared by a request and set again by a handler.
constexpr std::uint32_t SWIV_VFMSG_DEBUG_ENTRY = 0x00010000;
constexpr std::uint16_t SWIV_VFMSG_VLAN_LIMIT = 4096;
constexpr std::uint32_t SWIV_VFMSG_WORD_RESERVED = 0xF000F000u;  // bits 12-15 and 28-31
// Bit 15 lies above the 12-bit VLAN id. In a request it asks for removal; in the PF's
// default-address message swiv_msg_mac_vlan_vf reads the same bit as the VLAN override.
constexpr std::uint16_t SWIV_VFMSG_REMOVE = 0x8000;

void SwivVfMsgEnter(const char* name) { OxaDebugPrint(SWIV_VFMSG_DEBUG_ENTRY, "Entering %s\n", name); }

std::int32_t SwivVfMsgSend(swiv_hw* hw, const std::uint32_t* msg) {
  // An unfilled mailbox slot is reported as a closed mailbox, so requests may be made before the
  // mailbox is set up.
  if (hw->mbx.ops.enqueue_message == nullptr) return SWIV_MBX_CLOSED;
  return hw->mbx.ops.enqueue_message(hw, &hw->mbx, msg);
}

bool SwivVfMsgIsZero(const std::uint8_t* mac) {
  for (int i = 0; i < 6; ++i)
    if (mac[i] != 0) return false;
  return true;
}

bool SwivVfMsgIsMulticast(const std::uint8_t* mac) { return (mac[0] & 0x01) != 0; }

bool SwivVfMsgIsValidUnicast(const std::uint8_t* mac) { return !SwivVfMsgIsMulticast(mac) && !SwivVfMsgIsZero(mac); }

// Callers have checked that vid is below 4096, which keeps bit 15 free for the removal mark:
// removing VLAN 100 sends 0x8064, adding it sends 0x0064.
std::int32_t SwivVfMsgSendMac(swiv_hw* hw, std::uint16_t attr, const std::uint8_t* mac, std::uint16_t vid, bool add) {
  std::uint32_t msg[4] = {};
  (void)swiv_tlv_msg_init(msg, SWIV_VF_MSG_MAC_VLAN);
  (void)swiv_tlv_attr_put_mac_vlan(msg, attr, mac, static_cast<std::uint16_t>(add ? vid : vid | SWIV_VFMSG_REMOVE));
  return SwivVfMsgSend(hw, msg);
}

}  // namespace

std::int32_t swiv_set_vlan_membership_vf(swiv_hw* hw, std::uint32_t vid, std::uint8_t vsi, bool set) {
  // Only vsi 0 is accepted, and the reserved bits must be clear before the clear flag is added to
  // the word below.
  if (vsi != 0 || (vid & SWIV_VFMSG_WORD_RESERVED) != 0) return SWIV_BAD_PARAMETER;
  if (!set) vid |= SWIV_VLAN_WORD_CLEAR;
  std::uint32_t msg[3] = {};
  (void)swiv_tlv_msg_init(msg, SWIV_VF_MSG_MAC_VLAN);
  (void)swiv_tlv_attr_put_value(msg, SWIV_MAC_VLAN_ATTR_VLAN, vid, 4);
  return SwivVfMsgSend(hw, msg);
}

std::int32_t swiv_update_uc_addr_vf(swiv_hw* hw, std::uint16_t glort, const std::uint8_t* mac, std::uint16_t vid,
                                    bool add, std::uint8_t flags) {
  (void)glort;  // the PF knows the VF's glort; neither it nor flags is sent
  (void)flags;
  SwivVfMsgEnter("swiv_update_uc_addr_vf");
  if (mac == nullptr || vid >= SWIV_VFMSG_VLAN_LIMIT || !SwivVfMsgIsValidUnicast(mac)) return SWIV_BAD_PARAMETER;
  // Once the record holds a valid permanent address, that address is the only one that may be
  // added or removed. Until then any valid unicast address is let through.
  if (SwivVfMsgIsValidUnicast(hw->perm_addr)) {
    for (int i = 0; i < 6; ++i)
      if (hw->perm_addr[i] != mac[i]) return SWIV_BAD_PARAMETER;
  }
  return SwivVfMsgSendMac(hw, SWIV_MAC_VLAN_ATTR_MAC, mac, vid, add);
}

std::int32_t swiv_update_mc_addr_vf(swiv_hw* hw, std::uint16_t glort, const std::uint8_t* mac, std::uint16_t vid,
                                    bool add) {
  (void)glort;
  SwivVfMsgEnter("swiv_update_mc_addr_vf");
  if (mac == nullptr || vid >= SWIV_VFMSG_VLAN_LIMIT || !SwivVfMsgIsMulticast(mac)) return SWIV_BAD_PARAMETER;
  return SwivVfMsgSendMac(hw, SWIV_MAC_VLAN_ATTR_MULTICAST, mac, vid, add);
}

// The message carries no attribute. The slot returns nothing, so a failed enqueue goes unreported.
void swiv_relink_interrupt_moderators_vf(swiv_hw* hw) {
  std::uint32_t msg[1] = {};
  (void)swiv_tlv_msg_init(msg, SWIV_VF_MSG_MSIX);
  (void)SwivVfMsgSend(hw, msg);
}

// The map is dropped before the message is queued, so a ready answer handled later is not
// overwritten. It stays dropped even if the enqueue fails. Enabling is expressed by leaving the
// disable attribute out.
std::int32_t swiv_update_lport_state_vf(swiv_hw* hw, std::uint16_t glort, std::uint16_t count, bool enable) {
  (void)glort;
  (void)count;
  SwivVfMsgEnter("swiv_update_lport_state_vf");
  // No map until the PF answers ready.
  hw->dglort_map = SWIV_DGLORT_MAP_NONE;
  std::uint32_t msg[2] = {};
  (void)swiv_tlv_msg_init(msg, SWIV_VF_MSG_LPORT_STATE);
  if (!enable) (void)swiv_tlv_attr_put_bool(msg, SWIV_LPORT_STATE_ATTR_DISABLE);
  return SwivVfMsgSend(hw, msg);
}

std::int32_t swiv_update_xcast_mode_vf(swiv_hw* hw, std::uint16_t glort, std::uint8_t mode) {
  (void)glort;
  SwivVfMsgEnter("swiv_update_xcast_mode_vf");
  // Modes 0 to 3 are accepted; the mode then travels as an attribute of the lport-state message.
  if (mode > 3) return SWIV_BAD_PARAMETER;
  std::uint32_t msg[3] = {};
  (void)swiv_tlv_msg_init(msg, SWIV_VF_MSG_LPORT_STATE);
  (void)swiv_tlv_attr_put_value(msg, SWIV_LPORT_STATE_ATTR_XCAST_MODE, mode, 1);
  return SwivVfMsgSend(hw, msg);
}

std::int32_t swiv_msg_mac_vlan_vf(swiv_hw* hw, std::uint32_t** results, swiv_mailbox* mbx) {
  (void)mbx;
  SwivVfMsgEnter("swiv_msg_mac_vlan_vf");
  // The results array is indexed by attribute id, and a null entry means the message did not bring
  // that attribute.
  if (results[SWIV_MAC_VLAN_ATTR_DEFAULT_MAC] == nullptr) return SWIV_BAD_PARAMETER;
  std::uint8_t mac[6] = {};
  std::uint16_t vid = 0;
  const std::int32_t status = swiv_tlv_attr_get_mac_vlan(results[SWIV_MAC_VLAN_ATTR_DEFAULT_MAC], mac, &vid);
  if (status != 0) return status;
  // The record changes only after the attribute decoded without error. The address goes to
  // perm_addr alone; hw->addr is not touched.
  for (int i = 0; i < 6; ++i) hw->perm_addr[i] = mac[i];
  hw->default_vid = static_cast<std::uint16_t>(vid & SWIV_VLAN_WORD_ID_MASK);
  hw->vlan_override = (vid & SWIV_VFMSG_REMOVE) != 0 ? 1 : 0;
  return 0;
}

std::int32_t swiv_msg_lport_state_vf(swiv_hw* hw, std::uint32_t** results, swiv_mailbox* mbx) {
  (void)mbx;
  SwivVfMsgEnter("swiv_msg_lport_state_vf");
  hw->dglort_map = results[SWIV_LPORT_STATE_ATTR_READY] != nullptr ? SWIV_DGLORT_MAP_VF_READY : SWIV_DGLORT_MAP_NONE;
  return 0;
}

const swiv_msg_handler swiv_vf_msg_handlers[] = {
    {SWIV_VF_MSG_TEST, swiv_tlv_rules_test, swiv_tlv_msg_test},
    {SWIV_VF_MSG_MAC_VLAN, swiv_tlv_rules_mac_vlan, swiv_msg_mac_vlan_vf},
    {SWIV_VF_MSG_LPORT_STATE, swiv_tlv_rules_lport_state, swiv_msg_lport_state_vf},
    {SWIV_MSG_HANDLERS_END, nullptr, swiv_tlv_msg_error},
};
