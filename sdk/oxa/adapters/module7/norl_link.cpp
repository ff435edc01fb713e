/*
 * Builds link and PHY commands as admin queue descriptors, sends them through norl_aq_send_cmd and
 * decodes the answers into the port record. The record's get_link_info flag ties the status calls
 * together: while it is set, norl_get_link_status refreshes through norl_update_link_info and
 * norl_aq_get_link_info, and otherwise it answers from the cached link_info. Setting the MAC
 * configuration forces such a refresh outside switch mode. The flow-control update reads the
 * active PHY configuration, changes its pause bits, writes it back and then refreshes the link
 * state.
 */
#include "sdk/oxa/adapters/module7/norl_link.h"

#include "sdk/oxa/adapters/module7/norl_common.h"
#include "sdk/oxa/adapters/module7/norl_controlq.h"
#include "sdk/oxa/adapters/module7/norl_osdep.h"
#include "sdk/oxa/adapters/module7/norl_switch.h"

namespace {

// Registers whose low halves go with a MAC configuration.
constexpr std::uint32_t kMacCfgRegisterA = 0x1E37E0;
constexpr std::uint32_t kMacCfgRegisterB = 0x1E3900;

// Command byte of the restart: 0x02 alone when the link is to stay down, 0x06 together with
// kRestartLinkUp.
constexpr std::uint16_t kRestartLink = 0x02;
constexpr std::uint16_t kRestartLinkUp = 0x04;
// The change bit goes out with every link status query, so the event setting is applied each time:
// 0x03 turns events on, 0x02 turns them off.
constexpr std::uint16_t kLseChange = 0x02;
constexpr std::uint16_t kLseOn = 0x01;

// Link-refresh attempts of the flow-control update and their spacing.
constexpr std::uint32_t kFcUpdateTries = 10;
constexpr std::uint32_t kFcUpdateDelayMs = 100;

// Reads little-endian whatever the host's byte order, starting at the top byte so that p[0] ends
// up lowest: bytes 01 02 followed by six zeros give 0x0201.
std::uint64_t get64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
void put64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

// v & (v - 1) clears the lowest set bit, so it is zero only for a single bit or for zero itself,
// which is ruled out first: 0x10 passes, 0x18 leaves 0x10 and fails.
bool single_bit(std::uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }
// Needs a nonzero v, because the loop ends only on a set bit; norl_media_type_of calls it after
// single_bit has passed. For 0x10 it returns 4.
unsigned bit_index(std::uint64_t v) {
  unsigned i = 0;
  while ((v & 1) == 0) {
    v >>= 1;
    ++i;
  }
  return i;
}

// Translates the pause bits of the autonegotiation byte into a port flow-control mode: 0x60 has
// both bits and gives NORL_FC_FULL, 0x20 gives NORL_FC_TX_PAUSE.
std::uint32_t fc_mode_of(std::uint8_t an_info) {
  const bool tx = (an_info & NORL_AN_TX_PAUSE) != 0;
  const bool rx = (an_info & NORL_AN_RX_PAUSE) != 0;
  if (tx && rx) return NORL_FC_FULL;
  if (tx) return NORL_FC_TX_PAUSE;
  if (rx) return NORL_FC_RX_PAUSE;
  return NORL_FC_NONE;
}

}  // namespace

std::uint64_t norl_caps_phy_type_low(const std::uint8_t* caps) { return get64(caps + NORL_PHY_CAPS_TYPE_LOW); }
std::uint64_t norl_caps_phy_type_high(const std::uint8_t* caps) { return get64(caps + NORL_PHY_CAPS_TYPE_HIGH); }

