/*
 * Serves file calls from two sources: version data and the driver's device come from the current
 * simulated machine, while streams, searches and directories use the real file system with '\'
 * turned into '/'. Device handles and searches are numbers looked up in two tables under g_mutex,
 * and each device handle remembers the machine it was opened on. OpenFile can also route writes
 * under a chosen folder through a stream that refuses data beyond a set capacity. OpenFile reports
 * failures through errno, the other calls through SetLastError.
 */
#include "host/files.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "host/errors.h"
#include "sim/current_machine.h"
#include "sim/driver.h"
#include "sim/machine.h"

namespace host {
namespace {

// Size reported for a version block and the least GetFileVersionInfo accepts. It must stay large
// enough for the magic plus a FixedFileInfo, which are copied in without a further check.
constexpr std::uint32_t kVersionInfoSize = 0x2F4;
constexpr char kVersionMagic[8] = {'V', 'S', '_', 'V', 'E', 'R', 0, 0};
constexpr std::uint32_t kFixedSignature = 0xFEEF04BDu;

// Guards both handle tables and both handle counters. CloseHandle raises g_closes under it as
// well.
std::mutex g_mutex;
std::map<std::uintptr_t, std::uint64_t> g_devices;  // handle -> machine serial
std::uintptr_t g_next_handle = 0x100;
// Handles closed so far. Handle values are never given out again, so a
// handle this thread found open stays open while the count holds: each
// request after the first checks it without the table and its lock.
std::atomic<std::uint64_t> g_closes{0};
// The last handle this thread found in the table, with its machine and the value of g_closes at
// that moment. Any later close, even of another handle, makes it stale.
struct OpenHandleSeen {
  std::uintptr_t handle = 0;
  std::uint64_t serial = 0;
  std::uint64_t closes = 0;
};
thread_local OpenHandleSeen t_seen;

// A stale entry costs one table lookup. If 0x100 was seen at count 3 and another thread then
// closes 0x104, the count is 4, so the next request takes the lock, finds 0x100 and stores 4.
// Handles that are not found are not remembered.
bool IsOpenOn(std::uintptr_t handle, std::uint64_t serial) {
  const std::uint64_t closes = g_closes.load(std::memory_order_acquire);
  // A fresh t_seen holds handle 0 and count 0, so without the zero test a null handle would match
  // it before the first close.
  if (handle != 0 && t_seen.handle == handle && t_seen.closes == closes) return t_seen.serial == serial;
  std::lock_guard lock(g_mutex);
  auto it = g_devices.find(handle);
  if (it == g_devices.end()) return false;
  // The count is read again under the lock, where it cannot change, so it fits the table state
  // just seen; the value loaded above may already be old.
  t_seen = {handle, it->second, g_closes.load(std::memory_order_relaxed)};
  return it->second == serial;
}

const sim::DriverFile* FindFile(const char* path) {
  if (path == nullptr) return nullptr;
  const auto& files = sim::CurrentMachine().host.driver_files;
  auto it = files.find(sim::Lower(path));
  return it == files.end() ? nullptr : &it->second;
}

}  // namespace

std::uint32_t GetFileVersionInfoSize(const char* path) {
  const sim::DriverFile* f = FindFile(path);
  if (f == nullptr) {
    SetLastError(kErrorFileNotFound);
    return 0;
  }
  if (!f->has_version_info) {
    SetLastError(kErrorResourceTypeNotFound);
    return 0;
  }
  return kVersionInfoSize;
}

bool GetFileVersionInfo(const char* path, std::uint32_t size, void* data) {
  const sim::DriverFile* f = FindFile(path);
  if (f == nullptr || !f->has_version_info) {
    SetLastError(f ? kErrorResourceTypeNotFound : kErrorFileNotFound);
    return false;
  }
  if (data == nullptr || size < kVersionInfoSize) {
    SetLastError(kErrorInsufficientBuffer);
    return false;
  }
  // Clears the caller's whole buffer, not just the reported size, so everything after the fixed
  // part reads as zero.
  std::memset(data, 0, size);
  std::memcpy(data, kVersionMagic, sizeof kVersionMagic);
  FixedFileInfo info{};
  info.signature = kFixedSignature;
  info.struct_version = 0x10000;
  info.file_version_ms = (static_cast<std::uint32_t>(f->version[0]) << 16) | f->version[1];
  info.file_version_ls = (static_cast<std::uint32_t>(f->version[2]) << 16) | f->version[3];
  info.product_version_ms = info.file_version_ms;
  info.product_version_ls = info.file_version_ls;
  std::memcpy(static_cast<std::uint8_t*>(data) + sizeof kVersionMagic, &info, sizeof info);
  return true;
}

// The result points into the caller's block, so it is valid only as long as that buffer is. Both
// the leading magic and the signature must match.
bool QueryFixedFileInfo(const void* data, const FixedFileInfo** info) {
  if (data == nullptr || info == nullptr || std::memcmp(data, kVersionMagic, sizeof kVersionMagic) != 0) {
    SetLastError(kErrorResourceTypeNotFound);
    return false;
  }
  const auto* fixed = reinterpret_cast<const FixedFileInfo*>(static_cast<const std::uint8_t*>(data) + sizeof kVersionMagic);
  if (fixed->signature != kFixedSignature) {
    SetLastError(kErrorResourceTypeNotFound);
    return false;
  }
  *info = fixed;
  return true;
}

// The checks run in a fixed order that decides which error is seen: path, injected fault, running
// service, then the driver's own refusal. The access, share, disposition and attribute arguments
// have no effect.
Handle CreateFile(const char* path, std::uint32_t /*access*/, std::uint32_t /*share*/,
                  std::uint32_t /*disposition*/, std::uint32_t /*attributes*/) {
  sim::Machine& m = sim::CurrentMachine();
  if (path == nullptr || sim::Lower(path) != "\\\\.\\oxa") {
    SetLastError(kErrorFileNotFound);
    return kInvalidHandle;
  }
  if (m.host.faults.open_device_error != 0) {
    SetLastError(m.host.faults.open_device_error);
    return kInvalidHandle;
  }
  auto svc = m.host.services.find("oxa");
  if (svc == m.host.services.end() || !svc->second.running) {
    SetLastError(kErrorFileNotFound);
    return kInvalidHandle;
  }
  std::uint32_t error = 0;
  // The driver counts this open before a handle exists; CloseHandle balances it with one Close on
  // the same machine.
  if (!m.driver().Open(&error)) {
    SetLastError(error);
    return kInvalidHandle;
  }
  std::lock_guard lock(g_mutex);
  const std::uintptr_t h = g_next_handle;
  g_next_handle += 4;
  g_devices[h] = m.serial;
  return reinterpret_cast<Handle>(h);
}

bool DeviceIoControl(Handle device, std::uint32_t code, void* input, std::uint32_t input_length, void* output,
                     std::uint32_t output_length, std::uint32_t* bytes_returned, void* /*overlapped*/) {
  sim::Machine& m = sim::CurrentMachine();
  // A handle opened on an earlier machine is still in the table, but its serial differs, so it
  // fails here instead of reaching the new machine's driver.
  if (!IsOpenOn(reinterpret_cast<std::uintptr_t>(device), m.serial)) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  if (bytes_returned) *bytes_returned = 0;
  const std::uint32_t error = m.driver().Control(code, input, input_length, output, output_length);
  if (error != 0) {
    SetLastError(error);
    return false;
  }
  return true;
}

bool CloseHandle(Handle handle) {
  std::uint64_t serial = 0;
  {
    std::lock_guard lock(g_mutex);
    auto it = g_devices.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == g_devices.end()) {
      SetLastError(kErrorInvalidHandle);
      return false;
    }
    serial = it->second;
    g_devices.erase(it);
    // Raised after the erase and still under the lock: threads that remembered this handle see a
    // new count, go to the table and no longer find it.
    g_closes.fetch_add(1, std::memory_order_acq_rel);
  }
  sim::Machine& m = sim::CurrentMachine();
  // A handle from an earlier machine is just forgotten, since this machine's driver never opened
  // it. The lock is already released, so the driver and the NVM save run without it.
  if (serial == m.serial) {
    m.driver().Close();
    // The last handle closed: changed NVM images are saved now. A save that
    // fails is reported by the machine and counted, so the process's exit
    // code tells it (see process_exit.h).
    if (m.driver().open_handles() == 0) (void)m.FlushNvm();
  }
  return true;
}

