/*
 * Gathers the smaller services around the hardware record: admin commands, PHY speed mapping, port
 * lookup, statistics, NVM port fields and an intrusive list. An admin command is built in a
 * descriptor whose parameters start at byte 16, then sent with norl_aq_send_cmd; results come back
 * in the same descriptor or in the caller's buffer. The RSS functions that take a VSI handle check
 * it and translate it to the hardware number before calling the shared command builder. Running
 * totals live with the caller, who passes the previous reading and the counter on each call. The
 * NVM readers hold the NVM from acquire to release, also when a read fails.
 */
#include "sdk/oxa/adapters/module7/norl_common_misc.h"

#include "sdk/oxa/adapters/module7/norl_common.h"
#include "sdk/oxa/adapters/module7/norl_controlq.h"
#include "sdk/oxa/adapters/module7/norl_nvm.h"
#include "sdk/oxa/adapters/module7/norl_osdep.h"
#include "sdk/oxa/adapters/module7/norl_switch.h"
#include "sdk/oxa/src/devicegen_i.h"

namespace {

constexpr std::uint16_t kOpDriverVersion = 0x0002;
constexpr std::uint16_t kOp02A4 = 0x02A4;
constexpr std::uint16_t kOpAlternateCloseConfig = 0x0904;
constexpr std::uint16_t kOp0906 = 0x0906;
constexpr std::uint16_t kOpSetRssKey = 0x0B02;
constexpr std::uint16_t kOpSetRssLut = 0x0B03;
constexpr std::uint16_t kOpGetRssKey = 0x0B04;
constexpr std::uint16_t kOpGetRssLut = 0x0B05;
constexpr std::uint16_t kOpLanTxq0C32 = 0x0C32;
// Compared with the admin queue's last status in the 0x0C32 command, where it means that the mask
// in the reply is to be handed back.
constexpr std::uint32_t kTryAgain = 8;
// Covers bits 0 to 20 of ena_lports, including bit 20, which norl_init_hw sets.
constexpr std::uint32_t kPortBits = 21;
constexpr std::uint16_t kPortFieldModule = 0x129;

// The buffer flag alone is for commands whose buffer the firmware fills; the read flag is added
// when the firmware takes its data from the buffer.
void PutBuffer(NORL_AQ_DESC* desc, bool firmware_reads) {
  desc->flags |= NORL_AQ_FLAG_BUF;
  if (firmware_reads) desc->flags |= NORL_AQ_FLAG_RD;
}

// Speed of a single PHY type bit of the low word.
std::uint16_t LowBitSpeed(unsigned bit) {
  // The bounds are inclusive and tested in rising order, so each line covers what the ones above
  // left: bit 10 fails the test for 9 and gives 0x10. Bits 51 to 63 fall through to 0x400. Each
  // result is a single flag, so callers can test it against a mask of speeds.
  if (bit <= 1) return 0x2;
  if (bit <= 6) return 0x4;
  if (bit <= 9) return 0x8;
  if (bit <= 11) return 0x10;
  if (bit <= 18) return 0x20;
  if (bit <= 29) return 0x80;
  if (bit <= 35) return 0x100;
  if (bit <= 50) return 0x200;
  return 0x400;
}

// Subtracting 1 and masking removes the lowest set bit, so anything left means more than one: 0x30
// & 0x2F is 0x20 and is refused, while 0x20 gives bit 5. On refusal *bit is not written.
bool SingleBit(std::uint64_t word, unsigned* bit) {
  if (word == 0 || (word & (word - 1)) != 0) return false;
  unsigned b = 0;
  while (!(word & 1)) {
    word >>= 1;
    ++b;
  }
  *bit = b;
  return true;
}

// Must follow the same rule as alloc_port_info in norl_common_init.cpp, since it bounds the
// indexing of that array.
std::uint32_t PortRecords(const NORL_HW* hw) { return hw->switch_mode ? hw->num_ports : 1u; }

// The first port's four bits of a word (logical ports 0-7).
bool PortBits(NORL_HW* hw, std::uint32_t word, std::uint8_t* value) {
  // Without port records port 0 is assumed. For port 2 the word 0x4321 is shifted by 8 and gives
  // 3. From port 8 on the shift would reach the width of the word, so these ports are refused and
  // *value stays as it was.
  const std::uint8_t port = hw->port_info != nullptr ? hw->port_info->virt_port : 0;
  if (port >= 8) return false;
  *value = static_cast<std::uint8_t>((word >> (4 * port)) & 0xF);
  return true;
}

// The first reading (loaded false) only sets the baseline, so counts from before it are not added.
// A smaller value than last time is taken as one wrap: at 40 bits, going from 0xFFFFFFFFF0 to 0x10
// adds 0x20. More than one wrap between two readings can't be detected, so readings must come
// often enough.
void Accumulate(std::uint64_t value, std::uint64_t wrap, bool loaded, std::uint64_t* previous,
                std::uint64_t* counter) {
  if (loaded) *counter += value >= *previous ? value - *previous : value + wrap - *previous;
  *previous = value;
}

}  // namespace

