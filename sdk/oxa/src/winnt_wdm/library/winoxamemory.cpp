#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "host/environment.h"

namespace {

// The tokenizer's position, shared by the whole process.
char* g_token_context = nullptr;

// The buffer every environment read lands in.
char g_environment_buffer[OXA_ENVIRONMENT_BUFFER_SIZE];

// The largest buffer size the Windows safe-string functions accept.
constexpr std::size_t kMaxFormatBufferSize = 2147483647;

}  // namespace

void* OxaAllocateMemory(std::uint32_t size, const char* /*source_file*/, std::int32_t /*line*/) {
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
  const int wanted = std::vsnprintf(buffer, buffer_size, format, arguments);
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
  const int wanted = std::vsnprintf(buffer, buffer_size, format, arguments);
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
  return std::fopen(name, mode);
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
