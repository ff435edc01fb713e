/*
 * Reads, translates and writes a port's DCB settings (ETS, PFC and application priorities) and
 * keeps the scheduler's TC nodes in step with the firmware. Reading asks for a CEE configuration
 * first and falls back to IEEE, then fetches the local and remote MIBs and parses their TLVs into
 * NORL_DCBX_CFG. Writing builds IEEE TLVs from the local configuration and sends them as a MIB.
 * All of it goes through small admin command wrappers that fill one descriptor each. The port info
 * holds the shared state: the DCBX status bits, the local, desired and remote configurations, and
 * the node tree guarded by sched_lock.
 */
#include "sdk/oxa/adapters/module7/norl_dcb.h"

#include <cstring>

#include "sdk/oxa/adapters/module7/norl_cee_oui.h"
#include "sdk/oxa/adapters/module7/norl_common.h"
#include "sdk/oxa/adapters/module7/norl_controlq.h"
#include "sdk/oxa/adapters/module7/norl_osdep.h"
#include "sdk/oxa/adapters/module7/norl_switch.h"

namespace {

// Firmware return code of a missing element: no CEE configuration (the
// IEEE path), or no remote peer.
constexpr std::uint32_t kFwNoSuchElement = 2;

// MIB layout.
constexpr std::uint32_t kEthHeaderBytes = 14;
// A TLV header is 16 bits, high byte first: 7 bits of type, then 9 bits of length that do not
// count the header itself.
constexpr std::uint32_t kTlvHeaderBytes = 2;
constexpr std::uint8_t kTlvTypeEnd = 0;
constexpr std::uint8_t kTlvTypeOrg = 127;
constexpr std::uint16_t kTlvOrgHeadLength = 4;  // OUI and subtype
constexpr std::uint32_t kIeeeOui = 0x0080C2;
constexpr std::uint8_t kIeeeSubEtsCfg = 9;
constexpr std::uint8_t kIeeeSubEtsRec = 10;
constexpr std::uint8_t kIeeeSubPfc = 11;
constexpr std::uint8_t kIeeeSubApp = 12;
// Value lengths the IEEE subtypes need for the fields they carry.
constexpr std::uint16_t kIeeeEtsLength = 25;
constexpr std::uint16_t kIeeePfcLength = 6;
constexpr std::uint16_t kIeeeAppHeadLength = 5;  // OUI, subtype, reserved byte
constexpr std::uint32_t kIeeeAppEntryBytes = 3;
// CEE DCBX TLV: the feature sub-TLVs follow the control sub-TLV.
constexpr std::uint32_t kCeeFeatureStart = 18;
constexpr std::uint32_t kCeeMaxFeatures = 3;
constexpr std::uint8_t kCeeFeaturePg = 2;
constexpr std::uint8_t kCeeFeaturePfc = 3;
constexpr std::uint8_t kCeeFeatureApp = 4;
// 17 value bytes behind a 2-byte header make 19, so index 18 is the last one readable.
constexpr std::uint16_t kCeePgLength = 17;    // through the number of TCs at byte 18
constexpr std::uint16_t kCeePfcLength = 6;    // through the capability at byte 7
constexpr std::uint16_t kCeeAppHeadLength = 4;
constexpr std::uint32_t kCeeAppEntryBytes = 6;
constexpr std::uint8_t kCeeWilling = 0x40;
constexpr std::uint8_t kCeeGroupStrict = 15;

// Built TLV lengths (value bytes).
constexpr std::uint8_t kBuiltEtsLength = 25;
// Head 4, flags byte 1 and enable byte 1.
constexpr std::uint8_t kBuiltPfcLength = 6;

// Type 127 with length 25 gives the bytes 0xFE 0x19. Only 9 bits of the length fit, so it must not
// exceed 511.
void put_header(std::uint8_t* tlv, std::uint8_t type, std::uint16_t length) {
  tlv[0] = static_cast<std::uint8_t>(type << 1 | ((length >> 8) & 1));
  tlv[1] = static_cast<std::uint8_t>(length & 0xFF);
}

// The length must count the OUI and subtype written here as well as the payload that the caller
// adds from byte 6.
void put_ieee_head(std::uint8_t* tlv, std::uint16_t length, std::uint8_t subtype) {
  put_header(tlv, kTlvTypeOrg, length);
  tlv[2] = static_cast<std::uint8_t>(kIeeeOui >> 16);
  tlv[3] = static_cast<std::uint8_t>(kIeeeOui >> 8);
  tlv[4] = static_cast<std::uint8_t>(kIeeeOui);
  tlv[5] = subtype;
}

std::uint16_t header_word(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint8_t header_type(std::uint16_t word) { return static_cast<std::uint8_t>(word >> 9); }
// For the word 0xFE19 the type is 127 and the length 25, the reverse of put_header.
std::uint16_t header_length(std::uint16_t word) { return word & 0x1FF; }

// ETS tables from byte 7 of an ETS TLV: priority nibbles, bandwidths, TSAs.
void parse_ets_tables(const std::uint8_t* tlv, NORL_DCB_ETS_CFG* ets) {
  for (std::uint32_t i = 0; i < 4; ++i) {
    const std::uint8_t b = tlv[7 + i];
    // The high nibble belongs to the even priority: a first byte of 0x21 gives priority 0 the
    // value 2 and priority 1 the value 1.
    ets->prio_table[2 * i] = static_cast<std::uint8_t>((b >> 4) & 0x7);
    ets->prio_table[2 * i + 1] = static_cast<std::uint8_t>(b & 0x7);
  }
  for (std::uint32_t k = 0; k < NORL_MAX_TCS; ++k) {
    ets->tcbwtable[k] = tlv[11 + k];
    // The last byte read is index 26, which is why callers first require a value length of 25
    // behind the 2-byte header.
    ets->tsatable[k] = tlv[19 + k];
  }
}

// A TLV too short for its subtype, or of an unknown subtype, is ignored and leaves the
// configuration as it was. The caller has already checked that the subtype byte lies within the
// value.
void parse_ieee_tlv(const std::uint8_t* tlv, std::uint16_t length, NORL_DCBX_CFG* cfg) {
  switch (tlv[5]) {
    case kIeeeSubEtsCfg:
      if (length < kIeeeEtsLength) return;
      // The top bit is willing, the next one cbs, and the low three bits the TC limit.
      cfg->etscfg.willing = (tlv[6] & 0x80) ? 1 : 0;
      cfg->etscfg.cbs = (tlv[6] & 0x40) ? 1 : 0;
      cfg->etscfg.maxtcs = tlv[6] & 0x7;
      parse_ets_tables(tlv, &cfg->etscfg);
      return;
    case kIeeeSubEtsRec:
      if (length < kIeeeEtsLength) return;
      parse_ets_tables(tlv, &cfg->etsrec);
      return;
    case kIeeeSubPfc:
      if (length < kIeeePfcLength) return;
      cfg->pfc.willing = (tlv[6] & 0x80) ? 1 : 0;
      cfg->pfc.mbc = (tlv[6] & 0x40) ? 1 : 0;
      cfg->pfc.pfccap = tlv[6] & 0xF;
      cfg->pfc.pfcena = tlv[7];
      return;
    case kIeeeSubApp: {
      if (length < kIeeeAppHeadLength) return;
      // Whole entries only: entry k ends at value byte 5 + 3 (k + 1).
      std::uint32_t n = 0;
      // A length of 11 holds two entries, as 5 + 6 is 11 while a third would need 14. Trailing
      // bytes short of an entry are dropped, and so are entries beyond the array.
      while (n < NORL_DCBX_MAX_APPS && kIeeeAppHeadLength + kIeeeAppEntryBytes * (n + 1) <= length) {
        const std::uint8_t* e = tlv + 7 + kIeeeAppEntryBytes * n;
        // A first byte of 0x62 means priority 3 and selector 2.
        cfg->app[n].priority = static_cast<std::uint8_t>(e[0] >> 5);
        cfg->app[n].selector = e[0] & 0x7;
        cfg->app[n].prot_id = static_cast<std::uint16_t>(e[1] << 8 | e[2]);
        ++n;
      }
      cfg->numapps = n;
      return;
    }
    default:
      return;
  }
}

void parse_cee_pg(const std::uint8_t* sub, NORL_DCBX_CFG* cfg) {
  NORL_DCB_ETS_CFG& ets = cfg->etscfg;
  // The bit can only turn willing on; when it is clear, the value already in the configuration
  // stays.
  if (sub[4] & kCeeWilling) ets.willing = 1;
  ets.cbs = 0;
  for (std::uint32_t i = 0; i < 4; ++i) {
    // The full nibble is kept, unlike in the IEEE parser, because the value 15 is meaningful here:
    // it marks strict priority in the loop below.
    ets.prio_table[2 * i] = static_cast<std::uint8_t>(sub[6 + i] >> 4);
    ets.prio_table[2 * i + 1] = sub[6 + i] & 0xF;
  }
  for (std::uint32_t k = 0; k < NORL_MAX_TCS; ++k) {
    ets.tcbwtable[k] = sub[10 + k];
    ets.tsatable[k] = ets.prio_table[k] == kCeeGroupStrict ? NORL_TSA_STRICT : NORL_TSA_ETS;
  }
  ets.maxtcs = sub[18];
}

void parse_cee_pfc(const std::uint8_t* sub, NORL_DCBX_CFG* cfg) {
  if (sub[4] & kCeeWilling) cfg->pfc.willing = 1;
  cfg->pfc.pfcena = sub[6];
  cfg->pfc.pfccap = sub[7];
}

// Sets the application list from this sub-TLV, replacing the earlier count. A length of 16 gives
// (16 - 4) / 6 = 2 entries; one below 4 gives none.
void parse_cee_app(const std::uint8_t* sub, std::uint16_t length, NORL_DCBX_CFG* cfg) {
  std::uint32_t n = length >= kCeeAppHeadLength ? (length - kCeeAppHeadLength) / kCeeAppEntryBytes : 0;
  if (n > NORL_DCBX_MAX_APPS) n = NORL_DCBX_MAX_APPS;
  for (std::uint32_t k = 0; k < n; ++k) {
    const std::uint8_t* e = sub + 6 + kCeeAppEntryBytes * k;
    NORL_DCB_APP_ENTRY& app = cfg->app[k];
    app.prot_id = static_cast<std::uint16_t>(e[0] << 8 | e[1]);
    const std::uint8_t field = e[2] & 0x3;
    // Values 0 and 1 are translated to the selectors used in the configuration; 2 and 3 pass
    // through unchanged.
    app.selector = field == 0 ? NORL_APP_SEL_ETHTYPE : field == 1 ? NORL_APP_SEL_TCPIP : field;
    // The entry carries a bitmap of priorities, and the lowest set bit wins: 0x18 gives 3. The
    // value 8 remains when no bit is set.
    std::uint8_t priority = 8;
    for (std::uint8_t bit = 0; bit < 8; ++bit) {
      if (e[5] & (1u << bit)) {
        priority = bit;
        break;
      }
    }
    app.priority = priority;
  }
  cfg->numapps = n;
}

// The feature sub-TLVs of a CEE DCBX TLV whose value holds `length` bytes.
void parse_cee_tlv(const std::uint8_t* tlv, std::uint16_t length, NORL_DCBX_CFG* cfg) {
  // Both this end and the running position count from the start of the outer TLV, header included.
  const std::uint32_t end = kTlvHeaderBytes + length;
  std::uint32_t at = kCeeFeatureStart;
  // The loop condition makes sure a sub-TLV's header can be read; the check on its length inside
  // makes sure its value ends within the outer TLV.
  for (std::uint32_t taken = 0; taken < kCeeMaxFeatures && at + kTlvHeaderBytes <= end; ++taken) {
    const std::uint8_t* sub = tlv + at;
    const std::uint16_t word = header_word(sub);
    const std::uint8_t type = header_type(word);
    const std::uint16_t sub_length = header_length(word);
    if (at + kTlvHeaderBytes + sub_length > end) break;
    if (type == kCeeFeaturePg) {
      if (sub_length >= kCeePgLength) parse_cee_pg(sub, cfg);
    } else if (type == kCeeFeaturePfc) {
      if (sub_length >= kCeePfcLength) parse_cee_pfc(sub, cfg);
    } else if (type == kCeeFeatureApp) {
      parse_cee_app(sub, sub_length, cfg);
    } else {
      // An unknown type ends the walk, whereas a known one that is too short is only skipped.
      break;
    }
    at += kTlvHeaderBytes + sub_length;
  }
}

void parse_org_tlv(const std::uint8_t* tlv, std::uint16_t length, NORL_DCBX_CFG* cfg) {
  if (length < kTlvOrgHeadLength) return;
  // The OUI is stored high byte first. It alone selects the IEEE parser, which looks at the
  // subtype itself; the CEE parser also needs a matching subtype and a value long enough to reach
  // the features.
  const std::uint32_t oui = static_cast<std::uint32_t>(tlv[2]) << 16 | static_cast<std::uint32_t>(tlv[3]) << 8 | tlv[4];
  if (oui == kIeeeOui) {
    parse_ieee_tlv(tlv, length, cfg);
  } else if (oui == NORL_CEE_DCBX_OUI && tlv[5] == NORL_CEE_DCBX_TYPE && length > kCeeFeatureStart) {
    parse_cee_tlv(tlv, length, cfg);
  }
}

// Mirrors parse_ets_tables and returns the position of the next TLV, 27 bytes on, so the caller
// can keep appending.
std::uint8_t* ets_tables_out(std::uint8_t* tlv, const NORL_DCB_ETS_CFG* ets) {
  for (std::uint32_t i = 0; i < 4; ++i)
    tlv[7 + i] = static_cast<std::uint8_t>(ets->prio_table[2 * i] << 4 | (ets->prio_table[2 * i + 1] & 0xF));
  for (std::uint32_t k = 0; k < NORL_MAX_TCS; ++k) {
    tlv[11 + k] = ets->tcbwtable[k];
    tlv[19 + k] = ets->tsatable[k];
  }
  return tlv + kTlvHeaderBytes + kBuiltEtsLength;
}

// A DCB command with nothing but parameters; answer bytes into `desc`.
NORL_STATUS send_direct(NORL_HW* hw, NORL_AQ_DESC* desc, NORL_CMD_DETAILS* cd) {
  return norl_aq_send_cmd(hw, desc, nullptr, 0, cd);
}

}  // namespace

// ---- admin commands ----

NORL_STATUS norl_aq_get_lldp_mib(NORL_HW* hw, std::uint8_t bridge_type, std::uint8_t mib_type, void* buffer,
                                 std::uint16_t size, std::uint16_t* first_length, std::uint16_t* second_length,
                                 NORL_CMD_DETAILS* cd) {
  if (buffer == nullptr || size == 0) return NORL_ERR_PARAM;
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_GET_LLDP_MIB);
  desc.flags |= NORL_AQ_FLAG_BUF;
  // The MIB type takes bits 0 and 1, the bridge type bits 2 and 3: type 1 with bridge 1 gives 5.
  // Larger values are cut to two bits.
  norl_desc_put8(&desc, 16, static_cast<std::uint8_t>((mib_type & 3) | (bridge_type & 3) << 2));
  const NORL_STATUS status = norl_aq_send_cmd(hw, &desc, buffer, size, cd);
  if (status == NORL_SUCCESS) {
    if (first_length != nullptr) *first_length = norl_desc_get16(&desc, 18);
    if (second_length != nullptr) *second_length = norl_desc_get16(&desc, 20);
  }
  return status;
}