// Sets every member of cfg, so the caller may pass it uninitialized and then change single fields.
// The FEC options sit at byte 34 of the answer but at byte 22 of the configuration sent, so the
// answer can't be copied across as one block.
void norl_phy_cfg_from_caps(const std::uint8_t* caps, NORL_PHY_CFG* cfg) {
  cfg->phy_type_low = norl_caps_phy_type_low(caps);
  cfg->phy_type_high = norl_caps_phy_type_high(caps);
  cfg->caps = caps[NORL_PHY_CAPS_CAPS];
  cfg->low_power_ctrl = caps[NORL_PHY_CAPS_LOW_POWER];
  cfg->eee_cap = get16(caps + NORL_PHY_CAPS_EEE_CAP);
  cfg->eeer_value = get16(caps + NORL_PHY_CAPS_EEER);
  cfg->link_fec_opt = caps[NORL_PHY_CAPS_FEC_OPTIONS];
}

// The caps buffer must hold NORL_PHY_CAPS_SIZE bytes, since that length is handed to the queue
// whatever the report mode.
NORL_STATUS norl_aq_get_phy_caps(NORL_PORT_INFO* pi, bool qualified_modules, std::uint8_t report_mode,
                                 std::uint8_t* caps, NORL_CMD_DETAILS* cd) {
  if (pi == nullptr || pi->hw == nullptr || caps == nullptr) return NORL_ERR_PARAM;
  if (report_mode & ~(NORL_REPORT_TOPO_CAP | NORL_REPORT_ACTIVE_CFG)) return NORL_ERR_PARAM;
  NORL_HW* hw = pi->hw;
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_aq_get_phy_caps");
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_GET_PHY_CAPS);
  desc.flags |= NORL_AQ_FLAG_BUF;
  // Bit 0 asks for the qualified modules and the report mode sits above it: true with
  // NORL_REPORT_ACTIVE_CFG gives 5.
  norl_desc_put16(&desc, 18, static_cast<std::uint16_t>((qualified_modules ? 1 : 0) | report_mode));
  if (hw->switch_mode) norl_desc_put8(&desc, 16, pi->virt_port);
  const NORL_STATUS status = norl_aq_send_cmd(hw, &desc, caps, NORL_PHY_CAPS_SIZE, cd);
  // Only the pure topology report updates the port's own PHY types. An active-configuration query
  // leaves them alone, so they keep describing what is supported, while link_info holds the types
  // of the last link status.
  if (status == NORL_SUCCESS && report_mode == NORL_REPORT_TOPO_CAP) {
    pi->phy_type_low = norl_caps_phy_type_low(caps);
    pi->phy_type_high = norl_caps_phy_type_high(caps);
  }
  return status;
}

NORL_STATUS norl_aq_set_phy_cfg(NORL_HW* hw, std::uint8_t logical_port, const NORL_PHY_CFG* cfg,
                                NORL_CMD_DETAILS* cd) {
  if (hw == nullptr || cfg == nullptr) return NORL_ERR_PARAM;
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_aq_set_phy_cfg");
  norl_debug(hw, NORL_DBG_LINK, "phy_type_low = 0x%llx\n", static_cast<unsigned long long>(cfg->phy_type_low));
  norl_debug(hw, NORL_DBG_LINK, "phy_type_high = 0x%llx\n", static_cast<unsigned long long>(cfg->phy_type_high));
  norl_debug(hw, NORL_DBG_LINK, "caps = 0x%x\n", cfg->caps);
  norl_debug(hw, NORL_DBG_LINK, "low_power_ctrl = 0x%x\n", cfg->low_power_ctrl);
  norl_debug(hw, NORL_DBG_LINK, "eee_cap = 0x%x\n", cfg->eee_cap);
  norl_debug(hw, NORL_DBG_LINK, "eeer_value = 0x%x\n", cfg->eeer_value);
  norl_debug(hw, NORL_DBG_LINK, "link_fec_opt = 0x%x\n", cfg->link_fec_opt);
  // On a slow platform the request is only logged and reported as done; no command is sent.
  if (hw->slow_platform) return NORL_SUCCESS;
  // Zeroed first because byte 23 has no field and would otherwise carry stack contents to the
  // firmware. The fields are stored one by one in little-endian order at their wire offsets.
  std::uint8_t buffer[NORL_PHY_CFG_SIZE] = {};
  put64(buffer + 0, cfg->phy_type_low);
  put64(buffer + 8, cfg->phy_type_high);
  buffer[16] = cfg->caps;
  buffer[17] = cfg->low_power_ctrl;
  put16(buffer + 18, cfg->eee_cap);
  put16(buffer + 20, cfg->eeer_value);
  buffer[22] = cfg->link_fec_opt;
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_SET_PHY_CFG);
  // The buffer carries data to the firmware here, hence NORL_AQ_FLAG_RD in addition to the buffer
  // flag that the queries above and below use alone.
  desc.flags |= NORL_AQ_FLAG_BUF | NORL_AQ_FLAG_RD;
  norl_desc_put8(&desc, 16, logical_port);
  return norl_aq_send_cmd(hw, &desc, buffer, sizeof(buffer), cd);
}

