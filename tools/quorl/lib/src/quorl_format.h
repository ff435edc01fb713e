// quorl's column formatter: printf-like output whose conversions may be given
// a column width ('#' and digits) within which a long value wraps onto
// further output lines at chosen separator characters ('@' ... '@'); '!'
// consumes an argument without printing it. On every further line the
// literal characters print as blanks, so the columns stay aligned.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <cstdio>

inline constexpr std::size_t QUORL_FORMAT_TEXT_SIZE = 32;
inline constexpr std::size_t QUORL_FORMAT_VALUE_SIZE = 1024;

struct QUORL_FORMAT_SPEC {
    std::uint8_t PrintFlag;                      // 0 after '!'
    char SpecText[QUORL_FORMAT_TEXT_SIZE];       // the printf conversion ('%', flags, width, conversion)
    char Separators[QUORL_FORMAT_TEXT_SIZE];     // wrap characters
    char Conversion;                             // X c d i o s u x, 0 while none was seen
    std::int32_t Width;                          // column width; 0: no column
};

std::uint32_t QuorlFilePrintf(std::FILE* stream, const char* format, ...);
std::uint32_t QuorlPrintf(const char* format, ...);
std::uint32_t QuorlFormatPrint(std::FILE* stream, const char* format, va_list arguments);

// Parse steps over one conversion; the cursor starts at its '%' and is left
// on its conversion character (or at the end of the format).
const char* QuorlFormatParseSpec(const char** cursor, QUORL_FORMAT_SPEC* spec);
void QuorlFormatParseWidth(const char** cursor, QUORL_FORMAT_SPEC* spec);
void QuorlFormatParseSeparators(const char** cursor, char (&set)[QUORL_FORMAT_TEXT_SIZE]);
// The part of the formatted value that output line `line` shows, padded to
// the column width, in cell (size bytes, as the text buffer); true when the
// value needs a further line.
bool QuorlFormatCell(char* cell, char* text, std::size_t size, const QUORL_FORMAT_SPEC* spec, std::uint32_t line);
// Where output line `line` starts within the text.
char* QuorlFormatFindWrapPosition(char* text, std::size_t size, const QUORL_FORMAT_SPEC* spec, std::uint32_t line,
                                  std::size_t* position);

// Removes trailing white space in place; null is ignored.
void QuorlTrimRight(char* text);
