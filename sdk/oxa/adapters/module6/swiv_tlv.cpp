// TLV message writers, readers, validation, dispatch and the self-test of the
// switch family.
#include "sdk/oxa/adapters/module6/swiv_tlv.h"

#include <cstring>

#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

// Builds, checks and dispatches mailbox messages laid out as arrays of 32-bit words. A sender
// starts with a header of length 0; each writer then appends where that length points and grows
// it, so the header itself is the write cursor. On receipt the dispatcher picks a handler by
// message id, has the payload sorted into a table of attribute pointers indexed by attribute id,
// and hands that table over. The pointers lead into the message buffer, which must therefore
// outlive them. The self-test writes known values with these writers and checks them with these
// readers.
constexpr std::uint32_t SWIV_TLV_DEBUG_ENTRY = 0x00010000;
constexpr std::uint32_t SWIV_TLV_DEBUG_MSG = 0x00000040;

void SwivTlvEnter(const char* name) { OxaDebugPrint(SWIV_TLV_DEBUG_ENTRY, "Entering %s\n", name); }

// The word after msg's payload, where writers append.
std::uint32_t* SwivTlvAppend(std::uint32_t* msg) { return msg + swiv_tlv_words(*msg); }
// bytes covers the attribute's header word as well as its padded payload. The length occupies the
// top 12 bits, so a message or a nest can describe at most 4095 payload bytes; callers must stay
// below that, because a larger sum carries out of the word.
void SwivTlvGrow(std::uint32_t* msg, std::uint32_t bytes) { *msg += bytes << SWIV_TLV_LEN_SHIFT; }

// Values the self-test generator writes and its checker expects.
constexpr char kSwivTestString[] = "swiv";
constexpr std::uint8_t kSwivTestMac[6] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
constexpr std::uint16_t kSwivTestVlan = 4077;
constexpr std::uint8_t kSwivTestU8 = 0x87;
constexpr std::uint16_t kSwivTestU16 = 0x8765;
constexpr std::uint32_t kSwivTestU32 = 0x87654321u;
constexpr std::uint64_t kSwivTestU64 = 0xFEDCBA9876543210ull;
constexpr std::int8_t kSwivTestS8 = -18;
constexpr std::int16_t kSwivTestS16 = -4660;
constexpr std::int32_t kSwivTestS32 = static_cast<std::int32_t>(0xFEDCA988u);
constexpr std::int64_t kSwivTestS64 = static_cast<std::int64_t>(0xEDCBA98765432110ull);
constexpr std::uint32_t kSwivTestRecord[2] = {0x12345678u, 0x9ABCDEF0u};

// Unsigned and signed attributes of the self-test: id, size, value.
struct SwivTestValue {
  std::uint16_t id;
  std::uint32_t size;
  // Held as the unsigned pattern of the attribute's own width, not sign-extended: -18 in one byte
  // is stored here as 0xEE.
  std::uint64_t value;
};
constexpr SwivTestValue kSwivTestValues[] = {
    {SWIV_TEST_ATTR_U8, 1, kSwivTestU8},
    {SWIV_TEST_ATTR_U16, 2, kSwivTestU16},
    {SWIV_TEST_ATTR_U32, 4, kSwivTestU32},
    {SWIV_TEST_ATTR_U64, 8, kSwivTestU64},
    {SWIV_TEST_ATTR_S8, 1, static_cast<std::uint8_t>(kSwivTestS8)},
    {SWIV_TEST_ATTR_S16, 2, static_cast<std::uint16_t>(kSwivTestS16)},
    {SWIV_TEST_ATTR_S32, 4, static_cast<std::uint32_t>(kSwivTestS32)},
    {SWIV_TEST_ATTR_S64, 8, static_cast<std::uint64_t>(kSwivTestS64)},
};

