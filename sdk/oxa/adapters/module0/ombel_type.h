// The 1G hardware code's records: the hardware record OMBEL_HW that every
// ombel_* routine takes first, its four operation records (MAC, PHY, NVM,
// mailbox), the MAC types, the status values and the small records the NVM,
// manageability and PHY layers exchange with their callers.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sdk/oxa/src/deviceops_i.h"
#include "sdk/oxa/src/oxatypes.h"

struct OMBEL_HW;

// ---- status ----

// 0 success or one of the negative values below. A few routines also answer
// small positive values (PHY reset blocked 12, NVM semaphore 13, I2C bus 13
// and 19, thermal not supported 14, flash interface 16); callers test non-zero.
typedef std::int32_t OMBEL_STATUS;

inline constexpr OMBEL_STATUS OMBEL_SUCCESS = 0;
inline constexpr OMBEL_STATUS OMBEL_ERR_NVM = -1;
inline constexpr OMBEL_STATUS OMBEL_ERR_PHY = -2;
inline constexpr OMBEL_STATUS OMBEL_ERR_CONFIG = -3;
inline constexpr OMBEL_STATUS OMBEL_ERR_PARAM = -4;
inline constexpr OMBEL_STATUS OMBEL_ERR_MAC_INIT = -5;
inline constexpr OMBEL_STATUS OMBEL_ERR_PHY_TYPE = -6;
inline constexpr OMBEL_STATUS OMBEL_ERR_FIFO_WRAP = -8;
inline constexpr OMBEL_STATUS OMBEL_ERR_RESET = -9;
inline constexpr OMBEL_STATUS OMBEL_ERR_MASTER_REQUESTS_PENDING = -10;
inline constexpr OMBEL_STATUS OMBEL_ERR_HOST_INTERFACE_COMMAND = -11;
inline constexpr OMBEL_STATUS OMBEL_ERR_SWFW_SYNC = -13;
inline constexpr OMBEL_STATUS OMBEL_NOT_IMPLEMENTED = -14;
inline constexpr OMBEL_STATUS OMBEL_ERR_MBX = -15;
inline constexpr OMBEL_STATUS OMBEL_ERR_INVALID_ARGUMENT = -16;
inline constexpr OMBEL_STATUS OMBEL_ERR_NO_SPACE = -17;
inline constexpr OMBEL_STATUS OMBEL_ERR_NVM_PBA_SECTION = -18;
inline constexpr OMBEL_STATUS OMBEL_ERR_INVM_VALUE_NOT_FOUND = -20;

// ---- MAC types ----

enum OMBEL_MAC_TYPE : std::int32_t {
  OMBEL_MAC_UNDEFINED = 0,
  OMBEL_MAC_MOBRY = 1,
  OMBEL_MAC_KELFI = 2,
  OMBEL_MAC_SORVO = 3,
  OMBEL_MAC_KALLUP = 4,
  OMBEL_MAC_PLINDE = 5,
  OMBEL_MAC_PLINDE_REV3 = 6,
  OMBEL_MAC_GROTHA = 7,
  OMBEL_MAC_GROTHA_REV3 = 8,
  OMBEL_MAC_TRASP = 9,
  OMBEL_MAC_TRASP_REV2 = 10,
  OMBEL_MAC_WUZEL = 11,
  OMBEL_MAC_WUZEL_REV2 = 12,
  OMBEL_MAC_FADDO = 13,
  OMBEL_MAC_FADDO_B = 14,
  OMBEL_MAC_BRENLO = 15,
  OMBEL_MAC_CUVAT = 16,
  OMBEL_MAC_PEXER = 17,
  OMBEL_MAC_QUENZAL = 18,
  OMBEL_MAC_WOBRA8LAN = 19,
  OMBEL_MAC_WOBRA9LAN = 20,
  OMBEL_MAC_WOBRA10LAN = 21,
  OMBEL_MAC_STELPLAN = 22,
  OMBEL_MAC_STELP2LAN = 23,
  OMBEL_MAC_STELP_GARVO = 24,
  OMBEL_MAC_STELP_HINDRAK = 25,
  OMBEL_MAC_STELP_HINDRAK2 = 26,
  OMBEL_MAC_STELP_HINDRAK3 = 27,
  OMBEL_MAC_HOSMI = 28,
  OMBEL_MAC_JARNEL = 29,
  OMBEL_MAC_LOTTU = 30,
  OMBEL_MAC_FENNET = 31,
  OMBEL_MAC_GASPO = 32,
  OMBEL_MAC_PEMBRIX = 33,
  OMBEL_MAC_SIBBEL = 34,
  OMBEL_MAC_ZORPA = 35,
  OMBEL_MAC_JARNEL_VF = 36,
  OMBEL_MAC_FENNET_VF = 37,
  OMBEL_NUM_MACS = 38
};

