// zemlo: enables or disables the legacy I/O-space access ("IO mode") of the
// adapters by one bit of an NVM word, and lists the adapters with the bit's
// state.
#pragma once
#include <cstdint>

#include "console/src/tovihelper_i.h"
#include "diagnostics/src/voskapi.h"
#include "sdk/oxa/src/device_i.h"

// Where the I/O-enable bit of one adapter lives.
struct ZEMLO_IO_BIT_LOCATION {
    std::uint32_t WordAddress;
    std::uint16_t Mask;
    std::uint8_t State;   // 1: the bit is set in the NVM
};

// Action of a run.
inline constexpr std::int32_t ZEMLO_ACTION_ENABLE = 0;
inline constexpr std::int32_t ZEMLO_ACTION_DISABLE = 1;
inline constexpr std::int32_t ZEMLO_ACTION_NONE = 2;

// Per-adapter result of ZemloSetIoMode.
inline constexpr std::uint32_t ZEMLO_RESULT_ENABLED = 0;
inline constexpr std::uint32_t ZEMLO_RESULT_DISABLED = 1;
inline constexpr std::uint32_t ZEMLO_RESULT_NOT_SUPPORTED = 2;
inline constexpr std::uint32_t ZEMLO_RESULT_UNKNOWN_ERROR = 3;

// Exit codes: 1 for the three OS-layer start failures; 3 when a requested
// change could not be written (or its checksum updated, or the word read).
inline constexpr int ZEMLO_EXIT_SUCCESS = 0;
inline constexpr int ZEMLO_EXIT_OS_LAYER = 1;
inline constexpr int ZEMLO_EXIT_CHANGE_FAILED = 3;

// The adapters are opened for EEPROM access only.
inline constexpr std::uint32_t ZEMLO_INIT_FLAGS = 0x20000000;

extern TOVI_COMMAND_OPTION_TABLE ZEMLO_OPTION_TABLE[];

// main's body: starts the OS access layer, runs ZemloMain, stops the layer.
int ZemloProgramEntry(int argc, const char* const* argv);
// The run between the OS layer's start and stop: 0, or 3 when some change
// requested on the command line failed.
int ZemloMain(int argc, const char* const* argv);
// A new location record (freed by the caller with OxaFreeMemory), or null
// when the adapter's MAC type has no I/O bit or the location cannot be read.
ZEMLO_IO_BIT_LOCATION* ZemloGetIoBitLocation(VOSK_ADAPTER_NODE* node);
// Opens the adapter, applies the action, releases the adapter.
std::uint32_t ZemloSetIoMode(VOSK_ADAPTER_NODE* node, std::int32_t action, std::uint8_t* overheated);
void ZemloPrintAdapters(VOSK_ADAPTER_LIST_ELEMENT* list);
void ZemloPrintUsage();
void ZemloPrintCommandLineError(OXA_STATUS status);
std::uint8_t ZemloIsAdapterOverheated(OXA_ADAPTER_HANDLE handle);
