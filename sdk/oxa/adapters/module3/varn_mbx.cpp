// The PF/VF mailbox. A VF n has 16 words of shared memory and a control
// register on the PF side; its "sent" and "acknowledged" events arrive in the
// interrupt-cause register of its group of 16, its resets in the reset-event
// register of its half of 64. The VF side sees the same memory and its own
// control register at VF-relative offsets (the VF record's register access
// maps them to the VF's number).
#include "sdk/oxa/adapters/module3/varn_mbx.h"

#include "sdk/oxa/adapters/module3/varn_osdep.h"

namespace {

// Moves short messages between the PF and its VFs through shared words guarded by a lock bit. One
// of the two init routines at the end fills the slot table in hw->mbx with the PF or the VF set,
// and the public calls go through that table, checking sizes first. Each transfer takes the lock,
// copies the words, then writes "sent" or "acknowledged" to the control register. Posted calls add
// polling, which needs a nonzero poll_count; both init routines leave it at 0. The counters in
// mbx.stats and the VF's sticky bits are shared by all these routines.
constexpr std::uint32_t kPfControl = 0x4B00;     // + 4 * vf
constexpr std::uint32_t kPfMemory = 0x13000;     // + 64 * vf + 4 * word
constexpr std::uint32_t kPfInterrupt = 0x0710;   // + 4 * (vf / 16)
constexpr std::uint32_t kPfStatusSent = 0x1;
constexpr std::uint32_t kPfAcknowledged = 0x2;
constexpr std::uint32_t kPfLock = 0x8;

// Highest VF number the PF slots accept. The addresses are plain arithmetic, so a larger number
// would land on registers outside the mailbox: VF 64 would give interrupt register 0x0720.
constexpr std::uint16_t kMaxVf = 63;

// VF side.
constexpr std::uint32_t kVfControl = 0x02FC;
constexpr std::uint32_t kVfMemory = 0x0200;  // + 4 * word
constexpr std::uint32_t kVfSent = 0x1;
constexpr std::uint32_t kVfAcknowledged = 0x2;
constexpr std::uint32_t kVfLock = 0x4;
constexpr std::uint32_t kVfPfMessage = 0x10;
constexpr std::uint32_t kVfPfAck = 0x20;
// Either bit counts as a reset. Only 0x80 is also sticky; 0x40 is seen only while the register
// itself reports it.
constexpr std::uint32_t kVfResetMask = 0xC0;
// Indications a read of the VF control register consumes: kept until asked for.
constexpr std::uint32_t kVfStickyBits = 0x10 | 0x20 | 0x80;
constexpr std::uint32_t kVfPollDelayUs = 500;

std::uint32_t PfControl(std::uint16_t vf) { return kPfControl + 4u * vf; }
// The stride of 64 bytes is exactly 16 words, so word 16 of one VF is word 0 of the next. VF 3,
// word 2 gives 0x13000 + 192 + 8 = 0x130C8.
std::uint32_t PfMemory(std::uint16_t vf, std::uint16_t word) {
  return kPfMemory + 64u * vf + 4u * word;
}

// Reset-event register of a VF's half and the register that clears it; 0
// for a MAC type without one.
std::uint32_t ResetEventRead(const VARN_HW* hw, std::uint16_t vf) {
  const bool high = vf >= 32;
  switch (hw->mac.type) {
    case VARN_MAC_FRANDLE:
      return high ? 0x01C0 : 0x0600;
    case VARN_MAC_YARVEL:
    case VARN_MAC_MENDO:
    case VARN_MAC_MENDOEM_X:
    case VARN_MAC_MENDOEM_A:
      return high ? 0x0704 : 0x0700;
    default:
      return 0;
  }
}
// Differs from the register that was read on VARN_MAC_FRANDLE (0x0600 or 0x01C0); on the other
// listed types both are the same.
std::uint32_t ResetEventClear(std::uint16_t vf) { return vf >= 32 ? 0x0704 : 0x0700; }

// Polls a check slot until it reports something or the count runs out.
VARN_STATUS Poll(VARN_HW* hw, VARN_STATUS (*check)(VARN_HW*, std::uint16_t), std::uint16_t id,
                 const char* what) {
  std::uint32_t count = hw->mbx.poll_count;
  if (count != 0 && check != nullptr) {
    // A poll_count of 3 means at most three checks with two delays between them, as the last
    // failure leaves before waiting. Any status but success counts as "not yet", so a VF number
    // out of range also uses up the whole count.
    while (check(hw, id) != VARN_SUCCESS) {
      --count;
      if (count == 0) break;
      varn_usec_delay(hw->mbx.poll_delay_us);
    }
    if (count == 0) varn_debug("%s: Polling for VF%d mailbox %s timedout\n", "varn_poll_mbx", id, what);
  }
  // A starting count of 0 ends here as an error without a single check.
  return count != 0 ? VARN_SUCCESS : VARN_ERR_MBX;
}

// A VF number above 63 has no mailbox registers: nothing is touched.
VARN_STATUS ObtainLockPf(VARN_HW* hw, std::uint16_t vf) {
  if (vf > kMaxVf) return VARN_ERR_PARAM;
  // The lock is a request: the bit is written, then read back, and only if it reads as set does
  // the PF own the memory.
  varn_wr32(hw, PfControl(vf), kPfLock);
  if ((varn_rd32(hw, PfControl(vf)) & kPfLock) != 0) return VARN_SUCCESS;
  varn_debug("%s: Failed to obtain mailbox lock for VF%d\n", "varn_obtain_mbx_lock_pf", vf);
  return VARN_ERR_MBX;
}

// Tests and clears one bit of a VF's interrupt-cause register.
VARN_STATUS CheckInterruptBit(VARN_HW* hw, std::uint16_t vf, unsigned base) {
  // One register serves 16 VFs, with "sent" in bits 0 to 15 and "acknowledged" in bits 16 to 31.
  // VF 37 uses register 0x0718, bit 5 for a message (base 0) and bit 21 for an ack (base 16).
  const std::uint32_t reg = kPfInterrupt + 4u * (vf / 16u);
  const std::uint32_t bit = 1u << (base + vf % 16u);
  if ((varn_rd32(hw, reg) & bit) == 0) return VARN_ERR_MBX;
  // Writes just the tested bit, so events of the other VFs in the group stay pending.
  varn_wr32(hw, reg, bit);
  return VARN_SUCCESS;
}

VARN_STATUS CheckForMsgPf(VARN_HW* hw, std::uint16_t vf) {
  varn_entering("varn_check_for_msg_pf");
  if (vf > kMaxVf) return VARN_ERR_PARAM;
  if (CheckInterruptBit(hw, vf, 0) != VARN_SUCCESS) return VARN_ERR_MBX;
  ++hw->mbx.stats.requests;
  return VARN_SUCCESS;
}

VARN_STATUS CheckForAckPf(VARN_HW* hw, std::uint16_t vf) {
  varn_entering("varn_check_for_ack_pf");
  if (vf > kMaxVf) return VARN_ERR_PARAM;
  if (CheckInterruptBit(hw, vf, 16) != VARN_SUCCESS) return VARN_ERR_MBX;
  ++hw->mbx.stats.acks;
  return VARN_SUCCESS;
}

// Reports a reset once, since the event is cleared as it is found. VF 40 is in the upper half and
// uses bit 8. A MAC type without a reset-event register reads nothing and reports no reset.
VARN_STATUS CheckForRstPf(VARN_HW* hw, std::uint16_t vf) {
  varn_entering("varn_check_for_rst_pf");
  if (vf > kMaxVf) return VARN_ERR_PARAM;
  const std::uint32_t reg = ResetEventRead(hw, vf);
  const std::uint32_t events = reg != 0 ? varn_rd32(hw, reg) : 0;
  const std::uint32_t bit = 1u << (vf % 32u);
  if ((events & bit) == 0) return VARN_ERR_MBX;
  varn_wr32(hw, ResetEventClear(vf), bit);
  ++hw->mbx.stats.resets;
  return VARN_SUCCESS;
}

// The size is not checked here; the public write calls reject one above mbx.size before they get
// here. The VF range check comes from ObtainLockPf. A message from the VF still pending at this
// point loses its indication, yet is counted in stats.requests.
VARN_STATUS WritePf(VARN_HW* hw, const std::uint32_t* msg, std::uint16_t size, std::uint16_t vf) {
  varn_entering("varn_write_mbx_pf");
  const VARN_STATUS status = ObtainLockPf(hw, vf);
  if (status != VARN_SUCCESS) return status;
  // Clear indications left from before this message.
  (void)CheckForMsgPf(hw, vf);
  (void)CheckForAckPf(hw, vf);
  for (std::uint16_t i = 0; i < size; ++i) varn_wr32(hw, PfMemory(vf, i), msg[i]);
  // Must follow the copy, as this tells the VF that the words are complete. The value written
  // leaves out the lock bit.
  varn_wr32(hw, PfControl(vf), kPfStatusSent);
  ++hw->mbx.stats.sent;
  return VARN_SUCCESS;
}

VARN_STATUS ReadPf(VARN_HW* hw, std::uint32_t* msg, std::uint16_t size, std::uint16_t vf) {
  varn_entering("varn_read_mbx_pf");
  const VARN_STATUS status = ObtainLockPf(hw, vf);
  if (status != VARN_SUCCESS) return status;
  for (std::uint16_t i = 0; i < size; ++i) msg[i] = varn_rd32(hw, PfMemory(vf, i));
  // Acknowledge only after the last word is copied, because the VF may take it as leave to reuse
  // the memory.
  varn_wr32(hw, PfControl(vf), kPfAcknowledged);
  ++hw->mbx.stats.received;
  return VARN_SUCCESS;
}

// Zeroes the shared words without taking the lock or signalling the VF.
VARN_STATUS ClearPf(VARN_HW* hw, std::uint16_t vf) {
  varn_entering("varn_clear_mbx_pf");
  if (vf > kMaxVf) return VARN_ERR_PARAM;
  for (std::uint16_t i = 0; i < hw->mbx.size; ++i) varn_wr32(hw, PfMemory(vf, i), 0);
  return VARN_SUCCESS;
}

// Reads the VF control register; indications read once stay in the record
// until a check asks for them.
std::uint32_t ReadVfControl(VARN_HW* hw) {
  // Merges bits saved by earlier reads with the live ones. If the register reads 0x30, a message
  // check succeeds and leaves 0x20 saved, so a later ack check succeeds even when the register
  // then reads 0.
  const std::uint32_t value = varn_rd32(hw, kVfControl) | hw->mbx.vf_sticky_bits;
  hw->mbx.vf_sticky_bits |= value & kVfStickyBits;
  return value;
}

VARN_STATUS CheckVfBits(VARN_HW* hw, std::uint32_t mask) {
  const std::uint32_t value = ReadVfControl(hw);
  // Consumes just the bits asked for; other saved indications wait for their own check.
  hw->mbx.vf_sticky_bits &= ~mask;
  return (value & mask) != 0 ? VARN_SUCCESS : VARN_ERR_MBX;
}

VARN_STATUS CheckForMsgVf(VARN_HW* hw, std::uint16_t) {
  varn_entering("varn_check_for_msg_vf");
  if (CheckVfBits(hw, kVfPfMessage) != VARN_SUCCESS) return VARN_ERR_MBX;
  ++hw->mbx.stats.requests;
  return VARN_SUCCESS;
}

VARN_STATUS CheckForAckVf(VARN_HW* hw, std::uint16_t) {
  varn_entering("varn_check_for_ack_vf");
  if (CheckVfBits(hw, kVfPfAck) != VARN_SUCCESS) return VARN_ERR_MBX;
  ++hw->mbx.stats.acks;
  return VARN_SUCCESS;
}

VARN_STATUS CheckForRstVf(VARN_HW* hw, std::uint16_t) {
  varn_entering("varn_check_for_rst_vf");
  if (CheckVfBits(hw, kVfResetMask) != VARN_SUCCESS) return VARN_ERR_MBX;
  ++hw->mbx.stats.resets;
  return VARN_SUCCESS;
}

VARN_STATUS ObtainLockVf(VARN_HW* hw) {
  varn_wr32(hw, kVfControl, kVfLock);
  // Reads through ReadVfControl rather than directly, so that a message or ack indication consumed
  // by this read is kept for the later checks.
  return (ReadVfControl(hw) & kVfLock) != 0 ? VARN_SUCCESS : VARN_ERR_MBX;
}

// Dropping old indications matters to the posted write: an ack left from an earlier message would
// otherwise end its wait at once.
VARN_STATUS WriteVf(VARN_HW* hw, const std::uint32_t* msg, std::uint16_t size, std::uint16_t id) {
  varn_entering("varn_write_mbx_vf");
  const VARN_STATUS status = ObtainLockVf(hw);
  if (status != VARN_SUCCESS) return status;
  // Clear indications left from before this message.
  (void)CheckForMsgVf(hw, id);
  (void)CheckForAckVf(hw, id);
  for (std::uint16_t i = 0; i < size; ++i) varn_wr32(hw, kVfMemory + 4u * i, msg[i]);
  ++hw->mbx.stats.sent;
  // Signalling the message also gives up the lock.
  varn_wr32(hw, kVfControl, kVfSent);
  return VARN_SUCCESS;
}

VARN_STATUS ReadVf(VARN_HW* hw, std::uint32_t* msg, std::uint16_t size, std::uint16_t) {
  varn_entering("varn_read_mbx_vf");
  const VARN_STATUS status = ObtainLockVf(hw);
  if (status != VARN_SUCCESS) return status;
  for (std::uint16_t i = 0; i < size; ++i) msg[i] = varn_rd32(hw, kVfMemory + 4u * i);
  varn_wr32(hw, kVfControl, kVfAcknowledged);
  ++hw->mbx.stats.received;
  return VARN_SUCCESS;
}

}  // namespace

