#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

#include <atomic>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string_view>
#include <type_traits>

#include "host/environment.h"
#include "host/files.h"

namespace {

// The tokenizer's position, shared by the whole process.
char* g_token_context = nullptr;

// The buffer every environment read lands in.
char g_environment_buffer[OXA_ENVIRONMENT_BUFFER_SIZE];

// The largest buffer size the Windows safe-string functions accept.
constexpr std::size_t kMaxFormatBufferSize = 2147483647;

// --- Formatting --------------------------------------------------------------

// One conversion of a format: "%", flags, width, precision, length, letter.
struct Conversion {
  const char* start;  // the '%'
  const char* end;    // one past the conversion letter
  char flags[8];      // each of "-+ #0'" at most once, terminated
  bool width_given;
  bool width_from_argument;
  long width;
  bool precision_given;
  bool precision_from_argument;
  long precision;
  char length[3];     // "", "hh", "h", "l", "ll", "j", "z", "t", "L"
  char letter;        // 0 when the format ends inside the conversion
  bool positional;    // "%1$d": left to the C library as a whole
};

constexpr long kMaxWidth = INT_MAX;

// Reads a decimal number of the format; false when it does not fit an int.
bool ReadNumber(const char** at, long* value) {
  long number = 0;
  for (; **at >= '0' && **at <= '9'; ++*at) {
    number = number * 10 + (**at - '0');
    if (number > kMaxWidth) return false;
  }
  *value = number;
  return true;
}

// Parses the conversion that begins at the '%' at. False for a number that
// does not fit.
// Every debug line passes through here, so the character classes are plain
// comparisons rather than library string searches.
bool IsFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0' || c == '\''; }
bool IsLengthLetter(char c) { return c == 'h' || c == 'l' || c == 'j' || c == 'z' || c == 't' || c == 'L'; }

bool ParseConversion(const char* at, Conversion* c) {
  *c = Conversion{};
  c->start = at++;
  std::size_t flag_count = 0;
  while (IsFlag(*at)) {
    bool seen = false;
    for (std::size_t i = 0; i < flag_count; ++i) seen = seen || c->flags[i] == *at;
    if (!seen) c->flags[flag_count++] = *at;
    ++at;
  }
  if (*at == '*') {
    c->width_given = c->width_from_argument = true;
    ++at;
  } else if (*at >= '0' && *at <= '9') {
    c->width_given = true;
    if (!ReadNumber(&at, &c->width)) return false;
    if (*at == '$') c->positional = true;
  }
  if (*at == '.') {
    ++at;
    c->precision_given = true;
    if (*at == '*') {
      c->precision_from_argument = true;
      ++at;
    } else if (!ReadNumber(&at, &c->precision)) {
      return false;
    }
  }
  std::size_t length = 0;
  while (length < 2 && IsLengthLetter(*at)) c->length[length++] = *at++;
  c->letter = *at;
  c->end = *at != '\0' ? at + 1 : at;
  return true;
}

// True when the format holds a %p conversion (and no positional one).
bool HasPointerConversion(const char* format) {
  bool pointer = false;
  for (const char* at = format; *at != '\0';) {
    // The text between conversions is passed over by the library's search.
    at = std::strchr(at, '%');
    if (at == nullptr) break;
    Conversion c;
    if (!ParseConversion(at, &c) || c.positional) return false;
    if (c.letter == 'p') pointer = true;
    if (c.letter == '\0') break;
    at = c.end;
  }
  return pointer;
}

// The text being built: what fits is stored, the length counts everything.
struct FormattedText {
  char* buffer;
  std::size_t size;
  std::size_t length;
};

std::size_t Room(const FormattedText& out) { return out.length < out.size ? out.size - out.length : 0; }

void AppendText(FormattedText* out, const char* text, std::size_t count) {
  const std::size_t room = Room(*out);
  if (room > 1) std::memcpy(out->buffer + out->length, text, count < room - 1 ? count : room - 1);
  out->length += count;
}

// Formats one value with a one-conversion format straight into the text.
template <typename T>
bool AppendValue(FormattedText* out, const char* conversion, T value) {
  const std::size_t room = Room(*out);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int written = std::snprintf(room != 0 ? out->buffer + out->length : nullptr, room, conversion, value);
#pragma GCC diagnostic pop
  if (written < 0) return false;
  out->length += static_cast<std::size_t>(written);
  return true;
}