NORL_STATUS norl_aq_lldp_cmd_0a01(NORL_HW* hw, bool on, NORL_CMD_DETAILS* cd) {
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_LLDP_0A01);
  // The sense is inverted: 0 asks for on and 1 for off.
  norl_desc_put8(&desc, 16, on ? 0 : 1);
  return send_direct(hw, &desc, cd);
}

// One routine serves two commands that differ only in opcode. The length is a command parameter
// and separate from the buffer size; the length handed back comes from the descriptor's datalen
// after the call.
NORL_STATUS norl_aq_lldp_cmd_0a02_0a04(NORL_HW* hw, std::uint8_t bridge_type, bool add, void* buffer,
                                       std::uint16_t size, std::uint16_t length, std::uint16_t* out_length,
                                       NORL_CMD_DETAILS* cd) {
  if (length == 0) return NORL_ERR_PARAM;
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, add ? NORL_AQC_OPC_LLDP_0A02 : NORL_AQC_OPC_LLDP_0A04);
  desc.flags |= NORL_AQ_FLAG_BUF | NORL_AQ_FLAG_RD;
  norl_desc_put8(&desc, 16, static_cast<std::uint8_t>((bridge_type << 2) & 0xC));
  norl_desc_put16(&desc, 18, length);
  const NORL_STATUS status = norl_aq_send_cmd(hw, &desc, buffer, size, cd);
  if (status == NORL_SUCCESS && out_length != nullptr) *out_length = desc.datalen;
  return status;
}