// Checks the self-test attributes 1-11 present in one result table.
std::int32_t SwivTestCheckTable(std::uint32_t** results) {
  // Attributes missing from the table are skipped, so an empty table passes with 0. Each block
  // below fetches one value, returns the reader's own error if that fails, and reports
  // SWIV_BAD_VALUE only for a value that was read but differs.
  if (const std::uint32_t* attr = results[SWIV_TEST_ATTR_STRING]) {
    char text[SWIV_TEST_STRING_MAX] = {};
    const std::int32_t status = swiv_tlv_attr_get_null_string(attr, text);
    if (status != 0) return status;
    // sizeof takes in the terminator, so five bytes are compared and a longer string that merely
    // begins with the expected text is rejected.
    if (std::memcmp(text, kSwivTestString, sizeof kSwivTestString) != 0) return SWIV_BAD_VALUE;
  }
  if (const std::uint32_t* attr = results[SWIV_TEST_ATTR_MAC_ADDR]) {
    std::uint8_t mac[6] = {};
    std::uint16_t vlan = 0;
    const std::int32_t status = swiv_tlv_attr_get_mac_vlan(attr, mac, &vlan);
    if (status != 0) return status;
    if (std::memcmp(mac, kSwivTestMac, sizeof mac) != 0 || vlan != kSwivTestVlan) return SWIV_BAD_VALUE;
  }
  for (const SwivTestValue& expected : kSwivTestValues) {
    const std::uint32_t* attr = results[expected.id];
    if (attr == nullptr) continue;
    std::uint64_t value = 0;  // little-endian host: the low bytes take the value
    const std::int32_t status = swiv_tlv_attr_get_value(attr, &value, expected.size);
    if (status != 0) return status;
    // Bytes above the attribute's size keep the 0 they were initialised with, which is why signed
    // values match the unsigned patterns in the table: -4660 arrives as 0xEDCC.
    if (value != expected.value) return SWIV_BAD_VALUE;
  }
  if (const std::uint32_t* attr = results[SWIV_TEST_ATTR_LE_STRUCT]) {
    std::uint32_t record[2] = {};
    const std::int32_t status = swiv_tlv_attr_get_le_struct(attr, record, sizeof record);
    if (status != 0) return status;
    if (std::memcmp(record, kSwivTestRecord, sizeof record) != 0) return SWIV_BAD_VALUE;
  }
  return 0;
}

}  // namespace

// Rules stand in ascending id order because validation walks them until the id is no longer below
// the one sought. The third field is an upper limit for a string and an exact size for integers
// and records; for the address, bool and nested kinds validation does not read it.
const swiv_tlv_attr_rule swiv_tlv_rules_test[] = {
    {SWIV_TEST_ATTR_STRING, SWIV_TLV_NULL_STRING, SWIV_TEST_STRING_MAX},
    {SWIV_TEST_ATTR_MAC_ADDR, SWIV_TLV_MAC_ADDR, 6},
    {SWIV_TEST_ATTR_U8, SWIV_TLV_UNSIGNED, 1},
    {SWIV_TEST_ATTR_U16, SWIV_TLV_UNSIGNED, 2},
    {SWIV_TEST_ATTR_U32, SWIV_TLV_UNSIGNED, 4},
    {SWIV_TEST_ATTR_U64, SWIV_TLV_UNSIGNED, 8},
    {SWIV_TEST_ATTR_S8, SWIV_TLV_SIGNED, 1},
    {SWIV_TEST_ATTR_S16, SWIV_TLV_SIGNED, 2},
    {SWIV_TEST_ATTR_S32, SWIV_TLV_SIGNED, 4},
    {SWIV_TEST_ATTR_S64, SWIV_TLV_SIGNED, 8},
    {SWIV_TEST_ATTR_LE_STRUCT, SWIV_TLV_LE_STRUCT, 8},
    {SWIV_TEST_ATTR_NESTED, SWIV_TLV_NESTED, 0},
    {SWIV_TEST_ATTR_RESULT, SWIV_TLV_SIGNED, 4},
    {SWIV_TLV_RULES_END, 0, 0},
};

