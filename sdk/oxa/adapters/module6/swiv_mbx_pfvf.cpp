// The PF/VF mailbox exchange of the switch family: two FIFOs in the record's
// buffer, a window of device registers per direction, a running CRC over the
// words of each direction, and one polled service pass per call.
#include <cstring>

#include "sdk/oxa/adapters/module6/swiv_mbx.h"
#include "sdk/oxa/adapters/module6/swiv_tlv.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Runs a polled message exchange through two register windows, one written by this side and one
// read from the peer. Callers connect, then queue messages in the transmit FIFO. Each service pass
// reads and validates the peer's header, takes in new words, hands finished messages to the
// handlers, retires acknowledged words, rewrites the window and ends by writing a reply header.
// The record carries state, FIFO counters, window indices and one CRC seed per direction between
// passes. Its header field doubles as a busy mark: nonzero while a pass runs, cleared by the final
// write.
constexpr std::uint32_t SWIV_MBXP_DEBUG_ENTRY = 0x00010000;
constexpr std::uint32_t SWIV_MBXP_DISCONNECT_BUDGET_US = 500;
constexpr std::uint32_t SWIV_MBXP_DISCONNECT_STEP_US = 19;

void SwivMbxpEnter(const char* name) { OxaDebugPrint(SWIV_MBXP_DEBUG_ENTRY, "Entering %s\n", name); }

std::uint32_t SwivMbxpRead(swiv_hw* hw, std::uint32_t reg) { return OxaReadMacRegister32Value(hw->back, reg); }
void SwivMbxpWrite(swiv_hw* hw, std::uint32_t reg, std::uint32_t value) {
  (void)OxaWriteMacRegister32(hw->back, reg, value);
}

struct SwivMbxpCrcTable {
  std::uint16_t entry[256];
  constexpr SwivMbxpCrcTable() : entry{} {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int bit = 0; bit < 8; ++bit) c = (c & 1u) != 0 ? (c >> 1) ^ 0xAC9Au : c >> 1;
      entry[i] = static_cast<std::uint16_t>(c);
    }
  }
};
constexpr SwivMbxpCrcTable kSwivMbxpCrc;

// ---- FIFOs: free-running counters over a power-of-two storage.
std::uint16_t SwivFifoMask(const swiv_mailbox_fifo& f) { return static_cast<std::uint16_t>(f.size - 1); }
// The 16-bit cast keeps the count right across counter overflow: tail 2 and head 65534 give 4
// words used.
std::uint16_t SwivFifoUsed(const swiv_mailbox_fifo& f) { return static_cast<std::uint16_t>(f.tail - f.head); }
std::uint16_t SwivFifoUnused(const swiv_mailbox_fifo& f) {
  return static_cast<std::uint16_t>(f.size + f.head - f.tail);
}
bool SwivFifoEmpty(const swiv_mailbox_fifo& f) { return f.head == f.tail; }
std::uint32_t& SwivFifoAt(const swiv_mailbox_fifo& f, std::uint32_t counter) {
  return f.storage[counter & SwivFifoMask(f)];
}
std::uint16_t SwivFifoFrontLen(const swiv_mailbox_fifo& f) {
  if (SwivFifoEmpty(f)) return 0;
  return static_cast<std::uint16_t>(swiv_tlv_words(SwivFifoAt(f, f.head)));
}
// A message is queued whole or not at all. With size 16, tail at position 14 and 5 words, first is
// 2: two words go to positions 14 and 15, three to positions 0 to 2.
std::int32_t SwivFifoEnqueue(swiv_mailbox_fifo& f, const std::uint32_t* message) {
  const std::uint32_t len = swiv_tlv_words(message[0]);
  if (len > f.size) return SWIV_MBX_BAD_SIZE;
  if (len > SwivFifoUnused(f)) return SWIV_MBX_FULL;
  const std::uint32_t position = f.tail & SwivFifoMask(f);
  const std::uint32_t first = len < f.size - position ? len : f.size - position;
  std::memcpy(f.storage, message + first, (len - first) * 4);  // the wrapped remainder
  std::memcpy(f.storage + position, message, first * 4);
  f.tail = static_cast<std::uint16_t>(f.tail + len);
  return 0;
}
void SwivFifoDropFront(swiv_mailbox_fifo& f) { f.head = static_cast<std::uint16_t>(f.head + SwivFifoFrontLen(f)); }
void SwivFifoDropAll(swiv_mailbox_fifo& f) { f.head = f.tail; }

