/*
 * Builds firmware commands for the admin queue and the reset, link, PHY, LED, NVM and filter
 * operations that rest on them. A command starts as a cleared descriptor, gets its parameters from
 * byte 16 on and is sent with or without a buffer; the reply is read out of the same descriptor.
 * Results that later calls depend on stay in FJELK_HW: MAC type, port, function number,
 * capabilities, link state, last firmware status. So fjelk_init_shared_code must run before code
 * that branches on the MAC type, and capability discovery before code that uses func_caps.
 */
#include "sdk/oxa/adapters/module5/fjelk_common.h"

#include <cstring>

#include "sdk/oxa/adapters/module5/fjelk_adminq.h"
#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_nvm.h"
#include "sdk/oxa/adapters/module5/fjelk_osdep.h"
#include "sdk/oxa/src/oxa_vendor_id.h"

namespace {

// Opcodes.
enum : std::uint16_t {
  // The values go unchanged into the descriptor's opcode field, so they belong to the firmware
  // interface and must not be renumbered.
  kGetVersion = 0x0001,
  kDriverVersion = 0x0002,
  kQueueShutdown = 0x0003,
  kSetPfContext = 0x0004,
  kRequestResource = 0x0008,
  kReleaseResource = 0x0009,
  // fjelk_aq_discover_capabilities takes the opcode itself as an argument and accepts just this
  // value and the next; fjelk_parse_discover_capabilities uses the same pair to choose between
  // func_caps and dev_caps.
  kListFuncCaps = 0x000A,
  kListDevCaps = 0x000B,
  kSetArpProxy = 0x0104,
  kSetNsProxy = 0x0105,
  kMacAddressRead = 0x0107,
  kMacAddressWrite = 0x0108,
  kClearPxe = 0x0110,
  kSetWolFilter = 0x0120,
  kGetWakeReason = 0x0121,
  kGetSwitchConfig = 0x0200,
  kAddStatistics = 0x0201,
  kRemoveStatistics = 0x0202,
  kSetPortParameters = 0x0203,
  kGetSwitchResourceAlloc = 0x0204,
  kSetSwitchConfig = 0x0205,
  kRxCtlRead = 0x0206,
  kRxCtlWrite = 0x0207,
  kAddVsi = 0x0210,
  kUpdateVsi = 0x0211,
  kGetVsi = 0x0212,
  kAddPvirt = 0x0220,
  kAddVeb = 0x0230,
  kGetVeb = 0x0232,
  kDeleteElement = 0x0243,
  kAddMacvlan = 0x0250,
  kRemoveMacvlan = 0x0251,
  kAddVlan = 0x0252,
  kRemoveVlan = 0x0253,
  kSetVsiPromisc = 0x0254,
  kAddTag = 0x0255,
  kRemoveTag = 0x0256,
  kAddMcastEtag = 0x0257,
  kRemoveMcastEtag = 0x0258,
  kUpdateTag = 0x0259,
  kAddControlFilter = 0x025A,
  kRemoveControlFilter = 0x025B,
  kAddCloudFilters = 0x025C,
  kRemoveCloudFilters = 0x025D,
  kClearWolFilters = 0x025E,
  kReplaceCloudFilters = 0x025F,
  kAddMirrorRule = 0x0260,
  kDeleteMirrorRule = 0x0261,
  kDcbIgnorePfc = 0x0301,
  kDcbUpdated = 0x0302,
  kSetDcbParameters = 0x0303,
  kConfigVsiBwLimit = 0x0400,
  kConfigVsiEtsSlaBwLimit = 0x0406,
  kConfigVsiTcBw = 0x0407,
  kQueryVsiBwConfig = 0x0408,
  kQueryVsiEtsSlaConfig = 0x040A,
  kConfigSwitchCompBwLimit = 0x0410,
  kConfigSwitchCompEtsBwLimit = 0x0416,
  kQuerySwitchCompEtsConfig = 0x0418,
  kQueryPortEtsConfig = 0x0419,
  kQuerySwitchCompBwConfig = 0x041A,
  kResumePortTx = 0x041C,
  kConfigurePartitionBw = 0x041D,
  kGetPhyAbilities = 0x0600,
  kSetPhyConfig = 0x0601,
  kSetMacConfig = 0x0603,
  kSetLinkRestartAn = 0x0605,
  kGetLinkStatus = 0x0607,
  kSetPhyIntMask = 0x0613,
  kLocalAdvtReg = 0x0614,
  kPartnerAdvt = 0x0616,
  kSetLbModes = 0x0618,
  kSetPhyDebug = 0x0622,
  kRunPhyActivity = 0x0626,
  kSetPhyRegister = 0x0628,
  kGetPhyRegister = 0x0629,
  kNvmRead = 0x0701,
  kNvmErase = 0x0702,
  // Shared by two commands: fjelk_aq_update_nvm sends it with a data buffer,
  // fjelk_aq_rearrange_nvm with layout bits and no buffer.
  kNvmUpdate = 0x0703,
  kNvmConfigRead = 0x0704,
  kNvmConfigWrite = 0x0705,
  kNvmProgress = 0x0706,
  kNvmPostUpdate = 0x0720,
  kSendMsgToVf = 0x0802,
  kAltWrite = 0x0900,
  kAltWriteIndirect = 0x0901,
  kAltRead = 0x0902,
  kAltReadIndirect = 0x0903,
  kAltWriteDone = 0x0904,
  kAltSetMode = 0x0905,
  kAltClear = 0x0906,
  kLldpGetMib = 0x0A00,
  kLldpMibChangeEvent = 0x0A01,
  kLldpAddTlv = 0x0A02,
  kLldpUpdateTlv = 0x0A03,
  kLldpDeleteTlv = 0x0A04,
  kLldpStop = 0x0A05,
  kLldpStart = 0x0A06,
  kGetCeeDcbConfig = 0x0A07,
  kLldpSetLocalMib = 0x0A08,
  kLldpStopStartDcbx = 0x0A09,
  kLldpRestore = 0x0A0A,
  kAddUdpTunnel = 0x0B00,
  kDelUdpTunnel = 0x0B01,
  kSetRssKey = 0x0B02,
  kSetRssLut = 0x0B03,
  kGetRssKey = 0x0B04,
  kGetRssLut = 0x0B05,
  kDebugReadRegister = 0xFF03,
  kDebugWriteRegister = 0xFF04,
  kDebugModifyRegister = 0xFF07,
  kDebugDump = 0xFF08,
};

// Exclusive upper bound for NVM offsets, so 0xFFFFFF is the last one accepted and the top byte of
// the 32-bit offset field stays zero.
constexpr std::uint32_t kNvmOffsetLimit = 0x1000000;

// Returns the descriptor by value with its parameter bytes already cleared. Callers rely on that:
// a field they don't write, such as an optional flag or an address that was not given, goes to the
// firmware as zero.
FJELK_AQ_DESC new_desc(std::uint16_t opcode) {
  FJELK_AQ_DESC desc;
  fjelk_fill_default_direct_cmd_desc(&desc, opcode);
  return desc;
}

// Marks an indirect command: buffer attached, read by the firmware when
// to_firmware, large-buffer flag above 512 bytes when large_allowed.
void set_buffer_flags(FJELK_AQ_DESC* desc, std::uint32_t size, bool to_firmware,
                      bool large_allowed = true) {
  desc->flags |= FJELK_AQ_FLAG_BUF;
  if (to_firmware) desc->flags |= FJELK_AQ_FLAG_RD;
  // The test is strict: a 512-byte buffer goes without the large-buffer flag and a 513-byte one
  // gets it.
  if (large_allowed && size > FJELK_AQ_LARGE_BUF) desc->flags |= FJELK_AQ_FLAG_LB;
  // The length is cut to 16 bits here, so a caller that computes it from an element count has to
  // reject totals above 0xFFFF beforehand.
  desc->datalen = static_cast<std::uint16_t>(size);
}

// Sends a command with a buffer. The size passed here should equal the one given to
// set_buffer_flags, since the descriptor's flags and datalen are not set on this path. On return
// the descriptor holds the reply that callers decode.
FJELK_STATUS send(FJELK_HW* hw, FJELK_AQ_DESC* desc, void* buffer, std::uint16_t size,
                  FJELK_CD details) {
  return fjelk_asq_send_command(hw, desc, buffer, size, details);
}

// Sends a command whose parameters fit in the descriptor: no buffer, length 0, and no buffer flags
// needed.
FJELK_STATUS direct(FJELK_HW* hw, FJELK_AQ_DESC* desc, FJELK_CD details) {
  return fjelk_asq_send_command(hw, desc, nullptr, 0, details);
}

// Writes an optional output and skips a null pointer. T is deduced from both arguments, so the
// pointed-to type and the value type must match exactly; that is why some callers cast a masked
// byte back to uint8_t.
template <typename T>
void set_if(T* out, T value) {
  if (out != nullptr) *out = value;
}

}  // namespace

bool fjelk_is_slow_aq_device(std::uint16_t device_id) {
  return FjelkDeviceInGroup(FJELK_DEVICES_SLOW_AQ, device_id);
}

// ---- firmware and queue management ----

FJELK_STATUS fjelk_aq_get_firmware_version(FJELK_HW* hw, std::uint16_t* fw_major,
                                           std::uint16_t* fw_minor, std::uint32_t* fw_build,
                                           std::uint16_t* api_major, std::uint16_t* api_minor,
                                           FJELK_CD details) {
  // No output is touched when the command fails. On success each non-null output is filled, but
  // the API minor correction below needs all four version pointers, so a caller that leaves one
  // out gets the minor number as the firmware reported it.
  FJELK_AQ_DESC desc = new_desc(kGetVersion);
  const FJELK_STATUS status = direct(hw, &desc, details);
  if (status != FJELK_SUCCESS) return status;
  const std::uint16_t fmaj = fjelk_desc_get16(&desc, 24);
  const std::uint16_t fmin = fjelk_desc_get16(&desc, 26);
  const std::uint16_t amaj = fjelk_desc_get16(&desc, 28);
  std::uint16_t amin = fjelk_desc_get16(&desc, 30);
  set_if(fw_build, fjelk_desc_get32(&desc, 20));
  set_if(fw_major, fmaj);
  set_if(fw_minor, fmin);
  set_if(api_major, amaj);
  // Firmware 4.2 and later speaks API 1.2 while reporting 1.1.
  if (fw_major != nullptr && fw_minor != nullptr && api_major != nullptr && api_minor != nullptr &&
      amaj == 1 && amin == 1 && (fmaj > 4 || (fmaj == 4 && fmin >= 2))) {
    amin = 2;
  }
  set_if(api_minor, amin);
  return status;
}

// Sends four version bytes in the descriptor and the driver's name as the buffer. The string is
// passed by length, without a terminator.
FJELK_STATUS fjelk_aq_send_driver_version(FJELK_HW* hw, FJELK_DRIVER_VERSION* version,
                                          FJELK_CD details) {
  if (version == nullptr) return FJELK_ERR_PARAM;
  FJELK_AQ_DESC desc = new_desc(kDriverVersion);
  fjelk_desc_put8(&desc, 16, version->major_version);
  fjelk_desc_put8(&desc, 17, version->minor_version);
  fjelk_desc_put8(&desc, 18, version->build_version);
  fjelk_desc_put8(&desc, 19, version->subbuild_version);
  std::uint16_t length = 0;
  // Counting stops at the first zero, at the first byte outside 7-bit ASCII, or at the end of the
  // array, so a string that fills the whole array without a terminator is still bounded. "abc"
  // followed by a zero gives length 3.
  while (length < sizeof(version->driver_string) && version->driver_string[length] != 0 &&
         version->driver_string[length] < 0x80) {
    ++length;
  }
  set_buffer_flags(&desc, length, true, false);
  return send(hw, &desc, version->driver_string, length, details);
}

// Tells the firmware that the driver is about to stop using the queue; the parameter is 1 when the
// driver itself unloads and 0 otherwise. It has to be sent while the send queue still works,
// because it travels over that queue.
FJELK_STATUS fjelk_aq_queue_shutdown(FJELK_HW* hw, bool unloading) {
  FJELK_AQ_DESC desc = new_desc(kQueueShutdown);
  fjelk_desc_put32(&desc, 16, unloading ? 1 : 0);
  return direct(hw, &desc, nullptr);
}

FJELK_STATUS fjelk_aq_set_pf_context(FJELK_HW* hw, std::uint8_t pf_id, FJELK_CD details) {
  FJELK_AQ_DESC desc = new_desc(kSetPfContext);
  fjelk_desc_put8(&desc, 16, pf_id);
  return direct(hw, &desc, details);
}

// Asks the firmware for ownership of a shared resource. The outcome has three forms: success, busy
// with a timeout value filled in, or denied. Pair a success with fjelk_aq_release_resource using
// the same resource and sdp_number.
FJELK_STATUS fjelk_aq_request_resource(FJELK_HW* hw, std::uint16_t resource,
                                       std::uint32_t access, std::uint8_t sdp_number,
                                       std::uint64_t* timeout, FJELK_CD details) {
  fjelk_debug_entering("fjelk_aq_request_resource");
  if (timeout == nullptr) return FJELK_ERR_PARAM;
  FJELK_AQ_DESC desc = new_desc(kRequestResource);
  fjelk_desc_put16(&desc, 16, resource);
  fjelk_desc_put16(&desc, 18, static_cast<std::uint16_t>(access));
  fjelk_desc_put32(&desc, 24, sdp_number);
  FJELK_STATUS status = direct(hw, &desc, details);
  // The busy answer also carries a timeout, so the output is filled in that case although the
  // returned status is a failure. On any other failure the caller's value stays as it was.
  if (status == FJELK_SUCCESS || hw->aq.asq_last_status == FJELK_AQ_RC_EBUSY) {
    *timeout = fjelk_desc_get32(&desc, 20);
  }
  // Just the low byte of retval holds the firmware code compared here. A refusal gets its own
  // status so that callers can tell it from a general queue error.
  if ((desc.retval & 0xFF) == FJELK_AQ_RC_EACCES) {
    status = FJELK_ERR_RESOURCE_ACCESS_DENIED;
  }
  return status;
}

FJELK_STATUS fjelk_aq_release_resource(FJELK_HW* hw, std::uint16_t resource,
                                       std::uint8_t sdp_number, FJELK_CD details) {
  fjelk_debug_entering("fjelk_aq_release_resource");
  FJELK_AQ_DESC desc = new_desc(kReleaseResource);
  fjelk_desc_put16(&desc, 16, resource);
  fjelk_desc_put32(&desc, 24, sdp_number);
  return direct(hw, &desc, details);
}

// Fetches the capability list and stores it in hw through fjelk_parse_discover_capabilities.
// Because that parser sends further commands, hw->aq.asq_last_status may describe one of those
// when this returns, not the list command itself.
FJELK_STATUS fjelk_aq_discover_capabilities(FJELK_HW* hw, void* buffer, std::uint16_t buffer_size,
                                            std::uint16_t* data_size, std::uint16_t opcode,
                                            FJELK_CD details) {
  if (opcode != kListFuncCaps && opcode != kListDevCaps) return FJELK_ERR_PARAM;
  FJELK_AQ_DESC desc = new_desc(opcode);
  set_buffer_flags(&desc, buffer_size, false);
  const FJELK_STATUS status = send(hw, &desc, buffer, buffer_size, details);
  // The reply's datalen is handed out on failure as well as success, so the caller can inspect it
  // when the buffer did not suffice.
  set_if(data_size, desc.datalen);
  if (status == FJELK_SUCCESS) {
    // The element count comes from the firmware: only whole elements inside
    // the buffer are parsed.
    std::uint32_t count = fjelk_desc_get32(&desc, 20);
    // Elements are 32 bytes each: a 1024-byte buffer holds 32 of them, and a buffer shorter than
    // 32 bytes gives 0, so nothing is read from it.
    const std::uint32_t fits = buffer_size / 32u;
    if (count > fits) count = fits;
    fjelk_parse_discover_capabilities(hw, buffer, count, opcode);
  }
  return status;
}

// Reads a 24-byte block of addresses, so addrs must have room for 24 bytes. The flags tell which
// addresses in the block are valid: fjelk_get_mac_addr tests 0x10 for the one at byte 0 and
// fjelk_get_port_mac_addr tests 0x40 for the one at byte 12. Flags are written on success alone.
FJELK_STATUS fjelk_aq_mac_address_read(FJELK_HW* hw, std::uint16_t* flags, void* addrs,
                                       FJELK_CD details) {
  FJELK_AQ_DESC desc = new_desc(kMacAddressRead);
  set_buffer_flags(&desc, 24, false);
  const FJELK_STATUS status = send(hw, &desc, addrs, 24, details);
  if (status == FJELK_SUCCESS) set_if(flags, fjelk_desc_get16(&desc, 16));
  return status;
}

FJELK_STATUS fjelk_aq_mac_address_write(FJELK_HW* hw, std::uint16_t flags,
                                        const std::uint8_t* mac_addr, FJELK_CD details) {
  FJELK_AQ_DESC desc = new_desc(kMacAddressWrite);
  fjelk_desc_put16(&desc, 16, flags);
  // The address is split into a 16-bit and a 32-bit number with the first byte most significant.
  // 00:11:22:33:44:55 becomes 0x0011 here and 0x22334455 in the next field.
  fjelk_desc_put16(&desc, 18, static_cast<std::uint16_t>((mac_addr[0] << 8) | mac_addr[1]));
  fjelk_desc_put32(&desc, 20,
                   (static_cast<std::uint32_t>(mac_addr[2]) << 24) | (mac_addr[3] << 16) |
                       (mac_addr[4] << 8) | mac_addr[5]);
  return direct(hw, &desc, details);
}

FJELK_STATUS fjelk_aq_clear_pxe_mode(FJELK_HW* hw, FJELK_CD details) {
  FJELK_AQ_DESC desc = new_desc(kClearPxe);
  fjelk_desc_put8(&desc, 16, 2);
  const FJELK_STATUS status = direct(hw, &desc, details);
  // The register write follows whether or not the command succeeded; the returned status speaks
  // for the command alone.
  fjelk_wr32(hw, 0x12A500, 1);
  return status;
}

// ---- switch elements, filters and VSIs ----

FJELK_STATUS fjelk_aq_get_switch_config(FJELK_HW* hw, void* buffer, std::uint16_t buffer_size,
                                        std::uint16_t* start_seid, FJELK_CD details) {
  FJELK_AQ_DESC desc = new_desc(kGetSwitchConfig);
  set_buffer_flags(&desc, buffer_size, false);
  // start_seid is both input and output: it selects where the listing starts, and after the call
  // it is replaced by the value in the reply. It must not be null.
  fjelk_desc_put16(&desc, 16, *start_seid);
  const FJELK_STATUS status = send(hw, &desc, buffer, buffer_size, details);
  *start_seid = fjelk_desc_get16(&desc, 16);
  return status;
}

// Asks for a statistics counter on a switch element and VLAN. The index returned is what
// fjelk_aq_remove_statistics needs later, together with the same seid and vlan_id, so the output
// is mandatory.
FJELK_STATUS fjelk_aq_add_statistics(FJELK_HW* hw, std::uint16_t seid, std::uint16_t vlan_id,
                                     std::uint16_t* stat_index, FJELK_CD details) {
  if (seid == 0 || stat_index == nullptr) return FJELK_ERR_PARAM;
  FJELK_AQ_DESC desc = new_desc(kAddStatistics);
  fjelk_desc_put16(&desc, 16, seid);
  fjelk_desc_put16(&desc, 18, vlan_id);
  const FJELK_STATUS status = direct(hw, &desc, details);
  if (status == FJELK_SUCCESS) *stat_index = fjelk_desc_get16(&desc, 20);
  return status;
}

FJELK_STATUS fjelk_aq_remove_statistics(FJELK_HW* hw, std::uint16_t seid, std::uint16_t vlan_id,
                                        std::uint16_t stat_index, FJELK_CD details) {
  if (seid == 0) return FJELK_ERR_PARAM;
  FJELK_AQ_DESC desc = new_desc(kRemoveStatistics);
  fjelk_desc_put16(&desc, 16, seid);
  fjelk_desc_put16(&desc, 18, vlan_id);
  fjelk_desc_put16(&desc, 20, stat_index);
  return direct(hw, &desc, details);
}

FJELK_STATUS fjelk_aq_set_port_parameters(FJELK_HW* hw, std::uint16_t bad_frame_vsi,
                                          bool save_bad_pac, bool pad_short_pac,
                                          bool double_vlan, FJELK_CD details) {
  FJELK_AQ_DESC desc = new_desc(kSetPortParameters);
  // The three switches are independent bits: saving bad packets and double VLAN without padding
  // gives 0x1 | 0x4 = 0x5. The whole word is sent, so a false argument sends that bit as zero.
  std::uint16_t flags = 0;
  if (save_bad_pac) flags |= 0x1;
  if (pad_short_pac) flags |= 0x2;
  if (double_vlan) flags |= 0x4;
  fjelk_desc_put16(&desc, 16, flags);
  fjelk_desc_put16(&desc, 18, bad_frame_vsi);
  return direct(hw, &desc, details);
}

FJELK_STATUS fjelk_aq_get_switch_resource_alloc(FJELK_HW* hw, std::uint8_t* num_entries,
                                                void* buffer, std::uint16_t count,
                                                FJELK_CD details) {
  FJELK_AQ_DESC desc = new_desc(kGetSwitchResourceAlloc);
  // Entries are 16 bytes each, so 20 entries make a 320-byte buffer. num_entries reports how many
  // the firmware has, taken from the reply and not limited to count.
  const std::uint16_t length = static_cast<std::uint16_t>(count * 16u);
  set_buffer_flags(&desc, length, false);
  const FJELK_STATUS status = send(hw, &desc, buffer, length, details);
  if (status == FJELK_SUCCESS) set_if(num_entries, fjelk_desc_get8(&desc, 16));
  return status;
}

FJELK_STATUS fjelk_aq_set_switch_config(FJELK_HW* hw, std::uint16_t flags,
                                        std::uint16_t valid_flags, std::uint8_t mode,
                                        FJELK_CD details) {
  FJELK_AQ_DESC desc = new_desc(kSetSwitchConfig);
  fjelk_desc_put16(&desc, 16, flags);
  fjelk_desc_put16(&desc, 18, valid_flags);
  fjelk_desc_put8(&desc, 26, mode);
  // The three tags go along just when the firmware flag says that it knows them; otherwise their
  // fields remain zero. They come from hw, so they must be set there before this call.
  if (hw->flags & FJELK_HW_FLAG_802_1AD_CAPABLE) {
    fjelk_desc_put16(&desc, 20, hw->switch_tag);
    fjelk_desc_put16(&desc, 22, hw->first_tag);
    fjelk_desc_put16(&desc, 24, hw->second_tag);
  }
  return direct(hw, &desc, details);
}

// Creates a VSI below uplink_seid. The context serves both ways: info holds the properties sent to
// the firmware, and on success the new seid, number and the two allocation counts are written
// back. Later calls such as fjelk_aq_update_vsi_params take the seid from it.
FJELK_STATUS fjelk_aq_add_vsi(FJELK_HW* hw, FJELK_VSI_CONTEXT* vsi_ctx, FJELK_CD details) {
  FJELK_AQ_DESC desc = new_desc(kAddVsi);
  fjelk_desc_put16(&desc, 16, vsi_ctx->uplink_seid);
  fjelk_desc_put8(&desc, 18, vsi_ctx->connection_type);
  fjelk_desc_put8(&desc, 20, vsi_ctx->vf_num);
  fjelk_desc_put16(&desc, 22, vsi_ctx->flags);
  set_buffer_flags(&desc, FJELK_VSI_PROPERTIES_SIZE, true);
  const FJELK_STATUS status =
      send(hw, &desc, vsi_ctx->info, FJELK_VSI_PROPERTIES_SIZE, details);
  // The reply reuses the bytes that carried the request: byte 16 held the uplink seid and now
  // holds the new VSI's seid. On failure they are not copied, which keeps the context unchanged.
  if (status == FJELK_SUCCESS) {
    vsi_ctx->seid = fjelk_desc_get16(&desc, 16);
    vsi_ctx->vsi_number = fjelk_desc_get16(&desc, 18);
    vsi_ctx->vsis_allocated = fjelk_desc_get16(&desc, 20);
    vsi_ctx->vsis_unallocated = fjelk_desc_get16(&desc, 22);
  }
  return status;
}

