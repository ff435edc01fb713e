// Message-signalled interrupt routines of the family interrupt tests: the
// switch between MSI and MSI-X in configuration space, the generic MSI test
// (causes triggered through the cause-set register, the message read back
// from the test's own DMA page) and the save and restore of the MSI-X table
// entries of the vectors under test.
#pragma once
#include <cstdint>

#include "diagnostics/src/voskapi.h"
#include "sdk/oxa/src/oxatypes.h"

// useMsi 1 selects MSI, anything else MSI-X; enable 1 switches the selected
// mode on (the other off), anything else writes the saved Message Control
// dwords back. Either saved-word pointer may be null. Always 0.
OXA_STATUS _VoskSetPciExpressInterruptMode(VOSK_ADAPTER_NODE* node, std::uint8_t useMsi,
                                           std::uint8_t enable, std::uint32_t* savedMsi,
                                           std::uint32_t* savedMsix);

// Triggers each cause i with causes[i] non-zero through the cause-set register
// and checks that the cause register shows it and that the MSI message 0xBEEF
// arrived in the node's MSI page. 0 when every selected cause passed,
// 0xC86B8002 on the first that did not; the interrupt mode and the MSI
// address and data dwords are restored in every case.
OXA_STATUS _VoskGenericTestMsiInterrupt(VOSK_ADAPTER_NODE* node, std::uint32_t causeRegister,
                                        std::uint32_t causeSetRegister,
                                        std::uint32_t maskClearRegister,
                                        std::uint32_t maskSetRegister,
                                        const std::uint8_t causes[32]);

// save 1: copies the table entries of the node's vectors into buffer (four
// dwords per vector) and points each vector at its own message slot,
// unmasked; anything else writes the saved entries back, control dword first.
void _VoskSaveRestoreMsiXTable(VOSK_ADAPTER_NODE* node, std::uint32_t* buffer, std::uint8_t save);
