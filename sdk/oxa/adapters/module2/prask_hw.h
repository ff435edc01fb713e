// Hardware code of the first 10G family: the family record, its registers,
// and the prask_ routines for MAC reset and initialisation, link, loopback,
// flow control, receive addresses, multicast and VLAN tables, counters, MDIO
// access to the optics module, bus information and the 64-word Microwire
// EEPROM with its shadow copy. Every register access goes through the
// adapter layer's 32-bit register read and write.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sdk/oxa/src/deviceops_i.h"
#include "sdk/oxa/src/oxatypes.h"

// Registers (byte offsets in the register window).
inline constexpr std::uint32_t PRASK_CTRL = 0x0;
inline constexpr std::uint32_t PRASK_CTRL_EXT = 0x8;
inline constexpr std::uint32_t PRASK_STATUS = 0x10;
inline constexpr std::uint32_t PRASK_EECD = 0x18;
inline constexpr std::uint32_t PRASK_RX_CONTROL_EXTRA = 0x20;
inline constexpr std::uint32_t PRASK_ICR = 0x80;
inline constexpr std::uint32_t PRASK_IMS = 0x90;
inline constexpr std::uint32_t PRASK_IMC = 0x98;
inline constexpr std::uint32_t PRASK_RCTL = 0x100;
inline constexpr std::uint32_t PRASK_FCRTL = 0x108;
inline constexpr std::uint32_t PRASK_FCRTH = 0x110;
inline constexpr std::uint32_t PRASK_RDBAL = 0x118;
inline constexpr std::uint32_t PRASK_RDBAH = 0x11C;
inline constexpr std::uint32_t PRASK_RDLEN = 0x120;
inline constexpr std::uint32_t PRASK_RDH = 0x128;
inline constexpr std::uint32_t PRASK_RDT = 0x130;
// Each pair holds one address, so entry 1 sits at 0x188 and 0x18C. The space up to PRASK_MTA at
// 0x200 is 0x80 bytes, room for sixteen pairs; a larger index would run into the multicast table.
inline constexpr std::uint32_t PRASK_RAL0 = 0x180;   // + 8n, RAH at + 4
// 128 words of 32 bits give 4096 bits, one for each value of a 12-bit hash. The upper seven hash
// bits select the word and the lower five the bit, so hash 0xFFF is bit 31 of word 127, at 0x3FC.
inline constexpr std::uint32_t PRASK_MTA = 0x200;    // 128 words
// Word 127 ends right below PRASK_TCTL, so a word index of 128 (0x400 + 4 * 128 = 0x600) would hit
// the transmit control register instead of the table.
inline constexpr std::uint32_t PRASK_VFTA = 0x400;   // 128 words
inline constexpr std::uint32_t PRASK_TCTL = 0x600;
inline constexpr std::uint32_t PRASK_TDBAL = 0x608;
inline constexpr std::uint32_t PRASK_TDBAH = 0x60C;
inline constexpr std::uint32_t PRASK_TDLEN = 0x610;
inline constexpr std::uint32_t PRASK_TDH = 0x618;
inline constexpr std::uint32_t PRASK_TDT = 0x620;
inline constexpr std::uint32_t PRASK_PAP = 0x640;
inline constexpr std::uint32_t PRASK_XPCSS = 0x720;
inline constexpr std::uint32_t PRASK_MDIRW = 0x758;
inline constexpr std::uint32_t PRASK_MDIODATA = 0x760;
// Selects which 4 KB page of the receive FIFO shows in the window at 0x5000, so it has to be set
// before the window is read. The window is 0x1000 bytes long and ends where the transmit window
// begins.
inline constexpr std::uint32_t PRASK_RX_FIFO_PAGE = 0x4058;
inline constexpr std::uint32_t PRASK_TX_FIFO_PAGE = 0x4060;
inline constexpr std::uint32_t PRASK_LOOPBACK_CONTROL = 0x4050;
inline constexpr std::uint32_t PRASK_RX_FIFO_WINDOW = 0x5000;
inline constexpr std::uint32_t PRASK_TX_FIFO_WINDOW = 0x6000;
inline constexpr std::uint32_t PRASK_LINK_FAULT_LOCAL = 0x2188;
inline constexpr std::uint32_t PRASK_LINK_FAULT_REMOTE = 0x2190;

