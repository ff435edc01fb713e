// The command-line fuzz checks' own pieces: the escaped view of a token and
// the control-character test agree byte for byte with the parser's rule
// (bytes below 0x20 and 0x7F shown as \xNN), and an input is cut into
// arguments at its zero bytes, at most as many as the checks build.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console/fuzz/command_line_input.h"

namespace {

TEST(CommandLineInput, EscapedViewAndControlTestAgreeOnEveryByte) {
  for (int byte = 1; byte < 256; ++byte) {
    const std::string text(1, static_cast<char>(byte));
    const bool control = byte < 0x20 || byte == 0x7F;
    EXPECT_EQ(command_line_input::HasControlCharacter(text.c_str()), control) << byte;
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
    EXPECT_EQ(command_line_input::Shown(text), control ? std::string(escaped) : text) << byte;
  }
}

TEST(CommandLineInput, InputIsCutAtZeroBytesUpToTheLimit) {
  const std::string input("-a\0\0-b\0", 7);
  EXPECT_EQ(command_line_input::Arguments("tool", reinterpret_cast<const std::uint8_t*>(input.data()), input.size()),
            (std::vector<std::string>{"tool", "-a", "", "-b"}));  // a last zero byte ends the last argument
  const std::string many(1000, '\0');
  EXPECT_EQ(command_line_input::Arguments("tool", reinterpret_cast<const std::uint8_t*>(many.data()), many.size())
                .size(),
            command_line_input::kMostArguments);
}

}  // namespace