VARN_STATUS varn_read_mbx(VARN_HW* hw, std::uint32_t* msg, std::uint16_t size, std::uint16_t id) {
  varn_entering("varn_read_mbx");
  // An oversized read is shortened without telling the caller, and msg beyond mbx.size words stays
  // as it was. Writes reject such a size instead, since a cut message would be wrong for the
  // receiver.
  if (size > hw->mbx.size) size = hw->mbx.size;
  if (hw->mbx.ops.read == nullptr) return VARN_ERR_MBX;
  return hw->mbx.ops.read(hw, msg, size, id);
}

VARN_STATUS varn_write_mbx(VARN_HW* hw, const std::uint32_t* msg, std::uint16_t size,
                           std::uint16_t id) {
  varn_entering("varn_write_mbx");
  if (size > hw->mbx.size) {
    varn_debug("%s: Invalid mailbox message size %d\n", "varn_write_mbx", size);
    return VARN_ERR_MBX;
  }
  // Without a write slot this reports success and sends nothing, unlike the read and check calls,
  // which return VARN_ERR_MBX.
  if (hw->mbx.ops.write == nullptr) return VARN_SUCCESS;
  return hw->mbx.ops.write(hw, msg, size, id);
}

VARN_STATUS varn_check_for_msg(VARN_HW* hw, std::uint16_t id) {
  varn_entering("varn_check_for_msg");
  return hw->mbx.ops.check_for_msg != nullptr ? hw->mbx.ops.check_for_msg(hw, id) : VARN_ERR_MBX;
}

