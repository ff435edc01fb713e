// Packet ring loader, responder command, frame dump, hex payload files, stack questions and the
// BCN and ICMP byte-order conversions.
#include "diagnostics/src/voskpacket_util.h"

#include <algorithm>
#include <cstring>

#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskpacket_generate.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/oxa.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

constexpr const char* kSourceFile = "voskpacket_util";
constexpr std::uint32_t kRingLoadMask = 0x18;
// Passed as the descriptor count, this asks the loader to fill the complete ring.
constexpr std::uint32_t kWholeRing = 0xFFFFFFFF;
constexpr char kResponderText[] = "VOSK COMMAND";
constexpr std::uint32_t kResponderTextOffset = 14;
// Directly behind the text: offset 14 plus its 12 characters.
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

OXA_STATUS _VoskLoadPacketRing(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                               const std::uint8_t* destination) {
  // The generator may write a fabric tag and a frame check sequence behind a
  // frame of the full packet size: the buffer has their room too.
  auto* buffer = static_cast<std::uint8_t*>(OxaAllocateMemory(
      VOSK_PACKET_BUFFER_SIZE + VOSK_PACKET_BUFFER_TRAILER_ROOM, kSourceFile, __LINE__));
  // Allocation comes before the argument checks, so a rejected call must pass through the free as
  // well.
  if (node == nullptr || parameters == nullptr || destination == nullptr || buffer == nullptr) {
    OxaFreeMemory(buffer, kSourceFile, __LINE__);
    return OXA_INVALID_PARAMETER;
  }
  const OXA_ADAPTER_HANDLE adapter = node->AdapterHandle;
  std::uint32_t descriptors = 0;
  (void)OxaGetTransmitDescriptorCount(adapter, &descriptors);
  const std::uint32_t queue = OxaGetCurrentTxQueue(adapter);
  // Each load starts at the same ring position: the whole ring first, then
  // one descriptor fewer each pass, so descriptor k keeps packet n - k.
  for (std::uint32_t i = 0; i <= descriptors; ++i) {
    // The count is set anew in each pass because the loader gets its address. With 3 descriptors
    // the passes load the whole ring, then 3, 2 and 1; descriptor 0 ends with packet 3, descriptor
    // 1 with packet 2 and descriptor 2 with packet 1. A descriptor count of 0 leaves just the
    // first pass.
    std::uint32_t count = i == 0 ? kWholeRing : descriptors - i + 1;
    const std::uint16_t length = _VoskGeneratePacket(node, parameters, destination, 0, nullptr, buffer);
    const OXA_STATUS status = OxaLoadPackets(adapter, queue, buffer, length, length, &count);
    if (status != OXA_SUCCESS)
      OxaDebugPrint(kRingLoadMask, "Loading ring of packets failed with OXA status: %s\n",
                    OxaGetStatusCodeDescription(status));
  }
  OxaFreeMemory(buffer, kSourceFile, __LINE__);
  return OXA_SUCCESS;
}

std::uint32_t _VoskGetResponderCommand(const std::uint8_t* frame) {
  if (frame == nullptr) return 0;
  // The terminating zero of the text is left out of the comparison, because the command's first
  // byte stands in that place in the frame.
  if (std::memcmp(frame + kResponderTextOffset, kResponderText, sizeof kResponderText - 1) != 0) {
    return 0;
  }
  const std::uint8_t* command = frame + kResponderCommandOffset;
  // Assembling the value byte by byte gives the same result on any host and avoids a misaligned
  // 32-bit read at offset 26. Bytes 04 03 02 01 give 0x01020304.
  return static_cast<std::uint32_t>(command[0]) | static_cast<std::uint32_t>(command[1]) << 8 |
         static_cast<std::uint32_t>(command[2]) << 16 | static_cast<std::uint32_t>(command[3]) << 24;
}

void _VoskDumpPacket(const std::uint8_t* frame, std::uint32_t length) {
  if (OxaIsDebugMaskSelected(kDumpMask) == FALSE) return;
  (void)OxaDebugPrint(kDumpMask, "\nPacketLength = %d\n", static_cast<int>(length));
  if (frame == nullptr) return;
  for (std::uint32_t line = 0; line < length; line += kDumpBytesPerLine) {
    // Room for the line break, three characters for each of 16 bytes and the terminating zero, 50
    // in all. A longer line needs this size to grow with it.
    char text[1 + 3 * kDumpBytesPerLine + 1];
    std::size_t used = 0;
    text[used++] = '\n';
    // The last line may be short: 20 bytes give one line of 16 and one of 4.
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
  // The limit is what ends the loop for a stream without hex digits. The largest length gives
  // 655350, which fits 32 bits.
  const std::uint32_t limit = 10u * length;
  std::uint16_t count = 0;
  bool high = true;   // the next digit is a byte's high nibble
  for (std::uint32_t read = 0; read < limit && count < length; ++read) {
    const int c = std::fgetc(file);
    if (c == EOF) {
      // Rewinding also clears the end-of-file state, so a short payload repeats: "0A 1B" with
      // length 3 stores 0A, 1B, 0A. The nibble state is kept, so an odd last digit pairs with the
      // first digit of the file.
      std::rewind(file);
      continue;
    }
    // The stream stays just behind the semicolon, so the next call goes on with the next packet in
    // the file.
    if (c == ';') return count;
    const int value = HexValue(c);
    if (value < 0) continue;
    if (high) {
      // Assigning instead of OR-ing clears what the caller's buffer held before; the low nibble
      // can then be OR-ed in.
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
  // The clamp keeps a too large count from reading past the record array. When nothing is found,
  // the caller's type is left as it was.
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
  // Reversing bytes is its own inverse, so one function serves both directions, and calling it
  // twice restores the frame.
  for (const std::uint32_t offset : {12u, 14u, 16u, 18u, 28u, 30u}) Reverse(frame + offset, 2);
  Reverse(frame + 20, 8);
  // Seven words fit, since (60 - 32) / 4 = 7 and the last one ends at byte 60. A larger count
  // would swap bytes behind the frame.
  const std::uint32_t words = std::min(wordCount, VOSK_BCN_WORD_MAXIMUM);
  for (std::uint32_t i = 0; i < words; ++i) Reverse(frame + VOSK_BCN_WORD_OFFSET + 4 * i, 4);
}

std::uint8_t* _VoskSwapIcmpHeaderByteOrder(std::uint8_t* header) {
  if (header == nullptr) return nullptr;
  // Type and code at offsets 0 and 1 are single bytes and have no byte order, so they stay
  // untouched.
  for (const std::uint32_t offset : {2u, 4u, 6u}) Reverse(header + offset, 2);
  return header;
}
