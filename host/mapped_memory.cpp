/*
 * Holds the single compiled copies of the accessors for the four widths, and builds block copies
 * and fills out of them, so both sides of a block may be simulated or plain memory.
 */
#include "host/mapped_memory.h"

namespace host {

template std::uint8_t LoadMapped<std::uint8_t>(const volatile void*);
template std::uint16_t LoadMapped<std::uint16_t>(const volatile void*);
template std::uint32_t LoadMapped<std::uint32_t>(const volatile void*);
template std::uint64_t LoadMapped<std::uint64_t>(const volatile void*);
template void StoreMapped<std::uint8_t>(volatile void*, std::uint8_t);
template void StoreMapped<std::uint16_t>(volatile void*, std::uint16_t);
template void StoreMapped<std::uint32_t>(volatile void*, std::uint32_t);
template void StoreMapped<std::uint64_t>(volatile void*, std::uint64_t);

bool IsMappedAccessNeeded(const volatile void* address, std::uint64_t count) {
  if (address == nullptr || count == 0) return false;
  const auto* p = static_cast<const volatile std::uint8_t*>(address);
  // Tests the two end bytes; the early return for a zero count keeps count - 1 from wrapping.
  return sim::IsSimulatedAddress(p) || sim::IsSimulatedAddress(p + (count - 1));
}

void CopyMapped(void* destination, const void* source, std::uint64_t count) {
  auto* d = static_cast<volatile std::uint8_t*>(destination);
  const auto* s = static_cast<const volatile std::uint8_t*>(source);
  for (std::uint64_t i = 0; i < count;) {
    // The OR has clear low bits only when both addresses are dword aligned. With both at offset 2
    // and count 7, two bytes go first, then a dword, then one byte.
    const bool aligned = ((reinterpret_cast<std::uintptr_t>(d + i) | reinterpret_cast<std::uintptr_t>(s + i)) & 3) == 0;
    if (aligned && count - i >= 4) {
      StoreMapped<std::uint32_t>(d + i, LoadMapped<std::uint32_t>(s + i));
      i += 4;
    } else {
      StoreMapped<std::uint8_t>(d + i, LoadMapped<std::uint8_t>(s + i));
      i += 1;
    }
  }
}

void FillMapped(void* destination, std::uint8_t value, std::uint64_t count) {
  auto* d = static_cast<volatile std::uint8_t*>(destination);
  // Repeats the byte in all four lanes: 0xAB gives 0xABABABAB.
  const std::uint32_t word = value * 0x01010101u;
  for (std::uint64_t i = 0; i < count;) {
    if ((reinterpret_cast<std::uintptr_t>(d + i) & 3) == 0 && count - i >= 4) {
      StoreMapped<std::uint32_t>(d + i, word);
      i += 4;
    } else {
      StoreMapped<std::uint8_t>(d + i, value);
      i += 1;
    }
  }
}

}  // namespace host