VARN_STATUS varn_check_for_ack(VARN_HW* hw, std::uint16_t id) {
  varn_entering("varn_check_for_ack");
  return hw->mbx.ops.check_for_ack != nullptr ? hw->mbx.ops.check_for_ack(hw, id) : VARN_ERR_MBX;
}

VARN_STATUS varn_check_for_rst(VARN_HW* hw, std::uint16_t id) {
  varn_entering("varn_check_for_rst");
  return hw->mbx.ops.check_for_rst != nullptr ? hw->mbx.ops.check_for_rst(hw, id) : VARN_ERR_MBX;
}

VARN_STATUS varn_clear_mbx(VARN_HW* hw, std::uint16_t id) {
  varn_entering("varn_clear_mbx");
  return hw->mbx.ops.clear != nullptr ? hw->mbx.ops.clear(hw, id) : VARN_SUCCESS;
}

VARN_STATUS varn_read_posted_mbx(VARN_HW* hw, std::uint32_t* msg, std::uint16_t size,
                                 std::uint16_t id) {
  varn_entering("varn_read_posted_mbx");
  if (hw->mbx.ops.read == nullptr) return VARN_ERR_MBX;
  // No more words than the mailbox holds: the next ones are another VF's.
  if (size > hw->mbx.size) size = hw->mbx.size;
  // Waits for the message indication, which the check consumes, and touches the memory only after
  // it arrived. On timeout msg is left unchanged.
  const VARN_STATUS status = Poll(hw, hw->mbx.ops.check_for_msg, id, "message");
  if (status != VARN_SUCCESS) return status;
  return hw->mbx.ops.read(hw, msg, size, id);
}