// Sends the full property block in info for an existing VSI. Fill it with fjelk_aq_get_vsi_params
// first if some properties are to stay as they are. Both allocation counts are refreshed from the
// descriptor after the call without looking at the status.
FJELK_STATUS fjelk_aq_update_vsi_params(FJELK_HW* hw, FJELK_VSI_CONTEXT* vsi_ctx,
                                        FJELK_CD details) {
  FJELK_AQ_DESC desc = new_desc(kUpdateVsi);
  fjelk_desc_put16(&desc, 16, vsi_ctx->seid);
  set_buffer_flags(&desc, FJELK_VSI_PROPERTIES_SIZE, true);
  const FJELK_STATUS status =
      send(hw, &desc, vsi_ctx->info, FJELK_VSI_PROPERTIES_SIZE, details);
  vsi_ctx->vsis_allocated = fjelk_desc_get16(&desc, 20);
  vsi_ctx->vsis_unallocated = fjelk_desc_get16(&desc, 22);
  return status;
}

FJELK_STATUS fjelk_aq_get_vsi_params(FJELK_HW* hw, FJELK_VSI_CONTEXT* vsi_ctx, FJELK_CD details) {
  (void)details;
  FJELK_AQ_DESC desc = new_desc(kGetVsi);
  fjelk_desc_put16(&desc, 16, vsi_ctx->seid);
  // Same block and size as in the update, but without the flag that makes the firmware read the
  // buffer, since here the firmware fills it.
  set_buffer_flags(&desc, FJELK_VSI_PROPERTIES_SIZE, false);
  const FJELK_STATUS status =
      send(hw, &desc, vsi_ctx->info, FJELK_VSI_PROPERTIES_SIZE, nullptr);
  if (status == FJELK_SUCCESS) {
    vsi_ctx->seid = fjelk_desc_get16(&desc, 16);
    vsi_ctx->vsi_number = fjelk_desc_get16(&desc, 18);
    vsi_ctx->vsis_allocated = fjelk_desc_get16(&desc, 20);
    vsi_ctx->vsis_unallocated = fjelk_desc_get16(&desc, 22);
  }
  return status;
}

FJELK_STATUS fjelk_aq_add_pvirt(FJELK_HW* hw, std::uint16_t flags, std::uint16_t mac_seid,
                                std::uint16_t vsi_seid, std::uint16_t* ret_seid) {
  if (vsi_seid == 0) return FJELK_ERR_PARAM;
  FJELK_AQ_DESC desc = new_desc(kAddPvirt);
  fjelk_desc_put16(&desc, 16, flags);
  fjelk_desc_put16(&desc, 18, mac_seid);
  fjelk_desc_put16(&desc, 20, vsi_seid);
  const FJELK_STATUS status = direct(hw, &desc, nullptr);
  if (status == FJELK_SUCCESS) set_if(ret_seid, fjelk_desc_get16(&desc, 16));
  return status;
}

FJELK_STATUS fjelk_aq_add_veb(FJELK_HW* hw, std::uint16_t uplink_seid,
                              std::uint16_t downlink_seid, std::uint8_t enabled_tc,
                              bool default_port, std::uint16_t* veb_seid, bool enable_stats,
                              FJELK_CD details) {
  // Both ends must be given or both must be zero. Both zero asks for a floating VEB, which sets
  // flag 0x1 below; one zero and one non-zero is refused.
  if ((uplink_seid == 0) != (downlink_seid == 0)) return FJELK_ERR_PARAM;
  FJELK_AQ_DESC desc = new_desc(kAddVeb);
  std::uint16_t flags = 0;
  if (uplink_seid == 0) flags |= 0x1;
  // Exactly one of 0x2 and 0x4 is set. A floating VEB with statistics and no default port has
  // flags 0x1 | 0x4 = 0x5; a connected default one without statistics has 0x2 | 0x10 = 0x12.
  flags |= default_port ? 0x2 : 0x4;
  // The bit is inverted: it switches statistics off, so it is set when enable_stats is false.
  if (!enable_stats) flags |= 0x10;
  fjelk_desc_put16(&desc, 16, uplink_seid);
  fjelk_desc_put16(&desc, 18, downlink_seid);
  fjelk_desc_put16(&desc, 20, flags);
  fjelk_desc_put8(&desc, 22, enabled_tc);
  const FJELK_STATUS status = direct(hw, &desc, details);
  if (status == FJELK_SUCCESS) set_if(veb_seid, fjelk_desc_get16(&desc, 24));
  return status;
}

// Reads a VEB's properties. Nulls are accepted for outputs that don't matter, and a failure leaves
// each output unwritten. The floating bit is the counterpart of flag 0x1 in fjelk_aq_add_veb.
FJELK_STATUS fjelk_aq_get_veb_parameters(FJELK_HW* hw, std::uint16_t veb_seid,
                                         std::uint16_t* switch_id, bool* floating,
                                         std::uint16_t* statistic_index, std::uint16_t* vebs_used,
                                         std::uint16_t* vebs_free, FJELK_CD details) {
  if (veb_seid == 0) return FJELK_ERR_PARAM;
  FJELK_AQ_DESC desc = new_desc(kGetVeb);
  fjelk_desc_put16(&desc, 16, veb_seid);
  const FJELK_STATUS status = direct(hw, &desc, details);
  if (status != FJELK_SUCCESS) return status;
  set_if(switch_id, fjelk_desc_get16(&desc, 18));
  set_if(floating, (fjelk_desc_get8(&desc, 20) & 0x1) != 0);
  set_if(statistic_index, fjelk_desc_get16(&desc, 22));
  set_if(vebs_used, fjelk_desc_get16(&desc, 24));
  set_if(vebs_free, fjelk_desc_get16(&desc, 26));
  return status;
}

// Removes a switch element by its seid. Zero is refused because it stands for "no element" in this
// group of commands.
FJELK_STATUS fjelk_aq_delete_element(FJELK_HW* hw, std::uint16_t seid, FJELK_CD details) {
  if (seid == 0) return FJELK_ERR_PARAM;
  FJELK_AQ_DESC desc = new_desc(kDeleteElement);
  fjelk_desc_put16(&desc, 16, seid);
  return direct(hw, &desc, details);
}

namespace {

// Common part of adding and removing MAC/VLAN filters. The list holds count elements of 16 bytes;
// for an add it is edited in place before sending, so it cannot be constant data.
FJELK_STATUS macvlan_cmd(FJELK_HW* hw, std::uint16_t opcode, std::uint16_t vsi_id, void* list,
                         std::uint16_t count, FJELK_CD details) {
  if (count == 0 || list == nullptr || hw == nullptr) return FJELK_ERR_PARAM;
  const std::uint32_t length = count * 16u;
  // The length field has 16 bits: 4095 elements give 65520 bytes and pass, 4096 give 65536 and are
  // refused.
  if (length > 0xFFFF) return FJELK_ERR_PARAM;
  if (opcode == kAddMacvlan) {
    std::uint8_t* element = static_cast<std::uint8_t*>(list);
    for (std::uint16_t i = 0; i < count; ++i, element += 16) {
      // Bit 0 of the first address byte marks a multicast address. Such elements get bit 0x10 in
      // their little-endian flags word at bytes 8 and 9, so the caller needn't tell the two kinds
      // of address apart. Setting it twice does no harm.
      if (element[0] & 0x1) {
        const std::uint16_t flags = static_cast<std::uint16_t>(element[8] | (element[9] << 8)) | 0x10;
        element[8] = static_cast<std::uint8_t>(flags);
        element[9] = static_cast<std::uint8_t>(flags >> 8);
      }
    }
  }
  FJELK_AQ_DESC desc = new_desc(opcode);
  fjelk_desc_put16(&desc, 16, count);
  // Bit 15 marks the seid field as valid: VSI 0x0123 is sent as 0x8123.
  fjelk_desc_put16(&desc, 18, static_cast<std::uint16_t>(vsi_id | 0x8000));
  set_buffer_flags(&desc, length, true);
  return send(hw, &desc, list, static_cast<std::uint16_t>(length), details);
}

// Common part of adding and removing VLAN filters, with 8-byte elements. count is 8 bits wide, so
// the list is at most 255 * 8 = 2040 bytes and needs no length check.
FJELK_STATUS vlan_cmd(FJELK_HW* hw, std::uint16_t opcode, std::uint16_t seid, void* list,
                      std::uint8_t count, FJELK_CD details) {
  if (count == 0 || list == nullptr || hw == nullptr) return FJELK_ERR_PARAM;
  const std::uint16_t length = static_cast<std::uint16_t>(count * 8u);
  FJELK_AQ_DESC desc = new_desc(opcode);
  fjelk_desc_put16(&desc, 16, count);
  fjelk_desc_put16(&desc, 18, static_cast<std::uint16_t>(seid | 0x8000));
  set_buffer_flags(&desc, length, true, false);
  // 64 elements are exactly 512 bytes, so this draws the same limit as set_buffer_flags, which was
  // told not to set the flag itself.
  if (count > 64) desc.flags |= FJELK_AQ_FLAG_LB;
  return send(hw, &desc, list, length, details);
}

// All promiscuous, broadcast and default-VSI switches go through here. valid names the bits the
// call is about and flags gives their new values, so a bit is cleared by leaving it out of flags
// while keeping it in valid. The VLAN field is filled when on_vlan is set, with bit 15 marking it
// valid: VLAN 100 becomes 0x8064.
FJELK_STATUS promisc_cmd(FJELK_HW* hw, std::uint16_t seid, std::uint16_t flags,
                         std::uint16_t valid, bool on_vlan, std::uint16_t vid, FJELK_CD details) {
  FJELK_AQ_DESC desc = new_desc(kSetVsiPromisc);
  fjelk_desc_put16(&desc, 16, flags);
  fjelk_desc_put16(&desc, 18, valid);
  fjelk_desc_put16(&desc, 20, seid);
  if (on_vlan) fjelk_desc_put16(&desc, 22, static_cast<std::uint16_t>(vid | 0x8000));
  return direct(hw, &desc, details);
}

}  // namespace

FJELK_STATUS fjelk_aq_add_macvlan(FJELK_HW* hw, std::uint16_t vsi_id, void* list,
                                  std::uint16_t count, FJELK_CD details) {
  return macvlan_cmd(hw, kAddMacvlan, vsi_id, list, count, details);
}

FJELK_STATUS fjelk_aq_remove_macvlan(FJELK_HW* hw, std::uint16_t vsi_id, void* list,
                                     std::uint16_t count, FJELK_CD details) {
  return macvlan_cmd(hw, kRemoveMacvlan, vsi_id, list, count, details);
}

FJELK_STATUS fjelk_aq_add_vlan(FJELK_HW* hw, std::uint16_t seid, void* list, std::uint8_t count,
                               FJELK_CD details) {
  return vlan_cmd(hw, kAddVlan, seid, list, count, details);
}

FJELK_STATUS fjelk_aq_remove_vlan(FJELK_HW* hw, std::uint16_t seid, void* list,
                                  std::uint8_t count, FJELK_CD details) {
  return vlan_cmd(hw, kRemoveVlan, seid, list, count, details);
}

FJELK_STATUS fjelk_aq_set_vsi_unicast_promiscuous(FJELK_HW* hw, std::uint16_t seid, bool set,
                                                  FJELK_CD details, bool rx_only_promisc) {
  // The receive-only bit 0x8000 exists from API 1.5 on. With older firmware it is left out of both
  // words and rx_only_promisc has no effect.
  const bool api_1_5 = fjelk_api_at_least(hw, 1, 5);
  std::uint16_t flags = 0;
  if (set) {
    flags = 0x0001;
    if (rx_only_promisc && api_1_5) flags |= 0x8000;
  }
  std::uint16_t valid = 0x0001;
  // On newer firmware the bit is declared valid even when it is not set, so a previous
  // receive-only setting gets cleared. Turning on full unicast mode there sends flags 0x0001 with
  // valid 0x8001; receive-only mode sends 0x8001 for both.
  if (api_1_5) valid |= 0x8000;
  return promisc_cmd(hw, seid, flags, valid, false, 0, details);
}

FJELK_STATUS fjelk_aq_set_vsi_multicast_promiscuous(FJELK_HW* hw, std::uint16_t seid, bool set,
                                                    FJELK_CD details) {
  return promisc_cmd(hw, seid, set ? 0x0002 : 0, 0x0002, false, 0, details);
}

FJELK_STATUS fjelk_aq_set_vsi_broadcast(FJELK_HW* hw, std::uint16_t seid, bool set,
                                        FJELK_CD details) {
  return promisc_cmd(hw, seid, set ? 0x0004 : 0, 0x0004, false, 0, details);
}

FJELK_STATUS fjelk_aq_set_default_vsi(FJELK_HW* hw, std::uint16_t seid, FJELK_CD details) {
  return promisc_cmd(hw, seid, 0x0008, 0x0008, false, 0, details);
}

FJELK_STATUS fjelk_aq_clear_default_vsi(FJELK_HW* hw, std::uint16_t seid, FJELK_CD details) {
  // Clearing means flags 0 with the default-VSI bit still in the valid word; with both at zero the
  // command would name nothing to change.
  return promisc_cmd(hw, seid, 0, 0x0008, false, 0, details);
}

FJELK_STATUS fjelk_aq_set_vsi_full_promiscuous(FJELK_HW* hw, std::uint16_t seid, bool set,
                                               FJELK_CD details) {
  // 0x0007 joins the unicast, multicast and broadcast bits that the three separate calls use, so
  // one command switches them together.
  return promisc_cmd(hw, seid, set ? 0x0007 : 0, 0x0007, false, 0, details);
}

FJELK_STATUS fjelk_aq_set_vsi_vlan_promisc(FJELK_HW* hw, std::uint16_t seid, bool enable,
                                           FJELK_CD details) {
  return promisc_cmd(hw, seid, enable ? 0x0010 : 0, 0x0010, false, 0, details);
}

FJELK_STATUS fjelk_aq_set_vsi_uc_promisc_on_vlan(FJELK_HW* hw, std::uint16_t seid, bool enable,
                                                 std::uint16_t vid, FJELK_CD details) {
  return promisc_cmd(hw, seid, enable ? 0x0001 : 0, 0x0001, true, vid, details);
}

FJELK_STATUS fjelk_aq_set_vsi_mc_promisc_on_vlan(FJELK_HW* hw, std::uint16_t seid, bool enable,
                                                 std::uint16_t vid, FJELK_CD details) {
  return promisc_cmd(hw, seid, enable ? 0x0002 : 0, 0x0002, true, vid, details);
}

FJELK_STATUS fjelk_aq_set_vsi_bc_promisc_on_vlan(FJELK_HW* hw, std::uint16_t seid, bool enable,
                                                 std::uint16_t vid, FJELK_CD details) {
  return promisc_cmd(hw, seid, enable ? 0x0004 : 0, 0x0004, true, vid, details);
}

// Adds a tag to a VSI and, if direct_to_queue is set, steers its traffic to queue_num. Without it
// queue_num is ignored and its field stays zero. The used and free counts are filled on success.
FJELK_STATUS fjelk_aq_add_tag(FJELK_HW* hw, bool direct_to_queue, std::uint16_t vsi_seid,
                              std::uint16_t tag, std::uint16_t queue_num,
                              std::uint16_t* tags_used, std::uint16_t* tags_free,
                              FJELK_CD details) {
  if (vsi_seid == 0) return FJELK_ERR_PARAM;
  FJELK_AQ_DESC desc = new_desc(kAddTag);
  if (direct_to_queue) {
    fjelk_desc_put16(&desc, 16, 1);
    fjelk_desc_put16(&desc, 22, queue_num);
  }
  fjelk_desc_put16(&desc, 18, vsi_seid);
  fjelk_desc_put16(&desc, 20, tag);
  const FJELK_STATUS status = direct(hw, &desc, details);
  if (status == FJELK_SUCCESS) {
    set_if(tags_used, fjelk_desc_get16(&desc, 28));
    set_if(tags_free, fjelk_desc_get16(&desc, 30));
  }
  return status;
}

FJELK_STATUS fjelk_aq_remove_tag(FJELK_HW* hw, std::uint16_t vsi_seid, std::uint16_t tag,
                                 std::uint16_t* tags_used, std::uint16_t* tags_free,
                                 FJELK_CD details) {
  if (vsi_seid == 0) return FJELK_ERR_PARAM;
  FJELK_AQ_DESC desc = new_desc(kRemoveTag);
  fjelk_desc_put16(&desc, 16, vsi_seid);
  fjelk_desc_put16(&desc, 18, tag);
  const FJELK_STATUS status = direct(hw, &desc, details);
  if (status == FJELK_SUCCESS) {
    set_if(tags_used, fjelk_desc_get16(&desc, 28));
    set_if(tags_free, fjelk_desc_get16(&desc, 30));
  }
  return status;
}

// Attaches a list of 16-bit tags to a multicast E-tag. The element count is 8 bits, so the list is
// at most 255 * 2 = 510 bytes and stays below the 512-byte limit for the large-buffer flag. The
// counts in the reply are at bytes 20 and 22, not at 28 and 30 as for fjelk_aq_add_tag.
FJELK_STATUS fjelk_aq_add_mcast_etag(FJELK_HW* hw, std::uint16_t pv_seid, std::uint16_t etag,
                                     std::uint8_t num_tags_in_buf, void* buffer,
                                     std::uint16_t* tags_used, std::uint16_t* tags_free,
                                     FJELK_CD details) {
  if (pv_seid == 0 || buffer == nullptr || num_tags_in_buf == 0) return FJELK_ERR_PARAM;
  const std::uint16_t length = static_cast<std::uint16_t>(num_tags_in_buf * 2u);
  FJELK_AQ_DESC desc = new_desc(kAddMcastEtag);
  fjelk_desc_put16(&desc, 16, pv_seid);
  fjelk_desc_put16(&desc, 18, etag);
  fjelk_desc_put8(&desc, 20, num_tags_in_buf);
  set_buffer_flags(&desc, length, true, false);
  const FJELK_STATUS status = send(hw, &desc, buffer, length, details);
  if (status == FJELK_SUCCESS) {
    set_if(tags_used, fjelk_desc_get16(&desc, 20));
    set_if(tags_free, fjelk_desc_get16(&desc, 22));
  }
  return status;
}

FJELK_STATUS fjelk_aq_remove_mcast_etag(FJELK_HW* hw, std::uint16_t pv_seid, std::uint16_t etag,
                                        std::uint16_t* tags_used, std::uint16_t* tags_free,
                                        FJELK_CD details) {
  if (pv_seid == 0) return FJELK_ERR_PARAM;
  FJELK_AQ_DESC desc = new_desc(kRemoveMcastEtag);
  fjelk_desc_put16(&desc, 16, pv_seid);
  fjelk_desc_put16(&desc, 18, etag);
  const FJELK_STATUS status = direct(hw, &desc, details);
  if (status == FJELK_SUCCESS) {
    set_if(tags_used, fjelk_desc_get16(&desc, 20));
    set_if(tags_free, fjelk_desc_get16(&desc, 22));
  }
  return status;
}

// Replaces old_tag by new_tag on a VSI in one command, so the caller needn't remove and add
// separately.
FJELK_STATUS fjelk_aq_update_tag(FJELK_HW* hw, std::uint16_t vsi_seid, std::uint16_t old_tag,
                                 std::uint16_t new_tag, std::uint16_t* tags_used,
                                 std::uint16_t* tags_free, FJELK_CD details) {
  if (vsi_seid == 0) return FJELK_ERR_PARAM;
  FJELK_AQ_DESC desc = new_desc(kUpdateTag);
  fjelk_desc_put16(&desc, 16, vsi_seid);
  fjelk_desc_put16(&desc, 18, old_tag);
  fjelk_desc_put16(&desc, 20, new_tag);
  const FJELK_STATUS status = direct(hw, &desc, details);
  if (status == FJELK_SUCCESS) {
    set_if(tags_used, fjelk_desc_get16(&desc, 28));
    set_if(tags_free, fjelk_desc_get16(&desc, 30));
  }
  return status;
}

namespace {

// Tenant ids of tunnel type 2 travel shifted left by 8 bits.
void adjust_tenant_ids(std::uint8_t* filters, std::uint32_t count, std::uint32_t element_size) {
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint8_t* element = filters + i * element_size;
    const std::uint16_t flags = static_cast<std::uint16_t>(element[30] | (element[31] << 8));
    // Bits 9 to 12 of the flags hold the tunnel type: flags 0x0400 give 2 and are adjusted, other
    // types keep their tenant id.
    if (((flags >> 9) & 0xF) != 2) continue;
    std::uint32_t tenant = element[32] | (element[33] << 8) | (element[34] << 16) |
                           (static_cast<std::uint32_t>(element[35]) << 24);
    // Id 0x00123456 becomes 0x12345600, stored low byte first as 00 56 34 12. The id's top byte
    // falls out, so it has to fit in 24 bits.
    tenant <<= 8;
    element[32] = static_cast<std::uint8_t>(tenant);
    element[33] = static_cast<std::uint8_t>(tenant >> 8);
    element[34] = static_cast<std::uint8_t>(tenant >> 16);
    element[35] = static_cast<std::uint8_t>(tenant >> 24);
  }
}

// Common part of the four cloud filter calls. Elements are 64 bytes, or 128 in the big form, which
// is also announced to the firmware in byte 20. Sizes above 512 bytes don't get the large-buffer
// flag here.
FJELK_STATUS cloud_cmd(FJELK_HW* hw, std::uint16_t opcode, std::uint16_t seid, void* filters,
                       std::uint8_t count, bool big) {
  const std::uint32_t element_size = big ? 128 : 64;
  const std::uint32_t length = count * element_size;
  if (filters == nullptr || length > 0xFFFF) return FJELK_ERR_PARAM;
  FJELK_AQ_DESC desc = new_desc(opcode);
  fjelk_desc_put8(&desc, 16, count);
  fjelk_desc_put16(&desc, 18, seid);
  if (big) fjelk_desc_put8(&desc, 20, 1);
  set_buffer_flags(&desc, length, true, false);
  // This changes the caller's array. Sending the same array again, for instance to remove filters
  // just added, would shift the ids a second time, so the ids must be written afresh before reuse.
  adjust_tenant_ids(static_cast<std::uint8_t*>(filters), count, element_size);
  return send(hw, &desc, filters, static_cast<std::uint16_t>(length), nullptr);
}

}  // namespace

FJELK_STATUS fjelk_aq_add_cloud_filters(FJELK_HW* hw, std::uint16_t seid, void* filters,
                                        std::uint8_t filter_count) {
  return cloud_cmd(hw, kAddCloudFilters, seid, filters, filter_count, false);
}

FJELK_STATUS fjelk_aq_remove_cloud_filters(FJELK_HW* hw, std::uint16_t seid, void* filters,
                                           std::uint8_t filter_count) {
  return cloud_cmd(hw, kRemoveCloudFilters, seid, filters, filter_count, false);
}

FJELK_STATUS fjelk_aq_add_cloud_filters_bb(FJELK_HW* hw, std::uint16_t seid, void* filters,
                                           std::uint8_t filter_count) {
  return cloud_cmd(hw, kAddCloudFilters, seid, filters, filter_count, true);
}

