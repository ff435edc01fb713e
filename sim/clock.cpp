#include "sim/clock.h"

#include <atomic>

namespace sim {
namespace {
std::atomic<std::uint64_t> g_now_ns{0};

// The bound on one stretch of delays (tests).
std::atomic<std::uint64_t> g_stretch_ns{0};
std::atomic<std::uint64_t> g_limit_ns{0};
std::atomic<AdvanceLimitExceeded> g_exceeded{nullptr};
std::atomic<bool> g_reported{false};
}  // namespace

std::uint64_t now_ns() { return g_now_ns.load(std::memory_order_acquire); }

void advance_ns(std::uint64_t ns) {
  g_now_ns.fetch_add(ns, std::memory_order_acq_rel);
  const std::uint64_t stretch = g_stretch_ns.fetch_add(ns, std::memory_order_relaxed) + ns;
  const std::uint64_t limit = g_limit_ns.load(std::memory_order_relaxed);
  if (limit != 0 && stretch > limit && !g_reported.exchange(true)) {
    if (AdvanceLimitExceeded exceeded = g_exceeded.load()) exceeded(stretch, limit);
  }
}

void set_ns(std::uint64_t ns) { g_now_ns.store(ns, std::memory_order_release); }

void set_advance_limit(std::uint64_t limit_ns, AdvanceLimitExceeded exceeded) {
  g_exceeded.store(exceeded);
  g_limit_ns.store(limit_ns);
}

void restart_advance_stretch() {
  g_stretch_ns.store(0);
  g_reported.store(false);
}

std::uint64_t advanced_in_stretch_ns() { return g_stretch_ns.load(); }

}  // namespace sim
