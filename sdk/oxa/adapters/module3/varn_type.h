// The 10G hardware code's records: the hardware record VARN_HW that every
// varn_* routine takes first, its five operation records, the register-offset
// tables, the MAC/PHY/SFP enumerations and the status codes.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/deviceops_i.h"
#include "sdk/oxa/src/oxatypes.h"

// ---- status codes (0 success) ----

typedef std::int32_t VARN_STATUS;

// Zero is success and the error codes are negative, but VARN_NOT_IMPLEMENTED is a large positive
// number. Compare a result with VARN_SUCCESS; a test for a value below zero would take an
// operation that is not implemented for one that worked.
inline constexpr VARN_STATUS VARN_SUCCESS = 0;
inline constexpr VARN_STATUS VARN_ERR_EEPROM = -1;
inline constexpr VARN_STATUS VARN_ERR_EEPROM_CHECKSUM = -2;
inline constexpr VARN_STATUS VARN_ERR_PHY = -3;
inline constexpr VARN_STATUS VARN_ERR_CONFIG = -4;
inline constexpr VARN_STATUS VARN_ERR_PARAM = -5;
inline constexpr VARN_STATUS VARN_ERR_LINK_SETUP = -8;
inline constexpr VARN_STATUS VARN_ERR_INVALID_MAC_ADDR = -10;
inline constexpr VARN_STATUS VARN_ERR_DEVICE_NOT_SUPPORTED = -11;
inline constexpr VARN_STATUS VARN_ERR_MASTER_REQUESTS_PENDING = -12;
inline constexpr VARN_STATUS VARN_ERR_INVALID_LINK_SETTINGS = -13;
inline constexpr VARN_STATUS VARN_ERR_AUTONEG_NOT_COMPLETE = -14;
inline constexpr VARN_STATUS VARN_ERR_RESET_FAILED = -15;
inline constexpr VARN_STATUS VARN_ERR_SWFW_SYNC = -16;
inline constexpr VARN_STATUS VARN_ERR_PHY_ADDR_INVALID = -17;
inline constexpr VARN_STATUS VARN_ERR_I2C = -18;
inline constexpr VARN_STATUS VARN_ERR_SFP_NOT_SUPPORTED = -19;
inline constexpr VARN_STATUS VARN_ERR_SFP_NOT_PRESENT = -20;
inline constexpr VARN_STATUS VARN_ERR_SFP_NO_INIT_SEQ = -21;
inline constexpr VARN_STATUS VARN_ERR_NO_SAN_ADDR_PTR = -22;
inline constexpr VARN_STATUS VARN_ERR_SKIMT_REINIT_FAILED = -23;
inline constexpr VARN_STATUS VARN_ERR_EEPROM_VERSION = -24;
inline constexpr VARN_STATUS VARN_ERR_NO_SPACE = -25;
inline constexpr VARN_STATUS VARN_ERR_OVERTEMP = -26;
inline constexpr VARN_STATUS VARN_ERR_FC_NOT_NEGOTIATED = -27;
inline constexpr VARN_STATUS VARN_ERR_SFP_SETUP_NOT_COMPLETE = -30;
inline constexpr VARN_STATUS VARN_ERR_PBA_SECTION = -31;
inline constexpr VARN_STATUS VARN_ERR_INVALID_ARGUMENT = -32;
inline constexpr VARN_STATUS VARN_ERR_HOST_INTERFACE_COMMAND = -33;
inline constexpr VARN_STATUS VARN_ERR_UC_ADDR_REFUSED = -34;
inline constexpr VARN_STATUS VARN_ERR_BYPASS_NOT_CONFIRMED = -35;
inline constexpr VARN_STATUS VARN_ERR_NO_THERMAL_SENSOR = -36;
inline constexpr VARN_STATUS VARN_ERR_SKIMT_CMD_INCOMPLETE = -38;
inline constexpr VARN_STATUS VARN_ERR_FW_RESP_INVALID = -39;
inline constexpr VARN_STATUS VARN_ERR_TOKEN_RETRY = -40;
inline constexpr VARN_STATUS VARN_ERR_MBX = -100;
// This is the largest positive 32-bit value, so it cannot collide with the negative error codes.
inline constexpr VARN_STATUS VARN_NOT_IMPLEMENTED = 0x7FFFFFFF;

// ---- MAC types ----