// CRC over len words of a FIFO from counter position, wrapping once.
std::uint16_t SwivFifoCrc(const swiv_mailbox_fifo& f, std::uint16_t position, std::uint16_t len, std::uint16_t seed) {
  const std::uint32_t p = position & SwivFifoMask(f);
  const std::uint32_t first = len < f.size - p ? len : f.size - p;
  std::uint16_t crc = swiv_mbx_crc(f.storage + p, 2 * first, seed);
  if (len > first) crc = swiv_mbx_crc(f.storage, 2 * (len - first), crc);
  return crc;
}

// ---- Header fields.
std::uint32_t SwivHdrType(std::uint32_t h) { return h & 0xFu; }
std::uint16_t SwivHdrTail(std::uint32_t h) { return static_cast<std::uint16_t>(h >> 4 & 0xFu); }
std::uint16_t SwivHdrHead(std::uint32_t h) { return static_cast<std::uint16_t>(h >> 8 & 0xFu); }
std::uint32_t SwivHdrUpper(std::uint32_t h) { return h >> 16; }

// The halves differ in the single bit window_len: window 0x28 with length 8 gives the peer's half
// at 0x20.
std::uint32_t SwivMbxpPeerHalf(const swiv_mailbox* mbx) { return mbx->window_reg ^ mbx->window_len; }
std::uint16_t SwivMbxpMask(const swiv_mailbox* mbx) { return static_cast<std::uint16_t>(2 * mbx->window_len - 1); }
std::uint16_t SwivMbxpDistance(const swiv_mailbox* mbx, std::uint16_t a, std::uint16_t b) {
  return swiv_mbx_index_distance(mbx->window_len, a, b);
}

std::uint32_t SwivHdrCrc(std::uint32_t header, std::uint16_t seed) {
  return header | static_cast<std::uint32_t>(swiv_mbx_crc(&header, 1, seed)) << 16;
}

void SwivMbxpConnectHeader(swiv_mailbox* mbx) {
  mbx->header = SWIV_MBX_HDR_CONNECT | static_cast<std::uint32_t>(mbx->head) << 8 |
                static_cast<std::uint32_t>(mbx->rx.size - 1) << 16;
  mbx->pending_control |= SWIV_MBX_CTRL_REQ;
}

void SwivMbxpDataHeader(swiv_mailbox* mbx) {
  const std::uint32_t header = SWIV_MBX_HDR_DATA | static_cast<std::uint32_t>(mbx->tail) << 4 |
                               static_cast<std::uint32_t>(mbx->head) << 8;
  if (mbx->in_flight != 0) mbx->pending_control |= SWIV_MBX_CTRL_REQ;
  // The CRC runs over the in-flight words, starting at the first unacknowledged one. The result
  // goes only into the header; local_seed itself moves on acknowledgement, since unacknowledged
  // words are written and summed again in the next pass.
  const std::uint16_t seed = SwivFifoCrc(mbx->tx, static_cast<std::uint16_t>(mbx->tx.head + mbx->acked),
                                         mbx->in_flight, mbx->local_seed);
  mbx->header = SwivHdrCrc(header, seed);
}

void SwivMbxpDisconnectHeader(swiv_mailbox* mbx) {
  const std::uint32_t header = SWIV_MBX_HDR_DISCONNECT | static_cast<std::uint32_t>(mbx->tail) << 4 |
                               static_cast<std::uint32_t>(mbx->head) << 8;
  mbx->header = SwivHdrCrc(header, mbx->local_seed);
  mbx->pending_control |= SWIV_MBX_CTRL_ACK;
}

// Written into the peer's half at connect, so a stale header there is not
// taken for the peer's.
void SwivMbxpFalseDisconnectHeader(swiv_mailbox* mbx) {
  // Tail and head are swapped against SwivMbxpDisconnectHeader, as the header has to look written
  // by the peer: its tail must equal our head to pass SwivMbxpValidate. With both seeds equal
  // after a reset, the CRC matches as well.
  const std::uint32_t header = SWIV_MBX_HDR_DISCONNECT | static_cast<std::uint32_t>(mbx->head) << 4 |
                               static_cast<std::uint32_t>(mbx->tail) << 8;
  mbx->header = SwivHdrCrc(header, mbx->local_seed);
  mbx->pending_control |= SWIV_MBX_CTRL_ACK;
}

void SwivMbxpErrorHeader(swiv_mailbox* mbx, std::int32_t code) {
  switch (code) {
    case SWIV_MBX_BAD_TAIL:
    case SWIV_MBX_BAD_HEAD:
    case SWIV_MBX_BAD_TYPE:
    case SWIV_MBX_BAD_SIZE:
    case SWIV_MBX_RESERVED_BITS:
    case SWIV_MBX_BAD_CRC:
      break;
    default:
      return;
  }
  mbx->header = SWIV_MBX_HDR_ERROR | static_cast<std::uint32_t>(mbx->head) << 8 |
                (static_cast<std::uint32_t>(code) & 0xFFFFu) << 16;
  mbx->pending_control |= SWIV_MBX_CTRL_REQ;
}

