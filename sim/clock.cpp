#include "sim/clock.h"

#include <atomic>

namespace sim {
namespace {
std::atomic<std::uint64_t> g_now_ns{0};
}

std::uint64_t now_ns() { return g_now_ns.load(std::memory_order_acquire); }

void advance_ns(std::uint64_t ns) { g_now_ns.fetch_add(ns, std::memory_order_acq_rel); }

void set_ns(std::uint64_t ns) { g_now_ns.store(ns, std::memory_order_release); }

}  // namespace sim