namespace {
// Set by SetFullDestination; below.
std::FILE* OpenOnFullDestination(const std::string& path, const char* mode);
}  // namespace

std::FILE* OpenFile(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  // '\' separates directories as in the rest of the file calls.
  std::string platform(path);
  std::replace(platform.begin(), platform.end(), '\\', '/');
  struct stat info {};
  // fopen can open a directory for reading and fail only at the first read, so anything that is
  // not a regular file is refused up front. A path that stat cannot find goes on, because a write
  // mode may create it.
  if (::stat(platform.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    return nullptr;
  }
  if (std::FILE* full = OpenOnFullDestination(platform, mode)) return full;
  return std::fopen(platform.c_str(), mode);
}

// ---------------------------------------------------------------------------
// Directories

namespace {

// An open search: the entries found, in the order they are handed out.
struct Search {
  std::vector<FindData> entries;
  // Index of the entry the next FindNextFile hands out; equal to the entry count when the search
  // is used up.
  std::size_t next = 0;
};

std::map<std::uintptr_t, Search> g_searches;  // under g_mutex
std::uintptr_t g_next_search = 0x10000;

// The path with '\' turned into '/'.
std::string PlatformPath(const char* path) {
  std::string text(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// ENOENT becomes "path not found" because the callers pass folders. Call it before anything else
// can change errno.
std::uint32_t ErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
      return kErrorAccessDenied;
    case EEXIST:
      return kErrorAlreadyExists;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    default:
      return kErrorInvalidParameter;
  }
}

// False when the name and its terminator need more than kMaxFindName bytes; FindFirstFile then
// leaves that entry out of the listing.
bool MakeEntry(const char* name, std::uint32_t attributes, FindData* entry) {
  const std::size_t length = std::strlen(name);
  if (length >= kMaxFindName) return false;
  entry->attributes = attributes;
  std::memcpy(entry->name, name, length + 1);
  return true;
}

}  // namespace

// Reads the whole folder at once and keeps the sorted result, so files created or deleted later do
// not change a running search. Wildcards work in the last path part only: "logs\*.txt" searches
// "logs" for "*.txt".
Handle FindFirstFile(const char* pattern, FindData* data) {
  if (pattern == nullptr || data == nullptr || *pattern == '\0') {
    SetLastError(kErrorInvalidParameter);
    return kInvalidHandle;
  }
  const std::string text = PlatformPath(pattern);
  const std::size_t slash = text.rfind('/');
  std::string folder = slash == std::string::npos ? "." : text.substr(0, slash);
  // A pattern such as "/x" leaves an empty folder text, which stands for the root.
  if (folder.empty()) folder = "/";
  const std::string wanted = slash == std::string::npos ? text : text.substr(slash + 1);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    SetLastError(ErrorFromErrno(errno));
    return kInvalidHandle;
  }
  std::vector<FindData> names;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    if (::fnmatch(wanted.c_str(), entry->d_name, 0) != 0) continue;
    struct stat info {};
    const std::string full = folder + "/" + entry->d_name;
    // stat follows links, so a link to a folder is listed as a folder; an entry stat cannot read,
    // such as a broken link, is listed as a normal file.
    const bool folder_entry = ::stat(full.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    FindData found{};
    if (MakeEntry(entry->d_name, folder_entry ? kFileAttributeDirectory : kFileAttributeNormal, &found)) {
      names.push_back(found);
    }
  }
  ::closedir(dir);
  // readdir gives no fixed order. Sorting by byte value makes listings repeatable and puts "B"
  // before "a".
  std::sort(names.begin(), names.end(),
            [](const FindData& a, const FindData& b) { return std::strcmp(a.name, b.name) < 0; });
  // "." and ".." lead, as the platform lists them, except in the root.
  Search search;
  char resolved[PATH_MAX];
  // Comparing the resolved path also recognises the root under spellings such as "/usr/..".
  const bool root = ::realpath(folder.c_str(), resolved) != nullptr && std::strcmp(resolved, "/") == 0;
  if (!root) {
    for (const char* dots : {".", ".."}) {
      // The dot entries must match the pattern too: "*" lists both, "*.txt" neither.
      if (::fnmatch(wanted.c_str(), dots, 0) != 0) continue;
      FindData found{};
      MakeEntry(dots, kFileAttributeDirectory, &found);
      search.entries.push_back(found);
    }
  }
  search.entries.insert(search.entries.end(), names.begin(), names.end());
  if (search.entries.empty()) {
    SetLastError(kErrorFileNotFound);
    return kInvalidHandle;
  }
  *data = search.entries[0];
  // Entry 0 has just gone to the caller, so FindNextFile starts at entry 1.
  search.next = 1;
  std::lock_guard lock(g_mutex);
  const std::uintptr_t h = g_next_search;
  g_next_search += 4;
  g_searches[h] = std::move(search);
  return reinterpret_cast<Handle>(h);
}