std::int32_t SwivMbxpValidate(const swiv_mailbox* mbx, std::uint32_t h) {
  const std::uint16_t mask = SwivMbxpMask(mbx);
  const std::uint16_t head = SwivHdrHead(h);
  const std::uint16_t tail = SwivHdrTail(h);
  if ((h & 0xF000u) != 0) return SWIV_MBX_RESERVED_BITS;
  switch (SwivHdrType(h)) {
    case SWIV_MBX_HDR_DISCONNECT:
      if (tail != mbx->head) return SWIV_MBX_BAD_TAIL;
      [[fallthrough]];
    case SWIV_MBX_HDR_DATA:
      if (head == 0 || head == mask) return SWIV_MBX_BAD_HEAD;
      // With tail 5 and 3 words in flight the peer may report heads 2 to 5; head 1 gives distance
      // 4 and is refused, as is head 6 with distance 13.
      if (SwivMbxpDistance(mbx, head, mbx->tail) > mbx->in_flight) return SWIV_MBX_BAD_HEAD;
      if (tail == 0 || tail == mask) return SWIV_MBX_BAD_TAIL;
      if (SwivMbxpDistance(mbx, mbx->head, tail) >= mbx->window_len) return SWIV_MBX_BAD_TAIL;
      return 0;
    case SWIV_MBX_HDR_CONNECT: {
      const std::uint32_t size = SwivHdrUpper(h);
      // Accepts only values of the form 2^n - 1 from 7 up: 127 & 128 is 0, while 100 & 101 is 100.
      if (size < 7 || (size & (size + 1)) != 0) return SWIV_MBX_BAD_SIZE;
      [[fallthrough]];
    }
    case SWIV_MBX_HDR_ERROR:
      if (head == 0 || head == mask) return SWIV_MBX_BAD_HEAD;
      if (tail != 0) return SWIV_MBX_BAD_TAIL;
      return 0;
    default:
      return SWIV_MBX_BAD_TYPE;
  }
}

// Copies n words between a FIFO (from counter position) and a window half,
// from the word of index first on, wrapping from word W-1 to word 1.
void SwivMbxpCopyToWindow(swiv_hw* hw, swiv_mailbox* mbx, std::uint16_t position, std::uint16_t n,
                          std::uint16_t first) {
  std::uint16_t word = swiv_mbx_index_word(mbx->window_len, first);
  for (std::uint16_t i = 0; i < n; ++i) {
    SwivMbxpWrite(hw, mbx->window_reg + word, SwivFifoAt(mbx->tx, static_cast<std::uint16_t>(position + i)));
    ++mbx->tx_window_writes;
    // Word 0 of the half holds the header, so data skips it on the wrap.
    word = word + 1u == mbx->window_len ? 1 : static_cast<std::uint16_t>(word + 1);
  }
}

// Work dropped on a reset: sent words the peer's last header acknowledged
// take the messages they finish with them; what is left is discarded.
void SwivMbxpResetWorkAt(swiv_mailbox* mbx, std::uint16_t peer_head) {
  mbx->max_size = static_cast<std::uint16_t>(mbx->rx.size - 1);
  const std::uint16_t unacked = SwivMbxpDistance(mbx, peer_head, mbx->tail);
  if (unacked <= mbx->in_flight) mbx->acked = static_cast<std::uint16_t>(mbx->acked + mbx->in_flight - unacked);
  // A message with any acknowledged word goes, even one only partly sent, because its remainder
  // would make no sense after the restart. With messages of 5 and 6 words and 8 words
  // acknowledged, both are dropped. Messages without acknowledged words stay queued and are sent
  // from their first word.
  while (!SwivFifoEmpty(mbx->tx) && mbx->acked != 0) {
    const std::uint16_t len = SwivFifoFrontLen(mbx->tx);
    SwivFifoDropFront(mbx->tx);
    ++mbx->tx_discarded;
    mbx->acked = mbx->acked > len ? static_cast<std::uint16_t>(mbx->acked - len) : 0;
  }
  mbx->partial = mbx->acked = mbx->in_flight = mbx->arrived = 0;
  mbx->rx.head = mbx->rx.tail = 0;
}

// Takes the peer's head from mbx->header, so it has to run before a reply header replaces the
// received one.
void SwivMbxpResetWork(swiv_mailbox* mbx) { SwivMbxpResetWorkAt(mbx, SwivHdrHead(mbx->header)); }

