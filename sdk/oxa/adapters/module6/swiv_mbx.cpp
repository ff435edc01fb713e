// Mailbox initialisation and handler-table checks of the switch family.
#include "sdk/oxa/adapters/module6/swiv_mbx.h"

#include <cstring>

#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

// Prepares a mailbox record for use and checks the table its received messages will be dispatched
// through. Both init functions follow one path: choose the control and window registers, reset the
// record, fill its operation slots, register the handler table, then set the window length. The
// order matters because the reset zeroes the slots. Registration goes through the validator, so a
// table that fails is not installed, while a null table passes and is stored as it is.
constexpr std::uint32_t SWIV_MBX_DEBUG_ENTRY = 0x00010000;

// Walks the rules up to the end marker and needs strictly rising ids below 32, so ids 0, 3, 7 pass
// and 0, 3, 3 fail. The first flag exempts the first id from the comparison, since an id of 0
// could not exceed the initial previous.
bool SwivMbxRulesValid(const swiv_tlv_attr_rule* rules) {
  if (rules == nullptr) return true;
  bool first = true;
  std::uint32_t previous = 0;
  for (const swiv_tlv_attr_rule* rule = rules; rule->id != SWIV_TLV_RULES_END; ++rule) {
    if (rule->id >= SWIV_TLV_MAX_ATTR_ID) return false;
    if (!first && rule->id <= previous) return false;
    previous = rule->id;
    first = false;
  }
  return true;
}

// The state every mailbox starts in: closed, no retries, empty FIFOs over the
// record's own buffer (transmit first, receive after it).
void SwivMbxReset(swiv_mailbox* mbx) {
  std::memset(&mbx->ops, 0, sizeof mbx->ops);
  mbx->state = SWIV_MBX_STATE_CLOSED;
  mbx->timeout = 0;
  mbx->retry_delay_us = SWIV_MBX_RETRY_DELAY_US;
  mbx->max_size = SWIV_MBX_MAX_SIZE;
  mbx->pending_control = 0;
  mbx->header = 0;
  mbx->tx.storage = mbx->buffer;
  mbx->tx.size = SWIV_MBX_TX_WORDS;
  mbx->tx.head = mbx->tx.tail = 0;
  mbx->rx.storage = mbx->buffer + SWIV_MBX_TX_WORDS;
  mbx->rx.size = SWIV_MBX_RX_WORDS;
  mbx->rx.head = mbx->rx.tail = 0;
  mbx->ops.register_handlers = swiv_mbx_register_handlers;
}

}  // namespace

std::int32_t swiv_mbx_validate_handlers(const swiv_msg_handler* handlers) {
  OxaDebugPrint(SWIV_MBX_DEBUG_ENTRY, "Entering %s\n", "swiv_mbx_validate_handlers");
  if (handlers == nullptr) return 0;
  bool first = true;
  std::uint32_t previous = 0;
  const swiv_msg_handler* entry = handlers;
  for (; entry->id != SWIV_MSG_HANDLERS_END; ++entry) {
    if (entry->handler == nullptr || !SwivMbxRulesValid(entry->rules)) return SWIV_BAD_PARAMETER;
    if (!first && entry->id <= previous) return SWIV_BAD_PARAMETER;
    previous = entry->id;
    first = false;
  }
  // The terminator takes every unknown message id.
  return entry->handler != nullptr ? 0 : SWIV_BAD_PARAMETER;
}

std::int32_t swiv_mbx_register_handlers(swiv_mailbox* mbx, const swiv_msg_handler* handlers) {
  OxaDebugPrint(SWIV_MBX_DEBUG_ENTRY, "Entering %s\n", "swiv_mbx_register_handlers");
  if (swiv_mbx_validate_handlers(handlers) != 0) return SWIV_BAD_PARAMETER;
  // Only the pointer is kept, so the table has to outlive its use by the mailbox.
  mbx->handlers = handlers;
  return 0;
}

std::int32_t swiv_pfvf_mbx_init(swiv_hw* hw, swiv_mailbox* mbx, const swiv_msg_handler* handlers, std::uint8_t id) {
  OxaDebugPrint(SWIV_MBX_DEBUG_ENTRY, "Entering %s\n", "swiv_pfvf_mbx_init");
  if (hw->mac_type == SWIV_MAC_VF) {
    mbx->control_reg = SWIV_MBX_VF_CONTROL;
    mbx->window_reg = SWIV_MBX_VF_WINDOW;
  } else if (hw->mac_type == SWIV_MAC_PF) {
    if (id > SWIV_MBX_PF_MAX_VF) return SWIV_MBX_CLOSED;
    // VF 5 gets control register 0x18805 and window base 0x18050.
    mbx->control_reg = SWIV_MBX_PF_CONTROL + id;
    mbx->window_reg = SWIV_MBX_PF_WINDOW + 16u * id;
  } else {
    return SWIV_MBX_CLOSED;
  }
  SwivMbxReset(mbx);
  swiv_mbx_install_pfvf_ops(mbx);
  if (swiv_mbx_register_handlers(mbx, handlers) != 0) return SWIV_BAD_PARAMETER;
  mbx->window_len = SWIV_MBX_PFVF_WINDOW_LEN;
  // Window indices run from 1 to 14 here; 0 and 15 are refused in received headers, so both
  // indices start at 1.
  mbx->tail = 1;
  mbx->head = 1;
  mbx->local_seed = 0xFFFF;
  mbx->remote_seed = 0xFFFF;
  return 0;
}

std::int32_t swiv_sm_mbx_init(swiv_hw* hw, swiv_mailbox* mbx, const swiv_msg_handler* handlers) {
  (void)hw;
  OxaDebugPrint(SWIV_MBX_DEBUG_ENTRY, "Entering %s\n", "swiv_sm_mbx_init");
  mbx->control_reg = SWIV_SM_MBX_CONTROL;
  mbx->window_reg = SWIV_SM_MBX_WINDOW;
  SwivMbxReset(mbx);
  swiv_mbx_install_sm_ops(mbx);
  if (swiv_mbx_register_handlers(mbx, handlers) != 0) return SWIV_BAD_PARAMETER;
  mbx->window_len = SWIV_SM_MBX_WINDOW_LEN;
  return 0;
}
