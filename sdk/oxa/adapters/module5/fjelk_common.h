// The 40G admin queue command set (one operation per firmware opcode), the
// common device code (MAC type, resets, capabilities, packet types, filter
// control) and link, PHY and further device commands. Every routine takes the
// hardware record first; "details" is the optional send options record.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module5/fjelk_type.h"

// Declares calls that act on a device through its hardware record and mostly return a status,
// while results come back through pointer arguments or caller-owned buffers. Small typed records
// carry VSI, PHY, version and filter data, and other payloads are untyped pointers whose layout
// depends on the operation. Results of one call often feed another: discovered capabilities go to
// the parser, PHY abilities supply the values for a new PHY configuration, and an index returned
// by an add call is needed for the matching removal. Several families pair a general routine,
// which takes an opcode or a direction flag, with named routines that leave that argument out. A
// few helpers return a plain value or nothing, so their callers get no status to test.
typedef FJELK_ASQ_CMD_DETAILS* FJELK_CD;

// Device groups of the hardware code.
bool fjelk_is_slow_aq_device(std::uint16_t device_id);

// ---- records of the firmware commands ----

inline constexpr std::uint32_t FJELK_VSI_PROPERTIES_SIZE = 128;

// Carries a VSI's identity, its counts and its property block in one record, so add, update and
// get share a single argument type. The record is writable in all three calls, so do not assume
// that its contents are unchanged afterwards.
struct FJELK_VSI_CONTEXT {
  // Two neighbouring identifiers of the same type: this one is for the element itself and the next
  // is for its uplink. Swapping them compiles without complaint.
  std::uint16_t seid;
  std::uint16_t uplink_seid;
  std::uint16_t vsi_number;
  std::uint16_t vsis_allocated;
  std::uint16_t vsis_unallocated;
  std::uint16_t flags;
  std::uint8_t pf_num;
  std::uint8_t vf_num;
  std::uint8_t connection_type;
  // Starts at offset 15, after six 16-bit and three 8-bit fields, so it is not aligned for wider
  // types. Read multi-byte properties by bytes or with memcpy, not through a cast pointer. With
  // 128 bytes here the record ends at 143 and is padded to 144, so use the constant for the block
  // length, not a difference of record sizes.
  std::uint8_t info[FJELK_VSI_PROPERTIES_SIZE];
};

// Sizes the whole reply buffer, although the positions listed for the record below end at byte 22.
// Shrinking it to the bytes that are read would change the size of the buffer offered for the
// reply.
inline constexpr std::uint32_t FJELK_PHY_ABILITIES_SIZE = 536;

// The buffer of get-PHY-capabilities; positions read: 0-3 PHY types, 4 link
// speed, 5 abilities, 6-7 EEE capability, 8-11 EEE entry delay, 12 low-power
// control, 13 PHY types bits 32-39, 14 FEC configuration, 20-22 module type.
struct FJELK_PHY_ABILITIES {
  // Kept as bytes so that no compiler padding can shift the documented positions. Multi-byte
  // values have to be assembled from their bytes, because the array promises no alignment beyond
  // one.
  std::uint8_t raw[FJELK_PHY_ABILITIES_SIZE];
};

// Copied byte for byte into descriptor bytes 16-31 by set-PHY-config.
struct FJELK_PHY_CONFIG {
  // Holds PHY types 0 to 31 as bits, and types 32 to 39 go in phy_type_ext. Type 35, for example,
  // is bit 35 - 32 = 3 of phy_type_ext and cannot be expressed here.
  std::uint32_t phy_type;
  std::uint8_t link_speed;
  // Sits at offset 5, the same place as in the abilities buffer. The two layouts agree from byte 0
  // to byte 14, which lets a caller carry current settings over and change just one of them.
  std::uint8_t abilities;
  std::uint16_t eee_capability;
  // Takes offsets 8 to 11, matching the EEE entry delay in the abilities buffer. Carry the current
  // value over when changing something else, since the whole record is sent and not only the
  // changed fields.
  std::uint32_t eeer;
  std::uint8_t low_power_ctrl;
  std::uint8_t phy_type_ext;
  std::uint8_t fec_config;
  // Fills byte 15 and travels with the rest of the record, so give it a defined value instead of
  // leaving stack contents in it.
  std::uint8_t reserved;
};
// The fields add up to 4+1+1+2+4+1+1+1+1 = 16 with no padding, exactly the room in descriptor
// bytes 16 to 31. The check catches a change in size but not a reordering, which would keep 16
// bytes and still put values in the wrong positions.
static_assert(sizeof(FJELK_PHY_CONFIG) == 16);

struct FJELK_DRIVER_VERSION {
  std::uint8_t major_version;
  std::uint8_t minor_version;
  std::uint8_t build_version;
  std::uint8_t subbuild_version;
  // A fixed 32-byte array with no separate length field, so longer text must be cut before it is
  // stored here. Clear the record first so that unused bytes have a known value.
  std::uint8_t driver_string[32];
};

// Reports two filter kinds as used and free counts. The fields are ordered by used and free first
// and by kind second, so the two numbers for one kind are not adjacent.
struct FJELK_CONTROL_FILTER_STATS {
  std::uint16_t mac_etype_used;
  std::uint16_t etype_used;
  std::uint16_t mac_etype_free;
  std::uint16_t etype_free;
};

// Groups the filter and context sizes with three enable switches, so that they can be validated
// and applied as one set. Set all eight members before use, because a local record starts with
// undefined values.
struct FJELK_FILTER_CONTROL_SETTINGS {
  std::uint32_t pe_filt_num;
  std::uint32_t pe_cntx_num;
  std::uint32_t fcoe_filt_num;
  std::uint32_t fcoe_cntx_num;
  std::uint32_t hash_lut_size;
  bool enable_skf;
  bool enable_ethtype;
  bool enable_macvlan;
};

