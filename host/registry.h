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
// The index-th value of a key (in the registry's own order): its name (as
// written) into name, *name_size characters with the terminator on entry, the
// name's length on return. Data as RegQueryValueEx (null: not wanted).
// kErrorNoMoreItems past the last value; kErrorMoreData when the name or the
// data does not fit.
std::uint32_t RegEnumValue(RegistryKeyHandle key, std::uint32_t index, char* name, std::uint32_t* name_size,
                           std::uint32_t* type, void* data, std::uint32_t* data_size);
std::uint32_t RegCloseKey(RegistryKeyHandle key);

}  // namespace host