// All three values must be nonzero, or nothing is sent.
NORL_STATUS norl_aq_lldp_cmd_0a03(NORL_HW* hw, std::uint8_t bridge_type, void* buffer, std::uint16_t size,
                                  std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t* out_length,
                                  NORL_CMD_DETAILS* cd) {
  if (a == 0 || b == 0 || c == 0) return NORL_ERR_PARAM;
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_LLDP_0A03);
  desc.flags |= NORL_AQ_FLAG_BUF | NORL_AQ_FLAG_RD;
  norl_desc_put8(&desc, 16, static_cast<std::uint8_t>((bridge_type << 2) & 0xC));
  norl_desc_put16(&desc, 18, a);
  // In the descriptor c comes before b, unlike in the parameter list.
  norl_desc_put16(&desc, 20, c);
  norl_desc_put16(&desc, 22, b);
  const NORL_STATUS status = norl_aq_send_cmd(hw, &desc, buffer, size, cd);
  if (status == NORL_SUCCESS && out_length != nullptr) *out_length = desc.datalen;
  return status;
}

NORL_STATUS norl_aq_stop_lldp(NORL_HW* hw, bool first, bool second, NORL_CMD_DETAILS* cd) {
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_STOP_LLDP);
  // The two flags are independent bits, so the byte ranges from 0 to 3.
  norl_desc_put8(&desc, 16, static_cast<std::uint8_t>((first ? 1 : 0) | (second ? 2 : 0)));
  return send_direct(hw, &desc, cd);
}