inline constexpr std::uint32_t VARN_MAC_UNKNOWN = 0;
// The VF types are interleaved with the others: 3 and 5 sit among the first generations and 9 to
// 11 close the list. One range comparison therefore cannot separate VF types from the rest. Switch
// on the exact values, and look at each comparison of mac.type before inserting a new number.
inline constexpr std::uint32_t VARN_MAC_SULVEK = 1;
inline constexpr std::uint32_t VARN_MAC_FRANDLE = 2;
inline constexpr std::uint32_t VARN_MAC_FRANDLE_VF = 3;
inline constexpr std::uint32_t VARN_MAC_YARVEL = 4;
inline constexpr std::uint32_t VARN_MAC_YARVEL_VF = 5;
inline constexpr std::uint32_t VARN_MAC_MENDO = 6;
inline constexpr std::uint32_t VARN_MAC_MENDOEM_X = 7;
inline constexpr std::uint32_t VARN_MAC_MENDOEM_A = 8;
inline constexpr std::uint32_t VARN_MAC_MENDO_VF = 9;
inline constexpr std::uint32_t VARN_MAC_MENDOEM_X_VF = 10;
inline constexpr std::uint32_t VARN_MAC_MENDOEM_A_VF = 11;

// EEPROM kinds (eeprom.type).
inline constexpr std::uint32_t VARN_EEPROM_UNKNOWN = 0;
// Zero stands for a kind not yet determined, while VARN_EEPROM_NONE is a real answer, so a zeroed
// hardware record does not claim that the EEPROM is absent.
inline constexpr std::uint32_t VARN_EEPROM_SPI = 1;
inline constexpr std::uint32_t VARN_EEPROM_FLASH = 2;
inline constexpr std::uint32_t VARN_EEPROM_NONE = 3;

// Link-speed mask bits.
inline constexpr std::uint32_t VARN_LINK_SPEED_10GB = 0x0080;
// Each speed is a single bit, so several can be joined in one mask: 10GB with 1GB gives 0x00A0.
// The numeric order does not follow the speed, since 5GB (0x0800) is larger than 10GB (0x0080).
// Pick the fastest speed by testing bits in turn, not by comparing values.
inline constexpr std::uint32_t VARN_LINK_SPEED_5GB = 0x0800;
inline constexpr std::uint32_t VARN_LINK_SPEED_2_5GB = 0x0400;
inline constexpr std::uint32_t VARN_LINK_SPEED_1GB = 0x0020;
inline constexpr std::uint32_t VARN_LINK_SPEED_100MB = 0x0008;
inline constexpr std::uint32_t VARN_LINK_SPEED_10MB = 0x0002;

// Software/firmware sync masks.
inline constexpr std::uint32_t VARN_SYNC_EEPROM = 0x1;
// Each mask is a separate bit, so one acquire call can name several resources: PHY0 with PHY1 is
// 0x6. Release the same bits that were acquired, or a resource stays taken or is given up too
// early.
inline constexpr std::uint32_t VARN_SYNC_PHY0 = 0x2;
inline constexpr std::uint32_t VARN_SYNC_PHY1 = 0x4;
inline constexpr std::uint32_t VARN_SYNC_MAC_CSR = 0x8;
inline constexpr std::uint32_t VARN_SYNC_MNG = 0x400;
inline constexpr std::uint32_t VARN_SYNC_I2C0 = 0x800;
inline constexpr std::uint32_t VARN_SYNC_I2C1 = 0x1000;
// Bit 30 lies far above the other sync bits, so it can be added to a PHY or I2C mask without
// changing which of those resources is named.
inline constexpr std::uint32_t VARN_SYNC_TOKEN = 0x40000000;

// Host-interface command block: at most this many bytes.
inline constexpr std::uint32_t VARN_HI_MAX_BLOCK_BYTES = 1792;

// The operation records below take a VARN_HW pointer, while VARN_HW itself holds those records by
// value. The forward declaration breaks that circle.
struct VARN_HW;

// ---- register tables ----

inline constexpr unsigned VARN_REG_EEC = 0;
// These constants are indices into VARN_REG_TABLE, not register offsets. Passing one straight to a
// register access would reach offset 1 or 6 rather than the register meant. varn_update.cpp shows
// the two steps: varn_reg turns VARN_REG_SWFW_SYNC into an offset, and varn_rd32 reads there.
inline constexpr unsigned VARN_REG_FLA = 1;
inline constexpr unsigned VARN_REG_GRC = 2;
inline constexpr unsigned VARN_REG_SRAMREL = 3;
inline constexpr unsigned VARN_REG_FACTPS = 4;
inline constexpr unsigned VARN_REG_SWSM = 5;
inline constexpr unsigned VARN_REG_SWFW_SYNC = 6;
inline constexpr unsigned VARN_REG_FWSM = 7;
// The numbering jumps from 7 to 16. Entries 8 to 15 have no name here but still take up room in
// each table, so the I2C entries must not be moved down to close the gap.
inline constexpr unsigned VARN_REG_I2C_CLK_IN = 16;
inline constexpr unsigned VARN_REG_I2C_CLK_OUT = 17;
inline constexpr unsigned VARN_REG_I2C_DATA_IN = 18;
inline constexpr unsigned VARN_REG_I2C_DATA_OUT = 19;
inline constexpr unsigned VARN_REG_I2C_DATA_OE_N = 20;
inline constexpr unsigned VARN_REG_I2C_BB_EN = 21;
inline constexpr unsigned VARN_REG_I2C_CLK_OE_N = 22;
inline constexpr unsigned VARN_REG_I2CCTL = 23;