VARN_STATUS varn_write_posted_mbx(VARN_HW* hw, const std::uint32_t* msg, std::uint16_t size,
                                  std::uint16_t id) {
  varn_entering("varn_write_posted_mbx");
  // The zero count is refused before sending; otherwise the message would go out and the call
  // would still fail in Poll.
  if (hw->mbx.ops.write == nullptr || hw->mbx.poll_count == 0) return VARN_ERR_MBX;
  if (size > hw->mbx.size) {
    varn_debug("%s: Invalid mailbox message size %d\n", "varn_write_posted_mbx", size);
    return VARN_ERR_MBX;
  }
  const VARN_STATUS status = hw->mbx.ops.write(hw, msg, size, id);
  if (status != VARN_SUCCESS) return status;
  // An error from here means that no ack was seen in time; the message itself has already been
  // handed over.
  return Poll(hw, hw->mbx.ops.check_for_ack, id, "ack");
}

// Sets only the two posted slots; the rest of the table must come from one of the init routines
// below.
void varn_init_mbx_ops_generic(VARN_HW* hw) {
  hw->mbx.ops.read_posted = varn_read_posted_mbx;
  hw->mbx.ops.write_posted = varn_write_posted_mbx;
}

VARN_STATUS varn_init_mbx_params_pf(VARN_HW* hw) {
  switch (hw->mac.type) {
    case VARN_MAC_FRANDLE:
    case VARN_MAC_YARVEL:
    case VARN_MAC_MENDO:
    case VARN_MAC_MENDOEM_X:
    case VARN_MAC_MENDOEM_A:
      break;
    default:
      // Other MAC types get success with the mailbox record left untouched, so success does not
      // prove that the slots are set.
      return VARN_SUCCESS;
  }
  VARN_MBX_INFO& mbx = hw->mbx;
  // Posted calls fail until a nonzero count is set after this routine; the direct calls work at
  // once.
  mbx.poll_count = 0;
  mbx.poll_delay_us = 0;
  mbx.size = VARN_MBX_SIZE;
  mbx.ops.read = ReadPf;
  mbx.ops.write = WritePf;
  mbx.ops.check_for_msg = CheckForMsgPf;
  mbx.ops.check_for_ack = CheckForAckPf;
  mbx.ops.check_for_rst = CheckForRstPf;
  mbx.ops.clear = ClearPf;
  mbx.ops.read_posted = varn_read_posted_mbx;
  mbx.ops.write_posted = varn_write_posted_mbx;
  mbx.stats = VARN_MBX_STATS{};
  return VARN_SUCCESS;
}

VARN_STATUS varn_init_mbx_params_vf(VARN_HW* hw) {
  VARN_MBX_INFO& mbx = hw->mbx;
  mbx.poll_count = 0;
  mbx.poll_delay_us = kVfPollDelayUs;
  mbx.size = VARN_MBX_SIZE;
  mbx.ops.read = ReadVf;
  mbx.ops.write = WriteVf;
  mbx.ops.check_for_msg = CheckForMsgVf;
  mbx.ops.check_for_ack = CheckForAckVf;
  mbx.ops.check_for_rst = CheckForRstVf;
  // With no clear slot, varn_clear_mbx returns success on the VF side without touching the memory.
  mbx.ops.clear = nullptr;
  mbx.ops.read_posted = varn_read_posted_mbx;
  mbx.ops.write_posted = varn_write_posted_mbx;
  mbx.stats = VARN_MBX_STATS{};
  return VARN_SUCCESS;
}
