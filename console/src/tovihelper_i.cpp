/*
 * Turns a program's arguments into values in a caller's option table, and supplies the status
 * texts and plain ASCII helpers used for that. A parse cuts the arguments into fixed token slots,
 * checks the table, then walks the slots option by option, each option type taking its own tokens.
 * Results go straight into the table's records, while the tokens and the outcome stay in one
 * shared parser state. String results point into that state, so they hold only until the next
 * parse, which clears the slots. Details of a failure are fetched afterwards from the same state.
 */
#include "console/src/tovihelper_i.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "sdk/oxa/src/strings.h"

namespace {

// ---------------------------------------------------------------------------
// Status codes

struct ToviStatusText {
  OXA_STATUS code;
  const char* text;
};

// Searched by _ToviRaiseStatus; a code without an entry here passes through it unchanged and gets
// no text.
constexpr ToviStatusText kToviStatusTexts[] = {
    {TOVI_STATUS_INITIALIZATION_FAILED, "TOVI library initialization failed"},
    {TOVI_STATUS_NO_KEYSTROKE, "No keystroke was read"},
    {TOVI_STATUS_OUT_OF_RANGE, "TOVI Out of range error"},
    {TOVI_STATUS_ALLOCATION_FAILED, "TOVI allocation failed"},
    {TOVI_STATUS_PARSE_LIST_MALFORMED, "TOVI command parse list malformed"},
    {TOVI_STATUS_PARSE_CONFLICT, "TOVI conflict detected in command list"},
    {TOVI_STATUS_PARSE_INVALID_OPTION, "TOVI invalid command parse option"},
    {TOVI_STATUS_PARSE_NO_PARAMETERS, "TOVI no additional parameters"},
    {TOVI_STATUS_PARSE_DUPLICATE, "TOVI duplicate parameter"},
    {TOVI_STATUS_SCREEN_TOO_WIDE, "TOVI screen size exceeds maximum horizontal resolution"},
    {TOVI_STATUS_USER_EXIT, "TOVI user exit"},
};

// ---------------------------------------------------------------------------
// Parser state: one token store and the outcome of the last parse.

constexpr std::uint32_t kTokenSlots = 256;   // program path included
constexpr std::uint32_t kTokenSize = 192;    // 191 characters and the terminator
constexpr std::uint32_t kValueTextLimit = 17;  // characters of a value converted
// Sixteen digits of four bits fill the 64-bit result exactly, so no leading digit is shifted out.
constexpr std::uint32_t kHexDigitsTaken = 16;
// Stands for "no record concerned" in optionIndex, so it must never be a real table index.
constexpr std::uint32_t kNoOption = 0xFFFFFFFF;

// The single state is overwritten by every parse and has no lock, so parses must not overlap. Its
// token slots must outlive the parse, because string options hand out their addresses.
struct ToviParserState {
  char tokens[kTokenSlots][kTokenSize];
  OXA_STATUS status;
  // The record being worked on when the parse failed, or the malformed record; kNoOption when the
  // failure belongs to no record.
  std::uint32_t optionIndex;
  // The other record of a conflict, or the same record again for a duplicate or a bad value; -1
  // when neither applies.
  std::int32_t secondIndex;
  // Points into tokens, or is null when the failure concerns the table or the call's arguments
  // rather than a token.
  const char* token;
  // The failing token as messages show it: control characters as \xNN, so
  // no terminal escape sequence from the command line reaches the console.
  char shownToken[kTokenSize * 4];
};

ToviParserState g_parser;

// An index past the last slot reads as an empty token, the same mark that ends the list, so
// callers can look one token ahead without a bounds check.
const char* TokenAt(std::uint32_t index) {
  return index < kTokenSlots ? g_parser.tokens[index] : "";
}

// The token reported for a failure at a slot: an empty slot reports the token
// before it.
const char* FailingToken(std::uint32_t index) {
  if (index >= kTokenSlots) index = kTokenSlots - 1;
  // A value missing at the end of the line leaves the position on an empty slot; for "-size" with
  // nothing after it, stepping back names "-size".
  if (g_parser.tokens[index][0] == '\0' && index > 0) --index;
  return g_parser.tokens[index];
}

// At least two characters, first '-' or '/', second neither.
bool IsOptionLike(const char* text) {
  if (text == nullptr || (text[0] != '-' && text[0] != '/')) return false;
  // A lone "-" and "--x" therefore count as ordinary text, while "-5" counts as an option, so a
  // negative number is not taken as a numeric value or a list element.
  return text[1] != '\0' && text[1] != '-' && text[1] != '/';
}

// The table must finish with an end record, since nothing else stops the scan. The index doubles
// as the "not found" result of ToviFindCommandOption.
std::uint32_t EndIndex(const TOVI_COMMAND_OPTION_TABLE* table) {
  std::uint32_t i = 0;
  while (table[i].Type != TOVI_OPTION_END) ++i;
  return i;
}

// Option-like and, checked against the table, naming one of its records.
bool NamesOption(const char* text, const TOVI_COMMAND_OPTION_TABLE* table) {
  return IsOptionLike(text) && ToviFindCommandOption(text, table) != EndIndex(table);
}

// The token at index is empty or starts another option (judged against the
// table when one is given).
bool IsEndOrOption(std::uint32_t index, const TOVI_COMMAND_OPTION_TABLE* table) {
  const char* text = TokenAt(index);
  if (text[0] == '\0') return true;
  // Without a table the look of the token decides; with one, text such as "/tmp" that names no
  // record still counts as a value.
  return table != nullptr ? NamesOption(text, table) : IsOptionLike(text);
}

// Decimal value as a signed 32-bit number that saturates at its maximum.
std::uint64_t DecimalValue(const char* text) {
  // The 64-bit accumulator cannot overflow, because it is at most INT32_MAX before each
  // multiplication. "3000000000" reaches 300000000, then passes the maximum on its last digit and
  // gives 2147483647.
  std::int64_t value = 0;
  for (std::uint32_t i = 0; i < kValueTextLimit && ToviIsDecimalDigit(text[i]); ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > INT32_MAX) return INT32_MAX;
  }
  return static_cast<std::uint64_t>(value);
}