// ---- small enumerations ----

// Flow-control mode: bit 1 transmit pause, bit 0 receive pause.
enum OMBEL_FC_MODE : std::uint32_t {
  OMBEL_FC_NONE = 0,
  OMBEL_FC_RX_PAUSE = 1,
  OMBEL_FC_TX_PAUSE = 2,
  OMBEL_FC_FULL = 3,
  OMBEL_FC_DEFAULT = 0xFF
};

enum OMBEL_MEDIA_TYPE : std::uint32_t {
  OMBEL_MEDIA_TYPE_UNKNOWN = 0,
  OMBEL_MEDIA_TYPE_COPPER = 1,
  OMBEL_MEDIA_TYPE_FIBER = 2,
  OMBEL_MEDIA_TYPE_INTERNAL_SERDES = 3
};

enum OMBEL_BUS_TYPE : std::uint32_t {
  OMBEL_BUS_TYPE_UNKNOWN = 0,
  OMBEL_BUS_TYPE_PCI = 1,
  OMBEL_BUS_TYPE_PCIX = 2,
  OMBEL_BUS_TYPE_PCI_EXPRESS = 3,
  OMBEL_BUS_TYPE_VIRTUAL = 4
};

// Bus speed codes (bus.speed).
inline constexpr std::uint32_t OMBEL_BUS_SPEED_UNKNOWN = 0;
inline constexpr std::uint32_t OMBEL_BUS_SPEED_33 = 1;
inline constexpr std::uint32_t OMBEL_BUS_SPEED_66 = 2;
inline constexpr std::uint32_t OMBEL_BUS_SPEED_100 = 3;
inline constexpr std::uint32_t OMBEL_BUS_SPEED_133 = 5;
inline constexpr std::uint32_t OMBEL_BUS_SPEED_2500 = 6;
inline constexpr std::uint32_t OMBEL_BUS_SPEED_5000 = 7;
inline constexpr std::uint32_t OMBEL_BUS_SPEED_RESERVED = 8;
// Bus width codes of PCI and PCI-X (bus.width); PCI Express gives the lane count.
inline constexpr std::uint32_t OMBEL_BUS_WIDTH_32 = 9;
inline constexpr std::uint32_t OMBEL_BUS_WIDTH_64 = 10;

// PHY type (phy.type).
enum OMBEL_PHY_TYPE : std::uint32_t {
  ombel_phy_unknown = 0,
  ombel_phy_none = 1,
  ombel_phy_m88 = 2,
  ombel_phy_pandrel = 3,
  ombel_phy_pandrel_2 = 4,
  ombel_phy_sobrant = 5,
  ombel_phy_pandrel_3 = 6,
  ombel_phy_zulmo = 7,
  ombel_phy_trunsel = 8,
  ombel_phy_nirpo = 9,
  ombel_phy_moskel = 10,
  ombel_phy_ebbard = 11,
  ombel_phy_namri = 12,
  ombel_phy_lottu = 13,
  ombel_phy_vf = 14,
  ombel_phy_pembrix = 15,
  ombel_phy_sarvid = 16
};

// NVM type (nvm.type).
enum OMBEL_NVM_TYPE : std::uint32_t {
  OMBEL_NVM_UNSET = 0,
  OMBEL_NVM_NONE = 1,
  OMBEL_NVM_SPI = 2,
  OMBEL_NVM_MICROWIRE = 3,
  OMBEL_NVM_FLASH = 4,
  OMBEL_NVM_INVM = 5,
  OMBEL_NVM_CHIPSET_FLASH = 6
};