// In switch mode the descriptor holds just the frame size. Otherwise it also needs the port's
// pacing and two register values, so a failed link refresh ends the call before anything is sent.
NORL_STATUS norl_aq_set_mac_cfg(NORL_HW* hw, std::uint16_t max_frame, NORL_CMD_DETAILS* cd) {
  if (hw == nullptr || max_frame == 0) return NORL_ERR_PARAM;
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_aq_set_mac_cfg");
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_SET_MAC_CFG);
  norl_desc_put16(&desc, 16, max_frame);
  if (!hw->switch_mode) {
    NORL_PORT_INFO* pi = hw->port_info;
    if (pi == nullptr) return NORL_ERR_PARAM;
    // Setting the flag makes norl_get_link_status query the firmware, so the pacing below isn't a
    // stale cached value. The up result itself is not used.
    pi->get_link_info = 1;
    bool up = false;
    const NORL_STATUS status = norl_get_link_status(pi, &up);
    if (status != NORL_SUCCESS) return status;
    norl_desc_put8(&desc, 18, pi->link_info.pacing);
    // The cast keeps the low 16 bits of the register: 0x12345678 is sent as 0x5678.
    norl_desc_put16(&desc, 20, static_cast<std::uint16_t>(norl_rd32(hw, kMacCfgRegisterA)));
    norl_desc_put16(&desc, 22, static_cast<std::uint16_t>(norl_rd32(hw, kMacCfgRegisterB)));
  }
  return norl_aq_send_cmd(hw, &desc, nullptr, 0, cd);
}

NORL_STATUS norl_aq_set_link_restart_an(NORL_PORT_INFO* pi, bool link_up, NORL_CMD_DETAILS* cd) {
  if (pi == nullptr || pi->hw == nullptr) return NORL_ERR_PARAM;
  norl_debug(pi->hw, NORL_DBG_TRACE, "%s\n", "norl_aq_set_link_restart_an");
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_RESTART_AN);
  norl_desc_put8(&desc, 16, pi->virt_port);
  norl_desc_put8(&desc, 18, static_cast<std::uint8_t>(kRestartLink | (link_up ? kRestartLinkUp : 0)));
  return norl_aq_send_cmd(pi->hw, &desc, nullptr, 0, cd);
}

