// Generic PHY routines the family diagnostics call directly: the TDR cable
// measurement of a PHY with its vendor registers in device 30, and a
// table-driven read/write test of PHY registers.
#pragma once
#include <cstdint>

#include "diagnostics/src/voskapi.h"

// One row of the PHY register test; the test writes SavedValue and Passed.
struct VOSK_PHY_REGISTER_TEST_ENTRY {
  std::uint32_t Address;        // device in bits 16-31, register in bits 0-15
  std::uint32_t Mask;           // bits under test (low 16 bits)
  std::uint32_t ExpectedValue;  // expected under the mask (low 16 bits)
  std::uint32_t SavedValue;     // the register before the write
  std::uint32_t TestValue;      // written (masked) when WriteFirst is 1
  std::uint16_t DelayMicroseconds;
  std::uint8_t WriteFirst;      // 1: save, write, read back, restore; else read only
  std::uint8_t Passed;
};

// TRUE when the measurement completed: distances[3..0] hold the worst
// reflection of pairs A..D in meters and *good is TRUE for a good cable.
// FALSE when it did not complete within 20 s (distances 0, *good FALSE).
BOOLEAN _VoskGenericTestTdr(VOSK_ADAPTER_NODE* node, std::uint32_t* distances, std::uint8_t* good);

// 0 when every row passed, else 0xC86B8001 "Register test failed". The stop
// word (1) ends the test before the next row.
OXA_STATUS _VoskGenericTestPhyRegisters(VOSK_ADAPTER_NODE* node, VOSK_PHY_REGISTER_TEST_ENTRY* table,
                                        std::uint32_t count, std::int32_t* stop);