// Receive comes first here, while fjelk_get_lpi_counters takes its transmit pointer first. Both
// sides are 32-bit values, so a mix-up between them goes unnoticed by the compiler.
struct FJELK_PORT_STATS {
  std::uint32_t rx_lpi_status;
  std::uint32_t tx_lpi_status;
};

// ---- firmware and queue management ----
FJELK_STATUS fjelk_aq_get_firmware_version(FJELK_HW* hw, std::uint16_t* fw_major,
                                           std::uint16_t* fw_minor, std::uint32_t* fw_build,
                                           std::uint16_t* api_major, std::uint16_t* api_minor,
                                           FJELK_CD details);
// The version record is passed by non-const pointer, so a constant record needs a writable copy.
FJELK_STATUS fjelk_aq_send_driver_version(FJELK_HW* hw, FJELK_DRIVER_VERSION* version,
                                          FJELK_CD details);
FJELK_STATUS fjelk_aq_queue_shutdown(FJELK_HW* hw, bool unloading);
FJELK_STATUS fjelk_aq_set_pf_context(FJELK_HW* hw, std::uint8_t pf_id, FJELK_CD details);
// The timeout is a pointer to a 64-bit value and not a plain number, so the caller must supply
// storage for it. Keep the resource and sdp_number, because the release call identifies the
// resource by the same pair.
FJELK_STATUS fjelk_aq_request_resource(FJELK_HW* hw, std::uint16_t resource,
                                       std::uint32_t access, std::uint8_t sdp_number,
                                       std::uint64_t* timeout, FJELK_CD details);
FJELK_STATUS fjelk_aq_release_resource(FJELK_HW* hw, std::uint16_t resource,
                                       std::uint8_t sdp_number, FJELK_CD details);
// The buffer length is 16 bits wide, so one call can offer at most 65535 bytes. The opcode given
// here must also be the list type later passed to fjelk_parse_discover_capabilities, or the
// records would be read as the wrong list.
FJELK_STATUS fjelk_aq_discover_capabilities(FJELK_HW* hw, void* buffer, std::uint16_t buffer_size,
                                            std::uint16_t* data_size, std::uint16_t opcode,
                                            FJELK_CD details);
// The address buffer is untyped and has no length argument, so the call cannot detect one that is
// too small. The flags come back separately from the addresses.
FJELK_STATUS fjelk_aq_mac_address_read(FJELK_HW* hw, std::uint16_t* flags, void* addrs,
                                       FJELK_CD details);
FJELK_STATUS fjelk_aq_mac_address_write(FJELK_HW* hw, std::uint16_t flags,
                                        const std::uint8_t* mac_addr, FJELK_CD details);
// Returns a status and accepts send options, unlike fjelk_clear_pxe_mode further down, which
// returns nothing. Use this one where the caller has to react to a failure.
FJELK_STATUS fjelk_aq_clear_pxe_mode(FJELK_HW* hw, FJELK_CD details);

// ---- switch elements, filters and VSIs ----
FJELK_STATUS fjelk_aq_get_switch_config(FJELK_HW* hw, void* buffer, std::uint16_t buffer_size,
                                        std::uint16_t* start_seid, FJELK_CD details);
// Hands back a statistics index that the caller must keep, because removal asks for it together
// with the same seid and vlan_id.
FJELK_STATUS fjelk_aq_add_statistics(FJELK_HW* hw, std::uint16_t seid, std::uint16_t vlan_id,
                                     std::uint16_t* stat_index, FJELK_CD details);
FJELK_STATUS fjelk_aq_remove_statistics(FJELK_HW* hw, std::uint16_t seid, std::uint16_t vlan_id,
                                        std::uint16_t stat_index, FJELK_CD details);
// Three bool arguments stand side by side, so exchanging two of them compiles silently. Check the
// order at each call: bad frames, short frame padding, then double VLAN.
FJELK_STATUS fjelk_aq_set_port_parameters(FJELK_HW* hw, std::uint16_t bad_frame_vsi,
                                          bool save_bad_pac, bool pad_short_pac,
                                          bool double_vlan, FJELK_CD details);
// The count of returned entries is 8 bits wide although the requested count is 16 bits, so one
// call can report no more than 255 entries.
FJELK_STATUS fjelk_aq_get_switch_resource_alloc(FJELK_HW* hw, std::uint8_t* num_entries,
                                                void* buffer, std::uint16_t count,
                                                FJELK_CD details);
FJELK_STATUS fjelk_aq_set_switch_config(FJELK_HW* hw, std::uint16_t flags,
                                        std::uint16_t valid_flags, std::uint8_t mode,
                                        FJELK_CD details);
FJELK_STATUS fjelk_aq_add_vsi(FJELK_HW* hw, FJELK_VSI_CONTEXT* vsi_ctx, FJELK_CD details);
FJELK_STATUS fjelk_aq_update_vsi_params(FJELK_HW* hw, FJELK_VSI_CONTEXT* vsi_ctx,
                                        FJELK_CD details);
FJELK_STATUS fjelk_aq_get_vsi_params(FJELK_HW* hw, FJELK_VSI_CONTEXT* vsi_ctx, FJELK_CD details);
FJELK_STATUS fjelk_aq_add_pvirt(FJELK_HW* hw, std::uint16_t flags, std::uint16_t mac_seid,
                                std::uint16_t vsi_seid, std::uint16_t* ret_seid);
// The uplink and downlink identifiers are adjacent and have the same type, so their order is the
// only thing that tells them apart. The new element's own identifier comes back through veb_seid
// and is needed for later calls on it.
FJELK_STATUS fjelk_aq_add_veb(FJELK_HW* hw, std::uint16_t uplink_seid,
                              std::uint16_t downlink_seid, std::uint8_t enabled_tc,
                              bool default_port, std::uint16_t* veb_seid, bool enable_stats,
                              FJELK_CD details);
