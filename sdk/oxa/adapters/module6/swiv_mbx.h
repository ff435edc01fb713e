// Mailbox set-up of the switch family: the PF/VF mailbox and the PF's
// switch-manager mailbox are initialised here, with the check of the handler
// table a mailbox delivers received messages to.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module6/swiv_type.h"

// One rule of a message's attribute table: ids strictly increasing, the last
// entry's id SWIV_TLV_RULES_END.
struct swiv_tlv_attr_rule {
  std::uint32_t id;
  std::uint32_t kind;
  std::uint32_t length;
};
static_assert(sizeof(swiv_tlv_attr_rule) == 12);

inline constexpr std::uint32_t SWIV_TLV_RULES_END = 0xFFFFFFFFu;
inline constexpr std::uint32_t SWIV_TLV_MAX_ATTR_ID = 32;  // result-table entries
inline constexpr std::uint32_t SWIV_MSG_HANDLERS_END = 0xFFFFFFFFu;

// Handler of one received message: the record, the 32-entry result table
// (entry i points at attribute i's header word or is null) and the mailbox the
// message arrived on.
using swiv_msg_handler_fn = std::int32_t (*)(swiv_hw* hw, std::uint32_t** results, swiv_mailbox* mbx);

// One entry of a handler table: message ids strictly increasing; the last
// entry, id SWIV_MSG_HANDLERS_END, takes every unknown id.
struct swiv_msg_handler {
  std::uint32_t id;
  const swiv_tlv_attr_rule* rules;  // may be null
  swiv_msg_handler_fn handler;
};
static_assert(sizeof(void*) != 8 || sizeof(swiv_msg_handler) == 24);
static_assert(sizeof(void*) != 4 || sizeof(swiv_msg_handler) == 12);

// Register numbers of the mailboxes.
inline constexpr std::uint32_t SWIV_MBX_PF_CONTROL = 0x18800;      // + VF index
inline constexpr std::uint32_t SWIV_MBX_PF_WINDOW = 0x18000;       // + 16 x VF index
inline constexpr std::uint32_t SWIV_MBX_VF_CONTROL = 0x10;
inline constexpr std::uint32_t SWIV_MBX_VF_WINDOW = 0x28;
inline constexpr std::uint32_t SWIV_MBX_PFVF_WINDOW_LEN = 8;
inline constexpr std::uint32_t SWIV_MBX_PF_MAX_VF = 63;
inline constexpr std::uint32_t SWIV_SM_MBX_CONTROL = 0x18842;
inline constexpr std::uint32_t SWIV_SM_MBX_WINDOW = 0x18600;
inline constexpr std::uint32_t SWIV_SM_MBX_WINDOW_LEN = 512;
inline constexpr std::uint16_t SWIV_MBX_MAX_SIZE = 127;
inline constexpr std::uint32_t SWIV_MBX_RETRY_DELAY_US = 500;

// 0 for a null table or a well-formed one, SWIV_BAD_PARAMETER otherwise.
std::int32_t swiv_mbx_validate_handlers(const swiv_msg_handler* handlers);
// Installs a table once it passes the check (SWIV_BAD_PARAMETER otherwise).
std::int32_t swiv_mbx_register_handlers(swiv_mailbox* mbx, const swiv_msg_handler* handlers);
// The mailbox of a VF record towards its PF, or a PF's mailbox towards VF id
// (0-63); SWIV_MBX_CLOSED for any other record or id.
std::int32_t swiv_pfvf_mbx_init(swiv_hw* hw, swiv_mailbox* mbx, const swiv_msg_handler* handlers, std::uint8_t id);
// The PF's mailbox towards the switch manager.
std::int32_t swiv_sm_mbx_init(swiv_hw* hw, swiv_mailbox* mbx, const swiv_msg_handler* handlers);