NORL_STATUS norl_aq_lldp_cmd_0a06(NORL_HW* hw, bool flag, NORL_CMD_DETAILS* cd) {
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_LLDP_0A06);
  // Bit 0 is always set and the flag adds bit 1, so the byte is 1 or 3.
  norl_desc_put8(&desc, 16, static_cast<std::uint8_t>(1 | (flag ? 2 : 0)));
  return send_direct(hw, &desc, cd);
}

// There is no size parameter: the buffer must hold NORL_CEE_OPER_CFG_SIZE bytes.
NORL_STATUS norl_aq_get_cee_dcb_cfg(NORL_HW* hw, void* buffer, NORL_CMD_DETAILS* cd) {
  if (buffer == nullptr) return NORL_ERR_PARAM;
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_GET_CEE_DCB_CFG);
  desc.flags |= NORL_AQ_FLAG_BUF;
  return norl_aq_send_cmd(hw, &desc, buffer, NORL_CEE_OPER_CFG_SIZE, cd);
}

// The length serves both as the command's parameter and as the buffer size, so the buffer must
// contain exactly the TLVs to be set.
NORL_STATUS norl_aq_set_lldp_mib(NORL_HW* hw, std::uint8_t type, void* buffer, std::uint16_t length,
                                 NORL_CMD_DETAILS* cd) {
  if (buffer == nullptr || length == 0) return NORL_ERR_PARAM;
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_SET_LLDP_MIB);
  desc.flags |= NORL_AQ_FLAG_BUF | NORL_AQ_FLAG_RD;
  norl_desc_put8(&desc, 16, type);
  norl_desc_put16(&desc, 18, length);
  return norl_aq_send_cmd(hw, &desc, buffer, length, cd);
}

NORL_STATUS norl_aq_lldp_cmd_0a09(NORL_HW* hw, bool flag, bool* out, NORL_CMD_DETAILS* cd) {
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_LLDP_0A09);
  norl_desc_put8(&desc, 16, flag ? 1 : 0);
  const NORL_STATUS status = send_direct(hw, &desc, cd);
  // Written even when the command fails, in which case it is false; the caller must look at the
  // status to tell failure from a plain no.
  if (out != nullptr) *out = status == NORL_SUCCESS && norl_desc_get8(&desc, 16) == 1;
  return status;
}

NORL_STATUS norl_aq_dcb_cmd_0301(NORL_HW* hw, std::uint8_t value, bool flag, std::uint8_t* out,
                                 NORL_CMD_DETAILS* cd) {
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_DCB_0301);
  norl_desc_put8(&desc, 16, value);
  // The flag travels as the top bit of the second parameter byte.
  norl_desc_put8(&desc, 17, flag ? 0x80 : 0);
  const NORL_STATUS status = send_direct(hw, &desc, cd);
  if (status == NORL_SUCCESS && out != nullptr) *out = norl_desc_get8(&desc, 16);
  return status;
}