FJELK_STATUS fjelk_aq_get_veb_parameters(FJELK_HW* hw, std::uint16_t veb_seid,
                                         std::uint16_t* switch_id, bool* floating,
                                         std::uint16_t* statistic_index, std::uint16_t* vebs_used,
                                         std::uint16_t* vebs_free, FJELK_CD details);
FJELK_STATUS fjelk_aq_delete_element(FJELK_HW* hw, std::uint16_t seid, FJELK_CD details);
// The count is the number of list entries, not bytes, and the list itself is untyped. The caller
// has to make sure that the entries have the layout of this operation, since the add and remove
// calls accept the same pointer type.
FJELK_STATUS fjelk_aq_add_macvlan(FJELK_HW* hw, std::uint16_t vsi_id, void* list,
                                  std::uint16_t count, FJELK_CD details);
FJELK_STATUS fjelk_aq_remove_macvlan(FJELK_HW* hw, std::uint16_t vsi_id, void* list,
                                     std::uint16_t count, FJELK_CD details);
// Takes an 8-bit entry count where the MAC and VLAN pair calls take 16 bits. A list of 300 entries
// would silently become 300 - 256 = 44, so split longer lists before calling.
FJELK_STATUS fjelk_aq_add_vlan(FJELK_HW* hw, std::uint16_t seid, void* list, std::uint8_t count,
                               FJELK_CD details);
FJELK_STATUS fjelk_aq_remove_vlan(FJELK_HW* hw, std::uint16_t seid, void* list,
                                  std::uint8_t count, FJELK_CD details);
// The send options come before the last flag here, while in the other promiscuous calls they are
// the last argument.
FJELK_STATUS fjelk_aq_set_vsi_unicast_promiscuous(FJELK_HW* hw, std::uint16_t seid, bool set,
                                                  FJELK_CD details, bool rx_only_promisc);
FJELK_STATUS fjelk_aq_set_vsi_multicast_promiscuous(FJELK_HW* hw, std::uint16_t seid, bool set,
                                                    FJELK_CD details);
FJELK_STATUS fjelk_aq_set_vsi_broadcast(FJELK_HW* hw, std::uint16_t seid, bool set,
                                        FJELK_CD details);
FJELK_STATUS fjelk_aq_set_default_vsi(FJELK_HW* hw, std::uint16_t seid, FJELK_CD details);
FJELK_STATUS fjelk_aq_clear_default_vsi(FJELK_HW* hw, std::uint16_t seid, FJELK_CD details);
FJELK_STATUS fjelk_aq_set_vsi_full_promiscuous(FJELK_HW* hw, std::uint16_t seid, bool set,
                                               FJELK_CD details);
FJELK_STATUS fjelk_aq_set_vsi_vlan_promisc(FJELK_HW* hw, std::uint16_t seid, bool enable,
                                           FJELK_CD details);
// This call and its multicast and broadcast counterparts limit the setting to one VLAN. VLAN
// identifiers have 12 bits, so a 16-bit vid can hold values that no tag on the wire can carry.
FJELK_STATUS fjelk_aq_set_vsi_uc_promisc_on_vlan(FJELK_HW* hw, std::uint16_t seid, bool enable,
                                                 std::uint16_t vid, FJELK_CD details);
FJELK_STATUS fjelk_aq_set_vsi_mc_promisc_on_vlan(FJELK_HW* hw, std::uint16_t seid, bool enable,
                                                 std::uint16_t vid, FJELK_CD details);
FJELK_STATUS fjelk_aq_set_vsi_bc_promisc_on_vlan(FJELK_HW* hw, std::uint16_t seid, bool enable,
                                                 std::uint16_t vid, FJELK_CD details);
// The two results give tags used and tags free after the identifiers, in the same order as in the
// other tag calls. Both are 16-bit pointers, so swapping them gives plausible but reversed
// numbers.
FJELK_STATUS fjelk_aq_add_tag(FJELK_HW* hw, bool direct_to_queue, std::uint16_t vsi_seid,
                              std::uint16_t tag, std::uint16_t queue_num,
                              std::uint16_t* tags_used, std::uint16_t* tags_free,
                              FJELK_CD details);
FJELK_STATUS fjelk_aq_remove_tag(FJELK_HW* hw, std::uint16_t vsi_seid, std::uint16_t tag,
                                 std::uint16_t* tags_used, std::uint16_t* tags_free,
                                 FJELK_CD details);
FJELK_STATUS fjelk_aq_add_mcast_etag(FJELK_HW* hw, std::uint16_t pv_seid, std::uint16_t etag,
                                     std::uint8_t num_tags_in_buf, void* buffer,
                                     std::uint16_t* tags_used, std::uint16_t* tags_free,
                                     FJELK_CD details);
FJELK_STATUS fjelk_aq_remove_mcast_etag(FJELK_HW* hw, std::uint16_t pv_seid, std::uint16_t etag,
                                        std::uint16_t* tags_used, std::uint16_t* tags_free,
                                        FJELK_CD details);
FJELK_STATUS fjelk_aq_update_tag(FJELK_HW* hw, std::uint16_t vsi_seid, std::uint16_t old_tag,
                                 std::uint16_t new_tag, std::uint16_t* tags_used,
                                 std::uint16_t* tags_free, FJELK_CD details);
// Has no send options argument, and its list is untyped with an 8-bit count. The variants ending
// in bb have the same signature, so the compiler cannot tell when a list built for one kind is
// passed to the other.
FJELK_STATUS fjelk_aq_add_cloud_filters(FJELK_HW* hw, std::uint16_t seid, void* filters,
                                        std::uint8_t filter_count);
FJELK_STATUS fjelk_aq_remove_cloud_filters(FJELK_HW* hw, std::uint16_t seid, void* filters,
                                           std::uint8_t filter_count);