void SwivMbxpConnectionReset(swiv_mailbox* mbx) {
  SwivMbxpResetWork(mbx);
  mbx->local_seed = mbx->remote_seed = 0xFFFF;
  mbx->state = mbx->state == SWIV_MBX_STATE_OPEN ? SWIV_MBX_STATE_CONNECT : SWIV_MBX_STATE_CLOSED;
}

void SwivMbxpUpdateMaxSize(swiv_mailbox* mbx, std::uint16_t size) {
  mbx->max_size = size;
  while (!SwivFifoEmpty(mbx->tx) && SwivFifoFrontLen(mbx->tx) > size) {
    SwivFifoDropFront(mbx->tx);
    ++mbx->tx_discarded;
  }
}

// Takes the words between our head and the peer's tail. Finished messages move rx.tail forward;
// the words of an unfinished one wait beyond it, counted by partial. With head 6 and peer tail 9,
// n is 3, head becomes 9 and window words 6, 7 and 1 are read.
std::int32_t SwivMbxpReceive(swiv_hw* hw, swiv_mailbox* mbx, std::uint16_t peer_tail) {
  std::uint16_t n = SwivMbxpDistance(mbx, mbx->head, peer_tail);
  const std::uint16_t room = static_cast<std::uint16_t>(SwivFifoUnused(mbx->rx) - mbx->partial);
  if (n > room) n = room;
  mbx->head = swiv_mbx_index_advance(mbx->window_len, mbx->head, n);
  mbx->arrived = n;
  if (n == 0) return 0;
  const std::uint32_t peer = SwivMbxpPeerHalf(mbx);
  std::uint16_t word =
      swiv_mbx_index_word(mbx->window_len, swiv_mbx_index_back(mbx->window_len, mbx->head, n));
  const std::uint16_t start = static_cast<std::uint16_t>(mbx->rx.tail + mbx->partial);
  for (std::uint16_t i = 0; i < n; ++i) {
    SwivFifoAt(mbx->rx, static_cast<std::uint16_t>(start + i)) = SwivMbxpRead(hw, peer + word);
    ++mbx->rx_window_reads;
    word = word + 1u == mbx->window_len ? 1 : static_cast<std::uint16_t>(word + 1);
  }
  // The words must end on a message boundary or inside a message the peer
  // may send.
  const std::uint32_t have = static_cast<std::uint32_t>(mbx->partial) + n;
  std::uint32_t sum = 0;
  std::uint32_t last = 0;
  // Adds up message lengths until they cover the words held. With 7 words holding a 4-word message
  // and the start of a 6-word one, sum reaches 10 and last is 6, which has to be within max_size.
  // The loop below then finishes the first message and leaves partial at 3.
  while (sum < have) {
    last = swiv_tlv_words(SwivFifoAt(mbx->rx, mbx->rx.tail + sum));
    sum += last;
  }
  if (sum > have && last > mbx->max_size) return SWIV_MBX_BAD_SIZE;
  mbx->partial = static_cast<std::uint16_t>(have);
  while (mbx->partial != 0) {
    const std::uint32_t len = swiv_tlv_words(SwivFifoAt(mbx->rx, mbx->rx.tail));
    if (len > mbx->partial) break;
    mbx->rx.tail = static_cast<std::uint16_t>(mbx->rx.tail + len);
    mbx->partial = static_cast<std::uint16_t>(mbx->partial - len);
    ++mbx->rx_messages_done;
    mbx->rx_words_done += len;
  }
  return 0;
}

// Advances remote_seed over the newly arrived words, then runs the header through it. One unit
// covers the header's low half, and swiv_mbx_crc leaves the upper half XORed into the result, so a
// matching CRC field cancels to 0. rx.tail and partial must still be as SwivMbxpReceive left them.
std::int32_t SwivMbxpCheckCrc(swiv_mailbox* mbx) {
  const std::uint16_t end = static_cast<std::uint16_t>(mbx->rx.tail + mbx->partial);
  mbx->remote_seed =
      SwivFifoCrc(mbx->rx, static_cast<std::uint16_t>(end - mbx->arrived), mbx->arrived, mbx->remote_seed);
  const std::uint32_t header = mbx->header;
  return swiv_mbx_crc(&header, 1, mbx->remote_seed) == 0 ? 0 : SWIV_MBX_BAD_CRC;
}

