/*
 * Answers device-control requests in place of a kernel driver, working on the simulated machine.
 * Control decodes the control code, reads request number and payload size from the header,
 * compares the sizes with a table and passes the payload to General, Pci, Interrupt or Management,
 * which read arguments and write answers in that same buffer at fixed offsets. Contexts, interrupt
 * marks, in-use marks, handle count and log are shared state under the machine lock; the handlers
 * rely on Control holding it. A handler's refusal still makes Control return 0 and shows only in
 * the payload and the log.
 */
#include "sim/driver.h"

#include <cstring>

#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sim/clock.h"
#include "sim/machine.h"
#include "sim/mapping_window.h"
#include "sim/pci.h"
#include "sim/pci_bus.h"

namespace sim {
namespace {

constexpr std::size_t kLogCapacity = 65536;
// The request number takes bytes 0 to 7 and the payload size bytes 8 to 11; the payload starts at
// byte 16.
constexpr std::uint32_t kHeaderSize = 16;
constexpr std::uint32_t kLocationSize = 264;
// Driver-side status answers.
constexpr std::uint32_t kStatusMappingFailed = 0xC86A8004u;
constexpr std::uint32_t kStatusInvalidSlot = 0xC86A4002u;
constexpr std::uint32_t kStatusBadArgument = 1;
// Interrupt notification asked of a function without a legacy line.
constexpr std::uint32_t kStatusNoInterruptLine = 0xC86A0003u;

// Little-endian host. The usual widths are copies of a fixed size, which
// compile to plain loads and stores: a copy of a variable size is a library
// call (and the address sanitizer's check of it) on every field of every
// request.
std::uint64_t Get(const std::uint8_t* p, std::uint32_t offset, unsigned width) {
  p += offset;
  switch (width) {
    case 1: return p[0];
    case 2: { std::uint16_t v; std::memcpy(&v, p, 2); return v; }
    case 4: { std::uint32_t v; std::memcpy(&v, p, 4); return v; }
    case 8: { std::uint64_t v; std::memcpy(&v, p, 8); return v; }
    // Other widths fill the low bytes of a zeroed value; a width above 8 would overrun v.
    default: { std::uint64_t v = 0; std::memcpy(&v, p, width); return v; }
  }
}
// Width comes before value here, the reverse of the Put in devicetree.cpp, and the buffer does not
// grow: it must already hold offset + width bytes. Higher bytes of value are dropped.
void Put(std::uint8_t* p, std::uint32_t offset, unsigned width, std::uint64_t value) {
  p += offset;
  switch (width) {
    case 1: p[0] = static_cast<std::uint8_t>(value); return;
    case 2: { const auto v = static_cast<std::uint16_t>(value); std::memcpy(p, &v, 2); return; }
    case 4: { const auto v = static_cast<std::uint32_t>(value); std::memcpy(p, &v, 4); return; }
    case 8: std::memcpy(p, &value, 8); return;
    default: std::memcpy(p, &value, width); return;
  }
}
// The general function's control code, which carries the delay request.
constexpr std::uint32_t DelayControlCode() {
  // Must stay the same formula as Driver::ControlCode, because Control compares incoming codes
  // with it.
  return (static_cast<std::uint32_t>(OXA_MAKER_VENDOR_ID) << 16) | (kFunctionGeneral << 2) | 3u;
}
// Set when this thread's current delay request already waited for its group.
thread_local bool t_delay_waited = false;
// Needs number >= first. For the port writes 7, 8 and 9, WidthOf(9, 7) is 1 << 2, or 4 bytes.
unsigned WidthOf(std::uint64_t number, std::uint64_t first) {
  return 1u << (number - first);  // first, first+1, first+2: 1, 2, 4 bytes
}

// payload is what the header's size field must say and length is the input length passed along
// with it. In this table length is either payload + 16 or payload itself, so it cannot be derived
// from payload and has its own column.
struct SizeRow {
  std::uint32_t function;
  std::uint64_t number;
  std::uint32_t payload;
  std::uint32_t length;
};

// Payload sizes and passed lengths, per request.
constexpr SizeRow kSizes[] = {
    {kFunctionGeneral, 1, 16, 32},   {kFunctionGeneral, 2, 16, 32},   {kFunctionGeneral, 3, 16, 32},
    {kFunctionGeneral, 7, 24, 40},   {kFunctionGeneral, 8, 24, 40},   {kFunctionGeneral, 9, 24, 40},
    {kFunctionGeneral, 13, 16, 32},  {kFunctionGeneral, 14, 16, 32},  {kFunctionGeneral, 15, 16, 32},
    {kFunctionGeneral, 19, 24, 40},  {kFunctionGeneral, 20, 24, 40},  {kFunctionGeneral, 21, 24, 40},
    {kFunctionGeneral, 25, 40, 40},  {kFunctionGeneral, 26, 40, 40},  {kFunctionGeneral, 27, 8, 8},
    {kFunctionGeneral, 36, 4, 4},    {kFunctionGeneral, 37, 24, 24},  {kFunctionGeneral, 38, 32, 32},
    {kFunctionGeneral, 39, 16, 16},  {kFunctionGeneral, 40, 16, 16},  {kFunctionGeneral, 41, 16, 16},
    {kFunctionGeneral, 42, 24, 24},  {kFunctionGeneral, 47, 204, 220}, {kFunctionGeneral, 48, 24, 24},
    {kFunctionGeneral, 49, 24, 24},  {kFunctionGeneral, 50, 24, 24},  {kFunctionGeneral, 51, 24, 24},
    {kFunctionGeneral, 54, 1, 17},   {kFunctionGeneral, 55, 32, 32},  {kFunctionGeneral, 56, 16, 16},
    {kFunctionGeneral, 57, 40, 40},  {kFunctionGeneral, 58, 40, 40},  {kFunctionGeneral, 59, 24, 24},
    {kFunctionPci, 1, 2, 18},        {kFunctionPci, 3, 536, 552},     {kFunctionPci, 4, 280, 296},
    {kFunctionPci, 5, 280, 296},     {kFunctionPci, 6, 288, 304},
    {kFunctionInterrupt, 1, 16, 16}, {kFunctionInterrupt, 2, 16, 16}, {kFunctionInterrupt, 3, 16, 16},
    {kFunctionManagement, 1, 272, 288}, {kFunctionManagement, 2, 272, 288},
    {kFunctionManagement, 3, 8, 24},    {kFunctionManagement, 4, 8, 24},
    {kFunctionManagement, 6, 4, 4},     {kFunctionManagement, 7, 272, 272},
    {kFunctionManagement, 8, 272, 272},
};

// The size table by function and number, for a lookup per request.
constexpr std::uint64_t kNumbersPerFunction = 64;
// Turns the row list into a direct lookup at compile time. Since the object is constexpr, a row
// whose function or number falls outside the array stops the build. Numbers without a row keep
// known == false, which sets an unknown request apart from one with small sizes.
struct SizeIndex {
  struct Entry {
    std::uint32_t payload = 0;
    std::uint32_t length = 0;
    bool known = false;
  };
  Entry entries[4][kNumbersPerFunction]{};
  constexpr SizeIndex() {
    for (const SizeRow& r : kSizes) entries[r.function - kFunctionGeneral][r.number] = {r.payload, r.length, true};
  }
};
constexpr SizeIndex kSizeIndex;

// Largest payload the driver reads: the device list of PCI request 2 with the
// most locations the machine could list (the request area's own payload area
// is 67,328 bytes, and the list adds 264 bytes per location on top).
constexpr std::uint32_t kDeviceListBase = 67328;

}  // namespace

Driver::Driver(Machine& machine) : machine_(machine) {
  // The ring's whole capacity up front: growing it by doubling moved every
  // record again and again during a run. Untouched pages cost nothing.
  log_.reserve(kLogCapacity);
}

// Vendor id in the upper 16 bits, access bits 14 and 15 zero, function from bit 2 and transfer
// method 3 in the low two bits. A function of 0x800, for example, adds 0x2000. Control takes the
// code apart in the same way.
std::uint32_t Driver::ControlCode(std::uint32_t function) {
  return (static_cast<std::uint32_t>(OXA_MAKER_VENDOR_ID) << 16) | (0u << 14) | (function << 2) | 3u;
}

bool Driver::ExpectedSizes(std::uint32_t function, std::uint64_t number, std::uint32_t* payload,
                           std::uint32_t* length) {
  // The bounds are checked before the array is indexed. On false the output sizes stay untouched;
  // this also happens for PCI request 2, whose size depends on its count and which therefore has
  // no row.
  if (function < kFunctionGeneral || function > kFunctionManagement || number >= kNumbersPerFunction) return false;
  const SizeIndex::Entry& e = kSizeIndex.entries[function - kFunctionGeneral][number];
  if (!e.known) return false;
  *payload = e.payload;
  *length = e.length;
  return true;
}

bool Driver::Open(std::uint32_t* error) {
  std::lock_guard lock(machine_.lock());
  // The count is part of the answer to management request 6.
  ++open_handles_;
  *error = 0;
  return true;
}

void Driver::Close() {
  std::lock_guard lock(machine_.lock());
  // A surplus Close leaves the count at 0 instead of wrapping the unsigned value.
  if (open_handles_ > 0) --open_handles_;
}

std::uint32_t Driver::open_handles() const {
  std::lock_guard lock(machine_.lock());
  return open_handles_;
}

namespace {
// A compact entry holds the number in bits 0 to 5, the function's distance from kFunctionGeneral
// in bits 6 and 7, then the accepted and extra flags. Number 3 of the function one above
// kFunctionGeneral, accepted, is 3 + 0x40 + 0x100 = 0x143.
constexpr unsigned kEntryFunctionShift = 6;
constexpr std::uint16_t kEntryNumberMask = 0x3F;
constexpr std::uint16_t kEntryAccepted = 1u << 8;
constexpr std::uint16_t kEntryExtra = 1u << 9;
// Ties the number field to the table's width, so that widening one without the other fails to
// build.
static_assert(kNumbersPerFunction - 1 == kEntryNumberMask);
}  // namespace

// Logs one request, as a compact entry when the size table can restore its sizes and there is no
// note, otherwise with a full record in extras_ under the same slot. Log reverses both forms.
// Refusals are counted separately, so refused_ keeps counting after old records have been
// overwritten.
void Driver::Record(std::uint32_t function, std::uint64_t number, std::uint32_t payload_size, std::uint32_t length,
                    bool accepted, bool sizes_as_table, const char* note) {
  if (!accepted) ++refused_;
  // A ring of the latest records: grows to its capacity, then the oldest
  // record's slot takes the new one (no allocation per request).
  std::size_t slot = log_.size();
  // While the log still grows, log_start_ stays 0 and slots are in order of arrival.
  if (slot < kLogCapacity) {
    log_.emplace_back();
  } else {
    slot = log_start_;
    log_start_ = (log_start_ + 1) % log_.size();
    // The overwritten record may own an entry in extras_; without this erase it would linger there
    // when a compact entry takes the slot.
    if ((log_[slot] & kEntryExtra) != 0) extras_.erase(slot);
  }
  // Sizes from the table mean a known function and a number below 64.
  if (sizes_as_table && note == nullptr) {
    log_[slot] = static_cast<LogEntry>(number | ((function - kFunctionGeneral) << kEntryFunctionShift) |
                                       (accepted ? kEntryAccepted : 0u));
    return;
  }
  // Number and function are left out of the entry because they may not fit its bits, as with an
  // unknown control code.
  log_[slot] = static_cast<LogEntry>(kEntryExtra | (accepted ? kEntryAccepted : 0u));
  LogExtra& extra = extras_[slot];
  extra.function = function;
  extra.number = number;
  extra.payload_size = payload_size;
  extra.length = length;
  extra.note = note != nullptr ? note : "";
}

std::uint32_t Driver::Control(std::uint32_t control_code, void* input, std::uint32_t input_length,
                              void* /*output*/, std::uint32_t /*output_length*/) {
  // A delay of a thread in the delay group (sim/clock.h) waits for the group
  // before the machine lock is taken, so the others can reach their own
  // delays meanwhile; the request itself then moves no more time.
  t_delay_waited = false;
  if (in_delay_group() && control_code == DelayControlCode() && input != nullptr && input_length >= kHeaderSize + 4 &&
      Get(static_cast<const std::uint8_t*>(input), 0, 8) == 36) {
    delay_ns(Get(static_cast<const std::uint8_t*>(input) + kHeaderSize, 0, 4) * 1000ull);
    t_delay_waited = true;
  }
  // Wire time the request made a device spend is waited once the machine
  // lock is released (the guard below goes first).
  struct SettleOnExit {
    // Runs on each return below, refusals included. It has to stay declared before the lock guard,
    // because locals are destroyed in reverse order.
    ~SettleOnExit() { settle_charged_time(); }
  } const settle;
  std::lock_guard lock(machine_.lock());
  const char* note = nullptr;
  const std::uint32_t device_type = control_code >> 16;
  const std::uint32_t method = control_code & 3u;
  const std::uint32_t function = (control_code >> 2) & 0xFFFu;
  // Each part must match what ControlCode builds: vendor id, method 3, zero access bits and one of
  // the four functions. The request area has not been read yet, so the record carries 0 for number
  // and payload size.
  if (device_type != OXA_MAKER_VENDOR_ID || method != 3 || ((control_code >> 14) & 3u) != 0 ||
      function < kFunctionGeneral || function > kFunctionManagement) {
    Record(function, 0, 0, input_length, false, false, "unknown control code");
    return kErrorInvalidFunction;
  }
  if (input == nullptr) {
    Record(function, 0, 0, input_length, false, false, "no request area");
    return kErrorInvalidParameter;
  }
  auto* area = static_cast<std::uint8_t*>(input);
  const std::uint64_t number = Get(area, 0, 8);
  const auto payload_size = static_cast<std::uint32_t>(Get(area, 8, 4));
  std::uint8_t* payload = area + kHeaderSize;

  std::uint32_t want_payload = 0;
  std::uint32_t want_length = 0;
  // The device list's sizes depend on the count asked: not the table's.
  bool from_table = false;
  // The limit keeps the sum below within 32 bits: 65,536 locations need 264 * 65,536 + 67,328 =
  // 17,368,832 bytes. For a count of 2 the payload is 67,856 bytes and the length 67,872.
  if (function == kFunctionPci && number == 2) {
    const std::uint64_t count = Get(payload, 4, 4);
    if (count > 0x10000) {
      Record(function, number, payload_size, input_length, false, false, "device list count too large");
      return kErrorInvalidParameter;
    }
    want_payload = static_cast<std::uint32_t>(kLocationSize * count + kDeviceListBase);
    want_length = want_payload + kHeaderSize;
  } else if (ExpectedSizes(function, number, &want_payload, &want_length)) {
    from_table = true;
  } else {
    Record(function, number, payload_size, input_length, false, false, "unknown request");
    return kErrorInvalidFunction;
  }
  const bool sizes_match = payload_size == want_payload && input_length == want_length;
  // With strict_requests off, a request of other sizes still runs; its record then keeps the sizes
  // as sent.
  if (machine_.strict_requests && !sizes_match) {
    const std::string mismatch = "size mismatch: header " + std::to_string(payload_size) + " length " +
                                 std::to_string(input_length) + ", expected " + std::to_string(want_payload) + "/" +
                                 std::to_string(want_length);
    Record(function, number, payload_size, input_length, false, false, mismatch.c_str());
    return kErrorInvalidParameter;
  }

  bool ok = false;
  switch (function) {
    case kFunctionGeneral: ok = General(number, payload, &note); break;
    case kFunctionPci: ok = Pci(number, payload, &note); break;
    case kFunctionInterrupt: ok = Interrupt(number, payload, &note); break;
    default: ok = Management(number, payload, &note); break;
  }
  // A compact record is allowed only if the sizes came from the table and matched it, since Log
  // reads them back from there.
  Record(function, number, payload_size, input_length, ok, from_table && sizes_match, note);
  // The request was delivered, whatever its outcome; callers have to look at the status or answer
  // fields in the payload.
  return 0;
}

// Copies between a mapped range and the caller's memory run as one block:
// memory at once, a device window through its accesses.
bool Driver::CopyMappedToCaller(std::uint64_t dest, std::uint64_t source, std::uint64_t count) {
  // The cast comparison refuses a count that size_t cannot hold, which matters where size_t has 32
  // bits. The mapped side must be valid over its whole length before the copy starts.
  if (count != static_cast<std::size_t>(count) || !machine_.IsVirtualRangeValid(source, count)) return false;
  // The caller's side may itself be a simulated address. It then goes through the machine as well,
  // since it must not be used as a host pointer.
  if (IsSimulatedAddress(reinterpret_cast<void*>(static_cast<std::uintptr_t>(dest))))
    return machine_.CopyVirtualBlock(dest, source, static_cast<std::size_t>(count));
  if (dest == 0) return false;
  return machine_.ReadVirtualBlock(source, reinterpret_cast<void*>(static_cast<std::uintptr_t>(dest)),
                                   static_cast<std::size_t>(count));
}

// The mirror of CopyMappedToCaller: here the destination must be mapped and the source is the
// caller's memory.
bool Driver::CopyCallerToMapped(std::uint64_t dest, std::uint64_t source, std::uint64_t count) {
  if (count != static_cast<std::size_t>(count) || !machine_.IsVirtualRangeValid(dest, count)) return false;
  if (IsSimulatedAddress(reinterpret_cast<void*>(static_cast<std::uintptr_t>(source))))
    return machine_.CopyVirtualBlock(dest, source, static_cast<std::size_t>(count));
  if (source == 0) return false;
  return machine_.WriteVirtualBlock(dest, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(source)),
                                    static_cast<std::size_t>(count));
}

