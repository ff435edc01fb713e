// Service control: the service manager, kernel-driver services and their
// start, stop and deletion. Failures leave their error number in GetLastError.
#pragma once
#include <cstdint>

namespace host {

using ServiceHandle = void*;

inline constexpr std::uint32_t kServiceManagerAllAccess = 0xF003F;
inline constexpr std::uint32_t kServiceAllAccess = 0xF01FF;
inline constexpr std::uint32_t kServiceKernelDriver = 0x1;
inline constexpr std::uint32_t kServiceDemandStart = 0x3;
inline constexpr std::uint32_t kServiceErrorNormal = 0x1;
inline constexpr std::uint32_t kServiceControlStop = 0x1;

// Null without administrator rights (kErrorAccessDenied).
ServiceHandle OpenSCManager(std::uint32_t access);
ServiceHandle CreateService(ServiceHandle manager, const char* name, const char* display_name,
                            std::uint32_t access, std::uint32_t service_type, std::uint32_t start_type,
                            std::uint32_t error_control, const char* image_path);
ServiceHandle OpenService(ServiceHandle manager, const char* name, std::uint32_t access);
bool StartService(ServiceHandle service);
bool ControlService(ServiceHandle service, std::uint32_t control);
bool DeleteService(ServiceHandle service);
bool CloseServiceHandle(ServiceHandle handle);

}  // namespace host