void SwivMbxpDeliver(swiv_hw* hw, swiv_mailbox* mbx) {
  while (!SwivFifoEmpty(mbx->rx)) {
    std::uint32_t* message = &SwivFifoAt(mbx->rx, mbx->rx.head);
    if (swiv_tlv_msg_parse(hw, message, mbx, mbx->handlers) < 0) ++mbx->rx_parse_failures;
    SwivFifoDropFront(mbx->rx);
  }
  // Moves the unfinished words to the start of the storage and rebases the counters, so each
  // message lies in one contiguous run when parsed. With rx.tail 12 and partial 3, words 12 to 14
  // go to 0 to 2.
  std::memmove(mbx->rx.storage, &SwivFifoAt(mbx->rx, mbx->rx.tail), mbx->partial * 4u);
  mbx->rx.tail = static_cast<std::uint16_t>(mbx->rx.tail - mbx->rx.head);
  mbx->rx.head = 0;
}

// Retires what peer_head acknowledges, refills the window and rewrites all in-flight words. Take
// window length 8, queued messages of 5 and 6 words, acked 0, 7 words in flight, tail 8 and
// peer_head 7: unacked is 1, so k is 6. Five words remain, tail moves by 4 to 12, the 5-word
// message is dropped and acked falls from 6 to 1. Five words then go out from index 7.
void SwivMbxpTransmitSteps(swiv_hw* hw, swiv_mailbox* mbx, std::uint16_t peer_head, bool crc) {
  const std::uint16_t unacked = SwivMbxpDistance(mbx, peer_head, mbx->tail);
  const std::uint16_t k = static_cast<std::uint16_t>(mbx->in_flight - unacked);
  // Must run before acked moves, as the acknowledged words start at the old position and
  // local_seed has to cover each word once.
  if (crc) {
    mbx->local_seed =
        SwivFifoCrc(mbx->tx, static_cast<std::uint16_t>(mbx->tx.head + mbx->acked), k, mbx->local_seed);
  }
  mbx->acked = static_cast<std::uint16_t>(mbx->acked + k);
  std::uint16_t n = static_cast<std::uint16_t>(SwivFifoUsed(mbx->tx) - mbx->acked);
  if (n > mbx->window_len - 1) n = static_cast<std::uint16_t>(mbx->window_len - 1);
  mbx->tail = swiv_mbx_index_advance(mbx->window_len, mbx->tail, static_cast<std::uint16_t>(n - unacked));
  mbx->in_flight = n;
  for (std::uint16_t len = SwivFifoFrontLen(mbx->tx); len != 0 && mbx->acked >= len;
       len = SwivFifoFrontLen(mbx->tx)) {
    SwivFifoDropFront(mbx->tx);
    mbx->acked = static_cast<std::uint16_t>(mbx->acked - len);
    ++mbx->tx_messages_done;
    mbx->tx_words_done += len;
  }
  SwivMbxpCopyToWindow(hw, mbx, static_cast<std::uint16_t>(mbx->tx.head + mbx->acked), mbx->in_flight,
                       swiv_mbx_index_back(mbx->window_len, mbx->tail, mbx->in_flight));
}

void SwivMbxpTransmit(swiv_hw* hw, swiv_mailbox* mbx, std::uint16_t peer_head) {
  SwivMbxpTransmitSteps(hw, mbx, peer_head, true);
}

// Picks the reply from the state left by the received header. A disconnecting mailbox keeps
// sending data headers while words are in flight and turns to a disconnect header once they are
// gone.
void SwivMbxpReply(swiv_hw* hw, swiv_mailbox* mbx, std::uint16_t peer_head) {
  switch (mbx->state) {
    case SWIV_MBX_STATE_CONNECT:
      SwivMbxpConnectHeader(mbx);
      break;
    case SWIV_MBX_STATE_OPEN:
    case SWIV_MBX_STATE_DISCONNECT:
      SwivMbxpTransmit(hw, mbx, peer_head);
      if (mbx->in_flight != 0 || mbx->state == SWIV_MBX_STATE_OPEN) {
        SwivMbxpDataHeader(mbx);
      } else {
        SwivMbxpDisconnectHeader(mbx);
      }
      break;
    default:
      SwivMbxpDisconnectHeader(mbx);
      break;
  }
}

