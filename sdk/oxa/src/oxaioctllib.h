// The kernel driver's control protocol and the port, memory and DMA access
// services built on it.
//
// Every request is one control call on the driver's device with one of four
// control codes (device type = the maker's PCI vendor id, method 3, any
// access). The request area holds a 16-byte OXA_IOCTL_HEADER followed by the
// payload; the driver writes its answers into the payload in place. While the
// driver handle is invalid nothing is sent and the pre-set answers stand.
//
// Hardware access has two paths chosen by the process-wide user-mapping flag:
// control requests (the default), or direct loads and stores of memory that
// the driver mapped into the process.
#pragma once
#include "sdk/oxa/src/hwbus_i.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/oxatypes.h"

// Control-code functions of the request groups.
inline constexpr std::uint32_t OXA_IOCTL_FUNCTION_GENERAL = 0x801;
inline constexpr std::uint32_t OXA_IOCTL_FUNCTION_PCI = 0x802;
inline constexpr std::uint32_t OXA_IOCTL_FUNCTION_INTERRUPT = 0x803;
inline constexpr std::uint32_t OXA_IOCTL_FUNCTION_MANAGEMENT = 0x804;

constexpr std::uint32_t OxaMakeControlCode(std::uint32_t function) {
  return (static_cast<std::uint32_t>(OXA_MAKER_VENDOR_ID) << 16) | (0u << 14) | (function << 2) | 3u;
}
inline constexpr std::uint32_t OXA_IOCTL_GENERAL = OxaMakeControlCode(OXA_IOCTL_FUNCTION_GENERAL);
inline constexpr std::uint32_t OXA_IOCTL_PCI = OxaMakeControlCode(OXA_IOCTL_FUNCTION_PCI);
inline constexpr std::uint32_t OXA_IOCTL_INTERRUPT = OxaMakeControlCode(OXA_IOCTL_FUNCTION_INTERRUPT);
inline constexpr std::uint32_t OXA_IOCTL_MANAGEMENT = OxaMakeControlCode(OXA_IOCTL_FUNCTION_MANAGEMENT);

struct OXA_IOCTL_HEADER {
  std::uint64_t RequestNumber;  // within the group
  std::uint32_t PayloadSize;    // bytes after the header
  std::uint32_t Reserved;       // not set by the senders
};
static_assert(sizeof(OXA_IOCTL_HEADER) == 16);

// The payload area of a request; only the device list is larger.
inline constexpr std::uint32_t OXA_IOCTL_PAYLOAD_AREA_SIZE = 67328;

// Largest physically contiguous DMA allocation.
inline constexpr std::uint32_t OXA_MAXIMUM_CONTIGUOUS_ALLOCATION = 0x20000;

// Debug mask of physical mappings and DMA memory.
inline constexpr std::uint32_t OXA_DEBUG_MAPPING = 0x200000;

// The driver handle (kept by the driver service; invalid while not open).
void* _OxaGetDriverHandle();
void _OxaSetDriverHandle(void* handle);
BOOLEAN _OxaIsDriverHandleValid();

// The process id sent with the per-process requests (kept at start-up).
void _OxaSetProcessId(std::uintptr_t process_id);
std::uintptr_t _OxaGetProcessId();

// User-mapping flag and the MapToUser setting.
void OxaEnableUserMapping();
void OxaDisableUserMapping();
BOOLEAN _OxaIsUserMappingEnabled();
void _OxaSetMapToUserSetting(std::uint8_t value);
std::uint8_t _OxaGetMapToUserSetting();
void _OxaSetUserMappingFlag(BOOLEAN value);

// Ports (request 1-3 and 7-9).
std::uint8_t OxaReadPort8(std::uintptr_t port);
std::uint16_t OxaReadPort16(std::uintptr_t port);
std::uint32_t OxaReadPort32(std::uintptr_t port);
std::uint8_t OxaWritePort8(std::uintptr_t port, std::uint8_t value);
std::uint8_t OxaWritePort16(std::uintptr_t port, std::uint16_t value);
std::uint8_t OxaWritePort32(std::uintptr_t port, std::uint32_t value);

// Mapped memory (requests 13-15, 19-21, 48-51, or direct access).
std::uint8_t OxaReadMappedMemory8(volatile void* address);
std::uint16_t OxaReadMappedMemory16(volatile void* address);
std::uint32_t OxaReadMappedMemory32(volatile void* address);
std::uint8_t OxaWriteMappedMemory8(volatile void* address, std::uint8_t value);
std::uint8_t OxaWriteMappedMemory16(volatile void* address, std::uint16_t value);
std::uint8_t OxaWriteMappedMemory32(volatile void* address, std::uint32_t value);
void* OxaSetMappedMemory(void* destination, std::uint8_t value, std::uint64_t count);
void* OxaCopyFromMappedMemory(void* destination, const void* mapped_source, std::uint64_t count);
void* OxaCopyMappedToMappedMemory(void* mapped_destination, const void* mapped_source, std::uint64_t count);
void* OxaCopyToMappedMemory(void* mapped_destination, const void* source, std::uint64_t count);