// The pointer as the SDK's platform prints it: pointer-width upper-case hex,
// then the width (and the '-' flag) of the conversion.
bool AppendPointer(FormattedText* out, const Conversion& c, const void* pointer) {
  char digits[2 * sizeof(void*) + 1];
  std::snprintf(digits, sizeof digits, "%0*" PRIXPTR, static_cast<int>(2 * sizeof(void*)),
                reinterpret_cast<std::uintptr_t>(pointer));
  const bool left = std::strchr(c.flags, '-') != nullptr;
  const std::size_t count = std::strlen(digits);
  const std::size_t width = c.width_given && c.width > 0 ? static_cast<std::size_t>(c.width) : 0;
  const std::size_t padding = width > count ? width - count : 0;
  if (!left) for (std::size_t i = 0; i < padding; ++i) AppendText(out, " ", 1);
  AppendText(out, digits, count);
  if (left) for (std::size_t i = 0; i < padding; ++i) AppendText(out, " ", 1);
  return true;
}

// Formats conversion by conversion, taking each argument with its own type.
int FormatWithPointers(char* buffer, std::size_t size, const char* format, va_list arguments) {
  FormattedText out{buffer, size, 0};
  const char* at = format;
  while (*at != '\0') {
    const char* percent = std::strchr(at, '%');
    if (percent == nullptr) {
      AppendText(&out, at, std::strlen(at));
      break;
    }
    AppendText(&out, at, static_cast<std::size_t>(percent - at));
    Conversion c;
    if (!ParseConversion(percent, &c)) return -1;
    at = c.end;
    if (c.letter == '%') {
      AppendText(&out, "%", 1);
      continue;
    }
    if (c.width_from_argument) {
      c.width = va_arg(arguments, int);
      if (c.width < 0) {
        // A negative width is the '-' flag and the width.
        if (std::strchr(c.flags, '-') == nullptr) std::strncat(c.flags, "-", 1);
        c.width = c.width == INT_MIN ? kMaxWidth : -c.width;
      }
    }
    if (c.precision_from_argument) {
      c.precision = va_arg(arguments, int);
      if (c.precision < 0) c.precision_given = false;  // as if not given
    }
    // The conversion again, with the widths written out.
    char conversion[64];
    char width[16] = "";
    char precision[16] = "";
    if (c.width_given) std::snprintf(width, sizeof width, "%ld", c.width);
    if (c.precision_given) std::snprintf(precision, sizeof precision, ".%ld", c.precision);
    std::snprintf(conversion, sizeof conversion, "%%%s%s%s%s%c", c.flags, width, precision, c.length, c.letter);
    const std::string_view length(c.length);
    bool ok = true;
    switch (c.letter) {
      case 'd':
      case 'i':
        if (length == "l") ok = AppendValue(&out, conversion, va_arg(arguments, long));
        else if (length == "ll" || length == "L") ok = AppendValue(&out, conversion, va_arg(arguments, long long));
        else if (length == "j") ok = AppendValue(&out, conversion, va_arg(arguments, std::intmax_t));
        else if (length == "z") ok = AppendValue(&out, conversion, va_arg(arguments, std::make_signed_t<std::size_t>));
        else if (length == "t") ok = AppendValue(&out, conversion, va_arg(arguments, std::ptrdiff_t));
        else ok = AppendValue(&out, conversion, va_arg(arguments, int));
        break;
      case 'o':
      case 'u':
      case 'x':
      case 'X':
        if (length == "l") ok = AppendValue(&out, conversion, va_arg(arguments, unsigned long));
        else if (length == "ll" || length == "L") ok = AppendValue(&out, conversion, va_arg(arguments, unsigned long long));
        else if (length == "j") ok = AppendValue(&out, conversion, va_arg(arguments, std::uintmax_t));
        else if (length == "z") ok = AppendValue(&out, conversion, va_arg(arguments, std::size_t));
        else if (length == "t") ok = AppendValue(&out, conversion, va_arg(arguments, std::ptrdiff_t));
        else ok = AppendValue(&out, conversion, va_arg(arguments, unsigned int));
        break;
      case 'c':
        if (length == "l") ok = AppendValue(&out, conversion, va_arg(arguments, std::wint_t));
        else ok = AppendValue(&out, conversion, va_arg(arguments, int));
        break;
      case 's':
        if (length == "l") ok = AppendValue(&out, conversion, va_arg(arguments, const wchar_t*));
        else ok = AppendValue(&out, conversion, va_arg(arguments, const char*));
        break;
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        if (length == "L") ok = AppendValue(&out, conversion, va_arg(arguments, long double));
        else ok = AppendValue(&out, conversion, va_arg(arguments, double));
        break;
      case 'p':
        ok = AppendPointer(&out, c, va_arg(arguments, const void*));
        break;
      case 'n':
        (void)va_arg(arguments, void*);  // the count is not stored
        break;
      default:
        // Not a conversion: kept as written, no argument taken.
        AppendText(&out, c.start, static_cast<std::size_t>(c.end - c.start));
        break;
    }
    if (!ok) return -1;
  }
  if (out.size != 0) out.buffer[out.length < out.size ? out.length : out.size - 1] = '\0';
  return out.length > static_cast<std::size_t>(INT_MAX) ? -1 : static_cast<int>(out.length);
}

}  // namespace