// A status record of any size other than SWIV_SM_STATUS_RECORD_SIZE makes the parse fail, so a
// handler using this table can read the full record once its pointer is not null.
const swiv_tlv_attr_rule swiv_tlv_rules_sm_status[] = {
    {SWIV_SM_ATTR_ERR, SWIV_TLV_LE_STRUCT, SWIV_SM_STATUS_RECORD_SIZE},
    {SWIV_TLV_RULES_END, 0, 0},
};

// Neither attribute is mandatory: a message with just one of them parses, and the other's table
// entry stays null.
const swiv_tlv_attr_rule swiv_tlv_rules_sm_lport_map[] = {
    {SWIV_SM_ATTR_ERR, SWIV_TLV_LE_STRUCT, SWIV_SM_STATUS_RECORD_SIZE},
    {SWIV_SM_ATTR_LPORT_MAP, SWIV_TLV_UNSIGNED, 4},
    {SWIV_TLV_RULES_END, 0, 0},
};

const swiv_tlv_attr_rule swiv_tlv_rules_sm_update_pvid[] = {
    {SWIV_SM_ATTR_UPDATE_PVID, SWIV_TLV_UNSIGNED, 4},
    {SWIV_TLV_RULES_END, 0, 0},
};

// Address attributes are accepted by their length of 6 alone. The VLAN carried in their padding is
// not examined here, so a handler must judge that value itself.
const swiv_tlv_attr_rule swiv_tlv_rules_mac_vlan[] = {
    {SWIV_MAC_VLAN_ATTR_VLAN, SWIV_TLV_UNSIGNED, 4},
    {SWIV_MAC_VLAN_ATTR_SET_MVM, SWIV_TLV_BOOL, 0},
    {SWIV_MAC_VLAN_ATTR_MAC, SWIV_TLV_MAC_ADDR, 6},
    {SWIV_MAC_VLAN_ATTR_DEFAULT_MAC, SWIV_TLV_MAC_ADDR, 6},
    {SWIV_MAC_VLAN_ATTR_MULTICAST, SWIV_TLV_MAC_ADDR, 6},
    {SWIV_TLV_RULES_END, 0, 0},
};

// The two bool attributes must have length 0, so their presence in the result table is the whole
// information; there is no payload to read.
const swiv_tlv_attr_rule swiv_tlv_rules_lport_state[] = {
    {SWIV_LPORT_STATE_ATTR_DISABLE, SWIV_TLV_BOOL, 0},
    {SWIV_LPORT_STATE_ATTR_XCAST_MODE, SWIV_TLV_UNSIGNED, 1},
    {SWIV_LPORT_STATE_ATTR_READY, SWIV_TLV_BOOL, 0},
    {SWIV_TLV_RULES_END, 0, 0},
};

// Must come before any writer: it sets the length to 0, so old buffer contents no longer count and
// the first attribute lands in word 1.
std::int32_t swiv_tlv_msg_init(std::uint32_t* msg, std::uint16_t id) {
  SwivTlvEnter("swiv_tlv_msg_init");
  if (msg == nullptr) return SWIV_BAD_PARAMETER;
  *msg = SWIV_TLV_FLAGS_MSG | id;
  return 0;
}