NORL_STATUS norl_aq_dcb_cmd_0302(NORL_HW* hw, std::uint8_t* out, NORL_CMD_DETAILS* cd) {
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_DCB_0302);
  const NORL_STATUS status = send_direct(hw, &desc, cd);
  if (status == NORL_SUCCESS && out != nullptr) *out = norl_desc_get8(&desc, 16);
  return status;
}

NORL_STATUS norl_aq_dcb_cmd_0303(NORL_HW* hw, std::uint8_t value, std::uint8_t* out, NORL_CMD_DETAILS* cd) {
  // Only 0, 1 and 2 are accepted; anything else is refused before a command is sent.
  if (value > 2) return NORL_ERR_PARAM;
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_DCB_0303);
  norl_desc_put8(&desc, 16, value);
  const NORL_STATUS status = send_direct(hw, &desc, cd);
  if (status == NORL_SUCCESS && out != nullptr) *out = norl_desc_get8(&desc, 16);
  return status;
}

NORL_STATUS norl_aq_dcb_cmd_0306(NORL_HW* hw, bool flag, NORL_CMD_DETAILS* cd) {
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_DCB_0306);
  norl_desc_put8(&desc, 16, flag ? 1 : 0);
  norl_desc_put8(&desc, 17, 1);
  return send_direct(hw, &desc, cd);
}

// ---- configuration ----

std::uint8_t norl_get_dcbx_status(NORL_HW* hw) {
  return static_cast<std::uint8_t>(norl_rd32(hw, NORL_DCBX_STATUS_REG) & NORL_DCBX_STATUS_MASK);
}

namespace {

std::uint8_t store_dcbx_status(NORL_HW* hw, NORL_PORT_INFO* pi) {
  const std::uint8_t status = norl_get_dcbx_status(hw);
  // Replaces only the masked status bits, so whatever else is kept in the field survives the
  // refresh.
  pi->dcbx_status = static_cast<std::uint8_t>((pi->dcbx_status & ~NORL_DCBX_STATUS_MASK) | status);
  return status;
}

}  // namespace

// Reads the port's starting DCB state and, if asked, switches the firmware side on.
// NORL_DCBX_FW_OFF is set first and cleared only after the configuration has been read, so an
// early return leaves it set. Callers get an error when the capability or the port info is absent.
NORL_STATUS norl_init_dcb(NORL_HW* hw, bool turn_on) {
  if (!hw->func_caps.common_cap.dcb) return NORL_ERR_NOT_SUPPORTED;
  NORL_PORT_INFO* pi = hw->port_info;
  if (pi == nullptr) return NORL_ERR_PARAM;
  pi->dcbx_status |= NORL_DCBX_FW_OFF;
  const std::uint8_t status = store_dcbx_status(hw, pi);
  // Statuses 0 to 2 have the configuration read. Not ready is an error, and any other status goes
  // on with the off flag still set.
  if (status <= 2) {
    const NORL_STATUS read = norl_get_dcb_cfg(pi);
    if (read != NORL_SUCCESS) return read;
    pi->dcbx_status = static_cast<std::uint8_t>(pi->dcbx_status & ~NORL_DCBX_FW_OFF);
  } else if (status == NORL_DCBX_STATUS_NOT_READY) {
    return NORL_ERR_NOT_READY;
  }
  if (turn_on) {
    const NORL_STATUS on = norl_aq_lldp_cmd_0a01(hw, true, nullptr);
    if (on != NORL_SUCCESS) {
      // The flag may have been cleared above, so a refused command has to set it again.
      pi->dcbx_status |= NORL_DCBX_FW_OFF;
      return on;
    }
  }
  return NORL_SUCCESS;
}

// Switches the firmware side on or off later on, with the same capability and readiness checks as
// norl_init_dcb. The off flag changes only after the firmware has accepted the command, so the
// record follows the real state.
NORL_STATUS norl_set_lldp_0a01_state(NORL_HW* hw, bool on) {
  if (!hw->func_caps.common_cap.dcb) return NORL_ERR_NOT_SUPPORTED;
  NORL_PORT_INFO* pi = hw->port_info;
  if (pi == nullptr) return NORL_ERR_PARAM;
  if (store_dcbx_status(hw, pi) == NORL_DCBX_STATUS_NOT_READY) return NORL_ERR_NOT_READY;
  const NORL_STATUS status = norl_aq_lldp_cmd_0a01(hw, on, nullptr);
  if (status == NORL_SUCCESS) {
    if (on)
      pi->dcbx_status = static_cast<std::uint8_t>(pi->dcbx_status & ~NORL_DCBX_FW_OFF);
    else
      pi->dcbx_status |= NORL_DCBX_FW_OFF;
  }
  return status;
}

