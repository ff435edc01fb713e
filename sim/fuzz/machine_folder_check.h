// Loads one machine folder (machine.json and the files beside it) as a run
// loads it, device models attached, and checks what must hold for any
// folder: a refused folder gets one line naming machine.json, with no
// control character in it; an accepted one builds a machine each of whose
// NVM images is as large as its file and lives in the folder; nothing
// outside the folder changes; loading the folder a second time gives the
// same result. Shared by the fuzz target and the seed replay test.
//
// Input: the text of machine.json up to the first NUL byte (the whole input
// when there is none), then up to eight records, each: a kind byte (bits
// 0-1: 0 a file, 1 a symbolic link to the file beside the folder, 2 a hard
// link to it, 3 a folder; bit 2: read-only), a name length byte (1 + n % 24),
// the name's bytes ('/' and NUL read as '_'), and for a file its size (3
// bytes, little-endian), a body length byte and the body's bytes, which
// start the file (the rest is zeros). Names that are
// "." or "..", machine.json or taken already are skipped.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/nvm_image.h"
#include "sim/pci.h"

struct MachineFolderCheckResult {
  const char* failure = nullptr;  // null when every check held
  bool loaded = false;
  std::string error;  // the loader's message when refused
  std::string shape;  // what the loaded machine holds, for comparing loads
};

namespace machine_folder_check {

namespace fs = std::filesystem;

// The file beside the folder that links in the folder may name.
inline constexpr const char* kOutsideName = "outside.nvm";
inline constexpr std::size_t kOutsideSize = 4096;

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool more() const { return at_ < size_; }
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Every entry below root (links not followed): its kind, mode, size and,
// for files, its bytes.
inline std::map<std::string, std::string> Snapshot(const fs::path& root, const fs::path& skip) {
  std::map<std::string, std::string> entries;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->path() == skip) {
      it.disable_recursion_pending();
      continue;
    }
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    std::string what = std::to_string(st.st_mode) + ":" + std::to_string(st.st_size) + ":";
    if (S_ISREG(st.st_mode)) {
      std::ifstream in(it->path(), std::ios::binary);
      what.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    entries[it->path().lexically_relative(root).string()] = what;
  }
  return entries;
}

// The machine's functions with their NVM images; empty when refused.
inline std::string Shape(const sim::Machine& machine) {
  std::string shape;
  for (const auto& f : machine.functions) {
    shape += f->name + "@" + std::to_string(f->segment) + ":" + std::to_string(f->bus) + ":" +
             std::to_string(f->device) + "." + std::to_string(f->function);
    if (f->nvm) shape += " nvm " + f->nvm->path().filename().string() + " " + std::to_string(f->nvm->size());
    shape += "\n";
  }
  return shape;
}

// Each function's NVM image lives in the folder, and its file, where there
// is one, holds as many bytes as the image.
inline const char* CheckImages(const sim::Machine& machine, const fs::path& folder) {
  for (const auto& f : machine.functions) {
    if (!f->nvm) continue;
    if (f->nvm->path().parent_path() != folder) return "an NVM image outside the folder";
    struct stat st {};
    if (::stat(f->nvm->path().c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) != f->nvm->size())
      return "an NVM image of another size than its file";
  }
  return nullptr;
}

// One load of the folder: null failure when the message or the machine
// holds what must hold.
inline MachineFolderCheckResult LoadOnce(const fs::path& folder) {
  MachineFolderCheckResult result;
  std::unique_ptr<sim::Machine> machine = sim::LoadMachine(folder, &result.error, sim::LoadPurpose::kRun);
  result.loaded = machine != nullptr;
  if (!machine) {
    const std::string prefix = "machine description " + (folder / sim::kMachineFileName).string() + ": ";
    if (result.error.rfind(prefix, 0) != 0) result.failure = "refusal does not name machine.json";
    for (const char c : result.error)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) result.failure = "refusal holds a control character";
    return result;
  }
  result.shape = Shape(*machine);
  result.failure = CheckImages(*machine, folder);
  machine.reset();  // its images are written back, if anything is left
  if (result.failure == nullptr) {
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
      struct stat st {};
      if (e.path().extension() != ".nvm" || ::stat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      // A file the machine's image was saved to keeps the image's size.
      const std::string name = " nvm " + e.path().filename().string() + " ";
      const std::size_t at = result.shape.find(name);
      if (at == std::string::npos) continue;
      if (std::stoull(result.shape.substr(at + name.size())) != static_cast<std::uint64_t>(st.st_size))
        result.failure = "an NVM file of another size after the run";
    }
  }
  return result;
}

// Lays out the folder the input describes in root/machine (root/outside.nvm
// beside it), loads it twice and checks both loads.
inline MachineFolderCheckResult CheckMachineFolder(const fs::path& root, const std::uint8_t* data, std::size_t size) {
  std::error_code ec;
  const fs::path folder = root / "machine";
  const fs::path outside = root / kOutsideName;
  // A folder the last input made read-only must be emptied too.
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
  fs::remove_all(root, ec);
  fs::create_directories(folder, ec);
  {
    std::ofstream out(outside, std::ios::binary);
    out << std::string(kOutsideSize, '\x5A');
  }
  std::size_t json_size = 0;
  while (json_size < size && data[json_size] != 0) ++json_size;
  {
    std::ofstream out(folder / sim::kMachineFileName, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(json_size));
  }
  Reader in(data + json_size, size - json_size);
  (void)in.Byte();  // the NUL
  for (int record = 0; record < 8 && in.more(); ++record) {
    const std::uint8_t kind = in.Byte();
    std::string name;
    for (int n = 1 + in.Byte() % 24; n > 0; --n) {
      const char c = static_cast<char>(in.Byte());
      name += c == '/' || c == '\0' ? '_' : c;
    }
    std::uint32_t file_size = 0;
    std::string body;
    if ((kind & 3) == 0) {
      file_size = in.Byte();
      file_size |= static_cast<std::uint32_t>(in.Byte()) << 8;
      file_size |= static_cast<std::uint32_t>(in.Byte()) << 16;
      for (int n = in.Byte(); n > 0; --n) body += static_cast<char>(in.Byte());
    }
    const fs::path path = folder / name;
    if (name == "." || name == ".." || name == sim::kMachineFileName || fs::symlink_status(path, ec).type() != fs::file_type::not_found)
      continue;
    switch (kind & 3) {
      case 0: {
        std::ofstream out(path, std::ios::binary);
        out.write(body.data(), static_cast<std::streamsize>(std::min<std::size_t>(body.size(), file_size)));
        out.close();
        fs::resize_file(path, file_size, ec);
        break;
      }
      case 1: fs::create_symlink(outside, path, ec); break;
      case 2: fs::create_hard_link(outside, path, ec); break;
      default: fs::create_directory(path, ec); break;
    }
    if ((kind & 4) != 0 && (kind & 3) != 1) ::chmod(path.c_str(), (kind & 3) == 3 ? 0555 : 0444);
  }
  const auto before = Snapshot(root, folder);
  MachineFolderCheckResult first = LoadOnce(folder);
  if (first.failure == nullptr && Snapshot(root, folder) != before) first.failure = "a file outside the folder changed";
  if (first.failure != nullptr) return first;
  MachineFolderCheckResult second = LoadOnce(folder);
  if (second.failure == nullptr && Snapshot(root, folder) != before) second.failure = "a file outside the folder changed";
  if (second.failure == nullptr && (second.loaded != first.loaded || second.shape != first.shape || second.error != first.error))
    second.failure = "a second load of the folder gives another result";
  return second;
}

}  // namespace machine_folder_check

using machine_folder_check::CheckMachineFolder;