// At the end the search stays open, and further calls keep failing with kErrorNoMoreFiles until
// FindClose removes it.
bool FindNextFile(Handle search, FindData* data) {
  std::lock_guard lock(g_mutex);
  auto it = g_searches.find(reinterpret_cast<std::uintptr_t>(search));
  if (it == g_searches.end() || data == nullptr) {
    SetLastError(it == g_searches.end() ? kErrorInvalidHandle : kErrorInvalidParameter);
    return false;
  }
  if (it->second.next >= it->second.entries.size()) {
    SetLastError(kErrorNoMoreFiles);
    return false;
  }
  *data = it->second.entries[it->second.next++];
  return true;
}

bool FindClose(Handle search) {
  std::lock_guard lock(g_mutex);
  if (g_searches.erase(reinterpret_cast<std::uintptr_t>(search)) == 0) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  return true;
}

// Creates one level only: a missing parent fails with kErrorPathNotFound, an existing name with
// kErrorAlreadyExists. The process's umask reduces the 0777 permissions.
bool CreateDirectory(const char* path) {
  if (path == nullptr || *path == '\0') {
    SetLastError(kErrorPathNotFound);
    return false;
  }
  if (::mkdir(PlatformPath(path).c_str(), 0777) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return false;
  }
  return true;
}

