// For fuzz targets that check what a tool prints: stdout goes to a scratch
// file (already unlinked), read back and emptied after each input.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace stdout_capture {

// Points stdout at a fresh scratch file; aborts when it cannot.
inline void Start(const char* name) {
  std::string path = std::string("/tmp/") + name + ".XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0) std::abort();
  close(fd);
  if (std::freopen(path.c_str(), "w+", stdout) == nullptr) std::abort();
  unlink(path.c_str());
}

// What was printed since the last call; the file is emptied.
inline std::string Take() {
  std::fflush(stdout);
  std::string output;
  char buffer[4096];
  ssize_t got = 0;
  for (off_t at = 0; (got = pread(fileno(stdout), buffer, sizeof buffer, at)) > 0; at += got)
    output.append(buffer, static_cast<std::size_t>(got));
  if (ftruncate(fileno(stdout), 0) != 0) std::abort();
  std::rewind(stdout);
  return output;
}

}  // namespace stdout_capture