// One table describes where a MAC keeps the registers that move between parts. The position in the
// array is the meaning, so the order of an initializer must match the indices above.
struct VARN_REG_TABLE {
  // The highest index is 23, which exactly fills 24 entries. A new index of 24 or more needs a
  // larger array and a value in each table; entries left out of an initializer become 0, which
  // reads as register offset 0.
  std::uint32_t entry[24];
};

// Sulvek and Frandle share one table, so a change made for one of them also reaches the other.
extern const VARN_REG_TABLE varn_reg_table_sulvek_frandle;
extern const VARN_REG_TABLE varn_reg_table_yarvel;
extern const VARN_REG_TABLE varn_reg_table_mendo;
extern const VARN_REG_TABLE varn_reg_table_mendoem_x;
extern const VARN_REG_TABLE varn_reg_table_mendoem_a;

// ---- records passed to operations ----

// One protected NVM block: where it lies, how its size is found, which bits
// of each word survive, and the caller's buffer for its saved words.
struct VARN_PROTECTED_BLOCK {
  std::uint32_t word_offset;
  std::uint32_t type;
  bool pointer;
  std::uint32_t section_offset;
  std::uint32_t size;
  // Used as a mask on single words: a bit that is 1 belongs to the part that survives and a bit
  // that is 0 to the part that may change, so the mask applies alike to each word of the block.
  std::uint16_t merge_mask;
  std::uint16_t* data;
};

// The two PBA words and the PBA block (length word first).
struct VARN_PBA_RAW {
  std::uint16_t word[2];
  // A pointer to caller memory, so copying the record copies the pointer and not the words. Both
  // copies then refer to the same block.
  std::uint16_t* block;
};

// NVM version record.
struct VARN_NVM_VERSION {
  std::uint32_t etrack_id;
  std::uint8_t nvm_major;
  std::uint16_t nvm_minor;
  std::uint8_t nvm_id;
  bool oem_valid;
  std::uint8_t oem_major;
  std::uint8_t oem_minor;
  std::uint16_t oem_release;
  bool or_valid;
  std::uint8_t or_major;
  std::uint16_t or_build;
  std::uint8_t or_patch;
  std::uint8_t nvm2_major;
  std::uint16_t nvm2_minor;
  std::uint8_t nvm2_id;
  std::uint8_t word29_high;
  std::uint8_t word29_low;
  std::uint16_t word2a;
  std::uint8_t phy_fw_high;
  std::uint8_t phy_fw_low;
};

// Walks a caller's address list: returns the next address and advances.
typedef std::uint8_t* (*VARN_ADDR_ITERATOR)(VARN_HW* hw, std::uint8_t** list, std::uint32_t* pool);

// ---- operation records ----