FJELK_STATUS fjelk_aq_remove_cloud_filters_bb(FJELK_HW* hw, std::uint16_t seid, void* filters,
                                              std::uint8_t filter_count) {
  return cloud_cmd(hw, kRemoveCloudFilters, seid, filters, filter_count, true);
}

FJELK_STATUS fjelk_aq_replace_cloud_filters(FJELK_HW* hw, const std::uint8_t* command,
                                            std::uint8_t* buffer) {
  // Two different refusals: the first depends on the hardware, the second on firmware older than
  // major version 6. Both come before the pointer checks, so an unsupported device gets that
  // answer even with null arguments.
  if (hw->mac_type == FJELK_MAC_ROSKIM) return FJELK_ERR_DEVICE_NOT_SUPPORTED;
  if (hw->aq.fw_maj_ver < 6) return FJELK_NOT_SUPPORTED;
  if (command == nullptr || buffer == nullptr) return FJELK_ERR_PARAM;
  FJELK_AQ_DESC desc = new_desc(kReplaceCloudFilters);
  // Five command bytes are copied into the descriptor, so command must point to at least five;
  // buffer must be 64 bytes long.
  for (unsigned i = 0; i < 5; ++i) fjelk_desc_put8(&desc, 16 + i, command[i]);
  set_buffer_flags(&desc, 64, true, false);
  const FJELK_STATUS status = send(hw, &desc, buffer, 64, nullptr);
  // After the call the buffer's first 32 bytes are repeated in its second half, whatever the
  // status was.
  for (unsigned i = 0; i < 32; i += 4) std::memcpy(buffer + 32 + i, buffer + i, 4);
  return status;
}

// Sends an add or delete of a mirror rule; id is the destination VSI for an add and the rule id
// for a delete, in the same field. The list of 16-bit entries is optional here, and the two
// wrappers enforce which rule types need it.
FJELK_STATUS fjelk_aq_mirror_rule_cmd(FJELK_HW* hw, std::uint16_t opcode, std::uint16_t sw_seid,
                                      std::uint16_t rule_type, std::uint16_t id,
                                      std::uint16_t count, std::uint16_t* mr_list,
                                      FJELK_CD details, std::uint16_t* rule_id,
                                      std::uint16_t* rules_used, std::uint16_t* rules_free) {
  FJELK_AQ_DESC desc = new_desc(opcode);
  std::uint16_t length = 0;
  // Without a list the command is sent as a direct one, but count still goes into the descriptor
  // as given.
  if (count > 0 && mr_list != nullptr) {
    length = static_cast<std::uint16_t>(count * 2u);
    set_buffer_flags(&desc, length, true);
  }
  fjelk_desc_put16(&desc, 16, sw_seid);
  fjelk_desc_put16(&desc, 18, static_cast<std::uint16_t>(rule_type & 0x7));
  fjelk_desc_put16(&desc, 20, count);
  fjelk_desc_put16(&desc, 22, id);
  const FJELK_STATUS status = send(hw, &desc, length ? mr_list : nullptr, length, details);
  // When the firmware has run out of rule space, the reply still holds the used and free counts,
  // so the outputs are filled in that case too, with the failure status returned.
  if (status == FJELK_SUCCESS || hw->aq.asq_last_status == FJELK_AQ_RC_ENOSPC) {
    set_if(rule_id, fjelk_desc_get16(&desc, 18));
    set_if(rules_used, fjelk_desc_get16(&desc, 20));
    set_if(rules_free, fjelk_desc_get16(&desc, 22));
  }
  return status;
}

FJELK_STATUS fjelk_aq_add_mirror_rule(FJELK_HW* hw, std::uint16_t sw_seid,
                                      std::uint16_t rule_type, std::uint16_t dest_vsi,
                                      std::uint16_t count, std::uint16_t* mr_list,
                                      FJELK_CD details, std::uint16_t* rule_id,
                                      std::uint16_t* rules_used, std::uint16_t* rules_free) {
  // Rule types 4 and 5 may come without a list; any other type needs a non-empty one.
  if (!(rule_type == 4 || rule_type == 5) && (count == 0 || mr_list == nullptr)) {
    return FJELK_ERR_PARAM;
  }
  return fjelk_aq_mirror_rule_cmd(hw, kAddMirrorRule, sw_seid, rule_type, dest_vsi, count,
                                  mr_list, details, rule_id, rules_used, rules_free);
}

FJELK_STATUS fjelk_aq_delete_mirror_rule(FJELK_HW* hw, std::uint16_t sw_seid,
                                         std::uint16_t rule_type, std::uint16_t rule_id,
                                         std::uint16_t count, std::uint16_t* mr_list,
                                         FJELK_CD details, std::uint16_t* rules_used,
                                         std::uint16_t* rules_free) {
  // For a delete just type 3 needs the list; the other types are identified by rule_id.
  if (rule_type == 3 && (count == 0 || mr_list == nullptr)) return FJELK_ERR_PARAM;
  return fjelk_aq_mirror_rule_cmd(hw, kDeleteMirrorRule, sw_seid, rule_type, rule_id, count,
                                  mr_list, details, nullptr, rules_used, rules_free);
}

// ---- DCB and transmit scheduler ----

FJELK_STATUS fjelk_aq_dcb_ignore_pfc(FJELK_HW* hw, std::uint8_t tcmap, bool request,
                                     std::uint8_t* tcmap_ret, FJELK_CD details) {
  FJELK_AQ_DESC desc = new_desc(kDcbIgnorePfc);
  fjelk_desc_put8(&desc, 16, tcmap);
  // Bit 0x80 turns the command from a plain query into a request to apply tcmap. The map in the
  // reply may differ from the one asked for, so use tcmap_ret for the result.
  if (request) fjelk_desc_put8(&desc, 17, 0x80);
  const FJELK_STATUS status = direct(hw, &desc, details);
  if (status == FJELK_SUCCESS) set_if(tcmap_ret, fjelk_desc_get8(&desc, 16));
  return status;
}

FJELK_STATUS fjelk_aq_dcb_updated(FJELK_HW* hw, FJELK_CD details) {
  FJELK_AQ_DESC desc = new_desc(kDcbUpdated);
  return direct(hw, &desc, details);
}

FJELK_STATUS fjelk_aq_set_dcb_parameters(FJELK_HW* hw, bool dcb_enable, FJELK_CD details) {
  // Tested before sending because the flag in hw->flags is derived from the firmware version;
  // older firmware gets a status instead of an unknown command.
  if ((hw->flags & FJELK_HW_FLAG_FW_LLDP_STOPPABLE) == 0) return FJELK_ERR_DEVICE_NOT_SUPPORTED;
  FJELK_AQ_DESC desc = new_desc(kSetDcbParameters);
  if (dcb_enable) {
    fjelk_desc_put8(&desc, 16, 1);
    fjelk_desc_put8(&desc, 17, 1);
  }
  return direct(hw, &desc, details);
}

namespace {

// Shared layout of the VSI and switch component limits: the two differ in opcode alone.
FJELK_STATUS bw_limit_cmd(FJELK_HW* hw, std::uint16_t opcode, std::uint16_t seid,
                          std::uint16_t credit, std::uint8_t max, FJELK_CD details) {
  FJELK_AQ_DESC desc = new_desc(opcode);
  fjelk_desc_put16(&desc, 16, seid);
  fjelk_desc_put16(&desc, 20, credit);
  fjelk_desc_put8(&desc, 24, max);
  return direct(hw, &desc, details);
}

}  // namespace

FJELK_STATUS fjelk_aq_config_vsi_bw_limit(FJELK_HW* hw, std::uint16_t seid,
                                          std::uint16_t credit, std::uint8_t max_credit,
                                          FJELK_CD details) {
  return bw_limit_cmd(hw, kConfigVsiBwLimit, seid, credit, max_credit, details);
}

FJELK_STATUS fjelk_aq_config_switch_comp_bw_limit(FJELK_HW* hw, std::uint16_t seid,
                                                  std::uint16_t credit, std::uint8_t max_bw,
                                                  FJELK_CD details) {
  return bw_limit_cmd(hw, kConfigSwitchCompBwLimit, seid, credit, max_bw, details);
}

// Single path for scheduler commands with a buffer. The opcode decides the buffer's direction, so
// it must be in one of the two lists below; an opcode added without a case is refused. The buffer
// must be at least buffer_size bytes, a size which the wrappers below fix for each command.
FJELK_STATUS fjelk_aq_tx_sched_cmd(FJELK_HW* hw, std::uint16_t seid, void* buffer,
                                   std::uint16_t buffer_size, std::uint16_t opcode,
                                   FJELK_CD details) {
  bool to_firmware;
  switch (opcode) {
    case kConfigVsiEtsSlaBwLimit:
    case kConfigVsiTcBw:
    case 0x0413:
    case 0x0414:
    case 0x0415:
    case kConfigSwitchCompEtsBwLimit:
    case 0x0417:
      // Configuration commands: the firmware reads the buffer, so it has to be filled before the
      // call.
      to_firmware = true;
      break;
    case kQueryVsiBwConfig:
    case kQueryVsiEtsSlaConfig:
    case kQuerySwitchCompEtsConfig:
    case kQueryPortEtsConfig:
    case kQuerySwitchCompBwConfig:
      // Queries: the firmware writes the buffer, and its content before the call doesn't matter.
      to_firmware = false;
      break;
    default:
      return FJELK_ERR_PARAM;
  }
  FJELK_AQ_DESC desc = new_desc(opcode);
  set_buffer_flags(&desc, buffer_size, to_firmware);
  fjelk_desc_put16(&desc, 16, seid);
  return send(hw, &desc, buffer, buffer_size, details);
}

// The data block is 64 bytes; data must point to that much, as nothing here can check it. The same
// holds for the sizes in the wrappers that follow.
FJELK_STATUS fjelk_aq_config_vsi_ets_sla_bw_limit(FJELK_HW* hw, std::uint16_t seid, void* data,
                                                  FJELK_CD details) {
  return fjelk_aq_tx_sched_cmd(hw, seid, data, 64, kConfigVsiEtsSlaBwLimit, details);
}
FJELK_STATUS fjelk_aq_config_vsi_tc_bw(FJELK_HW* hw, std::uint16_t seid, void* data,
                                       FJELK_CD details) {
  return fjelk_aq_tx_sched_cmd(hw, seid, data, 32, kConfigVsiTcBw, details);
}
FJELK_STATUS fjelk_aq_query_vsi_bw_config(FJELK_HW* hw, std::uint16_t seid, void* data,
                                          FJELK_CD details) {
  return fjelk_aq_tx_sched_cmd(hw, seid, data, 64, kQueryVsiBwConfig, details);
}
FJELK_STATUS fjelk_aq_query_vsi_ets_sla_config(FJELK_HW* hw, std::uint16_t seid, void* data,
                                               FJELK_CD details) {
  return fjelk_aq_tx_sched_cmd(hw, seid, data, 32, kQueryVsiEtsSlaConfig, details);
}
FJELK_STATUS fjelk_aq_config_switch_comp_ets_bw_limit(FJELK_HW* hw, std::uint16_t seid,
                                                      void* data, FJELK_CD details) {
  return fjelk_aq_tx_sched_cmd(hw, seid, data, 64, kConfigSwitchCompEtsBwLimit, details);
}
FJELK_STATUS fjelk_aq_query_switch_comp_ets_config(FJELK_HW* hw, std::uint16_t seid, void* data,
                                                   FJELK_CD details) {
  return fjelk_aq_tx_sched_cmd(hw, seid, data, 64, kQuerySwitchCompEtsConfig, details);
}
FJELK_STATUS fjelk_aq_query_port_ets_config(FJELK_HW* hw, std::uint16_t seid, void* data,
                                            FJELK_CD details) {
  // The odd one among these blocks with 68 bytes; a buffer sized like its neighbours would be 4
  // bytes short.
  return fjelk_aq_tx_sched_cmd(hw, seid, data, 68, kQueryPortEtsConfig, details);
}
FJELK_STATUS fjelk_aq_query_switch_comp_bw_config(FJELK_HW* hw, std::uint16_t seid, void* data,
                                                  FJELK_CD details) {
  return fjelk_aq_tx_sched_cmd(hw, seid, data, 32, kQuerySwitchCompBwConfig, details);
}

// Carries no parameters: it applies to the transmit side of the calling function's port.
FJELK_STATUS fjelk_aq_resume_port_tx(FJELK_HW* hw, FJELK_CD details) {
  FJELK_AQ_DESC desc = new_desc(kResumePortTx);
  return direct(hw, &desc, details);
}

// ---- PHY and link ----

FJELK_STATUS fjelk_aq_get_phy_capabilities(FJELK_HW* hw, bool qualified_modules,
                                           bool report_init, FJELK_PHY_ABILITIES* abilities,
                                           FJELK_CD details) {
  // Reads the PHY abilities block and repeats the command while the firmware answers "try again".
  // With report_init the initial abilities are requested and, on success, hw->phy_types is
  // refreshed as well, which fjelk_get_media_type uses.
  if (abilities == nullptr) return FJELK_ERR_PARAM;
  FJELK_STATUS status;
  std::uint32_t tries = 0;
  do {
    // A new descriptor is built for each attempt, because the previous one was overwritten by the
    // firmware's reply.
    FJELK_AQ_DESC desc = new_desc(kGetPhyAbilities);
    set_buffer_flags(&desc, FJELK_PHY_ABILITIES_SIZE, false);
    std::uint32_t param = 0;
    if (qualified_modules) param |= 0x1;
    if (report_init) param |= 0x2;
    fjelk_desc_put32(&desc, 16, param);
    status = send(hw, &desc, abilities->raw, FJELK_PHY_ABILITIES_SIZE, details);
    // The firmware status is translated: an I/O error means that the PHY isn't known, and a last
    // "try again" leaves a timeout. With 1 ms between sends, at most 500 commands go out before
    // giving up.
    if (hw->aq.asq_last_status == FJELK_AQ_RC_EIO) {
      status = FJELK_ERR_UNKNOWN_PHY;
    } else if (hw->aq.asq_last_status == FJELK_AQ_RC_EAGAIN) {
      fjelk_msec_delay(1);
      ++tries;
      status = FJELK_ERR_TIMEOUT;
    }
  } while (hw->aq.asq_last_status == FJELK_AQ_RC_EAGAIN && tries < 500);

  if (status != FJELK_SUCCESS || !report_init) return status;
  // From API 1.7 on this MAC type reports the PHY types in the link status reply, so that command
  // is used to refresh them and its status becomes the result.
  if (hw->mac_type == FJELK_MAC_DERVOSK && hw->aq.api_maj_ver == 1 && hw->aq.api_min_ver >= 7) {
    return fjelk_aq_get_link_info(hw, true, nullptr, nullptr);
  }
  const std::uint8_t* b = abilities->raw;
  // The mask has 40 bits: bytes 0 to 3 give bits 0 to 31 and byte 13 gives bits 32 to 39. A value
  // of 0x02 in byte 13 therefore sets bit 33.
  hw->phy_types = (b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint64_t>(b[3]) << 24)) |
                  (static_cast<std::uint64_t>(b[13]) << 32);
  return FJELK_SUCCESS;
}

// Writes a complete PHY configuration. Fields left at zero are sent as zero, so callers first read
// the current abilities and copy them over, as fjelk_set_fc and fjelk_enable_eee do.
FJELK_STATUS fjelk_aq_set_phy_config(FJELK_HW* hw, FJELK_PHY_CONFIG* config, FJELK_CD details) {
  if (config == nullptr) return FJELK_ERR_PARAM;
  // The slow platform reports success without sending anything.
  if (hw->slow_platform) return FJELK_SUCCESS;
  FJELK_AQ_DESC desc = new_desc(kSetPhyConfig);
  std::uint8_t bytes[16];
  // The structure is taken as a 16-byte image of descriptor bytes 16 to 31. Its field order and
  // size must therefore not change without changing the command.
  std::memcpy(bytes, config, sizeof(bytes));
  for (unsigned i = 0; i < 16; ++i) fjelk_desc_put8(&desc, 16 + i, bytes[i]);
  return direct(hw, &desc, details);
}

FJELK_STATUS fjelk_aq_set_mac_config(FJELK_HW* hw, std::uint16_t max_frame_size,
                                     bool crc_en, std::uint16_t pacing, bool auto_drop_blocking,
                                     FJELK_CD details) {
  if (max_frame_size == 0) return FJELK_ERR_PARAM;
  FJELK_AQ_DESC desc = new_desc(kSetMacConfig);
  fjelk_desc_put16(&desc, 16, max_frame_size);
  // Pacing takes bits 3 to 6 and the CRC switch is bit 2: pacing 9 with CRC gives 0x48 | 0x4 =
  // 0x4C. fjelk_aq_get_link_info reads both back with the masks 0x78 and 0x4.
  std::uint8_t params = static_cast<std::uint8_t>((pacing & 0xF) << 3);
  if (crc_en) params |= 0x4;
  if (auto_drop_blocking) {
    // Drop mode is requested just when the firmware flag allows it. Otherwise a message is logged
    // and the remaining settings are still sent.
    if (hw->flags & FJELK_HW_FLAG_DROP_MODE) {
      params |= 0x80;
    } else {
      fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "This FW api version does not support drop mode.\n");
    }
  }
  fjelk_desc_put8(&desc, 18, params);
  fjelk_desc_put16(&desc, 22, 0x7FFF);
  return direct(hw, &desc, details);
}

FJELK_STATUS fjelk_aq_set_link_restart_an(FJELK_HW* hw, bool enable_link, FJELK_CD details) {
  FJELK_AQ_DESC desc = new_desc(kSetLinkRestartAn);
  // Restart is always requested with 0x2 and the link enable is added to it, so the byte is 0x6 to
  // bring the link up and 0x2 to leave it disabled.
  fjelk_desc_put8(&desc, 16, static_cast<std::uint8_t>(0x2 | (enable_link ? 0x4 : 0)));
  return direct(hw, &desc, details);
}

// Reads the link status and is the place where hw->link_info, its previous copy, the media type
// and the flow control mode are refreshed together. enable_lse also switches link event reporting,
// so pass what you want to remain in force. link may be null when the copy in hw is enough.
FJELK_STATUS fjelk_aq_get_link_info(FJELK_HW* hw, bool enable_lse, FJELK_LINK_INFO* link,
                                    FJELK_CD details) {
  FJELK_AQ_DESC desc = new_desc(kGetLinkStatus);
  fjelk_desc_put16(&desc, 16, enable_lse ? 3 : 2);
  // No command is sent on the slow platform: fixed link values are stored instead and the media
  // type is derived from them.
  if (hw->slow_platform) {
    hw->link_info.phy_type = 0x12;
    hw->link_info.link_speed = 0x4;
    hw->link_info.an_info = 0x80;
    hw->media_type = fjelk_get_media_type(hw);
    return FJELK_SUCCESS;
  }
  const FJELK_STATUS status = direct(hw, &desc, details);
  if (status != FJELK_SUCCESS) return status;
  // The old state has to be saved before the first field changes; fjelk_update_link_info compares
  // the two to see whether the link was up. A failed command returns earlier and leaves both
  // untouched.
  hw->link_info_old = hw->link_info;
  FJELK_LINK_INFO& info = hw->link_info;
  info.phy_type = fjelk_desc_get8(&desc, 18);
  // Must come after phy_type is stored, because fjelk_get_media_type reads it from hw->link_info.
  hw->media_type = fjelk_get_media_type(hw);
  info.link_speed = fjelk_desc_get8(&desc, 19);
  info.link_info = fjelk_desc_get8(&desc, 20);
  info.an_info = fjelk_desc_get8(&desc, 21);
  // One byte holds three settings: bits 0 and 1 for FEC, bit 2 for CRC and bits 3 to 6 for pacing.
  // 0x4D splits into FEC 1, CRC on and pacing 0x48, which is kept unshifted.
  const std::uint8_t config = fjelk_desc_get8(&desc, 26);
  info.fec_info = config & 0x3;
  info.ext_info = fjelk_desc_get8(&desc, 22);
  info.loopback = fjelk_desc_get8(&desc, 23) & 0x7;
  info.max_frame_size = fjelk_desc_get16(&desc, 24);
  info.pacing = config & 0x78;
  info.crc_enable = (config & 0x4) != 0;
  info.lse_enable = (fjelk_desc_get16(&desc, 16) & 0x1) != 0;

  const bool tx_pause = (info.an_info & 0x20) != 0;
  const bool rx_pause = (info.an_info & 0x40) != 0;
  // The numbers match fc.requested_mode in fjelk_set_fc: 3 is both directions, 2 transmit alone, 1
  // receive alone and 0 none. an_info 0x60 gives 3 and 0x20 gives 2.
  hw->fc.current_mode = tx_pause && rx_pause ? 3 : tx_pause ? 2 : rx_pause ? 1 : 0;

  // Applies to firmware before 4.40: version 4.33 has its PHY type 0x0E replaced by 0x16, while
  // 4.40 and 5.0 are left as reported.
  if (hw->mac_type == FJELK_MAC_DERVOSK &&
      (hw->aq.fw_maj_ver < 4 || (hw->aq.fw_maj_ver == 4 && hw->aq.fw_min_ver < 40)) &&
      info.phy_type == 0x0E) {
    info.phy_type = 0x16;
  }
  if (hw->flags & FJELK_HW_FLAG_AQ_PHY_ACCESS_CAPABLE) {
    // Five bytes, 27 to 31, form the 40-bit PHY types mask; the first four are read from an odd
    // offset. With other firmware these bytes aren't used and hw->phy_types keeps its earlier
    // value.
    hw->phy_types = fjelk_desc_get32(&desc, 27) |
                    (static_cast<std::uint64_t>(fjelk_desc_get8(&desc, 31)) << 32);
  }
  const char* name = "fjelk_aq_get_link_info";
  fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "%s: phy_type = 0x%x\n", name, info.phy_type);
  fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "%s: media_type = 0x%x\n", name, hw->media_type);
  fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "%s: link_speed = 0x%x\n", name, info.link_speed);
  fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "%s: link_info = 0x%x\n", name, info.link_info);
  fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "%s: an_info = 0x%x\n", name, info.an_info);
  fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "%s: ext_info = 0x%x\n", name, info.ext_info);
  fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "%s: loopback = 0x%x\n", name, info.loopback);
  fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "%s: lse_enable = 0x%x\n", name, info.lse_enable);
  fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "%s: max_frame = 0x%x\n", name, info.max_frame_size);
  fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "%s: pacing = 0x%x\n", name, info.pacing);
  if (link != nullptr) *link = info;
  // Marks the cached state as fresh. fjelk_get_link_status and fjelk_get_link_speed then answer
  // from hw until something sets the flag again, so code handling a link event has to set it.
  hw->get_link_info = false;
  return FJELK_SUCCESS;
}

FJELK_STATUS fjelk_aq_set_phy_int_mask(FJELK_HW* hw, std::uint16_t mask, FJELK_CD details) {
  FJELK_AQ_DESC desc = new_desc(kSetPhyIntMask);
  fjelk_desc_put16(&desc, 24, mask);
  return direct(hw, &desc, details);
}

namespace {

// Reads a 48-bit advertisement value: 32 bits at byte 16 and 16 more at byte 20. With 0x00000001
// and 0x0002 the result is 0x200000001. fjelk_aq_set_local_advt_reg splits a value in the same
// way, and bits above 47 are lost there.
FJELK_STATUS advt_read(FJELK_HW* hw, std::uint16_t opcode, std::uint64_t* value,
                       FJELK_CD details) {
  FJELK_AQ_DESC desc = new_desc(opcode);
  const FJELK_STATUS status = direct(hw, &desc, details);
  if (status == FJELK_SUCCESS && value != nullptr) {
    *value = fjelk_desc_get32(&desc, 16) |
             (static_cast<std::uint64_t>(fjelk_desc_get16(&desc, 20)) << 32);
  }
  return status;
}

}  // namespace