// The directory belongs to the whole process, so relative paths in every thread change with it.
bool SetCurrentDirectory(const char* path) {
  if (path == nullptr || *path == '\0') {
    SetLastError(kErrorPathNotFound);
    return false;
  }
  if (::chdir(PlatformPath(path).c_str()) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return false;
  }
  return true;
}

// For "/tmp", a buffer of 5 bytes is filled and 4 is returned; with 4 bytes it stays untouched and
// 5, the size needed, is returned. 0 means failure.
std::uint32_t GetCurrentDirectory(std::uint32_t size, char* buffer) {
  // With a null buffer getcwd allocates the text itself, hence the free below.
  char* current = ::getcwd(nullptr, 0);
  if (current == nullptr) {
    SetLastError(ErrorFromErrno(errno));
    return 0;
  }
  const std::size_t length = std::strlen(current);
  std::uint32_t result = static_cast<std::uint32_t>(length);
  if (buffer == nullptr || length + 1 > size) {
    result = static_cast<std::uint32_t>(length + 1);
  } else {
    std::memcpy(buffer, current, length + 1);
  }
  std::free(current);
  return result;
}

// ---------------------------------------------------------------------------
// The destination that refuses writes.

namespace {

struct FullDestination {
  std::mutex lock;
  std::string folder;  // empty: none
  // Bytes each opened file may take, not a total shared by the folder.
  std::uint64_t capacity = 0;
};

FullDestination& Full() {
  static FullDestination full;
  return full;
}

// A file of the destination: the real file and the bytes it still takes.
struct FullFile {
  std::FILE* file;
  std::uint64_t room;
};

// A chunk larger than the remaining room is refused whole: with room for 100 bytes, one of 60
// leaves 40, and a second of 60 does not fit. The stream buffers, so a refusal may show only at a
// flush or at fclose.
ssize_t FullWrite(void* cookie, const char* data, size_t size) {
  auto* full = static_cast<FullFile*>(cookie);
  if (size > full->room) {
    errno = ENOSPC;
    return -1;
  }
  const std::size_t written = std::fwrite(data, 1, size, full->file);
  full->room -= written;
  return static_cast<ssize_t>(written);
}

// Closing the outer stream closes the real file and frees the cookie. Passing on the inner result
// lets a failed final flush reach the caller.
int FullClose(void* cookie) {
  auto* full = static_cast<FullFile*>(cookie);
  const int result = std::fclose(full->file);
  delete full;
  return result;
}

// The path with its folder resolved as the file system has it (links and
// "." or ".." taken away), so that every spelling of one folder matches.
std::string ResolvedPath(const std::string& path) {
  // Resolves the folder alone, because the file may not exist yet and realpath would fail on it.
  // If the folder cannot be resolved, the path comes back as given.
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  char resolved[PATH_MAX];
  if (::realpath(folder.c_str(), resolved) == nullptr) return path;
  std::string result = resolved;
  if (result.back() != '/') result += '/';
  return result + (slash == std::string::npos ? path : path.substr(slash + 1));
}

std::FILE* OpenOnFullDestination(const std::string& given, const char* mode) {
  if (mode[0] != 'w' && mode[0] != 'a') return nullptr;
  const std::string path = ResolvedPath(given);
  std::uint64_t capacity = 0;
  {
    FullDestination& d = Full();
    std::lock_guard<std::mutex> guard(d.lock);
    // A shared prefix is not enough: with folder "/out", "/out/a.txt" matches but "/output/a.txt"
    // does not, since 'p' follows the prefix instead of '/'. The last test lets the root folder
    // match everything below it.
    if (d.folder.empty() || path.compare(0, d.folder.size(), d.folder) != 0 ||
        (path.size() > d.folder.size() && path[d.folder.size()] != '/' && d.folder.back() != '/')) {
      return nullptr;
    }
    // Copied under the lock, so a later SetFullDestination does not affect files already open.
    capacity = d.capacity;
  }
  std::FILE* file = std::fopen(path.c_str(), mode);
  if (file == nullptr) return nullptr;
  auto* full = new FullFile{file, capacity};
  cookie_io_functions_t functions = {};
  functions.write = FullWrite;
  functions.close = FullClose;
  std::FILE* stream = fopencookie(full, mode[0] == 'a' ? "a" : "w", functions);
  // Without a stream FullClose will not run, so the file and the cookie are released here.
  if (stream == nullptr) {
    std::fclose(file);
    delete full;
  }
  return stream;
}

}  // namespace

// A null or empty folder turns the destination off. Otherwise the folder is resolved like the
// paths it is compared with; one that cannot be resolved keeps its given spelling.
void SetFullDestination(const char* folder, std::uint64_t capacity) {
  FullDestination& d = Full();
  std::lock_guard<std::mutex> guard(d.lock);
  d.folder.clear();
  if (folder != nullptr && folder[0] != '\0') {
    std::string platform(folder);
    std::replace(platform.begin(), platform.end(), '\\', '/');
    char resolved[PATH_MAX];
    d.folder = ::realpath(platform.c_str(), resolved) != nullptr ? resolved : platform;
  }
  d.capacity = capacity;
}

}  // namespace host