std::int32_t SwivMbxpAct(swiv_hw* hw, swiv_mailbox* mbx) {
  const std::uint32_t h = mbx->header;
  const std::int32_t valid = SwivMbxpValidate(mbx, h);
  if (valid != 0) return valid;
  const std::uint16_t peer_head = SwivHdrHead(h);
  switch (SwivHdrType(h)) {
    case SWIV_MBX_HDR_DATA: {
      if (mbx->state == SWIV_MBX_STATE_CONNECT) {
        mbx->tail = peer_head;
        mbx->state = SWIV_MBX_STATE_OPEN;
      }
      std::int32_t status = SwivMbxpReceive(hw, mbx, SwivHdrTail(h));
      // The CRC check follows the copy since it reads the words from the FIFO, and precedes
      // delivery so handlers see only words that matched.
      if (status == 0) status = SwivMbxpCheckCrc(mbx);
      if (status != 0) return status;
      SwivMbxpDeliver(hw, mbx);
      // Handlers may have queued answers during delivery; the reply can carry them in this same
      // pass.
      SwivMbxpReply(hw, mbx, peer_head);
      return 0;
    }
    case SWIV_MBX_HDR_CONNECT: {
      const std::uint32_t size = SwivHdrUpper(h);
      if (mbx->state == SWIV_MBX_STATE_CONNECT) {
        if (size > mbx->rx.size) {
          mbx->max_size = static_cast<std::uint16_t>(mbx->rx.size - 1);
        } else {
          mbx->state = SWIV_MBX_STATE_OPEN;
          SwivMbxpUpdateMaxSize(mbx, static_cast<std::uint16_t>(size));
        }
      } else if (mbx->state == SWIV_MBX_STATE_OPEN || mbx->state == SWIV_MBX_STATE_DISCONNECT) {
        // Reset before tail is overwritten below: it needs the old tail to tell what the peer
        // acknowledged.
        SwivMbxpConnectionReset(mbx);
      }
      mbx->tail = peer_head;
      SwivMbxpReply(hw, mbx, peer_head);
      return 0;
    }
    case SWIV_MBX_HDR_DISCONNECT: {
      if (mbx->partial != 0) return SWIV_MBX_BAD_TAIL;
      mbx->arrived = 0;
      const std::int32_t status = SwivMbxpCheckCrc(mbx);
      if (status != 0) return status;
      // While messages remain queued the state is kept and the reply goes on sending them, so the
      // connection is reset only once the FIFO has drained.
      if ((mbx->state == SWIV_MBX_STATE_OPEN || mbx->state == SWIV_MBX_STATE_DISCONNECT) &&
          SwivFifoEmpty(mbx->tx)) {
        if (peer_head != mbx->tail) return SWIV_MBX_BAD_HEAD;
        SwivMbxpConnectionReset(mbx);
      }
      SwivMbxpReply(hw, mbx, peer_head);
      return 0;
    }
    default: {  // error
      if (mbx->state == SWIV_MBX_STATE_OPEN || mbx->state == SWIV_MBX_STATE_DISCONNECT) {
        SwivMbxpResetWork(mbx);
        mbx->local_seed = mbx->remote_seed = 0xFFFF;
        mbx->tail = peer_head;
        if (mbx->state == SWIV_MBX_STATE_OPEN) {
          mbx->state = SWIV_MBX_STATE_CONNECT;
          SwivMbxpReply(hw, mbx, peer_head);
        } else {
          SwivMbxpConnectHeader(mbx);
        }
      } else {
        SwivMbxpReply(hw, mbx, mbx->tail);
      }
      return 0;
    }
  }
}

// Ends a pass: data words are already in the window, the header follows, and the control bits come
// last so the peer is signalled after everything is in place. Zeroing header releases the busy
// mark swiv_mbx_process tests.
void SwivMbxpWriteStep(swiv_hw* hw, swiv_mailbox* mbx) {
  SwivMbxpWrite(hw, mbx->window_reg, mbx->header);
  if (mbx->pending_control != 0) SwivMbxpWrite(hw, mbx->control_reg, mbx->pending_control);
  mbx->header = 0;
  mbx->pending_control = 0;
}

}  // namespace

// Steps the switch-manager mailbox shares.
void swiv_mbx_step_reset_work(swiv_mailbox* mbx, std::uint16_t peer_head) { SwivMbxpResetWorkAt(mbx, peer_head); }
std::int32_t swiv_mbx_step_receive(swiv_hw* hw, swiv_mailbox* mbx, std::uint16_t peer_tail) {
  return SwivMbxpReceive(hw, mbx, peer_tail);
}
void swiv_mbx_step_deliver(swiv_hw* hw, swiv_mailbox* mbx) { SwivMbxpDeliver(hw, mbx); }
void swiv_mbx_step_transmit(swiv_hw* hw, swiv_mailbox* mbx, std::uint16_t peer_head) {
  SwivMbxpTransmitSteps(hw, mbx, peer_head, false);
}
std::uint16_t swiv_mbx_step_tx_len_at(const swiv_mailbox* mbx, std::uint16_t counter) {
  return static_cast<std::uint16_t>(swiv_tlv_words(SwivFifoAt(mbx->tx, counter)));
}
void swiv_mbx_step_drop_tx(swiv_mailbox* mbx) { SwivFifoDropAll(mbx->tx); }