// Register bits.
inline constexpr std::uint32_t PRASK_CTRL_LINK_RESET = 0x8;
inline constexpr std::uint32_t PRASK_CTRL_TXRX_SETUP = 0x10;
inline constexpr std::uint32_t PRASK_CTRL_MAC_LOOPBACK = 0x20;
inline constexpr std::uint32_t PRASK_CTRL_NO_FLOW_CONTROL = 0x80;
inline constexpr std::uint32_t PRASK_CTRL_LED_OFF = 0x40000;
inline constexpr std::uint32_t PRASK_CTRL_RECEIVE_PAUSE = 0x8000000;
inline constexpr std::uint32_t PRASK_CTRL_TRANSMIT_PAUSE = 0x10000000;
// A combination of bits, not one flag: it already contains PRASK_CTRL_RESET_BIT (0x4000000) and
// PRASK_CTRL_LED_OFF (0x40000). A test with & against it matches if just one of its bits is set.
inline constexpr std::uint32_t PRASK_CTRL_GLOBAL_RESET = 0x7F40000;
inline constexpr std::uint32_t PRASK_CTRL_RESET_BIT = 0x4000000;
inline constexpr std::uint32_t PRASK_CTRL_EXT_EE_RELOAD = 0x2000;
inline constexpr std::uint32_t PRASK_STATUS_LINK_UP = 0x2;
inline constexpr std::uint32_t PRASK_STATUS_66MHZ = 0x800;
inline constexpr std::uint32_t PRASK_STATUS_BUS64 = 0x1000;
inline constexpr std::uint32_t PRASK_STATUS_PCIX = 0x2000;
inline constexpr std::uint32_t PRASK_EECD_CLOCK = 0x1;
inline constexpr std::uint32_t PRASK_EECD_SELECT = 0x2;
inline constexpr std::uint32_t PRASK_EECD_DATA_IN = 0x4;
inline constexpr std::uint32_t PRASK_EECD_DATA_OUT = 0x8;
inline constexpr std::uint32_t PRASK_XPCSS_ALIGNED = 0x1000;
inline constexpr std::uint32_t PRASK_LOOPBACK_CONTROL_MAC = 0x400;
// Same bit as PRASK_MDIO_ADDRESS_CYCLE, and also part of the write and read cycle values, so
// writing a cycle command sets it as well. Bits 26 and 27 tell the write and read cycles apart.
inline constexpr std::uint32_t PRASK_MDIO_BUSY = 0x40000000;
inline constexpr std::uint32_t PRASK_MDIO_ADDRESS_CYCLE = 0x40000000;
inline constexpr std::uint32_t PRASK_MDIO_WRITE_CYCLE = 0x44000000;
inline constexpr std::uint32_t PRASK_MDIO_READ_CYCLE = 0x48000000;
inline constexpr std::uint32_t PRASK_RAH_VALID = 0x80000000;
// Bit 31 like PRASK_RAH_VALID, but in a different register; the two share a value, not a meaning.
inline constexpr std::uint32_t PRASK_FCRTL_XON = 0x80000000;

// EEPROM layout.
inline constexpr std::uint32_t PRASK_EEPROM_WORDS = 64;
inline constexpr std::uint16_t PRASK_EEPROM_SUM = 0xBABA;
inline constexpr std::uint32_t PRASK_EEPROM_SIGNATURE_WORD = 10;
inline constexpr std::uint16_t PRASK_EEPROM_SIGNATURE_MIN = 0x4000;
inline constexpr std::uint32_t PRASK_EEPROM_DEVICE_ID_WORD = 13;
inline constexpr std::uint32_t PRASK_EEPROM_FLASH_SIZE_WORD = 15;
inline constexpr std::uint32_t PRASK_EEPROM_CHECKSUM_WORD = 63;

// Optics types.
inline constexpr std::uint32_t PRASK_PHY_UNKNOWN = 0;
inline constexpr std::uint32_t PRASK_PHY_FIMBRO = 1;
inline constexpr std::uint32_t PRASK_PHY_LUSMER = 2;
inline constexpr std::uint32_t PRASK_PHY_KORTASH = 3;
inline constexpr std::uint32_t PRASK_PHY_HESTRAN = 4;

// Flow-control types.
inline constexpr std::uint32_t PRASK_FC_NONE = 0;
inline constexpr std::uint32_t PRASK_FC_RX_PAUSE = 1;
inline constexpr std::uint32_t PRASK_FC_TX_PAUSE = 2;
// The union of the two one-way values (1 | 2 = 3), so each direction can be tested as a bit.
inline constexpr std::uint32_t PRASK_FC_FULL = 3;

// Loopback modes of prask_set_loopback_mode.
inline constexpr std::uint32_t PRASK_LOOPBACK_NONE = 0;
inline constexpr std::uint32_t PRASK_LOOPBACK_MAC = 1;
inline constexpr std::uint32_t PRASK_LOOPBACK_INVALID = 255;

