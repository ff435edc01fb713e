// The PF's mailbox towards the switch manager: the PF/VF exchange's FIFOs,
// receive, transmit and delivery steps over a 512-word window, with a header
// of indices, a version and an error flag, a version handshake instead of
// the CRC, and bursts cut back to whole messages.
#include "sdk/oxa/adapters/module6/swiv_mbx.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

constexpr std::uint32_t SWIV_SMB_DEBUG_ENTRY = 0x00010000;
// Indices run from 1 to 511, and a header carrying 0 in either field is refused, so going round
// the window adds or takes off 511, not 512.
constexpr std::uint16_t SWIV_SMB_INDEX_TOP = 511;
constexpr std::uint32_t SWIV_SMB_DISCONNECT_BUDGET_US = 500;
// With 500 to spend in steps of 19, the disconnect loop makes at most 27 passes: after 26 there
// are 6 left, and the next step takes the budget to -13.
constexpr std::uint32_t SWIV_SMB_DISCONNECT_STEP_US = 19;

void SwivSmbEnter(const char* name) { OxaDebugPrint(SWIV_SMB_DEBUG_ENTRY, "Entering %s\n", name); }
std::uint32_t SwivSmbRead(swiv_hw* hw, std::uint32_t reg) { return OxaReadMacRegister32Value(hw->back, reg); }
void SwivSmbWrite(swiv_hw* hw, std::uint32_t reg, std::uint32_t value) {
  (void)OxaWriteMacRegister32(hw->back, reg, value);
}

// A header word holds the tail in bits 0-11, the version in 12-15, the head in 16-27 and the error
// in 28-31. Tail 1, version 1, head 1 without error is 0x00011001.
std::uint16_t SwivSmbTail(std::uint32_t h) { return static_cast<std::uint16_t>(h & 0xFFFu); }
std::uint32_t SwivSmbVersion(std::uint32_t h) { return h >> 12 & 0xFu; }
std::uint16_t SwivSmbHead(std::uint32_t h) { return static_cast<std::uint16_t>(h >> 16 & 0xFFFu); }
std::uint32_t SwivSmbError(std::uint32_t h) { return h >> 28; }
std::uint32_t SwivSmbHeader(std::uint32_t tail, std::uint32_t version, std::uint32_t head, std::uint32_t error) {
  return (tail & 0xFFFu) | (version & 0xFu) << 12 | (head & 0xFFFu) << 16 | (error & 0xFu) << 28;
}
// One XOR with the window length leads from this side's header register to the peer's, so the same
// expression serves both reading the peer and standing in for it.
std::uint32_t SwivSmbPeerHalf(const swiv_mailbox* mbx) { return mbx->window_reg ^ mbx->window_len; }

// The version field is taken from remote_seed, which is 0 until a version is agreed. The request
// bit is ORed in, so an acknowledge bit already pending survives.
void SwivSmbVersionHeader(swiv_mailbox* mbx, std::uint32_t error) {
  mbx->header = SwivSmbHeader(mbx->tail, mbx->remote_seed, mbx->head, error);
  if (mbx->local_seed != 0) mbx->pending_control |= SWIV_MBX_CTRL_REQ;
}

// A request is raised just when words are in flight; a header that merely acknowledges goes out
// without one.
void SwivSmbDataHeader(swiv_mailbox* mbx) {
  mbx->header = SwivSmbHeader(mbx->tail, mbx->remote_seed, mbx->head, 0);
  if (mbx->in_flight != 0) mbx->pending_control |= SWIV_MBX_CTRL_REQ;
}

void SwivSmbConnectionReset(swiv_mailbox* mbx) {
  // Reads the head out of the header field, so callers must run the reset before they build a new
  // header there.
  swiv_mbx_step_reset_work(mbx, SwivSmbHead(mbx->header));
  // local_seed is the version offered and remote_seed the one agreed on, so a reset offers 1 with
  // nothing agreed.
  mbx->local_seed = 1;
  mbx->remote_seed = 0;
  mbx->tail = mbx->head = 1;
  mbx->state = SWIV_MBX_STATE_CONNECT;
}

