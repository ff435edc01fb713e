// The command record the firmware's handlers work on (shared by the
// firmware's source files): the command, its buffer, and the write-back and
// buffer contents a handler builds.
#pragma once
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/devices/fjelk_firmware.h"
#include "sim/le_bytes.h"

namespace sim {

namespace fjelk_answer_bytes {
using ::sim::le::Get16;
using ::sim::le::Get32;
using ::sim::le::Put16;
using ::sim::le::Put32;
}  // namespace fjelk_answer_bytes

// One command on its way through a handler: the command, and the write-back
// and buffer contents the handler builds.
struct FjelkFirmware::Answer {
  Answer(int agent_set, const FjelkDescriptor& cmd, const std::vector<std::uint8_t>& buf, bool has)
      : agent(agent_set), command(cmd), buffer(buf), has_buffer(has), wb(cmd) {}
  int agent;
  const FjelkDescriptor& command;
  const std::vector<std::uint8_t>& buffer;
  bool has_buffer;
  FjelkDescriptor wb;
  std::uint16_t rc = 0;
  std::optional<std::uint16_t> data_length;
  std::vector<std::uint8_t> data;
  bool write_data = false;

  std::uint16_t opcode() const { return fjelk_answer_bytes::Get16(&command[2]); }
  std::uint16_t flags() const { return fjelk_answer_bytes::Get16(&command[0]); }
  std::uint16_t buffer_length() const { return has_buffer ? fjelk_answer_bytes::Get16(&command[4]) : 0; }
  std::uint8_t P8(std::size_t at) const { return command[at]; }
  std::uint16_t P16(std::size_t at) const { return fjelk_answer_bytes::Get16(&command[at]); }
  std::uint32_t P32(std::size_t at) const { return fjelk_answer_bytes::Get32(&command[at]); }
  void Set8(std::size_t at, std::uint8_t v) { wb[at] = v; }
  void Set16(std::size_t at, std::uint16_t v) { fjelk_answer_bytes::Put16(&wb[at], v); }
  void Set32(std::size_t at, std::uint32_t v) { fjelk_answer_bytes::Put32(&wb[at], v); }
  // Hands bytes back in the command's buffer; a buffer too small for them
  // answers "out of memory" with the size needed.
  bool Output(std::vector<std::uint8_t> bytes) {
    if (bytes.size() > buffer_length()) {
      rc = kFjelkRcNoMemory;
      data_length = static_cast<std::uint16_t>(std::min<std::size_t>(bytes.size(), 0xFFFF));
      return false;
    }
    data_length = static_cast<std::uint16_t>(bytes.size());
    data = std::move(bytes);
    write_data = true;
    return true;
  }
  // The host's data for a command that hands the firmware a buffer.
  bool Input(std::size_t needed) {
    if (!has_buffer || (flags() & kFjelkFlagRead) == 0 || needed > buffer.size()) {
      rc = kFjelkRcInvalid;
      return false;
    }
    return true;
  }
};

}  // namespace sim
