// Host environment: process environment variables and the debugger output.
#pragma once
#include <cstddef>
#include <cstdint>

namespace host {

// Copies the variable's value into buffer (size bytes, terminator included).
// Returns the value's length when it fits; the size needed (terminator included)
// when it does not fit, leaving the buffer untouched; 0 when the variable is unset.
std::uint32_t GetEnvironmentVariable(const char* name, char* buffer, std::uint32_t size);

// The variable that says where the debugger output goes.
inline constexpr const char kDebuggerOutputVariable[] = "TORQ_DEBUGGER_OUTPUT";

// The debugger output sink. On the real platform a debugger shows this text
// and a console user never sees it; here it goes nowhere unless
// TORQ_DEBUGGER_OUTPUT says "stderr" (standard error) or names a file, to
// which the text is appended. The variable is read on every call, so a
// process (a test) may switch it at any time.
void OutputDebugString(const char* text);

}  // namespace host