// Returns 0 or a bad-field code without changing the mailbox. A version 0 header passes with its
// indices unchecked, as none of its words will be read.
std::int32_t SwivSmbValidate(const swiv_mailbox* mbx, std::uint32_t h) {
  switch (SwivSmbVersion(h)) {
    case 0:
      return 0;
    case 1: {
      std::uint16_t head = SwivSmbHead(h);
      std::uint16_t tail = SwivSmbTail(h);
      if (head == 0 || head > SWIV_SMB_INDEX_TOP) return SWIV_MBX_BAD_HEAD;
      if (tail == 0 || tail > SWIV_SMB_INDEX_TOP) return SWIV_MBX_BAD_TAIL;
      if (mbx->tail < head) head = static_cast<std::uint16_t>(head + SWIV_SMB_INDEX_TOP);
      // Undoes the wrap so the distance can be taken. With this side's head at 509 and a received
      // tail of 2, the tail becomes 513, four words on: 509, 510, 511 and 1.
      if (tail < mbx->head) tail = static_cast<std::uint16_t>(tail + SWIV_SMB_INDEX_TOP);
      // The peer cannot have more words left to read than this side has in flight.
      if (swiv_mbx_index_distance(mbx->window_len, head, mbx->tail) > mbx->in_flight) return SWIV_MBX_BAD_HEAD;
      if (swiv_mbx_index_distance(mbx->window_len, mbx->head, tail) >= mbx->window_len) return SWIV_MBX_BAD_TAIL;
      return 0;
    }
    default:
      return SWIV_MBX_BAD_VERSION;
  }
}

std::int32_t SwivSmbReceive(swiv_hw* hw, swiv_mailbox* mbx, std::uint16_t tail) {
  // The same unwrapping as in the validation, which must have passed first: the shared receive
  // step gets a tail that is not behind the head.
  if (tail < mbx->head) tail = static_cast<std::uint16_t>(tail + SWIV_SMB_INDEX_TOP);
  const std::int32_t status = swiv_mbx_step_receive(hw, mbx, tail);
  if (status != 0) return status;
  swiv_mbx_step_deliver(hw, mbx);
  // An incomplete message is not acknowledged: it is read again whole.
  mbx->head = swiv_mbx_index_back(mbx->window_len, mbx->head, mbx->partial);
  mbx->partial = 0;
  // Folds the head back into 1 to 511 before a header carries it: 513 becomes 2.
  if (mbx->head > SWIV_SMB_INDEX_TOP) mbx->head = static_cast<std::uint16_t>(mbx->head - SWIV_SMB_INDEX_TOP);
  return 0;
}

void SwivSmbTransmit(swiv_hw* hw, swiv_mailbox* mbx, std::uint16_t head) {
  if (mbx->tail < head) head = static_cast<std::uint16_t>(head + SWIV_SMB_INDEX_TOP);
  swiv_mbx_step_transmit(hw, mbx, head);
  // Bursts end on a message boundary.
  std::uint32_t whole = 0;
  // Adds up the queued messages that fit whole into what was just sent. With 45 words in flight
  // and messages of 10, 20 and 30, it stops at 30, since 60 is over 45.
  for (std::uint16_t at = mbx->tx.head; at != mbx->tx.tail;) {
    const std::uint32_t len = swiv_mbx_step_tx_len_at(mbx, at);
    if (whole + len > mbx->in_flight || whole + len >= SWIV_SMB_INDEX_TOP) break;
    whole += len;
    at = static_cast<std::uint16_t>(at + len);
  }
  // Moves the tail back over the cut message, 15 words in that example, so the header does not
  // announce a fragment. in_flight must shrink with it, because later heads are validated against
  // it.
  if (mbx->in_flight > whole) {
    mbx->tail = swiv_mbx_index_back(mbx->window_len, mbx->tail, static_cast<std::uint16_t>(mbx->in_flight - whole));
    mbx->in_flight = static_cast<std::uint16_t>(whole);
  }
  if (mbx->tail > SWIV_SMB_INDEX_TOP) mbx->tail = static_cast<std::uint16_t>(mbx->tail - SWIV_SMB_INDEX_TOP);
}

// Picks the next header by state. An open mailbox gets a data header even when idle; a
// disconnecting one keeps sending data headers until nothing is in flight.
void SwivSmbReply(swiv_hw* hw, swiv_mailbox* mbx, std::uint16_t head) {
  if (mbx->state == SWIV_MBX_STATE_OPEN || mbx->state == SWIV_MBX_STATE_DISCONNECT) {
    SwivSmbTransmit(hw, mbx, head);
    if (mbx->in_flight != 0 || mbx->state == SWIV_MBX_STATE_OPEN) {
      SwivSmbDataHeader(mbx);
    } else {
      // Everything queued has been dealt with, so version 0 is sent to tell the peer that this
      // side is leaving.
      mbx->remote_seed = 0;
      SwivSmbVersionHeader(mbx, 0);
    }
    return;
  }
  SwivSmbVersionHeader(mbx, 0);
}

