// Read-only registry access.
#pragma once
#include <cstdint>

namespace host {

using RegistryKeyHandle = void*;

enum class RegistryHive { kLocalMachine };

inline constexpr std::uint32_t kKeyRead = 0x20019;
inline constexpr std::uint32_t kRegistryString = 1;
inline constexpr std::uint32_t kRegistryBinary = 3;
inline constexpr std::uint32_t kRegistryDword = 4;
inline constexpr std::uint32_t kRegistryMultiString = 7;

// Each returns 0 or an error number (kErrorFileNotFound for a missing key or value).
std::uint32_t RegOpenKeyEx(RegistryHive hive, const char* subkey, std::uint32_t access,
                           RegistryKeyHandle* key);
// *size: the buffer size on entry, the value's size on return; a short buffer
// gives kErrorMoreData. A null data pointer asks for the size only.
std::uint32_t RegQueryValueEx(RegistryKeyHandle key, const char* name, std::uint32_t* type, void* data,
                              std::uint32_t* size);
std::uint32_t RegCloseKey(RegistryKeyHandle key);

}  // namespace host