// Takes signed values too, as the caller's cast leaves them; just the low size bytes of value are
// sent.
std::int32_t swiv_tlv_attr_put_value(std::uint32_t* msg, std::uint16_t attr_id, std::uint64_t value,
                                     std::uint32_t size) {
  SwivTlvEnter("swiv_tlv_attr_put_value");
  // The size is checked before anything is written, so a refused call leaves the message
  // unchanged.
  if (msg == nullptr || (size != 1 && size != 2 && size != 4 && size != 8)) return SWIV_BAD_PARAMETER;
  std::uint32_t* attr = SwivTlvAppend(msg);
  // The header records the unpadded size, which the receiver compares with its rule, while the
  // message grows by whole words.
  attr[0] = size << SWIV_TLV_LEN_SHIFT | attr_id;
  if (size == 1) {
    attr[1] = static_cast<std::uint32_t>(value & 0xFFu);
  } else if (size == 2) {
    attr[1] = static_cast<std::uint32_t>(value & 0xFFFFu);
  } else {
    // A 64-bit value goes low word first, so a reader on a little-endian host can copy the eight
    // bytes straight out.
    attr[1] = static_cast<std::uint32_t>(value);
    if (size == 8) attr[2] = static_cast<std::uint32_t>(value >> 32);
  }
  // Header plus payload rounded up to whole words: sizes 1, 2 and 4 give 8 bytes, size 8 gives 12.
  SwivTlvGrow(msg, (size + 7u) & ~3u);
  return 0;
}

// Writes a header with length 0 and nothing else. There is no way to send false except by leaving
// the attribute out.
std::int32_t swiv_tlv_attr_put_bool(std::uint32_t* msg, std::uint16_t attr_id) {
  SwivTlvEnter("swiv_tlv_attr_put_bool");
  if (msg == nullptr) return SWIV_BAD_PARAMETER;
  SwivTlvAppend(msg)[0] = attr_id;
  SwivTlvGrow(msg, 4);
  return 0;
}

// Packs a VLAN into the two bytes that pad a six-byte address to whole words, so it travels
// without adding to the attribute's length.
std::int32_t swiv_tlv_attr_put_mac_vlan(std::uint32_t* msg, std::uint16_t attr_id, const std::uint8_t* mac,
                                        std::uint16_t vlan) {
  SwivTlvEnter("swiv_tlv_attr_put_mac_vlan");
  if (msg == nullptr || mac == nullptr) return SWIV_BAD_PARAMETER;
  std::uint32_t* attr = SwivTlvAppend(msg);
  // The length stays 6 although three words are written, because validation insists on 6. A reader
  // still steps over all three: (6 + 3) / 4 + 1 = 3.
  attr[0] = 6u << SWIV_TLV_LEN_SHIFT | attr_id;
  attr[1] = static_cast<std::uint32_t>(mac[0]) | static_cast<std::uint32_t>(mac[1]) << 8 |
            static_cast<std::uint32_t>(mac[2]) << 16 | static_cast<std::uint32_t>(mac[3]) << 24;
  // With the self-test address and VLAN 4077 (0xFED) the payload words are 0x78563412 and
  // 0x0FEDBC9A.
  attr[2] = static_cast<std::uint32_t>(mac[4]) | static_cast<std::uint32_t>(mac[5]) << 8 |
            static_cast<std::uint32_t>(vlan) << 16;
  SwivTlvGrow(msg, 12);
  return 0;
}

// Only whole, non-empty words are accepted. The record is copied as it lies in memory, so both
// ends must agree on its layout and byte order.
std::int32_t swiv_tlv_attr_put_le_struct(std::uint32_t* msg, std::uint16_t attr_id, const void* record,
                                         std::uint32_t size) {
  SwivTlvEnter("swiv_tlv_attr_put_le_struct");
  if (msg == nullptr || record == nullptr || size == 0 || size % 4 != 0) return SWIV_BAD_PARAMETER;
  std::uint32_t* attr = SwivTlvAppend(msg);
  attr[0] = size << SWIV_TLV_LEN_SHIFT | attr_id;
  std::memcpy(attr + 1, record, size);
  SwivTlvGrow(msg, size + 4);
  return 0;
}

