// File-version information of driver files, and the control device of the
// adapter-access driver: open, control requests, close.
#pragma once
#include <cstdint>
#include <cstdio>

namespace host {

using Handle = void*;
inline Handle const kInvalidHandle = reinterpret_cast<Handle>(~static_cast<std::uintptr_t>(0));

// Fixed part of a file's version information.
struct FixedFileInfo {
  std::uint32_t signature;        // 0xFEEF04BD
  std::uint32_t struct_version;
  std::uint32_t file_version_ms;  // major << 16 | minor
  std::uint32_t file_version_ls;  // build << 16 | revision
  std::uint32_t product_version_ms;
  std::uint32_t product_version_ls;
};

// Size of the file's version information; 0 (last error set) when the file
// is missing or carries none.
std::uint32_t GetFileVersionInfoSize(const char* path);
bool GetFileVersionInfo(const char* path, std::uint32_t size, void* data);
// The root fixed-version record inside data read by GetFileVersionInfo.
bool QueryFixedFileInfo(const void* data, const FixedFileInfo** info);

inline constexpr std::uint32_t kFileShareRead = 0x1;
inline constexpr std::uint32_t kOpenExisting = 3;
inline constexpr std::uint32_t kFileAttributeReadOnly = 0x1;

// Only the control device "\\.\OXA" can be opened, and only while its service runs.
Handle CreateFile(const char* path, std::uint32_t access, std::uint32_t share, std::uint32_t disposition,
                  std::uint32_t attributes);
bool DeviceIoControl(Handle device, std::uint32_t code, void* input, std::uint32_t input_length, void* output,
                     std::uint32_t output_length, std::uint32_t* bytes_returned, void* overlapped);
bool CloseHandle(Handle handle);

// The C runtime's fopen as the platform has it: only regular files open (a
// folder, a pipe or a device name is refused with errno set), so a read never
// blocks on a pipe that has no writer.
std::FILE* OpenFile(const char* path, const char* mode);

// ---------------------------------------------------------------------------
// Directories, as the platform's find and current-directory calls give them.
// Paths take '\' and '/' alike as separators ("\tmp\d" is /tmp/d).

inline constexpr std::uint32_t kFileAttributeDirectory = 0x10;
inline constexpr std::uint32_t kFileAttributeNormal = 0x80;
// Room of a found name: every name the file system can hold, and its end.
inline constexpr std::uint32_t kMaxFindName = 260;

// One entry found.
struct FindData {
  std::uint32_t attributes;  // kFileAttributeDirectory for a folder
  char name[kMaxFindName];
};

// Starts a search: the pattern's last part is "*" (every entry) or a name.
// A folder gives "." and ".." first (not the root "/"), then its names in byte
// order. The first entry is stored in data; kInvalidHandle (last error set)
// when the folder cannot be read or nothing matches.
Handle FindFirstFile(const char* pattern, FindData* data);
// The next entry; false (last error kErrorNoMoreFiles) at the end or for a
// handle that is not an open search.
bool FindNextFile(Handle search, FindData* data);
bool FindClose(Handle search);

// Creates one folder; false (last error set) when it cannot be made.
bool CreateDirectory(const char* path);
// Changes the process's current folder; false (last error set) on failure.
bool SetCurrentDirectory(const char* path);
// Copies the current folder ('/' separators, zero-terminated) into buffer and
// returns its length; when size is too small, returns the size needed
// (terminator included) and leaves buffer alone; 0 (last error set) when it
// cannot be read.
std::uint32_t GetCurrentDirectory(std::uint32_t size, char* buffer);

// ---------------------------------------------------------------------------
// A destination that refuses writes, as a full disk does (tests). Files
// opened for writing or appending under the folder open and are created,
// but keep at most capacity bytes: a write past them fails with ENOSPC,
// so a small output fails when it is flushed or closed, a large one at the
// write that fills the stream's buffer. A null folder ends it.
void SetFullDestination(const char* folder, std::uint64_t capacity);

}  // namespace host