// PF/VF mailbox exchange: FIFOs, window indices, the stream CRC, headers, the
// connect/open/disconnect states and the polled service pass.
inline constexpr std::uint32_t SWIV_MBX_HDR_DATA = 8;
inline constexpr std::uint32_t SWIV_MBX_HDR_CONNECT = 12;
inline constexpr std::uint32_t SWIV_MBX_HDR_DISCONNECT = 13;
inline constexpr std::uint32_t SWIV_MBX_HDR_ERROR = 14;
inline constexpr std::uint32_t SWIV_MBX_CTRL_REQ = 0x02;
inline constexpr std::uint32_t SWIV_MBX_CTRL_ACK = 0x04;
inline constexpr std::uint32_t SWIV_MBX_CTRL_REQ_INTERRUPT = 0x08;
inline constexpr std::uint32_t SWIV_MBX_CTRL_ACK_INTERRUPT = 0x10;
inline constexpr std::uint32_t SWIV_MBX_CTRL_INTERRUPT_ENABLE = 0x20;
inline constexpr std::uint32_t SWIV_MBX_CTRL_INTERRUPT_DISABLE = 0x40;
inline constexpr std::uint32_t SWIV_MBX_CONNECT_TIMEOUT = 2000;

// Stream CRC over units 16-bit halves of words (low half first) with a seed.
std::uint16_t swiv_mbx_crc(const std::uint32_t* words, std::uint32_t units, std::uint16_t seed);
// Window index arithmetic for halves of window_len words.
std::uint16_t swiv_mbx_index_distance(std::uint16_t window_len, std::uint16_t a, std::uint16_t b);
std::uint16_t swiv_mbx_index_advance(std::uint16_t window_len, std::uint16_t index, std::uint16_t n);
std::uint16_t swiv_mbx_index_back(std::uint16_t window_len, std::uint16_t index, std::uint16_t n);
std::uint16_t swiv_mbx_index_word(std::uint16_t window_len, std::uint16_t index);

std::int32_t swiv_mbx_connect(swiv_hw* hw, swiv_mailbox* mbx);
void swiv_mbx_disconnect(swiv_hw* hw, swiv_mailbox* mbx);
bool swiv_mbx_rx_has_message(swiv_mailbox* mbx);
bool swiv_mbx_tx_has_room(swiv_mailbox* mbx, std::uint16_t words);
bool swiv_mbx_tx_is_empty(swiv_mailbox* mbx);
// Queues a message for the peer, retrying while the FIFO is full; a message
// that never fits is counted, zeroes timeout and its failure is returned.
std::int32_t swiv_mbx_enqueue_message(swiv_hw* hw, swiv_mailbox* mbx, const std::uint32_t* message);
std::int32_t swiv_mbx_process(swiv_hw* hw, swiv_mailbox* mbx);
// Fills the operation slots of a PF/VF mailbox.
void swiv_mbx_install_pfvf_ops(swiv_mailbox* mbx);

// Switch-manager mailbox: its header carries indices, a version and an
// error flag instead of a CRC.
inline constexpr std::uint32_t SWIV_SM_MBX_EMULATED_POST = 0x100;
std::int32_t swiv_sm_mbx_connect(swiv_hw* hw, swiv_mailbox* mbx);
void swiv_sm_mbx_disconnect(swiv_hw* hw, swiv_mailbox* mbx);
std::int32_t swiv_sm_mbx_process(swiv_hw* hw, swiv_mailbox* mbx);
void swiv_mbx_install_sm_ops(swiv_mailbox* mbx);

// Steps of the PF/VF exchange the switch-manager mailbox reuses.
void swiv_mbx_step_reset_work(swiv_mailbox* mbx, std::uint16_t peer_head);
std::int32_t swiv_mbx_step_receive(swiv_hw* hw, swiv_mailbox* mbx, std::uint16_t peer_tail);
void swiv_mbx_step_deliver(swiv_hw* hw, swiv_mailbox* mbx);
void swiv_mbx_step_transmit(swiv_hw* hw, swiv_mailbox* mbx, std::uint16_t peer_head);  // without the CRC
std::uint16_t swiv_mbx_step_tx_len_at(const swiv_mailbox* mbx, std::uint16_t counter);
void swiv_mbx_step_drop_tx(swiv_mailbox* mbx);