FJELK_STATUS fjelk_aq_add_cloud_filters_bb(FJELK_HW* hw, std::uint16_t seid, void* filters,
                                           std::uint8_t filter_count);
FJELK_STATUS fjelk_aq_remove_cloud_filters_bb(FJELK_HW* hw, std::uint16_t seid, void* filters,
                                              std::uint8_t filter_count);
// Neither pointer has a length, so both blocks must be as large as the operation expects. The
// command block is read-only, while the second block may be written to.
FJELK_STATUS fjelk_aq_replace_cloud_filters(FJELK_HW* hw, const std::uint8_t* command,
                                            std::uint8_t* buffer);
// General form of the mirror rule commands, with the opcode choosing the operation and id standing
// for whichever identifier that operation needs. The add form below supplies a destination VSI in
// that place and the delete form supplies a rule id.
FJELK_STATUS fjelk_aq_mirror_rule_cmd(FJELK_HW* hw, std::uint16_t opcode, std::uint16_t sw_seid,
                                      std::uint16_t rule_type, std::uint16_t id,
                                      std::uint16_t count, std::uint16_t* mr_list,
                                      FJELK_CD details, std::uint16_t* rule_id,
                                      std::uint16_t* rules_used, std::uint16_t* rules_free);
FJELK_STATUS fjelk_aq_add_mirror_rule(FJELK_HW* hw, std::uint16_t sw_seid,
                                      std::uint16_t rule_type, std::uint16_t dest_vsi,
                                      std::uint16_t count, std::uint16_t* mr_list,
                                      FJELK_CD details, std::uint16_t* rule_id,
                                      std::uint16_t* rules_used, std::uint16_t* rules_free);
// Takes rule_id by value, whereas the add form returns it through a pointer, so the caller must
// have kept it. The list length counts 16-bit entries.
FJELK_STATUS fjelk_aq_delete_mirror_rule(FJELK_HW* hw, std::uint16_t sw_seid,
                                         std::uint16_t rule_type, std::uint16_t rule_id,
                                         std::uint16_t count, std::uint16_t* mr_list,
                                         FJELK_CD details, std::uint16_t* rules_used,
                                         std::uint16_t* rules_free);

// ---- DCB and transmit scheduler ----
FJELK_STATUS fjelk_aq_dcb_ignore_pfc(FJELK_HW* hw, std::uint8_t tcmap, bool request,
                                     std::uint8_t* tcmap_ret, FJELK_CD details);
FJELK_STATUS fjelk_aq_dcb_updated(FJELK_HW* hw, FJELK_CD details);
FJELK_STATUS fjelk_aq_set_dcb_parameters(FJELK_HW* hw, bool dcb_enable, FJELK_CD details);
FJELK_STATUS fjelk_aq_config_vsi_bw_limit(FJELK_HW* hw, std::uint16_t seid,
                                          std::uint16_t credit, std::uint8_t max_credit,
                                          FJELK_CD details);
FJELK_STATUS fjelk_aq_config_switch_comp_bw_limit(FJELK_HW* hw, std::uint16_t seid,
                                                  std::uint16_t credit, std::uint8_t max_bw,
                                                  FJELK_CD details);
// General form for scheduler commands that move a buffer, with its size and opcode chosen by the
// caller. The named bandwidth and ETS calls below take only an untyped pointer, so their buffers
// must already have the full size of the operation's record.
FJELK_STATUS fjelk_aq_tx_sched_cmd(FJELK_HW* hw, std::uint16_t seid, void* buffer,
                                   std::uint16_t buffer_size, std::uint16_t opcode,
                                   FJELK_CD details);
FJELK_STATUS fjelk_aq_config_vsi_ets_sla_bw_limit(FJELK_HW* hw, std::uint16_t seid, void* data,
                                                  FJELK_CD details);
FJELK_STATUS fjelk_aq_config_vsi_tc_bw(FJELK_HW* hw, std::uint16_t seid, void* data,
                                       FJELK_CD details);
FJELK_STATUS fjelk_aq_query_vsi_bw_config(FJELK_HW* hw, std::uint16_t seid, void* data,
                                          FJELK_CD details);
FJELK_STATUS fjelk_aq_query_vsi_ets_sla_config(FJELK_HW* hw, std::uint16_t seid, void* data,
                                               FJELK_CD details);
FJELK_STATUS fjelk_aq_config_switch_comp_ets_bw_limit(FJELK_HW* hw, std::uint16_t seid,
                                                      void* data, FJELK_CD details);
FJELK_STATUS fjelk_aq_query_switch_comp_ets_config(FJELK_HW* hw, std::uint16_t seid, void* data,
                                                   FJELK_CD details);
FJELK_STATUS fjelk_aq_query_port_ets_config(FJELK_HW* hw, std::uint16_t seid, void* data,
                                            FJELK_CD details);
FJELK_STATUS fjelk_aq_query_switch_comp_bw_config(FJELK_HW* hw, std::uint16_t seid, void* data,
                                                  FJELK_CD details);
FJELK_STATUS fjelk_aq_resume_port_tx(FJELK_HW* hw, FJELK_CD details);

// ---- PHY and link ----
FJELK_STATUS fjelk_aq_get_phy_capabilities(FJELK_HW* hw, bool qualified_modules,
                                           bool report_init, FJELK_PHY_ABILITIES* abilities,
                                           FJELK_CD details);
// Sends the record as a whole, so a field left at zero is transmitted as zero and not as "keep the
// current value". Start from the abilities read back from the device, copy the matching positions,
// then change what is needed.
FJELK_STATUS fjelk_aq_set_phy_config(FJELK_HW* hw, FJELK_PHY_CONFIG* config, FJELK_CD details);
FJELK_STATUS fjelk_aq_set_mac_config(FJELK_HW* hw, std::uint16_t max_frame_size,
                                     bool crc_en, std::uint16_t pacing, bool auto_drop_blocking,
                                     FJELK_CD details);
