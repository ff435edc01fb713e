// The check behind the 100G control-queue fuzz target (and its seed replay
// test): commands go through the admin queue's send engine of an open
// adapter while the simulated firmware's answer rules, decoded from the
// input, change the answers (return codes, flags, data lengths, any byte of
// the answer descriptor, random answers and data, slow and late answers).
// The reply as it lies in host memory (the ring slot and its data buffer) is
// the truth the engine's result is held to:
// - a reply longer than the caller's buffer is refused, and the caller's
//   buffer is left as it was (it is an exact-size heap block: a copy past it
//   is a sanitizer report);
// - a command is reported successful only when its reply's return value is
//   0, and then the caller gets the reply's descriptor and its data;
// - a non-zero return value is never success, and is kept as the last status;
// - the queue stays usable: the ring positions stay inside the ring, and a
//   plain version query sent afterwards is answered with the firmware's
//   version.
//
// Input: records of a command (index into the commands below), the caller's
// buffer size (2 bytes: 1 more than their value, cut to the send buffer
// size), the answer rule's kind (mod 16: 0-5 return code, 6-11 answer bytes,
// 12-14 random, 15 delay), the return
// code (2 bytes), a data length (flag byte, 2 bytes), up to 7 pairs of
// (descriptor byte, value) and a seed or delay byte (a delay of 0xFF is a
// late answer).
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sdk/oxa/adapters/module7/fuzz/norl_rx_rig.h"
#include "sdk/oxa/adapters/module7/norl_controlq.h"
#include "sdk/oxa/adapters/module7/norl_i.h"
#include "sim/devices/norl_firmware.h"

