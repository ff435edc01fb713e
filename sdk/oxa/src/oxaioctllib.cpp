/*
 * Builds numbered requests for the kernel driver, sends them and reads the answers back out of the
 * same memory. A typical method constructs a Request, puts its arguments at fixed payload offsets,
 * sends it, and gets the result from the offset where the driver wrote it. Those numbers and
 * offsets are the contract with the driver, so both sides must change together. Memory access
 * consults g_user_mapping first, which either replaces the request with a direct access or picks
 * another request number. The handle, process id and flags are plain process-wide variables
 * without locking, while the default request area belongs to one thread.
 */
#include "sdk/oxa/src/oxaioctllib.h"

#include <cstring>

#include "host/files.h"
#include "host/mapped_memory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"

namespace {

constexpr std::uint32_t kHeaderSize = sizeof(OXA_IOCTL_HEADER);
constexpr std::uint32_t kLocationSize = sizeof(OXA_DEVICE_LOCATION);
static_assert(kLocationSize == 264);

void* g_driver_handle = host::kInvalidHandle;
std::uintptr_t g_process_id = 0;
// Read anew at each call to choose the access path. g_map_to_user has no such effect here: it is
// stored and handed back, but no access method looks at it.
BOOLEAN g_user_mapping = FALSE;
std::uint8_t g_map_to_user = 1;

// One request area per thread: timer and worker threads send delays too.
thread_local std::uint8_t t_request_area[kHeaderSize + OXA_IOCTL_PAYLOAD_AREA_SIZE];

// Request under construction in a request area.
class Request {
 public:
  // The area must hold the 16-byte header plus payload_size bytes and must outlive the Request,
  // which neither copies nor frees it.
  Request(std::uint8_t* area, std::uint64_t number, std::uint32_t payload_size)
      : area_(area) {
    // The area may still hold this thread's previous request. Clearing it makes unset arguments
    // and unanswered fields read as 0; just the part in use is cleared, not all 67344 bytes.
    std::memset(area_, 0, kHeaderSize + payload_size);
    std::memcpy(area_, &number, 8);
    std::memcpy(area_ + 8, &payload_size, 4);
  }
  // Uses the area shared by all requests of this thread, so building another Request wipes this
  // one. Answers have to be read before that happens.
  Request(std::uint64_t number, std::uint32_t payload_size) : Request(t_request_area, number, payload_size) {}

  // Offsets count from the end of the header and are not checked against the payload size. Going
  // through memcpy matters because a byte array promises no alignment for wider types.
  template <typename T>
  void Put(std::uint32_t offset, T value) {
    std::memcpy(area_ + kHeaderSize + offset, &value, sizeof(T));
  }
  template <typename T>
  T Get(std::uint32_t offset) const {
    T value;
    std::memcpy(&value, area_ + kHeaderSize + offset, sizeof(T));
    return value;
  }
  std::uint8_t* Payload() { return area_ + kHeaderSize; }

  // Sends with the given input length; the call's own result is not looked at.
  void Send(std::uint32_t control_code, std::uint32_t length) {
    // Without a driver the payload stays as built, so Get returns what Put stored, or 0. Methods
    // that put 1 in the status field beforehand therefore report a failure in that case.
    if (!_OxaIsDriverHandleValid()) return;
    // No output buffer is passed because the control codes use method 3, which hands the driver
    // the caller's own address to write to. The byte count is unused, but Windows requires a place
    // for it when the call is not overlapped.
    std::uint32_t returned = 0;
    (void)host::DeviceIoControl(g_driver_handle, control_code, area_, length, nullptr, 0, &returned, nullptr);
  }

