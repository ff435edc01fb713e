// The flash description every adapter record holds: where the flash lives (its
// mapped window, the registers that drive its serial pins, the flash
// software-interface registers), which part was identified, and the two
// ownership marks of the flash API. The family fills the location fields and
// asks the identification code to apply a part row; the writers, erasers and
// readers work only from this description.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/oxaflashparts.h"
#include "sdk/oxa/src/oxatypes.h"

struct OXA_ADAPTER_STRUCTURE;

// Called before and after each bit-banged transaction (optional).
typedef void (*OXA_FLASH_ACCESS_HOOK)(OXA_ADAPTER_STRUCTURE* record);

// Progress of long flash operations: one percentage, 0 to 100. Optional everywhere.
typedef void (*OXA_FLASH_PROGRESS_CALLBACK)(std::uint32_t percent);

// JEDEC id left behind when identification found nothing.
inline constexpr std::uint16_t OXA_FLASH_ID_NOT_FOUND = 0xFDFD;

struct OXA_FLASH_INFO {
  std::uint16_t JedecId;            // 0xFDFD when identification found nothing
  std::uint32_t FlashSize;          // bytes reachable through the flash operations
  std::uint32_t ChipSize;           // size of the part itself
  std::uint64_t FlashAddress;       // physical address of the flash window
  volatile std::uint8_t* MappedWindow;  // process address of the window; null: not mapped
  // Private to the family module that set them.
  std::uint32_t FamilyWord;
  std::uint32_t FamilyLegacyWord1;
  std::uint32_t FamilyLegacyWord2;
  std::uint8_t FamilyByte;
  // Bit-banged serial pins.
  std::uint32_t ControlRegister;    // holds the clock and chip-select bits
  std::uint32_t ClockMask;
  std::uint32_t ChipSelectMask;     // bit set = part deselected
  std::uint32_t DataRegister;       // holds the data-in and data-out bits
  std::uint32_t DataInMask;         // driven towards the part
  std::uint32_t DataOutMask;        // read from the part
  std::uint32_t DataOutShift;       // brings the data-out bit to bit 0
  OXA_FLASH_ACCESS_HOOK PreAccessHook;
  OXA_FLASH_ACCESS_HOOK PostAccessHook;
  // Flash software interface.
  std::uint32_t SwControlRegister;
  std::uint32_t SwDataRegister;
  std::uint32_t SwCountRegister;
  // Copy of the identified row; its size holds the chip size.
  OXA_FLASH_PART_ENTRY AppliedPart;
  std::uint8_t Identified;          // 1 once a row was applied
  std::uint8_t ReadOwnershipHeld;   // kept by the flash-ownership functions
  std::uint8_t WriteOwnershipHeld;
};
static_assert(sizeof(void*) != 8 || sizeof(OXA_FLASH_INFO) == 160);
