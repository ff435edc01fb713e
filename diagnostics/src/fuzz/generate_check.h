// Runs the packet generator once per input on an opened node: the input
// gives the parameter record's sizes, format, flags and protocol
// information, the fabric-tag words, headers pushed beforehand, an optional
// destination and the caller's payload. The frame goes into a buffer of
// 16384 bytes plus the trailer room followed by guard bytes, which must stay
// as they were; the length returned must fit the buffer, and a tagged frame
// must begin with its fabric-tag words. Shared by the fuzz target and the
// seed replay.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskpacket.h"
#include "diagnostics/src/voskpacket_generate.h"

namespace generate_check {

inline constexpr std::size_t kFrameRoom = VOSK_PACKET_BUFFER_SIZE + VOSK_PACKET_BUFFER_TRAILER_ROOM;
inline constexpr std::size_t kGuardBytes = 256;
inline constexpr std::uint8_t kGuard = 0xA5;

struct Result {
  const char* failure;     // null when every check held
  std::uint16_t length;    // the frame length returned
};

// Reads the input front to back; bytes past its end read as zero.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint16_t Word() { return static_cast<std::uint16_t>(Byte() | Byte() << 8); }
  std::uint32_t Long() { return Word() | static_cast<std::uint32_t>(Word()) << 16; }
  void Bytes(std::uint8_t* out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) out[i] = Byte();
  }
  const std::uint8_t* Rest(std::size_t* count) {
    *count = at_ < size_ ? size_ - at_ : 0;
    return at_ < size_ ? data_ + at_ : nullptr;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Input layout: seed (4), PacketSize (2), MinRandomPacketSize (2),
// MaxRandomPacketSize (2), preset (1), pattern (1), flag byte (1: bit 0
// fabric tag, 1 custom protocol information, 2 default protocol
// information, 3 random size, 4 data CRC, 5 a destination follows), the two
// fabric-tag words (8), the 80 bytes of protocol information, a count of
// headers pushed beforehand (low 3 bits) and their types, the destination
// (6, when flagged), then the payload.
inline Result Check(VOSK_ADAPTER_NODE* node, const std::uint8_t* data, std::size_t size) {
  Result result{nullptr, 0};
  if (node == nullptr || node->PacketHeaderStack == nullptr) {
    result.failure = "no node with a header stack";
    return result;
  }
  Reader in(data, size);
  std::srand(in.Long());
  VOSK_TXRX_PARAMETERS parameters;
  std::memset(&parameters, 0, sizeof parameters);
  parameters.PacketSize = in.Word();
  parameters.MinRandomPacketSize = in.Word();
  parameters.MaxRandomPacketSize = in.Word();
  const std::uint32_t preset = in.Byte();
  const std::uint32_t pattern = in.Byte();
  parameters.PacketFormat = 0xFF000000u | preset << 16 | pattern;
  const std::uint8_t flags = in.Byte();
  parameters.AddFabricTag = flags & 1;
  parameters.EnableCustomProtocolInfo = (flags >> 1) & 1;
  parameters.UseDefaultProtocolInfo = (flags >> 2) & 1;
  parameters.GenerateRandomPacketSize = (flags >> 3) & 1;
  parameters.CalculatePacketDataCrc = (flags >> 4) & 1;
  VOSK_PACKET_HEADER_STACK* stack = node->PacketHeaderStack;
  stack->FtagWord0 = in.Long();
  stack->FtagWord1 = in.Long();
  in.Bytes(reinterpret_cast<std::uint8_t*>(&parameters.CustomSourceAddress), 80);
  // The 80 bytes cover the defaults flag too; the flag byte decides it.
  parameters.UseDefaultProtocolInfo = (flags >> 2) & 1;

  (void)_VoskClearPacketHeaders(node);
  const std::uint32_t pushed = in.Byte() & 7;
  for (std::uint32_t i = 0; i < pushed; ++i) (void)_VoskAddPacketHeader(node, in.Byte());
  std::uint8_t destination[6] = {};
  const bool addressed = ((flags >> 5) & 1) != 0;
  if (addressed) in.Bytes(destination, 6);
  std::size_t payload_length = 0;
  const std::uint8_t* payload = in.Rest(&payload_length);
  // The caller's payload in a block of exactly its size.
  std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[payload_length > 0 ? payload_length : 1]);
  if (payload_length > 0) std::memcpy(exact.get(), payload, payload_length);
  const auto data_length =
      static_cast<std::uint16_t>(payload_length > 0xFFFF ? 0xFFFF : payload_length);

  std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kFrameRoom + kGuardBytes]);
  std::memset(buffer.get(), 0, kFrameRoom);
  std::memset(buffer.get() + kFrameRoom, kGuard, kGuardBytes);
  result.length = _VoskGeneratePacket(node, &parameters, addressed ? destination : nullptr,
                                      data_length, payload_length > 0 ? exact.get() : nullptr,
                                      buffer.get());
  for (std::size_t i = 0; i < kGuardBytes; ++i) {
    if (buffer[kFrameRoom + i] != kGuard) {
      result.failure = "the generator wrote past the caller's buffer";
      return result;
    }
  }
  if (result.length > kFrameRoom) {
    result.failure = "the frame length exceeds the caller's buffer";
    return result;
  }
  if (parameters.AddFabricTag != 0 && result.length != 0) {
    const std::uint8_t* tag = buffer.get();
    const std::uint32_t word0 = static_cast<std::uint32_t>(tag[0]) << 24 | tag[1] << 16 | tag[2] << 8 | tag[3];
    const std::uint32_t word1 = static_cast<std::uint32_t>(tag[4]) << 24 | tag[5] << 16 | tag[6] << 8 | tag[7];
    if (result.length < VOSK_FABRIC_TAG_LENGTH || word0 != stack->FtagWord0 || word1 != stack->FtagWord1) {
      result.failure = "a tagged frame does not begin with its fabric tag";
      return result;
    }
  }
  if (_VoskGetHeaderCount(stack) > VOSK_PACKET_HEADER_COUNT) {
    result.failure = "the header stack holds more than eight headers";
    return result;
  }
  return result;
}

}  // namespace generate_check