 private:
  std::uint8_t* area_;
};

// The answer sits at payload offset 0 and the port at 8, 16 bytes in all; the sent length of 32
// adds the header. The result is 0 if nothing was sent.
template <typename T>
T ReadPort(std::uint64_t number, std::uintptr_t port) {
  Request r(number, 16);
  r.Put<std::uint64_t>(8, port);
  r.Send(OXA_IOCTL_GENERAL, 32);
  return r.Get<T>(0);
}

// Extends the read layout by the value at offset 16. T decides how many bytes are stored there,
// and the rest of that 8-byte field stays 0.
template <typename T>
std::uint8_t WritePort(std::uint64_t number, std::uintptr_t port, T value) {
  Request r(number, 24);
  r.Put<std::uint64_t>(8, port);
  r.Put<T>(16, value);
  r.Send(OXA_IOCTL_GENERAL, 40);
  return r.Get<std::uint8_t>(0);
}

// A null address gives 0 on both paths and never reaches the driver. The direct path needs no open
// driver handle, just a mapping that is valid in this process.
template <typename T>
T ReadMapped(std::uint64_t number, volatile void* address) {
  if (address == nullptr) return 0;
  if (g_user_mapping) return host::LoadMapped<T>(address);
  Request r(number, 16);
  r.Put<std::uint64_t>(8, reinterpret_cast<std::uintptr_t>(address));
  r.Send(OXA_IOCTL_GENERAL, 32);
  return r.Get<T>(0);
}

// Returns 1 for a null address, where nothing is written, and for a direct store. Just the request
// path can return something else, namely the driver's answer byte, or 0 with no driver open.
template <typename T>
std::uint8_t WriteMapped(std::uint64_t number, volatile void* address, T value) {
  if (address == nullptr) return 1;
  if (g_user_mapping) {
    host::StoreMapped<T>(address, value);
    return 1;
  }
  Request r(number, 24);
  r.Put<std::uint64_t>(8, reinterpret_cast<std::uintptr_t>(address));
  r.Put<T>(16, value);
  r.Send(OXA_IOCTL_GENERAL, 40);
  return r.Get<std::uint8_t>(0);
}

// Source comes first in the payload, then destination, then count, the reverse of the parameter
// order. The destination is returned whatever the driver did, so callers cannot detect a failed
// copy from the result.
void* CopyRequest(std::uint64_t number, void* destination, const void* source, std::uint64_t count) {
  Request r(number, 24);
  r.Put<std::uint64_t>(0, reinterpret_cast<std::uintptr_t>(source));
  r.Put<std::uint64_t>(8, reinterpret_cast<std::uintptr_t>(destination));
  r.Put<std::uint64_t>(16, count);
  r.Send(OXA_IOCTL_GENERAL, 24);
  return destination;
}

// The user path copies with OxaMemoryCopy; memory behind a simulated mapping
// is reached through the mapped-memory accessors instead.
void* CopyUserPath(void* destination, const void* source, std::uint64_t count) {
  // One side that needs the accessors is enough to send the whole copy through them.
  if (host::IsMappedAccessNeeded(destination, count) || host::IsMappedAccessNeeded(source, count)) {
    host::CopyMapped(destination, source, count);
    return destination;
  }
  return OxaMemoryCopy(destination, source, count);
}

// A null location leaves the field as the constructor cleared it, so the driver receives 264 zero
// bytes rather than an error being raised here.
void PutLocation(Request& r, std::uint32_t offset, const OXA_DEVICE_LOCATION* location) {
  if (location != nullptr) std::memcpy(r.Payload() + offset, location, kLocationSize);
}

}  // namespace

void* _OxaGetDriverHandle() { return g_driver_handle; }
void _OxaSetDriverHandle(void* handle) { g_driver_handle = handle; }
// Both values count as closed, so either one can be stored to stop requests from being sent.
BOOLEAN _OxaIsDriverHandleValid() { return g_driver_handle != host::kInvalidHandle && g_driver_handle != nullptr; }

void _OxaSetProcessId(std::uintptr_t process_id) { g_process_id = process_id; }
std::uintptr_t _OxaGetProcessId() { return g_process_id; }