FJELK_STATUS fjelk_aq_get_local_advt_reg(FJELK_HW* hw, std::uint64_t* advt_reg, FJELK_CD details) {
  return advt_read(hw, kLocalAdvtReg, advt_reg, details);
}

FJELK_STATUS fjelk_aq_set_local_advt_reg(FJELK_HW* hw, std::uint64_t advt_reg, FJELK_CD details) {
  FJELK_AQ_DESC desc = new_desc(kLocalAdvtReg);
  fjelk_desc_put32(&desc, 16, static_cast<std::uint32_t>(advt_reg));
  fjelk_desc_put16(&desc, 20, static_cast<std::uint16_t>(advt_reg >> 32));
  return direct(hw, &desc, details);
}

FJELK_STATUS fjelk_aq_get_partner_advt(FJELK_HW* hw, std::uint64_t* advt_reg, FJELK_CD details) {
  return advt_read(hw, kPartnerAdvt, advt_reg, details);
}

FJELK_STATUS fjelk_aq_set_lb_modes(FJELK_HW* hw, std::uint8_t lb_level, std::uint8_t lb_type,
                                   std::uint8_t speed, FJELK_CD details) {
  FJELK_AQ_DESC desc = new_desc(kSetLbModes);
  fjelk_desc_put8(&desc, 16, lb_level);
  fjelk_desc_put8(&desc, 17, lb_type);
  fjelk_desc_put8(&desc, 18, speed);
  // Byte 19 tells the firmware to force the given speed. Speed 0 leaves it unset, so the link
  // keeps choosing its own.
  if (speed != 0) fjelk_desc_put8(&desc, 19, 1);
  return direct(hw, &desc, details);
}

FJELK_STATUS fjelk_aq_set_phy_debug(FJELK_HW* hw, std::uint8_t cmd_flags, FJELK_CD details) {
  FJELK_AQ_DESC desc = new_desc(kSetPhyDebug);
  fjelk_desc_put8(&desc, 16, cmd_flags);
  return direct(hw, &desc, details);
}

// ---- NVM ----

namespace {

// Writes the parameters common to NVM read, erase and update. Call it on a new descriptor before
// adding other command flags, because it stores byte 16 as a whole when last_command is set.
void nvm_params(FJELK_AQ_DESC* desc, std::uint8_t module_pointer, std::uint32_t offset,
                std::uint16_t length, bool last_command) {
  if (last_command) fjelk_desc_put8(desc, 16, 0x1);
  fjelk_desc_put8(desc, 17, module_pointer);
  fjelk_desc_put16(desc, 18, length);
  fjelk_desc_put32(desc, 20, offset);
}

}  // namespace

// Reads length bytes into data. The command itself doesn't take the NVM resource;
// fjelk_parse_discover_capabilities shows the expected order of acquire, read and release.
FJELK_STATUS fjelk_aq_read_nvm(FJELK_HW* hw, std::uint8_t module_pointer, std::uint32_t offset,
                               std::uint16_t length, void* data, bool last_command,
                               FJELK_CD details) {
  fjelk_debug_entering("fjelk_aq_read_nvm");
  if (offset >= kNvmOffsetLimit) return FJELK_ERR_PARAM;
  FJELK_AQ_DESC desc = new_desc(kNvmRead);
  nvm_params(&desc, module_pointer, offset, length, last_command);
  set_buffer_flags(&desc, length, false);
  return send(hw, &desc, data, length, details);
}

FJELK_STATUS fjelk_aq_erase_nvm(FJELK_HW* hw, std::uint8_t module_pointer, std::uint32_t offset,
                                std::uint16_t length, bool last_command, FJELK_CD details) {
  fjelk_debug_entering("fjelk_aq_erase_nvm");
  if (offset >= kNvmOffsetLimit) return FJELK_ERR_PARAM;
  FJELK_AQ_DESC desc = new_desc(kNvmErase);
  nvm_params(&desc, module_pointer, offset, length, last_command);
  // The length here is the size of the area to erase, not of a buffer, so the command is a direct
  // one.
  return direct(hw, &desc, details);
}

FJELK_STATUS fjelk_aq_update_nvm(FJELK_HW* hw, std::uint8_t module_pointer, std::uint32_t offset,
                                 std::uint16_t length, void* data, bool last_command,
                                 std::uint8_t preservation_flags, FJELK_CD details) {
  fjelk_debug_entering("fjelk_aq_update_nvm");
  if (offset >= kNvmOffsetLimit) return FJELK_ERR_PARAM;
  FJELK_AQ_DESC desc = new_desc(kNvmUpdate);
  nvm_params(&desc, module_pointer, offset, length, last_command);
  // Preservation settings exist for this MAC type alone; on others preservation_flags has no
  // effect. The bits are added to the last-command bit already in the byte: a last command with
  // setting 1 ends up as 0x1 | 0x6 = 0x7, with setting 2 as 0x3.
  if (hw->mac_type == FJELK_MAC_ROSKIM) {
    std::uint8_t flags = fjelk_desc_get8(&desc, 16);
    if (preservation_flags == 1) flags |= 0x6;
    if (preservation_flags == 2) flags |= 0x2;
    fjelk_desc_put8(&desc, 16, flags);
  }
  set_buffer_flags(&desc, length, true);
  return send(hw, &desc, data, length, details);
}

FJELK_STATUS fjelk_aq_rearrange_nvm(FJELK_HW* hw, std::uint8_t rearrange_nvm, FJELK_CD details) {
  fjelk_debug_entering("fjelk_aq_rearrange_nvm");
  // Just bits 5 and 6 of the argument select a layout, and the rest is dropped: 0x41 is sent as
  // 0x40. If neither is set nothing is requested, which is refused.
  const std::uint8_t layout = rearrange_nvm & 0x60;
  if (layout == 0) return FJELK_ERR_PARAM;
  FJELK_AQ_DESC desc = new_desc(kNvmUpdate);
  fjelk_desc_put8(&desc, 16, layout);
  return direct(hw, &desc, details);
}

FJELK_STATUS fjelk_aq_read_nvm_config(FJELK_HW* hw, std::uint8_t cmd_flags,
                                      std::uint32_t field_id, void* data,
                                      std::uint16_t buffer_size, std::uint16_t* element_count,
                                      FJELK_CD details) {
  FJELK_AQ_DESC desc = new_desc(kNvmConfigRead);
  set_buffer_flags(&desc, buffer_size, false);
  fjelk_desc_put16(&desc, 16, cmd_flags);
  fjelk_desc_put16(&desc, 20, static_cast<std::uint16_t>(field_id));
  // The upper half of the id is sent just when command flag 0x2 is set, so a caller with a 32-bit
  // id must pass that flag. Without it 0x00051234 goes out as 0x1234.
  if (cmd_flags & 0x2) fjelk_desc_put16(&desc, 22, static_cast<std::uint16_t>(field_id >> 16));
  const FJELK_STATUS status = send(hw, &desc, data, buffer_size, details);
  if (status == FJELK_SUCCESS) set_if(element_count, fjelk_desc_get16(&desc, 18));
  return status;
}

// Writes element_count elements from data. The two sizes are independent arguments: buffer_size is
// in bytes, and the firmware gets both without a cross-check here.
FJELK_STATUS fjelk_aq_write_nvm_config(FJELK_HW* hw, std::uint8_t cmd_flags, void* data,
                                       std::uint16_t buffer_size, std::uint16_t element_count,
                                       FJELK_CD details) {
  FJELK_AQ_DESC desc = new_desc(kNvmConfigWrite);
  set_buffer_flags(&desc, buffer_size, true);
  fjelk_desc_put16(&desc, 16, cmd_flags);
  fjelk_desc_put16(&desc, 18, element_count);
  return send(hw, &desc, data, buffer_size, details);
}

FJELK_STATUS fjelk_aq_nvm_progress(FJELK_HW* hw, std::uint8_t* progress, FJELK_CD details) {
  fjelk_debug_entering("fjelk_aq_nvm_progress");
  FJELK_AQ_DESC desc = new_desc(kNvmProgress);
  const FJELK_STATUS status = direct(hw, &desc, details);
  set_if(progress, fjelk_desc_get8(&desc, 16));
  return status;
}

FJELK_STATUS fjelk_aq_nvm_post_update(FJELK_HW* hw, FJELK_CD details) {
  FJELK_AQ_DESC desc = new_desc(kNvmPostUpdate);
  FJELK_STATUS status = direct(hw, &desc, details);
  // Firmware that doesn't know the opcode answers with a bad-operation code. That is turned into
  // "not implemented" so that callers can tell a missing feature from a failed update.
  if (status != FJELK_SUCCESS && hw->aq.asq_last_status == FJELK_AQ_RC_EBADOP) {
    status = FJELK_NOT_IMPLEMENTED;
  }
  return status;
}

// ---- messages, alternate RAM, LLDP, tunnels, RSS and debug ----

FJELK_STATUS fjelk_aq_send_msg_to_vf(FJELK_HW* hw, std::uint16_t vfid, std::uint32_t v_opcode,
                                     std::uint32_t v_retval, std::uint8_t* msg,
                                     std::uint16_t msglen, FJELK_CD details) {
  FJELK_AQ_DESC desc = new_desc(kSendMsgToVf);
  fjelk_desc_put32(&desc, 16, vfid);
  // The message opcode and result travel in the descriptor's two cookie fields, outside the
  // parameter bytes, so they reach the VF even when there is no message body.
  desc.cookie_high = v_opcode;
  desc.cookie_low = v_retval;
  // A null msg or a zero length makes it a direct command; the two cannot disagree and produce a
  // buffer flag without a buffer.
  if (msglen != 0 && msg != nullptr) {
    set_buffer_flags(&desc, msglen, true);
    return send(hw, &desc, msg, msglen, details);
  }
  return direct(hw, &desc, details);
}

// Writes two address and value pairs of alternate RAM in one command. Both pairs are always sent;
// there is no way to mark the second as unused.
FJELK_STATUS fjelk_aq_alternate_write(FJELK_HW* hw, std::uint32_t reg_addr0,
                                      std::uint32_t reg_val0, std::uint32_t reg_addr1,
                                      std::uint32_t reg_val1) {
  FJELK_AQ_DESC desc = new_desc(kAltWrite);
  fjelk_desc_put32(&desc, 16, reg_addr0);
  fjelk_desc_put32(&desc, 20, reg_val0);
  fjelk_desc_put32(&desc, 24, reg_addr1);
  fjelk_desc_put32(&desc, 28, reg_val1);
  return direct(hw, &desc, nullptr);
}

FJELK_STATUS fjelk_aq_alternate_write_indirect(FJELK_HW* hw, std::uint32_t addr,
                                               std::uint32_t dw_count, void* buffer) {
  // The count is in 32-bit words: 16383 words are 65532 bytes and fit the 16-bit length, 16384
  // words are 65536 and are refused.
  if (buffer == nullptr || dw_count * 4u > 0xFFFF) return FJELK_ERR_PARAM;
  const std::uint16_t length = static_cast<std::uint16_t>(dw_count * 4u);
  FJELK_AQ_DESC desc = new_desc(kAltWriteIndirect);
  set_buffer_flags(&desc, length, true, false);
  // 128 words are 512 bytes, the same limit as in set_buffer_flags.
  if (dw_count > 128) desc.flags |= FJELK_AQ_FLAG_LB;
  fjelk_desc_put32(&desc, 16, addr);
  fjelk_desc_put32(&desc, 20, dw_count);
  return send(hw, &desc, buffer, length, nullptr);
}

FJELK_STATUS fjelk_aq_alternate_read(FJELK_HW* hw, std::uint32_t reg_addr0,
                                     std::uint32_t* reg_val0, std::uint32_t reg_addr1,
                                     std::uint32_t* reg_val1) {
  // The first output is required and the second is optional, although reg_addr1 is sent in either
  // case. Neither is written on failure.
  if (reg_val0 == nullptr) return FJELK_ERR_PARAM;
  FJELK_AQ_DESC desc = new_desc(kAltRead);
  fjelk_desc_put32(&desc, 16, reg_addr0);
  fjelk_desc_put32(&desc, 24, reg_addr1);
  const FJELK_STATUS status = direct(hw, &desc, nullptr);
  if (status == FJELK_SUCCESS) {
    *reg_val0 = fjelk_desc_get32(&desc, 20);
    set_if(reg_val1, fjelk_desc_get32(&desc, 28));
  }
  return status;
}

FJELK_STATUS fjelk_aq_alternate_read_indirect(FJELK_HW* hw, std::uint32_t addr,
                                              std::uint32_t dw_count, void* buffer) {
  if (buffer == nullptr || dw_count * 4u > 0xFFFF) return FJELK_ERR_PARAM;
  const std::uint16_t length = static_cast<std::uint16_t>(dw_count * 4u);
  FJELK_AQ_DESC desc = new_desc(kAltReadIndirect);
  set_buffer_flags(&desc, length, true, false);
  if (dw_count > 128) desc.flags |= FJELK_AQ_FLAG_LB;
  fjelk_desc_put32(&desc, 16, addr);
  fjelk_desc_put32(&desc, 20, dw_count);
  return send(hw, &desc, buffer, length, nullptr);
}

// Ends a series of alternate RAM writes. Bit 0x2 of the reply says whether a reset is needed for
// them to take effect; reset_needed is left alone on failure, so check the status first.
FJELK_STATUS fjelk_aq_alternate_write_done(FJELK_HW* hw, std::uint8_t bios_mode,
                                           bool* reset_needed) {
  if (reset_needed == nullptr) return FJELK_ERR_PARAM;
  FJELK_AQ_DESC desc = new_desc(kAltWriteDone);
  fjelk_desc_put16(&desc, 16, bios_mode);
  const FJELK_STATUS status = direct(hw, &desc, nullptr);
  if (status == FJELK_SUCCESS) *reset_needed = (fjelk_desc_get8(&desc, 16) & 0x2) != 0;
  return status;
}

FJELK_STATUS fjelk_aq_alternate_set_mode(FJELK_HW* hw, std::uint8_t mode) {
  FJELK_AQ_DESC desc = new_desc(kAltSetMode);
  fjelk_desc_put16(&desc, 16, mode);
  return direct(hw, &desc, nullptr);
}

FJELK_STATUS fjelk_aq_alternate_clear(FJELK_HW* hw) {
  FJELK_AQ_DESC desc = new_desc(kAltClear);
  return direct(hw, &desc, nullptr);
}

FJELK_STATUS fjelk_aq_get_lldp_mib(FJELK_HW* hw, std::uint8_t bridge_type, std::uint8_t mib_type,
                                   void* buffer, std::uint16_t buffer_size,
                                   std::uint16_t* local_len, std::uint16_t* remote_len,
                                   FJELK_CD details) {
  if (buffer_size == 0 || buffer == nullptr) return FJELK_ERR_PARAM;
  FJELK_AQ_DESC desc = new_desc(kLldpGetMib);
  // The MIB type takes bits 0 and 1 and the bridge type bits 2 and 3: type 1 with bridge 2 gives
  // 0x9. The other LLDP calls below use the same position for the bridge type.
  fjelk_desc_put8(&desc, 16, static_cast<std::uint8_t>((mib_type & 3) | ((bridge_type & 3) << 2)));
  set_buffer_flags(&desc, buffer_size, false);
  const FJELK_STATUS status = send(hw, &desc, buffer, buffer_size, details);
  if (status == FJELK_SUCCESS) {
    // Two lengths come back because one buffer can hold the local and the remote part of the MIB.
    set_if(local_len, fjelk_desc_get16(&desc, 18));
    set_if(remote_len, fjelk_desc_get16(&desc, 20));
  }
  return status;
}

FJELK_STATUS fjelk_aq_cfg_lldp_mib_change_event(FJELK_HW* hw, bool enable_update,
                                                FJELK_CD details) {
  FJELK_AQ_DESC desc = new_desc(kLldpMibChangeEvent);
  // The bit is inverted: it disables the events, so enabling them means sending a zero byte.
  if (!enable_update) fjelk_desc_put8(&desc, 16, 0x1);
  return direct(hw, &desc, details);
}

FJELK_STATUS fjelk_aq_add_lldp_tlv(FJELK_HW* hw, std::uint8_t bridge_type, void* buffer,
                                   std::uint16_t buffer_size, std::uint16_t tlv_len,
                                   std::uint16_t* mib_len, FJELK_CD details) {
  if (buffer_size == 0 || buffer == nullptr || tlv_len == 0) return FJELK_ERR_PARAM;
  FJELK_AQ_DESC desc = new_desc(kLldpAddTlv);
  fjelk_desc_put8(&desc, 16, static_cast<std::uint8_t>((bridge_type & 3) << 2));
  fjelk_desc_put16(&desc, 18, tlv_len);
  set_buffer_flags(&desc, buffer_size, true);
  const FJELK_STATUS status = send(hw, &desc, buffer, buffer_size, details);
  // The firmware returns the new MIB length in datalen, replacing the buffer size that was sent.
  // The same applies to the update and delete calls.
  if (status == FJELK_SUCCESS) set_if(mib_len, desc.datalen);
  return status;
}

FJELK_STATUS fjelk_aq_update_lldp_tlv(FJELK_HW* hw, std::uint8_t bridge_type, void* buffer,
                                      std::uint16_t buffer_size, std::uint16_t old_len,
                                      std::uint16_t new_len, std::uint16_t offset,
                                      std::uint16_t* mib_len, FJELK_CD details) {
  // Besides the buffer, both lengths and the offset must be non-zero. An offset of 0 would point
  // at the start of the MIB and is not taken as a TLV position.
  if (buffer_size == 0 || buffer == nullptr || offset == 0 || old_len == 0 || new_len == 0) {
    return FJELK_ERR_PARAM;
  }
  FJELK_AQ_DESC desc = new_desc(kLldpUpdateTlv);
  fjelk_desc_put8(&desc, 16, static_cast<std::uint8_t>((bridge_type & 3) << 2));
  fjelk_desc_put16(&desc, 18, old_len);
  fjelk_desc_put16(&desc, 20, offset);
  fjelk_desc_put16(&desc, 22, new_len);
  set_buffer_flags(&desc, buffer_size, true);
  const FJELK_STATUS status = send(hw, &desc, buffer, buffer_size, details);
  if (status == FJELK_SUCCESS) set_if(mib_len, desc.datalen);
  return status;
}

FJELK_STATUS fjelk_aq_delete_lldp_tlv(FJELK_HW* hw, std::uint8_t bridge_type, void* buffer,
                                      std::uint16_t buffer_size, std::uint16_t tlv_len,
                                      std::uint16_t* mib_len, FJELK_CD details) {
  if (buffer_size == 0 || buffer == nullptr) return FJELK_ERR_PARAM;
  FJELK_AQ_DESC desc = new_desc(kLldpDeleteTlv);
  fjelk_desc_put8(&desc, 16, static_cast<std::uint8_t>((bridge_type & 3) << 2));
  fjelk_desc_put16(&desc, 18, tlv_len);
  set_buffer_flags(&desc, buffer_size, true);
  const FJELK_STATUS status = send(hw, &desc, buffer, buffer_size, details);
  if (status == FJELK_SUCCESS) set_if(mib_len, desc.datalen);
  return status;
}

FJELK_STATUS fjelk_aq_stop_lldp(FJELK_HW* hw, bool shutdown_agent, bool persist,
                                FJELK_CD details) {
  FJELK_AQ_DESC desc = new_desc(kLldpStop);
  // 0x1 shuts the agent down and 0 merely stops it; a persistent shutdown is 0x1 | 0x2 = 0x3.
  std::uint8_t command = shutdown_agent ? 0x1 : 0;
  if (persist) {
    // If the firmware can't make the change persistent, the agent is still stopped for now and
    // just a message tells the difference. The returned status doesn't show it, so check the flag
    // when persistence matters.
    if (hw->flags & FJELK_HW_FLAG_FW_LLDP_PERSISTENT) {
      command |= 0x2;
    } else {
      fjelk_debug(hw, FJELK_DEBUG_MESSAGES,
                  "Persistent Stop LLDP not supported by current FW version.\n");
    }
  }
  fjelk_desc_put8(&desc, 16, command);
  return direct(hw, &desc, details);
}

FJELK_STATUS fjelk_aq_start_lldp(FJELK_HW* hw, bool persist, FJELK_CD details) {
  FJELK_AQ_DESC desc = new_desc(kLldpStart);
  // The start bit is always sent, and persistence is added on the same terms as in
  // fjelk_aq_stop_lldp.
  std::uint8_t command = 0x1;
  if (persist) {
    if (hw->flags & FJELK_HW_FLAG_FW_LLDP_PERSISTENT) {
      command |= 0x2;
    } else {
      fjelk_debug(hw, FJELK_DEBUG_MESSAGES,
                  "Persistent Start LLDP not supported by current FW version.\n");
    }
  }
  fjelk_desc_put8(&desc, 16, command);
  return direct(hw, &desc, details);
}

FJELK_STATUS fjelk_aq_get_cee_dcb_config(FJELK_HW* hw, void* buffer, std::uint16_t buffer_size,
                                         FJELK_CD details) {
  if (buffer_size == 0 || buffer == nullptr) return FJELK_ERR_PARAM;
  FJELK_AQ_DESC desc = new_desc(kGetCeeDcbConfig);
  set_buffer_flags(&desc, buffer_size, false, false);
  return send(hw, &desc, buffer, buffer_size, details);
}

// Hands a complete local MIB to the firmware. Its length is sent twice, as a parameter at byte 18
// and as the buffer length in datalen.
FJELK_STATUS fjelk_aq_set_lldp_mib(FJELK_HW* hw, std::uint8_t mib_type, void* buffer,
                                   std::uint16_t buffer_size, FJELK_CD details) {
  if (buffer_size == 0 || buffer == nullptr) return FJELK_ERR_PARAM;
  FJELK_AQ_DESC desc = new_desc(kLldpSetLocalMib);
  fjelk_desc_put8(&desc, 16, mib_type);
  fjelk_desc_put16(&desc, 18, buffer_size);
  set_buffer_flags(&desc, buffer_size, true);
  return send(hw, &desc, buffer, buffer_size, details);
}

FJELK_STATUS fjelk_aq_start_stop_dcbx(FJELK_HW* hw, bool start_agent, FJELK_CD details) {
  FJELK_AQ_DESC desc = new_desc(kLldpStopStartDcbx);
  if (start_agent) fjelk_desc_put8(&desc, 16, 1);
  return direct(hw, &desc, details);
}

FJELK_STATUS fjelk_aq_restore_lldp(FJELK_HW* hw, std::uint8_t* setting, bool restore,
                                   FJELK_CD details) {
  // Unlike stop and start, there is no lesser form of this command to fall back on, so without
  // firmware support it is refused before sending.
  if ((hw->flags & FJELK_HW_FLAG_FW_LLDP_PERSISTENT) == 0) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "Restore LLDP not supported by current FW version.\n");
    return FJELK_ERR_DEVICE_NOT_SUPPORTED;
  }
  FJELK_AQ_DESC desc = new_desc(kLldpRestore);
  // With restore false the command just queries, and setting then receives the current state in
  // bit 0.
  if (restore) fjelk_desc_put8(&desc, 16, 1);
  const FJELK_STATUS status = direct(hw, &desc, details);
  if (status == FJELK_SUCCESS) set_if(setting, static_cast<std::uint8_t>(fjelk_desc_get8(&desc, 16) & 1));
  return status;
}

