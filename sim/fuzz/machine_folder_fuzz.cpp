// Fuzz target for machine folders (outside input: users edit machine.json
// and keep, copy or replace the NVM image files beside it).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "sim/fuzz/machine_folder_check.h"

namespace {

// The folders are laid out in memory where the system has a memory file
// system: an input costs its loads, not the disk's flushes.
struct Scratch {
  std::filesystem::path root;
  Scratch() {
    std::error_code ec;
    const std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                      : std::filesystem::temp_directory_path(ec);
    root = base / ("torq-machine-folder-fuzz-" + std::to_string(::getpid()));
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Scratch scratch;
  const MachineFolderCheckResult result = CheckMachineFolder(scratch.root, data, size);
  if (result.failure != nullptr) {
    std::fprintf(stderr, "machine folder check failed: %s (%s)\n", result.failure, result.error.c_str());
    std::abort();
  }
  return 0;
}