// Sets the flag and the setting together, as does its counterpart below. The two underscore
// setters further down change one of them alone, so the pair can differ.
void OxaEnableUserMapping() {
  g_user_mapping = TRUE;
  g_map_to_user = 1;
}
void OxaDisableUserMapping() {
  g_user_mapping = FALSE;
  g_map_to_user = 0;
}
BOOLEAN _OxaIsUserMappingEnabled() { return g_user_mapping; }
void _OxaSetMapToUserSetting(std::uint8_t value) { g_map_to_user = value; }
std::uint8_t _OxaGetMapToUserSetting() { return g_map_to_user; }
void _OxaSetUserMappingFlag(BOOLEAN value) { g_user_mapping = value; }

std::uint8_t OxaReadPort8(std::uintptr_t port) { return ReadPort<std::uint8_t>(1, port); }
std::uint16_t OxaReadPort16(std::uintptr_t port) { return ReadPort<std::uint16_t>(2, port); }
std::uint32_t OxaReadPort32(std::uintptr_t port) { return ReadPort<std::uint32_t>(3, port); }
// T is deduced from the value argument in these three, so changing a parameter type would also
// change the width stored in the request.
std::uint8_t OxaWritePort8(std::uintptr_t port, std::uint8_t value) { return WritePort(7, port, value); }
std::uint8_t OxaWritePort16(std::uintptr_t port, std::uint16_t value) { return WritePort(8, port, value); }
std::uint8_t OxaWritePort32(std::uintptr_t port, std::uint32_t value) { return WritePort(9, port, value); }

std::uint8_t OxaReadMappedMemory8(volatile void* address) { return ReadMapped<std::uint8_t>(13, address); }
std::uint16_t OxaReadMappedMemory16(volatile void* address) { return ReadMapped<std::uint16_t>(14, address); }
std::uint32_t OxaReadMappedMemory32(volatile void* address) { return ReadMapped<std::uint32_t>(15, address); }
std::uint8_t OxaWriteMappedMemory8(volatile void* address, std::uint8_t value) {
  return WriteMapped(19, address, value);
}
std::uint8_t OxaWriteMappedMemory16(volatile void* address, std::uint16_t value) {
  return WriteMapped(20, address, value);
}
std::uint8_t OxaWriteMappedMemory32(volatile void* address, std::uint32_t value) {
  return WriteMapped(21, address, value);
}

void* OxaSetMappedMemory(void* destination, std::uint8_t value, std::uint64_t count) {
  if (g_user_mapping) {
    // The accessor check has to come first, since a plain memset must not touch memory that needs
    // the accessors. A null destination that does not need them is skipped.
    if (host::IsMappedAccessNeeded(destination, count)) host::FillMapped(destination, value, count);
    else if (destination != nullptr) std::memset(destination, value, count);
    return destination;
  }
  Request r(48, 24);
  // The fill byte is widened to 32 bits, which leaves the upper three bytes of the field 0.
  r.Put<std::uint32_t>(0, value);
  r.Put<std::uint64_t>(8, reinterpret_cast<std::uintptr_t>(destination));
  r.Put<std::uint64_t>(16, count);
  r.Send(OXA_IOCTL_GENERAL, 24);
  return destination;
}

void* OxaCopyFromMappedMemory(void* destination, const void* mapped_source, std::uint64_t count) {
  if (g_user_mapping) return CopyUserPath(destination, mapped_source, count);
  return CopyRequest(49, destination, mapped_source, count);
}

// Differs from its two neighbours just in the request number; with user mapping on, all three do
// the same copy.
void* OxaCopyMappedToMappedMemory(void* mapped_destination, const void* mapped_source, std::uint64_t count) {
  if (g_user_mapping) return CopyUserPath(mapped_destination, mapped_source, count);
  return CopyRequest(50, mapped_destination, mapped_source, count);
}

void* OxaCopyToMappedMemory(void* mapped_destination, const void* source, std::uint64_t count) {
  if (g_user_mapping) return CopyUserPath(mapped_destination, source, count);
  return CopyRequest(51, mapped_destination, source, count);
}