std::int32_t swiv_tlv_attr_put_null_string(std::uint32_t* msg, std::uint16_t attr_id, const char* string) {
  SwivTlvEnter("swiv_tlv_attr_put_null_string");
  if (msg == nullptr || string == nullptr) return SWIV_BAD_PARAMETER;
  // Counts the terminator, since validation requires the last counted byte to be zero.
  const std::uint32_t length = static_cast<std::uint32_t>(std::strlen(string)) + 1;
  std::uint32_t* attr = SwivTlvAppend(msg);
  attr[0] = length << SWIV_TLV_LEN_SHIFT | attr_id;
  // Character i in bits 8 * (i mod 4) of payload word i / 4; the pad bytes of
  // the last word are zero.
  for (std::uint32_t w = 0; w < (length + 3) / 4; ++w) attr[1 + w] = 0;
  for (std::uint32_t i = 0; i + 1 < length; ++i) {
    attr[1 + i / 4] |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(string[i])) << (8 * (i % 4));
  }
  // For "swiv" the length is 5: the payload pads to 8 bytes and the message grows by 12, header
  // included.
  SwivTlvGrow(msg, ((length + 3u) & ~3u) + 4u);
  return 0;
}

// Opens a nest in the free space after msg without growing msg. The returned header serves as the
// msg argument of the writers, which then grow the nest's own length. Nothing may be appended to
// msg itself until swiv_tlv_attr_nest_stop, or it would overwrite the nest.
std::uint32_t* swiv_tlv_attr_nest_start(std::uint32_t* msg, std::uint16_t attr_id) {
  SwivTlvEnter("swiv_tlv_attr_nest_start");
  if (msg == nullptr) return nullptr;
  std::uint32_t* attr = SwivTlvAppend(msg);
  attr[0] = attr_id;
  return attr;
}

// Finds the open nest again purely by position: msg has not grown since the start call, so its
// append point is still the nest's header. Calling this without an open nest would take stale
// buffer contents for a length.
std::int32_t swiv_tlv_attr_nest_stop(std::uint32_t* msg) {
  SwivTlvEnter("swiv_tlv_attr_nest_stop");
  if (msg == nullptr) return SWIV_BAD_PARAMETER;
  const std::uint32_t nested = swiv_tlv_len(*SwivTlvAppend(msg));
  // An empty nest is dropped: the message does not take its header.
  if (nested != 0) SwivTlvGrow(msg, nested + 4);
  return 0;
}

// The caller's size must equal the attribute's length, so a value is neither truncated nor
// widened. The bytes are copied in host order.
std::int32_t swiv_tlv_attr_get_value(const std::uint32_t* attr, void* destination, std::uint32_t size) {
  SwivTlvEnter("swiv_tlv_attr_get_value");
  if (attr == nullptr || destination == nullptr || swiv_tlv_len(*attr) != size) return SWIV_BAD_PARAMETER;
  if (size != 1 && size != 2 && size != 4 && size != 8) return SWIV_BAD_PARAMETER;
  std::memcpy(destination, attr + 1, size);
  return 0;
}

// Does not look at the length; the attribute must already have passed validation as an address,
// which ensures that two payload words follow the header. Pass null for vlan to ignore it.
std::int32_t swiv_tlv_attr_get_mac_vlan(const std::uint32_t* attr, std::uint8_t* mac, std::uint16_t* vlan) {
  SwivTlvEnter("swiv_tlv_attr_get_mac_vlan");
  if (attr == nullptr || mac == nullptr) return SWIV_BAD_PARAMETER;
  for (int i = 0; i < 4; ++i) mac[i] = static_cast<std::uint8_t>(attr[1] >> (8 * i));
  mac[4] = static_cast<std::uint8_t>(attr[2]);
  mac[5] = static_cast<std::uint8_t>(attr[2] >> 8);
  if (vlan != nullptr) *vlan = static_cast<std::uint16_t>(attr[2] >> 16);
  return 0;
}

// Copies whole words only, so for a size that is no multiple of 4 the trailing bytes of
// destination would stay untouched.
std::int32_t swiv_tlv_attr_get_le_struct(const std::uint32_t* attr, void* destination, std::uint32_t size) {
  SwivTlvEnter("swiv_tlv_attr_get_le_struct");
  if (attr == nullptr || destination == nullptr || swiv_tlv_len(*attr) != size) return SWIV_BAD_PARAMETER;
  std::memcpy(destination, attr + 1, size / 4 * 4);
  return 0;
}