struct VARN_MAC_OPERATIONS {
  // Callers go through these pointers rather than naming a part's routine, which lets one code
  // path serve the different MAC types. Entries returning VARN_STATUS can report a failure; those
  // returning void cannot, so their callers learn of trouble only by reading the hardware state.
  VARN_STATUS (*init_hw)(VARN_HW*);
  VARN_STATUS (*reset_hw)(VARN_HW*);
  VARN_STATUS (*start_hw)(VARN_HW*);
  VARN_STATUS (*clear_hw_cntrs)(VARN_HW*);
  void (*enable_relaxed_ordering)(VARN_HW*);
  std::uint32_t (*get_media_type)(VARN_HW*);
  std::uint64_t (*get_supported_physical_layer)(VARN_HW*);
  VARN_STATUS (*get_mac_addr)(VARN_HW*, std::uint8_t*);
  VARN_STATUS (*get_san_mac_addr)(VARN_HW*, std::uint8_t*);
  VARN_STATUS (*set_san_mac_addr)(VARN_HW*, const std::uint8_t*);
  VARN_STATUS (*get_device_caps)(VARN_HW*, std::uint16_t*);
  VARN_STATUS (*get_wwn_prefix)(VARN_HW*, std::uint16_t*, std::uint16_t*);
  VARN_STATUS (*get_fcoe_boot_status)(VARN_HW*, std::uint16_t*);
  VARN_STATUS (*stop_adapter)(VARN_HW*);
  VARN_STATUS (*get_bus_info)(VARN_HW*);
  void (*set_lan_id)(VARN_HW*);
  VARN_STATUS (*read_analog_reg8)(VARN_HW*, std::uint32_t, std::uint8_t*);
  VARN_STATUS (*write_analog_reg8)(VARN_HW*, std::uint32_t, std::uint8_t);
  VARN_STATUS (*setup_sfp)(VARN_HW*);
  VARN_STATUS (*enable_rx_dma)(VARN_HW*, std::uint32_t);
  VARN_STATUS (*disable_sec_rx_path)(VARN_HW*);
  VARN_STATUS (*enable_sec_rx_path)(VARN_HW*);
  // The second argument is a mask of VARN_SYNC bits. The result must be checked before the
  // resource is touched, because a refused request leaves the caller without ownership.
  VARN_STATUS (*acquire_swfw_sync)(VARN_HW*, std::uint32_t);
#if OXA_PHY_OWNERSHIP_EX
  // Acquire-and-keep: what it takes stays held until released by its owner.
  VARN_STATUS (*acquire_swfw_sync_keep)(VARN_HW*, std::uint32_t);
#endif
  // Takes the mask that was acquired and returns nothing. Its distance from acquire_swfw_sync
  // depends on OXA_PHY_OWNERSHIP_EX, and so does the position of each entry after it. Code sharing
  // this record must be built with the same setting, or it calls the wrong function.
  void (*release_swfw_sync)(VARN_HW*, std::uint32_t);
  void (*init_swfw_sync)(VARN_HW*);
  VARN_STATUS (*read_autoneg_control)(VARN_HW*, bool*, std::uint32_t*);
  VARN_STATUS (*write_autoneg_control)(VARN_HW*, std::uint32_t, bool);
  void (*disable_tx_laser)(VARN_HW*);
  void (*enable_tx_laser)(VARN_HW*);
  void (*flap_tx_laser)(VARN_HW*);
  VARN_STATUS (*setup_link)(VARN_HW*, std::uint32_t, bool);
  VARN_STATUS (*setup_mac_link)(VARN_HW*, std::uint32_t, bool);
  VARN_STATUS (*check_link)(VARN_HW*, std::uint32_t*, bool*, bool);
  VARN_STATUS (*get_link_capabilities)(VARN_HW*, std::uint32_t*, bool*);
  void (*set_rate_select_speed)(VARN_HW*, std::uint32_t);
  void (*setup_rx_packet_buffers)(VARN_HW*, std::int32_t, std::uint32_t, std::int32_t);
  VARN_STATUS (*led_on)(VARN_HW*, std::uint32_t);
  VARN_STATUS (*led_off)(VARN_HW*, std::uint32_t);
  VARN_STATUS (*blink_led_start)(VARN_HW*, std::uint32_t);
  VARN_STATUS (*blink_led_stop)(VARN_HW*, std::uint32_t);
  VARN_STATUS (*init_led_link_act)(VARN_HW*);
  VARN_STATUS (*set_rar)(VARN_HW*, std::uint32_t, const std::uint8_t*, std::uint32_t, std::uint32_t);
  VARN_STATUS (*set_uc_addr)(VARN_HW*, std::uint32_t, const std::uint8_t*);
  VARN_STATUS (*clear_rar)(VARN_HW*, std::uint32_t);
  VARN_STATUS (*insert_mac_addr)(VARN_HW*, const std::uint8_t*, std::uint32_t);
  VARN_STATUS (*set_plaxen)(VARN_HW*, std::uint32_t, std::uint32_t);
  VARN_STATUS (*set_plaxen_san_mac)(VARN_HW*, std::uint32_t);
  VARN_STATUS (*clear_plaxen)(VARN_HW*, std::uint32_t, std::uint32_t);
  VARN_STATUS (*init_rx_addrs)(VARN_HW*);
  // The operation receives the list as raw bytes with a count and leaves the spacing of its
  // entries to the iterator, which moves the list pointer itself. An entry can therefore carry
  // extra data around the address, as long as the iterator steps over it.
  VARN_STATUS (*update_uc_addr_list)(VARN_HW*, std::uint8_t*, std::uint32_t, VARN_ADDR_ITERATOR);
  // Works with the same iterator type as the unicast list. The trailing bool has no counterpart
  // there, so the two entries are not interchangeable.
  VARN_STATUS (*update_mc_addr_list)(VARN_HW*, std::uint8_t*, std::uint32_t, VARN_ADDR_ITERATOR, bool);
  VARN_STATUS (*enable_mc)(VARN_HW*);
  VARN_STATUS (*disable_mc)(VARN_HW*);
  VARN_STATUS (*clear_vfta)(VARN_HW*);
  VARN_STATUS (*set_vfta)(VARN_HW*, std::uint32_t, std::uint32_t, bool, bool);
  VARN_STATUS (*set_vlvf)(VARN_HW*, std::uint32_t, std::uint32_t, bool, std::uint32_t*, std::uint32_t, bool);
  VARN_STATUS (*init_uta_tables)(VARN_HW*);
  void (*set_mac_anti_spoofing)(VARN_HW*, bool, std::int32_t);
  void (*set_vlan_anti_spoofing)(VARN_HW*, bool, std::int32_t);
  VARN_STATUS (*toggle_pool_tx_enable)(VARN_HW*, std::uint32_t);
  VARN_STATUS (*fc_enable)(VARN_HW*);
  VARN_STATUS (*setup_fc)(VARN_HW*);
  void (*fc_autoneg)(VARN_HW*);
  VARN_STATUS (*set_fw_drv_ver)(VARN_HW*, std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t,
                                std::uint16_t, const char*);
  VARN_STATUS (*get_thermal_sensor_data)(VARN_HW*);
  VARN_STATUS (*init_thermal_sensor_thresh)(VARN_HW*);
  VARN_STATUS (*bypass_rw)(VARN_HW*, std::uint32_t, std::uint32_t*);
  // The one MAC operation without a VARN_HW argument. It can judge only the two values it is given
  // and has no record through which to reach a register.
  bool (*bypass_valid_rd)(std::uint32_t, std::uint32_t);
  VARN_STATUS (*bypass_set)(VARN_HW*, std::uint32_t, std::uint32_t, std::uint32_t);
  VARN_STATUS (*bypass_rd_eep)(VARN_HW*, std::uint32_t, std::uint8_t*);
  void (*get_up_to_tc_map)(VARN_HW*, std::uint8_t*);
  void (*disable_rx)(VARN_HW*);
  void (*enable_rx)(VARN_HW*);
  void (*set_source_address_pruning)(VARN_HW*, bool, std::uint32_t);
  void (*set_ethertype_anti_spoofing)(VARN_HW*, bool, std::int32_t);
  VARN_STATUS (*dmac_update_tcs)(VARN_HW*);
  VARN_STATUS (*dmac_config_tcs)(VARN_HW*);
  VARN_STATUS (*dma_coalescing)(VARN_HW*);
  VARN_STATUS (*setup_eee)(VARN_HW*, bool);
  VARN_STATUS (*read_gemdrak_sb_reg)(VARN_HW*, std::uint32_t, std::uint32_t, std::uint32_t*);
  VARN_STATUS (*write_gemdrak_sb_reg)(VARN_HW*, std::uint32_t, std::uint32_t, std::uint32_t);
  void (*disable_mdd)(VARN_HW*);
  void (*enable_mdd)(VARN_HW*);
  void (*mdd_event)(VARN_HW*, std::uint32_t*);
  void (*restore_mdd_vf)(VARN_HW*, std::uint32_t);
};