// Fills the port's link_info and, when out is given, a copy of it. Outside slow platforms it also
// replaces pi->fc_mode with the negotiated mode, so a caller that wants another mode must set it
// after the last refresh and before norl_apply_flow_control.
NORL_STATUS norl_aq_get_link_info(NORL_PORT_INFO* pi, bool events_on, NORL_LINK_STATUS* out, NORL_CMD_DETAILS* cd) {
  if (pi == nullptr || pi->hw == nullptr) return NORL_ERR_PARAM;
  NORL_HW* hw = pi->hw;
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_aq_get_link_info");
  NORL_LINK_STATUS* li = &pi->link_info;
  if (hw->slow_platform) {
    // No query is made here. The value 4 is bit 2 alone, which norl_media_type_of maps to
    // NORL_MEDIA_BASET.
    li->phy_type_low = 4;
    li->phy_type_high = 0;
    pi->media_type = norl_media_type_of(li->phy_type_low, li->phy_type_high);
    li->an_info = 0x80;
  } else {
    const std::uint16_t lse = static_cast<std::uint16_t>(kLseChange | (events_on ? kLseOn : 0));
    std::uint8_t answer[NORL_LINK_STATUS_SIZE] = {};
    NORL_AQ_DESC desc;
    norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_GET_LINK_STATUS);
    desc.flags |= NORL_AQ_FLAG_BUF;
    norl_desc_put8(&desc, 16, pi->virt_port);
    norl_desc_put16(&desc, 18, lse);
    const NORL_STATUS status = norl_aq_send_cmd(hw, &desc, answer, sizeof(answer), cd);
    if (status != NORL_SUCCESS) return status;
    // Saved only after the query succeeded, so a failure leaves both the current and the previous
    // state untouched.
    pi->link_info_old = *li;
    li->topo_media_conflict = answer[0];
    li->link_info = answer[2];
    li->an_info = answer[3];
    li->ext_info = answer[4];
    li->max_frame_size = get16(answer + 6);
    // Byte 8 holds two values: 0x2B gives fec_info 3 from its low three bits and pacing 5 from the
    // upper five.
    li->fec_info = answer[8] & 0x07;
    li->pacing = static_cast<std::uint8_t>(answer[8] >> 3);
    li->link_speed = get16(answer + 10);
    li->phy_type_low = get64(answer + 16);
    li->phy_type_high = get64(answer + 24);
    li->lse_ena = lse & kLseOn;
    pi->media_type = norl_media_type_of(li->phy_type_low, li->phy_type_high);
    pi->fc_mode = fc_mode_of(li->an_info);
    norl_debug(hw, NORL_DBG_LINK, "link_speed = 0x%x\n", li->link_speed);
    norl_debug(hw, NORL_DBG_LINK, "phy_type_low = 0x%llx\n", static_cast<unsigned long long>(li->phy_type_low));
    norl_debug(hw, NORL_DBG_LINK, "phy_type_high = 0x%llx\n", static_cast<unsigned long long>(li->phy_type_high));
    norl_debug(hw, NORL_DBG_LINK, "media_type = 0x%x\n", pi->media_type);
    norl_debug(hw, NORL_DBG_LINK, "link_info = 0x%x\n", li->link_info);
    norl_debug(hw, NORL_DBG_LINK, "an_info = 0x%x\n", li->an_info);
    norl_debug(hw, NORL_DBG_LINK, "ext_info = 0x%x\n", li->ext_info);
    norl_debug(hw, NORL_DBG_LINK, "lse_ena = 0x%x\n", li->lse_ena);
    norl_debug(hw, NORL_DBG_LINK, "max_frame = 0x%x\n", li->max_frame_size);
    norl_debug(hw, NORL_DBG_LINK, "pacing = 0x%x\n", li->pacing);
  }
  if (out != nullptr) *out = *li;
  // Cleared only on success; after a failed query the flag stays set and the next
  // norl_get_link_status asks again.
  pi->get_link_info = 0;
  return NORL_SUCCESS;
}

NORL_STATUS norl_aq_set_event_mask(NORL_HW* hw, std::uint8_t logical_port, std::uint16_t mask, NORL_CMD_DETAILS* cd) {
  if (hw == nullptr) return NORL_ERR_PARAM;
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_aq_set_event_mask");
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_SET_EVENT_MASK);
  norl_desc_put8(&desc, 16, logical_port);
  norl_desc_put16(&desc, 24, mask);
  return norl_aq_send_cmd(hw, &desc, nullptr, 0, cd);
}

NORL_STATUS norl_aq_set_mac_loopback(NORL_HW* hw, bool on, NORL_CMD_DETAILS* cd) {
  if (hw == nullptr) return NORL_ERR_PARAM;
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_aq_set_mac_loopback");
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_SET_MAC_LB);
  norl_desc_put8(&desc, 16, on ? 1 : 0);
  return norl_aq_send_cmd(hw, &desc, nullptr, 0, cd);
}

