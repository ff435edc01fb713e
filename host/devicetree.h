// The operating system's device tree, as the device-installation and
// configuration-manager calls show it: sets of present devices filtered by
// enumerator, class or interface class, each device's instance id and
// registry properties, and its node status and problem code.
#pragma once
#include <cstdint>

namespace host {

using DeviceInfoSet = void*;
inline const DeviceInfoSet kInvalidDeviceInfoSet = reinterpret_cast<DeviceInfoSet>(~std::uintptr_t{0});

inline constexpr std::uint32_t kDigcfDefault = 0x1;
inline constexpr std::uint32_t kDigcfPresent = 0x2;
inline constexpr std::uint32_t kDigcfAllClasses = 0x4;
inline constexpr std::uint32_t kDigcfDeviceInterface = 0x10;

// Device registry properties.
inline constexpr std::uint32_t kSpdrpLocationInformation = 0x0D;

// Device setup class of network adapters, and the interface class they expose.
inline constexpr const char* kNetClassGuid = "{4d36e972-e325-11ce-bfc1-08002be10318}";
inline constexpr const char* kNetworkInterfaceGuid = "{ad498944-762f-11d0-8dcb-00c04fc3358c}";

struct DeviceInfoData {
  std::uint32_t size;      // sizeof(DeviceInfoData)
  std::uint32_t dev_inst;  // node handle for DevNodeStatus
  std::uint64_t reserved;
};

// Node status bits and problem codes.
inline constexpr std::uint32_t kDnHasProblem = 0x400;
inline constexpr std::uint32_t kCmProbDisabled = 22;
inline constexpr std::uint32_t kCrSuccess = 0;
inline constexpr std::uint32_t kCrNoSuchDevnode = 0xD;

// Present devices (kDigcfPresent) of the enumerator ("PCI", or null for all);
// class_guid selects a setup class unless kDigcfAllClasses is given, or an
// interface class with kDigcfDeviceInterface. kInvalidDeviceInfoSet on failure.
DeviceInfoSet SetupDiGetClassDevs(const char* class_guid, const char* enumerator, std::uint32_t flags);
// False with kErrorNoMoreItems past the last device.
bool SetupDiEnumDeviceInfo(DeviceInfoSet set, std::uint32_t index, DeviceInfoData* data);
// The instance id ("PCI\VEN_..."); *required gets its size with the terminator.
// A short buffer fails with kErrorInsufficientBuffer.
bool SetupDiGetDeviceInstanceId(DeviceInfoSet set, const DeviceInfoData* data, char* buffer, std::uint32_t size,
                                std::uint32_t* required);
// A text property; a missing one fails with kErrorInvalidData.
bool SetupDiGetDeviceRegistryProperty(DeviceInfoSet set, const DeviceInfoData* data, std::uint32_t property,
                                      std::uint32_t* type, void* buffer, std::uint32_t size, std::uint32_t* required);
bool SetupDiDestroyDeviceInfoList(DeviceInfoSet set);
// kCrSuccess with the node's status bits and problem code.
std::uint32_t CM_Get_DevNode_Status(std::uint32_t* status, std::uint32_t* problem, std::uint32_t dev_inst,
                                    std::uint32_t flags);

}  // namespace host