FJELK_STATUS fjelk_aq_set_link_restart_an(FJELK_HW* hw, bool enable_link, FJELK_CD details);
// Delivers the link details in a typed record, while enable_lse is an input that goes out with the
// same request.
FJELK_STATUS fjelk_aq_get_link_info(FJELK_HW* hw, bool enable_lse, FJELK_LINK_INFO* link,
                                    FJELK_CD details);
FJELK_STATUS fjelk_aq_set_phy_int_mask(FJELK_HW* hw, std::uint16_t mask, FJELK_CD details);
FJELK_STATUS fjelk_aq_get_local_advt_reg(FJELK_HW* hw, std::uint64_t* advt_reg, FJELK_CD details);
FJELK_STATUS fjelk_aq_set_local_advt_reg(FJELK_HW* hw, std::uint64_t advt_reg, FJELK_CD details);
FJELK_STATUS fjelk_aq_get_partner_advt(FJELK_HW* hw, std::uint64_t* advt_reg, FJELK_CD details);
FJELK_STATUS fjelk_aq_set_lb_modes(FJELK_HW* hw, std::uint8_t lb_level, std::uint8_t lb_type,
                                   std::uint8_t speed, FJELK_CD details);
FJELK_STATUS fjelk_aq_set_phy_debug(FJELK_HW* hw, std::uint8_t cmd_flags, FJELK_CD details);

// ---- NVM ----
FJELK_STATUS fjelk_aq_read_nvm(FJELK_HW* hw, std::uint8_t module_pointer, std::uint32_t offset,
                               std::uint16_t length, void* data, bool last_command,
                               FJELK_CD details);
// The offset is 32 bits but the length is 16 bits, so a large range needs several calls. A length
// of 100000 would be narrowed to 100000 - 65536 = 34464. Set last_command only on the final piece.
FJELK_STATUS fjelk_aq_erase_nvm(FJELK_HW* hw, std::uint8_t module_pointer, std::uint32_t offset,
                                std::uint16_t length, bool last_command, FJELK_CD details);
FJELK_STATUS fjelk_aq_update_nvm(FJELK_HW* hw, std::uint8_t module_pointer, std::uint32_t offset,
                                 std::uint16_t length, void* data, bool last_command,
                                 std::uint8_t preservation_flags, FJELK_CD details);
FJELK_STATUS fjelk_aq_rearrange_nvm(FJELK_HW* hw, std::uint8_t rearrange_nvm, FJELK_CD details);
// The element count is a result here, but an input by value in the write call. The buffer size is
// in bytes and must not be confused with that count.
FJELK_STATUS fjelk_aq_read_nvm_config(FJELK_HW* hw, std::uint8_t cmd_flags,
                                      std::uint32_t field_id, void* data,
                                      std::uint16_t buffer_size, std::uint16_t* element_count,
                                      FJELK_CD details);
FJELK_STATUS fjelk_aq_write_nvm_config(FJELK_HW* hw, std::uint8_t cmd_flags, void* data,
                                       std::uint16_t buffer_size, std::uint16_t element_count,
                                       FJELK_CD details);
FJELK_STATUS fjelk_aq_nvm_progress(FJELK_HW* hw, std::uint8_t* progress, FJELK_CD details);
FJELK_STATUS fjelk_aq_nvm_post_update(FJELK_HW* hw, FJELK_CD details);

// ---- messages, alternate RAM, LLDP, tunnels, RSS and debug ----
FJELK_STATUS fjelk_aq_send_msg_to_vf(FJELK_HW* hw, std::uint16_t vfid, std::uint32_t v_opcode,
                                     std::uint32_t v_retval, std::uint8_t* msg,
                                     std::uint16_t msglen, FJELK_CD details);
// The arguments alternate as address, value, address, value, all of one 32-bit type. Passing both
// addresses first would compile and write to the wrong places.
FJELK_STATUS fjelk_aq_alternate_write(FJELK_HW* hw, std::uint32_t reg_addr0,
                                      std::uint32_t reg_val0, std::uint32_t reg_addr1,
                                      std::uint32_t reg_val1);
FJELK_STATUS fjelk_aq_alternate_write_indirect(FJELK_HW* hw, std::uint32_t addr,
                                               std::uint32_t dw_count, void* buffer);
FJELK_STATUS fjelk_aq_alternate_read(FJELK_HW* hw, std::uint32_t reg_addr0,
                                     std::uint32_t* reg_val0, std::uint32_t reg_addr1,
                                     std::uint32_t* reg_val1);
FJELK_STATUS fjelk_aq_alternate_read_indirect(FJELK_HW* hw, std::uint32_t addr,
                                              std::uint32_t dw_count, void* buffer);
// Whether a reset is needed comes back separately from the status, so a caller has to look at both
// after a successful call.
FJELK_STATUS fjelk_aq_alternate_write_done(FJELK_HW* hw, std::uint8_t bios_mode,
                                           bool* reset_needed);
FJELK_STATUS fjelk_aq_alternate_set_mode(FJELK_HW* hw, std::uint8_t mode);
FJELK_STATUS fjelk_aq_alternate_clear(FJELK_HW* hw);
FJELK_STATUS fjelk_aq_get_lldp_mib(FJELK_HW* hw, std::uint8_t bridge_type, std::uint8_t mib_type,
                                   void* buffer, std::uint16_t buffer_size,
                                   std::uint16_t* local_len, std::uint16_t* remote_len,
                                   FJELK_CD details);
FJELK_STATUS fjelk_aq_cfg_lldp_mib_change_event(FJELK_HW* hw, bool enable_update,
                                                FJELK_CD details);