// Port and memory accesses come in groups of three numbers for 1, 2 and 4 bytes. They share one
// layout: result at 0, port or address at 8 and, for writes, the value at 16. A write answers with
// one byte, 1 for done and 0 for refused.
bool Driver::General(std::uint64_t n, std::uint8_t* p, const char** note) {
  switch (n) {
    case 1: case 2: case 3: {
      const std::uint64_t port = Get(p, 8, 8);
      // A refused read leaves the answer field as the caller sent it; only the log tells of the
      // refusal.
      if (port > 0xFFFF) { *note = "port out of range"; return false; }
      Put(p, 0, WidthOf(n, 1), machine_.ReadPort(port, WidthOf(n, 1)));
      return true;
    }
    case 7: case 8: case 9: {
      const std::uint64_t port = Get(p, 8, 8);
      if (port > 0xFFFF) { *note = "port out of range"; Put(p, 0, 1, 0); return false; }
      const unsigned w = WidthOf(n, 7);
      machine_.WritePort(port, w, static_cast<std::uint32_t>(Get(p, 16, w)));
      Put(p, 0, 1, 1);
      return true;
    }
    case 13: case 14: case 15: {
      const unsigned w = WidthOf(n, 13);
      std::uint64_t value = 0;
      if (!machine_.ReadVirtual(Get(p, 8, 8), w, &value)) {
        *note = "address not mapped";
        return false;
      }
      Put(p, 0, w, value);
      return true;
    }
    case 19: case 20: case 21: {
      const unsigned w = WidthOf(n, 19);
      if (!machine_.WriteVirtual(Get(p, 8, 8), w, Get(p, 16, w))) {
        *note = "address not mapped";
        Put(p, 0, 1, 0);
        return false;
      }
      Put(p, 0, 1, 1);
      return true;
    }
    case 25: case 57: {
      const MappingKind kind = n == 25 ? MappingKind::kKernel : MappingKind::kProcess;
      const std::uint64_t phys = Get(p, 16, 8);
      const std::uint32_t length = static_cast<std::uint32_t>(Get(p, 24, 4));
      // Length 0 is not passed to Map and ends as a failed mapping, with the status at 0 and a
      // zero address at 8.
      const std::uint64_t va = length == 0 ? 0 : machine_.Map(phys, length, kind);
      if (va == 0) {
        Put(p, 0, 4, kStatusMappingFailed);
        Put(p, 8, 8, 0);
        *note = "physical range not backed";
        return false;
      }
      Put(p, 0, 4, 0);
      Put(p, 8, 8, va);
      Put(p, 24, 4, length);
      return true;
    }
    case 26: case 58: {
      // Picks the kind as the mapping requests do, so 26 undoes 25 and 58 undoes 57.
      const MappingKind kind = n == 26 ? MappingKind::kKernel : MappingKind::kProcess;
      if (!machine_.Unmap(Get(p, 8, 8), kind)) {
        Put(p, 0, 4, kStatusMappingFailed);
        *note = "not a mapping";
        return false;
      }
      Put(p, 0, 4, 0);
      return true;
    }
    case 27:
      Put(p, 0, 8, 0);
      return true;
    case 36:
      // The argument is in microseconds: 50 moves virtual time by 50,000 ns. TimeAdvanced is
      // called in either case, because the time has moved by then.
      if (!t_delay_waited) advance_ns(Get(p, 0, 4) * 1000ull);
      machine_.TimeAdvanced();
      return true;
    case 37: case 59: {
      // Physical address behind a virtual address the driver handed out.
      const std::uint64_t phys = machine_.PhysicalAddressOf(Get(p, 8, 8));
      Put(p, 0, 8, phys);
      // Address 0 stands for no translation, so it is answered as 0 and logged as refused, without
      // a note.
      return phys != 0;
    }
    case 38: case 55: {
      const auto size = static_cast<std::uint32_t>(Get(p, 8, 4));
      const auto alignment = static_cast<std::uint32_t>(Get(p, 12, 4));
      std::uint64_t phys = 0;
      void* va = machine_.AllocateDma(size, alignment, n == 55, &phys);
      Put(p, 0, 8, reinterpret_cast<std::uintptr_t>(va));
      // A refused allocation answers with zero in both address fields.
      Put(p, 16, 8, va ? phys : 0);
      if (va == nullptr) *note = "DMA allocation refused";
      return va != nullptr;
    }
    case 39: case 56:
      if (!machine_.FreeDma(Get(p, 0, 8))) { *note = "not a DMA block"; return false; }
      return true;
    case 40: case 41: case 42:
      Put(p, 0, 4, 0);
      return true;
    case 47: {
      char line[200];
      // The 4-byte status and these 200 bytes make up the 204-byte payload of the table. The
      // forced terminator bounds the text even if the caller sent none, at the cost of the last
      // character of a full line.
      std::memcpy(line, p + 4, sizeof line);
      line[sizeof line - 1] = '\0';
      // Lines are kept only while request 54 has switched output on; otherwise the request
      // succeeds and the text is dropped.
      if (debug_output_) debug_lines_.emplace_back(line);
      Put(p, 0, 4, 0);
      return true;
    }
    case 48: {
      const std::uint64_t dest = Get(p, 8, 8);
      const std::uint64_t count = Get(p, 16, 8);
      if (count != static_cast<std::size_t>(count) || !machine_.IsVirtualRangeValid(dest, count)) {
        *note = "destination not mapped";
        return false;
      }
      // Only the low byte of the 4-byte fill value is used: 0x1234 fills with 0x34.
      return machine_.FillVirtualBlock(dest, static_cast<std::uint8_t>(Get(p, 0, 4)), static_cast<std::size_t>(count));
    }
    case 49:
      // Requests 49, 50 and 51 share a layout of source at 0, destination at 8 and count at 16.
      // They differ in which side has to be a mapped range: the source, both, or the destination.
      if (!CopyMappedToCaller(Get(p, 8, 8), Get(p, 0, 8), Get(p, 16, 8))) {
        *note = "source not mapped";
        return false;
      }
      return true;
    case 50: {
      const std::uint64_t src = Get(p, 0, 8), dest = Get(p, 8, 8), count = Get(p, 16, 8);
      // Both ranges are checked up front, so a bad one is refused before a byte has moved.
      if (count != static_cast<std::size_t>(count) || !machine_.IsVirtualRangeValid(src, count) ||
          !machine_.IsVirtualRangeValid(dest, count)) {
        *note = "range not mapped";
        return false;
      }
      return machine_.CopyVirtualBlock(dest, src, static_cast<std::size_t>(count));
    }
    case 51:
      if (!CopyCallerToMapped(Get(p, 8, 8), Get(p, 0, 8), Get(p, 16, 8))) {
        *note = "destination not mapped";
        return false;
      }
      return true;
    case 54:
      debug_output_ = Get(p, 0, 1) != 0;
      return true;
    default:
      *note = "unknown request";
      return false;
  }
}