// Steps back as far as the state requires: an open connection starts over, and a connecting one
// withdraws the version it had agreed to. The header left behind has no error flag, so a caller
// that wants one must build the header again.
void SwivSmbErrorHandling(swiv_mailbox* mbx) {
  if (mbx->state == SWIV_MBX_STATE_DISCONNECT) {
    mbx->remote_seed = 0;
  } else if (mbx->state == SWIV_MBX_STATE_OPEN) {
    SwivSmbConnectionReset(mbx);
  } else if (mbx->state == SWIV_MBX_STATE_CONNECT && mbx->remote_seed != 0) {
    mbx->local_seed = 1;
    mbx->remote_seed = 0;
  }
  SwivSmbVersionHeader(mbx, 0);
}

std::int32_t SwivSmbAct(swiv_hw* hw, swiv_mailbox* mbx) {
  // Kept as a copy because the reply overwrites mbx->header with the outgoing one.
  const std::uint32_t h = mbx->header;
  const std::int32_t valid = SwivSmbValidate(mbx, h);
  if (valid != 0) return valid;
  if (SwivSmbError(h) != 0) {
    SwivSmbErrorHandling(mbx);
    return 0;
  }
  // Version 0 means that the peer has no connection. That completes a disconnect, breaks an open
  // connection, and while connecting lets this side answer with the version it offers.
  if (SwivSmbVersion(h) == 0) {
    std::int32_t status = 0;
    if (mbx->state == SWIV_MBX_STATE_DISCONNECT) {
      mbx->state = SWIV_MBX_STATE_CLOSED;
      mbx->local_seed = mbx->remote_seed = 0;
    } else if (mbx->state == SWIV_MBX_STATE_OPEN) {
      SwivSmbConnectionReset(mbx);
      // Tells the caller that the connection was lost. remote_seed stays 0 after the reset, so
      // this reply carries version 0 and the version is agreed on a later pass.
      status = SWIV_RESET_WANTED;
    } else if (mbx->state == SWIV_MBX_STATE_CONNECT) {
      mbx->remote_seed = mbx->local_seed;
    }
    // The state is closed or connecting by now, so the reply comes down to a version header and no
    // data is sent.
    SwivSmbReply(hw, mbx, mbx->tail);
    return status;
  }
  if (mbx->state == SWIV_MBX_STATE_CONNECT) {
    // The peer speaks version 1 before this side has seen its version 0. The answer is version 0
    // again, and the announced words are left unread.
    if (mbx->remote_seed == 0) {
      SwivSmbReply(hw, mbx, SwivSmbHead(h));
      return 0;
    }
    if (mbx->remote_seed != 1) return SWIV_MBX_BAD_VERSION;
    mbx->state = SWIV_MBX_STATE_OPEN;
  }
  // Receiving comes before replying, so that the reply's head already acknowledges the words just
  // read.
  const std::int32_t status = SwivSmbReceive(hw, mbx, SwivSmbTail(h));
  if (status != 0) return status;
  SwivSmbReply(hw, mbx, SwivSmbHead(h));
  return 0;
}

// The write step; with emulation on, the switch manager's half first
// acknowledges everything the header about to be written announces.
void SwivSmbWriteStep(swiv_hw* hw, swiv_mailbox* mbx) {
  if (mbx->control_reg == SWIV_SM_MBX_CONTROL && hw->emulate_switch_manager != 0) {
    const std::uint32_t version = SwivSmbVersion(mbx->header);
    const std::uint32_t peer = SwivSmbRead(hw, SwivSmbPeerHalf(mbx));
    // For version 0 the peer's tail starts at 1; otherwise it is kept, so that no new words are
    // announced to this side.
    const std::uint32_t tail = version == 0 ? 1 : SwivSmbTail(peer);
    SwivSmbWrite(hw, SwivSmbPeerHalf(mbx), SwivSmbHeader(tail, version, SwivSmbTail(mbx->header), 0));
    if ((mbx->pending_control & SWIV_MBX_CTRL_REQ) != 0) {
      SwivSmbWrite(hw, mbx->control_reg, SWIV_SM_MBX_EMULATED_POST);
    }
  }
  // The header goes out before the control bits, so that a peer woken by the request finds it in
  // place.
  SwivSmbWrite(hw, mbx->window_reg, mbx->header);
  if (mbx->pending_control != 0) SwivSmbWrite(hw, mbx->control_reg, mbx->pending_control);
  // A zero header marks the slot as free; the process step answers busy while it is not.
  mbx->header = 0;
  mbx->pending_control = 0;
}

}  // namespace