namespace norl_controlq_fuzz {

struct CheckResult {
  const char* failure = nullptr;
  std::uint32_t commands = 0;   // commands sent
  std::uint32_t succeeded = 0;  // of them reported successful
  std::uint32_t refused_long = 0;  // replies refused as longer than the caller's buffer
  std::uint32_t timed_out = 0;     // commands the engine gave up waiting for
};

struct Command {
  std::uint16_t opcode;
  bool buffer;  // indirect: the answer comes in a data buffer
};
// Read-only commands: the version, capabilities, switch configuration,
// MAC addresses, default topology and resource allocation queries.
inline constexpr Command kCommands[] = {
    {0x0001, false}, {0x000B, true}, {0x0200, true}, {0x0107, true}, {0x0400, true}, {0x0204, true},
};
inline constexpr std::size_t kMaxCommands = 4;
// The engine waits this many 10 us polls for an answer here (a tenth of its
// own 25000, so that a late answer costs a fuzz run 25 ms of virtual time
// rather than 250), and a late answer comes 40 ms after its command.
inline constexpr std::uint32_t kPolls = 2500;
inline constexpr std::uint64_t kLateNs = 40'000'000;

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool more() const { return at_ < size_; }
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint16_t Word() {
    const std::uint8_t low = Byte();
    return static_cast<std::uint16_t>(low | Byte() << 8);
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

inline NORL_STATUS Version(NORL_HW* hw, NORL_AQ_DESC* desc) {
  norl_fill_dflt_direct_cmd_desc(desc, 0x0001);
  return norl_adminq_send_cmd(hw, desc, nullptr, 0, nullptr);
}

inline CheckResult CheckControlQueue(norl_rx_fuzz::Port& rig, const std::uint8_t* data, std::size_t size) {
  CheckResult result;
  NORL_HW* hw = _OxaNorlHw(rig.handle());
  sim::NorlFirmware& firmware = rig.model().firmware();
  NORL_CTL_Q_INFO& aq = hw->adminq;
  if (aq.sq.count == 0) return {"the admin queue is not running"};
  const std::uint16_t entries = aq.sq.count;
  aq.sq_cmd_timeout = kPolls;
  // The firmware's own answer to the version query, without rules (asked
  // once per controller).
  static const sim::NorlFirmware* asked_of = nullptr;
  static NORL_AQ_DESC plain{};
  firmware.ClearFaults();
  if (asked_of != &firmware) {
    if (Version(hw, &plain) != NORL_SUCCESS) return {"the version query failed without rules"};
    asked_of = &firmware;
  }

  Reader in(data, size);
  while (in.more() && result.commands < kMaxCommands) {
    const Command& command = kCommands[in.Byte() % std::size(kCommands)];
    const std::uint16_t asked = in.Word();
    const std::uint16_t buffer_size = command.buffer ? static_cast<std::uint16_t>(1 + asked % aq.sq_buf_size) : 0;
    sim::NorlFault fault;
    fault.opcode = command.opcode;
    fault.count = 1;
    const std::uint8_t kind = in.Byte() % 16;
    fault.kind = kind < 6    ? sim::NorlFault::Kind::kReturnCode
                 : kind < 12 ? sim::NorlFault::Kind::kPatch
                 : kind < 15 ? sim::NorlFault::Kind::kRandom
                             : sim::NorlFault::Kind::kDelay;
    fault.return_code = in.Word();
    const std::uint8_t has_length = in.Byte();
    const std::uint16_t data_length = in.Word();
    if ((has_length & 1) != 0) fault.data_length = data_length;
    const std::uint8_t pairs = in.Byte() % 8;
    for (std::uint8_t p = 0; p < pairs; ++p) {
      const std::uint8_t at = in.Byte() % 32;
      fault.bytes.emplace_back(at, in.Byte());
    }
    const std::uint8_t extra = in.Byte();
    fault.seed = extra + 1u;
    // A late answer comes after the engine gave up waiting (and before the
    // next command would give up too); the others come within 1 ms.
    fault.delay_ns = extra == 0xFF ? kLateNs : std::uint64_t{extra} * 4'000;
    firmware.ClearFaults();
    firmware.AddFault(fault);

    NORL_AQ_DESC desc{};
    norl_fill_dflt_direct_cmd_desc(&desc, command.opcode);
    if (command.buffer) desc.flags |= NORL_AQ_FLAG_BUF;
    std::vector<std::uint8_t> buffer(buffer_size);
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::uint8_t>(0xA5 ^ i);
    const std::vector<std::uint8_t> given = buffer;
    const std::uint16_t slot = aq.sq.next_to_use;
    const NORL_STATUS status =
        norl_adminq_send_cmd(hw, &desc, buffer.empty() ? nullptr : buffer.data(), buffer_size, nullptr);
    ++result.commands;
    firmware.ClearFaults();
    if (aq.sq.next_to_use >= entries || aq.sq.next_to_clean >= entries) return {"a ring position outside the ring"};

    // The reply as the firmware left it in host memory.
    NORL_AQ_DESC reply{};
    std::memcpy(&reply, static_cast<const NORL_AQ_DESC*>(aq.sq.desc_buf.va) + slot, sizeof(reply));
    const std::uint8_t* reply_data = static_cast<const std::uint8_t*>(aq.sq.r_array[slot].va);
    if (status == NORL_ERR_AQ_TIMEOUT) {
      // Not answered in time: nothing the late reply says may reach the caller.
      ++result.timed_out;
      if (buffer != given) return {"a command without an answer changed the caller's buffer"};
    } else {
      const bool too_long = command.buffer && reply.datalen > buffer_size;
      if (status == NORL_SUCCESS) {
        ++result.succeeded;
        if (reply.retval != 0) return {"success with a non-zero return value"};
        if (too_long) return {"success with a reply longer than the caller's buffer"};
      }
      if (too_long) {
        ++result.refused_long;
        if (status == NORL_SUCCESS) return {"a reply longer than the caller's buffer accepted"};
        if (buffer != given) return {"a reply longer than the caller's buffer was copied"};
      }
      if (status == NORL_SUCCESS || status == NORL_ERR_AQ_ERROR) {
        if (std::memcmp(&desc, &reply, sizeof(reply)) != 0) return {"the caller's descriptor is not the reply"};
        if (aq.sq_last_status != (reply.retval & 0xFFu)) return {"the last status is not the reply's"};
      }
      if (status == NORL_SUCCESS && command.buffer &&
          std::memcmp(buffer.data(), reply_data, reply.datalen) != 0) {
        return {"the caller's buffer does not hold the reply's data"};
      }
    }

    // The queue still works for the next command.
    NORL_AQ_DESC next{};
    if (Version(hw, &next) != NORL_SUCCESS) return {"the queue is not usable after the reply"};
    if (std::memcmp(next.params + 4, plain.params + 4, 12) != 0) return {"the next version query got another answer"};
  }
  return result;
}

}  // namespace norl_controlq_fuzz
