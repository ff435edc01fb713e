// Payload patterns, flow packets and RSS test packets.
#include "diagnostics/src/voskpacket_payload.h"

#include <cstdlib>
#include <cstring>

#include "diagnostics/src/voskapi.h"

namespace {

// The random walk reads only the first 251 entries of the node's table and
// draws a new step every 250 bytes.
constexpr std::uint32_t kWalkEntries = 251;
constexpr std::uint32_t kWalkStepBytes = 250;

std::uint32_t DrawStep() {
  const std::uint32_t step = static_cast<std::uint32_t>(std::rand()) & 0xFFu;
  return step == 0 ? 1u : step;
}

void FillRandomWalk(const std::uint8_t* table, std::uint8_t* destination, std::uint32_t length) {
  std::uint32_t position = static_cast<std::uint32_t>(std::rand()) & 0xFFu;
  std::uint32_t step = DrawStep();
  std::uint32_t since_step = 0;
  for (std::uint32_t i = 0; i < length; ++i) {
    if (since_step == kWalkStepBytes) {
      step = DrawStep();
      since_step = 0;
    }
    while (position >= kWalkEntries) position -= kWalkEntries;
    destination[i] = table[position];
    position += step;
    ++since_step;
  }
}

void FillRepeated(std::uint8_t* destination, std::uint32_t length, const std::uint8_t* unit,
                  std::uint32_t unitLength) {
  for (std::uint32_t i = 0; i < length; ++i) destination[i] = unit[i % unitLength];
}

}  // namespace

std::uint16_t _VoskFillPacketPayload(VOSK_ADAPTER_NODE* node, std::uint32_t pattern,
                                     std::uint8_t* destination, std::uint16_t length,
                                     const std::uint8_t* data, std::uint32_t dataLength) {
  if (destination == nullptr) return 0;
  switch (pattern) {
    case 0:
      for (std::uint32_t i = 0; i < length; ++i) destination[i] = static_cast<std::uint8_t>(i);
      break;
    case 1:
    case 2:
      if (node != nullptr) {
        FillRandomWalk(node->RandomTable, destination, length);
      } else {
        for (std::uint32_t i = 0; i < length; ++i)
          destination[i] = static_cast<std::uint8_t>(std::rand());
      }
      break;
    case 3:
      if (data == nullptr || dataLength == 0) return 0;
      FillRepeated(destination, length, data, dataLength);
      break;
    case 5:
      std::memset(destination, 0xFF, length);
      break;
    case 6:
      std::memset(destination, 0xAA, length);
      break;
    case 7:
      std::memset(destination, 0x5A, length);
      break;
    case 8: {
      static constexpr std::uint8_t kUnit[] = {0x0A, 0x0C, 0x0E, 0x05, 0x03};
      FillRepeated(destination, length, kUnit, sizeof kUnit);
      break;
    }
    case 9: {
      const std::uint8_t unit[] = {static_cast<std::uint8_t>(length),
                                   static_cast<std::uint8_t>(length >> 8)};
      FillRepeated(destination, length, unit, sizeof unit);
      break;
    }
    case 10: {
      static constexpr std::uint8_t kUnit[] = {0x00, 0x08, 0x80};
      FillRepeated(destination, length, kUnit, sizeof kUnit);
      break;
    }
    case 11:
      std::memset(destination, 0x55, length);
      break;
    case 14: {
      const std::uint32_t preamble = length < 6u ? length : 6u;
      std::memset(destination, 0xFF, preamble);
      if (node != nullptr)
        FillRepeated(destination + preamble, length - preamble, node->MacAddress, 6);
      else
        std::memset(destination + preamble, 0, length - preamble);
      break;
    }
    default:   // 4 and every pattern without a rule
      std::memset(destination, 0, length);
      break;
  }
  return length;
}
