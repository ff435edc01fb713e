// The switch family's MSI-X interrupt test (swiv_d_msix.cpp): with MSI-X
// enabled in the capability, every one of the PEP's 256 vectors is raised
// twice, unmasked (its message must land in a DMA word) and masked (it must
// not); the capability's dword is put back afterwards.
#pragma once
#include <cstdint>

#include "diagnostics/src/voskapi.h"

// Vectors the test walks.
inline constexpr std::uint32_t SWIV_DIAG_MSIX_VECTORS = 256;
// Debug mask of the test's failure lines.
inline constexpr std::uint32_t SWIV_DIAG_DEBUG_MSIX_FAILURE = 0x900000;

// 0 when every vector's message arrived unmasked and stayed away masked;
// 0xC86B8002 otherwise; 1 without an adapter handle.
OXA_STATUS _VoskSwivTestMsiXInterrupts(VOSK_ADAPTER_NODE* node);
// Raises one vector with its table entry unmasked (enabled 1) or masked
// (enabled 0): 0 when its message arrived, 0xC86B8002 when it did not or the
// DMA word could not be allocated.
OXA_STATUS _VoskSwivTestAdapterMsiXSingleInterrupt(VOSK_ADAPTER_NODE* node, std::uint32_t vector,
                                                   std::uint8_t enabled);
