/*
 * Keeps the tool's trace state, a mask and an open log file, and sends formatted lines to the
 * places that state selects. Opening reads two environment variables in a fixed order, because the
 * SDK mask depends on whether the tool's own mask came out non-zero. Printing tests the caller's
 * mask first, then formats once and hands the same text to the SDK log, the file and the console.
 * Closing resets the state, so later prints return early.
 */
#include "tools/quorl/lib/src/quorl_debug.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

constexpr const char* kLogFile = "quorl.log";
constexpr const char* kSdkLogFile = "TORQSDK.LOG";
// Values of 16 characters or more do not fit and count as unset.
constexpr std::size_t kValueBuffer = 16;
constexpr std::size_t kLineBuffer = 1024;

std::uint32_t g_mask = 0;
std::FILE* g_log = nullptr;

// The variable's value when it is set and fits the buffer.
bool ReadVariable(const char* name, char (&value)[kValueBuffer]) {
    std::memset(value, 0, sizeof(value));
    const char* shared = OxaGetEnvironmentVariable(name, value, sizeof(value));
    return shared != nullptr && std::strlen(shared) < sizeof(value);
}

// Base 16 with or without a 0x prefix; text that has no leading hex digits gives 0, which leaves
// the mask off.
std::uint32_t HexValue(const char* text) { return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 16)); }

}  // namespace

std::uint32_t QuorlGetDebugMask() { return g_mask; }

void QuorlTraceEntry(const char* function) { (void)OxaDebugPrint(QUORL_DEBUG_ENTRY, "Entering %s\n", function); }

std::uint32_t QuorlOpenDebugLog() {
    std::uint32_t result = 0;
    char value[kValueBuffer];
    if (ReadVariable("QUORL_DEBUG_LOG", value)) {
        g_mask = HexValue(value);
        g_log = OxaOpenFile(kLogFile, "a");
        if (g_log != nullptr) {
            std::fputs("---------- Opening debug log file ----------\n", g_log);
            std::fflush(g_log);
        } else {
            std::fprintf(stderr, "Can't open debuglog file %s.\n", kLogFile);
            result = QUORL_DEBUG_LOG_OPEN_FAILED;
        }
    }
    if (ReadVariable("TORQ_DEBUG_LOG", value)) {
        std::uint32_t mask = HexValue(value);
        // Without this bit the SDK would filter out the "QUORL: " lines that QuorlDebugPrint
        // forwards under it.
        if (g_mask != 0) mask |= QUORL_DEBUG_SDK_FORWARD;
        OxaSetDebugPrintMask(mask);
        if (OxaOpenDebugLogFile(kSdkLogFile) != 0) {
            std::fprintf(stderr, "Can't open debuglog file %s.\n", kSdkLogFile);
            result = QUORL_DEBUG_LOG_OPEN_FAILED;
        }
    }
    return result;
}

void QuorlCloseDebugLog() {
    g_mask = 0;
    (void)OxaCloseDebugLogFile();
    if (g_log != nullptr) {
        std::fputs("---------- Closing debug log file ----------\n\n", g_log);
        (void)OxaCloseFile(g_log);
        g_log = nullptr;
    }
}

void QuorlDebugPrint(std::uint32_t mask, const char* format, ...) {
    // Bits 28-31 select outputs and cannot match a line: g_mask 0x40000001 passes a mask 1 line,
    // 0x40000000 alone passes none.
    if ((mask & 0x0FFFFFFF & g_mask) == 0 || format == nullptr) return;
    char text[kLineBuffer] = {};
    va_list arguments;
    va_start(arguments, format);
    (void)std::vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    (void)OxaDebugPrint(QUORL_DEBUG_SDK_FORWARD, "QUORL: %s", text);
    if (g_log != nullptr) {
        std::fputs(text, g_log);
        std::fflush(g_log);
    }
    if ((g_mask & QUORL_DEBUG_CONSOLE) != 0) std::fputs(text, stdout);
}