NORL_STATUS norl_aq_send_driver_ver(NORL_HW* hw, const NORL_DRIVER_VERSION* version, NORL_CMD_DETAILS* cd) {
  if (version == nullptr) return NORL_ERR_PARAM;
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, kOpDriverVersion);
  PutBuffer(&desc, true);
  norl_desc_put8(&desc, 16, version->major);
  norl_desc_put8(&desc, 17, version->minor);
  norl_desc_put8(&desc, 18, version->build);
  norl_desc_put8(&desc, 19, version->subbuild);
  // Counts up to a zero byte, a byte of 0x80 or above, or the size of the field, whichever comes
  // first. The text goes out without a terminator, so its length is what marks its end.
  std::uint16_t length = 0;
  while (length < NORL_DRIVER_VERSION_TEXT && version->text[length] != 0 && version->text[length] < 0x80) ++length;
  std::uint8_t text[NORL_DRIVER_VERSION_TEXT];
  for (std::uint16_t i = 0; i < length; ++i) text[i] = version->text[i];
  return norl_aq_send_cmd(hw, &desc, text, length, cd);
}

NORL_STATUS norl_aq_cmd_02a4(NORL_HW* hw) {
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, kOp02A4);
  return norl_aq_send_cmd(hw, &desc, nullptr, 0, nullptr);
}

// The reply overwrites the byte that carried the value, and its bit 1 becomes *reset: 0x2 gives 1,
// 0x1 gives 0. On failure *reset is left alone.
NORL_STATUS norl_aq_alternate_close_config(NORL_HW* hw, std::uint8_t value, std::uint8_t* reset) {
  if (reset == nullptr) return NORL_ERR_PARAM;
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, kOpAlternateCloseConfig);
  norl_desc_put8(&desc, 16, value);
  const NORL_STATUS status = norl_aq_send_cmd(hw, &desc, nullptr, 0, nullptr);
  if (status == NORL_SUCCESS) *reset = (norl_desc_get8(&desc, 16) & 0x2) ? 1 : 0;
  return status;
}

NORL_STATUS norl_aq_alternate_cmd_0906(NORL_HW* hw) {
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, kOp0906);
  return norl_aq_send_cmd(hw, &desc, nullptr, 0, nullptr);
}

// Serves both directions, so key must have room for NORL_RSS_KEY_SIZE bytes even when reading. The
// VSI number goes out low byte first with bit 15 set: VSI 5 becomes 0x8005, sent as 0x05 and 0x80.
NORL_STATUS norl_aq_rss_key_cmd(NORL_HW* hw, std::uint16_t vsi_num, std::uint8_t* key, bool set) {
  if (key == nullptr) return NORL_ERR_PARAM;
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, set ? kOpSetRssKey : kOpGetRssKey);
  PutBuffer(&desc, set);
  const std::uint16_t id = static_cast<std::uint16_t>((vsi_num & 0x3FF) | 0x8000);
  norl_desc_put8(&desc, 16, static_cast<std::uint8_t>(id));
  norl_desc_put8(&desc, 17, static_cast<std::uint8_t>(id >> 8));
  return norl_aq_send_cmd(hw, &desc, key, NORL_RSS_KEY_SIZE, nullptr);
}