std::uint64_t HexValue(const char* text) { return ToviHexToValue(text, kHexDigitsTaken); }

// Before a value is stored, the record's Value field holds the upper limit. Zero switches the
// respective limit off, but CheckTable refuses Minimum above Value, so a record with a lower limit
// needs an upper one too. With limits 5 and 100, 5 and 100 pass while 4 and 101 fail.
OXA_STATUS CheckRange(const TOVI_COMMAND_OPTION_TABLE& record, std::uint64_t value) {
  if (record.Minimum != 0 && value < record.Minimum) return TOVI_STATUS_OUT_OF_RANGE;
  if (record.Value != 0 && value > record.Value) return TOVI_STATUS_OUT_OF_RANGE;
  return OXA_SUCCESS;
}

// Lets the numeric Value field carry a string; whoever reads the option converts the number back
// to a pointer.
std::uint64_t TextAddress(const char* text) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(text));
}

// Stores text (length characters, cut to what a slot holds) in a slot.
void StoreToken(std::uint32_t slot, const char* text, std::size_t length) {
  // Leaves room for the terminator: 192 or more characters are cut to 191. The length is passed in
  // because a token is usually a slice of an argument with no terminator of its own.
  if (length >= kTokenSize) length = kTokenSize - 1;
  std::memcpy(g_parser.tokens[slot], text, length);
  g_parser.tokens[slot][length] = '\0';
}