// Three lengths are involved: the buffer's capacity, the TLV being added and the resulting MIB. An
// LLDP TLV has a 2-byte header with a 9-bit length field, so a single one is at most 2 + 511 = 513
// bytes.
FJELK_STATUS fjelk_aq_add_lldp_tlv(FJELK_HW* hw, std::uint8_t bridge_type, void* buffer,
                                   std::uint16_t buffer_size, std::uint16_t tlv_len,
                                   std::uint16_t* mib_len, FJELK_CD details);
// The old length, new length and offset are neighbouring 16-bit values, so their order needs care.
// Use the returned MIB length afterwards, because a replacement of another size changes the total.
FJELK_STATUS fjelk_aq_update_lldp_tlv(FJELK_HW* hw, std::uint8_t bridge_type, void* buffer,
                                      std::uint16_t buffer_size, std::uint16_t old_len,
                                      std::uint16_t new_len, std::uint16_t offset,
                                      std::uint16_t* mib_len, FJELK_CD details);
FJELK_STATUS fjelk_aq_delete_lldp_tlv(FJELK_HW* hw, std::uint8_t bridge_type, void* buffer,
                                      std::uint16_t buffer_size, std::uint16_t tlv_len,
                                      std::uint16_t* mib_len, FJELK_CD details);
FJELK_STATUS fjelk_aq_stop_lldp(FJELK_HW* hw, bool shutdown_agent, bool persist,
                                FJELK_CD details);
FJELK_STATUS fjelk_aq_start_lldp(FJELK_HW* hw, bool persist, FJELK_CD details);
FJELK_STATUS fjelk_aq_get_cee_dcb_config(FJELK_HW* hw, void* buffer, std::uint16_t buffer_size,
                                         FJELK_CD details);
FJELK_STATUS fjelk_aq_set_lldp_mib(FJELK_HW* hw, std::uint8_t mib_type, void* buffer,
                                   std::uint16_t buffer_size, FJELK_CD details);
FJELK_STATUS fjelk_aq_start_stop_dcbx(FJELK_HW* hw, bool start_agent, FJELK_CD details);
FJELK_STATUS fjelk_aq_restore_lldp(FJELK_HW* hw, std::uint8_t* setting, bool restore,
                                   FJELK_CD details);
FJELK_STATUS fjelk_aq_add_udp_tunnel(FJELK_HW* hw, std::uint16_t udp_port,
                                     std::uint8_t protocol_index, std::uint8_t* filter_index,
                                     FJELK_CD details);
// Removes by index and not by port number, so the filter_index returned by the add call has to be
// stored for as long as the tunnel exists.
FJELK_STATUS fjelk_aq_del_udp_tunnel(FJELK_HW* hw, std::uint8_t index, FJELK_CD details);
// One routine serves both directions, and the flag decides whether the key memory is a source or a
// destination. The two calls below leave the flag out and so cannot be given the wrong direction.
FJELK_STATUS fjelk_aq_get_set_rss_key(FJELK_HW* hw, std::uint16_t vsi_id, void* key, bool set);
FJELK_STATUS fjelk_aq_get_rss_key(FJELK_HW* hw, std::uint16_t vsi_id, void* key);
FJELK_STATUS fjelk_aq_set_rss_key(FJELK_HW* hw, std::uint16_t vsi_id, void* key);
// The table length travels with the pointer, unlike the key calls, which have no length. It must
// not exceed the memory behind lut, above all when reading, because the table is then written into
// that memory.
FJELK_STATUS fjelk_aq_get_set_rss_lut(FJELK_HW* hw, std::uint16_t vsi_id, bool pf_lut,
                                      std::uint8_t* lut, std::uint16_t lut_size, bool set);
FJELK_STATUS fjelk_aq_get_rss_lut(FJELK_HW* hw, std::uint16_t vsi_id, bool pf_lut,
                                  std::uint8_t* lut, std::uint16_t lut_size);
FJELK_STATUS fjelk_aq_set_rss_lut(FJELK_HW* hw, std::uint16_t vsi_id, bool pf_lut,
                                  std::uint8_t* lut, std::uint16_t lut_size);
FJELK_STATUS fjelk_aq_debug_read_register(FJELK_HW* hw, std::uint32_t reg_addr,
                                          std::uint64_t* reg_val, FJELK_CD details);
// Takes a 64-bit value, while the receive control register calls further down use 32 bits. The two
// families are therefore not interchangeable where a full 64-bit value is needed.
FJELK_STATUS fjelk_aq_debug_write_register(FJELK_HW* hw, std::uint32_t reg_addr,
                                           std::uint64_t reg_val, FJELK_CD details);
FJELK_STATUS fjelk_aq_debug_modify_register(FJELK_HW* hw, std::uint32_t reg_addr,
                                            std::uint32_t mask1, std::uint32_t mask2,
                                            std::uint32_t* result, FJELK_CD details);

// ---- operations built on the commands and on registers ----
FJELK_STATUS fjelk_validate_mac_addr(const std::uint8_t* mac_addr);
bool fjelk_check_asq_alive(FJELK_HW* hw);
std::uint32_t fjelk_led_is_mine(FJELK_HW* hw, std::uint32_t idx);
std::uint32_t fjelk_led_get(FJELK_HW* hw);
void fjelk_led_set(FJELK_HW* hw, std::uint32_t mode, bool blink);
FJELK_STATUS fjelk_led_get_reg(FJELK_HW* hw, std::uint16_t led_addr, std::uint32_t* reg_val);
FJELK_STATUS fjelk_led_set_reg(FJELK_HW* hw, std::uint16_t led_addr, std::uint32_t reg_val);
// Returns both the address of the LED register and its value. Pass that address on to
// fjelk_led_set_phy, which takes it as an input.
FJELK_STATUS fjelk_led_get_phy(FJELK_HW* hw, std::uint16_t* led_addr, std::uint16_t* val);
FJELK_STATUS fjelk_led_set_phy(FJELK_HW* hw, bool on, std::uint16_t led_addr,
                               std::uint32_t mode);