int _OxaFormatVarArgs(char* buffer, std::size_t size, const char* format, va_list arguments) {
  if (format == nullptr || (buffer == nullptr && size != 0)) return -1;
  if (!HasPointerConversion(format)) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    return std::vsnprintf(buffer, size, format, arguments);
#pragma GCC diagnostic pop
  }
  return FormatWithPointers(buffer, size, format, arguments);
}

namespace {
// The test seam's size, the allocations still let through and the failures
// after them; relaxed atomics, as the seam may be set while another thread
// allocates.
std::atomic<std::uint32_t> g_failing_size{0};
std::atomic<std::uint32_t> g_passes_left{0};
std::atomic<std::uint32_t> g_failures_left{0};

// Takes one unit from the word unless it is 0; true when one was taken.
bool TakeOne(std::atomic<std::uint32_t>& word) {
  std::uint32_t left = word.load(std::memory_order_relaxed);
  while (left != 0 && !word.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
  }
  return left != 0;
}

bool TakeFailure(std::uint32_t size) {
  if (g_failures_left.load(std::memory_order_relaxed) == 0 || g_failing_size.load(std::memory_order_relaxed) != size)
    return false;
  if (TakeOne(g_passes_left)) return false;
  return TakeOne(g_failures_left);
}
}  // namespace

void _OxaFailAllocationsOfSize(std::uint32_t size, std::uint32_t skip, std::uint32_t count) {
  g_failures_left.store(0, std::memory_order_relaxed);
  g_failing_size.store(size, std::memory_order_relaxed);
  g_passes_left.store(skip, std::memory_order_relaxed);
  g_failures_left.store(count, std::memory_order_relaxed);
}

void* OxaAllocateMemory(std::uint32_t size, const char* /*source_file*/, std::int32_t /*line*/) {
  if (TakeFailure(size)) return nullptr;
  // A zero-size request still gets a block of its own, as the process heap gives.
  return std::calloc(size == 0 ? 1 : size, 1);
}

void OxaFreeMemory(void* pointer, const char* /*source_file*/, std::int32_t /*line*/) {
  std::free(pointer);
}

void* OxaMemoryCopy(void* destination, const void* source, std::size_t size) {
  if (size == 0) return destination;
  if (destination == nullptr || source == nullptr) {
    if (destination != nullptr) std::memset(destination, 0, size);
    return nullptr;
  }
  std::memmove(destination, source, size);
  return destination;
}

void* OxaMemoryCopySafe(void* destination, std::size_t destination_size, const void* source,
                        std::size_t count) {
  if (destination == nullptr || source == nullptr || count > destination_size) {
    if (destination != nullptr) std::memset(destination, 0, destination_size);
    return nullptr;
  }
  if (count != 0) std::memmove(destination, source, count);
  return destination;
}

char* OxaStringCopy(char* destination, std::size_t destination_size, const char* source,
                    std::size_t count) {
  if (destination == nullptr || source == nullptr || count == 0 || destination_size == 0) {
    return nullptr;
  }
  const std::size_t limit = count < destination_size - 1 ? count : destination_size - 1;
  const std::size_t length = strnlen(source, limit);
  std::memmove(destination, source, length);
  destination[length] = '\0';
  return destination;
}

