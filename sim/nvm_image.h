// The NVM contents of one simulated adapter, kept in an image file beside
// machine.json. Loading only opens the file: its contents are read in pieces
// as the device touches them, so a machine costs what its run uses, not the
// size of its images. A change reaches the file as the device makes it (each
// Write is written in place), as a part keeps what it programmed when the
// power goes: a killed run leaves the state its device had reached, never a
// torn word (a word never spans two pages of the file). A file that does not
// exist yet is created, whole, by the first write (through a temporary file
// and a rename), and so is a file with other names (hard links), so that the
// change stays with this one; a file the user cannot write, or cannot
// create, is write-protected: see writable().
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

class NvmImage {
 public:
  // kWriteThrough: writes reach the file. kMemoryOnly: the file is only
  // read (a machine loaded to describe it); writes stay in memory.
  enum class Access { kWriteThrough, kMemoryOnly };
  // Opens the image; a missing file starts as size bytes of fill. Anything
  // else that is not a readable regular file of exactly size bytes is an
  // error (reported through error). An empty path gives an image that lives
  // in memory only.
  static std::shared_ptr<NvmImage> Open(const std::filesystem::path& path, std::size_t size,
                                        std::uint8_t fill, std::string* error,
                                        Access access = Access::kWriteThrough);
  ~NvmImage();
  NvmImage(const NvmImage&) = delete;
  NvmImage& operator=(const NvmImage&) = delete;

  std::size_t size() const { return size_; }
  // Bytes past the end read as 0xFF; writes past the end are dropped.
  std::uint8_t Read8(std::size_t offset) const;
  void Read(std::size_t offset, void* out, std::size_t count) const;
  // True when every byte of [offset, offset + count) reads as value (the
  // part of the range past the end counts as 0xFF). Pieces of an image
  // whose file is not made yet that were never written are answered from
  // the fill, without reading anything.
  bool Holds(std::uint8_t value, std::size_t offset, std::size_t count) const;
  // Changes the image and writes the change to the file. A write the file
  // does not take (an image that is not writable, a failing file system)
  // still changes what the device sees; it is kept as unsaved and Flush
  // reports it. Devices refuse writes to an image that is not writable
  // before they get here, as a write-protected part does.
  void Write(std::size_t offset, const void* data, std::size_t count);
  // Factory contents a device puts in before it runs (an image file not made
  // yet): as Write, except that on an image that is not writable they are
  // kept in memory only and not reported as unsaved.
  void Seed(std::size_t offset, const void* data, std::size_t count);
  // False when writes cannot reach the file: it exists and the user cannot
  // write it, or it does not exist and cannot be created in its folder. A
  // device treats such an image as write-protected flash or EEPROM.
  bool writable() const;
  // Called with the range before each Write changes the image (outside the
  // image's lock, so it may read the old contents); empty: none. A device
  // that reads the image lazily keeps its view of the past with it.
  void SetBeforeWrite(std::function<void(std::size_t offset, std::size_t count)> hook);
  // Changes the file has not taken yet.
  bool dirty() const;
  // Writes what the file has not taken yet; false with the file and the
  // reason on failure (the changes stay unsaved, so a later call tries
  // again).
  bool Flush(std::string* error = nullptr);
  const std::filesystem::path& path() const { return path_; }
  // Bytes of the file read so far.
  std::size_t loaded_bytes() const;

  // Size of the pieces the contents are read in: one page, so a device that
  // probes a few words here and there reads little of a large image.
  static constexpr std::size_t kPieceSize = 4 * 1024;

 private:
  NvmImage() = default;
  // Makes the bytes [offset, offset + count) present in store_, reading
  // each run of pieces not read yet from the file in one go; returns
  // store_ + offset. Called with mutex_ held, with the range inside the image.
  std::uint8_t* Load(std::size_t offset, std::size_t count) const;
  // Fills out with the piece's bytes as they are now (loaded or not).
  void CopyPiece(std::size_t index, std::uint8_t* out, std::size_t count) const;
  // Reads pieces [first, last) from the file (or the fill) into store_.
  void ReadPieces(std::size_t first, std::size_t last) const;
  // Changes store_ (mutex_ held); true when a byte changed.
  bool Change(std::size_t offset, const std::uint8_t* data, std::size_t count);
  // Writes [offset, offset + count) of store_ to the file, creating it when
  // missing (mutex_ held). False with the reason. seed: factory contents.
  bool WriteToFile(std::size_t offset, std::size_t count, std::string* why, bool seed = false);
  // Writes the file whole from store_ (and, for pieces never read, the file
  // as it is or the fill) through a temporary file and a rename, and opens
  // the result (mutex_ held). durable: synced to the disk before the rename.
  // overlay: bytes that replace the image's own in their range (factory
  // contents written straight to a new file).
  struct Overlay {
    const std::uint8_t* data;
    std::size_t offset;
    std::size_t count;
  };
  bool CreateFile(std::string* why, bool durable = true, const Overlay* overlay = nullptr);
  // Records [offset, offset + count) as changes the file has not taken.
  void MarkUnsaved(std::size_t offset, std::size_t count, const std::string& why);
  // True when factory contents may make the file directly: an image with a
  // path and no file yet, nothing read or changed, and a folder the user may
  // create the file in (mutex_ held).
  bool SeedMakesTheFile() const;
  bool writable_locked() const;
  void Store(std::size_t offset, const void* data, std::size_t count, bool seed);

  std::filesystem::path path_;
  std::size_t size_ = 0;
  std::uint8_t fill_ = 0xFF;
  Access access_ = Access::kWriteThrough;
  int fd_ = -1;  // the file; -1 while it does not exist
  bool fd_writable_ = false;
  bool linked_ = false;  // the file has other names: copied on the first write
  std::string write_refusal_;  // why the file cannot be written
  // The image's bytes: anonymous pages reserved for the whole image, which
  // cost nothing until a piece is read into them.
  std::uint8_t* store_ = nullptr;
  std::size_t store_size_ = 0;
  // One flag byte per piece (not a packed bit vector): every read of the
  // image tests them.
  mutable std::vector<std::uint8_t> piece_loaded_;
  mutable std::size_t loaded_ = 0;
  // A read of the file failed: the image must not be written back, since
  // its unread parts are unknown.
  mutable std::string read_error_;
  // Pieces changed in memory that the file has not taken, with the first
  // reason it did not.
  std::vector<std::uint8_t> unsaved_;
  std::size_t unsaved_count_ = 0;
  std::string unsaved_reason_;
  std::function<void(std::size_t, std::size_t)> before_write_;
  mutable std::mutex mutex_;
};

// Writes data to path through a temporary file in the same folder
// ("<path>.tmp.<process id>") and a rename. A file already there keeps its
// permissions. False with the reason on failure.
bool WriteFileAtomically(const std::filesystem::path& path, const void* data, std::size_t size,
                         std::string* error);

// Removes the temporary files ("<name>.tmp.<process id>") that processes no
// longer running left in the folder when they were stopped during a save.
// Returns how many it removed.
int RemoveStaleTemporaryFiles(const std::filesystem::path& directory);

}  // namespace sim
