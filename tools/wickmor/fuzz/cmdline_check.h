// Runs the console library's option parser over one command line with
// wickmor's option table and checks what must hold for any line: a status of
// the parser's set, a failure that names an option of the table and a token
// of the line other than the program path, and after success values that came from the line (a NIC
// within its bounds, an image path that is a piece of an argument) with at
// most one command. Shared by the fuzz target and the seed replay; the
// caller links wickmor's option table (tools/wickmor/brackwen_cmdline.cpp).
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console/fuzz/command_line_input.h"
#include "console/src/tovihelper_i.h"
#include "tools/wickmor/brackwen_cmdline.h"

namespace cmdline_check {

// The input cut into arguments after the program name.
inline std::vector<std::string> Arguments(const std::uint8_t* data, std::size_t size) {
  return command_line_input::Arguments("wickmor", data, size);
}
using command_line_input::Argv;
using command_line_input::HasControlCharacter;
using command_line_input::IsPieceOfAnArgument;
using command_line_input::Shown;
using command_line_input::ShownArguments;

// The option table as the program starts with it.
inline const std::vector<TOVI_COMMAND_OPTION_TABLE>& PristineTable() {
  static const std::vector<TOVI_COMMAND_OPTION_TABLE> table(BRACKWEN_OPTION_TABLE,
                                                            BRACKWEN_OPTION_TABLE + BRACKWEN_OPTION_COUNT);
  return table;
}

inline void ResetTable() {
  const std::vector<TOVI_COMMAND_OPTION_TABLE>& pristine = PristineTable();
  std::copy(pristine.begin(), pristine.end(), BRACKWEN_OPTION_TABLE);
}

inline bool IsParserStatus(OXA_STATUS status) {
  return status == 0 || status == TOVI_STATUS_PARSE_CONFLICT || status == TOVI_STATUS_PARSE_INVALID_OPTION ||
         status == TOVI_STATUS_PARSE_NO_PARAMETERS || status == TOVI_STATUS_PARSE_DUPLICATE ||
         status == TOVI_STATUS_OUT_OF_RANGE;
}

struct Result {
  const char* failure;  // null when every check held
  OXA_STATUS status;
};

}  // namespace cmdline_check

// Parses the line with a fresh copy of wickmor's table and checks it.
inline cmdline_check::Result CheckCommandLine(const std::vector<std::string>& arguments) {
  using namespace cmdline_check;
  ResetTable();
  const std::vector<const char*> argv = Argv(arguments);
  Result result{nullptr, ToviParseCommandLine(static_cast<int>(argv.size()), argv.data(), BRACKWEN_OPTION_TABLE)};
  if (!IsParserStatus(result.status)) {
    result.failure = "a status outside the parser's set (the table is well formed)";
    return result;
  }
  std::uint32_t option = 0;
  std::int32_t second = 0;
  const char* token = nullptr;
  if (ToviGetLastParseError(&option, &second, &token) != result.status) {
    result.failure = "the last parse error does not repeat the parse's status";
    return result;
  }
  const std::uint32_t end = BRACKWEN_OPTION_COUNT - 1;
  // The token is shown with its control characters escaped: a piece of the
  // line shown so, of at most 191 characters before escaping.
  const std::vector<std::string> shown = ShownArguments(arguments);
  if (token != nullptr && (std::strlen(token) >= 4 * 192 || HasControlCharacter(token) ||
                           !IsPieceOfAnArgument(token, shown))) {
    result.failure = "the failing token is no piece of the line";
    return result;
  }
  if (result.status != 0) {
    // The program path is never checked, so a failure of the line never
    // names it (unless an argument holds the same text).
    if (token != nullptr && shown[0] == token &&
        !IsPieceOfAnArgument(token, std::vector<std::string>(shown.begin() + 1, shown.end()))) {
      result.failure = "the failure names the program path";
      return result;
    }
    if (option != 0xFFFFFFFF && option >= end) {
      result.failure = "the failing option is outside the table";
      return result;
    }
    if (second != -1 && (second < 0 || static_cast<std::uint32_t>(second) >= end)) {
      result.failure = "the second option is outside the table";
      return result;
    }
    if (result.status == TOVI_STATUS_PARSE_CONFLICT &&
        (option >= end || BRACKWEN_OPTION_TABLE[static_cast<std::uint32_t>(second)].Present != 1 ||
         (BRACKWEN_OPTION_TABLE[option].ConflictMask & BRACKWEN_OPTION_TABLE[second].ConflictMask) == 0)) {
      result.failure = "a conflict between options that do not conflict";
      return result;
    }
    return result;
  }

  // Success: every option present or absent, values from the line.
  int commands = 0;
  for (std::uint32_t i = 0; i < end; ++i) {
    const TOVI_COMMAND_OPTION_TABLE& record = BRACKWEN_OPTION_TABLE[i];
    if (record.Present != 0 && record.Present != 1) {
      result.failure = "an option neither present nor absent after success";
      return result;
    }
    if (record.Present == 1 && record.ConflictMask == BRACKWEN_COMMAND_CONFLICT) ++commands;
    if (record.Type == TOVI_OPTION_FLAG && record.Value != 0) {
      result.failure = "a flag received a value";
      return result;
    }
  }
  if (commands > 1) {
    result.failure = "two commands that exclude each other were accepted";
    return result;
  }
  const TOVI_COMMAND_OPTION_TABLE& nic = BRACKWEN_OPTION_TABLE[BRACKWEN_OPTION_NIC];
  if (nic.Present == 1 ? nic.Value > 255 : nic.Value != 255) {
    result.failure = "the NIC value is outside its bounds";
    return result;
  }
  const TOVI_COMMAND_OPTION_TABLE& image = BRACKWEN_OPTION_TABLE[BRACKWEN_OPTION_DEBUG_FILE];
  if (image.Present == 1) {
    const char* path = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(image.Value));
    if (path == nullptr || std::strlen(path) == 0 || std::strlen(path) >= 192 ||
        !IsPieceOfAnArgument(path, arguments)) {
      result.failure = "the image path is no piece of the line";
      return result;
    }
  }
  return result;
}
