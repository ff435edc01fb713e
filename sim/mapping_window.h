// The process-wide window of addresses that mappings of simulated physical
// memory get. The window is reserved with no access, so a stray direct load
// or store faults instead of touching host memory, and no host allocation can
// ever land at one of its addresses.
#pragma once
#include <atomic>
#include <cstdint>

namespace sim {

extern std::atomic<std::uintptr_t> g_mapping_window_begin;
extern std::atomic<std::uintptr_t> g_mapping_window_end;

inline bool IsSimulatedAddress(const volatile void* address) {
  const auto a = reinterpret_cast<std::uintptr_t>(address);
  return a >= g_mapping_window_begin.load(std::memory_order_relaxed) &&
         a < g_mapping_window_end.load(std::memory_order_relaxed);
}

// Reserves the window on first use; returns its first address (0 when no
// window could be reserved: then no mapping is made).
std::uintptr_t MappingWindowBase();
// The size reserved: 64 GB (1 GB on a 32-bit host), or less where the
// process's address space is limited.
std::uint64_t MappingWindowSize();

// Reserves the largest range it can: size first, then half of it while the
// reservation fails, no smaller than floor. Null base when even floor fails.
struct AddressReservation {
  void* base;
  std::uint64_t size;
};
using ReserveAddresses = void* (*)(std::uint64_t size, void* context);
AddressReservation ReserveLargestWindow(std::uint64_t size, std::uint64_t floor, ReserveAddresses reserve,
                                        void* context);

// Accesses through a simulated mapping of the current machine. A read of an
// address that is not mapped gives all-ones; such a write is dropped.
std::uint64_t ReadSimulatedAddress(const volatile void* address, unsigned width);
void WriteSimulatedAddress(volatile void* address, unsigned width, std::uint64_t value);

}  // namespace sim