// A record of its own, so a PHY routine can be exchanged without touching the MAC operations. New
// entries belong after the pinned ones; inserting one ahead of read_reg_mdi breaks the assertions
// below at compile time.
struct VARN_PHY_OPERATIONS {
  VARN_STATUS (*identify)(VARN_HW*);
  VARN_STATUS (*identify_sfp)(VARN_HW*);
  VARN_STATUS (*init)(VARN_HW*);
  VARN_STATUS (*reset)(VARN_HW*);
#if OXA_PHY_OWNERSHIP_EX
  // Register access without the PHY semaphore (the caller holds it).
  VARN_STATUS (*read_reg_unlocked)(VARN_HW*, std::uint32_t, std::uint32_t, std::uint16_t*);
  // The unlocked pair has the same signatures as read_reg and write_reg, so the compiler will not
  // notice when one is used in place of the other. What differs is who holds the semaphore.
  VARN_STATUS (*write_reg_unlocked)(VARN_HW*, std::uint32_t, std::uint32_t, std::uint16_t);
#endif
  VARN_STATUS (*read_reg)(VARN_HW*, std::uint32_t, std::uint32_t, std::uint16_t*);
  VARN_STATUS (*write_reg)(VARN_HW*, std::uint32_t, std::uint32_t, std::uint16_t);
  // The mdi pair likewise matches read_reg and write_reg in type, so assigning a function to the
  // wrong slot compiles without a warning.
  VARN_STATUS (*read_reg_mdi)(VARN_HW*, std::uint32_t, std::uint32_t, std::uint16_t*);
  VARN_STATUS (*write_reg_mdi)(VARN_HW*, std::uint32_t, std::uint32_t, std::uint16_t);
  VARN_STATUS (*setup_link)(VARN_HW*);
  VARN_STATUS (*setup_internal_link)(VARN_HW*);
  VARN_STATUS (*setup_link_speed)(VARN_HW*, std::uint32_t, bool);
  VARN_STATUS (*check_link)(VARN_HW*, std::uint32_t*, bool*);
  VARN_STATUS (*get_firmware_version)(VARN_HW*, std::uint16_t*);
  VARN_STATUS (*read_i2c_byte)(VARN_HW*, std::uint8_t, std::uint8_t, std::uint8_t*);
  VARN_STATUS (*write_i2c_byte)(VARN_HW*, std::uint8_t, std::uint8_t, std::uint8_t);
  VARN_STATUS (*read_i2c_sff8472)(VARN_HW*, std::uint8_t, std::uint8_t*);
  VARN_STATUS (*read_i2c_eeprom)(VARN_HW*, std::uint8_t, std::uint8_t*);
  VARN_STATUS (*write_i2c_eeprom)(VARN_HW*, std::uint8_t, std::uint8_t);
  void (*i2c_bus_clear)(VARN_HW*);
  VARN_STATUS (*check_overtemp)(VARN_HW*);
  VARN_STATUS (*set_phy_power)(VARN_HW*, bool);
  VARN_STATUS (*enter_low_power_link_up)(VARN_HW*);
  VARN_STATUS (*handle_phy_interrupt)(VARN_HW*);
  // Unlike the unlocked register pair, these two exist in both layouts. They stand at the end,
  // where they move no other entry.
  VARN_STATUS (*read_i2c_byte_unlocked)(VARN_HW*, std::uint8_t, std::uint8_t, std::uint8_t*);
  VARN_STATUS (*write_i2c_byte_unlocked)(VARN_HW*, std::uint8_t, std::uint8_t, std::uint8_t);
};

