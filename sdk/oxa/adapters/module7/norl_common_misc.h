// Further firmware commands and small utilities of the 100G hardware code:
// the driver version, a VSI's RSS key and lookup table, the alternate RAM
// configuration close, a LAN transmit queue command; PHY types and link
// speeds; port record lookups; wrapping statistics counters; per-port NVM
// fields; a single-headed list.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module7/norl_type.h"

// Only pointers to this record pass through the declarations here, so the forward declaration is
// enough; code that reads its fields needs the full definition.
struct NORL_PORT_INFO;

inline constexpr std::uint16_t NORL_LINK_SPEED_UNKNOWN = 0x8000;
inline constexpr std::uint32_t NORL_RSS_KEY_SIZE = 52;
inline constexpr std::uint32_t NORL_DRIVER_VERSION_TEXT = 32;

// Every member is a byte or an array of bytes, so the record has no padding: 4 + 32 = 36 bytes,
// the same in either byte order.
struct NORL_DRIVER_VERSION {
  std::uint8_t major;
  std::uint8_t minor;
  std::uint8_t build;
  std::uint8_t subbuild;
  std::uint8_t text[NORL_DRIVER_VERSION_TEXT];
};

[[nodiscard]] NORL_STATUS norl_aq_send_driver_ver(NORL_HW* hw, const NORL_DRIVER_VERSION* version,
                                                  NORL_CMD_DETAILS* cd);
[[nodiscard]] NORL_STATUS norl_aq_cmd_02a4(NORL_HW* hw);
[[nodiscard]] NORL_STATUS norl_aq_alternate_close_config(NORL_HW* hw, std::uint8_t value, std::uint8_t* reset);
[[nodiscard]] NORL_STATUS norl_aq_alternate_cmd_0906(NORL_HW* hw);
// One function serves both directions, with set choosing between them, which is why key is not
// const even when it is only a source. No length travels with the pointer, so the callee cannot
// tell how much room the caller provided.
[[nodiscard]] NORL_STATUS norl_aq_rss_key_cmd(NORL_HW* hw, std::uint16_t vsi_num, std::uint8_t* key, bool set);
// Unlike the key command this one carries the buffer's size. The two wrappers below have no
// table_index parameter, so a caller that must choose an index has to call this function.
[[nodiscard]] NORL_STATUS norl_aq_rss_lut_cmd(NORL_HW* hw, std::uint16_t vsi_num, std::uint8_t table_type,
                                              std::uint8_t* buffer, std::uint16_t size, std::uint8_t table_index,
                                              bool set);
[[nodiscard]] NORL_STATUS norl_aq_get_rss_key(NORL_HW* hw, std::uint16_t vsi_handle, std::uint8_t* key);
[[nodiscard]] NORL_STATUS norl_aq_set_rss_key(NORL_HW* hw, std::uint16_t vsi_handle, std::uint8_t* key);
[[nodiscard]] NORL_STATUS norl_aq_get_rss_lut(NORL_HW* hw, std::uint16_t vsi_handle, std::uint8_t table_type,
                                              std::uint8_t* buffer, std::uint16_t size);
[[nodiscard]] NORL_STATUS norl_aq_set_rss_lut(NORL_HW* hw, std::uint16_t vsi_handle, std::uint8_t table_type,
                                              std::uint8_t* buffer, std::uint16_t size);
[[nodiscard]] NORL_STATUS norl_aq_lan_txq_cmd_0c32(NORL_HW* hw, std::uint8_t count, bool option0, bool option1,
                                                   bool option2, bool option3, std::uint8_t value,
                                                   std::uint32_t* mask, void* buffer, std::uint16_t buffer_size,
                                                   std::uint8_t* count_out, NORL_CMD_DETAILS* cd);

std::uint16_t norl_speed_of_phy_type(std::uint64_t phy_type_low, std::uint64_t phy_type_high);
void norl_phy_types_for_speeds(std::uint64_t* phy_type_low, std::uint64_t* phy_type_high, std::uint16_t speeds);

NORL_PORT_INFO* norl_find_port_info(NORL_HW* hw, std::uint8_t logical_port);
std::int32_t norl_port_index_of(NORL_HW* hw, std::uint32_t n);

void norl_accumulate_stat40(NORL_HW* hw, std::uint32_t reg, bool loaded, std::uint64_t* previous,
                            std::uint64_t* counter);
void norl_accumulate_stat32(NORL_HW* hw, std::uint32_t reg, bool loaded, std::uint64_t* previous,
                            std::uint64_t* counter);

// A VSI's statistics as the caller keeps them: 64-bit counters in record
// order; the VSI counter register pair feeds counters 12 and 13.
inline constexpr std::uint32_t NORL_VSI_STAT_COUNTERS = 14;
inline constexpr std::uint32_t NORL_VSI_STAT_COUNT_LOW = 12;
// Also the last valid index, since the 14 counters run from 0 to 13; a smaller
// NORL_VSI_STAT_COUNTERS would put this one outside the array.
inline constexpr std::uint32_t NORL_VSI_STAT_COUNT_HIGH = 13;
struct NORL_VSI_STATS {
  std::uint64_t counter[NORL_VSI_STAT_COUNTERS];
};
// For example, firmware VSI number 3 has its register at 0x295804 + 12 = 0x295810.
inline constexpr std::uint32_t NORL_VSI_COUNTER_REG = 0x295804;  // + 4 x firmware VSI number

// The caller passes a VSI handle, whereas the register is indexed by the firmware's VSI number, so
// the two must not be mixed up.
void norl_update_vsi_counter_pair(NORL_HW* hw, std::uint16_t vsi_handle, bool accumulate, NORL_VSI_STATS* stats);

void norl_split_version_words(const NORL_HW* hw, std::uint8_t* a, std::uint16_t* b, std::uint8_t* c,
                              std::uint8_t* d, std::uint8_t* e);

[[nodiscard]] NORL_STATUS norl_read_port_nvm_field(NORL_HW* hw, std::uint8_t* value);
[[nodiscard]] NORL_STATUS norl_read_port_sr_field(NORL_HW* hw, std::uint8_t* value);

// The link is meant to sit inside the caller's own record. Neighbours hold addresses of its
// members, so a linked node must not be moved or copied to another place.
struct NORL_SHLIST_NODE {
  NORL_SHLIST_NODE* next;
  NORL_SHLIST_NODE** back;  // the link that points at this node
};
// The first node's back points at first, so the head must also stay where it is while the list
// holds nodes.
struct NORL_SHLIST_HEAD {
  NORL_SHLIST_NODE* first;
};
void norl_init_shlist_head(NORL_SHLIST_HEAD* head);
int norl_shlist_empty(const NORL_SHLIST_HEAD* head);
void norl_shlist_add_head(NORL_SHLIST_NODE* node, NORL_SHLIST_HEAD* head);
// Needs no head and no walk through the list, because back already addresses the link to change,
// be it the head's first or another node's next.
void norl_shlist_del(NORL_SHLIST_NODE* node);

// The two stubs carry no [[nodiscard]], unlike the other functions here that return a status, so
// callers may drop their result.
NORL_STATUS norl_stub_report_one(NORL_HW* hw, std::uint16_t* out);
NORL_STATUS norl_stub_ignore_value(NORL_HW* hw, std::uint16_t value);