// Takes two table steps per 16-bit half. XORing in the whole word leaves its upper half in r after
// the first two steps, ready for the next two. With an odd unit count that half stays XORed into
// the result, which the header check relies on.
std::uint16_t swiv_mbx_crc(const std::uint32_t* words, std::uint32_t units, std::uint16_t seed) {
  std::uint32_t r = seed;
  auto step = [&r] { r = (r >> 8) ^ kSwivMbxpCrc.entry[r & 0xFFu]; };
  for (std::uint32_t i = 0; units != 0; ++i) {
    r ^= words[i];
    step();
    step();
    if (--units == 0) break;
    step();
    step();
    --units;
  }
  return static_cast<std::uint16_t>(r & 0xFFFFu);
}

// Counts steps from a to b on the ring of legal indices, 1 to 14 for window length 8. When the
// subtraction borrows, the walk crosses the illegal 15 and 0, so 2 is taken off: 13 to 2 gives 3,
// for 14, 1 and 2.
std::uint16_t swiv_mbx_index_distance(std::uint16_t window_len, std::uint16_t a, std::uint16_t b) {
  const std::uint16_t mask = static_cast<std::uint16_t>(2 * window_len - 1);
  std::uint16_t r = static_cast<std::uint16_t>(b - a);
  if (r > b) r = static_cast<std::uint16_t>(r - 2);
  return static_cast<std::uint16_t>(r & mask);
}

// The extra step in t shows whether the sum passed the illegal values. From 13 by 3, t is 17 & 15
// = 1, not above 13, so the result is 2; from 13 by 1, t is 15 and the result is 14.
std::uint16_t swiv_mbx_index_advance(std::uint16_t window_len, std::uint16_t index, std::uint16_t n) {
  const std::uint16_t mask = static_cast<std::uint16_t>(2 * window_len - 1);
  const std::uint16_t t = static_cast<std::uint16_t>((index + n + 1) & mask);
  return static_cast<std::uint16_t>(t > index ? t - 1 : t + 1);
}

// Mirrors the advance: 2 back by 3 gives t 14, not below 2, so the result is 13.
std::uint16_t swiv_mbx_index_back(std::uint16_t window_len, std::uint16_t index, std::uint16_t n) {
  const std::uint16_t mask = static_cast<std::uint16_t>(2 * window_len - 1);
  const std::uint16_t t = static_cast<std::uint16_t>((index - n - 1) & mask);
  return static_cast<std::uint16_t>(t < index ? t + 1 : t - 1);
}

// Maps both laps of the ring onto data words 1 to window_len - 1: for length 8, index 7 is word 7,
// index 8 is word 1 and index 14 is word 7.
std::uint16_t swiv_mbx_index_word(std::uint16_t window_len, std::uint16_t index) {
  const std::uint16_t word = static_cast<std::uint16_t>((index >= window_len ? index + 1 : index) & (window_len - 1));
  return word == 0 ? 1 : word;
}

// Starts the handshake and returns without waiting for the peer; later service passes open the
// connection.
std::int32_t swiv_mbx_connect(swiv_hw* hw, swiv_mailbox* mbx) {
  SwivMbxpEnter("swiv_mbx_connect");
  if (mbx->rx.storage == nullptr) return SWIV_MBX_FULL;
  if (mbx->state != SWIV_MBX_STATE_CLOSED) return SWIV_MBX_BUSY;
  mbx->timeout = SWIV_MBX_CONNECT_TIMEOUT;
  mbx->state = SWIV_MBX_STATE_CONNECT;
  SwivMbxpResetWork(mbx);
  SwivMbxpFalseDisconnectHeader(mbx);
  SwivMbxpWrite(hw, SwivMbxpPeerHalf(mbx), mbx->header);
  // Assigned, not ORed, which drops the acknowledge bit left by the false disconnect header.
  mbx->pending_control = SWIV_MBX_CTRL_ACK_INTERRUPT | SWIV_MBX_CTRL_REQ_INTERRUPT | SWIV_MBX_CTRL_INTERRUPT_ENABLE;
  SwivMbxpConnectHeader(mbx);
  SwivMbxpWriteStep(hw, mbx);
  return 0;
}

void swiv_mbx_disconnect(swiv_hw* hw, swiv_mailbox* mbx) {
  SwivMbxpEnter("swiv_mbx_disconnect");
  // A mailbox whose timeout was zeroed gets a single pass; otherwise 500 in steps of 19 allows up
  // to 27.
  std::int32_t budget = mbx->timeout != 0 ? static_cast<std::int32_t>(SWIV_MBXP_DISCONNECT_BUDGET_US) : 0;
  mbx->state = SWIV_MBX_STATE_DISCONNECT;
  SwivMbxpWrite(hw, mbx->control_reg, SWIV_MBX_CTRL_INTERRUPT_DISABLE | SWIV_MBX_CTRL_REQ);
  do {
    OxaDelayMicroseconds(SWIV_MBXP_DISCONNECT_STEP_US);
    (void)mbx->ops.process(hw, mbx);
    budget -= static_cast<std::int32_t>(SWIV_MBXP_DISCONNECT_STEP_US);
  } while (budget > 0 && mbx->state != SWIV_MBX_STATE_CLOSED);
  SwivMbxpConnectionReset(mbx);
  SwivFifoDropAll(mbx->tx);
  SwivMbxpWrite(hw, mbx->window_reg, 0);
}