// Both layouts of the two operation records, pinned.
inline constexpr std::size_t VARN_OPERATION_SIZE = sizeof(void (*)());
// OXA_PHY_OWNERSHIP_EX is used as a number here, so it must be defined as 0 or 1. With 0, release
// follows acquire by one slot; with 1, by two, because the keep variant stands between them. With
// 8-byte pointers that is 8 or 16 bytes.
static_assert(offsetof(VARN_MAC_OPERATIONS, release_swfw_sync) ==
              offsetof(VARN_MAC_OPERATIONS, acquire_swfw_sync) + (1 + OXA_PHY_OWNERSHIP_EX) * VARN_OPERATION_SIZE);
// Four entries (identify, identify_sfp, init and reset) always precede read_reg, and the unlocked
// pair adds two more. With 8-byte pointers read_reg thus lies at byte 32 or byte 48.
static_assert(offsetof(VARN_PHY_OPERATIONS, read_reg) == (4 + 2 * OXA_PHY_OWNERSHIP_EX) * VARN_OPERATION_SIZE);
// Adds read_reg and write_reg to the count above, giving slot 6 or slot 8. Together the two checks
// also catch an entry slipped in between read_reg and read_reg_mdi.
static_assert(offsetof(VARN_PHY_OPERATIONS, read_reg_mdi) == (6 + 2 * OXA_PHY_OWNERSHIP_EX) * VARN_OPERATION_SIZE);
#if OXA_PHY_OWNERSHIP_EX
// The distance check above would still hold if keep and acquire changed places with another entry,
// so the exact slot of keep is pinned as well.
static_assert(offsetof(VARN_MAC_OPERATIONS, acquire_swfw_sync_keep) ==
              offsetof(VARN_MAC_OPERATIONS, acquire_swfw_sync) + VARN_OPERATION_SIZE);
// The pair must come directly after reset, with the read first. Both have pointer size, so the
// offsets are what catches a swap of the two.
static_assert(offsetof(VARN_PHY_OPERATIONS, read_reg_unlocked) == 4 * VARN_OPERATION_SIZE);
static_assert(offsetof(VARN_PHY_OPERATIONS, write_reg_unlocked) == 5 * VARN_OPERATION_SIZE);
#endif

// Each access comes in a locked and an unlocked form with equal signatures. The first argument
// after the record is an 8-bit device address and the second a 16-bit register, so swapping the
// two narrows the register number silently.
struct VARN_LINK_OPERATIONS {
  VARN_STATUS (*read_link)(VARN_HW*, std::uint8_t, std::uint16_t, std::uint16_t*);
  VARN_STATUS (*read_link_unlocked)(VARN_HW*, std::uint8_t, std::uint16_t, std::uint16_t*);
  VARN_STATUS (*write_link)(VARN_HW*, std::uint8_t, std::uint16_t, std::uint16_t);
  VARN_STATUS (*write_link_unlocked)(VARN_HW*, std::uint8_t, std::uint16_t, std::uint16_t);
};

