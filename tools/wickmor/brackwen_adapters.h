// wickmor's adapter services: opening one adapter of the adapter list with
// the tool's init flags (and the second attempt for memory the operating
// system holds exclusively), the firmware recovery-mode check, and the
// DEVICES listing.
#pragma once
#include <cstdint>

#include "diagnostics/src/voskapi.h"

// Fields of a location word.
inline std::uint32_t BrackwenLocationBus(std::uint32_t word) { return word & 0xFF; }
inline std::uint32_t BrackwenLocationDevice(std::uint32_t word) { return (word >> 8) & 0x1F; }
inline std::uint32_t BrackwenLocationFunction(std::uint32_t word) { return (word >> 13) & 0x7; }
inline std::uint32_t BrackwenLocationSegment(std::uint32_t word) { return (word >> 24) & 0xFF; }

// Adapter-layer statuses the tool accepts in place of success.
inline constexpr OXA_STATUS BRACKWEN_OXA_NOT_IMPLEMENTED = 0xC86A0003;
inline constexpr OXA_STATUS BRACKWEN_OXA_BUFFER_TOO_SMALL = 0xC86A0002;

// Flash module ids the tool asks the adapter about.
inline constexpr std::uint32_t BRACKWEN_MODULE_ID_COUNT = 36;

// Texts of a listing line.
inline constexpr std::uint32_t BRACKWEN_LINE_SIZE = 300;
inline constexpr std::uint32_t BRACKWEN_LINE_PRINTED = 79;
inline constexpr std::uint32_t BRACKWEN_TEXT_SIZE = 50;
inline constexpr std::uint32_t BRACKWEN_ENA_SIZE = 4;

// 0, 7 (not initialised), 9 (no memory), 13 (base driver missing),
// 14 (firmware recovery mode) or 15 (a PCIe BAR above 4 GB).
int InitializeDevice(VOSK_ADAPTER_NODE* node);
// 0 (recovery written only when the mode was read) or 5.
int CheckFirmwareMode(OXA_ADAPTER_HANDLE handle, bool* recovery);
// The DEVICES listing: 0, or the last failure among the adapters (5, 7, 9,
// 13, 14).
int PrintAdapters(VOSK_ADAPTER_LIST_ELEMENT* list);
// Fills the ENA (4 characters), branding and MAC texts (50 each); 0 or 5.
int GetDeviceParameters(OXA_ADAPTER_HANDLE handle, bool recovery, char* ena, char* branding,
                        char* mac);