OXA_STATUS OxaMapPhysicalMemory(void** virtual_address, std::uint64_t physical_address, std::uint32_t* length) {
  if (virtual_address == nullptr || length == nullptr) return OXA_INVALID_PARAMETER;
  const BOOLEAN user = g_user_mapping;
  Request r(user ? 57 : 25, 40);
  // Status starts as 1, so a closed driver yields a failure and a null address.
  r.Put<std::uint32_t>(0, 1);
  r.Put<std::uint64_t>(16, physical_address);
  r.Put<std::uint32_t>(24, *length);
  if (user) r.Put<std::uint64_t>(32, g_process_id);
  r.Send(OXA_IOCTL_GENERAL, 40);
  // The address is stored before the status is examined and overwrites the caller's pointer even
  // on failure, so the status decides whether it may be used. The caller's length is input and is
  // not updated.
  const auto address = r.Get<std::uint64_t>(8);
  *virtual_address = reinterpret_cast<void*>(static_cast<std::uintptr_t>(address));
  if (!user) {
    OxaDebugPrint(OXA_DEBUG_MAPPING, "Mapped VirtualAddress = %08X, PhysAddr = %08X, Req Len: %d, Actual Len: %d\n",
                  static_cast<unsigned>(address), static_cast<unsigned>(physical_address),
                  static_cast<int>(*length), static_cast<int>(r.Get<std::uint32_t>(24)));
  }
  return r.Get<std::uint32_t>(0);
}

// Uses the mapping payload with the virtual address filled in. The flag is read again here, so
// switching it between mapping and unmapping sends the other pair's request: a range mapped with
// 57 would be released with 26 instead of 58.
OXA_STATUS OxaUnmapPhysicalMemory(void* virtual_address, std::uint64_t physical_address, std::uint32_t length) {
  if (virtual_address == nullptr) return OXA_INVALID_PARAMETER;
  const BOOLEAN user = g_user_mapping;
  Request r(user ? 58 : 26, 40);
  r.Put<std::uint32_t>(0, 1);
  r.Put<std::uint64_t>(8, reinterpret_cast<std::uintptr_t>(virtual_address));
  r.Put<std::uint64_t>(16, physical_address);
  r.Put<std::uint32_t>(24, length);
  if (user) r.Put<std::uint64_t>(32, g_process_id);
  r.Send(OXA_IOCTL_GENERAL, 40);
  return r.Get<std::uint32_t>(0);
}

// The driver answers with the virtual address at 0 and the physical one at 16, between the
// arguments. A closed driver gives null and a physical address of 0; the physical out pointer is
// optional.
void* _OxaAllocateDmaMemory(std::uint32_t size, std::uint32_t alignment, std::uint64_t* physical_address,
                            const char* /*source_file*/) {
  const BOOLEAN user = g_user_mapping;
  Request r(user ? 55 : 38, 32);
  r.Put<std::uint32_t>(8, size);
  r.Put<std::uint32_t>(12, alignment);
  if (user) r.Put<std::uint64_t>(24, g_process_id);
  r.Send(OXA_IOCTL_GENERAL, 32);
  if (physical_address != nullptr) *physical_address = r.Get<std::uint64_t>(16);
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(r.Get<std::uint64_t>(0)));
}

// Sends no size, just the address and, on the user path, the process id. The flag should therefore
// be the same as at allocation, because it selects 56 or 39.
void _OxaFreeDmaMemory(void* virtual_address, const char* /*source_file*/, std::int32_t /*line*/) {
  if (virtual_address == nullptr) return;
  const BOOLEAN user = g_user_mapping;
  Request r(user ? 56 : 39, 16);
  r.Put<std::uint64_t>(0, reinterpret_cast<std::uintptr_t>(virtual_address));
  if (user) r.Put<std::uint64_t>(8, g_process_id);
  r.Send(OXA_IOCTL_GENERAL, 16);
}