FJELK_STATUS fjelk_blink_phy_led(FJELK_HW* hw, std::uint32_t time, std::uint32_t interval);
FJELK_STATUS fjelk_get_phy_lpi_status(FJELK_HW* hw, FJELK_PORT_STATS* stats);
// Gives 32-bit counts, while the update call below keeps offsets and totals in 64 bits. The
// is_clear result tells the caller about the state of the counters and must be read along with the
// counts.
FJELK_STATUS fjelk_get_lpi_counters(FJELK_HW* hw, std::uint32_t* tx_counter,
                                    std::uint32_t* rx_counter, bool* is_clear);
// The offsets and totals belong to the caller and must persist between calls. The offset_loaded
// flag says whether the offsets already hold a baseline, so passing true with unset offsets would
// make the totals meaningless.
FJELK_STATUS fjelk_update_lpi_counters(FJELK_HW* hw, bool offset_loaded, std::uint64_t* tx_offset,
                                       std::uint64_t* tx_total, std::uint64_t* rx_offset,
                                       std::uint64_t* rx_total);
// Reports failures in aq_failures in addition to the returned status, so a caller can look there
// for detail when the call does not succeed.
FJELK_STATUS fjelk_set_fc(FJELK_HW* hw, std::uint8_t* aq_failures, bool atomic_restart);

// ---- initialisation, reset and capabilities ----
FJELK_STATUS fjelk_init_shared_code(FJELK_HW* hw);
FJELK_STATUS fjelk_set_mac_type(FJELK_HW* hw);
FJELK_STATUS fjelk_pf_reset(FJELK_HW* hw);
// The wait is bounded by a number of retries and not by a time, so the longest delay also depends
// on how long each try takes.
FJELK_STATUS fjelk_poll_globr(FJELK_HW* hw, std::uint32_t retry_limit);
void fjelk_clear_hw(FJELK_HW* hw);
void fjelk_pre_tx_queue_cfg(FJELK_HW* hw, std::uint32_t queue, bool enable);
void fjelk_clear_pxe_mode(FJELK_HW* hw);
FJELK_STATUS fjelk_configure_hw(FJELK_HW* hw);
FJELK_STATUS fjelk_init_mfp_altram(FJELK_HW* hw, std::uint32_t mode);
FJELK_STATUS fjelk_configure_alternate_structure(FJELK_HW* hw, std::uint32_t num_pfs);
// The result order changes midway: maximum then minimum for the values, but minimum then maximum
// for the valid flags. Check each flag before using its value, and match them by name, not by
// position.
FJELK_STATUS fjelk_read_bw_from_alt_ram(FJELK_HW* hw, std::uint32_t* max_bw,
                                        std::uint32_t* min_bw, bool* min_valid, bool* max_valid);
FJELK_STATUS fjelk_aq_configure_partition_bw(FJELK_HW* hw, void* bw_data, FJELK_CD details);
// Takes a number of records, not a number of bytes, and returns no status. The buffer is
// read-only, so what is learned from it goes into the hardware record.
void fjelk_parse_discover_capabilities(FJELK_HW* hw, const void* buffer, std::uint32_t cap_count,
                                       std::uint16_t list_type_opc);
// Each table entry holds its own index in bits 0 to 7, which makes a misplaced entry detectable.
// Entry 22, for example, must have 0x16 in its low byte, so adding or moving a row means keeping
// the two in step.
std::uint32_t fjelk_internally_validate_ptype_table();
// The 256-entry packet-type table: bits 0-7 the index, bits 8 and up the decode fields.
const std::uint32_t* fjelk_ptype_table();
FJELK_STATUS fjelk_set_filter_control(FJELK_HW* hw, FJELK_FILTER_CONTROL_SETTINGS* settings);
// Kept separate from applying the settings, so a set can be checked on its own. Both calls take
// the same writable record.
FJELK_STATUS fjelk_validate_filter_settings(FJELK_HW* hw, FJELK_FILTER_CONTROL_SETTINGS* settings);
// Expects the 16-bit PCI Express link status value, in which bits 0 to 3 give the speed and bits 4
// to 9 the width. The value 0x0083 therefore means speed code 3 and width 8.
void fjelk_set_pci_config_data(FJELK_HW* hw, std::uint16_t link_status);

// ---- link, PHY access and further device commands ----
FJELK_STATUS fjelk_get_link_status(FJELK_HW* hw, bool* link_up);
// Returns a status, whereas fjelk_get_link_speed returns a bare number that cannot report a failed
// query.
FJELK_STATUS fjelk_update_link_info(FJELK_HW* hw);
std::uint32_t fjelk_get_link_speed(FJELK_HW* hw);
FJELK_STATUS fjelk_get_mac_addr(FJELK_HW* hw, std::uint8_t* mac_addr);
FJELK_STATUS fjelk_get_port_mac_addr(FJELK_HW* hw, std::uint8_t* mac_addr);
// Takes the size of the destination because the text has no fixed length, unlike the MAC address
// calls above, which need room for six bytes.
FJELK_STATUS fjelk_read_pba_string(FJELK_HW* hw, std::uint8_t* pba_num, std::uint32_t pba_num_size);
std::uint8_t fjelk_get_media_type(FJELK_HW* hw);
FJELK_STATUS fjelk_enable_eee(FJELK_HW* hw, bool enable);
FJELK_STATUS fjelk_aq_rx_ctl_read_register(FJELK_HW* hw, std::uint32_t reg_addr,
                                           std::uint32_t* reg_val, FJELK_CD details);
FJELK_STATUS fjelk_aq_rx_ctl_write_register(FJELK_HW* hw, std::uint32_t reg_addr,
                                            std::uint32_t reg_val, FJELK_CD details);
