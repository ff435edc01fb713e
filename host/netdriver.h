// The operating system's network driver as the SDK reaches it: the devices the
// network driver publishes for each adapter (opened by path and sent control
// requests), and the management interface (COM and WMI in namespace
// "root\wmi") through which the driver's stop and start methods are called.
// Failures of the device calls leave their error number in GetLastError; the
// management calls answer a 32-bit result code (0 success, bit 31 failure).
#pragma once
#include <cstdint>

#include "host/devicetree.h"
#include "host/files.h"
#include "host/registry.h"

namespace host {

// Control codes the network driver answers.
inline constexpr std::uint32_t kNetworkStatisticsQuery = 0x00170002;
inline constexpr std::uint32_t kNetworkDriverPrivateRequest = 0x00172800;

// Opens a device of the network driver ("\\.\{interface GUID}", the adapter's
// OS device name or the name the driver answers). kInvalidHandle (last error
// set) when no such device exists or the open fails.
Handle OpenNetworkDevice(const char* path, std::uint32_t access, std::uint32_t share,
                         std::uint32_t disposition, std::uint32_t attributes);
bool NetworkDeviceIoControl(Handle device, std::uint32_t code, void* input, std::uint32_t input_length,
                            void* output, std::uint32_t output_length, std::uint32_t* bytes_returned);
bool CloseNetworkDevice(Handle device);

// Result codes of the management calls.
inline constexpr std::uint32_t kResultOk = 0;
inline constexpr std::uint32_t kResultFalse = 1;                  // already initialised on this thread
inline constexpr std::uint32_t kResultChangedMode = 0x80010106;   // initialised in the other model
inline constexpr std::uint32_t kResultTooLate = 0x80010119;       // security already initialised
inline constexpr std::uint32_t kResultFail = 0x80004005;
inline constexpr std::uint32_t kResultNotFound = 0x80041002;      // no such class, method or instance
inline constexpr std::uint32_t kResultInvalidParameter = 0x80041008;
inline constexpr std::uint32_t kResultInvalidObjectPath = 0x8004103A;

constexpr bool Failed(std::uint32_t result) { return (result & 0x80000000u) != 0; }

// Threading models of CoInitializeEx.
inline constexpr std::uint32_t kCoInitMultithreaded = 0x0;
inline constexpr std::uint32_t kCoInitApartmentThreaded = 0x2;

// Authentication and impersonation settings.
inline constexpr std::uint32_t kAuthnLevelDefault = 0;
inline constexpr std::uint32_t kAuthnLevelCall = 3;
inline constexpr std::uint32_t kImpLevelImpersonate = 3;
inline constexpr std::uint32_t kAuthnWinNt = 10;
inline constexpr std::uint32_t kAuthzNone = 0;

// Property type of an unsigned 32-bit WMI property.
inline constexpr std::uint32_t kCimUint32 = 19;

// COM on the calling thread; every successful or S_FALSE answer of
// CoInitializeEx must be matched by one CoUninitialize.
std::uint32_t CoInitializeEx(std::uint32_t model);
void CoUninitialize();
std::uint32_t CoInitializeSecurity(std::uint32_t authentication_level, std::uint32_t impersonation_level);

// A management-interface object: the locator, a namespace's services, a class,
// a method's input signature or instance, a method's output. Released once.
struct WmiObject;
std::uint32_t CoCreateWmiLocator(WmiObject** locator);
// Connects to a namespace with the current credentials.
std::uint32_t WmiConnectServer(WmiObject* locator, const char* name_space, WmiObject** services);
std::uint32_t CoSetProxyBlanket(WmiObject* services, std::uint32_t authentication_service,
                                std::uint32_t authorisation_service, std::uint32_t authentication_level,
                                std::uint32_t impersonation_level);
// The class object of a class name.
std::uint32_t WmiGetObject(WmiObject* services, const char* class_name, WmiObject** class_object);
// The input signature of a method of a class object.
std::uint32_t WmiGetMethod(WmiObject* class_object, const char* method, WmiObject** in_signature);
std::uint32_t WmiSpawnInstance(WmiObject* object, WmiObject** instance);
// An unsigned number converted to the string form of a property value.
std::uint32_t WmiValueToString(std::uint32_t value, char* text, std::uint32_t size);
std::uint32_t WmiPut(WmiObject* instance, const char* name, const char* value, std::uint32_t cim_type);
// Runs a method on the instance that the object path names (class, key
// property and its quoted value, with '"' and '\' escaped by a backslash).
std::uint32_t WmiExecMethod(WmiObject* services, const char* object_path, const char* method,
                            WmiObject* in_parameters, WmiObject** out_parameters);
void WmiRelease(WmiObject* object);

// ---------------------------------------------------------------------------
// Registry keys and properties of a device of the device tree.

inline constexpr std::uint32_t kDicsFlagGlobal = 0x1;
inline constexpr std::uint32_t kDiregDrv = 0x2;               // the driver (software) key
inline constexpr std::uint32_t kKeyAllAccess = 0xF003F;
inline constexpr std::uint32_t kCmRegistrySoftware = 0x1;
inline constexpr std::uint32_t kRegDispositionOpenExisting = 0x1;
inline constexpr std::uint32_t kCrFailure = 0x13;

// Opens the device's driver key ("Control\Class\" and the device's Driver
// value); null (last error set) when the device has none.
RegistryKeyHandle SetupDiOpenDevRegKey(DeviceInfoSet set, const DeviceInfoData* data, std::uint32_t scope,
                                       std::uint32_t hardware_profile, std::uint32_t key_type,
                                       std::uint32_t access);
// The device's FriendlyName property; false (kErrorInvalidData) when it has none.
bool SetupDiGetDeviceFriendlyName(DeviceInfoSet set, const DeviceInfoData* data, char* buffer, std::uint32_t size,
                                  std::uint32_t* required);
// The configuration manager's key of a device node; kCrSuccess with the key.
std::uint32_t CM_Open_DevNode_Key(std::uint32_t dev_inst, std::uint32_t access, std::uint32_t hardware_profile,
                                  std::uint32_t disposition, RegistryKeyHandle* key, std::uint32_t flags);

}  // namespace host