struct VARN_EEPROM_OPERATIONS {
  VARN_STATUS (*init_params)(VARN_HW*);
  // Addresses and counts are in 16-bit words, not bytes. The 16-bit offset reaches at most word
  // 65535.
  VARN_STATUS (*read)(VARN_HW*, std::uint16_t, std::uint16_t*);
  VARN_STATUS (*read_buffer)(VARN_HW*, std::uint16_t, std::uint16_t, std::uint16_t*);
  VARN_STATUS (*write)(VARN_HW*, std::uint16_t, std::uint16_t);
  VARN_STATUS (*write_buffer)(VARN_HW*, std::uint16_t, std::uint16_t, std::uint16_t*);
  VARN_STATUS (*validate_checksum)(VARN_HW*, std::uint16_t*);
  VARN_STATUS (*update_checksum)(VARN_HW*);
  // Returns a signed 32-bit number so that it can carry either a 16-bit checksum or a negative
  // error. Test for a negative value before narrowing: -1 cut to 16 bits would look like the valid
  // checksum 0xFFFF.
  std::int32_t (*calc_checksum)(VARN_HW*);
  VARN_STATUS (*get_protected_block_size)(VARN_HW*, VARN_PROTECTED_BLOCK*, const std::uint16_t*,
                                          std::uint32_t);
  VARN_STATUS (*get_protected_blocks)(VARN_HW*, VARN_PROTECTED_BLOCK*, std::uint16_t*, std::uint32_t,
                                      std::uint16_t*, std::uint32_t);
  // The block size is 16 bits wide here, while the two entries above take 32-bit lengths. A larger
  // count would be cut without notice.
  VARN_STATUS (*read_protected_blocks)(VARN_HW*, VARN_PROTECTED_BLOCK*, std::uint16_t, std::uint16_t*,
                                       std::uint32_t);
  VARN_STATUS (*write_protected_blocks)(VARN_HW*, VARN_PROTECTED_BLOCK*, std::uint16_t, std::uint16_t*,
                                        std::uint32_t);
};

// read and read_posted, and likewise write and write_posted, have equal signatures, so a slot
// filled with the wrong one of a pair still compiles. The message length is counted in an unsigned
// 16-bit argument, which matches the width of VARN_MBX_INFO::size.
struct VARN_MBX_OPERATIONS {
  VARN_STATUS (*init_params)(VARN_HW*);
  VARN_STATUS (*read)(VARN_HW*, std::uint32_t*, std::uint16_t, std::uint16_t);
  VARN_STATUS (*write)(VARN_HW*, const std::uint32_t*, std::uint16_t, std::uint16_t);
  VARN_STATUS (*read_posted)(VARN_HW*, std::uint32_t*, std::uint16_t, std::uint16_t);
  VARN_STATUS (*write_posted)(VARN_HW*, const std::uint32_t*, std::uint16_t, std::uint16_t);
  VARN_STATUS (*check_for_msg)(VARN_HW*, std::uint16_t);
  VARN_STATUS (*check_for_ack)(VARN_HW*, std::uint16_t);
  VARN_STATUS (*check_for_rst)(VARN_HW*, std::uint16_t);
  VARN_STATUS (*clear)(VARN_HW*, std::uint16_t);
};

// ---- the layers of the hardware record ----

struct VARN_THERMAL_SENSOR {
  std::uint8_t location;
  std::uint8_t temperature;
  std::uint8_t caution_threshold;
  std::uint8_t max_threshold;
};

struct VARN_DMA_COALESCING {
  std::uint16_t timer;
  bool fcoe_enabled;
  std::uint32_t link_speed;
  std::uint8_t fcoe_tc;
  std::uint8_t tc_count;
};

// ops is the first member, so the address of the MAC layer and that of its operation record are
// the same. A larger operation record moves each field below it, which is one more reason why code
// sharing this record needs the same OXA_PHY_OWNERSHIP_EX.
struct VARN_MAC_INFO {
  VARN_MAC_OPERATIONS ops;
  std::uint32_t type;
  std::uint8_t station_addr[6];
  std::uint8_t permanent_addr[6];
  std::uint8_t san_addr[6];
  std::uint16_t wwnn_prefix;
  std::uint16_t wwpn_prefix;
  // Room for 128 words of 32 bits, or 4096 hash bits. This is a copy in memory, so changing it has
  // no effect until it is written to the hardware.
  std::uint32_t multicast_table[128];
  std::int32_t multicast_hash_select;
  // Says how many words of multicast_table are in use. It must stay at or below 128, or a loop
  // bounded by it runs past the array.
  std::uint32_t multicast_table_words;
  std::uint32_t vlan_table_words;
  std::uint32_t rar_count;
  std::uint32_t first_free_rar;
  std::uint32_t rx_buffer_kb;
  std::uint32_t max_tx_queues;
  std::uint32_t max_rx_queues;
  std::uint32_t saved_autoneg_control;
  std::uint8_t san_rar_index;
  bool link_refresh_needed;
  std::uint32_t saved_autoneg_control2;
  std::uint16_t msix_vectors;
  bool manageability_active;
  bool link_settings_saved;
  bool laser_flap_pending;
  // Holds bits, so test it with a mask such as VARN_FLAGS_DOUBLE_RESET_REQUIRED and not for
  // equality. Clear a bit alone to keep the others.
  std::uint8_t flags;
  // Three fixed places, each with its own reading and thresholds. A loop over them must stop at 3.
  VARN_THERMAL_SENSOR thermal_sensors[3];
  bool thermal_sensors_present;
  bool skip_nvm_semaphore;
  bool fixed_link_model;
  VARN_DMA_COALESCING dma_coalescing;
  bool rx_bit_restore;
  std::uint32_t link_wait_steps;
  std::uint8_t activity_led;
};