// Cuts the arguments into tokens at ',' and '='. On failure *failIndex is the
// slot the tokenizer stood at; a token too long for a slot is stored there
// cut, so that the failure names it rather than the token before it. The
// program path is never checked as an option: a long one is kept cut, so a
// tool installed in a deep folder still reads its command line.
OXA_STATUS Tokenize(int argc, const char* const* argv, std::uint32_t* failIndex) {
  std::uint32_t count = 0;
  bool separatorMark = false;  // a separator followed the last option-like token
  // Both flags live across arguments, so "-size" followed by a separate "=10" is accepted just
  // like "-size=10".
  bool lastOptionLike = false;
  for (int a = 0; a < argc; ++a) {
    const char* arg = argv[a];
    std::size_t pos = 0;
    for (;;) {
      const std::size_t start = pos;
      while (arg[pos] != '\0' && arg[pos] != ',' && arg[pos] != '=') {
        if (arg[pos] == '"') {
          // Separators between quotes belong to the token.
          ++pos;
          while (arg[pos] != '\0' && arg[pos] != '"') ++pos;
          // Steps over the closing quote; an unclosed quote runs to the end of the argument and
          // must not move past its terminator.
          if (arg[pos] != '\0') ++pos;
        } else {
          ++pos;
        }
      }
      const std::size_t length = pos - start;
      if (length > 0) {
        StoreToken(count, arg + start, length);
        // Checked after storing, so the cut token is already in its slot when the failure is
        // reported.
        if (length >= kTokenSize && a > 0) {
          *failIndex = count;
          return TOVI_STATUS_PARSE_INVALID_OPTION;
        }
        lastOptionLike = IsOptionLike(g_parser.tokens[count]);
        // A new option may have its own '='. In "-a==5" no token comes between the two signs, so
        // the mark is still set and the second one fails.
        if (lastOptionLike) separatorMark = false;
        ++count;
        // Filling the last slot is already a failure, so a successful run leaves at least one
        // empty slot to end the list.
        if (count >= kTokenSlots) {
          *failIndex = count - 1;
          return TOVI_STATUS_PARSE_INVALID_OPTION;
        }
      }
      if (arg[pos] == '\0') break;
      if (arg[pos] == '=') {
        // '=' only directly after an option-like token, once.
        if (!lastOptionLike || separatorMark) {
          // Directly after the program path the token before is no argument
          // of the user's: the argument from its '=' is named instead.
          if (count == 1 && a > 0) StoreToken(count, arg + pos, std::strlen(arg + pos));
          *failIndex = count;
          return TOVI_STATUS_PARSE_INVALID_OPTION;
        }
      }
      separatorMark = true;
      ++pos;
    }
  }
  return OXA_SUCCESS;
}

OXA_STATUS CheckSubTable(const TOVI_COMMAND_OPTION_TABLE& owner) {
  for (const TOVI_COMMAND_OPTION_TABLE* sub = owner.SubTable; sub->Type != TOVI_OPTION_END; ++sub) {
    if (sub->Present != 0 || sub->Minimum > sub->Value) return TOVI_STATUS_PARSE_LIST_MALFORMED;
    if (owner.Type == TOVI_OPTION_SUBOPTION_LIST) {
      // An option-like name could never match, because TakeSubOptionList stops at the first
      // option-like token.
      if (sub->Type != TOVI_OPTION_FLAG || sub->Name == nullptr || sub->Name[0] == '\0' ||
          IsOptionLike(sub->Name)) {
        return TOVI_STATUS_PARSE_LIST_MALFORMED;
      }
    } else if (sub->Type < TOVI_OPTION_DECIMAL_ELEMENT || sub->Type > TOVI_OPTION_STRING_ELEMENT) {
      return TOVI_STATUS_PARSE_LIST_MALFORMED;
    }
  }
  return OXA_SUCCESS;
}

// Checks every record up to the end record; *badIndex names a malformed one.
OXA_STATUS CheckTable(const TOVI_COMMAND_OPTION_TABLE* table, std::uint32_t* badIndex) {
  for (std::uint32_t i = 0; table[i].Type != TOVI_OPTION_END; ++i) {
    const TOVI_COMMAND_OPTION_TABLE& record = table[i];
    *badIndex = i;
    // ',' and '=' would be cut out of a token before it could match, and '-' and '/' introduce
    // options.
    if (record.Name == nullptr || record.Name[0] == '\0' ||
        std::strpbrk(record.Name, "=-,/") != nullptr || record.Present != 0 ||
        record.Minimum > record.Value || record.Type < TOVI_OPTION_FLAG ||
        record.Type > TOVI_OPTION_SUBOPTION_LIST) {
      return TOVI_STATUS_PARSE_LIST_MALFORMED;
    }
    if (record.Type == TOVI_OPTION_VALUE_LIST || record.Type == TOVI_OPTION_SUBOPTION_LIST) {
      // This is an error in the call rather than in a record, so no record is named and the caller
      // gets the plain parameter status.
      if (record.SubTable == nullptr) {
        *badIndex = kNoOption;
        return OXA_INVALID_PARAMETER;
      }
      const OXA_STATUS status = CheckSubTable(record);
      if (status != OXA_SUCCESS) return status;
    }
  }
  *badIndex = kNoOption;
  return OXA_SUCCESS;
}

// Value rules. Each starts with *pos at the token after the option and leaves
// it where the next option is expected (or where the failure was found).

