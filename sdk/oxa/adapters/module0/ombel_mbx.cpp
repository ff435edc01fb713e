/*
 * Passes short messages between a physical function and its virtual functions through a shared
 * buffer and a control register. Callers enter through the generic functions, which go through the
 * slots in hw->mbx.ops; one of the two parameter initialisers fills those slots with the PF or the
 * VF register access. A transfer takes the buffer lock, moves the words and then writes the
 * control register to signal the other side. The posted forms add a wait: a read first polls for a
 * message, a write afterwards polls for the acknowledge. Both waits share the budget in
 * poll_count, which must be set to a nonzero value after initialisation before they can work.
 */
#include "sdk/oxa/adapters/module0/ombel_mbx.h"

#include "sdk/oxa/adapters/module0/ombel_mac.h"
#include "sdk/oxa/adapters/module0/ombel_osdep.h"

namespace {

// PF side, for VF n.
constexpr std::uint32_t kPfControl = 0xC00;     // + 4n
// Each VF has 64 bytes of buffer, so word 2 of VF 3 is at 0x800 + 192 + 8 = 0x8C8.
constexpr std::uint32_t kPfBuffer = 0x800;      // + 64n + 4i
// For VF 3 a message shows as bit 3 and an acknowledge as bit 19.
constexpr std::uint32_t kVfEventCause = 0xC80;  // bit n message, 16 + n acknowledge
constexpr std::uint32_t kVfResetCause = 0xC88;
constexpr std::uint32_t kPfWritten = 0x1;
constexpr std::uint32_t kPfRead = 0x2;
// The lock bit differs between the sides: 0x8 here, 0x4 in the VF register.
constexpr std::uint32_t kPfLock = 0x8;
// VF side.
constexpr std::uint32_t kVfControl = 0xC40;
constexpr std::uint32_t kVfBuffer = 0x800;
constexpr std::uint32_t kVfWritten = 0x1;
constexpr std::uint32_t kVfRead = 0x2;
constexpr std::uint32_t kVfLock = 0x4;
constexpr std::uint32_t kVfPfMessage = 0x10;
constexpr std::uint32_t kVfPfAck = 0x20;
// Two bits: either one counts as a reset.
constexpr std::uint32_t kVfPfReset = 0xC0;
// 0xB0 is 0x10 + 0x20 + 0x80: message, acknowledge and one of the two reset bits. The other reset
// bit, 0x40, is not remembered between reads.
constexpr std::uint32_t kVfStickyBits = 0xB0;

void ZeroCounters(OMBEL_HW* hw) {
  hw->mbx.msgs_sent = 0;
  hw->mbx.msgs_received = 0;
  hw->mbx.acks_seen = 0;
  hw->mbx.requests_seen = 0;
  hw->mbx.resets_seen = 0;
}

// Polls one check slot within the budget; the budget drops to 0 when it
// runs out.
OMBEL_STATUS Poll(OMBEL_HW* hw, OMBEL_STATUS (*check)(OMBEL_HW*, std::uint16_t), std::uint16_t id) {
  // Counts on a copy, so a successful wait leaves the full budget for the next one.
  std::uint32_t countdown = hw->mbx.poll_count;
  // Tested before the null check, so a zero budget fails even when there is no slot to poll.
  if (countdown == 0) return OMBEL_ERR_MBX;
  if (check == nullptr) return OMBEL_SUCCESS;
  // With a budget of 3 and a check that keeps failing, this makes three checks and two delays,
  // because the break comes before the last delay.
  while (check(hw, id) != OMBEL_SUCCESS) {
    --countdown;
    if (countdown == 0) break;
    ombel_usec_delay(hw->mbx.poll_delay_us);
  }
  if (countdown == 0) {
    // One timeout disables waiting: later posted calls fail at once until poll_count is set again.
    hw->mbx.poll_count = 0;
    return OMBEL_ERR_MBX;
  }
  return OMBEL_SUCCESS;
}

}  // namespace

// ---- generic layer ----

OMBEL_STATUS ombel_null_mbx_transact(OMBEL_HW*, std::uint32_t*, std::uint16_t, std::uint16_t) {
  OMBEL_ENTER();
  // The message buffer is left untouched, so success from a read through this stub does not mean
  // that it holds data.
  return OMBEL_SUCCESS;
}