// The flags hold the table type in bits 0-1, a size code in bits 2-3 and, for type 2 only, the
// table index in bits 4-7. Setting table 3 of type 2 with 512 bytes gives 0x2 | 0x30 | 0x4 = 0x36.
// The size is checked and coded only when setting type 1 or 2; otherwise it serves just as the
// buffer length.
NORL_STATUS norl_aq_rss_lut_cmd(NORL_HW* hw, std::uint16_t vsi_num, std::uint8_t table_type, std::uint8_t* buffer,
                                std::uint16_t size, std::uint8_t table_index, bool set) {
  if (buffer == nullptr || table_type > 2) return NORL_ERR_PARAM;
  std::uint16_t flags = table_type;
  if (table_type == 2) flags = static_cast<std::uint16_t>(flags | ((table_index & 0xF) << 4));
  if (set && table_type != 0) {
    // 128 is the size with code 0. The empty branch is needed to keep it from being refused as
    // unknown.
    if (size == 128) {
    } else if (size == 512) {
      flags |= 0x4;
    } else if (size == 2048 && table_type == 1) {
      flags |= 0x8;
    } else {
      return NORL_ERR_PARAM;
    }
  }
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, set ? kOpSetRssLut : kOpGetRssLut);
  PutBuffer(&desc, set);
  const std::uint16_t id = static_cast<std::uint16_t>((vsi_num & 0x1FF) | 0x8000);
  norl_desc_put8(&desc, 16, static_cast<std::uint8_t>(id));
  norl_desc_put8(&desc, 17, static_cast<std::uint8_t>(id >> 8));
  norl_desc_put8(&desc, 18, static_cast<std::uint8_t>(flags));
  norl_desc_put8(&desc, 19, static_cast<std::uint8_t>(flags >> 8));
  return norl_aq_send_cmd(hw, &desc, buffer, size, nullptr);
}

// The handle is checked before it is translated, as in the three functions below, so
// norl_hw_vsi_num is called only for a valid one.
NORL_STATUS norl_aq_get_rss_key(NORL_HW* hw, std::uint16_t vsi_handle, std::uint8_t* key) {
  if (key == nullptr || !norl_vsi_handle_valid(hw, vsi_handle)) return NORL_ERR_PARAM;
  return norl_aq_rss_key_cmd(hw, norl_hw_vsi_num(hw, vsi_handle), key, false);
}

NORL_STATUS norl_aq_set_rss_key(NORL_HW* hw, std::uint16_t vsi_handle, std::uint8_t* key) {
  if (key == nullptr || !norl_vsi_handle_valid(hw, vsi_handle)) return NORL_ERR_PARAM;
  return norl_aq_rss_key_cmd(hw, norl_hw_vsi_num(hw, vsi_handle), key, true);
}

// Both table functions that take a handle pass table index 0; another table of type 2 can be
// reached only through norl_aq_rss_lut_cmd.
NORL_STATUS norl_aq_get_rss_lut(NORL_HW* hw, std::uint16_t vsi_handle, std::uint8_t table_type, std::uint8_t* buffer,
                                std::uint16_t size) {
  if (buffer == nullptr || !norl_vsi_handle_valid(hw, vsi_handle)) return NORL_ERR_PARAM;
  return norl_aq_rss_lut_cmd(hw, norl_hw_vsi_num(hw, vsi_handle), table_type, buffer, size, 0, false);
}

NORL_STATUS norl_aq_set_rss_lut(NORL_HW* hw, std::uint16_t vsi_handle, std::uint8_t table_type, std::uint8_t* buffer,
                                std::uint16_t size) {
  if (buffer == nullptr || !norl_vsi_handle_valid(hw, vsi_handle)) return NORL_ERR_PARAM;
  return norl_aq_rss_lut_cmd(hw, norl_hw_vsi_num(hw, vsi_handle), table_type, buffer, size, 0, true);
}