OXA_STATUS TakeFlag(std::uint32_t* pos) {
  // A flag takes no value, so "-v 5" fails with the position on "5", which is then the token
  // reported.
  return IsEndOrOption(*pos, nullptr) ? OXA_SUCCESS : TOVI_STATUS_PARSE_INVALID_OPTION;
}

// Decimal is tried first for a plain number: "10" gives 10, while "1F" and "0x10" fall through to
// hexadecimal and give 31 and 16. The hexadecimal type reads "10" as 16.
OXA_STATUS TakeNumber(TOVI_COMMAND_OPTION_TABLE& option, std::uint32_t* pos) {
  const char* text = TokenAt(*pos);
  std::uint64_t value = 0;
  if (text[0] == '\0') return TOVI_STATUS_PARSE_NO_PARAMETERS;
  if (option.Type == TOVI_OPTION_NUMBER) {
    if (ToviIsDecimalString(text)) {
      value = DecimalValue(text);
    } else if (ToviIsHexString(text)) {
      value = HexValue(text);
    } else {
      // An option where the value belongs means the value was left out; other text means the value
      // itself is wrong.
      return IsOptionLike(text) ? TOVI_STATUS_PARSE_NO_PARAMETERS : TOVI_STATUS_PARSE_INVALID_OPTION;
    }
  } else {
    if (IsOptionLike(text)) return TOVI_STATUS_PARSE_NO_PARAMETERS;
    if (!ToviIsHexString(text)) return TOVI_STATUS_PARSE_INVALID_OPTION;
    value = HexValue(text);
  }
  const OXA_STATUS status = CheckRange(option, value);
  if (status != OXA_SUCCESS) return status;
  // Replaces the upper limit with the result, so the range check has to come first.
  option.Value = value;
  ++*pos;
  return IsEndOrOption(*pos, nullptr) ? OXA_SUCCESS : TOVI_STATUS_PARSE_INVALID_OPTION;
}

// The table is used to tell values from options: "/tmp" is accepted as a string unless a record is
// named "tmp". The numeric and flag rules go by appearance alone.
OXA_STATUS TakeString(TOVI_COMMAND_OPTION_TABLE& option, const TOVI_COMMAND_OPTION_TABLE* table,
                      std::uint32_t* pos) {
  // Clears the field first, so an optional string that was not given reads as a null address.
  option.Value = 0;
  if (IsEndOrOption(*pos, table)) {
    return option.Type == TOVI_OPTION_STRING ? TOVI_STATUS_PARSE_NO_PARAMETERS : OXA_SUCCESS;
  }
  option.Value = TextAddress(TokenAt(*pos));
  ++*pos;
  return IsEndOrOption(*pos, table) ? OXA_SUCCESS : TOVI_STATUS_PARSE_INVALID_OPTION;
}

bool IsListElement(std::uint32_t index) {
  const char* text = TokenAt(index);
  return text[0] != '\0' && !IsOptionLike(text);
}

// For a list, Minimum and Value limit the number of elements, and Value then becomes the actual
// count. Zero is a real limit here, unlike in CheckRange: a list with Value 0 accepts no elements.
OXA_STATUS CheckListCount(TOVI_COMMAND_OPTION_TABLE& option, std::uint64_t count) {
  if (count < option.Minimum) return TOVI_STATUS_PARSE_NO_PARAMETERS;
  if (count > option.Value) return TOVI_STATUS_OUT_OF_RANGE;
  option.Value = count;
  return OXA_SUCCESS;
}

OXA_STATUS TakeValueList(TOVI_COMMAND_OPTION_TABLE& option, std::uint32_t* pos) {
  std::uint64_t count = 0;
  for (; IsListElement(*pos); ++*pos, ++count) {
    // The position in the list selects the sub-record, so the second value is checked and stored
    // by the second one. The end record is caught in the switch before the index can run past it.
    TOVI_COMMAND_OPTION_TABLE& element = option.SubTable[count];
    const char* text = TokenAt(*pos);
    std::uint64_t value = 0;
    switch (element.Type) {
      case TOVI_OPTION_DECIMAL_ELEMENT:
        if (!ToviIsDecimalString(text)) return TOVI_STATUS_PARSE_INVALID_OPTION;
        value = DecimalValue(text);
        break;
      case TOVI_OPTION_HEX_ELEMENT:
        if (!ToviIsHexString(text)) return TOVI_STATUS_PARSE_INVALID_OPTION;
        value = HexValue(text);
        break;
      case TOVI_OPTION_STRING_ELEMENT:
        element.Value = TextAddress(text);
        element.Present = 1;
        // Strings have no numeric range, so this skips the check below; the loop header still
        // advances the position and the count.
        continue;
      default:  // the end record: more values than elements
        return TOVI_STATUS_PARSE_INVALID_OPTION;
    }
    const OXA_STATUS status = CheckRange(element, value);
    if (status != OXA_SUCCESS) return status;
    element.Value = value;
    element.Present = 1;
  }
  return CheckListCount(option, count);
}

