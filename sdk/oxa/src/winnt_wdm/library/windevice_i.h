// Binding an open adapter to the operating system, and controlling the
// operating system's network driver of the adapter.
//
// When the adapter layer opens an adapter the binding refuses an adapter that
// another user of the kernel driver holds and a device that Windows has
// disabled, creates the adapter's context in the kernel driver and finds the
// adapter's OS device; when the caller wants the adapter for itself it marks
// the adapter in use in the kernel driver and stops the network driver. The
// release undoes this.
//
// The network driver is stopped and started by a private request sent through
// the network statistics control call (on the adapter's interface device, or
// on the device the driver names), and when that fails by the stop and start
// methods of its management interface.
#pragma once
#include <cstdint>

#include "host/devicetree.h"
#include "host/netdriver.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/hwbus_i.h"
#include "sdk/oxa/src/oxatypes.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

inline constexpr std::uint32_t OXA_OS_DEVICE_NAME_SIZE = 260;

// The adapter's operating-system details, referenced from the adapter record.
struct OsDeviceDetails {
  char DeviceName[OXA_OS_DEVICE_NAME_SIZE];  // path of the OS device; empty when unknown
  std::uint8_t InUse;                        // 1 while this SDK holds the adapter exclusively
  std::uint64_t DriverContext;               // the kernel driver's context of the adapter
};

// Init flags the binding reads.
inline constexpr std::uint32_t OXA_INIT_FLAG_STOP_OS_DRIVER = 0x10000000;
inline constexpr std::uint32_t OXA_INIT_FLAG_TX_RX = 0x80000000;

// Status codes of the binding.
inline constexpr OXA_STATUS OXA_STATUS_OS_BINDING_FAILED = 0xC86A8001;
inline constexpr OXA_STATUS OXA_STATUS_DEVICE_DISABLED = 0xC86A8004;
inline constexpr OXA_STATUS OXA_STATUS_INVALID_DRIVER_HANDLE = 0xC86A2016;
inline constexpr OXA_STATUS OXA_STATUS_DRIVER_REQUEST_FAILED = 0xC86A2017;
inline constexpr OXA_STATUS OXA_STATUS_NOT_SUPPORTED_IN_MODE = 0xC86A0007;
inline constexpr OXA_STATUS OXA_STATUS_REGISTRY_VALUE_FAILED = 0xC86A2002;

// Problem code of a device disabled in the device manager.
inline constexpr std::uint32_t OXA_PROBLEM_DEVICE_DISABLED = 22;
inline constexpr std::uint32_t OXA_DEVICE_NODE_HAS_PROBLEM = 0x400;

// Request numbers of the network driver.
inline constexpr std::uint32_t OXA_NDIS_REQUEST_STOP = 0xFF0201F6;
inline constexpr std::uint32_t OXA_NDIS_REQUEST_START = 0xFF0201F5;
inline constexpr std::uint32_t OXA_NDIS_REQUEST_CONTROL_NAME = 0xFF0201A9;
inline constexpr std::uint32_t OXA_NDIS_REQUEST_MEDIA_CONNECT_STATUS = 0x00010114;

// The private request record of the second method (20 bytes).
struct OID_INFO {
  std::uint32_t Request;
  std::uint8_t Reserved[8];
  std::uint8_t Answer[8];
};
static_assert(sizeof(OID_INFO) == 20);

// A connection to the management namespace "root\wmi".
struct OXA_WMI_CONNECTION {
  host::WmiObject* Locator;
  host::WmiObject* Services;
  std::uint8_t UninitializeCom;  // 1: this connection initialised COM on the thread
};

// ---------------------------------------------------------------------------
// Binding.

[[nodiscard]] OXA_STATUS _OxaInitializeAdapterOs(OXA_DEVICE_LOCATION* location, OXA_DEVICE_INFO* device_info,
                                                 OXA_ADAPTER_STRUCTURE* record, std::uint32_t init_flags);
OXA_STATUS _OxaCompleteAdapterInitializationOs(OXA_ADAPTER_STRUCTURE* record);
OXA_STATUS _OxaReleaseAdapterOs(OXA_ADAPTER_STRUCTURE* record);
// The kernel driver's in-use answer (1: in use).
std::uint8_t _OxaIsAdapterInUseOs(const OXA_DEVICE_LOCATION* location);
// The kernel driver's answer byte (non-zero: done).
std::uint8_t _OxaMarkAdapterInUseOs(OXA_ADAPTER_STRUCTURE* record, const OXA_DEVICE_LOCATION* location,
                                    std::uint8_t in_use);
