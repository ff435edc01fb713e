// The command record the firmware's handlers work on (shared by the
// firmware's source files): the command, its buffer, and the write-back and
// buffer contents a handler builds.
#pragma once
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "sim/devices/norl_firmware.h"
#include "sim/le_bytes.h"

namespace sim {

namespace norl_answer_bytes {
using ::sim::le::Get16;
using ::sim::le::Get32;
using ::sim::le::Put16;
using ::sim::le::Put32;
}  // namespace norl_answer_bytes

// One command on its way through a handler: the command, and the write-back
// and buffer contents the handler builds.
struct NorlFirmware::Answer {
  Answer(int from, const NorlDescriptor& cmd, std::size_t length, std::span<const std::uint8_t> in)
      : channel(from), command(cmd), buffer_length(length), input(in), wb(cmd) {}
  int channel;
  const NorlDescriptor& command;
  std::size_t buffer_length;
  std::span<const std::uint8_t> input;
  NorlDescriptor wb;
  std::uint16_t rc = kNorlRcOk;
  std::optional<std::uint16_t> data_length;
  std::vector<std::uint8_t> data;
  bool write_data = false;
  std::uint64_t delay_ns = 0;  // the answer appears this much later
  bool no_answer = false;

  std::uint16_t opcode() const { return norl_answer_bytes::Get16(&command[2]); }
  std::uint8_t P8(std::size_t at) const { return command[at]; }
  std::uint16_t P16(std::size_t at) const { return norl_answer_bytes::Get16(&command[at]); }
  std::uint32_t P32(std::size_t at) const { return norl_answer_bytes::Get32(&command[at]); }
  void Set16(std::size_t at, std::uint16_t v) { norl_answer_bytes::Put16(&wb[at], v); }
  void Set32(std::size_t at, std::uint32_t v) { norl_answer_bytes::Put32(&wb[at], v); }
  // Hands bytes back in the command's buffer (never more than it holds).
  void Output(std::vector<std::uint8_t> bytes) {
    bytes.resize(std::min(bytes.size(), buffer_length));
    data_length = static_cast<std::uint16_t>(bytes.size());
    data = std::move(bytes);
    write_data = true;
  }
  // The host's bytes of a command that hands the firmware a buffer.
  bool Input(std::size_t needed) {
    if (needed == 0 || input.size() < needed) {
      rc = kNorlRcInvalid;
      return false;
    }
    return true;
  }
};

}  // namespace sim