bool swiv_mbx_rx_has_message(swiv_mailbox* mbx) {
  SwivMbxpEnter("swiv_mbx_rx_has_message");
  const std::uint16_t len = SwivFifoFrontLen(mbx->rx);
  return len != 0 && len <= SwivFifoUsed(mbx->rx);
}

bool swiv_mbx_tx_has_room(swiv_mailbox* mbx, std::uint16_t words) {
  SwivMbxpEnter("swiv_mbx_tx_has_room");
  return mbx->state == SWIV_MBX_STATE_OPEN && SwivFifoUnused(mbx->tx) >= words;
}

bool swiv_mbx_tx_is_empty(swiv_mailbox* mbx) {
  SwivMbxpEnter("swiv_mbx_tx_is_empty");
  return SwivFifoEmpty(mbx->tx);
}

std::int32_t swiv_mbx_enqueue_message(swiv_hw* hw, swiv_mailbox* mbx, const std::uint32_t* message) {
  SwivMbxpEnter("swiv_mbx_enqueue_message");
  if (message == nullptr) return SWIV_BAD_PARAMETER;
  if (mbx->state == SWIV_MBX_STATE_CLOSED || mbx->state == SWIV_MBX_STATE_DISCONNECT) return SWIV_MBX_CLOSED;
  std::int32_t status = SwivFifoEnqueue(mbx->tx, message);
  // timeout counts retries, each with a delay and a service pass to make room: 2000 retries of 500
  // microseconds come to one second of delay. Once a failure has zeroed it, later calls try only
  // once until a connect restores the count.
  for (std::uint32_t retry = 0; status != 0 && retry < mbx->timeout; ++retry) {
    OxaDelayMicroseconds(mbx->retry_delay_us);
    (void)mbx->ops.process(hw, mbx);
    status = SwivFifoEnqueue(mbx->tx, message);
  }
  if (status != 0) {
    mbx->timeout = 0;
    ++mbx->enqueue_failures;
  }
  // With nothing in flight, a pass is run at once to send the message. From inside a handler this
  // pass returns SWIV_MBX_BUSY, and the reply of the running pass takes the message along.
  if (mbx->in_flight == 0) (void)mbx->ops.process(hw, mbx);
  return status;
}

std::int32_t swiv_mbx_process(swiv_hw* hw, swiv_mailbox* mbx) {
  SwivMbxpEnter("swiv_mbx_process");
  if (mbx->state == SWIV_MBX_STATE_CLOSED) return 0;
  // Stops a handler from starting a nested pass while the received header is still in use.
  if (mbx->header != 0) return SWIV_MBX_BUSY;
  if ((SwivMbxpRead(hw, mbx->control_reg) & SWIV_MBX_CTRL_REQ_INTERRUPT) != 0) {
    mbx->pending_control = SWIV_MBX_CTRL_ACK;
  }
  SwivMbxpWrite(hw, mbx->control_reg, SWIV_MBX_CTRL_REQ_INTERRUPT | SWIV_MBX_CTRL_ACK_INTERRUPT);
  mbx->header = SwivMbxpRead(hw, SwivMbxpPeerHalf(mbx));
  const std::int32_t status = SwivMbxpAct(hw, mbx);
  if (status < 0) SwivMbxpErrorHeader(mbx, status);
  SwivMbxpWriteStep(hw, mbx);
  return status;
}

// The loops in swiv_mbx_disconnect and swiv_mbx_enqueue_message reach the service pass through the
// process slot, so it must be filled before either runs.
void swiv_mbx_install_pfvf_ops(swiv_mailbox* mbx) {
  mbx->ops.connect = swiv_mbx_connect;
  mbx->ops.disconnect = swiv_mbx_disconnect;
  mbx->ops.rx_has_message = swiv_mbx_rx_has_message;
  mbx->ops.tx_has_room = swiv_mbx_tx_has_room;
  mbx->ops.tx_is_empty = swiv_mbx_tx_is_empty;
  mbx->ops.enqueue_message = swiv_mbx_enqueue_message;
  mbx->ops.process = swiv_mbx_process;
  mbx->ops.register_handlers = swiv_mbx_register_handlers;
}