// Reports the flag as present, so a poll through this stub ends at its first check if the budget
// is not zero.
OMBEL_STATUS ombel_null_mbx_check_for_flag(OMBEL_HW*, std::uint16_t) {
  OMBEL_ENTER();
  return OMBEL_SUCCESS;
}

// The posted slots already get their real functions here; these work through the read, write and
// check slots and so follow whatever is installed there later.
void ombel_init_mbx_ops_generic(OMBEL_HW* hw) {
  OMBEL_ENTER();
  OMBEL_MBX_OPERATIONS& ops = hw->mbx.ops;
  ops.init_mbx_params = &ombel_null_ops_generic;
  ops.read = &ombel_null_mbx_transact;
  ops.write = &ombel_null_mbx_transact;
  ops.read_posted = &ombel_read_posted_mbx;
  ops.write_posted = &ombel_write_posted_mbx;
  ops.check_for_msg = &ombel_null_mbx_check_for_flag;
  ops.check_for_ack = &ombel_null_mbx_check_for_flag;
  ops.check_for_rst = &ombel_null_mbx_check_for_flag;
}

// An oversized read is cut to the mailbox size without telling the caller: a request for 40 words
// on a 16-word mailbox fills only the first 16.
OMBEL_STATUS ombel_read_mbx(OMBEL_HW* hw, std::uint32_t* message, std::uint16_t size,
                            std::uint16_t mbx_id) {
  OMBEL_ENTER();
  if (size > hw->mbx.size_words) size = hw->mbx.size_words;
  if (hw->mbx.ops.read == nullptr) return OMBEL_ERR_MBX;
  return hw->mbx.ops.read(hw, message, size, mbx_id);
}

OMBEL_STATUS ombel_write_mbx(OMBEL_HW* hw, std::uint32_t* message, std::uint16_t size,
                             std::uint16_t mbx_id) {
  OMBEL_ENTER();
  // Unlike a read, an oversized write is refused, since a shortened message would reach the other
  // side incomplete.
  if (size > hw->mbx.size_words) return OMBEL_ERR_MBX;
  // With no write slot the message is dropped and success returned, whereas a missing read slot is
  // an error.
  if (hw->mbx.ops.write == nullptr) return OMBEL_SUCCESS;
  return hw->mbx.ops.write(hw, message, size, mbx_id);
}

// A missing slot is an error here, while the polling form below takes it as success without
// waiting.
OMBEL_STATUS ombel_check_for_msg(OMBEL_HW* hw, std::uint16_t mbx_id) {
  OMBEL_ENTER();
  return hw->mbx.ops.check_for_msg != nullptr ? hw->mbx.ops.check_for_msg(hw, mbx_id) : OMBEL_ERR_MBX;
}

OMBEL_STATUS ombel_check_for_ack(OMBEL_HW* hw, std::uint16_t mbx_id) {
  OMBEL_ENTER();
  return hw->mbx.ops.check_for_ack != nullptr ? hw->mbx.ops.check_for_ack(hw, mbx_id) : OMBEL_ERR_MBX;
}

OMBEL_STATUS ombel_check_for_rst(OMBEL_HW* hw, std::uint16_t mbx_id) {
  OMBEL_ENTER();
  return hw->mbx.ops.check_for_rst != nullptr ? hw->mbx.ops.check_for_rst(hw, mbx_id) : OMBEL_ERR_MBX;
}

OMBEL_STATUS ombel_poll_for_msg(OMBEL_HW* hw, std::uint16_t mbx_id) {
  OMBEL_ENTER();
  return Poll(hw, hw->mbx.ops.check_for_msg, mbx_id);
}

OMBEL_STATUS ombel_poll_for_ack(OMBEL_HW* hw, std::uint16_t mbx_id) {
  OMBEL_ENTER();
  return Poll(hw, hw->mbx.ops.check_for_ack, mbx_id);
}

