// quorl's own debug log: a mask from QUORL_DEBUG_LOG, the file "quorl.log",
// and the trace function every part of the tool writes through. The lines
// also reach the SDK log (when its mask carries bit 31) and, with mask bit
// 30, the console.
#pragma once
#include <cstdint>

// Status of a debug log that could not be opened.
inline constexpr std::uint32_t QUORL_DEBUG_LOG_OPEN_FAILED = 20;
// Mask bits of the tool's own mask.
inline constexpr std::uint32_t QUORL_DEBUG_CONSOLE = 0x40000000;
inline constexpr std::uint32_t QUORL_DEBUG_SDK_FORWARD = 0x80000000;
// Mask of the "Entering %s" lines of the tool's functions (SDK debug print).
inline constexpr std::uint32_t QUORL_DEBUG_ENTRY = 0x8000;

// Reads QUORL_DEBUG_LOG and TORQ_DEBUG_LOG; opens "quorl.log" and the SDK
// log as they ask. 0, or 20 when a log that was asked for cannot be opened
// (its message goes to standard error; the run goes on).
std::uint32_t QuorlOpenDebugLog();
// Clears the tool mask and closes both logs.
void QuorlCloseDebugLog();
// A trace line under the caller's mask (its top four bits are ignored).
void QuorlDebugPrint(std::uint32_t mask, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The "Entering <function>" line of the tool's functions (SDK debug print, mask 0x8000).
void QuorlTraceEntry(const char* function);
// The tool's mask (0: its log is off).
std::uint32_t QuorlGetDebugMask();

// The failure traces of the tool: source file, function, line, text and,
// where there is one, the status.
#define QUORL_TRACE_STATUS(file, text, status)                                                         \
    QuorlDebugPrint(1, "%s:%s:%d: %s [0x%X,%d]\n", file, __func__, __LINE__, text,                      \
                    static_cast<unsigned>(status), static_cast<int>(status))
#define QUORL_TRACE(file, text) QuorlDebugPrint(1, "%s:%s:%d: %s\n", file, __func__, __LINE__, text)
