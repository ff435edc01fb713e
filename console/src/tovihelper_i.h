// Console library helpers: the command-line option parser with its option
// tables, the library's status codes, and the character and text utilities
// the rest of the library uses.
#pragma once
#include "sdk/oxa/src/oxatypes.h"

// Status codes of the console library (facility 12). Their texts are
// registered the first time each one is raised (_ToviRaiseStatus).
inline constexpr OXA_STATUS TOVI_STATUS_INITIALIZATION_FAILED = 0xC86C0002;
inline constexpr OXA_STATUS TOVI_STATUS_NO_KEYSTROKE = 0x486C0003;
inline constexpr OXA_STATUS TOVI_STATUS_OUT_OF_RANGE = 0xC86C0006;
inline constexpr OXA_STATUS TOVI_STATUS_ALLOCATION_FAILED = 0xC86C0009;
inline constexpr OXA_STATUS TOVI_STATUS_PARSE_LIST_MALFORMED = 0xC86C1001;
inline constexpr OXA_STATUS TOVI_STATUS_PARSE_CONFLICT = 0xC86C1002;
inline constexpr OXA_STATUS TOVI_STATUS_PARSE_INVALID_OPTION = 0xC86C1003;
inline constexpr OXA_STATUS TOVI_STATUS_PARSE_NO_PARAMETERS = 0xC86C1004;
inline constexpr OXA_STATUS TOVI_STATUS_PARSE_DUPLICATE = 0xC86C1005;
inline constexpr OXA_STATUS TOVI_STATUS_SCREEN_TOO_WIDE = 0xC86C1007;
inline constexpr OXA_STATUS TOVI_STATUS_USER_EXIT = 0x486C2000;

// Builds one of the codes above through OxaMakeCode, registering its text on
// first use, and returns it.
OXA_STATUS _ToviRaiseStatus(OXA_STATUS code);

// Kinds of option record (the Type field).
typedef std::int32_t TOVI_OPTION_TYPE;
inline constexpr TOVI_OPTION_TYPE TOVI_OPTION_END = 0;
inline constexpr TOVI_OPTION_TYPE TOVI_OPTION_FLAG = 1;
inline constexpr TOVI_OPTION_TYPE TOVI_OPTION_NUMBER = 2;
inline constexpr TOVI_OPTION_TYPE TOVI_OPTION_HEX = 3;
inline constexpr TOVI_OPTION_TYPE TOVI_OPTION_STRING = 4;
inline constexpr TOVI_OPTION_TYPE TOVI_OPTION_OPTIONAL_STRING = 5;
inline constexpr TOVI_OPTION_TYPE TOVI_OPTION_VALUE_LIST = 6;
inline constexpr TOVI_OPTION_TYPE TOVI_OPTION_SUBOPTION_LIST = 7;
inline constexpr TOVI_OPTION_TYPE TOVI_OPTION_DECIMAL_ELEMENT = 8;
inline constexpr TOVI_OPTION_TYPE TOVI_OPTION_HEX_ELEMENT = 9;
inline constexpr TOVI_OPTION_TYPE TOVI_OPTION_STRING_ELEMENT = 10;

// One option record. A table is an array of them ended by a record of type
// TOVI_OPTION_END (conventionally named "END").
struct TOVI_COMMAND_OPTION_TABLE {
  const char* Name;        // without prefix; matched without regard to case
  TOVI_OPTION_TYPE Type;
  std::int32_t Present;    // 0 before parsing, 1 once accepted
  std::uint32_t Minimum;   // lower bound (0: none); lists: fewest elements
  // Before parsing: upper bound of the value (0: none; lists: most elements).
  // After parsing: the number, the address of the value text (strings) or
  // the element count (lists).
  std::uint64_t Value;
  std::uint64_t ConflictMask;           // options sharing a bit exclude each other
  TOVI_COMMAND_OPTION_TABLE* SubTable;  // elements (type 6) or words (type 7)
  std::uint64_t Reserved;
};

// Parses the arguments (program path first) against the table; fills the
// table's Present and Value fields. 0 on success, else a parse status.
OXA_STATUS ToviParseCommandLine(int argc, const char* const* argv, TOVI_COMMAND_OPTION_TABLE* table);

// Status of the last parse; when all three pointers are given, also the index
// of the option at fault, the second option involved and the failing token.
OXA_STATUS ToviGetLastParseError(std::uint32_t* optionIndex, std::int32_t* secondIndex,
                                 const char** token);

// Index of the record named name (one leading '/' or '-' dropped), else the
// index of the end record. Null name or table gives 0.
std::uint32_t ToviFindCommandOption(const char* name, const TOVI_COMMAND_OPTION_TABLE* table);

// TRUE when name names a record that is present; stores its index.
BOOLEAN ToviIsCommandOptionPresent(const char* name, const TOVI_COMMAND_OPTION_TABLE* table,
                                   std::uint32_t* index);

// Character and text utilities.
BOOLEAN ToviIsDecimalDigit(char c);
BOOLEAN ToviIsHexDigit(char c);
BOOLEAN ToviIsPrintable(char c);
BOOLEAN ToviIsDecimalString(const char* text);
BOOLEAN ToviIsSignedDecimalString(const char* text);
BOOLEAN ToviIsHexString(const char* text);
std::uint64_t ToviHexToValue(const char* text, std::uint32_t length);
std::uint64_t ToviHexStringToValue(const char* text);
char ToviToUpper(char c);
char ToviToLower(char c);
void ToviStringToUpper(char* text);
void ToviStringToLower(char* text);
void ToviReplaceChar(char* text, char from, char to);
int ToviStringCompareNoCase(const char* a, const char* b);
