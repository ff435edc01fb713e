// Plays one input back as a key file. Every key played is the number of the
// file's next line (flag * 256 + code, 1-511), in order; the playback ends
// with no key at the first line that is no such number or at the end of the
// file, and it ends: never more calls than lines and one. Shared by the fuzz
// target and the seed replay.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/src/tovicontl.h"
#include "console/src/tovihelper_i.h"
#include "host/console.h"

namespace key_file_check {

struct Result {
  const char* failure;  // null when every check held
  int keys;             // keys played
};

inline Result Check(const std::uint8_t* data, std::size_t size) {
  Result result{nullptr, 0};
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }

  const char* folder = std::getenv("TMPDIR");
  std::string path = std::string(folder != nullptr ? folder : "/tmp") + "/torq-key-file-XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0) return {"no temporary file", 0};
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  // The keyboard behind the file is empty: a read of it would show as Escape.
  host::HeadlessConsole& console = host::UseHeadlessConsole();
  if (!written || ToviStartKeyPlayback(path.c_str()) != OXA_SUCCESS) {
    unlink(path.c_str());
    host::UseTerminalConsole();
    return {"the key file did not open", 0};
  }
  for (std::size_t call = 0; call <= lines.size() && _ToviIsKeyPlayback(); ++call) {
    TOVI_KEY key = {0xEE, 0xEE};
    const OXA_STATUS status = ToviGetKey(&key);
    if (status != OXA_SUCCESS) {
      if (status != TOVI_STATUS_NO_KEYSTROKE || key.Code != 0 || key.IsCharacter != 0) {
        result.failure = "no key was not reported as no keystroke with a cleared record";
      } else if (_ToviIsKeyPlayback()) {
        result.failure = "no key but the playback goes on";
      }
      break;
    }
    const int number = key.IsCharacter * 256 + key.Code;
    const std::string& line = lines[call];
    char* end = nullptr;
    const long expected = std::strtol(line.c_str(), &end, 10);
    if (number < 1 || number > 511 || key.IsCharacter > 1) {
      result.failure = "a key outside 1-511";
    } else if (expected != number || line.size() != std::char_traits<char>::length(line.c_str())) {
      result.failure = "a key that is not the number of its line";
    }
    if (result.failure != nullptr) break;
    ++result.keys;
  }
  if (result.failure == nullptr && _ToviIsKeyPlayback()) result.failure = "the playback did not end";
  if (result.failure == nullptr && console.ReadsPastEnd != 0) result.failure = "the keyboard was read during playback";
  ToviStopKeyRecording();
  unlink(path.c_str());
  host::UseTerminalConsole();
  return result;
}

}  // namespace key_file_check
