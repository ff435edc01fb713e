// Wraps one input: the first byte is the width, the second the most lines,
// the rest the text (up to its first zero byte). The lines fit the width and
// the count, the widest is reported right, and the lines hold the text's
// characters in order, only blanks and line feeds between them dropped (all
// of them when fewer lines than the most were made). Shared by the fuzz
// target and the seed replay.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "console/src/tovigraphlib.h"

namespace wrap_text_check {

struct Result {
  const char* failure;  // null when every check held
  int lines;
};

inline std::string Kept(const std::string& text) {
  std::string kept;
  for (const char c : text) {
    if (c != ' ' && c != '\n') kept.push_back(c);
  }
  return kept;
}

inline Result Check(const std::uint8_t* data, std::size_t size) {
  Result result{nullptr, 0};
  if (size < 2) return result;
  const std::uint8_t width = data[0];
  const std::uint8_t maxLines = data[1];
  const std::string text(reinterpret_cast<const char*>(data + 2), strnlen(reinterpret_cast<const char*>(data + 2), size - 2));
  // Exactly as many lines as allowed, so that a line too many is an overflow.
  std::unique_ptr<TOVI_TEXT_LINE[]> lines(new TOVI_TEXT_LINE[maxLines > 0 ? maxLines : 1]);
  std::uint8_t count = 0;
  std::uint8_t widest = 0;
  ToviWrapText(text.c_str(), lines.get(), &count, &widest, maxLines, width);
  result.lines = count;
  if (count > maxLines) return {"more lines than allowed", count};
  if ((width == 0 || width > 80) && count != 0) return {"lines made for a width of 0 or above 80", count};
  std::size_t wide = 0;
  std::string joined;
  for (int i = 0; i < count; ++i) {
    const std::size_t length = strnlen(lines[i], TOVI_LINE_SIZE);
    if (length >= TOVI_LINE_SIZE) return {"a line is not terminated", count};
    if (length > width) return {"a line wider than the width", count};
    if (std::memchr(lines[i], '\n', length) != nullptr) return {"a line holds a line feed", count};
    if (length > wide) wide = length;
    joined += lines[i];
  }
  if (wide != widest) return {"the widest line is reported wrong", count};
  std::size_t start = 0;
  while (start < text.size() && (text[start] == '\r' || text[start] == '\n')) ++start;
  const std::string expected = Kept(text.substr(start));
  const std::string got = Kept(joined);
  if (width == 0 || width > 80) return result;
  if (expected.compare(0, got.size(), got) != 0) return {"the lines are not the text in order", count};
  if (count < maxLines && got != expected) return {"characters lost although lines were left", count};
  return result;
}

}  // namespace wrap_text_check
