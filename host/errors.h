// Error numbers of the host seam (the platform's own numbering, as the SDK
// logs and compares them) and the calling thread's last error.
#pragma once
#include <cstdint>

namespace host {

inline constexpr std::uint32_t kErrorSuccess = 0;
inline constexpr std::uint32_t kErrorFileNotFound = 2;
// A folder that cannot be found gives this, while a search pattern that matches nothing in an
// existing folder gives kErrorFileNotFound.
inline constexpr std::uint32_t kErrorPathNotFound = 3;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorInvalidHandle = 6;
inline constexpr std::uint32_t kErrorNotEnoughMemory = 8;
// Ends a FindNextFile loop; SetupDiEnumDeviceInfo ends with kErrorNoMoreItems instead, so each
// loop must test its own number.
inline constexpr std::uint32_t kErrorNoMoreFiles = 18;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;
inline constexpr std::uint32_t kErrorAlreadyExists = 183;
inline constexpr std::uint32_t kErrorMoreData = 234;
inline constexpr std::uint32_t kErrorNoMoreItems = 259;
inline constexpr std::uint32_t kErrorNoToken = 1008;
inline constexpr std::uint32_t kErrorServiceAlreadyRunning = 1056;
inline constexpr std::uint32_t kErrorServiceDoesNotExist = 1060;
inline constexpr std::uint32_t kErrorServiceNotActive = 1062;
inline constexpr std::uint32_t kErrorServiceMarkedForDelete = 1072;
inline constexpr std::uint32_t kErrorServiceExists = 1073;
inline constexpr std::uint32_t kErrorPrivilegeNotHeld = 1314;
inline constexpr std::uint32_t kErrorResourceTypeNotFound = 1813;

// The calls in files.cpp and devicetree.cpp set it on failure and do not reset it on success, so
// read it right after a failed call.
std::uint32_t GetLastError();
void SetLastError(std::uint32_t error);

}  // namespace host