void* _OxaAllocateDeviceDmaMemoryOs(OXA_ADAPTER_STRUCTURE* /*adapter*/, std::uint32_t size, std::uint32_t alignment,
                                    std::uint64_t* physical_address) {
  return _OxaAllocateDmaMemory(size, alignment, physical_address, ".\\src\\winnt_wdm\\library\\windevice_i");
}

void _OxaFreeDeviceDmaMemoryOs(OXA_ADAPTER_STRUCTURE* /*adapter*/, void* virtual_address) {
  _OxaFreeDmaMemory(virtual_address, ".\\src\\winnt_wdm\\library\\windevice_i", 2128);
}

std::uint32_t OxaGetMaximumContiguousAllocationSize() { return OXA_MAXIMUM_CONTIGUOUS_ALLOCATION; }

// The flag changes just the request number here; unlike the other user-path requests, no process
// id is sent.
std::uint64_t _OxaAddressRequest(std::uint64_t address) {
  const BOOLEAN user = g_user_mapping;
  Request r(user ? 59 : 37, 24);
  r.Put<std::uint64_t>(8, address);
  r.Send(OXA_IOCTL_GENERAL, 24);
  return r.Get<std::uint64_t>(0);
}

// With the driver closed this returns at once without waiting, so it gives no minimum delay then.
void _OxaDriverDelayMicroseconds(std::uint32_t microseconds) {
  Request r(36, 4);
  r.Put<std::uint32_t>(0, microseconds);
  r.Send(OXA_IOCTL_GENERAL, 4);
}

// Reports success even if nothing was sent. The length 17 is the header plus the single payload
// byte.
OXA_STATUS OxaSetDriverDebugPrint(std::uint8_t enable) {
  Request r(54, 1);
  r.Put<std::uint8_t>(0, enable);
  r.Send(OXA_IOCTL_GENERAL, 17);
  return OXA_SUCCESS;
}

// Status is at 0, the 264-byte location at 8 to 271, the index at 272 and the value at 276. That
// makes 280 bytes, or 296 with the header.
OXA_STATUS _OxaDriverReadPciConfig32(const OXA_DEVICE_LOCATION* location, std::uint32_t dword_index,
                                     std::uint32_t* value) {
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  Request r(4, 280);
  PutLocation(r, 8, location);
  r.Put<std::uint32_t>(272, dword_index);
  r.Send(OXA_IOCTL_PCI, 296);
  const auto status = r.Get<std::uint32_t>(0);
  *value = status == 0 ? r.Get<std::uint32_t>(276) : 0xFFFFFFFFu;
  return status;
}

// Same layout as the read, with the field at 276 carrying the value in instead of out.
OXA_STATUS _OxaDriverWritePciConfig32(const OXA_DEVICE_LOCATION* location, std::uint32_t dword_index,
                                      std::uint32_t value) {
  Request r(5, 280);
  PutLocation(r, 8, location);
  r.Put<std::uint32_t>(272, dword_index);
  r.Put<std::uint32_t>(276, value);
  r.Send(OXA_IOCTL_PCI, 296);
  return r.Get<std::uint32_t>(0);
}

OXA_STATUS _OxaDriverSetUpInterrupts(std::uint64_t context) {
  Request r(1, 16);
  r.Put<std::uint32_t>(0, 1);
  r.Put<std::uint64_t>(8, context);
  r.Send(OXA_IOCTL_INTERRUPT, 16);
  return r.Get<std::uint32_t>(0);
}

// The answer is the byte at offset 4, not the word at 0 where the two neighbouring requests keep
// their status.
std::uint8_t _OxaDriverQueryInterrupt(std::uint64_t context) {
  Request r(2, 16);
  r.Put<std::uint64_t>(8, context);
  r.Send(OXA_IOCTL_INTERRUPT, 16);
  return r.Get<std::uint8_t>(4);
}

OXA_STATUS _OxaDriverTearDownInterrupts(std::uint64_t context) {
  Request r(3, 16);
  r.Put<std::uint32_t>(0, 1);
  r.Put<std::uint64_t>(8, context);
  r.Send(OXA_IOCTL_INTERRUPT, 16);
  return r.Get<std::uint32_t>(0);
}