// At least one of option0 and option1 must be set, and option1 without option3 also needs a mask
// to write to. The value is sent in bits 2-7 of its byte, so the largest one allowed, 50, becomes
// 200 and still fits.
NORL_STATUS norl_aq_lan_txq_cmd_0c32(NORL_HW* hw, std::uint8_t count, bool option0, bool option1, bool option2,
                                     bool option3, std::uint8_t value, std::uint32_t* mask, void* buffer,
                                     std::uint16_t buffer_size, std::uint8_t* count_out, NORL_CMD_DETAILS* cd) {
  if (value > 50) return NORL_ERR_PARAM;
  if (option1 && !option3 && mask == nullptr) return NORL_ERR_PARAM;
  if (!option0 && !option1) return NORL_ERR_PARAM;
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, kOpLanTxq0C32);
  PutBuffer(&desc, true);
  norl_desc_put8(&desc, 16, static_cast<std::uint8_t>((option0 ? 1 : 0) | (option1 ? 2 : 0) | (option2 ? 4 : 0) |
                                                      (option3 ? 8 : 0)));
  norl_desc_put8(&desc, 17, count);
  norl_desc_put8(&desc, 19, static_cast<std::uint8_t>(value << 2));
  const NORL_STATUS status = norl_aq_send_cmd(hw, &desc, buffer, buffer_size, cd);
  if (status == NORL_SUCCESS && count_out != nullptr) *count_out = norl_desc_get8(&desc, 17);
  // Tested apart from the returned status: the mask is filled in when the firmware asks for
  // another try, while *count_out is written only on success.
  if (hw->adminq.sq_last_status == kTryAgain && option1 && !option3 && mask != nullptr) {
    *mask = norl_desc_get32(&desc, 20);
  }
  return status;
}

// Exactly one of the two words must name a speed. Low word 0x20 with a zero high word is bit 5 and
// gives 0x4; two bits in one word, or a speed from both words, give NORL_LINK_SPEED_UNKNOWN.
std::uint16_t norl_speed_of_phy_type(std::uint64_t phy_type_low, std::uint64_t phy_type_high) {
  unsigned bit = 0;
  const std::uint16_t low = SingleBit(phy_type_low, &bit) ? LowBitSpeed(bit) : 0;
  const std::uint16_t high = SingleBit(phy_type_high, &bit) && bit <= 4 ? 0x400 : 0;
  if ((low != 0) == (high != 0)) return NORL_LINK_SPEED_UNKNOWN;
  return low != 0 ? low : high;
}

// Tries each bit by itself through norl_speed_of_phy_type and adds the matching ones to what the
// words already hold, so a caller who wants only these must zero them first. Speeds 0x8 match low
// bits 7 to 9 and add 0x380.
void norl_phy_types_for_speeds(std::uint64_t* phy_type_low, std::uint64_t* phy_type_high, std::uint16_t speeds) {
  if (phy_type_low == nullptr || phy_type_high == nullptr) return;
  for (unsigned i = 0; i < 64; ++i) {
    if (norl_speed_of_phy_type(1ull << i, 0) & speeds) *phy_type_low |= 1ull << i;
  }
  for (unsigned j = 0; j < 20; ++j) {
    if (norl_speed_of_phy_type(0, 1ull << j) & speeds) *phy_type_high |= 1ull << j;
  }
}

NORL_PORT_INFO* norl_find_port_info(NORL_HW* hw, std::uint8_t logical_port) {
  if (hw == nullptr || hw->port_info == nullptr) return nullptr;
  for (std::uint32_t i = 0; i < kPortBits; ++i) {
    // A bit in ena_lports does not prove that a record exists: bit 20 is set whatever the port
    // count, and outside switch mode there is only record 0. The second test keeps the index
    // inside the array.
    if (!(hw->ena_lports & (1u << i)) || i >= PortRecords(hw)) continue;
    if (hw->port_info[i].virt_port == logical_port) return &hw->port_info[i];
  }
  norl_debug(hw, 0x4002, "Port Info not found for port_num=%d\n", logical_port);
  return nullptr;
}

