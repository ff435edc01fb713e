// Memory, copy, text, environment, file and bit services of the OS access layer.
// Every subsystem goes through these instead of calling the runtime directly:
// allocations are zero-filled, copies and text operations are bounded and answer
// null instead of failing hard, and formatted output never overruns its buffer.
#pragma once
#include <cstdarg>
#include <cstdio>

#include "sdk/oxa/src/oxatypes.h"

// Windows-convention results of _OxaFormatString.
inline constexpr std::uint32_t OXA_HRESULT_INVALID_ARGUMENT = 0x80070057;
inline constexpr std::uint32_t OXA_HRESULT_INSUFFICIENT_BUFFER = 0x8007007A;

// Size of the buffer that OxaGetEnvironmentVariable returns.
inline constexpr std::size_t OXA_ENVIRONMENT_BUFFER_SIZE = 32767;

// Memory. The source file and line name the caller; they are not recorded.
void* OxaAllocateMemory(std::uint32_t size, const char* source_file, std::int32_t line);
void OxaFreeMemory(void* pointer, const char* source_file, std::int32_t line);
// Test seam: of the next allocations of exactly size bytes, the first skip
// succeed and the count after them answer null, as when memory runs out;
// count 0 ends it. Other sizes are not affected.
void _OxaFailAllocationsOfSize(std::uint32_t size, std::uint32_t skip, std::uint32_t count);

// Copies size bytes; null on a null pointer with a non-zero size (a non-null
// destination is then cleared).
void* OxaMemoryCopy(void* destination, const void* source, std::size_t size);
// Copies count bytes into a destination of destination_size bytes; on failure a
// non-null destination is cleared whole and null is returned.
void* OxaMemoryCopySafe(void* destination, std::size_t destination_size, const void* source,
                        std::size_t count);

// Texts: zero-terminated 8-bit texts.
char* OxaStringCopy(char* destination, std::size_t destination_size, const char* source,
                    std::size_t count);
char* OxaStringConcatenate(char* destination, std::size_t destination_size, const char* source,
                           std::size_t count);
// One tokenizer context for the whole process: a non-null text starts a new walk.
char* OxaStringTokenize(char* text, const char* delimiters);
// The SDK's text formatting, which every formatting service and the debug
// print use. It formats as the C library's vsnprintf does (same result: the
// length of the whole text, or negative on a format error; never more than
// size bytes written, terminator included), except that %p prints as on the
// platform the SDK was written for: the pointer's value in upper-case
// hexadecimal with as many digits as a pointer has (8 or 16) and no prefix,
// a null pointer too.
int _OxaFormatVarArgs(char* buffer, std::size_t size, const char* format, va_list arguments)
    __attribute__((format(printf, 3, 0)));

// Characters written (the text is cut to fit), or -1 for a null buffer or format or a size of 0.
int OxaPrintStringFormattedSafe(char* buffer, std::size_t buffer_size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int OxaScanFormattedString(const char* text, const char* format, ...)
    __attribute__((format(scanf, 2, 3)));
// 0, OXA_HRESULT_INVALID_ARGUMENT or OXA_HRESULT_INSUFFICIENT_BUFFER (text cut).
std::uint32_t _OxaFormatString(char* buffer, std::size_t buffer_size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Reads a variable into one shared buffer and returns it; null when unset, empty
// or too long. A caller buffer larger than the value receives a copy too.
char* OxaGetEnvironmentVariable(const char* name, char* buffer, std::size_t buffer_size);

// Files.
std::FILE* OxaOpenFile(const char* name, const char* mode);
int OxaScanFileFormatted(std::FILE* file, const char* format, ...)
    __attribute__((format(scanf, 2, 3)));
int OxaCloseFile(std::FILE* file);

// Bits.
std::uint32_t OxaReverseBits(std::uint32_t value, std::uint32_t count);
std::uint32_t _OxaCountBits(std::uint32_t value);
