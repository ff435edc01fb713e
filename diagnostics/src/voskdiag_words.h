// Words the diagnostics share between threads: a test's stop flag (set to 1
// by the caller, a timer callback or a worker) and the node's counters, which
// a transmit and a receive worker update side by side. Every access is a
// relaxed atomic one; nothing else is ordered by them.
#pragma once
#include <atomic>
#include <cstdint>

namespace vosk_words {

// True when the flag asks the test to stop; a null flag never does.
inline bool Stopped(std::int32_t* stop) {
  return stop != nullptr && std::atomic_ref<std::int32_t>(*stop).load(std::memory_order_relaxed) == 1;
}
inline void SetStop(std::int32_t* stop) {
  if (stop != nullptr) std::atomic_ref<std::int32_t>(*stop).store(1, std::memory_order_relaxed);
}
inline void ClearStop(std::int32_t* stop) {
  if (stop != nullptr) std::atomic_ref<std::int32_t>(*stop).store(0, std::memory_order_relaxed);
}

inline std::uint64_t Load(std::uint64_t& word) {
  return std::atomic_ref<std::uint64_t>(word).load(std::memory_order_relaxed);
}
inline void Store(std::uint64_t& word, std::uint64_t value) {
  std::atomic_ref<std::uint64_t>(word).store(value, std::memory_order_relaxed);
}
// Adds delta (negative: takes back) with wrap-around, as the counters do.
inline void Add(std::uint64_t& word, std::int64_t delta) {
  std::atomic_ref<std::uint64_t>(word).fetch_add(static_cast<std::uint64_t>(delta), std::memory_order_relaxed);
}

}  // namespace vosk_words
