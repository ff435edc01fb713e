// The Windows side of PCI enumeration and device information: the device
// tree scan, the device record filled from the function's registry key
// (CompatibleIDs, AllocConfig or BootConfig), the translated resources of the
// Plug and Play resource map, and the text helpers these use.
#pragma once
#include "sdk/oxa/src/hwbus_i.h"
#include "sdk/oxa/src/oxatypes.h"

// Resource-list descriptor types.
inline constexpr std::uint8_t OXA_CM_RESOURCE_PORT = 1;
inline constexpr std::uint8_t OXA_CM_RESOURCE_INTERRUPT = 2;
inline constexpr std::uint8_t OXA_CM_RESOURCE_MEMORY = 3;
inline constexpr std::uint32_t OXA_CM_FULL_DESCRIPTOR_HEADER_SIZE = 16;
inline constexpr std::uint32_t OXA_CM_PARTIAL_DESCRIPTOR_SIZE = 20;
// Buffers of the resource-map walks.
inline constexpr std::uint32_t OXA_RESOURCE_MAP_VALUE_SIZE = 16383;
inline constexpr std::uint32_t OXA_RESOURCE_LIST_FIRST_SIZE = 1024;

OXA_STATUS _OxaFillDeviceStructure(OXA_DEVICE_LOCATION* location, OXA_DEVICE_INFO* info);
OXA_STATUS _OxaReadResourceList(OXA_DEVICE_INFO* info, const char* instance_id, void* buffer, std::uint32_t* size);
OXA_STATUS _OxaParseResourceList(OXA_DEVICE_INFO* info, const void* list, std::uint32_t size);
void _OxaParseClassCode(OXA_DEVICE_INFO* info, const char* text, std::uint32_t length);
void _OxaParseLocationInformation(const char* text, OXA_DEVICE_LOCATION* location);
BOOLEAN _OxaIsTranslatedResourceSystem();
BOOLEAN _OxaAreResourcesEqual(const OXA_DEVICE_INFO* a, const OXA_DEVICE_INFO* b);
OXA_STATUS _OxaGetTranslatedResources(OXA_DEVICE_INFO* info);
std::uint32_t _OxaHexTextToValue(const char* text, std::uint32_t count);
std::uint32_t _OxaDigitTextToValue(const char* text, std::uint32_t count);
std::uint32_t _OxaWideTextToNarrow(const std::uint16_t* wide, char* narrow, std::uint32_t count);
BOOLEAN _OxaIsDecimalDigit(char c);