// Registers a UDP port as a tunnel of the given protocol. Keep filter_index:
// fjelk_aq_del_udp_tunnel removes a tunnel by that index, which it sends in the same byte 18, and
// not by its port.
FJELK_STATUS fjelk_aq_add_udp_tunnel(FJELK_HW* hw, std::uint16_t udp_port,
                                     std::uint8_t protocol_index, std::uint8_t* filter_index,
                                     FJELK_CD details) {
  FJELK_AQ_DESC desc = new_desc(kAddUdpTunnel);
  fjelk_desc_put16(&desc, 16, udp_port);
  fjelk_desc_put8(&desc, 21, protocol_index);
  const FJELK_STATUS status = direct(hw, &desc, details);
  if (status == FJELK_SUCCESS) set_if(filter_index, fjelk_desc_get8(&desc, 18));
  return status;
}

FJELK_STATUS fjelk_aq_del_udp_tunnel(FJELK_HW* hw, std::uint8_t index, FJELK_CD details) {
  FJELK_AQ_DESC desc = new_desc(kDelUdpTunnel);
  fjelk_desc_put8(&desc, 18, index);
  return direct(hw, &desc, details);
}

// Key transfer in either direction; key must hold 52 bytes. The VSI number is cut to 10 bits and
// bit 15 marks it valid, so VSI 5 is sent as 0x8005.
FJELK_STATUS fjelk_aq_get_set_rss_key(FJELK_HW* hw, std::uint16_t vsi_id, void* key, bool set) {
  if (key == nullptr) return FJELK_ERR_PARAM;
  FJELK_AQ_DESC desc = new_desc(set ? kSetRssKey : kGetRssKey);
  set_buffer_flags(&desc, 52, true);
  fjelk_desc_put16(&desc, 16, static_cast<std::uint16_t>((vsi_id & 0x3FF) | 0x8000));
  return send(hw, &desc, key, 52, nullptr);
}

FJELK_STATUS fjelk_aq_get_rss_key(FJELK_HW* hw, std::uint16_t vsi_id, void* key) {
  return fjelk_aq_get_set_rss_key(hw, vsi_id, key, false);
}

FJELK_STATUS fjelk_aq_set_rss_key(FJELK_HW* hw, std::uint16_t vsi_id, void* key) {
  return fjelk_aq_get_set_rss_key(hw, vsi_id, key, true);
}

// Same scheme as for the key, but the table's size varies and is given by the caller. pf_lut
// chooses the table of the whole function instead of the one belonging to the VSI. Tables above
// 512 bytes get the large-buffer flag from set_buffer_flags.
FJELK_STATUS fjelk_aq_get_set_rss_lut(FJELK_HW* hw, std::uint16_t vsi_id, bool pf_lut,
                                      std::uint8_t* lut, std::uint16_t lut_size, bool set) {
  if (lut == nullptr) return FJELK_ERR_PARAM;
  FJELK_AQ_DESC desc = new_desc(set ? kSetRssLut : kGetRssLut);
  set_buffer_flags(&desc, lut_size, true);
  fjelk_desc_put16(&desc, 16, static_cast<std::uint16_t>((vsi_id & 0x3FF) | 0x8000));
  if (pf_lut) fjelk_desc_put16(&desc, 18, 1);
  return send(hw, &desc, lut, lut_size, nullptr);
}

FJELK_STATUS fjelk_aq_get_rss_lut(FJELK_HW* hw, std::uint16_t vsi_id, bool pf_lut,
                                  std::uint8_t* lut, std::uint16_t lut_size) {
  return fjelk_aq_get_set_rss_lut(hw, vsi_id, pf_lut, lut, lut_size, false);
}

FJELK_STATUS fjelk_aq_set_rss_lut(FJELK_HW* hw, std::uint16_t vsi_id, bool pf_lut,
                                  std::uint8_t* lut, std::uint16_t lut_size) {
  return fjelk_aq_get_set_rss_lut(hw, vsi_id, pf_lut, lut, lut_size, true);
}

// Reads a device register through the firmware. The 64-bit result comes in two words with the
// upper one first: 0x1 at byte 24 and 0x2 at byte 28 make 0x100000002.
// fjelk_parse_discover_capabilities uses this to count ports.
FJELK_STATUS fjelk_aq_debug_read_register(FJELK_HW* hw, std::uint32_t reg_addr,
                                          std::uint64_t* reg_val, FJELK_CD details) {
  if (reg_val == nullptr) return FJELK_ERR_PARAM;
  FJELK_AQ_DESC desc = new_desc(kDebugReadRegister);
  fjelk_desc_put32(&desc, 20, reg_addr);
  const FJELK_STATUS status = direct(hw, &desc, details);
  if (status == FJELK_SUCCESS) {
    *reg_val = (static_cast<std::uint64_t>(fjelk_desc_get32(&desc, 24)) << 32) |
               fjelk_desc_get32(&desc, 28);
  }
  return status;
}

FJELK_STATUS fjelk_aq_debug_write_register(FJELK_HW* hw, std::uint32_t reg_addr,
                                           std::uint64_t reg_val, FJELK_CD details) {
  FJELK_AQ_DESC desc = new_desc(kDebugWriteRegister);
  fjelk_desc_put32(&desc, 20, reg_addr);
  fjelk_desc_put32(&desc, 24, static_cast<std::uint32_t>(reg_val >> 32));
  fjelk_desc_put32(&desc, 28, static_cast<std::uint32_t>(reg_val));
  return direct(hw, &desc, details);
}

// Changes a register in the firmware with one command, so no separate read and write are needed on
// this side. Both masks are passed on as given, and result takes the value from byte 20 of the
// reply.
FJELK_STATUS fjelk_aq_debug_modify_register(FJELK_HW* hw, std::uint32_t reg_addr,
                                            std::uint32_t mask1, std::uint32_t mask2,
                                            std::uint32_t* result, FJELK_CD details) {
  FJELK_AQ_DESC desc = new_desc(kDebugModifyRegister);
  fjelk_desc_put32(&desc, 16, reg_addr);
  fjelk_desc_put32(&desc, 24, mask1);
  fjelk_desc_put32(&desc, 28, mask2);
  const FJELK_STATUS status = direct(hw, &desc, details);
  if (status == FJELK_SUCCESS) set_if(result, fjelk_desc_get32(&desc, 20));
  return status;
}

// ---- operations built on the commands and on registers ----

FJELK_STATUS fjelk_validate_mac_addr(const std::uint8_t* mac_addr) {
  fjelk_debug_entering("fjelk_validate_mac_addr");
  // The low bit of the first byte marks multicast, which also covers the broadcast address. The
  // loop then rejects the all-zero address: one non-zero byte is enough to accept.
  if (mac_addr[0] & 0x1) return FJELK_ERR_INVALID_MAC_ADDR;
  for (unsigned i = 0; i < 6; ++i) {
    if (mac_addr[i] != 0) return FJELK_SUCCESS;
  }
  return FJELK_ERR_INVALID_MAC_ADDR;
}

// True when the send queue's enable bit is set in the device. asq.len is a register offset, not a
// length; while it is 0 the offsets haven't been set up by fjelk_adminq_init_regs, and the
// register must not be read.
bool fjelk_check_asq_alive(FJELK_HW* hw) {
  if (hw->aq.asq.len == 0) return false;
  return (fjelk_rd32(hw, hw->aq.asq.len) & FJELK_AQ_LEN_ENABLE) != 0;
}

namespace {

constexpr std::uint32_t kGpioCtl = 0x88100;
constexpr std::uint32_t kLedFirstPin = 22;
constexpr std::uint32_t kLedLastPin = 29;

// Pins in one of these modes are passed over by led_pick, so fjelk_led_get and fjelk_led_set don't
// act on them.
bool led_mode_skipped(std::uint32_t mode) {
  return mode == 10 || mode == 12 || mode == 13 || mode == 14;
}

// The first owned LED pin whose mode is not skipped; 0 when there is none.
std::uint32_t led_pick(FJELK_HW* hw, std::uint32_t* value) {
  for (std::uint32_t pin = kLedFirstPin; pin <= kLedLastPin; ++pin) {
    const std::uint32_t reg = fjelk_led_is_mine(hw, pin);
    if (reg == 0) continue;
    if (led_mode_skipped((reg >> 12) & 0x1F)) continue;
    *value = reg;
    return pin;
  }
  return 0;
}

// First of three consecutive PHY registers, 0xC430 to 0xC432, which the LED functions search for
// the one in use.
constexpr std::uint16_t kPhyLedProv = 0xC430;
constexpr std::uint8_t kPhyLedDevice = 30;

}  // namespace

// Returns the pin's control register if this function may drive it, or 0 if not, so the result
// serves both as a yes or no and as the current setting.
std::uint32_t fjelk_led_is_mine(FJELK_HW* hw, std::uint32_t idx) {
  // The PHY LED device skips the capability check; others need the pin in func_caps.led, which is
  // empty until capabilities were discovered. The range test comes first and keeps the array index
  // valid.
  if (hw->device_id != FJELK_DEVICE_ID_PHY_LED &&
      (idx >= FJELK_HW_CAP_MAX_GPIO || !hw->func_caps.led[idx])) {
    return 0;
  }
  const std::uint32_t reg = fjelk_rd32(hw, kGpioCtl + 4 * idx);
  // The low two bits name the port that owns the pin, and bit 3 set means that there is no such
  // owner. On port 1 a register ending in 0x1 is accepted, while 0x9 and 0x2 are refused.
  if ((reg & 0x8) != 0 || (reg & 0x3) != hw->port) return 0;
  return reg;
}

// The mode is in bits 12 to 16. A result of 0 is ambiguous: it can be mode 0 or no usable pin.
std::uint32_t fjelk_led_get(FJELK_HW* hw) {
  std::uint32_t reg = 0;
  if (led_pick(hw, &reg) == 0) return 0;
  return (reg >> 12) & 0x1F;
}

void fjelk_led_set(FJELK_HW* hw, std::uint32_t mode, bool blink) {
  // The mode field has five bits, so 31 is the largest value that doesn't spill into its
  // neighbours.
  if (mode >= 32) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "%s: invalid mode passed in %X\n", "fjelk_led_set", mode);
    return;
  }
  std::uint32_t reg = 0;
  const std::uint32_t pin = led_pick(hw, &reg);
  if (pin == 0) return;
  // On this device bits 7 to 9 need rewriting too: they are cleared, and bit 7 is set again for
  // modes below 16.
  if (hw->device_id == FJELK_DEVICE_ID_PHY_LED) {
    reg &= ~0x380u;
    if ((mode & 0x10) == 0) reg |= 0x80;
  }
  // The rest of the register is kept as led_pick read it. Mode 5 puts 0x5000 into the field, and
  // the blink bit 0x800 below is independent of it.
  reg = (reg & ~0x1F000u) | (mode << 12);
  if (blink) {
    reg |= 0x800;
  } else {
    reg &= ~0x800u;
  }
  fjelk_wr32(hw, kGpioCtl + 4 * pin, reg);
}

FJELK_STATUS fjelk_led_get_reg(FJELK_HW* hw, std::uint16_t led_addr, std::uint32_t* reg_val) {
  *reg_val = 0;
  // With this flag the firmware reads the PHY register and led_addr isn't used: the address is
  // always kPhyLedProv. Otherwise the register is read over MDIO at led_addr. fjelk_led_set_reg
  // makes the same choice, so the two always act on the same register.
  if (hw->flags & FJELK_HW_FLAG_AQ_PHY_ACCESS_CAPABLE) {
    return fjelk_aq_get_phy_register(hw, 1, kPhyLedDevice, true, false, 0, kPhyLedProv, reg_val,
                                     nullptr);
  }
  std::uint16_t value = 0;
  const FJELK_STATUS status = fjelk_read_phy_register_clause45(
      hw, kPhyLedDevice, led_addr, fjelk_get_phy_address(hw, hw->port), &value);
  *reg_val = value;
  return status;
}

FJELK_STATUS fjelk_led_set_reg(FJELK_HW* hw, std::uint16_t led_addr, std::uint32_t reg_val) {
  if (hw->flags & FJELK_HW_FLAG_AQ_PHY_ACCESS_CAPABLE) {
    return fjelk_aq_set_phy_register(hw, 1, kPhyLedDevice, true, false, 0, kPhyLedProv, reg_val,
                                     nullptr);
  }
  return fjelk_write_phy_register_clause45(hw, kPhyLedDevice, led_addr,
                                           fjelk_get_phy_address(hw, hw->port),
                                           static_cast<std::uint16_t>(reg_val));
}

// Finds the LED register in use. Through the firmware just one register is read and led_addr is
// not written, so the caller should set it beforehand.
FJELK_STATUS fjelk_led_get_phy(FJELK_HW* hw, std::uint16_t* led_addr, std::uint16_t* val) {
  if (hw->flags & FJELK_HW_FLAG_AQ_PHY_ACCESS_CAPABLE) {
    std::uint32_t value = 0;
    const FJELK_STATUS status = fjelk_aq_get_phy_register(hw, 1, kPhyLedDevice, true, false, 0,
                                                          kPhyLedProv, &value, nullptr);
    *val = static_cast<std::uint16_t>(value);
    return status;
  }
  const std::uint8_t phy_addr = fjelk_get_phy_address(hw, hw->port);
  // Stops at the first register with one of the bits 4 to 7 set and reports its address. If none
  // has, val holds the last one read, led_addr stays as it was and the result is still success.
  for (std::uint16_t reg = kPhyLedProv; reg <= kPhyLedProv + 2; ++reg) {
    std::uint16_t value = 0;
    const FJELK_STATUS status =
        fjelk_read_phy_register_clause45(hw, kPhyLedDevice, reg, phy_addr, &value);
    if (status != FJELK_SUCCESS) return status;
    *val = value;
    if (value & 0xF0) {
      *led_addr = reg;
      break;
    }
  }
  return FJELK_SUCCESS;
}

// Turns the LED on or off by hand. The usual course is to get the original value with
// fjelk_led_get_phy, call this repeatedly, and finish with a call whose mode carries that value
// and bit 31.
FJELK_STATUS fjelk_led_set_phy(FJELK_HW* hw, bool on, std::uint16_t led_addr,
                               std::uint32_t mode) {
  std::uint32_t kept = 0;
  FJELK_STATUS status = fjelk_led_get_reg(hw, led_addr, &kept);
  if (status != FJELK_SUCCESS) return status;
  // Any of the bits 4 to 7 means that the hardware drives the LED, so the register is cleared
  // before manual control takes over. kept holds the value for the error path below.
  if (kept & 0xF0) {
    status = fjelk_led_set_reg(hw, led_addr, 0);
    if (status != FJELK_SUCCESS) return status;
  }
  std::uint32_t value = 0;
  status = fjelk_led_get_reg(hw, led_addr, &value);
  if (status == FJELK_SUCCESS) status = fjelk_led_set_reg(hw, led_addr, on ? 0x0100 : 0);
  // If the read or the write failed, the earlier value is put back. The status returned is then
  // that of putting it back, not the first error.
  if (status != FJELK_SUCCESS) return fjelk_led_set_reg(hw, led_addr, kept);
  // Bit 31 asks for the original setting to be restored from the low half: mode 0x80000021 writes
  // 0x0021 after the on or off write.
  if (mode & 0x80000000u) status = fjelk_led_set_reg(hw, led_addr, mode & 0xFFFF);
  return status;
}

// Blinks the port's LED for identification and then restores its register. time is in seconds and
// interval in milliseconds, and the call blocks for the whole duration.
FJELK_STATUS fjelk_blink_phy_led(FJELK_HW* hw, std::uint32_t time, std::uint32_t interval) {
  const std::uint32_t port = fjelk_rd32(hw, 0x1C0480) & 0x3;
  const std::uint8_t phy_addr = fjelk_get_phy_address(hw, port);
  std::uint16_t reg = kPhyLedProv;
  std::uint16_t kept = 0;
  FJELK_STATUS status;
  for (; reg <= kPhyLedProv + 2; ++reg) {
    status = fjelk_read_phy_register_clause45(hw, kPhyLedDevice, reg, phy_addr, &kept);
    if (status != FJELK_SUCCESS) return status;
    // The register with the active setting is chosen, its value is remembered in kept, and it is
    // cleared so that the blinking isn't overridden by the hardware.
    if (kept & 0xF0) {
      status = fjelk_write_phy_register_clause45(hw, kPhyLedDevice, reg, phy_addr, 0);
      if (status != FJELK_SUCCESS) return status;
      break;
    }
  }
  if (time > 0 && interval > 0) {
    // One toggle per interval: time 5 with interval 500 gives 10 passes. The count is 64 bits wide
    // because time * 1000 can exceed 32 bits. If either argument is 0 the loop is skipped, as an
    // interval of 0 would never advance it.
    for (std::uint64_t elapsed = 0; elapsed < static_cast<std::uint64_t>(time) * 1000;
         elapsed += interval) {
      std::uint16_t value = 0;
      if (fjelk_read_phy_register_clause45(hw, kPhyLedDevice, reg, phy_addr, &value) !=
          FJELK_SUCCESS) {
        // An error leaves the loop instead of the function, so the original value is still written
        // back at the end.
        break;
      }
      if (fjelk_write_phy_register_clause45(hw, kPhyLedDevice, reg, phy_addr,
                                            (value & 0x0100) ? 0 : 0x0100) != FJELK_SUCCESS) {
        break;
      }
      fjelk_msec_delay(interval);
    }
  }
  return fjelk_write_phy_register_clause45(hw, kPhyLedDevice, reg, phy_addr, kept);
}

// Reports whether receive and transmit are in low power idle. Both outputs are zeroed first, so
// they read as inactive when the PHY can't be asked.
FJELK_STATUS fjelk_get_phy_lpi_status(FJELK_HW* hw, FJELK_PORT_STATS* stats) {
  stats->rx_lpi_status = 0;
  stats->tx_lpi_status = 0;
  // At these two link speeds this device's state is read from PHY register 1 on device 3, bits 8
  // and 9. In the remaining cases the MAC register below has it in bits 30 and 31.
  if (hw->device_id == FJELK_DEVICE_ID_PHY_LED &&
      (hw->link_info.link_speed == 0x01 || hw->link_info.link_speed == 0x80)) {
    std::uint32_t value = 0;
    const FJELK_STATUS status =
        fjelk_aq_get_phy_register(hw, 1, 3, true, false, 0, 1, &value, nullptr);
    if (status != FJELK_SUCCESS) return status;
    stats->rx_lpi_status = (value >> 8) & 1;
    stats->tx_lpi_status = (value >> 9) & 1;
    return FJELK_SUCCESS;
  }
  const std::uint32_t value = fjelk_rd32(hw, 0x1E4320);
  stats->rx_lpi_status = (value >> 30) & 1;
  stats->tx_lpi_status = (value >> 31) & 1;
  return FJELK_SUCCESS;
}

// Reads the low power idle counters. is_clear tells how to use them: true means that the values
// are increments to be added up, false that they are running totals; fjelk_update_lpi_counters
// handles both.
FJELK_STATUS fjelk_get_lpi_counters(FJELK_HW* hw, std::uint32_t* tx_counter,
                                    std::uint32_t* rx_counter, bool* is_clear) {
  if (hw->device_id != FJELK_DEVICE_ID_PHY_LED || hw->link_info.link_speed == 0x04) {
    *is_clear = true;
    *tx_counter = fjelk_rd32(hw, 0x1E43C0);
    *rx_counter = fjelk_rd32(hw, 0x1E43A0);
    return FJELK_SUCCESS;
  }
  *is_clear = false;
  std::uint32_t command_status = 0;
  const FJELK_STATUS status =
      fjelk_aq_run_phy_activity(hw, 0x10, 0x801B, &command_status, tx_counter, rx_counter, nullptr);
  // The activity has its own result code besides the queue status, and 4 is the one accepted. If
  // the command itself failed, command_status is still 0, so that also ends in this error.
  return command_status == 4 ? status : FJELK_ERR_ADMIN_QUEUE_ERROR;
}

// Turns the raw counters into totals since the driver started. The offsets and totals belong to
// the caller and must be kept between calls; pass offset_loaded as false the first time and true
// afterwards.
FJELK_STATUS fjelk_update_lpi_counters(FJELK_HW* hw, bool offset_loaded, std::uint64_t* tx_offset,
                                       std::uint64_t* tx_total, std::uint64_t* rx_offset,
                                       std::uint64_t* rx_total) {
  std::uint32_t tx = 0;
  std::uint32_t rx = 0;
  bool is_clear = false;
  const FJELK_STATUS status = fjelk_get_lpi_counters(hw, &tx, &rx, &is_clear);
  if (status != FJELK_SUCCESS) return status;
  // Increments are simply added, and the offsets play no part.
  if (is_clear) {
    *tx_total += tx;
    *rx_total += rx;
    return FJELK_SUCCESS;
  }
  // The first reading of a running counter becomes the base, so that call yields totals of 0.
  if (!offset_loaded) {
    *tx_offset = tx;
    *rx_offset = rx;
  }
  *tx_total = (tx - *tx_offset) & 0xFFFFFFFFu;
  *rx_total = (rx - *rx_offset) & 0xFFFFFFFFu;
  return FJELK_SUCCESS;
}

// Applies hw->fc.requested_mode to the PHY and refreshes the link state. aq_failures collects
// which steps failed: 0x1 for reading the abilities, 0x2 for writing the configuration, 0x4 for
// refreshing the link. Check it as well as the status, because the status of a failed write is
// replaced by that of the refresh.
FJELK_STATUS fjelk_set_fc(FJELK_HW* hw, std::uint8_t* aq_failures, bool atomic_restart) {
  *aq_failures = 0;
  // The pause bits are the reverse of the mode numbers: mode 1 gives 0x02 and mode 2 gives 0x01.
  // Unknown modes fall to 0, which turns pause off.
  std::uint8_t pause = 0;
  switch (hw->fc.requested_mode) {
    case 1: pause = 0x02; break;
    case 2: pause = 0x01; break;
    case 3: pause = 0x03; break;
    default: break;
  }
  FJELK_PHY_ABILITIES abilities = {};
  FJELK_STATUS status = fjelk_aq_get_phy_capabilities(hw, false, false, &abilities, nullptr);
  if (status != FJELK_SUCCESS) {
    *aq_failures |= 0x1;
    return status;
  }
  const std::uint8_t* b = abilities.raw;
  FJELK_PHY_CONFIG config = {};
  config.abilities = static_cast<std::uint8_t>((b[5] & ~0x03) | pause);
  // The PHY is configured just when the pause bits really change. With b[5] at 0x0B and both
  // directions requested the result is 0x0B again, and the link isn't disturbed.
  if (config.abilities != b[5]) {
    if (atomic_restart) config.abilities |= 0x20;
    if (hw->mac_type == FJELK_MAC_DERVOSK && hw->aq.fw_maj_ver >= 6) config.abilities &= ~0x10;
    // The command replaces the full configuration, so the other settings are copied from the
    // abilities just read. Leaving one out would reset it to zero.
    config.phy_type = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    config.phy_type_ext = b[13];
    config.link_speed = b[4];
    config.eee_capability = static_cast<std::uint16_t>(b[6] | (b[7] << 8));
    config.eeer = b[8] | (b[9] << 8) | (b[10] << 16) | (static_cast<std::uint32_t>(b[11]) << 24);
    config.low_power_ctrl = b[12];
    config.fec_config = b[14] & 0x1F;
    status = fjelk_aq_set_phy_config(hw, &config, nullptr);
    if (status != FJELK_SUCCESS) *aq_failures |= 0x2;
  }
  status = fjelk_update_link_info(hw);
  if (status != FJELK_SUCCESS) {
    // The link may still be settling after the new configuration, so one more attempt follows
    // after a second.
    fjelk_msec_delay(1000);
    status = fjelk_update_link_info(hw);
  }
  if (status != FJELK_SUCCESS) *aq_failures |= 0x4;
  return status;
}

// ---- initialisation, reset and capabilities ----