// Decides between CEE and IEEE by asking for the CEE configuration. When there is one, it becomes
// the local configuration and the local MIB goes to the desired one. When the firmware has no such
// element, the mode is IEEE and the local MIB itself fills the local configuration. Any other
// failure is returned.
NORL_STATUS norl_get_dcb_cfg(NORL_PORT_INFO* pi) {
  if (pi == nullptr) return NORL_ERR_PARAM;
  NORL_HW* hw = pi->hw;
  std::uint8_t answer[NORL_CEE_OPER_CFG_SIZE] = {};
  const NORL_STATUS status = norl_aq_get_cee_dcb_cfg(hw, answer, nullptr);
  if (status == NORL_SUCCESS) {
    pi->local_dcbx_cfg.dcbx_mode = NORL_DCBX_MODE_CEE;
    // The four status bytes come low byte first.
    pi->local_dcbx_cfg.tlv_status = static_cast<std::uint32_t>(answer[16]) |
                                    static_cast<std::uint32_t>(answer[17]) << 8 |
                                    static_cast<std::uint32_t>(answer[18]) << 16 |
                                    static_cast<std::uint32_t>(answer[19]) << 24;
    norl_cee_to_dcb_cfg(answer, &pi->local_dcbx_cfg);
    return norl_get_mib_dcb_cfgs(pi, NORL_DCB_MIB_TO_DESIRED);
  }
  // Must be looked at before another command is sent, since it describes the last one only.
  if (hw->adminq.sq_last_status == kFwNoSuchElement) {
    pi->local_dcbx_cfg.dcbx_mode = NORL_DCBX_MODE_IEEE;
    return norl_get_mib_dcb_cfgs(pi, NORL_DCB_MIB_TO_LOCAL);
  }
  return status;
}

// The mode only picks where the local MIB goes; the remote MIB always goes to remote_dcbx_cfg. An
// unknown mode is refused before any command is sent.
NORL_STATUS norl_get_mib_dcb_cfgs(NORL_PORT_INFO* pi, std::uint8_t mode) {
  if (pi == nullptr) return NORL_ERR_PARAM;
  NORL_DCBX_CFG* target = mode == NORL_DCB_MIB_TO_LOCAL     ? &pi->local_dcbx_cfg
                          : mode == NORL_DCB_MIB_TO_DESIRED ? &pi->desired_dcbx_cfg
                                                            : nullptr;
  if (target == nullptr) return NORL_ERR_PARAM;
  NORL_HW* hw = pi->hw;
  const NORL_STATUS local = norl_aq_get_dcb_cfg(hw, NORL_MIB_LOCAL, NORL_BRIDGE_NEAREST, target);
  if (local != NORL_SUCCESS) return local;
  const NORL_STATUS remote = norl_aq_get_dcb_cfg(hw, NORL_MIB_REMOTE, NORL_BRIDGE_NEAREST, &pi->remote_dcbx_cfg);
  // A port without a DCB peer is a normal case, so the remote command's failure is turned into
  // success here.
  if (hw->adminq.sq_last_status == kFwNoSuchElement) return NORL_SUCCESS;  // no remote peer
  return remote;
}

NORL_STATUS norl_aq_get_dcb_cfg(NORL_HW* hw, std::uint8_t mib_type, std::uint8_t bridge_type, NORL_DCBX_CFG* cfg) {
  auto* mib = static_cast<std::uint8_t*>(norl_malloc(NORL_LLDPDU_SIZE));
  if (mib == nullptr) return NORL_ERR_NO_MEMORY;
  // Bytes the firmware does not fill stay zero, and a zero header reads as the end TLV, which
  // stops the parser.
  std::memset(mib, 0, NORL_LLDPDU_SIZE);
  NORL_STATUS status =
      norl_aq_get_lldp_mib(hw, bridge_type, mib_type, mib, NORL_LLDPDU_SIZE, nullptr, nullptr, nullptr);
  if (status == NORL_SUCCESS) status = norl_lldp_to_dcb_cfg(mib, cfg);
  norl_free(mib);
  return status;
}

// Walks the TLVs behind the Ethernet header and passes the organization-specific ones on. The
// buffer must be NORL_LLDPDU_SIZE bytes long, because no length is passed in. Settings for which
// no TLV is found keep their old values, and a TLV that runs past the buffer ends the walk without
// an error.
NORL_STATUS norl_lldp_to_dcb_cfg(const std::uint8_t* mib, NORL_DCBX_CFG* cfg) {
  if (mib == nullptr || cfg == nullptr) return NORL_ERR_PARAM;
  std::uint32_t offset = kEthHeaderBytes;
  std::uint32_t total = 0;
  while (offset + kTlvHeaderBytes <= NORL_LLDPDU_SIZE) {
    const std::uint8_t* tlv = mib + offset;
    const std::uint16_t word = header_word(tlv);
    const std::uint8_t type = header_type(word);
    const std::uint16_t length = header_length(word);
    if (type == kTlvTypeEnd) break;
    // Counts TLV bytes only, while the offset also includes the 14-byte Ethernet header.
    total += length + kTlvHeaderBytes;
    if (total > NORL_LLDPDU_SIZE) break;
    if (offset + kTlvHeaderBytes + length > NORL_LLDPDU_SIZE) break;
    if (type == kTlvTypeOrg) parse_org_tlv(tlv, length, cfg);
    // A first TLV with 25 value bytes moves the offset from 14 to 41.
    offset += kTlvHeaderBytes + length;
  }
  return NORL_SUCCESS;
}

