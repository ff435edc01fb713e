// Debug output and log files. Every message carries a mask naming its topic and
// is written only when that mask meets the primary mask (the tool's log file or,
// without one, the debugger output) or the secondary mask (the SDK log
// "TORQSDK.LOG"). A stack of masks lets code raise the verbosity for a stretch.
#pragma once
#include "sdk/oxa/src/oxatypes.h"

// Masks with a meaning of their own here.
inline constexpr std::uint32_t OXA_DEBUG_SIMPLE = 0x1;          // OxaDebugPrintSimple
inline constexpr std::uint32_t OXA_DEBUG_OS_LAYER = 0x4000;     // OS layer, not implemented
inline constexpr std::uint32_t OXA_DEBUG_DRIVER_PRINT = 0x20000;  // kernel driver's own output
inline constexpr std::uint32_t OXA_DEBUG_ALL = 0xFFFFFFFF;      // the environment block

// Levels of the mask stack: 0 (the base) to 255.
inline constexpr std::uint32_t OXA_DEBUG_MASK_STACK_DEPTH = 256;
// Most characters of one message, terminator included, and of a whole line.
inline constexpr std::size_t OXA_DEBUG_MESSAGE_SIZE = 500;
inline constexpr std::size_t OXA_DEBUG_LINE_SIZE = 550;

inline constexpr const char OXA_SDK_LOG_FILE_NAME[] = "TORQSDK.LOG";

// TRUE when a message with this mask would be written: the mask meets the
// primary or the secondary mask. Callers that build a message in several
// steps (hex dumps, formatted pieces) ask first, so that output nobody reads
// costs nothing.
BOOLEAN OxaIsDebugMaskSelected(std::uint32_t mask);

// The debug print asks OxaIsDebugMaskSelected before it formats anything.
OXA_STATUS OxaDebugPrint(std::uint32_t mask, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
OXA_STATUS OxaDebugPrintWithLocation(std::uint32_t mask, const char* source_file,
                                     std::int32_t line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
OXA_STATUS OxaDebugPrintSimple(const char* format, ...) __attribute__((format(printf, 1, 2)));

void OxaSetDebugPrintMask(std::uint32_t mask);
std::uint32_t OxaGetDebugPrintMask();
void _OxaSetSdkLogMask(std::uint32_t mask);

// Pushes new_mask (ORed with the primary mask when combine is 1) when the mask
// at the current level holds every bit of check_mask; writes the level reached.
OXA_STATUS OxaPushDebugPrintMask(std::uint32_t check_mask, std::uint32_t new_mask,
                                 std::uint32_t* level, BOOLEAN combine);
// Pops once when the current level is at least level and the mask at level holds
// every bit of check_mask; returns the mask that was in force, or 0.
std::uint32_t OxaPopDebugPrintMask(std::uint32_t check_mask, std::uint32_t level);

OXA_STATUS OxaOpenDebugLogFile(const char* path);
OXA_STATUS OxaCloseDebugLogFile();
BOOLEAN OxaIsDebugLogFileOpen();
OXA_STATUS _OxaOpenSdkLogFile();
OXA_STATUS _OxaCloseSdkLogFile();

// TRUE when TORQ_DEBUG_LOG holds "0x" and eight hexadecimal digits giving a
// non-zero mask; a malformed value is reported on the debugger output.
BOOLEAN _OxaGetDebugMaskFromEnvironment(std::uint32_t* mask);
// TRUE when TORQ_DEBUG_SYSLOG is "TRUE" or "true".
BOOLEAN _OxaIsSyslogRequested();

void OxaSetDebugEchoFlag(std::uint8_t echo);
std::uint8_t _OxaGetDebugEchoFlag();

void _OxaPrintEnvironmentInfo();
OXA_STATUS _OxaOutputDebugString(const char* text);

// Puts masks, stack, switches and time stamp back to their program-start
// values and closes both log files without writing to them (tests).
void _OxaResetDebugState();

// Whether each line written to a log file is flushed to it at once (TRUE,
// the default and the state after _OxaResetDebugState). Tests that read a
// log only after closing it turn the flush off; the file then holds the same
// lines once closed.
void _OxaSetDebugLogLineFlush(BOOLEAN flush_each_line);

// Size cap of the log files (tests): once a write would take the tool's log
// file or the SDK log past bytes, nothing more is written to that file and
// reached runs once for it, with its path and the cap. A looping code path
// then ends in a failure instead of filling the disk. 0 (the default) sets no
// cap. The setting outlives _OxaResetDebugState.
using OXA_DEBUG_LOG_CAP_REACHED = void (*)(const char* path, std::uint64_t cap_bytes);
void _OxaSetDebugLogSizeCap(std::uint64_t cap_bytes, OXA_DEBUG_LOG_CAP_REACHED reached);