// Statistics: 60 32-bit registers, and the 42 counters the low/high pairs make.
inline constexpr std::uint32_t PRASK_STAT_REGISTERS = 60;
// A pair turns two registers into one counter, so 60 registers and 42 counters mean 60 - 42 = 18
// pairs and 24 registers that stand alone.
inline constexpr std::uint32_t PRASK_STAT_COUNTERS = 42;
// OxaGetAdapterStatistics chooses the block by the caller's buffer size, so the two sizes must
// stay different: 480 bytes ask for the per-register block and 336 for the combined counters.
inline constexpr std::uint32_t PRASK_STAT_BLOCK_A_BYTES = PRASK_STAT_REGISTERS * 8;  // 480
inline constexpr std::uint32_t PRASK_STAT_BLOCK_B_BYTES = PRASK_STAT_COUNTERS * 8;   // 336

// The one transmit ring and its buffers.
struct KAVRA_TX_RING {
  std::uint64_t RingPhysicalAddress;
  void* Ring;
  std::uint32_t DescriptorCount;
  std::uint32_t NextToClean;
  std::uint32_t NextToUse;
  std::uint32_t FreeCount;
  std::uint64_t* BufferPhysicalAddresses;
  void** Buffers;
  std::uint32_t BufferCount;
};

// The one receive ring and its buffers.
struct KAVRA_RX_RING {
  std::uint64_t RingPhysicalAddress;
  void* Ring;
  std::uint32_t DescriptorCount;
  std::uint32_t NextToRead;
  std::uint32_t ReadyCount;
  std::uint64_t* BufferPhysicalAddresses;
  void** Buffers;
  std::uint32_t BufferCount;
};

// The records are copied out whole by the queue-record operations: 56 bytes
// each in the 64-bit layout; 40 and 36 in the i386 one (8-byte members
// aligned to 4 there).
static_assert(sizeof(KAVRA_TX_RING) == (sizeof(void*) == 8 ? 56 : 40));
// The receive record has one 32-bit count fewer than the transmit record, and in the 64-bit layout
// 4 bytes of padding at offset 28 make up for it. A count added after ReadyCount would fill that
// hole and pass the 64-bit checks; only the i386 sizes would reveal it (40 instead of 36).
static_assert(sizeof(KAVRA_RX_RING) == (sizeof(void*) == 8 ? 56 : 36));
// The size check alone can miss a change, because 64-bit records end in 4 bytes of padding. A
// 32-bit member inserted just before BufferCount keeps the size at 56 but moves BufferCount from
// 48 to 52, which this check catches.
static_assert(offsetof(KAVRA_TX_RING, BufferCount) == (sizeof(void*) == 8 ? 48 : 36));
static_assert(offsetof(KAVRA_RX_RING, BufferCount) == (sizeof(void*) == 8 ? 48 : 32));

// The family record.
struct PRASK_HW {
  volatile std::uint8_t* hw_addr;
  OXA_ADAPTER_HANDLE back;
  std::uint32_t fc_high_water;
  std::uint32_t fc_low_water;
  std::uint16_t fc_pause_time;
  std::uint8_t fc_send_xon;
  std::uint32_t fc;
  std::uint32_t bus_type;
  std::uint32_t bus_speed;
  std::uint32_t bus_width;
  std::uint32_t phy_id;
  std::uint32_t mdio_device;
  std::uint32_t family_supported;
  std::uint32_t phy_type;
  // Chooses which 12 bits of the last two address bytes form the multicast hash. Types 0 to 3
  // shift the 16-bit value (byte 5 high, byte 4 low) right by 4, 3, 2 and 0; type 4 hashes to 0.
  // Table bits set under one type don't match hashes made under another.
  std::uint32_t mc_filter_type;
  // Counts the whole list, including addresses that went into receive address registers rather
  // than the hash table.
  std::uint32_t num_mc_addrs;
  std::uint8_t mac_addr[6];
  std::uint8_t link_up;
  std::uint8_t adapter_stopped;
  std::uint16_t device_id;
  // The prask_get_ee_ accessors answer from this copy, so it must be loaded before their results
  // mean anything.
  std::uint16_t eeprom[PRASK_EEPROM_WORDS];
  std::uint32_t last_local_faults;
  std::uint32_t last_remote_faults;
  KAVRA_TX_RING tx_ring;
  KAVRA_RX_RING rx_ring;
  // Running 64-bit totals, one per statistics register. The device clears a statistics register
  // when it is read, so whoever reads one has to add the value to both blocks, or the count is
  // lost to the other.
  std::uint64_t stats_a[PRASK_STAT_REGISTERS];
  std::uint64_t stats_b[PRASK_STAT_COUNTERS];
};

