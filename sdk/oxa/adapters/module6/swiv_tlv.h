// Type-length-value messages of the switch family: the word format, the
// writers and readers of attributes, the table-driven validation and dispatch
// of received messages, the message and attribute ids both mailbox channels
// use, and the self-test message both ends of a PF/VF mailbox answer.
//
// A message is an array of 32-bit words in host order. Its first word is a
// header (id in bits 0-15, bit 16 set, payload length in bytes in bits
// 20-31); the attributes follow it back to back, each a header word (bit 16
// clear) and its payload padded to whole words.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module6/swiv_mbx.h"
#include "sdk/oxa/adapters/module6/swiv_type.h"

inline constexpr std::uint32_t SWIV_TLV_FLAGS_MSG = 0x00010000u;
inline constexpr std::uint32_t SWIV_TLV_ID_MASK = 0x0000FFFFu;
inline constexpr std::uint32_t SWIV_TLV_LEN_SHIFT = 20;

// Attribute kinds of a rule.
inline constexpr std::uint32_t SWIV_TLV_NULL_STRING = 0;
inline constexpr std::uint32_t SWIV_TLV_MAC_ADDR = 1;
inline constexpr std::uint32_t SWIV_TLV_BOOL = 2;
inline constexpr std::uint32_t SWIV_TLV_UNSIGNED = 3;
inline constexpr std::uint32_t SWIV_TLV_SIGNED = 4;
inline constexpr std::uint32_t SWIV_TLV_LE_STRUCT = 5;
inline constexpr std::uint32_t SWIV_TLV_NESTED = 6;

// Payload length in bytes, and the words a header takes with its payload.
inline std::uint32_t swiv_tlv_len(std::uint32_t header) { return header >> SWIV_TLV_LEN_SHIFT; }
inline std::uint32_t swiv_tlv_words(std::uint32_t header) { return (swiv_tlv_len(header) + 3u) / 4u + 1u; }

// Message ids of the switch-manager channel.
inline constexpr std::uint16_t SWIV_SM_MSG_XCAST_MODES = 0x001;
inline constexpr std::uint16_t SWIV_SM_MSG_UPDATE_MAC_FWD_RULE = 0x002;
inline constexpr std::uint16_t SWIV_SM_MSG_LPORT_MAP = 0x100;
inline constexpr std::uint16_t SWIV_SM_MSG_LPORT_CREATE = 0x200;
inline constexpr std::uint16_t SWIV_SM_MSG_LPORT_DELETE = 0x201;
inline constexpr std::uint16_t SWIV_SM_MSG_UPDATE_PVID = 0x400;
// Attribute ids of the switch-manager channel.
inline constexpr std::uint16_t SWIV_SM_ATTR_ERR = 0;
inline constexpr std::uint16_t SWIV_SM_ATTR_LPORT_MAP = 1;
inline constexpr std::uint16_t SWIV_SM_ATTR_XCAST_MODE = 2;
inline constexpr std::uint16_t SWIV_SM_ATTR_MAC_FWD_RULE = 3;
inline constexpr std::uint16_t SWIV_SM_ATTR_PORT = 12;
inline constexpr std::uint16_t SWIV_SM_ATTR_UPDATE_PVID = 13;
inline constexpr std::uint32_t SWIV_SM_STATUS_RECORD_SIZE = 28;
inline constexpr std::uint32_t SWIV_SM_MAC_FWD_RULE_SIZE = 12;

// Message ids of the PF/VF channel.
inline constexpr std::uint16_t SWIV_VF_MSG_TEST = 0x000;
inline constexpr std::uint16_t SWIV_VF_MSG_MSIX = 0x001;
inline constexpr std::uint16_t SWIV_VF_MSG_MAC_VLAN = 0x002;
inline constexpr std::uint16_t SWIV_VF_MSG_LPORT_STATE = 0x003;
// Attribute ids of message 0x002.
inline constexpr std::uint16_t SWIV_MAC_VLAN_ATTR_VLAN = 0;
inline constexpr std::uint16_t SWIV_MAC_VLAN_ATTR_SET_MVM = 1;
inline constexpr std::uint16_t SWIV_MAC_VLAN_ATTR_MAC = 2;
inline constexpr std::uint16_t SWIV_MAC_VLAN_ATTR_DEFAULT_MAC = 3;
inline constexpr std::uint16_t SWIV_MAC_VLAN_ATTR_MULTICAST = 4;
// Attribute ids of message 0x003.
inline constexpr std::uint16_t SWIV_LPORT_STATE_ATTR_DISABLE = 0;
inline constexpr std::uint16_t SWIV_LPORT_STATE_ATTR_XCAST_MODE = 1;
inline constexpr std::uint16_t SWIV_LPORT_STATE_ATTR_READY = 2;
// VLAN word of attribute 0 of message 0x002.
inline constexpr std::uint32_t SWIV_VLAN_WORD_ID_MASK = 0x00000FFFu;
inline constexpr std::uint32_t SWIV_VLAN_WORD_CLEAR = 0x00008000u;
inline constexpr std::uint32_t SWIV_VLAN_WORD_RUN_SHIFT = 16;
inline constexpr std::uint32_t SWIV_VLAN_WORD_RUN_MASK = 0x0FFF0000u;
inline constexpr std::uint32_t SWIV_VLAN_WORD_RESERVED = 0xF0007000u;

