#include "sim/nvm_image.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <unistd.h>

namespace sim {

bool WriteFileAtomically(const std::filesystem::path& path, const void* data, std::size_t size,
                         std::string* error) {
  const std::filesystem::path temp = path.string() + ".tmp." + std::to_string(::getpid());
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (f == nullptr) {
    if (error) *error = "cannot create " + temp.string() + ": " + std::strerror(errno);
    return false;
  }
  const bool written = size == 0 || std::fwrite(data, 1, size, f) == size;
  const bool flushed = std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0;
  const bool closed = std::fclose(f) == 0;
  if (!written || !flushed || !closed) {
    std::filesystem::remove(temp);
    if (error) *error = "cannot write " + temp.string();
    return false;
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    std::filesystem::remove(temp);
    if (error) *error = "cannot rename " + temp.string() + " to " + path.string() + ": " + ec.message();
    return false;
  }
  return true;
}

std::shared_ptr<NvmImage> NvmImage::Open(const std::filesystem::path& path, std::size_t size,
                                         std::uint8_t fill, std::string* error) {
  auto image = std::make_shared<NvmImage>();
  image->path_ = path;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    // The file is created by the first write-back of a change.
    image->bytes_.assign(size, fill);
    return image;
  }
  const auto actual = std::filesystem::file_size(path, ec);
  if (ec || actual != size) {
    if (error)
      *error = "NVM image " + path.string() + " holds " + std::to_string(ec ? 0 : actual) +
               " bytes, expected " + std::to_string(size);
    return nullptr;
  }
  std::ifstream in(path, std::ios::binary);
  image->bytes_.resize(size);
  if (!in.read(reinterpret_cast<char*>(image->bytes_.data()), static_cast<std::streamsize>(size))) {
    if (error) *error = "cannot read NVM image " + path.string();
    return nullptr;
  }
  return image;
}

std::uint8_t NvmImage::Read8(std::size_t offset) const {
  std::lock_guard lock(mutex_);
  return offset < bytes_.size() ? bytes_[offset] : 0xFF;
}

void NvmImage::Read(std::size_t offset, void* out, std::size_t count) const {
  std::lock_guard lock(mutex_);
  auto* dst = static_cast<std::uint8_t*>(out);
  for (std::size_t i = 0; i < count; ++i)
    dst[i] = offset + i < bytes_.size() ? bytes_[offset + i] : 0xFF;
}

void NvmImage::Write(std::size_t offset, const void* data, std::size_t count) {
  std::lock_guard lock(mutex_);
  const auto* src = static_cast<const std::uint8_t*>(data);
  for (std::size_t i = 0; i < count && offset + i < bytes_.size(); ++i) {
    if (bytes_[offset + i] != src[i]) {
      bytes_[offset + i] = src[i];
      dirty_ = true;
    }
  }
}

bool NvmImage::dirty() const {
  std::lock_guard lock(mutex_);
  return dirty_;
}

bool NvmImage::Flush(std::string* error) {
  std::lock_guard lock(mutex_);
  if (!dirty_) return true;
  if (!WriteFileAtomically(path_, bytes_.data(), bytes_.size(), error)) return false;
  dirty_ = false;
  return true;
}

}  // namespace sim