namespace {

constexpr std::uint32_t kPortNumber = 0x1C0480;
constexpr std::uint32_t kFunctionTypeReg = 0xBE4A8;
constexpr std::uint32_t kRequesterId = 0x9C000;
constexpr std::uint32_t kGlobalResetControl = 0xB8180;
constexpr std::uint32_t kGlobalResetStatus = 0xB8188;
constexpr std::uint32_t kFirmwareLoadStatus = 0xB6008;
constexpr std::uint32_t kPfControl = 0x92400;
constexpr std::uint32_t kResetTrigger = 0xB8190;

// Each pass removes the lowest set bit, so the loop runs once per set bit: 0b1011 becomes 0b1010,
// then 0b1000, then 0, giving 3.
std::uint32_t count_bits(std::uint32_t value) {
  std::uint32_t count = 0;
  for (; value != 0; value &= value - 1) ++count;
  return count;
}

// Lets the operating system layer write the register if it supplied a function for that, and
// writes directly otherwise. The result of the hook is dropped, so a caller can't see a failed
// write.
void write_via_aq(FJELK_HW* hw, std::uint32_t reg, std::uint32_t value) {
  const FJELK_OS_SERVICES& os = fjelk_get_os_services();
  if (os.write_register_via_aq != nullptr) {
    (void)os.write_register_via_aq(hw->back, reg, value);
  } else {
    fjelk_wr32(hw, reg, value);
  }
}

}  // namespace

// Chooses the MAC type from the vendor and device ids, which must already be in hw. A device of
// the right vendor in none of the four groups becomes the generic type and still counts as
// success; another vendor leaves mac_type unchanged and returns an error.
FJELK_STATUS fjelk_set_mac_type(FJELK_HW* hw) {
  fjelk_debug_entering("fjelk_set_mac_type");
  FJELK_STATUS status = FJELK_SUCCESS;
  if (hw->vendor_id == OXA_MAKER_VENDOR_ID) {
    const std::uint16_t id = hw->device_id;
    if (FjelkDeviceInGroup(FJELK_DEVICES_DERVOSK_PF, id)) {
      hw->mac_type = FJELK_MAC_DERVOSK;
    } else if (FjelkDeviceInGroup(FJELK_DEVICES_DERVOSK_VF, id)) {
      hw->mac_type = FJELK_MAC_DERVOSK_VF;
    } else if (FjelkDeviceInGroup(FJELK_DEVICES_ROSKIM_PF, id)) {
      hw->mac_type = FJELK_MAC_ROSKIM;
    } else if (FjelkDeviceInGroup(FJELK_DEVICES_ROSKIM_VF, id)) {
      hw->mac_type = FJELK_MAC_ROSKIM_VF;
    } else {
      hw->mac_type = FJELK_MAC_GENERIC;
    }
  } else {
    status = FJELK_ERR_DEVICE_NOT_SUPPORTED;
  }
  fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "%s: fjelk_set_mac_type found mac: %d, returns: %d\n",
              "fjelk_set_mac_type", hw->mac_type, status);
  return status;
}

// First step in bringing up a physical function: it fixes the MAC type, port and function number
// that the rest of the code reads from hw, then prepares the NVM. Virtual functions and the
// generic type are turned away.
FJELK_STATUS fjelk_init_shared_code(FJELK_HW* hw) {
  fjelk_debug_entering("fjelk_init_shared_code");
  (void)fjelk_set_mac_type(hw);
  if (hw->mac_type != FJELK_MAC_DERVOSK && hw->mac_type != FJELK_MAC_ROSKIM) {
    return FJELK_ERR_DEVICE_NOT_SUPPORTED;
  }
  // Makes the first link query go to the firmware instead of using the empty cached state.
  hw->get_link_info = true;
  hw->port = static_cast<std::uint8_t>(fjelk_rd32(hw, kPortNumber) & 0x3);
  const std::uint32_t requester = fjelk_rd32(hw, kRequesterId);
  // With bit 0x10 set in the function type register, all eight bits form the function number;
  // otherwise just the low three do. A requester value of 0x1B gives function 27 in the first case
  // and 3 in the second.
  hw->pf_id = (fjelk_rd32(hw, kFunctionTypeReg) & 0x10) ? static_cast<std::uint8_t>(requester)
                                                          : static_cast<std::uint8_t>(requester & 0x7);
  if (FjelkDeviceInGroup(FJELK_DEVICES_SLOW_PLATFORM, hw->device_id)) hw->slow_platform = 1;
  return fjelk_init_nvm(hw);
}

// Waits for a global reset to end, with 100 ms between reads: a limit of 160 means up to 16
// seconds. A limit of 0 reads nothing and reports failure.
FJELK_STATUS fjelk_poll_globr(FJELK_HW* hw, std::uint32_t retry_limit) {
  std::uint32_t status = 0;
  for (std::uint32_t i = 0; i < retry_limit; ++i) {
    status = fjelk_rd32(hw, kGlobalResetStatus);
    if ((status & 0x3) == 0) return FJELK_SUCCESS;
    fjelk_msec_delay(100);
  }
  fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "%s: Global reset failed.\n", "fjelk_poll_globr");
  fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "%s: FJELK_GLGEN_RSTAT = 0x%x\n", "fjelk_poll_globr", status);
  return FJELK_ERR_RESET_FAILED;
}

// Resets this physical function. It first waits for any global reset in progress, then for the
// firmware to load, and requests its own reset just if there was no global one. It blocks while
// polling and may take many seconds.
FJELK_STATUS fjelk_pf_reset(FJELK_HW* hw) {
  const char* name = "fjelk_pf_reset";
  if (hw->slow_platform) {
    fjelk_wr32(hw, 0x78E8C, fjelk_rd32(hw, 0x78E8C) | 0x2);
    fjelk_wr32(hw, kGlobalResetControl, (fjelk_rd32(hw, kGlobalResetControl) & ~0x3Fu) | 8);
  }
  // The register's low six bits give the wait time, scaled to polls of 100 ms. A field of 4 makes
  // 80 polls or 8 seconds; 8 makes 160, the ceiling, which is what the slow platform sets just
  // above.
  std::uint32_t polls = 20 * (fjelk_rd32(hw, kGlobalResetControl) & 0x3F);
  if (polls > 160) polls = 160;

  std::uint32_t reset_status = 0;
  bool waited = false;
  for (std::uint32_t i = 0; i < polls; ++i) {
    reset_status = fjelk_rd32(hw, kGlobalResetStatus);
    if ((reset_status & 0x3) == 0) break;
    // Remembers that a global reset was under way. It has reset this function too, so the separate
    // function reset further down is skipped.
    waited = true;
    fjelk_msec_delay(100);
  }
  if (reset_status & 0x3) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "%s: Global reset polling failed to complete.\n", name);
    return FJELK_ERR_RESET_FAILED;
  }

  std::uint32_t load = 0;
  bool ready = false;
  for (std::uint32_t i = 0; i < 200; ++i) {
    // Two bits must both be set for the core and global modules to be ready. They are polled for
    // up to 200 * 10 ms = 2 seconds.
    load = fjelk_rd32(hw, kFirmwareLoadStatus) & 0x18;
    if (load == 0x18) {
      fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "%s: Core and Global modules ready %d\n", name, i);
      ready = true;
      break;
    }
    fjelk_msec_delay(10);
  }
  // Giving up needs both bits to be clear. If one of the two came up in time, the reset carries
  // on.
  if (!ready && load == 0) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "%s: wait for FW Reset complete timedout\n", name);
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "%s: FJELK_GLNVM_ULD = 0x%x\n", name, load);
    return FJELK_ERR_RESET_FAILED;
  }

  if (!waited) {
    // Setting the bit starts the function reset, and the hardware clears it when done. A global
    // reset can begin meanwhile, so its status is watched in the same loop.
    fjelk_wr32(hw, kPfControl, fjelk_rd32(hw, kPfControl) | 0x1);
    reset_status = 0;
    for (std::uint32_t i = 0; i < 200; ++i) {
      if ((fjelk_rd32(hw, kPfControl) & 0x1) == 0) break;
      reset_status = fjelk_rd32(hw, kGlobalResetStatus);
      if (reset_status & 0x3) break;
      if (hw->slow_platform) fjelk_msec_delay(500);
      fjelk_msec_delay(1);
    }
    if (reset_status & 0x3) {
      // A global reset that broke in supersedes the function reset, so its end is awaited with the
      // same poll limit and the function's own bit isn't checked again.
      if (fjelk_poll_globr(hw, polls) != FJELK_SUCCESS) return FJELK_ERR_RESET_FAILED;
    } else if (fjelk_rd32(hw, kPfControl) & 0x1) {
      fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "%s: PF reset polling failed to complete.\n", name);
      return FJELK_ERR_RESET_FAILED;
    }
  }
  if (hw->slow_platform) fjelk_msec_delay(2000);
  return FJELK_SUCCESS;
}

// Silences interrupts and queues that an earlier user of the device may have left running. All
// ranges come from device registers and not from func_caps, so it can run before capabilities are
// discovered. The order is interrupts first, then a stop request for each queue, a pause, and
// finally the queue registers.
void fjelk_clear_hw(FJELK_HW* hw) {
  const std::uint32_t interrupts = fjelk_rd32(hw, 0xBE494);
  // Both interrupt counts are 11-bit fields in one register, the function's from bit 2 and the
  // VFs' from bit 13.
  const std::uint32_t pf_interrupts = (interrupts >> 2) & 0x7FF;
  const std::uint32_t vf_interrupts = (interrupts >> 13) & 0x7FF;
  std::uint32_t base_queue = 0;
  std::uint32_t queues = 0;
  const std::uint32_t queue_alloc = fjelk_rd32(hw, 0x1C0400);
  // Bit 31 marks the range as valid; without it the count stays 0 and the queue loops do nothing.
  // First 64 and last 127 give 64 queues, and a last below the first gives none instead of
  // wrapping around.
  if (queue_alloc & 0x80000000u) {
    base_queue = queue_alloc & 0x7FF;
    const std::uint32_t last = (queue_alloc >> 16) & 0x7FF;
    queues = last >= base_queue ? last - base_queue + 1 : 0;
  }
  std::uint32_t vfs = 0;
  const std::uint32_t vf_alloc = fjelk_rd32(hw, 0x1C0500);
  if (vf_alloc & 0x80000000u) {
    const std::uint32_t first = vf_alloc & 0xFF;
    const std::uint32_t last = (vf_alloc >> 8) & 0xFF;
    vfs = last >= first ? last - first + 1 : 0;
  }
  fjelk_wr32(hw, 0x38800, 0);
  // The test for at least 2 matters because the subtraction is unsigned: with a count of 1 the
  // limit would wrap to a huge number.
  for (std::uint32_t i = 0; pf_interrupts >= 2 && i < pf_interrupts - 2; ++i) {
    fjelk_wr32(hw, 0x34800 + 4 * i, 0x18);
  }
  fjelk_wr32(hw, 0x38500, 0x7FF);
  for (std::uint32_t i = 0; pf_interrupts >= 2 && i < pf_interrupts - 2; ++i) {
    fjelk_wr32(hw, 0x35000 + 4 * i, 0x7FF);
  }
  for (std::uint32_t i = 0; i < vfs; ++i) fjelk_wr32(hw, 0x2A800 + 4 * i, 0x7FF);
  for (std::uint32_t i = 0; vf_interrupts >= 2 && i < vf_interrupts - 2; ++i) {
    fjelk_wr32(hw, 0x25000 + 4 * i, 0x7FF);
  }
  for (std::uint32_t i = 0; i < queues; ++i) {
    // These registers are shared by blocks of 128 queues and need the absolute number. Queue 200
    // uses the register at 0xE6504 with index 72. Bit 30 is the same disable request that
    // fjelk_pre_tx_queue_cfg makes.
    const std::uint32_t absolute = base_queue + i;
    const std::uint32_t reg = 0xE6500 + 4 * (absolute / 128);
    std::uint32_t value = fjelk_rd32(hw, reg);
    value = (value & ~0x7FFu) | (absolute % 128) | 0x40000000u;
    fjelk_wr32(hw, reg, value);
  }
  // The queues get time to react to the disable request before their registers are cleared.
  fjelk_usec_delay(400);
  for (std::uint32_t i = 0; i < queues; ++i) {
    // Here the index is relative to the function, unlike the absolute one in the loop above.
    fjelk_wr32(hw, 0x3C000 + 4 * i, 0);
    fjelk_wr32(hw, 0x100000 + 4 * i, 0);
    fjelk_wr32(hw, 0x3A000 + 4 * i, 0);
    fjelk_wr32(hw, 0x120000 + 4 * i, 0);
  }
  fjelk_usec_delay(50);
}

// Announces to the device that a transmit queue is about to be enabled or disabled, so call it
// before changing the queue itself. With base_queue 64, queue 70 is absolute queue 134: register
// 0xE6504, index 6, with bit 31 to enable or bit 30 to disable. func_caps must have been
// discovered.
void fjelk_pre_tx_queue_cfg(FJELK_HW* hw, std::uint32_t queue, bool enable) {
  const std::uint32_t absolute = hw->func_caps.base_queue + queue;
  const std::uint32_t reg = 0xE6500 + 4 * (absolute / 128);
  std::uint32_t value = fjelk_rd32(hw, reg);
  value = (value & ~0x7FFu) | (absolute % 128) | (enable ? 0x80000000u : 0x40000000u);
  fjelk_wr32(hw, reg, value);
}

// Leaves PXE mode by the command, if the send queue is alive, or by setting the bit directly on
// the slow platform. With a dead queue nothing is done, and no result is reported.
void fjelk_clear_pxe_mode(FJELK_HW* hw) {
  if (hw->slow_platform) {
    fjelk_wr32(hw, 0x12A500, fjelk_rd32(hw, 0x12A500) | 0x1);
  } else if (fjelk_check_asq_alive(hw)) {
    (void)fjelk_aq_clear_pxe_mode(hw, nullptr);
  }
}

// Sets the device registers that depend on the function number, so hw->pf_id must be known. The
// first of them gets the number plus 0x10000: function 2 writes 0x10002 at 0xC0808.
FJELK_STATUS fjelk_configure_hw(FJELK_HW* hw) {
  const std::uint32_t p = hw->pf_id;
  write_via_aq(hw, kGlobalResetControl, 8);
  fjelk_wr32(hw, 0xC0800 + 4 * p, p + 0x10000);
  fjelk_wr32(hw, 0xC0C00 + 4 * p, p);
  fjelk_wr32(hw, 0xC0B00 + 4 * p, 0x80000000u);
  fjelk_wr32(hw, 0x442F0, (fjelk_rd32(hw, 0x442F0) & ~0xFu) | 1);
  fjelk_wr32(hw, 0xAE080, (fjelk_rd32(hw, 0xAE080) & ~0xFu) | 1);
  // Relies on the order of the MAC type enumeration: each type from this one on ends here and
  // doesn't go through the autoload check.
  if (hw->mac_type >= FJELK_MAC_ROSKIM) return FJELK_SUCCESS;
  // Both bits must be set. If one is missing the NVM autoload didn't complete, and the last
  // register isn't written.
  if ((fjelk_rd32(hw, 0xB6100) & 0x02000001u) == 0x02000001u) {
    fjelk_write_rx_ctl(hw, 0x246280, 2);
    return FJELK_SUCCESS;
  }
  fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "%s: NVM Autoload failed : Error Configuring HW\n",
              "fjelk_configure_hw");
  return FJELK_ERR_NVM;
}

// Writes two alternate RAM entries for each function and then closes the series. A failed write is
// logged and the loop goes on; the returned status is that of the closing command.
FJELK_STATUS fjelk_configure_alternate_structure(FJELK_HW* hw, std::uint32_t num_pfs) {
  const char* name = "fjelk_configure_alternate_structure";
  fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "%s: Start alt ram config for %d pfs\n", name, num_pfs);
  for (std::uint32_t i = 0; i < num_pfs; ++i) {
    const FJELK_STATUS status =
        fjelk_aq_alternate_write(hw, 13 + 64 * i, (i + 1) | 0x80000000u, 12 + 64 * i, 0x80000000u);
    if (status == FJELK_SUCCESS) {
      fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "%s: AQ command sent Status : Success\n", name);
      fjelk_debug(hw, FJELK_DEBUG_MESSAGES,
                  "%s: PF[%d], after alternate_set_outer _vlan_user_priority , status = 0x%x\n",
                  name, i, status);
    } else if (status == FJELK_ERR_ADMIN_QUEUE_ERROR) {
      fjelk_debug(hw, FJELK_DEBUG_MESSAGES,
                  "%s: AQ command set outer vlan tag priority failed Opcode %x AQ Error: %d\n",
                  name, kAltWrite, hw->aq.asq_last_status);
    } else {
      fjelk_debug(hw, FJELK_DEBUG_MESSAGES,
                  "%s: AQ command set outer vlan tag priority failed Opcode %x Status: %d\n", name,
                  kAltWrite, status);
    }
  }
  FJELK_AQ_DESC desc = new_desc(kAltWriteDone);
  const FJELK_STATUS status = direct(hw, &desc, nullptr);
  if (status == FJELK_SUCCESS) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "%s: AQ command sent Status : Success\n", name);
  } else if (status == FJELK_ERR_ADMIN_QUEUE_ERROR) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES,
                "%s: AQ command alternate_write_done failed Opcode %x AQ Error: %d\n", name,
                kAltWriteDone, hw->aq.asq_last_status);
  } else {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES,
                "%s: AQ command alternate_write_done failed Opcode %x Status: %d\n", name,
                kAltWriteDone, status);
  }
  fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "%s: end atr ram config , status = 0x%x\n", name, status);
  return status;
}

// Sets up the partitioned mode once for the whole device. Function 0 does the work and the others
// return success at once. The alternate RAM takes effect with a reset, so the admin queue is taken
// down before and brought up again afterwards.
FJELK_STATUS fjelk_init_mfp_altram(FJELK_HW* hw, std::uint32_t mode) {
  const char* name = "fjelk_init_mfp_altram";
  if (hw->pf_id != 0) return FJELK_SUCCESS;
  if (mode != 1) return FJELK_ERR_CONFIG;
  const std::uint32_t pfs = fjelk_rd32(hw, 0x1C0AB4) & 0x1F;
  if ((fjelk_rd32(hw, 0xBE4C0) & 0x2) == 0) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "%s: MFP Flex10 mode disabled\n", name);
    return FJELK_SUCCESS;
  }
  fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "%s: MFP Flex10 mode enabled\n", name);
  FJELK_STATUS status = fjelk_configure_alternate_structure(hw, pfs);
  if (status != FJELK_SUCCESS) return status;
  // The queue can't be used across the reset, so no command may be sent between here and
  // fjelk_resume_aq.
  fjelk_disable_adminq(hw);
  write_via_aq(hw, kResetTrigger, 1);
  fjelk_msec_delay(1000);
  std::uint32_t failed = 0;
  std::uint32_t load = 0;
  bool done = false;
  // After one second of rest the load status is polled up to 102 times at 50 ms, which adds about
  // 5 seconds at most.
  for (std::uint32_t i = 0; i < 102; ++i) {
    load = fjelk_rd32(hw, kFirmwareLoadStatus);
    if (load & 0x8) {
      done = true;
      break;
    }
    ++failed;
    fjelk_msec_delay(50);
  }
  if (done) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "%s: wait for CoreR done #%d\n", name, failed);
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "%s: FJELK_GLNVM_ULD = 0x%x\n", name, load);
    status = FJELK_SUCCESS;
  } else {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "%s: wait for Reset done timeout\n", name);
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "%s: FJELK_GLNVM_ULD = 0x%x\n", name, load);
    status = FJELK_ERR_TIMEOUT;
  }
  fjelk_msec_delay(100);
  // The queue is resumed after a timeout as well, so it isn't left disabled by a reset that didn't
  // report back.
  fjelk_resume_aq(hw);
  fjelk_msec_delay(100);
  return status;
}

// Reads this function's bandwidth limits from its block of alternate RAM: function 3 uses word 207
// for the maximum and 206 for the minimum. Bit 31 is the valid mark and stays in the returned
// values, so mask it off before using the number.
FJELK_STATUS fjelk_read_bw_from_alt_ram(FJELK_HW* hw, std::uint32_t* max_bw,
                                        std::uint32_t* min_bw, bool* min_valid, bool* max_valid) {
  const FJELK_STATUS status =
      fjelk_aq_alternate_read(hw, 64u * hw->pf_id + 15, max_bw, 64u * hw->pf_id + 14, min_bw);
  *min_valid = (*min_bw & 0x80000000u) != 0;
  *max_valid = (*max_bw & 0x80000000u) != 0;
  return status;
}

// The data block has a fixed size of 34 bytes, so the flags are set directly instead of through
// set_buffer_flags.
FJELK_STATUS fjelk_aq_configure_partition_bw(FJELK_HW* hw, void* bw_data, FJELK_CD details) {
  FJELK_AQ_DESC desc = new_desc(kConfigurePartitionBw);
  desc.flags |= FJELK_AQ_FLAG_BUF | FJELK_AQ_FLAG_RD;
  desc.datalen = 34;
  return send(hw, &desc, bw_data, 34, details);
}

