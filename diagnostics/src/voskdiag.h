// Records and services of the diagnostics engines that the adapter nodes hold:
// the parsed register-script lines, the per-queue records of the threaded
// engine, and the random table of the packet generator.
#pragma once
#include <cstdint>

#include "diagnostics/src/voskpacket.h"
#include "sdk/oxa/src/oxatypes.h"

struct VOSK_ADAPTER_NODE;

// One parsed register-script line; the node's lines are linked in file order.
struct VOSK_REGISTER_SCRIPT_LINE {
  std::uint32_t Operation;    // 1 read, 2 compare, 3 write, 4 delay
  std::uint32_t MemoryType;   // 1 CSR, 2 PHY, 3 FIFO, 4 EEPROM, 5 flash, 6 PCI, 7 MSI-X
  std::uint32_t Offset;
  std::uint32_t Value;
  std::uint32_t Mask;         // 0xFFFFFFFF when the line gave none
  std::uint32_t LineNumber;
  VOSK_REGISTER_SCRIPT_LINE* Next;
};

// Frees every script line of the node and leaves its list empty; 0.
std::uint32_t _VoskFreeRegisterScript(VOSK_ADAPTER_NODE* node);

inline constexpr std::uint32_t VOSK_PACKET_BUFFER_SIZE = 16384;
// Room behind a built frame for its fabric tag and frame check sequence.
inline constexpr std::uint32_t VOSK_PACKET_BUFFER_TRAILER_ROOM = 12;

// One queue or worker thread of the threaded engine (the node's ThreadStates).
struct VOSK_THREAD_STATE {
  std::uint8_t TransmitBuffer[VOSK_PACKET_BUFFER_SIZE + VOSK_PACKET_BUFFER_TRAILER_ROOM];
  std::uint8_t ReceiveBuffer[VOSK_PACKET_BUFFER_SIZE + VOSK_PACKET_BUFFER_TRAILER_ROOM];
  std::uint8_t MacAddress[6];
  VOSK_PACKET_HEADER_STACK HeaderStack;   // private copy of the node's stack
  std::uint64_t ReceivedCount;
  std::uint64_t SentCount;
};

// Seeds the C library generator with the current time, once per process.
void _VoskSeedRandom();
// With refill, sets the node's random table to 0, 1, ... 255 first; then
// swaps 1024 random pairs of its entries, so it stays a permutation.
void _VoskShuffleRandomTable(VOSK_ADAPTER_NODE* node, bool refill);