OXA_STATUS _OxaFillOsDeviceDetails(const OXA_DEVICE_LOCATION* location, OsDeviceDetails* details);
// 0; 1 when the location is not in OS-instance form or a registry value is missing.
OXA_STATUS _OxaGetSymbolicLinkFromRegistry(const OXA_DEVICE_LOCATION* location, char* device_name);
// TRUE when Windows reports the device as disabled (problem code 22).
BOOLEAN _OxaIsDeviceDisabled(OXA_ADAPTER_STRUCTURE* record);

OXA_STATUS _OxaInitializeInterruptsOs(OXA_ADAPTER_STRUCTURE* record);
OXA_STATUS _OxaInterruptRequestOs(OXA_ADAPTER_STRUCTURE* record);
std::uint8_t _OxaQueryInterruptStateOs(OXA_ADAPTER_STRUCTURE* record);

// Stop or start the network driver of an open adapter on demand.
OXA_STATUS OxaStopAdapterOsDriver(OXA_ADAPTER_STRUCTURE* record);
BOOLEAN OxaStartAdapterOsDriver(OXA_ADAPTER_STRUCTURE* record);

BOOLEAN _OxaIsDriverlessModeOs();
void _OxaEnterForcedBaseDriverModeOs();
// 0xC86A0007 on this operating system (capable stays untouched).
OXA_STATUS _OxaGetAdapterOsCapabilitiesOs(const OXA_DEVICE_INFO* device_info, BOOLEAN* capable);

// ---------------------------------------------------------------------------
// Network driver control.

OXA_STATUS _OxaStopOsNetworkDriver(OXA_ADAPTER_STRUCTURE* record, OsDeviceDetails* details);
OXA_STATUS _OxaStartOsNetworkDriver(OXA_ADAPTER_STRUCTURE* record, OsDeviceDetails* details);
// Sends a request number to the adapter's network driver; the first four
// answer bytes go to answer when given.
OXA_STATUS _OxaIssueWindowsOid(OXA_ADAPTER_STRUCTURE* record, const char* fallback_name, std::uint32_t request,
                               std::uint32_t* answer);
BOOLEAN _OxaGetNdisLinkState(OXA_ADAPTER_STRUCTURE* record, const char* device_name);

OXA_STATUS _OxaWmiStopStartDriver(OXA_ADAPTER_STRUCTURE* record, BOOLEAN stop);
OXA_STATUS _OxaWmiStopDriver(OXA_ADAPTER_STRUCTURE* record);
OXA_STATUS _OxaWmiStartDriver(OXA_ADAPTER_STRUCTURE* record);
OXA_STATUS _OxaWmiConnectNamespace(OXA_WMI_CONNECTION* connection);
void _OxaWmiDisconnectNamespace(OXA_WMI_CONNECTION* connection);
// The object path of the instance of a management class whose InstanceName
// is the given name, with '"' and '\' in the name escaped. FALSE when it does
// not fit in size characters with its terminator.
BOOLEAN _OxaBuildWmiInstancePath(const char* class_name, const char* instance_name, char* path,
                                 std::uint32_t size);

// Reads the adapter's network interface GUID (NetCfgInstanceId) and, when
// buffers are given, its description and friendly name.
OXA_STATUS _OxaGetAdapterNetCfgInstanceFromRegistry(const char* instance_path, char* interface_guid,
                                                    std::uint32_t guid_size, char* description,
                                                    std::uint32_t description_size, char* friendly_name,
                                                    std::uint32_t friendly_name_size);
// 0 with the entry of the list whose instance id is "PCI\" and the instance
// path (without regard to case); 1 when there is none.
OXA_STATUS _OxaFindDeviceByInstanceId(const char* instance_path, host::DeviceInfoSet set,
                                      host::DeviceInfoData* entry);
// A text value of the device's driver key; 0 or 0xC86A2002.
OXA_STATUS _OxaReadDriverRegistryValueString(host::DeviceInfoSet set, const host::DeviceInfoData* entry,
                                             const char* value_name, std::uint32_t size, char* text);
OXA_STATUS _OxaReadDriverRegistryValueStringByCfgMgr32(std::uint32_t device_node, const char* value_name,
                                                       std::uint32_t size, char* text);
// A text value of a local-machine key (at most 256 bytes); 0, or 1 when the
// key or the value cannot be read.
OXA_STATUS _OxaReadRegistryString(const char* key_path, const char* value_name, char* text, std::uint32_t size);
OXA_STATUS _OxaStringToLower(char* text);
OXA_STATUS _OxaGetAdapterConnectionName(const OXA_DEVICE_LOCATION* location, char* text, std::uint32_t* size);
