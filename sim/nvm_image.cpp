#include "sim/nvm_image.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

namespace sim {
namespace {

std::string Reason(int error_number) { return std::strerror(error_number); }

// pread until count bytes are in or the file ends; -1 with errno on failure.
ssize_t ReadFully(int fd, std::uint8_t* out, std::size_t count, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd, out + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// pwrite until count bytes are out; false with errno on failure.
bool PwriteFully(int fd, const std::uint8_t* data, std::size_t count, std::uint64_t offset) {
  while (count > 0) {
    const ssize_t n = ::pwrite(fd, data, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    data += n;
    offset += static_cast<std::uint64_t>(n);
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

// No write permission in the mode at all: write-protected, for root too,
// so that a read-only image means the same to every user.
bool ModeForbidsWriting(const struct stat& st) {
  return ::geteuid() == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

bool WriteFully(int fd, const std::uint8_t* data, std::size_t count) {
  while (count > 0) {
    const ssize_t n = ::write(fd, data, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    data += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

// Bytes given to one write() of a whole-file save.
constexpr std::size_t kWriteChunk = 256 * 1024;

// Writes size bytes, asked from produce piece by piece, to a temporary file
// beside path, then renames it over path. produce returns false (and says
// why) when it cannot give its bytes; path is then left alone.
using Producer = std::function<bool(std::size_t, std::uint8_t*, std::size_t, std::string*)>;

// Unless durable is false, the data is on disk before the rename (fsync), so
// that a machine that goes down keeps the old file or the new one.
bool WriteThroughTemporary(const std::filesystem::path& path, std::size_t size, const Producer& produce,
                           std::string* error, bool durable = true) {
  const std::filesystem::path temp = path.string() + ".tmp." + std::to_string(::getpid());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (error) *error = "cannot save " + path.string() + ": cannot create " + temp.string() + ": " + Reason(errno);
    return false;
  }
  // The file replaced keeps its permissions.
  if (struct stat old {}; ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode))
    (void)::fchmod(fd, old.st_mode & 07777);
  // Large pieces: a file of many megabytes costs a few hundred system calls,
  // not one per page.
  std::vector<std::uint8_t> buffer(std::min<std::size_t>(size, kWriteChunk));
  bool ok = true;
  std::string why;
  for (std::size_t at = 0; ok && at < size; at += buffer.size()) {
    const std::size_t n = std::min(buffer.size(), size - at);
    if (!produce(at, buffer.data(), n, &why)) {
      ::close(fd);
      ::unlink(temp.c_str());
      if (error) *error = "cannot save " + path.string() + ": " + why;
      return false;
    }
    ok = WriteFully(fd, buffer.data(), n);
  }
  ok = ok && (!durable || ::fsync(fd) == 0);
  int saved = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    if (error) *error = "cannot save " + path.string() + ": cannot write " + temp.string() + ": " + Reason(saved);
    return false;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    saved = errno;
    ::unlink(temp.c_str());
    if (error) *error = "cannot save " + path.string() + ": cannot rename " + temp.string() + ": " + Reason(saved);
    return false;
  }
  return true;
}

// "<name>.tmp.<digits>": the process id, or 0 when the name has another form.
long TemporaryFileOwner(const std::string& name) {
  const std::size_t at = name.rfind(".tmp.");
  if (at == std::string::npos || at == 0) return 0;
  const std::string digits = name.substr(at + 5);
  if (digits.empty() || digits.size() > 9 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  return std::stol(digits);
}

}  // namespace

bool WriteFileAtomically(const std::filesystem::path& path, const void* data, std::size_t size,
                         std::string* error) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  return WriteThroughTemporary(
      path, size,
      [bytes](std::size_t at, std::uint8_t* out, std::size_t n, std::string*) {
        std::memcpy(out, bytes + at, n);
        return true;
      },
      error);
}

int RemoveStaleTemporaryFiles(const std::filesystem::path& directory) {
  int removed = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    const long pid = TemporaryFileOwner(it->path().filename().string());
    if (pid <= 0 || pid == static_cast<long>(::getpid())) continue;
    // A process that no longer runs will never rename its file.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::error_code removing;
    if (std::filesystem::is_regular_file(it->symlink_status(removing)) &&
        std::filesystem::remove(it->path(), removing))
      ++removed;
  }
  return removed;
}

std::shared_ptr<NvmImage> NvmImage::Open(const std::filesystem::path& path, std::size_t size,
                                         std::uint8_t fill, std::string* error, Access access) {
  std::shared_ptr<NvmImage> image(new NvmImage());
  image->path_ = path;
  image->size_ = size;
  image->fill_ = fill;
  image->access_ = access;
  image->piece_loaded_.assign((size + kPieceSize - 1) / kPieceSize, false);
  image->unsaved_.assign(image->piece_loaded_.size(), false);
  if (size != 0) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t span = (size + page - 1) / page * page;
    void* store = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (store == MAP_FAILED) {
      if (error) *error = "cannot hold NVM image " + path.string() + " in memory: " + Reason(errno);
      return nullptr;
    }
    image->store_ = static_cast<std::uint8_t*>(store);
    image->store_size_ = span;
  }
  if (path.empty()) return image;
  // Non-blocking, so that a FIFO in the image's place cannot hang the open.
  // Opened for writing where it may be; a file the user cannot write is
  // opened to be read only.
  int fd = -1;
  if (access == Access::kWriteThrough) {
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) image->fd_writable_ = true;
    else if (errno != ENOENT) image->write_refusal_ = Reason(errno);
  }
  if (fd < 0 && (access == Access::kMemoryOnly || !image->write_refusal_.empty()))
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // The file is created by the first write of a change.
    if (errno == ENOENT) return image;
    if (error) *error = "cannot open NVM image " + path.string() + ": " + Reason(errno);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    if (error) *error = "NVM image " + path.string() + " is not a regular file";
    return nullptr;
  }
  if (static_cast<std::uint64_t>(st.st_size) != size) {
    ::close(fd);
    if (error)
      *error = "NVM image " + path.string() + " holds " + std::to_string(st.st_size) + " bytes, expected " +
               std::to_string(size);
    return nullptr;
  }
  // A file with other names (a hard link to a shared image) is copied on
  // its first write, so that the change stays with this name.
  image->linked_ = st.st_nlink > 1;
  if (image->fd_writable_ && ModeForbidsWriting(st)) {
    image->fd_writable_ = false;
    image->write_refusal_ = Reason(EACCES);
  }
  image->fd_ = fd;
  return image;
}

NvmImage::~NvmImage() {
  if (fd_ >= 0) ::close(fd_);
  if (store_ != nullptr) ::munmap(store_, store_size_);
}

void NvmImage::CopyPiece(std::size_t index, std::uint8_t* out, std::size_t count) const {
  if (piece_loaded_[index]) {
    std::memcpy(out, store_ + index * kPieceSize, count);
    return;
  }
  if (fd_ < 0) {
    std::memset(out, fill_, count);
    return;
  }
  const ssize_t n = ReadFully(fd_, out, count, static_cast<std::uint64_t>(index) * kPieceSize);
  if (n < 0 || static_cast<std::size_t>(n) != count) {
    if (read_error_.empty())
      read_error_ = "cannot read NVM image " + path_.string() + ": " + (n < 0 ? Reason(errno) : "the file is shorter");
    std::memset(out, fill_, count);
  }
}

void NvmImage::ReadPieces(std::size_t first, std::size_t last) const {
  const std::size_t begin = first * kPieceSize;
  const std::size_t count = std::min(last * kPieceSize, size_) - begin;
  std::uint8_t* out = store_ + begin;
  if (fd_ < 0) {
    std::memset(out, fill_, count);
  } else {
    // One read for the whole run: a module read of a megabyte costs one
    // system call, not one per piece.
    const ssize_t n = ReadFully(fd_, out, count, begin);
    if (n < 0 || static_cast<std::size_t>(n) != count) {
      if (read_error_.empty())
        read_error_ = "cannot read NVM image " + path_.string() + ": " + (n < 0 ? Reason(errno) : "the file is shorter");
      const std::size_t good = n < 0 ? 0 : static_cast<std::size_t>(n);
      std::memset(out + good, fill_, count - good);
    }
    loaded_ += count;
  }
  for (std::size_t i = first; i < last; ++i) piece_loaded_[i] = true;
}

std::uint8_t* NvmImage::Load(std::size_t offset, std::size_t count) const {
  const std::size_t last = (offset + count + kPieceSize - 1) / kPieceSize;
  for (std::size_t i = offset / kPieceSize; i < last;) {
    if (piece_loaded_[i]) {
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < last && !piece_loaded_[end]) ++end;
    ReadPieces(i, end);
    i = end;
  }
  return store_ + offset;
}

std::uint8_t NvmImage::Read8(std::size_t offset) const {
  std::lock_guard lock(mutex_);
  if (offset >= size_) return 0xFF;
  if (fd_ < 0 && !piece_loaded_[offset / kPieceSize]) return fill_;
  return *Load(offset, 1);
}

void NvmImage::Read(std::size_t offset, void* out, std::size_t count) const {
  std::lock_guard lock(mutex_);
  auto* dst = static_cast<std::uint8_t*>(out);
  const std::size_t inside = offset < size_ ? std::min(count, size_ - offset) : 0;
  if (fd_ < 0) {
    // No file yet: pieces never written hold the fill, given without
    // making them present (a model that checks a new image for blank
    // touches none of its memory).
    for (std::size_t done = 0; done < inside;) {
      const std::size_t at = offset + done;
      const std::size_t n = std::min(inside - done, kPieceSize - at % kPieceSize);
      if (piece_loaded_[at / kPieceSize])
        std::memcpy(dst + done, store_ + at, n);
      else
        std::memset(dst + done, fill_, n);
      done += n;
    }
  } else if (inside != 0) {
    std::memcpy(dst, Load(offset, inside), inside);
  }
  if (count > inside) std::memset(dst + inside, 0xFF, count - inside);
}

bool NvmImage::Holds(std::uint8_t value, std::size_t offset, std::size_t count) const {
  std::lock_guard lock(mutex_);
  const std::size_t inside = offset < size_ ? std::min(count, size_ - offset) : 0;
  if (count > inside && value != 0xFF) return false;
  for (std::size_t done = 0; done < inside;) {
    const std::size_t at = offset + done;
    const std::size_t n = std::min(inside - done, kPieceSize - at % kPieceSize);
    if (fd_ < 0 && !piece_loaded_[at / kPieceSize]) {
      if (fill_ != value) return false;
    } else {
      const std::uint8_t* bytes = Load(at, n);
      if (!std::all_of(bytes, bytes + n, [value](std::uint8_t b) { return b == value; })) return false;
    }
    done += n;
  }
  return true;
}

void NvmImage::SetBeforeWrite(std::function<void(std::size_t offset, std::size_t count)> hook) {
  before_write_ = std::move(hook);
}

bool NvmImage::Change(std::size_t offset, const std::uint8_t* src, std::size_t count) {
  bool changed = false;
  for (std::size_t done = 0; done < count;) {
    const std::size_t at = offset + done;
    const std::size_t n = std::min(count - done, kPieceSize - at % kPieceSize);
    std::uint8_t* piece = Load(at, n);
    if (std::memcmp(piece, src + done, n) != 0) {
      std::memcpy(piece, src + done, n);
      changed = true;
    }
    done += n;
  }
  return changed;
}

bool NvmImage::CreateFile(std::string* why, bool durable, const Overlay* overlay) {
  if (!writable_locked()) {
    std::filesystem::path folder = path_.parent_path();
    if (folder.empty()) folder = ".";
    // A folder that exists but does not let the user add the file.
    if (std::error_code ec; std::filesystem::is_directory(folder, ec)) {
      *why = "cannot create " + path_.string() + ": " + Reason(EACCES);
      return false;
    }
  }
  std::string error;
  // The pieces never read come from the file as it is (or the fill).
  // A producer's range may span many pieces; an overlay's bytes replace
  // what the image holds in their range.
  const bool ok = WriteThroughTemporary(
      path_, size_,
      [this, overlay](std::size_t at, std::uint8_t* out, std::size_t n, std::string*) {
        for (std::size_t done = 0; done < n;) {
          const std::size_t here = at + done;
          const std::size_t piece = std::min(n - done, kPieceSize - here % kPieceSize);
          CopyPiece(here / kPieceSize, out + done, piece);  // the fill where nothing was written
          done += piece;
        }
        if (overlay != nullptr && overlay->offset < at + n && at < overlay->offset + overlay->count) {
          const std::size_t from = std::max(at, overlay->offset);
          const std::size_t to = std::min(at + n, overlay->offset + overlay->count);
          std::memcpy(out + (from - at), overlay->data + (from - overlay->offset), to - from);
        }
        return true;
      },
      &error, durable);
  if (!ok) {
    // The message names the image already ("cannot save <path>: ...").
    const std::string prefix = "cannot save " + path_.string() + ": ";
    *why = error.rfind(prefix, 0) == 0 ? error.substr(prefix.size()) : error;
    return false;
  }
  const int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *why = "cannot open " + path_.string() + ": " + Reason(errno);
    return false;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  fd_writable_ = true;
  linked_ = false;
  // The whole image is in the file now.
  unsaved_.assign(unsaved_.size(), false);
  unsaved_count_ = 0;
  return true;
}

bool NvmImage::WriteToFile(std::size_t offset, std::size_t count, std::string* why, bool seed) {
  if (!read_error_.empty()) {
    // Pieces the run could not read are unknown: nothing is written over
    // a file that changed under the run.
    *why = read_error_;
    return false;
  }
  // Factory contents in a file not made yet: the device puts them in again
  // whenever the file is missing, so they need no sync to the disk.
  if (fd_ < 0) return CreateFile(why, !seed);
  if (!fd_writable_) {
    *why = "cannot write " + path_.string() + ": " + write_refusal_;
    return false;
  }
  if (linked_) return CreateFile(why);  // the whole image, under this name only
  if (!PwriteFully(fd_, store_ + offset, count, offset)) {
    *why = "cannot write " + path_.string() + ": " + Reason(errno);
    return false;
  }
  return true;
}

bool NvmImage::writable_locked() const {
  if (path_.empty() || access_ == Access::kMemoryOnly) return true;
  if (fd_ >= 0) return fd_writable_;
  // A missing file: writable when its folder lets the user create it.
  std::filesystem::path folder = path_.parent_path();
  if (folder.empty()) folder = ".";
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return false;
  struct stat st {};
  return ::stat(folder.c_str(), &st) == 0 && !ModeForbidsWriting(st);
}

bool NvmImage::writable() const {
  std::lock_guard lock(mutex_);
  return writable_locked();
}

void NvmImage::Store(std::size_t offset, const void* data, std::size_t count, bool seed) {
  if (before_write_) before_write_(offset, count);
  std::lock_guard lock(mutex_);
  const auto* src = static_cast<const std::uint8_t*>(data);
  const std::size_t inside = offset < size_ ? std::min(count, size_ - offset) : 0;
  if (inside == 0) return;
  if (seed && SeedMakesTheFile()) {
    // Factory contents of an image never touched, whose file is not made
    // yet: the file is made from them directly, and the image reads them
    // back from it as the device touches them, as it does an image file
    // that already exists.
    if (std::all_of(src, src + inside, [this](std::uint8_t b) { return b == fill_; })) return;
    std::string why;
    const Overlay overlay{src, offset, inside};
    if (CreateFile(&why, false, &overlay)) return;
    // Not made: the device still sees its contents, kept as unsaved.
    (void)Change(offset, src, inside);
    MarkUnsaved(offset, inside, why);
    return;
  }
  if (!Change(offset, src, inside)) return;
  if (path_.empty() || access_ == Access::kMemoryOnly) return;
  std::string why;
  // Factory contents of a write-protected image stay in memory unreported.
  if (seed && !writable_locked()) return;
  if (WriteToFile(offset, inside, &why, seed)) return;
  MarkUnsaved(offset, inside, why);
}

void NvmImage::MarkUnsaved(std::size_t offset, std::size_t count, const std::string& why) {
  for (std::size_t i = offset / kPieceSize; i <= (offset + count - 1) / kPieceSize; ++i) {
    if (unsaved_[i]) continue;
    unsaved_[i] = true;
    ++unsaved_count_;
  }
  if (unsaved_reason_.empty()) unsaved_reason_ = why;
}

bool NvmImage::SeedMakesTheFile() const {
  if (fd_ >= 0 || path_.empty() || access_ == Access::kMemoryOnly || !read_error_.empty() || unsaved_count_ != 0)
    return false;
  if (std::find(piece_loaded_.begin(), piece_loaded_.end(), std::uint8_t{1}) != piece_loaded_.end()) return false;
  return writable_locked();
}

void NvmImage::Write(std::size_t offset, const void* data, std::size_t count) { Store(offset, data, count, false); }

void NvmImage::Seed(std::size_t offset, const void* data, std::size_t count) { Store(offset, data, count, true); }

bool NvmImage::dirty() const {
  std::lock_guard lock(mutex_);
  return unsaved_count_ != 0;
}

std::size_t NvmImage::loaded_bytes() const {
  std::lock_guard lock(mutex_);
  return loaded_;
}

bool NvmImage::Flush(std::string* error) {
  std::lock_guard lock(mutex_);
  if (unsaved_count_ == 0) return true;
  std::string why;
  bool ok = true;
  if (fd_ < 0) {
    ok = CreateFile(&why);
  } else {
    for (std::size_t i = 0; ok && i < unsaved_.size(); ++i) {
      if (!unsaved_[i]) continue;
      const std::size_t at = i * kPieceSize;
      ok = WriteToFile(at, std::min(kPieceSize, size_ - at), &why);
      if (ok && unsaved_[i]) {  // (a whole-file write cleared every piece)
        unsaved_[i] = false;
        --unsaved_count_;
      }
    }
  }
  if (ok) {
    unsaved_reason_.clear();
    return true;
  }
  if (error) *error = "cannot save " + path_.string() + ": " + why;
  return false;
}

}  // namespace sim