// Bit 0 of mac.flags: a second reset is required.
inline constexpr std::uint8_t VARN_FLAGS_DOUBLE_RESET_REQUIRED = 0x1;

struct VARN_ADDR_FILTER_INFO {
  std::uint32_t mc_addr_count;
  std::uint32_t rar_used;
  std::uint32_t mta_bits_set;
  std::uint32_t uc_overflow;
  bool promisc_by_user;
};

struct VARN_FC_INFO {
  // Both water-mark arrays have eight entries and share one index, so entry n of high_water goes
  // with entry n of low_water.
  std::uint32_t high_water[8];
  std::uint32_t low_water[8];
  std::uint16_t pause_time;
  bool send_xon;
  bool strict_ieee;
  bool autoneg_disabled;
  bool negotiated;
  // Kept apart from requested_mode, so storing the outcome of a negotiation does not overwrite
  // what was asked for. A later attempt can start from the request again.
  std::uint32_t current_mode;
  std::uint32_t requested_mode;
};

struct VARN_PHY_INFO {
  VARN_PHY_OPERATIONS ops;
  std::uint32_t type;
  std::uint32_t mdio_addr;
  std::uint32_t id;
  std::uint32_t sfp_type;
  bool module_changed;
  std::uint32_t revision;
  std::uint32_t media_type;
  // As wide as the mask that acquire_swfw_sync takes, so it can be passed on without conversion.
  std::uint32_t semaphore_mask;
  bool no_reset;
  std::uint32_t advertised_speeds;
  std::uint32_t supported_speeds;
  std::uint32_t eee_supported;
  std::uint32_t eee_advertised;
  std::uint32_t brastel_mode;
  bool brastel_active;
  bool dual_speed_module;
  bool reset_when_hot;
  bool shared_i2c_bus;
  std::uint32_t nw_mng_if_sel;
};

struct VARN_LINK_INFO {
  VARN_LINK_OPERATIONS ops;
  std::uint8_t i2c_addr;
};

struct VARN_EEPROM_INFO {
  VARN_EEPROM_OPERATIONS ops;
  std::uint32_t type;
  std::uint32_t semaphore_delay_ms;
  // Counted in words in a 16-bit field, so at most 65535 words, just under 128 KiB, can be
  // expressed. Double it in a wider type when bytes are needed: 0x8000 words are 0x10000 bytes,
  // which no longer fits 16 bits.
  std::uint16_t size_words;
  std::uint16_t address_bits;
  std::uint16_t page_words;
  std::uint16_t control_word3;
};

struct VARN_BUS_INFO {
  std::uint32_t speed;
  std::uint32_t width;
  std::uint32_t type;
  std::uint16_t func;
  std::uint8_t lan_id;
  std::uint16_t instance;
};

struct VARN_MBX_STATS {
  std::uint32_t sent;
  std::uint32_t received;
  std::uint32_t acks;
  std::uint32_t requests;
  std::uint32_t resets;
};

struct VARN_MBX_INFO {
  VARN_MBX_OPERATIONS ops;
  VARN_MBX_STATS stats;
  // A wait that polls this many times with poll_delay_us between polls lasts about the product of
  // the two. A count of 2000 with 500 microseconds, for example, gives up after about one second.
  std::uint32_t poll_count;
  std::uint32_t poll_delay_us;
  std::uint32_t vf_sticky_bits;
  std::uint16_t size;
};

// One 10G port (one PCI function) as the hardware code sees it.
struct VARN_HW {
  void* register_base;
  // The way back from the hardware code to the SDK's adapter. _OxaVarnHw goes in the other
  // direction, from the handle to this record.
  OXA_ADAPTER_HANDLE adapter;
  // The layers are held by value, so each port has its own copy of the operation pointers.
  // Replacing one for this port leaves the other ports alone.
  VARN_MAC_INFO mac;
  VARN_ADDR_FILTER_INFO addr_filter;
  VARN_FC_INFO flow_control;
  VARN_PHY_INFO phy;
  VARN_LINK_INFO link;
  VARN_EEPROM_INFO eeprom;
  VARN_BUS_INFO bus;
  VARN_MBX_INFO mbx;
  // Points to a shared constant table and is not owned by the record. It must be set to the table
  // that suits mac.type before a register is looked up by index.
  const VARN_REG_TABLE* reg_table;
  std::uint16_t device_id;
  std::uint16_t vendor_id;
  std::uint16_t subsystem_device_id;
  std::uint16_t subsystem_vendor_id;
  std::uint8_t revision_id;
  bool stopped;
  bool always_link_reset;
  bool accept_foreign_modules;
  bool wake_armed;
  bool presence_pin_check;
};