// The three switches are packed into one flags word: saving bad packets plus double VLAN gives
// 0x5. The VSI number is sent even when bad packets are not saved.
NORL_STATUS norl_aq_set_port_params(NORL_PORT_INFO* pi, std::uint16_t bad_frame_vsi, bool save_bad_packets,
                                    bool pad_short_packets, bool double_vlan, NORL_CMD_DETAILS* cd) {
  if (pi == nullptr || pi->hw == nullptr) return NORL_ERR_PARAM;
  norl_debug(pi->hw, NORL_DBG_TRACE, "%s\n", "norl_aq_set_port_params");
  std::uint16_t flags = 0;
  if (save_bad_packets) flags |= 0x1;
  if (pad_short_packets) flags |= 0x2;
  if (double_vlan) flags |= 0x4;
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_SET_PORT_PARAMS);
  norl_desc_put16(&desc, 16, flags);
  norl_desc_put16(&desc, 18, bad_frame_vsi);
  return norl_aq_send_cmd(pi->hw, &desc, nullptr, 0, cd);
}

// Writes *link_up only on success, so callers must check the status before using it.
NORL_STATUS norl_get_link_status(NORL_PORT_INFO* pi, bool* link_up) {
  if (pi == nullptr || link_up == nullptr) return NORL_ERR_PARAM;
  if (pi->get_link_info) {
    const NORL_STATUS status = norl_update_link_info(pi);
    if (status != NORL_SUCCESS) {
      norl_debug(pi->hw, NORL_DBG_LINK, "get link status error, status = %d\n", status);
      return status;
    }
  }
  *link_up = (pi->link_info.link_info & NORL_LINK_UP) != 0;
  return NORL_SUCCESS;
}

NORL_STATUS norl_update_link_info(NORL_PORT_INFO* pi) {
  if (pi == nullptr) return NORL_ERR_PARAM;
  // Allocated before the link query, so running out of memory leaves the port record unchanged.
  auto* caps = static_cast<std::uint8_t*>(norl_malloc(NORL_PHY_CAPS_SIZE));
  if (caps == nullptr) return NORL_ERR_NO_MEMORY;
  NORL_STATUS status = norl_aq_get_link_info(pi, true, nullptr, nullptr);
  // The module type is read from the capabilities answer, which is requested only when the link
  // status reports a module. A failure of that second query is returned although the link status
  // has already been stored.
  if (status == NORL_SUCCESS && (pi->link_info.link_info & NORL_MEDIA_AVAILABLE)) {
    status = norl_aq_get_phy_caps(pi, false, NORL_REPORT_ACTIVE_CFG, caps, nullptr);
    if (status == NORL_SUCCESS) {
      for (int i = 0; i < 3; ++i) pi->link_info.module_type[i] = caps[NORL_PHY_CAPS_MODULE_TYPE + i];
    }
  }
  norl_free(caps);
  return status;
}

std::uint32_t norl_media_type_of(std::uint64_t low, std::uint64_t high) {
  // A usable PHY type is one bit in one of the two words; bits in both, or several in the low
  // word, have no single media type and give NORL_MEDIA_NONE.
  if (low != 0 && high != 0) return NORL_MEDIA_NONE;
  if (low != 0) {
    if (!single_bit(low)) return NORL_MEDIA_NONE;
    switch (bit_index(low)) {
      case 0: case 2: case 7: case 10: case 12: case 19:
        return NORL_MEDIA_BASET;
      case 3: case 4: case 14: case 15: case 18: case 23: case 24: case 29: case 31: case 32: case 37: case 38:
      case 45: case 46: case 47: case 52: case 53: case 62: case 63:
        return NORL_MEDIA_FIBER;
      case 5: case 8: case 9: case 11: case 16: case 25: case 26: case 27: case 33: case 39: case 48: case 54:
      case 60:
        return NORL_MEDIA_BACKPLANE;
      case 13: case 20: case 21: case 22: case 30: case 36: case 44: case 51: case 59: case 61:
        return NORL_MEDIA_DA;
      default:
        return NORL_MEDIA_NONE;
    }
  }
  // Of the high word only bit 0 alone is mapped. Two zero words also end here and give
  // NORL_MEDIA_NONE.
  return high == 1 ? NORL_MEDIA_BACKPLANE : NORL_MEDIA_NONE;
}