// ---- records the NVM and manageability layers exchange ----

// One NVM block that an image update carries over (tables of them are
// arrays, one record after another).
struct OMBEL_PROTECTED_BLOCK {
  std::uint32_t address;         // word offset of the block, or of its pointer word
  std::uint32_t kind;            // one bit naming the kind (0x80 and 0x1000 have size rules)
  bool is_pointer;               // the word at address holds the block's location
  std::uint32_t pointer_offset;  // added to the pointer word's value
  std::uint32_t size_words;      // 0: not yet known
  std::uint16_t mask;            // the bits of every block word that belong to the block
  std::uint16_t* data;           // the block's saved words
};

// Part number block of the NVM as the caller holds it.
struct OMBEL_PBA_BLOCK_REF {
  std::uint16_t pba_word0;   // NVM word 0x08
  std::uint16_t pba_word1;   // NVM word 0x09
  std::uint16_t* pba_block;  // length word first, then the string words
};

// Firmware and NVM versions (20 bytes).
struct OMBEL_FW_VERSION {
  std::uint32_t etrack_id;
  std::uint16_t nvm_major;
  std::uint16_t nvm_minor;
  std::uint16_t nvm_build;
  std::uint8_t invm_major;
  std::uint8_t invm_minor;
  std::uint8_t invm_image_type;
  bool orom_valid;
  std::uint16_t orom_major;
  std::uint16_t orom_build;
  std::uint16_t orom_patch;
};
static_assert(sizeof(OMBEL_FW_VERSION) == 20);

// The manageability cookie: host-interface RAM bytes 0x6F0-0x6FF.
struct OMBEL_MNG_COOKIE {
  std::uint8_t bytes[16];
};
static_assert(sizeof(OMBEL_MNG_COOKIE) == 16);
inline constexpr std::uint32_t OMBEL_MNG_COOKIE_SIGNATURE = 0x4C444E51;  // "QNDL" read little-endian

// Header of a host-interface command at RAM offset 0.
struct OMBEL_MNG_COMMAND_HEADER {
  std::uint8_t command;
  std::uint8_t checksum;
  std::uint16_t reserved_a;
  std::uint16_t reserved_b;
  std::uint16_t length;
};
static_assert(sizeof(OMBEL_MNG_COMMAND_HEADER) == 8);

// One external thermal sensor (temperatures in degrees).
struct OMBEL_THERMAL_SENSOR {
  std::uint8_t location;
  std::uint8_t temperature;
  std::uint8_t high_threshold;
  std::uint8_t low_threshold;
};

// ---- operation records ----

struct OMBEL_MAC_OPERATIONS {
  OMBEL_STATUS (*init_mac_params)(OMBEL_HW*);
  OMBEL_STATUS (*id_led_init)(OMBEL_HW*);
  OMBEL_STATUS (*blink_led)(OMBEL_HW*);
  bool (*check_mng_mode)(OMBEL_HW*);
  OMBEL_STATUS (*check_for_link)(OMBEL_HW*);
  OMBEL_STATUS (*cleanup_led)(OMBEL_HW*);
  void (*clear_hw_cntrs)(OMBEL_HW*);
  void (*clear_vfta)(OMBEL_HW*);
  OMBEL_STATUS (*get_bus_info)(OMBEL_HW*);
  void (*set_lan_function)(OMBEL_HW*);
  OMBEL_STATUS (*get_link_up_info)(OMBEL_HW*, std::uint16_t* speed, std::uint16_t* duplex);
  OMBEL_STATUS (*led_on)(OMBEL_HW*);
  OMBEL_STATUS (*led_off)(OMBEL_HW*);
  void (*update_mc_addr_list)(OMBEL_HW*, const std::uint8_t* list, std::uint32_t count);
  OMBEL_STATUS (*reset_hw)(OMBEL_HW*);
  OMBEL_STATUS (*init_hw)(OMBEL_HW*);
  void (*shutdown_serdes)(OMBEL_HW*);
  void (*power_up_serdes)(OMBEL_HW*);
  OMBEL_STATUS (*setup_link)(OMBEL_HW*);
  OMBEL_STATUS (*setup_media_link)(OMBEL_HW*);
  OMBEL_STATUS (*setup_led)(OMBEL_HW*);
  void (*write_vfta)(OMBEL_HW*, std::uint32_t index, std::uint32_t value);
  void (*config_collision_dist)(OMBEL_HW*);
  OMBEL_STATUS (*rar_set)(OMBEL_HW*, const std::uint8_t* address, std::uint32_t index);
  OMBEL_STATUS (*read_mac_addr)(OMBEL_HW*);
  OMBEL_STATUS (*validate_mdi_setting)(OMBEL_HW*);
  void (*get_mac_addr)(OMBEL_HW*, std::uint8_t* address);
  OMBEL_STATUS (*set_obff_timer)(OMBEL_HW*, std::uint32_t timer);
  OMBEL_STATUS (*get_thermal_sensor_data)(OMBEL_HW*);
  OMBEL_STATUS (*init_thermal_sensor_thresh)(OMBEL_HW*);
  OMBEL_STATUS (*acquire_swfw_sync)(OMBEL_HW*, std::uint16_t mask);
  void (*release_swfw_sync)(OMBEL_HW*, std::uint16_t mask);
};

