#include "host/environment.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace host {

std::uint32_t GetEnvironmentVariable(const char* name, char* buffer, std::uint32_t size) {
  if (name == nullptr) return 0;
  const char* value = std::getenv(name);
  if (value == nullptr) return 0;
  const std::size_t length = std::strlen(value);
  if (buffer == nullptr || length + 1 > size) return static_cast<std::uint32_t>(length + 1);
  std::memcpy(buffer, value, length + 1);
  return static_cast<std::uint32_t>(length);
}

void OutputDebugString(const char* text) {
  if (text == nullptr) return;
  std::fputs(text, stderr);
  std::fflush(stderr);
}

}  // namespace host