bool Driver::Pci(std::uint64_t n, std::uint8_t* p, const char** note) {
  switch (n) {
    case 1:
      Put(p, 0, 2, 0);
      return true;
    case 2: {
      const auto wanted = static_cast<std::uint32_t>(Get(p, 4, 4));
      std::uint32_t i = 0;
      for (auto& f : machine_.functions) {
        // Stops at the number of entries the caller asked for, which is also the room it provided
        // in the payload.
        if (i >= wanted) break;
        if (IsHiddenBySlot(machine_, *f)) continue;
        // Entries follow the two 4-byte fields at the start: the third begins at 8 + 2 * 264 =
        // 536. Apart from the location word an entry is zero.
        std::uint8_t* loc = p + 8 + kLocationSize * i;
        std::memset(loc, 0, kLocationSize);
        Put(loc, 0, 4, f->LocationWord());
        ++i;
      }
      // The count asked is replaced by the count listed, which is smaller when fewer functions are
      // visible. Entries past it are not written.
      Put(p, 4, 4, i);
      Put(p, 0, 4, 0);
      return true;
    }
    case 3: case 4: case 5: case 6: {
      const std::uint8_t* loc = p + 8;
      PciFunction* f = FindRequestFunction(loc);
      // An injected fault for single-dword config reads and writes. A positive pci_config_failures
      // refuses that many requests and then lets them through, a negative one is not counted down
      // and refuses until changed, and 0 refuses none. It is tested before the missing function,
      // so the injected status wins over kStatusInvalidSlot.
      if ((n == 4 || n == 5) && pci_config_status != 0) {
        if (pci_config_failures != 0) {
          if (pci_config_failures > 0) --pci_config_failures;
          Put(p, 0, 4, pci_config_status);
          *note = "configuration request refused";
          return false;
        }
      }
      if (f == nullptr) {
        Put(p, 0, 4, kStatusInvalidSlot);
        // A config read of an absent PCI function yields all ones, so the data field shows that
        // beside the error status.
        if (n == 4) Put(p, 276, 4, 0xFFFFFFFFu);
        *note = "no such function";
        return false;
      }
      if (n == 3) {
        // Copies the first 256 bytes of config space as 64 dwords to offsets 276 to 531 of the
        // payload.
        for (std::uint32_t i = 0; i < 256; i += 4) Put(p, 276 + i, 4, ReadConfig(f, i, 4));
      } else if (n == 4 || n == 5) {
        const auto index = static_cast<std::uint32_t>(Get(p, 272, 4));
        // Extended config space has 4096 bytes, or 1024 dwords; the last index, 1023, is byte
        // offset 4092.
        if (index > 1023) {
          Put(p, 0, 4, kStatusBadArgument);
          *note = "dword index out of range";
          return false;
        }
        if (n == 4) Put(p, 276, 4, ReadConfig(f, index * 4, 4));
        else WriteConfig(machine_, f, index * 4, 4, static_cast<std::uint32_t>(Get(p, 276, 4)));
      }
      // Request 6 gets here after the lookup alone, so its status 0 just says that the location
      // names a visible function.
      Put(p, 0, 4, 0);
      return true;
    }
    default:
      *note = "unknown request";
      return false;
  }
}