// Finds the position of the enabled bit number n, counting from 0: with ena_lports 0x10000B, n = 2
// gives 3 and n = 3 gives 20. The result is -1 if n is not below num_ports or too few bits are
// set.
std::int32_t norl_port_index_of(NORL_HW* hw, std::uint32_t n) {
  if (hw == nullptr || n >= hw->num_ports) return -1;
  std::uint32_t seen = 0;
  for (std::uint32_t i = 0; i < kPortBits; ++i) {
    if (!(hw->ena_lports & (1u << i))) continue;
    if (seen++ == n) return static_cast<std::int32_t>(i);
  }
  return -1;
}

void norl_accumulate_stat40(NORL_HW* hw, std::uint32_t reg, bool loaded, std::uint64_t* previous,
                            std::uint64_t* counter) {
  if (previous == nullptr || counter == nullptr) return;
  // Bits above the 40 counted ones are dropped, because the wrap arithmetic needs both readings to
  // be below 2^40.
  const std::uint64_t value = OxaReadMacRegister64Value(hw->back, reg) & ((1ull << 40) - 1);
  Accumulate(value, 1ull << 40, loaded, previous, counter);
}

void norl_accumulate_stat32(NORL_HW* hw, std::uint32_t reg, bool loaded, std::uint64_t* previous,
                            std::uint64_t* counter) {
  if (previous == nullptr || counter == nullptr) return;
  const std::uint64_t value = OxaReadMacRegister32Value(hw->back, reg);
  Accumulate(value, 1ull << 32, loaded, previous, counter);
}

// Unlike the statistics above, this register is cleared after each reading, so its value is
// already the increase and no previous reading is kept. With accumulate false the counts are
// discarded, which gives later calls a fresh start.
void norl_update_vsi_counter_pair(NORL_HW* hw, std::uint16_t vsi_handle, bool accumulate, NORL_VSI_STATS* stats) {
  if (!norl_vsi_handle_valid(hw, vsi_handle)) return;
  const std::uint32_t reg = NORL_VSI_COUNTER_REG + 4u * norl_hw_vsi_num(hw, vsi_handle);
  if (accumulate) {
    // Counts asked for with no record to take them stay in the register:
    // clearing it would lose them.
    if (stats == nullptr) return;
    const std::uint32_t value = OxaReadMacRegister32Value(hw->back, reg);
    (void)OxaWriteMacRegister32(hw->back, reg, 0);
    // One register holds two 16-bit counts: 0x00030005 adds 5 to the low counter and 3 to the high
    // one.
    stats->counter[NORL_VSI_STAT_COUNT_LOW] += value & 0xFFFF;
    stats->counter[NORL_VSI_STAT_COUNT_HIGH] += value >> 16;
    return;
  }
  (void)OxaWriteMacRegister32(hw->back, reg, 0);
}

// Null outputs are skipped. A version word of 0x01020304 gives a = 1, b = 0x0203 and c = 4; an NVM
// word of 0x4A21 gives d = 4 and e = 0x21, with bits 8-11 returned in neither.
void norl_split_version_words(const NORL_HW* hw, std::uint8_t* a, std::uint16_t* b, std::uint8_t* c,
                              std::uint8_t* d, std::uint8_t* e) {
  const std::uint32_t version = hw->version_word;
  const std::uint16_t nvm = hw->nvm_version_word;
  if (a != nullptr) *a = static_cast<std::uint8_t>(version >> 24);
  if (b != nullptr) *b = static_cast<std::uint16_t>(version >> 8);
  if (c != nullptr) *c = static_cast<std::uint8_t>(version);
  if (d != nullptr) *d = static_cast<std::uint8_t>(nvm >> 12);
  if (e != nullptr) *e = static_cast<std::uint8_t>(nvm);
}