void _OxaDriverBindContext(std::uint64_t context, std::uint32_t location_word) {
  Request r(1, 272);
  r.Put<std::uint64_t>(0, context);
  r.Put<std::uint32_t>(8, location_word);
  r.Send(OXA_IOCTL_MANAGEMENT, 288);
}

// The request goes out before the buffer is checked, so a null name still reaches the driver. With
// a size of 4, an answer of "abcde" is stored as "abc" plus the terminator; with no driver open
// the name is empty.
void _OxaDriverGetOsDeviceName(std::uint64_t context, char* name, std::uint32_t name_size) {
  Request r(2, 272);
  r.Put<std::uint64_t>(0, context);
  r.Send(OXA_IOCTL_MANAGEMENT, 288);
  if (name == nullptr || name_size == 0) return;
  const char* answer = reinterpret_cast<const char*>(r.Payload() + 8);
  std::uint32_t i = 0;
  // The answer field holds 264 bytes; never read past it.
  for (; i + 1 < name_size && i < 263 && answer[i] != '\0'; ++i) name[i] = answer[i];
  name[i] = '\0';
}

// The returned value is what the bind, name, interrupt and free requests take as their context. It
// is 0 when no driver is open.
std::uint64_t _OxaDriverCreateContext() {
  Request r(3, 8);
  r.Send(OXA_IOCTL_MANAGEMENT, 24);
  return r.Get<std::uint64_t>(0);
}

void _OxaDriverFreeContext(std::uint64_t context) {
  Request r(4, 8);
  r.Put<std::uint64_t>(0, context);
  r.Send(OXA_IOCTL_MANAGEMENT, 24);
}

std::uint32_t _OxaDriverGetReferenceCount() {
  Request r(6, 4);
  r.Send(OXA_IOCTL_MANAGEMENT, 4);
  return r.Get<std::uint32_t>(0);
}

// The location fills bytes 0 to 263, so the answer byte follows at 264 and the new state goes in
// at 265.
std::uint8_t _OxaDriverMarkInUse(const OXA_DEVICE_LOCATION* location, std::uint8_t in_use) {
  Request r(7, 272);
  PutLocation(r, 0, location);
  r.Put<std::uint8_t>(265, in_use);
  r.Send(OXA_IOCTL_MANAGEMENT, 272);
  return r.Get<std::uint8_t>(264);
}

std::uint8_t _OxaDriverIsInUse(const OXA_DEVICE_LOCATION* location) {
  Request r(8, 272);
  PutLocation(r, 0, location);
  r.Send(OXA_IOCTL_MANAGEMENT, 272);
  return r.Get<std::uint8_t>(264);
}

std::uint64_t _OxaDriverRequest27() {
  Request r(27, 8);
  r.Send(OXA_IOCTL_GENERAL, 8);
  return r.Get<std::uint64_t>(0);
}

std::uint32_t _OxaDriverRequest40(std::uint64_t argument) {
  Request r(40, 16);
  r.Put<std::uint64_t>(8, argument);
  r.Send(OXA_IOCTL_GENERAL, 16);
  return r.Get<std::uint32_t>(0);
}

std::uint32_t _OxaDriverRequest41(std::uint64_t argument) {
  Request r(41, 16);
  r.Put<std::uint64_t>(8, argument);
  r.Send(OXA_IOCTL_GENERAL, 16);
  return r.Get<std::uint32_t>(0);
}

std::uint32_t _OxaDriverRequest42(std::uint64_t argument, std::uint32_t second, std::uint32_t third) {
  Request r(42, 24);
  r.Put<std::uint64_t>(8, argument);
  r.Put<std::uint32_t>(16, second);
  r.Put<std::uint32_t>(20, third);
  r.Send(OXA_IOCTL_GENERAL, 24);
  return r.Get<std::uint32_t>(0);
}

