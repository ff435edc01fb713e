/*
 * Converts between text and values for display: it cuts file names at their dots, writes 64-bit
 * numbers as hexadecimal or decimal text, and reads digits back into values. The decimal path
 * builds digits lowest first in a local array, reverses them, then copies them out with or without
 * separators. Results go into buffers the caller owns and sizes. The hexadecimal reader works in
 * place and relies on the junk check having passed the whole text before it changes a byte.
 */
#include "console/src/toviout_i.h"

#include <cstdio>
#include <cstring>

#include "console/src/tovihelper_i.h"

namespace {

// One less than the digit array, so its last byte stays '\0' and the text is always terminated.
constexpr std::size_t kDecimalTextLimit = TOVI_NUMBER_TEXT_SIZE - 1;
constexpr std::uint32_t kDigitsPerWord = 4;

// The name part of a path: after the last '/', else after the last '\'.
const char* NamePart(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) slash = std::strrchr(path, '\\');
  return slash != nullptr ? slash + 1 : path;
}

}  // namespace

OXA_STATUS _ToviUpperCaseText(char* text) {
  if (text == nullptr) return OXA_INVALID_PARAMETER;
  ToviStringToUpper(text);
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// File name parts

OXA_STATUS ToviGetFileBaseName(const char* path, char* out) {
  if (path == nullptr || out == nullptr) return OXA_INVALID_PARAMETER;
  const char* name = NamePart(path);
  // The dot is looked for only in the name part, so a dot in a directory name does not count:
  // "a.b/c" has none and is refused. "x.tar.gz" gives "x.tar", and ".cfg" gives an empty text with
  // success.
  const char* dot = std::strrchr(name, '.');
  if (dot == nullptr) return OXA_INVALID_PARAMETER;
  const std::size_t length = static_cast<std::size_t>(dot - name);
  std::memmove(out, name, length);
  out[length] = '\0';
  return OXA_SUCCESS;
}

OXA_STATUS ToviStripExtension(const char* name, char* out) {
  if (name == nullptr || out == nullptr) return OXA_INVALID_PARAMETER;
  // Cuts at the first dot, where ToviGetFileBaseName cuts at the last: "x.tar.gz" gives "x" here.
  // memmove lets out be the same buffer as name.
  const std::size_t length = std::strcspn(name, ".");
  std::memmove(out, name, length);
  out[length] = '\0';
  return OXA_SUCCESS;
}

OXA_STATUS ToviGetFileExtension(const char* name, char* out) {
  if (name == nullptr || out == nullptr) return OXA_INVALID_PARAMETER;
  const char* dot = std::strrchr(name, '.');
  const char* extension = dot != nullptr ? dot + 1 : "";
  std::memmove(out, extension, std::strlen(extension) + 1);
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Number texts

char* ToviFormatHex64(char* buffer, std::uint64_t value) {
  if (buffer == nullptr) return nullptr;
  // 17 is the sixteen digits and the terminator. Each half is padded to eight digits, so a value
  // of 1 still gives fifteen zeros before its digit.
  std::snprintf(buffer, 17, "%08X%08X", static_cast<unsigned>(value >> 32),
                static_cast<unsigned>(value & 0xFFFFFFFFu));
  return buffer;
}

char* ToviFormatDecimal64(char* buffer, std::uint64_t value, BOOLEAN grouped) {
  if (buffer == nullptr) return nullptr;
  // Long division by 10 over four 16-bit parts, most significant first; one
  // digit per division, lowest first.
  std::uint32_t parts[4] = {static_cast<std::uint32_t>(value >> 48),
                            static_cast<std::uint32_t>((value >> 32) & 0xFFFF),
                            static_cast<std::uint32_t>((value >> 16) & 0xFFFF),
                            static_cast<std::uint32_t>(value & 0xFFFF)};
  char digits[TOVI_NUMBER_TEXT_SIZE] = {};
  std::size_t count = 0;
  do {
    std::uint32_t remainder = 0;
    for (std::uint32_t& part : parts) {
      // The remainder is at most 9, so current is at most 655359 and the quotient fits 16 bits
      // again. For 65536 the third part, 1, leaves remainder 1; the last part then divides 65536
      // into 6553 and digit 6.
      const std::uint32_t current = remainder << 16 | part;
      part = current / 10;
      remainder = current % 10;
    }
    digits[count++] = static_cast<char>('0' + remainder);
  } while ((parts[0] | parts[1] | parts[2] | parts[3]) != 0 && count < kDecimalTextLimit);
  ToviReverseText(digits, count);
  // The grouped text is longer than the digits, so it is built straight into the caller's buffer
  // from the local copy.
  if (grouped) return ToviGroupThousands(buffer, digits);
  std::memcpy(buffer, digits, count + 1);
  return buffer;
}

char* ToviFormatValue64(char* buffer, std::uint64_t value, BOOLEAN decimal, BOOLEAN grouped) {
  return decimal ? ToviFormatDecimal64(buffer, value, grouped) : ToviFormatHex64(buffer, value);
}

char* ToviFormatDecimal64Grouped(char* buffer, std::uint64_t value) { return ToviFormatValue64(buffer, value, 1, 1); }

char* ToviGroupThousands(char* out, const char* digits) {
  if (out == nullptr || digits == nullptr) return out;
  const std::size_t n = std::strlen(digits);
  if (n < 4) {
    std::memmove(out, digits, n + 1);
    return out;
  }
  // Seven digits take 7 + 2 = 9 characters ("1,234,567"); six take 6 + 2 - 1 = 7 ("123,456"), as a
  // multiple of three needs no leading comma.
  const std::size_t total = n + n / 3 - (n % 3 == 0 ? 1 : 0);
  out[total] = '\0';
  std::size_t to = total;
  // Filled from the right, so the write position never falls below the read position and out may
  // be the digits' own buffer if it has the room.
  for (std::size_t from = n, copied = 0; from-- > 0;) {
    out[--to] = digits[from];
    if (++copied % 3 == 0 && from > 0) out[--to] = ',';
  }
  return out;
}

char* ToviReverseText(char* text, std::size_t size) {
  if (text == nullptr) return nullptr;
  // Swapped in place: nothing to allocate, so a reversal never fails half way.
  std::size_t length = 0;
  while (length < size && text[length] != '\0') ++length;
  // j is one past the right-hand character, which keeps an empty text from running below index 0;
  // a middle character stays where it is.
  for (std::size_t i = 0, j = length; i + 1 < j; ++i, --j) {
    const char held = text[i];
    text[i] = text[j - 1];
    text[j - 1] = held;
  }
  return text;
}

std::uint64_t ToviDecimalTextToValue(const char* text) {
  if (text == nullptr) return 0;
  std::uint64_t value = 0;
  std::uint64_t power = 1;
  for (std::size_t i = std::strlen(text); i-- > 0;) {
    // "205" adds 5 * 1, 0 * 10 and 2 * 100. The signed step lets a character below '0' subtract,
    // and sums beyond 64 bits wrap.
    value += static_cast<std::uint64_t>(static_cast<std::int64_t>(text[i] - '0')) * power;
    power *= 10;
  }
  return value;
}

// ---------------------------------------------------------------------------
// Hexadecimal words

BOOLEAN _ToviHexTextHasJunk(const char* text, std::uint32_t length) {
  if (text == nullptr || length == 0) return FALSE;
  bool comment = false;
  std::uint32_t run = 0;  // digits in the current run
  for (std::uint32_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (comment) {
      if (c == '\n') {
        comment = false;
      } else if (!ToviIsPrintable(c) && c != '\r') {
        return TRUE;
      }
      continue;
    }
    if (ToviIsHexDigit(c)) {
      ++run;
      continue;
    }
    // A run of digits that does not split into whole words is no text of words.
    if (run % kDigitsPerWord != 0) return TRUE;
    run = 0;
    // Reached only after the run before it has been checked, so "0041;x" may start a comment right
    // behind a word while "004;x" is refused.
    if (c == ';') {
      comment = true;
    } else if (c != ' ' && c != '\n' && c != '\r') {
      return TRUE;
    }
  }
  // The last run has no separator behind it and is checked here; a comment still open is refused
  // too.
  return comment || run % kDigitsPerWord != 0 ? TRUE : FALSE;
}

void ToviReadHexWords(void* buffer, std::uint32_t* length) {
  if (buffer == nullptr || length == nullptr || *length == 0) return;
  char* text = static_cast<char*>(buffer);
  const std::uint32_t size = *length;
  if (_ToviHexTextHasJunk(text, size)) return;
  // Word k goes to bytes 2k and 2k + 1, behind the four digits it was read
  // from, so the text ahead is never overwritten.
  std::uint32_t words = 0;
  std::uint32_t i = 0;
  while (i < size) {
    const char c = text[i];
    if (c == ';') {
      while (i < size && text[i] != '\n') ++i;
      continue;
    }
    if (ToviIsHexDigit(c) && size - i >= kDigitsPerWord) {
      // The check above guarantees runs of whole words, so these four characters are all digits.
      // "0041 0042" becomes the words 0x0041 and 0x0042 in the first four bytes, and length
      // becomes 4.
      const auto word = static_cast<std::uint16_t>(ToviHexToValue(text + i, kDigitsPerWord));
      std::memcpy(text + 2 * words, &word, sizeof word);
      ++words;
      i += kDigitsPerWord;
      continue;
    }
    ++i;
  }
  *length = 2 * words;
}