// Works from the cached PHY types without asking the firmware, so the result is as old as the last
// link status.
std::uint32_t norl_get_media_type(const NORL_PORT_INFO* pi) {
  if (pi == nullptr) return NORL_MEDIA_NONE;
  return norl_media_type_of(pi->link_info.phy_type_low, pi->link_info.phy_type_high);
}

// On failure the stage tells which step broke, but running out of memory leaves it at
// NORL_SET_FC_AQ_FAIL_NONE, so the returned status must be checked too.
NORL_STATUS norl_apply_flow_control(NORL_PORT_INFO* pi, std::uint8_t* failure_stage, bool auto_link_update) {
  if (pi == nullptr || pi->hw == nullptr || failure_stage == nullptr) return NORL_ERR_PARAM;
  *failure_stage = NORL_SET_FC_AQ_FAIL_NONE;
  // Taken from fc_mode before the refresh further down can overwrite it. NORL_FC_NONE and unknown
  // modes keep 0, which clears both pause bits.
  std::uint8_t pause = 0;
  switch (pi->fc_mode) {
    case NORL_FC_RX_PAUSE: pause = NORL_PHY_CAP_RX_PAUSE; break;
    case NORL_FC_TX_PAUSE: pause = NORL_PHY_CAP_TX_PAUSE; break;
    case NORL_FC_FULL: pause = NORL_PHY_CAP_TX_PAUSE | NORL_PHY_CAP_RX_PAUSE; break;
    default: break;
  }
  auto* caps = static_cast<std::uint8_t*>(norl_malloc(NORL_PHY_CAPS_SIZE));
  if (caps == nullptr) return NORL_ERR_NO_MEMORY;
  NORL_STATUS status = norl_aq_get_phy_caps(pi, false, NORL_REPORT_ACTIVE_CFG, caps, nullptr);
  if (status != NORL_SUCCESS) {
    *failure_stage = NORL_SET_FC_AQ_FAIL_GET;
  } else {
    const std::uint8_t current = caps[NORL_PHY_CAPS_CAPS];
    // Replaces just the two pause bits: current 0x0B with NORL_FC_RX_PAUSE becomes 0x0A, and 0x2A
    // once the automatic link update bit is added.
    std::uint8_t wanted = static_cast<std::uint8_t>((current & ~(NORL_PHY_CAP_TX_PAUSE | NORL_PHY_CAP_RX_PAUSE)) | pause);
    // Compared before the automatic update bit is added, so that bit alone never causes a write.
    // With the pause bits already right, nothing is sent or refreshed.
    if (wanted != current) {
      if (auto_link_update) wanted |= NORL_PHY_CAP_AUTO_LINK_UPDT;
      NORL_PHY_CFG cfg;
      // The set command carries the whole configuration, so the other fields start from the active
      // one and keep their values.
      norl_phy_cfg_from_caps(caps, &cfg);
      cfg.caps = wanted;
      status = norl_aq_set_phy_cfg(pi->hw, pi->virt_port, &cfg, nullptr);
      if (status != NORL_SUCCESS) {
        *failure_stage = NORL_SET_FC_AQ_FAIL_SET;
      } else {
        // Every failed try is followed by the delay, the last one included, so ten failures add
        // about a second. By then the new configuration has been accepted; only reading the link
        // state back has failed.
        for (std::uint32_t attempt = 0; attempt < kFcUpdateTries; ++attempt) {
          status = norl_update_link_info(pi);
          if (status == NORL_SUCCESS) break;
          norl_msec_delay(kFcUpdateDelayMs);
        }
        if (status != NORL_SUCCESS) *failure_stage = NORL_SET_FC_AQ_FAIL_UPDATE;
      }
    }
  }
  norl_free(caps);
  return status;
}
