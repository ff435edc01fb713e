// What the command-line fuzz checks of the three tools share: an input cut
// into arguments at its zero bytes, the arguments as the parser shows a
// failing token (control characters as \xNN, written here apart from the
// parser so that the checks hold it to the rule), and small text tests.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace command_line_input {

// More arguments than the parser has token slots, so that its limit is reached.
inline constexpr std::size_t kMostArguments = 300;

// The program name, then the input cut into arguments at its zero bytes.
inline std::vector<std::string> Arguments(const char* program, const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments{program};
  std::size_t start = 0;
  for (std::size_t i = 0; i <= size && arguments.size() < kMostArguments; ++i) {
    if (i == size || data[i] == 0) {
      if (i > start || i < size) arguments.emplace_back(reinterpret_cast<const char*>(data) + start, i - start);
      start = i + 1;
    }
  }
  return arguments;
}

inline std::vector<const char*> Argv(const std::vector<std::string>& arguments) {
  std::vector<const char*> argv;
  for (const std::string& a : arguments) argv.push_back(a.c_str());
  return argv;
}

// Text as the parser shows a failing token: control characters as \xNN.
inline std::string Shown(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    } else {
      shown += c;
    }
  }
  return shown;
}

inline std::vector<std::string> ShownArguments(const std::vector<std::string>& arguments) {
  std::vector<std::string> shown;
  for (const std::string& a : arguments) shown.push_back(Shown(a));
  return shown;
}

// True when text is a piece of one of the arguments.
inline bool IsPieceOfAnArgument(const std::string& text, const std::vector<std::string>& arguments) {
  for (const std::string& a : arguments)
    if (a.find(text) != std::string::npos) return true;
  return false;
}

inline bool HasControlCharacter(const char* text) {
  for (; *text != '\0'; ++text)
    if (static_cast<unsigned char>(*text) < 0x20 || *text == 0x7F) return true;
  return false;
}

// The text between prefix and suffix when line is exactly prefix + text + suffix.
inline bool Between(const std::string& line, const char* prefix, const char* suffix, std::string* inside) {
  const std::size_t p = std::strlen(prefix);
  const std::size_t s = std::strlen(suffix);
  if (line.size() < p + s || line.compare(0, p, prefix) != 0 || line.compare(line.size() - s, s, suffix) != 0)
    return false;
  *inside = line.substr(p, line.size() - p - s);
  return true;
}

}  // namespace command_line_input