// The function a request's location names. Every form carries the location
// word (the operating-system instance form fills it from the device's
// LocationInformation), and the driver goes by it alone.
PciFunction* Driver::FindRequestFunction(const std::uint8_t* location) {
  return VisibleByLocationWord(machine_, static_cast<std::uint32_t>(Get(location, 0, 4)));
}

bool Driver::Interrupt(std::uint64_t n, std::uint8_t* p, const char** note) {
  const std::uint64_t context = Get(p, 8, 8);
  // Checked for every interrupt request, so contexts_[context] below finds an existing entry and
  // does not create one.
  if (contexts_.find(context) == contexts_.end()) {
    *note = "unknown context";
    return false;
  }
  // Resolved anew on each request from the stored location word, so f is null when no function has
  // that word, and each case has to allow for it.
  PciFunction* f = machine_.FindByLocationWord(contexts_[context]);
  switch (n) {
    case 1:
      // Notification needs the function's legacy interrupt line (pin 1-4).
      if (f == nullptr || f->config.Read(0x3D, 1) == 0) {
        // The error goes into the status field while the request itself counts as accepted and is
        // logged without a note.
        Put(p, 0, 4, kStatusNoInterruptLine);
        return true;
      }
      // Remembers the function's interrupt count as the mark that request 2 compares with.
      interrupt_marks_[context] = f->legacy_interrupts;
      Put(p, 0, 4, 0);
      return true;
    case 2: {
      const auto mark = interrupt_marks_.find(context);
      // Reports whether the count has changed since the mark: mark 5 and count 7 give 1. The mark
      // is not moved, so the answer stays 1 until request 1 sets a new one. Without a mark or a
      // function it is 0.
      const bool seen = mark != interrupt_marks_.end() && f != nullptr && f->legacy_interrupts != mark->second;
      Put(p, 4, 1, seen ? 1 : 0);
      return true;
    }
    // The size table admits only numbers 1 to 3 for this function, so this is request 3, which
    // ends the notification. Erasing a mark that was not set does no harm.
    default:
      interrupt_marks_.erase(context);
      Put(p, 0, 4, 0);
      return true;
  }
}

