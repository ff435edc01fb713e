// Direct loads and stores of mapped memory (the user path). Every access goes
// through these two accessors: an address inside the window of simulated
// mappings reaches the machine (device registers, DMA memory behind a mapping),
// any other address is plain process memory (DMA memory) and is touched
// directly, as one access of the given width.
#pragma once
#include <cstdint>

#include "sim/mapping_window.h"

namespace host {

template <typename T>
inline T LoadMapped(const volatile void* address) {
  if (sim::IsSimulatedAddress(address))
    return static_cast<T>(sim::ReadSimulatedAddress(address, sizeof(T)));
  return *static_cast<const volatile T*>(address);
}

template <typename T>
inline void StoreMapped(volatile void* address, T value) {
  if (sim::IsSimulatedAddress(address)) {
    sim::WriteSimulatedAddress(address, sizeof(T), static_cast<std::uint64_t>(value));
    return;
  }
  *static_cast<volatile T*>(address) = value;
}

// The widths the SDK uses are compiled once, with the host seam (see
// mapped_memory.cpp): code built unoptimised and with the fuzzers' comparison
// tracing calls them rather than carrying its own copy of the window test,
// which runs on every register access.
extern template std::uint8_t LoadMapped<std::uint8_t>(const volatile void*);
extern template std::uint16_t LoadMapped<std::uint16_t>(const volatile void*);
extern template std::uint32_t LoadMapped<std::uint32_t>(const volatile void*);
extern template std::uint64_t LoadMapped<std::uint64_t>(const volatile void*);
extern template void StoreMapped<std::uint8_t>(volatile void*, std::uint8_t);
extern template void StoreMapped<std::uint16_t>(volatile void*, std::uint16_t);
extern template void StoreMapped<std::uint32_t>(volatile void*, std::uint32_t);
extern template void StoreMapped<std::uint64_t>(volatile void*, std::uint64_t);

}  // namespace host

namespace host {

// True when any byte of the range lies in the window of simulated mappings.
bool IsMappedAccessNeeded(const volatile void* address, std::uint64_t count);

// Block copies and fills where one side may lie behind a simulated mapping;
// each byte or aligned dword is one access of the accessors above.
void CopyMapped(void* destination, const void* source, std::uint64_t count);
void FillMapped(void* destination, std::uint8_t value, std::uint64_t count);

}  // namespace host