// Calls the slot directly and not ombel_read_mbx, so the size is not cut here and the caller must
// keep it within size_words.
OMBEL_STATUS ombel_read_posted_mbx(OMBEL_HW* hw, std::uint32_t* message, std::uint16_t size,
                                   std::uint16_t mbx_id) {
  OMBEL_ENTER();
  if (hw->mbx.ops.read == nullptr) return OMBEL_ERR_MBX;
  const OMBEL_STATUS status = ombel_poll_for_msg(hw, mbx_id);
  if (status != OMBEL_SUCCESS) return status;
  return hw->mbx.ops.read(hw, message, size, mbx_id);
}

OMBEL_STATUS ombel_write_posted_mbx(OMBEL_HW* hw, std::uint32_t* message, std::uint16_t size,
                                    std::uint16_t mbx_id) {
  OMBEL_ENTER();
  // The budget is tested before sending, so that no message goes out whose acknowledge could not
  // be waited for.
  if (hw->mbx.ops.write == nullptr || hw->mbx.poll_count == 0) return OMBEL_ERR_MBX;
  const OMBEL_STATUS status = hw->mbx.ops.write(hw, message, size, mbx_id);
  if (status != OMBEL_SUCCESS) return status;
  // An error from here means that no acknowledge was seen in time; the message itself has already
  // been written.
  return ombel_poll_for_ack(hw, mbx_id);
}

OMBEL_STATUS ombel_init_mbx_params_pf(OMBEL_HW* hw) {
  OMBEL_ENTER();
  const std::int32_t type = hw->mac.type;
  // Other MAC types return success with their slots and sizes unchanged, so success does not prove
  // that a mailbox exists.
  if (type != OMBEL_MAC_JARNEL && type != OMBEL_MAC_FENNET && type != OMBEL_MAC_GASPO) {
    return OMBEL_SUCCESS;
  }
  // A zero budget keeps the posted calls failing until the owner sets poll_count.
  hw->mbx.poll_count = 0;
  hw->mbx.poll_delay_us = 0;
  hw->mbx.size_words = OMBEL_VFMAILBOX_SIZE;
  hw->mbx.ops.read = &ombel_read_mbx_pf;
  hw->mbx.ops.write = &ombel_write_mbx_pf;
  hw->mbx.ops.read_posted = &ombel_read_posted_mbx;
  hw->mbx.ops.write_posted = &ombel_write_posted_mbx;
  hw->mbx.ops.check_for_msg = &ombel_check_for_msg_pf;
  hw->mbx.ops.check_for_ack = &ombel_check_for_ack_pf;
  hw->mbx.ops.check_for_rst = &ombel_check_for_rst_pf;
  ZeroCounters(hw);
  return OMBEL_SUCCESS;
}

// Differs from the PF form in having no MAC type check and in using a 500 microsecond poll delay.
OMBEL_STATUS ombel_init_mbx_params_vf(OMBEL_HW* hw) {
  OMBEL_ENTER();
  hw->mbx.poll_count = 0;
  hw->mbx.poll_delay_us = 500;
  hw->mbx.size_words = OMBEL_VFMAILBOX_SIZE;
  hw->mbx.ops.read = &ombel_read_mbx_vf;
  hw->mbx.ops.write = &ombel_write_mbx_vf;
  hw->mbx.ops.read_posted = &ombel_read_posted_mbx;
  hw->mbx.ops.write_posted = &ombel_write_posted_mbx;
  hw->mbx.ops.check_for_msg = &ombel_check_for_msg_vf;
  hw->mbx.ops.check_for_ack = &ombel_check_for_ack_vf;
  hw->mbx.ops.check_for_rst = &ombel_check_for_rst_vf;
  ZeroCounters(hw);
  return OMBEL_SUCCESS;
}

// ---- PF side ----