std::int32_t swiv_sm_mbx_connect(swiv_hw* hw, swiv_mailbox* mbx) {
  SwivSmbEnter("swiv_sm_mbx_connect");
  if (mbx->rx.storage == nullptr) return SWIV_MBX_FULL;
  if (mbx->state != SWIV_MBX_STATE_CLOSED) return SWIV_MBX_BUSY;
  mbx->timeout = SWIV_MBX_CONNECT_TIMEOUT;
  mbx->state = SWIV_MBX_STATE_CONNECT;
  mbx->max_size = SWIV_MBX_MAX_SIZE;
  SwivSmbConnectionReset(mbx);
  // Must come before the version header is built: this assigns the pending bits, while the header
  // step ORs its request into them.
  mbx->pending_control = SWIV_MBX_CTRL_ACK_INTERRUPT | SWIV_MBX_CTRL_REQ_INTERRUPT | SWIV_MBX_CTRL_INTERRUPT_ENABLE;
  SwivSmbVersionHeader(mbx, 0);
  SwivSmbWriteStep(hw, mbx);
  return 0;
}

void swiv_sm_mbx_disconnect(swiv_hw* hw, swiv_mailbox* mbx) {
  SwivSmbEnter("swiv_sm_mbx_disconnect");
  std::int32_t budget = mbx->timeout != 0 ? static_cast<std::int32_t>(SWIV_SMB_DISCONNECT_BUDGET_US) : 0;
  mbx->state = SWIV_MBX_STATE_DISCONNECT;
  // Interrupts go off here, and the loop below drives the exchange by calling the process step
  // itself.
  SwivSmbWrite(hw, mbx->control_reg, SWIV_MBX_CTRL_INTERRUPT_DISABLE | SWIV_MBX_CTRL_REQ);
  // The body runs at least once, even with a timeout of 0, and ends early once the peer's version
  // 0 has closed the mailbox.
  do {
    OxaDelayMicroseconds(SWIV_SMB_DISCONNECT_STEP_US);
    (void)mbx->ops.process(hw, mbx);
    budget -= static_cast<std::int32_t>(SWIV_SMB_DISCONNECT_STEP_US);
  } while (budget > 0 && mbx->state != SWIV_MBX_STATE_CLOSED);
  // Closes the mailbox even if the peer never answered; what is still queued for sending is
  // dropped.
  mbx->state = SWIV_MBX_STATE_CLOSED;
  mbx->remote_seed = 0;
  swiv_mbx_step_reset_work(mbx, SwivSmbHead(mbx->header));
  swiv_mbx_step_drop_tx(mbx);
  SwivSmbWrite(hw, mbx->window_reg, 0);
}

std::int32_t swiv_sm_mbx_process(swiv_hw* hw, swiv_mailbox* mbx) {
  SwivSmbEnter("swiv_sm_mbx_process");
  if (mbx->state == SWIV_MBX_STATE_CLOSED) return 0;
  if (mbx->header != 0) return SWIV_MBX_BUSY;
  // The peer's request is noted before the interrupt bits are written back, and is answered with
  // an acknowledge when the new header goes out.
  if ((SwivSmbRead(hw, mbx->control_reg) & SWIV_MBX_CTRL_REQ_INTERRUPT) != 0) {
    mbx->pending_control = SWIV_MBX_CTRL_ACK;
  }
  SwivSmbWrite(hw, mbx->control_reg, SWIV_MBX_CTRL_REQ_INTERRUPT | SWIV_MBX_CTRL_ACK_INTERRUPT);
  mbx->header = SwivSmbRead(hw, SwivSmbPeerHalf(mbx));
  const std::int32_t status = SwivSmbAct(hw, mbx);
  switch (status) {
    case SWIV_MBX_BAD_TAIL:
    case SWIV_MBX_BAD_HEAD:
    case SWIV_MBX_BAD_VERSION:
    case SWIV_MBX_BAD_SIZE:
    case SWIV_MBX_RESERVED_BITS:
      // Error handling comes first because it resets the seeds and indices that the error header
      // then carries. The status still goes back to the caller.
      SwivSmbErrorHandling(mbx);
      SwivSmbVersionHeader(mbx, 1);
      break;
    default:
      break;
  }
  SwivSmbWriteStep(hw, mbx);
  return status;
}

// Just connect, disconnect and process differ for the switch manager; the queue operations and
// handler registration are the shared ones.
void swiv_mbx_install_sm_ops(swiv_mailbox* mbx) {
  mbx->ops.connect = swiv_sm_mbx_connect;
  mbx->ops.disconnect = swiv_sm_mbx_disconnect;
  mbx->ops.rx_has_message = swiv_mbx_rx_has_message;
  mbx->ops.tx_has_room = swiv_mbx_tx_has_room;
  mbx->ops.tx_is_empty = swiv_mbx_tx_is_empty;
  mbx->ops.enqueue_message = swiv_mbx_enqueue_message;
  mbx->ops.process = swiv_sm_mbx_process;
  mbx->ops.register_handlers = swiv_mbx_register_handlers;
}
