// The check of the PF/VF mailbox's service pass for fuzzing and seed replay.
// A PF on a machine of its own connects its mailbox towards VF 0; the input
// is a run of passes, each 9 words: the control register value, then the
// first 8 words of the peer's half of the window (header first). Bit 30 of
// the first pass's control word picks the switch-manager mailbox (window
// 0x18600, the manager's half 0x18400, control 0x18842, emulation off)
// instead. Before a pass whose control word has bit 31 set, the PF enqueues
// a message of (bits 16-22 + 1) words. After every pass the mailbox's own
// counts must stay in their ranges, and a failed pass must have answered
// with its error header.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/files.h"
#include "sdk/oxa/adapters/module6/fuzz/swiv_fuzz_rig.h"
#include "sdk/oxa/adapters/module6/swiv_i.h"
#include "sdk/oxa/adapters/module6/swiv_mbx.h"
#include "sdk/oxa/adapters/module6/swiv_tlv.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/deviceinit_i.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sim/devices/swiv_model.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/pci.h"
#include "sim/temp_machine.h"

namespace swiv_mbx_fuzz {

inline constexpr std::uint32_t kSwivMbxfOwn = 0x18000;
inline constexpr std::uint32_t kSwivMbxfPeer = 0x18008;
inline constexpr std::uint32_t kSwivMbxfControl = 0x18800;
inline constexpr std::uint32_t kSwivMbxfSmOwn = 0x18600;
inline constexpr std::uint32_t kSwivMbxfSmPeer = 0x18400;
inline constexpr std::uint32_t kSwivMbxfSmControl = 0x18842;

inline const swiv_msg_handler kSwivMbxfHandlers[] = {
    {SWIV_VF_MSG_TEST, swiv_tlv_rules_test, swiv_tlv_msg_test},
    {SWIV_MSG_HANDLERS_END, nullptr, swiv_tlv_msg_error},
};

// One PEP on a machine of its own, opened once per process.
class SwivMbxRig : public swiv_fuzz_rig::SwivFuzzPepRig {
 public:
  SwivMbxRig() : SwivFuzzPepRig("swivmbx", 0x33, 0) {}
  swiv_hw* hw() const { return handle_ != nullptr ? _OxaSwivHw(handle_) : nullptr; }
};

inline SwivMbxRig& SwivMbxRigOnce() {
  static SwivMbxRig rig;
  return rig;
}

struct SwivMbxCheckResult {
  const char* failure = nullptr;  // null when every pass held
  std::uint32_t passes = 0;
  std::uint32_t failed_passes = 0;
  std::uint32_t final_state = 0;
};

inline bool SwivMbxfKnownStatus(std::int32_t status) {
  switch (status) {
    case 0:
    case SWIV_MBX_BAD_CRC:
    case SWIV_MBX_RESERVED_BITS:
    case SWIV_MBX_BAD_SIZE:
    case SWIV_MBX_BAD_TYPE:
    case SWIV_MBX_BAD_HEAD:
    case SWIV_MBX_BAD_TAIL:
      return true;
    default:
      return false;
  }
}

inline bool SwivMbxfKnownSmStatus(std::int32_t status) {
  return status == 0 || status == SWIV_MBX_BAD_VERSION || status == SWIV_MBX_BAD_HEAD ||
         status == SWIV_MBX_BAD_TAIL || status == SWIV_MBX_BAD_SIZE || status == SWIV_RESET_WANTED;
}

inline SwivMbxCheckResult CheckSwivMbx(SwivMbxRig& rig, const std::uint8_t* data, std::size_t size) {
  SwivMbxCheckResult result;
  swiv_hw* hw = rig.hw();
  if (hw == nullptr) return {"the PF did not open"};
  std::uint32_t first = 0;
  if (size >= 4) std::memcpy(&first, data, 4);
  const bool sm = (first & 0x40000000u) != 0;
  const std::uint32_t own_reg = sm ? kSwivMbxfSmOwn : kSwivMbxfOwn;
  const std::uint32_t peer_reg = sm ? kSwivMbxfSmPeer : kSwivMbxfPeer;
  const std::uint32_t control_reg = sm ? kSwivMbxfSmControl : kSwivMbxfControl;
  const std::uint16_t top = sm ? 511 : 14;  // highest index a header carries
  hw->emulate_switch_manager = 0;
  auto mbx = std::make_unique<swiv_mailbox>();
  const std::int32_t init = sm ? swiv_sm_mbx_init(hw, mbx.get(), kSwivMbxfHandlers)
                               : swiv_pfvf_mbx_init(hw, mbx.get(), kSwivMbxfHandlers, 0);
  if (init != 0) return {"mailbox init failed"};
  if (mbx->ops.connect(hw, mbx.get()) != 0) return {"connect failed"};
  std::vector<std::uint32_t> message(128, 0);
  constexpr std::size_t kPass = 9 * 4;
  for (std::size_t at = 0; at + kPass <= size && result.passes < 64; at += kPass) {
    std::uint32_t words[9];
    std::memcpy(words, data + at, kPass);
    if ((words[0] & 0x80000000u) != 0 && mbx->state == SWIV_MBX_STATE_OPEN) {
      const std::uint32_t len = (words[0] >> 16 & 0x7Fu) + 1;
      message[0] = 0x00010000u | (len - 1) * 4 << 20;
      mbx->timeout = 0;  // no retries: a full FIFO fails at once
      (void)swiv_mbx_enqueue_message(hw, mbx.get(), message.data());
    }
    for (std::uint32_t i = 0; i < 8; ++i) (void)OxaWriteMacRegister32(rig.handle(), peer_reg + i, words[1 + i]);
    (void)OxaWriteMacRegister32(rig.handle(), control_reg, words[0] & 0xFFu);
    const std::int32_t status = mbx->ops.process(hw, mbx.get());
    ++result.passes;
    if (!(sm ? SwivMbxfKnownSmStatus(status) : SwivMbxfKnownStatus(status))) {
      return {"a pass status outside the header errors", result.passes};
    }
    if (status != 0) {
      ++result.failed_passes;
      const std::uint32_t own = OxaReadMacRegister32Value(rig.handle(), own_reg);
      const bool answered = sm ? (status == SWIV_RESET_WANTED) == (own >> 28 == 0)
                               : (own & 0xFu) == SWIV_MBX_HDR_ERROR &&
                                     own >> 16 == (static_cast<std::uint32_t>(status) & 0xFFFFu);
      if (!answered) return {"a failed pass without its error header", result.passes};
    }
    const swiv_mailbox& m = *mbx;
    if (m.state > SWIV_MBX_STATE_DISCONNECT) return {"a state out of range", result.passes};
    if (m.header != 0 || m.pending_control != 0) return {"a header left pending after the pass", result.passes};
    if (m.head == 0 || m.head > top || m.tail == 0 || m.tail > top) return {"an index out of range", result.passes};
    if (m.in_flight >= m.window_len) return {"more than a window in flight", result.passes};
    if (static_cast<std::uint16_t>(m.tx.tail - m.tx.head) > m.tx.size) return {"transmit FIFO overfull", result.passes};
    if (m.acked > static_cast<std::uint16_t>(m.tx.tail - m.tx.head)) return {"acknowledged past the FIFO", result.passes};
    if (m.rx.head != 0 || m.rx.tail + m.partial > m.rx.size) return {"receive FIFO out of shape", result.passes};
    if (m.max_size > 127) return {"a maximum above the receive FIFO", result.passes};
  }
  result.final_state = mbx->state;
  mbx->ops.disconnect(hw, mbx.get());
  if (mbx->state != SWIV_MBX_STATE_CLOSED) return {"disconnect left the mailbox open", result.passes};
  return result;
}

}  // namespace swiv_mbx_fuzz