bool Driver::Management(std::uint64_t n, std::uint8_t* p, const char** note) {
  switch (n) {
    case 1: {
      auto it = contexts_.find(Get(p, 0, 8));
      if (it == contexts_.end()) { *note = "unknown context"; return false; }
      // Binds the context to a location word without checking that a function exists there; the
      // requests that use the context look it up later.
      it->second = static_cast<std::uint32_t>(Get(p, 8, 4));
      return true;
    }
    case 2: {
      auto it = contexts_.find(Get(p, 0, 8));
      if (it == contexts_.end()) { *note = "unknown context"; return false; }
      PciFunction* f = machine_.FindByLocationWord(it->second);
      // With no function at the stored location the request is still accepted and the answer is an
      // empty name.
      std::string name = f ? "\\Device\\" + f->name : std::string();
      // The answer field holds 264 bytes; a longer name fills it without a terminator.
      if (name.size() > 264) name.resize(264);
      std::memset(p + 8, 0, 264);
      std::memcpy(p + 8, name.c_str(), name.size());
      return true;
    }
    case 3: {
      // Ids go up by 0x10 and are not handed out again, so an id that was released stays unknown.
      // A new context holds location word 0 until request 1 sets one.
      const std::uint64_t context = next_context_;
      next_context_ += 0x10;
      contexts_[context] = 0;
      Put(p, 0, 8, context);
      return true;
    }
    case 4:
      // The interrupt mark goes together with the context, so no mark outlives it.
      interrupt_marks_.erase(Get(p, 0, 8));
      if (contexts_.erase(Get(p, 0, 8)) == 0) { *note = "unknown context"; return false; }
      return true;
    case 6: {
      std::uint32_t count = open_handles_;
      // Handles held by others, as the machine's service entry states them, are added to those
      // opened through this driver; without the entry only its own count.
      auto it = machine_.host.services.find("oxa");
      if (it != machine_.host.services.end()) count += it->second.other_handles;
      Put(p, 0, 4, count);
      return true;
    }
    case 7: case 8: {
      // All 264 raw bytes of the location form the key. The explicit length keeps embedded zeros,
      // and two locations that share a word but differ in another byte are marked separately.
      const std::string key(reinterpret_cast<const char*>(p), kLocationSize);
      if (n == 7) {
        // Byte 265 carries the wish, set or clear, and byte 264 the answer. Setting or clearing
        // twice changes nothing, as in_use_ is a set.
        if (Get(p, 265, 1) != 0) in_use_.insert(key);
        else in_use_.erase(key);
        Put(p, 264, 1, 1);
      } else {
        Put(p, 264, 1, in_use_.count(key) ? 1 : 0);
      }
      return true;
    }
    default:
      *note = "unknown request";
      return false;
  }
}

