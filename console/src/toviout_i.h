// Number and text operations of the console library's value screens: file
// name parts, 64-bit values as hexadecimal or decimal text with optional
// thousands separators, decimal text to value, and the reader that turns a
// commented hexadecimal text into 16-bit words.
#pragma once
#include <cstddef>

#include "sdk/oxa/src/oxatypes.h"

// Room a formatted 64-bit value needs: 20 digits and six separators, or 16
// hexadecimal digits, and the terminator; the decimal text is cut at 39.
inline constexpr std::size_t TOVI_NUMBER_TEXT_SIZE = 40;

// Upper-cases the text in place; 0 (1 for a null text).
OXA_STATUS _ToviUpperCaseText(char* text);

// File name parts. out must hold the name's characters and a terminator.
// The name after the last '/' (or, without one, after the last '\', or the
// whole path) up to its last '.'; 1 when path or out is null or that name has
// no '.'.
OXA_STATUS ToviGetFileBaseName(const char* path, char* out);
// The name up to its first '.' (all of it without one), copied into out.
OXA_STATUS ToviStripExtension(const char* name, char* out);
// The text after the last '.' (empty without one).
OXA_STATUS ToviGetFileExtension(const char* name, char* out);

// 16 upper-case hexadecimal digits, high 32 bits first, no prefix. buffer
// holds at least 17 characters.
char* ToviFormatHex64(char* buffer, std::uint64_t value);
// The value in decimal ("0" for 0); grouped = 1 puts ',' between groups of
// three digits from the right. buffer holds TOVI_NUMBER_TEXT_SIZE characters.
char* ToviFormatDecimal64(char* buffer, std::uint64_t value, BOOLEAN grouped);
// Decimal (ToviFormatDecimal64) when decimal is non-zero, else hexadecimal.
char* ToviFormatValue64(char* buffer, std::uint64_t value, BOOLEAN decimal, BOOLEAN grouped);
char* ToviFormatDecimal64Grouped(char* buffer, std::uint64_t value);
// Copies the digits into out with ',' before every third digit from the
// right; texts of fewer than four characters are copied unchanged. out holds
// n + n / 3 + 1 characters for n digits.
char* ToviGroupThousands(char* out, const char* digits);
// Reverses the text in place, at most size characters of it.
char* ToviReverseText(char* text, std::size_t size);
// Sum of (character - '0') times the power of ten of its place from the
// right; the characters are not checked. An empty or null text gives 0.
std::uint64_t ToviDecimalTextToValue(const char* text);

// Turns the hexadecimal text in buffer (length bytes, no terminator needed)
// into 16-bit words at its start, in place, and sets length to twice their
// number. ';' starts a comment that runs to the line's end; every run of
// digits is read four at a time. A null buffer or length, a length of 0, or a
// text _ToviHexTextHasJunk refuses changes nothing.
void ToviReadHexWords(void* buffer, std::uint32_t* length);
// TRUE when the text is not acceptable to ToviReadHexWords: outside comments
// only hexadecimal digits in runs of a multiple of four, ' ', '\n' and '\r';
// inside a comment only printable characters and '\r', ended by a '\n'
// before the text's end. A null text or a length of 0 is acceptable.
BOOLEAN _ToviHexTextHasJunk(const char* text, std::uint32_t length);
