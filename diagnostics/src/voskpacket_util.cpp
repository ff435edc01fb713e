// Responder command, frame dump, hex payload files, stack questions and the
// BCN and ICMP byte-order conversions.
#include "diagnostics/src/voskpacket_util.h"

#include <algorithm>
#include <cstring>

#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

constexpr char kResponderText[] = "VOSK COMMAND";
constexpr std::uint32_t kResponderTextOffset = 14;
constexpr std::uint32_t kResponderCommandOffset = 26;
constexpr std::uint32_t kDumpMask = 0x20;
constexpr std::uint32_t kDumpBytesPerLine = 16;

void Reverse(std::uint8_t* field, std::size_t size) { std::reverse(field, field + size); }

// The value of a hexadecimal digit, or -1.
int HexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::uint32_t _VoskGetResponderCommand(const std::uint8_t* frame) {
  if (frame == nullptr) return 0;
  if (std::memcmp(frame + kResponderTextOffset, kResponderText, sizeof kResponderText - 1) != 0) {
    return 0;
  }
  const std::uint8_t* command = frame + kResponderCommandOffset;
  return static_cast<std::uint32_t>(command[0]) | static_cast<std::uint32_t>(command[1]) << 8 |
         static_cast<std::uint32_t>(command[2]) << 16 | static_cast<std::uint32_t>(command[3]) << 24;
}

void _VoskDumpPacket(const std::uint8_t* frame, std::uint32_t length) {
  if (OxaIsDebugMaskSelected(kDumpMask) == FALSE) return;
  (void)OxaDebugPrint(kDumpMask, "\nPacketLength = %d\n", static_cast<int>(length));
  if (frame == nullptr) return;
  for (std::uint32_t line = 0; line < length; line += kDumpBytesPerLine) {
    char text[1 + 3 * kDumpBytesPerLine + 1];
    std::size_t used = 0;
    text[used++] = '\n';
    const std::uint32_t end = std::min(length, line + kDumpBytesPerLine);
    for (std::uint32_t i = line; i < end; ++i) {
      used += static_cast<std::size_t>(
          std::snprintf(text + used, sizeof text - used, "%02X ", frame[i]));
    }
    (void)OxaDebugPrint(kDumpMask, "%s", text);
  }
}

std::uint16_t _VoskReadHexBytesFromFile(std::FILE* file, std::uint8_t* buffer,
                                        std::uint16_t length) {
  if (file == nullptr || buffer == nullptr) return 0;
  const std::uint32_t limit = 10u * length;
  std::uint16_t count = 0;
  bool high = true;   // the next digit is a byte's high nibble
  for (std::uint32_t read = 0; read < limit && count < length; ++read) {
    const int c = std::fgetc(file);
    if (c == EOF) {
      std::rewind(file);
      continue;
    }
    if (c == ';') return count;
    const int value = HexValue(c);
    if (value < 0) continue;
    if (high) {
      buffer[count] = static_cast<std::uint8_t>(value << 4);
    } else {
      buffer[count] = static_cast<std::uint8_t>(buffer[count] | value);
      ++count;
    }
    high = !high;
  }
  return count;
}

BOOLEAN _VoskHasSctpHeader(const VOSK_PACKET_HEADER_STACK* stack) {
  if (stack == nullptr) return FALSE;
  for (const VOSK_PACKET_HEADER& record : stack->Headers) {
    if (record.HeaderType == VOSK_HEADER_NONE) break;   // the records in use are a prefix
    if (record.HeaderType == VOSK_HEADER_SCTP) return TRUE;
  }
  return FALSE;
}

BOOLEAN _VoskFindTunnelHeader(const VOSK_PACKET_HEADER_STACK* stack, std::uint32_t count,
                              std::uint32_t* type) {
  if (stack == nullptr || type == nullptr) return FALSE;
  const std::uint32_t records = std::min(count, VOSK_PACKET_HEADER_COUNT);
  for (std::uint32_t i = 0; i < records; ++i) {
    const std::uint32_t header = stack->Headers[i].HeaderType;
    if (header == VOSK_HEADER_NVGRE || header == VOSK_HEADER_VXLAN) {
      *type = header;
      return TRUE;
    }
  }
  return FALSE;
}

void _VoskSwapBcnFrameByteOrder(std::uint8_t* frame, std::uint32_t wordCount) {
  if (frame == nullptr) return;
  for (const std::uint32_t offset : {12u, 14u, 16u, 18u, 28u, 30u}) Reverse(frame + offset, 2);
  Reverse(frame + 20, 8);
  const std::uint32_t words = std::min(wordCount, VOSK_BCN_WORD_MAXIMUM);
  for (std::uint32_t i = 0; i < words; ++i) Reverse(frame + VOSK_BCN_WORD_OFFSET + 4 * i, 4);
}

std::uint8_t* _VoskSwapIcmpHeaderByteOrder(std::uint8_t* header) {
  if (header == nullptr) return nullptr;
  for (const std::uint32_t offset : {2u, 4u, 6u}) Reverse(header + offset, 2);
  return header;
}
