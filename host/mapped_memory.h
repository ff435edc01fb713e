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

}  // namespace host

namespace host {

// True when any byte of the range lies in the window of simulated mappings.
inline bool IsMappedAccessNeeded(const volatile void* address, std::uint64_t count) {
  if (address == nullptr || count == 0) return false;
  const auto* p = static_cast<const volatile std::uint8_t*>(address);
  return sim::IsSimulatedAddress(p) || sim::IsSimulatedAddress(p + (count - 1));
}

// Block copies and fills where one side may lie behind a simulated mapping;
// each byte or aligned dword is one access of the accessors above.
void CopyMapped(void* destination, const void* source, std::uint64_t count);
void FillMapped(void* destination, std::uint8_t value, std::uint64_t count);

}  // namespace host