OMBEL_STATUS ombel_check_for_bit_pf(OMBEL_HW* hw, std::uint32_t mask) {
  OMBEL_ENTER();
  if ((ombel_rd32(hw, kVfEventCause) & mask) == 0) return OMBEL_ERR_MBX;
  // Writes back only the tested bits, which acknowledges this event and leaves those of other VFs
  // pending. A check therefore consumes what it finds.
  ombel_wr32(hw, kVfEventCause, mask);
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_check_for_msg_pf(OMBEL_HW* hw, std::uint16_t vf) {
  OMBEL_ENTER();
  // Messages use the low 16 bits only; VF 16 would land on bit 16, the acknowledge of VF 0.
  if (vf >= 16) return OMBEL_ERR_MBX;
  const OMBEL_STATUS status = ombel_check_for_bit_pf(hw, 1u << vf);
  if (status == OMBEL_SUCCESS) ++hw->mbx.requests_seen;
  return status;
}

OMBEL_STATUS ombel_check_for_ack_pf(OMBEL_HW* hw, std::uint16_t vf) {
  OMBEL_ENTER();
  // Keeps the shift below 32: VF 15 gives bit 31, the last one.
  if (vf >= 16) return OMBEL_ERR_MBX;
  const OMBEL_STATUS status = ombel_check_for_bit_pf(hw, 1u << (16 + vf));
  if (status == OMBEL_SUCCESS) ++hw->mbx.acks_seen;
  return status;
}

OMBEL_STATUS ombel_check_for_rst_pf(OMBEL_HW* hw, std::uint16_t vf) {
  OMBEL_ENTER();
  // Resets have a register of their own with one bit per VF, hence the limit of 32 and not 16.
  if (vf >= 32) return OMBEL_ERR_MBX;
  const std::uint32_t bit = 1u << vf;
  if ((ombel_rd32(hw, kVfResetCause) & bit) == 0) return OMBEL_ERR_MBX;
  ombel_wr32(hw, kVfResetCause, bit);
  ++hw->mbx.resets_seen;
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_obtain_mbx_lock_pf(OMBEL_HW* hw, std::uint16_t vf) {
  OMBEL_ENTER();
  const std::uint32_t control = kPfControl + 4u * vf;
  // The lock is requested by writing the bit and held only if it reads back set. Eleven tries with
  // a delay of 1000 microseconds each give up after about 11 ms.
  for (int i = 0; i < 11; ++i) {
    ombel_wr32(hw, control, kPfLock);
    if ((ombel_rd32(hw, control) & kPfLock) != 0) return OMBEL_SUCCESS;
    ombel_usec_delay(1000);
  }
  return OMBEL_ERR_MBX;
}

OMBEL_STATUS ombel_write_mbx_pf(OMBEL_HW* hw, std::uint32_t* message, std::uint16_t size,
                                std::uint16_t vf) {
  OMBEL_ENTER();
  const OMBEL_STATUS status = ombel_obtain_mbx_lock_pf(hw, vf);
  // The two checks below discard a pending message and acknowledge of this VF, so that an old
  // acknowledge is not taken for the answer to this message. Flags found there still raise the
  // counters.
  if (status != OMBEL_SUCCESS) return status;
  (void)ombel_check_for_msg_pf(hw, vf);
  (void)ombel_check_for_ack_pf(hw, vf);
  for (std::uint16_t i = 0; i < size; ++i) ombel_wr32(hw, kPfBuffer + 64u * vf + 4u * i, message[i]);
  // Signals only after the last word is in the buffer. The value leaves out kPfLock, so the lock
  // bit is not requested again.
  ombel_wr32(hw, kPfControl + 4u * vf, kPfWritten);
  ++hw->mbx.msgs_sent;
  return OMBEL_SUCCESS;
}

// Does not test whether a message is waiting; that is up to a prior check or the posted form.
OMBEL_STATUS ombel_read_mbx_pf(OMBEL_HW* hw, std::uint32_t* message, std::uint16_t size,
                               std::uint16_t vf) {
  OMBEL_ENTER();
  const OMBEL_STATUS status = ombel_obtain_mbx_lock_pf(hw, vf);
  if (status != OMBEL_SUCCESS) return status;
  for (std::uint16_t i = 0; i < size; ++i) message[i] = ombel_rd32(hw, kPfBuffer + 64u * vf + 4u * i);
  // Acknowledges after the copy, since the VF may reuse the buffer once it sees this.
  ombel_wr32(hw, kPfControl + 4u * vf, kPfRead);
  ++hw->mbx.msgs_received;
  return OMBEL_SUCCESS;
}

// ---- VF side ----

std::uint32_t ombel_read_v2p_mailbox(OMBEL_HW* hw) {
  OMBEL_ENTER();
  const std::uint32_t control = ombel_rd32(hw, kVfControl);
  // Merges the live register with events saved by earlier reads. Reading can clear event bits in
  // the hardware, so a read made for one purpose must not lose an event that another check is
  // waiting for.
  const std::uint32_t value = control | hw->dev_spec.vf.mailbox_sticky_bits;
  hw->dev_spec.vf.mailbox_sticky_bits |= control & kVfStickyBits;
  return value;
}

OMBEL_STATUS ombel_check_for_bit_vf(OMBEL_HW* hw, std::uint32_t mask) {
  OMBEL_ENTER();
  const std::uint32_t value = ombel_read_v2p_mailbox(hw);
  // Drops only the tested events from the saved set. If the register reads 0x30, a message check
  // succeeds and leaves 0x20 saved, so a later acknowledge check succeeds even when the register
  // then reads 0.
  hw->dev_spec.vf.mailbox_sticky_bits &= ~mask;
  return (value & mask) != 0 ? OMBEL_SUCCESS : OMBEL_ERR_MBX;
}

// The mailbox id is ignored, as a VF uses a single control register and buffer.
OMBEL_STATUS ombel_check_for_msg_vf(OMBEL_HW* hw, std::uint16_t) {
  OMBEL_ENTER();
  const OMBEL_STATUS status = ombel_check_for_bit_vf(hw, kVfPfMessage);
  if (status == OMBEL_SUCCESS) ++hw->mbx.requests_seen;
  return status;
}

OMBEL_STATUS ombel_check_for_ack_vf(OMBEL_HW* hw, std::uint16_t) {
  OMBEL_ENTER();
  const OMBEL_STATUS status = ombel_check_for_bit_vf(hw, kVfPfAck);
  if (status == OMBEL_SUCCESS) ++hw->mbx.acks_seen;
  return status;
}

// A saved 0x80 is still found later, but 0x40 counts only if it is set in this very read.
OMBEL_STATUS ombel_check_for_rst_vf(OMBEL_HW* hw, std::uint16_t) {
  OMBEL_ENTER();
  const OMBEL_STATUS status = ombel_check_for_bit_vf(hw, kVfPfReset);
  if (status == OMBEL_SUCCESS) ++hw->mbx.resets_seen;
  return status;
}

OMBEL_STATUS ombel_obtain_mbx_lock_vf(OMBEL_HW* hw) {
  OMBEL_ENTER();
  for (int i = 0; i < 11; ++i) {
    ombel_wr32(hw, kVfControl, kVfLock);
    // Reads through the saving helper, so a message or acknowledge that arrives while waiting for
    // the lock is kept. The lock bit is not among the saved bits, so it reflects the register as
    // it is now.
    if ((ombel_read_v2p_mailbox(hw) & kVfLock) != 0) return OMBEL_SUCCESS;
    ombel_usec_delay(1000);
  }
  return OMBEL_ERR_MBX;
}

OMBEL_STATUS ombel_write_mbx_vf(OMBEL_HW* hw, std::uint32_t* message, std::uint16_t size,
                                std::uint16_t mbx_id) {
  OMBEL_ENTER();
  const OMBEL_STATUS status = ombel_obtain_mbx_lock_vf(hw);
  // As on the PF side, the checks below clear old events first, here from the saved bits as well.
  if (status != OMBEL_SUCCESS) return status;
  (void)ombel_check_for_msg_vf(hw, mbx_id);
  (void)ombel_check_for_ack_vf(hw, mbx_id);
  for (std::uint16_t i = 0; i < size; ++i) ombel_wr32(hw, kVfBuffer + 4u * i, message[i]);
  ++hw->mbx.msgs_sent;
  // Must follow the buffer writes, as it tells the PF that the message is complete.
  ombel_wr32(hw, kVfControl, kVfWritten);
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_read_mbx_vf(OMBEL_HW* hw, std::uint32_t* message, std::uint16_t size,
                               std::uint16_t) {
  OMBEL_ENTER();
  const OMBEL_STATUS status = ombel_obtain_mbx_lock_vf(hw);
  if (status != OMBEL_SUCCESS) return status;
  for (std::uint16_t i = 0; i < size; ++i) message[i] = ombel_rd32(hw, kVfBuffer + 4u * i);
  // Comes after the copy, so that the PF does not replace words still being read.
  ombel_wr32(hw, kVfControl, kVfRead);
  ++hw->mbx.msgs_received;
  return OMBEL_SUCCESS;
}