// Register offset of statistics register i (0-59), in register order.
std::uint32_t prask_stat_register(std::uint32_t i);
// Block-B counter of statistics register i; whether it is the high half of a pair.
std::uint32_t prask_stat_counter(std::uint32_t i, bool* high_half);

std::uint32_t prask_read_reg(PRASK_HW* hw, std::uint32_t offset);
void prask_write_reg(PRASK_HW* hw, std::uint32_t offset, std::uint32_t value);

BOOLEAN prask_init_hw(PRASK_HW* hw);
std::uint32_t prask_adapter_stop(PRASK_HW* hw);
void prask_global_reset(PRASK_HW* hw);
void prask_check_for_link(PRASK_HW* hw);
BOOLEAN prask_force_link_reset(PRASK_HW* hw);
BOOLEAN prask_check_for_bad_link(PRASK_HW* hw);
BOOLEAN prask_set_loopback_mode(PRASK_HW* hw, std::uint32_t mode);
BOOLEAN prask_set_mac_loopback(PRASK_HW* hw);
BOOLEAN prask_setup_fc(PRASK_HW* hw);
void prask_init_rx_addrs(PRASK_HW* hw);
// Address bytes 0 to 3 go into the low register with byte 0 lowest, and bytes 4 and 5 into the low
// half of the high register, where PRASK_RAH_VALID marks the entry as in use.
void prask_rar_set(PRASK_HW* hw, const std::uint8_t* address, std::uint32_t index);
BOOLEAN prask_mac_addr_valid(PRASK_HW* hw, const std::uint8_t* address);
// Entries are 6 + padding bytes apart, so a wrong padding shifts each address after the first. The
// list replaces the earlier filter: old hash table bits are cleared, the first entries take
// exact-match registers and the remainder are hashed.
void prask_mc_addr_list_update(PRASK_HW* hw, const std::uint8_t* list, std::uint32_t count,
                               std::uint32_t padding);
std::uint32_t prask_hash_mc_addr(PRASK_HW* hw, const std::uint8_t* address);
// Adds one bit and leaves the others, so hashes set in turn accumulate; 0x013 then 0x014 leaves
// bits 19 and 20 of word 0 set.
void prask_set_multicast_table_bit(PRASK_HW* hw, std::uint32_t hash);
void prask_set_vlan_filter_word(PRASK_HW* hw, std::uint32_t index, std::uint32_t value);
void prask_clear_vlan_filter_table(PRASK_HW* hw);
void prask_clear_hw_cntrs(PRASK_HW* hw);
void prask_led_set_on(PRASK_HW* hw);
void prask_led_set_off(PRASK_HW* hw);
std::uint16_t prask_mdio_read(PRASK_HW* hw, std::uint32_t reg, std::uint32_t phy_address,
                              std::uint32_t device);
void prask_mdio_write(PRASK_HW* hw, std::uint32_t reg, std::uint32_t phy_address,
                      std::uint32_t device, std::uint16_t value);
std::uint32_t prask_identify_phy(PRASK_HW* hw);
std::uint32_t prask_identify_xpak_vendor(PRASK_HW* hw);
void prask_read_bus_info(PRASK_HW* hw);

// EEPROM.
BOOLEAN prask_get_eeprom_data(PRASK_HW* hw);
std::uint16_t prask_eeprom_read_word(PRASK_HW* hw, std::uint32_t word);
// True when the part became ready after the write.
BOOLEAN prask_eeprom_write_word(PRASK_HW* hw, std::uint32_t word, std::uint16_t value);
// True when every write became ready.
BOOLEAN prask_eeprom_update_checksum(PRASK_HW* hw);
BOOLEAN prask_eeprom_checksum_is_valid(PRASK_HW* hw);
BOOLEAN prask_ensure_eeprom_shadow(PRASK_HW* hw);
void prask_get_ee_mac_addr(PRASK_HW* hw, std::uint8_t* mac);
// An index past the last word returns 0, which a caller can't tell from a stored zero.
std::uint16_t prask_get_ee_word(PRASK_HW* hw, std::uint32_t index);
// Word 9 forms the upper half and word 8 the lower: 0x1234 in word 8 and 0x5678 in word 9 give
// 0x56781234.
std::uint32_t prask_get_ee_words_8_9(PRASK_HW* hw);
std::uint16_t prask_get_ee_device_id(PRASK_HW* hw);
std::uint16_t prask_get_ee_word_15(PRASK_HW* hw);
std::uint8_t prask_get_ee_word_34_low(PRASK_HW* hw);
std::uint8_t prask_get_ee_word_34_high(PRASK_HW* hw);
