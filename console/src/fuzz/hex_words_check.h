// Reads one input as a hexadecimal word text with ToviReadHexWords, from a
// buffer of exactly the input's size (so a read past it is caught). A text
// the junk test refuses leaves buffer and length as they were; any other
// gives its digits outside comments four at a time as words, and the length
// twice their number. Shared by the fuzz target and the seed replay.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "console/src/toviout_i.h"

namespace hex_words_check {

struct Result {
  const char* failure;   // null when every check held
  bool refused;          // the junk test refused the text
  std::vector<std::uint16_t> words;
};

inline int Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline Result Check(const std::uint8_t* data, std::size_t size) {
  Result result{nullptr, false, {}};
  const auto length32 = static_cast<std::uint32_t>(size);
  std::unique_ptr<char[]> buffer(new char[size > 0 ? size : 1]);
  if (size > 0) std::memcpy(buffer.get(), data, size);
  const char* text = reinterpret_cast<const char*>(data);
  result.refused = _ToviHexTextHasJunk(text, length32) != 0;
  std::uint32_t length = length32;
  ToviReadHexWords(buffer.get(), &length);
  if (result.refused || size == 0) {
    if (length != length32 || (size > 0 && std::memcmp(buffer.get(), data, size) != 0)) {
      result.failure = "a refused or empty text changed the buffer or its length";
    }
    return result;
  }
  // The digits outside comments, in order.
  std::string digits;
  bool comment = false;
  for (std::size_t i = 0; i < size; ++i) {
    if (comment) {
      comment = text[i] != '\n';
    } else if (text[i] == ';') {
      comment = true;
    } else if (Digit(text[i]) >= 0) {
      digits.push_back(text[i]);
    }
  }
  if (digits.size() % 4 != 0) {
    result.failure = "an accepted text whose digits are not whole words";
    return result;
  }
  if (length != digits.size() / 2) {
    result.failure = "the length is not twice the number of words";
    return result;
  }
  for (std::size_t w = 0; w < digits.size() / 4; ++w) {
    std::uint16_t expected = 0;
    for (std::size_t k = 0; k < 4; ++k) expected = static_cast<std::uint16_t>(expected << 4 | Digit(digits[4 * w + k]));
    std::uint16_t stored = 0;
    std::memcpy(&stored, buffer.get() + 2 * w, sizeof stored);
    result.words.push_back(stored);
    if (stored != expected) {
      result.failure = "a word that is not its four digits";
      return result;
    }
  }
  return result;
}

}  // namespace hex_words_check