OXA_STATUS TakeSubOptionList(TOVI_COMMAND_OPTION_TABLE& option, std::uint32_t* pos) {
  std::uint64_t count = 0;
  for (; IsListElement(*pos); ++*pos, ++count) {
    // Words match by name in any order. An unknown word yields the end record's index, which is
    // still a valid element to inspect.
    const std::uint32_t word = ToviFindCommandOption(TokenAt(*pos), option.SubTable);
    TOVI_COMMAND_OPTION_TABLE& record = option.SubTable[word];
    if (record.Type == TOVI_OPTION_END) return TOVI_STATUS_PARSE_INVALID_OPTION;
    if (record.Present == 1) return TOVI_STATUS_PARSE_DUPLICATE;
    record.Present = 1;
  }
  return CheckListCount(option, count);
}

// The default branch can only be the sub-option list, because CheckTable has already refused types
// outside the known range.
OXA_STATUS TakeValue(TOVI_COMMAND_OPTION_TABLE& option, const TOVI_COMMAND_OPTION_TABLE* table,
                     std::uint32_t* pos) {
  switch (option.Type) {
    case TOVI_OPTION_FLAG:
      return TakeFlag(pos);
    case TOVI_OPTION_NUMBER:
    case TOVI_OPTION_HEX:
      return TakeNumber(option, pos);
    case TOVI_OPTION_STRING:
    case TOVI_OPTION_OPTIONAL_STRING:
      return TakeString(option, table, pos);
    case TOVI_OPTION_VALUE_LIST:
      return TakeValueList(option, pos);
    default:
      return TakeSubOptionList(option, pos);
  }
}

// Walks the tokens after the program path, option by option.
OXA_STATUS CheckTokens(TOVI_COMMAND_OPTION_TABLE* table, std::uint32_t* pos) {
  const std::uint32_t end = EndIndex(table);
  *pos = 1;
  while (TokenAt(*pos)[0] != '\0') {
    const char* text = TokenAt(*pos);
    if (!IsOptionLike(text)) return TOVI_STATUS_PARSE_INVALID_OPTION;
    const std::uint32_t index = ToviFindCommandOption(text, table);
    if (index == end) return TOVI_STATUS_PARSE_INVALID_OPTION;
    TOVI_COMMAND_OPTION_TABLE& option = table[index];
    // Set before the checks so that a failure names this option, and put back to kNoOption once
    // the option is accepted.
    g_parser.optionIndex = index;

    OXA_STATUS status = OXA_SUCCESS;
    if (option.Present == 1) {
      status = TOVI_STATUS_PARSE_DUPLICATE;
      g_parser.secondIndex = static_cast<std::int32_t>(index);
    } else {
      for (std::uint32_t other = 0; other < end; ++other) {
        if (other != index && table[other].Present == 1 &&
            (table[other].ConflictMask & option.ConflictMask) != 0) {
          status = TOVI_STATUS_PARSE_CONFLICT;
          g_parser.secondIndex = static_cast<std::int32_t>(other);
          break;
        }
      }
    }
    if (status == OXA_SUCCESS) {
      ++*pos;
      status = TakeValue(option, table, pos);
      if (status != OXA_SUCCESS) g_parser.secondIndex = static_cast<std::int32_t>(index);
    }
    if (status != OXA_SUCCESS) {
      // An option given twice stays present from its first, accepted use.
      if (option.Present != 1) option.Present = static_cast<std::int32_t>(status);
      return status;
    }
    option.Present = 1;
    g_parser.optionIndex = kNoOption;
  }
  return OXA_SUCCESS;
}