struct OMBEL_PHY_OPERATIONS {
  OMBEL_STATUS (*init_phy_params)(OMBEL_HW*);
  OMBEL_STATUS (*acquire)(OMBEL_HW*);
  OMBEL_STATUS (*cfg_on_link_up)(OMBEL_HW*);
  OMBEL_STATUS (*check_polarity)(OMBEL_HW*);
  OMBEL_STATUS (*check_reset_block)(OMBEL_HW*);  // non-zero: PHY reset blocked
  OMBEL_STATUS (*sw_reset)(OMBEL_HW*);
  OMBEL_STATUS (*force_speed_duplex)(OMBEL_HW*);
  OMBEL_STATUS (*get_cfg_done)(OMBEL_HW*);
  OMBEL_STATUS (*get_cable_length)(OMBEL_HW*);
  OMBEL_STATUS (*get_info)(OMBEL_HW*);
  OMBEL_STATUS (*set_page)(OMBEL_HW*, std::uint16_t page);
  OMBEL_STATUS (*read_reg)(OMBEL_HW*, std::uint32_t offset, std::uint16_t* data);
  OMBEL_STATUS (*read_reg_locked)(OMBEL_HW*, std::uint32_t offset, std::uint16_t* data);
  OMBEL_STATUS (*read_reg_page)(OMBEL_HW*, std::uint32_t offset, std::uint16_t* data);
  void (*release)(OMBEL_HW*);
  OMBEL_STATUS (*reset)(OMBEL_HW*);
  OMBEL_STATUS (*set_d0_lplu_state)(OMBEL_HW*, bool active);
  OMBEL_STATUS (*set_d3_lplu_state)(OMBEL_HW*, bool active);
  OMBEL_STATUS (*write_reg)(OMBEL_HW*, std::uint32_t offset, std::uint16_t data);
  OMBEL_STATUS (*write_reg_locked)(OMBEL_HW*, std::uint32_t offset, std::uint16_t data);
  OMBEL_STATUS (*write_reg_page)(OMBEL_HW*, std::uint32_t offset, std::uint16_t data);
  void (*power_up)(OMBEL_HW*);
  void (*power_down)(OMBEL_HW*);
  OMBEL_STATUS (*read_i2c_byte)(OMBEL_HW*, std::uint8_t offset, std::uint8_t device_address,
                                std::uint8_t* data);
  OMBEL_STATUS (*write_i2c_byte)(OMBEL_HW*, std::uint8_t offset, std::uint8_t device_address,
                                 std::uint8_t data);
};

