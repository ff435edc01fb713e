// The family-module registry and its dispatchers. The adapter layer knows ten
// family modules, numbered 0 to 9; each offers the same eleven entries
// (OXA_MODULE_ENTRIES). Every question about a device goes through a dispatcher
// that picks the module's entries by number: which module drives a PCI
// function, its MAC type, how to open it, its product name.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/hwbus_i.h"
#include "sdk/oxa/src/module_signatures.h"

// 0 1G, 1 10/100, 2 first 10G, 3 10G, 4 module-4 family, 5 40G,
// 6 switch controller, 7 100G, 8 second 100G-class, 9 module-9 family.
typedef std::uint32_t OXA_MODULE_NUMBER;

// Size of the configuration header image the module entries build: the first
// 64 bytes of configuration space in a 256-byte buffer.
inline constexpr std::uint32_t OXA_PCI_HEADER_IMAGE_SIZE = 256;
inline constexpr std::uint32_t OXA_PCI_HEADER_DWORDS = 16;

// The eleven entries of every family module.
struct OXA_MODULE_ENTRIES {
  // TRUE when the module drives the function at the location.
  BOOLEAN (*IsLocationSupported)(OXA_DEVICE_LOCATION* location);
  // TRUE when the module drives a function with these ids.
  BOOLEAN (*IsDeviceIdSupported)(OXA_PCI_IDS* ids);
  // Opens the adapter whose new record the handle variable already holds;
  // 0xC86A201F when the module does not claim the location.
  OXA_STATUS (*InitializeAdapter)(OXA_DEVICE_LOCATION* location, OXA_DEVICE_INFO* device_info,
                                  OXA_ADAPTER_HANDLE* handle, std::uint32_t init_flags);
  OXA_STATUS (*GetBrandingStringByLocation)(OXA_DEVICE_LOCATION* location, char* buffer,
                                            std::uint32_t* length);
  OXA_STATUS (*GetBrandingStringByIds)(OXA_PCI_IDS* ids, char* buffer, std::uint32_t* length);
  BOOLEAN (*IsModuleEnabled)();
  std::uint32_t (*GetModuleSignature)();
  // Does nothing; answers 0.
  OXA_STATUS (*Reserved)(std::uint64_t first, std::uint64_t second);
  // Device information of a virtual-function location.
  OXA_STATUS (*GetVirtualDeviceInformation)(OXA_DEVICE_LOCATION* location,
                                            OXA_DEVICE_INFO* device_info);
  OXA_STATUS (*GetMacTypeFromLocation)(OXA_DEVICE_LOCATION* location, std::uint64_t* mac_type);
  BOOLEAN (*IsDeviceIdInSpecialRange)(OXA_DEVICE_LOCATION* location);
};

// Dispatchers. Module numbers above 9 are refused as each one says.
BOOLEAN _OxaModuleIsLocationSupported(OXA_DEVICE_LOCATION* location, OXA_MODULE_NUMBER module);
BOOLEAN _OxaModuleIsDeviceIdSupported(OXA_PCI_IDS* ids, OXA_MODULE_NUMBER module);
// Asks modules 0..9 in order; stores the first claiming module's number when
// module is given. FALSE (module untouched) when none claims.
BOOLEAN _OxaFindModuleForLocation(OXA_DEVICE_LOCATION* location, OXA_MODULE_NUMBER* module);
BOOLEAN _OxaFindModuleForDeviceIds(OXA_PCI_IDS* ids, OXA_MODULE_NUMBER* module);
// MAC type from the first claiming module; 0 when none claims or its entry fails.
std::uint64_t _OxaGetMacTypeFromLocation(OXA_DEVICE_LOCATION* location);
// 0xC86A201F above 9, 0xC86A201E when the module's signature is not its table
// value (nothing of the module runs), else the module's InitializeAdapter on a
// copy of the location.
[[nodiscard]] OXA_STATUS _OxaModuleInitializeAdapter(const OXA_DEVICE_LOCATION* location,
                                                     OXA_DEVICE_INFO* device_info,
                                                     OXA_ADAPTER_HANDLE* handle,
                                                     std::uint32_t init_flags,
                                                     OXA_MODULE_NUMBER module);
OXA_STATUS _OxaModuleGetBrandingStringByLocation(OXA_DEVICE_LOCATION* location, char* buffer,
                                                 std::uint32_t* length, OXA_MODULE_NUMBER module);
OXA_STATUS _OxaModuleGetBrandingStringByIds(OXA_PCI_IDS* ids, char* buffer, std::uint32_t* length,
                                            OXA_MODULE_NUMBER module);
BOOLEAN _OxaModuleIsEnabled(OXA_MODULE_NUMBER module);
std::uint32_t _OxaModuleGetSignature(OXA_MODULE_NUMBER module);
// TRUE at the first module (0..9) that claims the location and whose signature
// matches; claiming modules with a wrong signature are passed over.
BOOLEAN _OxaIsLocationSupportedByValidModule(OXA_DEVICE_LOCATION* location);
// Calls every module's Reserved entry in order; answers 0.
OXA_STATUS _OxaModuleBroadcastReserved(std::uint64_t first, std::uint64_t second);
// The first claiming module's virtual-device information; 0xC86A201F when none claims.
OXA_STATUS _OxaModuleGetVirtualDeviceInformation(OXA_DEVICE_LOCATION* location,
                                                 OXA_DEVICE_INFO* device_info);
// The first claiming module's answer, asking in the order 5, 3, 2, 1, 4, 0, 6, 7, 8, 9.
BOOLEAN _OxaIsDeviceIdInSpecialRange(OXA_DEVICE_LOCATION* location);

// The entries a module number stands for (null above 9).
const OXA_MODULE_ENTRIES* _OxaGetModuleEntries(OXA_MODULE_NUMBER module);
// Puts other entries in a module number's place and returns those it held
// (null above 9, which changes nothing); null entries restore the module's own.
// For tests that stand a fake family module in for a real one.
const OXA_MODULE_ENTRIES* _OxaReplaceModuleEntries(OXA_MODULE_NUMBER module,
                                                   const OXA_MODULE_ENTRIES* entries);
