// wickmor's main flow: start and stop of the SDK and the debug logs, the
// banner and command line, the adapter list, and for the adapter chosen with
// NIC the verification, header dump or key dump of every signed flash module
// (of the adapter itself or of an NVM image file taken in reference to it).
#pragma once
#include <cstdint>

#include "diagnostics/src/voskapi.h"
#include "sigcheck/src/quilapi.h"

// The init flags every adapter is opened with: 0x68001820, bit 0x800 cleared
// in driver-debug mode.
inline constexpr std::uint32_t BRACKWEN_INIT_FLAGS = 0x68001820;
inline constexpr std::uint32_t BRACKWEN_INIT_FLAG_DRIVER_DEBUG_CLEARS = 0x800;

// Process-wide tool state.
std::uint32_t BrackwenGetInitFlags();
bool BrackwenIsDriverDebugMode();

// Statuses of a refused OS access layer start that the tool tells apart.
inline constexpr OXA_STATUS BRACKWEN_OXA_INCORRECT_OS = 0xC86A800F;
inline constexpr OXA_STATUS BRACKWEN_OXA_ACCESS_DENIED = 0xC86A8009;

// The program entry: debug logs, OS access layer, BrackwenMain, shut-down.
// Returns the process exit code: BrackwenMain's value when it is at most 255,
// else 255 (the full status is written to the tool log first).
int BrackwenProgramEntry(int argc, const char* const* argv);

// The run itself; returns an exit code of the tool's table, or the signature
// library's status when the image file's modules could not replace the
// adapter's.
std::uint32_t BrackwenMain(int argc, const char* const* argv);

// Reports a refused OS access layer start and gives the run's result: an
// unsupported Windows gets the tool's wrong-OS message and 1 (the layer's
// own version check runs before the tool's); any other refusal "OS layer
// initialization failed." and 5, with the reason when administrator rights
// are missing.
std::uint32_t ReportOsLayerFailure(OXA_STATUS status);

// The process exit code for a BrackwenMain result.
int BrackwenProcessExitCode(std::uint32_t result);

// 0, or 5 when "wickmor.log" was asked for and cannot be opened.
int OpenDebugLogs();
void CloseDebugLogs();

void PrintWrongOsError(std::uint32_t osType);
const char* GetFlashModuleName(std::uint32_t moduleId);

// Per module: 0, or 11 (verification failed) / 12 (header unreadable).
int VerifyNvm(QUIL_ADAPTER_CTX* context, std::uint32_t moduleId);
int DumpVodrumHeaderFromNvm(QUIL_ADAPTER_CTX* context, std::uint32_t moduleId);
int DumpKeyFromNvm(QUIL_ADAPTER_CTX* context, std::uint32_t moduleId);

// 0, or 10 for a null path or a file that cannot be opened for reading.
int CheckImageFileExists(const char* path);
// "(B/D/F) bb/dd/ff - branding" of an open adapter; 0 or 5.
int PrintSingleAdapterInfo(VOSK_ADAPTER_NODE* node);