// Returns the register value directly, so a failed access cannot be told apart from a genuine
// value. Where that matters, use fjelk_aq_rx_ctl_read_register, which has a status.
std::uint32_t fjelk_read_rx_ctl(FJELK_HW* hw, std::uint32_t reg_addr);
void fjelk_write_rx_ctl(FJELK_HW* hw, std::uint32_t reg_addr, std::uint32_t reg_val);
// Works on a descriptor supplied by the caller, so it has to run after the descriptor is prepared
// and before it is sent.
void fjelk_mdio_if_number_selection(FJELK_HW* hw, bool set_mdio, std::uint8_t mdio_num,
                                    FJELK_AQ_DESC* desc);
FJELK_STATUS fjelk_aq_set_phy_register(FJELK_HW* hw, std::uint8_t phy_select,
                                       std::uint8_t dev_addr, bool page_change, bool set_mdio,
                                       std::uint8_t mdio_num, std::uint32_t reg_addr,
                                       std::uint32_t reg_val, FJELK_CD details);
FJELK_STATUS fjelk_aq_get_phy_register(FJELK_HW* hw, std::uint8_t phy_select,
                                       std::uint8_t dev_addr, bool page_change, bool set_mdio,
                                       std::uint8_t mdio_num, std::uint32_t reg_addr,
                                       std::uint32_t* reg_val, FJELK_CD details);
// The returned status and cmd_status are separate results: the first is the outcome of the call
// and the second belongs to the activity itself. Check both before using the two data words.
FJELK_STATUS fjelk_aq_run_phy_activity(FJELK_HW* hw, std::uint16_t activity_id,
                                       std::uint32_t opcode, std::uint32_t* cmd_status,
                                       std::uint32_t* data0, std::uint32_t* data1,
                                       FJELK_CD details);
// Clause 22 frames have 5 bits each for the PHY and the register, so both numbers range from 0 to
// 31 even though the arguments are wider.
FJELK_STATUS fjelk_read_phy_register_clause22(FJELK_HW* hw, std::uint16_t reg,
                                              std::uint8_t phy_addr, std::uint16_t* value);
FJELK_STATUS fjelk_write_phy_register_clause22(FJELK_HW* hw, std::uint16_t reg,
                                               std::uint8_t phy_addr, std::uint16_t value);
// Clause 45 gives each device inside a PHY its own 16-bit register space, which is why a page
// argument is needed here and absent from the clause 22 calls.
FJELK_STATUS fjelk_read_phy_register_clause45(FJELK_HW* hw, std::uint8_t page, std::uint16_t reg,
                                              std::uint8_t phy_addr, std::uint16_t* value);
FJELK_STATUS fjelk_write_phy_register_clause45(FJELK_HW* hw, std::uint8_t page,
                                               std::uint16_t reg, std::uint8_t phy_addr,
                                               std::uint16_t value);
// Has the same arguments as the clause 45 form, so callers need not know which access method
// applies. A clause 22 frame has no room for a page number.
FJELK_STATUS fjelk_read_phy_register(FJELK_HW* hw, std::uint8_t page, std::uint16_t reg,
                                     std::uint8_t phy_addr, std::uint16_t* value);
FJELK_STATUS fjelk_write_phy_register(FJELK_HW* hw, std::uint8_t page, std::uint16_t reg,
                                      std::uint8_t phy_addr, std::uint16_t value);
std::uint8_t fjelk_get_phy_address(FJELK_HW* hw, std::uint32_t dev_num);
// The is_add flag turns the same argument list into an addition or a removal, so a removal should
// repeat the values used for the addition.
FJELK_STATUS fjelk_aq_add_rem_control_packet_filter(FJELK_HW* hw, const std::uint8_t* mac_addr,
                                                    std::uint16_t ethtype, std::uint16_t flags,
                                                    std::uint16_t vsi_seid, std::uint16_t queue,
                                                    bool is_add, FJELK_CONTROL_FILTER_STATS* stats,
                                                    FJELK_CD details);
// Returns nothing, so the caller cannot learn whether the filter was installed. Ethernet flow
// control frames carry EtherType 0x8808.
void fjelk_add_filter_to_drop_tx_flow_control_frames(FJELK_HW* hw, std::uint16_t seid);
// A long dump is read in steps: the returned next table and next index have the types of table_id
// and start_index and serve as inputs for the following call. Only ret_buff_size bytes of the
// buffer belong to the current step.
FJELK_STATUS fjelk_aq_debug_dump(FJELK_HW* hw, std::uint8_t cluster_id, std::uint8_t table_id,
                                 std::uint32_t start_index, std::uint16_t buff_size, void* buff,
                                 std::uint16_t* ret_buff_size, std::uint8_t* ret_next_table,
                                 std::uint32_t* ret_next_index, FJELK_CD details);
FJELK_STATUS fjelk_aq_set_arp_proxy_config(FJELK_HW* hw, void* proxy_config, FJELK_CD details);
FJELK_STATUS fjelk_aq_set_ns_proxy_table_entry(FJELK_HW* hw, void* ns_proxy_table_entry,
                                               FJELK_CD details);
// Four bool arguments follow each other, with the two values first and their two valid flags after
// them. The order is set_filter, no_wol_tco, filter_valid, no_wol_tco_valid, so a value and its
// flag are not adjacent.
FJELK_STATUS fjelk_aq_set_wol_filter(FJELK_HW* hw, std::uint8_t filter_index, void* filter,
                                     bool set_filter, bool no_wol_tco, bool filter_valid,
                                     bool no_wol_tco_valid, FJELK_CD details);
FJELK_STATUS fjelk_aq_get_wake_event_reason(FJELK_HW* hw, std::uint16_t* wake_reason,
                                            FJELK_CD details);
// Takes no index, unlike the call that sets a single filter, so it cannot be used to remove just
// one.
FJELK_STATUS fjelk_aq_clear_all_wol_filters(FJELK_HW* hw, FJELK_CD details);
