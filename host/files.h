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

}  // namespace host