struct OMBEL_NVM_OPERATIONS {
  OMBEL_STATUS (*init_nvm_params)(OMBEL_HW*);
  OMBEL_STATUS (*acquire)(OMBEL_HW*);
  OMBEL_STATUS (*read)(OMBEL_HW*, std::uint16_t offset, std::uint16_t words, std::uint16_t* data);
  void (*release)(OMBEL_HW*);
  void (*reload)(OMBEL_HW*);
  OMBEL_STATUS (*update_checksum)(OMBEL_HW*);
  OMBEL_STATUS (*valid_led_default)(OMBEL_HW*, std::uint16_t* data);
  OMBEL_STATUS (*validate_checksum)(OMBEL_HW*);
  OMBEL_STATUS (*write)(OMBEL_HW*, std::uint16_t offset, std::uint16_t words, std::uint16_t* data);
  // Protected blocks; image (may be null) holds image_words words of an NVM image.
  OMBEL_STATUS (*get_protected_block_size)(OMBEL_HW*, OMBEL_PROTECTED_BLOCK* block,
                                           std::uint16_t* image, std::uint32_t image_words);
  OMBEL_STATUS (*get_protected_blocks)(OMBEL_HW*, OMBEL_PROTECTED_BLOCK* blocks,
                                       std::uint16_t* count, std::uint32_t kind_mask,
                                       std::uint16_t* image, std::uint32_t image_words);
  OMBEL_STATUS (*read_protected_blocks)(OMBEL_HW*, OMBEL_PROTECTED_BLOCK* blocks,
                                        std::uint16_t count, std::uint16_t* image,
                                        std::uint32_t image_words);
  OMBEL_STATUS (*write_protected_blocks)(OMBEL_HW*, OMBEL_PROTECTED_BLOCK* blocks,
                                         std::uint16_t count, std::uint16_t* image,
                                         std::uint32_t image_words);
};

struct OMBEL_MBX_OPERATIONS {
  OMBEL_STATUS (*init_mbx_params)(OMBEL_HW*);
  OMBEL_STATUS (*read)(OMBEL_HW*, std::uint32_t* message, std::uint16_t size, std::uint16_t mbx_id);
  OMBEL_STATUS (*write)(OMBEL_HW*, std::uint32_t* message, std::uint16_t size, std::uint16_t mbx_id);
  OMBEL_STATUS (*read_posted)(OMBEL_HW*, std::uint32_t* message, std::uint16_t size,
                              std::uint16_t mbx_id);
  OMBEL_STATUS (*write_posted)(OMBEL_HW*, std::uint32_t* message, std::uint16_t size,
                               std::uint16_t mbx_id);
  OMBEL_STATUS (*check_for_msg)(OMBEL_HW*, std::uint16_t mbx_id);
  OMBEL_STATUS (*check_for_ack)(OMBEL_HW*, std::uint16_t mbx_id);
  OMBEL_STATUS (*check_for_rst)(OMBEL_HW*, std::uint16_t mbx_id);
};

// ---- information blocks ----

inline constexpr std::uint32_t OMBEL_MC_TABLE_SHADOW_WORDS = 128;
inline constexpr std::uint32_t OMBEL_THERMAL_SENSOR_COUNT = 3;

struct OMBEL_MAC_INFO {
  OMBEL_MAC_OPERATIONS ops;
  std::uint8_t current_address[6];
  std::uint8_t permanent_address[6];
  OMBEL_MAC_TYPE type;  // 0 until the MAC type is selected
  std::uint32_t ifs_collisions;
  std::uint32_t led_ctrl_default;
  std::uint32_t led_ctrl_off;
  std::uint32_t led_ctrl_on;
  std::uint32_t mc_hash_select;  // 0-3
  std::uint32_t ifs_tx_packets;
  std::uint32_t tx_config_word;  // last value written to 0x0178
  std::uint16_t ifs_value;
  std::uint16_t ifs_max;
  std::uint16_t ifs_min;
  std::uint16_t ifs_ratio;
  std::uint16_t ifs_step;
  std::uint16_t mc_table_size;   // 32-bit multicast table registers (a power of two)
  std::uint16_t unicast_table_size;
  std::uint32_t mc_table_shadow[OMBEL_MC_TABLE_SHADOW_WORDS];
  std::uint16_t rx_addr_count;
  std::uint8_t forced_link_mode;
  bool adaptive_ifs_enabled;
  bool fwsm_present;
  bool arc_subsystem_ok;  // also the host-interface-available flag
  bool mng_firmware_present;
  bool autoneg_enabled;
  bool fiber_autoneg_failed;
  bool skip_hw_bits_init;
  bool link_check_pending;
  bool ifs_active;
  std::uint32_t serdes_state;
  bool serdes_link_up;
  bool mng_tx_filtering;
  bool device_quirk;
  std::uint32_t max_frame_size;
  OMBEL_THERMAL_SENSOR thermal_sensors[OMBEL_THERMAL_SENSOR_COUNT];
};

