// The 40G family's register, EEPROM and NVM tests (fjelk_d_nvm.cpp).
#pragma once
#include <cstdint>

#include "diagnostics/src/voskapi.h"
#include "sdk/oxa/adapters/module5/fjelk_type.h"

// One row of the register test: `count` registers from `first`, `stride`
// bytes apart, each tested under `mask`.
struct FJELK_DIAG_REGISTER_TEST_ENTRY {
  std::uint32_t first;
  std::uint32_t mask;
  std::uint32_t count;
  std::uint32_t stride;
};
static_assert(sizeof(FJELK_DIAG_REGISTER_TEST_ENTRY) == 16);

// The rows, ended by an all-zero row, before the function's counts apply.
inline constexpr std::uint32_t FJELK_DIAG_REGISTER_ROWS = 11;
extern const FJELK_DIAG_REGISTER_TEST_ENTRY kFjelkDiagRegisterTable[FJELK_DIAG_REGISTER_ROWS + 1];

// Slots TestEeprom, TestAdapterRegisters and TestShadowRam.
OXA_STATUS _VoskFjelkTestEeprom(VOSK_ADAPTER_NODE* node);
OXA_STATUS _VoskFjelkTestAdapterRegisters(VOSK_ADAPTER_NODE* node, std::uint32_t* result, std::int32_t* stop);
OXA_STATUS _VoskFjelkTestShadowRam(VOSK_ADAPTER_NODE* node);

// Slots TestAdapterInterrupt and TestMsiXInterrupts (fjelk_d_interrupts.cpp).
OXA_STATUS _VoskFjelkTestAdapterInterrupt(VOSK_ADAPTER_NODE* node);
OXA_STATUS _VoskFjelkTestAdapterMsiXInterrupts(VOSK_ADAPTER_NODE* node);

// The passes of the register test.
FJELK_STATUS fjelk_diag_register_test(FJELK_HW* hw);
// The same, naming the first register that failed (null: not wanted).
FJELK_STATUS FjelkDiagRegisterTest(FJELK_HW* hw, std::uint32_t* failed_register);
FJELK_STATUS fjelk_diag_register_pattern_test(FJELK_HW* hw, std::uint32_t reg, std::uint32_t mask);
FJELK_STATUS fjelk_diag_nvm_test(FJELK_HW* hw);
OXA_STATUS _VoskFjelkTestRegistersViaAq(VOSK_ADAPTER_NODE* node);
OXA_STATUS _VoskFjelkTestPhyRegisters(VOSK_ADAPTER_NODE* node, std::int32_t* stop);

// The NVM auto-load check: the records of the module a reset loads (type 5:
// pointer word 0x3B, type 6: 0x3C) against the live registers; no slot.
OXA_STATUS _VoskFjelkVerifyNvmAutoLoad(OXA_ADAPTER_HANDLE handle, std::uint32_t reset_type);
OXA_STATUS _VoskFjelkVerifyNvmAutoLoadModule(OXA_ADAPTER_HANDLE handle, std::uint16_t pointer_word);
OXA_STATUS _VoskFjelkTestResetAndCheckNvmAutoLoad(VOSK_ADAPTER_NODE* node);
