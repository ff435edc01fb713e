// Host environment: process environment variables and the debugger output.
#pragma once
#include <cstddef>
#include <cstdint>

namespace host {

// Copies the variable's value into buffer (size bytes, terminator included).
// Returns the value's length when it fits; the size needed (terminator included)
// when it does not fit, leaving the buffer untouched; 0 when the variable is unset.
std::uint32_t GetEnvironmentVariable(const char* name, char* buffer, std::uint32_t size);

// The debugger output sink. Here it is standard error.
void OutputDebugString(const char* text);

}  // namespace host