// Copies as many bytes as the attribute claims, and destination's size is not known here. Validate
// first against a rule whose limit does not exceed the destination, as the self-test does with
// SWIV_TEST_STRING_MAX for both.
std::int32_t swiv_tlv_attr_get_null_string(const std::uint32_t* attr, char* destination) {
  SwivTlvEnter("swiv_tlv_attr_get_null_string");
  if (attr == nullptr || destination == nullptr) return SWIV_BAD_PARAMETER;
  std::memcpy(destination, attr + 1, swiv_tlv_len(*attr));
  return 0;
}

// Returns SWIV_NOT_SUPPORTED for an id without a rule and SWIV_BAD_PARAMETER for a malformed
// attribute. The parser relies on the difference: it skips the first and fails on the second.
std::int32_t swiv_tlv_attr_validate(const std::uint32_t* attr, const swiv_tlv_attr_rule* rules) {
  SwivTlvEnter("swiv_tlv_attr_validate");
  if (attr == nullptr || rules == nullptr) return SWIV_BAD_PARAMETER;
  if ((*attr & SWIV_TLV_FLAGS_MSG) != 0) return SWIV_BAD_PARAMETER;
  const std::uint32_t id = *attr & SWIV_TLV_ID_MASK;
  // There is no count to stop the walk, so the ending entry's id must not be lower than an id that
  // can be looked up.
  const swiv_tlv_attr_rule* rule = rules;
  while (rule->id < id) ++rule;
  if (rule->id != id) return SWIV_NOT_SUPPORTED;
  const std::uint32_t length = swiv_tlv_len(*attr);
  bool valid = false;
  switch (rule->kind) {
    case SWIV_TLV_NULL_STRING:
      // The length is tested for 0 first, because the terminator is looked up at length - 1.
      valid = length != 0 && length <= rule->length &&
              reinterpret_cast<const std::uint8_t*>(attr + 1)[length - 1] == 0;
      break;
    case SWIV_TLV_MAC_ADDR:
      valid = length == 6;
      break;
    case SWIV_TLV_BOOL:
      valid = length == 0;
      break;
    case SWIV_TLV_LE_STRUCT:
      valid = length % 4 == 0 && length == rule->length;
      break;
    case SWIV_TLV_NESTED:
      // Only the outer size is checked. The attributes inside are validated when the nest is
      // itself passed to swiv_tlv_attr_parse.
      valid = length % 4 == 0;
      break;
    case SWIV_TLV_UNSIGNED:
    case SWIV_TLV_SIGNED:
      valid = length == rule->length;
      break;
    default:
      break;
  }
  return valid ? 0 : SWIV_BAD_PARAMETER;
}