// Translates the firmware's CEE answer: byte 0 is the number of TCs, 1 to 4 the priority nibbles,
// 5 to 12 the bandwidths, 13 the PFC enable bits, 14 and 15 the application priorities, and 16 to
// 19 the status.
void norl_cee_to_dcb_cfg(const std::uint8_t* answer, NORL_DCBX_CFG* cfg) {
  NORL_DCB_ETS_CFG& ets = cfg->etscfg;
  const std::uint8_t num_tcs = answer[0];
  ets.maxtcs = num_tcs;
  for (std::uint32_t i = 0; i < 4; ++i) {
    // The low nibble comes first here, the opposite of the TLV parsers: 0x21 gives priority 0 the
    // value 1 and priority 1 the value 2.
    ets.prio_table[2 * i] = answer[1 + i] & 0xF;
    ets.prio_table[2 * i + 1] = static_cast<std::uint8_t>(answer[1 + i] >> 4);
  }
  for (std::uint32_t k = 0; k < NORL_MAX_TCS; ++k) {
    ets.tcbwtable[k] = answer[5 + k];
    if (ets.prio_table[k] == kCeeGroupStrict) {
      // The strict marker 15 is not a TC number, so it is replaced by the last TC: with 4 TCs it
      // becomes 3.
      ets.prio_table[k] = static_cast<std::uint8_t>(num_tcs - 1);
      ets.tsatable[k] = NORL_TSA_STRICT;
    } else {
      ets.tsatable[k] = NORL_TSA_ETS;
    }
  }
  cfg->pfc.pfcena = answer[13];
  // The answer has no capability field, so the maximum is filled in.
  cfg->pfc.pfccap = NORL_MAX_TCS;

  const std::uint16_t priorities = static_cast<std::uint16_t>(answer[14] | answer[15] << 8);
  const std::uint32_t tlv_status = static_cast<std::uint32_t>(answer[16]) | static_cast<std::uint32_t>(answer[17]) << 8 |
                                   static_cast<std::uint32_t>(answer[18]) << 16 |
                                   static_cast<std::uint32_t>(answer[19]) << 24;
  // Ties an application to the position of its 3-bit status and 3-bit priority in the answer, and
  // to the selector and protocol stored for it.
  struct CeeApp {
    unsigned status_shift;
    unsigned priority_shift;
    std::uint8_t selector;
    std::uint16_t protocol;
  };
  static constexpr CeeApp kApps[] = {
      {8, 0, NORL_APP_SEL_ETHTYPE, NORL_APP_PROT_ID_FCOE},
      {11, 3, NORL_APP_SEL_TCPIP, NORL_APP_PROT_ID_ISCSI},
      {16, 8, NORL_APP_SEL_ETHTYPE, NORL_APP_PROT_ID_FIP},
  };
  std::uint32_t n = 0;
  for (const CeeApp& a : kApps) {
    // Operational: bits 0 and 1 of the 3-bit field set, bit 2 clear.
    if (((tlv_status >> a.status_shift) & 0x7) != 0x3) continue;
    cfg->app[n].priority = static_cast<std::uint8_t>((priorities >> a.priority_shift) & 0x7);
    cfg->app[n].selector = a.selector;
    cfg->app[n].prot_id = a.protocol;
    // Counts accepted applications only, so the list has no gaps.
    ++n;
  }
  cfg->numapps = n;
}

// Sends the local configuration to the firmware as a MIB. The buffer is needed only for the call
// and is freed whatever the status.
NORL_STATUS norl_set_dcb_cfg(NORL_PORT_INFO* pi) {
  if (pi == nullptr) return NORL_ERR_PARAM;
  auto* mib = static_cast<std::uint8_t*>(norl_malloc(NORL_LLDPDU_SIZE));
  if (mib == nullptr) return NORL_ERR_NO_MEMORY;
  std::memset(mib, 0, NORL_LLDPDU_SIZE);
  const std::uint8_t type = pi->local_dcbx_cfg.app_mode == 1 ? 2 : 0;
  std::uint16_t length = 0;
  norl_dcb_cfg_to_lldp(mib, &length, &pi->local_dcbx_cfg);
  const NORL_STATUS status = norl_aq_set_lldp_mib(pi->hw, type, mib, length, nullptr);
  norl_free(mib);
  return status;
}

// Writes ETS configuration, ETS recommendation, PFC and, if there are any, the applications, and
// returns the bytes used through length. Without applications that is 27 + 27 + 8 = 62; two add
// 13. The TLVs start at byte 0 with no Ethernet header and no end TLV, so norl_lldp_to_dcb_cfg
// cannot read this buffer as it is. The buffer must have room for all of them.
void norl_dcb_cfg_to_lldp(std::uint8_t* buffer, std::uint16_t* length, const NORL_DCBX_CFG* cfg) {
  std::uint8_t* tlv = buffer;

  put_ieee_head(tlv, kBuiltEtsLength, kIeeeSubEtsCfg);
  // The TC limit has three bits, so 8 is written as 0.
  tlv[6] = static_cast<std::uint8_t>((cfg->etscfg.willing ? 0x80 : 0) | (cfg->etscfg.maxtcs & 0x7));
  tlv = ets_tables_out(tlv, &cfg->etscfg);

  put_ieee_head(tlv, kBuiltEtsLength, kIeeeSubEtsRec);
  tlv[6] = 0;
  tlv = ets_tables_out(tlv, &cfg->etsrec);

  put_ieee_head(tlv, kBuiltPfcLength, kIeeeSubPfc);
  tlv[6] = static_cast<std::uint8_t>((cfg->pfc.willing ? 0x80 : 0) | (cfg->pfc.mbc ? 0x40 : 0) |
                                     (cfg->pfc.pfccap & 0xF));
  tlv[7] = cfg->pfc.pfcena;
  tlv += kTlvHeaderBytes + kBuiltPfcLength;

  // Caps a count larger than the array, which would otherwise read past its end.
  const std::uint32_t n = cfg->numapps < NORL_DCBX_MAX_APPS ? cfg->numapps : NORL_DCBX_MAX_APPS;
  if (n != 0) {
    const auto app_length = static_cast<std::uint16_t>(kIeeeAppEntryBytes * n + kIeeeAppHeadLength);
    put_ieee_head(tlv, app_length, kIeeeSubApp);
    tlv[6] = 0;
    for (std::uint32_t k = 0; k < n; ++k) {
      std::uint8_t* e = tlv + 7 + kIeeeAppEntryBytes * k;
      // Priority 3 with selector 2 gives 0x62, the form parse_ieee_tlv reads back.
      e[0] = static_cast<std::uint8_t>(cfg->app[k].priority << 5 | (cfg->app[k].selector & 0x7));
      e[1] = static_cast<std::uint8_t>(cfg->app[k].prot_id >> 8);
      e[2] = static_cast<std::uint8_t>(cfg->app[k].prot_id);
    }
    tlv += kTlvHeaderBytes + app_length;
  }
  *length = static_cast<std::uint16_t>(tlv - buffer);
}

