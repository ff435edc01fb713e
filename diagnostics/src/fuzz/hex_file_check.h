// Reads one input as a hex payload file through an open stream: the first
// byte is the byte count asked for, the rest the file's text. Three reads in a
// row each end, store no more than asked for (the buffer is exactly that
// size) and give the same counts as the same reads of a second stream over
// the text. Shared by the fuzz target and the seed replay.
#pragma once
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "diagnostics/src/voskpacket_util.h"

namespace hex_file_check {

struct Result {
  const char* failure;   // null when every check held
  std::uint32_t bytes;   // read by the three reads together
};

// The text as a stream; fmemopen takes no empty buffer, so an empty text is a
// fresh temporary file.
inline std::FILE* Open(std::string& text) {
  return text.empty() ? std::tmpfile() : fmemopen(text.data(), text.size(), "r");
}

inline Result Check(const std::uint8_t* data, std::size_t size) {
  Result result{nullptr, 0};
  if (size == 0) return result;
  const std::uint16_t length = data[0];
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string second = text;
  std::FILE* file = Open(text);
  std::FILE* other = Open(second);
  if (file == nullptr || other == nullptr) {
    if (file != nullptr) std::fclose(file);
    if (other != nullptr) std::fclose(other);
    result.failure = "the input could not be opened as a file";
    return result;
  }
  // The digits of the text in order; without a ';' the first read stores
  // their pairs, going round the text as often as needed.
  std::string digits;
  bool semicolon = false;
  for (const char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c))) digits.push_back(c);
    if (c == ';') semicolon = true;
  }
  const auto value = [&](std::size_t i) {
    const char c = digits[i % digits.size()];
    return static_cast<std::uint8_t>(std::isdigit(static_cast<unsigned char>(c))
                                         ? c - '0'
                                         : (std::tolower(static_cast<unsigned char>(c)) - 'a' + 10));
  };
  std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[length > 0 ? length : 1]);
  std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[length > 0 ? length : 1]);
  for (int pass = 0; pass < 3 && result.failure == nullptr; ++pass) {
    const std::uint16_t count = _VoskReadHexBytesFromFile(file, buffer.get(), length);
    if (count > length) result.failure = "more bytes than asked for";
    if (_VoskReadHexBytesFromFile(other, copy.get(), length) != count) {
      result.failure = "two reads of one text differ";
    }
    for (std::uint16_t i = 0; i < count && result.failure == nullptr; ++i) {
      if (buffer[i] != copy[i]) result.failure = "two reads of one text store different bytes";
      if (pass == 0 && !semicolon && buffer[i] != (value(2 * i) << 4 | value(2 * i + 1))) {
        result.failure = "a byte that is not the text's digit pair";
      }
    }
    result.bytes += count;
  }
  std::fclose(file);
  std::fclose(other);
  return result;
}

}  // namespace hex_file_check