// Works on a message or on a nested attribute alike, since both are a header followed by
// attributes. If an id occurs twice, the later one replaces the earlier.
std::int32_t swiv_tlv_attr_parse(std::uint32_t* msg, std::uint32_t** results, const swiv_tlv_attr_rule* rules) {
  SwivTlvEnter("swiv_tlv_attr_parse");
  if (msg == nullptr || results == nullptr) return SWIV_BAD_PARAMETER;
  // Cleared before the other checks so that an empty payload yields a table of nulls rather than
  // leftovers from an earlier parse.
  for (std::uint32_t i = 0; i < SWIV_TLV_MAX_ATTR_ID; ++i) results[i] = nullptr;
  const std::uint32_t length = swiv_tlv_len(*msg);
  if (length == 0) return 0;
  // Without rules the payload is not examined; entry 0 gets the enclosing header, from which a
  // handler can still take the id.
  if (rules == nullptr) {
    results[0] = msg;
    return 0;
  }
  std::uint32_t consumed = 0;
  while (consumed < length) {
    std::uint32_t* attr = msg + 1 + consumed / 4;
    const std::uint32_t id = *attr & SWIV_TLV_ID_MASK;
    // The id indexes results, so it has to be below the table size before it is used. Unlike a
    // small id without a rule, this ends the parse.
    if (id >= SWIV_TLV_MAX_ATTR_ID) return SWIV_NOT_SUPPORTED;
    // At least 4 even for an empty attribute, so the loop always moves forward. An address
    // attribute of length 6 advances by 12.
    const std::uint32_t bytes = 4 * swiv_tlv_words(*attr);
    // An attribute running past the enclosing length is rejected before its
    // payload is looked at: the bytes after it are not the sender's.
    if (bytes > length - consumed) return SWIV_BAD_PARAMETER;
    const std::int32_t status = swiv_tlv_attr_validate(attr, rules);
    // Attributes without a rule are passed over and leave no entry, so a message with additional
    // attributes still reaches its handler.
    if (status == 0) {
      results[id] = attr;
    } else if (status != SWIV_NOT_SUPPORTED) {
      return status;
    }
    consumed += bytes;
  }
  return consumed == length ? 0 : SWIV_BAD_PARAMETER;
}

// The handler's return value becomes the result, so a caller cannot tell a parse failure from a
// handler failure by the code alone. hw and mbx are only passed through.
std::int32_t swiv_tlv_msg_parse(swiv_hw* hw, std::uint32_t* msg, swiv_mailbox* mbx, const swiv_msg_handler* handlers) {
  SwivTlvEnter("swiv_tlv_msg_parse");
  if (msg == nullptr || handlers == nullptr || (*msg & SWIV_TLV_FLAGS_MSG) == 0) return SWIV_BAD_PARAMETER;
  const std::uint32_t id = *msg & SWIV_TLV_ID_MASK;
  // Handlers must be in ascending id order, ended by the SWIV_MSG_HANDLERS_END entry, which also
  // supplies the rules and handler for unknown ids.
  const swiv_msg_handler* entry = handlers;
  while (entry->id < id) ++entry;
  const bool unknown = entry->id != id;
  if (unknown) {
    while (entry->id != SWIV_MSG_HANDLERS_END) ++entry;
  }
  std::uint32_t* results[SWIV_TLV_MAX_ATTR_ID];
  const std::int32_t status = swiv_tlv_attr_parse(msg, results, entry->rules);
  // A malformed payload stops here, so the handler never sees a partly filled table.
  if (status < 0) return status;
  // The terminator reports the id from entry 0; an empty message leaves it
  // null, so it is given the header.
  if (unknown && results[0] == nullptr) results[0] = msg;
  return entry->handler(hw, results, mbx);
}

// Expects a message header in entry 0, unlike ordinary handlers, for which entry 0 is the
// attribute with id 0.
std::int32_t swiv_tlv_msg_error(swiv_hw* hw, std::uint32_t** results, swiv_mailbox* mbx) {
  (void)hw;
  (void)mbx;
  SwivTlvEnter("swiv_tlv_msg_error");
  if (results != nullptr && results[0] != nullptr) {
    OxaDebugPrint(SWIV_TLV_DEBUG_MSG, "%s: Unknown message ID %u\n", "swiv_tlv_msg_error",
                  static_cast<unsigned>(*results[0] & SWIV_TLV_ID_MASK));
  }
  return SWIV_NOT_SUPPORTED;
}