// The arguments are cut before the table is looked at, so a bad command line is reported ahead of
// a null or malformed table.
OXA_STATUS ParseCommandLine(int argc, const char* const* argv, TOVI_COMMAND_OPTION_TABLE* table) {
  if (argc < 0 || (argc > 0 && argv == nullptr)) return OXA_INVALID_PARAMETER;
  for (int a = 0; a < argc; ++a) {
    if (argv[a] == nullptr) return OXA_INVALID_PARAMETER;
  }
  std::uint32_t at = 0;
  OXA_STATUS status = Tokenize(argc, argv, &at);
  if (status != OXA_SUCCESS) {
    g_parser.token = FailingToken(at);
    return status;
  }
  if (table == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t bad = kNoOption;
  status = CheckTable(table, &bad);
  if (status != OXA_SUCCESS) {
    g_parser.optionIndex = bad;
    return status;
  }
  status = CheckTokens(table, &at);
  if (status != OXA_SUCCESS) g_parser.token = FailingToken(at);
  return status;
}

}  // namespace

// Splits the code into its top two bits, the five bits from bit 16 and the low sixteen bits, and
// rebuilds it together with its text. 0xC86C0006 splits into 3, 12 and 6.
OXA_STATUS _ToviRaiseStatus(OXA_STATUS code) {
  for (const ToviStatusText& entry : kToviStatusTexts) {
    if (entry.code == code) {
      return OxaMakeCode(code >> 30, (code >> 16) & 0x1F, code & 0xFFFF, entry.text);
    }
  }
  return code;
}

OXA_STATUS ToviParseCommandLine(int argc, const char* const* argv, TOVI_COMMAND_OPTION_TABLE* table) {
  _ToviRaiseStatus(TOVI_STATUS_PARSE_INVALID_OPTION);
  // The first empty slot ends the token list, so leftovers of a longer earlier command line would
  // otherwise be read as further arguments. This also ends the life of string values from the
  // previous parse.
  std::memset(g_parser.tokens, 0, sizeof(g_parser.tokens));
  g_parser.status = OXA_SUCCESS;
  g_parser.optionIndex = kNoOption;
  g_parser.secondIndex = -1;
  g_parser.token = nullptr;

  OXA_STATUS status = ParseCommandLine(argc, argv, table);
  // Success and the plain parameter error are returned as they are; other failures go through the
  // text table.
  if (status != OXA_SUCCESS && status != OXA_INVALID_PARAMETER) status = _ToviRaiseStatus(status);
  g_parser.status = status;
  return status;
}

// The details are written only when all three pointers are given; the status is returned either
// way. The token text lies in a shared buffer that the next such call rewrites.
OXA_STATUS ToviGetLastParseError(std::uint32_t* optionIndex, std::int32_t* secondIndex,
                                 const char** token) {
  if (optionIndex != nullptr && secondIndex != nullptr && token != nullptr) {
    *optionIndex = g_parser.optionIndex;
    *secondIndex = g_parser.secondIndex;
    *token = nullptr;
    if (g_parser.token != nullptr) {
      std::size_t n = 0;
      for (const char* c = g_parser.token; *c != '\0'; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (byte < 0x20 || byte == 0x7F) {
          // The size of 5 covers four characters and the terminator, so byte 0x1B becomes "\x1B".
          // Even 191 such bytes need 765 of the buffer's 768 characters.
          std::snprintf(g_parser.shownToken + n, 5, "\\x%02X", byte);
          n += 4;
        } else {
          g_parser.shownToken[n++] = *c;
        }
      }
      g_parser.shownToken[n] = '\0';
      *token = g_parser.shownToken;
    }
  }
  return g_parser.status;
}

// Ignores case and one leading '-' or '/', so "-Size" and "size" find the same record. The first
// match wins. A miss returns the end record's index, so the result can index the table directly.
std::uint32_t ToviFindCommandOption(const char* name, const TOVI_COMMAND_OPTION_TABLE* table) {
  if (name == nullptr || table == nullptr) return 0;
  if ((name[0] == '/' || name[0] == '-') && name[1] != '\0') ++name;
  std::uint32_t i = 0;
  for (; table[i].Type != TOVI_OPTION_END; ++i) {
    if (table[i].Name != nullptr && ToviStringCompareNoCase(table[i].Name, name) == 0) return i;
  }
  return i;
}

