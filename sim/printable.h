// Outside text (keys, kinds, file names) repeated in a message: control
// characters are shown as \xNN, so a message stays one line and no terminal
// escape sequence reaches the user's terminal.
#pragma once
#include <cstdio>
#include <string>
#include <string_view>

namespace sim {

inline std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace sim