std::vector<RequestRecord> Driver::Log() const {
  std::lock_guard lock(machine_.lock());
  std::vector<RequestRecord> out;
  out.reserve(log_.size());
  for (std::size_t i = 0; i < log_.size(); ++i) {
    // Oldest record first: in a full ring with log_start_ 3 the order is slot 3 to 65535, then 0
    // to 2. An empty log skips the loop, so there is no division by zero.
    const std::size_t slot = (log_start_ + i) % log_.size();
    const LogEntry entry = log_[slot];
    RequestRecord& rec = out.emplace_back();
    rec.accepted = (entry & kEntryAccepted) != 0;
    if ((entry & kEntryExtra) != 0) {
      // Record writes an extras_ entry whenever it sets the extra flag and removes it only when
      // the slot is reused; at() would throw if that pairing were broken.
      const LogExtra& extra = extras_.at(slot);
      rec.function = extra.function;
      rec.number = extra.number;
      rec.payload_size = extra.payload_size;
      rec.length = extra.length;
      rec.note = extra.note;
    } else {
      rec.function = kFunctionGeneral + ((entry >> kEntryFunctionShift) & 3u);
      rec.number = entry & kEntryNumberMask;
      // A compact entry stands for sizes equal to the table's, so they are looked up again here.
      ExpectedSizes(rec.function, rec.number, &rec.payload_size, &rec.length);
    }
  }
  return out;
}

void Driver::ClearLog() {
  std::lock_guard lock(machine_.lock());
  log_.clear();
  // extras_ is keyed by slot and has to go with the log. log_start_ must return to 0 because
  // Record appends while the log is growing and Log reads from log_start_.
  extras_.clear();
  log_start_ = 0;
  refused_ = 0;
}

std::uint64_t Driver::refused_count() const {
  std::lock_guard lock(machine_.lock());
  return refused_;
}

bool Driver::debug_output() const {
  std::lock_guard lock(machine_.lock());
  return debug_output_;
}

// Returns a copy made under the lock, so the caller can go through it while requests add more
// lines.
std::vector<std::string> Driver::debug_lines() const {
  std::lock_guard lock(machine_.lock());
  return debug_lines_;
}

// Each string is a whole 264-byte location with its zero bytes, not printable text.
std::set<std::string> Driver::in_use_marks() const {
  std::lock_guard lock(machine_.lock());
  return in_use_;
}

std::map<std::uint64_t, std::uint32_t> Driver::contexts() const {
  std::lock_guard lock(machine_.lock());
  return contexts_;
}

}  // namespace sim