struct OMBEL_FC_INFO {
  std::uint32_t high_watermark;
  std::uint32_t low_watermark;
  std::uint16_t pause_time;
  std::uint16_t pause_refresh;
  bool xon_enabled;
  std::uint32_t current_mode;     // OMBEL_FC_MODE in force
  std::uint32_t configured_mode;  // OMBEL_FC_MODE asked for; 0xFF: from the NVM
};

struct OMBEL_PHY_INFO {
  OMBEL_PHY_OPERATIONS ops;
  std::uint32_t type;  // OMBEL_PHY_TYPE
  std::uint32_t local_receiver_status;
  std::uint32_t remote_receiver_status;
  std::uint32_t master_slave;
  std::uint32_t master_slave_saved;
  std::uint32_t polarity;
  std::uint32_t brastel;  // 0 leave alone, 1 downshift on, 2 off
  std::uint32_t addr;
  std::uint32_t id;
  std::uint32_t reset_delay_us;
  std::uint32_t revision;
  std::uint32_t media_type;  // OMBEL_MEDIA_TYPE
  std::uint16_t autoneg_advertised;
  std::uint16_t autoneg_allowed;
  std::uint16_t cable_length;
  std::uint16_t max_cable_length;
  std::uint16_t min_cable_length;
  std::uint8_t mdi_setting;  // 0 and 3 automatic, 1 and 2 forced
  bool polarity_correction_off;
  bool mdix_active;
  bool polarity_correction_state;
  bool reset_blocked;
  bool downshifted;
  bool wait_for_autoneg;
};

struct OMBEL_NVM_INFO {
  OMBEL_NVM_OPERATIONS ops;
  std::uint32_t type;  // OMBEL_NVM_TYPE
  std::uint32_t override;
  std::uint32_t flash_bank_size;
  std::uint32_t flash_base;
  std::uint32_t release_delay_ms;  // wait after an SPI page write before the release
  std::uint16_t word_count;
  std::uint16_t delay_us;          // one clock phase of the bit-banged protocols
  std::uint16_t address_bits;
  std::uint16_t opcode_bits;
  std::uint16_t page_size;         // SPI write page, bytes
};

struct OMBEL_BUS_INFO {
  std::uint32_t type;   // OMBEL_BUS_TYPE
  std::uint32_t speed;  // OMBEL_BUS_SPEED code
  std::uint32_t width;  // OMBEL_BUS_WIDTH code or lane count
  std::uint16_t function;
  std::uint16_t pci_command;  // saved PCI command word; 0x10 memory write and invalidate
};

struct OMBEL_MBX_INFO {
  OMBEL_MBX_OPERATIONS ops;
  std::uint32_t msgs_sent;
  std::uint32_t msgs_received;
  std::uint32_t acks_seen;
  std::uint32_t requests_seen;
  std::uint32_t resets_seen;
  std::uint32_t poll_count;     // polls of a posted operation; 0 makes them fail
  std::uint32_t poll_delay_us;
  std::uint16_t size_words;
};

// ---- device-specific data, one member per MAC family ----

struct OMBEL_DEV_SPEC_MOBRY {
  std::uint8_t ctrl_bit2_on_init;
};

struct OMBEL_DEV_SPEC_KELFI {
  std::uint32_t tbi_compatibility;
  std::uint8_t ctrl_bit2_on_init;
  std::uint8_t init_phy_disabled;
};