// Turns the firmware's capability list into fields of func_caps or dev_caps, chosen by the opcode,
// and then works out the port and partition numbers. It sends commands of its own, so the admin
// queue must be running. Fields without an element in the list keep their earlier value.
void fjelk_parse_discover_capabilities(FJELK_HW* hw, const void* buffer, std::uint32_t cap_count,
                                       std::uint16_t list_type_opc) {
  FJELK_HW_CAPABILITIES* p;
  if (list_type_opc == kListDevCaps) {
    p = &hw->dev_caps;
  } else if (list_type_opc == kListFuncCaps) {
    p = &hw->func_caps;
  } else {
    return;
  }
  const std::uint8_t* element = static_cast<const std::uint8_t*>(buffer);
  auto get32 = [](const std::uint8_t* b) {
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
  };
  auto dbg = [hw](const char* format, auto value) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES, format, value);
  };
  for (std::uint32_t i = 0; i < cap_count; ++i, element += 32) {
    // Each 32-byte element is little-endian: id at 0, major version at 2, then three numbers at 4,
    // 8 and 12. What these mean depends on the id, and unknown ids are skipped so that newer
    // firmware can add more.
    const std::uint16_t id = static_cast<std::uint16_t>(element[0] | (element[1] << 8));
    const std::uint8_t major = element[2];
    const std::uint32_t number = get32(element + 4);
    const std::uint32_t logical = get32(element + 8);
    const std::uint32_t physical = get32(element + 12);
    switch (id) {
      case 0x0001:
        p->switch_mode = number;
        dbg("HW Capability: Switch mode = %d\n", p->switch_mode);
        break;
      case 0x0002:
        p->management_mode = number;
        // The logical number has this meaning from major version 2 of the element on; for older
        // ones the field is set to zero.
        if (major >= 2) {
          p->mng_protocols_over_mctp = logical;
          dbg("HW Capability: Protocols over MCTP = %d\n", p->mng_protocols_over_mctp);
        } else {
          p->mng_protocols_over_mctp = 0;
        }
        dbg("HW Capability: Management Mode = %d\n", p->management_mode);
        break;
      case 0x0003:
        p->npar_enable = number;
        dbg("HW Capability: NPAR enable = %d\n", p->npar_enable);
        break;
      case 0x0004:
        p->os2bmc = number;
        dbg("HW Capability: OS2BMC = %d\n", p->os2bmc);
        break;
      case 0x0005:
        p->valid_functions = number;
        dbg("HW Capability: Valid Functions = %d\n", p->valid_functions);
        break;
      case 0x0008:
        // These two go into hw itself and not into the chosen capability set, so the list parsed
        // last determines them.
        hw->num_wol_proxy_filters = static_cast<std::uint16_t>(number);
        hw->wol_proxy_vsi_seid = static_cast<std::uint16_t>(logical);
        p->apm_wol_support = (physical & 0x1) != 0;
        p->acpi_prog_method = (physical & 0x2) ? 1 : 0;
        p->proxy_support = (physical & 0x4) != 0;
        dbg("HW Capability: WOL proxy filters = %d\n", hw->num_wol_proxy_filters);
        break;
      case 0x0012:
        if (number == 1) p->sr_iov_1_1 = true;
        dbg("HW Capability: SR-IOV = %d\n", p->sr_iov_1_1);
        break;
      case 0x0013:
        p->num_vfs = number;
        p->vf_base_id = logical;
        dbg("HW Capability: VF count = %d\n", p->num_vfs);
        dbg("HW Capability: VF base_id = %d\n", p->vf_base_id);
        break;
      case 0x0014:
        if (number == 1) p->plaxen = true;
        dbg("HW Capability: PLAXEN = %d\n", p->plaxen);
        break;
      case 0x0015:
        if (number == 1) p->evb_802_1_qbg = true;
        dbg("HW Capability: 802.1Qbg = %d\n", number);
        break;
      case 0x0016:
        if (number == 1) p->evb_802_1_qbh = true;
        dbg("HW Capability: 802.1Qbh = %d\n", number);
        break;
      case 0x0017:
        p->num_vsis = number;
        dbg("HW Capability: VSI count = %d\n", p->num_vsis);
        break;
      case 0x0018:
        // The traffic class map and maximum are taken just together with an enabled DCB; otherwise
        // the earlier values stay.
        if (number == 1) {
          p->dcb = true;
          p->enabled_tcmap = logical;
          p->maxtc = physical;
        }
        dbg("HW Capability: DCB = %d\n", p->dcb);
        dbg("HW Capability: TC Mapping = %d\n", logical);
        dbg("HW Capability: TC Max = %d\n", p->maxtc);
        break;
      case 0x0021:
        if (number == 1) p->fcoe = true;
        dbg("HW Capability: FCOE = %d\n", p->fcoe);
        break;
      case 0x0022:
        if (number == 1) p->iscsi = true;
        dbg("HW Capability: iSCSI = %d\n", p->iscsi);
        break;
      case 0x0040:
        p->rss = true;
        p->rss_table_size = number;
        p->rss_table_entry_width = logical;
        dbg("HW Capability: RSS = %d\n", p->rss);
        dbg("HW Capability: RSS table size = %d\n", p->rss_table_size);
        dbg("HW Capability: RSS table width = %d\n", p->rss_table_entry_width);
        break;
      case 0x0041:
        p->num_rx_qp = number;
        // The receive and transmit elements both store the base queue, and the later one in the
        // list wins. fjelk_pre_tx_queue_cfg adds it to get absolute queue numbers.
        p->base_queue = physical;
        dbg("HW Capability: Rx QP = %d\n", number);
        dbg("HW Capability: base_queue = %d\n", p->base_queue);
        break;
      case 0x0042:
        p->num_tx_qp = number;
        p->base_queue = physical;
        dbg("HW Capability: Tx QP = %d\n", number);
        dbg("HW Capability: base_queue = %d\n", p->base_queue);
        break;
      case 0x0043:
        p->num_msix_vectors = number;
        dbg("HW Capability: MSIX vector count = %d\n", p->num_msix_vectors);
        break;
      case 0x0044:
        p->num_msix_vectors_vf = number;
        dbg("HW Capability: MSIX VF vector count = %d\n", p->num_msix_vectors_vf);
        break;
      case 0x0045:
        p->skimmet = true;
        p->skimmet_filters_guaranteed = number;
        p->skimmet_filters_best_effort = logical;
        fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "HW Capability: Skimmet = 1\n");
        dbg("HW Capability: Guaranteed SKF filters = %d\n", p->skimmet_filters_guaranteed);
        break;
      case 0x0046:
        if (number == 1) p->ieee_1588 = true;
        dbg("HW Capability: IEEE 1588 = %d\n", p->ieee_1588);
        break;
      case 0x0051:
        if (number == 1) p->iwarp = true;
        dbg("HW Capability: iWARP = %d\n", p->iwarp);
        break;
      case 0x0061:
        // The pin number comes from the firmware, so it is checked against the array size before
        // it is used as an index. fjelk_led_is_mine reads this array.
        if (physical < FJELK_HW_CAP_MAX_GPIO) p->led[physical] = true;
        dbg("HW Capability: LED - PIN %d\n", physical);
        break;
      case 0x0062:
        if (physical < FJELK_HW_CAP_MAX_GPIO) p->sdp[physical] = true;
        dbg("HW Capability: SDP - PIN %d\n", physical);
        break;
      case 0x0063:
        if (number == 1) {
          p->mdio_port_num = physical;
          p->mdio_port_mode = logical;
        }
        dbg("HW Capability: MDIO port number = %d\n", p->mdio_port_num);
        dbg("HW Capability: MDIO port mode = %d\n", p->mdio_port_mode);
        break;
      case 0x0064:
        // Two 32-bit numbers form one 64-bit mask with the logical id as its upper half; the
        // message below shows just the low 16 bits.
        p->wr_csr_prot = number | (static_cast<std::uint64_t>(logical) << 32);
        dbg("HW Capability: wr_csr_prot = 0x%llX\n\n",
            static_cast<unsigned long long>(p->wr_csr_prot & 0xFFFF));
        break;
      case 0x0080:
        if (number & 0x1) p->sec_rev_disabled = true;
        if (number & 0x2) p->update_disabled = true;
        break;
      case 0x00F1:
        // In major version 1 a number of 1 means enabled and capable at once. Other versions use
        // separate bits, so 0x2 means capable but not enabled.
        if (major == 1) {
          if (number == 1) {
            p->flex10_enable = true;
            p->flex10_capable = true;
          }
        } else {
          if (number & 0x1) p->flex10_enable = true;
          if (number & 0x2) p->flex10_capable = true;
        }
        p->flex10_mode = logical;
        p->flex10_status = physical;
        dbg("HW Capability: Flex10 mode = %d\n", p->flex10_mode);
        dbg("HW Capability: Flex10 status = %d\n", p->flex10_status);
        break;
      case 0x00F2:
        if (number == 1) p->mgmt_cem = true;
        dbg("HW Capability: CEM = %d\n", p->mgmt_cem);
        break;
      default:
        break;
    }
  }

  if (p->fcoe) fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "device is FCoE capable\n");
  // FCoE is always reported as absent to the rest of the driver, even when the device offers it;
  // the message above is the one trace of it.
  p->fcoe = false;

  // A port is counted when bit 0 of its register is clear. A register that can't be read is taken
  // as 0, so that port counts as present.
  hw->num_ports = 0;
  for (std::uint32_t i = 0; i < 4; ++i) {
    std::uint64_t value = 0;
    if (fjelk_aq_debug_read_register(hw, 0xB8120 + 4 * i, &value, nullptr) != FJELK_SUCCESS) {
      value = 0;
    }
    if ((value & 0x1) == 0) ++hw->num_ports;
  }
  if (hw->mac_type == FJELK_MAC_ROSKIM && fjelk_acquire_nvm(hw, FJELK_RESOURCE_READ) == FJELK_SUCCESS) {
    std::uint16_t word = 0;
    // On this MAC type bit 15 of a word in the NVM overrides the count with 4. The read needs the
    // NVM resource, which is released again whether or not the read succeeded.
    if (fjelk_aq_read_nvm(hw, 0x48, 86, 2, &word, true, nullptr) == FJELK_SUCCESS &&
        (word & 0x8000)) {
      hw->num_ports = 4;
    }
    fjelk_release_nvm(hw);
  }
  // valid_functions is a bit mask, so its set bits are the number of functions. Eight functions on
  // 4 ports make 2 partitions, and function 5 is in partition 5 / 4 + 1 = 2. With no ports the
  // division is skipped and the old values remain.
  const std::uint32_t functions = count_bits(p->valid_functions);
  if (hw->num_ports != 0) {
    hw->partition_id = static_cast<std::uint16_t>(hw->pf_id / hw->num_ports + 1);
    hw->num_partitions = static_cast<std::uint16_t>(functions / hw->num_ports);
  }
  p->rx_buf_chain_len = 5;
}

namespace {

// One row of the compact source table: a packet type and its decoded value, without the type
// number that the finished entry carries in its low byte.
struct PtypeRow {
  std::uint8_t index;
  std::uint32_t value;
};

// Decoded packet types 1-87; entries 88-153 repeat 22-87 with 0x4 added.
constexpr PtypeRow kPtypeRows[] = {
    {1, 0x004001},  {2, 0x005401},  {3, 0x004001},  {6, 0x004001},  {7, 0x004001},
    {10, 0x004001}, {11, 0x000001}, {12, 0x008001}, {13, 0x008001}, {14, 0x008001},
    {15, 0x008001}, {16, 0x008001}, {17, 0x008001}, {18, 0x008001}, {19, 0x008001},
    {20, 0x008001}, {21, 0x008001}, {22, 0x00800B}, {23, 0x008003}, {24, 0x00C403},
    {26, 0x00C803}, {27, 0x00CC03}, {28, 0x00D003}, {29, 0x008293}, {30, 0x008093},
    {31, 0x00C493}, {33, 0x00C893}, {34, 0x00CC93}, {35, 0x00D093}, {36, 0x008313},
    {37, 0x008113}, {38, 0x00C513}, {40, 0x00C913}, {41, 0x00CD13}, {42, 0x00D113},
    {43, 0x008023}, {44, 0x0082A3}, {45, 0x0080A3}, {46, 0x00C4A3}, {48, 0x00C8A3},
    {49, 0x00CCA3}, {50, 0x00D0A3}, {51, 0x008323}, {52, 0x008123}, {53, 0x00C523},
    {55, 0x00C923}, {56, 0x00CD23}, {57, 0x00D123}, {58, 0x008033}, {59, 0x0082B3},
    {60, 0x0080B3}, {61, 0x00C4B3}, {63, 0x00C8B3}, {64, 0x00CCB3}, {65, 0x00D0B3},
    {66, 0x008333}, {67, 0x008133}, {68, 0x00C533}, {70, 0x00C933}, {71, 0x00CD33},
    {72, 0x00D133}, {73, 0x008043}, {74, 0x0082C3}, {75, 0x0080C3}, {76, 0x00C4C3},
    {78, 0x00C8C3}, {79, 0x00CCC3}, {80, 0x00D0C3}, {81, 0x008343}, {82, 0x008143},
    {83, 0x00C543}, {85, 0x00C943}, {86, 0x00CD43}, {87, 0x00D143},
};

// Wrapper around the array so that a constexpr function can return it by value.
struct PtypeTable {
  std::uint32_t entries[256];
};

// Expands the rows into 256 entries at compile time. Types that aren't listed get the value 0, so
// their entry is just their own number.
constexpr PtypeTable make_ptype_table() {
  PtypeTable table{};
  std::uint32_t values[256] = {};
  for (const PtypeRow& row : kPtypeRows) values[row.index] = row.value;
  for (std::uint32_t n = 22; n <= 87; ++n) {
    // Offset 66 maps 22 to 88 and 87 to 153. Type 22 has 0x00800B, so type 88 gets 0x00800F. Gaps
    // such as 25 are skipped, which keeps type 91 empty too instead of giving it a lone 0x4.
    if (values[n] != 0) values[n + 66] = values[n] + 0x4;
  }
  // The value moves up by 8 bits and the type number fills the low byte: entry 22 is 0x800B16 and
  // entry 88 is 0x800F58. fjelk_internally_validate_ptype_table checks this low byte.
  for (std::uint32_t n = 0; n < 256; ++n) table.entries[n] = (values[n] << 8) | n;
  return table;
}

constexpr PtypeTable kPtypeTable = make_ptype_table();

}  // namespace

const std::uint32_t* fjelk_ptype_table() { return kPtypeTable.entries; }

// Checks that each entry carries its own index and logs those that don't. The result is always the
// table size of 256, so mismatches show up in the log alone.
std::uint32_t fjelk_internally_validate_ptype_table() {
  const char* name = "fjelk_internally_validate_ptype_table";
  fjelk_debug(nullptr, FJELK_DEBUG_MESSAGES, "%s: internally_validate_ptype_table\n", name);
  fjelk_debug(nullptr, FJELK_DEBUG_MESSAGES, "%s: Table size:  0x%x\n", name, 256);
  for (std::uint32_t i = 0; i < 256; ++i) {
    if ((kPtypeTable.entries[i] & 0xFF) != i) {
      fjelk_debug(nullptr, FJELK_DEBUG_MESSAGES, "%s: Row 0x%X contains ptype 0x%X\n", name, i,
                  kPtypeTable.entries[i] & 0xFF);
    }
  }
  return 256;
}

// Checks the filter table sizes before they are written. The numbers are exponents: a filter
// setting of 5 stands for 1024 << 5 = 32768 and a context setting of 3 for 512 << 3 = 4096,
// together 36864. That sum must not exceed the limit in the low 16 bits of the register, and the
// upper bounds also keep the shifts small.
FJELK_STATUS fjelk_validate_filter_settings(FJELK_HW* hw, FJELK_FILTER_CONTROL_SETTINGS* settings) {
  if (settings->fcoe_filt_num > 5 || settings->fcoe_cntx_num > 3 || settings->pe_filt_num > 10 ||
      settings->pe_cntx_num > 9) {
    return FJELK_ERR_PARAM;
  }
  const std::uint32_t needed =
      (1024u << settings->fcoe_filt_num) + (512u << settings->fcoe_cntx_num);
  if (needed > (fjelk_rd32(hw, 0xC20D0) & 0xFFFF)) return FJELK_ERR_INVALID_SIZE;
  return FJELK_SUCCESS;
}

// Packs the settings into one register after validating them; nothing is written if a value is out
// of range.
FJELK_STATUS fjelk_set_filter_control(FJELK_HW* hw, FJELK_FILTER_CONTROL_SETTINGS* settings) {
  if (settings == nullptr) return FJELK_ERR_PARAM;
  const FJELK_STATUS status = fjelk_validate_filter_settings(hw, settings);
  if (status != FJELK_SUCCESS) return status;
  std::uint32_t value = fjelk_read_rx_ctl(hw, 0x1C0AC0);
  // Clears bits 0 to 16, the four size fields and the hash table bit. The three enable bits above
  // them are outside this mask, so a false enable setting keeps whatever the register already had.
  value &= ~0x1FFFFu;
  value |= settings->pe_filt_num & 0x1F;
  value |= (settings->pe_cntx_num & 0x1F) << 5;
  value |= (settings->fcoe_filt_num & 0xF) << 10;
  value |= (settings->fcoe_cntx_num & 0x3) << 14;
  if (settings->hash_lut_size == 1) value |= 1u << 16;
  if (settings->enable_skf) value |= 1u << 17;
  if (settings->enable_ethtype) value |= 1u << 18;
  if (settings->enable_macvlan) value |= 1u << 19;
  fjelk_write_rx_ctl(hw, 0x1C0AC0, value);
  return FJELK_SUCCESS;
}

// Decodes the PCI Express link status word: the speed code is in the low four bits and the width
// starts at bit 4. 0x0083 means width 8 at 8000 megatransfers per second; codes not listed here
// give 0.
void fjelk_set_pci_config_data(FJELK_HW* hw, std::uint16_t link_status) {
  hw->bus.type = 3;
  switch ((link_status >> 4) & 0x3F) {
    case 0x01: hw->bus.width = 1; break;
    case 0x02: hw->bus.width = 2; break;
    case 0x04: hw->bus.width = 4; break;
    case 0x08: hw->bus.width = 8; break;
    default: hw->bus.width = 0; break;
  }
  switch (link_status & 0xF) {
    case 1: hw->bus.speed = 2500; break;
    case 2: hw->bus.speed = 5000; break;
    case 3: hw->bus.speed = 8000; break;
    default: hw->bus.speed = 0; break;
  }
}

// ---- link, PHY access and further device commands ----

FJELK_STATUS fjelk_update_link_info(FJELK_HW* hw) {
  FJELK_STATUS status = fjelk_aq_get_link_info(hw, true, nullptr, nullptr);
  if (status != FJELK_SUCCESS) return status;
  const bool link_up = (hw->link_info.link_info & 0x1) != 0;
  const bool was_up = (hw->link_info_old.link_info & 0x1) != 0;
  // The abilities are skipped when the link has just gone from up to down. They are read when the
  // link is up or had been down before, provided that bit 0x40 is set.
  if ((hw->link_info.link_info & 0x40) && (link_up || !was_up)) {
    FJELK_PHY_ABILITIES abilities = {};
    status = fjelk_aq_get_phy_capabilities(hw, false, false, &abilities, nullptr);
    if (status != FJELK_SUCCESS) return status;
    const std::uint8_t fec = abilities.raw[14];
    // Bit 0x10 stands for automatic FEC and is expanded to both mode bits, 0x0C. Without it just
    // the two explicit bits are kept.
    hw->link_info.req_fec_info = (fec & 0x10) ? 0x0C : (fec & 0x0C);
    std::memcpy(hw->link_info.module_type, &abilities.raw[20], 3);
  }
  return status;
}

// Answers from the cached state unless get_link_info asks for a refresh. After a failed refresh
// link_up still shows the cached bit, so look at the status before trusting it.
FJELK_STATUS fjelk_get_link_status(FJELK_HW* hw, bool* link_up) {
  FJELK_STATUS status = FJELK_SUCCESS;
  if (hw->get_link_info) {
    status = fjelk_update_link_info(hw);
    if (status != FJELK_SUCCESS) {
      fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "get link failed: status %d\n", status);
    }
  }
  *link_up = (hw->link_info.link_info & 0x1) != 0;
  return status;
}

// A failed refresh gives 0. The result is the firmware's speed code, not a number of megabits.
std::uint32_t fjelk_get_link_speed(FJELK_HW* hw) {
  if (hw->get_link_info && fjelk_update_link_info(hw) != FJELK_SUCCESS) return 0;
  return hw->link_info.link_speed;
}

FJELK_STATUS fjelk_get_mac_addr(FJELK_HW* hw, std::uint8_t* mac_addr) {
  std::uint8_t block[24] = {};
  std::uint16_t flags = 0;
  const FJELK_STATUS status = fjelk_aq_mac_address_read(hw, &flags, block, nullptr);
  // The address is copied just if the firmware marks it valid. flags starts at 0 and is filled on
  // success alone, so a failed command copies nothing. A success without that mark leaves mac_addr
  // as it was.
  if (flags & 0x10) std::memcpy(mac_addr, block, 6);
  return status;
}

FJELK_STATUS fjelk_get_port_mac_addr(FJELK_HW* hw, std::uint8_t* mac_addr) {
  std::uint8_t block[24] = {};
  std::uint16_t flags = 0;
  const FJELK_STATUS status = fjelk_aq_mac_address_read(hw, &flags, block, nullptr);
  if (status != FJELK_SUCCESS) return status;
  // Unlike fjelk_get_mac_addr, a missing valid mark is reported as an error here.
  if ((flags & 0x40) == 0) return FJELK_ERR_INVALID_MAC_ADDR;
  std::memcpy(mac_addr, block + 12, 6);
  return FJELK_SUCCESS;
}

// Reads the board's part number string from the NVM: a marker word, a pointer to the block, the
// block's size and then its characters, two in each word.
FJELK_STATUS fjelk_read_pba_string(FJELK_HW* hw, std::uint8_t* pba_num, std::uint32_t pba_num_size) {
  const char* name = "fjelk_read_pba_string";
  std::uint16_t flags = 0;
  FJELK_STATUS status = fjelk_read_nvm_word(hw, 0x15, &flags);
  if (status != FJELK_SUCCESS || flags != 0xFAFA) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "%s: Failed to read PBA flags or flag is invalid.\n", name);
    // A read error is passed on as it is; a successful read with a wrong marker becomes an NVM
    // error, since this layout isn't present.
    return status != FJELK_SUCCESS ? status : FJELK_ERR_NVM;
  }
  std::uint16_t pointer = 0;
  status = fjelk_read_nvm_word(hw, 0x16, &pointer);
  if (status != FJELK_SUCCESS) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "%s: Failed to read PBA Block pointer.\n", name);
    return status;
  }
  std::uint16_t size = 0;
  status = fjelk_read_nvm_word(hw, pointer, &size);
  if (status != FJELK_SUCCESS) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "%s: Failed to read PBA Block size.\n", name);
    return status;
  }
  // The stored size counts its own word, so one is subtracted. A size of 6 means 5 words, 10
  // characters and, with the terminator, a buffer of at least 11 bytes.
  const std::uint16_t words = static_cast<std::uint16_t>(size - 1);
  if (pba_num == nullptr || pba_num_size < 2u * words + 1u) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "%s: Buffer to small for PBA data.\n", name);
    return FJELK_ERR_PARAM;
  }
  for (std::uint32_t i = 0; i < words; ++i) {
    std::uint16_t word = 0;
    status = fjelk_read_nvm_word(hw, static_cast<std::uint16_t>(pointer + 1 + i), &word);
    if (status != FJELK_SUCCESS) {
      fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "%s: Failed to read PBA Block word %d.\n", name, i);
      return status;
    }
    // The first character is in the upper byte: word 0x4B35 yields 0x4B and then 0x35.
    pba_num[2 * i] = static_cast<std::uint8_t>(word >> 8);
    pba_num[2 * i + 1] = static_cast<std::uint8_t>(word);
  }
  pba_num[2u * words] = 0;
  return FJELK_SUCCESS;
}

namespace {

// Media codes tried against the PHY types mask, in this order.
constexpr std::uint8_t kMediaCodes[] = {1, 2, 5, 3};

// PHY types mask bits of each group (same order).
constexpr std::uint64_t kMediaMasks[] = {
    (1ull << 20) | (1ull << 21) | (1ull << 25) | (1ull << 26) | (1ull << 27) | (1ull << 28) |
        (1ull << 34) | (1ull << 35),
    (1ull << 17) | (1ull << 18) | (1ull << 19) | (1ull << 38) | (1ull << 39),
    (1ull << 10) | (1ull << 11) | (1ull << 12) | (1ull << 13) | (1ull << 22) | (1ull << 23) |
        (1ull << 24) | (1ull << 33) | (1ull << 36) | (1ull << 37),
    (1ull << 1) | (1ull << 2) | (1ull << 3) | (1ull << 4) | (1ull << 30) | (1ull << 32),
};

// Maps the PHY type of the current link to a media code; 0 means that the type alone doesn't tell,
// and fjelk_get_media_type then turns to the mask of supported types. A type added here usually
// needs its bit in kMediaMasks as well.
std::uint8_t media_from_phy_type(std::uint32_t phy_type) {
  switch (phy_type) {
    case 0x14: case 0x15: case 0x19: case 0x1A: case 0x1B: case 0x1C: case 0x21: case 0x22:
      return 1;
    case 0x11: case 0x12: case 0x13: case 0x30: case 0x31:
      return 2;
    case 0x01: case 0x02: case 0x03: case 0x04: case 0x1E: case 0x1F:
      return 3;
    case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x16: case 0x17: case 0x18: case 0x20:
    case 0x23: case 0x24:
      return 5;
    default:
      return 0;
  }
}

constexpr std::uint32_t kMdioCommand = 0x8818C;
constexpr std::uint32_t kMdioData = 0x8819C;
constexpr std::uint32_t kMdioBusy = 0x40000000;

// The MDIO register sets are indexed by a number from the function capabilities, so PHY access
// over MDIO needs capability discovery first.
std::uint32_t mdio_port(FJELK_HW* hw) { return hw->func_caps.mdio_port_num; }

// Starts one MDIO transaction and waits for it. The command has the busy bit set, and the hardware
// clears it when finished; 1000 polls of 10 microseconds allow about 10 ms. For a write, the data
// register must be filled before this call.
FJELK_STATUS mdio_command(FJELK_HW* hw, std::uint32_t command) {
  const std::uint32_t reg = kMdioCommand + 4 * mdio_port(hw);
  fjelk_wr32(hw, reg, command);
  for (std::uint32_t i = 0; i < 1000; ++i) {
    if ((fjelk_rd32(hw, reg) & kMdioBusy) == 0) return FJELK_SUCCESS;
    fjelk_usec_delay(10);
  }
  return FJELK_ERR_TIMEOUT;
}

// Clause 22 frame: operation 2 reads and 1 writes. Reading register 5 of PHY 3 gives 0x58650000.
// Register and PHY numbers are cut to five bits.
std::uint32_t c22_command(std::uint16_t reg, std::uint8_t phy_addr, std::uint32_t op) {
  return kMdioBusy | (1u << 28) | (op << 26) | ((reg & 0x1Fu) << 16) |
         ((static_cast<std::uint32_t>(phy_addr) & 0x1F) << 21);
}

// Clause 45 frame: operation 0 sets the address, 1 writes and 3 reads. The register number belongs
// in the address frame, and the data frames pass 0. Device 30 on PHY 1 with register 0xC430 gives
// 0xC03EC430 as the address frame.
std::uint32_t c45_command(std::uint8_t dev, std::uint8_t phy_addr, std::uint32_t op,
                          std::uint16_t reg) {
  return 0x80000000u | kMdioBusy | (op << 26) | ((static_cast<std::uint32_t>(dev) & 0x1F) << 16) |
         ((static_cast<std::uint32_t>(phy_addr) & 0x1F) << 21) | reg;
}

}  // namespace