BOOLEAN ToviIsCommandOptionPresent(const char* name, const TOVI_COMMAND_OPTION_TABLE* table,
                                   std::uint32_t* index) {
  if (table == nullptr || index == nullptr) return FALSE;
  *index = ToviFindCommandOption(name, table);
  const TOVI_COMMAND_OPTION_TABLE& record = table[*index];
  // Compares with 1 because a refused option holds its failure status here.
  return (record.Type != TOVI_OPTION_END && record.Present == 1) ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------
// Character and text utilities

BOOLEAN ToviIsDecimalDigit(char c) { return (c >= '0' && c <= '9') ? TRUE : FALSE; }

BOOLEAN ToviIsHexDigit(char c) {
  return (ToviIsDecimalDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) ? TRUE : FALSE;
}

BOOLEAN ToviIsPrintable(char c) {
  // The cast makes bytes from 0x80 up negative whether or not plain char is signed, so they are
  // not printable on any platform.
  const int code = static_cast<signed char>(c);
  return (code >= 32 && code != 127) ? TRUE : FALSE;
}

BOOLEAN ToviIsDecimalString(const char* text) {
  if (text == nullptr || text[0] == '\0') return FALSE;
  for (; *text != '\0'; ++text) {
    if (!ToviIsDecimalDigit(*text)) return FALSE;
  }
  return TRUE;
}

BOOLEAN ToviIsSignedDecimalString(const char* text) {
  // Skips a single sign only when something follows it, so "-" and "--5" are refused.
  if (text != nullptr && text[0] == '-' && text[1] != '\0') ++text;
  return ToviIsDecimalString(text);
}

BOOLEAN ToviIsHexString(const char* text) {
  if (text == nullptr || text[0] == '\0') return FALSE;
  // Reading text[1] is within the string because the text is known not to be empty.
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
  for (; *text != '\0'; ++text) {
    if (!ToviIsHexDigit(*text)) return FALSE;
  }
  return TRUE;
}

// Reads up to length characters, never more than sixteen, and stops early at the terminator. "1F"
// goes from 1 to 1 * 16 + 15 = 31.
std::uint64_t ToviHexToValue(const char* text, std::uint32_t length) {
  if (text == nullptr) return 0;
  std::uint64_t value = 0;
  std::uint64_t digit = 0;
  const std::uint32_t limit = length < kHexDigitsTaken ? length : kHexDigitsTaken;
  for (std::uint32_t i = 0; i < limit && text[i] != '\0'; ++i) {
    const char c = text[i];
    if (ToviIsHexDigit(c)) {
      if (c <= '9') {
        digit = static_cast<std::uint64_t>(c - '0');
      } else {
        digit = static_cast<std::uint64_t>(ToviToLower(c) - 'a' + 10);
      }
      value = (value << 4) + digit;
    } else {
      // The 'x' of a "0x" prefix arrives here while digit is still 0 from the leading zero, so it
      // adds nothing and "0x1F" still gives 31.
      value += digit;
    }
  }
  return value;
}

std::uint64_t ToviHexStringToValue(const char* text) {
  if (text == nullptr) return 0;
  return ToviHexToValue(text, static_cast<std::uint32_t>(std::strlen(text)));
}

// Converts ASCII letters only and ignores the locale, so option names compare the same on every
// system.
char ToviToUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

char ToviToLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

void ToviStringToUpper(char* text) {
  for (; text != nullptr && *text != '\0'; ++text) *text = ToviToUpper(*text);
}

void ToviStringToLower(char* text) {
  for (; text != nullptr && *text != '\0'; ++text) *text = ToviToLower(*text);
}

// Works in place and keeps the length; the terminator ends the loop and is never replaced itself.
void ToviReplaceChar(char* text, char from, char to) {
  for (; text != nullptr && *text != '\0'; ++text) {
    if (*text == from) *text = to;
  }
}

// The sign gives the order and zero means equal: "abc" against "ABD" gives -1. Null counts as an
// empty string, so two nulls are equal.
int ToviStringCompareNoCase(const char* a, const char* b) {
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  // Runs up to and including the shorter text's terminator.
  for (;; ++a, ++b) {
    const int difference = ToviToLower(*a) - ToviToLower(*b);
    // With no difference, a terminator in one text means the other has ended too, so neither is
    // read past its end.
    if (difference != 0 || *a == '\0') return difference;
  }
}