// Mapping of physical ranges (25/26, or 57/58 with the process id).
[[nodiscard]] OXA_STATUS OxaMapPhysicalMemory(void** virtual_address, std::uint64_t physical_address,
                                              std::uint32_t* length);
[[nodiscard]] OXA_STATUS OxaUnmapPhysicalMemory(void* virtual_address, std::uint64_t physical_address,
                                                std::uint32_t length);

// DMA memory (38/39, or 55/56 with the process id).
void* _OxaAllocateDmaMemory(std::uint32_t size, std::uint32_t alignment, std::uint64_t* physical_address,
                            const char* source_file);
void _OxaFreeDmaMemory(void* virtual_address, const char* source_file, std::int32_t line);
std::uint32_t OxaGetMaximumContiguousAllocationSize();
// The adapter layer's entry points; the adapter is not used.
struct OXA_ADAPTER_STRUCTURE;
void* _OxaAllocateDeviceDmaMemoryOs(OXA_ADAPTER_STRUCTURE* adapter, std::uint32_t size, std::uint32_t alignment,
                                    std::uint64_t* physical_address);
void _OxaFreeDeviceDmaMemoryOs(OXA_ADAPTER_STRUCTURE* adapter, void* virtual_address);

// Request 59 (user path) or 37 (driver path).
std::uint64_t _OxaAddressRequest(std::uint64_t address);

// Kernel delay (request 36).
void _OxaDriverDelayMicroseconds(std::uint32_t microseconds);

// Driver debug output on (1) or off (0) (request 54).
OXA_STATUS OxaSetDriverDebugPrint(std::uint8_t enable);

// PCI configuration dwords (PCI requests 4 and 5). The read hands back
// 0xFFFFFFFF when the status is not 0; a null out pointer gives 1.
OXA_STATUS _OxaDriverReadPciConfig32(const OXA_DEVICE_LOCATION* location, std::uint32_t dword_index,
                                     std::uint32_t* value);
OXA_STATUS _OxaDriverWritePciConfig32(const OXA_DEVICE_LOCATION* location, std::uint32_t dword_index,
                                      std::uint32_t value);

// Interrupt requests 1-3 for a driver context.
OXA_STATUS _OxaDriverSetUpInterrupts(std::uint64_t context);
std::uint8_t _OxaDriverQueryInterrupt(std::uint64_t context);
OXA_STATUS _OxaDriverTearDownInterrupts(std::uint64_t context);

// Management requests.
void _OxaDriverBindContext(std::uint64_t context, std::uint32_t location_word);            // 1
// Copies the zero-terminated name (at most name_size - 1 characters) (2).
void _OxaDriverGetOsDeviceName(std::uint64_t context, char* name, std::uint32_t name_size);
std::uint64_t _OxaDriverCreateContext();                                                  // 3
void _OxaDriverFreeContext(std::uint64_t context);                                        // 4
std::uint32_t _OxaDriverGetReferenceCount();                                              // 6
std::uint8_t _OxaDriverMarkInUse(const OXA_DEVICE_LOCATION* location, std::uint8_t in_use);  // 7
std::uint8_t _OxaDriverIsInUse(const OXA_DEVICE_LOCATION* location);                       // 8

// Requests whose senders exist though no operation calls them.
std::uint64_t _OxaDriverRequest27();
std::uint32_t _OxaDriverRequest40(std::uint64_t argument);
std::uint32_t _OxaDriverRequest41(std::uint64_t argument);
std::uint32_t _OxaDriverRequest42(std::uint64_t argument, std::uint32_t second, std::uint32_t third);
// A line (at most 199 characters) for the driver's debug output (request 47).
std::uint32_t _OxaDriverPrint(const char* text);
std::uint16_t _OxaDriverPciRequest1();
// Fills up to *count locations (PCI request 2).
OXA_STATUS _OxaDriverGetDeviceList(std::uint32_t* count, OXA_DEVICE_LOCATION* locations);
// The first 256 bytes of configuration space (PCI request 3).
OXA_STATUS _OxaDriverReadConfigHeader(const OXA_DEVICE_LOCATION* location, std::uint32_t argument,
                                      void* buffer);
OXA_STATUS _OxaDriverPciRequest6(const OXA_DEVICE_LOCATION* location, std::uint32_t first,
                                 std::uint8_t second, std::uint32_t third);