struct OMBEL_TRASP_DEV_SPEC {
  std::int32_t dsp_config;
  std::int32_t ffe_config;
  std::uint32_t tx_fifo_head;
  std::uint32_t tx_fifo_base;
  std::uint32_t tx_fifo_bytes;
  std::uint16_t ttl_step;
  std::uint16_t saved_phy_reg20;
  bool phy_init_script;
  bool ttl_workaround;
};

struct OMBEL_DEV_SPEC_FADDO {
  bool local_address_present;
  std::uint32_t smbi_stuck_count;
};

struct OMBEL_DEV_SPEC_QUENZAL {
  bool mdic_page_check;
};

inline constexpr std::uint32_t OMBEL_SHADOW_RAM_WORDS = 2048;

struct OMBEL_SHADOW_RAM_ENTRY {
  std::uint16_t value;
  std::uint8_t modified;
};

struct OMBEL_WOBRA_DEV_SPEC {
  std::uint8_t fusko_lock_loss_workaround;
  OMBEL_SHADOW_RAM_ENTRY shadow_ram[OMBEL_SHADOW_RAM_WORDS];
  std::uint8_t k1_allowed_by_nvm;
  std::uint8_t clear_r0010_bit31;
  std::uint8_t eee_off;
  std::uint16_t eee_partner_abilities;
  std::uint8_t link_set_p770r17_bit7;
  std::uint8_t link_clear_p770r17_bit8;
  std::uint8_t emi_program;
  std::uint8_t suspend_keep_phy;
  std::uint8_t ltr_override;
  std::uint16_t ltr_override_value;
};

struct OMBEL_HOSMI_DEV_SPEC {
  bool sgmii_in_use;
  bool device_reset_request;
  bool eee_off;
  bool sfp_module_present;
  bool sem_force_release_once;
  std::uint32_t frame_limit;
  std::uint8_t sfp_compliance;
  std::uint8_t active_media_page;
  bool media_page_changed;
};

struct OMBEL_DEV_SPEC_VF {
  // Copy of the PF-message, PF-acknowledge and PF-reset bits (0x10, 0x20,
  // 0x80) of the VF mailbox control register; a test consumes what it tested.
  std::uint32_t mailbox_sticky_bits;
};

union OMBEL_DEV_SPEC {
  OMBEL_DEV_SPEC_MOBRY mobry;
  OMBEL_DEV_SPEC_KELFI kelfi;
  OMBEL_TRASP_DEV_SPEC trasp;
  OMBEL_DEV_SPEC_FADDO faddo;
  OMBEL_DEV_SPEC_QUENZAL quenzal;
  OMBEL_WOBRA_DEV_SPEC wobra;
  OMBEL_HOSMI_DEV_SPEC hosmi;
  OMBEL_DEV_SPEC_VF vf;
};
static_assert(sizeof(OMBEL_DEV_SPEC) == sizeof(OMBEL_WOBRA_DEV_SPEC),
              "the Wobra/Stelp member sets the size of the device-specific data");

// ---- the hardware record ----

// Allocated zero-filled by the adapter module, which fills back, hw_addr,
// io_base, flash_address, the PCI ids, bus.pci_command and its own policy
// flags before the set-up.
struct OMBEL_HW {
  OXA_ADAPTER_HANDLE back;  // the adapter record; every register access goes through it
  void* hw_addr;            // mapped register base (only tested for null)
  void* flash_address;      // mapped flash-controller register block
  std::uint32_t io_base;
  OMBEL_MAC_INFO mac;
  OMBEL_FC_INFO fc;
  OMBEL_PHY_INFO phy;
  OMBEL_NVM_INFO nvm;
  OMBEL_BUS_INFO bus;
  OMBEL_MBX_INFO mbx;
  OMBEL_MNG_COOKIE mng_cookie;
  OMBEL_DEV_SPEC dev_spec;
  std::uint16_t device_id;
  std::uint16_t subsystem_vendor_id;
  std::uint16_t subsystem_device_id;
  std::uint16_t vendor_id;
  std::uint8_t revision_id;
  // Platform flags set with the MAC type from the device id: an FPGA board,
  // and a chipset-generation part whose NVM is on the MAC's flash path.
  bool fpga_platform;
  bool flash_path_nvm;
};