// msg may be a message header or an open nest; both levels of the self-test are filled through
// here. Flag bits outside 1-11 select nothing.
std::int32_t swiv_tlv_msg_test_generate_data(std::uint32_t* msg, std::uint32_t flags) {
  SwivTlvEnter("swiv_tlv_msg_test_generate_data");
  if (msg == nullptr) return SWIV_BAD_PARAMETER;
  auto selected = [flags](std::uint16_t id) { return (flags >> id & 1u) != 0; };
  if (selected(SWIV_TEST_ATTR_STRING)) (void)swiv_tlv_attr_put_null_string(msg, SWIV_TEST_ATTR_STRING, kSwivTestString);
  if (selected(SWIV_TEST_ATTR_MAC_ADDR)) {
    (void)swiv_tlv_attr_put_mac_vlan(msg, SWIV_TEST_ATTR_MAC_ADDR, kSwivTestMac, kSwivTestVlan);
  }
  for (const SwivTestValue& value : kSwivTestValues) {
    if (selected(value.id)) (void)swiv_tlv_attr_put_value(msg, value.id, value.value, value.size);
  }
  if (selected(SWIV_TEST_ATTR_LE_STRUCT)) {
    (void)swiv_tlv_attr_put_le_struct(msg, SWIV_TEST_ATTR_LE_STRUCT, kSwivTestRecord, sizeof kSwivTestRecord);
  }
  return 0;
}

std::int32_t swiv_tlv_msg_test_create(std::uint32_t* msg, std::uint32_t flags) {
  SwivTlvEnter("swiv_tlv_msg_test_create");
  if (msg == nullptr) return SWIV_BAD_PARAMETER;
  (void)swiv_tlv_msg_init(msg, SWIV_VF_MSG_TEST);
  (void)swiv_tlv_msg_test_generate_data(msg, flags);
  // Bit 12 alone opens a nest with no attributes in it, and closing it drops the nest again.
  // SWIV_TEST_FLAGS_ALL gives 27 words of attributes flat and 27 nested; with two headers that is
  // 56 words.
  if (flags > 0xFFFu) {
    std::uint32_t* nest = swiv_tlv_attr_nest_start(msg, SWIV_TEST_ATTR_NESTED);
    (void)swiv_tlv_msg_test_generate_data(nest, flags >> 12);
    (void)swiv_tlv_attr_nest_stop(msg);
  }
  return 0;
}

// A failed check is not this handler's return value: it is sent to the peer as the result
// attribute, and the return value tells only whether the reply was queued.
std::int32_t swiv_tlv_msg_test(swiv_hw* hw, std::uint32_t** results, swiv_mailbox* mbx) {
  SwivTlvEnter("swiv_tlv_msg_test");
  if (results == nullptr || mbx == nullptr) return SWIV_BAD_PARAMETER;
  // A peer's answer is stored, never answered, so two ends do not ping-pong.
  if (const std::uint32_t* result = results[SWIV_TEST_ATTR_RESULT]) {
    std::int32_t value = 0;
    const std::int32_t status = swiv_tlv_attr_get_value(result, &value, 4);
    if (status == 0) mbx->test_result = value;
    return status;
  }
  std::int32_t status = SwivTestCheckTable(results);
  // Nested attributes 12 are checked level by level in one table.
  std::uint32_t* nested[SWIV_TLV_MAX_ATTR_ID];
  // nest points into the message, not into nested, so the table can be reused for each level. The
  // walk ends because each nest lies wholly inside the one before it.
  std::uint32_t* nest = results[SWIV_TEST_ATTR_NESTED];
  while (status == 0 && nest != nullptr) {
    status = swiv_tlv_attr_parse(nest, nested, swiv_tlv_rules_test);
    if (status < 0) break;
    status = SwivTestCheckTable(nested);
    nest = nested[SWIV_TEST_ATTR_NESTED];
  }
  // One message header plus a four-byte attribute with its own header: exactly three words.
  std::uint32_t reply[3];
  (void)swiv_tlv_msg_init(reply, SWIV_VF_MSG_TEST);
  (void)swiv_tlv_attr_put_value(reply, SWIV_TEST_ATTR_RESULT, static_cast<std::uint32_t>(status), 4);
  if (mbx->ops.enqueue_message == nullptr) return SWIV_MBX_CLOSED;
  return mbx->ops.enqueue_message(hw, mbx, reply);
}