// ---- TC scheduler nodes ----

namespace {

constexpr std::uint32_t kTcTeidsAt = 32;
// With eight TCs this is 32 + 32 = 64 bytes.
constexpr std::uint32_t kTcTeidsAnswerBytes = kTcTeidsAt + 4 * NORL_MAX_TCS;
constexpr std::uint8_t kTcLayer = 1;

// TEIDs are stored low byte first; TC 2 is at bytes 40 to 43.
std::uint32_t tc_teid(const std::uint8_t* answer, std::uint32_t tc) {
  const std::uint8_t* p = answer + kTcTeidsAt + 4 * tc;
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

// Asks for the TC nodes under the port's root, which must exist since its TEID is the command's
// parameter.
NORL_STATUS norl_aq_query_port_tc_teids(NORL_PORT_INFO* pi, void* buffer, std::uint16_t size, NORL_CMD_DETAILS* cd) {
  if (pi == nullptr || pi->root == nullptr) return NORL_ERR_PARAM;
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_QUERY_PORT_TC_TEIDS);
  desc.flags |= NORL_AQ_FLAG_BUF;
  norl_desc_put32(&desc, 16, pi->root->info.node_teid);
  return norl_aq_send_cmd(pi->hw, &desc, buffer, size, cd);
}

NORL_STATUS norl_refresh_port_tc_nodes(NORL_PORT_INFO* pi, void* buffer, std::uint16_t size, NORL_CMD_DETAILS* cd) {
  // The update reads the eight TEIDs behind the 32-byte head.
  if (pi == nullptr || buffer == nullptr || size < kTcTeidsAnswerBytes) return NORL_ERR_PARAM;
  // Held over both the query and the update, so the tree cannot change between the answer and its
  // use. There is no return before the release.
  norl_acquire_lock(&pi->sched_lock);
  NORL_STATUS status = norl_aq_query_port_tc_teids(pi, buffer, size, cd);
  if (status == NORL_SUCCESS) status = norl_update_tc_nodes(pi, static_cast<const std::uint8_t*>(buffer));
  norl_release_lock(&pi->sched_lock);
  return status;
}

// Brings the root's children in line with the answer: first those it does not name are marked
// unused, then each named TC is matched to a node or gets a new one. It takes no lock itself;
// norl_refresh_port_tc_nodes calls it with sched_lock held. If a query or an add fails, the
// changes made so far remain.
NORL_STATUS norl_update_tc_nodes(NORL_PORT_INFO* pi, const std::uint8_t* answer) {
  if (pi == nullptr || pi->root == nullptr || answer == nullptr) return NORL_ERR_PARAM;
  NORL_SCHED_NODE* root = pi->root;
  for (std::uint8_t i = 0; i < root->num_children; ++i) {
    NORL_SCHED_NODE* child = root->children[i];
    bool named = false;
    for (std::uint32_t tc = 0; tc < NORL_MAX_TCS && !named; ++tc) named = tc_teid(answer, tc) == child->info.node_teid;
    // The node stays in the tree and is only flagged, so a later answer that names it can bring it
    // back.
    if (!named) child->in_use = 0;
  }
  for (std::uint32_t tc = 0; tc < NORL_MAX_TCS; ++tc) {
    const std::uint32_t teid = tc_teid(answer, tc);
    // This value marks a TC that has no node.
    if (teid == NORL_SCHED_INVAL_TEID) continue;
    NORL_SCHED_NODE* node = nullptr;
    for (std::uint8_t i = 0; i < root->num_children && node == nullptr; ++i)
      if (root->children[i]->info.node_teid == teid) node = root->children[i];
    if (node != nullptr) {
      node->tc_num = static_cast<std::uint8_t>(tc);
      // Needed for a node that an earlier update had marked unused.
      node->in_use = 1;
      continue;
    }
    NORL_SCHED_ELEM_INFO element;
    // Adding a node needs its element data, which the answer lacks, as it gives only the TEID.
    NORL_STATUS status = norl_query_sched_elem(pi->hw, teid, &element);
    if (status != NORL_SUCCESS) return status;
    status = norl_sched_add_node(pi, kTcLayer, &element);
    if (status != NORL_SUCCESS) return status;
    // The add returns just a status, so the new node is looked up by its TEID to receive its TC
    // number.
    node = norl_sched_find_node_in_tree(root, teid);
    if (node != nullptr) node->tc_num = static_cast<std::uint8_t>(tc);
  }
  return NORL_SUCCESS;
}