std::uint32_t _OxaDriverPrint(const char* text) {
  Request r(47, 204);
  // The field doubles as argument and answer: the driver may overwrite it, and if nothing was sent
  // this same value is returned.
  r.Put<std::uint32_t>(0, 0xC86A800Bu);
  if (text != nullptr) {
    // The text field runs from 4 to 203, which is 200 bytes. Copying at most 199 leaves the last
    // one 0 from the constructor, so a text of 250 characters is cut but still terminated.
    const std::size_t n = std::min<std::size_t>(std::strlen(text), 199);
    std::memcpy(r.Payload() + 4, text, n);
  }
  r.Send(OXA_IOCTL_GENERAL, 220);
  return r.Get<std::uint32_t>(0);
}

std::uint16_t _OxaDriverPciRequest1() {
  Request r(1, 2);
  r.Send(OXA_IOCTL_PCI, 18);
  return r.Get<std::uint16_t>(0);
}

OXA_STATUS _OxaDriverGetDeviceList(std::uint32_t* count, OXA_DEVICE_LOCATION* locations) {
  if (count == nullptr || locations == nullptr) return OXA_INVALID_PARAMETER;
  // Computed in 64 bits so that a large count cannot wrap before the check below. A count of 10
  // gives 2640 + 67328 = 69968 bytes, plus 16 for the header.
  const std::uint64_t payload = static_cast<std::uint64_t>(kLocationSize) * *count + OXA_IOCTL_PAYLOAD_AREA_SIZE;
  if (payload + kHeaderSize > 0xFFFFFFFFull) return OXA_INVALID_PARAMETER;
  // The thread's area has no room for the extra entries, hence a heap block that lives for this
  // call. An allocation failure returns the same status as a bad argument.
  auto* area = static_cast<std::uint8_t*>(
      OxaAllocateMemory(static_cast<std::uint32_t>(payload + kHeaderSize), __FILE__, __LINE__));
  if (area == nullptr) return OXA_INVALID_PARAMETER;
  Request r(area, 2, static_cast<std::uint32_t>(payload));
  r.Put<std::uint32_t>(4, *count);
  r.Send(OXA_IOCTL_PCI, static_cast<std::uint32_t>(payload + kHeaderSize));
  const auto status = r.Get<std::uint32_t>(0);
  // Copies *count entries however many the driver filled in, so the caller's array must have room
  // for them all. Entries left unfilled arrive as zeros, and *count itself is not changed.
  if (status == 0) std::memcpy(locations, r.Payload() + 8, static_cast<std::size_t>(kLocationSize) * *count);
  // The Request points into this block, so the status and the entries must have been taken out
  // before it is freed.
  OxaFreeMemory(area, __FILE__, __LINE__);
  return status;
}

// The buffer must hold 256 bytes and is left untouched when the status is not 0. The data starts
// at 276, directly after the argument.
OXA_STATUS _OxaDriverReadConfigHeader(const OXA_DEVICE_LOCATION* location, std::uint32_t argument, void* buffer) {
  if (buffer == nullptr) return OXA_INVALID_PARAMETER;
  Request r(3, 536);
  PutLocation(r, 8, location);
  r.Put<std::uint32_t>(272, argument);
  r.Send(OXA_IOCTL_PCI, 552);
  const auto status = r.Get<std::uint32_t>(0);
  if (status == 0) std::memcpy(buffer, r.Payload() + 276, 256);
  return status;
}

// The single byte at 276 is followed by three zero bytes, which puts the third argument on a
// 4-byte boundary at 280.
OXA_STATUS _OxaDriverPciRequest6(const OXA_DEVICE_LOCATION* location, std::uint32_t first, std::uint8_t second,
                                 std::uint32_t third) {
  Request r(6, 288);
  PutLocation(r, 8, location);
  r.Put<std::uint32_t>(272, first);
  r.Put<std::uint8_t>(276, second);
  r.Put<std::uint32_t>(280, third);
  r.Send(OXA_IOCTL_PCI, 304);
  return r.Get<std::uint32_t>(0);
}
