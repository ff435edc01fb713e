// Status codes and their texts: one process-wide registry of 1000 slots,
// seeded with the adapter and OS layer's own codes.
#pragma once
#include "sdk/oxa/src/oxatypes.h"

// One registry slot. The text is borrowed: it must live as long as the process.
struct OXA_STATUS_TEXT_ENTRY {
  std::uint8_t used;  // 1 once the slot holds a code
  OXA_STATUS code;    // the full status value
  const char* text;
};

// Slots in the registry, and how many of them hold the built-in codes at start.
inline constexpr std::uint32_t OXA_STATUS_TEXT_SLOTS = 1000;
inline constexpr std::uint32_t OXA_STATUS_TEXT_SEEDED = 174;

// Builds severity << 30 | 0x08600000 | facility << 16 | code and registers
// text for it the first time that status is built.
OXA_STATUS OxaMakeCode(std::uint32_t severity, std::uint32_t facility, std::uint32_t code,
                       const char* text);

// Text of a status, or null when none is known.
const char* OxaGetStatusCodeDescription(OXA_STATUS status);

// Number of used slots (they always form one run from slot 0).
std::uint32_t _OxaGetStatusCodeCount();
// Puts the registry back into its program-start state (tests).
void _OxaResetStatusCodeRegistry();