// Tries the active PHY type first. If that is inconclusive, the mask of supported types decides,
// but just when all its bits belong to a single group.
std::uint8_t fjelk_get_media_type(FJELK_HW* hw) {
  const std::uint8_t code = media_from_phy_type(hw->link_info.phy_type);
  if (code != 0) return code;
  for (std::size_t i = 0; i < sizeof(kMediaMasks) / sizeof(kMediaMasks[0]); ++i) {
    if (hw->phy_types & kMediaMasks[i]) {
      // Bits 20 and 21 lie in the first group and give code 1. Bits 20 and 10 belong to different
      // groups, so the media can't be told and the result is 0.
      return (hw->phy_types & ~kMediaMasks[i]) == 0 ? kMediaCodes[i] : 0;
    }
  }
  return 0;
}

// Switches Energy Efficient Ethernet by rewriting the PHY configuration. Two queries are needed:
// the initial abilities tell what the PHY can do, the current ones supply the settings to be
// preserved.
FJELK_STATUS fjelk_enable_eee(FJELK_HW* hw, bool enable) {
  FJELK_PHY_ABILITIES abilities = {};
  FJELK_STATUS status = fjelk_aq_get_phy_capabilities(hw, false, true, &abilities, nullptr);
  if (status != FJELK_SUCCESS) return status;
  // Taken out before the second query overwrites the same buffer. The current value can be 0 while
  // EEE is off, so it couldn't be used to turn it on again. Zero here means that the PHY has no
  // EEE at all.
  const std::uint16_t eee = static_cast<std::uint16_t>(abilities.raw[6] | (abilities.raw[7] << 8));
  if (eee == 0) return FJELK_ERR_CONFIG;
  status = fjelk_aq_get_phy_capabilities(hw, false, false, &abilities, nullptr);
  if (status != FJELK_SUCCESS) return status;
  const std::uint8_t* b = abilities.raw;
  FJELK_PHY_CONFIG config = {};
  config.phy_type = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
  config.phy_type_ext = b[13];
  config.link_speed = b[4];
  // Bit 0x20 is the same one fjelk_set_fc adds for an atomic restart, so the link is restarted
  // with the new setting.
  config.abilities = static_cast<std::uint8_t>(b[5] | 0x20);
  config.eeer = b[8] | (b[9] << 8) | (b[10] << 16) | (static_cast<std::uint32_t>(b[11]) << 24);
  config.low_power_ctrl = b[12];
  config.fec_config = b[14] & 0x1F;
  if (enable) {
    config.eee_capability = eee;
    // The capability word and bit 16 of the EEE register value change together, in both
    // directions.
    config.eeer |= 0x10000;
  } else {
    config.eee_capability = 0;
    config.eeer &= ~0x10000u;
  }
  return fjelk_aq_set_phy_config(hw, &config, nullptr);
}

// Reads a receive control register through the firmware, with the address at byte 20 and the value
// at byte 28. Callers normally want fjelk_read_rx_ctl, which adds retries and a fallback.
FJELK_STATUS fjelk_aq_rx_ctl_read_register(FJELK_HW* hw, std::uint32_t reg_addr,
                                           std::uint32_t* reg_val, FJELK_CD details) {
  if (reg_val == nullptr) return FJELK_ERR_PARAM;
  FJELK_AQ_DESC desc = new_desc(kRxCtlRead);
  fjelk_desc_put32(&desc, 20, reg_addr);
  const FJELK_STATUS status = direct(hw, &desc, details);
  if (status == FJELK_SUCCESS) *reg_val = fjelk_desc_get32(&desc, 28);
  return status;
}

FJELK_STATUS fjelk_aq_rx_ctl_write_register(FJELK_HW* hw, std::uint32_t reg_addr,
                                            std::uint32_t reg_val, FJELK_CD details) {
  FJELK_AQ_DESC desc = new_desc(kRxCtlWrite);
  fjelk_desc_put32(&desc, 20, reg_addr);
  fjelk_desc_put32(&desc, 28, reg_val);
  return direct(hw, &desc, details);
}

namespace {

// Decides whether these registers are accessed directly. API 1.4 goes direct and 1.5 through the
// firmware, except on the ROSKIM type, which goes direct with any version.
bool rx_ctl_direct(FJELK_HW* hw) {
  return (hw->aq.api_maj_ver == 1 && hw->aq.api_min_ver < 5) || hw->mac_type == FJELK_MAC_ROSKIM;
}

}  // namespace

std::uint32_t fjelk_read_rx_ctl(FJELK_HW* hw, std::uint32_t reg_addr) {
  if (!rx_ctl_direct(hw)) {
    std::uint32_t value = 0;
    FJELK_STATUS status = fjelk_aq_rx_ctl_read_register(hw, reg_addr, &value, nullptr);
    // "Try again" is answered with up to five more sends, 1 ms apart, making six in all. Any other
    // result ends the loop.
    for (std::uint32_t sends = 1; hw->aq.asq_last_status == FJELK_AQ_RC_EAGAIN && sends < 6;
         ++sends) {
      fjelk_msec_delay(1);
      status = fjelk_aq_rx_ctl_read_register(hw, reg_addr, &value, nullptr);
    }
    if (status == FJELK_SUCCESS) return value;
  }
  // Reached for direct access and also when the command failed, so a value is always returned and
  // no error is visible to the caller.
  return fjelk_rd32(hw, reg_addr);
}

// Counterpart of fjelk_read_rx_ctl with the same choice, retries and fallback. A write the
// firmware accepted isn't repeated directly.
void fjelk_write_rx_ctl(FJELK_HW* hw, std::uint32_t reg_addr, std::uint32_t reg_val) {
  if (!rx_ctl_direct(hw)) {
    FJELK_STATUS status = fjelk_aq_rx_ctl_write_register(hw, reg_addr, reg_val, nullptr);
    for (std::uint32_t sends = 1; hw->aq.asq_last_status == FJELK_AQ_RC_EAGAIN && sends < 6;
         ++sends) {
      fjelk_msec_delay(1);
      status = fjelk_aq_rx_ctl_write_register(hw, reg_addr, reg_val, nullptr);
    }
    if (status == FJELK_SUCCESS) return;
  }
  fjelk_wr32(hw, reg_addr, reg_val);
}

// Adds the MDIO interface number to a PHY register command. Byte 16 has to be filled in already,
// because just PHY selection 1 takes such a number; in other cases the descriptor stays as it is.
void fjelk_mdio_if_number_selection(FJELK_HW* hw, bool set_mdio, std::uint8_t mdio_num,
                                    FJELK_AQ_DESC* desc) {
  if (!set_mdio || fjelk_desc_get8(desc, 16) != 1) return;
  if (hw->flags & FJELK_HW_FLAG_AQ_PHY_ACCESS_EXTENDED) {
    // The bits are added to the byte and don't replace it, which keeps the page change bit set
    // earlier. Interface 2 adds 0x2 | 0x8 = 0xA.
    fjelk_desc_put8(desc, 18,
                    static_cast<std::uint8_t>(fjelk_desc_get8(desc, 18) | 0x2 | ((mdio_num & 3) << 2)));
  } else {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES,
                "MDIO I/F number selection not supported by current FW version.\n");
  }
}

namespace {

void phy_register_params(FJELK_HW* hw, FJELK_AQ_DESC* desc, std::uint8_t phy_select,
                         std::uint8_t dev_addr, bool page_change, bool set_mdio,
                         std::uint8_t mdio_num, std::uint32_t reg_addr) {
  // Order matters here: the selection in byte 16 and the flag in byte 18 have to be in place
  // before the interface number is worked in.
  fjelk_desc_put8(desc, 16, phy_select);
  fjelk_desc_put8(desc, 17, dev_addr);
  // The bit is inverted: it is set when the page should not be changed.
  if (!page_change) fjelk_desc_put8(desc, 18, 0x1);
  fjelk_mdio_if_number_selection(hw, set_mdio, mdio_num, desc);
  fjelk_desc_put32(desc, 20, reg_addr);
}

}  // namespace

FJELK_STATUS fjelk_aq_set_phy_register(FJELK_HW* hw, std::uint8_t phy_select,
                                       std::uint8_t dev_addr, bool page_change, bool set_mdio,
                                       std::uint8_t mdio_num, std::uint32_t reg_addr,
                                       std::uint32_t reg_val, FJELK_CD details) {
  FJELK_AQ_DESC desc = new_desc(kSetPhyRegister);
  phy_register_params(hw, &desc, phy_select, dev_addr, page_change, set_mdio, mdio_num, reg_addr);
  fjelk_desc_put32(&desc, 24, reg_val);
  return direct(hw, &desc, details);
}

// Reads a PHY register through the firmware. reg_val may be null and is written on success alone,
// so callers such as fjelk_led_get_phy start it at 0.
FJELK_STATUS fjelk_aq_get_phy_register(FJELK_HW* hw, std::uint8_t phy_select,
                                       std::uint8_t dev_addr, bool page_change, bool set_mdio,
                                       std::uint8_t mdio_num, std::uint32_t reg_addr,
                                       std::uint32_t* reg_val, FJELK_CD details) {
  FJELK_AQ_DESC desc = new_desc(kGetPhyRegister);
  phy_register_params(hw, &desc, phy_select, dev_addr, page_change, set_mdio, mdio_num, reg_addr);
  const FJELK_STATUS status = direct(hw, &desc, details);
  if (status == FJELK_SUCCESS && reg_val != nullptr) *reg_val = fjelk_desc_get32(&desc, 24);
  return status;
}

// Runs a firmware activity on the PHY and returns its own status with two result words. cmd_status
// comes back in the bytes that carried the opcode. None of the outputs is written when the command
// fails.
FJELK_STATUS fjelk_aq_run_phy_activity(FJELK_HW* hw, std::uint16_t activity_id,
                                       std::uint32_t opcode, std::uint32_t* cmd_status,
                                       std::uint32_t* data0, std::uint32_t* data1,
                                       FJELK_CD details) {
  if (cmd_status == nullptr || data0 == nullptr || data1 == nullptr) return FJELK_ERR_PARAM;
  FJELK_AQ_DESC desc = new_desc(kRunPhyActivity);
  fjelk_desc_put16(&desc, 17, activity_id);
  fjelk_desc_put32(&desc, 20, opcode);
  const FJELK_STATUS status = direct(hw, &desc, details);
  if (status == FJELK_SUCCESS) {
    *cmd_status = fjelk_desc_get32(&desc, 20);
    *data0 = fjelk_desc_get32(&desc, 24);
    *data1 = fjelk_desc_get32(&desc, 28);
  }
  return status;
}

FJELK_STATUS fjelk_read_phy_register_clause22(FJELK_HW* hw, std::uint16_t reg,
                                              std::uint8_t phy_addr, std::uint16_t* value) {
  const FJELK_STATUS status = mdio_command(hw, c22_command(reg, phy_addr, 2));
  if (status != FJELK_SUCCESS) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "PHY: Can't write command to external PHY.\n");
    return status;
  }
  *value = static_cast<std::uint16_t>(fjelk_rd32(hw, kMdioData + 4 * mdio_port(hw)) >> 16);
  return FJELK_SUCCESS;
}

FJELK_STATUS fjelk_write_phy_register_clause22(FJELK_HW* hw, std::uint16_t reg,
                                               std::uint8_t phy_addr, std::uint16_t value) {
  // The data must be there before the command starts the transfer.
  fjelk_wr32(hw, kMdioData + 4 * mdio_port(hw), value);
  return mdio_command(hw, c22_command(reg, phy_addr, 1));
}

FJELK_STATUS fjelk_read_phy_register_clause45(FJELK_HW* hw, std::uint8_t page, std::uint16_t reg,
                                              std::uint8_t phy_addr, std::uint16_t* value) {
  // Clause 45 takes two transactions: the first sets the register address in the PHY, the second
  // moves the data. Another access to the same PHY in between would change the address, so callers
  // must not run these concurrently on one PHY.
  FJELK_STATUS status = mdio_command(hw, c45_command(page, phy_addr, 0, reg));
  if (status != FJELK_SUCCESS) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "PHY: Can't write command to external PHY.\n");
    return status;
  }
  status = mdio_command(hw, c45_command(page, phy_addr, 3, 0));
  if (status != FJELK_SUCCESS) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "PHY: Can't read register value from external PHY.\n");
    return status;
  }
  *value = static_cast<std::uint16_t>(fjelk_rd32(hw, kMdioData + 4 * mdio_port(hw)) >> 16);
  return FJELK_SUCCESS;
}

FJELK_STATUS fjelk_write_phy_register_clause45(FJELK_HW* hw, std::uint8_t page,
                                               std::uint16_t reg, std::uint8_t phy_addr,
                                               std::uint16_t value) {
  FJELK_STATUS status = mdio_command(hw, c45_command(page, phy_addr, 0, reg));
  if (status != FJELK_SUCCESS) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "PHY: Can't write command to external PHY.\n");
    return status;
  }
  // Placed after the address transaction and before the write transaction, which picks the data
  // up.
  fjelk_wr32(hw, kMdioData + 4 * mdio_port(hw), value);
  return mdio_command(hw, c45_command(page, phy_addr, 1, 0));
}

// Chooses the MDIO clause by device id. Clause 22 has no pages, so page is ignored there, and a
// device in neither group is reported as an unknown PHY.
FJELK_STATUS fjelk_read_phy_register(FJELK_HW* hw, std::uint8_t page, std::uint16_t reg,
                                     std::uint8_t phy_addr, std::uint16_t* value) {
  if (FjelkDeviceInGroup(FJELK_DEVICES_MDIO_CLAUSE45, hw->device_id)) {
    return fjelk_read_phy_register_clause45(hw, page, reg, phy_addr, value);
  }
  if (FjelkDeviceInGroup(FJELK_DEVICES_MDIO_CLAUSE22, hw->device_id)) {
    return fjelk_read_phy_register_clause22(hw, reg, phy_addr, value);
  }
  return FJELK_ERR_UNKNOWN_PHY;
}

FJELK_STATUS fjelk_write_phy_register(FJELK_HW* hw, std::uint8_t page, std::uint16_t reg,
                                      std::uint8_t phy_addr, std::uint16_t value) {
  if (FjelkDeviceInGroup(FJELK_DEVICES_MDIO_CLAUSE45, hw->device_id)) {
    return fjelk_write_phy_register_clause45(hw, page, reg, phy_addr, value);
  }
  if (FjelkDeviceInGroup(FJELK_DEVICES_MDIO_CLAUSE22, hw->device_id)) {
    return fjelk_write_phy_register_clause22(hw, reg, phy_addr, value);
  }
  return FJELK_ERR_UNKNOWN_PHY;
}

std::uint8_t fjelk_get_phy_address(FJELK_HW* hw, std::uint32_t dev_num) {
  const std::uint32_t reg = fjelk_rd32(hw, 0x881C0 + 4 * mdio_port(hw));
  // The register holds a five-bit address for each device, starting at bit 5: device 0 uses bits 5
  // to 9 and device 1 bits 10 to 14.
  return static_cast<std::uint8_t>((reg >> (5 * dev_num + 5)) & 0x1F);
}

// Adds or removes a filter for control frames by MAC address, Ethertype or both. A null mac_addr
// leaves the address bytes at zero, and queue is sent for an add alone. stats may be null.
FJELK_STATUS fjelk_aq_add_rem_control_packet_filter(FJELK_HW* hw, const std::uint8_t* mac_addr,
                                                    std::uint16_t ethtype, std::uint16_t flags,
                                                    std::uint16_t vsi_seid, std::uint16_t queue,
                                                    bool is_add, FJELK_CONTROL_FILTER_STATS* stats,
                                                    FJELK_CD details) {
  if (vsi_seid == 0) return FJELK_ERR_PARAM;
  FJELK_AQ_DESC desc = new_desc(is_add ? kAddControlFilter : kRemoveControlFilter);
  if (mac_addr != nullptr) {
    for (unsigned i = 0; i < 6; ++i) fjelk_desc_put8(&desc, 16 + i, mac_addr[i]);
  }
  fjelk_desc_put16(&desc, 22, ethtype);
  fjelk_desc_put16(&desc, 24, flags);
  fjelk_desc_put16(&desc, 26, vsi_seid);
  if (is_add) fjelk_desc_put16(&desc, 28, queue);
  const FJELK_STATUS status = direct(hw, &desc, details);
  if (status == FJELK_SUCCESS && stats != nullptr) {
    stats->mac_etype_used = fjelk_desc_get16(&desc, 16);
    stats->etype_used = fjelk_desc_get16(&desc, 18);
    stats->mac_etype_free = fjelk_desc_get16(&desc, 20);
    stats->etype_free = fjelk_desc_get16(&desc, 22);
  }
  return status;
}

void fjelk_add_filter_to_drop_tx_flow_control_frames(FJELK_HW* hw, std::uint16_t seid) {
  // 0x8808 is the Ethertype of Ethernet flow control frames. Filtering them on the transmit side
  // keeps software behind this element from sending pause frames itself. A failure is logged and
  // not returned.
  if (fjelk_aq_add_rem_control_packet_filter(hw, nullptr, 0x8808, 0x000B, seid, 0, true, nullptr,
                                             nullptr) != FJELK_SUCCESS) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES,
                "%s: Ethtype Filter Add failed: Error pruning Tx flow control frames\n",
                "fjelk_add_filter_to_drop_tx_flow_control_frames");
  }
}

// Reads one piece of an internal firmware table. The reply names the table and index to continue
// with, so a full dump takes repeated calls that feed these back in.
FJELK_STATUS fjelk_aq_debug_dump(FJELK_HW* hw, std::uint8_t cluster_id, std::uint8_t table_id,
                                 std::uint32_t start_index, std::uint16_t buff_size, void* buff,
                                 std::uint16_t* ret_buff_size, std::uint8_t* ret_next_table,
                                 std::uint32_t* ret_next_index, FJELK_CD details) {
  if (buff_size == 0 || buff == nullptr) return FJELK_ERR_PARAM;
  FJELK_AQ_DESC desc = new_desc(kDebugDump);
  set_buffer_flags(&desc, buff_size, false);
  fjelk_desc_put8(&desc, 16, cluster_id);
  fjelk_desc_put8(&desc, 17, table_id);
  fjelk_desc_put32(&desc, 20, start_index);
  const FJELK_STATUS status = send(hw, &desc, buff, buff_size, details);
  if (status == FJELK_SUCCESS) {
    // The firmware's length never reaches past the caller's buffer.
    set_if(ret_buff_size, desc.datalen < buff_size ? desc.datalen : buff_size);
    set_if(ret_next_table, fjelk_desc_get8(&desc, 17));
    set_if(ret_next_index, fjelk_desc_get32(&desc, 20));
  }
  return status;
}

namespace {

// Common part of the two proxy commands. The record is a fixed-size block, 20 bytes for ARP and 60
// for neighbour discovery, and the caller must supply the full size.
FJELK_STATUS proxy_cmd(FJELK_HW* hw, std::uint16_t opcode, void* record, std::uint16_t size,
                       FJELK_CD details) {
  if (record == nullptr) return FJELK_ERR_PARAM;
  FJELK_AQ_DESC desc = new_desc(opcode);
  desc.flags |= FJELK_AQ_FLAG_BUF | FJELK_AQ_FLAG_RD;
  desc.datalen = size;
  return send(hw, &desc, record, size, details);
}

}  // namespace

FJELK_STATUS fjelk_aq_set_arp_proxy_config(FJELK_HW* hw, void* proxy_config, FJELK_CD details) {
  return proxy_cmd(hw, kSetArpProxy, proxy_config, 20, details);
}

FJELK_STATUS fjelk_aq_set_ns_proxy_table_entry(FJELK_HW* hw, void* ns_proxy_table_entry,
                                               FJELK_CD details) {
  return proxy_cmd(hw, kSetNsProxy, ns_proxy_table_entry, 60, details);
}

// Sets or clears one of eight wake-up filters, index 0 to 7. Setting needs the filter data, while
// clearing can do without.
FJELK_STATUS fjelk_aq_set_wol_filter(FJELK_HW* hw, std::uint8_t filter_index, void* filter,
                                     bool set_filter, bool no_wol_tco, bool filter_valid,
                                     bool no_wol_tco_valid, FJELK_CD details) {
  if (filter_index > 7) return FJELK_ERR_PARAM;
  if (set_filter && filter == nullptr) return FJELK_ERR_PARAM;
  FJELK_AQ_DESC desc = new_desc(kSetWolFilter);
  fjelk_desc_put16(&desc, 16, filter_index);
  std::uint16_t command = 0;
  // The command word holds the new values and the valid word below says which of them count, so a
  // switch can be changed without touching the other. Setting a filter and no_wol_tco together
  // gives 0xA000 | 0x4000 = 0xE000.
  if (set_filter) command |= 0xA000;
  if (no_wol_tco) command |= 0x4000;
  fjelk_desc_put16(&desc, 18, command);
  std::uint16_t valid = 0;
  if (filter_valid) valid |= 0x8000;
  if (no_wol_tco_valid) valid |= 0x4000;
  fjelk_desc_put16(&desc, 20, valid);
  // Without filter data it goes out as a direct command; with it the block is always 144 bytes.
  if (filter == nullptr) return direct(hw, &desc, details);
  desc.flags |= FJELK_AQ_FLAG_BUF | FJELK_AQ_FLAG_RD;
  desc.datalen = 144;
  return send(hw, &desc, filter, 144, details);
}

// Asks the firmware what woke the system. wake_reason is filled on success, and a null pointer is
// accepted.
FJELK_STATUS fjelk_aq_get_wake_event_reason(FJELK_HW* hw, std::uint16_t* wake_reason,
                                            FJELK_CD details) {
  FJELK_AQ_DESC desc = new_desc(kGetWakeReason);
  const FJELK_STATUS status = direct(hw, &desc, details);
  if (status == FJELK_SUCCESS) set_if(wake_reason, fjelk_desc_get16(&desc, 18));
  return status;
}

FJELK_STATUS fjelk_aq_clear_all_wol_filters(FJELK_HW* hw, FJELK_CD details) {
  FJELK_AQ_DESC desc = new_desc(kClearWolFilters);
  return direct(hw, &desc, details);
}