NORL_STATUS norl_read_port_nvm_field(NORL_HW* hw, std::uint8_t* value) {
  if (value == nullptr) return NORL_ERR_BAD_PTR;
  // Logical ports 8 and up have no field: refused before the NVM is taken.
  if (hw->port_info != nullptr && hw->port_info->virt_port >= 8) return NORL_ERR_PARAM;
  NORL_STATUS status = norl_acquire_nvm(hw, NORL_RES_READ);
  if (status != NORL_SUCCESS) return status;
  std::uint8_t bytes[4] = {};
  status = norl_aq_read_nvm(hw, kPortFieldModule, 2, 4, bytes, false, true, nullptr);
  if (status == NORL_SUCCESS) {
    // Joined low byte first by shifts, so the result does not depend on the byte order of the
    // host.
    const std::uint32_t word = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
                               (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
    (void)PortBits(hw, word, value);
  }
  norl_release_nvm(hw);
  return status;
}

// Follows two pointers to reach the word with the port bits: the one at byte 0x90 leads to an
// area, and the one at 0x46 in that area leads to the word. Each read happens only if the one
// before succeeded, and *value is written only at the end.
NORL_STATUS norl_read_port_sr_field(NORL_HW* hw, std::uint8_t* value) {
  if (value == nullptr) return NORL_ERR_BAD_PTR;
  if (hw->port_info != nullptr && hw->port_info->virt_port >= 8) return NORL_ERR_PARAM;
  NORL_STATUS status = norl_acquire_nvm(hw, NORL_RES_READ);
  if (status != NORL_SUCCESS) return status;
  std::uint8_t bytes[4] = {};
  status = norl_aq_read_nvm(hw, 0, 0x90, 2, bytes, false, true, nullptr);
  std::uint32_t word = 0;
  if (status == NORL_SUCCESS) {
    // Bit 15 selects the unit of the pointer: 0x8003 means 3 units of 4096 bytes, or 0x3000, while
    // 0x0300 counts 2-byte words and gives 0x600.
    const std::uint32_t p = static_cast<std::uint32_t>(bytes[0] | (bytes[1] << 8));
    // Offsets in 32 bits; an area past the 24-bit offset of the read command is refused.
    const std::uint32_t area = (p & 0x8000) ? (p & 0x7FFF) * 4096u : (p & 0x7FFF) * 2u;
    if (area + 0x46 + 2 > 0x1000000) {
      status = NORL_ERR_PARAM;
    } else {
      status = norl_aq_read_nvm(hw, 0, area + 0x46, 2, bytes, false, true, nullptr);
    }
  }
  if (status == NORL_SUCCESS) {
    const std::uint32_t q = static_cast<std::uint32_t>(bytes[0] | (bytes[1] << 8));
    // This pointer counts 2-byte words, and the field starts one word after its target: 0x100
    // gives byte 0x202. Even 0xFFFF gives only 0x20000, so no range check is needed here.
    status = norl_aq_read_nvm(hw, 0, 2 * q + 2, 4, bytes, false, true, nullptr);
  }
  if (status == NORL_SUCCESS) {
    word = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
    (void)PortBits(hw, word, value);
  }
  norl_release_nvm(hw);
  return status;
}

void norl_init_shlist_head(NORL_SHLIST_HEAD* head) { head->first = nullptr; }

int norl_shlist_empty(const NORL_SHLIST_HEAD* head) { return head->first == nullptr ? 1 : 0; }

// back holds the address of the pointer that leads to the node, either the head's first or the
// next of its predecessor. The old first node therefore has to be pointed at the new node's next.
void norl_shlist_add_head(NORL_SHLIST_NODE* node, NORL_SHLIST_HEAD* head) {
  node->next = head->first;
  if (node->next != nullptr) node->next->back = &node->next;
  head->first = node;
  node->back = &head->first;
}

// Thanks to back this needs neither the head nor a walk, and removing the first node updates the
// head by itself. The node must be on a list; its own links are left unchanged, so it must not be
// deleted again before it is added anew.
void norl_shlist_del(NORL_SHLIST_NODE* node) {
  *node->back = node->next;
  if (node->next != nullptr) node->next->back = node->back;
}

// Reports 1 without touching the hardware, and still succeeds when no output is given.
NORL_STATUS norl_stub_report_one(NORL_HW*, std::uint16_t* out) {
  if (out != nullptr) *out = 1;
  return NORL_SUCCESS;
}

NORL_STATUS norl_stub_ignore_value(NORL_HW*, std::uint16_t) { return NORL_SUCCESS; }