// Self-test attribute ids (1-11 values, 12 nested, 13 the checker's result).
inline constexpr std::uint16_t SWIV_TEST_ATTR_STRING = 1;
inline constexpr std::uint16_t SWIV_TEST_ATTR_MAC_ADDR = 2;
inline constexpr std::uint16_t SWIV_TEST_ATTR_U8 = 3;
inline constexpr std::uint16_t SWIV_TEST_ATTR_U16 = 4;
inline constexpr std::uint16_t SWIV_TEST_ATTR_U32 = 5;
inline constexpr std::uint16_t SWIV_TEST_ATTR_U64 = 6;
inline constexpr std::uint16_t SWIV_TEST_ATTR_S8 = 7;
inline constexpr std::uint16_t SWIV_TEST_ATTR_S16 = 8;
inline constexpr std::uint16_t SWIV_TEST_ATTR_S32 = 9;
inline constexpr std::uint16_t SWIV_TEST_ATTR_S64 = 10;
inline constexpr std::uint16_t SWIV_TEST_ATTR_LE_STRUCT = 11;
inline constexpr std::uint16_t SWIV_TEST_ATTR_NESTED = 12;
inline constexpr std::uint16_t SWIV_TEST_ATTR_RESULT = 13;
inline constexpr std::uint32_t SWIV_TEST_FLAGS_ALL = 0xFFFFFFu;  // 1-11 flat and nested
inline constexpr std::uint32_t SWIV_TEST_STRING_MAX = 80;

// Rule tables of the catalogue, each ending with SWIV_TLV_RULES_END.
extern const swiv_tlv_attr_rule swiv_tlv_rules_test[];
extern const swiv_tlv_attr_rule swiv_tlv_rules_sm_status[];     // 0 record of 28
extern const swiv_tlv_attr_rule swiv_tlv_rules_sm_lport_map[];  // 0 record of 28, 1 unsigned 4
extern const swiv_tlv_attr_rule swiv_tlv_rules_sm_update_pvid[];
extern const swiv_tlv_attr_rule swiv_tlv_rules_mac_vlan[];
extern const swiv_tlv_attr_rule swiv_tlv_rules_lport_state[];

// Writers: msg is the message header or an open nested attribute; they
// append after its payload and grow its length. The caller's buffer must hold
// the grown message.
std::int32_t swiv_tlv_msg_init(std::uint32_t* msg, std::uint16_t id);
std::int32_t swiv_tlv_attr_put_value(std::uint32_t* msg, std::uint16_t attr_id, std::uint64_t value, std::uint32_t size);
std::int32_t swiv_tlv_attr_put_bool(std::uint32_t* msg, std::uint16_t attr_id);
std::int32_t swiv_tlv_attr_put_mac_vlan(std::uint32_t* msg, std::uint16_t attr_id, const std::uint8_t* mac,
                                        std::uint16_t vlan);
std::int32_t swiv_tlv_attr_put_le_struct(std::uint32_t* msg, std::uint16_t attr_id, const void* record,
                                         std::uint32_t size);
std::int32_t swiv_tlv_attr_put_null_string(std::uint32_t* msg, std::uint16_t attr_id, const char* string);
std::uint32_t* swiv_tlv_attr_nest_start(std::uint32_t* msg, std::uint16_t attr_id);
std::int32_t swiv_tlv_attr_nest_stop(std::uint32_t* msg);

// Readers of one attribute (its header word).
std::int32_t swiv_tlv_attr_get_value(const std::uint32_t* attr, void* destination, std::uint32_t size);
std::int32_t swiv_tlv_attr_get_mac_vlan(const std::uint32_t* attr, std::uint8_t* mac, std::uint16_t* vlan);
std::int32_t swiv_tlv_attr_get_le_struct(const std::uint32_t* attr, void* destination, std::uint32_t size);
std::int32_t swiv_tlv_attr_get_null_string(const std::uint32_t* attr, char* destination);

// Validation and parsing. results has SWIV_TLV_MAX_ATTR_ID entries.
std::int32_t swiv_tlv_attr_validate(const std::uint32_t* attr, const swiv_tlv_attr_rule* rules);
std::int32_t swiv_tlv_attr_parse(std::uint32_t* msg, std::uint32_t** results, const swiv_tlv_attr_rule* rules);
// Dispatches a received message to its handler; the buffer holds the
// message's whole length (swiv_tlv_words of its header).
std::int32_t swiv_tlv_msg_parse(swiv_hw* hw, std::uint32_t* msg, swiv_mailbox* mbx, const swiv_msg_handler* handlers);
// The terminator handler of every table: logs the id, returns SWIV_NOT_SUPPORTED.
std::int32_t swiv_tlv_msg_error(swiv_hw* hw, std::uint32_t** results, swiv_mailbox* mbx);

// Self-test: flags bit n (1-11) selects attribute n; bits 12 up, shifted down
// by 12, select the attributes of a nested attribute 12.
std::int32_t swiv_tlv_msg_test_create(std::uint32_t* msg, std::uint32_t flags);
std::int32_t swiv_tlv_msg_test_generate_data(std::uint32_t* msg, std::uint32_t flags);
// Handler of message 0: stores a peer's result (attribute 13) or checks the
// values and answers with the status through the mailbox's enqueue.
std::int32_t swiv_tlv_msg_test(swiv_hw* hw, std::uint32_t** results, swiv_mailbox* mbx);
// Words the largest self-test message takes (all attributes flat and nested).
inline constexpr std::uint32_t SWIV_TEST_MSG_WORDS = 64;