char* OxaStringConcatenate(char* destination, std::size_t destination_size, const char* source,
                           std::size_t count) {
  if (destination == nullptr || source == nullptr || count == 0 || destination_size == 0) {
    return nullptr;
  }
  const std::size_t existing = strnlen(destination, destination_size);
  const std::size_t appended = strnlen(source, count);
  // The joined text and its terminator must fit; otherwise nothing is changed.
  if (existing >= destination_size || appended > destination_size - existing - 1) return nullptr;
  std::memmove(destination + existing, source, appended);
  destination[existing + appended] = '\0';
  return destination;
}

char* OxaStringTokenize(char* text, const char* delimiters) {
  if (text != nullptr) g_token_context = nullptr;
  if (delimiters == nullptr) return nullptr;
  if (text == nullptr && g_token_context == nullptr) return nullptr;
  return strtok_r(text, delimiters, &g_token_context);
}

int OxaPrintStringFormattedSafe(char* buffer, std::size_t buffer_size, const char* format, ...) {
  if (buffer == nullptr || format == nullptr || buffer_size == 0) return -1;
  va_list arguments;
  va_start(arguments, format);
  const int wanted = _OxaFormatVarArgs(buffer, buffer_size, format, arguments);
  va_end(arguments);
  if (wanted < 0) {
    buffer[0] = '\0';
    return -1;
  }
  // A text longer than the buffer is cut; report what the buffer holds.
  if (static_cast<std::size_t>(wanted) >= buffer_size) {
    return static_cast<int>(buffer_size - 1 > INT_MAX ? INT_MAX : buffer_size - 1);
  }
  return wanted;
}

int OxaScanFormattedString(const char* text, const char* format, ...) {
  if (text == nullptr || format == nullptr) return -1;
  va_list arguments;
  va_start(arguments, format);
  const int converted = std::vsscanf(text, format, arguments);
  va_end(arguments);
  return converted;
}

std::uint32_t _OxaFormatString(char* buffer, std::size_t buffer_size, const char* format, ...) {
  if (buffer_size == 0 || buffer_size > kMaxFormatBufferSize || buffer == nullptr) {
    if (buffer != nullptr && buffer_size != 0) buffer[0] = '\0';
    return OXA_HRESULT_INVALID_ARGUMENT;
  }
  if (format == nullptr) {
    buffer[0] = '\0';
    return OXA_HRESULT_INVALID_ARGUMENT;
  }
  va_list arguments;
  va_start(arguments, format);
  const int wanted = _OxaFormatVarArgs(buffer, buffer_size, format, arguments);
  va_end(arguments);
  if (wanted < 0) {
    buffer[0] = '\0';
    return OXA_HRESULT_INVALID_ARGUMENT;
  }
  if (static_cast<std::size_t>(wanted) >= buffer_size) return OXA_HRESULT_INSUFFICIENT_BUFFER;
  return 0;
}

char* OxaGetEnvironmentVariable(const char* name, char* buffer, std::size_t buffer_size) {
  const std::uint32_t length = host::GetEnvironmentVariable(
      name, g_environment_buffer, static_cast<std::uint32_t>(sizeof g_environment_buffer));
  // 0: unset or empty; the buffer size or more: the value did not fit.
  if (length == 0 || length >= sizeof g_environment_buffer) return nullptr;
  if (buffer != nullptr && length < buffer_size) {
    OxaStringCopy(buffer, buffer_size, g_environment_buffer, length);
  }
  return g_environment_buffer;
}

std::FILE* OxaOpenFile(const char* name, const char* mode) {
  if (name == nullptr || mode == nullptr) return nullptr;
  return host::OpenFile(name, mode);
}

int OxaScanFileFormatted(std::FILE* file, const char* format, ...) {
  if (file == nullptr || format == nullptr) return 0;
  va_list arguments;
  va_start(arguments, format);
  const int converted = std::vfscanf(file, format, arguments);
  va_end(arguments);
  return converted;
}

int OxaCloseFile(std::FILE* file) {
  if (file == nullptr) return EOF;
  return std::fclose(file);
}

std::uint32_t OxaReverseBits(std::uint32_t value, std::uint32_t count) {
  std::uint32_t result = 0;
  for (std::uint32_t i = 0; i < count && i < 32; ++i) {
    const std::uint32_t target = count - 1 - i;
    if ((value >> i) & 1u && target < 32) result |= 1u << target;
  }
  return result;
}

std::uint32_t _OxaCountBits(std::uint32_t value) {
  return static_cast<std::uint32_t>(__builtin_popcount(value));
}
