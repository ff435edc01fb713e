#include "host/environment.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace host {

namespace {

// The file named by the variable, kept open while the variable names it.
struct DebuggerFile {
  std::mutex lock;
  std::string path;
  std::FILE* file = nullptr;
};

DebuggerFile& Sink() {
  static DebuggerFile sink;
  return sink;
}

}  // namespace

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
  const char* target = std::getenv(kDebuggerOutputVariable);
  if (target == nullptr || target[0] == '\0') return;
  DebuggerFile& sink = Sink();
  const std::lock_guard<std::mutex> guard(sink.lock);
  if (std::strcmp(target, "stderr") == 0) {
    std::fputs(text, stderr);
    std::fflush(stderr);
    return;
  }
  // A file that cannot be opened is not tried again until the variable changes.
  if (sink.path != target) {
    if (sink.file != nullptr) std::fclose(sink.file);
    sink.path = target;
    sink.file = std::fopen(target, "a");
  }
  if (sink.file != nullptr) {
    std::fputs(text, sink.file);
    std::fflush(sink.file);
  }
}

}  // namespace host
