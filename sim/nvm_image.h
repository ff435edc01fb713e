// The NVM contents of one simulated adapter, kept in an image file beside
// machine.json. Changes are written back by writing a temporary file and
// renaming it over the image, so a crash never leaves a torn image.
#pragma once
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

class NvmImage {
 public:
  // Loads the image; a missing file starts as size bytes of fill. A file of
  // another size is an error (reported through error).
  static std::shared_ptr<NvmImage> Open(const std::filesystem::path& path, std::size_t size,
                                        std::uint8_t fill, std::string* error);

  std::size_t size() const { return bytes_.size(); }
  std::uint8_t Read8(std::size_t offset) const;
  void Read(std::size_t offset, void* out, std::size_t count) const;
  void Write(std::size_t offset, const void* data, std::size_t count);
  bool dirty() const;
  // Writes the image back when it changed; false with error on failure.
  bool Flush(std::string* error = nullptr);
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::vector<std::uint8_t> bytes_;
  bool dirty_ = false;
  mutable std::mutex mutex_;
};

// Writes data to path through a temporary file in the same folder and a rename.
bool WriteFileAtomically(const std::filesystem::path& path, const void* data, std::size_t size,
                         std::string* error);

}  // namespace sim
